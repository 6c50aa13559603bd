// Streaming WSOLA time-scaler: changes the rate of a 16-bit PCM stream
// without changing its pitch. It reads the input in frames that advance by
// an analysis hop H (rate / 100 overlap lengths), finds in each new frame
// the segment that best continues the previous output segment (a
// coarse-to-fine correlation search over quarter-, half- and full-rate
// copies), and overlap-adds the two with a Hann window at a fixed synthesis
// hop of one overlap length L. It accepts input blocks of any size, fills
// output buffers of any size, and counts for every input block (by its tag)
// the output samples it produced, so that callers can carry markers along.
//
// Used by the time-scale stage of the concatenative synthesiser, the
// polyphone synthesiser and the audio inserter.
//
// Geometry at rate R Hz with an overlap of 10 ms: L = R / 100, search range
// S = R / 250, search start P = S (S < L) or 2S - L, frame length F = 2S +
// 3L + P. At 22050 Hz: L 220, S 88, P 88, F 924.
#ifndef KX_WAVEFORM_WSOLA_H
#define KX_WAVEFORM_WSOLA_H

#include <stdint.h>

#include "backend/waveform/dsp/downsample.h"
#include "backend/waveform/dsp/vect.h"
#include "kx_tts.h"
#include "platform/rsrc.h"
#include "streams/synthstream.h"

constexpr TAMR_U32 KX_WSOLA_TAGS = 128;  // tags 1 ... 127; slot 0 unused

// Tag status values.
enum : uint8_t { KX_WSOLA_TAG_UNSEEN = 0, KX_WSOLA_TAG_IN_PROGRESS = 1, KX_WSOLA_TAG_COMPLETE = 2 };

// Step results.
enum : TAMR_S32 { KX_WSOLA_CONSUMED = 0, KX_WSOLA_FULL = 1, KX_WSOLA_FINISHED = 2 };

// Flag of the streaming step: this input block is the last one.
constexpr TAMR_U32 KX_WSOLA_LAST_BLOCK = 1;

struct WSOLA {
  TAMR_U16 sampleRate;
  TAMR_S16 windowOverlap;      // milliseconds
  TAMR_S16 overlapLength;      // L, also the synthesis hop
  TAMR_U32 decimation;         // 4
  TAMR_S16 searchRange;        // S
  TAMR_S16 hopRatio;           // H / L (informational)
  TAMR_S16 correlationLength;  // 2L
  TAMR_S16 synthesisHop;       // L
  TAMR_S16 analysisHop;        // H: input samples consumed per frame
  TAMR_S16 bestOffset[2];      // chosen segment offset in each frame buffer
  TAMR_U32 frameLength;        // F
  TAMR_S16 searchStart;        // P
  TAMR_S16 keepCount;          // F - H: samples carried into the next frame
  TAMR_U16 *window;            // 2L entries: rising half, falling half
  TAMR_S16 current, previous;  // frame buffer indexes (0 or 1)
  Vect *frame[2];              // F elements: views into `ring`
  ESmpl *ring;                 // the frames' memory, ringCapacity elements (4F)
  TAMR_U32 ringCapacity;
  TAMR_U32 ringAt[2];          // where each frame lies in the ring
  Vect *half[2];               // F / 2
  Vect *quarter[2];            // F / 4
  TAMR_U32 consumed;           // samples of the current input block taken
  TAMR_U32 produced;           // samples written into the current output buffer
  Downsample *downsampler;     // type 0
  TAMR_S16 lastRate;           // rate parameter of the last frame
  TAMR_U32 writePos;           // where the next input sample goes in the current frame
  TAMR_S32 *outputCounts;      // KX_WSOLA_TAGS: output samples per input tag
  uint8_t tagStatus[KX_WSOLA_TAGS];
  uint8_t lastInputTag;
  uint8_t currentTag;          // tag being output, 0 before the first
  TAMR_U32 readPos;            // element of the previous frame being output
  TAMR_U32 newSegPos;          // element of the current frame being output
  TAMR_S32 segmentPos;         // samples of the current segment output, -1 = not started
  TAMR_S32 fillPos;            // -1 = the frame holds just its kept part
  TAMR_S32 state;              // 0 ... 5
  RsrcRecord *rsrc;
  KxHeap *heap;
};

// Successor of an input tag: 1, 2 ... 127, 1.
inline uint8_t tts_kx_WSOLA__NextTag(uint8_t t) { return (uint8_t)(t % 127 + 1); }

// New time-scaler for the sample rate (1000 ... 65535 Hz) on the resource
// record's heap, initialised, with the hop at L (rate 100); null on any
// failure.
WSOLA *tts_kx_WSOLA__Create(RsrcRecord *rsrc, TAMR_U16 sampleRate);
// Sets the overlap in milliseconds and recomputes the geometry, growing the
// buffers and the window; the hop returns to L (rate 100). 0x8100200a when
// memory runs out, 0x81002007 for an overlap below one sample.
TAMR_ERROR tts_kx_WSOLA__SetWindowOverlap(WSOLA *w, TAMR_S16 ms);
// H = L * percent / 100 (at least 1, at most F); ignored for percent <= 0.
void tts_kx_WSOLA__SetTimeScaleFactor(WSOLA *w, TAMR_S32 percent);
// Drops all buffered signal and the tag bookkeeping: the next step starts a
// new stream.
void tts_kx_WSOLA__Initialise(WSOLA *w);
void tts_kx_WSOLA__Remove(WSOLA **w);

// The streaming step.
//   flags       KX_WSOLA_LAST_BLOCK for the last input block.
//   input, n    the input block; the same block is passed again until the
//               step reports it consumed.
//   output      the output buffer; *count is its capacity on entry. The same
//               buffer and capacity are passed until the step reports it full
//               or finished; output produced before a "consumed" report stays
//               pending in it.
//   rateParam   rate in percent minus 100 (0: no time scaling). Values below
//               -99 or above 32667 keep the previous hop.
//   tag         in: the tag of this block (1 ... 127; other values are taken
//               modulo 128, 0 as 1); out, on a full or finished report: the
//               tag being output.
//   status      KX_WSOLA_CONSUMED (count not touched: pass the next block),
//               KX_WSOLA_FULL (*count = capacity: pass the same block again
//               with a new buffer) or KX_WSOLA_FINISHED (the end of the last
//               block has been output, *count = samples in the buffer; the
//               next step starts a new stream).
// Returns 0, or 0x81002006 for a null pointer.
TAMR_ERROR tts_kx_WSOLA__TimeScaleInputBuffer(WSOLA *w, TAMR_U32 flags, const TAMR_S16 *input, TAMR_U32 n,
                                              TAMR_S16 *output, TAMR_U32 *count, TAMR_S16 rateParam, uint8_t *tag,
                                              TAMR_S32 *status);
// Output samples produced for a tag; *complete = 1 when the tag's output is
// final (its status is then cleared). Tags with bit 7 set give 0 and leave
// *complete untouched.
TAMR_S32 tts_kx_WSOLA__GetOutputLength(WSOLA *w, uint8_t tag, TAMR_U32 *complete);
// Plain full-rate search of the best offset of the current frame relative
// to the search start, over -S ... S - 1.
TAMR_S32 tts_kx_WSOLA__GetBestPositionRelToWindowOffset(WSOLA *w);

// Drives the streaming step for one input block (tag 1) at `ratePercent`
// and writes every filled output chunk to `stream` through the stream
// set's Write. *count: in the output buffer's capacity, out the samples
// written. Output that does not fill the buffer stays pending for the next
// block. Returns 0 or the first write failure.
TAMR_ERROR tts_kx_WSOLA__rateChange_bet4_approach(WSOLA *w, TAMR_U32 endFlag, TAMR_S16 ratePercent,
                                                  const TAMR_S16 *input, TAMR_U32 n, TAMR_S16 *output,
                                                  TAMR_U32 *count, const ISynthStream *ss, KX_HSAFE stream);

// Writer of rateChange: the first slot is called with the writer handle,
// the samples and their byte count.
struct KxWsolaWriter {
  TAMR_ERROR (*pfWrite)(KX_HSAFE writer, const void *data, TAMR_U32 bytes);
};
// As rateChange_bet4_approach with tags held by the caller: *inputTag is the
// block's tag and advances when the block is consumed; *tagCursor walks
// over completed tags (clearing them) before each chunk is written.
TAMR_ERROR tts_kx_WSOLA__rateChange(WSOLA *w, TAMR_U32 endFlag, TAMR_S16 ratePercent, const TAMR_S16 *input,
                                    TAMR_U32 n, TAMR_S16 *output, TAMR_U32 *count, uint8_t *inputTag,
                                    uint8_t *tagCursor, const KxWsolaWriter *writer, KX_HSAFE writerHandle);

#endif
