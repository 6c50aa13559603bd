// Symbols and single characters in the demo voice through the public
// functions: the literal-character component speaks "&" and "€" by their
// names, spells a request of one letter, and reads a W&Z+ region without an
// orthography as its phones.
#include <gtest/gtest.h>

#include <string>

#include "demo_engine.h"
#include "kx_tts.h"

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

class DemoLiterals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e.Loaded());
    ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  }
  kxtest::DemoEngine e{KX_DEMO_DIR};
};

TEST_F(DemoLiterals, SymbolsAreSpokenByTheirNames) {
  EXPECT_EQ(Marks(e, "Tom & Jerry."), Marks(e, "Tom and Jerry."));
  EXPECT_EQ(Marks(e, "5 \xe2\x82\xac."), Marks(e, "5 euro."));
}

TEST_F(DemoLiterals, OneLetterIsSpelled) {
  const std::string spelled = Marks(e, "\x1b\\tn=spell\\a");
  EXPECT_NE(spelled.find("e&I"), std::string::npos) << spelled;
  EXPECT_EQ(Marks(e, "a"), spelled);
}

TEST_F(DemoLiterals, PhoneticInputWithoutOrthography) {
  const std::string named = Marks(e, "Say \x1b\\toi=wzp:hello\\h@'lo&U\x1b\\toi=orth\\ again.");
  EXPECT_EQ(Marks(e, "Say \x1b\\toi=wzp\\h@'lo&U\x1b\\toi=orth\\ again."), named);
  EXPECT_NE(named.find("h @ l o&U"), std::string::npos) << named;
}

}  // namespace

#endif
