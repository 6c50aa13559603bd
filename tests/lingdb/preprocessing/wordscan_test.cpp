// The whitespace word scanner on filled blocks: one WORD marker per run of
// non-blank characters, reference spans over the input bytes the run came
// from, the cut where orthographic text restarts inside phonetic input,
// and the SYNC marker's reference reset.
#include <gtest/gtest.h>

#include <string>

#include "frontend/lingdb/preprocessing/pp_wordscan.h"
#include "wordpar_fixture.h"

namespace {

// One row of the golden table. Marker lists read type@refPos+refLen>curPos:curLen, where the ref
// pair is a span of the input and the cur pair a span of the text block; ='x' or =300 is the
// marker's argument.
struct ScanCase {
  const char *name;
  std::string text;
  const char *markers;
  // posRefOffset moves the base of the word references: 2 with a first marker at reference 10 puts
  // the first word at 12. refReset moves the first marker's start back and keeps its end: 4 turns
  // 10+3 into 6+7. It is unsigned, so 0xFFFFFFFD acts as -3 and turns 10+5 into 13+2.
  TAMR_U32 posRefOffset, refReset;
  // The complete list after the scan, in text order: a word follows a marker at its own start and
  // precedes one inside it or at its end.
  const char *expected;
};

}  // namespace

TEST(WordScanner, GoldenTable) {
  // An escape lengthens the reference span, not the text span: six input bytes inside "abcd" give
  // 0+10>0:4, and "ef" at text position 5 starts at reference 11.
  const ScanCase cases[] = {
      {"letter, space, letter", "a b", "16384@10+3>100:3", 0, 0, "16384@10+3>100:3 1i@10+1>100:1 1i@12+1>102:1"},
      {"base moved by the bytes before the text", "a b", "16384@10+5>100:3", 2, 0,
       "16384@10+5>100:3 1i@12+1>100:1 1i@14+1>102:1"},
      {"escape of 6 input bytes inside a word", "abcd ef", "16384@0+13>0:7 29@2+6>2='x'", 0, 0,
       "16384@0+13>0:7 1i@0+10>0:4 29@2+6>2='x' 1i@11+2>5:2"},
      {"escape between words shifts the later ones", "ab cd", "16384@0+9>0:5 8@3+4>3=300", 0, 0,
       "16384@0+9>0:5 1i@0+2>0:2 8@3+4>3=300 1i@7+2>3:2"},
      {"escape at the portion's start is the sentence parser's", "abc", "16384@0+11>0:3 29@0+8>0='m'", 8, 0,
       "16384@0+11>0:3 29@0+8>0='m' 1i@8+3>0:3"},
      {"byte-order mark splits", "a\xEF\xBB\xBF" "b", "16384@0+5>0:5", 0, 0,
       "16384@0+5>0:5 1i@0+1>0:1 1i@4+1>4:1"},
      {"characters of several bytes", "\xC3\xA9t\xC3\xA9  \xE2\x82\xAC", "16384@0+10>0:10", 0, 0,
       "16384@0+10>0:10 1i@0+5>0:5 1i@7+3>7:3"},
      {"tab and line feed are blanks", "a\tb\nc", "16384@0+5>0:5", 0, 0,
       "16384@0+5>0:5 1i@0+1>0:1 1i@2+1>2:1 1i@4+1>4:1"},
      {"blanks only: the reference span still moves", "   ", "16384@10+3>0:3", 0, 4, "16384@6+7>0:3"},
      {"reference reset after words", "ab", "16384@10+2>0:2", 0, 3, "16384@7+5>0:2 1i@10+2>0:2"},
      {"reference reset back from a marker before the SYNC's position", "ab", "16384@10+5>0:2", 0, 0xFFFFFFFD,
       "16384@13+2>0:2 1i@10+2>0:2"},
      {"reference reset that would leave the input", "ab", "16384@2+2>0:2", 0, 3, "16384@2+2>0:2 1i@2+2>0:2"},
      {"word cut at the portion's reference end", "ab cd", "16384@0+4>0:5", 0, 0,
       "16384@0+4>0:5 1i@0+2>0:2 1i@3+1>3:2"},
      {"orthographic restart inside phonetic input", "abc#defghi", "16384@0+10>0:10 7@0+0>0=43 7@7+0>7=15", 0, 0,
       "16384@0+10>0:10 7@0+0>0=43 1i@0+7>0:7 7@7+0>7=15 1i@7+3>7:3"},
      {"orthographic marker alone does not cut", "abcdef", "16384@0+6>0:6 7@3+0>3=15", 0, 0,
       "16384@0+6>0:6 1i@0+6>0:6 7@3+0>3=15"},
      {"NTS input glued to the word before", "abcd", "16384@0+4>0:4 7@2+0>2=70", 0, 0,
       "16384@0+4>0:4 1i@0+2>0:2 7@2+0>2=70 1i@2+2>2:2"},
      {"IPA input glued to the word after", "abcd", "16384@0+4>0:4 7@0+0>0=71 7@2+0>2=15", 0, 0,
       "16384@0+4>0:4 7@0+0>0=71 1i@0+2>0:2 7@2+0>2=15 1i@2+2>2:2"},
  };
  for (const ScanCase &k : cases) {
    SCOPED_TRACE(k.name);
    // A new rig for each row keeps markers and scanner state of one case out of the next.
    wptest::ObjectRig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill(k.text, k.markers), 0u);
    ASSERT_EQ(rig.Scan(k.posRefOffset, k.refReset), 0u);
    EXPECT_EQ(rig.Markers(), k.expected);
  }
}

TEST(WordScanner, EmptyTextAndErrors) {
  wptest::ObjectRig rig;
  ASSERT_EQ(rig.Open(), 0u);
  // No text: nothing changes, the reset included.
  ASSERT_EQ(rig.Fill("", "16384@10+0>0"), 0u);
  // A reset of 5 would fit before position 10, so the unchanged marker shows that empty text skips
  // the reset too.
  EXPECT_EQ(rig.Scan(0, 5), 0u);
  EXPECT_EQ(rig.Markers(), "16384@10+0>0");
  // Markers that do not start with SYNC.
  ASSERT_EQ(rig.Fill("a b", "29@0+0>0='x'"), 0u);
  // The text is not empty here, so the scan gets as far as checking the first marker's type.
  EXPECT_EQ(rig.Scan(), 0x8d502000u);
  EXPECT_TRUE(wptest::Logged(rig.env, "do not start with SYNC"));
  // Each call from here on has one bad argument, so every null check is reached on its own.
  EXPECT_EQ(tts_kx_wparser_ScanWords(nullptr, rig.parser->container, 0, 0), 0x8d502007u);
  EXPECT_EQ(tts_kx_wparser_ScanWords(rig.parser->scanner, nullptr, 0, 0), 0x8d502007u);
  wparser1 *s = nullptr;
  EXPECT_EQ(tts_kx_wparser_ObjOpen1(rig.env.Handle(), nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_wparser_ObjOpen1(KX_HRESOURCE{}, &s), 0x8d502007u);
  // A failed open leaves the caller's pointer null.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(tts_kx_wparser_ObjClose1(nullptr), 0x8d502007u);
}
