// Fuzz target of the cursor converters: every check, conversion and counter
// over arbitrary bytes (and the same bytes as 16-bit units) with a small
// output, the agreement of checks with conversions, and round trips of
// what converts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/heap.h"
#include "platform/ucsconv.h"

namespace {

void *FzMalloc(void *, size_t n) { return std::malloc(n); }
void *FzCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *FzRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void FzFree(void *, void *p) { std::free(p); }

void Check(bool ok) {
  if (!ok) std::abort();
}

// memcmp of n bytes, where either side may be the null data of an empty vector.
bool Same(const void *a, const void *b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const size_t room = data[0] % 12;
  const std::vector<char> raw(data + 1, data + size);
  const char *b = raw.data(), *e = b + raw.size();

  // Checks agree with conversions into a large enough output; a small
  // output stops at a character boundary with the same prefix.
  std::vector<TAMR_U16> big(raw.size() + 1), small(room + 1);
  for (int full = 0; full < 2; ++full) {
    const char *c1 = b, *c2 = b, *c3 = b;
    TAMR_U16 *o = big.data(), *s = small.data();
    int check = full ? tts_kx_utf8full_check(&c1, e) : tts_kx_utf8_check(&c1, e);
    int conv = full ? tts_kx_utf8_to_utf16(&c2, e, &o, big.data() + big.size())
                    : tts_kx_utf8_to_ucs2(&c2, e, &o, big.data() + big.size());
    Check(check == conv && c1 == c2 && c1 >= b && c1 <= e);
    int part = full ? tts_kx_utf8_to_utf16(&c3, e, &s, small.data() + room)
                    : tts_kx_utf8_to_ucs2(&c3, e, &s, small.data() + room);
    Check(s <= small.data() + room && c3 <= c2);
    Check(Same(small.data(), big.data(), (size_t)(s - small.data()) * 2));
    if (part != KX_UCS_OUTPUT_FULL) Check(part == conv && c3 == c2);
    // What converted goes back to the same bytes unless overlong forms were read.
    std::vector<char> back((size_t)(o - big.data()) * 3 + 1);
    const TAMR_U16 *in = big.data();
    char *bo = back.data();
    Check(tts_kx_utf16_to_utf8(&in, o, &bo, back.data() + back.size()) == KX_UCS_DONE);
    Check((size_t)(bo - back.data()) <= (size_t)(c2 - b));
  }

  // The bytes as 16-bit units.
  std::vector<TAMR_U16> units(raw.size() / 2);
  if (!units.empty()) std::memcpy(units.data(), raw.data(), units.size() * 2);
  const TAMR_U16 *ub = units.data(), *ue = ub + units.size();
  std::vector<char> out8(units.size() * 4 + 1), small8(room + 1);
  for (int utf16 = 0; utf16 < 2; ++utf16) {
    const TAMR_U16 *c1 = ub, *c2 = ub;
    char *o = out8.data(), *s = small8.data();
    int conv = utf16 ? tts_kx_utf16_to_utf8(&c1, ue, &o, out8.data() + out8.size())
                     : tts_kx_ucs2_to_utf8(&c1, ue, &o, out8.data() + out8.size());
    if (utf16) {
      const TAMR_U16 *c3 = ub;
      Check(tts_kx_utf16_check(&c3, ue) == conv && c3 == c1);
    }
    utf16 ? tts_kx_utf16_to_utf8(&c2, ue, &s, small8.data() + room) : tts_kx_ucs2_to_utf8(&c2, ue, &s, small8.data() + room);
    Check(c2 <= c1 && Same(small8.data(), out8.data(), (size_t)(s - small8.data())));
    std::vector<TAMR_U16> back(units.size() + 1);
    const char *in = out8.data();
    TAMR_U16 *bo = back.data();
    Check(tts_kx_utf8_to_utf16(&in, o, &bo, back.data() + back.size()) == KX_UCS_DONE);
    Check(bo - back.data() == c1 - ub && Same(back.data(), ub, (size_t)(c1 - ub) * 2));
  }
  tts_kx_ucs2_sync(ub, ue);
  tts_kx_utf16_sync(ub, ue);
  tts_kx_utf8_sync(b, e);
  tts_kx_utf8full_sync(b, e);

  // Counters and whole strings over the NUL-terminated forms.
  std::vector<char> text(raw);
  text.push_back(0);
  std::vector<TAMR_U16> wtext(units);
  wtext.push_back(0);
  const char *t = text.data();
  tts_kx_utf8_char_count(&t);
  t = text.data();
  tts_kx_utf8full_char_count(&t);
  const TAMR_U16 *w = wtext.data();
  tts_kx_utf16_char_count(&w);
  tts_kx_utf16_byte_count(wtext.data());
  tts_kx_string_is_utf8(text.data());
  tts_kx_utf8_check_named_string(text.data(), "s");
  tts_kx_utf8_check_named_letters(text.data(), (long)raw.size(), "s");
  for (const char *q = text.data(); *q; ++q) {
    const char *l = q;
    tts_kx_utf8_check_letter(&l);
    l = q;
    tts_kx_utf8full_check_letter(&l);
  }

  KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  KxHeap heap{&table, nullptr};
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &heap);
  TAMR_U16 *wb = nullptr;
  char *nb = nullptr;
  size_t ws = 0, ns = 0;
  tts_kx_utf8_str_to_ucs2(&alloc, text.data(), &wb, &ws);
  tts_kx_utf8_str_to_utf16(&alloc, text.data(), &wb, &ws);
  if (tts_kx_utf16_str_to_utf8(&alloc, wtext.data(), &nb, &ns) == 0) Check(std::strlen(nb) < ns);
  tts_kx_ucs2_str_to_utf8(&alloc, wtext.data(), &nb, &ns);
  tts_kx_OOCAllocator_Free(&alloc, wb);
  tts_kx_OOCAllocator_Free(&alloc, nb);
  return 0;
}
