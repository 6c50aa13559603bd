// The cepstral stage of the harmonic vocoder: warps the frame's frequencies
// onto the mel axis, evaluates the cepstral series there (a direct cosine
// and sine sum at the harmonics, one forward FFT for the bins of an
// unvoiced frame) and scales the result into Q12 log2 amplitudes and
// phases in 1/512 cycle.
#include "backend/parametric/mrcc2rr.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Sets up, runs and tears down a per-frame cepstral evaluator. tts_kx_Mrcc2Rr_InitByProps fills
// the sine and mel tables, then has the evaluator size its arrays. For each frame, ProcessFrame
// drives one Mrcc record in a fixed order: frequencies, coefficients, Enhance, Solve_AmpPhase. The
// order matters because Enhance and Solve recognise an unvoiced frame by a frequency count that
// reaches s32Bins, and because both work on the copy of the coefficients that PutCoefs has
// rescaled. Results land in arrays held by the RrInput record, which later frames reuse.
constexpr TAMR_S32 kUnit_Q15 = 32768;
constexpr TAMR_S32 kMaxFrequency = 16384;  // Nyquist, Q15 of the rate
constexpr TAMR_S32 kEdgeRamp = 5;
// ln 2 · 512 / (2 pi) in Q15: log2 cepstral units to 1/512 cycle.
constexpr TAMR_S32 kPhaseScale_Q15 = 3615;

TAMR_S32 mrcc2rr_loc_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }

TAMR_S32 mrcc2rr_loc_MulQ15(TAMR_S32 a, TAMR_S32 b_Q15) {
  return (TAMR_S32)(((int64_t)a * b_Q15 + 16384) >> 15);
}

// x · 2^-s with rounding, or x · 2^-s as a left shift for negative s.
TAMR_S32 mrcc2rr_loc_ShiftRound(int64_t x, TAMR_S32 s) {
  // A shift of 0 must take the other path, since the rounding term would otherwise shift by -1.
  if (s > 0) return (TAMR_S32)((x + ((int64_t)1 << (s - 1))) >> s);
  return (TAMR_S32)(x << -s);
}

// Floor of the base-2 logarithm: 512 gives 9, and anything below 2 gives 0.
TAMR_S32 mrcc2rr_loc_Log2(TAMR_S32 n) {
  TAMR_S32 l = 0;
  while ((1 << (l + 1)) <= n) ++l;
  return l;
}

// Energy terms of each energy mode: 0 none, 1 and 2 one, 3 two.
TAMR_S32 mrcc2rr_loc_EnergyTerms(TAMR_S32 mode) { return mode == 0 ? 0 : mode == 3 ? 2 : 1; }

// Derives the split between energy and cepstral terms. s32LastEnergy is the index of the last
// energy term, so the cepstrum starts at s32LastEnergy + 1; 25 coefficients in mode 3 give
// s32LastEnergy 1 and 23 cepstral terms. Run it again whenever the count or the mode changes.
void mrcc2rr_loc_CountTerms(Mrcc *m) {
  m->s32LastEnergy = mrcc2rr_loc_EnergyTerms(m->s32EnergyMode) - 1;
  m->s32CepCount = m->s32CoefCount - (m->s32LastEnergy + 1);
  if (m->s32CepCount < 0) m->s32CepCount = 0;
}

// Maps the first `n` linear frequencies onto the mel axis; with a maximum
// below Nyquist only the leading ones not above it.
void mrcc2rr_loc_WarpFreqs(Mrcc *m, TAMR_S32 n, TAMR_S32 maxFrequency) {
  // Cleared first, so that the early return reports no warped frequencies; Solve_AmpPhase
  // evaluates no more than this count.
  m->s32WarpedCount = 0;
  if (m->s32Warping != 1 || m->pMel == nullptr || m->pMel->count == 0) return;
  if (n > m->s32Bins) n = m->s32Bins;
  // The cut ends at the first frequency above the maximum, so it relies on ascending input.
  if (maxFrequency < kMaxFrequency)
    for (TAMR_S32 i = 0; i < n; ++i)
      if (m->ps32Freqs[i] > maxFrequency) {
        n = i;
        break;
      }
  tts_kx_Get_MelValues(m->pMel, m->ps32Freqs, m->ps32Warped, n);
  m->s32WarpedCount = n;
}

// The bins of an unvoiced frame: twice the real part of the cepstrum's FFT
// at the bin of each warped frequency.
void mrcc2rr_loc_SolveBins(Mrcc *m, TAMR_S32 *amps, TAMR_S32 n, TAMR_S32 shift) {
  const TAMR_S32 fft = m->s32FftSize;
  TAMR_S32 *v = m->ps32Work;
  // The buffer is two longer than the FFT because the reordered output holds a real and imaginary
  // pair for each of the s32Bins bins.
  for (TAMR_S32 i = 0; i < fft + 2; ++i) v[i] = 0;
  const TAMR_S32 terms = mrcc2rr_loc_Min(m->s32CepCount, fft - 1);
  // Slot 0 stays zero and c_1 goes to slot 1, so the real part at bin k is the sum of c_j cos(2 pi
  // j k / fft). The energy terms stay out and travel through the energy target instead.
  for (TAMR_S32 j = 0; j < terms; ++j) v[1 + j] = m->ps32Coefs[m->s32LastEnergy + 1 + j];
  cfsv vector{fft, v, 15};
  // On a failed transform the amplitudes keep the zeros that Solve_AmpPhase wrote beforehand.
  if (tts_kx_call_cfsv_rfft(&vector, fft) == 0) return;
  tts_kx_call_cfsv_changeOutputSampleOrder(&vector, m->ps32Pairs);
  // The Nyquist real part travels in the imaginary slot of bin 0.
  v[2 * (m->s32Bins - 1)] = v[1];
  v[2 * (m->s32Bins - 1) + 1] = 0;
  // Bin 0 has no imaginary part; its slot may be cleared only after the Nyquist value has been
  // copied out.
  v[1] = 0;
  const TAMR_S32 headroom = 15 - vector.scale;
  const TAMR_S32 l = m->s32Log2Fft;
  for (TAMR_S32 i = 0; i < n; ++i) {
    // Rounds a Q15 frequency to the nearest bin. With a 512-point FFT l is 9, so 100 becomes (100
    // + 32) >> 6 = 2, and Nyquist, 16384, becomes 256, the last bin.
    TAMR_S32 b = (m->ps32Warped[i] + (1 << (14 - l))) >> (15 - l);
    if (b > m->s32Bins - 1) b = m->s32Bins - 1;
    if (b < 0) b = 0;
    // The doubling supplies the factor 2 of the cosine series. Bits by which the vector's scale
    // fell below its initial 15 are taken off the right shift.
    amps[i] = mrcc2rr_loc_ShiftRound(2 * (int64_t)v[2 * b], shift - headroom);
  }
}

// The harmonics of a voiced frame: log2 amplitude 2 Σ c_j cos(j w) and
// minimum phase -2 Σ c_j sin(j w) at each warped frequency w.
void mrcc2rr_loc_SolveHarmonics(Mrcc *m, TAMR_S32 *amps, TAMR_S32 *phases, TAMR_S32 n, TAMR_S32 shift) {
  const TAMR_S32 *c = m->ps32Coefs + m->s32LastEnergy + 1;
  for (TAMR_S32 i = 0; i < n; ++i) {
    const int64_t w = m->ps32Warped[i];
    int64_t a = 0, p = 0;
    for (TAMR_S32 j = 1; j <= m->s32CepCount; ++j) {
      const int64_t angle = j * w;
      TAMR_S32 sine = 0, cosine = 0;
      // One cycle is 32768 in the angle and 512 table steps, so this divides by 64 and rounds to
      // nearest: angle 100 gives 1 + 1 = 2.
      tts_kx_SinTableLookup(m->pSin, (TAMR_S32)((angle >> 6) + ((angle >> 5) & 1)), &sine, &cosine);
      // When phases are wanted, a table value of 32767 is raised to exactly one in Q15. Amplitudes
      // can therefore differ slightly between calls with and without a phase array.
      if (phases != nullptr) {
        if (sine == 32767) sine = 32768;
        if (cosine == 32767) cosine = 32768;
      }
      // Shifting by 14 rather than 15 builds in the factor 2 of the series: a cosine of 32768 with
      // a coefficient of 1000 adds 2000.
      a += ((int64_t)cosine * c[j - 1]) >> 14;
      p -= ((int64_t)sine * c[j - 1]) >> 14;
    }
    amps[i] = mrcc2rr_loc_ShiftRound(a, shift);
    // `shift` brings the sum to Q12, 15 removes the scale of the constant, and 3 more turn Q12
    // into steps of 1/512. A sum worth 1.0, 4096 in Q12, gives 4096 * 3615 >> 18, about 56 steps.
    if (phases != nullptr) phases[i] = mrcc2rr_loc_ShiftRound(p * kPhaseScale_Q15, shift + 3 + 15);
  }
}

template <typename T>
void mrcc2rr_loc_Free(RsrcRecord *rsrc, T *&p) {
  // Without a resource record there is no heap to return the block to, so the pointer is merely
  // dropped. Nulling it through the reference lets the callers run repeatedly.
  if (p != nullptr && rsrc != nullptr) tts_kx_heap_Free(rsrc->pHeap, p);
  p = nullptr;
}

// Makes `*array` hold at least `n` values; a new array gets `fresh` zeroed
// entries.
bool mrcc2rr_loc_Grow(RsrcRecord *rsrc, TAMR_S32 **array, TAMR_S32 *capacity, TAMR_S32 n, TAMR_S32 fresh) {
  if (*array != nullptr && *capacity >= n) return true;
  if (fresh < n) fresh = n;
  // Allocating before freeing keeps the old array and its capacity intact on failure. On success
  // the old contents are not carried over.
  TAMR_S32 *p = tts_kx_heap_New<TAMR_S32>(rsrc->pHeap, (size_t)fresh);
  if (p == nullptr) return false;
  tts_kx_heap_Free(rsrc->pHeap, *array);
  *array = p;
  *capacity = fresh;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- evaluator

TAMR_S32 tts_kx_Mrcc_InitByProps(RsrcRecord *rsrc, Mrcc *m, const Mrcc2RrTables *tables,
                                 const Mrcc2RrSettings *s, int defer) {
  // Clear reads the record's pointers, so `m` must hold zeros or an earlier set-up, never
  // uninitialised memory. This also lets a stage be configured again without leaking its arrays.
  tts_kx_Mrcc_Clear(m);
  m->rsrc = rsrc;
  if (defer) return 1;
  if (s->s32CoefCount <= 0) return 8;
  m->s32CoefCount = m->s32CoefCapacity = s->s32CoefCount;
  m->s32EnergyMode = s->s32EnergyMode;
  mrcc2rr_loc_CountTerms(m);
  m->s32LifterVoiced_Q15 = s->s32LifterVoiced_Q15;
  m->s32LifterUnvoiced_Q15 = s->s32LifterUnvoiced_Q15;
  m->s32PowerFactor_Q15 = s->s32PowerFactor_Q15;
  m->s32AttenuateUv_Q15 = s->s32AttenuateUv_Q15;
  m->s32EdgeRamp = kEdgeRamp;
  m->s32Attenuation_Q15 = kUnit_Q15;
  m->s32Bins = s->s32Bins;
  // The real FFT whose half spectrum has s32Bins points: 257 bins give 512.
  m->s32FftSize = 2 * s->s32Bins - 2;
  m->s32Log2Fft = mrcc2rr_loc_Log2(m->s32FftSize);
  m->s32Rate = s->s32Rate;
  m->s32Warping = s->s32Warping;
  m->s32MaxFrequency = kMaxFrequency;
  m->s32CoefBits = s->s32CoefBits;
  // Both tables are borrowed from the stage: Clear drops these pointers without freeing, and the
  // tables must outlive the evaluator's use.
  m->pMel = &tables->mel;
  m->pSin = &tables->sin;
  const size_t bins = (size_t)m->s32Bins, work = (size_t)m->s32FftSize + 2;
  KxHeap *heap = rsrc->pHeap;
  m->ps32Coefs = tts_kx_heap_New<TAMR_S32>(heap, (size_t)m->s32CoefCount);
  m->ps32Freqs = tts_kx_heap_New<TAMR_S32>(heap, bins);
  m->ps32Warped = tts_kx_heap_New<TAMR_S32>(heap, bins);
  m->ps32WarpedBins = tts_kx_heap_New<TAMR_S32>(heap, bins);
  m->ps32BinGrid = tts_kx_heap_New<TAMR_S32>(heap, bins);
  m->ps32Work = tts_kx_heap_New<TAMR_S32>(heap, work);
  m->ps32Pairs = tts_kx_heap_New<TAMR_S32>(heap, work);
  if (m->ps32Coefs == nullptr || m->ps32Freqs == nullptr || m->ps32Warped == nullptr ||
      m->ps32WarpedBins == nullptr || m->ps32BinGrid == nullptr || m->ps32Work == nullptr ||
      m->ps32Pairs == nullptr) {
    tts_kx_Mrcc_Clear(m);
    return 2;
  }
  // 32768 / FFT size, rounded to nearest by the added half divisor. For 257 bins it is 33024 / 512
  // = 64, which puts the last bin at 256 * 64 = 16384, Nyquist.
  const TAMR_S32 step = (m->s32Bins + 32767) / (2 * m->s32Bins - 2);
  for (TAMR_S32 k = 0; k < m->s32Bins; ++k) m->ps32BinGrid[k] = k * step;
  // The bin grid does not change between frames, so it is warped once here and copied for each
  // unvoiced frame.
  if (m->s32Warping == 1 && m->pMel->count > 0)
    tts_kx_Get_MelValues(m->pMel, m->ps32BinGrid, m->ps32WarpedBins, m->s32Bins);
  return 0;
}

void tts_kx_Mrcc_Clear(Mrcc *m) {
  if (m == nullptr) return;
  RsrcRecord *rsrc = m->rsrc;
  mrcc2rr_loc_Free(rsrc, m->ps32Coefs);
  mrcc2rr_loc_Free(rsrc, m->ps32Freqs);
  mrcc2rr_loc_Free(rsrc, m->ps32Warped);
  mrcc2rr_loc_Free(rsrc, m->ps32WarpedBins);
  mrcc2rr_loc_Free(rsrc, m->ps32BinGrid);
  mrcc2rr_loc_Free(rsrc, m->ps32Work);
  mrcc2rr_loc_Free(rsrc, m->ps32Pairs);
  *m = Mrcc{};
  // The resource record survives the wipe, so the record can be cleared or set up again.
  m->rsrc = rsrc;
}

TAMR_S32 tts_kx_Mrcc_SetProperty(Mrcc *m, const char *name, const char *value) {
  if (m == nullptr || name == nullptr || value == nullptr) return 1;
  if (tts_kx_cstdlib_strcmp(name, "SIZE") == 0) {
    const long n = tts_kx_cstdlib_atol(value);
    // The coefficient copy was sized at set-up.
    if (n <= 0 || n > m->s32CoefCapacity) return 1;
    m->s32CoefCount = (TAMR_S32)n;
  } else if (tts_kx_cstdlib_strcmp(name, "ENERGY_MODE") == 0) {
    if (tts_kx_cstdlib_strcmp(value, "EN_RR") == 0)
      m->s32EnergyMode = 1;
    else if (tts_kx_cstdlib_strcmp(value, "EN_C0") == 0)
      m->s32EnergyMode = 2;
    else if (tts_kx_cstdlib_strcmp(value, "EN_RR_ENV") == 0)
      m->s32EnergyMode = 3;
    else
      return 1;
  } else {
    return 1;
  }
  // Both properties move the boundary between energy and cepstral terms, so the derived counts are
  // refreshed for either.
  mrcc2rr_loc_CountTerms(m);
  return 0;
}

TAMR_S32 tts_kx_Mrcc_PutCoefs(Mrcc *m, const TAMR_S32 *coefs, TAMR_S32 count, TAMR_S32 expected) {
  if (coefs == nullptr || count <= 0) return 6;
  if (count != expected || count > m->s32CoefCapacity) return 5;
  // A private copy is needed because the scaling below and Enhance overwrite the values.
  for (TAMR_S32 i = 0; i < count; ++i) m->ps32Coefs[i] = coefs[i];
  // Brings the energy terms to Q12, as Solve_AmpPhase expects: with 16 fraction bits, 1.5 is 98304
  // and becomes 6144. With 12 bits or fewer they stay as they are.
  if (m->s32CoefBits >= 13)
    for (TAMR_S32 i = 0; i <= m->s32LastEnergy && i < count; ++i)
      m->ps32Coefs[i] = mrcc2rr_loc_ShiftRound(m->ps32Coefs[i], m->s32CoefBits - 12);
  TAMR_S32 down = 0, up = 0;
  const TAMR_S32 terms = mrcc2rr_loc_Min(m->s32CepCount, count - (m->s32LastEnergy + 1));
  if (terms > 0) tts_kx_ScaleTo16BitSignedRange(m->ps32Coefs + m->s32LastEnergy + 1, terms, &down, &up, 0, 0);
  // Net upward shift of the cepstral terms, 0 when there are none. Solve_AmpPhase adds it to its
  // right shift, so terms scaled up by 2 bits are shifted down 2 bits further.
  m->s32Exponent = up - down;
  return 0;
}

void tts_kx_Mrcc_PutHarmFrqs(Mrcc *m, TAMR_S32 f, TAMR_S32 maxFrequency) {
  if (f > 0) {
    // Counts the 0 Hz term and the harmonics up to Nyquist: f = 205 gives 79 + 1 = 80, the last at
    // 16195. The cap at s32Bins - 1 also keeps a voiced frame from looking like an unvoiced one,
    // which is recognised by a count of s32Bins.
    const TAMR_S32 k = mrcc2rr_loc_Min(m->s32Bins - 1, kMaxFrequency / f + 1);
    for (TAMR_S32 i = 0; i < k; ++i) m->ps32Freqs[i] = i * f;
    m->s32FreqCount = k;
    mrcc2rr_loc_WarpFreqs(m, k, maxFrequency);
    return;
  }
  // The precomputed grid is taken whole; `maxFrequency` has no effect on this path.
  for (TAMR_S32 i = 0; i < m->s32Bins; ++i) {
    m->ps32Freqs[i] = m->ps32BinGrid[i];
    m->ps32Warped[i] = m->ps32WarpedBins[i];
  }
  m->s32FreqCount = m->s32Bins;
  m->s32WarpedCount = m->s32Warping == 1 && m->pMel->count > 0 ? m->s32Bins : 0;
}

void tts_kx_Mrcc_PutFrqs(Mrcc *m, const TAMR_S32 *frequencies, TAMR_S32 n, TAMR_S32 maxFrequency,
                         TAMR_S32 warping) {
  // The setting stays in the record and also governs later PutHarmFrqs calls.
  m->s32Warping = warping;
  // Exactly s32Bins frequencies select the evaluator's own bin grid and the supplied values are
  // ignored. A larger count is therefore cut to one less, which keeps the caller's values.
  if (n > m->s32Bins) n = m->s32Bins - 1;
  if (n == m->s32Bins) {
    tts_kx_Mrcc_PutHarmFrqs(m, 0, maxFrequency);
    return;
  }
  if (n < 0) n = 0;
  for (TAMR_S32 i = 0; i < n; ++i) m->ps32Freqs[i] = frequencies[i];
  m->s32FreqCount = n;
  mrcc2rr_loc_WarpFreqs(m, n, maxFrequency);
}

void tts_kx_Mrcc_Enhance(Mrcc *m) {
  if (m->s32EnergyMode == 0) return;
  TAMR_S32 *c = m->ps32Coefs + m->s32LastEnergy + 1;
  // This count is the evaluator's sole voicing mark, so the frequencies must be set before this
  // call.
  const bool unvoiced = m->s32FreqCount >= m->s32Bins;
  if (m->s32LifterVoiced_Q15 != kUnit_Q15) {
    const TAMR_S32 alpha = unvoiced ? m->s32LifterUnvoiced_Q15 : m->s32LifterVoiced_Q15;
    // Multiplies c_j by alpha to the power j. With alpha 16384 (0.5) the first term is halved and
    // the second quartered. The work is in place, so a second call without fresh coefficients
    // would apply it twice.
    TAMR_S32 power = alpha;
    for (TAMR_S32 i = 0; i < m->s32CepCount; ++i) {
      c[i] = mrcc2rr_loc_MulQ15(c[i], power);
      power = mrcc2rr_loc_MulQ15(power, alpha);
    }
  }
  // One factor on every cepstral term scales the log spectrum, which raises the linear amplitudes
  // to that power.
  if (m->s32PowerFactor_Q15 != kUnit_Q15)
    for (TAMR_S32 i = 0; i < m->s32CepCount; ++i) c[i] = mrcc2rr_loc_MulQ15(c[i], m->s32PowerFactor_Q15);
  // Reset for each frame, or the attenuation of an earlier one would carry over.
  m->s32Attenuation_Q15 = kUnit_Q15;
  const TAMR_S32 a = m->s32AttenuateUv_Q15;
  if (a != kUnit_Q15) {
    // A voiced frame 1 to s32EdgeRamp frames from the edge gets a linear ramp from `a` towards
    // one. With a = 16384 and a ramp of 5, distance 1 gives 16384 + 16384 / 6 = 19114 and distance
    // 5 gives 30037; other distances stay at one.
    const TAMR_S32 e = m->s32FramesToEdge;
    if (unvoiced)
      m->s32Attenuation_Q15 = a;
    else if (e >= 1 && e <= m->s32EdgeRamp)
      m->s32Attenuation_Q15 = a + (kUnit_Q15 - a) * e / (m->s32EdgeRamp + 1);
  }
}

TAMR_S32 tts_kx_Mrcc_Solve_AmpPhase(Mrcc *m, TAMR_S32 *amps, TAMR_S32 *phases, TAMR_S32 *energyTarget) {
  if (m->s32EnergyMode == 0 || m->s32EnergyMode == 2) return 1;
  const TAMR_S32 n = mrcc2rr_loc_Min(m->s32FreqCount, m->s32WarpedCount);
  // Zeroed up front because SolveBins writes no phases and can return before writing amplitudes.
  for (TAMR_S32 i = 0; i < n; ++i) {
    amps[i] = 0;
    if (phases != nullptr) phases[i] = 0;
  }
  // Coefficient 0 is the Q12 log2 energy; halving it in the log domain takes the square root, so
  // the target is an amplitude.
  const TAMR_S32 target = tts_kx_ipow2(m->ps32Coefs[0] / 2);
  *energyTarget = (TAMR_S32)(((int64_t)target * m->s32Attenuation_Q15 + 16384) >> 15);
  // Right shift from the scaled coefficients to Q12: 16 fraction bits and a net upscale of 2 give
  // 6. It can be negative, which ShiftRound treats as a left shift.
  const TAMR_S32 shift = m->s32CoefBits + m->s32Exponent - 12;
  if (m->s32FreqCount >= m->s32Bins)
    mrcc2rr_loc_SolveBins(m, amps, n, shift);
  else
    mrcc2rr_loc_SolveHarmonics(m, amps, phases, n, shift);
  return 0;
}

// -------------------------------------------------------------------- stage

TAMR_S32 tts_kx_Mrcc2Rr_Init(RsrcRecord *rsrc, const TAMR_S32 *block, Mrcc2Rr *stage, int defer) {
  *stage = Mrcc2Rr{};
  stage->rsrc = rsrc;
  TAMR_S32 defaults[MRCC_SLOTS];
  if (block == nullptr) {
    for (TAMR_S32 &v : defaults) v = -1;
    defaults[MRCC_SAMPLE_RATE] = 16000;
    block = defaults;
  }
  stage->pSettings = static_cast<Mrcc2RrSettings *>(tts_kx_PRMBLK_StageSettings(rsrc, block, 0));
  stage->pTables = tts_kx_heap_New<Mrcc2RrTables>(rsrc->pHeap);
  stage->pMrcc = tts_kx_heap_New<Mrcc>(rsrc->pHeap);
  // The allocations are checked together; Clear copes with whichever of them are null.
  if (stage->pSettings == nullptr || stage->pTables == nullptr || stage->pMrcc == nullptr) {
    tts_kx_Mrcc2Rr_Clear(stage);
    return 2;
  }
  stage->pMrcc->rsrc = rsrc;
  return defer ? 0 : tts_kx_Mrcc2Rr_InitByProps(nullptr, stage);
}

Mrcc2Rr *tts_kx_Mrcc2Rr_AllocateAndInit(RsrcRecord *rsrc, const TAMR_S32 *block, int defer) {
  if (rsrc == nullptr) return nullptr;
  Mrcc2Rr *stage = tts_kx_heap_New<Mrcc2Rr>(rsrc->pHeap);
  if (stage == nullptr) return nullptr;
  if (tts_kx_Mrcc2Rr_Init(rsrc, block, stage, defer) != 0) {
    tts_kx_Mrcc2Rr_Deallocate(stage);
    return nullptr;
  }
  return stage;
}

TAMR_S32 tts_kx_Mrcc2Rr_InitByProps(const Mrcc2RrSettings *settings, Mrcc2Rr *stage) {
  if (settings != nullptr) *stage->pSettings = *settings;
  const Mrcc2RrSettings &s = *stage->pSettings;
  if (s.s32PhaseMode == 0 && s.s32AmpMode == 0) return 1;
  tts_kx_Init_SinTable(stage->rsrc, &stage->pTables->sin, 0);
  // A rate without a mel grid leaves the table empty: nothing is warped.
  if (tts_kx_Init_MelTable(stage->rsrc, &stage->pTables->mel, 0, s.s32Rate) != 0) stage->pTables->mel = MelTable{};
  // Without an amplitude mode the evaluator gets no arrays, and ProcessFrame then returns 1.
  if (s.s32AmpMode == 0) return 0;
  return tts_kx_Mrcc_InitByProps(stage->rsrc, stage->pMrcc, stage->pTables, &s, 0);
}

void tts_kx_Mrcc2Rr_Clear(Mrcc2Rr *stage) {
  if (stage == nullptr || stage->rsrc == nullptr) return;
  // The evaluator's arrays hang off pMrcc, so they must go before the record itself is freed.
  tts_kx_Mrcc_Clear(stage->pMrcc);
  mrcc2rr_loc_Free(stage->rsrc, stage->pMrcc);
  mrcc2rr_loc_Free(stage->rsrc, stage->pTables);
  mrcc2rr_loc_Free(stage->rsrc, stage->pSettings);
}

void tts_kx_Mrcc2Rr_Deallocate(Mrcc2Rr *stage) {
  if (stage == nullptr) return;
  // Frees the stage itself, so it is meant for stages from AllocateAndInit, not for records
  // embedded elsewhere.
  RsrcRecord *rsrc = stage->rsrc;
  tts_kx_Mrcc2Rr_Clear(stage);
  if (rsrc != nullptr) tts_kx_heap_Free(rsrc->pHeap, stage);
}

// Nothing to do: ProcessFrame replaces the evaluator's frequencies and coefficients for each
// frame.
void tts_kx_Mrcc2Rr_Reset(Mrcc2Rr *stage) { (void)stage; }

TAMR_S32 tts_kx_Mrcc2Rr_SetProperty(Mrcc2RrSettings *settings, const char *name, const char *value,
                                    char *outText) {
  if (outText != nullptr) outText[0] = '\0';
  // Changes the settings alone. The mel table follows the new rate at the next InitByProps,
  // whereas ProcessFrame reads the rate straight from the stage's settings.
  if (settings != nullptr && name != nullptr && value != nullptr && tts_kx_cstdlib_strcmp(name, "PROD_CODE") == 0)
    settings->s32Rate = (TAMR_S32)tts_kx_cstdlib_atol(value);
  return 0;
}

TAMR_S32 tts_kx_Mrcc2Rr_GetEnergy(const Mrcc2Rr *stage, const MrccInput *in) {
  if (stage == nullptr || in == nullptr || in->ps32Coefs == nullptr || in->s32Count <= 0) return 0;
  // c0 / 2 in Q12 is c0 in Q11.
  const TAMR_S32 bits = stage->pSettings->s32CoefBits;
  // With 16 fraction bits, c0 = 2.0 is 131072, and shifting by 5 gives 4096, which is 1.0 in Q12.
  // The frame's attenuation is not applied here.
  return tts_kx_ipow2(mrcc2rr_loc_ShiftRound(in->ps32Coefs[0], bits - 11));
}

TAMR_S32 tts_kx_Mrcc2Rr_ProcessFrame(Mrcc2Rr *stage, const MrccInput *in, RrInput *out) {
  const Mrcc2RrSettings &s = *stage->pSettings;
  Mrcc *m = stage->pMrcc;
  if (s.s32AmpMode == 0 || m->ps32Coefs == nullptr) return 1;
  // A count of 0 or less passes this test so that PutCoefs can answer with its own code, 6.
  if (m->s32CoefCount > 0 && in->s32Count > 0 && in->s32Count != m->s32CoefCount) return 1;
  out->s32MaxVoicedHz = in->s32MaxVoicedHz;
  out->s32FramesToEdge = in->s32FramesToEdge;
  out->s32F0 = out->s32F0Copy = in->s32F0;
  out->s32PeriodFlag = in->s32PeriodFlag;
  out->s32RateFactor_Q10 = in->s32RateFactor_Q10;
  out->s32EnergyTarget = -1;
  out->s32AmpsPresent = 1;
  const int64_t fs = s.s32Rate;
  TAMR_S32 f = 0;
  if (in->s32F0 != 0) {
    out->s32PhasesPresent = s.s32PhaseMode;
    if (in->s32PeriodFlag) {
      const int64_t p = in->s32F0;
      if (p <= 0) return 1;
      // The inner quotient is the rounded frequency in Hz * 1024; the outer one converts it to Q15
      // of the rate. At 16000 Hz a 10 ms period, 10240, gives 102400 and then f = 205, the same as
      // 100 Hz given directly as 12800.
      f = (TAMR_S32)((fs + ((p + 2097152000) / (2 * p)) * 64) / (2 * fs));
    } else {
      f = (TAMR_S32)((fs + (int64_t)in->s32F0 * 512) / (2 * fs));
    }
    // A pitch that rounds to 0 is rejected, because f = 0 would make PutHarmFrqs choose the
    // unvoiced bin grid.
    if (f <= 0) return 1;
  } else {
    out->s32PhasesPresent = s.s32PhaseMode & in->s32PhaseOnly;
  }
  m->s32FramesToEdge = in->s32FramesToEdge;
  tts_kx_Mrcc_PutHarmFrqs(m, f, kMaxFrequency);
  const TAMR_S32 e = tts_kx_Mrcc_PutCoefs(m, in->ps32Coefs, in->s32Count, s.s32CoefCount);
  if (e != 0) return e;
  const TAMR_S32 k = m->s32FreqCount;
  // New arrays take room for every bin, so that later frames reuse them.
  if (!mrcc2rr_loc_Grow(out->rsrc, &out->ps32LogAmps, &out->s32AmpCapacity, k, m->s32Bins)) return 2;
  if (out->s32PhasesPresent && !mrcc2rr_loc_Grow(out->rsrc, &out->ps32Phases, &out->s32PhaseCapacity, k, m->s32Bins))
    return 2;
  out->s32Count = k;
  tts_kx_Mrcc_Enhance(m);
  if (tts_kx_Mrcc_Solve_AmpPhase(m, out->ps32LogAmps, out->s32PhasesPresent ? out->ps32Phases : nullptr,
                                 &out->s32EnergyTarget) != 0)
    return 1;
  // Set on success alone; an early return leaves the previous value, which RrInput_Reset clears.
  out->s32Evaluated = 1;
  return 0;
}

// ------------------------------------------------------------ input records

void tts_kx_MrccInput_Init(RsrcRecord *rsrc, MrccInput *in) {
  *in = MrccInput{};
  in->rsrc = rsrc;
  in->s32PeriodFlag = 1;
  in->s32RateFactor_Q10 = 1024;
  in->s32Gain_Q15 = kUnit_Q15;
}

TAMR_S32 tts_kx_MrccInput_AllocateData(MrccInput *in, TAMR_S32 n) {
  if (in->ps32Coefs != nullptr && in->s32Capacity >= n) return 0;
  TAMR_S32 *p = tts_kx_heap_New<TAMR_S32>(in->rsrc->pHeap, n > 0 ? (size_t)n : 1);
  if (p == nullptr) return 2;
  // The old array is released once the new one exists, so a failed allocation leaves the record
  // usable. Existing coefficients are not copied.
  tts_kx_MrccInput_DeallocateData(in);
  in->ps32Coefs = p;
  in->s32Capacity = n;
  in->bOwnsArray = 1;
  return 0;
}

void tts_kx_MrccInput_DeallocateData(MrccInput *in) {
  // An array the record does not own is detached, not freed.
  if (in->bOwnsArray) mrcc2rr_loc_Free(in->rsrc, in->ps32Coefs);
  in->ps32Coefs = nullptr;
  in->s32Capacity = 0;
  in->bOwnsArray = 0;
}

void tts_kx_RrInput_Init(RsrcRecord *rsrc, RrInput *rr) {
  *rr = RrInput{};
  rr->rsrc = rsrc;
  // Init overwrites the array pointers without freeing them, so a record that holds arrays needs
  // DeallocateData first.
  tts_kx_RrInput_Reset(rr);
}

// Returns the frame fields to their defaults but keeps the arrays and their capacities for the
// next frame.
void tts_kx_RrInput_Reset(RrInput *rr) {
  rr->s32AmpsPresent = 1;
  rr->s32PhasesPresent = 0;
  rr->s32Evaluated = 0;
  rr->s32Count = 0;
  rr->s32F0 = rr->s32F0Copy = rr->s32PeriodFlag = rr->s32MaxVoicedHz = rr->s32FramesToEdge = 0;
  rr->s32EnergyTarget = -1;
  rr->s32RateFactor_Q10 = 1024;
}

TAMR_S32 tts_kx_RrInput_AllocateData(RrInput *rr, TAMR_S32 amps, TAMR_S32 phases) {
  if (amps > 0 && !mrcc2rr_loc_Grow(rr->rsrc, &rr->ps32LogAmps, &rr->s32AmpCapacity, amps, amps)) return 2;
  // If this fails, an amplitude array grown just before stays in the record.
  if (phases > 0 && !mrcc2rr_loc_Grow(rr->rsrc, &rr->ps32Phases, &rr->s32PhaseCapacity, phases, phases)) return 2;
  return 0;
}

void tts_kx_RrInput_DeallocateData(RrInput *rr) {
  mrcc2rr_loc_Free(rr->rsrc, rr->ps32LogAmps);
  mrcc2rr_loc_Free(rr->rsrc, rr->ps32Phases);
  rr->s32AmpCapacity = rr->s32PhaseCapacity = 0;
}
