// Block-stream arithmetic: Adler-32, the checksum block field, payload
// sizes of stored data and the version rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/binblock.h"

namespace {

// Adler-32 straight from its definition, reducing after every byte.
uint32_t AdlerReference(uint32_t adler, const uint8_t *p, size_t n) {
  uint32_t a = adler & 0xffff, b = adler >> 16;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

TEST(BinBlockAdler, KnownValues) {
  EXPECT_EQ(tts_kx_adler7700(0x12345678, nullptr, 10), 1u);
  EXPECT_EQ(tts_kx_adler7700(1, "", 0), 1u);
  EXPECT_EQ(tts_kx_adler7700(1, "abc", 3), 0x024D0127u);
  EXPECT_EQ(tts_kx_adler7700(1, "Wikipedia", 9), 0x11E60398u);
}

TEST(BinBlockAdler, DeferredReductionMatchesDefinitionAcrossPieces) {
  // All 0xFF bytes drive the sums hardest; runs longer than 5552 bytes and
  // continuation from a running value must agree with the plain definition.
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int fill : {0xff, -1}) {
    std::vector<uint8_t> data(70000);
    for (auto &b : data) b = fill < 0 ? (uint8_t)rng() : (uint8_t)fill;
    uint32_t want = AdlerReference(1, data.data(), data.size());
    EXPECT_EQ(tts_kx_adler7700(1, data.data(), data.size()), want) << "seed " << seed;
    uint32_t run = 1;
    size_t pos = 0;
    for (size_t piece : {1u, 7u, 5552u, 5553u, 16384u, 3u}) {
      run = tts_kx_adler7700(run, data.data() + pos, piece);
      pos += piece;
    }
    run = tts_kx_adler7700(run, data.data() + pos, data.size() - pos);
    EXPECT_EQ(run, want) << "seed " << seed;
  }
}

TEST(BinBlockFormat, BlockFieldDecodesAndEncodes) {
  struct Case {
    uint16_t field;
    uint32_t size;
  } cases[] = {
      {0, 0},           {0x4000, 16384},     {4096, 4096},          {0x8000, 32768},
      {0x8003, 65536},  {0x8005, 131072},    {0x8001, 0x8001},      {0xffff, 0x7ffeu << 15},
  };
  for (const Case &c : cases) EXPECT_EQ(tts_kx_BinBlock_DecodeBlockField(c.field), c.size) << std::hex << c.field;
  for (uint32_t size : {0u, 100u, 16384u, 32768u, 65536u, 131072u, 1u << 29})
    EXPECT_EQ(tts_kx_BinBlock_DecodeBlockField(tts_kx_BinBlock_EncodeBlockSize(size)), size) << size;
}

TEST(BinBlockFormat, PayloadOfStoredSize) {
  struct Case {
    uint32_t stored, c, payload;
  } cases[] = {
      {16388, 16384, 16384}, {16396, 16384, 16388}, {0, 16384, 0},   {5, 16384, 1},
      {123, 0, 123},         {32776, 16384, 32768}, {14, 5, 6},
      // A last piece too short for its checksum holds nothing and must not
      // wrap the size below zero.
      {3, 16384, 0},         {4, 16384, 0},         {16390, 16384, 16384},
      {0xffffffffu, 0x7ffeu << 15, 0xffffffffu - 5 * 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tts_kx_BinBlock_PayloadSize(c.stored, c.c), c.payload) << c.stored << " / " << c.c;
  for (uint64_t p : {0ull, 1ull, 16383ull, 16384ull, 16385ull, 100000ull})
    EXPECT_EQ(tts_kx_BinBlock_PayloadSize((uint32_t)tts_kx_BinBlock_StoredSize(p, 16384), 16384), p);
}

TEST(BinBlockFormat, VersionRule) {
  struct Case {
    uint32_t file, supported;
    int accepted;
  } cases[] = {
      {0x10200, 0x10300, 1}, {0x10400, 0x10300, 0}, {0x20000, 0x10000, 0}, {0x10300, 0x10300, 1},
      {0x102ff, 0x10300, 1}, {0x10300, 0x103ff, 1}, {0x10000, 0x20000, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tts_kx_BinBlockStreamReader_IsVersionAccepted(c.file, c.supported), c.accepted)
        << std::hex << c.file << " vs " << c.supported;
}

}  // namespace
