// The Chinese implementations behind the word parser of a segmenting type,
// found by their broker names: a mixed Chinese and Latin sentence through
// the component over a 50-word dictionary, with its WORD markers and the
// argument strings the implementation left for them on the SET_HEXA
// markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "wordpar_fixture.h"
#include "wparser_fixture.h"

namespace {

std::string Utf8(TAMR_U32 u) {
  return {(char)(0xE0 | (u >> 12)), (char)(0x80 | ((u >> 6) & 0x3F)), (char)(0x80 | (u & 0x3F))};
}

// 中国 "zhong1guo2", 中国人 "zhong1guo2ren2" and 48 two-character words of
// U+4E00.. ("w<n>"); every character of them has a "char" value.
std::string FiftyWords() {
  std::string words = "[word]\n" + Utf8(0x4E2D) + Utf8(0x56FD) + "\tzhong1guo2|\n" + Utf8(0x4E2D) + Utf8(0x56FD) +
                      Utf8(0x4EBA) + "\tzhong1guo2ren2|\n";
  std::string chars = "[char]\n" + Utf8(0x4E2D) + "\tzhong1\n" + Utf8(0x56FD) + "\tguo2\n" + Utf8(0x4EBA) + "\tren2\n";
  for (TAMR_U32 i = 0; i < 48; ++i) {
    words += Utf8(0x4E00 + 2 * i) + Utf8(0x4E01 + 2 * i) + "\tw" + std::to_string(i) + "|\n";
    chars += Utf8(0x4E00 + 2 * i) + "\tc" + std::to_string(2 * i) + "\n" + Utf8(0x4E01 + 2 * i) + "\tc" +
             std::to_string(2 * i + 1) + "\n";
  }
  return words + chars;
}

struct Result {
  std::string text;
  std::vector<std::string> words;  // "refPos+refLen=argument"
  std::vector<std::string> hexa;   // SET_HEXA: "curPos=argument string"
};

Result Through(const char *implementation, const std::string &text) {
  Result out;
  wpstest::SegRig r;
  r.component = true;
  r.dictionary = FiftyWords();
  EXPECT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data(), "", 1, implementation)), 0u);
  if (testing::Test::HasFailure()) return out;
  r.env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
  EXPECT_EQ(r.env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}), 0u);
  const std::vector<kxtest::PpMarker> list = kxtest::PpParseMarkers(
      "16384@0+" + std::to_string(text.size()) + ">0:" + std::to_string(text.size()) + " 36@0+0>0='normal'");
  const std::vector<IntMarkerT> records = wptest::Records(list);
  EXPECT_EQ(r.env.Feed(text), 0u);
  EXPECT_EQ(r.env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT))), 0u);
  TAMR_U32 result = 0;
  EXPECT_EQ(r.env.Process(0, &result), 0u);
  out.text = r.env.TakeBytes(0);
  for (const kxtest::PpMarker &m : r.env.TakeMarkerTs(1))
    if (m.type == MARKER_WORD)
      out.words.push_back(std::to_string(m.refPos) + "+" + std::to_string(m.refLen) + "=" + (m.hasString ? m.text : std::to_string(m.number)));
    else if (m.type == MARKER_SET_HEXA)
      out.hexa.push_back(std::to_string(m.curPos) + "=" + (m.hasString ? m.text : "-"));
  EXPECT_EQ(r.env.EndSynthesis(), 0u);
  return out;
}

// Maximum matching writes the dictionary outputs, the graph writes the
// words as their own characters; both cut the sentence into the same words.
TEST(WparserChineseThroughWordParser, MixedSentence) {
  // 中国人 ab 一丁
  const std::string text = Utf8(0x4E2D) + Utf8(0x56FD) + Utf8(0x4EBA) + " ab " + Utf8(0x4E00) + Utf8(0x4E01);
  const struct {
    const char *name;
    std::string out;
    std::vector<std::string> hexa;
  } cases[] = {
      {"pp/wparser_dctmaxwords", "zhong1guo2ren2 ab w0", {"0=2d4efd56ba4e", "18=004e014e"}},
      {"PP/WParser_DAG", Utf8(0x4E2D) + Utf8(0x56FD) + Utf8(0x4EBA) + " ab " + Utf8(0x4E00) + Utf8(0x4E01),
       {"0=2d4efd56ba4e", "13=004e014e"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const Result r = Through(k.name, text);
    EXPECT_EQ(r.text, k.out + std::string(1, '\0'));
    EXPECT_EQ(r.words, (std::vector<std::string>{"0+9=0", "10+2=0", "13+6=0"}));
    // Each native word's argument string (its UTF-16 units, low byte first)
    // reaches the SET_HEXA marker at the word; the Latin word has none.
    EXPECT_EQ(r.hexa, k.hexa);
  }
}

}  // namespace
