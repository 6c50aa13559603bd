// The polyphone synthesiser "synth/bet1b": the pipeline component that
// turns the unit streams of unit selection (phonemes, two demi-unit ids per
// phoneme, marker counts, plosive bytes, target durations and markers;
// uselstreams.h) into 16-bit PCM for voices whose font holds coded
// polyphones. Each sentence's units are looked up in the voice font,
// decoded by 1175mrf22, joined in fixed point (poly_join.h), time-scaled to
// the speaking rate by the WSOLA time-scaler and written to
// "audio/L16;rate=<rate>" with a marker stream, handed to the engine's
// output sink piece by piece while the sentence is synthesised.
//
// Synthesis runs at 22050 Hz only. Parameters: "waitfactor" 0 ... 9 (200 ms
// each after the last phrase), "volume" 0 ... 100, "rate" 50 ... 400;
// "pitch" only takes the text 50 (there is no pitch modification).
#ifndef KX_WAVEFORM_SYNTH_BET1B_H
#define KX_WAVEFORM_SYNTH_BET1B_H

#include "backend/waveform/decoders/poly_decode.h"
#include "backend/waveform/decoders/psi_lookup.h"
#include "backend/waveform/dsp/wsola.h"
#include "backend/waveform/synthesiser/poly_join.h"
#include "core/ttseg.h"
#include "kx_tts.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/synthstream.h"

// Check words of the class and instance handles.
constexpr TAMR_U32 KX_BET1B_CLASS_CHECK = 16026;
constexpr TAMR_U32 KX_BET1B_CHECK = 16027;
constexpr TAMR_U32 KX_BET1B_MAX_STREAMS = 8;
constexpr TAMR_U32 KX_BET1B_BUFFER = 1024;  // samples of the output and work buffers
constexpr size_t KX_BET1B_NAME_SIZE = 256;

// Synthesis states.
enum : uint8_t { KX_BET1B_IDLE = 0, KX_BET1B_FED = 3, KX_BET1B_RUNNING = 5, KX_BET1B_DONE = 7 };

struct Bet1bStream {
  TAMR_U32 direction;  // KX_SYNTHSTREAM_READ or _WRITE
  const char *contentType;
  KX_HSAFE h;
  const uint8_t *data;  // the block read directly in this call, or null
  TAMR_U32 length;
  bool taken;
};

struct Bet1bInstance {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;        // "SYNTHSTREAM"
  const ISynthOutputSink *sink;  // "SYNTHOUTPUTSINK"
  KX_HSAFE hSink;
  Bet1bStream streams[KX_BET1B_MAX_STREAMS];
  TAMR_U16 streamCount, markerOut, audioOut;
  char audioType[40];
  PolyLinkedInput input;
  PolyOutput out;  // volume, rates, wait, the sentence's flags
  char dataName[KX_BET1B_NAME_SIZE];
  char *addonKey;  // "voiceaddons." + voice in lower case
  KxParamListener listener;
  KxParamListener pitchWatch;  // a "pitch" made after the open
  TAMR_U32 listening;
  // Voice data and synthesis.
  PolyphoneLookup lookup;
  bool loaded, decoderBuilt, concatBuilt;
  PolyDecoder decoder;
  PolyConcat concat;
  PolySegment segment;
  PolyCodecInfo info;
  PolyUnitList *list;
  PolyProgress progress;
  uint8_t state;
  TAMR_S32 sampleRate;
  // Output.
  WSOLA *wsola;
  TAMR_S16 *work;    // the time-scaler's output buffer
  TAMR_S16 *buffer;  // zero samples of inserted pauses
  TAMR_U32 sinkCapacity, sinkWritten;
  TAMR_U32 chunk;  // the time-scaler's output piece in this sentence (at most the buffer)
  TAMR_ERROR outError;  // the first failed write or sink call of the sentence
};

typedef IPipelineModule ISynth_bet1b;

// ISynth_bet1b for interface versions 0 and 1, else 0x81002001.
TAMR_ERROR tts_kx_synth_bet1b_GetInterface(TAMR_U32 version, const void **table);

// Operations on the instance record.
TAMR_ERROR tts_kx_eta_synth_ResetParams(Bet1bInstance *inst);
// Gives the marker its output position, applies SET_DEFAULT, SET_RATE_100,
// SET_VOLUME_100 and SET_WAIT_FACTOR through the parameter store (a refused
// wait factor puts the old text back) and writes it to the marker stream.
TAMR_ERROR tts_kx_eta_synth_ProcessThisMarker(Bet1bInstance *inst, MarkerT *marker, TAMR_S32 position);

#endif
