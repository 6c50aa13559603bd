// The Japanese implementation behind the word parser of a segmenting type,
// found by its broker name: a hiragana sentence over a 30-word dictionary,
// with a WORD marker and a text-normalisation domain switch in mid-sentence
// that stay on their words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "wordpar_fixture.h"
#include "wparser_fixture.h"

namespace {

// Hiragana from U+3042 on, every second code point (A I U E O KA ...).
std::string Kana8(int i) {
  const TAMR_U32 u = 0x3042 + 2 * (TAMR_U32)i;
  return {(char)(0xE0 | (u >> 12)), (char)(0x80 | ((u >> 6) & 0x3F)), (char)(0x80 | (u & 0x3F))};
}
std::string KanaSjis(int i) { return {(char)0x82, (char)(0xA0 + 2 * i)}; }

// 30 two-kana words "w<i>" over kana pairs (i, i + 1); the pair (4, 5)
// also has a "num" reading.
std::string ThirtyWords() {
  std::string words = "[word]\n";
  for (int i = 0; i < 30; ++i)
    words += KanaSjis(i % 15) + KanaSjis(i % 15 + 1 + i / 15) + "\t|076|w" + std::to_string(i) + "|10\n";
  words += KanaSjis(4) + KanaSjis(5) + "\tnum|049|n4|10\n";
  // The first kana of each pair with the hint for two characters.
  std::string firsts;
  for (int i = 0; i < 15; ++i) firsts += KanaSjis(i) + "\t|076,2|k" + std::to_string(i) + "|500\n";
  return words + firsts;
}

struct Result {
  std::string text;
  std::vector<std::string> markers;  // "type@refPos+refLen>curPos=argument"
};

Result Through(const std::string &text, const std::string &more) {
  Result out;
  wpstest::SegRig r;
  r.component = true;
  r.transcoder = "win932";
  r.config = "translitdef\tnull\nversioninfo\t5.2.1\nuseppdomains\t1\n";
  r.dictionary = ThirtyWords();
  kxtools::SymdBuilder symd;
  symd.patterns = {{UTOI_ORTH_NATIVE, "[\\x{3040}-\\x{309f}]+"}, {UTOI_BLANK, "[ \\t]+"}};
  EXPECT_EQ(r.Open(wpstest::SegPpwo(symd.Data(), "", 1, "pp/wparser_jparser")), 0u);
  if (r.env.Handle().pHandleData == nullptr) return out;
  r.env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
  EXPECT_EQ(r.env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}), 0u);
  const std::vector<kxtest::PpMarker> list = kxtest::PpParseMarkers(
      "16384@0+" + std::to_string(text.size()) + ">0:" + std::to_string(text.size()) + " 36@0+0>0='normal'" + more);
  const std::vector<IntMarkerT> records = wptest::Records(list);
  EXPECT_EQ(r.env.Feed(text), 0u);
  EXPECT_EQ(r.env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT))), 0u);
  TAMR_U32 result = 0;
  EXPECT_EQ(r.env.Process(0, &result), 0u);
  out.text = r.env.TakeBytes(0);
  for (const kxtest::PpMarker &m : r.env.TakeMarkerTs(1))
    if (m.type == MARKER_WORD || m.type == MARKER_SET_TN)
      out.markers.push_back(std::to_string(m.type) + "@" + std::to_string(m.refPos) + "+" + std::to_string(m.refLen) + ">" + std::to_string(m.curPos) +
                            "=" + (m.hasString ? m.text : std::to_string(m.number)));
  EXPECT_EQ(r.env.EndSynthesis(), 0u);
  return out;
}

TEST(WparserJparserThroughWordParser, MarkersStayOnTheirWords) {
  // Kana 0 1 | 2 3 | 4 5: three words of 6 bytes, written as 2-byte readings.
  std::string text;
  for (int i = 0; i < 6; ++i) text += Kana8(i);
  const Result plain = Through(text, "");
  EXPECT_EQ(plain.text, std::string("w0 w2 w4") + '\0');
  EXPECT_EQ(plain.markers, (std::vector<std::string>{"1@0+6>0=0", "1@6+6>3=0", "1@12+6>6=0"}));
  // The "num" domain from the third word on gives its other reading, and the
  // SET_TN marker stays on that word.
  const Result domain = Through(text, " 21@12+0>12='num'");
  EXPECT_EQ(domain.text, std::string("w0 w2 n4") + '\0');
  EXPECT_EQ(domain.markers,
            (std::vector<std::string>{"1@0+6>0=0", "1@6+6>3=0", "21@12+0>6=num", "1@12+6>6=0"}));
  const Result both = Through(text, " 1@6+6>6:6 21@12+0>12='num'");
  EXPECT_EQ(both.text, std::string("w0 w2 n4") + '\0');
  // A WORD marker on the second word stays on it as well, and the second
  // word's own marker keeps its input bytes: the WORD marker's reference
  // span is the word's text, not input bytes the text lost.
  EXPECT_EQ(both.markers, (std::vector<std::string>{"1@0+6>0=0", "1@6+6>3=0", "1@6+6>3=0", "21@12+0>6=num",
                                                     "1@12+6>6=0"}));
}

}  // namespace
