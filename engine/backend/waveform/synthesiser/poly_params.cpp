// Settings of the polyphone synthesiser (poly_params.h).
#include "backend/waveform/synthesiser/poly_params.h"

#include "backend/waveform/dsp/fxd.h"
#include "platform/cstdlib.h"

namespace {

constexpr TAMR_ERROR kErrRange = KX_SYNTH_ERR_OUT_OF_RANGE;  // 0x8100200f

TAMR_U16 Clamp(TAMR_U32 value, TAMR_U16 hi) { return (TAMR_U16)(value > hi ? hi : value); }

// A text of decimal digits only whose value lies in [lo, hi].
bool InRange(const char *text, TAMR_U32 lo, TAMR_U32 hi) {
  if (text == nullptr || text[0] == 0) return false;
  TAMR_U32 v = 0;
  for (const char *c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (TAMR_U32)(*c - '0');
    // Checked after each digit, so v stays small however long the text is: with hi = 100 it never
    // passes 1009. Leading zeros are accepted, 080 being 80.
    if (v > hi) return false;
  }
  return v >= lo;
}

bool Is(const char *key, const char *name) { return tts_kx_cstdlib_strcmp(key, name) == 0; }

// Appends `text` at *at; false when it does not fit.
bool Append(char *name, size_t size, size_t *at, const char *text) {
  const size_t n = text ? tts_kx_cstdlib_strlen(text) : 0;
  // Room for the NUL is counted; on false the name is left as it was.
  if (*at + n + 1 > size) return false;
  if (n) tts_kx_cstdlib_memcpy(name + *at, text, n);
  *at += n;
  name[*at] = 0;
  return true;
}

}  // namespace

TAMR_S32 tts_kx_eta_synth_WaitSamples(TAMR_U16 waitFactor, TAMR_S32 sampleRate) {
  // One fifth of the rate per step, rounded to the nearest sample: factor 3 at 22050 gives 66152 /
  // 5 = 13230.
  const TAMR_S32 n = (TAMR_S32)(((int64_t)waitFactor * sampleRate + 2) / 5);
  // Factor 0 still gives one sample, so InsertSilence runs its loop once and raises lastFlush.
  return n == 0 ? 1 : n;
}

TAMR_ERROR tts_kx_eta_synth_SetWaitPeriod(PolyOutput *out, TAMR_U32 value, TAMR_S32 sampleRate) {
  // Too large a value is refused and the old setting stays, whereas volume and rate are clamped.
  if (value > KX_POLY_MAX_WAIT) return kErrRange;
  out->waitFactor = (TAMR_U16)value;
  out->waitSamples = tts_kx_eta_synth_WaitSamples(out->waitFactor, sampleRate);
  return 0;
}

TAMR_U16 tts_kx_eta_synth_GetWaitPeriod(const PolyOutput *out) { return out->waitFactor; }
void tts_kx_eta_synth_SetVolume(PolyOutput *out, TAMR_U32 value) { out->volume = Clamp(value, KX_POLY_MAX_VOLUME); }
TAMR_U16 tts_kx_eta_synth_GetVolume(const PolyOutput *out) { return out->volume; }
void tts_kx_eta_synth_ResetRate(PolyOutput *out, TAMR_U32 value) {
  // Both rates are set, so no older rate is left for a pending change to use;
  // tts_kx_eta_synth_SetRate keeps the old one instead.
  out->rate = out->prevRate = Clamp(value, KX_POLY_MAX_RATE);
}
TAMR_U16 tts_kx_eta_synth_GetRate(const PolyOutput *out) { return out->rate; }
TAMR_U16 tts_kx_eta_synth_GetPrevRate(const PolyOutput *out) { return out->prevRate; }

TAMR_S32 tts_kx_Convert2SamplesX_(const void *, TAMR_S32 ms) {
  if (ms < 1) return 0;
  // 22 samples a millisecond and 0.05 of one in Q31.
  return 22 * ms + tts_kx_fxd_S32ShMultRndS32S32(ms, 107374182, 31);
}

// Only checks and stores nothing. The fixed keys are compared first, so an addonKey with one of
// their names has no effect.
TAMR_ERROR tts_kx_eta_synth_CheckValue(const char *key, const char *value, const char *addonKey, bool done) {
  if (key == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
  if (Is(key, "waitfactor")) return InRange(value, 0, KX_POLY_MAX_WAIT) ? 0 : kErrRange;
  // No pitch modification exists: only the text 50 passes.
  if (Is(key, "pitch")) return value != nullptr && Is(value, "50") ? 0 : KX_SYNTH_ERR_NOT_SUPPORTED;
  if (Is(key, "rate")) return InRange(value, KX_POLY_MIN_RATE, KX_POLY_MAX_RATE) ? 0 : kErrRange;
  if (Is(key, "volume")) return InRange(value, 0, KX_POLY_MAX_VOLUME) ? 0 : kErrRange;
  if (addonKey != nullptr && Is(key, addonKey)) return KX_SYNTH_ERR_NOT_SUPPORTED;
  // For an unknown key, done only picks which error is returned.
  return done ? KX_SYNTH_ERR_INVALID_STATE : KX_SYNTH_ERR_INVALID_ARG;
}

// Builds synth/voice/reduction/coder and then one of three endings: bitrate and overhead frames
// when both are given, the coder's own f suffix split off, or the frequency in kHz.
TAMR_ERROR tts_kx_eta_synth_ComposeDataName(const PolyVoiceParams *p, char *name, size_t size) {
  if (p == nullptr || name == nullptr || size == 0) return KX_SYNTH_ERR_NULL_ARG;
  name[0] = 0;
  size_t at = 0;
  const char *reduction = p->reduction ? p->reduction : "";
  const bool dev = tts_kx_cstdlib_strstr(reduction, "dev") || tts_kx_cstdlib_strstr(reduction, "DEV");
  bool ok = Append(name, size, &at, "synth/") && Append(name, size, &at, p->voice) && Append(name, size, &at, "/") &&
            Append(name, size, &at, dev ? "dev" : reduction) && Append(name, size, &at, "/") &&
            Append(name, size, &at, p->coder);
  if (ok && p->bitrate && p->bitrate[0] && p->overheadFrames && p->overheadFrames[0]) {
    ok = Append(name, size, &at, "/") && Append(name, size, &at, p->bitrate) && Append(name, size, &at, "/") &&
         Append(name, size, &at, p->overheadFrames);
  } else if (ok) {
    // Looks back over trailing digits for an f: a coder abcf22 ends as abc/f22. The f and its
    // digits move up one place together with the NUL, which needs one more byte.
    size_t digits = at;
    while (digits > 0 && tts_kx_cstdlib_isdigit((unsigned char)name[digits - 1])) --digits;
    if (digits > 0 && name[digits - 1] == 'f') {
      ok = at + 2 <= size;
      if (ok) {
        tts_kx_cstdlib_memmove(name + digits, name + digits - 1, at - digits + 2);  // with the NUL
        name[digits - 1] = '/';
        ++at;
      }
    } else {
      char khz[16];
      // Whole kilohertz, so 22050 ends the name with /22.
      TAMR_S32 v = p->frequencyHz / 1000;
      size_t n = 0;
      char rev[16];
      bool negative = v < 0;
      TAMR_U32 u = negative ? (TAMR_U32)(-(int64_t)v) : (TAMR_U32)v;
      do {
        rev[n++] = (char)('0' + u % 10);
        u /= 10;
      } while (u != 0);
      size_t k = 0;
      khz[k++] = '/';
      if (negative) khz[k++] = '-';
      while (n > 0) khz[k++] = rev[--n];
      khz[k] = 0;
      ok = Append(name, size, &at, khz);
    }
  }
  if (!ok) {
    // A name that did not fit is emptied, so the caller gets no cut-off path.
    name[0] = 0;
    return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  }
  // Lower case comes last, so the tests for dev and f above see the text as given.
  for (size_t k = 0; k < at; ++k) name[k] = (char)tts_kx_cstdlib_tolower((unsigned char)name[k]);
  return 0;
}
