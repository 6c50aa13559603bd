// Candidate pre-search: the ranked list of the units that fit the current
// target best, from the half-phone's unit block or its triphone-cache
// entry (flat search), or from blocks of widening context with units
// carried over from the neighbouring half-phone (cascading search). All
// lists live in the search memory; nothing is allocated here.
#include "backend/unitselection/uselect_search.h"
#include "platform/cstdlib.h"

namespace {

// Costs stick at the top of the range, since a wrapped sum would turn a very dear unit into a
// cheap one.
TAMR_U32 hlp_Sat(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)v; }

const UselVoice *hlp_Voice(const UselSearch *s) { return s->voices->pVoice; }
const UselVoicePart *hlp_Part(const UselSearch *s, TAMR_U32 part) { return s->voices->ppParts[part]; }

// The target value and feature entry of the first feature of a type.
const UselPreselFeat *hlp_Feat(const UselSearch *s, int type, uint8_t *target) {
  const UselVoice *v = hlp_Voice(s);
  const int8_t o = v->as8PreselTypeMap[type];
  // A type the voice lacks leaves *target as it was, which is why callers set it to 0 beforehand.
  if (o < 0) return nullptr;
  if (target != nullptr) *target = s->target.au8Values[o];
  return &v->PreselFeats[o];
}

// A unit's feature byte of a feature: raw, or shifted and masked.
uint8_t hlp_Raw(const UselVoicePart *part, TAMR_U32 unit, const UselPreselFeat *f) {
  const uint8_t *row = tts_kx_uselect_UnitFeatures(part, unit);
  // A missing row or a column past the row's end reads as 0.
  return row != nullptr && f->u8Column < part->u32SymbRowSize ? row[f->u8Column] : 0;
}
TAMR_U32 hlp_Value(const UselVoicePart *part, TAMR_U32 unit, const UselPreselFeat *f) {
  // For example, byte 0xB4 with shift 4 and mask 3 gives 0xB, then 3.
  return ((TAMR_U32)hlp_Raw(part, unit, f) >> (f->u8Shift & 7)) & f->u32Mask;
}

// The forced unit of the target: its part and local index, and whether it
// is only preferred (bit 31). A local index past its part's units is
// reported and ignored.
bool hlp_Forced(const UselSearch *s, TAMR_U32 *part, TAMR_U32 *unit, bool *preferred) {
  const TAMR_S32 forced = s->ctx.s32Forced;
  // This test must come before bit 31 is read, because -1 has that bit set too and would pass for
  // a preferred unit.
  if (forced == -1) return false;
  TAMR_U32 id = (TAMR_U32)forced;
  *preferred = (id & 0x80000000u) != 0;
  id &= 0x7FFFFFFFu;
  const UselVoiceList *l = s->voices;
  // The part is the last one whose offset does not exceed the id: with offsets 0 and 1000, id 1200
  // is unit 200 of part 1.
  TAMR_U32 k = 0;
  while (k + 1 < l->u32Parts && l->pu32Offsets[k + 1] <= id) ++k;
  const TAMR_U32 local = id - l->pu32Offsets[k];
  if (local >= l->ppParts[k]->u32UnitCount) {
    tts_kx_log_OutPublic(s->log, &tts_kx_modInfoUselect, KX_USEL_MSG_BAD_FORCED, "%s%d", "ID", (int)forced);
    return false;
  }
  *part = k;
  *unit = local;
  return true;
}

// Whether a unit is never a candidate, with the voice's tag feature (the
// first of type 11, or null) looked up by the caller.
inline bool hlp_Excluded(const UselSearch *s, const UselPreselFeat *tag, TAMR_U32 part, TAMR_U32 unit) {
  // The mask is indexed by base-voice units, so it says nothing about units of other parts.
  if (part == 0 && s->pu8Mask != nullptr && s->pu8Mask[unit] == 0xFF) return true;
  return tag != nullptr && hlp_Raw(hlp_Part(s, part), unit, tag) == 255;
}

// Surcharge for a base-voice unit listed in the no-reuse record: weight × 100 × bias, so weight 5
// and bias 3 add 1500. The first matching entry decides.
TAMR_U32 hlp_NoReuse(const UselSearch *s, TAMR_U32 part, TAMR_U32 unit) {
  const UselNoReuseRecord *r = s->ctx.pNoReuse;
  if (r == nullptr || part != 0) return 0;
  TAMR_S32 n = r->s32Count;
  if (n > (TAMR_S32)USEL_NOREUSE_UNITS) n = USEL_NOREUSE_UNITS;  // the record has room for 100
  for (TAMR_S32 k = 0; k < n; ++k)
    if (r->as32Units[k] >= 0 && (TAMR_U32)r->as32Units[k] == unit)
      return hlp_Sat((uint64_t)s->u32NoReuseWeight * 100u * r->au8Bias[k]);
  return 0;
}

// ---- the ranked list ----

// The flat search keeps its list as a heap whose top is the node that falls
// out first (the dearest, of equal costs the latest inserted), so that a
// unit finds its place in log n steps instead of a walk and a move of the
// list; hlp_SortFlat then orders it by cost, equal costs in insertion order:
// the order a sorted insert after nodes of equal cost gives. The heap moves
// only 64-bit keys (cost and insertion count: one comparison) and the pool
// slots of their nodes; a node stays in its slot until it falls out.
inline uint64_t hlp_RankKey(const UsRanked &a) { return (uint64_t)a.u32Cost << 32 | a.u32Order; }

// Moves the key at k down until neither child is larger. The key is held aside and written once at
// the end, with its slot moved in step. The insertion count in the low half makes keys of equal
// cost differ.
void hlp_SiftDown(uint64_t *keys, uint8_t *slots, TAMR_U32 n, TAMR_U32 k) {
  const uint64_t key = keys[k];
  const uint8_t slot = slots[k];
  for (;;) {
    TAMR_U32 c = 2 * k + 1;
    if (c >= n) break;
    if (c + 1 < n && keys[c + 1] > keys[c]) ++c;
    if (keys[c] <= key) break;
    keys[k] = keys[c];
    slots[k] = slots[c];
    k = c;
  }
  keys[k] = key;
  slots[k] = slot;
}

// The cost of the node that falls out next (the list is full).
TAMR_U32 hlp_WorstFlat(const UselSearch *s) { return (TAMR_U32)(s->au64RankKeys[0] >> 32); }

// Returns whether the node was taken, which tells the fast loop of the flat search to refresh its
// limit. Keeps u32RankedHead and the beam in step with the cheapest cost, because the heap's top
// shows only the dearest.
bool hlp_InsertFlat(UselSearch *s, const UsRanked &given) {
  uint64_t *keys = s->au64RankKeys;
  uint8_t *slots = s->au8RankSlots;
  TAMR_U32 &n = s->u32Ranked;
  UsRanked node = given;
  node.u32Order = s->u32RankedOrder++;
  const uint64_t key = hlp_RankKey(node);
  bool head = n == 0 || node.u32Cost < s->u32RankedHead;
  if (n >= s->u32Capacity) {
    // A node as dear as the worst is turned down too: being later, it would rank behind it.
    if (n == 0 || node.u32Cost >= hlp_WorstFlat(s)) return false;
    // A cheaper unit pushes out the dearest and takes its slot.
    head = n == 1 || node.u32Cost < s->u32RankedHead;
    s->aRankPool[slots[0]] = node;
    keys[0] = key;
    hlp_SiftDown(keys, slots, n, 0);
  } else {
    // While the list fills, slots are handed out in order; afterwards a new node reuses the slot
    // of the one it replaces. Slot numbers are bytes, so the capacity must not exceed 256.
    const uint8_t slot = (uint8_t)n;
    s->aRankPool[slot] = node;
    TAMR_U32 k = n++;
    // The new key rises past every smaller parent, which keeps the dearest node on top.
    while (k > 0 && key > keys[(k - 1) / 2]) {
      keys[k] = keys[(k - 1) / 2];
      slots[k] = slots[(k - 1) / 2];
      k = (k - 1) / 2;
    }
    keys[k] = key;
    slots[k] = slot;
  }
  if (head) s->u32RankedHead = node.u32Cost;
  const TAMR_S32 beam = hlp_Voice(s)->VBPARAM[17];
  // The beam lies a fixed distance above the cheapest cost: parameter 2000 and a new head of 500
  // give 2500. The value -1 switches it off.
  if (head && beam != -1) s->u32Beam = hlp_Sat((uint64_t)(TAMR_U32)beam + node.u32Cost);
  return true;
}

// The heap in ranked order, cheapest first, into the ranked list. The last
// node, put in place of the top, is cheap and sinks far: its hole goes down
// the dearer children to a leaf, and it rises from there.
void hlp_SortFlat(UselSearch *s) {
  // Each round moves the dearest remaining key to the end: costs 30, 10, 20 become 20, 10, 30 and
  // then 10, 20, 30. Afterwards the top no longer holds the worst node, so hlp_InsertFlat and
  // hlp_WorstFlat must not be used until the list is started anew.
  uint64_t *keys = s->au64RankKeys;
  uint8_t *slots = s->au8RankSlots;
  for (TAMR_U32 m = s->u32Ranked; m > 1; --m) {
    const uint64_t key = keys[m - 1];
    const uint8_t slot = slots[m - 1];
    keys[m - 1] = keys[0];
    slots[m - 1] = slots[0];
    const TAMR_U32 n = m - 1;
    TAMR_U32 k = 0;
    for (TAMR_U32 c = 1; c < n; c = 2 * k + 1) {
      if (c + 1 < n && keys[c + 1] > keys[c]) ++c;
      keys[k] = keys[c];
      slots[k] = slots[c];
      k = c;
    }
    while (k > 0 && keys[(k - 1) / 2] < key) {
      keys[k] = keys[(k - 1) / 2];
      slots[k] = slots[(k - 1) / 2];
      k = (k - 1) / 2;
    }
    keys[k] = key;
    slots[k] = slot;
  }
  // Only now are whole nodes copied; until here the sort has moved nothing but keys and slot
  // numbers.
  for (TAMR_U32 k = 0; k < s->u32Ranked; ++k) s->pRanked[k] = s->aRankPool[slots[k]];
}

// Syllable extras: ordered by distance, then cost; the 21st falls out.
void hlp_InsertExtra(UselSearch *s, const UsRanked &node) {
  // The extras are copies kept apart from the heap, so a unit with a close syllable match survives
  // here even if the heap turns it down or drops it later.
  UsRanked *x = s->aExtras;
  TAMR_U32 &n = s->u32Extras;
  TAMR_U32 at = n;
  while (at > 0 && (x[at - 1].s32SylDist > node.s32SylDist ||
                    (x[at - 1].s32SylDist == node.s32SylDist && x[at - 1].u32Cost > node.u32Cost)))
    --at;
  if (at >= USEL_SYL_EXTRAS) return;
  // In a full list the last entry is not moved along, which makes room for the new one.
  const TAMR_U32 keep = n < USEL_SYL_EXTRAS ? n : USEL_SYL_EXTRAS - 1;
  tts_kx_cstdlib_memmove(&x[at + 1], &x[at], (size_t)(keep - at) * sizeof *x);
  x[at] = node;
  n = keep + 1;
}

// Retaining in the cascading search: a full list gives up the last node of
// the candidate's own level for a cheaper one.
void hlp_Retain(UselSearch *s, const UsRanked &node, TAMR_U32 pass) {
  UsRanked *list = s->pRanked;
  TAMR_U32 &n = s->u32Ranked;
  if (s->u32Capacity == 0) return;
  if (n >= s->u32Capacity) {
    // Looks from the end for the dearest node of the same level, so that a unit never pushes out
    // one found at another level. Without such a node, or if the candidate is no cheaper, the list
    // stays as it is.
    TAMR_U32 k = n;
    while (k > 0 && list[k - 1].u8Level != node.u8Level) --k;
    if (k == 0 || node.u32Cost >= list[k - 1].u32Cost) return;
    tts_kx_cstdlib_memmove(&list[k - 1], &list[k], (size_t)(n - k) * sizeof *list);
    --n;
  }
  // The candidate goes behind nodes of equal cost, so the earlier one keeps its rank.
  TAMR_U32 at = n;
  while (at > 0 && list[at - 1].u32Cost > node.u32Cost) --at;
  tts_kx_cstdlib_memmove(&list[at + 1], &list[at], (size_t)(n - at) * sizeof *list);
  list[at] = node;
  ++n;
  const TAMR_S32 beam = hlp_Voice(s)->VBPARAM[17];
  // A new cheapest node lowers the beam, and nodes at or above it fall off the end, though never
  // the head. The append pass is left out because its acceptance limit comes from the path cost of
  // the current column.
  if (at == 0 && pass != USEL_PASS_APPEND && beam != -1) {
    s->u32Beam = hlp_Sat((uint64_t)(TAMR_U32)beam + node.u32Cost);
    while (n > 1 && list[n - 1].u32Cost >= s->u32Beam) --n;
    if (s->u32Beam < s->u32Accept) s->u32Accept = s->u32Beam;
  }
  // Once the list is full, a unit must cost less than the last node to be considered.
  // tts_kx_presearch_CalculateUnitCost also hands this value to the target cost as its limit.
  if (n >= s->u32Capacity) s->u32Accept = list[n - 1].u32Cost;
}

UsRanked hlp_Node(TAMR_S32 unit, TAMR_U32 part, TAMR_U32 cost, uint8_t level) {
  UsRanked r{};
  r.s32Unit = unit;
  r.u32Part = part;
  r.u32Cost = cost;
  r.u8Level = level;
  return r;
}

// ---- the flat search ----

// Successors of the current column's base-voice candidates, sorted, for the
// non-successor cost.
void hlp_CollectSuccessors(UselSearch *s) {
  s->u32Successors = 0;
  const UsDpNode *col = s->apColumn[s->cur];
  for (TAMR_U32 i = 0; i < s->au32Count[s->cur]; ++i) {
    // The list stores bare unit indexes without a part, so successors in other parts must stay
    // out.
    if (col[i].u32Part != 0 || col[i].s32Successor < 0) continue;
    const TAMR_U32 u = (TAMR_U32)col[i].s32Successor;
    TAMR_U32 at = s->u32Successors;
    while (at > 0 && s->pu32Successors[at - 1] > u) --at;
    // Two candidates may share a successor; keeping it once leaves the list strictly ascending for
    // the binary search in hlp_IsSuccessor.
    if (at > 0 && s->pu32Successors[at - 1] == u) continue;
    tts_kx_cstdlib_memmove(&s->pu32Successors[at + 1], &s->pu32Successors[at],
                           (size_t)(s->u32Successors - at) * sizeof(TAMR_U32));
    s->pu32Successors[at] = u;
    ++s->u32Successors;
  }
}

// Finds the first entry not below the unit and compares it. An empty list gives false.
bool hlp_IsSuccessor(const UselSearch *s, TAMR_U32 unit) {
  TAMR_U32 lo = 0, hi = s->u32Successors;
  while (lo < hi) {
    const TAMR_U32 mid = (lo + hi) / 2;
    if (s->pu32Successors[mid] < unit) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < s->u32Successors && s->pu32Successors[lo] == unit;
}

// Walks the whole column, so hlp_NonSuccessorCost asks it only after the quick search in the
// sorted list has failed.
bool hlp_IsExtraSuccessor(const UselSearch *s, TAMR_U32 unit) {
  const UsDpNode *col = s->apColumn[s->cur];
  for (TAMR_U32 i = 0; i < s->au32Count[s->cur]; ++i)
    if (col[i].u32Part == 0 && tts_kx_uselect_IsNextUnit(col[i].pXtnu, unit) != 0) return true;
  return false;
}

// A direct successor of a current candidate costs nothing, an extra successor a percentage and any
// other unit the full amount: with vb[30] = 400 and vb[34] = 25 these are 0, 100 and 400. It needs
// the list hlp_CollectSuccessors builds for the same column.
TAMR_U32 hlp_NonSuccessorCost(const UselSearch *s, TAMR_U32 unit) {
  const TAMR_S32 *vb = hlp_Voice(s)->VBPARAM;
  if (vb[30] == 0) return 0;
  const TAMR_U32 full = (TAMR_U32)vb[30];
  // With no candidates in the column every unit pays the same, so the ranking does not change.
  if (s->au32Count[s->cur] == 0) return full;
  if (hlp_IsSuccessor(s, unit)) return 0;
  // From 100 percent on, the walk through the extra successors would save nothing and is skipped.
  if (vb[34] <= 99 && hlp_IsExtraSuccessor(s, unit)) return (TAMR_U32)((uint64_t)(TAMR_U32)vb[34] * full / 100);
  return full;
}

bool hlp_KeyEqual(const uint8_t *sylc, const UsTargetContext &c) {
  return sylc != nullptr && tts_kx_cstdlib_memcmp(sylc, c.au8SylKey, 5) == 0;
}

// Context distance of two phone indexes in the matrix of a half and
// context of the matrix set of phone index `set`.
TAMR_U32 hlp_SylDistance(const UselVoice *v, uint8_t set, TAMR_U32 half, TAMR_U32 which, uint8_t a, uint8_t b) {
  if (a == b) return 0;
  // The voice either shares matrix set 0 among all phones or has one per phone index. A pair
  // without a matrix entry counts as distance 100, an equal pair as 0.
  const TAMR_U32 index = v->VBPARAM[16] == 1 ? 0 : set;
  TAMR_U16 d = 0;
  if (v->pCtx != nullptr && index < v->u32CtxCount &&
      tts_kx_uselect_ContextDistance(&v->pCtx[index].m[half][which], a, b, &d))
    return d;
  return 100;
}

// Which pre-filter is on for the target (0 none) and whether the syllable
// key rule is strict.
TAMR_S32 hlp_PreFilter(UselSearch *s, const uint8_t *tri, TAMR_U32 first, TAMR_U32 count) {
  // A filter is switched on only if more units pass it than the list can hold, so filtering cannot
  // leave places empty: with a capacity of 50, 50 matches leave it off and 51 turn it on. Counting
  // stops as soon as the answer is known.
  const UselVoice *v = hlp_Voice(s);
  const UselVoicePart *part = hlp_Part(s, 0);
  const TAMR_S32 mode = v->VBPARAM[14];
  const TAMR_U32 cap = s->u32Capacity;
  const UsTargetContext &c = s->ctx;
  const bool left = c.u32Half == USEL_HALF_LEFT;
  const auto unitAt = [&](TAMR_U32 i) { return tri != nullptr ? tts_kx_uselect_U32(tri, i) : first + i; };
  if (mode == 1) {
    if (v->VBPARAM[15] == 1 && !c.sylKey) return 0;
    uint8_t want = 0;
    const UselPreselFeat *f = hlp_Feat(s, left ? 1 : 2, &want);
    if (f == nullptr) return 0;
    TAMR_U32 n = 0;
    for (TAMR_U32 i = 0; i < count && n <= cap; ++i) {
      const TAMR_U32 u = unitAt(i);
      if (!tts_kx_uselect_Excluded(s, 0, u) && hlp_Raw(part, u, f) == want) ++n;
    }
    return n > cap ? 1 : 0;
  }
  if ((mode != 2 && mode != 3) || !c.sylKey) return 0;
  uint8_t t11 = 0, t14 = 0, t10 = 0;
  const UselPreselFeat *f11 = hlp_Feat(s, 11, &t11), *f14 = hlp_Feat(s, 14, &t14), *f10 = hlp_Feat(s, 10, &t10);
  if (f11 == nullptr || f10 == nullptr || (mode == 3 && f14 == nullptr)) return 0;
  // For these type 10 values no keys are counted, so the key rule stays lenient.
  const bool countKeys = !((left && t10 == 1) || (!left && t10 == 3));
  TAMR_U32 n = 0, keys = 0;
  // Goes on until both questions are settled: whether enough units pass, and whether more than
  // half the capacity shares the syllable key.
  for (TAMR_U32 i = 0; i < count && (n <= cap || keys <= cap / 2); ++i) {
    const TAMR_U32 u = unitAt(i);
    if (tts_kx_uselect_Excluded(s, 0, u)) continue;
    if (hlp_Value(part, u, f11) != t11 || (mode == 3 && hlp_Value(part, u, f14) != t14)) continue;
    ++n;
    if (countKeys && hlp_KeyEqual(tts_kx_uselect_UnitSyllable(part, u), c)) ++keys;
  }
  // With a capacity of 50, 26 units sharing the key make the rule strict, and the flat search with
  // vb[15] == 2 then drops units without it. This is set even when the filter itself stays off.
  s->keyStrict = keys > cap / 2;
  return n > cap ? mode : 0;
}

// Applies to one unit the test hlp_PreFilter counted with, so the two must stay alike. A feature
// the voice lacks lets the unit pass.
bool hlp_PassesFilter(const UselSearch *s, TAMR_S32 mode, TAMR_U32 unit) {
  if (mode == 0) return true;
  const UselVoicePart *part = hlp_Part(s, 0);
  const bool left = s->ctx.u32Half == USEL_HALF_LEFT;
  uint8_t want = 0;
  if (mode == 1) {
    const UselPreselFeat *f = hlp_Feat(s, left ? 1 : 2, &want);
    return f == nullptr || hlp_Raw(part, unit, f) == want;
  }
  const UselPreselFeat *f11 = hlp_Feat(s, 11, &want);
  if (f11 != nullptr && hlp_Value(part, unit, f11) != want) return false;
  if (mode == 3) {
    const UselPreselFeat *f14 = hlp_Feat(s, 14, &want);
    if (f14 != nullptr && hlp_Value(part, unit, f14) != want) return false;
  }
  return true;
}

// Histogram and beam pruning of the finished list.
void hlp_Prune(UselSearch *s) {
  // Needs the sorted list: the head must be the cheapest node, or the bin subtraction would wrap.
  const TAMR_S32 *vb = hlp_Voice(s)->VBPARAM;
  if (vb[17] == -1 || s->u32Ranked == 0) return;
  UsRanked *list = s->pRanked;
  const TAMR_U32 head = list[0].u32Cost;
  TAMR_U32 limit = s->u32Beam;
  // The bins are 2500 wide. Each unit held uses up vb[18] of the allowance vb[17], and the first
  // bin whose upper edge exceeds the rest sets the limit. With 20000 and 100, and 120, 150 and 160
  // units held after three bins, the rest is 8000, 5000 and 4000; only 4000 lies below its edge of
  // 7500, so the limit is head + 7500.
  if (vb[18] != -1) {
    TAMR_U32 bins[40] = {0};
    for (TAMR_U32 i = 0; i < s->u32Ranked; ++i) {
      const TAMR_U32 b = (list[i].u32Cost - head) / 2500;
      ++bins[b > 39 ? 39 : b];
    }
    TAMR_U32 held = 0;
    for (TAMR_U32 k = 0; k < 40; ++k) {
      held += bins[k];
      const int64_t left = (int64_t)vb[17] - (int64_t)vb[18] * held;
      if (left >= 0 && left <= 0xFFFFFFFFll && left < 2500ll * (k + 1)) {
        // The last bin is open-ended and has no upper edge to cut at, so stopping there keeps the
        // beam.
        if (k < 39) limit = hlp_Sat((uint64_t)head + 2500ull * (k + 1));
        break;
      }
    }
  }
  // Units costing exactly the limit stay, and the head stays in any case.
  s->u32Beam = limit;
  while (s->u32Ranked > 1 && list[s->u32Ranked - 1].u32Cost > limit) --s->u32Ranked;
}

}  // namespace

// Looks up the tag feature on each call; loops over many units fetch it once and call hlp_Excluded
// directly.
bool tts_kx_uselect_Excluded(const UselSearch *s, TAMR_U32 part, TAMR_U32 unit) {
  return hlp_Excluded(s, hlp_Feat(s, 11, nullptr), part, unit);
}

// Binary search for the key of left context, phone and right context. It tries the full context
// first, then only the context on the half's own side, then none. The result points to count unit
// indexes of four bytes each within the cache; null means no entry matched and the caller must use
// another source.
const uint8_t *tts_kx_uselect_GetOffsetAndCountInCache3Table(const UselVoice *voice, const UselVoicePart *part,
                                                             uint8_t phone, TAMR_U32 half, uint8_t left,
                                                             uint8_t right, TAMR_U32 *count) {
  *count = 0;
  if (voice == nullptr || part == nullptr || half > 1) return nullptr;
  const UselTriCache *t = &part->aTri[half];
  if (t->u32KeyCount == 0 || phone < voice->minPhone || phone > voice->maxPhone) return nullptr;
  const TAMR_U32 span = voice->phoneSpan;
  const auto side = [voice, span](uint8_t c) -> TAMR_U32 {
    // The index span, one past the last phone, stands for "any context". It is used for 0 and for
    // phones outside the voice's range.
    return c == 0 || c < voice->minPhone || c > voice->maxPhone ? span : (TAMR_U32)(c - voice->minPhone);
  };
  const uint8_t tries[3][2] = {{left, right}, {half == USEL_HALF_LEFT ? left : (uint8_t)0,
                                               half == USEL_HALF_LEFT ? (uint8_t)0 : right},
                               {0, 0}};
  for (const auto &tr : tries) {
    // Both contexts have span + 1 possible values, hence the factor. With minPhone 1 and span 40,
    // left 3, phone 5 and no right context give (2 × 41 + 4) × 41 + 40 = 3566.
    const uint64_t key64 = ((uint64_t)side(tr[0]) * (span + 1) + (phone - voice->minPhone)) * (span + 1) + side(tr[1]);
    // The table holds 32-bit keys, so a larger one cannot be in it, and cutting it down could hit
    // a wrong entry.
    if (key64 > 0xFFFFFFFFu) continue;
    const TAMR_U32 key = (TAMR_U32)key64;
    TAMR_U32 lo = 0, hi = t->u32KeyCount;
    while (lo < hi) {
      const TAMR_U32 mid = (lo + hi) / 2;
      if (tts_kx_uselect_U32(t->pHain, mid) < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo >= t->u32KeyCount || tts_kx_uselect_U32(t->pHain, lo) != key) continue;
    const TAMR_U32 from = tts_kx_uselect_U32(t->pOfct, lo);
    // An entry ends where the next begins; the last one ends with the table.
    const TAMR_U32 to = lo + 1 < t->u32KeyCount ? tts_kx_uselect_U32(t->pOfct, lo + 1) : t->u32TablCount;
    *count = to - from;  // checked at load: ascending, within TABL
    return t->pTabl + (size_t)from * 4;
  }
  return nullptr;
}

// Picks the source list, settles a forced unit, scores the units into the heap, then sorts, prunes
// and appends the syllable extras. The result is the number of nodes in pRanked, 0 if there is no
// candidate.
TAMR_U32 tts_kx_uselect_FlatSearch(UselSearch *s) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 *vb = v->VBPARAM;
  const UselVoicePart *base = hlp_Part(s, 0);
  UsTargetContext &c = s->ctx;
  const TAMR_U32 n = s->u32N < s->u32MemN ? s->u32N : s->u32MemN;
  // With syllable rules on, places are set aside for the extras appended at the end: for n = 100
  // and 20 extras the heap gets 80.
  s->u32Capacity = vb[15] != 0 ? (n > USEL_SYL_EXTRAS ? n - USEL_SYL_EXTRAS : 1) : n;
  if (s->u32Capacity == 0) return s->u32Ranked = 0;
  s->u32Ranked = 0;
  s->u32RankedOrder = 0;
  s->u32Extras = 0;
  s->u32Beam = USEL_COST_NONE;
  s->keyStrict = false;
  const uint8_t phone = s->target.u8Phone;
  const bool pause = phone == '#';
  const bool left = c.u32Half == USEL_HALF_LEFT;

  // The source list: a triphone-cache entry, else the (phone, half) block.
  const uint8_t *tri = nullptr;
  TAMR_U32 count = 0, first = 0;
  if (vb[8] == 1 && s->useTriCache) {
    if (c.u8Voiced != 0) {
      uint8_t t7 = 0, t11 = 0;
      const bool has7 = hlp_Feat(s, 7, &t7) != nullptr, has11 = hlp_Feat(s, 11, &t11) != nullptr;
      const bool drop = (has7 && ((t7 == 1 && vb[9] == 1) || (t7 == 2 && vb[10] == 1) || (t7 == 3 && vb[11] == 1))) ||
                        (vb[12] == 1 && has11 && t11 == 1);
      // Clears the context on the side away from this half, so the lookup uses the key with "any
      // context" there. c refers to the search's own context, so the change outlasts this call.
      if (drop) (left ? c.u8RightCtx : c.u8LeftCtx) = 0;
    }
    tri = tts_kx_uselect_GetOffsetAndCountInCache3Table(v, base, phone, c.u32Half, c.u8LeftCtx, c.u8RightCtx, &count);
  }
  if (tri == nullptr && !tts_kx_uselect_GetBlock(base, (TAMR_U32)(phone - v->minPhone) * 2 + c.u32Half, &first, &count))
    count = 0;

  TAMR_U32 fPart = 0, fUnit = 0;
  bool preferred = false;
  const bool forced = hlp_Forced(s, &fPart, &fUnit, &preferred);
  // Runs before any unit is scored, because besides the filter mode it decides keyStrict, which
  // otherwise stays false.
  const TAMR_S32 filter = !pause && !forced ? hlp_PreFilter(s, tri, first, count) : 0;

  if (forced && !tts_kx_uselect_Excluded(s, fPart, fUnit)) {
    const UselVoicePart *part = hlp_Part(s, fPart);
    const TAMR_U32 cost = tts_kx_uselect_TargetCost(s, tts_kx_uselect_UnitFeatures(part, fUnit), part->u32SymbRowSize,
                                                    USEL_COST_NONE);
    // The forced unit is scored without a limit and carries no reuse or successor surcharge.
    hlp_InsertFlat(s, hlp_Node((TAMR_S32)fUnit, fPart, cost, 0));
    // A truly forced unit is the whole result. A preferred one stays in the heap and competes with
    // the units scored below.
    if (!preferred) {
      hlp_SortFlat(s);
      return s->u32Ranked;
    }
  } else if (forced && !preferred) {
    // A forced unit that is excluded leaves the target without candidates; a merely preferred one
    // is ignored and the normal search goes on.
    return 0;
  }

  if (vb[30] != 0) hlp_CollectSuccessors(s);
  uint8_t t10 = 0;
  hlp_Feat(s, 10, &t10);
  const bool sylKey = c.sylKey;
  const UselPreselFeat *tag = hlp_Feat(s, 11, nullptr);
  // Without syllable rules or a pre-filter a unit needs only its feature
  // row: the loop below reads it directly (the units of blocks and cache
  // entries lie within the part; checked at load).
  const uint8_t *symb = base->pSymb;
  const TAMR_U32 rowSize = base->u32SymbRowSize;
  if (vb[15] == 0 && filter == 0 && symb != nullptr && tts_kx_uselect_MemoCostServes(s, rowSize)) {
    const uint8_t *unitMask = s->pu8Mask;
    const TAMR_U32 units = base->u32UnitCount;
    const bool tagged = tag != nullptr && tag->u8Column < rowSize;
    const TAMR_U32 tagColumn = tagged ? tag->u8Column : 0;
    // The preferred unit is already in the heap, and scoring it again would list it twice.
    const bool skip = forced && fPart == 0;
    const bool noReuse = s->ctx.pNoReuse != nullptr;
    const bool successors = vb[30] != 0;
    // The limit of a unit's cost: the beam and, once the list is full, its
    // dearest node; it changes only when a unit is taken.
    TAMR_U32 limit = USEL_COST_NONE;
    bool bounded = false;
    const auto newLimit = [s, &limit, &bounded] {
      const TAMR_U32 worst = s->u32Ranked > 0 && s->u32Ranked >= s->u32Capacity ? hlp_WorstFlat(s) : USEL_COST_NONE;
      limit = s->u32Beam < worst ? s->u32Beam : worst;
      // Without a limit the tests below must not run: a saturated cost equals USEL_COST_NONE and
      // would be thrown out although places are free.
      bounded = limit != USEL_COST_NONE;
    };
    newLimit();
    for (TAMR_U32 i = 0; i < count; ++i) {
      const TAMR_U32 u = tri != nullptr ? tts_kx_uselect_U32(tri, i) : first + i;
      if (u >= units || (unitMask != nullptr && unitMask[u] == 0xFF)) continue;
      const uint8_t *row = symb + (size_t)u * rowSize;
      if ((tagged && row[tagColumn] == 255) || (skip && u == fUnit)) continue;
      TAMR_U32 cost = tts_kx_uselect_MemoTargetCost(s, row, limit);
      // Surcharges only add to a cost, so a unit already at the limit can be dropped before they
      // are worked out.
      if (bounded && cost >= limit) continue;
      if (noReuse) {
        cost = hlp_Sat((uint64_t)cost + hlp_NoReuse(s, 0, u));
        if (bounded && cost >= limit) continue;
      }
      // No test follows this last surcharge: a full heap turns the node down itself, and hlp_Prune
      // later cuts what lies past its limit.
      if (successors) cost = hlp_Sat((uint64_t)cost + hlp_NonSuccessorCost(s, u));
      if (hlp_InsertFlat(s, hlp_Node((TAMR_S32)u, 0, cost, 0))) newLimit();
    }
    // Everything has been scored, so the general loop below has nothing left to do.
    count = 0;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_U32 u = tri != nullptr ? tts_kx_uselect_U32(tri, i) : first + i;
    if (hlp_Excluded(s, tag, 0, u)) continue;
    if (forced && fPart == 0 && fUnit == u) continue;
    bool sylCandidate = false;
    TAMR_U32 cost = 0;
    TAMR_S32 sylDist = 0;
    const uint8_t *sylc = tts_kx_uselect_UnitSyllable(base, u);
    if (vb[15] == 1 && sylKey && !pause && sylc != nullptr && hlp_KeyEqual(sylc, c)) {
      const uint8_t u1 = tts_kx_uselect_PhoneIndex(v, sylc[5]), u2 = tts_kx_uselect_PhoneIndex(v, sylc[6]);
      if (u1 != USEL_NO_PHONE && u2 != USEL_NO_PHONE) {
        // The distance adds how far the unit's two stored neighbour phones lie from those of the
        // target, 0 if both are equal.
        sylDist = (TAMR_S32)(hlp_SylDistance(v, c.au8SylPhones[2], USEL_HALF_LEFT, USEL_CTX_L, c.au8SylPhones[0], u1) +
                             hlp_SylDistance(v, c.au8SylPhones[3], USEL_HALF_RIGHT, USEL_CTX_R, c.au8SylPhones[1], u2));
        // A unit counts as a match within 99 of the best distance seen so far: with a best of 150,
        // 249 matches and 250 does not. The best may still fall, so the extras are checked again
        // at the end.
        sylCandidate = sylDist <= c.s32BestSylDist + 99;
        if (sylDist < c.s32BestSylDist) c.s32BestSylDist = sylDist;
      }
    }
    // Stands after the syllable distance, so a unit dropped here has already counted towards the
    // best distance.
    if (filter != 0 && !pause && !hlp_PassesFilter(s, filter, u)) continue;
    // In this mode a unit with the target's key is a match. Others are dropped under the strict
    // rule, or else start with the extra cost vb[35], which is waived for the type 10 values for
    // which hlp_PreFilter counts no keys.
    if (vb[15] == 2 && sylKey) {
      if (!pause && hlp_KeyEqual(sylc, c)) {
        sylCandidate = true;
      } else if (s->keyStrict) {
        continue;
      } else {
        cost = (left && t10 == 1) || (!left && t10 == 3) ? 0 : (TAMR_U32)vb[35];
      }
    }
    const TAMR_U32 worst = s->u32Ranked > 0 && s->u32Ranked >= s->u32Capacity ? hlp_WorstFlat(s) : USEL_COST_NONE;
    // A syllable match is scored in full, however dear, because it may still enter the extras when
    // the heap has no place for it.
    const TAMR_U32 limit = sylCandidate ? USEL_COST_NONE : (s->u32Beam < worst ? s->u32Beam : worst);
    const uint8_t *row = tts_kx_uselect_UnitFeatures(base, u);
    // Only the beam or a full list skips a unit: without either, a unit
    // whose cost saturates still fills a free place.
    const bool bounded = limit != USEL_COST_NONE;
    cost = hlp_Sat((uint64_t)cost + tts_kx_uselect_TargetCost(s, row, base->u32SymbRowSize, limit));
    if (bounded && cost >= limit) continue;
    cost = hlp_Sat((uint64_t)cost + hlp_NoReuse(s, 0, u));
    if (bounded && cost >= limit) continue;
    cost = hlp_Sat((uint64_t)cost + hlp_NonSuccessorCost(s, u));
    UsRanked node = hlp_Node((TAMR_S32)u, 0, cost, 0);
    node.s32SylDist = sylDist;
    node.u8SylMatch = sylCandidate ? 1 : 0;
    hlp_InsertFlat(s, node);
    // Does not depend on whether the heap took the node.
    if (vb[15] != 0 && sylCandidate) hlp_InsertExtra(s, node);
  }

  // Pruning reads the list in ascending order of cost, so the sort has to come first.
  hlp_SortFlat(s);
  hlp_Prune(s);
  if (vb[15] != 0) {
    const TAMR_S32 bound = c.s32BestSylDist + 99;
    // The extras go behind the pruned list in order of distance, so pRanked as a whole is no
    // longer sorted by cost. A unit may stand in it twice, the second time marked u8SylExtra.
    for (TAMR_U32 k = 0; k < s->u32Extras && s->u32Ranked <= s->u32MemN; ++k) {
      // The extras are sorted by distance, so the first one past the final bound ends the loop.
      if (s->aExtras[k].s32SylDist > bound) break;
      UsRanked x = s->aExtras[k];
      x.u8SylExtra = 1;
      s->pRanked[s->u32Ranked++] = x;
    }
  }
  return s->u32Ranked;
}

// Finds the block of units for a phone in one neighbouring context. With minPhone 1 and span 40,
// phone 5 and context 3 give 4 × 41 + 2 = 166 for the left half; the right half adds 42 × 40 and
// gives 1846. A phone outside the voice's range yields false and an empty range.
bool tts_kx_presearch_GetIdRange(const UselSearch *s, uint8_t context, TAMR_U32 *first, TAMR_U32 *count) {
  const UselVoice *v = hlp_Voice(s);
  *first = *count = 0;
  const uint8_t phone = s->target.u8Phone;
  if (context < v->minPhone || context > v->maxPhone || phone < v->minPhone || phone > v->maxPhone) return false;
  const TAMR_U32 span = v->phoneSpan;
  TAMR_U32 index = (TAMR_U32)(phone - v->minPhone) * (span + 1) + (TAMR_U32)(context - v->minPhone);
  if (s->ctx.u32Half == USEL_HALF_RIGHT) index += (span + 2) * span;
  return tts_kx_uselect_GetBlock(hlp_Part(s, 0), index, first, count);
}

// USEL_COST_NONE means the unit does not exist or is excluded. Any other result must still be
// compared with u32Accept, since the target cost is worked out with that value as its limit.
TAMR_U32 tts_kx_presearch_CalculateUnitCost(UselSearch *s, TAMR_U32 part, TAMR_S32 unit, uint8_t *pitch) {
  if (pitch != nullptr) *pitch = USEL_NO_PITCH;
  if (part >= s->voices->u32Parts || unit < 0) return USEL_COST_NONE;
  const UselVoicePart *p = hlp_Part(s, part);
  if ((TAMR_U32)unit >= p->u32UnitCount || tts_kx_uselect_Excluded(s, part, (TAMR_U32)unit)) return USEL_COST_NONE;
  TAMR_U32 cost =
      tts_kx_uselect_TargetCost(s, tts_kx_uselect_UnitFeatures(p, (TAMR_U32)unit), p->u32SymbRowSize, s->u32Accept);
  const UselPreselFeat *f5 = hlp_Feat(s, 5, nullptr);
  if (pitch != nullptr && f5 != nullptr) *pitch = (uint8_t)hlp_Value(p, (TAMR_U32)unit, f5);
  // A unit already at the limit is rejected by the callers anyway, so its reuse surcharge is not
  // looked up.
  if (cost < s->u32Accept) cost = hlp_Sat((uint64_t)cost + hlp_NoReuse(s, part, (TAMR_U32)unit));
  return cost;
}

namespace {

// Scores the units of block (phone, context, half) and keeps the cheap ones;
// `skip` (a base-voice unit already scored as the preferred unit, or -1)
// is passed over.
void hlp_ScoreContext(UselSearch *s, uint8_t context, uint8_t level, TAMR_U32 pass, TAMR_S32 skip) {
  TAMR_U32 first = 0, count = 0;
  if (!tts_kx_presearch_GetIdRange(s, context, &first, &count)) return;
  for (TAMR_U32 i = 0; i < count; ++i) {
    if ((TAMR_S32)(first + i) == skip) continue;
    const TAMR_U32 cost = tts_kx_presearch_CalculateUnitCost(s, 0, (TAMR_S32)(first + i), nullptr);
    // u32Accept can fall with every unit kept, so it has to be read afresh for each one.
    if (cost < s->u32Accept) hlp_Retain(s, hlp_Node((TAMR_S32)(first + i), 0, cost, level), pass);
  }
}

// The phones of the back-off entry that starts with `reference`.
const char *hlp_Backoff(const UselStringTable &t, uint8_t reference) {
  // The result points into the table's own string, past the reference phone: entry "abc" gives
  // "bc" for reference 'a'. Without an entry it is an empty string, so callers can loop over it
  // without a null test.
  if (reference == 0 || t.ppszEntries == nullptr) return "";
  for (TAMR_U32 i = 0; i < t.u32Count; ++i)
    if ((uint8_t)t.ppszEntries[i][0] == reference) return t.ppszEntries[i] + 1;
  return "";
}

// Part and unit are compared together, because local indexes repeat from part to part.
bool hlp_InRanked(const UselSearch *s, TAMR_U32 part, TAMR_S32 unit) {
  for (TAMR_U32 i = 0; i < s->u32Ranked; ++i)
    if (s->pRanked[i].u32Part == part && s->pRanked[i].s32Unit == unit) return true;
  return false;
}

bool hlp_InColumn(const UselSearch *s, TAMR_U32 column, TAMR_U32 part, TAMR_S32 unit) {
  for (TAMR_U32 i = 0; i < s->au32Count[column]; ++i)
    if (s->apColumn[column][i].u32Part == part && s->apColumn[column][i].s32Unit == unit) return true;
  return false;
}

}  // namespace

// Units are carried over only when half of N is filled with units of level 0. The carry pass looks
// at the list just built, the append pass at the current column.
bool tts_kx_presearch_IsCarryingRequired(const UselSearch *s, TAMR_U32 pass) {
  const TAMR_U32 half = s->u32N / 2;
  if (pass == USEL_PASS_APPEND) {
    if (s->au32Count[s->cur] != half) return false;
    for (TAMR_U32 i = 0; i < half; ++i)
      if (s->apColumn[s->cur][i].u8Level != 0) return false;
    return true;
  }
  if (pass != USEL_PASS_CARRY || s->u32Ranked != half) return false;
  for (TAMR_U32 i = 0; i < half; ++i)
    if (s->pRanked[i].u8Level != 0) return false;
  return true;
}

// The carried unit belongs to the same part as the entry it comes from. The carry pass takes the
// successor stored in the entry; the append pass looks the unit up in the part's pPreu table. A
// negative result means there is none.
TAMR_S32 tts_kx_presearch_GetCarryCandidate(const UselSearch *s, const UsDpNode *entry, TAMR_U32 pass) {
  if (pass == USEL_PASS_CARRY) return entry->s32Successor;
  const UselVoicePart *p = hlp_Part(s, entry->u32Part);
  if (p->pPreu == nullptr || entry->s32Unit < 0 || (TAMR_U32)entry->s32Unit >= p->u32UnitCount) return -1;
  return tts_kx_uselect_S32(p->pPreu, (TAMR_U32)entry->s32Unit);
}

// Fills the list from contexts ever further from the reference phone, then adds units carried over
// from a neighbouring column if tts_kx_presearch_IsCarryingRequired agrees. The list is sorted by
// cost throughout, as hlp_Retain inserts each unit in its place.
TAMR_U32 tts_kx_uselect_CascadingFlatSearch(UselSearch *s, TAMR_U32 pass) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 *vb = v->VBPARAM;
  const TAMR_U32 n = s->u32N < s->u32MemN ? s->u32N : s->u32MemN;
  const bool both = vb[46] != 0 && vb[47] != 0;
  // With both parameters set, the context search may fill only half the list and leaves the rest
  // for carried units.
  TAMR_U32 cap = both ? n / 2 : n;
  if (cap == 0) cap = 1;
  s->u32Ranked = 0;
  s->u32Extras = 0;
  s->u32Accept = USEL_COST_NONE;
  s->u32Beam = USEL_COST_NONE;
  // The append pass may add only as many units as the current column leaves room for.
  s->u32Capacity = pass == USEL_PASS_APPEND ? n - s->au32Count[s->cur] : cap;

  TAMR_U32 fPart = 0, fUnit = 0;
  bool preferred = false;
  const bool forced = hlp_Forced(s, &fPart, &fUnit, &preferred);
  if (forced && !preferred) {
    // The forced unit is dealt with in the other passes, so there is nothing to append.
    if (pass == USEL_PASS_APPEND) return 0;
    const TAMR_U32 cost = tts_kx_presearch_CalculateUnitCost(s, fPart, (TAMR_S32)fUnit, nullptr);
    if (cost != USEL_COST_NONE) hlp_Retain(s, hlp_Node((TAMR_S32)fUnit, fPart, cost, 0), pass);
    return s->u32Ranked;
  }
  if (forced && pass != USEL_PASS_APPEND) {
    // The preferred unit is scored first and as level 0; the block loops then skip it, so it is
    // not listed twice.
    const TAMR_U32 cost = tts_kx_presearch_CalculateUnitCost(s, fPart, (TAMR_S32)fUnit, nullptr);
    if (cost < s->u32Accept) hlp_Retain(s, hlp_Node((TAMR_S32)fUnit, fPart, cost, 0), pass);
  }

  const TAMR_S32 skip = forced && fPart == 0 ? (TAMR_S32)fUnit : -1;
  if (pass != USEL_PASS_APPEND) {
    // One bit per phone, so a context is scored once, at the first level that names it: phone 97
    // is bit 1 of byte 12.
    uint8_t used[32] = {0};
    const bool right = s->ctx.u32Half == USEL_HALF_RIGHT;
    const uint8_t ref = s->ctx.u8RefPhone;
    // The list size is checked only between levels. A level once begun is scored to its end, so
    // its cheapest units win and not merely its first.
    for (uint8_t level = 0; level <= 3 && s->u32Ranked < cap; ++level) {
      const char *phones = "";
      char one[2] = {(char)ref, 0};
      if (level == 0) {
        phones = one;
      } else if (level == 1) {
        phones = hlp_Backoff(v->aBackoff[right ? USEL_BACKOFF_1BSR : USEL_BACKOFF_1BSL], ref);
      } else if (level == 2) {
        phones = hlp_Backoff(v->aBackoff[right ? USEL_BACKOFF_2BSR : USEL_BACKOFF_2BSL], ref);
      }
      if (level < 3) {
        for (const char *p = phones; *p != 0; ++p) {
          const uint8_t ph = (uint8_t)*p;
          if ((used[ph / 8] & (1u << (ph % 8))) != 0) continue;
          used[ph / 8] |= (uint8_t)(1u << (ph % 8));
          hlp_ScoreContext(s, ph, level, pass, skip);
        }
      } else {
        // The last level takes every context not yet used. The counter is wider than a byte, so
        // the loop also ends when maxPhone is 255.
        for (TAMR_U32 ph = v->minPhone; ph <= v->maxPhone && ph != 0; ++ph) {
          if ((used[ph / 8] & (1u << (ph % 8))) != 0) continue;
          used[ph / 8] |= (uint8_t)(1u << (ph % 8));
          hlp_ScoreContext(s, (uint8_t)ph, level, pass, skip);
        }
      }
    }
  }

  if (!tts_kx_presearch_IsCarryingRequired(s, pass)) return s->u32Ranked;
  // The carry pass draws on the current column, the append pass on the next one.
  const TAMR_U32 source = pass == USEL_PASS_CARRY ? s->cur : s->next;
  if (pass == USEL_PASS_CARRY) {
    s->u32Capacity = n;
    // The first half being full has lowered u32Accept to its last cost. It goes back to the beam
    // so that dearer carried units can fill the places just opened.
    s->u32Accept = vb[17] == -1 ? USEL_COST_NONE : s->u32Beam;
  } else {
    // Here the limit is the beam above the path cost of the current column's first node, as the
    // list itself is still empty.
    const TAMR_U32 head = s->au32Count[s->cur] > 0 ? s->apColumn[s->cur][0].u32PathCost : 0;
    s->u32Accept = vb[17] == -1 ? USEL_COST_NONE : hlp_Sat((uint64_t)(TAMR_U32)vb[17] + head);
  }
  for (TAMR_U32 i = 0; i < s->au32Count[source]; ++i) {
    const UsDpNode *entry = &s->apColumn[source][i];
    // Only units found in the reference context itself are worth following to their neighbour.
    if (entry->u8Level != 0) continue;
    const TAMR_S32 unit = tts_kx_presearch_GetCarryCandidate(s, entry, pass);
    if (unit < 0) continue;
    if (hlp_InRanked(s, entry->u32Part, unit)) continue;
    // The append pass adds to a column that already exists, so units standing there must be left
    // out as well.
    if (pass == USEL_PASS_APPEND && hlp_InColumn(s, s->cur, entry->u32Part, unit)) continue;
    const TAMR_U32 cost = tts_kx_presearch_CalculateUnitCost(s, entry->u32Part, unit, nullptr);
    // Carried units get a level of their own; once the list is full, hlp_Retain lets them replace
    // only nodes of that level.
    if (cost < s->u32Accept) hlp_Retain(s, hlp_Node(unit, entry->u32Part, cost, USEL_LEVEL_CARRIED), pass);
  }
  return s->u32Ranked;
}
