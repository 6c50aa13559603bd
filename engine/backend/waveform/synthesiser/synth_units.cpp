// The input of one block and its unit list: the unit streams of one phrase
// linked and checked (phonemes, unit ids split into voice parts, pitch
// factors, marker counts, plosive classes, pauses), the block's markers
// merged with the pauses and phoneme markers the synthesiser adds, and the
// half-phones turned into units (recording-adjacent half-phones joined) and
// subunits that carry the markers.
//
// Half-phones: of the 2P half-phones of a block of P phonemes the first
// half of the first phoneme and the second half of the last are dropped;
// half-phone u (0 ... 2P - 3) is half-phone u + 1 as received, of phoneme
// u / 2 + u % 2, its left half when u is odd.
#include "backend/unitselection/uselstreams.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "platform/cstdlib.h"

namespace {

constexpr TAMR_U32 kMarkerBytes = sizeof(MarkerT);
static_assert(sizeof(MarkerT) == 32, "markers are 32-byte records");

TAMR_U32 hlp_Pos(TAMR_U32 u) { return u / 2 + u % 2; }

bool hlp_Grow(SynthInstance *inst, void **p, TAMR_U32 *capacity, TAMR_U32 need, size_t size) {
  return synth_loc_Reserve(inst->rsrc->pHeap, p, capacity, need, size);
}

template <typename T>
bool hlp_GrowT(SynthInstance *inst, T **p, TAMR_U32 *capacity, TAMR_U32 need) {
  void *v = *p;
  const bool ok = hlp_Grow(inst, &v, capacity, need, sizeof(T));
  *p = static_cast<T *>(v);
  return ok;
}

// The pitch-factor pair of half-phone u (after trimming).
TAMR_S32 hlp_F0(const SynthBlock &b, TAMR_U32 u, TAMR_U32 which) {
  const size_t at = (2 * (size_t)(u + 1) + which) * 2;
  return at + 2 <= (size_t)b.f0Count * 2 ? synth_loc_U16(b.f0 + at) : 1000;
}

bool hlp_IsPlosive(const SynthBlock &b, TAMR_U32 pos) { return b.plosives[pos] == KX_SYNTH_PLOSIVE; }

void hlp_FillUnit(SynthBlock &b, SynthUnit &unit, TAMR_U32 u, TAMR_S32 start, TAMR_S32 duration, TAMR_U16 firstSub,
                  bool withSubunits) {
  const TAMR_U32 pos = hlp_Pos(u);
  unit = SynthUnit{};
  unit.id = b.localIds[u + 1];
  unit.part = b.parts[u + 1];
  unit.f0Begin = hlp_F0(b, u, 0);
  unit.f0End = hlp_F0(b, u, 1);
  unit.start = start;
  unit.duration = duration;
  unit.flags = KX_JOIN_MATCH | KX_TAIL_TWO;
  const TAMR_U16 d = b.pauses[pos];
  if (u % 2 == 1) {
    unit.silence = 0;
    if (d != 0) {
      unit.flags = KX_JOIN_MATCH | KX_TAIL_HALF;
    } else if (hlp_IsPlosive(b, pos)) {
      unit.flags = KX_JOIN_MATCH | KX_TAIL_CLOSURE;
    }
  } else if (d != 0) {
    unit.silence = d;
    unit.flags = KX_JOIN_SILENCE | KX_TAIL_TWO;
  } else {
    unit.silence = 0;
    if (hlp_IsPlosive(b, pos)) unit.flags = KX_JOIN_PLOSIVE | KX_TAIL_TWO;
  }
  if (withSubunits) {
    unit.firstSub = firstSub;
    unit.subCount = 1;
  }
}

// Fills the unit's last subunit for half-phone u.
void hlp_FillSubunit(SynthBlock &b, SynthUnit &unit, TAMR_U32 u, TAMR_S32 duration, TAMR_U32 *running) {
  const TAMR_U32 pos = hlp_Pos(u);
  SynthSubunit &s = b.subs[unit.firstSub + unit.subCount - 1];
  s = SynthSubunit{};
  s.symbol = b.phonemes[pos];
  s.duration = duration;
  s.firstMarker = (TAMR_U16)*running;
  const bool takesMarkers = u % 2 == 1 || u == 0;
  if (takesMarkers) {
    s.pending = b.markerCounts[pos];
    *running += s.pending;
  }
  if (u % 2 == 1 && pos + 1 == b.phonemeCount) {
    s.position = KX_SUB_LAST | ((b.flags & 4) != 0 ? KX_SUB_END : 0);
    const TAMR_S32 d = b.pauses[pos];
    if (d == 0) return;
    if ((b.flags & 4) != 0) {
      s.position |= d & 0xffff;
      return;
    }
    // A phrase-final pause inside the input: what the recorded pause half
    // does not cover is carried to the start of the next block.
    const TAMR_S32 sTenths = 10 * d, t = s.duration;
    TAMR_S32 carry;
    if (t <= 50) {
      carry = d;
    } else if (t < sTenths) {
      carry = (sTenths - t) / 10;
    } else {
      carry = 1;
      if (unit.duration >= t - sTenths) {
        s.duration = sTenths;
        unit.duration -= t - sTenths;
      }
    }
    b.pauseCarry = (TAMR_U16)carry;
  }
}

void hlp_SetJoin(SynthUnit &u, uint8_t strategy) { u.flags = (uint8_t)((u.flags & KX_TAIL_MASK) | strategy); }
void hlp_SetTail(SynthUnit &u, uint8_t tail) { u.flags = (uint8_t)((u.flags & KX_JOIN_MASK) | tail); }

bool hlp_SameRun(const SynthBlock &b, TAMR_U32 u) {
  if (b.parts[u] != b.parts[u + 1]) return false;
  const TAMR_U32 prevPos = hlp_Pos(u - 1);
  return tts_kx_AdjacentUnits(b.phonemes[prevPos], b.pauses[prevPos], &b.unitData[u - 1], &b.unitData[u]) != 0;
}

TAMR_ERROR hlp_PsolaUnits(SynthInstance *inst, TAMR_U32 U) {
  SynthBlock &b = inst->block;
  if (!hlp_GrowT(inst, &b.units, &b.unitCapacity, U) || !hlp_GrowT(inst, &b.subs, &b.subCapacity, U))
    return KX_SYNTH_ERR_NO_MEMORY;
  TAMR_U32 running = 0;
  for (TAMR_U32 u = 0; u < U; ++u) {
    const TAMR_U32 pos = hlp_Pos(u);
    SynthUnit &unit = b.units[u];
    unit = SynthUnit{};
    unit.id = b.localIds[u + 1];
    unit.part = b.parts[u + 1];
    unit.f0Begin = hlp_F0(b, u, 0);
    unit.f0End = hlp_F0(b, u, 1);
    unit.firstSub = (TAMR_U16)u;
    // The opening pause (u = 0) and every pause after a phoneme are silences.
    unit.silence = u % 2 == 1 || u == 0 ? b.pauses[pos] : 0;
    if (b.phonemes[pos] == KX_SYNTH_PAUSE && unit.silence < 1) unit.silence = 1;
    SynthSubunit &s = b.subs[u];
    s = SynthSubunit{};
    s.symbol = b.phonemes[pos];
    s.firstMarker = (TAMR_U16)running;
    s.pending = u % 2 == 1 || pos == 0 ? b.markerCounts[pos] : 0;
    running += s.pending;
  }
  b.unitCount = b.subCount = (TAMR_U16)U;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input linking.

TAMR_ERROR tts_kx_Synth_RetrieveInputBlock(SynthInstance *inst, const char *contentType, SynthStreamEntry **entry) {
  *entry = nullptr;
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    SynthStreamEntry &s = inst->streams[k];
    if (s.direction != KX_SYNTHSTREAM_READ || tts_kx_cstdlib_strcmp(s.contentType, contentType) != 0) continue;
    if (!s.taken) {
      void *data = nullptr;
      TAMR_U32 length = 0;
      const TAMR_ERROR e = inst->ss->ReadDirectStart(s.h, &data, &length);
      if (e != 0) return e;
      s.data = static_cast<const uint8_t *>(data);
      s.length = data != nullptr ? length : 0;
      s.taken = true;
    }
    *entry = &s;
    return 0;
  }
  return KX_SYNTH_ERR_NOT_FOUND;
}

TAMR_ERROR tts_kx_Synth_LinkMsgLayers(SynthInstance *inst) {
  SynthBlock &b = inst->block;
  b.flags = 0;
  b.phonemes = nullptr;
  b.f0 = nullptr;
  b.phonemeCount = b.idCount = b.f0Count = b.unitCount = b.subCount = b.markerCount = 0;
  SynthStreamEntry *s = nullptr;

  TAMR_ERROR e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_USPHONEMES, &s);
  if (e != 0) return e;
  if (s->length < 4 || s->length - 2 > 0x7fff || s->data[s->length - 1] != 0) return KX_SYNTH_ERR_INVALID_ARG;
  const TAMR_U32 n = s->length - 2;  // two phonemes at least: the boundary pauses
  b.flags = s->data[0];
  b.phonemes = s->data + 1;
  b.phonemeCount = (TAMR_U16)n;

  if ((e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_USIDS, &s)) != 0) return e;
  if (s->length / 4 != 2 * n) return KX_SYNTH_ERR_INVALID_ARG;
  b.idCount = (TAMR_U16)(2 * n);
  if ((e = tts_kx_Synth_SetVoicePartsAndRelativeIds(inst, s->data)) != 0) return e;

  if ((e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_TARGF0, &s)) != 0) return e;
  if (s->length / 2 != 4 * n) return KX_SYNTH_ERR_INVALID_ARG;
  b.f0 = s->data;
  b.f0Count = (TAMR_U16)(4 * n);

  // Per-phoneme layers; values a short stream does not hold count as 0.
  if (!hlp_GrowT(inst, &b.markerCounts, &b.phonemeCapacity, n)) return KX_SYNTH_ERR_NO_MEMORY;
  if (!hlp_GrowT(inst, &b.pauses, &b.pauseCapacity, n) || !hlp_GrowT(inst, &b.plosives, &b.plosiveCapacity, n))
    return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_cstdlib_memset(b.markerCounts, 0, n * sizeof(TAMR_U16));
  tts_kx_cstdlib_memset(b.pauses, 0, n * sizeof(TAMR_U16));
  tts_kx_cstdlib_memset(b.plosives, 0, n);
  if ((e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_USMARKERS, &s)) != 0) return e;
  for (TAMR_U32 j = 0; j < n && 2 * (size_t)j + 2 <= s->length; ++j) b.markerCounts[j] = synth_loc_U16(s->data + 2 * j);
  if ((e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_USPLOSIVES, &s)) != 0) return e;
  if (s->length != 0) tts_kx_cstdlib_memcpy(b.plosives, s->data, s->length < n ? s->length : n);
  if ((e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_USDURS, &s)) != 0) return e;
  for (TAMR_U32 j = 0; j < n && 2 * (size_t)j + 2 <= s->length; ++j) {
    const TAMR_S16 ms = (TAMR_S16)synth_loc_U16(s->data + 2 * j);
    b.pauses[j] = ms > 0 ? (TAMR_U16)ms : 0;
  }
  // A carried pause belongs to the one block after the block that left it:
  // it is taken here, and a block that starts an input has none. Left in
  // place, it would open every later block that ends no phrase with a
  // pause, in this input and in the inputs after it.
  if ((b.flags & 1) == 0) b.pauses[0] = b.pauseCarry;
  b.pauseCarry = 0;

  // Markers: the input markers of each phoneme, with a zero pause after a
  // pause and a PHONEME marker per phoneme added.
  if ((e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_MARKERS, &s)) != 0) return e;
  const TAMR_U32 m = s->length / kMarkerBytes;
  // Room for every input marker, a PHONEME marker per phoneme and a zero
  // pause per phoneme after the first (a pause marker or a '#' before it).
  const TAMR_U32 room = m + 2 * n;
  if (room > 0xffff) return KX_SYNTH_ERR_INVALID_ARG;
  if (!hlp_GrowT(inst, &b.markers, &b.markerCapacity, room)) return KX_SYNTH_ERR_NO_MEMORY;
  TAMR_U32 taken = 0, count = 0;
  bool afterPause = false;
  for (TAMR_U32 j = 0; j < n; ++j) {
    const TAMR_U32 begin = count;
    if (afterPause && count < room) {
      b.markers[count++] = MarkerT{MARKER_INSERT_PAUSE, 0, 0, 0, 0, 0, {0}};
    }
    TAMR_U32 want = b.markerCounts[j];
    while (want > 0 && taken < m && count < room) {
      tts_kx_cstdlib_memcpy(&b.markers[count++], s->data + (size_t)taken++ * kMarkerBytes, kMarkerBytes);
      --want;
    }
    if ((j != 0 || (b.flags & 1) != 0) && count < room) {
      b.markers[count++] = MarkerT{MARKER_PHONEME, 0, 0, 0, 0, 0, {b.phonemes[j]}};
    }
    b.markerCounts[j] = (TAMR_U16)(count - begin);
    afterPause = false;
    for (TAMR_U32 k = begin; k < count; ++k) {
      const MarkerT &mk = b.markers[k];
      if ((mk.type == MARKER_INSERT_PAUSE && (TAMR_U32)mk.arg.number != 0) ||
          (mk.type == MARKER_PHONEME && (TAMR_U32)mk.arg.number == KX_SYNTH_PAUSE))
        afterPause = true;
    }
  }
  b.markerCount = (TAMR_U16)count;
  // An opening pause without markers of its own takes the text's SYNC
  // marker, so that the first audio is tied to the text.
  if (b.phonemes[0] == KX_SYNTH_PAUSE && b.markerCounts[0] == 0) {
    if (n < 3) {
      b.markerCounts[0] = b.markerCounts[1];
      b.markerCounts[1] = 0;
    } else {
      for (TAMR_U32 k = 0; k < b.markerCounts[1] && k < count; ++k) {
        if (b.markers[k].type != MARKER_SYNC) continue;
        const MarkerT t = b.markers[k];
        b.markers[k] = b.markers[0];
        b.markers[0] = t;
        b.markerCounts[0] = 1;
        --b.markerCounts[1];
        break;
      }
    }
  }
  // Markers of later phonemes stay in the stream for the next block.
  s->length = taken * kMarkerBytes;
  return 0;
}

TAMR_ERROR tts_kx_Synth_UnlinkMsgLayers(SynthInstance *inst) {
  // The arrays are kept for the next block; only their contents go.
  SynthBlock &b = inst->block;
  b.phonemes = nullptr;
  b.f0 = nullptr;
  b.phonemeCount = b.idCount = b.f0Count = b.unitCount = b.subCount = b.markerCount = 0;
  SynthJoin &j = inst->join;
  j.units = nullptr;
  j.subs = nullptr;
  j.unitCount = j.subCount = 0;
  return 0;
}

void synth_loc_FreeBlock(SynthInstance *inst) {
  SynthBlock &b = inst->block;
  KxHeap *heap = inst->rsrc->pHeap;
  tts_kx_heap_Free(heap, b.localIds);
  tts_kx_heap_Free(heap, b.parts);
  tts_kx_heap_Free(heap, b.markerCounts);
  tts_kx_heap_Free(heap, b.pauses);
  tts_kx_heap_Free(heap, b.plosives);
  tts_kx_heap_Free(heap, b.units);
  tts_kx_heap_Free(heap, b.subs);
  tts_kx_heap_Free(heap, b.markers);
  tts_kx_heap_Free(heap, b.unitData);
  const TAMR_U16 carry = b.pauseCarry;
  b = SynthBlock{};
  b.pauseCarry = carry;
}

bool synth_loc_Reserve(KxHeap *heap, void **p, TAMR_U32 *capacity, TAMR_U32 need, size_t size) {
  if (need <= *capacity && (*p != nullptr || need == 0)) return true;
  TAMR_U32 grown = *capacity + *capacity / 2;
  if (grown < need) grown = need;
  if (grown < 16) grown = 16;
  void *q = tts_kx_heap_Alloc(heap, (size_t)grown * size);
  if (q == nullptr) return false;
  if (*p != nullptr && *capacity != 0) tts_kx_cstdlib_memcpy(q, *p, (size_t)*capacity * size);
  tts_kx_heap_Free(heap, *p);
  *p = q;
  *capacity = grown;
  return true;
}

// ---------------------------------------------------------------------------
// The unit list.

int tts_kx_AdjacentUnits(uint8_t symbol, TAMR_U16 pause, const KxLookupUnitData *a, const KxLookupUnitData *b) {
  if (symbol == KX_SYNTH_PAUSE || pause != 0 || a->u8Break != 0) return 0;
  const int64_t gap = (int64_t)b->u32Start - (int64_t)a->u32Start - (int64_t)a->u32Duration;
  return gap > -4 && gap < 4 ? 1 : 0;
}

TAMR_ERROR tts_kx_synthfx_ExtractFeaturesForSynth_Demi(int psola, SynthInstance *inst) {
  SynthBlock &b = inst->block;
  b.unitCount = b.subCount = 0;
  if (b.idCount < 2 || b.phonemeCount < 2) return psola ? 0 : KX_SYNTH_ERR_INVALID_ARG;
  const TAMR_U32 U = (TAMR_U32)b.idCount - 2;
  if (U < 2) return psola ? 0 : KX_SYNTH_ERR_INVALID_ARG;
  if (psola) return hlp_PsolaUnits(inst, U);

  // Unit data of every half-phone (index u + 1 as received).
  if (!hlp_GrowT(inst, &b.unitData, &b.dataCapacity, U)) return KX_SYNTH_ERR_NO_MEMORY;
  for (TAMR_U32 u = 0; u < U; ++u) {
    const TAMR_U32 part = b.parts[u + 1];
    KxLookup *lookup = part < inst->partCount ? inst->parts[part].lookup : nullptr;
    if (lookup == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
    const TAMR_ERROR e = tts_kx_Lookup_GetUnitData(lookup, (TAMR_U32)b.localIds[u + 1], &b.unitData[u]);
    if (e != 0) return e;
  }
  TAMR_U32 units = 1;
  for (TAMR_U32 u = 1; u < U; ++u)
    if (!hlp_SameRun(b, u)) ++units;
  if (!hlp_GrowT(inst, &b.units, &b.unitCapacity, units) || !hlp_GrowT(inst, &b.subs, &b.subCapacity, U))
    return KX_SYNTH_ERR_NO_MEMORY;

  const TAMR_U32 P = b.phonemeCount;
  const bool opensWithPause = b.phonemes[0] == KX_SYNTH_PAUSE;
  TAMR_U32 running = 0;
  TAMR_S32 d0 = (TAMR_S32)b.unitData[0].u32Duration;
  if (opensWithPause) d0 = (b.flags & 1) == 0 ? 1 : (d0 < 22 ? d0 : 22);
  TAMR_U32 n = 0;
  hlp_FillUnit(b, b.units[0], 0, (TAMR_S32)b.unitData[0].u32Start, d0, 0, true);
  hlp_FillSubunit(b, b.units[0], 0, d0, &running);
  n = 1;
  TAMR_U16 subs = 1;
  for (TAMR_U32 u = 1; u < U; ++u) {
    const TAMR_U32 pos = hlp_Pos(u);
    const TAMR_S32 du = (TAMR_S32)b.unitData[u].u32Duration;
    if (hlp_SameRun(b, u)) {
      SynthUnit &unit = b.units[n - 1];
      unit.duration += du;
      uint8_t tail = KX_TAIL_TWO;
      if (u % 2 == 1 && b.pauses[pos] != 0) {
        tail = KX_TAIL_HALF;
      } else if (u % 2 == 1 && hlp_IsPlosive(b, pos)) {
        tail = KX_TAIL_CLOSURE;
      }
      hlp_SetTail(unit, tail);
      ++unit.subCount;
      ++subs;
      hlp_FillSubunit(b, unit, u, du, &running);
    } else {
      const TAMR_S32 d = u == U - 1 && b.phonemes[pos] == KX_SYNTH_PAUSE ? 4 : du;
      SynthUnit &unit = b.units[n++];
      hlp_FillUnit(b, unit, u, (TAMR_S32)b.unitData[u].u32Start, d, subs, true);
      ++subs;
      hlp_FillSubunit(b, unit, u, d, &running);
    }
  }

  // Joins around pauses and single half-phone units.
  if (opensWithPause) {
    b.units[0].flags = KX_JOIN_PLOSIVE | KX_TAIL_CLOSURE;
    if (n > 1) hlp_SetJoin(b.units[1], KX_JOIN_PLOSIVE);
  }
  if (b.phonemes[P - 1] == KX_SYNTH_PAUSE) {
    if (n >= 2) hlp_SetTail(b.units[n - 2], KX_TAIL_CLOSURE);
    b.units[n - 1].flags = KX_JOIN_PLOSIVE | KX_TAIL_CLOSURE;
  }
  for (TAMR_U32 k = 1; k + 1 < n; ++k) {
    SynthUnit &unit = b.units[k];
    if (unit.subCount != 1) continue;
    SynthSubunit &sub = b.subs[unit.firstSub];
    if ((unit.flags & KX_JOIN_MASK) == KX_JOIN_SILENCE) {
      unit.duration = sub.duration = 3;
      unit.flags = KX_JOIN_HARDCUT | KX_TAIL_CLOSURE;
      hlp_SetJoin(b.units[k + 1], KX_JOIN_PLOSIVE);
    }
    if ((unit.flags & KX_TAIL_MASK) == KX_TAIL_HALF) {
      unit.duration = sub.duration = 3;
      unit.flags = KX_JOIN_PLOSIVE | KX_TAIL_ONE;
      hlp_SetTail(b.units[k - 1], KX_TAIL_CLOSURE);
    }
  }
  // The opening pause of a continuation block: the carried pause is cut
  // hard in, and recorded pause beyond it is skipped.
  SynthUnit &first = b.units[0];
  SynthSubunit &firstSub = b.subs[first.firstSub];
  if ((b.flags & 1) == 0 && firstSub.symbol == KX_SYNTH_PAUSE) {
    hlp_SetJoin(first, KX_JOIN_HARDCUT);
    const TAMR_S32 s = first.silence * 10, d = firstSub.duration;
    if (s > 0 && d > 50) {
      if (d < s) {
        first.silence = (s - d) / 10;
      } else {
        first.silence = 1;
        if (first.duration >= d - s) {
          first.start += d - s;
          first.duration -= d - s;
          firstSub.duration = s;
        }
      }
    }
  }
  SynthUnit &last = b.units[n - 1];
  if ((b.flags & 4) == 0 && b.subs[last.firstSub + last.subCount - 1].symbol == KX_SYNTH_PAUSE)
    hlp_SetTail(last, KX_TAIL_ONE);
  b.unitCount = (TAMR_U16)n;
  b.subCount = subs;
  return 0;
}

TAMR_ERROR tts_kx_Synth__InitForProcessing(SynthInstance *inst) {
  SynthBlock &b = inst->block;
  SynthJoin &j = inst->join;
  j.units = b.units;
  j.unitCount = b.unitCount;
  j.subs = b.subs;
  j.subCount = b.subCount;
  if (inst->mode == KX_SYNTH_MODE_PSOLA) {
    inst->appendWait = (b.flags & 4) != 0 ? 1 : 0;
    return 0;
  }
  inst->appendWait = 1;
  for (TAMR_U32 k = 0; k < j.unitCount; ++k) {
    SynthUnit &u = j.units[k];
    u.start = tts_kx_Convert2Samples(inst, u.start);
    u.duration = tts_kx_Convert2Samples(inst, u.duration);
    if (u.silence > 0) u.silence = tts_kx_Convert2SamplesX(inst, u.silence);
    int64_t sum = 0;
    for (TAMR_U32 q = u.firstSub; q < (TAMR_U32)u.firstSub + u.subCount; ++q) {
      SynthSubunit &s = j.subs[q];
      if (s.duration > 0) s.duration = tts_kx_Convert2Samples(inst, s.duration);
      sum += s.duration;
    }
    if (u.duration < sum) u.duration = (TAMR_S32)sum;
  }
  // Units left without samples or silence inside the block are dropped; the
  // neighbours close over them with a plosive join.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (TAMR_U32 k = 1; k + 1 < j.unitCount; ++k) {
      SynthUnit &u = j.units[k];
      if (u.duration != 0 || u.silence != 0) continue;
      SynthUnit &prev = j.units[k - 1];
      prev.subCount = (TAMR_U16)(prev.subCount + u.subCount);
      hlp_SetTail(prev, KX_TAIL_CLOSURE);
      hlp_SetJoin(j.units[k + 1], KX_JOIN_PLOSIVE);
      tts_kx_cstdlib_memmove(&j.units[k], &j.units[k + 1], (size_t)(j.unitCount - k - 1) * sizeof(SynthUnit));
      --j.unitCount;
      dropped = true;
      break;
    }
  }
  b.unitCount = j.unitCount;
  if (j.subCount > 0) {
    SynthSubunit &s = j.subs[j.subCount - 1];
    inst->trailingSilence = tts_kx_Convert2SamplesX(inst, s.position & 0xffff);
    if ((s.position & KX_SUB_LAST) != 0 && (s.position & KX_SUB_END) == 0) inst->appendWait = 0;
    s.position = 0;
  }
  return 0;
}
