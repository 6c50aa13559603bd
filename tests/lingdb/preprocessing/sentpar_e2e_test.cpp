// End to end through the public functions on the demo front-end voice: the
// sentence parser behind the text parser hands on sentences without their
// leading blanks and keeps abbreviations of the demo dictionary whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"
#include "demo_fixture.h"

using demotest::Demo;

TEST(SentenceParserEndToEnd, AbbreviationDoesNotEndTheFirstOfTwoSentences) {
  Demo d;
  ASSERT_EQ(d.Open("demofe"), 0u);
  // (The voice delivers the text as 16-bit "samples": an even length
  // comes back whole.)
  ASSERT_EQ(d.Speak("  Dr. Smith came.  He left us."), 0u);
  // The blanks before each sentence are gone; the one after "Dr." stays
  // because no sentence ends there.
  EXPECT_EQ(d.out.bytes, "Dr. Smith came.He left us.");
  EXPECT_EQ(d.out.ends, 1);
}

// Without end-of-sentence detection the parser still hands on whole words:
// over 70 KB of text no word is cut where a working window of the input
// ends. Every WORD mark spans one word of the input, and every word has
// its mark.
TEST(SentenceParserEndToEnd, NoWordIsCutAtTheEdgeOfTheWorkingWindow) {
  std::string header = demotest::ReadDemo("voice/hdr_files/demofe.hdr");
  const std::string params = "<PARAMETERS>";
  ASSERT_NE(header.find(params), std::string::npos);
  header.insert(header.find(params) + params.size(), "\n    <eosdetection>0</eosdetection>");
  for (size_t at = 0; (at = header.find("demofe", at)) != std::string::npos; at += 9) header.replace(at, 6, "demofeeos");
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, header);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demofeeos", 22, {demotest::Number(KX_PARAM_MARKER_MODE, 1)}), 0u) << e.Diagnostics();
  const char *const words[] = {"alpha", "be", "gamma", "delta", "epsilonic", "zeta", "eta", "thetas", "iota"};
  std::string text;
  std::vector<size_t> starts;
  for (unsigned i = 0; text.size() < 70000; i = (i * 7 + 5) % 9) {
    if (!text.empty()) text += ' ';
    starts.push_back(text.size());
    text += words[i];
  }
  text += ' ';  // an even length: the text voice delivers 16-bit units
  ASSERT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  std::vector<size_t> marked;
  for (const kxtest::DemoMark &m : e.marks) {
    if (m.type != KX_MRK_WORD) continue;
    ASSERT_LE(m.srcPos + m.srcLen, text.size());
    const std::string w = text.substr(m.srcPos, m.srcLen);
    EXPECT_TRUE((m.srcPos == 0 || text[m.srcPos - 1] == ' ') && text[m.srcPos + m.srcLen] == ' ' &&
                w.find(' ') == std::string::npos)
        << "a cut word at " << m.srcPos << ": " << w;
    marked.push_back(m.srcPos);
  }
  EXPECT_EQ(marked, starts);
}
