// In-place real FFT and inverse of 32 to 512 points in fixed point: the
// real-valued split-radix algorithm (digit reversal, length-2 butterflies
// over the L-shaped pattern, then L-shaped butterflies stage by stage).
// Data are int32; rotations are Q31 twiddles through tts_kx_QMul31. The
// forward transform is unnormalised and leaves the half-complex order (real
// parts of bins 0 .. n/2 at 0 .. n/2, imaginary part of bin k at n - k);
// the inverse takes that order and divides by n. Sums are formed in 64 bits
// and stored modulo 2^32: callers leave headroom (the scaled-vector
// wrappers do).
#include "backend/parametric/mrccfxp.h"
#include "backend/parametric/mrcctables.h"

namespace {

constexpr TAMR_S32 kHalfSqrt2_Q31 = 1518500250;  // sqrt(2) / 2

const TAMR_S32 *hlp_Twiddles(TAMR_S32 n) {
  switch (n) {
    case 32:
      return tts_kx_mrcc_Twiddle32;
    case 64:
      return tts_kx_mrcc_Twiddle64;
    case 128:
      return tts_kx_mrcc_Twiddle128;
    case 256:
      return tts_kx_mrcc_Twiddle256;
    case 512:
      return tts_kx_mrcc_Twiddle512;
    default:
      return nullptr;
  }
}

TAMR_S32 hlp_Mul(int64_t a, TAMR_S32 b) { return tts_kx_QMul31((TAMR_S32)a, b); }
TAMR_S32 hlp_Store(int64_t v) { return (TAMR_S32)v; }

void hlp_Reverse(TAMR_S32 *x, TAMR_S32 n) {
  for (TAMR_S32 i = 0, j = 0; i < n - 1; ++i) {
    if (i < j) {
      const TAMR_S32 t = x[j];
      x[j] = x[i];
      x[i] = t;
    }
    TAMR_S32 k = n / 2;
    while (k <= j) {
      j -= k;
      k >>= 1;
    }
    j += k;
  }
}

void hlp_Pairs(TAMR_S32 *x, TAMR_S32 n) {
  TAMR_S32 i0 = 0, id = 4;
  do {
    for (; i0 < n - 1; i0 += id) {
      const int64_t a = x[i0], b = x[i0 + 1];
      x[i0] = hlp_Store(a + b);
      x[i0 + 1] = hlp_Store(a - b);
    }
    id <<= 1;
    i0 = id - 2;
    id <<= 1;
  } while (i0 < n - 1);
}

// The four twiddles of rotation step j (1 .. n2/8 - 1) of a stage of size
// n2, from the table of size n.
void hlp_Rotation(const TAMR_S32 *table, TAMR_S32 n, TAMR_S32 n2, TAMR_S32 j, TAMR_S32 *c1, TAMR_S32 *s1,
                  TAMR_S32 *c3, TAMR_S32 *s3) {
  const TAMR_S32 *t = table + 4 * (j * (n / n2) - 1);
  *c1 = t[0];
  *s1 = t[1];
  *c3 = t[2];
  *s3 = t[3];
}

// Calls body(i) for the first index i of every L-shaped block of a stage of
// size n2.
template <typename Body>
void hlp_Blocks(TAMR_S32 n, TAMR_S32 n2, Body body) {
  TAMR_S32 i = 0, id = n2 << 1;
  do {
    for (; i < n; i += id) body(i);
    id <<= 1;
    i = id - n2;
    id <<= 1;
  } while (i < n);
}

}  // namespace

void tts_kx_FixedRFFT(TAMR_S32 *x, TAMR_S32 n) {
  const TAMR_S32 *table = hlp_Twiddles(n);
  if (table == nullptr || x == nullptr) return;
  hlp_Reverse(x, n);
  hlp_Pairs(x, n);
  TAMR_S32 n2 = 2;
  for (TAMR_S32 k = n; k > 2; k >>= 1) {
    n2 <<= 1;
    const TAMR_S32 n4 = n2 >> 2, n8 = n2 >> 3;
    hlp_Blocks(n, n2, [&](TAMR_S32 i1) {
      TAMR_S32 i2 = i1 + n4, i3 = i2 + n4, i4 = i3 + n4;
      int64_t t1 = (int64_t)x[i4] + x[i3];
      x[i4] = hlp_Store((int64_t)x[i4] - x[i3]);
      x[i3] = hlp_Store(x[i1] - t1);
      x[i1] = hlp_Store(x[i1] + t1);
      if (n4 != 1) {
        const TAMR_S32 i0 = i1 + n8;
        i2 += n8;
        i3 += n8;
        i4 += n8;
        t1 = hlp_Mul((int64_t)x[i3] + x[i4], kHalfSqrt2_Q31);
        const int64_t t2 = hlp_Mul((int64_t)x[i3] - x[i4], kHalfSqrt2_Q31);
        x[i4] = hlp_Store(x[i2] - t1);
        x[i3] = hlp_Store(-x[i2] - t1);
        x[i2] = hlp_Store(x[i0] - t2);
        x[i0] = hlp_Store(x[i0] + t2);
      }
    });
    for (TAMR_S32 j = 2; j <= n8; ++j) {
      TAMR_S32 cc1, ss1, cc3, ss3;
      hlp_Rotation(table, n, n2, j - 1, &cc1, &ss1, &cc3, &ss3);
      hlp_Blocks(n, n2, [&](TAMR_S32 i) {
        const TAMR_S32 a1 = i + j - 1, a2 = a1 + n4, a3 = a2 + n4, a4 = a3 + n4;
        const TAMR_S32 a5 = i + n4 - j + 1, a6 = a5 + n4, a7 = a6 + n4, a8 = a7 + n4;
        const int64_t t1 = (int64_t)hlp_Mul(x[a3], cc1) + hlp_Mul(x[a7], ss1);
        const int64_t t2 = (int64_t)hlp_Mul(x[a7], cc1) - hlp_Mul(x[a3], ss1);
        const int64_t t3 = (int64_t)hlp_Mul(x[a4], cc3) + hlp_Mul(x[a8], ss3);
        const int64_t t4 = (int64_t)hlp_Mul(x[a8], cc3) - hlp_Mul(x[a4], ss3);
        const int64_t t5 = t1 + t3, t6 = t2 + t4, d13 = t1 - t3, d24 = t2 - t4;
        x[a8] = hlp_Store(x[a6] + t6);
        x[a3] = hlp_Store(t6 - x[a6]);
        x[a4] = hlp_Store(x[a2] - d13);
        x[a7] = hlp_Store(-x[a2] - d13);
        x[a6] = hlp_Store(x[a1] - t5);
        x[a1] = hlp_Store(x[a1] + t5);
        x[a2] = hlp_Store(x[a5] + d24);
        x[a5] = hlp_Store(x[a5] - d24);
      });
    }
  }
}

void tts_kx_FixedIRFFT(TAMR_S32 *x, TAMR_S32 n) {
  const TAMR_S32 *table = hlp_Twiddles(n);
  if (table == nullptr || x == nullptr) return;
  TAMR_S32 n2 = n << 1;
  for (TAMR_S32 k = n; k > 2; k >>= 1) {
    n2 >>= 1;
    const TAMR_S32 n4 = n2 >> 2, n8 = n4 >> 1;
    hlp_Blocks(n, n2, [&](TAMR_S32 i1) {
      TAMR_S32 i2 = i1 + n4, i3 = i2 + n4, i4 = i3 + n4;
      int64_t t1 = (int64_t)x[i1] - x[i3];
      x[i1] = hlp_Store((int64_t)x[i1] + x[i3]);
      x[i2] = hlp_Store(2 * (int64_t)x[i2]);
      x[i3] = hlp_Store(t1 - 2 * (int64_t)x[i4]);
      x[i4] = hlp_Store(t1 + 2 * (int64_t)x[i4]);
      if (n4 != 1) {
        const TAMR_S32 i0 = i1 + n8;
        i2 += n8;
        i3 += n8;
        i4 += n8;
        t1 = hlp_Mul((int64_t)x[i2] - x[i0], kHalfSqrt2_Q31);
        const int64_t t2 = hlp_Mul((int64_t)x[i4] + x[i3], kHalfSqrt2_Q31);
        x[i0] = hlp_Store((int64_t)x[i0] + x[i2]);
        x[i2] = hlp_Store((int64_t)x[i4] - x[i3]);
        x[i3] = hlp_Store(2 * (-t2 - t1));
        x[i4] = hlp_Store(2 * (-t2 + t1));
      }
    });
    for (TAMR_S32 j = 2; j <= n8; ++j) {
      TAMR_S32 cc1, ss1, cc3, ss3;
      hlp_Rotation(table, n, n2, j - 1, &cc1, &ss1, &cc3, &ss3);
      hlp_Blocks(n, n2, [&](TAMR_S32 i) {
        const TAMR_S32 a1 = i + j - 1, a2 = a1 + n4, a3 = a2 + n4, a4 = a3 + n4;
        const TAMR_S32 a5 = i + n4 - j + 1, a6 = a5 + n4, a7 = a6 + n4, a8 = a7 + n4;
        int64_t t1 = (int64_t)x[a1] - x[a6];
        x[a1] = hlp_Store((int64_t)x[a1] + x[a6]);
        int64_t t2 = (int64_t)x[a5] - x[a2];
        x[a5] = hlp_Store((int64_t)x[a5] + x[a2]);
        const int64_t t3 = (int64_t)x[a8] + x[a3];
        x[a6] = hlp_Store((int64_t)x[a8] - x[a3]);
        int64_t t4 = (int64_t)x[a4] + x[a7];
        x[a2] = hlp_Store((int64_t)x[a4] - x[a7]);
        const int64_t t5 = t1 - t4;
        t1 += t4;
        t4 = t2 - t3;
        t2 += t3;
        x[a3] = hlp_Store((int64_t)hlp_Mul(t5, cc1) + hlp_Mul(t4, ss1));
        x[a7] = hlp_Store((int64_t)hlp_Mul(t5, ss1) - hlp_Mul(t4, cc1));
        x[a4] = hlp_Store((int64_t)hlp_Mul(t1, cc3) - hlp_Mul(t2, ss3));
        x[a8] = hlp_Store((int64_t)hlp_Mul(t2, cc3) + hlp_Mul(t1, ss3));
      });
    }
  }
  hlp_Pairs(x, n);
  hlp_Reverse(x, n);
  TAMR_S32 log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  for (TAMR_S32 i = 0; i < n; ++i) x[i] >>= log2n;
}
