// The DEPES phrasing method: the sentence is cut into normalisation
// regions (runs of words under WORD_USER_TN words of one domain, or of
// domains the "fecfg" aliases "phrasing_" + tag make one), the words of a
// region are laid out as two aligned layers (orthography and part of
// speech), the grammar module "phrasing" or "phrasing_" + domain rewrites
// them, and the boundary marks '#' (with an optional pause "[n]") it
// writes into the orthography layer become the silences after the words.
// The phrase records are then made from those silences.
//
// The layers are sized from the bytes they take: the separator before a
// word is the text's character there, which may take up to four bytes.
// Every write is bounded by the buffer.
#include "frontend/prosody/phrasing_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

constexpr const char *kNormal = "normal";
// Room the orthography layer keeps for the canonical conversion.
constexpr TAMR_U32 kCanonicalRoom = 128;
// Longest tag or domain that makes a "phrasing_" key of its own.
constexpr TAMR_U32 kAliasTagMax = 116;
// Longest module name.
constexpr TAMR_U32 kModuleMax = 127;
// Most characters of a "[n]" pause.
constexpr TAMR_U32 kPauseDigitsMax = 10;

// One layer under construction; a write that would not fit sets `full`
// and writes nothing.
struct Layer {
  char *p;
  TAMR_U32 size;  // bytes of the buffer, terminator included
  TAMR_U32 len;
  bool full;
  void Add(const char *text, TAMR_U32 n) {
    if (full || len + n + 1 > size) {
      full = true;
      return;
    }
    if (n != 0) tts_kx_cstdlib_memcpy(p + len, text, n);
    len += n;
    p[len] = 0;
  }
  void Repeat(char c, TAMR_U32 n) {
    for (TAMR_U32 i = 0; i < n; ++i) Add(&c, 1);
  }
};

// The character of the text right before byte `pos` (pos > 0) as its bytes.
TAMR_U32 hlp_CharBefore(const PhrasingSentence *s, TAMR_U32 pos, TAMR_U32 *start) {
  TAMR_U32 b = pos - 1;
  while (b > 0 && ((unsigned char)s->text[b] & 0xC0) == 0x80 && pos - b < 4) --b;
  *start = b;
  return pos - b;
}

TAMR_U32 hlp_Chars(const char *text, TAMR_U32 n) {
  TAMR_U32 chars = 0;
  for (TAMR_U32 i = 0; i < n; ++i) chars += ((unsigned char)text[i] & 0xC0) != 0x80 ? 1 : 0;
  return chars;
}

// The domain a WORD_USER_TN word opens: its tag, for "phon" the argument
// of the last SET_TN marker at or before its start.
TAMR_ERROR hlp_TnDomain(PhrasingSentence *s, TAMR_U16 rec, char *domain) {
  TAMR_U16 from = 0, to = 0;
  const char *tag = nullptr;
  TAMR_U32 length = 0;
  TAMR_ERROR e = phrasing_loc_Span(s, rec, &from, &to);
  if (e == 0) e = phrasing_loc_ReadText(s, rec, LD_W_TNTAG, &tag, &length);
  if (e != 0) return e;
  if (phrasing_loc_TextIs(tag, length, "phon")) {
    hlp_GetLastTnMarkerUpToPos(s, from, domain, PHRASING_DOMAIN_SIZE - 1);
  } else if (tag != nullptr) {
    phrasing_loc_Copy(domain, PHRASING_DOMAIN_SIZE, tag, length);
  } else {
    phrasing_loc_Copy(domain, PHRASING_DOMAIN_SIZE, kNormal, 6);
  }
  return 0;
}

// "fecfg" "phrasing_" + name: the number of values and the first one, cut
// at the field separator.
TAMR_ERROR hlp_Alias(const PhrasingObject *o, const char *name, TAMR_U16 *count, char *value, TAMR_U32 size) {
  char key[16 + kAliasTagMax];
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(name);
  const char *used = n > kAliasTagMax ? kNormal : name;
  tts_kx_cstdlib_memcpy(key, "phrasing_", 9);
  tts_kx_cstdlib_memcpy(key + 9, used, tts_kx_cstdlib_strlen(used) + 1);
  *count = 0;
  value[0] = 0;
  char **results = nullptr;
  uint8_t separator = 0;
  TAMR_U16 found = 0;
  const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &found, &separator);
  if (e != 0 || found == 0 || results == nullptr || results[0] == nullptr) return e;
  *count = found;
  TAMR_U32 len = 0;
  while (results[0][len] != 0 && (separator == 0 || (uint8_t)results[0][len] != separator)) ++len;
  phrasing_loc_Copy(value, size, results[0], len);
  return 0;
}

bool hlp_Joins(const char *tag, const char *domain, TAMR_U16 a, const char *aliasA, TAMR_U16 b, const char *aliasB) {
  if (tts_kx_cstdlib_strcmp(tag, domain) == 0) return true;
  if (a == 1 && b == 0) return tts_kx_cstdlib_strcmp(aliasA, domain) == 0;
  if (a == 0 && b == 1) return tts_kx_cstdlib_strcmp(aliasB, tag) == 0;
  return a == 1 && b == 1 && tts_kx_cstdlib_strcmp(aliasA, aliasB) == 0;
}

// The offset after the character at `at` (always past it).
TAMR_U32 hlp_Next(const char *text, TAMR_U32 at, TAMR_U32 len) {
  const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(text, at, len);
  return next > at ? next : at + 1;
}

// A boundary mark at *at of O1: '#' and an optional "[n]". *pause is n
// (0 without one); *at moves past the mark.
bool hlp_Mark(const char *o1, TAMR_U32 len, TAMR_U32 *at, TAMR_U32 *pause) {
  if (*at >= len || o1[*at] != '#') return false;
  ++*at;
  *pause = 0;
  if (*at >= len || o1[*at] != '[') return true;
  for (TAMR_U32 k = 1; k <= kPauseDigitsMax + 1 && *at + k < len; ++k) {
    if (o1[*at + k] != ']') continue;
    TAMR_U32 value = 0;
    for (TAMR_U32 i = *at + 1; i < *at + k; ++i) {
      if (o1[i] >= '0' && o1[i] <= '9' && value < 0xFFFF) value = value * 10 + (TAMR_U32)(o1[i] - '0');
    }
    *pause = value < 0xFFFF ? value : 0xFFFF;
    *at += k + 1;
    break;
  }
  return true;
}

struct Depes {
  PhrasingSentence *s;
  PhrasingObject *o;
  TAMR_U32 markerIndex;
  TAMR_U16 previous;  // the previous real word
};

// The INSERT_PAUSE markers before the word [from, to]: a running sum
// written, "external", to the previous real word after each.
TAMR_ERROR hlp_WalkPauses(Depes *d, TAMR_U16 from, TAMR_U16 to) {
  PhrasingSentence *s = d->s;
  const TAMR_U32 limit = to - from > 1 ? (TAMR_U32)to - 1 : to;
  TAMR_U16 sum = 0;
  for (; d->markerIndex < s->markerCount && phrasing_loc_RelPos(s, d->markerIndex) < limit; ++d->markerIndex) {
    if (s->markers[d->markerIndex].type != MARKER_INSERT_PAUSE) continue;
    sum = (TAMR_U16)(sum + (TAMR_U16)s->markers[d->markerIndex].arg.number);
    if (d->previous != 0) {
      const TAMR_ERROR e = phrasing_loc_SetExternal(s, d->previous, sum);
      if (e != 0) return e;
    }
  }
  return 0;
}

// The silence a boundary gives a word, unless its silence is external.
TAMR_ERROR hlp_Boundary(Depes *d, TAMR_U16 word, TAMR_U32 regionPause, TAMR_U32 markPause) {
  TAMR_U16 silence = 0;
  bool external = false;
  TAMR_ERROR e = hlp_ReadSildur(d->s, word, &silence, &external);
  if (e != 0 || external) return e;
  const TAMR_U32 pause = regionPause != 0 ? regionPause : markPause;
  return phrasing_loc_WriteU16(d->s, word, LD_W_SILDUR, (TAMR_U16)(pause > 0xFFFF ? 0xFFFF : pause));
}

// The size pass: the bytes each layer takes over the whole sentence.
TAMR_ERROR hlp_LayerSizes(PhrasingSentence *s, TAMR_U32 *size1, TAMR_U32 *size2) {
  TAMR_U32 sum1 = 1, sum2 = 1;
  bool first = true;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0;
      const char *tag = nullptr;
      TAMR_U32 tagLen = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      if (to < from) return KX_PHRASING_ERR_WORD_SPAN;
      if ((e = phrasing_loc_ReadText(s, rec, LD_W_POS, &tag, &tagLen)) != 0) break;
      const TAMR_U32 bytes = (TAMR_U32)(to - from);
      const TAMR_U32 wide = bytes > tagLen ? bytes : tagLen;
      sum1 += wide;
      sum2 += wide;
      if (!first) {
        TAMR_U32 start = 0;
        sum1 += from > 0 && from <= s->textLen ? hlp_CharBefore(s, from, &start) : 1;
        sum2 += 1;
      }
      first = false;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  *size1 = sum1 + kCanonicalRoom;
  *size2 = sum2;
  return e;
}

struct Region {
  char domain[PHRASING_DOMAIN_SIZE];
  TAMR_U16 start;   // the region cursor's FROMPOS
  TAMR_U16 end;
  TAMR_U32 pause;
  TAMR_U16 cursor;  // the first record of the region
};

// The region the WORD_USER_TN word `opener` opens, with the words after it
// whose domains join it.
TAMR_ERROR hlp_RegionExtent(Depes *d, TAMR_U16 opener, Region *r) {
  PhrasingSentence *s = d->s;
  TAMR_U16 from = 0;
  TAMR_ERROR e = hlp_TnDomain(s, opener, r->domain);
  if (e == 0) e = phrasing_loc_Span(s, opener, &from, &r->end);
  if (e != 0) return e;
  char tag[PHRASING_DOMAIN_SIZE], aliasA[PHRASING_DOMAIN_SIZE], aliasB[PHRASING_DOMAIN_SIZE];
  TAMR_U16 rec = opener;
  for (;;) {
    if ((e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec)) != 0 || rec == 0) return e;
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) return e;
    if (type != WORD_USER_TN) continue;
    TAMR_U16 a = 0, b = 0;
    if ((e = hlp_TnDomain(s, rec, tag)) != 0) return e;
    if ((e = hlp_Alias(d->o, tag, &a, aliasA, sizeof aliasA)) != 0) return e;
    if ((e = hlp_Alias(d->o, r->domain, &b, aliasB, sizeof aliasB)) != 0) return e;
    if (!hlp_Joins(tag, r->domain, a, aliasA, b, aliasB)) return 0;
    TAMR_U16 wFrom = 0, wTo = 0;
    if ((e = phrasing_loc_Span(s, rec, &wFrom, &wTo)) != 0) return e;
    r->end = wTo;
  }
}

// "tnpausedur" + domain (0 when missing); in a spelled domain the last
// SET_SPELL_PAUSE before the region end replaces it.
void hlp_RegionPause(const PhrasingSentence *s, Region *r) {
  bool found = false;
  const TAMR_U32 value = hlp_GetDomainPauseDur(s, r->domain, &found);
  r->pause = found ? value : 0;
  if (!phrasing_loc_IsSpell(r->domain)) return;
  for (TAMR_U32 i = 0; i < s->markerCount && phrasing_loc_RelPos(s, i) < r->end; ++i) {
    if (s->markers[i].type == MARKER_SET_SPELL_PAUSE) r->pause = (TAMR_U32)s->markers[i].arg.number;
  }
}

// Lays out the region's words in the two layers.
TAMR_ERROR hlp_FillLayers(Depes *d, const Region &r, Layer *l1, Layer *l2) {
  PhrasingSentence *s = d->s;
  bool first = true;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = r.cursor; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
    if (from >= r.end) break;
    if (phrasing_loc_IsRealWord(type)) {
      if (to < from) return KX_PHRASING_ERR_WORD_SPAN;
      const char *tag = nullptr;
      TAMR_U32 tagLen = 0;
      if ((e = phrasing_loc_ReadText(s, rec, LD_W_POS, &tag, &tagLen)) != 0) break;
      const TAMR_U32 end = to < s->textLen ? to : s->textLen;
      const TAMR_U32 bytes = from < end ? end - from : 0;
      if (!first) {
        TAMR_U32 start = 0;
        if (from > 0 && from <= s->textLen) {
          const TAMR_U32 n = hlp_CharBefore(s, from, &start);
          l1->Add(s->text + start, n);
        } else {
          l1->Add(" ", 1);
        }
        l2->Add(" ", 1);
      }
      first = false;
      if (bytes != 0) l1->Add(s->text + from, bytes);
      if (tag != nullptr) l2->Add(tag, tagLen);
      if (bytes < tagLen) l1->Repeat('~', tagLen - bytes);
      const TAMR_U32 chars = bytes != 0 ? hlp_Chars(s->text + from, bytes) : 0;
      if (tagLen < chars) l2->Repeat('~', chars - tagLen);
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  // The size pass counted every byte written.
  if (e == 0 && (l1->full || l2->full)) e = phrasing_loc_NoMemory(d->o);
  return e;
}

// Layer `n` as the service hands it out (its bytes end at the count, not
// at a terminator), copied and terminated; *text is freed by the caller.
TAMR_ERROR hlp_GetLayer(PhrasingObject *o, TAMR_U16 n, char **text, TAMR_U32 *len) {
  *text = nullptr;
  *len = 0;
  char *p = nullptr;
  TAMR_S16 count = 0;
  const TAMR_ERROR e = o->depes->pfGetLayerUtf8(o->hDepes, n, &p, &count);
  if (e != 0) return e;
  const TAMR_U32 bytes = p != nullptr && count > 0 ? (TAMR_U32)count : 0;
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, bytes + 1));
  if (copy == nullptr) return phrasing_loc_NoMemory(o);
  if (bytes != 0) tts_kx_cstdlib_memcpy(copy, p, bytes);
  copy[bytes] = 0;
  *text = copy;
  *len = bytes;
  return 0;
}

// A statement that turns out not to be a question: the last '?' becomes
// '.', unless it opens the text or follows a blank.
void hlp_QuestionToStatement(PhrasingSentence *s) {
  char *text = const_cast<char *>(s->text);
  for (TAMR_U32 i = s->textLen; i > 0; --i) {
    if (text[i - 1] != '?') continue;
    if (i - 1 != 0 && text[i - 2] != ' ') text[i - 1] = '.';
    return;
  }
}

// Silences from O1 for the region's words.
TAMR_ERROR hlp_ReadBoundaries(Depes *d, const Region &r, const char *o1, TAMR_U32 len) {
  PhrasingSentence *s = d->s;
  TAMR_U32 at = 0, pause = 0;
  if (hlp_Mark(o1, len, &at, &pause)) {
    // A boundary before the region: the pause after the word before it.
    TAMR_U16 before = 0;
    TAMR_ERROR e = 0;
    for (TAMR_U16 rec = r.cursor; e == 0;) {
      if ((e = s->o->ld->LD_prevInSent(s->hDb, rec, &rec)) != 0 || rec == 0) break;
      TAMR_U32 type = 0;
      if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
      if (phrasing_loc_IsRealWord(type)) {
        before = rec;
        break;
      }
    }
    if (e == 0 && before != 0) e = hlp_Boundary(d, before, r.pause, pause);
    if (e != 0) return e;
  }
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = r.cursor; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    TAMR_U16 from = 0, to = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
    if (from >= r.end) break;
    if (phrasing_loc_IsRealWord(type)) {
      // The word's characters, then the marks and separators up to the
      // next word's text: a '#' among them is a boundary after the word.
      const TAMR_U32 end = to < s->textLen ? to : s->textLen;
      TAMR_U32 chars = from < end ? hlp_Chars(s->text + from, end - from) : 0;
      bool boundary = false, separator = false;
      TAMR_U32 markPause = 0;
      while (at < len) {
        TAMR_U32 p = 0;
        if (hlp_Mark(o1, len, &at, &p)) {
          if (!boundary) markPause = p;
          boundary = true;
        } else if (chars > 0) {
          at = hlp_Next(o1, at, len);
          --chars;
        } else if (o1[at] == '~' || o1[at] == '_' || o1[at] == ' ' || o1[at] == ']') {
          separator = separator || o1[at] != '~';
          ++at;
        } else if (!separator) {
          // The separator character the layer put before the next word.
          at = hlp_Next(o1, at, len);
          separator = true;
        } else {
          break;
        }
      }
      if (boundary) {
        e = hlp_Boundary(d, rec, r.pause, markPause);
      } else {
        TAMR_U16 silence = 0;
        if ((e = phrasing_loc_ReadU16(s, rec, LD_W_SILDUR, &silence)) == 0 && silence == 0)
          e = phrasing_loc_WriteU16(s, rec, LD_W_SILDUR, 0);
      }
      if (e == 0) e = hlp_WalkPauses(d, from, to);
      if (e != 0) break;
      d->previous = rec;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  return e;
}

// One region opened by `opener`: layers, grammar, silences; *next is the
// first record at or beyond the region's end.
TAMR_ERROR hlp_Region(Depes *d, TAMR_U16 opener, TAMR_U16 cursor, TAMR_U32 size1, TAMR_U32 size2, TAMR_U16 *next) {
  PhrasingSentence *s = d->s;
  PhrasingObject *o = d->o;
  Region r{};
  r.cursor = cursor;
  TAMR_U16 dummy = 0;
  TAMR_ERROR e = phrasing_loc_Span(s, cursor, &r.start, &dummy);
  if (e == 0) e = hlp_RegionExtent(d, opener, &r);
  if (e != 0) return e;
  hlp_RegionPause(s, &r);

  Layer l1{o->depesL1, size1, 0, false}, l2{o->depesL2, size2, 0, false};
  l1.p[0] = 0;
  l2.p[0] = 0;
  if ((e = hlp_FillLayers(d, r, &l1, &l2)) != 0) return e;
  if ((e = o->dct->ConvertToCanonicalTokenUtf(o->hDct, r.domain, l1.p, l1.size)) != 0) return e;
  l1.len = (TAMR_U32)tts_kx_cstdlib_strlen(l1.p);
  KxLog *log = o->rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoFePhrasing, 5, 0, "%s L1: %s", "phrasing", l1.p);
  tts_kx_log_OutText(log, &tts_kx_modInfoFePhrasing, 5, 0, "%s L2: %s", "phrasing", l2.p);
  if ((e = o->depes->pfSetLayerUtf8(o->hDepes, 0, l1.p, l1.len)) != 0) return e;
  if ((e = o->depes->pfSetLayerUtf8(o->hDepes, 1, l2.p, l2.len)) != 0) return e;

  char module[kModuleMax + 1];
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(r.domain);
  if (tts_kx_cstdlib_strcmp(r.domain, kNormal) != 0 && 9 + n <= kModuleMax) {
    tts_kx_cstdlib_memcpy(module, "phrasing_", 9);
    tts_kx_cstdlib_memcpy(module + 9, r.domain, n + 1);
  } else {
    phrasing_loc_Copy(module, sizeof module, "phrasing", 8);
  }
  if (o->depes->pfExecModule(o->hDepes, module) != 0 && tts_kx_cstdlib_strcmp(module, "phrasing") != 0) {
    // The general module stands in; a grammar without it leaves the layers as they are.
    (void)o->depes->pfExecModule(o->hDepes, "phrasing");
  }
  char *o1 = nullptr, *o3 = nullptr;
  TAMR_U32 len1 = 0, len3 = 0;
  e = hlp_GetLayer(o, 0, &o1, &len1);
  if (e == 0) e = hlp_GetLayer(o, 2, &o3, &len3);
  if (e == 0) {
    tts_kx_log_OutText(log, &tts_kx_modInfoFePhrasing, 5, 0, "%s O1: %s", "phrasing", o1);
    tts_kx_log_OutText(log, &tts_kx_modInfoFePhrasing, 5, 0, "%s O3: %s", "phrasing", o3);
    if (r.start == 0 && tts_kx_cstdlib_memchr(o3, 'W', len3) != nullptr) hlp_QuestionToStatement(s);
    e = hlp_ReadBoundaries(d, r, o1, len1);
  }
  tts_kx_heap_Free(o->rsrc->pHeap, o1);
  tts_kx_heap_Free(o->rsrc->pHeap, o3);
  if (e != 0) return e;

  // The region cursor: the first record at or beyond the region's end,
  // looked for after the opening word so that the walk always moves on.
  *next = 0;
  for (TAMR_U16 rec = opener;;) {
    if ((e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec)) != 0 || rec == 0) return e;
    TAMR_U16 from = 0, to = 0;
    if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) return e;
    if (from >= r.end) {
      *next = rec;
      return 0;
    }
  }
}

TAMR_ERROR hlp_Walk(Depes *d, TAMR_U32 size1, TAMR_U32 size2) {
  PhrasingSentence *s = d->s;
  TAMR_U16 cursor = s->first, lastOpener = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      TAMR_U16 from = 0, to = 0;
      TAMR_U16 set = 0;
      if ((e = phrasing_loc_Span(s, rec, &from, &to)) != 0) break;
      if ((e = hlp_WalkPauses(d, from, to)) != 0) break;
      if ((e = s->o->ld->LD_enquireField(s->hDb, rec, LD_W_SILDUR, &set)) != 0) break;
      if (set == 0 && (e = phrasing_loc_WriteU16(s, rec, LD_W_SILDUR, 0)) != 0) break;
      d->previous = rec;
    } else if (type == WORD_USER_TN && rec != lastOpener) {
      lastOpener = rec;
      TAMR_U16 next = 0;
      if ((e = hlp_Region(d, rec, cursor, size1, size2, &next)) != 0) break;
      cursor = next;
      rec = next;
      continue;
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  return e;
}

void hlp_FreeLayers(PhrasingObject *o) {
  tts_kx_heap_Free(o->rsrc->pHeap, o->depesL1);
  tts_kx_heap_Free(o->rsrc->pHeap, o->depesL2);
  o->depesL1 = nullptr;
  o->depesL2 = nullptr;
}

}  // namespace

TAMR_ERROR fe_phrasing_Process_Depes(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  PhrasingSentence s;
  TAMR_ERROR e = phrasing_loc_ReadSentence(o, hDb, &s);
  if (e != 0 || s.text == nullptr) return e;
  TAMR_U32 size1 = 0, size2 = 0;
  if ((e = hlp_LayerSizes(&s, &size1, &size2)) != 0) return e;
  o->depesL1 = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, size1));
  o->depesL2 = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, size2));
  if (o->depesL1 == nullptr || o->depesL2 == nullptr) {
    hlp_FreeLayers(o);
    return phrasing_loc_NoMemory(o);
  }
  Depes d{&s, o, 0, 0};
  e = hlp_Walk(&d, size1, size2);
  hlp_FreeLayers(o);
  return e != 0 ? e : hlp_InsertWordPhraseBoundaries(&s);
}
