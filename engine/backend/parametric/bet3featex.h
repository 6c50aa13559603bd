// Per-sentence features of the parametric back end: the wrapper of the
// sentence feature extractor that select/bet3 runs before generation. It
// allocates the layers the voice asks for (lengthened for the optional
// spell-check and segment input), maps the voice's generic features onto
// layers, applies the wait factor, builds the sentence's marker list with
// one PHONEME entry per position, moves pause and audio markers behind the
// phoneme they precede, and maps phoneme codes to the models' codes.
#ifndef KX_BACKEND_PARAMETRIC_BET3FEATEX_H
#define KX_BACKEND_PARAMETRIC_BET3FEATEX_H

#include "backend/parametric/bet3data.h"
#include "backend/unitselection/usextract.h"
#include "streams/synthstream.h"

constexpr unsigned BET3_MAX_STATES_PER_PHONEME = 3;
constexpr TAMR_U32 BET3_WAIT_FACTOR_MS = 200;  // final pause per unit of the wait factor
constexpr unsigned BET3_FEATURE_MARKERS = 5;
constexpr unsigned BET3_FEATURE_PAUSE_DISTANCE = 22;
constexpr unsigned BET3_FEATURE_NONZERO = 29;  // zero entries become 0xFF
constexpr int BET3_INNO_LAYER_BASE = 79;       // "INNO_v" is byte layer v + 79
constexpr int BET3_INNO_LAYER_LAST = 94;

enum : TAMR_U32 {
  KX_BET3_MSG_BAD_STORAGE = 55007,       // "feature", id
  KX_BET3_MSG_BAD_STORAGE_FREE = 55010,  // "feature", id
};

struct Bet3FeatureExtract {
  RsrcRecord *pRsrc;
  const ISynthStream *pStreams;
  const iLingDB *pLd;
};

// 0 or KX_BET3_ERR_NO_MEMORY (message 55000); KX_BET3_ERR_INVALID_ARG for
// a null out or record.
TAMR_ERROR tts_kx_select_bet3_FeatureExtractObjOpen(RsrcRecord *rsrc, const ISynthStream *streams,
                                                    const iLingDB *ld, Bet3FeatureExtract **out);
TAMR_ERROR tts_kx_select_bet3_FeatureExtractObjClose(Bet3FeatureExtract *fx);

// Clears the record, sets its voice and reads the sentence (positions,
// markers, end-of-input flag).
TAMR_ERROR tts_kx_select_bet3_FeatureExtractProcessStart(Bet3FeatureExtract *fx, const UselVoice *voice,
                                                         KX_HSAFE hDb, UsFeatureContext *ctx,
                                                         TAMR_U32 *endOfInput);
// The layers of the sentence. `waitFactor` is read and updated by
// SET_WAIT_FACTOR markers. The marker list (heap of the object's record,
// freed by the caller) is made only when both `markers` and `count` are
// given. The linguistic database is cleared on return.
TAMR_ERROR tts_kx_select_bet3_FeatureExtractProcess(Bet3FeatureExtract *fx, const VParam *param, KX_HSAFE hDb,
                                                    KX_HSAFE hSptchk, KX_HSAFE hSgt, TAMR_S32 *waitFactor,
                                                    UsFeatureContext *ctx, MarkerT **markers, TAMR_U32 *count);
// Frees everything the sentence allocated; 0 for a record without voice.
TAMR_ERROR tts_kx_select_bet3_FeatureExtractProcessEnd(Bet3FeatureExtract *fx, UsFeatureContext *ctx);

// The marker list of `markers` interleaved with one PHONEME entry per
// position (`pending` counts each position's markers and is used up), then
// the reordering of pause and audio markers. Exposed for tests.
void tts_kx_select_bet3_MergeMarkers(const MarkerT *markers, TAMR_U32 markerCount, const uint8_t *phonemes,
                                     TAMR_U16 *pending, TAMR_U32 positions, MarkerT *out);
void tts_kx_select_bet3_MovePauseMarkers(MarkerT *list, TAMR_U32 count);

#endif
