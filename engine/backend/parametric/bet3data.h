// The data sets of a parametric voice: the generation parameters `VParam`
// read from the voice file, the quantised PDF pools (duration, multi-space
// and vector-quantised cepstral models with their codebooks), the decision
// trees and dynamic windows, gathered in `VData`; their loaders, the
// dequantisation of stored codes and the PDF lookups of generation, with
// the Q-format helpers generation shares. Everything is read-only once the
// voice is loaded.
#ifndef KX_BACKEND_PARAMETRIC_BET3DATA_H
#define KX_BACKEND_PARAMETRIC_BET3DATA_H

#include <stdint.h>

#include "backend/parametric/bet3util.h"
#include "backend/unitselection/usextract.h"

constexpr unsigned BET3_MAX_STREAMS = 10;
constexpr unsigned BET3_MAX_MODELS = 5;   // PDF3 blobs per stream
constexpr unsigned BET3_MAX_WINDOWS = 5;  // WIN3 blobs per stream
constexpr unsigned BET3_MAX_TAGS = 256;
constexpr unsigned BET3_MAX_DUR_STATES = 7;
constexpr unsigned BET3_MAX_MSD_STATES = 7;
constexpr unsigned BET3_MAX_SPACES = 3;
constexpr unsigned BET3_MAX_CODEBOOKS = 150;
constexpr unsigned BET3_MAX_CODEBOOK_LENGTH = 16;
constexpr unsigned BET3_FIRST_STATE = 2;  // the first emitting state of a model

// Stream kinds of "STC3".
enum : TAMR_S32 { BET3_KIND_SPECTRUM = 1, BET3_KIND_LOGF0 = 2, BET3_KIND_LOGMVF = 3 };

// Precisions and floors of the multi-space pools by kind.
constexpr TAMR_U16 BET3_LOGF0_Q = 20;
constexpr TAMR_S32 BET3_LOGF0_FLOOR = 0x3999A0;  // 3.6 in Q20
constexpr TAMR_U16 BET3_LOGMVF_Q = 18;
constexpr TAMR_S32 BET3_LOGMVF_FLOOR = 0x140000;  // 5.0 in Q18

// ---------------------------------------------------------------------------
// Generation parameters (`VParam`), filled by the voice file's parser.

struct VParamStream {
  TAMR_S32 s32Kind;
  TAMR_S32 s32Pairs;  // per-dimension setting pairs P
  uint8_t u8Msd;
  TAMR_S32 s32VoicingThreshold;  // Q10.22
  char *pszName;
  char **ppszBreaker;       // P owned strings, "ON" or "OFF"
  char **ppszSolver;        // P owned strings, "MLPG2"
  TAMR_U32 u32ModelCount;   // PDF3 chunks seen
  TAMR_U32 u32WindowCount;  // WIN3 chunks seen
  bool hasDescription;      // an STC3 was read
  Bet3MemFile tree;
  Bet3MemFile model[BET3_MAX_MODELS];
  Bet3MemFile window[BET3_MAX_WINDOWS];
  Bet3MemFile codebook;
  char *apszModelName[BET3_MAX_MODELS];
};

struct VParam {
  TAMR_S32 s32Alpha, s32Beta, s32Fs, s32VuvRelAmp, s32Order, s32FrameSize, s32Vol, s32MvfBoost,
      s32SpeechF0Mean;
  char *pszBreaker;  // owned, "PHRASE" unless the file or an override names another
  TAMR_S32 s32BrkLength, s32BrkTc, s32BrkZpad;
  TAMR_S32 s32AlignStates, s32AlignPhonemes;  // 0 or 1
  TAMR_S16 s16Rho;                            // Q1.15, 0 after loading
  TAMR_S32 s32Streams;
  VParamStream stream[BET3_MAX_STREAMS];
  uint8_t au8PhonemeMap[256];           // feature extractor's phoneme code -> models' code
  const char *apszTags[BET3_MAX_TAGS];  // borrowed from the voice's tag alphabet
};

void tts_kx_InitVParam(VParam *param);
// Frees every string VParam owns and clears it; clear the borrowed tag
// pointers first.
void tts_kx_DeInitVParam(KxHeap *heap, VParam *param);

// ---------------------------------------------------------------------------
// Quantised PDF pools. Every pointer points into the voice's kept payloads.

struct QDurModel {
  TAMR_U16 u16CodeWidth;                         // 1 or 2 bytes
  TAMR_U16 u16States;                            // N, 1 to 7
  TAMR_U16 u16Rows;                              // R
  TAMR_U32 au32Offset[2 * BET3_MAX_DUR_STATES];  // means then variances, Q15
  TAMR_U16 u16TargetQ;
  TAMR_U16 au16Shift[2 * BET3_MAX_DUR_STATES];
  TAMR_U16 au16Scale[2 * BET3_MAX_DUR_STATES];
  const uint8_t *pData;
  TAMR_U32 u32FirstRow;  // offset of row 0 in pData
};

struct QMsdModel {
  TAMR_U16 u16Spaces;                       // D, 1 to 3
  TAMR_U16 u16CodeWidth;                    // W
  TAMR_U32 u32Stride;                       // bytes per row (D × W × 3 rounded up to 4)
  TAMR_U16 au16Shift[3 * BET3_MAX_SPACES];  // per space: mean, variance, weight
  TAMR_U16 au16Scale[3 * BET3_MAX_SPACES];
  TAMR_S32 as32Offset[3 * BET3_MAX_SPACES];  // at u16TargetQ
  TAMR_U16 u16TargetQ;
  TAMR_S32 s32Floor;
  TAMR_U16 u16States;
  TAMR_U16 au16Rows[BET3_MAX_MSD_STATES];
  const uint8_t *pData;
  TAMR_U32 au32Block[BET3_MAX_MSD_STATES];  // offset of each state's rows
};

// One scalar descriptor of the cepstral model: n entries of shift, scale and
// offset (lookups read entry 0).
struct QDescriptor {
  TAMR_U16 u16Entries;
  TAMR_U16 *pu16Shift;
  TAMR_U16 *pu16Scale;
  TAMR_S32 *ps32Offset;
  TAMR_U16 u16OffsetQ;
};

struct QCepModel {
  TAMR_U16 u16Format;   // 1: one-byte vector indices, 2: two-byte
  TAMR_U16 u16States;   // S
  TAMR_U16 u16Windows;  // B
  TAMR_U16 u16Order;    // H: the static vector has H + 1 values, 0 the energy
  TAMR_U16 u16Indices;  // K = 2 × B × V
  TAMR_U16 u16CodeWidth;
  QDescriptor *pDescr;        // 2B: per window mean, variance (owned)
  TAMR_U16 u16SubVectors;     // V
  TAMR_U16 *pu16SubStart;     // first dimension of each sub-vector (owned)
  TAMR_U16 *pu16DimMap;       // dimension d (1..H) -> sub-vector at [d - 1] (owned)
  TAMR_U32 u32DimMapSize;     // room of pu16DimMap
  const uint8_t *pRowCounts;  // S u16 in place
  TAMR_U32 *pu32Block;        // S block offsets (owned)
  TAMR_U32 u32RowSize;
  const uint8_t *pData;
  TAMR_U32 u32DataSize;
};

struct QCodebook {
  TAMR_U16 u16Length;  // L, at most 16
  TAMR_U16 u16Vectors;
  TAMR_U16 u16CodeWidth;
  TAMR_U16 au16Shift[BET3_MAX_CODEBOOK_LENGTH];
  TAMR_U16 au16Scale[BET3_MAX_CODEBOOK_LENGTH];
  TAMR_U16 u16StoredQ;
  TAMR_S32 as32Offset[BET3_MAX_CODEBOOK_LENGTH];
  const uint8_t *pData;
  TAMR_U32 u32FirstVector;
};

struct QCodebookSet {
  TAMR_U16 u16Count;
  QCodebook *pBooks;  // owned
};

// Loaders (Qt is the target precision). Each checks its header and that the
// blob holds every table and row it announces; 0x84e02004 otherwise.
TAMR_ERROR tts_kx_loadQuantizedDurFile(const RsrcRecord *rsrc, QDurModel *model, Bet3MemFile *file,
                                       TAMR_U16 qt, TAMR_S32 stream, const VParam *param);
TAMR_ERROR tts_kx_loadQuantizedMsdFile(const RsrcRecord *rsrc, QMsdModel *model, TAMR_S32 states,
                                       Bet3MemFile *file, TAMR_U16 qt, TAMR_S32 minimum);
// model->pu16DimMap / u32DimMapSize must be set by the caller.
TAMR_ERROR tts_kx_loadVQQuantizedCepFile(const RsrcRecord *rsrc, QCepModel *model, Bet3MemFile *file);
TAMR_ERROR tts_kx_loadCodebookSet(const RsrcRecord *rsrc, QCodebookSet *set, Bet3MemFile *file, TAMR_U16 qt);

// Dequantisation of one code (offset at precision qo) to qout fraction bits.
TAMR_U32 tts_kx_bet3_DequantUnsigned(TAMR_U32 code, TAMR_U32 offset, TAMR_U32 qo, TAMR_U32 shift,
                                     TAMR_U32 scale, TAMR_U32 qout);
TAMR_S32 tts_kx_bet3_DequantSigned(TAMR_U32 code, TAMR_S32 offset, TAMR_U32 qo, TAMR_U32 shift,
                                   TAMR_U32 scale, TAMR_U32 qout);

// Lookups; rows and states as the pools count them. Out-of-range arguments
// give KX_BET3_ERR_OUT_OF_RANGE (loading checks every tree leaf against the
// pools, so generation never asks for one).
TAMR_ERROR tts_kx_dequantDur(const QDurModel *model, TAMR_U32 row, TAMR_U32 state, TAMR_S32 *mean,
                             TAMR_S32 *variance, TAMR_U32 qout);
TAMR_ERROR tts_kx_dequantMsd(const QMsdModel *model, TAMR_U32 state, TAMR_U32 row, TAMR_U32 space,
                             TAMR_S32 *mean, TAMR_S32 *variance, TAMR_S32 *weight, TAMR_U32 qout);
TAMR_ERROR tts_kx_dequantEnergy(const QCepModel *model, TAMR_U32 state, TAMR_U32 row, TAMR_U32 window,
                                TAMR_S32 *mean, TAMR_S32 *variance, TAMR_U32 qout);
TAMR_ERROR tts_kx_deVQSpectrum(const QCepModel *model, const QCodebookSet *books, TAMR_U32 state,
                               TAMR_U32 row, TAMR_U32 subVector, TAMR_U32 element, TAMR_U32 window,
                               TAMR_S32 *mean, TAMR_S32 *variance, TAMR_U32 qout);
// Rows of a state in the cepstral and multi-space pools; 0 for a state
// outside the pool.
TAMR_U32 tts_kx_bet3_CepRows(const QCepModel *model, TAMR_U32 state);

// ---------------------------------------------------------------------------
// Model, tree and window sets.

struct ModelSet {
  TAMR_S32 s32States;  // emitting states per phoneme model
  TAMR_S32 as32VectorSize[BET3_MAX_STREAMS];
  QDurModel dur;
  QMsdModel *apMsd[BET3_MAX_STREAMS];  // owned
  QCepModel cep;
  QCodebookSet books;
  TAMR_S32 as32IsDuration[BET3_MAX_STREAMS];
  TAMR_S32 as32IsContinuous[BET3_MAX_STREAMS];
  TAMR_S32 as32IsMsd[BET3_MAX_STREAMS];
  TAMR_S32 s32Streams;
};

// A tree: nodes of three u16 {question offset, no-branch, yes-branch}; a
// branch of 0 or more is a leaf (the PDF id), -k continues at node k.
struct Bet3Tree {
  TAMR_U16 u16State;  // 2 .. nstate + 1
  TAMR_U16 u16Nodes;
  const uint8_t *pNodes;  // in the kept TRE3 payload
};

struct TreeSetStream {
  const uint8_t *pQuestions;  // in the kept payload
  TAMR_U32 u32QuestionBytes;
  Bet3Tree *pTrees;  // owned
  TAMR_U16 u16Trees;
};

struct TreeSet {
  TreeSetStream stream[BET3_MAX_STREAMS];
};

struct DWinStream {
  TAMR_S32 s32Windows;       // 0 without WIN3 chunks, else their count + 1
  TAMR_S32 *ps32Extents;     // owned: left, right per window
  const uint8_t **ppu8Coef;  // owned array: the centre coefficient of each window (i32, little-endian)
  uint8_t *pu8Static;        // owned: window 0's single coefficient 1
  TAMR_S32 s32LowestLeft;
  TAMR_S32 s32HighestRight;
  TAMR_S32 s32HalfWidth;
};

struct DWinSet {
  DWinStream stream[BET3_MAX_STREAMS];
};

struct VData {
  ModelSet models;
  TreeSet trees;
  DWinSet windows;
};

TAMR_ERROR tts_kx_InitModelSet(KxHeap *heap, ModelSet *set, const VParam *param);
TAMR_ERROR tts_kx_LoadModelFile(const RsrcRecord *rsrc, ModelSet *set, TAMR_S32 stream, Bet3MemFile *model,
                                Bet3MemFile *codebook, const VParam *param);
void tts_kx_DeInitModelSet(KxHeap *heap, ModelSet *set);

TAMR_ERROR tts_kx_InitTreeSet(KxHeap *heap, TreeSet *set);
TAMR_ERROR tts_kx_LoadTreesFile(const RsrcRecord *rsrc, TreeSet *set, TAMR_S32 stream, Bet3MemFile *data,
                                const VParam *param);
void tts_kx_DeInitTreeSet(KxHeap *heap, TreeSet *set);

TAMR_ERROR tts_kx_InitDWinSet(KxHeap *heap, DWinSet *set, const VParam *param);
TAMR_ERROR tts_kx_LoadDWinFile(const RsrcRecord *rsrc, DWinSet *set, TAMR_S32 stream,
                               const Bet3MemFile *windows);
void tts_kx_DeInitDWinSet(KxHeap *heap, DWinSet *set);

TAMR_ERROR tts_kx_InitVData(const RsrcRecord *rsrc, VData *data, const VParam *param);
// Loads every stream's models, trees and windows, then checks the set as a
// whole: a tree per stream, window counts that divide the vector sizes,
// trees whose leaves name rows of the pools.
TAMR_ERROR tts_kx_LoadVData(const RsrcRecord *rsrc, VData *data, const VParam *param);
void tts_kx_DeInitVData(KxHeap *heap, VData *data);

// ---------------------------------------------------------------------------
// Lookups of generation.

// One phoneme's HMM as generation fills it: the arrays are the caller's,
// one entry per state (state i + 2 at index i).
struct Model {
  TAMR_S32 s32Index;
  TAMR_U32 u32Flags;
  TAMR_U16 u16DurPdf;
  TAMR_S32 *ps32Duration;  // frames per state
  TAMR_S32 s32Total;
  TAMR_U16 *apu16Pdf[BET3_MAX_STREAMS];  // PDF id per state
  TAMR_S32 **appMean[BET3_MAX_STREAMS];  // mean vector per state (Q8.24)
  TAMR_S32 **appPrec[BET3_MAX_STREAMS];  // precision vector per state (Q20.12)
  uint8_t *pu8Voicing;                   // bit k: the multi-space stream of kind k is voiced
  TAMR_S32 *ps32MsdWeight;               // Q8.24, kind-2 stream only
};

// The leaf of tree `tree` of `stream` for the position; 0 for a tree or
// position that does not exist, or a walk longer than the tree.
TAMR_U16 tts_kx_TreeSearch(const UsFeatureContext *features, TAMR_S32 position, const TreeSet *set,
                           TAMR_S32 stream, TAMR_S32 tree);
TAMR_ERROR tts_kx_FindDurPDF(Model *model, const VData *data, TAMR_S16 rho, TAMR_S32 unused);
TAMR_ERROR tts_kx_FindContPDF(TAMR_S32 stream, TAMR_S32 state, Model *model, const VData *data,
                              TAMR_S32 unused, TAMR_S32 *meanStore, TAMR_S32 *precStore, TAMR_S32 *slot);
TAMR_ERROR tts_kx_FindMsdPDF(TAMR_S32 stream, TAMR_S32 state, Model *model, const VData *data,
                             const VParam *param);

// ---------------------------------------------------------------------------
// Q-format helpers (Qa.b: b fraction bits; right shifts are arithmetic,
// divisions truncate toward zero).

inline TAMR_S32 hlp_bet3_Shl(TAMR_S32 a, unsigned n) { return n >= 32 ? 0 : (TAMR_S32)((TAMR_U32)a << n); }
inline TAMR_S32 tts_kx_mul_int32_Q8_24_to_int32(TAMR_S32 a, TAMR_S32 b) {
  return (TAMR_S32)((TAMR_U32)a * (TAMR_U32)b) >> 24;
}
inline TAMR_S32 tts_kx_mul_int32_Q8_24_to_Q8_24(TAMR_S32 a, TAMR_S32 b) {
  return (TAMR_S32)((TAMR_U32)a * (TAMR_U32)b);
}
inline TAMR_S32 tts_kx_mul_Q18_14_Q1_15_to_Q18_14(TAMR_S32 a, TAMR_S32 b) {
  return b == 0x7FFF ? a : (TAMR_S32)(((int64_t)a * b) >> 15);
}
inline TAMR_S32 tts_kx_div_int32_int32_to_Q8_24(TAMR_S32 a, TAMR_S32 b) {
  return hlp_bet3_Shl(hlp_bet3_Shl(a, 16) / b, 8);
}
inline TAMR_S32 tts_kx_div_Q8_24_Q12_20_to_Q8_24(TAMR_S32 a, TAMR_S32 b) {
  return hlp_bet3_Shl(a / (b >> 8), 12);
}
inline TAMR_S32 tts_kx_div_Q18_14_Q18_14_to_Q18_14(TAMR_S32 a, TAMR_S32 b) {
  return hlp_bet3_Shl(hlp_bet3_Shl(a, 4) / (b >> 4), 6);
}
inline TAMR_S32 tts_kx_Q8_24_to_int32(TAMR_S32 a) { return a >> 24; }
inline TAMR_S32 tts_kx_Q10_22_to_Q8_24(TAMR_S32 a) { return hlp_bet3_Shl(a, 2); }
inline TAMR_S32 tts_kx_int32_to_Q8_24(TAMR_S32 a) { return hlp_bet3_Shl(a, 24); }
inline TAMR_S32 tts_kx_int32_to_Q12_20(TAMR_S32 a) { return hlp_bet3_Shl(a, 20); }
inline TAMR_S32 tts_kx_int32_to_Q18_14(TAMR_S32 a) { return hlp_bet3_Shl(a, 14); }
inline TAMR_S32 tts_kx_Q18_14_to_Q1_15(TAMR_S32 a) { return hlp_bet3_Shl(a, 1); }

#endif
