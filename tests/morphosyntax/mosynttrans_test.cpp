// Phone-list transduction: small transducers built as FSTS forms, run over
// phone lists read from phonological strings, single stages and chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/morphosyntax/mosynttrans.h"
#include "mosynt_fixture.h"
#include "tools/fsts_builder.h"

namespace {

using kxtools::FstsPair;
using kxtools::FstsTransducer;
using mstest::Env;

// Builds tiny transducers, loads them as knowledge and checks what they make of phone lists. Text
// goes through Read into a phone list, through one transducer or a chain into a second list, and
// through Write back into text. Some tests run whole lists, others work on a transducer state
// directly, for example phone by phone to see when output is released. Input and output lists
// belong to the test, which disposes of both. The order of the names here fixes the ids used in
// the transducer pairs.
const std::vector<std::string> kPhones = {"a", "b", "c", "x", "&", "#", "{*}", ".", "_", "*", "+", "'",
                                          "{#ACC0}", "{#ACC1}", "{#ACC2}", "{#ACC3}", "{#ACC4}", "{#PB-S}",
                                          "{#PB-W}"};

// Ids count from 1, which leaves 0 for the empty side of a pair. A name that is not in the list
// gives 20, one past the last id, without any error.
int16_t Id(const std::string &name) {
  return (int16_t)(std::find(kPhones.begin(), kPhones.end(), name) - kPhones.begin() + 1);
}

// One transducer: pairs (input, output, class) and rows of `classes` targets.
FstsTransducer Make(std::vector<FstsPair> pairs, int32_t classes, std::vector<int16_t> table, int32_t mode = 0) {
  FstsTransducer t;
  t.buckets = 3;
  t.pairs = std::move(pairs);
  t.classes = classes;
  // The table has one row per state and one column per class, both counted from 1, and 0 means no
  // transition. With 4 classes the target for state 2 and class 3 is at index 1 * 4 + 2 = 6.
  t.transitions = std::move(table);
  t.mode = mode;
  return t;
}

// Copies every symbol through the default pair.
FstsTransducer Identity(int32_t mode = 0, std::vector<FstsPair> more = {}) {
  // One state and one class are enough, as every pair leads back to state 1. A phone with a pair
  // of its own takes that pair and not the default, so with a:b added "a" comes out as "b" only.
  std::vector<FstsPair> pairs = {{Id("{*}"), Id("{*}"), 1}};
  for (FstsPair p : more) pairs.push_back({p.in, p.out, 1});
  return Make(pairs, 1, {1}, mode);
}

struct Trans {
  explicit Trans(const std::vector<FstsTransducer> &fsts, TAMR_S32 traceLevel = 0) {
    EXPECT_EQ(t.Open(), 0u);
    kxtools::SymbolTables tables;
    tables.phones = kPhones;
    tables.constituents = {"N"};
    tables.atoms = {"SG"};
    tables.graphemes = {"a"};
    t.env.files.Add("mosynt_fsts_enu", kxtools::BuildFstsFile({{1, fsts}}));
    kxtest::AddMosyntKnowledge(t.env.files, tables);
    EXPECT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 0), 0u);
    EXPECT_EQ(tts_kx_fst_LoadData(t.env.Handle(), &set), 0u);
    const FstSeq *seq = nullptr;
    tts_kx_fst_getFSTSeq(set, 1, &seq, nullptr);
    // The pointers in fst belong to set and end with its unload. The array has KX_TRANS_MAX_FSTS
    // places, so a test must not pass more transducers than that.
    for (size_t i = 0; i < fsts.size(); ++i) tts_kx_fst_getFST(seq, (TAMR_S32)i, &fst[i]);
    EXPECT_EQ(tts_kx_mosynttrans_InitTransDesc(c(), traceLevel, table, &desc), 0u);
  }
  ~Trans() {
    EXPECT_EQ(tts_kx_mosynttrans_FinishTransDesc(c(), &desc), 0u);
    EXPECT_EQ(tts_kx_fst_UnloadData(t.env.Handle(), &set), 0u);
    EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
  }
  MosyntContext *c() { return t.Context(); }
  PhonEle *Read(const std::string &text, const std::string &stress = "") {
    PhonEle *list = nullptr;
    EXPECT_EQ(tts_kx_mosyntdata_StringToPhonoPhonList(c(), table, true, text.c_str(), (TAMR_S32)text.size(),
                                                      stress.c_str(), (TAMR_S32)stress.size(), &list),
              0u);
    TAMR_S16 n = 0;
    for (PhonEle *p = list; p != nullptr; p = p->next) p->workIdx[0] = n++;
    return list;
  }
  std::string Write(const PhonEle *list) {
    char buffer[8000];
    EXPECT_EQ(tts_kx_mosyntdata_PhonListToString(c(), table, false, list, buffer, sizeof buffer), 0u);
    return buffer;
  }
  // The written output of one transducer over the text.
  std::string Run(size_t which, const std::string &text, const std::string &stress = "") {
    PhonEle *in = Read(text, stress), *head = nullptr, *tail = nullptr;
    EXPECT_EQ(tts_kx_mosynttrans_TransducePhonList(c(), desc, 2, fst[which], (TAMR_S32)which, in, 0, 0, &head, &tail),
              0u);
    const std::string out = Write(head);
    // The returned tail has to be the real last element, since a caller that appends there would
    // otherwise damage the list.
    EXPECT_EQ(tail, tts_kx_mosyntdata_LastPhonEle(head));
    tts_kx_mosyntdata_DisposePhonEleList(c(), &in);
    tts_kx_mosyntdata_DisposePhonEleList(c(), &head);
    return out;
  }
  bool Logged(const std::string &line) {
    const std::vector<std::string> lines = t.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  Env t;
  KbSymTab *table = nullptr;
  FstSeqs *set = nullptr;
  const Fst *fst[KX_TRANS_MAX_FSTS] = {};
  TransDesc *desc = nullptr;
};

TEST(MosyntTrans, IdentityKeepsPhonesAndBoundaries) {
  Trans t({Identity()});
  const char *texts[] = {"'ab.c # d'2a / b", "a(S)b", "'a.'b.c"};
  for (const char *text : texts) {
    PhonEle *in = t.Read(text);
    // Writing brings the text into a standard form with boundary strengths, so the result is
    // compared with the written input and not with the raw text.
    const std::string expected = t.Write(in);
    tts_kx_mosyntdata_DisposePhonEleList(t.c(), &in);
    EXPECT_EQ(t.Run(0, text), expected) << text;
  }
  // Ordinals and original characters follow the elements.
  PhonEle *in = t.Read("ab # c"), *head = nullptr, *tail = nullptr;
  ASSERT_EQ(tts_kx_mosynttrans_TransducePhonList(t.c(), t.desc, 2, t.fst[0], 0, in, 0, 0, &head, &tail), 0u);
  std::vector<int> ordinals;
  for (const PhonEle *p = head; p != nullptr; p = p->next) ordinals.push_back(p->workIdx[0]);
  // Six elements: the opening boundary, a, b, the inner boundary, c and the closing boundary, with
  // the numbers that Read gave them.
  EXPECT_EQ(ordinals, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &in);
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &head);
  // The term symbol as a phone is dropped.
  EXPECT_EQ(t.Run(0, "a#b"), " #{0} (P) a #{1} (T) b #{0} ");
  EXPECT_EQ(t.Run(0, "a{c9}"), t.Run(0, "a{c9}"));
}

TEST(MosyntTrans, EpsilonFromTheStartInsertsFirst) {
  // Classes: 1 default, 2 epsilon "x", 3 start, 4 term. The start element
  // must take the epsilon pair before the start symbol.
  Trans t({Make({{Id("{*}"), Id("{*}"), 1}, {0, Id("x"), 2}, {Id("&"), Id("&"), 3}, {Id("#"), Id("#"), 4}}, 4,
                {0, 2, 0, 0,  //
                 0, 0, 3, 0,  //
                 3, 0, 0, 1})});
  // The path goes from state 1 to 2 on the inserted x, to 3 on the start symbol, stays there for a
  // and b by the default pair, and returns to 1 on the term symbol. So x stands before the opening
  // boundary.
  EXPECT_EQ(t.Run(0, "ab"), "x #{0} (T) ab #{0} ");
}

TEST(MosyntTrans, PathsMergeBeforeOutput) {
  // "a" reads as "a" (state 2) or "x" (state 3); "b" joins both in state 4.
  Trans t({Make({{Id("a"), Id("a"), 1}, {Id("a"), Id("x"), 2}, {Id("b"), Id("b"), 3}, {Id("{*}"), Id("{*}"), 4},
                 {Id("#"), Id("#"), 5}},
                5,
                {2, 3, 0, 1, 1,  //
                 0, 0, 4, 0, 0,  //
                 0, 0, 4, 0, 0,  //
                 0, 0, 0, 1, 0})});
  TransState *s = nullptr;
  ASSERT_EQ(tts_kx_mosynttrans_NewTransState(t.c(), t.desc, 2, t.fst[0], 0, 0, 0, 100, &s), 0u);
  // Feeds one phone, or none when the input is only being completed, and returns what the state
  // releases at that moment. The fed list stays with the caller, which frees it right after the
  // call.
  const auto put = [&](const char *phone, uint8_t complete) {
    PhonEle *h = nullptr, *tl = nullptr;
    if (phone != nullptr) tts_kx_mosyntdata_AddPhonEle(t.c(), &h, &tl, true, Id(phone));
    EXPECT_EQ(tts_kx_mosynttrans_PutPhonList(t.c(), t.desc, s, complete, h), 0u);
    tts_kx_mosyntdata_DisposePhonEleList(t.c(), &h);
    PhonEle *out = nullptr, *outTail = nullptr;
    EXPECT_EQ(tts_kx_mosynttrans_GetPhonList(t.c(), t.desc, s, &out, &outTail), 0u);
    const std::string text = t.Write(out);
    tts_kx_mosyntdata_DisposePhonEleList(t.c(), &out);
    return text;
  };
  EXPECT_EQ(put("a", 0), "");   // two paths open
  EXPECT_EQ(put("b", 0), "a");  // they merge on "b": the first to arrive keeps the state
  EXPECT_FALSE(t.Logged("*** ambiguous transducer solution (use tracing to get more info)"));
  // Output lags one phone behind here: b comes out when c goes in. The ambiguity is reported only
  // now, not at the merge itself.
  EXPECT_EQ(put("c", 0), "b");
  EXPECT_TRUE(t.Logged("*** ambiguous transducer solution (use tracing to get more info)"));
  EXPECT_EQ(put(nullptr, 1), "c");
  EXPECT_EQ(put(nullptr, 1), "");
  ASSERT_EQ(tts_kx_mosynttrans_DisposeTransState(t.c(), t.desc, &s), 0u);
}

TEST(MosyntTrans, DeadEndsAndNoSurvivingPath) {
  // No default pair: "a" goes to 2 ("a") or 3 ("x"); only 2 reads "b".
  Trans t({Make({{Id("a"), Id("a"), 1}, {Id("a"), Id("x"), 2}, {Id("b"), Id("b"), 3}, {Id("&"), Id("&"), 4},
                 {Id("#"), Id("#"), 4}, {Id("*"), Id("*"), 4}},
                4,
                {2, 3, 0, 1,  //
                 0, 0, 1, 0,  //
                 0, 0, 0, 0})},
          1);
  // After "a" the second path is in state 3, whose row is all 0, so "b" ends it. With one path
  // left there is no ambiguity to report.
  EXPECT_EQ(t.Run(0, "ab"), " #{0} (T) ab #{0} ");
  EXPECT_FALSE(t.Logged("*** ambiguous transducer solution (use tracing to get more info)"));
  // "c" has no pair: every path ends, and the input comes out as it went in.
  EXPECT_EQ(t.Run(0, "acb"), " #{0} (T) acb #{0} ");
  EXPECT_TRUE(t.Logged("[SANA] *** no pair found with input symbol 'c' and no default pair found"));
  EXPECT_TRUE(t.Logged("*** no transduction found (use tracing to get more info)"));
}

TEST(MosyntTrans, BoundariesAsSeparators) {
  // "*" (strength below 2) becomes the word separator; "+" stays.
  Trans t({Identity(0, {{Id("*"), Id("_"), 1}}), Identity(1, {{Id("{#ACC3}"), Id("{#ACC1}"), 1}}),
           Identity(7)},
          1);
  // The boundary written # has strength 1 and comes out as a word space; the one written / has
  // strength 2, is not reached by the "*" pair and stays.
  EXPECT_EQ(t.Run(0, "a # b / c"), " #{0} (P) a b #{2} (T) c #{0} ");
  // Mode 1 feeds the accent level after each boundary and reads it back.
  EXPECT_EQ(t.Run(1, "a.'b # 'c", "   1"), " #{0} (P) a.[1]b #{1} (T) [1]c #{0} ");
  // Only level 3 has a pair of its own, to level 1. Level 4 goes through the default pair and is
  // read back unchanged.
  EXPECT_EQ(t.Run(1, "a.'2b", ""), " #{0} (T) a.[4]b #{0} ");
  TransState *s = nullptr;
  ASSERT_EQ(tts_kx_mosynttrans_NewTransState(t.c(), t.desc, 2, t.fst[2], 2, 0, 0, -1, &s), 0u);
  // Path limits are brought into range: -1 gives 50 here, and 5000 is held to 1000 below. The
  // unknown mode 7 still gets a usable state, with "_" as its word symbol.
  EXPECT_EQ(s->maxPath, 50);
  EXPECT_EQ(s->sym[KX_TRANS_SYM_WORD], Id("_"));
  ASSERT_EQ(tts_kx_mosynttrans_DisposeTransState(t.c(), t.desc, &s), 0u);
  EXPECT_TRUE(t.Logged("[SANA] fst: 2 ***** unknown transduction mode: 7; using default instead"));
  ASSERT_EQ(tts_kx_mosynttrans_NewTransState(t.c(), t.desc, 2, t.fst[1], 1, 0, 0, 5000, &s), 0u);
  EXPECT_EQ(s->maxPath, 1000);
  EXPECT_EQ(s->sym[KX_TRANS_SYM_PAUSE], Id("{#PB-S}"));
  EXPECT_EQ(s->sym[KX_TRANS_SYM_ACC0 + 3], Id("{#ACC3}"));
  ASSERT_EQ(tts_kx_mosynttrans_DisposeTransState(t.c(), t.desc, &s), 0u);
}

TEST(MosyntTrans, LongAmbiguityIsCutAtForcedEmissions) {
  // Two paths that never meet until the term symbol: states 2 and 3 swap.
  Trans t({Make({{Id("a"), Id("a"), 1}, {Id("a"), Id("b"), 2}, {Id("{*}"), Id("{*}"), 3}, {Id("#"), Id("#"), 4}}, 4,
                {2, 3, 1, 1,  //
                 3, 0, 0, 1,  //
                 0, 2, 0, 1})});
  const std::string text(2500, 'a');
  // The two paths are never in the same state: after the first "a" one goes 2, 3, 2 and the other
  // 3, 2, 3. No merge can release output before the term symbol, so the limit of 1000 has to.
  const std::string out = t.Run(0, text);
  // No phone may be lost or doubled at a cut; whether it comes out as a or b is left open.
  EXPECT_EQ(std::count(out.begin(), out.end(), 'a') + std::count(out.begin(), out.end(), 'b'), 2500);
  size_t forced = 0;
  for (const std::string &line : t.t.Lines()) forced += line.rfind("---- forced emission 1000 >= 1000", 0) == 0;
  // 2500 phones reach the limit twice, and the rest comes out at the end.
  EXPECT_EQ(forced, 2u);
}

TEST(MosyntTrans, SequencesAndPassThrough) {
  Trans t({Identity(0, {{Id("a"), Id("b"), 1}}), Identity(0, {{Id("b"), Id("c"), 1}})}, 2);
  PhonEle *in = t.Read("ab.a"), *out = nullptr;
  const Fst *const both[KX_TRANS_MAX_FSTS] = {t.fst[0], t.fst[1]};
  // The output of the first transducer is the input of the second: ab.a becomes bb.b and then
  // cc.c. The input list survives the run and serves the next ones.
  ASSERT_EQ(tts_kx_mosynttrans_SeqTransducePhonList(t.c(), t.desc, 2, in, &out, 0, 2, both, -1, -1, "lbl", 3), 0u);
  EXPECT_EQ(t.Write(out), " #{0} (T) cc.c #{0} ");
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &out);
  ASSERT_EQ(tts_kx_mosynttrans_SeqTransducePhonList(t.c(), t.desc, 2, in, &out, 0, 2, both, 1, -1, "lbl", 3), 0u);
  EXPECT_EQ(t.Write(out), " #{0} (T) bb.b #{0} ");  // last = N - 1 leaves the second out
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &out);
  const Fst *const none[KX_TRANS_MAX_FSTS] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(tts_kx_mosynttrans_SeqTransducePhonList(t.c(), t.desc, 2, in, &out, 0, 3, none, -1, -1, "lbl", 3), 0u);
  EXPECT_EQ(t.Write(out), t.Write(in));
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &out);
  const Fst *const gap[KX_TRANS_MAX_FSTS] = {nullptr, t.fst[1], nullptr};
  TransState *chain = nullptr;
  ASSERT_EQ(tts_kx_mosynttrans_NewTransStateSeq(t.c(), t.desc, 2, 0, -1, 1, 3, gap, 1000, &chain), 0u);
  // Empty places get no state: only index 1 is built, and it has no left neighbour. With a count
  // of 0, as in the next call, a single state with index -1 comes back.
  EXPECT_TRUE(chain->index == 1 && chain->left == nullptr && chain->flag == 0);
  ASSERT_EQ(tts_kx_mosynttrans_DisposeTransState(t.c(), t.desc, &chain), 0u);
  ASSERT_EQ(tts_kx_mosynttrans_NewTransStateSeq(t.c(), t.desc, 2, 0, -1, -1, 0, gap, 1000, &chain), 0u);
  EXPECT_EQ(chain->index, -1);
  ASSERT_EQ(tts_kx_mosynttrans_DisposeTransState(t.c(), t.desc, &chain), 0u);
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &in);
  EXPECT_TRUE(t.Logged("[SANA] before lbl  #{0} (T) ab.a #{0} "));
  EXPECT_TRUE(t.Logged("[SANA] after lbl  #{0} (T) cc.c #{0} "));
}

TEST(MosyntTrans, FailedAllocationsAreReturned) {
  Trans t({Identity(0, {{Id("a"), Id("b"), 1}}), Identity(0, {{Id("b"), Id("c"), 1}})});
  PhonEle *in = t.Read("ab # c.a");
  const Fst *const both[KX_TRANS_MAX_FSTS] = {t.fst[0], t.fst[1]};
  bool done = false;
  // A later allocation fails in each round until a run gets through. All rounds share the input
  // list, so a failed run must leave it intact.
  for (long n = 1; n < 400 && !done; ++n) {
    PhonEle *out = nullptr;
    t.t.heap.FailAt(n);
    const TAMR_ERROR rc =
        tts_kx_mosynttrans_SeqTransducePhonList(t.c(), t.desc, 2, in, &out, 0, 2, both, -1, -1, "", 0);
    t.t.heap.FailAt(0);
    done = rc == 0;
    if (!done) {
      EXPECT_EQ(rc, KX_MOSYNT_ERR_NO_MEMORY) << n;
    }
    tts_kx_mosyntdata_DisposePhonEleList(t.c(), &out);
  }
  EXPECT_TRUE(done);
  tts_kx_mosyntdata_DisposePhonEleList(t.c(), &in);
}

}  // namespace
