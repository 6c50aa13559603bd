// The sentence scanner over working blocks the tests fill: boundaries of
// the LIST and ENDLIST patterns, refused boundaries (non-final
// abbreviations, phoneme regions, multiwords), the forced split of
// over-long sentences, the element test with its marker and blank limits
// and suppressed boundaries, the rescan margin, and the refusal of
// malformed end-of-sentence definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_sentscan.h"
#include "sentpar_fixture.h"
#include "tools/eosd_builder.h"
#include "tools/pcre_compile.h"

using kxtools::EosdBuilder;
using sptest::ObjectRig;

namespace {

// Boundaries in the form the blocks print: internal SENTENCE_BOUNDARY.
std::string Sb(TAMR_U32 ref, TAMR_U32 len, TAMR_U32 cur) {
  return "2i@" + std::to_string(ref) + "+" + std::to_string(len) + ">" + std::to_string(cur) +
         (len ? ":" + std::to_string(len) : "") + "=1";
}

}  // namespace

TEST(SentenceScan, BoundariesOfThePatterns) {
  struct Case {
    const char *name;
    std::string text, markers, expected;
  } cases[] = {
      {"every sentence end of the text", "A b. C d! E f? G", "16384@0+0>0",
       "16384@0+0>0 " + Sb(4, 1, 4) + " " + Sb(9, 1, 9) + " " + Sb(14, 1, 14)},
      {"closing quote and several blanks", "He said \"no.\"   Then", "16384@0+0>0", "16384@0+0>0 " + Sb(13, 3, 13)},
      {"no blank after the last full stop", "One. Two.", "16384@0+0>0", "16384@0+0>0 " + Sb(4, 1, 4)},
      {"reference positions shift past an escape sequence", "Hi.  Ho", "16384@100+0>50 8@103+12>53=300",
       "16384@100+0>50 8@103+12>53=300 " + Sb(115, 2, 53)},
      {"a base other than 0", "Ok. Go", "16384@7+0>20", "16384@7+0>20 " + Sb(10, 1, 23)},
      {"a full stop inside a word is no end", "3.14 is pi", "16384@0+0>0", "16384@0+0>0"},
      // A phoneme region is not scanned; the text after it is.
      {"phoneme region skipped", "A. b. c. D. e",
       "16384@0+0>0 7@3+3>3=43 7@9+3>6=43",
       "16384@0+0>0 2i@2+4>2:1=1 7@3+3>3=43 7@9+3>6=43 " + Sb(14, 1, 8) + " " + Sb(17, 1, 11)},
      // (The boundary at the closing marker is outside the multiword.)
      {"open multiword", "New. York. Done. Now", "16384@0+0>0 32@0+4>0=1 32@14+4>10",
       "16384@0+0>0 32@0+4>0=1 32@14+4>10 " + Sb(18, 1, 10) + " " + Sb(24, 1, 16)},
      // The ENDLIST pattern ends a sentence before a type-of-input or a
      // prompt marker; other markers do not count, nor does a boundary at
      // the marker itself. (A boundary's end maps past the sequence of a
      // marker at that end: its reference span takes the sequence in.)
      {"before a type-of-input marker", "Go. Next", "16384@0+0>0 7@4+5>4=15",
       "16384@0+0>0 2i@3+6>3:1=1 7@4+5>4=15"},
      {"before a prompt marker", "Go now. Next", "16384@0+0>0 40@8+9>8='p1'",
       "16384@0+0>0 2i@7+10>7:1=1 40@8+9>8='p1'"},
      {"at the marker itself", "Go.Next", "16384@0+0>0 7@3+5>3=15", "16384@0+0>0 7@3+5>3=15"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    ASSERT_EQ(rig.Scan(), 0u);
    EXPECT_EQ(rig.Markers(), c.expected);
  }
}

TEST(SentenceScan, EndListAloneEndsOnlyBeforeItsMarkers) {
  // Definitions whose only sentence end is the ENDLIST pattern.
  EosdBuilder d;
  d.patterns = {{"zzz", 1}, {"[.!?](\\s+)$", 1}};
  d.list = {0};
  d.endList = {1};
  ObjectRig rig;
  ASSERT_EQ(rig.Open({}, d.Form()), 0u);
  ASSERT_EQ(rig.Fill("A. B. C", "16384@0+0>0 29@6+6>6='m' 7@12+5>6=15"), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 2i@5+12>5:1=1 29@6+6>6='m' 7@12+5>6=15");
}

TEST(SentenceScan, NonFinalAbbreviations) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> neosnbs, fecfg;
    std::string expected;
  } cases[] = {
      {"listed word", "Dr. Smith came. Yes", {{"Dr.", "1"}}, {}, "16384@0+0>0 " + Sb(15, 1, 15)},
      {"unlisted word", "Go. Smith came. Yes", {{"Dr.", "1"}}, {}, "16384@0+0>0 " + Sb(3, 1, 3) + " " + Sb(15, 1, 15)},
      {"ending of two characters", "Mr. X. Yes", {{"[*]r.", "1"}}, {}, "16384@0+0>0 " + Sb(6, 1, 6)},
      {"longer ending", "Mrs. X. Yes", {{"[*]rs.", "1"}}, {}, "16384@0+0>0 " + Sb(7, 1, 7)},
      {"two results are no abbreviation", "Dr. X", {{"Dr.", "1"}, {"Dr.", "2"}}, {}, "16384@0+0>0 " + Sb(3, 1, 3)},
      {"without the scan-back character", "(Dr. X) came", {{"Dr.", "1"}}, {}, "16384@0+0>0 " + Sb(4, 1, 4)},
      {"after the scan-back character", "(Dr. X) came", {{"Dr.", "1"}}, {{"ppabbrscanback", "40|91"}},
       "16384@0+0>0"},
      {"without a dictionary service", "Dr. Smith", {}, {}, "16384@0+0>0 " + Sb(3, 1, 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRig rig;
    ASSERT_EQ(rig.Open({}, "", c.neosnbs, c.fecfg), 0u);
    ASSERT_EQ(rig.Fill(c.text, "16384@0+0>0"), 0u);
    ASSERT_EQ(rig.Scan(), 0u);
    EXPECT_EQ(rig.Markers(), c.expected);
  }
}

TEST(SentenceScan, ForcedSplitOfOverLongSentences) {
  struct Case {
    const char *name;
    std::string maxLength, text, markers, expected;
    int messages;
  } cases[] = {
      {"back to the last blank", "20", "aaaa bbbb cccc dddd eeee ffff", "16384@0+0>0",
       "16384@0+0>0 2i@20+0>20=1", 1},
      {"back to the phrase boundary before a closer blank", "20", "aaaa, bbbb cccc dddd eeee", "16384@0+0>0",
       "16384@0+0>0 2i@5+0>5=1", 1},
      {"each part again", "10", "aaaa bbbb cccc dddd eeee", "16384@0+0>0",
       "16384@0+0>0 2i@10+0>10=1 2i@20+0>20=1", 2},
      {"counted in characters", "5", "\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9", "16384@0+0>0",
       "16384@0+0>0 2i@7+0>7=1", 1},
      {"a word longer than the limit is cut", "4", "abcdefgh", "16384@0+0>0", "16384@0+0>0 2i@4+0>4=1", 1},
      {"sentences within the limit", "20", "Aaaa bbbb. Cccc dddd eeee.", "16384@0+0>0",
       "16384@0+0>0 " + Sb(10, 1, 10), 0},
      {"from a boundary marker of the input", "8", "abc def ghi", "16384@0+0>0 3@4+0>4=1",
       "16384@0+0>0 3@4+0>4=1", 0},
      // A split inside a phoneme region moves to the marker that closes it,
      // or, when none does, to the one that opens it.
      {"to the end of a phoneme region", "6", "ab cdefgh ij", "16384@0+0>0 7@3+3>3=43 7@12+3>9=43",
       "16384@0+0>0 7@3+3>3=43 7@12+3>9=43 2i@15+0>9=1", 1},
      {"before an open phoneme region", "6", "ab cdefghij", "16384@0+0>0 7@3+3>3=43",
       "16384@0+0>0 2i@3+0>3=1 7@3+3>3=43", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRig rig;
    ASSERT_EQ(rig.Open({{"maxinputlength", c.maxLength}}), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    ASSERT_EQ(rig.Scan(), 0u);
    EXPECT_EQ(rig.Markers(), c.expected);
    EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_FORCED_SPLIT), c.messages);
  }
}

TEST(SentenceScan, DefaultSplitLengthIs750Characters) {
  // 751 characters without punctuation split after the last blank before
  // the 751st (which begins a word here); 750 stay whole.
  std::string words;
  while (words.size() < 760) words += "word ";
  ObjectRig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill(words.substr(0, 750), "16384@0+0>0"), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0");
  ObjectRig rig2;
  ASSERT_EQ(rig2.Open(), 0u);
  ASSERT_EQ(rig2.Fill(words.substr(0, 751), "16384@0+0>0"), 0u);
  ASSERT_EQ(rig2.Scan(), 0u);
  EXPECT_EQ(rig2.Markers(), "16384@0+0>0 2i@750+0>750=1");
  EXPECT_EQ(rig2.Messages(KX_SENTPAR_MSG_FORCED_SPLIT), 1);
  // Out-of-range settings are brought into range: below 1 means 1.
  ObjectRig rig3;
  ASSERT_EQ(rig3.Open({{"maxinputlength", "0"}}), 0u);
  ASSERT_EQ(rig3.Fill("ab", "16384@0+0>0"), 0u);
  ASSERT_EQ(rig3.Scan(), 0u);
  EXPECT_EQ(rig3.Markers(), "16384@0+0>0 2i@1+0>1=1");
}

TEST(SentenceScan, NoDetectionNoBoundaries) {
  ObjectRig rig;
  ASSERT_EQ(rig.Open({{"maxinputlength", "5"}}), 0u);
  ASSERT_EQ(rig.Fill("One. Two three four five.", "16384@0+0>0"), 0u);
  ASSERT_EQ(rig.Scan(0), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0");
  EXPECT_FALSE(rig.Present());
  // Only boundaries of the input end elements then.
  ASSERT_EQ(rig.Fill("One. Two", "16384@0+0>0 3@5+7>5=1"), 0u);
  ASSERT_EQ(rig.Scan(0), 0u);
  EXPECT_TRUE(rig.Present());
  // Patterns apply to text read in sentence mode only.
  ObjectRig words;
  ASSERT_EQ(words.Open(), 0u);
  ASSERT_EQ(words.Fill("One. Two. Three. Four", "16384@0+0>0 20@5+5>5=119 20@10+5>10=115"), 0u);
  ASSERT_EQ(words.Scan(), 0u);
  EXPECT_EQ(words.Markers(), "16384@0+0>0 2i@4+6>4:1=1 20@5+5>5=119 20@10+5>10=115 " + Sb(21, 1, 16));
}

TEST(SentenceScan, RescanMarginOfFourCharacters) {
  ObjectRig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill("Aa. Bb. Cc", "16384@0+0>0"), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 " + Sb(3, 1, 3) + " " + Sb(7, 1, 7));
  EXPECT_EQ(tts_kx_sparser_GetScanPosition(rig.parser->scanner), 6u);
  // More text has come; the boundaries found are given back, one is lost:
  // the text before the scan position is not matched again, the last four
  // characters are.
  ASSERT_EQ(rig.Fill("Aa. Bb. Cc. Dd", "16384@0+0>0"), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 " + Sb(7, 1, 7) + " " + Sb(11, 1, 11));
  EXPECT_EQ(tts_kx_sparser_GetScanPosition(rig.parser->scanner), 10u);
  // A boundary found again where it already stands is not doubled.
  ASSERT_EQ(rig.Fill("Aa. Bb. Cc. Dd. Ee", "16384@0+0>0 " + Sb(11, 1, 11)), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 " + Sb(11, 1, 11) + " " + Sb(15, 1, 15));
  // Short text is scanned to its end; blank text moves the position on.
  ObjectRig shortText;
  ASSERT_EQ(shortText.Open(), 0u);
  ASSERT_EQ(shortText.Fill("Ab.", "16384@0+0>0"), 0u);
  ASSERT_EQ(shortText.Scan(), 0u);
  EXPECT_EQ(tts_kx_sparser_GetScanPosition(shortText.parser->scanner), 3u);
  ASSERT_EQ(shortText.Fill("          ", "16384@0+0>0"), 0u);
  ASSERT_EQ(shortText.Scan(), 0u);
  EXPECT_EQ(tts_kx_sparser_GetScanPosition(shortText.parser->scanner), 10u);
}

TEST(SentenceScan, ElementTest) {
  struct Case {
    const char *name;
    std::string text, markers;
    TAMR_S16 mode;
    bool present;
    std::string after;  // the markers after the test, when it changes them
  } cases[] = {
      {"a boundary", "One. Two", "16384@0+0>0 " + Sb(4, 1, 4), 1, true, ""},
      {"no boundary", "One two", "16384@0+0>0", 1, false, ""},
      {"a boundary at the start does not count", " Two", "16384@4+0>4 " + Sb(4, 1, 4), 1, false, ""},
      {"an escaped boundary", "One two", "16384@0+0>0 3@3+6>3=1", 1, true, ""},
      {"a domain marker", "One two", "16384@0+0>0 12@3+6>3='x'", 1, true, ""},
      // A boundary with a boundary-forbidding escape in its blanks is
      // neutralised.
      {"suppressed", "Came.  He", "16384@0+0>0 " + Sb(5, 2, 5) + " 3@6+8>6", 1, false,
       "16384@0+0>0 2i@5+2>5:2 3@6+8>6"},
      {"suppression reaches across the blank run", "Came. He", "16384@0+0>0 3@5+8>5 " + Sb(13, 1, 5), 1, false,
       "16384@0+0>0 3@5+8>5 2i@13+1>5:1"},
      {"word mode: a blank after the word", "  one two", "16384@0+0>0", 3, true, ""},
      {"word mode: the first word alone", "  one", "16384@0+0>0", 3, false, ""},
      {"line mode", "one\ntwo", "16384@0+0>0", 4, true, ""},
      {"line mode without a line feed", "one two", "16384@0+0>0", 4, false, ""},
      {"character mode", "  x", "16384@0+0>0", 2, true, ""},
      {"character mode on blanks", "   ", "16384@0+0>0", 2, false, ""},
      {"read mode from a marker in the blanks", "  one two", "16384@0+0>0 20@1+5>1=119", 1, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    EXPECT_EQ(rig.Present(c.mode), c.present);
    EXPECT_EQ(rig.Markers(), c.after.empty() ? c.markers : c.after);
  }
}

TEST(SentenceScan, SetTnListedInExtraEscTnNeutralisesBoundaries) {
  ObjectRig rig;
  ASSERT_EQ(rig.Open({{"extraesctn", "address,spell"}}), 0u);
  ASSERT_EQ(rig.Fill("Main St. 5 and more", "16384@0+0>0 21@0+10>0='address' " + Sb(18, 1, 8) + " 21@18+10>10='normal'"),
            0u);
  EXPECT_FALSE(rig.Present());
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 21@0+10>0='address' 2i@18+1>8:1 21@18+10>10='normal'");
  // After the setting ends, boundaries count again.
  ASSERT_EQ(rig.Fill("Main St. 5. And more",
                     "16384@0+0>0 21@0+10>0='address' 21@18+10>8='normal' " + Sb(21, 1, 11)),
            0u);
  EXPECT_TRUE(rig.Present());
}

TEST(SentenceScan, MarkersAndBlanksInEmptyTextForceAnElement) {
  auto bookmarks = [](int n) {
    std::string s = "16384@0+0>0";
    for (int i = 0; i < n; ++i) s += " 29@1+5>1='b'";
    return s;
  };
  struct Case {
    const char *name;
    std::string limit, text, markers;
    bool present;
    TAMR_U32 boundaryIndex;  // 0: none inserted
  } cases[] = {
      {"199 markers wait", "", "   ", bookmarks(199), false, 0},
      {"200 markers force one", "", "   ", bookmarks(200), true, 200},
      {"the limit is a parameter", "3", "   ", bookmarks(3), true, 3},
      {"an escaped boundary among them is enough", "3", "   ", "16384@0+0>0 29@1+5>1='b' 3@1+5>1=1 29@1+5>1='b'",
       true, 0},
      {"1024 blank bytes wait", "", std::string(1024, ' '), "16384@0+0>0", false, 0},
      {"1025 force one after the leading SYNC markers", "", std::string(1025, ' '), "16384@0+0>0 16384@0+0>0",
       true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRig rig;
    sptest::Params params;
    if (!c.limit.empty()) params.push_back({"ppmaxmarkersinemptytext", c.limit});
    ASSERT_EQ(rig.Open(params), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    EXPECT_EQ(rig.Present(), c.present);
    const std::vector<kxtest::PpMarker> after =
        kxtest::PpMarkerBlock(rig.parser->container, SENTPAR_IN_MRK_BLOCK, SENTPAR_POOL_BLOCK);
    TAMR_U32 found = 0;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i].type == MARKER_SENTENCE_BOUNDARY) found = (TAMR_U32)i;
    EXPECT_EQ(found, c.boundaryIndex);
  }
  // A limit out of range is reported and the default kept.
  for (const char *bad : {"0", "65535"}) {
    ObjectRig rig;
    ASSERT_EQ(rig.Open({{"ppmaxmarkersinemptytext", bad}}), 0u);
    EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_BAD_MAX_MARKERS), 1) << bad;
    EXPECT_EQ(rig.parser->scanner->maxMarkersInEmptyText, 200u);
  }
}

TEST(SentenceScan, MalformedDefinitionsAreRefusedAtLoad) {
  struct Case {
    const char *name;
    void (*change)(EosdBuilder &);
  } cases[] = {
      {"pattern count past the chunk", [](EosdBuilder &d) { d.patternCountOverride = 500; }},
      {"table size past the chunk", [](EosdBuilder &d) { d.tableSizeOverride = 100000; }},
      {"LIST count past the chunk", [](EosdBuilder &d) { d.listCountOverride = 900; }},
      {"ENDLIST count past the chunk", [](EosdBuilder &d) { d.endListCountOverride = 900; }},
      {"phrase count past the chunk", [](EosdBuilder &d) { d.phraseCountOverride = 900; }},
      {"chunk without its mode", [](EosdBuilder &d) { d.trim = 1; }},
      {"pattern offset past the table", [](EosdBuilder &d) { d.patterns[1].offsetOverride = 1u << 20; }},
      {"pattern offset off the pattern's start", [](EosdBuilder &d) { d.patterns[1].offsetOverride = 8; }},
      {"LIST index without a pattern", [](EosdBuilder &d) { d.list = {0, 7}; }},
      {"ENDLIST index without a pattern", [](EosdBuilder &d) { d.endList = {2}; }},
      {"stored pattern with a damaged header",
       [](EosdBuilder &d) {
         std::vector<uint8_t> code = kxtools::CompilePcre("x", 0);
         code[0] ^= 0xFF;
         d.rawPattern[0] = code;
       }},
      {"stored pattern cut short",
       [](EosdBuilder &d) {
         std::vector<uint8_t> code = kxtools::CompilePcre("abc", 0);
         code.resize(code.size() / 2);
         d.rawPattern[1] = code;
       }},
      {"back-scan mode 0", [](EosdBuilder &d) { d.backScanMode = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EosdBuilder d = EosdBuilder::Standard();
    c.change(d);
    kxtest::TestHeap heap;
    {
      kxtest::PpEnv env(heap);
      ASSERT_EQ(env.OpenWithData("", d.Form()), 0u);
      // (The loader then tries the data name without the language, which
      // is missing, and answers with that failure.)
      EXPECT_NE(env.AddSentenceParser(), 0u);
      bool reported = false;
      for (const auto &p : env.log.Publics()) reported = reported || (p.id == 1800 && p.Value("loading_type") == "EOSD");
      EXPECT_TRUE(reported);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(SentenceScan, TableAtAnOddAddressIsCopiedAndRuns) {
  EosdBuilder d = EosdBuilder::Standard();
  d.leadExtra = 1;
  ObjectRig rig;
  ASSERT_EQ(rig.Open({}, d.Form()), 0u);
  ASSERT_EQ(rig.Fill("A. B", "16384@0+0>0"), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 " + Sb(2, 1, 2));
}

TEST(SentenceScan, SelectorsOfTheWholeMatch) {
  // 254 puts the boundary where the match starts, 255 where it ends, both
  // of length 0; a second EOSD chunk is ignored.
  EosdBuilder d;
  d.patterns = {{"(?<=[.])\\s+", EosdBuilder::kMatchStart}, {"[!]\\s+", EosdBuilder::kMatchEnd}};
  d.list = {0, 1};
  d.endList = {};
  kxtools::RiffWriter w("RIFF", "PPSE");
  w.Version("5.0.0");
  d.Write(w);
  EosdBuilder other;
  other.patterns = {{"b", 0}};
  other.list = {0};
  other.Write(w);
  ObjectRig rig;
  ASSERT_EQ(rig.Open({}, w.FinishString()), 0u);
  ASSERT_EQ(rig.Fill("Ah.  Oh!  Ab", "16384@0+0>0"), 0u);
  ASSERT_EQ(rig.Scan(), 0u);
  EXPECT_EQ(rig.Markers(), "16384@0+0>0 2i@3+0>3=1 2i@10+0>10=1");
}

TEST(SentenceScan, WithoutDefinitions) {
  // A form without an EOSD chunk opens; the scan and the tests refuse.
  ObjectRig rig;
  kxtools::RiffWriter w("RIFF", "PPSE");
  w.Version("5.0.0");
  ASSERT_EQ(rig.Open({}, w.FinishString()), 0u);
  ASSERT_EQ(rig.Fill("A. B", "16384@0+0>0"), 0u);
  EXPECT_EQ(rig.Scan(), KX_SENTPAR_ERR_INVALID_ARG);
  TAMR_U32 present = 0;
  TAMR_S16 mode = 1;
  EXPECT_EQ(tts_kx_sparser_HasTextElementLeft(rig.parser->scanner, rig.parser->container, &present, &mode),
            KX_SENTPAR_ERR_INVALID_ARG);
  SparserElement el{};
  EXPECT_EQ(tts_kx_sparser_GetTextElement(rig.parser->scanner, rig.parser->container, &el),
            KX_SENTPAR_ERR_INVALID_ARG);
  EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_NO_EOS_DEFS), 2);
  EXPECT_EQ(rig.Messages(KX_SENTPAR_MSG_NO_EOS_DEFS_ELEMENT), 1);
}
