// First stage of the harmonic vocoder, `Mrcc2Rr`: one frame of mel-warped
// cepstral coefficients (`MrccInput`) becomes Q12 log2 amplitudes and
// minimum phases at the frame's harmonics, or at every FFT bin of an
// unvoiced frame (`RrInput`). The envelope is summed on the mel axis: each
// linear frequency goes through the rate's mel grid first.
#ifndef KX_BACKEND_PARAMETRIC_MRCC2RR_H
#define KX_BACKEND_PARAMETRIC_MRCC2RR_H

#include "backend/parametric/mrccfxp.h"
#include "backend/parametric/mrccprm.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// One frame's input; the driver fills it before every frame.
struct MrccInput {
  RsrcRecord *rsrc;
  TAMR_S32 *ps32Coefs;  // energy terms, then cepstral terms; AMPPAR_BITS fraction bits
  TAMR_S32 s32Count;    // the frame's coefficient count
  TAMR_S32 s32Capacity;  // allocated length of the array
  TAMR_S32 s32F0;       // Hz·128, 0 = unvoiced; with the period flag: period in ms, Q10
  TAMR_S32 s32PeriodFlag;
  TAMR_S32 s32MaxVoicedHz;
  TAMR_S32 s32RateFactor_Q10;
  TAMR_S32 s32Gain_Q15;
  TAMR_S32 s32FramesToEdge;
  TAMR_S32 s32PhaseOnly;
  int bOwnsArray;
};

// The stage's output. Arrays belong to the record (AllocateData).
struct RrInput {
  RsrcRecord *rsrc;
  TAMR_S32 s32AmpsPresent;
  TAMR_S32 s32PhasesPresent;
  TAMR_S32 s32Evaluated;
  TAMR_S32 *ps32LogAmps;  // Q12
  TAMR_S32 *ps32Phases;   // 1/512 cycle
  TAMR_S32 s32Count;      // harmonics including the 0 Hz term, or bins
  TAMR_S32 s32F0, s32F0Copy;
  TAMR_S32 s32PeriodFlag;
  TAMR_S32 s32MaxVoicedHz;
  TAMR_S32 s32EnergyTarget;  // -1: none
  TAMR_S32 s32PhaseCapacity, s32AmpCapacity;
  TAMR_S32 s32FramesToEdge;
  TAMR_S32 s32RateFactor_Q10;
};

// The cepstral evaluator.
struct Mrcc {
  RsrcRecord *rsrc;
  TAMR_S32 s32CoefCount, s32CepCount;
  TAMR_S32 s32LastEnergy;  // -1, 0 or 1
  TAMR_S32 s32EnergyMode;
  TAMR_S32 s32LifterVoiced_Q15, s32LifterUnvoiced_Q15, s32PowerFactor_Q15, s32AttenuateUv_Q15;
  TAMR_S32 s32EdgeRamp;        // 5 frames
  TAMR_S32 s32Attenuation_Q15;  // in force for the frame
  TAMR_S32 s32FramesToEdge;
  TAMR_S32 s32Bins, s32FftSize, s32Log2Fft;
  TAMR_S32 s32Rate;
  TAMR_S32 s32Warping;
  TAMR_S32 s32MaxFrequency;
  TAMR_S32 *ps32Coefs;  // s32CoefCapacity values
  TAMR_S32 s32CoefCapacity;
  TAMR_S32 *ps32Freqs, *ps32Warped, *ps32WarpedBins, *ps32BinGrid;  // s32Bins each
  TAMR_S32 *ps32Work, *ps32Pairs;                                   // FFT + 2 each
  TAMR_S32 s32FreqCount, s32WarpedCount;
  TAMR_S32 s32Exponent;  // up minus down shifts of the cepstral terms
  TAMR_S32 s32CoefBits;
  const MelTable *pMel;
  const SinTable *pSin;
};

struct Mrcc2RrTables {
  SinTable sin;
  MelTable mel;
};

struct Mrcc2Rr {
  RsrcRecord *rsrc;
  Mrcc2RrSettings *pSettings;
  Mrcc2RrTables *pTables;
  Mrcc *pMrcc;
};

// 0 or a failure: 1 configuration (no amplitude mode, coefficient count
// mismatch, energy mode 0 or 2), 2 no memory, 5 a count other than
// AMPPAR_SIZE, 6 no coefficients.
TAMR_S32 tts_kx_Mrcc2Rr_ProcessFrame(Mrcc2Rr *stage, const MrccInput *in, RrInput *out);
// Creates the three records with the block's settings (defaults at 16000 Hz
// without a block) and, unless deferred, initialises them.
TAMR_S32 tts_kx_Mrcc2Rr_Init(RsrcRecord *rsrc, const TAMR_S32 *block, Mrcc2Rr *stage, int defer);
Mrcc2Rr *tts_kx_Mrcc2Rr_AllocateAndInit(RsrcRecord *rsrc, const TAMR_S32 *block, int defer);
// Takes the given settings (or keeps the stage's own) and sets up tables
// and evaluator: 0, 1 phase and amplitude modes both 0, 2 no memory, 8
// AMPPAR_SIZE not positive.
TAMR_S32 tts_kx_Mrcc2Rr_InitByProps(const Mrcc2RrSettings *settings, Mrcc2Rr *stage);
void tts_kx_Mrcc2Rr_Clear(Mrcc2Rr *stage);
void tts_kx_Mrcc2Rr_Deallocate(Mrcc2Rr *stage);
void tts_kx_Mrcc2Rr_Reset(Mrcc2Rr *stage);
// "PROD_CODE" sets the rate; other names are accepted. `outText` (may be
// null) is emptied.
TAMR_S32 tts_kx_Mrcc2Rr_SetProperty(Mrcc2RrSettings *settings, const char *name, const char *value, char *outText);
// 2^(c0 / 2) of the input's first coefficient.
TAMR_S32 tts_kx_Mrcc2Rr_GetEnergy(const Mrcc2Rr *stage, const MrccInput *in);

void tts_kx_MrccInput_Init(RsrcRecord *rsrc, MrccInput *in);
TAMR_S32 tts_kx_MrccInput_AllocateData(MrccInput *in, TAMR_S32 n);
void tts_kx_MrccInput_DeallocateData(MrccInput *in);

void tts_kx_RrInput_Init(RsrcRecord *rsrc, RrInput *rr);
void tts_kx_RrInput_Reset(RrInput *rr);
// Grows each array to the given count when smaller or absent (zeroed): 0 or 2.
TAMR_S32 tts_kx_RrInput_AllocateData(RrInput *rr, TAMR_S32 amps, TAMR_S32 phases);
void tts_kx_RrInput_DeallocateData(RrInput *rr);

// 0, 1 deferral requested, 2 no memory, 8 coefficient count 0 or less.
TAMR_S32 tts_kx_Mrcc_InitByProps(RsrcRecord *rsrc, Mrcc *mrcc, const Mrcc2RrTables *tables,
                                 const Mrcc2RrSettings *settings, int defer);
// "SIZE" (at most the count the evaluator was set up for) and
// "ENERGY_MODE" ("EN_RR", "EN_C0", "EN_RR_ENV"); 1 for anything else.
TAMR_S32 tts_kx_Mrcc_SetProperty(Mrcc *mrcc, const char *name, const char *value);
// 0, 5 a count other than `expected`, 6 no coefficients.
TAMR_S32 tts_kx_Mrcc_PutCoefs(Mrcc *mrcc, const TAMR_S32 *coefs, TAMR_S32 count, TAMR_S32 expected);
// The harmonics of normalised F0 `f` (Q15 of the rate), or every bin for f = 0.
void tts_kx_Mrcc_PutHarmFrqs(Mrcc *mrcc, TAMR_S32 f, TAMR_S32 maxFrequency);
void tts_kx_Mrcc_PutFrqs(Mrcc *mrcc, const TAMR_S32 *frequencies, TAMR_S32 n, TAMR_S32 maxFrequency,
                         TAMR_S32 warping);
void tts_kx_Mrcc_Enhance(Mrcc *mrcc);
// Fills `amps` (and `phases` when not null) for the frame's frequencies;
// sets the energy target. 1 for energy modes 0 and 2.
TAMR_S32 tts_kx_Mrcc_Solve_AmpPhase(Mrcc *mrcc, TAMR_S32 *amps, TAMR_S32 *phases, TAMR_S32 *energyTarget);
void tts_kx_Mrcc_Clear(Mrcc *mrcc);

#endif
