// XML escaping and unescaping over the engine's escape table.
#include "platform/xmlaux.h"

namespace {

// Replaces special characters by escape texts and back, with one table driving both directions. A
// caller first asks for the extra bytes, provides length + extra + 1, and then escapes with the
// same text and length, since both loops stop at the same place. Unescaping needs no second
// buffer: each text is longer than its character, so the write position cannot pass the read
// position.
struct Escape {
  char ch;
  const char *text;
  unsigned long len;
};

constexpr Escape kEscapes[] = {
    {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4},
    {'>', "&gt;", 4},   {'&', "&amp;", 5},   {0x1B, "\\ESC\\", 5},
};

const Escape *hlp_EscapeOf(char c) {
  for (const Escape &e : kEscapes)
    if (e.ch == c) return &e;
  return nullptr;
}

bool hlp_StartsWith(const char *s, const char *prefix, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i)
    if (s[i] != prefix[i]) return false;
  return true;
}

void hlp_Unescape(char *text, bool escOnly) {
  if (text == nullptr) return;
  char *w = text;
  for (char *r = text; *r;) {
    const Escape *hit = nullptr;
    for (const Escape &e : kEscapes) {
      if (escOnly && e.ch != 0x1B) continue;
      if (*r == e.text[0] && hlp_StartsWith(r, e.text, e.len)) {
        hit = &e;
        break;
      }
    }
    if (hit) {
      *w++ = hit->ch;
      // Reading goes on behind the escape and the output is not scanned again, so "&amp;lt;"
      // becomes "&lt;" and not '<'.
      r += hit->len;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
}

}  // namespace

unsigned long tts_kx_xmlaux_calculateExtraEscapeBytes(const char *text, unsigned long length) {
  if (text == nullptr) return 0;
  unsigned long extra = 0;
  // The character itself is already in the length, hence the - 1: '<' adds 3 bytes.
  for (unsigned long i = 0; i < length && text[i]; ++i)
    if (const Escape *e = hlp_EscapeOf(text[i])) extra += e->len - 1;
  return extra;
}

void tts_kx_xmlaux_escape(char *out, const char *text, unsigned long length) {
  if (out == nullptr) return;
  char *w = out;
  if (text != nullptr) {
    for (unsigned long i = 0; i < length && text[i]; ++i) {
      if (const Escape *e = hlp_EscapeOf(text[i])) {
        for (unsigned long k = 0; k < e->len; ++k) *w++ = e->text[k];
      } else {
        *w++ = text[i];
      }
    }
  }
  *w = 0;
}

void tts_kx_xmlaux_unescape(char *text) { hlp_Unescape(text, false); }

void tts_kx_xmlaux_unescapeESC(char *text) { hlp_Unescape(text, true); }
