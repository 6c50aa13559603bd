// Key variants of running-text words over a scripted user-dictionary
// engine: which variants are asked for, in which order, the first hit
// winning, head and tail put back around orthographic replacements, buffer
// growth, and the multiword lengths of a first word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_dcteg.h"
#include "frontend/dictionaries/udwl.h"
#include "platform/paramc.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

using Keys = std::vector<std::string>;

struct Answer {
  TAMR_ERROR rc = 0;
  std::string out;
  TAMR_U32 type = 0;
  std::string language;
};

class UdwlLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rsrc.Open(), 0u);
    ASSERT_EQ(rsrc.OpenParamc(), 0u);
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(rsrc.Paramc(), "langcode", "enu"), 0u);
  }
  Answer Match(const char *word, TAMR_U32 variants = 1, TAMR_U16 capacity = 64, const char *language = nullptr) {
    Answer a;
    std::vector<char> buf(capacity + 1u, '\0');
    TAMR_U16 length = capacity;
    a.type = 1;
    const char *lang = language;
    const char *uri = nullptr;
    a.rc = tts_kx_udwl_MatchUdctWord(rsrc.Record(), dcteg.Table(), dcteg.Handle(), variants, word, &a.type,
                                     buf.data(), &length, &lang, &uri, 1);
    if (a.rc == 0) {
      a.out.assign(buf.data(), length);
      EXPECT_EQ(buf[length], '\0');
    }
    a.language = lang ? lang : "";
    return a;
  }
  kxtest::TestHeap heap;
  kxtest::TestResource rsrc{heap};
  kxtest::FakeDcteg dcteg;
};

// Each word's variants as asked, with nothing in the dictionary.
TEST_F(UdwlLookup, OnlyChangedVariantsAreAskedInTableOrder) {
  struct Row {
    const char *word;
    Keys asked;
  } rows[] = {
      {"house", {"house"}},
      {"Dr.", {"Dr.", "Dr", "dr.", "dr"}},
      {"\"word\" ", {"\"word\" ", "word"}},
      {"  padded  ", {"  padded  ", "padded"}},
      {"(Hello!)", {"(Hello!)", "Hello", "hello"}},
      {"end...", {"end...", "end.", "end", "end"}},  // variant 5 trims the lower-case copy again
      {"U.S.A.", {"U.S.A.", "U.S.A", "u.s.a.", "u.s.a"}},
      {"\"Quoted.\"", {"\"Quoted.\"", "Quoted.", "Quoted", "quoted.", "quoted"}},
      {"ÄRGER", {"ÄRGER", "ärger"}},
      {"   ", {"   "}},
      {"?!", {"?!"}},
  };
  for (const Row &r : rows) {
    dcteg.asked.clear();
    EXPECT_EQ(Match(r.word).rc, KX_UDWL_ERR_NOT_FOUND) << r.word;
    EXPECT_EQ(dcteg.asked, r.asked) << r.word;
  }
}

TEST_F(UdwlLookup, AWordFoundAsIsStopsAtOnceAndFlagZeroAsksOnlyTheWord) {
  dcteg.Add("Dr.", 1, "d A k t @`");
  dcteg.Add("dr", 1, "other");
  Answer a = Match("Dr.");
  EXPECT_EQ(a.rc, 0u);
  EXPECT_EQ(a.out, "d A k t @`");
  EXPECT_EQ(dcteg.asked, Keys{"Dr."});
  EXPECT_EQ(dcteg.traces, std::vector<TAMR_S32>{1});

  dcteg.asked.clear();
  EXPECT_EQ(Match("(dr)", 0).rc, KX_UDWL_ERR_NOT_FOUND);
  EXPECT_EQ(dcteg.asked, Keys{"(dr)"});
}

// Orthographic replacements found through a trimmed variant get the
// trimmed text back; phonetic ones do not.
TEST_F(UdwlLookup, HeadAndTailArePutBackAroundOrthographicReplacements) {
  dcteg.Add("TTS", 4, "text to speech");
  dcteg.Add("word", 4, "WORD");
  dcteg.Add("hello", 4, "hi there");
  dcteg.Add("dr", 4, "doctor");
  dcteg.Add("tomato", 1, "t@'mA.to&U");
  struct Row {
    const char *word;
    const char *out;
    TAMR_U32 type;
  } rows[] = {
      {"TTS", "text to speech", 4},
      {"(TTS),", "(text to speech),", 4},
      {"\"word\" ", "\"WORD\" ", 4},
      {"Hello!", "hi there!", 4},    // lower-case variant: the variant-2 text locates the head
      {"(Hello!)", "(hi there!)", 4},
      {"Dr.", "doctor.", 4},          // found as "dr" (variant 5)
      {"tomato,", "t@'mA.to&U", 1},
  };
  for (const Row &r : rows) {
    Answer a = Match(r.word);
    EXPECT_EQ(a.rc, 0u) << r.word;
    EXPECT_EQ(a.out, r.out) << r.word;
    EXPECT_EQ(a.type, r.type) << r.word;
  }
}

TEST_F(UdwlLookup, ARestoredReplacementThatDoesNotFitIsRefused) {
  dcteg.Add("TTS", 4, "text to speech");  // 14 bytes; "(TTS)" adds 2
  EXPECT_EQ(Match("(TTS)", 1, 16).out, "(text to speech)");
  EXPECT_EQ(Match("(TTS)", 1, 15).rc, KX_UDWL_ERR_BUFFER_TOO_SMALL);
  // The engine's own refusal of a short buffer ends the loop at once.
  dcteg.asked.clear();
  EXPECT_EQ(Match("TTS", 1, 10).rc, KX_DCTEG_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(dcteg.asked, Keys{"TTS"});
}

TEST_F(UdwlLookup, FailuresAndMissingEngine) {
  TAMR_U32 type = 1;
  char buf[8];
  TAMR_U16 len = 7;
  EXPECT_EQ(tts_kx_udwl_MatchUdctWord(rsrc.Record(), dcteg.Table(), dcteg.Handle(), 1, nullptr, &type, buf, &len,
                                      nullptr, nullptr, 0),
            KX_UDWL_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_udwl_MatchUdctWord(rsrc.Record(), nullptr, KX_HSAFE{}, 1, "x", &type, buf, &len, nullptr, nullptr,
                                      0),
            KX_UDWL_ERR_NOT_FOUND);
  // A negative engine result ends the loop; a positive one moves on.
  dcteg.lookupFailure = 0x80001234u;
  EXPECT_EQ(Match("Dr.").rc, 0x80001234u);
  EXPECT_EQ(dcteg.asked.size(), 1u);
  dcteg.asked.clear();
  dcteg.lookupFailure = 5;
  EXPECT_EQ(Match("Dr.").rc, KX_UDWL_ERR_NOT_FOUND);
  EXPECT_EQ(dcteg.asked.size(), 4u);
  // Without "langcode" the lookup fails with the store's code.
  ASSERT_EQ(tts_kx_paramc_ParamRemove(rsrc.Paramc(), "langcode"), 0u);
  EXPECT_NE(Match("x").rc, 0u);
  EXPECT_NE(Match("x").rc, KX_UDWL_ERR_NOT_FOUND);
}

TEST_F(UdwlLookup, TheEnginesLanguageAndTypeComeBack) {
  dcteg.Add("Paris", 1, "p a r i", "fra");
  Answer a = Match("Paris", 1, 64, "enu");
  EXPECT_EQ(a.rc, 0u);
  EXPECT_EQ(a.language, "fra");
  EXPECT_EQ(dcteg.languages, Keys{"enu"});
}

// A step that never fits: both buffers grow to twice plus 10 three times,
// then the step's failure is returned.
TAMR_ERROR NeverFits(const char *, char *, TAMR_U32, TAMR_U32 *changed) {
  *changed = 1;
  return KX_UDWL_ERR_BUFFER_TOO_SMALL;
}

TEST_F(UdwlLookup, BuffersGrowThreeTimesBeforeAVariantIsRefused) {
  kxtest::TestHeap h;
  UdwlBuffers b{};
  b.heap = h.Engine();
  b.size = 5;
  b.a = static_cast<char *>(tts_kx_heap_Calloc(b.heap, 5, 1));
  b.b = static_cast<char *>(tts_kx_heap_Calloc(b.heap, 5, 1));
  std::memcpy(b.a, "abcd", 5);
  TAMR_U32 changed = 9;
  const char *variant = nullptr;
  EXPECT_EQ(udwl_loc_RunStep(&b, NeverFits, "abcd", KX_UDWL_A, KX_UDWL_B, &changed, &variant),
            KX_UDWL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(b.growths, 3u);
  EXPECT_EQ(b.size, ((5u * 2 + 10) * 2 + 10) * 2 + 10);
  EXPECT_EQ(h.SizeOf(b.a), b.size);
  EXPECT_STREQ(b.a, "abcd");  // contents kept
  // A later step of the same lookup gets no further enlargement.
  EXPECT_EQ(udwl_loc_RunStep(&b, NeverFits, "abcd", KX_UDWL_A, KX_UDWL_B, &changed, &variant),
            KX_UDWL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(b.growths, 3u);
  tts_kx_heap_Free(b.heap, b.a);
  tts_kx_heap_Free(b.heap, b.b);
}

TEST(UdwlSteps, StepResultsAndSizes) {
  char out[16];
  TAMR_U32 changed = 0;
  // Both quotes removed: 0; one only, or none: nothing to look up, but the
  // trimmed text is still a variant.
  EXPECT_EQ(udwl_nbs_TrimBlanksAndMatchingQuotes(" \"a b\" ", out, 16, &changed), 0u);
  EXPECT_STREQ(out, "a b");
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(udwl_nbs_TrimBlanksAndMatchingQuotes("\"ab", out, 16, &changed), KX_UDWL_ERR_NOT_FOUND);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(udwl_nbs_TrimBlanksAndMatchingQuotes("\"\"", out, 16, &changed), 0u);
  EXPECT_EQ(changed, 0u);  // an empty key is not looked up
  EXPECT_EQ(udwl_nbs_TrimBlanksAndMatchingQuotes("", out, 16, &changed), KX_UDWL_ERR_INVALID_ARG);
  EXPECT_EQ(udwl_nbs_TrimHeadAndTail("--", out, 16, &changed), KX_UDWL_ERR_NOT_FOUND);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(udwl_nbs_TrimHeadAndTail("(abc)", out, 3, &changed), KX_UDWL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(udwl_nbs_TrimHeadAndTail("(abc)", out, 4, &changed), 0u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(udwl_nbs_TrimTrailingDots("...", out, 16, &changed), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(udwl_nbs_ToLower("ÄB", out, 3, &changed), KX_UDWL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(udwl_nbs_ToLower("ÄB", out, 4, &changed), 0u);
  EXPECT_STREQ(out, "äb");
  EXPECT_EQ(udwl_nbs_ToLower("ab", out, 4, &changed), 0u);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(udwl_nbs_TakeAsIs("abc", out, 3, &changed), KX_UDWL_ERR_BUFFER_TOO_SMALL);
}

TEST_F(UdwlLookup, MultiwordLengthsThroughTheVariants) {
  dcteg.AddMultiWord("new", {2, 3});
  char lengths[32];
  TAMR_U16 length = 32, largest = 0;
  const TAMR_U32 type = 1;
  EXPECT_EQ(tts_kx_udwl_LookupMultiWordLengths(rsrc.Record(), dcteg.Table(), dcteg.Handle(), "\"New", &type,
                                               lengths, &length, &largest),
            0u);
  EXPECT_EQ(std::string(lengths, length), " 2 3 ");
  EXPECT_EQ(largest, 3u);
  EXPECT_EQ(dcteg.askedMultiWord, (Keys{"\"New", "New", "new"}));
  EXPECT_TRUE(dcteg.asked.empty());
  length = 32;
  EXPECT_EQ(tts_kx_udwl_LookupMultiWordLengths(rsrc.Record(), dcteg.Table(), dcteg.Handle(), "old", &type, lengths,
                                               &length, &largest),
            KX_UDWL_ERR_NOT_FOUND);
  EXPECT_EQ(largest, 0u);
}

TEST_F(UdwlLookup, FaultSweepLeavesNothingBehind) {
  dcteg.Add("hello", 4, "hi");
  kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR {
    KxHeap *saved = rsrc.Record()->pHeap;
    rsrc.Record()->pHeap = h.Engine();
    Answer a = Match("(Hello)");
    rsrc.Record()->pHeap = saved;
    if (a.rc == 0) {
      EXPECT_EQ(a.out, "(hi)");
    }
    return a.rc;
  });
}

}  // namespace
