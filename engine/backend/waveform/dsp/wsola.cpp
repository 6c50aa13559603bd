// The streaming WSOLA time-scaler: frame filling, the coarse-to-fine
// similarity search, windowed overlap-add output with per-tag output counts,
// and the two drivers that write the output to a stream or a writer.
//
// States of the streaming step:
//   0 (or anything outside 1 ... 5)  initialise, then 1
//   1  new frame: hop from the rate, buffers swap, the kept part is copied
//   2  fill the frame from the input (returns "consumed" when the block ends)
//   3  search the best offset of the new segment
//   4  output one segment unchanged (no time scaling)
//   5  output one segment cross-faded with the previous one
//
// The two frames are views into one ring of 4F elements: a new frame starts
// one hop after the previous one, so the part it keeps is already in
// place, and only when the ring runs out is that part copied to its start.
// Nothing writes into a frame once it is filled, so the shared part is the
// same for both.
#include "backend/waveform/dsp/wsola.h"

#include "backend/waveform/dsp/fxd.h"
#include "backend/waveform/dsp/synth_stage.h"
#include "platform/cstdlib.h"

namespace {

constexpr TAMR_S16 kDefaultOverlapMs = 10;
constexpr TAMR_S32 kPi_Q16 = 205887;  // pi in Q16

struct Geometry {
  TAMR_S32 L, S, P, F;
};

Geometry hlp_Geometry(TAMR_U32 rate, TAMR_S32 overlapMs) {
  Geometry g;
  g.L = (TAMR_S32)((int64_t)overlapMs * rate / 1000);
  g.S = (TAMR_S32)(rate / 250);
  g.P = g.S < g.L ? g.S : 2 * g.S - g.L;
  if (g.P < 0) g.P = 0;
  g.F = 2 * g.S + 3 * g.L + g.P;
  return g;
}

void hlp_ApplyGeometry(WSOLA *w, const Geometry &g) {
  w->overlapLength = (TAMR_S16)g.L;
  w->synthesisHop = (TAMR_S16)g.L;
  w->correlationLength = (TAMR_S16)(2 * g.L);
  w->searchRange = (TAMR_S16)g.S;
  w->searchStart = (TAMR_S16)g.P;
  w->frameLength = (TAMR_U32)g.F;
}

void hlp_SetHop(WSOLA *w, TAMR_S32 hop) {
  const TAMR_S32 f = (TAMR_S32)w->frameLength;
  if (hop < 1) hop = 1;
  if (hop > f) hop = f;  // keeps the kept part within the frame
  w->analysisHop = (TAMR_S16)hop;
  w->keepCount = (TAMR_S16)(f - hop);
  w->hopRatio = w->overlapLength > 0 ? (TAMR_S16)(hop / w->overlapLength) : 0;
}

// Hann window: w[i] = min(65535, (65536 - cos(i pi / L)) / 2), i < 2L.
void hlp_ComputeWindow(WSOLA *w) {
  const TAMR_S32 L = w->overlapLength;
  for (TAMR_S32 i = 0; i < 2 * L; ++i) {
    const TAMR_S32 angle_Q16 = (TAMR_S32)((int64_t)i * kPi_Q16 / L);
    const TAMR_S32 v = (65536 - tts_kx_fxd_S32CosS32(angle_Q16)) >> 1;
    w->window[i] = (TAMR_U16)(v > 65535 ? 65535 : v);
  }
}

constexpr TAMR_U32 kRingFrames = 4;

// Grows the ring and the four decimated buffers to hold a frame of f
// elements; new memory is made first and swapped in only when all exists.
// A new ring starts zero, with the frames at its start.
bool hlp_GrowBuffers(WSOLA *w, TAMR_U32 f) {
  const TAMR_U32 need[2] = {f / 2, f / 4};
  Vect **sets[2] = {w->half, w->quarter};
  Vect *made[2][2] = {};
  const uint64_t ringNeed = (uint64_t)kRingFrames * f;
  bool ok = ringNeed <= 0xffffffffu / sizeof(ESmpl);
  ESmpl *ring = nullptr;
  if (ok && w->ringCapacity < ringNeed) ok = (ring = tts_kx_heap_New<ESmpl>(w->heap, (size_t)ringNeed)) != nullptr;
  for (int s = 0; s < 2 && ok; ++s)
    for (int b = 0; b < 2 && ok; ++b)
      if (sets[s][b]->capacity < need[s]) ok = (made[s][b] = tts_kx_Vect__Create(w->heap, need[s])) != nullptr;
  for (int s = 0; s < 2; ++s) {
    for (int b = 0; b < 2; ++b) {
      if (made[s][b] == nullptr) continue;
      if (ok) {
        tts_kx_Vect__Remove(&sets[s][b]);
        sets[s][b] = made[s][b];
      } else {
        tts_kx_Vect__Remove(&made[s][b]);
      }
    }
  }
  if (ring != nullptr) {
    if (!ok) {
      tts_kx_heap_Free(w->heap, ring);
    } else {
      tts_kx_heap_Free(w->heap, w->ring);
      w->ring = ring;
      w->ringCapacity = (TAMR_U32)ringNeed;
      w->ringAt[w->current] = 0;
      w->ringAt[w->previous] = f;
    }
  }
  return ok;
}

// Lengths of the six buffers for the frame length (their capacity holds it).
void hlp_SizeBuffers(WSOLA *w) {
  const TAMR_U32 f = w->frameLength;
  const TAMR_U32 lengths[3] = {f, f / 2, f / 4};
  Vect **sets[3] = {w->frame, w->half, w->quarter};
  for (int s = 0; s < 3; ++s) {
    for (int b = 0; b < 2; ++b) {
      sets[s][b]->length = lengths[s];
      tts_kx_Vect__SetSamplingRate(sets[s][b], (TAMR_S16)(w->sampleRate >> s));
    }
  }
  // Frames that would pass the end of the ring (a longer frame than
  // before) move to its start.
  if ((uint64_t)w->ringAt[0] + f > w->ringCapacity || (uint64_t)w->ringAt[1] + f > w->ringCapacity) {
    w->ringAt[w->current] = 0;
    w->ringAt[w->previous] = f;
  }
  for (int b = 0; b < 2; ++b) {
    w->frame[b]->elements = w->ring + w->ringAt[b];
    w->frame[b]->capacity = f;
  }
}

void hlp_Release(WSOLA *w) {
  for (int b = 0; b < 2; ++b) {
    if (w->frame[b] != nullptr) {
      // A view: the ring is freed on its own.
      w->frame[b]->elements = nullptr;
      w->frame[b]->capacity = 0;
    }
    tts_kx_Vect__Remove(&w->frame[b]);
    tts_kx_Vect__Remove(&w->half[b]);
    tts_kx_Vect__Remove(&w->quarter[b]);
  }
  tts_kx_Downsample__Remove(&w->downsampler);
  tts_kx_heap_Free(w->heap, w->ring);
  w->ring = nullptr;
  w->ringCapacity = 0;
  tts_kx_heap_Free(w->heap, w->window);
  tts_kx_heap_Free(w->heap, w->outputCounts);
  w->window = nullptr;
  w->outputCounts = nullptr;
}

// c(x from xi, y from yi, n): the sum of n products in the 63-bit
// accumulator. The count is cut to the elements both vectors hold.
void hlp_Correlate(const Vect *x, TAMR_S32 xi, const Vect *y, TAMR_S32 yi, TAMR_S32 n, TAMR_S32 *hi, TAMR_S32 *lo) {
  *hi = 0;
  *lo = 0;
  if (xi < 0 || yi < 0) return;
  if ((int64_t)xi + n > (int64_t)x->length) n = (TAMR_S32)x->length - xi;
  if ((int64_t)yi + n > (int64_t)y->length) n = (TAMR_S32)y->length - yi;
  const ESmpl *a = x->elements + xi;
  const ESmpl *b = y->elements + yi;
  for (TAMR_S32 k = 0; k < n; ++k) tts_kx_fxd_S64SatAddS32S32(hi, lo, KX_MUL32(a[k].value, b[k].value));
}

// The candidate in [from, to) with the largest correlation; the first one
// wins ties and stands when none is positive.
TAMR_S32 hlp_BestCandidate(TAMR_S32 from, TAMR_S32 to, const Vect *cur, const Vect *prev, TAMR_S32 prevStart,
                           TAMR_S32 n) {
  TAMR_S32 best = from, bestHi = 0, bestLo = 0;
  for (TAMR_S32 c = from; c < to; ++c) {
    TAMR_S32 hi, lo;
    hlp_Correlate(cur, c, prev, prevStart, n, &hi, &lo);
    if (tts_kx_fxd_S64Compare(hi, lo, bestHi, bestLo) > 0) {
      best = c;
      bestHi = hi;
      bestLo = lo;
    }
  }
  return best;
}

inline TAMR_S32 hlp_Max(TAMR_S32 a, TAMR_S32 b) { return a > b ? a : b; }
inline TAMR_S32 hlp_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }

TAMR_S32 hlp_Search(WSOLA *w) {
  const TAMR_S32 L = w->overlapLength, S = w->searchRange, P = w->searchStart;
  const TAMR_S32 D = w->bestOffset[w->previous] + L;
  const int c = w->current, p = w->previous;
  // Quarter rate, then refine around twice the winner at each level.
  const TAMR_S32 i0 = hlp_Max(0, (P - S) / 4);
  const TAMR_S32 i = hlp_BestCandidate(i0, hlp_Min(i0 + S / 2, (TAMR_S32)w->quarter[c]->length - 1), w->quarter[c],
                                       w->quarter[p], D / 4, (2 * L) / 4);
  const TAMR_S32 j = hlp_BestCandidate(hlp_Max(0, 2 * i - 3), hlp_Min(2 * i + 3, (TAMR_S32)w->half[c]->length - 1),
                                       w->half[c], w->half[p], D / 2, L);
  return hlp_BestCandidate(hlp_Max(0, 2 * j - 3), hlp_Min(2 * j + 3, (TAMR_S32)w->frameLength - 1), w->frame[c],
                           w->frame[p], D, 2 * L);
}

void hlp_MarkComplete(WSOLA *w, uint8_t from, uint8_t to, bool inclusive) {
  uint8_t x = from;
  for (TAMR_U32 guard = 0; guard < KX_WSOLA_TAGS; ++guard) {
    if (x == to && !inclusive) return;
    // A tag that never produced output (an empty block) has no count of its
    // own yet: whatever the slot holds is from its previous use.
    if (w->tagStatus[x] == KX_WSOLA_TAG_UNSEEN) w->outputCounts[x] = 0;
    w->tagStatus[x] = KX_WSOLA_TAG_COMPLETE;
    if (x == to) return;
    x = tts_kx_WSOLA__NextTag(x);
  }
}

void hlp_NewFrame(WSOLA *w, TAMR_S16 r) {
  if (r != w->lastRate) {
    if (r == 0)
      hlp_SetHop(w, w->overlapLength);
    else if (r >= -99 && r <= 32667)
      hlp_SetHop(w, (TAMR_S32)w->overlapLength * (r + 100) / 100);
    w->lastRate = r;
  }
  w->previous = w->current;
  w->current = (TAMR_S16)(1 - w->current);
  const TAMR_U32 keep = (TAMR_U32)w->keepCount, f = w->frameLength;
  // The new frame starts where the previous one's kept part does. At the
  // end of the ring the kept part goes to its start: the previous frame
  // then lies past 2F - H, clear of the new one.
  TAMR_U32 at = w->ringAt[w->previous] + (f - keep);
  if ((uint64_t)at + f > w->ringCapacity) {
    tts_kx_cstdlib_memcpy(w->ring, w->ring + at, (size_t)keep * sizeof(ESmpl));
    at = 0;
  }
  w->ringAt[w->current] = at;
  w->frame[w->current]->elements = w->ring + at;
  w->writePos = keep;
  w->state = 2;
}

// Runs of samples into and out of the frames, four a step.
void hlp_Tagged(const TAMR_S16 *__restrict from, TAMR_U32 n, uint8_t tag, ESmpl *__restrict to) {
  TAMR_U32 k = 0;
  for (; k + 4 <= n; k += 4) {
    to[k] = ESmpl{from[k], tag};
    to[k + 1] = ESmpl{from[k + 1], tag};
    to[k + 2] = ESmpl{from[k + 2], tag};
    to[k + 3] = ESmpl{from[k + 3], tag};
  }
  for (; k < n; ++k) to[k] = ESmpl{from[k], tag};
}

void hlp_Values(const ESmpl *__restrict from, TAMR_U32 n, TAMR_S16 *__restrict out) {
  TAMR_U32 k = 0;
  for (; k + 4 <= n; k += 4) {
    out[k] = KX_WRAP16(from[k].value);
    out[k + 1] = KX_WRAP16(from[k + 1].value);
    out[k + 2] = KX_WRAP16(from[k + 2].value);
    out[k + 3] = KX_WRAP16(from[k + 3].value);
  }
  for (; k < n; ++k) out[k] = KX_WRAP16(from[k].value);
}

// Fills the current frame; true when the search may start, false when the
// block is used up and the caller must pass the next one.
bool hlp_Fill(WSOLA *w, TAMR_U32 flags, const TAMR_S16 *input, TAMR_U32 n, uint8_t tag) {
  ESmpl *e = w->frame[w->current]->elements;
  const TAMR_U32 f = w->frameLength;
  if (w->writePos < f && w->consumed < n) {
    // One run with the positions in locals: stores into the frame cannot
    // be taken for changes of the positions.
    const TAMR_U32 run = f - w->writePos < n - w->consumed ? f - w->writePos : n - w->consumed;
    hlp_Tagged(input + w->consumed, run, tag, e + w->writePos);
    w->writePos += run;
    w->consumed += run;
  }
  if (w->consumed >= n) {
    if ((flags & KX_WSOLA_LAST_BLOCK) == 0) {
      w->consumed = 0;
      w->lastInputTag = tag;
      return false;
    }
    const uint8_t beyond = (uint8_t)(tag | KX_ESMPL_BEYOND_END);
    for (; w->writePos < f; ++w->writePos) e[w->writePos] = ESmpl{0, beyond};
  }
  w->fillPos = -1;
  w->lastInputTag = tag;
  w->state = 3;
  return true;
}

void hlp_StartSegment(WSOLA *w, TAMR_S16 r) {
  const int c = w->current, p = w->previous;
  if (r != 0) {
    for (int b = 0; b < 2; ++b) {
      tts_kx_Downsample__VectorNC(w->downsampler, w->frame[b], w->half[b], 0, w->frameLength - 1);
      tts_kx_Downsample__VectorNC(w->downsampler, w->half[b], w->quarter[b], 0, w->half[b]->length - 1);
    }
    w->bestOffset[c] = (TAMR_S16)hlp_Search(w);
  } else {
    w->bestOffset[c] = w->bestOffset[p];
  }
  w->newSegPos = (TAMR_U32)w->bestOffset[c];
  w->readPos = (TAMR_U32)(w->bestOffset[p] + w->overlapLength);
  w->segmentPos = 0;
  w->state = r != 0 ? 5 : 4;
}

// floor(v * w / 65536) from the 16-bit halves of v.
inline TAMR_S32 hlp_Weighted(TAMR_S32 v, TAMR_U16 weight) {
  const TAMR_S32 high = KX_MUL32(v >> 16, (TAMR_S32)weight);
  const TAMR_S32 low = (TAMR_S32)((((TAMR_U32)v & 0xFFFFu) * (TAMR_U32)weight) >> 16);
  return KX_ADD32(high, low);
}

// The block an element counts for: its tag, or the block being output for
// fill (tag 0) once the output has begun.
inline uint8_t hlp_Owner(uint8_t tag, uint8_t currentTag) {
  const uint8_t t = (uint8_t)(tag & 0x7F);
  return t == 0 ? currentTag : t;
}

// Cross-fade of the new segment's element into the old one's. Where one of
// them is not signal (fill of the cleared buffers, or padding past the end
// of the input) the other stands for both, so that neither ever reaches
// the output.
inline TAMR_S16 hlp_Blend(const ESmpl &next, const ESmpl &old, TAMR_U16 rise, TAMR_U16 fall) {
  const bool nextIsSignal = (next.tag & 0x7F) != 0 && (next.tag & KX_ESMPL_BEYOND_END) == 0;
  const bool oldIsSignal = (old.tag & 0x7F) != 0 && (old.tag & KX_ESMPL_BEYOND_END) == 0;
  const TAMR_S32 a = nextIsSignal || !oldIsSignal ? next.value : old.value;
  const TAMR_S32 b = oldIsSignal || !nextIsSignal ? old.value : next.value;
  return KX_SAT16(KX_ADD32(hlp_Weighted(a, rise), hlp_Weighted(b, fall)));
}

enum class Out { kReturn, kNewFrame };

// Output of the current segment; kReturn when *status was set.
Out hlp_Output(WSOLA *w, TAMR_S16 *output, TAMR_U32 capacity, TAMR_U32 *count, uint8_t *tag, TAMR_S32 *status) {
  const TAMR_S32 L = w->overlapLength;
  const ESmpl *prev = w->frame[w->previous]->elements;
  const ESmpl *cur = w->frame[w->current]->elements;
  const TAMR_U32 f = w->frameLength;
  for (;;) {
    TAMR_S32 s = w->segmentPos;
    // Guard against a geometry whose segment would leave the frames.
    if (w->readPos >= f || (TAMR_S32)(f - w->readPos) < L - s ||
        (w->state == 5 && (w->newSegPos >= f || (TAMR_S32)(f - w->newSegPos) < L - s)))
      return Out::kNewFrame;
    const ESmpl &e = prev[w->readPos];
    // Tag bookkeeping on the element about to be output.
    // Fill of the cleared buffers, which a search near the start of the
    // stream can reach once the output has begun, counts for the block being
    // output (its value is not output, see hlp_Blend).
    const uint8_t t = hlp_Owner(e.tag, w->currentTag);
    if (t != w->currentTag) {
      const uint8_t n1 = tts_kx_WSOLA__NextTag(t), n2 = tts_kx_WSOLA__NextTag(n1);
      if (w->currentTag != 0 && (w->currentTag == n1 || w->currentTag == n2)) {
        // An element of an older block after the output has moved on: it
        // counts for the block being output (the element stays as it is:
        // the next frame shares it).
      } else {
        if (w->tagStatus[t] == KX_WSOLA_TAG_UNSEEN) w->outputCounts[t] = 0;
        if (w->currentTag != 0) hlp_MarkComplete(w, w->currentTag, t, false);
        w->currentTag = t;
      }
    }
    if (w->currentTag != 0) w->tagStatus[w->currentTag] = KX_WSOLA_TAG_IN_PROGRESS;
    // The end of the input reaches the output.
    if ((e.tag & KX_ESMPL_BEYOND_END) != 0) {
      *status = KX_WSOLA_FINISHED;
      *count = w->produced;
      hlp_MarkComplete(w, w->currentTag, w->lastInputTag, true);
      *tag = w->currentTag;
      w->produced = 0;
      w->state = 0;
      return Out::kReturn;
    }
    // Start of the stream: the fill of the cleared buffers never reaches
    // the output.
    if (w->currentTag == 0) {
      if ((prev[w->readPos + (TAMR_U32)(L - 1 - s)].tag & 0x7F) == 0) return Out::kNewFrame;
      while ((prev[w->readPos].tag & 0x7F) == 0) {
        ++w->readPos;
        ++w->newSegPos;
        ++w->segmentPos;
      }
      continue;
    }
    if (w->produced >= capacity) {
      *status = KX_WSOLA_FULL;
      *count = capacity;
      *tag = w->currentTag;
      w->produced = 0;
      return Out::kReturn;
    }
    TAMR_U32 n = (TAMR_U32)(L - s);
    if (n > capacity - w->produced) n = capacity - w->produced;
    // Every chunk is counted for exactly one tag: cut at the first element
    // of another block.
    auto same = [w](const ESmpl &x) {
      return (x.tag & KX_ESMPL_BEYOND_END) == 0 && hlp_Owner(x.tag, w->currentTag) == w->currentTag;
    };
    if (n > 1 && !same(prev[w->readPos + n - 1])) {
      TAMR_U32 k = 1;
      while (k < n && same(prev[w->readPos + k])) ++k;
      n = k;
    }
    w->outputCounts[w->currentTag] += (TAMR_S32)n;
    TAMR_S16 *out = output + w->produced;
    if (w->state == 4) {
      hlp_Values(prev + w->readPos, n, out);
    } else {
      const TAMR_U16 *rise = w->window + s;
      const TAMR_U16 *fall = w->window + L + s;
      for (TAMR_U32 i = 0; i < n; ++i) out[i] = hlp_Blend(cur[w->newSegPos + i], prev[w->readPos + i], rise[i], fall[i]);
    }
    w->readPos += n;
    w->newSegPos += n;
    w->segmentPos += (TAMR_S32)n;
    w->produced += n;
    const bool segmentDone = w->segmentPos >= L;
    if (w->produced >= capacity) {
      *status = KX_WSOLA_FULL;
      *count = capacity;
      *tag = w->currentTag;
      w->produced = 0;
      if (segmentDone) {
        w->segmentPos = 0;
        w->state = 1;
      }
      return Out::kReturn;
    }
    if (segmentDone) return Out::kNewFrame;
  }
}

}  // namespace

WSOLA *tts_kx_WSOLA__Create(RsrcRecord *rsrc, TAMR_U16 sampleRate) {
  if (rsrc == nullptr || rsrc->pHeap == nullptr || sampleRate < 1000) return nullptr;
  KxHeap *heap = rsrc->pHeap;
  WSOLA *w = tts_kx_heap_New<WSOLA>(heap);
  if (w == nullptr) return nullptr;
  w->rsrc = rsrc;
  w->heap = heap;
  w->sampleRate = sampleRate;
  w->windowOverlap = kDefaultOverlapMs;
  w->decimation = 4;
  hlp_ApplyGeometry(w, hlp_Geometry(sampleRate, kDefaultOverlapMs));
  bool ok = true;
  for (int b = 0; b < 2 && ok; ++b) {
    ok = (w->frame[b] = tts_kx_Vect__Create(heap, 0)) != nullptr &&
         (w->half[b] = tts_kx_Vect__Create(heap, w->frameLength / 2)) != nullptr &&
         (w->quarter[b] = tts_kx_Vect__Create(heap, w->frameLength / 4)) != nullptr;
  }
  if (ok) {
    w->ringCapacity = kRingFrames * w->frameLength;
    ok = (w->ring = tts_kx_heap_New<ESmpl>(heap, w->ringCapacity)) != nullptr;
    w->previous = 1;
    w->ringAt[1] = w->frameLength;
  }
  if (ok) hlp_SizeBuffers(w);
  ok = ok && (w->downsampler = tts_kx_Downsample__Generate(heap, 0)) != nullptr;
  ok = ok && (w->outputCounts = tts_kx_heap_New<TAMR_S32>(heap, KX_WSOLA_TAGS)) != nullptr;
  ok = ok && (w->window = tts_kx_heap_New<TAMR_U16>(heap, 2 * (size_t)w->overlapLength)) != nullptr;
  if (!ok) {
    hlp_Release(w);
    tts_kx_heap_Free(heap, w);
    return nullptr;
  }
  hlp_ComputeWindow(w);
  hlp_SetHop(w, w->overlapLength);
  tts_kx_WSOLA__Initialise(w);
  return w;
}

TAMR_ERROR tts_kx_WSOLA__SetWindowOverlap(WSOLA *w, TAMR_S16 ms) {
  if (w == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  const Geometry g = hlp_Geometry(w->sampleRate, ms);
  if (g.L < 1 || g.L > 8191) return KX_SYNTH_ERR_INVALID_ARG;
  // Everything that must grow is allocated before anything changes, so a
  // failure leaves the time-scaler as it was.
  if (w->window != nullptr && g.L > w->overlapLength) {
    void *grown = tts_kx_heap_Realloc(w->heap, w->window, 2 * (size_t)g.L * sizeof(TAMR_U16));
    if (grown == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
    w->window = static_cast<TAMR_U16 *>(grown);
  }
  if (w->frame[0] != nullptr && !hlp_GrowBuffers(w, (TAMR_U32)g.F)) return KX_SYNTH_ERR_NO_MEMORY;
  w->windowOverlap = ms;
  hlp_ApplyGeometry(w, g);
  if (w->frame[0] != nullptr) hlp_SizeBuffers(w);
  if (w->window != nullptr) hlp_ComputeWindow(w);
  w->lastRate = 0;
  hlp_SetHop(w, w->overlapLength);
  return 0;
}

void tts_kx_WSOLA__SetTimeScaleFactor(WSOLA *w, TAMR_S32 percent) {
  if (w == nullptr || percent <= 0) return;
  hlp_SetHop(w, (TAMR_S32)((int64_t)w->overlapLength * percent / 100));
}

void tts_kx_WSOLA__Initialise(WSOLA *w) {
  if (w == nullptr) return;
  for (int b = 0; b < 2; ++b) {
    tts_kx_Vect__Reset(w->half[b]);
    tts_kx_Vect__Reset(w->quarter[b]);
  }
  // Both frames zero, the current one at the start of the ring.
  tts_kx_cstdlib_memset(w->ring, 0, (size_t)w->ringCapacity * sizeof(ESmpl));
  w->ringAt[0] = 0;
  w->ringAt[1] = w->frameLength;
  for (int b = 0; b < 2; ++b) w->frame[b]->elements = w->ring + w->ringAt[b];
  w->fillPos = -1;
  w->segmentPos = -1;
  w->state = 1;
  w->consumed = 0;
  w->produced = 0;
  w->currentTag = 0;
  w->lastInputTag = 0;
  if (w->outputCounts != nullptr) tts_kx_cstdlib_memset(w->outputCounts, 0, KX_WSOLA_TAGS * sizeof(TAMR_S32));
  tts_kx_cstdlib_memset(w->tagStatus, 0, sizeof w->tagStatus);
  w->bestOffset[0] = 0;
  w->bestOffset[1] = 0;
  w->current = 0;
  w->previous = 1;
  w->writePos = 0;
  w->readPos = 0;
  w->newSegPos = 0;
}

void tts_kx_WSOLA__Remove(WSOLA **w) {
  if (w == nullptr || *w == nullptr) return;
  KxHeap *heap = (*w)->heap;
  hlp_Release(*w);
  tts_kx_heap_Free(heap, *w);
  *w = nullptr;
}

TAMR_ERROR tts_kx_WSOLA__TimeScaleInputBuffer(WSOLA *w, TAMR_U32 flags, const TAMR_S16 *input, TAMR_U32 n,
                                              TAMR_S16 *output, TAMR_U32 *count, TAMR_S16 rateParam, uint8_t *tag,
                                              TAMR_S32 *status) {
  if (w == nullptr || count == nullptr || tag == nullptr || status == nullptr || (input == nullptr && n != 0) ||
      (output == nullptr && *count != 0))
    return KX_SYNTH_ERR_NULL_ARG;
  uint8_t blockTag = (uint8_t)(*tag & 0x7F);
  if (blockTag == 0) blockTag = 1;
  const TAMR_U32 capacity = *count;
  for (;;) {
    switch (w->state) {
      case 1:
        hlp_NewFrame(w, rateParam);
        break;
      case 2:
        if (!hlp_Fill(w, flags, input, n, blockTag)) {
          *status = KX_WSOLA_CONSUMED;
          return 0;
        }
        break;
      case 3:
        hlp_StartSegment(w, rateParam);
        break;
      case 4:
      case 5:
        switch (hlp_Output(w, output, capacity, count, tag, status)) {
          case Out::kReturn: return 0;
          case Out::kNewFrame:
            w->segmentPos = 0;
            w->state = 1;
            break;
        }
        break;
      default:
        tts_kx_WSOLA__Initialise(w);
        break;
    }
  }
}

TAMR_S32 tts_kx_WSOLA__GetOutputLength(WSOLA *w, uint8_t tag, TAMR_U32 *complete) {
  if (w == nullptr || (tag & KX_ESMPL_BEYOND_END) != 0) return 0;
  const bool done = w->tagStatus[tag] == KX_WSOLA_TAG_COMPLETE;
  if (done) w->tagStatus[tag] = KX_WSOLA_TAG_UNSEEN;
  if (complete != nullptr) *complete = done ? 1 : 0;
  return w->outputCounts[tag];
}

TAMR_S32 tts_kx_WSOLA__GetBestPositionRelToWindowOffset(WSOLA *w) {
  if (w == nullptr) return 0;
  const TAMR_S32 S = w->searchRange, L = w->overlapLength;
  if (S <= 0) return -S;
  const TAMR_S32 start = w->searchStart - S;
  const TAMR_S32 best = hlp_BestCandidate(start, start + 2 * S, w->frame[w->current], w->frame[w->previous],
                                          w->bestOffset[w->previous] + L, 2 * L);
  return best - start - S;
}

TAMR_ERROR tts_kx_WSOLA__rateChange_bet4_approach(WSOLA *w, TAMR_U32 endFlag, TAMR_S16 ratePercent,
                                                  const TAMR_S16 *input, TAMR_U32 n, TAMR_S16 *output,
                                                  TAMR_U32 *count, const ISynthStream *ss, KX_HSAFE stream) {
  if (w == nullptr || count == nullptr || ss == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  const TAMR_U32 capacity = *count;
  TAMR_U32 total = 0;
  const TAMR_U32 flags = endFlag != 0 ? KX_WSOLA_LAST_BLOCK : 0;
  for (;;) {
    TAMR_U32 c = capacity;
    uint8_t tag = 1;
    TAMR_S32 status = 0;
    const TAMR_ERROR e = tts_kx_WSOLA__TimeScaleInputBuffer(w, flags, input, n, output, &c,
                                                            (TAMR_S16)(ratePercent - 100), &tag, &status);
    if (e != 0) {
      *count = total;
      return e;
    }
    const bool finished = w->tagStatus[1] == KX_WSOLA_TAG_COMPLETE;
    if (finished) w->tagStatus[1] = KX_WSOLA_TAG_UNSEEN;
    if (status == KX_WSOLA_CONSUMED || status > KX_WSOLA_FINISHED) break;
    if (c != 0) {
      const TAMR_ERROR we = ss->Write(stream, output, c * 2);
      if (we != 0) {
        *count = total;
        return we;
      }
    }
    total += c;
    if (finished || status == KX_WSOLA_FINISHED) break;
  }
  *count = total;
  return 0;
}

TAMR_ERROR tts_kx_WSOLA__rateChange(WSOLA *w, TAMR_U32 endFlag, TAMR_S16 ratePercent, const TAMR_S16 *input,
                                    TAMR_U32 n, TAMR_S16 *output, TAMR_U32 *count, uint8_t *inputTag,
                                    uint8_t *tagCursor, const KxWsolaWriter *writer, KX_HSAFE writerHandle) {
  if (w == nullptr || count == nullptr || inputTag == nullptr || tagCursor == nullptr || writer == nullptr ||
      writer->pfWrite == nullptr)
    return KX_SYNTH_ERR_NULL_ARG;
  const TAMR_U32 capacity = *count;
  TAMR_U32 total = 0;
  const TAMR_U32 flags = endFlag != 0 ? KX_WSOLA_LAST_BLOCK : 0;
  for (;;) {
    TAMR_U32 c = capacity;
    uint8_t tag = *inputTag;
    TAMR_S32 status = 0;
    const TAMR_ERROR e = tts_kx_WSOLA__TimeScaleInputBuffer(w, flags, input, n, output, &c,
                                                            (TAMR_S16)(ratePercent - 100), &tag, &status);
    if (e != 0) {
      *count = total;
      return e;
    }
    if (status == KX_WSOLA_CONSUMED) {
      *inputTag = tts_kx_WSOLA__NextTag((uint8_t)(*inputTag & 0x7F));
      break;
    }
    if (status > KX_WSOLA_FINISHED) break;
    for (TAMR_U32 guard = 0; guard < KX_WSOLA_TAGS; ++guard) {
      const uint8_t t = (uint8_t)(*tagCursor & 0x7F);
      if (w->tagStatus[t] != KX_WSOLA_TAG_COMPLETE) break;
      w->tagStatus[t] = KX_WSOLA_TAG_UNSEEN;
      *tagCursor = tts_kx_WSOLA__NextTag(t);
    }
    if (c != 0) {
      const TAMR_ERROR we = writer->pfWrite(writerHandle, output, c * 2);
      if (we != 0) {
        *count = total;
        return we;
      }
    }
    total += c;
    if (status == KX_WSOLA_FINISHED) break;
  }
  *count = total;
  return 0;
}
