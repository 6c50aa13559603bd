// The synthesiser's module record and the marker searches of its output
// stages.
#include "backend/waveform/dsp/synth_stage.h"

// Looks through a marker list for the next marker of the wanted types. Both searches walk on from
// *index, differ in when they accept a marker, and end in hlp_Report. The caller keeps *index and
// *last between calls; -1 in *last means none is pending, and neither search sets it back to that.
const ModInfo tts_kx_modInfoSynth = {"SYNTH", "5.0", KX_MOD_SYNTH};

namespace {

bool hlp_OfType(const MarkerT &m, const TAMR_U32 *types, TAMR_U32 typeCount) {
  for (TAMR_U32 t = 0; t < typeCount; ++t)
    if (m.type == types[t]) return true;
  return false;
}

bool hlp_ValidLast(const MarkerT *markers, TAMR_U32 count, TAMR_S32 last, const TAMR_U32 *types, TAMR_U32 typeCount) {
  // The order matters: the sign and range tests guard the array access.
  return last >= 0 && (TAMR_U32)last < count && hlp_OfType(markers[last], types, typeCount);
}

// Step 4 of both searches: report *last, or remember where the walk stopped.
TAMR_U32 hlp_Report(const MarkerT *markers, TAMR_U32 count, const TAMR_U32 *types, TAMR_U32 typeCount,
                    TAMR_U32 stop, TAMR_U32 *index, TAMR_S32 *last, TAMR_U32 *found) {
  if (hlp_ValidLast(markers, count, *last, types, typeCount)) {
    *found = 1;
    *index = stop;
    return markers[*last].type;
  }
  *found = 0;
  // At the end of the list there is nothing to remember, so *last stays as it was.
  if (stop < count) *last = (TAMR_S32)stop;
  *index = stop;
  return 0;
}

}  // namespace

TAMR_U32 tts_kx_SearchNextMarker(const MarkerT *markers, TAMR_U32 count, const TAMR_U32 *types, TAMR_U32 typeCount,
                                 TAMR_U32 *index, TAMR_S32 *last, TAMR_U32 *found) {
  if (found != nullptr) *found = 0;
  if (markers == nullptr || types == nullptr || index == nullptr || last == nullptr || found == nullptr ||
      count == 0 || typeCount == 0)
    return 0;
  TAMR_U32 i = *index;
  for (; i < count; ++i) {
    const MarkerT &m = markers[i];
    if (!hlp_OfType(m, types, typeCount)) continue;
    if (*last == -1) {
      // Returns with found = 0. Called again with nothing changed, the search compares this marker
      // with itself, stops and reports it.
      if (m.curPos != 0) {
        // The next marker of interest lies ahead: report where.
        *last = (TAMR_S32)i;
        *index = i;
        return 0;
      }
      *last = (TAMR_S32)i;
      continue;
    }
    if ((TAMR_U32)*last >= count) break;
    const MarkerT &l = markers[*last];
    // Goes on only to an earlier position of the same type, so of two markers at 0 the first is
    // reported.
    if (m.curPos >= l.curPos || m.type != l.type) break;
    *last = (TAMR_S32)i;
  }
  return hlp_Report(markers, count, types, typeCount, i, index, last, found);
}

TAMR_U32 tts_kx_SearchNextMarkerOfRTCSubType(const MarkerT *markers, TAMR_U32 count, const TAMR_U32 *types,
                                             TAMR_U32 typeCount, TAMR_U32 *index, TAMR_S32 *last, TAMR_U32 *found) {
  if (found != nullptr) *found = 0;
  if (markers == nullptr || types == nullptr || index == nullptr || last == nullptr || found == nullptr ||
      count == 0 || typeCount == 0)
    return 0;
  TAMR_U32 i = *index;
  for (; i < count; ++i) {
    const MarkerT &m = markers[i];
    if (!hlp_OfType(m, types, typeCount)) continue;
    // Equal positions and other wanted types are accepted too: for positions 0, 0, 50 the second
    // marker is reported and *index is 2.
    const bool take = *last == -1 ? m.curPos == 0
                                  : ((TAMR_U32)*last < count && m.curPos <= markers[*last].curPos);
    if (!take) break;
    *last = (TAMR_S32)i;
  }
  return hlp_Report(markers, count, types, typeCount, i, index, last, found);
}
