// Prompt domains on the demo speech voice through the public functions: the
// recorded prompt of the demo's domain "demo", matched on the input text
// once an escape enables the domain, sounds as the demo's chime at its
// prompt mark, and its text prompt speaks a sentence of the recording with
// the units the voice builder gave it; without the escape the words are
// spoken as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend/waveform/decoders/synth_lkp.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "demo_engine.h"
#include "tools/audiofile_writer.h"
#include "tools/voice_builder.h"
#include "voice_env.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

struct Spoken {
  std::vector<int16_t> samples;
  std::vector<kxtest::DemoMark> marks;
  std::string diagnostics;
  const kxtest::DemoMark *Find(KX_MARKTYPE type, TAMR_U32 id = 0) const {
    for (const kxtest::DemoMark &m : marks)
      if (m.type == type && (type != KX_MRK_BOOKMARK || m.id == id)) return &m;
    return nullptr;
  }
};

Spoken Speak(const std::string &text, const std::string &chimeFile) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  EXPECT_TRUE(e.Loaded());
  e.Install().Files().Add("audio/chime.wav", chimeFile);
  EXPECT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 1)}), 0u) << e.Diagnostics();
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  EXPECT_TRUE(e.ended);
  return Spoken{e.samples, e.marks, e.Diagnostics()};
}

size_t PromptMarks(const Spoken &s) {
  return (size_t)std::count_if(s.marks.begin(), s.marks.end(),
                               [](const kxtest::DemoMark &m) { return m.type == KX_MRK_PROMPT; });
}

TEST(DemoSpeechVoicePrompt, TheRecordedPromptSoundsAtItsMark) {
  std::ifstream in(std::string(KX_DEMO_DIR) + "/audio/chime.wav", std::ios::binary);
  ASSERT_TRUE(in.good()) << "the demo's chime";
  const std::string chimeFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<int16_t> chime = kxtools::SamplesOfPcm16le(chimeFile.substr(44));
  ASSERT_FALSE(chime.empty());

  // The header loads the domain "demo"; the escape enables it.
  const std::string text = "Hello ding dong world.\x1b\\mrk=3\\";
  const Spoken plain = Speak(text, chimeFile);
  const Spoken with = Speak("\x1b\\domain=demo\\" + text, chimeFile);
  EXPECT_EQ(plain.Find(KX_MRK_PROMPT), nullptr);
  EXPECT_EQ(PromptMarks(with), 1u);
  const kxtest::DemoMark *prompt = with.Find(KX_MRK_PROMPT);
  ASSERT_NE(prompt, nullptr) << with.diagnostics;
  ASSERT_LE(prompt->destPos + chime.size(), with.samples.size());
  EXPECT_TRUE(std::equal(chime.begin(), chime.end(), with.samples.begin() + (long)prompt->destPos));
  // "ding dong" is not spoken but replaced: the end mark moves by the
  // chime's length less the words' speech.
  ASSERT_NE(with.Find(KX_MRK_BOOKMARK, 3), nullptr);
  EXPECT_GE(with.Find(KX_MRK_BOOKMARK, 3)->destPos, prompt->destPos + chime.size());
  // Neither word of the prompt is also spoken: "world" follows the chime at
  // once, and the whole is the plain speech less the words plus the chime.
  const size_t shift = std::string("\x1b\\domain=demo\\").size();
  const auto wordAt = [](const Spoken &s, size_t src) -> const kxtest::DemoMark * {
    for (const kxtest::DemoMark &m : s.marks)
      if (m.type == KX_MRK_WORD && m.srcPos == src) return &m;
    return nullptr;
  };
  const kxtest::DemoMark *plainDing = wordAt(plain, 6), *plainWorld = wordAt(plain, 16);
  const kxtest::DemoMark *world = wordAt(with, 16 + shift);
  ASSERT_TRUE(plainDing != nullptr && plainWorld != nullptr && world != nullptr) << with.diagnostics;
  EXPECT_LE(world->destPos, prompt->destPos + chime.size() + 300);
  const size_t words = plainWorld->destPos - plainDing->destPos;
  EXPECT_LT(with.samples.size(), plain.samples.size() - words + chime.size() + 1000);
}

std::string ReadWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The font's decoding of the recording from unit `from` to unit `to`
// (consecutive units of one sentence).
std::vector<int16_t> DecodedUnits(TAMR_U32 from, TAMR_U32 to) {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  EXPECT_EQ(env.Open(), 0u);
  const std::string name = "synth/demovox/full/vssq5/22";
  env.AddVoice(name, ReadWhole(std::string(KX_DEMO_DIR) + "/voice/dat_files/synth_demovox_full_vssq5_22.dat"));
  KxLookup *l = nullptr;
  EXPECT_EQ(tts_kx_Lookup_ObjOpen(env.Handle(), nullptr, name.c_str(), &l), 0u);
  if (l == nullptr) return {};
  KxLookupUnitData a{}, b{};
  EXPECT_EQ(tts_kx_Lookup_GetUnitData(l, from, &a), 0u);
  EXPECT_EQ(tts_kx_Lookup_GetUnitData(l, to, &b), 0u);
  const TAMR_U32 at = (TAMR_U32)tts_kx_TenthOfMsToSamples(22050, (TAMR_S32)a.u32Start);
  const TAMR_U32 end = (TAMR_U32)tts_kx_TenthOfMsToSamples(22050, (TAMR_S32)(b.u32Start + b.u32Duration));
  std::vector<int16_t> out(end > at ? end - at : 0);
  EXPECT_EQ(tts_kx_Lookup_GetDecodedData(l, at, (TAMR_U32)out.size(), reinterpret_cast<TAMR_S16 *>(out.data())), 0u);
  EXPECT_EQ(tts_kx_Lookup_ObjClose(&l), 0u);
  return out;
}

// The text prompt "never_wait" holds the units the build gave the recorded
// sentence "Never wait." (utterance 440 of the script): with the domain the
// sentence is spoken from exactly those units, the recording's samples away
// from the prompt's ends, after its prompt mark.
TEST(DemoSpeechVoicePrompt, TheTextPromptSpeaksItsRecordedUnits) {
  std::vector<kxtools::VoiceUtteranceUnits> all;
  std::string error;
  ASSERT_TRUE(kxtools::ParseVoiceUnits(ReadWhole(std::string(KX_DEMO_SPEECH_DIR) + "/demovox.units"), &all, &error))
      << error;
  const kxtools::VoiceUtteranceUnits *sentence = nullptr;
  for (const kxtools::VoiceUtteranceUnits &u : all)
    if (u.utterance == 440) sentence = &u;
  ASSERT_NE(sentence, nullptr);
  EXPECT_EQ(sentence->phones, "# nEvR wet #");
  // Units of the words (the pauses at the ends left out), less a phone at
  // either end, where the selection may join other units.
  const std::vector<uint32_t> &units = sentence->units;
  ASSERT_EQ(units.size(), 18u);
  const std::vector<int16_t> want = DecodedUnits(units[4], units[13]);
  ASSERT_GT(want.size(), 2000u);

  const std::string text = "Never wait.\x1b\\mrk=3\\";
  const std::string chime = ReadWhole(std::string(KX_DEMO_DIR) + "/audio/chime.wav");
  const Spoken plain = Speak(text, chime);
  const Spoken with = Speak("\x1b\\domain=demo\\" + text, chime);
  EXPECT_EQ(plain.Find(KX_MRK_PROMPT), nullptr);
  EXPECT_EQ(PromptMarks(with), 1u) << "one match, one prompt";
  const kxtest::DemoMark *prompt = with.Find(KX_MRK_PROMPT);
  ASSERT_NE(prompt, nullptr) << with.diagnostics;
  const auto found = std::search(with.samples.begin(), with.samples.end(), want.begin(), want.end());
  ASSERT_NE(found, with.samples.end()) << "the recording of the prompt's units";
  // The prompt's first sample: where its unit 4 sounds, less its first two
  // units. The selection may join the first unit a little off.
  const size_t head = DecodedUnits(units[2], units[3]).size();
  const size_t whole = DecodedUnits(units[2], units[15]).size();
  const size_t at = (size_t)(found - with.samples.begin());
  ASSERT_GE(at, head);
  const size_t start = at - head;
  EXPECT_LE(start > prompt->destPos ? start - prompt->destPos : prompt->destPos - start, 220u)
      << "mark " << prompt->destPos << ", prompt from " << start;
  // The prompt replaces the words: nothing is spoken before it, and after
  // it only the sentence's closing pause follows (no second reading).
  const size_t end = start + whole + 500;
  ASSERT_LT(end, with.samples.size());
  int loudest = 0;
  for (size_t k = end; k < with.samples.size(); ++k) loudest = std::max(loudest, std::abs((int)with.samples[k]));
  EXPECT_LT(loudest, 1000) << "speech after the prompt";
  EXPECT_LT(with.samples.size(), plain.samples.size() + whole / 4);
  // Without the domain the sentence is spoken by the selection alone.
  EXPECT_GT(plain.samples.size(), want.size());
}

}  // namespace

#endif
