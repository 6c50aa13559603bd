// Marker position sync: reference spans of the application's marker kinds
// mapped back to input offsets through the transcoder's sync stream, over
// ASCII, accented and non-BMP text, whole and in chunks; the inactive
// component, the end of the marker stream and fault sweeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcoder_fixture.h"

using kxtest::TestHeap;
using kxtest::TestLog;
using xctest::Marker;
using xctest::Rig;
using xctest::Span;
using xctest::Utf16;

namespace {

std::vector<Span> RefSpans(const std::vector<MarkerT> &m) {
  std::vector<Span> v;
  for (const MarkerT &x : m) v.push_back({x.refPos, x.refLen});
  return v;
}

class MrkSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig_.Open(), 0u);
    ASSERT_EQ(rig_.OpenXcoder(), 0u);
    ASSERT_EQ(rig_.OpenMrkSync(), 0u);
    ASSERT_EQ(rig_.Param("inputmimetype", "text/plain;charset=utf-16"), 0u);
  }
  // Converts `text` (all of it, input ended) and returns the UTF-8 bytes.
  std::string Convert(const std::u16string &text) {
    EXPECT_EQ(rig_.Feed(Utf16(text)), 0u);
    EXPECT_EQ(rig_.EndInput(), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(rig_.XcProcess(&r), 0u);
    EXPECT_EQ(rig_.XcProcess(&r), 0u);  // closes its writers
    return rig_.TakeText();
  }
  std::vector<MarkerT> Sync(const std::vector<MarkerT> &in) {
    EXPECT_EQ(rig_.PutMarkers(in), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(rig_.MsProcess(&r), 0u);
    EXPECT_EQ(r, KX_RESULTS_FULL);
    return rig_.TakeMarkers();
  }

  TestHeap heap_;
  TestLog log_{4};
  Rig rig_{heap_, &log_};
};

struct Case {
  const char *name;
  std::u16string text;
  std::vector<MarkerT> markers;  // reference spans in UTF-8 bytes
  std::vector<Span> expected;    // reference spans in input bytes
};

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      // "Ab": sync 0 2.
      {"ascii word", u"Ab", {Marker(MARKER_WORD, 1, 1)}, {{2, 2}}},
      {"ascii all",
       u"Ab",
       {Marker(MARKER_WORD, 0, 2), Marker(MARKER_SENTENCE_BOUNDARY, 0, 2)},
       {{0, 4}, {0, 2}}},
      // "é": sync 0 0; the end of the text maps one unit past the last.
      {"accented", u"\u00e9", {Marker(MARKER_WORD, 0, 2)}, {{0, 2}}},
      // "aé€": sync 0 2 2 4 4 4.
      {"mixed BMP",
       u"a\u00e9\u20ac",
       {Marker(MARKER_WORD, 0, 1), Marker(MARKER_WORD, 1, 2), Marker(MARKER_WORD, 3, 3),
        Marker(MARKER_INSERT_BOOKMARK, 6, 0)},
       {{0, 2}, {2, 2}, {4, 2}, {6, 0}}},
      // "x😀y": sync 0 2 2 2 2 6.
      {"non-BMP inside",
       u"x\U0001F600y",
       {Marker(MARKER_WORD, 0, 1), Marker(MARKER_WORD, 1, 4), Marker(MARKER_WORD, 5, 1),
        Marker(MARKER_SYNC, 0, 6)},
       {{0, 2}, {2, 4}, {6, 2}, {0, 8}}},
      // A pair that ends the text: its end lies past both halves.
      {"non-BMP at the end",
       u"a\U0001F600",
       {Marker(MARKER_WORD, 1, 4), Marker(MARKER_INSERT_PAUSE, 5, 0)},
       {{2, 4}, {6, 0}}},
      {"pair only", u"\U0001F600", {Marker(MARKER_WORD, 0, 4)}, {{0, 4}}},
      // Every listed kind is mapped...
      {"listed kinds",
       u"abc",
       {Marker(MARKER_PARAGRAPH_BOUNDARY, 1, 1), Marker(MARKER_SET_PITCH_100, 1, 1),
        Marker(MARKER_SET_RATE_100, 1, 1), Marker(MARKER_SET_RATE_WPM, 1, 1),
        Marker(MARKER_SET_READ_MODE, 1, 1), Marker(MARKER_SET_VOLUME_100, 1, 1)},
       {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}},
      // ... the others pass unchanged.
      {"unlisted kinds",
       u"\u00e9\u00e9",
       {Marker(MARKER_PHONEME, 2, 2), Marker(MARKER_SENTENCE_BOUNDARY, 2, 2), Marker(MARKER_SET_LANG, 1, 3)},
       {{2, 2}, {2, 2}, {1, 3}}},
      // Beyond the end of the sync data: the end of the text, logged.
      {"beyond the end", u"Ab", {Marker(MARKER_WORD, 9, 3)}, {{4, 0}}},
  };
  return cases;
}

}  // namespace

TEST(MrkSyncInterface, VersionsSlotsAndObjectArguments) {
  const void *t = reinterpret_cast<const void *>(1);
  EXPECT_EQ(tts_kx_xcoder_mrksync_GetInterface(3, &t), 0x88102001u);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(tts_kx_xcoder_mrksync_GetInterface(0, &t), 0u);
  const auto *pm = static_cast<const IPipelineModule *>(t);
  EXPECT_EQ(pm->pfClassOpen, nullptr);
  EXPECT_EQ(pm->pfObjReopen, nullptr);
  EXPECT_EQ(pm->pfResourceTypes, nullptr);
  EXPECT_NE(pm->pfProcessStart, nullptr);
  EXPECT_STREQ(tts_kx_XcoderSyncModule.szName, "XCODER");
  EXPECT_EQ(tts_kx_XcoderSyncModule.u16ModuleId, 129);

  TestHeap heap;
  TestLog log;
  Rig rig(heap, &log);
  ASSERT_EQ(rig.Open(false), 0u);
  KX_HSAFE h{};
  EXPECT_EQ(pm->pfObjOpen(KX_HSAFE{}, KX_HSAFE{}, &h), KX_XCODER_ERR_INVALID_ARG);
  EXPECT_EQ(pm->pfObjOpen(KX_HSAFE{}, rig.Res().Handle(), nullptr), KX_XCODER_ERR_INVALID_ARG);
  // Without the stream set object the open fails with the registry's code.
  EXPECT_EQ(pm->pfObjOpen(KX_HSAFE{}, rig.Res().Handle(), &h), KX_OBJC_ERR_NOT_FOUND);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_NE(log.FindPublic(KX_XCODER_MSG_NO_SYNTHSTREAM), nullptr);
  int junk = 0;
  TAMR_U32 result = 0;
  // The transcoder's check word is not this component's.
  EXPECT_EQ(pm->pfProcess(KX_HSAFE{&junk, 852}, KX_HSAFE{}, &result), KX_XCODER_ERR_INVALID_HANDLE);
  EXPECT_EQ(pm->pfObjClose(KX_HSAFE{}), KX_XCODER_ERR_INVALID_HANDLE);
}

TEST(MrkSyncPosition, MappingThroughTheSyncWindow) {
  // Window from entry 10: "a", "é", then a pair ending the window.
  const TAMR_U32 v[] = {20, 22, 22, 24, 24, 24, 24};
  struct Row {
    TAMR_U32 n, p, out;
    bool logged;
  };
  const Row rows[] = {
      {7, 3, 20, true},                        // before the window
      {7, 10, 20, false},                      // its first entry
      {7, 12, 22, false},                      // inside a character: the character's offset
      {7, 16, 24, false}, {7, 17, 28, false},  // the end, after a pair: past both halves
      {7, 40, 28, true},                       // beyond the end
      {3, 13, 24, false},                      // a window ending after "é": one unit past it
      {1, 11, 22, false},
  };
  TestHeap heap;
  TestLog log{3};
  kxtest::TestResource res(heap);
  ASSERT_EQ(res.OpenAll(&log), 0u);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.p);
    log.Clear();
    TAMR_U32 out = 99;
    EXPECT_EQ(p_xcoder_GetRefPosition(res.Log(), 10, v, r.n, r.p, &out), 0u);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(log.HasText("Marker text position is"), r.logged);
  }
  TAMR_U32 beyond = 0;
  EXPECT_EQ(p_xcoder_GetRefPosition(res.Log(), 10, v, 7, 40, &beyond), 0u);
  EXPECT_TRUE(log.HasText("charPos=40, maxSyncPos=17, return position=28"));
  // No entry to map through: nothing is read.
  TAMR_U32 out = 99;
  EXPECT_EQ(p_xcoder_GetRefPosition(res.Log(), 0, v, 0, 0, &out), KX_XCODER_ERR_INVALID_ARG);
  EXPECT_EQ(out, 0u);
}

TEST_F(MrkSyncTest, MapsReferenceSpansBackToTheInput) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
    Convert(c.text);
    const std::vector<MarkerT> out = Sync(c.markers);
    ASSERT_EQ(out.size(), c.markers.size());
    EXPECT_EQ(RefSpans(out), c.expected);
    // Only the reference span changes.
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].type, c.markers[i].type);
      EXPECT_EQ(out[i].curPos, c.markers[i].curPos);
      EXPECT_EQ(out[i].curLen, c.markers[i].curLen);
    }
    if (std::string(c.name) == "beyond the end") {
      EXPECT_TRUE(log_.HasText("beyond the end of the sync object"));
    }
    // The marker stream ends: so does this component's.
    ASSERT_EQ(rig_.EndMarkers(), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(rig_.MsProcess(&r), 0u);
    EXPECT_EQ(r, KX_RESULTS_FULL);
    EXPECT_EQ(rig_.Eos(rig_.MarkerReader()), 1u);
    EXPECT_EQ(rig_.EndSynthesis(), 0u);
  }
}

TEST_F(MrkSyncTest, ChunkedInputAndMarkerBatchesInterleaved) {
  // "a😀b€c" arriving in pieces cut inside units and between the halves;
  // markers follow the text a batch at a time. UTF-8: a(0) 😀(1-4) b(5)
  // €(6-8) c(9); input: a 0, 😀 2, b 6, € 8, c 10.
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  const std::string in = Utf16(u"a\U0001F600b\u20acc");
  struct Step {
    size_t upTo;                 // input bytes fed so far
    std::vector<MarkerT> batch;  // markers written after that pass
    std::vector<Span> expected;
  };
  const std::vector<Step> steps = {
      {3, {Marker(MARKER_WORD, 0, 1)}, {{0, 2}}},
      // The pair is still cut: the text ends after "a", and a bookmark at
      // its end maps one unit on.
      {4, {Marker(MARKER_INSERT_BOOKMARK, 1, 0)}, {{2, 0}}},
      {7, {Marker(MARKER_WORD, 1, 4)}, {{2, 4}}},
      {9, {Marker(MARKER_INSERT_BOOKMARK, 5, 0), Marker(MARKER_WORD, 5, 1)}, {{6, 0}, {6, 2}}},
      {12, {Marker(MARKER_WORD, 6, 3), Marker(MARKER_PHONEME, 6, 3)}, {{8, 2}, {6, 3}}},
      // Entries up to position 6 are released: an earlier start maps to the
      // window's first entry (logged).
      {12, {Marker(MARKER_WORD, 1, 8)}, {{8, 2}}},
      {12, {Marker(MARKER_WORD, 9, 1), Marker(MARKER_PARAGRAPH_BOUNDARY, 10, 0)}, {{10, 2}, {12, 0}}},
  };
  size_t fed = 0;
  TAMR_U32 r = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.upTo);
    ASSERT_EQ(rig_.Feed(in.substr(fed, s.upTo - fed)), 0u);
    fed = s.upTo;
    if (fed == in.size()) rig_.EndInput();
    EXPECT_EQ(rig_.XcProcess(&r), 0u);
    rig_.TakeText();
    EXPECT_EQ(RefSpans(Sync(s.batch)), s.expected);
  }
  EXPECT_TRUE(log_.HasText("before the synch object"));
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
}

TEST_F(MrkSyncTest, ReleasedEntriesNeverCutTheLastCharacter) {
  // A bookmark at the end of "a😀" releases entries up to the pair's start
  // only, so the next batch still sees that the text ends with a pair.
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  Convert(u"a\U0001F600");
  for (int batch = 0; batch < 3; ++batch) {
    SCOPED_TRACE(batch);
    EXPECT_EQ(RefSpans(Sync({Marker(MARKER_INSERT_BOOKMARK, 5, 0), Marker(MARKER_WORD, 1, 4)})),
              (std::vector<Span>{{6, 0}, {2, 4}}));
  }
  EXPECT_FALSE(log_.HasText("before the synch object"));
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
}

TEST_F(MrkSyncTest, SyncEntriesBehindTheMarkersAreGivenBack) {
  // A long text in passes of 500 characters with a word marker every 10
  // bytes: the sync entries before the last marker are released pass by
  // pass, so the heap grows by the kept input text only (2 bytes per
  // character), not by the 4 sync bytes per character.
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  const std::string piece = Utf16(std::u16string(500, u'w'));
  TAMR_U32 r = 0;
  size_t at5 = 0;
  for (TAMR_U32 pass = 0; pass < 20; ++pass) {
    ASSERT_EQ(rig_.Feed(piece), 0u);
    ASSERT_EQ(rig_.XcProcess(&r), 0u);
    rig_.TakeText();
    rig_.TakeSync();
    std::vector<MarkerT> words;
    for (TAMR_U32 p = 0; p < 500; p += 10) words.push_back(Marker(MARKER_WORD, 500 * pass + p, 9));
    const std::vector<MarkerT> out = Sync(words);
    ASSERT_EQ(out.size(), words.size());
    EXPECT_EQ(out.back().refPos, 2 * (500 * pass + 490));
    if (pass == 5) at5 = heap_.LiveBytes();
  }
  const size_t grown = heap_.LiveBytes() - at5;
  EXPECT_LT(grown, 14 * piece.size() + 8000);
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
}

TEST_F(MrkSyncTest, WithoutTranscoderOutputNothingIsTouched) {
  // UTF-8 input: the transcoder stays inactive and writes no sync stream.
  ASSERT_EQ(rig_.Param("inputmimetype", "text/plain;charset=utf-8"), 0u);
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-8", true), 0u);
  EXPECT_EQ(rig_.SyncReader().pHandleData, nullptr);
  ASSERT_EQ(rig_.PutMarkers({Marker(MARKER_WORD, 1, 1)}), 0u);
  TAMR_U32 r = 0;
  EXPECT_EQ(rig_.MsProcess(&r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  // Later components read the parsers' markers themselves.
  EXPECT_EQ(RefSpans(rig_.TakeMarkers()), (std::vector<Span>{{1, 1}}));
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
}

TEST_F(MrkSyncTest, EmptyTextAndEndedMarkerStreams) {
  // An ended, empty marker stream: the writer closes on the first call.
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  Convert(u"ab");
  ASSERT_EQ(rig_.EndMarkers(), 0u);
  TAMR_U32 r = 0;
  EXPECT_EQ(rig_.MsProcess(&r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(rig_.Eos(rig_.MarkerReader()), 1u);
  EXPECT_EQ(rig_.MsProcess(&r), 0u);  // finished: returns at once
  EXPECT_EQ(rig_.EndSynthesis(), 0u);

  // Markers over an empty text find no sync entry: they sit at the start.
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  Convert(u"");
  EXPECT_EQ(RefSpans(Sync({Marker(MARKER_INSERT_BOOKMARK, 0, 0), Marker(MARKER_WORD, 3, 2)})),
            (std::vector<Span>{{0, 0}, {0, 0}}));
  EXPECT_EQ(rig_.EndSynthesis(), 0u);

  // Nothing new upstream yet: result full, nothing written.
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  EXPECT_EQ(rig_.MsProcess(&r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(rig_.Eos(rig_.MarkerReader()), 0u);
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
}

TEST_F(MrkSyncTest, StringArgumentsAreCopiedNotShared) {
  ASSERT_EQ(rig_.Start("text/plain;charset=utf-16", true), 0u);
  Convert(u"\u00e9a");
  char name[] = "mark";
  MarkerT m = Marker(MARKER_INSERT_BOOKMARK, 2, 1);
  m.arg.str = name;
  const std::vector<MarkerT> out = Sync({m});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(RefSpans(out), (std::vector<Span>{{2, 2}}));
  EXPECT_STREQ(out[0].arg.str, "mark");
  EXPECT_NE(out[0].arg.str, name);
  EXPECT_EQ(rig_.EndSynthesis(), 0u);
}

namespace {

// A whole synthesis under failing allocations with both components.
TAMR_ERROR RunBoth(TestHeap &heap) {
  Rig rig(heap);
  TAMR_ERROR e = rig.Open();
  if (e == 0) e = rig.Param("inputmimetype", "text/plain;charset=utf-16");
  if (e == 0) e = rig.OpenXcoder();
  if (e == 0) e = rig.OpenMrkSync();
  if (e == 0) e = rig.Start("text/plain;charset=utf-16", true);
  const std::string in = Utf16(u"\u00e9\U0001F600z");
  TAMR_U32 r = 0;
  char name[] = "bm";
  MarkerT bm = Marker(MARKER_INSERT_BOOKMARK, 0, 0);
  bm.arg.str = name;
  const std::vector<std::vector<MarkerT>> batches = {{bm, Marker(MARKER_WORD, 0, 2)},
                                                     {Marker(MARKER_WORD, 2, 4), Marker(MARKER_WORD, 6, 1)}};
  for (size_t i = 0; i < 2 && e == 0; ++i) {
    e = rig.Feed(i == 0 ? in.substr(0, 4) : in.substr(4));
    if (e == 0 && i == 1) e = rig.EndInput();
    if (e == 0) e = rig.XcProcess(&r);
    if (e == 0) e = rig.PutMarkers(batches[i]);
    if (e == 0) e = rig.MsProcess(&r);
    if (e == 0) rig.TakeMarkers();
  }
  if (e == 0) e = rig.EndMarkers();
  if (e == 0) e = rig.MsProcess(&r);
  const TAMR_ERROR fe = rig.Finish();
  return e != 0 ? e : fe;
}

}  // namespace

TEST(MrkSyncFaults, OpenAndProcessingSurviveEveryFailedAllocation) {
  const long runs = kxtest::FaultSweep(RunBoth);
  EXPECT_GT(runs, 10);
}
