// Fuzz target of the Sun AU reader.
#include "audio_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return kxfuzz::RunAudioReader(tts_kx_Au2PCM, data, size);
}
