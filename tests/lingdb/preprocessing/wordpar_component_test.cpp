// The "pp/word_parser" component: its interface, handle checks, the results
// of Process, the sentence parser's hand-over parameters, the resource
// slots, streams that cannot be opened, portions too large for the blocks,
// and its lifecycle (data, word-parser types, implementations, reopen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_word_parser.h"
#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "platform/brkcalls.h"
#include "platform/broker.h"
#include "platform/objc.h"
#include "tools/brkd_builder.h"
#include "tools/riffwriter.h"
#include "wordpar_fixture.h"

using wptest::Direct;
using wptest::Out;

namespace {

// Reaches behind the public handle so that a test can change the parser's own state: its resource
// handle, or a function of its core. The cast is unchecked, so object i of the environment has to
// be a word parser.
PPWordParser *Record(const kxtest::PpEnv &env, size_t i = 0) {
  return static_cast<PPWordParser *>(env.Object(i).pHandleData);
}

// A core whose word cutting fails with a chosen code.
TAMR_ERROR g_coreResult = 0;
// Stands in for pfCutWords, so it takes the core's signature and ignores its arguments. The code
// travels through g_coreResult, because a plain function pointer can't carry it; set that before
// each call.
TAMR_ERROR FailingCut(wordpar *, TAMR_U32, TAMR_U32) { return g_coreResult; }

// Builds a data file in which the type and the implementation name are set and the rest stays at
// the builder's defaults. Tests that need broken data set the overrides on a BrkdBuilder
// themselves.
std::string Ppwo(TAMR_U16 type, const std::string &implementation) {
  kxtools::BrkdBuilder b;
  b.type = type;
  b.implementation = implementation;
  return b.Form();
}

// Counts log entries, not occurrences: an entry that holds the text twice adds one. The log is not
// cleared here, so a second count includes what the first one found.
int Count(kxtest::PpEnv &env, const std::string &text) {
  int n = 0;
  for (const auto &t : env.log.Texts()) n += t.text.find(text) != std::string::npos;
  return n;
}

}  // namespace

TEST(WordParserComponent, InterfaceTable) {
  const void *t = nullptr;
  for (TAMR_U32 v : {0u, 1u}) {
    ASSERT_EQ(tts_kx_pp_word_parser_GetInterface(v, &t), 0u);
    const auto *m = static_cast<const IPipelineModule *>(t);
    EXPECT_TRUE(m->pfObjOpen && m->pfObjClose && m->pfObjReopen && m->pfResourceTypes && m->pfResourceLoad &&
                m->pfResourceUnload && m->pfProcessStart && m->pfProcess && m->pfProcessEnd);
    // One non-null pointer among the four would make the expression true, so this requires each of
    // them to be null.
    EXPECT_FALSE(m->pfClassOpen || m->pfClassClose || m->pfResourceEnable || m->pfResourceDisable);
  }
  // t still holds the table of version 1 from the loop, so the null check that follows proves that
  // the refused call clears the out pointer.
  EXPECT_EQ(tts_kx_pp_word_parser_GetInterface(2, &t), 0x8d502001u);
  EXPECT_EQ(t, nullptr);
}

TEST(WordParserComponent, HandleChecksAndCallsOutsideASynthesis) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  ASSERT_EQ(env.OpenWithData(), 0u);
  ASSERT_EQ(env.AddWordParser(), 0u);
  const IPipelineModule *t = env.Table(0);
  KX_HSAFE wrong = env.Object(0);
  // The data pointer stays valid and the check number is off by one, so the refusals below can
  // come from the check number alone.
  wrong.u32Check = KX_PP_WORD_PARSER_CHECK + 1;
  TAMR_U32 result = 99;
  const char *const *types = nullptr;
  KX_HSAFE res{};
  EXPECT_EQ(t->pfObjClose(wrong), 0x8d502008u);
  EXPECT_EQ(t->pfObjReopen(wrong), 0x8d502008u);
  EXPECT_EQ(t->pfResourceTypes(wrong, &types), 0x8d502008u);
  EXPECT_EQ(t->pfResourceLoad(wrong, "a/b", "u", nullptr, 0, KX_HSAFE{}, &res), 0x8d502008u);
  EXPECT_EQ(t->pfResourceUnload(wrong, KX_HSAFE{}), 0x8d502008u);
  EXPECT_EQ(t->pfProcessStart(wrong, KX_HSAFE{}), 0x8d502008u);
  EXPECT_EQ(t->pfProcess(wrong, KX_HSAFE{}, &result), 0x8d502008u);
  EXPECT_EQ(t->pfProcessEnd(wrong), 0x8d502008u);
  // A good handle, but no synthesis has been started: the code is 0x8d502011, not the handle
  // error.
  EXPECT_EQ(t->pfProcess(env.Object(0), KX_HSAFE{}, &result), 0x8d502011u);
  // No synthesis runs here either, yet the null result pointer gives 0x8d502007. The argument is
  // therefore checked before the state.
  EXPECT_EQ(t->pfProcess(env.Object(0), KX_HSAFE{}, nullptr), 0x8d502007u);
  // A resource handle that no longer resolves.
  const KX_HRESOURCE kept = Record(env)->sh.hRsrc;
  // Cleared behind the parser's back. Process then answers 0x8d502007 and not 0x8d502011, so the
  // resource handle is also resolved before the synthesis state is looked at.
  Record(env)->sh.hRsrc = KX_HRESOURCE{};
  EXPECT_EQ(t->pfProcess(env.Object(0), KX_HSAFE{}, &result), 0x8d502007u);
  // Put back before the environment closes the object, which is expected to succeed.
  Record(env)->sh.hRsrc = kept;
  // Starts out non-null, so that the null check below shows that the failed open resets the
  // handle. The resource handle passed to that open points at the heap object, which is not a
  // resource record.
  KX_HSAFE obj{&heap, 1};
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, env.Handle(), nullptr), 0x8d502007u);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{reinterpret_cast<void *>(&heap), 1}, &obj), 0x8d502007u);
  EXPECT_EQ(obj.pHandleData, nullptr);
  EXPECT_EQ(env.Close(), 0u);
}

TEST(WordParserComponent, ProcessResults) {
  {
    // Nothing to read while the writers go on: need more input, or full in
    // a nested pipeline.
    for (bool nested : {false, true}) {
      Direct d;
      ASSERT_EQ(d.Open(nested ? wptest::Params{{"clcpppipelinemode", "yes"}} : wptest::Params{}), 0u);
      const Out o = d.Call();
      EXPECT_EQ(o.rc, 0u);
      EXPECT_EQ(o.result, nested ? (TAMR_U32)KX_RESULTS_FULL : (TAMR_U32)KX_RESULTS_NONE_NEED_MORE_INPUT);
      // Neither mode may end its output here, whatever the result says: the writers can still
      // deliver a portion.
      EXPECT_EQ(d.env.OutputEnded(0), 0u);
    }
  }
  {
    // Nothing left and the writers finished: the outputs close.
    Direct d;
    ASSERT_EQ(d.Open(), 0u);
    // The difference from the case above is that the writers are finished, which turns an empty
    // read into the end of the output.
    ASSERT_EQ(d.EndInputs(), 0u);
    const Out o = d.Call();
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(d.env.OutputEnded(0), 1u);
    EXPECT_EQ(d.env.OutputEnded(1), 1u);
  }
  {
    // Text without any marker has no SYNC marker to place it.
    Direct d;
    ASSERT_EQ(d.Open(), 0u);
    ASSERT_EQ(d.WriteText("abc"), 0u);
    const Out o = d.Call();
    // The error comes together with a full result and a closed output, so a caller that looks at
    // the result alone doesn't call again for more.
    EXPECT_EQ(o.rc, 0x8d502000u);
    EXPECT_EQ(o.result, (TAMR_U32)KX_RESULTS_FULL);
    EXPECT_EQ(d.env.OutputEnded(0), 1u);
    EXPECT_TRUE(wptest::Logged(d.env, "without markers"));
  }
  // Failures of the core by their cause.
  struct Case {
    // What the core returns, as against rc, which is what Process makes of it. 0x8d502017 becomes
    // a plain end: rc 0 and closed outputs. 0x8d502800 becomes a request for more input, and is
    // passed on as an error in a nested pipeline. 0x8d50200a is passed on and closes the outputs.
    TAMR_ERROR code;
    bool nested;
    TAMR_ERROR rc;
    TAMR_U32 result;
    bool closed;
  } cases[] = {
      {0x8d502017, false, 0, KX_RESULTS_FULL, true},
      {0x8d502800, false, 0, KX_RESULTS_NONE_NEED_MORE_INPUT, false},
      {0x8d502800, true, 0x8d502800, KX_RESULTS_NONE_NEED_MORE_INPUT, false},
      {0x8d50200a, false, 0x8d50200a, KX_RESULTS_FULL, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.code << (k.nested ? " nested" : ""));
    Direct d;
    ASSERT_EQ(d.Open(k.nested ? wptest::Params{{"clcpppipelinemode", "yes"}} : wptest::Params{}), 0u);
    g_coreResult = k.code;
    // Replaced after Open, so that the portion is still read by the real code and the failure
    // arises in the word cutting.
    Record(d.env)->parser->pfCutWords = &FailingCut;
    const Out o = d.Portion("ab", "16384@0+2>0:2");
    EXPECT_EQ(o.rc, k.rc);
    EXPECT_EQ(o.result, k.result);
    EXPECT_EQ(d.env.OutputEnded(0), k.closed ? 1u : 0u);
    // A failing core leaves no text behind, also where the output stays open.
    EXPECT_EQ(o.text, "");
  }
}

// The offset moves the words and the reset moves the SYNC marker. With offset 3 and reset 2, a
// SYNC at 10+5 becomes 8+7: it starts 2 earlier and still ends at 15. The word at text position 0
// gets reference 10 + 0 + 3 = 13. In the last case the presence of the parameter counts, not its
// value: an offset of "0" is enough to leave the SYNC marker's zero spans as they are.
TEST(WordParserComponent, HandOverParametersOfTheSentenceParser) {
  struct Case {
    const char *name;
    wptest::Params params;
    const char *text;
    const char *markers;
    const char *expected;
  } cases[] = {
      {"missing parameters count 0", {}, "ab cd", "16384@10+5>0:5", "16384@10+5>0:5 1@10+2>0:2 1@13+2>3:2"},
      {"offset and reset", {{"pp_sentpar_posrefoffset", "3"}, {"pp_sentpar_refreset", "2"}}, "ab", "16384@10+5>0:2",
       "16384@8+7>0:2 1@13+2>0:2"},
      {"a SYNC marker with zero spans takes the text", {}, "ab cd", "16384@0+0>0",
       "16384@0+5>0:5 1@0+2>0:2 1@3+2>3:2"},
      {"unless the sentence parser left its offset", {{"pp_sentpar_posrefoffset", "0"}}, "ab cd", "16384@0+0>0",
       "16384@0+0>0 1@0+0>0:2 1@3+2>3:2"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Direct d;
    ASSERT_EQ(d.Open(k.params), 0u);
    const Out o = d.Portion(k.text, k.markers);
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.markers, k.expected);
  }
}

TEST(WordParserComponent, ResourceSlotsOfType0) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  ASSERT_EQ(env.OpenWithData(), 0u);
  ASSERT_EQ(env.AddWordParser(), 0u);
  const IPipelineModule *t = env.Table(0);
  const KX_HSAFE h = env.Object(0);
  const char *const *types = nullptr;
  ASSERT_EQ(t->pfResourceTypes(h, &types), 0u);
  ASSERT_NE(types, nullptr);
  // The list ends with a null entry, so a null first entry means that type 0 asks for no
  // resources; the call itself still succeeds.
  EXPECT_EQ(types[0], nullptr);
  EXPECT_EQ(t->pfResourceTypes(h, nullptr), 0x8d502007u);
  // Non-null at first, so that the check after the refused load shows the handle being reset.
  KX_HSAFE res{&heap, 1};
  const char data[] = "x";
  // The arguments are complete here, so this refusal is about the content type having no slot:
  // 0x8d502001, where incomplete arguments give 0x8d502007.
  EXPECT_EQ(t->pfResourceLoad(h, "application/edct-bin-dictionary", "u", nullptr, 0, KX_HSAFE{}, &res), 0x8d502001u);
  EXPECT_EQ(res.pHandleData, nullptr);
  EXPECT_EQ(t->pfResourceLoad(h, "application/edct-bin-dictionary", nullptr, data, 1, KX_HSAFE{}, &res), 0x8d502001u);
  // Incomplete arguments: no content type, no out handle, neither name nor
  // data, or a size without data.
  EXPECT_EQ(t->pfResourceLoad(h, nullptr, "u", nullptr, 0, KX_HSAFE{}, &res), 0x8d502007u);
  EXPECT_EQ(t->pfResourceLoad(h, "a/b", "u", nullptr, 0, KX_HSAFE{}, nullptr), 0x8d502007u);
  EXPECT_EQ(t->pfResourceLoad(h, "a/b", nullptr, nullptr, 0, KX_HSAFE{}, &res), 0x8d502007u);
  // A data pointer with size 0 counts as no data, and there is no name to fall back on.
  EXPECT_EQ(t->pfResourceLoad(h, "a/b", nullptr, data, 0, KX_HSAFE{}, &res), 0x8d502007u);
  EXPECT_EQ(t->pfResourceLoad(h, "a/b", "u", nullptr, 5, KX_HSAFE{}, &res), 0x8d502007u);
  // Five is the number of incomplete loads above; the two complete ones that were refused don't
  // add to it.
  EXPECT_EQ(wptest::Messages(env, 1923), 5);
  // This handle was never given out by a load. The object handle is good, so the error concerns
  // the resource.
  EXPECT_EQ(t->pfResourceUnload(h, KX_HSAFE{&heap, 3}), 0x8d502008u);
  EXPECT_EQ(env.Close(), 0u);
}

TEST(WordParserComponent, AStreamThatCannotBeOpenedFailsTheStart) {
  kxtest::TestHeap heap;
  {
    // Another writer of the output text at the parser's position.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(env.AddWordParser(), 0u);
    // With its marker input in place the parser gets past its inputs, and the start fails at the
    // occupied output.
    env.AddInput(KX_CONTENT_TYPE_INT_MARKERS);
    env.OccupyOutput(1, "text/plain;charset=utf-8");
    // The stream's own error code reaches the caller unchanged.
    EXPECT_EQ(env.Start(), 0x88f02002u);
    TAMR_U32 result = 0;
    // After a failed start the parser is in the same state as without one, so Process gives the
    // code for a call outside a synthesis.
    EXPECT_EQ(env.Process(0, &result), 0x8d502011u);
    EXPECT_EQ(env.EndSynthesis(), 0u);
    // The input streams it had opened were closed again.
    EXPECT_EQ(wptest::Messages(env, KX_SYNTHSTREAM_MSG_STILL_OPEN), 0);
    EXPECT_EQ(env.Close(), 0u);
  }
  {
    // No writer of the internal markers.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(env.AddWordParser(), 0u);
    EXPECT_EQ(env.Start(), 0x88f02014u);
    EXPECT_EQ(env.Close(), 0u);
  }
  // Checked after both environments are gone, so it covers what the failed starts had allocated as
  // well as the normal close.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Each limit is passed by a different stage, and the logged text tells which one refused. That
// matters because the refusals share one error code, 0x8d502000.
TEST(WordParserComponent, PortionsPastTheBlockLimitsAreRefused) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<kxtest::PpMarker> markers;
    TAMR_ERROR rc;
    bool closed;  // a failure of the core closes the outputs; one of loading or writing does not
    const char *logged;
  };
  // One SYNC marker that covers the whole text in both its reference and its current span: a
  // length of 2 gives "16384@0+2>0:2".
  auto sync = [](TAMR_U32 len) { return kxtest::PpParseMarkers("16384@0+" + std::to_string(len) + ">0:" + std::to_string(len)); };
  std::vector<Case> cases;
  cases.push_back({"text at the limit", std::string(KX_WORDPAR_MAX_TEXT, 'x'), sync(KX_WORDPAR_MAX_TEXT), 0, false, nullptr});
  cases.push_back({"text past the limit", std::string(KX_WORDPAR_MAX_TEXT + 1, 'x'), sync(KX_WORDPAR_MAX_TEXT + 1),
                   0x8d502000, false, "the text of the portion"});
  {
    std::vector<kxtest::PpMarker> m = sync(2);
    // The SYNC marker counts too: resize keeps it as the first element and fills up to one marker
    // more than the limit.
    m.resize(KX_WORDPAR_MAX_MARKERS + 1, kxtest::PpParseMarkers("999@0+0>2")[0]);
    cases.push_back({"markers past the limit", "ab", m, 0x8d502000, false, "the markers of the portion"});
  }
  {
    std::vector<kxtest::PpMarker> m = sync(2);
    kxtest::PpMarker b = kxtest::PpParseMarkers("29@0+0>1='x'")[0];
    // The string is exactly as long as the pool limit, not longer, and is already refused.
    b.text = std::string(KX_WORDPAR_MAX_POOL, 'b');
    m.push_back(b);
    cases.push_back({"argument strings past the limit", "ab", m, 0x8d502000, false, "the argument strings"});
  }
  {
    std::string text;
    while (text.size() < 60000) text += "a ";
    // (The markers stand at the portion's start, so that the words go in
    // behind them.)
    std::vector<kxtest::PpMarker> m = sync((TAMR_U32)text.size());
    // The input has to load, so that the overflow happens in the core: 36000 markers fit, but the
    // 60000 bytes of "a " add 30000 words, which would make 66000 records. For this reason the
    // outputs are expected to close in this case.
    m.resize(36000, kxtest::PpParseMarkers("999@0+0>0")[0]);
    cases.push_back({"words past the marker limit", text, m, 0x8d502000, true, "pass the marker block's limit"});
  }
  {
    std::vector<kxtest::PpMarker> m = sync(65000);
    kxtest::PpMarker toi = kxtest::PpParseMarkers("7@0+0>0=43")[0];
    // The text itself fits at 65000 bytes. The orthographic marker at position 1 limits the
    // phonetic input to one byte, and writing 1000 bytes of orthography for it would take the text
    // to about 66000.
    toi.ext = std::string(1000, 'o');
    m.push_back(toi);
    m.push_back(kxtest::PpParseMarkers("7@1+0>1=15")[0]);
    cases.push_back({"orthography past the text limit", std::string(65000, 'p'), m, 0x8d502000, false, "the text would need"});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Direct d;
    ASSERT_EQ(d.Open(), 0u);
    ASSERT_EQ(d.WriteText(k.text), 0u);
    // The cases hold parsed markers, some changed by hand, so they are fed as raw records instead
    // of going through Portion, which takes the notation.
    const std::vector<IntMarkerT> records = wptest::Records(k.markers);
    ASSERT_EQ(d.env.FeedInput(0, records.data(), (TAMR_U32)(records.size() * sizeof(IntMarkerT))), 0u);
    const Out o = d.Call();
    EXPECT_EQ(o.rc, k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(o.text, k.text);
      continue;
    }
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(d.env.OutputEnded(0), k.closed ? 1u : 0u);
    EXPECT_TRUE(wptest::Logged(d.env, k.logged));
  }
}

TEST(WordParserLifecycle, DataAndTypes) {
  kxtest::TestHeap heap;
  struct Case {
    const char *name;
    std::string ppwo;  // empty: no file
    TAMR_ERROR rc;     // 1: any failure
    // How often message 1811 is expected: once where the data load but name no implementation, and
    // not at all where a name is given or the load fails.
    int message1811;
    int message1800;  // a chunk loader refused its chunk
    const char *logged;
  };
  kxtools::BrkdBuilder pastEnd;
  pastEnd.implementation = "pp/wparser_dag";
  pastEnd.offsetOverride = 100;
  kxtools::BrkdBuilder tooLong;
  tooLong.implementation = "pp/wparser_dag";
  // A size this large also catches a bounds check done by a 32-bit sum: 16 + 0xFFFFFFF0 wraps to
  // 0, which would look like a name inside the chunk.
  tooLong.sizeOverride = 0xFFFFFFF0;
  kxtools::BrkdBuilder cut;
  cut.trim = 5;
  kxtools::RiffWriter noBrkd("RIFF", "PPWO");
  noBrkd.Version("5.0.0");
  // Some other chunk, so that the file is well formed and not empty, and just the BRKD chunk is
  // absent. The parser then falls back to type 0.
  noBrkd.Chunk("SYMD", std::string(4, '\0'));
  // An unknown implementation is no failure: the name is reported in lower case and the open
  // returns 0. Damaged BRKD data do fail, and so does having no data at all.
  const Case cases[] = {
      {"type 0 without implementation", Ppwo(0, ""), 0, 1, 0, nullptr},
      {"an implementation the broker does not know", Ppwo(0, "PP/WPARSER_UNKNOWN"), 0, 0, 0,
       "no word-parser implementation \"pp/wparser_unknown\""},
      {"no BRKD chunk: type 0", noBrkd.FinishString(), 0, 1, 0, nullptr},
      {"a segmenting type without its user dictionaries", Ppwo(2, "pp/wparser_dag"), 1, 0, 0, nullptr},
      {"name past the chunk", pastEnd.Form(), 1, 0, 1, "BRKD refused"},
      {"name size past the chunk", tooLong.Form(), 1, 0, 1, "BRKD refused"},
      {"chunk shorter than its header", cut.Form(), 1, 0, 1, "BRKD refused"},
      {"no data", "", 1, 0, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::PpEnv env(heap, 3);
    if (!k.ppwo.empty()) env.files.Add(kxtest::PpEnv::kPpwoName, k.ppwo);
    ASSERT_EQ(env.Open(), 0u);
    const TAMR_ERROR e = env.AddWordParser();
    if (k.rc == 1)
      EXPECT_NE(e, 0u);
    else
      EXPECT_EQ(e, k.rc);
    EXPECT_EQ(wptest::Messages(env, 1811), k.message1811);
    if (k.logged != nullptr) {
      EXPECT_TRUE(wptest::Logged(env, k.logged)) << k.logged;
    }
    EXPECT_EQ(wptest::Messages(env, 1800), k.message1800);
    EXPECT_EQ(env.Close(), 0u);
  }
  // The refused opens count here too: whatever they had allocated before the error must have been
  // freed.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(WordParserLifecycle, DataFallsBackToTheBaseName) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  // Nothing is stored under kPpwoName, so a successful open proves that the second name was tried.
  env.files.Add("pp/word/parser", Ppwo(0, ""));
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(env.AddWordParser(), 0u);
  EXPECT_EQ(env.Close(), 0u);
}

TEST(WordParserLifecycle, TheImplementationTheDataNames) {
  kxtest::TestHeap heap;
  // A non-negative answer other than 0 opens the implementation too.
  for (TAMR_ERROR openResult : {0u, 15u, 0x8d90200au}) {
    SCOPED_TRACE(openResult);
    // Failure is decided by the sign of the code: 15 counts as opened, while 0x8d90200a has its
    // top bit set and counts as failed.
    const bool opened = !tts_kx_err_Failed(openResult);
    kxtest::ScriptedWparserImpl impl;
    impl.objOpenResult = openResult;
    kxtest::PpEnv env(heap);
    env.files.Add(kxtest::PpEnv::kPpwoName, Ppwo(0, "PP/WParser_Test"));
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.AddImplementationRows(), 0u);
    // A positive answer such as 15 is turned into 0, whereas a failure code is handed on as it is.
    EXPECT_EQ(env.AddWordParser(), opened ? 0u : openResult);
    EXPECT_EQ(impl.opens, 1);
    EXPECT_EQ(impl.lastClass.u32Check, 55u);
    EXPECT_EQ(impl.lastRsrc.pHandleData, env.Handle().pHandleData);
    EXPECT_EQ(env.Close(), 0u);
    // Close is paired with a successful open, so an implementation that refused to open must not
    // be closed.
    EXPECT_EQ(impl.closes, opened ? 1 : 0);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(WordParserLifecycle, ReopenLoadsTheDataAgain) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 5);
  ASSERT_EQ(env.OpenWithData(), 0u);
  ASSERT_EQ(env.AddWordParser(), 0u);
  const IPipelineModule *t = env.Table(0);
  // This log line is written when the data are read, so its count tells how often they were
  // loaded.
  EXPECT_EQ(Count(env, "[WORDPAR] BRKD type 0"), 1);
  ASSERT_EQ(t->pfObjReopen(env.Object(0)), 0u);
  EXPECT_EQ(Count(env, "[WORDPAR] BRKD type 0"), 2);
  // Without its data the reopen fails and the parser is gone.
  env.files.Remove(kxtest::PpEnv::kPpwoName);
  EXPECT_NE(t->pfObjReopen(env.Object(0)), 0u);
  // The object handle still passes its check, but there is no parser behind it any more, hence
  // 0x8d502007 and not 0x8d502008. Putting the data back would not be enough for a reopen once one
  // has failed.
  EXPECT_EQ(t->pfObjReopen(env.Object(0)), 0x8d502007u);
  EXPECT_EQ(t->pfProcessStart(env.Object(0), KX_HSAFE{}), 0x8d502007u);
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(env.Object(0), KX_HSAFE{}, &result), 0x8d502007u);
  // Unload differs from the calls above: without a parser no resource can be known, so it gives
  // the same code as an unknown resource handle.
  EXPECT_EQ(t->pfResourceUnload(env.Object(0), KX_HSAFE{}), 0x8d502008u);
  // An object that lost its parser must still close without an error.
  EXPECT_EQ(env.Close(), 0u);
}

TEST(WordParserLifecycle, ReopenedParserGoesOn) {
  Direct d;
  ASSERT_EQ(d.Open(), 0u);
  ASSERT_EQ(d.Portion("ab", "16384@0+2>0:2").markers, "16384@0+2>0:2 1@0+2>0:2");
  // Reopened between two portions, with no new start of the synthesis: the streams must survive
  // the exchange of the parser's data.
  ASSERT_EQ(d.env.Table(0)->pfObjReopen(d.env.Object(0)), 0u);
  // The first portion wrote two bytes, so this one starts at output position 2. A reopen that
  // reset the streams would not give these positions.
  EXPECT_EQ(d.Portion("cd", "16384@2+2>2:2").markers, "16384@2+2>2:2 1@2+2>2:2");
}
