// Fuzz target of ParseAudioMimeType: the input as a MIME type, read with
// and without the file-format flag; an accepted type has an encoding of the
// table and a sample size that fits it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/waveform/audioinsertion/audioread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);  // cut at the first NUL by the parser
  for (bool files : {false, true}) {
    TAMR_U32 encoding = 99, flag = 99;
    TAMR_U16 rate = 99, bytes = 99;
    const int ok = ParseAudioMimeType(text.c_str(), &encoding, &rate, &bytes, files ? &flag : nullptr);
    if (ok != (encoding != 0 ? 1 : 0) || encoding > KX_AUDIO_ENC_TMU) std::abort();
    if (!ok && (rate != 0 || bytes != 0)) std::abort();
    if (ok && encoding <= KX_AUDIO_ENC_L16BE && bytes != (encoding <= KX_AUDIO_ENC_ULAW ? 1 : 2)) std::abort();
    if (files && flag != (encoding >= KX_AUDIO_ENC_WAV ? 1u : 0u)) std::abort();
    if (!files && encoding >= KX_AUDIO_ENC_WAV) std::abort();
  }
  return 0;
}
