// Shared operations on the 64-byte marker arrays of the preprocessing
// parsers: readout-control defaults, last-of-type search, empty-list test,
// traces, SYNC filtering, block-editor predicates and position mapping.
#ifndef KX_STREAMS_MARKERUTIL_H
#define KX_STREAMS_MARKERUTIL_H

#include "kx_tts.h"
#include "platform/datac.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "streams/marker.h"

// Null arguments of the block-editor operations (module PP_WORD_PARSER, 213).
constexpr TAMR_U16 KX_MOD_MARKERUTIL = 213;
constexpr TAMR_ERROR KX_MARKERUTIL_ERR_NULL = tts_kx_err_Make(KX_MOD_MARKERUTIL, 1, KX_ERR_INVALID_ARG);
static_assert(KX_MARKERUTIL_ERR_NULL == 0x8d502007u);

// Argument of a string-argument marker inside the parsers' blocks that has
// no string.
constexpr TAMR_U32 KX_MARKER_NO_STRING = 0xFFFFFFFFu;

// Type-of-input values the parsers use.
enum : TAMR_U32 {
  KX_TOI_ORTH = 15,
  KX_TOI_PINYIN = 16,
  KX_TOI_WZP = 43,
  KX_TOI_DIACRITIZED = 60,
  KX_TOI_NTS = 70,
  KX_TOI_IPA = 71,
};

// Region-name table of the type-of-input values (17 rows).
struct UtoiNameRow {
  TAMR_U32 type;
  const char *name;
};
extern const UtoiNameRow UTOIMARKER2STRING[];
extern const unsigned UTOIMARKER2STRING_COUNT;

// 1 when the readout-control marker carries its default: type 7 with 15;
// types 21 and 36 whose string in `pool` (block of NUL-terminated strings,
// `arg` a byte offset in it; may be null) reads "normal"; type 31 equal to
// `defaultSpellPause`. Every other type, and an offset outside the pool,
// gives 0.
int tts_kx_marker_IsReadoutControlDefaultArg(TAMR_U32 type, TAMR_U32 arg, const DatacBlockView *pool,
                                             TAMR_U32 defaultSpellPause);

// The argument that the markers of the type of markers[index] finally set
// when markers index+1 .. count-1 are applied in order (type-of-input
// regions of phonetic input never carry over). With `consume` every later
// marker of that type is retyped to MARKER_REF. 0 for a null array or an
// index outside it.
uint64_t tts_kx_marker_GetArgOfLastOfType(IntMarkerT *markers, TAMR_U32 index, TAMR_U32 count, int consume);

// 1 when markers 1 .. count-1 change nothing: REF, SYNC and internal
// markers, external markers that repeat an internal marker of the previous
// list (same type and reference span, searched from index max(1, skip)),
// and readout controls that carry their default.
int tts_kx_marker_CheckForEmptyMarkers(const DatacBlockView *pool, TAMR_U32 defaultSpellPause,
                                       const IntMarkerT *markers, TAMR_U32 count, const IntMarkerT *previous,
                                       TAMR_U32 previousCount, TAMR_U32 skip);

// "MARKER_WORD" and so on; "MARKER_UNDEF" outside the catalogue.
const char *tts_kx_getMarkerString(TAMR_U32 type);

// Level-5 traces of a text block and of a marker block (or of `markers`
// when given). Nothing happens when `traceFlag` is 0. The result is that of
// fetching the block, or the caller's module id with cause KX_ERR_NO_MEMORY
// when the text copy fails.
TAMR_ERROR tts_kx_marker_TraceTxt(TAMR_U16 moduleId, const ModInfo *module, TAMR_U32 traceFlag, RsrcRecord *rsrc,
                                  datac *container, TAMR_U16 blockId, const char *message);
// `argFlag` 1 prints the string arguments of types 21, 34, 36, 37 and 39
// of a given array (whose arguments are pointers); block markers hold pool
// offsets and never print them.
TAMR_ERROR tts_kx_marker_TraceMrk(TAMR_U16 moduleId, const ModInfo *module, TAMR_U32 traceFlag, RsrcRecord *rsrc,
                                  datac *container, TAMR_U16 blockId, const char *message, TAMR_U32 argFlag,
                                  const IntMarkerT *markers, TAMR_U32 count);

// Keeps element 0 and every later non-SYNC marker of a block of
// IntMarkerT, in order. KX_MARKERUTIL_ERR_NULL for a null block or one of
// another element size.
TAMR_ERROR tts_kx_marker_loc_FilterSyncMarkers(DatacBlockView *block);

// Failure bit, module id, group 1 and the cause.
TAMR_ERROR tts_kx_marker_loc_GetGeneralError(TAMR_U16 moduleId, TAMR_U32 cause);

// Block-editor predicates over IntMarkerT elements; 0 for null arguments
// or elements of another size.
//   IsOfType          user data: zero-terminated TAMR_U32 list of types
//   IsToiOfType       SET_TYPE_OF_INPUT whose argument is in the list
//   IsToiNotOfType    SET_TYPE_OF_INPUT whose argument is not in the list
//   IsAt              user data: TAMR_U16 counter, 1 once it has counted down to 0
int tts_kx_bed_marker_IsOfType(void *userData, const void *element, TAMR_U16 elemSize);
int tts_kx_bed_marker_IsToiOfType(void *userData, const void *element, TAMR_U16 elemSize);
int tts_kx_bed_marker_IsToiNotOfType(void *userData, const void *element, TAMR_U16 elemSize);
int tts_kx_bed_marker_IsAt(void *userData, const void *element, TAMR_U16 elemSize);

// Maps a current position of the edited text back to a reference position
// through the external markers of the editor's block (result clamped to
// 0 .. 0xFFFFFFFF).
TAMR_ERROR tts_kx_bed_marker_MapPosCur(bed *editor, TAMR_U32 curPos, TAMR_U32 *refPos);
// Inserts a copy of `marker` before the first element from the cursor on
// whose (curPos, curLen) is not below the marker's, or at the end; the
// cursor ends after it. InjectMarker first sets the reference span from
// the current span through MapPosCur.
TAMR_ERROR tts_kx_bed_marker_InjectFixedRefMarker(bed *editor, const IntMarkerT *marker);
TAMR_ERROR tts_kx_bed_marker_InjectMarker(bed *editor, const IntMarkerT *marker);

#endif
