// The time-scale stage: its rate parameters, the block protocol, rate and
// pause markers at their sample positions, markers carried to their output
// positions through the tag ring, and failures of the next stage.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "backend/waveform/dsp/tsm.h"
#include "stage_fixture.h"

namespace {

using kxtest::Marker;
using kxtest::RecordingSink;
using kxtest::StageEnv;

constexpr double kPi = 3.14159265358979323846;

std::vector<TAMR_S16> Tone(int n, double hz = 190.0, double rate = 22050) {
  std::vector<TAMR_S16> v(n);
  for (int i = 0; i < n; ++i) v[i] = (TAMR_S16)std::lround(6000 * std::sin(2 * kPi * hz * i / rate));
  return v;
}

struct Tsm {
  StageEnv env;
  RecordingSink sink{1024};
  void *obj = nullptr;
  TAMR_S16 *in = nullptr;
  TAMR_U32 inSize = 0;
  explicit Tsm(TAMR_U32 rate = 22050) : env(rate) {
    const KxSynthStage out = sink.Stage();
    EXPECT_EQ(tts_kx_tsm_ObjOpen(env.res.Handle(), &out, &obj), 0u);
  }
  ~Tsm() {
    if (obj != nullptr) {
      EXPECT_EQ(tts_kx_tsm_ObjClose(obj), 0u);
    }
  }
  void Request() {
    in = nullptr;
    inSize = 0;
    ASSERT_EQ(tts_kx_tsm_Process(obj, 0, &in, &inSize, nullptr, 0), 0u);
    ASSERT_NE(in, nullptr);
  }
  // One block: the samples in buffers of the lent size, each with the
  // markers that fall into it (positions made relative to the buffer).
  void Block(const std::vector<TAMR_S16> &samples, const std::vector<MarkerT> &markers) {
    Request();
    const TAMR_U32 size = inSize;
    size_t next = 0;
    for (size_t pos = 0; pos < samples.size(); pos += size) {
      const TAMR_U32 n = (TAMR_U32)std::min<size_t>(size, samples.size() - pos);
      const bool last = pos + n >= samples.size();
      std::vector<MarkerT> here;
      while (next < markers.size() && (markers[next].curPos < pos + n || last)) {
        MarkerT m = markers[next++];
        m.curPos -= (TAMR_U32)pos;
        here.push_back(m);
      }
      std::copy(samples.begin() + pos, samples.begin() + pos + n, in);
      TAMR_S16 *buf = in;
      TAMR_U32 count = n;
      ASSERT_EQ(tts_kx_tsm_Process(obj, last ? 3 : 2, &buf, &count, here.empty() ? nullptr : here.data(),
                                   (TAMR_U32)here.size()),
                0u);
      if (last) {
        EXPECT_EQ(buf, nullptr);
      } else {
        ASSERT_EQ(buf, in);
        ASSERT_EQ(count, size);
      }
    }
  }
};

TEST(StageMarkerSearch, WalksTheMarkersOfInterestInPositionOrder) {
  const TAMR_U32 interest[3] = {MARKER_INSERT_PAUSE, MARKER_SET_RATE_100, MARKER_SET_RATE_WPM};
  const MarkerT m[5] = {Marker(MARKER_SET_RATE_100, 0, 1), Marker(MARKER_WORD, 0), Marker(MARKER_SET_RATE_100, 0, 2),
                        Marker(MARKER_INSERT_PAUSE, 1000, 3), Marker(MARKER_SET_RATE_100, 1000, 4)};
  TAMR_U32 i = 0, found = 9;
  TAMR_S32 last = -1;
  // The rate markers at position 0 one by one, then where the next lies.
  EXPECT_EQ(tts_kx_SearchNextMarker(m, 5, interest, 3, &i, &last, &found), MARKER_SET_RATE_100);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(i, 2u);
  last = -1;
  EXPECT_EQ(tts_kx_SearchNextMarker(m, 5, interest, 3, &i, &last, &found), MARKER_SET_RATE_100);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(i, 3u);
  last = -1;
  EXPECT_EQ(tts_kx_SearchNextMarker(m, 5, interest, 3, &i, &last, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(tts_kx_SearchNextMarker(m, 5, interest, 3, &i, &last, &found), MARKER_INSERT_PAUSE);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(tts_kx_SearchNextMarker(m, 0, interest, 3, &i, &last, &found), 0u);
  EXPECT_EQ(found, 0u);

  // The volume stage's search: the last marker of a position wins.
  const TAMR_U32 volume[1] = {MARKER_SET_VOLUME_100};
  const MarkerT v[5] = {Marker(MARKER_SET_VOLUME_100, 0, 10), Marker(MARKER_SET_VOLUME_100, 0, 20),
                        Marker(MARKER_WORD, 500), Marker(MARKER_SET_VOLUME_100, 500, 30),
                        Marker(MARKER_SET_VOLUME_100, 900, 40)};
  i = 0;
  last = -1;
  EXPECT_EQ(tts_kx_SearchNextMarkerOfRTCSubType(v, 5, volume, 1, &i, &last, &found), MARKER_SET_VOLUME_100);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(i, 3u);
  last = -1;
  EXPECT_EQ(tts_kx_SearchNextMarkerOfRTCSubType(v, 5, volume, 1, &i, &last, &found), 0u);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(tts_kx_SearchNextMarkerOfRTCSubType(v, 5, volume, 1, &i, &last, &found), MARKER_SET_VOLUME_100);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(tts_kx_SearchNextMarkerOfRTCSubType(v, 5, volume, 0, &i, &last, &found), 0u);
}

TEST(Tsm, OpenWritesTheRateParameters) {
  const ISynthStageModule *table = nullptr;
  EXPECT_EQ(tts_kx_tsm_GetInterface(7, &table), 0x81002001u);
  ASSERT_EQ(tts_kx_tsm_GetInterface(0, &table), 0u);
  EXPECT_EQ(table->pfObjOpen, &tts_kx_tsm_ObjOpen);
  Tsm t;
  EXPECT_EQ(t.env.Param("wordspermin"), "200");
  EXPECT_EQ(t.env.Param("rate"), "100");
  EXPECT_EQ(t.env.Param("ratewpm"), "200");
  EXPECT_EQ(t.env.Param("pausestatus"), "0");
  RecordingSink sink;
  const KxSynthStage out = sink.Stage();
  void *obj = nullptr;
  EXPECT_EQ(tts_kx_tsm_ObjOpen(t.env.res.Handle(), &out, nullptr), 0x81002006u);
  EXPECT_EQ(tts_kx_tsm_ObjOpen(t.env.res.Handle(), nullptr, &obj), 0x81002007u);
  StageEnv noRate(0);
  EXPECT_NE(tts_kx_tsm_ObjOpen(noRate.res.Handle(), &out, &obj), 0u);
  EXPECT_EQ(obj, nullptr);
  // An existing rate is taken, clamped, for "ratewpm".
  StageEnv fast;
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(fast.Paramc(), "rate", "900"), 0u);
  ASSERT_EQ(tts_kx_tsm_ObjOpen(fast.res.Handle(), &out, &obj), 0u);
  EXPECT_EQ(fast.Param("ratewpm"), "800");
  EXPECT_EQ(tts_kx_tsm_ObjClose(obj), 0u);
}

TEST(Tsm, OpenSurvivesFailedAllocations) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestResource res(heap);
    TAMR_ERROR e = res.OpenAll();
    if (e == 0) e = tts_kx_paramc_ParamSetUInt(res.Paramc(), "frequencyhz", 22050);
    if (e != 0) return e;
    RecordingSink sink;
    const KxSynthStage out = sink.Stage();
    void *obj = nullptr;
    e = tts_kx_tsm_ObjOpen(res.Handle(), &out, &obj);
    if (e == 0) e = tts_kx_tsm_ObjClose(obj);
    return e;
  });
}

TEST(Tsm, RateParametersAreCheckedAndLinked) {
  Tsm t;
  KxParamc *pc = t.env.Paramc();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(pc, "ratewpm", "300"), 0u);
  EXPECT_EQ(t.env.Param("rate"), "150");
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(pc, "ratewpm", "1000"), 0x8100200fu);  // above 800
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(pc, "ratewpm", "99"), 0x8100200fu);    // below 100
  EXPECT_EQ(t.env.Param("rate"), "150");
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(pc, "rate", "401"), 0x8100200fu);
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(pc, "rate", "49"), 0x8100200fu);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(pc, "rate", "50"), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(pc, "wordspermin", "0"), 0x8100200fu);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(pc, "wordspermin", "100"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(pc, "ratewpm", "250"), 0u);
  EXPECT_EQ(t.env.Param("rate"), "250");
  EXPECT_EQ(tts_kx_tsm_ResetParams(t.obj), 0u);
  EXPECT_EQ(t.env.Param("rate"), "100");
  EXPECT_EQ(tts_kx_tsm_SetRate(t.obj, 0), 0x81002007u);
  EXPECT_EQ(t.env.critsec.NestedEnters(), 0);
}

TEST(Tsm, RateHundredPassesSamplesAndMarkersUnchanged) {
  Tsm t;
  const std::vector<TAMR_S16> in = Tone(10000);
  std::vector<MarkerT> markers;
  for (TAMR_U32 p = 0; p < 10000; p += 997) markers.push_back(Marker(MARKER_WORD, p, p));
  t.Block(in, markers);
  EXPECT_TRUE(t.sink.Samples() == in);
  const std::vector<MarkerT> out = t.sink.Markers();
  ASSERT_EQ(out.size(), markers.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].arg.number, markers[i].arg.number);
    EXPECT_EQ(out[i].curPos, markers[i].curPos) << i;
  }
  // The input buffer is 128 ms; the next block starts with a request.
  EXPECT_EQ(t.inSize, 2822u);
  TAMR_S16 s = 0, *buf = &s;
  TAMR_U32 count = 1;
  EXPECT_EQ(tts_kx_tsm_Process(t.obj, 2, &buf, &count, nullptr, 0), 0x81002011u);
  EXPECT_EQ(tts_kx_tsm_Break(t.obj, 1), 0x81002011u);
  EXPECT_EQ(t.env.critsec.NestedEnters(), 0);
}

TEST(Tsm, MarkersKeepTheirOrderAndPositionsThroughTheTagRing) {
  // 400 markers (more than the 127 tags), some on one position, in buffers
  // of every size; at rate 100 every output position is the input one.
  const unsigned seed = 77;
  std::mt19937 gen(seed);
  Tsm t;
  const std::vector<TAMR_S16> in = Tone(60000);
  std::vector<MarkerT> markers;
  TAMR_U32 p = 0;
  for (int i = 0; i < 400; ++i) {
    p += gen() % 3 == 0 ? 0 : 1 + gen() % 300;
    markers.push_back(Marker(MARKER_PHONEME, p, (uint64_t)i));
  }
  t.Block(in, markers);
  EXPECT_TRUE(t.sink.Samples() == in) << "seed " << seed;
  const std::vector<MarkerT> out = t.sink.Markers();
  ASSERT_EQ(out.size(), markers.size()) << "seed " << seed;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].arg.number, (uint64_t)i) << "seed " << seed;
    ASSERT_EQ(out[i].curPos, markers[i].curPos) << "marker " << i << " seed " << seed;
  }
  // At rate 150 they keep their order and follow the rate within a frame.
  Tsm fast;
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(fast.env.Paramc(), "rate", "150"), 0u);
  fast.Block(in, markers);
  const std::vector<MarkerT> scaled = fast.sink.Markers();
  ASSERT_EQ(scaled.size(), markers.size());
  EXPECT_NEAR((double)fast.sink.Samples().size(), in.size() / 1.5, 924.0);
  for (size_t i = 0; i < scaled.size(); ++i) {
    ASSERT_EQ(scaled[i].arg.number, (uint64_t)i);
    if (i > 0) {
      ASSERT_GE(scaled[i].curPos, scaled[i - 1].curPos) << i;
    }
    ASSERT_NEAR((double)scaled[i].curPos, markers[i].curPos / 1.5, 924.0 + 220.0) << "marker " << i << " seed " << seed;
  }
}

TEST(Tsm, SetRateMarkerChangesTheRateAtItsSample) {
  Tsm t;
  const std::vector<TAMR_S16> in = Tone(2822);
  const std::vector<MarkerT> markers = {Marker(MARKER_SET_RATE_100, 1000, 200)};
  t.Block(in, markers);
  EXPECT_EQ(t.env.Param("rate"), "200");
  // The first 1000 samples are fed at rate 100, the other 1822 at rate 200.
  // The time-scaler looks ahead by up to a frame, so the change shows in
  // the output within about a segment (220 samples) of its place.
  EXPECT_NEAR((double)t.sink.Samples().size(), 1000 + 1822 / 2.0, 924.0 / 2);
  const std::vector<MarkerT> out = t.sink.Markers();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].curPos, 1000.0, 300.0);
  // The rate stays for the next block; a words-per-minute marker sets it too.
  t.sink.Clear();
  t.Block(Tone(4000), {Marker(MARKER_SET_RATE_WPM, 0, 100)});
  EXPECT_EQ(t.env.Param("rate"), "50");
  EXPECT_NEAR((double)t.sink.Samples().size(), 8000.0, 924.0);
}

TEST(Tsm, PauseKeepsItsNaturalLengthAndTheRateReturns) {
  // 300 ms of silence for the pause, then speech; the rate is 200.
  std::vector<TAMR_S16> in(6600, 0);
  const std::vector<TAMR_S16> speech = Tone(8000);
  in.insert(in.end(), speech.begin(), speech.end());
  struct Row {
    std::vector<MarkerT> markers;
    const char *rateAfter;
    double after;  // rate of the speech
  };
  const Row rows[] = {
      {{Marker(MARKER_INSERT_PAUSE, 0, 300), Marker(MARKER_PHONEME, 6600, 35)}, "200", 2.0},
      // A rate marker at the pause position becomes the rate after it.
      {{Marker(MARKER_INSERT_PAUSE, 0, 300), Marker(MARKER_SET_RATE_100, 0, 150)}, "150", 1.5},
  };
  for (const Row &r : rows) {
    Tsm t;
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(t.env.Paramc(), "rate", "200"), 0u);
    t.Block(in, r.markers);
    EXPECT_EQ(t.env.Param("rate"), r.rateAfter);
    EXPECT_EQ(t.env.Param("pausestatus"), "0");
    EXPECT_NEAR((double)t.sink.Samples().size(), 6600 + 8000 / r.after, 924.0);
    // 6600 input samples fed at rate 100 are about 6600 output samples.
    const std::vector<MarkerT> out = t.sink.Markers();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].curPos, 0u);
    if (r.markers[1].type == MARKER_PHONEME) {
      EXPECT_NEAR(out[1].curPos, 6600.0, 300.0);
    }
    EXPECT_EQ(t.env.critsec.NestedEnters(), 0);
  }
}

TEST(Tsm, MarkerBeyondTheBufferIsLoggedAndPlacedAtItsEnd) {
  Tsm t;
  t.Request();
  std::vector<TAMR_S16> in = Tone(2822);
  std::copy(in.begin(), in.end(), t.in);
  MarkerT m = Marker(MARKER_INSERT_BOOKMARK, 5000, 7);
  TAMR_S16 *buf = t.in;
  TAMR_U32 count = 2822;
  ASSERT_EQ(tts_kx_tsm_Process(t.obj, 3, &buf, &count, &m, 1), 0u);
  EXPECT_TRUE(t.env.log.HasText("ERROR: Mrk 0/1 with posCur 5000 > 2821"));
  EXPECT_EQ(m.curPos, 5000u);  // the caller's marker stays as it was
  const std::vector<MarkerT> out = t.sink.Markers();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].curPos, 2821u);
  EXPECT_TRUE(t.sink.Samples() == in);
}

TEST(Tsm, MarkersWithoutSamplesAndTheEndOfABlock) {
  Tsm t;
  t.Request();
  // Markers before any sample go on at once with the (empty) buffer.
  MarkerT first = Marker(MARKER_SENTENCE_BOUNDARY, 0, 1);
  TAMR_S16 *buf = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_tsm_Process(t.obj, 2, &buf, &count, &first, 1), 0u);
  ASSERT_EQ(t.sink.Calls().size(), 2u);
  EXPECT_EQ(t.sink.Calls()[1].samples, 0u);
  ASSERT_EQ(t.sink.Calls()[1].markers.size(), 1u);
  EXPECT_EQ(buf, t.in);
  EXPECT_EQ(count, 2822u);  // a call with the data bit gets the full size back
  const std::vector<TAMR_S16> in = Tone(1000);
  std::copy(in.begin(), in.end(), t.in);
  buf = t.in;
  count = 1000;
  ASSERT_EQ(tts_kx_tsm_Process(t.obj, 2, &buf, &count, nullptr, 0), 0u);
  // The last call brings only a marker: the rest of the output and the
  // marker leave, the marker at the last sample.
  MarkerT last = Marker(MARKER_SENTENCE_BOUNDARY, 0, 2);
  buf = nullptr;
  count = 0;
  ASSERT_EQ(tts_kx_tsm_Process(t.obj, 3, &buf, &count, &last, 1), 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(t.sink.Samples() == in);
  const std::vector<MarkerT> out = t.sink.Markers();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].curPos, 999u);
  EXPECT_EQ(t.sink.Calls().back().mode & KX_STAGE_MODE_LAST, KX_STAGE_MODE_LAST);
}

TEST(Tsm, FailuresOfTheNextStageEndTheBlock) {
  Tsm t;
  // No buffer at the request: nothing is lent.
  t.sink.SetCapacity(0);
  TAMR_S16 *buf = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_tsm_Process(t.obj, 0, &buf, &count, nullptr, 0), 0u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(count, 0u);
  // A stop code from the next stage ends the block and is returned.
  t.sink.SetCapacity(256);
  t.Request();
  t.sink.FailFrom(1, 0x81002807);
  const std::vector<TAMR_S16> in = Tone(2822);
  std::copy(in.begin(), in.end(), t.in);
  buf = t.in;
  count = 2822;
  EXPECT_EQ(tts_kx_tsm_Process(t.obj, 2, &buf, &count, nullptr, 0), 0x81002807u);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(count, 0u);
  buf = t.in;
  count = 10;
  EXPECT_EQ(tts_kx_tsm_Process(t.obj, 2, &buf, &count, nullptr, 0), 0x81002011u);
  EXPECT_EQ(tts_kx_tsm_Process(nullptr, 2, &buf, &count, nullptr, 0), 0x81002006u);
}

TEST(Tsm, BlocksAllocateNothingOnceRunning) {
  Tsm t;
  t.Block(Tone(5000), {Marker(MARKER_WORD, 100)});
  const long before = t.env.heap.AllocCalls();
  for (int b = 0; b < 3; ++b) t.Block(Tone(9000), {Marker(MARKER_WORD, 100), Marker(MARKER_WORD, 5000)});
  EXPECT_EQ(t.env.heap.AllocCalls(), before);
}

}  // namespace
