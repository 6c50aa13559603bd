// Tests of CRF labelling: Viterbi ties, allowed-label lists, forcing, the
// score builders (dense and sparse, additive and normalised), observation
// lookup, result strings and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crf_fixture.h"
#include "tools/crf_writer.h"

namespace {

using crftest::Env;
using crftest::Model;
using kxtest::TestHeap;
using kxtools::CrfSpec;
using Lists = std::vector<std::vector<std::string>>;

constexpr int32_t kOne = 0x10000;

// Labels A, B, C; observations are the columns themselves.
CrfSpec Abc(std::vector<std::string> observations) {
  CrfSpec s;
  s.labels = {"A", "B", "C"};
  s.observations = std::move(observations);
  return s;
}

void Uni(CrfSpec &s, uint32_t obs, std::vector<int32_t> perLabel) {
  for (uint32_t y = 0; y < perLabel.size(); ++y) s.weights.emplace_back(kxtools::CrfUnigram(s, obs, y), perLabel[y]);
}

void Bi(CrfSpec &s, uint32_t obs, uint32_t prev, uint32_t label, int32_t w) {
  s.weights.emplace_back(kxtools::CrfBigram(s, obs, prev, label), w);
}

using Strings = std::vector<std::string>;

TEST(CrfLabel, SingleTokenTakesTheBestCell) {
  CrfSpec s = Abc({"uX"});
  Uni(s, 0, {1 * kOne, 3 * kOne, 2 * kOne});
  for (bool fast : {false, true}) {
    TestHeap heap;
    Env env(heap);
    Model m(env);
    ASSERT_EQ(m.Load(kxtools::WriteCrf(s, fast)), 0u);
    std::vector<std::string> raw;
    ASSERT_EQ(m.Label({"uX"}, &raw), 0u);
    EXPECT_EQ(raw, Strings{"B "});  // the label and exactly one space
    EXPECT_EQ(m.Bare({"uUnknown"}), Strings{"A"});
    EXPECT_EQ(m.Bare({"uX   \t"}), Strings{"B"});
    // Labels of any length come back whole, with their space.
    CrfSpec longer = s;
    longer.labels = {"A", "LONGER-LABEL", "NN"};
    Model l(env);
    ASSERT_EQ(l.Load(kxtools::WriteCrf(longer, fast)), 0u);
    ASSERT_EQ(l.Label({"uX"}, &raw), 0u);
    EXPECT_EQ(raw, Strings{"LONGER-LABEL "});
  }
}

// Equal candidates keep the smallest previous label; equal final scores
// the smallest label.
TEST(CrfLabel, TiesGoToTheSmallestLabel) {
  CrfSpec s = Abc({"uS", "uT"});
  Uni(s, 0, {-5 * kOne, 2 * kOne, 2 * kOne});
  TestHeap heap;
  Env env(heap);
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrf(s, true)), 0u);
  EXPECT_EQ(m.Bare({"uS", "uT"}), (Strings{"B", "A"}));
  EXPECT_EQ(m.Bare({"uT", "uT", "uT"}), (Strings{"A", "A", "A"}));
}

CrfSpec TwoLabelsWithBigram() {
  CrfSpec s;
  s.labels = {"A", "B"};
  s.observations = {"uX", "bY", "uF"};
  Uni(s, 0, {1 * kOne, 0});
  Bi(s, 1, 0, 1, 5 * kOne);
  return s;
}

TEST(CrfLabel, BigramsAdditiveAndNormalised) {
  for (uint32_t type : {0u, 1u}) {
    SCOPED_TRACE(type);
    CrfSpec s = TwoLabelsWithBigram();
    s.type = type;
    TestHeap heap;
    Env env(heap);
    Model m(env);
    ASSERT_EQ(m.Load(kxtools::WriteCrf(s, false)), 0u);
    EXPECT_EQ(m.Get().mdl->type, (TAMR_S32)type);
    EXPECT_EQ(m.Bare({"uX", "uX bY"}), (Strings{"A", "B"}));
    EXPECT_EQ(m.Bare({"uX", "uX"}), (Strings{"A", "A"}));
  }
}

TEST(CrfLabel, AllowedLists) {
  CrfSpec s = Abc({"uX"});
  Uni(s, 0, {1 * kOne, 3 * kOne, 2 * kOne});
  TestHeap heap;
  Env env(heap);
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrf(s, false)), 0u);
  struct Case {
    Lists allowed;
    Strings expected;
  };
  const Case cases[] = {
      {{{"C"}, {}}, {"C", "B"}},
      {{{"A", "C"}, {"A"}}, {"C", "A"}},
      {{{"ZZ"}, {"A", "QQ"}}, {"B", "A"}},  // only unknown labels: free
      {{{}, {}}, {"B", "B"}},
  };
  for (const Case &c : cases) EXPECT_EQ(m.Bare({"uX", "uX"}, &c.allowed), c.expected);
}

// A forced label wins at its token even against the allowed list, and only
// the forced label may precede the next token.
TEST(CrfLabel, ForcingRules) {
  CrfSpec s;
  s.labels = {"A", "B"};
  s.observations = {"uX", "bY"};
  Uni(s, 0, {0, 2 * kOne});
  Bi(s, 1, 1, 0, 4 * kOne);
  Bi(s, 1, 0, 1, kOne / 4);
  TestHeap heap;
  Env env(heap);
  {
    Model free(env);
    ASSERT_EQ(free.Load(kxtools::WriteCrf(s, false)), 0u);
    EXPECT_EQ(free.Bare({"uX f", "uX bY"}), (Strings{"B", "A"}));
  }
  s.rules = std::string("Rule_Number: 2\0" "0_1(f)-->A\0" "0_1(g)-->ZZ\0", 38);
  for (bool fast : {false, true}) {
    Model m(env);
    ASSERT_EQ(m.Load(kxtools::WriteCrf(s, fast)), 0u);
    EXPECT_EQ(m.Bare({"uX f", "uX bY"}), (Strings{"A", "B"}));
    const Lists onlyB = {{"B"}, {}};
    EXPECT_EQ(m.Bare({"uX f", "uX bY"}, &onlyB), (Strings{"A", "B"}));
    // A label the model does not know forces nothing.
    EXPECT_EQ(m.Bare({"uX g", "uX bY"}), (Strings{"B", "A"}));
  }
  s.type = 1;
  Model normalised(env);
  ASSERT_EQ(normalised.Load(kxtools::WriteCrf(s, true)), 0u);
  EXPECT_EQ(normalised.Bare({"uX f", "uX bY"}), (Strings{"A", "B"}));
  EXPECT_TRUE(env.log.HasText("Apply wapiti forcing rules..."));
}

// The builders over a hand-made sequence: A only at t = 0, both at t = 1.
struct Builders : ::testing::Test {
  TestHeap heap;
  Env env{heap};
  Model m{env};
  std::vector<TAMR_S32> raw{0, 0, 1};
  std::vector<TAMR_U32> allowed{1, 0, 1, 1};
  std::vector<CrfPos> pos;
  CrfSeq seq{};
  std::vector<fix16> psi = std::vector<fix16>(8, 12345);

  void SetUp() override {
    CrfSpec s;
    s.labels = {"A", "B"};
    s.observations = {"uX", "bY"};
    Uni(s, 0, {1 * kOne, 2 * kOne});
    for (uint32_t yp = 0; yp < 2; ++yp) {
      for (uint32_t y = 0; y < 2; ++y) Bi(s, 1, yp, y, kOne / 2);
    }
    s.sparse = true;
    ASSERT_EQ(m.Load(kxtools::WriteCrf(s, true)), 0u);
    pos = {CrfPos{-1, 1, 0, &raw[0], nullptr}, CrfPos{-1, 1, 1, &raw[1], &raw[2]}};
    seq = CrfSeq{2, raw.data(), allowed.data(), pos.data()};
  }
  fix16 Cell(TAMR_U32 t, TAMR_U32 yp, TAMR_U32 y) const { return psi[(t * 2 + yp) * 2 + y]; }
  // The dense builder reads the dense weights of the same model.
  void Densify(std::vector<fix16> &theta) {
    CrfMdl *mdl = m.Get().mdl;
    for (TAMR_U32 i = 0; i < mdl->nftr; ++i) theta.push_back(tts_kx_sparray_get(mdl->theta_sparse, i));
    mdl->theta = theta.data();
  }
};

TEST_F(Builders, DenseWritesEveryRowSparseOnlyAdmissibleOnes) {
  CrfMdl *mdl = m.Get().mdl;
  std::vector<fix16> theta;
  Densify(theta);
  EXPECT_EQ(tag_expsc(mdl, &seq, psi.data()), 0);
  const fix16 minf = KX_FIX16_OVERFLOW;
  EXPECT_EQ(std::vector<fix16>(psi.begin(), psi.begin() + 4), (std::vector<fix16>{kOne, minf, kOne, minf}));
  EXPECT_EQ(Cell(1, 0, 0), kOne + kOne / 2);
  EXPECT_EQ(Cell(1, 0, 1), 2 * kOne + kOne / 2);
  EXPECT_EQ(Cell(1, 1, 0), kOne);  // B is not admissible at t = 0: no bigram term
  EXPECT_EQ(Cell(1, 1, 1), 2 * kOne);
  mdl->theta = nullptr;

  EXPECT_EQ(tag_expsc_sparse(mdl, &seq, psi.data()), 0);
  EXPECT_EQ(Cell(1, 0, 0), kOne + kOne / 2);
  EXPECT_EQ(Cell(1, 0, 1), 2 * kOne + kOne / 2);
  EXPECT_EQ(Cell(1, 1, 0), minf);
  EXPECT_EQ(Cell(1, 1, 1), minf);
}

TEST_F(Builders, NormalisedRowsAndZeroSums) {
  CrfMdl *mdl = m.Get().mdl;
  EXPECT_EQ(tag_memmsc_sparse(mdl, &seq, psi.data()), 1);
  EXPECT_EQ(Cell(0, 0, 0), kOne);
  EXPECT_EQ(Cell(0, 0, 1), 0);
  // exp(1.5) / (exp(1.5) + exp(2.5)) is 0.2689.
  EXPECT_NEAR(Cell(1, 0, 0), 0.2689 * kOne, 60);
  EXPECT_NEAR(Cell(1, 0, 1), 0.7311 * kOne, 60);
  // Row (1, B) was never written: its exponentials sum to 0.
  EXPECT_EQ(Cell(1, 1, 0), KX_FIX16_OVERFLOW);
  EXPECT_EQ(Cell(1, 1, 1), KX_FIX16_OVERFLOW);
  std::vector<fix16> theta;
  Densify(theta);
  EXPECT_EQ(tag_memmsc(mdl, &seq, psi.data()), 1);
  EXPECT_NEAR(Cell(1, 1, 0), 0.2689 * kOne, 60);  // the dense builder wrote this row
  mdl->theta = nullptr;
}

TEST_F(Builders, ForcedCells) {
  CrfMdl *mdl = m.Get().mdl;
  seq.allowed = nullptr;
  pos[0].lbl = 1;
  std::fill(psi.begin(), psi.end(), 0);
  tag_forced(mdl, &seq, psi.data(), false);
  const fix16 minf = KX_FIX16_OVERFLOW;
  EXPECT_EQ(psi, (std::vector<fix16>{minf, 0, minf, 0, minf, minf, 0, 0}));
  std::fill(psi.begin(), psi.end(), kOne);
  tag_forced(mdl, &seq, psi.data(), true);
  EXPECT_EQ(psi, (std::vector<fix16>{0, kOne, 0, kOne, 0, 0, kOne, kOne}));
}

TEST(CrfLabel, ObservationLookup) {
  TestHeap heap;
  Env env(heap);
  // Automatic unigrams without patterns: every column gets 'u' in front.
  CrfSpec a = Abc({"uword"});
  a.autoUnigrams = true;
  Uni(a, 0, {0, 0, kOne});
  Model ma(env);
  ASSERT_EQ(ma.Load(kxtools::WriteCrf(a, true)), 0u);
  EXPECT_EQ(ma.Bare({"word"}), Strings{"C"});
  EXPECT_EQ(ma.Bare({"uword"}), Strings{"A"});
  // With patterns: the expansion, with 'u' in front.
  CrfSpec p = Abc({"uu:the"});
  p.patterns = {"u:%x[0,0]"};
  p.autoUnigrams = true;
  Uni(p, 0, {0, kOne, 0});
  Model mp(env);
  ASSERT_EQ(mp.Load(kxtools::WriteCrf(p, false)), 0u);
  EXPECT_EQ(mp.Bare({"the"}), Strings{"B"});
  // Without automatic unigrams a column must name its kind.
  CrfSpec k = Abc({"uX", "*Y"});
  Uni(k, 1, {0, 0, kOne});
  Model mk(env);
  ASSERT_EQ(mk.Load(kxtools::WriteCrf(k, false)), 0u);
  EXPECT_EQ(mk.Bare({"xyz *Y"}), Strings{"C"});
  EXPECT_TRUE(env.log.HasText("invalid feature: xyz"));
}

// An expansion whose kind character does not match its observation's
// weights never reaches those weights.
TEST(CrfLabel, ListsOnlyTakeObservationsOfTheirKind) {
  CrfSpec s = Abc({"uu:x", "ub:x"});
  s.patterns = {"u:%x[0,0]", "b:%x[0,0]"};
  s.autoUnigrams = true;  // "b:x" is looked up as "ub:x", a unigram
  Uni(s, 0, {0, kOne, 0});
  Uni(s, 1, {0, 0, 5 * kOne});
  TestHeap heap;
  Env env(heap);
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrf(s, true)), 0u);
  EXPECT_EQ(m.Bare({"x", "x"}), (Strings{"B", "B"}));
}

TEST(CrfLabel, Failures) {
  CrfSpec s = Abc({"u:w=a"});
  s.patterns = {"u:w=%x[0,0]", "u:%x[0,3]"};
  TestHeap heap;
  Env env(heap);
  Model m(env);
  ASSERT_EQ(m.Load(kxtools::WriteCrf(s, true)), 0u);
  const char *lines[] = {"a b c d", nullptr, "a"};
  char **labels = reinterpret_cast<char **>(&lines);
  TAMR_U32 n = 7;
  EXPECT_EQ(tts_kx_crf_Process(&m.Get(), lines, 1, nullptr, &n), 0x9a202007u);
  EXPECT_EQ(tts_kx_crf_Process(&m.Get(), lines, 1, &labels, nullptr), 0x9a202007u);
  EXPECT_EQ(labels, nullptr);
  EXPECT_EQ(tts_kx_crf_Process(&m.Get(), lines, 0, &labels, &n), 0x9a202007u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tts_kx_crf_Process(&m.Get(), nullptr, 1, &labels, &n), 0x9a202007u);
  EXPECT_EQ(tts_kx_crf_Process(&m.Get(), lines + 1, 2, &labels, &n), 0x9a202007u);
  const char *blank[] = {" \t "};
  EXPECT_EQ(tts_kx_crf_Process(&m.Get(), blank, 1, &labels, &n), 0x9a202007u);
  CrfModel unloaded{};
  EXPECT_EQ(tts_kx_crf_Process(&unloaded, lines, 1, &labels, &n), 0x9a202007u);
  // The labelling stops at the first null line.
  ASSERT_EQ(tts_kx_crf_Process(&m.Get(), lines, 3, &labels, &n), 0u);
  EXPECT_EQ(n, 1u);
  tts_kx_heap_Free(env.R()->pHeap, labels[0]);
  tts_kx_heap_Free(env.R()->pHeap, labels);
  // A pattern reading a column the token lacks.
  std::vector<std::string> out;
  EXPECT_EQ(m.Label({"a b c d", "a b"}, &out), 0x9a202007u);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(env.log.HasText("missing tokens, cannot apply pattern"));
}

TEST(CrfLabel, FaultSweep) {
  for (bool sparse : {false, true}) {
    CrfSpec s;
    s.labels = {"DT", "NN", "VB"};
    s.observations = {"u:w=the", "u:w=cat", "b:", "*:c=true", "u:p=_x-1"};
    s.patterns = {"u:w=%x[0,0]", "u:p=%x[-1,0]", "b:", "*:c=%t[0,1,\"^\\u\"]"};
    for (uint32_t i = 0; i < kxtools::CrfLayoutOf(s).features; i += 2) s.weights.emplace_back(i, (int32_t)(i * 977) % 50000);
    s.rules = std::string("Rule_Number: 1\0" "0_0(runs)-->VB\0", 30);
    s.sparse = sparse;
    s.type = sparse ? 1 : 0;
    const std::vector<uint8_t> file = kxtools::WriteCrf(s, true);
    const Lists allowed = {{"DT", "NN"}, {}, {"VB"}};
    kxtest::FaultSweep([&](TestHeap &heap) {
      Env env(heap, false);
      TAMR_ERROR e = env.Open();
      if (e != 0) return e;
      Model m(env);
      e = m.Load(file);
      if (e != 0) return e;
      std::vector<std::string> out;
      e = m.Label({"the X", "cat y", "runs z"}, &out, &allowed);
      if (e == 0) {
        EXPECT_EQ(out.size(), 3u);
        EXPECT_EQ(out[2], "VB ");
      } else {
        EXPECT_EQ(e, 0x9a20200au);
      }
      return e;
    });
  }
}

}  // namespace
