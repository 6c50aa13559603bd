// The demo speech voice through the back end and the public functions:
// sentences written into the linguistic database as the front end leaves
// them (words with transcriptions in the voice's phone codes) go through
// "be/featextract", "uselect/bet1" and "synth/bet1" to the application. The
// speech is measured: level, length against the phones spoken, f0, the
// marks, and what rate, volume, wait factor and pitch do to it; the Opus
// font speaks the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fake_component.h"
#include "feature_env.h"
#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"
#include "tools/epoch_marker.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

using kxtest::LdSentence;
using kxtest::LdWord;

// Two sentences; the transcriptions are the voice's phone codes of the CMU
// lexicon's pronunciations.
const char *const kText = "the old man walked slowly along the beach. please call me when you get home.";

std::vector<LdSentence> Sentences() {
  const auto sentence = [](const std::string &text, TAMR_U16 base,
                           const std::vector<std::pair<std::string, TAMR_U16>> &words, bool last) {
    LdSentence s;
    s.text = text;
    for (const auto &[phon, from] : words) {
      s.words.push_back(kxtest::Word(phon, (TAMR_U16)(base + from)));
      s.markers.push_back(kxtest::NumberMarker(MARKER_WORD, base + from));
    }
    if (last) s.eos = 1;
    return s;
  };
  return {sentence("the old man walked slowly along the beach.", 0,
                   {{"Dx", 0}, {"old", 4}, {"mQn", 8}, {"wOkt", 12}, {"sloli", 19}, {"xlON", 26}, {"Dx", 32}, {"biC", 36}},
                   false),
          sentence("please call me when you get home.", 43,
                   {{"pliz", 0}, {"kOl", 7}, {"mi", 12}, {"wEn", 15}, {"yu", 20}, {"gEt", 24}, {"hom", 28}}, true)};
}

size_t Phones() {
  size_t n = 0;
  for (const LdSentence &s : Sentences())
    for (const LdWord &w : s.words) n += w.phon->size();
  return n;
}

struct Speech {
  std::vector<int16_t> samples;
  std::vector<KX_MARKINFO> marks;
  unsigned rate = 22050;

  double Seconds() const { return (double)samples.size() / rate; }
  double Rms() const {
    double sum = 0;
    for (int16_t v : samples) sum += (double)v * v;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
  }
  double F0() const {
    kxtools::EpochOptions o;
    o.rate = rate;
    return kxtools::EpochF0(kxtools::MarkEpochs(samples, o), 0, (uint32_t)samples.size(), rate);
  }
};

struct Device {
  std::vector<char> buffer = std::vector<char>(4096);
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(32);
  Speech *speech = nullptr;
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *d = static_cast<Device *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = d->buffer.data();
      out->cntPcmBufLen = d->buffer.size();
      out->pMrkList = d->marks.data();
      out->cntMrkListLen = d->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      const auto *s = static_cast<const int16_t *>(out->pOutPcmBuf);
      d->speech->samples.insert(d->speech->samples.end(), s, s + out->cntPcmBufLen / 2);
      for (size_t i = 0; i < out->cntMrkListLen; ++i) {
        KX_MARKINFO m = out->pMrkList[i];
        m.szPromptID = nullptr;  // engine memory
        d->speech->marks.push_back(m);
      }
    }
    return 0;
  }
};

// The voice at 22050 Hz (vssq5) or 16000 Hz (sch1), after a component that
// fills the database with the two sentences.
class BackEnd {
 public:
  explicit BackEnd(bool opus, bool psola = false) : opus_(opus), install_(heap_, Header(opus, psola)) {
    for (const std::string &name :
         {std::string("uselect/demovox/full"),
          std::string(opus ? "synth/demovox/full/sch1/16" : "synth/demovox/full/vssq5/22"),
          std::string(opus ? "" : "synth/demovox/full/vssq5/22/pmk")}) {
      if (name.empty()) continue;
      std::string file = name;
      std::replace(file.begin(), file.end(), '/', '_');
      install_.Files().Add(name, kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + file + ".dat"));
    }
    const void *table = nullptr;
    EXPECT_EQ(tts_kx_lingdb_GetInterface(1, &table), 0u);
    const iLingDB *ld = static_cast<const iLingDB *>(table);
    fakes_.Add("test/filldb").processEx = [this, ld](int call, KX_HSAFE, KX_HSAFE hDb, TAMR_U32 *result) -> TAMR_ERROR {
      const std::vector<LdSentence> all = Sentences();
      const size_t k = (size_t)call % all.size();
      TAMR_ERROR e = ld->LD_reset(hDb);
      if (e == 0) e = kxtest::WriteSentence(ld, hDb, all[k]);
      *result = k + 1 == all.size() ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
      return e;
    };
    install_.ExtraComponents(fakes_.Rows());
  }

  TAMR_ERROR Open(const std::vector<KX_PARAM> &extra = {}) {
    TAMR_ERROR e = engine_.Open(&inst_);
    KX_OUTDEVINFO dev{&device_, &Device::Callback};
    if (e == 0) e = kx_ttsSetOutDevice(inst_, &dev);
    std::vector<KX_PARAM> params{kxtest::TextParam(KX_PARAM_LANGUAGE, "english"),
                                 kxtest::TextParam(KX_PARAM_VOICE, "demovox"),
                                 kxtest::NumberParam(KX_PARAM_FREQUENCY, opus_ ? 16 : 22),
                                 kxtest::NumberParam(KX_PARAM_TYPE_OF_CHAR, 2),
                                 kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)};
    params.insert(params.end(), extra.begin(), extra.end());
    if (e == 0) e = kx_ttsSetParamList(inst_, params.data(), (TAMR_U16)params.size());
    return e;
  }
  TAMR_ERROR Set(const KX_PARAM &p) { return kx_ttsSetParamList(inst_, &p, 1); }
  Speech Speak() {
    Speech s;
    s.rate = opus_ ? 16000 : 22050;
    device_.speech = &s;
    const std::string text = kText;
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    EXPECT_EQ(kx_ttsProcessText2Speech(inst_, &in), 0u);
    device_.speech = nullptr;
    return s;
  }

 private:
  static std::string Header(bool opus, bool psola) {
    kxtest::PipelineSpec spec;
    spec.brokerString = std::string("pipeline/english/demovox/") + (opus ? "16" : "22") + "/text/pcm";
    spec.components = {"test/filldb", "be/featextract", "uselect/bet1", "synth/bet1"};
    spec.parameters = {{"language", "english"},
                       {"langcode", "enu"},
                       {"voice", "demovox"},
                       {"reduction", "full"},
                       {"coder", opus ? "sch1" : "vssq5"},
                       {"datapackagename", ""},
                       {"frequencyhz", opus ? "16000" : "22050"},
                       {"audiooutputmimetype", opus ? "audio/L16;rate=16000" : "audio/L16;rate=22050"}};
    if (opus) spec.parameters.push_back({"decoderoverheadframes", "8"});
    if (psola) spec.parameters.push_back({"typeofsynthesis", "psola"});
    return kxtest::PipelineHeader(spec);
  }

  bool opus_;
  kxtest::TestHeap heap_;
  kxtest::TestInstall install_;
  kxtest::FakeComponents fakes_;
  kxtest::TestEngine engine_{install_};
  KX_HINSTANCE inst_{};
  Device device_;
};

// Speech: a level well above silence, a length within a factor of two of
// 60 ms a phone, the generator voice's f0, and the marks of the words and
// phonemes in text order at positions inside the audio.
TEST(DemoSpeechBackEnd, SentencesBecomeSpeechWithTheirMarks) {
  BackEnd b(false);
  ASSERT_EQ(b.Open({kxtest::NumberParam(KX_PARAM_WAITFACTOR, 0)}), 0u);
  const Speech s = b.Speak();
  const double expected = 0.060 * (double)Phones();
  EXPECT_GT(s.Seconds(), expected / 2);
  EXPECT_LT(s.Seconds(), expected * 2);
  EXPECT_GT(s.Rms(), 1000);
  const double f0 = s.F0();
  EXPECT_GT(f0, 140);
  EXPECT_LT(f0, 260);

  std::vector<size_t> words;
  size_t lastWordDest = 0, lastPhonemeDest = 0;
  std::string phonemes;
  for (const KX_MARKINFO &m : s.marks) {
    if (m.eMrkType == KX_MRK_WORD) {
      EXPECT_TRUE(words.empty() || m.cntSrcPos > words.back()) << m.cntSrcPos;
      EXPECT_GE(m.cntDestPos, lastWordDest);
      EXPECT_LT(m.cntDestPos, s.samples.size());
      words.push_back(m.cntSrcPos);
      lastWordDest = m.cntDestPos;
    } else if (m.eMrkType == KX_MRK_PHONEME) {
      EXPECT_GE(m.cntDestPos, lastPhonemeDest);
      EXPECT_LE(m.cntDestPos, s.samples.size());
      lastPhonemeDest = m.cntDestPos;
      if (m.usPhoneme != '#') phonemes.push_back((char)m.usPhoneme);
    }
  }
  std::vector<size_t> starts;
  std::string spoken;
  for (const LdSentence &sentence : Sentences())
    for (const LdWord &w : sentence.words) {
      starts.push_back(*w.from);
      spoken += *w.phon;
    }
  EXPECT_EQ(words, starts);
  EXPECT_EQ(phonemes, spoken);
}

// Rate changes the length and keeps the pitch; volume scales the level (80
// is unity, 20 points less halve it); the wait factor lengthens the pause
// after each sentence by 200 ms a step; pitch cannot change in this voice's
// WSOLA mode and leaves the f0 as it is.
TEST(DemoSpeechBackEnd, RateVolumeWaitFactorAndPitch) {
  BackEnd b(false);
  ASSERT_EQ(b.Open({kxtest::NumberParam(KX_PARAM_WAITFACTOR, 0)}), 0u);
  const Speech normal = b.Speak();
  ASSERT_GT(normal.Seconds(), 1.0);

  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)), 0u);
  const Speech fast = b.Speak();
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_SPEECHRATE, 50)), 0u);
  const Speech slow = b.Speak();
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_SPEECHRATE, 100)), 0u);
  EXPECT_NEAR(fast.Seconds() / normal.Seconds(), 0.55, 0.15);
  EXPECT_NEAR(slow.Seconds() / normal.Seconds(), 1.9, 0.4);
  EXPECT_NEAR(fast.F0() / normal.F0(), 1.0, 0.1);

  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_VOLUME, 60)), 0u);
  const Speech quiet = b.Speak();
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_VOLUME, 80)), 0u);
  EXPECT_EQ(quiet.samples.size(), normal.samples.size());
  EXPECT_NEAR(quiet.Rms() / normal.Rms(), 0.5, 0.05);

  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_WAITFACTOR, 5)), 0u);
  const Speech waiting = b.Speak();
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_WAITFACTOR, 0)), 0u);
  EXPECT_NEAR(waiting.Seconds() - normal.Seconds(), 2 * 1.0, 0.1);  // after each of the two sentences

  b.Set(kxtest::NumberParam(KX_PARAM_PITCH, 150));
  const Speech high = b.Speak();
  EXPECT_NEAR(high.F0() / normal.F0(), 1.0, 0.1);
}

// In PSOLA mode, over the pitch marks the build made from the epoch marks,
// pitch raises the f0 and rate shortens the speech.
TEST(DemoSpeechBackEnd, PsolaChangesPitchAndRate) {
  BackEnd b(false, true);
  ASSERT_EQ(b.Open({kxtest::NumberParam(KX_PARAM_WAITFACTOR, 0)}), 0u);
  const Speech normal = b.Speak();
  ASSERT_GT(normal.Seconds(), 1.0);
  EXPECT_GT(normal.Rms(), 1000);
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_PITCH, 150)), 0u);
  const Speech high = b.Speak();
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_PITCH, 100)), 0u);
  EXPECT_NEAR(high.F0() / normal.F0(), 1.5, 0.15);
  EXPECT_NEAR(high.Seconds() / normal.Seconds(), 1.0, 0.1);
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)), 0u);
  const Speech fast = b.Speak();
  EXPECT_NEAR(fast.Seconds() / normal.Seconds(), 0.55, 0.15);
  EXPECT_NEAR(fast.F0() / normal.F0(), 1.0, 0.1);
}

// The same voice at 16000 Hz from its Opus font: the same text in about the
// same time at the same level and pitch.
TEST(DemoSpeechBackEnd, TheOpusFontSpeaksTheSameText) {
  // One engine after the other: the fake components serve one at a time.
  const auto speak = [](bool withOpus) {
    BackEnd e(withOpus);
    EXPECT_EQ(e.Open(), 0u);
    return e.Speak();
  };
  const Speech a = speak(false), b = speak(true);
  EXPECT_NEAR(b.Seconds() / a.Seconds(), 1.0, 0.1);
  EXPECT_NEAR(b.Rms() / a.Rms(), 1.0, 0.2);
  EXPECT_NEAR(b.F0() / a.F0(), 1.0, 0.1);
}

}  // namespace

#endif
