// The harmonic vocoder's integer toolkit: table-driven powers of two and
// square roots, block normalisation, interpolation, mel and sine tables and
// scaled vectors.
#include "backend/parametric/mrccfxp.h"

#include "backend/parametric/mrcctables.h"
#include "platform/heap.h"

// Works without floating point, by looking values up in constant tables and by shifting blocks of
// 32-bit numbers so that later products and sums fit. Nothing is remembered between calls except
// what the caller holds: a search cursor, a table descriptor or a scaled vector. The mel and sine
// descriptors must be initialised before a lookup and point at constants. A vector's scale follows
// the headroom shift made before each FFT, so its values keep their meaning.
TAMR_S32 tts_kx_ipow2(TAMR_S32 x_Q12) {
  if (x_Q12 < -4096) return 0;
  if (x_Q12 < 0) return 1;
  if (x_Q12 > 0x1EFFF) return 0x7FFFFFFF;
  // The fraction as three base-16 digits, least significant first.
  TAMR_S32 fraction = x_Q12 & 0xFFF;
  // Each digit multiplies in its own rounded factor, so 48 table entries cover 4096 fractions. For
  // 14336, which is 3.5, the product is about 46341; the whole part 3 then shifts it right by 12,
  // giving 11.
  TAMR_S32 m_Q15 = 32768;
  for (int r = 0; r < 3 && fraction != 0; ++r, fraction >>= 4)
    m_Q15 = (TAMR_S32)(((int64_t)m_Q15 * tts_kx_mrcc_Pow2Digits[16 * r + (fraction & 15)] + 16384) >> 15);
  const TAMR_S32 i = x_Q12 >> 12;
  if (i < 15) return m_Q15 >> (15 - i);
  return i == 15 ? m_Q15 : m_Q15 << (i - 15);
}

TAMR_S32 tts_kx_PositiveShortLog2(TAMR_S32 x) {
  // The cut to 16 bits comes first: 40000 turns into -25536 and gives 0, while 1000 gives 9.
  const TAMR_S32 v = (TAMR_S16)x;
  if (v <= 1) return 0;
  TAMR_S32 bit = 0;
  while ((v >> (bit + 1)) != 0) ++bit;
  return bit;
}

void tts_kx_Init_SqrtSearch(SqrtSearch *cursor) {
  cursor->lo = 0;
  cursor->hi = 1023;
}

TAMR_S32 tts_kx_sqroot5(SqrtSearch *cursor, TAMR_U32 x) {
  if (x == 0) return 0;
  if (x > 8388607) return 46341;
  const TAMR_S32 *sq = tts_kx_mrcc_SqrtSquares;
  TAMR_S32 lo = 0, hi = 1023;
  // A kept bracket is used just when its indices are ordered and in range and its squares enclose
  // x. Otherwise the whole table is searched, so a stale cursor costs time but not accuracy.
  if (cursor != nullptr && cursor->lo >= 0 && cursor->hi <= 1023 && cursor->lo < cursor->hi &&
      (TAMR_U32)sq[cursor->lo] <= x && x <= (TAMR_U32)sq[cursor->hi]) {
    lo = cursor->lo;
    hi = cursor->hi;
  }
  while (hi - lo > 1) {
    const TAMR_S32 mid = (lo + hi) / 2;
    if ((TAMR_U32)sq[mid] <= x)
      lo = mid;
    else
      hi = mid;
  }
  if (cursor != nullptr) {
    cursor->lo = lo;
    cursor->hi = hi;
  }
  if ((TAMR_U32)sq[lo] == x) return tts_kx_mrcc_SqrtRoots[lo];
  return (TAMR_U32)sq[hi] - x <= x - (TAMR_U32)sq[lo] ? tts_kx_mrcc_SqrtRoots[hi] : tts_kx_mrcc_SqrtRoots[lo];
}

namespace {

TAMR_S32 *hlp_At(TAMR_S32 *first, TAMR_S32 i, TAMR_S32 strideBytes) {
  return reinterpret_cast<TAMR_S32 *>(reinterpret_cast<uint8_t *>(first) + (size_t)i * (size_t)strideBytes);
}

// Negated as unsigned because the magnitude of -2147483648 has no signed 32-bit form.
TAMR_U32 hlp_Abs(TAMR_S32 v) { return v < 0 ? 0u - (TAMR_U32)v : (TAMR_U32)v; }

// The peak: the given one, or the largest magnitude when 0 or negative.
TAMR_U32 hlp_Peak(TAMR_S32 *first, TAMR_S32 count, TAMR_S32 strideBytes, TAMR_S32 peak) {
  if (peak > 0) return (TAMR_U32)peak;
  TAMR_U32 p = 0;
  for (TAMR_S32 i = 0; i < count; ++i) {
    const TAMR_U32 a = hlp_Abs(*hlp_At(first, i, strideBytes));
    if (a > p) p = a;
  }
  return p;
}

// Down: 1 plus the halvings that bring the peak to 65535 or below.
TAMR_S32 hlp_DownShift(TAMR_U32 peak) {
  // Starts at 1 because 65535 still needs one halving to reach 32767. A peak of 200000 takes two
  // more, so the result is 3 and the peak lands on 25000.
  TAMR_S32 s = 1;
  while (peak > 65535) {
    peak >>= 1;
    ++s;
  }
  return s;
}

// Up: the doublings that bring the peak into 16384 .. 32767.
TAMR_S32 hlp_UpShift(TAMR_U32 peak) {
  // A peak of 0 would never leave the loop; hlp_Scale returns before that. A peak of 1000 takes
  // five doublings, to 32000.
  TAMR_S32 s = 0;
  while (peak < 16384) {
    peak <<= 1;
    ++s;
  }
  return s;
}

void hlp_Scale(TAMR_S32 *first, TAMR_S32 count, TAMR_S32 strideBytes, TAMR_S32 *downShift, TAMR_S32 *upShift,
               TAMR_S32 extraShift, TAMR_S32 peak, bool round) {
  if (downShift != nullptr) *downShift = 0;
  if (upShift != nullptr) *upShift = 0;
  const TAMR_U32 p = hlp_Peak(first, count, strideBytes, peak);
  if (p == 0) return;
  if (p > 32767 && downShift != nullptr) {
    const TAMR_S32 s = hlp_DownShift(p);
    // The extra shift is applied to the values but not reported in *downShift, so the caller must
    // account for it. It has no effect when scaling up.
    const TAMR_S32 total = s + extraShift;
    for (TAMR_S32 i = 0; i < count; ++i) {
      TAMR_S32 *v = hlp_At(first, i, strideBytes);
      if (total >= 31) {
        *v = *v < 0 ? -1 : 0;
      } else if (round) {
        *v = (TAMR_S32)(((int64_t)*v + ((int64_t)1 << (total - 1))) >> total);
      } else {
        *v >>= total;
      }
    }
    *downShift = s;
  } else if (p < 16384 && upShift != nullptr) {
    const TAMR_S32 s = hlp_UpShift(p);
    for (TAMR_S32 i = 0; i < count; ++i) {
      TAMR_S32 *v = hlp_At(first, i, strideBytes);
      *v = (TAMR_S32)((TAMR_U32)*v << s);
    }
    *upShift = s;
  }
}

}  // namespace

void tts_kx_ScaleTo16BitSignedRange(TAMR_S32 *values, TAMR_S32 count, TAMR_S32 *downShift, TAMR_S32 *upShift,
                                    TAMR_S32 extraShift, TAMR_S32 peak) {
  hlp_Scale(values, count, 4, downShift, upShift, extraShift, peak, false);
}

// Rounds to nearest where the packed variant floors: -3 shifted by 1 becomes -1 here and -2 there.
void tts_kx_ScaleTo16BitSignedRangeWithSkip(TAMR_S32 *first, TAMR_S32 count, TAMR_S32 strideBytes,
                                            TAMR_S32 *downShift, TAMR_S32 *upShift, TAMR_S32 peak) {
  hlp_Scale(first, count, strideBytes, downShift, upShift, 0, peak, true);
}

TAMR_U32 tts_kx_CalcSquareNormWthSkip(TAMR_S32 *first, TAMR_S32 count, TAMR_S32 strideBytes, TAMR_S32 limit,
                                      TAMR_S32 *shift, int keep) {
  *shift = 0;
  const TAMR_U32 peak = hlp_Peak(first, count, strideBytes, 0);
  // Small values are summed unscaled. The sum is 32 bits wide, so limit must be low enough that
  // count times its square stays below 2^32.
  if (peak <= (TAMR_U32)(limit < 0 ? 0 : limit)) {
    TAMR_U32 sum = 0;
    for (TAMR_S32 i = 0; i < count; ++i) {
      const TAMR_S32 v = *hlp_At(first, i, strideBytes);
      sum += (TAMR_U32)((int64_t)v * v);
    }
    return sum;
  }
  TAMR_S32 s = 0;
  for (TAMR_U32 p = peak; p > 46340; p >>= 1) ++s;
  // A sum past 31 bits is taken down by 4 and the shift raised by one.
  TAMR_U32 sum = 0;
  // This pass settles the shift and writes nothing back. Halving the values quarters their
  // squares, so the sum loses two bits for one step of s.
  for (TAMR_S32 i = 0; i < count; ++i) {
    const TAMR_S32 v = *hlp_At(first, i, strideBytes) >> s;
    const TAMR_U32 next = sum + (TAMR_U32)((int64_t)v * v);
    if (next > 0x7FFFFFFFu) {
      sum = next >> 2;
      ++s;
    } else {
      sum = next;
    }
  }
  // Starts again from the unscaled values so that each gets the same final shift, now rounded.
  // Even with keep set, the returned sum refers to the shifted values: the true norm is about the
  // sum times 4^s.
  sum = 0;
  for (TAMR_S32 i = 0; i < count; ++i) {
    TAMR_S32 *p = hlp_At(first, i, strideBytes);
    const TAMR_S32 v = s > 0 ? (TAMR_S32)(((int64_t)*p + ((int64_t)1 << (s - 1))) >> s) : *p;
    if (!keep) *p = v;
    sum += (TAMR_U32)((int64_t)v * v);
  }
  *shift = s;
  return sum;
}

TAMR_S32 tts_kx_GetInterpolatedValue(const TAMR_S32 *xs, const TAMR_S32 *ys, TAMR_S32 count, TAMR_S32 x,
                                     TAMR_S32 *cursor, int nearest) {
  if (count <= 0) return 0;
  if (x < xs[0]) return ys[0];
  if (x >= xs[count - 1]) return ys[count - 1];
  TAMR_S32 i = cursor != nullptr ? *cursor : 0;
  // i is the upper end of a segment, hence at least 1. The cursor never moves back, so calls
  // sharing one need ascending x.
  if (i < 1) i = 1;
  if (i > count - 1) i = count - 1;
  while (i < count - 1 && x >= xs[i]) ++i;
  if (cursor != nullptr) *cursor = i;
  const TAMR_S32 x0 = xs[i - 1], x1 = xs[i], y0 = ys[i - 1], y1 = ys[i];
  if (nearest) return x - x0 <= x1 - x ? y0 : y1;
  // The upper point's weight in Q12: at x = 4 between 0 and 16 it is 1024, so y values 100 and 200
  // give 125.
  const int64_t w = ((int64_t)(x - x0) << 12) / (x1 - x0);
  return (TAMR_S32)(((4096 - w) * y0 + w * y1) / 4096);
}

TAMR_S32 tts_kx_Init_MelTable(RsrcRecord *rsrc, MelTable *table, TAMR_S32 points, TAMR_S32 rate) {
  (void)rsrc;
  *table = MelTable{};
  if (points != 0 && points != 1024) return 7;
  const TAMR_S32 *ys = rate == 8000    ? tts_kx_mrcc_Mel8000
                       : rate == 11000 ? tts_kx_mrcc_Mel11000
                       : rate == 16000 ? tts_kx_mrcc_Mel16000
                       : rate == 22000 ? tts_kx_mrcc_Mel22000
                                       : nullptr;
  // The table is already zeroed, so lookups after a failure find no points and return 0. The rates
  // 11025 and 22050 are refused here.
  if (ys == nullptr) return 7;
  *table = MelTable{tts_kx_mrcc_NormGrid, ys, 1025, 16};
  return 0;
}

TAMR_S32 tts_kx_Get_MelValue(const MelTable *table, TAMR_S32 frequency) {
  // The step leads straight to the segment: with a step of 16, frequency 40 starts at index 3.
  TAMR_S32 cursor = table->step > 0 ? frequency / table->step + 1 : 0;
  return tts_kx_GetInterpolatedValue(table->xs, table->ys, table->count, frequency, &cursor, 0);
}

void tts_kx_Get_MelValues(const MelTable *table, const TAMR_S32 *frequencies, TAMR_S32 *out, TAMR_S32 n) {
  TAMR_S32 cursor = 0;
  for (TAMR_S32 i = 0; i < n; ++i)
    out[i] = tts_kx_GetInterpolatedValue(table->xs, table->ys, table->count, frequencies[i], &cursor, 0);
}

void tts_kx_Deinit_MelTable(MelTable *table) { (void)table; }

TAMR_S32 tts_kx_Init_SinTable(RsrcRecord *rsrc, SinTable *table, TAMR_S32 points) {
  (void)rsrc;
  *table = SinTable{};
  if (points == 0) points = 512;
  const TAMR_S16 *s = nullptr, *c = nullptr;
  switch (points) {
    case 64:
      s = tts_kx_mrcc_Sin64, c = tts_kx_mrcc_Cos64;
      break;
    case 128:
      s = tts_kx_mrcc_Sin128, c = tts_kx_mrcc_Cos128;
      break;
    case 256:
      s = tts_kx_mrcc_Sin256, c = tts_kx_mrcc_Cos256;
      break;
    case 512:
      s = tts_kx_mrcc_Sin512, c = tts_kx_mrcc_Cos512;
      break;
    default:
      // An unsupported size also returns 0 but leaves the pointers null, which
      // tts_kx_SinTableLookup answers with zeros.
      return 0;
  }
  *table = SinTable{s, c, points / 2, points, points - 1};
  return 0;
}

void tts_kx_SinTableLookup(const SinTable *table, TAMR_S32 p, TAMR_S32 *sine, TAMR_S32 *cosine) {
  *sine = *cosine = 0;
  if (table->sines == nullptr) return;
  // The size is a power of two, so the mask wraps negative indices too: with 512 points, -1
  // becomes 511. Half a turn changes just the signs, so that reads entry 255 negated.
  const TAMR_S32 i = p & table->mask;
  if (i < table->half) {
    *sine = table->sines[i];
    *cosine = table->cosines[i];
  } else {
    *sine = -table->sines[i - table->half];
    *cosine = -table->cosines[i - table->half];
  }
}

void tts_kx_Deinit_SinTable(SinTable *table) { (void)table; }

TAMR_S32 tts_kx_QMul31(TAMR_S32 a, TAMR_S32 b) {
  const TAMR_U32 ma = hlp_Abs(a), mb = hlp_Abs(b);
  const uint64_t ha = ma >> 15, la = ma & 32767, hb = mb >> 15, lb = mb & 32767;
  // The cross products carry a factor 2^15 and the high product 2^30, hence the shifts of 16 and 1
  // to divide by 2^31. For a = b = 2^30 the result is 2^29.
  const uint64_t m = ((ha * lb + hb * la) >> 16) + ((ha * hb) >> 1);
  const TAMR_S32 r = (TAMR_S32)m;
  return (a < 0) != (b < 0) ? -r : r;
}

// ---- scaled vectors ----

cfsv *tts_kx_call_cfsv_construct(RsrcRecord *rsrc, TAMR_S32 *data, TAMR_S32 count, TAMR_S32 scale) {
  cfsv *v = tts_kx_heap_New<cfsv>(rsrc->pHeap);
  if (v != nullptr) *v = cfsv{count, data, scale};
  return v;
}

// Frees the header alone; the data array stays with its owner.
void tts_kx_call_cfsv_destruct(RsrcRecord *rsrc, cfsv *vector) { tts_kx_heap_Free(rsrc->pHeap, vector); }

void tts_kx_call_cfsv_setScale(cfsv *v, TAMR_S32 scale) {
  // Going from 12 to 10 fraction bits turns 7 into 1. Left shifts drop high bits without
  // saturating.
  const TAMR_S32 d = scale - v->scale;
  for (TAMR_S32 i = 0; i < v->count; ++i) {
    if (d > 0)
      v->data[i] = d >= 32 ? 0 : (TAMR_S32)((TAMR_U32)v->data[i] << d);
    else if (d < 0)
      v->data[i] = -d >= 32 ? (v->data[i] < 0 ? -1 : 0) : v->data[i] >> -d;
  }
  v->scale = scale;
}

namespace {

bool hlp_Size(TAMR_S32 n) { return n == 32 || n == 64 || n == 128 || n == 256 || n == 512; }

// Shifts the first n values right until their magnitudes sum below 2^30.
void hlp_Headroom(cfsv *v, TAMR_S32 n) {
  // No DFT bin can exceed the sum of the input magnitudes, so bounding that sum bounds the forward
  // output. The running sum is halved whenever s grows, to stay in the units of the current shift.
  // The final shift covers the whole vector because its values share one scale.
  TAMR_S32 s = 0;
  TAMR_U32 sum = 0;
  for (TAMR_S32 i = 0; i < n; ++i) {
    sum += s >= 32 ? 0 : hlp_Abs(v->data[i]) >> s;
    while (sum > (1u << 30) - 1) {
      ++s;
      sum >>= 1;
    }
  }
  if (s > 0) tts_kx_call_cfsv_setScale(v, v->scale - s);
}

}  // namespace

TAMR_S32 tts_kx_call_cfsv_rfft(cfsv *v, TAMR_S32 n) {
  if (!hlp_Size(n) || n > v->count) return 0;
  // May lower v->scale, so callers must read it again after the transform.
  hlp_Headroom(v, n);
  tts_kx_FixedRFFT(v->data, n);
  return 1;
}

TAMR_S32 tts_kx_call_cfsv_rifft(cfsv *v, TAMR_S32 n) {
  if (!hlp_Size(n) || n > v->count) return 0;
  hlp_Headroom(v, n);
  tts_kx_FixedIRFFT(v->data, n);
  return 1;
}

void tts_kx_call_cfsv_changeInputSampleOrder(cfsv *v, TAMR_S32 *scratch) {
  // The whole count is reordered, so it has to match the transform size, and scratch needs as many
  // entries. With n = 8, bin 3 moves from 6 and 7 to 3 and 5.
  const TAMR_S32 n = v->count;
  if (n < 2) return;
  TAMR_S32 *d = v->data;
  scratch[0] = d[0];
  scratch[n / 2] = d[1];
  for (TAMR_S32 k = 1; k < n / 2; ++k) {
    scratch[k] = d[2 * k];
    scratch[n - k] = d[2 * k + 1];
  }
  for (TAMR_S32 i = 0; i < n; ++i) d[i] = scratch[i];
}

void tts_kx_call_cfsv_changeOutputSampleOrder(cfsv *v, TAMR_S32 *pairs) {
  const TAMR_S32 n = v->count;
  if (n < 2) return;
  TAMR_S32 *d = v->data;
  // Undoes the input reordering: with n = 8, bin 1 is gathered from 1 and 7 into 2 and 3.
  pairs[0] = d[0];
  pairs[1] = d[n / 2];
  for (TAMR_S32 k = 1; k < n / 2; ++k) {
    pairs[2 * k] = d[k];
    pairs[2 * k + 1] = d[n - k];
  }
  for (TAMR_S32 i = 0; i < n; ++i) d[i] = pairs[i];
}
