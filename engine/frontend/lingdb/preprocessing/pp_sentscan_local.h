// Helpers the sentence scanner's boundary detection and element extraction
// share: block access, marker insertion, position mapping and the tests of
// phoneme regions, multiwords and boundary markers.
#ifndef KX_FRONTEND_LINGDB_PP_SENTSCAN_LOCAL_H
#define KX_FRONTEND_LINGDB_PP_SENTSCAN_LOCAL_H

#include "frontend/lingdb/preprocessing/pp_sentscan.h"

// A view's elements in use (never past its capacity).
inline TAMR_U32 sparser_loc_Len(const DatacBlockView *v) {
  return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity;
}
inline const char *sparser_loc_Text(const DatacBlockView *v) { return static_cast<const char *>(v->pBuffer); }
inline IntMarkerT *sparser_loc_Markers(const DatacBlockView *v) { return static_cast<IntMarkerT *>(v->pBuffer); }

// The block's view (it exists from the first request on).
TAMR_ERROR sparser_loc_Block(datac *container, TAMR_U16 id, DatacBlockView **view);
// Inserts a copy of `marker` before element `index` (at most the count);
// views of the block stay valid, pointers into it do not.
TAMR_ERROR sparser_loc_InsertMarker(datac *container, TAMR_U16 id, TAMR_U32 index, const IntMarkerT &marker);
// Removes `n` markers from `index` on (their extension strings are the
// caller's business).
void sparser_loc_RemoveMarkers(DatacBlockView *view, TAMR_U32 index, TAMR_U32 n);

// Reference position of current position `cur`: shifted like the marker
// whose current end lies latest at or before it, among marker 0 and the
// markers from the input that start at or before it (the later one on
// equal ends); unchanged without one.
TAMR_U32 sparser_loc_MapPosCur(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 cur);

// Whether a phoneme region is open at absolute position `pos` (an odd
// number of SET_TYPE_OF_INPUT 43 markers at or before it since the last
// other type-of-input marker); *opener gets the index of the marker that
// opened it.
bool sparser_loc_InPhonemeRegion(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos, TAMR_U32 *opener);
// Whether the last MULTIWORD marker at or before `pos` opens one.
bool sparser_loc_InMultiword(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos);
// SENTENCE_BOUNDARY or ESC_SENTENCE_BOUNDARY with argument 1, SET_DOMAIN,
// SET_READ_MODE.
bool sparser_loc_IsBoundary(const IntMarkerT &m);
// A boundary at absolute `pos` is suppressed by an ESC_SENTENCE_BOUNDARY 0
// in the run of blanks around it.
bool sparser_loc_IsSuppressed(const char *text, TAMR_U32 length, const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos);
// The next boundary marker of block 1011 at an index from `from` on whose
// position lies beyond absolute `after` and that is not suppressed; the
// count when there is none. SENTENCE_BOUNDARY markers that are suppressed,
// or that stand where a SET_TN value listed in "extraesctn" is in force,
// are neutralised (argument 0) on the way.
TAMR_U32 sparser_loc_FindNextSentenceBoundary(sparser *s, const char *text, TAMR_U32 length, IntMarkerT *m,
                                              TAMR_U32 n, TAMR_U32 from, TAMR_U32 after, const DatacBlockView *pool);

// "maxinputlength": 750 when absent, within 1 to 10,000.
TAMR_U32 sparser_loc_MaxInputLength(const sparser *s);
// The read mode after the SET_READ_MODE markers from index 1 at or before
// absolute `pos`, starting from `mode`.
TAMR_S16 sparser_loc_ReadModeAt(const IntMarkerT *m, TAMR_U32 n, TAMR_U32 pos, TAMR_S16 mode);

void sparser_loc_Trace(const sparser *s, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
