// The constant-window parameter generation solver: the problem records of
// one stream (Gaussian targets per frame for the static value, its delta
// and its delta-delta), their buffers shared between problems of equal size
// through scratch records, and the fixed-point band solve of R x = r with
// the windows static (1), delta (-1/2, 0, 1/2) and delta-delta (1, -2, 1).
#ifndef KX_BACKEND_PARAMETRIC_BET3MLPG_H
#define KX_BACKEND_PARAMETRIC_BET3MLPG_H

#include <stdint.h>

#include "backend/parametric/bet3data.h"

// The smoothing matrices of one problem. Means and precisions share one
// block (2T rows of vector size values), g and r another (2T values).
struct SMatrices {
  const RsrcRecord *pRsrc;
  bool borrowed;  // the buffers belong to a scratch record
  TAMR_S32 s32VectorSize, s32T, s32Width;
  TAMR_S32 **ppMean;  // Q8.24: row t holds static at m, delta at M + m, delta-delta at 2M + m
  TAMR_S32 **ppPrec;  // Q20.12, same layout (rows T .. 2T - 1 of the means' block)
  int64_t *pG;        // forward-substitution result
  int64_t **ppR;      // band: column 0 the diagonal (then D), 1 and 2 the upper diagonals (then L1, L2)
  int64_t *pr;        // right-hand side, Q8.24
};

// One parameter-generation problem: T frames of M static dimensions.
struct PStreamParam {
  const RsrcRecord *pRsrc;
  TAMR_S32 s32VectorSize;  // M × windows
  TAMR_S32 s32M;
  TAMR_S32 s32T;
  TAMR_S32 s32Width;       // 2 × half width + 1, set by tts_kx_InitPStreamParam
  const DWinStream *pWin;  // the stream's windows (borrowed from the voice); may be null
  TAMR_S32 **ppPar;        // T × M result, Q8.24
  bool parBorrowed;        // ppPar belongs to a scratch record
  SMatrices sm;
};

// The result matrix. Without a scratch the record owns a fresh zeroed
// matrix; with a scratch of the same (M, T) and a matrix, it borrows the
// scratch's; otherwise a new matrix replaces the scratch's and the scratch
// owns it. 0 or KX_BET3_ERR_NO_MEMORY (also for T or M of 0).
TAMR_ERROR tts_kx_InitPStreamParam(PStreamParam *record, PStreamParam *scratch);
void tts_kx_FreePStreamParam(PStreamParam *record);

void tts_kx_InitSMatrices(const RsrcRecord *rsrc, SMatrices *matrices);
// The record's smoothing matrices, borrowed from `scratch` when it has
// buffers of the record's (vector size, T, band width), else made anew (and
// handed to the scratch when one is given). 0 or KX_BET3_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_InitPStreamSM(PStreamParam *record, SMatrices *scratch);
// Frees the buffers unless borrowed and clears pointers and sizes; null
// records and records without buffers are harmless.
void tts_kx_FreeSMatrices(SMatrices *matrices);
void tts_kx_FreePStreamSM(PStreamParam *record);

// Solves dimension m (means and precisions filled by the caller) into
// column m of the result; with fewer than two frames copies the static
// means of every dimension.
void tts_kx_mlpg2(PStreamParam *record, TAMR_S32 m);
void tts_kx_meancpy(PStreamParam *record);
void tts_kx_ConstW_Calc_R_and_r(PStreamParam *record, TAMR_S32 m);
void tts_kx_ConstW_Cholesky(PStreamParam *record);
void tts_kx_ConstW_Cholesky_forward(PStreamParam *record);
void tts_kx_ConstW_Cholesky_backward(PStreamParam *record, TAMR_S32 m);

#endif
