// Output of the word parser's portions: phonetic input with orthography,
// marker post-processing, NLU markers and the write of text and markers.
#include "frontend/lingdb/preprocessing/pp_wordout.h"

#include <stdint.h>

#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"
#include "streams/markerutil.h"

namespace {

constexpr TAMR_U32 kMrk = sizeof(IntMarkerT);
constexpr const char *kTextType = "text/plain;charset=utf-8";
constexpr TAMR_U32 kTraceLevel = 5;

KxLog *hlp_Log(const wordpar *p) { return p->rsrc != nullptr ? p->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(const wordpar *p) { return p->rsrc->pHeap; }

void hlp_Trace(const wordpar *p, const char *text) {
  if (p->traceFlag) tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, kTraceLevel, 0, "%s", text);
}

TAMR_U32 hlp_Len(const DatacBlockView *v) { return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity; }
IntMarkerT *hlp_M(const DatacBlockView *v) { return static_cast<IntMarkerT *>(v->pBuffer); }
char *hlp_T(const DatacBlockView *v) { return static_cast<char *>(v->pBuffer); }

TAMR_ERROR hlp_Block(wordpar *p, TAMR_U16 id, DatacBlockView **v) {
  *v = nullptr;
  if (p->container == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  return tts_kx_datac_RequestBlock(p->container, id, 1, v);
}

// A portion that would outgrow a 16-bit block is refused as a whole.
TAMR_ERROR hlp_Refuse(wordpar *p, const char *what, uint64_t need, TAMR_U32 limit) {
  tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, 1, 0,
                     "[WORDPAR] %s would need %llu elements, more than the block's %u: portion refused", what,
                     (unsigned long long)need, (unsigned)limit);
  return KX_WORDPAR_ERR_FAILED;
}

// Room for `count` elements in a block (its view's buffer may move).
TAMR_ERROR hlp_Room(wordpar *p, TAMR_U16 id, uint64_t count, TAMR_U32 limit, const char *what, DatacBlockView **v) {
  if (count > limit) return hlp_Refuse(p, what, count, limit);
  if (count == 0) count = 1;
  return tts_kx_datac_RequestBlock(p->container, id, (TAMR_U16)count, v);
}

TAMR_ERROR hlp_InsertMarker(wordpar *p, DatacBlockView *mv, TAMR_U32 index, const IntMarkerT &marker) {
  const IntMarkerT copy = marker;  // `marker` may live in the block
  const TAMR_U32 n = hlp_Len(mv);
  DatacBlockView *v = nullptr;
  const TAMR_ERROR e = hlp_Room(p, WORDPAR_MARKER_BLOCK, (uint64_t)n + 1, KX_WORDPAR_MAX_MARKERS, "the markers", &v);
  if (e != 0) return e;
  IntMarkerT *m = hlp_M(v);
  if (index > n) index = n;
  tts_kx_cstdlib_memmove(&m[index + 1], &m[index], (size_t)(n - index) * kMrk);
  m[index] = copy;
  v->u16Length = (TAMR_U16)(n + 1);
  return 0;
}

void hlp_RemoveMarker(wordpar *p, DatacBlockView *mv, TAMR_U32 index) {
  const TAMR_U32 n = hlp_Len(mv);
  if (index >= n) return;
  IntMarkerT *m = hlp_M(mv);
  tts_kx_heap_Free(hlp_Heap(p), m[index].ext);
  tts_kx_cstdlib_memmove(&m[index], &m[index + 1], (size_t)(n - index - 1) * kMrk);
  mv->u16Length = (TAMR_U16)(n - 1);
}

// Replaces text[start, end) by `size` bytes the caller fills at *at; the
// text stays terminated.
TAMR_ERROR hlp_ReplaceText(wordpar *p, DatacBlockView *tv, TAMR_U32 start, TAMR_U32 end, TAMR_U32 size, char **at) {
  const TAMR_U32 len = hlp_Len(tv);
  const uint64_t total = (uint64_t)len - (end - start) + size;
  DatacBlockView *v = nullptr;
  const TAMR_ERROR e = hlp_Room(p, WORDPAR_TEXT_BLOCK, total + 1, KX_WORDPAR_MAX_TEXT + 1, "the text", &v);
  if (e != 0) return e;
  char *t = hlp_T(v);
  tts_kx_cstdlib_memmove(t + start + size, t + end, len - end);
  t[total] = 0;
  v->u16Length = (TAMR_U16)total;
  *at = t + start;
  return 0;
}

// Appends `n` bytes and a NUL to the argument pool; *offset gets their place.
TAMR_ERROR hlp_PoolAppend(wordpar *p, const char *s, TAMR_U32 n, TAMR_U32 *offset) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, WORDPAR_POOL_BLOCK, &v);
  if (e != 0) return e;
  const TAMR_U32 at = hlp_Len(v);
  e = hlp_Room(p, WORDPAR_POOL_BLOCK, (uint64_t)at + n + 1, KX_WORDPAR_MAX_POOL + 1, "the argument strings", &v);
  if (e != 0) return e;
  char *pool = hlp_T(v);
  tts_kx_cstdlib_memcpy(pool + at, s, n);
  pool[at + n] = 0;
  v->u16Length = (TAMR_U16)(at + n + 1);
  *offset = at;
  return 0;
}

// The place of a NUL-terminated string in the pool, appending it when it
// is not there.
TAMR_ERROR hlp_PoolString(wordpar *p, const char *s, TAMR_U32 *offset) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, WORDPAR_POOL_BLOCK, &v);
  if (e != 0) return e;
  const char *pool = hlp_T(v);
  const TAMR_U32 len = hlp_Len(v);
  const size_t n = tts_kx_cstdlib_strlen(s);
  for (TAMR_U32 at = 0; at < len;) {
    const void *nul = tts_kx_cstdlib_memchr(pool + at, 0, len - at);
    if (nul == nullptr) break;
    const TAMR_U32 end = (TAMR_U32)(static_cast<const char *>(nul) - pool);
    if (end - at == n && tts_kx_cstdlib_memcmp(pool + at, s, n) == 0) {
      *offset = at;
      return 0;
    }
    at = end + 1;
  }
  return hlp_PoolAppend(p, s, (TAMR_U32)n, offset);
}

bool hlp_InClass(int cls, const char *text, TAMR_U32 pos, TAMR_U32 len) {
  return pos < len && tts_kx_utf8_BelongsToSet(cls, text, pos, len) != 0;
}

TAMR_U32 hlp_NextChar(const char *text, TAMR_U32 pos, TAMR_U32 len) {
  TAMR_U32 q = pos + 1;
  while (q < len && ((unsigned char)text[q] & 0xC0) == 0x80) ++q;
  return q;
}

TAMR_U32 hlp_PrevChar(const char *text, TAMR_U32 pos, TAMR_U32 low) {
  TAMR_U32 q = pos - 1;
  while (q > low && ((unsigned char)text[q] & 0xC0) == 0x80) --q;
  return q;
}

// [*s, *e) without the characters of class `cls` at both ends.
void hlp_Trim(int cls, const char *text, TAMR_U32 *s, TAMR_U32 *e) {
  while (*s < *e && hlp_InClass(cls, text, *s, *e)) *s = hlp_NextChar(text, *s, *e);
  while (*e > *s) {
    const TAMR_U32 q = hlp_PrevChar(text, *e, *s);
    if (!hlp_InClass(cls, text, q, *e)) break;
    *e = q;
  }
}

// Runs of characters outside class `cls`.
TAMR_U32 hlp_CountRuns(int cls, const char *text, TAMR_U32 len) {
  TAMR_U32 runs = 0;
  bool inRun = false;
  for (TAMR_U32 i = 0; i < len; i = hlp_NextChar(text, i, len)) {
    const bool blank = hlp_InClass(cls, text, i, len);
    if (!blank && !inRun) ++runs;
    inRun = !blank;
  }
  return runs;
}

// Joins the last `join` gaps between the words of `text` with '-' (one per
// blank character); returns the new length.
TAMR_U32 hlp_JoinGaps(char *text, TAMR_U32 len, TAMR_U32 gaps, TAMR_U32 join) {
  TAMR_U32 w = 0, gap = 0;
  bool inGap = false;
  for (TAMR_U32 i = 0; i < len;) {
    const TAMR_U32 next = hlp_NextChar(text, i, len);
    const bool blank = hlp_InClass(KX_CHARCLASS_BLANK_NORM, text, i, len);
    if (blank && !inGap) ++gap;
    inGap = blank;
    if (blank && gap > gaps - join) {
      text[w++] = '-';
    } else {
      for (TAMR_U32 k = i; k < next; ++k) text[w++] = text[k];
    }
    i = next;
  }
  text[w] = 0;
  return w;
}

// Bytes from `at` to the next blank or the end of the text.
TAMR_U32 hlp_WordLength(const char *text, TAMR_U32 len, TAMR_U32 at) {
  TAMR_U32 e = at;
  while (e < len && !hlp_InClass(KX_CHARCLASS_BLANK, text, e, len)) e = hlp_NextChar(text, e, len);
  return e > at ? e - at : 0;
}

struct Portion {
  DatacBlockView *text;
  DatacBlockView *markers;
  TAMR_U32 base;  // the SYNC marker's current position
  TAMR_U32 Len() const { return hlp_Len(text); }
  IntMarkerT *M() const { return hlp_M(markers); }
  TAMR_U32 N() const { return hlp_Len(markers); }
  // Offset of a marker in the text, kept inside it.
  TAMR_U32 Off(const IntMarkerT &m) const {
    const TAMR_U32 o = m.curPos > base ? m.curPos - base : 0;
    return o < Len() ? o : Len();
  }
  void SetOff(IntMarkerT &m, int64_t off) const { m.curPos = base + (TAMR_U32)(off < 0 ? 0 : off); }
};

bool hlp_IsToi(const IntMarkerT &m) { return m.type == MARKER_SET_TYPE_OF_INPUT; }

// A word that takes the place of another covers its input bytes too.
void hlp_ExtendReference(IntMarkerT *word, const IntMarkerT &gone) {
  const uint64_t end = (uint64_t)gone.refPos + gone.refLen;
  if (end > (uint64_t)word->refPos + word->refLen && end > word->refPos)
    word->refLen = end - word->refPos > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)(end - word->refPos);
}

// Markers from `from` on, except `keep`, at or after `at` move one byte on
// for a space inserted there.
void hlp_MoveForSpace(Portion &pt, TAMR_U32 at, TAMR_U32 keep) {
  IntMarkerT *m = pt.M();
  for (TAMR_U32 j = 1, n = pt.N(); j < n; ++j) {
    if (j == keep || pt.Off(m[j]) < at) continue;
    ++m[j].curPos;
  }
}

// The word glued to phonetic input at offset `at` (where a space now
// parts them) ends there; the input's first word gets a word of its own
// when none stands at the marker, after the space. The word's input bytes
// after the marker's escape sequence go to the new word. Inserts at most
// one marker, right after marker `i` (*inserted tells).
TAMR_ERROR hlp_SplitGluedWord(wordpar *p, Portion &pt, TAMR_U32 i, TAMR_U32 at, bool *inserted) {
  *inserted = false;
  IntMarkerT *m = pt.M();
  TAMR_U32 glued = 0;
  bool haveWord = false;
  for (TAMR_U32 j = 1, n = pt.N(); j < n; ++j) {
    if (m[j].type != MARKER_WORD) continue;
    const TAMR_U32 o = pt.Off(m[j]);
    if (o == at + 1) haveWord = true;
    if (o < at && o + m[j].curLen > at && glued == 0) glued = j;
  }
  if (glued == 0) return 0;
  IntMarkerT w = m[glued];
  const IntMarkerT &marker = m[i];
  const uint64_t refEnd = (uint64_t)w.refPos + w.refLen;
  const uint64_t inputAt = (uint64_t)marker.refPos + marker.refLen;
  const TAMR_U32 rest = w.curLen - (at - pt.Off(w));
  m[glued].curLen = at - pt.Off(w);
  m[glued].refLen = marker.refPos > w.refPos ? marker.refPos - w.refPos : 0;
  if (m[glued].refLen > w.refLen) m[glued].refLen = w.refLen;
  if (haveWord) return 0;
  pt.SetOff(w, at + 1);
  w.curLen = rest;
  w.refPos = inputAt > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)inputAt;
  w.refLen = refEnd > inputAt ? (TAMR_U32)(refEnd - inputAt) : 0;
  const TAMR_ERROR e = hlp_InsertMarker(p, pt.markers, i + 1, w);
  *inserted = e == 0;
  return e;
}

// Phonetic input marker `i` with its orthography `x` (owned here): the
// region's text becomes the orthography. *resume gets where the walk goes
// on.
TAMR_ERROR hlp_PhoneticInput(wordpar *p, Portion &pt, TAMR_U32 i, char *x, TAMR_U32 *lastTn, bool *haveTn,
                             TAMR_U32 *resume) {
  IntMarkerT *m = pt.M();
  TAMR_U32 n = pt.N();
  const TAMR_U32 start = pt.Off(m[i]);
  TAMR_U32 closing = n;
  for (TAMR_U32 j = i + 1; j < n && closing == n; ++j)
    if (hlp_IsToi(m[j])) closing = j;
  TAMR_U32 end = closing < n ? pt.Off(m[closing]) : pt.Len();
  if (end < start) end = start;

  // The phonemes into a SET_PHON marker.
  bool phon = false;
  TAMR_U32 phonWords = 0;
  if (m[i].extValue != 0) {
    const char *text = hlp_T(pt.text);
    phonWords = tts_kx_wordpar_CountPhonWords(text + start, end - start);
    if (phonWords > 0) {
      TAMR_U32 s = start, e = end;
      hlp_Trim(KX_CHARCLASS_BLANK, text, &s, &e);
      TAMR_U32 offset = 0;
      const TAMR_ERROR r = hlp_PoolAppend(p, text + s, e - s, &offset);
      if (r != 0) return r;
      m = pt.M();
      m[i].type = MARKER_SET_PHON;
      m[i].arg.number = offset;
      phon = true;
    }
  }

  // The orthography, its words matched to the phonetic ones.
  TAMR_U32 xs = 0, xe = (TAMR_U32)tts_kx_cstdlib_strlen(x);
  hlp_Trim(KX_CHARCLASS_BLANK_NORM, x, &xs, &xe);
  char *orth = x + xs;
  TAMR_U32 orthLen = xe - xs;
  orth[orthLen] = 0;
  const TAMR_U32 orthWords = hlp_CountRuns(KX_CHARCLASS_BLANK_NORM, orth, orthLen);
  TAMR_U32 pad = 0, join = 0;
  if (phon && orthWords != phonWords) {
    if (orthWords < phonWords)
      pad = phonWords - orthWords;
    else
      join = orthWords - phonWords;
  }
  if (join > 0) orthLen = hlp_JoinGaps(orth, orthLen, orthWords - 1, join);
  const uint64_t size = (uint64_t)orthLen + (uint64_t)pad * KX_WORDPAR_PLACEHOLDER_LEN;
  if (size > KX_WORDPAR_MAX_TEXT) return hlp_Refuse(p, "the orthography", size, KX_WORDPAR_MAX_TEXT);
  char *at = nullptr;
  TAMR_ERROR e = hlp_ReplaceText(p, pt.text, start, end, (TAMR_U32)size, &at);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(at, orth, orthLen);
  for (TAMR_U32 k = 0; k < pad; ++k)
    tts_kx_cstdlib_memcpy(at + orthLen + k * KX_WORDPAR_PLACEHOLDER_LEN, p->placeholder, KX_WORDPAR_PLACEHOLDER_LEN);

  // Markers after the marker follow the text. A word that reaches into
  // the region from its start or before (one glued to the input, listed
  // before the marker, included) ends where the region's text now ends.
  const int64_t change = (int64_t)size - (int64_t)(end - start);
  const TAMR_U32 newEnd = start + (TAMR_U32)size;
  m = pt.M();
  for (TAMR_U32 j = 1; j < n; ++j) {
    const int64_t o = m[j].curPos > pt.base ? (int64_t)m[j].curPos - pt.base : 0;
    if (j > i && o > start && o < end) {
      pt.SetOff(m[j], start);
    } else if (j > i && o >= end) {
      pt.SetOff(m[j], o + change);
    } else if (j != i && o <= start && m[j].type == MARKER_WORD && o + m[j].curLen > start) {
      const int64_t wordEnd = o + m[j].curLen >= end ? o + m[j].curLen + change : (int64_t)newEnd;
      m[j].curLen = wordEnd > o ? (TAMR_U32)(wordEnd - o) : 0;
    }
  }
  m[0].curLen = pt.Len();

  if (!phon) {
    // The orthography alone: the word there spans its first word, and the
    // marker goes with the words that stood inside the region.
    const TAMR_U32 at0 = pt.Off(m[i]);
    TAMR_U32 first = 0;
    for (TAMR_U32 j = 1; j < pt.N();) {
      IntMarkerT &w = pt.M()[j];
      if (w.type != MARKER_WORD || pt.Off(w) != at0 || j == i) {
        ++j;
        continue;
      }
      if (first == 0) {
        w.curLen = at0 < pt.Len() ? hlp_WordLength(hlp_T(pt.text), pt.Len(), at0) : 0;
        first = j++;
      } else {
        hlp_ExtendReference(&pt.M()[first], w);
        hlp_RemoveMarker(p, pt.markers, j);
        if (j < i) --i;
      }
    }
    hlp_RemoveMarker(p, pt.markers, i);
    *resume = i;
    return 0;
  }

  // A SET_TN marker after the inserted text restores the reading.
  TAMR_U32 tn = pt.N();
  for (TAMR_U32 j = i + 1; j < pt.N() && tn == pt.N(); ++j)
    if (pt.M()[j].type == MARKER_SET_TN && pt.Off(pt.M()[j]) == newEnd) tn = j;
  if (tn == pt.N()) {
    IntMarkerT t{};
    if (closing < pt.N()) {
      t = pt.M()[closing];
    } else {
      t = pt.M()[pt.N() - 1];
      t.refPos += t.refLen;
    }
    t.type = MARKER_SET_TN;
    t.refLen = t.curLen = 0;
    pt.SetOff(t, newEnd);
    t.ext = nullptr;
    t.extValue = 0;
    t.offsets = nullptr;
    t.offsetCount = 0;
    if (*haveTn) {
      t.arg.number = *lastTn;
    } else {
      TAMR_U32 normal = 0;
      e = hlp_PoolString(p, "normal", &normal);
      if (e != 0) return e;
      t.arg.number = normal;
    }
    tn = closing < pt.N() ? closing : pt.N();
    e = hlp_InsertMarker(p, pt.markers, tn, t);
    if (e != 0) return e;
  }

  // Blanks around the input, so that its words stand apart.
  TAMR_U32 mo = pt.Off(pt.M()[i]);
  if (mo > 0 && hlp_T(pt.text)[mo - 1] != ' ') {
    e = hlp_ReplaceText(p, pt.text, mo, mo, 1, &at);
    if (e != 0) return e;
    *at = ' ';
    IntMarkerT *mm = pt.M();
    // A SET_TN marker listed before the input stays with the word before
    // it; one that came from inside the region moves with the input, so
    // that the markers stay in order.
    for (TAMR_U32 j = 1, nn = pt.N(); j < nn; ++j)
      if (pt.Off(mm[j]) >= mo && !(j < i && mm[j].type == MARKER_SET_TN && pt.Off(mm[j]) == mo)) ++mm[j].curPos;
    ++mm[0].curLen;
    bool inserted = false;
    e = hlp_SplitGluedWord(p, pt, i, mo, &inserted);
    if (e != 0) return e;
    if (inserted && tn > i) ++tn;
    ++mo;
  }
  const TAMR_U32 to = pt.Off(pt.M()[tn]);
  const char *text = hlp_T(pt.text);
  if (to < pt.Len() && text[to] != ' ' && (to == 0 || text[to - 1] != ' ')) {
    e = hlp_ReplaceText(p, pt.text, to, to, 1, &at);
    if (e != 0) return e;
    *at = ' ';
    hlp_MoveForSpace(pt, to, tn);
    ++pt.M()[0].curLen;
  }

  // One WORD marker for the input: its first word, over the input bytes of
  // all its words.
  const TAMR_U32 tnOff = pt.Off(pt.M()[tn]);
  TAMR_U32 first = 0;
  for (TAMR_U32 j = 1; j < pt.N();) {
    IntMarkerT &w = pt.M()[j];
    const TAMR_U32 o = pt.Off(w);
    if (w.type != MARKER_WORD || o < mo || (o >= tnOff && !(first == 0 && o == mo))) {
      ++j;
      continue;
    }
    if (first == 0 && o == mo) {
      w.curLen = hlp_WordLength(hlp_T(pt.text), pt.Len(), mo);
      first = j++;
    } else {
      if (first != 0) hlp_ExtendReference(&pt.M()[first], w);
      hlp_RemoveMarker(p, pt.markers, j);
      if (j < tn) --tn;
      if (first > j) --first;
    }
  }
  *resume = tn;
  return 0;
}

// Phonetic input with orthography, in marker order.
TAMR_ERROR hlp_HandleExtendedToi(wordpar *p, Portion &pt) {
  TAMR_U32 lastTn = 0;
  bool haveTn = false;
  for (TAMR_U32 i = 1; i < pt.N();) {
    IntMarkerT &m = pt.M()[i];
    if (m.type == MARKER_SET_TN) {
      lastTn = (TAMR_U32)m.arg.number;
      haveTn = true;
    }
    if (!(hlp_IsToi(m) && (TAMR_U32)m.arg.number == KX_TOI_WZP && m.ext != nullptr)) {
      ++i;
      continue;
    }
    char *x = m.ext;
    m.ext = nullptr;
    TAMR_U32 resume = i + 1;
    const TAMR_ERROR e = hlp_PhoneticInput(p, pt, i, x, &lastTn, &haveTn, &resume);
    tts_kx_heap_Free(hlp_Heap(p), x);
    if (e != 0) return e;
    i = resume;
  }
  return 0;
}

void hlp_FreeExtensions(wordpar *p, DatacBlockView *mv) {
  IntMarkerT *m = hlp_M(mv);
  for (TAMR_U32 i = 0, n = hlp_Len(mv); i < n; ++i) {
    tts_kx_heap_Free(hlp_Heap(p), m[i].ext);
    m[i].ext = nullptr;
  }
}

// Pool offsets become pointers; an offset without its string gives null.
void hlp_StringsToPointers(DatacBlockView *mv, DatacBlockView *pool) {
  IntMarkerT *m = hlp_M(mv);
  char *s = hlp_T(pool);
  const TAMR_U32 len = hlp_Len(pool);
  for (TAMR_U32 i = 0, n = hlp_Len(mv); i < n; ++i) {
    if (!tts_kx_marker_HasStringArg(m[i].type)) continue;
    const uint64_t at = m[i].arg.number;
    const bool found = s != nullptr && at < len && tts_kx_cstdlib_memchr(s + at, 0, len - (TAMR_U32)at) != nullptr;
    m[i].arg.str = found ? s + at : nullptr;
  }
}

const char *hlp_Arg(const IntMarkerT &m) { return m.arg.str != nullptr ? m.arg.str : ""; }

}  // namespace

TAMR_U32 tts_kx_wordpar_CountPhonWords(const char *text, TAMR_U32 length) {
  if (text == nullptr) return 0;
  const void *stop = tts_kx_cstdlib_memchr(text, 0x12, length);
  if (stop != nullptr) length = (TAMR_U32)(static_cast<const char *>(stop) - text);
  if (length > 0xFFFFu) length = 0xFFFFu;
  const int n = tts_kx_utf8_countNbrOfPhonWords(text, (TAMR_U16)length, nullptr, nullptr);
  return n > 0 ? (TAMR_U32)n : 0;
}

TAMR_ERROR wordpar_loc_MarkerPostProcessing(wordpar *p, DatacBlockView *mv) {
  if (p == nullptr || mv == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  IntMarkerT *m = hlp_M(mv);
  const TAMR_U32 n = hlp_Len(mv);
  if (n == 0) return 0;
  // At the portion's start the last setting of each kind wins; REF and
  // empty markers go.
  const TAMR_U32 syncPos = m[0].curPos;
  TAMR_U32 w = 1;
  for (TAMR_U32 r = 1; r < n; ++r) {
    const IntMarkerT x = m[r];
    TAMR_U32 next = r + 1;
    while (next < n && m[next].type == MARKER_REF) ++next;
    bool drop = x.type == MARKER_REF || x.type == MARKER_UNDEF;
    if (!drop && x.curPos == syncPos && next < n && m[next].curPos == x.curPos)
      drop = (x.type == MARKER_SET_TN && m[next].type == MARKER_SET_TN) ||
             (x.type == MARKER_SET_TYPE_OF_INPUT && m[next].type == MARKER_SET_TYPE_OF_INPUT);
    if (drop) {
      tts_kx_heap_Free(hlp_Heap(p), m[r].ext);
      continue;
    }
    m[w++] = x;
  }
  mv->u16Length = (TAMR_U16)w;

  // Language and type-of-input markers end with the portion; a phonetic
  // region is closed before another type of input starts.
  const uint64_t end = (uint64_t)m[0].curPos + m[0].curLen;
  bool phonetic = false;
  for (TAMR_U32 j = 1; j < hlp_Len(mv); ++j) {
    IntMarkerT *x = &hlp_M(mv)[j];
    if (x->type != MARKER_SET_LANG && x->type != MARKER_SET_TYPE_OF_INPUT) continue;
    if (x->curPos > end) {
      x->curPos = (TAMR_U32)end;
      x->curLen = 0;
    } else if ((uint64_t)x->curPos + x->curLen > end) {
      x->curLen = (TAMR_U32)(end - x->curPos);
    }
    if (x->type != MARKER_SET_TYPE_OF_INPUT) continue;
    const TAMR_U32 arg = (TAMR_U32)x->arg.number;
    if (phonetic && arg != KX_TOI_ORTH) {
      IntMarkerT close = *x;
      close.arg.number = KX_TOI_ORTH;
      close.ext = nullptr;
      const TAMR_ERROR e = hlp_InsertMarker(p, mv, j, close);
      if (e != 0) return e;
      ++j;
      phonetic = false;
    }
    if (arg == KX_TOI_WZP)
      phonetic = !phonetic;
    else if (arg == KX_TOI_ORTH)
      phonetic = false;
  }
  return 0;
}

TAMR_ERROR wordpar_loc_InsertNLUMarkers(wordpar *p, DatacBlockView *mv) {
  if (p == nullptr || mv == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // Room for every string and marker first: the strings are pointed to as
  // they are made, so block 1013 must not move afterwards.
  uint64_t bytes = 0, extra = 0;
  {
    const IntMarkerT *m = hlp_M(mv);
    for (TAMR_U32 j = 1, n = hlp_Len(mv); j < n; ++j) {
      const TAMR_U32 t = m[j].type;
      if (t != MARKER_BEGIN && t != MARKER_END && t != MARKER_BRK && t != MARKER_NEW) continue;
      const uint64_t a = tts_kx_cstdlib_strlen(hlp_Arg(m[j]));
      switch (t) {
        case MARKER_BEGIN:
        case MARKER_END:
          bytes += 2 + a + 1;
          extra += 1;
          break;
        case MARKER_BRK:
          bytes += 4 + a + 1;
          extra += 1;
          break;
        case MARKER_NEW:
          bytes += 2 * (2 + a + 1);
          extra += 2;
          break;
        default:
          break;
      }
    }
  }
  if (extra == 0) return 0;
  DatacBlockView *nv = nullptr, *room = nullptr;
  TAMR_ERROR e = hlp_Room(p, WORDPAR_NLU_BLOCK, bytes + 1, KX_WORDPAR_MAX_POOL + 1, "the NLU strings", &nv);
  if (e == 0)
    e = hlp_Room(p, WORDPAR_MARKER_BLOCK, (uint64_t)hlp_Len(mv) + extra, KX_WORDPAR_MAX_MARKERS, "the markers", &room);
  if (e != 0) return e;
  char *pool = hlp_T(nv);
  TAMR_U32 used = hlp_Len(nv);
  auto make = [&](const char *prefix, const char *arg, size_t argLen) {
    char *s = pool + used;
    const size_t k = tts_kx_cstdlib_strlen(prefix);
    tts_kx_cstdlib_memcpy(s, prefix, k);
    tts_kx_cstdlib_memcpy(s + k, arg, argLen);
    s[k + argLen] = 0;
    used += (TAMR_U32)(k + argLen + 1);
    return s;
  };
  auto nlu = [&](const IntMarkerT &from, char *text) {
    IntMarkerT x = from;
    x.internal = 1;
    x.type = MARKER_NLU;
    x.arg.str = text;
    x.ext = nullptr;
    x.extValue = 0;
    x.offsets = nullptr;
    x.offsetCount = 0;
    return x;
  };
  TAMR_U32 word = 0;
  for (TAMR_U32 j = 1; j < hlp_Len(mv) && e == 0; ++j) {
    const IntMarkerT x = hlp_M(mv)[j];
    const bool nluRange = x.type == MARKER_BEGIN || x.type == MARKER_END || x.type == MARKER_BRK || x.type == MARKER_NEW;
    const char *arg = nluRange ? hlp_Arg(x) : "";
    const size_t a = tts_kx_cstdlib_strlen(arg);
    switch (x.type) {
      case MARKER_WORD:
        word = j;
        break;
      case MARKER_BEGIN:
        e = hlp_InsertMarker(p, mv, j + 1, nlu(x, make("S_", arg, a)));
        ++j;
        break;
      case MARKER_END:
      case MARKER_BRK:
        if (word == 0) break;
        e = hlp_InsertMarker(p, mv, word, nlu(hlp_M(mv)[word], make(x.type == MARKER_END ? "E_" : "BND:", arg, a)));
        ++j;
        break;
      case MARKER_NEW: {
        if (word != 0) {
          const char *colon = tts_kx_cstdlib_strchr(arg, ':');
          e = hlp_InsertMarker(p, mv, word, nlu(hlp_M(mv)[word], make("R_", arg, colon ? (size_t)(colon - arg) : a)));
          ++j;
        }
        if (e == 0) e = hlp_InsertMarker(p, mv, j + 1, nlu(x, make("S_", arg, a)));
        ++j;
        break;
      }
      default:
        break;
    }
  }
  nv->u16Length = (TAMR_U16)used;
  return e;
}

TAMR_ERROR wordpar_loc_writeMarkersToOutputStream(wordpar *p, KX_HSAFE outMarkers, const IntMarkerT *markers,
                                                  TAMR_U32 count, bool textWritten) {
  if (p == nullptr || (markers == nullptr && count != 0)) return KX_WORDPAR_ERR_INVALID_ARG;
  if (count == 0 || (!textWritten && count == 1 && markers[0].type == MARKER_SYNC)) return 0;
  // The records are kept for the next portion rather than allocated per call.
  if (count > p->outCapacity) {
    auto *grown =
        static_cast<MarkerT *>(tts_kx_heap_Realloc(hlp_Heap(p), p->outBuffer, (size_t)count * sizeof(MarkerT)));
    if (grown == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
    p->outBuffer = grown;
    p->outCapacity = count;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    MarkerT &o = p->outBuffer[i];
    const IntMarkerT &m = markers[i];
    o.type = m.type;
    o.refPos = m.refPos;
    o.refLen = m.refLen;
    o.curPos = m.curPos;
    o.curLen = m.curLen;
    o.pad = 0;
    o.arg = m.arg;
  }
  if (p->traceFlag)
    tts_kx_marker_TraceMrk(KX_WORDPAR_TRACE_TAG, &tts_kx_modInfoPPWordPar, p->traceFlag, p->rsrc, p->container,
                           WORDPAR_MARKER_BLOCK, "at end()", 1, markers, count);
  const TAMR_ERROR e = p->ss->Write(outMarkers, p->outBuffer, count * (TAMR_U32)sizeof(MarkerT));
  if (e != 0) return e;
  KxLog *log = hlp_Log(p);
  if (tts_kx_log_HasTraceTuningDataSubscriber(log))
    tts_kx_log_OutTraceTuningDataBinary(log, KX_WORDPAR_TRACE_OUTPUT_ID, nullptr, KX_CONTENT_TYPE_MARKERS,
                                        p->outBuffer, count * (TAMR_U32)sizeof(MarkerT));
  return 0;
}

TAMR_ERROR tts_kx_wordpar_loc_nonasian_WriteTextAndMarkers(wordpar *p, KX_HSAFE outText, KX_HSAFE outMarkers) {
  if (p == nullptr || p->ss == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  TAMR_U32 outPos = 0;
  TAMR_ERROR e = p->ss->GetPosition(outText, &outPos);
  Portion pt{};
  DatacBlockView *pool = nullptr;
  if (e == 0) e = hlp_Block(p, WORDPAR_TEXT_BLOCK, &pt.text);
  if (e == 0) e = hlp_Block(p, WORDPAR_MARKER_BLOCK, &pt.markers);
  if (e == 0) e = hlp_Block(p, WORDPAR_POOL_BLOCK, &pool);
  if (e != 0) return e;
  if (pt.N() == 0 || pt.M()[0].type != MARKER_SYNC) {
    tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, 1, 0, "%s",
                       "[WORDPAR] the markers of the portion do not start with SYNC");
    return KX_WORDPAR_ERR_FAILED;
  }
  pt.base = pt.M()[0].curPos;
  hlp_T(pt.text)[pt.Len()] = 0;
  e = hlp_HandleExtendedToi(p, pt);
  hlp_FreeExtensions(p, pt.markers);
  if (e != 0) return e;
  hlp_Trace(p, "after wordpar_loc_nonasian_HandleExtendedToi()");

  // The markers are finished before anything is written, so that a portion
  // that fails leaves nothing behind in either stream.
  IntMarkerT *m = pt.M();
  for (TAMR_U32 i = 1, n = pt.N(); i < n; ++i) m[i].curPos = outPos + pt.Off(m[i]);
  m[0].curPos = outPos;
  e = hlp_Block(p, WORDPAR_POOL_BLOCK, &pool);
  if (e != 0) return e;
  hlp_StringsToPointers(pt.markers, pool);
  e = wordpar_loc_MarkerPostProcessing(p, pt.markers);
  if (e == 0) e = wordpar_loc_InsertNLUMarkers(p, pt.markers);
  if (e != 0) return e;

  const TAMR_U32 len = pt.Len();
  if (len != 0) {
    e = p->ss->Write(outText, pt.text->pBuffer, len);
    if (e != 0) return e;
  }
  KxLog *log = hlp_Log(p);
  // An empty text is reported too, with no data (the log takes no null
  // data pointer).
  if (tts_kx_log_HasTraceTuningDataSubscriber(log))
    tts_kx_log_OutTraceTuningDataBinary(log, KX_WORDPAR_TRACE_OUTPUT_ID, nullptr, kTextType,
                                        pt.text->pBuffer != nullptr ? pt.text->pBuffer : "", len);
  return wordpar_loc_writeMarkersToOutputStream(p, outMarkers, pt.M(), pt.N(), len != 0);
}
