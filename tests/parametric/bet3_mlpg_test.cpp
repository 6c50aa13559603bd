// The constant-window solver: its special sizes, flat and zero-precision
// targets, the zero pivot, agreement with a double-precision solve of the
// same system on random problems, and buffer sharing through scratch records.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "backend/parametric/bet3mlpg.h"
#include "mlpg_reference.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

using bet3test::DoubleSolve;
using bet3test::Q12;
using bet3test::Q24;
using bet3test::Target;

class MlpgTest : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::TestResource res{heap};
  void SetUp() override { ASSERT_EQ(res.Open(), 0u); }

  PStreamParam Record(TAMR_S32 T, TAMR_S32 M = 1) {
    PStreamParam p{};
    p.pRsrc = res.Record();
    p.s32M = M;
    p.s32VectorSize = 3 * M;
    p.s32T = T;
    tts_kx_InitSMatrices(res.Record(), &p.sm);
    return p;
  }
  // Solves one dimension of the targets and returns the trajectory.
  std::vector<double> Solve(const std::vector<Target> &targets) {
    PStreamParam p = Record((TAMR_S32)targets.size());
    EXPECT_EQ(tts_kx_InitPStreamParam(&p, nullptr), 0u);
    EXPECT_EQ(tts_kx_InitPStreamSM(&p, nullptr), 0u);
    for (size_t t = 0; t < targets.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        p.sm.ppMean[t][k] = (TAMR_S32)std::lround(targets[t].mean[k] * Q24);
        p.sm.ppPrec[t][k] = (TAMR_S32)std::lround(targets[t].prec[k] * Q12);
      }
    tts_kx_mlpg2(&p, 0);
    std::vector<double> x;
    for (size_t t = 0; t < targets.size(); ++t) x.push_back(p.ppPar[t][0] / Q24);
    tts_kx_FreePStreamSM(&p);
    tts_kx_FreePStreamParam(&p);
    return x;
  }
};

TEST_F(MlpgTest, OneFrameCopiesTheStaticMeansOfEveryDimension) {
  PStreamParam p = Record(1, 2);
  ASSERT_EQ(tts_kx_InitPStreamParam(&p, nullptr), 0u);
  ASSERT_EQ(tts_kx_InitPStreamSM(&p, nullptr), 0u);
  p.sm.ppMean[0][0] = 0x123456;
  p.sm.ppMean[0][1] = -0x654321;
  p.sm.ppMean[0][2] = 0x7777;  // a delta mean: not copied
  tts_kx_mlpg2(&p, 0);
  EXPECT_EQ(p.ppPar[0][0], 0x123456);
  EXPECT_EQ(p.ppPar[0][1], -0x654321);
  tts_kx_FreePStreamSM(&p);
  tts_kx_FreePStreamParam(&p);
}

TEST_F(MlpgTest, TwoFramesUseOnlyTheEdgeFormulas) {
  // Static targets only, delta-delta weight 0: the 2 × 2 system decouples
  // into x = μ0 exactly (no inner-frame term reaches it).
  std::vector<Target> tg = {{{0.75, 0, 0}, {1, 1, 0}}, {{-0.25, 0, 0}, {1, 1, 0}}};
  std::vector<double> x = Solve(tg), ref = DoubleSolve(tg);
  for (int t = 0; t < 2; ++t) EXPECT_NEAR(x[t], ref[t], 1e-5) << t;
  // With a delta target: delta row 1 joins frame 0 (-1/2) and delta row 0
  // frame 1 (+1/2), as the double system has them.
  tg = {{{0.5, 0.2, 0.1}, {2, 1, 0.5}}, {{0.1, -0.3, 0.2}, {1, 3, 0.25}}};
  x = Solve(tg);
  ref = DoubleSolve(tg);
  for (int t = 0; t < 2; ++t) EXPECT_NEAR(x[t], ref[t], 1e-4) << t;
}

TEST_F(MlpgTest, ConstantMeansGiveAFlatTrajectory) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pr(0.1, 8.0);
  for (double level : {0.0, 1.5, -3.25, 5.0}) {
    std::vector<Target> tg(60);
    for (Target &t : tg) t = {{level, 0, 0}, {pr(rng), pr(rng), pr(rng)}};
    // As at a sentence's ends: the cut windows of the end frames carry no
    // weight (they would pull the ends towards 0).
    for (Target *t : {&tg.front(), &tg.back()}) t->prec[1] = t->prec[2] = 0;
    const std::vector<double> x = Solve(tg);
    for (size_t t = 0; t < x.size(); ++t)
      EXPECT_NEAR(x[t], level, 1e-3) << "level " << level << " frame " << t;
  }
}

TEST_F(MlpgTest, ZeroPrecisionFrameFollowsItsNeighbours) {
  // Frame 5 has no target of its own: its value comes from the delta and
  // delta-delta terms of the frames around it, exactly as the double solve
  // finds it, and its mean (huge here) has no influence.
  std::vector<Target> tg(11);
  for (int t = 0; t < 11; ++t) tg[t] = {{0.1 * t, 0.1, 0}, {1, 2, 1}};
  tg[5] = {{40.0, -9, 9}, {0, 0, 0}};
  std::vector<double> x = Solve(tg), ref = DoubleSolve(tg);
  for (int t = 0; t < 11; ++t) EXPECT_NEAR(x[t], ref[t], 1e-3) << t;
  EXPECT_NEAR(x[5], 0.5, 0.02);
}

TEST_F(MlpgTest, ZeroPivotDividesByOne) {
  // All precisions 0: every pivot is 0; the solve must finish (no division
  // fault) and give the zero trajectory.
  std::vector<Target> tg(6, Target{{1.0, 0.5, 0.25}, {0, 0, 0}});
  const std::vector<double> x = Solve(tg);
  for (double v : x) EXPECT_EQ(v, 0.0);
}

TEST_F(MlpgTest, RandomProblemsAgreeWithADoubleSolve) {
  const unsigned seed = 20261219;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> mean(-4.0, 4.0), dmean(-0.5, 0.5), prec(0.25, 16.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Target> tg(200);
    for (Target &t : tg) t = {{mean(rng), dmean(rng), dmean(rng)}, {prec(rng), prec(rng), prec(rng)}};
    const std::vector<double> x = Solve(tg), ref = DoubleSolve(tg);
    const auto [lo, hi] = std::minmax_element(ref.begin(), ref.end());
    const double bound = (*hi - *lo) / 1024.0;
    for (size_t t = 0; t < x.size(); ++t)
      ASSERT_NEAR(x[t], ref[t], bound) << "seed " << seed << " trial " << trial << " frame " << t;
  }
}

TEST_F(MlpgTest, ScratchSharesBuffersWhileSizesAgree) {
  const size_t before = heap.LiveBlocks();
  PStreamParam scratch = Record(0);
  SMatrices smScratch;
  tts_kx_InitSMatrices(res.Record(), &smScratch);

  PStreamParam a = Record(40);
  ASSERT_EQ(tts_kx_InitPStreamParam(&a, &scratch), 0u);
  ASSERT_EQ(tts_kx_InitPStreamSM(&a, &smScratch), 0u);
  EXPECT_TRUE(a.parBorrowed);
  EXPECT_TRUE(a.sm.borrowed);
  EXPECT_EQ(scratch.ppPar, a.ppPar);
  EXPECT_EQ(smScratch.ppMean, a.sm.ppMean);
  TAMR_S32 **par = a.ppPar;
  TAMR_S32 **mean = a.sm.ppMean;
  tts_kx_FreePStreamSM(&a);
  tts_kx_FreePStreamParam(&a);  // borrowed: nothing freed
  EXPECT_TRUE(heap.IsLive(par[0]));

  const long allocs = heap.AllocCalls();
  PStreamParam b = Record(40);
  ASSERT_EQ(tts_kx_InitPStreamParam(&b, &scratch), 0u);
  ASSERT_EQ(tts_kx_InitPStreamSM(&b, &smScratch), 0u);
  EXPECT_EQ(heap.AllocCalls(), allocs);
  EXPECT_EQ(b.ppPar, par);
  EXPECT_EQ(b.sm.ppMean, mean);
  tts_kx_FreePStreamSM(&b);
  tts_kx_FreePStreamParam(&b);

  const long frees = heap.FreeCalls();
  PStreamParam c = Record(41);
  ASSERT_EQ(tts_kx_InitPStreamParam(&c, &scratch), 0u);
  ASSERT_EQ(tts_kx_InitPStreamSM(&c, &smScratch), 0u);
  EXPECT_GT(heap.AllocCalls(), allocs);
  // The old buffers went back to the heap (any new block may take their
  // address, so liveness of the old pointer says nothing).
  EXPECT_GT(heap.FreeCalls(), frees);
  EXPECT_EQ(scratch.ppPar, c.ppPar);
  EXPECT_EQ(scratch.s32T, 41);
  EXPECT_EQ(smScratch.s32T, 41);
  tts_kx_FreePStreamSM(&c);
  tts_kx_FreePStreamParam(&c);

  // The scratch owns what is left.
  tts_kx_FreeSMatrices(&smScratch);
  tts_kx_FreePStreamParam(&scratch);
  EXPECT_EQ(heap.LiveBlocks(), before) << heap.LeakReport();
}

TEST_F(MlpgTest, SetUpFailuresAreReportedAndLeaveNothing) {
  const size_t before = heap.LiveBlocks();
  PStreamParam empty = Record(0);
  EXPECT_EQ(tts_kx_InitPStreamParam(&empty, nullptr), KX_BET3_ERR_NO_MEMORY);
  EXPECT_EQ(tts_kx_InitPStreamSM(&empty, nullptr), KX_BET3_ERR_NO_MEMORY);
  for (long n = 1; n <= 6; ++n) {
    PStreamParam p = Record(10);
    heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_InitPStreamSM(&p, nullptr);
    heap.FailAt(0);
    if (e == 0) {
      tts_kx_FreePStreamSM(&p);
    } else {
      EXPECT_EQ(e, KX_BET3_ERR_NO_MEMORY);
      EXPECT_EQ(p.sm.ppMean, nullptr);
    }
  }
  SMatrices none{};
  tts_kx_FreeSMatrices(nullptr);
  tts_kx_FreeSMatrices(&none);
  EXPECT_EQ(heap.LiveBlocks(), before) << heap.LeakReport();
}

}  // namespace
