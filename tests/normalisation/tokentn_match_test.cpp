// Rule runs of the token normaliser over small TOKN fixtures whose patterns
// end in callouts: the candidate kept in backtracking order, candidates
// refused for the domain range or for cutting a basic token, submatches
// that did not take part, check trees, matcher errors, patterns that never
// reach a callout and captures beyond the match record; then the
// resolution of clashing matches by span, domain type and rule lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/normalisation/tokentn_match.h"
#include "frontend/normalisation/tokentn_sentence.h"
#include "tokn_fixture.h"

using kxtest::FeToken;
using kxtest::TestHeap;
using tntest::Component;
using tntest::SentenceScope;

namespace {

FeToken T(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to) {
  FeToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  return t;
}

// One block: the rule table "r" with one rule "R" over `regex`, and the
// default domain "normal" whose list holds it.
std::string OneRule(const std::string &regex, int declared = 0, const std::string &check = "") {
  std::string s = "block 2\nrules r\npattern p NOTDEFINED " + std::to_string(declared) + " " + regex +
                  "\nrule R p\n";
  if (!check.empty()) s += "check " + check + "\n";
  s += "expand (_MATCH value=0)\ndomains enu 1\ntable r\ndomain normal normal default list 0\nlist r:R\n";
  return s;
}

std::string Image(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileToknSource(source, &image, &error)) << error;
  return image;
}

std::string Key(TnKey k) { return std::to_string(k.from) + "," + std::to_string(k.to); }

// The matches now stored, with their submatches: "0,6[0,2 -1,-1]".
std::string Matches(TokenTnObject *o) {
  std::string out;
  for (TAMR_S16 pos = 0; pos < (TAMR_S16)o->sentenceLength; ++pos) {
    TnKey key{};
    TnMatchData *m = nullptr;
    tts_kx_FERuntimeData_GetKeyAtPos(o, pos, &key, &m);
    if (m == nullptr) continue;
    for (const TnMatchNode *n = o->runtimeData->first; n != nullptr; n = n->next) {
      if (n->key.from != pos) continue;
      out += (out.empty() ? "" : " ") + Key(n->key) + "[";
      for (int i = 0; i < n->match.submatchCount; ++i) out += (i ? " " : "") + Key(n->match.submatches[i]);
      out += "]";
    }
  }
  return out;
}

// The component over one sentence, ready for rule runs.
struct Runner {
  TestHeap heap;
  Component c{heap, 6};
  TokenTnObject *o = nullptr;
  std::unique_ptr<SentenceScope> scope;

  TAMR_ERROR Open(const std::string &source, bool pool = true) {
    TAMR_ERROR e = c.Open(Image(source));
    if (e != 0) return e;
    o = c.Object();
    return pool ? c.t->pfProcessStart(c.h, KX_HSAFE{}) : 0;
  }
  TAMR_ERROR Sentence(const std::string &text, const std::vector<FeToken> &tokens) {
    TAMR_ERROR e = c.env.NewSentence(text);
    if (e == 0) e = c.env.AddTokens(tokens);
    if (e != 0) return e;
    scope = std::make_unique<SentenceScope>(c);
    return scope->result;
  }
  // The first rule of the default domain run at `from` in a range ending at `end`.
  TAMR_ERROR Run(TAMR_U16 from, TAMR_U16 end) {
    TnDomainSet *set = nullptr;
    EXPECT_EQ(tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, 0, &set), 0u);
    const TnRuleListElement *rule = &set->ruleLists[0].elements[0];
    const pcre *pattern = nullptr;
    TAMR_S16 declared = 0;
    const char *name = nullptr;
    TAMR_U32 trigger = 0;
    tts_kx_FEData_blockData_getTokenAndRegexData(o, rule, &pattern, &declared, &name, &trigger);
    return tokentn_loc_RunRule(o, rule, pattern, declared, name, 0, 0, from, end);
  }
  ~Runner() {
    scope.reset();
    if (c.t != nullptr && c.h.pHandleData != nullptr) c.t->pfProcessEnd(c.h);
  }
};

// "12,345 ab": two digit runs around a comma, a blank, letters.
const char *kText = "12,345 ab";
const std::vector<FeToken> kTokens = {T(TOKEN_DIGIT, 0, 2), T(TOKEN_PUNCT, 2, 3), T(TOKEN_DIGIT, 3, 6),
                                      T(TOKEN_WSPACE, 6, 7), T(TOKEN_ALPHA, 7, 9)};

TEST(TokenTnMatch, CandidatesInBacktrackingOrder) {
  struct Case {
    const char *name;
    std::string regex;
    int declared;
    std::string check;
    TAMR_U16 end;  // of the domain range
    std::string matches;
  } cases[] = {
      // Greedy: the longest candidate comes first and is kept.
      {"first candidate kept", "[0-9,]+(?C)", 0, "", 9, "0,6[]"},
      // 0,6 leaves the range, 0,5 and 0,4 cut "345": 0,3 ends on the comma.
      {"out of range and cut tokens refused", "[0-9,]+(?C)", 0, "", 5, "0,3[]"},
      // Lazy: the shortest candidate comes first.
      {"lazy order", "[0-9,]+?(?C)", 0, "", 9, "0,2[]"},
      {"every candidate cuts a token", "[0-9]{1}(?C)", 0, "", 9, ""},
      // The check refuses 345 and takes the candidate without the optional
      // group, whose groups did not take part.
      {"check tree decides", "([0-9]+)(,([0-9]+))?(?C)", 3, "(LessThan value=3 arg=100)", 9, "0,2[0,2 -1,-1 -1,-1]"},
      {"check tree keeps the longest", "([0-9]+)(,([0-9]+))?(?C)", 3, "(LessThan value=3 arg=400)", 9,
       "0,6[0,2 2,6 3,6]"},
      // Without a declared count the capture top of the candidate counts.
      {"capture top", "([0-9]+)(x)?(?C)", 0, "", 9, "0,2[0,2]"},
      // A callout inside the pattern sees the groups set so far.
      {"callout before the end", "([0-9]+)(?C),([0-9]+)", 0, "", 9, "0,2[0,2]"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Runner r;
    ASSERT_EQ(r.Open(OneRule(k.regex, k.declared, k.check)), 0u);
    ASSERT_EQ(r.Sentence(kText, kTokens), 0u);
    EXPECT_EQ(r.Run(0, k.end), 0u);
    EXPECT_EQ(Matches(r.o), k.matches);
  }
}

TEST(TokenTnMatch, APatternThatNeverReachesACalloutGivesNoCandidate) {
  Runner r;
  ASSERT_EQ(r.Open(OneRule("[0-9]+")), 0u);
  ASSERT_EQ(r.Sentence(kText, kTokens), 0u);
  EXPECT_EQ(r.Run(0, 9), 0u);
  EXPECT_EQ(Matches(r.o), "");
  size_t lines = 0;
  for (const auto &t : r.c.env.log.Texts())
    if (t.text.find("without a callout") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1u);
}

TEST(TokenTnMatch, CapturesBeyondTheRecordAreCut) {
  // Twelve groups: the record keeps the first ten.
  Runner r;
  ASSERT_EQ(r.Open(OneRule("(1)(2)(,)(3)(4)(5)( )(a)(b)()()()(?C)")), 0u);
  ASSERT_EQ(r.Sentence("12,345 ab", kTokens), 0u);
  EXPECT_EQ(r.Run(0, 9), 0u);
  EXPECT_EQ(Matches(r.o), "0,9[0,1 1,2 2,3 3,4 4,5 5,6 6,7 7,8 8,9 9,9]");
}

TEST(TokenTnMatch, DeclaringMoreThanTenSubmatchesIsRefusedAtLoad) {
  TestHeap heap;
  Component c(heap);
  EXPECT_EQ(c.Open(Image(OneRule("([0-9]+)(?C)", 11))), KX_TOKENTN_ERR_GENERAL);
  EXPECT_TRUE(c.env.log.HasText("more than ten submatches declared"));
  TestHeap heap2;
  Component ten(heap2);
  EXPECT_EQ(ten.Open(Image(OneRule("([0-9]+)(?C)", 10))), 0u);
}

TEST(TokenTnMatch, MatcherErrors) {
  {
    // Without the frame pool the matcher runs out of memory.
    Runner r;
    ASSERT_EQ(r.Open(OneRule("[0-9]+(?C)"), false), 0u);
    ASSERT_EQ(r.Sentence(kText, kTokens), 0u);
    const TAMR_ERROR e = r.Run(0, 9);
    EXPECT_EQ(e, KX_PCRE_ERR_NO_MEMORY);
    const auto *p = r.c.env.log.FindPublic(11002);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value(" token:"), "R");
  }
  {
    // A sentence that is no UTF-8 for a UTF-8 pattern.
    Runner r;
    ASSERT_EQ(r.Open(OneRule("[0-9]+(?C)")), 0u);
    ASSERT_EQ(r.Sentence("12\xff", {T(TOKEN_DIGIT, 0, 2), T(TOKEN_PUNCT, 2, 3)}), 0u);
    EXPECT_NE(r.Run(0, 3), 0u);
    EXPECT_TRUE(r.c.Logged(11027));
    EXPECT_EQ(Matches(r.o), "");
  }
}

// ---- resolution ----

// Rules A, B, C over one table; domains: "normal" (list A B C), "swap"
// (list C B A), "bare" (no list); a second block's set "hi" of a higher
// type with the same rules.
std::string ClashSource() {
  std::string s;
  for (const char *block : {"enu", "hi"}) {
    const std::string type = std::string(block) == "enu" ? "1" : "2";
    s += std::string("block 2\nrules r_") + block +
         "\npattern p NOTDEFINED 0 x(?C)\nrule A p\nexpand (_MATCH value=0)\nrule B p\nexpand (_MATCH value=0)\n"
         "rule C p\nexpand (_MATCH value=0)\ndomains " +
         block + " " + type + "\ntable r_" + block +
         "\ndomain normal normal default list 0\ndomain swap swap list 1\ndomain bare bare\n"
         "list r_" + block + ":A r_" + block + ":B r_" + block + ":C\nlist r_" + block + ":C r_" + block +
         ":B r_" + block + ":A\n";
  }
  return s;
}

struct Clash {
  TAMR_U16 block, domain;
  char rule;  // A, B or C
  TnKey key;
};

std::string Resolve(const std::vector<Clash> &matches, std::string *log = nullptr) {
  Runner r;
  EXPECT_EQ(r.Open(ClashSource()), 0u);
  EXPECT_EQ(r.Sentence("abcdefghij", {T(TOKEN_ALPHA, 0, 10)}), 0u);
  for (const Clash &m : matches) {
    TnDomainSet *set = nullptr;
    EXPECT_EQ(tts_kx_FEData_blockData_newGetDomainDefBlockInfo(r.o, m.block, &set), 0u);
    TnMatchData d{};
    d.rule = &set->ruleLists[0].elements[m.rule - 'A'];
    d.blockIndex = m.block;
    d.domainNumber = m.domain;
    EXPECT_EQ(tts_kx_FERuntimeData_AddMatch(r.o, &m.key, &d), 0u);
  }
  EXPECT_EQ(tts_kx_tokenizer_ResolveMatches(r.o), 0u);
  std::string out;
  for (const TnMatchNode *n = r.o->runtimeData->first; n != nullptr; n = n->next) {
    const char *name = nullptr;
    tts_kx_FEData_blockData_getTokenData(r.o, n->match.rule, &name);
    out += (out.empty() ? "" : " ") + std::string(name) + std::to_string(n->match.blockIndex) + "@" + Key(n->key);
  }
  if (log != nullptr)
    for (const auto &t : r.c.env.log.Texts()) *log += t.text + "\n";
  return out;
}

TEST(TokenTnResolve, Clashes) {
  const TnKey span{0, 4};
  struct Case {
    const char *name;
    std::vector<Clash> matches;
    std::string kept;
    std::vector<std::string> lines;
  } cases[] = {
      {"longest span wins; later starts inside it go",
       {{0, 0, 'A', {0, 2}}, {0, 0, 'B', {0, 6}}, {0, 0, 'C', {3, 8}}, {0, 0, 'C', {6, 8}}},
       "B0@0,6 C0@6,8",
       {}},
      {"higher domain type wins without rule lists",
       {{0, 0, 'A', span}, {1, 2, 'C', span}},
       "C1@0,4",
       {"priority list resolution by domain type : match 1"}},
      {"rule-list position decides", {{0, 0, 'C', span}, {0, 0, 'B', span}}, "B0@0,4", {"priority list resolution : match 1"}},
      {"without lists match 0 wins",
       {{0, 2, 'C', span}, {0, 2, 'A', span}},
       "C0@0,4",
       {"no priority list resolution : return default match 0"}},
      {"conflicting lists are logged",
       {{0, 0, 'B', span}, {0, 1, 'A', span}},
       "B0@0,4",
       {"priority lists conflict in resolution : solution 1 and 0",
        "priority list resolution : conflict found, so choosing match 0"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::string log;
    EXPECT_EQ(Resolve(k.matches, &log), k.kept);
    for (const std::string &line : k.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace

namespace {

// The whole loop through Process: a sentence of punctuation and blanks
// changes only under a rule whose trigger admits punctuation.
TEST(TokenTnLoop, PunctuationChangesOnlyUnderAPunctuationRule) {
  for (const char *trigger : {"DIGIT", "PUNCT"}) {
    SCOPED_TRACE(trigger);
    TestHeap heap;
    Component c(heap, 5);
    const std::string source = "block 2\nrules r\npattern p " + std::string(trigger) +
                               " 0 [.,](?C)\nrule MARK p\nexpand (_STRING_TTS arg=dot)\ndomains enu 1\ntable r\n"
                               "domain normal normal default list 0\nlist r:MARK\n";
    ASSERT_EQ(c.Open(Image(source)), 0u);
    ASSERT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
    FeToken region = T(TOKEN_USER_TN, 0, 3);
    region.tag = "normal";
    ASSERT_EQ(c.env.NewSentence(". ,"), 0u);
    ASSERT_EQ(c.env.AddTokens({region, T(TOKEN_PUNCT, 0, 1), T(TOKEN_WSPACE, 1, 2), T(TOKEN_PUNCT, 2, 3)}), 0u);
    TAMR_U32 result = 0;
    EXPECT_EQ(c.t->pfProcess(c.h, c.env.Db(), &result), 0u);
    std::string out;
    for (const FeToken &t : c.env.Tokens())
      out += std::to_string(t.type) + "@" + std::to_string(t.from) + (t.norm.empty() ? "" : "=" + t.norm) + " ";
    if (std::string(trigger) == "DIGIT") {
      EXPECT_EQ(out, "5@0 2@0 3@1 2@2 ");
      EXPECT_TRUE(c.env.log.HasText("rule MARK (token TOKEN_PUNCT, 0,1) blocked by triggerType DIGIT"));
    } else {
      EXPECT_EQ(out, "5@0 6@0=dot 3@1 6@2=dot ");
    }
    c.t->pfProcessEnd(c.h);
  }
}

}  // namespace
