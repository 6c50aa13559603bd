// The token normaliser's runtime data (domain ranges, the sorted match list
// over its block pool) and its function maps.
#include "frontend/normalisation/tokn_runtime.h"

#include "frontend/normalisation/tokentn_sentence.h"
#include "platform/cstdlib.h"

namespace {

constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;
constexpr TAMR_U32 kDetail = 5;
// The extra byte lets the last record fit, because hlp_TakeNode moves on when used + nodeSize >=
// capacity. With a node size of S and five nodes, the fifth request tests 4S + S against 5S + 1
// and passes, while a sixth tests 6S and goes to the next block.
constexpr TAMR_U32 kBlockBytes = (TAMR_U32)KX_TN_MATCHES_PER_BLOCK * KX_TN_NODE_SIZE + 1;

KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

TAMR_ERROR hlp_NoMemory(const TokenTnObject *o) {
  tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
  return KX_TOKENTN_ERR_NO_MEMORY;
}

// Null both for a null object and for one whose runtime data is not open, so callers cover the two
// cases with one test.
FERuntimeData *hlp_Data(const TokenTnObject *o) { return o != nullptr ? o->runtimeData : nullptr; }

bool hlp_Same(TnKey a, TnKey b) { return a.from == b.from && a.to == b.to; }

// Takes a node out of the list without returning its bytes to the pool; those come back when
// FreeMatches or ObjClose handles the blocks. Both links of the node are cleared, so a loop that
// goes on after an unlink must have read n->next beforehand.
void hlp_Unlink(FERuntimeData *d, TnMatchNode *n) {
  if (n->previous != nullptr)
    n->previous->next = n->next;
  else
    d->first = n->next;
  if (n->next != nullptr) n->next->previous = n->previous;
  n->next = n->previous = nullptr;
}

// The old at->previous has to be read before the last statement overwrites it. Without a
// predecessor the new node becomes the head, which is why this helper needs the runtime data and
// hlp_InsertAfter does not.
void hlp_InsertBefore(FERuntimeData *d, TnMatchNode *at, TnMatchNode *n) {
  n->next = at;
  n->previous = at->previous;
  if (at->previous != nullptr)
    at->previous->next = n;
  else
    d->first = n;
  at->previous = n;
}

void hlp_InsertAfter(TnMatchNode *at, TnMatchNode *n) {
  n->previous = at;
  n->next = at->next;
  if (at->next != nullptr) at->next->previous = n;
  at->next = n;
}

// A node from the pool; every pool block holds five.
TAMR_ERROR hlp_TakeNode(TokenTnObject *o, FERuntimeData *d, TnMatchNode **node) {
  *node = nullptr;
  // blockCount stays 0 until ObjOpen has both the vector and the first block, so a half-opened
  // object is refused here.
  if (d->blockCount == 0 || d->blocks[0].storage == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_POOL);
    return KX_TOKENTN_ERR_GENERAL;
  }
  TnPoolBlock *block = &d->blocks[d->currentBlock];
  if (block->used + d->nodeSize >= block->capacity) {
    if (d->blockCount + 1 >= d->blockLimit) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_MAX_BLOCKS, "%s%d", "maxBlocks", (int)d->blockLimit);
      return KX_TOKENTN_ERR_GENERAL;
    }
    if (d->currentBlock + 1 == d->blockCount) {
      TnPoolBlock *fresh = &d->blocks[d->blockCount];
      fresh->storage = static_cast<unsigned char *>(tts_kx_heap_Alloc(hlp_Heap(o), kBlockBytes));
      // Neither blockCount nor currentBlock has moved yet, so after a failed allocation the pool
      // still describes just the blocks it really has.
      if (fresh->storage == nullptr) return hlp_NoMemory(o);
      fresh->capacity = kBlockBytes;
      fresh->used = 0;
      ++d->blockCount;
    }
    ++d->currentBlock;
    block = &d->blocks[d->currentBlock];
    block->used = 0;
  }
  *node = reinterpret_cast<TnMatchNode *>(block->storage + block->used);
  block->used += d->nodeSize;
  return 0;
}

// Cuts [from, to) of the sentence into the scratch text ("" when it does
// not lie inside the sentence).
const char *hlp_Cut(TokenTnObject *o, TAMR_S16 from, TAMR_S16 to) {
  if (o->scratch == nullptr) return "";
  o->scratch[0] = 0;
  if (o->sentence == nullptr || from < 0 || to < from || to > (TAMR_S32)o->sentenceLength) return o->scratch;
  tts_kx_cstdlib_memcpy(o->scratch, o->sentence + from, (size_t)(to - from));
  o->scratch[to - from] = 0;
  return o->scratch;
}

// ---- function-map elements ----

TAMR_ERROR hlp_CopyKey(const void *key, KxHeap *heap, void **stored) {
  if (key == nullptr || heap == nullptr || stored == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  *stored = const_cast<void *>(key);
  return 0;
}
// Matches hlp_CopyKey: the map holds borrowed pointers, so there is nothing to release when an
// entry goes.
void hlp_FreeNothing(void *, KxHeap *) {}
// Orders ids by the value behind the pointers, so a lookup may pass the address of a different
// variable holding the same id. Comparing instead of subtracting keeps the sign right for unsigned
// values: 1 - 2 would wrap to a huge number.
int hlp_CompareKeys(const void *a, const void *b) {
  const TAMR_U32 x = *static_cast<const TAMR_U32 *>(a), y = *static_cast<const TAMR_U32 *>(b);
  return x == y ? 0 : (x < y ? -1 : 1);
}

}  // namespace

// The element interface of the function maps, in slot order.
TAMR_ERROR action2FunctionMap_CopyMapKey(const void *key, KxHeap *heap, void **stored) {
  return hlp_CopyKey(key, heap, stored);
}
void action2FunctionMap_FreeMapKey(void *key, KxHeap *heap) { hlp_FreeNothing(key, heap); }
int action2FunctionMap_CompareKeys(const void *a, const void *b) { return hlp_CompareKeys(a, b); }
TAMR_ERROR action2FunctionMap_CopyFunctionData(const void *function, KxHeap *heap, void **stored) {
  return hlp_CopyKey(function, heap, stored);
}
void action2FunctionMap_FreeFunctionData(void *function, KxHeap *heap) { hlp_FreeNothing(function, heap); }

// ---- FERuntimeData ----

TAMR_ERROR tts_kx_FERuntimeData_ObjOpen(TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "fe_runtimedata : ObjOpen Begin");
  TAMR_ERROR e = 0;
  FERuntimeData *d = tts_kx_heap_New<FERuntimeData>(hlp_Heap(o));
  if (d == nullptr) {
    e = hlp_NoMemory(o);
  } else {
    // Attached before the remaining allocations, because ObjClose finds the data through the
    // object and is what cleans up when one of them fails.
    o->runtimeData = d;
    d->matchesPerBlock = KX_TN_MATCHES_PER_BLOCK;
    // Must be at least sizeof(TnMatchNode), since nodes are laid out at this stride and AddMatch
    // clears and fills a whole node.
    d->nodeSize = KX_TN_NODE_SIZE;
    d->blockLimit = KX_TN_POOL_LIMIT;
    d->currentBlock = 0;
    VectorElemDesc desc{(TAMR_U16)sizeof(TnDomainRange), nullptr, nullptr};
    d->blocks[0].storage = static_cast<unsigned char *>(tts_kx_heap_Alloc(hlp_Heap(o), kBlockBytes));
    // The vector calls report success as 1, unlike the 0 of the error codes here. Both allocations
    // are tested together so that either failure takes the same way out.
    if (tts_kx_vector_ObjOpen(hlp_Heap(o), 5, &d->ranges, desc) != 1 || d->blocks[0].storage == nullptr) {
      e = hlp_NoMemory(o);
      tts_kx_FERuntimeData_ObjClose(o);
    } else {
      d->blocks[0].capacity = kBlockBytes;
      d->blockCount = 1;
    }
  }
  tokentn_loc_Trace(o, kTrace, "fe_runtimedata : ObjOpen End (%x)", (unsigned)e);
  return e;
}

// Ends the life of every match pointer handed out by GetKeyAtPos or GetAllMatchesAtKey, as the
// records live inside the pool blocks. The blocks go before the data itself because their table is
// part of it.
TAMR_ERROR tts_kx_FERuntimeData_ObjClose(TokenTnObject *o) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) return KX_TOKENTN_ERR_INVALID_HANDLE;
  tokentn_loc_Trace(o, kTrace, "fe_runtimedata : ObjClose Begin");
  if (d->ranges != nullptr) tts_kx_vector_ObjClose(d->ranges);
  for (TnPoolBlock &b : d->blocks) tts_kx_heap_Free(hlp_Heap(o), b.storage);
  tts_kx_heap_Free(hlp_Heap(o), d);
  o->runtimeData = nullptr;
  tokentn_loc_Trace(o, kTrace, "fe_runtimedata : ObjClose End (%x)", 0u);
  return 0;
}

// Copies the match into a pool node and keeps the list ordered by start, then by end. The searches
// rely on this order to stop early, and FindLongestMatch relies on it to see the longest end last.
TAMR_ERROR tts_kx_FERuntimeData_AddMatch(TokenTnObject *o, const TnKey *key, const TnMatchData *match) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || key == nullptr || match == nullptr) {
    if (o != nullptr) tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  TnMatchNode *n = nullptr;
  TAMR_ERROR e = hlp_TakeNode(o, d, &n);
  if (e != 0) return e;
  // Pool bytes can hold an old node, since FreeMatches rewinds the first block without wiping it.
  // Clearing them gives null links, which the empty-list case below depends on because it sets
  // only the head.
  tts_kx_cstdlib_memset(n, 0, sizeof *n);
  n->key = *key;
  n->match = *match;
  TnMatchNode *at = d->first;
  if (at == nullptr) {
    d->first = n;
  } else {
    while (at->key.from < key->from && at->next != nullptr) at = at->next;
    if (at->key.from < key->from) {
      hlp_InsertAfter(at, n);  // the end of the list
    } else if (at->key.from > key->from || at->key.to > key->to) {
      hlp_InsertBefore(d, at, n);
    } else {
      // Past the first of this start: before the first end not below ours,
      // else after the last of this start.
      TnMatchNode *last = at;
      TnMatchNode *walk = at->next;
      // Adding [2,5] to [0,3] [2,4] [2,7] [5,6] stops the first search at [2,4]. This walk then
      // halts at once on [2,7], whose end is not below 5, and the new node goes between the two.
      // With equal keys the newcomer is not necessarily placed last.
      while (walk != nullptr && walk->key.from == key->from && walk->key.to < key->to) {
        last = walk;
        walk = walk->next;
      }
      if (walk != nullptr && walk->key.from == key->from)
        hlp_InsertBefore(d, walk, n);
      else
        hlp_InsertAfter(last, n);
    }
  }
  ++d->matchCount;
  return 0;
}

TAMR_U16 tts_kx_FERuntimeData_GetNumMatches(TokenTnObject *o) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) {
    if (o != nullptr) tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return 0;
  }
  return d->matchCount;
}

// Empties the match list but keeps the first block, so the next matches can start without an
// allocation. Match pointers obtained earlier must not be used afterwards. Domain ranges survive
// unless clearDomains is exactly 1.
TAMR_ERROR tts_kx_FERuntimeData_FreeMatches(TokenTnObject *o, TAMR_U32 clearDomains) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) return 0;
  tokentn_loc_Trace(o, kTrace, "fe_runtimedata : FreeMatches Begin");
  for (TAMR_U16 i = 1; i < KX_TN_POOL_TABLE; ++i) {
    tts_kx_heap_Free(hlp_Heap(o), d->blocks[i].storage);
    // Resetting the entry drops the freed pointer, which ObjClose would otherwise free a second
    // time.
    d->blocks[i] = TnPoolBlock{};
  }
  d->blockCount = d->blocks[0].storage != nullptr ? 1 : 0;
  d->currentBlock = 0;
  d->blocks[0].used = 0;
  d->first = nullptr;
  d->matchCount = 0;
  if (clearDomains == 1 && d->ranges != nullptr) tts_kx_vector_Clear(d->ranges);
  tokentn_loc_Trace(o, kTrace, "fe_runtimedata : FreeMatches End (%x)", 0u);
  return 0;
}

// Gives the first record starting at the position, which is the one with the shortest end. Finding
// nothing also returns 0 and leaves both outputs alone, so the caller has to preset them to tell
// the cases apart. The match pointer leads into the pool and is not a copy.
TAMR_ERROR tts_kx_FERuntimeData_GetKeyAtPos(TokenTnObject *o, TAMR_S16 position, TnKey *key,
                                            TnMatchData **match) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || d->matchCount == 0) return 0;
  for (TnMatchNode *n = d->first; n != nullptr && n->key.from <= position; n = n->next) {
    if (n->key.from == position) {
      if (key != nullptr) *key = n->key;
      if (match != nullptr) *match = &n->match;
      return 0;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_FERuntimeData_FindLongestMatch(TokenTnObject *o, const TnKey *key, TAMR_S16 *end) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || d->matchCount == 0 || key == nullptr || end == nullptr) return 0;
  *end = key->to;
  // Each record with the same start overwrites the result, and the ends rise within one start, so
  // the last write is the longest. For start 2 with [2,4] and [2,7] the result is 7. If no record
  // has that start, the key's own end remains; with no matches at all *end is not written.
  for (TnMatchNode *n = d->first; n != nullptr && n->key.from <= key->from; n = n->next)
    if (n->key.from == key->from) *end = n->key.to;
  return 0;
}

// Clears away what competes with the chosen span from key->from to end. For start 2 and end 7,
// [2,7] stays and [2,4] goes. [4,9] goes too, because starting inside the span is enough even when
// it runs past it. An empty match [7,7] goes, while [7,9] stays as it begins where the span stops.
TAMR_ERROR tts_kx_FERuntimeData_DeleteSubsumedkeys(TokenTnObject *o, const TnKey *key, TAMR_S16 end) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || key == nullptr || end < key->from) return 0;
  const TAMR_S16 s = key->from;
  TnMatchNode *n = d->first;
  while (n != nullptr) {
    // Read first because hlp_Unlink sets n->next to null, which would end the walk at the first
    // deletion.
    TnMatchNode *next = n->next;
    const TnKey k = n->key;
    if ((k.from == s && k.to != end) || (k.from > s && k.from < end) || (k.from == end && k.to == end))
      hlp_Unlink(d, n);
    n = next;
  }
  return 0;
}

// Fills the object's match list with pointers to the records that share the key. Counting begins
// at the head and stops at the first different key, so the key has to be that of the first record:
// for [2,4] [2,4] [2,7] the key [2,4] yields two entries. Counting comes first because the reset
// needs the size.
TAMR_ERROR tts_kx_FERuntimeData_GetAllMatchesAtKey(TokenTnObject *o, const TnKey *key) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || d->matchCount == 0 || key == nullptr) return 0;
  TAMR_U16 count = 0;
  for (TnMatchNode *n = d->first; n != nullptr && hlp_Same(n->key, *key); n = n->next) ++count;
  TAMR_ERROR e = tts_kx_resetMatchList(o, count);
  if (e != 0) return e;
  MatchList *list = &o->matchList;
  TnMatchNode *n = d->first;
  for (TAMR_U16 i = 0; i < count && i < list->capacity; ++i, n = n->next) list->entries[list->count++] = &n->match;
  return 0;
}

TAMR_ERROR tts_kx_FERuntimeData_DeleteMatch(TokenTnObject *o, const TnKey *key, const TnMatchData *match) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || key == nullptr || match == nullptr) return 0;
  // The record itself first: two matches of one key may share their rule.
  for (TnMatchNode *n = d->first; n != nullptr && n->key.from <= key->from; n = n->next) {
    if (&n->match == match) {
      hlp_Unlink(d, n);
      return 0;
    }
  }
  // Reached when the pointer is not a record of the list, for example a caller's copy of the
  // match. Key and rule then identify it, and only the first such record is removed. Finding none
  // still returns 0.
  for (TnMatchNode *n = d->first; n != nullptr && n->key.from <= key->from; n = n->next) {
    if (hlp_Same(n->key, *key) && n->match.rule == match->rule) {
      hlp_Unlink(d, n);
      return 0;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_FERuntimeData_DumpMatch(TokenTnObject *o, const TnMatchData *match, const TnKey *key,
                                          TAMR_U32 withPrefix) {
  if (hlp_Data(o) == nullptr || match == nullptr || key == nullptr) {
    if (o != nullptr) tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  const char *prefix = withPrefix == 1 ? "<LOGFE> " : "";
  const char *name = "";
  if (match->rule != nullptr) tts_kx_FEData_blockData_getTokenData(o, match->rule, &name);
  tokentn_loc_Trace(o, kDetail, "%s%20s [%d,%d] _%s_ (domainBlockID=%d, domainNum=%d)", prefix,
                    name != nullptr ? name : "", (int)key->from, (int)key->to, hlp_Cut(o, key->from, key->to),
                    (int)match->blockIndex, (int)match->domainNumber);
  // The stored counts are capped at the array sizes, so a larger count cannot lead the loops past
  // the end of the arrays.
  const TAMR_U16 subs = match->submatchCount < KX_TN_MAX_SUBMATCHES ? match->submatchCount : KX_TN_MAX_SUBMATCHES;
  for (TAMR_U16 i = 0; i < subs; ++i) {
    const TnKey s = match->submatches[i];
    // A submatch with both ends at -1 is printed as _NULL_ instead of being cut from the sentence.
    // The cast makes the comparison work on the signed fields, as -1 becomes 0xFFFF in 16 bits.
    if ((TAMR_U16)s.from == 0xFFFF && (TAMR_U16)s.to == 0xFFFF)
      tokentn_loc_Trace(o, kDetail, "%30s[%d] [%d,%d] _NULL_", "MATCH", (int)(i + 1), -1, -1);
    else
      tokentn_loc_Trace(o, kDetail, "%30s[%d] [%d,%d] _%s_", "MATCH", (int)(i + 1), (int)s.from, (int)s.to,
                        hlp_Cut(o, s.from, s.to));
  }
  const TAMR_U16 orths = match->expandedCount < KX_TN_MAX_EXPANDED ? match->expandedCount : KX_TN_MAX_EXPANDED;
  for (TAMR_U16 j = 0; j < orths; ++j) {
    const TAMR_U16 at = match->expanded[j].offset;
    // The offset is tested against the pool length before use, so a stale or oversized offset
    // prints as an empty string.
    const char *text = o->expandedPool.text != nullptr && at < o->expandedPool.length ? o->expandedPool.text + at : "";
    tokentn_loc_Trace(o, kDetail, "%30s[%d] \"%s\"", "EXPANDEDORTH", (int)j, text);
  }
  return 0;
}

TAMR_ERROR tts_kx_FERuntimeData_DumpMatches(TokenTnObject *o, const char *title, TAMR_U32 withPrefix) {
  if (o == nullptr || !o->detailedLogging) return 0;
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  const char *prefix = withPrefix == 1 ? "<LOGFE> " : "";
  tokentn_loc_Trace(o, kDetail, "%sfe_runtimedata : DumpMatches Begin %s", prefix, title != nullptr ? title : "");
  for (TnMatchNode *n = d->first; n != nullptr; n = n->next) tts_kx_FERuntimeData_DumpMatch(o, &n->match, &n->key, withPrefix);
  tokentn_loc_Trace(o, kDetail, "%sfe_runtimedata : DumpMatches End (%x)", prefix, 0u);
  return 0;
}

// ---- domain ranges ----

TAMR_ERROR tts_kx_FERuntimeData_AddDomainRange(TokenTnObject *o, TnDomainRange **range) {
  *range = nullptr;
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) return KX_TOKENTN_ERR_INVALID_HANDLE;
  const TnDomainRange zero{};
  void *at = nullptr;
  if (tts_kx_vector_Add(d->ranges, &zero) != 1 ||
      tts_kx_vector_GetElemAt(d->ranges, tts_kx_vector_GetSize(d->ranges) - 1, &at) != 1)
    return hlp_NoMemory(o);
  *range = static_cast<TnDomainRange *>(at);
  return 0;
}

// Returns the stored element itself, so writing through the pointer changes the range;
// UpdateDomainRange sets the end this way.
TAMR_ERROR tts_kx_FERuntimeData_GetDomainRange(TokenTnObject *o, TAMR_U16 index, TnDomainRange **range) {
  *range = nullptr;
  FERuntimeData *d = hlp_Data(o);
  void *at = nullptr;
  if (d == nullptr || tts_kx_vector_GetElemAt(d->ranges, index, &at) != 1 || at == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_RANGE_INDEX, "%s%d", "domainIndex", (int)index);
    return KX_TOKENTN_ERR_GENERAL;
  }
  *range = static_cast<TnDomainRange *>(at);
  return 0;
}

TAMR_ERROR tts_kx_FERuntimeData_UpdateDomainRange(TokenTnObject *o, TAMR_U16 index, TAMR_S16 end) {
  TnDomainRange *r = nullptr;
  TAMR_ERROR e = tts_kx_FERuntimeData_GetDomainRange(o, index, &r);
  if (e == 0) r->end = end;
  return e;
}

// Unlike GetDomainRange, this leaves its outputs untouched on failure, so they are valid only when
// 0 is returned.
TAMR_ERROR tts_kx_FERuntimeData_GetDomainBlockIndex(TokenTnObject *o, TAMR_U16 index, TAMR_U16 *blockIndex,
                                                    TAMR_U16 *domainNumber) {
  FERuntimeData *d = hlp_Data(o);
  void *at = nullptr;
  if (d == nullptr || tts_kx_vector_GetElemAt(d->ranges, index, &at) != 1 || at == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_RANGE_FIELDS, "%s%d", "iDomainIndexID", (int)index);
    return KX_TOKENTN_ERR_GENERAL;
  }
  const TnDomainRange *r = static_cast<const TnDomainRange *>(at);
  *blockIndex = r->blockIndex;
  *domainNumber = r->domainNumber;
  return 0;
}

TAMR_U16 tts_kx_FERuntimeData_GetNumDomainRanges(const TokenTnObject *o) {
  const FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) return 0;
  const TAMR_U32 n = tts_kx_vector_GetSize(d->ranges);
  // Capping avoids a wrap in the 16-bit result: 65536 ranges would otherwise be reported as 0.
  return (TAMR_U16)(n > 0xFFFF ? 0xFFFF : n);
}

// Appends to the indices from position *n on, so the caller must initialise *n and provide room
// for KX_TN_MAX_ACTIVE_DOMAINS entries; further hits are dropped silently. A range counts when it
// covers the whole span: for 3 to 7, [0,10] does and [4,10] does not. With all equal to 1 the span
// is ignored.
TAMR_ERROR tts_kx_FERuntimeData_GetActiveDomains(TokenTnObject *o, TAMR_U16 *indices, TAMR_U16 *n,
                                                 TAMR_S16 start, TAMR_S16 end, TAMR_U32 all) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr || indices == nullptr || n == nullptr) return 0;
  const TAMR_U16 count = tts_kx_FERuntimeData_GetNumDomainRanges(o);
  for (TAMR_U16 i = 0; i < count; ++i) {
    void *at = nullptr;
    if (tts_kx_vector_GetElemAt(d->ranges, i, &at) != 1) break;
    const TnDomainRange *r = static_cast<const TnDomainRange *>(at);
    if ((all == 1 || (r->start <= start && r->end >= end)) && *n < KX_TN_MAX_ACTIVE_DOMAINS) indices[(*n)++] = i;
  }
  return 0;
}

// Removing a range shifts the later ones down, so indices collected earlier by GetActiveDomains
// may no longer fit after this call.
TAMR_ERROR tts_kx_FERuntimeData_PruneAndDumpActiveDomains(TokenTnObject *o) {
  FERuntimeData *d = hlp_Data(o);
  if (d == nullptr) return 0;
  TAMR_U32 i = 0;
  while (i < tts_kx_vector_GetSize(d->ranges)) {
    void *at = nullptr;
    tts_kx_vector_GetElemAt(d->ranges, i, &at);
    const TnDomainRange *r = static_cast<const TnDomainRange *>(at);
    tokentn_loc_Trace(o, kTrace, "DomainRange [%d,%d] %s", (int)r->start, (int)r->end,
                      r->active == 1 ? "ACTIVE" : "INACTIVE - REMOVE");
    // The index advances only past a range that stays. If the range at 1 is removed, the one from
    // 2 moves to 1 and is examined next; advancing would skip it.
    if (r->active != 0) {
      ++i;
      continue;
    }
    if (tts_kx_vector_Remove(d->ranges, i) != 1) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_RANGE_FIELDS, "%s%d", "domain range index", (int)i);
      // Leaving here matters because the index has not moved: going on would try the same removal
      // forever.
      return 0;
    }
  }
  const TAMR_U32 left = tts_kx_vector_GetSize(d->ranges);
  if (left == 0) {
    tokentn_loc_Trace(o, kTrace, "No Final Active Domains");
    return 0;
  }
  tokentn_loc_Trace(o, kTrace, "%d Final Active Domains", (int)left);
  for (TAMR_U32 k = 0; k < left; ++k) {
    void *at = nullptr;
    tts_kx_vector_GetElemAt(d->ranges, k, &at);
    const TnDomainRange *r = static_cast<const TnDomainRange *>(at);
    tokentn_loc_Trace(o, kTrace, "Domain[block=%d,num=%d] Range [%d,%d]", (int)r->blockIndex,
                      (int)r->domainNumber, (int)r->start, (int)r->end);
  }
  return 0;
}

// ---- FEFunctionMap ----

TAMR_ERROR tts_kx_FEFunctionMap_ObjOpen(TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "fe_functionmap : ObjOpen Begin");
  TAMR_ERROR e = 0;
  FEFunctionMap *m = tts_kx_heap_New<FEFunctionMap>(hlp_Heap(o));
  if (m == nullptr)
    e = hlp_NoMemory(o);
  else
    o->functionMaps = m;
  tokentn_loc_Trace(o, kTrace, "fe_functionmap : ObjOpen End (%x)", (unsigned)e);
  return e;
}

// Closes the maps stored in the slots as well, so a map passed to AddFunctionMap must not be
// closed by its caller too.
TAMR_ERROR tts_kx_FEFunctionMap_ObjClose(TokenTnObject *o) {
  FEFunctionMap *m = o != nullptr ? o->functionMaps : nullptr;
  if (m == nullptr) return KX_TOKENTN_ERR_INVALID_HANDLE;
  tokentn_loc_Trace(o, kTrace, "fe_functionmap : ObjClose Begin");
  for (zmitmap *&slot : m->slots) {
    if (slot != nullptr) tts_kx_zmitmap_ObjClose(slot);
    slot = nullptr;
  }
  tts_kx_heap_Free(hlp_Heap(o), m);
  o->functionMaps = nullptr;
  tokentn_loc_Trace(o, kTrace, "fe_functionmap : ObjClose End (%x)", 0u);
  return 0;
}

// Opens an empty map whose entries are borrowed pointers, so closing it releases neither ids nor
// functions. The caller holds the map until it is put into a slot with AddFunctionMap.
TAMR_ERROR tts_kx_FEFunctionMap_GetMap(TokenTnObject *o, zmitmap **map) {
  const IElem elem{action2FunctionMap_CopyMapKey, action2FunctionMap_FreeMapKey, action2FunctionMap_CompareKeys,
                   action2FunctionMap_CopyFunctionData, action2FunctionMap_FreeFunctionData};
  const TAMR_ERROR e = tts_kx_zmitmap_ObjOpen(hlp_Heap(o), 0, map, elem);
  if (e != 0) tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MAP);
  return e;
}

TAMR_ERROR tts_kx_FEFunctionMap_AddFunctionMap(TokenTnObject *o, TAMR_U32 slot, zmitmap *map) {
  if (o->functionMaps == nullptr || slot > 1) return KX_TOKENTN_ERR_INVALID_ARG;
  o->functionMaps->slots[slot] = map;
  return 0;
}

// A missing map, a bad slot, a null id and an unknown id all return 0 with *function null, so
// callers must test the function and not the return code.
TAMR_ERROR tts_kx_FEFunctionMap_GetFunction(TokenTnObject *o, TAMR_U32 slot, const TAMR_U32 *id,
                                            TnFunction *function) {
  *function = nullptr;
  if (o->functionMaps == nullptr || slot > 1 || o->functionMaps->slots[slot] == nullptr || id == nullptr) return 0;
  void *value = nullptr;
  if (tts_kx_zmitmap_FindReadOnly(o->functionMaps->slots[slot], id, &value) == 0 && value != nullptr)
    *function = reinterpret_cast<TnFunction>(value);
  return 0;
}

// The function pointer is stored as a plain data pointer and GetFunction casts it back, which
// needs a platform where both kinds have the same size. The id is kept by address, so it must
// outlive the map; a local variable will not do.
TAMR_ERROR tts_kx_FEFunctionMap_Insert(zmitmap *map, const TAMR_U32 *id, TnFunction function) {
  return tts_kx_zmitmap_Insert(map, id, reinterpret_cast<const void *>(function));
}
