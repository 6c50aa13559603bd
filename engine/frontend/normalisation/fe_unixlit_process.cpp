// Process of the literal-character component: one sentence of text and
// markers in; every character looked up in "utfunixlit" as needed and
// replaced by its reading or spelled form, or dropped; W&Z+ regions turned
// into placeholder words with a SET_PHON marker; a character map of
// languages and blanks built for the output, and its language runs written
// as SET_LANG markers.
#include <stdarg.h>

#include "frontend/normalisation/fe_unixlit.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/utf8.h"
#include "streams/marker.h"

namespace {

// Streams count bytes, so this size rounds marker data to whole records and scales what is
// written.
constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr TAMR_U32 kLogLevel = 5;
// The first two are fixed indices into the language table: hlp_Sentence adds "latin" and then
// "normal" before the walk so that they hold. kNone marks a map entry without a language and must
// be replaced before the table is indexed.
constexpr TAMR_U16 kLatin = 0, kNormal = 1, kNone = KX_UNIXLIT_NO_LANGUAGE;
// Two bytes in UTF-8; the writers pass the length 2 as a literal, so a longer glyph would need
// those calls changed.
constexpr char kPlaceholder[] = "\xc2\xa7";  // depes 21
constexpr char kBracket[] = "\xe2\x97\x84";  // depes 17
constexpr char kBlankGlyph[] = "\xe2\x96\x91";
constexpr TAMR_U32 kPhoneticInput = 43;

// The literal entry of a character: reading, spelled form and language.
struct Entry {
  bool found;
  // hlp_Lookup cuts longer fields to fit: 255 bytes for the two forms and 63 for the language,
  // each with a closing zero.
  char reading[256], spelled[256], language[64];
};

// One entry per output byte, not per character: a two-byte glyph has two entries.
struct MapEntry {
  TAMR_U16 lang;
  TAMR_U32 blank;
};

// State of one hlp_Sentence call. It starts zeroed, and hlp_FreeWork releases the heap blocks it
// owns: mk, out, map and strings.
struct Work {
  FeUnixlit *c;
  KxHeap *heap;
  KxLog *log;
  bool logging;
  // Borrowed from the input stream, so it is not freed here. It need not end in a zero; `length`
  // is the bound.
  const char *text;
  TAMR_U32 length;
  MarkerT *mk;  // input markers, then the SET_LANG markers
  // `next` is the first marker the walk has not met yet; `n` grows when hlp_LanguageRuns appends
  // its markers.
  TAMR_U32 n, cap, next;
  // `base` is the curPos of the first input marker and turns marker positions into text indices;
  // `offset` is added on top of it for output positions.
  TAMR_U32 base, offset;
  char *out;
  // `olen` counts the bytes of `out` and the entries of `map` alike, so the two must grow
  // together.
  TAMR_U32 olen, ocap;
  MapEntry *map;
  TAMR_U32 mapCap;
  char **strings;
  TAMR_U32 sc, scap;
  const char *tn;
  // hlp_SetTn derives the first two from `tn`. `phon` and `cut` come from a SET_PHON marker and
  // last until the next SET_TN marker; `cut` means that no character of a word is written, only
  // its placeholder.
  bool spell, dropPunct, phon, cut, single;
  // Language forced by a SET_LANG marker; kNone leaves the choice to each character.
  TAMR_U16 lang;
  // Script of the last character that was not dropped for want of a reading: 0 normal, 1 latin, 2
  // neither.
  int prevKind;
  // Placeholders of SET_PHON mode: the current word had characters, and
  // some of them were written.
  bool wordChars, wordWritten;
  // Overwritten by each lookup. hlp_Char points its output text into it, so that text must be
  // written before the next lookup.
  Entry entry;
};

void hlp_Log(Work *w, const char *format, ...) {
  if (!w->logging) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(w->log, &tts_kx_modInfoFeUnixlit, kLogLevel, 0, format, args);
  va_end(args);
}

TAMR_ERROR hlp_NoMemory(Work *w, TAMR_U32 message) {
  tts_kx_log_OutPublic(w->log, &tts_kx_modInfoFeUnixlit, message, nullptr);
  return KX_UNIXLIT_ERR_NO_MEMORY;
}

bool hlp_IsBlankByte(char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
bool hlp_IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }
bool hlp_IsLetter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
// A null `a` equals nothing, so marker arguments can be passed unchecked; `b` must not be null.
bool hlp_Eq(const char *a, const char *b) { return a != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }
bool hlp_Starts(const char *a, const char *p) {
  return a != nullptr && tts_kx_cstdlib_strncmp(a, p, tts_kx_cstdlib_strlen(p)) == 0;
}

// Start of the next character. If the UTF-8 helper does not advance or runs past the end, one byte
// is taken instead, so the walk makes progress on malformed text too.
TAMR_U32 hlp_Next(const Work *w, TAMR_U32 pos) {
  const TAMR_U32 p = tts_kx_utf8_GetNextUtf8OffsetLimit(w->text, pos, w->length);
  return p > pos && p <= w->length ? p : pos + 1;
}

// Text index of a marker. A position before `base` becomes 0 rather than wrapping round in
// unsigned arithmetic.
TAMR_U32 hlp_Rel(const Work *w, const MarkerT &m) { return m.curPos >= w->base ? m.curPos - w->base : 0; }

// Room for `needed` more output bytes and map entries.
TAMR_ERROR hlp_Grow(Work *w, TAMR_U32 needed) {
  // Sums are made in 64 bits so that they cannot wrap. With olen 100, needed 10 and ocap 105, 111
  // exceeds 105 and the new size is the larger of 174 and 210.
  if ((uint64_t)w->olen + needed + 1 > w->ocap) {
    const uint64_t cap = (uint64_t)w->olen + needed + 64 > (uint64_t)w->ocap * 2 ? (uint64_t)w->olen + needed + 64
                                                                                 : (uint64_t)w->ocap * 2;
    if (cap > 0x7FFFFFFFu) return hlp_NoMemory(w, KX_UNIXLIT_MSG_NO_MEMORY_MAP);
    // The result goes to a local first: if growing fails, w->out still names the old block for
    // hlp_FreeWork.
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(w->heap, w->out, (size_t)cap));
    if (grown == nullptr) return hlp_NoMemory(w, KX_UNIXLIT_MSG_NO_MEMORY_MAP);
    w->out = grown;
    w->ocap = (TAMR_U32)cap;
  }
  // The map has its own capacity and is checked separately. With olen 42, needed 3 and mapCap 42
  // it grows to 77, the larger of 74 and 77.
  if ((uint64_t)w->olen + needed > w->mapCap) {
    const TAMR_U32 cap =
        w->mapCap + 32 > w->olen + needed + 32 ? w->mapCap + 32 : w->olen + needed + 32;
    void *grown = tts_kx_heap_Realloc(w->heap, w->map, sizeof(MapEntry) * cap);
    if (grown == nullptr) return hlp_NoMemory(w, KX_UNIXLIT_MSG_NO_MEMORY_MAP);
    w->map = static_cast<MapEntry *>(grown);
    for (TAMR_U32 i = w->mapCap; i < cap; ++i) w->map[i] = MapEntry{kNone, 0};
    w->mapCap = cap;
  }
  return 0;
}

// Appends output bytes whose map entries carry `lang`; blanks are flagged.
TAMR_ERROR hlp_Write(Work *w, const char *s, TAMR_U32 n, TAMR_U16 lang) {
  // Room is made for all `n` bytes first, so the loop cannot stop halfway and leave text and map
  // of different lengths.
  TAMR_ERROR e = hlp_Grow(w, n);
  if (e != 0) return e;
  for (TAMR_U32 i = 0; i < n; ++i) {
    w->out[w->olen] = s[i];
    w->map[w->olen] = MapEntry{lang, hlp_IsBlankByte(s[i]) ? 1u : 0u};
    ++w->olen;
  }
  return 0;
}

// One blank-flagged entry carrying the language of the entry before it.
TAMR_ERROR hlp_WriteSeparator(Work *w, char byte) {
  // Inheriting the language keeps a separator from opening a language run of its own; at the start
  // of the output there is nothing to inherit.
  const TAMR_U16 lang = w->olen != 0 ? w->map[w->olen - 1].lang : kNone;
  TAMR_ERROR e = hlp_Write(w, &byte, 1, lang);
  // Set by hand because `byte` may be 0x15, which hlp_Write does not count as a blank.
  if (e == 0) w->map[w->olen - 1].blank = 1;
  return e;
}

// Absolute position of the next byte to be written, which is where a marker met now has to stand.
TAMR_U32 hlp_OutPos(const Work *w) { return w->base + w->offset + w->olen; }

// Keeps a heap string until the call ends.
TAMR_ERROR hlp_Keep(Work *w, const char *s, TAMR_U32 n, char **kept) {
  if (w->sc == w->scap) {
    // Capacities run 0, 8, 24, 56 and so on.
    const TAMR_U32 cap = w->scap * 2 + 8;
    void *grown = tts_kx_heap_Realloc(w->heap, w->strings, (size_t)cap * sizeof(char *));
    if (grown == nullptr) return hlp_NoMemory(w, KX_UNIXLIT_MSG_NO_MEMORY_MAP);
    w->strings = static_cast<char **>(grown);
    w->scap = cap;
  }
  char *d = static_cast<char *>(tts_kx_heap_Alloc(w->heap, (size_t)n + 1));
  if (d == nullptr) return hlp_NoMemory(w, KX_UNIXLIT_MSG_NO_MEMORY_OBJECT);
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  w->strings[w->sc++] = d;
  *kept = d;
  return 0;
}

void hlp_SetTn(Work *w, const char *tn) {
  // Only the pointer is stored, so the string must outlive its use by later markers. A null
  // argument means "normal".
  w->tn = tn != nullptr ? tn : "normal";
  w->spell = hlp_Eq(w->tn, "spell") || hlp_Starts(w->tn, "spell:") || hlp_Eq(w->tn, "alphanumeric") ||
             hlp_Eq(w->tn, "digits") || hlp_Eq(w->tn, "characters");
  // "spell:alphanumeric" matches the prefix test above too, so it both spells and drops
  // punctuation; plain "spell" and other "spell:" values keep punctuation.
  w->dropPunct = hlp_Eq(w->tn, "spell:alphanumeric") || hlp_Eq(w->tn, "alphanumeric") ||
                 hlp_Eq(w->tn, "digits") || hlp_Eq(w->tn, "characters");
}

// The placeholder of a SET_PHON word all of whose characters were removed.
TAMR_ERROR hlp_FlushWord(Work *w, bool blank) {
  TAMR_ERROR e = 0;
  // With `cut`, hlp_Char writes none of the word's characters, so each such word ends up as one
  // placeholder.
  if (w->phon && w->wordChars && (!w->wordWritten || w->cut)) {
    e = hlp_Write(w, kPlaceholder, 2, w->lang);
    // The blank that ended the word is written here, and hlp_Char sees from the grown output that
    // it must not write it again.
    if (e == 0 && blank) e = hlp_WriteSeparator(w, ' ');
    w->wordWritten = true;
  }
  w->wordChars = false;
  w->wordWritten = false;
  return e;
}

// A blank before a marker that is not preceded by one.
TAMR_ERROR hlp_BlankBefore(Work *w, TAMR_U32 pos) {
  // The test for position 0 comes before text[pos - 1] is read. A marker between "ab" and "cd"
  // gives "ab cd", except while spelling or in SET_PHON mode.
  if (w->spell || w->phon || pos == 0 || hlp_IsBlankByte(w->text[pos - 1])) return 0;
  // A second marker at the same position finds the blank of the first one and adds none.
  if (w->olen != 0 && hlp_IsBlankByte(w->out[w->olen - 1])) return 0;
  return hlp_WriteSeparator(w, ' ');
}

TAMR_ERROR hlp_Region(Work *w, TAMR_U32 pos, MarkerT *start, TAMR_U32 *resume);

// Every marker at input position `pos` (and any before it not yet met).
TAMR_ERROR hlp_Markers(Work *w, TAMR_U32 pos, TAMR_U32 *resume) {
  TAMR_ERROR e = 0;
  // The open word is closed first so that its placeholder lies before the markers. A marker inside
  // a word whose characters are all dropped therefore yields two placeholders.
  if (w->next < w->n && hlp_Rel(w, w->mk[w->next]) <= pos && (e = hlp_FlushWord(w, false)) != 0) return e;
  // The comparison is "at or before", so a marker pointing into the middle of a multi-byte
  // character is taken up at the next character start.
  while (e == 0 && w->next < w->n && hlp_Rel(w, w->mk[w->next]) <= pos) {
    // `next` moves on before the switch because hlp_Region searches for the closing marker from
    // there and must not find its own start marker.
    MarkerT &m = w->mk[w->next++];
    switch (m.type) {
      case MARKER_INSERT_PAUSE:
        e = hlp_BlankBefore(w, pos);
        break;
      case MARKER_SET_TN:
        e = hlp_BlankBefore(w, pos);
        // The mode changes after hlp_BlankBefore, which has to judge the blank by the mode that
        // was in force up to here.
        hlp_SetTn(w, m.arg.str);
        w->phon = w->cut = false;
        break;
      case MARKER_SET_LANG: {
        e = hlp_BlankBefore(w, pos);
        // Names are compared in lower case and cut to 63 characters.
        char lowered[64];
        TAMR_U32 k = 0;
        for (const char *s = m.arg.str != nullptr ? m.arg.str : ""; *s != 0 && k + 1 < sizeof lowered; ++s)
          lowered[k++] = (*s >= 'A' && *s <= 'Z') ? (char)(*s - 'A' + 'a') : *s;
        lowered[k] = 0;
        if (e == 0) {
          // "normal" lifts the forced language instead of forcing one: each character then takes
          // the language of its own entry.
          if (hlp_Eq(lowered, "normal"))
            w->lang = kNone;
          else
            e = tts_kx_unixlit_addLangStrs(w->c, lowered, &w->lang);
        }
        // The marker becomes a neutral one because hlp_LanguageRuns writes new SET_LANG markers
        // from the map, and the old one could contradict them.
        m.type = MARKER_SYNC;
        m.refLen = m.curLen = 0;
        m.arg.number = 0;
        break;
      }
      case MARKER_SET_PHON: {
        const char *arg = m.arg.str != nullptr ? m.arg.str : "";
        // Only the part of the argument before the byte 0x14 is kept, as a copy; the marker's own
        // string is not altered. Without that byte the argument stays whole and the characters of
        // the words are processed.
        const char *cut = tts_kx_cstdlib_strchr(arg, 0x14);
        w->cut = cut != nullptr;
        if (w->cut) {
          char *kept = nullptr;
          e = hlp_Keep(w, arg, (TAMR_U32)(cut - arg), &kept);
          if (e == 0) m.arg.str = kept;
        }
        w->phon = true;
        break;
      }
      case MARKER_SET_TYPE_OF_INPUT:
        if ((TAMR_U32)m.arg.number == kPhoneticInput) {
          e = hlp_Region(w, pos, &m, resume);
          // The region consumed text, so control goes back to hlp_Walk, which jumps to `resume`
          // and handles the remaining markers from there.
          if (e == 0 && *resume != pos) return 0;
          // Skips the position update below: hlp_Region has placed this marker before its
          // placeholders, and hlp_OutPos now lies after them.
          continue;
        }
        break;
      default:
        break;
    }
    // Taken after the switch so that a blank written for this marker lies in front of it.
    m.curPos = hlp_OutPos(w);
  }
  return e;
}

// None of the region's phonetic text is copied to the output. It becomes the argument of the start
// marker, now SET_PHON, while the output gets one placeholder per counted word. `*resume` receives
// the input position at which the walk goes on.
TAMR_ERROR hlp_Region(Work *w, TAMR_U32 pos, MarkerT *start, TAMR_U32 *resume) {
  TAMR_ERROR e = 0;
  if (pos != 0 && !hlp_IsBlankByte(w->text[pos - 1]) && (e = hlp_WriteSeparator(w, ' ')) != 0) return e;
  TAMR_U32 end = w->length;
  TAMR_U32 last = w->next;
  // The next type-of-input marker closes the region, whatever its number. If there is none, `last`
  // equals `n` and the region runs to the end of the text.
  for (; last < w->n; ++last)
    if (w->mk[last].type == MARKER_SET_TYPE_OF_INPUT) {
      end = hlp_Rel(w, w->mk[last]) < w->length ? hlp_Rel(w, w->mk[last]) : w->length;
      break;
    }
  // Keeps `end - pos` from wrapping if the closing marker lies before the start.
  if (end < pos) end = pos;
  if (last == w->n) {
    // A region to the end of the text leaves its trailing blanks and one
    // final punctuation character outside.
    TAMR_U32 k = end;
    while (k > pos && hlp_IsBlankByte(w->text[k - 1])) --k;
    // The text holds no zero byte within its length, so strchr cannot match its own terminator
    // here. For "ab.  " the blanks go first, then the full stop, and the region is "ab".
    if (k > pos && tts_kx_cstdlib_strchr(".;?!", w->text[k - 1]) != nullptr) --k;
    while (k > pos && hlp_IsBlankByte(w->text[k - 1])) --k;
    end = k;
  }
  char *kept = nullptr;
  if ((e = hlp_Keep(w, w->text + pos, end - pos, &kept)) != 0) return e;
  start->type = MARKER_SET_PHON;
  start->arg.str = kept;
  start->curPos = hlp_OutPos(w);
  // Markers inside the region stand on its first placeholder.
  for (; w->next < last; ++w->next) {
    MarkerT &m = w->mk[w->next];
    // Language and mode changes inside the region are neutralised without being carried out, so
    // w->lang and w->tn stay as they were before it.
    if (m.type == MARKER_SET_LANG || m.type == MARKER_SET_TN) {
      m.type = MARKER_SYNC;
      m.refLen = m.curLen = 0;
      m.arg.number = 0;
    }
    m.curPos = hlp_OutPos(w);
  }
  bool words = false, endedByMark = false;
  // A '#' or '_' directly after other text closes a word. "ab#cd" gives two placeholders with a
  // blank between, one at the mark and one for the rest; "ab#" gives one, as nothing follows the
  // mark.
  for (TAMR_U32 i = pos; i < end; ++i) {
    const char b = w->text[i];
    if (b != '#' && b != '_') {
      if (!hlp_IsBlankByte(b)) endedByMark = false;
      continue;
    }
    if (i == pos) continue;
    const char prev = w->text[i - 1];
    // A mark after a blank or another mark has no word in front of it, so "ab##cd" still counts
    // two words.
    if (hlp_IsBlankByte(prev) || prev == '#' || prev == '_') continue;
    // A mark right after a backslash, T or t, one byte and a backslash does not end a word. The
    // test on `i` keeps the look back inside the region.
    if (i >= pos + 4 && w->text[i - 4] == '\\' && (w->text[i - 3] == 'T' || w->text[i - 3] == 't') &&
        w->text[i - 1] == '\\')
      continue;
    if (words && (e = hlp_WriteSeparator(w, ' ')) != 0) return e;
    if ((e = hlp_Write(w, kPlaceholder, 2, w->lang)) != 0) return e;
    words = true;
    endedByMark = b == '#';
  }
  // Also reached by a region without marks, even an empty one, so SET_PHON has at least one
  // placeholder to stand on.
  if (!endedByMark) {
    if (words && (e = hlp_WriteSeparator(w, ' ')) != 0) return e;
    if ((e = hlp_Write(w, kPlaceholder, 2, w->lang)) != 0) return e;
  }
  // If text follows, the closing marker becomes a SET_TN that restores the mode in force before
  // the region, and it is passed over here so that the walk does not meet it again.
  if (last < w->n && end < w->length) {
    MarkerT &m = w->mk[last];
    m.type = MARKER_SET_TN;
    m.arg.str = const_cast<char *>(w->tn);
    m.curPos = hlp_OutPos(w);
    w->next = last + 1;
  }
  // Only blanks and one final punctuation left: it follows the
  // placeholders directly.
  TAMR_U32 k = end;
  while (k < w->length && hlp_IsBlankByte(w->text[k])) ++k;
  // The length test comes first and keeps text[k] in range. For a region "ab#cd" followed by " ."
  // the blank is dropped and the full stop goes straight after the second placeholder.
  if (k + 1 == w->length && tts_kx_cstdlib_strchr(".;?!", w->text[k]) != nullptr && w->text[k] != 0) {
    if ((e = hlp_Write(w, w->text + k, 1, w->lang)) != 0) return e;
    // The walk ends at `resume`, so the markers still left are placed here, after the punctuation.
    for (; w->next < w->n; ++w->next) w->mk[w->next].curPos = hlp_OutPos(w);
    *resume = w->length;
    return 0;
  }
  if (end < w->length && !hlp_IsBlankByte(w->text[end]) && (e = hlp_WriteSeparator(w, ' ')) != 0) return e;
  *resume = end;
  return 0;
}

// The key is the character's bytes in lower-case hex without a leading zero: bytes C3 A9 give
// "c3a9". A missing entry is not an error; it returns 0 with `found` false.
TAMR_ERROR hlp_Lookup(Work *w, const char *ch, TAMR_U32 n, Entry *entry) {
  entry->found = false;
  char key[16];
  TAMR_U32 k = 0;
  static const char kHex[] = "0123456789abcdef";
  for (TAMR_U32 i = 0; i < n && k + 3 < sizeof key; ++i) {
    const unsigned char b = (unsigned char)ch[i];
    if (b >= 16) key[k++] = kHex[b >> 4];
    key[k++] = kHex[b & 15];
  }
  key[k] = 0;
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  uint8_t separator = 0;
  const TAMR_ERROR e = w->c->dct->LookupUtf(w->c->hDct, "utfunixlit", key, &results, &count, &separator);
  if (e != 0) return e;
  // A count still at its preset 0xFFFF is treated like zero results.
  if (count == 0 || count == 0xFFFF || results == nullptr || results[0] == nullptr) return 0;
  char *fields[3] = {entry->reading, entry->spelled, entry->language};
  const TAMR_U32 sizes[3] = {sizeof entry->reading, sizeof entry->spelled, sizeof entry->language};
  const char *s = results[0];
  // Only the first result is used. Fields that are missing at its end become empty strings, and
  // bytes that do not fit are skipped so that the next field still starts at its separator.
  for (int f = 0; f < 3; ++f) {
    TAMR_U32 m = 0;
    while (*s != 0 && (uint8_t)*s != separator) {
      if (m + 1 < sizes[f]) fields[f][m++] = *s;
      ++s;
    }
    fields[f][m] = 0;
    // Steps over a separator but never over the final zero, so `s` stays inside the string.
    if (*s != 0) ++s;
  }
  entry->found = true;
  return 0;
}

// "░" at the start of the reading and at its end become blanks.
void hlp_Blanks(char *reading) {
  TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(reading);
  if (n >= 3 && tts_kx_cstdlib_memcmp(reading, kBlankGlyph, 3) == 0) {
    reading[0] = ' ';
    // n - 2 bytes include the closing zero: for the glyph and one letter n is 4, and the letter
    // and the zero move.
    tts_kx_cstdlib_memmove(reading + 1, reading + 3, n - 2);
    n -= 2;
  }
  // `n` was reduced above, so a reading that is just one glyph becomes one blank and is not
  // handled twice.
  if (n >= 3 && tts_kx_cstdlib_memcmp(reading + n - 3, kBlankGlyph, 3) == 0) {
    reading[n - 3] = ' ';
    reading[n - 2] = 0;
  }
}

TAMR_U32 hlp_Chars(const char *s, TAMR_U32 n) {
  TAMR_U32 chars = 0;
  for (TAMR_U32 i = 0; i < n; ++i)
    if (((unsigned char)s[i] & 0xC0) != 0x80) ++chars;
  return chars;
}

// Handles one input character. A return of 0 does not mean that something was written: characters
// without a reading, leading blanks and dropped punctuation leave no output.
TAMR_ERROR hlp_Char(Work *w, TAMR_U32 pos, TAMR_U32 end) {
  const char *ch = w->text + pos;
  const TAMR_U32 n = end - pos;
  const unsigned char b = (unsigned char)ch[0];
  const bool blank = n == 1 && hlp_IsBlankByte(ch[0]);
  if (w->phon && blank) {
    const TAMR_U32 before = w->olen;
    TAMR_ERROR e = hlp_FlushWord(w, true);
    // If the flush wrote a placeholder, it wrote this blank too. In `cut` mode a further blank is
    // dropped, so a run of blanks leaves one.
    if (e != 0 || w->olen != before || w->cut) return e;
  } else if (w->phon) {
    w->wordChars = true;
  }
  if (w->cut) return 0;
  if (blank && w->olen == 0) return 0;
  // Tabs and line ends are looked up (a tab has the key 9); blanks are not.
  const bool lookAll = w->c->lookupA2z != 0 && (w->spell || w->single);
  // Spaces, ASCII letters and ASCII digits are copied as they are unless lookupA2z is on while
  // spelling or for a single character.
  const bool look = lookAll || !(b == ' ' || (n == 1 && (hlp_IsDigit(b) || hlp_IsLetter(b))));
  const char *outText = ch;
  TAMR_U32 outLen = n;
  TAMR_U16 charLang = kNone;
  int kind = 2;
  Entry &entry = w->entry;
  // Three ways lead on: copied without lookup, a placeholder already in the text of SET_PHON mode
  // passed on as it is, or looked up.
  if (!look) {
    if (n == 1 && hlp_IsLetter(b) && w->c->useLatin != 0) {
      charLang = kLatin;
      kind = 1;
    }
  } else if (w->phon && tts_kx_cstdlib_strncmp(ch, kPlaceholder, 2) == 0) {
  } else {
    TAMR_ERROR e = hlp_Lookup(w, ch, n, &entry);
    if (e != 0) return e;
    // An empty reading drops the character even if a spelled form exists.
    if (!entry.found || entry.reading[0] == 0) return 0;
    if (!hlp_Eq(w->tn, "spell")) hlp_Blanks(entry.reading);
    if (entry.language[0] != 0) {
      if (hlp_Eq(entry.language, "normal")) {
        kind = 0;
        charLang = kNormal;
      } else if (hlp_Eq(entry.language, "latin")) {
        kind = 1;
        charLang = kLatin;
      } else if ((e = tts_kx_unixlit_addLangStrs(w->c, entry.language, &charLang)) != 0) {
        return e;
      }
    }
    // The spelled form replaces the reading only while spelling or for a single character, and
    // only if it is not empty.
    outText = entry.reading;
    outLen = (TAMR_U32)tts_kx_cstdlib_strlen(entry.reading);
    if ((w->spell || w->single) && entry.spelled[0] != 0) {
      outText = entry.spelled;
      outLen = (TAMR_U32)tts_kx_cstdlib_strlen(entry.spelled);
    }
  }
  if (outLen == 1 && outText[0] == ' ' && w->olen == 0 && pos == 0 && !w->single) return 0;
  TAMR_ERROR e = 0;
  // A direct change between latin and normal gets a separator. A digit in between sets the kind to
  // 2, so neither side of it gets one.
  if (!w->phon && ((kind == 0 && w->prevKind == 1) || (kind == 1 && w->prevKind == 0)) &&
      (e = hlp_WriteSeparator(w, ' ')) != 0)
    return e;
  // Characters dropped above do not reach this line, so a change of script across them is still
  // noticed.
  w->prevKind = kind;
  if (w->spell || w->single) {
    if (w->dropPunct && outLen == 1 && (unsigned char)outText[0] < 0x80 && !hlp_IsLetter(outText[0]) &&
        !hlp_IsDigit(outText[0]) && !(outText[0] >= 0x0e && outText[0] <= 0x1f))
      return 0;
    // Repeats the test on the input character, because a punctuation mark may have a whole word as
    // its spelled form and would pass the test above.
    if (w->dropPunct && n == 1 && b < 0x80 && !hlp_IsLetter(b) && !hlp_IsDigit(b) && !(b >= 0x0e && b <= 0x1f))
      return 0;
    // Forms of more than one character are put between two brackets. Everything written while
    // spelling carries kNone, so a forced language has no effect on it.
    const bool group = hlp_Chars(outText, outLen) > 1;
    if (group && (e = hlp_Write(w, kBracket, 3, kNone)) != 0) return e;
    if ((e = hlp_Write(w, outText, outLen, kNone)) != 0) return e;
    if (group) e = hlp_Write(w, kBracket, 3, kNone);
    if (w->phon) w->wordWritten = true;
    return e;
  }
  // With a forced language the byte 0x15 is not a separator: it goes on as an ordinary byte of
  // that language.
  if ((outLen == 1 && outText[0] == ' ') || (outLen == 1 && outText[0] == 0x15 && w->lang == kNone))
    return hlp_WriteSeparator(w, outText[0]);
  const TAMR_U16 lang = w->lang != kNone ? w->lang : charLang;
  const TAMR_U32 first = w->olen;
  if ((e = hlp_Write(w, outText, outLen, lang)) != 0) return e;
  // A reading must stay one word in SET_PHON mode, so "a b" becomes "a-b". The blank flag has to
  // go as well, or hlp_LanguageRuns would still split the word there.
  if (w->phon && outLen > 1)
    for (TAMR_U32 i = first; i < w->olen; ++i)
      if (w->out[i] == ' ' || w->out[i] == '_') {
        w->out[i] = '-';
        w->map[i].blank = 0;
      }
  if (w->phon) w->wordWritten = true;
  return 0;
}

// Whether the text is one character between blanks.
bool hlp_SingleCharacter(const Work *w, TAMR_U32 *start, TAMR_U32 *end) {
  TAMR_U32 i = 0;
  while (i < w->length && hlp_IsBlankByte(w->text[i])) ++i;
  if (i == w->length) return false;
  *start = i;
  *end = hlp_Next(w, i);
  for (TAMR_U32 k = *end; k < w->length; ++k)
    if (!hlp_IsBlankByte(w->text[k])) return false;
  return true;
}

const char *hlp_LangName(const Work *w, TAMR_U16 index) {
  return index < w->c->languageCount ? w->c->languages[index].text : "";
}

// The language runs of the map as SET_LANG markers.
TAMR_ERROR hlp_LanguageRuns(Work *w) {
  // First pass: if any byte of a word is latin, the whole word and the blanks after it become
  // latin. In "a1 x" with only the letters latin, the digit and the blank turn latin too.
  MapEntry *map = w->map;
  for (TAMR_U32 i = 0; i < w->olen;) {
    if (map[i].blank) {
      ++i;
      continue;
    }
    TAMR_U32 j = i;
    bool latin = false;
    while (j < w->olen && !map[j].blank) latin |= map[j++].lang == kLatin;
    TAMR_U32 k = j;
    while (k < w->olen && map[k].blank) ++k;
    if (latin)
      for (TAMR_U32 x = i; x < k; ++x) map[x].lang = kLatin;
    i = k;
  }
  // Done after the latin pass. The loops below index the language table with these values, and
  // kNone is no index into it.
  for (TAMR_U32 i = 0; i < w->olen; ++i)
    if (map[i].lang == kNone) map[i].lang = kNormal;
  // A SET_PHON marker standing on blanks moves to the first placeholder of
  // its words, after the blanks, where its language run starts.
  const TAMR_U32 origin = w->base + w->offset;
  for (TAMR_U32 k = 0; k < w->n; ++k) {
    MarkerT &m = w->mk[k];
    if (m.type != MARKER_SET_PHON || m.curPos < origin) continue;
    TAMR_U32 rel = m.curPos - origin;
    while (rel < w->olen && map[rel].blank) ++rel;
    // If only blanks follow to the end, the marker stays where it is.
    if (rel < w->olen) m.curPos = origin + rel;
  }
  if (w->logging)
    for (TAMR_U32 i = 0; i < w->olen; ++i)
      hlp_Log(w, "LANGMAP[%u] = %s [%s]", (unsigned)i, map[i].blank ? "sp" : "  ", hlp_LangName(w, map[i].lang));
  // Second pass: one marker per stretch of equal language, with no regard to blanks.
  for (TAMR_U32 i = 0; i < w->olen;) {
    TAMR_U32 j = i;
    while (j < w->olen && map[j].lang == map[i].lang) ++j;
    if (w->n == w->cap) {
      const TAMR_U32 cap = w->cap * 2 + 8;
      void *grown = tts_kx_heap_Realloc(w->heap, w->mk, (size_t)cap * kMarkerSize);
      if (grown == nullptr) return hlp_NoMemory(w, KX_UNIXLIT_MSG_NO_MEMORY_MAP);
      w->mk = static_cast<MarkerT *>(grown);
      w->cap = cap;
    }
    // refPos stays 0, so at an equal curPos hlp_Sort puts this marker before input markers with a
    // higher refPos.
    MarkerT m{};
    m.type = MARKER_SET_LANG;
    m.curPos = w->base + w->offset + i;
    m.arg.str = w->c->languages[map[i].lang].text;
    w->mk[w->n++] = m;
    i = j;
  }
  return 0;
}

int hlp_Rank(const MarkerT &m) {
  return m.type == MARKER_SET_TN || m.type == MARKER_SET_LANG ? 0 : m.type == MARKER_SET_PHON ? 2 : 1;
}

// At the same position SET_TN and SET_LANG go before SET_PHON whatever their refPos; other pairs
// are ordered by refPos.
bool hlp_Before(const MarkerT &a, const MarkerT &b) {
  if (a.curPos != b.curPos) return a.curPos < b.curPos;
  const int ra = hlp_Rank(a), rb = hlp_Rank(b);
  if ((ra == 0 && rb == 2) || (ra == 2 && rb == 0)) return ra < rb;
  return a.refPos < b.refPos;
}

// Stable insertion sort of all markers but the first.
void hlp_Sort(MarkerT *m, TAMR_U32 n) {
  // Starts at 2 and never moves anything to index 0: the first marker carries the base and the
  // length of the sentence.
  for (TAMR_U32 i = 2; i < n; ++i) {
    const MarkerT x = m[i];
    TAMR_U32 j = i;
    while (j > 1 && hlp_Before(x, m[j - 1])) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
}

void hlp_LogMarkers(Work *w, const char *title, const MarkerT *m, TAMR_U32 n) {
  if (!w->logging) return;
  hlp_Log(w, "%s", title);
  for (TAMR_U32 i = 0; i < n; ++i) {
    if (m[i].type == MARKER_SYNC)
      hlp_Log(w, "Marker [type=SYNC] Ref (%u,%u) Cur(%u,%u)", (unsigned)m[i].refPos, (unsigned)m[i].refLen,
              (unsigned)m[i].curPos, (unsigned)m[i].curLen);
    else if (m[i].type == MARKER_SET_LANG)
      hlp_Log(w, "Marker [type=SET_LANG(%s)] Ref (%u,%u) Cur(%u,%u)", m[i].arg.str ? m[i].arg.str : "",
              (unsigned)m[i].refPos, (unsigned)m[i].refLen, (unsigned)m[i].curPos, (unsigned)m[i].curLen);
    else
      hlp_Log(w, "Marker [type=%5u] Ref (%u,%u) Cur(%u,%u)", (unsigned)m[i].type, (unsigned)m[i].refPos,
              (unsigned)m[i].refLen, (unsigned)m[i].curPos, (unsigned)m[i].curLen);
  }
}

void hlp_FreeWork(Work *w) {
  // The kept strings go before the array that lists them. The streams' own data is not touched.
  for (TAMR_U32 i = 0; i < w->sc; ++i) tts_kx_heap_Free(w->heap, w->strings[i]);
  tts_kx_heap_Free(w->heap, w->strings);
  tts_kx_heap_Free(w->heap, w->mk);
  tts_kx_heap_Free(w->heap, w->out);
  tts_kx_heap_Free(w->heap, w->map);
}

// Gives two answers: `*set` tells whether the parameter has a value at all, the return value
// whether that value is "internal".
bool hlp_InternalMode(FeUnixlit *c, bool *set) {
  const char *mode = nullptr;
  *set = tts_kx_paramc_ParamGetStr(c->rsrc->pParamc, "clcpppipelinemode", &mode) == 0 && mode != nullptr &&
         mode[0] != 0;
  return *set && hlp_Eq(mode, "internal");
}

TAMR_ERROR hlp_Walk(Work *w) {
  TAMR_ERROR e = 0;
  for (TAMR_U32 pos = 0; pos < w->length && e == 0;) {
    TAMR_U32 resume = pos;
    // Markers go before the character at the same position, since they set the mode in which it is
    // processed.
    if ((e = hlp_Markers(w, pos, &resume)) != 0) break;
    // Continuing instead of falling through lets the markers at the new position be handled before
    // its character.
    if (resume != pos) {
      pos = resume;
      continue;
    }
    const TAMR_U32 end = hlp_Next(w, pos);
    e = hlp_Char(w, pos, end);
    pos = end;
  }
  // The last word has no blank after it to close it.
  if (e == 0) e = hlp_FlushWord(w, false);
  return e;
}

// Turns the whole text now in the stream into one output sentence. The walk fills text and map,
// the tail markers are shifted, the language runs are appended, and only then are the markers
// sorted and written.
TAMR_ERROR hlp_Sentence(FeUnixlit *c) {
  Work w{};
  w.c = c;
  w.heap = c->rsrc->pHeap;
  w.log = c->rsrc->pLog;
  w.logging = tts_kx_log_GetLogLevel(w.log) >= kLogLevel;
  w.prevKind = 2;
  w.lang = kNone;
  hlp_SetTn(&w, "normal");
  TAMR_U32 delta0 = 0;
  TAMR_ERROR e = c->depes->pfGetcbInsMrk(c->hDepes, &w.offset, 1);
  if (e == 0) e = c->depes->pfGetcbInsMrk(c->hDepes, &delta0, 0);
  if (e != 0) return e;
  void *data = nullptr, *mdata = nullptr;
  TAMR_U32 bytes = 0, mbytes = 0;
  if ((e = c->ss->ReadDirectStart(c->inText, &data, &bytes)) != 0) return e;
  if ((e = c->ss->ReadDirectStart(c->inMarkers, &mdata, &mbytes)) != 0) return e;
  // An incomplete record at the end is neither read nor consumed.
  mbytes -= mbytes % kMarkerSize;
  w.text = static_cast<const char *>(data);
  w.length = bytes;
  while (w.length != 0 && w.text[w.length - 1] == 0) --w.length;
  // Cuts the text at the first zero byte. `bytes` keeps the full size, so the part cut off is
  // still consumed from the stream.
  for (TAMR_U32 i = 0; i < w.length; ++i)
    if (w.text[i] == 0) {
      w.length = i;
      break;
    }
  w.n = mbytes / kMarkerSize;
  w.cap = w.n + 8;
  w.mk = tts_kx_heap_New<MarkerT>(w.heap, w.cap);
  if (w.mk == nullptr) return hlp_NoMemory(&w, KX_UNIXLIT_MSG_NO_MEMORY_OBJECT);
  w.ocap = w.length + 64;
  w.out = static_cast<char *>(tts_kx_heap_Alloc(w.heap, w.ocap));
  w.mapCap = w.length + 32;
  w.map = tts_kx_heap_New<MapEntry>(w.heap, w.mapCap);
  if (w.out == nullptr || w.map == nullptr) {
    hlp_FreeWork(&w);
    return hlp_NoMemory(&w, KX_UNIXLIT_MSG_NO_MEMORY_MAP);
  }
  for (TAMR_U32 i = 0; i < w.mapCap; ++i) w.map[i] = MapEntry{kNone, 0};
  // The markers are edited in this copy; the input stream's data stays unchanged.
  if (w.n != 0) tts_kx_cstdlib_memcpy(w.mk, mdata, (size_t)mbytes);
  for (TAMR_U32 i = 0; i < w.n; ++i)
    if (w.mk[i].type == MARKER_WORD) w.mk[i].curLen = 0;
  w.base = w.n != 0 ? w.mk[0].curPos : 0;
  // A first marker at position 0 starts the counting afresh, so the stored offset is cleared as
  // well.
  if (w.n != 0 && w.base == 0) {
    w.offset = 0;
    if ((e = c->depes->pfSetcbInsMrk(c->hDepes, 0, 1)) != 0) {
      hlp_FreeWork(&w);
      return e;
    }
  }
  TAMR_U32 singleStart = 0, singleEnd = 0;
  w.single = hlp_SingleCharacter(&w, &singleStart, &singleEnd);
  bool modeSet = false;
  if (hlp_InternalMode(c, &modeSet)) w.single = false;
  // These markers already say how the text is to be read, so the treatment of a lone character is
  // switched off.
  for (TAMR_U32 i = 0; i < w.n; ++i) {
    const MarkerT &m = w.mk[i];
    if (m.type == MARKER_SET_TYPE_OF_INPUT || m.type == MARKER_SET_PHON || m.type == MARKER_INSERT_PROMPT ||
        (m.type == MARKER_SET_TN && !hlp_Eq(m.arg.str, "normal")))
      w.single = false;
  }
  hlp_LogMarkers(&w, "Markers IN", w.mk, w.n);
  TAMR_U16 unused = 0;
  // The order matters: it gives "latin" and "normal" the indices kLatin and kNormal.
  e = tts_kx_unixlit_addLangStrs(c, "latin", &unused);
  if (e == 0) e = tts_kx_unixlit_addLangStrs(c, "normal", &unused);
  const TAMR_U32 inputMarkers = w.n;
  if (e == 0) e = hlp_Walk(&w);
  // Signed, as the output may be shorter: three bytes in and two out give -1. It is taken before
  // the closing zero byte is added.
  const int64_t delta = (int64_t)w.olen - (int64_t)w.length;
  if (e == 0) {
    // Markers at or after the end of the text were not met by the walk and move by the change in
    // length, but not below 0.
    for (; w.next < inputMarkers; ++w.next) {
      MarkerT &m = w.mk[w.next];
      const int64_t p = (int64_t)m.curPos + delta + w.offset;
      m.curPos = p < 0 ? 0 : (TAMR_U32)p;
    }
    if (w.n != 0) w.mk[0].curLen = (TAMR_U32)((int64_t)w.mk[0].curLen + delta);
    e = hlp_LanguageRuns(&w);
  }
  // Added after the language runs, so the closing byte belongs to none of them.
  if (e == 0) e = hlp_Write(&w, "", 1, kNone);
  if (e == 0) e = c->ss->Write(c->outText, w.out, w.olen);
  if (e == 0) e = c->ss->ReadDirectEnd(c->inText, bytes);
  if (e == 0) {
    hlp_Sort(w.mk, w.n);
    hlp_LogMarkers(&w, "Markers OUT", w.mk, w.n);
    if (w.n != 0) e = c->ss->Write(c->outMarkers, w.mk, w.n * kMarkerSize);
  }
  // A lone character is wrapped in SET_TN "spell" and "normal", written after the sorted markers.
  // Nothing is added when the first marker's length has come down to 0.
  if (e == 0 && w.single && w.n != 0 && w.mk[0].curLen != 0) {
    MarkerT tn[2] = {};
    tn[0].type = tn[1].type = MARKER_SET_TN;
    tn[0].arg.str = const_cast<char *>("spell");
    tn[1].arg.str = const_cast<char *>("normal");
    // refPos counts the leading blanks and curPos does not, as those blanks were dropped: for two
    // blanks and a letter the first lies 2 further on.
    tn[0].refPos = w.base + w.offset + singleStart;
    tn[0].curPos = w.base + w.offset;
    tn[1].refPos = w.base + w.offset + w.length;
    tn[1].curPos = (TAMR_U32)((int64_t)tn[1].refPos + delta);
    e = c->ss->Write(c->outMarkers, tn, sizeof tn);
  }
  if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, mbytes);
  // Adds this sentence's change in length to the stored total.
  if (e == 0) e = c->depes->pfSetcbInsMrk(c->hDepes, (TAMR_U32)((int64_t)delta0 + delta), 0);
  (void)modeSet;
  hlp_FreeWork(&w);
  return e;
}

}  // namespace

// Handles at most one sentence per call. Without text, complete markers are passed on unchanged;
// then the outputs are closed if the marker input has ended, or more input is asked for.
TAMR_ERROR tts_kx_fe_unixlit_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FeUnixlit *c = fe_unixlit_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  if (result == nullptr) return KX_UNIXLIT_ERR_INVALID_ARG;
  // A stream that is not open is no error; the call reports success without doing anything.
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 textBytes = 0, markerBytes = 0, textEnded = 0, markersEnded = 0;
  e = c->ss->GetRemaining(c->inText, &textBytes, &textEnded);
  if (e == 0) e = c->ss->GetRemaining(c->inMarkers, &markerBytes, &markersEnded);
  if (e != 0) return e;
  if (textBytes != 0) return hlp_Sentence(c);
  if (markerBytes >= kMarkerSize) {
    void *data = nullptr;
    TAMR_U32 bytes = 0;
    e = c->ss->ReadDirectStart(c->inMarkers, &data, &bytes);
    const TAMR_U32 whole = bytes - bytes % kMarkerSize;
    if (e == 0 && whole != 0) e = c->ss->Write(c->outMarkers, data, whole);
    if (e == 0) e = c->ss->ReadDirectEnd(c->inMarkers, whole);
    if (e != 0) return e;
  }
  // Reached only when no text is left and the complete markers have been passed on, so nothing is
  // lost by closing.
  if (markersEnded != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
  if (markerBytes < kMarkerSize) {
    bool set = false;
    hlp_InternalMode(c, &set);
    // With a pipeline mode set, whatever its value, the result stays KX_RESULTS_FULL even though
    // there was no input.
    if (!set) *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  }
  return 0;
}
