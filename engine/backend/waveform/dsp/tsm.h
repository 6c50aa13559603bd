// Time-scale modification stage of the concatenative synthesiser (WSOLA
// mode): changes the speaking rate of the joined signal with the WSOLA
// time-scaler, applies rate changes that arrive as markers at their sample
// positions, keeps pauses at their natural length whatever the rate, and
// carries every marker from its input position to its output position. It
// lends the synthesiser its input buffers and borrows output buffers from
// the next stage (the volume stage). It owns the parameters "rate" (50 ...
// 400 percent), "wordspermin" and "ratewpm" (the rate in words per minute).
#ifndef KX_WAVEFORM_TSM_H
#define KX_WAVEFORM_TSM_H

#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"

constexpr TAMR_U16 KX_TSM_RATE_MIN = 50;
constexpr TAMR_U16 KX_TSM_RATE_MAX = 400;

// The stage's module record ("TSM", "5.0", 16).
extern const ModInfo tts_kx_modInfoTsm;

// Versions 0 and 1; any other gives 0x81002001.
TAMR_ERROR tts_kx_tsm_GetInterface(TAMR_U32 version, const ISynthStageModule **table);

// Reads "frequencyhz", "wordspermin" (writing 200 when absent) and "rate"
// (writing 100 when absent), writes "ratewpm" and "pausestatus", creates the
// time-scaler and listens to the three rate parameters. Null out-handle
// 0x81002006, null output record 0x81002007.
TAMR_ERROR tts_kx_tsm_ObjOpen(KX_HRESOURCE hResource, const KxSynthStage *output, void **object);
TAMR_ERROR tts_kx_tsm_ObjClose(void *object);
// Writes "rate" 100.
TAMR_ERROR tts_kx_tsm_ResetParams(void *object);
// A call without buffer and markers starts a block: it asks the output
// stage for its first buffer and lends the caller an input buffer (its size
// in *count). Data calls (mode bit 2 with samples, or markers) time-scale
// the samples and return the input buffer again; the last call of a block
// (mode bit 1) returns no buffer.
TAMR_ERROR tts_kx_tsm_Process(void *object, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                              TAMR_U32 markerCount);
// 0x81002011 on an idle object, else 0 (no further effect).
TAMR_ERROR tts_kx_tsm_Break(void *object, TAMR_U32 flag);
// Sets the rate (clamped to 50 ... 400); 0 gives 0x81002007.
TAMR_ERROR tts_kx_tsm_SetRate(void *object, TAMR_U32 rate);

#endif
