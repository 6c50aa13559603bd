// The mixed-excitation vocoder `MFVSyn`: one frame of mel-cepstra with its
// F0 and maximum voiced frequency becomes 16-bit PCM. Each pitch period of
// excitation is a stored pulse (chosen by the maximum voiced frequency from
// the voice's "HMEX" excitation table) plus high-pass shaped noise, or plain
// noise when unvoiced; the excitation is filtered by a fixed-point two-stage
// MLSA filter whose coefficients glide sample by sample across the frame.
//
// Formats: mel-cepstra and converted coefficients Q22; periods in samples
// times 64 (Q6); F0 in Hz times 64; gains Q14; the pitch level Q16.
#ifndef KX_BACKEND_PARAMETRIC_MFVSYN_H
#define KX_BACKEND_PARAMETRIC_MFVSYN_H

#include "kx_tts.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

// ---- vectors -----------------------------------------------------------------

struct vect_t {
  KxHeap *heap;
  TAMR_S32 *data;
  TAMR_S32 length, capacity;
};
struct vect_qs_t {
  KxHeap *heap;
  TAMR_S16 *data;
  TAMR_S32 length, capacity;
};
// A zeroed vector of n values; -1 for a missing vector, n < 1 or no memory.
TAMR_S32 tts_kx_vect_t__createVect(KxHeap *heap, vect_t *v, TAMR_S32 n);
TAMR_S32 tts_kx_vect_t__createVect_qs(KxHeap *heap, vect_qs_t *v, TAMR_S32 n);
// Frees the data and clears the vector; -1 when there is no vector or data.
TAMR_S32 tts_kx_vect_t__deleteVect(vect_t *v);
TAMR_S32 tts_kx_vect_t__deleteVect_qs(vect_qs_t *v);

// ---- sampling ----------------------------------------------------------------

struct wave_t {
  TAMR_S32 s32Rate;
  TAMR_S32 s32HalfRate;
  TAMR_S32 s32Recip;  // 2^31 / rate rounded, 0 for rates without a value
};
// -1 for rate < 1.
TAMR_S32 tts_kx_wave_t__setSampleRateHz(wave_t *w, TAMR_S32 rate);
TAMR_S32 tts_kx_wave_t__sampleRateHz(const wave_t *w);
// Period (samples, Q6) of an F0 in Hz times 64: rate 4096 / F0; 0 for F0 = 0.
TAMR_S32 tts_kx_wave_t__convertFromF0ToTp(const wave_t *w, TAMR_S32 f0);
TAMR_S32 tts_kx_wave_t__convertFromF0ToTp_SR(TAMR_S32 f0, TAMR_S32 rate);
TAMR_S32 tts_kx_wave_t__convertFromTpToF0(const wave_t *w, TAMR_S32 tp);
// rate 1049 ms >> 14 (samples, Q6).
TAMR_S32 tts_kx_wave_t__convertFromMsecToTp(const wave_t *w, TAMR_S32 ms);

// e^(x / 2^25) for x / 2^25 < 128: a mantissa in 2^30 ... 2^31 - 1 and an
// exponent k with the value mantissa 2^(k - 31).
TAMR_S32 tts_kx_exp_S7_25(TAMR_U32 x, TAMR_S32 *exponent);

// ---- noise and small vector helpers --------------------------------------------

void tts_kx_rand31pmc_seedi(TAMR_U32 *seed, TAMR_U32 v);
TAMR_U32 tts_kx_rand31pmc_next(TAMR_U32 *seed);
void tts_kx_rand_num_init(TAMR_U32 *seed);
// n uniform samples of peak about gain / 4.
void tts_kx_rand_num_qs(TAMR_U32 *seed, TAMR_S16 *out, TAMR_S32 gain, TAMR_S32 n);
// In place over io[taps - 1 ... taps - 1 + n): io[k] = sum_j (h[j] io[k - j]) >> 16
// (16-bit wrapping sum); the taps - 1 values before the block are history.
void tts_kx_zerflt_qs(TAMR_S16 *io, const TAMR_S16 *h, TAMR_S16 *unused, TAMR_S32 taps, TAMR_S32 n);
TAMR_S16 tts_kx_v_sum_qs(const TAMR_S16 *values, TAMR_S32 n);
void tts_kx_v_set_qs(TAMR_S16 *values, TAMR_S16 value, TAMR_S32 n);

// ---- excitation ------------------------------------------------------------------

constexpr unsigned MFV_EXC_NAME_SIZE = 64;
constexpr TAMR_S32 MFV_MVF_HISTORY = 5;
constexpr TAMR_S32 MFV_PERIOD_HISTORY = 4;
// Normalised frequencies (Q31 of the rate) up to this are unvoiced.
constexpr TAMR_S32 MFV_UNVOICED_LIMIT = 8053064;

struct MFVExcTable {
  char szName[MFV_EXC_NAME_SIZE];
  TAMR_S32 s32Entries;
  TAMR_S32 s32PulseLength;
  TAMR_S32 s32FilterLength;
  TAMR_S32 s32Flags;
  void *pBlock;            // the one allocation behind the arrays below
  TAMR_S32 *ps32Cutoff_Q31;  // per entry, of the rate
  TAMR_S16 *ps16PulseGain;
  TAMR_S16 *ps16NoiseGain;
  TAMR_S16 *ps16Pulses;    // entry e at e * pulse length
  TAMR_S16 *ps16Filters;   // entry e at e * filter length
};

struct MFVExcitation {
  MFVExcTable *pTable;
  TAMR_S32 s32BufferLength;  // max(pulse length, filter length)
  TAMR_S16 *ps16Tail;        // what the previous pulses leave for the next periods
  TAMR_S32 s32TailLength;
  TAMR_S16 *ps16NoiseHistory;
  TAMR_S16 *ps16PulseCache;  // the scaled pulse of the cached entry and factor
  TAMR_S32 s32CacheEntry, s32CacheFactor, s32CachePeriod;
  TAMR_U32 u32Seed;
  TAMR_S32 as32MvfHistory[MFV_MVF_HISTORY];  // newest last
  TAMR_S32 s32Mvf, s32PrevMvf;               // Hz
  TAMR_S32 s32VolumeBoost_Q14, s32UnvoicedBoost_Q14, s32MvfBoost_Q14, s32NoiseGain_Q14;
};

// ---- MLSA filter --------------------------------------------------------------------

struct MFVFilterConfig {
  TAMR_S32 s32Value;  // not used
  TAMR_S32 s32Order1, s32Order2;
  TAMR_S32 s32Kind1, s32Kind2;  // 0 plain Pade, 1 Chebyshev-Pade
  TAMR_S32 s32Variant1, s32Variant2;
};

struct MFVFilter {
  TAMR_S32 s32Order;                   // M
  TAMR_S32 s32Alpha_Q24, s32OneMinusAlpha2_Q24;
  TAMR_S16 s16Alpha_Q14, s16OneMinusAlpha2_Q14;
  TAMR_S32 s32L1, s32L2;
  const TAMR_S16 *ps16Row1, *ps16Row2;  // entry 0 stands for 1
  vect_t delay;       // L2 (M + 3) + 2 L1 + 3
  TAMR_S32 s32Stage2Base;
  vect_t converted;   // M + 1, Q22
  vect_qs_t coefs;    // M + 1 filter coefficients (Q12, Q13, Q14 by index)
};

// ---- the synthesiser -------------------------------------------------------------------

// What the driver hands over at creation.
struct MFVSynSettings {
  TAMR_S32 s32ShortestPeriod, s32LongestPeriod;  // samples
  TAMR_S32 s32PitchLevel_Q16;
  TAMR_S32 s32Rate_Q14;
  TAMR_S32 s32VolumeBoost_Q14, s32NoiseGain_Q14;
};

struct MFVSyn {
  RsrcRecord *rsrc;
  KxHeap *heap;
  wave_t wave;
  TAMR_S32 s32CpuPower;  // 0 ... 4
  // settings
  TAMR_S32 s32ShortestPeriod, s32LongestPeriod;
  TAMR_S32 s32PitchLevel_Q16;
  TAMR_S32 s32Rate_Q14;
  TAMR_S32 s32FrameSize;   // samples per frame at rate 100 %
  // orders
  TAMR_S32 s32Order, s32MaxOrder;
  // frame bookkeeping
  TAMR_S32 s32FrameStep;  // 65536 / frame samples
  TAMR_S32 s32PrevVoiced, s32VoicingChange;
  TAMR_S32 s32Period_Q6, s32PrevPeriod_Q6;
  TAMR_S32 s32DefaultPeriod_Q6, s32JumpThreshold_Q6;
  TAMR_S32 s32Voicing, s32PrevVoicing;
  TAMR_S32 s32Beyond;  // carry-over samples
  TAMR_S32 as32PeriodHistory[MFV_PERIOD_HISTORY];
  // buffers
  vect_t incoming, previous, prevConverted;
  vect_t running, increments;
  TAMR_S32 s32BufferSamples;
  TAMR_S16 *ps16Exc, *ps16Carry, *ps16Noise;
  TAMR_S16 *ps16Out;  // 2 frame samples
  MFVExcitation exc;
  MFVFilter filt;
};

// ---- excitation (mfvexc.cpp) ---------------------------------------------------------

// Reads "EXHD" and "EXDT" of the reader's form; -1 for a missing or wrong
// chunk, a header of other than name + 16 bytes, flag bit 0 clear, arrays
// past the chunk, bad sizes or no memory.
TAMR_S32 tts_kx_MFVSyn__loadExcTable(MFVSyn *syn, zmitriff_reader *reader);
TAMR_S32 tts_kx_MFVSyn__releaseExcTable(MFVSyn *syn);
void tts_kx_MFVSyn__MVFExcitation_construct(MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__createMVFExcitation(MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__deleteMVFExcitation(MFVSyn *syn);
// Empties the seed, histories, tail and pulse cache.
void tts_kx_MFVSyn__resetMVFExcitation(MFVSyn *syn);
void tts_kx_MFVSyn__constructExcitationShapingFilter(MFVSyn *syn, TAMR_S32 v);
// n samples (1 ... buffer samples - filter length) of excitation at maximum
// voiced frequency f (Hz).
void tts_kx_MFVSyn__filterExcitationWithShapingFilter(MFVSyn *syn, TAMR_S32 n, TAMR_S32 f, TAMR_S16 *out);

// ---- MLSA filter (mfvmlsa.cpp) ------------------------------------------------------

// All-pass constant of a rate (Q24), 0 for other rates.
TAMR_S32 tts_kx_getAlpha(TAMR_S32 rate);
TAMR_S32 tts_kx_MFVSyn__mlsa_filter_consult(MFVSyn *syn, TAMR_S32 level, TAMR_S32 rate, TAMR_S32 alpha,
                                            const char *text, MFVFilterConfig *config);
TAMR_S32 tts_kx_MFVSyn__mlsa_filter_mlp_fill(void *unused, TAMR_S32 level, void *unused2, TAMR_S32 alpha,
                                             const char *text, MFVFilterConfig *config);
TAMR_S32 tts_kx_MFVSyn__mlsa_pickPadeApproximation(MFVSyn *syn, TAMR_S32 kind, TAMR_S32 order,
                                                   TAMR_S32 variant, const TAMR_S16 **row);
void tts_kx_MFVSyn__mlsa_filter_construct(MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__mlsa_filter_init(MFVSyn *syn, const MFVFilterConfig *config);
TAMR_S32 tts_kx_MFVSyn__mlsa_filter_deinit(MFVSyn *syn);
void tts_kx_MFVSyn__mc2mlsa(const MFVSyn *syn, const TAMR_S32 *c, TAMR_S32 *b);
// 16-bit filter coefficients from Q22 values.
void tts_kx_MFVSyn__mlsa_deriveCoefs(MFVSyn *syn, const TAMR_S32 *b);
void tts_kx_MFVSyn__mlsa_filter(MFVSyn *syn, const TAMR_S16 *exc, TAMR_S16 *out, TAMR_S32 n);
// One value of the two-stage filter for the input x (gain-scaled excitation
// in 1/64 units); the result is in the same units.
TAMR_S32 tts_kx_MFVSyn__mlsadf_fxd(MFVSyn *syn, TAMR_S32 x, const TAMR_S16 *coefs);
// The output limiter: filter value (twice the sample) to the sample.
TAMR_S16 tts_kx_MFVSyn__mlsa_limit(TAMR_S32 c);
// Gain table index of a 16-bit b0 (Q12).
TAMR_S32 tts_kx_MFVSyn__mlsa_gainIndex(TAMR_S16 b0);
char *tts_kx_mlsa_strcpy(char *dst, const char *src);
TAMR_S32 tts_kx_mlsa_strlen(const char *s);

// ---- the synthesiser (mfvsyn.cpp) -----------------------------------------------------

TAMR_S32 tts_kx_MFVSyn__init__MVF_Synthesis(MFVSyn **out, RsrcRecord *rsrc, const MFVSynSettings *settings,
                                            zmitriff_reader *reader, TAMR_S32 frameMs, TAMR_S32 order,
                                            TAMR_S32 alpha, TAMR_S32 rate, TAMR_S32 cpuPower,
                                            const char *config);
TAMR_S32 tts_kx_MFVSyn__construct(MFVSyn *syn);
void tts_kx_MFVSyn__deconstruct(MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__reset__MVF_Synthesis(MFVSyn **syn);
TAMR_S32 tts_kx_MFVSyn__denit__MVF_Synthesis(MFVSyn **syn);
// F0 in Hz * 64 (unsigned 16 bits), v in Hz.
TAMR_S32 tts_kx_MFVSyn__SynthesisOneFrame(MFVSyn *syn, TAMR_S32 f0, const TAMR_S32 *coefs, TAMR_S32 v,
                                          TAMR_S32 *count, const TAMR_S16 **samples);
TAMR_S32 tts_kx_MFVSyn__setVolumeBoost(MFVSyn *syn, TAMR_S32 percent);
TAMR_S32 tts_kx_MFVSyn__setRelativeUVBoost(MFVSyn *syn, TAMR_S32 percent);
TAMR_S32 tts_kx_MFVSyn__setMVFBoost(MFVSyn *syn, TAMR_S32 percent);
TAMR_S32 tts_kx_MFVSyn__setPitchLevelPercent(MFVSyn *syn, TAMR_S32 percent);
TAMR_S32 tts_kx_MFVSyn__setRate(MFVSyn *syn, TAMR_S32 percent);
TAMR_S32 tts_kx_MFVSyn__setSpectralOrder(MFVSyn *syn, TAMR_S32 n);
TAMR_S32 tts_kx_MFVSyn__getVolumeBoost(const MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__getRelativeUVBoost(const MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__getMVFBoost(const MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__getPitchLevelPercent(const MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__getRate(const MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__getSpectralOrder(const MFVSyn *syn);
TAMR_S32 tts_kx_MFVSyn__logStateMachine__MVF_Synthesis(MFVSyn *syn);

#endif
