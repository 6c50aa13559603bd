// The Arabic sentence-parser component at stream level over the real
// dictionary service: a language without POS dictionary is transparent;
// spacing golden rows, standardising rules, diacritics and X/B/I letters,
// marker order, reopen, handles and fault sweeps. The POS parser is made
// active by "araparsermwspan" so no classifiers are needed.
#include "frontend/wordparsers/fe_araparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fake_depes.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "wordseg_fixture.h"

namespace {

using wstest::Mk;
using wstest::Sentence;
using wstest::Word;

// Lines of key, tab and value. The characters listed under "araparserspacedout" are set apart from
// words by spaces; ":" counts as punctuation within SMS text.
const std::string kActive =
    "araparsermwspan\t1\naraparsernumparts\t1\nnrpart_tn\t1\naraparserspacedout\t.,\naraparsersmspunc\t:\n";

// Runs the component in a pipeline with one extra input for markers. The calls go Open, Start,
// Run; parameters that the start should see are set between Open and Start.
class AraParser {
 public:
  explicit AraParser(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  // The component is closed first, while the FE_DEPES object and the dictionary service it was
  // opened with are still there. Unregistering is tied to the flag because Open may have failed
  // before the registration.
  ~AraParser() {
    env.CloseComponents();
    if (depesRegistered) tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_DEPES");
    dct.Close();
  }
  AraParser(const AraParser &) = delete;
  AraParser &operator=(const AraParser &) = delete;

  // `fecfg` lines (and further "[name]" blocks) of the main dictionary.
  TAMR_ERROR Open(const std::string &fecfg = kActive) {
    // The dictionary files must exist before the environment and the dictionary service open.
    kxtest::AddDctLkpFiles(env.files, "[ntscfg]\nnts_enu\tx\n", fecfg);
    TAMR_ERROR e = env.Open();
    if (e == 0) e = dct.Open(env.Handle());
    if (e != 0) return e;
    KxObjcObject o = depes.Object();
    e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_DEPES", &o);
    // Noted before the component is added, so that the destructor also unregisters the object when
    // AddComponent fails.
    depesRegistered = e == 0;
    if (e == 0) e = env.AddComponent(&tts_kx_fe_ara_parser_GetInterface);
    return e;
  }
  // The order of the two formats fixes the output numbers that Run reads: 0 is the text, 1 the
  // markers.
  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  FeAraParser *Object() const { return static_cast<FeAraParser *>(env.Object(0).pHandleData); }

  // Sends one sentence through the component, leaves the text in `outText` and returns the markers
  // in compact form, where "W4:3r4/3" is a WORD at 4 with length 3. The first error skips the
  // later steps; without `code` it fails the test.
  std::string Run(const std::string &text, const std::vector<MarkerT> &markers, TAMR_ERROR *code = nullptr) {
    // The text goes in with a final zero byte. It is appended as a one-character string, since a
    // "\0" literal would add nothing.
    TAMR_ERROR e = env.Feed(text + std::string(1, '\0'));
    if (e == 0 && !markers.empty())
      e = env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT)));
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    if (code != nullptr)
      *code = e;
    else
      EXPECT_EQ(e, 0u);
    outText = env.TakeBytes(0);
    // Takes off one closing zero byte, so that `outText` compares with plain strings.
    if (!outText.empty() && outText.back() == 0) outText.pop_back();
    return wstest::Short(env.TakeMarkerTs(1));
  }
  // Counts the log entries that contain `part`; an entry with several occurrences counts once.
  size_t Logged(const std::string &part) const {
    size_t n = 0;
    for (const auto &t : env.log.Texts()) n += t.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  kxtest::PpEnv env;
  kxtest::DctLkpShared dct;
  kxtest::FakeDepes depes;
  bool depesRegistered = false;
  std::string outText;
};

// The words of a text: a WORD marker per blank-separated run.
std::vector<MarkerT> Words(const std::string &text) {
  std::vector<MarkerT> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    // Punctuation stays in the word it touches: "bd.  cd" gives the words (0,3) and (5,2).
    out.push_back(Word((TAMR_U32)i, (TAMR_U32)(j - i)));
    i = j;
  }
  return out;
}

TEST(FeAraParser, WithoutPosDictionaryTheComponentIsTransparent) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  // No "araparsermwspan" and no POS dictionary here, so the parser stays inactive.
  ASSERT_EQ(a.Open("araparsernumparts\t1\n"), 0u);
  EXPECT_EQ(a.Object()->active, 0u);
  ASSERT_EQ(a.Start(), 0u);
  const std::string text = "ab  cd.";
  // The readers see the input writer's streams: nothing was changed.
  EXPECT_EQ(a.Run(text, Sentence(text, Words(text))), "2@0:7 W0:2r0/2 W4:3r4/3");
  // An active parser would cut the double space and set the full stop apart, as the rows of the
  // next test show.
  EXPECT_EQ(a.outText, text);
}

struct SpacingRow {
  const char *name;
  std::string text;
  std::vector<MarkerT> extra;  // besides one WORD per word
  std::string out;
};

// Each row gets its own heap and component. An untouched region does not stop the closing space:
// in "a  b. c" the double space and the full stop survive up to 5, where SPELL ends, and a space
// is still added at the end.
TEST(FeAraParser, Sanitising) {
  const SpacingRow rows[] = {
      {"double spaces cut, final space added", "bd  cd", {}, "bd cd "},
      {"one leading space stays", "  bd", {}, " bd "},
      {"trailing spaces cut to one", "bd   ", {}, "bd "},
      {"punctuation after a word and before a space", "bd. cd", {}, "bd . cd "},
      {"punctuation ending the text", "bd cd.", {}, "bd cd . "},
      {"punctuation before a word", ",bd cd", {}, ", bd cd "},
      {"punctuation after a digit stays", "12. bd", {}, "12. bd "},
      {"punctuation after the placeholder stays", "bd \xc2\xa7. cd", {}, "bd \xc2\xa7. cd "},
      {"text ending in placeholder and punctuation gets no final space", "bd \xc2\xa7.", {}, "bd \xc2\xa7."},
      {"SMS punctuation keeps the punctuation after it",
       "bd:. cd",
       {Mk(MARKER_SET_TN, 0, 0, "sms")},
       "bd:. cd "},
      {"outside SMS it does not", "bd:. cd", {}, "bd: . cd "},
      {"spelled text untouched",
       "a  b. c",
       {Mk(MARKER_SET_TN, 0, 0, "SPELL"), Mk(MARKER_SET_TN, 5, 0, "normal")},
       "a  b. c "},
      {"a SET_TN marker keeps the spaces at it", "bd  cd", {Mk(MARKER_SET_TN, 3, 0, "normal")}, "bd  cd "},
      {"no space before punctuation after SET_PHON", "bd. cd", {Mk(MARKER_SET_PHON, 0, 0, "x")}, "bd. cd "},
  };
  for (const SpacingRow &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    AraParser a(heap);
    ASSERT_EQ(a.Open(), 0u);
    ASSERT_EQ(a.Start(), 0u);
    std::vector<MarkerT> m = Words(row.text);
    // The extra markers go in front of the words, so the list is not in order of position: in the
    // SPELL row a SET_TN at 5 comes before the WORD at 0.
    m.insert(m.begin(), row.extra.begin(), row.extra.end());
    a.Run(row.text, Sentence(row.text, m));
    EXPECT_EQ(a.outText, row.out);
    // The log shows the text right after sanitising, while `outText` is the final one. The bars
    // make leading and trailing spaces part of the comparison.
    EXPECT_EQ(a.Logged("sanitised: |" + row.out + "|"), 1u);
  }
}

TEST(FeAraParser, SeparatedPunctuationBecomesAWordAndMarkersFollow) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(a.Start(), 0u);
  // 7 bytes become 8: one of the two spaces is cut, one is added before the full stop and one at
  // the end. The input's words "bd." and "cd" come out as three.
  const std::string text = "bd.  cd";
  const std::string out = a.Run(text, Sentence(text, Words(text)));
  EXPECT_EQ(a.outText, "bd . cd ");
  // The parser writes the WORD markers again (without current lengths).
  EXPECT_EQ(out, "2@0:8 W0:0r0/2 W3:0r3/1 W5:0r5/2");
}

TEST(FeAraParser, StandardisingRules) {
  // Rule 1 has no key (an empty rule), rule 2 changes the length and is
  // skipped, rule 3 replaces its pattern by itself (the search goes on
  // after each replacement).
  const std::string rules =
      "araparsernumstandardize\t4\naraparserstandardize0\tdd_bb\n"
      "araparserstandardize2\tc_dd\naraparserstandardize3\tb_b\n";
  struct Row {
    const char *name;
    std::string text;
    std::vector<MarkerT> extra;
    std::string out;
  };
  const Row rows[] = {
      {"every occurrence, left to right", "ddd cdd", {}, "bbd cbb "},
      {"a Latin word keeps its spelling", "ddd cdd", {Mk(MARKER_SET_LANG, 4, 0, "latin")}, "bbd cdd "},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    AraParser a(heap);
    // The rules extend the same block as kActive, as the text before them names no new one.
    ASSERT_EQ(a.Open(kActive + rules), 0u);
    ASSERT_EQ(a.Start(), 0u);
    // Of the four announced rules two are usable: number 1 has no key and number 2 would turn one
    // character into two.
    EXPECT_EQ(a.Object()->nRules, 2u);
    EXPECT_EQ(a.Logged("standardising rule araparserstandardize2 skipped"), 1u);
    std::vector<MarkerT> m = Words(row.text);
    m.insert(m.begin(), row.extra.begin(), row.extra.end());
    a.Run(row.text, Sentence(row.text, m));
    // The rules run over the whole text, Latin words included, so this line is the same for both
    // rows. The Latin word gets its own spelling back in the later normalising step, which the
    // next line checks.
    EXPECT_EQ(a.Logged("standardised: |bbd cbb |"), 1u);
    EXPECT_EQ(a.Logged("normalised: |" + row.out + "|"), 1u);
  }
}

// A record holds a removed or mapped letter with its offset in the stripped text. In "ktb Al " the
// three a's of "kataba" belonged at 1, 2 and 3, X was mapped to A at 4, and the u stood before the
// l at 5.
TEST(FeAraParser, DiacriticsAndXbiLettersOfUndiacritisedWords) {
  struct Row {
    const char *name;
    std::string text;
    std::vector<MarkerT> extra;
    std::string normalised;
    std::vector<std::string> records;
  };
  const Row rows[] = {
      {"diacritics removed, X/B/I mapped",
       "kataba Xul",
       {},
       "ktb Al ",
       {"(1,a)", "(2,a)", "(3,a)", "(4,X)", "(5,u)"}},
      {"a diacritised region keeps them",
       "kataba Xul",
       {Mk(MARKER_SET_TYPE_OF_INPUT, 0, 0, nullptr, 60)},
       "kataba Xul ",
       {}},
      {"Latin and spelled words keep them",
       "kataba Xul",
       {Mk(MARKER_SET_LANG, 0, 0, "latin"), Mk(MARKER_SET_LANG, 7, 0, "normal"),
        Mk(MARKER_SET_TN, 7, 0, "spell")},
       "kataba Xul ",
       {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    AraParser a(heap);
    ASSERT_EQ(a.Open(), 0u);
    ASSERT_EQ(a.Start(), 0u);
    std::vector<MarkerT> m = Words(row.text);
    m.insert(m.begin(), row.extra.begin(), row.extra.end());
    a.Run(row.text, Sentence(row.text, m));
    EXPECT_EQ(a.Logged("normalised: |" + row.normalised + "|"), 1u);
    // Also checks that a text which keeps its letters gives a count of 0.
    EXPECT_EQ(a.Logged("Identified " + std::to_string(row.records.size()) + " Diacritics"), 1u);
    for (const auto &r : row.records) EXPECT_EQ(a.Logged(r), 1u) << r;
  }
}

TEST(FeAraParser, MarkersMoveWithRemovedDiacritics) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  ASSERT_EQ(a.Open("araparsermode\t1\n" + kActive), 0u);
  ASSERT_EQ(a.Start(), 0u);
  const std::string text = "kataba ktb";
  const std::string out =
      a.Run(text, Sentence(text, {Word(0, 6), Mk(MARKER_SET_TN, 7, 0, "normal"), Word(7, 3)}));
  EXPECT_EQ(a.Logged("normalised: |ktb ktb |"), 1u);
  // Three vowels are removed before the SET_TN marker at 7, so it has to appear at 4.
  EXPECT_NE(out.find("21@4:0"), std::string::npos) << out;
}

// A sentence of one word (besides one-byte punctuation) is looked up as an
// isolated word.
TEST(FeAraParser, SingleWordSentencesUseTheIsolatedWordDictionary) {
  struct Row {
    std::string text, out;
  };
  // In "btk ." the full stop has a WORD marker of its own, yet the sentence still counts as a
  // single word.
  const Row rows[] = {
      {"btk", "bataka "}, {"btk .", "bataka . "}, {"btk btk", "butuk butuk "}, {". btk ,", ". bataka , "}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    kxtest::TestHeap heap;
    AraParser a(heap);
    // Both dictionaries hold the same key with different values, so the output tells which one
    // answered: "bataka" is the isolated word, "butuk" the general one.
    ASSERT_EQ(a.Open(kActive + "[isolatedword]\nbtk\tbataka\n[tn]\nbtk\tbutuk\n"), 0u);
    ASSERT_EQ(a.Start(), 0u);
    a.Run(row.text, Sentence(row.text, Words(row.text)));
    EXPECT_EQ(a.outText, row.out);
  }
}

TEST(FeAraParser, MarkersSortedExceptThoseAtTheSentenceStart) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(a.Start(), 0u);
  const std::string text = "bd cd ef";
  // The list is out of order: the marker at 6 comes before the one at 3, and the word at 0 after
  // both.
  const auto in = Sentence(text, {Mk(MARKER_SET_TN, 6, 0, "normal"), Mk(MARKER_SET_TN, 3, 0, "normal"),
                                  Word(0, 2), Mk(MARKER_INSERT_PAUSE, 3), Word(3, 2), Word(6, 2)});
  const std::string out = a.Run(text, in);
  EXPECT_EQ(out, "2@0:9 W0:0r0/2 21@3:0 8@3:0 W3:0r3/2 21@6:0 W6:0r6/2");
  // The order itself, before the parser writes its WORD markers again.
  std::vector<MarkerT> m = in;
  // The WORD at 0 keeps its place, index 3 in the list, and the others are sorted around it. The
  // three markers at 3 keep the order they came in: SET_TN, pause, WORD.
  tts_kx_araparser_loc_SortMarkers(m.data(), (TAMR_U32)m.size());
  std::string order;
  for (const MarkerT &x : m)
    order += std::to_string(x.type) + "@" + std::to_string(x.curPos - wstest::kBase) + " ";
  EXPECT_EQ(order, "2@0 21@3 8@3 1@0 1@3 21@6 1@6 ");
}

// Markers past the text end or before the sentence's own marker.
TEST(FeAraParser, MarkersThatDoNotFitTheText) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(a.Start(), 0u);
  const std::string text = "bd.  c, ";
  // Positions in a marker are absolute, counted from wstest::kBase. Setting curPos directly puts
  // this word before the sentence.
  MarkerT before = Word(0, 2);
  before.curPos = 1;
  // The text has 8 bytes, so the length 300 and the positions 50, 70 and 90 all lie beyond it.
  const auto in = Sentence(text, {Word(0, 300), Mk(MARKER_SET_TN, 50, 0, "spell"), Word(70, 2),
                                  Mk(MARKER_SET_PHON, 90, 0, "x"), before, Mk(MARKER_SET_TN, 4, 0, "sms")});
  TAMR_ERROR e = 0;
  a.Run(text, in, &e);
  // What is asked for is that the run succeeds and gives some text; the exact result is left open.
  EXPECT_EQ(e, 0u);
  EXPECT_FALSE(a.outText.empty());
}

TEST(FeAraParser, CounterZeroGetsTheNetGrowth) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  ASSERT_EQ(a.Open(), 0u);
  ASSERT_EQ(a.Start(), 0u);
  // Starting from 10 shows that the component adds to the counter instead of setting it: the text
  // grows from 7 to 8 bytes, so 11 is expected.
  a.depes.SetValue(0, 10);
  const std::string text = "bd.  cd";
  a.Run(text, Sentence(text, Words(text)));
  EXPECT_EQ(a.outText, "bd . cd ");
  EXPECT_EQ(a.depes.Value(0), 11u);
}

TEST(FeAraParser, ReopenDecidesActivityAnew) {
  kxtest::TestHeap heap;
  AraParser a(heap);
  ASSERT_EQ(a.Open("araparsernumparts\t1\nnrpart_tn\t1\n[frapos]\nab\tN\n"), 0u);
  ASSERT_EQ(a.env.SetParam("araparsergetfv", "1"), 0u);
  // The pointer is kept over both reopens, which change this object in place.
  FeAraParser *c = a.Object();
  EXPECT_EQ(c->active, 0u);
  ASSERT_EQ(a.env.SetParam("langcode", "fra"), 0u);
  ASSERT_EQ(a.env.Table(0)->pfObjReopen(a.env.Object(0)), 0u);
  // The POS dictionary's name is built from the language code: "fra" leads to the "frapos" block
  // given above. For "enu" there is no such block, so the second reopen must drop the map and turn
  // the parser off.
  EXPECT_EQ(c->active, 1u);
  EXPECT_NE(c->parser->posMap, nullptr);
  EXPECT_STREQ(c->parser->posDictName, "frapos");
  ASSERT_EQ(a.env.SetParam("langcode", "enu"), 0u);
  ASSERT_EQ(a.env.Table(0)->pfObjReopen(a.env.Object(0)), 0u);
  EXPECT_EQ(c->active, 0u);
  EXPECT_EQ(c->parser->posMap, nullptr);
}

TEST(FeAraParser, HandlesAndInterface) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_ara_parser_GetInterface(2, &table), KX_ARAPARSER_ERR_NOT_SUPPORTED);
  ASSERT_EQ(tts_kx_fe_ara_parser_GetInterface(0, &table), 0u);
  // The check value is right and the data pointer null, so the pointer alone must get the handle
  // refused.
  const KX_HSAFE bad{nullptr, KX_ARAPARSER_CHECK};
  TAMR_U32 result = 0;
  EXPECT_EQ(fe_ara_parser_ObjClose(bad), KX_ARAPARSER_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_ara_parser_ObjReopen(bad), KX_ARAPARSER_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_ara_parser_ProcessStart(bad, KX_HSAFE{}), KX_ARAPARSER_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_ara_parser_Process(bad, KX_HSAFE{}, &result), KX_ARAPARSER_ERR_INVALID_HANDLE);
  EXPECT_EQ(tts_kx_fe_ara_parser_ProcessEnd(bad), KX_ARAPARSER_ERR_INVALID_HANDLE);
  // The missing place for the result is reported as a bad argument, although both handles are
  // empty too.
  EXPECT_EQ(tts_kx_fe_ara_parser_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), KX_ARAPARSER_ERR_INVALID_ARG);
}

TEST(FeAraParser, EmptyInputReportsNeedMoreInput) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    kxtest::TestHeap heap;
    AraParser a(heap);
    ASSERT_EQ(a.Open(), 0u);
    if (nested) {
      // Has to be set before Start. It is the value that a nested front end gives its own
      // pipeline.
      ASSERT_EQ(a.env.SetParam("clcpppipelinemode", "internal"), 0u);
    }
    ASSERT_EQ(a.Start(), 0u);
    // 99 is neither of the expected answers, so a call that leaves the result unwritten is
    // noticed.
    TAMR_U32 result = 99;
    EXPECT_EQ(a.env.Process(0, &result), 0u);
    EXPECT_EQ(result, nested ? (TAMR_U32)KX_RESULTS_FULL : (TAMR_U32)KX_RESULTS_NONE_NEED_MORE_INPUT);
  }
}

TEST(FeAraParser, FaultSweepOfObjOpen) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        // When Open stops half way, the fixture's destructor closes what had been opened up to
        // then.
        AraParser a(heap, 3);
        return a.Open();
      },
      100000, true);
}

TEST(FeAraParser, FaultSweepOfProcess) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        AraParser a(heap, 5);
        TAMR_ERROR e = a.Open(kActive + "araparsernumstandardize\t1\naraparserstandardize0\taa_bb\n");
        if (e == 0) e = a.Start();
        // One sentence for many paths: vowels to remove, a full stop and a comma to set apart, a
        // double space, an X to map and "aa" for the standardising rule.
        const std::string text = "kataba.  Xaa ,cd";
        // Passing &e keeps Run from reporting an injected failure as a test failure; the sweep
        // gets it as the return value.
        if (e == 0) a.Run(text, Sentence(text, Words(text)), &e);
        return e;
      },
      100000, true);
}

}  // namespace
