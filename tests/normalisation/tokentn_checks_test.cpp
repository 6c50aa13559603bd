// The check trees of token-normalisation rules: numeric checks of
// submatches, presence, AND and OR with their operand rules, dictionary
// membership over compiled "tnlab", "tn" and "g2p" sub-dictionaries with
// the canonical-form retry and domain fields, the expansions a token check
// keeps, and unknown functions.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontend/normalisation/tokentn_checks.h"
#include "frontend/normalisation/tokentn_sentence.h"
#include "tokn_fixture.h"

using kxtest::TestHeap;
using tntest::Component;
using tntest::SentenceScope;

namespace {

// Check trees built in the test; the strings and children live in the tree.
class Tree {
 public:
  // Children are copied by value into a vector owned by the tree, since a node needs its children
  // as one contiguous array. The copy is shallow, so a nested child still points at its own array
  // in kids_. An empty argument or child list becomes a null pointer.
  const TnFunctionNode *Node(TAMR_U32 id, TAMR_U16 submatch, const std::string &argument = "",
                             std::vector<const TnFunctionNode *> children = {}) {
    strings_.push_back(argument);
    kids_.emplace_back();
    for (const TnFunctionNode *c : children) kids_.back().push_back(*c);
    TnFunctionNode n{};
    n.functionId = id;
    n.value = submatch;
    n.childCount = (uint8_t)children.size();
    n.children = kids_.back().empty() ? nullptr : kids_.back().data();
    n.argument = argument.empty() ? nullptr : strings_.back().data();
    nodes_.push_back(n);
    return &nodes_.back();
  }

 private:
  // Nodes hold raw pointers into these containers, so they are deques: push_back on a deque leaves
  // existing elements where they are. In a vector, growth would move the short strings and the
  // nodes and leave earlier pointers dangling.
  std::deque<std::string> strings_;
  std::deque<std::vector<TnFunctionNode>> kids_;
  std::deque<TnFunctionNode> nodes_;
};

// Submatch i is word i of the sentence for the first nine words; the tenth
// did not take part. The words after them are checked as whole matches.
const std::vector<std::string> kWords = {"7", "13", "1 3", "65543", "x", "March", "dr", "st", "sr", "zz", "april"};
// Submatch numbers in check nodes start at 1, with 0 for the whole match, so this number names the
// last slot of the record, at index kAbsent - 1.
const TAMR_U16 kAbsent = KX_TN_MAX_SUBMATCHES;

std::string Text() {
  std::string s;
  for (const std::string &w : kWords) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Offsets are bytes with an exclusive end, found by adding up the words before and one blank for
// each. For i = 2 the start is (1 + 1) + (2 + 1) = 5, and "1 3" gives {5, 8}.
TnKey Word(size_t i) {
  TAMR_S16 at = 0;
  for (size_t k = 0; k < i; ++k) at = (TAMR_S16)(at + kWords[k].size() + 1);
  return TnKey{at, (TAMR_S16)(at + kWords[i].size())};
}

// Slot i holds word i, so check number 1 reads "7" and number 2 reads "13". The last slot gets
// {-1, -1}, the mark of a group that did not take part, yet submatchCount still includes it.
TnMatchData Record() {
  TnMatchData m{};
  for (size_t i = 0; i + 1 < KX_TN_MAX_SUBMATCHES; ++i) m.submatches[i] = Word(i);
  m.submatches[kAbsent - 1] = TnKey{-1, -1};
  m.submatchCount = (uint8_t)KX_TN_MAX_SUBMATCHES;
  return m;
}

// A tab parts the key from its entry. "tnlab" entries hold a token name and a domain field, while
// "tn" and "g2p" entries put an expansion in front. "sr" has an empty expansion and "zz" has no
// separator at all; both are there for the error messages.
const char *kDictionaries =
    "[tnlab]\n"
    "march\tMONTH|\n"
    "april\tMONTH|date\n"
    "[tn]\n"
    "dr\tdoctor|TITLE|\n"
    "st\tstreet|TITLE|address\n"
    "sr\t|TITLE|\n"
    "zz\tnoseparator\n"
    "[g2p]\n"
    "x\teks|LETTER|\n";

class Checks : public ::testing::Test {
 protected:
  // The order matters: the sentence goes into the database before the scope over it is built, and
  // sentenceLength is read after that. The context keeps a pointer to match, which is a fixture
  // member so that it lives as long as the test.
  void SetUp() override {
    ASSERT_EQ(c.Open(kxtools::BuildTokn(tntest::Basic()), kDictionaries), 0u);
    o = c.Object();
    ASSERT_EQ(c.env.NewSentence(Text()), 0u);
    scope = std::make_unique<SentenceScope>(c);
    ASSERT_EQ(scope->result, 0u);
    match = Record();
    o->checkContext.span = TnKey{0, (TAMR_S16)o->sentenceLength};
    o->checkContext.match = &match;
  }
  // Ends the sentence scope while the component and the match record still exist.
  void TearDown() override { scope.reset(); }

  // Evaluates a tree into a fresh buffer and returns the text it leaves. The text is copied before
  // the buffer is cleared, and an error code comes back as "error N", so it can never pass for
  // "TRUE", "FALSE" or an empty result.
  std::string Eval(const TnFunctionNode *node) {
    StrRes out{};
    EXPECT_EQ(tts_kx_initStrRes(o, &out), 0u);
    const TAMR_ERROR e = tts_kx_applyChecks(o, o->sentence, node, &out, 0);
    std::string text = out.text != nullptr ? out.text : "";
    tts_kx_clearStrRes(o, &out);
    return e == 0 ? text : "error " + std::to_string(e);
  }

  // Declared ahead of the component built on it: members are destroyed in reverse order, so the
  // heap is still there when the component frees its memory.
  TestHeap heap;
  Component c{heap};
  TokenTnObject *o = nullptr;
  std::unique_ptr<SentenceScope> scope;
  TnMatchData match{};
  Tree t;
};

TEST_F(Checks, Numbers) {
  // An absent submatch passes both numeric comparisons but fails NOTNULL, so an optional group
  // does not make a range check fail. A number past the record is different: it gives FALSE with
  // message 24008.
  struct Case {
    TAMR_U32 id;
    TAMR_U16 submatch;
    const char *argument;
    const char *result;
    TAMR_U32 message;
  } cases[] = {
      {KX_TNFN_GREATERTHAN, 1, "12", "FALSE", 0},  // 7
      {KX_TNFN_GREATERTHAN, 2, "12", "TRUE", 0},   // 13
      {KX_TNFN_EQUALTO, 3, "1", "TRUE", 0},        // "1 3" reads 1
      {KX_TNFN_LESSTHAN, 4, "8", "TRUE", 0},       // 65543 is 7 modulo 65536
      {KX_TNFN_EQUALTO, 4, "7", "TRUE", 0},
      {KX_TNFN_LESSTHAN, 0, "1", "TRUE", 24006},   // the whole match is no number: it reads 0
      {KX_TNFN_LESSTHAN, 5, "3", "TRUE", 24006},   // "x" reads 0
      {KX_TNFN_EQUALTO, 1, "7a", "FALSE", 24006},  // the argument reads 0
      {KX_TNFN_GREATERTHAN, kAbsent, "12", "TRUE", 0},
      {KX_TNFN_LESSTHAN, kAbsent, "12", "TRUE", 0},
      {KX_TNFN_NOTNULL, kAbsent, "", "FALSE", 0},
      {KX_TNFN_NOTNULL, 1, "", "TRUE", 0},
      {KX_TNFN_GREATERTHAN, (TAMR_U16)(kAbsent + 1), "1", "FALSE", 24008},
      {KX_TNFN_NOTNULL, (TAMR_U16)(kAbsent + 1), "", "FALSE", 24008},
  };
  // The log is emptied for each case so that a message belongs to that case alone. Where no
  // message is expected, any public message at all is a failure.
  for (const Case &k : cases) {
    c.env.log.Clear();
    EXPECT_EQ(Eval(t.Node(k.id, k.submatch, k.argument)), k.result) << k.id << " " << k.submatch << " " << k.argument;
    if (k.message != 0) {
      EXPECT_TRUE(c.Logged(k.message)) << k.id << " " << k.submatch;
    } else {
      EXPECT_TRUE(c.env.log.Publics().empty()) << k.id << " " << k.submatch;
    }
  }
  // The message names the submatch as the node gave it, counted from 1, and not the index of the
  // slot.
  c.env.log.Clear();
  Eval(t.Node(KX_TNFN_GREATERTHAN, (TAMR_U16)(kAbsent + 1), "1"));
  EXPECT_EQ(c.env.log.FindPublic(24008)->Value("index"), std::to_string(kAbsent + 1));
}

TEST_F(Checks, AndOrTakeExactlyTwoOperands) {
  // Two leaves with fixed results: submatch 1 is present and gives TRUE, the absent one gives
  // FALSE. The trees below share them, which works because Node copies its children.
  const TnFunctionNode *yes = t.Node(KX_TNFN_NOTNULL, 1), *no = t.Node(KX_TNFN_NOTNULL, kAbsent);
  struct Case {
    TAMR_U32 id;
    std::vector<const TnFunctionNode *> children;
    const char *result;
    TAMR_U32 message;
  } cases[] = {
      {KX_TNFN_AND, {yes, yes}, "TRUE", 0},       {KX_TNFN_AND, {yes, no}, "FALSE", 0},
      {KX_TNFN_OR, {no, yes}, "TRUE", 0},         {KX_TNFN_OR, {no, no}, "FALSE", 0},
      {KX_TNFN_AND, {yes, yes, yes}, "FALSE", 24008}, {KX_TNFN_OR, {yes, yes, yes}, "FALSE", 24008},
      {KX_TNFN_AND, {yes}, "FALSE", 24007},       {KX_TNFN_AND, {}, "FALSE", 24007},
  };
  for (const Case &k : cases) {
    c.env.log.Clear();
    EXPECT_EQ(Eval(t.Node(k.id, 0, "", k.children)), k.result) << k.id << " " << k.children.size();
    // Too many operands log 24008 and too few log 24007. A case without a message is checked
    // against 24007 alone.
    EXPECT_EQ(k.message != 0, c.Logged(k.message == 0 ? 24007 : k.message)) << k.id << " " << k.children.size();
  }
  // Nested: AND(OR(no, yes), NOTNULL).
  EXPECT_EQ(Eval(t.Node(KX_TNFN_AND, 0, "", {t.Node(KX_TNFN_OR, 0, "", {no, yes}), yes})), "TRUE");
  // Operands have room for 31 characters.
  c.env.log.Clear();
  // The operand parser is called directly from here on, outside any tree, so the context carries
  // no argument.
  o->checkContext.argument = nullptr;
  char first[32], second[32];
  bool ok = true;
  // The buffers take 31 characters and a NUL, so an operand of 32 is one too long. This shows in
  // the ok flag, while the return code stays 0.
  EXPECT_EQ(tts_kx_parseIntoBinaryArgs(o, (std::string(32, 'T') + " TRUE").c_str(), first, second, &ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(tts_kx_parseIntoBinaryArgs(o, " TRUE", first, second, &ok), 0u);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(first, "") << "a leading blank leaves the first operand empty";
  EXPECT_STREQ(second, "TRUE");
}

TEST_F(Checks, UnknownFunctionsAndDomainsAddNothing) {
  c.env.log.Clear();
  // The child of an unknown function is still evaluated: its result "TRUE" turns up as the
  // message's argstr, although the function itself adds nothing to the output.
  EXPECT_EQ(Eval(t.Node(3, 0, "", {t.Node(KX_TNFN_NOTNULL, 1)})), "");
  EXPECT_EQ(c.env.log.FindPublic(24001)->Value("argstr"), "TRUE");
  c.env.log.Clear();
  EXPECT_EQ(Eval(t.Node(0, 0)), "");
  ASSERT_TRUE(c.Logged(24001));
  EXPECT_TRUE(c.env.log.FindPublic(24001)->pairs.empty());
  // Domain numbers start at 0, so 2 is the first one out of range for a set of two.
  match.domainNumber = 2;  // the domain set has two domains
  EXPECT_EQ(Eval(t.Node(KX_TNFN_NOTNULL, 1)), "");
  EXPECT_TRUE(c.Logged(24002));
}

TEST_F(Checks, TokenChecksOverTheDictionaries) {
  // Submatch 0 with the match over word 9 or 10.
  const TAMR_U16 march = 6, dr = 7, st = 8, sr = 9, zz = 0, april = 0, x = 5;
  struct Case {
    const char *name;
    TAMR_U32 id;
    TAMR_U16 submatch;
    const char *tokenName;
    const char *result;
    TAMR_U32 message;
    // With -1 the span covers the whole sentence. 9 and 10 narrow it to "zz" and "april", the
    // words without a slot in the record, which submatch 0 then reads through the span.
    int word = -1;
  } cases[] = {
      {"canonical retry finds the lower-case entry", KX_TNFN_ISTOKEN, march, "MONTH", "TRUE", 0},
      {"the exact check does not retry", KX_TNFN_ISEXACTTOKEN, march, "MONTH", "FALSE", 0},
      {"another token name", KX_TNFN_ISTOKEN, march, "MONTHS", "FALSE", 0},
      {"a domain field naming other domains blocks", KX_TNFN_ISTOKEN, april, "MONTH", "FALSE", 0, 10},
      {"a tn entry of another domain blocks", KX_TNFN_ISTOKEN, st, "TITLE", "FALSE", 0},
      {"the g2p dictionary", KX_TNFN_ISEXACTTOKEN, x, "LETTER", "TRUE", 0},
      {"an empty expansion field", KX_TNFN_ISTOKEN, sr, "TITLE", "FALSE", 24004},
      {"an entry without separator", KX_TNFN_ISTOKEN, zz, "TITLE", "FALSE", 24003, 9},
      {"an absent submatch", KX_TNFN_ISTOKEN, kAbsent, "TITLE", "TRUE", 0},
  };
  for (const Case &k : cases) {
    c.env.log.Clear();
    // Set again for each case, since a narrowed span would otherwise carry over into the next one.
    o->checkContext.span = k.word >= 0 ? Word((size_t)k.word) : TnKey{0, (TAMR_S16)o->sentenceLength};
    EXPECT_EQ(Eval(t.Node(k.id, k.submatch, k.tokenName)), k.result) << k.name;
    if (k.message != 0) {
      EXPECT_TRUE(c.Logged(k.message)) << k.name;
    }
    // The second condition keeps the lookup from running on a message that was not logged; the
    // expectation above has then already failed.
    if (k.message == 24003 && c.Logged(24003)) {
      EXPECT_EQ(c.env.log.FindPublic(24003)->Value("dictionaryStr"), "noseparator");
    }
    // The match record is not reset between cases, so the count also shows that no earlier case
    // kept an expansion. That includes the cases that pass: "March" through "tnlab" and "x"
    // through "g2p" give TRUE and store nothing.
    EXPECT_EQ(match.expandedCount, 0) << k.name;
  }
  // A "tn" entry keeps its expansion for the submatch.
  EXPECT_EQ(Eval(t.Node(KX_TNFN_ISTOKEN, dr, "TITLE")), "TRUE");
  // An assertion, because the lines below index the first expansion.
  ASSERT_EQ(match.expandedCount, 1);
  EXPECT_EQ(match.expanded[0].submatch, dr);
  EXPECT_STREQ(o->expandedPool.text + match.expanded[0].offset, "doctor");
}

TEST_F(Checks, AMatchKeepsTenExpansions) {
  // Submatch 7 is "dr". Evaluating the same check again adds another expansion, with no merging of
  // duplicates, so ten rounds fill the record.
  const TnFunctionNode *check = t.Node(KX_TNFN_ISTOKEN, 7, "TITLE");
  for (int i = 0; i < KX_TN_MAX_EXPANDED; ++i) ASSERT_EQ(Eval(check), "TRUE") << i;
  const TAMR_U16 pool = o->expandedPool.length;
  // With the record full the check turns FALSE even though the dictionary entry fits, and neither
  // the count nor the pool grows.
  EXPECT_EQ(Eval(check), "FALSE");
  EXPECT_EQ(match.expandedCount, KX_TN_MAX_EXPANDED);
  EXPECT_EQ(o->expandedPool.length, pool);
  EXPECT_EQ(match.expanded[9].offset, 9 * 7);  // "doctor" and its NUL each
}

TEST(CheckTrees, FaultSweepOverOneEvaluation) {
  tntest::FaultSweep([](TestHeap &heap, long n) {
    Component c(heap);
    EXPECT_EQ(c.Open(kxtools::BuildTokn(tntest::Basic()), kDictionaries), 0u);
    EXPECT_EQ(c.env.NewSentence(Text()), 0u);
    TokenTnObject *o = c.Object();
    SentenceScope scope(c);
    TnMatchData match = Record();
    o->checkContext.span = TnKey{0, (TAMR_S16)o->sentenceLength};
    o->checkContext.match = &match;
    Tree t;
    // Submatch 6 is "March", 2 is "13" and 7 is "dr", so the tree holds a canonical retry, a
    // numeric check and a check that can keep an expansion, and comes out TRUE when no allocation
    // fails.
    const TnFunctionNode *tree =
        t.Node(KX_TNFN_AND, 0, "",
               {t.Node(KX_TNFN_ISTOKEN, 6, "MONTH"),
                t.Node(KX_TNFN_OR, 0, "", {t.Node(KX_TNFN_GREATERTHAN, 2, "12"), t.Node(KX_TNFN_ISTOKEN, 7, "TITLE")})});
    // The buffer is set up before the failure is armed, so the counted allocations are those of
    // the evaluation.
    StrRes out{};
    EXPECT_EQ(tts_kx_initStrRes(o, &out), 0u);
    heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_applyChecks(o, o->sentence, tree, &out, 0);
    heap.FailAt(0);
    if (!heap.Failed()) {
      EXPECT_EQ(e, 0u);
      EXPECT_STREQ(out.text, "TRUE");
    }
    // The buffer is cleared after a failed evaluation too. The return value tells the sweep
    // whether allocation n was reached.
    tts_kx_clearStrRes(o, &out);
    return heap.Failed();
  });
}

}  // namespace

namespace {

std::string DemoTokn() {
  std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/dat_files/tokentn_enu.dat", std::ios::binary);
  // A missing file is reported here and the function goes on to return an empty image.
  EXPECT_TRUE(in.good());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo's date and time rules accept real months, days, hours and minutes.
TEST(CheckTrees, DemoDatesAndTimes) {
  TestHeap heap;
  Component c(heap);
  c.env.files.Add("tokentn/enu", DemoTokn());
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  ASSERT_EQ(c.env.SetParam("fecfg", "demo"), 0u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  TokenTnObject *o = c.Object();
  const TnRuleTable *table = c.Blocks().blocks[0].ruleTable;
  ASSERT_NE(table, nullptr);
  // Finds a rule's check tree by its token name, which the rule stores as an offset into the
  // table's pool. The first rule of that name wins, and an unknown name gives null, which the loop
  // below asserts against.
  auto tree = [&](const std::string &token) -> const TnFunctionNode * {
    for (TAMR_U32 i = 0; i < table->ruleCount; ++i)
      if (token == table->tokenPool + table->rules[i].tokenNameOffset) return table->rules[i].checkTree;
    return nullptr;
  };
  struct Case {
    const char *token, *text;
    // Byte ranges of the groups, end exclusive, written by hand because no pattern runs here. In
    // "1/32/26" the day is {2, 4}, and its value 32 is what makes the check fail.
    std::vector<std::pair<int, int>> groups;
    const char *result;
  } cases[] = {
      {"DATE", "12/25/2026", {{0, 2}, {3, 5}, {6, 10}}, "TRUE"},
      {"DATE", "13/25/2026", {{0, 2}, {3, 5}, {6, 10}}, "FALSE"},
      {"DATE", "1/32/26", {{0, 1}, {2, 4}, {5, 7}}, "FALSE"},
      {"DATE", "0/5/26", {{0, 1}, {2, 3}, {4, 6}}, "FALSE"},
      {"TIME", "09:45", {{0, 2}, {3, 5}}, "TRUE"},
      {"TIME", "23:59", {{0, 2}, {3, 5}}, "TRUE"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    const TnFunctionNode *check = tree(k.token);
    ASSERT_NE(check, nullptr);
    ASSERT_EQ(c.env.NewSentence(k.text), 0u);
    // Built for each case after its sentence is stored, and ended with the loop body before the
    // next sentence replaces it.
    SentenceScope scope(c);
    TnMatchData m{};
    for (size_t g = 0; g < k.groups.size(); ++g)
      m.submatches[g] = TnKey{(TAMR_S16)k.groups[g].first, (TAMR_S16)k.groups[g].second};
    m.submatchCount = (uint8_t)k.groups.size();
    o->checkContext.span = TnKey{0, (TAMR_S16)o->sentenceLength};
    o->checkContext.match = &m;
    StrRes out{};
    ASSERT_EQ(tts_kx_initStrRes(o, &out), 0u);
    EXPECT_EQ(tts_kx_applyChecks(o, o->sentence, check, &out, 0), 0u);
    EXPECT_STREQ(out.text, k.result);
    tts_kx_clearStrRes(o, &out);
  }
}

}  // namespace
