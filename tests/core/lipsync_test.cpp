// Mouth positions of W&Z+ symbols.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/lipsync.h"
#include "test_heap.h"

namespace {

using Mouth = std::array<TAMR_U16, 8>;

// Pre-fills the buffer with 0xEEEE, a value none of the expected rows contains, so an entry the
// call leaves unwritten fails the comparison. The symbol is streamed so that a failure inside a
// loop names its input.
Mouth Row(KxLipSync *o, const char *symbol, TAMR_ERROR expect = 0) {
  Mouth m{};
  m.fill(0xEEEE);
  EXPECT_EQ(tts_kx_lipsync_GetSyncInfo(o, 7, symbol, m.data()), expect) << symbol;
  return m;
}

}  // namespace

TEST(LipSync, RowsByKey) {
  kxtest::TestHeap heap;
  KxLipSync *o = nullptr;
  ASSERT_EQ(tts_kx_lipsync_ObjOpen(heap.Engine(), &o), 0u);
  const Mouth a = {230, 96, 96, 230, 128, 128, 16, 16};
  const Mouth j = {16, 112, 112, 48, 144, 128, 48, 0};
  const Mouth S = {32, 32, 32, 32, 112, 128, 192, 0};
  const Mouth t = {0, 128, 32, 48, 128, 128, 256, 0};
  const Mouth V = {16, 32, 0, 16, 112, 128, 0, 32};
  const Mouth z = {16, 16, 16, 32, 128, 128, 224, 0};
  EXPECT_EQ(Row(o, "#"), (Mouth{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Row(o, "a:"), a);
  EXPECT_EQ(Row(o, "a&I"), a);  // no row for the pair: the first character's row
  // Letter case after '&' matters: "d&Z" yields the row j, "d&z" the row z.
  EXPECT_EQ(Row(o, "d&Z"), j);
  EXPECT_EQ(Row(o, "d&z"), z);
  EXPECT_EQ(Row(o, "t&S"), S);
  EXPECT_EQ(Row(o, "p&f"), V);
  EXPECT_EQ(Row(o, "t"), t);
  EXPECT_EQ(Row(o, "t&"), t);      // nothing after '&'
  EXPECT_EQ(Row(o, "t&1"), t);     // not a base symbol after '&'
  EXPECT_EQ(Row(o, "tS&S"), S);    // the first '&' after the first character decides
  // Eleven successful lookups, all passing 7, leave this counter at 1, so it does not advance with
  // each call.
  EXPECT_EQ(o->requests, 1);
  EXPECT_EQ(o->lastPhoneme, 7);
  for (const char *bad : {"", "0", "6x", "F", "K", "!", "\x80"}) Row(o, bad, KX_LIPSYNC_ERR_NO_POSITION);
  // Base symbols without a row of their own.
  Row(o, "_", KX_LIPSYNC_ERR_NO_POSITION);
  Row(o, "7", KX_LIPSYNC_ERR_NO_POSITION);
  TAMR_U16 m[8];
  EXPECT_EQ(tts_kx_lipsync_GetSyncInfo(nullptr, 1, "a", m), KX_LIPSYNC_ERR_NULL_ARG);
  EXPECT_EQ(tts_kx_lipsync_GetSyncInfo(o, 1, nullptr, m), KX_LIPSYNC_ERR_NULL_ARG);
  EXPECT_EQ(tts_kx_lipsync_ObjClose(o), 0u);
  EXPECT_EQ(tts_kx_lipsync_ObjOpen(heap.Engine(), nullptr), KX_LIPSYNC_ERR_NULL_ARG);
  // At this point o still holds the pointer closed above, so the final null check proves that a
  // failed open overwrites its output.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_lipsync_ObjOpen(heap.Engine(), &o), KX_LIPSYNC_ERR_NO_MEMORY);
  EXPECT_EQ(o, nullptr);
}
