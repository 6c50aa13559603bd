// Parameter generation: the pause rule and phoneme alignment, the breaker
// rules, the frame grid and multi-space streams, the continuous stream
// chunk by chunk, and whole sentences through a loaded voice.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "backend/parametric/bet3gen.h"
#include "bet3_fixture.h"
#include "mlpg_reference.h"
#include "test_heap.h"
#include "voice_env.h"

namespace {

using bet3test::DoubleSolve;
using bet3test::Q12;
using bet3test::Q24;
using bet3test::Target;

constexpr TAMR_S32 kFrame = 5;  // FRAME_SIZE of the tests, milliseconds

// A sentence's feature record with the layers generation reads: phoneme
// code (2), durations in milliseconds (3, 16-bit) and boundary level (12).
struct Sentence {
  std::vector<uint8_t> phoneme, level;
  std::vector<TAMR_U16> ms;
  UsFeatureContext ctx{};
  explicit Sentence(size_t n, bool durations = true) : phoneme(n, 5), level(n, 0), ms(n, 0) {
    ctx.s16Positions = (TAMR_S16)n;
    ctx.s32Capacity = (TAMR_S32)n;
    ctx.apu8Layers[BET3_FEATURE_PHONEME] = phoneme.data();
    ctx.apu8Layers[BET3_FEATURE_BOUNDARY] = level.data();
    if (durations) ctx.apu16Layers[BET3_FEATURE_DURATION] = ms.data();
  }
};

// ---- the pause rule ----

struct PauseCase {
  const char *name;
  std::vector<TAMR_S32> states;  // model durations before the rule
  TAMR_S32 requested;            // frames
  uint8_t phoneme;
  std::vector<TAMR_S32> expected;
};

TEST(PauseRule, StretchesOrShrinksTheInnerStates) {
  const std::vector<PauseCase> cases = {
      {"fills_inner_three_to_96", {2, 3, 4, 3, 2}, 100, 1, {2, 28, 38, 30, 2}},
      {"request_equal_to_state_count", {2, 3, 4, 3, 2}, 5, 1, {1, 1, 1, 1, 1}},
      {"request_below_state_count", {2, 3, 4, 3, 2}, 3, 1, {1, 1, 1, 1, 1}},
      {"shorter_than_model_keeps_one_frame_ends", {2, 3, 4, 3, 2}, 8, 1, {1, 2, 2, 2, 1}},
      {"empty_states_raised_to_one", {0, 3, 0, 3, 0}, 20, 1, {1, 7, 2, 9, 1}},
      // 3000 frames: the ratio (about 300) and the targets leave Q8.24.
      {"long_pause_beyond_q8_24", {2, 3, 4, 3, 2}, 3000, 1, {2, 898, 1198, 900, 2}},
      {"not_a_pause", {2, 3, 4, 3, 2}, 100, 7, {2, 3, 4, 3, 2}},
      // No inner state to stretch: the model keeps its durations.
      {"two_state_pause_keeps_durations", {4, 6}, 50, 1, {4, 6}},
      {"two_state_pause_short_request", {4, 6}, 2, 1, {1, 1}},
  };
  for (const PauseCase &c : cases) {
    SCOPED_TRACE(c.name);
    const TAMR_S32 N = (TAMR_S32)c.states.size();
    VData data{};
    data.models.s32States = N;
    Sentence s(1);
    s.phoneme[0] = c.phoneme;
    s.ms[0] = (TAMR_U16)(c.requested * kFrame);
    std::vector<TAMR_S32> d = c.states;
    Model m{};
    m.ps32Duration = d.data();
    for (TAMR_S32 v : d) m.s32Total += v;
    SetSilenceDuration(&s.ctx, &data, kFrame, &m);
    EXPECT_EQ(d, c.expected);
    TAMR_S32 sum = 0;
    for (TAMR_S32 v : d) sum += v;
    EXPECT_EQ(m.s32Total, sum);
  }
}

// ---- phoneme alignment ----

struct AlignStep {
  std::vector<TAMR_S32> states;
  TAMR_S32 ms;
  std::vector<TAMR_S32> expected;
  double carryAfter;  // frames
};

TEST(PhonemeAlignment, PassesTheRoundingErrorOn) {
  const std::vector<std::pair<const char *, std::vector<AlignStep>>> sentences = {
      // The first phoneme starts from -0.5: 6.5 frames wanted, 6 given, so
      // the next one asks for 7.5 and gets it.
      {"carry_from_minus_half",
       {{{1, 2}, 35, {2, 4}, 0.5}, {{1, 2}, 35, {2, 5}, 0.5}, {{1, 2}, 35, {2, 5}, 0.5}}},
      // 1000 frames: target and carry leave Q8.24, the sum stays in range.
      {"thousand_frames", {{{1, 1}, 5000, {500, 500}, -0.5}}},
      // 4000 frames in states of 3000: the Q12.20 sum overflows 32 bits.
      {"long_states", {{{3000, 3000}, 20000, {2000, 2000}, -0.5}}},
      // Model durations all 0: nothing to scale; the model keeps them and
      // its whole target waits for the next phoneme.
      {"zero_sum", {{{0, 0}, 50, {0, 0}, 9.5}, {{1, 1}, 50, {10, 10}, -0.5}}},
      // No requested duration: the model keeps its durations, carry unchanged.
      {"zero_target", {{{3, 4}, 0, {3, 4}, -0.5}}},
      // Every state gets at least one frame.
      {"at_least_one_frame", {{{1, 100}, 5, {1, 1}, -1.5}}},
  };
  for (const auto &[name, steps] : sentences) {
    SCOPED_TRACE(name);
    int64_t carry = -((int64_t)1 << 23);
    for (const AlignStep &st : steps) {
      std::vector<TAMR_S32> d = st.states;
      Model m{};
      m.ps32Duration = d.data();
      for (TAMR_S32 v : d) m.s32Total += v;
      tts_kx_bet3_AlignPhoneme(&m, (TAMR_S32)d.size(), st.ms, kFrame, &carry);
      EXPECT_EQ(d, st.expected);
      TAMR_S32 sum = 0;
      for (TAMR_S32 v : d) sum += v;
      EXPECT_EQ(m.s32Total, sum);
      EXPECT_NEAR(carry / Q24, st.carryAfter, 1e-3);
    }
  }
}

// ---- hand-made voices and sentences ----

// Stream 0 durations, 1 a multi-space log F0 (kind 2), 2 a continuous
// stream of M dimensions (kind 1), 3 a second multi-space stream (kind 3).
struct HandVoice {
  TAMR_S32 extents[6] = {0, 0, -1, 1, -1, 1};
  char on[3] = "ON", off[4] = "OFF", mlpg2[6] = "MLPG2";
  std::vector<char *> breakers, solvers, msdBreaker{off}, msdSolver{mlpg2};
  VData data{};
  VParam param{};
  HandVoice(TAMR_S32 states, TAMR_S32 M, const std::vector<bool> &dimsOn) {
    ModelSet &ms = data.models;
    ms.s32States = states;
    ms.s32Streams = 4;
    ms.as32IsDuration[0] = 1;
    ms.as32IsMsd[1] = ms.as32IsMsd[3] = 1;
    ms.as32IsContinuous[2] = 1;
    ms.as32VectorSize[0] = states;
    ms.as32VectorSize[1] = ms.as32VectorSize[3] = 3;
    ms.as32VectorSize[2] = 3 * M;
    for (TAMR_S32 s = 1; s < 4; ++s) {
      DWinStream &w = data.windows.stream[s];
      w.s32Windows = 3;
      w.ps32Extents = extents;
      w.s32LowestLeft = -1;
      w.s32HighestRight = w.s32HalfWidth = 1;
    }
    param.s32Streams = 4;
    param.stream[1].s32Kind = BET3_KIND_LOGF0;
    param.stream[2].s32Kind = BET3_KIND_SPECTRUM;
    param.stream[3].s32Kind = BET3_KIND_LOGMVF;
    for (bool b : dimsOn) breakers.push_back(b ? on : off);
    solvers.assign(breakers.size(), mlpg2);
    param.stream[2].s32Pairs = (TAMR_S32)breakers.size();
    param.stream[2].ppszBreaker = breakers.data();
    param.stream[2].ppszSolver = solvers.data();
    for (TAMR_S32 s : {1, 3}) {
      param.stream[s].s32Pairs = 1;
      param.stream[s].ppszBreaker = msdBreaker.data();
      param.stream[s].ppszSolver = msdSolver.data();
    }
    param.s32FrameSize = kFrame;
  }
};

class GenTest : public ::testing::Test {
 public:
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap, 5};
  size_t liveBefore = 0;
  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    liveBefore = heap.LiveBlocks();
  }
  bool Published(TAMR_U32 id) const {
    for (const auto &p : env.log.Publics())
      if (p.id == id) return true;
    return false;
  }
  std::vector<std::string> Texts(const std::string &part) const {
    std::vector<std::string> out;
    for (const auto &t : env.log.Texts())
      if (t.text.find(part) != std::string::npos) out.push_back(t.text);
    return out;
  }
};

// Models of a hand voice with durations set by the test; chunk marks,
// voicing and vectors are the test's to set before generation.
struct HandSentence {
  HandVoice &voice;
  VStream vs{};
  // Continuous state vectors: per model and state, 3M means and precisions.
  std::vector<std::vector<TAMR_S32>> contMean, contPrec;
  HandSentence(GenTest &t, HandVoice &v, const std::vector<std::vector<TAMR_S32>> &durations,
               TAMR_S32 context = 0, TAMR_S32 pad = 0)
      : voice(v) {
    v.param.s32BrkTc = context;
    v.param.s32BrkZpad = pad;
    tts_kx_InitVStream(t.env.Record(), &vs);
    EXPECT_EQ(tts_kx_LoadVStream(&vs, &v.data, &v.param), 0u);
    EXPECT_EQ(tts_kx_InitUttModel(t.env.Record(), &vs.utt, &v.data, (TAMR_S32)durations.size()), 0u);
    const TAMR_S32 N = v.data.models.s32States;
    const size_t width = (size_t)v.data.models.as32VectorSize[2];
    contMean.assign(durations.size() * N, std::vector<TAMR_S32>(width, 0));
    contPrec.assign(durations.size() * N, std::vector<TAMR_S32>(width, 0));
    for (size_t i = 0; i < durations.size(); ++i) {
      Model &m = vs.utt.pModels[i];
      for (TAMR_S32 s = 0; s < N; ++s) {
        m.ps32Duration[s] = durations[i][s];
        m.s32Total += durations[i][s];
        m.appMean[2][s] = contMean[i * N + s].data();
        m.appPrec[2][s] = contPrec[i * N + s].data();
      }
      vs.utt.s32TotalFrames += m.s32Total;
    }
  }
  ~HandSentence() { tts_kx_DeInitVStream(&vs); }
  Model &M(size_t i) { return vs.utt.pModels[i]; }
  // Sets window k of dimension j of every state from `f(frame-free state index)`.
  void SetCont(TAMR_S32 j, TAMR_S32 k, double mean, double prec, size_t state) {
    const TAMR_S32 dims = voice.data.models.as32VectorSize[2] / 3;
    contMean[state][k * dims + j] = (TAMR_S32)std::lround(mean * Q24);
    contPrec[state][k * dims + j] = (TAMR_S32)std::lround(prec * Q12);
  }
};

// ---- breakers ----

struct BreakerCase {
  const char *name;
  const char *breaker;
  TAMR_S32 length;
  TAMR_S32 framesPerModel;
  std::vector<std::pair<int, uint8_t>> levels;  // position, boundary level
  std::vector<int> starts;                      // chunk starts
};

TEST_F(GenTest, BreakersMarkChunkStarts) {
  const std::vector<BreakerCase> cases = {
      {"none", "NONE", 0, 10, {{3, 3}, {8, 3}}, {0}},
      {"phrase", "PHRASE", 0, 10, {{3, 3}, {8, 3}}, {0, 4, 9}},
      {"phrase_ignores_lower_levels", "PHRASE", 0, 10, {{1, 2}, {5, 1}, {8, 3}}, {0, 9}},
      {"final_pause_never_marked", "PHRASE", 0, 10, {{10, 3}}, {0}},
      {"word", "WORD", 0, 10, {{1, 2}, {5, 3}, {7, 1}, {10, 2}}, {0, 2, 6}},
      {"syllable", "SYLLABLE", 0, 10, {{1, 2}, {5, 3}, {7, 1}, {10, 1}}, {0, 2, 6, 8}},
      {"time", "TIME", 25, 10, {{3, 3}}, {0, 2, 4, 6, 8, 10}},
      // The count restarts with the model that was cut off (300), so the
      // next cut comes three models later, not four.
      {"phrase_time", "PHRASE_TIME", 1000, 300, {{3, 3}}, {0, 3, 4, 7, 10}},
      {"unknown", "CLAUSE", 25, 10, {{3, 3}}, {0}},
  };
  HandVoice voice(2, 1, {true});
  for (const BreakerCase &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t publics = env.log.Publics().size();
    HandSentence hs(*this, voice,
                    std::vector<std::vector<TAMR_S32>>(12, {c.framesPerModel / 2, c.framesPerModel / 2}));
    Sentence s(12);
    for (auto [pos, lv] : c.levels) s.level[pos] = lv;
    std::string name = c.breaker;
    voice.param.pszBreaker = name.data();
    voice.param.s32BrkLength = c.length;
    tts_kx_bet3_MarkChunks(env.Record(), &hs.vs.utt, &s.ctx, &voice.param);
    voice.param.pszBreaker = nullptr;
    std::vector<int> starts = {0};
    for (int i = 1; i < 12; ++i)
      if (hs.M(i).u32Flags & BET3_MODEL_CHUNK_START) starts.push_back(i);
    EXPECT_EQ(starts, c.starts);
    const bool unknown = std::strcmp(c.name, "unknown") == 0;
    EXPECT_EQ(env.log.Publics().size() > publics && env.log.Publics().back().id == KX_BET3_MSG_BREAKER,
              unknown);
  }
}

// ---- frame grid and multi-space streams ----

TEST_F(GenTest, MultiSpaceStreamsSolveTheirVoicedFrames) {
  HandVoice voice(3, 1, {true});
  {
    // Three models of three states: frames 0-1 | 2-4 | 5 || 6-7 | 8 | 9-11 || 12 | 13-14 | 15.
    HandSentence hs(*this, voice, {{2, 3, 1}, {2, 1, 3}, {1, 2, 1}});
    const uint8_t f0 = 1u << BET3_KIND_LOGF0, mvf = 1u << BET3_KIND_LOGMVF;
    // Log F0: voiced from the start (frames 0-4), a one-frame run (frame 8)
    // and a run to the sentence's end (frames 13-15). MVF: never voiced.
    const std::vector<std::vector<uint8_t>> voicing = {{f0, f0, 0}, {0, f0, 0}, {0, f0, f0}};
    const std::vector<std::vector<double>> level = {{1.5, 1.5, 0}, {0, -2.25, 0}, {0, 0.75, 0.75}};
    for (int i = 0; i < 3; ++i)
      for (int s = 0; s < 3; ++s) {
        Model &m = hs.M(i);
        m.pu8Voicing[s] = voicing[i][s];
        m.ps32MsdWeight[s] = (TAMR_S32)(i * 10 + s);
        (void)mvf;
        TAMR_S32 *mean = m.appMean[1][s], *prec = m.appPrec[1][s];
        // Constant static targets with strong delta targets towards 0: cut
        // windows at the run's edges would pull the ends away from the level.
        mean[0] = (TAMR_S32)std::lround(level[i][s] * Q24);
        mean[1] = mean[2] = 0;
        prec[0] = 4096;
        prec[1] = prec[2] = 8 * 4096;
      }
    ASSERT_EQ(tts_kx_bet3_FrameGrid(&hs.vs), 0u);
    const std::vector<int> expectedVoicing = {f0, f0, f0, f0, f0, 0, 0, 0, f0, 0, 0, 0, 0, f0, f0, f0};
    for (int f = 0; f < 16; ++f) EXPECT_EQ(hs.vs.pu8FrameVoicing[f], expectedVoicing[f]) << f;
    EXPECT_EQ(hs.vs.ps32FrameWeight[8], 11);
    EXPECT_EQ(hs.vs.ps32FrameWeight[15], 22);
    EXPECT_EQ(hs.vs.stream[1].out.s32T, 9);
    EXPECT_EQ(hs.vs.stream[3].out.s32T, 0);

    ASSERT_EQ(tts_kx_bet3_GenerateMsd(&hs.vs), 0u);
    const PStreamParam &lf0 = hs.vs.stream[1].out;
    ASSERT_NE(lf0.ppPar, nullptr);
    const std::vector<double> expected = {1.5, 1.5, 1.5, 1.5, 1.5, -2.25, 0.75, 0.75, 0.75};
    for (int v = 0; v < 9; ++v) EXPECT_NEAR(lf0.ppPar[v][0] / Q24, expected[v], 1e-4) << "row " << v;
    // The unvoiced stream is not solved and its state vectors are gone.
    EXPECT_EQ(hs.vs.stream[3].out.ppPar, nullptr);
    EXPECT_EQ(hs.vs.utt.appMean[3], nullptr);
    EXPECT_EQ(hs.vs.utt.appMean[1], nullptr);
  }
  EXPECT_EQ(heap.LiveBlocks(), liveBefore) << heap.LeakReport();
}

// ---- chunks ----

// A sentence of `models` three-state models of `frames` frames per state,
// dimension 0 a ramp with delta targets, dimension 1 another level.
void FillRamp(HandSentence &hs, size_t models) {
  for (size_t st = 0; st < models * 3; ++st) {
    const double x = 0.05 * (double)st;
    hs.SetCont(0, 0, std::sin(x) * 2.0, 2.0, st);
    hs.SetCont(0, 1, std::cos(x) * 0.1, 8.0, st);
    hs.SetCont(0, 2, 0.0, 4.0, st);
    hs.SetCont(1, 0, 0.5, 1.0, st);
    hs.SetCont(1, 1, 0.0, 1.0, st);
    hs.SetCont(1, 2, 0.0, 1.0, st);
  }
}

// The targets of dimension j frame by frame, as the chunk rows hold them.
std::vector<Target> FrameTargets(HandSentence &hs, size_t first, size_t last, TAMR_S32 j) {
  std::vector<Target> out;
  for (size_t i = first; i < last; ++i)
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < hs.M(i).ps32Duration[s]; ++k) {
        Target t{};
        for (int w = 0; w < 3; ++w) {
          t.mean[w] = hs.contMean[i * 3 + s][w * 2 + j] / Q24;
          t.prec[w] = hs.contPrec[i * 3 + s][w * 2 + j] / Q12;
        }
        out.push_back(t);
      }
  return out;
}

TEST_F(GenTest, ChunksTakeWholeModelsOfContextAndPadding) {
  HandVoice voice(3, 2, {true, false});
  {
    // Eight models of 2 + 3 + 2 frames; chunks start at 0, 3 and 6.
    const TAMR_S32 context = 8, pad = 4;
    HandSentence hs(*this, voice, std::vector<std::vector<TAMR_S32>>(8, {2, 3, 2}), context, pad);
    FillRamp(hs, 8);
    hs.M(3).u32Flags = hs.M(6).u32Flags = BET3_MODEL_CHUNK_START;
    const std::vector<std::array<int, 3>> chunks = {{0, 3, 0}, {3, 6, 0}, {6, 8, 1}};  // first, end, done
    for (auto [first, end, done] : chunks) {
      SCOPED_TRACE(first);
      TAMR_S32 d = -1;
      ASSERT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
      EXPECT_EQ(d, done);
      const PStreamParam &out = hs.vs.stream[2].out;
      ASSERT_EQ(out.s32T, (end - first) * 7);
      EXPECT_EQ(hs.M(first).u32Flags & BET3_MODEL_CHUNK_START, 0u);
      // Context: whole models (7 frames each) until 8 frames are reached,
      // so two models on each side where they exist.
      const int L = first == 0 ? 0 : 2, R = end == 8 ? 0 : 2;
      std::vector<Target> rows(pad, Target{{0, 0, 0}, {0xFFF / Q12, 0xFFF / Q12, 0xFFF / Q12}});
      const std::vector<Target> body = FrameTargets(hs, first - L, end + R, 0);
      std::vector<Target> tail(rows);
      rows.insert(rows.end(), body.begin(), body.end());
      rows.insert(rows.end(), tail.begin(), tail.end());
      const std::vector<double> ref = DoubleSolve(rows);
      for (int t = 0; t < out.s32T; ++t) {
        EXPECT_NEAR(out.ppPar[t][0] / Q24, ref[pad + L * 7 + t], 2e-3) << t;
        EXPECT_EQ(out.ppPar[t][1], 0) << "OFF dimension, frame " << t;
      }
      const std::string lr = "L: " + std::to_string(L * 7) + " " + std::to_string(L) +
                             "  R: " + std::to_string(R * 7) + " " + std::to_string(R);
      EXPECT_FALSE(Texts(lr).empty()) << lr;
    }
    EXPECT_FALSE(Texts("processing 2 models 14 frames").empty());
    TAMR_S32 d = 0;
    EXPECT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
    EXPECT_EQ(d, 1);
  }
  EXPECT_EQ(heap.LiveBlocks(), liveBefore) << heap.LeakReport();
}

TEST_F(GenTest, ChunksAgreeWithAWholeSentenceAwayFromTheirEnds) {
  HandVoice voice(3, 2, {true, true});
  const size_t models = 12;
  std::vector<std::vector<TAMR_S32>> durations(models, {3, 4, 3});
  std::vector<double> whole;
  {
    HandSentence hs(*this, voice, durations, 0, 5);
    FillRamp(hs, models);
    TAMR_S32 d = 0;
    ASSERT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
    ASSERT_EQ(d, 1);
    for (int t = 0; t < hs.vs.stream[2].out.s32T; ++t) whole.push_back(hs.vs.stream[2].out.ppPar[t][0] / Q24);
  }
  HandSentence hs(*this, voice, durations, 20, 5);
  FillRamp(hs, models);
  for (size_t i : {3u, 7u, 9u}) hs.M(i).u32Flags = BET3_MODEL_CHUNK_START;
  const std::vector<size_t> starts = {0, 3, 7, 9, 12};
  for (size_t c = 0; c + 1 < starts.size(); ++c) {
    TAMR_S32 d = 0;
    ASSERT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
    const PStreamParam &out = hs.vs.stream[2].out;
    const int first = (int)starts[c] * 10;
    ASSERT_EQ(out.s32T, (int)(starts[c + 1] - starts[c]) * 10);
    // Within the chunk, rows more than a few frames from an end that has
    // no true neighbour agree with the whole sentence.
    for (int t = 0; t < out.s32T; ++t) {
      { EXPECT_NEAR(out.ppPar[t][0] / Q24, whole[first + t], 5e-3) << "chunk " << c << " frame " << t; }
    }
  }
}

TEST_F(GenTest, AChunkOfNoFramesIsEmpty) {
  HandVoice voice(3, 1, {true});
  {
    HandSentence hs(*this, voice, {{2, 2, 2}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}, 4, 2);
    hs.M(1).u32Flags = hs.M(3).u32Flags = BET3_MODEL_CHUNK_START;
    TAMR_S32 d = 0;
    ASSERT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
    EXPECT_EQ(hs.vs.stream[2].out.s32T, 6);
    ASSERT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(hs.vs.stream[2].out.s32T, 0);
    EXPECT_EQ(hs.vs.stream[2].out.ppPar, nullptr);
    ASSERT_EQ(tts_kx_ParamGenFrames(&hs.vs, &voice.data, &d), 0u);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(hs.vs.stream[2].out.s32T, 3);
  }
  EXPECT_EQ(heap.LiveBlocks(), liveBefore) << heap.LeakReport();
}

}  // namespace
