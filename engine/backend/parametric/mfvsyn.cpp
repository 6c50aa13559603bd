// The mixed-excitation frame synthesiser: creation from the driver's
// settings and the excitation data, reset, the per-frame pitch-synchronous
// loop, the settings the driver changes, and the small helpers it uses
// (vectors, sample-rate conversions, a fixed-point exponential).
#include "backend/parametric/mfvsyn.h"

#include <string.h>

#include <initializer_list>

#include "backend/parametric/mrcctables.h"

namespace {

// Builds and runs one synthesiser object whose state links each frame to the next. Creation fixes
// the buffer sizes; after that each frame call converts the new coefficients, finishes the
// excitation carried over from the previous frame, then generates and filters whole pitch periods
// until the frame is full. Whatever sticks out past the frame end is carried into the next call.
// The percentage setters only change stored factors, which later calls read. Reset returns the
// running state to its starting point without reallocating, and teardown also serves as the
// failure path of creation.
constexpr TAMR_S32 kF0Default = 16000;  // 250 Hz, Hz * 64
constexpr TAMR_S32 kF0Jump = 3840;      // 60 Hz
constexpr TAMR_S32 kF0Lowest = 2560;    // 40 Hz
constexpr TAMR_S32 kF0Highest = 44800;  // 700 Hz

// 100 % is special-cased because 100 * 164 would give 16400 instead of exact unity. The factor 164
// is slightly above 16384 / 100, so the truncating reverse conversion returns the same percentage
// for 0 to 200: 50 becomes 8200 and reads back as 50.
TAMR_S32 mfvsyn_loc_Percent(TAMR_S32 percent) { return percent == 100 ? 16384 : percent * 164; }
TAMR_S32 mfvsyn_loc_Q14Percent(TAMR_S32 value) { return (TAMR_S32)(((int64_t)value * 100) >> 14); }

void mfvsyn_loc_Zero16(TAMR_S16 *p, TAMR_S32 n) {
  if (p != nullptr) memset(p, 0, (size_t)n * sizeof(TAMR_S16));
}
// Clears the full capacity, so values above a lowered spectral order are wiped too.
void mfvsyn_loc_Zero(vect_t &v) {
  if (v.data != nullptr) memset(v.data, 0, (size_t)v.capacity * sizeof(TAMR_S32));
}

// The 16-bit filter coefficients and the running values start at the
// previous frame's converted coefficients.
void mfvsyn_loc_StartCoefs(MFVSyn *syn) {
  // Copies s32Order + 1 values, index 0 included. prevConverted must be up to date before this
  // call.
  memcpy(syn->running.data, syn->prevConverted.data, (size_t)(syn->s32Order + 1) * sizeof(TAMR_S32));
  tts_kx_MFVSyn__mlsa_deriveCoefs(syn, syn->running.data);
}

}  // namespace

// ---- vectors -------------------------------------------------------------------------

TAMR_S32 tts_kx_vect_t__createVect(KxHeap *heap, vect_t *v, TAMR_S32 n) {
  if (v == nullptr || n < 1) return -1;
  *v = vect_t{heap, tts_kx_heap_New<TAMR_S32>(heap, (size_t)n), n, n};
  if (v->data == nullptr) {
    *v = vect_t{};
    return -1;
  }
  return 0;
}

TAMR_S32 tts_kx_vect_t__createVect_qs(KxHeap *heap, vect_qs_t *v, TAMR_S32 n) {
  if (v == nullptr || n < 1) return -1;
  *v = vect_qs_t{heap, tts_kx_heap_New<TAMR_S16>(heap, (size_t)n), n, n};
  if (v->data == nullptr) {
    *v = vect_qs_t{};
    return -1;
  }
  return 0;
}

TAMR_S32 tts_kx_vect_t__deleteVect(vect_t *v) {
  if (v == nullptr || v->data == nullptr) return -1;
  // The vector remembers its own heap, so the caller need not supply it. Clearing it afterwards
  // makes a second delete return -1 instead of freeing twice.
  tts_kx_heap_Free(v->heap, v->data);
  *v = vect_t{};
  return 0;
}

TAMR_S32 tts_kx_vect_t__deleteVect_qs(vect_qs_t *v) {
  if (v == nullptr || v->data == nullptr) return -1;
  tts_kx_heap_Free(v->heap, v->data);
  *v = vect_qs_t{};
  return 0;
}

// ---- sampling -----------------------------------------------------------------------

TAMR_S32 tts_kx_wave_t__setSampleRateHz(wave_t *w, TAMR_S32 rate) {
  if (w == nullptr || rate < 1) return -1;
  // Pairs of rate and 2^31 / rate. Other positive rates are accepted too, but leave s32Recip at 0.
  static const TAMR_S32 kRecip[][2] = {
      {8000, 268435}, {11025, 194783}, {12000, 178957}, {16000, 134218}, {22050, 97392}};
  w->s32Rate = rate;
  w->s32HalfRate = rate / 2;
  w->s32Recip = 0;
  for (const auto &r : kRecip)
    if (r[0] == rate) w->s32Recip = r[1];
  return 0;
}

TAMR_S32 tts_kx_wave_t__sampleRateHz(const wave_t *w) { return w->s32Rate; }

TAMR_S32 tts_kx_wave_t__convertFromF0ToTp_SR(TAMR_S32 f0, TAMR_S32 rate) {
  // Both F0 and period carry a factor of 64, hence 64 * 64 = 4096. At 16000 Hz an F0 of 6400 (100
  // Hz) gives 10240, which is 160 samples. The 0 result for F0 = 0 avoids the division.
  return f0 == 0 ? 0 : (TAMR_S32)((int64_t)rate * 4096 / f0);
}

TAMR_S32 tts_kx_wave_t__convertFromF0ToTp(const wave_t *w, TAMR_S32 f0) {
  return tts_kx_wave_t__convertFromF0ToTp_SR(f0, w->s32Rate);
}

TAMR_S32 tts_kx_wave_t__convertFromTpToF0(const wave_t *w, TAMR_S32 tp) {
  // The formula is its own inverse, so the same function serves both ways: at 16000 Hz a period of
  // 10240 gives back 6400.
  return tts_kx_wave_t__convertFromF0ToTp_SR(tp, w->s32Rate);
}

TAMR_S32 tts_kx_wave_t__convertFromMsecToTp(const wave_t *w, TAMR_S32 ms) {
  // 1049 / 16384 is just above 64 / 1000, so truncation does not lose a sample on whole results: 5
  // ms at 16000 Hz gives 5122, and >> 6 gives 80.
  return (TAMR_S32)(((int64_t)w->s32Rate * 1049 * ms) >> 14);
}

TAMR_S32 tts_kx_exp_S7_25(TAMR_U32 x, TAMR_S32 *exponent) {
  // Mantissa 2^30 with exponent 1 stands for 1.0, which is also the result for x = 0.
  uint32_t m = 1u << 30;
  TAMR_S32 k = 1;
  // The lowest ten bits are dropped. Bit i of the remaining 22 weighs 2^(i - 15), so bit 15 stands
  // for a factor of e.
  const TAMR_U32 bits = x >> 10;
  for (TAMR_S32 i = 0; i < 22; ++i) {
    if ((bits >> i & 1u) == 0) continue;
    // Each set bit multiplies in one table factor, rounded to nearest. The product needs 64 bits
    // before the shift.
    uint64_t p = ((uint64_t)m * (uint32_t)tts_kx_mfv_ExpMant[i] + (1u << 13)) >> 14;
    k += tts_kx_mfv_ExpExp[i];
    // Brings the mantissa back below 2^31, moving each halving into the exponent so that the value
    // is kept.
    while (p >= (1ull << 31)) {
      p = (p + 1) >> 1;
      ++k;
    }
    m = (uint32_t)p;
  }
  if (exponent != nullptr) *exponent = k;
  return (TAMR_S32)m;
}

// ---- creation ------------------------------------------------------------------------

TAMR_S32 tts_kx_MFVSyn__construct(MFVSyn *syn) {
  if (syn == nullptr) return -1;
  // Empty vectors and null buffers let teardown run on an object whose creation stopped halfway.
  syn->incoming = syn->previous = syn->prevConverted = syn->running = syn->increments = vect_t{};
  syn->ps16Exc = syn->ps16Carry = syn->ps16Noise = syn->ps16Out = nullptr;
  syn->exc.u32Seed = 1;
  tts_kx_MFVSyn__mlsa_filter_construct(syn);
  tts_kx_MFVSyn__MVFExcitation_construct(syn);
  // Needs the sample rate to be set already. At 16000 Hz the limits come out as 22 and 400
  // samples; creation then replaces them, and the 4 ms frame size, with the caller's values.
  syn->s32ShortestPeriod = tts_kx_wave_t__convertFromF0ToTp(&syn->wave, kF0Highest) >> 6;
  syn->s32LongestPeriod = tts_kx_wave_t__convertFromF0ToTp(&syn->wave, kF0Lowest) >> 6;
  syn->s32FrameSize = tts_kx_wave_t__convertFromMsecToTp(&syn->wave, 4) >> 6;
  syn->s32Rate_Q14 = 16384;
  syn->exc.s32VolumeBoost_Q14 = 16384;
  syn->exc.s32MvfBoost_Q14 = 16384;
  syn->exc.s32UnvoicedBoost_Q14 = 16384;
  syn->exc.s32NoiseGain_Q14 = 16384;
  syn->s32PitchLevel_Q16 = 65536;
  return 0;
}

// Releases what the object owns but not the object itself, which the deinit function frees
// afterwards.
void tts_kx_MFVSyn__deconstruct(MFVSyn *syn) {
  tts_kx_MFVSyn__releaseExcTable(syn);
  tts_kx_MFVSyn__deleteMVFExcitation(syn);
  tts_kx_MFVSyn__mlsa_filter_deinit(syn);
  for (vect_t *v : {&syn->incoming, &syn->previous, &syn->prevConverted, &syn->running, &syn->increments})
    tts_kx_vect_t__deleteVect(v);
  for (TAMR_S16 **p : {&syn->ps16Exc, &syn->ps16Carry, &syn->ps16Noise, &syn->ps16Out}) {
    tts_kx_heap_Free(syn->heap, *p);
    *p = nullptr;
  }
}

TAMR_S32 tts_kx_MFVSyn__init__MVF_Synthesis(MFVSyn **out, RsrcRecord *rsrc, const MFVSynSettings *settings,
                                            zmitriff_reader *reader, TAMR_S32 frameMs, TAMR_S32 order,
                                            TAMR_S32 alpha, TAMR_S32 rate, TAMR_S32 cpuPower,
                                            const char *config) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (rsrc == nullptr || settings == nullptr || reader == nullptr) return -1;
  MFVSyn *syn = tts_kx_heap_New<MFVSyn>(rsrc->pHeap);
  if (syn == nullptr) return -1;
  syn->rsrc = rsrc;
  syn->heap = rsrc->pHeap;
  // From here on, ok gates every step, so the first failure skips the rest and reaches the single
  // cleanup below.
  bool ok = rate == 8000 || rate == 11025 || rate == 16000 || rate == 22050;
  ok = ok && order > 0 && order < 1024 && frameMs > 0 && frameMs < 1000;
  ok = ok && tts_kx_wave_t__setSampleRateHz(&syn->wave, rate) == 0 && tts_kx_MFVSyn__construct(syn) == 0;
  if (ok) {
    syn->s32ShortestPeriod = settings->s32ShortestPeriod;
    syn->s32LongestPeriod = settings->s32LongestPeriod;
    syn->s32PitchLevel_Q16 = settings->s32PitchLevel_Q16;
    syn->exc.s32NoiseGain_Q14 = settings->s32NoiseGain_Q14;
    syn->s32Order = syn->s32MaxOrder = order;
    // Periods bound the excitation buffers and every period's length.
    ok = syn->s32ShortestPeriod >= 1 && syn->s32ShortestPeriod <= syn->s32LongestPeriod &&
         syn->s32LongestPeriod <= 8192;
    ok = ok && tts_kx_MFVSyn__setVolumeBoost(syn, 100) == 0;
    syn->s32Rate_Q14 = 16384;
    syn->s32FrameSize = tts_kx_wave_t__convertFromMsecToTp(&syn->wave, frameMs) >> 6;
  }
  ok = ok && tts_kx_MFVSyn__loadExcTable(syn, reader) == 0;
  if (ok) {
    // At 16000 Hz the default period is 4096 (64 samples) and the jump threshold 17066 (about 267
    // samples). The threshold is the length of a 60 Hz period, compared with period differences,
    // not F0 differences.
    syn->s32DefaultPeriod_Q6 = tts_kx_wave_t__convertFromF0ToTp(&syn->wave, kF0Default);
    syn->s32JumpThreshold_Q6 = tts_kx_wave_t__convertFromF0ToTp(&syn->wave, kF0Jump);
    for (TAMR_S32 &p : syn->as32PeriodHistory) p = syn->s32DefaultPeriod_Q6;
  }
  ok = ok && tts_kx_MFVSyn__createMVFExcitation(syn) == 0;
  ok = ok && syn->s32FrameSize >= 2 && cpuPower >= 0 && cpuPower <= 4;
  MFVFilterConfig cfg{};
  if (ok) {
    syn->s32FrameStep = 65536 / syn->s32FrameSize;
    syn->s32CpuPower = cpuPower;
    ok = tts_kx_MFVSyn__mlsa_filter_consult(syn, cpuPower, rate, alpha, config, &cfg) == 0 &&
         tts_kx_MFVSyn__mlsa_filter_init(syn, &cfg) == 0;
  }
  // Order + 1 values, because coefficient 0 is stored as well.
  for (vect_t *v : {&syn->incoming, &syn->previous, &syn->prevConverted, &syn->running, &syn->increments})
    ok = ok && tts_kx_vect_t__createVect(syn->heap, v, order + 1) == 0;
  if (ok) {
    // Must hold the longest single period, since a period is generated whole even when little of
    // the frame is left.
    syn->s32BufferSamples = 2 * syn->s32FrameSize + syn->exc.s32BufferLength + syn->s32LongestPeriod + 1;
    for (TAMR_S16 **p : {&syn->ps16Exc, &syn->ps16Carry, &syn->ps16Noise})
      *p = tts_kx_heap_New<TAMR_S16>(syn->heap, (size_t)syn->s32BufferSamples);
    // The frame loop caps its length at twice the nominal frame size; this allocation relies on
    // that cap.
    syn->ps16Out = tts_kx_heap_New<TAMR_S16>(syn->heap, 2 * (size_t)syn->s32FrameSize + 1);
    ok = syn->ps16Exc != nullptr && syn->ps16Carry != nullptr && syn->ps16Noise != nullptr &&
         syn->ps16Out != nullptr;
  }
  if (!ok) {
    // Works on the local pointer; *out was nulled at the start, so a failed call leaves the caller
    // with null.
    tts_kx_MFVSyn__denit__MVF_Synthesis(&syn);
    return -1;
  }
  syn->s32PrevPeriod_Q6 = syn->s32DefaultPeriod_Q6;
  // previous is still all zeros here, so the first frame glides away from the conversion of a zero
  // cepstrum.
  tts_kx_MFVSyn__mc2mlsa(syn, syn->previous.data, syn->prevConverted.data);
  mfvsyn_loc_StartCoefs(syn);
  *out = syn;
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__reset__MVF_Synthesis(MFVSyn **ref) {
  if (ref == nullptr || *ref == nullptr) return -1;
  MFVSyn *syn = *ref;
  syn->s32Beyond = 0;
  syn->s32PrevVoiced = 0;
  syn->s32VoicingChange = 0;
  // Clears the filter memory so that nothing from the earlier utterance rings into the next one.
  mfvsyn_loc_Zero(syn->filt.delay);
  mfvsyn_loc_Zero(syn->filt.converted);
  syn->s32PrevPeriod_Q6 = syn->s32Period_Q6 = syn->s32DefaultPeriod_Q6;
  syn->s32PrevVoicing = syn->s32Voicing = 0;
  mfvsyn_loc_Zero(syn->previous);
  // Order matters: previous is zeroed first, then converted, and the running coefficients are
  // taken from that result further down.
  tts_kx_MFVSyn__mc2mlsa(syn, syn->previous.data, syn->prevConverted.data);
  mfvsyn_loc_Zero(syn->incoming);
  mfvsyn_loc_Zero(syn->increments);
  for (TAMR_S16 *p : {syn->ps16Exc, syn->ps16Carry, syn->ps16Noise}) mfvsyn_loc_Zero16(p, syn->s32BufferSamples);
  tts_kx_MFVSyn__resetMVFExcitation(syn);
  mfvsyn_loc_StartCoefs(syn);
  for (TAMR_S32 &p : syn->as32PeriodHistory) p = syn->s32DefaultPeriod_Q6;
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__denit__MVF_Synthesis(MFVSyn **ref) {
  if (ref == nullptr) return -1;
  MFVSyn *syn = *ref;
  // An already cleared reference counts as success, so calling this twice is harmless.
  if (syn == nullptr) return 0;
  tts_kx_MFVSyn__deconstruct(syn);
  tts_kx_heap_Free(syn->heap, syn);
  *ref = nullptr;
  return 0;
}

// ---- one frame -----------------------------------------------------------------------

TAMR_S32 tts_kx_MFVSyn__SynthesisOneFrame(MFVSyn *syn, TAMR_S32 f0, const TAMR_S32 *coefs, TAMR_S32 v,
                                          TAMR_S32 *count, const TAMR_S16 **samples) {
  if (syn == nullptr || coefs == nullptr || count == nullptr || samples == nullptr) return -1;
  // Undoes sign extension when the value came through a signed 16-bit type: -20736 becomes 44800
  // again.
  f0 = (TAMR_U16)f0;  // Hz * 64 reaches 44800 at 700 Hz
  const bool voiced = f0 != 0;
  syn->s32VoicingChange = voiced != (syn->s32PrevVoiced != 0);
  TAMR_S32 target = syn->s32DefaultPeriod_Q6;
  if (voiced) {
    // Scales pitch before the period is computed: 6400 at level 98304 (150 %) becomes 9600, or 106
    // whole samples at 16000 Hz. Only the low end is limited here; periods that are too short are
    // caught by the length clamp in the loop.
    TAMR_S32 f = (TAMR_S32)(((int64_t)f0 * syn->s32PitchLevel_Q16) >> 16);
    if (f < kF0Lowest) f = kF0Lowest;
    target = tts_kx_wave_t__convertFromF0ToTp(&syn->wave, f);
    if (target == 0) target = syn->s32DefaultPeriod_Q6;
  }
  syn->s32Period_Q6 = target;
  TAMR_S32 n = syn->s32FrameSize;
  // A larger rate value means more samples per frame, hence slower speech. With 80 nominal
  // samples, 8191 (50 %) gives 40 and 32767 (200 %) gives 160.
  if (syn->s32Rate_Q14 != 16384) n = (syn->s32Rate_Q14 * n + 8192) >> 14;
  if (n > 2 * syn->s32FrameSize) n = 2 * syn->s32FrameSize;
  // Q16 share of the frame per sample, 819 for 80 samples. Being truncated, done * step stays
  // below 65536 inside the loop, so neither interpolation weight goes negative.
  const TAMR_S32 step = n > 0 ? 65536 / n : 0;
  const TAMR_S32 m = syn->s32Order;
  memcpy(syn->incoming.data, coefs, (size_t)(m + 1) * sizeof(TAMR_S32));
  tts_kx_MFVSyn__mc2mlsa(syn, syn->incoming.data, syn->filt.converted.data);
  tts_kx_MFVSyn__constructExcitationShapingFilter(syn, v);
  syn->s32Voicing = (TAMR_S16)v;
  const TAMR_S32 diff = target - syn->s32PrevPeriod_Q6;
  // After a voicing change or a large jump, the old period is replaced by the target, so the
  // interpolation below stays flat instead of sweeping. At 16000 Hz, going from 25600 to 6400
  // differs by 19200 and triggers this.
  if (syn->s32VoicingChange || diff >= syn->s32JumpThreshold_Q6 || -diff >= syn->s32JumpThreshold_Q6)
    syn->s32PrevPeriod_Q6 = target;
  const TAMR_S32 *b = syn->filt.converted.data;
  const TAMR_S32 *prev = syn->prevConverted.data;
  // Rounded change per sample. A difference of 4194304 (1.0) with step 819 gives 52416, which adds
  // up to 4193280 over 80 samples.
  for (TAMR_S32 i = 0; i <= m; ++i)
    syn->increments.data[i] = (TAMR_S32)((((int64_t)b[i] - prev[i]) * step + 32768) >> 16);
  // Must come before any filtering, so the glide starts where the previous frame was aimed.
  mfvsyn_loc_StartCoefs(syn);
  // Excitation left over from the previous frame goes first.
  TAMR_S32 done = syn->s32Beyond < n ? syn->s32Beyond : n;
  // Carried samples are raw excitation, filtered only now with this frame's coefficients. If they
  // outlast the frame, the remainder is moved to the front and the loop is skipped: with 320
  // carried and 80 needed, 240 remain.
  tts_kx_MFVSyn__mlsa_filter(syn, syn->ps16Carry, syn->ps16Out, done);
  syn->s32Beyond -= done;
  if (syn->s32Beyond > 0)
    memmove(syn->ps16Carry, syn->ps16Carry + done, (size_t)syn->s32Beyond * sizeof(TAMR_S16));
  const TAMR_S32 mvf = syn->exc.s32Mvf, prevMvf = syn->exc.s32PrevMvf;
  while (done < n) {
    const int64_t x = (int64_t)done * step;
    TAMR_S32 period = target;
    // Lower CPU levels use the target period throughout. Otherwise, moving from 10240 to 5120 at
    // sample 40 of 80 gives 7680, or 120 samples.
    if (syn->s32CpuPower >= 3) period = (TAMR_S32)(((65536 - x) * syn->s32PrevPeriod_Q6 + x * target) >> 16);
    TAMR_S32 len = period >> 6;
    // Creation guarantees a shortest period of at least 1, so each pass advances; the upper limit
    // keeps the period within the buffers.
    if (len < syn->s32ShortestPeriod) len = syn->s32ShortestPeriod;
    if (len > syn->s32LongestPeriod) len = syn->s32LongestPeriod;
    TAMR_S32 f = mvf;
    // Interpolates only between two nonzero frequencies; if either is 0, the current frame's value
    // is used directly.
    if (mvf != 0 && prevMvf != 0) f = (TAMR_S32)(((65536 - x) * prevMvf + x * mvf) >> 16);
    // An unvoiced frame is noise whatever its voicing value says.
    if (!voiced) f = 0;
    tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, len, f, syn->ps16Exc);
    // Splits a period at the frame end: with n = 80, done = 50 and len = 64, 30 samples are
    // filtered now and 34 are carried over. The carry buffer is already empty whenever the loop
    // runs, so overwriting it loses nothing.
    const TAMR_S32 inside = len < n - done ? len : n - done;
    tts_kx_MFVSyn__mlsa_filter(syn, syn->ps16Exc, syn->ps16Out + done, inside);
    syn->s32Beyond = len - inside;
    memcpy(syn->ps16Carry, syn->ps16Exc + inside, (size_t)syn->s32Beyond * sizeof(TAMR_S16));
    done += inside;
  }
  syn->exc.s32PrevMvf = mvf;
  syn->s32PrevVoicing = syn->s32Voicing;
  syn->s32PrevVoiced = voiced;
  syn->s32PrevPeriod_Q6 = target;
  memcpy(syn->previous.data, syn->incoming.data, (size_t)(m + 1) * sizeof(TAMR_S32));
  // Stores the exact converted target rather than the running values, so rounding in the
  // increments does not build up across frames. The returned samples stay in the object's own
  // buffer and are overwritten by the next frame.
  memcpy(syn->prevConverted.data, b, (size_t)(m + 1) * sizeof(TAMR_S32));
  *count = n;
  *samples = syn->ps16Out;
  return 0;
}

// ---- settings ------------------------------------------------------------------------

TAMR_S32 tts_kx_MFVSyn__setVolumeBoost(MFVSyn *syn, TAMR_S32 percent) {
  if (syn == nullptr || percent < 0 || percent > 200) return -1;
  syn->exc.s32VolumeBoost_Q14 = mfvsyn_loc_Percent(percent);
  // Noise gain is the product of both boosts, so it must be recomputed when either changes: volume
  // 150 % (24600) and unvoiced 50 % (8200) give 12312, about 75 %.
  syn->exc.s32NoiseGain_Q14 = (TAMR_S32)(((int64_t)syn->exc.s32VolumeBoost_Q14 * syn->exc.s32UnvoicedBoost_Q14) >> 14);
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__setRelativeUVBoost(MFVSyn *syn, TAMR_S32 percent) {
  if (syn == nullptr || percent < 0 || percent > 200) return -1;
  syn->exc.s32UnvoicedBoost_Q14 = mfvsyn_loc_Percent(percent);
  // Passes the current volume back through its setter to refresh the noise gain; the percentage
  // round trip leaves the volume itself unchanged.
  return tts_kx_MFVSyn__setVolumeBoost(syn, mfvsyn_loc_Q14Percent(syn->exc.s32VolumeBoost_Q14));
}

TAMR_S32 tts_kx_MFVSyn__setMVFBoost(MFVSyn *syn, TAMR_S32 percent) {
  if (syn == nullptr || percent < 0 || percent > 200) return -1;
  syn->exc.s32MvfBoost_Q14 = mfvsyn_loc_Percent(percent);
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__setPitchLevelPercent(MFVSyn *syn, TAMR_S32 percent) {
  if (syn == nullptr || percent < 50 || percent > 200) return -1;
  syn->s32PitchLevel_Q16 = percent * 65536 / 100;
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__setRate(MFVSyn *syn, TAMR_S32 percent) {
  if (syn == nullptr || percent < 11 || percent > 200) return -1;
  // 10737418 is about 2^30 / 100, so the shift by 16 leaves Q14. At 200 % the result is 32767,
  // still within twice the nominal frame.
  syn->s32Rate_Q14 = percent == 100 ? 16384 : (TAMR_S32)(((int64_t)percent * 10737418) >> 16);
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__setSpectralOrder(MFVSyn *syn, TAMR_S32 n) {
  // The vectors were sized for s32MaxOrder + 1 values, so the order can be lowered and restored
  // but not raised beyond that.
  if (syn == nullptr || n < 10 || n > syn->s32MaxOrder) return -1;
  syn->s32Order = n;
  // The filter keeps its own copy of the order; both must change together. The next frame reads n
  // + 1 coefficients from its caller.
  syn->filt.s32Order = n;
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__getVolumeBoost(const MFVSyn *syn) { return mfvsyn_loc_Q14Percent(syn->exc.s32VolumeBoost_Q14); }
TAMR_S32 tts_kx_MFVSyn__getRelativeUVBoost(const MFVSyn *syn) {
  return mfvsyn_loc_Q14Percent(syn->exc.s32UnvoicedBoost_Q14);
}
TAMR_S32 tts_kx_MFVSyn__getMVFBoost(const MFVSyn *syn) { return mfvsyn_loc_Q14Percent(syn->exc.s32MvfBoost_Q14); }
TAMR_S32 tts_kx_MFVSyn__getPitchLevelPercent(const MFVSyn *syn) {
  return (TAMR_S32)(((int64_t)syn->s32PitchLevel_Q16 * 100) >> 16);
}
TAMR_S32 tts_kx_MFVSyn__getRate(const MFVSyn *syn) { return mfvsyn_loc_Q14Percent(syn->s32Rate_Q14); }
TAMR_S32 tts_kx_MFVSyn__getSpectralOrder(const MFVSyn *syn) { return syn->s32Order; }
TAMR_S32 tts_kx_MFVSyn__logStateMachine__MVF_Synthesis(MFVSyn *) { return 0; }
