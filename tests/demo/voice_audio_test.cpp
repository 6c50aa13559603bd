// Audio insertion on the demo speech voice through the public functions: an
// audio escape splices the demo's chime into the speech at its mark, and
// the marks after it move by the chime's length.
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
  size_t Bookmark(TAMR_U32 id) const {
    for (const kxtest::DemoMark &m : marks)
      if (m.type == KX_MRK_BOOKMARK && m.id == id) return m.destPos;
    ADD_FAILURE() << "no bookmark " << id;
    return 0;
  }
};

Spoken Speak(const std::string &text, const std::string &chimeFile) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  EXPECT_TRUE(e.Loaded());
  e.Install().Files().Add("audio/chime.wav", chimeFile);
  EXPECT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 1)}), 0u) << e.Diagnostics();
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  EXPECT_TRUE(e.ended);
  return Spoken{e.samples, e.marks};
}

TEST(DemoSpeechVoiceAudio, TheChimeSoundsAtItsMarkAndLaterMarksMoveByItsLength) {
  std::ifstream in(std::string(KX_DEMO_DIR) + "/audio/chime.wav", std::ios::binary);
  ASSERT_TRUE(in.good()) << "the demo's chime";
  const std::string chimeFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<int16_t> chime = kxtools::SamplesOfPcm16le(chimeFile.substr(44));
  ASSERT_FALSE(chime.empty());

  const Spoken plain = Speak("Hello \x1b\\mrk=1\\\x1b\\mrk=2\\world.\x1b\\mrk=3\\", chimeFile);
  const Spoken with =
      Speak("Hello \x1b\\mrk=1\\\x1b\\audio=\"audio/chime.wav\"\\\x1b\\mrk=2\\world.\x1b\\mrk=3\\", chimeFile);
  ASSERT_GT(plain.samples.size(), 11025u);
  // The chime's samples stand as they are at the first bookmark, the second
  // bookmark follows them, and "world." after it is spoken as without the
  // chime (the escape's phrase break may change the speech around it a
  // little).
  const size_t at = with.Bookmark(1);
  ASSERT_LE(at + chime.size(), with.samples.size());
  EXPECT_TRUE(std::equal(chime.begin(), chime.end(), with.samples.begin() + (long)at));
  EXPECT_EQ(with.Bookmark(2), at + chime.size());
  const double world = (double)(plain.Bookmark(3) - plain.Bookmark(2));
  EXPECT_NEAR((double)(with.Bookmark(3) - with.Bookmark(2)) / world, 1.0, 0.25);
  EXPECT_NEAR((double)at / (double)plain.Bookmark(1), 1.0, 0.25);
  EXPECT_NEAR((double)with.samples.size(), (double)(plain.samples.size() + chime.size()), 0.1 * plain.samples.size());
}

}  // namespace

#endif
