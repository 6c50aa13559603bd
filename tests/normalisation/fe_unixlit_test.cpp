// The literal-character component at stream level over a scripted literal
// dictionary: rows of text and markers in and out with the language runs,
// W&Z+ regions, single-character input, the shared counters, the depes
// glyphs, handles and fault sweeps.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_depes.h"
#include "frontend/normalisation/fe_unixlit.h"
#include "platform/objc.h"
#include "platform/utf8.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

// Added to curPos by M, while refPos stays relative to the sentence. Expected markers therefore
// print from 100 upwards, so a position that lost its base would show.
constexpr TAMR_U32 kBase = 100;
const std::string kPh = "\xc2\xa7";        // placeholder
const std::string kBr = "\xe2\x97\x84";    // group bracket
const std::string kGlyph = "\xe2\x96\x91";  // blank in a reading

// Fills either arg.str or arg.number, depending on whether a text is given. The text pointer is
// stored as it is, so the string must outlive the marker; the callers here pass string literals.
MarkerT M(TAMR_U32 type, TAMR_U32 rel, uint64_t number = 0, const char *text = nullptr) {
  MarkerT m{};
  m.type = type;
  m.curPos = kBase + rel;
  m.refPos = rel;
  if (text != nullptr)
    m.arg.str = const_cast<char *>(text);
  else
    m.arg.number = number;
  return m;
}

// SYNC over the text, then `extra` in position order.
std::vector<MarkerT> Sentence(const std::string &text, const std::vector<MarkerT> &extra = {}) {
  // The length counts bytes, not characters: "5 \xe2\x82\xac" gives 5. The extra markers are
  // appended as they come and not sorted, so the caller has to keep the position order.
  MarkerT sync = M(MARKER_SYNC, 0);
  sync.curLen = (TAMR_U32)text.size();
  std::vector<MarkerT> out{sync};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}


// Runs one component between a scripted dictionary and the fake counters. A test fills the
// dictionary, then calls Open, Start and Chunk in that order; Chunk leaves the text in outText and
// returns the markers as a short string.
class Unixlit {
 public:
  explicit Unixlit(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  ~Unixlit() {
    // The component closes first, while the object it was opened with is still registered. depes
    // is declared after env and so is destroyed before it, which is why its registration is
    // removed here, with both still alive.
    env.CloseComponents();
    // Open may have stopped at any step, so the record and its registry can be missing. The flag
    // makes sure that a registration which failed is not undone.
    if (depesRegistered && env.Record() != nullptr && env.Record()->pObjc != nullptr)
      tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_DEPES");
  }
  // Each step runs if the ones before it returned 0, so the first error is the one returned. The
  // component comes last because its opening already reads the dictionary, and parameters,
  // dictionary and counter object have to be in place by then.
  TAMR_ERROR Open(const std::vector<std::pair<std::string, std::string>> &params = {}) {
    TAMR_ERROR e = env.Open();
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    if (e == 0) e = env.RegisterDictionary();
    if (e == 0) {
      KxObjcObject o = depes.Object();
      e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_DEPES", &o);
      depesRegistered = e == 0;
    }
    if (e == 0) e = env.AddComponent(&tts_kx_fe_unixlit_GetInterface);
    return e;
  }
  // Text is the first input and the markers are added as a second one. The order of the two types
  // given to Start fixes the output numbers that Chunk uses: 0 for text, 1 for markers.
  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  KX_HSAFE H() const { return env.Object(0); }
  const IPipelineModule *T() const { return env.Table(0); }

  // Feeds text and markers, processes once and collects both outputs. An empty text or marker list
  // is not fed at all. Without a code pointer an error fails the test; with one it is handed to
  // the caller, which the fault sweep needs because errors are expected there.
  std::string Chunk(const std::string &text, const std::vector<MarkerT> &markers, TAMR_ERROR *code = nullptr) {
    TAMR_ERROR e = text.empty() ? 0 : env.Feed(text);
    if (e == 0 && !markers.empty())
      e = env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT)));
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    lastResult = result;
    outText = env.TakeBytes(0);
    // Drops one closing zero byte, so that the expected strings can be written without it.
    if (!outText.empty() && outText.back() == 0) outText.pop_back();
    return kxtest::PpMarkersShort(env.TakeMarkerTs(1));
  }
  // Looks for the part anywhere inside a logged text, not for a whole line.
  bool Logged(const std::string &part) const {
    for (const auto &t : env.log.Texts())
      if (t.text.find(part) != std::string::npos) return true;
    return false;
  }

  kxtest::PpEnv env;
  kxtest::FakeDepes depes;
  bool depesRegistered = false;
  std::string outText;
  TAMR_U32 lastResult = 0;
};

// The literal dictionary of the rows.
void Fill(kxtest::FakeDictionary &d) {
  // Keys are the UTF-8 bytes of the character in hex without a leading zero, so the tab is "9" and
  // the euro sign "e282ac". The fields between the bars are the normal reading, the reading under
  // spell and the language: "&" gives "and" in running text and "ampersand" when spelled.
  d.Add("utfunixlit", "26", kGlyph + "and" + kGlyph + "|" + kGlyph + "ampersand" + "|normal");  // &
  d.Add("utfunixlit", "e282ac", kGlyph + "euro" + kGlyph + "||normal");                        // €
  d.Add("utfunixlit", "25", "percent|per cent");                                              // %
  d.Add("utfunixlit", "2c", ",|comma");                                                       // ,
  d.Add("utfunixlit", "9", " ");                                                              // tab
  d.Add("utfunixlit", "2e", ".");                                                             // .
  d.Add("utfunixlit", "cebb", kGlyph + "lambda" + kGlyph + "||ell");                          // λ
  d.Add("utfunixlit", "2a", "");                                                              // * (no reading)
}

// Serves two table tests. PhoneticRegions leaves config empty and does not load it. In outMarkers
// S is a SYNC with position and length, L a language, T a SET_TN, P a SET_PHON and W a word
// marker.
struct Row {
  const char *name;
  std::vector<std::pair<std::string, std::string>> config;  // "fecfg" entries
  std::string text;
  std::vector<MarkerT> markers;
  std::string outText;
  std::string outMarkers;
};

// Lengths and positions follow the output bytes. "a&b" becomes "a and b", so the SYNC length goes
// from 3 to 7. In the row with the removed character, three bytes vanish and the word marker on
// "b" moves from offset 5 to 2, printed as W102. For "a%," under spell the sum is 1 + (3+8+3) +
// (3+5+3) = 26, as each group bracket takes three bytes.
TEST(FeUnixlit, CharacterRules) {
  // A SET_PHON argument is cut at the \x14 byte, so "x_y\x14orth" comes out as 'x_y'. Its
  // underscore separates two words, hence two placeholders with a blank, 2 + 1 + 2 = 5 bytes. In
  // the last row a blank is put between "ab" and " and ", and the new language starts on the
  // letter at 104, not on the blanks before it.
  const Row rows[] = {
      {"reading with blanks on both sides", {}, "a&b", Sentence("a&b"), "a and b", "S100:7 L100'normal'"},
      {"blank glyphs stay under spell", {}, "&", Sentence("&", {M(MARKER_SET_TN, 0, 0, "spell")}),
       kBr + kGlyph + "ampersand" + kBr, "S100:18 T100'spell' L100'normal'"},
      {"euro by its hex key", {}, "5 \xe2\x82\xac", Sentence("5 \xe2\x82\xac"), "5  euro ",
       "S100:8 L100'normal'"},
      {"a tab has the key 9", {}, "a\tb", Sentence("a\tb"), "a b", "S100:3 L100'normal'"},
      {"character without entry removed, later markers move back", {}, "a\xe2\x98\x83 b",
       Sentence("a\xe2\x98\x83 b", {M(MARKER_WORD, 5)}), "a b", "S100:3 L100'normal' W102"},
      {"empty reading removed", {}, "a*b", Sentence("a*b", {M(MARKER_WORD, 2)}), "ab", "S100:2 L100'normal' W101"},
      {"uselatin tags ascii words latin", {{"uselatin", "1"}}, "\xce\xbb ab",
       Sentence("\xce\xbb ab"), " lambda  ab", "S100:11 L100'ell' L109'latin'"},
      {"spell groups multi-character readings", {}, "a%,",
       Sentence("a%,", {M(MARKER_SET_TN, 0, 0, "spell")}), "a" + kBr + "per cent" + kBr + kBr + "comma" + kBr,
       "S100:26 T100'spell' L100'normal'"},
      {"spell:alphanumeric drops punctuation", {}, "a%,b",
       Sentence("a%,b", {M(MARKER_SET_TN, 0, 0, "spell:alphanumeric")}), "ab",
       "S100:2 T100'spell:alphanumeric' L100'normal'"},
      {"digits drops the comma", {}, "1,2", Sentence("1,2", {M(MARKER_SET_TN, 0, 0, "digits")}), "12",
       "S100:2 T100'digits' L100'normal'"},
      {"SET_PHON keeps placeholders, cut mode removes words", {}, "ab cd",
       Sentence("ab cd", {M(MARKER_SET_PHON, 0, 0, "x_y\x14orth")}), kPh + " " + kPh,
       "S100:5 L100'normal' P100'x_y'"},
      {"SET_PHON outputs keep their placeholder", {}, kPh + " " + kPh,
       Sentence(kPh + " " + kPh, {M(MARKER_SET_PHON, 0, 0, "x_y")}), kPh + " " + kPh,
       "S100:5 L100'normal' P100'x_y'"},
      {"SET_PHON on a blank moves to its word", {}, "a  ab", Sentence("a  ab", {M(MARKER_SET_PHON, 1, 0, "x")}),
       "a  ab", "S100:5 L100'normal' P103'x'"},
      {"blank between normal and latin readings", {{"uselatin", "1"}}, "ab&",
       Sentence("ab&"), "ab  and ", "S100:8 L100'latin' L104'normal'"},
  };
  // Heap, dictionary and component are new for each row, so entries and counters of one row cannot
  // reach the next.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    Unixlit u(heap);
    Fill(u.env.dictionary);
    // The switches must be in the dictionary before Open, since they are looked up while the
    // component opens.
    for (const auto &[k, v] : row.config) u.env.dictionary.Add("fecfg", k, v);
    ASSERT_EQ(u.Open(), 0u);
    ASSERT_EQ(u.Start(), 0u);
    EXPECT_EQ(u.Chunk(row.text, row.markers), row.outMarkers);
    EXPECT_EQ(u.outText, row.outText);
  }
}

// Without the switch a letter under spell passes through unchanged, as "a" does in the "a%," row
// above. With it the letters need entries too: "b" has the key 62 and gives "bee" between two
// brackets, 3 + 3 + 3 = 9 bytes.
TEST(FeUnixlit, LookupA2zLooksLettersUpInSpellMode) {
  kxtest::TestHeap heap;
  Unixlit u(heap);
  u.env.dictionary.Add("fecfg", "lookupa2z", "1");
  u.env.dictionary.Add("utfunixlit", "62", "bee");
  ASSERT_EQ(u.Open(), 0u);
  ASSERT_EQ(u.Start(), 0u);
  EXPECT_EQ(u.Chunk("ab", Sentence("ab", {M(MARKER_SET_TN, 0, 0, "spell")})), "S100:9 T100'spell' L100'normal'");
  // 'a' has no entry: looked up, it is dropped.
  EXPECT_EQ(u.outText, kBr + "bee" + kBr);
}

// The marker with 43 turns the text from its position into the argument of one SET_PHON, up to the
// marker with 15 or the end of the sentence. The text itself shrinks to one placeholder per word:
// in "say ab_cd now" the five bytes of "ab_cd" become 2 + 1 + 2, so the length stays 13. An
// escaped underscore, as in "ab\\T1\\_c", separates nothing and leaves one placeholder.
TEST(FeUnixlit, PhoneticRegions) {
  const Row rows[] = {
      {"two words joined by _", {}, "say ab_cd now",
       Sentence("say ab_cd now", {M(MARKER_SET_TYPE_OF_INPUT, 4, 43), M(MARKER_SET_TYPE_OF_INPUT, 9, 15)}),
       "say " + kPh + " " + kPh + " now", "S100:13 L100'normal' P104'ab_cd' T109'normal'"},
      {"final dot stays after the placeholders", {}, "say h@'lo .",
       Sentence("say h@'lo .", {M(MARKER_SET_TYPE_OF_INPUT, 4, 43)}), "say " + kPh + ".",
       "S100:7 L100'normal' P104'h@'lo'"},
      {"escapes do not count", {}, "ab\\T1\\_c",
       Sentence("ab\\T1\\_c", {M(MARKER_SET_TYPE_OF_INPUT, 0, 43)}), kPh, "S100:2 L100'normal' P100'ab\\T1\\_c'"},
      {"SET_LANG and SET_TN inside become SYNC", {}, "ab_cd",
       Sentence("ab_cd", {M(MARKER_SET_TYPE_OF_INPUT, 0, 43), M(MARKER_SET_LANG, 2, 0, "fra"),
                          M(MARKER_SET_TN, 3, 0, "spell")}),
       kPh + " " + kPh, "S100:5 L100'normal' P100'ab_cd' S100:0 S100:0"},
  };
  // The dictionary is left empty here. Plain ASCII letters need no entry, so "say" and "now" still
  // come through.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    Unixlit u(heap);
    ASSERT_EQ(u.Open(), 0u);
    ASSERT_EQ(u.Start(), 0u);
    EXPECT_EQ(u.Chunk(row.text, row.markers), row.outMarkers);
    EXPECT_EQ(u.outText, row.outText);
  }
}

// A sentence whose only non-blank character is "a" gets a spell and a normal SET_TN around it, at
// 100 and 102. The internal pipeline mode and a SET_PHON on the letter each suppress the pair; an
// explicit normal SET_TN does not, and stays in front of it.
TEST(FeUnixlit, SingleCharacterIsSpelled) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<MarkerT> extra;
    std::string markers;
  } cases[] = {
      {"wrapped", {}, {}, "S100:2 L100'normal' T100'spell' T102'normal'"},
      {"internal pipeline", {{"clcpppipelinemode", "internal"}}, {}, "S100:2 L100'normal'"},
      {"phonetic input", {}, {M(MARKER_SET_PHON, 1, 0, "@")}, "S100:2 L100'normal' P100'@'"},
      {"normal SET_TN keeps it", {}, {M(MARKER_SET_TN, 1, 0, "normal")},
       "S100:2 L100'normal' T100'normal' T100'spell' T102'normal'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap heap;
    Unixlit u(heap);
    ASSERT_EQ(u.Open(c.params), 0u);
    ASSERT_EQ(u.Start(), 0u);
    EXPECT_EQ(u.Chunk(" a ", Sentence(" a ", c.extra)), c.markers);
  }
}

// Both chunks pass through the same component, and the second starts again with its own language.
TEST(FeUnixlit, LanguageRuns) {
  kxtest::TestHeap heap;
  Unixlit u(heap);
  u.env.dictionary.Add("fecfg", "uselatin", "1");
  u.env.dictionary.Add("utfunixlit", "cebb", "l|l|ell");
  ASSERT_EQ(u.Open(), 0u);
  // The SET_LANG sits on the second character, byte 2. The inserted blank makes the output "l ll",
  // four bytes, and the marker lands at 102 with its name in lower case.
  ASSERT_EQ(u.Start(), 0u);
  // A SET_LANG in mid-word: a blank before it, SYNC in its place.
  EXPECT_EQ(u.Chunk("\xce\xbb\xce\xbb\xce\xbb", Sentence("\xce\xbb\xce\xbb\xce\xbb", {M(MARKER_SET_LANG, 2, 0, "FRA")})),
            "S100:4 L100'ell' L102'fra' S102:0");
  EXPECT_EQ(u.outText, "l ll");
  // One latin character makes the word latin.
  EXPECT_EQ(u.Chunk("\xce\xbb" "a \xce\xbb", Sentence("\xce\xbb" "a \xce\xbb")), "S100:4 L100'latin' L103'ell'");
  EXPECT_EQ(u.outText, "la l");
  // Index 2 of "la l" is the blank. It keeps the class of the word before it, so the next run
  // starts at 103.
  EXPECT_TRUE(u.Logged("LANGMAP[2] = sp [latin]"));
  EXPECT_TRUE(u.Logged("Markers OUT"));
}

// Value 1 is a shift added to the output positions, value 0 a running total of the growth. With a
// shift of 7 the word marker on "b" goes from offset 2 to 6 and prints as 100 + 6 + 7 = 113.
TEST(FeUnixlit, SharedCountersAndPendingMarkers) {
  kxtest::TestHeap heap;
  Unixlit u(heap);
  Fill(u.env.dictionary);
  ASSERT_EQ(u.Open(), 0u);
  ASSERT_EQ(u.Start(), 0u);
  u.depes.SetValue(1, 7);
  u.depes.SetValue(0, 3);
  EXPECT_EQ(u.Chunk("a&b", Sentence("a&b", {M(MARKER_WORD, 2)})), "S107:7 L107'normal' W113");
  EXPECT_EQ(u.depes.Value(0), 7u);  // 3 + 4 added
  // A sentence at position 0 resets the offset.
  u.depes.SetValue(1, 7);
  MarkerT sync = M(MARKER_SYNC, 0);
  // M has added the base, so the position is set back to 0 by hand to trigger the reset.
  sync.curPos = 0;
  sync.curLen = 1;
  EXPECT_EQ(u.Chunk("b", {sync}), "S0:1 L0'normal' T0'spell' T1'normal'");
  EXPECT_EQ(u.depes.Value(1), 0u);
  // Markers without text pass unchanged; more input is asked for.
  EXPECT_EQ(u.Chunk("", {M(MARKER_INSERT_PAUSE, 0, 9)}), "8@100");
  TAMR_U32 result = 0;
  // Called directly because nothing is fed this time; Chunk has already used up the marker.
  EXPECT_EQ(u.env.Process(0, &result), 0u);
  EXPECT_EQ(result, (TAMR_U32)KX_RESULTS_NONE_NEED_MORE_INPUT);
}

TEST(FeUnixlit, DepesGlyphsAreTheCodePage) {
  for (TAMR_U32 code = 0; code < 32; ++code) EXPECT_EQ(tts_kx_unixlit_GlyphCodePoint(code), UNICODE_TO_DEPES[code]);
  char b[8];
  // Starts at a value none of the calls should return, so a length that is not written would show.
  // The text is read with this length and not up to a zero byte.
  TAMR_U32 n = 9;
  ASSERT_EQ(tts_kx_unixlit_spec_depes_ascii_to_utf8_mapping(21, b, &n), 0u);
  EXPECT_EQ(std::string(b, n), kPh);
  ASSERT_EQ(tts_kx_unixlit_spec_depes_ascii_to_utf8_mapping(17, b, &n), 0u);
  EXPECT_EQ(std::string(b, n), kBr);
  ASSERT_EQ(tts_kx_unixlit_spec_depes_ascii_to_utf8_mapping(0, b, &n), 0u);
  EXPECT_EQ(n, 0u);
}

TEST(FeUnixlit, InterfaceAndHandles) {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_fe_unixlit_GetInterface(2, &t), 0x8a602001u);
  EXPECT_EQ(tts_kx_fe_unixlit_GetInterface(1, &t), 0u);
  // Points to a local variable instead of an opened object, so each entry point has to notice it
  // and return the same handle error.
  KX_HSAFE bad{&t, 1};
  TAMR_U32 r = 0;
  EXPECT_EQ(tts_kx_fe_unixlit_Process(bad, KX_HSAFE{}, &r), 0x8a602008u);
  EXPECT_EQ(tts_kx_fe_unixlit_ObjClose(bad), 0x8a602008u);
  EXPECT_EQ(tts_kx_fe_unixlit_ObjReopen(bad), 0x8a602008u);
  EXPECT_EQ(tts_kx_fe_unixlit_ProcessEnd(bad), 0x8a602008u);
  EXPECT_EQ(tts_kx_fe_unixlit_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x8a602007u);
  // A failing switch lookup fails the open.
  kxtest::TestHeap heap;
  Unixlit u(heap);
  // Set before Open, so it hits the lookups made while opening; the dictionary's own code must
  // come back unchanged.
  u.env.dictionary.FailWith(0x89802014);
  EXPECT_EQ(u.Open(), 0x89802014u);
}

// The object lives inside the lambda, so its destructor also runs after an opening that stopped
// halfway.
TEST(FeUnixlit, FaultSweepOfObjOpen) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Unixlit u(heap, 3);
        return u.Open();
      },
      100000, true);
}

TEST(FeUnixlit, FaultSweepOfProcess) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Unixlit u(heap, 5);
        Fill(u.env.dictionary);
        TAMR_ERROR e = u.Open();
        if (e == 0) e = u.Start();
        // Mixes dictionary readings, a language change in mid-word and a phonetic region in one
        // sentence. The euro sign takes three bytes and the lambda two, which puts "ab_cd" at 17
        // to 22.
        const std::string text = "a&b 5 \xe2\x82\xac \xce\xbb say ab_cd now";
        const auto in = Sentence(text, {M(MARKER_SET_LANG, 2, 0, "fra"), M(MARKER_SET_TYPE_OF_INPUT, 17, 43),
                                        M(MARKER_SET_TYPE_OF_INPUT, 22, 15)});
        // Passing &e keeps an injected failure from failing the test inside Chunk; the sweep
        // judges the code.
        if (e == 0) u.Chunk(text, in, &e);
        return e;
      },
      100000, true);
}

}  // namespace
