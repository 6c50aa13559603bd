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

#include "demo_backend.h"
#include "kx_tts.h"
#include "tools/epoch_marker.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

using kxtest::LdSentence;
using kxtest::LdWord;
using Speech = kxtest::BackEndSpeech;

// Two sentences; the transcriptions are the voice's phone codes of the CMU
// lexicon's pronunciations.
const char *const kText = "the old man walked slowly along the beach. please call me when you get home.";

std::vector<LdSentence> Sentences() {
  return {kxtest::BackEndSentence(
              "the old man walked slowly along the beach.", 0,
              {{"Dx", 0}, {"old", 4}, {"mQn", 8}, {"wOkt", 12}, {"sloli", 19}, {"xlON", 26}, {"Dx", 32}, {"biC", 36}},
              false),
          kxtest::BackEndSentence("please call me when you get home.", 43,
                                  {{"pliz", 0}, {"kOl", 7}, {"mi", 12}, {"wEn", 15}, {"yu", 20}, {"gEt", 24}, {"hom", 28}},
                                  true)};
}

size_t Phones() {
  size_t n = 0;
  for (const LdSentence &s : Sentences())
    for (const LdWord &w : s.words) n += w.phon->size();
  return n;
}

double F0(const kxtest::BackEndSpeech &s) {
  kxtools::EpochOptions o;
  o.rate = s.rate;
  return kxtools::EpochF0(kxtools::MarkEpochs(s.samples, o), 0, (uint32_t)s.samples.size(), s.rate);
}

// The voice at 22050 Hz (vssq5) or 16000 Hz (sch1), after a component that
// fills the database with the two sentences.
class BackEnd {
 public:
  explicit BackEnd(bool opus, bool psola = false) : b_(KX_DEMO_DIR, Sentences(), opus, psola) {}
  TAMR_ERROR Open(const std::vector<KX_PARAM> &extra = {}) { return b_.Open(extra); }
  TAMR_ERROR Set(const KX_PARAM &p) { return b_.Set(p); }
  Speech Speak() {
    Speech s = b_.Speak(kText);
    EXPECT_EQ(s.result, 0u);
    return s;
  }

 private:
  kxtest::DemoBackEnd b_;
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
  const double f0 = F0(s);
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
  EXPECT_NEAR(F0(fast) / F0(normal), 1.0, 0.1);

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
  EXPECT_NEAR(F0(high) / F0(normal), 1.0, 0.1);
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
  EXPECT_NEAR(F0(high) / F0(normal), 1.5, 0.15);
  EXPECT_NEAR(high.Seconds() / normal.Seconds(), 1.0, 0.1);
  ASSERT_EQ(b.Set(kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)), 0u);
  const Speech fast = b.Speak();
  EXPECT_NEAR(fast.Seconds() / normal.Seconds(), 0.55, 0.15);
  EXPECT_NEAR(F0(fast) / F0(normal), 1.0, 0.1);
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
  EXPECT_NEAR(F0(b) / F0(a), 1.0, 0.1);
}

}  // namespace

#endif
