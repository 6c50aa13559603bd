// The Thai implementation behind the word parser of a segmenting type: a
// mixed Thai and Latin sentence through the component, with the words the
// dictionary holds, a stretch read by the rules, and the argument strings
// of the Thai words on their SET_HEXA markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "wordpar_fixture.h"
#include "wparser_fixture.h"

namespace {

// Thai UTF-8 as Windows-874 (every character here is in the Thai block).
std::string W(const std::string &u) {
  std::string out;
  for (size_t i = 0; i + 2 < u.size(); i += 3) {
    const unsigned cp = (((unsigned char)u[i] & 0x0F) << 12) | (((unsigned char)u[i + 1] & 0x3F) << 6) |
                        ((unsigned char)u[i + 2] & 0x3F);
    out.push_back((char)(cp - 0x0D60));
  }
  return out;
}

std::string Hex(const std::string &s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : s) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(WparserThaiThroughWordParser, MixedSentence) {
  wpstest::SegRig r;
  r.component = true;
  r.transcoder = "win874";
  r.dictionary = "[word]\n" + W("กา") + "\tkaa0|\n" + W("ขา") + "\tkhaa4|\n";
  // Native regions are the Thai block.
  kxtools::SymdBuilder symd = wpstest::StandardSymd();
  symd.patterns[0].expression = "[\\x{0e01}-\\x{0e5b}]+";
  ASSERT_EQ(r.Open(wpstest::SegPpwo(symd.Data(), "", 1, "pp/wparser_dctplusrules")), 0u);
  r.env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
  ASSERT_EQ(r.env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}), 0u);
  // กาขา ab สบาย: two dictionary words, a Latin word, a stretch the rules read.
  const std::string text = "กาขา ab สบาย";
  const std::vector<kxtest::PpMarker> list = kxtest::PpParseMarkers(
      "16384@0+" + std::to_string(text.size()) + ">0:" + std::to_string(text.size()) + " 36@0+0>0='normal'");
  const std::vector<IntMarkerT> records = wptest::Records(list);
  ASSERT_EQ(r.env.Feed(text), 0u);
  ASSERT_EQ(r.env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT))), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(r.env.Process(0, &result), 0u);
  EXPECT_EQ(r.env.TakeBytes(0), std::string("kaa0 khaa4 ab sa1baaj0") + std::string(1, '\0'));
  std::vector<std::string> words, hexa;
  for (const kxtest::PpMarker &m : r.env.TakeMarkerTs(1)) {
    if (m.type == MARKER_WORD) words.push_back(std::to_string(m.refPos) + "+" + std::to_string(m.refLen));
    if (m.type == MARKER_SET_HEXA) hexa.push_back(std::to_string(m.curPos) + "=" + (m.hasString ? m.text : "-"));
  }
  // Reference spans in the input's UTF-8 bytes.
  EXPECT_EQ(words, (std::vector<std::string>{"0+6", "6+6", "13+2", "16+12"}));
  EXPECT_EQ(hexa, (std::vector<std::string>{"0=" + Hex("กา"), "5=" + Hex("ขา"), "14=" + Hex("สบาย")}));
  EXPECT_EQ(r.env.EndSynthesis(), 0u);
}

}  // namespace
