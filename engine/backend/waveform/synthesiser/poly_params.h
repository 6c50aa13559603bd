// Settings of the polyphone synthesiser: wait pause, volume and rate on its
// output side, the checks its parameter listener makes, the millisecond
// conversion of pause markers and the name of its voice data.
#ifndef KX_WAVEFORM_POLY_PARAMS_H
#define KX_WAVEFORM_POLY_PARAMS_H

#include <stddef.h>
#include <stdint.h>

#include "backend/waveform/synthesiser/poly_join.h"
#include "kx_tts.h"

constexpr TAMR_U16 KX_POLY_MAX_WAIT = 9;
constexpr TAMR_U16 KX_POLY_MAX_VOLUME = 100;
constexpr TAMR_U16 KX_POLY_MIN_RATE = 50;
constexpr TAMR_U16 KX_POLY_MAX_RATE = 400;

// (waitFactor × sampleRate + 2) / 5 samples, at least 1.
TAMR_S32 tts_kx_eta_synth_WaitSamples(TAMR_U16 waitFactor, TAMR_S32 sampleRate);
// 0x8100200f above 9; else the factor and the pause in samples.
TAMR_ERROR tts_kx_eta_synth_SetWaitPeriod(PolyOutput *out, TAMR_U32 value, TAMR_S32 sampleRate);
TAMR_U16 tts_kx_eta_synth_GetWaitPeriod(const PolyOutput *out);
// volume = min(value, 100).
void tts_kx_eta_synth_SetVolume(PolyOutput *out, TAMR_U32 value);
TAMR_U16 tts_kx_eta_synth_GetVolume(const PolyOutput *out);
// rate = prevRate = min(value, 400).
void tts_kx_eta_synth_ResetRate(PolyOutput *out, TAMR_U32 value);
TAMR_U16 tts_kx_eta_synth_GetRate(const PolyOutput *out);
TAMR_U16 tts_kx_eta_synth_GetPrevRate(const PolyOutput *out);

// A pause marker's milliseconds in samples at 22050 Hz (0 below 1 ms).
TAMR_S32 tts_kx_Convert2SamplesX_(const void *ignored, TAMR_S32 ms);

// Whether the listener lets `key` take `value`: "waitfactor" below 10,
// "pitch" only 50 (0x81002001), "rate" 50 ... 400, "volume" 0 ... 100
// (0x8100200f out of range); the add-on key is refused (0x81002001); any
// other key 0x81002011 once the synthesis is done, else 0x81002007.
TAMR_ERROR tts_kx_eta_synth_CheckValue(const char *key, const char *value, const char *addonKey, bool done);

// The parameters that name the voice data.
struct PolyVoiceParams {
  const char *voice;
  const char *reduction;
  const char *coder;
  const char *bitrate;         // null or "" when absent
  const char *overheadFrames;  // null or "" when absent
  TAMR_S32 frequencyHz;
};
// "synth/" voice "/" reduction ("dev" when it holds "dev" or "DEV") "/"
// coder, then "/" bitrate "/" overhead frames when both are given, else the
// coder's trailing rate split off ("1175mrf22" becomes "1175mr/f22") or
// "/" kHz appended; lower case. 0x81002009 when it does not fit in `size`.
TAMR_ERROR tts_kx_eta_synth_ComposeDataName(const PolyVoiceParams *params, char *name, size_t size);

#endif
