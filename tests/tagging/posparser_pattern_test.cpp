// Pattern matching of unknown words through the grammars "diac_decomp_N":
// decomposition lists in first-group-fastest order, outputs that are no
// list, the 10000 limit, duplicates, the POS map (full, partial, INVALID),
// the grammar input with typed diacritics, and a language without grammars.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/tagging/posparser_stages.h"
#include "frontend/rules/depes.h"
#include "posparser_fixture.h"
#include "tools/depes_builder.h"

namespace {

using kxtest::FakeDepes;
using kxtest::TestHeap;
using pptest::Parser;

// Each configuration opened in this file starts with these keys, so a test adds only the lines it
// is about.
const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";

// Joins the candidates as "dia:pos" in array order, so one expected string checks spelling, POS
// and order together. A word with no candidates gives an empty string.
std::string Candidates(const PosParserWord &w) {
  std::string out;
  for (TAMR_U32 c = 0; c < w.numCandidates; ++c) {
    if (!out.empty()) out += ' ';
    out += std::string(w.candidates[c].dia) + ":" + w.candidates[c].pos;
  }
  return out;
}

// A module that answers `reply` and records what it was given.
FakeDepes::Module Reply(const std::string &reply, std::vector<std::string> *inputs = nullptr) {
  // The reply is captured by value but `inputs` as a bare pointer, so the caller's vector has to
  // outlive the module's last run.
  return [reply, inputs](FakeDepes &d) -> TAMR_ERROR {
    // Layer 0 carries both the input and the output, so it must be read before SetLayer overwrites
    // it.
    if (inputs != nullptr) inputs->push_back(d.Layer(0));
    d.SetLayer(0, reply);
    return 0;
  };
}

// Adds to Parser what the matching stage needs on top of it: the rewrite-grammar table and handle,
// and a POS map that starts empty.
struct Matcher {
  explicit Matcher(TestHeap &heap) : t(heap) {}
  ~Matcher() {
    // Open may have failed before either pointer was set. The destructor body runs before the
    // member `t` is destroyed, so the map is closed while its environment still exists.
    if (t.p != nullptr && t.p->posMap != nullptr) tts_kx_zmitmap_ObjClose(t.p->posMap);
  }
  // Start has to succeed before the fields of `t.p` are filled in. The first error is returned and
  // the POS map is then not opened.
  TAMR_ERROR Open(const std::string &dict = "") {
    TAMR_ERROR e = t.Open(kParts + dict);
    if (e == 0) e = t.Start();
    if (e != 0) return e;
    t.p->pDepes = t.env.depes.Table();
    t.p->hDepes = t.env.depes.Handle();
    // Strings serve as keys and as values. The first three callbacks include the key comparison;
    // the last two only copy and free.
    IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString, tts_kx_zmitmap_ElemCompareKeysString,
               tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString};
    return tts_kx_zmitmap_ObjOpen(t.env.Record()->pHeap, 0, &t.p->posMap, elem);
  }
  // ASSERT_EQ leaves only this helper, so a failed insert is reported but the calling test goes
  // on. Open must have run, since it creates the map.
  void Map(const char *key, const char *value) { ASSERT_EQ(tts_kx_zmitmap_Insert(t.p->posMap, key, value), 0u); }
  // Calls the stage directly instead of Process, so a test sees the candidates before a later
  // stage picks one. Split comes first because it fills the text, the words and their count.
  TAMR_ERROR Run(const std::string &sentence) {
    TAMR_ERROR e = t.Split(sentence);
    if (e != 0) return e;
    char work[64];
    return tts_kx_posparser_doPatternMatching(t.text.c_str(), work, t.p, t.words, t.nWords);
  }
  Parser t;
};

TEST(PosParserPattern, DecompositionsFirstGroupFastestThroughTheModules) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open(), 0u);
  std::vector<std::string> inputs;
  // "/" parts the groups and "," the alternatives in a group. Two by two gives four spellings: the
  // first group changes fastest, hence ac, bc, ad, bd, and the POS parts are joined with "+".
  m.t.env.depes.AddModule("diac_decomp_1", Reply("[a:X,b:Y/c:Z,d:W]", &inputs));
  m.t.env.depes.AddModule("diac_decomp_2", Reply("unchanged"));  // no list: adds nothing
  // No brackets and empty groups on both sides, and still one decomposition, e:V.
  m.t.env.depes.AddModule("diac_decomp_3", Reply("/e:V/"));
  ASSERT_EQ(m.Run("bb"), 0u);
  EXPECT_EQ(Candidates(m.t.words[0]), "ac:X+Z bc:Y+Z ad:X+W bd:Y+W e:V");
  EXPECT_EQ(m.t.words[0].mwEnd, 0u);
  EXPECT_EQ(inputs, std::vector<std::string>{"bb"});
  // diac_decomp_4 was never added but is in the list: modules are asked for by rising number until
  // one is absent.
  EXPECT_EQ(m.t.env.depes.Executed(),
            (std::vector<std::string>{"diac_decomp_1", "diac_decomp_2", "diac_decomp_3", "diac_decomp_4"}));
  EXPECT_EQ(m.t.Traces("4 decomposition(s) found"), 1u);
  // The four of the first module plus e:V from the third.
  EXPECT_EQ(m.t.Traces("5 decomposition(s) in total"), 1u);
  EXPECT_EQ(m.t.Traces("word 0 (bb) sent to pattern matching"), 1u);
}

TEST(PosParserPattern, WordsWithCandidatesOrClassesAreNotSent) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open("[enupos]\nbb\tNOUN bab\n"), 0u);
  ASSERT_EQ(tts_kx_posparser_SetPosDictName(m.t.p, "enu"), 0u);
  m.t.p->posDictActive = 1;
  std::vector<std::string> inputs;
  m.t.env.depes.AddModule("diac_decomp_1", Reply("[x:Q]", &inputs));
  ASSERT_EQ(m.t.Split("bb 12 cc ."), 0u);
  m.t.Process();
  // "bb" has its candidate from the dictionary, "12" is a number and "." is punctuation, which
  // leaves "cc" alone for the grammars.
  EXPECT_EQ(inputs, std::vector<std::string>{"cc"});
  EXPECT_EQ(m.t.Traces("word 0 not sent to pattern matching since found in dict"), 1u);
  // cc now has a candidate and is spelled by it.
  EXPECT_EQ(m.t.out, "bab 12 x .");
}

TEST(PosParserPattern, TheDecompositionLimit) {
  // groups(2, 2) gives "[s:A0,s:A1/t:B0,t:B1]", which stands for a * b decompositions. All are
  // spelled "st", but their POS strings differ, so none is dropped as a duplicate.
  auto groups = [](int a, int b) {
    std::string s = "[";
    for (int i = 0; i < a; ++i) s += (i ? "," : "") + std::string("s:A") + std::to_string(i);
    s += "/";
    for (int i = 0; i < b; ++i) s += (i ? "," : "") + std::string("t:B") + std::to_string(i);
    return s + "]";
  };
  // 100 * 101 = 10100 is over the limit and 100 * 100 = 10000 just meets it, so the limit itself
  // is still allowed.
  for (const auto &c : std::vector<std::pair<int, int>>{{100, 101}, {100, 100}}) {
    TestHeap heap;
    Matcher m(heap);
    ASSERT_EQ(m.Open(), 0u);
    m.t.env.depes.AddModule("diac_decomp_1", Reply(groups(c.first, c.second)));
    ASSERT_EQ(m.Run("bb"), 0u);
    const bool kept = c.second == 100;
    EXPECT_EQ(m.t.words[0].numCandidates, kept ? 10000u : 0u);
    EXPECT_EQ(m.t.Traces("More than 10000 decompositions found, invalidated the results of current depes grammar"),
              kept ? 0u : 1u);
    if (kept) {
      // With the first group fastest, the index is a + 100 * b: 1 is A1+B0, and 9999 = 99 + 100 *
      // 99 is A99+B99.
      EXPECT_STREQ(m.t.words[0].candidates[1].pos, "A1+B0");
      EXPECT_STREQ(m.t.words[0].candidates[9999].pos, "A99+B99");
    } else {
      // Going over the limit drops the grammar's whole result, not just the excess, and leaves the
      // word as if nothing had matched.
      EXPECT_EQ(m.t.words[0].candidates, nullptr);
      EXPECT_EQ(m.t.words[0].mwEnd, 9999u);
    }
  }
}

TEST(PosParserPattern, DuplicatesKeepTheFirst) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open(), 0u);
  // The POS decides what a duplicate is: b:X goes because X is already there, a:Y stays although
  // the spelling repeats, and the second a:Y goes.
  m.t.env.depes.AddModule("diac_decomp_1", Reply("[a:X,b:X,a:Y,a:Y]"));
  ASSERT_EQ(m.Run("bb"), 0u);
  EXPECT_EQ(Candidates(m.t.words[0]), "a:X a:Y");
  EXPECT_EQ(m.t.Traces("removing duplicate"), 2u);
  // Traced as a feature-vector duplicate only where the spellings differ.
  EXPECT_EQ(m.t.Traces("FEATUREVECTOR:DUPLICATE:bb POS X, different DIA b vs a"), 1u);
  EXPECT_EQ(m.t.Traces("FEATUREVECTOR:DUPLICATE"), 1u);
}

TEST(PosParserPattern, PosMapFullPartialAndInvalid) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open(), 0u);
  // The text after "F" need not be the entire POS: this entry also removes DROP+NN.
  m.Map("FDROP", "INVALID");
  m.Map("FVERB", "V");      // full: stops the visit
  // NN+NN becomes N+NN and then N+N; the trace checked below is the first of these steps.
  m.Map("PNN", "N");        // partial: every occurrence
  // ZZZ contains ZZ again, so a search that restarted inside the replacement would never finish.
  // Each ZZ is replaced once, giving ZZZ+ZZZ.
  m.Map("PZZ", "ZZZ");      // holds its own match text: ends
  m.t.env.depes.AddModule("diac_decomp_1", Reply("[a:NN+NN,b:DROP+NN,c:VERB+NN,d:ZZ+ZZ]"));
  ASSERT_EQ(m.Run("bb"), 0u);
  EXPECT_EQ(Candidates(m.t.words[0]), "a:N+N c:V d:ZZZ+ZZZ");
  EXPECT_EQ(m.t.Traces("FULL MAPPING POS V"), 1u);
  EXPECT_EQ(m.t.Traces("PARTIAL MAPPING POS N+NN"), 1u);
  EXPECT_EQ(m.t.Traces("3 decomposition(s) left after invalidation step"), 1u);
}

TEST(PosParserPattern, AllInvalidLeavesTheWordUnknown) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open(), 0u);
  m.Map("FX", "INVALID");
  // FX hits both X and XY, so nothing is left and the word returns to the state of an unmatched
  // one.
  m.t.env.depes.AddModule("diac_decomp_1", Reply("[a:X,b:XY]"));
  ASSERT_EQ(m.Run("bb"), 0u);
  EXPECT_EQ(m.t.words[0].numCandidates, 0u);
  EXPECT_EQ(m.t.words[0].candidates, nullptr);
  EXPECT_EQ(m.t.words[0].mwEnd, 9999u);
}

TEST(PosParserPattern, NoGrammarsAndFailingLayers) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open(), 0u);
  // No first module: success, and no further word is tried.
  ASSERT_EQ(m.Run("bb cc"), 0u);
  // One execution for two words: a missing first module ends the matching for the whole sentence,
  // not just for "bb".
  EXPECT_EQ(m.t.env.depes.Executed(), std::vector<std::string>{"diac_decomp_1"});
  EXPECT_EQ(m.t.words[0].numCandidates, 0u);
  // A module that fails ends that word's series.
  m.t.env.depes.AddModule("diac_decomp_1", Reply("[a:X]"));
  m.t.env.depes.AddModule("diac_decomp_2", [](FakeDepes &) -> TAMR_ERROR { return 0x8d402000; });
  ASSERT_EQ(m.Run("bb"), 0u);
  // The failure of the second module neither discards what the first one found nor reaches the
  // caller as an error.
  EXPECT_EQ(Candidates(m.t.words[0]), "a:X");
}

TEST(PosParserPattern, InputCarriesTypedDiacriticsAndStaysInTheBuffer) {
  TestHeap heap;
  Matcher m(heap);
  ASSERT_EQ(m.Open(), 0u);
  std::vector<std::string> inputs;
  m.t.env.depes.AddModule("diac_decomp_1", Reply("x", &inputs));
  m.t.p->mapXBI2A = 1;
  // "bAc dd": a typed u after b (position 1), an X that stood at 1 (the A
  // is left out), a typed i after c (position 3 = the end).
  ASSERT_TRUE(m.t.Store({{1, 'u'}, {1, 'X'}, {3, 'i'}}));
  ASSERT_EQ(m.Run("bAc dd"), 0u);
  ASSERT_EQ(inputs.size(), 2u);
  // Marks at the same position come in stored order: b, then u and X at 1, with X in place of the
  // A, then c, and i at the word's end.
  EXPECT_EQ(inputs[0], "buXci");
  // "dd" starts at 4, behind the last stored position, so it gets no marks.
  EXPECT_EQ(inputs[1], "dd");
  // A word whose input reaches mwMaxChars (10) bytes is not sent.
  inputs.clear();
  ASSERT_TRUE(m.t.Store({}));
  // Ten bytes reach the limit and are held back; nine are the longest input still sent.
  ASSERT_EQ(m.Run("bbbbbbbbbb bbbbbbbbb"), 0u);
  EXPECT_EQ(inputs, std::vector<std::string>{"bbbbbbbbb"});
}

}  // namespace

namespace {

// Every stage over one sentence, with each allocation failing in turn.
TEST(PosParserFaults, WholeSentenceRun) {
  // The lambda hands back the first error it meets. Matcher's destructor then has to clean up from
  // whatever half-built state the failed allocation left.
  kxtest::FaultSweep(
      [](TestHeap &heap) -> TAMR_ERROR {
        Matcher m(heap);
        TAMR_ERROR e = m.Open("araparsernumdicts\t1\naraparserdicname\tng\naraparserngramlevel\t3\n"
                              "araparsernumpostcorrrules\t1\naraparserpostcorr0\ta_aa\n"
                              "[enupos]\nbb\tNOUN bab ADJ bib\n[ng]\n@cd\t3|u;a|i;o\ncd@\t2|e;i\n");
        if (e != 0) return e;
        if ((e = tts_kx_posparser_SetPosDictName(m.t.p, "enu")) != 0) return e;
        m.t.p->posDictActive = 1;
        if ((e = tts_kx_zmitmap_Insert(m.t.p->posMap, "PX", "XY")) != 0) return e;
        if ((e = tts_kx_zmitmap_Insert(m.t.p->posMap, "FZ", "INVALID")) != 0) return e;
        // Gives eg:X+Q and fg:Z+Q. The PX entry rewrites the first, with a replacement that holds
        // its own match text, and FZ removes the second, so both map paths run under failing
        // allocations.
        m.t.env.depes.AddModule("diac_decomp_1", Reply("[e:X,f:Z/g:Q]"));
        // A single WORD marker for five words also makes the word array grow.
        if ((e = m.t.Split("bb ee cd 12 .", {pptest::Mk(MARKER_WORD, 3)})) != 0) return e;
        return m.t.Process();
      },
      100000, true);
}

}  // namespace

namespace {

// The rewrite-grammar service itself over a grammar compiled from source.
TEST(PosParserPattern, CompiledGrammarThroughTheService) {
  // The rules name only "bb" and "zz", so other words pass through both modules unchanged. For
  // "bb" the first group offers ba and bi, the second only b: bab:N+S and bib:V+S.
  const char *source = R"(layers 1
gram decompose
rule 5 "bb" | | | "[ba:N,bi:V/b:S]"
gram echo
rule 5 "zz" | | | "zz"
module diac_decomp_1 decompose
module diac_decomp_2 echo
)";
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDepesSource(source, &image, &error)) << error;
  TestHeap heap;
  Parser t(heap);
  // The compiled image must be among the files before the service is opened further down.
  t.env.files.Add("depes/enu", image);
  ASSERT_EQ(t.Open(kParts), 0u);
  ASSERT_EQ(t.Start(), 0u);
  KX_HSAFE h{};
  ASSERT_EQ(tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, t.env.Handle(), &h), 0u);
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_depes_GetInterface(1, &table), 0u);
  t.p->pDepes = static_cast<const IFeDepes *>(table);
  t.p->hDepes = h;
  ASSERT_EQ(t.Split("bb cc"), 0u);
  char work[64];
  EXPECT_EQ(tts_kx_posparser_doPatternMatching(t.text.c_str(), work, t.p, t.words, t.nWords), 0u);
  EXPECT_EQ(Candidates(t.words[0]), "bab:N+S bib:V+S");
  // "cc" is returned unchanged by both modules: no list, no candidate.
  EXPECT_EQ(t.words[1].numCandidates, 0u);
  // The second module's output is still "cc", which shows that the word ran through the whole
  // series and was not cut off early.
  EXPECT_EQ(t.Traces("diac_decomp_2 O1: cc"), 1u);
  EXPECT_EQ(tts_kx_fe_depes_ObjClose(h), 0u);
}

}  // namespace
