// decoder/vssq5: tones coded by the builder decode exactly to the coder's
// reconstruction over any range and any buffer size; frame sizes, refused
// data, the saturating predictor and the handle checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "backend/waveform/decoders/decoder_vssq5.h"
#include "dec_fixture.h"
#include "platform/safeh.h"
#include "tools/vssq5_encode.h"

namespace {

using kxtest::DecoderFixture;

std::string Init(unsigned n, uint16_t id = 10000) { return kxtools::Vssq5Init(n, id); }

TEST(Vssq5, TonesDecodeToTheCodersReconstructionForAnyRangeAndBuffer) {
  const std::vector<int16_t> tone = kxtest::Tones({{220, 9000}, {1375, 3000}, {3900, 700}}, 16000, 2000);
  for (unsigned n : {8u, 320u}) {
    const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(tone, n);
    // A frame takes 5 bits a sample and 3 bytes of header, and the last frame is filled up: for N
    // = 320, 2000 samples need 7 frames of 203 bytes, 1421 in all. The reconstruction then holds
    // 2240 samples, which is why only its head is compared with the tone.
    ASSERT_EQ(coded.frames.size(), (tone.size() + n - 1) / n * (n * 5 / 8 + 3));
    // The coder follows the tone closely: a real coder, not a stand-in.
    const std::vector<int16_t> head(coded.reconstruction.begin(), coded.reconstruction.begin() + tone.size());
    EXPECT_GT(kxtest::SnrDb(tone, head), 20.0) << "N " << n;
    struct Range {
      TAMR_U32 first, count, room;
    };
    // The starts and ends are chosen around frame edges. With N = 320 the range from 319 takes one
    // sample from each of two frames; with N = 8 the range from 7 takes the last sample of frame 0
    // and all of frame 1. The small rooms leave parts of frames pending between calls.
    const Range ranges[] = {{0, 2000, 4096}, {0, 2000, 1},    {1, 3, 2},      {7, 9, 3},
                            {319, 2, 1},     {320, 320, 320}, {1234, 500, 7}, {1999, 1, 5}};
    for (const Range &r : ranges) {
      DecoderFixture d(&tts_kx_zjmc_vssq5_GetInterface, coded.init);
      ASSERT_EQ(d.Open(), 0u);
      const kxtest::DecodeRun run = d.Run(coded.frames, r.first, r.count, r.room);
      ASSERT_EQ(run.rc, 0u);
      // The division comes first and rounds down to a whole frame: sample 1234 with N = 320 lies
      // in frame 3, at byte 3 × 203 = 609.
      EXPECT_EQ(run.byteOffset, r.first / n * (n * 5 / 8 + 3));
      EXPECT_EQ(run.consumed, run.byteCount) << "every frame of the request is used";
      const std::vector<int16_t> want(coded.reconstruction.begin() + r.first,
                                      coded.reconstruction.begin() + r.first + r.count);
      EXPECT_EQ(run.samples, want) << "N " << n << " first " << r.first << " count " << r.count << " room "
                                   << r.room;
    }
  }
}

TEST(Vssq5, FrameSizes) {
  // N × 5 / 8 + 3: 5 + 3 = 8, 200 + 3 = 203 and 5115 + 3 = 5118.
  for (auto [n, bytes] : {std::pair{8u, 8u}, {320u, 203u}, {8184u, 5118u}}) {
    KxVssq5Info info{};
    ASSERT_EQ(tts_kx_smcadpcmf5spi_GetInfo(KX_VSSQ5_CODEC_VERSION, 10000, n, 0, 0, &info), 0u);
    EXPECT_EQ(info.u32FrameBytes, bytes);
    EXPECT_EQ(info.u32FrameBits, bytes * 8);
    EXPECT_EQ(info.u32PcmBytes, 2 * n);
    EXPECT_EQ(info.u32Delay, 0u);
    EXPECT_EQ(info.u32StateSize, 4u);
  }
  // Version bits outside the compared ones do not matter.
  KxVssq5Info info{};
  EXPECT_EQ(tts_kx_smcadpcmf5spi_GetInfo(0x01ff2102, 10000, 8, 0, 0, &info), 0u);
  EXPECT_EQ(tts_kx_smcadpcmf5spi_GetInfo(0x2103, 10000, 8, 0, 0, &info), 0x8ac02100u);
  EXPECT_EQ(tts_kx_smcadpcmf5spi_GetInfo(KX_VSSQ5_CODEC_VERSION, 10001, 8, 0, 0, &info), 0x8ac02100u);
  // The last argument selects coding. Id 10001 is refused for decoding just above but accepted
  // here.
  EXPECT_EQ(tts_kx_smcadpcmf5spi_GetInfo(KX_VSSQ5_CODEC_VERSION, 10001, 8, 0, 1, &info), 0u) << "coding";
  EXPECT_EQ(tts_kx_smcadpcmf5spi_GetInfo(KX_VSSQ5_CODEC_VERSION, 10000, 8, 1, 0, &info), 0x8ac02001u);
}

TEST(Vssq5, OpenRefusals) {
  struct Case {
    const char *what;
    std::string init;
    TAMR_ERROR code;
  };
  // The length is checked for exactly 4 bytes. Among the frame sizes, 12 is not a multiple of 8,
  // and 8192 is the next multiple after 8184, which FrameSizes accepts.
  const Case cases[] = {
      {"three bytes", Init(8).substr(0, 3), 0x8ad06009},
      {"five bytes", Init(8) + "x", 0x8ad06009},
      {"other codec", Init(8, 10001), 0x8ad02100},
      {"N 0", Init(0), 0x8ad02007},
      {"N 12", Init(12), 0x8ad02007},
      {"N 8192", Init(8192), 0x8ad02007},
  };
  for (const Case &c : cases) {
    DecoderFixture d(&tts_kx_zjmc_vssq5_GetInterface, c.init);
    EXPECT_EQ(d.Open(), c.code) << c.what;
    // A refused open must leave the null handle behind, so that nothing is left for a caller to
    // close.
    EXPECT_TRUE(tts_kx_safeh_HandlesEqual(d.Handle(), tts_kx_safeh_GetNullHandle())) << c.what;
  }
  DecoderFixture d(&tts_kx_zjmc_vssq5_GetInterface, Init(8));
  KX_HSAFE h{};
  EXPECT_EQ(d.Table()->pfGenDecOpen(d.Resource().Handle(), nullptr, 4, &h), 0x8ad06006u);
  EXPECT_EQ(d.Table()->pfGenDecOpen(d.Resource().Handle(), "x", 4, nullptr), 0x8ad06006u);
}

// One frame of N = 8 from its header and the (sign, code) of each sample.
std::string Frame8(uint8_t index, int16_t predictor, const std::vector<std::pair<bool, uint8_t>> &codes) {
  // Three header bytes (index, then predictor with its low byte first), one byte of signs and four
  // bytes of codes. Samples not listed stay at positive code 0. At most 8 codes fit.
  std::string f{(char)index, (char)(predictor & 0xff), (char)((uint16_t)predictor >> 8), 0, 0, 0, 0, 0};
  for (size_t k = 0; k < codes.size(); ++k) {
    if (codes[k].first) f[3] = (char)(f[3] | (1 << k));
    // Even samples use the high half of a byte and odd samples the low half: {false, 15}, {true,
    // 0} gives sign byte 0x02 and first code byte 0xf0.
    f[4 + k / 2] = (char)(f[4 + k / 2] | (k % 2 == 0 ? codes[k].second << 4 : codes[k].second));
  }
  return f;
}

TEST(Vssq5, TheLargestStepSaturatesThePredictor) {
  DecoderFixture d(&tts_kx_zjmc_vssq5_GetInterface, Init(8));
  ASSERT_EQ(d.Open(), 0u);
  // Code 15 at step 32767 (index 88) from 8000 passes 8191: held there.
  // Then a negative code 0 at the same step (the index went up to 88 and
  // stays): 8191 - (32767 >> 4) = 6144.
  const std::string frame = Frame8(88, 8000, {{false, 15}, {true, 0}});
  const kxtest::DecodeRun run = d.Run(frame, 0, 2, 8);
  ASSERT_EQ(run.rc, 0u);
  EXPECT_EQ(run.samples, (std::vector<int16_t>{32764, 6144 * 4}));
  // The bottom: -8192 × 4.
  const kxtest::DecodeRun low = d.Run(Frame8(88, -8000, {{true, 15}}), 0, 1, 8);
  EXPECT_EQ(low.samples, std::vector<int16_t>{-32768});
}

// The sample codec's decoding written out one sample at a time, as plainly
// as it can be: the decoder must give what this gives, sample for sample.
struct PlainAdpcm {
  // Each step is about a tenth larger than the one before, so a change of the index scales the
  // step by a ratio instead of adding a fixed amount.
  static constexpr int kStep[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
      31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
      130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
      544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
      2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
      9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  int index, predictor;
  // Takes one sign and one 4-bit code, and carries index and predictor on to the next call. The
  // step is read before the code changes the index, so a code takes effect on the step only from
  // the following sample.
  int16_t Next(bool negative, unsigned m) {
    // A start index outside the table counts as the nearest end. The predictor gets no such clamp
    // beforehand: starting at 32767, it is moved by g first and limited afterwards.
    index = std::clamp(index, 0, 88);
    const int d = kStep[index];
    int g = 0;
    // The codes form three bands: below 8 they move by up to about 15/16 of the step, 8 ... 11 by
    // about 1.1 to 1.9 steps, 12 ... 15 by about 2.25 to 3.75. Every division rounds down on its
    // own and the terms must not be merged: for step 7 and code 7 the sum is 0 + 3 + 1 + 0 = 4,
    // while 7 × 15 / 16 would give 6.
    if (m < 8) {
      g = d / 16 + (m & 4 ? d / 2 : 0) + (m & 2 ? d / 4 : 0) + (m & 1 ? d / 8 : 0);
    } else if (m < 12) {
      g = d + d / 8 + (m & 2 ? d / 2 : 0) + (m & 1 ? d / 4 : 0);
    } else {
      g = d / 4 + (m & 2 ? 3 * d : 2 * d) + (m & 1 ? d / 2 : 0);
    }
    // Codes below 8 shrink the step slowly, by one index a sample, and larger codes raise it
    // quickly, by up to 18, so the step catches up with a sudden loud passage.
    static constexpr int kChange[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 2, 4, 6, 8, 10, 12, 13, 18};
    index = std::clamp(index + kChange[m], 0, 88);
    // Held to 14 bits so that the output, four times the predictor, fits 16 bits: 8191 × 4 = 32764
    // and -8192 × 4 = -32768.
    predictor = std::clamp(negative ? predictor - g : predictor + g, -8192, 8191);
    return (int16_t)(predictor * 4);
  }
};

// Random codes from every start index (and from indexes past either end of
// the table, which count as the nearest end), from predictors at and past
// the limits, for runs that end inside a group of 8 and runs of many groups.
TEST(Vssq5, SampleDecodingMatchesThePlainStepForEveryStartAndCode) {
  const unsigned seed = 51;
  std::mt19937 random(seed);
  // 100 groups of 5 bytes hold 800 samples, the longest run below. The generator's sequence is
  // fixed by the C++ standard, so a given seed repeats the same codes.
  std::vector<uint8_t> codes(5 * 100);
  for (uint8_t &b : codes) b = (uint8_t)random();
  const int predictors[] = {0, -8192, 8191, 1234, -32768, 32767};
  const TAMR_U32 lengths[] = {0, 1, 7, 8, 13, 800};
  for (int start = -3; start <= 91; ++start) {
    for (int predictor : predictors) {
      for (TAMR_U32 n : lengths) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " index " << start << " predictor " << predictor
                                        << " n " << n);
        PlainAdpcm plain{start, predictor};
        std::vector<int16_t> want(n);
        for (TAMR_U32 k = 0; k < n; ++k) {
          // Eight samples share 5 bytes, one of signs and four of codes. For k = 13 the group
          // starts at byte 5 and j is 5: the sign is bit 5 of byte 5 and the code is the low half
          // of byte 8.
          const uint8_t *group = &codes[k / 8 * 5];
          const unsigned j = k % 8;
          want[k] = plain.Next((group[0] >> j) & 1, j % 2 == 0 ? group[1 + j / 2] >> 4 : group[1 + j / 2] & 15);
        }
        KxAdpcmState state{(TAMR_S16)predictor, (TAMR_S16)start};
        std::vector<int16_t> got(n);
        tts_kx_adpcm_decoder(codes.data(), got.data(), n, &state);
        ASSERT_EQ(got, want);
        if (n > 0) {
          // The state left behind is compared too, as a later call would continue from it; equal
          // samples alone would not show a wrong final index.
          EXPECT_EQ(state.s16Index, plain.index);
          EXPECT_EQ(state.s16Predictor, plain.predictor);
        } else {
          // With n = 0 even an index outside the table, such as -3, is left as it was and not
          // clamped.
          EXPECT_EQ(state.s16Index, start) << "nothing decoded: the state stays";
          EXPECT_EQ(state.s16Predictor, (TAMR_S16)predictor);
        }
      }
    }
  }
}

TEST(Vssq5, AFrameWhoseStepIndexLiesPastTheTableIsRefused) {
  DecoderFixture d(&tts_kx_zjmc_vssq5_GetInterface, Init(8));
  ASSERT_EQ(d.Open(), 0u);
  const std::string stream = Frame8(10, 0, {{false, 3}}) + Frame8(89, 0, {{false, 3}});
  const kxtest::DecodeRun run = d.Run(stream, 0, 16, 16);
  // The codec reports 0x8ac02009, and through the decoder it arrives as 0x8ad02009: the module
  // part changes and the error number stays.
  EXPECT_EQ(run.rc, 0x8ad02009u);
  // The codec itself: both counts 0.
  alignas(8) uint8_t state[4];
  KX_HSAFE codec{};
  ASSERT_EQ(tts_kx_smcadpcmf5spi_DecoderOpen(KX_VSSQ5_CODEC_VERSION, 8, KX_HSAFE{}, state, &codec), 0u);
  // Both counts are in bytes: 8 for one coded frame of N = 8, 16 for its eight 16-bit samples.
  TAMR_U32 bytes = 8, out = 16;
  TAMR_S16 pcm[8];
  const std::string bad = Frame8(89, 0, {});
  EXPECT_EQ(
      tts_kx_smcadpcmf5spi_DecoderProcess(codec, 0, (const uint8_t *)bad.data(), &bytes, nullptr, pcm, &out),
      0x8ac02009u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(out, 0u);
  bytes = 7;
  out = 16;
  const std::string good = Frame8(0, 0, {});
  EXPECT_EQ(
      tts_kx_smcadpcmf5spi_DecoderProcess(codec, 0, (const uint8_t *)good.data(), &bytes, nullptr, pcm, &out),
      0x8ac02009u)
      << "a frame of the wrong size";
  bytes = 8;
  EXPECT_EQ(
      tts_kx_smcadpcmf5spi_DecoderProcess(codec, 1, (const uint8_t *)good.data(), &bytes, nullptr, pcm, &out),
      0x8ac02001u);
  // 65536 is the first value past 16 bits and would turn into 0 if it were cut to that width.
  EXPECT_EQ(tts_kx_smcadpcmf5spi_DecoderOpen(KX_VSSQ5_CODEC_VERSION, 65536, KX_HSAFE{}, state, &codec),
            0x8ac02007u);
  EXPECT_EQ(tts_kx_smcadpcmf5spi_DecoderOpen(KX_VSSQ5_CODEC_VERSION, 8, KX_HSAFE{}, nullptr, &codec),
            0x8ac02006u);
  EXPECT_EQ(tts_kx_smcadpcmf5spi_DecoderOpen(KX_VSSQ5_CODEC_VERSION, 8, KX_HSAFE{}, state, nullptr),
            0x8ac02008u);
}

TEST(Vssq5, HandlesAndVersions) {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_zjmc_vssq5_GetInterface(0, &t), 0u);
  // The refused version must also clear the pointer, which still holds the table from the call
  // before.
  EXPECT_EQ(tts_kx_zjmc_vssq5_GetInterface(2, &t), 0x8ad06001u);
  EXPECT_EQ(t, nullptr);
  DecoderFixture d(&tts_kx_zjmc_vssq5_GetInterface, Init(8));
  ASSERT_EQ(d.Open(), 0u);
  const dec_I *dec = d.Table();
  EXPECT_EQ(dec->pfGenDecClose(KX_HSAFE{}), 0u) << "the null handle closes";
  TAMR_U32 first = 0, count = 1, off = 0, bytes = 0;
  // The data belongs to an open decoder and only the check number is wrong. Both calls must refuse
  // it and leave the decoder open for the fixture to close.
  KX_HSAFE wrong{d.Handle().pHandleData, 99};
  EXPECT_EQ(dec->pfGenDecGetInfo(wrong, &first, &count, nullptr, &off, &bytes), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(dec->pfGenDecClose(wrong), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(dec->pfGenDecGetInfo(KX_HSAFE{nullptr, 173}, &first, &count, nullptr, &off, &bytes), 0x8ad06008u);
  TAMR_U32 n = 4;
  EXPECT_EQ(dec->pfGenDecProcess(d.Handle(), "x", nullptr, nullptr, &n), 0x8ad06006u);
  // A request of no samples needs no bytes.
  count = 0;
  ASSERT_EQ(dec->pfGenDecGetInfo(d.Handle(), &first, &count, nullptr, &off, &bytes), 0u);
  EXPECT_EQ(bytes, 0u);
}

TEST(Vssq5, OpenFaultSweep) {
  const std::string init = Init(320);
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestResource rsrc(heap);
    // A failure of the resource ends the round here, so 0x8ad0600a is expected only from the
    // decoder's own open. A successful open is closed again while its resource and heap still
    // exist.
    if (rsrc.Open() != 0) return 0x8000000a;
    const void *t = nullptr;
    tts_kx_zjmc_vssq5_GetInterface(1, &t);
    const dec_I *dec = static_cast<const dec_I *>(t);
    KX_HSAFE h{};
    TAMR_ERROR e = dec->pfGenDecOpen(rsrc.Handle(), init.data(), (TAMR_U32)init.size(), &h);
    if (e == 0) {
      EXPECT_EQ(dec->pfGenDecClose(h), 0u);
    } else {
      EXPECT_EQ(e, 0x8ad0600au);
    }
    return e;
  });
}

}  // namespace
