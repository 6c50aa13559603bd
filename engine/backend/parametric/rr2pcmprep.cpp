// Frame preparation of the harmonic vocoder's PCM stage: the frame-size
// configurations, the harmonic and noise grid with frequency jitter and
// auxiliary noise, the voiced/noise mixing, the energy scaling and the DC
// and Nyquist guards.
#include "backend/parametric/rr2pcm.h"

#include "backend/parametric/mrcctables.h"
#include "platform/heap.h"

namespace {

constexpr TAMR_S32 kPeakLog_Q12 = 77824;    // 19 octaves
constexpr TAMR_S32 kLowestLog_Q12 = -204800;  // -50 octaves
constexpr TAMR_S32 kEnergyLimit = 2896;     // squares just below 2^23
// In 1/1024 of the harmonic spacing, so just under half of it. Two neighbours jittered towards one
// another still keep at least 22/1024 of the spacing between them, and the list stays in rising
// order.
constexpr TAMR_S32 kJitterLimit = 501;
// Byte step from one record's field to the same field of the next, for the helpers that walk the
// amplitudes inside the record array.
constexpr TAMR_S32 kStride = (TAMR_S32)sizeof(HarmRecord);

TAMR_S32 rr2pcm_loc_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }
TAMR_S32 rr2pcm_loc_Max(TAMR_S32 a, TAMR_S32 b) { return a > b ? a : b; }

// Rounded down: 512 gives 9, and 0 or 1 gives 0. n must stay below 2^30, because the loop tests
// the next higher power.
TAMR_S32 rr2pcm_loc_Log2(TAMR_S32 n) {
  TAMR_S32 l = 0;
  while ((1 << (l + 1)) <= n) ++l;
  return l;
}

// The lower bound is -0x7FFFFFFF, so a clamped value can be negated without overflow.
TAMR_S32 rr2pcm_loc_Clamp32(int64_t v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : (TAMR_S32)v;
}

TAMR_S32 rr2pcm_loc_Pow2(int64_t log_Q12) { return tts_kx_ipow2(rr2pcm_loc_Clamp32(log_Q12)); }

// From lo at `start` to hi at the noise threshold, hi above it.
TAMR_S32 rr2pcm_loc_Interp(const Rr2PcmSettings *s, TAMR_S32 lo, TAMR_S32 hi, TAMR_S32 start, TAMR_S32 f) {
  // The threshold is stored in Hz while start and f are in Hz·32.
  const int64_t t = (int64_t)s->s32NoiseThresholdHz * 32;
  const int64_t s1 = start < t ? start : t;
  // Also covers a start at or above the threshold, where the width t - s1 would be zero.
  if (f >= t || t <= s1) return hi;
  // The weight of hi in 1/1024. From 4000 Hz to a threshold of 8000 Hz, f = 6000 Hz gives 64000 ·
  // 1024 / 128000 = 512, the midpoint of lo and hi. Callers keep f at or above start; below it the
  // weight would turn negative and the result would run past lo.
  const int64_t w = ((int64_t)f - s1) * 1024 / (t - s1);
  return (TAMR_S32)(((int64_t)hi * w + (int64_t)lo * (1024 - w)) / 1024);
}

// Derives the constants of one FFT and frame size; the tables are attached later by
// rr2pcm_loc_Tables. For 16000 Hz and an FFT of 512, a bin is 31.25 Hz or 1000 in Hz·32, the
// inverse in Q20 is 1048, and the guards of 100, 40 and 300 Hz round down to 3, 1 and 9 bins.
Rr2PcmConfig rr2pcm_loc_Grid(const Rr2PcmSettings &s, TAMR_S32 fft, TAMR_S32 frame) {
  Rr2PcmConfig c{};
  const int64_t fs = s.s32Rate, hz32 = fs * 32;
  c.s32Fft = fft;
  c.s32Frame = frame;
  c.s32Span = 2 * frame;
  c.s32Log2Fft = rr2pcm_loc_Log2(fft);
  c.s32HalfFft = fft / 2;
  const int64_t span = c.s32Span > 0 ? c.s32Span : 1;
  // Rounds fft · 440 / (span · 256) to the nearest integer, by adding half the divisor. An FFT of
  // 512 with a span of 320 gives 2.75 and so class 3.
  c.s32KernelClass = (TAMR_S32)(((int64_t)fft * 440 + span * 128) / (span * 256));
  c.s32NyquistGuard = (TAMR_S32)((int64_t)fft * 3200 / hz32);
  c.s32DcGuardVoiced = (TAMR_S32)((int64_t)fft * 1280 / hz32);
  c.s32DcGuardUnvoiced = (TAMR_S32)((int64_t)fft * 9600 / hz32);
  c.s32Hz32PerBin = (TAMR_S32)(hz32 / fft);
  c.s32BinsPerHz32_Q20 = (TAMR_S32)(((int64_t)fft << 20) / hz32);
  c.s32PhaseConstant = (TAMR_S32)((fs + (int64_t)frame * 860160) / (2 * fs));
  // The cutoff in Hz becomes the nearest bin, capped at the middle of the FFT.
  c.s32AlignCutoff = rr2pcm_loc_Min(fft / 2, (TAMR_S32)((fs / 2 + (int64_t)s.s32AlignCutoffHz * fft) / fs));
  // Without an analysis FFT size the grid's own is used, and the ratio of the two drops out of the
  // amplitude factor.
  const int64_t anal = s.s32AnalFftSize > 0 ? s.s32AnalFftSize : fft;
  c.s32AmpFactor = (TAMR_S32)(fs * fft * 10 / (anal * 474));
  // Ends as the smallest shift whose power of two reaches the factor: 337 gives 9, since 256 is
  // too small and 512 is enough. The bound of 31 ends the search for very large factors.
  c.s32AmpFactorShift = 0;
  while (c.s32AmpFactorShift < 31 && ((int64_t)1 << c.s32AmpFactorShift) < c.s32AmpFactor) ++c.s32AmpFactorShift;
  return c;
}

// The base grid keeps the settings' guards, which the voice may have set.
Rr2PcmConfig rr2pcm_loc_BaseGrid(const Rr2PcmSettings &s) {
  Rr2PcmConfig c = rr2pcm_loc_Grid(s, s.s32FftSize, s.s32FrameSize);
  c.s32NyquistGuard = s.s32NyquistGuardBins;
  c.s32DcGuardVoiced = s.s32DcGuardVoicedBins;
  c.s32DcGuardUnvoiced = s.s32DcGuardUnvoicedBins;
  return c;
}

// Smallest power-of-two fraction of the vocoder's FFT holding 2U samples,
// but at least the minimum FFT.
TAMR_S32 rr2pcm_loc_FftFor(const Rr2PcmSettings &s, TAMR_S32 frame) {
  TAMR_S32 f = s.s32FftSize;
  while (f / 2 >= 2 * frame && f / 2 >= s.s32MinFftSize && f > 32) f /= 2;
  // The minimum is itself capped at the vocoder's FFT, so no grid outgrows the buffers sized from
  // it. With an FFT of 512 and a minimum of 64, a frame of 80 gets 256, because 128 no longer
  // holds 160 samples.
  return rr2pcm_loc_Max(f, rr2pcm_loc_Min(s.s32MinFftSize, s.s32FftSize));
}

// D smaller sizes, the normal one, then I larger ones.
bool rr2pcm_loc_BuildConfigs(Rr2Pcm *stage) {
  const Rr2PcmSettings &s = *stage->pSettings;
  const TAMR_S32 d = rr2pcm_loc_Max(0, s.s32FrameDecNum), inc = rr2pcm_loc_Max(0, s.s32FrameIncNum);
  // With no variation asked for, the count stays 0: tts_kx_Rr2Pcm_SelectFrameSize then answers -1
  // and tts_kx_Rr2Pcm_Geometry falls back to the base grid.
  if (d + inc <= 0) return true;
  const int64_t m = s.s32MinFrameSize, l = s.s32FrameSize, top = s.s32MaxFrameSize;
  stage->pConfigs = tts_kx_heap_New<Rr2PcmConfig>(stage->rsrc->pHeap, (size_t)(d + 1 + inc));
  if (stage->pConfigs == nullptr) return false;
  for (TAMR_S32 i = 0; i <= d + inc; ++i) {
    int64_t u;
    // Both branches interpolate linearly and round to nearest. With sizes 80, 160 and 240 and two
    // steps either way, the entries are 80, 120, 160, 200 and 240; entry 1 is (2 · 161 + 80 · 2) /
    // 4 = 120.
    if (i <= d)
      u = d == 0 ? l : (d * (2 * m + 1) + (l - m) * 2 * i) / (2 * d);
    else
      u = ((top - l) * 2 * (i - d) + inc * (2 * l + 1)) / (2 * inc);
    if (u < 1) u = 1;
    stage->pConfigs[i] = rr2pcm_loc_Grid(s, rr2pcm_loc_FftFor(s, (TAMR_S32)u), (TAMR_S32)u);
  }
  stage->s32ConfigCount = d + 1 + inc;
  // Entry d is the normal frame size.
  stage->s32Config = d;
  return true;
}

// Returns null when the list is full, and the callers then stop, so a dense grid is cut off at the
// top instead of overrunning the array. A new record starts at full-scale amplitude on the real
// axis, so whoever does not fill it in must silence it.
HarmRecord *rr2pcm_loc_Add(Rr2Pcm *stage, HarmList *list) {
  if (list->s32Count >= stage->s32Capacity) return nullptr;
  HarmRecord *r = &list->pRec[list->s32Count++];
  *r = HarmRecord{};
  r->s32Amp = 32767;
  r->s32Re = 32767;
  return r;
}

// Splits a position in 1/16 bin into the nearest bin and a row that holds the remaining offset
// plus 8. Position 100, which is bin 6.25, gives bin 6 and row 12; a position exactly on a bin
// gives row 8.
void rr2pcm_loc_Place(HarmRecord *r, TAMR_S32 pos) {
  r->s32Pos = pos;
  r->s32Bin = (pos + 8) >> 4;
  r->s32Row = pos - 16 * r->s32Bin + 8;
  if (r->s32Row >= 16) {
    r->s32Row -= 16;
    ++r->s32Bin;
  }
}

// Frequency (Hz·32) of a position in 1/16 bin.
TAMR_S32 rr2pcm_loc_Freq(const Rr2PcmConfig &g, int64_t pos) { return (TAMR_S32)(pos * g.s32Hz32PerBin / 16); }

// Noise starts: the maximum voiced frequency or the threshold, in Hz·32.
TAMR_S32 rr2pcm_loc_Start(const Rr2Pcm *stage, TAMR_S32 fromMvf) {
  return (fromMvf ? stage->s32Mvf : stage->pSettings->s32NoiseThresholdHz) * 32;
}

// Position of harmonic k in 1/16 bin, rounded, where p is F0 as a Q15 fraction of 420 Hz. The
// divisor 4 · fs fits an FFT of 512, and the shift adapts the product to other sizes. At 16000 Hz
// and FFT 512, p = 7802 (100 Hz) puts the first harmonic at 3308840 / 64000 = 51, close to the
// exact 51.2.
TAMR_S32 rr2pcm_loc_HarmonicPos(const Rr2PcmConfig &g, TAMR_S32 fs, TAMR_S32 k, TAMR_S32 p) {
  const int64_t shift = 9 - g.s32Log2Fft;
  const int64_t kp = (int64_t)k * p * 420;
  const int64_t scaled = shift >= 0 ? kp >> shift : kp << -shift;
  return (TAMR_S32)((2 * (int64_t)fs + scaled) / (4 * (int64_t)fs));
}

// The frame's energy: amplitudes scaled so that sqrt(sum A^2) equals the
// target (times the amplitude factor in unvoiced frames), then the list
// normalised to 16 bits. The list's exponents follow every shift.
void rr2pcm_loc_ScaleEnergy(Rr2Pcm *stage, const Rr2PcmConfig &g, TAMR_S32 target) {
  // Throughout, a true amplitude is the stored one times 2^(s32Down - s32Up). A right shift of the
  // values therefore adds to s32Down and a left shift to s32Up.
  HarmList &list = stage->cur;
  const TAMR_S32 n = list.s32Count;
  if (n <= 0) return;
  // Amplitudes are multiplied by gain · 2^-gainShift.
  int64_t gain = stage->s32Voiced ? 1 : g.s32AmpFactor;
  TAMR_S32 gainShift = 0;
  // Without a target the amplitudes keep their level, apart from the factor of unvoiced frames.
  if (target > 0) {
    TAMR_S32 shift = 0;
    uint64_t sum = tts_kx_CalcSquareNormWthSkip(&list.pRec[0].s32Amp, n, kStride, kEnergyLimit, &shift, 0);
    // An all-zero list has no norm to scale by, and the upscaling loop below would not end for it.
    if (sum != 0) {
      // The root from the table, with the sum brought into its upper range.
      TAMR_S32 t = 0;
      // Steps of 4 in the sum are exact steps of 2 in its root, and t counts them. A sum of
      // 100000000 becomes 6250000 with t = 2, and 2500 · 2^2 gives back the root 10000.
      while (sum > 8388607) {
        sum >>= 2;
        ++t;
      }
      while (sum < 2097152) {
        sum <<= 2;
        --t;
      }
      // The table root carries a factor of 16. The floor of 1 protects the divisions below.
      const int64_t root16 = rr2pcm_loc_Max(1, tts_kx_sqroot5(&stage->sqrtCursor, (TAMR_U32)sum));
      // A = v · target / |v|, |v| = root16 / 16 · 2^t: a gain of about 30
      // bits keeps small targets exact.
      const int64_t num = (int64_t)target * 16 * gain;
      while (gainShift < 40 && ((num << (gainShift + 1)) / root16) < ((int64_t)1 << 30)) ++gainShift;
      gain = (num << gainShift) / root16;
      // The old exponent cancels out, since the values were divided by their own norm. What
      // remains is the 2^t taken out of the root, which belongs in the divisor and so goes to
      // s32Up.
      list.s32Down = 0;
      list.s32Up = t;
    }
  }
  if (gain != 1 || gainShift != 0) {
    // Find the largest product first, then shift the whole list by one common amount so it fits 30
    // bits. Separate shifts would change the spectrum's shape.
    int64_t peak = 0;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const int64_t a = (int64_t)list.pRec[i].s32Amp * gain;
      const int64_t m = a < 0 ? -a : a;
      if (m > peak) peak = m;
    }
    TAMR_S32 d = 0;
    while ((peak >> d) > 0x3FFFFFFF) ++d;
    for (TAMR_S32 i = 0; i < n; ++i) list.pRec[i].s32Amp = (TAMR_S32)(((int64_t)list.pRec[i].s32Amp * gain) >> d);
    list.s32Down += d;
    list.s32Up += gainShift;
  }
  // The helper reports its own shifts, which are added to the exponents already collected.
  TAMR_S32 down = 0, up = 0;
  tts_kx_ScaleTo16BitSignedRangeWithSkip(&list.pRec[0].s32Amp, n, kStride, &down, &up, 0);
  list.s32Down += down;
  list.s32Up += up;
}

// Envelope (Q12 log2, without the frame exponent) at frequency f (Hz·32),
// linear between the harmonics of spacing `spacing`.
TAMR_S32 rr2pcm_loc_Envelope(const RrInput *rr, TAMR_S32 spacing, TAMR_S32 f) {
  // An empty envelope counts as practically silent.
  if (rr->s32Count <= 0 || spacing <= 0) return kLowestLog_Q12;
  const TAMR_S32 last = rr->s32Count - 1;
  // Entry k of the envelope belongs to frequency k · spacing, with entry 0 at zero.
  const TAMR_S32 k = f / spacing;
  // Held flat above the last entry, which also keeps k + 1 inside the array.
  if (k >= last) return rr->ps32LogAmps[last];
  // With a spacing of 3200 and f = 8000, k is 2 and w is 2048, halfway between entries 2 and 3.
  const int64_t w = ((int64_t)f - (int64_t)k * spacing) * 4096 / spacing;
  const int64_t a = rr->ps32LogAmps[k], b = rr->ps32LogAmps[k + 1];
  return (TAMR_S32)(a + ((b - a) * w) / 4096);
}

// Voiced and noise components above the noise start share the envelope.
void rr2pcm_loc_MixNoise(Rr2Pcm *stage, const Rr2PcmConfig &g, const RrInput *rr) {
  const Rr2PcmSettings &s = *stage->pSettings;
  HarmList &list = stage->cur;
  // The list holds harmonics alone. They keep their full amplitude, because no noise is there to
  // make up for an attenuation.
  if (list.s32Count == list.s32Harmonics) return;
  const TAMR_S32 h = rr2pcm_loc_Start(stage, s.s32AuxFromMvf);
  // The F0 fraction of 420 Hz in Hz·32, 13440 being 420 · 32: 7802 gives 3200, or 100 Hz.
  const TAMR_S32 spacing = (TAMR_S32)(((int64_t)stage->s32NormF0 * 13440) >> 15);
  for (TAMR_S32 i = 0; i < list.s32Count; ++i) {
    HarmRecord &r = list.pRec[i];
    const TAMR_S32 fc = rr2pcm_loc_Freq(g, r.s32Pos);
    if (fc < h) continue;
    const int64_t dv = tts_kx_GetVoicedAmpAttenuation(&s, h, fc);
    if (r.s32Voiced) {
      r.s32Amp = (TAMR_S32)((int64_t)r.s32Amp * dv / 1024);
      continue;
    }
    const int64_t dn = tts_kx_GetNoiseAttenuation(&s, h, fc);
    // The voiced part already covers the noise share here. Stopping also keeps the difference of
    // squares below positive.
    if (dv >= dn) {
      r.s32Amp = 0;
      continue;
    }
    const TAMR_S32 log = rr2pcm_loc_Envelope(rr, spacing, fc);
    const int64_t env = rr2pcm_loc_Pow2((int64_t)log + 4096 * (int64_t)stage->s32Exp);
    const int64_t aux = tts_kx_GetAuxUvHarmResolution(&s, h, fc);
    // The share of one harmonic's energy that falls to one noise component. With spacing 3200 and
    // aux 800, a uniform grid has four components per harmonic and the ratio is 256. Otherwise
    // three lie between two harmonics and it is 341, a third. At aux >= spacing one component
    // takes it all, and the second divisor stays above zero.
    int64_t ratio = 1024;
    if (aux < spacing) ratio = s.s32AuxUniform ? aux * 1024 / spacing : aux * 1024 / (spacing - aux);
    if (ratio < 0) ratio = 0;
    // Energies add, so the noise gets the root of dn² - dv² times its share. The divisions by 4,
    // 256 and 2^8 are matched to the root's factor of 16 so that it comes out in Q10. With dn =
    // 1024, dv = 0 and ratio 256, x is 1024 and the root 32 · 16 = 512: half the amplitude for a
    // quarter of the energy.
    const int64_t x = ((ratio * ((dn * dn - dv * dv) / 4)) / 256) >> 8;
    const int64_t root_Q10 = tts_kx_sqroot5(nullptr, (TAMR_U32)(x > 0xFFFFFFFF ? 0xFFFFFFFF : x));
    r.s32Amp = rr2pcm_loc_Clamp32((env * root_Q10) >> 10);
    r.s32LogAmp = log + 4096 * stage->s32Exp;
  }
}

// Clears components at or below the DC guard and from the first one that
// reaches the Nyquist guard.
void rr2pcm_loc_Guards(Rr2Pcm *stage, const Rr2PcmConfig &g) {
  HarmList &list = stage->cur;
  const TAMR_S32 dc = stage->s32Voiced ? g.s32DcGuardVoiced : g.s32DcGuardUnvoiced;
  // Once set it stays set for the rest of the list, which relies on the records being in rising
  // order.
  bool top = false;
  for (TAMR_S32 i = 0; i < list.s32Count; ++i) {
    HarmRecord &r = list.pRec[i];
    if (r.s32Bin >= g.s32HalfFft - g.s32NyquistGuard) top = true;
    if (top || r.s32Bin <= dc) r.s32Amp = r.s32LogAmp = r.s32Re = r.s32Im = 0;
  }
}

// Position, bin and row stay those of the receiving record, because the two lists may lie on
// different FFT grids.
void rr2pcm_loc_CopyValues(HarmRecord &to, const HarmRecord &from) {
  to.s32Voiced = from.s32Voiced;
  to.s32Amp = from.s32Amp;
  to.s32LogAmp = from.s32LogAmp;
  to.s32Re = from.s32Re;
  to.s32Im = from.s32Im;
  to.s32Phase = from.s32Phase;
}

// The record keeps its place and its voiced mark, so counts and the pairing between lists are not
// disturbed.
void rr2pcm_loc_Silence(HarmRecord &r) { r.s32Amp = r.s32LogAmp = r.s32Re = r.s32Im = 0; }

// Clearing the caller's pointer lets cleanup and repeated initialisation run over the same fields
// without a double free.
template <typename T>
void rr2pcm_loc_Free(RsrcRecord *rsrc, T *&p) {
  if (p != nullptr) tts_kx_heap_Free(rsrc->pHeap, p);
  p = nullptr;
}

// The window and the window transform of a grid: false when either is
// missing for its frame size.
bool rr2pcm_loc_Tables(Rr2PcmConfig *c) {
  WindowTrans t{};
  if (tts_kx_Window_Create_Base(c->s32Frame, &c->ps16Window) != 0) return false;
  if (tts_kx_WindowTrans_Create_Base(c->s32KernelClass, c->s32Fft, c->s32Span, &t) != 0) return false;
  c->ps16Trans = t.ps16Rows;
  c->s32TransShift = t.s32Shift;
  return true;
}

// Buffers of the phase model and the PCM synthesis.
bool rr2pcm_loc_SynthesisBuffers(Rr2Pcm *stage) {
  KxHeap *heap = stage->rsrc->pHeap;
  // Sized for the largest grid, the vocoder's own FFT, so a change of frame size needs no new
  // buffers.
  const size_t p = (size_t)stage->s32Capacity, fft = (size_t)stage->pSettings->s32FftSize;
  stage->prev.list.pRec = tts_kx_heap_New<HarmRecord>(heap, p);
  stage->ps32CollRe = tts_kx_heap_New<TAMR_S32>(heap, p);
  stage->ps32CollIm = tts_kx_heap_New<TAMR_S32>(heap, p);
  stage->ps32CollIdx = tts_kx_heap_New<TAMR_S32>(heap, p);
  stage->prev.ps32Re = tts_kx_heap_New<TAMR_S32>(heap, p);
  stage->prev.ps32Im = tts_kx_heap_New<TAMR_S32>(heap, p);
  stage->ps32Cross = tts_kx_heap_New<TAMR_S32>(heap, 3 * fft + 4);
  stage->ps32Spec = tts_kx_heap_New<TAMR_S32>(heap, fft + 2);
  stage->ps32Spec2 = tts_kx_heap_New<TAMR_S32>(heap, fft + 2);
  // Sized for whichever is longer, the record list or the FFT.
  stage->ps32Scratch = tts_kx_heap_New<TAMR_S32>(heap, (p > fft ? p : fft) + 2);
  stage->ps32Overlap = tts_kx_heap_New<TAMR_S32>(heap, fft + fft / 2 + 2);
  // All allocations are tried before the check. After a failure the ones that succeeded stay in
  // the stage, where tts_kx_Rr2Pcm_Clear finds them.
  return stage->prev.list.pRec != nullptr && stage->ps32CollRe != nullptr && stage->ps32CollIm != nullptr &&
         stage->ps32CollIdx != nullptr && stage->prev.ps32Re != nullptr && stage->prev.ps32Im != nullptr &&
         stage->ps32Cross != nullptr && stage->ps32Spec != nullptr && stage->ps32Spec2 != nullptr &&
         stage->ps32Scratch != nullptr && stage->ps32Overlap != nullptr;
}

void rr2pcm_loc_FreeSynthesisBuffers(Rr2Pcm *stage) {
  RsrcRecord *rsrc = stage->rsrc;
  rr2pcm_loc_Free(rsrc, stage->prev.list.pRec);
  rr2pcm_loc_Free(rsrc, stage->ps32CollRe);
  rr2pcm_loc_Free(rsrc, stage->ps32CollIm);
  rr2pcm_loc_Free(rsrc, stage->ps32CollIdx);
  rr2pcm_loc_Free(rsrc, stage->prev.ps32Re);
  rr2pcm_loc_Free(rsrc, stage->prev.ps32Im);
  rr2pcm_loc_Free(rsrc, stage->ps32Cross);
  rr2pcm_loc_Free(rsrc, stage->ps32Spec);
  rr2pcm_loc_Free(rsrc, stage->ps32Spec2);
  rr2pcm_loc_Free(rsrc, stage->ps32Scratch);
  rr2pcm_loc_Free(rsrc, stage->ps32Overlap);
}

}  // namespace

// ------------------------------------------------------------------ lifecycle

TAMR_S32 tts_kx_Rr2Pcm_Init(RsrcRecord *rsrc, const TAMR_S32 *block, Rr2Pcm *stage, int defer) {
  *stage = Rr2Pcm{};
  // Set before anything can fail: tts_kx_Rr2Pcm_Clear and tts_kx_Rr2Pcm_Deallocate need it to
  // reach the heap.
  stage->rsrc = rsrc;
  // -1 stands for no configuration chosen yet.
  stage->s32Config = stage->s32PrevConfig = -1;
  stage->s32RatSecond = stage->prev.s32RatFirst = 1;
  stage->prev.s32Config = -1;
  TAMR_S32 defaults[MRCC_SLOTS];
  // Without a parameter block, all slots are marked -1 except the sample rate, which becomes 16000
  // Hz.
  if (block == nullptr) {
    for (TAMR_S32 &v : defaults) v = -1;
    defaults[MRCC_SAMPLE_RATE] = 16000;
    block = defaults;
  }
  stage->pSettings = static_cast<Rr2PcmSettings *>(tts_kx_PRMBLK_StageSettings(rsrc, block, 1));
  if (stage->pSettings == nullptr) return 2;
  // A deferred stage has settings but no tables or buffers. The caller must run
  // tts_kx_Rr2Pcm_InitByProps before the first frame.
  return defer ? 0 : tts_kx_Rr2Pcm_InitByProps(nullptr, stage);
}

Rr2Pcm *tts_kx_Rr2Pcm_AllocateAndInit(RsrcRecord *rsrc, const TAMR_S32 *block, int defer) {
  if (rsrc == nullptr) return nullptr;
  Rr2Pcm *stage = tts_kx_heap_New<Rr2Pcm>(rsrc->pHeap);
  if (stage == nullptr) return nullptr;
  // tts_kx_Rr2Pcm_Init clears the stage before its first failure point, so releasing a half-built
  // one meets either valid or null pointers.
  if (tts_kx_Rr2Pcm_Init(rsrc, block, stage, defer) != 0) {
    tts_kx_Rr2Pcm_Deallocate(stage);
    return nullptr;
  }
  return stage;
}

// Builds everything that depends on the settings and may be run again on the same stage, since old
// blocks are freed first. Null settings keep the stage's own. Returns 2 when memory runs out and 7
// when a grid has no window or window transform.
TAMR_S32 tts_kx_Rr2Pcm_InitByProps(const Rr2PcmSettings *settings, Rr2Pcm *stage) {
  RsrcRecord *rsrc = stage->rsrc;
  if (settings != nullptr && settings != stage->pSettings) {
    // The copy gets a history of its own.
    tts_kx_Rr2Pcm_clearProcessMvf(rsrc, stage->pSettings);
    *stage->pSettings = *settings;
    // The structure copy brought along the source's pointer, which would otherwise have two
    // owners.
    stage->pSettings->ps32SmoothHistory = nullptr;
    // The window length stays 0 until its buffer exists, so a failed allocation leaves a
    // consistent pair.
    stage->pSettings->s32SmoothWindow = stage->pSettings->s32SmoothFilled = stage->pSettings->s32SmoothNext = 0;
    if (settings->s32SmoothWindow > 0) {
      stage->pSettings->ps32SmoothHistory = tts_kx_heap_New<TAMR_S32>(rsrc->pHeap, (size_t)settings->s32SmoothWindow);
      if (stage->pSettings->ps32SmoothHistory == nullptr) return 2;
      stage->pSettings->s32SmoothWindow = settings->s32SmoothWindow;
    }
  }
  const Rr2PcmSettings &s = *stage->pSettings;
  tts_kx_Init_SinTable(rsrc, &stage->sin, 0);
  stage->ps32NormNoise = tts_kx_RandNormTable();
  stage->u32Seed = 12345;
  stage->sBase = rr2pcm_loc_BaseGrid(s);
  rr2pcm_loc_Free(rsrc, stage->pConfigs);
  // Zeroed together with the freed array, so a failure further down cannot leave indices into it.
  stage->s32ConfigCount = 0;
  stage->s32Config = stage->s32PrevConfig = -1;
  stage->bHadFrame = 0;
  if (!rr2pcm_loc_BuildConfigs(stage)) return 2;
  if (!rr2pcm_loc_Tables(&stage->sBase)) return 7;
  for (TAMR_S32 i = 0; i < stage->s32ConfigCount; ++i)
    if (!rr2pcm_loc_Tables(&stage->pConfigs[i])) return 7;
  tts_kx_DeempFreqResponse_Create(&s, &stage->ps32Deemp, &stage->s32DeempLength);
  // Harmonics and noise at the closest auxiliary spacing fit in P records.
  const int64_t res = rr2pcm_loc_Max(1, s.s32AuxResHi_Hz32);
  // Half the FFT for harmonics, plus half the sampling rate divided by the noise spacing. With FFT
  // 512, 16000 Hz and a spacing of 25 Hz (800) that is 256 + 320 = 576 records.
  const int64_t p = (int64_t)s.s32FftSize / 2 + (int64_t)s.s32Rate * 32 / (2 * res);
  // At least the FFT size; a very fine spacing is capped at 65536 records, and rr2pcm_loc_Add
  // stops there.
  stage->s32Capacity = (TAMR_S32)(p > s.s32FftSize ? (p > 65536 ? 65536 : p) : s.s32FftSize);
  rr2pcm_loc_Free(rsrc, stage->cur.pRec);
  rr2pcm_loc_Free(rsrc, stage->second.pRec);
  rr2pcm_loc_Free(rsrc, stage->ps32LinearAmps);
  stage->cur = HarmList{};
  stage->second = HarmList{};
  stage->cur.pRec = tts_kx_heap_New<HarmRecord>(rsrc->pHeap, (size_t)stage->s32Capacity);
  stage->second.pRec = tts_kx_heap_New<HarmRecord>(rsrc->pHeap, (size_t)stage->s32Capacity);
  // Harmonic numbers index the cepstral stage's frequencies: at most 257.
  stage->s32LinearCapacity = rr2pcm_loc_Max(stage->s32Capacity, 258);
  stage->ps32LinearAmps = tts_kx_heap_New<TAMR_S32>(rsrc->pHeap, (size_t)stage->s32LinearCapacity);
  if (stage->cur.pRec == nullptr || stage->second.pRec == nullptr || stage->ps32LinearAmps == nullptr) return 2;
  rr2pcm_loc_FreeSynthesisBuffers(stage);
  // Has to follow the freeing above, because this structure holds some of the pointers being
  // freed.
  stage->prev = Rr2PcmPrev{};
  stage->prev.s32Config = -1;
  if (!rr2pcm_loc_SynthesisBuffers(stage)) return 2;
  stage->s32OverlapLength = 0;
  tts_kx_Rr2Pcm_Reset(stage);
  tts_kx_Init_SqrtSearch(&stage->sqrtCursor);
  return 0;
}

// Releases the contents but not the stage itself, and keeps the resource record. Afterwards the
// stage needs tts_kx_Rr2Pcm_Init again, as tts_kx_Rr2Pcm_InitByProps relies on existing settings.
void tts_kx_Rr2Pcm_Clear(Rr2Pcm *stage) {
  if (stage == nullptr || stage->rsrc == nullptr) return;
  RsrcRecord *rsrc = stage->rsrc;
  rr2pcm_loc_Free(rsrc, stage->cur.pRec);
  rr2pcm_loc_Free(rsrc, stage->second.pRec);
  rr2pcm_loc_Free(rsrc, stage->ps32LinearAmps);
  rr2pcm_loc_Free(rsrc, stage->pConfigs);
  rr2pcm_loc_FreeSynthesisBuffers(stage);
  if (stage->pSettings != nullptr) tts_kx_Rr2Pcm_DestroyStage(rsrc, stage->pSettings);
  *stage = Rr2Pcm{};
  stage->rsrc = rsrc;
}

void tts_kx_Rr2Pcm_Deallocate(Rr2Pcm *stage) {
  if (stage == nullptr) return;
  // Read before the clearing, since the heap is needed to free the stage.
  RsrcRecord *rsrc = stage->rsrc;
  tts_kx_Rr2Pcm_Clear(stage);
  if (rsrc != nullptr) tts_kx_heap_Free(rsrc->pHeap, stage);
}

// ---------------------------------------------------------------- the frame

const Rr2PcmConfig *tts_kx_Rr2Pcm_Geometry(const Rr2Pcm *stage, TAMR_S32 config) {
  // Any index outside the table, including -1, means the base grid, so callers need no test of
  // their own.
  if (config >= 0 && config < stage->s32ConfigCount) return &stage->pConfigs[config];
  return &stage->sBase;
}

// Picks the entry whose frame size is closest to the normal one times h / 1024, held to the ends
// of the table. With sizes 80 to 240, 160 normal and two steps each way, h = 768 moves one step
// down to 120 and h = 1536 moves two steps up to 240.
TAMR_S32 tts_kx_Rr2Pcm_SelectFrameSize(const Rr2Pcm *stage, TAMR_S32 h) {
  if (stage->s32ConfigCount == 0) return -1;
  const Rr2PcmSettings &s = *stage->pSettings;
  const int64_t d = rr2pcm_loc_Max(0, s.s32FrameDecNum), inc = rr2pcm_loc_Max(0, s.s32FrameIncNum);
  const int64_t l = s.s32FrameSize, m = s.s32MinFrameSize, top = s.s32MaxFrameSize;
  int64_t o = 0;
  if (h < 1024) {
    // Equal sizes would make the divisor zero; the normal entry is kept then.
    if (l != m) o = ((l - m) * 1024 + l * d * 2 * (1024 - (int64_t)h)) / ((l - m) * 2048);
    if (o < 0) o = 0;
    return (TAMR_S32)(d - (o < d ? o : d));
  }
  if (top != l) o = ((top - l) * 1024 + l * inc * 2 * ((int64_t)h - 1024)) / ((top - l) * 2048);
  if (o < 0) o = 0;
  return (TAMR_S32)(d + (o < inc ? o : inc));
}

// Maps F0 in Hz·128 to Q15 of 420 Hz, held between 55 Hz (4291) and 420 Hz (32768). 100 Hz is
// 12800 and gives 7802. Zero passes through, as it marks an unvoiced frame.
TAMR_S32 tts_kx_Rr2Pcm_NormaliseF0(TAMR_S32 f0) {
  if (f0 == 0) return 0;
  if (f0 < 7040) return 4291;
  if (f0 < 53761) return (TAMR_S32)(((int64_t)f0 * 32768 + 26880) / 53760);
  return 32768;
}

void tts_kx_Rr2Pcm_PrepareHarmonicInfo(Rr2Pcm *stage, const Rr2PcmConfig *grid, int voiced, HarmList *list) {
  const Rr2PcmSettings &s = *stage->pSettings;
  const Rr2PcmConfig &g = *grid;
  list->s32Count = list->s32Harmonics = 0;
  if (!voiced) {
    // One record per bin, leaving out bin 0 and the Nyquist bin. Record i therefore is bin i + 1,
    // which the unvoiced lookups rely on.
    for (TAMR_S32 k = 1; k < g.s32HalfFft; ++k) {
      HarmRecord *r = rr2pcm_loc_Add(stage, list);
      if (r == nullptr) break;
      rr2pcm_loc_Place(r, 16 * k);
    }
    return;
  }
  const TAMR_S32 p = stage->s32NormF0;
  if (p <= 0) return;
  const TAMR_S32 spacing = rr2pcm_loc_HarmonicPos(g, s.s32Rate, 1, p);
  const TAMR_S32 threshold = s.s32NoiseThresholdHz * 32;
  // Jitter begins no later than the noise threshold, even if the maximum voiced frequency lies
  // above it.
  const TAMR_S32 jitterStart = rr2pcm_loc_Min(rr2pcm_loc_Start(stage, s.s32FreqNoiseFromMvf), threshold);
  const TAMR_S32 auxStart = rr2pcm_loc_Start(stage, s.s32AuxFromMvf);
  const TAMR_S32 limit = g.s32HalfFft - 1;
  // -1 means that no noise component has been placed yet.
  int64_t lastNoise = -1;
  TAMR_S32 u = spacing;
  for (TAMR_S32 k = 1; ((u + 8) >> 4) < limit; ++k) {
    HarmRecord *r = rr2pcm_loc_Add(stage, list);
    if (r == nullptr) break;
    r->s32Voiced = 1;
    rr2pcm_loc_Place(r, u);
    ++list->s32Harmonics;
    // The next harmonic from its own number, so rounding never adds up.
    TAMR_S32 next = rr2pcm_loc_HarmonicPos(g, s.s32Rate, k + 1, p);
    // The jitter moves this one harmonic. The following ones start from their exact positions
    // again, so deviations do not pile up.
    if (s.s32FreqNoise && rr2pcm_loc_Freq(g, next) >= jitterStart) {
      const TAMR_S32 amount = rr2pcm_loc_Interp(&s, s.s32FreqNoiseLo_Q10, s.s32FreqNoiseHi_Q10, jitterStart,
                                                rr2pcm_loc_Freq(g, next));
      if (amount != 0) {
        int64_t j = ((int64_t)amount * tts_kx_RandNorm(&stage->u32Seed)) >> 14;
        j = j > kJitterLimit ? kJitterLimit : j < -kJitterLimit ? -kJitterLimit : j;
        next += (TAMR_S32)((int64_t)spacing * j / 1024);
      }
    }
    const TAMR_S32 f = rr2pcm_loc_Freq(g, u), gNext = rr2pcm_loc_Freq(g, next);
    if (s.s32AuxNoise && f >= auxStart) {
      // Zero when the next harmonic is still below the noise start, and the gap then stays empty.
      const int64_t h = tts_kx_GetAuxUvHarmResolution(&s, auxStart, gNext);
      if (h > 0) {
        // The uniform grid runs on across harmonics from the last component. The other one starts
        // afresh at each harmonic.
        int64_t kf = s.s32AuxUniform && lastNoise >= 0 ? lastNoise + h : f + h;
        // Stops short of the next harmonic so that no component crowds it. From 160000 to 163200
        // with h = 800 the end is 162500, which admits 160800, 161600 and 162400: the three that
        // rr2pcm_loc_MixNoise reckons with.
        const int64_t end = s.s32AuxUniform ? gNext : gNext - 7 * h / 8;
        for (; kf < end; kf += h) {
          // Q20 bins shifted by 16 leave four fraction bits, the 1/16 bin of the positions.
          const TAMR_S32 pos = (TAMR_S32)((kf * g.s32BinsPerHz32_Q20) >> 16);
          if (((pos + 8) >> 4) >= limit) break;
          HarmRecord *n = rr2pcm_loc_Add(stage, list);
          if (n == nullptr) break;
          n->s32Pos = pos;
          n->s32Bin = (pos + 8) >> 4;
          // Noise is centred on its bin, while s32Pos keeps the finer position for the frequency
          // lookups.
          n->s32Row = 8;
          lastNoise = kf;
        }
      }
    }
    u = next;
  }
}

// Fills the prepared list with amplitudes and phases, and returns 1 when the input lacks what the
// frame type needs. Voiced frames need F0 and log amplitudes; unvoiced ones need an evaluated
// spectrum without phases.
TAMR_S32 tts_kx_Rr2Pcm_SetHarmonicInfo(Rr2Pcm *stage, const RrInput *rr) {
  const Rr2PcmSettings &s = *stage->pSettings;
  const Rr2PcmConfig &g = *tts_kx_Rr2Pcm_Geometry(stage, stage->s32Config);
  HarmList &list = stage->cur;
  const int64_t e = 4096 * (int64_t)stage->s32Exp;
  const bool amps = rr->s32AmpsPresent != 0 && rr->ps32LogAmps != nullptr;
  list.s32Down = 0;
  list.s32Up = stage->s32Exp;
  if (stage->s32Voiced) {
    if (stage->s32NormF0 == 0 || !amps || !s.s32Log2) return 1;
    const bool phases = rr->s32PhasesPresent != 0 && rr->ps32Phases != nullptr;
    TAMR_S32 k = 0;
    for (TAMR_S32 i = 0; i < list.s32Count; ++i) {
      HarmRecord &r = list.pRec[i];
      if (!r.s32Voiced) continue;
      // Counts harmonics alone, skipping noise records. It starts at 1 because entry 0 of the
      // input belongs to no harmonic.
      ++k;
      if (k >= rr->s32Count) {
        rr2pcm_loc_Silence(r);
        continue;
      }
      r.s32LogAmp = rr2pcm_loc_Clamp32(e + rr->ps32LogAmps[k]);
      // Linear amplitudes already worked out for this frame take the place of the exponential.
      r.s32Amp = stage->bBuzzAmps && k < stage->s32LinearCapacity ? stage->ps32LinearAmps[k]
                                                                  : tts_kx_ipow2(r.s32LogAmp);
      r.s32Phase = phases ? rr->ps32Phases[k] : 0;
    }
    rr2pcm_loc_MixNoise(stage, g, rr);
  } else {
    if (!amps || rr->s32Evaluated == 0 || rr->s32PhasesPresent != 0) return 1;
    // The input is spaced for the vocoder's full FFT, so a smaller grid reads every d-th entry.
    // With 256 against 512, d is 2 and the first record, bin 1, takes entry 2.
    const TAMR_S32 d = g.s32Fft > 0 && s.s32FftSize >= g.s32Fft ? s.s32FftSize / g.s32Fft : 1;
    for (TAMR_S32 i = 0; i < list.s32Count; ++i) {
      HarmRecord &r = list.pRec[i];
      const int64_t at = (int64_t)(i + 1) * d;
      if (!s.s32Log2 || at >= rr->s32Count) {
        rr2pcm_loc_Silence(r);
        continue;
      }
      r.s32LogAmp = rr2pcm_loc_Clamp32(e + rr->ps32LogAmps[at]);
      r.s32Amp = tts_kx_ipow2(r.s32LogAmp);
    }
  }
  // The order matters: the complex values are made from scaled amplitudes, and the guards then
  // clear both. Guarded components have still counted towards the energy.
  rr2pcm_loc_ScaleEnergy(stage, g, rr->s32EnergyTarget);
  for (TAMR_S32 i = 0; i < list.s32Count; ++i) tts_kx_Rr2Pcm_SetComplex(stage, &list.pRec[i]);
  rr2pcm_loc_Guards(stage, g);
  return 0;
}

TAMR_S32 tts_kx_Rr2Pcm_PrepareFrame(Rr2Pcm *stage, const RrInput *rr) {
  const Rr2PcmSettings &s = *stage->pSettings;
  // The pointer is kept, not a copy, so the input must outlive the work on this frame.
  stage->pRr = rr;
  // Cleared per frame, so linear amplitudes left from an earlier one are not picked up.
  stage->bBuzzAmps = 0;
  // F0 in Hz·128; the period form (ms, Q10) is turned into one.
  TAMR_S32 f0 = rr->s32F0;
  // 131072000 is 1000 · 1024 · 128. A period of 10 ms is 10240 and gives 12800, or 100 Hz.
  if (rr->s32PeriodFlag && f0 > 0) f0 = (TAMR_S32)((131072000LL + f0 / 2) / f0);
  stage->s32NormF0 = tts_kx_Rr2Pcm_NormaliseF0(f0);
  stage->s32Voiced = f0 != 0;
  // The exponent that puts the largest amplitude just below 2^19.
  TAMR_S32 top = kLowestLog_Q12;
  if (rr->ps32LogAmps != nullptr)
    for (TAMR_S32 i = 0; i < rr->s32Count; ++i) top = rr2pcm_loc_Max(top, rr->ps32LogAmps[i]);
  // Louder input is capped here, which keeps the exponent from going negative.
  top = rr2pcm_loc_Min(top, kPeakLog_Q12);
  // Whole octaves up to the peak. A top of 60000 leaves 17824, so the exponent is 4 and the
  // remainder 1440; the reference peak is then 2^(76384 / 4096), the level the loudest amplitude
  // reaches.
  stage->s32Exp = (kPeakLog_Q12 - top) / 4096;
  stage->s32RefPeak = tts_kx_ipow2(kPeakLog_Q12 - (kPeakLog_Q12 - top) % 4096);
  // Frame size by the speaking rate.
  stage->s32PrevConfig = stage->bHadFrame ? stage->s32Config : -1;
  stage->s32Config = tts_kx_Rr2Pcm_SelectFrameSize(stage, rr->s32RateFactor_Q10);
  stage->bHadFrame = 1;
  // Maximum voiced frequency.
  if (s.s32Debuzz)
    stage->s32Mvf = tts_kx_Rr2Pcm_processMvf(stage, rr->s32MaxVoicedHz, rr->s32EnergyTarget, rr);
  else
    stage->s32Mvf = stage->s32Voiced && rr->s32MaxVoicedHz != 0
                        ? rr2pcm_loc_Min(rr->s32MaxVoicedHz, s.s32NoiseThresholdHz)
                        : 0;
  // Follows the choice of the maximum voiced frequency, from which jitter and noise may start.
  tts_kx_Rr2Pcm_PrepareHarmonicInfo(stage, tts_kx_Rr2Pcm_Geometry(stage, stage->s32Config), stage->s32Voiced,
                                    &stage->cur);
  return tts_kx_Rr2Pcm_SetHarmonicInfo(stage, rr);
}

// Restates the current frame on the previous frame's grid. Returns 0, with the second list
// untouched, when there is no earlier frame or no table of sizes.
int tts_kx_Rr2Pcm_PrepareSecondList(Rr2Pcm *stage) {
  if (stage->s32Config < 0 || stage->s32PrevConfig < 0) return 0;
  const HarmList &cur = stage->cur;
  HarmList &sec = stage->second;
  const Rr2PcmConfig &now = *tts_kx_Rr2Pcm_Geometry(stage, stage->s32Config);
  const Rr2PcmConfig &prev = *tts_kx_Rr2Pcm_Geometry(stage, stage->s32PrevConfig);
  if (now.s32Fft == prev.s32Fft) {
    for (TAMR_S32 i = 0; i < cur.s32Count; ++i) sec.pRec[i] = cur.pRec[i];
    sec.s32Count = cur.s32Count;
    sec.s32Harmonics = cur.s32Harmonics;
  } else {
    // The rebuild draws fresh jitter and advances the seed, so positions may differ from the
    // current list and the number of noise records can too.
    tts_kx_Rr2Pcm_PrepareHarmonicInfo(stage, &prev, stage->s32Voiced, &sec);
    // New records start at full scale; any that finds no partner below must be silent.
    for (TAMR_S32 i = 0; i < sec.s32Count; ++i) rr2pcm_loc_Silence(sec.pRec[i]);
    if (sec.s32Count == cur.s32Count) {
      for (TAMR_S32 i = 0; i < sec.s32Count; ++i) rr2pcm_loc_CopyValues(sec.pRec[i], cur.pRec[i]);
    } else if (!stage->s32Voiced) {
      // Record k of the smaller grid is bin k + 1; on the larger grid that
      // bin is record (k + 1) · ratio - 1.
      const bool secSmaller = prev.s32Fft < now.s32Fft;
      const TAMR_S32 ratio = secSmaller ? now.s32Fft / prev.s32Fft : prev.s32Fft / now.s32Fft;
      const TAMR_S32 small = secSmaller ? sec.s32Count : cur.s32Count;
      // With 512 now and 256 before, the ratio is 2 and record 0 (bin 1) takes current record 1
      // (bin 2). In the other direction the bins in between stay silent.
      for (TAMR_S32 k = 0; k < small; ++k) {
        const TAMR_S32 big = (k + 1) * ratio - 1;
        if (secSmaller && big < cur.s32Count) rr2pcm_loc_CopyValues(sec.pRec[k], cur.pRec[big]);
        if (!secSmaller && big < sec.s32Count) rr2pcm_loc_CopyValues(sec.pRec[big], cur.pRec[k]);
      }
    } else {
      // k-th harmonic to k-th harmonic, noise components in order.
      TAMR_S32 ch = 0, cn = 0;
      for (TAMR_S32 i = 0; i < sec.s32Count; ++i) {
        HarmRecord &r = sec.pRec[i];
        // Two cursors walk the current list, one for each kind, and move forward past records of
        // the other kind. When one runs out, the remaining records of its kind stay silent.
        TAMR_S32 &from = r.s32Voiced ? ch : cn;
        while (from < cur.s32Count && cur.pRec[from].s32Voiced != r.s32Voiced) ++from;
        if (from < cur.s32Count) rr2pcm_loc_CopyValues(r, cur.pRec[from++]);
      }
    }
  }
  // The amplitudes were copied unscaled, so the same exponents apply.
  sec.s32Down = cur.s32Down;
  sec.s32Up = cur.s32Up;
  return 1;
}

// ------------------------------------------------------------ interpolation

TAMR_S32 tts_kx_GetVoicedAmpAttenuation(const Rr2PcmSettings *s, TAMR_S32 start, TAMR_S32 f) {
  return rr2pcm_loc_Interp(s, s->s32MixHarmLo_Q10, s->s32MixHarmHi_Q10, start, f);
}

TAMR_S32 tts_kx_GetNoiseAttenuation(const Rr2PcmSettings *s, TAMR_S32 start, TAMR_S32 f) {
  return rr2pcm_loc_Interp(s, s->s32AuxAttenuateLo_Q10, s->s32AuxAttenuateHi_Q10, start, f);
}

TAMR_S32 tts_kx_GetAuxUvHarmResolution(const Rr2PcmSettings *s, TAMR_S32 start, TAMR_S32 f) {
  // Zero tells the callers that no noise belongs here, and keeps the interpolation from running
  // below its start.
  if (f < start) return 0;
  return rr2pcm_loc_Interp(s, s->s32AuxResLo_Hz32, s->s32AuxResHi_Hz32, start, f);
}

const TAMR_S32 *tts_kx_RandNormTable(void) { return tts_kx_mrcc_NormNoise; }

// Advances a linear congruential generator that wraps at 32 bits and uses it to pick one of 256
// table values. Higher bits are mixed into the index because the lowest bits of such a generator
// repeat after short periods.
TAMR_S32 tts_kx_RandNorm(TAMR_U32 *seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return tts_kx_mrcc_NormNoise[(*seed + (*seed >> 11)) & 255];
}
