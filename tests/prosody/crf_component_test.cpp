// The CRF method through the phrasing component: "statbnd_include" CRF
// without PandP rules, the phrase records and pauses that punctuation and
// marks give, the labeller when its model is there, reopening, and fault
// sweeps of the open and the sentence call.
#include "crf_phrasing_fixture.h"
#include "phrasing_fixture.h"

namespace {

using phrtest::Component;

kxtest::FeWord Pos(TAMR_U16 from, TAMR_U16 to, const std::string &nlu = "") {
  kxtest::FeWord w = phrtest::Word(from, to);
  w.pos = "NN";
  if (!nlu.empty()) {
    w.nlu = nlu;
    w.hasNlu = true;
  }
  return w;
}

//                         0         1         2
//                         0123456789012345678901234567
constexpr const char *kText = "Yes, we go. visit Paris today";
std::vector<kxtest::FeWord> Words() {
  return {Pos(0, 4), Pos(5, 7), Pos(8, 11), Pos(12, 17), Pos(18, 23, "POS:NN;S_POI:city;E_POI:city"), Pos(24, 29)};
}

// A comma gives 300, a full stop 600, the boundary before a point of
// interest 100; every phrase has its record.
TEST(CrfComponent, PhraseRecordsAndPausesFromPunctuation) {
  kxtest::TestHeap heap;
  Component c(heap, 5);
  ASSERT_EQ(c.Open("statbnd_include\tCRF\n", {{"fecfg", "demo"}}), 0u);
  EXPECT_EQ(c.Record()->usePandP, 0u);
  EXPECT_EQ(c.Record()->crf.crf, nullptr);
  ASSERT_EQ(c.Run(kText, Words()), 0u);
  EXPECT_EQ(c.Shown(), "|P0/0(0-4) Yes,:300 |P1/300(5-11) we go.:600 |P1/600(12-17) visit:100 "
                       "|T1/100(18-29) Paris today");
  EXPECT_TRUE(c.env.log.HasText("FEPHRRES: CRF Phrasing Enabled"));
  // Without rule data the words have the CRF layout; the rule set stays unloaded.
  EXPECT_EQ(c.Record()->pandp.rules.owner, nullptr);
  EXPECT_EQ(c.Record()->pandp.rules.numDefs, 2);
  // The next sentence the same way.
  ASSERT_EQ(c.Run("Yes, we can.", {Pos(0, 4), Pos(5, 7), Pos(8, 12)}), 0u);
  EXPECT_EQ(c.Shown(), "|P0/0(0-4) Yes,:300 |T1/300(5-12) we can.");
}

// The labeller's weak boundaries, made strong where their phrase is long
// enough, and its simple rules; a customised front-end sentence is not
// labelled.
TEST(CrfComponent, LabellerAndRules) {
  kxtest::TestHeap heap;
  Component c(heap, 5);
  c.env.files.Add("crfphrase_enu_demo", crftest::CrfImage("labels B E\ncolumns 9\npattern u:w=%x[0,0]\n"
                                                          "weight u:w=garden E 3\nform fast\n"));
  c.env.files.Add("sprules_enu_demo", crftest::SpFile({"0_first-character(z) --> keep"}));
  ASSERT_EQ(c.Open("statbnd_include\tcrf\n", {{"fecfg", "demo"}}), 0u);
  ASSERT_NE(c.Record()->crf.crf, nullptr);
  EXPECT_EQ(c.Record()->crf.spRules.numAdded, 1);
  //       0         1         2         3
  //       0123456789012345678901234567890123
  ASSERT_EQ(c.Run("the large garden has many trees", {Pos(0, 3), Pos(4, 9), Pos(10, 16), Pos(17, 20), Pos(21, 25),
                                                      Pos(26, 31)}),
            0u);
  EXPECT_EQ(c.Shown(), "|P0/0(0-16) the large garden:100 |T1/100(17-31) has many trees");
  // "\xc2\xa7" three times: a customised sentence, phrased by punctuation only.
  ASSERT_EQ(c.Run("\xc2\xa7" "a \xc2\xa7" "b garden \xc2\xa7", {Pos(0, 3), Pos(4, 7), Pos(8, 14), Pos(15, 17)}), 0u);
  EXPECT_EQ(c.Shown(), "|T0/0(0-17) \xc2\xa7" "a \xc2\xa7" "b garden \xc2\xa7");
  // Reopened with the switch off the model goes; on again it comes back.
  ASSERT_EQ(c.Change(""), 0u);
  EXPECT_EQ(c.Record()->useCrf, 0u);
  EXPECT_EQ(c.Record()->crf.crf, nullptr);
  EXPECT_EQ(c.Record()->crf.spRules.rules, nullptr);
  ASSERT_EQ(c.Change("statbnd_include\tCRF\n"), 0u);
  EXPECT_NE(c.Record()->crf.crf, nullptr);
}

TEST(CrfComponent, OpenAndSentenceSurviveEveryAllocationFailure) {
  const std::string model =
      crftest::CrfImage("labels B E\ncolumns 9\npattern u:w=%x[0,0]\nweight u:w=we E 3\nform fast\n");
  const std::string rules = crftest::SpFile({"0_first-character(z) --> keep"});
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        c.env.files.Add("crfphrase_enu_demo", model);
        c.env.files.Add("sprules_enu_demo", rules);
        TAMR_ERROR e = c.Open("statbnd_include\tCRF\nstatbnd_COM_KEYS\tm\nstatbnd_m\t4\n", {{"fecfg", "demo"}});
        if (e != 0) return e;
        return c.Run(kText, Words());
      },
      100000, true);
}

}  // namespace
