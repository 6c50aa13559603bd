// The polyphone concatenation unit by unit: each unit of the list is
// decoded, joined to the one before (overlap match, plosive or silence),
// its middle streamed and its end kept for the next join. Samples leave
// through the synthesiser's output side (volume, time-scaling, the sink);
// each phoneme's markers leave when the output reaches the phoneme, at
// their position in the time-scaled output.
#ifndef KX_WAVEFORM_POLY_JOIN_H
#define KX_WAVEFORM_POLY_JOIN_H

#include <stdint.h>

#include "backend/waveform/synthesiser/poly_concat.h"
#include "backend/waveform/synthesiser/poly_units.h"
#include "platform/log.h"

// What the concatenation uses of the synthesiser: its rate and volume, the
// flags of the sentence and two calls.
struct PolyOutput {
  void *self;
  // `count` samples (volume applied) to the time-scaler at `prevRate`
  // while `ratePending`, else at `rate`, with `lastFlush` as its last-block
  // flag; sets `ended` when the output has ended (then fails).
  TAMR_ERROR (*pfPush)(PolyOutput *out, const TAMR_S16 *samples, TAMR_U32 count);
  // Gives the marker its output position, applies parameter markers and
  // writes it to the marker stream.
  TAMR_ERROR (*pfMarker)(PolyOutput *out, MarkerT *marker, TAMR_S32 position);
  KxLog *log;
  TAMR_U16 volume, rate, prevRate;
  TAMR_U16 waitFactor;  // 0 ... 9, 200 ms each
  TAMR_S32 waitSamples;
  TAMR_S32 rateChangePosition;
  bool ratePending, pauseRateLock, lastFlush, sentenceOpenEnd, lastUnit, ended;
};

// prevRate = rate, rate = min(value, 400).
void tts_kx_eta_synth_SetRate(PolyOutput *out, TAMR_U16 value);

// Per sentence: samples passed to the output before time-scaling and the
// audio stream's sample position at the sentence start.
struct PolyProgress {
  TAMR_S32 total;
  TAMR_S32 markerBase;
};
void tts_kx_mu_Reset(PolyProgress *progress);

// Everything one unit's concatenation works on.
struct PolyJoinContext {
  PolyConcat *concat;
  PolyDecoder *decoder;
  PolySegment *segment;
  PolyProgress *progress;
  PolyphoneLookup *lookup;
  PolyUnitList *list;
  PolyLinkedInput *input;  // the merged markers
  PolyOutput *out;
};

// The unit at list->current, then the index advances. Returns a failure of
// mapping its chunk or setting up its segment or decoder (before any
// output), else the result of the wait pause after the last phrase (0
// without one); the results of the join, the middle and the tail are not
// passed on.
TAMR_ERROR tts_kx_rho_concatenate(PolyJoinContext *ctx, bool last);

// `samples` zero samples for unit k, its markers with them; the result of
// the last write.
TAMR_ERROR tts_kx_rho_InOut__InsertSilence(PolyJoinContext *ctx, TAMR_U32 unit, TAMR_S32 samples);
// `samples` decoded samples for unit k (from `pending` first) in chunks of
// 660 with the markers of the phonemes they reach; in flush mode all of
// the unit's markers go out with the first chunk.
TAMR_ERROR tts_kx_rho_InOut__AudioWriteToClientWithMarkers(PolyJoinContext *ctx, TAMR_U32 unit, TAMR_S32 samples,
                                                           bool flush, bool middle);
// Subunits of `unit` moved by `shift` and made absolute (plus `total`).
void tts_kx_rho__updateSubunits(PolyJoinContext *ctx, TAMR_U32 unit, TAMR_S32 shift, bool last);
// `pending` replaced by `count` samples of `vector` from `from` (count <= 0
// empties it).
void tts_kx_rho_InOut__PutVectorInBuffer(PolyConcat *concat, const TAMR_S16 *vector, TAMR_S32 from,
                                         TAMR_S32 count);

#endif
