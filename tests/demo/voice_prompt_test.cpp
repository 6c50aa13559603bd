// Prompt domains on the demo speech voice through the public functions: the
// recorded prompt of the demo's domain "demo", matched on the input text
// once an escape enables the domain, sounds as the demo's chime at its
// prompt mark; without the escape the words are spoken.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_engine.h"
#include "tools/audiofile_writer.h"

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
  const kxtest::DemoMark *prompt = with.Find(KX_MRK_PROMPT);
  ASSERT_NE(prompt, nullptr) << with.diagnostics;
  ASSERT_LE(prompt->destPos + chime.size(), with.samples.size());
  EXPECT_TRUE(std::equal(chime.begin(), chime.end(), with.samples.begin() + (long)prompt->destPos));
  // "ding dong" is not spoken but replaced: the end mark moves by the
  // chime's length less the words' speech.
  ASSERT_NE(with.Find(KX_MRK_BOOKMARK, 3), nullptr);
  EXPECT_GE(with.Find(KX_MRK_BOOKMARK, 3)->destPos, prompt->destPos + chime.size());
}

}  // namespace

#endif
