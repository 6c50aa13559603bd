// The quantised PDF pools of a parametric voice: duration, multi-space and
// vector-quantised cepstral model files and codebook sets, read in place
// from the voice's kept payloads, and the fixed-point dequantisation of
// their codes.
//
// All numbers little-endian; "align": to the next multiple of 4 of the
// blob position.
//
//   duration     u16 format 1, u16 -, u16 code width W (1, 2), u16 states N
//                (1..7), align, 2N × {u16 shift, u16 scale}, u16 offset Q,
//                align, 2N u16 offsets, u16 rows R, align, R rows of 2N
//                W-byte codes (N means, N variances)
//   multi-space  u16 format 1, u16 -, u16 spaces D (1..3), u16 code width W,
//                align, N u16 rows per state, align, 3D × {u16 shift, u16
//                scale} (per space mean, variance, weight), u16 offset Q,
//                align, 3D i16 offsets, then per state at an aligned
//                position its rows of 3D codes, each row padded to 4
//   cepstral     u16 format (1, 2: bytes per vector index), u16 -, u16
//                states S, u16 windows B, u16 order H, u16 1, u16 indices K,
//                u16 code width W, align, 2B descriptors {u16 n > 0, align,
//                n × {u16 shift, u16 scale}, u16 offset Q, align, n i32
//                offsets}, u16 sub-vectors V, align, V u16 first dimensions,
//                align, S u16 rows per state, then per state at an aligned
//                position rows of 2B W-byte codes and K vector indices
//   codebooks    u16 format 1, u16 -, u16 count (<= 150), align, count u32
//                (unused), per codebook {u16 length L (<= 16), u16 vectors,
//                u16 code width, align, L × {u16 shift, u16 scale}, u16
//                offset Q, align, L i16 offsets, align, vectors × L codes}
#include "backend/parametric/bet3data.h"
#include "backend/waveform/dsp/fxd.h"
#include "platform/cstdlib.h"

namespace {

TAMR_U32 hlp_Shr(TAMR_U32 v, TAMR_U32 n) { return n >= 32 ? 0 : v >> n; }
TAMR_U32 hlp_Shl(TAMR_U32 v, TAMR_U32 n) { return n >= 32 ? 0 : v << n; }
TAMR_S32 hlp_Sar(TAMR_S32 v, TAMR_U32 n) { return n >= 32 ? (v < 0 ? -1 : 0) : v >> n; }
// 0x7FFFFFFF >> n, 0 from n = 31 on.
TAMR_U32 hlp_Limit(TAMR_U32 n) { return hlp_Shr(0x7FFFFFFFu, n); }

// c × k / 2^(s - h), rounded: the rounded multiply-shift of the fixed-point
// kit. Shifts beyond its range are done exactly in 64 bits.
TAMR_S32 hlp_Product(TAMR_U32 code, TAMR_U32 scale, TAMR_S32 shift, TAMR_S32 h) {
  const TAMR_S32 n = shift - h;
  if (n > 15) {
    if (n <= 32) return tts_kx_fxd_S32ShMultRndS32S32((TAMR_S32)code, (TAMR_S32)scale, n);
    if (n >= 64) return 0;
    return (TAMR_S32)(((uint64_t)code * scale + ((uint64_t)1 << (n - 1))) >> n);
  }
  return tts_kx_fxd_S32ShMultRndS32S32((TAMR_S32)hlp_Shl(code, (TAMR_U32)(h + 16 - shift)), (TAMR_S32)scale,
                                       16);
}

TAMR_ERROR hlp_Bad(const RsrcRecord *rsrc, const char *line) {
  if (line != nullptr) tts_kx_log_select_Diag(rsrc, 1, "%s", line);
  return KX_BET3_ERR_DATA;
}

// The aligned block of `rows` rows of `rowSize` bytes at the position; the
// position moves past it.
bool hlp_Block(Bet3MemFile *f, TAMR_U32 rows, TAMR_U32 rowSize, TAMR_U32 *offset) {
  tts_kx_bet3_Align(f);
  const uint64_t bytes = (uint64_t)rows * rowSize;
  if ((uint64_t)f->u32Pos + bytes > f->u32Size) return false;
  *offset = f->u32Pos;
  f->u32Pos += (TAMR_U32)bytes;
  return true;
}

TAMR_S32 hlp_ToPrecision(TAMR_S32 v, TAMR_U32 qo, TAMR_U32 qt) {
  return qo > qt ? hlp_Sar(v, qo - qt) : (TAMR_S32)hlp_Shl((TAMR_U32)v, qt - qo);
}

bool hlp_ReadPairs(Bet3MemFile *f, TAMR_U16 *shifts, TAMR_U16 *scales, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    TAMR_U16 pair[2];
    if (!tts_kx_bet3_ReadU16(f, pair, 2)) return false;
    shifts[i] = pair[0];
    scales[i] = pair[1];
  }
  return true;
}

}  // namespace

TAMR_U32 tts_kx_bet3_DequantUnsigned(TAMR_U32 code, TAMR_U32 offset, TAMR_U32 qo, TAMR_U32 shift,
                                     TAMR_U32 scale, TAMR_U32 qout) {
  // Near the shift the product would lose its top bits: work two bits
  // below the shift and move the sum up at the end.
  TAMR_S32 h = (TAMR_S32)qout, x = 0;
  if (qout + 1 >= shift) {
    h = (TAMR_S32)shift - 2;
    x = (TAMR_S32)qout - (TAMR_S32)shift + 2;
  }
  const TAMR_U32 p = (TAMR_U32)hlp_Product(code, scale, (TAMR_S32)shift, h);
  TAMR_U32 o = 0;
  if (h < (TAMR_S32)qo) {
    o = hlp_Shr(offset, (TAMR_U32)((TAMR_S32)qo - h));
  } else {
    const TAMR_U32 up = (TAMR_U32)(h - (TAMR_S32)qo);
    if (offset >= hlp_Limit(up)) return 0x7FFFFFFFu;
    o = offset << up;
  }
  const TAMR_U32 v = p + o;
  return v < hlp_Limit((TAMR_U32)x) ? v << x : 0x7FFFFFFFu;
}

TAMR_S32 tts_kx_bet3_DequantSigned(TAMR_U32 code, TAMR_S32 offset, TAMR_U32 qo, TAMR_U32 shift,
                                   TAMR_U32 scale, TAMR_U32 qout) {
  const TAMR_U32 p = (TAMR_U32)hlp_Product(code, scale, (TAMR_S32)shift, (TAMR_S32)qout);
  if (qout < qo) return (TAMR_S32)(p + (TAMR_U32)hlp_Sar(offset, qo - qout));
  if (offset >= (TAMR_S32)hlp_Limit(qout - qo)) return 0x7FFFFFFF;
  return (TAMR_S32)(p + hlp_Shl((TAMR_U32)offset, qout - qo));
}

// ---- duration ----

TAMR_ERROR tts_kx_loadQuantizedDurFile(const RsrcRecord *rsrc, QDurModel *m, Bet3MemFile *f, TAMR_U16 qt,
                                       TAMR_S32 stream, const VParam *param) {
  (void)stream;
  (void)param;
  *m = QDurModel{};
  TAMR_U16 head[4];
  if (!tts_kx_bet3_ReadU16(f, head, 4)) return hlp_Bad(rsrc, nullptr);
  if (head[0] != 1) return hlp_Bad(rsrc, "LoadQuantizedDurFile: invalid quantization format");
  if (head[2] != 1 && head[2] != 2)
    return hlp_Bad(rsrc, "LoadQuantizedDurFile: invalid value for code length");
  if (head[3] < 1 || head[3] > BET3_MAX_DUR_STATES)
    return hlp_Bad(rsrc, "LoadDurFile : the number of HMM states is illegal");
  m->u16CodeWidth = head[2];
  m->u16States = head[3];
  const TAMR_U32 n2 = 2u * m->u16States;
  tts_kx_bet3_Align(f);
  TAMR_U16 qo = 0;
  if (!hlp_ReadPairs(f, m->au16Shift, m->au16Scale, n2) || !tts_kx_bet3_ReadU16(f, &qo, 1))
    return hlp_Bad(rsrc, nullptr);
  tts_kx_bet3_Align(f);
  TAMR_U16 offsets[2 * BET3_MAX_DUR_STATES];
  if (!tts_kx_bet3_ReadU16(f, offsets, n2) || !tts_kx_bet3_ReadU16(f, &m->u16Rows, 1))
    return hlp_Bad(rsrc, nullptr);
  for (TAMR_U32 i = 0; i < n2; ++i)
    m->au32Offset[i] = qo > qt ? hlp_Shr(offsets[i], qo - qt) : hlp_Shl(offsets[i], qt - qo);
  m->u16TargetQ = qt;
  if (!hlp_Block(f, m->u16Rows, n2 * m->u16CodeWidth, &m->u32FirstRow)) return hlp_Bad(rsrc, nullptr);
  m->pData = f->pData;
  return 0;
}

TAMR_ERROR tts_kx_dequantDur(const QDurModel *m, TAMR_U32 row, TAMR_U32 state, TAMR_S32 *mean,
                             TAMR_S32 *variance, TAMR_U32 qout) {
  if (m == nullptr || m->pData == nullptr || row >= m->u16Rows || state >= m->u16States)
    return KX_BET3_ERR_OUT_OF_RANGE;
  const TAMR_U32 n = m->u16States, w = m->u16CodeWidth;
  const uint8_t *r = m->pData + m->u32FirstRow + (size_t)row * n * 2 * w;
  const TAMR_U32 j = state, k = n + state;
  *mean = (TAMR_S32)tts_kx_bet3_DequantUnsigned(tts_kx_bet3_Code(r + j * w, w), m->au32Offset[j],
                                                m->u16TargetQ, m->au16Shift[j], m->au16Scale[j], qout);
  *variance = (TAMR_S32)tts_kx_bet3_DequantUnsigned(tts_kx_bet3_Code(r + k * w, w), m->au32Offset[k],
                                                    m->u16TargetQ, m->au16Shift[k], m->au16Scale[k], qout);
  return 0;
}

// ---- multi-space ----

TAMR_ERROR tts_kx_loadQuantizedMsdFile(const RsrcRecord *rsrc, QMsdModel *m, TAMR_S32 states, Bet3MemFile *f,
                                       TAMR_U16 qt, TAMR_S32 minimum) {
  *m = QMsdModel{};
  TAMR_U16 head[4];
  if (!tts_kx_bet3_ReadU16(f, head, 4)) return hlp_Bad(rsrc, nullptr);
  if (head[0] != 1) return hlp_Bad(rsrc, "LoadQuantizedFreqFile: invalid quantization format");
  if (head[2] < 1 || head[2] > BET3_MAX_SPACES)
    return hlp_Bad(rsrc, "LoadQuantizedFreqFile: invalid value for number of streams");
  if (head[3] != 1 && head[3] != 2)
    return hlp_Bad(rsrc, "LoadQuantizedFreqFile: invalid value for code length");
  // The per-state row counts share the header with the shift table: at
  // most seven states.
  if (states < 1 || states > (TAMR_S32)BET3_MAX_MSD_STATES) return hlp_Bad(rsrc, nullptr);
  m->u16Spaces = head[2];
  m->u16CodeWidth = head[3];
  m->u16States = (TAMR_U16)states;
  const TAMR_U32 n3 = 3u * m->u16Spaces;
  m->u32Stride = (n3 * m->u16CodeWidth + 3) & ~3u;
  tts_kx_bet3_Align(f);
  if (!tts_kx_bet3_ReadU16(f, m->au16Rows, m->u16States)) return hlp_Bad(rsrc, nullptr);
  tts_kx_bet3_Align(f);
  TAMR_U16 qo = 0;
  if (!hlp_ReadPairs(f, m->au16Shift, m->au16Scale, n3) || !tts_kx_bet3_ReadU16(f, &qo, 1))
    return hlp_Bad(rsrc, nullptr);
  tts_kx_bet3_Align(f);
  TAMR_S16 offsets[3 * BET3_MAX_SPACES];
  if (!tts_kx_bet3_ReadI16(f, offsets, n3)) return hlp_Bad(rsrc, nullptr);
  for (TAMR_U32 i = 0; i < n3; ++i) m->as32Offset[i] = hlp_ToPrecision(offsets[i], qo, qt);
  m->u16TargetQ = qt;
  const TAMR_S32 first = m->as32Offset[0];
  if (first < minimum) {
    tts_kx_log_select_Diag(
        rsrc, 1,
        "LoadQuantizedFreqFile : minimum Log pitch value is too small (%d in Q%d), clamping to "
        "minimum (%d)\n",
        (int)first, (int)qt, (int)minimum);
    m->s32Floor = minimum;
  } else {
    m->s32Floor = ((first >> 2) * 13) >> 2;
  }
  for (TAMR_U32 s = 0; s < m->u16States; ++s) {
    // The last row of a block is not padded: the next block starts at the
    // alignment of its end.
    const uint64_t bytes =
        m->au16Rows[s] == 0 ? 0 : (uint64_t)(m->au16Rows[s] - 1) * m->u32Stride + n3 * m->u16CodeWidth;
    tts_kx_bet3_Align(f);
    if ((uint64_t)f->u32Pos + bytes > f->u32Size) return hlp_Bad(rsrc, nullptr);
    m->au32Block[s] = f->u32Pos;
    f->u32Pos += (TAMR_U32)bytes;
  }
  m->pData = f->pData;
  return 0;
}

TAMR_ERROR tts_kx_dequantMsd(const QMsdModel *m, TAMR_U32 state, TAMR_U32 row, TAMR_U32 space, TAMR_S32 *mean,
                             TAMR_S32 *variance, TAMR_S32 *weight, TAMR_U32 qout) {
  if (m == nullptr || m->pData == nullptr || state >= m->u16States || row >= m->au16Rows[state] ||
      space >= m->u16Spaces)
    return KX_BET3_ERR_OUT_OF_RANGE;
  const TAMR_U32 w = m->u16CodeWidth, e = 3 * space;
  const uint8_t *r = m->pData + m->au32Block[state] + (size_t)row * m->u32Stride + (size_t)space * 3 * w;
  const TAMR_U32 q = m->u16TargetQ;
  *mean = tts_kx_bet3_DequantSigned(tts_kx_bet3_Code(r, w), m->as32Offset[e], q, m->au16Shift[e],
                                    m->au16Scale[e], qout);
  *variance = tts_kx_bet3_DequantSigned(tts_kx_bet3_Code(r + w, w), m->as32Offset[e + 1], q,
                                        m->au16Shift[e + 1], m->au16Scale[e + 1], qout);
  *weight =
      (TAMR_S32)tts_kx_bet3_DequantUnsigned(tts_kx_bet3_Code(r + 2 * w, w), (TAMR_U32)m->as32Offset[e + 2], q,
                                            m->au16Shift[e + 2], m->au16Scale[e + 2], qout);
  return 0;
}

// ---- cepstral ----

TAMR_ERROR tts_kx_loadVQQuantizedCepFile(const RsrcRecord *rsrc, QCepModel *m, Bet3MemFile *f) {
  TAMR_U16 head[8];
  if (!tts_kx_bet3_ReadU16(f, head, 8)) return hlp_Bad(rsrc, nullptr);
  if (head[0] != 1 && head[0] != 2)
    return hlp_Bad(rsrc, "LoadVQQuantizedCepFile: invalid quantization format");
  if (head[5] != 1) return hlp_Bad(rsrc, nullptr);
  if (head[7] != 1 && head[7] != 2) return hlp_Bad(rsrc, nullptr);
  m->u16Format = head[0];
  m->u16States = head[2];
  m->u16Windows = head[3];
  m->u16Order = head[4];
  m->u16Indices = head[6];
  m->u16CodeWidth = head[7];
  // The caller sized the dimension map from the stream's setting pairs.
  if (m->u16Order > m->u32DimMapSize || m->u16States == 0 || m->u16Windows == 0)
    return hlp_Bad(rsrc, nullptr);
  tts_kx_bet3_Align(f);
  KxHeap *heap = rsrc->pHeap;
  const TAMR_U32 nd = 2u * m->u16Windows;
  if ((m->pDescr = tts_kx_heap_New<QDescriptor>(heap, nd)) == nullptr) return KX_BET3_ERR_NO_MEMORY;
  for (TAMR_U32 i = 0; i < nd; ++i) {
    QDescriptor *d = &m->pDescr[i];
    if (!tts_kx_bet3_ReadU16(f, &d->u16Entries, 1)) return hlp_Bad(rsrc, nullptr);
    if (d->u16Entries == 0) return hlp_Bad(rsrc, "ReadQuantDescr: number of streams is wrong\n");
    d->pu16Shift = tts_kx_heap_New<TAMR_U16>(heap, d->u16Entries);
    d->pu16Scale = tts_kx_heap_New<TAMR_U16>(heap, d->u16Entries);
    d->ps32Offset = tts_kx_heap_New<TAMR_S32>(heap, d->u16Entries);
    if (d->pu16Shift == nullptr || d->pu16Scale == nullptr || d->ps32Offset == nullptr)
      return KX_BET3_ERR_NO_MEMORY;
    tts_kx_bet3_Align(f);
    if (!hlp_ReadPairs(f, d->pu16Shift, d->pu16Scale, d->u16Entries) ||
        !tts_kx_bet3_ReadU16(f, &d->u16OffsetQ, 1))
      return hlp_Bad(rsrc, nullptr);
    tts_kx_bet3_Align(f);
    if (!tts_kx_bet3_ReadI32(f, d->ps32Offset, d->u16Entries)) return hlp_Bad(rsrc, nullptr);
  }
  if (!tts_kx_bet3_ReadU16(f, &m->u16SubVectors, 1) || m->u16SubVectors == 0) return hlp_Bad(rsrc, nullptr);
  // Every row holds a mean and a variance index per window and sub-vector.
  if (m->u16Indices != 2u * m->u16Windows * m->u16SubVectors) return hlp_Bad(rsrc, nullptr);
  tts_kx_bet3_Align(f);
  if ((m->pu16SubStart = tts_kx_heap_New<TAMR_U16>(heap, m->u16SubVectors)) == nullptr)
    return KX_BET3_ERR_NO_MEMORY;
  if (!tts_kx_bet3_ReadU16(f, m->pu16SubStart, m->u16SubVectors)) return hlp_Bad(rsrc, nullptr);
  TAMR_U32 v = 0;
  for (TAMR_U32 d = 1; d <= m->u16Order; ++d) {
    while (v + 1 < m->u16SubVectors && m->pu16SubStart[v + 1] < d) ++v;
    m->pu16DimMap[d - 1] = (TAMR_U16)v;
  }
  tts_kx_bet3_Align(f);
  if (!tts_kx_bet3_Take(f, 2u * m->u16States, &m->pRowCounts)) return hlp_Bad(rsrc, nullptr);
  const TAMR_U32 w = m->u16CodeWidth, b = m->u16Windows, k = m->u16Indices;
  m->u32RowSize = m->u16Format == 2 ? (w * b + k) * 2 : w * b * 2 + k;
  if ((m->pu32Block = tts_kx_heap_New<TAMR_U32>(heap, m->u16States)) == nullptr) return KX_BET3_ERR_NO_MEMORY;
  for (TAMR_U32 s = 0; s < m->u16States; ++s)
    if (!hlp_Block(f, tts_kx_bet3_U16(m->pRowCounts + 2 * s), m->u32RowSize, &m->pu32Block[s]))
      return hlp_Bad(rsrc, nullptr);
  m->pData = f->pData;
  m->u32DataSize = f->u32Size;
  return 0;
}

TAMR_U32 tts_kx_bet3_CepRows(const QCepModel *m, TAMR_U32 state) {
  if (m == nullptr || m->pRowCounts == nullptr || state < BET3_FIRST_STATE ||
      state - BET3_FIRST_STATE >= m->u16States)
    return 0;
  return tts_kx_bet3_U16(m->pRowCounts + 2 * (state - BET3_FIRST_STATE));
}

namespace {

// The row of (state from 2, row from 1), or null outside the pool.
const uint8_t *hlp_CepRow(const QCepModel *m, TAMR_U32 state, TAMR_U32 row, TAMR_U32 window) {
  if (window >= m->u16Windows || row < 1 || row > tts_kx_bet3_CepRows(m, state)) return nullptr;
  return m->pData + m->pu32Block[state - BET3_FIRST_STATE] + (size_t)(row - 1) * m->u32RowSize;
}

TAMR_S32 hlp_Scalar(const QCepModel *m, const uint8_t *r, TAMR_U32 descriptor, TAMR_U32 qout) {
  const QDescriptor &d = m->pDescr[descriptor];
  const TAMR_U32 w = m->u16CodeWidth;
  return tts_kx_bet3_DequantSigned(tts_kx_bet3_Code(r + descriptor * w, w), d.ps32Offset[0], d.u16OffsetQ,
                                   d.pu16Shift[0], d.pu16Scale[0], qout);
}

// Element e of vector `index` of a codebook; false outside it.
bool hlp_Vector(const QCodebookSet *set, TAMR_U32 book, TAMR_U32 index, TAMR_U32 e, TAMR_U32 qout,
                TAMR_S32 *out) {
  if (book >= set->u16Count) return false;
  const QCodebook &c = set->pBooks[book];
  if (index >= c.u16Vectors || e >= c.u16Length) return false;
  const TAMR_U32 w = c.u16CodeWidth;
  const uint8_t *p = c.pData + c.u32FirstVector + ((size_t)index * c.u16Length + e) * w;
  *out = tts_kx_bet3_DequantSigned(tts_kx_bet3_Code(p, w), c.as32Offset[e], c.u16StoredQ, c.au16Shift[e],
                                   c.au16Scale[e], qout);
  return true;
}

}  // namespace

TAMR_ERROR tts_kx_dequantEnergy(const QCepModel *m, TAMR_U32 state, TAMR_U32 row, TAMR_U32 window,
                                TAMR_S32 *mean, TAMR_S32 *variance, TAMR_U32 qout) {
  const uint8_t *r = m != nullptr && m->pData != nullptr ? hlp_CepRow(m, state, row, window) : nullptr;
  if (r == nullptr) return KX_BET3_ERR_OUT_OF_RANGE;
  *mean = hlp_Scalar(m, r, 2 * window, qout);
  if (variance != nullptr) *variance = hlp_Scalar(m, r, 2 * window + 1, qout);
  return 0;
}

TAMR_ERROR tts_kx_deVQSpectrum(const QCepModel *m, const QCodebookSet *books, TAMR_U32 state, TAMR_U32 row,
                               TAMR_U32 subVector, TAMR_U32 element, TAMR_U32 window, TAMR_S32 *mean,
                               TAMR_S32 *variance, TAMR_U32 qout) {
  const uint8_t *r =
      m != nullptr && m->pData != nullptr && books != nullptr ? hlp_CepRow(m, state, row, window) : nullptr;
  if (r == nullptr || subVector >= m->u16SubVectors) return KX_BET3_ERR_OUT_OF_RANGE;
  const TAMR_U32 v = m->u16SubVectors, b = m->u16Windows, iw = m->u16Format == 2 ? 2 : 1;
  const uint8_t *indices = r + 2u * b * m->u16CodeWidth;
  const TAMR_U32 meanAt = window * v + subVector, varAt = v * (window + b) + subVector;
  const TAMR_U32 meanIndex = tts_kx_bet3_Code(indices + meanAt * iw, iw);
  const TAMR_U32 varIndex = tts_kx_bet3_Code(indices + varAt * iw, iw);
  if (!hlp_Vector(books, meanAt, meanIndex, element, qout, mean) ||
      !hlp_Vector(books, varAt, varIndex, element, qout, variance))
    return KX_BET3_ERR_OUT_OF_RANGE;
  return 0;
}

// ---- codebooks ----

TAMR_ERROR tts_kx_loadCodebookSet(const RsrcRecord *rsrc, QCodebookSet *set, Bet3MemFile *f, TAMR_U16 qt) {
  TAMR_U16 head[3];
  if (!tts_kx_bet3_ReadU16(f, head, 3)) return hlp_Bad(rsrc, nullptr);
  if (head[0] != 1) return hlp_Bad(rsrc, "ReadQCodeBookSetHdr: invalid quantization format");
  if (head[2] > BET3_MAX_CODEBOOKS)
    return hlp_Bad(rsrc, "ReadQCodeBookSetHdr : Number of codebooks is too high, aborting\n");
  tts_kx_bet3_Align(f);
  const uint8_t *unused = nullptr;
  if (!tts_kx_bet3_Take(f, 4u * head[2], &unused)) return hlp_Bad(rsrc, nullptr);
  if (head[2] == 0) return 0;
  if ((set->pBooks = tts_kx_heap_New<QCodebook>(rsrc->pHeap, head[2])) == nullptr)
    return KX_BET3_ERR_NO_MEMORY;
  set->u16Count = head[2];
  for (TAMR_U32 i = 0; i < set->u16Count; ++i) {
    QCodebook *c = &set->pBooks[i];
    TAMR_U16 h[3];
    if (!tts_kx_bet3_ReadU16(f, h, 3)) return hlp_Bad(rsrc, nullptr);
    if (h[0] > BET3_MAX_CODEBOOK_LENGTH)
      return hlp_Bad(rsrc, "LoadQuantizedCodebook: invalid value for codebook vector length\n");
    if (h[2] != 1 && h[2] != 2)
      return hlp_Bad(rsrc, "LoadQuantizedCodebook: invalid value for code length\n");
    c->u16Length = h[0];
    c->u16Vectors = h[1];
    c->u16CodeWidth = h[2];
    tts_kx_bet3_Align(f);
    TAMR_U16 qo = 0;
    if (!hlp_ReadPairs(f, c->au16Shift, c->au16Scale, c->u16Length) || !tts_kx_bet3_ReadU16(f, &qo, 1))
      return hlp_Bad(rsrc, nullptr);
    tts_kx_bet3_Align(f);
    TAMR_S16 offsets[BET3_MAX_CODEBOOK_LENGTH];
    if (!tts_kx_bet3_ReadI16(f, offsets, c->u16Length)) return hlp_Bad(rsrc, nullptr);
    // Offsets gain at most 16 bits on their way to the target precision.
    const TAMR_U32 reach = qt < qo + 16u ? qt : qo + 16u;
    c->u16StoredQ = (TAMR_U16)(qo > reach ? qo : reach);
    for (TAMR_U32 e = 0; e < c->u16Length; ++e)
      c->as32Offset[e] = qt < qo ? offsets[e] : (TAMR_S32)((TAMR_U32)(TAMR_S32)offsets[e] << (reach - qo));
    tts_kx_bet3_Align(f);
    if (!hlp_Block(f, c->u16Vectors, (TAMR_U32)c->u16Length * c->u16CodeWidth, &c->u32FirstVector))
      return hlp_Bad(rsrc, nullptr);
    c->pData = f->pData;
  }
  return 0;
}
