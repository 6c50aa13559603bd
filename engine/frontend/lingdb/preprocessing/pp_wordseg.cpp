// Output of segmented text: the implementation's in-band word and region
// tags become single spaces and SET_LANG markers, phonetic input becomes
// placeholder words with a SET_PHON marker, the implementation's internal
// markers become WORD and SET_HEXA, and the language markers are cleaned
// before the common finishing and the write.
#include <stdint.h>

#include <initializer_list>

#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "frontend/lingdb/preprocessing/pp_wordout.h"
#include "frontend/lingdb/preprocessing/pp_wparser.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "streams/markerutil.h"

namespace {

// Shapes one portion of segmented text in place and writes it to the output streams. The writing
// function fetches the output position, has the shaping function rework the text, marker and
// string pool blocks, then turns pool offsets into pointers and writes the text before the
// markers. The shaping steps share one Seg and depend on their order: in-band tags are read to
// check markers before they are deleted, and languages are settled before word markers are
// inserted. Text edits go through Seg::Delete and Seg::Open, which keep marker positions in step
// but leave the SYNC marker's length to their callers.
constexpr TAMR_U32 kMrk = sizeof(IntMarkerT);
constexpr char kWordBeg = 0x10, kWordEnd = 0x11, kTag = 0x1e, kMarkerEnd = 0x1f;
constexpr const char kPhonBeg[] = "\x1e\x2f\x2b";
constexpr TAMR_U32 kTraceLevel = 5;
constexpr const char *kTextType = "text/plain;charset=utf-8";

// The stored length is capped by the capacity, so loops bounded by this value stay inside the
// block.
TAMR_U32 hlp_Len(const DatacBlockView *v) { return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity; }

bool hlp_Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Stops matching once hlp_PhoneticInput has changed the marker to SET_PHON, so a converted marker
// is not converted again.
bool hlp_IsPhon(const IntMarkerT &m) {
  return m.type == MARKER_SET_TYPE_OF_INPUT && m.arg.number == UTOI_PHON_WZP;
}

// The portion being shaped: text block 1020 (kept terminated), markers
// 1021 with current positions from `base`, string arguments as offsets
// into block 1012 until the end.
struct Seg {
  wordpar *p;
  // These views are replaced when a block is requested with a larger size. A pointer or reference
  // taken from T() or M() must therefore be fetched again after Insert or Open.
  DatacBlockView *tv, *mv, *pool;
  TAMR_U32 base;
  TAMR_U32 Len() const { return hlp_Len(tv); }
  char *T() const { return static_cast<char *>(tv->pBuffer); }
  IntMarkerT *M() const { return static_cast<IntMarkerT *>(mv->pBuffer); }
  TAMR_U32 N() const { return hlp_Len(mv); }
  KxHeap *Heap() const { return p->rsrc->pHeap; }
  // A position before the base counts as offset 0: with base 100, position 105 gives 5 and
  // position 97 gives 0.
  TAMR_U32 Off(const IntMarkerT &m) const { return m.curPos > base ? m.curPos - base : 0; }
  void SetOff(IntMarkerT &m, int64_t o) const { m.curPos = base + (TAMR_U32)(o < 0 ? 0 : o); }
  // A string is returned only if its offset lies in the pool and a terminator follows before the
  // pool's end. Otherwise the result is the empty string, so callers can compare without a null
  // check.
  const char *Arg(const IntMarkerT &m) const {
    const uint64_t at = m.arg.number;
    const TAMR_U32 len = hlp_Len(pool);
    const char *s = static_cast<const char *>(pool->pBuffer);
    if (s == nullptr || at >= len || tts_kx_cstdlib_memchr(s + at, 0, len - (TAMR_U32)at) == nullptr) return "";
    return s + at;
  }
  bool ArgIs(const IntMarkerT &m, const char *w) const { return tts_kx_cstdlib_strcmp(Arg(m), w) == 0; }

  TAMR_ERROR Insert(TAMR_U32 index, const IntMarkerT &marker) {
    // Copied before the request because the argument may refer to an element of the very block
    // that is about to grow and shift.
    const IntMarkerT copy = marker;
    const TAMR_U32 n = N();
    if (n + 1 > KX_WORDPAR_MAX_MARKERS) return KX_WORDPAR_ERR_FAILED;
    const TAMR_ERROR e = tts_kx_datac_RequestBlock(p->container, WORDPAR_MARKER_BLOCK, (TAMR_U16)(n + 1), &mv);
    if (e != 0) return e;
    if (index > n) index = n;
    tts_kx_cstdlib_memmove(&M()[index + 1], &M()[index], (size_t)(n - index) * kMrk);
    M()[index] = copy;
    mv->u16Length = (TAMR_U16)(n + 1);
    return 0;
  }
  // The marker owns its ext and offsets memory, so both are released with it. Later markers move
  // down by one, which is why loops that remove do not advance their index.
  void Remove(TAMR_U32 index) {
    const TAMR_U32 n = N();
    if (index >= n) return;
    tts_kx_heap_Free(Heap(), M()[index].ext);
    tts_kx_heap_Free(Heap(), M()[index].offsets);
    tts_kx_cstdlib_memmove(&M()[index], &M()[index + 1], (size_t)(n - index - 1) * kMrk);
    mv->u16Length = (TAMR_U16)(n - 1);
  }
  // Removes text[at, at + n); markers behind move back, markers inside go
  // to `at`.
  void Delete(TAMR_U32 at, TAMR_U32 n) {
    // For example, Delete(4, 3) moves a marker at 9 to 6 and one at 5 to 4, while one at 4 stays.
    // The marker loop begins at 1, so the SYNC marker is not touched, and no marker's curLen is
    // adjusted.
    const TAMR_U32 len = Len();
    if (at >= len) return;
    if (at + n > len) n = len - at;
    tts_kx_cstdlib_memmove(T() + at, T() + at + n, len - at - n);
    tv->u16Length = (TAMR_U16)(len - n);
    T()[len - n] = 0;
    for (TAMR_U32 i = 1; i < N(); ++i) {
      const TAMR_U32 o = Off(M()[i]);
      if (o >= at + n)
        SetOff(M()[i], (int64_t)o - n);
      else if (o > at)
        SetOff(M()[i], at);
    }
  }
  // Makes room for `n` bytes at `at`; markers at or after `at` (after it
  // when `atStays`) move on.
  TAMR_ERROR Open(TAMR_U32 at, TAMR_U32 n, bool atStays) {
    // The new bytes keep their old content until the caller fills them. Open(4, 2, false) moves a
    // marker at 4 to 6; with atStays it remains at 4, in front of the gap. The limit is tested in
    // 64 bits so that the sum cannot wrap.
    const TAMR_U32 len = Len();
    if ((uint64_t)len + n + 1 > KX_WORDPAR_MAX_TEXT + 1) return KX_WORDPAR_ERR_FAILED;
    const TAMR_ERROR e = tts_kx_datac_RequestBlock(p->container, WORDPAR_TEXT_BLOCK, (TAMR_U16)(len + n + 1), &tv);
    if (e != 0) return e;
    if (at > len) at = len;
    tts_kx_cstdlib_memmove(T() + at + n, T() + at, len - at);
    tv->u16Length = (TAMR_U16)(len + n);
    T()[len + n] = 0;
    for (TAMR_U32 i = 1; i < N(); ++i) {
      const TAMR_U32 o = Off(M()[i]);
      if (o > at || (o == at && !atStays)) SetOff(M()[i], (int64_t)o + n);
    }
    return 0;
  }
  // Index where a marker at offset `o` goes in position order.
  TAMR_U32 Slot(TAMR_U32 o) const {
    // Goes behind markers that already stand at the same offset and never returns 0, the place of
    // the SYNC marker. The markers must be in position order for the early stop to be right.
    TAMR_U32 i = 1;
    while (i < N() && Off(M()[i]) <= o) ++i;
    return i;
  }
  // Reference position of a marker inserted before index `slot` at `o`.
  TAMR_U32 LastPosRef(TAMR_U32 slot, TAMR_U32 o, bool language) const {
    // Looks back for the nearest marker at a smaller offset and takes the end of its reference
    // span. A language marker takes the start instead when that marker is a word: a word with
    // reference position 20 and length 6 gives 20 for a language marker and 26 for others.
    if (o == 0) return M()[0].refPos;
    for (TAMR_U32 i = slot; i-- > 1;) {
      const IntMarkerT &x = M()[i];
      if (Off(x) >= o) continue;
      if (language && (x.type == MARKER_WORD || x.type == MARKER_INT_WORD)) return x.refPos;
      return x.refPos + x.refLen;
    }
    return M()[0].refPos;
  }
  TAMR_ERROR PoolString(const char *s, TAMR_U32 *offset) {
    return addOrGetTNArgStr(pool, s, offset, p->container);
  }
};

void hlp_Trace(const wordpar *p, const char *text) {
  if (p->traceFlag) tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPPWordPar, kTraceLevel, 0, "%s", text);
}

// The internal flag separates markers made here from those of the input. The language clean-up
// uses it to decide which of two competing markers is dropped.
IntMarkerT hlp_Internal(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 curPos) {
  IntMarkerT m{};
  m.internal = 1;
  m.type = type;
  m.refPos = refPos;
  m.curPos = curPos;
  return m;
}

bool hlp_SpecialLang(wordpar *p) {
  const char *lang = nullptr;
  TAMR_U32 n = 0;
  if (p->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGet(p->rsrc->pParamc, "langcode", &lang, &n) != 0) return false;
  // The comparison is finished before the parameter string is released below. A missing parameter
  // handle or a failed lookup counts as not special.
  const bool special = lang != nullptr && (tts_kx_WZ_stricmp(lang, "MNC") == 0 ||
                                           tts_kx_WZ_stricmp(lang, "MNT") == 0 ||
                                           tts_kx_WZ_stricmp(lang, "SIC") == 0);
  if (lang != nullptr) tts_kx_paramc_ParamRelease(p->rsrc->pParamc, lang);
  return special;
}

// Insertion sort from index 2, so the SYNC marker stays first. Only a strictly greater position is
// moved, so markers at equal positions keep their order, which the later neighbour tests depend
// on.
void hlp_SortByPosition(Seg &s) {
  IntMarkerT *m = s.M();
  for (TAMR_U32 i = 2, n = s.N(); i < n; ++i) {
    const IntMarkerT x = m[i];
    TAMR_U32 j = i;
    for (; j > 1 && m[j - 1].curPos > x.curPos; --j) m[j] = m[j - 1];
    m[j] = x;
  }
}

// ---- Implementation markers ----

void hlp_ImplementationMarkers(Seg &s) {
  hlp_Trace(s.p, "out wordpar_loc_asian_ProcessWparserMarkers()");
  IntMarkerT *m = s.M();
  // Upper limit for the reference positions advanced below, computed in 64 bits so that position
  // plus length cannot wrap.
  const uint64_t syncEnd = (uint64_t)m[0].refPos + m[0].refLen;
  for (TAMR_U32 i = 1; i < s.N(); ++i) {
    IntMarkerT &toi = m[i];
    if (toi.type != MARKER_SET_TYPE_OF_INPUT || (toi.arg.number != UTOI_ORTH && toi.arg.number != UTOI_PHON_PYT))
      continue;
    // The offsets are pairs, and only pairs whose first number is 0 are followed. Each of these
    // gives the word behind the matching UDCTREF marker that marker's reference span, then moves
    // the region's reference position on by the second number: from 40, the pair (0, 6) leads to
    // 46, or to the SYNC span's end if that comes first.
    if (toi.offsets != nullptr && toi.offsetCount > 0) {
      for (TAMR_U32 k = 0; k < toi.offsetCount; ++k) {
        if (toi.offsets[2 * k] != 0) continue;
        for (TAMR_U32 j = 1; j + 1 < s.N(); ++j)
          if (m[j].type == MARKER_UDCTREF && m[j].refPos == toi.refPos && m[j].arg.number == toi.arg.number &&
              m[j + 1].type == MARKER_INT_WORD) {
            m[j + 1].refLen = m[j].refLen;
            m[j + 1].refPos = toi.refPos;
            // Type 0 marks the marker as used, so the next pair cannot match it again. It is
            // removed only in the last loop of this function, because removing it here would shift
            // the indices in use.
            m[j].type = 0;
            break;
          }
        const uint64_t next = (uint64_t)toi.refPos + toi.offsets[2 * k + 1];
        toi.refPos = (TAMR_U32)(next < syncEnd ? next : syncEnd);
      }
    } else {
      // Without offsets, the word directly behind the UDCTREF marker is preferred. Failing that,
      // the nearest earlier word with the same reference position takes the span.
      for (TAMR_U32 j = 1; j < s.N(); ++j) {
        if (m[j].type != MARKER_UDCTREF || m[j].refPos != toi.refPos || m[j].arg.number != toi.arg.number) continue;
        TAMR_U32 w = 0;
        if (j + 1 < s.N() && m[j + 1].type == MARKER_INT_WORD) w = j + 1;
        for (TAMR_U32 k = j; w == 0 && k-- > 1;)
          if (m[k].type == MARKER_INT_WORD && m[k].refPos == m[j].refPos) w = k;
        if (w != 0) {
          m[w].refPos = m[j].refPos;
          m[w].refLen = m[j].refLen;
        }
      }
    }
    tts_kx_heap_Free(s.Heap(), toi.offsets);
    toi.offsets = nullptr;
    toi.offsetCount = 0;
  }
  // This pass matches by reference position alone, whatever the argument. A hexa marker next to
  // the word and at the same current position gets the same reference length, so the two keep
  // covering the same input.
  for (TAMR_U32 j = 1; j < s.N(); ++j) {
    if (m[j].type != MARKER_UDCTREF) continue;
    for (TAMR_U32 w = 1; w < s.N(); ++w) {
      if (m[w].type != MARKER_INT_WORD || m[w].refPos != m[j].refPos) continue;
      m[w].refLen = m[j].refLen;
      for (TAMR_U32 h : {w - 1, w + 1})
        if (h >= 1 && h < s.N() && m[h].type == MARKER_INT_HEXA && m[h].curPos == m[w].curPos)
          m[h].refLen = m[j].refLen;
      break;
    }
  }
  // Only the region types the output knows stay.
  for (TAMR_U32 i = 1; i < s.N();) {
    IntMarkerT &x = s.M()[i];
    bool keep = true;
    if (x.type == MARKER_SET_TYPE_OF_INPUT && x.arg.number != UTOI_ORTH && x.arg.number != UTOI_PHON_PYT) {
      const TAMR_U32 o = s.Off(x);
      // A phonetic region counts only if it is not empty and the phonetic start bytes stand
      // directly before it. The test for at least 3 bytes keeps the comparison from reading before
      // the text.
      keep = x.arg.number == UTOI_PHON_WZP && x.curLen != 0 && o >= 3 && o <= s.Len() &&
             tts_kx_cstdlib_memcmp(s.T() + o - 3, kPhonBeg, 3) == 0;
      if (keep) {
        // The region is made to end at the first end byte after its start; with no such byte it
        // keeps the length it had.
        const void *end = tts_kx_cstdlib_memchr(s.T() + o, kMarkerEnd, s.Len() - o);
        if (end != nullptr) x.curLen = (TAMR_U32)(static_cast<const char *>(end) - (s.T() + o));
      }
    }
    if (keep)
      ++i;
    else
      s.Remove(i);
  }
  m = s.M();
  // Markers strictly inside a phonetic region are pulled to its start, since the bytes they point
  // at are about to be replaced by placeholders.
  for (TAMR_U32 i = 1; i < s.N(); ++i) {
    if (!hlp_IsPhon(m[i])) continue;
    for (TAMR_U32 j = 1; j < s.N(); ++j)
      if (j != i && !hlp_IsPhon(m[j]) && m[j].curPos > m[i].curPos && m[j].curPos < m[i].curPos + m[i].curLen)
        m[j].curPos = m[i].curPos;
  }
  for (TAMR_U32 i = 1; i < s.N();) {
    if (s.M()[i].type == 0 || s.M()[i].type == MARKER_UDCTREF)
      s.Remove(i);
    else
      ++i;
  }
}

// ---- Markup ----

// *next gets the index where the walk over phonetic markers goes on.
TAMR_ERROR hlp_PhoneticInput(Seg &s, TAMR_U32 i, bool *stop, TAMR_U32 *next) {
  *stop = false;
  *next = i;
  // A copy, because the marker is rewritten below and the block may move on Insert, while the
  // original reference span is still needed for the placeholder words.
  IntMarkerT x = s.M()[i];
  const TAMR_U32 o = s.Off(x);
  // A region that does not fit in the text is logged and ends the caller's walk through the stop
  // flag, yet the result is success and shaping goes on.
  if (x.curPos < s.base || x.curLen == 0 || (uint64_t)o + x.curLen > s.Len()) {
    tts_kx_heap_Free(s.Heap(), s.M()[i].ext);
    s.M()[i].ext = nullptr;
    tts_kx_log_OutPublic(s.p->rsrc->pLog, &tts_kx_modInfoPPWordPar, KX_WORDPAR_MSG_PHON_OUTSIDE, nullptr);
    *stop = true;
    return 0;
  }
  // Blanks at both ends are left out of the stored phonemes, but the whole untrimmed span is
  // replaced in the text.
  TAMR_U32 a = o, b = o + x.curLen;
  while (a < b && hlp_Blank(s.T()[a])) ++a;
  while (b > a && hlp_Blank(s.T()[b - 1])) --b;
  const TAMR_U32 words = s.T()[o] == 0x12 ? 0 : tts_kx_wordpar_CountPhonWords(s.T() + a, b - a);
  if (words == 0) {
    tts_kx_log_OutPublic(s.p->rsrc->pLog, &tts_kx_modInfoPPWordPar, KX_WORDPAR_MSG_NO_PHON_WORD, nullptr);
    // The text stays and only the marker goes. The next index is still i, where the following
    // marker now stands.
    s.Remove(i);
    return 0;
  }
  // The phonemes into the pool (the text may move meanwhile).
  DatacBlockView *pool = s.pool;
  // The phonemes are appended with a terminator and the marker keeps their offset: with a pool
  // length of 30 and 8 phoneme bytes, the offset is 30 and the new length 39.
  const TAMR_U32 at = hlp_Len(pool);
  TAMR_ERROR e = tts_kx_datac_RequestBlock(s.p->container, WORDPAR_POOL_BLOCK, (TAMR_U16)(at + (b - a) + 1), &pool);
  if (e != 0) return e;
  s.pool = pool;
  tts_kx_cstdlib_memcpy(static_cast<char *>(pool->pBuffer) + at, s.T() + a, b - a);
  static_cast<char *>(pool->pBuffer)[at + (b - a)] = 0;
  pool->u16Length = (TAMR_U16)(at + (b - a) + 1);
  const TAMR_U32 size = words * KX_WORDPAR_PLACEHOLDER_LEN;
  // The span becomes the placeholders; the marker itself stays where it is.
  s.Delete(o, x.curLen);
  e = s.Open(o, size, true);
  if (e != 0) return e;
  for (TAMR_U32 k = 0; k < words; ++k)
    tts_kx_cstdlib_memcpy(s.T() + o + k * KX_WORDPAR_PLACEHOLDER_LEN, KX_WORDPAR_PLACEHOLDER,
                          KX_WORDPAR_PLACEHOLDER_LEN);
  // Deleting the span brought markers from its end to the same offset as the phonetic marker, and
  // Open left them there. Those later in the array belong behind the placeholders and are moved
  // past them; earlier ones stay in front.
  for (TAMR_U32 j = 1; j < s.N(); ++j)
    if (j != i && s.Off(s.M()[j]) == o && j > i) s.SetOff(s.M()[j], o + size);
  IntMarkerT &phon = s.M()[i];
  phon.type = MARKER_SET_PHON;
  phon.arg.number = at;
  phon.curLen = 0;
  for (TAMR_U32 k = 0; k < words; ++k) {
    // Each placeholder word gets the reference span of the whole phonetic input, since the single
    // words are not traced back to separate input bytes.
    IntMarkerT w = hlp_Internal(MARKER_WORD, x.refPos, s.base + o + k * KX_WORDPAR_PLACEHOLDER_LEN);
    w.refLen = x.refLen;
    w.curLen = KX_WORDPAR_PLACEHOLDER_LEN;
    e = s.Insert(i + 1 + k, w);
    if (e != 0) return e;
  }
  *next = i + 1 + words;
  // The end of the phonetic text must carry a SET_TN marker, because hlp_Spaces and
  // hlp_ExtendedToi use the next one as its boundary. If none stands there, one is added that
  // repeats the last mode set before it, or "normal" if there was none.
  const TAMR_U32 end = o + size;
  for (TAMR_U32 j = 1; j < s.N(); ++j)
    if (s.M()[j].type == MARKER_SET_TN && s.Off(s.M()[j]) == end) return 0;
  TAMR_U32 slot = s.Slot(end);
  if (slot < i + 1 + words) slot = i + 1 + words;
  TAMR_U32 arg = KX_MARKER_NO_STRING;
  for (TAMR_U32 j = slot; j-- > 1;)
    if (s.M()[j].type == MARKER_SET_TN) {
      arg = (TAMR_U32)s.M()[j].arg.number;
      break;
    }
  if (arg == KX_MARKER_NO_STRING) {
    e = s.PoolString("normal", &arg);
    if (e != 0) return e;
  }
  IntMarkerT tn = hlp_Internal(MARKER_SET_TN, s.LastPosRef(slot, end, false), s.base + end);
  tn.arg.number = arg;
  return s.Insert(slot, tn);
}

TAMR_ERROR hlp_TranslateMarkup(Seg &s) {
  TAMR_U32 latin = 0, normal = 0;
  TAMR_ERROR e = s.PoolString("latin", &latin);
  if (e == 0) e = s.PoolString("normal", &normal);
  if (e != 0) return e;
  // After a tag is deleted the offset is not advanced, because the next bytes have moved to it and
  // may be another tag. The new marker goes before the markers already at that offset, so the
  // language is set before a word starting there.
  for (TAMR_U32 o = 0; o + 1 < s.Len();) {
    const char c = s.T()[o + 1];
    if (s.T()[o] != kTag || (c != 'L' && c != 'D' && c != 'P')) {
      ++o;
      continue;
    }
    s.Delete(o, 2);
    TAMR_U32 at = 1;
    while (at < s.N() && s.Off(s.M()[at]) < o) ++at;
    IntMarkerT lang = hlp_Internal(MARKER_SET_LANG, s.LastPosRef(at, o, true), s.base + o);
    lang.arg.number = c == 'P' ? normal : latin;
    e = s.Insert(at, lang);
    if (e != 0) return e;
  }
  // These bytes may go only now, as hlp_ImplementationMarkers needed the phonetic start bytes to
  // recognise its regions.
  for (TAMR_U32 o = 0; o < s.Len();) {
    if (o + 3 <= s.Len() && tts_kx_cstdlib_memcmp(s.T() + o, kPhonBeg, 3) == 0)
      s.Delete(o, 3);
    else if (s.T()[o] == kWordEnd)
      s.Delete(o, 1);
    else
      ++o;
  }
  // Dropped rather than turned into a space, so that the portion does not begin with a blank.
  if (s.Len() > 0 && s.T()[0] == kWordBeg) s.Delete(0, 1);
  for (TAMR_U32 o = 0; o < s.Len(); ++o) {
    if (s.T()[o] != kWordBeg) continue;
    // Replaced in place, so no other offset changes. Language markers on this byte move behind the
    // space and stand at the word itself.
    s.T()[o] = ' ';
    for (TAMR_U32 j = 1; j < s.N(); ++j)
      if (s.M()[j].type == MARKER_SET_LANG && s.Off(s.M()[j]) == o) s.SetOff(s.M()[j], o + 1);
  }
  for (TAMR_U32 o = 0; o < s.Len();) {
    if (s.T()[o] == kMarkerEnd)
      s.Delete(o, 1);
    else
      ++o;
  }
  // The leading space stays when a phonetic region starts there: deleting it would take a byte of
  // the region without shortening the region's length.
  if (s.Len() >= 2 && s.T()[0] == ' ') {
    bool phonAtStart = false;
    for (TAMR_U32 j = 1; j < s.N(); ++j) phonAtStart |= hlp_IsPhon(s.M()[j]) && s.M()[j].curPos == s.M()[0].curPos;
    if (!phonAtStart) s.Delete(0, 1);
  }
  for (TAMR_U32 i = 1; i < s.N();) {
    if (!hlp_IsPhon(s.M()[i])) {
      ++i;
      continue;
    }
    bool stop = false;
    e = hlp_PhoneticInput(s, i, &stop, &i);
    if (e != 0) return e;
    if (stop) break;
  }
  // Deletions and insertions do not maintain this length, so it is set once here and later steps
  // that change the text correct it themselves.
  s.M()[0].curLen = s.Len();
  if (hlp_SpecialLang(s.p)) {
    hlp_Trace(s.p, "in wordpar_loc_asian_TranslateMarkup() before remove conflict internal LANG marker");
    for (TAMR_U32 i = 1; i + 1 < s.N();) {
      const IntMarkerT &a = s.M()[i], &b = s.M()[i + 1];
      if (a.type == MARKER_SET_LANG && b.type == MARKER_SET_LANG && a.curPos == b.curPos && b.internal == 0)
        s.Remove(i);
      else
        ++i;
    }
    hlp_Trace(s.p, "in wordpar_loc_asian_TranslateMarkup() after remove conflict internal LANG marker");
  }
  return 0;
}

// ---- Language markers ----

void hlp_LangFirst(Seg &s) {
  // Language markers are swapped ahead of other markers at the same position until a pass changes
  // nothing. They do not cross SYNC or another language marker, so the order among languages is
  // kept.
  IntMarkerT *m = s.M();
  for (bool moved = true; moved;) {
    moved = false;
    for (TAMR_U32 i = 2; i < s.N(); ++i) {
      if (m[i].type != MARKER_SET_LANG || m[i - 1].type == MARKER_SET_LANG || m[i - 1].type == MARKER_SYNC ||
          m[i - 1].curPos != m[i].curPos)
        continue;
      const IntMarkerT x = m[i];
      m[i] = m[i - 1];
      m[i - 1] = x;
      moved = true;
    }
  }
}

void hlp_PostProcessMarkers(Seg &s) {
  hlp_Trace(s.p, "before wordpar_loc_PostProcessMarkers()");
  // Must come before the loop, which carries the current language along: a word at the same
  // position as a language marker is then judged by the new language.
  hlp_LangFirst(s);
  const char *lang = "normal";
  for (TAMR_U32 i = 1; i < s.N(); ++i) {
    IntMarkerT &x = s.M()[i];
    const bool atSync = x.curPos == s.M()[0].curPos;
    if (x.type == MARKER_SET_LANG) lang = s.Arg(x);
    if (x.type == MARKER_INT_HEXA) {
      if (!atSync) ++x.curPos;
      x.type = MARKER_SET_HEXA;
    } else if (x.type == MARKER_INT_WORD) {
      const TAMR_U32 o = s.Off(x);
      if (tts_kx_cstdlib_strcmp(lang, "normal") == 0 && !atSync && o > 0 && o <= s.Len() && s.T()[o - 1] == ' ')
        ++x.curPos;
      x.type = MARKER_WORD;
    }
  }
  // Moving single markers by one byte can break the position order, so both orderings are restored
  // before languages are compared.
  hlp_SortByPosition(s);
  hlp_LangFirst(s);
  // For other languages, "unknown" and "ins_unknown" markers become REF markers here. The last
  // loop of this function therefore finds an "unknown" language only when the language is special.
  const bool special = hlp_SpecialLang(s.p);
  if (!special)
    for (TAMR_U32 i = 1; i < s.N(); ++i)
      if (s.M()[i].type == MARKER_SET_LANG && (s.ArgIs(s.M()[i], "unknown") || s.ArgIs(s.M()[i], "ins_unknown")))
        s.M()[i].type = MARKER_REF;
  TAMR_U32 prev = 0;
  for (TAMR_U32 i = 1; i < s.N();) {
    IntMarkerT &x = s.M()[i];
    if (x.type != MARKER_SET_LANG) {
      ++i;
      continue;
    }
    // Of two different languages at one position only one may stay. Away from the start, an
    // earlier internal marker gives way; otherwise a later internal one is removed, and an earlier
    // marker that still conflicts becomes REF. An internal "latin" before the input's "normal" at
    // 12 thus disappears.
    if (prev != 0) {
      IntMarkerT &q = s.M()[prev];
      if (q.curPos == x.curPos && !s.ArgIs(q, s.Arg(x))) {
        if (q.internal != 0 && x.curPos != s.M()[0].curPos) {
          s.Remove(prev);
          i = prev;
          prev = 0;
          // The removed marker was the one compared against, so the language marker before it is
          // looked up again and the test is repeated with it.
          for (TAMR_U32 k = i; k-- > 1;)
            if (s.M()[k].type == MARKER_SET_LANG) {
              prev = k;
              break;
            }
          continue;
        }
        if (x.internal != 0) {
          s.Remove(i);
          continue;
        }
        q.type = MARKER_REF;
      }
    }
    prev = i;
    ++i;
  }
  // After "unknown" only the input's own language markers count.
  bool unknown = false;
  for (TAMR_U32 i = 1; i < s.N();) {
    IntMarkerT &x = s.M()[i];
    if (x.type != MARKER_SET_LANG) {
      ++i;
      continue;
    }
    if (s.ArgIs(x, "unknown")) {
      // An "unknown" marker is dropped if an internal marker names a real language at the same
      // position. Otherwise it suppresses the internal language markers that follow, until one
      // from the input ends its effect.
      bool other = false;
      for (TAMR_U32 j = 1; j < s.N(); ++j)
        other |= j != i && s.M()[j].type == MARKER_SET_LANG && s.M()[j].internal != 0 && s.M()[j].curPos == x.curPos &&
                 !s.ArgIs(s.M()[j], "unknown");
      if (other) {
        s.Remove(i);
        continue;
      }
      unknown = true;
      ++i;
      continue;
    }
    if (unknown && x.internal != 0) {
      s.Remove(i);
      continue;
    }
    if (x.internal == 0) unknown = false;
    ++i;
  }
}

void hlp_BlankLatinRegions(Seg &s) {
  for (TAMR_U32 i = 1; i < s.N();) {
    IntMarkerT &x = s.M()[i];
    if (x.type != MARKER_SET_LANG || !s.ArgIs(x, "latin")) {
      ++i;
      continue;
    }
    TAMR_U32 next = 0;
    for (TAMR_U32 j = i + 1; j < s.N() && next == 0; ++j)
      if (s.M()[j].type == MARKER_SET_LANG) next = j;
    // Two "latin" markers in a row are left to the second loop, which removes the repetition.
    if (next != 0 && s.ArgIs(s.M()[next], "latin")) {
      ++i;
      continue;
    }
    const TAMR_U32 from = s.Off(x), to = next != 0 ? s.Off(s.M()[next]) : s.Len();
    bool blank = true;
    for (TAMR_U32 o = from; o < to && o < s.Len() && blank; ++o) blank = hlp_Blank(s.T()[o]);
    if (!blank) {
      ++i;
      continue;
    }
    // The following language takes over the blank region while keeping its own end. With "latin"
    // at reference and current position 10 and the next marker at reference 14, current 12, both
    // lengths 0, the next marker ends at 10 and 10 with lengths 4 and 2.
    if (next != 0) {
      IntMarkerT &y = s.M()[next];
      const uint64_t refEnd = (uint64_t)y.refPos + y.refLen, curEnd = (uint64_t)y.curPos + y.curLen;
      y.refPos = x.refPos;
      y.curPos = x.curPos;
      y.refLen = refEnd > y.refPos ? (TAMR_U32)(refEnd - y.refPos) : 0;
      y.curLen = curEnd > y.curPos ? (TAMR_U32)(curEnd - y.curPos) : 0;
    }
    if (x.internal != 0) {
      s.Remove(i);
    } else {
      x.type = MARKER_REF;
      ++i;
    }
  }
  // Runs second because dissolving a blank region can bring equal languages together, as with
  // "normal", blank "latin", "normal". An internal repetition is removed, while one from the input
  // stays as a REF marker.
  TAMR_U32 prev = 0;
  for (TAMR_U32 i = 1; i < s.N();) {
    IntMarkerT &x = s.M()[i];
    if (x.type != MARKER_SET_LANG) {
      ++i;
      continue;
    }
    if (prev != 0 && s.ArgIs(s.M()[prev], s.Arg(x))) {
      if (x.internal != 0) {
        s.Remove(i);
        continue;
      }
      x.type = MARKER_REF;
      ++i;
      continue;
    }
    prev = i;
    ++i;
  }
}

bool hlp_SpellMode(const Seg &s, const IntMarkerT &tn) {
  const char *a = s.Arg(tn);
  return tts_kx_cstdlib_strcmp(a, "spell") == 0 || tts_kx_cstdlib_strncmp(a, "spell:", 6) == 0 ||
         tts_kx_cstdlib_strcmp(a, "alphanumeric") == 0 || tts_kx_cstdlib_strcmp(a, "digits") == 0 ||
         tts_kx_cstdlib_strcmp(a, "characters") == 0;
}

TAMR_ERROR hlp_Spaces(Seg &s) {
  // A space after phonetic input.
  for (TAMR_U32 i = 1; i < s.N(); ++i) {
    if (s.M()[i].type != MARKER_SET_PHON) continue;
    for (TAMR_U32 j = i + 1; j < s.N(); ++j) {
      if (s.M()[j].type != MARKER_SET_TN) continue;
      const TAMR_U32 o = s.Off(s.M()[j]);
      // The SET_TN marker stays at the end of the phonetic text and the space is opened behind it.
      // The SYNC length grows by one to match.
      if (o < s.Len() && !hlp_Blank(s.T()[o])) {
        TAMR_ERROR e = s.Open(o, 1, true);
        if (e != 0) return e;
        s.T()[o] = ' ';
        ++s.M()[0].curLen;
      }
      break;
    }
  }
  // A space before a change of text normalisation.
  TAMR_U32 lastTn = 0;
  for (TAMR_U32 i = 1; i < s.N(); ++i) {
    IntMarkerT &x = s.M()[i];
    const bool tn = x.type == MARKER_SET_TN;
    if (!tn && !(x.type == MARKER_SET_TYPE_OF_INPUT && x.arg.number == UTOI_PHON_PYT)) continue;
    // The previous SET_TN index is saved before it is updated, so the search below covers the
    // markers between the two. A SET_PHON among them means that this marker closes phonetic text,
    // which the first loop has already handled.
    const TAMR_U32 o = s.Off(x), from = lastTn;
    if (tn) lastTn = i;
    if (o == 0 || o > s.Len() || hlp_Blank(s.T()[o - 1]) || (o < s.Len() && hlp_Blank(s.T()[o]))) continue;
    bool phon = false;
    for (TAMR_U32 j = from + 1; j < i; ++j) phon |= s.M()[j].type == MARKER_SET_PHON;
    if (phon) continue;
    // Finds a word that starts before the change and ends after it, before Open moves any markers.
    // A word that merely touches the position is not cut.
    TAMR_U32 cut = 0;
    for (TAMR_U32 j = 1; j < s.N() && cut == 0; ++j)
      if (s.M()[j].type == MARKER_WORD && s.Off(s.M()[j]) < o && s.Off(s.M()[j]) + s.M()[j].curLen > o) cut = j;
    TAMR_ERROR e = s.Open(o, 1, false);
    if (e != 0) return e;
    s.T()[o] = ' ';
    ++s.M()[0].curLen;
    if (cut == 0) continue;
    IntMarkerT &w = s.M()[cut];
    const TAMR_U32 wo = s.Off(w), rest = wo + w.curLen - o;
    w.curLen = o - wo;
    const IntMarkerT &tnm = s.M()[i];
    TAMR_U32 nextTn = 0;
    for (TAMR_U32 j = i; j < s.N() && nextTn == 0; ++j)
      if (s.M()[j].type == MARKER_SET_TN) nextTn = j;
    // In a spelling mode the text behind the change gets no word marker of its own, and the
    // shortened first word keeps its full reference span.
    if (nextTn != 0 && hlp_SpellMode(s, s.M()[nextTn])) continue;
    IntMarkerT second = hlp_Internal(MARKER_WORD, 0, tnm.curPos);
    // The reference span is split from its end. A word at offset 10 with length 8 and reference 30
    // to 38, cut at 14, leaves 4 bytes with reference 30 to 34, and the second word gets 4 bytes
    // with reference 34 to 38.
    const TAMR_U32 beyond = rest < w.refLen ? rest : w.refLen;
    second.refPos = w.refPos + w.refLen - beyond;
    second.refLen = beyond;
    second.curLen = rest;
    w.refLen -= beyond;
    e = s.Insert(i + 1, second);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR hlp_ExtendedToi(Seg &s) {
  hlp_Trace(s.p, "before wordpar_loc_asian_HandleExtendedToi()");
  for (TAMR_U32 i = 1; i < s.N(); ++i) {
    IntMarkerT &x = s.M()[i];
    if (x.type != MARKER_SET_PHON || x.ext == nullptr) continue;
    TAMR_U32 tn = 0;
    for (TAMR_U32 j = i + 1; j < s.N() && tn == 0; ++j)
      if (s.M()[j].type == MARKER_SET_TN) tn = j;
    if (tn == 0) {
      tts_kx_heap_Free(s.Heap(), x.ext);
      x.ext = nullptr;
      tts_kx_log_OutPublic(s.p->rsrc->pLog, &tts_kx_modInfoPPWordPar, KX_WORDPAR_MSG_PHON_WITHOUT_TN, nullptr);
      return KX_WORDPAR_ERR_FAILED;
    }
    // A nonzero value keeps the phonetic text and only frees the extra data. With zero, the text
    // up to the next SET_TN is deleted along with both markers.
    if (x.extValue != 0) {
      tts_kx_heap_Free(s.Heap(), x.ext);
      x.ext = nullptr;
      continue;
    }
    const TAMR_U32 from = s.Off(x), to = s.Off(s.M()[tn]);
    if (to > from) {
      s.Delete(from, to - from);
      s.M()[0].curLen = s.Len();
    }
    // The higher index is removed first so that i stays valid. Stepping i back then lets the loop
    // visit the marker that moved into its place.
    s.Remove(tn);
    s.Remove(i);
    --i;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_wordpar_loc_asian_Shape(wordpar *p, TAMR_U32 outPos) {
  if (p == nullptr || p->container == nullptr || p->dictParser == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  Seg s{p, nullptr, nullptr, nullptr, outPos};
  TAMR_ERROR e = tts_kx_datac_RequestBlock(p->container, WORDPAR_TEXT_BLOCK, 1, &s.tv);
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_MARKER_BLOCK, 1, &s.mv);
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_POOL_BLOCK, 1, &s.pool);
  if (e != 0) return e;
  if (s.N() == 0 || s.M()[0].type != MARKER_SYNC) return KX_WORDPAR_ERR_FAILED;
  // Moves the markers so that SYNC lands on the output position: with SYNC at 0 and output
  // position 500, a marker at 12 goes to 512. One that stood before SYNC is raised to the output
  // position.
  const int64_t shift = (int64_t)outPos - s.M()[0].curPos;
  for (TAMR_U32 i = 0; i < s.N(); ++i) {
    const int64_t c = (int64_t)s.M()[i].curPos + shift;
    s.M()[i].curPos = c < outPos ? outPos : (TAMR_U32)c;
  }
  s.T()[s.Len()] = 0;
  if (p->traceFlag) tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPPWordPar, 4, 0, "L0:%s", s.T());
  hlp_SortByPosition(s);
  hlp_ImplementationMarkers(s);
  e = hlp_TranslateMarkup(s);
  if (e != 0) return e;
  hlp_PostProcessMarkers(s);
  // The count goes in as the present number of markers and comes back as the new one, which
  // becomes the block's length.
  TAMR_U32 count = s.N();
  e = tts_kx_wparser_InsertWordMarkers(p->dictParser, p->container, s.T(), s.Len(), &count);
  if (e != 0) return e;
  s.mv->u16Length = (TAMR_U16)count;
  hlp_BlankLatinRegions(s);
  e = hlp_Spaces(s);
  if (e == 0) e = hlp_ExtendedToi(s);
  return e;
}

TAMR_ERROR tts_kx_wordpar_loc_asian_WriteTextAndMarkers(wordpar *p, KX_HSAFE outText, KX_HSAFE outMarkers) {
  if (p == nullptr || p->ss == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  TAMR_U32 outPos = 0;
  TAMR_ERROR e = p->ss->GetPosition(outText, &outPos);
  if (e == 0) e = tts_kx_wordpar_loc_asian_Shape(p, outPos);
  DatacBlockView *tv = nullptr, *mv = nullptr, *pool = nullptr;
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_TEXT_BLOCK, 1, &tv);
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_MARKER_BLOCK, 1, &mv);
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_POOL_BLOCK, 1, &pool);
  if (e == 0) {
    IntMarkerT *m = static_cast<IntMarkerT *>(mv->pBuffer);
    char *s = static_cast<char *>(pool->pBuffer);
    const TAMR_U32 len = hlp_Len(pool);
    // String arguments have been pool offsets until now because the pool may move while it grows.
    // An offset without a terminated string behind it becomes a null pointer, and numeric
    // arguments are left alone.
    for (TAMR_U32 i = 0, n = hlp_Len(mv); i < n; ++i) {
      tts_kx_heap_Free(p->rsrc->pHeap, m[i].ext);
      m[i].ext = nullptr;
      if (!tts_kx_marker_HasStringArg(m[i].type)) continue;
      const uint64_t at = m[i].arg.number;
      const bool found = s != nullptr && at < len && tts_kx_cstdlib_memchr(s + at, 0, len - (TAMR_U32)at) != nullptr;
      m[i].arg.str = found ? s + at : nullptr;
    }
    e = wordpar_loc_MarkerPostProcessing(p, mv);
  }
  if (e == 0) e = wordpar_loc_InsertNLUMarkers(p, mv);
  // Text and markers are requested again, so that the write does not rely on views taken before
  // the two calls above.
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_TEXT_BLOCK, 1, &tv);
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_MARKER_BLOCK, 1, &mv);
  const TAMR_U32 textLen = e == 0 ? hlp_Len(tv) : 0;
  if (e == 0) {
    static_cast<char *>(tv->pBuffer)[textLen] = 0;
    if (p->traceFlag)
      tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPPWordPar, kTraceLevel, 0, "(Write2DB) \"%s\"",
                         static_cast<const char *>(tv->pBuffer));
    // The terminator is written with the text. An empty portion writes no text, and the marker
    // writer is told so by its last argument.
    if (textLen != 0) e = p->ss->Write(outText, tv->pBuffer, textLen + 1);
  }
  KxLog *log = p->rsrc->pLog;
  if (e == 0 && textLen != 0 && tts_kx_log_HasTraceTuningDataSubscriber(log))
    tts_kx_log_OutTraceTuningDataBinary(log, KX_WORDPAR_TRACE_OUTPUT_ID, nullptr, kTextType, tv->pBuffer, textLen + 1);
  // Has to precede the trimming of the pool, because the markers now point at strings stored
  // there.
  if (e == 0)
    e = wordpar_loc_writeMarkersToOutputStream(p, outMarkers, static_cast<const IntMarkerT *>(mv->pBuffer),
                                               hlp_Len(mv), textLen != 0);
  // The strings made for this portion go.
  if (tts_kx_datac_RequestBlock(p->container, WORDPAR_POOL_BLOCK, 1, &pool) == 0 && pool->u16Length > p->poolMark)
    pool->u16Length = p->poolMark;
  // The trimming above also runs after a failure, so strings do not pile up from portion to
  // portion. Its own outcome is not reported; the result is that of the steps before it.
  return e;
}
