// Bounded little-endian reading of a byte range: every read past the end
// fails the reader (ok false) and yields 0 or null, so a parser can read a
// whole record and test once.
#ifndef KX_PLATFORM_BYTEREADER_H
#define KX_PLATFORM_BYTEREADER_H

#include <stdint.h>

#include "kx_tts.h"

// Little-endian values at p, for readers that have checked that the bytes
// are there.
inline TAMR_U32 tts_kx_byte_LeU16(const unsigned char *p) { return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8); }
inline TAMR_U32 tts_kx_byte_LeU32(const unsigned char *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

struct KxByteReader {
  const unsigned char *p;
  TAMR_U32 size;
  TAMR_U32 pos;
  bool ok;

  TAMR_U32 U16() {
    if (!ok || (uint64_t)pos + 2 > size) return Fail();
    const TAMR_U32 v = tts_kx_byte_LeU16(p + pos);
    pos += 2;
    return v;
  }
  TAMR_U32 U32() {
    if (!ok || (uint64_t)pos + 4 > size) return Fail();
    const TAMR_U32 v = tts_kx_byte_LeU32(p + pos);
    pos += 4;
    return v;
  }
  // Steps over n bytes; the position they start at.
  TAMR_U32 Skip(uint64_t n) {
    if (!ok || (uint64_t)pos + n > size) return Fail();
    const TAMR_U32 at = pos;
    pos += (TAMR_U32)n;
    return at;
  }
  // The next n bytes in place.
  const unsigned char *Bytes(TAMR_U32 n) {
    if (!ok || (uint64_t)pos + n > size) {
      Fail();
      return nullptr;
    }
    const unsigned char *b = p + pos;
    pos += n;
    return b;
  }
  TAMR_U32 Fail() {
    ok = false;
    return 0;
  }
};

#endif
