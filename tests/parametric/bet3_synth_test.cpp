// The vocoder driver synth/bet3: its parameters (veto ranges, defaults and
// clamps at the open, the setter), the choice and set-up of the vocoder,
// and the frame loop over hand-made frame sets (buffer sizes, one buffer per
// call, volume, markers carried out and moved to samples, results, a frame
// set without its streams, voiced-run distances, the lock on every path).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "backend/parametric/bet3gen.h"
#include "backend/parametric/bet3select.h"
#include "backend/parametric/bet3synth.h"
#include "backend/parametric/mrccprm.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_critsec.h"
#include "test_heap.h"
#include "tools/hmex_builder.h"
#include "voice_env.h"

namespace {

// A failed lookup is recorded as a test failure, but the function still returns, with whatever
// pointer it then has, because the fatal ASSERT macros cannot be used in a function that returns a
// value.
const IPipelineModule *Table() {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_synth_bet3_GetInterface(1, &t), 0u);
  return static_cast<const IPipelineModule *>(t);
}

// A frame set of one step: T frames, spectral order M, flags per frame.
struct FrameSet {
  // The vectors below own the frame data, while vs and model hold raw pointers into them and vs
  // points at model. A FrameSet that is copied or moved would therefore still refer to the old
  // object's model.
  VStream vs{};
  Model model{};
  std::vector<std::vector<TAMR_S32>> spec, lf0, mvf;
  std::vector<TAMR_S32 *> specRows, lf0Rows, mvfRows;
  std::vector<uint8_t> voicing;

  // A 'v' in flags makes a voiced frame; other characters, and frames beyond the end of the
  // string, count as unvoiced.
  FrameSet(TAMR_S32 T, TAMR_S32 M, const std::string &flags, double hz = 120, double mvfValue = 230) {
    // One entry more than there are frames, so a zero always follows the last frame's flag.
    voicing.assign(T + 1, 0);
    for (TAMR_S32 t = 0; t < T; ++t) {
      std::vector<TAMR_S32> row(M, 0);
      // Coefficients are fixed-point with 24 fraction bits, so 8.0 is stored as 8 x 2^24 =
      // 134217728.
      row[0] = (TAMR_S32)std::lround(8.0 * (1 << 24));
      // The higher coefficients alternate in sign and fall quickly: -0.1 for j = 1, then +0.025
      // for j = 2.
      for (TAMR_S32 j = 1; j < M; ++j) row[j] = (TAMR_S32)std::lround(0.2 * std::pow(-0.5, j) / j * (1 << 24));
      spec.push_back(row);
      const char c = t < (TAMR_S32)flags.size() ? flags[t] : '-';
      if (c == 'v') {
        voicing[t] = 0x0C;
        // Only voiced frames get rows here, so the two logarithmic streams are indexed by voiced
        // frame, not by frame: "vv-" yields three spectral rows but two log F0 rows.
        lf0.push_back({(TAMR_S32)std::lround(std::log(hz) * (1 << 24))});
        mvf.push_back({(TAMR_S32)std::lround(std::log(mvfValue) * (1 << 24))});
      }
    }
    // The pointer tables are filled completely before Set takes their data(), since a later
    // push_back could move a table and leave its stream pointing at freed memory.
    for (auto &r : spec) specRows.push_back(r.data());
    for (auto &r : lf0) lf0Rows.push_back(r.data());
    for (auto &r : mvf) mvfRows.push_back(r.data());
    vs.s32Streams = 3;
    Set(0, 1, specRows, M);
    Set(1, 2, lf0Rows, 1);
    Set(2, 3, mvfRows, 1);
    vs.pu8FrameVoicing = voicing.data();
    model.s32Total = T;
    vs.utt.pModels = &model;
    // The whole item is one model holding all T frames, and the next index already stands past it.
    vs.utt.s32Models = vs.utt.s32NextModel = 1;
    vs.utt.s32TotalFrames = T;
  }
  // The row count comes from the table, not from the item's frame count, and an entirely unvoiced
  // item gets a null table with zero rows.
  void Set(int s, TAMR_S32 kind, std::vector<TAMR_S32 *> &rows, TAMR_S32 M) {
    vs.stream[s].s32Kind = kind;
    vs.stream[s].out.s32M = M;
    vs.stream[s].out.s32T = (TAMR_S32)rows.size();
    vs.stream[s].out.ppPar = rows.empty() ? nullptr : rows.data();
  }
  // What travels through the frame stream is this address, not the frames, so the set must stay
  // alive and in place until the driver has finished with it.
  uint64_t Address() const { return (uint64_t)(uintptr_t)&vs; }
};

MarkerT Marker(TAMR_U32 type, TAMR_U32 pos, TAMR_U32 len, TAMR_U32 arg = 0) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.curLen = len;
  m.arg.number = arg;
  return m;
}

class SynthBet3 : public ::testing::Test {
 protected:
  // The heap is declared before env because env is built on it; destruction runs in reverse, so
  // env goes first.
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  kxtest::TestCritSec cs;
  KxLockClass *locks = nullptr;
  const IPipelineModule *t = Table();
  const ISynthStream *ss = nullptr;
  // The driver is given the address of this storage, so it must not be resized after SetUp.
  // Changing a slot in a test takes effect at the next open, and values the driver writes can be
  // read back here.
  std::vector<TAMR_S32> block = std::vector<TAMR_S32>(MRCC_SLOTS, -1);
  // A null pHandleData marks obj and set as not open; TearDown and End rely on this to decide what
  // still has to be closed.
  KX_HSAFE obj{}, set{}, wFrames{}, wMarkers{}, rAudio{}, rMarkers{};
  std::string hmex;

  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(tts_kx_synthstream_GetInterface(1, &ss), 0u);
    const KxObjcObject o{KX_OBJC_KIND_INTERFACE, ss, KX_HSAFE{}, 0};
    ASSERT_EQ(tts_kx_objc_RegisterObject(env.Registry(), "SYNTHSTREAM", &o), 0u);
    RsrcRecord *r = env.Record();
    // The lock class is built on the counting test critical section, which lets the tests check
    // that enters and leaves balance.
    ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(r->pHeap, nullptr, cs.Interface(), cs.ClassHandle(), &locks), 0u);
    r->pCritSecClass = locks;
    block[MRCC_SAMPLE_RATE] = 22050;
    block[MRCC_AMPPAR_SIZE] = 25;
    const TAMR_S32 *p = block.data();
    char address[8];
    std::memcpy(address, &p, 8);
    // The parameter's value is the eight raw bytes of the pointer, not text. The length is passed
    // explicitly because such bytes may include zeros.
    ASSERT_EQ(tts_kx_paramc_ParamSet(r->pParamc, "mrcc_synthparam_ref_ptr", address, 8), 0u);
    Param("synth_type", "rcc");
    Param("voicemodel", "bet3");
    Param("frequencyhz", "22050");
    Param("bet2voiceframesize", "5");
    Param("bet2voicevol", "100");
    Param("bet2voicemvfboost", "100");
    Param("bet2voicealpha", "42");
    Param("bet2voicevuvrelamp", "100");
    Param("bet2voiceorder", "24");
    Param("bet2voicevsynthinit", "");
    hmex = kxtools::BuildHmex(kxtools::GeneratedHmex(4, 64, 16));
    env.AddVoice("synth/med/fxd/bet3f22", hmex);
  }
  // The order matters: the running process ends first, then the object closes, and only then can
  // the lock depth be expected to be zero. The record drops its lock class before that class is
  // closed, so it never keeps a pointer to a closed one.
  void TearDown() override {
    End();
    if (obj.pHandleData != nullptr) {
      EXPECT_EQ(t->pfObjClose(obj), 0u);
    }
    EXPECT_EQ(cs.Depth(), 0);
    EXPECT_EQ(cs.NestedEnters(), 0);
    env.Record()->pCritSecClass = nullptr;
    tts_kx_critsec_cb_ClassClose(&locks);
    tts_kx_objc_UnregisterObject(env.Registry(), "SYNTHSTREAM");
  }
  // Values pass through the parameter store, so once an object is open its veto applies and an
  // out-of-range value makes this assertion fail.
  void Param(const char *name, const std::string &value) { ASSERT_EQ(env.SetParam(name, value), 0u); }
  std::string Value(const char *name) { return env.Param(name); }
  TAMR_ERROR Open() { return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &obj); }
  SynthBet3State State() {
    SynthBet3State s{};
    EXPECT_EQ(tts_kx_synth_bet3_GetState(obj, &s), 0u);
    return s;
  }
  // Plays both neighbours of the driver. The writers are opened at pipeline position 0, the driver
  // starts at position 1, and the readers are opened at position 2. Each step runs only if the
  // previous ones succeeded, and the first error is returned.
  TAMR_ERROR Start() {
    TAMR_ERROR e = ss->ObjOpen(KX_HSAFE{}, env.Handle(), &set);
    if (e == 0) e = ss->SetPipelinePos(set, 0);
    if (e == 0) e = ss->StreamOpen(set, 1, KX_CONTENT_TYPE_BET3_FRAMES, nullptr, KX_SYNTHSTREAM_WRITE, &wFrames);
    if (e == 0)
      e = ss->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, ss->GetMarkerTIElem(), KX_SYNTHSTREAM_WRITE, &wMarkers);
    if (e == 0) e = ss->SetPipelinePos(set, 1);
    if (e == 0) e = t->pfProcessStart(obj, set);
    if (e == 0) e = ss->SetPipelinePos(set, 2);
    // The audio type includes the rate, for example "audio/L16;rate=22050", so it is built from
    // the driver's state and not from a constant.
    const std::string type = "audio/L16;rate=" + std::to_string(State().u32SampleRate);
    if (e == 0) e = ss->StreamOpen(set, 3, type.c_str(), nullptr, KX_SYNTHSTREAM_READ, &rAudio);
    if (e == 0) e = ss->StreamOpen(set, 3, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &rMarkers);
    return e;
  }
  // Can be called repeatedly: without an open stream set it does nothing, so a test may end its
  // process early and TearDown still works. The driver ends its process while the stream set still
  // exists.
  void End() {
    if (set.pHandleData == nullptr) return;
    EXPECT_EQ(t->pfProcessEnd(obj), 0u);
    ss->ObjClose(set);
    set = KX_HSAFE{};
  }
  void Item(const FrameSet &f) {
    const uint64_t a = f.Address();
    ASSERT_EQ(ss->Write(wFrames, &a, 8), 0u);
  }
  void Markers(const std::vector<MarkerT> &m) {
    ASSERT_EQ(ss->Write(wMarkers, m.data(), (TAMR_U32)(m.size() * sizeof(MarkerT))), 0u);
  }
  // Closing both inputs is what tells the driver that no more items come; its next call can then
  // close the outputs.
  void CloseWriters() {
    EXPECT_EQ(ss->StreamClose(wFrames), 0u);
    EXPECT_EQ(ss->StreamClose(wMarkers), 0u);
  }
  TAMR_U32 Process(TAMR_ERROR expect = 0) {
    // 99 is not one of the results the tests expect, so a call that fails to set the result is
    // noticed.
    TAMR_U32 result = 99;
    EXPECT_EQ(t->pfProcess(obj, KX_HSAFE{}, &result), expect);
    return result;
  }
  // Takes everything waiting and consumes it, so each call returns only the samples written since
  // the previous one. The stream counts in bytes, two per sample, and the copy is made before the
  // read is ended.
  std::vector<int16_t> Audio() {
    void *p = nullptr;
    TAMR_U32 n = 0;
    EXPECT_EQ(ss->ReadDirectStart(rAudio, &p, &n), 0u);
    std::vector<int16_t> out(n / 2);
    if (n >= 2) std::memcpy(out.data(), p, out.size() * 2);
    EXPECT_EQ(ss->ReadDirectEnd(rAudio, n), 0u);
    return out;
  }
  std::vector<MarkerT> SeenMarkers() {
    void *p = nullptr;
    TAMR_U32 n = 0;
    EXPECT_EQ(ss->ReadDirectStart(rMarkers, &p, &n), 0u);
    std::vector<MarkerT> out(n / sizeof(MarkerT));
    if (!out.empty()) std::memcpy(out.data(), p, out.size() * sizeof(MarkerT));
    EXPECT_EQ(ss->ReadDirectEnd(rMarkers, n), 0u);
    return out;
  }
};

// Silence and an empty buffer both give 0, which avoids a division by zero.
double Rms(const std::vector<int16_t> &s) {
  double sum = 0;
  for (int16_t v : s) sum += (double)v * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

TEST(SynthBet3Table, VersionsAndArguments) {
  const void *table = nullptr;
  // Version 0 is accepted as well as 1, while an unsupported version also resets the caller's
  // pointer to null.
  EXPECT_EQ(tts_kx_synth_bet3_GetInterface(0, &table), 0u);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(tts_kx_synth_bet3_GetInterface(2, &table), 0x81002001u);
  EXPECT_EQ(table, nullptr);
  const IPipelineModule *t = Table();
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x81002007u);
  EXPECT_EQ(t->pfObjClose(KX_HSAFE{}), 0x81002008u);
  EXPECT_EQ(t->pfObjReopen(KX_HSAFE{}), 0x81002008u);
  EXPECT_EQ(t->pfProcessStart(KX_HSAFE{}, KX_HSAFE{}), 0x81002008u);
  EXPECT_EQ(t->pfProcessEnd(KX_HSAFE{}), 0x81002008u);
  TAMR_U32 r = 0;
  EXPECT_EQ(t->pfProcess(KX_HSAFE{}, KX_HSAFE{}, &r), 0x81002008u);
}

TEST_F(SynthBet3, OpenDefaultsAndClampsTheListenedParameters) {
  // Nothing listens to the parameter before the open, so the store accepts 150 and the open itself
  // has to clamp it.
  Param("volume", "150");
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(Value("volume"), "100");  // clamped and written back
  EXPECT_EQ(Value("rate"), "100");    // absent: defaults
  EXPECT_EQ(Value("pitch"), "100");
  EXPECT_EQ(Value("audiooutputbufsamples"), "256");
  const SynthBet3State s = State();
  EXPECT_EQ(s.u32Volume, 100u);
  EXPECT_EQ(s.u32BufferSamples, 256u);
  EXPECT_EQ(s.s32Type, 1);
  // 5 ms at 22050 Hz is 110.25 samples, held as 110 whole samples.
  EXPECT_EQ(s.u32FrameSamples, 110u);
  EXPECT_EQ(s.s32VolumeBoost, 100);
  // The maximum-voiced-frequency map is written into the block.
  EXPECT_EQ(std::vector<TAMR_S32>(block.begin() + 28, block.begin() + 33),
            (std::vector<TAMR_S32>{96, 217, 250, 800, 4000}));
}

TEST_F(SynthBet3, AbsentVolumeIsEighty) {
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(Value("volume"), "80");
  EXPECT_EQ(State().u32Volume, 80u);
}

TEST_F(SynthBet3, VetoAndSetterRanges) {
  ASSERT_EQ(Open(), 0u);
  struct Case {
    const char *name, *value;
    bool allowed;
  } cases[] = {{"volume", "100", true}, {"volume", "101", false}, {"rate", "50", true},  {"rate", "400", true},
               {"rate", "401", false},  {"rate", "0", false},     {"rate", "49", false}, {"pitch", "200", true},
               {"pitch", "201", false}, {"pitch", "49", false},   {"audiooutputbufsamples", "0", false}};
  for (const Case &c : cases) {
    // With an object open, the store asks the driver before it accepts a value, so this loop
    // exercises the veto; the setter is called directly further down.
    const TAMR_ERROR e = env.SetParam(c.name, c.value);
    EXPECT_EQ(e == 0, c.allowed) << c.name << " " << c.value;
  }
  // Through the setter: 401 gives the factor 25, 0 is refused; "ratewpm"
  // is not supported, any other name has no effect.
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "rate", 401), 0u);
  EXPECT_EQ(State().s32DurationFactor, 25);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "rate", 0), 0x8100200fu);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "rate", 200), 0u);
  // The duration factor is inverse to the rate, 10000 / rate: a rate of 200 gives 50 per cent of
  // the duration and a rate of 50 gives 200. A rate of zero has no factor, hence its refusal.
  EXPECT_EQ(State().s32DurationFactor, 50);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "rate", 50), 0u);
  EXPECT_EQ(State().s32DurationFactor, 200);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "ratewpm", 150), 0x81002001u);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "volume", 101), 0x8100200fu);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "other", 5), 0u);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "audiooutputbufsamples", 0), 0u);
  // The two paths differ for zero: the veto refuses it in the store, while the setter accepts the
  // call and raises the size to one sample.
  EXPECT_EQ(State().u32BufferSamples, 1u);
  EXPECT_EQ(cs.Depth(), 0);
}

TEST_F(SynthBet3, PitchNeedsTheBet3Model) {
  Param("voicemodel", "other");
  ASSERT_EQ(Open(), 0u);
  // Under another voice model a pitch in range is accepted without effect, but the range is still
  // checked, as the call with 250 shows. The model is read again by the reopen.
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "pitch", 150), 0u);
  EXPECT_EQ(State().s32Pitch, 100);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "pitch", 250), 0x8100200fu);
  Param("voicemodel", "bet3");
  ASSERT_EQ(t->pfObjReopen(obj), 0u);
  EXPECT_EQ(tts_kx_synth_bet3_ParamSet(obj, "pitch", 150), 0u);
  EXPECT_EQ(State().s32Pitch, 150);
}

TEST_F(SynthBet3, SynthesiserTypes) {
  // Type names are matched by case, so "RCC" is unknown, and a failed open leaves the handle null.
  Param("synth_type", "RCC");
  EXPECT_EQ(Open(), 0x81002007u);
  EXPECT_EQ(obj.pHandleData, nullptr);
  Param("synth_type", "mfs");
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(State().s32Type, 0);
  EXPECT_EQ(State().u32SampleRate, 22050u);
  Param("synth_type", "rcc");
  ASSERT_EQ(t->pfObjReopen(obj), 0u);
  EXPECT_EQ(State().s32Type, 1);
  // An unknown type leaves the object as it was.
  Param("synth_type", "xyz");
  EXPECT_EQ(t->pfObjReopen(obj), 0x81002007u);
  EXPECT_EQ(State().s32Type, 1);
  Param("synth_type", "mlsa");
  ASSERT_EQ(t->pfObjReopen(obj), 0u);
  EXPECT_EQ(State().s32Type, 0);
}

TEST_F(SynthBet3, SampleRate22000IsUsedAs22050) {
  block[MRCC_SAMPLE_RATE] = 22000;
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(State().u32SampleRate, 22050u);
  // The correction is made in the shared block itself, so other readers of the block see 22050
  // too.
  EXPECT_EQ(block[MRCC_SAMPLE_RATE], 22050);
}

TEST_F(SynthBet3, RequiredParameters) {
  // MRCC: missing frame size, missing or empty volume boost.
  ASSERT_EQ(env.RemoveParam("bet2voiceframesize"), 0u);
  // A missing parameter fails the open with a logged message, whereas the empty values below are
  // refused with 0x8100200f.
  EXPECT_NE(Open(), 0u);
  EXPECT_NE(env.log.FindPublic(56008), nullptr);
  Param("bet2voiceframesize", "5");
  ASSERT_EQ(env.RemoveParam("bet2voicevol"), 0u);
  EXPECT_NE(Open(), 0u);
  EXPECT_NE(env.log.FindPublic(26011), nullptr);
  Param("bet2voicevol", "");
  EXPECT_EQ(Open(), 0x8100200fu);
  // MLSA: an empty alpha, a missing order.
  Param("bet2voicevol", "100");
  Param("synth_type", "mlsa");
  Param("bet2voicealpha", "");
  EXPECT_EQ(Open(), 0x8100200fu);
  Param("bet2voicealpha", "42");
  ASSERT_EQ(env.RemoveParam("bet2voiceorder"), 0u);
  EXPECT_NE(Open(), 0u);
  Param("bet2voiceorder", "24");
  // With everything restored the open succeeds, which ties the earlier failures to the parameters
  // that were changed.
  ASSERT_EQ(Open(), 0u);
}

TEST_F(SynthBet3, EqualiserSizeIsChecked) {
  Param("synth_type", "mlsa");
  std::vector<TAMR_S32> equ(24, 0);  // order + 1 would be 25
  ASSERT_EQ(tts_kx_paramc_ParamSet(env.Record()->pParamc, "bet3cepstralequalizer",
                                   reinterpret_cast<const char *>(equ.data()), 24 * 4),
            0u);
  EXPECT_EQ(Open(), 0x8100200fu);
  // Order 24 needs 25 values because coefficient 0 counts as well; the size is given in bytes, so
  // 100 passes where 96 was refused.
  equ.resize(25);
  ASSERT_EQ(tts_kx_paramc_ParamSet(env.Record()->pParamc, "bet3cepstralequalizer",
                                   reinterpret_cast<const char *>(equ.data()), 25 * 4),
            0u);
  EXPECT_EQ(Open(), 0u);
}

TEST_F(SynthBet3, BufferSizesFollowTheFrameSize) {
  // 20 ms frames at 22050 Hz are 441 samples: 1000 buffer samples make
  // buffers of 882, 300 of 441. The harmonic vocoder's blocks are 110
  // samples, and a call under the bet3 model renders while one more frame
  // of 441 fits: 5 blocks into 882, 1 into 441.
  Param("bet2voiceframesize", "20");
  // With 882 samples, the fill before each block is 0, 110, 220, 330 and 440; 440 + 441 = 881
  // still fits, but 550 + 441 does not, so five blocks are made. With 441 samples, 110 + 441 is
  // already too much after the first.
  for (auto [samples, blocks] : {std::pair<const char *, size_t>{"1000", 5}, {"300", 1}}) {
    Param("audiooutputbufsamples", samples);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(State().u32FrameSamples, 441u);
    ASSERT_EQ(Start(), 0u);
    FrameSet f(8, 25, "vvvvvvvv");
    Item(f);
    EXPECT_EQ(Process(), 2u);
    EXPECT_EQ(Audio().size(), blocks * 110) << samples;
    End();
    EXPECT_EQ(t->pfObjClose(obj), 0u);
    // Clearing the handle keeps TearDown from closing the same object again.
    obj = KX_HSAFE{};
  }
}

TEST_F(SynthBet3, WithoutTheBet3ModelACallRendersTheWholeItem) {
  Param("synth_type", "mlsa");
  Param("bet2voiceframesize", "20");
  Param("voicemodel", "other");
  Param("audiooutputbufsamples", "300");
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(4, 25, "vvvv");
  Item(f);
  // The buffer holds a single frame of 441 samples, yet all four frames are rendered before the
  // call returns.
  EXPECT_EQ(Process(), 1u);
  EXPECT_EQ(State().u32SynthFrames, 4u);
  EXPECT_EQ(Audio().size(), State().u32SynthSamples);
}

TEST_F(SynthBet3, Bet3ModelHandsOverOneBufferPerCall) {
  Param("audiooutputbufsamples", "220");  // two frames of 110
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(5, 25, "vvvvv");
  Item(f);
  EXPECT_EQ(Process(), 2u);
  EXPECT_EQ(Audio().size(), 220u);
  // Two frames fit into each buffer, so five frames take three calls of 220, 220 and 110 samples;
  // result 2 means that there is more to do.
  EXPECT_EQ(Process(), 2u);
  EXPECT_EQ(Audio().size(), 220u);
  EXPECT_EQ(Process(), 1u);  // the last frame; nothing waits behind the item
  EXPECT_EQ(Audio().size(), 110u);
  EXPECT_EQ(State().u32SynthFrames, 5u);
  EXPECT_EQ(State().u32SynthSamples, 550u);
  CloseWriters();
  EXPECT_EQ(Process(), 1u);  // end of input: outputs closed
  TAMR_U32 n = 0, ended = 0;
  EXPECT_EQ(ss->GetRemaining(rAudio, &n, &ended), 0u);
  EXPECT_EQ(ended, 1u);
}

TEST_F(SynthBet3, ResultsByWaitingItems) {
  Param("voicemodel", "other");
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet a(3, 25, "vv-"), b(2, 25, "--");
  Item(a);
  Item(b);
  EXPECT_EQ(Process(), 2u);  // another item waits
  EXPECT_EQ(Process(), 1u);
  EXPECT_EQ(Process(), 0u);  // input open, nothing waits
  // Unvoiced frames count too: three from the first item and two from the second.
  EXPECT_EQ(State().u32SynthFrames, 5u);
}

TEST_F(SynthBet3, VolumeScalesEveryBuffer) {
  Param("voicemodel", "other");
  std::vector<double> level;
  for (const char *v : {"80", "40"}) {
    Param("volume", v);
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(Start(), 0u);
    FrameSet f(8, 25, "vvvvvvvv");
    Item(f);
    EXPECT_EQ(Process(), 1u);
    level.push_back(Rms(Audio()));
    End();
    EXPECT_EQ(t->pfObjClose(obj), 0u);
    obj = KX_HSAFE{};
  }
  // Guards the ratio below, which would mean nothing if the first rendering were silent.
  ASSERT_GT(level[0], 10.0);
  // One level is 0.3 dB, so going from 80 to 40 scales the amplitude by about 0.25.
  EXPECT_NEAR(level[1] / level[0], std::pow(10.0, -12.0 / 20), 0.05);  // 40 levels = 12 dB
}

TEST_F(SynthBet3, RateMarkerAndMarkerPositionsInSamples) {
  Param("voicemodel", "other");
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(20, 25, "vvvvvvvvvvvvvvvvvvvv");
  Item(f);
  Markers({Marker(MARKER_PHONEME, 0, 10), Marker(MARKER_SET_RATE_100, 10, 0, 200), Marker(MARKER_PHONEME, 10, 10)});
  EXPECT_EQ(Process(), 1u);
  // The marker's rate also reaches the parameter store, so later readers see 200.
  EXPECT_EQ(Value("rate"), "200");
  const std::vector<MarkerT> m = SeenMarkers();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].curPos, 0u);
  // Markers come in with frame positions and leave with sample positions: ten frames of 110
  // samples at factor 100 are 1100 samples, and ten at factor 50 are 550.
  EXPECT_EQ(m[0].curLen, 10 * 110u);
  EXPECT_EQ(m[1].curPos, 10 * 110u);
  EXPECT_EQ(m[2].curPos, 10 * 110u);
  EXPECT_EQ(m[2].curLen, 10 * 110 * 50 / 100u);  // at the new factor
  EXPECT_EQ(State().s32DurationFactor, 50);
  EXPECT_LT(Audio().size(), 20 * 110u);  // the second half is faster
  EXPECT_EQ(cs.NestedEnters(), 0);
}

TEST_F(SynthBet3, WaitingMarkersAtTheEndOfInput) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(2, 25, "vv");
  Item(f);
  // The bookmark lies at frame 50, far behind the item's two frames, so no frame ever reaches it.
  // It waits until the input ends and is then placed at the end of the audio, 2 x 110 = 220, with
  // its length cut to zero.
  Markers({Marker(MARKER_PHONEME, 0, 2), Marker(MARKER_INSERT_BOOKMARK, 50, 3)});
  while (Process() == 2u) {
  }
  CloseWriters();
  EXPECT_EQ(Process(), 1u);
  const std::vector<MarkerT> m = SeenMarkers();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].type, (TAMR_U32)MARKER_INSERT_BOOKMARK);
  EXPECT_EQ(m[1].curPos, 220u);
  EXPECT_EQ(m[1].curLen, 0u);
  TAMR_U32 n = 0, ended = 0;
  EXPECT_EQ(ss->GetRemaining(rMarkers, &n, &ended), 0u);
  EXPECT_EQ(ended, 1u);
}

TEST_F(SynthBet3, FrameSetWithoutItsStreams) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(2, 25, "vv");
  // Only the kind is changed and the rows stay in place, so the refusal comes from the stream's
  // kind and not from absent data.
  f.vs.stream[2].s32Kind = 5;  // no voicing stream
  Item(f);
  Process(0x81002006u);
  EXPECT_EQ(State().u32SynthFrames, 0u);
  EXPECT_EQ(cs.Depth(), 0);
}

TEST_F(SynthBet3, VoicedRunDistances) {
  // One frame per call; a run of five voiced frames between unvoiced ones
  // gets the frames to the nearer edge of the run.
  Param("audiooutputbufsamples", "110");
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(8, 25, "-vvvvv-v");
  Item(f);
  std::vector<TAMR_S32> distance;
  // Since each call renders one frame, the state read after it belongs to that frame. Frame 1 is
  // first in its run and gives 1, frame 3 is in the middle and gives 3, and the lone voiced frame
  // at the end gives 1.
  for (int k = 0; k < 8; ++k) {
    Process();
    distance.push_back(State().s32FramesToEdge);
  }
  EXPECT_EQ(distance, (std::vector<TAMR_S32>{0, 1, 2, 3, 2, 1, 0, 1}));
  EXPECT_EQ(State().u32SynthFrames, 8u);
  EXPECT_GT(Rms(Audio()), 1.0);
}

TEST_F(SynthBet3, TheMixedExcitationVocoderRendersAnItem) {
  Param("synth_type", "mlsa");
  Param("voicemodel", "other");
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(6, 25, "vvv---");
  Item(f);
  EXPECT_EQ(Process(), 1u);
  const std::vector<int16_t> a = Audio();
  // One period at 120 Hz is about 184 samples, longer than a frame, so the total may miss 660 by
  // part of a period; two frames of tolerance cover that.
  EXPECT_NEAR((double)a.size(), 6 * 110.0, 2 * 110.0);  // pitch-synchronous: periods carry over
  EXPECT_GT(Rms(a), 1.0);
}

TEST_F(SynthBet3, LockFailuresAndBalance) {
  ASSERT_EQ(Open(), 0u);
  // From here on, entering the lock while it is already held fails, so a marker that changed a
  // parameter under the lock would show up.
  cs.FailNestedEnter(true);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(4, 25, "vvvv");
  Item(f);
  Markers({Marker(MARKER_SET_VOLUME_100, 1, 0, 50), Marker(MARKER_SET_PITCH_100, 2, 0, 150)});
  while (Process() == 2u) {
  }
  EXPECT_EQ(Value("volume"), "50");
  EXPECT_EQ(Value("pitch"), "150");
  EXPECT_EQ(cs.Depth(), 0);
  EXPECT_EQ(cs.NestedEnters(), 0);
  // Shows that the lock was really used; without this, a depth of zero would also hold for a
  // driver that never entered it.
  EXPECT_GT(cs.Enters(), 4);
}

}  // namespace

namespace {

// A spectral row the harmonic vocoder cannot use (20 coefficients where it
// expects 25) yields no samples however often it is offered: each such
// frame is skipped after its second try and the call ends.
TEST_F(SynthBet3, FramesThatNeverYieldSamplesAreSkipped) {
  Param("voicemodel", "other");
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(3, 20, "vvv");
  Item(f);
  EXPECT_EQ(Process(), 1u);
  // Skipped frames still count as processed, so the item comes to its end although no sample was
  // written.
  EXPECT_EQ(State().u32SynthFrames, 3u);
  EXPECT_EQ(State().u32SynthSamples, 0u);
  EXPECT_TRUE(Audio().empty());
  EXPECT_TRUE(env.log.HasText("yields no samples"));
  EXPECT_EQ(cs.Depth(), 0);
}

}  // namespace

namespace {

// An allocation failure at any point of the open (either vocoder) fails it
// or leaves it working, and frees what it took.
TEST_F(SynthBet3, AllocationFailuresInTheOpenLeaveNothing) {
  for (const char *type : {"rcc", "mlsa"}) {
    Param("synth_type", type);
    ASSERT_EQ(Open(), 0u);  // the listened parameters' defaults stay in the store
    ASSERT_EQ(t->pfObjClose(obj), 0u);
    const size_t live = heap.LiveBytes();
    // A clean open and close is counted first, which gives the number of allocation points to fail
    // one after the other.
    const long before = heap.AllocCalls();
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(t->pfObjClose(obj), 0u);
    obj = KX_HSAFE{};
    const long calls = heap.AllocCalls() - before;
    ASSERT_GT(calls, 3);
    for (long n = 1; n <= calls; ++n) {
      heap.FailAt(n);
      const TAMR_ERROR e = Open();
      // The failure is switched off before the close and the checks, so that only the open is
      // disturbed.
      heap.FailAt(0);
      if (e == 0) {
        EXPECT_EQ(t->pfObjClose(obj), 0u);
      } else {
        EXPECT_EQ(obj.pHandleData, nullptr) << type << " " << n;
      }
      obj = KX_HSAFE{};
      EXPECT_EQ(heap.LiveBytes(), live) << type << " " << n;
      EXPECT_EQ(cs.Depth(), 0);
    }
  }
}

}  // namespace

namespace {

// The voicing value v = e^(log value) through the map: 800 Hz below 217,
// 4000 Hz above 250, (v - 217) x 96 + 800 between.
TEST_F(SynthBet3, VoicingMap) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Start(), 0u);
  struct Case {
    double v;
    // The value is cut to a whole number before it is mapped: 230.5 becomes 230, and 13 x 96 + 800
    // = 2048. At 251 the formula would give 4064, so the cap of 4000 applies. The halves keep
    // small errors of the logarithm from crossing to a neighbouring whole number.
    TAMR_S32 hz;
  } cases[] = {{100.5, 800}, {216.5, 800}, {217.5, 800}, {230.5, 2048}, {250.5, 3968}, {251.5, 4000}, {3000, 4000}};
  std::vector<FrameSet> sets;
  // Without the reservation, growth would move the sets, and each would go on pointing at the
  // model of its former place.
  sets.reserve(std::size(cases));
  for (const Case &c : cases) sets.emplace_back(1, 25, "v", 120, c.v);
  for (size_t i = 0; i < sets.size(); ++i) {
    Item(sets[i]);
    Process();
    EXPECT_EQ(State().s32MaxVoicedHz, cases[i].hz) << cases[i].v;
  }
}

}  // namespace

namespace {

// A reopen whose vocoder set-up fails leaves no vocoder: frames are then
// refused, not rendered through a released one.
TEST_F(SynthBet3, AFailedReopenRendersNothing) {
  Param("synth_type", "mlsa");
  ASSERT_EQ(Open(), 0u);
  Param("bet2voicealpha", "");
  // The object itself survives the failed reopen: a process can still be started on it, and it
  // still has to be closed. Only the rendering call reports the absent vocoder.
  EXPECT_EQ(t->pfObjReopen(obj), 0x8100200fu);
  ASSERT_EQ(Start(), 0u);
  FrameSet f(2, 25, "vv");
  Item(f);
  Process(0x81002000u);
  EXPECT_EQ(State().u32SynthFrames, 0u);
  EXPECT_EQ(cs.Depth(), 0);
}

}  // namespace
