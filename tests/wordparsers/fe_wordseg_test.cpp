// The Chinese word-segmentation component: regions and entries, the
// annotations and units of words, the input layers in both modes, a
// missing grammar, empty input; the result of real grammars applied to the
// text and markers (splits, joins, fall-backs to the backup); the shared
// counter, handles and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_heap.h"
#include "wordseg_fixture.h"

namespace {

using wstest::Hexa;
using wstest::Mk;
using wstest::Sentence;
using wstest::Word;
using wstest::WordSeg;

// The stand-in grammar: leaves the layers as they are.
void Identity(WordSeg &w) {
  // Returning 0 without touching a layer lets the component's own input layers be compared, and
  // leaves text and markers free of grammar changes.
  w.depes.AddModule("word_segmentation", [](kxtest::FakeDepes &) -> TAMR_ERROR { return 0; });
}

// The input layers of the last run, "0:..." to "3:...".
std::vector<std::string> LastLayers(const WordSeg &w, size_t layers) {
  // The recorded sets cover earlier runs too, so the wanted ones are taken from the end. Too few
  // sets give an empty list, which the callers' comparisons then report as a failure.
  const auto &sets = w.depes.Sets();
  if (sets.size() < layers) return {};
  return std::vector<std::string>(sets.end() - (long)layers, sets.end());
}

// The letters in the expected layer are n for normal, s for spelling, p for phonetic input, l for
// latin and t for typed pinyin, one per byte of text; blanks stay blanks.
struct RegionRow {
  const char *name;
  std::string text;
  std::vector<MarkerT> markers;
  std::string layer1;  // region letters: no word markers, so all gap columns
};

TEST(FeWordSeg, RegionsFromMarkers) {
  // A region set by SET_TN or SET_LANG runs to the next marker of its kind, or to the end of the
  // text. Input type 43 uses its own length instead: position 0 with length 2 gives "pp nn". The
  // type 16 marker claims 9 bytes from 3, but the text ends at 5, so just two columns are marked.
  const RegionRow rows[] = {
      {"plain text is normal", "ab cd", {}, "nn nn"},
      {"SET_TN spell", "ab cd", {Mk(MARKER_SET_TN, 3, 0, "spell")}, "nn ss"},
      {"SET_TN Spell is no spelling", "ab cd", {Mk(MARKER_SET_TN, 3, 0, "Spell")}, "nn nn"},
      {"spell up to the next SET_TN",
       "ab cd ef",
       {Mk(MARKER_SET_TN, 0, 0, "spell"), Mk(MARKER_SET_TN, 3, 0, "normal")},
       "ss nn nn"},
      {"SET_PHON", "ab cd", {Mk(MARKER_SET_PHON, 3, 0, "x")}, "nn pp"},
      {"SET_LANG latin to the next SET_LANG",
       "ab cd ef",
       {Mk(MARKER_SET_LANG, 0, 0, "latin"), Mk(MARKER_SET_LANG, 3, 0, "chn")},
       "ll nn nn"},
      {"input type 43 marks its own span",
       "ab cd",
       {Mk(MARKER_SET_TYPE_OF_INPUT, 0, 2, nullptr, 43)},
       "pp nn"},
      {"input type 16 is typed pinyin", "ab cd", {Mk(MARKER_SET_TYPE_OF_INPUT, 3, 9, nullptr, 16)}, "nn tt"},
      {"other input types change nothing",
       "ab cd",
       {Mk(MARKER_SET_TYPE_OF_INPUT, 0, 2, nullptr, 15)},
       "nn nn"},
  };
  for (const RegionRow &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    WordSeg w(heap);
    Identity(w);
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Start(), 0u);
    w.Run(row.text, Sentence(row.text, row.markers));
    EXPECT_EQ(w.outText, row.text);
    const auto layers = LastLayers(w, 4);
    // Stops here if fewer than four layers were recorded, before the list is indexed.
    ASSERT_EQ(layers.size(), 4u);
    // No word here has codes, so the code layer is filled with the region letters and the next
    // layer is the plain text.
    EXPECT_EQ(layers[0], "0:" + row.layer1);
    EXPECT_EQ(layers[1], "1:" + row.text);
  }
}

TEST(FeWordSeg, NothingNormalPassesWithoutGrammarRun) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  Identity(w);
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  // Counted after Start, since the probe at process start is already a grammar run.
  const size_t runs = w.depes.Executed().size();
  const std::string text = "ab\\x cd";
  const auto in = Sentence(text, {Mk(MARKER_SET_LANG, 0, 0, "latin"), Word(0, 4), Word(5, 2)});
  // In these strings W0:4r0/4 is a word at position 0 of length 4, with its reference position and
  // length after the r. The values are those that went in.
  EXPECT_EQ(w.Run(text, in), "2@0:7 36@0:0 W0:4r0/4 W5:2r5/2");
  EXPECT_EQ(w.outText, text);  // annotations stay outside normal text
  EXPECT_EQ(w.depes.Executed().size(), runs);
}

// One sentence and the layers the grammar should be given for it. The number of expected layers
// also decides how many recorded ones are compared: four in pinyin mode, three in character mode.
struct LayerRow {
  const char *name;
  bool backtrans;
  std::string text;
  std::vector<MarkerT> markers;
  std::string outText;
  std::vector<std::string> layers;
};

TEST(FeWordSeg, InputLayers) {
  // Columns must line up across the layers, so a unit is as wide as its longest entry and the rest
  // is filled with "~"; "*" divides units of one word, a blank divides words. "ni3" has 3 bytes
  // and its code 604f has 4, so it becomes "ni3~"; "zhong1" has 6, so its code becomes "2d4e~~".
  // Two syllables against three codes cannot be paired and stay one unit of 12 columns. In
  // character mode a column is a character, not a byte, so the five columns of the first layer
  // face "n~~ ~".
  const LayerRow rows[] = {
      {"two words, syllables and a gap",
       false,
       "ni3hao3 ma5",
       {Word(0, 7), Hexa(0, "604f7d59"), Word(8, 3), Hexa(8, "1754")},
       "ni3hao3 ma5",
       {"0:604f*7d59 1754", "1:ni3~*hao3 ma5~", "2:~~~~~~~~~ ~~~~", "3:~~~~~~~~~ ~~~~"}},
      {"annotations: POS and attribute on the first unit, text keeps the word",
       false,
       "zhong1guo2\\n\\attr",
       {Word(0, 17), Hexa(0, "2d4efd56")},
       "zhong1guo2",
       {"0:2d4e~~*fd56", "1:zhong1*guo2", "2:n~~~~~~~~~~", "3:attr~~~~~~~"}},
      {"a word without code is one unit with an empty code column",
       false,
       "ab1 ni3",
       {Word(0, 3), Word(4, 3), Hexa(4, "604f")},
       "ab1 ni3",
       {"0:~~~ 604f", "1:ab1 ni3~", "2:~~~ ~~~~", "3:~~~ ~~~~"}},
      {"syllables that do not match the codes: one unit with all codes",
       false,
       "zhong1guo2",
       {Word(0, 10), Hexa(0, "2d4efd56aaaa")},
       "zhong1guo2",
       {"0:2d4efd56aaaa", "1:zhong1guo2~~", "2:~~~~~~~~~~~~", "3:~~~~~~~~~~~~"}},
      {"Bopomofo: one unit whatever the syllables",
       false,
       "\xe3\x84\x85\xe3\x84\x86",
       {Word(0, 6), Hexa(0, "05310631")},
       "\xe3\x84\x85\xe3\x84\x86",
       {"0:05310631", "1:\xe3\x84\x85\xe3\x84\x86~~~~~~", "2:~~~~~~~~", "3:~~~~~~~~"}},
      {"one-byte word that is no pinyin",
       false,
       "a ni3",
       {Word(0, 1), Hexa(0, "6100"), Word(2, 3), Hexa(2, "604f")},
       "a ni3",
       {"0:6100 604f", "1:a~~~ ni3~", "2:~~~~ ~~~~", "3:~~~~ ~~~~"}},
      {"erhua apostrophe ends a syllable",
       false,
       "huar'",
       {Word(0, 5), Hexa(0, "b18a")},
       "huar'",
       {"0:b18a~", "1:huar'", "2:~~~~~", "3:~~~~~"}},
      {"character mode: characters, POS and attribute layers",
       true,
       "\xe4\xb8\xad\xe5\x9b\xbd\\n \xe5\xa5\xbd",
       {Word(0, 8), Hexa(0, "2d4efd56"), Word(9, 3), Hexa(9, "7d59")},
       "\xe4\xb8\xad\xe5\x9b\xbd \xe5\xa5\xbd",
       {"0:\xe4\xb8\xad*\xe5\x9b\xbd \xe5\xa5\xbd", "1:n~~ ~", "2:~~~ ~"}},
  };
  for (const LayerRow &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    WordSeg w(heap);
    Identity(w);
    ASSERT_EQ(w.Open(row.backtrans), 0u);
    ASSERT_EQ(w.Start(), 0u);
    w.Run(row.text, Sentence(row.text, row.markers));
    EXPECT_EQ(w.outText, row.outText);
    EXPECT_EQ(LastLayers(w, row.layers.size()), row.layers);
    // Checks the recorded sets of the whole life of the component, the probe at process start
    // included: a fourth layer must never be set in character mode.
    if (row.backtrans) {
      for (const auto &s : w.depes.Sets()) EXPECT_NE(s.substr(0, 2), "3:");
    }
  }
}

TEST(FeWordSeg, AnnotationsAreTracedAndRemovedWithTheMarkersMoved) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  Identity(w);
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  const std::string text = "zhong1guo2\\n\\attr ren2";
  // The first word covers its annotations: 10 bytes of pinyin, 2 for "\n" and 5 for "\attr" make
  // 17, so the blank is at 17 and "ren2" at 18.
  const auto in = Sentence(text, {Word(0, 17), Hexa(0, "2d4efd56"), Word(18, 4), Hexa(18, "ba4e")});
  // Seven annotation bytes go, so the sentence shrinks from 22 to 15, the first word from 17 to
  // 10, and the second moves from 18 to 11. The reference values after the r keep pointing at the
  // input as it was.
  EXPECT_EQ(w.Run(text, in), "2@0:15 W0:10r0/17 H0'2d4efd56'r0/16 W11:4r18/4 H11'ba4e'r18/8");
  EXPECT_EQ(w.outText, "zhong1guo2 ren2");
  EXPECT_EQ(w.Logged("pos _n_"), 1u);
  EXPECT_EQ(w.Logged("attr _attr_"), 1u);
  // Tone digits are marked in the hex string.
  EXPECT_EQ(w.Logged("HEXS:      x   x    x"), 2u);
}

TEST(FeWordSeg, AnnotationsOfSpelledWordsWithoutEntryAreRemovedToo) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  Identity(w);
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  const std::string text = "ni3 ab\\x";
  // The spelling region starts at 4, so "ab\x" is not a normal word and gets no entry. Its
  // annotation has to go all the same, or it would be read out.
  const auto in = Sentence(text, {Mk(MARKER_SET_TN, 4, 0, "spell"), Word(0, 3), Hexa(0, "604f"), Word(4, 4)});
  w.Run(text, in);
  EXPECT_EQ(w.outText, "ni3 ab");
}

TEST(FeWordSeg, MalformedAnnotationFailsTheSentence) {
  // A word can carry a part of speech and an attribute, so a third annotation is one too many; the
  // second text has an annotation with no word in front of it.
  for (const std::string text : {"a1\\b\\c\\d", "\\n a1"}) {
    SCOPED_TRACE(text);
    kxtest::TestHeap heap;
    WordSeg w(heap);
    Identity(w);
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Start(), 0u);
    TAMR_ERROR e = 0;
    w.Run(text, Sentence(text, {Word(0, (TAMR_U32)text.size()), Hexa(0, "3100")}), &e);
    EXPECT_EQ(e, KX_WORDSEG_ERR_FAILED);
    const auto *p = w.env.log.FindPublic(KX_WORDSEG_MSG_BAD_ANNOTATION);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value("at input position"), "0");
    // The sentence is dropped as a whole; no partly stripped text may reach the output.
    EXPECT_TRUE(w.outText.empty());
  }
}

TEST(FeWordSeg, SetHexaWithoutWordKeepsEveryWordOneUnit) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  Identity(w);
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  const std::string text = "ni3hao3 ma5";
  // The code marker at 8 has no word marker to belong to.
  w.Run(text, Sentence(text, {Word(0, 7), Hexa(0, "604f7d59"), Hexa(8, "1754")}));
  EXPECT_EQ(w.Public(KX_WORDSEG_MSG_RESTORE), 1u);
  // After the mismatch "ni3hao3" is no longer divided: its two codes stand together without "*".
  // "ma5" has no word entry, so its columns hold the region letter.
  EXPECT_EQ(LastLayers(w, 4)[0], "0:604f7d59 nnn");
  EXPECT_EQ(w.outText, text);
}

TEST(FeWordSeg, OverlongUnitsFailTheSentence) {
  // A unit of 64 bytes; and a word of 65 syllables, more than the syllable
  // parser records, which stays one unit (130 bytes).
  std::string many;
  std::string codes;
  // The comma joins both appends into the one loop body, keeping syllables and codes equal in
  // number.
  for (int i = 0; i < 65; ++i) many += "a1", codes += "3100";
  // The first text is a single unit of exactly 64 bytes, so 64 is already too long. In the second
  // the codes match the syllables in number, so the length of the undivided word is what makes it
  // fail.
  for (const auto &[text, hex] :
       {std::pair{std::string(64, 'a'), std::string("6100")}, std::pair{many, codes}}) {
    SCOPED_TRACE(text.size());
    kxtest::TestHeap heap;
    WordSeg w(heap);
    Identity(w);
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Start(), 0u);
    TAMR_ERROR e = 0;
    w.Run(text, Sentence(text, {Word(0, (TAMR_U32)text.size()), Hexa(0, hex.c_str())}), &e);
    EXPECT_EQ(e, KX_WORDSEG_ERR_FAILED);
    const auto *p = w.env.log.FindPublic(KX_WORDSEG_MSG_TOO_LONG);
    ASSERT_NE(p, nullptr);
    // The message gives the length in bytes, "64" and "130", not in syllables.
    EXPECT_EQ(p->Value("trying to handle pinyin word length"), std::to_string(text.size()));
  }
}

// Calls the parser directly. It returns the number of syllables and writes the end offset of each
// into the component's ends array; a text that does not divide completely gives 0.
TEST(FeWordSeg, SyllableParser) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  ASSERT_EQ(w.Open(), 0u);
  FeWordSeg *c = w.Object();
  struct Row {
    const char *text;
    TAMR_U32 count;
    std::vector<TAMR_U16> ends;
  };
  // An end is the offset just after the syllable: "zhong1guo2" gives 6 and 10. "ni3hao" gives 0
  // and not 1, because its last part lacks a tone digit. Tones 0 and 7 and capital letters are
  // refused, a digit alone passes, and an apostrophe is accepted after "r" but not after "a".
  const Row rows[] = {
      {"zhong1guo2", 2, {6, 10}},
      {"huar'", 1, {5}},
      {"5", 1, {1}},
      {"ni3hao", 0, {}},
      {"ni7", 0, {}},
      {"Ni3", 0, {}},
      {"ni0", 0, {}},
      {"", 0, {}},
      {"r'", 1, {2}},
      {"a'", 0, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(wordSeg_GetOrthPinyinWords(c, row.text, (TAMR_U32)strlen(row.text)), row.count);
    for (size_t i = 0; i < row.ends.size(); ++i) EXPECT_EQ(c->ends[i], row.ends[i]);
  }
  // Counts beyond the recorded ends are still counted.
  std::string many;
  for (int i = 0; i < 70; ++i) many += "a1";
  // The count goes on to 70 while the ends stop at index 63, where 64 syllables of 2 bytes give
  // 128. A caller must therefore compare the count with the array size before using the ends.
  EXPECT_EQ(wordSeg_GetOrthPinyinWords(c, many.c_str(), (TAMR_U32)many.size()), 70u);
  EXPECT_EQ(c->ends[63], 128u);
  c->charMode = 1;
  // In character mode the parser counts UTF-8 characters: 3 + 1 + 3 bytes are three characters,
  // the last ending at 7. The literal is split because "\xad" followed directly by "a" would be
  // read as one longer hex escape.
  EXPECT_EQ(wordSeg_GetOrthPinyinWords(c,
                                       "\xe4\xb8\xad"
                                       "a\xe5\x9b\xbd",
                                       7),
            3u);
  EXPECT_EQ(c->ends[2], 7u);
  c->charMode = 0;
  // Despite its name the function respects letter case, and it compares only as far as the second
  // string reaches: "spell:x" matches "spell", but the shorter "sp" does not.
  EXPECT_EQ(tts_kx_wordSeg_stricmp("spell:x", "spell"), 0);
  EXPECT_NE(tts_kx_wordSeg_stricmp("Spell", "spell"), 0);
  EXPECT_NE(tts_kx_wordSeg_stricmp("sp", "spell"), 0);
}

TEST(FeWordSeg, MissingGrammarIsTracedOncePerRequestAndAnnotationsStillGo) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  // Two sentences in the same request: the second must not write the trace line again, and each
  // must still lose its annotation.
  for (int i = 0; i < 2; ++i) {
    const std::string text = "ni3\\v";
    w.Run(text, Sentence(text, {Word(0, 5), Hexa(0, "604f")}));
    EXPECT_EQ(w.outText, "ni3");
  }
  EXPECT_EQ(w.Logged("depes grammar word_segmentation not present"), 1u);
  // The count stays at 1 after both sentences, so a grammar found missing at the start is not
  // tried again for each sentence.
  EXPECT_EQ(w.depes.Executed().size(), 1u);  // ProcessStart's probe only
}

TEST(FeWordSeg, GrammarFailureFailsTheSentence) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  // False while Start runs its probe, so the grammar counts as present; switched on afterwards, it
  // makes the sentence itself fail.
  bool fail = false;
  w.depes.AddModule("word_segmentation",
                    [&fail](kxtest::FakeDepes &) -> TAMR_ERROR { return fail ? KX_DEPES_ERR_RUN : 0; });
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  fail = true;
  TAMR_ERROR e = 0;
  w.Run("ni3", Sentence("ni3", {Word(0, 3), Hexa(0, "604f")}), &e);
  // The grammar's own error code comes back unchanged, not replaced by the component's general
  // failure code.
  EXPECT_EQ(e, KX_DEPES_ERR_RUN);
  const auto *p = w.env.log.FindPublic(KX_WORDSEG_MSG_GRAMMAR_FAILED);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("functionName"), "word_segmentation");
}

TEST(FeWordSeg, InconsistentGrammarOutputIsIgnored) {
  struct Row {
    const char *name;
    std::string layer2;
    TAMR_U32 message;
  };
  // The input layer for "ni3hao3" is "ni3~*hao3", 9 columns. The first row returns 8 columns; the
  // second keeps 9 but has a blank where the code layer still has "*". Columns are paired by
  // position, so neither result can be applied.
  const Row rows[] = {
      {"layer 2 one character short", "ni3*hao3", KX_WORDSEG_MSG_LAYER_LENGTH},
      {"separator moved in layer 2", "ni3~ hao3", KX_WORDSEG_MSG_LAYER_SEPARATOR},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    WordSeg w(heap);
    const std::string l2 = row.layer2;
    w.depes.AddModule("word_segmentation", [l2](kxtest::FakeDepes &d) -> TAMR_ERROR {
      // The guard leaves runs without a first layer alone, so the bad result appears only for a
      // real sentence.
      if (!d.Layer(0).empty()) d.SetLayer(1, l2);
      return 0;
    });
    ASSERT_EQ(w.Open(), 0u);
    ASSERT_EQ(w.Start(), 0u);
    const std::string text = "ni3hao3";
    // The sentence still succeeds, with text and markers as they came in.
    EXPECT_EQ(w.Run(text, Sentence(text, {Word(0, 7), Hexa(0, "604f7d59")})),
              "2@0:7 W0:7r0/7 H0'604f7d59'r0/16");
    EXPECT_EQ(w.outText, text);
    EXPECT_EQ(w.Public(row.message), 1u);
  }
}

TEST(FeWordSeg, EmptyInput) {
  // Runs once as an ordinary pipeline and once with the mode parameter set to "internal", which
  // has to be in place before Start.
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    kxtest::TestHeap heap;
    WordSeg w(heap);
    Identity(w);
    ASSERT_EQ(w.Open(), 0u);
    if (nested) {
      ASSERT_EQ(w.env.SetParam("clcpppipelinemode", "internal"), 0u);
    }
    ASSERT_EQ(w.Start(), 0u);
    // A value that neither expected result uses here, so a Process call that forgets to write the
    // result is noticed.
    TAMR_U32 result = 99;
    EXPECT_EQ(w.env.Process(0, &result), 0u);
    // Without input the ordinary pipeline asks for more, while the internal one reports that it is
    // done.
    EXPECT_EQ(result, nested ? (TAMR_U32)KX_RESULTS_FULL : (TAMR_U32)KX_RESULTS_NONE_NEED_MORE_INPUT);
    // Markers without text pass through unchanged; the end closes the output.
    const MarkerT m = Mk(MARKER_SET_TN, 0, 0, "spell");
    ASSERT_EQ(w.env.FeedInput(0, &m, sizeof m), 0u);
    EXPECT_EQ(w.env.Process(0, &result), 0u);
    EXPECT_EQ(result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(wstest::Short(w.env.TakeMarkerTs(1)), "21@0:0");
    // Both inputs must have ended before the output may close.
    ASSERT_EQ(w.env.EndInput(), 0u);
    ASSERT_EQ(w.env.EndExtraInput(0), 0u);
    EXPECT_EQ(w.env.Process(0, &result), 0u);
    EXPECT_EQ(w.env.OutputEnded(0), 1u);
  }
}

TEST(FeWordSeg, CounterZeroGetsTheNetGrowth) {
  kxtest::TestHeap heap;
  WordSeg w(heap);
  Identity(w);
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.Start(), 0u);
  // A start value other than 0 shows that the growth is added to the counter and does not replace
  // it.
  w.depes.SetValue(0, 100);
  const std::string text = "ni3\\n\\x hao3";
  w.Run(text, Sentence(text, {Word(0, 7), Hexa(0, "604f"), Word(8, 4), Hexa(8, "7d59")}));
  EXPECT_EQ(w.outText, "ni3 hao3");
  // "\n" and "\x" take 4 bytes away, 12 down to 8, so the growth is negative and 100 becomes 96.
  EXPECT_EQ(w.Inserted(), 96u);
}

// ---- the grammar's result, with real grammars ----

const char *const kSplit = R"(layers 4
gram split1
rule 5 "*" | | | " "
gram split2
layerrule 2 2
rule 5 "*" | | | " "
module word_segmentation split1 split2
)";

// The same change is made twice, join2 working on the second layer under its layerrule. If just
// one layer changed, the separators would disagree and the result would be ignored, as the test of
// inconsistent output shows. kSplit is built the same way.
const char *const kJoin = R"(layers 4
gram join1
rule 5 " " | | | "*"
gram join2
layerrule 2 2
rule 5 " " | | | "*"
module word_segmentation join1 join2
)";

// One sentence run through a real grammar. A restored count of 1 means the result was refused and
// the sentence must come out as it went in.
struct ApplyRow {
  const char *name;
  const char *grammar;
  bool backtrans;
  std::string text;
  std::vector<MarkerT> markers;
  std::string outText;
  std::string outMarkers;  // empty: as they came
  TAMR_U32 restored;       // 61005 messages
};

TEST(FeWordSeg, ResultAppliedToTextAndMarkers) {
  std::string longA, longB, hexA, hexB;
  // Five syllables of 7 bytes make 35 bytes per word, well under the limit of 64. Joined they have
  // 70, so it is the join alone that breaks the limit.
  for (int i = 0; i < 5; ++i) longA += "zhuang1", longB += "chuang2", hexA += "1a59", hexB += "0a5e";
  const std::string longText = longA + " " + longB;
  // Words the grammar leaves alone keep their reference values; a rebuilt word gets new ones,
  // counted as two per code. In the split, "zhong1" becomes W4:6r4/2 and "guo2" W11:4r6/2, since
  // the inserted blank moves the second word from 10 to 11. A joined word of two codes gets r0/4,
  // and so does "zhong1guo3", whose codes stay the same although its tone changed.
  const ApplyRow rows[] = {
      {"a grammar that changes nothing rebuilds no marker",
       "layers 4\nmodule word_segmentation\n",
       false,
       "zhong1guo2 ren2",
       {Word(0, 10), Hexa(0, "2d4efd56"), Word(11, 4), Hexa(11, "ba4e")},
       "zhong1guo2 ren2",
       "",
       0},
      {"a boundary inside a word makes two words of one code each",
       kSplit,
       false,
       "ni3 zhong1guo2",
       {Word(0, 3), Hexa(0, "604f"), Word(4, 10), Hexa(4, "2d4efd56")},
       "ni3 zhong1 guo2",
       "2@0:15 W0:3r0/3 H0'604f'r0/8 W4:6r4/2 H4'2d4e'r4/2 W11:4r6/2 H11'fd56'r6/2",
       0},
      {"two words joined are one word of two codes",
       kJoin,
       false,
       "ni3 hao3",
       {Word(0, 3), Hexa(0, "604f"), Word(4, 4), Hexa(4, "7d59")},
       "ni3hao3",
       "2@0:7 W0:7r0/4 H0'604f7d59'r0/4",
       0},
      {"a join above 64 bytes falls back to the backup",
       kJoin,
       false,
       longText,
       {Word(0, 35), Hexa(0, hexA.c_str()), Word(36, 35), Hexa(36, hexB.c_str())},
       longText,
       "",
       1},
      {"any change in character mode falls back",
       "layers 3\ngram g\nrule 5 \"\xe4\xb8\xad\" | | | \"\xe5\xa5\xbd\"\n"
       "module word_segmentation g\n",
       true,
       "\xe4\xb8\xad\xe5\x9b\xbd",
       {Word(0, 6), Hexa(0, "2d4efd56")},
       "\xe4\xb8\xad\xe5\x9b\xbd",
       "",
       1},
      {"a replacement that is no pinyin falls back",
       "layers 4\ngram g\nlayerrule 2 2\nrule 5 \"guo2\" | | | \"guoo\"\n"
       "module word_segmentation g\n",
       false,
       "zhong1guo2",
       {Word(0, 10), Hexa(0, "2d4efd56")},
       "zhong1guo2",
       "",
       1},
      {"a new tone replaces the syllable and rebuilds the word",
       "layers 4\ngram g\nlayerrule 2 2\n"
       "rule 5 \"guo2\" | | | \"guo3\"\nmodule word_segmentation g\n",
       false,
       "zhong1guo2 ren2",
       {Word(0, 10), Hexa(0, "2d4efd56"), Word(11, 4), Hexa(11, "ba4e")},
       "zhong1guo3 ren2",
       "2@0:15 W0:10r0/4 H0'2d4efd56'r0/4 W11:4r11/4 H11'ba4e'r11/8",
       0},
  };
  for (const ApplyRow &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    WordSeg w(heap);
    ASSERT_EQ(w.Open(row.backtrans, row.grammar), 0u);
    ASSERT_EQ(w.Start(), 0u);
    const auto in = Sentence(row.text, row.markers);
    const std::string out = w.Run(row.text, in);
    EXPECT_EQ(w.outText, row.outText);
    // An empty expectation means the input markers themselves, so they are turned into the output
    // form and compared as strings.
    if (!row.outMarkers.empty()) {
      EXPECT_EQ(out, row.outMarkers);
    } else {
      // Exactly the markers that came in.
      std::vector<kxtest::PpMarker> same;
      for (const MarkerT &m : in) {
        kxtest::PpMarker p;
        p.type = m.type, p.refPos = m.refPos, p.refLen = m.refLen, p.curPos = m.curPos, p.curLen = m.curLen;
        // Only code markers carry their string into the comparison; for the others, type and
        // positions are compared.
        if (m.type == MARKER_SET_HEXA) p.text = m.arg.str;
        same.push_back(p);
      }
      EXPECT_EQ(out, wstest::Short(same));
    }
    EXPECT_EQ(w.Public(KX_WORDSEG_MSG_RESTORE), row.restored);
    if (row.restored != 0) {
      EXPECT_EQ(w.Logged("!! Restoring backup as post-processing fails !!"), 1u);
    }
    // The difference is taken in unsigned arithmetic: a split gives 1, a join wraps round to the
    // unsigned form of -1. Rows that fall back must leave the counter at 0.
    EXPECT_EQ(w.Inserted(), (TAMR_U32)(row.outText.size() - row.text.size()));
  }
}

// A unit that reaches past the end of the text (layers and text out of
// step) fails the sentence instead of reading beyond it.
TEST(FeWordSeg, ShrinkingUnitPastTheTextEndFailsTheSentence) {
  // The sentence state is filled in by hand, because text and layers that disagree like this are
  // easier to set up than to provoke through Process.
  kxtest::TestHeap heap;
  WordSeg w(heap);
  ASSERT_EQ(w.Open(), 0u);
  FeWordSeg *c = w.Object();
  KxHeap *h = w.env.Record()->pHeap;
  // Copies come from the component's own heap, since the close will free them there. The added
  // byte holds the terminating zero.
  auto dup = [h](const std::string &s) {
    char *d = static_cast<char *>(tts_kx_heap_Alloc(h, s.size() + 1));
    memcpy(d, s.c_str(), s.size() + 1);
    return d;
  };
  c->orth = dup("ni3");
  c->region = dup("nnn");
  c->hex = dup("  x");
  c->orthLen = c->orthCap = 3;
  c->mk = tts_kx_heap_New<MarkerT>(h, 4);
  c->mk[0] = Mk(MARKER_SENTENCE_BOUNDARY, 0, 3);
  // The word marker starts at 1 while the entry below holds the full "ni3". Its one unit is 3
  // bytes long, so it would end at 4 in a text of 3 bytes.
  c->mk[1] = Word(1, 2);
  c->mk[2] = Hexa(1, "604f");
  c->nMk = 3;
  c->mkCap = 4;
  c->entries = tts_kx_heap_New<WordSegEntry>(h, 1);
  // An index into the marker array: this entry belongs to the word marker, and its code marker
  // follows directly.
  c->entries[0].marker = 1;
  c->entries[0].text = dup("ni3");
  c->entries[0].hex = dup("604f");
  c->entries[0].units = 1;
  c->entries[0].ends = tts_kx_heap_New<TAMR_U16>(h, 1);
  c->entries[0].ends[0] = 3;
  c->nEntries = 1;
  c->in[0] = dup("604f");
  c->in[1] = dup("ni3~");
  c->inLen[0] = c->inLen[1] = 4;
  // The second layer shortens the unit from "ni3" to "n2", so the text behind it would have to
  // move up. Both results are local strings that the component merely points to, which is why the
  // pointers are cleared before the close.
  const std::string out1 = "604f", out2 = "n2~~";
  c->out1 = out1.c_str();
  c->out2 = out2.c_str();
  c->out1Len = c->out2Len = 4;
  TAMR_U32 failed = 0;
  EXPECT_EQ(wordSeg_processDepesOutput(c, &failed), KX_WORDSEG_ERR_FAILED);
  const auto *p = w.env.log.FindPublic(KX_WORDSEG_MSG_RESTORE);
  ASSERT_NE(p, nullptr);
  // The reported position is the word's start in the text, taken from its marker.
  EXPECT_EQ(p->Value("incorrect position detected : pos"), "1");
  EXPECT_EQ(w.Public(KX_WORDSEG_MSG_APPLY), 1u);
  // The component's close frees what the sentence holds.
  c->out1 = c->out2 = nullptr;
}

// Markers that do not fit the text (past its end, before the sentence,
// overlapping words, odd or missing codes) are passed over or fall back;
// nothing is read outside the text, the layers or the codes.
TEST(FeWordSeg, MarkersThatDoNotFitTheText) {
  // The text below has 14 bytes, so the words at 0 and 40 and the region at 90 reach or lie beyond
  // it. The codes include an odd number of digits and "zz", which is not hexadecimal, and the word
  // at 2 overlaps the one at 0. The last marker has a length close to the top of the 32-bit range.
  std::vector<MarkerT> hostile = {Word(0, 500),
                                  Hexa(0, "2d4efd5"),
                                  Word(2, 3),
                                  Hexa(2, "zz"),
                                  Word(40, 2),
                                  Hexa(40, "604f"),
                                  Mk(MARKER_SET_TN, 90, 0, "spell"),
                                  Mk(MARKER_SET_TYPE_OF_INPUT, 3, 0xFFFFFFF0u, nullptr, 43)};
  MarkerT before = Word(0, 2);
  before.curPos = 3;  // before the sentence's own marker
  hostile.push_back(before);
  MarkerT nullHex = Hexa(6, "x");
  // A code marker without any string, placed right behind its word marker, so the word looks
  // complete until the string is read.
  nullHex.arg.str = nullptr;
  hostile.push_back(Word(6, 4));
  hostile.push_back(nullHex);
  // Both grammars are used because one lengthens the text and the other shortens it, so positions
  // are moved in both directions.
  for (const char *grammar : {kSplit, kJoin}) {
    kxtest::TestHeap heap;
    WordSeg w(heap);
    ASSERT_EQ(w.Open(false, grammar), 0u);
    ASSERT_EQ(w.Start(), 0u);
    const std::string text = "zhong1guo2 ni3";
    TAMR_ERROR e = 0;
    w.Run(text, Sentence(text, hostile), &e);
    // Markers that do not fit must not fail the sentence; the text still has to come out.
    EXPECT_EQ(e, 0u);
    EXPECT_FALSE(w.outText.empty());
  }
}

TEST(FeWordSeg, HandlesAndInterface) {
  const void *table = nullptr;
  // Interface version 1 is the one supported; asking for 2 is refused with an error.
  EXPECT_EQ(tts_kx_fe_word_seg_GetInterface(2, &table), KX_WORDSEG_ERR_NOT_SUPPORTED);
  ASSERT_EQ(tts_kx_fe_word_seg_GetInterface(1, &table), 0u);
  // The check value is right but the pointer is null, so a handle test that looked at the check
  // value alone would let it through.
  const KX_HSAFE bad{nullptr, KX_WORDSEG_CHECK};
  TAMR_U32 result = 0;
  EXPECT_EQ(tts_kx_fe_word_seg_ObjClose(bad), KX_WORDSEG_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_word_seg_ObjReopen(bad), KX_WORDSEG_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_word_seg_ProcessStart(bad, KX_HSAFE{}), KX_WORDSEG_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_word_seg_Process(bad, KX_HSAFE{}, &result), KX_WORDSEG_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_word_seg_ProcessEnd(bad), KX_WORDSEG_ERR_INVALID_HANDLE);
  // The open reports a bad argument and not a bad handle, because there is no component object yet
  // to check.
  EXPECT_EQ(tts_kx_fe_word_seg_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), KX_WORDSEG_ERR_INVALID_ARG);
  kxtest::TestHeap heap;
  WordSeg w(heap);
  // A failing dictionary lookup ends the open, and its code reaches the caller unchanged.
  w.env.dictionary.FailWith(0x8ab02004);
  EXPECT_EQ(w.Open(), 0x8ab02004u);  // the "backtrans" lookup
}

TEST(FeWordSeg, FaultSweepOfObjOpen) {
  // The component lives inside the lambda, so it is closed and destroyed before the sweep gets
  // control back, after a failed open as well.
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        WordSeg w(heap, 3);
        return w.Open();
      },
      100000, true);
}

TEST(FeWordSeg, FaultSweepOfProcess) {
  // The two grammars reach different allocations: one makes new words and markers, the other
  // merges existing ones.
  for (const char *grammar : {kSplit, kJoin}) {
    kxtest::FaultSweep(
        [grammar](kxtest::TestHeap &heap) -> TAMR_ERROR {
          WordSeg w(heap, 5);
          TAMR_ERROR e = w.Open(false, grammar);
          if (e == 0) e = w.Start();
          // A sentence with work for each part: annotations to remove, a word of two syllables
          // that can be split, and gaps that can be joined. The middle word is 14 bytes long with
          // its annotations, which puts "hao3" at 19.
          const std::string text = "ni3 zhong1guo2\\n\\a hao3";
          const auto in = Sentence(text, {Word(0, 3), Hexa(0, "604f"), Word(4, 14), Hexa(4, "2d4efd56"),
                                          Word(19, 4), Hexa(19, "7d59")});
          // Run only if open and start succeeded, so the first error is the one returned to the
          // sweep.
          if (e == 0) w.Run(text, in, &e);
          return e;
        },
        100000, true);
  }
}

}  // namespace
