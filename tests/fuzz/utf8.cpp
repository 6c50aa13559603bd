// Fuzz target of the UTF-8 module: every walk, class test and converter over
// arbitrary bytes, with small output buffers, and the round trips that must
// hold for well-formed text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/utf8.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // The first byte chooses an output size; the rest is the text.
  const TAMR_U32 room = size > 0 ? data[0] % 16 : 4;
  std::vector<char> text(data + (size > 0 ? 1 : 0), data + size);
  const TAMR_U32 n = (TAMR_U32)text.size();
  text.push_back(0);
  const char *s = text.data();
  const TAMR_U32 len = (TAMR_U32)std::strlen(s);

  // Walks and single characters at every offset up to the terminator.
  for (TAMR_U32 pos = 0; pos <= len; ++pos) {
    Check(tts_kx_utf8_GetNextUtf8Offset(s, pos) <= len);
    Check(tts_kx_utf8_GetCurrentUtf8Offset(s, pos) <= pos);
    TAMR_U32 prev = tts_kx_utf8_GetPreviousUtf8Offset(s, pos);
    Check(prev == KX_UTF8_NO_OFFSET || prev < pos || len == 0);
    tts_kx_utf8_GetPreviousUtf8OffsetLimit(s, pos, len);
    tts_kx_utf8_GetNextUtf8OffsetLimit(s, pos, len);
    char buf[10];
    Check(tts_kx_utf8_GetUtf8Symbol(s, pos, len, buf) <= 10);
    tts_kx_utf8_GetWCharFromUtf8(s, pos, len);
    for (int cls = 0; cls <= 33; ++cls) tts_kx_utf8_BelongsToSet(cls, s, pos, len);
    char one[8];
    tts_kx_utf8_ToLower(s, pos, one);
    Check(std::strlen(one) <= 3);
    if (pos < len) tts_kx_utf8_getUTF8Char(s, pos, one);
  }
  tts_kx_Utf8_Utf8NbrOfSymbols(s);
  tts_kx_Utf8_LengthInBytes(s, n);
  tts_kx_Utf8_LengthInUtf8chars(s, n);
  tts_kx_utf8_strchr(s, s + (len / 2));
  tts_kx_utf8_IsChineseLetter(s);
  TAMR_U16 start = 0, end = 0;
  tts_kx_utf8_countNbrOfPhonWords(s, (TAMR_U16)len, &start, &end);

  // Streaming converters over the raw bytes (NULs included) into a small
  // output, resumed until they stop making progress.
  std::vector<KxUtf8OffsetPair> pairs(n + 1);
  std::vector<TAMR_U16> u16(room + 1);
  std::vector<TAMR_U32> u32(room + 1);
  std::vector<char> bytes(room + 1);
  for (int which = 0; which < 4; ++which) {
    TAMR_U32 pos = 0;
    while (pos < n) {
      TAMR_U32 used = 0, wrote = 0;
      TAMR_ERROR rc;
      const char *in = s + pos;
      if (which == 0) rc = tts_kx_utf8_Utf8ToUtf16(in, n - pos, &used, u16.data(), room, &wrote, pairs.data());
      else if (which == 1) rc = tts_kx_utf8_Utf8ToUtf32(in, n - pos, &used, u32.data(), room, &wrote, pairs.data());
      else if (which == 2) rc = tts_kx_utf8_Utf8ToDepes(in, n - pos, &used, bytes.data(), room, &wrote, pairs.data());
      else rc = tts_kx_utf8_DepesToUtf8(in, n - pos, &used, bytes.data(), room, &wrote, pairs.data());
      Check(used <= n - pos && wrote <= room);
      Check((rc == KX_UTF8_OK) == (used == n - pos));
      if (used == 0) break;
      pos += used;
    }
  }
  std::vector<TAMR_U32> tol(n + 1);
  TAMR_U32 written = 0;
  tts_kx_utf8_Utf8ToUtf32_Tolerant(s, n, tol.data(), n + 1, &written);
  Check(written <= n);

  // The bytes as 16-bit units, odd and unpaired surrogates included.
  std::vector<TAMR_U16> units(n / 2 + 1, 0);
  if (n >= 2) std::memcpy(units.data(), s, (n / 2) * 2);
  std::vector<TAMR_U32> offsets(room + 1);
  TAMR_U32 usedBytes = 0, wrote = 0;
  tts_kx_utf8_Utf16ToUtf8(units.data(), n / 2, &usedBytes, bytes.data(), room, &wrote, offsets.data());
  Check(usedBytes <= n && wrote <= room);
  std::vector<char> whole((size_t)tts_kx_utf8_16BitNbrOfUtf8Chars(units.data()));
  Check(tts_kx_utf8_16bitToUtf8(units.data(), whole.data()) <= whole.size());

  // Well-formed text survives UTF-8 -> UTF-16 -> UTF-8 and UTF-8 -> UTF-32 -> UTF-8.
  if (tts_kx_utf8_CheckValid(s, len + 1) && len > 0) {
    std::vector<TAMR_U16> w(len + 1);
    Check(tts_kx_utf8_Utf8To16bit(s, w.data()) <= len + 1);
    std::vector<char> back((size_t)tts_kx_utf8_16BitNbrOfUtf8Chars(w.data()));
    tts_kx_utf8_16bitToUtf8(w.data(), back.data());
    Check(std::strcmp(back.data(), s) == 0);
    std::vector<TAMR_U32> w32(len + 1);
    TAMR_U32 count = tts_kx_utf8_utf8stolh_u32(s, w32.data());
    std::vector<char> back32(4 * count + 1);
    TAMR_U32 out32 = 0;
    Check(tts_kx_utf8_Utf32ToUtf8(w32.data(), count, back32.data(), (TAMR_U32)back32.size(), &out32) == KX_UTF8_OK);
    Check(out32 == len + 1 && std::memcmp(back32.data(), s, len + 1) == 0);
  }
  return 0;
}
