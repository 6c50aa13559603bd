// The region scanner: six passes over one text block that turn the region
// switches of the input into spans, open spell regions, replace
// user-dictionary multiwords, type untagged text by the language's
// patterns, cover the rest with undefined regions and sort the markers.
// Each pass works on a block state it can restore: a failing pass leaves
// the blocks as the passes before it made them.
#include <pcre.h>

#include "frontend/dictionaries/fe_udwl.h"
#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "streams/markerutil.h"

namespace {

constexpr TAMR_ERROR kErrArg = KX_WORDPAR_ERR_INVALID_ARG;
constexpr TAMR_ERROR kErrMem = KX_WORDPAR_ERR_NO_MEMORY;
constexpr TAMR_ERROR kErrFailed = KX_WORDPAR_ERR_FAILED;

struct Blocks {
  UtoiBlock text, marks;
};

// The first error is returned, and the second view stays empty then. Callers fetch the pair again
// when edits through the handles may have changed the blocks under them.
TAMR_ERROR hlp_Blocks(UtoisScan *s, Blocks *b) {
  TAMR_ERROR e = utoi_loc_Block(s->text, &b->text);
  return e != 0 ? e : utoi_loc_Block(s->markers, &b->marks);
}

// Marker positions count from sync.curPos, so this is the exclusive end in marker coordinates, not
// a byte offset into the text block: curPos 100 with curLen 20 gives 120.
TAMR_U32 hlp_TextEnd(const IntMarkerT &sync) { return sync.curPos + sync.curLen; }

// The next region after index i, or n.
TAMR_U32 hlp_NextRegion(const UtoiBlock &marks, TAMR_U32 i) {
  const IntMarkerT *m = marks.M();
  TAMR_U32 j = i + 1;
  while (j < marks.Len() && !utoi_loc_IsRegion(m[j])) ++j;
  return j;
}

// Retypes the marker in place instead of removing it, so the count and the indices of all other
// markers stay as they are while a caller walks the list.
void hlp_MakeRef(RsrcRecord *rsrc, IntMarkerT &m, bool releaseExt) {
  if (releaseExt) utoi_loc_FreeExt(rsrc, m);
  m.type = MARKER_REF;
}

// ---- Restorable block state ----

struct Saved {
  // One heap allocation: textLen bytes of text, then the markers from offset textLen on. The
  // caller of hlp_Save frees it, whether or not the pass succeeded.
  unsigned char *bytes = nullptr;
  TAMR_U32 textLen = 0, markerCount = 0, poolLen = 0;
};

// Copies text and markers in full but notes just the length of the pool. A restore therefore cuts
// off what a pass appended to the pool; it does not bring back pool bytes that were overwritten.
TAMR_ERROR hlp_Save(UtoisScan *s, Saved *saved) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  DatacBlockView *pool = nullptr;
  if (e == 0) e = tts_kx_datac_RequestBlock(s->container, WORDPAR_POOL_BLOCK, 1, &pool);
  if (e != 0) return e;
  saved->textLen = b.text.Len();
  saved->markerCount = b.marks.Len();
  saved->poolLen = pool->u16Length;
  const size_t size = saved->textLen + (size_t)saved->markerCount * sizeof(IntMarkerT);
  // At least one byte is requested, so that a null result means lack of memory even when both
  // blocks are empty.
  saved->bytes = static_cast<unsigned char *>(tts_kx_heap_Alloc(s->rsrc->pHeap, size > 0 ? size : 1));
  if (saved->bytes == nullptr) return kErrMem;
  if (saved->textLen > 0) tts_kx_cstdlib_memcpy(saved->bytes, b.text.T(), saved->textLen);
  if (saved->markerCount > 0)
    tts_kx_cstdlib_memcpy(saved->bytes + saved->textLen, b.marks.M(),
                          (size_t)saved->markerCount * sizeof(IntMarkerT));
  return 0;
}

// Blocks only grow, so the saved state fits where it came from.
void hlp_Restore(UtoisScan *s, const Saved &saved) {
  // Writes the bytes back first and then resets each length, which drops whatever the failing pass
  // had inserted. If the blocks can't be fetched, nothing is changed.
  Blocks b{};
  if (hlp_Blocks(s, &b) != 0) return;
  if (saved.textLen > 0) tts_kx_cstdlib_memcpy(b.text.T(), saved.bytes, saved.textLen);
  b.text.view->u16Length = (TAMR_U16)saved.textLen;
  if (saved.markerCount > 0)
    tts_kx_cstdlib_memcpy(b.marks.M(), saved.bytes + saved.textLen,
                          (size_t)saved.markerCount * sizeof(IntMarkerT));
  b.marks.view->u16Length = (TAMR_U16)saved.markerCount;
  DatacBlockView *pool = nullptr;
  if (tts_kx_datac_RequestBlock(s->container, WORDPAR_POOL_BLOCK, 1, &pool) == 0)
    pool->u16Length = (TAMR_U16)saved.poolLen;
}

// ---- Pass 1 ----

void hlp_RemoveEmptyPhonemePairs(UtoisScan *s, UtoiBlock &marks) {
  // Removes a phoneme region together with the next region when that is also a phoneme region at
  // the same current position, as the two enclose no text. It runs before the main walk, which
  // would otherwise keep the first as a region of length 0.
  for (TAMR_U32 i = 1; i < marks.Len();) {
    IntMarkerT *m = marks.M();
    if (!utoi_loc_IsRegion(m[i]) || utoi_loc_Type(m[i]) != UTOI_PHON_WZP) {
      ++i;
      continue;
    }
    const TAMR_U32 j = hlp_NextRegion(marks, i);
    // Without a region after i there is no partner for it, and no later pair can exist either.
    if (j >= marks.Len()) return;
    if (utoi_loc_Type(m[j]) == UTOI_PHON_WZP && m[j].curPos == m[i].curPos) {
      for (TAMR_U32 k = i + 1; k <= j; ++k) utoi_loc_FreeExt(s->rsrc, m[k]);
      // j goes first, because removing i would shift it down by one. Index i is not advanced
      // afterwards: the marker that slid into its place is examined next.
      utoi_loc_RemoveAt(s->rsrc, marks, j);
      utoi_loc_RemoveAt(s->rsrc, marks, i);
    } else {
      ++i;
    }
  }
}

}  // namespace

// Walks the regions in pairs, x and the region y after it, and derives the span of x from where y
// begins. Each round either advances i or removes a marker, so the walk ends. After a removal i
// stays, and the pairing is decided again with the new neighbour.
TAMR_ERROR utois_ScanTaggedText(UtoisScan *s) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  if (e != 0) return e;
  // With SYNC alone there is nothing to measure. The test also protects the read of m[0] below
  // when the block is empty.
  if (b.marks.Len() < 2) return 0;
  hlp_RemoveEmptyPhonemePairs(s, b.marks);
  for (TAMR_U32 i = 1; i < b.marks.Len();) {
    IntMarkerT *m = b.marks.M();
    if (!utoi_loc_IsRegion(m[i])) {
      ++i;
      continue;
    }
    const IntMarkerT &sync = m[0];
    const TAMR_U32 syncRefEnd = sync.refPos + sync.refLen;
    IntMarkerT &x = m[i];
    const TAMR_U32 type = utoi_loc_Type(x);
    const TAMR_U32 j = hlp_NextRegion(b.marks, i);
    if (j >= b.marks.Len()) {
      // A closing switch back to ORTH covers no text of its own: its length becomes 0, so the text
      // behind it remains open to the pattern pass. An external one (internal == 0) is turned into
      // a plain reference.
      if (type == UTOI_ORTH) {
        x.curLen = 0;
        if (x.internal == 0) hlp_MakeRef(s->rsrc, x, false);
      } else {
        // The last region runs to the end of the text: with the text ending at 120 and x at 112 it
        // gets length 8. A phoneme region also takes the rest of the reference span.
        x.curLen = utoi_loc_Sub(hlp_TextEnd(sync), x.curPos);
        if (type == UTOI_PHON_WZP && x.refPos <= syncRefEnd) x.refLen = syncRefEnd - x.refPos;
      }
      ++i;
      continue;
    }
    IntMarkerT &y = m[j];
    const TAMR_U32 next = utoi_loc_Type(y);
    const TAMR_U32 gap = utoi_loc_Sub(y.curPos, x.curPos);
    if (type == UTOI_PHON_WZP && next == UTOI_PHON_WZP) {
      // The second phoneme switch closes the first one, so it stops being a region and x spans
      // exactly up to it. The text after it is left for later passes.
      hlp_MakeRef(s->rsrc, y, true);
      x.refLen = utoi_loc_Sub(y.refPos, x.refPos);
      x.curLen = gap;
      ++i;
    } else if (type == UTOI_PHON_WZP) {
      // The phoneme input's reference span leaves the later positions.
      const TAMR_U32 phonLen = x.refLen;
      // phonLen was read before x.refLen is overwritten below. With x at reference 10, length 6,
      // and y at 30, y moves to 24 and x.refLen becomes 14.
      y.refPos = utoi_loc_Sub(y.refPos, phonLen);
      for (TAMR_U32 k = j + 1; k < b.marks.Len(); ++k) {
        const TAMR_U32 t = m[k].type;
        if (t != MARKER_SET_TYPE_OF_INPUT && t != MARKER_SET_SPELL_PAUSE && t != MARKER_SET_LANG &&
            t != MARKER_REF && t != MARKER_SET_TN)
          continue;
        m[k].refPos = utoi_loc_Sub(m[k].refPos, phonLen);
        // Compared after both positions were shifted. Markers beyond y lose the reference length
        // of y as well: with y now at 24 and length 5, a marker at 40 goes to 34 and then to 29.
        // One that lands exactly on 24 stays.
        if (m[k].refPos > y.refPos) m[k].refPos = utoi_loc_Sub(m[k].refPos, y.refLen);
      }
      x.refLen = utoi_loc_Sub(y.refPos, x.refPos);
      x.curLen = gap;
      ++i;
    } else if (type == next) {
      x.curLen = gap;
      // For the other types a repeated switch simply starts a second region beside the first. For
      // these two, an external repeat ends the region and becomes a reference.
      if (type != UTOI_ORTH_DIACRITIZED && type != UTOI_PHON_PYT) {
        ++i;
      } else if (y.internal == 0) {
        hlp_MakeRef(s->rsrc, y, false);
        ++i;
      } else {
        // An internal repeat is dropped and x goes on through it. As i stays, the length set above
        // is computed anew: with x at 5, y at 9 and the next region of another type at 20, it is
        // first 4 and then 15.
        utoi_loc_RemoveAt(s->rsrc, b.marks, j);
      }
    } else if (x.curPos != y.curPos) {
      if (x.internal == 0 && type == UTOI_ORTH) {
        // External ORTH text is left without a region here, so that the pattern pass can type it.
        hlp_MakeRef(s->rsrc, x, false);
      } else {
        // The old x.refLen is taken off the distance before it is replaced: x at reference 10 with
        // length 4 and y at 30 gives 16.
        x.refLen = utoi_loc_Sub(y.refPos, x.refPos + x.refLen);
        x.curLen = gap;
      }
      ++i;
    } else if (y.internal != 0) {
      // Both switches stand at the same place, so the later type wins: x takes it over and y
      // disappears. i is kept, and x is paired again under its new type.
      x.arg.number = next;
      x.curLen = 0;
      utoi_loc_RemoveAt(s->rsrc, b.marks, j);
    } else if (x.internal == 0) {
      hlp_MakeRef(s->rsrc, x, false);
      ++i;
    } else {
      // An internal x that is overruled at once by an external y leaves no trace. Index i now
      // holds the marker that followed x.
      utoi_loc_RemoveAt(s->rsrc, b.marks, i);
    }
  }
  return 0;
}

// ---- Pass 2 ----

namespace {

// 14 or 44 for a spell request, 0 for none.
TAMR_U32 hlp_SpellType(const DatacBlockView *pool, uint64_t offset) {
  // The smaller of length and capacity bounds every read below, including the search for the
  // terminator. The 64-bit offset is tested against it before it is added to the pointer.
  const TAMR_U32 len = pool->u16Length < pool->u16Capacity ? pool->u16Length : pool->u16Capacity;
  if (pool->pBuffer == nullptr || offset >= len) return 0;
  const char *p = static_cast<const char *>(pool->pBuffer) + offset;
  TAMR_U32 n = 0;
  while (offset + n < len && p[n] != 0) ++n;
  if (offset + n >= len) return 0;  // not terminated inside the pool
  auto is = [&](const char *w) { return tts_kx_cstdlib_strcmp(p, w) == 0; };
  // These exact names have to be tested first, since "spell:alphanumeric" would also match the
  // "spell:" prefix below. Any other "spell:" suffix gives UTOI_ORTH_SPELL.
  if (is("spell:alphanumeric") || is("alphanumeric") || is("digits") || is("characters"))
    return UTOI_ORTH_SPELL_ALHPANUMERIC;
  if (is("spell") || tts_kx_cstdlib_strncmp(p, "spell:", 6) == 0) return UTOI_ORTH_SPELL;
  return 0;
}

TAMR_U32 hlp_NextOfType(const UtoiBlock &marks, TAMR_U32 from, TAMR_U32 type) {
  TAMR_U32 j = from;
  while (j < marks.Len() && marks.M()[j].type != type) ++j;
  return j;
}

}  // namespace

// Each MARKER_SET_TN marker governs the text up to the next one, or to the end of the text. A
// marker without a spell request opens no region but still ends the span of the one before it.
TAMR_ERROR utois_ScanTextForSpell(UtoisScan *s) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  DatacBlockView *pool = nullptr;
  if (e == 0) e = tts_kx_datac_RequestBlock(s->container, WORDPAR_POOL_BLOCK, 1, &pool);
  if (e != 0) return e;
  for (TAMR_U32 i = hlp_NextOfType(b.marks, 0, MARKER_SET_TN); i < b.marks.Len();) {
    const IntMarkerT S = b.marks.M()[i];
    const TAMR_U32 t = hlp_NextOfType(b.marks, i + 1, MARKER_SET_TN);
    const TAMR_U32 type = hlp_SpellType(pool, S.arg.number);
    TAMR_U32 next = t;
    if (type != 0) {
      const IntMarkerT &sync = b.marks.M()[0];
      const TAMR_U32 end = t < b.marks.Len() ? b.marks.M()[t].curPos : hlp_TextEnd(sync);
      // A request directly followed by another one at the same position covers no text and gets no
      // region.
      if (end > S.curPos) {
        const TAMR_U32 len = end - S.curPos;
        e = utoi_loc_InsertAt(s->markers, t, utoi_loc_Region(type, S.refPos, len, S.curPos, len));
        if (e != 0) return e;
        // The region went in at index t, so the following MARKER_SET_TN marker moved to t + 1.
        // With markers at positions 3 and 8 the region has length 5 and stands just before the
        // second.
        ++next;
      }
    }
    i = next;
  }
  return 0;
}

// ---- Pass 3 ----

namespace {

struct MwBuffers {
  UtoiLookup lookup{};
  bed *scratch = nullptr;
  bool ready = false;
};

// Runs at the first real lookup, so a text without multiwords allocates nothing. On failure the
// parts already acquired stay in w for hlp_MwRelease to give back.
TAMR_ERROR hlp_MwBuffers(UtoisScan *s, MwBuffers *w) {
  if (w->ready) return 0;
  KxHeap *heap = s->rsrc->pHeap;
  // Room for each transcription with one extra byte, plus a final byte: maxDictRetLen 100 and two
  // transcriptions give 203. The cast keeps the arithmetic in size_t.
  const size_t resultSize = ((size_t)s->maxDictRetLen + 1) * s->numOutputTranscriptions + 1;
  w->lookup.word = static_cast<char *>(tts_kx_heap_Calloc(heap, (size_t)s->maxLookupLen + 1, 1));
  w->lookup.result = static_cast<char *>(tts_kx_heap_Calloc(heap, resultSize, 1));
  TAMR_ERROR e = w->lookup.word != nullptr && w->lookup.result != nullptr ? 0 : kErrMem;
  if (e == 0 &&
      tts_kx_bed_ObjOpen(s->hRsrc, s->container, WORDPAR_SCRATCH_BLOCK, &w->scratch, KX_UTOI_MODULE) != 0)
    e = kErrMem;
  if (e != 0) {
    tts_kx_log_OutPublic(s->rsrc->pLog, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_NO_MEMORY, nullptr);
    return kErrMem;
  }
  w->ready = true;
  return 0;
}

// Accepts buffers that were never set up or are half set up, because utois_ScanTextForMWRegions
// calls it after success and failure alike.
void hlp_MwRelease(UtoisScan *s, MwBuffers *w) {
  tts_kx_heap_Free(s->rsrc->pHeap, w->lookup.word);
  tts_kx_heap_Free(s->rsrc->pHeap, w->lookup.result);
  if (w->scratch != nullptr) tts_kx_bed_ObjClose(w->scratch);
  *w = MwBuffers{};
}

bool hlp_IsJpj(const char *lang) { return lang != nullptr && tts_kx_WZ_stricmp(lang, "jpj") == 0; }

// The end marker of the multiword that begins at `i`, or n.
TAMR_U32 hlp_MwEnd(const UtoiBlock &marks, TAMR_U32 i) {
  // The end is the next MARKER_MULTIWORD with number 0. A second begin before it, or another
  // marker in between with a nonzero number, means the multiword can't be used. Markers with
  // number 0 are passed over.
  const IntMarkerT *m = marks.M();
  for (TAMR_U32 k = i + 1; k < marks.Len(); ++k) {
    if (m[k].type == MARKER_MULTIWORD) return m[k].arg.number == 0 ? k : marks.Len();
    if (m[k].arg.number != 0) return marks.Len();
  }
  return marks.Len();
}

// For each usable multiword, copies its text, looks it up and lets the entry replace it. Entries
// other than native text then get a region and a MARKER_UDCTREF marker with the same span, so that
// the pattern pass leaves the replacement alone.
TAMR_ERROR hlp_ScanMw(UtoisScan *s, MwBuffers *w) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  if (e != 0) return e;
  if (b.marks.Len() == 0 || b.marks.M()[0].type != MARKER_SYNC) return kErrFailed;
  // A separate flag is needed because 0 is a possible begin position and can't stand for "none
  // yet".
  bool haveLast = false;
  TAMR_U32 lastBegin = 0;
  KxLog *log = s->rsrc->pLog;
  for (TAMR_U32 i = 1; i < b.marks.Len(); ++i) {
    // A replacement in the round before changed both blocks, so the views are fetched again.
    e = hlp_Blocks(s, &b);
    if (e != 0) return e;
    const IntMarkerT begin = b.marks.M()[i];
    if (begin.type != MARKER_MULTIWORD || begin.arg.number != 1) continue;
    if (haveLast && begin.curPos == lastBegin) continue;
    const TAMR_U32 j = hlp_MwEnd(b.marks, i);
    if (j >= b.marks.Len() || b.marks.M()[j].curPos == begin.curPos) continue;
    const IntMarkerT &sync = b.marks.M()[0];
    // Converts marker positions to byte offsets in the text block: SYNC at 100, begin at 104 and
    // end at 110 give u = 4 and v = 10, a lookup of 6 bytes.
    const TAMR_U32 u = utoi_loc_Sub(begin.curPos, sync.curPos);
    const TAMR_U32 v = utoi_loc_Sub(b.marks.M()[j].curPos, sync.curPos);
    if (s->trace)
      tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0,
                         "[UTOIS] (scan for multiword in dict between text positions %u and %u)", (unsigned)u,
                         (unsigned)v);
    if (v < u || v > b.text.Len()) continue;  // markers that leave the text
    if (v - u > s->maxLookupLen) return 0;
    // One lookup per begin position.
    haveLast = true;
    lastBegin = begin.curPos;
    e = hlp_MwBuffers(s, w);
    if (e != 0) return e;
    tts_kx_cstdlib_memcpy(w->lookup.word, b.text.T() + u, v - u);
    w->lookup.word[v - u] = 0;
    w->lookup.wordLen = (TAMR_U16)(v - u);
    if (s->trace)
      tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOIS] (lookup User Dict for \"%s\")",
                         w->lookup.word);
    const char *language = nullptr;
    e = tts_kx_utoin_LookUpUdctWord(s->udwl, s->hUdwl, &w->lookup, 1, s->maxLookupLen, s->maxDictRetLen,
                                    &language);
    if (e != 0) return e;
    const TAMR_U32 type = w->lookup.resultType;
    // Phoneme and native text entries are used in all languages, UTOI_PHON_PYT entries in all but
    // "jpj". Anything else leaves the text untouched.
    const bool accepted = type == UTOI_PHON_WZP || type == UTOI_ORTH_NATIVE ||
                          (type == UTOI_PHON_PYT && !hlp_IsJpj(s->langcode));
    if (!accepted) {
      if (s->trace)
        tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOIS] (no (valid) User Dict entry found)");
      continue;
    }
    if (s->trace)
      tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOIS] (found User Dict entry \"%s\")",
                         w->lookup.result);
    // The marker cursor must stand on the begin marker before the replacement, since its index is
    // read back from that cursor afterwards.
    e = tts_kx_bed_Goto(s->markers, (TAMR_S32)i);
    if (e == 0)
      e = tts_kx_utoin_ReplaceWord(s->text, s->markers, (TAMR_U16)u, &w->lookup, 0, s->container, language);
    if (e != 0) return e;
    // Native text needs no region: the replacement is ordinary text that the later passes can
    // type. Should the begin marker have moved to a higher index, the position test above keeps it
    // from a second lookup.
    if (type == UTOI_ORTH_NATIVE) continue;
    e = hlp_Blocks(s, &b);
    if (e != 0) return e;
    // The begin marker keeps its index: ReplaceWord only inserts before
    // it, and then moves the cursor with it.
    TAMR_U16 at = 0;
    e = tts_kx_bed_GetiElem(s->markers, &at);
    if (e != 0) return e;
    i = at;
    // The end marker is searched again, as its index and position may have changed with the text.
    // If it is not found, endCur falls back to the begin and the length is 0.
    const TAMR_U32 endIndex = hlp_MwEnd(b.marks, i);
    const TAMR_U32 endCur = endIndex < b.marks.Len() ? b.marks.M()[endIndex].curPos : begin.curPos;
    const TAMR_U32 curLen = type == UTOI_PHON_WZP ? w->lookup.resultLen : utoi_loc_Sub(endCur, begin.curPos);
    // The reference length is that of the original word and the current length that of its
    // replacement: 6 bytes replaced by 9 phoneme bytes give refLen 6 and curLen 9.
    IntMarkerT region = utoi_loc_Region(type, begin.refPos, v - u, begin.curPos, curLen);
    IntMarkerT ref = region;
    ref.type = MARKER_UDCTREF;
    TAMR_U32 cursor = i, regionAt = i;
    e = utoi_loc_Inject(s->markers, i, region, &cursor, &regionAt);
    if (e == 0) e = utoi_loc_Inject(s->markers, regionAt + 1, ref, &cursor, nullptr);
    if (e != 0) return e;
    // Both injections update cursor, so the loop goes on behind the begin marker and not on a
    // marker just added.
    i = cursor;
  }
  return 0;
}

}  // namespace

TAMR_ERROR utois_ScanTextForMWRegions(UtoisScan *s) {
  // No user dictionary interface, or none available, is a normal case: the pass succeeds and
  // changes nothing.
  if (s->udwl == nullptr || s->udwl->IsUDictAvailable == nullptr) return 0;
  TAMR_S32 available = 0;
  TAMR_ERROR e = s->udwl->IsUDictAvailable(s->hUdwl, &available);
  if (e != 0) return e;
  if (available == 0) return 0;
  MwBuffers w;
  e = hlp_ScanMw(s, &w);
  hlp_MwRelease(s, &w);
  return e;
}

// ---- Pass 4 ----

namespace {

// Every stored pattern inside the pool and well-formed.
TAMR_ERROR hlp_CheckPatterns(UtoisScan *s) {
  // Runs before the pass inserts anything. hlp_ScanStretch later turns the offsets into pattern
  // pointers without a further check and relies on this one.
  const UtoiPatternSet *p = s->patterns;
  for (TAMR_U32 k = 0; k < p->count; ++k) {
    const TAMR_U32 o = p->entries[k].offset;
    TAMR_ERROR e = p->pool == nullptr || o >= p->poolSize
                       ? KX_PCRE_ERR_BAD_PATTERN
                       : tts_kx_tamrek_pcre_CheckCompiled(p->pool + o, p->poolSize - o, nullptr);
    if (e != 0) {
      tts_kx_log_OutPublic(s->rsrc->pLog, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_PCRE_ERROR, "%s%x", "wzError",
                           e);
      return e;
    }
  }
  return 0;
}

// Types [start, end) of the text; `next` is the index of the following
// region (n for none), moved on by every region put before it.
TAMR_ERROR hlp_ScanStretch(UtoisScan *s, TAMR_U32 start, TAMR_U32 end, TAMR_U32 *next) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  if (e != 0) return e;
  const IntMarkerT *m = b.marks.M();
  const TAMR_U32 n = b.marks.Len();
  // Reference base: the end of the last region before the stretch.
  TAMR_U32 limit = n;
  if (*next < n) {
    // Stops at the first marker that stands level with the following region, so regions from there
    // on don't move the base.
    limit = 1;
    while (limit < n && m[limit].curPos < m[*next].curPos) ++limit;
  }
  // With no region before the stretch the base is the reference start of SYNC. It is computed
  // once, so regions added during the scan don't change it: base 15 and a match at offset 3 give
  // reference position 18.
  TAMR_U32 base = m[0].refPos;
  for (TAMR_U32 k = 1; k < limit; ++k)
    if (utoi_loc_IsRegion(m[k])) base = m[k].refPos + m[k].refLen;
  const TAMR_U32 syncCur = m[0].curPos;
  const TAMR_U32 len = end - start;
  // The stretch is terminated in place while it is scanned.
  static const char kNul = 0;
  e = tts_kx_bed_Goto(s->text, (TAMR_S32)end);
  if (e == 0) e = tts_kx_bed_Insert(s->text, &kNul, 1);
  if (e != 0) return e;
  const UtoiPatternSet *p = s->patterns;
  for (TAMR_U32 off = 0; off < len;) {
    e = hlp_Blocks(s, &b);
    if (e != 0) return e;
    const char *subject = b.text.T() + start;
    TAMR_U32 matchEnd = off;
    TAMR_U32 type = 0;
    for (TAMR_U32 k = 0; k < p->count; ++k) {
      // PCRE uses the first two thirds of this vector for offset pairs and the rest as work space.
      // A result of 0 means a match with more groups than fit; the whole-match pair is still set,
      // so it counts as a match.
      int ov[30];
      const auto *code = reinterpret_cast<const pcre *>(p->pool + p->entries[k].offset);
      const int rc =
          tts_kx_tamrek_pcre_exec(s->pcre, code, nullptr, subject, (int)len, (int)off, PCRE_ANCHORED, ov, 30);
      if (rc < 0) {
        const TAMR_ERROR pe = tts_kx_tamrek_pcre_ErrorToWzError(rc);
        if (tts_kx_err_Cause(pe) == KX_ERR_NOT_FOUND) continue;
        if (tts_kx_err_Cause(pe) == KX_ERR_NO_MEMORY)
          tts_kx_log_OutPublic(s->rsrc->pLog, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_PCRE_NO_MEMORY, nullptr);
        else
          tts_kx_log_OutPublic(s->rsrc->pLog, &tts_kx_modInfoPPUtoi, KX_UTOI_MSG_PCRE_ERROR, "%s%x",
                               "wzError", pe);
        return pe;
      }
      // The first pattern that matches decides, so their order is their priority. An empty match
      // leaves matchEnd at off; it adds no region and the scan steps on by one character.
      if (ov[1] > (int)off && ov[1] <= (int)len) matchEnd = (TAMR_U32)ov[1];
      type = p->entries[k].type;
      break;
    }
    if (matchEnd > off) {
      const TAMR_U32 l = matchEnd - off;
      e = utoi_loc_InsertAt(s->markers, *next,
                            utoi_loc_Region(type, base + off, l, start + off + syncCur, l));
      if (e != 0) return e;
      // Keeps *next on the region that follows the stretch, and puts the next match behind this
      // one.
      ++*next;
      off = matchEnd;
    } else {
      // Steps over a whole UTF-8 character so that no match is tried in the middle of one. The
      // fallback of 1 keeps the loop moving on bytes that give no length.
      const long c = tts_kx_utf8_determineUTF8CharLength((unsigned char)subject[off]);
      off += c > 0 ? (TAMR_U32)c : 1u;
    }
  }
  // Error returns above leave the terminator in the text; the scan then puts the old text back
  // through hlp_Restore.
  e = tts_kx_bed_Remove(s->text, (TAMR_U16)end, 1);
  return e;
}

}  // namespace

// Alternates between untagged stretches and existing regions. In a text of 20 bytes with a region
// at offset 6, length 4, it scans 0 to 6, jumps to 10 and scans 10 to 20.
TAMR_ERROR utois_ScanUntaggedText(UtoisScan *s) {
  static const UtoiPatternSet kNone = {0, nullptr, nullptr, 0};
  // Without patterns the walk still runs but types nothing, and the text is left to the undefined
  // regions. The empty set is static, so the pointer stored in s stays valid after the return.
  if (s->patterns == nullptr) s->patterns = &kNone;
  TAMR_ERROR e = hlp_CheckPatterns(s);
  if (e != 0) return e;
  Blocks b{};
  TAMR_U32 cursor = 0, mc = 0;
  for (;;) {
    e = hlp_Blocks(s, &b);
    if (e != 0) return e;
    const TAMR_U32 textLen = b.text.Len();
    if (cursor >= textLen) return 0;
    const IntMarkerT *m = b.marks.M();
    TAMR_U32 next = mc;
    while (next < b.marks.Len() && !utoi_loc_IsRegion(m[next])) ++next;
    const bool haveNext = next < b.marks.Len();
    TAMR_U32 end = haveNext ? utoi_loc_Sub(m[next].curPos, m[0].curPos) : textLen;
    if (end > textLen) end = textLen;
    // A region that begins before the cursor overlaps one already passed; the stretch is then
    // empty.
    if (end < cursor) end = cursor;
    e = hlp_ScanStretch(s, cursor, end, &next);
    if (e != 0) return e;
    if (!haveNext) return 0;
    e = hlp_Blocks(s, &b);
    if (e != 0) return e;
    const TAMR_U32 after = end + b.marks.M()[next].curLen;
    // The cursor can't move backwards, and mc goes past the region just handled, so each round
    // gets closer to the end.
    cursor = after > cursor ? after : cursor;
    mc = next + 1;
  }
}

// ---- Pass 5 ----

TAMR_ERROR utois_MarkUnknownRegions(UtoisScan *s) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  if (e != 0) return e;
  if (b.marks.Len() == 0) return kErrFailed;
  TAMR_U32 first = hlp_NextRegion(b.marks, 0);
  // Taken by value, since the injections below change the marker block while its positions are
  // still needed.
  const IntMarkerT sync = b.marks.M()[0];
  if (first >= b.marks.Len())
    return utoi_loc_Inject(s->markers, 1,
                           utoi_loc_Region(UTOI_UNDEF, sync.refPos, sync.refLen, sync.curPos, sync.curLen),
                           nullptr, nullptr);
  const IntMarkerT f = b.marks.M()[first];
  if (f.curPos > sync.curPos) {
    // first is set to the index of the new region, so the loop below starts on it and finds no gap
    // between it and f.
    e = utoi_loc_Inject(s->markers, 1,
                        utoi_loc_Region(UTOI_UNDEF, sync.refPos, utoi_loc_Sub(f.refPos, sync.refPos),
                                        sync.curPos, f.curPos - sync.curPos),
                        nullptr, &first);
    if (e != 0) return e;
  }
  for (TAMR_U32 x = first; x < b.marks.Len();) {
    e = hlp_Blocks(s, &b);
    if (e != 0) return e;
    const IntMarkerT X = b.marks.M()[x];
    const TAMR_U32 y = hlp_NextRegion(b.marks, x);
    const TAMR_U32 yCur = y < b.marks.Len() ? b.marks.M()[y].curPos : hlp_TextEnd(sync);
    const TAMR_U32 yRef = y < b.marks.Len() ? b.marks.M()[y].refPos : sync.refPos + sync.refLen;
    const TAMR_U32 xEnd = X.curPos + X.curLen;
    if (xEnd < yCur) {
      const TAMR_U32 xRefEnd = X.refPos + X.refLen;
      TAMR_U32 at = 0;
      // Fills from the end of X to the start of the next region, or to the end of the text. X at
      // 10 with length 4 and the next region at 20 give an undefined region at 14, length 6.
      e = utoi_loc_Inject(
          s->markers, x + 1,
          utoi_loc_Region(UTOI_UNDEF, xRefEnd, utoi_loc_Sub(yRef, xRefEnd), xEnd, yCur - xEnd), nullptr, &at);
      if (e != 0) return e;
      // The new region has no gap after it; go on after it.
      e = hlp_Blocks(s, &b);
      if (e != 0) return e;
      x = hlp_NextRegion(b.marks, at);
      continue;
    }
    x = y;
  }
  return 0;
}

// ---- Pass 6 ----

TAMR_ERROR utois_AlignMarkers(UtoisScan *s) {
  Blocks b{};
  TAMR_ERROR e = hlp_Blocks(s, &b);
  if (e != 0) return e;
  const TAMR_U32 n = b.marks.Len();
  if (n == 0 || b.marks.M()[0].type != MARKER_SYNC) return kErrFailed;
  IntMarkerT *m = b.marks.M();
  for (TAMR_U32 p = 1; p < n; ++p) {
    if (!utoi_loc_IsRegion(m[p]) || utoi_loc_Type(m[p]) != UTOI_PHON_WZP) continue;
    const TAMR_U32 start = m[p].curPos, end = m[p].curPos + m[p].curLen;
    // Pulls markers inside a phoneme region back to its start, so none points into the phoneme
    // string. For a region from 10 to 18, a marker at 13 moves to 10 while one at 18 ends the
    // walk.
    for (TAMR_U32 k = p + 1; k < n; ++k) {
      if (m[k].curPos == start) continue;  // at the start: in place already
      if (m[k].curPos < start || m[k].curPos >= end) break;
      m[k].curPos = start;
    }
  }
  // Stable by current position; SYNC stays first.
  for (TAMR_U32 i = 2; i < n; ++i) {
    const IntMarkerT x = m[i];
    TAMR_U32 j = i;
    // The strict comparison keeps markers at equal positions in their order, and j > 1 keeps index
    // 0 out of the sort.
    while (j > 1 && m[j - 1].curPos > x.curPos) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
  return 0;
}

// ---- The scan ----

namespace {

struct Pass {
  TAMR_ERROR (*run)(UtoisScan *);
  const char *label;
};
// The order matters: tagged regions need their spans before the pattern pass can skip them,
// undefined regions fill what all earlier passes left, and sorting comes after the last insertion.
constexpr Pass kPasses[] = {
    {utois_ScanTaggedText, "BEFORE utois_ScanTaggedText"},
    {utois_ScanTextForSpell, "BEFORE utois_ScanTextForSpell"},
    {utois_ScanTextForMWRegions, "BEFORE utois_ScanTextForMWRegions"},
    {utois_ScanUntaggedText, "BEFORE utois_ScanUntaggedText"},
    {utois_MarkUnknownRegions, "BEFORE utois_MarkUnknownRegions"},
    {utois_AlignMarkers, "BEFORE utois_AlignMarkers"},
};

}  // namespace

TAMR_ERROR tts_kx_utois_ScanRegions(const IFeUdwl *udwl, KX_HSAFE hUdwl, TAMR_U32 traceFlag,
                                    KX_HRESOURCE hRsrc, datac *container, const UtoiPatternSet *patterns,
                                    KX_HPCRE pcre, const char *langcode, TAMR_U16 maxDictRetLen,
                                    TAMR_U16 maxLookupLen, TAMR_U16 numOutputTranscriptions) {
  RsrcRecord *rsrc = nullptr;
  if (container == nullptr || tts_kx_InitRsrcFunction(hRsrc, &rsrc) != 0 || rsrc == nullptr) return kErrArg;
  // The initialisers are positional and must follow the member order of UtoisScan. The two null
  // entries are the text and marker handles, opened next.
  UtoisScan s{hRsrc, rsrc,     container, nullptr,  nullptr,       traceFlag,    udwl,
              hUdwl, patterns, pcre,      langcode, maxDictRetLen, maxLookupLen, numOutputTranscriptions};
  TAMR_ERROR e = 0;
  if (tts_kx_bed_ObjOpen(hRsrc, container, WORDPAR_TEXT_BLOCK, &s.text, KX_UTOI_MODULE) != 0 ||
      tts_kx_bed_ObjOpen(hRsrc, container, WORDPAR_MARKER_BLOCK, &s.markers, KX_UTOI_MODULE) != 0)
    e = kErrArg;
  for (const Pass &pass : kPasses) {
    if (e != 0) break;
    // The trace is diagnostic output: a trace it could not print does
    // not stop the scan.
    (void)tts_kx_UTOITrace(traceFlag, rsrc, s.text, s.markers, pass.label);
    Saved saved;
    // The state is saved anew for each pass, so a failure undoes that pass alone. If saving fails,
    // the pass does not run and there is nothing to restore.
    e = hlp_Save(&s, &saved);
    if (e == 0) {
      e = pass.run(&s);
      if (e != 0) hlp_Restore(&s, saved);
    }
    tts_kx_heap_Free(rsrc->pHeap, saved.bytes);
  }
  // Reached after errors too. Each handle is tested by itself, because the second open may have
  // failed after the first succeeded.
  if (s.markers != nullptr) tts_kx_bed_ObjClose(s.markers);
  if (s.text != nullptr) tts_kx_bed_ObjClose(s.text);
  return e;
}
