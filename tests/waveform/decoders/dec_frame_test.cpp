// The frame layer of the frame-based decoders over a scripted codec whose
// samples name their frame and position: which frames a request needs,
// which are decoded cheaply, where output starts, and the pending rest of
// a frame.
#include "backend/waveform/decoders/dec_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Frame bytes hold the frame number in byte 0; sample i of frame f is
// f × 1000 + i (at most 320 samples a frame).
struct Script {
  std::vector<std::pair<int, TAMR_U32>> calls;  // frame, skip mode
  int resets = 0;
  TAMR_ERROR failAt = 0;  // frame number that fails (0: none)
};

// The call is logged before the failure check, so a failing frame appears in the script as well.
// outBytes counts bytes, hence the halving, and the sample values fit 16 bits up to frame 32 (32 ×
// 1000 + 319 = 32319).
TAMR_ERROR Process(KX_HSAFE h, TAMR_U32 skipMode, const uint8_t *frame, TAMR_U32 *frameBytes, void *,
                   TAMR_S16 *out, TAMR_U32 *outBytes) {
  auto *s = static_cast<Script *>(h.pHandleData);
  s->calls.emplace_back(frame[0], skipMode);
  if (s->failAt != 0 && frame[0] == s->failAt) return 0x86202009;
  for (TAMR_U32 i = 0; i < *outBytes / 2; ++i) out[i] = (TAMR_S16)(frame[0] * 1000 + i);
  (void)frameBytes;
  return 0;
}

TAMR_ERROR Reset(KX_HSAFE h) {
  ++static_cast<Script *>(h.pHandleData)->resets;
  return 0;
}

const KxDecCodec kScripted = {&Process, &Reset};

struct Layer {
  Script script;
  std::vector<TAMR_S16> frame;
  KxDecFrameLayer l{};
  std::string stream;

  // The layer keeps raw pointers to this object's own script and frame buffer, so a Layer has to
  // stay where it was built and must not be copied. Byte 0 of each coded frame carries its number,
  // which Process turns back into sample values.
  Layer(TAMR_U16 n, TAMR_U16 bytes, TAMR_U16 delay, TAMR_U16 warmUp, TAMR_U16 skipModeFrames, int frames)
      : frame(n) {
    l.u16FrameBytes = bytes;
    l.u16FrameSamples = n;
    l.u16Delay = delay;
    l.u16WarmUp = warmUp;
    l.u16SkipModeFrames = skipModeFrames;
    l.ps16Frame = frame.data();
    l.hCodec = KX_HSAFE{&script, 1};
    l.pCodec = &kScripted;
    l.u32ModuleBits = 0x06302000;
    for (int f = 0; f < frames; ++f) stream += std::string(1, (char)f) + std::string(bytes - 1, 'x');
  }
  // Samples expected from frame f, positions from ... to.
  static std::vector<TAMR_S16> From(int f, int from, int to) {
    std::vector<TAMR_S16> v;
    for (int i = from; i < to; ++i) v.push_back((TAMR_S16)(f * 1000 + i));
    return v;
  }
};

// The layer has no codes of its own for these two cases: the caller passes them in, kNull to
// Process for missing pointers and kInvalid to GetInfo for a range that cannot be expressed.
constexpr TAMR_ERROR kNull = 0x86306006, kInvalid = 0x86306007;

TEST(FrameLayer, ThePartsOfTheFirstTwoFrames) {
  Layer t(320, 28, 40, 0, 3, 4);
  // Both results start at 1 so that an offset of 0 has to be written by the call.
  TAMR_U32 off = 1, bytes = 1;
  // With delay 40 the request covers delayed positions 40 ... 359; 359 / 320 = 1, so frames 0 and
  // 1 are needed, 2 × 28 = 56 bytes.
  ASSERT_EQ(tts_kx_decframe_GetInfo(&t.l, 0, 320, &off, &bytes, kInvalid), 0u);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(bytes, 56u) << "the delay pushes the last sample into the second frame";
  EXPECT_EQ(t.script.resets, 1);
  std::vector<TAMR_S16> out(400);
  TAMR_U32 have = bytes, n = 400;
  ASSERT_EQ(tts_kx_decframe_Process(&t.l, t.stream.data(), &have, out.data(), &n, kNull), 0u);
  EXPECT_EQ(have, 56u);
  ASSERT_EQ(n, 320u);
  std::vector<TAMR_S16> want = Layer::From(0, 40, 320), second = Layer::From(1, 0, 40);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(std::vector<TAMR_S16>(out.begin(), out.begin() + 320), want);
  EXPECT_EQ(t.script.calls, (std::vector<std::pair<int, TAMR_U32>>{{0, 0}, {1, 0}}));
}

TEST(FrameLayer, WarmUpFramesAndSkipModeBeforeARequest) {
  Layer t(320, 28, 40, 4, 3, 8);
  TAMR_U32 off = 0, bytes = 0;
  // 1600 + 40 = 1640 lies in frame 5 at position 40, and four warm-up frames move the start back
  // to frame 1. The last sample, 1939, lies in frame 6. Skip mode fits a limit of 3 × 320 = 960
  // samples still to discard.
  ASSERT_EQ(tts_kx_decframe_GetInfo(&t.l, 1600, 300, &off, &bytes, kInvalid), 0u);
  EXPECT_EQ(off, 28u) << "from frame 1";
  EXPECT_EQ(bytes, 6u * 28) << "frames 1 ... 6";
  std::vector<TAMR_S16> out(300);
  TAMR_U32 have = bytes, n = 300;
  ASSERT_EQ(tts_kx_decframe_Process(&t.l, t.stream.data() + off, &have, out.data(), &n, kNull), 0u);
  EXPECT_EQ(n, 300u);
  EXPECT_EQ(have, bytes);
  // Discard 1320 and 1000: skip mode; 680 and 360: decoded in full.
  EXPECT_EQ(t.script.calls,
            (std::vector<std::pair<int, TAMR_U32>>{{1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
  std::vector<TAMR_S16> want = Layer::From(5, 40, 320), tail = Layer::From(6, 0, 20);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, want);
  // Without warm-up frames the request starts at its frame.
  Layer plain(320, 28, 40, 0, 3, 8);
  ASSERT_EQ(tts_kx_decframe_GetInfo(&plain.l, 1600, 300, &off, &bytes, kInvalid), 0u);
  EXPECT_EQ(off, 5u * 28);
  EXPECT_EQ(bytes, 2u * 28);
}

TEST(FrameLayer, OutputRoomEndingInsideAFrameLeavesItsRestPending) {
  Layer t(320, 28, 40, 0, 3, 4);
  TAMR_U32 off = 0, bytes = 0;
  ASSERT_EQ(tts_kx_decframe_GetInfo(&t.l, 10, 500, &off, &bytes, kInvalid), 0u);
  std::vector<TAMR_S16> got;
  TAMR_U32 consumed = 0;
  // The request starts at 10 + 40 = 50, so frame 0 gives 270 samples. Rooms 100 and 150 leave 20
  // of them; room 30 takes those and 10 from frame 1, the fourth call takes the remaining 220, and
  // the fifth gets none. Bytes are used only in calls that decode a new frame.
  const TAMR_U32 rooms[] = {100, 150, 30, 300, 300};
  const TAMR_U32 wantBytes[] = {28, 0, 28, 0, 0};
  for (size_t k = 0; k < 5; ++k) {
    std::vector<TAMR_S16> out(rooms[k]);
    TAMR_U32 have = bytes - consumed, n = rooms[k];
    ASSERT_EQ(tts_kx_decframe_Process(&t.l, t.stream.data() + consumed, &have, out.data(), &n, kNull), 0u);
    EXPECT_EQ(have, wantBytes[k]) << "call " << k;
    consumed += have;
    got.insert(got.end(), out.begin(), out.begin() + n);
  }
  std::vector<TAMR_S16> want = Layer::From(0, 50, 320), rest = Layer::From(1, 0, 230);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, want) << "exactly the 500 samples, in order";
  EXPECT_EQ(t.l.u32Remaining, 0u);
}

TEST(FrameLayer, CodecFailuresCarryTheLayersModuleField) {
  Layer t(320, 28, 40, 0, 3, 4);
  t.script.failAt = 1;
  TAMR_U32 off = 0, bytes = 0;
  ASSERT_EQ(tts_kx_decframe_GetInfo(&t.l, 0, 600, &off, &bytes, kInvalid), 0u);
  std::vector<TAMR_S16> out(600);
  TAMR_U32 have = bytes, n = 600;
  // The script fails with 0x86202009; the layer swaps in its own module bits 0x06302000 and keeps
  // the rest, giving 0x86302009. The 280 samples of frame 0 (320 - 40) are still reported.
  EXPECT_EQ(tts_kx_decframe_Process(&t.l, t.stream.data(), &have, out.data(), &n, kNull), 0x86302009u);
  EXPECT_EQ(have, 28u) << "the frame before the failure was taken";
  EXPECT_EQ(n, 280u);
  // Missing pointers, and a range whose bytes pass 32 bits.
  TAMR_U32 none = 0;
  n = 10;
  EXPECT_EQ(tts_kx_decframe_Process(&t.l, nullptr, &have, out.data(), &n, kNull), kNull);
  n = 10;
  EXPECT_EQ(tts_kx_decframe_Process(&t.l, t.stream.data(), &none, nullptr, &n, kNull), kNull);
  EXPECT_EQ(tts_kx_decframe_Process(&t.l, t.stream.data(), &have, out.data(), nullptr, kNull), kNull);
  // With 8 bytes for 8 samples, byte offsets equal sample positions. Eight samples from 0xfffffff8
  // end exactly at 2^32 and are accepted, while sixteen go past it.
  Layer small(8, 8, 0, 0, 0, 1);
  EXPECT_EQ(tts_kx_decframe_GetInfo(&small.l, 0xfffffff8u, 8, &off, &bytes, kInvalid), 0u);
  EXPECT_EQ(off, 0xfffffff8u);
  EXPECT_EQ(tts_kx_decframe_GetInfo(&small.l, 0xfffffff8u, 16, &off, &bytes, kInvalid), kInvalid);
}

}  // namespace
