// The Arabic POS parser's dictionary stage: multiword spans from the
// longest down, the span limit, the lookup context by mode, the priority
// choice, POS candidates from plain and parted POS dictionaries, and the
// reconciliation of dictionary spellings with typed diacritics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "posparser_fixture.h"

namespace {

using kxtest::TestHeap;
using pptest::Mk;
using pptest::Parser;

// With one part the context section is plainly "[tn]"; with two parts the sections carry a number,
// "[tn0]" and "[tn1]".
const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";

// A missing spelling is shown as "-", which keeps it apart from an empty one and avoids building a
// string from null.
std::string Dia(const PosParserWord &w) { return w.dictDia != nullptr ? w.dictDia : "-"; }

std::string Candidates(const PosParserWord &w) {
  std::string out;
  for (TAMR_U32 c = 0; c < w.numCandidates; ++c) {
    if (!out.empty()) out += ' ';
    out += std::string(w.candidates[c].pos) + ":" + w.candidates[c].dia;
  }
  return out;
}

TEST(PosParserDict, LongestSpanFirstAndInnerWordsSkipped) {
  TestHeap heap;
  Parser t(heap);
  // The span counts the words after the first, so a limit of 2 still reaches the three-word entry
  // "bb cc dd".
  ASSERT_EQ(t.Open("araparsermwspan\t2\n" + kParts +
                   "[tn]\nbb cc dd\tbubb cc dd\ncc\tcici\ndd\tdudd\nff gg\tfifg\nff\tfu\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bb cc dd ff gg hh"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "bubb cc dd");
  // mwEnd is the index of the last word that the entry covers, here 0 + 2. The value 9999 marks a
  // word at which no entry starts, whether it was skipped or simply not found.
  EXPECT_EQ(t.words[0].mwEnd, 2u);
  // Inside the three-word entry: not looked up although they have entries.
  EXPECT_EQ(Dia(t.words[1]), "-");
  EXPECT_EQ(t.words[1].mwEnd, 9999u);
  EXPECT_EQ(Dia(t.words[2]), "-");
  EXPECT_EQ(Dia(t.words[3]), "fifg");
  EXPECT_EQ(t.words[3].mwEnd, 4u);
  EXPECT_EQ(t.words[5].mwEnd, 9999u);
  EXPECT_EQ(t.Traces("FOUND in dict pWordDefs[3]=\"fifg\""), 1u);
}

TEST(PosParserDict, SpansOfTheLimitOrClassedWordsAreNotLookedUp) {
  TestHeap heap;
  Parser t(heap);
  // The default limit is ten characters and a key must stay below it: nine b's are found, ten are
  // not, although both have entries. "12" also has an entry, which shows that number words are
  // left out on purpose and not for want of data.
  ASSERT_EQ(t.Open(kParts + "[tn]\nbbbbbbbbbb\tlong\nbbbbbbbbb\tnine\nbb 12\tnum\nbb\tbu\n12\ttwelve\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.p->mwMaxChars, 10u);
  ASSERT_EQ(t.Split("bbbbbbbbbb bbbbbbbbb bb 12"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "-");  // ten bytes
  EXPECT_EQ(Dia(t.words[1]), "nine");
  EXPECT_EQ(Dia(t.words[2]), "bu");  // the span over a number word is skipped
  EXPECT_EQ(Dia(t.words[3]), "-");
  // Phonetic words are not looked up either.
  ASSERT_EQ(t.Split("bb", {Mk(MARKER_SET_PHON, 0)}), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "-");
}

TEST(PosParserDict, LookupContextFollowsModeAndIsolation) {
  // An isolated word is looked up in "[isolatedword]" whatever the mode, even with n-grams only.
  // Otherwise the two modes that use the dictionary read "[tn]". "cc" stands only in "[tn]", so
  // its "-" in the isolated rows shows that there is no fallback from one section to the other.
  struct Case {
    const char *mode;
    TAMR_U32 isolated;
    const char *first, *second;
  } cases[] = {
      {"dict_plus_ngrams", 0, "tn-bb", "tn-cc"},
      {"dict_only", 0, "tn-bb", "tn-cc"},
      {"ngrams_only", 0, "-", "-"},
      {"ngrams_only", 1, "iso-bb", "-"},
      {"dict_only", 1, "iso-bb", "-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.isolated ? " isolated" : ""));
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(kParts + "[tn]\nbb\ttn-bb\ncc\ttn-cc\n[isolatedword]\nbb\tiso-bb\n", {{"araparsermode", c.mode}}),
              0u);
    ASSERT_EQ(t.Start(), 0u);
    ASSERT_EQ(t.Split("bb cc"), 0u);
    ASSERT_EQ(t.Process(c.isolated), 0u);
    EXPECT_EQ(Dia(t.words[0]), c.first);
    EXPECT_EQ(Dia(t.words[1]), c.second);
  }
}

TEST(PosParserDict, PartedContextDictionary) {
  TestHeap heap;
  Parser t(heap);
  // The parts are tried in order and the first hit ends the search: "bb" is in both and gets
  // "first", while "cc" is found only by going on to the second part.
  ASSERT_EQ(t.Open("araparsernumparts\t1\nnrpart_tn\t2\n[tn0]\nbb\tfirst\n[tn1]\nbb\tsecond\ncc\tpart-one\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bb cc"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "first");
  EXPECT_EQ(Dia(t.words[1]), "part-one");
}

TEST(PosParserDict, HighestPriorityByTheSixthField) {
  // Priorities are compared as numbers: in the fourth case 12 beats 3, though as text "3" would
  // sort higher. Of two equal priorities the earlier value stays chosen, so 9 and 9 at indexes 1
  // and 2 give 1.
  struct Case {
    std::vector<std::string> values;
    TAMR_U16 choice;
  } cases[] = {
      {{"a|1|2|3|4|5", "b|1|2|3|4|9", "c|1|2|3|4|9"}, 1},  // strictly greater only
      {{"a|1|2|3|4", "b|1|2|3|4|"}, 0},                    // no priority field
      {{"a|1|2|3|4|0", "b|1|2|3|4|0|7"}, 0},               // all 0
      {{"a|1|2|3|4|3|8", "b|1|2|3|4|12|1"}, 1},            // cut at the next separator
      {{"a|||||7"}, 0},                                    // a single value is not weighed
  };
  for (const Case &c : cases) {
    std::vector<std::string> copies = c.values;
    std::vector<char *> values;
    // The function takes plain char pointers, so it gets pointers into the copies; these must not
    // be resized before the call, or the pointers would dangle.
    for (std::string &v : copies) values.push_back(v.data());
    TAMR_U16 n = (TAMR_U16)values.size();
    // n goes in as the number of values and comes out as the index of the chosen one, so the
    // caller loses the count unless it keeps its own.
    tts_kx_posparser_GetHighestPriority(values.data(), &n, '|');
    EXPECT_EQ(n, c.choice) << c.values[0];
  }
  // Through the dictionary: the spelling is the chosen value's first field.
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts + "[tn]\nbb\tlow|x|x|x|x|2\nbb\thigh|x|x|x|x|30\nbb\tmid|x|x|x|x|7\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bb"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "high");
}

TEST(PosParserDict, CandidatesFromThePosDictionary) {
  TestHeap heap;
  Parser t(heap);
  // A value alternates a part of speech and a spelling, separated by blanks. The "[tn]" entry for
  // "bb" is a decoy: once the POS dictionary is active, its spelling must not turn up.
  ASSERT_EQ(t.Open("araparsermwspan\t1\n" + kParts +
                   "[enupos]\nbb\tNOUN bab VERB bib\nbb\tADJ bub\ncc dd\tNOUN cicd\n"
                   "ee\tNOUN\nff\tNOUN fef VERB\ngg\tNOUN\ngg\tgig\n[tn]\nbb\tnot-used\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  // The section name comes from the language code, "enu" plus "pos", and has to be set along with
  // the active flag before the words are processed.
  ASSERT_EQ(tts_kx_posparser_SetPosDictName(t.p, "enu"), 0u);
  t.p->posDictActive = 1;
  ASSERT_EQ(t.Split("bb cc dd ee ff gg"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Candidates(t.words[0]), "NOUN:bab VERB:bib ADJ:bub");
  EXPECT_EQ(t.words[0].mwEnd, 0u);
  // The spelling comes from the part-of-speech choice, not from the lookup:
  // without a classifier, the first candidate.
  EXPECT_STREQ(t.words[0].dictDia, "bab");
  // The two-word entry puts its candidate on the first word and ends at index 2; the covered word
  // "dd" gets no candidates of its own.
  EXPECT_EQ(Candidates(t.words[1]), "NOUN:cicd");
  EXPECT_EQ(t.words[1].mwEnd, 2u);
  EXPECT_EQ(t.words[2].numCandidates, 0u);
  // Malformed values: a POS without a spelling gives nothing.
  EXPECT_EQ(t.words[3].numCandidates, 0u);
  // An entry that yields no complete pair counts as not found, so mwEnd keeps the mark for no
  // entry.
  EXPECT_EQ(t.words[3].mwEnd, 9999u);
  EXPECT_EQ(Candidates(t.words[4]), "NOUN:fef");
  // The alternation runs on across values.
  EXPECT_EQ(Candidates(t.words[5]), "NOUN:gig");
  EXPECT_EQ(t.Traces("FOUND WORD \"cc dd\"1,1 in  POS dict with 1 POS tags"), 1u);
  EXPECT_EQ(t.Traces("word=\"bb\" FOUND in TAG[2] POS=\"ADJ\" DIA=\"bub\""), 1u);
}

TEST(PosParserDict, PartedPosDictionaryAndCanonicalPunctuationKeys) {
  TestHeap heap;
  Parser t(heap);
  // Prediction-only mode needs no ordinary part counts, and two POS parts make the section names
  // "[enupos0]" and "[enupos1]".
  ASSERT_EQ(t.Open("arwpospredictiononly\t1\naraparsernumposdicparts\t2\n"
                   "[enupos0]\nbb\tNOUN bab\n[enupos1]\nbb\tVERB bib\ncc\tADJ cic\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(tts_kx_posparser_SetPosDictName(t.p, "enu"), 0u);
  t.p->posDictActive = 1;
  ASSERT_EQ(t.Split("bb cc"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Candidates(t.words[0]), "NOUN:bab");  // the first part that knows it
  // "cc" is missing from the first part, so the search moves on to the second; for "bb" the second
  // part's VERB is not added to the first part's hit.
  EXPECT_EQ(Candidates(t.words[1]), "ADJ:cic");
}

// A stored pair is a text offset and the character typed there, so {1, 'a'} comes after the first
// letter and {0, 'X'} before it. Typed diacritics win over the dictionary's at the same place, and
// untouched places keep the dictionary's: "sb" with {2, 'u'} and "sibi" keeps the first i,
// replaces the second and gives "sibu".
TEST(PosParserDict, ReconciliationCases) {
  struct Case {
    const char *text;
    std::vector<std::pair<TAMR_U16, char>> stored;
    const char *dict;
    const char *merged;  // null: not reconcilable
    TAMR_U32 mapXBI2A;
  } cases[] = {
      {"b", {{1, 'a'}}, "ba", "ba", 1},
      {"b", {{1, 'a'}}, "b", "ba", 1},
      {"b", {{1, 'a'}}, "bi", "ba", 1},
      {"b", {{1, 'a'}}, "bia", "ba", 1},
      {"b", {{1, 'a'}}, "baR", "baR", 1},  // the typed one comes first: kept
      {"b", {{1, 'a'}}, "biuR", "ba", 1},  // two more than typed
      {"b", {{1, 'a'}, {1, 'R'}}, "bi", "baR", 1},
      {"b", {{1, 'a'}, {1, 'u'}, {1, 'i'}, {1, 'o'}, {1, 'N'}}, "b", "bauioN", 1},  // grows the buffer
      {"sb", {{2, 'u'}}, "sibi", "sibu", 1},
      {"Ab", {}, "sb", "sb", 1},
      {"Ab", {{0, 'X'}}, "sb", "Xb", 1},
      {"Ab", {{0, 'X'}, {0, 'B'}}, "sab", "XBab", 1},
      {"Ab", {{0, 'X'}}, "sb", nullptr, 0},
      {"sb", {}, "tb", nullptr, 1},
      {"sb", {{1, 'a'}}, "tb", nullptr, 1},
      {"sb", {}, "", "", 1},
      {"sb", {}, "sbt", "sbt", 1},  // the text ends first
  };
  // One parser serves every case, so both the stored diacritics and mapXBI2A are set again each
  // time; a value left over from the case before would change the result.
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.dict);
    t.Store(c.stored);
    // The flag decides the "Ab" cases: with X typed at offset 0, "sb" merges to "Xb" when it is 1
    // and is refused when it is 0.
    t.p->mapXBI2A = c.mapXBI2A;
    // Neither 9 nor the junk pointer below is a valid result, so the checks fail if the function
    // returns without writing both outputs.
    TAMR_U32 ok = 9;
    char *merged = reinterpret_cast<char *>(1);
    ASSERT_EQ(posparser_isReconcilable(t.p, c.text, c.dict, 0, (TAMR_U32)strlen(c.text), &ok, &merged), 0u);
    EXPECT_EQ(ok, c.merged != nullptr ? 1u : 0u);
    if (c.merged == nullptr) {
      EXPECT_EQ(merged, nullptr);
    } else {
      ASSERT_NE(merged, nullptr);
      EXPECT_STREQ(merged, c.merged);
    }
    // The merged string comes from the parser's heap and belongs to the caller, who frees it; for
    // a refused case the pointer passed here is null.
    tts_kx_heap_Free(t.env.Record()->pHeap, merged);
  }
}

TEST(PosParserDict, PartialDiacriticsFallBackToShorterSpans) {
  TestHeap heap;
  Parser t(heap);
  // "bb cc" is tried first, but the t in "bt cc" does not match the typed letter, so the search
  // goes on with "bb" alone. There the typed u replaces the i of "bib", which gives "bub".
  ASSERT_EQ(t.Open(kParts + "[tn]\nbb cc\tbt cc\nbb\tbib\ncc\tcc\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bb cc"), 0u);
  t.Store({{1, 'u'}});  // typed after the first b
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "bub");
  EXPECT_EQ(t.words[0].mwEnd, 0u);
  EXPECT_EQ(Dia(t.words[1]), "cc");  // no typed diacritics: a plain copy
  EXPECT_EQ(t.Traces("FOUND \"bb cc\" in dict as \"bt cc\" - try reconcile"), 1u);
  EXPECT_EQ(t.Traces("couldnt reconcile with partial diacritics - FAIL"), 1u);
}

TEST(PosParserDict, CandidatesThatDoNotReconcileAreDropped) {
  TestHeap heap;
  Parser t(heap);
  // Only "bib" has the letters of "bb"; "tab" and "sas" fail on their consonants. The survivor
  // must move to the front of the list, because the candidates are read from index 0 up to the
  // count.
  ASSERT_EQ(t.Open(kParts + "[enupos]\nbb\tNOUN tab VERB bib ADJ sas\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(tts_kx_posparser_SetPosDictName(t.p, "enu"), 0u);
  t.p->posDictActive = 1;
  ASSERT_EQ(t.Split("bb"), 0u);
  t.Store({{1, 'u'}});
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Candidates(t.words[0]), "VERB:bub");
  EXPECT_EQ(t.Traces("FAIL ; skip diacritic"), 2u);
  EXPECT_EQ(t.Traces("DIA=\"bub\"(RECONCILED)"), 1u);
}

TEST(PosParserDict, RewrittenKeysAreLookedUpAsWritten) {
  TestHeap heap;
  Parser t(heap);
  // The rewrite turns s into $ in the text, while the dictionary key is still spelled with s; the
  // lookup has to find "bsb" for a text that now reads "b$b".
  ASSERT_EQ(t.Open(kParts + "araparsernumecharrewrite\t1\naraparserecharrewrite0\ts_$\n[tn]\nbsb\tbasab\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.Split("bsb"), 0u);
  // The rules write in place, so they work on a copy. One byte replaces one byte, which keeps the
  // word offsets from the split valid for the new text.
  std::string rewritten = t.text;
  ASSERT_EQ(tts_kx_posparser_applyEmbeddedRules(t.p, t.words, t.nWords, rewritten.data(), 3), 0u);
  ASSERT_EQ(rewritten, "b$b");
  t.text = rewritten;
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(Dia(t.words[0]), "basab");
}

TEST(PosParserDict, FaultSweepOverTheDictionaryStage) {
  kxtest::FaultSweep(
      [](TestHeap &heap) -> TAMR_ERROR {
        Parser t(heap);
        TAMR_ERROR e = t.Open("araparsermwspan\t2\n" + kParts +
                              "[enupos]\nbb\tNOUN bab VERB bib\ncc dd\tNOUN cicd\n[tn]\nee\tefe\nee ff\tx|1|1|1|1|3\n");
        if (e == 0) e = t.Start();
        if (e == 0) e = t.Split("bb cc dd ee ff");
        if (e != 0) return e;
        // Offset 1 lies inside "bb" and 12 is the start of "ff", while "cc dd" has nothing typed,
        // so the sweep covers both the merging and the plain copying of spellings. Store fails
        // only when memory runs out, hence the error code.
        if (!t.Store({{1, 'a'}, {12, 'i'}})) return KX_POSPARSER_ERR_NO_MEMORY;
        if ((e = t.Process()) != 0) return e;
        if ((e = tts_kx_posparser_SetPosDictName(t.p, "enu")) != 0) return e;
        t.p->posDictActive = 1;
        // The same words are processed a second time, now with the POS dictionary, so whatever the
        // first pass attached to them must be replaced without leaking.
        return t.Process();
      },
      100000, true);
}

}  // namespace
