// Linking the sentence input and building the unit list (poly_units.h).
#include "backend/waveform/synthesiser/poly_units.h"

#include <string.h>

#include "backend/waveform/decoders/poly_decode.h"
#include "backend/waveform/decoders/psi_bits.h"
#include "backend/waveform/dsp/synth_stage.h"

namespace {

// Turns the raw blocks of one sentence into a list of units that can each be decoded in one piece.
// Linking checks the blocks and copies what later steps change; Begin then looks up the
// demi-units, decides where a unit starts, counts those starts, allocates the arrays and fills
// them from the same flags. The input blocks must stay alive while the list is built, since
// phonemes and ids are read in place. Init comes before Begin, because the holder carries the
// heap; End empties the holder for another sentence and Denit frees it.
constexpr TAMR_S32 kLongPause = 206;   // pause demi-units this long keep only
constexpr TAMR_S32 kPauseKept = 5;     // their middle 5 samples
constexpr TAMR_S32 kMinPause = 10;     // samples of the shortest silence join

// The blocks are byte streams without guaranteed alignment, so the value is put together low byte
// first: 0x34 0x12 gives 0x1234.
TAMR_U16 ReadU16(const uint8_t *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }

template <typename T>
T *Alloc(KxHeap *heap, TAMR_U32 count) {
  // A count of 0 still asks for one element, so that null means lack of memory and not an empty
  // sentence. FillUnits counts subunitCount up and ORs endFlags without setting them first, so it
  // needs the memory zeroed.
  return static_cast<T *>(tts_kx_heap_Calloc(heap, count ? count : 1, sizeof(T)));
}

void FreeCopies(PolyLinkedInput *in) {
  tts_kx_heap_Free(in->heap, in->markerCounts);
  tts_kx_heap_Free(in->heap, in->plosives);
  tts_kx_heap_Free(in->heap, in->durations);
  tts_kx_heap_Free(in->heap, in->markers);
  in->markerCounts = nullptr;
  in->plosives = nullptr;
  in->durations = nullptr;
  in->markers = nullptr;
  in->markerCount = 0;
}

bool IsPause(const PolyLinkedInput *in, TAMR_U32 p) { return in->phonemes[p] == KX_POLY_PAUSE_PHONEME; }

// Merges the input markers with a PHONEME marker per phoneme and a zero
// INSERT_PAUSE after each phoneme followed by a pause.
// `counted` holds the input counts: the copies grow while merging.
void MergeMarkers(PolyLinkedInput *in, const uint8_t *counted, const MarkerT *input, TAMR_U32 inputCount,
                  TAMR_U32 room) {
  const TAMR_U32 n = in->phonemeCount;
  TAMR_U32 cursor = 0, out = 0;
  for (TAMR_U32 p = 0; p < n; ++p) {
    bool pauseFollows = false;
    // Read from the input block: the copy for p may already include the INSERT_PAUSE added behind
    // phoneme p - 1, and would take one input marker too many. Input counts 2 and 1 with a pause
    // at the first phoneme end as 3 and 3.
    const TAMR_U32 own = ReadU16(counted + 2 * p);
    for (TAMR_U32 k = 0; k < own && cursor < inputCount && out < room; ++k) {
      MarkerT m;
      memcpy(&m, &input[cursor++], sizeof m);
      if ((m.type == MARKER_INSERT_PAUSE && (TAMR_U32)m.arg.number != 0) ||
          (m.type == MARKER_PHONEME && (TAMR_U32)m.arg.number == KX_POLY_PAUSE_PHONEME))
        pauseFollows = true;
      in->markers[out++] = m;
    }
    const bool silentFirst = p == 0 && IsPause(in, 0) && !(in->flags & KX_POLY_FLAG_FIRST_PAUSE);
    if (!silentFirst && out < room) {
      MarkerT &m = in->markers[out++];
      memset(&m, 0, sizeof m);
      m.type = MARKER_PHONEME;
      m.arg.number = in->phonemes[p];
      ++in->markerCounts[p];
    }
    if (p + 1 < n && pauseFollows && out < room) {
      MarkerT &m = in->markers[out++];
      memset(&m, 0, sizeof m);
      m.type = MARKER_INSERT_PAUSE;
      ++in->markerCounts[p + 1];
    }
  }
  in->markerCount = (TAMR_U16)out;
  in->markerBytesRead = cursor * (TAMR_U32)sizeof(MarkerT);

  // A silent first pause takes the sentence's first SYNC marker (or, in a
  // short sentence, all markers of the second phoneme).
  if (n < 2 || !IsPause(in, 0) || in->markerCounts[0] != 0) return;
  // Subunits find their markers by adding up the counts, so moving the count alone hands the
  // markers over; the array keeps its order.
  if (n < 3) {
    in->markerCounts[0] = in->markerCounts[1];
    in->markerCounts[1] = 0;
    return;
  }
  // The SYNC marker changes places with marker 0 to fall under the first count: A, B, SYNC becomes
  // SYNC, B, A with counts 1 and 2. Without a SYNC marker nothing moves.
  for (TAMR_U32 k = 0; k < in->markerCounts[1] && k < in->markerCount; ++k) {
    if (in->markers[k].type != MARKER_SYNC) continue;
    const MarkerT first = in->markers[0];
    in->markers[0] = in->markers[k];
    in->markers[k] = first;
    in->markerCounts[0] = 1;
    --in->markerCounts[1];
    return;
  }
}

}  // namespace

TAMR_U32 tts_kx_eta_Synth_Id(const PolyLinkedInput *in, TAMR_U32 j) {
  const uint8_t *p = in->ids + 4 * j;
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

TAMR_ERROR tts_kx_eta_Synth_LinkMsgLayers(PolyLinkedInput *in, KxHeap *heap, const PolyInputBlocks *blocks) {
  if (!in || !blocks) return KX_SYNTH_ERR_NULL_ARG;
  // Cleared before the block checks, so that a refused input leaves null pointers and not stale
  // ones. Those checks come before the first allocation and can return without freeing.
  memset(in, 0, sizeof *in);
  in->heap = heap;
  const uint8_t *phon = blocks->data[KX_POLY_IN_PHONEMES];
  const TAMR_U32 phonBytes = blocks->bytes[KX_POLY_IN_PHONEMES];
  // A flag byte, n phonemes and the closing 0: 5 bytes hold 3 phonemes. The limit 0x7FFF keeps 2 *
  // n units, at most 65534, within the 16-bit counts of the unit list.
  if (!phon || phonBytes < 2 || phon[phonBytes - 1] != 0 || phonBytes - 2 > 0x7FFF) return KX_SYNTH_ERR_INVALID_ARG;
  const TAMR_U32 n = phonBytes - 2;
  // The id count must match exactly, though up to 3 odd bytes at the end are ignored; the
  // per-phoneme blocks tested below may be longer than needed.
  if (blocks->bytes[KX_POLY_IN_IDS] / 4 != 2 * n || (n && !blocks->data[KX_POLY_IN_IDS]))
    return KX_SYNTH_ERR_INVALID_ARG;
  if ((n && (!blocks->data[KX_POLY_IN_MARKER_COUNTS] || !blocks->data[KX_POLY_IN_PLOSIVES] ||
             !blocks->data[KX_POLY_IN_DURATIONS])) ||
      blocks->bytes[KX_POLY_IN_MARKER_COUNTS] / 2 < n || blocks->bytes[KX_POLY_IN_PLOSIVES] < n ||
      blocks->bytes[KX_POLY_IN_DURATIONS] / 2 < n)
    return KX_SYNTH_ERR_INVALID_ARG;
  const TAMR_U32 inputCount = blocks->data[KX_POLY_IN_MARKERS] ? blocks->bytes[KX_POLY_IN_MARKERS] / 32 : 0;
  const MarkerT *input = reinterpret_cast<const MarkerT *>(blocks->data[KX_POLY_IN_MARKERS]);
  TAMR_U32 pauses = 0;
  for (TAMR_U32 k = 0; k < inputCount; ++k) {
    TAMR_U32 type;
    memcpy(&type, blocks->data[KX_POLY_IN_MARKERS] + 32 * k, sizeof type);
    if (type == MARKER_INSERT_PAUSE) ++pauses;
  }
  // One slot per input marker, per phoneme and per INSERT_PAUSE, which may add a zero one. The
  // total must fit the 16-bit markerCount; 32-byte records keep inputCount below 2^27, so the sum
  // cannot wrap.
  const TAMR_U32 room = inputCount + n + pauses;
  if (room > 0xFFFF) return KX_SYNTH_ERR_INVALID_ARG;

  in->flags = phon[0];
  in->phonemes = phon + 1;
  in->phonemeCount = (TAMR_U16)n;
  in->ids = blocks->data[KX_POLY_IN_IDS];
  in->idCount = 2 * n;
  in->markerCounts = Alloc<TAMR_U16>(heap, n);
  in->plosives = Alloc<uint8_t>(heap, n);
  in->durations = Alloc<TAMR_U16>(heap, n);
  in->markers = Alloc<MarkerT>(heap, room);
  if (!in->markerCounts || !in->plosives || !in->durations || !in->markers) {
    FreeCopies(in);
    return KX_SYNTH_ERR_NO_MEMORY;
  }
  for (TAMR_U32 p = 0; p < n; ++p) {
    in->markerCounts[p] = ReadU16(blocks->data[KX_POLY_IN_MARKER_COUNTS] + 2 * p);
    in->durations[p] = ReadU16(blocks->data[KX_POLY_IN_DURATIONS] + 2 * p);
  }
  if (n) memcpy(in->plosives, blocks->data[KX_POLY_IN_PLOSIVES], n);
  MergeMarkers(in, blocks->data[KX_POLY_IN_MARKER_COUNTS], input, inputCount, room);
  return 0;
}

TAMR_ERROR tts_kx_eta_Synth_UnlinkMsgLayers(PolyLinkedInput *in) {
  if (!in) return KX_SYNTH_ERR_NULL_ARG;
  FreeCopies(in);
  return 0;
}

TAMR_S32 tts_kx_convertFromMsecToTp(TAMR_S32 ms) {
  if (ms <= 0) return 0;
  // 22.05 × ms: 22 × ms plus 0.05 × ms in Q15, the 0.05 split into 0x6666
  // and 0x666 parts so that no product leaves 32 bits.
  const TAMR_U32 u = (TAMR_U32)ms;
  // For 10 ms, t is 4 + 16380 = 16384, which rounds to 1 and gives 220 + 1 = 221 for 220.5. The hi
  // parts count from 65536 ms on, more than a 16-bit duration can hold.
  const TAMR_U32 lo = u & 0xFFFF, hi = u >> 16;
  const TAMR_U32 t = ((lo * 0x6666u + 0x8000u) >> 16) + lo * 0x666u + hi * 0x6666u;
  return (TAMR_S32)(22u * u + ((t + 0x4000u) >> 15) + 2u * hi * 0x666u);
}

TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__Init(PolyUnitList **holder, KxHeap *heap) {
  if (!holder) return KX_SYNTH_ERR_NULL_ARG;
  *holder = Alloc<PolyUnitList>(heap, 1);
  if (!*holder) return KX_SYNTH_ERR_NO_MEMORY;
  (*holder)->heap = heap;
  return 0;
}

TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__Denit(PolyUnitList **holder) {
  if (!holder || !*holder) return 0;
  tts_kx_vu__UnitVector_t__Delete(*holder);
  tts_kx_heap_Free((*holder)->heap, *holder);
  *holder = nullptr;
  return 0;
}

// Overwrites the array pointers without freeing them, so the caller empties the holder first, as
// Begin does. The counts are set once both arrays exist.
TAMR_ERROR tts_kx_vu__UnitVector_t__Create(PolyUnitList *holder, KxHeap *heap, TAMR_U16 units, TAMR_U16 subunits) {
  holder->heap = heap;
  holder->units = Alloc<PolyUnitRecord>(heap, units);
  holder->subunits = Alloc<PolySubunit>(heap, subunits);
  if (!holder->units || !holder->subunits) {
    tts_kx_vu__UnitVector_t__Delete(holder);
    return KX_SYNTH_ERR_NO_MEMORY;
  }
  holder->unitCount = units;
  holder->subunitCount = subunits;
  holder->current = 0;
  return 0;
}

void tts_kx_vu__UnitVector_t__Delete(PolyUnitList *holder) {
  tts_kx_heap_Free(holder->heap, holder->units);
  tts_kx_heap_Free(holder->heap, holder->subunits);
  holder->units = nullptr;
  holder->subunits = nullptr;
  holder->unitCount = 0;
  holder->subunitCount = 0;
  holder->current = 0;
}

TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__End(PolyUnitList *holder) {
  if (!holder) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_vu__UnitVector_t__Delete(holder);
  return 0;
}

namespace {

// Per demi-unit: its lookup and whether it continues the one before.
struct DemiState {
  PsiDemiUnit unit;
  bool contiguous;
  bool noCont;
};

// Silence before a unit with a target duration.
TAMR_S32 PauseSamples(const PolyLinkedInput *in, TAMR_U32 p) {
  TAMR_S32 s = tts_kx_convertFromMsecToTp(in->durations[p]);
  if (s < kMinPause) s = kMinPause;
  const TAMR_U32 n = in->phonemeCount;
  const bool openStart = p == 0 && !(in->flags & KX_POLY_FLAG_FIRST_PAUSE);
  const bool openEnd = p == n - 1 && !(in->flags & KX_POLY_FLAG_PHRASE_END);
  // An unflagged leading pause of 200 ms shrinks from 4410 to 2205 samples. Sentences of one or
  // two phonemes keep the full pause.
  if (n > 2 && IsPause(in, p) && (openStart || openEnd)) s /= 2;
  return s;
}

// Bit 2 without bits 0 and 1, as in the 0x24 that FillUnits gives a unit opening on the right half
// of a plosive.
bool PlosiveJoin(uint8_t flags) { return (flags & 0x03) == 0 && (flags & 0x04) != 0; }

// Drops the zero-length units between the first and the last whose end is
// not a plosive closure; their first phoneme's markers go to the unit
// before.
void DropEmptyUnits(PolyUnitList *h, KxLog *log) {
  TAMR_U32 i = 1;
  while (i + 1 < h->unitCount) {
    PolyUnitRecord &u = h->units[i];
    if (u.length != 0 || (u.joinFlags & 0xF0) == KX_POLY_PLOSIVE_END || PlosiveJoin(u.joinFlags)) {
      ++i;
      continue;
    }
    tts_kx_log_OutText(log, &tts_kx_modInfoSynth, KX_LOG_LEVEL_DETAIL, 0, "synth_fx: reducing number of fx units !");
    const PolyUnitRecord &prev = h->units[i - 1];
    // The previous unit then opened on a right half and holds no left half. Both name the same
    // subunit, so the markers have no earlier one to go to.
    if (u.firstSubunit == prev.firstSubunit) {
      ++i;
      continue;
    }
    if (u.subunitCount && u.firstSubunit < h->subunitCount && prev.firstSubunit < h->subunitCount)
      h->subunits[prev.firstSubunit].markerCount =
          (TAMR_U16)(h->subunits[prev.firstSubunit].markerCount + h->subunits[u.firstSubunit].markerCount);
    // The index stays put, since the unit that moved up has to be tested too.
    memmove(&h->units[i], &h->units[i + 1], (h->unitCount - i - 1) * sizeof(PolyUnitRecord));
    --h->unitCount;
  }
}

// The subunits' lengths, from each unit's end backwards.
void SubunitLengths(PolyUnitList *h) {
  for (TAMR_U32 i = 0; i < h->unitCount; ++i) {
    const PolyUnitRecord &u = h->units[i];
    TAMR_S32 f = u.length;
    // Going backwards, a subunit reaches from its position to the start of the next: a unit of 900
    // samples with positions 0 and 400 gives 500 to the second, then 400 to the first.
    for (TAMR_U32 s = u.subunitCount; s-- > 0;) {
      if (u.firstSubunit + s >= h->subunitCount) continue;
      PolySubunit &sub = h->subunits[u.firstSubunit + s];
      sub.subLength = f > sub.position ? f - sub.position : 0;
      f -= sub.subLength;
    }
  }
}

TAMR_ERROR FillUnits(PolyUnitList *h, KxLog *log, PolyLinkedInput *in, DemiState *demi, TAMR_U32 unitTotal) {
  const TAMR_U32 count = in->idCount;
  TAMR_S32 b = 0;
  TAMR_U32 markerIndex = 0, written = 0, subunits = 0;
  PolyUnitRecord *cur = nullptr;
  for (TAMR_U32 j = 0; j < count; ++j) {
    const TAMR_U32 p = j / 2;
    const bool left = (j & 1) == 0;
    const bool hasDur = in->durations[p] != 0;
    const bool plosive = in->plosives[p] == KX_POLY_PLOSIVE_MARK;
    TAMR_S32 s = (TAMR_S32)demi[j].unit.sampleCount;
    if (!demi[j].contiguous) b = 0;
    // Applies to a phoneme with a target duration as well as to a pause: 205 samples count in
    // full, 206 are cut to 5.
    const bool longPause = (hasDur || IsPause(in, p)) && s >= kLongPause;
    if (longPause) {
      b = (s - kPauseKept) / 2;
      s = kPauseKept;
    }
    if (left) {
      // The markers of a first phoneme that is no pause stay in the array but go to no subunit.
      // The index must still step over them, or later subunits would point at the wrong markers.
      if (p == 0 && !IsPause(in, 0)) {
        markerIndex += in->markerCounts[0];
        in->markerCounts[0] = 0;
      }
      PolySubunit &sub = h->subunits[p];
      sub.position = b;
      sub.firstMarker = (TAMR_U16)markerIndex;
      sub.markerCount = in->markerCounts[p];
      markerIndex += in->markerCounts[p];
    }
    b += s;
    if (demi[j].contiguous) {
      // cur is set by now, because Begin makes the first demi-unit open a unit. The low nibble,
      // the join at the unit's start, is kept; the high one describes its end and is rewritten
      // with each demi-unit added.
      const uint8_t low = cur->joinFlags & 0x0F;
      cur->length += s;
      if (!left || (!hasDur && !plosive))
        cur->joinFlags = (uint8_t)(low + KX_POLY_FULL_OUTPUT);
      else
        cur->joinFlags = hasDur ? low : (uint8_t)(low + KX_POLY_PLOSIVE_END);
    } else {
      if (written == unitTotal) break;  // cannot happen: the units were counted from the same flags
      cur = &h->units[written++];
      cur->startSample = longPause ? b : (TAMR_S32)demi[j].unit.sampleOffset;
      cur->length = s;
      // A right half that opens a unit has its own subunit in the unit before, so the next
      // phoneme's is named. For the last phoneme that is one past the array, hence the range tests
      // in the later passes.
      cur->firstSubunit = (TAMR_U16)(left ? p : subunits);
      cur->dataOffset = (TAMR_S32)demi[j].unit.dataOffset;
      cur->codedBytes = (TAMR_S32)demi[j].unit.codedBytes;
      if (left) {
        cur->joinFlags = hasDur ? 0x02 : plosive ? 0x42 : 0x22;
      } else if (hasDur) {
        cur->joinFlags = KX_POLY_FULL_OUTPUT;
        // The silence falls between the two halves of the phoneme, and just where the right half
        // opens a unit; one that continues its unit gets none.
        cur->pauseSamples = PauseSamples(in, p);
      } else {
        cur->joinFlags = plosive ? 0x24 : 0x22;
      }
    }
    if (demi[j].noCont) cur->endFlags |= KX_POLY_NO_CONT;
    if (j + 1 == count && (in->flags & KX_POLY_FLAG_PHRASE_END)) {
      cur->endFlags |= KX_POLY_LAST_PHRASE;
      tts_kx_log_OutText(log, &tts_kx_modInfoSynth, KX_LOG_LEVEL_DETAIL, 0, "Last phrase in sentence reached\n");
    }
    if (left) {
      ++cur->subunitCount;
      subunits = p + 1;
    }
  }
  if (written != unitTotal) {
    tts_kx_log_OutText(log, &tts_kx_modInfoSynth, KX_LOG_LEVEL_DETAIL, 0,
                       "error in synth_fx. Number of Units do not match!");
    return KX_PSI_ERR_FAILED;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_vu__fillUnitAndSubUnit__Begin(PolyUnitList *holder, KxLog *log, PolyphoneLookup *lookup,
                                                PolyLinkedInput *in) {
  if (!holder || !in) return KX_SYNTH_ERR_NULL_ARG;
  tts_kx_vu__UnitVector_t__Delete(holder);
  const TAMR_U32 n = in->phonemeCount, count = in->idCount;
  if (count == 0) return 0;
  if (!lookup) return KX_PSI_ERR_FAILED;

  for (TAMR_U32 p = 0; p + 1 < n; ++p)
    if (IsPause(in, p) && IsPause(in, p + 1)) in->plosives[p] = in->plosives[p + 1] = KX_POLY_PLOSIVE_MARK;

  DemiState *demi = Alloc<DemiState>(holder->heap, count);
  if (!demi) return KX_SYNTH_ERR_NO_MEMORY;
  TAMR_ERROR rc = 0;
  for (TAMR_U32 j = 0; j < count && rc == 0; ++j) {
    if (tts_kx_psi_Lookup__getPreviousDemiID(lookup, tts_kx_eta_Synth_Id(in, j), &demi[j].unit) != 0) {
      rc = KX_PSI_ERR_FAILED;
      break;
    }
    demi[j].contiguous = j > 0 && demi[j].unit.previousId == (TAMR_S32)tts_kx_eta_Synth_Id(in, j - 1);
    demi[j].noCont = demi[j].unit.lastInChunk != 0;
    // A pause half opens a unit even where the ids follow on; the very first demi-unit is handled
    // after the loop.
    if (j > 0 && IsPause(in, j / 2)) {
      demi[j].contiguous = false;
      demi[j].noCont = true;
    }
  }
  if (rc == 0) {
    demi[0].contiguous = false;
    // At an edge without a pause the outer half becomes a unit of its own. The sentence has at
    // least one phoneme here, so demi[1] and demi[count - 2] exist.
    if (!IsPause(in, 0)) {
      demi[0].noCont = false;
      demi[1].contiguous = false;
    }
    if (!IsPause(in, n - 1)) {
      demi[count - 1].contiguous = false;
      demi[count - 2].noCont = false;
    }
    TAMR_U32 unitTotal = 0;
    // FillUnits opens units by the same flags, so they must not change after this count. The
    // phonemes #, a, # with ids that follow on throughout give 4 units: one half, three joined
    // halves, then the two halves of the last pause.
    for (TAMR_U32 j = 0; j < count; ++j) unitTotal += demi[j].contiguous ? 0 : 1;
    rc = tts_kx_vu__UnitVector_t__Create(holder, holder->heap, (TAMR_U16)unitTotal, (TAMR_U16)n);
    if (rc == 0) rc = FillUnits(holder, log, in, demi, unitTotal);
    if (rc == 0) {
      SubunitLengths(holder);
      DropEmptyUnits(holder, log);
      holder->current = 0;
    } else {
      tts_kx_vu__UnitVector_t__Delete(holder);
    }
  }
  tts_kx_heap_Free(holder->heap, demi);
  return rc;
}
