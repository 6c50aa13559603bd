// Fuzz target: system dictionary images. Every name of the directory is
// selected and a fixed set of keys looked up (whole, in two steps, and with
// their further entries); the first entries are decoded by number. Nothing
// may read outside the image, which is copied to a buffer of its exact size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/dictionaries/sysdct.h"

namespace {

const char *const kKeys[] = {"a",   "ab",   "abc",   "abd", "abdef", "b",   "kar",  "kari", "karin", "mo",
                             "mor", "mora", "moran", "sel", "selu",  "ta",  "tak",  "punc", "x",     "zebra",
                             "k",   "multi", "tab\tkey", "\x17", "1"};

// Names of the directory, read with the same bounds as the reader.
std::vector<std::string> DirectoryNames(const std::vector<uint8_t> &img, TAMR_U32 dirLen) {
  std::vector<std::string> names;
  uint64_t end = 40 + (uint64_t)dirLen;
  if (end > img.size()) return names;
  uint64_t pos = 40;
  while (pos < end && names.size() < 8) {
    uint64_t e = pos;
    while (e < end && img[e] != 0) ++e;
    if (e >= end) break;
    names.emplace_back(reinterpret_cast<const char *>(&img[pos]), (size_t)(e - pos));
    pos = 40 + ((e + 1 - 40 + 3) & ~3ull) + 4;
  }
  return names;
}

void Lookups(DctRom &rom, std::vector<char> &out) {
  const TAMR_U16 maxOut = tts_kx_GetMaxOutLen(&rom);
  for (const char *key : kKeys) {
    const TAMR_S16 n = (TAMR_S16)std::strlen(key);
    DctLookupState st{};
    TAMR_S16 first = 0, last = (TAMR_S16)(n - 1), len = 0;
    if (tts_kx_DctLookup(&rom, key, &first, &last, 1, &len, &st) == 0) {
      if ((TAMR_U32)len > maxOut) __builtin_trap();
      const DctLookupState saved = st;
      for (int i = 1; i <= 3; ++i) {
        char more[4] = {'\x17', (char)('0' + i), 0, 0};
        TAMR_S16 f = 0, l = 1;
        st = saved;
        if (tts_kx_DctLookup(&rom, more, &f, &l, 0, &len, &st) != 0) break;
      }
    }
    // The same key in two steps.
    DctLookupState steps{};
    TAMR_S16 half = (TAMR_S16)(n / 2);
    tts_kx_WordToHashOpt(&rom, key, 0, (TAMR_S16)(half - 1), 0, &steps);
    if (steps.u32Node != 0) tts_kx_WordToHashOpt(&rom, key, half, (TAMR_S16)(n - 1), 0, &steps);
  }
  for (TAMR_S32 number = 0; number < 16; ++number) {
    TAMR_S32 offset = tts_kx_DecoAddr(&rom, number);
    TAMR_U16 len = 0;
    if (offset >= 0 && tts_kx_DctDecodeEntry(&rom, (TAMR_U32)offset, out.data(), &len) == 0 && len > maxOut)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xffffffffu) return 0;
  std::vector<uint8_t> image(data, data + size);
  DctRom rom{};
  rom.pImage = image.data();
  rom.u32ImageSize = (TAMR_U32)size;
  TAMR_U32 dirLen = 0;
  if (tts_kx_open_DctRom(&rom, nullptr, &dirLen) != 0) return 0;
  for (const std::string &name : DirectoryNames(image, dirLen)) {
    TAMR_S32 found = 0;
    tts_kx_query_DctRom(&rom, name.c_str(), dirLen, nullptr, &found);
    DctTables tables{};
    rom.pTables = &tables;
    if (tts_kx_init_DctRom(&rom, name.c_str(), dirLen, nullptr) != 0) continue;
    std::vector<char> out(tts_kx_GetMaxOutLen(&rom) + 1u);
    rom.pOutBuf = out.data();
    Lookups(rom, out);
    tts_kx_exit_DctRom(&rom, nullptr);
  }
  tts_kx_close_DctRom(&rom);
  return 0;
}
