// Buzz reduction of the harmonic vocoder: lowers the maximum voiced
// frequency of quiet frames and of frames whose upper band is strong
// against the lower one, with a short smoothing history of band ratios;
// and its settings, read from decimal text.
#include "backend/parametric/rr2pcm.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Limits how high in frequency a frame is treated as voiced, to make quiet or top-heavy frames
// sound less buzzy. Two independent tests, one on frame energy and one on the ratio of upper to
// lower band, each propose a frequency, and the smaller one wins. The ratio is averaged over a
// ring kept in the settings, so the result depends on earlier frames. The defaults must be set
// before any property, because setting the smoothing window releases the history pointer it finds.
// Text that fails to parse leaves its setting unchanged.
bool mvf_loc_Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A plain decimal integer (the whole text after blanks): 0 or 1.
TAMR_S32 mvf_loc_Integer(const char *text, TAMR_S32 *out) {
  if (text == nullptr) return 1;
  char *end = nullptr;
  const long v = tts_kx_cstdlib_strtol(text, &end, 10);
  if (end == text) return 1;
  while (mvf_loc_Blank(*end)) ++end;
  // Only blanks may follow the number, so "12 " passes while "12x" and "12 5" fail.
  if (*end != '\0' || v > 0x7FFFFFFFL || v < -0x7FFFFFFFL) return 1;
  *out = (TAMR_S32)v;
  return 0;
}

// Mean of the ratio and the stored ones; the ratio then takes the ring's
// oldest slot.
TAMR_S32 mvf_loc_Smooth(Rr2PcmSettings *s, TAMR_S32 ratio) {
  if (s->s32SmoothWindow <= 0 || s->ps32SmoothHistory == nullptr) return ratio;
  // The sum includes the new ratio, so a full window of W averages W + 1 values. With 100 and 200
  // stored, a ratio of 300 gives 600 / 3 = 200.
  int64_t sum = ratio;
  for (TAMR_S32 i = 0; i < s->s32SmoothFilled; ++i) sum += s->ps32SmoothHistory[i];
  const TAMR_S32 mean = (TAMR_S32)(sum / (s->s32SmoothFilled + 1));
  s->ps32SmoothHistory[s->s32SmoothNext] = ratio;
  s->s32SmoothNext = (s->s32SmoothNext + 1) % s->s32SmoothWindow;
  if (s->s32SmoothFilled < s->s32SmoothWindow) ++s->s32SmoothFilled;
  return mean;
}

}  // namespace

TAMR_S32 tts_kx_Rr2Pcm_processMvf(Rr2Pcm *stage, TAMR_S32 v, TAMR_S32 t, const RrInput *rr) {
  Rr2PcmSettings &s = *stage->pSettings;
  const int64_t lo = s.s32DebuzzMvfLowHz, hi = s.s32DebuzzMvfHighHz, fade = s.s32DebuzzFadeHz;
  // Frames outside the open range between the two limits leave early and add nothing to the
  // smoothing history.
  if (v <= lo || v >= hi) return v;
  int64_t candidate = v;
  // Compares t / mean with the Q10 threshold without dividing; 819 means about 0.8. With a
  // non-negative threshold a pass also implies a positive mean, which the division below needs.
  if (s.s32DebuzzByLowEn && t > 0 && (int64_t)t * 1024 < (int64_t)s.s32EnMean * s.s32DebuzzLowEnThreshold_Q10) {
    const int64_t knee = s.s32DebuzzLowEnMvfHz;
    // Below the knee a quiet frame drops straight to the lower limit, and the ratio test and its
    // history are skipped.
    if (v < knee) return (TAMR_S32)lo;
    const int64_t x = hi > knee ? ((int64_t)v - knee) * 1024 / (hi - knee) : 0;
    const int64_t energy = (int64_t)t * 1024 / s.s32EnMean;
    // Grows with the square of the position above the knee and linearly with energy. With the
    // default settings, v = 3200 and half the mean energy, x = 521 and energy = 512, giving 132
    // after the shift and 800 + 412 = 1212 Hz.
    candidate = lo + ((x * energy * x) >> 20) * fade / 1024;
  }
  int64_t reduced = v;
  const TAMR_S32 k = rr->s32Count < stage->s32LinearCapacity ? rr->s32Count : stage->s32LinearCapacity;
  if (s.s32DebuzzByRatio && rr->s32AmpsPresent && rr->ps32LogAmps != nullptr && k > 1) {
    const int64_t e = 4096 * (int64_t)stage->s32Exp;
    for (TAMR_S32 i = 1; i < k; ++i) {
      const int64_t log = e + rr->ps32LogAmps[i];
      // Saturated to 32 bits first, as the frame exponent in Q12 plus the log amplitude is summed
      // in 64 bits.
      stage->ps32LinearAmps[i] = tts_kx_ipow2(log > 0x7FFFFFFF ? 0x7FFFFFFF : log < -0x7FFFFFFF ? -0x7FFFFFFF : (TAMR_S32)log);
    }
    stage->bBuzzAmps = 1;
    // The threshold is a Q10 fraction of the Nyquist frequency. With 512 and 40 harmonics n is 20,
    // so harmonics 1 to 20 count as low and the rest as high.
    const int64_t n = (int64_t)s.s32NoiseThresholdNorm * (k - 1) / 1024;
    int64_t low = 0, high = 0;
    for (TAMR_S32 i = 1; i < k; ++i) (i - 1 < n ? low : high) += stage->ps32LinearAmps[i];
    // With no energy in the low band there is no ratio, and the history stays as it is.
    if (low != 0) {
      const int64_t c = high * 1024 / low;
      const TAMR_S32 ratio = mvf_loc_Smooth(&s, (TAMR_S32)(c > 0x7FFFFFFF ? 0x7FFFFFFF : c));
      if (ratio > s.s32DebuzzRatioThreshold_Q10) {
        const int64_t x = ((int64_t)v - lo) * 1024 / fade;
        // The reciprocal of the ratio in Q10, capped by the ceiling. With the defaults, a ratio of
        // 1024 gives 1024, cut to 768; v = 2400 then has x = 512 and ends at 800 + 600 = 1400 Hz.
        int64_t g = ((int64_t)1 << 20) / ratio;
        if (g > s.s32DebuzzRatioCeiling) g = s.s32DebuzzRatioCeiling;
        reduced = lo + fade * ((x * g * x) >> 20) / 1024;
      }
    }
  }
  return (TAMR_S32)(candidate < reduced ? candidate : reduced);
}

TAMR_S32 tts_kx_Rr2Pcm_ProcessMvf_SetProperty(RsrcRecord *rsrc, Rr2PcmSettings *s, const char *name,
                                              const char *text) {
  if (s == nullptr || name == nullptr) return 1;
  TAMR_S32 v = 0;
  if (tts_kx_cstdlib_strcmp(name, "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN") == 0) {
    if (mvf_loc_Integer(text, &v) != 0) return 1;
    // The old ring goes before the new one is allocated, so a window of 0 or a failed allocation
    // leaves smoothing off and ratios pass through unaveraged.
    tts_kx_Rr2Pcm_clearProcessMvf(rsrc, s);
    if (v <= 0) return 0;
    s->ps32SmoothHistory = tts_kx_heap_New<TAMR_S32>(rsrc->pHeap, (size_t)v);
    if (s->ps32SmoothHistory == nullptr) return 2;
    s->s32SmoothWindow = v;
    return 0;
  }
  if (tts_kx_cstdlib_strcmp(name, "SYN_DEBUZZ_PROCESS_MVF_LOW_EN_THR") == 0)
    return tts_kx_string2fixed(rsrc, text, 1024, &s->s32DebuzzLowEnThreshold_Q10);
  if (tts_kx_cstdlib_strcmp(name, "SYN_DEBUZZ_PROCESS_MVF_RATIO_EN_THR") == 0)
    return tts_kx_string2fixed(rsrc, text, 1024, &s->s32DebuzzRatioThreshold_Q10);
  TAMR_S32 *field = nullptr;
  bool flag = false;
  if (tts_kx_cstdlib_strcmp(name, "SYN_DEBUZZ_PROCESS_MVF_LOW_EN_MVF_THR") == 0)
    field = &s->s32DebuzzLowEnMvfHz;
  else if (tts_kx_cstdlib_strcmp(name, "SYN_DEBUZZ_PROCESS_MVF_BY_LOW_EN") == 0)
    field = &s->s32DebuzzByLowEn, flag = true;
  else if (tts_kx_cstdlib_strcmp(name, "SYN_DEBUZZ_PROCESS_MVF_BY_RATIO_EN") == 0)
    field = &s->s32DebuzzByRatio, flag = true;
  if (field == nullptr || mvf_loc_Integer(text, &v) != 0) return 1;
  *field = flag ? (v != 0) : v;
  return 0;
}

void tts_kx_Rr2Pcm_initProcessMvf(Rr2PcmSettings *s) {
  s->s32DebuzzMvfLowHz = 800;
  s->s32DebuzzMvfHighHz = 4000;
  s->s32DebuzzLowEnMvfHz = 2369;
  s->s32DebuzzFadeHz = 3200;
  // The Q10 values 307, 819 and 768 stand for about 0.3, 0.8 and 0.75.
  s->s32DebuzzRatioThreshold_Q10 = 307;
  s->s32DebuzzLowEnThreshold_Q10 = 819;
  s->s32DebuzzRatioCeiling = 768;
  s->s32DebuzzByLowEn = s->s32DebuzzByRatio = 1;
  s->s32SmoothWindow = s->s32SmoothFilled = s->s32SmoothNext = 0;
  s->ps32SmoothHistory = nullptr;
}

void tts_kx_Rr2Pcm_clearProcessMvf(RsrcRecord *rsrc, Rr2PcmSettings *s) {
  if (s->ps32SmoothHistory != nullptr && rsrc != nullptr) tts_kx_heap_Free(rsrc->pHeap, s->ps32SmoothHistory);
  s->ps32SmoothHistory = nullptr;
  s->s32SmoothWindow = s->s32SmoothFilled = s->s32SmoothNext = 0;
}

void tts_kx_Rr2Pcm_ProcessMvf_SetHbThr(Rr2PcmSettings *s, TAMR_S32 threshold, TAMR_S32 rate) {
  // Scales the frequency so that half the sampling rate becomes 1024: 4000 at 16000 Hz gives 512.
  if (rate > 0) s->s32NoiseThresholdNorm = (TAMR_S32)((int64_t)threshold * 2048 / rate);
}

TAMR_S32 tts_kx_string2fixed(RsrcRecord *rsrc, const char *text, TAMR_S32 scale, TAMR_S32 *out) {
  (void)rsrc;
  if (text == nullptr || out == nullptr) return 1;
  const char *p = text;
  while (mvf_loc_Blank(*p)) ++p;
  if (*p == '\0') return 1;
  int64_t whole = 0, fraction = 0, unit = 1;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    whole = whole * 10 + (*p - '0');
    digits = true;
    // Checked at each digit, so a long number is refused before the 64-bit value can overflow.
    if (whole > 0x7FFFFFFF) return 1;
  }
  if (*p == '.') {
    // Digits finer than the scale resolves are ignored.
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      digits = true;
      // For a scale of 1024 this keeps four decimals, as `unit` stops at 10000.
      if (unit <= (int64_t)scale) {
        fraction = fraction * 10 + (*p - '0');
        unit *= 10;
      }
    }
  }
  if (!digits || (*p != '\0' && !mvf_loc_Blank(*p))) return 1;
  // Adding half of `unit` rounds to nearest: "0.3" at scale 1024 gives (3072 + 5) / 10 = 307.
  const int64_t v = whole * scale + (fraction * scale + unit / 2) / unit;
  if (v > 0x7FFFFFFF) return 1;
  *out = (TAMR_S32)v;
  return 0;
}
