// synth/bet1 over a polyphone voice (coder "1175mrf22"): PSOLA mode opens
// the unit source "synth_rhelp2_lkp" and speaks its demi-units along their
// pitch marks, whose file must carry the unit source's fingerprint; WSOLA
// mode refuses the coder. The voice's frames are hand-packed, not speech:
// the output is checked for its length, its markers and that it is not
// silent.
#include <gtest/gtest.h>

#include <algorithm>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "fxd_overflow.h"
#include "platform/objc.h"
#include "poly_fixture.h"
#include "synth_env.h"
#include "synth_fixture.h"
#include "tools/pimk_builder.h"

namespace {

using kxtest::SynthEnv;
using kxtest::UnitPhrase;
using kxtest::synthfix::PhraseOf;

constexpr char kFont[] = "synth/tone/full/1175mr/f22";
constexpr char kMarks[] = "synth/tone/full/1175mr/f22/pmk";
constexpr uint32_t kDemi = 300;  // samples of every demi-unit

// As many demi-units as the tone voice has units (so that its phrases name
// them), four to a chunk.
uint32_t Units() { return (uint32_t)kxtest::synthfix::TheFont().units.size(); }

std::string PolyFont() {
  std::vector<kxtools::PolyVfntChunk> chunks;
  for (uint32_t u = 0; u < Units(); u += 4)
    chunks.push_back(kxtest::polyfix::Chunk(std::vector<uint32_t>(std::min(4u, Units() - u), kDemi), u));
  return kxtools::BuildPolyVfnt(kxtest::polyfix::Font(chunks));
}

// The unit source's fingerprint: the name and the unit count's digits,
// least significant first.
std::string Fingerprint() {
  std::string digits = std::to_string(Units());
  std::reverse(digits.begin(), digits.end());
  return std::string(kFont) + digits;
}

// A period every 100 samples from 200 before each demi-unit to 200 after.
std::string Marks(const std::string &fingerprint) {
  kxtools::PimkSpec spec;
  spec.fingerprint = fingerprint;
  for (uint32_t u = 0; u < Units(); ++u) {
    kxtools::PimkUnit unit;
    unit.first = -200;
    unit.nominal = kDemi;
    for (int k = 0; k < 7; ++k) unit.periods.push_back(kxtools::PimkPeriod{100, 1});
    spec.units.push_back(unit);
  }
  return kxtools::BuildPimk(spec);
}

struct Poly : ::testing::Test {
  kxtest::TestHeap heap;
  SynthEnv env{heap};
  void SetUp() override {
    ASSERT_EQ(env.Open(22050), 0u);
    ASSERT_EQ(env.env.SetParam("coder", "1175mrf22"), 0u);
    env.env.AddVoice(kFont, PolyFont());
  }
  SynthInstance *Inst() { return static_cast<SynthInstance *>(env.hSynth.pHandleData); }
};

TEST_F(Poly, PsolaSpeaksThroughTheUnitSource) {
  ASSERT_EQ(env.env.SetParam("typeofsynthesis", "psola"), 0u);
  env.env.AddVoice(kMarks, Marks(Fingerprint()));
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_NE(Inst()->parts[0].unitSource, nullptr);
  EXPECT_EQ(Inst()->parts[0].lookup, nullptr);
  EXPECT_EQ(Inst()->parts[0].units, Units());
  const UnitPhrase p = PhraseOf(0, 5);  // # a b c #
  ASSERT_EQ(env.Start(), 0u);
  ASSERT_EQ(env.Write(p), 0u);
  ASSERT_EQ(env.CloseWriters(), 0u);
  {
    kxtest::FxdOverflowAllowed allowed;  // stand-in gains
    ASSERT_EQ(env.Process(), 0u);
  }
  const std::vector<int16_t> out = env.TakeAudio();
  // The pause halves are 1 ms of silence each, the six phone halves their
  // three periods inside the nominal part, then 400 ms of wait.
  ASSERT_EQ(out.size(), 22 + 6 * kDemi + 22 + 8820u);
  const auto loud = std::count_if(out.begin() + 22, out.begin() + 22 + 6 * kDemi, [](int16_t v) { return v != 0; });
  EXPECT_GT(loud, 1000) << "the demi-units' decoded samples";
  std::vector<uint32_t> got;
  for (const auto &m : env.TakeMarkers())
    if (m.type == MARKER_PHONEME) got.push_back(m.pos);
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 22, 22 + 2 * kDemi, 22 + 4 * kDemi, 22 + 6 * kDemi}));
  ASSERT_EQ(env.CloseSynth(), 0u);
}

TEST_F(Poly, OpeningSurvivesEveryAllocationFailure) {
  ASSERT_EQ(env.env.SetParam("typeofsynthesis", "psola"), 0u);
  env.env.AddVoice(kMarks, Marks(Fingerprint()));
  ASSERT_EQ(env.OpenSynth(), 0u);
  ASSERT_EQ(env.CloseSynth(), 0u);
  const size_t live = heap.LiveBlocks();
  // Allocation n fails, for n = 1, 2, ... until a run fails none; a run
  // that failed one may still succeed where only a log line was dropped.
  long runs = 0;
  for (long n = 1; n < 2000; ++n, ++runs) {
    const long failed = heap.FailedCount();
    heap.FailAt(n);
    const TAMR_ERROR e = env.OpenSynth();
    heap.FailAt(0);
    const bool hit = heap.FailedCount() > failed;
    if (e == 0) {
      ASSERT_EQ(env.CloseSynth(), 0u);
    } else {
      EXPECT_TRUE(hit) << "failing allocation " << n << ": " << std::hex << e;
      EXPECT_EQ(env.hSynth.pHandleData, nullptr);
    }
    ASSERT_EQ(heap.LiveBlocks(), live) << "failing allocation " << n;
    EXPECT_EQ(env.env.files.OpenWindows(), 0) << "failing allocation " << n;
    if (!hit) break;
  }
  EXPECT_GT(runs, 20) << "the opening allocates the unit source, its decoder and the pitch marks";
}

TEST_F(Poly, OpeningIsRefusedWithoutItsPitchMarksOrInWsolaMode) {
  struct Row {
    const char *what;
    const char *mode;
    std::string marks;  // empty: none
    TAMR_ERROR code;    // 0: any failure
  } rows[] = {
      {"WSOLA mode", "", Marks(Fingerprint()), 0x81002001},
      {"another voice's marks", "psola", Marks("synth/other5"), 0x81002019},
      {"no pitch-mark file", "psola", "", 0},
  };
  for (const Row &r : rows) {
    kxtest::TestHeap h;
    SynthEnv e{h};
    ASSERT_EQ(e.Open(22050), 0u);
    ASSERT_EQ(e.env.SetParam("coder", "1175mrf22"), 0u);
    ASSERT_EQ(e.env.SetParam("typeofsynthesis", r.mode), 0u);
    e.env.AddVoice(kFont, PolyFont());
    if (!r.marks.empty()) e.env.AddVoice(kMarks, r.marks);
    const TAMR_ERROR got = e.OpenSynth();
    if (r.code != 0) {
      EXPECT_EQ(got, r.code) << r.what;
    } else {
      EXPECT_NE(got, 0u) << r.what;
    }
    EXPECT_EQ(e.hSynth.pHandleData, nullptr) << r.what;
    EXPECT_EQ(e.env.files.OpenWindows(), 0) << r.what;
  }
}

}  // namespace
