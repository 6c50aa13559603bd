// Fuzz target of the check of stored compiled patterns: any bytes, at an
// aligned address, are accepted or refused without reading past them; an
// accepted block answers the library's information calls.
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/pcreglue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap copy (operator new aligns it for the header), so
  // that a read past the bytes is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + (size == 0)]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  TAMR_U32 patternSize = 0;
  if (tts_kx_tamrek_pcre_CheckCompiled(bytes.get(), size, &patternSize) == 0) {
    const pcre *code = reinterpret_cast<const pcre *>(bytes.get());
    int count = 0;
    tts_kx_tamrek_pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &count);
    tts_kx_tamrek_pcre_fullinfo(code, nullptr, PCRE_INFO_NAMECOUNT, &count);
    if (patternSize > size) __builtin_trap();
  }
  return 0;
}
