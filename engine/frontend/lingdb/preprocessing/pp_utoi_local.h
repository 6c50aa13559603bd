// Helpers the region scanner, the region normaliser and their tests share:
// marker-block access through an editor, marker insertion and removal, and
// the region editing operations that only the region code calls.
#ifndef KX_FRONTEND_LINGDB_PP_UTOI_LOCAL_H
#define KX_FRONTEND_LINGDB_PP_UTOI_LOCAL_H

#include "frontend/lingdb/preprocessing/pp_utoi.h"

constexpr TAMR_U16 KX_UTOI_MODULE = KX_MOD_PP_WORD_PARSER;

// The block of an editor: elements in use (never past the capacity) and
// the first element. A marker pointer is valid until the block next grows.
struct UtoiBlock {
  DatacBlockView *view;
  TAMR_U32 Len() const { return view->u16Length < view->u16Capacity ? view->u16Length : view->u16Capacity; }
  IntMarkerT *M() const { return static_cast<IntMarkerT *>(view->pBuffer); }
  char *T() const { return static_cast<char *>(view->pBuffer); }
};
TAMR_ERROR utoi_loc_Block(bed *editor, UtoiBlock *block);

inline bool utoi_loc_IsRegion(const IntMarkerT &m) { return m.type == MARKER_SET_TYPE_OF_INPUT; }
inline TAMR_U32 utoi_loc_Type(const IntMarkerT &m) { return (TAMR_U32)m.arg.number; }
inline TAMR_U32 utoi_loc_Sub(TAMR_U32 a, TAMR_U32 b) { return a > b ? a - b : 0; }
// A position moved by a signed length change, kept inside 32 bits.
inline TAMR_U32 utoi_loc_Shift(TAMR_U32 pos, TAMR_S32 delta) {
  const int64_t p = (int64_t)pos + delta;
  return p < 0 ? 0 : p > 0xFFFFFFFFll ? 0xFFFFFFFFu : (TAMR_U32)p;
}
// An internal region marker with equal reference and current lengths
// unless told.
IntMarkerT utoi_loc_Region(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos, TAMR_U32 curLen);

// Inserts `marker` with tts_kx_bed_marker_InjectFixedRefMarker searching
// from element `from`; *cursor (an index the caller follows, may be null)
// moves on when the marker lands at or before it, and the editor's cursor
// is left on *cursor. *at (may be null) gets the marker's index.
TAMR_ERROR utoi_loc_Inject(bed *markers, TAMR_U32 from, const IntMarkerT &marker, TAMR_U32 *cursor,
                           TAMR_U32 *at);
// Inserts `marker` before element `index` (at most the count).
TAMR_ERROR utoi_loc_InsertAt(bed *markers, TAMR_U32 index, const IntMarkerT &marker);
// Removes element `index` and frees its extension string.
void utoi_loc_RemoveAt(RsrcRecord *rsrc, UtoiBlock &block, TAMR_U32 index);
void utoi_loc_FreeExt(RsrcRecord *rsrc, IntMarkerT &m);

// The offset of `text` in the argument pool (block 1012): an equal string
// already there, else the string appended with its NUL.
TAMR_ERROR addOrGetTNArgStr(DatacBlockView *pool, const char *text, TAMR_U32 *offset, datac *container);
// Adds `n` zeroed pairs to the offset list of `marker` (a new list holds
// exactly n). The list belongs to the caller's heap.
TAMR_ERROR growOffsets(RsrcRecord *rsrc, IntMarkerT *marker, TAMR_U16 n);

// Puts the scratch block in the current region's place (keeping markers
// inside the common prefix of old and new text where they are) and, with a
// container and a language, puts a SET_LANG marker before the region.
TAMR_ERROR utoin_ReplaceCurrentRegion(bed *textEditor, bed *markerEditor, bed *scratch, datac *container,
                                      const char *language);
// Removes the current region's text; later markers inside it go to its
// start.
TAMR_ERROR utoin_RemoveRegion(bed *textEditor, bed *markerEditor);

// ---- Region operations of the normalisation passes ----

// Removes the blank regions from the marker cursor up to, not including,
// `limit` (nothing when the first one is followed directly by a spelled,
// orthographic or pre-segmented region); each removed blank is recorded
// as an offset pair on the region that followed it. The cursor ends at the
// limit, which moves down with every removed marker.
TAMR_ERROR utoin_RemoveBlankRegions(RsrcRecord *rsrc, bed *markerEditor, TAMR_U32 *limit, bed *textEditor);
// Merges each run of consecutive regions of one type into its first.
TAMR_ERROR utoin_CollapseIdenticalRegions(RsrcRecord *rsrc, TAMR_U32 wideSpaceLookup, bed *textEditor,
                                          bed *markerEditor);
// The per-type rewrites of the current region (the marker cursor).
TAMR_ERROR utoin_MarkWordBoundary(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch);
TAMR_ERROR utoin_NormalizeOrthNativeText(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch,
                                         datac *container);
TAMR_ERROR utoin_NormalizeOrthNativeWord(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch,
                                         datac *container);
TAMR_ERROR utoin_TranscodeText(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch);
TAMR_ERROR utoin_TranscodeWord(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch);
TAMR_ERROR utoin_SpellRegion(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch, datac *container);
// User-dictionary lookups of the current region: the whole text (digits,
// half-width symbols) or its words (native, Latin, full-width symbols).
TAMR_ERROR utoin_LookUpWord(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch, datac *container);
TAMR_ERROR utoin_LookUpWordsInNativeRegion(utoin *o, bed *textEditor, bed *markerEditor, bed *scratch,
                                           datac *container);

// The normalisation state after a region of `type`.
TAMR_U32 utoin_RefreshToi(TAMR_U32 state, TAMR_U32 type);

// The scanner's passes, each on open text and marker editors.
struct UtoisScan {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  datac *container;
  bed *text;
  bed *markers;
  TAMR_U32 trace;
  const IFeUdwl *udwl;
  KX_HSAFE hUdwl;
  const UtoiPatternSet *patterns;
  KX_HPCRE pcre;
  const char *langcode;
  TAMR_U16 maxDictRetLen, maxLookupLen, numOutputTranscriptions;
};
TAMR_ERROR utois_ScanTaggedText(UtoisScan *s);
TAMR_ERROR utois_ScanTextForSpell(UtoisScan *s);
TAMR_ERROR utois_ScanTextForMWRegions(UtoisScan *s);
TAMR_ERROR utois_ScanUntaggedText(UtoisScan *s);
TAMR_ERROR utois_MarkUnknownRegions(UtoisScan *s);
TAMR_ERROR utois_AlignMarkers(UtoisScan *s);

#endif
