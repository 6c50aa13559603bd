// Frame-by-frame decoding of polyphone units: the segment record turns a
// unit (a sample range of one coded chunk) and its join into a range of
// decoded samples and of frames, and the polyphone decoder feeds the
// chunk's frames into 1175mrf22 from the first on, decodes only what the
// range needs (frames far before it are only parsed, nearer ones rebuild
// the excitation, the last three are synthesised), drops the decoder's
// delay and hands out exactly the samples asked for.
//
// Decoded chunk coordinates: frame k delivers decoded samples 320k ...
// 320k + 319; frame 0 delivers the decoder's output 40 ... 319 at 0 ... 279
// (its last 40 places keep the frame buffer's earlier content, which lies
// in the warm-up that no unit starts in).
#ifndef KX_WAVEFORM_POLY_DECODE_H
#define KX_WAVEFORM_POLY_DECODE_H

#include <stdint.h>

#include "backend/waveform/decoders/decoder_1175mrf22.h"
#include "backend/waveform/decoders/psi_bits.h"
#include "kx_tts.h"
#include "platform/heap.h"

// Codec information of the polyphone synthesiser; the join lengths are
// used by the concatenation only.
struct PolyCodecInfo {
  TAMR_S32 frameLength;     // 320
  TAMR_S32 subframeLength;  // 80
  TAMR_S32 subframes;       // 4
  TAMR_S32 sampleRate;      // 22050
  TAMR_S32 joinLengths[4];  // 110, 220, 440, 660
};
void tts_kx_xi_CodecInfo__Default(PolyCodecInfo *info);

// Join flags of a unit: the low four bits the join type towards the unit
// before (0 silence, 4 plosive, others an overlap match); 0x20 full output
// through the trailing context, 0x40 plosive end. End flag 0x10: no
// continuation (no frame after the unit).
constexpr uint8_t KX_POLY_JOIN_SILENCE = 0x00;
constexpr uint8_t KX_POLY_JOIN_MATCH = 0x02;
constexpr uint8_t KX_POLY_JOIN_PLOSIVE = 0x04;
constexpr uint8_t KX_POLY_FULL_OUTPUT = 0x20;
constexpr uint8_t KX_POLY_PLOSIVE_END = 0x40;
constexpr uint8_t KX_POLY_NO_CONT = 0x10;

// What the segment takes from a unit.
struct PolyUnit {
  TAMR_S32 startSample;  // from the first demi-unit of its chunk
  TAMR_S32 length;
  uint8_t joinFlags;
  uint8_t endFlags;
};

struct PolySegment {
  // From the unit.
  TAMR_S32 unitStart, unitLength;
  TAMR_U32 noCont;
  uint8_t joinFlags;
  TAMR_U32 codedBytes;
  const uint8_t *coded;  // the chunk's coded frames (mapped or in memory)
  // Set-up values.
  TAMR_S32 F, subframeLength, subframes;
  TAMR_S32 shortLead, matchLead, tailLength;
  TAMR_S32 warmup, leadContext, trailContext;
  // Geometry.
  TAMR_S32 nominalStart, nominalLast;
  TAMR_S32 decodeStart, decodeEnd;  // D and E, decoded samples
  TAMR_S32 firstFrame, lastFrame, firstOffset, lastOffset;
  TAMR_S32 wanted;
  TAMR_S32 lastSubframes;
  TAMR_S32 lead, leadUsed, available, availableNoTail, consumed;
  // Progress.
  TAMR_S32 frameIndex;
};

void tts_kx_xi_Segment__Construct__(PolySegment *segment);
void tts_kx_xi_Segment__Deconstruct__(PolySegment *segment);
void tts_kx_xi_Segment__Denit(PolySegment *segment);
// Synthesis mode: warm-up 640, leading context 220, trailing context 440.
void tts_kx_xi_Segment__Init(PolySegment *segment, const PolyCodecInfo *info);
// Lookup mode: the three are 0 and units count from decoded sample 0.
void tts_kx_xi_Segment__Init_for_psola(PolySegment *segment, const PolyCodecInfo *info);
// A unit of the chunk whose frames are at `mapped` or, for speech in
// memory, at memoryBase + dataOffset. 0x81002000 for a unit whose range
// starts before the chunk's first sample or ends before it starts.
TAMR_ERROR tts_kx_xi_Segment__InitPoly_withDur(PolySegment *segment, const PolyUnit *unit, TAMR_U32 dataOffset,
                                               TAMR_U32 codedBytes, const uint8_t *mapped,
                                               const uint8_t *memoryBase);
TAMR_ERROR tts_kx_xi_Segment__InitPoly(PolySegment *segment, const PolyUnit *unit, const uint8_t *coded);
void tts_kx_xi_Segment__DeinitPoly(PolySegment *segment);
// The geometry of the unit in the segment.
TAMR_ERROR tts_kx_xi_figureOutSomething(PolySegment *segment);

// A non-zero position rounded down to a multiple of F; *frame its index.
TAMR_S32 tts_kx_staFrameBoundary(TAMR_S32 position, TAMR_S32 F, TAMR_S32 *frame);
// `fallback` unless limit < position; then the position rounded up to the
// last sample of its frame (a frame's first or last sample stays), *frame
// the index of the result.
TAMR_S32 tts_kx_endFrameBoundary(TAMR_S32 position, TAMR_S32 F, TAMR_S32 fallback, TAMR_S32 limit, TAMR_S32 *frame);

// The frame operations the polyphone decoder calls (1175mrf22's; tests
// replace them).
struct PolyFrameCodec {
  TAMR_ERROR (*pfBufferSize)(KX_HSAFE h, const uint8_t *frame, TAMR_U32 byteCount, TAMR_U32 *frameSize,
                             TAMR_U32 *outBytes, TAMR_U32 startFlag, TAMR_U32 *subframes);
  TAMR_ERROR (*pfSpectrum)(KX_HSAFE h, const uint8_t *frame, TAMR_U32 byteCount, TAMR_S32 *indexes,
                           TAMR_S32 *setFlag);
  TAMR_ERROR (*pfProcessFirst)(KX_HSAFE h, const uint8_t *frame, TAMR_U32 *byteCount, TAMR_S16 *out, void *scratch,
                               TAMR_U32 *outBytes, const TAMR_S32 *next, TAMR_S32 nextSet, TAMR_U32 synthesise);
  TAMR_ERROR (*pfProcess)(KX_HSAFE h, const uint8_t *frame, TAMR_U32 *byteCount, TAMR_S16 *out, void *scratch,
                          TAMR_U32 *outBytes, const TAMR_S32 *next, TAMR_S32 nextSet, TAMR_U32 subframes,
                          TAMR_U32 synthesise, TAMR_U32 excite);
  TAMR_ERROR (*pfReset)(KX_HSAFE h);
};
extern const PolyFrameCodec tts_kx_chi_Codec1175mrf22;

struct PolyDecoder {
  KxHeap *heap;
  PolyCodecInfo info;
  TAMR_U32 silentLead, codecMode;
  const PolyFrameCodec *codec;
  KX_HSAFE hCodec;
  void *state;
  KxM1175Info decoderInfo;
  uint8_t *input;   // one frame's bytes (213), zero-padded
  TAMR_S16 *pcm;    // the decoder's output of one frame
  void *scratch;    // 1404 bytes
  TAMR_U32 firstFrameFlag;
  TAMR_U32 consumed;    // bytes of the chunk used
  TAMR_U32 codedBytes;  // of the current chunk
  TAMR_U32 delayLeft;   // samples still to drop
  TAMR_U32 outBytesPerFrame;
  TAMR_S32 spectrum[KX_M1175_SPECTRUM], nextSpectrum[KX_M1175_SPECTRUM];
  TAMR_S32 spectrumSet, nextSpectrumSet;
  TAMR_S16 *frame;     // 320: the current frame's decoded samples
  TAMR_S16 *overflow;  // 320: what the last request did not take
  TAMR_U32 overflowFill, overflowRead;
  TAMR_U32 handedOut;  // samples handed out for the current unit
};

void tts_kx_chi_DecodePolyphone__Construct__(PolyDecoder *decoder);
void tts_kx_chi_DecodePolyphone__Deconstruct__(PolyDecoder *decoder);
// Opens 1175mrf22 on `coder` (the whole "CODR" data, `coderBytes` bytes,
// borrowed until Delete) and allocates every buffer. 0x81002000 when the
// coder data is refused, 0x8100200a without memory; a partly built record
// is left for Delete.
TAMR_ERROR tts_kx_chi_DecodePolyphone__Create(PolyDecoder *decoder, KxHeap *heap, const uint8_t *coder,
                                              TAMR_U32 coderBytes, const PolyCodecInfo *info);
// Frees what Create built (also after a failed Create).
void tts_kx_chi_DecodePolyphone__Delete(PolyDecoder *decoder);
// Replaces the frame codec and its handle (tests).
void tts_kx_chi_DecodePolyphone__SetCodec(PolyDecoder *decoder, const PolyFrameCodec *codec, KX_HSAFE handle);
// Per unit: starts over at the chunk's first frame.
TAMR_ERROR tts_kx_chi_DecodePolyphone__InitPoly(PolyDecoder *decoder, const PolySegment *segment);
// After each unit: resets the decoder's memory, clears the overflow.
TAMR_ERROR tts_kx_chi_DecodePolyphone__DeinitPoly(PolyDecoder *decoder);
// One frame decoded into decoder->frame; *produced: its samples after the
// delay.
TAMR_ERROR tts_kx_chi_DecodePolyphone__OneFrame(PolyDecoder *decoder, PolySegment *segment, TAMR_U32 synthesise,
                                                TAMR_U32 excite, TAMR_U32 *produced);
// Up to *count (at most 320, else 0x81002000) samples of the segment's
// range into `out`; *count becomes the number given (0 for frames before
// the range). A request past the last frame or the coded bytes gives
// 0x81002000.
TAMR_ERROR tts_kx_chi_DecodePolyphone__OneFrameX(PolyDecoder *decoder, PolySegment *segment, TAMR_U32 *count,
                                                 TAMR_S16 *out);
// Up to *count samples in steps of at most 320; stops early once the
// unit's wanted samples are out or the chunk's bytes are used up. *count
// becomes the number collected.
TAMR_ERROR tts_kx_chi_DecodePolyphone__SmpRequested(PolyDecoder *decoder, PolySegment *segment, TAMR_U32 *count,
                                                    TAMR_S16 *out);

#endif
