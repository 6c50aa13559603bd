// The pipeline component "audioinserter" (module "AUDIOINSERTER", id 185):
// stands after the synthesiser, passes its PCM and markers through, and at
// every INSERT_AUDIO marker splices in the audio the marker's URI names,
// fetched through the shared audio fetcher "AUDIOFETCHER", scaled in volume
// and passed through the WSOLA time-scaler for its rate. Later markers move
// by the samples inserted; markers at the position of an INSERT_PAUSE move
// behind the pause (PHONEME markers excepted). Also the volume scaler that
// the parametric synthesiser shares.
//
// Streams: audio "audio/L16;rate=<frequencyhz>" in (optional) and out,
// "application/x-maltovine-markers-pp;version=4.0" in (mandatory) and out.
// Without an audio fetcher the component opens no stream and the audio
// passes around it.
//
// Parameters (read at open; set to the default when unset):
//   "frequencyhz" 8000; changes are refused (0x8b902011) while an audio
//       stream is open
//   "audiooutputbufsamples" 1024 (0 counts as 1024): samples inserted per call
//   "audioinsertervolume" the value of "volume" (default 80): 0 ... 100
//   "audioinserterrate" the value of "rate" (default 100): 50 ... 400
//   "audioinsertervolumeadjust", "audioinserterrateadjust" 1: scale the
//       inserted audio, pass it through the time-scaler
// SET_VOLUME_100 and SET_RATE_100 markers override the last two settings
// for the rest of the request; a volume above 100 counts as 100, a rate is
// kept within 50 ... 400.
#ifndef KX_WAVEFORM_AUDIOINSERTER_H
#define KX_WAVEFORM_AUDIOINSERTER_H

#include "kx_tts.h"
#include "platform/errcodes.h"

constexpr TAMR_U16 KX_MOD_AUDIOINSERTER = 185;
constexpr TAMR_U32 KX_AUDIOINS_GROUP = 1;
constexpr TAMR_ERROR KX_AUDIOINS_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_AUDIOINSERTER, KX_AUDIOINS_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x8b902001
constexpr TAMR_ERROR KX_AUDIOINS_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_AUDIOINSERTER, KX_AUDIOINS_GROUP, KX_ERR_INVALID_ARG);  // 0x8b902007
constexpr TAMR_ERROR KX_AUDIOINS_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_AUDIOINSERTER, KX_AUDIOINS_GROUP, KX_ERR_INVALID_HANDLE);  // 0x8b902008
constexpr TAMR_ERROR KX_AUDIOINS_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_AUDIOINSERTER, KX_AUDIOINS_GROUP, KX_ERR_NO_MEMORY);  // 0x8b90200a
constexpr TAMR_ERROR KX_AUDIOINS_ERR_OUT_OF_RANGE =
    tts_kx_err_Make(KX_MOD_AUDIOINSERTER, KX_AUDIOINS_GROUP, KX_ERR_OUT_OF_RANGE);  // 0x8b90200f
constexpr TAMR_ERROR KX_AUDIOINS_ERR_STATE =
    tts_kx_err_Make(KX_MOD_AUDIOINSERTER, KX_AUDIOINS_GROUP, KX_ERR_INVALID_STATE);  // 0x8b902011

// Instance handles {object, KX_AUDIOINS_CHECK}.
constexpr TAMR_U32 KX_AUDIOINS_CHECK = 13546;

// Public messages.
enum : TAMR_U32 {
  KX_AUDIOINS_MSG_NO_FETCHER = 2560,
  KX_AUDIOINS_MSG_FETCH = 2561,
  KX_AUDIOINS_MSG_AUDIO_IN = 2569,
  KX_AUDIOINS_MSG_MARKERS_OUT = 2570,
  KX_AUDIOINS_MSG_MARKERS_IN = 2571,
  KX_AUDIOINS_MSG_SYNTHSTREAM = 2574,
  KX_AUDIOINS_MSG_NO_MEMORY = 2577,
  KX_AUDIOINS_MSG_AUDIO_OUT = 2578,
  KX_AUDIOINS_MSG_PARAMETER = 2579,
  KX_AUDIOINS_MSG_OPEN = 2580,
};

// Trace-tuning id of an insertion.
constexpr TAMR_U32 KX_AUDIOINS_TRACE_INSERT = 312;

// Q15 gain per volume level 0 ... 100 (80 is unity, 20 levels per 6 dB):
// the volume stage's table.
extern const TAMR_U16 (&aVolScaleFactor)[101];

// Scales `count` signed 16-bit samples in place to a volume level (above
// 100 counts as 100): level 80 leaves them as they are; otherwise each
// becomes (sample x factor) >> 15, limited to -32767 ... 32767. Returns 0.
TAMR_ERROR tts_kx_vol_ScaleToLevel(TAMR_S16 *samples, TAMR_U32 count, TAMR_U32 level);

// The component table (versions 0 and 1, low byte; else 0x8b902001).
TAMR_ERROR tts_kx_audioinserter_GetInterface(TAMR_U32 version, const void **table);

#endif
