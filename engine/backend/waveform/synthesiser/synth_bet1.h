// The concatenative synthesiser "synth/bet1": the pipeline component that
// turns the unit streams of unit selection (a phrase of phonemes, two
// half-phone unit ids per phoneme, pitch factors, pauses, plosive classes
// and markers; uselstreams.h) into 16-bit PCM and a marker stream. Units
// are looked up in the voice font ("synth_lkp"), decoded, joined by
// waveform-similarity overlap-add and sent through the time-scale and
// volume stages to the audio output stream "audio/L16;rate=<rate>".
#ifndef KX_WAVEFORM_SYNTH_BET1_H
#define KX_WAVEFORM_SYNTH_BET1_H

#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"
#include "platform/pipemod.h"

// Check words of the class and instance handles.
constexpr TAMR_U32 KX_SYNTH_CLASS_CHECK = 16016;
constexpr TAMR_U32 KX_SYNTH_CHECK = 16017;

// More stream entries than the table holds.
constexpr TAMR_ERROR KX_SYNTH_ERR_STREAMS = KX_SYNTH_ERR_BUFFER_TOO_SMALL;  // 0x81002009
static_assert(KX_SYNTH_ERR_STREAMS == 0x81002009u);

// Public log messages of "SYNTH".
enum : TAMR_U32 {
  KX_SYNTH_MSG_MARKER_RANGE = 45000,  // "index", "count", "total": a subunit's markers ran past the block's
  KX_SYNTH_MSG_PITCH = 45002,         // "pitch": a pitch change the synthesis mode cannot make
  KX_SYNTH_MSG_ADDON = 45003,         // "brokerStr": an add-on voice did not open
  KX_SYNTH_MSG_RATE = 45004,          // "brokerStr", "voiceFreq", "frequencyhz": the font's rate is not the output's
};

// Synthesis modes: WSOLA (the default) and PSOLA ("typeofsynthesis" "psola").
enum : uint8_t { KX_SYNTH_MODE_WSOLA = 1, KX_SYNTH_MODE_PSOLA = 2 };

// The component's table: the pipeline slots with class open and close,
// object open, close and reopen, process start, process and process end.
typedef IPipelineModule ISynth;

// ISynth for interface versions 0 and 1, else 0x81002001 and a null table.
TAMR_ERROR tts_kx_synth_GetInterface(TAMR_U32 version, const void **table);

#endif
