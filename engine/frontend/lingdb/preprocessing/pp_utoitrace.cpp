// Region names and the level-5 trace of the word parser's text and marker
// blocks between the region passes.
#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "streams/markerutil.h"

// Gives the region passes a readable view of their working blocks. Both trace functions return 0
// at once when the trace flag is 0, before they look at the resource record or an editor.
// Otherwise they fetch the block view behind an editor, copy its text to the engine heap as a
// terminated string, log it and free the copy. The full trace then walks the marker block, naming
// type-of-input markers through the local name lookup and others through the general marker names.
// Block and memory errors are returned to the caller.
const ModInfo tts_kx_modInfoPPUtoi = {"PP", "5.0", KX_MOD_PP_WORD_PARSER};

const char *tts_kx_getUTOIMarkerString(TAMR_U32 type) {
  // Phoneme regions print under the marker's older name.
  if (type == UTOI_PHON_WZP) return "UTOI_PHONEMEMARKER";
  for (unsigned i = 0; i < UTOIMARKER2STRING_COUNT; ++i)
    if (UTOIMARKER2STRING[i].type == type) return UTOIMARKER2STRING[i].name;
  return "UTOI_UNDEF";
}

namespace {

// A NUL-terminated copy of a byte block's first n bytes (cut at a NUL).
char *hlp_Copy(RsrcRecord *rsrc, const char *bytes, TAMR_U32 n) {
  // The extra byte holds the terminator, so n = 0 or null bytes still give an empty string, and a
  // null result means only that memory ran out.
  auto *c = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, (size_t)n + 1));
  if (c == nullptr) return nullptr;
  TAMR_U32 i = 0;
  for (; i < n && bytes != nullptr && bytes[i] != 0; ++i) c[i] = bytes[i];
  c[i] = 0;
  return c;
}

}  // namespace

TAMR_ERROR tts_kx_UTOITrace(TAMR_U32 traceFlag, RsrcRecord *rsrc, bed *textEditor, bed *markerEditor,
                            const char *label) {
  if (traceFlag == 0) return 0;
  if (rsrc == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  UtoiBlock text{};
  TAMR_ERROR e = utoi_loc_Block(textEditor, &text);
  if (e != 0) return e;
  const TAMR_U32 n = text.Len();
  // The log line prints n, not the copy's length: a 5-byte block "ab", NUL, "cd" is logged as
  // len=5 with the text "ab".
  char *copy = hlp_Copy(rsrc, n > 0 ? text.T() : nullptr, n);
  if (copy == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  KxLog *log = rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOI] (%s) len=%d (WZ_U8 *) \"%s\"", label, (int)n,
                     copy);
  // Freed before the marker block is requested, so the error return below leaks nothing; the text
  // line has been logged by then.
  tts_kx_heap_Free(rsrc->pHeap, copy);
  UtoiBlock marks{};
  e = utoi_loc_Block(markerEditor, &marks);
  if (e != 0) return e;
  for (TAMR_U32 i = 0; i < marks.Len(); ++i) {
    const IntMarkerT &m = marks.M()[i];
    const char *name = m.type == MARKER_SET_TYPE_OF_INPUT ? tts_kx_getUTOIMarkerString(utoi_loc_Type(m))
                                                          : tts_kx_getMarkerString(m.type);
    // Long extensions print their first 31 bytes.
    char tail[33] = {0};
    // A multiword marker shows its number as a flag, 1 only for exactly 1, and its extension is
    // not printed.
    if (m.type == MARKER_MULTIWORD) {
      tail[0] = m.arg.number == 1 ? '1' : '0';
    } else if (m.ext != nullptr) {
      const size_t len = tts_kx_cstdlib_strlen(m.ext);
      // Leaves room in the 33-byte tail for the NUL: a length of 32 is kept whole with the NUL at
      // index 32, while 33 is cut to 31.
      const size_t keep = len > 32 ? 31 : len;
      tts_kx_cstdlib_memcpy(tail, m.ext, keep);
      tail[keep] = 0;
    }
    tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0,
                       "[UTOI] Marker[%d] %s[type=%5d %s]  Ref (%u,%u) Cur(%u,%u) %s", (int)i,
                       m.internal == 1 ? "[INT] " : "", (int)m.type, name, (unsigned)m.refPos,
                       (unsigned)m.refLen, (unsigned)m.curPos, (unsigned)m.curLen, tail);
    // The offset count is in pairs: k = 1 prints elements 2 and 3 of the array.
    for (TAMR_U32 k = 0; m.offsets != nullptr && k < m.offsetCount; ++k)
      tts_kx_log_OutText(log, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOI] Offsets[%d] %u,%u", (int)k,
                         (unsigned)m.offsets[2 * k], (unsigned)m.offsets[2 * k + 1]);
  }
  return 0;
}

// Traces the text of a single editor with no marker list, for instance a replacement that is still
// being built.
TAMR_ERROR tts_kx_UTOISubTrace(TAMR_U32 traceFlag, RsrcRecord *rsrc, bed *editor, const char *label) {
  if (traceFlag == 0) return 0;
  if (rsrc == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  UtoiBlock block{};
  TAMR_ERROR e = utoi_loc_Block(editor, &block);
  if (e != 0) return e;
  const TAMR_U32 n = block.Len();
  char *copy = hlp_Copy(rsrc, n > 0 ? block.T() : nullptr, n);
  if (copy == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoPPUtoi, 5, 0, "[UTOI] SUB (%s) len=%d (WZ_U8 *) \"%s\"",
                     label, (int)n, copy);
  tts_kx_heap_Free(rsrc->pHeap, copy);
  return 0;
}
