// Settings of the harmonic vocoder's two stages, `Mrcc2Rr` (cepstra to
// harmonic amplitudes and phases) and `Rr2Pcm` (harmonics to PCM): their
// defaults by sample rate, and the module PRMBLK that creates the stages
// and applies a voice's MRCC settings block (75 slots, -1 = not given; the
// slots and their keys are listed with the voice record).
#ifndef KX_BACKEND_PARAMETRIC_MRCCPRM_H
#define KX_BACKEND_PARAMETRIC_MRCCPRM_H

#include "kx_tts.h"
#include "platform/rsrc.h"

// Slots of the MRCC settings block.
enum : unsigned {
  MRCC_FFTSZ = 0,
  MRCC_EN_MEAN = 1,
  MRCC_SAMPLE_RATE = 4,
  MRCC_AMPPAR_ENERGY = 5,
  MRCC_AMPPAR_SIZE = 6,
  MRCC_SPCPAR_FREQWARP = 7,
  MRCC_AMPPAR_ENHANCE_ALPHA = 8,
  MRCC_AMPPAR_ENHANCE_ALPHA_UNVOICED = 9,
  MRCC_FRAME_SIZE_MRCC = 10,
  MRCC_SYN_PHS_EXTRAP_USE = 11,
  MRCC_SYN_NOISE_FREQ_TH = 12,
  MRCC_SYN_FREQNOISE_USE = 13,
  MRCC_SYN_FREQNOISE_MVF_USE = 14,
  MRCC_SYN_FREQNOISE_LO = 15,
  MRCC_SYN_FREQNOISE_HI = 16,
  MRCC_SYN_AUXNOISE_UNIFORM = 17,
  MRCC_SYN_AUXNOISE_USE = 18,
  MRCC_SYN_AUXNOISE_MVF_USE = 19,
  MRCC_SYN_AUXNOISE_MIXHARM_LO = 20,
  MRCC_SYN_AUXNOISE_MIXHARM_HI = 21,
  MRCC_SYN_AUXNOISE_RES_LO = 22,
  MRCC_SYN_AUXNOISE_RES_HI = 23,
  MRCC_SYN_ALIGN_CUTOFF_FREQ = 24,
  MRCC_SYN_DEBUZZ_PROCESS_MVF = 25,
  MRCC_AMPPAR_ATTENUATE_UV = 26,
  MRCC_SYN_SKIP_WEAK_HARM_RATIO = 27,
  MRCC_SYN_DEBUZZ_SMOOTH_WIN = 33,
  MRCC_SYN_DEBUZZ_LOW_EN_THR = 34,
  MRCC_SYN_DEBUZZ_RATIO_EN_THR = 35,
  MRCC_SYN_DEBUZZ_LOW_EN_MVF_THR = 36,
  MRCC_SYN_DEBUZZ_BY_LOW_EN = 37,
  MRCC_SYN_DEBUZZ_BY_RATIO_EN = 38,
  MRCC_AMPPAR_BITS = 43,
  MRCC_PHSPAR_USE = 44,
  MRCC_AMPPAR_USE = 45,
  MRCC_USE_LOG2 = 46,
  MRCC_AMPPAR_ENHANCE_POWSPC = 47,
  MRCC_SYN_AUXNOISE_ATTENUATE = 48,
  MRCC_SYN_AUXNOISE_ATTENUATE_LO = 49,
  MRCC_SYN_AUXNOISE_ATTENUATE_HI = 50,
  MRCC_SYN_APPLY_DEEMP = 51,
  MRCC_SYN_HI_RES_ALIGN = 52,
  MRCC_SYN_FAST_AUX_HARM = 53,
  MRCC_SYN_FIX_OLA = 54,
  MRCC_SYN_DC_GUARD_VOICED = 55,
  MRCC_SYN_DC_GUARD_UNVOICED = 56,
  MRCC_SYN_NYQUIST_GUARD = 57,
  MRCC_MAX_FRAME_SIZE = 67,
  MRCC_MIN_FRAME_SIZE = 68,
  MRCC_MIN_FFT_SIZE = 69,
  MRCC_FRAME_SIZE_INC_NUM = 70,
  MRCC_FRAME_SIZE_DEC_NUM = 71,
  MRCC_ANAL_FFT_SIZE = 72,
  MRCC_FFT_SIZE = 73,
  MRCC_SLOTS = 75,
};

struct Mrcc2RrSettings {
  TAMR_S32 s32Rate;       // 8000, 11000, 16000 or 22000
  TAMR_S32 s32CoefCount;  // -1 until given
  TAMR_S32 s32FftSize;
  TAMR_S32 s32Bins;  // FFT / 2 + 1
  TAMR_S32 s32PhaseMode;
  TAMR_S32 s32AmpMode;
  TAMR_S32 s32EnergyMode;
  TAMR_S32 s32LifterVoiced_Q15;
  TAMR_S32 s32LifterUnvoiced_Q15;
  TAMR_S32 s32PowerFactor_Q15;
  TAMR_S32 s32AttenuateUv_Q15;
  TAMR_S32 s32Warping;
  TAMR_S32 s32CoefBits;
  TAMR_S32 s32Log2;
};

struct Rr2PcmSettings {
  TAMR_S32 s32Rate, s32FftSize, s32AnalFftSize, s32FrameSize;
  TAMR_S32 s32MinFftSize, s32MaxFrameSize, s32MinFrameSize, s32FrameIncNum, s32FrameDecNum;
  TAMR_S32 s32PhaseAlign, s32PitchPhaseCorrection, s32AlignCutoffHz, s32PolarityRatio;
  TAMR_S32 s32FreqNoise, s32FreqNoiseFromMvf, s32FreqNoiseLo_Q10, s32FreqNoiseHi_Q10;
  TAMR_S32 s32AuxNoise, s32AuxUniform, s32AuxFromMvf;
  TAMR_S32 s32AuxResLo_Hz32, s32AuxResHi_Hz32;
  TAMR_S32 s32MixHarmLo_Q10, s32MixHarmHi_Q10;
  TAMR_S32 s32AuxAttenuateLo_Q10, s32AuxAttenuateHi_Q10;
  TAMR_S32 s32NoiseThresholdHz, s32NoiseThresholdNorm;  // norm: threshold · 2048 / rate
  TAMR_S32 s32NyquistGuardBins, s32DcGuardVoicedBins, s32DcGuardUnvoicedBins;
  TAMR_S32 s32Deemphasis, s32DeemphasisCoef_Q15;
  TAMR_S32 s32FixOla, s32SkipWeakRatio_Q15, s32Log2, s32PhaseExtrapolation, s32HiResAlign, s32FastAuxHarm;
  // Buzz reduction.
  TAMR_S32 s32Debuzz;
  TAMR_S32 s32DebuzzMvfLowHz, s32DebuzzMvfHighHz, s32DebuzzLowEnMvfHz, s32DebuzzFadeHz;
  TAMR_S32 s32DebuzzRatioThreshold_Q10, s32DebuzzLowEnThreshold_Q10, s32DebuzzRatioCeiling;
  TAMR_S32 s32DebuzzByLowEn, s32DebuzzByRatio;
  TAMR_S32 s32SmoothWindow;     // 0: no smoothing history
  TAMR_S32 *ps32SmoothHistory;  // owned, s32SmoothWindow entries
  TAMR_S32 s32SmoothFilled, s32SmoothNext;  // ratios stored so far; the ring's next slot
  TAMR_S32 s32EnMean;
  // Derived from rate, FFT and frame.
  TAMR_S32 s32WindowSpan, s32HalfFft, s32Log2Fft, s32KernelClass, s32Hz32PerBin, s32BinsPerHz32_Q20,
      s32PhaseConstant;
};

// Stage constructors (settings at their defaults for the block's rate; null
// for a missing or unsupported rate or without memory) and destructors.
void *tts_kx_Mrcc2Rr_CreateStage(RsrcRecord *rsrc, const TAMR_S32 *block);
void *tts_kx_Rr2Pcm_CreateStage(RsrcRecord *rsrc, const TAMR_S32 *block);
void tts_kx_Mrcc2Rr_DestroyStage(RsrcRecord *rsrc, void *stage);
void tts_kx_Rr2Pcm_DestroyStage(RsrcRecord *rsrc, void *stage);

typedef void *(*PrmblkCreateFn)(RsrcRecord *rsrc, const TAMR_S32 *block);
typedef TAMR_S32 (*PrmblkSetFn)(void *stage, const TAMR_S32 *block);
typedef TAMR_S32 (*PrmblkValidateFn)(void *stage, const TAMR_S32 *block);

// Creates the stages in order, then applies the block. 4 when a constructor
// gives no stage (the stages made so far stay in `stages` for the caller);
// 3 when a validator fails; else ReadParameters' result.
TAMR_S32 tts_kx_PRMBLK_CreateFromMRCC_Param(RsrcRecord *rsrc, TAMR_S32 count, void **stages,
                                            const PrmblkCreateFn *create, const PrmblkSetFn *set,
                                            const PrmblkValidateFn *validate, const TAMR_S32 *block,
                                            int tolerate);
// 0; 1 unsupported rate or FFT size; 2 no memory; 3 a stage count other
// than 2 (stages[0] Mrcc2Rr, stages[1] Rr2Pcm).
TAMR_S32 tts_kx_PRMBLK_ReadParameters(RsrcRecord *rsrc, void **stages, TAMR_S32 count, const TAMR_S32 *block);
// The settings of one stage (0 Mrcc2Rr, 1 Rr2Pcm) with the whole block
// applied; null for a block that fails or without memory. The caller frees
// it with that stage's destructor.
void *tts_kx_PRMBLK_StageSettings(RsrcRecord *rsrc, const TAMR_S32 *block, TAMR_S32 which);

#endif
