// The volume stage: open and its refusals, the "volume" listener, gains
// per volume, the ramp at a SET_VOLUME_100 marker, the block protocol, and
// the lock never entered twice.
#include <gtest/gtest.h>

#include <vector>

#include "backend/waveform/dsp/vol.h"
#include "stage_fixture.h"

namespace {

using kxtest::Marker;
using kxtest::RecordingSink;
using kxtest::StageEnv;

// Opens a volume stage between a parameter environment and a recording sink, so that a test can
// set "volume", push samples and read what reached the output. The destructor body closes the
// stage before the members go, so the environment and the sink are still alive at that point. Pass
// runs one complete block; tests that need several buffers in a block call Process themselves,
// first with mode 0 to request a buffer and with mode 3 for the last samples.
struct Vol {
  StageEnv env;
  RecordingSink sink{4096};
  void *obj = nullptr;
  explicit Vol(TAMR_U32 rate = 22050) : env(rate) {
    const KxSynthStage out = sink.Stage();
    EXPECT_EQ(tts_kx_vol_ObjOpen(env.res.Handle(), &out, &obj), 0u);
  }
  ~Vol() {
    // After a failed open there is nothing to close, and closing null would itself return an
    // error.
    if (obj != nullptr) {
      EXPECT_EQ(tts_kx_vol_ObjClose(obj), 0u);
    }
  }
  // Starts a block and hands one buffer through; returns what left.
  std::vector<TAMR_S16> Pass(std::vector<TAMR_S16> samples, std::vector<MarkerT> markers = {}, TAMR_U32 mode = 3) {
    TAMR_S16 *buf = nullptr;
    TAMR_U32 count = 0;
    EXPECT_EQ(tts_kx_vol_Process(obj, 0, &buf, &count, nullptr, 0), 0u);
    // Drops what the request left in the sink, so the result holds this buffer's samples alone.
    sink.Clear();
    buf = samples.data();
    count = (TAMR_U32)samples.size();
    EXPECT_EQ(tts_kx_vol_Process(obj, mode, &buf, &count, markers.empty() ? nullptr : markers.data(),
                                 (TAMR_U32)markers.size()),
              0u);
    return sink.Samples();
  }
};

TEST(Vol, OpenRefusesWhatItCannotServe) {
  const ISynthStageModule *table = nullptr;
  EXPECT_EQ(tts_kx_vol_GetInterface(2, &table), 0x81002001u);
  ASSERT_EQ(tts_kx_vol_GetInterface(1, &table), 0u);
  EXPECT_EQ(table->pfProcess, &tts_kx_vol_Process);
  StageEnv env;
  RecordingSink sink;
  const KxSynthStage out = sink.Stage();
  void *obj = nullptr;
  EXPECT_EQ(tts_kx_vol_ObjOpen(env.res.Handle(), &out, nullptr), 0x81002006u);
  EXPECT_EQ(tts_kx_vol_ObjOpen(env.res.Handle(), nullptr, &obj), 0x81002007u);
  // An output with an object but no function is refused with the same code as no output at all.
  const KxSynthStage noFunction{&sink, nullptr};
  EXPECT_EQ(tts_kx_vol_ObjOpen(env.res.Handle(), &noFunction, &obj), 0x81002007u);
  // Open reads the rate from the parameters each time, so one environment serves all rates; a
  // refused rate must leave obj null.
  for (TAMR_U32 rate : {44100u, 12000u}) {
    ASSERT_EQ(tts_kx_paramc_ParamSetUInt(env.Paramc(), "frequencyhz", rate), 0u);
    EXPECT_EQ(tts_kx_vol_ObjOpen(env.res.Handle(), &out, &obj), 0x8100200fu) << rate;
    EXPECT_EQ(obj, nullptr);
  }
  for (TAMR_U32 rate : {8000u, 11025u, 16000u, 22050u}) {
    ASSERT_EQ(tts_kx_paramc_ParamSetUInt(env.Paramc(), "frequencyhz", rate), 0u);
    ASSERT_EQ(tts_kx_vol_ObjOpen(env.res.Handle(), &out, &obj), 0u) << rate;
    EXPECT_EQ(env.Param("volume"), "80");
    EXPECT_EQ(tts_kx_vol_ObjClose(obj), 0u);
  }
  EXPECT_EQ(tts_kx_vol_ObjClose(nullptr), 0x81002006u);
}

TEST(Vol, OpenSurvivesFailedAllocations) {
  // The resource is built on the heap the sweep hands in, so its allocations can fail as well as
  // those of the stage. When open fails nothing is closed here: releasing a half-built object is
  // left to open itself.
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestResource res(heap);
    TAMR_ERROR e = res.OpenAll();
    if (e == 0) e = tts_kx_paramc_ParamSetUInt(res.Paramc(), "frequencyhz", 16000);
    if (e != 0) return e;
    RecordingSink sink;
    const KxSynthStage out = sink.Stage();
    void *obj = nullptr;
    e = tts_kx_vol_ObjOpen(res.Handle(), &out, &obj);
    if (e == 0) e = tts_kx_vol_ObjClose(obj);
    return e;
  });
}

TEST(Vol, VolumeParameterIsCheckedAndLearnt) {
  Vol v;
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", "101"), 0x8100200fu);
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", "-1"), 0x8100200fu);
  EXPECT_EQ(v.env.Param("volume"), "80");
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", "60"), 0u);
  // Volume 60 is a gain of 16384 in 32768, one half.
  EXPECT_EQ(v.Pass({20000}), (std::vector<TAMR_S16>{10000}));
  EXPECT_EQ(tts_kx_vol_ResetParams(v.obj), 0u);
  EXPECT_EQ(v.env.Param("volume"), "80");
  // An existing volume is taken at open.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", "40"), 0u);
  // The second stage did not exist when 40 was set, so no listener call can have told it; the
  // quarter gain, 20000 to 5000, shows that open read the value.
  RecordingSink sink;
  const KxSynthStage out = sink.Stage();
  void *second = nullptr;
  ASSERT_EQ(tts_kx_vol_ObjOpen(v.env.res.Handle(), &out, &second), 0u);
  TAMR_S16 *buf = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_vol_Process(second, 0, &buf, &count, nullptr, 0), 0u);
  std::vector<TAMR_S16> s = {20000};
  buf = s.data();
  count = 1;
  ASSERT_EQ(tts_kx_vol_Process(second, 3, &buf, &count, nullptr, 0), 0u);
  EXPECT_EQ(sink.Samples(), (std::vector<TAMR_S16>{5000}));
  EXPECT_EQ(tts_kx_vol_ObjClose(second), 0u);
}

TEST(Vol, GainsPerVolume) {
  const std::vector<TAMR_S16> in = {0, 1, -1, 1000, -1000, 20000, -20000, 32767, -32768};
  struct Row {
    const char *volume;
    std::vector<TAMR_S16> out;
  };
  // Products are shifted right by 15, which rounds downwards: at volume 60 a sample of 1 becomes 0
  // but -1 stays -1. Louder volumes are limited to 32767 and -32767, so -32768 survives only at
  // 80.
  const Row rows[] = {
      {"80", in},  // unity: bit-exact, even -32768
      {"100", {0, 1, -2, 1999, -2000, 32767, -32767, 32767, -32767}},
      {"0", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"90", {0, 1, -2, 1415, -1416, 28319, -28320, 32767, -32767}},
      {"60", {0, 0, -1, 500, -500, 10000, -10000, 16383, -16384}},
  };
  for (const Row &r : rows) {
    // A fresh stage per row keeps one row's volume out of the next.
    Vol v;
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", r.volume), 0u);
    EXPECT_EQ(v.Pass(in), r.out) << "volume " << r.volume;
  }
}

TEST(Vol, SetVolumeMarkerRampsFromItsSample) {
  Vol v;
  // Long enough for three stretches: 1000 samples before the marker, 676 of ramp, and the rest at
  // the new gain.
  std::vector<TAMR_S16> in(2822, 10000);
  const std::vector<MarkerT> markers = {Marker(MARKER_WORD, 10), Marker(MARKER_SET_VOLUME_100, 1000, 40)};
  const std::vector<TAMR_S16> out = v.Pass(in, markers);
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 10000) << i;
  // Down to 8192 along the falling ramp of 22050 Hz, 676 samples long.
  for (int j = 0; j < 676; ++j) {
    // The index runs from 676 down to 1, so entry 0 is never read. The first ramp sample has
    // already moved, to 9956, and does not repeat the old gain.
    const TAMR_S32 gain = 32767 + (((8192 - 32767) * tts_kx_as16FadeOut_22[676 - j]) >> 15);
    ASSERT_EQ(out[1000 + j], (TAMR_S16)((10000 * gain) >> 15)) << j;
  }
  EXPECT_EQ(out[1000], 9956);
  for (size_t i = 1676; i < out.size(); ++i) ASSERT_EQ(out[i], 2500) << i;
  EXPECT_EQ(v.env.Param("volume"), "40");
  // The markers went on unchanged, with the buffer.
  ASSERT_EQ(v.sink.Calls().back().markers.size(), 2u);
  // The position still counts from the start of the buffer.
  EXPECT_EQ(v.sink.Calls().back().markers[1].curPos, 1000u);
  // No lock was entered twice (the listener runs while "volume" is set).
  EXPECT_EQ(v.env.critsec.NestedEnters(), 0);
}

TEST(Vol, RampContinuesIntoTheNextBufferAndGoesUp) {
  Vol v;
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", "40"), 0u);
  TAMR_S16 *buf = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 0, &buf, &count, nullptr, 0), 0u);
  std::vector<TAMR_S16> first(500, 10000), second(500, 10000);
  // The ramp starts at 300 and needs 676 samples: 200 fall in the first buffer and 476 in the
  // second, leaving 24 at full volume. The stage must therefore carry its ramp position from one
  // call to the next.
  MarkerT up = Marker(MARKER_SET_VOLUME_100, 300, 80);
  buf = first.data();
  count = 500;
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 2, &buf, &count, &up, 1), 0u);
  buf = second.data();
  count = 500;
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 3, &buf, &count, nullptr, 0), 0u);
  const std::vector<TAMR_S16> &out = v.sink.Samples();
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_EQ(out[299], 2500);
  for (int j = 0; j < 676; ++j) {
    const TAMR_S32 gain = 8192 + (((32767 - 8192) * tts_kx_as16FadeIn_22[676 - j]) >> 15);
    ASSERT_EQ(out[300 + j], (TAMR_S16)((10000 * gain) >> 15)) << j;
  }
  // Exactly 10000 again: multiplying by 32767 and shifting would give 9999, so unity gain has to
  // leave samples untouched.
  for (int i = 976; i < 1000; ++i) ASSERT_EQ(out[i], 10000) << i;
}

TEST(Vol, MarkerAtTheStartOfABlockAppliesAtOnce) {
  Vol v;
  // With no earlier sample in the block there is nothing to fade from, so the first sample already
  // has half the gain.
  const std::vector<TAMR_S16> out = v.Pass(std::vector<TAMR_S16>(100, 10000), {Marker(MARKER_SET_VOLUME_100, 0, 60)});
  for (TAMR_S16 s : out) ASSERT_EQ(s, 5000);
  // Markers without samples: the volume holds from the next samples on.
  TAMR_S16 *buf = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 0, &buf, &count, nullptr, 0), 0u);
  MarkerT m = Marker(MARKER_SET_VOLUME_100, 0, 100);
  buf = nullptr;
  count = 0;
  // The block is open but has had no samples, so this marker needs no ramp either: all ten samples
  // below come out at 19999, just under double.
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 0, &buf, &count, &m, 1), 0u);
  EXPECT_EQ(v.env.Param("volume"), "100");
  std::vector<TAMR_S16> s(10, 10000);
  buf = s.data();
  count = 10;
  v.sink.Clear();
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 3, &buf, &count, nullptr, 0), 0u);
  for (TAMR_S16 x : v.sink.Samples()) EXPECT_EQ(x, 19999);
}

TEST(Vol, BlockProtocolAndBreak) {
  Vol v;
  // Break is refused unless a block is running; the same call succeeds once the request below has
  // been served.
  EXPECT_EQ(tts_kx_vol_Break(v.obj, 1), 0x81002011u);  // idle
  TAMR_S16 *buf = nullptr;
  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 0, &buf, &count, nullptr, 0), 0u);
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(count, 4096u);
  EXPECT_EQ(v.sink.Calls().back().mode, 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(v.env.Paramc(), "volume", "30"), 0u);
  EXPECT_EQ(tts_kx_vol_Break(v.obj, 1), 0u);
  // The last call passes mode 3 on and ends the block; the next request
  // after a break starts at volume 80.
  std::vector<TAMR_S16> s(4, 1000);
  buf = s.data();
  count = 4;
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 3, &buf, &count, nullptr, 0), 0u);
  EXPECT_EQ(v.sink.Calls().back().mode, 3u);
  EXPECT_EQ(buf, nullptr);
  // The break has not touched the parameter yet; the return to 80 waits for the next request,
  // which Pass makes.
  EXPECT_EQ(v.env.Param("volume"), "30");
  EXPECT_EQ(v.Pass({1000}), (std::vector<TAMR_S16>{1000}));
  EXPECT_EQ(v.env.Param("volume"), "80");
  // A request the output cannot serve leaves the stage idle.
  v.sink.SetCapacity(0);
  buf = nullptr;
  // The request itself succeeds although no buffer is to be had, so only the refused break shows
  // that no block was started.
  ASSERT_EQ(tts_kx_vol_Process(v.obj, 0, &buf, &count, nullptr, 0), 0u);
  EXPECT_EQ(tts_kx_vol_Break(v.obj, 1), 0x81002011u);
  // Failures of the output are passed on.
  v.sink.SetCapacity(100);
  v.sink.FailFrom(1, 0x81002807);
  EXPECT_EQ(tts_kx_vol_Process(v.obj, 0, &buf, &count, nullptr, 0), 0x81002807u);
  // A null object and a null buffer pointer share one code.
  EXPECT_EQ(tts_kx_vol_Process(nullptr, 0, &buf, &count, nullptr, 0), 0x81002006u);
  EXPECT_EQ(tts_kx_vol_Process(v.obj, 0, nullptr, &count, nullptr, 0), 0x81002006u);
}

}  // namespace
