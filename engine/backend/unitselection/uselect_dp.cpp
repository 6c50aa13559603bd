// The dynamic programme of the unit search: per half-phone the target from
// its feature record, the candidates of the pre-search as column nodes,
// the best predecessor of every candidate, the DP tables that remember
// them, and the backtrace of a phrase. The state runs on from phrase to
// phrase of one input; all memory is sized before the search starts.
#include "backend/unitselection/uselect_search.h"
#include "platform/cstdlib.h"

namespace {

// Costs are summed in 64 bits and clamped here. 0xFFFFFFF0 + 0x20 becomes 0xFFFFFFFF, whereas a
// 32-bit sum would wrap to 0x10 and make the worst path look like the cheapest.
TAMR_U32 hlp_Sat(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)v; }

const UselVoice *hlp_Voice(const UselSearch *s) { return s->voices->pVoice; }

TAMR_ERROR hlp_NoMemory(const UselSearch *s) {
  tts_kx_log_OutPublic(s->log, &tts_kx_modInfoUselect, KX_USEL_MSG_LOAD, nullptr);
  return KX_USEL_ERR_NO_MEMORY;
}

TAMR_ERROR hlp_NoCandidate(const UselSearch *s, uint8_t phone) {
  tts_kx_log_OutPublic(s->log, &tts_kx_modInfoUselect, KX_USEL_MSG_NO_CANDIDATE, "%s%d", "phoneme", (int)phone);
  return KX_USEL_ERR_NO_UNIT;
}

// Setting the room back to 0 along with the pointers makes the next
// tts_kx_uselect_ResetUnitSelector allocate again instead of relying on tables that are gone.
void hlp_FreeDp(UselSearch *s) {
  tts_kx_heap_Free(s->heap, s->ps32DpIds);
  tts_kx_heap_Free(s->heap, s->pu8DpSlots);
  tts_kx_heap_Free(s->heap, s->pu8DpPitch);
  s->ps32DpIds = nullptr;
  s->pu8DpSlots = s->pu8DpPitch = nullptr;
  s->u32DpHalfPhones = 0;
}

uint8_t hlp_Phone(const UselSearch *s, TAMR_S32 p) { return s->pRecords[p].u8Phoneme; }
uint8_t hlp_Index(const UselSearch *s, TAMR_S32 p) { return tts_kx_uselect_PhoneIndex(hlp_Voice(s), hlp_Phone(s, p)); }
uint8_t hlp_Byte(const FeatVectorRecord &r, unsigned offset) { return FeatVectorByte(r, offset); }

// The record bytes a preselection type reads, by type (0: none).
uint8_t hlp_RecordOffset(TAMR_U32 type) {
  // Each range maps linearly: type 9 reads byte 15, type 15 reads byte 27, type 44 reads byte 43.
  // The caller handles types 1 to 6 and 26 to 29 itself before it comes here.
  if (type >= 7 && type <= 11) return (uint8_t)(13 + (type - 7));
  if (type == 12 || type == 19) return 18;
  if (type == 13 || type == 20) return 21;
  if (type >= 14 && type <= 16) return (uint8_t)(26 + (type - 14));
  if (type == 18) return 29;
  if (type >= 30 && type <= 41) return (uint8_t)type;
  if (type == 43 || type == 44) return (uint8_t)(42 + (type - 43));
  return 0;
}

// The biased target value v + b × |P - v| / 100 of a prosody-bias record,
// or false when the record's reference is not a unit of the base voice.
bool hlp_Biased(const UselSearch *s, const UselPreselFeat *f, TAMR_S32 reference, uint8_t mode, uint8_t percent,
                uint8_t p95, uint8_t *value) {
  // The reference is a unit number of part 0, so it is checked against that part's count and not
  // against the global ids of the whole voice list.
  const UselVoicePart *base = s->voices->ppParts[0];
  if (reference < 0 || (TAMR_U32)reference >= base->u32UnitCount) return false;
  const uint8_t *row = tts_kx_uselect_UnitFeatures(base, (TAMR_U32)reference);
  // The feature value is a bit field of one row byte: shift first, then mask. A missing row or a
  // column beyond the row counts as 0.
  const TAMR_S32 v = row != nullptr && f->u8Column < base->u32SymbRowSize ? (TAMR_S32)(((TAMR_U32)row[f->u8Column] >> (f->u8Shift & 7)) & f->u32Mask) : 0;
  // Mode 1 moves the value up, mode 3 leaves it, any other mode moves it down. With v = 40, p95 =
  // 60 and 50 percent the distance is 20, so the result is 50, 40 or 30. The distance is absolute,
  // so mode 1 raises v even when p95 lies below it.
  const TAMR_S32 b = mode == 1 ? percent : mode == 3 ? 0 : -(TAMR_S32)percent;
  const TAMR_S32 distance = p95 > v ? p95 - v : v - p95;
  *value = (uint8_t)(v + b * distance / 100);
  return true;
}

// The slots of a column by path cost, equal costs by slot (a column holds
// at most USEL_MAX_CANDIDATES nodes).
// (Cost and slot as one key: the insertion sort compares keys in place.)
void hlp_PathCostOrder(const UsDpNode *column, TAMR_U32 count, uint8_t *order) {
  uint64_t keys[USEL_MAX_CANDIDATES];
  if (count > USEL_MAX_CANDIDATES) count = USEL_MAX_CANDIDATES;
  for (TAMR_U32 i = 0; i < count; ++i) {
    // Cost 5 in slot 2 gives key 0x502: the cost decides, and the slot in the low byte breaks
    // ties, so the order is the same on every run. A slot has to fit in those 8 bits.
    const uint64_t key = (uint64_t)column[i].u32PathCost << 8 | i;
    TAMR_U32 at = i;
    for (; at > 0 && keys[at - 1] > key; --at) keys[at] = keys[at - 1];
    keys[at] = key;
  }
  // The low byte of a sorted key is the slot, so the cast drops the cost.
  for (TAMR_U32 i = 0; i < count; ++i) order[i] = (uint8_t)keys[i];
}

// The bits of a unit's byte that the distance of a feature depends on:
// (byte >> shift) & mask; the whole byte for the context and 8-bit kinds.
void hlp_DistanceKey(const UselPreselFeat *f, uint8_t *shift, uint8_t *mask) {
  // The mask is finally cut to the bits that remain after the shift: a 3-bit kind at shift 6 keeps
  // mask 3, not 7. tts_kx_uselect_ExtractFeatFromMsg sizes a feature's memo by this mask, so a
  // narrower mask means fewer cells.
  const TAMR_U32 sh = f->u8Shift & 7;
  TAMR_U32 m = 0xFF;
  switch (f->eDist) {
    case USEL_DIST_COMMON_2:
    case USEL_DIST_COMMON_EMULATEBUG203_2: m = 3; break;
    case USEL_DIST_COMMON_3:
    case USEL_DIST_COMMON_EMULATEBUG203_3: m = 7; break;
    case USEL_DIST_COMMON_4: m = 15; break;
    case USEL_DIST_UNITBIAS: m = 1; break;
    case USEL_DIST_PITCH_CART:
    case USEL_DIST_DUR_CART: m = f->u32Mask; break;
    default: *shift = 0; *mask = 0xFF; return;
  }
  *shift = (uint8_t)sh;
  *mask = (uint8_t)(m & (0xFFu >> sh));
}

}  // namespace

// The whole state is overwritten without releasing anything, so a search that already owns memory
// must go through tts_kx_uselect_SearchFree first. Columns and DP tables stay empty until
// SearchAlloc and ResetUnitSelector are called.
void tts_kx_uselect_SearchInit(UselSearch *s, KxHeap *heap, KxLog *log, const UselVoiceList *voices) {
  *s = UselSearch{};
  s->heap = heap;
  s->log = log;
  s->voices = voices;
  s->prev = 0;
  s->cur = 1;
  s->next = 2;
  s->ctx.s32BestSylDist = USEL_SYL_DIST_RESET;
}

// Heap, log and voices survive, so the same search can be allocated again. With u32MemN at 0,
// tts_kx_uselect_ProcessUnitSelector refuses to run until that has happened.
void tts_kx_uselect_SearchFree(UselSearch *s) {
  for (UsDpNode *&c : s->apColumn) {
    tts_kx_heap_Free(s->heap, c);
    c = nullptr;
  }
  tts_kx_heap_Free(s->heap, s->pRanked);
  tts_kx_heap_Free(s->heap, s->pu32Successors);
  s->pRanked = nullptr;
  s->pu32Successors = nullptr;
  s->au32Count[0] = s->au32Count[1] = s->au32Count[2] = 0;
  s->u32MemN = 0;
  s->u32Ranked = s->u32Successors = 0;
  hlp_FreeDp(s);
}

// The old memory goes before the argument is checked, so a rejected n also leaves the search
// empty. The DP tables are freed too because their row length is the candidate count, which may
// change here.
TAMR_ERROR tts_kx_uselect_SearchAlloc(UselSearch *s, TAMR_U32 n) {
  tts_kx_uselect_SearchFree(s);
  if (n == 0 || n > USEL_MAX_CANDIDATES) return KX_USEL_ERR_INVALID_ARG;
  for (UsDpNode *&c : s->apColumn) c = tts_kx_heap_New<UsDpNode>(s->heap, n);
  s->pRanked = tts_kx_heap_New<UsRanked>(s->heap, (size_t)n + 1);
  s->pu32Successors = tts_kx_heap_New<TAMR_U32>(s->heap, n);
  // A partial allocation is undone as a whole; callers see either a complete set of buffers or
  // none.
  if (s->apColumn[0] == nullptr || s->apColumn[1] == nullptr || s->apColumn[2] == nullptr || s->pRanked == nullptr ||
      s->pu32Successors == nullptr) {
    tts_kx_uselect_SearchFree(s);
    return hlp_NoMemory(s);
  }
  s->u32MemN = n;
  s->u32N = n;
  return 0;
}

// Grows the DP tables to hold the given number of half-phones, or releases them for 0. Tables that
// are large enough are kept with their contents, which lets a later phrase of the same input
// backtrace into rows written earlier. Growing discards the contents.
TAMR_ERROR tts_kx_uselect_ResetUnitSelector(UselSearch *s, TAMR_U32 halfPhones) {
  if (halfPhones == 0) {
    hlp_FreeDp(s);
    return 0;
  }
  if (halfPhones <= s->u32DpHalfPhones) return 0;
  if (s->u32MemN == 0) return KX_USEL_ERR_INVALID_ARG;
  // Rounds up to the next multiple of 64 and always beyond the request: 10 gives 64, and 64 gives
  // 128. Slightly longer inputs then reuse the same tables.
  const TAMR_U32 room = halfPhones / 64 * 64 + 64;
  hlp_FreeDp(s);
  const size_t cells = (size_t)room * s->u32MemN;
  s->ps32DpIds = tts_kx_heap_New<TAMR_S32>(s->heap, cells);
  s->pu8DpSlots = static_cast<uint8_t *>(tts_kx_heap_Alloc(s->heap, cells));
  // Two bytes per cell, the start pitch and the end pitch of the candidate.
  s->pu8DpPitch = static_cast<uint8_t *>(tts_kx_heap_Calloc(s->heap, cells, 2));
  if (s->ps32DpIds == nullptr || s->pu8DpSlots == nullptr || s->pu8DpPitch == nullptr) {
    hlp_FreeDp(s);
    return hlp_NoMemory(s);
  }
  // All-ones bytes read as id -1 and slot 255, so a cell that was never recorded cannot pass for a
  // real candidate or predecessor.
  tts_kx_cstdlib_memset(s->ps32DpIds, 0xFF, cells * sizeof(TAMR_S32));
  tts_kx_cstdlib_memset(s->pu8DpSlots, 0xFF, cells);
  s->u32DpHalfPhones = room;
  return 0;
}

// Half-phone e belongs to phoneme e / 2, with the left half even and the right half odd: e = 7 is
// the right half of phoneme 3. The caller must have set ctx.pBias for e already. Everything the
// target cost needs is left in s->target, s->ctx, s->aFeat and s->aActive for the flat search that
// follows.
void tts_kx_uselect_ExtractFeatFromMsg(UselSearch *s, TAMR_U32 e) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 *vb = v->VBPARAM;
  const TAMR_S32 p = (TAMR_S32)(e / 2), n = s->s32Phonemes;
  const TAMR_U32 half = e & 1;
  const FeatVectorRecord &r = s->pRecords[p];
  const uint8_t phone = r.u8Phoneme;
  const bool isPause = phone == '#';
  UsTargetContext &c = s->ctx;
  UsTarget &t = s->target;
  t.u8Phone = phone;
  t.cHalf = half == 0 ? 'l' : 'r';
  t.u8Zero = 0;
  const uint8_t pause = tts_kx_uselect_PhoneIndex(v, '#');
  c.u32HalfPhone = e;
  c.u32Half = half;
  c.u8PhoneIndex = tts_kx_uselect_PhoneIndex(v, phone);
  c.u8Pause = pause;
  // With vb[16] at 1 all phones share context set 0; otherwise each phone index has its own set. A
  // set outside the table leaves null pointers.
  const TAMR_U32 set = vb[16] == 1 ? 0 : c.u8PhoneIndex;
  for (unsigned k = 0; k < 4; ++k)
    c.apCtx[k] = v->pCtx != nullptr && set < v->u32CtxCount ? &v->pCtx[set].m[half][k] : nullptr;
  c.u8Voiced = v->VoicingType[c.u8PhoneIndex] == 'v' ? 1 : 0;

  const auto phoneAt = [s](TAMR_S32 q) { return hlp_Phone(s, q); };
  const auto indexAt = [s](TAMR_S32 q) { return hlp_Index(s, q); };
  const bool last = p == n - 1;
  for (TAMR_U32 o = 0; o < v->u32PreselCount && o < USEL_MAX_PRESEL; ++o) {
    const TAMR_U32 type = v->PreselFeats[o].u16Type;
    uint8_t value = 0;
    switch (type) {
      // The right half of a pause sees a pause on its left whatever phoneme came before, and case
      // 2 mirrors this for the left half. Types 1 to 4 deliver phone indices.
      case 1: value = p == 0 || (isPause && half == 1) ? pause : indexAt(p - 1); break;
      case 2: value = last || (isPause && half == 0) ? pause : indexAt(p + 1); break;
      // The second neighbour is not looked up across a pause: if the phoneme next door is '#', the
      // one behind it counts as a pause as well.
      case 3: value = p < 2 || (isPause && half == 1) || phoneAt(p - 1) == '#' ? pause : indexAt(p - 2); break;
      case 4: value = p + 1 >= n - 1 || (isPause && half == 0) || phoneAt(p + 1) == '#' ? pause : indexAt(p + 2); break;
      case 5: value = hlp_Byte(r, 22); break;
      case 6: value = isPause ? 0 : hlp_Byte(r, 24); break;
      // Types 26 to 29 deliver the phone symbols themselves, not indices. Only the ends of the
      // input are replaced by '#'; a pause in between does not hide what lies behind it.
      case 26: value = p == 0 ? '#' : phoneAt(p - 1); break;
      case 27: value = last ? '#' : phoneAt(p + 1); break;
      case 28: value = p < 2 ? '#' : phoneAt(p - 2); break;
      case 29: value = p + 1 >= n - 1 ? '#' : phoneAt(p + 2); break;
      default: {
        const uint8_t offset = hlp_RecordOffset(type);
        value = offset != 0 ? hlp_Byte(r, offset) : 0;
        break;
      }
    }
    t.au8Values[o] = value;
    UsFeatEntry &f = s->aFeat[o];
    f.s32Weight = r.as32PreselWeights[o];
    const uint8_t table = r.au8FuzzyTables[o];
    // Table numbers start at 1; 0 or a number above the count means that the feature has no fuzzy
    // table.
    f.pFuzzy = table >= 1 && table <= v->u32FuzzyCount && v->pFuzzyTables != nullptr ? &v->pFuzzyTables[table] : nullptr;
  }
  const int8_t o7 = v->as8PreselTypeMap[7];
  // Set for a vowel whose type 7 value is 3. It is needed before the next loop, where it can keep
  // a pitch feature of weight 0 active.
  c.u8PitchLimit = v->ConsonantVowel[c.u8PhoneIndex] == 'V' && o7 >= 0 && t.au8Values[o7] == 3 ? 1 : 0;
  const TAMR_U32 spreadPitch = hlp_Byte(r, 23), spreadDur = hlp_Byte(r, 25);
  // A spread of 0 would divide by zero: it counts as 1.
  c.u32PitchSpread2 = spreadPitch == 0 ? 1 : spreadPitch * spreadPitch;
  c.u32DurSpread2 = spreadDur == 0 ? 1 : spreadDur * spreadDur;
  const UselProsodyBiasRecord *bias = c.pBias;
  // A second pass, because the bias may replace both value and weight of the pitch and duration
  // features and the skip flag must see the final weight.
  for (TAMR_U32 o = 0; o < v->u32PreselCount && o < USEL_MAX_PRESEL; ++o) {
    const UselPreselFeat *pf = &v->PreselFeats[o];
    UsFeatEntry &f = s->aFeat[o];
    if (pf->u16Type == 5) {
      if (bias != nullptr && bias->u8PitchMode != 0 && bias->u8PitchPercent != 0 &&
          hlp_Biased(s, pf, bias->s32Reference, bias->u8PitchMode, bias->u8PitchPercent, s->u8P95Pitch,
                     &t.au8Values[o]))
        f.s32Weight = (TAMR_S32)s->u32PitchBiasWeight;
      // The scale applies to the record's weight and to the bias weight alike. The multiplication
      // is unsigned because signed overflow would be undefined.
      f.s32Weight = (TAMR_S32)((TAMR_U32)f.s32Weight * 1000u);
    } else if (pf->u16Type == 6) {
      if (!isPause && bias != nullptr && bias->u8DurationMode != 0 && bias->u8DurationPercent != 0 &&
          hlp_Biased(s, pf, bias->s32Reference, bias->u8DurationMode, bias->u8DurationPercent, s->u8P95Dur,
                     &t.au8Values[o]))
        f.s32Weight = (TAMR_S32)s->u32DurBiasWeight;
      f.s32Weight = (TAMR_S32)((TAMR_U32)f.s32Weight * 10u);
    }
    // A feature without a distance function adds nothing either.
    f.u8Skip = (f.s32Weight == 0 && !(pf->u16Type == 5 && vb[45] != 0 && c.u8PitchLimit != 0)) ||
                       tts_kx_uselect_DistFunction(pf->eDist) == nullptr
                   ? 1
                   : 0;
  }
  // The features that add to the target cost, each with room for its
  // remembered costs; those of the previous half-phone no longer hold.
  if (++s->u32TargetStamp == 0) s->u32TargetStamp = 1;
  s->u32Active = 0;
  TAMR_U32 cells = 0;
  // Compacts the features that count into aActive, so the loop over units need not test skip
  // flags. Ordinals tie each entry back to aFeat and to the target values.
  for (TAMR_U32 o = 0; o < v->u32PreselCount && o < USEL_MAX_PRESEL; ++o) {
    if (s->aFeat[o].u8Skip != 0) continue;
    const UselPreselFeat *pf = &v->PreselFeats[o];
    UsActiveFeat &a = s->aActive[s->u32Active++];
    a.u8Ordinal = (uint8_t)o;
    a.u8Column = pf->u8Column;
    hlp_DistanceKey(pf, &a.u8Shift, &a.u8Mask);
    a.u16Memo = USEL_MEMO_NONE;
    // A feature takes one cell for each value its masked byte can have: mask 7 needs 8 cells, mask
    // 0xFF needs 256. Room is handed out in ordinal order, and a feature that no longer fits is
    // marked USEL_MEMO_NONE.
    if (cells + a.u8Mask + 1u <= USEL_MEMO_CELLS) {
      a.u16Memo = (TAMR_U16)cells;
      cells += a.u8Mask + 1u;
    }
  }
  // Only the cells just handed out are cleared, which keeps the reset short for each half-phone.
  tts_kx_cstdlib_memset(s->au32Memo, 0xFF, (size_t)cells * sizeof s->au32Memo[0]);
  s->u32MemoCells = cells;
  // The heaviest features first: a unit's sum reaches the limit sooner.
  for (TAMR_U32 k = 1; k < s->u32Active; ++k) {
    const UsActiveFeat a = s->aActive[k];
    const TAMR_U32 w = (TAMR_U32)s->aFeat[a.u8Ordinal].s32Weight;
    TAMR_U32 at = k;
    // Strictly smaller weights move back, so features of equal weight stay in ordinal order. The
    // memo offset travels with its entry, so sorting after the cells were assigned is harmless.
    while (at > 0 && (TAMR_U32)s->aFeat[s->aActive[at - 1].u8Ordinal].s32Weight < w) {
      s->aActive[at] = s->aActive[at - 1];
      --at;
    }
    s->aActive[at] = a;
  }
  s->activeMemo = true;
  s->u32ActiveEnd = 0;
  for (TAMR_U32 k = 0; k < s->u32Active; ++k) {
    const UsActiveFeat &a = s->aActive[k];
    s->activeMemo = s->activeMemo && a.u16Memo != USEL_MEMO_NONE;
    // One past the highest column in use: active columns 3 and 17 give 18. activeMemo stays true
    // only if every active feature received memo cells.
    if (a.u8Column + 1u > s->u32ActiveEnd) s->u32ActiveEnd = a.u8Column + 1u;
  }

  if (vb[15] != 0) {
    const uint8_t *chunk = r.au8SylChunk;
    bool known = true;
    for (unsigned k = 0; k < 4; ++k) {
      c.au8SylPhones[k] = tts_kx_uselect_PhoneIndex(v, chunk[5 + k]);
      // One unknown phone among the four spoils the whole syllable key: all five key bytes become
      // 0 and sylKey ends up false, so no partial key is left behind.
      known = known && c.au8SylPhones[k] != USEL_NO_PHONE;
    }
    c.sylKey = false;
    for (unsigned k = 0; k < 5; ++k) {
      c.au8SylKey[k] = known ? chunk[k] : 0;
      c.sylKey = c.sylKey || c.au8SylKey[k] != 0;
    }
    if (!known) tts_kx_cstdlib_memset(c.au8SylPhones, 0, sizeof c.au8SylPhones);
    // The best syllable distance runs on through the half-phones of a syllable and starts afresh
    // at the left half of its first phoneme.
    if (half == 0 && hlp_Byte(r, FV_BYTE_SYL_INITIAL) != 0) c.s32BestSylDist = USEL_SYL_DIST_RESET;
  } else {
    c.sylKey = false;
  }

  // A vowel whose syllable began after the previous vowel starts a new
  // pitch group.
  c.syllableBoundary = false;
  if (v->ConsonantVowel[c.u8PhoneIndex] == 'V') {
    // Walks back to the previous vowel. The syllable-final flag is tested before the vowel test,
    // so a previous vowel that closes its own syllable also counts as a boundary. With no such
    // flag up to that vowel, or none back to the start of the input, the result is false.
    for (TAMR_S32 q = p - 1; q >= 0; --q) {
      if (hlp_Byte(s->pRecords[q], FV_BYTE_SYL_FINAL) == 1) {
        c.syllableBoundary = true;
        break;
      }
      if (v->ConsonantVowel[indexAt(q)] == 'V') break;
    }
  }
}

// Turns the ranked results in pRanked into nodes. The normal and carry passes refill the next
// column; the append pass adds to the current column, which already holds the nodes of the same
// half-phone.
void tts_kx_uselect_CopyResultsToDpNode(UselSearch *s, TAMR_U32 pass, TAMR_U32 e) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 *vb = v->VBPARAM;
  const TAMR_U32 column = pass == USEL_PASS_APPEND ? s->cur : s->next;
  if (pass != USEL_PASS_APPEND) s->au32Count[column] = 0;
  const FeatVectorRecord &r = s->pRecords[e / 2];
  const UsTargetContext &c = s->ctx;
  const bool histo = v->as8TransIdMap[USEL_TRANS_PITCH_HISTO] >= 0;
  const bool sylPitch = v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] >= 0 ||
                        v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY] >= 0;
  const int8_t o5 = v->as8PreselTypeMap[5];
  // The unit records of the candidates lie scattered over the voice data:
  // each is requested a few candidates ahead so that the loads overlap.
  const TAMR_S32 *weights = c.u32Half == USEL_HALF_LEFT ? r.as32TransWeights1 : r.as32TransWeights2;
  const TAMR_U32 slots = v->u32TransCount < USEL_TRANS_SLOTS ? v->u32TransCount : USEL_TRANS_SLOTS;
  constexpr TAMR_U32 kAhead = 8;
  const auto prefetch = [s](TAMR_U32 i) {
    if (i >= s->u32Ranked) return;
    const UsRanked &k = s->pRanked[i];
    const uint8_t *rec = tts_kx_uselect_UnitRecord(s->voices->ppParts[k.u32Part], (TAMR_U32)k.s32Unit);
    if (rec != nullptr) __builtin_prefetch(rec);
  };
  for (TAMR_U32 i = 0; i < kAhead; ++i) prefetch(i);
  // Stops when the column is full. In the append pass the nodes already there use up part of
  // u32MemN, so only the first of the ranked results may fit.
  for (TAMR_U32 i = 0; i < s->u32Ranked && s->au32Count[column] < s->u32MemN; ++i) {
    prefetch(i + kAhead);
    const UsRanked &k = s->pRanked[i];
    const UselVoicePart *part = s->voices->ppParts[k.u32Part];
    // The layout of a unit record depends on the voice of its own part, so pvb decides how rec is
    // read, while vb of the first voice decides what the search does with it.
    const UselVoice *pv = part->pVoice != nullptr ? part->pVoice : v;
    const TAMR_U32 unit = (TAMR_U32)k.s32Unit;
    UsDpNode &d = s->apColumn[column][s->au32Count[column]++];
    d = UsDpNode{};
    d.u32Part = k.u32Part;
    d.s32Unit = k.s32Unit;
    // This is only the target cost so far; tts_kx_uselect_SelectBestPredecessor adds the rest of
    // the path once the column before is complete.
    d.u32PathCost = k.u32Cost;
    d.u8Level = k.u8Level;
    d.u8Best = USEL_NO_SLOT;
    if (vb[15] != 0) {
      d.u8SylExtra = k.u8SylExtra;
      d.u8SylMatch = k.u8SylMatch;
      // Every node starts as linked to its syllable; the predecessor step clears the flag when the
      // chain breaks.
      d.u8SylLink = 1;
    }
    d.u8Phone = s->target.u8Phone;
    d.u8PhoneIndex = c.u8PhoneIndex;
    d.u8Half = (uint8_t)c.u32Half;
    d.u8Voiced = c.u8Voiced;
    if (vb[33] < 100) d.pXtnu = tts_kx_uselect_ExtraSuccessors(part, unit);
    const uint8_t *rec = tts_kx_uselect_UnitRecord(part, unit);
    const TAMR_S32 *pvb = pv->VBPARAM;
    const TAMR_U32 word = tts_kx_uselect_U32(rec, 0);
    // The first word packs two flags above a 30-bit successor: 0x80000005 means no join at the
    // start, a free end and successor 5. A field of all ones means no successor, stored as -1.
    if (pvb[49] != 0) {
      d.u8NoJoinStart = (uint8_t)(word >> 31);
      d.u8NoJoinEnd = (uint8_t)((word >> 30) & 1);
      const TAMR_U32 next = word & 0x3FFFFFFFu;
      d.s32Successor = next == 0x3FFFFFFFu || word == 0xFFFFFFFFu ? -1 : (TAMR_S32)next;
    } else {
      d.s32Successor = (TAMR_S32)word < 0 ? -1 : (TAMR_S32)word;
    }
    // In this layout bytes 4 to 9 are the start codes, 10 to 15 the end codes, 16 and 17 the
    // pitches. Byte 18 holds two shifts: 0x3A gives end 3 and start 10.
    if (pvb[26] == 1) {
      for (unsigned j = 0; j < 6; ++j) {
        d.au8StartCodes[j] = rec[4 + j];
        d.au8EndCodes[j] = rec[10 + j];
      }
      d.u8PitchStart = rec[16];
      d.u8PitchEnd = rec[17];
      if (pvb[22] == 1) {
        d.u8ShiftEnd = rec[18] >> 4;
        d.u8ShiftStart = rec[18] & 15;
      }
    } else {
      d.u8PitchStart = rec[4];
      d.u8PitchEnd = rec[5];
      // One code at each end; the three-codebook join reads it for all six.
      const uint64_t starts = 0x0101010101010101ull * rec[6], ends = 0x0101010101010101ull * rec[7];
      __builtin_memcpy(d.au8StartCodes, &starts, sizeof d.au8StartCodes);
      __builtin_memcpy(d.au8EndCodes, &ends, sizeof d.au8EndCodes);
      if (pvb[26] == 2) {
        // The optional bytes are packed without gaps, so the gradient sits at byte 9 after an
        // energy byte and at byte 8 without one.
        TAMR_U32 at = 8;
        if (pvb[39] != 0) d.u8Energy = rec[at++];
        if (pvb[36] != 0) d.u8Grad = rec[at];
      }
    }
    if (histo) {
      d.u8HistoStart = d.u8PitchStart;
      // An end pitch of 20 or less is stored as 0, which tells the predecessor step to take over
      // the last value along the path. The count of 100 stands only where no predecessor replaces
      // it, as in the first column.
      if (vb[23] != 0 || d.u8PitchEnd > 20) {
        d.u8HistoEnd = d.u8PitchEnd;
        d.u16HistoCount = 0;
      } else {
        d.u8HistoEnd = 0;
        d.u16HistoCount = 100;
      }
    }
    d.u8OwnPitch = d.u8GroupPitch = USEL_NO_PITCH;
    if (sylPitch) {
      if (o5 >= 0) {
        const UselPreselFeat *f = &v->PreselFeats[o5];
        const uint8_t *row = tts_kx_uselect_UnitFeatures(part, unit);
        d.u8OwnPitch = row != nullptr && f->u8Column < part->u32SymbRowSize
                           ? (uint8_t)((((TAMR_U32)row[f->u8Column]) >> (f->u8Shift & 7)) & f->u32Mask)
                           : 0;
      }
      for (unsigned j = 0; j < 4; ++j) d.as16Thresholds[j] = r.as16SylTrans[j];
      // Only a vowel that opens a new pitch group sets the group pitch itself. The other nodes
      // keep USEL_NO_PITCH and inherit it from their predecessor.
      if (e / 2 > 0 && c.syllableBoundary) d.u8GroupPitch = d.u8OwnPitch;
    }
    for (TAMR_U32 slot = 0; slot < slots; ++slot) d.as32TransW[slot] = weights[slot];
    d.u8SylFinal = hlp_Byte(r, FV_BYTE_SYL_FINAL);
  }
}

// Prepares the context of half-phone e, runs the search and stores its results as nodes. It
// overwrites s->ctx and s->target, so the two halves of a two-pass step must not share them.
TAMR_ERROR tts_kx_uselect_SelectNextCandidate(UselSearch *s, bool cascade, TAMR_U32 pass, TAMR_U32 e) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 p = (TAMR_S32)(e / 2), n = s->s32Phonemes;
  const TAMR_U32 half = e & 1;
  UsTargetContext &c = s->ctx;
  c.pNoReuse = s->u32NoReuseWeight != 0 && s->pNoReuse != nullptr ? &s->pNoReuse[e] : nullptr;
  // Has to come before the feature extraction, which reads ctx.pBias. A record with both modes at
  // 0 counts as no bias.
  c.pBias = s->pBias != nullptr && (s->pBias[e].u8PitchMode != 0 || s->pBias[e].u8DurationMode != 0) ? &s->pBias[e]
                                                                                                        : nullptr;
  tts_kx_uselect_ExtractFeatFromMsg(s, e);
  const FeatVectorRecord &r = s->pRecords[p];
  // A positive unit in the record takes precedence. Otherwise a frozen unit for this half-phone is
  // used, unless it is -1.
  TAMR_S32 forced = half == 0 ? r.s32FirstUnit : r.s32LastUnit;
  if (forced <= 0 && s->ps32Frozen != nullptr && e < s->u32FrozenCount && s->ps32Frozen[e] != -1)
    forced = s->ps32Frozen[e];
  c.s32Forced = forced;
  const uint8_t phone = r.u8Phoneme;
  c.u8LeftCtx = c.u8RightCtx = 0;
  if (v->VBPARAM[8] != 0) {
    c.u8LeftCtx = p == 0 ? 0 : hlp_Phone(s, p - 1);
    c.u8RightCtx = p == n - 1 ? 0 : hlp_Phone(s, p + 1);
    // A pause sees '#' on its inner side: to the left for the right half, to the right for the
    // left half.
    if (phone == '#') (half == 1 ? c.u8LeftCtx : c.u8RightCtx) = '#';
  }
  if (half == 0) {
    c.u8RefPhone = e < 2 ? 0 : hlp_Phone(s, p - 1);
  } else {
    c.u8RefPhone = p == n - 1 ? 0 : hlp_Phone(s, p + 1);
  }
  if (cascade) {
    tts_kx_uselect_CascadingFlatSearch(s, pass);
  } else {
    tts_kx_uselect_FlatSearch(s);
  }
  tts_kx_uselect_CopyResultsToDpNode(s, pass, e);
  // An append pass that finds nothing is no error, since its column was filled by an earlier pass.
  if (pass != USEL_PASS_APPEND && s->au32Count[s->next] == 0) return hlp_NoCandidate(s, phone);
  return 0;
}

int tts_kx_US_comp(const void *a, const void *b) {
  const TAMR_U32 x = static_cast<const UsDpNode *>(a)->u32PathCost, y = static_cast<const UsDpNode *>(b)->u32PathCost;
  // Compared instead of subtracted: the difference of two unsigned costs may not fit in an int and
  // could change the order.
  return x < y ? -1 : x > y ? 1 : 0;
}

void tts_kx_uselect_SelectBestPredecessor(UselSearch *s) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 *vb = v->VBPARAM;
  UsDpNode *cur = s->apColumn[s->cur];
  const UsDpNode *prev = s->apColumn[s->prev];
  const TAMR_U32 nc = s->au32Count[s->cur];
  if (nc == 0 || s->au32Count[s->prev] == 0) return;
  // All nodes of a column belong to the same half-phone, so the first node supplies the phone and
  // half for the whole junction.
  const UsDpNode &p0 = prev[0], &c0 = cur[0];
  const bool shifted = vb[22] != 0 && (p0.u8ShiftEnd != 0 || c0.u8ShiftStart != 0);
  const bool pause = (p0.u8Phone == '#' || c0.u8Phone == '#') && !shifted;
  // Tested only when the current column is a right half, which makes it the junction inside one
  // phone, with both phone indices marked 'S'.
  const bool safe = vb[29] == 1 && v->SafeType[p0.u8PhoneIndex] == 'S' && v->SafeType[c0.u8PhoneIndex] == 'S' &&
                    c0.u8Half == USEL_HALF_RIGHT;
  bool strict = vb[49] != 0;
  bool joined = false;
  const uint8_t *order = nullptr;
  if (!pause && !safe && tts_kx_uselect_CostOrderHolds(v)) {
    hlp_PathCostOrder(prev, s->au32Count[s->prev], s->au8PrevOrder);
    order = s->au8PrevOrder;
  }
  // A voice with compact joins reads the previous column from a copy in
  // path-cost order that holds only what its joins read.
  const bool compact = order != nullptr && tts_kx_uselect_JoinsCompact(v);
  if (compact) tts_kx_uselect_JoinColumnBuild(s, order, &s->join);
  // At a pause or safe junction every candidate takes the cheapest path,
  // whatever the candidate: the first one's join serves them all.
  const bool cheapest = pause || safe;
  const auto cost = [&](TAMR_U32 i, bool strictJoins) {
    UsDpNode *o = &cur[i];
    // Relies on slot 0 being handled first: its predecessor and cost are copied to the remaining
    // nodes.
    if (cheapest && i > 0) {
      o->u8Best = cur[0].u8Best;
      return cur[0].u32TransCost;
    }
    return compact ? tts_kx_uselect_CalculateCostCompact(s, &s->join, o, strictJoins)
                   : tts_kx_uselect_CalculateCostInOrder(s, o, pause, safe, strictJoins, order);
  };
  for (TAMR_U32 i = 0; i < nc; ++i) {
    cur[i].u32TransCost = cost(i, strict);
    joined = joined || cur[i].u32TransCost < USEL_COST_NO_JOIN;
  }
  // When strict joins leave no candidate below USEL_COST_NO_JOIN, the whole column is costed again
  // without them, so that the path can go on. Path costs are still untouched at this point, so the
  // second run starts from the same state as the first.
  if (strict && !joined) {
    strict = false;
    for (TAMR_U32 i = 0; i < nc; ++i) cur[i].u32TransCost = cost(i, false);
  }
  const bool histo = v->as8TransIdMap[USEL_TRANS_PITCH_HISTO] >= 0 && vb[23] == 0;
  const bool sylPitch = v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] >= 0 ||
                        v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY] >= 0;
  for (TAMR_U32 i = 0; i < nc; ++i) {
    UsDpNode &o = cur[i];
    // Target cost plus transition cost. The predecessor's path cost is not added here, so it has
    // to be contained in the transition cost already.
    o.u32PathCost = hlp_Sat((uint64_t)o.u32PathCost + o.u32TransCost);
    const UsDpNode &b = prev[o.u8Best];
    if (sylPitch && o.u8GroupPitch == USEL_NO_PITCH) o.u8GroupPitch = b.u8GroupPitch;
    if (histo && o.u8HistoEnd == 0) {
      o.u8HistoEnd = b.u8HistoEnd;
      // Counts the half-phones over which the end pitch has been inherited: 7 in the predecessor
      // gives 8 here. It sticks at 0xFFFF instead of wrapping to 0.
      o.u16HistoCount = b.u16HistoCount == 0xFFFF ? 0xFFFF : (TAMR_U16)(b.u16HistoCount + 1);
    }
    if (vb[15] != 0) {
      // The link survives in two cases: the predecessor closed a syllable, or this unit is its
      // recorded successor in the same part and the predecessor was still linked. One break
      // therefore carries on to the end of the syllable.
      const bool sylEnd = b.u8Half == USEL_HALF_RIGHT && b.u8SylFinal == 1;
      const bool linked = b.u32Part == o.u32Part && b.s32Successor >= 0 && b.s32Successor == o.s32Unit && b.u8SylLink != 0;
      if (!sylEnd && !linked) o.u8SylLink = 0;
    }
  }
}

namespace {

// Global ids and pitch bytes of a column into the DP tables at half-phone e.
void hlp_Record(UselSearch *s, TAMR_U32 column, TAMR_U32 e, bool slots) {
  const UsDpNode *col = s->apColumn[column];
  const size_t base = (size_t)e * s->u32MemN;
  for (TAMR_U32 i = 0; i < s->au32Count[column]; ++i) {
    // Unit numbers are local to a part. Adding the part's offset makes them global: unit 12 of a
    // part at offset 5000 becomes 5012.
    s->ps32DpIds[base + i] = (TAMR_S32)(s->voices->pu32Offsets[col[i].u32Part] + (TAMR_U32)col[i].s32Unit);
    if (slots) s->pu8DpSlots[base + i] = col[i].u8Best;
    s->pu8DpPitch[(base + i) * 2] = col[i].u8PitchStart;
    s->pu8DpPitch[(base + i) * 2 + 1] = col[i].u8PitchEnd;
  }
}

// Moves the three columns on by one half-phone. The oldest becomes the next one to fill, so no
// nodes are copied.
void hlp_Rotate(UselSearch *s) {
  const TAMR_U32 old = s->prev;
  s->prev = s->cur;
  s->cur = s->next;
  s->next = old;
  s->au32Count[old] = 0;
}

}  // namespace

TAMR_ERROR tts_kx_uselect_ProcessUnitSelector(UselSearch *s, TAMR_S32 first, TAMR_S32 last) {
  const UselVoice *v = hlp_Voice(s);
  const TAMR_S32 *vb = v->VBPARAM;
  const TAMR_S32 n = s->s32Phonemes;
  if (n <= 0 || first < 0 || last < first || last >= n || s->u32MemN == 0) return KX_USEL_ERR_INVALID_ARG;
  // Sized for the whole input, not just this phrase, so that later phrases find the tables big
  // enough and the rows already written stay intact.
  TAMR_ERROR e = tts_kx_uselect_ResetUnitSelector(s, 2 * (TAMR_U32)n);
  if (e != 0) return e;
  TAMR_U32 start;
  if (first == 0) {
    s->au32Count[0] = s->au32Count[1] = s->au32Count[2] = 0;
    s->prev = 0;
    s->cur = 1;
    s->next = 2;
    for (TAMR_S32 k = 0; k < 2 * n; ++k) {
      s->ps32Ids[k] = -1;
      s->pu16Pitch[2 * k] = s->pu16Pitch[2 * k + 1] = 0;
    }
    s->ctx.s32BestSylDist = USEL_SYL_DIST_RESET;
    start = 0;
  } else {
    // Continues where the previous call stopped, provided this phrase begins at the phoneme on
    // which the previous one ended: phrase 0 to 3 runs up to half-phone 9, and phrase 3 to 7
    // resumes at 10. The columns in s must be untouched in between.
    start = 2 * (TAMR_U32)first + 4;
  }
  // The search looks three half-phones beyond the left half of the last phoneme, limited to the
  // end of the input. With 10 phonemes, last = 3 gives 9 and last = 9 gives 19.
  const TAMR_U32 d = 2 * (TAMR_U32)last + 3 < 2 * (TAMR_U32)n - 1 ? 2 * (TAMR_U32)last + 3 : 2 * (TAMR_U32)n - 1;
  const bool cascade = vb[46] != 0;
  const bool twoPass = vb[46] != 0 && vb[47] != 0;
  for (TAMR_U32 h = start; h <= d; ++h) {
    if (h < 2) {
      if ((e = tts_kx_uselect_SelectNextCandidate(s, cascade, USEL_PASS_NORMAL, h)) != 0) return e;
      // The first half-phone starts every path at cost 0, so its target costs do not influence the
      // choice.
      if (h == 0)
        for (TAMR_U32 i = 0; i < s->au32Count[s->next]; ++i) s->apColumn[s->next][i].u32PathCost = 0;
      // No slots yet, because neither of the first two columns has chosen predecessors; column 1
      // is recorded again with slots in the next round.
      hlp_Record(s, s->next, h, false);
    } else {
      const bool even = (h & 1) == 0;
      const TAMR_S32 p = (TAMR_S32)(h / 2);
      const bool carry = twoPass && even && v->SonorantType[hlp_Index(s, p)] != 'S';
      if ((e = tts_kx_uselect_SelectNextCandidate(s, cascade, carry ? USEL_PASS_CARRY : USEL_PASS_NORMAL, h)) != 0)
        return e;
      // Adds candidates to the right half of the previous phoneme when that phoneme is not marked
      // 'S'. This must come before the predecessor step, or the added nodes would have neither a
      // predecessor nor a full path cost.
      if (twoPass && even && h != 2 && v->SonorantType[hlp_Index(s, p - 1)] != 'S' &&
          (e = tts_kx_uselect_SelectNextCandidate(s, cascade, USEL_PASS_APPEND, h - 1)) != 0)
        return e;
      tts_kx_uselect_SelectBestPredecessor(s);
      // Sorting has to lie between the predecessor step and the recording. The DP row and the
      // u8Best of the following column both refer to positions in the sorted column.
      if (vb[42] == 1) tts_kx_zmit_qsort(s->apColumn[s->cur], s->au32Count[s->cur], sizeof(UsDpNode), &tts_kx_US_comp);
      hlp_Record(s, s->cur, h - 1, true);
    }
    hlp_Rotate(s);
  }
  // Backtrace from the cheapest candidate of half-phone d - 1.
  const UsDpNode *prev = s->apColumn[s->prev];
  TAMR_U32 k = 0;
  for (TAMR_U32 i = 1; i < s->au32Count[s->prev]; ++i)
    if (prev[i].u32PathCost < prev[k].u32PathCost) k = i;
  // Follows the slots back to the first half-phone of the phrase; slot 255 would end the walk. The
  // ids of the look-ahead beyond the phrase are provisional, as the next call writes them again
  // from its own backtrace.
  for (TAMR_S32 h = (TAMR_S32)d - 1; h >= 2 * first && k < s->u32MemN; --h) {
    const size_t at = (size_t)h * s->u32MemN + k;
    s->ps32Ids[h] = s->ps32DpIds[at];
    s->pu16Pitch[2 * h] = s->pu8DpPitch[at * 2];
    s->pu16Pitch[2 * h + 1] = s->pu8DpPitch[at * 2 + 1];
    // Read last, because k must still address the current row while its id and pitches are copied.
    k = s->pu8DpSlots[at];
  }
  // The final half-phone of the input never becomes the current column of a predecessor step, so
  // it has no DP row. It takes the first node of its column, with pitch 0.
  if (d == 2 * (TAMR_U32)n - 1 && s->au32Count[s->cur] > 0) {
    const UsDpNode &best = s->apColumn[s->cur][0];
    s->ps32Ids[d] = (TAMR_S32)(s->voices->pu32Offsets[best.u32Part] + (TAMR_U32)best.s32Unit);
    s->pu16Pitch[2 * d] = s->pu16Pitch[2 * d + 1] = 0;
  }
  return 0;
}

// Fills the four half-phones of two phonemes with pause units and no search, so ps32Ids must have
// room for 4 entries and pu16Pitch for 8.
TAMR_ERROR tts_kx_uselect_FixedPauseUnits(UselSearch *s) {
  const UselVoice *v = hlp_Voice(s);
  const UselVoicePart *base = s->voices->ppParts[0];
  const TAMR_U32 pause = '#';
  TAMR_U32 lFirst = 0, lCount = 0, rFirst = 0, rCount = 0;
  TAMR_S32 left = -1, right = -1;
  if (pause < v->minPhone || pause > v->maxPhone) return hlp_NoCandidate(s, '#');
  if (v->VBPARAM[46] == 0) {
    // Without context blocks each phone owns two blocks in a row. With minPhone 33, '#' (35) has
    // its left halves in block 4 and its right halves in block 5. The first left unit and the last
    // right unit are taken.
    const TAMR_U32 block = (pause - v->minPhone) * 2;
    if (tts_kx_uselect_GetBlock(base, block, &lFirst, &lCount) && lCount > 0) left = (TAMR_S32)lFirst;
    if (tts_kx_uselect_GetBlock(base, block + 1, &rFirst, &rCount) && rCount > 0)
      right = (TAMR_S32)(rFirst + rCount - 1);
  } else {
    const TAMR_U32 span = v->phoneSpan;
    const auto leftBlock = [&](TAMR_U32 c) { return (pause - v->minPhone) * (span + 1) + (c - v->minPhone); };
    // The right-half blocks follow all left-half blocks at a fixed distance. With minPhone 33 and
    // a span of 10, context '#' gives left block 2 * 11 + 2 = 24 and right block 24 + 120 = 144.
    const auto rightBlock = [&](TAMR_U32 c) { return leftBlock(c) + (span + 2) * span; };
    // A context serves only when both of its halves have units: ("#", "#"),
    // else the first neighbour that has both.
    const auto serves = [&](TAMR_U32 c) {
      return tts_kx_uselect_GetBlock(base, leftBlock(c), &lFirst, &lCount) && lCount > 0 &&
             tts_kx_uselect_GetBlock(base, rightBlock(c), &rFirst, &rCount) && rCount > 0;
    };
    TAMR_U32 c = pause;
    if (!serves(c)) {
      // If no context has both halves, the last one below maxPhone is kept, and the lookups after
      // the loop decide for each half separately.
      c = v->maxPhone > v->minPhone ? v->maxPhone - 1u : v->minPhone;
      for (TAMR_U32 k = v->minPhone; k + 1 <= v->maxPhone; ++k) {
        if (serves(k)) {
          c = k;
          break;
        }
      }
    }
    // Looked up again because a failed check may have left the ranges of another context, or of
    // one half only. Here the right half takes the first unit of its block.
    if (tts_kx_uselect_GetBlock(base, leftBlock(c), &lFirst, &lCount) && lCount > 0) left = (TAMR_S32)lFirst;
    if (tts_kx_uselect_GetBlock(base, rightBlock(c), &rFirst, &rCount) && rCount > 0)
      right = (TAMR_S32)rFirst;
  }
  if (left < 0 || right < 0) return hlp_NoCandidate(s, '#');
  for (TAMR_U32 h = 0; h < 4; ++h) {
    s->ps32Ids[h] = (h & 1) == 0 ? left : right;
    s->pu16Pitch[2 * h] = s->pu16Pitch[2 * h + 1] = 0;
  }
  return 0;
}

// Counts the characters that are phones of the voice and lie outside ignored stretches. A
// backslash switches ignoring on and off, while brackets force it on or off without nesting. If a
// and d are phones, "a[bc]d" counts 2.
TAMR_U32 tts_kx_uselect_CountPhonemes(const UselVoice *voice, const char *text, TAMR_U32 length) {
  if (voice == nullptr || text == nullptr) return 0;
  TAMR_U32 count = 0;
  bool ignoring = false;
  for (TAMR_U32 i = 0; i < length; ++i) {
    const uint8_t c = (uint8_t)text[i];
    if (c == '\\') {
      ignoring = !ignoring;
    } else if (c == '[') {
      ignoring = true;
    } else if (c == ']') {
      ignoring = false;
    } else if (!ignoring && tts_kx_uselect_PhoneIndex(voice, c) != USEL_NO_PHONE) {
      ++count;
    }
  }
  // Text of two or more characters counts as at least two phonemes, matching the two that
  // tts_kx_uselect_FixedPauseUnits fills. A single character can still give 0 or 1.
  return count < 2 && length >= 2 ? 2 : count;
}
