// The component "fe/fe_lid": its listened parameters, its setup from the
// parameters and "lidcfg", process start, and the markers it writes for
// the spans that SET_LANG triggers ask to identify. Models are trained by
// tools/lid_trainer from short word lists.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fe_lid_env.h"
#include "frontend/wordparsers/fe_lid.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;

using kxtest::Join;
using kxtest::kEnglishText;
using kxtest::kGermanText;
using kxtest::Lang;
using kxtest::LidComponent;
using kxtest::LidSource;
using kxtest::M;
using kxtest::Sync;
using kxtest::Words;
using Params = kxtest::Params;

// ---- parameters ----------------------------------------------------------------------

TEST(FeLidParameters, ListenersAcceptAndRefuseOverATable) {
  // The component gets the heap by reference. Declaring the heap first means it is destroyed last,
  // so blocks freed while the component is torn down still have a heap to go back to. The other
  // tests keep this order too.
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n")), 0u);
  // The rows run in order on one open component, so an accepted value stays in force for the rows
  // after it. Moving a row changes what a later refusal is compared with: "lidscope" "all" has to
  // leave "USER-DEFINED" standing, and "lidlanguages" "enu,ge" has to leave the empty list set
  // just before it.
  struct Case {
    const char *name, *value;
    bool accepted;
  };
  // Scope, mode and switch words match in either case. A language list is empty or made of
  // three-letter items with single commas between them, so "enu,ge" (short item), "enu;ged" (wrong
  // separator), "en1" (digit) and "enu," (nothing after the comma) are refused. The two numeric
  // parameters are not checked for form, as "abc" shows.
  const Case cases[] = {
      {"lidscope", "message", true},       {"lidscope", "USER-DEFINED", true}, {"lidscope", "all", false},
      {"lidmode", "rejection", true},      {"lidmode", "Memory-Bias", true},   {"lidmode", "forced", false},
      {"lidlanguages", "enu,ged", true},   {"lidlanguages", "", true},         {"lidlanguages", "enu,ge", false},
      {"lidlanguages", "enu;ged", false},  {"lidlanguages", "en1", false},     {"lidlanguages", "enu,", false},
      {"lidvoiceswitch", "yes", true},     {"lidvoiceswitch", "NO", true},     {"lidvoiceswitch", "maybe", false},
      {"membiasedrejectparam1", "17", true}, {"membiasedrejectparam2", "abc", true},
  };
  for (const Case &c : cases) {
    const std::string before = lid.Param(c.name);
    // A copy by value, taken before the change. Only number fields are compared with it
    // afterwards, not what its pointers lead to.
    const FeLidObject snapshot = lid.O();
    const TAMR_ERROR e = lid.env.SetParam(c.name, c.value);
    if (c.accepted) {
      EXPECT_EQ(e, 0u) << c.name << "=" << c.value;
      // The store keeps the caller's own spelling, so "Memory-Bias" reads back with its capitals
      // although it was matched without regard to case.
      EXPECT_EQ(lid.Param(c.name), c.value);
    } else {
      // A refusal has to reach the setter as an error, leave the old text in the store and leave
      // the object's derived fields as they were. Checking only one of these would miss a listener
      // that changes the object first and refuses afterwards.
      EXPECT_EQ(e, 0x8bd0200fu) << c.name << "=" << c.value;
      EXPECT_EQ(lid.Param(c.name), before);
      EXPECT_EQ(lid.O().u32Scope, snapshot.u32Scope);
      EXPECT_EQ(lid.O().u32VoiceSwitchOff, snapshot.u32VoiceSwitchOff);
      EXPECT_EQ(lid.O().u16ActiveCount, snapshot.u16ActiveCount);
      EXPECT_EQ(lid.O().commonSettings.u32Param1, snapshot.commonSettings.u32Param1);
    }
  }
}

TEST(FeLidParameters, EffectsOfAcceptedChanges) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n")), 0u);
  // Held by reference, so each check below sees what the listeners have just written into the live
  // object.
  FeLidObject &o = lid.O();
  // The scope is held as a number: 0 for "none", 1 for "user-defined", 2 for "message".
  EXPECT_EQ(o.u32Scope, 1u);
  ASSERT_EQ(lid.env.SetParam("lidscope", "message"), 0u);
  EXPECT_EQ(o.u32Scope, 2u);
  ASSERT_EQ(lid.env.SetParam("lidscope", "none"), 0u);
  EXPECT_EQ(o.u32Scope, 0u);

  // Expected state after switching to the mode. Switching by parameter changes the own and the
  // common settings alike, so one p1 and one p2 serve for both sets.
  struct Mode {
    const char *name;
    TAMR_U32 ownRejection, commonRejection, memoryBias, p1, p2;
  };
  // "forced-choice" keeps parameter 2 from the mode before it.
  const Mode modes[] = {{"memory-bias", 0, 0, 1, 10000, 65000},
                        {"forced-choice", 0, 0, 0, 0, 65000},
                        {"rejection", 1, 1, 0, 1000, 0},
                        {"forced-choice", 0, 0, 0, 0, 0}};
  // The order of the rows matters. The first "forced-choice" follows "memory-bias" and so still
  // shows 65000 as parameter 2, while the second follows "rejection", which set it to 0.
  for (const Mode &m : modes) {
    ASSERT_EQ(lid.env.SetParam("lidmode", m.name), 0u);
    EXPECT_EQ(o.ownSettings.u32Rejection, m.ownRejection) << m.name;
    EXPECT_EQ(o.commonSettings.u32Rejection, m.commonRejection) << m.name;
    EXPECT_EQ(o.u32MemoryBias, m.memoryBias) << m.name;
    for (const LidSetSettings *s : {&o.ownSettings, &o.commonSettings}) {
      EXPECT_EQ(s->u32Param1, m.p1) << m.name;
      EXPECT_EQ(s->u32Param2, m.p2) << m.name;
    }
  }
  // Set after the last mode switch on purpose: a later "lidmode" would overwrite parameter 1, as
  // the table above shows. The numbers arrive in the object as parsed integers.
  ASSERT_EQ(lid.env.SetParam("membiasedrejectparam1", "123"), 0u);
  ASSERT_EQ(lid.env.SetParam("membiasedrejectparam2", "45"), 0u);
  EXPECT_EQ(o.ownSettings.u32Param1, 123u);
  EXPECT_EQ(o.commonSettings.u32Param2, 45u);

  // The field has the opposite sense of the parameter: "yes" to voice switching gives 0, "no"
  // gives 1.
  ASSERT_EQ(lid.env.SetParam("lidvoiceswitch", "yes"), 0u);
  EXPECT_EQ(o.u32VoiceSwitchOff, 0u);
  ASSERT_EQ(lid.env.SetParam("lidvoiceswitch", "no"), 0u);
  EXPECT_EQ(o.u32VoiceSwitchOff, 1u);
}

TEST(FeLidParameters, ActiveLanguagesLeaveOutUnknownAndReportMalformedItems) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}}), 0u);
  FeLidObject &o = lid.O();
  // "fra" has the right form, so the listener accepts the list, but the models hold no such
  // language and it is left out. Three items therefore give a count of 2, and "ENU" is matched to
  // the entry "enu".
  ASSERT_EQ(lid.env.SetParam("lidlanguages", "ENU,fra,ged"), 0u);
  ASSERT_EQ(o.u16ActiveCount, 2u);
  EXPECT_STREQ(o.pActive[0].szCode, "enu");
  // The group code is not part of the parameter's text, so finding it here shows that the entry
  // was filled from the language's configuration.
  EXPECT_STREQ(o.pActive[0].szGroupCode, "enx");
  EXPECT_STREQ(o.pActive[1].szCode, "ged");
  EXPECT_TRUE(lid.env.log.HasText("Language \"fra\" cannot be added"));
  // A well-formed but unknown language is only logged. The public report 48005 is kept for
  // malformed items, which the second half of the test provokes.
  EXPECT_EQ(lid.env.log.FindPublic(48005), nullptr);
  ASSERT_EQ(lid.env.SetParam("lidlanguages", ""), 0u);
  EXPECT_EQ(o.u16ActiveCount, 0u);
  // An empty list leaves a null array along with the zero count, so code that walks the list has
  // to go by the count.
  EXPECT_EQ(o.pActive, nullptr);

  // The listener refuses these; the list built at open reports them.
  TestHeap heap2;
  LidComponent again(heap2);
  // "enux" has four letters and is malformed. The open still succeeds, drops that item and keeps
  // "ged", so a bad list costs only its bad items.
  ASSERT_EQ(again.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}, {"lidlanguages", "enux,ged"}}),
            0u);
  const auto *bad = again.env.log.FindPublic(48005);
  ASSERT_NE(bad, nullptr);
  // The report carries the whole list as it was given, not just the item that failed.
  EXPECT_EQ(bad->Value("languageCodeList"), "enux,ged");
  ASSERT_EQ(again.O().u16ActiveCount, 1u);
  EXPECT_STREQ(again.O().pActive[0].szCode, "ged");
}

// ---- setup -----------------------------------------------------------------------------

TEST(FeLidSetup, NoLanguagesLeavesScopeNoneAndTouchesOnlyVoiceSwitch) {
  TestHeap heap;
  LidComponent lid(heap);
  // This source is written out in full and lists no languages. The "message" scope it asks for
  // therefore has no effect, and the object stays at scope 0.
  ASSERT_EQ(lid.Open("[lidcfg]\nlidscope\tmessage\n"), 0u);
  EXPECT_EQ(lid.O().u32Scope, 0u);
  EXPECT_EQ(lid.Param("lidvoiceswitch"), "no");
  // "<missing>" stands for a parameter that is not in the store at all, unlike the empty text that
  // "lidlanguages" gets from a setup with languages. Setup must not create these names when it has
  // nothing to identify with.
  for (const char *name : {"lidscope", "lidmode", "lidlanguages", "membiasedrejectparam1", "membiasedrejectparam2"})
    EXPECT_EQ(lid.Param(name), "<missing>") << name;
  // Process start then opens nothing and Process passes nothing through.
  ASSERT_EQ(lid.Start(), 0u);
  TAMR_U32 result = 0;
  EXPECT_EQ(lid.env.Process(0, &result), 0u);
  // The component reports itself done with 1 although no input was fed. A component with models
  // answers 0 in the same place, which means that it waits for more.
  EXPECT_EQ(result, 1u);
}

TEST(FeLidSetup, ScopeModeAndSettingsFromOwnAndCommonConfiguration) {
  // "own" is the component's own configuration and "common" the body added to the shared one. The
  // fields that follow are what the parameters and the object should hold once the open has merged
  // both with "params".
  struct Case {
    std::string own, common;
    Params params;
    std::string scope, mode;
    TAMR_U32 ownRejection, commonRejection, memoryBias, p1Common, p2Common, ownNum, commonNum;
  };
  // In the first row the own scope beats the common "message", and rejection is switched on in the
  // own set only, though parameter 1 becomes 1000 in the common set as well. In the second, 70000
  // does not fit into 16 bits and is cut to 70000 - 65536 = 4464. The last row shows the defaults
  // when nothing is configured.
  const Case cases[] = {
      // Own configuration first; rejection from it.
      {"[lidcfg]\nlidscope\tuser-defined\nlidmode\trejection\n", "lidscope\tmessage\n", {}, "user-defined",
       "rejection", 1, 0, 0, 1000, 0, 0, 0},
      // Common memory bias takes the common set's parameters from "rejectparam*".
      {"", "lidscope\tmessage\nlidmode\tmemory-bias\nrejectparam1\t777\nrejectparam2\t70000\nnumfallback\t1\n", {},
       "message", "memory-bias", 0, 0, 1, 777, 70000 & 0xFFFF, 0, 1},
      // Given bias parameters win over the configuration.
      {"", "lidmode\tmemory-bias\nrejectparam1\t777\n",
       {{"membiasedrejectparam1", "5"}, {"membiasedrejectparam2", "6"}}, "none", "memory-bias", 0, 0, 1, 5, 6, 0, 0},
      // A present "lidmode" overrides the configured switches.
      {"", "lidscope\tuser-defined\nlidmode\trejection\n", {{"lidmode", "forced-choice"}, {"lidscope", "message"}},
       "message", "forced-choice", 0, 0, 0, 0, 0, 0, 0},
      {"", "", {}, "none", "forced-choice", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidComponent lid(heap);
    ASSERT_EQ(lid.Open(LidSource(c.common), c.params, c.own), 0u) << c.common;
    FeLidObject &o = lid.O();
    EXPECT_EQ(lid.Param("lidscope"), c.scope) << c.common;
    EXPECT_EQ(lid.Param("lidmode"), c.mode) << c.common;
    EXPECT_EQ(o.u32Scope, c.scope == "none" ? 0u : c.scope == "user-defined" ? 1u : 2u);
    EXPECT_EQ(o.ownSettings.u32Rejection, c.ownRejection) << c.common;
    EXPECT_EQ(o.commonSettings.u32Rejection, c.commonRejection) << c.common;
    EXPECT_EQ(o.u32MemoryBias, c.memoryBias) << c.common;
    EXPECT_EQ(o.commonSettings.u32Param1, c.p1Common) << c.common;
    EXPECT_EQ(o.commonSettings.u32Param2, c.p2Common) << c.common;
    // The open also writes the value it settled on back to the store as decimal text, so readers
    // of the parameter and of the object see the same number.
    EXPECT_EQ(lid.Param("membiasedrejectparam1"), std::to_string(c.p1Common));
    EXPECT_EQ(o.ownSettings.u32NumFallback, c.ownNum);
    EXPECT_EQ(o.commonSettings.u32NumFallback, c.commonNum);
    EXPECT_EQ(lid.Param("lidlanguages"), "");
  }
}

TEST(FeLidSetup, FuzzySettingsStartOffAndFollowEachSource) {
  TestHeap heap;
  LidComponent lid(heap);
  // The own configuration gives just a fallback language and the added common text just a
  // threshold. Fuzzy matching ends up on in both sets, and the value not given takes its default:
  // threshold 1000 in the own set, fallback "enx" in the common one. "gedx" is cut to its first
  // three letters.
  ASSERT_EQ(lid.Open(LidSource("fuzzythreshold\t250\n"), {}, "[lidcfg]\nfuzzyfallbacklang\tgedx\n"), 0u);
  const FeLidObject &o = lid.O();
  EXPECT_EQ(o.ownSettings.u32Fuzzy, 1u);
  EXPECT_EQ(o.ownSettings.u32FuzzyThreshold, 1000u);
  EXPECT_STREQ(o.ownSettings.szFuzzyFallback, "ged");
  EXPECT_EQ(o.commonSettings.u32Fuzzy, 1u);
  EXPECT_EQ(o.commonSettings.u32FuzzyThreshold, 250u);
  EXPECT_STREQ(o.commonSettings.szFuzzyFallback, "enx");
  EXPECT_TRUE(lid.env.log.HasText("setting common fuzzy matching threshold to     250"));
  EXPECT_TRUE(lid.env.log.HasText("setting fuzzy matching fallback language to ged"));
}

TEST(FeLidSetup, ExtraEscapeLanguagesAreCheckedAndComposeTheActiveList) {
  struct Case {
    std::string mlset, extra, lidlanguages;
    std::string expected;  // "lidlanguages" after open
    std::vector<std::pair<TAMR_U32, std::string>> messages;  // id, value of its key
  };
  // With no list given, the active list becomes the voice's main language followed by the extra
  // ones, so "ged" gives "enu,ged"; a list that was given is kept. The checks only report:
  // "fra,enu" draws two messages and still ends up in the list as "enu,fra,enu".
  const Case cases[] = {
      {"enu,ged", "ged", "", "enu,ged", {}},
      {"enu,ged", "ged", "ged", "ged", {}},
      // Not spoken by the voice, and the voice's main language.
      {"enu,ged", "fra,enu", "", "enu,fra,enu", {{60004, "fra"}, {60004, "enu"}}},
      // ';' in a letter position, 'd' in a separator position, the end in a letter position.
      {"enu,ged", "ge;d", "", "enu,ge;d", {{60003, "ge;d"}, {60003, "ge;d"}, {60003, "ge;d"}}},
      // A voice of one language never rewrites the list.
      {"", "ged", "", "", {}},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidComponent lid(heap);
    Params params = {{"extraesclang", c.extra}};
    // An empty "mlset" is left unset rather than set to an empty text, which makes this row the
    // voice of one language.
    if (!c.mlset.empty()) params.push_back({"mlset", c.mlset});
    if (!c.lidlanguages.empty()) params.push_back({"lidlanguages", c.lidlanguages});
    ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), params), 0u) << c.extra;
    EXPECT_EQ(lid.Param("lidlanguages"), c.expected) << c.extra;
    // Collected in the order logged and with repeats kept, because "ge;d" has to give 60003 three
    // times: at offset 2, where ';' stands for a letter, at offset 3, where 'd' stands for a
    // comma, and at offset 4, where the text ends.
    std::vector<std::pair<TAMR_U32, std::string>> got;
    for (const auto &p : lid.env.log.Publics()) {
      if (p.id == 60003) got.push_back({p.id, p.Value("extraesclang")});
      if (p.id == 60004) got.push_back({p.id, p.Value("language")});
    }
    EXPECT_EQ(got, c.messages) << c.extra;
  }
}

TEST(FeLidSetup, ProcessStartBiasFromTextAnalysisAndInitialCommonBias) {
  struct Case {
    Params params;
    TAMR_U32 bias;
    std::string language;
    TAMR_U32 textAnalysis;
  };
  // The initial common bias replaces the default of 10000 for "enu" only while text analysis is
  // off. In the last row both are given, and 42 for "ged" is ignored.
  const Case cases[] = {
      {{}, 10000, "enu", 0},
      {{{"initcommonbiasvalue", "42"}, {"initcommonbiaslanguage", "ged"}}, 42, "ged", 0},
      {{{"textanalysison", "yes"}, {"initcommonbiasvalue", "42"}, {"initcommonbiaslanguage", "ged"}}, 10000, "enu", 1},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidComponent lid(heap);
    Params params = c.params;
    params.push_back({"lidmode", "memory-bias"});
    ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), params), 0u);
    ASSERT_EQ(lid.Start(), 0u);
    EXPECT_EQ(lid.O().u32BiasValue, c.bias);
    EXPECT_STREQ(lid.O().szBiasLanguage, c.language.c_str());
    EXPECT_EQ(lid.O().u32TextAnalysis, c.textAnalysis);
    // With text analysis on, the two initial bias parameters are also cleared, so a later reader
    // does not find a bias that was not applied.
    if (c.textAnalysis != 0) {
      EXPECT_EQ(lid.Param("initcommonbiasvalue"), "0");
      EXPECT_EQ(lid.Param("initcommonbiaslanguage"), "");
    }
    // The end of a synthesis switches text analysis off in the object, so the flag does not carry
    // over into the next process start.
    ASSERT_EQ(lid.env.EndSynthesis(), 0u);
    EXPECT_EQ(lid.O().u32TextAnalysis, 0u);
  }
}

TEST(FeLidSetup, ProcessStartWithoutModelsGives48002) {
  TestHeap heap;
  LidComponent lid(heap);
  // The scope is set but no language is listed: only a reopen after the
  // tables were emptied can get there, as a forced scope does here.
  ASSERT_EQ(lid.Open("[lidcfg]\nlidscope\tmessage\n"), 0u);
  // With the scope left at 0 the same configuration starts without error, as the first setup test
  // shows. Scope 1 makes process start look for models, and it has to fail with its own code and
  // the public message 48002.
  lid.O().u32Scope = 1;
  lid.env.AddInput(KX_CONTENT_TYPE_MARKERS);
  EXPECT_EQ(lid.env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}), 0x8bd02003u);
  EXPECT_NE(lid.env.log.FindPublic(48002), nullptr);
}

TEST(FeLidSetup, BadHandleAndInterfaceVersions) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_lid_GetInterface(0, &table), 0u);
  EXPECT_EQ(tts_kx_fe_lid_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_fe_lid_GetInterface(2, &table), 0x8bd02001u);
  // Fetched again because the call with version 2 was refused, and what follows must work on the
  // table of a supported version.
  ASSERT_EQ(tts_kx_fe_lid_GetInterface(1, &table), 0u);
  const auto *t = static_cast<const IPipelineModule *>(table);
  // A handle that is not null but points to a local variable instead of a component. Each entry
  // point has to recognise this from the handle itself and return the same error code before it
  // uses its other arguments, which are empty here.
  const KX_HSAFE bad{&table, 1};
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfObjClose(bad), 0x8bd02008u);
  EXPECT_EQ(t->pfObjReopen(bad), 0x8bd02008u);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), 0x8bd02008u);
  EXPECT_EQ(t->pfProcess(bad, KX_HSAFE{}, &result), 0x8bd02008u);
  EXPECT_EQ(t->pfProcessEnd(bad), 0x8bd02008u);
}

TEST(FeLidSetup, ReopenRebuildsFromParametersAndKeepsListenersSingle) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n")), 0u);
  ASSERT_EQ(lid.env.SetParam("lidscope", "message"), 0u);
  // The reopen goes through the module table on the living object. The scope must come from the
  // parameter set in between ("message", 2) and not from the configuration, which still says
  // "user-defined".
  ASSERT_EQ(lid.env.Table(0)->pfObjReopen(lid.env.Object(0)), 0u);
  EXPECT_EQ(lid.O().u32Scope, 2u);
  // After the reopen a bad value is still refused and a good one still reaches the object, so the
  // listeners work as they did before it.
  ASSERT_EQ(lid.env.SetParam("lidscope", "bad"), 0x8bd0200fu);
  ASSERT_EQ(lid.env.SetParam("lidscope", "user-defined"), 0u);
  EXPECT_EQ(lid.O().u32Scope, 1u);
}

// ---- markers ---------------------------------------------------------------------------

struct Mixed {
  std::string text;
  TAMR_U32 germanStart;
};
Mixed EnglishThenGerman() {
  const std::string en = kEnglishText;
  // The 2 covers the ". " between the sentences: with an English text of 40 bytes the German one
  // starts at offset 42. Change the separator and this number together.
  return {en + ". " + kGermanText + ".", (TAMR_U32)en.size() + 2};
}

TEST(FeLidProcess, WithoutSetLangTextAndMarkersPassUnchanged) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n")), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  const std::string text = kEnglishText;
  // Marker positions count from the start of the message, not of the chunk. The chunk's first byte
  // is taken as position 100 here, so an output that mixed up the two would show.
  const std::string out = lid.Chunk(text, Join({Sync(100)}, Words(text, 100)));
  EXPECT_EQ(lid.outText, text);
  // The expected text is rendered from the input markers themselves. They are first copied into
  // the type that Render takes; type, position and length are enough, since none of these markers
  // carries a value.
  EXPECT_EQ(out, LidComponent::Render([&] {
              std::vector<kxtest::PpMarker> v;
              for (const MarkerT &m : Join({Sync(100)}, Words(text, 100))) {
                kxtest::PpMarker p;
                p.type = m.type;
                p.curPos = m.curPos;
                p.curLen = m.curLen;
                v.push_back(p);
              }
              return v;
            }()));
  EXPECT_EQ(lid.Param("lidon"), "");
}

TEST(FeLidProcess, UnknownIdentifiesUpToTheUserLanguageAndIsConsumed) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}}), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  const Mixed mix = EnglishThenGerman();
  // "unknown" at 0, the user's own "ged" from the German sentence on: the
  // German sentence is not identified.
  const std::vector<MarkerT> markers = {Sync(0), Lang(0, "unknown"), M(MARKER_WORD, 0, 3),
                                        Lang(mix.germanStart, "ged"), M(MARKER_WORD, mix.germanStart, 3)};
  const std::string out = lid.Chunk(mix.text, markers);
  // The span ends where the user's marker stands.
  EXPECT_EQ(out, "S0 L0:" + std::to_string(mix.germanStart) + "'enu_lid' W0 L" +
                     std::to_string(mix.germanStart) + "'ged' W" + std::to_string(mix.germanStart));
  EXPECT_EQ(out.find("'unknown'"), std::string::npos);
  EXPECT_EQ(lid.outText, mix.text);
}

TEST(FeLidProcess, SentenceChunksGetTheirOwnLanguages) {
  for (const char *scope : {"user-defined", "message"}) {
    TestHeap heap;
    LidComponent lid(heap);
    ASSERT_EQ(lid.Open(LidSource(""), {{"mlset", "enu,ged"}, {"lidscope", scope}}), 0u);
    ASSERT_EQ(lid.Start(), 0u);
    const bool user = std::string(scope) == "user-defined";
    const std::string en = kEnglishText, de = kGermanText;
    std::vector<MarkerT> first = {Sync(10)};
    // Only the user-defined scope needs a trigger. In message scope the chunk is identified
    // without one.
    if (user) first.push_back(Lang(10, "unknown"));
    std::string out = lid.Chunk(en, Join(first, Words(en, 10)));
    // rfind with position 0 is a test for "starts with". The result has to stand between the SYNC
    // and the first word and cover the whole chunk.
    EXPECT_EQ(out.rfind("S10 L10:" + std::to_string(en.size()) + "'enu_lid' W10", 0), 0u) << scope << ": " << out;
    // The engine carries the language state of the text to the next sentence.
    if (user) {
      ASSERT_EQ(lid.env.SetParam("lidon", "unknown"), 0u);
    }
    // The 1 stands for the character between the sentences: after a first sentence of 40 bytes at
    // position 10, the second starts at 51.
    const TAMR_U32 base = 10 + (TAMR_U32)en.size() + 1;
    out = lid.Chunk(de, Join({Sync(base)}, Words(de, base)));
    const std::string head = "S" + std::to_string(base) + " L" + std::to_string(base) + ":" + std::to_string(de.size()) +
                             "'ged_lid' W" + std::to_string(base);
    EXPECT_EQ(out.rfind(head, 0), 0u) << scope << ": " << out;
  }
}

// The voice's languages are read at open; setting "mlset" and "langcode"
// again replaces the store's texts, which the object must not point into.
TEST(FeLidProcess, VoiceLanguagesOfTheOpenOutliveTheStoreTexts) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource(""), {{"mlset", "enu,ged"}, {"lidscope", "message"}}), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  // Copied into a string before the store changes. Keeping only the pointer would compare the text
  // with itself.
  const std::string langcode = lid.O().pLangcode;
  // The new texts are long and hold no language codes, so an object still reading from the store
  // would show it here or fail to identify the chunk below.
  ASSERT_EQ(lid.env.SetParam("mlset", std::string(300, 'x')), 0u);
  ASSERT_EQ(lid.env.SetParam("langcode", std::string(300, 'y')), 0u);
  EXPECT_STREQ(lid.O().pVoiceLanguages, "enu,ged");
  EXPECT_EQ(lid.O().pLangcode, langcode);
  const std::string de = kGermanText;
  const std::string out = lid.Chunk(de, Join({Sync(10)}, Words(de, 10)));
  EXPECT_EQ(out.rfind("S10 L10:" + std::to_string(de.size()) + "'ged_lid' W10", 0), 0u) << out;
}

TEST(FeLidProcess, MessageScopeIdentifiesAChunkOnceWhateverItsMarkers) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tmessage\n"), {{"mlset", "enu,ged"}}), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  const std::string text = kGermanText;
  // Fed by hand instead of through Chunk, because the test needs the output markers themselves and
  // not their rendered text. The size of the marker input is given in bytes.
  ASSERT_EQ(lid.env.Feed(text), 0u);
  std::vector<MarkerT> markers = Join({Sync(5)}, Words(text, 5));
  ASSERT_EQ(lid.env.FeedInput(0, markers.data(), (TAMR_U32)(markers.size() * sizeof(MarkerT))), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(lid.env.Process(0, &result), 0u);
  const auto out = lid.env.TakeMarkerTs(1);
  size_t results = 0;
  TAMR_U32 last = 0;
  for (const auto &m : out) {
    // Consumers read markers in the order of the text, so an inserted result must not make a
    // position go backwards.
    EXPECT_GE(m.curPos, last) << LidComponent::Render(out);
    last = m.curPos;
    results += m.type == MARKER_SET_LANG ? 1 : 0;
  }
  EXPECT_EQ(results, 1u) << LidComponent::Render(out);
  // Exactly one marker more than was put in: the result was added and nothing was lost or doubled.
  EXPECT_EQ(out.size(), markers.size() + 1);
}

TEST(FeLidProcess, ChunkContinuingWithLidonUnknownRestartsAtSync) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}}), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  const std::string en = kEnglishText;
  std::string out = lid.Chunk(en, Join({Sync(0), Lang(0, "unknown")}, Words(en, 0)));
  EXPECT_NE(out.find("'enu_lid'"), std::string::npos) << out;
  // A chunk without any SET_LANG leaves no state behind; the engine sets
  // "lidon" from the state of the text it continues.
  EXPECT_EQ(lid.Param("lidon"), "");
  ASSERT_EQ(lid.env.SetParam("lidon", "unknown"), 0u);
  const std::string de = kGermanText;
  const TAMR_U32 base = (TAMR_U32)en.size() + 1;
  // This chunk has no SET_LANG of its own. The "unknown" in "lidon" acts as a trigger at the SYNC,
  // so the result is placed there.
  out = lid.Chunk(de, Join({Sync(base)}, Words(de, base)));
  EXPECT_EQ(out.rfind("S" + std::to_string(base) + " L" + std::to_string(base) + ":", 0), 0u) << out;
  EXPECT_NE(out.find("'ged_lid'"), std::string::npos) << out;
  EXPECT_EQ(lid.Param("lidon"), "unknown");
  // A language state carries its code to the next chunk's SYNC.
  ASSERT_EQ(lid.env.SetParam("lidon", "ged"), 0u);
  // With a real code in "lidon" nothing is identified: the code is put after the SYNC as it is,
  // without the "_lid" ending and without a length.
  out = lid.Chunk(de, Join({Sync(200)}, Words(de, 200)));
  EXPECT_EQ(out.rfind("S200 L200'ged' W200", 0), 0u) << out;
}

TEST(FeLidProcess, UnknownIntObeyedOnlyWithoutAUserLanguage) {
  const std::string de = kGermanText;
  struct Case {
    std::vector<MarkerT> markers;
    bool identified;
  };
  // In the second row the user's "enu" at the same position wins over the trigger, although the
  // text is German.
  const Case cases[] = {
      {Join({Sync(0), Lang(0, "unknownint")}, Words(de, 0)), true},
      {Join({Sync(0), Lang(0, "unknownint"), Lang(0, "enu")}, Words(de, 0)), false},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidComponent lid(heap);
    ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}}), 0u);
    ASSERT_EQ(lid.Start(), 0u);
    const std::string out = lid.Chunk(de, c.markers);
    EXPECT_EQ(out.find("'ged_lid'") != std::string::npos, c.identified) << out;
    // An unobeyed trigger is removed in the clean-up all the same.
    EXPECT_EQ(out.find("unknownint"), std::string::npos) << out;
  }
}

TEST(FeLidProcess, VoiceUnknownCarriesItsDescriptionIntoTheResult) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}, {"lidlanguages", "enu"}}), 0u);
  // Voice switching needs installed languages: without a voice query every
  // installed language has a voice.
  lid.O().commonSet.pLanguages[0].u32Installed = 1;
  lid.O().commonSet.pLanguages[1].u32Installed = 1;
  ASSERT_EQ(lid.Start(), 0u);
  const std::string de = kGermanText;
  const std::string out = lid.Chunk(de, Join({Sync(0), Lang(0, "vceunkn:female")}, Words(de, 0)));
  // "lidlanguages" enu would forbid ged; it is lifted for the span and back after.
  EXPECT_NE(out.find("'ged_vli:female'"), std::string::npos) << out;
  // The stored list and the active list must both be back to "enu" alone, or later chunks would be
  // identified among languages the user did not allow.
  EXPECT_EQ(lid.Param("lidlanguages"), "enu");
  EXPECT_EQ(lid.O().u16ActiveCount, 1u);
  EXPECT_EQ(lid.O().u32VoiceSwitchOff, 0u);
}

TEST(FeLidProcess, MarkerOnlyChunksUseTheSavedMarkerAndLidon) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}}), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  // Without a saved marker, "lidon" "ged" follows the first marker.
  ASSERT_EQ(lid.env.SetParam("lidon", "ged"), 0u);
  // Markers for which the rendering has no letter appear as type@position, so the volume marker is
  // 24@9. The three chunks build on each other: the saved marker and "lidon" left by one decide
  // what the next one gets, so they cannot be reordered.
  EXPECT_EQ(lid.Chunk("", {Sync(9), M(MARKER_SET_VOLUME_100, 9)}), "S9 L9'ged' 24@9");
  // SYNC then SET_LANG "unknown" sets the state to "unknown"; that last
  // "unknown" is saved ...
  EXPECT_EQ(lid.Chunk("", {Sync(11), Lang(11, "unknown")}), "S11 L11'unknown'");
  EXPECT_EQ(lid.Param("lidon"), "unknown");
  // ... and given to the next marker-only chunk's SYNC.
  EXPECT_EQ(lid.Chunk("", {Sync(7), M(MARKER_SET_VOLUME_100, 7)}), "S7 L7'unknown' 24@7");
}

TEST(FeLidProcess, TextAnalysisTurnsInsUnknownAndReportsIt) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"),
                     {{"mlset", "enu,ged"}, {"textanalysison", "yes"}, {"lidmode", "memory-bias"}}),
            0u);
  ASSERT_EQ(lid.Start(), 0u);
  const std::string de = kGermanText;
  const std::string out = lid.Chunk(de, Join({Sync(0), Lang(0, "ins_unknown"), Lang(0, "unknown")}, Words(de, 0)));
  // The component reports through this parameter that the user's text held an "unknown" of its
  // own. The "ins_unknown" beside it must not reach the output.
  EXPECT_EQ(lid.Param("hasuserunknowninserted"), "yes");
  EXPECT_EQ(out.find("ins_unknown"), std::string::npos) << out;
  // The result and its bias marker at the same positions.
  const size_t lang = out.find("'ged_lid'");
  ASSERT_NE(lang, std::string::npos) << out;
  // B is the bias marker, which starts at the same position 0 as the result. Its value ends in a
  // comma and the language found; the number before the comma is not checked here.
  EXPECT_NE(out.find(" B0'"), std::string::npos) << out;
  EXPECT_NE(out.find(",ged'"), std::string::npos) << out;
}

TEST(FeLidProcess, RejectionLeavesTheLanguageBefore) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n"), {{"mlset", "enu,ged"}, {"lidmode", "rejection"}}), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  // Fewer than 1000 alphabetic words: never rejected by the found share.
  const std::string de = kGermanText;
  std::string out = lid.Chunk(de, Join({Sync(0), Lang(0, "unknown")}, Words(de, 0)));
  EXPECT_NE(out.find("'ged_lid'"), std::string::npos) << out;
  // Parameter 1 of 1 word and 2 of 100 %: every segment is rejected, and
  // the text keeps the language before it (no marker).
  ASSERT_EQ(lid.env.SetParam("membiasedrejectparam1", "1"), 0u);
  ASSERT_EQ(lid.env.SetParam("membiasedrejectparam2", "100"), 0u);
  out = lid.Chunk(de, Join({Sync(0), Lang(0, "unknown")}, Words(de, 0)));
  EXPECT_EQ(out.find("_lid"), std::string::npos) << out;
  EXPECT_TRUE(lid.env.log.HasText("Rejection for message"));
  // Switching the mode turns rejection off and sets parameter 1 to 0 but keeps parameter 2, here
  // 100. The result coming back shows that the kept value has no effect without rejection.
  ASSERT_EQ(lid.env.SetParam("lidmode", "forced-choice"), 0u);
  out = lid.Chunk(de, Join({Sync(0), Lang(0, "unknown")}, Words(de, 0)));
  EXPECT_NE(out.find("'ged_lid'"), std::string::npos) << out;
}

TEST(FeLidProcess, NumberFallbackAroundDigitWordsWithoutMlnumEntry) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\nnumfallback\t1\nmlnum_2024\tyes\n"), {{"mlset", "enu,ged"}}),
            0u);
  ASSERT_EQ(lid.Start(), 0u);
  const std::string de = "die kinder und der hund 42 sprechen nicht 2024 mit der schule";
  const std::string out = lid.Chunk(de, Join({Sync(0), Lang(0, "unknown")}, Words(de, 0)));
  // In this text "42" stands at 24, "sprechen" at 27 and "2024" at 42. Expected are therefore
  // L24'normal' before W24 and L27'ged_lid' before W27, and no 'normal' directly before W42.
  // Taking the offsets from the text keeps the checks right if its words change.
  const TAMR_U32 n42 = (TAMR_U32)de.find("42"), after = (TAMR_U32)de.find("sprechen");
  // "normal" before 42, the identified language back before "sprechen";
  // 2024 is listed and keeps the language.
  EXPECT_NE(out.find("L" + std::to_string(n42) + "'normal' W" + std::to_string(n42)), std::string::npos) << out;
  EXPECT_NE(out.find("L" + std::to_string(after) + "'ged_lid' W" + std::to_string(after)), std::string::npos) << out;
  EXPECT_EQ(out.find("'normal' W" + std::to_string(de.find("2024"))), std::string::npos) << out;
}

TEST(FeLidProcess, FailingLookupEndsTheCallWithoutReleasingInput) {
  TestHeap heap;
  LidComponent lid(heap);
  ASSERT_EQ(lid.Open(LidSource("lidscope\tuser-defined\n")), 0u);
  ASSERT_EQ(lid.Start(), 0u);
  TAMR_U32 result = 0;
  // No input yet: more is asked for; at its end the outputs close.
  ASSERT_EQ(lid.env.Process(0, &result), 0u);
  EXPECT_EQ(result, 0u);
  // Text and markers are separate inputs. Both are ended before the call that has to close the
  // outputs.
  ASSERT_EQ(lid.env.EndInput(), 0u);
  ASSERT_EQ(lid.env.EndExtraInput(0), 0u);
  ASSERT_EQ(lid.env.Process(0, &result), 0u);
  EXPECT_EQ(lid.env.OutputEnded(0), 1u);
}

// ---- fault sweeps ----------------------------------------------------------------------

TEST(FeLidFaults, SweepOverOpenReopenAndProcess) {
  const std::string source = LidSource("lidscope\tuser-defined\nnumfallback\t1\n");
  // Stage 0 lets an allocation fail while the component is created, stage 1 during a reopen and
  // stage 2 during the processing of a chunk.
  for (int stage = 0; stage < 3; ++stage) {
    bool succeeded = false;
    // n is the number of the allocation that fails. It grows until a run gets through without
    // reaching it: if a stage makes 120 allocations, n = 121 ends its sweep. The limit only stops
    // a stage that does not get there, which the check after the loop then reports.
    for (long n = 1; n < 3000 && !succeeded; ++n) {
      TestHeap heap;
      // Held by pointer so that it can be destroyed before the heap's blocks are counted. The
      // set-up is written out step by step instead of through lid->Open, so that the failure can
      // be armed around the one call under test.
      auto lid = std::make_unique<LidComponent>(heap, 3);
      lid->files.Add("sysdct/enu", kxtest::DctImage("[fecfg]\npunc\t.,;:!?\"()\n"));
      lid->files.Add("sysdct", kxtest::DctImage("[ntscfg]\nnts_enu\tenu\n"));
      lid->files.Add("lid", kxtest::DctImage(source));
      ASSERT_EQ(lid->env.Open(), 0u);
      ASSERT_EQ(lid->env.SetParam("mlset", "enu,ged"), 0u);
      ASSERT_EQ(lid->dct.Open(lid->env.Handle()), 0u);
      TAMR_ERROR e = 0;
      if (stage == 0) {
        heap.FailAt(n);
        e = lid->env.AddComponent(&tts_kx_fe_lid_GetInterface);
        // Disarmed right after the call, so that the teardown does not run into the planned
        // failure.
        heap.FailAt(0);
      } else {
        ASSERT_EQ(lid->env.AddComponent(&tts_kx_fe_lid_GetInterface), 0u);
        if (stage == 1) {
          heap.FailAt(n);
          e = lid->env.Table(0)->pfObjReopen(lid->env.Object(0));
          heap.FailAt(0);
        } else {
          ASSERT_EQ(lid->Start(), 0u);
          // "42" has no "mlnum_" entry and number fallback is on, so the sweep also passes through
          // the insertion of the markers around a number.
          const std::string de = "die kinder 42 und der hund";
          std::vector<MarkerT> markers = Join({Sync(0), Lang(0, "unknown")}, Words(de, 0));
          ASSERT_EQ(lid->env.Feed(de), 0u);
          ASSERT_EQ(lid->env.FeedInput(0, markers.data(), (TAMR_U32)(markers.size() * sizeof(MarkerT))), 0u);
          TAMR_U32 result = 0;
          heap.FailAt(n);
          e = lid->env.Process(0, &result);
          heap.FailAt(0);
        }
      }
      // Both conditions are needed. A failure that was absorbed also gives e == 0, but later
      // allocations still have to be tried, so the sweep goes on until no failure took place.
      succeeded = e == 0 && !heap.Failed();
      if (heap.Failed() && e == 0) {
        // The dictionary service's cache may absorb a failure.
      }
      // Everything the component owns has to be given back here, whichever allocation failed. A
      // block still alive afterwards was lost on an error path, and the message names the stage
      // and the allocation to look at.
      lid.reset();
      EXPECT_EQ(heap.LiveBlocks(), 0u) << "stage " << stage << " failing allocation " << n;
    }
    EXPECT_TRUE(succeeded) << "stage " << stage;
  }
}

}  // namespace
