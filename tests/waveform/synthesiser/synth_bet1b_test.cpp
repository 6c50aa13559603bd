// The polyphone synthesiser component synth/bet1b over the builder font of
// poly_sentence.h (frames hand-packed, not speech: the tests look at
// lengths, silences, markers and settings), in the synthesiser's test
// surroundings: unit streams written at pipeline position 0, the component
// at 1, its audio and markers read at 2.
#include "backend/waveform/synthesiser/synth_bet1b.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "poly_sentence.h"
#include "synth_env.h"
#include "test_heap.h"

namespace {

using kxtest::SeenSynthMarker;
using kxtest::SynthEnv;
using kxtest::UnitPhrase;
using kxtest::polysent::Marker;

constexpr char kFont[] = "synth/tone/full/1175mr/f22";
constexpr uint8_t kWhole = KX_POLY_FLAG_FIRST_PAUSE | KX_POLY_FLAG_PHRASE_END;

UnitPhrase Phrase(const std::string &phonemes, std::vector<uint32_t> ids, uint8_t flags = KX_POLY_FLAG_FIRST_PAUSE) {
  UnitPhrase p;
  p.state = flags;
  p.phonemes = phonemes;
  p.ids = std::move(ids);
  p.plosives.assign(phonemes.size(), ' ');
  return p;
}

// "#ab#": the pause (0, 1), a (2, 3) and b (4, 5) from two chunks, the pause.
UnitPhrase Sentence(uint8_t flags = KX_POLY_FLAG_FIRST_PAUSE) {
  return Phrase("#ab#", {0, 1, 2, 3, 4, 5, 0, 1}, flags);
}

std::vector<TAMR_U32> PhonemeArgs(const std::vector<SeenSynthMarker> &marks) {
  std::vector<TAMR_U32> out;
  for (const SeenSynthMarker &m : marks)
    if (m.type == MARKER_PHONEME) out.push_back((TAMR_U32)m.arg);
  return out;
}

struct Bet1b : ::testing::Test {
  kxtest::TestHeap heap;
  SynthEnv env{heap};
  void SetUp() override {
    ASSERT_EQ(env.Open(22050), 0u);
    ASSERT_EQ(env.env.SetParam("coder", "1175mrf22"), 0u);
    env.env.AddVoice(kFont, kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec()));
    env.getInterface = &tts_kx_synth_bet1b_GetInterface;
  }
  Bet1bInstance *Inst() { return static_cast<Bet1bInstance *>(env.hSynth.pHandleData); }
  bool LogHas(const std::string &text) {
    for (const auto &t : env.log.Texts())
      if (t.text.find(text) != std::string::npos) return true;
    return false;
  }
  // One sentence through a fresh synthesis: its result, audio and markers.
  TAMR_ERROR Speak(const UnitPhrase &p, std::vector<int16_t> *audio, std::vector<SeenSynthMarker> *marks = nullptr) {
    TAMR_ERROR e = env.Start();
    if (e == 0) e = env.Write(p);
    if (e == 0) e = env.Process();
    std::vector<int16_t> a = env.TakeAudio();
    std::vector<SeenSynthMarker> m = env.TakeMarkers();
    if (audio != nullptr) *audio = a;
    if (marks != nullptr) *marks = m;
    env.End();
    return e;
  }
};

TEST_F(Bet1b, AnswersInterfaceVersionsZeroAndOne) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_synth_bet1b_GetInterface(0, &table), 0u);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(tts_kx_synth_bet1b_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_synth_bet1b_GetInterface(2, &table), 0x81002001u);
}

// "#ab#" speaks all its units: the long pause halves shrink to 5 samples,
// the time-scaler at rate 100 passes every concatenated sample, and the
// PHONEME markers arrive in order at rising positions. Without its boundary
// pauses the sentence loses the outer half-phones of a and b (the inner
// halves, 300 + 500 samples, stay) and the marker of the unspoken first
// phoneme.
TEST_F(Bet1b, SpeaksASentenceAndDropsTheOuterHalfPhonesWithoutBoundaryPauses) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  std::vector<int16_t> audio;
  std::vector<SeenSynthMarker> marks;
  ASSERT_EQ(Speak(Sentence(), &audio, &marks), 0u);
  EXPECT_EQ((TAMR_S32)audio.size(), Inst()->progress.total);
  EXPECT_GE(audio.size(), 5u + 120 + 700 + 750 + 5 + 120);
  EXPECT_TRUE(std::any_of(audio.begin(), audio.end(), [](int16_t v) { return v != 0; }));
  EXPECT_EQ(PhonemeArgs(marks), (std::vector<TAMR_U32>{'#', 'a', 'b', '#'}));
  for (size_t k = 1; k < marks.size(); ++k) EXPECT_LT(marks[k - 1].pos, marks[k].pos);
  EXPECT_LE(marks.back().pos, audio.size());

  std::vector<int16_t> open;
  std::vector<SeenSynthMarker> openMarks;
  ASSERT_EQ(Speak(Phrase("ab", {2, 3, 4, 5}, 0), &open, &openMarks), 0u);
  EXPECT_GE(open.size(), 300u + 500);
  EXPECT_LT(open.size(), 700u + 750);
  EXPECT_EQ(PhonemeArgs(openMarks), (std::vector<TAMR_U32>{'b'}));
}

// "rate" 200 halves the audio; the markers move with it.
TEST_F(Bet1b, RateTwoHundredRoughlyHalvesTheAudio) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  std::vector<int16_t> slow, fast;
  std::vector<SeenSynthMarker> slowMarks, fastMarks;
  ASSERT_EQ(Speak(Sentence(), &slow, &slowMarks), 0u);
  ASSERT_EQ(env.env.SetParam("rate", "200"), 0u);
  ASSERT_EQ(Speak(Sentence(), &fast, &fastMarks), 0u);
  EXPECT_NEAR((double)fast.size() / (double)slow.size(), 0.5, 0.05);
  ASSERT_EQ(fastMarks.size(), slowMarks.size());
  for (size_t k = 0; k < slowMarks.size(); ++k) EXPECT_NEAR(fastMarks[k].pos, slowMarks[k].pos / 2, 2) << k;
}

// The listener: "pitch" takes only 50; "rate" 50 ... 400, "volume" 0 ...
// 100, "waitfactor" 0 ... 9; the add-on key takes nothing. Values read at
// the open and at the process start are clamped.
TEST_F(Bet1b, ParameterChecksAndClamps) {
  ASSERT_EQ(env.env.SetParam("volume", "150"), 0u);
  ASSERT_EQ(env.env.SetParam("rate", "500"), 0u);
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_EQ(Inst()->out.volume, 100);
  EXPECT_EQ(Inst()->out.rate, 400);
  struct Case {
    const char *key, *value;
    TAMR_ERROR result;
  } cases[] = {
      {"pitch", "100", 0x81002001u}, {"pitch", "50", 0},          {"rate", "401", 0x8100200fu},
      {"rate", "49", 0x8100200fu},   {"rate", "400", 0},          {"volume", "101", 0x8100200fu},
      {"volume", "-1", 0x8100200fu}, {"volume", "0", 0},          {"waitfactor", "10", 0x8100200fu},
      {"waitfactor", "9", 0},        {"voiceaddons.tone", "x", 0x81002001u},
  };
  for (const Case &c : cases) EXPECT_EQ(env.env.SetParam(c.key, c.value), c.result) << c.key << "=" << c.value;
  EXPECT_EQ(Inst()->out.volume, 0);
  EXPECT_EQ(Inst()->out.waitFactor, 9);
  EXPECT_EQ(Inst()->out.waitSamples, (9 * 22050 + 2) / 5);
  ASSERT_EQ(env.env.SetParam("waitfactor", "0"), 0u);
  EXPECT_EQ(Inst()->out.waitSamples, 1);
  // A stored 500 read at the process start is used as 400.
  tts_kx_paramc_ParamRipple(env.Record()->pParamc, "rate", "500", 4);  // the listener refuses to learn it
  const char *stored = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(env.Record()->pParamc, "rate", &stored), 0u);
  ASSERT_STREQ(stored, "500");
  ASSERT_EQ(env.Start(), 0u);
  EXPECT_EQ(Inst()->out.rate, 400);
  EXPECT_EQ(Inst()->out.prevRate, 400);
  env.End();
  // Volume 0 is silence.
  std::vector<int16_t> audio;
  ASSERT_EQ(Speak(Sentence(), &audio), 0u);
  EXPECT_FALSE(audio.empty());
  EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](int16_t v) { return v == 0; }));
  // "wordspermin" is the font's average speed.
  TAMR_U32 wpm = 0;
  EXPECT_EQ(tts_kx_paramc_ParamGetUInt(env.Record()->pParamc, "wordspermin", &wpm), 0u);
  EXPECT_EQ(wpm, 150u);
}

// The output leaves piece by piece: with a sink that takes 256 samples at a
// time it is called while the sentence runs, each time after at least 256
// were written (the time-scaler's frame delays some pieces to the end).
TEST_F(Bet1b, HandsTheAudioToTheSinkPieceByPiece) {
  env.SetSinkSamples(256);
  ASSERT_EQ(env.OpenSynth(), 0u);
  std::vector<int16_t> audio;
  ASSERT_EQ(Speak(Sentence(), &audio), 0u);
  EXPECT_GE(env.SinkCalls(KX_TTSEG_SINK_RUN), 3u);
  EXPECT_LE(env.SinkCalls(KX_TTSEG_SINK_RUN), audio.size() / 256);
}

// Parameter markers of a sentence act when the output reaches them:
// SET_VOLUME_100 and SET_RATE_100 write their settings, a SET_WAIT_FACTOR
// the store refuses leaves the old factor.
TEST_F(Bet1b, ParameterMarkersActThroughTheStore) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  UnitPhrase p = Sentence();
  p.markerCounts = {0, 3, 0, 0};
  p.markers = {Marker(MARKER_SET_VOLUME_100, 50), Marker(MARKER_SET_RATE_100, 150),
               Marker(MARKER_SET_WAIT_FACTOR, 12)};
  std::vector<int16_t> audio;
  std::vector<SeenSynthMarker> marks;
  ASSERT_EQ(Speak(p, &audio, &marks), 0u);
  EXPECT_EQ(Inst()->out.volume, 50);
  EXPECT_EQ(Inst()->out.rate, 150);
  EXPECT_EQ(Inst()->out.waitFactor, 2);
  const char *wait = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(env.Record()->pParamc, "waitfactor", &wait), 0u);
  EXPECT_STREQ(wait, "2");
  ASSERT_EQ(marks.size(), 7u);  // four phonemes and the three parameter markers
  EXPECT_EQ(marks[1].type, (TAMR_U32)MARKER_SET_VOLUME_100);
  EXPECT_EQ(marks[1].pos, marks[4].pos);  // with the PHONEME marker of a
}

// Without a sentence only the markers are handled: a pause of 10 ms becomes
// 221 zero samples, one of 0 ms none, and the markers are forwarded at
// their positions.
TEST_F(Bet1b, MarkersAloneBecomePausesAndAreForwarded) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  struct Case {
    TAMR_U32 ms;
    size_t samples;
  } cases[] = {{10, 221}, {0, 0}, {100, 2205}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    ASSERT_EQ(env.Start(), 0u);
    ASSERT_EQ(env.WriteMarkers({Marker(MARKER_WORD, 7), Marker(MARKER_INSERT_PAUSE, c.ms), Marker(MARKER_WORD, 8)}),
              0u);
    ASSERT_EQ(env.CloseWriters(), 0u);
    ASSERT_EQ(env.Process(), 0u);
    const std::vector<int16_t> audio = env.TakeAudio();
    const std::vector<SeenSynthMarker> marks = env.TakeMarkers();
    EXPECT_EQ(audio.size(), c.samples);
    EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](int16_t v) { return v == 0; }));
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].type, (TAMR_U32)MARKER_WORD);
    EXPECT_EQ(marks[1].type, (TAMR_U32)MARKER_INSERT_PAUSE);
    EXPECT_EQ(marks[2].pos, c.samples);  // after the pause
    EXPECT_EQ(env.AudioEnded(), 1u);     // the writers finished: the outputs are closed
    env.End();
  }
}

// A reopen with voice, reduction and coder unchanged loads nothing; a
// changed voice loads its own font.
TEST_F(Bet1b, ReopenWithAnUnchangedVoiceLoadsNothing) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_STREQ(Inst()->dataName, kFont);
  const long calls = heap.AllocCalls();
  EXPECT_EQ(env.Reopen(), 0u);
  EXPECT_EQ(heap.AllocCalls(), calls);
  env.env.AddVoice("synth/other/full/1175mr/f22", kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec()));
  ASSERT_EQ(env.env.SetParam("voice", "Other"), 0u);
  EXPECT_EQ(env.Reopen(), 0u);
  EXPECT_STREQ(Inst()->dataName, "synth/other/full/1175mr/f22");
  ASSERT_EQ(env.env.SetParam("voice", "missing"), 0u);
  EXPECT_EQ(env.Reopen(), 0x81002000u);
  // Synthesis runs at 22050 Hz only: another output rate is refused rather
  // than labelling the samples wrongly.
  ASSERT_EQ(env.env.SetParam("voice", "tone"), 0u);
  ASSERT_EQ(env.env.SetParam("frequencyhz", "16000"), 0u);
  EXPECT_EQ(env.Reopen(), 0x81002012u);
}

// Bad input fails the request visibly: inconsistent streams with
// 0x81002007, a unit list that cannot be built (an id the font does not
// hold) with 0x81002000 rather than a silent success.
TEST_F(Bet1b, InputThatCannotBeSpokenFailsTheRequest) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  UnitPhrase shortIds = Sentence();
  shortIds.ids.pop_back();
  const std::string raw(reinterpret_cast<const char *>(shortIds.ids.data()), shortIds.ids.size() * 4);
  shortIds.rawIds = &raw;
  std::vector<int16_t> audio;
  EXPECT_EQ(Speak(shortIds, &audio), 0x81002007u);
  EXPECT_TRUE(audio.empty());
  EXPECT_EQ(Speak(Phrase("#a#", {0, 1, 2, 99, 0, 1}), &audio), 0x81002000u);
  EXPECT_TRUE(audio.empty());
  // The instance is not harmed: the next sentence speaks.
  EXPECT_EQ(Speak(Sentence(), &audio), 0u);
  EXPECT_FALSE(audio.empty());
}

// A set-up step that fails at the open logs its line and gives 0x81002000;
// the half-built instance is freed with a null handle (the fixture's heap
// sees no leak), and a later open over a good font succeeds.
TEST_F(Bet1b, FailedSetUpLogsItsStep) {
  kxtools::PolyVfntSpec noCoder = kxtest::polysent::FontSpec();
  noCoder.codr.reset();
  env.env.AddVoice("synth/nocoder/full/1175mr/f22", kxtools::BuildPolyVfnt(noCoder));
  ASSERT_EQ(env.env.SetParam("voice", "nocoder"), 0u);
  EXPECT_EQ(env.OpenSynth(), 0x81002000u);
  EXPECT_TRUE(LogHas("error in psi_Lookup__InitFromDatFiles"));
  EXPECT_EQ(env.hSynth.pHandleData, nullptr);
  ASSERT_EQ(env.env.SetParam("voice", "tone"), 0u);
  EXPECT_EQ(env.OpenSynth(), 0u);
}

// Tearing the synthesis down stops at its first failure: the voice data
// that will not close logs "error in psi_VFDat__unloadData" and the close
// (or the reopen that changes voice) gives 0x81002000.
TEST_F(Bet1b, TeardownFailureIsReportedWithItsLine) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  env.env.files.FailCloseAt(1);
  EXPECT_EQ(env.CloseSynth(), 0x81002000u);
  EXPECT_TRUE(LogHas("error in psi_VFDat__unloadData"));
  ASSERT_EQ(env.OpenSynth(), 0u);
  env.env.AddVoice("synth/other/full/1175mr/f22", kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec()));
  ASSERT_EQ(env.env.SetParam("voice", "other"), 0u);
  env.env.files.FailCloseAt(1);
  EXPECT_EQ(env.Reopen(), 0x81002000u);
}

// Memory running out anywhere in the open, a sentence or the close gives an
// error and leaks nothing.
TEST_F(Bet1b, AllocationFailuresAreReported) {
  bool reached = false;
  for (long n = 1; n < 400 && !reached; ++n) {
    kxtest::TestHeap h;
    SynthEnv e{h};
    ASSERT_EQ(e.Open(22050), 0u);
    ASSERT_EQ(e.env.SetParam("coder", "1175mrf22"), 0u);
    e.env.AddVoice(kFont, kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec()));
    e.getInterface = &tts_kx_synth_bet1b_GetInterface;
    h.FailAt(n);
    TAMR_ERROR r = e.OpenSynth();
    if (r == 0) r = e.Start();
    if (r == 0) r = e.Write(Sentence());
    if (r == 0) r = e.Process();
    const TAMR_ERROR end = e.End();
    if (r == 0) r = end;
    const bool failed = h.Failed();
    h.FailAt(0);
    if (failed) {
      EXPECT_NE(r, 0u) << n;
    } else {
      EXPECT_EQ(r, 0u);
      reached = true;
    }
  }
  EXPECT_TRUE(reached);
}

}  // namespace
