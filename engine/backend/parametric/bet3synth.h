// The pipeline component "synth/bet3": renders the frame sets select/bet3
// writes to the speech-frames stream into 16-bit PCM through the voice's
// vocoder (the harmonic RccSyn or the mixed-excitation MFVSyn), applies
// volume per buffer, rate and pitch through the vocoder, carries out rate,
// volume and pitch markers when the audio reaches them and moves every
// marker from frame positions to sample positions.
#ifndef KX_BACKEND_PARAMETRIC_BET3SYNTH_H
#define KX_BACKEND_PARAMETRIC_BET3SYNTH_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

// The synthesisers' module (16), group 1.
constexpr TAMR_U32 KX_SYNTH_BET3_MODULE = 16;
constexpr TAMR_ERROR tts_kx_synth_bet3_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_SYNTH_BET3_MODULE, 1, cause);
}
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_FAILED = tts_kx_synth_bet3_Err(KX_ERR_FAILED);                  // 0x81002000
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_NOT_SUPPORTED = tts_kx_synth_bet3_Err(KX_ERR_NOT_SUPPORTED);    // 0x81002001
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_NO_STREAM = tts_kx_synth_bet3_Err(KX_ERR_NULL_ARG);             // 0x81002006
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_INVALID_ARG = tts_kx_synth_bet3_Err(KX_ERR_INVALID_ARG);        // 0x81002007
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_INVALID_HANDLE = tts_kx_synth_bet3_Err(KX_ERR_INVALID_HANDLE);  // 0x81002008
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_NO_MEMORY = tts_kx_synth_bet3_Err(KX_ERR_NO_MEMORY);            // 0x8100200a
constexpr TAMR_ERROR KX_SYNTH_BET3_ERR_OUT_OF_RANGE = tts_kx_synth_bet3_Err(KX_ERR_OUT_OF_RANGE);      // 0x8100200f

constexpr TAMR_U32 KX_SYNTH_BET3_CHECK = 9346;

// Public messages.
enum : TAMR_U32 {
  KX_SYNTH_BET3_MSG_PARAM_REQUIRED = 26011,  // "parameter", name
  KX_SYNTH_BET3_MSG_NO_MEMORY = 56000,
  KX_SYNTH_BET3_MSG_SHARED = 56001,      // "SYNTHSTREAM" missing
  KX_SYNTH_BET3_MSG_REMAINING = 56004,   // "wzError", code
  KX_SYNTH_BET3_MSG_PEEK = 56005,        // "contentType", type, "wzError", code
  KX_SYNTH_BET3_MSG_CONSUME = 56006,     // "contentType", type, "wzError", code
  KX_SYNTH_BET3_MSG_WRITE = 56007,       // "stream", name, "wzError", code
  KX_SYNTH_BET3_MSG_PARAM = 56008,       // "parameter", name
  KX_SYNTH_BET3_MSG_PARAM_SET = 56009,   // "parameter", name
  KX_SYNTH_BET3_MSG_LISTENER = 56010,
};

extern const ModInfo tts_kx_modInfoSynthBet3;  // "SYNTH_BET3"

typedef IPipelineModule ISynth_Bet3;

// ISynth_Bet3 for interface versions 0 and 1, else KX_SYNTH_BET3_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_synth_bet3_GetInterface(TAMR_U32 version, const void **table);

// The parameter setter behind the listeners, for tests: "volume", "rate",
// "pitch", "ratewpm" and "audiooutputbufsamples" with a decimal value.
TAMR_ERROR tts_kx_synth_bet3_ParamSet(KX_HSAFE hObj, const char *name, TAMR_U32 value);

// What a test may read of an open object.
struct SynthBet3State {
  TAMR_S32 s32Type;  // 0 MLSA, 1 MRCC
  TAMR_U32 u32BufferSamples, u32FrameSamples, u32SampleRate;
  TAMR_U32 u32Volume;
  TAMR_S32 s32VolumeBoost;
  TAMR_S32 s32Pitch, s32DurationFactor;
  bool bet3Model;
  TAMR_U32 u32SynthFrames, u32SynthSamples;
  TAMR_S32 s32FramesToEdge;  // of the last MRCC frame
  TAMR_S32 s32MaxVoicedHz;   // of the last MRCC frame
};
TAMR_ERROR tts_kx_synth_bet3_GetState(KX_HSAFE hObj, SynthBet3State *state);

#endif
