// Second stage of the harmonic vocoder, `Rr2Pcm`: the frame preparation
// that turns one frame's log2 amplitudes (`RrInput`) into a list of
// harmonic and noise components on the FFT grid with linear amplitudes at
// the frame's energy, ready for the phase model and the inverse FFT. Also
// the buzz reduction of the maximum voiced frequency and the variable frame
// sizes chosen by the speaking rate. Then the phase model (linear phase of
// the fundamental carried across frames, waveform alignment with polarity)
// and the PCM synthesis: the line spectrum spread with the window
// transform, one inverse FFT per frame, overlap-add and de-emphasis.
#ifndef KX_BACKEND_PARAMETRIC_RR2PCM_H
#define KX_BACKEND_PARAMETRIC_RR2PCM_H

#include "backend/parametric/mrcc2rr.h"
#include "backend/parametric/mrccfxp.h"
#include "backend/parametric/mrccprm.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// One spectral component (36 bytes; block routines step over the records).
struct HarmRecord {
  TAMR_S32 s32Voiced;  // 1 harmonic of F0, 0 noise
  TAMR_S32 s32Amp;     // linear, block-floating mantissa
  TAMR_S32 s32LogAmp;  // Q12 log2, frame exponent included
  TAMR_S32 s32Re, s32Im;
  TAMR_S32 s32Bin;    // nearest FFT bin
  TAMR_S32 s32Row;    // 0 .. 15: (row - 8) / 16 bin from the bin centre
  TAMR_S32 s32Pos;    // 1/16 bin
  TAMR_S32 s32Phase;  // 1/512 cycle
};
static_assert(sizeof(HarmRecord) == 36, "component records are 36 bytes");

// A component list. Real amplitude = s32Amp · 2^(s32Down - s32Up).
struct HarmList {
  HarmRecord *pRec;  // stage capacity records
  TAMR_S32 s32Count;
  TAMR_S32 s32Harmonics;
  TAMR_S32 s32Down, s32Up;
};

// The grid of one frame size.
struct Rr2PcmConfig {
  TAMR_S32 s32Fft, s32Frame, s32Span, s32Log2Fft, s32HalfFft, s32KernelClass;
  TAMR_S32 s32NyquistGuard, s32DcGuardVoiced, s32DcGuardUnvoiced;  // bins
  TAMR_S32 s32Hz32PerBin, s32BinsPerHz32_Q20, s32PhaseConstant, s32AlignCutoff;
  TAMR_S32 s32AmpFactor, s32AmpFactorShift;
  const TAMR_S16 *ps16Window;  // 2·frame + 1 samples (frame 40 takes frame 44's)
  const TAMR_S16 *ps16Trans;   // 16 rows of 2·class + 1 taps
  TAMR_S32 s32TransShift;
};

// A window-transform table as selected for (class, FFT, span).
struct WindowTrans {
  const TAMR_S16 *ps16Rows;
  TAMR_S32 s32Taps;
  TAMR_S32 s32Shift;
};

// The frame before the current one, as the phase model and the overlap-add
// need it.
struct Rr2PcmPrev {
  HarmList list;  // copy of the frame's components
  TAMR_S32 s32Voiced;
  TAMR_S32 s32NormF0;
  TAMR_S32 s32AlignCutoff;  // bins of the settings' FFT
  TAMR_S32 s32LinPhase;     // 1/65536 cycle
  TAMR_S32 s32RatFirst;
  int bInverted;
  TAMR_S32 s32Config;         // -1 none
  TAMR_S32 *ps32Re, *ps32Im;  // collected harmonics below the cutoff, 16 bits
  TAMR_S32 s32CollCount;
  TAMR_S32 s32Deemp;  // last de-emphasised sample
};

// 16-bit PCM of one frame.
struct PcmOutput {
  RsrcRecord *rsrc;
  TAMR_S32 s32Length;
  TAMR_S32 s32Capacity;
  TAMR_S16 *ps16Samples;
};

struct Rr2Pcm {
  RsrcRecord *rsrc;
  Rr2PcmSettings *pSettings;  // owned
  SinTable sin;
  const TAMR_S32 *ps32NormNoise;
  TAMR_U32 u32Seed;      // 12345 at initialisation; jitter and random phases
  TAMR_S32 s32Capacity;  // records per list
  HarmList cur, second;
  TAMR_S32 s32NormF0;  // F0 / 420 Hz, Q15
  TAMR_S32 s32Voiced;
  TAMR_S32 s32Mvf;  // processed maximum voiced frequency, Hz
  int bBuzzAmps;    // ps32LinearAmps holds the frame's harmonic amplitudes
  TAMR_S32 *ps32LinearAmps;
  TAMR_S32 s32LinearCapacity;
  TAMR_S32 s32Exp;      // E: linear = 2^(log / 4096 + E)
  TAMR_S32 s32RefPeak;  // just below 2^19
  const RrInput *pRr;
  Rr2PcmConfig sBase;  // the settings' own grid
  Rr2PcmConfig *pConfigs;
  TAMR_S32 s32ConfigCount;  // 0: fixed frame size
  TAMR_S32 s32Config;       // selected entry, -1 without configurations
  TAMR_S32 s32PrevConfig;   // the previous frame's, -1 when none
  int bHadFrame;
  SqrtSearch sqrtCursor;
  // Phase model of the current frame.
  TAMR_S32 s32RatSecond;
  TAMR_S32 s32Delta;       // phase advance of the fundamental over the frame
  TAMR_S32 s32LinPhase;    // 1/65536 cycle
  TAMR_S32 s32AlignShift;  // 1/65536 cycle of the fundamental
  TAMR_S32 s32SavedShift;
  int bInverted;
  TAMR_S32 *ps32CollRe, *ps32CollIm, *ps32CollIdx;  // capacity each
  TAMR_S32 s32CollCount;
  TAMR_S32 *ps32Cross;  // 3·FFT + 4
  Rr2PcmPrev prev;
  // PCM synthesis.
  const TAMR_S32 *ps32Deemp;  // response, 256 entries; null when off
  TAMR_S32 s32DeempLength;
  TAMR_S32 *ps32Spec, *ps32Spec2;  // FFT + 2 each: spectrum, then segment
  TAMR_S32 *ps32Scratch;           // max(capacity, FFT) + 2
  TAMR_S32 *ps32Overlap;           // centre and right half of the last segment
  TAMR_S32 s32OverlapLength;
};

// Creates the records with the block's settings (defaults at 16000 Hz without
// one) and, unless deferred, initialises: 0 or 2.
TAMR_S32 tts_kx_Rr2Pcm_Init(RsrcRecord *rsrc, const TAMR_S32 *block, Rr2Pcm *stage, int defer);
Rr2Pcm *tts_kx_Rr2Pcm_AllocateAndInit(RsrcRecord *rsrc, const TAMR_S32 *block, int defer);
// Takes a copy of `settings` (when given) and builds tables, the frame-size
// configurations and the buffers: 0, 2 no memory.
TAMR_S32 tts_kx_Rr2Pcm_InitByProps(const Rr2PcmSettings *settings, Rr2Pcm *stage);
void tts_kx_Rr2Pcm_Clear(Rr2Pcm *stage);
void tts_kx_Rr2Pcm_Deallocate(Rr2Pcm *stage);

// The grid of the selected configuration, or the settings' own.
const Rr2PcmConfig *tts_kx_Rr2Pcm_Geometry(const Rr2Pcm *stage, TAMR_S32 config);
// The configuration for rate factor h (Q10), -1 without configurations.
TAMR_S32 tts_kx_Rr2Pcm_SelectFrameSize(const Rr2Pcm *stage, TAMR_S32 h_Q10);
// F0 in Hz·128 to F0 / 420 Hz in Q15 (55 Hz at the least, 420 at the most).
TAMR_S32 tts_kx_Rr2Pcm_NormaliseF0(TAMR_S32 f0);

// Everything of a frame before the phases: F0, exponent, frame size,
// maximum voiced frequency, grid, amplitudes, energy and guards. 0, or 1
// when the frame fails.
TAMR_S32 tts_kx_Rr2Pcm_PrepareFrame(Rr2Pcm *stage, const RrInput *rr);
// Places the components of a voiced or unvoiced frame on a grid.
void tts_kx_Rr2Pcm_PrepareHarmonicInfo(Rr2Pcm *stage, const Rr2PcmConfig *grid, int voiced, HarmList *list);
TAMR_S32 tts_kx_Rr2Pcm_SetHarmonicInfo(Rr2Pcm *stage, const RrInput *rr);
// After the phases: the list at the previous frame's size for the overlap,
// when both frames have configurations. Returns whether it was built.
int tts_kx_Rr2Pcm_PrepareSecondList(Rr2Pcm *stage);

// Gains and spacing interpolated from `start` to the noise threshold.
TAMR_S32 tts_kx_GetVoicedAmpAttenuation(const Rr2PcmSettings *s, TAMR_S32 start, TAMR_S32 f);
TAMR_S32 tts_kx_GetNoiseAttenuation(const Rr2PcmSettings *s, TAMR_S32 start, TAMR_S32 f);
TAMR_S32 tts_kx_GetAuxUvHarmResolution(const Rr2PcmSettings *s, TAMR_S32 start, TAMR_S32 f);

// The normal-noise table and one draw from it.
const TAMR_S32 *tts_kx_RandNormTable(void);
TAMR_S32 tts_kx_RandNorm(TAMR_U32 *seed);

// Buzz reduction: the processed maximum voiced frequency (Hz) of a frame
// with voiced frequency `v`, energy target `t` and the input's amplitudes.
TAMR_S32 tts_kx_Rr2Pcm_processMvf(Rr2Pcm *stage, TAMR_S32 v, TAMR_S32 t, const RrInput *rr);
// 0, 1 unknown name or bad number, 2 no memory.
TAMR_S32 tts_kx_Rr2Pcm_ProcessMvf_SetProperty(RsrcRecord *rsrc, Rr2PcmSettings *s, const char *name,
                                              const char *text);
void tts_kx_Rr2Pcm_initProcessMvf(Rr2PcmSettings *s);
void tts_kx_Rr2Pcm_clearProcessMvf(RsrcRecord *rsrc, Rr2PcmSettings *s);
void tts_kx_Rr2Pcm_ProcessMvf_SetHbThr(Rr2PcmSettings *s, TAMR_S32 threshold, TAMR_S32 rate);
// The first blank-separated token as a non-negative decimal times `scale`,
// rounded: 0, or 1 for no token, an exponent, a sign or another character.
TAMR_S32 tts_kx_string2fixed(RsrcRecord *rsrc, const char *text, TAMR_S32 scale, TAMR_S32 *out);

// ------------------------------------------------------------ phase model

// The pair (first, second) of the eleven rational factors that best maps
// the previous fundamental `p` onto the current `c` (normalised F0).
void tts_kx_FindBestRationalFactor(TAMR_S32 p, TAMR_S32 c, TAMR_S32 *first, TAMR_S32 *second);
// Rational factors and the phase advance Δ of the frame.
void tts_kx_ComparePitches(Rr2Pcm *stage);
// Waveform alignment against the previous voiced frame: 1 when a shift was
// found (also with no terms to correlate: shift 0), 0 after an unvoiced one.
TAMR_S32 tts_kx_findPhaseAlignment(Rr2Pcm *stage);
void tts_kx_AddLinearPhase(Rr2Pcm *stage, TAMR_S32 linPhase);
void tts_kx_AddRandomPhase(Rr2Pcm *stage, int all);
void tts_kx_Rr2Pcm_ProcessPhases(Rr2Pcm *stage);
// The complex value of a record from its amplitude and phase index.
void tts_kx_Rr2Pcm_SetComplex(const Rr2Pcm *stage, HarmRecord *r);

// ------------------------------------------------------------ tables, PCM

// The Hann window of frame m (2m + 1 samples), or 7 with none.
TAMR_S32 tts_kx_Window_Create_Base(TAMR_S32 m, const TAMR_S16 **window);
void tts_kx_Window_Destroy(const TAMR_S16 *window);
// The transform table serving (class, FFT, span 2M) and its shift, or 7.
TAMR_S32 tts_kx_WindowTrans_Create_Base(TAMR_S32 kernelClass, TAMR_S32 fft, TAMR_S32 span, WindowTrans *out);
void tts_kx_WindowTrans_Destroy(WindowTrans *t);
// The response with de-emphasis on, else none.
void tts_kx_DeempFreqResponse_Create(const Rr2PcmSettings *s, const TAMR_S32 **response, TAMR_S32 *length);
void tts_kx_DeempFreqResponse_Destroy(const TAMR_S32 *response);
void tts_kx_NormRand_create(Rr2Pcm *stage);
void tts_kx_NormRand_destroy(Rr2Pcm *stage);

// Half spectrum (FFT/2 + 1 complex pairs) of `list` on `grid`; the
// normalisation shifts go to the list's exponents.
void ReconstructDftFromHarmonies(const Rr2PcmSettings *s, const Rr2PcmConfig *grid, HarmList *list,
                                 TAMR_S32 *pairs);
// The frame's PCM block into `out` (its length set).
void tts_kx_Rr2Pcm_EnvLineSpectrumToPcm(Rr2Pcm *stage, PcmOutput *out);
// End-point correction of a segment made of the last `leftHalf` samples of
// `left` (an FFT of `leftFft` points) and samples 0 .. rightHalf of
// `centre`: when either end lies outside -5 .. 5 a ramp between them is
// taken off.
void tts_kx_Rr2Pcm_CorrectSegmentEnds(TAMR_S32 *left, TAMR_S32 leftFft, TAMR_S32 leftHalf, TAMR_S32 *centre,
                                      TAMR_S32 rightHalf);
void tts_kx_Rr2Pcm_UpdateState(Rr2Pcm *stage);
// One frame: 0, or 1 when it fails (no samples).
TAMR_S32 tts_kx_Rr2Pcm_ProcessFrame(Rr2Pcm *stage, const RrInput *rr, PcmOutput *out);
// Per utterance: phases and de-emphasis memory; the overlap part, the seed,
// the frame size and the buzz history stay.
void tts_kx_Rr2Pcm_Reset(Rr2Pcm *stage);
TAMR_S32 tts_kx_Rr2Pcm_GetMvf(const Rr2Pcm *stage);
// "PROD_CODE" sets the rate; other names are accepted.
TAMR_S32 tts_kx_Rr2Pcm_SetProperty(void *unused, Rr2PcmSettings *s, const char *name, const char *value);

void tts_kx_PcmOutput_Init(RsrcRecord *rsrc, PcmOutput *out);
void tts_kx_PcmOutput_Reset(PcmOutput *out);
// Grows the buffer to n samples (zeroed): 0 or 2.
TAMR_S32 tts_kx_PcmOutput_AllocateData(PcmOutput *out, TAMR_S32 n);
TAMR_S32 tts_kx_PcmOutput_SetLength(PcmOutput *out, TAMR_S32 n);
void tts_kx_PcmOutput_DeallocateData(PcmOutput *out);

#endif
