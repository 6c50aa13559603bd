// Fuzz target of the W&Z+ readers: the input, as one string in a buffer of
// exactly its length and the NUL, walked by the symbol parser (as its
// callers walk it) and by the tokenizer. Neither may read past the NUL;
// every unit must lie in the string, and both must leave it as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/pronunciation/wzp/wzp.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  char *text = static_cast<char *>(std::malloc(size + 1));
  char *copy = static_cast<char *>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = 0;
  std::memcpy(copy, text, size + 1);
  const size_t length = std::strlen(text);

  Wzpu unit{};
  size_t pos = 0;
  while (pos <= length) {
    uint8_t start = 0, end = 0;
    const TAMR_S32 r = tts_kx_WzplGetSymbol(text + pos, &unit, &start, &end);
    Check(std::memcmp(text, copy, size + 1) == 0);
    if (r == 1) break;
    if (r != 0) {
      Check(r == -1 && pos < length);
      ++pos;
      continue;
    }
    const size_t symbol = std::strlen(tts_kx_WzpuGetSymbol(&unit));
    Check(symbol >= 1 && symbol <= KX_WZPU_SYMBOL_MAX);
    Check(start <= end && pos + end < length);
    Check(std::memcmp(text + pos + start, tts_kx_WzpuGetSymbol(&unit), symbol) == 0);
    Check(tts_kx_WzpuGetcBp(&unit) <= KX_WZPU_BP_MAX);
    pos += (size_t)end + 1;
  }

  Str2WzpsState state{};
  char *token = tts_kx_str2wzps(text, &state);
  for (int n = 0; token != nullptr; ++n) {
    Check(n <= (int)length && token >= text && token < text + length && std::strlen(token) > 0);
    Check(tts_kx_wzp_SymbolLength(copy + (token - text)) == std::strlen(token));
    token = tts_kx_str2wzps(nullptr, &state);
  }
  Check(std::memcmp(text, copy, size + 1) == 0);
  std::free(copy);
  std::free(text);
  return 0;
}
