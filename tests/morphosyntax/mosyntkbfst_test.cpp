// Transducer sets: the builder's forms read back through the loader, the
// pair and transition lookups, and the malformed files the loader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "mosynt_fixture.h"
#include "tools/fsts_builder.h"

namespace {

using kxtools::FstsPair;
using kxtools::FstsSequence;
using kxtools::FstsTransducer;
using mstest::Env;

// Exercises transducer sets by building a file in memory, loading it and querying the result
// through sequence, transducer and pair cursor lookups. Most tests go through this holder, which
// opens an environment, registers the file as "mosynt_fsts_enu" and loads it at construction,
// keeping the result code for the test to judge. A query runs in steps: a key picks a sequence, an
// index picks a transducer, and a cursor found by input symbol feeds the transition lookup. The
// refusal and allocation tests check that a failed load leaves no set behind.
struct Loaded {
  explicit Loaded(const std::string &file) {
    EXPECT_EQ(t.Open(), 0u);
    t.env.files.Add("mosynt_fsts_enu", file);
    rc = tts_kx_fst_LoadData(t.env.Handle(), &set);
  }
  // Unloading has to succeed even when the load was refused and `set` is still null, so each test
  // with a bad file checks that as well. The body runs before the members are destroyed, so the
  // environment is still open here.
  ~Loaded() { EXPECT_EQ(tts_kx_fst_UnloadData(t.env.Handle(), &set), 0u); }
  // Lookup results are not checked here. Both pointers start as null, so an unknown key or index
  // should surface as a null return that the caller can assert on.
  const Fst *Get(TAMR_S32 key, TAMR_S32 index) {
    const FstSeq *seq = nullptr;
    TAMR_S32 count = 0;
    tts_kx_fst_getFSTSeq(set, key, &seq, &count);
    const Fst *fst = nullptr;
    tts_kx_fst_getFST(seq, index, &fst);
    return fst;
  }
  Env t;
  FstSeqs *set = nullptr;
  TAMR_ERROR rc = 0;
};

// The outputs of every pair with input `in`, in lookup order.
std::vector<TAMR_S32> Outputs(const Fst *fst, TAMR_S32 in) {
  std::vector<TAMR_S32> out;
  FstPairCursor c;
  uint8_t found = 0;
  tts_kx_mosyntkbfst_GetFirstSameInSymPair(fst, in, &c, &found);
  // The limit of ten turns a cursor that never reaches its end into a failed comparison instead of
  // a hang.
  while (found && out.size() < 10) {
    out.push_back(tts_kx_mosyntkbfst_OutSym(fst, &c));
    tts_kx_mosyntkbfst_GetNextSameInSymPair(fst, &c, &found);
  }
  return out;
}

FstsTransducer Sample() {
  FstsTransducer t;
  t.buckets = 2;
  // Inputs 2 and 4 share bucket 0; 3 sits alone in bucket 1. Three pairs
  // (odd) and five entries (odd) exercise both paddings.
  t.pairs = {{2, 5, 1}, {4, 6, 2}, {2, 7, 3}};
  t.classes = 2;
  // Rows belong to states counted from 1 and columns to classes counted from 1, so for these
  // states the index is (state - 1) * classes + class - 1. State 2 with class 2 gives 1 * 2 + 1 =
  // 3, which holds 4.
  t.transitions = {2, 0, 3, 4, 9};
  t.mode = 1;
  return t;
}

TEST(MosyntFst, SequencesByKeyTheLaterWins) {
  FstsTransducer a = Sample(), b = Sample(), c = Sample();
  a.mode = 11;
  b.mode = 12;
  c.mode = 13;
  // Key 1 appears twice, with one transducer and then with two, around an empty sequence for key
  // 0. The distinct modes 11, 12 and 13 tell which transducer a lookup reached.
  Loaded l(kxtools::BuildFstsFile({{1, {a}}, {0, {}}, {1, {b, c}}}));
  ASSERT_EQ(l.rc, 0u);
  ASSERT_NE(l.set, nullptr);
  // Duplicate keys are not merged, so all three sequences count although only two keys exist.
  EXPECT_EQ(tts_kx_fst_getNrOfFSTSeqs(l.set), 3);
  const FstSeq *seq = nullptr;
  TAMR_S32 count = -1;
  ASSERT_EQ(tts_kx_fst_getFSTSeq(l.set, 1, &seq, &count), 0u);
  EXPECT_EQ(count, 2);
  TAMR_S32 mode = 0;
  // Index 1 exists only in the later sequence for key 1, where it is `c`, hence mode 13.
  EXPECT_EQ(tts_kx_fst_getTransductionMode(l.Get(1, 1), &mode), 0u);
  EXPECT_EQ(mode, 13);
  // A key with an empty sequence is a successful lookup with count 0, unlike the unknown key 7
  // below, which is an error.
  ASSERT_EQ(tts_kx_fst_getFSTSeq(l.set, 0, &seq, &count), 0u);
  EXPECT_EQ(count, 0);
  // `seq` and `count` still hold the results of earlier lookups, so these checks show that a
  // failed lookup resets its outputs.
  EXPECT_EQ(tts_kx_fst_getFSTSeq(l.set, 7, &seq, &count), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(seq, nullptr);
  EXPECT_EQ(count, 0);
  const Fst *fst = nullptr;
  ASSERT_EQ(tts_kx_fst_getFSTSeq(l.set, 1, &seq, &count), 0u);
  EXPECT_EQ(tts_kx_fst_getFST(seq, 2, &fst), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(fst, nullptr);
  EXPECT_EQ(tts_kx_fst_getFST(nullptr, 0, &fst), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fst_getTransductionMode(nullptr, &mode), KX_MOSYNT_ERR_INVALID_ARG);
  // The two mode getters differ on a null transducer: the one above reports an invalid argument,
  // while this one succeeds and yields mode 0.
  EXPECT_EQ(tts_kx_mosyntkbfst_GetTransductionMode(nullptr, &mode), 0u);
  EXPECT_EQ(mode, 0);
}

TEST(MosyntFst, PairsByInputSkipTheirBucketNeighbours) {
  Loaded l(kxtools::BuildFstsFile({{0, {Sample()}}}));
  ASSERT_EQ(l.rc, 0u);
  const Fst *fst = l.Get(0, 0);
  ASSERT_NE(fst, nullptr);
  // Bucket 0 holds the inputs 2, 4, 2 in that order, so moving from output 5 to output 7 must step
  // over the pair for 4.
  EXPECT_EQ(Outputs(fst, 2), (std::vector<TAMR_S32>{5, 7}));
  EXPECT_EQ(Outputs(fst, 4), (std::vector<TAMR_S32>{6}));
  EXPECT_TRUE(Outputs(fst, 6).empty());  // bucket 0, no such input
  EXPECT_TRUE(Outputs(fst, 3).empty());  // an empty bucket
  FstPairCursor c;
  tts_kx_fst_firstSamePair(fst, 2, &c);
  TAMR_S32 in = 0, out = 0, cls = 0;
  ASSERT_EQ(tts_kx_fst_getPair(fst, &c, &in, &out, &cls), 0u);
  // Packs the three fields into one number so that a swap shows: 2 * 100 + 5 * 10 + 1 = 251.
  EXPECT_EQ(in * 100 + out * 10 + cls, 251);
  FstPairCursor invalid{-1, -1};
  EXPECT_FALSE(tts_kx_fst_validPair(&invalid));
  EXPECT_EQ(tts_kx_fst_getPair(fst, &invalid, &in, &out, &cls), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_fst_getPair(nullptr, &c, &in, &out, &cls), KX_MOSYNT_ERR_INVALID_ARG);
}

TEST(MosyntFst, TransitionsByStateAndClass) {
  Loaded l(kxtools::BuildFstsFile({{0, {Sample()}}}));
  ASSERT_EQ(l.rc, 0u);
  const Fst *fst = l.Get(0, 0);
  ASSERT_NE(fst, nullptr);
  FstPairCursor class1, class2, class3;
  tts_kx_fst_firstSamePair(fst, 2, &class1);
  // The cursor is a plain value, so the copy can advance to the second pair for input 2, which has
  // class 3, while `class1` stays on the first.
  class3 = class1;
  tts_kx_fst_nextSamePair(fst, &class3);
  tts_kx_fst_firstSamePair(fst, 4, &class2);
  struct Case {
    TAMR_S32 state;
    const FstPairCursor *pair;
    TAMR_S32 target;
  } cases[] = {
      {1, &class1, 2}, {1, &class2, 0}, {2, &class1, 3}, {2, &class2, 4},
      {1, &class3, 3},  // class 3 > Q = 2: the next state's first column
      {3, &class1, 9},  // index 4, the last entry (after the odd padding of the pairs)
      {3, &class2, 0},  // index 5 = E
      {0, &class3, 0},  // state 0: a negative index
      {-40000, &class1, 0},
  };
  // A result of 0 can be a stored entry, as for state 1 with class 2, or the answer to an index
  // outside the table.
  for (const Case &k : cases) EXPECT_EQ(tts_kx_fst_Trans(fst, k.state, k.pair), k.target) << k.state;
  TAMR_S32 mode = 0;
  ASSERT_EQ(tts_kx_fst_getTransductionMode(fst, &mode), 0u);
  EXPECT_EQ(mode, 1);  // read after the odd padding of the table
  EXPECT_EQ(tts_kx_fst_Trans(nullptr, 1, &class1), 0);
}

TEST(MosyntFst, NegativeSymbolsFindNoPair) {
  FstsTransducer t;
  t.buckets = 2;
  t.pairs = {{-3, 1, 1}, {1, 2, 1}};
  // The starts hold one value more than there are buckets: bucket 0 covers pair 0 and bucket 1
  // covers pair 1. Input 1 is therefore found in bucket 1, while -3 has the remainder -1 and
  // matches no bucket.
  t.starts = {0, 1, 2};  // a writer that put -3 first: -3 mod 2 is -1
  t.transitions = {1};
  Loaded l(kxtools::BuildFstsFile({{0, {t}}}));
  ASSERT_EQ(l.rc, 0u);
  EXPECT_TRUE(Outputs(l.Get(0, 0), -3).empty());
  EXPECT_EQ(Outputs(l.Get(0, 0), 1), (std::vector<TAMR_S32>{2}));
}

TEST(MosyntFst, AnotherFirstChunkLoadsNoSet) {
  Loaded l(kxtools::BuildFstsFileFromChunk(kxtools::BuildFstsChunk({{0, {Sample()}}}), "XXXX"));
  // A first chunk with another name counts as no data, not as an error: the load succeeds and the
  // set stays null.
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.set, nullptr);
  EXPECT_EQ(tts_kx_fst_getNrOfFSTSeqs(l.set), 0);
  const FstSeq *seq = nullptr;
  TAMR_S32 count = 0;
  EXPECT_EQ(tts_kx_fst_getFSTSeq(l.set, 0, &seq, &count), KX_MOSYNT_ERR_INVALID_ARG);
  // Here the address of the set pointer itself is null, which is an error, whereas unloading
  // through a valid address that holds a null set succeeds.
  EXPECT_EQ(tts_kx_fst_UnloadData(l.t.env.Handle(), nullptr), KX_MOSYNT_ERR_INVALID_ARG);
}

TEST(MosyntFst, MissingFileIsTheReadersFailure) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  t.env.files.Remove("mosynt_fsts_enu");
  FstSeqs *set = nullptr;
  EXPECT_NE(tts_kx_fst_LoadData(t.env.Handle(), &set), 0u);
  EXPECT_EQ(set, nullptr);
}

TEST(MosyntFst, MalformedLayoutsAreRefused) {
  // Each change breaks one aspect of a valid sample, so a refusal can be put down to that change.
  // The parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
  const auto with = [](void (*change)(FstsTransducer &)) {
    FstsTransducer t = Sample();
    change(t);
    return kxtools::BuildFstsChunk({{0, {t}}});
  };
  std::string huge;
  // One sequence with key 0 claims 0x7fffffff transducers, and the chunk ends right after that
  // count.
  for (int32_t v : {1, 0, 0x7fffffff}) huge.append(reinterpret_cast<const char *>(&v), 4);
  const struct {
    const char *what;
    std::string chunk;
  } cases[] = {
      {"no buckets", with([](FstsTransducer &t) { t.buckets = 0, t.starts = {0}; })},
      {"negative buckets", with([](FstsTransducer &t) { t.buckets = -2, t.starts = {0}; })},
      {"start past P", with([](FstsTransducer &t) { t.starts = {0, 2, 4}; })},
      {"starts backwards", with([](FstsTransducer &t) { t.starts = {2, 1, 3}; })},
      {"negative start", with([](FstsTransducer &t) { t.starts = {-1, 2, 3}; })},
      {"P past the chunk", with([](FstsTransducer &t) { t.pairCountField = 1000; })},
      {"negative P", with([](FstsTransducer &t) { t.pairCountField = -1; })},
      {"E past the chunk", with([](FstsTransducer &t) { t.entryCountField = 0x40000000; })},
      {"negative Q", with([](FstsTransducer &t) { t.classes = -1; })},
      {"M past the chunk", std::string("\xff\xff\xff\x0f", 4)},
      {"T past the chunk", huge},
      {"empty chunk", ""},
  };
  for (const auto &k : cases) {
    Loaded l(kxtools::BuildFstsFileFromChunk(k.chunk));
    EXPECT_EQ(l.rc, KX_MOSYNT_ERR_DATA) << k.what;
    EXPECT_EQ(l.set, nullptr) << k.what;
  }
  // Every cut of a good chunk short of its end is refused.
  const std::string good = kxtools::BuildFstsChunk({{4, {Sample(), Sample()}}});
  for (size_t n = 0; n < good.size(); ++n) {
    Loaded l(kxtools::BuildFstsFileFromChunk(good.substr(0, n)));
    EXPECT_EQ(l.rc, KX_MOSYNT_ERR_DATA) << n;
  }
}

TEST(MosyntFst, FailedAllocationsLeaveNothing) {
  const std::string file = kxtools::BuildFstsFile({{0, {Sample()}}, {1, {Sample(), Sample()}}});
  bool loaded = false;
  for (long n = 1; n < 100 && !loaded; ++n) {
    Env t;
    ASSERT_EQ(t.Open(), 0u);
    t.env.files.Add("mosynt_fsts_enu", file);
    FstSeqs *set = nullptr;
    // Armed after the environment is open and the file registered, so the count starts with the
    // load's own allocations. Each round fails one allocation later, until `n` exceeds what the
    // load needs and it succeeds.
    t.heap.FailAt(n);
    const TAMR_ERROR rc = tts_kx_fst_LoadData(t.env.Handle(), &set);
    // Disarmed at once so that the unload below runs on a working heap.
    t.heap.FailAt(0);
    if (rc == 0) {
      loaded = true;
      EXPECT_EQ(tts_kx_fst_getNrOfFSTSeqs(set), 2);
    } else {
      EXPECT_EQ(set, nullptr) << n;
    }
    EXPECT_EQ(tts_kx_fst_UnloadData(t.env.Handle(), &set), 0u);
  }
  // Without this check, a load that failed in all 99 rounds would pass unnoticed.
  EXPECT_TRUE(loaded);
}

TEST(MosyntFst, PairTrace) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  kxtest::AddMosyntKnowledge(t.env.files);  // phones a b # _, graphemes a b #
  KbSymTab *table = nullptr;
  ASSERT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 0), 0u);
  FstsTransducer f;
  // Symbol 0 stands for the empty side: the first pair deletes phone 1 and the second inserts
  // symbol 2.
  f.pairs = {{1, 0, 1}, {0, 2, 1}};
  f.transitions = {1};
  t.env.files.Add("mosynt_fsts_enu", kxtools::BuildFstsFile({{0, {f}}}));
  FstSeqs *set = nullptr;
  ASSERT_EQ(tts_kx_fst_LoadData(t.env.Handle(), &set), 0u);
  const FstSeq *seq = nullptr;
  const Fst *fst = nullptr;
  tts_kx_fst_getFSTSeq(set, 0, &seq, nullptr);
  tts_kx_fst_getFST(seq, 0, &fst);
  FstPairCursor del, ins;
  tts_kx_fst_firstSamePair(fst, 1, &del);
  tts_kx_fst_firstSamePair(fst, 0, &ins);
  MosyntContext *c = t.Context();
  // The last argument selects the sides written: 2 gives input and output with "@" for an empty
  // side, 1 gives the output alone and 0 the input alone.
  tts_kx_mosyntkbfst_WritePhonPair(c, table, fst, &del, 2);
  tts_kx_mosyntbase_Wr(c, ' ');
  tts_kx_mosyntkbfst_WriteGraphPair(c, table, fst, &ins, 2);
  tts_kx_mosyntbase_Wr(c, ' ');
  tts_kx_mosyntkbfst_WritePhonPair(c, table, fst, &ins, 1);
  tts_kx_mosyntbase_Wr(c, ' ');
  tts_kx_mosyntkbfst_WritePhonPair(c, table, fst, &del, 0);
  tts_kx_mosyntbase_WLn(c);
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"\"a\"/@ @/\"b\" \"b\" \"a\""}));
  EXPECT_EQ(tts_kx_fst_UnloadData(t.env.Handle(), &set), 0u);
  EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
}

}  // namespace
