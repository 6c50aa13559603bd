// Phase model of the harmonic vocoder's PCM stage: the linear phase of the
// fundamental carried from frame to frame across simple pitch ratios, the
// alignment of the waveform with the previous voiced frame by
// cross-correlation with a polarity decision, and the final phases of
// harmonics and noise components.
#include "backend/parametric/rr2pcm.h"

namespace {

// (first, second): the previous fundamental times first meets the current
// one times second.
constexpr TAMR_S32 kFactors[11][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 3},
                                      {3, 1}, {3, 2}, {3, 4}, {4, 1}, {4, 3}};

// Rounds down, and gives 0 for n below 1. The correlation length passed in is a power of two, so
// the result is exact there: 64 gives 6.
TAMR_S32 phase_loc_Log2(TAMR_S32 n) {
  TAMR_S32 l = 0;
  while ((1 << (l + 1)) <= n) ++l;
  return l;
}

TAMR_S32 phase_loc_Abs(TAMR_S32 v) { return v < 0 ? -v : v; }

// Real and imaginary parts brought down together into 16 bits.
void phase_loc_Normalise(TAMR_S32 *re, TAMR_S32 *im, TAMR_S32 n) {
  TAMR_S32 peak = 0;
  for (TAMR_S32 i = 0; i < n; ++i) {
    if (phase_loc_Abs(re[i]) > peak) peak = phase_loc_Abs(re[i]);
    if (phase_loc_Abs(im[i]) > peak) peak = phase_loc_Abs(im[i]);
  }
  if (peak <= 0) return;
  TAMR_S32 down = 0;
  // Both calls use the joint peak, so real and imaginary parts are scaled alike and the phases
  // survive. The shift itself is dropped because the alignment only compares values with each
  // other.
  tts_kx_ScaleTo16BitSignedRange(re, n, &down, nullptr, 0, peak);
  tts_kx_ScaleTo16BitSignedRange(im, n, &down, nullptr, 0, peak);
}

void phase_loc_StorePrevious(Rr2Pcm *stage) {
  for (TAMR_S32 i = 0; i < stage->s32CollCount; ++i) {
    stage->prev.ps32Re[i] = stage->ps32CollRe[i];
    stage->prev.ps32Im[i] = stage->ps32CollIm[i];
  }
  stage->prev.s32CollCount = stage->s32CollCount;
}

TAMR_U32 phase_loc_Draw(TAMR_U32 *seed) {
  *seed = *seed * 1664525u + 1013904223u;
  // Folds higher bits into the low nine, since the low bits of a power-of-two congruential
  // generator repeat after short periods. The result is a phase of 0 to 511.
  return (*seed + (*seed >> 11)) & 511u;
}

}  // namespace

void tts_kx_Rr2Pcm_SetComplex(const Rr2Pcm *stage, HarmRecord *r) {
  // Phase 0 keeps the amplitude exact (the circle's 1 is 32767).
  if ((r->s32Phase & stage->sin.mask) == 0) {
    r->s32Re = r->s32Amp;
    r->s32Im = 0;
    return;
  }
  TAMR_S32 sine = 0, cosine = 0;
  tts_kx_SinTableLookup(&stage->sin, r->s32Phase, &sine, &cosine);
  // Q15 product with half a unit added for rounding, in 64 bits because amplitude times cosine can
  // exceed 32.
  r->s32Re = (TAMR_S32)(((int64_t)r->s32Amp * cosine + 16384) >> 15);
  r->s32Im = (TAMR_S32)(((int64_t)r->s32Amp * sine + 16384) >> 15);
}

void tts_kx_FindBestRationalFactor(TAMR_S32 p, TAMR_S32 c, TAMR_S32 *first, TAMR_S32 *second) {
  *first = *second = 1;
  if (p <= 0) return;
  int64_t best = -1;
  for (const auto &f : kFactors) {
    const int64_t pf = (int64_t)p * f[0], cs = (int64_t)c * f[1];
    const int64_t d = pf > cs ? pf - cs : cs - pf;
    // The distance relative to the scaled previous pitch, rounded. For p = 200 and c = 100 the
    // pair (1, 1) scores 1024 and (1, 2) scores 0. The strict comparison keeps the earlier pair on
    // a tie, so (1, 1) is preferred.
    const int64_t mismatch = (d * 4096 + pf) / (2 * pf);
    if (best < 0 || mismatch < best) {
      best = mismatch;
      *first = f[0];
      *second = f[1];
    }
  }
}

void tts_kx_ComparePitches(Rr2Pcm *stage) {
  Rr2PcmPrev &prev = stage->prev;
  if (!stage->s32Voiced || !prev.s32Voiced) {
    // Factors of 1 keep the division by the second factor valid in ProcessPhases.
    prev.s32RatFirst = stage->s32RatSecond = 1;
    stage->s32Delta = 0;
    return;
  }
  TAMR_S32 first = 1, second = 1;
  const int64_t p = prev.s32NormF0, c = stage->s32NormF0;
  tts_kx_FindBestRationalFactor((TAMR_S32)p, (TAMR_S32)c, &first, &second);
  prev.s32RatFirst = first;
  stage->s32RatSecond = second;
  const int64_t a = tts_kx_Rr2Pcm_Geometry(stage, prev.s32Config)->s32PhaseConstant;
  // The first term is half the divisor and rounds the quotient. The mask below drops whole cycles,
  // as 65536 is one cycle.
  const int64_t delta = ((int64_t)second * 512 + a * (p * first + c * second)) / ((int64_t)second * 1024);
  stage->s32Delta = (TAMR_S32)(delta & 0xFFFF);
}

TAMR_S32 tts_kx_findPhaseAlignment(Rr2Pcm *stage) {
  const Rr2PcmSettings &s = *stage->pSettings;
  Rr2PcmPrev &prev = stage->prev;
  const Rr2PcmConfig &g = *tts_kx_Rr2Pcm_Geometry(stage, stage->s32Config);
  const HarmList &list = stage->cur;
  // 1. Cutoff on the frame's grid.
  int64_t cutoff =
      stage->sBase.s32AlignCutoff > prev.s32AlignCutoff ? stage->sBase.s32AlignCutoff : prev.s32AlignCutoff;
  // The cutoffs are in bins of the settings' FFT: bin 20 of 512 points becomes bin 10 on a grid of
  // 256.
  if (stage->s32Config >= 0 && s.s32FftSize > 0) cutoff = cutoff * g.s32Fft / s.s32FftSize;
  // 2. Harmonics up to the cutoff.
  TAMR_S32 n = 0;
  for (TAMR_S32 i = 0; i < list.s32Count && n < stage->s32Capacity; ++i) {
    const HarmRecord &r = list.pRec[i];
    if (!r.s32Voiced) continue;
    // Ends the scan at the first harmonic above the cutoff, which relies on harmonics being listed
    // by rising frequency.
    if (r.s32Bin > cutoff) break;
    stage->ps32CollRe[n] = r.s32Re;
    stage->ps32CollIm[n] = r.s32Im;
    stage->ps32CollIdx[n] = i;
    ++n;
  }
  stage->s32CollCount = n;
  phase_loc_Normalise(stage->ps32CollRe, stage->ps32CollIm, n);
  // 3. Nothing to align with.
  if (!prev.s32Voiced) {
    // Stored even without an alignment, so that the next voiced frame has something to correlate
    // with.
    phase_loc_StorePrevious(stage);
    stage->bInverted = 0;
    stage->s32AlignShift = 0;
    return 0;
  }
  // 4. Cross-spectrum of the harmonics of the common fundamental.
  const TAMR_S32 first = prev.s32RatFirst, second = stage->s32RatSecond;
  TAMR_S32 *x = stage->ps32Cross;
  TAMR_S32 terms = 0;
  // Stops at the last multiple for which both frames still have a collected harmonic.
  for (TAMR_S32 m = 1; m < g.s32HalfFft && m * second <= n && m * first <= prev.s32CollCount; ++m) terms = m;
  // Smallest power of two from 32 up that holds the terms and their mirror half: 20 terms need 42
  // points and get 64.
  TAMR_S32 t = 32;
  while (t < 2 * (terms + 1)) t *= 2;
  for (TAMR_S32 i = 0; i < t + 2; ++i) x[i] = 0;
  for (TAMR_S32 m = 1; m <= terms; ++m) {
    // Harmonic m of the common fundamental is number m * second now and m * first before. With a
    // previous pitch of 200 and a current one of 100 the factors are 1 and 2, so harmonics 2, 4, 6
    // now meet 1, 2, 3 before.
    const int64_t a = stage->ps32CollRe[m * second - 1], b = stage->ps32CollIm[m * second - 1];
    const int64_t c = prev.ps32Re[m * first - 1], d = prev.ps32Im[m * first - 1];
    // The current value times the conjugate of the previous one, whose angle is the phase
    // difference between the two.
    int64_t re = (a * c + b * d) >> 15, im = (b * c - a * d) >> 15;
    if (stage->ps32Deemp != nullptr) {
      const TAMR_S32 bin = list.pRec[stage->ps32CollIdx[m * second - 1]].s32Bin;
      // Maps a bin onto the 256-entry response: the step is 1 for an FFT of 512 and 8 for one of
      // 64.
      TAMR_S32 at = bin * (256 >> (g.s32Log2Fft - 1));
      if (at > stage->s32DeempLength - 1) at = stage->s32DeempLength - 1;
      if (at < 0) at = 0;
      re = (re * stage->ps32Deemp[at]) >> 15;
      im = (im * stage->ps32Deemp[at]) >> 15;
    }
    x[2 * m] = (TAMR_S32)re;
    x[2 * m + 1] = (TAMR_S32)im;
  }
  TAMR_S32 lag = 0;
  stage->bInverted = 0;
  if (terms > 0) {
    // 5. The cross-correlation over one period of the common fundamental.
    cfsv v{t, x, 15};
    // The reordering works in the part of `ps32Cross` behind the t + 2 spectrum values.
    tts_kx_call_cfsv_changeInputSampleOrder(&v, x + t + 2);
    tts_kx_call_cfsv_rifft(&v, t);
    // 6. Extremes, first occurrence.
    TAMR_S32 gp = 0, gn = 0;
    for (TAMR_S32 i = 1; i < t; ++i) {
      if (x[i] > x[gp]) gp = i;
      if (x[i] < x[gn]) gn = i;
    }
    // 7. Polarity with hysteresis.
    const int64_t pk = x[gp], nk = x[gn], rho = s.s32PolarityRatio;
    bool invert;
    // Polarity changes only when the opposite extreme wins by a Q10 margin. With a ratio of 102
    // and a peak of 1000, a trough of -1100 gives 102400 against 112200 and nothing changes; -1200
    // gives 204800 against 122400 and inverts.
    if (!prev.bInverted)
      invert = -nk >= pk && (-nk - pk) * 1024 > rho * -nk;
    else
      invert = !(pk > -nk && (pk + nk) * 1024 > rho * pk);
    lag = invert ? gn : gp;
    if (invert) {
      stage->bInverted = 1;
      // The collected values are negated too, because they are stored as the next frame's
      // reference and must match the inverted output.
      for (TAMR_S32 i = 0; i < n; ++i) {
        stage->ps32CollRe[i] = -stage->ps32CollRe[i];
        stage->ps32CollIm[i] = -stage->ps32CollIm[i];
      }
      // Adds half a cycle. AddLinearPhase later wraps the sum and recomputes the complex values.
      for (TAMR_S32 i = 0; i < stage->cur.s32Count; ++i)
        if (stage->cur.pRec[i].s32Voiced) stage->cur.pRec[i].s32Phase += 256;
    }
  }
  // 8. The shift in 1/65536 cycle of the current fundamental.
  const TAMR_S32 sb = 16 - phase_loc_Log2(t);
  const int64_t scaled = (int64_t)lag << sb;
  int64_t shift;
  // One cycle of the common fundamental is only 1 / second of a current cycle, so the lag is
  // divided. A lag past the middle counts as negative: with t = 64, second = 2 and lag 60 the
  // result is 63488, which is -2048 modulo one cycle.
  if (second == 1)
    shift = scaled;
  else if (lag > t / 2)
    shift = ((int64_t)(second - 1) * 65536 + scaled) / second;
  else
    shift = scaled / second;
  stage->s32AlignShift = (TAMR_S32)(shift & 0xFFFF);
  // 9.
  phase_loc_StorePrevious(stage);
  return 1;
}

void tts_kx_AddLinearPhase(Rr2Pcm *stage, TAMR_S32 linPhase) {
  // Rounds 1/65536 cycle to 1/512 by adding the highest dropped bit: 320 is 2.5 steps and becomes
  // 3.
  const TAMR_S32 q = ((linPhase & 0xFFFF) >> 7) + ((linPhase >> 6) & 1);
  TAMR_S32 k = 0;
  for (TAMR_S32 i = 0; i < stage->cur.s32Count; ++i) {
    HarmRecord &r = stage->cur.pRec[i];
    if (!r.s32Voiced) continue;
    // Counts voiced records only, so the k-th harmonic turns by k times the fundamental's phase.
    ++k;
    r.s32Phase = (TAMR_S32)(((int64_t)r.s32Phase + (int64_t)k * q) & 511);
    tts_kx_Rr2Pcm_SetComplex(stage, &r);
  }
}

void tts_kx_AddRandomPhase(Rr2Pcm *stage, int all) {
  for (TAMR_S32 i = 0; i < stage->cur.s32Count; ++i) {
    HarmRecord &r = stage->cur.pRec[i];
    // In voiced frames the harmonics keep their linear phase and only noise records draw, so the
    // seed advances once per noise record.
    if (r.s32Voiced && !all) continue;
    r.s32Phase = (TAMR_S32)phase_loc_Draw(&stage->u32Seed);
    tts_kx_Rr2Pcm_SetComplex(stage, &r);
  }
}

void tts_kx_Rr2Pcm_ProcessPhases(Rr2Pcm *stage) {
  const Rr2PcmSettings &s = *stage->pSettings;
  if (!stage->s32Voiced) {
    tts_kx_ComparePitches(stage);
    tts_kx_AddRandomPhase(stage, 1);
    stage->bInverted = 0;
    // Voicing that resumes after this frame starts from linear phase 0.
    stage->s32LinPhase = stage->s32SavedShift = stage->s32AlignShift = 0;
    return;
  }
  // Must run before the alignment, which reads the two factors set here.
  tts_kx_ComparePitches(stage);
  const TAMR_S32 found = s.s32PhaseAlign ? tts_kx_findPhaseAlignment(stage) : 0;
  const int64_t d = s.s32PitchPhaseCorrection ? stage->s32Delta : 0;
  const int64_t last = stage->prev.s32LinPhase;
  int64_t lin;
  if (found) {
    lin = last + d + stage->s32AlignShift;
    stage->s32SavedShift = stage->s32AlignShift;
  } else {
    // Without an alignment the old phase is carried over through the pitch ratio. With last =
    // 10000, factors 1 and 2 and d = 300 this gives (10000 + 600) / 2 = 5300.
    lin = (last * stage->prev.s32RatFirst + d * stage->s32RatSecond) / stage->s32RatSecond;
    stage->s32SavedShift = 0;
  }
  stage->s32LinPhase = (TAMR_S32)(lin & 0xFFFF);
  tts_kx_AddLinearPhase(stage, stage->s32LinPhase);
  if (stage->cur.s32Count > stage->cur.s32Harmonics) tts_kx_AddRandomPhase(stage, 0);
  stage->s32AlignShift = 0;
}
