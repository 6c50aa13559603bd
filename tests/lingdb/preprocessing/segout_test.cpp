// The output of segmented text: the implementation's and the region
// normaliser's in-band tags, phonetic input, the language markers and the
// spaces before changes of text normalisation (golden table over the
// shaping), its public messages, and portions written by the component.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "wordpar_fixture.h"
#include "wparser_fixture.h"

using wpstest::SegRig;

namespace {

// One space and U+00A7, whose UTF-8 form is two bytes, so a placeholder takes three bytes. Two of
// them make a text of 6 with WORD markers at 1 and 4, each 2 long.
const std::string kPh = " \xC2\xA7";  // a placeholder word
// Three bytes, which is why the phonetic markers in the rows start at 3: with "a#b" and the
// closing \x1f the input is 3 + 3 + 1 = 7 bytes.
const std::string kPhonBeg = "\x1e\x2f\x2b";

// In the marker strings the pair after @ is the reference position and length in the input, and
// the pair after > is the position and length in the current text. Shaping changes the second pair
// as bytes come and go.
struct ShapeCase {
  const char *name;
  std::string text;
  const char *markers;
  std::string expectedText;
  const char *expectedMarkers;
  // Last in the struct so that a row can leave it out. One row sets "mnc": with the same input as
  // the row before it, it keeps the unknown language that "enu" drops.
  const char *langcode = "enu";
};

// A failed ASSERT returns from this function and so skips the remaining rows, while a failed
// EXPECT lets them run. SCOPED_TRACE names the row in either case.
void RunShapes(const std::vector<ShapeCase> &cases) {
  for (const ShapeCase &k : cases) {
    SCOPED_TRACE(k.name);
    SegRig r;
    ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data())), 0u);
    ASSERT_EQ(r.env.SetParam("langcode", k.langcode), 0u);
    ASSERT_EQ(r.Fill(k.text, k.markers), 0u);
    // Shaping is called on the parser directly, without the component around it, so the blocks can
    // be compared before anything is written out.
    ASSERT_EQ(tts_kx_wordpar_loc_asian_Shape(r.parser, 0), 0u);
    EXPECT_EQ(r.Text(), k.expectedText);
    EXPECT_EQ(r.Markers(), k.expectedMarkers);
  }
}

}  // namespace

TEST(SegmentedOutput, ShapeGolden) {
  // In the first row "c" moves from 5 to 3 because the tags around the words shrink to one space,
  // yet its reference 2+1 stays. In the 'normal' SET_TN row the setting stands two bytes into
  // "abcd" and covers input 2 to 9, so the word's reference 0+11 is divided at 9 into 0+9 and 9+2.
  // With 'digits' the WORD marker keeps 0+11 undivided.
  RunShapes({
      {"word tags become single spaces", "\x10" "ab\x11\x10" "c\x11", "16384@0+3>0:7 41i@0+2>1:2 41i@2+1>5:1", "ab c",
       "16384@0+3>0:4 1i@0+2>0:2 1i@2+1>3:1"},
      {"a latin tag becomes SET_LANG latin where it stood", "\x10x\x11\x1eL\x10" "ab\x11\x1f",
       "16384@0+3>0:10 41i@0+1>1:1 41i@1+2>6:2", "x ab",
       "16384@0+3>0:4 1i@0+1>0:1 36i@0+0>2='latin' 1i@1+2>2:2"},
      {"the D tag reads as latin, the native tag as normal", "\x1e" "D\x10" "a\x11\x1eP\x10" "b\x11",
       "16384@0+2>0:10 41i@0+1>3:1 41i@1+1>8:1", "a b",
       "16384@0+2>0:3 36i@0+0>0='latin' 1i@0+1>0:1 36i@0+0>2='normal' 1i@1+1>2:1"},
      {"W&Z+ input of two words: placeholders, SET_PHON, WORD markers and a SET_TN", kPhonBeg + "a#b\x1f",
       "16384@0+3>0:7 7i@0+3>3:3=43", kPh + kPh,
       "16384@0+3>0:6 34i@0+3>0='a#b' 1i@0+3>1:2 1i@0+3>4:2 21i@3+0>6='normal'"},
      {"two phonetic regions in a row each get their placeholders", kPhonBeg + "a#b\x1f" + kPhonBeg + "c\x1f",
       "16384@0+4>0:11 7i@0+3>3:3=43 7i@3+1>10:1=43", kPh + kPh + kPh,
       "16384@0+4>0:9 34i@0+3>0='a#b' 1i@0+3>1:2 1i@0+3>4:2 34i@3+1>6='c' 1i@3+1>7:2 21i@3+0>9='normal'"},
      {"an unknown language never reaches the output", "\x10" "ab\x11", "16384@0+2>0:4 36@0+0>0='unknown' 41i@0+2>1:2",
       "ab", "16384@0+2>0:2 999@0+0>0 1i@0+2>0:2"},
      {"an unknown language stays for MNC", "\x10" "ab\x11", "16384@0+2>0:4 36@0+0>0='unknown' 41i@0+2>1:2", "ab",
       "16384@0+2>0:2 36@0+0>0='unknown' 1i@0+2>0:2", "mnc"},
      {"a SET_TN glued to a word: a space, the word split", "\x10" "abcd\x11",
       "16384@0+11>0:6 41i@0+11>1:4 21@2+7>3='normal'", "ab cd",
       "16384@0+11>0:5 1i@0+9>0:2 21@2+7>3='normal' 1i@9+2>3:2"},
      {"a SET_TN selecting spelling: a space, the word not split", "\x10" "abcd\x11",
       "16384@0+11>0:6 41i@0+11>1:4 21@2+7>3='digits'", "ab cd",
       "16384@0+11>0:5 1i@0+11>0:2 21@2+7>3='digits'"},
  });
}

TEST(SegmentedOutput, PublicMessages) {
  struct Case {
    const char *name;
    std::string text;
    const char *markers;
    // Status and message are separate results: the first two rows report a message and still
    // return 0.
    TAMR_ERROR rc;
    TAMR_U32 message;
    std::string expectedText;
    const char *expectedMarkers;
  };
  const Case cases[] = {
      {"phonetic input past the text end: 1922, the translation cut short", kPhonBeg + "a#b",
       "16384@0+3>0:6 7i@0+3>3:9=43", 0, 1922, "a#b",
       "16384@0+3>0:3 7i@0+3>0:9=43"},
      {"phonetic input without a phonetic word: 1818, the marker dropped", kPhonBeg + "\x12" "a\x1f",
       "16384@0+2>0:6 7i@0+2>3:2=43", 0, 1818, "\x12" "a",
       "16384@0+2>0:2"},
      {"SET_PHON with an extension and no SET_TN: 1929", "\x10" "ab\x11",
       "16384@0+2>0:4 41i@0+2>1:2 34@2+0>3='x'[o/1]", 0x8d502000, 1929, "", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SegRig r;
    ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data())), 0u);
    ASSERT_EQ(r.Fill(k.text, k.markers), 0u);
    EXPECT_EQ(tts_kx_wordpar_loc_asian_Shape(r.parser, 0), k.rc);
    // Exactly one, so a message given twice for the same fault fails as well.
    EXPECT_EQ(r.Publics(k.message), 1);
    // The blocks are compared after success alone, which is why the failing row has empty
    // expectations.
    if (k.rc == 0) {
      EXPECT_EQ(r.Text(), k.expectedText);
      EXPECT_EQ(r.Markers(), k.expectedMarkers);
    }
  }
}

namespace {

// User dictionaries whose resource operations record what they get.
struct ResourceUdwl {
  // Static because the operations are plain functions in a table, with no object to hold a count.
  // Their values outlast a test, so a user has to reset them first.
  static int loads, unloads;
  static const char *const kTypes[];
  static TAMR_ERROR Types(KX_HSAFE, const char *const **types) {
    *types = kTypes;
    return 0;
  }
  static TAMR_ERROR Load(KX_HSAFE, const char *, const char *, const void *, size_t, KX_HSAFE, KX_HSAFE *res) {
    // The address of the counter serves as the handle's data, which lets Unload recognise it
    // without any allocation.
    ++loads;
    *res = KX_HSAFE{&loads, 5};
    return 0;
  }
  static TAMR_ERROR Unload(KX_HSAFE, KX_HSAFE res) {
    // Counted before the handle is judged: the count shows that the call arrived, the return value
    // that the handle came back unchanged.
    ++unloads;
    return res.pHandleData == &loads ? 0 : 0x8d502008u;
  }
};
int ResourceUdwl::loads = 0, ResourceUdwl::unloads = 0;
const char *const ResourceUdwl::kTypes[] = {"application/edct-bin-dictionary", nullptr};

}  // namespace

TEST(SegmentedOutput, ResourcesGoToTheUserDictionaries) {
  SegRig r;
  // A copy, so that three entries can be replaced while the rest of the fixture's table stays as
  // it was.
  IFeUdwl table = *r.udwl.Table();
  table.base.pfResourceTypes = ResourceUdwl::Types;
  table.base.pfResourceLoad = ResourceUdwl::Load;
  table.base.pfResourceUnload = ResourceUdwl::Unload;
  r.udwlTable = &table;
  r.component = true;
  ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data())), 0u);
  const IPipelineModule *t = r.env.Table(0);
  const KX_HSAFE h = r.env.Object(0);
  const char *const *types = nullptr;
  ASSERT_EQ(t->pfResourceTypes(h, &types), 0u);
  // Pointers are compared, not strings: the component has to pass on the dictionaries' own list.
  EXPECT_EQ(types, ResourceUdwl::kTypes);
  KX_HSAFE res{};
  ResourceUdwl::loads = ResourceUdwl::unloads = 0;
  ASSERT_EQ(t->pfResourceLoad(h, "application/edct-bin-dictionary", "u", nullptr, 0, KX_HSAFE{}, &res), 0u);
  EXPECT_EQ(ResourceUdwl::loads, 1);
  EXPECT_EQ(t->pfResourceUnload(h, res), 0u);
  EXPECT_EQ(ResourceUdwl::unloads, 1);
  // Incomplete arguments never reach the dictionaries.
  EXPECT_EQ(t->pfResourceLoad(h, nullptr, "u", nullptr, 0, KX_HSAFE{}, &res), 0x8d502007u);
  // The third argument and the data are both null here while the size is 3. The accepted load
  // above had null data too, but with "u" and a size of 0.
  EXPECT_EQ(t->pfResourceLoad(h, "a/b", nullptr, nullptr, 3, KX_HSAFE{}, &res), 0x8d502007u);
  EXPECT_EQ(ResourceUdwl::loads, 1);
  EXPECT_EQ(r.Publics(1923), 2);
}

// Portions through the component: the text with its NUL, the WORD markers
// with the input spans of their words, and the argument pool cut back.
TEST(SegmentedOutput, PortionsThroughTheComponent) {
  SegRig r;
  r.component = true;
  ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data())), 0u);
  r.env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
  ASSERT_EQ(r.env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}), 0u);
  // Two characters of three bytes, a blank and "ab" make 3 + 3 + 1 + 2 = 9 bytes, the 0+9 and 0:9
  // of the SYNC marker below.
  const std::string text = "\xe4\xb8\xad\xe6\x96\x87 ab";
  // The records point into the parsed list's strings.
  const std::vector<kxtest::PpMarker> list = kxtest::PpParseMarkers("16384@0+9>0:9 36@0+0>0='normal'");
  const std::vector<IntMarkerT> records = wptest::Records(list);
  auto *p = static_cast<PPWordParser *>(r.env.Object(0).pHandleData)->parser;
  // The second round feeds the same input again, so text, markers or pool entries left over from
  // the first would show.
  for (int portion = 0; portion < 2; ++portion) {
    SCOPED_TRACE(portion);
    ASSERT_EQ(r.env.Feed(text), 0u);
    ASSERT_EQ(r.env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT))), 0u);
    TAMR_U32 result = 0;
    ASSERT_EQ(r.env.Process(0, &result), 0u);
    const std::string out = r.env.TakeBytes(0);
    // Ten bytes, one more than the input, for the space put between the two characters. The NUL is
    // added separately because a string built from a plain literal stops at it.
    EXPECT_EQ(out, std::string("\xe4\xb8\xad \xe6\x96\x87 ab", 10) + std::string(1, '\0'));
    std::string words;
    for (const kxtest::PpMarker &m : r.env.TakeMarkerTs(1))
      if (m.type == MARKER_WORD) words += std::to_string(m.refPos) + "+" + std::to_string(m.refLen) + " ";
    // These are input positions: "ab" stands at 8 in the output but is reported at 7, where it was
    // fed.
    EXPECT_EQ(words, "0+3 3+3 7+2 ");
    DatacBlockView *pool = nullptr;
    ASSERT_EQ(tts_kx_datac_RequestBlock(p->container, WORDPAR_POOL_BLOCK, 1, &pool), 0u);
    EXPECT_EQ(pool->u16Length, p->poolMark);
  }
  EXPECT_EQ(r.env.EndSynthesis(), 0u);
}
