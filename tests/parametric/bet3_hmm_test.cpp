// Decision trees, dynamic windows and the PDF lookups of generation: the
// tree blob's header and padding, every kind of question, neighbour
// features at the sentence's ends, window extents, state durations in
// frames and the continuous and multi-space state vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bet3_fixture.h"

namespace {

class Bet3Trees : public bet3test::VoiceTest {
 protected:
  TreeSet set{};
  std::vector<std::string> blobs;  // tree blobs stay with the set
  void TearDown() override {
    tts_kx_DeInitTreeSet(heap.Engine(), &set);
    VoiceTest::TearDown();
  }
  TAMR_ERROR LoadText(const std::string &text, TAMR_S32 stream = 0) {
    return LoadBlob(kxtools::EncodeFix3Trees(kxtools::ParseFix3Trees(text)), stream);
  }
  TAMR_ERROR LoadBlob(const std::string &blob, TAMR_S32 stream = 0) {
    blobs.push_back(blob);
    Bet3MemFile f = bet3test::File(blobs.back());
    return tts_kx_LoadTreesFile(env.Record(), &set, stream, &f, nullptr);
  }
};

// Four positions: phonemes, two byte features and the pause lengths (ms).
struct Sentence {
  uint8_t phonemes[4] = {'#', 'a', 'b', '#'};
  uint8_t f10[4] = {4, 9, 10, 12};
  uint8_t f11[4] = {0, 10, 20, 21};
  TAMR_U16 ms[4] = {25, 26, 0, 3};
  UsFeatureContext ctx{};
  Sentence() {
    ctx.s16Positions = 4;
    ctx.apu8Layers[US_F_PHONEME] = phonemes;
    ctx.apu8Layers[10] = f10;
    ctx.apu8Layers[11] = f11;
    ctx.apu16Layers[US_F_PAUSE] = ms;
  }
};

struct QuestionCase {
  const char *question;  // the answer part of a "Q" line
  TAMR_S32 position;
  bool yes;
};

TEST_F(Bet3Trees, QuestionAnswers) {
  const QuestionCase cases[] = {
      {"10 none", 0, false},
      {"10 in 9", 1, true},
      {"10 in 9", 2, false},
      {"10 in 4 9 12", 0, true},
      {"10 in 4 9 12", 1, true},
      {"10 in 4 9 12", 2, false},
      {"10 in 4 9 12", 3, true},
      {"11 in 0 5 10 15 21", 3, true},
      {"11 in 0 5 10 15 21", 2, false},
      {"11 range 10 20", 0, false},
      {"11 range 10 20", 1, true},
      {"11 range 10 20", 2, true},
      {"11 range 10 20", 3, false},
      // Pause lengths: ten times the milliseconds up to 25, else 255.
      {"3 in 250", 0, true},
      {"3 in 255", 1, true},
      {"3 in 250", 1, false},
      // Neighbour phonemes, 255 past either end.
      {"253 in 255", 0, true},
      {"253 in 35", 1, true},
      {"252 in 255", 1, true},
      {"252 in 35", 2, true},
      {"254 in 255", 3, true},
      {"254 in 35", 2, true},
      {"255 in 255", 2, true},
      {"255 in 35", 1, true},
      // A feature the sentence has no layer for answers no.
      {"50 range 0 255", 1, false},
  };
  Sentence s;
  for (const QuestionCase &c : cases) {
    tts_kx_DeInitTreeSet(heap.Engine(), &set);
    ASSERT_EQ(LoadText(std::string("Q q ") + c.question + "\nT 2\nN q L1 L2\n"), 0u) << c.question;
    EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, c.position, &set, 0, 0), c.yes ? 2 : 1)
        << c.question << " at " << c.position;
  }
}

TEST_F(Bet3Trees, WalkThroughNodesAndTrees) {
  ASSERT_EQ(LoadText("Q a 10 in 9\nQ b 11 range 10 20\n"
                     "T 2\nN a N1 L3\nN b L4 L5\n"
                     "T 3\nN b L6 L7\n",
                     4),
            0u);
  const TreeSetStream &t = set.stream[4];
  ASSERT_EQ(t.u16Trees, 2);
  EXPECT_EQ(t.pTrees[1].u16State, 3);
  Sentence s;
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 1, &set, 4, 0), 3);
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 0, &set, 4, 0), 4);
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 2, &set, 4, 0), 5);
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 2, &set, 4, 1), 7);
  // Trees, streams and positions that do not exist give no leaf.
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 2, &set, 4, 2), 0);
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 4, &set, 4, 0), 0);
  EXPECT_EQ(tts_kx_TreeSearch(&s.ctx, 0, &set, 3, 0), 0);
}

// The trees follow the question block, after one padding byte when the
// block ends on an odd offset.
TEST_F(Bet3Trees, OddQuestionBlockIsPadded) {
  for (const char *q : {"Q q 10 in 9\n", "Q q 10 none\n", "Q q 10 in 4 9 12\n"}) {
    const std::string blob =
        kxtools::EncodeFix3Trees(kxtools::ParseFix3Trees(std::string(q) + "T 2\nN q L1 L2\n"));
    const size_t questions = (uint8_t)blob[4];
    EXPECT_EQ(blob.size(), 8 + questions + questions % 2 + 4 + 6) << q;
    tts_kx_DeInitTreeSet(heap.Engine(), &set);
    ASSERT_EQ(LoadBlob(blob), 0u) << q;
    EXPECT_EQ(set.stream[0].pTrees[0].u16Nodes, 1) << q;
    EXPECT_EQ(set.stream[0].pTrees[0].u16State, 2) << q;
  }
}

TEST_F(Bet3Trees, HeaderRefusals) {
  std::string one = kxtools::OneNodeTrees(1);
  std::string version1 = one;
  version1[0] = '1';
  struct {
    std::string blob;
    TAMR_U32 message;
  } cases[] = {
      {version1, 55011}, {one.substr(0, 7), 55011}, {one.substr(0, 9), 55013}, {one.substr(0, 15), 55015}};
  for (auto &c : cases) {
    env.log.Clear();
    EXPECT_EQ(LoadBlob(c.blob), KX_BET3_ERR_DATA) << c.message;
    EXPECT_NE(env.log.FindPublic(c.message), nullptr) << c.message;
    tts_kx_DeInitTreeSet(heap.Engine(), &set);
  }
}

// Extents by the number of coefficients, the centre pointer, and the
// static window in front.
TEST_F(Bet3Trees, WindowExtents) {
  VParam p{};
  p.s32Streams = 3;
  p.stream[0].u32WindowCount = 2;
  p.stream[1].u32WindowCount = 1;
  DWinSet w{};
  ASSERT_EQ(tts_kx_InitDWinSet(heap.Engine(), &w, &p), 0u);
  EXPECT_EQ(w.stream[0].s32Windows, 3);
  EXPECT_EQ(w.stream[2].s32Windows, 0);
  const std::string three = kxtools::EncodeWindow({-1, 0, 1}), three2 = kxtools::EncodeWindow({1, -2, 1});
  const std::string four = kxtools::EncodeWindow({1, 2, 3, 4});
  Bet3MemFile s0[5] = {bet3test::File(three), bet3test::File(three2)};
  Bet3MemFile s1[5] = {bet3test::File(four)};
  ASSERT_EQ(tts_kx_LoadDWinFile(env.Record(), &w, 0, s0), 0u);
  ASSERT_EQ(tts_kx_LoadDWinFile(env.Record(), &w, 1, s1), 0u);
  const DWinStream &a = w.stream[0], &b = w.stream[1];
  EXPECT_EQ(std::vector<TAMR_S32>(a.ps32Extents, a.ps32Extents + 6),
            (std::vector<TAMR_S32>{0, 0, -1, 1, -1, 1}));
  EXPECT_EQ(a.s32HalfWidth, 1);
  EXPECT_EQ(tts_kx_bet3_S32(a.ppu8Coef[0]), 1);
  EXPECT_EQ(tts_kx_bet3_S32(a.ppu8Coef[2]), -2);
  EXPECT_EQ(std::vector<TAMR_S32>(b.ps32Extents, b.ps32Extents + 4), (std::vector<TAMR_S32>{0, 0, -2, 1}));
  EXPECT_EQ(b.s32LowestLeft, -2);
  EXPECT_EQ(b.s32HighestRight, 1);
  EXPECT_EQ(b.s32HalfWidth, 1);
  EXPECT_EQ(tts_kx_bet3_S32(b.ppu8Coef[1]), 3);
  // An empty window is refused.
  DWinSet bad{};
  ASSERT_EQ(tts_kx_InitDWinSet(heap.Engine(), &bad, &p), 0u);
  Bet3MemFile empty[5] = {bet3test::File(""), bet3test::File(three)};
  EXPECT_EQ(tts_kx_LoadDWinFile(env.Record(), &bad, 0, empty), KX_BET3_ERR_DATA);
  EXPECT_NE(env.log.FindPublic(55019), nullptr);
  tts_kx_DeInitDWinSet(heap.Engine(), &bad);
  tts_kx_DeInitDWinSet(heap.Engine(), &w);
}

TEST(Bet3QFormat, Helpers) {
  EXPECT_EQ(tts_kx_mul_int32_Q8_24_to_int32(3, 1 << 24), 3);
  EXPECT_EQ(tts_kx_mul_Q18_14_Q1_15_to_Q18_14(1000, 0x7FFF), 1000);
  EXPECT_EQ(tts_kx_mul_Q18_14_Q1_15_to_Q18_14(1000, 0x4000), 500);
  EXPECT_EQ(tts_kx_mul_Q18_14_Q1_15_to_Q18_14(1000, -32768), -1000);
  EXPECT_EQ(tts_kx_div_int32_int32_to_Q8_24(1, 2), 1 << 23);
  EXPECT_EQ(tts_kx_div_Q18_14_Q18_14_to_Q18_14(3 << 14, 2 << 14), 3 << 13);
  EXPECT_EQ(tts_kx_div_Q8_24_Q12_20_to_Q8_24(1 << 24, 2 << 20), 1 << 23);
  EXPECT_EQ(tts_kx_Q8_24_to_int32(-(1 << 24) - 1), -2);  // arithmetic shift
  EXPECT_EQ(tts_kx_Q10_22_to_Q8_24(1 << 21), 1 << 23);
  EXPECT_EQ(tts_kx_Q18_14_to_Q1_15(1 << 13), 1 << 14);
}

class Bet3Lookups : public bet3test::VoiceTest {};

// Durations in frames: rounded half up, never negative, and a state beyond
// about 3999.76 frames takes half of the state before.
TEST_F(Bet3Lookups, DurationFrames) {
  kxtools::Fix3DurModel m;
  m.states = 4;
  m.offsetQ = 14;
  const kxtools::Fix3Quant half{16, 0x8000, 0};  // code × 0.5 frames
  m.quant = {half, {16, 0x8000, 40796}, {1, 65535, 0}, half, half, half, half, half};
  // Row 1: 2.5 frames, 2.49 frames (offset alone), a saturated mean, 0.
  // Row 2: a large variance in state 0 for a negative factor.
  m.rows = {{5, 0, 255, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 200, 0, 0, 0}};
  const std::string blob = kxtools::EncodeDurModel(m);
  Bet3MemFile f = bet3test::File(blob);
  VData vd{};
  ASSERT_EQ(tts_kx_loadQuantizedDurFile(env.Record(), &vd.models.dur, &f, 15, 0, nullptr), 0u);
  vd.models.s32States = 4;
  TAMR_S32 frames[4] = {-1, -1, -1, -1};
  Model model{};
  model.ps32Duration = frames;
  model.u16DurPdf = 1;
  ASSERT_EQ(tts_kx_FindDurPDF(&model, &vd, 0, 0), 0u);
  EXPECT_EQ(std::vector<TAMR_S32>(frames, frames + 4), (std::vector<TAMR_S32>{3, 2, 1, 0}));
  EXPECT_EQ(model.s32Total, 6);
  model.u16DurPdf = 2;
  ASSERT_EQ(tts_kx_FindDurPDF(&model, &vd, -32768, 0), 0u);
  EXPECT_EQ(std::vector<TAMR_S32>(frames, frames + 4), (std::vector<TAMR_S32>{0, 2, 0, 0}));
  EXPECT_EQ(model.s32Total, 2);
  // Leaves count from 1.
  model.u16DurPdf = 0;
  EXPECT_EQ(tts_kx_FindDurPDF(&model, &vd, 0, 0), KX_BET3_ERR_OUT_OF_RANGE);
  model.u16DurPdf = 3;
  EXPECT_EQ(tts_kx_FindDurPDF(&model, &vd, 0, 0), KX_BET3_ERR_OUT_OF_RANGE);
}

// The minimal voice's cepstral stream: per window the energy and the two
// spectral values, means in Q8.24 and precisions in Q20.12, each state in
// the next slot of the stores.
TEST_F(Bet3Lookups, ContinuousStateVectors) {
  Bet3Voice *v = Minimal();
  ASSERT_NE(v, nullptr);
  std::vector<TAMR_S32> means(18, -7), precs(18, -7);
  TAMR_U16 pdf[2] = {1, 1};
  TAMR_S32 *meanRows[2] = {}, *precRows[2] = {};
  Model model{};
  model.apu16Pdf[1] = pdf;
  model.appMean[1] = meanRows;
  model.appPrec[1] = precRows;
  TAMR_S32 slot = 0;
  ASSERT_EQ(tts_kx_FindContPDF(1, 2, &model, &v->data, 0, means.data(), precs.data(), &slot), 0u);
  ASSERT_EQ(tts_kx_FindContPDF(1, 3, &model, &v->data, 0, means.data(), precs.data(), &slot), 0u);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(meanRows[0], means.data());
  EXPECT_EQ(meanRows[1], means.data() + 9);
  // Scalar codes 1..6 at 256/2^16: energies (2w + 1) × 256, variances
  // (2w + 2) × 256; codebook elements 1 and 2 at the same scale.
  const std::vector<TAMR_S32> mean = {256 << 8, 256 << 8,  512 << 8, 768 << 8, 256 << 8,
                                      512 << 8, 1280 << 8, 256 << 8, 512 << 8};
  const std::vector<TAMR_S32> prec = {512 >> 4, 16, 32, 1024 >> 4, 16, 32, 1536 >> 4, 16, 32};
  EXPECT_EQ(std::vector<TAMR_S32>(means.begin(), means.begin() + 9), mean);
  EXPECT_EQ(std::vector<TAMR_S32>(precs.begin() + 9, precs.end()), prec);
  pdf[0] = 2;  // a row the state does not have
  EXPECT_EQ(tts_kx_FindContPDF(1, 2, &model, &v->data, 0, means.data(), precs.data(), &slot),
            KX_BET3_ERR_OUT_OF_RANGE);
}

struct MsdRows {
  TAMR_U16 pdf[2] = {1, 1};
  TAMR_S32 mean[2][3] = {}, prec[2][3] = {};
  TAMR_S32 *meanRows[2] = {mean[0], mean[1]}, *precRows[2] = {prec[0], prec[1]};
  uint8_t voicing[2] = {0, 0};
  TAMR_S32 weight[2] = {-1, -1};
  void Into(Model &m, TAMR_S32 stream) {
    m.apu16Pdf[stream] = pdf;
    m.appMean[stream] = meanRows;
    m.appPrec[stream] = precRows;
    m.pu8Voicing = voicing;
    m.ps32MsdWeight = weight;
  }
};

TEST_F(Bet3Lookups, MultiSpaceVectorsOfBothKinds) {
  Bet3Voice *v = Minimal();
  ASSERT_NE(v, nullptr);
  MsdRows lf0, mvf;
  Model a{}, b{};
  lf0.Into(a, 2);
  mvf.Into(b, 3);
  ASSERT_EQ(tts_kx_FindMsdPDF(2, 2, &a, &v->data, &v->param), 0u);
  ASSERT_EQ(tts_kx_FindMsdPDF(3, 3, &b, &v->data, &v->param), 0u);
  // Log F0 at Q20: codes × 4096, offset 1000 at Q8; raised to Q8.24.
  EXPECT_EQ(lf0.mean[0][0], (10 * 4096 + 4096000) << 4);
  EXPECT_EQ(lf0.mean[0][2], (12 * 4096) << 4);
  EXPECT_EQ(lf0.prec[0][1], (21 * 4096) >> 8);
  EXPECT_EQ(lf0.weight[0], 819200 << 4);  // 200 × 256 / 2^16
  EXPECT_EQ(lf0.voicing[0], 1 << 2);
  // Log maximum voiced frequency at Q18, offset 1300 at Q8; no weight kept.
  EXPECT_EQ(mvf.mean[1][0], (10 * 1024 + (1300 << 10)) << 6);
  EXPECT_EQ(mvf.prec[1][0], (20 * 1024) >> 6);
  EXPECT_EQ(mvf.weight[1], -1);
  EXPECT_EQ(mvf.voicing[1], 1 << 3);
}

// The voicing bit is set only for a weight strictly above the threshold.
TEST_F(Bet3Lookups, VoicingThresholdIsStrict) {
  kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
  kxtools::Fix3MsdModel m;
  m.spaces = 3;
  m.offsetQ = 8;
  m.quant.assign(9, kxtools::Fix3Quant{16, 256, 0});
  m.quant[2] = {8, 1, 0};  // weight: code / 256
  // round(128 / 4) << 14 is 0.5 at Q20, exactly the threshold; 132 is above.
  m.states.assign(2, {{10, 20, 128, 0, 0, 0, 0, 0, 0}, {10, 20, 132, 0, 0, 0, 0, 0, 0}});
  spec.streams[2].models[0].second = kxtools::EncodeMsdModel(m);
  Bet3Voice *v = nullptr;
  ASSERT_EQ(Load(spec, &v), 0u);
  MsdRows rows;
  rows.voicing[0] = 0xFF;
  Model model{};
  rows.Into(model, 2);
  ASSERT_EQ(tts_kx_FindMsdPDF(2, 2, &model, &v->data, &v->param), 0u);
  EXPECT_EQ(rows.weight[0], 0x800000);
  EXPECT_EQ(rows.voicing[0], 0xFF & ~(1 << 2));
  rows.pdf[1] = 2;
  ASSERT_EQ(tts_kx_FindMsdPDF(2, 3, &model, &v->data, &v->param), 0u);
  EXPECT_GT(rows.weight[1], 0x800000);
  EXPECT_EQ(rows.voicing[1], 1 << 2);
}

}  // namespace
