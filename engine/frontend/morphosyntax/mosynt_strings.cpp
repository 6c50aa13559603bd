// The NUL-terminated string helpers of the morpho-syntax facade and the
// field alignment of text layers.
#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/cstdlib.h"

// Edits NUL-terminated strings in caller-sized buffers and lines up parallel text layers field by
// field. The alignment functions read a layer as alternating space runs and fields, each measured
// in characters as well as bytes. A Layer cursor cuts these sections from the input without
// copying, and Out writes them, padded or shortened, into the destination. The three layer
// functions differ only in which layer supplies the spaces, the contents and the widths.
void tts_kx_mosynt_PadWithChar(char *buffer, TAMR_S32 size, char c, TAMR_S32 length) {
  if (buffer == nullptr || size <= 0) return;
  TAMR_S32 n = (TAMR_S32)tts_kx_cstdlib_strlen(buffer);
  while (n < length && n < size - 1) buffer[n++] = c;
  buffer[n] = 0;
}

// Works in place in one pass; `out` never gets ahead of `in`, so no unread byte is overwritten.
// The result is not searched again: removing "ab" from "aabb" leaves "ab".
void tts_kx_mosynt_RemoveAllSubstrOcc(char *buffer, const char *pattern) {
  // An empty pattern removes nothing.
  if (buffer == nullptr || pattern == nullptr || pattern[0] == 0) return;
  const size_t n = tts_kx_cstdlib_strlen(pattern);
  char *out = buffer;
  for (const char *in = buffer; *in != 0;) {
    if (tts_kx_cstdlib_strncmp(in, pattern, n) == 0) {
      in += n;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
}

// `destination` must not be `source`, because it is emptied before the source is read. A null
// replacement deletes the matches, and an empty pattern gives an empty result, not a copy.
void tts_kx_mosynt_SubstAllSubstrOcc(const char *source, const char *pattern, const char *replacement,
                                     char *destination, TAMR_S32 size) {
  if (destination == nullptr || size <= 0) return;
  destination[0] = 0;
  if (source == nullptr || pattern == nullptr || pattern[0] == 0) return;
  const size_t n = tts_kx_cstdlib_strlen(pattern);
  TAMR_S32 at = 0;
  // Bytes past size - 1 are dropped, which keeps `at` valid for the final NUL. Replacing "X" by
  // "--" in "aXb" with size 4 gives "a--".
  const auto put = [&](char c) {
    if (at < size - 1) destination[at++] = c;
  };
  for (const char *in = source; *in != 0;) {
    if (tts_kx_cstdlib_strncmp(in, pattern, n) == 0) {
      for (const char *r = replacement != nullptr ? replacement : ""; *r != 0; ++r) put(*r);
      in += n;
    } else {
      put(*in++);
    }
  }
  destination[at] = 0;
}

// Call repeatedly with the same `position` to walk the fields. "a;b" with ';' gives "a" and moves
// to 2, then "b" and moves to 3, then *found = 0. An empty field between two terminators counts as
// found, but a terminator at the end of the text opens no further field.
void tts_kx_mosynt_GetTermSubstr(const char *text, TAMR_S32 *position, char terminator, uint8_t *found, char *buffer,
                                 TAMR_S32 size) {
  if (found != nullptr) *found = 0;
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (text == nullptr || position == nullptr || *position < 0) return;
  const TAMR_S32 length = (TAMR_S32)tts_kx_cstdlib_strlen(text);
  if (*position >= length) return;
  if (found != nullptr) *found = 1;
  TAMR_S32 n = 0;
  while (*position < length && text[*position] != terminator) {
    // `position` advances even when the buffer is full, so a shortened field is still consumed
    // whole.
    if (buffer != nullptr && n < size - 1) buffer[n++] = text[*position];
    ++*position;
  }
  if (buffer != nullptr && size > 0) buffer[n] = 0;
  if (*position < length) ++*position;
}

void tts_kx_mosynt_RemoveInitSubstr(char *buffer, const char *prefix) {
  if (buffer == nullptr || prefix == nullptr || prefix[0] == 0) return;
  const size_t n = tts_kx_cstdlib_strlen(prefix);
  if (tts_kx_cstdlib_strncmp(buffer, prefix, n) != 0) return;
  // Source and target overlap, hence memmove; the + 1 carries the NUL along. Only one prefix goes:
  // "ababc" without "ab" is "abc".
  tts_kx_cstdlib_memmove(buffer, buffer + n, tts_kx_cstdlib_strlen(buffer + n) + 1);
}

void tts_kx_mosynt_App(char *buffer, TAMR_S32 size, TAMR_S32 *position, const char *text, uint8_t *ok) {
  tts_kx_mosyntbase_CApp(buffer, size, position, text, 0, ok);
}

// ---- text layers ----

namespace {

// Marks of the layers, in UTF-8.
constexpr char kLeft[] = "\xE2\x97\x84";    // ◄
constexpr char kRight[] = "\xE2\x96\xBA";   // ►
constexpr char kUpDown[] = "\xE2\x86\x95";  // ↕
constexpr char kUp[] = "\xE2\x96\xB2";      // ▲
constexpr char kDown[] = "\xE2\x96\xBC";    // ▼

// Each mark is three bytes long, and the comparison stops at a NUL, so it may be asked near the
// end of the text.
bool fields_loc_Is(const char *s, const char *mark) { return tts_kx_cstdlib_strncmp(s, mark, 3) == 0; }

// Bytes of the character at s, never past a NUL.
TAMR_S32 fields_loc_CharBytes(const char *s) {
  const auto b = (unsigned char)s[0];
  const TAMR_S32 n = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // The result is at least 1 even at a NUL, so callers check for the end before they step.
  TAMR_S32 k = 1;
  while (k < n && s[k] != 0) ++k;
  return k;
}

// A run of a layer: its bytes and its width in characters.
struct Section {
  // Points into the layer's own text; the section ends after `bytes`, not at a NUL.
  const char *p;
  TAMR_S32 bytes;
  TAMR_S32 width;
};

struct Layer {
  const char *start;
  const char *at;
  bool alignment;

  bool AtEnd() const { return *at == 0; }

  // The test against `start` comes before at[-1], so nothing in front of the text is read.
  bool StandsAlone() const {
    return (*at == '#' || *at == '/') && (at == start || at[-1] == ' ') && (at[1] == ' ' || at[1] == 0);
  }

  void Step(Section &s) {
    const TAMR_S32 n = fields_loc_CharBytes(at);
    at += n;
    s.bytes += n;
    ++s.width;
  }

  // Takes the longest run of spacing. A left mark also swallows the next two characters, and an up
  // mark everything through the next down mark or the end. In "◄ab_x" the run is "◄ab_", width 4
  // and 6 bytes.
  Section SpaceRun() {
    Section s{at, 0, 0};
    for (;;) {
      if (*at == ' ' || *at == '_' || fields_loc_Is(at, kRight) || fields_loc_Is(at, kUpDown)) {
        Step(s);
      } else if (fields_loc_Is(at, kLeft)) {
        Step(s);
        for (int k = 0; k < 2 && *at != 0; ++k) Step(s);
      } else if (fields_loc_Is(at, kUp)) {
        Step(s);
        while (*at != 0) {
          const bool down = fields_loc_Is(at, kDown);
          Step(s);
          if (down) break;
        }
      } else if (alignment && StandsAlone()) {
        Step(s);
      } else {
        return s;
      }
    }
  }

  // Stops where SpaceRun would go on. After a SpaceRun that did not reach the end it takes at
  // least one character, so the loops over both calls always advance.
  Section Field() {
    Section s{at, 0, 0};
    while (*at != 0 && *at != ' ' && *at != '_' && !fields_loc_Is(at, kLeft) && !fields_loc_Is(at, kRight) &&
           !fields_loc_Is(at, kUpDown) && !fields_loc_Is(at, kUp))
      Step(s);
    return s;
  }
};

// Output bounded by size - 1 bytes; a character that does not fit whole is
// left out.
struct Out {
  char *d;
  TAMR_S32 size;
  TAMR_S32 n;

  void Put(const char *c, TAMR_S32 bytes) {
    // Keeps n at size - 1 or below, so the callers' closing NUL fits. A shorter character may
    // still go in after a longer one was dropped.
    if (n + bytes > size - 1) return;
    for (TAMR_S32 k = 0; k < bytes; ++k) d[n++] = c[k];
  }

  // The first min(width of s, w) characters of s; short of w, padded with
  // `fill`, or with the section's last character when fill is NUL (a blank
  // for an empty section).
  void Transfer(const Section &s, TAMR_S32 w, char fill) {
    const char *p = s.p;
    const char *last = nullptr;
    TAMR_S32 lastBytes = 0;
    TAMR_S32 k = 0;
    for (; k < w && k < s.width; ++k) {
      const TAMR_S32 b = fields_loc_CharBytes(p);
      Put(p, b);
      last = p;
      lastBytes = b;
      p += b;
    }
    // Padding happens only when the whole section was copied, so `last` is
    // the section's last character.
    for (; k < w; ++k) {
      // For "ab" at width 4, a blank as fill gives "ab" and two blanks, a NUL fill gives "abbb".
      if (fill != 0) {
        Put(&fill, 1);
      } else if (last != nullptr) {
        Put(last, lastBytes);
      } else {
        Put(" ", 1);
      }
    }
  }
};

// A null text becomes an empty layer, which is at its end from the start.
Layer fields_loc_Layer(const char *text, bool alignment) {
  const char *t = text != nullptr ? text : "";
  return Layer{t, t, alignment};
}

void fields_loc_Blanks(Out &out, TAMR_S32 count) {
  for (TAMR_S32 k = 0; k < count; ++k) out.Put(" ", 1);
}

}  // namespace

// Turns each character of a space run into one blank and copies the fields: "a_►b" becomes "a",
// two blanks and "b".
void tts_kx_mosynt_NormalizeSpaceFields(const char *source, char *destination, TAMR_S32 size) {
  if (destination == nullptr || size <= 0) return;
  Out out{destination, size, 0};
  if (source != nullptr) {
    Layer layer = fields_loc_Layer(source, false);
    while (!layer.AtEnd()) {
      fields_loc_Blanks(out, layer.SpaceRun().width);
      const Section f = layer.Field();
      out.Transfer(f, f.width, ' ');
    }
  }
  destination[out.n] = 0;
}

// Spaces come from the reference and contents from the source, at the wider of the two widths, so
// no source field is shortened. Reference "ab cde", source "x yz" and fill '-' give "x- yz-". With
// `braces` set, a source field that opens with '{' gives way to the reference field.
void tts_kx_mosynt_ReplaceNonSpaceFields(const char *reference, const char *source, char *destination, TAMR_S32 size,
                                         char fill, uint8_t braces) {
  if (destination == nullptr || size <= 0) return;
  Out out{destination, size, 0};
  Layer ref = fields_loc_Layer(reference, true), src = fields_loc_Layer(source, true);
  while (!ref.AtEnd() || !src.AtEnd()) {
    const Section rs = ref.SpaceRun();
    src.SpaceRun();
    out.Transfer(rs, rs.width, ' ');
    const Section rf = ref.Field();
    const Section sf = src.Field();
    if (braces != 0 && sf.bytes > 0 && sf.p[0] == '{')
      out.Transfer(rf, rf.width, ' ');
    else
      out.Transfer(sf, rf.width > sf.width ? rf.width : sf.width, fill);
  }
  destination[out.n] = 0;
}

// The reference dictates all widths, the source supplies the characters. Reference "abc de",
// source "x  wxyz" and fill '-' give "x-- wx". Source text beyond the end of the reference gets
// width 0 and is not written.
void tts_kx_mosynt_AlignFieldsWithRef(const char *reference, const char *source, char *destination, TAMR_S32 size,
                                      char fill) {
  if (destination == nullptr || size <= 0) return;
  Out out{destination, size, 0};
  Layer ref = fields_loc_Layer(reference, true), src = fields_loc_Layer(source, true);
  while (!ref.AtEnd() || !src.AtEnd()) {
    const Section rs = ref.SpaceRun();
    const Section ss = src.SpaceRun();
    out.Transfer(ss, rs.width, ' ');
    const Section rf = ref.Field();
    const Section sf = src.Field();
    out.Transfer(sf, rf.width, fill);
  }
  destination[out.n] = 0;
}
