// Abbreviations in the demo through the public functions: the demo's "tn"
// entries expand "Dr." and "St.", the latter by its context (Saint before
// a capitalised name, Street elsewhere), so that demovox's phoneme marks
// are those of the words written out.
#include <gtest/gtest.h>

#include <string>

#include "demo_engine.h"
#include "kx_tts.h"
#include "test_install.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

// The phoneme marks' W&Z+ symbols, pauses left out, joined by blanks.
std::string Marks(kxtest::DemoEngine &e, const std::string &text) {
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  std::string out;
  for (const kxtest::DemoMark &m : e.marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out += (out.empty() ? "" : " ") + m.text;
  return out;
}

TEST(DemoAbbreviations, SaintBeforeANameStreetElsewhere) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  const std::string written = Marks(e, "Doctor Smith met Saint John on Oak Street");
  const std::string abbreviated = Marks(e, "Dr. Smith met St. John on Oak St.");
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(abbreviated, written);
  // The last "St." reads Street, not the dictionary's own "saint".
  EXPECT_NE(Marks(e, "Oak St."), Marks(e, "Oak Saint"));
  EXPECT_EQ(Marks(e, "Oak St."), Marks(e, "Oak Street"));
}

}  // namespace

#endif
