// Segment geometry of polyphone units and the frame-by-frame decoder.
#include "backend/waveform/decoders/poly_decode.h"

#include "backend/waveform/decoders/psi_lookup.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

// Works out which coded frames a polyphone unit needs and decodes them in sequence into 16-bit
// samples. A segment is set up with one of the Init functions and given a unit through InitPoly,
// which derives the sample range, the frames and the offsets inside them. The decoder is created
// once, reset for each unit with its own InitPoly and then asked for samples. SmpRequested repeats
// OneFrameX, which decodes through OneFrame, trims each frame to the range and keeps the surplus
// for the next call. The segment's frame index and the decoder's consumed byte count advance
// together, so both must be initialised for the same unit.
TAMR_S32 hlp_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }

// Clears the whole segment first, so it has to run before a unit is set. A null info or a length
// that is not positive falls back to the codec's constants, which keeps F above 0 for the
// divisions in tts_kx_xi_figureOutSomething.
void hlp_Setup(PolySegment *s, const PolyCodecInfo *info, TAMR_S32 warmup, TAMR_S32 lead, TAMR_S32 trail) {
  *s = PolySegment{};
  s->F = info != nullptr && info->frameLength > 0 ? info->frameLength : (TAMR_S32)KX_M1175_FRAME;
  s->subframeLength = info != nullptr && info->subframeLength > 0 ? info->subframeLength : (TAMR_S32)KX_M1175_SUBFRAME;
  s->subframes = 4;
  s->shortLead = 110;
  s->matchLead = 220;
  s->tailLength = 440;
  s->warmup = warmup;
  s->leadContext = lead;
  s->trailContext = trail;
}

// Needs decoderInfo filled in, as the delay to drop comes from there. It resets only the decoder's
// own bookkeeping; the codec's memory is reset by DeinitPoly.
void hlp_ResetUnit(PolyDecoder *d) {
  d->firstFrameFlag = 1;
  d->delayLeft = d->decoderInfo.u32Delay;
  d->consumed = 0;
  d->overflowFill = d->overflowRead = 0;
  d->handedOut = 0;
  d->outBytesPerFrame = 2 * KX_M1175_FRAME;
  for (TAMR_U32 k = 0; k < KX_M1175_SPECTRUM; ++k) d->spectrum[k] = d->nextSpectrum[k] = 0;
  d->spectrumSet = d->nextSpectrumSet = 0;
}

}  // namespace

// The decoder reaches the codec's per-frame functions only through this table, so SetCodec can put
// another in its place. Opening and closing are not part of it, which is why Delete compares
// against this very table.
const PolyFrameCodec tts_kx_chi_Codec1175mrf22 = {
    &tts_kx_smc1175mrf22spi_getDecoderBufferSize, &tts_kx_smc1175mrf22spi_getSpectrum,
    &tts_kx_smc1175mrf22spi_DecoderProcess_F1, &tts_kx_smc1175mrf22spi_DecoderProcess,
    &tts_kx_smc1175mrf22spi_DecoderResetMemory,
};

void tts_kx_xi_CodecInfo__Default(PolyCodecInfo *info) {
  *info = PolyCodecInfo{(TAMR_S32)KX_M1175_FRAME, (TAMR_S32)KX_M1175_SUBFRAME, 4, 22050, {110, 220, 440, 660}};
}

// ---- segment ------------------------------------------------------------------------

void tts_kx_xi_Segment__Construct__(PolySegment *segment) { *segment = PolySegment{}; }
void tts_kx_xi_Segment__Deconstruct__(PolySegment *segment) { *segment = PolySegment{}; }
void tts_kx_xi_Segment__Denit(PolySegment *segment) { *segment = PolySegment{}; }

// With these values a unit starting at sample 0 has its nominal start at 640 + 220 = 860.
void tts_kx_xi_Segment__Init(PolySegment *segment, const PolyCodecInfo *info) {
  hlp_Setup(segment, info, 640, 220, 440);
}

// With no warm-up or context, the nominal start is the unit's own start sample.
void tts_kx_xi_Segment__Init_for_psola(PolySegment *segment, const PolyCodecInfo *info) {
  hlp_Setup(segment, info, 0, 0, 0);
}

TAMR_ERROR tts_kx_xi_Segment__InitPoly_withDur(PolySegment *segment, const PolyUnit *unit, TAMR_U32 dataOffset,
                                               TAMR_U32 codedBytes, const uint8_t *mapped,
                                               const uint8_t *memoryBase) {
  if (segment == nullptr) return KX_PSI_ERR_FAILED;
  segment->codedBytes = codedBytes;
  // A chunk in memory takes precedence over the mapped pointer, and dataOffset counts only for the
  // former.
  return tts_kx_xi_Segment__InitPoly(segment, unit, memoryBase != nullptr ? memoryBase + dataOffset : mapped);
}

TAMR_ERROR tts_kx_xi_Segment__InitPoly(PolySegment *segment, const PolyUnit *unit, const uint8_t *coded) {
  if (segment == nullptr || unit == nullptr) return KX_PSI_ERR_FAILED;
  segment->unitStart = unit->startSample;
  segment->unitLength = unit->length;
  segment->noCont = (unit->endFlags & KX_POLY_NO_CONT) != 0 ? 1 : 0;
  segment->joinFlags = unit->joinFlags;
  segment->coded = coded;
  // Decoding starts at the chunk's first frame, not at the first one wanted, because the coded
  // bytes are consumed in order.
  segment->frameIndex = 0;
  return tts_kx_xi_figureOutSomething(segment);
}

// The null data pointer makes OneFrame fail, so nothing more is decoded from this segment until
// the next InitPoly. The computed geometry stays as it was.
void tts_kx_xi_Segment__DeinitPoly(PolySegment *segment) {
  segment->unitStart = 0;
  segment->unitLength = 0;
  segment->coded = nullptr;
}

// Example with the values of Segment__Init, F = 320, a start of 0 and a length of 1000: b is 860.
// With neither a silence nor a plosive join, D is 640 and lead 220. With neither a zero upper
// nibble nor a plosive end, E is 860 + 440 + 1000 - 1 = 2299. That makes 1660 samples wanted, from
// frame 2, offset 0, to frame 7, offset 59, where one subframe is enough.
TAMR_ERROR tts_kx_xi_figureOutSomething(PolySegment *s) {
  const int64_t n = s->unitLength;
  const int64_t b = (int64_t)s->warmup + s->leadContext + s->unitStart;
  // The low four bits describe the join at the start of the unit and the high four the one at its
  // end.
  const TAMR_U32 type = s->joinFlags & 0x0f;
  int64_t D = 0, lead = 0;
  if (type == KX_POLY_JOIN_SILENCE) {
    D = b - s->shortLead;
    lead = s->shortLead;
  } else if ((type & KX_POLY_JOIN_PLOSIVE) != 0) {
    D = b;
  } else {
    D = b - s->leadContext;  // the leading context is decoded for the overlap search
    lead = s->matchLead;
  }
  const int64_t last = b + n > 0 ? b + n - 1 : 0;
  int64_t available = n + lead;
  s->availableNoTail = (TAMR_S32)available;
  int64_t E = 0;
  TAMR_S32 lastSubframes = 4;
  if ((s->joinFlags & 0xf0) == 0) {
    E = last + s->shortLead;
    available += s->shortLead;
  } else if ((s->joinFlags & KX_POLY_PLOSIVE_END) != 0) {
    E = last;
  } else {
    available += s->tailLength;
    E = b + s->trailContext + n - 1;
    const int64_t r = E >= 0 ? E % s->F : 0;
    // Picks how many subframes of 80 samples reach offset r: 79 needs one, 80 already two, and
    // from 240 on all four.
    lastSubframes = r >= 240 ? 4 : (r >= 160 ? 3 : (r >= 80 ? 2 : 1));
  }
  // A range before the chunk's first sample, or one that ends before it
  // starts, names no frames.
  if (D < 0 || E < D || E > 0x7fffffff) return KX_PSI_ERR_FAILED;
  // The range test above keeps D and E within 32 bits, so these casts lose nothing. On a refused
  // range only availableNoTail has been written by this function.
  s->nominalStart = (TAMR_S32)b;
  s->nominalLast = (TAMR_S32)last;
  s->decodeStart = (TAMR_S32)D;
  s->decodeEnd = (TAMR_S32)E;
  s->lead = s->leadUsed = (TAMR_S32)lead;
  s->available = (TAMR_S32)available;
  s->lastSubframes = lastSubframes;
  s->wanted = (TAMR_S32)(E - D + 1);
  s->firstFrame = (TAMR_S32)(D / s->F);
  s->lastFrame = (TAMR_S32)(E / s->F);
  s->firstOffset = (TAMR_S32)(D % s->F);
  s->lastOffset = (TAMR_S32)(E % s->F);
  s->consumed = 0;
  return 0;
}

// Rounds down to the first sample of the frame. Example: position 700 with F = 320 gives 640 and
// frame 2. When F is not positive the position comes back unchanged and the frame is not written.
TAMR_S32 tts_kx_staFrameBoundary(TAMR_S32 position, TAMR_S32 F, TAMR_S32 *frame) {
  if (F <= 0) return position;
  if (position != 0) position -= position % F;
  if (frame != nullptr) *frame = position / F;
  return position;
}

// Rounds up to the last sample of the frame if the position lies beyond limit, else gives the
// fallback. Example: 700 with F = 320 gives 959 and frame 2. A position on the first sample of a
// frame, such as 640, stays where it is.
TAMR_S32 tts_kx_endFrameBoundary(TAMR_S32 position, TAMR_S32 F, TAMR_S32 fallback, TAMR_S32 limit, TAMR_S32 *frame) {
  TAMR_S32 result = fallback;
  if (F > 0 && limit < position) {
    const TAMR_S32 r = position % F;
    result = r == 0 || r == F - 1 ? position : position - r + F - 1;
  }
  if (frame != nullptr && F > 0) *frame = result / F;
  return result;
}

// ---- decoder --------------------------------------------------------------------------

void tts_kx_chi_DecodePolyphone__Construct__(PolyDecoder *decoder) { *decoder = PolyDecoder{}; }
void tts_kx_chi_DecodePolyphone__Deconstruct__(PolyDecoder *decoder) { *decoder = PolyDecoder{}; }

// A failure returns with everything acquired so far still held in the decoder, to be released with
// Delete. The decoder is cleared at the start, so one that is still open must be deleted before it
// is created again.
TAMR_ERROR tts_kx_chi_DecodePolyphone__Create(PolyDecoder *d, KxHeap *heap, const uint8_t *coder,
                                              TAMR_U32 coderBytes, const PolyCodecInfo *info) {
  if (d == nullptr || heap == nullptr || info == nullptr) return KX_PSI_ERR_FAILED;
  *d = PolyDecoder{};
  d->heap = heap;
  d->info = *info;
  d->codec = &tts_kx_chi_Codec1175mrf22;
  // Set before the first step that can fail after the heap is stored, so that Delete can tell that
  // no codec was opened.
  d->hCodec = tts_kx_safeh_GetNullHandle();
  if (coder == nullptr || coderBytes < KX_M1175_CODER_HEADER) return KX_PSI_ERR_FAILED;
  // Field widths in bits, 128 in total. Only the fourth and fifth fields are used below.
  static constexpr TAMR_U16 kHeader[6] = {32, 16, 16, 16, 16, 32};
  TAMR_U32 h[6];
  TAMR_ERROR e = tts_kx_psi_lookup_ReadStream(coder, KX_M1175_CODER_HEADER, h, 6, kHeader);
  if (e != 0) return e;
  d->silentLead = h[3];
  d->codecMode = h[4];
  // Comes before the allocations because it supplies the state and scratch sizes and the delay.
  if (tts_kx_smc1175mrf22spi_GetInfo(d->silentLead, d->codecMode, 0, &d->decoderInfo) != 0) return KX_PSI_ERR_FAILED;
  d->state = tts_kx_heap_New<uint8_t>(heap, d->decoderInfo.u32StateSize);
  if (d->state == nullptr) return KX_PSI_ERR_NO_MEMORY;
  if (tts_kx_smc1175mrf22spi_DecoderOpen(d->silentLead, d->codecMode, coder + KX_M1175_CODER_TABLES,
                                         coderBytes - KX_M1175_CODER_TABLES, d->state, &d->hCodec) != 0)
    return KX_PSI_ERR_FAILED;
  d->pcm = tts_kx_heap_New<TAMR_S16>(heap, KX_M1175_FRAME);
  d->input = tts_kx_heap_New<uint8_t>(heap, KX_M1175_MAX_FRAME);
  d->scratch = tts_kx_heap_New<uint8_t>(heap, d->decoderInfo.u32ScratchSize);
  d->frame = tts_kx_heap_New<TAMR_S16>(heap, KX_M1175_FRAME);
  d->overflow = tts_kx_heap_New<TAMR_S16>(heap, KX_M1175_FRAME);
  if (d->pcm == nullptr || d->input == nullptr || d->scratch == nullptr || d->frame == nullptr ||
      d->overflow == nullptr)
    return KX_PSI_ERR_NO_MEMORY;
  hlp_ResetUnit(d);
  return 0;
}

void tts_kx_chi_DecodePolyphone__Delete(PolyDecoder *d) {
  if (d == nullptr || d->heap == nullptr) return;
  // Only a codec from the built-in table is closed here; a handle set together with another table
  // remains its owner's to close. Closing precedes freeing the state, the memory the codec was
  // opened on.
  if (!tts_kx_safeh_HandlesEqual(d->hCodec, tts_kx_safeh_GetNullHandle()) && d->codec == &tts_kx_chi_Codec1175mrf22)
    tts_kx_smc1175mrf22spi_DecoderClose(d->hCodec);
  KxHeap *heap = d->heap;
  tts_kx_heap_Free(heap, d->state);
  tts_kx_heap_Free(heap, d->pcm);
  tts_kx_heap_Free(heap, d->input);
  tts_kx_heap_Free(heap, d->scratch);
  tts_kx_heap_Free(heap, d->frame);
  tts_kx_heap_Free(heap, d->overflow);
  *d = PolyDecoder{};
}

void tts_kx_chi_DecodePolyphone__SetCodec(PolyDecoder *d, const PolyFrameCodec *codec, KX_HSAFE handle) {
  d->codec = codec;
  d->hCodec = handle;
}

// The segment must already carry its coded size, which InitPoly_withDur sets, since that size
// bounds all reading of the unit.
TAMR_ERROR tts_kx_chi_DecodePolyphone__InitPoly(PolyDecoder *d, const PolySegment *segment) {
  if (d == nullptr || segment == nullptr) return KX_PSI_ERR_FAILED;
  hlp_ResetUnit(d);
  d->codedBytes = segment->codedBytes;
  return 0;
}

TAMR_ERROR tts_kx_chi_DecodePolyphone__DeinitPoly(PolyDecoder *d) {
  if (d == nullptr || d->codec == nullptr || d->state == nullptr) return KX_PSI_ERR_FAILED;
  d->overflowFill = d->overflowRead = 0;
  // Clears what the codec remembers of this unit, so that the next one does not start from it.
  return d->codec->pfReset(d->hCodec);
}

TAMR_ERROR tts_kx_chi_DecodePolyphone__OneFrame(PolyDecoder *d, PolySegment *s, TAMR_U32 synthesise,
                                                TAMR_U32 excite, TAMR_U32 *produced) {
  *produced = 0;
  if (d->consumed >= d->codedBytes || s->coded == nullptr) return KX_PSI_ERR_FAILED;
  // Compares with the index of the frame about to be decoded, so the caller may advance frameIndex
  // only afterwards.
  const bool last = s->frameIndex == s->lastFrame;
  // The frame's bytes, at most the largest frame, zero-padded, so that the
  // decoder never reads past the chunk.
  const TAMR_U32 left = d->codedBytes - d->consumed;
  const TAMR_U32 have = left < KX_M1175_MAX_FRAME ? left : KX_M1175_MAX_FRAME;
  tts_kx_cstdlib_memset(d->input, 0, KX_M1175_MAX_FRAME);
  tts_kx_cstdlib_memcpy(d->input, s->coded + d->consumed, have);
  // The last frame asks for only the subframes the range reaches; the factor 2 is the bytes per
  // sample.
  TAMR_U32 outBytes = last ? (TAMR_U32)s->lastSubframes * KX_M1175_SUBFRAME * 2 : d->outBytesPerFrame;
  TAMR_U32 frameSize = 0, subframes = 0;
  TAMR_ERROR e = d->codec->pfBufferSize(d->hCodec, d->input, have, &frameSize, &outBytes, d->firstFrameFlag,
                                        &subframes);
  if (e != 0) return e;
  // Look-ahead: the next frame's spectrum, when one follows that this
  // frame's pairs need.
  const uint64_t after = (uint64_t)d->consumed + frameSize;
  // Needs at least five bytes after this frame. The last frame looks ahead only if it is also the
  // unit's first and the unit is not marked as having no continuation.
  const bool lookAhead = after + 5 <= d->codedBytes && (!last || (d->firstFrameFlag != 0 && s->noCont == 0));
  if (lookAhead) {
    const TAMR_U32 rest = d->codedBytes - (TAMR_U32)after;
    e = d->codec->pfSpectrum(d->hCodec, s->coded + after, rest < KX_M1175_MAX_FRAME ? rest : KX_M1175_MAX_FRAME,
                             d->nextSpectrum, &d->nextSpectrumSet);
    if (e != 0) return e;
  } else {
    // With no frame to look at, the current spectrum stands in for the next, so the codec gets an
    // unchanged one.
    for (TAMR_U32 k = 0; k < KX_M1175_SPECTRUM; ++k) d->nextSpectrum[k] = d->spectrum[k];
    d->nextSpectrumSet = d->spectrumSet;
  }
  TAMR_U32 used = have, pcmBytes = 0;
  if (d->firstFrameFlag != 0)
    e = d->codec->pfProcessFirst(d->hCodec, d->input, &used, d->pcm, d->scratch, &pcmBytes, d->nextSpectrum,
                                 d->nextSpectrumSet, synthesise);
  else
    e = d->codec->pfProcess(d->hCodec, d->input, &used, d->pcm, d->scratch, &pcmBytes, d->nextSpectrum,
                            d->nextSpectrumSet, subframes, synthesise, excite);
  if (e != 0) return e;
  d->firstFrameFlag = 0;
  // Capped at the bytes really present, so consumed cannot pass codedBytes and the subtraction for
  // left cannot wrap.
  d->consumed += used < have ? used : have;
  TAMR_U32 samples = pcmBytes / 2;
  if (samples > KX_M1175_FRAME) samples = KX_M1175_FRAME;
  // The decoder's delay is dropped from the start of the unit's output.
  if (d->delayLeft > 0) {
    if (samples < d->delayLeft) {
      d->delayLeft -= samples;
      samples = 0;
    } else {
      samples -= d->delayLeft;
      tts_kx_cstdlib_memcpy(d->frame, d->pcm + d->delayLeft, samples * sizeof(TAMR_S16));
      d->delayLeft = 0;
    }
  } else {
    tts_kx_cstdlib_memcpy(d->frame, d->pcm, samples * sizeof(TAMR_S16));
  }
  // The looked-ahead spectrum becomes the current one for the following frame.
  for (TAMR_U32 k = 0; k < KX_M1175_SPECTRUM; ++k) d->spectrum[k] = d->nextSpectrum[k];
  d->spectrumSet = d->nextSpectrumSet;
  *produced = samples;
  return 0;
}

// Success with a count of 0 is normal for a frame before the wanted range, so callers have to
// loop. Samples left over from the previous frame are handed out first, without decoding, and such
// a call may return fewer than asked for.
TAMR_ERROR tts_kx_chi_DecodePolyphone__OneFrameX(PolyDecoder *d, PolySegment *s, TAMR_U32 *count, TAMR_S16 *out) {
  if (d == nullptr || s == nullptr || count == nullptr || (out == nullptr && *count > 0)) return KX_PSI_ERR_FAILED;
  const TAMR_U32 want = *count;
  *count = 0;
  // The frame and overflow buffers hold one frame each.
  if (want > KX_M1175_FRAME) return KX_PSI_ERR_FAILED;
  if (d->overflowRead < d->overflowFill) {
    const TAMR_U32 n = hlp_Min((TAMR_S32)want, (TAMR_S32)(d->overflowFill - d->overflowRead));
    tts_kx_cstdlib_memcpy(out, d->overflow + d->overflowRead, n * sizeof(TAMR_S16));
    d->overflowRead += n;
    d->handedOut += n;
    *count = n;
    return 0;
  }
  if (s->frameIndex > s->lastFrame) return KX_PSI_ERR_FAILED;
  const TAMR_S32 k = s->frameIndex;
  TAMR_U32 produced = 0;
  // The earlier frames are decoded to bring the codec up to its state. Example: for a first wanted
  // frame of 20, excite is set from frame 2, synthesise from frame 17, and samples come out from
  // frame 20.
  TAMR_ERROR e = tts_kx_chi_DecodePolyphone__OneFrame(d, s, k >= s->firstFrame - 3 ? 1 : 0,
                                                      k >= s->firstFrame - 18 ? 1 : 0, &produced);
  if (e != 0) return e;
  ++s->frameIndex;
  if (k < s->firstFrame) return 0;
  // Cuts the frame to the wanted range, both ends included. Example: offsets 100 to 250 within a
  // single frame give 151 samples.
  TAMR_S32 from = 0, n = s->F;
  if (k == s->firstFrame) {
    from = s->firstOffset;
    n = k == s->lastFrame ? s->lastOffset - s->firstOffset + 1 : s->F - s->firstOffset;
  } else if (k == s->lastFrame) {
    n = s->lastOffset + 1;
  }
  const TAMR_U32 give = (TAMR_U32)hlp_Min(n, (TAMR_S32)want);
  tts_kx_cstdlib_memcpy(out, d->frame + from, give * sizeof(TAMR_S16));
  // Example: 320 samples in range and 200 asked for leave 120 for the next calls.
  d->overflowFill = (TAMR_U32)n - give;
  d->overflowRead = 0;
  tts_kx_cstdlib_memcpy(d->overflow, d->frame + from + give, d->overflowFill * sizeof(TAMR_S16));
  d->handedOut += give;
  *count = give;
  return 0;
}

// Takes the wanted number in count and returns the number delivered, which is smaller when the
// range or the coded bytes end first. After an error count still tells how many samples in out are
// valid.
TAMR_ERROR tts_kx_chi_DecodePolyphone__SmpRequested(PolyDecoder *d, PolySegment *s, TAMR_U32 *count,
                                                    TAMR_S16 *out) {
  if (d == nullptr || s == nullptr || count == nullptr || (out == nullptr && *count > 0)) return KX_PSI_ERR_FAILED;
  const TAMR_U32 want = *count;
  TAMR_U32 got = 0;
  TAMR_ERROR e = 0;
  while (got < want && d->handedOut < (TAMR_U32)s->wanted) {
    const bool pending = d->overflowRead < d->overflowFill;
    if (!pending && d->consumed >= d->codedBytes) break;  // the chunk's bytes are used up
    // OneFrameX refuses requests above one frame, so larger ones are split here.
    TAMR_U32 n = want - got < KX_M1175_FRAME ? want - got : KX_M1175_FRAME;
    if ((e = tts_kx_chi_DecodePolyphone__OneFrameX(d, s, &n, out + got)) != 0) break;
    got += n;
  }
  *count = got;
  return e;
}
