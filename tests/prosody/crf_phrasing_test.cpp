// The CRF phrasing method below the component: the A* split, tone
// classes, the labeller's observation lines and constraints, the
// punctuation phrasing with its style table, and loading.
#include "crf_phrasing_fixture.h"

namespace {

using crftest::CrfImage;
using crftest::Rig;
using crftest::SpFile;
using crftest::W;

std::string Chars(size_t n, char c) { return std::string(n, c); }

// ---- A* ----

// Segments of 10 characters: the best choice scores 15 with only the
// second weak boundary made strong; with two segments the two complete
// choices tie at 10 and the first popped (a break after the first) wins.
TEST(AStar, BestChoiceAndTies) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.Sentence({{Chars(10, 'a'), "N", PANDP_BND_WEAK}, {Chars(10, 'b'), "N", PANDP_BND_WEAK}, {Chars(10, 'c')}});
  ASSERT_EQ(tts_kx_astar_search(r.R(), &r.data.sent, 0, 2, {30, 2}, nullptr), 0u);
  EXPECT_EQ(r.Bnd(), "340");
  // The path of that choice scores 15.
  SplitState root{-1, 0, 0xFFFF, 0, 0, 0, 30}, a{}, b{}, c{};
  r.Sentence({{Chars(10, 'a'), "N", PANDP_BND_WEAK}, {Chars(10, 'b'), "N", PANDP_BND_WEAK}, {Chars(10, 'c')}});
  ASSERT_NE(tts_kx_generateNewState(r.R(), &root, &a, 1, &r.data.sent, 2, {30, 2}, nullptr), nullptr);
  a.index = 1;
  ASSERT_NE(tts_kx_generateNewState(r.R(), &a, &b, 0, &r.data.sent, 2, {30, 2}, nullptr), nullptr);
  b.index = 2;
  ASSERT_NE(tts_kx_generateNewState(r.R(), &b, &c, 1, &r.data.sent, 2, {30, 2}, nullptr), nullptr);
  EXPECT_EQ(c.score, 15);
  EXPECT_EQ(c.word, 2);
  EXPECT_EQ(tts_kx_isTerminateState(&c, 2), 1u);
  SplitState past{};
  EXPECT_EQ(tts_kx_generateNewState(r.R(), &c, &past, 0, &r.data.sent, 2, {30, 2}, nullptr), nullptr);

  r.Sentence({{Chars(10, 'a'), "N", PANDP_BND_WEAK}, {Chars(10, 'b')}});
  ASSERT_EQ(tts_kx_astar_search(r.R(), &r.data.sent, 0, 1, {20, 1}, nullptr), 0u);
  EXPECT_EQ(r.Bnd(), "40");
  // Two short segments: no break scores best.
  r.Sentence({{"aaa", "N", PANDP_BND_WEAK}, {"bbb"}});
  ASSERT_EQ(tts_kx_astar_search(r.R(), &r.data.sent, 0, 1, {6, 1}, nullptr), 0u);
  EXPECT_EQ(r.Bnd(), "30");
  // A span whose first word lies past its last sets nothing.
  ASSERT_EQ(tts_kx_astar_search(r.R(), &r.data.sent, 1, 0, {6, 1}, nullptr), 0u);
  EXPECT_EQ(r.Bnd(), "30");
}

// A rule firing at a boundary rewards not breaking there.
TEST(AStar, RulesKeepABoundaryWeak) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.env.files.Add("sprules_enu_demo", SpFile({"0_last-character(b) --> keep"}));
  SpRuleSet set{};
  ASSERT_EQ(tryLoadingSPRules(r.env.Handle(), r.R(), &set), 0u);
  r.Sentence({{Chars(10, 'a'), "N", PANDP_BND_WEAK}, {Chars(10, 'b'), "N", PANDP_BND_WEAK}, {Chars(10, 'c')}});
  ASSERT_EQ(tts_kx_astar_search(r.R(), &r.data.sent, 0, 2, {30, 2}, &set), 0u);
  EXPECT_EQ(r.Bnd(), "330");
  tts_kx_releasePhrasingRuleStruct(r.R(), &set);
}

// "comma" words count in a segment but not in the span total: the
// remaining length stops at 0 instead of wrapping, so the end bonus for
// a short remainder still counts.
TEST(AStar, RemainingStopsAtZero) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.Sentence({{"ab"}, {"{comma}"}, {"cd"}});
  SplitState root{-1, 0, 0xFFFF, 0, 0, 0, 4}, child{};
  ASSERT_NE(tts_kx_generateNewState(r.R(), &root, &child, 1, &r.data.sent, 2, {4, 0}, nullptr), nullptr);
  EXPECT_EQ(child.remaining, 0);
  EXPECT_EQ(child.phraseLen, 11);
  EXPECT_EQ(child.score, 10);  // +10 for the short remainder, nothing for the long phrase
}

TEST(AStar, HeapOrderAndPower) {
  SplitState states[8]{};
  SplitState *slots[8];
  SplitHeap h{slots, 0};
  const TAMR_S16 scores[] = {3, 1, 4, 1, 5, 9, 2, 6};
  for (int i = 0; i < 8; ++i) {
    states[i].score = scores[i];
    states[i].index = (TAMR_U16)i;
    tts_kx_heapAdd(&h, &states[i]);
  }
  std::vector<int> popped;
  while (SplitState *s = tts_kx_heapPop(&h)) popped.push_back(s->score);
  EXPECT_EQ(popped, (std::vector<int>{9, 6, 5, 4, 3, 2, 1, 1}));
  EXPECT_EQ(tts_kx_heapPop(&h), nullptr);
  EXPECT_EQ(tts_kx_ipow(2, 0), 1u);
  EXPECT_EQ(tts_kx_ipow(2, 10), 1024u);
  EXPECT_EQ(tts_kx_ipow(3, 5), 243u);
}

TEST(AStar, NoMemoryLeavesTheSentence) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.Sentence({{Chars(10, 'a'), "N", PANDP_BND_WEAK}, {Chars(10, 'b'), "N", PANDP_BND_WEAK}, {Chars(10, 'c')}});
  heap.FailAt(2);
  EXPECT_EQ(tts_kx_astar_search(r.R(), &r.data.sent, 0, 2, {30, 2}, nullptr), 0x8a00200au);
  heap.FailAt(0);
  EXPECT_EQ(r.Bnd(), "330");
}

// ---- tones ----

TEST(CrfTones, ContoursBecomeToneClasses) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  struct Case {
    const char *pron, *tones;
  } cases[] = {
      {"ni35 hao214", "2-3-"},
      {"a55 b51 c11 d34", "1-4-5-6-"},
      {"x3}y", ""},           // a digit before '}' is no tone
      {"ma9 ma6", ""},        // digits without a following 1-5
      {"ta53", ""},           // not a known contour
      {"ta12345123 ni35", "2-"},  // too long for a contour
      {"", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.pron);
    char out[64] = "junk";
    ASSERT_EQ(tts_kx_extractAndConvertTones(r.R(), k.pron, out, sizeof out), 0u);
    EXPECT_STREQ(out, k.tones);
  }
  EXPECT_TRUE(r.env.log.HasText("invalid input prone: 53"));
  char small[3];
  ASSERT_EQ(tts_kx_extractAndConvertTones(r.R(), "a35 b35", small, sizeof small), 0u);
  EXPECT_STREQ(small, "2-");
  char out[8];
  EXPECT_EQ(tts_kx_extractAndConvertTones(r.R(), nullptr, out, sizeof out), 0x8a002006u);
  EXPECT_TRUE(r.env.log.HasText("invalid input parameter: szSourcePron"));
  EXPECT_EQ(tts_kx_extractAndConvertTones(r.R(), "a35", nullptr, 0), 0x8a002006u);
  EXPECT_TRUE(r.env.log.HasText("invalid input prone: szTargetTone"));
}

// ---- weak phrasing ----

// Labels by orthography: "end" words are E, "go" S, the rest B.
const char *kModel =
    "labels B M E S\n"
    "columns 9\n"
    "pattern u:w=%x[0,0]\n"
    "weight u:w=end E 3\n"
    "weight u:w=go S 3\n"
    "weight u:w=abc M 3\n"
    "form fast\n";

TEST(CrfWeakPhrasing, ObservationLinesConstraintsAndLabels) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.env.files.Add("crfphrase_enu_demo", CrfImage(kModel));
  ASSERT_EQ(r.Init(), 0u);
  ASSERT_NE(r.model.crf, nullptr);
  EXPECT_TRUE(r.env.log.HasText("CRF phrasing model crfphrase_enu_demo successfully read"));
  std::vector<W> words = {{"a-bc", "{T:comma}"}, {"-", "NN"},  {"end", "VB", 0, "B"}, {"x"},
                          {"caf\xc3\xa9", "NN", 0, "I"}, {"end", "NN", 0, "E"}, {"go", "NN", 0, "S"}, {"end"}};
  words[0].phon = "ni35 hao214";
  r.Sentence(words);
  ASSERT_EQ(tts_kx_crfWeakPhrasing(r.R(), 0, &r.data.sent, 0, &r.model), 0u);
  for (const char *line : {"Crf Phrasing Obversation: abc 3 g 2-3- 2 a c ab bc",
                           "Crf Phrasing Obversation: x 1 NN  1 x x NULL NULL",
                           "Crf Phrasing Obversation: caf\xc3\xa9 4 NN  1 c \xc3\xa9 ca f\xc3\xa9"})
    EXPECT_TRUE(r.env.log.HasText(line)) << line;
  EXPECT_STREQ(r.data.sent.words[0].defStrings[0], "abc");
  EXPECT_STREQ(r.data.sent.words[0].defStrings[1], "g");
  // "end" under a B constraint is labelled B; free "end" words are E.
  EXPECT_EQ(r.Bnd(), "11111333");
  // Run lengths from the start of the point-of-interest span.
  EXPECT_EQ(r.data.sent.words[2].poiRunLength, 3u);
  EXPECT_EQ(r.data.sent.words[4].poiRunLength, 7u);
  EXPECT_EQ(r.data.sent.words[5].poiRunLength, 10u);
  EXPECT_EQ(r.data.sent.words[6].poiRunLength, 2u);
  EXPECT_EQ(r.data.sent.words[7].poiRunLength, 0u);
  EXPECT_EQ(tts_kx_crfWeakPhrasing(r.R(), 1, &r.data.sent, 0, &r.model), 0u);
  EXPECT_TRUE(r.env.log.HasText("Parameter errors: level0 rules"));
}

// Without "crfphrase" the model is left out and nothing is labelled; the
// run lengths are still counted.
TEST(CrfWeakPhrasing, WithoutAModelNothingIsLabelled) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  ASSERT_EQ(r.Init(), 0u);
  EXPECT_EQ(r.model.crf, nullptr);
  EXPECT_TRUE(r.env.log.HasText("failed to read CRF phrasing model data - going on without"));
  EXPECT_TRUE(r.env.log.HasText("no sp rules"));
  r.Sentence({{"ab", "NN", 0, "B"}, {"cd", "NN", 0, "E"}});
  ASSERT_EQ(tts_kx_crfWeakPhrasing(r.R(), 0, &r.data.sent, 0, &r.model), 0u);
  EXPECT_EQ(r.Bnd(), "00");
  EXPECT_EQ(r.data.sent.words[1].poiRunLength, 4u);
  // A damaged model is left out too.
  Rig d(heap);
  ASSERT_EQ(d.Open(), 0u);
  std::string image = CrfImage(kModel);
  image.resize(image.size() / 2);
  d.env.files.Add("crfphrase_enu_demo", image);
  ASSERT_EQ(d.Init(), 0u);
  EXPECT_EQ(d.model.crf, nullptr);
}

// Observation lines stop at 1024 bytes; prefix and suffix of 4-byte
// characters still fit their 8 bytes.
TEST(CrfWeakPhrasing, LongWordsAreCut) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.env.files.Add("crfphrase_enu_demo", CrfImage(kModel));
  ASSERT_EQ(r.Init(), 0u);
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "\xf0\x9f\x98\x80";
  std::vector<W> words = {{std::string(3000, 'a')}, {wide}};
  words[1].phon = std::string(2000, '3') + "5";
  r.Sentence(words);
  ASSERT_EQ(tts_kx_crfWeakPhrasing(r.R(), 0, &r.data.sent, 0, &r.model), 0u);
  EXPECT_EQ(r.data.sent.words[1].poiRunLength, 0u);
  EXPECT_EQ(tts_kx_crf_WordLength(r.data.sent.words[1]), 700u);
}

TEST(CrfWeakPhrasing, AllocationFailuresAreReportedAndFreed) {
  const std::string model = CrfImage(kModel);
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Rig r(heap, 3);
        r.env.files.Add("crfphrase_enu_demo", model);
        TAMR_ERROR e = r.Open();
        if (e == 0) e = r.Init();
        if (e != 0) return e;
        std::vector<W> words = {{"a-bc", "{T:comma}"}, {"end", "VB", 0, "B"}, {"go", "NN", 0, "S"}};
        words[0].phon = "ni35";
        r.sweep = true;
        r.Sentence(words);
        if (r.built != 0) return r.built;
        return tts_kx_crfWeakPhrasing(r.R(), 0, &r.data.sent, 0, &r.model);
      },
      100000, true);
}

// ---- punctuation phrasing ----

TEST(CrfPuncPhrasing, PunctuationAndPointsOfInterest) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  struct Case {
    const char *what;
    std::vector<W> words;
    const char *bnd;
  } cases[] = {
      {"punctuation ends a strong phrase, the last word excepted",
       {{"yes,"}, {"we"}, {"can;"}, {"do"}, {"this:"}, {"now."}, {"ok."}},
       "4040440"},
      {"two 4-character words of a point of interest stay below 9",
       {{"visit"}, {"this"}, {"rome", "NN", 0, "B"}, {"city", "NN", 0, "E"}, {"today"}},
       "04000"},
      {"a long point of interest closes a strong phrase",
       {{"visit"}, {"this"}, {"romeland", "NN", 0, "B"}, {"city", "NN", 0, "E"}, {"todays"}},
       "04040"},
      {"a single-word point of interest opens one",
       {{"visit"}, {"paris", "NN", 0, "S"}, {"today"}},
       "400"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    r.Sentence(k.words);
    // The run lengths come from the weak phrasing.
    ASSERT_EQ(tts_kx_crfWeakPhrasing(r.R(), 0, &r.data.sent, 0, nullptr), 0u);
    ASSERT_EQ(tts_kx_puncPhrasing(r.R(), &r.data.sent, nullptr), 0u);
    EXPECT_EQ(r.Bnd(), k.bnd);
  }
  EXPECT_EQ(tts_kx_puncPhrasing(r.R(), nullptr, nullptr), 0u);
  EXPECT_TRUE(r.env.log.HasText("input parameter: sent is NULL"));
}

// Weak phrases under the defaults, without rules.
TEST(CrfPuncPhrasing, WeakPhrasesSplitAndStrongPhrasesSearched) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  const uint8_t w3 = PANDP_BND_WEAK, s4 = PANDP_BND_STRONG;
  struct Case {
    const char *what;
    std::vector<W> words;
    const char *bnd;
  } cases[] = {
      {"8 characters are left alone", {{"aaaa"}, {"bbbb", "N", w3}, {"zzzzzzzzzz"}}, "030"},
      {"12 characters end a strong phrase", {{"aaaaaa"}, {"bbbbbb", "N", w3}, {"zzzzzzzzzz"}}, "040"},
      {"24 characters split where the total first reaches 12",
       {{"aaaa"}, {"bbbb"}, {"cccc"}, {"dddd"}, {"eeee"}, {"ffff", "N", w3}, {"zzzzzzzz"}},
       "0040030"},
      {"a comma word does not count in the parts",
       {{"aaaa"}, {"bbbb"}, {"cccc"}, {"{comma}"}, {"dddd"}, {"eeee"}, {"ffff", "N", w3}, {"zzzzzzzz"}},
       "00440030"},
      {"short weak phrases of a long strong phrase go to the A* search",
       {{"aaaaaaa", "N", w3}, {"bbbbbbb", "N", w3}, {"ccccccc", "N", w3}, {"ddddddd"}},
       "3430"},
      {"a strong boundary before 5 characters is weakened",
       {{"aaaaaaaaa", "N", s4}, {"bbbbb"}},
       "30"},
      {"unless it ends in punctuation", {{"aaaaaaaa,"}, {"bbbbb"}}, "40"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<W> words = k.words;
    r.Sentence(words);
    ASSERT_EQ(tts_kx_puncPhrasing(r.R(), &r.data.sent, nullptr), 0u);
    EXPECT_EQ(r.Bnd(), k.bnd);
  }
}

// A strong phrase of 11 weak boundaries: the eighth after the first
// becomes strong and the A* search sees at most 8 (1024 states).
TEST(CrfPuncPhrasing, SearchedSpansAreCappedAtEightWeakBoundaries) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  std::vector<W> words;
  for (int i = 0; i < 12; ++i) words.push_back({Chars(4, (char)('a' + i)), "N", (uint8_t)(i < 11 ? PANDP_BND_WEAK : 0)});
  r.Sentence(words);
  const size_t before = heap.LargestRequest();
  ASSERT_EQ(tts_kx_puncPhrasing(r.R(), &r.data.sent, nullptr), 0u);
  EXPECT_EQ(r.data.sent.words[8].bndType, PANDP_BND_STRONG) << r.Bnd();
  EXPECT_LE(heap.LargestRequest(), std::max(before, 1024 * sizeof(SplitState)));
}

// Rules merge a weak phrase into the next; the tail after the merge
// point decides whether the grown phrase ends strong.
TEST(CrfPuncPhrasing, RuleMergesAndTheTailLimit) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  r.env.files.Add("sprules_enu_demo", SpFile({"0_last-character(b) --> merge", "0_first-pos(XX) --> never"}));
  ASSERT_EQ(r.Init(), 0u);
  ASSERT_EQ(r.model.spRules.numAdded, 2);
  const uint8_t w3 = PANDP_BND_WEAK;
  struct Case {
    const char *what;
    std::vector<W> words;
    const char *bnd;
  } cases[] = {
      {"short tail", {{"aaaa"}, {"bbbbb", "N", w3}, {"cc", "N", w3}, {"zzzzzzzz"}}, "0340"},
      {"long tail", {{"a"}, {"bbbbb", "N", w3}, {"cccccccc", "N", w3}, {"zzzzzz"}}, "0330"},
      {"no rule fires", {{"aaaa"}, {"bbbbc", "N", w3}, {"cccccccc", "N", w3}, {"zzzzzzzz"}}, "0430"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    r.Sentence(k.words);
    ASSERT_EQ(tts_kx_puncPhrasing(r.R(), &r.data.sent, &r.model), 0u);
    EXPECT_EQ(r.Bnd(), k.bnd);
  }
}

// The style row chosen by the document class; its rule count lowers the
// rules consulted for the call only.
TEST(CrfPuncPhrasing, StyleRows) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open("statbnd_JOY_KEYS\tminweak,,,,,,rules\n"
                   "statbnd_DID_KEYS\tk1,k2,k3,k4,k5,k6,k7,k8,k9,k10,minweak\n"
                   "statbnd_COM_KEYS\tminweak\n"
                   "statbnd_minweak\t5\nstatbnd_rules\t1\nstatbnd_k1\t7\nstatbnd_k10\t8\n"),
            0u);
  r.env.files.Add("sprules_enu_demo", SpFile({"0_first-pos(XX) --> never", "0_last-character(b) --> merge"}));
  ASSERT_EQ(r.Init(), 0u);
  EXPECT_EQ(r.model.styleTable[CRF_STYLE_JOY][0], 5);
  EXPECT_EQ(r.model.styleTable[CRF_STYLE_JOY][6], 1);
  EXPECT_EQ(r.model.styleTable[CRF_STYLE_JOY][1], 0);  // an empty place
  EXPECT_EQ(r.model.styleTable[CRF_STYLE_DID][0], 7);
  EXPECT_EQ(r.model.styleTable[CRF_STYLE_DID][9], 8);  // the eleventh key has no column
  EXPECT_EQ(r.model.styleTable[CRF_STYLE_COM][0], 0);  // the missing NEU row ended the table
  const uint8_t w3 = PANDP_BND_WEAK;
  struct Case {
    const char *what, *cls;
    const char *bnd;
  } cases[] = {
      // 7 characters: below the default 9, not below JOY's 5 or DID's 7.
      // JOY consults only its first rule, which never fires; under DID the
      // second merges the phrase into the next.
      {"common row: defaults", "", "0300"},
      {"joyful row", "S_CLASS:joyfulstyle", "0400"},
      {"didactic row", "didacticstyle", "0300"},
      {"neutral row, empty", "neutralstyle", "0300"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<W> words = {{"aa"}, {"bbbbb", "N", w3}, {"zzzzzzzz"}, {"yyyyyyy"}};
    words[0].nluClass = k.cls;
    r.Sentence(words);
    ASSERT_EQ(tts_kx_puncPhrasing(r.R(), &r.data.sent, &r.model), 0u);
    EXPECT_EQ(r.Bnd(), k.bnd);
    EXPECT_EQ(r.model.spRules.ruleCount, 2);
  }
  // Document classes: the first word with a style, in word order.
  r.Sentence({{"a"}, {"b"}});
  EXPECT_EQ(tts_kx_getDocumentClass(&r.data.sent), 0u);
  r.data.sent.words[1].nluClass = tts_kx_pandp_Dup(r.R(), "x didacticstyle", 15);
  EXPECT_EQ(tts_kx_getDocumentClass(&r.data.sent), 2u);
  r.data.sent.words[0].nluClass = tts_kx_pandp_Dup(r.R(), "neutralstyle", 12);
  EXPECT_EQ(tts_kx_getDocumentClass(&r.data.sent), 3u);
}

TEST(CrfPuncPhrasing, SmallHelpers) {
  for (const auto &[text, want] : std::vector<std::pair<const char *, TAMR_U32>>{
           {"a,", 1}, {"a:", 1}, {"a;", 1}, {"a.", 1}, {"a?", 0}, {"", 0}, {nullptr, 0}})
    EXPECT_EQ(tts_kx_doesWordEndInCommaCrf(text), want) << (text != nullptr ? text : "null");
  EXPECT_EQ(tts_kx_respectPOIMarker(7), 1u);
  EXPECT_EQ(tts_kx_respectPOIMarker(0), 0u);
  // Post-order: left splits, right splits, own split.
  const TAMR_U16 lengths[] = {5, 5, 5, 5, 5, 5, 5, 5};
  TAMR_U16 splits[8];
  TAMR_U16 count = 0;
  tts_kx_recursiveFindSplit(lengths, 0, 7, 40, splits, &count, 8, 9);
  EXPECT_EQ(std::vector<TAMR_U16>(splits, splits + count), (std::vector<TAMR_U16>{1, 5, 3}));
  count = 0;
  tts_kx_recursiveFindSplit(lengths, 0, 7, 40, splits, &count, 2, 9);
  EXPECT_EQ(count, 2);
}

}  // namespace
