// End to end through the public functions on the demo phoneme voice: the
// three parsers, the database filler, the one-word component and the
// writer turn each sentence into one phoneme string, a pause escape into a
// bracketed pause, and pass a bookmark on in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"
#include "demo_fixture.h"

using demotest::Demo;

// The voice writes its phoneme strings in its one-byte codes.
std::string V(const std::string &wzp) { return kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, wzp); }

TEST(SentenceCycleEndToEnd, TwoSentencesWithAPauseAndABookmark) {
  Demo d;
  ASSERT_EQ(d.Open("demophon"), 0u);
  ASSERT_EQ(d.Set(demotest::Number(KX_PARAM_MARKER_MODE, 1)), 0u);
  // (The voice delivers its bytes as 16-bit "samples": the text is made to
  // give an even length.)
  ASSERT_EQ(d.Speak("Hello world.  \x1b\\pause=300\\Good morning\x1b\\mrk=7\\ to you. "), 0u);
  // The word parser says it runs without an implementation; nothing else.
  for (const auto &p : d.install.Log().Publics()) {
    if (p.id != 1811) ADD_FAILURE() << p.module << " " << p.id;
  }
  const std::string nul(1, '\0');
  EXPECT_EQ(d.out.bytes,
            "#" + V("h @ . ' l o&U") + "-*" + V("' w @` l d") + "#" + nul + "#[300]" + V("' g U d") + "-*" +
                V("' m O r . n I N") + "-*" + V("' t u") + "-*" + V("' j u") + "#" + nul);
  // Sentence and word marks, and the bookmark between "morning" and "to".
  std::vector<KX_MARKTYPE> types;
  size_t last = 0;
  for (const KX_MARKINFO &m : d.out.delivered) {
    types.push_back(m.eMrkType);
    EXPECT_GE(m.cntDestPos, last);
    last = m.cntDestPos;
    if (m.eMrkType == KX_MRK_BOOKMARK) {
      EXPECT_EQ(m.ulMrkId, 7u);
    }
  }
  const std::vector<KX_MARKTYPE> expected = {KX_MRK_TEXTUNIT, KX_MRK_WORD, KX_MRK_WORD,     KX_MRK_TEXTUNIT, KX_MRK_WORD,
                                             KX_MRK_WORD,     KX_MRK_BOOKMARK, KX_MRK_WORD, KX_MRK_WORD};
  EXPECT_EQ(types, expected);
  EXPECT_EQ(d.out.ends, 1);
}

// Known words come with their dictionary transcriptions, and W&Z+ input
// with an orthography with its phones as typed (in the voice codes), in
// place of the word.
TEST(SentenceCycleEndToEnd, PhoneticInputKeepsItsPhonesAmongDictionaryWords) {
  auto phones = [](const std::string &text) {
    Demo d;
    EXPECT_EQ(d.Open("demophon"), 0u);
    EXPECT_EQ(d.Speak(text), 0u);
    return d.out.bytes;
  };
  const std::string around[] = {"#" + V("' s e&I") + "-*", "-*" + V("' t u") + "-*" + V("' j u") + "#"};
  EXPECT_EQ(phones("Say hello to you."), around[0] + V("h @ . ' l o&U") + around[1] + std::string(1, '\0'));
  EXPECT_EQ(phones("Say \x1b\\toi=wzp:cat\\h@'lo&U\x1b\\toi=orth\\ to you."), around[0] + V("h@'lo&U") + around[1]);
}
