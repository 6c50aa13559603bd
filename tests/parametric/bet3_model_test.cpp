// The quantised PDF pools: dequantisation against hand-computed values,
// each loader's tables and lookups, the multi-space floor, the codebook
// count limit and the cepstral model's dimension map.
#include <gtest/gtest.h>

#include "bet3_fixture.h"

namespace {

using kxtools::Fix3Quant;

struct UnsignedCase {
  const char *what;
  TAMR_U32 code, offset, qo, shift, scale, qout, expected;
};

// Unsigned values: below the shift the product is formed at the output
// precision; near it, two bits below the shift and moved up afterwards.
TEST(Bet3Dequant, UnsignedTable) {
  const UnsignedCase cases[] = {
      // 100 × 1000 / 2^5 = 3125, offset 0x4000 at Q14 is 0x8000 at Q15.
      {"product at the output precision", 100, 0x4000, 14, 20, 1000, 15, 3125 + 0x8000},
      // 3 × 0x8000 / 2^16 = 1.5, in Q15 49152; worked at Q14 and shifted by 1.
      {"Qout + 1 = shift", 3, 0, 15, 16, 0x8000, 15, 49152},
      // The same at Q24 (shifted up by 10).
      {"Qout well above the shift", 3, 0, 15, 16, 0x8000, 24, 25165824u},
      {"offset at a higher precision", 0, 800, 15, 16, 1, 15, 800},
      {"sum saturates", 65535, 0, 15, 16, 65535, 24, 0x7FFFFFFF},
      {"offset too large for the precision", 1, 0x40000000, 0, 20, 1, 15, 0x7FFFFFFF},
      {"offset just below the limit", 0, 0xFFFE, 0, 20, 1, 15, 0xFFFEu << 15},
      {"offset at the limit", 0, 0xFFFF, 0, 20, 1, 15, 0x7FFFFFFF},
  };
  for (const UnsignedCase &c : cases)
    EXPECT_EQ(tts_kx_bet3_DequantUnsigned(c.code, c.offset, c.qo, c.shift, c.scale, c.qout), c.expected)
        << c.what;
}

struct SignedCase {
  const char *what;
  TAMR_U32 code;
  TAMR_S32 offset;
  TAMR_U32 qo, shift, scale, qout;
  TAMR_S32 expected;
};

TEST(Bet3Dequant, SignedTable) {
  const SignedCase cases[] = {
      // 5 × 256 = 1280 at Q16 (shift equals the output precision), -1000 at Q8.
      {"negative offset raised", 5, -1000, 8, 16, 256, 16, 1280 - 256000},
      // 200 × 256 / 2^12 = 12.5 rounds to 13; -1000 >> 4 = -63.
      {"offset lowered arithmetically", 200, -1000, 8, 16, 256, 4, 13 - 63},
      {"offset too large", 0, 0x100000, 0, 16, 1, 16, 0x7FFFFFFF},
      {"the sum is not saturated", 255, 0x7FFE, 0, 16, 65535, 16,
       (TAMR_S32)((0x7FFEu << 16) + 255u * 65535u)},
  };
  for (const SignedCase &c : cases)
    EXPECT_EQ(tts_kx_bet3_DequantSigned(c.code, c.offset, c.qo, c.shift, c.scale, c.qout), c.expected)
        << c.what;
}

class Bet3Pools : public bet3test::VoiceTest {
 protected:
  RsrcRecord *R() { return env.Record(); }
};

TEST_F(Bet3Pools, DurationRowsAndOffsetsConvertedToQ15) {
  kxtools::Fix3DurModel m;
  m.width = 2;
  m.states = 2;
  m.offsetQ = 17;  // above Q15: shifted down by 2
  m.quant = {{16, 0x8000, 400}, {16, 0x8000, 0}, {16, 0x8000, 4}, {16, 0x8000, 0}};
  m.rows = {{1, 2, 3, 4}, {300, 2, 0, 7}};
  const std::string blob = kxtools::EncodeDurModel(m);
  Bet3MemFile f = bet3test::File(blob);
  QDurModel d{};
  ASSERT_EQ(tts_kx_loadQuantizedDurFile(R(), &d, &f, 15, 0, nullptr), 0u);
  EXPECT_EQ(d.u16Rows, 2);
  EXPECT_EQ(d.au32Offset[0], 100u);
  TAMR_S32 mean = 0, variance = 0;
  // Row 1, state 0: 300 × 0.5 = 150 frames in Q15, plus the offset 100
  // (worked at Q14: 50, then doubled).
  ASSERT_EQ(tts_kx_dequantDur(&d, 1, 0, &mean, &variance, 15), 0u);
  EXPECT_EQ(mean, 150 * 32768 + 100);
  EXPECT_EQ(variance, 0);  // code 0, offset 4 >> 2 = 1 at Q15, lost at Q14
  ASSERT_EQ(tts_kx_dequantDur(&d, 0, 1, &mean, &variance, 15), 0u);
  EXPECT_EQ(mean, 32768);
  EXPECT_EQ(variance, 2 * 32768);
  EXPECT_EQ(tts_kx_dequantDur(&d, 2, 0, &mean, &variance, 15), KX_BET3_ERR_OUT_OF_RANGE);
}

TEST_F(Bet3Pools, DurationStateCountLimits) {
  for (unsigned states : {7u, 8u}) {
    kxtools::Fix3DurModel m;
    m.states = (uint16_t)states;
    m.quant.assign(2 * states, Fix3Quant{});
    m.rows = {std::vector<uint16_t>(2 * states, 1)};
    const std::string blob = kxtools::EncodeDurModel(m);
    Bet3MemFile f = bet3test::File(blob);
    QDurModel d{};
    env.log.Clear();
    const TAMR_ERROR e = tts_kx_loadQuantizedDurFile(R(), &d, &f, 15, 0, nullptr);
    EXPECT_EQ(e, states == 7 ? 0u : KX_BET3_ERR_DATA) << states;
    EXPECT_EQ(env.log.HasText("the number of HMM states is illegal"), states == 8) << states;
  }
}

kxtools::Fix3MsdModel Msd(int32_t firstOffset) {
  kxtools::Fix3MsdModel m;
  m.spaces = 2;
  m.width = 1;
  m.offsetQ = 8;
  m.quant = {{16, 256, firstOffset}, {16, 256, 0}, {8, 1, 0}, {16, 256, -4}, {16, 256, 0}, {8, 1, 0}};
  m.states = {{{10, 20, 128, 1, 2, 3}, {11, 21, 129, 4, 5, 6}}, {{12, 22, 130, 7, 8, 9}}};
  return m;
}

// The first converted offset sets the floor: 13/16 of it, or the caller's
// minimum with a log line when it falls below.
TEST_F(Bet3Pools, MultiSpaceFloor) {
  const std::string blob = kxtools::EncodeMsdModel(Msd(1000));  // 1000 at Q8: 4096000 at Q20
  struct {
    TAMR_S32 minimum, floor;
    bool logged;
  } cases[] = {{4096000, ((4096000 >> 2) * 13) >> 2, false}, {4096001, 4096001, true}, {0, 3328000, false}};
  for (const auto &c : cases) {
    Bet3MemFile f = bet3test::File(blob);
    QMsdModel m{};
    env.log.Clear();
    ASSERT_EQ(tts_kx_loadQuantizedMsdFile(R(), &m, 2, &f, 20, c.minimum), 0u);
    EXPECT_EQ(m.s32Floor, c.floor) << c.minimum;
    EXPECT_EQ(env.log.HasText(
                  "minimum Log pitch value is too small (4096000 in Q20), clamping to minimum (4096001)"),
              c.logged);
  }
}

TEST_F(Bet3Pools, MultiSpaceRecordsAcrossPaddedRowsAndBlocks) {
  const std::string blob = kxtools::EncodeMsdModel(Msd(1000));
  Bet3MemFile f = bet3test::File(blob);
  QMsdModel m{};
  ASSERT_EQ(tts_kx_loadQuantizedMsdFile(R(), &m, 2, &f, 20, 0), 0u);
  EXPECT_EQ(m.u32Stride, 8u);  // 2 spaces × 3 one-byte codes, padded
  TAMR_S32 mean = 0, variance = 0, weight = 0;
  // State 0, row 1, space 0: 11 × 256 / 2^16 at Q20 = 11 × 4096, offset 4096000.
  ASSERT_EQ(tts_kx_dequantMsd(&m, 0, 1, 0, &mean, &variance, &weight, 20), 0u);
  EXPECT_EQ(mean, 11 * 4096 + 4096000);
  EXPECT_EQ(variance, 21 * 4096);
  // 129 / 2^8 is worked two bits below the shift: round(129 / 4) at Q6.
  EXPECT_EQ(weight, 32 << 14);
  // State 1 starts at the alignment after state 0's last (unpadded) row.
  ASSERT_EQ(tts_kx_dequantMsd(&m, 1, 0, 1, &mean, &variance, &weight, 20), 0u);
  EXPECT_EQ(mean, 7 * 4096 + (-4 << 12));
  EXPECT_EQ(weight, 2 << 14);
  EXPECT_EQ(tts_kx_dequantMsd(&m, 1, 1, 0, &mean, &variance, &weight, 20), KX_BET3_ERR_OUT_OF_RANGE);
}

kxtools::Fix3CepModel Cep(std::vector<uint16_t> starts, uint16_t order) {
  kxtools::Fix3CepModel m;
  m.windows = 1;
  m.order = order;
  m.format = 2;
  m.descriptors = {{{{16, 256, 0}}, 16}, {{{16, 256, 10}}, 16}};
  m.subStarts = std::move(starts);
  const size_t v = m.subStarts.size();
  std::vector<uint16_t> indices(2 * v, 0);
  indices[v] = 1;  // variances of sub-vector 0 from vector 1
  m.states = {{kxtools::Fix3CepRow{{4, 5}, indices}, kxtools::Fix3CepRow{{6, 7}, indices}}};
  return m;
}

TEST_F(Bet3Pools, DimensionMapByFirstDimensions) {
  const std::string blob = kxtools::EncodeCepModel(Cep({0, 10, 20}, 24));
  Bet3MemFile f = bet3test::File(blob);
  QCepModel m{};
  TAMR_U16 map[24] = {};
  m.pu16DimMap = map;
  m.u32DimMapSize = 24;
  ASSERT_EQ(tts_kx_loadVQQuantizedCepFile(R(), &m, &f), 0u);
  for (unsigned d = 1; d <= 24; ++d) EXPECT_EQ(map[d - 1], d <= 10 ? 0 : d <= 20 ? 1 : 2) << d;
  // A map with room for fewer dimensions than the model has is refused.
  Bet3MemFile g = bet3test::File(blob);
  QCepModel small{};
  small.pu16DimMap = map;
  small.u32DimMapSize = 23;
  EXPECT_EQ(tts_kx_loadVQQuantizedCepFile(R(), &small, &g), KX_BET3_ERR_DATA);
  kxtest::TestHeap &h = heap;
  for (QCepModel *c : {&m, &small}) {
    for (unsigned i = 0; c->pDescr != nullptr && i < 2u * c->u16Windows; ++i) {
      tts_kx_heap_Free(h.Engine(), c->pDescr[i].pu16Shift);
      tts_kx_heap_Free(h.Engine(), c->pDescr[i].pu16Scale);
      tts_kx_heap_Free(h.Engine(), c->pDescr[i].ps32Offset);
    }
    tts_kx_heap_Free(h.Engine(), c->pDescr);
    tts_kx_heap_Free(h.Engine(), c->pu16SubStart);
    tts_kx_heap_Free(h.Engine(), c->pu32Block);
  }
}

// Energy from the scalar codes, spectrum from the codebooks the row's
// vector indices name (mean and variance books apart).
TEST_F(Bet3Pools, EnergyAndSpectrumLookups) {
  const std::string cep = kxtools::EncodeCepModel(Cep({0}, 2));
  kxtools::Fix3CodebookSet set;
  set.books.push_back(kxtools::Fix3Codebook{1, 16, {{16, 256, 0}, {16, 256, 0}}, {{1, 2}, {3, 4}}, {}});
  set.books.push_back(kxtools::Fix3Codebook{2, 12, {{16, 256, 1}, {16, 256, 2}}, {{5, 6}, {7, 8}}, {}});
  const std::string books = kxtools::EncodeCodebookSet(set);
  ModelSet ms{};
  Bet3MemFile f = bet3test::File(cep), g = bet3test::File(books);
  ms.cep.u32DimMapSize = 2;
  ms.cep.pu16DimMap = tts_kx_heap_New<TAMR_U16>(heap.Engine(), 2);
  ASSERT_EQ(tts_kx_loadVQQuantizedCepFile(R(), &ms.cep, &f), 0u);
  ASSERT_EQ(tts_kx_loadCodebookSet(R(), &ms.books, &g, 16), 0u);
  // Offsets at Q12 gain 4 bits on their way to Q16.
  EXPECT_EQ(ms.books.pBooks[1].u16StoredQ, 16);
  EXPECT_EQ(ms.books.pBooks[1].as32Offset[1], 2 << 4);
  TAMR_S32 mean = 0, variance = 0;
  ASSERT_EQ(tts_kx_dequantEnergy(&ms.cep, 2, 2, 0, &mean, &variance, 16), 0u);
  EXPECT_EQ(mean, 6 * 256);
  EXPECT_EQ(variance, 7 * 256 + 10);
  ASSERT_EQ(tts_kx_deVQSpectrum(&ms.cep, &ms.books, 2, 1, 0, 1, 0, &mean, &variance, 16), 0u);
  EXPECT_EQ(mean, 2 * 256);                 // book 0, vector 0, element 1
  EXPECT_EQ(variance, 8 * 256 + (2 << 4));  // book 1, vector 1, element 1
  EXPECT_EQ(tts_kx_dequantEnergy(&ms.cep, 2, 3, 0, &mean, &variance, 16), KX_BET3_ERR_OUT_OF_RANGE);
  EXPECT_EQ(tts_kx_dequantEnergy(&ms.cep, 1, 1, 0, &mean, &variance, 16), KX_BET3_ERR_OUT_OF_RANGE);
  EXPECT_EQ(tts_kx_deVQSpectrum(&ms.cep, &ms.books, 2, 1, 0, 2, 0, &mean, &variance, 16),
            KX_BET3_ERR_OUT_OF_RANGE);
  tts_kx_DeInitModelSet(heap.Engine(), &ms);
}

TEST_F(Bet3Pools, CodebookCountLimit) {
  for (unsigned count : {150u, 151u}) {
    kxtools::Fix3CodebookSet set;
    set.books.assign(count, kxtools::Fix3Codebook{1, 16, {{16, 1, 0}}, {{1}}, {}});
    const std::string blob = kxtools::EncodeCodebookSet(set);
    Bet3MemFile f = bet3test::File(blob);
    QCodebookSet books{};
    env.log.Clear();
    EXPECT_EQ(tts_kx_loadCodebookSet(R(), &books, &f, 16), count == 150 ? 0u : KX_BET3_ERR_DATA) << count;
    EXPECT_EQ(books.u16Count, count == 150 ? 150 : 0);
    EXPECT_EQ(env.log.HasText("Number of codebooks is too high"), count == 151);
    tts_kx_heap_Free(heap.Engine(), books.pBooks);
  }
}

// Reads at the end of a blob copy whole elements only and move no further.
TEST(Bet3MemFile, ReadsStopAtTheEnd) {
  const uint8_t bytes[7] = {1, 0, 2, 0, 3, 0, 4};
  Bet3MemFile f{0, bytes, 7};
  TAMR_U16 out[4] = {9, 9, 9, 9};
  EXPECT_EQ(tts_kx_xfread_BET3(out, 2, 4, &f), 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(f.u32Pos, 6u);
  EXPECT_FALSE(tts_kx_bet3_ReadU16(&f, out, 1));
  EXPECT_EQ(f.u32Pos, 6u);
  tts_kx_bet3_Align(&f);
  EXPECT_EQ(f.u32Pos, 7u);  // aligned, but not past the end
  Bet3MemFile g{1, bytes, 7};
  const void *p = nullptr;
  EXPECT_EQ(tts_kx_xfread2ptr_BET3(&p, 2, 1, &g), 0u);  // misaligned
  EXPECT_EQ(g.u32Pos, 1u);
}

}  // namespace
