// The compound rule file: what loading keeps (rule lists by label, the
// multi-word window, abbreviation endings, model levels and the feature
// map), what it refuses, and compound context matching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statcomp_fixture.h"

namespace {

using tagtest::CompoundImage;
using tagtest::CompoundRig;

// The code of a load refused for its content, be it a rule that is too long, a model that is
// missing or a broken chunk. Where the cause matters, the tests tell it by the public message.
constexpr TAMR_ERROR kFailed = 0x89e02000u;

// Makes one compound rule with a type 0 for each word: two words give "ctypes 0 0". The lines in
// `extra` follow directly and so belong to this rule; they must end with a newline, since callers
// append further rules.
std::string Rule(const std::string &label, int words, const std::string &extra = "") {
  std::string types;
  for (int i = 0; i < words; ++i) types += " 0";
  return "crule " + label + " lex\nctypes" + types + "\n" + extra;
}

TEST(StatCompRules, LabelsChooseTheListAndTheLongestRuleSetsTheWindow) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad(Rule("HYPHEN", 2) + Rule("HYPHEN_2", 3) + Rule("COMPOUND", 5) + Rule("COMPOUND_A", 4) +
                          Rule("HYPHENX", 2) + Rule("OTHER", 2)),
            0u);
  const StatCompRules &s = r.model.rules;
  // The lists hold rule indices in file order. HYPHEN_2 (1) and HYPHENX (4) are hyphen rules and
  // COMPOUND_A (3) is an open one: the label needs something after the prefix, but not an
  // underscore. The bare HYPHEN (0) and COMPOUND (2) are in neither list, yet the window of 5
  // comes from that COMPOUND rule.
  ASSERT_EQ(s.numHyphenRules, 2u);
  EXPECT_EQ(s.hyphenRules[0], 1u);
  EXPECT_EQ(s.hyphenRules[1], 4u);
  ASSERT_EQ(s.numOpenRules, 1u);
  EXPECT_EQ(s.openRules[0], 3u);
  // Every rule counts for the window, whatever its label.
  EXPECT_EQ(s.window, 5u);
  EXPECT_EQ(s.lexNameSize, 3u + 11u);
  // Wide scope is on when no parameter has been set.
  EXPECT_EQ(s.wideScope, 1u);
}

TEST(StatCompRules, SixteenWordsLoadSeventeenAreRefused) {
  for (int words : {16, 17}) {
    SCOPED_TRACE(words);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    const TAMR_ERROR e = r.OpenAndLoad(Rule("COMPOUND_A", words));
    if (words == 16) {
      EXPECT_EQ(e, 0u);
      EXPECT_EQ(r.model.rules.window, 16u);
    } else {
      EXPECT_EQ(e, kFailed);
      // The refusal must be reported exactly once.
      EXPECT_EQ(r.env.log.CountPublic(KX_STATCOMP_MSG_MAX_WORDS), 1u);
    }
  }
}

TEST(StatCompRules, AbbreviationEndingsDropEmptyPieces) {
  struct Case {
    const char *fecfg;
    std::vector<std::string> endings;
  } cases[] = {
      {"", {}},
      {"compoundabbrendingstrip\ts\n", {"s"}},
      {"compoundabbrendingstrip\tst,nd\n", {"st", "nd"}},
      // A trailing or doubled comma would make an empty ending, which
      // matches inside every word.
      {"compoundabbrendingstrip\tst,,nd,\n", {"st", "nd"}},
      {"compoundabbrendingstrip\t,\n", {}},
  };
  // The setting is split at commas and empty pieces are dropped: "st,,nd," has four pieces, of
  // which two remain. A lone comma leaves no ending at all, and the load still succeeds.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fecfg);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    ASSERT_EQ(r.OpenAndLoad(Rule("COMPOUND_A", 2), c.fecfg), 0u);
    std::vector<std::string> got;
    for (TAMR_U16 i = 0; i < r.model.rules.numAbbrEndings; ++i) got.push_back(r.model.rules.abbrEndings[i]);
    EXPECT_EQ(got, c.endings);
  }
}

// A model over the first two run positions: ORTH of the words at levels 1
// and 2, and the class.
std::vector<uint8_t> TwoWordTree(const std::string &extra = "") {
  // The rule line gives a value for each feature and then the class: "ice" for N1_ORTH, "cream"
  // for N2_ORTH, then SL.
  return tagtest::TreeImage("names N1_ORTH N2_ORTH class\ntest 0 1\ndefault =\nrule ice cream SL\n" + extra);
}

TEST(StatCompRules, ModelLevelsComeFromTheirSetting) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  const std::vector<uint8_t> tree = TwoWordTree();
  r.env.files.Add("cm_igtree", tree.data(), tree.size());
  // The levels come from the setting named IGTREE_ plus the model's name, so the 5 of IGTREE_other
  // must not show up in cm.
  ASSERT_EQ(r.OpenAndLoad("set IGTREE_cm 1_2_7\nset IGTREE_other 5\n" + Rule("COMPOUND_A", 2, "cprom IGTREE cm\n") +
                          Rule("COMPOUND_B", 2, "cfilter IGTREE cm\n")),
            0u);
  const StatCompRules &s = r.model.rules;
  // Two rules name the same model, one to promote and one to filter, and each reference gets its
  // own tree entry with its own levels and features.
  ASSERT_EQ(s.numTrees, 2u);
  for (TAMR_U16 t = 0; t < 2; ++t) {
    EXPECT_STREQ(s.trees[t].name, "cm");
    EXPECT_EQ(s.trees[t].levels[0], 1);
    EXPECT_EQ(s.trees[t].levels[1], 2);
    EXPECT_EQ(s.trees[t].levels[2], 7);
    // Positions after the last level given hold 0: "1_2_7" fills three entries and the fourth
    // stays 0.
    EXPECT_EQ(s.trees[t].levels[3], 0);
    ASSERT_EQ(s.trees[t].numFeatures, 2u);
    EXPECT_EQ(s.trees[t].features[0].level, 1u);
    EXPECT_EQ(s.trees[t].features[1].level, 2u);
    EXPECT_EQ(s.trees[t].features[1].kind, (TAMR_U32)STATCOMP_FEAT_DYNAMIC);
  }
}

// The same dictionaries are loaded twice. Without a rule that uses a model they are ignored and
// the map stays empty; with one, both the mappings and the model's keys are read.
TEST(StatCompRules, FeatureDictionariesAreReadOnlyForModels) {
  const std::string map = "[compounds_feature_map]\nnumMappings\t2\n0\tFREQ+freq\n1\tKIND+kind\n";
  const std::string keys = "[compounds_feature_key]\ncm\t2|freq|kind\n";
  {
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    ASSERT_EQ(r.OpenAndLoad(Rule("COMPOUND_A", 2), map + keys), 0u);
    EXPECT_EQ(r.model.rules.hasFeatureMap, 0u);
    EXPECT_EQ(r.model.rules.numMappings, 0u);
  }
  {
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    // "freq" is itself a key of the model and becomes a key feature. "FREQ" is not, so it is
    // resolved through mapping 0, FREQ+freq. The spelling in capitals alone keeps them apart.
    const std::vector<uint8_t> tree = tagtest::TreeImage("names freq FREQ class\ntest 0 1\ndefault =\n");
    r.env.files.Add("cm_igtree", tree.data(), tree.size());
    ASSERT_EQ(r.OpenAndLoad(Rule("COMPOUND_A", 2, "cprom IGTREE cm\n"), map + keys), 0u);
    const StatCompRules &s = r.model.rules;
    ASSERT_EQ(s.numMappings, 2u);
    EXPECT_STREQ(s.mappings[1].name, "KIND");
    EXPECT_STREQ(s.mappings[1].value, "kind");
    ASSERT_EQ(s.trees[0].numKeyNames, 2u);
    EXPECT_STREQ(s.trees[0].keyNames[1], "kind");
    EXPECT_EQ(s.trees[0].features[0].kind, (TAMR_U32)STATCOMP_FEAT_KEY);
    EXPECT_EQ(s.trees[0].features[1].kind, (TAMR_U32)STATCOMP_FEAT_MAPPED);
    EXPECT_EQ(s.trees[0].features[1].index, 0u);
  }
}

// A feature name may be a catalogue name (kind 0), a key of the model (1) or a name from the map
// that leads to such a key (2). The second case fails although N1_ORTH needs no mapping:
// numMappings promises two rows and only row 0 exists.
TEST(StatCompRules, FeatureKindsAndTheirFailures) {
  const std::string keys = "[compounds_feature_key]\ncm\t2|freq|kind\n";
  struct Case {
    const char *names;
    const char *map;
    TAMR_ERROR code;
    TAMR_U32 message;
    std::vector<TAMR_U32> kinds;
  } cases[] = {
      {"N1_ORTH freq FREQ", "[compounds_feature_map]\nnumMappings\t1\n0\tFREQ+kind\n", 0, 0, {0, 1, 2}},
      // A key of the map that is missing.
      {"N1_ORTH", "[compounds_feature_map]\nnumMappings\t2\n0\tFREQ+kind\n", kFailed, KX_STATCOMP_MSG_NO_MAPPING, {}},
      // A name that is no catalogue row, key or mapping.
      {"N1_ORTH SHAPE", "", kFailed, KX_STATCOMP_MSG_FEATURE, {}},
      // A mapping to a key the model does not have.
      {"FREQ", "[compounds_feature_map]\nnumMappings\t1\n0\tFREQ+size\n", kFailed, KX_STATCOMP_MSG_FEATURE, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    const std::vector<uint8_t> tree =
        tagtest::TreeImage(std::string("names ") + c.names + " class\ntest 0\ndefault =\n");
    r.env.files.Add("cm_igtree", tree.data(), tree.size());
    EXPECT_EQ(r.OpenAndLoad(Rule("COMPOUND_A", 2, "cprom IGTREE cm\n"), std::string(c.map) + keys), c.code);
    if (c.code != 0) {
      EXPECT_EQ(r.env.log.CountPublic(c.message), 1u);
      // After a refused load the trees are not looked at, since nothing here guarantees their
      // contents. The rig still unloads the rules in its destructor and expects that to succeed.
      continue;
    }
    std::vector<TAMR_U32> kinds;
    for (TAMR_U16 f = 0; f < r.model.rules.trees[0].numFeatures; ++f) kinds.push_back(r.model.rules.trees[0].features[f].kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(StatCompRules, AMissingModelFailsTheLoad) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  // No "none_igtree" was stored, so the reference cannot be resolved. The whole load fails; the
  // rule is not kept without its model.
  EXPECT_EQ(r.OpenAndLoad(Rule("COMPOUND_A", 2, "cprom IGTREE none\n")), kFailed);
  EXPECT_EQ(r.env.log.CountPublic(KX_STATCOMP_MSG_NO_IGTREE), 1u);
}

TEST(StatCompRules, MalformedFilesAreRefused) {
  // Loaded at the end of the test by the same steps as the broken images, so that their refusal
  // cannot come from the setup.
  const std::string good = CompoundImage("regex any .\n" + Rule("COMPOUND_A", 2, "cword | ORT=any |\n"));
  struct Case {
    const char *name;
    std::string image;
  };
  std::vector<Case> cases;
  {
    // One builder makes three images. Each Write takes the state at that moment, so the order of
    // the changes below matters: an earlier fault has to be mended before the next one is put in.
    kxtools::RuleFileBuilder b;
    b.Spec().form = "SCMP";
    b.Spec().settingsChunk = "SSET";
    b.Definitions({"ORT", "POS", "TOK"});
    b.CompoundRule("COMPOUND_A", "lex");
    b.Spec().compoundRules[0].types = {0, 0};
    b.Spec().compoundRules[0].label = 99;  // outside "STRS"
    cases.push_back({"label index", b.Write()});
    // Puts the label back inside the strings, so that the pattern index is the only fault in the
    // next image.
    b.Spec().compoundRules[0].label = 3;
    kxtools::RuleSpec rule;
    rule.ctx[1].push_back(kxtools::RuleEntrySpec{0, 5, 0});  // no pattern 5
    b.Spec().compoundRules[0].member.push_back(rule);
    cases.push_back({"pattern index", b.Write()});
    b.Spec().compoundRules[0].member[0].ctx[1][0] = kxtools::RuleEntrySpec{7, 0, 0};  // definition 7 of 5
    std::string error;
    // Adds the pattern that the entry's index 0 now refers to. Without it the image would have a
    // bad pattern index as well as the bad definition index.
    ASSERT_TRUE(b.Regex("any", ".", &error)) << error;
    cases.push_back({"definition index", b.Write()});
  }
  {
    kxtools::RuleFileSpec spec;
    spec.form = "SCMP";
    spec.settingsChunk = "SSET";
    spec.strings = {"ORT", "POS", "TOK", "COMPOUND_A"};
    // The length is given explicitly because the bytes contain zeros, at the first of which a
    // plain C string would end.
    std::string crul("\x01\x00\x03\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00", 13);  // word types cut short
    spec.extraChunks.emplace_back("CRUL", crul);
    cases.push_back({"cut rule", kxtools::WriteRuleFile(spec)});
    // Takes the cut rule out again, so that the next refusal is due to the map alone.
    spec.extraChunks.clear();
    spec.extraChunks.emplace_back("SMAP", std::string("\x02\x00\x01\x00", 4));
    cases.push_back({"cut map", kxtools::WriteRuleFile(spec)});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    // Opening is checked apart from loading, so that the failure expected below can only come from
    // Load.
    ASSERT_EQ(r.Open(), 0u);
    EXPECT_EQ(r.Load(c.image), kFailed);
  }
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  EXPECT_EQ(r.Load(good), 0u);
}

// Every byte of a rich file set to 0xFF or 0x00 in turn: each file loads
// or is refused, and unloads without a leak (the heap checks at its end).
TEST(StatCompRules, EveryCorruptedByteIsLoadedOrRefused) {
  // Uses settings, a map, patterns, negated entries and all the kinds of context line, so that the
  // sweep reaches the reading code of each. No line refers to a tree, so no model has to be
  // stored.
  const std::string image = CompoundImage(
      "cfig 1 2 3\nset IGTREE_cm 1_2\nsmap a b c d\nregex any .\nregex nn ^NN\n"
      "crule HYPHEN_2 lex\nctypes 1 1\ncword POS=nn | ORT=any TOK=any | !POS=nn\ncword | !ORT=any |\n"
      "cextra | POS=nn |\ncthird | ORT=any |\ncfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncpos SETDEFAULT NN\n"
      "cprom SETDEFAULT SL\n");
  int loaded = 0;
  // The first twelve bytes are left as they are. Every later byte gives two images, each loaded
  // with a fresh heap and rig so that nothing carries over.
  for (size_t at = 12; at < image.size(); ++at) {
    for (char value : {'\xff', '\0'}) {
      std::string bad = image;
      bad[at] = value;
      kxtest::TestHeap heap;
      CompoundRig r(heap, 0);
      ASSERT_EQ(r.Open(), 0u);
      // Either result is accepted and only successes are counted. The check lies in the rig's
      // destructor, which must be able to unload whatever a refused load left behind.
      loaded += r.Load(bad) == 0 ? 1 : 0;
    }
  }
  // If every image were refused, the sweep would never unload a completely loaded rule set.
  EXPECT_GT(loaded, 0);
}

TEST(StatCompRules, AMissingFileIsTheBrokersError) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.Open(), 0u);
  // Calls the loader directly because the rig's Load would first store an image. Any error will
  // do, as the code comes from the broker and not from the rule reader.
  EXPECT_NE(tts_kx_statcomp_rules_load(r.env.Handle(), r.env.Record(), &r.model.rules, r.env.DctHandle(), r.env.Dct()),
            0u);
}

TEST(StatCompRules, ParametersRefreshTracesAndWideScope) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad(Rule("COMPOUND_A", 2)), 0u);
  StatCompRules &s = r.model.rules;
  struct Case {
    const char *name, *value;
    TAMR_U32 wide;
  } cases[] = {{"statcompwidescope", "0", 0}, {"statcompwidescope", "2", 1}, {"statcompwidescope", "", 1}};
  // A changed parameter takes effect with the next setParams, not at once. "0" comes first and
  // turns off the wide scope that loading left on, so the following "2" has to turn it on again.
  // An empty value counts as on.
  for (const Case &c : cases) {
    ASSERT_EQ(r.env.SetParam(c.name, c.value), 0u);
    ASSERT_EQ(tts_kx_statcomp_setParams(r.env.Record(), &s), 0u);
    EXPECT_EQ(s.wideScope, c.wide) << c.value;
  }
  ASSERT_EQ(r.env.SetParam("statcompsrctrace", "1"), 0u);
  ASSERT_EQ(r.env.SetParam("statcompdetailtrace", "2"), 0u);
  ASSERT_EQ(tts_kx_statcomp_setParams(r.env.Record(), &s), 0u);
  EXPECT_EQ(s.srcTrace, 1u);
  // The level is kept as a number, unlike the wide scope, where "2" becomes 1.
  EXPECT_EQ(s.detailTrace, 2u);
}

// ---- Context matching ----

TEST(StatCompMatch, DomainsPickTheirStrings) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  // Rules 0..: the membership rules of one compound rule, matched by hand.
  ASSERT_EQ(r.OpenAndLoad("regex nn ^NN$\nregex jj ^JJ$\nregex ice ^ice\nregex one ^1$\nregex two ^NN JJ$\n" +
                          Rule("COMPOUND_A", 2,
                               "cword POS=jj | POS=nn |\n"      // 0: LEFT JJ, CUR NN
                               "cword | POS=nn | POS=jj\n"      // 1: CUR NN, RIGHT JJ
                               "cword !POS=nn | | \n"           // 2: LEFT not NN
                               "cword | ORT=ice TOK=one |\n"    // 3: run text and token flag
                               "cword | POS=two |\n"            // 4: joined POS values
                               "cword | !ORT=ice |\n")),        // 5
            0u);
  // The words live on this stack frame and the model only borrows them; they are taken away from
  // it again at the end of the test.
  StatCompWord words[3] = {};
  char pos0[] = "JJ", pos1[] = "NN", pos2[] = "JJ";
  words[0].pos = pos0;
  words[1].pos = pos1;
  words[2].pos = pos2;
  StatCompModel &m = r.model;
  // The sentence is set up by hand instead of through getSentenceData. The single-word domain
  // reads the POS of these words, the multi-word domain the three strings of the run set below.
  m.words = words;
  m.numWords = 3;
  m.ort = "ice cream";
  m.posStr = "NN JJ";
  m.tokFlag = "1";
  // All entries of a context must hold: rule 0 matches word 1 (JJ before NN) but not word 2, which
  // is JJ itself. Rule 4 on word 2 can match only through the joined "NN JJ". Rule 5 fails because
  // "ice cream" begins with "ice" and the entry is negated. The undefined domain matches nothing,
  // even with rule 1 on word 1, which matches in the single-word domain.
  struct Case {
    TAMR_U32 domain;
    TAMR_U16 word, rule;
    TAMR_U32 matched;
  } cases[] = {
      {STATCOMP_DOMAIN_SINGLE_POS, 1, 0, 1},
      {STATCOMP_DOMAIN_SINGLE_POS, 2, 0, 0},  // CUR is JJ
      {STATCOMP_DOMAIN_SINGLE_POS, 1, 1, 1},
      {STATCOMP_DOMAIN_SINGLE_POS, 2, 1, 0},  // no right word
      {STATCOMP_DOMAIN_SINGLE_POS, 1, 2, 0},  // the left word is JJ... not NN: negated entry matches? see below
      // A LEFT entry of domain 1 on word 0 fails the context, negated or not.
      {STATCOMP_DOMAIN_SINGLE_POS, 0, 2, 0},
      {STATCOMP_DOMAIN_MW_POS_OR_ORTH, 0, 3, 1},
      {STATCOMP_DOMAIN_MW_POS_OR_ORTH, 2, 4, 1},
      {STATCOMP_DOMAIN_MW_POS_OR_ORTH, 0, 5, 0},
      // Domain 1 reads only POS: ORT entries are no match.
      {STATCOMP_DOMAIN_SINGLE_POS, 0, 3, 0},
      {STATCOMP_DOMAIN_UNDEF, 1, 1, 0},
  };
  // Rule 2 on word 1: the left word is JJ, so "not NN" matches.
  cases[4].matched = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "domain " << c.domain << " word " << c.word << " rule " << c.rule);
    RuleDef def{c.domain, c.word, 0, 0};
    // 9 is neither outcome, so the call has to write its answer. A rule that does not match still
    // returns 0; the return value reports only errors.
    TAMR_U32 matched = 9;
    EXPECT_EQ(tts_kx_statcomp_matchRule(0, nullptr, &m.rules, &m, &def, &m.rules.rules[0].member.rules[c.rule],
                                        &matched),
              0u);
    EXPECT_EQ(matched, c.matched);
  }
  // An empty subject string is refused.
  m.ort = "";
  // Rule 3 reads the run's text, which is now empty. This gives an error code of its own, not a
  // plain "no match", so callers must have the text in place before matching in this domain.
  RuleDef def{STATCOMP_DOMAIN_MW_POS_OR_ORTH, 0, 0, 0};
  TAMR_U32 matched = 0;
  EXPECT_EQ(tts_kx_statcomp_matchRule(0, nullptr, &m.rules, &m, &def, &m.rules.rules[0].member.rules[3], &matched),
            0x89e02007u);
  // Detaches the borrowed words before the rig is destroyed: its destructor calls freeSentenceData
  // on the model, which must not be given stack memory to free.
  m.words = nullptr;
  m.numWords = 0;
}

}  // namespace
