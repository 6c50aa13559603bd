// The region scanner: one golden table per pass over crafted blocks, the
// whole scan, PCRE failures and a fault sweep that checks the blocks a
// failing scan leaves.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "utoi_fixture.h"

namespace {

using utoitest::Patterns;
using utoitest::Rig;

// Blocks are written as type@position+length>position:length=value. The pair before > belongs to
// the source and the pair after > to the text block, a length of zero after > is left out, and an
// i after the type marks an internal marker. In 7i@3+0>3:7=2 a type 7 marker covers 7 bytes of the
// text from 3 on.
struct Row {
  const char *name;
  std::string text, markers, expected;
};

// Counts the public messages logged under one id, so a test can require exactly one message and
// notice a failure that is reported twice.
int Publics(const Rig &rig, TAMR_U32 id) {
  int n = 0;
  for (const auto &p : rig.env.log.Publics()) n += p.id == id;
  return n;
}

// Each row gets a fresh rig, so no row sees markers or heap blocks of the one before. The rig is
// closed before the heap is counted, which leaves only blocks the pass lost. A failed ASSERT
// returns from this function and skips the remaining rows, whereas a failed EXPECT lets them run.
void RunTable(TAMR_ERROR (*pass)(UtoisScan *), const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill(row.text, row.markers), 0u);
    EXPECT_EQ(rig.Pass(pass), 0u);
    EXPECT_EQ(rig.Markers(), row.expected);
    rig.Close();
    EXPECT_EQ(rig.heap.LiveBlocks(), 0u);
  }
}

// The SYNC marker spans the ten bytes of the text that the first two tables share. The passes take
// the end of the text from it, so the text and this length must change together.
const char *kSync10 = "16384@0+10>0:10";

// Puts the shared SYNC in front of both input and expectation. The space is added only when
// something follows, because the comparison is on the whole string and a trailing blank would fail
// it.
std::string S(const std::string &rest) { return std::string(kSync10) + (rest.empty() ? "" : " " + rest); }

// A region's length comes from where the next one starts, or from the end of the text: type 2 at 3
// gets 10 - 3 = 7, and a phoneme region at 1 followed by one at 5 gets 4. Of two regions at the
// same position the later one decides the type. An external switch to 15, or one overridden by an
// external switch at its own position, stays in the block as type 999 instead of vanishing.
TEST(UtoiScanTagged, OneRowPerCase) {
  const std::string t = "abcdefghij";
  RunTable(
      utois_ScanTaggedText,
      {
          {"nothing but SYNC", t, kSync10, kSync10},
          {"last region, type 15, external", t, S("7@2+0>2=15"), S("999@2+0>2=15")},
          {"last region, type 15, internal", t, S("7i@2+4>2:3=15"), S("7i@2+4>2=15")},
          {"last region, other type", t, S("7i@3+0>3=2"), S("7i@3+0>3:7=2")},
          {"last region, phonemes", t, S("7@4+0>4=43"), S("7@4+6>4:6=43")},
          {"phonemes closed by phonemes", t, S("7@1+0>1=43 7@5+0>5=43[x/0]"), S("7@1+4>1:4=43 999@5+0>5=43")},
          {"phonemes then another type", t, S("7@1+3>1=43 7@4+2>4=2 36@7+0>7='zh' 5@7+0>7"),
           S("7@1+0>1:3=43 7@1+2>4:6=2 36@2+0>7='zh' 5@7+0>7")},
          {"same type 60, external next", t, S("7i@1+0>1=60 7@4+0>4=60"), S("7i@1+0>1:3=60 999@4+0>4=60")},
          {"same type 16, internal next", t, S("7@1+0>1=16 7i@4+0>4=16"), S("7@1+0>1:9=16")},
          {"same other type", t, S("7i@1+0>1=2 7i@4+0>4=2"), S("7i@1+0>1:3=2 7i@4+0>4:6=2")},
          {"different types, external 15", t, S("7@1+0>1=15 7i@4+0>4=2"), S("999@1+0>1=15 7i@4+0>4:6=2")},
          {"different types and positions", t, S("7i@1+1>1=3 7i@4+0>4=2"), S("7i@1+2>1:3=3 7i@4+0>4:6=2")},
          {"same position, internal next", t, S("7@2+0>2=3 7i@2+0>2=4"), S("7@2+0>2:8=4")},
          {"same position, both external", t, S("7@2+0>2=3 7@2+0>2=4"), S("999@2+0>2=3 7@2+0>2:8=4")},
          {"same position, internal first", t, S("7i@2+0>2=3 7@2+0>2=4"), S("7@2+0>2:8=4")},
          // The pair and the extensions between them go; the test heap
          // shows the extensions freed.
          {"empty phoneme pair", t, S("7@1+0>1=43 5@1+0>1[e/0] 7@1+0>1=43[f/0] 7i@1+0>1=2"),
           S("5@1+0>1 7i@1+0>1:9=2")},
          // The later pair goes first; the switch at 1 then runs to the end.
          {"a pair after a phoneme switch", t, S("7@1+0>1=43 7@3+0>3=43 7@3+0>3=43"), S("7@1+9>1:9=43")},
      });
}

// A type 21 request stays in place and gains an internal region behind it, which runs to the next
// type 21 marker or to the text end. With 'spell' at 2 and 'normal' at 5 that is 3 bytes of type
// 14. The alphanumeric, digits and characters requests give 44 instead, also after the spell:
// prefix. 'spelling' opens nothing, so a match on the first letters alone would be wrong, and an
// empty span gets no region.
TEST(UtoiScanSpell, RequestsBecomeRegions) {
  const std::string t = "abcdefghij";
  RunTable(
      utois_ScanTextForSpell,
      {
          {"alphanumeric spelling to the end", t, S("21@2+0>2='spell:alphanumeric'"),
           S("21@2+0>2='spell:alphanumeric' 7i@2+8>2:8=44")},
          {"spelling up to the next request", t, S("21@2+0>2='spell' 21@5+0>5='normal'"),
           S("21@2+0>2='spell' 7i@2+3>2:3=14 21@5+0>5='normal'")},
          {"any spell: word", t, S("21@1+0>1='spell:letters' 21@3+0>3='digits' 21@6+0>6='characters'"),
           S("21@1+0>1='spell:letters' 7i@1+2>1:2=14 21@3+0>3='digits' 7i@3+3>3:3=44 21@6+0>6='characters' "
             "7i@6+4>6:4=44")},
          {"alphanumeric alone", t, S("21@0+0>0='alphanumeric'"),
           S("21@0+0>0='alphanumeric' 7i@0+10>0:10=44")},
          {"no request", t, S("21@2+0>2='normal' 21@4+0>4='spelling'"),
           S("21@2+0>2='normal' 21@4+0>4='spelling'")},
          {"empty span", t, S("21@4+0>4='spell' 21@4+0>4='normal'"), S("21@4+0>4='spell' 21@4+0>4='normal'")},
          {"at the text end", t, S("21@10+0>10='spell'"), S("21@10+0>10='spell'")},
      });
}

// ---- Multiwords ----

struct MwCase {
  const char *name;
  std::string text, markers;
  std::string langcode;
  // The longest stretch that may be looked up. With 2, the 3 bytes between 0 and 3 are too long,
  // and the pass stops there without failing: the later stretch from 3 to 4 would fit but is not
  // looked up either.
  TAMR_U16 maxLookup;
  std::string expected;  // Rig::State
  // The words the dictionary must be asked for, in order. An empty list means the pass must not
  // ask at all.
  std::vector<std::string> lookups;
};

// A replacement moves what lies behind it. ABC becoming Q takes 2 bytes out, so the SYNC length
// drops from 7 to 5 and the end mark moves from 5 to 3, while the source positions stay as they
// were. A replacement that is phonemes or pre-segmented words also gets a type 7 region and a 998
// marker over its new length, whereas plain text gets neither.
TEST(UtoiScanMultiword, LookupsAndReplacements) {
  // The dictionary form of a pre-segmented entry. In the block it becomes \x10, ab and \x11, which
  // is 4 bytes for the 3 of SEG, so the SYNC grows from 7 to 8. The expected literal is split
  // after \x10 because a and b are hex digits and would otherwise be read as part of the escape.
  const std::string seg = std::string("\x11/>") + "ab" + "\x11/>";
  const std::vector<MwCase> cases = {
      {"orthographic: the text only",
       "xxABCyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       "enu",
       512,
       "xxQyy | 16384@0+7>0:5 32@2+0>2=1 32@5+0>3",
       {"ABC"}},
      {"phonemes: region and reference",
       "xxPHOyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       "enu",
       512,
       "xxa byy | 16384@0+7>0:7 32@2+0>2=1 7i@2+3>2:3=43 998i@2+3>2:3=43 32@5+0>5",
       {"PHO"}},
      {"pre-segmented words",
       "xxSEGyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       "enu",
       512,
       "xx\x10"
       "ab\x11yy | 16384@0+7>0:8 32@2+0>2=1 7i@2+3>2:4=16 998i@2+3>2:4=16 32@5+0>6",
       {"SEG"}},
      {"pre-segmented words refused for jpj",
       "xxSEGyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       "JpJ",
       512,
       "xxSEGyy | 16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       {"SEG"}},
      {"not in the dictionary",
       "xxNONyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       "enu",
       512,
       "xxNONyy | 16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       {"NON"}},
      {"an entry naming a language",
       "xxLANyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5",
       "enu",
       512,
       "xxLyy | 16384@0+7>0:5 36@2+0>2='zho' 32@2+0>2=1 32@5+0>3",
       {"LAN"}},
      {"too long ends the pass",
       "ABCDE",
       "16384@0+5>0:5 32@0+0>0=1 32@3+0>3 32@3+0>3=1 32@4+0>4",
       "enu",
       2,
       "ABCDE | 16384@0+5>0:5 32@0+0>0=1 32@3+0>3 32@3+0>3=1 32@4+0>4",
       {}},
      {"nested begins: the inner one",
       "xxNONyy",
       "16384@0+7>0:7 32@2+0>2=1 32@2+0>2=1 32@5+0>5 32@6+0>6",
       "enu",
       512,
       "xxNONyy | 16384@0+7>0:7 32@2+0>2=1 32@2+0>2=1 32@5+0>5 32@6+0>6",
       {"NON"}},
      {"a begin at a position looked up",
       "xxNONyy",
       "16384@0+7>0:7 32@2+0>2=1 32@5+0>5 32@2+0>2=1 32@6+0>6",
       "enu",
       512,
       "xxNONyy | 16384@0+7>0:7 32@2+0>2=1 32@5+0>5 32@2+0>2=1 32@6+0>6",
       {"NON"}},
      {"argument in between abandons",
       "xxNONyy",
       "16384@0+7>0:7 32@2+0>2=1 5@3+0>3=4 32@5+0>5",
       "enu",
       512,
       "xxNONyy | 16384@0+7>0:7 32@2+0>2=1 5@3+0>3=4 32@5+0>5",
       {}},
      {"end at the begin",
       "xxNONyy",
       "16384@0+7>0:7 32@2+0>2=1 32@2+0>2",
       "enu",
       512,
       "xxNONyy | 16384@0+7>0:7 32@2+0>2=1 32@2+0>2",
       {}},
  };
  for (const MwCase &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    rig.udwlTable = rig.udwl.Table();
    // The second argument decides how the replacement is taken: 1 gives phonemes, 4 gives text.
    // SEG is text too and is told apart by its markup alone.
    rig.udwl.Add("ABC", 4, "Q");
    rig.udwl.Add("PHO", 1, "a b");
    rig.udwl.Add("SEG", 4, seg);
    // Only the first three letters of zhoX reach the new type 36 marker, which goes in front of
    // the begin mark at the same position.
    rig.udwl.Add("LAN", 4, "L", "zhoX");
    rig.langcode = c.langcode;
    rig.maxLookupLen = c.maxLookup;
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    EXPECT_EQ(rig.Pass(utois_ScanTextForMWRegions), 0u);
    EXPECT_EQ(rig.State(), c.expected);
    std::vector<std::string> words;
    // The lookups are compared as an ordered list, so a word asked for twice fails the row even
    // when the resulting block is right. This is what the rows with repeated begins rest on, since
    // NON is not found and the block stays the same either way.
    for (const auto &call : rig.udwl.calls) {
      words.push_back(call.word);
      EXPECT_EQ(call.variants, 1u);
      EXPECT_EQ(call.room, 512u);
    }
    EXPECT_EQ(words, c.lookups);
    rig.Close();
    EXPECT_EQ(rig.heap.LiveBlocks(), 0u);
  }
}

TEST(UtoiScanMultiword, DictionaryStateAndBuffers) {
  const std::string text = "xxABCyy", markers = "16384@0+7>0:7 32@2+0>2=1 32@5+0>5";
  {
    SCOPED_TRACE("no dictionary loaded: nothing looked up");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    rig.udwlTable = rig.udwl.Table();
    rig.udwl.available = 0;
    ASSERT_EQ(rig.Fill(text, markers), 0u);
    EXPECT_EQ(rig.Pass(utois_ScanTextForMWRegions), 0u);
    EXPECT_TRUE(rig.udwl.calls.empty());
  }
  {
    SCOPED_TRACE("the availability query fails");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    rig.udwlTable = rig.udwl.Table();
    // An error from the availability query ends the pass and comes back unchanged, unlike an error
    // from a single lookup, which the next block shows being absorbed.
    rig.udwl.availableResult = 0x8a802007;
    ASSERT_EQ(rig.Fill(text, markers), 0u);
    EXPECT_EQ(rig.Pass(utois_ScanTextForMWRegions), 0x8a802007u);
  }
  {
    SCOPED_TRACE("a failing lookup counts as not found");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    rig.udwlTable = rig.udwl.Table();
    // The entry exists, so the text could be replaced. That it stays as it was shows that the
    // lookup's result is checked before its answer is used.
    rig.udwl.Add("ABC", 4, "Q");
    rig.udwl.matchResult = 0x8a80200a;
    ASSERT_EQ(rig.Fill(text, markers), 0u);
    EXPECT_EQ(rig.Pass(utois_ScanTextForMWRegions), 0u);
    EXPECT_EQ(rig.Text(), text);
  }
  // The pass fails the same way whichever of its first three allocations is refused. When the
  // third one fails, the two buffers already obtained must still be released, which the heap count
  // at the end checks.
  for (long n : {1L, 2L, 3L}) {
    SCOPED_TRACE("buffer allocation " + std::to_string(n) + " fails");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    rig.udwlTable = rig.udwl.Table();
    ASSERT_EQ(rig.Fill(text, markers), 0u);
    // The editors are opened and the scan record is filled in by hand before the heap is armed.
    // The allocation that fails is then one made by the pass itself and not one of the setup.
    ASSERT_EQ(rig.OpenEditors(), 0u);
    UtoisScan s{rig.env.Handle(),  rig.env.Record(), rig.container, rig.text, rig.marks, 0,   rig.udwlTable,
                rig.udwl.Handle(), nullptr,          KX_HPCRE{},    "enu",    512,       512, 1};
    rig.heap.FailAt(n);
    EXPECT_EQ(utois_ScanTextForMWRegions(&s), 0x8d50200au);
    EXPECT_EQ(Publics(rig, KX_UTOI_MSG_NO_MEMORY), 1);
    rig.CloseEditors();
    rig.Close();
    EXPECT_EQ(rig.heap.LiveBlocks(), 0u);
  }
  {
    SCOPED_TRACE("a block without SYNC");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    rig.udwlTable = rig.udwl.Table();
    ASSERT_EQ(rig.Fill(text, "5@0+0>0 32@2+0>2=1 32@5+0>5"), 0u);
    EXPECT_EQ(rig.Pass(utois_ScanTextForMWRegions), 0x8d502000u);
  }
}

// The second stretch is marked at 7 and 9 in the input but traced as 5 and 7. ABC has become Q by
// then, which shortens the text by 2, and the pass works on the moved markers.
TEST(UtoiScanMultiword, TraceLines) {
  Rig rig(5);
  ASSERT_EQ(rig.Open(), 0u);
  rig.udwlTable = rig.udwl.Table();
  rig.udwl.Add("ABC", 4, "Q");
  ASSERT_EQ(rig.Fill("xxABCyyNO", "16384@0+9>0:9 32@2+0>2=1 32@5+0>5 32@7+0>7=1 32@9+0>9"), 0u);
  EXPECT_EQ(rig.Pass(utois_ScanTextForMWRegions, nullptr, 1), 0u);
  std::vector<std::string> lines;
  // Keeps only this scanner's lines. The search with rfind at position 0 is a test for the prefix,
  // so a line that merely contains the tag further on does not count.
  for (const auto &t : rig.env.log.Texts())
    if (t.module == "PP" && t.text.rfind("[UTOIS]", 0) == 0) lines.push_back(t.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[UTOIS] (scan for multiword in dict between text positions 2 and 5)",
                       "[UTOIS] (lookup User Dict for \"ABC\")",
                       "[UTOIS] (found User Dict entry \"Q\")",
                       "[UTOIS] (scan for multiword in dict between text positions 5 and 7)",
                       "[UTOIS] (lookup User Dict for \"NO\")",
                       "[UTOIS] (no (valid) User Dict entry found)",
                   }));
  EXPECT_EQ(rig.Text(), "xxQyyNO");
}

// ---- Patterns ----

struct PatternCase {
  const char *name;
  // Each pair is a regular expression and the type given to the regions it matches. Their order
  // matters, because the first pattern that matches at a position decides.
  std::vector<std::pair<std::string, TAMR_U32>> patterns;
  std::string text, markers, expected;
};

// At each offset the patterns are tried in turn, and when none matches the scan moves on by one
// whole character. An empty match settles its position too: with [0-9]* ahead of [a-z]+ on ab1,
// the first pattern matches nothing at 0 and at 1, so the letters are never offered to the second
// and only the 1 at offset 2 is typed. A region already present, like the one over 12 in ab12cd,
// is left alone and splits the text into separate stretches.
TEST(UtoiScanUntagged, PatternTyping) {
  const std::vector<std::pair<std::string, TAMR_U32>> az09 = {{"[a-z]+", 3}, {"[0-9]+", 4}};
  // Region positions are offset by the SYNC. With SYNC at source 10, the cd at text offset 5 gets
  // source position 15. With SYNC at text position 20, the new region starts at 20 and yet stands
  // behind the marker at 21, since sorting is left to utois_AlignMarkers. The accented character
  // is a literal of its own because a following 1 would extend its hex escape.
  const std::vector<PatternCase> cases = {
      {"patterns in order, a gap", az09, "ab12-cd", "16384@10+7>0:7",
       "16384@10+7>0:7 7i@10+2>0:2=3 7i@12+2>2:2=4 7i@15+2>5:2=3"},
      {"anchored at the scan offset", {{"[0-9]+", 4}}, "ab1", "16384@0+3>0:3", "16384@0+3>0:3 7i@2+1>2:1=4"},
      {"an empty match gives no region",
       {{"[0-9]*", 4}, {"[a-z]+", 3}},
       "ab1",
       "16384@0+3>0:3",
       "16384@0+3>0:3 7i@2+1>2:1=4"},
      {"stretches around a region", az09, "ab12cd", "16384@0+6>0:6 7i@2+2>2:2=14",
       "16384@0+6>0:6 7i@0+2>0:2=3 7i@2+2>2:2=14 7i@4+2>4:2=3"},
      {"a multi-byte character skipped whole",
       {{"[0-9]+", 4}},
       "\xc3\xa9"
       "1",
       "16384@0+3>0:3",
       "16384@0+3>0:3 7i@2+1>2:1=4"},
      {"no patterns: nothing typed", {}, "ab", "16384@0+2>0:2", "16384@0+2>0:2"},
      {"SYNC not at 0", az09, "ab", "16384@5+2>20:2 5@5+0>21", "16384@5+2>20:2 5@5+0>21 7i@5+2>20:2=3"},
  };
  for (const PatternCase &c : cases) {
    SCOPED_TRACE(c.name);
    Patterns p(c.patterns);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.OpenPcre(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    EXPECT_EQ(rig.Pass(utois_ScanUntaggedText, &p.set), 0u);
    EXPECT_EQ(rig.Markers(), c.expected);
    EXPECT_EQ(rig.Text(), c.text);  // the terminator is taken out again
    rig.ClosePcre();
    rig.Close();
    EXPECT_EQ(rig.heap.LiveBlocks(), 0u);
  }
}

TEST(UtoiScanUntagged, PcreFailures) {
  Patterns p({{"[a-z]+", 3}});
  {
    SCOPED_TRACE("out of match memory: 11002");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    // The handle is opened directly and not through OpenPcre, so that matching has no memory to
    // draw on and fails inside PCRE rather than for want of a handle.
    ASSERT_EQ(tts_kx_tamrek_pcre_ObjOpen(rig.env.Handle(), &rig.pcre), 0u);  // no pool set up
    ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2"), 0u);
    const TAMR_ERROR e = rig.Scan(&p.set);
    EXPECT_EQ(tts_kx_err_Cause(e), (TAMR_U32)KX_ERR_NO_MEMORY) << std::hex << e;
    EXPECT_EQ(Publics(rig, KX_UTOI_MSG_PCRE_NO_MEMORY), 1);
    // The scan writes a terminator into the text for matching, and it has to come out on the
    // failing path as well.
    EXPECT_EQ(rig.Text(), "ab");
    rig.ClosePcre();
  }
  {
    SCOPED_TRACE("another PCRE error: 11027 with its code");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2"), 0u);
    const TAMR_ERROR e = rig.Scan(&p.set);  // no PCRE handle
    EXPECT_TRUE(tts_kx_err_Failed(e));
    // This has to be an ASSERT: back() on an empty log below would be undefined behaviour.
    ASSERT_EQ(Publics(rig, KX_UTOI_MSG_PCRE_ERROR), 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", e);
    EXPECT_EQ(rig.env.log.Publics().back().Value("wzError"), hex);
    // The blocks are those the earlier passes left: no region typed.
    EXPECT_EQ(rig.State(), "ab | 16384@0+2>0:2");
  }
  {
    SCOPED_TRACE("a stored pattern outside its pool is refused before it runs");
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.OpenPcre(), 0u);
    ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2"), 0u);
    // A shallow copy, so the damaged entry replaces the table for this call only and p.set stays
    // intact. The set holds one pattern, so a single entry is enough.
    UtoiPatternSet bad = p.set;
    // Offsets into the pool run from 0 to poolSize - 1, which makes poolSize itself the smallest
    // one that lies outside.
    UtoiPattern entry{bad.poolSize, 3};
    bad.entries = &entry;
    EXPECT_EQ(rig.Scan(&bad), KX_PCRE_ERR_BAD_PATTERN);
    EXPECT_EQ(Publics(rig, KX_UTOI_MSG_PCRE_ERROR), 1);
    rig.ClosePcre();
  }
}

// The added regions carry no value. In the third row, regions at 2 to 4 and 6 to 7 of eight bytes
// leave gaps at 0, 4 and 7, each filled with its own length. Empty text still gets one region of
// length zero, so a block never leaves this pass without a region.
TEST(UtoiScanUnknown, GapsGetUndefinedRegions) {
  RunTable(utois_MarkUnknownRegions,
           {
               {"no region: the whole text", "abc", "16384@4+3>0:3", "16384@4+3>0:3 7i@4+3>0:3"},
               {"empty text", "", "16384@4+0>0", "16384@4+0>0 7i@4+0>0"},
               {"before, between and after", "abcdefgh", "16384@0+8>0:8 7i@2+2>2:2=3 7i@6+1>6:1=4",
                "16384@0+8>0:8 7i@0+2>0:2 7i@2+2>2:2=3 7i@4+2>4:2 7i@6+1>6:1=4 7i@7+1>7:1"},
               {"covered already", "ab", "16384@0+2>0:2 7i@0+2>0:2=3", "16384@0+2>0:2 7i@0+2>0:2=3"},
           });
}

// A phoneme region from 2 with length 4 covers 2 to 5. Markers at 3 and 5 move to 2, while the one
// at 6 is already outside and stays. Only the text position changes, the source position is kept.
// The sort must be stable, because markers at equal positions take effect in their order.
TEST(UtoiScanAlign, PhonemeRegionsAndOrder) {
  RunTable(utois_AlignMarkers, {
                                   {"markers inside phonemes go to the start", "abcdefgh",
                                    "16384@0+8>0:8 7@2+4>2:4=43 5@3+0>3 5@5+0>5 5@6+0>6",
                                    "16384@0+8>0:8 7@2+4>2:4=43 5@3+0>2 5@5+0>2 5@6+0>6"},
                                   {"a marker at the start does not end the walk", "abcdefgh",
                                    "16384@0+8>0:8 7@2+4>2:4=43 998i@2+4>2:4=43 5@4+0>4",
                                    "16384@0+8>0:8 7@2+4>2:4=43 998i@2+4>2:4=43 5@4+0>2"},
                                   {"sorted, equal positions keep their order", "abcdefgh",
                                    "16384@0+8>0:8 5@1+0>7 5@2+0>3 5@3+0>7 5@4+0>3",
                                    "16384@0+8>0:8 5@2+0>3 5@4+0>3 5@1+0>7 5@3+0>7"},
                               });
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  ASSERT_EQ(rig.Fill("ab", "5@0+0>0"), 0u);
  EXPECT_EQ(rig.Pass(utois_AlignMarkers), 0x8d502000u);
}

// ---- The whole scan ----

TEST(UtoiScan, WholeBlocks) {
  Patterns az({{"[a-z]+", 3}});
  struct Case {
    const char *name;
    // Null stands for having no patterns at all; the scan then succeeds and the text is covered by
    // undefined regions.
    const UtoiPatternSet *patterns;
    std::string text, markers, expected;
  };
  const std::vector<Case> cases = {
      {"no markers, no patterns: one undefined region", nullptr, "abc", "16384@0+3>0:3",
       "16384@0+3>0:3 7i@0+3>0:3"},
      {"empty text", nullptr, "", "16384@0+0>0", "16384@0+0>0 7i@0+0>0"},
      {"an external switch to 15 is typed by the patterns", &az.set, "ab", "16384@0+2>0:2 7@0+0>0=15",
       "16384@0+2>0:2 999@0+0>0=15 7i@0+2>0:2=3"},
      {"spell region kept, rest typed", &az.set, "ab cd", "16384@0+5>0:5 21@3+0>3='spell'",
       "16384@0+5>0:5 7i@0+2>0:2=3 7i@2+1>2:1 21@3+0>3='spell' 7i@3+2>3:2=14"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.OpenPcre(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    EXPECT_EQ(rig.Scan(c.patterns), 0u);
    EXPECT_EQ(rig.Markers(), c.expected);
    rig.ClosePcre();
  }
  Rig rig;
  ASSERT_EQ(rig.Open(), 0u);
  EXPECT_EQ(tts_kx_utois_ScanRegions(nullptr, KX_HSAFE{}, 0, rig.env.Handle(), nullptr, nullptr, KX_HPCRE{},
                                     "enu", 512, 512, 1),
            0x8d502007u);
}

// A failing scan leaves the blocks as some prefix of the passes made them,
// and leaks nothing.
TEST(UtoiScanFaults, EveryAllocation) {
  Patterns az({{"[a-z]+", 3}, {"[0-9]+", 4}});
  const std::string text = "ab PHO 12 cd", markers = "16384@0+12>0:12 32@3+0>3=1 32@6+0>6 21@10+0>10='spell'";
  // Must list the passes in the order the whole scan runs them. Otherwise the recorded states are
  // not the ones a failing scan can stop at.
  TAMR_ERROR (*const passes[])
  (UtoisScan *) = {utois_ScanTaggedText,   utois_ScanTextForSpell,   utois_ScanTextForMWRegions,
                   utois_ScanUntaggedText, utois_MarkUnknownRegions, utois_AlignMarkers};
  std::set<std::string> prefixes;
  std::string final;
  {
    Rig rig;
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.OpenPcre(), 0u);
    rig.udwlTable = rig.udwl.Table();
    rig.udwl.Add("PHO", 1, "p h o", "zho");
    ASSERT_EQ(rig.Fill(text, markers), 0u);
    // The untouched input counts as a prefix too: a scan that fails before its first change must
    // leave exactly this.
    prefixes.insert(rig.State());
    for (auto pass : passes) {
      ASSERT_EQ(rig.Pass(pass, &az.set), 0u);
      prefixes.insert(rig.State());
    }
    final = rig.State();
    rig.ClosePcre();
  }
  bool succeeded = false;
  std::set<std::string> leftAfterFailure;
  // Each round lets one more allocation through, until the scan needs no more than that and
  // succeeds. The bound of 200 only keeps a scan that never succeeds from looping for ever.
  for (long n = 1; n < 200 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    Rig rig(5);  // with the trace, whose copies fail too
    ASSERT_EQ(rig.Open(), 0u);
    ASSERT_EQ(rig.OpenPcre(), 0u);
    // Dictionary, text and patterns must be the same as in the reference run above, or no state
    // could be found among the prefixes.
    rig.udwlTable = rig.udwl.Table();
    rig.udwl.Add("PHO", 1, "p h o", "zho");
    ASSERT_EQ(rig.Fill(text, markers), 0u);
    // Every allocation from the n-th on fails: a trace line the scan could
    // not print does not hide the failures after it.
    rig.heap.FailFrom(n);
    const TAMR_ERROR e = rig.Scan(&az.set, 1);
    // The heap is restored before the state is read and the rig closed, so that neither meets the
    // injected failure.
    rig.heap.FailFrom(0);
    if (e == 0) {
      succeeded = true;
      EXPECT_EQ(rig.State(), final);
    } else {
      EXPECT_TRUE(tts_kx_err_Failed(e));
      EXPECT_EQ(prefixes.count(rig.State()), 1u) << rig.State();
      leftAfterFailure.insert(rig.State());
    }
    rig.ClosePcre();
    rig.Close();
    EXPECT_EQ(rig.heap.LiveBlocks(), 0u);
  }
  // Without this the loop could run out at its bound and the comparison with the final state would
  // never have been made.
  EXPECT_TRUE(succeeded);
  // Failures met the passes that change the blocks, not only the first.
  EXPECT_GE(leftAfterFailure.size(), 3u);
}

}  // namespace
