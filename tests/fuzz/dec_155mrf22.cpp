// Fuzz target of decoder 155mrf22: arbitrary initialisation data, request and
// coded stream (layout in dec_fuzz.h).
#include "dec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return kxfuzz::DecodeInput(&tts_kx_zjmc_155mrf22_GetInterface, data, size);
}
