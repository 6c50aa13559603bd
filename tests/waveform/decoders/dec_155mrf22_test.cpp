// decoder/155mrf22 on hand-packed frames: bit fields, tables at the indexes
// that are known, lags, pulses and gains, the frame layer's requests and
// pending samples, the failure codes, and stability over arbitrary frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "backend/waveform/decoders/decoder_155mrf22.h"
#include "bit_writer.h"
#include "dec_fixture.h"
#include "fxd_overflow.h"
#include "platform/safeh.h"

namespace {

using kxtest::DecoderFixture;
using kxtest::Mrf22FrameSpec;

// Both layers are opened from this one string: an 8-byte header, with the mode in byte 2, followed
// by the codebook. warmUp is the number of frames decoded ahead of the first wanted one. With 0,
// decoding starts at the frame that holds the first wanted sample.
std::string Init(uint16_t mode, uint16_t warmUp = 0) {
  return kxtest::Mrf22InitData(mode, warmUp, kxtest::Mrf22SmallCodebook());
}

// Quiet frames one after another.
std::string Stream(int variant, unsigned frames) {
  std::string s;
  for (unsigned f = 0; f < frames; ++f) s += kxtest::Mrf22Frame(variant, kxtest::Mrf22QuietFrame(f));
  return s;
}

// The codec layer on its own, frame by frame.
class Codec {
 public:
  // The caller owns the codec's memory: 1664 bytes of state that last as long as the handle, and
  // 864 bytes of scratch passed to each process call. Using uint64_t elements keeps both buffers
  // 8-byte aligned. init_ is a member so that the codebook bytes given to open also live as long
  // as the codec.
  explicit Codec(const std::string &init) : init_(init), state_(1664 / 8), work_(864 / 8) {
    // The codec layer does not take the 8-byte header. The mode is picked out of it here, and only
    // the bytes after it are passed on as the codebook.
    const TAMR_U32 mode = (uint8_t)init[2] & 3;
    EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, mode, KX_HSAFE{}, init_.data() + 8,
                                                (TAMR_U32)init_.size() - 8, state_.data(), &h_),
              0u);
  }
  // Decodes one frame into 320 samples, or 640 bytes. The state carries history from call to call,
  // so frames must be fed in stream order, and a comparison needs a fresh Codec. A skip of 1
  // selects the reduced decoding used for frames far before a request.
  std::vector<int16_t> Frame(const std::string &frame, TAMR_U32 skip = 0) {
    std::vector<int16_t> out(320);
    TAMR_U32 bytes = (TAMR_U32)frame.size(), outBytes = 640;
    EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderProcess(h_, skip, (const uint8_t *)frame.data(), &bytes,
                                                   work_.data(), out.data(), &outBytes),
              0u);
    EXPECT_EQ(outBytes, 640u);
    return out;
  }
  KX_HSAFE Handle() const { return h_; }
  void *Work() { return work_.data(); }

 private:
  std::string init_;
  std::vector<uint64_t> state_, work_;
  KX_HSAFE h_{};
};

// Frames have a fixed size and no separators, so frame f starts at f * n. For variant 15, frame 1
// is bytes 28 to 55.
std::string FrameAt(const std::string &stream, int variant, unsigned f) {
  const size_t n = kxtest::Mrf22FrameBytes(variant);
  return stream.substr(f * n, n);
}

TEST(Mrf22, BitFieldsReadAsTheyArePacked) {
  std::mt19937 rng(36);
  for (int variant : {15, 16, 17}) {
    const std::vector<unsigned> widths = kxtest::Mrf22Widths(variant);
    size_t bits = 0;
    for (unsigned w : widths) bits += w;
    // Variant 16 uses 292 of the 296 bits in its 37 bytes, which leaves 4 bits of padding. The
    // other two fill their frames exactly: 224 is 28 * 8 and 392 is 49 * 8.
    EXPECT_EQ(bits, variant == 15 ? 224u : (variant == 16 ? 292u : 392u));
    kxtest::BitWriter w;
    std::vector<TAMR_U32> want;
    for (unsigned width : widths) {
      // The shift is done in 64 bits so that a field as wide as 32 bits would still give a valid
      // mask. A width of 3 gives the mask 7.
      const TAMR_U32 v = (TAMR_U32)rng() & (TAMR_U32)((1ull << width) - 1);
      want.push_back(v);
      w.Put(v, width);
    }
    const std::string frame = w.Bytes(kxtest::Mrf22FrameBytes(variant));
    // The decoder reads 28, 36 or 44 fields; those past the format's are 0.
    const TAMR_U32 read = variant == 15 ? 28 : (variant == 16 ? 36 : 44);
    // The filler is not zero, so a field that the reader leaves unwritten fails the comparison,
    // even where the expected value is 0.
    std::vector<TAMR_U32> got(read, 0xdead);
    tts_kx_smc155mrf22_ReadStream((const uint8_t *)frame.data(), (TAMR_U32)frame.size(), got.data(), read,
                                  tts_kx_au16BitAllocationTable[variant - 15]);
    want.resize(read, 0);
    EXPECT_EQ(got, want) << "variant " << variant;
  }
  // Modes 0 and 2 share a frame size and rate, so the four modes need only three frame formats.
  const struct {
    TAMR_U32 mode, bytes, rate;
  } modes[] = {{0, 37, 20400}, {1, 28, 15500}, {2, 37, 20400}, {3, 49, 27000}};
  for (const auto &m : modes) {
    KxMrf22Info info{};
    ASSERT_EQ(tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, 4005, m.mode, 0, 0, &info), 0u);
    EXPECT_EQ(info.u32FrameBytes, m.bytes);
    EXPECT_EQ(info.u32FrameBits, m.bytes * 8);
    EXPECT_EQ(info.u32BitRate, m.rate);
    EXPECT_EQ(info.u32PcmBytes, 640u);
    EXPECT_EQ(info.u32Delay, 40u);
    EXPECT_EQ(info.u32StateSize, 1664u);
    EXPECT_EQ(info.u32WorkSize, 864u);
    EXPECT_EQ(info.u32Subframes, 4u);
  }
}

TEST(Mrf22, TablesAtTheKnownIndexes) {
  EXPECT_EQ(tts_kx_smc155mrf22_fxd_qgp[0], 4618);
  EXPECT_EQ(tts_kx_smc155mrf22_fxd_qgp[1], 4548);
  EXPECT_EQ(tts_kx_smc155mrf22_fxd_qgp[2], 4406);
  EXPECT_EQ(tts_kx_smc155mrf22_fxd_qgp[255], 11606);
  const std::pair<int, int> qgc[] = {{0, 1641},   {1, 2195},   {2, 2507},   {58, 28608}, {59, 16422},
                                     {60, 21101}, {61, 16488}, {62, 31735}, {63, 24224}};
  for (auto [i, v] : qgc) EXPECT_EQ(tts_kx_smc155mrf22_fxd_qgc[i], v) << i;
  EXPECT_EQ(tts_kx_smc155mrf22_qgc_length, 64);
  EXPECT_EQ(std::vector<int>(tts_kx_smc155mrf22_fxd_pred, tts_kx_smc155mrf22_fxd_pred + 4),
            (std::vector<int>{22282, 19005, 11141, 6225}));
  EXPECT_EQ(tts_kx_smc155mrf22_s16LogTable[0], -32768);
  EXPECT_EQ(tts_kx_smc155mrf22_s16LogTable[128], 0);
  EXPECT_EQ(tts_kx_smc155mrf22_s16LogTable[256], 770);
  EXPECT_EQ(tts_kx_smc155mrf22_s16LogTable[1023], 2310);
  // The table holds 2560 * log10(i / 128): entry 128 is 0, and entry 256 is 770 because 2560 *
  // 0.30103 is 770.6. The tolerance of 1 covers the dropped fraction. The loop starts at 1 because
  // zero has no logarithm, and entry 0 holds the lowest 16-bit value instead.
  for (int i = 1; i < 1024; ++i)
    ASSERT_NEAR(tts_kx_smc155mrf22_s16LogTable[i], 2560 * std::log10(i / 128.0), 1.0) << i;
  // The power table grows tenfold every 256 entries: 4 at 0, 40 at 256, and 4 * 10^4 = 40000 at
  // 1024.
  EXPECT_EQ(tts_kx_smc155mrf22_u16PowTable[0], 4);
  EXPECT_EQ(tts_kx_smc155mrf22_u16PowTable[256], 40);
  EXPECT_EQ(tts_kx_smc155mrf22_u16PowTable[1024], 40000);
  // Stand-ins stay within the known ends, so that decoding stays stable.
  for (int i = 0; i < 256; ++i) EXPECT_LE(tts_kx_smc155mrf22_fxd_qgp[i], 11606);
}

TEST(Mrf22, LagsAndTheAdaptiveExcitation) {
  // Subframes 0 and 2 carry an absolute lag, 54 + index, and ignore the previous one: 54 + 46 =
  // 100 even after 300. Subframes 1 and 3 carry a difference, previous - 15 + index, so index 31
  // after lag 100 gives 116.
  const struct {
    TAMR_U32 subframe, index;
    TAMR_S32 previous, lag;
  } lags[] = {{0, 0, 0, 54},   {0, 511, 0, 565},  {2, 46, 300, 100},
              {1, 0, 100, 85}, {1, 31, 100, 116}, {3, 15, 565, 565}};
  for (const auto &l : lags)
    EXPECT_EQ(tts_kx_smc155mrf22_DecodeLag_11_22(l.subframe, l.index, l.previous), l.lag)
        << l.subframe << " " << l.index;
  // A lag below the subframe repeats the subframe's own first samples.
  std::vector<TAMR_S16> exc(100 + 80, 0);
  // A ramp gives every history sample its own value, so a read that is off by one position cannot
  // match by chance.
  for (int k = 0; k < 100; ++k) exc[k] = (TAMR_S16)(k * 7 - 300);
  tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_11_22(exc.data() + 100, 30, 80);
  for (int k = 0; k < 80; ++k) EXPECT_EQ(exc[100 + k], exc[100 + k - 30]) << k;
  // With lag 30 the output has a period of 30, so sample 60 equals sample 0, which itself comes
  // from history at exc[70]. This works only if the copy runs forwards and reads samples it has
  // just written.
  EXPECT_EQ(exc[100 + 60], exc[100]);
  EXPECT_EQ(exc[100], exc[70]);
}

// The lags of the 8 kHz variants, in thirds of a sample, and the
// fractional excitation they read.
TEST(Mrf22, OneThirdSampleLagsOfThe8kHzVariants) {
  // In subframe 0, indexes up to 197 count thirds, (index + 58) / 3: index 0 is 19 1/3, index 1 is
  // 19 2/3, written as 20 and -1, and index 197 is 85. From 198 on, the lag is the whole number
  // index - 112, up to 143. Later subframes search a window from previous - 5 to previous + 4, in
  // thirds only near its middle. The window is moved to stay within 20 to 143, so previous 22
  // starts at 20 and previous 140 starts at 134.
  const struct {
    TAMR_U32 subframe, index;
    TAMR_S32 previous, lag, fraction;
  } rows[] = {
      {0, 0, 0, 19, 1},   {0, 1, 0, 20, -1},   {0, 2, 0, 20, 0},   {0, 3, 0, 20, 1},     {0, 197, 0, 85, 0},
      {0, 198, 0, 86, 0}, {0, 255, 0, 143, 0}, {1, 0, 60, 55, 0},  {1, 3, 60, 58, 0},    {1, 4, 60, 58, 1},
      {1, 5, 60, 59, -1}, {1, 7, 60, 59, 1},   {1, 8, 60, 60, -1}, {1, 10, 60, 60, 1},   {1, 11, 60, 61, -1},
      {1, 12, 60, 61, 0}, {1, 15, 60, 64, 0},  {3, 0, 22, 20, 0},  {3, 15, 143, 143, 0}, {3, 0, 140, 134, 0},
  };
  for (const auto &r : rows) {
    // 9 is outside the valid -1 to 1, so a call that never sets the fraction is caught.
    TAMR_S32 fraction = 9;
    EXPECT_EQ(tts_kx_smc155mrf22_DecodeLag_8(r.subframe, r.index, r.previous, &fraction), r.lag)
        << r.subframe << " " << r.index;
    EXPECT_EQ(fraction, r.fraction) << r.subframe << " " << r.index;
  }
  // A slow sine read at lag 100 and 100 -+ 1/3: close to the sine itself at
  // those delays.
  std::vector<TAMR_S16> exc(200 + 80);
  // The sine changes by at most 10000 * 0.05 = 500 per sample, or about 167 per third of a sample.
  // The tolerance of 40 below is therefore tight enough to tell the three fractions apart, and a
  // fraction applied with the wrong sign would fail.
  for (size_t k = 0; k < exc.size(); ++k) exc[k] = (TAMR_S16)std::lround(10000 * std::sin(0.05 * (double)k));
  for (TAMR_S32 fraction : {-1, 0, 1}) {
    // The call writes its 80 samples into the buffer after the history, so each fraction works on
    // its own copy.
    std::vector<TAMR_S16> e = exc;
    tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_8Khz(e.data() + 200, 100, fraction, 80);
    for (int k = 0; k < 80; ++k)
      ASSERT_NEAR(e[200 + k], 10000 * std::sin(0.05 * (200 + k - 100 - fraction / 3.0)), 40)
          << fraction << " " << k;
  }
}

// The format's lags reach 565, past the 397 samples of history before
// subframe 0: such a lag reads no further back than the history.
TEST(Mrf22, LagsPastTheHistoryAreLimitedToIt) {
  const std::string init = Init(1);
  Mrf22FrameSpec far = kxtest::Mrf22QuietFrame(1), edge = far;
  far.sub[0].lag = 511;   // 565
  edge.sub[0].lag = 343;  // 397
  Mrf22FrameSpec inside = edge;
  inside.sub[0].lag = 342;  // 396
  // Two frames are decoded first so that the history holds a signal. Over a silent history, every
  // lag would give the same excitation.
  const std::string lead = Stream(15, 2);
  std::vector<std::vector<int16_t>> out;
  // Each spec gets a new codec with the same lead-in, so the lag of subframe 0 is the only
  // difference between the runs.
  for (const Mrf22FrameSpec &f : {far, edge, inside}) {
    Codec c(init);
    c.Frame(FrameAt(lead, 15, 0));
    c.Frame(FrameAt(lead, 15, 1));
    out.push_back(c.Frame(kxtest::Mrf22Frame(15, f)));
  }
  // Only the first 80 samples are compared. The next subframe codes its lag relative to the
  // previous one, so the runs may differ from there on.
  const auto sub0 = [](const std::vector<int16_t> &v) {
    return std::vector<int16_t>(v.begin(), v.begin() + 80);
  };
  EXPECT_EQ(sub0(out[0]), sub0(out[1]));
  EXPECT_NE(sub0(out[1]), sub0(out[2])) << "the lag does shape the excitation";
}

TEST(Mrf22, PulsePositionsAndSigns) {
  // The vector starts out non-zero to show that the decoder clears it before placing pulses.
  std::vector<TAMR_S16> v(80, 7);
  // q = 1, 2, 3, 4, 5: 5, 16, 32, 53, 79; signs 1 0 1 1 0.
  EXPECT_EQ(tts_kx_smc155mrf22_fxd_DecodWFSet1_5p(0x0d, 0x54321, v.data()), 5);
  // Each 4-bit q, lowest nibble first, sets the distance from the pulse before it: the first
  // position is 5 * q, and later ones add 5 * q + 1. So 5, then 5 + 11 = 16, 16 + 16 = 32, 32 + 21
  // = 53 and 53 + 26 = 79. Bit k of the sign word belongs to pulse k, and a set bit means
  // positive.
  std::vector<TAMR_S16> want(80, 0);
  want[5] = 8192, want[16] = -8192, want[32] = 8192, want[53] = 8192, want[79] = -8192;
  EXPECT_EQ(v, want);
  // Positions wrap modulo 80: q0 = 15 (75), then 75 + 76 = 71, ...
  tts_kx_smc155mrf22_fxd_DecodWFSet1_5p(0x1f, 0xfffff, v.data());
  for (int p : {75, 71, 67, 63, 59}) EXPECT_EQ(v[p], 8192) << p;
  // Four pulses: r picks 0, 1, 5, 6 ... 75, 76.
  const std::pair<TAMR_U32, int> starts[] = {{0, 0}, {1, 1}, {2, 5}, {3, 6}, {30, 75}, {31, 76}};
  // The 5-bit r codes the first position as 5 * (r >> 1) + (r & 1), so 31 gives 75 + 1 = 76. The
  // other pulses have q = 0 and fall on the three positions that follow, so none of them lands on
  // the one checked.
  for (auto [r, p0] : starts) {
    EXPECT_EQ(tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(0x1, r, v.data()), 4);
    EXPECT_EQ(v[p0], 8192) << r;
  }
  // r = 31 (76), q = 2, 0, 9: 76 + 11 = 7, 8, 54; signs 0 1 1 0.
  tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(0x6, 31 | (2 << 5) | (0 << 9) | (9 << 13), v.data());
  want.assign(80, 0);
  want[76] = -8192, want[7] = 8192, want[8] = 8192, want[54] = -8192;
  EXPECT_EQ(v, want);
}

TEST(Mrf22, CodeGainShiftsAndEnergyOffsets) {
  // From reset memory, 5 pulses: the predicted gain is the same for every
  // index; the index picks the factor, the shift and the energy offset.
  const TAMR_S32 reset[4] = {-7168, -7168, -7168, -7168};
  // The prediction is taken once and reused as the expected factor for each row, which holds
  // because every row starts from the same memory.
  const TAMR_S32 c = tts_kx_smc155mrf22_fxd_gain_predict_pulses(5, reset);
  EXPECT_GT(c, 0);
  const struct {
    TAMR_U32 index;
    int shift, offset;
  } rows[] = {{0, 14, 0},    {20, 14, 0},    {58, 14, 0},    {59, 13, 770},
              {60, 13, 770}, {61, 12, 1541}, {62, 12, 1541}, {63, 10, 3082}};
  // A smaller shift means a larger gain, and the energy offset follows it: each bit doubles the
  // gain and adds 2560 * log10(2), about 770. Shift 12 is two bits below 14 and gives 1541, and
  // shift 10 is four bits below and gives 3082.
  for (const auto &r : rows) {
    // Decoding a gain updates the memory, so each row needs a fresh copy to keep its prediction
    // equal to c.
    TAMR_S32 memory[4] = {-7168, -7168, -7168, -7168};
    const TAMR_S16 d = tts_kx_smc155mrf22_fxd_qgc[r.index];
    const TAMR_S16 g = tts_kx_smc155mrf22_fxd_DecodeCodeGain(r.index, nullptr, 5, memory, 80);
    // The product is formed in 64 bits because two gains and the doubling can exceed 32. Half of
    // the divisor is added before the shift to round to nearest, and the result is then capped at
    // 32767.
    const int64_t x = (int64_t)c * d * 2;
    EXPECT_EQ(g, (TAMR_S16)std::min<int64_t>(32767, (x + (1 << (r.shift - 1))) >> r.shift)) << r.index;
    const TAMR_S32 logD = tts_kx_smc155mrf22_s16LogTable[d >> 5];  // a rising table: the entry itself
    // The newest energy goes into entry 0 at four times the table's scale. For index 59, 16422 >>
    // 5 is 513, whose logarithm entry is about 1543, so the memory becomes about 4 * (1543 + 770)
    // = 9252.
    EXPECT_EQ(memory[0], 4 * logD + 4 * r.offset) << r.index;
    EXPECT_EQ(memory[1], -7168);
    EXPECT_EQ(memory[3], -7168);
  }
  // Loud history drives the predicted gain up to the top of the power
  // table, and the gain stays at 16 bits instead of wrapping.
  TAMR_S32 loud[4] = {21428, 21428, 21428, 21428};
  // Index 63 has the smallest shift, 10, and so the largest amplification, which makes it the row
  // that reaches the 16-bit limit here.
  EXPECT_EQ(tts_kx_smc155mrf22_fxd_DecodeCodeGain(63, nullptr, 5, loud, 80), 32767);
}

TEST(Mrf22, ARequestForTheFirstFrameNeedsTwoFramesAndSkipsTheDelay) {
  const std::string init = Init(1), stream = Stream(15, 4);
  DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, init);
  ASSERT_EQ(d.Open(), 0u);
  const kxtest::DecodeRun run = d.Run(stream, 0, 320, 4096);
  ASSERT_EQ(run.rc, 0u);
  EXPECT_EQ(run.byteOffset, 0u);
  // The 40-sample delay moves the request to decoded samples 40 to 359. That passes the end of
  // frame 0 at 320, so a request for one frame's worth of samples takes two frames of input.
  EXPECT_EQ(run.byteCount, 2u * 28);
  Codec c(init);
  std::vector<int16_t> want = c.Frame(FrameAt(stream, 15, 0));
  const std::vector<int16_t> second = c.Frame(FrameAt(stream, 15, 1));
  want.insert(want.end(), second.begin(), second.end());
  // The bare codec's output is the reference: the frame layer must add nothing to it except
  // dropping the delay.
  EXPECT_EQ(run.samples, std::vector<int16_t>(want.begin() + 40, want.begin() + 360));
  int loud = 0;
  for (int16_t s : run.samples) loud += std::abs(s) > 20;
  EXPECT_GT(loud, 20) << "quiet frames still speak";
}

TEST(Mrf22, ARequestAfterWarmUpFramesRunsTheFarOnesInSkipMode) {
  const std::string init = Init(3, 4), stream = Stream(17, 8);
  DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, init);
  ASSERT_EQ(d.Open(), 0u);
  const kxtest::DecodeRun run = d.Run(stream, 1600, 600, 4096);
  ASSERT_EQ(run.rc, 0u);
  // Sample 1600 plus the delay is 1640, which is 40 samples into frame 5. Four warm-up frames
  // before that give frame 1, at byte 49. The request ends at 1640 + 600 = 2240, exactly the end
  // of frame 6.
  EXPECT_EQ(run.byteOffset, 49u) << "from frame 1";
  EXPECT_EQ(run.byteCount, 6u * 49) << "frames 1 ... 6";
  // Frames 1 and 2 in skip mode (discard 1320 and 1000), 3 and 4 decoded
  // and dropped, output from 40 samples into frame 5.
  const auto reference = [&](TAMR_U32 skipFrames) {
    Codec c(init);
    std::vector<int16_t> all;
    // The reference must start at frame 1 from reset state, as the frame layer does. Starting at
    // frame 0 would leave a different history.
    for (unsigned f = 1; f <= 6; ++f) {
      const std::vector<int16_t> out = c.Frame(FrameAt(stream, 17, f), f <= 2 ? skipFrames : 0);
      if (f >= 5) all.insert(all.end(), out.begin(), out.end());
    }
    return std::vector<int16_t>(all.begin() + 40, all.begin() + 640);
  };
  EXPECT_EQ(run.samples, reference(1));
}

TEST(Mrf22, ABufferSmallerThanAFrameKeepsTheRestPending) {
  const std::string init = Init(2), stream = Stream(16, 5);
  DecoderFixture whole(&tts_kx_zjmc_155mrf22_GetInterface, init);
  ASSERT_EQ(whole.Open(), 0u);
  const kxtest::DecodeRun all = whole.Run(stream, 100, 1000, 4096);
  ASSERT_EQ(all.rc, 0u);
  ASSERT_EQ(all.samples.size(), 1000u);
  DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, init);
  ASSERT_EQ(d.Open(), 0u);
  TAMR_U32 first = 100, count = 1000, off = 0, bytes = 0;
  // This call does more than report byte ranges: it sets the request that the process calls below
  // follow, since those take no position. It has to come first.
  ASSERT_EQ(d.Table()->pfGenDecGetInfo(d.Handle(), &first, &count, nullptr, &off, &bytes), 0u);
  EXPECT_EQ(off, 0u);
  // 100 samples: the first frame (discard 140) gives 180 samples, 80 stay.
  std::vector<int16_t> got(100);
  // Both counts go in as limits and come back as results: bytes offered then bytes consumed, and
  // samples of room then samples written.
  TAMR_U32 have = bytes, room = 100;
  ASSERT_EQ(d.Table()->pfGenDecProcess(d.Handle(), stream.data(), &have, got.data(), &room), 0u);
  EXPECT_EQ(have, 37u);
  EXPECT_EQ(room, 100u);
  // The next 60 come from the pending ones: no bytes consumed.
  std::vector<int16_t> next(60);
  TAMR_U32 have2 = bytes - 37, room2 = 60;
  ASSERT_EQ(d.Table()->pfGenDecProcess(d.Handle(), stream.data() + 37, &have2, next.data(), &room2), 0u);
  // Pending samples are handed out before a new frame is decoded, so the caller must advance its
  // input by the returned count, here zero, and not by what it offered. 20 samples are still
  // pending after this call.
  EXPECT_EQ(have2, 0u);
  EXPECT_EQ(room2, 60u);
  got.insert(got.end(), next.begin(), next.end());
  // With fewer bytes than a frame only the pending samples come.
  std::vector<int16_t> rest(300);
  // 36 bytes is one short of a frame in this mode. The call still succeeds, returns the last 20
  // pending samples and consumes nothing.
  TAMR_U32 have3 = 36, room3 = 300;
  ASSERT_EQ(d.Table()->pfGenDecProcess(d.Handle(), stream.data() + 37, &have3, rest.data(), &room3), 0u);
  EXPECT_EQ(have3, 0u);
  EXPECT_EQ(room3, 20u);
  got.insert(got.end(), rest.begin(), rest.begin() + 20);
  // However the output is cut up, the pieces joined together must equal one uninterrupted run: 100
  // + 60 + 20 = 180 samples, all from the first frame.
  EXPECT_EQ(got, std::vector<int16_t>(all.samples.begin(), all.samples.begin() + 180));
}

TEST(Mrf22, FailureCodes) {
  // Opening.
  const std::string good = Init(1);
  struct Case {
    const char *what;
    std::string init;
    TAMR_ERROR code;
  };
  const std::string truncated = good.substr(0, good.size() - 2);
  std::string otherId = good;
  otherId[0] = 1;
  std::string sixStages = good;
  // Byte 8 is the first byte of the codebook, its stage count. The length is left unchanged, so
  // the refusal does not come from a shortened string.
  sixStages[8] = 6;
  const Case cases[] = {
      {"seven bytes", good.substr(0, 7), 0x86302009},
      {"short codebook", truncated, 0x86302009},
      {"longer", good + "xx", 0x86302009},
      {"codec id", otherId, 0x86302100},
      {"six stages", sixStages, 0x86302009},
  };
  for (const Case &c : cases) {
    DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, c.init);
    EXPECT_EQ(d.Open(), c.code) << c.what;
  }
  DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, good);
  const dec_I *dec = d.Table();
  KX_HSAFE h{};
  EXPECT_EQ(dec->pfGenDecOpen(d.Resource().Handle(), nullptr, 8, &h), 0x86306006u);
  EXPECT_EQ(dec->pfGenDecOpen(d.Resource().Handle(), good.data(), (TAMR_U32)good.size(), nullptr),
            0x86306006u);
  // Handles: the null handle is a bad handle here.
  EXPECT_EQ(dec->pfGenDecClose(KX_HSAFE{}), KX_SAFEH_ERR_INVALID_HANDLE);
  // A handle with a null pointer but a non-zero second field gets a different code from the
  // all-null handle above.
  EXPECT_EQ(dec->pfGenDecClose(KX_HSAFE{nullptr, 99}), 0x86306008u);
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_zjmc_155mrf22_GetInterface(2, &t), 0x86306001u);
  // The codec layer.
  KxMrf22Info info{};
  // Codes from this layer start with 0x8620, while those from the interface above start with
  // 0x8630. Tests must therefore expect a different value depending on the layer they call.
  EXPECT_EQ(tts_kx_smc155mrf22spi_GetInfo(1057025, 4005, 0, 0, 0, &info), 0x86202100u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, 4006, 0, 0, 0, &info), 0x86202100u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, 4005, 4, 0, 0, &info), 0x86202007u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, 4005, 0, 2, 0, &info), 0x86202001u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, 4005, 0, 1, 1, &info), 0x86202001u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, 0, 0, 1, 0, &info), 0x86202100u);
  std::vector<uint64_t> state(1664 / 8);
  KX_HSAFE codec{};
  const TAMR_U32 n = (TAMR_U32)good.size() - 8;
  // Each open call below departs from a valid one in a single argument, so the code returned can
  // be tied to that argument.
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(1, 1, KX_HSAFE{}, good.data() + 8, n, state.data(), &codec),
            0x86202100u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, 1, KX_HSAFE{}, good.data() + 8, n,
                                              nullptr, &codec),
            0x86202006u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, 1, KX_HSAFE{}, good.data() + 8, n,
                                              state.data(), nullptr),
            0x86202008u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, 4, KX_HSAFE{}, good.data() + 8, n,
                                              state.data(), &codec),
            0x86202007u);
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, 1, KX_HSAFE{}, nullptr, n, state.data(),
                                              &codec),
            0x86202006u);
  // The codebook length must match exactly; one byte less is refused.
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, 1, KX_HSAFE{}, good.data() + 8, n - 1,
                                              state.data(), &codec),
            0x86202009u);
  Codec c(good);
  const std::string frame = kxtest::Mrf22Frame(15, kxtest::Mrf22QuietFrame(0));
  std::vector<int16_t> out(320);
  TAMR_U32 bytes = 27, outBytes = 640;
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderProcess(c.Handle(), 0, (const uint8_t *)frame.data(), &bytes,
                                                 c.Work(), out.data(), &outBytes),
            0x86202009u)
      << "a frame shorter than the mode's";
  // The size is set to a full frame again so that the next refusal is due to the skip flag, which
  // accepts only 0 and 1.
  bytes = 28;
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderProcess(c.Handle(), 2, (const uint8_t *)frame.data(), &bytes,
                                                 c.Work(), out.data(), &outBytes),
            0x86202001u);
  EXPECT_EQ(
      tts_kx_smc155mrf22spi_DecoderProcess(c.Handle(), 0, nullptr, &bytes, c.Work(), out.data(), &outBytes),
      0x86202006u);
  // Closing a null handle succeeds at this layer, whereas the interface above reports it as
  // invalid.
  EXPECT_EQ(tts_kx_smc155mrf22spi_DecoderClose(KX_HSAFE{}), 0u);
}

// A pair index past its stage's entries is refused, with the frame
// layer's module field.
TEST(Mrf22, AnIndexPastItsCodebookStageIsRefused) {
  const std::string init = Init(1);
  Mrf22FrameSpec f = kxtest::Mrf22QuietFrame(0);
  f.lsp[0] = 4;  // stage 0 has 4 entries
  // The bad frame comes second. The 600 samples asked for below reach decoded sample 639, so both
  // frames are needed and the run cannot finish without it.
  const std::string stream = kxtest::Mrf22Frame(15, kxtest::Mrf22QuietFrame(1)) + kxtest::Mrf22Frame(15, f);
  DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, init);
  ASSERT_EQ(d.Open(), 0u);
  const kxtest::DecodeRun run = d.Run(stream, 0, 600, 600);
  EXPECT_EQ(run.rc, 0x86302009u);
  // Far before a request (skip mode) the pairs are not decoded.
  DecoderFixture far(&tts_kx_zjmc_155mrf22_GetInterface,
                     kxtest::Mrf22InitData(1, 9, kxtest::Mrf22SmallCodebook()));
  ASSERT_EQ(far.Open(), 0u);
  // Now the bad frame comes first. Sample 1300 plus the delay is 1340, in frame 4, and nine
  // warm-up frames reach back past the start, so decoding begins at frame 0. That frame is 1340
  // samples ahead of the output, far enough for skip mode, and its bad index goes unnoticed.
  const std::string farStream = kxtest::Mrf22Frame(15, f) + Stream(15, 5);
  const kxtest::DecodeRun skipped = far.Run(farStream, 1300, 10, 600);
  EXPECT_EQ(skipped.rc, 0u);
  EXPECT_EQ(skipped.samples.size(), 10u);
}

TEST(Mrf22, ArbitraryFramesStayStableAndRepeatable) {
  std::mt19937 rng(1155);
  for (unsigned mode : {0u, 1u, 3u}) {
    const int variant = kxtest::Mrf22Variant(mode);
    std::string stream;
    for (int f = 0; f < 60; ++f) {
      std::string frame(kxtest::Mrf22FrameBytes(variant), 0);
      for (char &b : frame) b = (char)rng();
      // Pair indexes inside the stages, everything else arbitrary.
      frame[0] = (char)(frame[0] & 3);
      // The first five bytes hold the pair indexes. Without these masks, most random frames would
      // be refused, as in the test before, and would never reach the filter.
      for (int k = 1; k < 5; ++k) frame[k] = (char)(frame[k] & 1);
      stream += frame;
    }
    const std::string init = Init((uint16_t)mode, 2);
    std::vector<int16_t> first;
    // The second pass uses a new decoder on the same bytes, so a result that depends on leftover
    // or uninitialised memory shows up as a difference.
    for (int pass = 0; pass < 2; ++pass) {
      kxtest::FxdOverflowAllowed allowed;  // arbitrary gains drive the filter past its range
      DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, init);
      ASSERT_EQ(d.Open(), 0u);
      const kxtest::DecodeRun run = d.Run(stream, 700, 60 * 320, 333);
      ASSERT_EQ(run.rc, 0u);
      // The request asks for more than the stream holds, and the run ends without an error at the
      // last decoded sample: 19200 - 700 - 40 = 18460. The delay costs 40 samples at the end.
      EXPECT_EQ(run.samples.size(), 60u * 320 - 700 - 40);
      if (pass == 0)
        first = run.samples;
      else
        EXPECT_EQ(run.samples, first) << "mode " << mode;
    }
  }
  // Quiet frames run through without a single overflow.
  DecoderFixture d(&tts_kx_zjmc_155mrf22_GetInterface, Init(3));
  ASSERT_EQ(d.Open(), 0u);
  // 49 frames' worth of output plus the delay ends at sample 15720, inside the 50th frame, so all
  // 50 frames are decoded. The overflow allowance ended with the loop above and does not cover
  // this run.
  const kxtest::DecodeRun run = d.Run(Stream(17, 50), 0, 49 * 320, 320);
  ASSERT_EQ(run.rc, 0u);
  int16_t peak = 0;
  for (int16_t s : run.samples) peak = std::max<int16_t>(peak, (int16_t)std::abs(s));
  EXPECT_GT(peak, 50);
  EXPECT_LT(peak, 32767) << "quiet frames do not clip";
}

TEST(Mrf22, OpenFaultSweep) {
  const std::string init = Init(3, 1);
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestResource rsrc(heap);
    // The resource uses the same heap and can fail first. That failure is returned before the
    // decoder is opened, so it is not checked against the decoder's own code.
    if (rsrc.Open() != 0) return 0x8000000a;
    KX_HSAFE h{};
    TAMR_ERROR e = tts_kx_smc155mrf22spi_GenDecOpen(rsrc.Handle(), init.data(), (TAMR_U32)init.size(), &h);
    if (e == 0) {
      EXPECT_EQ(tts_kx_smc155mrf22spi_GenDecClose(h), 0u);
    } else {
      // Whichever allocation inside open fails, the caller must see this one code.
      EXPECT_EQ(e, 0x8630600au);
    }
    return e;
  });
}

}  // namespace
