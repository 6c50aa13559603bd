// Punctuation and spacing on the demo speech voice, end to end through the
// public functions: numbers and dates are heard as the words the demo's
// token normalisation expands them to, as if those words had been typed;
// the statistical punctuation model reads the hyphen of "3-4" as "to"; and
// the word marks stay in order on word starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"
#include "test_install.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

struct Speaker {
  kxtest::DemoEngine e{KX_DEMO_DIR};
  bool Open() {
    return e.Loaded() && e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}) == 0;
  }
  std::string Say(const std::string &text) {
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return kxtest::DemoPhones(e.marks);
  }
  // Source positions of the word marks.
  std::vector<size_t> Words() const {
    std::vector<size_t> out;
    for (const kxtest::DemoMark &m : e.marks)
      if (m.type == KX_MRK_WORD) out.push_back(m.srcPos);
    return out;
  }
};

TEST(PunctuationEndToEnd, NumbersAndDatesSoundAsTheirExpansionsTyped) {
  if (!kxtest::DemoComponentBuilt("fe/fe_puncsptn")) GTEST_SKIP() << "the punctuation and spacing component is not built";
  Speaker s;
  ASSERT_TRUE(s.Open()) << s.e.Diagnostics();
  const std::string typed = s.Say("It costs twenty five dollars on twelve three twenty twenty four.");
  const std::string spoken = s.Say("It costs 25 dollars on 12/03/2024.");
  ASSERT_GT(typed.size(), 40u);
  EXPECT_EQ(spoken, typed);
}

TEST(PunctuationEndToEnd, ARangeIsReadWithToAndWordMarksStayOnWordStarts) {
  if (!kxtest::DemoComponentBuilt("fe/fe_puncsptn")) GTEST_SKIP() << "the punctuation and spacing component is not built";
  Speaker s;
  ASSERT_TRUE(s.Open()) << s.e.Diagnostics();
  const std::string to = s.Say("to");
  const std::string typed = s.Say("pages three to four.");
  const std::string text = "pages 3-4.";
  const std::string range = s.Say(text);
  EXPECT_EQ(range, typed);
  const std::string body = to.substr(0, to.size() - 1);
  ASSERT_FALSE(body.empty());
  EXPECT_NE(range.find(body + " "), std::string::npos) << range;

  const std::string sentence = "It costs 25 dollars on 12/03/2024.";
  s.Say(sentence);
  const std::vector<size_t> words = s.Words();
  ASSERT_FALSE(words.empty());
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_LT(words[i], sentence.size());
    EXPECT_TRUE(words[i] == 0 || sentence[words[i] - 1] == ' ') << "word mark at " << words[i];
    if (i > 0) {
      EXPECT_GE(words[i], words[i - 1]);
    }
  }
}

}  // namespace

#endif
