// Volume stage of the concatenative synthesiser: scales the samples by the
// "volume" setting (80 = unity, every 20 points double or halve the gain),
// moves to the volume of each SET_VOLUME_100 marker with a short gain ramp
// at the marker's sample, keeps "volume" in step with those markers, and
// passes buffers and markers on to its output.
#ifndef KX_WAVEFORM_VOL_H
#define KX_WAVEFORM_VOL_H

#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"

// Gain per volume 0 ... 100 (Q15, 32767 = 1.0, up to 65534 = 2.0).
extern const TAMR_U16 aVolPar2Amplif[101];

// Gain ramps by sample rate, indexed by the samples left in the ramp (ramp
// length + 1 entries): rising when the gain goes up, falling when it goes
// down; both start at 32767.
extern const TAMR_S16 tts_kx_as16FadeIn_8[256];
extern const TAMR_S16 tts_kx_as16FadeIn_11[346];
extern const TAMR_S16 tts_kx_as16FadeIn_16[496];
extern const TAMR_S16 tts_kx_as16FadeIn_22[677];
extern const TAMR_S16 tts_kx_as16FadeOut_8[256];
extern const TAMR_S16 tts_kx_as16FadeOut_11[346];
extern const TAMR_S16 tts_kx_as16FadeOut_16[496];
extern const TAMR_S16 tts_kx_as16FadeOut_22[677];

constexpr TAMR_U16 KX_VOL_DEFAULT = 80;

// Versions 0 and 1; any other gives 0x81002001.
TAMR_ERROR tts_kx_vol_GetInterface(TAMR_U32 version, const ISynthStageModule **table);

// The operations of the table, also called directly.
//   ObjOpen: reads "volume" (writing 80 when absent) and "frequencyhz"
//   (8000, 11025, 16000 or 22050 Hz, else 0x8100200f) and listens to
//   "volume". Null out-handle 0x81002006; null output record or function
//   0x81002007.
TAMR_ERROR tts_kx_vol_ObjOpen(KX_HRESOURCE hResource, const KxSynthStage *output, void **object);
TAMR_ERROR tts_kx_vol_ObjClose(void *object);
// Writes "volume" 80.
TAMR_ERROR tts_kx_vol_ResetParams(void *object);
// A call without buffer and markers requests the first buffer of a block
// from the output; data calls scale the samples in place and pass buffer
// and markers on.
TAMR_ERROR tts_kx_vol_Process(void *object, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                              TAMR_U32 markerCount);
// A non-zero flag makes the next block start at volume 80. 0x81002011 on an
// idle object.
TAMR_ERROR tts_kx_vol_Break(void *object, TAMR_U32 flag);

#endif
