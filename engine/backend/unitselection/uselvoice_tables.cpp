// The voice record's memory: creation and release of a voice, heap copies
// of string tables and matrices, the rule lists, the distance kinds of the
// preselection features and the checked views later readers use.
#include <stdarg.h>

#include "backend/unitselection/uselvoice_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

// Manages the memory of one voice record, from an empty record with its defaults set to the
// release of whatever loading hung on it. The string and matrix loaders copy raw chunk bytes into
// heap tables, and the rule functions append nodes to linked lists. Closing walks those same
// tables and lists by the counts kept in the record, so a count has to match what was really
// allocated. Allocation and release need the same heap. The lookups at the end change nothing in
// the voice and report an index outside their tables as false or null.
const ModInfo tts_kx_modInfoUselect = {"USELECT", "5.0", KX_MOD_USELECT};

void uselect_loc_Public(KxLog *log, TAMR_U32 id, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VOutPublic(log, &tts_kx_modInfoUselect, id, format, ap);
  va_end(ap);
}

void uselect_loc_Text(KxLog *log, TAMR_U32 level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoUselect, level, 0, format, ap);
  va_end(ap);
}

// The copy takes n + 1 bytes so the terminator comes along. The text must not be null; a null
// result means the allocation failed, and otherwise the caller owns the copy.
char *uselect_strdup(KxHeap *heap, const char *text) {
  const size_t n = tts_kx_cstdlib_strlen(text);
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (copy != nullptr) tts_kx_cstdlib_memcpy(copy, text, n + 1);
  return copy;
}

// Expects a 16-bit entry count, then for each string a 16-bit length followed by that many bytes.
// On an error the table keeps the entries made so far, so the caller still has to pass it to
// uselect_FreeRiffStringTable.
TAMR_ERROR uselect_LoadRiffStringTable(UselParse *p, const uint8_t *data, TAMR_U32 size, UselStringTable *table) {
  *table = UselStringTable{};
  if (size < 2) return KX_USEL_ERR_DATA;
  const TAMR_U32 count = tts_kx_uselect_U16(data, 0);
  table->ppszEntries = tts_kx_heap_New<char *>(p->heap, (size_t)count + 1);
  if (table->ppszEntries == nullptr) return KX_USEL_ERR_NO_MEMORY;
  TAMR_U32 off = 2;
  for (TAMR_U32 i = 0; i < count; ++i) {
    // Widened to 64 bits so that an offset near the 32-bit limit cannot wrap and pass the test.
    if ((uint64_t)off + 2 > size) return KX_USEL_ERR_DATA;
    const TAMR_U32 n = tts_kx_uselect_U16(data + off, 0);
    char *entry = static_cast<char *>(tts_kx_heap_Alloc(p->heap, (size_t)n + 1));
    if (entry == nullptr) return KX_USEL_ERR_NO_MEMORY;
    table->ppszEntries[i] = entry;
    // Raised as soon as the entry is stored, before the read that may fail, so that freeing a
    // half-loaded table also reaches this string.
    table->u32Count = i + 1;
    TAMR_U32 length = n + 1;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringW(p->reader, data, size, off, entry, &length);
    if (e != 0) return e;
    // Steps over the length field and the text: with strings of 3 and 5 bytes the offset goes from
    // 2 to 7 and then to 14.
    off += 2 + n;
  }
  return 0;
}

void uselect_FreeRiffStringTable(KxHeap *heap, UselStringTable *table) {
  if (table->ppszEntries != nullptr) {
    for (TAMR_U32 i = 0; i < table->u32Count; ++i) tts_kx_heap_Free(heap, table->ppszEntries[i]);
    tts_kx_heap_Free(heap, table->ppszEntries);
  }
  *table = UselStringTable{};
}

// The data is two 16-bit dimensions followed by one byte per cell, so a matrix of 3 rows and 5
// columns needs at least 4 + 15 = 19 bytes. If either dimension is zero the call succeeds with no
// cell data, though the dimensions are still recorded.
TAMR_ERROR uselect_LoadRiffMatrix2D_U8(KxHeap *heap, const uint8_t *data, TAMR_U32 size, UselMatrix2D *matrix) {
  *matrix = UselMatrix2D{};
  if (size < 4) return KX_USEL_ERR_DATA;
  const TAMR_U32 rows = tts_kx_uselect_U16(data, 0), cols = tts_kx_uselect_U16(data, 1);
  const uint64_t bytes = (uint64_t)rows * cols;
  if (4 + bytes > size) return KX_USEL_ERR_DATA;
  if (bytes > 0) {
    matrix->pu8Data = static_cast<uint8_t *>(tts_kx_heap_Alloc(heap, (size_t)bytes));
    if (matrix->pu8Data == nullptr) return KX_USEL_ERR_NO_MEMORY;
    tts_kx_cstdlib_memcpy(matrix->pu8Data, data + 4, (size_t)bytes);
  }
  // Dimensions are set after the copy has succeeded, so a failed load leaves an empty matrix and
  // not one that claims cells it lacks.
  matrix->u16Rows = (TAMR_U16)rows;
  matrix->u16Columns = (TAMR_U16)cols;
  return 0;
}

void uselect_FreeRiffMatrix2D_U8(KxHeap *heap, UselMatrix2D *matrix) {
  tts_kx_heap_Free(heap, matrix->pu8Data);
  *matrix = UselMatrix2D{};
}

// The tail pointer makes appending independent of the list's length and keeps rules in the order
// they were added. The voice owns the rule; a null return leaves the list unchanged.
UselGcRule *uselect_AddGenericContextRule(KxHeap *heap, UselVoice *voice) {
  UselGcRule *rule = tts_kx_heap_New<UselGcRule>(heap);
  if (rule == nullptr) return nullptr;
  if (voice->pRulesTail != nullptr)
    voice->pRulesTail->pNext = rule;
  else
    voice->pRules = rule;
  voice->pRulesTail = rule;
  ++voice->u32RuleCount;
  return rule;
}

// Accepts a null rule, so the result of a failed uselect_AddGenericContextRule can be passed
// straight in.
UselGcrCondition *uselect_AddGCRCondition(KxHeap *heap, UselGcRule *rule) {
  if (rule == nullptr) return nullptr;
  UselGcrCondition *c = tts_kx_heap_New<UselGcrCondition>(heap);
  if (c == nullptr) return nullptr;
  c->u8Feature = 255;
  // Walking the address of the link, not the node, lets an empty list and a filled one share the
  // same code. The walk stops at a null pNext, so new nodes have to start with that field null.
  UselGcrCondition **at = &rule->pConditions;
  while (*at != nullptr) at = &(*at)->pNext;
  *at = c;
  return c;
}

UselGcrAction *uselect_AddGCRAction(KxHeap *heap, UselGcRule *rule) {
  if (rule == nullptr) return nullptr;
  UselGcrAction *a = tts_kx_heap_New<UselGcrAction>(heap);
  if (a == nullptr) return nullptr;
  a->u8Target = 255;
  UselGcrAction **at = &rule->pActions;
  while (*at != nullptr) at = &(*at)->pNext;
  *at = a;
  return a;
}

// The next pointer is saved before its node is freed, since reading it afterwards would touch
// released memory. Head, tail and count are cleared together because the append function trusts
// the tail.
void uselect_FreeRules(KxHeap *heap, UselVoice *voice) {
  for (UselGcRule *r = voice->pRules; r != nullptr;) {
    for (UselGcrCondition *c = r->pConditions; c != nullptr;) {
      UselGcrCondition *next = c->pNext;
      tts_kx_heap_Free(heap, c);
      c = next;
    }
    for (UselGcrAction *a = r->pActions; a != nullptr;) {
      UselGcrAction *next = a->pNext;
      tts_kx_heap_Free(heap, a);
      a = next;
    }
    UselGcRule *next = r->pNext;
    tts_kx_heap_Free(heap, r);
    r = next;
  }
  voice->pRules = voice->pRulesTail = nullptr;
  voice->u32RuleCount = 0;
}

// Picks the distance kind from the feature's type and, for many types, its bit width. Mask and
// kind are stored even when the result is "not supported", so callers must look at the return
// code.
TAMR_ERROR tts_kx_uselect_InitForPreselDistFunc(UselPreselFeat *feat) {
  if (feat == nullptr) return KX_USEL_ERR_INVALID_ARG;
  const TAMR_U32 type = feat->u16Type, width = feat->u8Width;
  // A width of 3 gives the mask 7. Widths of 32 and more are handled apart because shifting a
  // 32-bit value that far is undefined.
  feat->u32Mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  UselDistKind kind = USEL_DIST_NONE;
  if (type >= 1 && type <= 4) {
    // Relies on the four kinds being consecutive in the enumeration: type 3 selects the one two
    // after USEL_DIST_LPHONEME_DATACOST.
    kind = (UselDistKind)(USEL_DIST_LPHONEME_DATACOST + (type - 1));
  } else if (type == 5) {
    kind = USEL_DIST_PITCH_CART;
  } else if (type == 6) {
    kind = USEL_DIST_DUR_CART;
  } else if (type == 17) {
    kind = USEL_DIST_UNITBIAS;
  } else if (type >= 19 && type <= 21) {
    // Widths other than 2 and 3 leave the kind at USEL_DIST_NONE and so end as unsupported.
    kind = width == 2 ? USEL_DIST_COMMON_EMULATEBUG203_2 : width == 3 ? USEL_DIST_COMMON_EMULATEBUG203_3 : kind;
  } else if (type >= 26 && type <= 29) {
    kind = USEL_DIST_COMMON_8;
  } else if ((type >= 7 && type <= 16) || type == 18 || (type >= 30 && type <= 41) || type == 43 || type == 44) {
    kind = width == 2   ? USEL_DIST_COMMON_2
           : width == 3 ? USEL_DIST_COMMON_3
           : width == 4 ? USEL_DIST_COMMON_4
           : width == 8 ? USEL_DIST_COMMON_8
                        : kind;
  }
  feat->eDist = kind;
  return kind == USEL_DIST_NONE ? KX_USEL_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_uselect_VoiceNew(KxHeap *heap, const char *brokerString, const char *voiceName,
                                   const char *reductionName, UselVoice **voice) {
  if (voice == nullptr) return KX_USEL_ERR_INVALID_ARG;
  *voice = nullptr;
  UselVoice *v = tts_kx_heap_New<UselVoice>(heap);
  if (v == nullptr) return KX_USEL_ERR_NO_MEMORY;
  tts_kx_auxil_strlcpy(v->szVoiceName, voiceName ? voiceName : "", sizeof v->szVoiceName);
  tts_kx_auxil_strlcpy(v->szReductionName, reductionName ? reductionName : "", sizeof v->szReductionName);
  tts_kx_auxil_strlcpy(v->szBrokerString, brokerString ? brokerString : "", sizeof v->szBrokerString);
  tts_kx_cstdlib_memset(v->au8PhoneMap, USEL_NO_PHONE, sizeof v->au8PhoneMap);
  // Filling with -1 sets all bits of the byte, which reads back as -1 in these signed 8-bit maps.
  tts_kx_cstdlib_memset(v->as8PreselTypeMap, -1, sizeof v->as8PreselTypeMap);
  tts_kx_cstdlib_memset(v->as8TransIdMap, -1, sizeof v->as8TransIdMap);
  v->pfCartLookup = &tts_kx_uselect_CartLookup;
  v->u32UnitsPerPhoneme = 2;
  // The part points back at the record that contains it, so a byte copy of the voice would still
  // refer to the original.
  v->Part.pVoice = v;
  *voice = v;
  return 0;
}

namespace {

// Lowers the count before releasing the last slot, so the array and its count agree after every
// step and a second call finds nothing to do.
void hlp_ReleaseDetached(zmitriff_chunkdata **slots, TAMR_U32 *count) {
  while (*count > 0) {
    --*count;
    tts_kx_zmitriff_reader_ReleaseChunkData(slots[*count]);
    slots[*count] = nullptr;
  }
}

// Each outer array is tested for null because a load may have stopped before all of them existed.
// The value lists carry no length here; a null pointer ends them.
void hlp_FreeGeneric(KxHeap *heap, UselVoice *v) {
  for (TAMR_U32 i = 0; i < v->u16GenericCount; ++i) {
    if (v->ppszGenericNames != nullptr) tts_kx_heap_Free(heap, v->ppszGenericNames[i]);
    if (v->pppszGenericValues != nullptr && v->pppszGenericValues[i] != nullptr) {
      for (char **s = v->pppszGenericValues[i]; *s != nullptr; ++s) tts_kx_heap_Free(heap, *s);
      tts_kx_heap_Free(heap, v->pppszGenericValues[i]);
    }
    if (v->ppu8GenericCodes != nullptr) tts_kx_heap_Free(heap, v->ppu8GenericCodes[i]);
  }
  tts_kx_heap_Free(heap, v->ppszGenericNames);
  tts_kx_heap_Free(heap, v->pppszGenericValues);
  tts_kx_heap_Free(heap, v->ppu8GenericCodes);
  tts_kx_heap_Free(heap, v->pu16GenericValueCounts);
  v->ppszGenericNames = nullptr;
  v->pppszGenericValues = nullptr;
  v->ppu8GenericCodes = nullptr;
  v->pu16GenericValueCounts = nullptr;
  v->u16GenericCount = 0;
}

}  // namespace

void tts_kx_uselect_VoiceClose(KxHeap *heap, UselVoice *voice) {
  if (voice == nullptr) return;
  UselVoice *v = voice;
  // In reverse of loading: per-unit data, trees, rules, tables, the rest.
  tts_kx_heap_Free(heap, v->Part.pu8XtnuBitmap);
  tts_kx_heap_Free(heap, v->Part.pu32XtnuIndex);
  tts_kx_heap_Free(heap, v->PitchTrees.pTrees);
  tts_kx_heap_Free(heap, v->DurationTrees.pTrees);
  uselect_FreeRules(heap, v);
  uselect_FreeRiffStringTable(heap, &v->RULF);
  uselect_FreeRiffStringTable(heap, &v->RULT);
  uselect_FreeRiffMatrix2D_U8(heap, &v->FSWR);
  uselect_FreeRiffMatrix2D_U8(heap, &v->PREW);
  uselect_FreeRiffMatrix2D_U8(heap, &v->TRWD);
  uselect_FreeRiffMatrix2D_U8(heap, &v->TRWP);
  hlp_FreeGeneric(heap, v);
  if (v->pFuzzyTables != nullptr) {
    // Runs over the capacity, not a count of tables in use, so buffers in any allocated slot are
    // reached.
    for (TAMR_U32 i = 0; i < v->u32FuzzyCapacity; ++i) {
      tts_kx_heap_Free(heap, v->pFuzzyTables[i].pu16Values);
      tts_kx_heap_Free(heap, v->pFuzzyTables[i].pu8Map);
    }
    tts_kx_heap_Free(heap, v->pFuzzyTables);
  }
  tts_kx_heap_Free(heap, v->PreselFeats);
  tts_kx_heap_Free(heap, v->pCtx);
  uselect_FreeRiffStringTable(heap, &v->TagAlphabet);
  for (UselStringTable &t : v->aBackoff) uselect_FreeRiffStringTable(heap, &t);
  hlp_ReleaseDetached(v->Part.apDetached, &v->Part.u32DetachedCount);
  hlp_ReleaseDetached(v->apDetached, &v->u32DetachedCount);
  tts_kx_heap_Free(heap, v);
}

// ---- checked views ----

bool tts_kx_uselect_GetBlock(const UselVoicePart *part, TAMR_U32 index, TAMR_U32 *first, TAMR_U32 *count) {
  if (first != nullptr) *first = 0;
  if (count != nullptr) *count = 0;
  if (part == nullptr || index >= part->u32BlockCount || index >= part->u32Tab0Count) return false;
  if (first != nullptr) *first = tts_kx_uselect_U32(part->pTab0, index);
  if (count != nullptr) *count = tts_kx_uselect_U16(part->pCnt0, index);
  return true;
}

// The distance is symmetric: both values map to classes, and the smaller class picks a row offset
// to which the larger is added. With classes 5 and 2 and a row offset of 10 for class 2, entry 15
// is read. Equal values give distance 0 without needing a matrix.
bool tts_kx_uselect_ContextDistance(const UselCtxMatrix *m, uint8_t a, uint8_t b, TAMR_U16 *distance) {
  if (distance != nullptr) *distance = 0;
  if (a == b) return true;
  if (m == nullptr || m->pIdx == nullptr || a >= m->u32IdxCount || b >= m->u32IdxCount) return false;
  const uint8_t c = m->pIdx[a], d = m->pIdx[b];
  const uint8_t lo = c < d ? c : d, hi = c < d ? d : c;
  if (lo >= m->u32Idx2Count) return false;
  const uint64_t at = (uint64_t)tts_kx_uselect_U16(m->pIdx2, lo) + hi;
  if (at >= m->u32TablCount) return false;
  if (distance != nullptr) *distance = tts_kx_uselect_U16(m->pTabl, (TAMR_U32)at);
  return true;
}

// Returns the words that follow the unit number in the unit's record, or null if it has none.
const uint8_t *tts_kx_uselect_ExtraSuccessors(const UselVoicePart *part, TAMR_U32 unit) {
  if (part == nullptr || part->pu32XtnuIndex == nullptr || unit >= part->u32UnitCount) return nullptr;
  // One bit per unit spares the search for units without a record: unit 13 is bit 5 of byte 1.
  // Without a bitmap the search alone decides.
  if (part->pu8XtnuBitmap != nullptr && (part->pu8XtnuBitmap[unit / 8] & (1u << (unit % 8))) == 0) return nullptr;
  TAMR_U32 lo = 0, hi = part->u32XtnuRecords;
  while (lo < hi) {
    // The index holds record positions in 32-bit words, and must be ordered by ascending unit
    // number for the halving to work. A record at word 7 has its unit number at byte 28 and its
    // contents from byte 32.
    const TAMR_U32 mid = lo + (hi - lo) / 2, w = part->pu32XtnuIndex[mid];
    const TAMR_U32 listed = tts_kx_uselect_U32(part->pXtnu, w);
    if (listed == unit) return part->pXtnu + (size_t)(w + 1) * 4;
    if (listed < unit) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}
