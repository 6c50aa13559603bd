// The polyphone joins' record, search, windowing and volume (poly_concat.h).
#include "backend/waveform/synthesiser/poly_concat.h"

#include "backend/waveform/dsp/fxd.h"
#include "backend/waveform/dsp/vol.h"

namespace {

// Score of an offset: the cross-correlation over the head's root energy,
// which never falls below the floor.
constexpr TAMR_S32 kEnergyFloor = 125;
constexpr int64_t kScaleLimit = 0x1FFFFFE;

TAMR_S16 Clamp16(TAMR_S32 v) { return (TAMR_S16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// w × x / 2^30 rounded.
TAMR_S32 Weigh(TAMR_S32 w, TAMR_S32 x) { return tts_kx_z__fxd_S32ShMultRndS32S32(w, x, 30); }

// On failure the vector holds a null pointer and zero capacity, so FreeVector can still take it
// when Create backs out.
TAMR_ERROR AllocVector(KxHeap *heap, PolyVector *v, TAMR_S32 capacity) {
  v->samples = static_cast<TAMR_S16 *>(tts_kx_heap_Calloc(heap, (size_t)capacity, sizeof(TAMR_S16)));
  v->capacity = v->samples ? capacity : 0;
  v->used = 0;
  return v->samples ? 0 : KX_SYNTH_ERR_NO_MEMORY;
}

void FreeVector(KxHeap *heap, PolyVector *v) {
  tts_kx_heap_Free(heap, v->samples);
  v->samples = nullptr;
  v->capacity = v->used = 0;
}

}  // namespace

TAMR_S32 tts_kx_z__fxd_S32ShMultRndS32S32(TAMR_S32 a, TAMR_S32 b, TAMR_S32 n) {
  return tts_kx_fxd_S32ShMultRndS32S32(a, b, n);
}

// The rate is checked before anything is allocated, so that error leaves a zeroed record and an
// untouched info. The later steps stop at the first failure, and info's join lengths stay written
// even then.
TAMR_ERROR tts_kx_rho_Concat__Create(PolyConcat *concat, KxHeap *heap, PolyCodecInfo *info) {
  if (!concat || !info) return KX_SYNTH_ERR_NULL_ARG;
  *concat = PolyConcat{};
  if (info->sampleRate != KX_POLY_RATE) return KX_POLY_ERR_RATE;
  concat->heap = heap;
  concat->halfOverlap = KX_POLY_HALF_OVERLAP;
  concat->overlap = KX_POLY_OVERLAP;
  concat->corrWindow = KX_POLY_CORR_WINDOW;
  concat->headLength = KX_POLY_HEAD;
  concat->searchStep = KX_POLY_SEARCH_STEP;
  concat->closureFade = KX_POLY_CLOSURE_FADE;
  concat->burstLength = KX_POLY_BURST;
  info->joinLengths[0] = KX_POLY_HALF_OVERLAP;
  info->joinLengths[1] = KX_POLY_OVERLAP;
  info->joinLengths[2] = KX_POLY_CORR_WINDOW;
  info->joinLengths[3] = KX_POLY_HEAD;
  TAMR_ERROR rc = tts_kx_rho_Concat__OverlapWindow__Init(concat, info->sampleRate);
  const TAMR_S32 scratch = info->frameLength > KX_POLY_HEAD ? info->frameLength : KX_POLY_HEAD;
  if (rc == 0) rc = AllocVector(heap, &concat->prevTail, KX_POLY_HEAD);
  if (rc == 0) rc = AllocVector(heap, &concat->newHead, KX_POLY_HEAD);
  if (rc == 0) rc = AllocVector(heap, &concat->pending, KX_POLY_PENDING);
  if (rc == 0) rc = AllocVector(heap, &concat->decodeBuf, scratch);
  if (rc) tts_kx_rho_Concat__Delete(concat);
  return rc;
}

TAMR_ERROR tts_kx_rho_Concat__Delete(PolyConcat *concat) {
  if (!concat) return KX_SYNTH_ERR_NULL_ARG;
  FreeVector(concat->heap, &concat->prevTail);
  FreeVector(concat->heap, &concat->newHead);
  FreeVector(concat->heap, &concat->pending);
  FreeVector(concat->heap, &concat->decodeBuf);
  tts_kx_rho_Concat__OverlapWindow__Denit(concat);
  return 0;
}

TAMR_U32 tts_kx_rho_Concat__sqrt(uint64_t v) {
  // The search divides by the result, so it must not be 0.
  if (v < 2) return 1;
  // Bitwise restoring square root, two bits of v per step.
  uint64_t root = 0, rest = v;
  // Example with v = 10: the bit 4 fits and leaves rest 6 and root 4; the bit 1 then needs 5,
  // fits, and gives root 2 + 1 = 3.
  for (uint64_t bit = (uint64_t)1 << 62; bit != 0; bit >>= 2) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return (TAMR_U32)root;
}

// A later offset wins only with a strictly higher score, so ties keep the earliest one and a
// silent tail gives 0.
TAMR_S32 tts_kx_rho_Concat__findbestmatch_fixed(const TAMR_S16 *x, const TAMR_S16 *y) {
  const TAMR_S32 n = KX_POLY_CORR_WINDOW, step = KX_POLY_SEARCH_STEP, range = KX_POLY_OVERLAP;
  // A common scale keeps the head's energy near 2^25.
  int64_t e = 0;
  int c = 0;
  for (TAMR_S32 k = 0; k < n; k += step) {
    const int64_t v = x[k] >> c;
    e += v * v;
    // A full-scale first sample of 32767 gives about 2^30; three steps bring that to about 2^24,
    // so c becomes 3. Dividing the sum by 4 matches it to samples shifted one bit further.
    while (e > kScaleLimit) {
      e >>= 2;
      ++c;
    }
  }
  const int64_t floor = (int64_t)kEnergyFloor << (2 * c);
  // Dividing by the root energy stops a loud stretch of x from winning on level alone. The floor
  // keeps a near-silent stretch from scoring high through a tiny divisor: with c at 0 the divisor
  // is at least 11.
  auto score = [&](int64_t cross, int64_t energy) {
    return cross / (int64_t)tts_kx_rho_Concat__sqrt((uint64_t)(energy > floor ? energy : floor));
  };
  auto coarseCross = [&](TAMR_S32 h) {
    int64_t cross = 0;
    for (TAMR_S32 k = 0; k < n; k += step) cross += (int64_t)(x[h + k] >> c) * (y[k] >> c);
    return cross;
  };
  int64_t energy = 0;
  for (TAMR_S32 k = 0; k < n; k += step) energy += (int64_t)(x[k] >> c) * (x[k] >> c);
  int64_t best = score(coarseCross(0), energy);
  TAMR_S32 bestOffset = 0;
  for (TAMR_S32 h = step; h <= range; h += step) {
    // The window moves by one search step, so one sample enters and one leaves: at h = 4, x[440]
    // comes in and x[0] goes out. This works because 440 is a multiple of 4.
    const int64_t in = x[h - step + n] >> c, out = x[h - step] >> c;
    energy += in * in - out * out;
    const int64_t s = score(coarseCross(h), energy);
    if (s > best) {
      best = s;
      bestOffset = h;
    }
  }
  // The full-rate correlation over the seven offsets around the best.
  const TAMR_S32 lo = bestOffset - 3 > 0 ? bestOffset - 3 : 0;
  // The range shrinks at the ends: offset 0 gives 0 ... 3, offset 220 gives 217 ... 219.
  const TAMR_S32 hi = bestOffset + 3 < range ? bestOffset + 3 : range - 1;
  int64_t top = 0;
  TAMR_S32 result = bestOffset;
  for (TAMR_S32 i = lo; i <= hi; ++i) {
    int64_t sum = 0;
    for (TAMR_S32 j = 0; j < n; ++j) sum += (int64_t)(x[i + j] >> c) * (y[j] >> c);
    if (sum > top) {
      top = sum;
      result = i;
    }
  }
  return result;
}

void tts_kx_rho_Concat__WindowsOverlap_wsola(const PolyConcat *concat, TAMR_S16 *prevTail, const TAMR_S16 *head) {
  const TAMR_S32 *w = concat->window;
  // At i = 0 the second weight is w[220], so the window needs 221 points. The mix replaces the
  // tail in place.
  for (TAMR_S32 i = 0; i < KX_POLY_OVERLAP; ++i)
    prevTail[i] = Clamp16(Weigh(w[i], prevTail[i]) + Weigh(w[KX_POLY_OVERLAP - i], head[i]));
}

void tts_kx_rho_Concat__fade_out_closure(const PolyConcat *concat, TAMR_S16 *prevTail) {
  for (TAMR_S32 i = 0; i < KX_POLY_CLOSURE_FADE; ++i) prevTail[i] = Clamp16(Weigh(concat->window[i], prevTail[i]));
}

void tts_kx_rho_Concat__fade_in_burst(const PolyConcat *concat, TAMR_S16 *burst, TAMR_S32 used) {
  const TAMR_S32 n = used < KX_POLY_BURST + 1 ? used : KX_POLY_BURST + 1;
  // Steps of 5 stretch 45 points over the 221-point window: j = 0 takes w[220], j = 44 takes w[0].
  // A larger j would index before the window, hence the limit on n.
  for (TAMR_S32 j = 0; j < n; ++j) burst[j] = Clamp16(Weigh(concat->window[KX_POLY_OVERLAP - 5 * j], burst[j]));
}

void tts_kx_rho_InOut__ApplyVolume(TAMR_U16 volume, TAMR_S16 *samples, TAMR_U32 count) {
  if (volume == 80) return;
  const TAMR_S32 g = aVolPar2Amplif[volume > 100 ? 100 : volume];
  for (TAMR_U32 k = 0; k < count; ++k) {
    const TAMR_S32 y = (g * samples[k]) >> 15;
    // -32768 becomes -32767, which keeps the scaled range symmetric.
    samples[k] = (TAMR_S16)(y > 32767 ? 32767 : y <= -32768 ? -32767 : y);
  }
}
