// Memory, string and character-class functions of the engine's standard
// library layer. Moves, and copies between ranges that do not overlap, go to
// the C library's memmove and memcpy (their results are the same as these
// functions' own loops, and they are faster); nothing else here calls the C
// library.
#include "platform/cstdlib.h"

#include <string.h>

// Keep the compiler from turning the copy and fill loops below back into
// calls to the C library's memcpy/memset.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

namespace {

// Unaligned, alias-safe 64-bit word: the bulk of the memory functions moves
// eight bytes at a time through it.
typedef uint64_t cstdlib_loc_Word __attribute__((may_alias, aligned(1)));
constexpr size_t cstdlib_loc_kWord = sizeof(uint64_t);
constexpr uint64_t cstdlib_loc_kOnes = 0x0101010101010101ull;
constexpr uint64_t cstdlib_loc_kHighs = 0x8080808080808080ull;

// Sixteen unaligned, alias-safe bytes: the fill's store.
typedef unsigned char cstdlib_loc_Vec __attribute__((vector_size(16), may_alias, aligned(1)));

inline uint64_t cstdlib_loc_Load(const unsigned char *p) { return *reinterpret_cast<const cstdlib_loc_Word *>(p); }
inline void cstdlib_loc_Store(unsigned char *p, uint64_t w) { *reinterpret_cast<cstdlib_loc_Word *>(p) = w; }

// Forward copy in words. Equal to a byte-by-byte forward copy when dst lies
// below src, or when dst lies at least one step (32 bytes; 8 without
// unrolling) above src.
inline void cstdlib_loc_CopyForward(unsigned char *d, const unsigned char *s, size_t n, bool unroll) {
  while (unroll && n >= 4 * cstdlib_loc_kWord) {
    uint64_t w0 = cstdlib_loc_Load(s), w1 = cstdlib_loc_Load(s + 8);
    uint64_t w2 = cstdlib_loc_Load(s + 16), w3 = cstdlib_loc_Load(s + 24);
    cstdlib_loc_Store(d, w0);
    cstdlib_loc_Store(d + 8, w1);
    cstdlib_loc_Store(d + 16, w2);
    cstdlib_loc_Store(d + 24, w3);
    d += 32;
    s += 32;
    n -= 32;
  }
  while (n >= cstdlib_loc_kWord) {
    cstdlib_loc_Store(d, cstdlib_loc_Load(s));
    d += 8;
    s += 8;
    n -= 8;
  }
  while (n != 0) {
    *d++ = *s++;
    --n;
  }
}

// 256-bit set of byte values.
struct cstdlib_loc_ByteSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  explicit cstdlib_loc_ByteSet(const char *set) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(set); *p != 0; ++p) {
      bits[*p >> 6] |= 1ull << (*p & 63);
    }
  }
  bool Has(unsigned char b) const { return ((bits[b >> 6] >> (b & 63)) & 1u) != 0; }
};

inline const unsigned char *cstdlib_loc_U(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

}  // namespace

// Character class table of the POSIX locale for ASCII; 0x80 to 0xFF are in no class.
const TAMR_U16 _zmit_pctype[256] = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x28, 0x28, 0x28, 0x28, 0x28, 0x20, 0x20,  // 0x00
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x10
    0x48, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,  // 0x20
    0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,  // 0x30
    0x10, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  // 0x40
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10, 0x10, 0x10, 0x10, 0x10,  // 0x50
    0x10, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,  // 0x60
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x10, 0x10, 0x10, 0x10, 0x20,  // 0x70
    // 0x80 to 0xFF: zero
};

// ---- Memory ----

int tts_kx_cstdlib_memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *pa = static_cast<const unsigned char *>(a);
  const unsigned char *pb = static_cast<const unsigned char *>(b);
  while (n >= cstdlib_loc_kWord && cstdlib_loc_Load(pa) == cstdlib_loc_Load(pb)) {
    pa += 8;
    pb += 8;
    n -= 8;
  }
  for (; n != 0; --n, ++pa, ++pb) {
    if (*pa != *pb) return *pa - *pb;
  }
  return 0;
}

void *tts_kx_cstdlib_memcpy(void *dst, const void *src, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  // Apart ranges: the order of the copy does not matter.
  const uintptr_t ud = reinterpret_cast<uintptr_t>(d), us = reinterpret_cast<uintptr_t>(s);
  if (ud - us >= n && us - ud >= n) {
    if (n != 0) memcpy(d, s, n);
    return dst;
  }
  // dst a few bytes above src inside the range: the copy repeats the first
  // bytes, so a step must not read bytes it has not yet written.
  uintptr_t gap = reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s);
  if (gap == 0) return dst;
  if (gap < cstdlib_loc_kWord) {
    for (; n != 0; --n) *d++ = *s++;
    return dst;
  }
  cstdlib_loc_CopyForward(d, s, n, gap >= 4 * cstdlib_loc_kWord);
  return dst;
}

// Backwards when dst lies inside [src, src + n), else forwards: what the C
// library's memmove gives for any two ranges.
void *tts_kx_cstdlib_memmove(void *dst, const void *src, size_t n) {
  if (n != 0 && dst != src) memmove(dst, src, n);
  return dst;
}

// Sixteen bytes a store (the C library's fill switches to a string
// instruction on long runs, which costs as much as this loop at best).
void *tts_kx_cstdlib_memset(void *dst, int c, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char b = static_cast<unsigned char>(c);
  cstdlib_loc_Vec v;
  for (int i = 0; i < 16; ++i) v[i] = b;
  while (n >= 64) {
    *reinterpret_cast<cstdlib_loc_Vec *>(d) = v;
    *reinterpret_cast<cstdlib_loc_Vec *>(d + 16) = v;
    *reinterpret_cast<cstdlib_loc_Vec *>(d + 32) = v;
    *reinterpret_cast<cstdlib_loc_Vec *>(d + 48) = v;
    d += 64;
    n -= 64;
  }
  while (n >= 16) {
    *reinterpret_cast<cstdlib_loc_Vec *>(d) = v;
    d += 16;
    n -= 16;
  }
  const uint64_t w = cstdlib_loc_kOnes * b;
  if (n >= cstdlib_loc_kWord) {
    cstdlib_loc_Store(d, w);
    d += 8;
    n -= 8;
  }
  for (; n != 0; --n) *d++ = b;
  return dst;
}

void *tts_kx_cstdlib_memchr(const void *p, int c, size_t n) {
  const unsigned char *s = static_cast<const unsigned char *>(p);
  unsigned char b = static_cast<unsigned char>(c);
  for (; n != 0; --n, ++s) {
    if (*s == b) return const_cast<unsigned char *>(s);
  }
  return nullptr;
}

// ---- Strings ----

#if defined(__SANITIZE_ADDRESS__)
#define KX_CSTDLIB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_CSTDLIB_ASAN 1
#endif
#endif

size_t tts_kx_cstdlib_strlen(const char *s) {
  const unsigned char *p = cstdlib_loc_U(s);
#if defined(KX_CSTDLIB_ASAN)
  // The word scan below reads up to seven bytes past the terminator (never
  // past an aligned word, so never onto another page); the address checker
  // would rightly see that, so it gets the plain loop.
  while (*p != 0) ++p;
  return static_cast<size_t>(p - cstdlib_loc_U(s));
#else
  while ((reinterpret_cast<uintptr_t>(p) & (cstdlib_loc_kWord - 1)) != 0) {
    if (*p == 0) return static_cast<size_t>(p - cstdlib_loc_U(s));
    ++p;
  }
  for (;;) {
    uint64_t w = *reinterpret_cast<const cstdlib_loc_Word *>(p);
    uint64_t zero = (w - cstdlib_loc_kOnes) & ~w & cstdlib_loc_kHighs;
    if (zero != 0) {
      return static_cast<size_t>(p - cstdlib_loc_U(s)) + (static_cast<unsigned>(__builtin_ctzll(zero)) >> 3);
    }
    p += cstdlib_loc_kWord;
  }
#endif
}

char *tts_kx_cstdlib_strcpy(char *dst, const char *src) {
  char *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

char *tts_kx_cstdlib_strcat(char *dst, const char *src) {
  tts_kx_cstdlib_strcpy(dst + tts_kx_cstdlib_strlen(dst), src);
  return dst;
}

char *tts_kx_cstdlib_strncpy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char *tts_kx_cstdlib_strncat(char *dst, const char *src, size_t n) {
  char *d = dst + tts_kx_cstdlib_strlen(dst);
  for (; n != 0 && *src != 0; --n) *d++ = *src++;
  *d = 0;
  return dst;
}

int tts_kx_cstdlib_strcmp(const char *a, const char *b) {
  const unsigned char *pa = cstdlib_loc_U(a);
  const unsigned char *pb = cstdlib_loc_U(b);
  while (*pa == *pb && *pa != 0) {
    ++pa;
    ++pb;
  }
  if (*pa < *pb) return -1;
  return *pa > *pb ? 1 : 0;
}

int tts_kx_cstdlib_strncmp(const char *a, const char *b, size_t n) {
  const unsigned char *pa = cstdlib_loc_U(a);
  const unsigned char *pb = cstdlib_loc_U(b);
  for (; n != 0; --n, ++pa, ++pb) {
    int d = *pa - *pb;
    if (d != 0 || *pa == 0) return d;
  }
  return 0;
}

char *tts_kx_cstdlib_strchr(const char *s, int c) {
  const unsigned char *p = cstdlib_loc_U(s);
  unsigned char b = static_cast<unsigned char>(c);
  for (;; ++p) {
    if (*p == b) return const_cast<char *>(reinterpret_cast<const char *>(p));
    if (*p == 0) return nullptr;
  }
}

char *tts_kx_cstdlib_strrchr(const char *s, int c) {
  const unsigned char *p = cstdlib_loc_U(s);
  unsigned char b = static_cast<unsigned char>(c);
  const unsigned char *last = nullptr;
  for (;; ++p) {
    if (*p == b) last = p;
    if (*p == 0) break;
  }
  return const_cast<char *>(reinterpret_cast<const char *>(last));
}

size_t tts_kx_cstdlib_strspn(const char *s, const char *set) {
  cstdlib_loc_ByteSet map(set);  // the terminator is never in the map
  const unsigned char *p = cstdlib_loc_U(s);
  while (*p != 0 && map.Has(*p)) ++p;
  return static_cast<size_t>(p - cstdlib_loc_U(s));
}

size_t tts_kx_cstdlib_strcspn(const char *s, const char *set) {
  cstdlib_loc_ByteSet map(set);
  const unsigned char *p = cstdlib_loc_U(s);
  while (*p != 0 && !map.Has(*p)) ++p;
  return static_cast<size_t>(p - cstdlib_loc_U(s));
}

char *tts_kx_cstdlib_strpbrk(const char *s, const char *set) {
  cstdlib_loc_ByteSet map(set);
  for (const unsigned char *p = cstdlib_loc_U(s); *p != 0; ++p) {
    if (map.Has(*p)) return const_cast<char *>(reinterpret_cast<const char *>(p));
  }
  return nullptr;
}

char *tts_kx_cstdlib_strstr(const char *hay, const char *needle) {
  if (*needle == 0) return const_cast<char *>(hay);
  const char first = *needle;
  for (const char *h = hay; *h != 0; ++h) {
    if (*h != first) continue;
    const char *a = h + 1;
    const char *b = needle + 1;
    while (*b != 0 && *a == *b) {
      ++a;
      ++b;
    }
    if (*b == 0) return const_cast<char *>(h);
    if (*a == 0) return nullptr;  // the rest of hay is shorter than needle
  }
  return nullptr;
}

char *tts_kx_extstdlib_strtok_r(char *s, const char *delimiters, char **cursor) {
  if (cursor == nullptr) return nullptr;
  if (s == nullptr) s = *cursor;
  if (s == nullptr) return nullptr;
  cstdlib_loc_ByteSet map(delimiters);
  while (*s != 0 && map.Has(static_cast<unsigned char>(*s))) ++s;
  if (*s == 0) return nullptr;
  char *token = s;
  while (*s != 0 && !map.Has(static_cast<unsigned char>(*s))) ++s;
  if (*s != 0) {
    *s = 0;
    *cursor = s + 1;
  } else {
    *cursor = s;
  }
  return token;
}

// ---- Character classes ----

namespace {
inline int cstdlib_loc_Class(int c, unsigned mask) { return _zmit_pctype[static_cast<unsigned char>(c)] & mask; }
}  // namespace

int tts_kx_cstdlib_isupper(int c) { return cstdlib_loc_Class(c, 0x01); }
int tts_kx_cstdlib_islower(int c) { return cstdlib_loc_Class(c, 0x02); }
int tts_kx_cstdlib_isalpha(int c) { return cstdlib_loc_Class(c, 0x03); }
int tts_kx_cstdlib_isdigit(int c) { return cstdlib_loc_Class(c, 0x04); }
int tts_kx_cstdlib_isalnum(int c) { return cstdlib_loc_Class(c, 0x07); }
int tts_kx_cstdlib_isspace(int c) { return cstdlib_loc_Class(c, 0x08); }
int tts_kx_cstdlib_ispunct(int c) { return cstdlib_loc_Class(c, 0x10); }
int tts_kx_cstdlib_iscntrl(int c) { return cstdlib_loc_Class(c, 0x20); }
int tts_kx_cstdlib_isgraph(int c) { return cstdlib_loc_Class(c, 0x17); }
int tts_kx_cstdlib_isprint(int c) { return cstdlib_loc_Class(c, 0x57); }
int tts_kx_cstdlib_isxdigit(int c) { return cstdlib_loc_Class(c, 0x80); }

int tts_kx_cstdlib_tolower(int ch) {
  unsigned b = static_cast<unsigned char>(ch);
  return (b >= 'A' && b <= 'Z') ? ch + 32 : ch;
}

int tts_kx_cstdlib_toupper(int ch) {
  unsigned b = static_cast<unsigned char>(ch);
  return (b >= 'a' && b <= 'z') ? ch - 32 : ch;
}
