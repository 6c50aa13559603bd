// Output buffering of the synthesiser: the buffers the first output stage
// lends, the way samples reach them (staged samples of a join first, then
// samples straight from the unit's decoder), the release of markers at
// their subunits' output positions, silence, the push function at the end
// of the chain, and durations in samples.
//
// Marker positions: a subunit's position counts samples of the block; a
// released marker gets it relative to the current buffer (the samples of
// earlier buffers subtracted), the push function adds what the audio stream
// held before the buffer.
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "platform/cstdlib.h"
#include "platform/log.h"

namespace {

// At 22050 Hz, the densest rate handled below, the cap yields 900000000 * 2.205 = 1984500000
// samples, still under 2147483647.
constexpr TAMR_U32 kMaxTenths = 900000000;  // 25 hours: every rate's samples fit 31 bits

SynthOutput &Out(SynthInstance *inst) { return inst->out; }

// Also true while no buffer is held, since capacity and fill are then both 0; that is how the
// write loops come to ask for their first buffer.
bool hlp_Full(const SynthOutput &o) { return o.fill >= o.capacity; }

// Copies between the 32-bit join vectors and 16-bit samples (a staged value
// narrowed to its low 16 bits), in blocks of 8 that the compiler turns into
// vector code.
void hlp_Narrow(const TAMR_S32 *__restrict from, TAMR_S32 n, TAMR_S16 *__restrict to) {
  // There is no saturation: a staged 40000 becomes -25536. The two ranges must not overlap, as
  // __restrict promises.
  TAMR_S32 k = 0;
  for (; k + 8 <= n; k += 8)
    for (TAMR_S32 i = 0; i < 8; ++i) to[k + i] = (TAMR_S16)(TAMR_U16)(TAMR_U32)from[k + i];
  // The up to 7 values left over when n is not a multiple of 8.
  for (; k < n; ++k) to[k] = (TAMR_S16)(TAMR_U16)(TAMR_U32)from[k];
}

// The sign is kept, so widening undoes hlp_Narrow for values that fit 16 bits.
void hlp_Widen(const TAMR_S16 *__restrict from, TAMR_S32 n, TAMR_S32 *__restrict to) {
  TAMR_S32 k = 0;
  for (; k + 8 <= n; k += 8)
    for (TAMR_S32 i = 0; i < 8; ++i) to[k + i] = from[k + i];
  for (; k < n; ++k) to[k] = from[k];
}

// Moves up to `n` staged samples to the buffer, each narrowed to its low 16
// bits; the rest of the staging vector moves to its front.
TAMR_U32 hlp_Purge(SynthInstance *inst, TAMR_U32 n) {
  // The caller limits n to the room left in the buffer; nothing here checks it. Only fill moves
  // on, while inBuffer is counted by synthDecodeToClient.
  SynthVect &S = inst->join.S;
  SynthOutput &o = Out(inst);
  if (S.length <= 0 || n == 0) return 0;
  const TAMR_U32 k = (TAMR_U32)S.length < n ? (TAMR_U32)S.length : n;
  hlp_Narrow(S.s, (TAMR_S32)k, o.buffer + o.fill);
  const TAMR_S32 left = S.length - (TAMR_S32)k;
  // Ascending order lets the ranges overlap, because each value is read before its slot is
  // overwritten. Narrowing here already changes nothing later, as the value is narrowed the same
  // way when it leaves.
  for (TAMR_S32 j = 0; j < left; ++j) S.s[j] = (TAMR_S16)(TAMR_U16)(TAMR_U32)S.s[j + k];
  S.length = left;
  o.fill += k;
  return k;
}

// Null for a unit or part out of range; the write functions then produce silence in place of
// decoded samples.
KxLookup *hlp_UnitLookup(SynthInstance *inst, TAMR_S32 unit) {
  const SynthJoin &j = inst->join;
  if (unit < 0 || unit >= j.unitCount) return nullptr;
  const TAMR_U32 part = j.units[unit].part;
  return part < inst->partCount ? inst->parts[part].lookup : nullptr;
}

// Gives the subunit's markers their place in the current buffer and raises `released`, from which
// PutOutput learns what to hand on. Clearing `pending` makes sure that a subunit is released once.
void hlp_Release(SynthInstance *inst, SynthSubunit &sub) {
  SynthBlock &b = inst->block;
  SynthOutput &o = Out(inst);
  TAMR_U32 first = sub.firstMarker, count = sub.pending;
  // A range that runs past the block's markers is logged and cut: first 8, count 5 with 10 markers
  // releases only 8 and 9.
  if (first + count > b.markerCount) {
    tts_kx_log_OutPublic(inst->rsrc->pLog, &tts_kx_modInfoSynth, KX_SYNTH_MSG_MARKER_RANGE, "%s%u%s%u%s%u", "index",
                         (unsigned)first, "count", (unsigned)count, "total", (unsigned)b.markerCount);
    if (first > b.markerCount) first = b.markerCount;
    count = b.markerCount - first;
  }
  // A subunit positioned in an earlier buffer releases at this one's start.
  const TAMR_S32 at = sub.position > o.before ? sub.position - o.before : 0;
  // With 1024 samples in earlier buffers, a subunit at 1500 gives its markers position 476, and
  // one at 900 gives them 0.
  for (TAMR_U32 m = first; m < first + count; ++m) {
    b.markers[m].curPos = (TAMR_U32)at;
    b.markers[m].curLen = 0;
  }
  sub.pending = 0;
  // `released` is one past the highest marker released so far and never falls here, so a subunit
  // released late does not pull it back.
  if (first + count > o.released) o.released = (TAMR_U16)(first + count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Durations.

TAMR_U32 fxd_U32ShMultRndU32U32(TAMR_U32 a, TAMR_U32 b) {
  // Computes a * b / 2^31, rounded, from 16-bit halves without a 64-bit product. The cross terms
  // are summed in 32 bits, which the capped durations and the constants used below do not
  // overflow; two operands near 2^32 would.
  const TAMR_U32 ah = a >> 16, al = a & 0xffff, bh = b >> 16, bl = b & 0xffff;
  return 2u * ah * bh + ((((al * bl + 0x8000u) >> 16) + ah * bl + bh * al + 0x4000u) >> 15);
}

// Splits the samples per tenth of a millisecond into a whole part and a 31-bit fraction. An
// unlisted rate gives 0, as does a duration of zero or less.
TAMR_S32 tts_kx_TenthOfMsToSamples(TAMR_S32 rate, TAMR_S32 tenths) {
  if (tenths <= 0) return 0;
  const TAMR_U32 t = (TAMR_U32)tenths > kMaxTenths ? kMaxTenths : (TAMR_U32)tenths;
  switch (rate) {
    case 8000: return (TAMR_S32)(2u * fxd_U32ShMultRndU32U32(t, 860945717u));
    case 11025: return (TAMR_S32)(t + fxd_U32ShMultRndU32U32(t, 220117074u));
    case 16000: return (TAMR_S32)(t + fxd_U32ShMultRndU32U32(t, 1296299220u));
    // 100 ms is t = 1000: 2000 plus 1000 * 0.205 = 205 makes 2205 samples.
    case 22050: return (TAMR_S32)(2u * t + fxd_U32ShMultRndU32U32(t, 440234148u));
    default: return 0;
  }
}

TAMR_S32 tts_kx_Convert2Samples(const SynthInstance *inst, TAMR_S32 tenths) {
  return tts_kx_TenthOfMsToSamples(inst->sampleRate, tenths);
}

// Takes milliseconds, not tenths. The limit is applied before the multiplication by 10, which
// would otherwise overflow for long durations.
TAMR_S32 tts_kx_Convert2SamplesX(const SynthInstance *inst, TAMR_S32 ms) {
  const TAMR_S32 limit = (TAMR_S32)(kMaxTenths / 10);
  return tts_kx_TenthOfMsToSamples(inst->sampleRate, (ms > limit ? limit : ms) * 10);
}

// ---------------------------------------------------------------------------
// Buffers.

void tts_kx_Synth_Reset(SynthInstance *inst) {
  // The mode stays at REQUEST until PutOutput hands on the first held buffer. Both marker indices
  // return to 0 together because they count within one block; join.counter is not touched here.
  SynthOutput &o = Out(inst);
  o.mode = KX_OUT_MODE_REQUEST;
  o.buffer = nullptr;
  o.capacity = o.fill = 0;
  o.inBuffer = o.before = 0;
  inst->join.S.length = 0;
  o.state = KX_OUT_NO_BUFFER;
  o.finished = 0;
  o.released = o.handed = 0;
  inst->trailingSilence = 0;
}

// The end can come with error code 0, when the stage offers no further buffer, so the write loops
// test this beside the error.
int tts_kx_InOut__IsEndState(const SynthInstance *inst) { return inst->out.state == KX_OUT_ENDED ? 1 : 0; }

// Only the state changes: the next PutOutput requests a buffer, while the mode, the marker indices
// and `before` carry on.
void tts_kx_InOut__ResetOutputState(SynthInstance *inst) { inst->out.state = KX_OUT_NO_BUFFER; }

// Without a buffer this only requests one. With one, it hands the buffer and its released markers
// to the stage and takes the next buffer from the same call, so one call never does both the first
// request and a delivery.
TAMR_ERROR tts_kx_InOut__PutOutput(SynthInstance *inst, KxSynthStage stage) {
  SynthOutput &o = Out(inst);
  // Returns 0 without providing a buffer, so a loop that waits for room has to test the end state
  // or it would never finish.
  if (o.state == KX_OUT_ENDED) return 0;
  if (o.state == KX_OUT_NO_BUFFER) {
    o.capacity = o.fill = 0;
    o.inBuffer = 0;
    TAMR_S16 *buf = nullptr;
    TAMR_U32 cnt = 0;
    const TAMR_ERROR e = stage.pfProcess(stage.object, o.mode, &buf, &cnt, nullptr, 0);
    // A null buffer or a count of 0 without an error is the stage's way to end the output; the
    // code returned is then 0.
    if (e == 0 && buf != nullptr && cnt > 0) {
      o.buffer = buf;
      o.capacity = cnt;
      o.state = KX_OUT_HELD;
    } else {
      o.buffer = nullptr;
      o.state = KX_OUT_ENDED;
    }
    return e;
  }
  // Runs before the released range is read; on an error neither samples nor markers are handed on.
  TAMR_ERROR e = tts_kx_synth_ProcessMarkers(inst);
  if (e != 0) return e;
  SynthBlock &b = inst->block;
  const TAMR_U32 released = o.released < b.markerCount ? o.released : b.markerCount;
  // The markers to hand over are those from `handed` up to but not including `released`: with 3
  // and 5 these are markers 3 and 4.
  const TAMR_U32 m = released > o.handed ? released - o.handed : 0;
  MarkerT *markers = m != 0 ? b.markers + o.handed : nullptr;
  // A subunit at the very end of a piece gets the position just after it. In a buffer of 1024
  // samples, 1024 becomes 1023, so the marker stays inside the buffer it travels with.
  const TAMR_U32 lastPos = o.capacity > 0 ? o.capacity - 1 : 0;
  for (TAMR_U32 k = 0; k < m; ++k)
    if (markers[k].curPos > lastPos) markers[k].curPos = lastPos;
  // Moved on before the stage is called, so that a failing call cannot lead to the same markers
  // being handed over twice.
  o.handed = (TAMR_U16)released;
  o.mode = o.finished != 0 ? KX_OUT_MODE_LAST : KX_OUT_MODE_DATA;
  TAMR_S16 *buf = o.buffer;
  // Going in, the count is the buffer's capacity, not its fill; coming back, it is the size of the
  // next buffer.
  TAMR_U32 cnt = o.capacity;
  e = stage.pfProcess(stage.object, o.mode, &buf, &cnt, markers, m);
  // After the LAST call the output ends even if the stage returned another buffer.
  if (e != 0 || buf == nullptr || cnt == 0 || o.finished != 0) {
    o.state = KX_OUT_ENDED;
    o.buffer = nullptr;
    o.capacity = o.fill = 0;
    return e;
  }
  o.buffer = buf;
  o.capacity = cnt;
  o.fill = 0;
  // Must precede the clearing of inBuffer: `before` is what turns block positions into buffer
  // positions in hlp_Release.
  o.before += o.inBuffer;
  o.inBuffer = 0;
  return 0;
}

TAMR_ERROR tts_kx_InOut__GetClientBuffer(SynthInstance *inst) {
  return tts_kx_InOut__PutOutput(inst, synth_loc_FirstStage(inst));
}

// ---------------------------------------------------------------------------
// Writing samples.

TAMR_ERROR synthDecodeToClient(SynthInstance *inst, KxLookup *lookup, TAMR_S32 n) {
  // Writes n samples, staged ones first because they precede in time what the decoder gives next.
  // With n = 300, room for 200 and 50 staged, the first round takes 50 staged and 150 decoded, and
  // the second decodes 100 into the next buffer.
  SynthOutput &o = Out(inst);
  while (n > 0) {
    if (hlp_Full(o)) {
      const TAMR_ERROR e = tts_kx_InOut__GetClientBuffer(inst);
      if (e != 0 || tts_kx_InOut__IsEndState(inst)) return e;
      continue;
    }
    const TAMR_U32 room = o.capacity - o.fill;
    const TAMR_U32 k = (TAMR_U32)n < room ? (TAMR_U32)n : room;
    const TAMR_U32 staged = hlp_Purge(inst, k);
    if (staged < k) {
      TAMR_U32 want = k - staged, got = 0;
      if (lookup != nullptr) {
        // `got` goes in as the number wanted and comes back as the number decoded.
        got = want;
        const TAMR_ERROR e = tts_kx_Lookup_Decode(lookup, &got, o.buffer + o.fill);
        if (e != 0) return e;
        // Keeps want - got below from wrapping around as an unsigned value.
        if (got > want) got = want;
      }
      // What the recording does not hold is silence, so that the buffer
      // never hands on samples of an earlier one.
      tts_kx_cstdlib_memset(o.buffer + o.fill + got, 0, (size_t)(want - got) * sizeof(TAMR_S16));
      o.fill += want;
    }
    // Counts staged, decoded and silent samples alike, so marker positions stay in step with the
    // buffer.
    o.inBuffer += (TAMR_S32)k;
    n -= (TAMR_S32)k;
  }
  return 0;
}

TAMR_ERROR tts_kx_InOut__AudioWriteToClient__No_Subunits(SynthInstance *inst, KxLookup *lookup, TAMR_S32 n) {
  SynthOutput &o = Out(inst);
  while (n > 0) {
    if (hlp_Full(o)) {
      const TAMR_ERROR e = tts_kx_InOut__GetClientBuffer(inst);
      if (e != 0 || tts_kx_InOut__IsEndState(inst)) return e;
      continue;
    }
    // Cutting the piece to the room left keeps the inner call within one buffer, so the counter
    // never runs more than a piece ahead of the samples written.
    const TAMR_U32 room = o.capacity - o.fill;
    const TAMR_S32 piece = (TAMR_U32)n < room ? n : (TAMR_S32)room;
    inst->join.counter += piece;
    const TAMR_ERROR e = synthDecodeToClient(inst, lookup, piece);
    if (e != 0 || tts_kx_InOut__IsEndState(inst)) return e;
    n -= piece;
  }
  return 0;
}

// The index 0 returned for "none" is also a valid subunit, so callers go by *found. A `from` ahead
// of the unit's first subunit is raised to it.
TAMR_U16 tts_kx_Wsola__findNextEventInSubUnit(const SynthInstance *inst, TAMR_S32 unit, TAMR_U16 from, int *found) {
  *found = 0;
  const SynthJoin &j = inst->join;
  if (unit < 0 || unit >= j.unitCount) return 0;
  const SynthUnit &u = j.units[unit];
  const TAMR_U32 end = (TAMR_U32)u.firstSub + u.subCount;
  for (TAMR_U32 k = from < u.firstSub ? u.firstSub : from; k < end && k < j.subCount; ++k) {
    if (j.subs[k].pending != 0) {
      *found = 1;
      return (TAMR_U16)k;
    }
  }
  return 0;
}

// Writes n samples of a unit and releases its subunits on the way. Release comes before the
// samples of a piece are written, so the markers are ready when that buffer is handed on.
TAMR_ERROR tts_kx_InOut__AudioWriteToClientWithMarkers(SynthInstance *inst, TAMR_S32 unit, TAMR_S32 n, int mode) {
  if (n <= 0) return 0;
  SynthJoin &j = inst->join;
  SynthOutput &o = Out(inst);
  KxLookup *lookup = hlp_UnitLookup(inst, unit);
  if (j.subCount == 0) return tts_kx_InOut__AudioWriteToClient__No_Subunits(inst, lookup, n);
  const bool isUnit = unit >= 0 && unit < j.unitCount;
  const TAMR_U32 end = isUnit ? (TAMR_U32)j.units[unit].firstSub + j.units[unit].subCount : 0;
  int found = 0;
  TAMR_U16 k = isUnit ? tts_kx_Wsola__findNextEventInSubUnit(inst, unit, j.units[unit].firstSub, &found) : 0;
  // Subunits that already lie behind the output leave at their positions.
  while (found && j.subs[k].position < j.counter) {
    hlp_Release(inst, j.subs[k]);
    // The search may start at the same k because the release has set its `pending` to 0.
    k = tts_kx_Wsola__findNextEventInSubUnit(inst, unit, k, &found);
  }
  while (n > 0) {
    // A buffer is handed on only when more samples need room. One that was filled exactly stays
    // held, so later releases and the `finished` flag can still go with it.
    if (hlp_Full(o)) {
      const TAMR_ERROR e = tts_kx_InOut__GetClientBuffer(inst);
      if (e != 0 || tts_kx_InOut__IsEndState(inst)) return e;
      continue;
    }
    const TAMR_U32 room = o.capacity - o.fill;
    const TAMR_S32 piece = (TAMR_U32)n < room ? n : (TAMR_S32)room;
    // The counter moves to the end of the piece first: at 1000 with a piece of 200, subunits up to
    // position 1200 are released now.
    j.counter += piece;
    // In MIDDLE mode subunits wait for their positions until the last piece, where whatever the
    // unit still has pending goes out.
    if (piece == n && mode == KX_RELEASE_MIDDLE) mode = KX_RELEASE_FLUSH;
    // Goes through all remaining subunits of the unit without stopping at the first one still
    // ahead, so it does not rely on ascending positions.
    for (TAMR_U32 s = found ? k : end; s < end && s < j.subCount; ++s) {
      SynthSubunit &sub = j.subs[s];
      if (sub.pending == 0) continue;
      if (mode == KX_RELEASE_FLUSH) {
        // A flushed subunit cannot lie beyond the samples written: position 5200 at counter 5000
        // becomes 5000.
        if (sub.position > j.counter) sub.position = j.counter;
        hlp_Release(inst, sub);
      } else if (sub.position <= j.counter) {
        hlp_Release(inst, sub);
      }
    }
    const TAMR_ERROR e = synthDecodeToClient(inst, lookup, piece);
    if (e != 0 || tts_kx_InOut__IsEndState(inst)) return e;
    n -= piece;
    if (found) k = tts_kx_Wsola__findNextEventInSubUnit(inst, unit, k, &found);
  }
  return 0;
}

void synth_loc_ReleaseAllPending(SynthInstance *inst) {
  // Unlike the flush above, this covers the subunits of every unit, including those whose unit was
  // never written.
  SynthJoin &j = inst->join;
  for (TAMR_U32 s = 0; s < j.subCount; ++s) {
    SynthSubunit &sub = j.subs[s];
    if (sub.pending == 0) continue;
    if (sub.position > j.counter) sub.position = j.counter;
    hlp_Release(inst, sub);
  }
}

TAMR_ERROR tts_kx_InOut__InsertSilence(SynthInstance *inst, TAMR_S32 n, TAMR_S32 unit) {
  if (n <= 0) return 0;
  // Silence takes the way of staged samples, so the unit's decoder does not advance. Vector A and
  // whatever is staged in S are overwritten, so neither may still be needed.
  SynthJoin &j = inst->join;
  tts_kx_cstdlib_memset(j.A.s, 0, (size_t)j.L * sizeof(TAMR_S32));
  j.A.length = j.L;
  while (n > 0) {
    // With L = 480, 1000 samples go out as 480, 480 and 40. L must be positive, or n would never
    // shrink.
    const TAMR_S32 piece = n < j.L ? n : j.L;
    tts_kx_InOut__PutVectorInBuffer(&j, &j.A, 0, piece);
    // RELEASE_AT releases only the subunits the silence reaches; later ones stay pending for the
    // samples that follow.
    const TAMR_ERROR e = tts_kx_InOut__AudioWriteToClientWithMarkers(inst, unit, piece, KX_RELEASE_AT);
    if (e != 0 || tts_kx_InOut__IsEndState(inst)) return e;
    n -= piece;
  }
  return 0;
}

// Replaces the staged samples rather than adding to them. The range is limited by the vector's
// capacity, not its length, so the caller answers for the values being set.
void tts_kx_InOut__PutVectorInBuffer(SynthJoin *join, const SynthVect *v, TAMR_S32 from, TAMR_S32 n) {
  SynthVect &S = join->S;
  if (from < 0) from = 0;
  if (n > v->capacity - from) n = v->capacity - from;
  if (n > S.capacity) n = S.capacity;
  if (n <= 0) {
    S.length = 0;
    return;
  }
  tts_kx_cstdlib_memcpy(S.s, v->s + from, (size_t)n * sizeof(TAMR_S32));
  S.length = n;
}

// Fetches up to n samples for a join instead of the output, in the same order as
// synthDecodeToClient: staged ones first, then the decoder.
TAMR_ERROR tts_kx_InOut__DecodeToVector(SynthInstance *inst, KxLookup *lookup, TAMR_S32 n, SynthVect *v) {
  SynthJoin &j = inst->join;
  if (n > v->capacity) n = v->capacity;
  if (n > j.L) n = j.L;
  if (n <= 0) {
    v->length = 0;
    return 0;
  }
  // Staged samples come first, narrowed as on their way to a buffer.
  SynthVect &S = j.S;
  TAMR_S32 have = S.length < n ? S.length : n;
  if (have < 0) have = 0;
  hlp_Narrow(S.s, have, j.scratch);
  // The samples not taken move to the front; memmove is needed because source and target may
  // overlap.
  const TAMR_S32 left = S.length - have;
  if (left > 0) tts_kx_cstdlib_memmove(S.s, S.s + have, (size_t)left * sizeof(TAMR_S32));
  S.length = left > 0 ? left : 0;
  if (have < n && S.length == 0 && lookup != nullptr) {
    TAMR_U32 got = (TAMR_U32)(n - have);
    const TAMR_ERROR e = tts_kx_Lookup_Decode(lookup, &got, j.scratch + have);
    if (e != 0) {
      v->length = 0;
      return e;
    }
    // A short recording shortens the vector. Nothing is filled with zeros here, so callers go by
    // v->length.
    have += got < (TAMR_U32)(n - have) ? (TAMR_S32)got : n - have;
  }
  hlp_Widen(j.scratch, have, v->s);
  v->length = have;
  return 0;
}

// ---------------------------------------------------------------------------
// The push function.

TAMR_ERROR PushOutput(void *instance, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                      TAMR_U32 markerCount) {
  // On entry *buffer and *count describe the filled buffer, if any; on return they describe the
  // next one, or null and 0, which PutOutput takes as the end.
  if (instance == nullptr || buffer == nullptr || count == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  SynthInstance *inst = static_cast<SynthInstance *>(instance);
  const ISynthStream *ss = inst->ss;
  const bool streams = inst->streamCount > 0;
  TAMR_ERROR e = 0;
  bool wrote = false;
  if (markers != nullptr && markerCount > 0 && streams) {
    TAMR_U32 bytes = 0;
    // Must come before WriteDirectEnd, so that the position excludes the current buffer. With 4096
    // bytes already in the stream, a marker at 100 becomes 2048 + 100 = 2148.
    e = ss->GetPosition(inst->streams[inst->audioOut].h, &bytes);
    for (TAMR_U32 k = 0; e == 0 && k < markerCount; ++k) markers[k].curPos += bytes / 2;
    if (e == 0) e = ss->Write(inst->streams[inst->markerOut].h, markers, markerCount * (TAMR_U32)sizeof(MarkerT));
    wrote = true;
  }
  if (e == 0 && *buffer != nullptr && *count != 0 && streams) {
    // Completes the direct write begun in the previous call; the count is in samples of 2 bytes.
    e = ss->WriteDirectEnd(inst->streams[inst->audioOut].h, *count * 2);
    *buffer = nullptr;
    wrote = true;
  }
  if (e == 0) {
    // The sink is told to run only if this call wrote something; a plain request for a buffer is a
    // query, and the last call resets it.
    const TAMR_U32 request = mode == KX_OUT_MODE_LAST ? KX_TTSEG_SINK_RESET : wrote ? KX_TTSEG_SINK_RUN : KX_TTSEG_SINK_QUERY;
    TAMR_U32 samples = 0, slots = 0;
    e = inst->sink->ProcessResults(inst->hSink, request, &samples, &slots);
    // The sink's sample count sets the size of the next buffer. With 0 samples, or after the last
    // buffer, none is opened.
    if (e == 0 && samples != 0 && mode != KX_OUT_MODE_LAST && streams) {
      void *p = nullptr;
      e = ss->WriteDirectStart(inst->streams[inst->audioOut].h, &p, samples * 2);
      if (e == 0 && p != nullptr) {
        *buffer = static_cast<TAMR_S16 *>(p);
        *count = samples;
        return 0;
      }
    }
  }
  *buffer = nullptr;
  *count = 0;
  // Reached with code 0 as well, when the sink has no room to offer or the output is complete.
  return e;
}
