// Throughput of the UTF-8 <-> UTF-16 converters over a few KB of mixed text
// (ASCII, Latin, Cyrillic, CJK and characters outside the BMP).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/utf8.h"

namespace {

// Repeats one 132-byte piece until the text reaches 4096 bytes, giving 32 whole pieces, or 4,224
// bytes, with no character cut at the end. Both benchmarks convert this text into buffers
// allocated before timing starts, so the loops measure conversion alone. The UTF-16 direction
// first makes its own input with the opposite converter.
std::string MixedText() {
  const std::string piece =
      "The quick brown fox jumps over the lazy dog. "
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, \xC3\xA9t\xC3\xA9 \xC3\xA0 Paris. "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! "
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95\xE3\x80\x82 "
      "\xF0\x9F\x98\x80 \xE2\x82\xAC" "12,50\n";
  std::string text;
  while (text.size() < 4096) text += piece;
  return text;
}

void BM_Utf8ToUtf16(benchmark::State &state) {
  const std::string text = MixedText();
  // One unit per byte is enough: sequences of one to three bytes give one unit and four bytes give
  // a surrogate pair. Here 4,224 bytes become 3,296 units.
  std::vector<TAMR_U16> out(text.size());
  for (auto _ : state) {
    TAMR_U32 inUsed = 0, outUsed = 0;
    TAMR_ERROR rc = tts_kx_utf8_Utf8ToUtf16(text.data(), (TAMR_U32)text.size(), &inUsed, out.data(),
                                            (TAMR_U32)out.size(), &outUsed, nullptr);
    benchmark::DoNotOptimize(rc);
    // Letting the pointer escape keeps the compiler from treating the output as unused.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_Utf16ToUtf8(benchmark::State &state) {
  const std::string text = MixedText();
  std::vector<TAMR_U16> units(text.size());
  TAMR_U32 inUsed = 0, count = 0;
  // Runs once, untimed; count then tells the loop how many units are filled, since the vector is
  // larger.
  tts_kx_utf8_Utf8ToUtf16(text.data(), (TAMR_U32)text.size(), &inUsed, units.data(), (TAMR_U32)units.size(), &count,
                          nullptr);
  std::string out(text.size() + 16, '\0');
  for (auto _ : state) {
    TAMR_U32 usedBytes = 0, outUsed = 0;
    TAMR_ERROR rc =
        tts_kx_utf8_Utf16ToUtf8(units.data(), count, &usedBytes, out.data(), (TAMR_U32)out.size(), &outUsed, nullptr);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  // Measured in UTF-8 bytes produced, so both directions compare.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Utf16ToUtf8);

}  // namespace
