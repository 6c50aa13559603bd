// synth/bet1 in PSOLA mode ("typeofsynthesis" "psola") over the generated
// tone-and-noise voice with pitch marks at its tones' period starts: the
// "rate" and "pitch" settings, the pitch-mark file and its fingerprint, the
// output (length, markers at unit starts, f0 under "pitch") and allocation
// failures.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "platform/objc.h"
#include "psola_env.h"
#include "synth_env.h"
#include "synth_fixture.h"
#include "synth_psola_fixture.h"
#include "tools/pimk_builder.h"
#include "tools/source_text.h"
#include "tools/usel_builder.h"
#include "tools/vfnt_builder.h"

namespace {

using kxtest::SynthEnv;
using kxtest::UnitPhrase;
using kxtest::synthfix::kRate;
using kxtest::synthfix::Mk;
using kxtest::synthfix::PhraseOf;
using kxtest::synthfix::TheFont;
using kxtest::synthfix::TheRecording;

constexpr char kFont[] = "synth/tone/full/vssq5/22";
constexpr char kMarks[] = "synth/tone/full/vssq5/22/pmk";

using kxtest::synthfix::TonePitchMarks;
using kxtest::synthfix::ToneNominal;

struct SynthPsola : ::testing::Test {
  kxtest::TestHeap heap;
  SynthEnv env{heap};

  void SetUp() override {
    ASSERT_EQ(env.Open(kRate), 0u);
    env.AddFont("tone", kxtools::BuildVfnt(kxtest::synthfix::FingerprintedFont()));
    ASSERT_EQ(env.env.SetParam("typeofsynthesis", "psola"), 0u);
  }
  SynthInstance *Inst() { return static_cast<SynthInstance *>(env.hSynth.pHandleData); }
  std::vector<int16_t> Speak(const UnitPhrase &p) {
    EXPECT_EQ(env.Start(), 0u);
    EXPECT_EQ(env.Write(p), 0u);
    EXPECT_EQ(env.CloseWriters(), 0u);
    EXPECT_EQ(env.Process(), 0u);
    return env.TakeAudio();
  }
};

TEST_F(SynthPsola, RateAndPitchSettings) {
  env.env.AddVoice(kMarks, TonePitchMarks(kxtest::synthfix::kToneFingerprint));
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_EQ(Inst()->mode, KX_SYNTH_MODE_PSOLA);
  EXPECT_EQ(Inst()->tsm, nullptr) << "no time-scale stage: rate is applied by the synthesis";
  EXPECT_EQ(env.env.Param("rate"), "100");
  EXPECT_EQ(env.env.Param("pitch"), "100");
  struct Row {
    const char *name, *value;
    TAMR_ERROR code;
  };
  const Row rows[] = {{"pitch", "120", 0},          {"pitch", "201", 0x8100200f}, {"pitch", "49", 0x8100200f},
                      {"pitch", "1x", 0x8100200f},   {"rate", "400", 0},           {"rate", "401", 0x8100200f},
                      {"rate", "50", 0},            {"rate", "", 0x8100200f}};
  for (const Row &r : rows) EXPECT_EQ(env.env.SetParam(r.name, r.value), r.code) << r.name << " " << r.value;
  EXPECT_EQ(env.env.Param("pitch"), "120");
  EXPECT_EQ(tts_kx_synth_GetPitch(Inst()), 120);
  EXPECT_EQ(tts_kx_synth_GetRate(Inst()), 50);
  // A reset writes both back.
  ASSERT_EQ(tts_kx_synth_ResetParams(Inst()), 0u);
  EXPECT_EQ(tts_kx_synth_GetPitch(Inst()), 100);
  EXPECT_EQ(tts_kx_synth_GetRate(Inst()), 100);
  // Back to WSOLA with another voice: the time-scale stage returns, the
  // pitch marks close and "pitch" is fixed again.
  env.AddFont("plain", kxtools::BuildVfnt(TheFont()));
  ASSERT_EQ(env.env.SetParam("voice", "plain"), 0u);
  ASSERT_EQ(env.env.SetParam("typeofsynthesis", ""), 0u);
  ASSERT_EQ(env.Reopen(), 0u);
  EXPECT_EQ(Inst()->mode, KX_SYNTH_MODE_WSOLA);
  EXPECT_NE(Inst()->tsm, nullptr);
  EXPECT_EQ(Inst()->parts[0].pitchMarks, nullptr);
  EXPECT_EQ(env.env.SetParam("pitch", "120"), 0x81002001u);
  ASSERT_EQ(env.CloseSynth(), 0u);
  KxObjcEntry *entry = nullptr;
  EXPECT_NE(tts_kx_objc_GetObject(env.env.Registry(), kMarks, &entry), 0u);
}

TEST_F(SynthPsola, PitchMarksMustBelongToTheFont) {
  struct Row {
    const char *what;
    std::string file;  // empty: none
    TAMR_ERROR code;   // 0: any failure
  };
  const Row rows[] = {
      {"another font's marks", TonePitchMarks("other-voice"), 0x81002019},
      {"marks without a fingerprint", TonePitchMarks(""), 0x81002001},
      {"no pitch-mark file", "", 0},
  };
  for (const Row &r : rows) {
    kxtest::TestHeap h;
    SynthEnv e{h};
    ASSERT_EQ(e.Open(kRate), 0u);
    e.AddFont("tone", kxtools::BuildVfnt(kxtest::synthfix::FingerprintedFont()));
    ASSERT_EQ(e.env.SetParam("typeofsynthesis", "psola"), 0u);
    if (!r.file.empty()) e.env.AddVoice(kMarks, r.file);
    const TAMR_ERROR got = e.OpenSynth();
    if (r.code != 0) {
      EXPECT_EQ(got, r.code) << r.what;
    } else {
      EXPECT_NE(got, 0u) << r.what;
    }
    EXPECT_EQ(e.hSynth.pHandleData, nullptr) << r.what;
    // Nothing stays open: neither record is registered, no window mapped.
    KxObjcEntry *entry = nullptr;
    EXPECT_NE(tts_kx_objc_GetObject(e.env.Registry(), kFont, &entry), 0u) << r.what;
    EXPECT_NE(tts_kx_objc_GetObject(e.env.Registry(), kMarks, &entry), 0u) << r.what;
    EXPECT_EQ(e.env.files.OpenWindows(), 0) << r.what;
  }
}

TEST_F(SynthPsola, PhraseWithMarkersAtUnitStarts) {
  env.env.AddVoice(kMarks, TonePitchMarks(kxtest::synthfix::kToneFingerprint));
  ASSERT_EQ(env.OpenSynth(), 0u);
  UnitPhrase p = PhraseOf(0, 5);  // # a b c #
  const std::vector<int16_t> out = Speak(p);
  const auto markers = env.TakeMarkers();
  // Half-phones: the pause halves are silence units of 1 ms (22 samples),
  // the others play their nominal periods; then 400 ms of wait.
  std::vector<uint32_t> ids;
  for (size_t k = 2; k < 8; ++k) ids.push_back(p.ids[k]);
  uint32_t speech = 0;
  for (uint32_t id : ids) speech += ToneNominal(id);
  ASSERT_EQ(out.size(), 22 + speech + 22 + 8820u);
  // The PHONEME markers leave where their phoneme's first unit starts.
  std::vector<uint32_t> want{0, 22};
  want.push_back(want.back() + ToneNominal(ids[0]) + ToneNominal(ids[1]));
  want.push_back(want.back() + ToneNominal(ids[2]) + ToneNominal(ids[3]));
  want.push_back(want.back() + ToneNominal(ids[4]) + ToneNominal(ids[5]));
  std::vector<uint32_t> got;
  for (const auto &m : markers)
    if (m.type == MARKER_PHONEME) got.push_back(m.pos);
  EXPECT_EQ(got, want);
  // The tone of a keeps its period of 122.5 samples.
  EXPECT_NEAR(kxtest::BestLag(out, 22 + 400, 1500, 60, 200), 122.5, 1);
}

// The opening pause of the input is the silence of half-phone 0, as in
// WSOLA mode: 300 ms (6615 samples) of zeros before the first phone.
TEST_F(SynthPsola, TheOpeningPauseIsKept) {
  env.env.AddVoice(kMarks, TonePitchMarks(kxtest::synthfix::kToneFingerprint));
  ASSERT_EQ(env.OpenSynth(), 0u);
  UnitPhrase p = PhraseOf(0, 5);  // # a b c #
  const std::vector<int16_t> plain = Speak(p);
  p.pauses = {300, 0, 0, 0, 0};
  const std::vector<int16_t> paused = Speak(p);
  // Without it the pause half is a silence of 1 ms (22 samples).
  ASSERT_EQ(paused.size(), plain.size() + 6615u - 22u);
  EXPECT_TRUE(std::all_of(paused.begin(), paused.begin() + 6615, [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), paused.begin() + 6615 - 22));
  // WSOLA mode opens the same phrase with the same silence.
  kxtest::TestHeap wsolaHeap;
  SynthEnv wsola{wsolaHeap};
  ASSERT_EQ(wsola.Open(kRate), 0u);
  wsola.AddFont("tone", kxtools::BuildVfnt(kxtest::synthfix::FingerprintedFont()));
  ASSERT_EQ(wsola.OpenSynth(), 0u);
  ASSERT_EQ(wsola.Start(), 0u);
  ASSERT_EQ(wsola.Write(p), 0u);
  ASSERT_EQ(wsola.CloseWriters(), 0u);
  ASSERT_EQ(wsola.Process(), 0u);
  const std::vector<int16_t> joined = wsola.TakeAudio();
  const auto silent = [](const std::vector<int16_t> &v) {
    return (size_t)(std::find_if(v.begin(), v.end(), [](int16_t x) { return x != 0; }) - v.begin());
  };
  EXPECT_NEAR((double)silent(paused), (double)silent(joined), 22.0);
}

TEST_F(SynthPsola, PitchRaisesTheFundamental) {
  env.env.AddVoice(kMarks, TonePitchMarks(kxtest::synthfix::kToneFingerprint));
  ASSERT_EQ(env.OpenSynth(), 0u);
  ASSERT_EQ(env.env.SetParam("pitch", "150"), 0u);
  const std::vector<int16_t> high = Speak(PhraseOf(0, 5));
  EXPECT_NEAR(kxtest::BestLag(high, 22 + 400, 1500, 60, 130), 122.5 / 1.5, 1);
  // A pitch marker on the phoneme does the same from its unit on.
  ASSERT_EQ(env.env.SetParam("pitch", "100"), 0u);
  UnitPhrase p = PhraseOf(0, 5);
  p.markerCounts = {0, 1, 0, 0, 0};
  p.markers = {Mk(MARKER_SET_PITCH_100, 150)};
  const std::vector<int16_t> marked = Speak(p);
  EXPECT_NEAR(kxtest::BestLag(marked, 22 + 400, 1500, 60, 130), 122.5 / 1.5, 1);
  EXPECT_EQ(env.env.Param("pitch"), "150");
}

TEST_F(SynthPsola, RateShortensThePhrase) {
  env.env.AddVoice(kMarks, TonePitchMarks(kxtest::synthfix::kToneFingerprint));
  env.env.SetParam("waitfactor", "0");
  ASSERT_EQ(env.OpenSynth(), 0u);
  const size_t normal = Speak(PhraseOf(0, 5)).size();
  ASSERT_EQ(env.env.SetParam("rate", "200"), 0u);
  const std::vector<int16_t> fast = Speak(PhraseOf(0, 5));
  EXPECT_NEAR((double)fast.size(), normal / 2.0, 0.05 * normal);
  EXPECT_NEAR(kxtest::BestLag(fast, 11 + 200, 800, 60, 200), 122.5, 1);
}

TEST_F(SynthPsola, OpenAndBlockSurviveEveryAllocationFailure) {
  env.env.AddVoice(kMarks, TonePitchMarks(kxtest::synthfix::kToneFingerprint));
  ASSERT_EQ(env.OpenSynth(), 0u);
  ASSERT_EQ(env.CloseSynth(), 0u);
  const size_t live = heap.LiveBlocks();
  bool opened = false;
  for (long n = 1; !opened && n < 400; ++n) {
    heap.FailAt(n);
    const TAMR_ERROR e = env.OpenSynth();
    heap.FailAt(0);
    opened = e == 0;
    if (opened) {
      ASSERT_EQ(env.CloseSynth(), 0u);
    } else {
      EXPECT_EQ(env.hSynth.pHandleData, nullptr);
    }
    ASSERT_EQ(heap.LiveBlocks(), live) << "failing allocation " << n;
  }
  EXPECT_TRUE(opened);
  ASSERT_EQ(env.OpenSynth(), 0u);
  bool done = false;
  for (long n = 1; !done && n < 400; ++n) {
    ASSERT_EQ(env.Start(), 0u);
    ASSERT_EQ(env.Write(PhraseOf(0, 5)), 0u);
    heap.FailAt(n);
    const TAMR_ERROR e = env.Process();
    heap.FailAt(0);
    done = e == 0;
    env.End();
  }
  EXPECT_TRUE(done);
  ASSERT_EQ(env.CloseSynth(), 0u);
  EXPECT_EQ(heap.LiveBlocks(), live);
}

}  // namespace

namespace {

// The demo voice's pitch marks, as its build writes them: they belong to
// its font, so synth/bet1 opens the voice in PSOLA mode, and voiced units
// carry their tone's periods.
TEST(SynthPsolaDemo, DemoPitchMarksBelongToTheDemoFont) {
  std::string text, error;
  ASSERT_TRUE(kxtools::ReadWholeFile(std::string(KX_SOURCE_DIR) + "/demo/uselvoice/demo.txt", &text));
  kxtools::UselSource source;
  ASSERT_TRUE(kxtools::ParseUselSource(text, &source, &error)) << error;
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  kxtools::UselGenerateRecording(source, &samples, &labels);
  kxtools::VfntVoiceOptions o;
  o.coder = "vssq5";
  o.componentId = "demo";
  kxtools::VfntSpec font;
  ASSERT_TRUE(kxtools::VfntFromRecording(samples, source.rate, labels, o, &font, &error)) << error;
  kxtools::PimkSpec marks;
  ASSERT_TRUE(kxtools::PimkFromToneRecording(source, labels, "synth/demo/full/vssq5/16", &marks, &error)) << error;
  ASSERT_EQ(marks.units.size(), font.units.size());

  kxtest::TestHeap heap;
  SynthEnv env{heap};
  ASSERT_EQ(env.Open(source.rate), 0u);
  ASSERT_EQ(env.env.SetParam("voice", "demo"), 0u);
  ASSERT_EQ(env.env.SetParam("typeofsynthesis", "psola"), 0u);
  env.AddFont("demo", kxtools::BuildVfnt(font), source.rate);
  env.env.AddVoice("synth/demo/full/vssq5/16/pmk", kxtools::BuildPimk(marks));
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_NE(static_cast<SynthInstance *>(env.hSynth.pHandleData)->parts[0].pitchMarks, nullptr);
  ASSERT_EQ(env.CloseSynth(), 0u);

  // Voiced periods are the tones' (50 ... 400 Hz), but for the piece of a
  // period where one phone's tone ends and the next one's begins.
  size_t voicedUnits = 0, voiced = 0, tonal = 0;
  for (const kxtools::PimkUnit &u : marks.units) {
    bool any = false;
    for (const auto &p : u.periods) {
      if (p.type != 1) continue;
      any = true;
      ++voiced;
      tonal += p.length >= 40 && p.length <= 320;
    }
    voicedUnits += any;
  }
  EXPECT_GT((double)tonal, 0.9 * (double)voiced);
  EXPECT_GT(voicedUnits, 10u);
}

}  // namespace
