// Merging one foreign-language stretch into the sentence: the nested front
// end's text replaces the stretch, a SET_PHON marker carries the stretch's
// transcription, markers follow their words, written and phonetic word
// counts are made equal, a SET_TN marker restores the text type, and an
// "mpthree" stretch gets one SET_LANG and SET_PHON per language change.
#include <stdarg.h>

#include "frontend/wordparsers/fe_clcml.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr char kPhonEnd = 0x14;
constexpr char kPhonStop = 0x12;
constexpr char kDummyWord[] = " \xc2\xa7";  // a blank and the section sign
constexpr TAMR_U32 kDummyBytes = 3;

TAMR_ERROR hlp_NoMemory(FeClcml *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeClcml, KX_CLCML_MSG_NO_MEMORY, nullptr);
  return KX_CLCML_ERR_NO_MEMORY;
}

void hlp_Trace(FeClcml *c, TAMR_U32 level, const char *format, ...) {
  KxLog *log = c->rsrc->pLog;
  if (!tts_kx_log_Accepts(log, level) || tts_kx_log_GetLogLevel(log) < level) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoFeClcml, level, 0, format, args);
  va_end(args);
}

// Character class 0: blanks; class 1: blanks and the word separator "_".
bool hlp_Blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool hlp_Class1(char ch) { return hlp_Blank(ch) || ch == '_'; }

TAMR_ERROR hlp_Reserve(FeClcml *c, ClcmlSentence *s, TAMR_U32 more) {
  if ((uint64_t)s->count + more <= s->capacity) return 0;
  const TAMR_U32 capacity = s->count + more + 8;
  void *m = tts_kx_heap_Realloc(c->rsrc->pHeap, s->markers, (size_t)capacity * kMarkerSize);
  if (m == nullptr) return hlp_NoMemory(c);
  s->markers = static_cast<MarkerT *>(m);
  void *f = tts_kx_heap_Realloc(c->rsrc->pHeap, s->flags, (size_t)capacity * sizeof(TAMR_U32));
  if (f == nullptr) return hlp_NoMemory(c);
  s->flags = static_cast<TAMR_U32 *>(f);
  for (TAMR_U32 i = s->capacity; i < capacity; ++i) {
    s->markers[i] = MarkerT{};
    s->flags[i] = 0;
  }
  s->capacity = capacity;
  return 0;
}

char *hlp_Copy(FeClcml *c, const char *text, TAMR_U32 n, bool phonEnd) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(c->rsrc->pHeap, (size_t)n + (phonEnd ? 2 : 1)));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, text, n);
  if (phonEnd) d[n++] = kPhonEnd;
  d[n] = '\0';
  return d;
}

// Inserts a marker of `type` owning `arg` at index `at`; the argument is
// freed here when the insertion fails.
TAMR_ERROR hlp_Insert(FeClcml *c, ClcmlSentence *s, TAMR_U32 at, TAMR_U32 type, TAMR_U32 pos, char *arg) {
  if (arg == nullptr) return hlp_NoMemory(c);
  TAMR_ERROR e = hlp_Reserve(c, s, 1);
  if (e != 0) {
    tts_kx_heap_Free(c->rsrc->pHeap, arg);
    return e;
  }
  tts_kx_cstdlib_memmove(&s->markers[at + 1], &s->markers[at], (size_t)(s->count - at) * kMarkerSize);
  tts_kx_cstdlib_memmove(&s->flags[at + 1], &s->flags[at], (size_t)(s->count - at) * sizeof(TAMR_U32));
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.refPos = at > 0 ? s->markers[at - 1].refPos : 0;
  m.arg.str = arg;
  s->markers[at] = m;
  s->flags[at] = 1;
  ++s->count;
  return 0;
}

// The first index from `from` whose marker lies at or beyond `pos`.
TAMR_U32 hlp_FirstAtOrBeyond(const ClcmlSentence *s, TAMR_U32 from, TAMR_U32 pos) {
  TAMR_U32 i = from;
  while (i < s->count && s->markers[i].curPos < pos) ++i;
  return i;
}

// Replaces the bytes [from, to) of the text by `n` bytes of `with`.
TAMR_ERROR hlp_Splice(FeClcml *c, ClcmlSentence *s, TAMR_U32 from, TAMR_U32 to, const char *with, TAMR_U32 n) {
  const uint64_t length = (uint64_t)s->length - (to - from) + n;
  if (length > 0x7FFFFFF0u) return hlp_NoMemory(c);
  if (n > to - from) {
    char *t = static_cast<char *>(tts_kx_heap_Realloc(c->rsrc->pHeap, s->text, (size_t)length + 1));
    if (t == nullptr) return hlp_NoMemory(c);
    s->text = t;
  }
  tts_kx_cstdlib_memmove(s->text + from + n, s->text + to, (size_t)(s->length - to) + 1);
  if (n != 0) tts_kx_cstdlib_memcpy(s->text + from, with, n);
  s->length = (TAMR_U32)length;
  return 0;
}

// Written words of text[from, to): runs between class-1 characters.
TAMR_U32 hlp_WrittenWords(const char *text, TAMR_U32 from, TAMR_U32 to) {
  TAMR_U32 words = 0;
  bool inWord = false;
  for (TAMR_U32 i = from; i < to; ++i) {
    const bool sep = hlp_Class1(text[i]);
    if (!sep && !inWord) ++words;
    inWord = !sep;
  }
  return words;
}

// Offset in text[from, to) where written word `w` begins (`to` when absent).
TAMR_U32 hlp_WordBegin(const char *text, TAMR_U32 from, TAMR_U32 to, TAMR_U32 w) {
  TAMR_U32 words = 0;
  bool inWord = false;
  for (TAMR_U32 i = from; i < to; ++i) {
    const bool sep = hlp_Class1(text[i]);
    if (!sep && !inWord) {
      if (words == w) return i;
      ++words;
    }
    inWord = !sep;
  }
  return to;
}

// Phonetic words: one more than the separators, a final "#" not counted,
// up to a 0x12 byte.
TAMR_U32 hlp_PhoneticWords(const char *phon) {
  TAMR_U32 words = 1;
  for (const char *p = phon; *p != '\0' && *p != kPhonStop && *p != kPhonEnd; ++p) {
    if (*p == '_' || (*p == '#' && p[1] != '\0' && p[1] != kPhonEnd && p[1] != kPhonStop)) ++words;
  }
  return words;
}

// The `k`-th separator ("_" or "#") of a transcription, or null.
char *hlp_Separator(char *phon, TAMR_U32 k) {
  TAMR_U32 seen = 0;
  for (char *p = phon; *p != '\0' && *p != kPhonEnd; ++p) {
    if (*p == '_' || *p == '#') {
      if (++seen == k) return p;
    }
  }
  return nullptr;
}

// Length of the UTF-8 character at `p` (1 for a stray byte), within `left`.
TAMR_U32 hlp_CharLength(const char *p, TAMR_U32 left) {
  const unsigned char b = (unsigned char)*p;
  TAMR_U32 n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  return n <= left ? n : 1;
}

bool hlp_Punct(FeClcml *c, const char *p, TAMR_U32 n) {
  if (c->dct == nullptr || c->dct->IsPunctUtf == nullptr || n > 4) return false;
  char ch[5] = {0, 0, 0, 0, 0};
  tts_kx_cstdlib_memcpy(ch, p, n);
  return c->dct->IsPunctUtf(c->hDct, ch) != 0;
}

// Where dummy words go: after the last character of text[from, to) that is
// neither blank nor punctuation (`from` when there is none).
TAMR_U32 hlp_DummyPoint(FeClcml *c, const char *text, TAMR_U32 from, TAMR_U32 to) {
  TAMR_U32 point = from;
  for (TAMR_U32 i = from; i < to;) {
    const TAMR_U32 n = hlp_CharLength(text + i, to - i);
    if (!hlp_Blank(text[i]) && !hlp_Punct(c, text + i, n)) point = i + n;
    i += n;
  }
  return point;
}

}  // namespace

void tts_kx_fe_clcml_FreeSentence(KxHeap *heap, ClcmlSentence *s) {
  for (TAMR_U32 i = 0; i < s->count; ++i)
    if (s->flags != nullptr && s->flags[i] != 0) tts_kx_heap_Free(heap, s->markers[i].arg.str);
  tts_kx_heap_Free(heap, s->markers);
  tts_kx_heap_Free(heap, s->flags);
  tts_kx_heap_Free(heap, s->text);
  *s = ClcmlSentence{};
}

TAMR_ERROR tts_kx_fe_clcml_Merge(FeClcml *c, ClcmlLanguageFE *fe, ClcmlSentence *s, TAMR_U32 start, TAMR_U32 end,
                                 TAMR_U32 insertAt, TAMR_U32 ender, const char *language, const char *textType,
                                 TAMR_U32 *inserted) {
  *inserted = 0;
  if (start > end || end > s->length || insertAt > ender || ender > s->count) return KX_CLCML_ERR_INVALID_ARG;
  KxHeap *heap = c->rsrc->pHeap;
  TAMR_ERROR e = tts_kx_clcml_Process(fe, &c->buffer, s->text, start, end, language, textType);
  if (e != 0) return e;
  const char *transcription = c->buffer.data;
  if (transcription == nullptr || transcription[0] == '\0') return 0;
  const bool withBase = insertAt > 0;  // marker 0 is the sentence's own and carries its length
  const TAMR_U32 base = s->count != 0 ? s->markers[0].curPos : 0;
  const TAMR_U32 phonLength = (TAMR_U32)tts_kx_cstdlib_strlen(transcription);

  // The SET_PHON marker at the stretch.
  if ((e = hlp_Reserve(c, s, 2)) != 0) return e;
  hlp_Trace(c, 4, "Inserting phon marker with transcription %s at position %d", transcription, (int)(base + start));
  if ((e = hlp_Insert(c, s, insertAt, MARKER_SET_PHON, base + start, hlp_Copy(c, transcription, phonLength, true))) !=
      0)
    return e;
  ++ender;
  TAMR_U32 phonIndex = insertAt;

  // The stretch's new text: the nested sentence text, else the old text.
  const char *newText = fe->pSentenceText != nullptr ? fe->pSentenceText : s->text + start;
  const TAMR_U32 newLength =
      fe->pSentenceText != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(fe->pSentenceText) : end - start;
  char *copy = hlp_Copy(c, newText, newLength, false);
  if (copy == nullptr) return hlp_NoMemory(c);
  const TAMR_U32 newEnd = start + newLength + 1;  // after the trailing blank

  // Markers follow their words: the k-th old word's markers go to the
  // nested sentence's k-th word start; those of words beyond its word
  // starts, and any left before the old end, go to the new end.
  if (fe->pSentenceText != nullptr) {
    TAMR_U32 j = insertAt;
    TAMR_U32 k = 0;
    for (TAMR_U32 i = start; i < end && j < ender;) {
      while (i < end && hlp_Blank(s->text[i])) ++i;
      if (i >= end) break;
      while (i < end && !hlp_Blank(s->text[i])) ++i;
      const TAMR_U32 target = k < fe->u32WordStartCount && fe->pWordStarts[k] <= newLength
                                  ? base + start + fe->pWordStarts[k]
                                  : base + newEnd;
      for (; j < ender && s->markers[j].curPos < base + i; ++j) s->markers[j].curPos = target;
      ++k;
    }
    for (; j < ender && s->markers[j].curPos < base + end; ++j) s->markers[j].curPos = base + newEnd;
  }

  // The new text and a blank replace the stretch.
  const int64_t delta = (int64_t)newLength + 1 - (int64_t)(end - start);
  char *withBlank = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)newLength + 1));
  if (withBlank == nullptr) {
    tts_kx_heap_Free(heap, copy);
    return hlp_NoMemory(c);
  }
  tts_kx_cstdlib_memcpy(withBlank, copy, newLength);
  withBlank[newLength] = ' ';
  e = hlp_Splice(c, s, start, end, withBlank, newLength + 1);
  tts_kx_heap_Free(heap, withBlank);
  tts_kx_heap_Free(heap, copy);
  if (e != 0) return e;
  if (withBase) s->markers[0].curLen = (TAMR_U32)((int64_t)s->markers[0].curLen + delta);
  for (TAMR_U32 j = ender; j < s->count; ++j)
    if (s->markers[j].curPos >= base + end) s->markers[j].curPos = (TAMR_U32)((int64_t)s->markers[j].curPos + delta);

  // Written and phonetic words made equal.
  TAMR_U32 from = start;
  while (from < start + newLength && hlp_Class1(s->text[from])) ++from;
  const TAMR_U32 written = hlp_WrittenWords(s->text, from, start + newLength);
  const TAMR_U32 phonetic = hlp_PhoneticWords(transcription);
  TAMR_U32 stretchEnd = newEnd;
  if (phonetic > written) {
    const TAMR_U32 missing = phonetic - written;
    hlp_Trace(c, 5, "TYPE1 modification : insert %u dummy words (%u orthographic words, %u phonetic words)",
              (unsigned)missing, (unsigned)written, (unsigned)phonetic);
    const TAMR_U32 point = hlp_DummyPoint(c, s->text, start, start + newLength);
    if ((uint64_t)missing * kDummyBytes > 0x100000u) return KX_CLCML_ERR_INVALID_ARG;
    char *dummies = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)missing * kDummyBytes));
    if (dummies == nullptr) return hlp_NoMemory(c);
    for (TAMR_U32 k = 0; k < missing; ++k) tts_kx_cstdlib_memcpy(dummies + k * kDummyBytes, kDummyWord, kDummyBytes);
    e = hlp_Splice(c, s, point, point, dummies, missing * kDummyBytes);
    tts_kx_heap_Free(heap, dummies);
    if (e != 0) return e;
    const TAMR_U32 grown = missing * kDummyBytes;
    if (withBase) s->markers[0].curLen += grown;
    for (TAMR_U32 j = insertAt + 1; j < s->count; ++j)
      if (s->markers[j].curPos >= base + point) s->markers[j].curPos += grown;
    stretchEnd += grown;
  } else if (phonetic < written) {
    hlp_Trace(c, 5, "TYPE2 modification : hyphenate words (%u orthographic words, %u phonetic words)",
              (unsigned)written, (unsigned)phonetic);
    TAMR_U32 gaps = written - phonetic;
    TAMR_U32 i = start + newLength;
    while (i > from && hlp_Class1(s->text[i - 1])) --i;
    while (gaps != 0 && i > from) {
      while (i > from && !hlp_Class1(s->text[i - 1])) --i;  // back over a word
      if (i <= from) break;
      while (i > from && hlp_Class1(s->text[i - 1])) s->text[--i] = '-';  // its gap
      --gaps;
    }
  }

  // The text type in force again after the stretch.
  const char *tn = textType != nullptr ? textType : "normal";
  if ((e = hlp_Insert(c, s, ender, MARKER_SET_TN, base + stretchEnd,
                      hlp_Copy(c, tn, (TAMR_U32)tts_kx_cstdlib_strlen(tn), false))) != 0)
    return e;
  *inserted = 2;

  // Language changes of an "mpthree" stretch.
  TAMR_U32 phonFirstWord = 0;
  for (TAMR_U16 k = 0; k < fe->u16ChangeCount; ++k) {
    const ClcmlLanguageChange &ch = fe->changes[k];
    const TAMR_U32 w = ch.u16Word;
    const TAMR_U32 v = hlp_WordBegin(s->text, from, start + newLength, w);
    TAMR_U32 before = s->count;
    if (w > 0 && v > 0) {
      const TAMR_U32 at = hlp_FirstAtOrBeyond(s, phonIndex + 1, base + v - 1);
      if ((e = hlp_Insert(c, s, at, MARKER_SET_TN, base + v - 1, hlp_Copy(c, "normal", 6, false))) != 0) return e;
      if (at <= phonIndex) ++phonIndex;
    }
    const TAMR_U32 langAt = w > 0 ? hlp_FirstAtOrBeyond(s, phonIndex + 1, base + v) : phonIndex;
    if ((e = hlp_Insert(c, s, langAt, MARKER_SET_LANG, base + v,
                        hlp_Copy(c, ch.szLanguage, (TAMR_U32)tts_kx_cstdlib_strlen(ch.szLanguage), false))) != 0)
      return e;
    if (langAt <= phonIndex) ++phonIndex;
    if (w > 0 && w > phonFirstWord) {
      char *phon = s->markers[phonIndex].arg.str;
      char *sep = hlp_Separator(phon, w - phonFirstWord);
      if (sep != nullptr) {
        char *rest = hlp_Copy(c, sep + 1, (TAMR_U32)tts_kx_cstdlib_strlen(sep + 1), false);
        if (rest == nullptr) return hlp_NoMemory(c);
        sep[0] = kPhonEnd;
        sep[1] = '\0';
        if ((e = hlp_Insert(c, s, langAt + 1, MARKER_SET_PHON, base + v, rest)) != 0) return e;
        phonIndex = langAt + 1;
        phonFirstWord = w;
      }
    }
    // Count what landed before the ender: every insertion in this stretch did.
    *inserted += s->count - before;
  }
  return 0;
}
