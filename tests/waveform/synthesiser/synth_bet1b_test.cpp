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

TEST_F(Bet1b, SpeaksASentenceWithItsPhonemeMarkersInOrder) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  std::vector<int16_t> audio;
  std::vector<SeenSynthMarker> marks;
  ASSERT_EQ(Speak(Sentence(), &audio, &marks), 0u);
  printf("audio %zu\n", audio.size());
  for (auto &m : marks) printf("mark %u %u %llu\n", m.type, m.pos, (unsigned long long)m.arg);
  EXPECT_EQ(PhonemeArgs(marks), (std::vector<TAMR_U32>{'#', 'a', 'b', '#'}));
}

}  // namespace
