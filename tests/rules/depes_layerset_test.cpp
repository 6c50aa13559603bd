// Layer sets: common growth of the layers in use, appending with '~'
// escaping, inserting before the end, padding to a common length, limits
// and failed allocations.
#include "frontend/rules/depes_layerset.h"

#include <gtest/gtest.h>

#include <string>

#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

// Each test builds its own Set, so heap counters, log entries and layers start fresh. The
// destructor body runs before the members are destroyed, so the layers are freed while the
// resource and heap still exist, and it also checks that freeing succeeds whatever state the test
// left.
struct Set {
  kxtest::TestHeap heap;
  kxtest::TestLog log{4};
  kxtest::TestResource res{heap};
  DepesLayerSet set{};

  explicit Set(TAMR_U16 layers = 3) {
    EXPECT_EQ(res.Open(), 0u);
    EXPECT_EQ(res.OpenLog(&log), 0u);
    EXPECT_EQ(tts_kx_com_depes_InitLayers(res.Record(), &set), 0u);
    // The count is set after InitLayers. It decides how many layers grow together and which
    // indexes are accepted.
    set.u16LayerCount = layers;
  }
  ~Set() { EXPECT_EQ(tts_kx_com_depes_FreeLayers(res.Record(), &set), 0u); }
  std::string Text(int i) const { return set.buffers[i] ? std::string(set.buffers[i]) : std::string(); }
};

TEST(DepesLayerSet, GrowthRule) {
  struct G {
    TAMR_U16 need;
    TAMR_U32 capacity;
  };
  // From 200 the capacity doubles while bit 15 is clear; past 51200 it
  // jumps to 0xFFFF.
  const G cases[] = {{5, 200}, {199, 200}, {200, 400}, {40000, 51200}, {51199, 51200}, {60000, 0xFFFF}, {0xFFFE, 0xFFFF}};
  // A new Set per case makes growth start from nothing. The need excludes the NUL: 199 fits in 200
  // and 200 moves on to 400. Doubling ends at 51200 (0xC800, bit 15 set), so 60000 gets 0xFFFF.
  for (const G &c : cases) {
    Set s;
    ASSERT_EQ(tts_kx_com_depes_PrepareLayersForLen(&s.set, c.need), 0u) << c.need;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.set.capacities[i], c.capacity) << c.need;
    EXPECT_EQ(s.set.buffers[3], nullptr);
  }
  Set s;
  // 0xFFFF plus the NUL would be 65536, one more than the largest capacity, so the call fails and
  // logs instead of growing.
  EXPECT_EQ(tts_kx_com_depes_PrepareLayersForLen(&s.set, 0xFFFF), KX_DEPES_ERR_TOO_SHORT);
  EXPECT_NE(s.log.FindPublic(38000), nullptr);
  EXPECT_EQ(s.log.FindPublic(38000)->module, "COM_DEPES");
  EXPECT_EQ(s.log.FindPublic(38000)->moduleId, 226);
}

TEST(DepesLayerSet, AppendGrowsEveryLayerTogether) {
  Set s;
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, "hello"), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.set.capacities[i], 200u);
  EXPECT_EQ(s.Text(0), "hello");
  EXPECT_EQ(s.set.byteLengths[0], 5);
  // 200 bytes need 201 with the NUL, so writing to layer 1 moves all three layers to 400. Layer 0
  // must keep "hello" through its own reallocation.
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 1, std::string(200, 'x').c_str()), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.set.capacities[i], 400u);
  EXPECT_EQ(s.Text(0), "hello");
  EXPECT_EQ(s.set.byteLengths[1], 200);
  // Beyond the layers in use.
  EXPECT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 3, "x"), KX_DEPES_ERR_INVALID_ARG);
}

TEST(DepesLayerSet, Escaping) {
  // `max` limits the bytes read from `text`, not the bytes written; `bytes` and `chars` are the
  // lengths expected in the layer afterwards.
  struct E {
    const char *text;
    TAMR_S32 max;
    int escape;
    const char *out;
    TAMR_U16 bytes, chars;
  };
  // An escaped '~' becomes the two bytes C2 A1 but counts as one character: "a~b~" cut at 3 input
  // bytes gives 1 + 2 + 1 = 4 bytes and 3 characters. A limit of 2 takes just the two-byte "ä",
  // and a negative one takes nothing. The split literal keeps 'b' from being read as another hex
  // digit of \xa1.
  const E cases[] = {
      {"~", 10, 1, "\xc2\xa1", 2, 1},
      {"a~b", 10, 0, "a~b", 3, 3},
      {"a~b~", 3, 1, "a\xc2\xa1"
                     "b",
       4, 3},
      {"äb", 2, 1, "ä", 2, 1},
      {"abc", -4, 1, "", 0, 0},
  };
  for (const E &c : cases) {
    SCOPED_TRACE(c.text);
    Set s;
    ASSERT_EQ(tts_kx_com_depes_AddToLayerGen(&s.set, 0, c.text, c.max, c.escape), 0u);
    EXPECT_EQ(s.Text(0), c.out);
    EXPECT_EQ(s.set.byteLengths[0], c.bytes);
    EXPECT_EQ(s.set.charLengths[0], c.chars);
  }
  Set s;
  // AddToLayerN escapes without being asked. Its limit of 2 covers both tildes and leaves out the
  // 'x'.
  ASSERT_EQ(tts_kx_com_depes_AddToLayerN(&s.set, 0, "~~x", 2), 0u);
  EXPECT_EQ(s.Text(0), "\xc2\xa1\xc2\xa1");
}

TEST(DepesLayerSet, InsertBeforeEnd) {
  struct I {
    TAMR_S32 n;
    const char *out;
  };
  // `n` counts back from the end: 1 puts "XY" before 'c', 3 puts it in front of the text. Values
  // past the start, such as 9, act as the start, and negative ones as the end.
  const I cases[] = {{0, "abcXY"}, {1, "abXYc"}, {3, "XYabc"}, {9, "XYabc"}, {-2, "abcXY"}};
  for (const I &c : cases) {
    Set s;
    ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, "abc"), 0u);
    ASSERT_EQ(tts_kx_com_depes_InsertBeforeEnd(&s.set, 0, "XY", c.n), 0u);
    EXPECT_EQ(s.Text(0), c.out) << c.n;
    EXPECT_EQ(s.set.byteLengths[0], 5);
    EXPECT_EQ(s.set.charLengths[0], 5);
  }
  // No escaping on insertion.
  Set s;
  ASSERT_EQ(tts_kx_com_depes_InsertBeforeEnd(&s.set, 0, "~", 0), 0u);
  EXPECT_EQ(s.Text(0), "~");
}

TEST(DepesLayerSet, Padding) {
  Set s;
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, "abc"), 0u);
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 1, "defgh"), 0u);
  // The fill string holds one byte per layer. Layer 0 gets two '~' to go from 3 to 5 characters,
  // unescaped; layer 1 is already the longest, so its NUL fill is not used.
  ASSERT_EQ(tts_kx_com_depes_FillToMaxLayerRange(&s.set, 0, 1, "~\0"), 0u);
  EXPECT_EQ(s.Text(0), "abc~~");
  EXPECT_EQ(s.Text(1), "defgh");
  // A NUL fill repeats the last byte; an empty layer gets '~'.
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 1, "ij"), 0u);
  // Layer 1 is now 7 long. The fill is read by position and not as a C string, so the leading NUL
  // does not end it.
  ASSERT_EQ(tts_kx_com_depes_FillToMaxAllLayers(&s.set, std::string("\0\0\0", 3).c_str()), 0u);
  EXPECT_EQ(s.Text(0), "abc~~~~");
  EXPECT_EQ(s.Text(1), "defghij");
  EXPECT_EQ(s.Text(2), "~~~~~~~");
  EXPECT_EQ(s.set.charLengths[2], 7);
  // Only flagged layers count and grow; characters, not bytes, are compared.
  Set t;
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&t.set, 0, "ää"), 0u);
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&t.set, 1, "a"), 0u);
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&t.set, 2, "abcdef"), 0u);
  // Layer 2 is left out, so the target is the 2 characters of "ää", not 6. Comparing bytes would
  // have padded layer 1 to 4.
  const TAMR_S32 flags[3] = {1, 1, 0};
  ASSERT_EQ(tts_kx_com_depes_FillToMaxLayerSet(&t.set, flags, "--"), 0u);
  EXPECT_EQ(t.Text(0), "ää");
  EXPECT_EQ(t.Text(1), "a-");
  EXPECT_EQ(t.Text(2), "abcdef");
  TAMR_U16 max = 0;
  EXPECT_EQ(tts_kx_com_depes_GetMaxLayerLenBytes(&t.set, 0, 1, &max), 0u);
  EXPECT_EQ(max, 4);
  EXPECT_EQ(tts_kx_com_depes_GetMaxLayerLenBytes(&t.set, 0, 2, &max), 0u);
  EXPECT_EQ(max, 6);
  // A range whose first layer lies after its last is empty: the call succeeds and overwrites the
  // earlier 6 with 0.
  EXPECT_EQ(tts_kx_com_depes_GetMaxLayerLenBytes(&t.set, 2, 1, &max), 0u);
  EXPECT_EQ(max, 0);
}

TEST(DepesLayerSet, StartWritingEmptiesTheTexts) {
  Set s;
  ASSERT_EQ(tts_kx_com_depes_StartWritingToLayers(&s.set), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Text(i), "");
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 2, "x"), 0u);
  ASSERT_EQ(tts_kx_com_depes_StartWritingToLayers(&s.set), 0u);
  EXPECT_EQ(s.Text(2), "");
  EXPECT_EQ(s.set.byteLengths[2], 1);  // lengths are the owner's to clear
  // A count above eight acts as eight.
  Set big(12);
  EXPECT_EQ(tts_kx_com_depes_StartWritingToLayers(&big.set), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(big.set.capacities[i], 200u);
}

TEST(DepesLayerSet, LengthsStopBelow0xFFFF) {
  Set s(1);
  const std::string chunk(30000, 'a');
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, chunk.c_str()), 0u);
  // The first chunk needs 30001 bytes and gets 51200; the second brings the need to 60001, past
  // the last doubling.
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, chunk.c_str()), 0u);
  EXPECT_EQ(s.set.capacities[0], 0xFFFF);
  // 65534 bytes still fit with the NUL; one more would reach 0xFFFF.
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, std::string(5534, 'b').c_str()), 0u);
  EXPECT_EQ(s.set.byteLengths[0], 0xFFFE);
  EXPECT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, "c"), KX_DEPES_ERR_TOO_SHORT);
  EXPECT_EQ(tts_kx_com_depes_InsertBeforeEnd(&s.set, 0, "c", 0), KX_DEPES_ERR_TOO_SHORT);
  EXPECT_EQ(s.set.byteLengths[0], 0xFFFE);
  // A length that does not fit 16 bits is refused, not wrapped.
  Set t(1);
  ASSERT_EQ(tts_kx_com_depes_AddToLayer(&t.set, 0, chunk.c_str()), 0u);
  // 30000 + 40000 = 70000 would wrap to 4464 in 16 bits and seem to fit the buffer.
  EXPECT_EQ(tts_kx_com_depes_AddToLayer(&t.set, 0, std::string(40000, 'a').c_str()), KX_DEPES_ERR_TOO_SHORT);
  EXPECT_EQ(t.set.byteLengths[0], 30000);
}

TEST(DepesLayerSet, FailedGrowthKeepsTheText) {
  // The longer text needs 304 bytes, so each of the three layers has to grow from 200 to 400. `n`
  // picks which of those three allocations fails.
  for (long n = 1; n <= 3; ++n) {
    Set s;
    ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, "abc"), 0u);
    // Armed after the first append, so the initial allocations are not the ones that fail.
    s.heap.FailAt(n);
    EXPECT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, std::string(300, 'x').c_str()), KX_DEPES_ERR_NO_MEMORY);
    s.heap.FailAt(0);
    EXPECT_EQ(s.Text(0), "abc");
    EXPECT_EQ(s.set.byteLengths[0], 3);
    EXPECT_NE(s.log.FindPublic(38000), nullptr);
    // Layers grown before the failure keep their size; a retry completes.
    ASSERT_EQ(tts_kx_com_depes_AddToLayer(&s.set, 0, std::string(300, 'x').c_str()), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.set.capacities[i], 400u);
  }
}

}  // namespace
