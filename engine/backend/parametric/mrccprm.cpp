// Defaults of the harmonic vocoder's stage settings by sample rate, and the
// application of a voice's MRCC settings block to them.
#include "backend/parametric/mrccprm.h"

#include "backend/parametric/rr2pcm.h"
#include "platform/heap.h"

namespace {

// Defaults that depend on the rate (5 ms frames).
struct RateRow {
  // Sizes are in samples; the rate is the key hlp_Rate searches for.
  TAMR_S32 rate, fft, analFft, frame;
};
constexpr RateRow kRates[] = {
    {8000, 256, 256, 40}, {11000, 256, 256, 55}, {16000, 512, 512, 80}, {22000, 512, 512, 110}};

// The history length is fixed; the window value in a block does not change it.
constexpr TAMR_S32 kSmoothWindow = 3;
constexpr TAMR_S32 kDeemphasis_Q15 = 31785;  // 0.97

// The row of a rate; 11025 and 22050 count as 11000 and 22000.
const RateRow *hlp_Rate(TAMR_S32 rate) {
  // The stored rate is then the nominal one, so bin and phase figures are computed with 11000 or
  // 22000.
  if (rate == 11025) rate = 11000;
  if (rate == 22050) rate = 22000;
  for (const RateRow &r : kRates)
    if (r.rate == rate) return &r;
  return nullptr;
}

// Zero counts as given; any negative value means the default stays.
bool hlp_Given(const TAMR_S32 *block, unsigned slot) { return block[slot] >= 0; }
TAMR_S32 hlp_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }

bool hlp_FftSize(TAMR_S32 n) { return n == 32 || n == 64 || n == 128 || n == 256 || n == 512; }

void hlp_Copy(const TAMR_S32 *block, unsigned slot, TAMR_S32 *field) {
  if (hlp_Given(block, slot)) *field = block[slot];
}

// Takes Hz times 32 and truncates: 1280, which is 40 Hz, at 16000 with 512 points is 1.28 and
// gives bin 1. The 64-bit product keeps large inputs from overflowing.
TAMR_S32 hlp_Bins(const Rr2PcmSettings &s, int64_t hz32) {
  return (TAMR_S32)(hz32 * s.s32FftSize / ((int64_t)s.s32Rate * 32));
}

// Everything that follows from rate, FFT size and frame size.
void hlp_Derive(Rr2PcmSettings *s) {
  // Must run again whenever rate, FFT or frame size changes, with rate and FFT size above 0. For
  // 16000, 512 and 80 the span is 160, the log2 is 9 and a bin is 1000, or 31.25 Hz.
  s->s32WindowSpan = 2 * s->s32FrameSize;
  s->s32HalfFft = s->s32FftSize / 2;
  s->s32Log2Fft = 0;
  while ((1 << (s->s32Log2Fft + 1)) <= s->s32FftSize) ++s->s32Log2Fft;
  // A block may give a frame size of 0; a span of 1 then keeps the next division defined.
  const int64_t span = s->s32WindowSpan > 0 ? s->s32WindowSpan : 1;
  // Adding half the divisor rounds to nearest: 512 points over a span of 160 is exactly 5.5 and
  // gives 6.
  s->s32KernelClass = (TAMR_S32)(((int64_t)s->s32FftSize * 440 + span * 128) / (span * 256));
  s->s32Hz32PerBin = (TAMR_S32)((int64_t)s->s32Rate * 32 / s->s32FftSize);
  s->s32BinsPerHz32_Q20 = (TAMR_S32)(((int64_t)s->s32FftSize << 20) / ((int64_t)s->s32Rate * 32));
  s->s32PhaseConstant =
      (TAMR_S32)(((int64_t)s->s32Rate + (int64_t)s->s32FrameSize * 860160) / (2 * (int64_t)s->s32Rate));
  // The three guards go back to 100, 40 and 300 Hz on each call, so a block's own guard values
  // have to be applied after the last one.
  s->s32NyquistGuardBins = hlp_Bins(*s, 3200);
  s->s32DcGuardVoicedBins = hlp_Bins(*s, 1280);
  s->s32DcGuardUnvoicedBins = hlp_Bins(*s, 9600);
  s->s32NoiseThresholdNorm = (TAMR_S32)((int64_t)s->s32NoiseThresholdHz * 2048 / s->s32Rate);
}

// A smoothing history of three zeroed frames for the buzz reduction.
bool hlp_SmoothHistory(RsrcRecord *rsrc, Rr2PcmSettings *s) {
  // The old history goes first, so installing a second time does not leak. With the window at 0
  // before the allocation, a failure leaves the settings marked as having no history.
  tts_kx_heap_Free(rsrc->pHeap, s->ps32SmoothHistory);
  s->s32SmoothWindow = s->s32SmoothFilled = s->s32SmoothNext = 0;
  s->ps32SmoothHistory = tts_kx_heap_New<TAMR_S32>(rsrc->pHeap, kSmoothWindow);
  if (s->ps32SmoothHistory == nullptr) return false;
  s->s32SmoothWindow = kSmoothWindow;
  return true;
}

}  // namespace

void *tts_kx_Mrcc2Rr_CreateStage(RsrcRecord *rsrc, const TAMR_S32 *block) {
  // A rate slot of -1 matches no row, so a block without a rate yields no stage.
  const RateRow *r = block != nullptr ? hlp_Rate(block[MRCC_SAMPLE_RATE]) : nullptr;
  if (r == nullptr || rsrc == nullptr) return nullptr;
  // The initialiser below is positional and must follow the field order of Mrcc2RrSettings. Its
  // four 32768 values are 1.0 in Q15, for the two lifters, the power factor and the unvoiced
  // attenuation.
  Mrcc2RrSettings *s = tts_kx_heap_New<Mrcc2RrSettings>(rsrc->pHeap);
  if (s == nullptr) return nullptr;
  *s = Mrcc2RrSettings{r->rate, -1, r->fft, r->fft / 2 + 1, 1, 1, 1, 32768, 32768, 32768, 32768, 1, 24, 1};
  return s;
}

void *tts_kx_Rr2Pcm_CreateStage(RsrcRecord *rsrc, const TAMR_S32 *block) {
  const RateRow *r = block != nullptr ? hlp_Rate(block[MRCC_SAMPLE_RATE]) : nullptr;
  if (r == nullptr || rsrc == nullptr) return nullptr;
  // Fields set neither here nor by tts_kx_Rr2Pcm_initProcessMvf keep what tts_kx_heap_New left in
  // them.
  Rr2PcmSettings *s = tts_kx_heap_New<Rr2PcmSettings>(rsrc->pHeap);
  if (s == nullptr) return nullptr;
  s->s32Rate = r->rate;
  s->s32FftSize = r->fft;
  s->s32AnalFftSize = r->analFft;
  s->s32FrameSize = r->frame;
  s->s32MinFftSize = hlp_Min(256, r->fft);
  // Half the FFT size is the bound for 256 points, giving 128; with 512 points the cap of 220
  // applies.
  s->s32MaxFrameSize = hlp_Min(220, r->fft / 2);
  s->s32MinFrameSize = hlp_Min(27, r->frame);
  s->s32FrameIncNum = 10;
  s->s32FrameDecNum = 20;
  s->s32PhaseAlign = s->s32PitchPhaseCorrection = 1;
  s->s32AlignCutoffHz = 4000;
  s->s32PolarityRatio = 10;
  s->s32FreqNoise = s->s32FreqNoiseFromMvf = 1;
  // Q10 values, where 1024 is 1.0: 819 is about 0.8, and 409 further down about 0.4.
  s->s32FreqNoiseLo_Q10 = 819;
  s->s32FreqNoiseHi_Q10 = 1024;
  s->s32AuxNoise = s->s32AuxUniform = s->s32AuxFromMvf = 1;
  // Stored as Hz times 32, so these are 150 and 50 Hz.
  s->s32AuxResLo_Hz32 = 4800;
  s->s32AuxResHi_Hz32 = 1600;
  s->s32MixHarmLo_Q10 = 819;
  s->s32MixHarmHi_Q10 = 409;
  s->s32AuxAttenuateLo_Q10 = s->s32AuxAttenuateHi_Q10 = 1024;
  s->s32NoiseThresholdHz = 4200;
  s->s32FixOla = 1;
  s->s32Log2 = 1;
  tts_kx_Rr2Pcm_initProcessMvf(s);
  s->s32EnMean = block[MRCC_EN_MEAN];  // copied even when not given
  const TAMR_S32 frame = block[MRCC_FRAME_SIZE_MRCC];
  if (frame >= 0 && frame != r->frame) {
    s->s32FrameSize = frame;
    s->s32MaxFrameSize = hlp_Min(s->s32FftSize, s->s32MaxFrameSize);
    // A frame that differs from the row's gets its own lower bound: 120 samples give 30.
    // tts_kx_PRMBLK_ReadParameters later caps this bound at the row's frame size.
    s->s32MinFrameSize = frame / 4;
  }
  // Comes last because it reads the frame size and noise threshold set above.
  hlp_Derive(s);
  return s;
}

void tts_kx_Mrcc2Rr_DestroyStage(RsrcRecord *rsrc, void *stage) {
  if (rsrc != nullptr) tts_kx_heap_Free(rsrc->pHeap, stage);
}

void tts_kx_Rr2Pcm_DestroyStage(RsrcRecord *rsrc, void *stage) {
  if (rsrc == nullptr || stage == nullptr) return;
  // The history is reachable only through the stage, so it has to be freed first.
  tts_kx_heap_Free(rsrc->pHeap, static_cast<Rr2PcmSettings *>(stage)->ps32SmoothHistory);
  tts_kx_heap_Free(rsrc->pHeap, stage);
}

TAMR_S32 tts_kx_PRMBLK_CreateFromMRCC_Param(RsrcRecord *rsrc, TAMR_S32 count, void **stages,
                                            const PrmblkCreateFn *create, const PrmblkSetFn *set,
                                            const PrmblkValidateFn *validate, const TAMR_S32 *block,
                                            int tolerate) {
  (void)set;
  // Clearing the slots first lets a caller clean up after a result of 4, since stages not made are
  // null.
  for (TAMR_S32 i = 0; i < count; ++i) stages[i] = nullptr;
  for (TAMR_S32 i = 0; i < count; ++i)
    if ((stages[i] = create[i](rsrc, block)) == nullptr) return 4;
  // A failed read does not stop the validators; its code is returned if none of them fails.
  const TAMR_S32 result = tts_kx_PRMBLK_ReadParameters(rsrc, stages, count, block);
  if (validate == nullptr) return result;
  TAMR_S32 failed = 0;
  for (TAMR_S32 i = 0; i < count; ++i) {
    if (validate[i] == nullptr || validate[i](stages[i], block) == 0) continue;
    // Without tolerate the first failure ends the run. With it the remaining validators still run,
    // but the result is 3 either way.
    if (!tolerate) return 3;
    failed = 3;
  }
  return failed != 0 ? failed : result;
}

TAMR_S32 tts_kx_PRMBLK_ReadParameters(RsrcRecord *rsrc, void **stages, TAMR_S32 count, const TAMR_S32 *b) {
  // Checked before the casts, which rely on the order Mrcc2Rr, then Rr2Pcm. An error return
  // further down leaves the settings partly changed.
  if (count != 2) return 3;
  Mrcc2RrSettings *m = static_cast<Mrcc2RrSettings *>(stages[0]);
  Rr2PcmSettings *p = static_cast<Rr2PcmSettings *>(stages[1]);
  // The cepstral stage.
  const RateRow *r = nullptr;
  if (hlp_Given(b, MRCC_SAMPLE_RATE)) {
    if ((r = hlp_Rate(b[MRCC_SAMPLE_RATE])) == nullptr) return 1;
    m->s32Rate = r->rate;
    // A size already chosen is kept, and the bin count follows whichever size holds.
    if (m->s32FftSize <= 0) m->s32FftSize = r->fft;
    m->s32Bins = m->s32FftSize / 2 + 1;
  }
  if (hlp_Given(b, MRCC_FFT_SIZE)) {
    // Zero asks for the rate's default size. This slot changes the cepstral stage alone.
    const TAMR_S32 n = b[MRCC_FFT_SIZE] > 0 ? b[MRCC_FFT_SIZE] : hlp_Rate(m->s32Rate)->fft;
    if (!hlp_FftSize(n)) return 1;
    m->s32FftSize = n;
    m->s32Bins = n / 2 + 1;
  }
  hlp_Copy(b, MRCC_AMPPAR_SIZE, &m->s32CoefCount);
  hlp_Copy(b, MRCC_AMPPAR_BITS, &m->s32CoefBits);
  hlp_Copy(b, MRCC_PHSPAR_USE, &m->s32PhaseMode);
  hlp_Copy(b, MRCC_AMPPAR_USE, &m->s32AmpMode);
  hlp_Copy(b, MRCC_AMPPAR_ENERGY, &m->s32EnergyMode);
  hlp_Copy(b, MRCC_USE_LOG2, &m->s32Log2);
  hlp_Copy(b, MRCC_AMPPAR_ENHANCE_ALPHA, &m->s32LifterVoiced_Q15);
  hlp_Copy(b, MRCC_AMPPAR_ENHANCE_ALPHA_UNVOICED, &m->s32LifterUnvoiced_Q15);
  hlp_Copy(b, MRCC_AMPPAR_ENHANCE_POWSPC, &m->s32PowerFactor_Q15);
  hlp_Copy(b, MRCC_AMPPAR_ATTENUATE_UV, &m->s32AttenuateUv_Q15);
  hlp_Copy(b, MRCC_SPCPAR_FREQWARP, &m->s32Warping);
  // The synthesis stage: the rate's row resets the frame to 5 ms; the FFT
  // size chosen at creation stays.
  if (r != nullptr) {
    p->s32Rate = r->rate;
    p->s32AnalFftSize = r->analFft;
    p->s32FrameSize = r->frame;
    p->s32MaxFrameSize = hlp_Min(p->s32MaxFrameSize, p->s32FftSize / 2);
    p->s32MinFrameSize = hlp_Min(p->s32MinFrameSize, r->frame);
    p->s32MinFftSize = hlp_Min(p->s32MinFftSize, p->s32FftSize);
    hlp_Derive(p);
  }
  // The row above has just reset the frame size, so the block's value is applied again and the
  // derived fields are computed anew.
  if (hlp_Given(b, MRCC_FRAME_SIZE_MRCC)) {
    p->s32FrameSize = b[MRCC_FRAME_SIZE_MRCC];
    hlp_Derive(p);
  }
  hlp_Copy(b, MRCC_ANAL_FFT_SIZE, &p->s32AnalFftSize);
  hlp_Copy(b, MRCC_SYN_PHS_EXTRAP_USE, &p->s32PhaseExtrapolation);
  if (hlp_Given(b, MRCC_SYN_DEBUZZ_PROCESS_MVF)) {
    p->s32Debuzz = b[MRCC_SYN_DEBUZZ_PROCESS_MVF];
    // An existing history is kept. Switching this on without one allocates it, which is where the
    // no-memory result can arise.
    if (p->s32Debuzz != 0 && p->s32SmoothWindow == 0 && !hlp_SmoothHistory(rsrc, p)) return 2;
  }
  hlp_Copy(b, MRCC_SYN_FREQNOISE_USE, &p->s32FreqNoise);
  hlp_Copy(b, MRCC_SYN_AUXNOISE_USE, &p->s32AuxNoise);
  hlp_Copy(b, MRCC_SYN_AUXNOISE_UNIFORM, &p->s32AuxUniform);
  hlp_Copy(b, MRCC_SYN_FREQNOISE_MVF_USE, &p->s32FreqNoiseFromMvf);
  hlp_Copy(b, MRCC_SYN_AUXNOISE_MVF_USE, &p->s32AuxFromMvf);
  // Hz and 1/32 steps are kept in Hz·32 and Q10.
  if (hlp_Given(b, MRCC_SYN_AUXNOISE_RES_LO)) p->s32AuxResLo_Hz32 = b[MRCC_SYN_AUXNOISE_RES_LO] * 32;
  if (hlp_Given(b, MRCC_SYN_AUXNOISE_RES_HI)) p->s32AuxResHi_Hz32 = b[MRCC_SYN_AUXNOISE_RES_HI] * 32;
  // 32 steps make 1.0, so a slot value of 16 becomes 512, or 0.5.
  if (hlp_Given(b, MRCC_SYN_AUXNOISE_MIXHARM_LO)) p->s32MixHarmLo_Q10 = b[MRCC_SYN_AUXNOISE_MIXHARM_LO] * 32;
  if (hlp_Given(b, MRCC_SYN_AUXNOISE_MIXHARM_HI)) p->s32MixHarmHi_Q10 = b[MRCC_SYN_AUXNOISE_MIXHARM_HI] * 32;
  if (hlp_Given(b, MRCC_SYN_AUXNOISE_ATTENUATE))
    p->s32AuxAttenuateLo_Q10 = p->s32AuxAttenuateHi_Q10 = b[MRCC_SYN_AUXNOISE_ATTENUATE];
  // The separate low and high values come after the common one so that they override it. They are
  // already in Q10 and are not multiplied.
  hlp_Copy(b, MRCC_SYN_AUXNOISE_ATTENUATE_LO, &p->s32AuxAttenuateLo_Q10);
  hlp_Copy(b, MRCC_SYN_AUXNOISE_ATTENUATE_HI, &p->s32AuxAttenuateHi_Q10);
  hlp_Copy(b, MRCC_SYN_FREQNOISE_LO, &p->s32FreqNoiseLo_Q10);
  hlp_Copy(b, MRCC_SYN_FREQNOISE_HI, &p->s32FreqNoiseHi_Q10);
  if (hlp_Given(b, MRCC_SYN_NOISE_FREQ_TH)) {
    p->s32NoiseThresholdHz = b[MRCC_SYN_NOISE_FREQ_TH];
    // Repeated here because hlp_Derive ran with the earlier threshold: 4000 Hz at 16000 gives 512.
    p->s32NoiseThresholdNorm = (TAMR_S32)((int64_t)p->s32NoiseThresholdHz * 2048 / p->s32Rate);
  }
  if (hlp_Given(b, MRCC_SYN_APPLY_DEEMP)) {
    p->s32Deemphasis = b[MRCC_SYN_APPLY_DEEMP];
    // Switching the filter off also clears its coefficient, so the two fields agree.
    p->s32DeemphasisCoef_Q15 = p->s32Deemphasis != 0 ? kDeemphasis_Q15 : 0;
  }
  hlp_Copy(b, MRCC_SYN_HI_RES_ALIGN, &p->s32HiResAlign);
  hlp_Copy(b, MRCC_SYN_FAST_AUX_HARM, &p->s32FastAuxHarm);
  // The same slot also feeds the cepstral stage, which keeps both stages on one logarithm setting.
  hlp_Copy(b, MRCC_USE_LOG2, &p->s32Log2);
  hlp_Copy(b, MRCC_SYN_FIX_OLA, &p->s32FixOla);
  if (hlp_Given(b, MRCC_SYN_DC_GUARD_VOICED))
    p->s32DcGuardVoicedBins = hlp_Bins(*p, b[MRCC_SYN_DC_GUARD_VOICED]);
  if (hlp_Given(b, MRCC_SYN_DC_GUARD_UNVOICED))
    p->s32DcGuardUnvoicedBins = hlp_Bins(*p, b[MRCC_SYN_DC_GUARD_UNVOICED]);
  // Like the two guards above, the slot holds Hz times 32 and replaces the default from
  // hlp_Derive, so it must stay below both calls. Zero gives no guard bins.
  if (hlp_Given(b, MRCC_SYN_NYQUIST_GUARD)) p->s32NyquistGuardBins = hlp_Bins(*p, b[MRCC_SYN_NYQUIST_GUARD]);
  hlp_Copy(b, MRCC_SYN_ALIGN_CUTOFF_FREQ, &p->s32AlignCutoffHz);
  hlp_Copy(b, MRCC_SYN_SKIP_WEAK_HARM_RATIO, &p->s32SkipWeakRatio_Q15);
  // Any smoothing window given installs the history of three frames.
  if (hlp_Given(b, MRCC_SYN_DEBUZZ_SMOOTH_WIN) && !hlp_SmoothHistory(rsrc, p)) return 2;
  hlp_Copy(b, MRCC_SYN_DEBUZZ_LOW_EN_THR, &p->s32DebuzzLowEnThreshold_Q10);
  hlp_Copy(b, MRCC_SYN_DEBUZZ_RATIO_EN_THR, &p->s32DebuzzRatioThreshold_Q10);
  hlp_Copy(b, MRCC_SYN_DEBUZZ_LOW_EN_MVF_THR, &p->s32DebuzzLowEnMvfHz);
  hlp_Copy(b, MRCC_SYN_DEBUZZ_BY_LOW_EN, &p->s32DebuzzByLowEn);
  hlp_Copy(b, MRCC_SYN_DEBUZZ_BY_RATIO_EN, &p->s32DebuzzByRatio);
  // Applied last, so these limits replace the ones capped by the FFT size and the rate's row, and
  // are not capped again.
  hlp_Copy(b, MRCC_MAX_FRAME_SIZE, &p->s32MaxFrameSize);
  hlp_Copy(b, MRCC_MIN_FRAME_SIZE, &p->s32MinFrameSize);
  hlp_Copy(b, MRCC_MIN_FFT_SIZE, &p->s32MinFftSize);
  hlp_Copy(b, MRCC_FRAME_SIZE_INC_NUM, &p->s32FrameIncNum);
  hlp_Copy(b, MRCC_FRAME_SIZE_DEC_NUM, &p->s32FrameDecNum);
  return 0;
}

void *tts_kx_PRMBLK_StageSettings(RsrcRecord *rsrc, const TAMR_S32 *block, TAMR_S32 which) {
  // Both stages are built even though one is wanted, because tts_kx_PRMBLK_ReadParameters accepts
  // nothing but the pair. The index must be 0 or 1.
  void *stages[2] = {};
  const PrmblkCreateFn create[2] = {&tts_kx_Mrcc2Rr_CreateStage, &tts_kx_Rr2Pcm_CreateStage};
  const TAMR_S32 result = tts_kx_PRMBLK_CreateFromMRCC_Param(rsrc, 2, stages, create, nullptr, nullptr, block, 1);
  // After a failure nothing is kept, so the two checks below destroy whatever was created. A stage
  // that was never made is null, equals kept and is skipped.
  void *kept = result == 0 ? stages[which] : nullptr;
  if (kept != stages[0]) tts_kx_Mrcc2Rr_DestroyStage(rsrc, stages[0]);
  if (kept != stages[1]) tts_kx_Rr2Pcm_DestroyStage(rsrc, stages[1]);
  return kept;
}
