// Dictionary word parser: region data, the portion's normalisation with the
// re-synchronisation of the input markers' reference spans, region tags and
// the WORD markers of segmented text.
#include "frontend/lingdb/preprocessing/pp_wparser.h"

#include <stdarg.h>
#include <stdint.h>

#include "frontend/lingdb/preprocessing/pp_wordcodes.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/utf8.h"

namespace {

// Runs the scanner and normaliser on one portion of text and repairs the markers' reference
// positions afterwards. The object is opened first and registers two chunk loaders, which later
// fill its patterns and merge rules; ProcessStart refuses to run without patterns and borrows the
// language code that the scan needs. NormalizeWords then saves copies of the input markers'
// reference spans, hides escape bytes from the scan, runs both services and lets hlp_ReSync put
// the spans back. Text and markers travel in two container blocks whose first marker is the SYNC
// that gives the portion's base. InsertWordMarkers is a separate later step on the segmented text.
constexpr TAMR_U32 kTraceLevel = 5;
constexpr TAMR_U32 kMrk = sizeof(IntMarkerT);

// Gives null while the object has no resource record; hlp_Heap has no such test, so it needs
// `rsrc` to be set.
KxLog *hlp_Log(const wparser2 *w) { return w->rsrc != nullptr ? w->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(const wparser2 *w) { return w->rsrc->pHeap; }

void hlp_Trace(const wparser2 *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const wparser2 *w, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(hlp_Log(w), &tts_kx_modInfoPPUtoi, kTraceLevel, 0, format, args);
  va_end(args);
}

// Logs the reason and hands back the error code, so a loader can refuse in one return statement.
// It frees nothing: callers release what they hold before calling it.
TAMR_ERROR hlp_Refuse(const wparser2 *w, const char *chunk, const char *what, uint64_t value) {
  tts_kx_log_OutText(hlp_Log(w), &tts_kx_modInfoPPUtoi, 1, 0, "[WPARSER] %s refused: %s (%llu)", chunk, what,
                     (unsigned long long)value);
  return KX_WORDPAR_ERR_INVALID_ARG;
}

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of `d`. The bytes 0x34 0x12 give 0x1234.
TAMR_U32 hlp_U16(const unsigned char *d) { return (TAMR_U32)d[0] | ((TAMR_U32)d[1] << 8); }
TAMR_U32 hlp_U32(const unsigned char *d) {
  return (TAMR_U32)d[0] | ((TAMR_U32)d[1] << 8) | ((TAMR_U32)d[2] << 16) | ((TAMR_U32)d[3] << 24);
}

// The length is capped by the capacity, which keeps loops over the elements inside the buffer.
TAMR_U32 hlp_Len(const DatacBlockView *v) { return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity; }
IntMarkerT *hlp_M(const DatacBlockView *v) { return static_cast<IntMarkerT *>(v->pBuffer); }

// Added in 64 bits, so a span close to the 32-bit limit does not wrap to a small end.
uint64_t hlp_RefEnd(const IntMarkerT &m) { return (uint64_t)m.refPos + m.refLen; }

// Internal markers of these types get a saved copy when they stand at the portion's original
// reference start. NormalizeWords uses this test to save and hlp_ReSync uses it to match, so both
// must see the same set.
bool hlp_KeepsStartRef(TAMR_U32 type) {
  return type == MARKER_SET_TYPE_OF_INPUT || type == MARKER_SET_TN || type == MARKER_SET_SPELL_PAUSE ||
         type == MARKER_SET_LANG;
}

// Inserts a marker before element `index` of the marker block.
TAMR_ERROR hlp_Insert(datac *c, DatacBlockView **mv, TAMR_U32 index, const IntMarkerT &marker) {
  // Taken before the block is requested with a larger size, because `marker` could refer to an
  // element of that same block.
  const IntMarkerT copy = marker;
  const TAMR_U32 n = hlp_Len(*mv);
  // Checked before the count is narrowed to 16 bits for the request.
  if (n + 1 > KX_WORDPAR_MAX_MARKERS) return KX_WORDPAR_ERR_FAILED;
  const TAMR_ERROR e = tts_kx_datac_RequestBlock(c, WORDPAR_MARKER_BLOCK, (TAMR_U16)(n + 1), mv);
  if (e != 0) return e;
  IntMarkerT *m = hlp_M(*mv);
  // An index past the end turns into an append.
  if (index > n) index = n;
  tts_kx_cstdlib_memmove(&m[index + 1], &m[index], (size_t)(n - index) * kMrk);
  m[index] = copy;
  (*mv)->u16Length = (TAMR_U16)(n + 1);
  return 0;
}

// Frees the two heap buffers the marker owns before the move overwrites their pointers. Later
// markers slide down by one, so a caller that loops must look at the same index again.
void hlp_Remove(wparser2 *w, DatacBlockView *mv, TAMR_U32 index) {
  const TAMR_U32 n = hlp_Len(mv);
  if (index >= n) return;
  IntMarkerT *m = hlp_M(mv);
  tts_kx_heap_Free(hlp_Heap(w), m[index].ext);
  tts_kx_heap_Free(hlp_Heap(w), m[index].offsets);
  tts_kx_cstdlib_memmove(&m[index], &m[index + 1], (size_t)(n - index - 1) * kMrk);
  mv->u16Length = (TAMR_U16)(n - 1);
}

// Frees the lists of the first `mergeRules.count` rules, so that count must cover each rule that
// may already hold a list. A second call finds `rules` null and skips the loop.
void hlp_FreeRules(wparser2 *w) {
  for (TAMR_U32 i = 0; w->rules != nullptr && i < w->mergeRules.count; ++i) {
    tts_kx_heap_Free(hlp_Heap(w), const_cast<TAMR_U16 *>(w->rules[i].left));
    tts_kx_heap_Free(hlp_Heap(w), const_cast<TAMR_U16 *>(w->rules[i].right));
    tts_kx_heap_Free(hlp_Heap(w), const_cast<TAMR_U16 *>(w->rules[i].next));
  }
  tts_kx_heap_Free(hlp_Heap(w), w->rules);
  w->rules = nullptr;
  w->mergeRules = UtoiMergeRules{0, nullptr};
}

// Falls back when there is no parameter store or the read fails. Large values are capped rather
// than cut to 16 bits: 70000 gives 65535, not 4464.
TAMR_U16 hlp_Param16(wparser2 *w, const char *name, TAMR_U16 fallback) {
  TAMR_U32 v = 0;
  if (w->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetUInt(w->rsrc->pParamc, name, &v) != 0) return fallback;
  return v > 0xFFFFu ? 0xFFFFu : (TAMR_U16)v;
}

// ---- Re-synchronisation ----

struct SavedCopy {
  IntMarkerT m;
  bool used;
  TAMR_U32 at;  // index of the marker it was matched to, once used
};

// An input marker that spans text on entry (a current length) has its
// reference bytes in that text: they are not the input bytes of an escape
// sequence, which stands between characters.
bool hlp_SpansText(const IntMarkerT &m) { return m.curLen != 0; }

// Whether marker `i` was matched to the copy of an input marker that
// spanned text on entry.
bool hlp_MatchedSpansText(const SavedCopy *copies, TAMR_U32 copyCount, TAMR_U32 i) {
  for (TAMR_U32 k = 0; k < copyCount; ++k)
    if (copies[k].used && copies[k].at == i) return copies[k].m.internal == 0 && hlp_SpansText(copies[k].m);
  return false;
}

// Keeps every marker's reference span inside the portion's.
void hlp_ClipToPortion(IntMarkerT *m, TAMR_U32 n) {
  const uint64_t start = m[0].refPos, end = hlp_RefEnd(m[0]);
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].refPos < start) m[i].refPos = (TAMR_U32)start;
    if (m[i].refPos > end) m[i].refPos = (TAMR_U32)end;
    if (hlp_RefEnd(m[i]) > end) m[i].refLen = (TAMR_U32)(end - m[i].refPos);
  }
}

// Works in a fixed order: restore saved spans, widen the portion back to its full start, push
// internal markers past the escape bytes, widen words over those bytes, close a phonetic region at
// the text's end, and clip. The steps after the second compare against the widened portion's end.
TAMR_ERROR hlp_ReSync(wparser2 *w, datac *c, DatacBlockView **mvp, SavedCopy *copies, TAMR_U32 copyCount,
                      TAMR_U32 origSyncRef, TAMR_U32 posRefOffset, TAMR_U32 refReset, TAMR_U32 textLen) {
  hlp_Trace(w, "[WPARSER] ReSyncOut(refReset=%d posRefOffset=%d)", (int)refReset, (int)posRefOffset);
  DatacBlockView *mv = *mvp;
  IntMarkerT *m = hlp_M(mv);
  TAMR_U32 n = hlp_Len(mv);
  // External copies are handed out in list order: after a match at k, copies before k are not
  // tried again. This relies on input markers keeping their relative order through the
  // normalisation.
  TAMR_U32 nextExternal = 0;
  for (TAMR_U32 i = 1; i < n; ++i) {
    IntMarkerT &x = m[i];
    SavedCopy *match = nullptr;
    // The copy was saved with posRefOffset already added, while the marker in the block was not.
    // With a SYNC at 100 and an offset of 4, a marker at 100 looks for a copy at 104.
    if (x.internal != 0 && hlp_KeepsStartRef(x.type) && x.refPos == origSyncRef) {
      for (TAMR_U32 k = 0; k < copyCount && match == nullptr; ++k)
        if (!copies[k].used && copies[k].m.internal != 0 && copies[k].m.type == x.type &&
            copies[k].m.refPos == (uint64_t)x.refPos + posRefOffset)
          match = &copies[k];
    } else if (x.internal == 0 && x.type != MARKER_SYNC) {
      for (TAMR_U32 k = nextExternal; k < copyCount && match == nullptr; ++k) {
        if (copies[k].used || copies[k].m.internal != 0) continue;
        // A REF marker accepts the next free external copy whatever its type.
        if (copies[k].m.type == x.type || x.type == MARKER_REF) {
          match = &copies[k];
          nextExternal = k + 1;
        }
      }
    }
    if (match == nullptr) continue;
    match->used = true;
    match->at = i;
    x.refPos = match->m.refPos;
    x.refLen = match->m.refLen;
    // A marker restored to the advanced start of the portion goes back by the offset, 104 to 100
    // in the example above, and stops at zero.
    if (x.refPos == m[0].refPos) x.refPos = x.refPos >= posRefOffset ? x.refPos - posRefOffset : 0;
  }
  // Undoes the advance and adds the reset distance, without going below zero. The length grows by
  // the same amount, so the end stays: 104 with length 46, offset 4 and reset 10 becomes 90 with
  // length 60, ending at 150 both times.
  const TAMR_U32 back = refReset + posRefOffset;
  const TAMR_U32 moved = m[0].refPos >= back ? back : m[0].refPos;
  m[0].refPos -= moved;
  m[0].refLen += moved;
  const uint64_t portionEnd = hlp_RefEnd(m[0]);

  // The input bytes of escape sequences go back to the markers after them.
  for (TAMR_U32 i = 1; i < n; ++i) {
    // The first marker is the escape sequence: external or REF, with reference bytes of its own,
    // not at the portion's start and not one that spanned text on entry.
    const IntMarkerT &x = m[i];
    if (!(x.internal == 0 || x.type == MARKER_REF) || x.type == MARKER_SYNC || x.refLen == 0 ||
        x.curPos == m[0].curPos || hlp_MatchedSpansText(copies, copyCount, i))
      continue;
    for (TAMR_U32 j = 1; j < n; ++j) {
      IntMarkerT &y = m[j];
      // Internal markers were placed while the escape bytes counted as gone, so those at or after
      // the sequence move up by its length: one at 22 goes to 27 for an escape at 20 with length
      // 5. External markers already have their saved positions back.
      if (y.internal == 0 || y.type == MARKER_REF || y.refPos < x.refPos) continue;
      // The first marker that would be pushed past the portion's end stops the shifting for this
      // escape sequence.
      if ((uint64_t)y.refPos + x.refLen + y.refLen > portionEnd) break;
      y.refPos += x.refLen;
    }
  }
  // Internal words cover the input bytes of the escape sequences inside
  // (a marker inside a replaced region stands at the region's start, so
  // it may come before the word in the list).
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].type != MARKER_INT_WORD) continue;
    for (TAMR_U32 j = 1; j < n; ++j) {
      const IntMarkerT &x = m[j];
      if (j == i) continue;
      if (x.internal != 0 || x.type == MARKER_SYNC || x.type == MARKER_SET_TYPE_OF_INPUT ||
          hlp_MatchedSpansText(copies, copyCount, j))
        continue;
      // The word's end grows during the loop, so a later marker can fall inside the widened word.
      // A word at 20 with length 6 and an escape at 23 with length 4 ends at 30, and then a marker
      // at 27 counts as inside too.
      if (x.refPos < m[i].refPos || x.refPos >= hlp_RefEnd(m[i])) continue;
      if (hlp_RefEnd(m[i]) + x.refLen > portionEnd) break;
      m[i].refLen += x.refLen;
    }
    // Direct neighbours at the same text position describe the same word and take its new length.
    // For i = 1 the left neighbour is the SYNC, which the `j < 1` test leaves out.
    for (TAMR_U32 j : {i - 1, i + 1}) {
      if (j < 1 || j >= n || m[j].curPos != m[i].curPos) continue;
      if (m[j].type == MARKER_INT_HEXA || m[j].type == MARKER_SET_PARTOFSPEECH) m[j].refLen = m[i].refLen;
    }
  }
  // A phonetic region reaching the end of the text is closed there.
  const uint64_t textEnd = (uint64_t)m[0].curPos + textLen;
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].type != MARKER_SET_TYPE_OF_INPUT || m[i].arg.number != UTOI_PHON_WZP) continue;
    const uint64_t end = (uint64_t)m[i].curPos + m[i].curLen;
    bool extended = false;
    // A REF marker standing exactly where the region's text ends decides its reference end; the
    // first suitable one wins and no closing marker is added.
    for (TAMR_U32 j = 1; j < n && !extended; ++j)
      if (m[j].type == MARKER_REF && m[j].curPos == end && hlp_RefEnd(m[j]) >= m[i].refPos) {
        m[i].refLen = (TAMR_U32)(hlp_RefEnd(m[j]) - m[i].refPos);
        extended = true;
      }
    if (extended || end != textEnd) continue;
    m[i].refLen = portionEnd > m[i].refPos ? (TAMR_U32)(portionEnd - m[i].refPos) : 0;
    // The closing marker has no length. It goes directly behind the region's marker in the list,
    // although its text position is the end of the text.
    IntMarkerT close{};
    close.internal = 1;
    close.type = MARKER_SET_TYPE_OF_INPUT;
    close.arg.number = UTOI_ORTH;
    close.refPos = m[i].refPos;
    close.curPos = (TAMR_U32)textEnd;
    const TAMR_ERROR e = hlp_Insert(c, mvp, i + 1, close);
    if (e != 0) return e;
    // The insertion may have replaced the view, so the pointer and count are read again before the
    // final clip. The loop ends here, so one call adds at most one closing marker.
    mv = *mvp;
    m = hlp_M(mv);
    n = hlp_Len(mv);
    break;
  }
  // Comes last because the restored and shifted spans above may reach outside the portion.
  hlp_ClipToPortion(m, n);
  return 0;
}

}  // namespace

// ---- Object ----

TAMR_ERROR tts_kx_wparser_ObjOpen2(KX_HRESOURCE hRsrc, KX_HPCRE pcre, wparser2 **parser, const IFeUdwl *udwl,
                                   KX_HSAFE hUdwl, const IFeDctLkp *dct, KX_HSAFE hDct, KxExtData *extdata,
                                   const IWparserImpl *impl, KX_HSAFE hImpl) {
  // Cleared before the checks, so the later failure returns leave the caller with null.
  if (parser != nullptr) *parser = nullptr;
  RsrcRecord *r = nullptr;
  if (parser == nullptr || extdata == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_WORDPAR_ERR_INVALID_ARG;
  // ObjClose2 tests fields that are not set below, such as the rules and the language code, so it
  // depends on this allocation leaving them zero.
  wparser2 *w = tts_kx_heap_New<wparser2>(r->pHeap);
  if (w == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  w->hRsrc = hRsrc;
  w->rsrc = r;
  w->pcre = pcre;
  w->extdata = extdata;
  w->udwl = udwl;
  w->hUdwl = hUdwl;
  // hlp_Param16 reads the store through `w->rsrc`, which must be set by now. The normaliser takes
  // these limits when it is opened.
  w->maxDictRetLen = hlp_Param16(w, "udctmaxdictretlen", 512);
  w->maxLookupLen = hlp_Param16(w, "udctmaxlookuplen", 512);
  w->numOutputTranscriptions = hlp_Param16(w, "numberoutputtranscriptions", 1);
  TAMR_ERROR e = tts_kx_utoin_ObjOpen(hRsrc, &w->normaliser, udwl, hUdwl, dct, hDct, impl, hImpl, w->maxLookupLen,
                                      w->maxDictRetLen, w->numOutputTranscriptions);
  // A chunk tag goes with its loader, its release function and the object they are called with, so
  // loading happens later through the registry.
  const KxExtDataEntry entries[] = {{"SYMD", tts_kx_getSYMDefs, tts_kx_freeSYMDefs, w},
                                    {"MERR", tts_kx_getMERDefs, tts_kx_freeMERDefs, w}};
  if (e == 0) e = tts_kx_extdata_RegisterData(extdata, entries, 2);
  // A failed open and a failed registration share one cleanup, and `*parser` is still null at that
  // point.
  if (e != 0) {
    tts_kx_wparser_ObjClose2(w);
    return e;
  }
  *parser = w;
  return 0;
}

// The normaliser's result is kept and returned after everything else has been released, so an
// error there does not cut the cleanup short.
TAMR_ERROR tts_kx_wparser_ObjClose2(wparser2 *w) {
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  const TAMR_ERROR e = tts_kx_utoin_ObjClose(w->normaliser);
  // The registry normally frees the data first; whatever is left goes here.
  tts_kx_freeSYMDefs(w);
  hlp_FreeRules(w);
  // The language code is borrowed from the store and must go back before the object that holds the
  // pointer is freed.
  if (w->langcode != nullptr && w->rsrc->pParamc != nullptr) tts_kx_paramc_ParamRelease(w->rsrc->pParamc, w->langcode);
  tts_kx_heap_Free(hlp_Heap(w), w);
  return e;
}

TAMR_ERROR tts_kx_wparser_ProcessStart(wparser2 *w) {
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // Tested first: without patterns nothing is borrowed and the normaliser is not started.
  if (w->patternSet.count == 0) {
    tts_kx_log_OutPublic(hlp_Log(w), &tts_kx_modInfoPPUtoi, KX_WPARSER_MSG_NO_PATTERNS, nullptr);
    return KX_WORDPAR_ERR_INVALID_ARG;
  }
  // A start that follows another start without ProcessEnd between them would otherwise lose the
  // earlier borrowed string.
  if (w->langcode != nullptr) {
    tts_kx_paramc_ParamRelease(w->rsrc->pParamc, w->langcode);
    w->langcode = nullptr;
  }
  TAMR_U32 length = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGet(w->rsrc->pParamc, "langcode", &w->langcode, &length);
  if (e != 0) {
    // Keeps ProcessEnd and ObjClose2 from releasing a string that was not obtained.
    w->langcode = nullptr;
    return e;
  }
  return tts_kx_utoin_ProcessStart(w->normaliser);
}

TAMR_ERROR tts_kx_wparser_ProcessEnd(wparser2 *w) {
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  if (w->langcode != nullptr) {
    e = tts_kx_paramc_ParamRelease(w->rsrc->pParamc, w->langcode);
    w->langcode = nullptr;
  }
  // Runs even when the release failed; the first error is the one returned.
  const TAMR_ERROR u = tts_kx_utoin_ProcessEnd(w->normaliser);
  return e != 0 ? e : u;
}

// ---- Portion ----

TAMR_ERROR tts_kx_wparser_NormalizeWords(wparser2 *w, datac *c, TAMR_U32 posRefOffset, TAMR_U32 refReset,
                                         const IntMarkerT *reset) {
  if (w == nullptr || c == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  DatacBlockView *tv = nullptr, *mv = nullptr;
  TAMR_ERROR e = tts_kx_datac_RequestBlock(c, WORDPAR_TEXT_BLOCK, 1, &tv);
  if (e == 0) e = tts_kx_datac_RequestBlock(c, WORDPAR_MARKER_BLOCK, 1, &mv);
  if (e != 0) return e;
  if (hlp_Len(tv) == 0) {
    hlp_Trace(w, "%s", "[SEQ] wparser : no text to process");
    return 0;
  }
  if (hlp_Len(mv) == 0 || hlp_M(mv)[0].type != MARKER_SYNC) return KX_WORDPAR_ERR_FAILED;
  IntMarkerT *m = hlp_M(mv);
  // REF markers at the portion's start carry nothing.
  for (TAMR_U32 i = 1; i < hlp_Len(mv);) {
    if (m[i].type == MARKER_REF && m[i].arg.number == 0 && m[i].curPos == m[0].curPos)
      hlp_Remove(w, mv, i);
    else
      ++i;
  }
  TAMR_U32 n = hlp_Len(mv);
  // Remembered before the SYNC is advanced below; hlp_ReSync needs the old value to recognise
  // markers still standing there.
  const TAMR_U32 origSyncRef = m[0].refPos;
  // Copies of the reference spans that must survive the normalisation.
  SavedCopy *copies = static_cast<SavedCopy *>(tts_kx_heap_Alloc(hlp_Heap(w), (size_t)n * sizeof(SavedCopy)));
  if (copies == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  TAMR_U32 copyCount = 0;
  for (TAMR_U32 i = 1; i < n; ++i) {
    IntMarkerT &x = m[i];
    if (x.internal == 0 && x.type != MARKER_SYNC) {
      // The sentence parser's reset marker is recognised by type, position and length together. It
      // is moved and emptied before its copy is taken, so the restored span is the changed one. A
      // reset of type 0 matches nothing.
      if (reset != nullptr && reset->type != 0 && x.type == reset->type && x.refPos == reset->refPos &&
          x.refLen == reset->refLen) {
        x.refPos += posRefOffset;
        x.refLen = 0;
      }
      copies[copyCount++] = SavedCopy{x, false, 0};
    } else if (x.internal != 0 && hlp_KeepsStartRef(x.type) && x.refPos == origSyncRef) {
      copies[copyCount] = SavedCopy{x, false, 0};
      // Just the copy moves forward, while the marker in the block stays at the old start.
      copies[copyCount++].m.refPos += posRefOffset;
    }
  }
  // Cuts posRefOffset from the front and keeps the end: 100 with length 50 and offset 4 becomes
  // 104 with length 46. An offset beyond the length leaves length zero.
  m[0].refPos += posRefOffset;
  m[0].refLen = m[0].refLen > posRefOffset ? m[0].refLen - posRefOffset : 0;
  // The scan sees the escape sequences' input bytes as gone.
  for (TAMR_U32 i = 1; i < n; ++i) {
    // Skips markers at or before the new start and those that span text, whose reference bytes
    // belong to real characters.
    if (m[i].internal != 0 || m[i].type == MARKER_SYNC || m[i].refPos <= m[0].refPos || hlp_SpansText(m[i]))
      continue;
    // Later external markers close the gap one escape at a time. With escapes at 110 (length 5)
    // and 120 (length 3), the second moves to 115, and markers after both move back by 8 in total.
    // The copies still hold the real values.
    for (TAMR_U32 j = i + 1; j < n; ++j)
      if (m[j].internal == 0 && m[j].type != MARKER_SYNC)
        m[j].refPos = m[j].refPos > m[i].refLen ? m[j].refPos - m[i].refLen : 0;
    m[i].refLen = 0;
  }

  // The scan must come before the normalisation. From here to the release of `copies` errors are
  // chained rather than returned at once, so the array is freed on failure as well.
  e = tts_kx_utois_ScanRegions(w->udwl, w->hUdwl, tts_kx_log_GetLogLevel(hlp_Log(w)) > 4 ? 1 : 0, w->hRsrc, c,
                               &w->patternSet, w->pcre, w->langcode != nullptr ? w->langcode : "",
                               w->maxDictRetLen, w->maxLookupLen, w->numOutputTranscriptions);
  if (e == 0) e = tts_kx_utoin_NormalizeRegions(w->normaliser, c, &w->mergeRules);
  // Both blocks are requested again, because the views from before the two services may be out of
  // date.
  if (e == 0) e = tts_kx_datac_RequestBlock(c, WORDPAR_TEXT_BLOCK, 1, &tv);
  if (e == 0) e = tts_kx_datac_RequestBlock(c, WORDPAR_MARKER_BLOCK, 1, &mv);
  if (e == 0)
    e = hlp_ReSync(w, c, &mv, copies, copyCount, origSyncRef, posRefOffset, refReset, hlp_Len(tv));
  tts_kx_heap_Free(hlp_Heap(w), copies);
  return e;
}

TAMR_ERROR tts_kx_wparser_insertRegionTags(wparser2 *w, datac *c) {
  if (w == nullptr || c == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  return tts_kx_utoin_InsertRegions(w->normaliser, c);
}

namespace {

// A position at or past the end is not a space, which stops the loops that skip spaces.
bool hlp_SpaceAt(const char *t, TAMR_U32 pos, TAMR_U32 len) {
  return pos < len && wchar_IsSpace(tts_kx_utf8_GetWCharFromUtf8(t, pos, len));
}

bool hlp_SnapsToWord(TAMR_U32 type) {
  // The last test takes in the whole numeric range from MARKER_BRK to MARKER_NEW, so it depends on
  // the order of those constants.
  return type == MARKER_WORD || type == MARKER_SET_PARTOFSPEECH || type == MARKER_SET_HEXA ||
         type == MARKER_NLU || (type >= MARKER_BRK && type <= MARKER_NEW);
}

// The next character's offset, always past `pos` (a text with a NUL byte
// first has no valid answer from the UTF-8 helper).
TAMR_U32 hlp_Next(const char *t, TAMR_U32 pos, TAMR_U32 len) {
  const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(t, pos, len);
  return next > pos ? next : pos + 1;
}

// At one position the shorter marker comes first, so an empty marker stands before a word that
// begins there.
bool hlp_Before(const IntMarkerT &a, const IntMarkerT &b) {
  return a.curPos < b.curPos || (a.curPos == b.curPos && a.curLen < b.curLen);
}

}  // namespace

// The order of the four passes matters: lengths are measured from snapped starts, the sort uses
// the length to break ties, and merging expects equal positions side by side.
TAMR_ERROR tts_kx_wparser_InsertWordMarkers(wparser2 *w, datac *c, const char *t, TAMR_U32 len, TAMR_U32 *count) {
  if (w == nullptr || c == nullptr || count == nullptr || (t == nullptr && len != 0))
    return KX_WORDPAR_ERR_INVALID_ARG;
  DatacBlockView *mv = nullptr;
  const TAMR_ERROR e = tts_kx_datac_RequestBlock(c, WORDPAR_MARKER_BLOCK, 1, &mv);
  if (e != 0) return e;
  TAMR_U32 n = *count < hlp_Len(mv) ? *count : hlp_Len(mv);
  if (n == 0) return 0;
  IntMarkerT *m = hlp_M(mv);
  const TAMR_U32 base = m[0].curPos;
  // Keeps the offset between 0 and `len`: with base 100 and a text of 20 bytes, position 95 gives
  // 0 and 130 gives 20.
  auto offset = [&](const IntMarkerT &x) {
    const TAMR_U32 o = x.curPos > base ? x.curPos - base : 0;
    return o < len ? o : len;
  };
  for (TAMR_U32 i = 1; i < n; ++i) {
    TAMR_U32 o = offset(m[i]);
    // Steps back to a character's first byte, so the space tests do not start in the middle of a
    // sequence.
    if (o < len) tts_kx_utf8_GetPreviousValidUtf8Offset(t, &o);
    if (hlp_SnapsToWord(m[i].type)) {
      // On a space the marker moves forward to the next word, otherwise back to the start of its
      // own. In "ab cd", offset 2 and offset 4 both become 3. Trailing spaces lead to the end of
      // the text.
      if (hlp_SpaceAt(t, o, len)) {
        while (hlp_SpaceAt(t, o, len)) o = hlp_Next(t, o, len);
      } else {
        while (o > 0) {
          const TAMR_U32 prev = tts_kx_utf8_GetPreviousUtf8Offset(t, o);
          // The first test ends the loop if the helper makes no progress.
          if (prev >= o || hlp_SpaceAt(t, prev, len)) break;
          o = prev;
        }
      }
    }
    m[i].curPos = base + o;
  }
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].type != MARKER_WORD) continue;
    const TAMR_U32 o = offset(m[i]);
    TAMR_U32 end = o;
    while (end < len && !hlp_SpaceAt(t, end, len)) end = hlp_Next(t, end, len);
    if (end > len) end = len;
    // A MARKER_SET_TN strictly inside the word leaves the WORD marker's old length. For a word
    // from 3 to 9, one at 5 counts, one at 3 or 9 does not.
    bool tnInside = false;
    for (TAMR_U32 j = 1; j < n && !tnInside; ++j)
      tnInside = m[j].type == MARKER_SET_TN && offset(m[j]) > o && offset(m[j]) < end;
    if (!tnInside) m[i].curLen = end - o;
  }
  // A stable sort by position, then length; SYNC markers keep their place.
  for (TAMR_U32 i = 2; i < n; ++i) {
    if (m[i].type == MARKER_SYNC) continue;
    // The strict comparison keeps equal markers in their order, and the test for SYNC stops others
    // from moving across one.
    const IntMarkerT x = m[i];
    TAMR_U32 j = i;
    while (j > 1 && m[j - 1].type != MARKER_SYNC && hlp_Before(x, m[j - 1])) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
  for (TAMR_U32 i = 1; i + 1 < n;) {
    if (m[i].type == MARKER_WORD && m[i + 1].type == MARKER_WORD && m[i].curPos == m[i + 1].curPos) {
      // The first marker's span is stretched to the end of the second: 10 with length 5 and 15
      // with length 4 become 10 with length 9.
      const uint64_t end = hlp_RefEnd(m[i + 1]);
      if (end > m[i].refPos) m[i].refLen = (TAMR_U32)(end - m[i].refPos);
      // hlp_Remove takes its count from the block, so the block must agree with `n` first. Index i
      // stays, and a third WORD at this position is merged too.
      mv->u16Length = (TAMR_U16)n;
      hlp_Remove(w, mv, i + 1);
      --n;
    } else {
      ++i;
    }
  }
  *count = n;
  return 0;
}

// ---- Data ----

TAMR_ERROR tts_kx_getSYMDefs(void *object, zmitriff_reader *reader, TAMR_U32 size, const void *data) {
  wparser2 *w = static_cast<wparser2 *>(object);
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // A repeated load succeeds and keeps the data already held.
  if (w->patterns != nullptr || w->symdChunk != nullptr) return 0;
  hlp_Trace(w, "%s", "[WPARSER] get SYM definitions");
  const unsigned char *d = static_cast<const unsigned char *>(data);
  // Ten bytes are the two 32-bit sizes and the 16-bit count, the smallest possible chunk.
  if (d == nullptr || size < 10) return hlp_Refuse(w, "SYMD", "chunk shorter than its header", size);
  const uint64_t pool = hlp_U32(d), skip = hlp_U32(d + 4);
  // The sums are 64-bit, so large sizes in the chunk cannot wrap past the bounds tests. A pool of
  // 16 bytes after 4 skipped ones starts at 12, its count lies at 28 and the rows begin at 30.
  const uint64_t poolAt = 8 + skip, countAt = poolAt + pool;
  if (countAt + 2 > size) return hlp_Refuse(w, "SYMD", "pattern pool past the end of the chunk, ending at", countAt);
  const TAMR_U32 count = hlp_U16(d + countAt);
  if (countAt + 2 + 6ull * count > size)
    return hlp_Refuse(w, "SYMD", "pattern table past the end of the chunk, entries", count);
  UtoiPattern *table = nullptr;
  if (count != 0) {
    table = static_cast<UtoiPattern *>(tts_kx_heap_Alloc(hlp_Heap(w), (size_t)count * sizeof(UtoiPattern)));
    if (table == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    const unsigned char *row = d + countAt + 2 + 6 * i;
    table[i].type = hlp_U16(row);
    table[i].offset = hlp_U32(row + 2);
    // Offsets are tested before the chunk is taken over, so the table is all there is to free
    // here.
    if (table[i].offset >= pool) {
      tts_kx_heap_Free(hlp_Heap(w), table);
      return hlp_Refuse(w, "SYMD", "pattern offset past the pool, pattern", i);
    }
  }
  const void *kept = nullptr;
  // Takes over the chunk's bytes so that the patterns can stay in place; freeSYMDefs releases
  // them. From here on the code uses `kept` instead of `data`.
  TAMR_ERROR e = reader != nullptr ? tts_kx_zmitriff_reader_DetachChunkData(reader, &w->symdChunk, &kept)
                                   : KX_WORDPAR_ERR_INVALID_ARG;
  if (e != 0) {
    w->symdChunk = nullptr;
    tts_kx_heap_Free(hlp_Heap(w), table);
    return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? KX_WORDPAR_ERR_NO_MEMORY : e;
  }
  const unsigned char *poolBytes = static_cast<const unsigned char *>(kept) + poolAt;
  // The patterns run in place, from 8-aligned addresses.
  if (((uintptr_t)poolBytes % 8) != 0 && pool != 0) {
    w->poolCopy = static_cast<unsigned char *>(tts_kx_heap_Alloc(hlp_Heap(w), (size_t)pool));
    if (w->poolCopy == nullptr) {
      tts_kx_freeSYMDefs(w);
      tts_kx_heap_Free(hlp_Heap(w), table);
      return KX_WORDPAR_ERR_NO_MEMORY;
    }
    tts_kx_cstdlib_memcpy(w->poolCopy, poolBytes, (size_t)pool);
    poolBytes = w->poolCopy;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_U32 at = table[i].offset;
    // A pattern needs an aligned start of its own, not just an aligned pool, and must fit the
    // bytes left behind it: with a pool of 64 and an offset of 24, the check gets 40.
    if (((uintptr_t)(poolBytes + at) % 8) != 0 ||
        tts_kx_tamrek_pcre_CheckCompiled(poolBytes + at, (unsigned long)(pool - at), nullptr) != 0) {
      // The table is not yet stored in the object, so freeSYMDefs does not reach it and it is
      // freed separately.
      tts_kx_freeSYMDefs(w);
      tts_kx_heap_Free(hlp_Heap(w), table);
      return hlp_Refuse(w, "SYMD", "stored pattern refused by the check, pattern", i);
    }
  }
  // Stored after the last pattern has passed, so a refused chunk leaves the set empty and
  // ProcessStart reports that.
  w->patterns = table;
  w->patternSet = UtoiPatternSet{(TAMR_U16)count, table, poolBytes, (TAMR_U32)pool};
  return 0;
}

// Copes with a half-finished load, since the loader calls it on its own failures. The pattern set
// is emptied before the chunk it may point into is released.
TAMR_ERROR tts_kx_freeSYMDefs(void *object) {
  wparser2 *w = static_cast<wparser2 *>(object);
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  if (w->patterns != nullptr || w->symdChunk != nullptr || w->poolCopy != nullptr)
    hlp_Trace(w, "%s", "[WPARSER] free SYM definitions");
  tts_kx_heap_Free(hlp_Heap(w), w->patterns);
  w->patterns = nullptr;
  tts_kx_heap_Free(hlp_Heap(w), w->poolCopy);
  w->poolCopy = nullptr;
  w->patternSet = UtoiPatternSet{0, nullptr, nullptr, 0};
  TAMR_ERROR e = 0;
  if (w->symdChunk != nullptr) e = tts_kx_zmitriff_reader_ReleaseChunkData(w->symdChunk);
  w->symdChunk = nullptr;
  return e;
}

// A new load replaces the old rules, unlike SYMD. The lists are copied to the heap, so the chunk
// need not be kept.
TAMR_ERROR tts_kx_getMERDefs(void *object, zmitriff_reader *, TAMR_U32 size, const void *data) {
  wparser2 *w = static_cast<wparser2 *>(object);
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  hlp_FreeRules(w);
  hlp_Trace(w, "%s", "[WPARSER] get MER definitions");
  const unsigned char *d = static_cast<const unsigned char *>(data);
  if (d == nullptr || size < 2) return hlp_Refuse(w, "MERR", "chunk shorter than its count", size);
  const TAMR_U32 count = hlp_U16(d);
  if (count == 0) return 0;
  // Zeroed memory gives lists not read yet a null pointer, which lets hlp_FreeRules run on a
  // half-read rule.
  w->rules = static_cast<UtoiMergeRule *>(tts_kx_heap_Calloc(hlp_Heap(w), count, sizeof(UtoiMergeRule)));
  if (w->rules == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  w->mergeRules.rules = w->rules;
  TAMR_U32 at = 2;
  for (TAMR_U32 i = 0; i < count; ++i) {
    w->mergeRules.count = (TAMR_U16)(i + 1);  // what is freed on failure
    UtoiMergeRule &rule = w->rules[i];
    if ((uint64_t)at + 6 > size) {
      hlp_FreeRules(w);
      return hlp_Refuse(w, "MERR", "rule past the end of the chunk, rule", i);
    }
    rule.anchor = (TAMR_U16)hlp_U16(d + at);
    rule.newType = (TAMR_U16)hlp_U16(d + at + 2);
    rule.mode = (TAMR_U16)hlp_U16(d + at + 4);
    at += 6;
    // These two arrays let one loop read the three lists in their stored order: left, right, next.
    TAMR_U16 *counts[] = {&rule.leftCount, &rule.rightCount, &rule.nextCount};
    const TAMR_U16 **lists[] = {&rule.left, &rule.right, &rule.next};
    // A rule with two left types, no right and one next takes 6 + 6 + 2 + 4 = 18 bytes.
    for (int k = 0; k < 3; ++k) {
      if ((uint64_t)at + 2 > size) {
        hlp_FreeRules(w);
        return hlp_Refuse(w, "MERR", "list past the end of the chunk, rule", i);
      }
      const TAMR_U32 items = hlp_U16(d + at);
      at += 2;
      if ((uint64_t)at + 2ull * items > size) {
        hlp_FreeRules(w);
        return hlp_Refuse(w, "MERR", "list past the end of the chunk, rule", i);
      }
      // An empty list keeps its null pointer and zero count from the allocation.
      if (items == 0) continue;
      auto *list = static_cast<TAMR_U16 *>(tts_kx_heap_Alloc(hlp_Heap(w), (size_t)items * sizeof(TAMR_U16)));
      if (list == nullptr) {
        hlp_FreeRules(w);
        return KX_WORDPAR_ERR_NO_MEMORY;
      }
      // The list is hooked into its rule right after this copy, so a later failure frees it
      // together with the others.
      for (TAMR_U32 v = 0; v < items; ++v) list[v] = (TAMR_U16)hlp_U16(d + at + 2 * v);
      *lists[k] = list;
      *counts[k] = (TAMR_U16)items;
      at += 2 * items;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_freeMERDefs(void *object) {
  wparser2 *w = static_cast<wparser2 *>(object);
  if (w == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  if (w->rules != nullptr) hlp_Trace(w, "%s", "[WPARSER] free MER definitions");
  hlp_FreeRules(w);
  return 0;
}
