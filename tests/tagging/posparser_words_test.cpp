// The Arabic POS parser's character predicates, growable string and
// embedded-character rewrite, and the split of a sentence into classed
// words with its marker operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "posparser_fixture.h"

namespace {

using kxtest::TestHeap;
using pptest::Mk;
using pptest::MkNum;
using pptest::Parser;

// Tests that pass their own configuration add these keys, except the prediction-only ones, which
// set araparsernumposdicparts instead.
const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";

// Collects each byte from 1 to 255 that the predicate accepts, in rising order. Expected strings
// must therefore be sorted by byte value, not by the order in a configured list. Zero is left out.
std::string Matching(const PosParser *p, TAMR_U32 (*pred)(const PosParser *, uint8_t)) {
  std::string out;
  for (int c = 1; c < 256; ++c)
    if (pred(p, (uint8_t)c)) out += (char)c;
  return out;
}

TEST(PosParserChars, PredicatesOverDefaultAndConfiguredSets) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.Start(), 0u);
  EXPECT_EQ(Matching(t.p, tts_kx_isDiacritic), "FKNR^aiou");
  // The last entry is a single byte above 127, which is why the predicates take uint8_t: as a
  // signed char it would be negative.
  EXPECT_EQ(Matching(t.p, isPuncClass), std::string("!\"#%()+,-./:;=?[\\]|\xA6"));
  EXPECT_EQ(Matching(t.p, tts_kx_isMAPPINGXBI2A), "BIX");
  EXPECT_EQ(Matching(t.p, tts_kx_isSMSPunc), "");
  EXPECT_EQ(Matching(t.p, tts_kx_isPunc), "");
  EXPECT_STREQ(getPunctClassChar(t.p, '?'), "\xCE\x93");
  EXPECT_STREQ(getPunctClassChar(t.p, ';'), "\xCE\x98");
  EXPECT_STREQ(getPunctClassChar(t.p, '('), "\xCE\xA9");
  // A letter belongs to no class and gets the same character as "(", so the third class character
  // doubles as the fallback.
  EXPECT_STREQ(getPunctClassChar(t.p, 'b'), "\xCE\xA9");
  EXPECT_EQ(tts_kx_isDigit('0') + tts_kx_isDigit('9'), 2u);
  // "/" and ":" are the ASCII neighbours of "0" and "9", so an off-by-one at either bound shows
  // here.
  EXPECT_EQ(tts_kx_isDigit('a') + tts_kx_isDigit('/') + tts_kx_isDigit(':'), 0u);
  // The set BIX depends on this switch alone; with it off, none of the three letters matches.
  t.p->mapXBI2A = 0;
  EXPECT_EQ(Matching(t.p, tts_kx_isMAPPINGXBI2A), "");
}

TEST(PosParserChars, ConfiguredListsReplaceTheDefaults) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open("araparserpuncclass1\t#\naraparserpuncclass2\t@\naraparserpuncclass3\t&\n"
                   "araparsersmspunc\t*~\naraparserspacedout\t-\n" +
                   kParts + "araparserdiacriticlist\tuy\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  EXPECT_EQ(Matching(t.p, tts_kx_isDiacritic), "uy");
  // Each class was given one character, and together they replace the default set instead of
  // extending it.
  EXPECT_EQ(Matching(t.p, isPuncClass), "#&@");
  EXPECT_STREQ(getPunctClassChar(t.p, '@'), "\xCE\x98");
  EXPECT_EQ(Matching(t.p, tts_kx_isSMSPunc), "*~");
  EXPECT_EQ(Matching(t.p, tts_kx_isPunc), "-");
  // A configured empty list matches nothing; no list is the default set.
  ASSERT_EQ(tts_kx_posparser_ProcessEnd(t.p), 0u);
  TestHeap heap2;
  Parser empty(heap2);
  // "|" separates items, so the value's first item is empty. That yields a list which exists but
  // holds nothing.
  ASSERT_EQ(empty.Open(kParts + "araparserdiacriticlist\t|x\n"), 0u);
  ASSERT_EQ(empty.Start(), 0u);
  // A null pointer would select the default diacritics, so the empty list has to be non-null to
  // match nothing.
  ASSERT_NE(empty.p->diacriticList, nullptr);
  EXPECT_EQ(Matching(empty.p, tts_kx_isDiacritic), "");
}

TEST(PosParserChars, GrowStrKeepsContents) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  KxHeap *h = t.env.Record()->pHeap;
  // Five bytes for a capacity of 4: the capacity does not count the terminating zero.
  char *buf = static_cast<char *>(tts_kx_heap_Alloc(h, 5));
  memcpy(buf, "abcd", 5);
  TAMR_U32 cap = 4;
  // A need equal to the capacity fits, so nothing is reallocated.
  ASSERT_EQ(tts_kx_posparserGrowStr(t.p, &buf, 4, &cap, 8), 0u);
  EXPECT_EQ(cap, 4u);
  ASSERT_EQ(tts_kx_posparserGrowStr(t.p, &buf, 10, &cap, 8), 0u);
  // The need of 10 plus the reserve of 8 makes 18, and the block has one byte more for the
  // terminator.
  EXPECT_EQ(cap, 18u);
  EXPECT_EQ(heap.SizeOf(buf), 19u);
  EXPECT_STREQ(buf, "abcd");
  // The growth fails on its allocation. Buffer, contents and capacity must be untouched, because
  // the caller still owns the old block and frees it below.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_posparserGrowStr(t.p, &buf, 40, &cap, 8), 0xa030200au);
  EXPECT_EQ(cap, 18u);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(t.env.log.CountPublic(68000), 1u);
  tts_kx_heap_Free(h, buf);
}

TEST(PosParserChars, EmbeddedRewriteSparesEdgesAndClassedWordsAndUndoes) {
  TestHeap heap;
  Parser t(heap);
  // The pairs form a chain, s to $ and then $ to %, so the test can tell whether the second pair
  // works on the first one's output.
  ASSERT_EQ(t.Open(kParts + "araparsernumecharrewrite\t2\naraparserecharrewrite0\ts_$\naraparserecharrewrite1\t$_%\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  // 1s1 is no number; "sss" runs to the end of the text and keeps its last byte.
  ASSERT_EQ(t.Split("ssss bsb 1s1 s.s sss"), 0u);
  ASSERT_EQ(t.nWords, 5u);
  EXPECT_EQ(t.words[3].isPunct, 1u);
  std::string text = t.text;
  ASSERT_EQ(tts_kx_posparser_applyEmbeddedRules(t.p, t.words, t.nWords, text.data(), (TAMR_U32)text.size()), 0u);
  // A later pair sees what an earlier one wrote.
  EXPECT_EQ(text, "s%%s b%b 1%1 s.s s%s");
  char key[] = "s%%s";
  posparser_undoEmbeddedRules(t.p->echarRewrite, t.p->numEcharRewrite, key);
  // The undo takes a byte back by one pair only: % becomes $ and is not carried on to s.
  EXPECT_STREQ(key, "s$$s");
  // The first and last bytes are spared on the way back too, so only an inner % could change.
  char edges[] = "%a%";
  posparser_undoEmbeddedRules(t.p->echarRewrite, t.p->numEcharRewrite, edges);
  EXPECT_STREQ(edges, "%a%");
}

TEST(PosParserWords, EmptyTextsAndUnresolvedReferences) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.Start(), 0u);
  for (const char *text : {"", "   "}) {
    ASSERT_EQ(t.Split(text), 0u);
    EXPECT_EQ(t.nWords, 0u);
    // Even a sentence without words must leave an array that callers can index, since a zeroed
    // record follows the last word.
    ASSERT_NE(t.words, nullptr);
  }
  ASSERT_EQ(t.Split(" ab  cd"), 0u);
  // Ends are exclusive, and two spaces in a row do not produce an empty word.
  EXPECT_EQ(t.Spans(), "1-3 5-7");  // the last word ends at the text's length
  // Unsigned values adding up to zero check three fields in one line.
  EXPECT_EQ(t.words[0].refPos + t.words[0].refLen + t.words[1].refLen, 0u);
  EXPECT_EQ(t.words[0].mwEnd, 9999u);
  EXPECT_EQ(t.Traces("Could not resolve references pos (previously logged as Public 68004), thispos=1"), 1u);
  EXPECT_EQ(t.Traces("thispos=5"), 1u);
  // The record after the last word is zeroed.
  EXPECT_EQ(t.words[2].end, 0u);
}

TEST(PosParserWords, ReferencesFromWordMarkersOnAShiftedSentence) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.Start(), 0u);
  MarkerT w0 = Mk(MARKER_WORD, 0), w1 = Mk(MARKER_WORD, 3);
  w0.refPos = 40;
  w0.refLen = 2;
  w1.refPos = 43;
  // The reference length of 5 differs from the word's own two bytes, so the test shows that it is
  // taken from the marker and not worked out from the text.
  w1.refLen = 5;
  // Marker positions are written relative to the text and the sentence starts at 100, so comparing
  // them without that offset would find no word.
  ASSERT_EQ(t.Split("ab cd", {w0, w1}, 100), 0u);
  ASSERT_EQ(t.nWords, 2u);
  EXPECT_EQ(t.words[0].refPos, 40u);
  EXPECT_EQ(t.words[0].refLen, 2u);
  EXPECT_EQ(t.words[1].refPos, 43u);
  EXPECT_EQ(t.words[1].refLen, 5u);
  EXPECT_EQ(t.Traces("Could not resolve"), 0u);
}

TEST(PosParserWords, PhoneticWordsRunToTheClosingMarker) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.Start(), 0u);
  // Phonetic input "k a t" from 3 to 8 (closed by SET_TN), then a word.
  ASSERT_EQ(t.Split("ab k a t cd", {Mk(MARKER_SET_PHON, 3), Mk(MARKER_SET_TN, 8, "normal")}), 0u);
  // The spaces inside the phonetic input do not split it: "k a t" is one word of five bytes.
  EXPECT_EQ(t.Spans(), "0-2 3-8 9-11");
  // These are indexes into the marker array, where the sentence's own marker takes place 0.
  EXPECT_EQ(t.words[1].phonMarker, 1u);
  EXPECT_EQ(t.words[1].phonEndMarker, 2u);
  EXPECT_EQ(tts_kx_isSpecialWord(t.words, 1), 1u);
  EXPECT_EQ(tts_kx_isSpecialWord(t.words, 0), 0u);
  EXPECT_EQ(t.Traces("thispos=3"), 0u);  // phonetic words need no reference
  // Without a closing marker the phonetic word takes the rest of the sentence.
  ASSERT_EQ(t.Split("ab k a t", {Mk(MARKER_SET_PHON, 3)}), 0u);
  EXPECT_EQ(t.Spans(), "0-2 3-8");
  // Equal indexes are how a word says that no closing marker was found.
  EXPECT_EQ(t.words[1].phonEndMarker, t.words[1].phonMarker);
  // A closing marker beyond the text ends the word at the text's end.
  ASSERT_EQ(t.Split("ab k a t", {Mk(MARKER_SET_PHON, 3), Mk(MARKER_SET_TN, 50, "normal")}), 0u);
  EXPECT_EQ(t.Spans(), "0-2 3-8");
}

TEST(PosParserWords, NumberAndPunctuationClasses) {
  // punctOld expects a punctuation byte anywhere in the word to count, as in "12,5"; punctNew
  // expects only a leading one, so "a." counts as old but not as new. "5." is a number in both,
  // ",5" in neither.
  struct Case {
    const char *word;
    TAMR_U32 digit, punctOld, punctNew;
  } cases[] = {
      {"12,5", 1, 1, 0}, {"5.", 1, 1, 0}, {",5", 0, 1, 1}, {"a.", 0, 1, 0},
      {".a", 0, 1, 1},   {"abc", 0, 0, 0}, {"(x", 0, 1, 1}, {"x\xA6", 0, 1, 0},
  };
  std::string text;
  for (const Case &c : cases) text += std::string(c.word) + " ";
  // Without the trailing space the last word ends at the text's end, which tests the \xA6 case at
  // that edge.
  text.pop_back();
  for (int oldClass = 1; oldClass >= 0; --oldClass) {
    TestHeap heap;
    Parser t(heap);
    // Leaving the key out selects the old classes, so that is the default.
    ASSERT_EQ(t.Open(kParts + (oldClass ? "" : "araparseroldPuncClass\t0\n")), 0u);
    ASSERT_EQ(t.Start(), 0u);
    ASSERT_EQ(t.Split(text), 0u);
    ASSERT_EQ(t.nWords, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(cases[i].word) + (oldClass ? " old" : " new"));
      EXPECT_EQ(t.words[i].isDigit, cases[i].digit);
      EXPECT_EQ(t.words[i].isPunct, oldClass ? cases[i].punctOld : cases[i].punctNew);
      // Outside POS-prediction-only mode no canonical punctuation form is made.
      EXPECT_EQ(t.words[i].normPunct, nullptr);
    }
  }
}

TEST(PosParserWords, RegionsReachTheLastWord) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.Start(), 0u);
  struct Case {
    MarkerT marker;
    // A pointer to member lets one loop check a different flag for each marker type.
    TAMR_U32 PosParserWord::*flag;
  } cases[] = {
      {Mk(MARKER_SET_TN, 3, "SPELL"), &PosParserWord::isSpell},
      {Mk(MARKER_SET_LANG, 3, "Latin"), &PosParserWord::isLatin},
      {MkNum(MARKER_SET_TYPE_OF_INPUT, 3, 60), &PosParserWord::isDiacritized},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.marker.type);
    // The start at 7 makes the stored marker position differ from the offset in the text, so a
    // mix-up of the two would flag the wrong words.
    ASSERT_EQ(t.Split("ab cd ef", {c.marker}, 7), 0u);
    ASSERT_EQ(t.nWords, 3u);
    EXPECT_EQ(t.words[0].*c.flag, 0u);
    EXPECT_EQ(t.words[1].*c.flag, 1u);
    EXPECT_EQ(t.words[2].*c.flag, 1u);
  }
  // A region closed by the next marker of its type.
  ASSERT_EQ(t.Split("ab cd ef", {Mk(MARKER_SET_TN, 0, "spell"), Mk(MARKER_SET_TN, 3, "normal")}), 0u);
  // Each word has its own weight, so a sum of 1 means that only the first word is in the region.
  // The lower-case "spell" works like "SPELL" above.
  EXPECT_EQ(t.words[0].isSpell + 2 * t.words[1].isSpell + 4 * t.words[2].isSpell, 1u);
  // Another type-of-input value marks nothing.
  ASSERT_EQ(t.Split("ab cd", {MkNum(MARKER_SET_TYPE_OF_INPUT, 0, 61)}), 0u);
  EXPECT_EQ(t.words[0].isDiacritized + t.words[1].isDiacritized, 0u);
}

TEST(PosParserWords, LanguageMarkersDecideLatinWords) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.Start(), 0u);
  // A foreign-language marker at 3, back to Arabic at 6, a marker without
  // an argument at 9 changes nothing; the sentence starts at 50.
  ASSERT_EQ(t.Split("ab cd ef gh",
                    {Mk(MARKER_SET_LANG, 3, "fra"), Mk(MARKER_SET_LANG, 6, "ARW"), Mk(MARKER_SET_LANG, 9, nullptr)},
                    50),
            0u);
  ASSERT_EQ(t.nWords, 4u);
  // The language marker last met decides: none before "ab", "fra" for "cd", "ARW" for "ef", and
  // "gh" keeps the state "ef" had.
  EXPECT_EQ(t.words[0].isLatin, 0u);
  EXPECT_EQ(t.words[1].isLatin, 1u);
  EXPECT_EQ(t.words[2].isLatin, 0u);
  EXPECT_EQ(t.words[3].isLatin, 0u);
}

TEST(PosParserWords, PosPredictionOnlyNormalisesPunctuationRuns) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open("arwpospredictiononly\t1\naraparsernumposdicparts\t1\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  // Longer than the 128 bytes that a canonical form gets, which the last two checks depend on.
  const std::string longRun(130, '!');
  ASSERT_EQ(t.Split("ab!! !a ! " + longRun), 0u);
  ASSERT_EQ(t.nWords, 4u);
  EXPECT_EQ(t.words[0].isPunct, 0u);  // ends in punctuation
  ASSERT_NE(t.words[0].normPunct, nullptr);
  // The block has a fixed size and is not fitted to the four bytes of "ab!!".
  EXPECT_EQ(heap.SizeOf(t.words[0].normPunct), 128u);
  EXPECT_EQ(std::string(t.words[0].normPunct).find("ab"), 0u);
  EXPECT_EQ(t.words[1].isPunct, 1u);
  // A word that begins with punctuation is classed as such and gets no canonical form.
  EXPECT_EQ(t.words[1].normPunct, nullptr);
  EXPECT_EQ(t.words[2].isPunct, 1u);  // a single byte
  EXPECT_EQ(t.words[3].isPunct, 0u);  // too long for a canonical form
  EXPECT_EQ(t.words[3].normPunct, nullptr);
}

TEST(PosParserWords, FaultSweepOverTheSplit) {
  kxtest::FaultSweep(
      [](TestHeap &heap) -> TAMR_ERROR {
        Parser t(heap);
        // Prediction-only mode is chosen so that "d.." also allocates its canonical form during
        // the sweep.
        TAMR_ERROR e = t.Open("arwpospredictiononly\t1\naraparsernumposdicparts\t1\n");
        if (e == 0) e = t.Start();
        // More words than markers: the array grows.
        if (e == 0) e = t.Split("a b c d.. e f", {Mk(MARKER_WORD, 0)});
        return e;
      },
      100000, true);
}

TEST(PosParserMarkers, SmsRegions) {
  std::vector<MarkerT> m = {Mk(MARKER_SENTENCE_BOUNDARY, 10), Mk(MARKER_SET_TN, 12, "SMS"),
                            Mk(MARKER_SET_TN, 15, "normal"), Mk(MARKER_SET_TN, 17, "sms")};
  // The sentence covers 10 to 30, and this length is what ends a region that no marker closes.
  m[0].curLen = 20;
  std::string in;
  for (TAMR_U32 pos = 0; pos < 22; ++pos) in += tts_kx_inSMSMode(pos, m.data(), (TAMR_U32)m.size()) ? '1' : '0';
  // Positions are relative to the sentence: SMS from 12 - 10 = 2 up to 5, where "normal" ends it,
  // then from 7 to the sentence's end at 20. The keyword's case does not matter.
  EXPECT_EQ(in, "0011100111111111111100");
  EXPECT_EQ(tts_kx_inSMSMode(3, m.data(), 1), 0u);
}

TEST(PosParserMarkers, TokenMarkersGoBehindEqualPositions) {
  // The two empty records are room for the insertions: the function gets a plain pointer and
  // cannot enlarge the array.
  std::vector<MarkerT> m = {Mk(MARKER_SENTENCE_BOUNDARY, 9), Mk(MARKER_WORD, 2), Mk(MARKER_WORD, 5), MarkerT{}, MarkerT{}};
  TAMR_U32 n = 3;
  MarkerT tok = Mk(MARKER_SET_TOK, 5);
  ASSERT_EQ(tts_kx_posPInsertTOKMarker(m.data(), &n, &tok), 0u);
  tok.curPos = 1;
  ASSERT_EQ(tts_kx_posPInsertTOKMarker(m.data(), &n, &tok), 0u);
  ASSERT_EQ(n, 5u);
  std::string order;
  for (const MarkerT &x : m) order += std::to_string(x.type) + "@" + std::to_string(x.curPos) + " ";
  // The sentence's own marker stays first although its position is later.
  EXPECT_EQ(order, "2@9 59@1 1@2 1@5 59@5 ");
  std::vector<MarkerT> one = {Mk(MARKER_SENTENCE_BOUNDARY, 9), MarkerT{}};
  n = 1;
  // With the sentence marker alone the token goes to index 1, although its position 1 is before 9.
  ASSERT_EQ(tts_kx_posPInsertTOKMarker(one.data(), &n, &tok), 0u);
  EXPECT_EQ(one[1].type, (TAMR_U32)MARKER_SET_TOK);
}

TEST(PosParserMarkers, WordMarkerSplit) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  KxHeap *h = t.env.Record()->pHeap;
  // Builds a sentence of 10 bytes at 100 with words at 100 and 107. The array comes from the
  // parser's heap because the tested call may replace it through the pointer it is given.
  auto markers = [&](TAMR_U32 *n) {
    MarkerT *m = tts_kx_heap_New<MarkerT>(h, 3);
    m[0] = Mk(MARKER_SENTENCE_BOUNDARY, 100);
    m[0].curLen = 10;
    m[1] = Mk(MARKER_WORD, 100);
    m[1].refPos = 10;
    m[1].refLen = 6;
    m[1].curLen = 6;
    m[2] = Mk(MARKER_WORD, 107);
    m[2].refPos = 17;
    m[2].refLen = 3;
    *n = 3;
    return m;
  };
  TAMR_U32 n = 0, index = 0;
  MarkerT *m = markers(&n);
  // Position 3 with a shift of 1 cuts "abcdef" into "abc" and "ef"; the shifted-over "d" belongs
  // to neither. The new marker is at 100 + 3 + 1 = 104, and its reference is 10 + 4 = 14 with
  // length 6 - 4 = 2.
  ASSERT_EQ(tts_kx_posparserInsertWordMarker(t.p, &m, &n, 3, 1, "abcdef ghi", &index), 0u);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(m[1].curLen, 3u);  // the split word keeps "abc"
  EXPECT_EQ(m[1].refLen, 3u);
  EXPECT_EQ(m[2].type, (TAMR_U32)MARKER_WORD);
  EXPECT_EQ(m[2].curPos, 104u);  // sentence position + pos + shift
  EXPECT_EQ(m[2].curLen, 2u);    // up to the word's last byte
  EXPECT_EQ(m[2].refPos, 14u);
  EXPECT_EQ(m[2].refLen, 2u);
  // The marker behind the new one moves up a place with its position unchanged.
  EXPECT_EQ(m[3].curPos, 107u);
  // In the last word the split runs to the text's end.
  ASSERT_EQ(tts_kx_posparserInsertWordMarker(t.p, &m, &n, 8, 0, "abcdef ghi", &index), 0u);
  EXPECT_EQ(index, 4u);
  // 100 + 8 = 108. The text ends at 110, which leaves 2 bytes, and the word at 107 keeps 1.
  EXPECT_EQ(m[4].curPos, 108u);
  EXPECT_EQ(m[4].curLen, 2u);
  EXPECT_EQ(m[3].curLen, 1u);
  tts_kx_heap_Free(h, m);
  // No WORD marker at the word's start: the marker before the insertion
  // point is split, with a trace.
  m = markers(&n);
  // Takes away the only WORD marker that starts at the second word.
  m[2].type = MARKER_SET_TN;
  ASSERT_EQ(tts_kx_posparserInsertWordMarker(t.p, &m, &n, 9, 0, "abcdef xghi", &index), 0u);
  EXPECT_EQ(t.Traces("Word start pos=7. Word end pos=11. This pos=9"), 1u);
  EXPECT_EQ(index, 3u);
  // 9 - 7 = 2: the length is set on the SET_TN marker as it would be on a WORD marker.
  EXPECT_EQ(m[2].curLen, 2u);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_posparserInsertWordMarker(t.p, &m, &n, 1, 0, "abcdef xghi", &index), 0xa030200au);
  // After the failed allocation the count is unchanged, and `m` still points to the old array,
  // which the test frees.
  EXPECT_EQ(n, 4u);
  tts_kx_heap_Free(h, m);
}

}  // namespace
