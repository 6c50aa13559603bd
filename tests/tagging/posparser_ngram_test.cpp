// The Arabic POS parser's letter n-gram stage: the windows of a level (the
// widest never looked up), the keys with their substitutes and fill bytes,
// back-off between dictionaries, the lookup cache, the scores, the typed
// diacritics that force a solution, and values that break the format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/tagging/posparser_stages.h"
#include "posparser_fixture.h"

namespace {

using kxtest::TestHeap;
using pptest::Parser;

const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";

std::string Ngram(const std::string &names, const std::string &levels, int count) {
  return kParts + "araparsernumdicts\t" + std::to_string(count) + "\naraparserdicname\t" + names +
         "\naraparserngramlevel\t" + levels + "\n";
}

std::string Dia(const PosParserWord &w) { return w.ngramDia != nullptr ? w.ngramDia : "-"; }

// Level 3 over "bcd": b is looked up as "@bc" (window 2) and "bcd" (window
// 1), c as "bcd" and "cd@", d as "cd@" and "d@@".
const std::string kLevel3 =
    "[ng]\n"
    "@bc\t10|u;o\n"
    "bcd\t30|a;i;u\n"
    "cd@\t5|x;e|k;y\n";

TEST(PosParserNgram, WindowsScoresAndTheLastWordOfTheText) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(Ngram("ng", "3", 1) + kLevel3), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bcd"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  // b: "ba"(30) over "bo"(10); c: "ci"(30); d: "de" and "dy" tie at 5, the later wins.
  EXPECT_EQ(Dia(t.words[0]), "bacidy");
  EXPECT_EQ(t.out, "bacidy");
  // The window equal to the level is never looked up.
  EXPECT_EQ(t.Traces("NGRAM IGNORING"), 3u);
  EXPECT_EQ(t.Traces("NGRAM DICT LOOKUP \"@@b\""), 0u);
  EXPECT_EQ(t.Traces("NGRAM DICT LOOKUP \"d@@\" FAILS"), 1u);
  EXPECT_EQ(t.Traces("NGRAM useLetterNum = 2 szUnVoweledNgramStr = \"@bc\""), 1u);
  // "bcd" and "cd@" each serve two letters: the second time from the cache.
  EXPECT_EQ(t.Traces("NGRAM FOUND \"bcd\" in cache"), 1u);
  EXPECT_EQ(t.Traces("NGRAM FOUND \"cd@\" in cache"), 1u);
  EXPECT_EQ(t.Traces("NGRAM SELECTED SOLUTION[2] \"ba\" 30"), 1u);
}

TEST(PosParserNgram, EqualSolutionsAddTheirScores) {
  TestHeap heap;
  Parser t(heap);
  // b: "bo" and "ba" 10 each from "@bc", 12 more each from "bcd".
  ASSERT_EQ(t.Open(Ngram("ng", "3", 1) + "[ng]\n@bc\t10|u;o|u;a\nbcd\t12|a;i|o;e\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bcd"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  // Both 22: the later one ("ba", appended second) wins.
  EXPECT_EQ(t.Traces("NGRAM SOLUTION[1] \"bo\" 22"), 1u);
  EXPECT_EQ(t.Traces("NGRAM SOLUTION[2] \"ba\" 22"), 1u);
  EXPECT_EQ(Dia(t.words[0]).substr(0, 2), "ba");
}

TEST(PosParserNgram, BackOffOnlyWhenNoWindowFoundAnything) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(Ngram("first+second", "3+2", 2) +
                   "[first]\n@bc\t9|u;a\n"
                   "[second]\nb@\t7|e\nc@\t7|o\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bc"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  // b found "@bc" in the first dictionary; c found nothing there and backs off.
  EXPECT_EQ(Dia(t.words[0]), "baco");
  EXPECT_EQ(t.Traces("NGRAM DICT LOOKUP \"b@\""), 0u);
  EXPECT_EQ(t.Traces("!!BACKING OFF TO DICT 1=\"second\""), 1u);
  EXPECT_EQ(t.Traces("NGRAM DICT LOOKUP \"c@\" SUCCEEDS"), 1u);
}

TEST(PosParserNgram, SubstitutesForNumbersPunctuationAndSpaces) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(Ngram("ng", "4", 1) + "[ng]\n\xCE\xB1 bc\t4|x;y;z;e\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("12 bc ."), 0u);
  ASSERT_EQ(t.Process(), 0u);
  // The number word takes one place as "α"; the space between is kept.
  EXPECT_EQ(t.Traces("NGRAM useLetterNum = 3 szUnVoweledNgramStr = \"\xCE\xB1 bc\""), 1u);
  EXPECT_EQ(Dia(t.words[1]), "bzc");
  EXPECT_EQ(Dia(t.words[0]), "-");
  EXPECT_EQ(t.Traces("NGRAM SKIPPING 0-2 as digit/punctuation class"), 1u);
  EXPECT_EQ(t.Traces("NGRAM SKIPPING 6-7 as digit/punctuation class"), 1u);
  // The punctuation word takes its class character; a space inside the key
  // stays, one in the first or last place becomes "Φ"; places past the text
  // keep the fill byte.
  EXPECT_EQ(t.Traces("NGRAM useLetterNum = 1 szUnVoweledNgramStr = \"c \xCE\x93@\""), 1u);
  EXPECT_EQ(t.Traces("szUnVoweledNgramStr = \"bc \xCE\x93\""), 2u);
  EXPECT_EQ(t.Traces("szUnVoweledNgramStr = \"\xCE\xA6" "bc\xCE\xA6\""), 2u);
}

TEST(PosParserNgram, SpelledWordsAndClassesAreSkippedWithoutLookup) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(Ngram("ng", "3", 1) + "[tn]\nbb\tbubu\n[ng]\nzz\t1|a\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bb bb"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(t.Traces("NGRAM DICT LOOKUP"), 0u);
  EXPECT_EQ(t.Traces("as dict word exists"), 2u);
  EXPECT_EQ(t.out, "bubu bubu");
}

TEST(PosParserNgram, NoDictionariesOrLevelZeroDoNothing) {
  for (const std::string &cfg : {kParts, Ngram("ng", "0", 1)}) {
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(cfg + "[ng]\n@bc\t10|u;o\n"), 0u);
    ASSERT_EQ(t.Start(), 0u);
    ASSERT_EQ(t.Split("bc"), 0u);
    ASSERT_EQ(t.Process(), 0u);
    EXPECT_EQ(Dia(t.words[0]), "-");
    EXPECT_EQ(t.Traces("NGRAM"), 0u);
    EXPECT_EQ(t.out, "bc");
  }
}

TEST(PosParserNgram, CacheKeepsTwentyKeysFailuresIncluded) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(Ngram("ng", "2", 1) + "[ng]\nb@\t1|a\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  // Level 2: one key per letter (window 1: the letter and the next).
  // Twenty-two distinct keys, then "bc" again: it was evicted.
  ASSERT_EQ(t.Split("bcdefghijklmnopqrstuvwx bcz"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(t.Traces("NGRAM DICT LOOKUP \"bc\" FAILS"), 2u);
  // "wx" and "x " (Φ at the end) are recent; a second word "cz" is new, "b"
  // of "bcz" repeats "bc" only.
  EXPECT_EQ(t.Traces("FAILS (CACHED)"), 0u);

  Parser u(heap);
  ASSERT_EQ(u.Open(Ngram("ng", "2", 1) + "[ng]\nzz\t1|a\n"), 0u);
  ASSERT_EQ(u.Start(), 0u);
  ASSERT_EQ(u.Split("bcbc"), 0u);
  ASSERT_EQ(u.Process(), 0u);
  EXPECT_EQ(u.Traces("NGRAM DICT LOOKUP \"bc\" FAILS (CACHED)"), 1u);
  EXPECT_EQ(u.Traces("NGRAM DICT LOOKUP \"cb\" FAILS"), 1u);
  EXPECT_EQ(Dia(u.words[0]), "-");
}

TEST(PosParserNgram, TypedDiacriticsForceTheSolution) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::pair<TAMR_U16, char>> stored;
    std::string dict;
    std::string expected;
    const char *trace;
  };
  const std::vector<Case> cases = {
      // A vowel typed after b: "bu" (20000); a longer solution beginning with it wins.
      {"vowel, longer", "bc", {{1, 'u'}}, "[ng]\nbc\t5|ui;a\n", "buici", "(partial dia) ADD SOLUTION \"bu\"(20000)"},
      {"vowel alone", "bc", {{1, 'u'}}, "[ng]\nbc\t50|a;a\n", "buci", "NGRAM SELECTED SOLUTION[0] \"bu\" 20000"},
      // An X the owner replaced by A: the solution that has it, whatever its score.
      {"rewrite", "Ac", {{0, 'X'}}, "[ng]\nAc\t5|\xE2\x88\x9AXa;i|a;i\n", "Xaci", "FORCE NGRAM SOLUTION[1] \"Xa\" 5"},
      // None has it: the best solution with a diacritic.
      {"rewrite, vowel", "Ac", {{0, 'X'}}, "[ng]\nAc\t5|u;i\n", "Auci", "NO SOLUTION CONTAINING DIACRITIC \"X\""},
      // None with a diacritic either: the letter, X becoming A.
      {"backup", "Ac", {{0, 'X'}}, "[ng]\nAc\t5|\xE2\x88\x9AQ;i\n", "Aci", "BACKUP NGRAM SOLUTION"},
      // X followed by a typed vowel: no dictionary, "Xa" forced.
      {"rewrite+vowel", "Ac", {{0, 'X'}, {1, 'a'}}, "[ng]\nAc\t5|u;i\n", "Xaci", "rewrite+vowel diacritic=\"Xa\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(Ngram("ng", "2", 1) + c.dict + "c@\t1|i\n"), 0u);
    ASSERT_EQ(t.Start(), 0u);
    t.p->storeDiacritics = 1;
    t.p->mapXBI2A = 1;
    ASSERT_TRUE(t.Store(c.stored));
    ASSERT_EQ(t.Split(c.text), 0u);
    ASSERT_EQ(t.Process(), 0u);
    EXPECT_EQ(Dia(t.words[0]), c.expected);
    EXPECT_EQ(t.Traces(c.trace), 1u);
  }
}

TEST(PosParserNgram, MalformedValuesAreRefusedWithoutHarm) {
  struct Case {
    const char *name;
    std::string cfg;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"score only", Ngram("ng", "2", 1) + "[ng]\nbc\t40\nc@\t40|\n", "-"},
      {"solution over 9 bytes", Ngram("ng", "2", 1) + "[ng]\nbc\t40|aaaaaaaaaa\nc@\t1|u\n", "bcu"},
      {"replacement over 9 bytes", Ngram("ng", "2", 1) + "[ng]\nbc\t40|\xE2\x88\x9A" "0123456789\nc@\t1|u\n", "bcu"},
      // b's window 2 takes the empty item of "a": b alone; window 1 gives "ba".
      {"fewer items than places", Ngram("ng", "3", 1) + "[ng]\n@bc\t40|a\nbc@\t50|a\n", "bac"},
      {"level above 12", Ngram("ng+ng2", "13+2", 2) + "[ng]\nbc\t40|a\n[ng2]\nbc\t1|u\n", "buc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(c.cfg), 0u);
    ASSERT_EQ(t.Start(), 0u);
    ASSERT_EQ(t.Split("bc"), 0u);
    ASSERT_EQ(t.Process(), 0u);
    EXPECT_EQ(Dia(t.words[0]), c.expected);
  }
}

TEST(PosParserNgram, FailingLookupEndsTheRun) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(Ngram("ng", "2", 1) + "[ng]\nbc\t1|a\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bc"), 0u);
  IFeDctLkp failing = *t.p->pDctLkp;
  failing.PartLookupUtf = [](KX_HSAFE, const char *, const char *, char ***, TAMR_U16 *, uint8_t *,
                             uint8_t) -> TAMR_ERROR { return 0x89a02004; };
  t.p->pDctLkp = &failing;
  EXPECT_EQ(t.Process(), 0x89a02004u);
  EXPECT_EQ(Dia(t.words[0]), "-");
  t.p->pDctLkp = t.env.Dct();
}

TEST(PosParserNgram, Helpers) {
  PosParserWord w[3] = {};
  w[0].start = 0, w[0].end = 2;
  w[1].start = 3, w[1].end = 5;
  w[2].start = 6, w[2].end = 9;
  TAMR_U32 found = 0;
  EXPECT_EQ(getWordDefIdxSpanningCurPos(w, 4, 2, &found), 1u);
  EXPECT_EQ(found, 1u);
  found = 0;
  EXPECT_EQ(getWordDefIdxSpanningCurPos(w, 2, 2, &found), 2u);  // a space: none
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(getWordDefIdxSpanningCurPos(w, 7, 1, &found), 1u);  // searched downward only
  EXPECT_EQ(found, 0u);
  char out[16];
  insertString("abc", out, "XY", 1);
  EXPECT_STREQ(out, "aXYc");
  insertString("abc", out, "", 2);
  EXPECT_STREQ(out, "ab");
  insertString("abc", out, "Z", 7);
  EXPECT_STREQ(out, "abc");
}

}  // namespace
