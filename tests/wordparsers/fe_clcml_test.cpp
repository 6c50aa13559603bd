// The mixed-language component: merging a stretch's foreign transcription
// (golden cases), the choice of a nested front end, the activation from
// "extclccfg" and the listened parameters, phonetic regions, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clcml_env.h"
#include "platform/paramc.h"

namespace {

using kxtest::ClcmlEnv;
using kxtest::FakeComponents;
using kxtest::Mk;
using kxtest::NestedFake;
using kxtest::NestedHeader;
using kxtest::Params;

// An "extclccfg" entry reads language+texttype=configuration, with "*" for any. This one sends
// German of any text type to the configuration "ged".
const Params kGed = {{"mlset", "enu,ged"}, {"extraesclang", "ged"}, {"extclccfg", "ged+*=ged"}};

// `fake` is built on `fakes` and so has to stay below it. Tests script `fake` after Open and
// before the sentence.
struct Mixed {
  FakeComponents fakes;
  NestedFake fake{fakes};
  ClcmlEnv env;
  explicit Mixed(kxtest::TestHeap &heap) : env(heap) {}
  // Writes one nested header for each name in `configs`. These must match the configurations that
  // "extclccfg" activates, or there is no header for the front end to open.
  TAMR_ERROR Open(const Params &params = kGed, const std::vector<std::string> &configs = {"ged"}) {
    for (const std::string &c : configs) {
      // "mp3" is the one configuration whose front end speaks English; the others get "ged".
      const std::string langcode = c == "mp3" ? "enu" : "ged";
      kxtest::AddNestedHeader(env.files, c, NestedHeader(c, {"fe/nested"}, {{"langcode", langcode}}));
    }
    env.env.dictionary.AnswerPunctuation({".", ",", "!", "?"});
    return env.Open(fakes, params);
  }
  std::string Param(const char *name) { return env.env.Param(name); }
  std::string Active() { return env.C()->pActive != nullptr ? env.C()->pActive : "<none>"; }
  // Looks up by configuration name, prefix included, and gives null when no front end is open for
  // it.
  ClcmlLanguageFE *FrontEnd(const char *config) {
    void *fe = nullptr;
    return tts_kx_zmitmap_Find(env.C()->frontEnds, config, &fe) == 0 ? static_cast<ClcmlLanguageFE *>(fe) : nullptr;
  }
};

// These four build the input markers. The same letters stand for them in the expected strings, so
// S(0, 15) is "S0:15" and L(6, "ged") is "L6'ged'".
MarkerT S(TAMR_U32 pos, TAMR_U32 len) { return Mk(MARKER_SYNC, pos, nullptr, len); }
MarkerT W(TAMR_U32 pos) { return Mk(MARKER_WORD, pos); }
MarkerT L(TAMR_U32 pos, const char *lang) { return Mk(MARKER_SET_LANG, pos, lang); }
MarkerT T(TAMR_U32 pos, const char *tn) { return Mk(MARKER_SET_TN, pos, tn); }

struct MergeCase {
  const char *name;
  Params params;
  std::vector<std::string> configs;
  std::function<void(NestedFake &)> script;
  std::string text;
  std::vector<MarkerT> markers;
  std::string outText, outMarkers;
};

}  // namespace

TEST(FeClcmlMerge, GoldenCases) {
  // Two entries with separate front ends: German in normal text goes to "ged", and a stretch of
  // type "mpthree" in whatever language to "mp3".
  const Params mp3 = {{"mlset", "enu,ged"}, {"extraesclang", "ged"}, {"extraesctn", "mpthree"},
                      {"extclccfg", "ged+normal=ged,*+mpthree=mp3"}};
  const auto germanWords = [](NestedFake &f) { f.phon = {{"guten", "gu:t@n"}, {"tag", "ta:k"}}; };
  // In the TYPE1 rows "zwei" has two transcribed parts, so three parts face two written words. The
  // dummy word with its space adds 3 bytes: the sentence goes from 16 to 19 and the markers behind
  // the stretch from 13 to 16. TYPE2 is the reverse, three written words for two transcriptions,
  // and swapping a blank for a hyphen leaves the length as it was.
  const std::vector<MergeCase> cases = {
      {"no transcription leaves the sentence untouched", kGed, {"ged"},
       [](NestedFake &f) { f.phon = {{"guten", ""}, {"tag", "_"}}; }, "hello guten tag",
       {S(0, 15), W(0), L(6, "ged"), W(6), W(12)}, "hello guten tag", "S0:15 W0 L6'ged' W6 W12"},
      {"SET_PHON at the stretch and SET_TN after it", kGed, {"ged"}, germanWords, "hello guten tag world",
       {S(0, 21), W(0), L(6, "ged"), W(6), W(12), L(16, "enu"), W(16)}, "hello guten tag world",
       "S0:21 W0 L6'ged' P6'gu:t@n_ta:k\x14' W6 W12 T16'normal' L16'enu' W16"},
      {"markers follow their renormalised words", kGed, {"ged"},
       [](NestedFake &f) {
         // The front end's own sentence text has one blank where the input has two. The text
         // shrinks by 1, so "tag" moves from 13 to 12 and "world" from 17 to 16.
         f.answer = [](const std::string &) {
           return kxtest::NestedAnswer{"guten tag", {{"guten", "gu:t@n", ""}, {"tag", "ta:k", ""}}};
         };
       },
       "hello guten  tag world", {S(0, 22), W(0), L(6, "ged"), W(6), W(13), L(17, "enu"), W(17)},
       "hello guten tag world", "S0:21 W0 L6'ged' P6'gu:t@n_ta:k\x14' W6 W12 T16'normal' L16'enu' W16"},
      {"TYPE1: a dummy word after the last word", kGed, {"ged"},
       [](NestedFake &f) { f.phon = {{"zwei", "tsvaI_tsvaI"}, {"drei", "draI"}}; }, "hi zwei drei bye",
       {S(0, 16), W(0), L(3, "ged"), W(3), W(8), L(13, "enu"), W(13)}, "hi zwei drei \xc2\xa7 bye",
       "S0:19 W0 L3'ged' P3'tsvaI_tsvaI_draI\x14' W3 W8 T16'normal' L16'enu' W16"},
      {"TYPE1: the dummy word goes before final punctuation", kGed, {"ged"},
       [](NestedFake &f) { f.phon = {{"zwei", "tsvaI_tsvaI"}, {"drei.", "draI"}}; }, "hi zwei drei. bye",
       {S(0, 17), W(0), L(3, "ged"), W(3), W(8), L(14, "enu"), W(14)}, "hi zwei drei \xc2\xa7. bye",
       "S0:20 W0 L3'ged' P3'tsvaI_tsvaI_draI\x14' W3 W8 T17'normal' L17'enu' W17"},
      {"TYPE2: the last words joined by hyphens", kGed, {"ged"},
       [](NestedFake &f) { f.phon = {{"eins", "aIns"}, {"zwei", "tsvaI"}, {"drei", ""}}; }, "hi eins zwei drei bye",
       {S(0, 21), W(0), L(3, "ged"), W(3), W(8), W(13), L(18, "enu"), W(18)}, "hi eins zwei-drei bye",
       "S0:21 W0 L3'ged' P3'aIns_tsvaI\x14' W3 W8 W13 T18'normal' L18'enu' W18"},
      {"SET_TN restores the text type in force", kGed, {"ged"}, germanWords, "hi guten bye",
       {S(0, 12), W(0), T(3, "spell"), L(3, "ged"), W(3), T(9, "normal"), L(9, "enu"), W(9)}, "hi guten bye",
       "S0:12 W0 T3'spell' L3'ged' P3'gu:t@n\x14' W3 T9'spell' T9'normal' L9'enu' W9"},
      {"mpthree: one SET_LANG and SET_PHON per language", mp3, {"ged", "mp3"},
       [](NestedFake &f) { f.languages = {{"hello", "enu"}, {"welt", "ged"}}; }, "play hello welt now",
       {S(0, 19), W(0), T(5, "mpthree"), W(5), W(11), T(16, "normal"), W(16)}, "play hello welt now",
       "S0:19 W0 T5'mpthree' P5'HELLO\x14' W5 T10'normal' L11'ged' P11'WELT\x14' W11 T16'mpthree' T16'normal' W16"},
      {"markers of surplus words go to the stretch end", kGed, {"ged"},
       [](NestedFake &f) {
         // Three written words become one. "abc" takes the marker at 3; the markers of "b" and "c"
         // have no word left and go to 7, where the stretch now ends, blank included.
         f.answer = [](const std::string &) { return kxtest::NestedAnswer{"abc", {{"abc", "abk", ""}}}; };
       },
       "hi a b c bye", {S(0, 12), W(0), L(3, "ged"), W(3), W(5), W(7), L(9, "enu"), W(9)}, "hi abc bye",
       "S0:10 W0 L3'ged' P3'abk\x14' W3 W7 W7 T7'normal' L7'enu' W7"},
      {"no sentence text keeps the written words", kGed, {"ged"},
       [](NestedFake &f) {
         f.answer = [](const std::string &) {
           kxtest::NestedAnswer a{"guten", {{"guten", "gu:t@n", ""}}};
           // Without a sentence text there is nothing to replace the written words with, so
           // "guten" stays and a blank is added behind it for the closing SET_TN at 9.
           a.noText = true;
           return a;
         };
       },
       "hi guten", {S(0, 8), W(0), L(3, "ged"), W(3)}, "hi guten ", "S0:9 W0 L3'ged' P3'gu:t@n\x14' W3 T9'normal'"},
  };
  for (const MergeCase &c : cases) {
    kxtest::TestHeap heap;
    Mixed m(heap);
    ASSERT_EQ(m.Open(c.params, c.configs), 0u) << c.name;
    // Scripted after Open; the fake looks at the script when the sentence runs.
    c.script(m.fake);
    // Must come before the two checks below: this call runs the sentence and fills `outText`.
    EXPECT_EQ(m.env.Sentence(c.text, c.markers), c.outMarkers) << c.name;
    EXPECT_EQ(m.env.outText, c.outText) << c.name;
    // The counter takes the net change in length. When the text shrinks, as from 12 to 10 bytes,
    // the difference wraps as an unsigned 32-bit number, and the cast makes the expected value
    // wrap in the same way.
    EXPECT_EQ(m.env.depes.Value(0), (TAMR_U32)(c.outText.size() - c.text.size())) << c.name;
  }
}

TEST(FeClcmlMerge, NestedInputCarriesLanguageAndTextTypeEscapes) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  ASSERT_EQ(m.Open(), 0u);
  m.env.Sentence("hi guten bye", {S(0, 12), W(0), T(3, "spell"), L(3, "ged"), W(3), T(9, "normal"), L(9, "enu")});
  // One run with the stretch alone: "hi" and "bye" are not sent, the blank after "guten" is
  // dropped, and the language escape comes before the text type.
  EXPECT_EQ(m.fake.inputs, (std::vector<std::string>{"\x1b\\lang=ged\\\x1b\\tn=spell\\guten"}));
}

TEST(FeClcml, WithoutConfigurationTextAndMarkersPassUnchanged) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  // "extclccfg" is absent, so the German stretch finds no front end even though its language is
  // listed.
  ASSERT_EQ(m.Open({{"mlset", "enu,ged"}, {"extraesclang", "ged"}}), 0u);
  EXPECT_EQ(m.Active(), "<none>");
  EXPECT_EQ(m.env.Sentence("hello guten tag", {S(0, 15), W(0), L(6, "ged"), W(6)}), "S0:15 W0 L6'ged' W6");
  EXPECT_EQ(m.env.outText, "hello guten tag");
  EXPECT_TRUE(m.fake.inputs.empty());
  // After the open both parameters exist with an empty value, although the test did not pass them.
  EXPECT_EQ(m.Param("extraesctn"), "");
  EXPECT_EQ(m.Param("lidvoiceswitch"), "");
}

TEST(FeClcml, PhoneticRegionsAreNeverSent) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  ASSERT_EQ(m.Open(), 0u);
  // Input-type markers toggle phonetic input; SET_PHON turns it on until SET_TN.
  m.env.Sentence("hi aa bb cc dd", {S(0, 14), L(0, "ged"), Mk(MARKER_SET_TYPE_OF_INPUT, 3, nullptr), W(3),
                                    Mk(MARKER_SET_TYPE_OF_INPUT, 6, nullptr), W(6), Mk(MARKER_SET_PHON, 9, "x"),
                                    W(9), T(12, "normal"), W(12)});
  // Each phonetic region splits the German text, so three runs remain, and each gets the language
  // escape again. "aa" and "cc" are missing.
  EXPECT_EQ(m.fake.inputs,
            (std::vector<std::string>{"\x1b\\lang=ged\\hi", "\x1b\\lang=ged\\bb", "\x1b\\lang=ged\\dd"}));
}

TEST(FeClcml, FailingNestedRunFailsTheSentence) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  ASSERT_EQ(m.Open(), 0u);
  // Fails the processing step of the nested component; its open and start still succeed.
  m.fakes.Get("fe/nested").processEx = [](int, KX_HSAFE, KX_HSAFE, TAMR_U32 *) -> TAMR_ERROR { return 0x8c902005; };
  TAMR_ERROR e = 0;
  // The error has to reach the caller, and neither markers nor text of the broken sentence may
  // come out.
  EXPECT_EQ(m.env.Sentence("hi guten", {S(0, 8), L(3, "ged")}, &e), "");
  EXPECT_EQ(e, 0x8c902005u);
  EXPECT_EQ(m.env.outText, "");
}

TEST(FeClcml, FrontEndChosenByPositionInTheActiveConfiguration) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  ASSERT_EQ(m.Open({{"mlset", "enu,ged"},
                    {"extraesclang", "ged"},
                    {"extraesctn", "mpthree,normal"},
                    {"extclccfg", "ged+normal=a,ged+*=b,*+mpthree=c,fra+*=d"}},
                   {"a", "b", "c"}),
            0u);
  // The "fra" entry is dropped because "extraesclang" does not list the language; that is why no
  // header for "d" is needed.
  EXPECT_EQ(m.Active(), "ged+normal=a,ged+*=b,*+mpthree=c,");
  EXPECT_EQ(m.FrontEnd("d"), nullptr);
  FeClcml *c = m.env.C();
  // The entries are tried from left to right and the first match wins: ged with "mpthree" gets
  // "b", as "ged+*" stands before "*+mpthree". Case does not matter, and "ged_lid" matches the
  // "ged" entries. Without a language the "mpthree" entry still matches.
  struct Case {
    const char *language, *type, *config;
  } cases[] = {{"ged", "normal", "a"},     {"GED", "Normal", "a"},   {"ged", "spell", "b"},
               {"ged_lid", "spell", "b"},  {"ged_lid", nullptr, "a"}, {"enu", "mpthree", "c"},
               {"ged", "mpthree", "b"},    {nullptr, "mpthree", "c"}, {"enu", "normal", nullptr},
               {nullptr, nullptr, nullptr}};
  for (const Case &k : cases) {
    ClcmlLanguageFE *want = k.config != nullptr ? m.FrontEnd(k.config) : nullptr;
    // Without this check a front end that failed to open would make `want` null, and a failed
    // search would then pass as correct.
    if (k.config != nullptr) {
      ASSERT_NE(want, nullptr) << k.config;
    }
    EXPECT_EQ(fe_clcml_loc_Find(c, k.language, k.type), want)
        << (k.language ? k.language : "-") << " " << (k.type ? k.type : "-");
  }
}

TEST(FeClcml, EntryForAnyLanguageEarlierInTheStringWins) {
  kxtest::TestHeap heap2;
  Mixed n(heap2);
  ASSERT_EQ(n.Open({{"mlset", "enu,ged"}, {"extraesclang", "ged"}, {"extraesctn", "normal"}, {"extclccfg", "*+normal=c,ged+*=b"}},
                   {"b", "c"}),
            0u);
  // Position decides, not how exact an entry is: "*+normal" comes first, so it beats "ged+*" for
  // normal text. "spell" does not fit it and falls through to the second entry.
  EXPECT_EQ(fe_clcml_loc_Find(n.env.C(), "ged_lid", "normal"), n.FrontEnd("c"));
  EXPECT_EQ(fe_clcml_loc_Find(n.env.C(), "ged_lid", "spell"), n.FrontEnd("b"));
}

TEST(FeClcml, ConfigurationPartsPrefixAndLanguageList) {
  {
    kxtest::TestHeap heap;
    Mixed m(heap);
    const std::string long254(254, 'x'), long255(255, 'x');
    // The 254-character name is within the limit, so it is just an unwanted language and reading
    // goes on to "ged+*=ged". The 255-character name stops the reading, so the valid
    // "ged+normal=ged" after it is not seen.
    ASSERT_EQ(m.Open({{"mlset", "enu,ged"},
                      {"extraesclang", "ged"},
                      {"extclccfg", long254 + "+*=ged," + "ged+*=ged," + long255 + "+*=ged,ged+normal=ged"}}),
              0u);
    // A part longer than 254 characters ends the list.
    EXPECT_EQ(m.Active(), "ged+*=ged,");
    EXPECT_EQ(m.Param("lidlanguages"), "enu,ged");
  }
  {
    kxtest::TestHeap heap;
    Mixed m(heap);
    ASSERT_EQ(m.Open({{"mlset", "enu,ged"}, {"extraesclang", "ged"}, {"feextcfgdataprefix", "pre/"},
                      {"extclccfg", "ged+*=ged"}},
                     {"pre/ged"}),
              0u);
    // The prefix becomes part of the configuration's name, both in the active string and as the
    // key of the front end.
    EXPECT_EQ(m.Active(), "ged+*=pre/ged,");
    EXPECT_NE(m.FrontEnd("pre/ged"), nullptr);
  }
  {
    kxtest::TestHeap heap;
    Mixed m(heap);
    // Not spoken by the voice, the main language, a malformed list: traced or reported, kept.
    ASSERT_EQ(m.Open({{"mlset", "enu,ged"}, {"extraesclang", "ged,fra,enu,g1d"}, {"extraesctn", "spell"},
                      {"extclccfg", "ged+spell=ged,fra+*=other"}}),
              0u);
    EXPECT_EQ(kxtest::CountPublic(m.env.env.log, 60003), 1);
    EXPECT_EQ(kxtest::CountPublic(m.env.env.log, 60002), 1);
    // The main language is put in front of the list as given, so "enu" appears twice and even
    // "g1d" stays.
    EXPECT_EQ(m.Param("lidlanguages"), "enu,ged,fra,enu,g1d");
    // An unsupported text type is still wanted when listed.
    EXPECT_EQ(m.Active(), "ged+spell=ged,");
  }
}

TEST(FeClcml, ActivationFollowsTheListenedParameters) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  // "extraesclang" is not set yet, so the entry is not wanted and no nested component is opened.
  ASSERT_EQ(m.Open({{"mlset", "enu,ged,fra"}, {"extclccfg", "ged+*=ged"}}), 0u);
  EXPECT_EQ(m.fakes.Count("ObjOpen fe/nested"), 0);
  ASSERT_EQ(m.env.env.SetParam("extraesclang", "ged"), 0u);
  EXPECT_EQ(m.fakes.Count("ObjOpen fe/nested"), 1);
  EXPECT_EQ(m.Active(), "ged+*=ged,");
  // Another language: the entry is no longer wanted and its front end closes.
  ASSERT_EQ(m.env.env.SetParam("extraesclang", "fra"), 0u);
  EXPECT_EQ(m.fakes.Count("ObjClose fe/nested"), 1);
  EXPECT_EQ(m.FrontEnd("ged"), nullptr);
  EXPECT_EQ(m.Active(), "");
  // A suppressed notification skips the activation once.
  ASSERT_EQ(m.env.env.SetParam("clcpreventhlpactivate", "yes"), 0u);
  ASSERT_EQ(m.env.env.SetParam("extraesclang", "ged"), 0u);
  // The component itself sets the flag back to "no", which limits the suppression to one
  // notification.
  EXPECT_EQ(m.Param("clcpreventhlpactivate"), "no");
  EXPECT_EQ(m.FrontEnd("ged"), nullptr);
  // Setting another listened parameter runs the activation again, and that now picks up the "ged"
  // which was stored but not acted on above.
  ASSERT_EQ(m.env.env.SetParam("extraesctn", "mpthree"), 0u);
  EXPECT_NE(m.FrontEnd("ged"), nullptr);
  // Voice switching does the language switching: nothing changes.
  ASSERT_EQ(m.env.env.SetParam("lidvoiceswitch", "YES"), 0u);
  ASSERT_EQ(m.env.env.SetParam("extraesclang", "fra"), 0u);
  // The old front end stays open even though "ged" is no longer listed; the upper-case "YES" is
  // accepted too.
  EXPECT_NE(m.FrontEnd("ged"), nullptr);
  // Reopen closes all and activates again (still under voice switching: none).
  const IPipelineModule *t = m.env.env.Table(0);
  ASSERT_EQ(t->pfObjReopen(m.env.env.Object(0)), 0u);
  EXPECT_EQ(m.FrontEnd("ged"), nullptr);
  EXPECT_EQ(m.Active(), "<none>");
}

TEST(FeClcml, NoFrontEndUnderVoiceSwitching) {
  kxtest::TestHeap heap;
  Mixed m(heap);
  Params p = kGed;
  // `p` is a copy, so the shared kGed stays as it is for the other tests.
  p.push_back({"lidvoiceswitch", "yes"});
  ASSERT_EQ(m.Open(p), 0u);
  EXPECT_EQ(m.FrontEnd("ged"), nullptr);
  // The activation is left so early that "lidlanguages" is not even created.
  EXPECT_EQ(m.Param("lidlanguages"), "<missing>");
}

TEST(FeClcml, VoiceSwitchingWithAMultilingualVoiceStillActivates) {
  kxtest::TestHeap heap;
  Mixed n(heap);
  Params p = kGed;
  p.push_back({"lidvoiceswitch", "yes"});
  // The only difference from the test before: with this parameter the voice switching no longer
  // holds back the front end.
  p.push_back({"voiceml", "yes"});
  ASSERT_EQ(n.Open(p), 0u);
  EXPECT_NE(n.FrontEnd("ged"), nullptr);
}

TEST(FeClcml, InterfaceAndBadHandles) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_clcml_GetInterface(2, &table), 0x8c902001u);
  EXPECT_EQ(tts_kx_fe_clcml_GetInterface(1, nullptr), KX_CLCML_ERR_INVALID_ARG);
  ASSERT_EQ(tts_kx_fe_clcml_GetInterface(0, &table), 0u);
  const auto *t = static_cast<const IPipelineModule *>(table);
  // A null place for the new object is reported with another code than the empty handles below.
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x8c902007u);
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(KX_HSAFE{}, KX_HSAFE{}, &result), 0x8c902008u);
  EXPECT_EQ(t->pfObjClose(KX_HSAFE{}), 0x8c902008u);
}

TEST(FeClcml, FaultSweepOverOpenAndOneSentence) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Mixed m(heap);
        m.env.env.log.SetLevel(3);
        TAMR_ERROR e = m.Open();
        if (e != 0) return e;
        // "zwei" gives two parts and "drei" one, so the run also goes through inserting the dummy
        // word and failures there are covered.
        m.fake.phon = {{"zwei", "tsvaI_tsvaI"}};
        // With &e an injected failure becomes the result of the run, which the sweep evaluates,
        // instead of a failed test.
        m.env.Sentence("hi zwei drei", {S(0, 12), W(0), L(3, "ged"), W(3), W(8)}, &e);
        return e;
      },
      100000, true);
}
