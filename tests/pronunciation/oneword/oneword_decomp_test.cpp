// Decompositions of words the dictionaries do not know: stems and affixes
// into aligned layers, morphs of the morph dictionary with the G2P
// fall-back into WORD_MDE records, splitting by grammar, proposals of the
// grammar looked up in the G2P dictionary, readings of the morpho-syntax,
// and fault sweeps over each road.
#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mosynt_env.h"
#include "oneword_fixture.h"
#include "platform/utf8.h"
#include "test_timing.h"
#include "tools/fsts_builder.h"
#include "tools/mosynt_grammar_builder.h"
#include "tools/mosynt_lex_builder.h"

namespace {

using kxtest::FakeDepes;
using owtest::Component;
using owtest::Describe;
using owtest::Span;

const std::string kPart = "\xE2\x97\x84";

// A morpho-syntax in which "abc" has three readings (cost 12, 9, 9) of the
// constituents M1, M2, M3 with the phones p, q, r: an identity analysis
// transducer, no word phonology. Replaces what the environment put there.
void AddReadings(kxtest::TestDataStreams &files) {
  kxtools::SymbolTables tables;
  tables.phones = {"p", "q", "r", "#", "_", "*", "'", "'2", "+"};
  tables.constituents = {"START", "FIN", "M1", "M2", "M3"};
  tables.atoms = {"SG"};
  tables.graphemes = {"a", "b", "c", "#"};
  kxtest::AddMosyntKnowledge(files, tables);
  files.Add(kxtest::MosyntLexName(1),
            kxtools::BuildLexFile(1, std::vector<kxtools::LexItem>{{"abc", 3, 12, "p"}, {"abc", 4, 9, "q"},
                                                                   {"abc", 5, 9, "r"}}));
  kxtools::FstsTransducer analysis;
  analysis.buckets = 5;
  for (int16_t g = 1; g <= 3; ++g) analysis.pairs.push_back({g, g, 1});
  analysis.pairs.push_back({4, 4, 2});
  analysis.classes = 2;
  analysis.transitions = {1, 1};
  files.Add("mosynt_fsts_enu", kxtools::BuildFstsFile({{0, {analysis}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}}));
  kxtools::WGramSpec wgram;
  wgram.start = 1;
  wgram.final = 2;
  for (int32_t m = 3; m <= 5; ++m) {
    wgram.transitions.push_back({1, m, m, 0});
    wgram.epsilons.push_back({m, 2, 0, 0});
  }
  files.Add("mosynt_wgram_enu", kxtools::BuildWGramFile(wgram));
}

struct Decomp : ::testing::Test {
  void Open(const std::string &source) {
    component.reset();
    component = std::make_unique<Component>(heap, 5);
    ASSERT_EQ(c().Open(source), 0u);
  }
  Component &c() { return *component; }
  FeOneword *o() { return c().Record(); }
  std::string Words(const std::string &fields = "") { return Describe(c().env.Words(), fields); }
  // Stem/affix decomposition of `word` under `tag`: "layer0 | layer1 | layer2".
  std::string StemAffix(const std::string &word, const char *tag = "normal") {
    EXPECT_EQ(oneword_loc_UseTag(o(), tag), 0u);
    char buffer[128] = {0};
    std::strncpy(buffer, word.c_str(), sizeof buffer - 1);
    EXPECT_EQ(tts_kx_mde_stemafx_Main(o(), tag, buffer), 0u) << word;
    return std::string(o()->layers[0].text) + " | " + o()->layers[1].text + " | " + o()->layers[2].text;
  }
  std::vector<std::string> Traces(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &t : c().env.log.Texts())
      if (t.text.rfind(prefix, 0) == 0) out.push_back(t.text);
    return out;
  }
  kxtest::TestHeap heap;
  std::unique_ptr<Component> component;
};

// ---- stems and affixes ----

const char *kStems =
    "[mdestem]\nwalk\tV|v1\nsing\tV|x7\n\xC3\xBC" "ber\tN|p\na\tX|q\n"
    "[mdeafx]\n@_v*\tE\ning_x*\tS\ns_p\tZ\ns_p\tS\nb_q\tY\nc_q\tY\n";

TEST_F(Decomp, StemAffixLengthLimitsAndAcceptanceKeys) {
  // Without a maximum length no word is decomposed.
  Open(std::string("mdetype\tstemafx\nmde_VS\tyes\n") + kStems);
  EXPECT_EQ(StemAffix("singing"), "singing |         |        ");
  EXPECT_TRUE(c().env.log.HasText("Mde stem affix cfg settings do not apply on singing"));
  // A stem whose class sequence no key accepts leaves the word as it is.
  Open(std::string("mdetype\tstemafx\nmdemaxwrdlen\t20\n") + kStems);
  EXPECT_EQ(StemAffix("singing"), "singing |         |        ");
  EXPECT_TRUE(c().env.log.HasText("Mde stem affix failed"));
  // The tag's key is checked before the general one.
  Open(std::string("mdetype\tstemafx\nmdemaxwrdlen\t20\nmde_name_VS\tyes\n") + kStems);
  EXPECT_EQ(StemAffix("singing", "name"), "sing+ing | V~~~~S~~ | x7~~~x*~");
  EXPECT_EQ(Traces("Checking "), std::vector<std::string>{"Checking mde_name_VS"});
  EXPECT_EQ(StemAffix("singing", "normal"), "singing |         |        ");
}

TEST_F(Decomp, StemAffixEmptyAffixStarParadigmsAndAlignment) {
  Open(std::string("mdetype\tstemafx\nmdemaxwrdlen\t20\nmdeemptyafx\tyes\nmde_VE\tyes\nmde_NS\tyes\n") + kStems);
  // The empty affix is found in the second pass, under "v*".
  EXPECT_EQ(StemAffix("walk"), "walk+@~ | V~~~~E~ | v1~~~v*");
  // "ü" counts as one character: the class layers stay one byte per
  // character after the trial with class Z was undone.
  const std::string layers = StemAffix("\xC3\xBC" "bers");
  EXPECT_EQ(layers, "\xC3\xBC" "ber+s | N~~~~S | p~~~~p");
  EXPECT_EQ(std::strlen(o()->layers[1].text),
            tts_kx_Utf8_LengthInUtf8chars(o()->layers[0].text, (TAMR_U32)std::strlen(o()->layers[0].text)));
}

TEST_F(Decomp, StemAffixFirstLetterUpper) {
  Open(std::string("mdetype\tstemafx\nmdemaxwrdlen\t20\nmdefirstletter\tupper\nmdeemptyafx\tyes\nmde_VE\tyes\n") + kStems);
  EXPECT_EQ(StemAffix("walk"), "walk |      |     ");
  EXPECT_EQ(StemAffix("Walk").substr(0, 7), "walk+@~");
}

TEST_F(Decomp, StemAffixMorphemeLimit) {
  for (const char *limit : {"2", "3"}) {
    Open(std::string("mdetype\tstemafx\nmdemaxwrdlen\t20\nmde_XYY\tyes\nmdemaxnrmorph\t") + limit + "\n" + kStems);
    EXPECT_EQ(StemAffix("abc"), std::string(limit) == "2" ? "abc |     |    " : "a+b+c | X~Y~Y | q~q~q") << limit;
  }
}

// A word that fails after a stem with the affixes "a", "aa" and "aaa" has
// exponentially many splits; the search remembers the states that failed
// and answers at once, with the same (undecomposed) result.
TEST_F(Decomp, StemAffixFailureOfALongWordIsAnsweredQuickly) {
  Open("mdetype\tstemafx\nmdemaxwrdlen\t60\nmde_XYY\tyes\n[mdestem]\nb\tX|q\n"
       "[mdeafx]\na_q\tY\naa_q\tY\naaa_q\tY\n");
  EXPECT_EQ(StemAffix("baaa"), "b+aa+a | X~Y~~Y | q~q~~q");
  const std::string word = "b" + std::string(39, 'a');
  const auto started = std::chrono::steady_clock::now();
  const std::string layers = StemAffix(word);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(layers, word + " | " + std::string(40, ' ') + " | " + std::string(40, ' '));
  EXPECT_LT(ms, kxtest::TimeBound(50.0));
}

// ---- morph dictionary ----

TEST_F(Decomp, MorphDictionaryWritesOneMdeRecord) {
  const std::string morphs = "mdemaxwrdlen\t20\nmde_NV\tyes\nmde_N\tyes\n[mde]\nab\tN||t1|A\ncd\tV||t2|B\n";
  Open(morphs);
  ASSERT_EQ(c().RunSpan("abcd"), 0u);
  EXPECT_EQ(Words("pos cgn prio lng"), "8 0-4 [" + kPart + "t1" + kPart + "+" + kPart + "t2" + kPart +
                                           "] pos= N    V   cgn= A    B   lng= prio=1; 5 0-4");
  // At most one morpheme: only a word that is one morph.
  Open("mdemaxnrmorph\t1\n" + morphs);
  ASSERT_EQ(c().RunSpan("abcd"), 0u);
  EXPECT_EQ(Words(), "5 0-4");
  ASSERT_EQ(c().RunSpan("ab"), 0u);
  EXPECT_EQ(Words(), "8 0-2 [" + kPart + "t1" + kPart + "]; 5 0-2");
  // With the stem/affix type the morph dictionary is not asked.
  Open("mdetype\tstemafx\n" + morphs);
  ASSERT_EQ(c().RunSpan("abcd"), 0u);
  EXPECT_EQ(Words(), "5 0-4");
  EXPECT_TRUE(c().env.log.HasText("Mde cfg settings do not apply on abcd"));
}

TEST_F(Decomp, MorphDictionaryFallsBackToG2PEntriesThatMaySplit) {
  Open("mdemaxwrdlen\t20\nmde_NV\tyes\n[mde]\nab\tN||t1\n[g2p]\ncd\tBAD||||||0\ncd\tFOREIGN||other\n"
       "cd\tGOOD||normal|V\n");
  ASSERT_EQ(c().RunSpan("abcd"), 0u);
  EXPECT_EQ(Words(), "8 0-4 [" + kPart + "t1" + kPart + "+" + kPart + "GOOD" + kPart + "]; 5 0-4");
  EXPECT_TRUE(c().env.log.HasText("G2P MDE usage validation not OK"));
  EXPECT_TRUE(c().env.log.HasText("G2P Domain validation not OK"));
}

// ---- splitting and proposals by grammar ----

std::vector<std::string> g_spans;
TAMR_ERROR RecordSpans(FeOneword *o, MosyntWS *, char **, const char *, KX_HSAFE hDb, TAMR_U16 first, TAMR_U16 last,
                       MarkerT *, TAMR_U16 *, TAMR_U16 *, TAMR_U32, int) {
  std::string s;
  for (TAMR_U16 r = first; r != 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    oneword_loc_ReadType(o, hDb, r, &type);
    oneword_loc_ReadU16(o, hDb, r, LD_W_FROMPOS, &from);
    oneword_loc_ReadU16(o, hDb, r, LD_W_TOPOS, &to);
    s += (s.empty() ? "" : " ") + std::to_string(type) + ":" + std::to_string(from) + "-" + std::to_string(to);
    if (r == last) break;
    o->ld->LD_nextInSent(hDb, r, &r);
  }
  g_spans.push_back(s);
  return 0;
}

// The same for the morph dictionary: "b" and the morphs "a", "aa", "aaa",
// a class sequence accepted only for two morphs.
TEST_F(Decomp, MorphDictionaryFailureOfALongWordIsAnsweredQuickly) {
  Open("mdemaxwrdlen\t60\nmde_NV\tyes\n[mde]\nb\tN||t1\na\tV||t2\naa\tV||t3\naaa\tV||t4\n");
  ASSERT_EQ(c().RunSpan("baa"), 0u);
  EXPECT_EQ(Words(), "8 0-3 [" + kPart + "t1" + kPart + "+" + kPart + "t3" + kPart + "]; 5 0-3");
  const std::string word = "b" + std::string(39, 'a');
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(c().RunSpan(word), 0u);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(Words(), "5 0-40");
  EXPECT_LT(ms, kxtest::TimeBound(50.0));
}

TEST_F(Decomp, GrammarSplitsLetterTokens) {
  Open("mdenondctdps\tyes\n");
  std::vector<std::string> inputs;
  c().env.depes.AddModule("nondctbased_mde", [&](FakeDepes &d) {
    inputs.push_back(d.Layer(0));
    d.SetLayer(0, "ab+cd+e");
    return TAMR_ERROR{0};
  });
  c().Record()->pfProcessNTokens = &RecordSpans;
  g_spans.clear();
  ASSERT_EQ(c().RunSpan("123456789 abcde x"), 0u);
  ASSERT_EQ(g_spans.size(), 3u);
  EXPECT_EQ(g_spans[1], "0:10-12 0:12-14 0:14-15");
  // A one-letter word is never split.
  EXPECT_EQ(inputs, std::vector<std::string>{"abcde"});
}

TEST_F(Decomp, GrammarProposalsAreLookedUpInOrder) {
  Open("[g2p]\ndoing\tD|||||7||enu\n");
  c().env.depes.AddModule("dctbased_mde", [](FakeDepes &d) {
    d.SetLayer(0, d.Layer(0) == "undoxx" ? "{un}do{ne+X,ing+0}" : "nothing");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(c().RunSpan("undoxx"), 0u);
  // After the chain's own lookup of the word.
  EXPECT_EQ(Traces("G2P look up "), (std::vector<std::string>{"G2P look up undoxx", "G2P look up undone",
                                                                "G2P look up done", "G2P look up doing"}));
  EXPECT_EQ(Words("prio lng"), "8 0-6 [un" + kPart + "D" + kPart + "] lng=enu prio=7; 5 0-6");
  // Output without a suffix list: no lookup.
  c().env.log.Clear();
  ASSERT_EQ(c().RunSpan("qqq"), 0u);
  EXPECT_EQ(Traces("G2P look up "), std::vector<std::string>{"G2P look up qqq"});
}

TEST_F(Decomp, WrittenRecordFailuresAreReturnedAndLeaveNoHalfRecord) {
  Open("");
  ASSERT_EQ(c().RunSpan("abc"), 0u);
  const TAMR_U16 anchor = c().env.Words().front().id;
  for (long k = 1;; ++k) {
    const size_t before = c().env.Words().size();
    const long failures = heap.FailedCount();
    heap.FailAt(k);
    const TAMR_ERROR e = tts_kx_hlp_WriteWordRec(o(), c().env.Db(), anchor, 1, WORD_MDE, 0, 3, "x", "N", "A", "B", "",
                                                 1);
    const bool failed = heap.FailedCount() > failures;
    heap.FailAt(0);
    if (!failed) {
      ASSERT_EQ(e, 0u);
      EXPECT_EQ(Describe({c().env.Words().front()}, "pos cgn"), "8 0-3 [x~~] pos=N   cgn=A!B");
      break;
    }
    EXPECT_NE(e, 0u) << k;
    EXPECT_EQ(c().env.Words().size(), before) << k;
    ASSERT_LT(k, 50);
  }
}

// ---- readings of the morpho-syntax ----

TEST_F(Decomp, MorphoSyntaxReadings) {
  // Y has a back-translation; a class character without one is left out.
  component = std::make_unique<Component>(heap, 5);
  ASSERT_EQ(c().OpenEnvironment("mosynt_usemosynt\tyes\nbacktrans2_Y\tY\n"), 0u);
  AddReadings(c().env.files);
  ASSERT_EQ(c().OpenComponent(), 0u);
  // (Padding: the transcription with '~', the classes with blanks, to the
  // longest of the three.)
  // A token that is not the whole word: the first best reading, padded.
  ASSERT_EQ(c().RunSpan("abc.x"), 0u);
  const auto words = c().env.Words();
  ASSERT_GE(words.size(), 1u);
  // (After the morpho-syntax clean-up: type 9, the class split at '!'.)
  EXPECT_EQ(Describe({words[0]}, "pos cgn prio"), "9 0-3 [q] pos=XX() cgn=* prio=1");
  // The whole word: a dictionary record, then one record per reading.
  ASSERT_EQ(c().RunSpan("abc"), 0u);
  EXPECT_EQ(Words("pos cgn prio"),
            "4 0-3 [p~] pos=Y cgn=Y prio=12; 9 0-3 [p] pos=M1() cgn=* prio=12; 9 0-3 [q] pos=M2() cgn=* prio=9; "
            "9 0-3 [r] pos=M3() cgn=* prio=9; 5 0-3");
}

// ---- fault sweeps ----

TEST(OnewordDecompFaults, ProcessOnEveryDecomposition) {
  struct Road {
    const char *source;
    const char *text;
    bool readings;
  } roads[] = {
      {"mdemaxwrdlen\t20\nmde_NV\tyes\n[mde]\nab\tN||t1\n[g2p]\ncd\tGOOD||normal|V\n", "abcd", false},
      {"mdenondctdps\tyes\n[g2p]\ndoing\tD\n", "undoxx abcde", false},
      {"mosynt_usemosynt\tyes\n", "abc abc.x", true},
  };
  for (const Road &r : roads) {
    SCOPED_TRACE(r.text);
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          Component c(heap);
          c.env.depes.AddModule("dctbased_mde", [](FakeDepes &d) {
            d.SetLayer(0, "{un}do{ne+X,ing+0}");
            return TAMR_ERROR{0};
          });
          c.env.depes.AddModule("nondctbased_mde", [](FakeDepes &d) {
            d.SetLayer(0, "ab+cd+e");
            return TAMR_ERROR{0};
          });
          TAMR_ERROR e = c.OpenEnvironment(r.source);
          if (e != 0) return e;
          if (r.readings) AddReadings(c.env.files);
          if ((e = c.OpenComponent()) != 0) return e;
          return c.RunSpan(r.text);
        },
        100000, true);
  }
}

}  // namespace
