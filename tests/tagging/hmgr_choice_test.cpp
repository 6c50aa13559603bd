// The statistical choice of readings over tables of sentences: words that
// are never examined, the priority fallbacks, special words, the models at
// each character where the readings disagree, the POI filters, merged
// readings, and the write-back of a long POI word that gives way to the
// words it covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmgr_fixture.h"
#include "streams/marker.h"

namespace {

using hmgrtest::Reading;
using hmgrtest::StatComponent;
using kxtest::FeWord;
using kxtest::TestHeap;

// Feeds word records with competing readings to the statistical component and compares what is
// left with tables of expected results. Each row names a text, the readings over it and the
// outcome: the surviving transcriptions, and, depending on the test, trace counts, priorities or
// the rewritten text with its spans and markers. Positions are byte offsets, and each of these
// characters takes three bytes, so two of them cover 0 to 6. Every row gets its own heap and
// component, so no state or trace passes from one row to the next.
const std::string kZhong = "\xE4\xB8\xAD", kGuo = "\xE5\x9B\xBD", kXin = "\xE5\xBF\x83", kYao = "\xE8\xA6\x81",
                  kRen = "\xE4\xBA\xBA";

// Which models the test file leaves out; kAll leaves out none.
enum Models { kAll, kNoMaxEnt, kNoSpecial };

// The middle flag stays true for each variant, which is why the kNoMaxEnt rows still expect one
// igtree run.
std::vector<uint8_t> File(Models m) { return hmgrtest::ZhongFile(m != kNoMaxEnt, true, m != kNoSpecial); }

TEST(HmgrChoice, ReadingsChosenOverATableOfWords) {
  struct Case {
    const char *name;
    Models models;
    std::string text;
    std::vector<FeWord> words;
    // The transcriptions of the surviving records, joined by blanks. Where priority decides, the
    // smaller number wins: "zhong4{SEP}" with 1 beats "zhong1" with 2.
    std::string left;
    // Expected number of model runs, which shows how a choice was made and not just its result.
    // "zhong1.zhong4" against "zhong4.zhong1" differs at both characters, yet one tree run is
    // expected, because the first NOMATCH ends the loop and priority 1 wins. "zhong4.zhong4"
    // against "zhong4.zhong1" differs only at the second, and there the tree picks the reading
    // with priority 2.
    size_t maxEntRuns, treeRuns;
  } cases[] = {
      {"a word with one reading is never examined", kAll, kZhong + kXin,
       {Reading(0, 3, "zhong4", 1), Reading(3, 6, "xin1", 1)}, "zhong4 xin1", 0, 0},
      {"{SEP in a reading falls back to priority", kAll, kZhong + kXin,
       {Reading(0, 3, "zhong1", 2), Reading(0, 3, "zhong4{SEP}", 1), Reading(3, 6, "xin1", 1)},
       "zhong4{SEP} xin1", 0, 0},
      {"the tree after the MaxEnt model: its label wins", kAll, kYao + kZhong + kXin,
       {Reading(0, 3, "yao4", 1), Reading(3, 6, "zhong4", 1), Reading(3, 6, "zhong1", 2), Reading(6, 9, "xin1", 1)},
       "yao4 zhong1 xin1", 1, 1},
      {"the MaxEnt label without its trailing blank, the tree not matching", kAll, kYao + kZhong,
       {Reading(0, 3, "yao4", 1), Reading(3, 6, "zhong1", 1), Reading(3, 6, "zhong4", 2)}, "yao4 zhong4", 1, 1},
      {"only the character whose syllables differ is classified", kAll, kYao + kZhong + kGuo,
       {Reading(0, 3, "yao4", 1), Reading(3, 9, "zhong1.guo2", 1), Reading(3, 9, "zhong4.guo2", 2)},
       "yao4 zhong4.guo2", 1, 1},
      {"NOMATCH stops the character loop", kNoMaxEnt, kZhong + kZhong + kXin,
       {Reading(0, 6, "zhong1.zhong4", 1), Reading(0, 6, "zhong4.zhong1", 2), Reading(6, 9, "xin1", 1)},
       "zhong1.zhong4 xin1", 0, 1},
      {"the tree alone where it matches", kNoMaxEnt, kZhong + kZhong + kXin,
       {Reading(0, 6, "zhong4.zhong4", 1), Reading(0, 6, "zhong4.zhong1", 2), Reading(6, 9, "xin1", 1)},
       "zhong4.zhong1 xin1", 0, 1},
      {"a character without a model keeps out of the choice", kAll, kRen + kXin,
       {Reading(0, 3, "ren2", 4), Reading(0, 3, "ren1", 3), Reading(3, 6, "xin1", 1)}, "ren1 xin1", 0, 0},
      {"a Latin letter sends the word to the special model", kAll, "A" + kZhong,
       {Reading(0, 4, "ei1.zhong1", 1), Reading(0, 4, "ei1.zhong4", 2)}, "ei1.zhong4", 0, 0},
      {"a special word the model does not know", kAll, "B" + kZhong,
       {Reading(0, 4, "bi4.zhong4", 2), Reading(0, 4, "bi4.zhong1", 1)}, "bi4.zhong1", 0, 0},
      {"without a special model: priority", kNoSpecial, "A" + kZhong,
       {Reading(0, 4, "ei1.zhong1", 1), Reading(0, 4, "ei1.zhong4", 2)}, "ei1.zhong1", 0, 0},
      {"a final punctuation is no special character", kAll, kZhong + "," + kXin,
       {Reading(0, 4, "zhong4", 1), Reading(0, 4, "zhong1", 2), Reading(4, 7, "xin1", 1)}, "zhong1 xin1", 1, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestHeap heap;
    StatComponent c(heap);
    // A failed ASSERT leaves the whole test, so the rows after it do not run; a failed EXPECT lets
    // the loop go on.
    ASSERT_EQ(c.OpenWith(File(k.models)), 0u);
    ASSERT_EQ(c.Run(k.text, k.words), 0u);
    EXPECT_EQ(c.Left(), k.left);
    EXPECT_EQ(c.Traces("with MaxEnt model"), k.maxEntRuns);
    EXPECT_EQ(c.Traces("with igtree model"), k.treeRuns);
    // Matters for the row with "zhong1.guo2" and "zhong4.guo2": both readings agree on the second
    // syllable, so that character must not be classified.
    EXPECT_EQ(c.Traces("disambiguate homograph " + kGuo), 0u);
  }
}

TEST(HmgrChoice, PoiFiltersAndMergedReadings) {
  struct Case {
    const char *name;
    // All readings of a row compete for the one span 0 to 3. The POI filters outrank priority: in
    // the first row "ren2" with priority 5 wins over "ren3" with 0, because the word's markup asks
    // for poi_shop.
    std::vector<FeWord> words;
    std::string left;
    // Tells apart records that share a transcription: with "ren2" at 7 and at 3, only the priority
    // shows which one survived. In the 65535 row the first record still stays, so the word keeps a
    // reading.
    std::vector<int> priorities;
  } cases[] = {
      {"S_POI shop prefers poi_shop",
       {Reading(0, 3, "ren1", 1, "poi", "POI;S_POI:shop"), Reading(0, 3, "ren2", 5, "poi_shop"),
        Reading(0, 3, "ren3", 0, "x")},
       "ren2", {5}},
      {"then poi",
       {Reading(0, 3, "ren1", 1, "poi", "POI;S_POI:shop"), Reading(0, 3, "ren3", 0, "x")}, "ren1", {1}},
      {"a bare POI item prefers poi", {Reading(0, 3, "ren1", 3, "poi", "POI;POS:n"), Reading(0, 3, "ren3", 1, "n")},
       "ren1", {3}},
      {"a word without POI rejects poi readings",
       {Reading(0, 3, "ren1", 0, "poi"), Reading(0, 3, "ren2", 0, "poi_shop"), Reading(0, 3, "ren3", 5, "n")},
       "ren3", {5}},
      {"only poi readings: priority", {Reading(0, 3, "ren1", 3, "poi"), Reading(0, 3, "ren2", 2, "poi_x")}, "ren2",
       {2}},
      {"one span and phon: the smaller priority",
       {Reading(0, 3, "ren2", 7), Reading(0, 3, "ren1", 5), Reading(0, 3, "ren2", 3)}, "ren2", {3}},
      {"of two records with that priority the first stays",
       {Reading(0, 3, "ren2", 3, "a"), Reading(0, 3, "ren1", 5), Reading(0, 3, "ren2", 3, "b")}, "ren2", {3}},
      {"65535 is never chosen", {Reading(0, 3, "ren1", 65535), Reading(0, 3, "ren2", 65535)}, "ren1", {65535}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestHeap heap;
    StatComponent c(heap);
    ASSERT_EQ(c.OpenWith(File(kAll)), 0u);
    ASSERT_EQ(c.Run(kRen, k.words), 0u);
    EXPECT_EQ(c.Left(), k.left);
    std::vector<int> priorities;
    for (const FeWord &w : c.env.Words()) priorities.push_back(w.priority);
    EXPECT_EQ(priorities, k.priorities);
  }
  // Two readings, one of which loses, must give exactly one deletion, and each of the two messages
  // reports it once.
  TestHeap heap;
  StatComponent c(heap);
  ASSERT_EQ(c.OpenWith(File(kAll)), 0u);
  ASSERT_EQ(c.Run(kRen, {Reading(0, 3, "ren2", 3, "a"), Reading(0, 3, "ren1", 5)}), 0u);
  EXPECT_EQ(c.Traces("DELETED: from 0 to 3"), 1u);
  EXPECT_EQ(c.Traces("delete a word record from pos 0 to pos 3"), 1u);
}

// Six characters, each 3 bytes, then 人.
std::string Long(int chars) {
  std::string s;
  // Adds one three-byte character per round, so Long(6) is 18 bytes and Long(0) is empty; callers
  // append kRen themselves.
  for (int i = 0; i < chars; ++i) s += "\xE7\x94\xB2";  // 甲
  return s;
}

TEST(HmgrWriteBack, LongPoiWordAndTheWordsItCovers) {
  struct Case {
    const char *name;
    // Length of the long word and of each covered word, in characters; 6 and 2 give three covered
    // words. chars must be a multiple of subChars, or the last covered word would run past the
    // long one.
    int chars, subChars;
    // subTag goes to the first covered word only, the others get "y"; subNlu goes to all of them.
    std::string longTag, subTag, longNlu, subNlu;
    std::string text, left;
    // Byte spans after the write-back. Three covered words of 6 bytes with a blank between them
    // lie at 0-6, 7-13 and 14-20, which moves the last word from 18-21 to 20-23.
    std::vector<std::pair<int, int>> spans;
  } cases[] = {
      {"dropped for three sub-words: two blanks", 6, 2, "x", "poi_shop", "POI;S_POI:shop", "POI;I_POI:shop",
       Long(2) + " " + Long(2) + " " + Long(2) + kRen, "s0 s1 s2 ren", {{0, 6}, {7, 13}, {14, 20}, {20, 23}}},
      {"sub-words without markup stay with the dropped word's decision", 6, 2, "x", "poi_shop", "POI;S_POI:shop",
       "", Long(2) + " " + Long(2) + " " + Long(2) + kRen, "s0 s1 s2 ren", {{0, 6}, {7, 13}, {14, 20}, {20, 23}}},
      {"dropped for four sub-words: three blanks", 8, 2, "x", "poi_shop", "POI;S_POI:shop", "POI;I_POI:shop",
       Long(2) + " " + Long(2) + " " + Long(2) + " " + Long(2) + kRen, "s0 s1 s2 s3 ren",
       {{0, 6}, {7, 13}, {14, 20}, {21, 27}, {27, 30}}},
      {"kept for its own poi_shop reading", 6, 2, "poi_shop", "poi_shop", "POI;S_POI:shop", "POI;I_POI:shop", Long(6) + kRen,
       "long ren", {{0, 18}, {18, 21}}},
      {"a poi sub-word under a poi long word without one", 6, 3, "x", "poi", "POI", "POI", Long(3) + " " + Long(3) + kRen,
       "s0 s1 ren", {{0, 9}, {10, 19}, {19, 22}}},
      {"no POI at all: the covered words go", 6, 2, "x", "x", "", "", Long(6) + kRen, "long ren", {{0, 18}, {18, 21}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestHeap heap;
    StatComponent c(heap);
    ASSERT_EQ(c.OpenWith(File(kAll)), 0u);
    const int longEnd = 3 * k.chars;
    // Long and covered words all have priority 1, so priority cannot decide between them.
    std::vector<FeWord> words{Reading(0, (TAMR_U16)longEnd, "long", 1, k.longTag, k.longNlu)};
    for (int at = 0, i = 0; at < longEnd; at += 3 * k.subChars, ++i)
      words.push_back(Reading((TAMR_U16)at, (TAMR_U16)(at + 3 * k.subChars), "s" + std::to_string(i), 1,
                              i == 0 ? k.subTag : "y", k.subNlu));
    words.push_back(Reading((TAMR_U16)longEnd, (TAMR_U16)(longEnd + 3), "ren", 1));
    // One word marker spans the whole long word and the next starts right behind it, so the test
    // sees both a length that must grow and a position that must shift.
    MarkerT span = kxtest::FeMarker(MARKER_WORD, 0, nullptr, (TAMR_U32)longEnd);
    const std::vector<MarkerT> markers{kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0), span,
                                       kxtest::FeMarker(MARKER_WORD, (TAMR_U32)longEnd)};
    ASSERT_EQ(c.Run(Long(k.chars) + kRen, words, markers), 0u);
    EXPECT_EQ(c.env.Text(), k.text);
    EXPECT_EQ(c.Left(), k.left);
    std::vector<std::pair<int, int>> spans;
    for (const FeWord &w : c.env.Words()) spans.emplace_back(w.from, w.to);
    EXPECT_EQ(spans, k.spans);
    // Number of inserted blanks: 23 - 21 = 2 for three covered words, and 0 where the long word is
    // kept.
    const int grown = (int)k.text.size() - (int)(Long(k.chars) + kRen).size();
    const std::vector<MarkerT> out = c.env.Markers();
    // Splitting adds word records but no markers: the one over the long word now spans all its
    // parts, 18 + 2 = 20 bytes.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].curPos, 0u);
    EXPECT_EQ(out[1].curLen, (TAMR_U32)(longEnd + grown));
    EXPECT_EQ(out[2].curPos, (TAMR_U32)(longEnd + grown));
  }
}

TEST(HmgrWriteBack, SplittingFailsCleanlyWithoutMemory) {
  // Built once outside the sweep, so the runs share the same model file.
  const std::vector<uint8_t> file = File(kAll);
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        StatComponent c(heap);
        TAMR_ERROR e = c.OpenWith(file);
        if (e != 0) return e;
        // Same shape as the table row whose covered words have no markup, so the long word is
        // dropped and the text has to grow by two blanks.
        std::vector<FeWord> words{Reading(0, 18, "long", 1, "x", "POI;S_POI:shop")};
        for (int i = 0; i < 3; ++i)
          words.push_back(Reading((TAMR_U16)(6 * i), (TAMR_U16)(6 * i + 6), "s", 1, i == 0 ? "poi_shop" : "y"));
        words.push_back(Reading(18, 21, "ren1", 1));
        // A second reading for the last word makes the run go through the choice of readings as
        // well as the splitting.
        words.push_back(Reading(18, 21, "ren2", 2));
        return c.Run(Long(6) + kRen, words, {kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0)});
      },
      100000, true);
}

TEST(HmgrWriteBack, BadPositionsAreRefused) {
  TestHeap heap;
  StatComponent c(heap);
  ASSERT_EQ(c.OpenWith(File(kAll)), 0u);
  // The word ends before it starts; the second call below ends at 9 in a text of 3 bytes and must
  // give the same code.
  EXPECT_EQ(c.Run(kRen, {Reading(3, 1, "ren1", 1)}), 0x89f03eb1u);
  EXPECT_EQ(c.Traces("Stathmogrph Processing Failed"), 1u);
  EXPECT_EQ(c.Run(kRen, {Reading(0, 9, "ren1", 1)}), 0x89f03eb1u);
  // A reading without a transcription cannot be compared.
  FeWord bare = tagtest::Word(0, 3, "n", "", 1);
  EXPECT_NE(c.Run(kRen, {bare}), 0u);
  // After three refused runs the same component must still accept a valid word.
  EXPECT_EQ(c.Run(kRen, {Reading(0, 3, "ren1", 1)}), 0u);
  EXPECT_EQ(heap.LiveBlocks() > 0, true);  // the component and its models are still open
}

}  // namespace
