// Text-analysis mode: text units and bookmarks with the settings in force,
// the node list and its validation, the missing-SYNC case, pipelines that
// cannot run the mode, and copies that stay within the text.
#include "ttseg_fixture.h"

namespace {

using ttsegtest::App;
using ttsegtest::Engine;
using ttsegtest::Mark;
using ttsegtest::PipelineHeader;

const char *const kTa = "pipeline/ta";
const char *const kText = "Hello world. Second one.";

MarkerT Num(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 value) {
  MarkerT m = Mark(type, 0, refPos, 0);
  m.arg.number = value;
  return m;
}

MarkerT Str(TAMR_U32 type, TAMR_U32 refPos, char *value) {
  MarkerT m = Mark(type, 0, refPos, 0);
  m.arg.str = value;
  return m;
}

MarkerT Unit(TAMR_U32 refPos, TAMR_U32 refLen) {
  MarkerT m = Mark(MARKER_SYNC, refPos, refPos, refLen);
  m.curLen = refLen;
  return m;
}

// "fe/mark" writes the scripted markers at its first call.
struct TaWorld {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  std::vector<MarkerT> markers;
  App app;
  Engine env;
  KX_HSAFE writer{};

  explicit TaWorld(TAMR_U32 level = 0) : env(heap, level) {
    for (const char *n : {"pp/text_parser", "fe/a", "fe/reader", "fe/after", "fe/fe_lid"}) fakes.Add(n);
    kxtest::FakeSpec &mark = fakes.Add("fe/mark");
    mark.processStart = [this](KX_HSAFE hSet) -> TAMR_ERROR {
      return ttsegtest::Streams()->StreamOpen(hSet, 500, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE,
                                              &writer);
    };
    mark.processEx = [this](int call, KX_HSAFE, KX_HSAFE, TAMR_U32 *r) -> TAMR_ERROR {
      *r = KX_RESULTS_FULL;
      if (call != 0 || markers.empty()) return 0;
      return ttsegtest::Streams()->Write(writer, markers.data(), (TAMR_U32)(markers.size() * sizeof(MarkerT)));
    };
    mark.processEnd = [this]() -> TAMR_ERROR { return ttsegtest::Streams()->StreamClose(writer); };
    app.input = kText;
  }

  std::string Headers() {
    const ttsegtest::Params p = {{"inputmimetype", "text/plain;charset=utf-8"}};
    return PipelineHeader(kTa, {"pp/text_parser", "fe/a", "fe/mark", "fe/reader", "fe/after"}, p) +
           PipelineHeader("pipeline/short", {"pp/text_parser", "fe/a", "fe/mark"}, p) +
           PipelineHeader("pipeline/lid", {"pp/text_parser", "fe/a", "fe/mark", "fe/fe_lid"}, p) +
           PipelineHeader("pipeline/noparser", {"fe/a", "fe/mark", "fe/reader"}, p);
  }

  TAMR_ERROR Analyse(const char *pipeline) {
    TAMR_ERROR e = env.eg->PipelineSetEx(env.obj, pipeline, KX_TTSEG_MODE_TEXT_ANALYSIS);
    if (e != 0) return e;
    app.inputPos = 0;
    return env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{});
  }
};

const TaState *State(const KX_TAINFO &r) { return static_cast<const TaState *>(r.pState); }

}  // namespace

TEST(TtsegTextAnalysis, UnitsAndBookmarksCarryTheSettingsInForce) {
  TaWorld w;
  static char deu[] = "deu";
  static char mark7[] = "mark7";
  w.markers = {Unit(0, 12), Num(MARKER_SET_RATE_100, 12, 150), Str(MARKER_SET_LANG, 13, deu), Unit(13, 11),
               Str(MARKER_INSERT_BOOKMARK, 20, mark7), Mark(MARKER_WORD, 0, 14, 4)};
  ASSERT_EQ(w.env.Open(w.Headers(), &w.app), 0u);
  ASSERT_EQ(w.Analyse(kTa), 0u);
  EXPECT_EQ(w.env.Param("textanalysison"), "yes");
  EXPECT_EQ(w.fakes.Count("Process fe/reader"), 0);  // the marker reader is never called
  EXPECT_EQ(w.fakes.Count("Process fe/after"), 0);
  ASSERT_EQ(w.app.ta.size(), 1u);
  const ttsegtest::TaDelivery &d = w.app.ta[0];
  EXPECT_EQ(d.first, 1u);
  EXPECT_EQ(d.announcedCount, 3u);
  EXPECT_EQ(d.text, "Second one.");  // the last unit's text
  ASSERT_EQ(d.records.size(), 3u);
  EXPECT_EQ(d.records[0].eType, 1u);
  EXPECT_EQ(d.records[0].cntPos, 0u);
  EXPECT_EQ(d.records[1].eType, 1u);
  EXPECT_EQ(d.records[1].cntPos, 13u);
  EXPECT_EQ(d.records[2].eType, 2u);
  EXPECT_EQ(d.records[2].cntPos, 20u);
  // The first language seen goes for the whole delivery until a change.
  EXPECT_STREQ(d.records[0].szLanguage, "deu");
  // The rate change between the units: the first keeps the old setting.
  EXPECT_EQ(State(d.records[0])->rate, KX_TTSEG_TA_UNCHANGED);
  EXPECT_EQ(State(d.records[1])->rate, 150u);
  EXPECT_EQ(State(d.records[1]), State(d.records[2]));
  EXPECT_EQ(State(d.records[0])->recordCount, 1u);
  EXPECT_EQ(State(d.records[1])->recordCount, 2u);
  EXPECT_STREQ(State(d.records[1])->language, "");  // without "hasuserunknowninserted"
  // No audio in this mode.
  for (const auto &x : w.app.got) EXPECT_TRUE(x.audio.empty());

  // The nodes stay valid until the next analysis.
  const void *old = d.records[0].pState;
  EXPECT_EQ(w.env.eg->validateTaInfo(w.env.obj, old), 1);
  EXPECT_EQ(w.env.eg->validateTaInfo(w.env.obj, &w), 0);
  EXPECT_EQ(w.env.eg->validateTaInfo(KX_HSAFE{}, old), 0);
  w.app.ta.clear();
  ASSERT_EQ(w.Analyse(kTa), 0u);
  ASSERT_EQ(w.app.ta.size(), 1u);
  // A node of the new analysis may sit where an old one was freed; any
  // other old address is no node any more.
  bool reused = false;
  for (const KX_TAINFO &r : w.app.ta[0].records) reused = reused || r.pState == old;
  EXPECT_EQ(w.env.eg->validateTaInfo(w.env.obj, old), reused ? 1 : 0);
  EXPECT_EQ(w.env.eg->validateTaInfo(w.env.obj, w.app.ta[0].records[0].pState), 1);
}

TEST(TtsegTextAnalysis, WithoutSyncNothingIsReported) {
  TaWorld w(3);
  w.markers = {Mark(MARKER_WORD, 0, 0, 5)};
  Engine &env = w.env;
  ASSERT_EQ(env.Open(w.Headers(), &w.app), 0u);
  ASSERT_EQ(w.Analyse(kTa), 0u);
  EXPECT_TRUE(w.app.ta.empty());
  EXPECT_TRUE(env.log.HasText("No SYNC marker found"));

  // A pipeline without a text parser runs and reports nothing.
  w.markers = {Unit(0, 5)};
  w.fakes.ClearCalls();
  ASSERT_EQ(w.Analyse("pipeline/noparser"), 0u);
  EXPECT_TRUE(w.app.ta.empty());
  EXPECT_GT(w.fakes.Count("Process fe/reader"), 0);
}

TEST(TtsegTextAnalysis, PipelinesWithoutRoomAfterTheParserAreRefused) {
  TaWorld w(3);
  w.markers = {Unit(0, 5)};
  ASSERT_EQ(w.env.Open(w.Headers(), &w.app), 0u);
  for (const char *p : {"pipeline/short", "pipeline/lid"}) {
    w.fakes.ClearCalls();
    EXPECT_EQ(w.Analyse(p), 0x81202019u) << p;
    EXPECT_EQ(w.fakes.Count("ProcessStart pp/text_parser"), 0) << p;
  }
  EXPECT_TRUE(w.env.log.HasText("Text analysis refused"));
  // The same pipelines synthesise normally.
  ASSERT_EQ(w.env.eg->PipelineSetEx(w.env.obj, "pipeline/short", KX_TTSEG_MODE_NORMAL), 0u);
  w.app.inputPos = 0;
  EXPECT_EQ(w.env.eg->Synthesize(w.env.obj, KX_HSAFE{}, KX_HSAFE{}), 0u);
}

TEST(TtsegTextAnalysis, CopiesStayWithinTheAccumulatedText) {
  struct Case {
    MarkerT unit;
    const char *text;
  };
  const Case cases[] = {
      {Unit(13, 400), "Second one."},  // longer than the text: cut at its end
      {Unit(500, 20), ""},             // past the end: nothing
      {Unit(24, 0), kText},            // a lone zero-length SYNC, widened to the start
  };
  for (const Case &c : cases) {
    TaWorld w;
    w.markers = {c.unit};
    ASSERT_EQ(w.env.Open(w.Headers(), &w.app), 0u);
    ASSERT_EQ(w.Analyse(kTa), 0u);
    ASSERT_EQ(w.app.ta.size(), 1u);
    EXPECT_EQ(w.app.ta[0].text, c.text) << c.unit.refPos;
    ASSERT_EQ(w.app.ta[0].records.size(), 1u);
  }
}

TEST(TtsegTextAnalysis, AnnounceAnswerSkipsTheDelivery) {
  TaWorld w;
  w.markers = {Unit(0, 12)};
  w.app.taAnnounceAnswer = 1;  // positive: skip
  ASSERT_EQ(w.env.Open(w.Headers(), &w.app), 0u);
  ASSERT_EQ(w.Analyse(kTa), 0u);
  ASSERT_EQ(w.app.ta.size(), 1u);
  EXPECT_TRUE(w.app.ta[0].records.empty());
  w.app.ta.clear();
  w.app.taAnnounceAnswer = 0x80002004u;  // a failure ends the analysis
  EXPECT_EQ(w.Analyse(kTa), 0x80002004u);
}
