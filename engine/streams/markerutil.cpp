// Shared operations on the marker arrays of the preprocessing parsers.
#include "streams/markerutil.h"

#include "platform/cstdlib.h"

// Serves marker arrays in three ways: it judges and compacts them, traces text and marker blocks
// to the log, and supplies element tests and insertions for the block editor. Lengths read from
// blocks are clipped to the capacity first. Insertion aims to keep markers ordered by current
// position, then length: the current span is mapped to a reference span using the markers before
// it, and the marker then goes to its sorted place. The mapping in turn relies on that order. The
// emptiness check and the sync filter leave element 0 out: one does not test it, the other does
// not remove it.
const UtoiNameRow UTOIMARKER2STRING[] = {
    {0, "UTOI_UNDEF"},
    {1, "UTOI_BLANK"},
    {2, "UTOI_ORTH_NATIVE"},
    {3, "UTOI_ORTH_LATIN"},
    {4, "UTOI_ORTH_DIGIT"},
    {5, "UTOI_ORTH_FW_SYMBOL"},
    {6, "UTOI_ORTH_HW_SYMBOL"},
    {7, "UTOI_ORTH_FW_PUNC"},
    {8, "UTOI_ORTH_HW_PUNC"},
    {43, "UTOI_PHON_WZP"},
    {16, "UTOI_PHON_PYT"},
    {60, "UTOI_ORTH_DIACRITIZED"},
    {14, "UTOI_ORTH_SPELL"},
    {15, "UTOI_ORTH"},
    {44, "UTOI_ORTH_SPELL_ALHPANUMERIC"},
    {70, "UTOI_PHON_NTS"},
    {71, "UTOI_PHON_UNICODEIPA"},
};
const unsigned UTOIMARKER2STRING_COUNT = sizeof UTOIMARKER2STRING / sizeof UTOIMARKER2STRING[0];

namespace {

constexpr TAMR_U32 kTraceLevel = 5;
// Text of this many bytes or more is reported by its length only, so at most 1023 bytes are
// printed.
constexpr TAMR_U32 kTextTraceLimit = 1024;
constexpr TAMR_U32 kArgTraceLimit = 1024;
// Inclusive, like the argument limit: an extension of exactly 31 characters is still printed, one
// of 32 is not.
constexpr TAMR_U32 kExtTraceLimit = 31;

// These are the types that have a case in `tts_kx_marker_IsReadoutControlDefaultArg`. A type added
// there must be added here too, or `tts_kx_marker_CheckForEmptyMarkers` will not ask about its
// default.
bool hlp_IsReadoutControl(TAMR_U32 type) {
  return type == MARKER_SET_TYPE_OF_INPUT || type == MARKER_SET_TN || type == MARKER_SET_SPELL_PAUSE ||
         type == MARKER_SET_LANG;
}

// Elements actually present in a block: a length set above the capacity
// counts only up to the capacity.
TAMR_U32 hlp_Present(const DatacBlockView *v) {
  return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity;
}

bool hlp_InList(const TAMR_U32 *list, TAMR_U32 value) {
  // The list ends at its first 0, so the value 0 is never found and cannot be listed.
  for (; *list != 0; ++list)
    if (*list == value) return true;
  return false;
}

const IntMarkerT *hlp_Marker(const void *element, TAMR_U16 elemSize) {
  // Elements larger than a marker are accepted; a smaller one yields null, so that no bytes beyond
  // it are read.
  return element != nullptr && elemSize >= sizeof(IntMarkerT) ? static_cast<const IntMarkerT *>(element) : nullptr;
}

const char *hlp_UtoiName(TAMR_U32 value) {
  // Tested before the table, so this name wins over a row with the same value.
  if (value == KX_TOI_WZP) return "UTOI_PHONEME_MARKER";
  for (unsigned i = 0; i < UTOIMARKER2STRING_COUNT; ++i)
    if (UTOIMARKER2STRING[i].type == value) return UTOIMARKER2STRING[i].name;
  return "UTOI_UNDEF";
}

// Length of s, counted no further than limit + 1.
TAMR_U32 hlp_BoundedLen(const char *s, TAMR_U32 limit) {
  // A result of limit + 1 means "longer than limit". Nothing past s[limit] is read, so the scan
  // stays bounded for long strings.
  TAMR_U32 n = 0;
  while (n <= limit && s[n] != 0) ++n;
  return n;
}

}  // namespace

// For SET_TN and SET_LANG `arg` is a byte offset into the pool, not a pointer; for the other two
// types it is the value itself. Other marker types have no default and give 0.
int tts_kx_marker_IsReadoutControlDefaultArg(TAMR_U32 type, TAMR_U32 arg, const DatacBlockView *pool,
                                             TAMR_U32 defaultSpellPause) {
  switch (type) {
    case MARKER_SET_TYPE_OF_INPUT:
      return arg == KX_TOI_ORTH ? 1 : 0;
    case MARKER_SET_TN:
    case MARKER_SET_LANG: {
      // Without a usable byte pool the string cannot be compared, so the argument is reported as
      // not default.
      if (pool == nullptr || pool->pBuffer == nullptr || pool->u16ElemSize != 1) return 0;
      static const char kNormal[] = "normal";  // compared with its NUL
      const uint64_t present = hlp_Present(pool);
      // The sum is 64-bit so that an offset near 2^32 cannot wrap. The word and its NUL take 7
      // bytes, so offset 3 needs at least 10 bytes present.
      if ((uint64_t)arg + sizeof kNormal > present) return 0;
      // Comparing the NUL as well demands the whole word: "normally" fails at its seventh
      // character.
      return tts_kx_cstdlib_memcmp(static_cast<const char *>(pool->pBuffer) + arg, kNormal, sizeof kNormal) == 0;
    }
    case MARKER_SET_SPELL_PAUSE:
      return arg == defaultSpellPause ? 1 : 0;
    default:
      return 0;
  }
}

// Returns the argument in force after the markers from `index` to the end, counting only those of
// the type found at `index`. With `consume` the later ones become MARKER_REF, while the marker at
// `index` is left unchanged, so the caller must store the result itself. An index outside the
// array gives 0, which looks the same as an argument of 0.
uint64_t tts_kx_marker_GetArgOfLastOfType(IntMarkerT *markers, TAMR_U32 index, TAMR_U32 count, int consume) {
  if (markers == nullptr || index >= count) return 0;
  const TAMR_U32 type = markers[index].type;
  const uint64_t first = markers[index].arg.number;
  if (type != MARKER_SET_TYPE_OF_INPUT) {
    uint64_t v = first;
    for (TAMR_U32 i = index + 1; i < count; ++i) {
      if (markers[i].type != type) continue;
      v = markers[i].arg.number;
      if (consume) markers[i].type = MARKER_REF;
    }
    return v;
  }
  // 43 toggles a region of phonetic input; an open region falls back to
  // orthography.
  TAMR_U32 v = (TAMR_U32)first;
  // Tracks whether a phonetic region is open. A first marker of KX_TOI_WZP opens one, the next
  // closes it and falls back to KX_TOI_ORTH; a different value in between ends the region and
  // becomes the result.
  bool open = v == KX_TOI_WZP;
  for (TAMR_U32 i = index + 1; i < count; ++i) {
    if (markers[i].type != type) continue;
    const TAMR_U32 x = (TAMR_U32)markers[i].arg.number;
    if (x != KX_TOI_WZP) {
      v = x;
      open = false;
    } else if (open) {
      v = KX_TOI_ORTH;
      open = false;
    } else {
      open = true;
    }
    if (consume) markers[i].type = MARKER_REF;
  }
  // A region still open at the end is treated as closed, so KX_TOI_WZP itself is not returned as
  // the low half.
  if (open) v = KX_TOI_ORTH;
  // Only the low 32 bits are replaced; the upper half comes from the marker at `index`.
  return (first & 0xFFFFFFFF00000000ull) | v;
}

// Returns 1 when no marker after element 0 has an effect of its own, and 0 at the first that does.
// References, sync markers, internal markers and readout controls set to their default do not
// count. A null array, or one with fewer than two markers, is empty.
int tts_kx_marker_CheckForEmptyMarkers(const DatacBlockView *pool, TAMR_U32 defaultSpellPause,
                                       const IntMarkerT *markers, TAMR_U32 count, const IntMarkerT *previous,
                                       TAMR_U32 previousCount, TAMR_U32 skip) {
  if (markers == nullptr) return 1;
  // Element 0 of `previous` is left out as well, so a `skip` of 0 and of 1 mean the same.
  const TAMR_U32 from = skip > 1 ? skip : 1;
  for (TAMR_U32 i = 1; i < count; ++i) {
    const IntMarkerT &m = markers[i];
    if (m.type == MARKER_REF || m.type == MARKER_SYNC || m.internal != 0) continue;
    bool skipped = false;
    if (previous != nullptr) {
      for (TAMR_U32 j = from; j < previousCount; ++j) {
        const IntMarkerT &p = previous[j];
        // Markers correspond when type and reference span agree. The first such marker decides: if
        // it is internal, the current one is ignored, and later duplicates are not consulted.
        if (p.type != m.type || p.refPos != m.refPos || p.refLen != m.refLen) continue;
        skipped = p.internal != 0;
        break;
      }
    }
    if (skipped) continue;
    if (hlp_IsReadoutControl(m.type) &&
        tts_kx_marker_IsReadoutControlDefaultArg(m.type, (TAMR_U32)m.arg.number, pool, defaultSpellPause))
      continue;
    return 0;
  }
  return 1;
}

// Unlike `tts_kx_marker_CatalogueName` this does not return null, so the result can go straight to
// a "%s" format.
const char *tts_kx_getMarkerString(TAMR_U32 type) {
  const char *name = tts_kx_marker_CatalogueName(type);
  return name ? name : "MARKER_UNDEF";
}

TAMR_ERROR tts_kx_marker_TraceTxt(TAMR_U16 moduleId, const ModInfo *module, TAMR_U32 traceFlag, RsrcRecord *rsrc,
                                  datac *container, TAMR_U16 blockId, const char *message) {
  // With tracing off the call succeeds at once, before the other arguments are checked or the
  // block is requested.
  if (traceFlag == 0) return 0;
  if (rsrc == nullptr || module == nullptr) return tts_kx_err_Make(moduleId, 1, KX_ERR_INVALID_ARG);
  DatacBlockView *v = nullptr;
  TAMR_ERROR rc = tts_kx_datac_RequestBlock(container, blockId, 1, &v);
  if (rc != 0) return rc;
  const char *msg = message ? message : "";
  // Converts elements to bytes; the limit and the copy below work in bytes.
  const TAMR_U32 length = hlp_Present(v) * v->u16ElemSize;
  KxLog *log = rsrc->pLog;
  if (length == 0) {
    tts_kx_log_OutText(log, module, kTraceLevel, 0, "(Txt) (%s) (tag=%d) len=%d (EMPTY TXT)", msg, (int)blockId,
                       (int)length);
  } else if (length >= kTextTraceLimit) {
    tts_kx_log_OutText(log, module, kTraceLevel, 0, "(Txt) (%s) (tag=%d) len=%d (TXT TOO LONG)", msg, (int)blockId,
                       (int)length);
  } else {
    // The log format needs a terminated string and the block only has a length, so the text is
    // copied with a NUL added. Failure to get this memory is returned as an error, so tracing can
    // make a caller fail.
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, length + 1));
    if (copy == nullptr) return tts_kx_err_Make(moduleId, 1, KX_ERR_NO_MEMORY);
    tts_kx_cstdlib_memcpy(copy, v->pBuffer, length);
    copy[length] = 0;
    tts_kx_log_OutText(log, module, kTraceLevel, 0, "(Txt) (%s) (tag=%d) len=%d (UTF8) \"%s\"", msg, (int)blockId,
                       (int)length, copy);
    tts_kx_heap_Free(rsrc->pHeap, copy);
  }
  return 0;
}

// Traces the given array, or the block when `markers` is null; in that case `count` is replaced by
// the block's own length. Internal flags, extension text and offsets are printed only for a block,
// string arguments only for a given array.
TAMR_ERROR tts_kx_marker_TraceMrk(TAMR_U16 moduleId, const ModInfo *module, TAMR_U32 traceFlag, RsrcRecord *rsrc,
                                  datac *container, TAMR_U16 blockId, const char *message, TAMR_U32 argFlag,
                                  const IntMarkerT *markers, TAMR_U32 count) {
  if (traceFlag == 0) return 0;
  if (rsrc == nullptr || module == nullptr) return tts_kx_err_Make(moduleId, 1, KX_ERR_INVALID_ARG);
  KxLog *log = rsrc->pLog;
  const bool fromBlock = markers == nullptr;
  if (fromBlock) {
    DatacBlockView *v = nullptr;
    TAMR_ERROR rc = tts_kx_datac_RequestBlock(container, blockId, 1, &v);
    if (rc != 0) return rc;
    if (v->u16ElemSize != sizeof(IntMarkerT)) return tts_kx_err_Make(moduleId, 1, KX_ERR_INVALID_ARG);
    markers = static_cast<const IntMarkerT *>(v->pBuffer);
    count = hlp_Present(v);
  }
  tts_kx_log_OutText(log, module, kTraceLevel, 0, "(Mrk) (%s) (tag=%d)", message ? message : "", (int)blockId);
  for (TAMR_U32 i = 0; i < count; ++i) {
    const IntMarkerT &m = markers[i];
    // For SET_TYPE_OF_INPUT the argument says more than the type, so the name of its value is
    // printed instead.
    const char *name = m.type == MARKER_SET_TYPE_OF_INPUT ? hlp_UtoiName((TAMR_U32)m.arg.number)
                                                          : tts_kx_getMarkerString(m.type);
    const char *argText = "";
    const bool argType = m.type == MARKER_SET_TN || m.type == MARKER_SET_PHON || m.type == MARKER_SET_LANG ||
                         m.type == MARKER_SET_HEXA || m.type == MARKER_INT_HEXA;
    // `arg.str` is followed as a pointer only for a given array and on request through `argFlag`.
    // For a block the argument text stays empty.
    if (!fromBlock && argFlag == 1 && argType && m.arg.str != nullptr)
      argText = hlp_BoundedLen(m.arg.str, kArgTraceLimit) > kArgTraceLimit ? "ARGSTR TOO LONG" : m.arg.str;
    const char *extText = "";
    if (fromBlock) {
      // MULTIWORD shows its numeric argument in the extension column, as "1" or "0", and its `ext`
      // is not looked at.
      if (m.type == MARKER_MULTIWORD)
        extText = m.arg.number == 1 ? "1" : "0";
      else if (m.ext != nullptr)
        extText = hlp_BoundedLen(m.ext, kExtTraceLimit) > kExtTraceLimit ? "EXTSTR TOO LONG" : m.ext;
    }
    tts_kx_log_OutText(log, module, kTraceLevel, 0, "[%d] Markers %s[type=%5d %s]  Ref (%u,%u) Cur(%u,%u) %s Ext=%d %s",
                       (int)i, fromBlock && m.internal ? "[INT] " : "", (int)m.type, name, m.refPos, m.refLen,
                       m.curPos, m.curLen, argText, (int)m.extValue, extText);
    if (fromBlock && m.offsets != nullptr) {
      // `offsetCount` counts pairs, so the array must hold twice that many numbers.
      for (TAMR_U32 j = 0; j < m.offsetCount; ++j)
        tts_kx_log_OutText(log, module, kTraceLevel, 0, "[UTOI] Offsets[%d] %u,%u", (int)j, m.offsets[2 * j],
                           m.offsets[2 * j + 1]);
    }
  }
  return 0;
}

// Compacts the block in place and keeps the order. Element 0 stays even when it is a sync marker:
// SYNC, WORD, SYNC, REF becomes SYNC, WORD, REF with length 3.
TAMR_ERROR tts_kx_marker_loc_FilterSyncMarkers(DatacBlockView *block) {
  if (block == nullptr || block->u16ElemSize != sizeof(IntMarkerT)) return KX_MARKERUTIL_ERR_NULL;
  const TAMR_U32 n = hlp_Present(block);
  if (n == 0) {
    block->u16Length = 0;
    return 0;
  }
  IntMarkerT *m = static_cast<IntMarkerT *>(block->pBuffer);
  TAMR_U32 kept = 1;
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].type == MARKER_SYNC) continue;
    if (kept != i) m[kept] = m[i];
    ++kept;
  }
  // This also brings a length that was above the capacity back within it.
  block->u16Length = (TAMR_U16)kept;
  return 0;
}

TAMR_ERROR tts_kx_marker_loc_GetGeneralError(TAMR_U16 moduleId, TAMR_U32 cause) {
  return tts_kx_err_Make(moduleId, 1, cause);
}

// `userData` is a zero-terminated list of type ids. A null list or an element too small for a
// marker gives no match.
int tts_kx_bed_marker_IsOfType(void *userData, const void *element, TAMR_U16 elemSize) {
  const IntMarkerT *m = hlp_Marker(element, elemSize);
  if (m == nullptr || userData == nullptr) return 0;
  return hlp_InList(static_cast<const TAMR_U32 *>(userData), m->type) ? 1 : 0;
}

int tts_kx_bed_marker_IsToiOfType(void *userData, const void *element, TAMR_U16 elemSize) {
  const IntMarkerT *m = hlp_Marker(element, elemSize);
  if (m == nullptr || userData == nullptr || m->type != MARKER_SET_TYPE_OF_INPUT) return 0;
  return hlp_InList(static_cast<const TAMR_U32 *>(userData), (TAMR_U32)m->arg.number) ? 1 : 0;
}

// Not the plain opposite of `tts_kx_bed_marker_IsToiOfType`: for a marker of another type both
// return 0.
int tts_kx_bed_marker_IsToiNotOfType(void *userData, const void *element, TAMR_U16 elemSize) {
  const IntMarkerT *m = hlp_Marker(element, elemSize);
  if (m == nullptr || userData == nullptr || m->type != MARKER_SET_TYPE_OF_INPUT) return 0;
  return hlp_InList(static_cast<const TAMR_U32 *>(userData), (TAMR_U32)m->arg.number) ? 0 : 1;
}

// Matches by count, using up the caller's counter: with 2, the first two elements visited fail and
// the third matches. The counter is then 0 and matches at once on the next call, so it must be set
// again before each search.
int tts_kx_bed_marker_IsAt(void *userData, const void *element, TAMR_U16 elemSize) {
  if (userData == nullptr || element == nullptr) return 0;
  (void)elemSize;
  TAMR_U16 *counter = static_cast<TAMR_U16 *>(userData);
  if (*counter == 0) return 1;
  --*counter;
  return 0;
}

namespace {

// The markers of the editor's block, or an error.
TAMR_ERROR hlp_EditorMarkers(bed *editor, const IntMarkerT **markers, TAMR_U32 *count) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR rc = tts_kx_bed_GetpBlock(editor, &v);
  if (rc != 0) return rc;
  // A wrong element size gives the same error code as a null argument. On success the pointer
  // leads into the block itself, so it should not be kept across an insertion.
  if (v->u16ElemSize != sizeof(IntMarkerT)) return KX_MARKERUTIL_ERR_NULL;
  *markers = static_cast<const IntMarkerT *>(v->pBuffer);
  *count = hlp_Present(v);
  return 0;
}

struct hlp_SpanKey {
  TAMR_U32 curPos;
  TAMR_U32 curLen;
};

// An element whose current span is not below the key.
int hlp_NotBelow(void *userData, const void *element, TAMR_U16 elemSize) {
  const IntMarkerT *m = hlp_Marker(element, elemSize);
  if (m == nullptr) return 0;
  const hlp_SpanKey *k = static_cast<const hlp_SpanKey *>(userData);
  // Position decides first, then length. For the key (7, 3), an element (7, 0) is still below,
  // while (7, 3) and (8, 0) end the search.
  if (m->curPos != k->curPos) return m->curPos > k->curPos;
  return m->curLen >= k->curLen;
}

}  // namespace

// Shifts the position by the distance between the current and reference ends of the nearest
// suitable marker before it. With a marker at current (10, 4) and reference (20, 9), the ends are
// 14 and 29, so position 16 maps to 31. If no marker fits, or on an error after the null check,
// the position is returned unchanged.
TAMR_ERROR tts_kx_bed_marker_MapPosCur(bed *editor, TAMR_U32 curPos, TAMR_U32 *refPos) {
  if (editor == nullptr || refPos == nullptr) return KX_MARKERUTIL_ERR_NULL;
  *refPos = curPos;
  const IntMarkerT *m = nullptr;
  TAMR_U32 n = 0;
  TAMR_ERROR rc = hlp_EditorMarkers(editor, &m, &n);
  if (rc != 0) return rc;
  if (n == 0 || curPos < m[0].curPos) return 0;
  const IntMarkerT *anchor = nullptr;
  uint64_t anchorCurEnd = 0, anchorRefEnd = 0;
  // Stopping at the first marker beyond the position is right only while the markers are sorted by
  // current position.
  for (TAMR_U32 i = 0; i < n && m[i].curPos <= curPos; ++i) {
    if (m[i].internal != 0) continue;
    const uint64_t curEnd = (uint64_t)m[i].curPos + m[i].curLen;
    const uint64_t refEnd = (uint64_t)m[i].refPos + m[i].refLen;
    // A marker that reaches past the position cannot be the anchor; with only the marker (10, 4),
    // position 12 stays 12.
    if (curEnd > curPos) continue;
    // A later marker takes over only if neither of its ends lies before the anchor's, so one that
    // jumps back in the reference text is passed over. On a tie the later one wins.
    if (anchor == nullptr || (curEnd >= anchorCurEnd && refEnd >= anchorRefEnd)) {
      anchor = &m[i];
      anchorCurEnd = curEnd;
      anchorRefEnd = refEnd;
    }
  }
  if (anchor == nullptr) return 0;
  // Signed arithmetic, since the shift is negative when the current text is longer than the
  // reference text; the result is then clamped to 32 bits.
  const int64_t mapped = (int64_t)curPos + ((int64_t)anchorRefEnd - (int64_t)anchorCurEnd);
  *refPos = mapped < 0 ? 0 : mapped > 0xFFFFFFFFll ? 0xFFFFFFFFu : (TAMR_U32)mapped;
  return 0;
}

// Inserts the marker with its reference span as given, at the place its current span demands.
TAMR_ERROR tts_kx_bed_marker_InjectFixedRefMarker(bed *editor, const IntMarkerT *marker) {
  if (editor == nullptr || marker == nullptr) return KX_MARKERUTIL_ERR_NULL;
  // A copy, since Insert must not read from the block it grows.
  const IntMarkerT copy = *marker;
  hlp_SpanKey key{copy.curPos, copy.curLen};
  TAMR_ERROR rc = tts_kx_bed_GoForward(editor, hlp_NotBelow, &key);
  // Not found leaves the cursor at the end: the marker is appended.
  if (rc != 0 && tts_kx_err_Cause(rc) != KX_ERR_NOT_FOUND) return rc;
  return tts_kx_bed_Insert(editor, &copy, 1);
}

// Ignores the caller's reference span and computes a new one in a private copy, so the caller's
// marker does not show the result.
TAMR_ERROR tts_kx_bed_marker_InjectMarker(bed *editor, const IntMarkerT *marker) {
  if (editor == nullptr || marker == nullptr) return KX_MARKERUTIL_ERR_NULL;
  IntMarkerT copy = *marker;
  TAMR_U32 start = 0, end = 0;
  TAMR_ERROR rc = tts_kx_bed_marker_MapPosCur(editor, copy.curPos, &start);
  const uint64_t curEnd = (uint64_t)copy.curPos + copy.curLen;
  // The end is mapped separately, possibly from a different anchor than the start. With only the
  // marker from the example above, current (16, 2) gives start 31 and end 33, so refLen becomes 2.
  if (rc == 0) rc = tts_kx_bed_marker_MapPosCur(editor, curEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)curEnd, &end);
  if (rc != 0) return rc;
  copy.refPos = start;
  // Different anchors can put the end before the start; the length is then 0 instead of wrapping
  // to a huge value.
  copy.refLen = end > start ? end - start : 0;
  return tts_kx_bed_marker_InjectFixedRefMarker(editor, &copy);
}
