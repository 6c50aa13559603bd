// The frame layer of the frame-based decoders: request arithmetic, the
// discard of samples before the first wanted one and the pending rest of a
// frame.
#include "backend/waveform/decoders/dec_frame.h"

#include "platform/cstdlib.h"

// Serves sample ranges from a codec that can only decode whole frames. GetInfo turns a range into
// a run of frames and sets the discard and remaining counts; Process then decodes those frames,
// drops the leading samples and hands out the rest, keeping what does not fit as pending in the
// frame buffer. GetInfo must come before the Process calls of a request, and it drops anything
// still pending from the one before.
TAMR_ERROR tts_kx_decframe_GetInfo(KxDecFrameLayer *layer, TAMR_U32 first, TAMR_U32 count,
                                   TAMR_U32 *byteOffset, TAMR_U32 *byteCount, TAMR_ERROR invalidArg) {
  const uint64_t n = layer->u16FrameSamples;
  const uint64_t s = (uint64_t)layer->u16Delay + first;
  const uint64_t head = s / n;
  const uint64_t g = head > layer->u16WarmUp ? head - layer->u16WarmUp : 0;
  // With 160 samples a frame, delay 80, warm-up 1, first 1000 and count 1000: s is 1080, g is 5,
  // the last frame is 12, so 8 frames are needed and 280 samples are discarded.
  const uint64_t frames = count == 0 ? 0 : (s + count - 1) / n - g + 1;
  const uint64_t offset = g * layer->u16FrameBytes;
  const uint64_t bytes = frames * layer->u16FrameBytes;
  if (offset > 0xffffffffu || bytes > 0x100000000u - offset) return invalidArg;
  *byteOffset = (TAMR_U32)offset;
  *byteCount = (TAMR_U32)bytes;
  layer->u32Skip = (TAMR_U32)(s - g * n);
  layer->u32Remaining = count;
  layer->u32PendingStart = 0;
  layer->u32PendingCount = 0;
  // The codec starts without history, which is why the warm-up frames are included in the run.
  return tts_kx_dec_Relabel(layer->pCodec->pfResetMemory(layer->hCodec), layer->u32ModuleBits);
}

TAMR_U32 tts_kx_dec_TakePending(const TAMR_S16 *frame, TAMR_U32 *start, TAMR_U32 *count, TAMR_S16 *out,
                                TAMR_U32 n) {
  if (n > *count) n = *count;
  if (n == 0) return 0;
  tts_kx_cstdlib_memcpy(out, frame + *start, (size_t)n * sizeof(TAMR_S16));
  *start += n;
  *count -= n;
  return n;
}

namespace {

TAMR_U32 hlp_TakePending(KxDecFrameLayer *layer, TAMR_S16 *out, TAMR_U32 n) {
  return tts_kx_dec_TakePending(layer->ps16Frame, &layer->u32PendingStart, &layer->u32PendingCount, out, n);
}

}  // namespace

TAMR_ERROR tts_kx_decframe_Process(KxDecFrameLayer *layer, const void *bytes, TAMR_U32 *byteCount,
                                   TAMR_S16 *pcm, TAMR_U32 *sampleCount, TAMR_ERROR nullArg) {
  if (byteCount == nullptr || sampleCount == nullptr) return nullArg;
  const TAMR_U32 available = *byteCount, room = *sampleCount;
  *byteCount = 0;
  *sampleCount = 0;
  if ((pcm == nullptr && room > 0) || (bytes == nullptr && available > 0)) return nullArg;
  // With no room or nothing remaining this is 0, and no input is consumed.
  const TAMR_U32 wanted = layer->u32Remaining < room ? layer->u32Remaining : room;
  const TAMR_U32 frameBytes = layer->u16FrameBytes, n = layer->u16FrameSamples;
  TAMR_U32 delivered = hlp_TakePending(layer, pcm, wanted);
  TAMR_U32 consumed = 0;
  TAMR_ERROR e = 0;
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  // Frames are decoded only once the pending samples are gone, so the frame
  // buffer can be decoded into.
  while (delivered < wanted && available - consumed >= frameBytes) {
    // In the example above, a discard of 280 drops one whole frame and leaves 120, so the next
    // frame delivers its last 40 samples.
    const bool discard = layer->u32Skip >= n;
    const TAMR_U32 skipMode =
        discard && layer->u16SkipModeFrames != 0 && layer->u32Skip >= (TAMR_U32)layer->u16SkipModeFrames * n
            ? 1
            : 0;
    TAMR_U32 used = frameBytes, produced = n * (TAMR_U32)sizeof(TAMR_S16);
    e = layer->pCodec->pfProcess(layer->hCodec, skipMode, in + consumed, &used, layer->pWork,
                                 layer->ps16Frame, &produced);
    // The failing frame is not counted as consumed, but earlier bytes and samples are still
    // reported.
    if (e != 0) {
      e = tts_kx_dec_Relabel(e, layer->u32ModuleBits);
      break;
    }
    consumed += frameBytes;
    if (discard) {
      layer->u32Skip -= n;
      continue;
    }
    // The frame holding the first wanted sample starts at the discard;
    // later frames start at 0. Never more than the request's rest.
    const TAMR_U32 start = layer->u32Skip;
    layer->u32Skip = 0;
    TAMR_U32 count = n - start;
    // u32Remaining is lowered only after the loop, so this call's deliveries are subtracted here.
    const TAMR_U32 left = layer->u32Remaining - delivered;
    if (count > left) count = left;
    layer->u32PendingStart = start;
    layer->u32PendingCount = count;
    delivered += hlp_TakePending(layer, pcm + delivered, wanted - delivered);
  }
  // Pending samples stay included in the remaining count until they are handed out.
  layer->u32Remaining -= delivered;
  *byteCount = consumed;
  *sampleCount = delivered;
  return e;
}
