// User dictionaries in the demo voices through the public functions: after
// kx_ttsResourceLoad of the demo's user dictionary (the editable archive,
// then its compiled twin) a word it holds is spoken with the user's
// transcription and its orthographic entry's word as the replacement, in
// the W&Z+ phoneme marks of demovox and the phoneme string of demophon;
// after kx_ttsResourceUnload the lexicon's pronunciations return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"
#include "kx_tts.h"
#include "test_install.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

constexpr char kEditable[] = "application/edct-bin-dictionary";
constexpr char kCompiled[] = "application/cdct-bin-dictionary";

std::string Dictionary(const char *file) {
  return kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/userdct/" + file);
}

// The phoneme marks' W&Z+ symbols, pauses left out, joined by blanks.
std::string Symbols(const kxtest::DemoEngine &e) {
  std::string out;
  for (const kxtest::DemoMark &m : e.marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out += (out.empty() ? "" : " ") + m.text;
  return out;
}

// demovox's phoneme marks of a text.
std::string Marks(kxtest::DemoEngine &e, const std::string &text) {
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  return Symbols(e);
}

// demophon's phoneme string of a text.
std::string Phonemes(kxtest::DemoEngine &e, const std::string &text) {
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  std::string s;
  for (int16_t v : e.samples) {
    s.push_back((char)(v & 0xff));
    s.push_back((char)((v >> 8) & 0xff));
  }
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

TEST(DemoUserDictionary, DemovoxSpeaksTheUsersTranscriptionAndReplacement) {
  for (const char *file : {"enu.edct", "enu.cdct"}) {
    SCOPED_TRACE(file);
    const bool editable = std::string(file) == "enu.edct";
    kxtest::DemoEngine e(KX_DEMO_DIR);
    ASSERT_TRUE(e.Loaded());
    ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    const std::string lexicon = Marks(e, "Say tomato.");
    const std::string replaced = Marks(e, "Say text to speech.");
    const std::string tts = Marks(e, "Say TTS.");
    const std::string data = Dictionary(file);
    ASSERT_FALSE(data.empty());
    KX_HRESOURCE h{};
    ASSERT_EQ(kx_ttsResourceLoad(e.Instance(), editable ? kEditable : kCompiled, data.size(), data.data(), &h), 0u)
        << e.Diagnostics();
    // The entry "t@.'mA.to&U": its symbols, not the lexicon's.
    const std::string user = Marks(e, "Say tomato.");
    EXPECT_NE(user, lexicon);
    EXPECT_NE(user.find("t @ m A t o&U"), std::string::npos) << user;
    if (editable) {
      EXPECT_EQ(Marks(e, "Say TTS."), replaced);
    }
    ASSERT_EQ(kx_ttsResourceUnload(e.Instance(), h), 0u);
    EXPECT_EQ(Marks(e, "Say tomato."), lexicon);
    EXPECT_EQ(Marks(e, "Say TTS."), tts);
  }
}

TEST(DemoUserDictionary, DemophonShowsTheSameInItsPhonemeString) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_EQ(e.Open("demophon", 22), 0u) << e.Diagnostics();
  const std::string lexicon = Phonemes(e, "Say tomato.");
  const std::string replaced = Phonemes(e, "Say text to speech.");
  const std::string data = Dictionary("enu.edct");
  KX_HRESOURCE h{};
  ASSERT_EQ(kx_ttsResourceLoad(e.Instance(), kEditable, data.size(), data.data(), &h), 0u) << e.Diagnostics();
  const std::string user = Phonemes(e, "Say tomato.");
  EXPECT_NE(user, lexicon);
  // Its phones in the voice's codes, syllable and stress marks aside.
  std::string phones;
  for (char c : user)
    if (c != '-' && c != '\'' && c != '"') phones.push_back(c);
  EXPECT_NE(phones.find(kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "t@mAto&U")), std::string::npos) << user;
  EXPECT_EQ(Phonemes(e, "Say TTS."), replaced);
  ASSERT_EQ(kx_ttsResourceUnload(e.Instance(), h), 0u);
  EXPECT_EQ(Phonemes(e, "Say tomato."), lexicon);
}

}  // namespace

#endif
