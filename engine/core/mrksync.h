// Marker position synchronisation "xcoder/mrksync": rewrites the reference
// spans of the markers the application sees from UTF-8 text positions to
// positions in the application's input, through the transcoder's sync
// stream (xcoder.h).
#ifndef KX_CORE_MRKSYNC_H
#define KX_CORE_MRKSYNC_H

#include "core/xcoder.h"

// Versions 0 and 1; others give KX_XCODER_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_xcoder_mrksync_GetInterface(TAMR_U32 version, const void **table);

// Whether the reference span of a marker type is mapped (WORD,
// PARAGRAPH_BOUNDARY, INSERT_PAUSE, SET_PITCH_100, SET_RATE_100,
// SET_RATE_WPM, SET_READ_MODE, SET_VOICE, SET_VOLUME_100, INSERT_BOOKMARK,
// SYNC); every other marker passes unchanged.
bool tts_kx_mrksync_IsMappedType(TAMR_U32 type);

// Input offset of UTF-8 position p. `values` holds the n sync entries
// readable from entry s on (it need not be aligned). Below s: values[0];
// inside: values[p - s]; at or past the end: the offset just after the last
// character, which is values[n - 1] + 2, or + 4 when that character is a
// surrogate pair (its four UTF-8 bytes carry one value). Positions before
// or past the end are logged at level 3. n = 0 gives KX_XCODER_ERR_INVALID_ARG
// and 0.
TAMR_ERROR p_xcoder_GetRefPosition(KxLog *log, TAMR_U32 s, const TAMR_U32 *values, TAMR_U32 n, TAMR_U32 p,
                                   TAMR_U32 *out);

#endif
