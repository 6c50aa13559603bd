// Per-component statistics: nesting of the slot clocks, the latency
// snapshot, the report text, refusals and failed allocations.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/compstats.h"
#include "platform/paramc.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

// A clock the test moves by hand.
KxCompStatsTimes g_now;
void FakeTimes(KxCompStatsTimes *now) { *now = g_now; }

// Moves all three counters by relative amounts. The tick arguments default to zero, so Advance(5)
// is wall time in which no processor time was spent. The unsigned additions wrap, which the clock
// helper test uses.
void Advance(TAMR_U32 wallMs, TAMR_U32 userTicks = 0, TAMR_U32 systemTicks = 0) {
  g_now.wallMs += wallMs;
  g_now.userTicks += userTicks;
  g_now.systemTicks += systemTicks;
}

// Each test runs against its own statistics object and a clock that stands still until Advance is
// called, so exact totals can be expected. SetUp installs the clock and opens the resource, but
// the object itself is opened by the test through Open, with the slot count it needs.
class CompStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_now is shared by all tests in the process, so it is set again here. The counters start
    // away from zero, so code that used a raw reading instead of a difference would give wrong
    // totals.
    g_now = {100, 1000, 50000};
    tts_kx_compstats_SetTimeSource(FakeTimes);
    ASSERT_EQ(res_.OpenAll(&log_), 0u);
  }
  void TearDown() override {
    // A test that fails before Open leaves handle_ at its zero value, and then there is nothing to
    // close.
    if (handle_.pHandleData != nullptr) {
      EXPECT_EQ(tts_kx_compstats_ObjClose(handle_), 0u);
    }
    // Passing null brings back the system clocks, which SystemClocksAdvance depends on.
    tts_kx_compstats_SetTimeSource(nullptr);
  }

  // Opens with `n` slots and one clock tick per millisecond, so that tick
  // counts read directly as processor milliseconds.
  void Open(TAMR_U32 n) {
    ASSERT_EQ(tts_kx_compstats_ObjOpen(res_.Handle(), n, &handle_), 0u);
    // Opening with n slots still means writing 2 * n entries here, so the clocks array has to be
    // at least twice as long as the slot count.
    for (TAMR_U32 i = 0; i < 2 * n; ++i) Stats()->clocks[i].ticksPerMs = 1.0;
  }
  // Looks behind the handle at the object's internal state. Usable only after Open has succeeded,
  // as are Clock and Latency, which go through it.
  KxCompStats *Stats() { return static_cast<KxCompStats *>(handle_.pHandleData); }
  const KxCompStatsClock &Clock(TAMR_U32 slot) { return Stats()->clocks[slot]; }
  const KxCompStatsClock &Latency(TAMR_U32 slot) { return Stats()->latency[slot]; }
  TAMR_ERROR Start(TAMR_U32 slot) { return tts_kx_compstats_Start(handle_, slot); }
  TAMR_ERROR Stop(TAMR_U32 slot) { return tts_kx_compstats_Stop(handle_, slot); }

  // Collects every text logged since the last Clear and checks on the way that each came from the
  // CompStats module at level 2. The checks are EXPECT because the ASSERT macros can't be used in
  // a function that returns a value.
  std::vector<std::string> ReportLines() {
    std::vector<std::string> lines;
    for (const auto &t : log_.Texts()) {
      EXPECT_EQ(t.module, "CompStats");
      EXPECT_EQ(t.level, 2u);
      lines.push_back(t.text);
    }
    return lines;
  }

  // The order of these members matters: res_ is constructed from heap_ and opened with log_, and
  // since members are destroyed in reverse, it goes away before both.
  kxtest::TestHeap heap_;
  kxtest::TestLog log_{4};
  kxtest::TestResource res_{heap_};
  KX_HSAFE handle_{};
};

TEST_F(CompStatsTest, NestedSlotsExcludeInnerTimeAndSlotZeroRunsThroughout) {
  Open(5);
  ASSERT_EQ(Start(0), 0u);
  Advance(10, 1);
  ASSERT_EQ(Start(2), 0u);
  Advance(20, 2);
  ASSERT_EQ(Start(3), 0u);
  // These 30 ms count for slot 3 and for slot 0, but not for slot 2, which is paused while slot 3
  // is on top of it.
  Advance(30, 3, 1);
  // Stopping the top slot resumes the one below, so slot 2 begins its second interval here.
  ASSERT_EQ(Stop(3), 0u);
  Advance(40, 4);
  ASSERT_EQ(Stop(2), 0u);
  Advance(5);
  ASSERT_EQ(Stop(0), 0u);

  const KxCompStatsClock &inner = Clock(3);
  EXPECT_EQ(inner.count, 1u);
  EXPECT_EQ(inner.totalRealMs, 30u);
  EXPECT_EQ(inner.totalUser, 3u);
  EXPECT_EQ(inner.totalSystem, 1u);

  // Slot 2 ran 20 ms before and 40 ms after slot 3: two intervals.
  const KxCompStatsClock &outer = Clock(2);
  EXPECT_EQ(outer.count, 2u);
  // 20 + 40 ms, and below it 2 + 4 user ticks. The single system tick fell inside slot 3, so none
  // is charged here.
  EXPECT_EQ(outer.totalRealMs, 60u);
  EXPECT_EQ(outer.totalUser, 6u);
  EXPECT_EQ(outer.totalSystem, 0u);
  EXPECT_EQ(outer.longestRealMs, 40u);
  EXPECT_EQ(outer.longestUser, 4u);

  const KxCompStatsClock &whole = Clock(0);
  // One interval only, since slot 0 is never paused by the slots above it. Its 105 ms is 10 + 20 +
  // 30 + 40 + 5.
  EXPECT_EQ(whole.count, 1u);
  EXPECT_EQ(whole.totalRealMs, 105u);
  EXPECT_EQ(whole.totalUser, 10u);
  EXPECT_EQ(whole.totalSystem, 1u);
  // A startWallMs of zero is the mark of a clock that isn't running. Slots 1 and 4, never started,
  // must show it too.
  for (TAMR_U32 slot = 0; slot < 5; ++slot) EXPECT_EQ(Clock(slot).startWallMs, 0u) << slot;
  EXPECT_EQ(Stats()->depth, 0u);
}

// The longest interval is the one with the most processor time, kept as a
// user/system pair; the longest real time is tracked on its own.
TEST_F(CompStatsTest, LongestIntervalsAreTrackedSeparately) {
  Open(3);
  ASSERT_EQ(Start(1), 0u);
  Advance(50, 2, 2);
  ASSERT_EQ(Stop(1), 0u);
  ASSERT_EQ(Start(1), 0u);
  Advance(10, 1, 5);
  ASSERT_EQ(Stop(1), 0u);
  ASSERT_EQ(Start(1), 0u);
  Advance(20, 3, 0);
  ASSERT_EQ(Stop(1), 0u);
  EXPECT_EQ(Clock(1).count, 3u);
  // Processor time per interval is 2 + 2 = 4, 1 + 5 = 6 and 3 + 0 = 3 ticks, so the second one
  // wins as a pair. Keeping separate maxima would give 3 user ticks, taken from the third
  // interval. The longest real time comes from the first.
  EXPECT_EQ(Clock(1).longestUser, 1u);
  EXPECT_EQ(Clock(1).longestSystem, 5u);
  EXPECT_EQ(Clock(1).longestRealMs, 50u);
}

TEST_F(CompStatsTest, RefusalsAndTheirPublicMessages) {
  Open(4);
  // Slot 3 on top of slot 2.
  ASSERT_EQ(Start(0), 0u);
  ASSERT_EQ(Start(2), 0u);
  ASSERT_EQ(Start(3), 0u);
  struct Case {
    const char *what;
    // Held as a callable so that the call happens inside the loop, after the log has been cleared.
    std::function<TAMR_ERROR()> call;
    TAMR_ERROR expected;
    TAMR_U32 message;
  };
  const Case cases[] = {
      {"stop below the top", [&] { return Stop(2); }, KX_COMPSTATS_ERR_INVALID_STATE, KX_COMPSTATS_MSG_NOT_ON_TOP},
      {"start past the slots", [&] { return Start(4); }, KX_COMPSTATS_ERR_INVALID_ARG, KX_COMPSTATS_MSG_START_SLOT},
      {"stop past the slots", [&] { return Stop(4); }, KX_COMPSTATS_ERR_INVALID_ARG, KX_COMPSTATS_MSG_STOP_SLOT},
      {"start of the running slot 0", [&] { return Start(0); }, KX_COMPSTATS_ERR_INVALID_STATE,
       KX_COMPSTATS_MSG_RUNNING},
      {"start of the running top", [&] { return Start(3); }, KX_COMPSTATS_ERR_INVALID_STATE,
       KX_COMPSTATS_MSG_RUNNING},
  };
  for (const Case &c : cases) {
    // With the log emptied before each call, the counts below belong to that call alone: the
    // expected message once, and no other public message beside it.
    log_.Clear();
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(log_.CountPublic(c.message), 1u) << c.what;
    EXPECT_EQ(log_.Publics().size(), 1u) << c.what;
  }
  // Spelled out as literals so that a change to the module id, code group or cause behind these
  // macros fails here.
  EXPECT_EQ(KX_COMPSTATS_ERR_INVALID_ARG, 0x88402007u);
  EXPECT_EQ(KX_COMPSTATS_ERR_INVALID_STATE, 0x88402011u);
  EXPECT_EQ(KX_COMPSTATS_ERR_NO_MEMORY, 0x8840200au);
  // The refusals left the nesting as it was.
  EXPECT_EQ(Stats()->depth, 3u);
  EXPECT_EQ(Stop(3), 0u);
  EXPECT_EQ(Stop(2), 0u);
  EXPECT_EQ(Stop(0), 0u);
  // The slot number is valid, so this is refused for its state and not as a bad argument.
  EXPECT_EQ(Stop(0), KX_COMPSTATS_ERR_INVALID_STATE);  // empty stack
}

TEST_F(CompStatsTest, SixtyFifthNestedStartIsRefused) {
  Open(3);
  // Alternate two slots: each start pauses the other, so no clock is
  // started twice.
  for (TAMR_U32 i = 0; i < KX_COMPSTATS_MAX_DEPTH; ++i) ASSERT_EQ(Start(1 + i % 2), 0u) << i;
  // The last accepted start was of slot 2, the limit being even, so slot 1 is paused and could
  // otherwise be started. Only the full stack stands in the way, as the message count confirms.
  EXPECT_EQ(Start(1), KX_COMPSTATS_ERR_INVALID_STATE);
  EXPECT_EQ(log_.CountPublic(KX_COMPSTATS_MSG_STACK_FULL), 1u);
  // Unwinds in exact reverse: the entry pushed at index i - 1 was slot 1 + (i - 1) % 2. Counting
  // down to 1 keeps the unsigned index from wrapping below zero.
  for (TAMR_U32 i = KX_COMPSTATS_MAX_DEPTH; i > 0; --i) ASSERT_EQ(Stop(1 + (i - 1) % 2), 0u) << i;
  EXPECT_EQ(Clock(1).startWallMs, 0u);
  EXPECT_EQ(Clock(2).startWallMs, 0u);
}

TEST_F(CompStatsTest, BadHandlesAndArguments) {
  Open(2);
  KX_HSAFE wrongCheck = handle_;
  wrongCheck.u32Check = KX_COMPSTATS_CHECK + 1;
  // Three ways for a handle to be bad: all zero, a live object with the wrong check value, and the
  // right check value with no object. Every call that takes a handle must refuse each of them.
  for (KX_HSAFE h : {KX_HSAFE{}, wrongCheck, KX_HSAFE{nullptr, KX_COMPSTATS_CHECK}}) {
    EXPECT_EQ(tts_kx_compstats_Start(h, 0), KX_COMPSTATS_ERR_INVALID_ARG);
    EXPECT_EQ(tts_kx_compstats_Stop(h, 0), KX_COMPSTATS_ERR_INVALID_ARG);
    EXPECT_EQ(tts_kx_compstats_Reset(h), KX_COMPSTATS_ERR_INVALID_ARG);
    EXPECT_EQ(tts_kx_compstats_Notify(h, KX_COMPSTATS_EVENT_FIRST_AUDIO), KX_COMPSTATS_ERR_INVALID_ARG);
    EXPECT_EQ(tts_kx_compstats_Log(h, res_.Log(), "x", nullptr, 0, 0), KX_COMPSTATS_ERR_INVALID_ARG);
    EXPECT_EQ(tts_kx_compstats_ObjClose(h), KX_COMPSTATS_ERR_INVALID_ARG);
  }
  // Filled with a non-null pointer and a nonzero check value, so the zeros expected below can only
  // come from ObjOpen clearing it.
  KX_HSAFE out{&out, 1};
  EXPECT_EQ(tts_kx_compstats_ObjOpen(res_.Handle(), 0, &out), KX_COMPSTATS_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_compstats_ObjOpen(res_.Handle(), 3, nullptr), KX_COMPSTATS_ERR_INVALID_ARG);
  // The null resource has no heap to allocate from; the out handle is cleared.
  EXPECT_EQ(tts_kx_compstats_ObjOpen(KX_HRESOURCE{}, 3, &out), KX_COMPSTATS_ERR_INVALID_ARG);
  EXPECT_EQ(out.pHandleData, nullptr);
  EXPECT_EQ(out.u32Check, 0u);

  EXPECT_EQ(tts_kx_compstats_ClockInit(nullptr), KX_COMPSTATS_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_compstats_ClockReset(nullptr), KX_COMPSTATS_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_compstats_ClockStart(nullptr), KX_COMPSTATS_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_compstats_ClockStop(nullptr), KX_COMPSTATS_ERR_INVALID_ARG);
}

// Drives a single clock without a statistics object or the fixture, so the test has to install the
// fake time source and remove it at the end by itself.
TEST(CompStatsClock, HelpersKeepTheConversionFactors) {
  tts_kx_compstats_SetTimeSource(FakeTimes);
  g_now = {7, 3, 1000};
  KxCompStatsClock c;
  ASSERT_EQ(tts_kx_compstats_ClockInit(&c), 0u);
  // sysconf gives ticks per second. At 100 ticks per second, for example, the factor is 0.1 ticks
  // per millisecond.
  EXPECT_DOUBLE_EQ(c.ticksPerMs, static_cast<double>(sysconf(_SC_CLK_TCK)) / 1000.0);
  EXPECT_DOUBLE_EQ(c.realUnitsPerMs, 1.0);
  EXPECT_EQ(tts_kx_compstats_ClockStop(&c), KX_COMPSTATS_ERR_INVALID_STATE);
  ASSERT_EQ(tts_kx_compstats_ClockStart(&c), 0u);
  EXPECT_EQ(tts_kx_compstats_ClockStart(&c), KX_COMPSTATS_ERR_INVALID_STATE);
  Advance(25, 2, 1);
  ASSERT_EQ(tts_kx_compstats_ClockStop(&c), 0u);
  EXPECT_EQ(c.totalRealMs, 25u);
  EXPECT_EQ(c.count, 1u);
  // Reset clears the totals and the count but must leave both conversion factors alone, or later
  // tick counts could not be turned into milliseconds.
  ASSERT_EQ(tts_kx_compstats_ClockReset(&c), 0u);
  EXPECT_EQ(c.totalRealMs, 0u);
  EXPECT_EQ(c.count, 0u);
  EXPECT_DOUBLE_EQ(c.realUnitsPerMs, 1.0);
  EXPECT_GT(c.ticksPerMs, 0.0);

  // A start that reads 0 ms still marks the clock as running.
  g_now.wallMs = 0;
  ASSERT_EQ(tts_kx_compstats_ClockStart(&c), 0u);
  Advance(9);
  ASSERT_EQ(tts_kx_compstats_ClockStop(&c), 0u);
  EXPECT_EQ(c.count, 1u);
  // The clock moved 9 ms but 8 are counted. Zero in startWallMs means "not running", so a start at
  // 0 is taken as 1, at the cost of one millisecond.
  EXPECT_EQ(c.totalRealMs, 8u);

  // The wall clock's 32 bits wrap between start and stop.
  g_now.wallMs = 0xfffffffbu;
  ASSERT_EQ(tts_kx_compstats_ClockStart(&c), 0u);
  Advance(10);
  ASSERT_EQ(tts_kx_compstats_ClockStop(&c), 0u);
  // 0xfffffffb plus 10 wraps to 5, and the unsigned difference 5 - 0xfffffffb is still 10. Added
  // to the 8 ms from before, that makes 18.
  EXPECT_EQ(c.totalRealMs, 18u);
  tts_kx_compstats_SetTimeSource(nullptr);
}

TEST(CompStatsClock, SystemClocksAdvance) {
  KxCompStatsClock c;
  ASSERT_EQ(tts_kx_compstats_ClockInit(&c), 0u);
  ASSERT_EQ(tts_kx_compstats_ClockStart(&c), 0u);
  EXPECT_NE(c.startWallMs, 0u);
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  ASSERT_EQ(tts_kx_compstats_ClockStop(&c), 0u);
  // The lower bound allows one millisecond for rounding. The upper one leaves room for a busy
  // machine, yet would catch a wrong unit: 20 ms counted in microseconds is 20000.
  EXPECT_GE(c.totalRealMs, 19u);
  EXPECT_LT(c.totalRealMs, 5000u);
}

TEST_F(CompStatsTest, SnapshotIsTakenOnceBetweenResets) {
  Open(4);
  ASSERT_EQ(tts_kx_paramc_ParamSetUInt(res_.Paramc(), "audiooutputbufsamples", 512), 0u);
  ASSERT_EQ(Start(0), 0u);
  Advance(10, 1);
  ASSERT_EQ(Start(2), 0u);
  Advance(30, 3);
  // Other events are accepted without an error and change nothing.
  ASSERT_EQ(tts_kx_compstats_Notify(handle_, 4), 0u);  // not the first-audio event
  EXPECT_FALSE(Stats()->snapshotTaken);
  ASSERT_EQ(tts_kx_compstats_Notify(handle_, KX_COMPSTATS_EVENT_FIRST_AUDIO), 0u);
  EXPECT_TRUE(Stats()->snapshotTaken);
  EXPECT_EQ(Stats()->audioBufSamples, 512u);

  // The copies hold the intervals up to now, closed; the totals go on.
  EXPECT_EQ(Latency(2).totalRealMs, 30u);
  EXPECT_EQ(Latency(2).startWallMs, 0u);
  // 10 ms before slot 2 started plus the 30 ms it has run.
  EXPECT_EQ(Latency(0).totalRealMs, 40u);
  EXPECT_EQ(Latency(0).startWallMs, 0u);
  EXPECT_NE(Clock(2).startWallMs, 0u);
  EXPECT_NE(Clock(0).startWallMs, 0u);
  // Still zero, because an interval is added to the totals only when the clock is stopped or
  // paused. The snapshot closed its own copy, not this clock.
  EXPECT_EQ(Clock(2).totalRealMs, 0u);

  Advance(50, 5);
  ASSERT_EQ(tts_kx_paramc_ParamSetUInt(res_.Paramc(), "audiooutputbufsamples", 64), 0u);
  // A second first-audio event succeeds but leaves the snapshot untouched: the buffer size stays
  // at 512 although the parameter now says 64.
  ASSERT_EQ(tts_kx_compstats_Notify(handle_, KX_COMPSTATS_EVENT_FIRST_AUDIO), 0u);
  EXPECT_EQ(Latency(0).totalRealMs, 40u);
  EXPECT_EQ(Stats()->audioBufSamples, 512u);
  ASSERT_EQ(Stop(2), 0u);
  ASSERT_EQ(Stop(0), 0u);
  // The snapshot didn't cut the interval: 30 + 50 = 80 ms here, and 10 + 30 + 50 = 90 ms for slot
  // 0.
  EXPECT_EQ(Clock(2).totalRealMs, 80u);
  EXPECT_EQ(Clock(0).totalRealMs, 90u);

  // Reset zeroes the totals and drops the snapshot; the next one is new.
  ASSERT_EQ(tts_kx_compstats_Reset(handle_), 0u);
  EXPECT_FALSE(Stats()->snapshotTaken);
  EXPECT_EQ(Stats()->audioBufSamples, 0u);
  EXPECT_EQ(Clock(0).totalRealMs, 0u);
  EXPECT_EQ(Clock(0).count, 0u);
  EXPECT_DOUBLE_EQ(Clock(0).ticksPerMs, 1.0);
  ASSERT_EQ(Start(0), 0u);
  Advance(7);
  ASSERT_EQ(tts_kx_compstats_Notify(handle_, KX_COMPSTATS_EVENT_FIRST_AUDIO), 0u);
  EXPECT_EQ(Latency(0).totalRealMs, 7u);
  // The parameter is read when the snapshot is taken, so the value set before the reset shows up
  // only now.
  EXPECT_EQ(Stats()->audioBufSamples, 64u);
  ASSERT_EQ(Stop(0), 0u);
}

// A clock nested twice (a component calling back into itself) is stopped
// once in the snapshot.
TEST_F(CompStatsTest, SnapshotStopsARecursiveSlotOnce) {
  Open(4);
  ASSERT_EQ(Start(0), 0u);
  ASSERT_EQ(Start(2), 0u);
  Advance(5);
  ASSERT_EQ(Start(3), 0u);
  Advance(5);
  // The stack is now 0, 2, 3, 2. Slot 2 may be started again because slot 3 paused it.
  ASSERT_EQ(Start(2), 0u);
  Advance(5);
  ASSERT_EQ(tts_kx_compstats_Notify(handle_, KX_COMPSTATS_EVENT_FIRST_AUDIO), 0u);
  // 5 ms from the interval that slot 3 ended plus 5 ms from the one still running.
  EXPECT_EQ(Latency(2).totalRealMs, 10u);
  EXPECT_EQ(Latency(3).totalRealMs, 5u);
  EXPECT_EQ(Latency(0).totalRealMs, 15u);
  // Slot 2 is on the stack twice but its clock runs once. Stopping the copy for each stack entry
  // would report the second stop as not running.
  EXPECT_EQ(log_.CountPublic(KX_COMPSTATS_MSG_NOT_RUNNING), 0u);
  ASSERT_EQ(Stop(2), 0u);
  ASSERT_EQ(Stop(3), 0u);
  ASSERT_EQ(Stop(2), 0u);
  ASSERT_EQ(Stop(0), 0u);
}

// Fills a label with spaces to the width of the report's first column. A longer label is returned
// as it is, not cut.
std::string Pad(const std::string &s, size_t width = 25) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}
const std::string kSeparator(88, '-');
// The three empty columns of the TOTAL line and their gaps.
const std::string kEmptyFields(2 + 6 + 4 + 6 + 3 + 4 + 3, ' ');

TEST_F(CompStatsTest, ReportOfTotalsWithThroughput) {
  Open(4);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(res_.Paramc(), "pipeline", "pipeline/eng/anna/22/text/pcm"), 0u);
  ASSERT_EQ(Start(0), 0u);
  Advance(10, 4);
  ASSERT_EQ(Start(2), 0u);
  Advance(40, 20, 6);
  ASSERT_EQ(Stop(2), 0u);
  Advance(10, 2);
  ASSERT_EQ(Start(3), 0u);
  Advance(10, 4);
  ASSERT_EQ(Stop(3), 0u);
  Advance(30, 10, 4);
  ASSERT_EQ(Stop(0), 0u);

  const char *labels[] = {"Total", "TTSEG input CB", "comp/a", "TTSEG output CB"};
  // The last two arguments are 20 bytes of input and 500 ms of output. Slot 0 totals 50 ms of
  // processor time and 100 ms of real time, giving rates of 500 / 50 = 10 and 500 / 100 = 5, and
  // 2.5 and 5 ms per byte. "Other" is what slots 1 to 3 leave over: 50 - 26 - 4 = 20 and 100 - 40
  // - 10 = 50. The maxima on the TOTAL line are the largest among those slots, not slot 0's own.
  ASSERT_EQ(tts_kx_compstats_Log(handle_, res_.Log(), "Synthesis", labels, 20, 500), 0u);
  const std::vector<std::string> expected = {
      "====================Compstats Synthesis Report Start====================",
      "Pipeline pipeline/eng/anna/22/text/pcm",
      "<CPU msec> / <real-time msec>, <% CPU> / <% real-time> (timer starts), <max CPU> / <max real-time>",
      kSeparator,
      Pad("TTSEG input CB") + "     0.0 /     0.0,    0.0% /    0.0% (   0),     0.0 /     0.0",
      Pad("comp/a") + "    26.0 /    40.0,   52.0% /   40.0% (   1),    26.0 /    40.0",
      Pad("TTSEG output CB") + "     4.0 /    10.0,    8.0% /   10.0% (   1),     4.0 /    10.0",
      Pad("Other") + "    20.0 /    50.0,   40.0% /   50.0% (   0)",
      kSeparator,
      Pad("TOTAL") + "    50.0 /   100.0" + kEmptyFields + "   26.0 /    40.0",
      kSeparator,
      Pad("Input text length (bytes)") + "      20",
      Pad("Output duration (msec)") + "     500",
      Pad("Real-time rate") + "   10.00 /    5.00",
      Pad("Msec per byte of input") + "    2.50 /    5.00",
      kSeparator,
      "====================Compstats Synthesis Report End====================",
  };
  // Comparing the whole list also catches extra, missing or reordered lines.
  EXPECT_EQ(ReportLines(), expected);
}

TEST_F(CompStatsTest, LatencyReportComesFirstWithoutThroughput) {
  Open(3);
  ASSERT_EQ(tts_kx_paramc_ParamSetUInt(res_.Paramc(), "audiooutputbufsamples", 1024), 0u);
  ASSERT_EQ(Start(0), 0u);
  // Started at the same instant as slot 0, so slot 1 takes all the time and "Other" comes out as
  // zero.
  ASSERT_EQ(Start(1), 0u);
  Advance(20, 10);
  ASSERT_EQ(tts_kx_compstats_Notify(handle_, KX_COMPSTATS_EVENT_FIRST_AUDIO), 0u);
  Advance(20, 10);
  ASSERT_EQ(Stop(1), 0u);
  ASSERT_EQ(Stop(0), 0u);

  // Labels missing as a whole, and a missing title.
  ASSERT_EQ(tts_kx_compstats_Log(handle_, res_.Log(), nullptr, nullptr, 0, 800), 0u);
  const std::vector<std::string> expected = {
      "====================Compstats  Latency Report Start====================",
      "Audio output buffer samples 1024",
      "<CPU msec> / <real-time msec>, <% CPU> / <% real-time> (timer starts), <max CPU> / <max real-time>",
      kSeparator,
      Pad("") + "    10.0 /    20.0,  100.0% /  100.0% (   1),    10.0 /    20.0",
      Pad("") + "     0.0 /     0.0,    0.0% /    0.0% (   0),     0.0 /     0.0",
      Pad("Other") + "     0.0 /     0.0,    0.0% /    0.0% (   0)",
      kSeparator,
      Pad("TOTAL") + "    10.0 /    20.0" + kEmptyFields + "   10.0 /    20.0",
      "====================Compstats  Latency Report End====================",
      "====================Compstats  Report Start====================",
      "Audio output buffer samples 1024",
      "<CPU msec> / <real-time msec>, <% CPU> / <% real-time> (timer starts), <max CPU> / <max real-time>",
      kSeparator,
      Pad("") + "    20.0 /    40.0,  100.0% /  100.0% (   1),    20.0 /    40.0",
      Pad("") + "     0.0 /     0.0,    0.0% /    0.0% (   0),     0.0 /     0.0",
      Pad("Other") + "     0.0 /     0.0,    0.0% /    0.0% (   0)",
      kSeparator,
      Pad("TOTAL") + "    20.0 /    40.0" + kEmptyFields + "   20.0 /    40.0",
      kSeparator,
      Pad("Input text length (bytes)") + "       0",
      Pad("Output duration (msec)") + "     800",
      Pad("Real-time rate") + "   40.00 /   20.00",
      kSeparator,
      "====================Compstats  Report End====================",
  };
  EXPECT_EQ(ReportLines(), expected);
}

// Slot 0 never started: its zero totals count as 0.0001 in the shares and
// there is no real-time rate.
TEST_F(CompStatsTest, ZeroWholeTimeGivesSharesAgainstTinyTotalAndNoRate) {
  Open(3);
  ASSERT_EQ(Start(1), 0u);
  Advance(3, 2);
  ASSERT_EQ(Stop(1), 0u);
  const char *labels[] = {"Total", nullptr, "comp/b"};
  ASSERT_EQ(tts_kx_compstats_Log(handle_, res_.Log(), "Pipeline Open", labels, 0, 100), 0u);
  std::vector<std::string> lines = ReportLines();
  // Must be fatal, since the lines below are picked by index.
  ASSERT_GE(lines.size(), 10u);
  // 2 / 0.0001 is 20000, or 2000000 percent. Slot 1 is at index 3, after the banner, the legend
  // and a separator, because neither a pipeline nor a buffer size is set. Its null label prints as
  // blanks.
  EXPECT_EQ(lines[3], Pad("") + "     2.0 /     3.0, 2000000.0% / 3000000.0% (   1),     2.0 /     3.0");
  EXPECT_EQ(lines[4], Pad("comp/b") + "     0.0 /     0.0,    0.0% /    0.0% (   0),     0.0 /     0.0");
  // The remainder is not clamped at zero: 0 - 2 and 0 - 3 appear as negative values.
  EXPECT_EQ(lines[5], Pad("Other") + "    -2.0 /    -3.0, -2000000.0% / -3000000.0% (   0)");
  for (const std::string &l : lines) EXPECT_EQ(l.find("Real-time rate"), std::string::npos) << l;
  EXPECT_EQ(lines.back(), "====================Compstats Pipeline Open Report End====================");
}

TEST(CompStatsFaults, OpenSurvivesEveryFailedAllocation) {
  // Log, resource and object are all built inside the callback on the heap it is given, so no run
  // inherits anything from the one before.
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestLog log(4);
    kxtest::TestResource res(heap);
    TAMR_ERROR e = res.OpenAll(&log);
    // An error this early comes from the test's resource and not from the statistics object, so it
    // is passed on unchecked.
    if (e != 0) return e;
    KX_HSAFE h{};
    e = tts_kx_compstats_ObjOpen(res.Handle(), 6, &h);
    // A failed open must report itself once and leave the handle null, so the caller has nothing
    // to close.
    if (e != 0) {
      EXPECT_EQ(e, KX_COMPSTATS_ERR_NO_MEMORY);
      EXPECT_EQ(log.CountPublic(KX_COMPSTATS_MSG_NO_MEMORY), 1u);
      EXPECT_EQ(h.pHandleData, nullptr);
      return e;
    }
    // Once the open has succeeded, a full cycle of starts, snapshot, stops and report has to work
    // in every run.
    EXPECT_EQ(tts_kx_compstats_Start(h, 0), 0u);
    EXPECT_EQ(tts_kx_compstats_Start(h, 3), 0u);
    EXPECT_EQ(tts_kx_compstats_Notify(h, KX_COMPSTATS_EVENT_FIRST_AUDIO), 0u);
    EXPECT_EQ(tts_kx_compstats_Stop(h, 3), 0u);
    EXPECT_EQ(tts_kx_compstats_Stop(h, 0), 0u);
    EXPECT_EQ(tts_kx_compstats_Log(h, res.Log(), "Synthesis", nullptr, 10, 10), 0u);
    return tts_kx_compstats_ObjClose(h);
  });
}

}  // namespace
