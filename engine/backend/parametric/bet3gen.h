// Parameter generation of one sentence: the sentence's HMM models (PDFs by
// the decision trees, state durations with the pause rule and phoneme
// alignment), the chunk marks of the breaker rule, the frame grid, the
// multi-space streams generated for the whole sentence, and the continuous
// stream generated chunk by chunk with context and padding frames.
#ifndef KX_BACKEND_PARAMETRIC_BET3GEN_H
#define KX_BACKEND_PARAMETRIC_BET3GEN_H

#include "backend/parametric/bet3data.h"
#include "backend/parametric/bet3mlpg.h"

constexpr TAMR_U32 BET3_MODEL_CHUNK_START = 2;  // Model flags: a chunk starts here
constexpr TAMR_U32 BET3_PAUSE_CODE = 1;
constexpr TAMR_U32 BET3_FEATURE_PHONEME = 2;
constexpr TAMR_U32 BET3_FEATURE_DURATION = 3;   // 16-bit layer, milliseconds
constexpr TAMR_U32 BET3_FEATURE_BOUNDARY = 12;  // after a position: 0 none, 1 syllable, 2 word, 3 phrase
constexpr TAMR_S32 BET3_PAD_PRECISION = 0xFFF;  // about 1.0 in Q20.12

enum : TAMR_U32 {
  KX_BET3_MSG_STATE_ALIGN = 55017,  // "State level segmentation is not currently supported\n"
  KX_BET3_MSG_BREAKER = 55036,      // "valid breaker is required\n"
};

// The models of one sentence and the per-state arrays behind them.
struct UttModel {
  const RsrcRecord *pRsrc;
  const VData *pData;
  TAMR_S32 s32Models;
  TAMR_S32 s32TotalStates;
  TAMR_S32 s32NextModel;
  TAMR_S32 s32TotalFrames;
  Model *pModels;
  // Per state of the sentence (model i, state s at i × states + s).
  TAMR_S32 *ps32Duration;
  uint8_t *pu8Voicing;
  TAMR_S32 *ps32MsdWeight;
  // Per non-duration stream: PDF ids and vector pointers per state; a
  // multi-space stream's vectors are rows of its own blocks.
  TAMR_U16 *apu16Pdf[BET3_MAX_STREAMS];
  TAMR_S32 **appMean[BET3_MAX_STREAMS];
  TAMR_S32 **appPrec[BET3_MAX_STREAMS];
  TAMR_S32 *aps32MsdMean[BET3_MAX_STREAMS];
  TAMR_S32 *aps32MsdPrec[BET3_MAX_STREAMS];
};

// One voice stream's generation record.
struct PStream {
  TAMR_S32 s32Kind;    // also the stream's bit in voicing bytes
  PStreamParam out;    // the generated T × M matrix
  PStreamParam chunk;  // one dimension of one chunk (M = 1)
  TAMR_S32 isDuration, isContinuous, isMsd;
  TAMR_S32 s32ContextFrames;  // BRK_TC
  TAMR_S32 s32PadFrames;      // BRK_ZPAD
  uint8_t *pu8Breaker;        // M entries: 1 "ON", 0 "OFF" (owned)
};

// The per-sentence record. The feature record is borrowed from the caller.
struct VStream {
  const RsrcRecord *pRsrc;
  const UsFeatureContext *pFeatures;
  TAMR_S16 s16Rho;
  PStream stream[BET3_MAX_STREAMS];
  TAMR_S32 s32Streams;
  uint8_t *pu8FrameVoicing;   // total frames + 1
  TAMR_S32 *ps32FrameWeight;  // total frames + 1, Q8.24
  UttModel utt;
  TAMR_S32 *ps32ContMean;  // continuous stores, Q8.24 and Q20.12
  TAMR_S32 *ps32ContPrec;
  TAMR_S32 s32ContSlot;
};

void tts_kx_InitVStream(const RsrcRecord *rsrc, VStream *vs);
// Configures one record per voice stream (kind, flags, sizes, windows,
// context and padding frames, breaker flags). 0 or KX_BET3_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_LoadVStream(VStream *vs, const VData *data, const VParam *param);
// Frees everything generation made; harmless twice.
void tts_kx_DeInitVStream(VStream *vs);

TAMR_ERROR tts_kx_InitUttModel(const RsrcRecord *rsrc, UttModel *um, const VData *data, TAMR_S32 models);
void tts_kx_DeInitUttModel(UttModel *um);
void tts_kx_DeInitMSDUttModel(UttModel *um, TAMR_S32 stream);

// The pause rule for `model` when its position holds the pause.
void SetSilenceDuration(const UsFeatureContext *features, const VData *data, TAMR_S32 frameSize,
                        Model *model);
// Phoneme alignment of `model` (model durations already found) to
// `durationMs`; `carry` (Q8.24) passes the rounding error on.
void tts_kx_bet3_AlignPhoneme(Model *model, TAMR_S32 states, TAMR_S32 durationMs, TAMR_S32 frameSize,
                              int64_t *carry);
// The breaker rule over the models' totals and the boundary levels.
void tts_kx_bet3_MarkChunks(const RsrcRecord *rsrc, UttModel *um, const UsFeatureContext *features,
                            const VParam *param);
// The frame grid and the multi-space streams of the models as they stand.
TAMR_ERROR tts_kx_bet3_FrameGrid(VStream *vs);
TAMR_ERROR tts_kx_bet3_GenerateMsd(VStream *vs);

TAMR_ERROR tts_kx_ParamGenStart(VStream *vs, const VData *data, const VParam *param);
// The continuous stream of the next chunk into its output problem. The
// second argument is the voice's data (the models' state count).
TAMR_ERROR tts_kx_ParamGenFrames(VStream *vs, const VData *data, TAMR_S32 *done);

#endif
