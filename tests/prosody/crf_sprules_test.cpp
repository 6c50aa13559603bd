// Simple phrasing rules: loading "SPDT" files (comments, blank lines, the
// header count, malformed files), the five predicates and the rule count
// that the punctuation phrasing may lower.
#include "crf_phrasing_fixture.h"

namespace {

using crftest::Rig;
using crftest::SpFile;
using crftest::W;

std::string Raw(const std::vector<std::string> &lines) {
  kxtools::DstrBuilder b;
  b.lines = lines;
  return b.Form();
}

TAMR_ERROR Load(Rig &r, const std::string &image, SpRuleSet *set) {
  r.env.files.Add("sprules_enu_demo", image);
  return tryLoadingSPRules(r.env.Handle(), r.R(), set);
}

TEST(SpRules, CommentsAndBlankLinesDoNotCount) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  SpRuleSet set{};
  ASSERT_EQ(Load(r,
                 SpFile({"# a comment", "", "   \t", "\t# indented comment", "0_last-pos(p|u) --> x # why",
                         "0_has-pos(n)^1_first-character(d) --> y", "0_first-pos( v ) --> z", "0_last-pos(q) --> w"},
                        3),
                 &set),
            0u);
  EXPECT_EQ(set.numAdded, 3);
  EXPECT_EQ(set.ruleCount, 3);
  ASSERT_EQ(set.rules[0].conditionCount, 1);
  EXPECT_EQ(set.rules[0].conditions[0].predicate, SP_PRED_LAST_POS);
  ASSERT_EQ(set.rules[0].conditions[0].valueCount, 2);
  EXPECT_STREQ(set.rules[0].conditions[0].values[1], "u");
  ASSERT_EQ(set.rules[1].conditionCount, 2);
  EXPECT_EQ(set.rules[1].conditions[1].offset, 1);
  EXPECT_EQ(set.rules[1].conditions[1].predicate, SP_PRED_FIRST_CHARACTER);
  // Blanks after '(' go; the rest of the value is taken as written.
  EXPECT_STREQ(set.rules[2].conditions[0].values[0], "v ");
  tts_kx_releasePhrasingRuleStruct(r.R(), &set);
  EXPECT_EQ(set.rules, nullptr);
}

// Files that cannot be read whole: refused (the caller then goes on
// without rules) or cut at the chunk's end.
TEST(SpRules, MalformedFilesAreRefusedOrCut) {
  struct Case {
    const char *what;
    std::string image;
    TAMR_ERROR error;
    TAMR_U16 added;
  } cases[] = {
      {"header without ':'", Raw({"rules 1", "0_last-pos(p) --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"header without a number", Raw({"rules: x1", "0_last-pos(p) --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"no arrow", SpFile({"0_last-pos(p)"}), KX_SPRULES_ERR_DATA, 0},
      {"no '_'", SpFile({"0last-pos(p) --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"no offset", SpFile({"_last-pos(p) --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"no ')'", SpFile({"0_last-pos(p --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"no '('", SpFile({"0_last-pos p) --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"offset beyond 16 bits", SpFile({"70000_last-pos(p) --> x"}), KX_SPRULES_ERR_DATA, 0},
      {"fewer lines than counted", SpFile({"0_last-pos(p) --> x", "# c"}, 5), 0, 1},
      {"count beyond 16 bits", SpFile({"0_last-pos(p) --> x"}, 70000), KX_SPRULES_ERR_DATA, 0},
      {"last line without terminator", SpFile({"0_last-pos(p) --> x", "0_last-pos(q) --> y"}, 2, 1), 0, 1},
      {"empty chunk", SpFile({}, 0, 9), KX_SPRULES_ERR_DATA, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::TestHeap heap;
    Rig r(heap);
    ASSERT_EQ(r.Open(), 0u);
    SpRuleSet set{};
    EXPECT_EQ(Load(r, k.image, &set), k.error);
    if (k.error == 0) {
      EXPECT_EQ(set.numAdded, k.added);
    }
    tts_kx_releasePhrasingRuleStruct(r.R(), &set);
  }
}

TEST(SpRules, OtherChunksArePassedOverAndAMissingFileLeavesNoRules) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  SpRuleSet set{};
  EXPECT_NE(tryLoadingSPRules(r.env.Handle(), r.R(), &set), 0u);
  EXPECT_TRUE(r.env.log.HasText("no sp rules"));
  EXPECT_TRUE(r.env.log.HasText("looking for SP rules sprules_enu_demo at"));
  EXPECT_EQ(set.rules, nullptr);
  kxtools::DstrBuilder b;
  b.before = {{"JUNK", "abc"}};
  b.lines = {"rules: 1", "0_last-character(x) --> x"};
  ASSERT_EQ(Load(r, b.Form(), &set), 0u);
  EXPECT_EQ(set.numAdded, 1);
  tts_kx_releasePhrasingRuleStruct(r.R(), &set);
}

// The predicates at word w and the words after it.
TEST(SpRules, PredicatesAndOffsets) {
  kxtest::TestHeap heap;
  Rig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  SpRuleSet set{};
  ASSERT_EQ(Load(r,
                 SpFile({"0_last-pos(p|u) --> a", "0_has-pos(n)^1_first-character(d) --> b", "0_first-pos(v) --> c",
                         "0_last-character(\xc3\xa9) --> d", "0_unknown-pred(x) --> e", "-1_first-pos(zz) --> f"}),
                 &set),
            0u);
  ASSERT_EQ(set.numAdded, 6);
  const PandPSentence &s = r.Sentence({{"run", "v-p"},   // 0: last-pos p; first-pos v
                                       {"go", "p-v"},    // 1: neither
                                       {"cat", "nn"},    // 2: has n, next starts with d
                                       {"dog", "nn"},    // 3: has n, next starts with c
                                       {"caf\xc3\xa9", "x"},  // 4: last character é
                                       {"done", "zz"}}); // 5: has n? no; last word
  struct Case {
    TAMR_U16 rule;  // only this rule consulted
    std::string fires;  // per word
  } cases[] = {
      {0, "100000"}, {1, "001000"}, {2, "100000"}, {3, "000010"}, {4, "000000"}, {5, "000000"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.rule);
    SpRuleSet one = set;
    one.rules = set.rules + k.rule;
    one.numAdded = one.ruleCount = 1;
    std::string got;
    for (TAMR_U16 w = 0; w < s.numWords; ++w) got += (char)('0' + tts_kx_applyRules(r.R(), &s, w, &one));
    EXPECT_EQ(got, k.fires);
  }
  // has-pos(n) with the next word's first character never fires at the last word.
  r.Sentence({{"cat", "nn"}, {"dad", "nn"}});
  SpRuleSet second = set;
  second.rules = set.rules + 1;
  second.numAdded = second.ruleCount = 1;
  EXPECT_EQ(tts_kx_applyRules(r.R(), &r.data.sent, 0, &second), 1u);
  EXPECT_EQ(tts_kx_applyRules(r.R(), &r.data.sent, 1, &second), 0u);
  // A rule count of 1 consults only the first rule; one beyond the
  // rules read consults no more than were read.
  r.Sentence({{"cafe", "x"}, {"caf\xc3\xa9", "x"}});
  EXPECT_EQ(tts_kx_applyRules(r.R(), &r.data.sent, 1, &set), 1u);
  set.ruleCount = 1;
  EXPECT_EQ(tts_kx_applyRules(r.R(), &r.data.sent, 1, &set), 0u);
  set.ruleCount = 60000;
  EXPECT_EQ(tts_kx_applyRules(r.R(), &r.data.sent, 1, &set), 1u);
  set.ruleCount = 0;
  EXPECT_EQ(tts_kx_applyRules(r.R(), &r.data.sent, 1, &set), 0u);
  set.ruleCount = 6;
  tts_kx_releasePhrasingRuleStruct(r.R(), &set);
}

TEST(SpRules, LoadingSurvivesEveryAllocationFailure) {
  const std::string image = SpFile({"0_last-pos(p|u) --> a", "0_has-pos(n)^1_first-character(d) --> b"});
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Rig r(heap, 3);
        TAMR_ERROR e = r.Open();
        if (e != 0) return e;
        SpRuleSet set{};
        e = Load(r, image, &set);
        tts_kx_releasePhrasingRuleStruct(r.R(), &set);
        return e;
      },
      100000, true);
}

}  // namespace
