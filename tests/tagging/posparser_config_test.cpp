// The Arabic POS parser's object and per-message configuration: defaults,
// "fecfg" keys and parameters read at the start of a message, the errors
// of an inconsistent n-gram list, and everything freed at its end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "posparser_fixture.h"

namespace {

using kxtest::TestHeap;
using pptest::Parser;

// Lines that every message needs before the keys after them are read.
const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";

// A null output pointer is refused with 0xa0302007, while Close takes a null object and returns 0,
// so an owner can close a parser that was never opened.
TEST(PosParserObject, OpenSetsDefaultsAndCloseAcceptsNull) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  const PosParser &p = *t.p;
  EXPECT_EQ(p.rsrc, t.env.Record());
  EXPECT_EQ(p.mwSpan, 1u);
  EXPECT_EQ(p.mwMaxChars, 10u);
  EXPECT_EQ(p.numParts, 1u);
  EXPECT_EQ(p.nrPartTn, 1u);
  EXPECT_EQ(p.mode, 0u);
  EXPECT_STREQ(p.language, "arx");
  EXPECT_EQ(p.mapXBI2A, 1u);
  EXPECT_EQ(p.oldPuncClass, 1u);
  EXPECT_EQ(p.storeDiacritics, 1u);
  EXPECT_EQ(tts_kx_posparser_Open(t.env.Record(), nullptr), 0xa0302007u);
  EXPECT_EQ(tts_kx_posparser_Close(nullptr), 0u);
}

TEST(PosParserObject, OpenOutOfMemoryLogs68000) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  // The pointer starts as a non-null junk value, so the null check below proves that a failed Open
  // overwrites the output instead of leaving it alone.
  PosParser *other = reinterpret_cast<PosParser *>(1);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_posparser_Open(t.env.Record(), &other), 0xa030200au);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(t.env.log.CountPublic(68000), 1u);
}

// The name is the code followed by "pos": "arab" gives seven letters and a terminator, eight
// bytes, and is still accepted.
TEST(PosParserObject, PosDictNameRefusesCodesThatDoNotFit) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(tts_kx_posparser_SetPosDictName(t.p, "ara"), 0u);
  EXPECT_STREQ(t.p->posDictName, "arapos");
  ASSERT_EQ(tts_kx_posparser_SetPosDictName(t.p, "arab"), 0u);
  EXPECT_STREQ(t.p->posDictName, "arabpos");
  // Five letters and "pos" with the terminator would need nine bytes.
  EXPECT_EQ(tts_kx_posparser_SetPosDictName(t.p, "arabic"), 0xa0302007u);
  // A refused code clears the name instead of keeping the earlier "arabpos", so after an error
  // there is no usable dictionary name.
  EXPECT_STREQ(t.p->posDictName, "");
  EXPECT_EQ(t.p->posPredictionOnly, 0u);  // the field after it is untouched
}

// The character limit follows the span at ten per unit, so 3 gives 30. A span of 0 and a key with
// two values both fall back to 1 and 10. The prediction-only case ignores its configured 3 and
// gets span 0 with the fixed limit 2048.
TEST(PosParserConfig, MultiwordSpanAndItsLimit) {
  struct Case {
    const char *fecfg;
    unsigned span, maxChars;
  } cases[] = {
      {"", 1, 10},
      {"araparsermwspan\t0\n", 1, 10},
      {"araparsermwspan\t3\n", 3, 30},
      {"araparsermwspan\t3\naraparsermwspan\t4\n", 1, 10},  // more than one value
      {"araparsermwspan\t3\narwpospredictiononly\t1\naraparsernumposdicparts\t2\n", 0, 2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fecfg);
    // A new heap and parser for each case keep one case's span from showing up in the next as if
    // it were a default.
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(c.fecfg + kParts), 0u);
    ASSERT_EQ(t.Start(), 0u);
    EXPECT_EQ(t.p->mwSpan, c.span);
    EXPECT_EQ(t.p->mwMaxChars, c.maxChars);
  }
}

TEST(PosParserConfig, PosPredictionOnlyReadsPartsAndNothingElse) {
  TestHeap heap;
  Parser t(heap);
  // The part-count lines are present here, so a null diacritic list can only come from the
  // prediction-only flag and not from the early end that missing part counts cause.
  ASSERT_EQ(t.Open("arwpospredictiononly\t1\naraparsernumposdicparts\t3\naraparserdiacriticlist\txy\n" + kParts), 0u);
  ASSERT_EQ(t.Start(), 0u);
  EXPECT_EQ(t.p->posPredictionOnly, 1u);
  EXPECT_EQ(t.p->numPosDicParts, 3u);
  EXPECT_EQ(t.p->diacriticList, nullptr);
  // Without "araparsernumposdicparts" the message starts all the same.
  TestHeap heap2;
  Parser u(heap2);
  // Neither the POS part count nor the ordinary part counts are given; the number of POS parts
  // then stays at 1.
  ASSERT_EQ(u.Open("arwpospredictiononly\t1\n"), 0u);
  EXPECT_EQ(u.Start(), 0u);
  EXPECT_EQ(u.p->numPosDicParts, 1u);
}

TEST(PosParserConfig, LanguageFromTheLanguageCode) {
  // The result is the first two letters in lower case with an "x" in place of the third, so "ARE"
  // and "aRb" both give "arx" and "enu" gives "enx".
  const char *codes[][2] = {{"ara", "arx"}, {"ARE", "arx"}, {"aRb", "arx"}, {"enu", "enx"}};
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  for (const auto &c : codes) {
    ASSERT_EQ(t.env.SetParam("langcode", c[0]), 0u);
    ASSERT_EQ(t.Start(), 0u);
    EXPECT_STREQ(t.p->language, c[1]) << c[0];
    ASSERT_EQ(tts_kx_posparser_ProcessEnd(t.p), 0u);
  }
  // The language code is the one required parameter here: without it the start of the message
  // fails, whereas most absent keys just leave a default.
  ASSERT_EQ(t.env.RemoveParam("langcode"), 0u);
  EXPECT_NE(t.Start(), 0u);
}

TEST(PosParserConfig, NgramDictionariesAndLevels) {
  TestHeap heap;
  Parser t(heap);
  // Names and levels are parallel lists joined by "+", and each must have as many entries as
  // "araparsernumdicts" says: "ng5+ng3" with "5+3" pairs ng5 with level 5 and ng3 with level 3.
  ASSERT_EQ(t.Open("araparsernumdicts\t2\naraparserdicname\tng5+ng3\naraparserngramlevel\t5+3\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.p->numDicts, 2u);
  EXPECT_STREQ(t.p->ngramDicts[0], "ng5");
  EXPECT_STREQ(t.p->ngramDicts[1], "ng3");
  // The name array holds one entry more than numDicts, a null that ends it, so it can also be
  // walked without the count.
  EXPECT_EQ(t.p->ngramDicts[2], nullptr);
  EXPECT_EQ(t.p->ngramLevels[0], 5u);
  EXPECT_EQ(t.p->ngramLevels[1], 3u);
  EXPECT_EQ(t.Traces("using dict[1] ng3"), 1u);
  EXPECT_EQ(t.Traces("using ngram levels[0] 5"), 1u);

  TestHeap heap2;
  Parser none(heap2);
  ASSERT_EQ(none.Open(), 0u);
  // No n-gram keys at all is a valid configuration with zero dictionaries; only a list that
  // contradicts its count is an error.
  ASSERT_EQ(none.Start(), 0u);
  EXPECT_EQ(none.p->numDicts, 0u);
  EXPECT_EQ(none.p->ngramDicts, nullptr);
  EXPECT_EQ(none.Traces("WARNING - No ngram dicts, continuing anyway"), 1u);
}

// Names are checked before levels: the third case lacks the level list too, yet the error it
// expects is the one for three names against a count of 2.
TEST(PosParserConfig, InconsistentNgramListsFail) {
  struct Case {
    const char *fecfg;
    TAMR_U32 message;
    const char *key, *value;
  } cases[] = {
      {"araparsernumdicts\t2\n", 68002, "missing keyword:", "araparserdicname"},
      {"araparsernumdicts\t2\naraparserdicname\ta+b\n", 68002, "missing keyword:", "araparserngramlevel"},
      {"araparsernumdicts\t2\naraparserdicname\ta+b+c\n", 68003, "numDicts read in=", "3"},
      {"araparsernumdicts\t2\naraparserdicname\ta+b\naraparserngramlevel\t4\n", 68003, "ngramLevels read=", "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fecfg);
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(c.fecfg), 0u);
    // All four cases return the same code, so only the logged message number and its values tell a
    // missing key (68002) from a wrong count (68003).
    EXPECT_EQ(t.Start(), 0xa0302000u);
    const auto *pub = t.env.log.FindPublic(c.message);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(pub->Value(c.key), c.value);
    if (c.message == 68003) {
      EXPECT_EQ(pub->Value(" numDicts="), "2");
    }
    // A failed start can leave names already read, so ProcessEnd has to work after a failure as
    // well and must leave the array pointer null.
    ASSERT_EQ(tts_kx_posparser_ProcessEnd(t.p), 0u);
    EXPECT_EQ(t.p->ngramDicts, nullptr);
  }
}

// The mode outlives a message. The order of the steps matters: the removed parameter follows mode
// 2, so keeping the value can be told from falling back to 0, and the unknown word follows mode 2
// so that its reset to 0 is visible.
TEST(PosParserConfig, ModeParameterKeepsItsValueWhenAbsent) {
  struct Step {
    const char *value;  // null: the parameter is removed
    TAMR_U32 mode;
  } steps[] = {{"DICT_ONLY", 1}, {"Ngrams_Only", 2}, {nullptr, 2}, {"dict_plus_ngrams", 0},
               {"ngrams_only", 2}, {"something", 0}};
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(), 0u);
  for (const Step &s : steps) {
    if (s.value != nullptr) {
      ASSERT_EQ(t.env.SetParam("araparsermode", s.value), 0u);
    } else {
      ASSERT_EQ(t.env.RemoveParam("araparsermode"), 0u);
    }
    ASSERT_EQ(t.Start(), 0u);
    EXPECT_EQ(t.p->mode, s.mode) << (s.value ? s.value : "(removed)");
    ASSERT_EQ(tts_kx_posparser_ProcessEnd(t.p), 0u);
  }
  // The trace quotes the value as it was given and the search is case sensitive, so the later
  // "ngrams_only" is not counted, and the step with the parameter removed must not trace the old
  // value again.
  EXPECT_EQ(t.Traces("Araparser mode : \"Ngrams_Only\""), 1u);
}

TEST(PosParserConfig, PunctuationRulesAndRewritePairs) {
  TestHeap heap;
  Parser t(heap);
  // A rule reads from_to_KIND_context, with the context optional. Three rules and two rewrite
  // pairs are announced but one of each is left out, to show that gaps are kept as empty entries
  // and do not shift or shorten the arrays.
  ASSERT_EQ(t.Open("araparserpuncclass1\t#\naraparserspacedout\t-\naraparsersmspunc\t*\n" + kParts +
                   "araparserdiacriticlist\tuy\naraparsermapXBI2A\t0\naraparseroldPuncClass\t0\n"
                   "araparsernumpostcorrrules\t3\n"
                   "araparserpostcorr0\tya_yA_ENDWORD\n"
                   "araparserpostcorr1\tb_c_IFNOTFOLLOWEDBY_d_extra\n"
                   "araparsernumecharrewrite\t2\n"
                   "araparserecharrewrite0\ts_$\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  const PosParser &p = *t.p;
  EXPECT_STREQ(p.puncClass1, "#");
  EXPECT_EQ(p.puncClass2, nullptr);
  EXPECT_STREQ(p.spacedOut, "-");
  EXPECT_STREQ(p.smsPunc, "*");
  EXPECT_STREQ(p.diacriticList, "uy");
  EXPECT_EQ(p.mapXBI2A, 0u);
  EXPECT_EQ(p.oldPuncClass, 0u);
  // The count is the announced number, not the number of rule keys found, so code that walks the
  // array must expect entries whose strings are null.
  ASSERT_EQ(p.numPostCorrRules, 3u);
  EXPECT_EQ(p.postCorrRules[0].kind, 1u);
  EXPECT_STREQ(p.postCorrRules[0].from, "ya");
  EXPECT_EQ(p.postCorrRules[0].fromLen, 2u);
  EXPECT_STREQ(p.postCorrRules[0].to, "yA");
  EXPECT_EQ(p.postCorrRules[0].context, nullptr);
  EXPECT_EQ(p.postCorrRules[1].kind, 2u);
  // The context stops at the next underscore: "d_extra" yields "d" with length 1, and the rest is
  // ignored.
  EXPECT_STREQ(p.postCorrRules[1].context, "d");
  EXPECT_EQ(p.postCorrRules[1].contextLen, 1u);
  // A missing rule key: kind 0 and no strings.
  EXPECT_EQ(p.postCorrRules[2].kind, 0u);
  EXPECT_EQ(p.postCorrRules[2].from, nullptr);
  EXPECT_EQ(p.postCorrRules[2].fromLen, 0u);
  ASSERT_EQ(p.numEcharRewrite, 2u);
  EXPECT_EQ(p.echarRewrite[0].from, 's');
  EXPECT_EQ(p.echarRewrite[0].to, '$');
  EXPECT_EQ(p.echarRewrite[1].from, 0u);
  EXPECT_EQ(p.echarRewrite[1].to, 0u);

  ASSERT_EQ(tts_kx_posparser_ProcessEnd(t.p), 0u);
  // The counts go back to zero together with the pointers; a count left at 3 would send a later
  // loop into a freed array.
  EXPECT_EQ(p.numPostCorrRules, 0u);
  EXPECT_EQ(p.postCorrRules, nullptr);
  EXPECT_EQ(p.numEcharRewrite, 0u);
  EXPECT_EQ(p.puncClass1, nullptr);
  // Switched-off flags stay off in the next message.
  EXPECT_EQ(p.mapXBI2A, 0u);
  EXPECT_EQ(p.oldPuncClass, 0u);
}

TEST(PosParserConfig, MissingPartCountsEndTheMessageEarly) {
  TestHeap heap;
  Parser t(heap);
  // With "nrpart_tn" missing, the start still returns 0 but stops there: numParts is already 2,
  // while the diacritic list and the rewrite pairs after it are never read. A return of 0
  // therefore does not mean that every key was taken over.
  ASSERT_EQ(t.Open("araparsernumparts\t2\naraparserdiacriticlist\txy\naraparsernumecharrewrite\t1\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  EXPECT_EQ(t.p->numParts, 2u);
  EXPECT_EQ(t.p->diacriticList, nullptr);
  EXPECT_EQ(t.p->numEcharRewrite, 0u);
}

TEST(PosParserConfig, ProcessEndGivesBackEveryBlock) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open("araparsernumdicts\t1\naraparserdicname\tng\naraparserngramlevel\t4\n"
                   "araparserpuncclass1\t#\naraparserpuncclass2\t@\naraparserpuncclass3\t&\n"
                   "araparserspacedout\t-\naraparsersmspunc\t*\n" +
                   kParts +
                   "araparserdiacriticlist\tuy\naraparsernumpostcorrrules\t1\naraparserpostcorr0\ta_b_ENDWORD_c\n"
                   "araparsernumecharrewrite\t1\naraparserecharrewrite0\ts_$\n"),
            0u);
  // The baseline is taken after Open, so the parser object and the test surroundings are not
  // mistaken for blocks that the message left behind.
  const size_t before = heap.LiveBlocks();
  for (int message = 0; message < 2; ++message) {
    ASSERT_EQ(t.Start(), 0u);
    // Requiring more than ten new blocks makes sure the configuration really was read; otherwise
    // the equality after ProcessEnd would prove nothing.
    EXPECT_GT(heap.LiveBlocks(), before + 10);
    ASSERT_EQ(tts_kx_posparser_ProcessEnd(t.p), 0u);
    EXPECT_EQ(heap.LiveBlocks(), before);
  }
}

TEST(PosParserConfig, FaultSweepOverAMessage) {
  kxtest::FaultSweep(
      [](TestHeap &heap) -> TAMR_ERROR {
        Parser t(heap);
        TAMR_ERROR e = t.Open("araparsernumdicts\t2\naraparserdicname\ta+b\naraparserngramlevel\t4+3\n"
                              "araparserpuncclass1\t#\n" +
                              kParts +
                              "araparserdiacriticlist\tuy\naraparsernumpostcorrrules\t2\n"
                              "araparserpostcorr0\ta_b_ENDWORD_c\naraparserpostcorr1\tx_y\n"
                              "araparsernumecharrewrite\t1\naraparserecharrewrite0\ts_$\n");
        if (e != 0) return e;
        // On an early return the fixture's destructor still calls ProcessEnd and Close, and that
        // is where the blocks of a half-finished start are released.
        if ((e = t.Start()) != 0) return e;
        // The destructor calls ProcessEnd once more after this one, so ending a message twice must
        // do no harm.
        return tts_kx_posparser_ProcessEnd(t.p);
      },
      100000, true);
}

TEST(PosParserConfig, PosMapTakesValuesWithTwoBars) {
  TestHeap heap;
  Parser t(heap);
  // The key stands before the first bar and the value between the two: "VB|VERB|x" gives VB=VERB
  // and drops the x. "bad|" has one bar and is skipped without stopping the entry after it.
  ASSERT_EQ(t.Open("araposmap\tNN|NOUN|\naraposmap\tVB|VERB|x\naraposmap\tbad|\naraposmap\tJJ|ADJ|\n"), 0u);
  IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString, tts_kx_zmitmap_ElemCompareKeysString,
             tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString};
  // No message is started here; the test creates the map itself, and getPosMap only fills it.
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(t.env.Record()->pHeap, 0, &t.p->posMap, elem), 0u);
  ASSERT_EQ(tts_kx_posparser_getPosMap(t.p), 0u);
  std::string visited;
  zmitmap_iterator *it = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(t.p->posMap, nullptr, 0, &it), 0u);
  void *k = nullptr, *v = nullptr;
  while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0)
    visited += std::string(static_cast<char *>(k)) + "=" + static_cast<char *>(v) + " ";
  tts_kx_zmitmap_IteratorClose(it);
  // The iterator returns the keys in sorted order, which is why JJ comes first although it was
  // added last.
  EXPECT_EQ(visited, "JJ=ADJ NN=NOUN VB=VERB ");
  tts_kx_zmitmap_ObjClose(t.p->posMap);
  // The test has closed the map itself, so the field is cleared before the fixture's destructor
  // hands the parser to ProcessEnd and Close.
  t.p->posMap = nullptr;
}

}  // namespace
