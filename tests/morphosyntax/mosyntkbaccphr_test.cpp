// Accent-phrasing knowledge base: the builder's forms read back through the
// loader and the accessors, the rule lookup by constituent, the trace
// writers, the phrase-type names and the malformed files the loader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntkbaccphr.h"
#include "mosynt_fixture.h"
#include "tools/acph_builder.h"
#include "tools/mosynt_lex_builder.h"

namespace {

using kxtools::AcphBuilder;
using kxtools::AcphCons;
using kxtools::AcphInstr;
using kxtools::AcphNode;
using kxtools::AcphRule;
using mstest::Env;

// Position in a list gives the number, counted from 1, so NP is 2 and R2 is 4. The tests rely on
// these numbers, and the trace test expects the names in its output.
kxtools::SymbolTables Tables() {
  kxtools::SymbolTables t;
  t.phones = {"a", "."};
  t.constituents = {"N", "NP", "V", "S"};  // 1..4
  t.atoms = {"SG", "PL", "R1", "R2"};      // 1..4
  return t;
}

// Loads the symbol table and then the base, and keeps the base's return code in rc unchecked,
// since some tests expect a refusal. The destructor can always unload, because this unloader
// accepts a null base and returns 0.
struct Loaded {
  explicit Loaded(const std::string &file) {
    EXPECT_EQ(t.Open(), 0u);
    kxtest::AddMosyntKnowledge(t.env.files, Tables());
    EXPECT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 0), 0u);
    t.env.files.Add("mosynt_accphr_enu", file);
    rc = tts_kx_accphr_LoadData(t.env.Handle(), &base);
  }
  ~Loaded() {
    EXPECT_EQ(tts_kx_accphr_UnloadData(t.env.Handle(), &base), 0u);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
  }
  MosyntContext *c() { return t.Context(); }
  // The rules a lookup finds, in order.
  std::vector<TAMR_S32> Lookup(TAMR_S32 cons, const FeatList &f) {
    std::vector<TAMR_S32> out;
    AccPhrRuleIter it;
    uint8_t found = 0;
    EXPECT_EQ(tts_kx_mosyntkbaccphr_LookupAccPhrRule(c(), base, cons, &f, &found, &it), 0u);
    // The iterator carries the constituent and features on to the next call, which does not get
    // them again. The cap of 20 ends a lookup that would never stop.
    while (found && out.size() < 20) {
      out.push_back(it.rule);
      EXPECT_EQ(tts_kx_mosyntkbaccphr_GetNextAccPhrEntry(c(), base, &found, &it), 0u);
    }
    return out;
  }
  Env t;
  KbSymTab *table = nullptr;
  AccPhrKB *base = nullptr;
  TAMR_ERROR rc = 0;
};

AcphBuilder Sample() {
  AcphBuilder b;
  // Word 1 is the default emphasis, words 2 and 3 the starts of the function-word and hierarchy
  // lists, and word 6 the bucket count. -1 stands for no list.
  b.header = {5, 2, -1, -1, -1, -1, 1};  // one bucket: every rule shares it
  // The builder returns the position of the new list, here 0. The value -1 is the feature written
  // as SG in the trace, so features are stored as negated atom numbers.
  const TAMR_S32 sg = b.FeatList({-1});
  // These two entries take places 0 and 1, so the hierarchy list on the next line starts at 2, as
  // the accessor test expects.
  b.header[2] = b.ConsList({{1, -1}, {3, sg}});
  b.header[3] = b.ConsList({{2, -1}});
  // Rule 0 on V, rule 1 on NP(SG), rule 2 on NP without features, rule 3 on N.
  b.Rule(AcphRule{3, b.Node(AcphCons(3))});
  // The sign of the first value chooses the arrow in the trace: -4 gives "^R2 <==" and 4 gives
  // "^R2 <--". The order of the Rule calls sets the rule numbers and also the order in which a
  // lookup finds them.
  b.Rule(AcphRule{-4, b.Node(AcphCons(2, 1, sg))});
  AcphRule r{4, b.Node(AcphCons(2))};
  r.instructions = b.Instructions({{-1, 0, 5, 1, 1, 0}, {-1, 3, 2, 0, 0, 0}});
  r.children = b.Alternatives({{1, {AcphCons(1, 2), AcphCons(3, 6)}}, {2, {AcphCons(1, 3)}}});
  b.Rule(r);
  b.Rule(AcphRule{3, b.Node(AcphCons(1))});
  // The two entries of this scenario take places 0 and 1 in the rule-set table, so the entry of
  // DEFAULT below is at 2.
  b.Scenario("SC1", 11, {{0, 4, 0}, {0, 3, 0}});
  b.Domain("DEFAULT", 1, {{0, 11, 7}});
  b.Domain("NEWS", 2, {});
  return b;
}

TEST(AccPhrKB, BuilderFormReadsBackThroughTheAccessors) {
  AcphBuilder b = Sample();
  Loaded d(b.File());
  ASSERT_EQ(d.rc, 0u);
  ASSERT_NE(d.base, nullptr);
  const AccPhrKB *kb = d.base;
  EXPECT_EQ(tts_kx_mosyntkbaccphr_AccPhrType(kb), 1);
  EXPECT_EQ(tts_kx_accphr_getDefaultEmph(kb), 2);
  EXPECT_EQ(tts_kx_accphr_getFunctionWords(kb), 0);
  EXPECT_EQ(tts_kx_accphr_getHierarchy(kb), 2);
  EXPECT_EQ(tts_kx_accphr_getScenarios(kb), 0);
  EXPECT_EQ(tts_kx_accphr_getDomains(kb), 1);
  // The function-word list: N, then V(SG).
  EXPECT_EQ(tts_kx_accphr_getConsList(0, kb, 0), 1);
  // Selector 2 gives the next entry of the list, so the walk goes from entry 0 to entry 1.
  EXPECT_EQ(tts_kx_accphr_getConsList(2, kb, 0), 1);
  EXPECT_EQ(tts_kx_accphr_getConsList(0, kb, 1), 3);
  FeatList f;
  ASSERT_EQ(tts_kx_accphr_getFeatList(kb, tts_kx_accphr_getConsList(1, kb, 1), &f), 0u);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.v[0], -1);
  // The sample stores a single feature list, so position 1 is already out of range.
  EXPECT_EQ(tts_kx_accphr_getFeatList(kb, 1, &f), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_accphr_getFeatList(nullptr, 0, &f), KX_MOSYNT_ERR_INVALID_ARG);
  // Selectors 4, 5 and 7 of a node name one word; 1 and 2 of a rule-set entry.
  const TAMR_S32 head = tts_kx_accphr_getRule(KX_ACPH_R_HEAD, kb, 1);
  EXPECT_EQ(tts_kx_accphr_getNode(4, kb, head), 2);
  EXPECT_EQ(tts_kx_accphr_getNode(5, kb, head), 2);
  EXPECT_EQ(tts_kx_accphr_getNode(7, kb, head), 2);
  EXPECT_EQ(tts_kx_accphr_getNode(6, kb, head), 0);
  EXPECT_EQ(tts_kx_accphr_getRuleSet(1, kb, 0), 4);
  EXPECT_EQ(tts_kx_accphr_getRuleSet(2, kb, 0), 4);
  EXPECT_EQ(tts_kx_accphr_getRuleSet(4, kb, 0), 1);
  EXPECT_EQ(tts_kx_accphr_getRuleSet(3, kb, 2), 7);  // the domain's cost
  // Out of range: 0.
  EXPECT_EQ(tts_kx_accphr_getNode(9, kb, head), 0);
  EXPECT_EQ(tts_kx_accphr_getNode(4, kb, 999), 0);
  EXPECT_EQ(tts_kx_accphr_getRule(3, nullptr, 0), 0);
  EXPECT_EQ(tts_kx_accphr_getRule(16, kb, 0), 0);
  // Scenarios and domains share the table.
  EXPECT_STREQ(tts_kx_accphr_getScenarioNamePtr(kb, 0), "SC1");
  // SC1 takes place 0, DEFAULT 1 and NEWS 2, so the domains start at 1 and the name at place 3 is
  // null.
  EXPECT_STREQ(tts_kx_accphr_getScenarioNamePtr(kb, tts_kx_accphr_getDomains(kb)), "DEFAULT");
  EXPECT_EQ(tts_kx_accphr_getDomain(1, kb, 1), 1);
  EXPECT_EQ(tts_kx_accphr_getDomain(3, kb, 1), 2);
  EXPECT_EQ(tts_kx_accphr_getScenario(3, kb, 0), -1);
  EXPECT_EQ(tts_kx_accphr_getScenarioNamePtr(kb, 3), nullptr);
  // A null base.
  EXPECT_EQ(tts_kx_accphr_getAccPhrType(nullptr), 0);
  // -1 is the nil position, so a walk that starts from a null base ends before its first step.
  EXPECT_EQ(tts_kx_accphr_getHierarchy(nullptr), -1);
  EXPECT_EQ(tts_kx_accphr_getFirstRule(nullptr, 1), -1);
  EXPECT_EQ(tts_kx_mosyntkbaccphr_NilAccPhr(), nullptr);
  EXPECT_EQ(tts_kx_mosyntkbaccphr_Nil(), -1);
}

TEST(AccPhrKB, TypeZeroLoadsAndAnotherFirstChunkGivesNoBase) {
  AcphBuilder b = Sample();
  b.type = 0;
  {
    Loaded d(b.File());
    EXPECT_EQ(d.rc, 0u);
    ASSERT_NE(d.base, nullptr);
    EXPECT_EQ(tts_kx_mosyntkbaccphr_AccPhrType(d.base), 0);
  }
  // An unexpected chunk id gives success with a null base, unlike a malformed chunk, which gives
  // an error. Callers have to check the pointer as well as the code.
  Loaded other(kxtools::BuildAcphFileFromChunk(b.Chunk(), "XXXX"));
  EXPECT_EQ(other.rc, 0u);
  EXPECT_EQ(other.base, nullptr);
}

TEST(AccPhrKB, LookupSkipsOtherConstituentsAndMatchesEmptyHeadFeatures) {
  Loaded d(Sample().File());
  ASSERT_NE(d.base, nullptr);
  FeatList sg{1, {-1}}, pl{1, {-2}}, none{};
  // Rules 0 (V) and 3 (N) share the bucket and are skipped for NP.
  EXPECT_EQ(d.Lookup(2, sg), (std::vector<TAMR_S32>{1, 2}));
  EXPECT_EQ(d.Lookup(2, pl), (std::vector<TAMR_S32>{2}));
  EXPECT_EQ(d.Lookup(2, none), (std::vector<TAMR_S32>{2}));  // SG needs a word with features
  EXPECT_EQ(d.Lookup(1, none), (std::vector<TAMR_S32>{3}));
  EXPECT_TRUE(d.Lookup(4, none).empty());
  uint8_t ok = 0;
  // The word's constituent and features come first, then the constituent and feature-list position
  // required of it. The second call differs in the constituent alone, 2 against 3, and must fail
  // although the features fit.
  EXPECT_EQ(tts_kx_mosyntkbaccphr_CheckMatchingConsFeat3(d.c(), d.base, 3, &sg, 3, 0, &ok), 0u);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(tts_kx_mosyntkbaccphr_CheckMatchingConsFeat3(d.c(), d.base, 2, &sg, 3, 0, &ok), 0u);
  EXPECT_EQ(ok, 0);
}

TEST(AccPhrKB, ChainsThatLoopEndAfterTheirTableCount) {
  // A bucket chain and a node list that point back to themselves.
  AcphBuilder b;
  b.header[6] = 1;
  b.Rule(AcphRule{3, b.Node(AcphCons(2))});
  b.Rule(AcphRule{4, b.Node(AcphCons(2))});
  // The builder must not work out the buckets here, or it would replace the hand-made chain.
  b.computeBuckets = false;
  b.buckets = {0};
  // Word 14 of a rule links to the next one in its bucket, and word 6 of a node to the next node.
  // Both pairs now run 0, 1, 0 and so on.
  b.rules[0][14] = 1;
  b.rules[1][14] = 0;
  b.nodes[1][6] = 0;
  b.nodes[0][6] = 1;
  b.children.push_back({0, 0, 0});  // an alternative that is its own successor
  Loaded d(b.File());
  ASSERT_NE(d.base, nullptr);
  const std::vector<TAMR_S32> found = d.Lookup(2, FeatList{});
  // Two rules in the table allow two steps, so each is found once. Without that limit the helper
  // would collect 20.
  EXPECT_EQ(found, (std::vector<TAMR_S32>{0, 1}));
  EXPECT_EQ(tts_kx_mosyntkbaccphr_WriteChildrenList(d.c(), d.table, d.base, 0, "> "), 0u);
  // The two linked nodes are written once each, and the alternative that follows itself is not
  // repeated.
  EXPECT_EQ(d.t.Lines(), (std::vector<std::string>{"> [ NP$, NP$ ]"}));
}

TEST(AccPhrKB, MalformedFilesAreRefused) {
  struct Case {
    const char *what;
    void (*spoil)(AcphBuilder &);
  } cases[] = {
      {"wrong end mark", [](AcphBuilder &b) { b.endMark = 1234; }},
      {"no buckets", [](AcphBuilder &b) { b.header[6] = 0; }},
      {"negative bucket count", [](AcphBuilder &b) { b.header[6] = -3; }},
      {"bucket count past the chunk", [](AcphBuilder &b) {
         b.header[6] = 100000;
         b.computeBuckets = false;
       }},
      {"feature list position outside the pool", [](AcphBuilder &b) { b.featLists.push_back({-1}); }},
      {"feature list longer than a list holds",
       [](AcphBuilder &b) { b.featLists.push_back(std::vector<int32_t>(12, -1)); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    AcphBuilder b = Sample();
    k.spoil(b);
    std::string chunk = b.Chunk();
    // The builder works out list positions itself, so this fault has to be put into the finished
    // bytes.
    if (std::string(k.what) == "feature list position outside the pool") {
      // The second list's position (bytes 12..15) points past the pool.
      chunk[12] = 100;
    }
    Loaded d(kxtools::BuildAcphFileFromChunk(chunk));
    EXPECT_EQ(d.rc, KX_MOSYNT_ERR_DATA);
    // A refused file leaves no base at all, whereas the grammar loaders keep a partly read record
    // for the caller to unload.
    EXPECT_EQ(d.base, nullptr);
  }
  // Every table count and a chunk cut anywhere.
  const std::string good = Sample().Chunk();
  // Cuts at each four-byte boundary, starting with an empty chunk. A prefix must never pass as a
  // shorter but valid base.
  for (size_t cut = 0; cut < good.size(); cut += 4) {
    SCOPED_TRACE(cut);
    Loaded d(kxtools::BuildAcphFileFromChunk(good.substr(0, cut)));
    EXPECT_EQ(d.rc, KX_MOSYNT_ERR_DATA);
  }
  EXPECT_EQ(KX_MOSYNT_ERR_DATA, 0x8d602000u);
}

TEST(AccPhrKB, TraceWritersAndPhraseTypes) {
  AcphBuilder b = Sample();
  // Instruction 2: a break of value 5 (S) to the right over range 1.
  b.Instructions({{-1, 0, 5, 1, 1, 0}});
  const TAMR_S32 target = b.Node(AcphNode{1, 7, 0, 3, 4, -1});
  // A first value of -1 means no target node, so the trace shows no parentheses. The second
  // instruction has the value 0, which is written as default.
  b.Instructions({{target, 4, 6, 3, 0, -1}, {-1, 0, 0, 2, 0, 0}, {-1, 2, 0, 0, 0, 0}});
  const TAMR_S32 sg = 0;
  // Word 3 of a rule fills the middle place in the brackets of its headline; empty places are
  // written as "?". In this node 6 gives the "*", and the values 1 and 3 together give "^R1".
  b.rules[1][3] = b.Node(AcphNode{0, 6, 0, 1, 3, -1});
  // The sample's alternatives are 0 and 1, so this one is 2, the number passed to
  // WritePromTemplate. In its first node 1 gives the "$", the next 2 the "[2]", and constituent 1
  // the N.
  b.rules[1][13] = b.Alternatives({{0, {AcphNode{0, 1, 2, 2, 1, -1}, AcphNode{0, 3, 1, 2, 2, sg}}}});
  Loaded d(b.File());
  ASSERT_NE(d.base, nullptr);
  MosyntContext *c = d.c();
  for (TAMR_S32 i : {2, 3, 4, 5}) {
    ASSERT_EQ(tts_kx_mosyntkbaccphr_WriteInstruction(c, d.table, d.base, i), 0u);
    ASSERT_EQ(tts_kx_mosyntbase_WLn(c), 0u);
  }
  ASSERT_EQ(tts_kx_mosyntkbaccphr_WriteRuleHeadline(c, d.table, d.base, 1), 0u);
  ASSERT_EQ(tts_kx_mosyntbase_WLn(c), 0u);
  ASSERT_EQ(tts_kx_mosyntkbaccphr_WriteRuleHeadline(c, d.table, d.base, 2), 0u);
  ASSERT_EQ(tts_kx_mosyntbase_WLn(c), 0u);
  ASSERT_EQ(tts_kx_mosyntkbaccphr_WriteChildrenList(c, d.table, d.base, 0, "  "), 0u);
  ASSERT_EQ(tts_kx_mosyntkbaccphr_WritePromTemplate(c, d.table, d.base, 2), 0u);
  EXPECT_EQ(d.t.Lines(), (std::vector<std::string>{
                             "r_br = S",
                             "l_prsyll_pitch(~'QOS'@) = XH",
                             "l_syll_bnd = default",
                             "emph",
                             "^R2 <== NP (SG) [ ?, ^R1*, ? ]",
                             "^R2 <-- NP [ ?, ?, ? ]",
                             "  [ N, V* ] :OL||",
                             "  [ N+ ] :FC",
                             "<prom = [2] N$ [1] NP (SG)+ >",
                         }));
  // Phrase types.
  char name[8];
  tts_kx_mosyntkbaccphr_PhraseTypeToString(7, name, sizeof name);
  EXPECT_STREQ(name, "AM");
  // A type without a name gives an empty string, so the buffer is still written.
  tts_kx_mosyntkbaccphr_PhraseTypeToString(10, name, sizeof name);
  EXPECT_STREQ(name, "");
  struct {
    TAMR_S32 type, simple;
  } simplified[] = {{7, 1}, {9, 2}, {0, 0}, {1, 1}, {3, 2}, {4, 4}, {5, 2}, {6, 1}, {8, 2}, {10, 0}};
  for (const auto &k : simplified) EXPECT_EQ(tts_kx_mosyntkbaccphr_SimplifiedPhraseType(k.type), k.simple) << k.type;
  TAMR_S32 type = 3;
  // Type starts at 3, so the 8 expected next must have come from the name.
  ASSERT_EQ(tts_kx_mosyntkbaccphr_StringToPhraseType(c, "AFX", 2, &type), 0u);
  EXPECT_EQ(type, 8);
  const size_t before = d.t.Lines().size();
  // An unknown name is not an error for the caller: the function returns 0, leaves type at its old
  // value 8 and writes one line to the trace.
  ASSERT_EQ(tts_kx_mosyntkbaccphr_StringToPhraseType(c, "A", 1, &type), 0u);
  EXPECT_EQ(type, 8);
  const std::vector<std::string> lines = d.t.Lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "***** illegal phrase type 'A'");
}

}  // namespace

namespace {

TEST(AccPhrKB, LoadFaultSweepAndUnloadArguments) {
  const std::string file = Sample().File();
  // Each round uses a new environment, so nothing left by one failed load can affect the next.
  // Rounds that set a number beyond the last allocation simply load.
  for (long fail = 1; fail < 40; ++fail) {
    Env t;
    ASSERT_EQ(t.Open(), 0u);
    t.env.files.Add("mosynt_accphr_enu", file);
    AccPhrKB *base = nullptr;
    t.heap.FailAt(fail);
    const TAMR_ERROR e = tts_kx_accphr_LoadData(t.env.Handle(), &base);
    t.heap.FailAt(0);
    // Success and a base go together: an error must not leave a pointer behind, and success must
    // not come without one.
    EXPECT_TRUE((e == 0) == (base != nullptr)) << fail;
    EXPECT_EQ(tts_kx_accphr_UnloadData(t.env.Handle(), &base), 0u);
  }
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  EXPECT_EQ(tts_kx_accphr_UnloadData(t.env.Handle(), nullptr), KX_MOSYNT_ERR_INVALID_ARG);
  AccPhrKB *none = nullptr;
  // A null base counts as already released and gives 0; just a null pointer to the base is an
  // invalid argument.
  EXPECT_EQ(tts_kx_accphr_UnloadData(t.env.Handle(), &none), 0u);
  EXPECT_EQ(KX_MOSYNT_ERR_INVALID_ARG, 0x8d602007u);
  // No file: the reader's failure, no base.
  EXPECT_NE(tts_kx_accphr_LoadData(t.env.Handle(), &none), 0u);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
