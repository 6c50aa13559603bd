// End to end through the public functions on the demo front-end voice: the
// word parser behind the sentence parser delivers one WORD mark per word,
// with the input span of each word, and the bookmarks, in text order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_fixture.h"

using demotest::Demo;

namespace {

struct Mark {
  KX_MARKTYPE type;
  size_t pos, len;
  TAMR_U32 id;
};

std::vector<Mark> WordsAndBookmarks(const std::vector<KX_MARKINFO> &marks) {
  std::vector<Mark> out;
  for (const KX_MARKINFO &m : marks)
    if (m.eMrkType == KX_MRK_WORD || m.eMrkType == KX_MRK_BOOKMARK)
      out.push_back({m.eMrkType, m.cntSrcPos, m.cntSrcTextLen, m.ulMrkId});
  return out;
}

}  // namespace

TEST(WordParserEndToEnd, WordAndBookmarkMarksOfTwoSentences) {
  Demo d;
  ASSERT_EQ(d.Open("demofe"), 0u);
  ASSERT_EQ(d.Set(demotest::Number(KX_PARAM_MARKER_MODE, 1)), 0u);
  // The bookmark's escape (8 bytes at offset 25) stands inside "gone". (The
  // voice delivers the text as 16-bit "samples": the marks after the last
  // whole sample come with it, so the text has an even length.)
  const std::string text = "Hello big world.  Then go\x1b\\mrk=7\\ne ons.";
  ASSERT_EQ(d.Speak(text), 0u);
  EXPECT_EQ(d.out.bytes, "Hello big world.Then gone ons.");
  const std::vector<Mark> expected = {
      {KX_MRK_WORD, 0, 5, 0},  {KX_MRK_WORD, 6, 3, 0},  {KX_MRK_WORD, 10, 6, 0},    {KX_MRK_WORD, 18, 4, 0},
      {KX_MRK_WORD, 23, 12, 0}, {KX_MRK_BOOKMARK, 25, 8, 7}, {KX_MRK_WORD, 36, 4, 0},
  };
  const std::vector<Mark> got = WordsAndBookmarks(d.out.delivered);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, expected[i].type) << i;
    EXPECT_EQ(got[i].pos, expected[i].pos) << i;
    EXPECT_EQ(got[i].len, expected[i].len) << i;
    EXPECT_EQ(got[i].id, expected[i].id) << i;
    // A word's span holds no blank of the input.
    if (got[i].type == KX_MRK_WORD) {
      EXPECT_EQ(text.substr(got[i].pos, got[i].len).find(' '), std::string::npos) << i;
    }
  }
  EXPECT_EQ(d.out.ends, 1);
}

// The text voices deliver every WORD mark inside the output it belongs to,
// whatever the size of the output buffer: mark positions and the output's
// length are counted in the same units (16-bit samples of the text).
TEST(WordParserEndToEnd, TextVoicesDeliverEveryWordMarkWithItsOutput) {
  for (const char *voice : {"demofe", "demophon"}) {
    for (size_t size : {2, 4, 6, 16, 64, 1024}) {
      SCOPED_TRACE(testing::Message() << voice << " buffer " << size);
      Demo d;
      d.out.buffer.resize(size);
      ASSERT_EQ(d.Open(voice), 0u);
      ASSERT_EQ(d.Set(demotest::Number(KX_PARAM_MARKER_MODE, 1)), 0u);
      ASSERT_EQ(d.Speak("One two three four."), 0u);
      // Samples before each buffer.
      std::vector<size_t> before{0};
      for (const std::string &b : d.out.buffers) before.push_back(before.back() + b.size() / 2);
      std::vector<size_t> starts;
      for (size_t i = 0; i < d.out.delivered.size(); ++i) {
        const KX_MARKINFO &m = d.out.delivered[i];
        if (m.eMrkType != KX_MRK_WORD) continue;
        starts.push_back(m.cntSrcPos);
        const size_t with = d.out.deliveredWith[i];
        EXPECT_GE(m.cntDestPos, before[with]) << m.cntSrcPos;
        EXPECT_LE(m.cntDestPos, before[with + 1]) << m.cntSrcPos;
      }
      EXPECT_EQ(starts, (std::vector<size_t>{0, 4, 8, 14}));
    }
  }
}

// Escapes before, inside and after the blanks that open a sentence leave
// the WORD marks of that sentence on their words of the input: position
// and length, on the front-end and the phoneme voice.
TEST(WordParserEndToEnd, WordMarksAfterEscapesAtASentenceStartPointAtTheirWords) {
  const char *const escapes[] = {"\x1b\\mrk=8\\", "\x1b\\pau=200\\", "\x1b\\lang=normal\\"};
  const std::vector<std::string> words = {"First", "sentence.", "Next", "words", "here."};
  for (const char *voice : {"demofe", "demophon"}) {
    for (const char *esc : escapes) {
      const std::string e = esc;
      // Before, inside and after the blanks, and later in the sentence.
      for (const std::string &text :
           {"First sentence.  " + e + "Next words here.", "First sentence. " + e + " Next words here.",
            "First sentence." + e + "  Next words here.", "First sentence. " + e + "Next words here.",
            "First sentence.  Next " + e + "words here.", e + "First sentence.  " + e + "Next words here."}) {
        SCOPED_TRACE(testing::Message() << voice << " " << testing::PrintToString(text));
        Demo d;
        ASSERT_EQ(d.Open(voice), 0u);
        ASSERT_EQ(d.Set(demotest::Number(KX_PARAM_MARKER_MODE, 1)), 0u);
        ASSERT_EQ(d.Speak(text), 0u);
        std::vector<std::string> got;
        for (const KX_MARKINFO &m : d.out.delivered)
          if (m.eMrkType == KX_MRK_WORD && m.cntSrcPos + m.cntSrcTextLen <= text.size())
            got.push_back(text.substr(m.cntSrcPos, m.cntSrcTextLen));
          else if (m.eMrkType == KX_MRK_WORD)
            got.push_back("<outside>");
        EXPECT_EQ(got, words);
      }
    }
  }
}
