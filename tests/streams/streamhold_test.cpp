// Closing a component's stream handles: failed closes kept or forgotten,
// the stop at the first failure, and the order of the closes.
#include <gtest/gtest.h>

#include <string>

#include "streams/streamhold.h"

namespace {

// A stream table whose StreamClose records the order and fails for the
// handles whose check word is odd.
std::string g_closed;

TAMR_ERROR FakeClose(KX_HSAFE h) {
  g_closed += static_cast<char>('a' + h.u32Check / 2);
  return (h.u32Check & 1) != 0 ? 0x80000001u : 0;
}

const ISynthStream *Table() {
  static ISynthStream t{};
  t.StreamClose = &FakeClose;
  return &t;
}

int g_slot;
KX_HSAFE Handle(TAMR_U32 id, bool failing) { return KX_HSAFE{&g_slot, id * 2 + (failing ? 1u : 0u)}; }

TEST(StreamHold, CloseHandlesKeepsForgetsOrStopsAsAsked) {
  struct Case {
    const char *name;
    TAMR_U32 flags;
    const char *closed;       // handles closed, in order
    bool secondOpen;          // the failing handle afterwards
    bool thirdOpen;           // the handle after the failing one
  } const cases[] = {
      {"forget", 0, "abc", false, false},
      {"keep failed", KX_STREAMCLOSE_KEEP_FAILED, "abc", true, false},
      {"stop at failure", KX_STREAMCLOSE_STOP_AT_FAILURE, "ab", false, true},
      {"keep and stop", KX_STREAMCLOSE_KEEP_FAILED | KX_STREAMCLOSE_STOP_AT_FAILURE, "ab", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_closed.clear();
    KX_HSAFE first = Handle(0, false), second = Handle(1, true), third = Handle(2, false), none{};
    EXPECT_EQ(tts_kx_synthstream_CloseHandles(Table(), {&none, &first, &second, &third}, c.flags), 0x80000001u);
    EXPECT_EQ(g_closed, c.closed);
    EXPECT_EQ(first.pHandleData, nullptr);
    EXPECT_EQ(second.pHandleData != nullptr, c.secondOpen);
    EXPECT_EQ(third.pHandleData != nullptr, c.thirdOpen);
  }
}

TEST(StreamHold, NullHandlesAreLeftAloneAndAllClosedGivesZero) {
  g_closed.clear();
  KX_HSAFE none{}, open = Handle(3, false);
  EXPECT_EQ(tts_kx_synthstream_CloseHandle(Table(), &none, 0), 0u);
  EXPECT_EQ(tts_kx_synthstream_CloseHandles(Table(), {&open, &none}, KX_STREAMCLOSE_STOP_AT_FAILURE), 0u);
  EXPECT_EQ(g_closed, "d");
  EXPECT_EQ(open.pHandleData, nullptr);
}

}  // namespace
