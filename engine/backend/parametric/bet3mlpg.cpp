// The constant-window solver: problem set-up with scratch sharing, then
// R = Wᵀ P W and r = Wᵀ P μ built as a band of three columns, factorised
// as L D Lᵀ and solved by forward and backward substitution, all in integer
// arithmetic (products in 64 bits, arithmetic right shifts).
#include "backend/parametric/bet3mlpg.h"

namespace {

// The solver reads three band columns whatever the windows announce.
constexpr TAMR_S32 MLPG_loc_MIN_WIDTH = 3;

// A record without resources yields a null heap, which the allocation and free calls then receive.
KxHeap *hlp_Heap(const RsrcRecord *rsrc) { return rsrc != nullptr ? rsrc->pHeap : nullptr; }

// One half, minus one half and minus two, each slightly short of exact.
int64_t hlp_Half(int64_t x) { return (x * 8388607) >> 24; }
int64_t hlp_NegHalf(int64_t x) { return (x * -8388607) >> 24; }
// The factor is just under 2 in Q23, so 4096 (1.0 in Q12) gives -8192 after the shift rounds down.
// The result is cut to 32 bits.
int64_t hlp_NegTwo(int64_t x) { return (int64_t)(TAMR_S32)((x * -16777215) >> 23); }

// x / d in Q24 with the divisor cut to 28 bits; a zero divisor counts as 1.
int64_t hlp_Div(int64_t x, int64_t d) {
  // Dropping 4 bits here and shifting x by only 16 leaves a Q20 quotient, which the last shift
  // lifts to Q24. With x = d = 2^24, c is 2^20, the quotient 2^20 and the result 2^24, which is
  // 1.0. The low four bits of a result are therefore zero.
  int64_t c = d >> 4;
  if (c == 0) c = 1;
  return ((x << 16) / c) << 4;
}
// a · b · d in Q24 with each factor cut by three bits.
int64_t hlp_Sq(int64_t a, int64_t b, int64_t d) { return ((((a >> 3) * (b >> 3)) >> 21) * (d >> 3)) >> 18; }

}  // namespace

TAMR_ERROR tts_kx_InitPStreamParam(PStreamParam *record, PStreamParam *scratch) {
  // Without windows the half width counts as 1, which gives a band width of 3.
  const TAMR_S32 hw = record->pWin != nullptr ? record->pWin->s32HalfWidth : 1;
  record->s32Width = 2 * hw + 1;
  record->ppPar = nullptr;
  record->parBorrowed = false;
  KxHeap *heap = hlp_Heap(record->pRsrc);
  if (scratch != nullptr && scratch->ppPar != nullptr && scratch->s32M == record->s32M &&
      scratch->s32T == record->s32T) {
    // A borrowed matrix is not cleared, so it still holds the values of the problem solved before.
    record->ppPar = scratch->ppPar;
    record->parBorrowed = true;
    return 0;
  }
  // Allocating before the scratch is touched leaves the scratch intact when memory runs out.
  TAMR_S32 **par = tts_kx_ddcalloc(heap, record->s32T, record->s32M);
  if (par == nullptr) return KX_BET3_ERR_NO_MEMORY;
  if (scratch == nullptr) {
    record->ppPar = par;
    return 0;
  }
  // The old matrix goes back through the scratch's own resources, so this must come before they
  // are overwritten by the record's. Records that borrowed the old matrix must not use it
  // afterwards.
  tts_kx_dd_free(hlp_Heap(scratch->pRsrc), scratch->ppPar);
  // The scratch takes the record's sizes and the matrix; its own smoothing
  // matrices are never shared this way.
  const SMatrices keep = scratch->sm;
  *scratch = *record;
  // The struct copy also brought in the record's smoothing matrices; without this the scratch
  // would lose track of its own buffers.
  scratch->sm = keep;
  scratch->ppPar = par;
  scratch->parBorrowed = false;
  record->ppPar = par;
  record->parBorrowed = true;
  return 0;
}

void tts_kx_FreePStreamParam(PStreamParam *record) {
  if (record == nullptr) return;
  if (!record->parBorrowed) tts_kx_dd_free(hlp_Heap(record->pRsrc), record->ppPar);
  record->ppPar = nullptr;
  record->parBorrowed = false;
}

void tts_kx_InitSMatrices(const RsrcRecord *rsrc, SMatrices *matrices) {
  *matrices = SMatrices{};
  // Both the allocation and the release of the buffers find their heap through this pointer, so
  // this call has to come before tts_kx_InitPStreamSM.
  matrices->pRsrc = rsrc;
}

// Takes its sizes from the record, so tts_kx_InitPStreamParam must have set the width first.
// Buffers the record already owns are not freed here, only overwritten.
TAMR_ERROR tts_kx_InitPStreamSM(PStreamParam *record, SMatrices *scratch) {
  SMatrices &sm = record->sm;
  sm.s32VectorSize = record->s32VectorSize;
  sm.s32T = record->s32T;
  sm.s32Width = record->s32Width;
  if (scratch != nullptr && scratch->ppMean != nullptr && scratch->s32VectorSize == sm.s32VectorSize &&
      scratch->s32T == sm.s32T && scratch->s32Width == sm.s32Width) {
    const RsrcRecord *rsrc = sm.pRsrc;
    sm = *scratch;
    // The struct copy aliases the scratch's buffers, but the record keeps its own resource
    // pointer.
    sm.pRsrc = rsrc;
    sm.borrowed = true;
    return 0;
  }
  KxHeap *heap = hlp_Heap(sm.pRsrc);
  const TAMR_S32 T = sm.s32T;
  const TAMR_S32 columns = sm.s32Width < MLPG_loc_MIN_WIDTH ? MLPG_loc_MIN_WIDTH : sm.s32Width;
  // The upper limit on T keeps 2 * T within 32 signed bits: 2 * 0x3FFFFFFF is 0x7FFFFFFE.
  TAMR_S32 **block = T > 0 && T <= 0x3FFFFFFF ? tts_kx_ddcalloc(heap, 2 * T, sm.s32VectorSize) : nullptr;
  int64_t **band = block != nullptr ? tts_kx_ddcalloc_64(heap, T, columns) : nullptr;
  int64_t *gr = band != nullptr ? tts_kx_heap_New<int64_t>(heap, 2 * (size_t)T) : nullptr;
  // Each allocation is tried only if the one before succeeded, so this one test covers all three.
  if (gr == nullptr) {
    tts_kx_dd_free_64(heap, band);
    tts_kx_dd_free(heap, block);
    sm.ppMean = sm.ppPrec = nullptr;
    sm.ppR = nullptr;
    sm.pG = sm.pr = nullptr;
    return KX_BET3_ERR_NO_MEMORY;
  }
  sm.ppMean = block;
  // The precisions are the second half of the same row table, so only ppMean is ever freed; pr
  // likewise lies inside the block of pG.
  sm.ppPrec = block + T;
  sm.ppR = band;
  sm.pG = gr;
  sm.pr = gr + T;
  sm.borrowed = false;
  if (scratch != nullptr) {
    tts_kx_FreeSMatrices(scratch);
    // The scratch will later free these buffers through its own resources when it has them, so
    // both records must lead to the same heap.
    const RsrcRecord *rsrc = scratch->pRsrc != nullptr ? scratch->pRsrc : sm.pRsrc;
    *scratch = sm;
    scratch->pRsrc = rsrc;
    // Set only after the copy, so that the scratch holds the buffers as owner and the record as
    // borrower. Set earlier, neither would free them.
    sm.borrowed = true;
  }
  return 0;
}

void tts_kx_FreeSMatrices(SMatrices *matrices) {
  // Without resources nothing is freed or cleared. Otherwise pRsrc survives the call, so the
  // record can be set up again.
  if (matrices == nullptr || matrices->pRsrc == nullptr) return;
  if (!matrices->borrowed && matrices->ppMean != nullptr) {
    KxHeap *heap = hlp_Heap(matrices->pRsrc);
    tts_kx_dd_free(heap, matrices->ppMean);
    tts_kx_dd_free_64(heap, matrices->ppR);
    tts_kx_heap_Free(heap, matrices->pG);
  }
  matrices->ppMean = matrices->ppPrec = nullptr;
  matrices->ppR = nullptr;
  matrices->pG = matrices->pr = nullptr;
  matrices->s32VectorSize = matrices->s32T = matrices->s32Width = 0;
  matrices->borrowed = false;
}

void tts_kx_FreePStreamSM(PStreamParam *record) {
  if (record != nullptr) tts_kx_FreeSMatrices(&record->sm);
}

void tts_kx_meancpy(PStreamParam *record) {
  // The static means fill the first M columns of a row, so the column index needs no window
  // offset.
  for (TAMR_S32 t = 0; t < record->s32T; ++t)
    for (TAMR_S32 m = 0; m < record->s32M; ++m) record->ppPar[t][m] = record->sm.ppMean[t][m];
}

// Needs at least two frames, since frame 0 reads the targets of frame 1. Q12 precisions times Q24
// means, shifted right by 12, give Q24.
void tts_kx_ConstW_Calc_R_and_r(PStreamParam *record, TAMR_S32 m) {
  SMatrices &sm = record->sm;
  const TAMR_S32 T = record->s32T, M = record->s32M;
  auto mu = [&](TAMR_S32 t, TAMR_S32 k) { return (int64_t)sm.ppMean[t][k * M + m]; };
  auto p = [&](TAMR_S32 t, TAMR_S32 k) { return (int64_t)sm.ppPrec[t][k * M + m]; };
  int64_t **R = sm.ppR;
  int64_t *r = sm.pr;

  r[0] = ((p(0, 0) * mu(0, 0)) >> 12) + ((mu(1, 1) * hlp_NegHalf(p(1, 1))) >> 12) +
         ((hlp_NegTwo(p(0, 2)) * mu(0, 2)) >> 12) + ((p(1, 2) * mu(1, 2)) >> 12);
  // The weights are the squared window coefficients in Q24: about 4 for the delta-delta centre,
  // 1/4 for a delta side and 1 for a delta-delta side. With every precision 1.0 this row becomes
  // about 6.25, -4 and 0.75.
  R[0][0] = ((p(0, 2) * 67108860) >> 12) + ((p(1, 1) * 4194303) >> 12) + ((p(1, 2) * 16777215) >> 12) +
            (p(0, 0) << 12);
  R[0][1] = (hlp_NegTwo(p(0, 2)) << 12) + ((p(1, 2) * -16777215) >> 11);
  R[0][2] = ((p(1, 2) * 16777215) >> 12) + ((p(1, 1) * -4194303) >> 12);

  for (TAMR_S32 t = 1; t < T - 1; ++t) {
    // Frame t is touched by the windows centred on t - 1, t and t + 1, and each adds coefficient ×
    // precision × mean. The delta at t itself has a zero centre and drops out.
    r[t] = ((p(t, 0) * mu(t, 0)) >> 12) + ((mu(t - 1, 1) * hlp_Half(p(t - 1, 1))) >> 12) +
           ((mu(t + 1, 1) * hlp_NegHalf(p(t + 1, 1))) >> 12) + ((p(t - 1, 2) * mu(t - 1, 2)) >> 12) +
           ((hlp_NegTwo(p(t, 2)) * mu(t, 2)) >> 12) + ((p(t + 1, 2) * mu(t + 1, 2)) >> 12);
    R[t][0] = (p(t, 0) << 12) + ((p(t - 1, 1) * 4194303) >> 12) + ((p(t + 1, 1) * 4194303) >> 12) +
              (p(t - 1, 2) << 12) + (p(t + 1, 2) << 12) + ((p(t, 2) * 67108860) >> 12);
    // Shifting by 11 instead of 12 doubles the product, which makes the factor -2.
    R[t][1] = (hlp_NegTwo(p(t, 2)) << 12) + ((p(t + 1, 2) * -16777215) >> 11);
    // At t = T - 2 this entry points past the last frame; the factorisation reads it, but no value
    // of x depends on it.
    R[t][2] = ((p(t + 1, 1) * -4194303) >> 12) + ((p(t + 1, 2) * 16777215) >> 12);
  }

  const TAMR_S32 e = T - 1;
  r[e] = ((p(e, 0) * mu(e, 0)) >> 12) + ((mu(e - 1, 1) * hlp_Half(p(e - 1, 1))) >> 12) +
         ((p(e - 1, 2) * mu(e - 1, 2)) >> 12) + ((hlp_NegTwo(p(e, 2)) * mu(e, 2)) >> 12);
  R[e][0] =
      (p(e, 0) << 12) + ((p(e - 1, 1) * 4194303) >> 12) + (p(e - 1, 2) << 12) + ((p(e, 2) * 67108860) >> 12);
  R[e][1] = 0;
  R[e][2] = 0;
}

// Works in place, so R must be rebuilt before each factorisation. Row t needs the finished rows t
// - 1 and t - 2, and its own diagonal before its two quotients. From a first row of 6.25, -4,
// 0.75, L1 is -0.64 and L2 is 0.12; a next diagonal of 7.5 then becomes 7.5 - 0.64² × 6.25 = 4.94.
void tts_kx_ConstW_Cholesky(PStreamParam *record) {
  int64_t **R = record->sm.ppR;
  const TAMR_S32 T = record->s32T;
  R[0][1] = hlp_Div(R[0][1], R[0][0]);
  R[0][2] = hlp_Div(R[0][2], R[0][0]);
  for (TAMR_S32 t = 1; t < T; ++t) {
    R[t][0] -= hlp_Sq(R[t - 1][1], R[t - 1][1], R[t - 1][0]);
    if (t >= 2) R[t][0] -= hlp_Sq(R[t - 2][2], R[t - 2][2], R[t - 2][0]);
    R[t][1] = hlp_Div(R[t][1] - hlp_Sq(R[t - 1][1], R[t - 1][2], R[t - 1][0]), R[t][0]);
    R[t][2] = hlp_Div(R[t][2], R[t][0]);
  }
}

void tts_kx_ConstW_Cholesky_forward(PStreamParam *record) {
  int64_t **R = record->sm.ppR;
  const int64_t *r = record->sm.pr;
  int64_t *g = record->sm.pG;
  const TAMR_S32 T = record->s32T;
  g[0] = r[0];
  // Uses r[0] directly because g[0] equals it. The later steps cut three bits from each factor and
  // shift by 18, again 24 in all, which keeps the products smaller.
  g[1] = r[1] - ((r[0] * R[0][1]) >> 24);
  for (TAMR_S32 t = 2; t < T; ++t)
    g[t] = r[t] - (((R[t - 1][1] >> 3) * (g[t - 1] >> 3)) >> 18) -
           (((R[t - 2][2] >> 3) * (g[t - 2] >> 3)) >> 18);
}

void tts_kx_ConstW_Cholesky_backward(PStreamParam *record, TAMR_S32 m) {
  int64_t **R = record->sm.ppR;
  const int64_t *g = record->sm.pG;
  TAMR_S32 **x = record->ppPar;
  const TAMR_S32 T = record->s32T;
  const int64_t last = R[T - 1][0] != 0 ? R[T - 1][0] : 1;
  // The last frame depends on no later one, so it is just g / D, here with the full divisor
  // instead of the shortened one.
  x[T - 1][m] = (TAMR_S32)((g[T - 1] << 24) / last);
  x[T - 2][m] = (TAMR_S32)(hlp_Div(g[T - 2], R[T - 2][0]) - (((int64_t)x[T - 1][m] * R[T - 2][1]) >> 24));
  // Runs from the end because each frame needs the two solved after it.
  for (TAMR_S32 t = T - 3; t >= 0; --t)
    x[t][m] = (TAMR_S32)(hlp_Div(g[t], R[t][0]) - (((int64_t)x[t + 1][m] * R[t][1]) >> 24) -
                         (((int64_t)x[t + 2][m] * R[t][2]) >> 24));
}

void tts_kx_mlpg2(PStreamParam *record, TAMR_S32 m) {
  if (record->s32T < 2) {
    tts_kx_meancpy(record);
    return;
  }
  // R, r and g are work space shared by all dimensions and are overwritten here, so dimensions
  // must be solved one at a time. Means and precisions are only read, so their order is free.
  tts_kx_ConstW_Calc_R_and_r(record, m);
  tts_kx_ConstW_Cholesky(record);
  tts_kx_ConstW_Cholesky_forward(record);
  tts_kx_ConstW_Cholesky_backward(record, m);
}
