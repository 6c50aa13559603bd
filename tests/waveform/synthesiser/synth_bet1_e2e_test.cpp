// synth/bet1 end to end through the public functions: a test component
// stands for the front end and unit selection (it reads the text and writes
// one phrase of unit streams over the generated voice font per request);
// synth/bet1 and the engine's output sink deliver the audio and marks to the
// application. Length, marks, speaking rate (pitch kept) and volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "backend/unitselection/uselstreams.h"
#include "fake_component.h"
#include "kx_tts.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "synth_fixture.h"
#include "psola_env.h"
#include "synth_psola_fixture.h"
#include "test_heap.h"
#include "test_install.h"

namespace {

using kxtest::synthfix::Mk;
using kxtest::synthfix::PhraseOf;

// "test/units": the phrase "# a b c #" with a WORD marker on a and on c.
class UnitWriter {
 public:
  // The callbacks capture this writer by pointer, so it must stay alive and at the same address
  // for as long as the engine can run the component.
  void Install(kxtest::FakeComponents &fakes) {
    kxtest::FakeSpec &s = fakes.Add("test/units");
    s.processStart = [this](KX_HSAFE set) { return Start(set); };
    s.processEx = [this](int, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) { return Step(result); };
    s.processEnd = [this]() { return Close(); };
  }

 private:
  // The order is shared by index with out_ and with the layers table in Write, so a change here
  // needs the same change there. Entry 0 also serves Step as the sign that the outputs are still
  // open.
  static constexpr const char *kOut[7] = {
      KX_CONTENT_TYPE_USPHONEMES, KX_CONTENT_TYPE_USIDS,   KX_CONTENT_TYPE_TARGF0,  KX_CONTENT_TYPE_USMARKERS,
      KX_CONTENT_TYPE_USPLOSIVES, KX_CONTENT_TYPE_USDURS, KX_CONTENT_TYPE_MARKERS};

  // The first error skips every later open. Clearing written_ lets a second request on the same
  // component write its phrase again.
  TAMR_ERROR Start(KX_HSAFE set) {
    TAMR_ERROR e = tts_kx_synthstream_GetInterface(1, &ss_);
    written_ = false;
    if (e == 0) e = ss_->StreamOpen(set, 1, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ, &text_);
    if (e == 0) e = ss_->StreamOpen(set, 1, KX_CONTENT_TYPE_INT_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &intMarkers_);
    for (int k = 0; k < 7 && e == 0; ++k) e = ss_->StreamOpen(set, 1, kOut[k], nullptr, KX_SYNTHSTREAM_WRITE, &out_[k]);
    return e;
  }
  // Each call consumes whatever both inputs offer, writes the phrase on the first call, and closes
  // the outputs once both inputs have ended and are drained.
  TAMR_ERROR Step(TAMR_U32 *result) {
    *result = KX_RESULTS_FULL;
    // CloseOutputs clears the handles, so a further call after the phrase is complete ends here
    // without touching closed streams.
    if (out_[0].pHandleData == nullptr) return 0;
    void *p = nullptr;
    TAMR_U32 n = 0, left = 0, textEnd = 0, markersLeft = 0, markersEnd = 0;
    // Handing back the full n marks everything offered as consumed. The content is not looked at,
    // because the phrase is fixed.
    TAMR_ERROR e = ss_->ReadDirectStart(intMarkers_, &p, &n);
    if (e == 0) e = ss_->ReadDirectEnd(intMarkers_, n);
    if (e == 0) e = ss_->ReadDirectStart(text_, &p, &n);
    if (e == 0) e = ss_->ReadDirectEnd(text_, n);
    if (e == 0 && !written_) {
      written_ = true;
      kxtest::UnitPhrase ph = PhraseOf(0, 5);
      // One count per unit, and their sum must equal the number of entries in ph.markers:
      // 0+1+0+1+0 gives the two words, the first on a and the second on c.
      ph.markerCounts = {0, 1, 0, 1, 0};
      MarkerT hello = Mk(MARKER_WORD), world = Mk(MARKER_WORD);
      // The references follow the text "Hello world": 5 characters for the first word, then the
      // second from position 6, after the space, for another 5.
      hello.refLen = 5;
      world.refPos = 6;
      world.refLen = 5;
      ph.markers = {hello, world};
      e = Write(ph);
    }
    if (e == 0) e = ss_->GetRemaining(text_, &left, &textEnd);
    if (e == 0) e = ss_->GetRemaining(intMarkers_, &markersLeft, &markersEnd);
    // The end flag alone is not enough, since data may still be waiting in an ended stream. Both
    // inputs must have ended with nothing left.
    if (e == 0 && textEnd && markersEnd && left == 0 && markersLeft == 0) e = CloseOutputs();
    return e;
  }
  TAMR_ERROR Write(const kxtest::UnitPhrase &ph) {
    const size_t n = ph.phonemes.size();
    // The phoneme layer is two bytes longer than the unit count: the state byte in front and a
    // terminating zero behind, so five units take 7 bytes.
    std::string phon = std::string(1, (char)ph.state) + ph.phonemes + std::string(1, '\0');
    // There are four pitch values per unit, all 1000 permille, which asks for no change of pitch.
    // Five units give 20 values, or 40 bytes.
    std::vector<uint16_t> pitch(4 * n, 1000), counts(ph.markerCounts), pauses(n, 0);
    const std::string plosives(n, '\0');
    const std::pair<const void *, size_t> layers[7] = {
        {phon.data(), phon.size()},         {ph.ids.data(), ph.ids.size() * 4}, {pitch.data(), pitch.size() * 2},
        {counts.data(), counts.size() * 2}, {plosives.data(), n},               {pauses.data(), n * 2},
        {ph.markers.data(), ph.markers.size() * sizeof(MarkerT)}};
    TAMR_ERROR e = 0;
    for (int k = 0; k < 7 && e == 0; ++k) e = ss_->Write(out_[k], layers[k].first, (TAMR_U32)layers[k].second);
    return e;
  }
  // Every open output is closed even if an earlier close failed, and the first error is the one
  // returned. Resetting each handle makes a second call do nothing, which matters because both
  // Step and Close come here.
  TAMR_ERROR CloseOutputs() {
    TAMR_ERROR e = 0;
    for (KX_HSAFE &h : out_)
      if (h.pHandleData != nullptr) {
        const TAMR_ERROR c = ss_->StreamClose(h);
        if (e == 0) e = c;
        h = KX_HSAFE{};
      }
    return e;
  }
  // After a complete phrase only the inputs are still open. If processing ended early, this also
  // closes the outputs. The result reports the outputs' errors only.
  TAMR_ERROR Close() {
    const TAMR_ERROR e = CloseOutputs();
    for (KX_HSAFE *h : {&text_, &intMarkers_})
      if (h->pHandleData != nullptr) {
        ss_->StreamClose(*h);
        *h = KX_HSAFE{};
      }
    return e;
  }

  const ISynthStream *ss_ = nullptr;
  KX_HSAFE text_{}, intMarkers_{}, out_[7]{};
  bool written_ = false;
};

// Collects what the engine delivers. The same buffer and mark slots are offered for each request,
// so their content has to be appended to audio and marks before the callback returns.
struct Output {
  std::vector<int16_t> audio;
  std::vector<KX_MARKINFO> marks;
  // The parentheses matter: braces around 2048 would make a vector with one sample of that value.
  std::vector<int16_t> buffer = std::vector<int16_t>(2048);
  std::vector<KX_MARKINFO> slots = std::vector<KX_MARKINFO>(16);

  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      // Lengths are given in bytes: 2048 samples are 4096 bytes. The mark list's capacity is in
      // bytes too, but on return its length is used as a number of marks.
      out->cntPcmBufLen = self->buffer.size() * 2;
      out->pMrkList = self->slots.data();
      out->cntMrkListLen = self->slots.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      const auto *s = static_cast<const int16_t *>(out->pOutPcmBuf);
      self->audio.insert(self->audio.end(), s, s + out->cntPcmBufLen / 2);
      for (size_t i = 0; i < out->cntMrkListLen; ++i) self->marks.push_back(self->slots[i]);
    }
    return 0;
  }
};

// The lag (60 ... 250 samples) of the largest autocorrelation of a window.
int Period(const std::vector<int16_t> &s, size_t from, size_t n) {
  int best = 0;
  double bestSum = -1e30;
  // The upper limit lies just above the expected 245, which keeps the next repeat at 490 out of
  // the search. The sum reads up to s[from + n - 1 + 250] without a bounds check, so a window of
  // 800 from 500 needs at least 1550 samples.
  for (int lag = 60; lag <= 250; ++lag) {
    double sum = 0;
    for (size_t k = from; k < from + n; ++k) sum += (double)s[k] * s[k + lag];
    // The strict comparison keeps the shorter lag when two sums are equal.
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

struct EndToEnd : ::testing::Test {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  UnitWriter units;
  std::unique_ptr<kxtest::TestInstall> install;
  std::unique_ptr<kxtest::TestEngine> engine;
  KX_HINSTANCE inst{};
  Output out;

  void SetUp() override { Build(false); }
  // The voice in WSOLA mode, or in PSOLA mode with its pitch marks.
  void Build(bool psola) {
    kxtest::PipelineSpec voice;
    voice.brokerString = "pipeline/english/tone/22/text/pcm";
    voice.components = {"pp/text_parser", "test/units", "synth/bet1"};
    voice.parameters = {{"language", "english"}, {"langcode", "enu"},         {"voice", "tone"},
                        {"reduction", "full"},   {"coder", "vssq5"},          {"fecfg", "std"},
                        {"frequencyhz", "22050"}, {"audiooutputmimetype", "audio/L16;rate=22050"}};
    if (psola) voice.parameters.emplace_back("typeofsynthesis", "psola");
    install = std::make_unique<kxtest::TestInstall>(heap, kxtest::PipelineHeader(voice));
    install->Files().Add(kxtest::PpEnv::kPpteName, kxtest::PpEnv::StandardPpte());
    // The path repeats the voice, reduction and coder parameters above and the frequency 22, so
    // these have to be changed together.
    install->Files().Add("synth/tone/full/vssq5/22",
                         kxtools::BuildVfnt(psola ? kxtest::synthfix::FingerprintedFont() : kxtest::synthfix::TheFont()));
    if (psola)
      install->Files().Add("synth/tone/full/vssq5/22/pmk",
                           kxtest::synthfix::TonePitchMarks(kxtest::synthfix::kToneFingerprint));
    // The component must be registered before its rows are passed to the install, and both must
    // happen before the engine is built on that install.
    units.Install(fakes);
    install->ExtraComponents(fakes.Rows());
    engine = std::make_unique<kxtest::TestEngine>(*install);
    ASSERT_EQ(engine->Open(&inst), 0u);
    // The engine keeps being used with this address of out, so Speak resets the object in place
    // instead of replacing it with another.
    KX_OUTDEVINFO dev{&out, &Output::Callback};
    ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
    const KX_PARAM params[] = {kxtest::TextParam(KX_PARAM_LANGUAGE, "english"),
                               kxtest::TextParam(KX_PARAM_VOICE, "tone"), kxtest::NumberParam(KX_PARAM_FREQUENCY, 22),
                               kxtest::NumberParam(KX_PARAM_TYPE_OF_CHAR, 2),
                               kxtest::NumberParam(KX_PARAM_MARKER_MODE, 1),
                               kxtest::NumberParam(KX_PARAM_WAITFACTOR, 0)};
    ASSERT_EQ(kx_ttsSetParamList(inst, params, 6), 0u);
  }
  void TearDown() override {
    // The engine was built on the install and has to go first. The heap, fakes and unit writer are
    // members and outlive both.
    engine.reset();
    install.reset();
  }
  // Parameters are set on the shared instance, so a test that speaks several times names again
  // whatever an earlier call changed.
  std::vector<int16_t> Speak(std::vector<KX_PARAM> params = {}) {
    if (!params.empty()) {
      EXPECT_EQ(kx_ttsSetParamList(inst, params.data(), (TAMR_U16)params.size()), 0u);
    }
    out = Output{};
    const std::string text = "Hello world";
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    EXPECT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);
    return out.audio;
  }
};

TEST_F(EndToEnd, PhraseSpeaksWithWordAndPhonemeMarksInOrder) {
  const std::vector<int16_t> audio = Speak();
  // "# a b c" and half of the final pause: about 9300 + 5300 samples.
  EXPECT_GT(audio.size(), 12000u);
  EXPECT_LT(audio.size(), 16000u);
  double energy = 0;
  for (int16_t s : audio) energy += (double)s * s;
  // The root mean square level rules out output that has the right length but is silent or nearly
  // so.
  EXPECT_GT(std::sqrt(energy / (double)audio.size()), 1000.0);
  std::vector<size_t> words, phonemes;
  size_t last = 0;
  for (const KX_MARKINFO &m : out.marks) {
    if (m.eMrkType != KX_MRK_WORD && m.eMrkType != KX_MRK_PHONEME) continue;
    // Equal positions are allowed, since a word and its first phoneme can begin at the same
    // sample.
    EXPECT_GE(m.cntDestPos, last);
    last = m.cntDestPos;
    (m.eMrkType == KX_MRK_WORD ? words : phonemes).push_back(m.cntDestPos);
  }
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(phonemes.size(), 5u);
  EXPECT_LT(words[0], words[1]);
  EXPECT_LE(last, audio.size());
}

TEST_F(EndToEnd, DoubleRateHalvesTheLengthAndKeepsThePitch) {
  const std::vector<int16_t> normal = Speak();
  const std::vector<int16_t> fast = Speak({kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)});
  // Guards the window that Period reads below, which reaches sample 1549.
  ASSERT_GT(normal.size(), 3000u);
  const double ratio = (double)fast.size() / (double)normal.size();
  EXPECT_GT(ratio, 0.4);
  EXPECT_LT(ratio, 0.62);
  // Inside the tone of 'a' in both: 180 and 450 Hz repeat every 245 samples.
  EXPECT_NEAR(Period(normal, 500, 800), 245, 3);
  // Both tones are multiples of 90 Hz, and 22050 / 90 = 245. The window starts earlier than in the
  // normal run because the tone arrives sooner at double rate.
  EXPECT_NEAR(Period(fast, 300, 800), 245, 3);
}

TEST_F(EndToEnd, VolumeZeroIsSilence) {
  const std::vector<int16_t> audio = Speak({kxtest::NumberParam(KX_PARAM_VOLUME, 0)});
  // Without this check the loop would also pass on no output at all.
  ASSERT_FALSE(audio.empty());
  for (int16_t s : audio) {
    ASSERT_EQ(s, 0);
  }
}

// PSOLA mode: the public pitch setting raises f0 while the marks keep
// their order.
struct PsolaEndToEnd : EndToEnd {
  // Calls Build directly instead of the base SetUp, so the install and engine are built once, with
  // the pitch marks included.
  void SetUp() override { Build(true); }
};

TEST_F(PsolaEndToEnd, PitchRaisesTheFundamentalWithMarksInOrder) {
  const std::vector<int16_t> normal = Speak();
  // Copied now because the next Speak clears out.
  const std::vector<KX_MARKINFO> normalMarks = out.marks;
  const std::vector<int16_t> high = Speak({kxtest::NumberParam(KX_PARAM_PITCH, 150)});
  ASSERT_GT(normal.size(), 3000u);
  // Inside the tone of 'a' (its pitch marks 122.5 samples apart): the
  // shortest period, then that over 1.5.
  const int before = kxtest::BestLag(normal, 500, 800, 60, 130), after = kxtest::BestLag(high, 500, 800, 60, 130);
  // 22050 / 180 = 122.5, so the whole-sample lag is 122 or 123. At 1.5 times the pitch it is about
  // 81.7, and 123 / 82 = 1.5. The upper search limit of 130 excludes the doubled period in both
  // runs.
  EXPECT_NEAR(before, 122.5, 2);
  EXPECT_NEAR((double)before / after, 1.5, 0.05);
  // The durations stay within a period per unit.
  EXPECT_NEAR((double)high.size(), (double)normal.size(), 0.05 * normal.size());
  const auto inOrder = [](const std::vector<KX_MARKINFO> &marks) {
    size_t last = 0, phonemes = 0;
    for (const KX_MARKINFO &m : marks) {
      if (m.eMrkType != KX_MRK_WORD && m.eMrkType != KX_MRK_PHONEME) continue;
      EXPECT_GE(m.cntDestPos, last);
      last = m.cntDestPos;
      phonemes += m.eMrkType == KX_MRK_PHONEME;
    }
    EXPECT_EQ(phonemes, 5u);
  };
  inOrder(normalMarks);
  // Must come before the next Speak, while out still holds the marks of the raised-pitch run.
  inOrder(out.marks);
  // Double rate halves the length with the pitch kept.
  const std::vector<int16_t> fast =
      Speak({kxtest::NumberParam(KX_PARAM_PITCH, 100), kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)});
  EXPECT_NEAR((double)fast.size() / (double)normal.size(), 0.5, 0.08);
  EXPECT_NEAR(Period(fast, 300, 800), 245, 3);
}

}  // namespace
