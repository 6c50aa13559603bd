// The frame layer shared by the frame-based decoders (155mrf22, vssq5): it
// turns a sample range into a run of whole frames, decodes them through the
// low-level codec, discards what lies before the first wanted sample and
// keeps the rest of a frame that did not fit the caller's buffer.
#ifndef KX_WAVEFORM_DEC_FRAME_H
#define KX_WAVEFORM_DEC_FRAME_H

#include <stdint.h>

#include "backend/waveform/decoders/dec_i.h"
#include "platform/rsrc.h"

// The low-level codec under a frame layer.
//   pfProcess(codec, skipMode, frame, &frameBytes, work, out, &outBytes):
//       decodes one frame of `frameBytes` bytes into the layer's frame
//       samples (outBytes in: room in bytes, out: bytes written); skipMode 1
//       asks for the cheap decoding of a frame whose output is discarded.
//   pfResetMemory(codec): forgets everything decoded before.
struct KxDecCodec {
  TAMR_ERROR(*pfProcess)
  (KX_HSAFE hCodec, TAMR_U32 skipMode, const uint8_t *frame, TAMR_U32 *frameBytes, void *work, TAMR_S16 *out,
   TAMR_U32 *outBytes);
  TAMR_ERROR (*pfResetMemory)(KX_HSAFE hCodec);
};

// Frame-layer decoder object. The decoder module allocates it, the codec
// state, the work buffer and the frame buffer, and frees them.
struct KxDecFrameLayer {
  TAMR_U16 u16Kind;            // 8 for 155mrf22, 4 for vssq5
  TAMR_U16 u16FrameBytes;      // size of one coded frame
  TAMR_U16 u16FrameSamples;    // samples per frame
  TAMR_U16 u16Delay;           // decoder delay in samples
  TAMR_U16 u16WarmUp;          // frames decoded before the first wanted one
  TAMR_U16 u16SkipModeFrames;  // frames wholly before the request: skip mode when the
                               // discard is at least this many frames (0: never)
  TAMR_S16 *ps16Frame;         // one frame of decoded samples; pending ones lie in it
  TAMR_U32 u32PendingStart;    // first pending sample in ps16Frame
  TAMR_U32 u32PendingCount;
  TAMR_U32 u32Remaining;  // samples still to deliver for the request
  TAMR_U32 u32Skip;       // decoded samples still to discard
  void *pCodecState;
  void *pWork;
  KX_HSAFE hCodec;
  const KxDecCodec *pCodec;
  TAMR_U32 u32ModuleBits;  // module field of this layer's codes (codec codes are relabelled)
  RsrcRecord *pRsrc;
};

// Moves up to n samples of the pending run frame[*start ... *start + *count)
// to `out`; returns how many (sch1 keeps its pending samples the same way).
TAMR_U32 tts_kx_dec_TakePending(const TAMR_S16 *frame, TAMR_U32 *start, TAMR_U32 *count, TAMR_S16 *out,
                                TAMR_U32 n);

// Prepares a request for samples first ... first + count - 1. With s =
// delay + first and n frame samples: frames from g = max(0, s / n - warm-up)
// to e = (s + count - 1) / n, offset g × frame bytes, count (e - g + 1) ×
// frame bytes (0 for an empty request); discard s - g × n; the codec memory
// reset. A range whose bytes pass 2^32 gives `invalidArg`.
TAMR_ERROR tts_kx_decframe_GetInfo(KxDecFrameLayer *layer, TAMR_U32 first, TAMR_U32 count,
                                   TAMR_U32 *byteOffset, TAMR_U32 *byteCount, TAMR_ERROR invalidArg);

// Decodes from `bytes` (a frame boundary of the request); see dec_I. The
// layer's codes for missing pointers are `nullArg`.
TAMR_ERROR tts_kx_decframe_Process(KxDecFrameLayer *layer, const void *bytes, TAMR_U32 *byteCount,
                                   TAMR_S16 *pcm, TAMR_U32 *sampleCount, TAMR_ERROR nullArg);

#endif
