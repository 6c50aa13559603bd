// Fuzz target of the RIFF WAVE reader.
#include "audio_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return kxfuzz::RunAudioReader(tts_kx_Wav2PCM, data, size);
}
