// Decoder 1175mrf22 and the bit-field streams of the polyphone data: field
// lists and frame sizes of every frame kind over hand-packed frames, coder
// data checks, the limited lags, and arbitrary valid frames decoding
// inside their buffers.
#include "backend/waveform/decoders/decoder_1175mrf22.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "backend/waveform/decoders/psi_bits.h"
#include "bit_writer.h"
#include "fxd_overflow.h"
#include "tools/vfnt_builder.h"

namespace {

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// An opened decoder over the small sets.
struct Decoder {
  std::string coder;
  std::vector<uint8_t> state = std::vector<uint8_t>(KX_M1175_STATE_SIZE);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(KX_M1175_SCRATCH_SIZE);
  KX_HSAFE h{};
  explicit Decoder(uint16_t silentLead = 0, uint16_t codecMode = 0)
      : coder(kxtools::M1175CoderData(silentLead, codecMode, kxtools::M1175SmallSets())) {
    EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderOpen(silentLead, codecMode, coder.data() + 12,
                                                 (TAMR_U32)coder.size() - 12, state.data(), &h),
              0u);
  }
  ~Decoder() { EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderClose(h), 0u); }
  // Frame size and subframes the decoder names for `outBytes` wanted.
  TAMR_U32 Size(const std::string &frame, TAMR_U32 outBytes, TAMR_U32 start, TAMR_U32 *subframes,
                TAMR_U32 *outAfter = nullptr) {
    TAMR_U32 size = 0;
    EXPECT_EQ(tts_kx_smc1175mrf22spi_getDecoderBufferSize(h, Bytes(frame), (TAMR_U32)frame.size(), &size, &outBytes,
                                                          start, subframes),
              0u);
    if (outAfter != nullptr) *outAfter = outBytes;
    return size;
  }
};

TEST(PolyBits, MakeStreamAndReadStreamAreInverseOverRandomWidths) {
  std::mt19937 rng(1175);
  for (int round = 0; round < 200; ++round) {
    std::vector<TAMR_U16> widths;
    std::vector<TAMR_U32> values;
    unsigned bits = 0;
    while (true) {
      const TAMR_U16 w = (TAMR_U16)(rng() % 33);
      if (bits + w > 400) break;
      bits += w;
      widths.push_back(w);
      values.push_back(w == 0 ? 0 : (w == 32 ? (TAMR_U32)rng() : (TAMR_U32)rng() & ((1u << w) - 1)));
    }
    std::vector<uint8_t> bytes(50, 0xee);
    ASSERT_EQ(tts_kx_psi_lookup_MakeStream(values.data(), (TAMR_U32)values.size(), bytes.data(), 50, widths.data()), 0u);
    std::vector<TAMR_U32> back(values.size(), 0xdead);
    ASSERT_EQ(tts_kx_psi_lookup_ReadStream(bytes.data(), 50, back.data(), (TAMR_U32)back.size(), widths.data()), 0u);
    EXPECT_EQ(back, values) << "seed 1175, round " << round;
  }
}

TEST(PolyBits, FieldsAreCutLeastSignificantBitFirst) {
  // Byte 0 read from bit 0: 1 1 0 1 | 0 1 1 | 1, then byte 1: 0b1011, 0b110
  // and 0x1ff across the byte border; byte 2 is not given.
  const uint8_t bytes[3] = {0xeb, 0xff, 0x01};
  const TAMR_U16 widths[4] = {4, 3, 9, 12};
  TAMR_U32 v[4] = {};
  ASSERT_EQ(tts_kx_psi_lookup_ReadStream(bytes, 2, v, 4, widths), 0u);
  EXPECT_EQ(v[0], 0xbu);
  EXPECT_EQ(v[1], 0x6u);
  EXPECT_EQ(v[2], 0x1ffu);
  EXPECT_EQ(v[3], 0u) << "bits past the bytes read as 0";
  const uint8_t expanded[5] = {1, 0, 1, 1, 1};
  TAMR_U32 x = 0;
  EXPECT_EQ(tts_kx_psi_lookup_GetBit(expanded, &x, 5), expanded + 5);
  EXPECT_EQ(x, 0x1du);
}

TEST(PolyBits, RefusedCalls) {
  uint8_t bytes[64] = {};
  TAMR_U32 v[20] = {};
  const std::vector<TAMR_U16> wide(13, 32);  // 416 bits
  const TAMR_U16 w33 = 33, w8 = 8;
  EXPECT_EQ(tts_kx_psi_lookup_ReadStream(bytes, 51, v, 1, &w8), KX_PSI_ERR_FAILED) << "more than 50 bytes";
  EXPECT_EQ(tts_kx_psi_lookup_ReadStream(nullptr, 1, v, 1, &w8), KX_PSI_ERR_FAILED);
  EXPECT_EQ(tts_kx_psi_lookup_ReadStream(bytes, 50, v, 13, wide.data()), KX_PSI_ERR_FAILED) << "over 400 bits";
  EXPECT_EQ(tts_kx_psi_lookup_ReadStream(bytes, 50, v, 1, &w33), KX_PSI_ERR_FAILED);
  EXPECT_EQ(tts_kx_psi_lookup_MakeStream(nullptr, 1, bytes, 50, &w8), KX_PSI_ERR_FAILED);
  EXPECT_EQ(tts_kx_psi_lookup_MakeStream(v, 2, bytes, 1, std::vector<TAMR_U16>(2, 8).data()), KX_PSI_ERR_FAILED)
      << "fields past the bytes";
  std::vector<uint8_t> frame(214);
  EXPECT_EQ(tts_kx_smc1175mrf22_ReadStream(frame.data(), 214, v, 1, &w8), KX_M1175_ERR_SIZE);
  EXPECT_EQ(tts_kx_smc1175mrf22_ReadStream(frame.data(), 213, v, 1, &w8), 0u);
}

TEST(M1175, FieldListsAndFrameSizesOfEveryKind) {
  Decoder d;
  // Mode 15 over set 1 (stage widths 8, 8, 8, 8, 7), four subframes:
  // 1 + 39 + 48 + 44 + 48 + 44 bits.
  kxtest::M1175FrameSpec f15 = kxtest::M1175QuietFrame(15, 1);
  const std::string b15 = kxtest::M1175Frame(f15);
  TAMR_U32 subframes = 0;
  EXPECT_EQ(d.Size(b15, 640, 0, &subframes), 28u);
  EXPECT_EQ(subframes, 4u);
  EXPECT_EQ(b15.size(), 28u);

  // Mode 18 with counts 2, 3, 0, 1: 3, 4, 1 and 2 groups.
  kxtest::M1175FrameSpec f18 = kxtest::M1175QuietFrame(18, 0);
  f18.counts = {2, 3, 0, 1};
  const std::string b18 = kxtest::M1175Frame(f18);
  EXPECT_EQ(d.Size(b18, 640, 0, &subframes), b18.size());
  TAMR_S32 idx[5] = {}, set = -1;
  ASSERT_EQ(tts_kx_smc1175mrf22spi_getSpectrum(d.h, Bytes(b18), (TAMR_U32)b18.size(), idx, &set), 0u);
  EXPECT_EQ(set, 0);
  for (int k = 0; k < 5; ++k) EXPECT_EQ((TAMR_U32)idx[k], f18.stages[k]) << "pairs start at field 8";

  // A start frame with silentLead 1: three coded subframes of 31 bits.
  Decoder lead1(1);
  const std::string start = kxtest::M1175StartFrame(1, {{3, 0x12345, 20}, {5, 0x54321, 30}, {7, 0x11111, 40}});
  EXPECT_EQ(lead1.Size(start, 640, 1, &subframes), 12u);
  EXPECT_EQ(kxtest::M1175StartWidths(1).size(), 9u);

  // 160 output bytes decode one subframe: the list holds subframe 0 only.
  TAMR_U32 out = 0;
  const TAMR_U32 one = d.Size(b15, 160, 0, &subframes, &out);
  EXPECT_EQ(subframes, 1u);
  EXPECT_EQ(out, 160u);
  EXPECT_EQ(one, (1u + 39 + 48 + 7) / 8);
}

TEST(M1175, SubframesAndGroupsOfTheLayouts) {
  Decoder d;
  struct Case {
    int mode;
    std::array<uint32_t, 4> counts;
    std::array<unsigned, 4> groups;
  } cases[] = {
      {15, {}, {1, 1, 1, 1}},           {16, {}, {2, 2, 2, 2}},         {17, {}, {3, 3, 3, 3}},
      {18, {2, 3, 0, 1}, {3, 4, 1, 2}}, {23, {0, 7, 3, 1}, {4, 11, 7, 5}},
  };
  for (const Case &c : cases) {
    kxtest::M1175FrameSpec f = kxtest::M1175QuietFrame(c.mode, 2);
    f.counts = c.counts;
    const std::string bytes = kxtest::M1175Frame(f);
    TAMR_U32 subframes = 0;
    EXPECT_EQ(d.Size(bytes, 640, 0, &subframes), bytes.size()) << "mode " << c.mode;
    // The size the decoder found from the frame's leading bits is the
    // writer's.
    std::vector<unsigned> widths = kxtest::M1175Widths(f);
    unsigned bits = 0;
    for (unsigned w : widths) bits += w;
    EXPECT_EQ((bits + 7) / 8, bytes.size());
    for (unsigned s = 0; s < 4; ++s) EXPECT_EQ(kxtest::M1175Groups(f, s), c.groups[s]);
    // Decoding consumes exactly the frame the writer made.
    std::vector<int16_t> a(320);
    TAMR_U32 n = (TAMR_U32)bytes.size(), outBytes = 0;
    const TAMR_S32 idx[5] = {};
    ASSERT_EQ(tts_kx_smc1175mrf22spi_DecoderProcess(d.h, Bytes(bytes), &n, a.data(), d.scratch.data(), &outBytes, idx,
                                                    0, 4, 1, 1),
              0u);
    EXPECT_EQ(n, bytes.size());
  }
  // Five leading ones name no mode.
  const std::string none(4, '\x1f');
  TAMR_U32 size = 0, out = 640, subframes = 0;
  EXPECT_EQ(tts_kx_smc1175mrf22spi_getDecoderBufferSize(d.h, Bytes(none), 4, &size, &out, 0, &subframes),
            KX_M1175_ERR_SIZE);
}

TEST(M1175, CoderDataLengthsAreChecked) {
  const auto sets = kxtools::M1175SmallSets();
  std::vector<uint8_t> state(KX_M1175_STATE_SIZE);
  KX_HSAFE h{};
  const std::string good = kxtools::M1175CoderData(0, 0, sets);
  for (int32_t fix : {-32, -1, 1, 32}) {
    const std::string bad = kxtools::M1175CoderData(0, 0, sets, fix);
    EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderOpen(0, 0, bad.data() + 12, (TAMR_U32)bad.size() - 12, state.data(), &h),
              KX_M1175_ERR_SIZE)
        << "length off by " << fix;
  }
  EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderOpen(0, 0, good.data() + 12, (TAMR_U32)good.size() - 13, state.data(), &h),
            KX_M1175_ERR_SIZE)
      << "a set the data does not hold";
  EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderOpen(0, 0, nullptr, 4, state.data(), &h), KX_M1175_ERR_NULL_ARG);
  EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderOpen(0, 0, good.data() + 12, 4, nullptr, &h), KX_M1175_ERR_NULL_ARG);
  EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderOpen(0, 0, good.data() + 12, 4, state.data(), nullptr),
            KX_M1175_ERR_NO_HANDLE);
  KxM1175Info info{};
  EXPECT_EQ(tts_kx_smc1175mrf22spi_GetInfo(1, 0, 0, nullptr), KX_M1175_ERR_NULL_ARG);
  ASSERT_EQ(tts_kx_smc1175mrf22spi_GetInfo(1, 2, 0, &info), 0u);
  EXPECT_EQ(info.u32CodecId, 4007u);
  EXPECT_EQ(info.u32StateSize, 2512u);
  EXPECT_EQ(info.u32ScratchSize, 1404u);
  EXPECT_EQ(info.u32MaxFrame, 213u);
  EXPECT_EQ(info.u32Delay, 40u);
  ASSERT_EQ(tts_kx_smc1175mrf22spi_GetInfo(1, 2, 1, &info), 0u);
  EXPECT_EQ(info.u32StateSize, 0u);
}

TEST(M1175, AStartFrameWithSilentLeadHasASilentFirstSubframe) {
  Decoder d(1);
  const std::string start = kxtest::M1175StartFrame(1, {{3, 0x12345, 30}, {5, 0x54321, 30}, {7, 0x11111, 30}});
  kxtest::M1175FrameSpec next = kxtest::M1175QuietFrame(16, 3);
  std::vector<int16_t> out(320, 1234);
  TAMR_U32 bytes = (TAMR_U32)start.size(), outBytes = 0;
  const TAMR_S32 idx[5] = {(TAMR_S32)next.stages[0], (TAMR_S32)next.stages[1], (TAMR_S32)next.stages[2],
                           (TAMR_S32)next.stages[3], (TAMR_S32)next.stages[4]};
  ASSERT_EQ(tts_kx_smc1175mrf22spi_DecoderProcess_F1(d.h, Bytes(start), &bytes, out.data(), d.scratch.data(),
                                                     &outBytes, idx, 0, 0),
            0u);
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(outBytes, 640u);
  for (int k = 0; k < 80; ++k) ASSERT_EQ(out[k], 0) << "subframe 0 carries no pulses";
  int nonZero = 0;
  for (int k = 80; k < 320; ++k) nonZero += out[k] != 0;
  EXPECT_GE(nonZero, 15) << "five pulses in each coded subframe";
  TAMR_U32 few = 11;
  EXPECT_EQ(tts_kx_smc1175mrf22spi_DecoderProcess_F1(d.h, Bytes(start), &few, out.data(), d.scratch.data(),
                                                     &outBytes, idx, 0, 1),
            KX_M1175_ERR_SIZE)
      << "fewer bytes than the frame needs";
}

// Lags past the excitation memory (even: up to 565 against 397 + 80 i;
// mode 23 odd: previous + index - 63 below 1) are limited to past samples.
TEST(M1175, LagsOutsideTheExcitationMemoryAreLimited) {
  for (int mode : {16, 23}) {
    Decoder d;
    kxtest::M1175FrameSpec f = kxtest::M1175QuietFrame(mode, 1);
    f.counts = {0, 0, 0, 0};
    f.subs[0].lag = 511;  // 565
    f.subs[1].lag = 0;    // 565 - 15, or 565 - 63
    f.subs[2].lag = 0;    // 54
    f.subs[3].lag = 0;    // 54 - 15 = 39, or 54 - 63 < 1
    const std::string bytes = kxtest::M1175Frame(f);
    std::vector<int16_t> out(320);
    const TAMR_S32 idx[5] = {};
    for (int frame = 0; frame < 3; ++frame) {
      TAMR_U32 n = (TAMR_U32)bytes.size(), outBytes = 0;
      kxtest::FxdOverflowAllowed allowed;
      ASSERT_EQ(tts_kx_smc1175mrf22spi_DecoderProcess(d.h, Bytes(bytes), &n, out.data(), d.scratch.data(), &outBytes,
                                                      idx, 0, 4, 1, 1),
                0u);
      EXPECT_EQ(outBytes, 640u);
    }
  }
}

TEST(M1175, ArbitraryValidFramesDecodeInsideTheirBuffers) {
  for (int mode : {15, 16, 17, 18, 23}) {
    Decoder d;
    std::vector<int16_t> first;
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(tts_kx_smc1175mrf22spi_DecoderResetMemory(d.h), 0u);
      std::mt19937 r(1000 + (unsigned)mode);
      std::vector<int16_t> all;
      for (int frame = 0; frame < 12; ++frame) {
        kxtest::M1175FrameSpec f = kxtest::M1175QuietFrame(mode, (unsigned)r());
        for (auto &s : f.subs) {
          s.lag = r() % (s.lag == 46 ? 512 : 32);
          s.pitchGain = r() % 256;
          for (auto &g : s.groups) g = {(uint32_t)r(), (uint32_t)r() & 0xfffff, (uint32_t)r() % 64};
        }
        for (auto &c : f.counts) c = r() % (mode == 23 ? 8 : 4);
        const std::string bytes = kxtest::M1175Frame(f) + std::string(8, '\0');
        // An exact-size copy: reads past the frame would leave it.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end() - 8);
        std::vector<int16_t> out(320 + 8, 0x5a5a);
        TAMR_U32 n = (TAMR_U32)exact.size(), outBytes = 0;
        const TAMR_S32 idx[5] = {(TAMR_S32)(r() % 4), 1, 0, 1, 0};
        const TAMR_U32 subframes = 1 + r() % 4;
        kxtest::FxdOverflowAllowed allowed;  // arbitrary gains drive the filter past its range
        ASSERT_EQ(tts_kx_smc1175mrf22spi_DecoderProcess(d.h, exact.data(), &n, out.data(), d.scratch.data(),
                                                        &outBytes, idx, 0, subframes, 1, 1),
                  0u)
            << "mode " << mode << " frame " << frame;
        EXPECT_EQ(outBytes, 160 * subframes);
        for (size_t k = 80 * subframes; k < out.size(); ++k) ASSERT_EQ(out[k], 0x5a5a) << "written past its subframes";
        all.insert(all.end(), out.begin(), out.begin() + 80 * subframes);
      }
      if (pass == 0)
        first = all;
      else
        EXPECT_EQ(all, first) << "repeatable after a reset, mode " << mode;
    }
  }
}

}  // namespace
