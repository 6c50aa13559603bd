// WSOLA unit concatenation: the units of a block are decoded one after the
// other and each is joined to the tail of the previous one by its join
// strategy (waveform match, silence, hard cut, plosive); between joins the
// samples go straight from the decoder to the client buffer. The tail of a
// block's last unit stays in the join state for the next block.
//
// A unit's decoding window runs from its lead-in before the nominal start
// to its tail after the nominal end:
//
//   window  0 ........ leadIn ............ baseEnd ........ end
//           |  lead-in  |   the unit itself   |    tail     |
//
// `pos` counts the window samples emitted (staged samples of a join count
// as emitted when they are staged). The middle runs up to the part of the
// tail that the next join overlaps, which is kept in A.
#include "backend/waveform/synthesiser/synth_wsola.h"

#include "backend/waveform/dsp/fxd_arith.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "platform/cstdlib.h"

namespace {

KxLookup *hlp_Lookup(SynthInstance *inst, TAMR_S32 i) {
  const TAMR_U32 part = inst->join.units[i].part;
  return part < inst->partCount ? inst->parts[part].lookup : nullptr;
}

TAMR_S32 hlp_Tail(const SynthJoin &j, uint8_t flags) {
  switch (flags & KX_TAIL_MASK) {
    case KX_TAIL_HALF: return j.H;
    case KX_TAIL_TWO: return 2 * j.N;
    case KX_TAIL_ONE: return 1;
    default: return 0;
  }
}

bool hlp_Stop(const SynthInstance *inst, TAMR_ERROR e) { return e != 0 || tts_kx_InOut__IsEndState(inst); }

void hlp_Zero(SynthVect *v, TAMR_S32 from, TAMR_S32 n) {
  if (from < 0) from = 0;
  if (n > v->capacity - from) n = v->capacity - from;
  if (n > 0) tts_kx_cstdlib_memset(v->s + from, 0, (size_t)n * sizeof(TAMR_S32));
}

// ---- fades, every product shifted right by 15 ----------------------------------

void hlp_FadeOut(const SynthJoin &j, SynthVect *v, TAMR_S32 n) {
  for (TAMR_S32 k = 0; k < n && k <= j.N / 2 && k < v->capacity; ++k)
    v->s[k] = KX_MUL32(v->s[k], j.window_Q15[2 * k]) >> 15;
}

void hlp_FadeIn(const SynthJoin &j, SynthVect *v, TAMR_S32 n) {
  for (TAMR_S32 k = 0; k < n && k <= j.N / 2 && k < v->capacity; ++k)
    v->s[k] = KX_MUL32(v->s[k], j.window_Q15[j.N - 2 * k]) >> 15;
}

void hlp_FadeOutClosure(const SynthJoin &j, SynthVect *v, TAMR_S32 n) {
  for (TAMR_S32 k = 0; k < n && k <= j.N && k < v->capacity; ++k) v->s[k] = KX_MUL32(v->s[k], j.window_Q15[k]) >> 15;
}

void hlp_FadeInBurst(const SynthJoin &j, SynthVect *v, TAMR_S32 n) {
  for (TAMR_S32 k = 0; k < n && j.N - 5 * k >= 0 && k < v->capacity; ++k)
    v->s[k] = KX_MUL32(v->s[k], j.window_Q15[j.N - 5 * k]) >> 15;
}

// ---- the steps of a unit -----------------------------------------------------------

TAMR_ERROR hlp_NewUnit(SynthInstance *inst, TAMR_S32 i) {
  SynthJoin &j = inst->join;
  SynthUnit &u = j.units[i];
  TAMR_S32 s = u.start, d = u.duration;
  j.joinOffset = 0;
  const uint8_t strategy = u.flags & KX_JOIN_MASK;
  if (strategy == KX_JOIN_SILENCE || strategy == KX_JOIN_MATCH) {
    const TAMR_S32 lambda = strategy == KX_JOIN_SILENCE ? j.H : j.N;
    if (lambda <= s) {
      s -= lambda;
      d += lambda;
      j.joinOffset = lambda;
    } else {
      d += s;
      j.joinOffset = s;
      s = 0;
    }
    u.leadIn = j.joinOffset;
  } else {
    u.leadIn = 0;
  }
  u.start = s;
  j.baseEnd = d;
  j.end = d + hlp_Tail(j, u.flags);
  j.pos = 0;
  KxLookup *lookup = hlp_Lookup(inst, i);
  if (lookup == nullptr) return KX_SYNTH_ERR_NOT_SUPPORTED;
  return tts_kx_Lookup_Init(lookup, (TAMR_U32)s, (TAMR_U32)(j.end > 0 ? j.end : 0));
}

TAMR_ERROR hlp_Middle(SynthInstance *inst, TAMR_S32 i) {
  SynthJoin &j = inst->join;
  TAMR_S32 n;
  switch (j.units[i].flags & KX_TAIL_MASK) {
    case KX_TAIL_ONE: n = j.baseEnd - j.pos - 1; break;
    case KX_TAIL_CLOSURE: n = j.baseEnd - j.N - j.pos; break;
    default: n = j.baseEnd - j.H - j.pos; break;
  }
  if (n < 0) return 0;
  const TAMR_ERROR e = tts_kx_InOut__AudioWriteToClientWithMarkers(inst, i, n, KX_RELEASE_MIDDLE);
  j.pos += n;
  return e;
}

TAMR_ERROR hlp_KeepTail(SynthInstance *inst, TAMR_S32 i) {
  SynthJoin &j = inst->join;
  KxLookup *lookup = hlp_Lookup(inst, i);
  const TAMR_S32 r = j.end - j.pos;
  TAMR_ERROR e = 0;
  if (r <= 0) {
    hlp_Zero(&j.A, 0, j.L);
    j.A.length = 0;
  } else {
    e = tts_kx_InOut__DecodeToVector(inst, lookup, r < j.L ? r : j.L, &j.A);
    hlp_Zero(&j.A, j.A.length, j.L - j.A.length);
  }
  const TAMR_ERROR d = lookup != nullptr ? tts_kx_Lookup_DeInit(lookup) : 0;
  return e != 0 ? e : d;
}

// The head of unit i: `n` window samples into B, zero-padded to `pad`.
TAMR_ERROR hlp_Head(SynthInstance *inst, TAMR_S32 i, TAMR_S32 n, TAMR_S32 pad) {
  SynthJoin &j = inst->join;
  const TAMR_S32 left = j.end - j.pos;
  const TAMR_ERROR e = tts_kx_InOut__DecodeToVector(inst, hlp_Lookup(inst, i), n < left ? n : left, &j.B);
  hlp_Zero(&j.B, j.B.length, pad - j.B.length);
  return e;
}

// Moves the pending subunits of the previous unit to no later than `x`.
void hlp_PreviousMarkers(SynthInstance *inst, TAMR_S32 i, TAMR_S32 x) {
  SynthJoin &j = inst->join;
  TAMR_S32 unit;
  if (i == 0) {
    if (j.subCount == 0 || j.subs[0].pending == 0) return;
    unit = 0;
    x = j.counter;
  } else if (i >= 2) {
    unit = i - 1;
  } else {
    return;
  }
  int found = 0;
  const TAMR_U16 k = tts_kx_Wsola__findNextEventInSubUnit(inst, unit, j.units[unit].firstSub, &found);
  if (!found) return;
  const TAMR_U32 end = (TAMR_U32)j.units[unit].firstSub + j.units[unit].subCount;
  for (TAMR_U32 s = k; s < end && s < j.subCount; ++s)
    if (j.subs[s].position > x) j.subs[s].position = x;
}

TAMR_S32 hlp_PreviousLimit(const SynthJoin &j, int last) {
  return j.counter + (last ? 0 : (j.A.length < j.H ? j.A.length : j.H));
}

// Stages v[from ... from + n) and writes it with the markers of `unit`.
TAMR_ERROR hlp_Emit(SynthInstance *inst, const SynthVect &v, TAMR_S32 from, TAMR_S32 n, TAMR_S32 unit, int mode) {
  tts_kx_InOut__PutVectorInBuffer(&inst->join, &v, from, n);
  return tts_kx_InOut__AudioWriteToClientWithMarkers(inst, unit, inst->join.S.length, mode);
}

// ---- join strategies ---------------------------------------------------------------

TAMR_ERROR hlp_Match(SynthInstance *inst, TAMR_S32 i, int last) {
  SynthJoin &j = inst->join;
  SynthUnit &u = j.units[i];
  TAMR_ERROR e = hlp_Head(inst, i, j.L, j.L);
  if (e != 0) return e;
  const TAMR_S32 lag = synth_loc_BestLag(j.A.s, j.B.s, j.N, j.step);
  j.joinOffset = j.H + lag;
  u.leadIn -= j.H + lag;
  for (TAMR_S32 k = 0; k < j.N; ++k)
    j.A.s[k] = KX_ADD32(KX_MUL32(j.A.s[k], j.window_Q15[k]) >> 15, KX_MUL32(j.B.s[lag + k], j.window_Q15[j.N - k]) >> 15);
  hlp_PreviousMarkers(inst, i, hlp_PreviousLimit(j, last));
  e = hlp_Emit(inst, j.A, 0, j.H, i - 1, KX_RELEASE_FLUSH);
  if (hlp_Stop(inst, e)) return e;
  tts_kx_Wsola__updateSubunits(&j, i, u.leadIn);
  e = hlp_Emit(inst, j.A, j.H, j.H, i, KX_RELEASE_AT);
  if (hlp_Stop(inst, e)) return e;
  tts_kx_InOut__PutVectorInBuffer(&j, &j.B, j.N + lag, j.B.length - (j.N + lag));
  j.pos = j.joinOffset + j.H;
  return 0;
}

TAMR_ERROR hlp_Silence(SynthInstance *inst, TAMR_S32 i, int last) {
  SynthJoin &j = inst->join;
  SynthUnit &u = j.units[i];
  TAMR_ERROR e = hlp_Head(inst, i, j.H, j.H);
  if (e != 0) return e;
  hlp_FadeOut(j, &j.A, j.H);
  j.joinOffset = j.H / 2;
  u.leadIn -= j.H / 2;
  hlp_PreviousMarkers(inst, i, hlp_PreviousLimit(j, last));
  e = hlp_Emit(inst, j.A, 0, j.H, i - 1, KX_RELEASE_FLUSH);
  if (hlp_Stop(inst, e)) return e;
  tts_kx_Wsola__updateSubunits(&j, i, u.leadIn + u.silence);
  e = tts_kx_InOut__InsertSilence(inst, u.silence, i);
  if (hlp_Stop(inst, e)) return e;
  hlp_FadeIn(j, &j.B, j.H);
  const TAMR_S32 headLength = j.B.length;
  e = hlp_Emit(inst, j.B, 0, j.H, i, KX_RELEASE_AT);
  if (hlp_Stop(inst, e)) return e;
  if (headLength > j.H) tts_kx_InOut__PutVectorInBuffer(&j, &j.B, j.H, headLength - j.H);
  j.pos = j.H / 2 + j.joinOffset;
  return 0;
}

TAMR_ERROR hlp_HardCut(SynthInstance *inst, TAMR_S32 i) {
  SynthJoin &j = inst->join;
  SynthUnit &u = j.units[i];
  TAMR_ERROR e = hlp_Head(inst, i, 1, 0);
  if (e != 0) return e;
  j.joinOffset = 0;
  hlp_PreviousMarkers(inst, i, j.counter);
  e = hlp_Emit(inst, j.A, 0, 1, i - 1, KX_RELEASE_FLUSH);
  if (hlp_Stop(inst, e)) return e;
  tts_kx_Wsola__updateSubunits(&j, i, u.leadIn + u.silence);
  e = tts_kx_InOut__InsertSilence(inst, u.silence, i);
  if (hlp_Stop(inst, e)) return e;
  tts_kx_Wsola__updateSubunits(&j, i, u.leadIn);
  e = hlp_Emit(inst, j.B, 0, j.B.length, i, KX_RELEASE_AT);
  if (hlp_Stop(inst, e)) return e;
  j.pos = 1;
  return 0;
}

TAMR_ERROR hlp_Plosive(SynthInstance *inst, TAMR_S32 i) {
  SynthJoin &j = inst->join;
  SynthUnit &u = j.units[i];
  TAMR_ERROR e = hlp_Head(inst, i, j.burst, j.burst);
  if (e != 0) return e;
  j.B.length = j.burst;
  hlp_FadeOutClosure(j, &j.A, j.N);
  j.joinOffset = 0;
  hlp_PreviousMarkers(inst, i, j.counter + j.N);
  e = hlp_Emit(inst, j.A, 0, j.A.length, i - 1, KX_RELEASE_FLUSH);
  if (hlp_Stop(inst, e)) return e;
  hlp_FadeInBurst(j, &j.B, j.burst);
  tts_kx_Wsola__updateSubunits(&j, i, u.leadIn);
  e = hlp_Emit(inst, j.B, 0, j.B.length, i, KX_RELEASE_AT);
  if (hlp_Stop(inst, e)) return e;
  j.pos = j.burst;
  return 0;
}

}  // namespace

namespace {

// The correlation of one lag: the sum of a[x] × c[x] >> 3 over 2N / step
// strided products, each shifted on its own (64-bit sum).
int64_t hlp_LagSum(const TAMR_S32 *a, const TAMR_S32 *c, TAMR_S32 N, TAMR_S32 step) {
  // Two partial sums run side by side (integer sums: the same total).
  int64_t even = 0, odd = 0;
  TAMR_S32 x = 0;
  for (; x + step < 2 * N; x += 2 * step) {
    even += KX_MUL32(c[x], a[x]) >> 3;
    odd += KX_MUL32(c[x + step], a[x + step]) >> 3;
  }
  for (; x < 2 * N; x += step) even += KX_MUL32(c[x], a[x]) >> 3;
  return even + odd;
}

// The largest lag count the packed search holds (N / step at 22050 Hz is 55).
constexpr TAMR_S32 kPackedLags = 64;
constexpr TAMR_S32 kPackedTerms = 128;  // 2N / step, rounded up to blocks
constexpr TAMR_S32 kBlock = 16;

// Copies every step-th value of v[0 ... n * step) into out as 16 bits; false
// when one lies outside -32767 ... 32767.
bool hlp_Pack(const TAMR_S32 *v, TAMR_S32 n, TAMR_S32 step, TAMR_S16 *out) {
  TAMR_U32 outside = 0;
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 x = v[i * step];
    outside |= (TAMR_U32)((TAMR_U32)x + 32767u > 65534u);
    out[i] = KX_WRAP16(x);
  }
  return outside == 0;
}

}  // namespace

// The decoded samples in A and B are 16-bit, so the lags are searched over
// packed copies of the strided samples, in blocks the compiler turns into
// vector code: a product of two values of -32767 ... 32767, shifted by 3,
// is at most 134213632 in size, so 16 of them sum in 32 bits. Zero padding
// adds nothing: every lag's sum is the one the strided loop gives, and
// anything else (a value of -32768 or past 16 bits, a geometry past the
// packed sizes) takes the strided loop itself.
TAMR_S32 synth_loc_BestLag(const TAMR_S32 *a, const TAMR_S32 *b, TAMR_S32 N, TAMR_S32 step) {
  const TAMR_S32 terms = step > 0 ? (2 * N + step - 1) / step : 0;
  const TAMR_S32 lags = step > 0 ? N / step + 1 : 0;
  const TAMR_S32 blocks = (terms + kBlock - 1) / kBlock;
  alignas(16) TAMR_S16 pa[kPackedTerms];
  alignas(16) TAMR_S16 pb[kPackedLags + kPackedTerms];
  bool packed = N > 0 && step > 0 && lags <= kPackedLags && blocks * kBlock <= kPackedTerms;
  if (packed) {
    packed = hlp_Pack(a, terms, step, pa) && hlp_Pack(b, lags - 1 + terms, step, pb);
    for (TAMR_S32 i = terms; i < blocks * kBlock; ++i) pa[i] = 0;
    for (TAMR_S32 i = lags - 1 + terms; i < lags - 1 + blocks * kBlock; ++i) pb[i] = 0;
  }
  TAMR_S32 best = 0;
  int64_t bestSum = 0;
  for (TAMR_S32 l = 0; l < lags && step > 0; ++l) {
    int64_t sum = 0;
    if (packed) {
      const TAMR_S16 *c = pb + l;
      for (TAMR_S32 k = 0; k < blocks; ++k) {
        TAMR_S32 block = 0;
        for (TAMR_S32 i = 0; i < kBlock; ++i) block += KX_MUL16_16(pa[kBlock * k + i], c[kBlock * k + i]) >> 3;
        sum += block;
      }
    } else {
      sum = hlp_LagSum(a, b + l * step, N, step);
    }
    if (l == 0 || sum > bestSum) {
      best = l * step;
      bestSum = sum;
    }
  }
  return best;
}

void tts_kx_Wsola__updateSubunits(SynthJoin *join, TAMR_S32 unit, TAMR_S32 delta) {
  SynthJoin &j = *join;
  if (unit < 0 || unit >= j.unitCount) return;
  const SynthUnit &u = j.units[unit];
  const TAMR_U32 f = u.firstSub, c = u.subCount;
  if (c == 0 || f + c > j.subCount) return;
  SynthSubunit *s = j.subs + f;
  if ((int64_t)s[0].duration + delta >= 0) {
    s[0].duration += delta;
  } else if (c == 1) {
    s[0].duration = 1;
  } else {
    // A lead-in shorter than the first subunit: the shortfall is spread
    // over the following ones, each kept at least one sample long.
    int64_t sum = s[0].duration;
    TAMR_U32 k = 1;
    for (; k < c; ++k) {
      sum += s[k].duration;
      if (sum > (int64_t)k + 1 - delta) break;
    }
    if (k < c) {
      for (TAMR_U32 q = 0; q < k; ++q) s[q].duration = 1;
      s[k].duration = (TAMR_S32)(delta + sum - k);
    } else {
      s[0].duration = 1;
    }
  }
  s[0].position = j.counter;
  for (TAMR_U32 q = 1; q < c; ++q) s[q].position = s[q - 1].position + s[q - 1].duration;
}

TAMR_ERROR tts_kx_synth_Wsola__Wsola(SynthInstance *inst) {
  SynthJoin &j = inst->join;
  synth_loc_WsolaFree(inst);
  const TAMR_S16 *window = nullptr;
  switch (inst->sampleRate) {
    case 8000: j.N = 80, j.step = 2, j.burst = 16, window = smpOverlapWindow_8; break;
    case 11025: j.N = 112, j.step = 2, j.burst = 22, window = smpOverlapWindow_11; break;
    case 16000: j.N = 160, j.step = 4, j.burst = 32, window = smpOverlapWindow_16; break;
    case 22050: j.N = 220, j.step = 4, j.burst = 44, window = smpOverlapWindow_22; break;
    default: return KX_SYNTH_ERR_OUT_OF_RANGE;
  }
  j.H = j.N / 2;
  j.L = 3 * j.N;
  j.window_Q15 = window;
  KxHeap *heap = inst->rsrc->pHeap;
  j.A.s = tts_kx_heap_New<TAMR_S32>(heap, (size_t)j.L);
  j.B.s = tts_kx_heap_New<TAMR_S32>(heap, (size_t)j.L);
  j.S.s = tts_kx_heap_New<TAMR_S32>(heap, (size_t)j.N * 5);
  j.scratch = tts_kx_heap_New<TAMR_S16>(heap, (size_t)j.L);
  if (j.A.s == nullptr || j.B.s == nullptr || j.S.s == nullptr || j.scratch == nullptr) {
    synth_loc_WsolaFree(inst);
    return KX_SYNTH_ERR_NO_MEMORY;
  }
  j.A.capacity = j.B.capacity = j.L;
  j.S.capacity = 5 * j.N;
  return 0;
}

void synth_loc_WsolaFree(SynthInstance *inst) {
  SynthJoin &j = inst->join;
  KxHeap *heap = inst->rsrc->pHeap;
  tts_kx_heap_Free(heap, j.A.s);
  tts_kx_heap_Free(heap, j.B.s);
  tts_kx_heap_Free(heap, j.S.s);
  tts_kx_heap_Free(heap, j.scratch);
  j = SynthJoin{};
}

TAMR_ERROR tts_kx_Wsola__Process(SynthInstance *inst) {
  SynthJoin &j = inst->join;
  const TAMR_S32 n = j.unitCount;
  TAMR_S32 first = 0;
  TAMR_ERROR e = 0;
  if (n > 0 && j.subCount > 0 && j.subs[0].symbol == KX_SYNTH_PAUSE) {
    // The opening pause: its silence, then its recording up to the tail.
    SynthUnit &u = j.units[0];
    e = hlp_NewUnit(inst, 0);
    if (hlp_Stop(inst, e)) return e;
    tts_kx_Wsola__updateSubunits(&j, 0, 0);
    if (u.subCount > 0 && u.silence > 0) {
      e = tts_kx_InOut__InsertSilence(inst, u.silence, 0);
      if (hlp_Stop(inst, e)) return e;
    } else if (u.subCount == 0) {
      u.silence = 0;
    }
    e = hlp_Middle(inst, 0);
    if (hlp_Stop(inst, e)) return e;
    e = hlp_KeepTail(inst, 0);
    if (hlp_Stop(inst, e)) return e;
    first = 1;
  }
  const int last = first == n - 1 ? 1 : 0;
  for (TAMR_S32 i = first; i < n; ++i) {
    const int lastFlag = i == first ? last : 0;
    e = hlp_NewUnit(inst, i);
    if (hlp_Stop(inst, e)) return e;
    switch (j.units[i].flags & KX_JOIN_MASK) {
      case KX_JOIN_SILENCE: e = hlp_Silence(inst, i, lastFlag); break;
      case KX_JOIN_MATCH: e = hlp_Match(inst, i, lastFlag); break;
      case KX_JOIN_HARDCUT: e = hlp_HardCut(inst, i); break;
      case KX_JOIN_PLOSIVE: e = hlp_Plosive(inst, i); break;
      default: break;
    }
    if (hlp_Stop(inst, e)) return e;
    e = hlp_Middle(inst, i);
    if (hlp_Stop(inst, e)) return e;
    e = hlp_KeepTail(inst, i);
    if (hlp_Stop(inst, e)) return e;
  }
  e = tts_kx_synth_ProcessMarkers(inst);
  if (e != 0) return e;
  const TAMR_S32 wait = inst->waitSamples + inst->trailingSilence;
  if (inst->appendWait != 0 && wait > 0) {
    e = tts_kx_InOut__InsertSilence(inst, wait, n - 1);
    if (hlp_Stop(inst, e)) return e;
  }
  // Markers of subunits no write reached still leave with the block.
  synth_loc_ReleaseAllPending(inst);
  SynthOutput &o = inst->out;
  o.finished = 1;
  o.capacity = o.fill;
  return tts_kx_InOut__GetClientBuffer(inst);
}
