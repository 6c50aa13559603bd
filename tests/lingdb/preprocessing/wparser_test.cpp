// The dictionary word parser: its SYMD and MERR data, the opening of the
// segmenting types, NormalizeWords with the re-synchronisation of the
// input markers, and InsertWordMarkers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/ppdata_builder.h"
#include "wparser_fixture.h"

using wpstest::SegRig;

namespace {

// Makes control bytes visible so a failed comparison prints readably: 0x1e becomes the four
// characters \x1e, while printable ASCII and the bytes of UTF-8 characters pass through unchanged.
std::string Esc(const std::string &s) {
  std::string o;
  // The loop variable must be unsigned. With a signed char the UTF-8 byte 0xe4 would be negative,
  // compare below 0x20 and be escaped as if it were a control byte.
  for (unsigned char c : s) {
    if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else {
      o += (char)c;
    }
  }
  return o;
}

}  // namespace

// A native and a Latin region through the core and the shaping of the
// output: the implementation's tags, the region tags, and what they become.
TEST(DictionaryWordParser, MixedPortionThroughCoreAndOutput) {
  SegRig r;
  ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data())), 0u);
  // Markers are written as type@refPos+refLen>curPos:curLen, with an optional =value. The
  // reference pair counts input bytes and the current pair counts bytes of the text as it stands,
  // so here the portion covers nine bytes in both.
  ASSERT_EQ(r.Fill("\xe4\xb8\xad\xe6\x96\x87 ab", "16384@0+9>0:9"), 0u);
  ASSERT_EQ(tts_kx_wordpar_Process(r.parser), 0u);
  // Positions in the marker list below can be counted off this string. The first native word
  // starts at byte 3, but its 39 and 41 markers sit at 2, on the \x10 before it. The Latin markers
  // sit at 16, on the letter a itself.
  EXPECT_EQ(Esc(r.Text()), "\\x1eP\\x10\xe4\xb8\xad\\x11\\x10\xe6\x96\x87\\x11\\x1f\\x1eL\\x10ab\\x11\\x1f");
  EXPECT_EQ(r.Markers(),
            "16384@0+9>0:9 7i@0+6>2:10=2 39i@0+3>2:3='\xe4\xb8\xad' 41i@0+3>2:3 39i@3+3>7:3='\xe6\x96\x87' "
            "41i@3+3>7:3 7i@6+3>16:2=3 41i@7+2>16:2");
  // The second argument is the position the shaped text starts from. The three words lie at bytes
  // 0, 4 and 8 of the ten-byte result, so their WORD markers are expected at 100, 104 and 108,
  // while the reference spans still name the unshaped input.
  ASSERT_EQ(tts_kx_wordpar_loc_asian_Shape(r.parser, 100), 0u);
  EXPECT_EQ(r.Text(), "\xe4\xb8\xad \xe6\x96\x87 ab");
  EXPECT_EQ(r.Markers(),
            "16384@0+9>100:10 36i@0+0>100='normal' 37i@0+3>100:3='\xe4\xb8\xad' 1i@0+3>100:3 1i@3+3>104:3 "
            "37i@3+3>104:3='\xe6\x96\x87' 36i@3+0>108='latin' 1i@7+2>108:2");
}

namespace {

// Each of these characters takes three UTF-8 bytes, which is why positions in the tables below
// move in steps of three wherever native text is involved.
const std::string kZhong = "\xe4\xb8\xad", kWen = "\xe6\x96\x87";

std::string Ppwo() { return wpstest::SegPpwo(wpstest::StandardSymd().Data()); }

// Every marker's reference span inside the portion's.
void ExpectSpansInside(const std::vector<kxtest::PpMarker> &m) {
  // Marker 0 is read as the portion, so an empty list has to stop here. A fatal assertion in a
  // helper leaves only the helper; the calling test runs on.
  ASSERT_FALSE(m.empty());
  // The end is summed in 64 bits, so a position and length near the 32-bit limit cannot wrap to a
  // small value and distort the comparison.
  const uint64_t start = m[0].refPos, end = (uint64_t)m[0].refPos + m[0].refLen;
  for (size_t i = 1; i < m.size(); ++i) {
    EXPECT_GE(m[i].refPos, start) << "marker " << i;
    // The end is inclusive: an empty marker standing right behind the last input byte, such as a
    // reference of 3+0 in a portion of 0+3, is still inside.
    EXPECT_LE((uint64_t)m[i].refPos + m[i].refLen, end) << "marker " << i;
  }
}

}  // namespace

// ---- Data ----

TEST(DictionaryWordParserData, ChunksAndTheirRefusals) {
  kxtools::SymdBuilder none;
  kxtools::SymdBuilder skipped = wpstest::StandardSymd();
  skipped.skip = 5;  // the pool is not 8-aligned in the chunk
  kxtools::SymdBuilder countPast = wpstest::StandardSymd();
  // The standard set holds four patterns, so a count of nine claims entries that the chunk does
  // not have.
  countPast.countOverride = 9;
  kxtools::SymdBuilder poolPast = wpstest::StandardSymd();
  poolPast.poolSizeOverride = 100000;
  kxtools::SymdBuilder offsetPast = wpstest::StandardSymd();
  offsetPast.offsetOverride = 100000;
  kxtools::SymdBuilder offsetInside = wpstest::StandardSymd();
  // A bounds check alone would accept this offset. The row demands that an offset also meets the
  // start of a pattern.
  offsetInside.offsetOverride = 8;  // inside the pool, not a pattern
  kxtools::SymdBuilder cut = wpstest::StandardSymd();
  cut.trim = 3;
  kxtools::MerrBuilder rules;
  // The two rules complement each other: the first fills the left and right lists and leaves the
  // last one empty, the second does the reverse. A reader that mixes up the lists or their lengths
  // shows in the checks at the end of the test.
  rules.rules = {{UTOI_BLANK, UTOI_ORTH_NATIVE, 0, {UTOI_ORTH_NATIVE}, {UTOI_ORTH_NATIVE}, {}},
                 {UTOI_ORTH_DIGIT, UTOI_ORTH_LATIN, 1, {}, {}, {UTOI_ORTH_LATIN, UTOI_ORTH_DIGIT}}};
  // Copied only after the rules are set, so that the override of three contradicts two real rules.
  kxtools::MerrBuilder rulesPast = rules;
  rulesPast.countOverride = 3;
  kxtools::MerrBuilder listCut = rules;
  listCut.trim = 2;
  struct Case {
    const char *name;
    std::string symd, merr;
    bool opens;
    // Rows that do not open leave this and the two counts at 0, and those values are not compared.
    TAMR_ERROR start;  // ProcessStart, when it opens
    TAMR_U16 patterns, rules;
  };
  const Case cases[] = {
      {"patterns and rules", wpstest::StandardSymd().Data(), rules.Data(), true, 0, 4, 2},
      {"a pool behind a skipped block", skipped.Data(), "", true, 0, 4, 0},
      {"no patterns: loads, the start fails", none.Data(), "", true, 0x8d502007, 0, 0},
      {"no SYMD chunk", "", "", true, 0x8d502007, 0, 0},
      {"pattern count past the chunk", countPast.Data(), "", false, 0, 0, 0},
      {"pool past the chunk", poolPast.Data(), "", false, 0, 0, 0},
      {"pattern offset past the pool", offsetPast.Data(), "", false, 0, 0, 0},
      {"pattern offset on no pattern", offsetInside.Data(), "", false, 0, 0, 0},
      {"table cut short", cut.Data(), "", false, 0, 0, 0},
      {"rule count past the chunk", wpstest::StandardSymd().Data(), rulesPast.Data(), false, 0, 0, 0},
      {"rule list cut short", wpstest::StandardSymd().Data(), listCut.Data(), false, 0, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SegRig r;
    // Opening and starting are judged separately: data without patterns must load with 0 here and
    // fail only in the ProcessStart call below.
    const TAMR_ERROR open = r.Open(wpstest::SegPpwo(k.symd, k.merr), {}, false);
    if (!k.opens) {
      EXPECT_NE(open, 0u);
      EXPECT_EQ(r.parser, nullptr);
      EXPECT_TRUE(r.Logged("refused"));
      // A refused load leaves no parser, so the checks below, which dereference it, must be
      // skipped.
      continue;
    }
    ASSERT_EQ(open, 0u);
    ASSERT_NE(r.parser->dictParser, nullptr);
    EXPECT_EQ(r.parser->dictParser->patternSet.count, k.patterns);
    EXPECT_EQ(r.parser->dictParser->mergeRules.count, k.rules);
    EXPECT_EQ(tts_kx_wordpar_ProcessStart(r.parser), k.start);
    // Has to follow ProcessStart, as the message belongs to the failed start: exactly one for a
    // row with an error code, none for a row that starts.
    EXPECT_EQ(r.Publics(KX_WPARSER_MSG_NO_PATTERNS), k.start != 0 ? 1 : 0);
  }
  SegRig r;
  ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data(), rules.Data()), {}, false), 0u);
  // The table above compares only counts. This part reads the fields back to show that each value
  // landed in its own place.
  const UtoiMergeRule &second = r.parser->dictParser->mergeRules.rules[1];
  EXPECT_EQ(second.anchor, UTOI_ORTH_DIGIT);
  EXPECT_EQ(second.newType, UTOI_ORTH_LATIN);
  EXPECT_EQ(second.mode, 1);
  EXPECT_EQ(second.leftCount + second.rightCount, 0);
  // Fatal, because the next line indexes the second element of the list.
  ASSERT_EQ(second.nextCount, 2);
  EXPECT_EQ(second.next[1], UTOI_ORTH_DIGIT);
  EXPECT_EQ(r.parser->dictParser->mergeRules.rules[0].left[0], UTOI_ORTH_NATIVE);
}

// The same two chunks, built from source statements instead of builder objects. The first number
// of a pattern is its type, so "pattern 3" comes back as UTOI_ORTH_LATIN, and "L=2,3 R=2" gives a
// left count of 2 and a right count of 1.
TEST(DictionaryWordParserData, SourceStatements) {
  std::string image, error;
  ASSERT_TRUE(kxtools::BuildPpData("form PPWO\nchunk BRKD\ntype 1\nimplementation pp/wparser_test\nend\n"
                                   "chunk SYMD\npattern 2 [\\x{4e00}-\\x{9fff}]+\npattern 3 [A-Za-z]+\nend\n"
                                   "chunk MERR\nrule 1 2 0 L=2,3 R=2\nend\n",
                                   &image, &error))
      << error;
  SegRig r;
  ASSERT_EQ(r.Open(image, {}, false), 0u);
  EXPECT_EQ(r.parser->dictParser->patternSet.count, 2);
  EXPECT_EQ(r.parser->dictParser->patternSet.entries[1].type, UTOI_ORTH_LATIN);
  ASSERT_EQ(r.parser->dictParser->mergeRules.count, 1);
  EXPECT_EQ(r.parser->dictParser->mergeRules.rules[0].leftCount, 2);
  EXPECT_EQ(r.parser->dictParser->mergeRules.rules[0].rightCount, 1);
  // One mistake per source: an unclosed character class, an unknown statement, a rule without its
  // third number, an unknown list letter, and a list item that is no number. Each must fail with a
  // message that mentions the line.
  for (const char *bad : {"form PPWO\nchunk SYMD\npattern 2 [a-\nend\n", "form PPWO\nchunk SYMD\nregion 2 a\nend\n",
                          "form PPWO\nchunk MERR\nrule 1 2\nend\n", "form PPWO\nchunk MERR\nrule 1 2 0 X=1\nend\n",
                          "form PPWO\nchunk MERR\nrule 1 2 0 L=1,x\nend\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kxtools::BuildPpData(bad, &image, &error));
    EXPECT_NE(error.find("line"), std::string::npos) << error;
  }
}

// ---- NormalizeWords ----

TEST(DictionaryWordParser, NormalizeWordsGolden) {
  // The expected reference positions follow from input bytes that never reach the text. In "ab cd"
  // the marker 21@3+9 stands for nine such bytes, so "cd", at byte 3 of the text, is expected at
  // reference 3 + 9 = 12, and the portion spans 5 + 9 = 14.
  struct Case {
    const char *name;
    std::string text;
    const char *markers;
    // In the row that uses both, posRefOffset 2 puts the first word at 10 + 2 = 12, and refReset 1
    // moves the portion's start from 10 to 9 while its length grows from 9 to 10, so its end stays
    // at 19.
    TAMR_U32 posRefOffset, refReset;
    // The marker this names is expected with its reference moved behind its own bytes: 6@12+2
    // becomes 6@14+0.
    const char *reset;  // type, position, length of the reset marker ("" none)
    bool oneWord;       // the implementation keeps the text one word
    const char *expected;
  };
  const Case cases[] = {
      {"REF markers at the portion start go", "ab", "16384@0+2>0:2 999@0+0>0=0", 0, 0, "", false,
       "16384@0+2>0:2 7i@0+2>0:2=3 41i@0+2>0:2"},
      {"an escape sequence between two words: the later one moves on by its input bytes", "ab cd",
       "16384@0+14>0:5 21@3+9>3='spell'", 0, 0, "", false,
       "16384@0+14>0:5 7i@0+2>0:2=3 41i@0+2>0:2 7i@2+1>2:2=1 21@3+9>4='spell' 7i@12+2>4:4=14"},
      {"a document-type escape between native words cuts them apart", kZhong + kWen, "16384@0+11>0:6 6@3+5>3='bm'", 0, 0, "", false,
       "16384@0+11>0:6 7i@0+6>0:5=2 39i@0+3>0:3='\xE4\xB8\xAD' 41i@0+3>0:3 6@3+5>5='bm' 7i@8+0>5:5=2 "
       "39i@8+3>5:3='\xE6\x96\x87' 41i@8+3>5:3"},
      {"an escape sequence inside an internal word extends it", kZhong + kWen, "16384@0+11>0:6 24@3+5>3=80", 0, 0,
       "", true,
       "16384@0+11>0:6 7i@0+6>0:8=2 24@3+5>0=80 39i@0+11>0:6='\xE4\xB8\xAD\xE6\x96\x87' 41i@0+11>0:6"},
      {"an input WORD marker spans its word's own text: only the escape sequence's input bytes move the words after it",
       kZhong + kWen + kZhong, "16384@0+17>0:9 1@3+3>3:3 24@6+8>6=80", 0, 0, "", false,
       "16384@0+17>0:9 7i@0+9>0:15=2 39i@0+3>0:3='\xE4\xB8\xAD' 41i@0+3>0:3 39i@3+3>5:3='\xE6\x96\x87' 41i@3+3>5:3 "
       "1@3+3>6:3 39i@14+3>10:3='\xE4\xB8\xAD' 41i@14+3>10:3 24@6+8>11=80"},
      {"posRefOffset and refReset with the reset marker", "ab cd", "16384@10+9>0:5 6@12+2>2='x'", 2, 1, "6 12 2",
       false, "16384@9+10>0:5 7i@12+2>0:2=3 41i@12+2>0:2 6@14+0>2='x' 7i@14+1>2:2=1 7i@15+2>4:2=3 41i@15+2>4:2"},
      {"settings at the portion start keep their place", "ab",
       "16384@4+5>0:2 36i@4+0>0='latin' 21i@4+0>0='normal'", 3, 0, "", false,
       "16384@4+5>0:2 36i@4+0>0='latin' 21i@4+0>0='normal' 7i@7+2>0:2=3 41i@7+2>0:2"},
      {"a phonetic region to the text end is closed", "a#b", "16384@0+3>0:3 7@0+0>0=43", 0, 0, "", false,
       "16384@0+3>0:3 7@0+3>0:3=43 7i@0+0>3=15"},
      {"an empty portion is untouched", "", "16384@0+0>0 999@0+0>0=0", 0, 0, "", false, "16384@0+0>0 999@0+0>0"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SegRig r;
    ASSERT_EQ(r.Open(Ppwo()), 0u);
    ASSERT_EQ(r.Fill(k.text, k.markers), 0u);
    if (k.oneWord) r.impl.segments[k.text] = {k.text};
    // Zeroed, so a row without a reset marker passes type, position and length 0.
    IntMarkerT reset{};
    if (k.reset[0] != 0) {
      ASSERT_EQ(sscanf(k.reset, "%u %u %u", &reset.type, &reset.refPos, &reset.refLen), 3);
    }
    ASSERT_EQ(tts_kx_wparser_NormalizeWords(r.parser->dictParser, r.parser->container, k.posRefOffset, k.refReset,
                                            &reset),
              0u);
    EXPECT_EQ(r.Markers(), k.expected);
    // Checked besides the exact list, so a wrong expectation that lets a marker leave the portion
    // fails as well.
    ExpectSpansInside(r.MarkerList());
    if (k.text.empty()) {
      // For an empty portion the markers alone would not reveal a needless call into the
      // implementation.
      EXPECT_TRUE(r.impl.normalizeCalls.empty());
    }
  }
}

// ---- InsertWordMarkers ----

TEST(DictionaryWordParser, InsertWordMarkers) {
  // A WORD marker is moved to a word start and its length is computed from the text. In "abc def"
  // position 2 goes back to 0 with length 3; in "abc  def" position 3 is a space and goes forward
  // to 5. Two markers that land on one start become one covering both references: 0+3 and 5+4 give
  // 0+9.
  struct Case {
    const char *name;
    std::string text;
    const char *markers;
    const char *expected;
  };
  const Case cases[] = {
      {"a WORD in mid-word moves to the word's start, its length to the next space", "abc def",
       "16384@0+7>0:7 1i@0+3>2:1", "16384@0+7>0:7 1i@0+3>0:3"},
      {"a WORD on a space moves to the next word", "abc  def", "16384@0+8>0:8 1i@4+3>3", "16384@0+8>0:8 1i@4+3>5:3"},
      {"a WORD inside a UTF-8 character starts at the character", kZhong + kWen + " x", "16384@0+8>0:8 1i@0+6>4",
       "16384@0+8>0:8 1i@0+6>0:6"},
      {"a SET_TN inside the word keeps the WORD's length", "abcd", "16384@0+4>0:4 1i@0+4>0:2 21i@2+0>2='spell'",
       "16384@0+4>0:4 1i@0+4>0:2 21i@2+0>2='spell'"},
      {"sorted by position, then length", "ab cd ef",
       "16384@0+8>0:8 1i@6+2>6 14i@3+2>3:4 1i@3+2>4 1i@0+2>0",
       "16384@0+8>0:8 1i@0+2>0:2 1i@3+2>3:2 14i@3+2>3:4 1i@6+2>6:2"},
      {"a text that starts with a NUL byte ends the walk, not the loop", std::string("\0ab c", 5),
       "16384@0+5>0:5 1i@0+5>1", "16384@0+5>0:5 1i@0+5>0:5"},
      {"two WORD markers at one position merge", "abcd", "16384@0+9>0:4 1i@0+3>0 1i@5+4>2",
       "16384@0+9>0:4 1i@0+9>0:4"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SegRig r;
    ASSERT_EQ(r.Open(Ppwo()), 0u);
    ASSERT_EQ(r.Fill(k.text, k.markers), 0u);
    // Passed in as the number of markers present and updated by the call. In the merging row it
    // goes from 3 to 2.
    TAMR_U32 count = (TAMR_U32)r.MarkerList().size();
    // The length is passed explicitly, so the row whose text begins with a NUL byte reaches the
    // function with all five bytes.
    ASSERT_EQ(tts_kx_wparser_InsertWordMarkers(r.parser->dictParser, r.parser->container, k.text.data(),
                                               (TAMR_U32)k.text.size(), &count),
              0u);
    DatacBlockView *v = nullptr;
    ASSERT_EQ(tts_kx_datac_RequestBlock(r.parser->container, WORDPAR_MARKER_BLOCK, 1, &v), 0u);
    // The caller's count and the block's own length must agree, or later readers of the two would
    // see different lists.
    EXPECT_EQ(count, v->u16Length);
    EXPECT_EQ(r.Markers(), k.expected);
  }
}
