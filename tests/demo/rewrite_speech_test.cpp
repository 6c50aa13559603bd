// Text rewriting on the demo speech voice, end to end through the public
// functions: the voice's rule set reads "St." in a region marked as an
// address "Street" while elsewhere the abbreviation component reads it by
// its context; and with
// the alternative escape sequence among a voice's parameters, a pause
// escape written with it sounds as one written with ESC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin/builtin_components.h"
#include "demo_engine.h"
#include "platform/broker.h"
#include "test_install.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

bool Built(const char *name) {
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
    if (std::string(psBrkInterfaceTable[i].brokerString) == name)
      return psBrkInterfaceTable[i].pfGetInterface != &tts_kx_brkhlp_NotBuilt_GetInterface;
  return false;
}

// The W&Z+ symbols of the phoneme marks, pauses left out, between blanks.
std::string Phones(const std::vector<kxtest::DemoMark> &marks) {
  std::string out = " ";
  for (const kxtest::DemoMark &m : marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out += m.text + " ";
  return out;
}

size_t Count(const std::string &phones, const std::string &word) {
  size_t n = 0;
  const std::string w = " " + word + " ";
  for (size_t at = phones.find(w); at != std::string::npos; at = phones.find(w, at + 1)) ++n;
  return n;
}

constexpr const char *kStreet = "s t r i t";
constexpr const char *kSaint = "s e&I n t";

TEST(RewriteEndToEnd, StInAnAddressRegionIsStreetAndSaintElsewhere) {
  if (!Built("ttt/re")) GTEST_SKIP() << "the text rewriting component is not built";
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak("12 Main St. is near St. John."), 0u) << e.Diagnostics();
  // Outside an address region the abbreviation component reads "St." by
  // its context: Street before a small word, Saint before a name.
  const std::string plain = Phones(e.marks);
  EXPECT_EQ(Count(plain, kSaint), 1u) << plain;
  EXPECT_EQ(Count(plain, kStreet), 1u) << plain;
  ASSERT_EQ(e.Speak("\x1b\\tn=address\\12 Main St.\x1b\\tn=normal\\ is near St. John."), 0u) << e.Diagnostics();
  const std::string marked = Phones(e.marks);
  EXPECT_EQ(Count(marked, kStreet), 1u) << marked;
  EXPECT_EQ(Count(marked, kSaint), 1u) << marked;
  EXPECT_LT(marked.find(kStreet), marked.find(kSaint)) << marked;
}

// A copy of "demovox" named "demoalt" whose parameters set the alternative
// escape sequence "@@".
TEST(RewriteEndToEnd, PauseWrittenWithTheAlternativeEscapeSequence) {
  if (!Built("ttt/re")) GTEST_SKIP() << "the text rewriting component is not built";
  std::string header = kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/voice/hdr_files/demovox.hdr");
  for (size_t at = 0; (at = header.find("demovox", at)) != std::string::npos; at += 7) header.replace(at, 7, "demoalt");
  const std::string params = "<PARAMETERS>";
  ASSERT_NE(header.find(params), std::string::npos);
  header.insert(header.find(params) + params.size(),
                "\n    <__TAMR_alternative_esc_seq__>@@</__TAMR_alternative_esc_seq__>");
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, header);
  ASSERT_TRUE(e.Loaded());
  kxtest::TestDataStreams &files = e.Install().Files();
  for (const char *name : {"uselect/%/full", "synth/%/full/vssq5/22", "synth/%/full/vssq5/22/pmk", "phonmap/enu/%"}) {
    std::string from = name, to = name;
    from.replace(from.find('%'), 1, "demovox");
    to.replace(to.find('%'), 1, "demoalt");
    ASSERT_TRUE(files.Exists(from)) << from;
    files.Add(to, files.Contents(from));
  }
  ASSERT_EQ(e.Open("demoalt", 22), 0u) << e.Diagnostics();
  auto speak = [&](const std::string &text) {
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return e.samples;
  };
  const std::vector<int16_t> plain = speak("The cat sat on the mat.");
  const std::vector<int16_t> esc = speak("The cat sat \x1b\\pau=500\\on the mat.");
  const std::vector<int16_t> alt = speak("The cat sat @@\\pau=500\\on the mat.");
  EXPECT_GT(esc.size(), plain.size() + 22050 * 4 / 10);
  EXPECT_EQ(alt.size(), esc.size());
  EXPECT_TRUE(alt == esc) << e.Diagnostics();
}

}  // namespace

#endif
