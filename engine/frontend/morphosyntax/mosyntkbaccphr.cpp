// Loader, accessors, rule lookup, trace writers and phrase-type names of
// the accent-phrasing knowledge base.
//
// The first chunk "ACPH" holds little-endian signed 32-bit integers:
//   type | F | F list positions | pool (F lists: n, n values)
//   | for each of the seven record tables: count, count * width integers
//   | h0..h6 | h6 rule buckets | end mark 0x499602D2
// Widths: constituent list 3, pattern nodes 7, children 3, instructions 7,
// rules 16, rule-set entries 4, scenarios and domains 16.
// The loader checks every count against the bytes that remain, each list
// position against the pool, and refuses h6 below 1 (the bucket of a
// constituent is taken modulo h6); the walks of chains are bounded by their
// table's count, so a cycle in the data ends.
#include "frontend/morphosyntax/mosyntkbaccphr.h"

#include "frontend/morphosyntax/kbaux.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntknowl.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Integers per record, indexed by table number. The loader multiplies these by 4 to step over a
// table and the accessor uses them to find a row, so a changed width has to match the data: ten
// node records take 10 * 7 * 4 = 280 bytes.
constexpr TAMR_S32 kWidth[KX_ACPH_TABLES] = {3, 7, 3, 7, 16, 4, 16};

// Assembles the value byte by byte, so neither alignment nor the byte order of the machine
// matters. The bytes are widened to unsigned first because shifting a set top bit in a signed int
// would overflow. D2 02 96 49 gives 0x499602D2.
TAMR_S32 acph_loc_S32(const uint8_t *p) {
  return (TAMR_S32)((TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24));
}

// Forward reader over the chunk bytes. Both methods keep at <= size and leave at unchanged when
// they refuse, and a false result ends the whole load.
struct AcphCursor {
  const uint8_t *data;
  uint64_t size, at;
  bool Int(TAMR_S32 *v) {
    if (at + 4 > size) return false;
    *v = acph_loc_S32(data + at);
    at += 4;
    return true;
  }
  // Passes over count items of width bytes and hands back where they begin, without copying. The
  // product is formed in 64 bits, so a huge count cannot wrap, and comparing with size - at avoids
  // an overflowing sum. A count of 0 succeeds with an empty range.
  bool Skip(TAMR_S32 count, uint64_t width, const uint8_t **start) {
    if (count < 0 || (uint64_t)count * width > size - at) return false;
    *start = data + at;
    at += (uint64_t)count * width;
    return true;
  }
};

// Releases the chunk along with the record, so every pointer taken from the base (tables, pool,
// buckets, scenario names) ends here. Also serves a half-filled record from a failed load, whose
// chunk may be null.
void acph_loc_Free(AccPhrKB *base) {
  if (base == nullptr) return;
  if (base->chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(base->chunk);
  tts_kx_heap_Free(base->heap, base);
}

// The pool: F lists stepped over one by one, then every position checked.
bool acph_loc_ReadFeatures(AcphCursor *c, AccPhrKB *b) {
  if (!c->Int(&b->featCount) || !c->Skip(b->featCount, 4, &b->featPos)) return false;
  // The pool has no length of its own in the data. Its end is found only by stepping over
  // featCount lists, each a count followed by that many values.
  b->pool = c->data + c->at;
  const uint64_t poolStart = c->at;
  for (TAMR_S32 i = 0; i < b->featCount; ++i) {
    TAMR_S32 n = 0;
    const uint8_t *values = nullptr;
    if (!c->Int(&n) || n > KX_FEATLIST_ROOM || !c->Skip(n, 4, &values)) return false;
  }
  // Pool size in integers, the unit of the list positions. Lists {7} and {8, 9} are stored as 1 7
  // 2 8 9, which makes 5.
  b->poolInts = (TAMR_S32)((c->at - poolStart) / 4);
  // Positions are stored apart from the lists and need not follow their order, so the first pass
  // proves nothing about them. With the pool 1 7 2 8 9, position 2 reads n = 2 and passes because
  // 2 + 1 + 2 = 5, while position 3 reads n = 8 and is refused because 12 > 5.
  for (TAMR_S32 i = 0; i < b->featCount; ++i) {
    const TAMR_S32 p = acph_loc_S32(b->featPos + 4 * (size_t)i);
    if (p < 0 || p >= b->poolInts) return false;
    const TAMR_S32 n = acph_loc_S32(b->pool + 4 * (size_t)p);
    // The room limit matters as much as the pool limit: getFeatList later copies n values into a
    // fixed array without testing again. The sum is taken in 64 bits so that it cannot overflow.
    if (n < 0 || n > KX_FEATLIST_ROOM || (int64_t)p + 1 + n > b->poolInts) return false;
  }
  return true;
}

// Reads the parts strictly in stored order, since each part's start is known only from the counts
// before it. Only extents are checked here; links between records, such as next-rule numbers, are
// left to the accessors and the chain walks.
bool acph_loc_Walk(AcphCursor *c, AccPhrKB *b) {
  if (!c->Int(&b->type) || !acph_loc_ReadFeatures(c, b)) return false;
  for (TAMR_S32 t = 0; t < KX_ACPH_TABLES; ++t)
    if (!c->Int(&b->table[t].count) || !c->Skip(b->table[t].count, 4 * (uint64_t)kWidth[t], &b->table[t].at))
      return false;
  for (TAMR_S32 &h : b->header)
    if (!c->Int(&h)) return false;
  // The bucket count is the last header integer, so the bucket array can be passed over only after
  // the header is read. Its entries are not range-checked here; the rule scan tests each rule
  // number before use.
  if (b->header[6] < 1 || !c->Skip(b->header[6], 4, &b->buckets)) return false;
  TAMR_S32 mark = 0;
  // A count that is wrong but still fits the chunk would shift everything after it, and the mark
  // would then not be found at this place.
  return c->Int(&mark) && mark == KX_ACPH_END_MARK;
}

// Translates a caller's selector into a word of the record through the table's map. An unknown
// selector gives 0, the same answer as a bad record index, so callers cannot tell either from a
// stored 0.
TAMR_S32 acph_loc_Select(const AccPhrKB *base, TAMR_S32 table, const TAMR_S32 *map, TAMR_S32 n, TAMR_S32 selector,
                         TAMR_S32 index) {
  if (selector < 0 || selector >= n) return 0;
  return tts_kx_mosyntkbaccphr_Word(base, table, index, map[selector]);
}

constexpr TAMR_S32 kConsMap[] = {0, 1, 2};
// Selectors 4, 5 and 7 share word 4, whose meaning depends on the node kind in word 3: an atom
// number, a constituent or a property number. Selector 6 reads the feature list index in word 5,
// and selector 8 the next node in word 6.
constexpr TAMR_S32 kNodeMap[] = {0, 1, 2, 3, 4, 4, 5, 4, 6};
constexpr TAMR_S32 kChildMap[] = {0, 1, 2};
constexpr TAMR_S32 kInstrMap[] = {0, 1, 2, 3, 4, 5, 6};
constexpr TAMR_S32 kRuleMap[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Selectors 1 and 2 read the same word, so from selector 2 on the word number is one less than the
// selector: selector 4 reads word 3.
constexpr TAMR_S32 kSetMap[] = {0, 1, 1, 2, 3};
// Selectors 1 to 3 reach the last three words of the 16. The words before them hold the name,
// which getScenarioNamePtr hands out as text.
constexpr TAMR_S32 kScenMap[] = {0, 13, 14, 15};

}  // namespace

// Takes over the chunk once out is known to be non-null: on success the record keeps it, on
// failure it is released here, so the caller must not release it again. The data are read in place
// and must stay valid as long as the record.
TAMR_ERROR tts_kx_accphr_LoadChunk(KxHeap *heap, zmitriff_chunkdata *chunk, const uint8_t *data, TAMR_U32 size,
                                   AccPhrKB **out) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  AccPhrKB *base = tts_kx_heap_New<AccPhrKB>(heap);
  if (base == nullptr) {
    // There is no record yet to hold the chunk, so acph_loc_Free cannot release it.
    if (chunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(chunk);
    return KX_MOSYNT_ERR_NO_MEMORY;
  }
  base->heap = heap;
  base->chunk = chunk;
  base->data = data;
  // Null data count as size 0, so the walk fails on its first integer and the load ends with
  // KX_MOSYNT_ERR_DATA before anything is dereferenced.
  base->size = data != nullptr ? size : 0;
  AcphCursor c{data, base->size, 0};
  if (!acph_loc_Walk(&c, base)) {
    acph_loc_Free(base);
    return KX_MOSYNT_ERR_DATA;
  }
  *out = base;
  return 0;
}

// Runs from resource record to broker name, reader, first chunk and detached data, then lets
// LoadChunk build the base. Once the reader is open, each way out closes it. *base is non-null
// only after complete success.
TAMR_ERROR tts_kx_accphr_LoadData(KX_HRESOURCE hOwner, AccPhrKB **base) {
  if (base == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *base = nullptr;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  char name[256];
  if ((e = tts_kx_kbaux_BuildBrokerString(r, "accphr", name, sizeof name)) != 0) return e;
  char form[8] = {'A', 'C', 'P', 'H', 0};
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, KX_ACPH_VERSION, &reader)) != 0)
    return e;
  char id[8] = {0};
  TAMR_U32 size = 0;
  if (tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return KX_MOSYNT_ERR_NO_CHUNK;
  }
  // Another first chunk is not an error: the result is that of closing the reader, normally 0, and
  // *base stays null. The accessors accept a null base, so callers can go on with it.
  if (id[0] != 'A' || id[1] != 'C' || id[2] != 'P' || id[3] != 'H') return tts_kx_zmitriff_reader_ObjClose(reader);
  zmitriff_chunkdata *chunk = nullptr;
  const void *raw = nullptr;
  // Detaching lets the data outlive the reader, which is closed below while the base still points
  // into them.
  if ((e = tts_kx_zmitriff_reader_DetachChunkData(reader, &chunk, &raw)) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  // LoadChunk has already released the chunk when it fails, so only the reader is left to close.
  if ((e = tts_kx_accphr_LoadChunk(r->pHeap, chunk, static_cast<const uint8_t *>(raw), size, base)) != 0) {
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
  e = tts_kx_zmitriff_reader_ObjClose(reader);
  // A failed close fails the whole load, so the finished base is taken down again rather than
  // returned along with an error.
  if (e != 0) {
    acph_loc_Free(*base);
    *base = nullptr;
  }
  return e;
}

// Accepts a base that was never loaded, and clears the caller's pointer so that a second call does
// nothing.
TAMR_ERROR tts_kx_accphr_UnloadData(KX_HRESOURCE, AccPhrKB **base) {
  if (base == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  acph_loc_Free(*base);
  *base = nullptr;
  return 0;
}

TAMR_S32 tts_kx_accphr_Nil() { return -1; }
TAMR_S32 tts_kx_mosyntkbaccphr_Nil() { return -1; }
const AccPhrKB *tts_kx_mosyntkbaccphr_NilAccPhr() { return nullptr; }

// ---- header ----

TAMR_S32 tts_kx_accphr_getAccPhrType(const AccPhrKB *b) { return b != nullptr ? b->type : 0; }
// The header getters give -1 for a null base, the nil record number, whereas the type getter gives
// 0. The stored values are returned unchecked; the record accessors test an index when it is used.
TAMR_S32 tts_kx_accphr_getDefaultEmph(const AccPhrKB *b) { return b != nullptr ? b->header[1] : -1; }
TAMR_S32 tts_kx_accphr_getFunctionWords(const AccPhrKB *b) { return b != nullptr ? b->header[2] : -1; }
TAMR_S32 tts_kx_accphr_getHierarchy(const AccPhrKB *b) { return b != nullptr ? b->header[3] : -1; }
TAMR_S32 tts_kx_accphr_getDomains(const AccPhrKB *b) { return b != nullptr ? b->header[4] : -1; }
TAMR_S32 tts_kx_accphr_getScenarios(const AccPhrKB *b) { return b != nullptr ? b->header[5] : -1; }
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrType(const AccPhrKB *b) { return tts_kx_accphr_getAccPhrType(b); }
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrFunctionWords(const AccPhrKB *b) { return tts_kx_accphr_getFunctionWords(b); }
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrHierarchy(const AccPhrKB *b) { return tts_kx_accphr_getHierarchy(b); }
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrDefaultEmph(const AccPhrKB *b) { return tts_kx_accphr_getDefaultEmph(b); }
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrScenarios(const AccPhrKB *b) { return tts_kx_accphr_getScenarios(b); }
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrDomains(const AccPhrKB *b) { return tts_kx_accphr_getDomains(b); }

// The list is emptied before the arguments are checked, so it is usable even when the call fails.
// An index of -1, meaning no list, takes that path.
TAMR_ERROR tts_kx_accphr_getFeatList(const AccPhrKB *b, TAMR_S32 index, FeatList *list) {
  if (list != nullptr) *list = FeatList{};
  if (b == nullptr || list == nullptr || index < 0 || index >= b->featCount) return KX_MOSYNT_ERR_INVALID_ARG;
  const TAMR_S32 p = acph_loc_S32(b->featPos + 4 * (size_t)index);
  const uint8_t *at = b->pool + 4 * (size_t)p;
  // Count and values are narrowed from 32 to 16 bits. The count loses nothing, having been held to
  // KX_FEATLIST_ROOM at load, and of each value the low 16 bits are kept.
  list->count = (TAMR_S16)acph_loc_S32(at);
  for (TAMR_S32 i = 0; i < list->count; ++i) list->v[i] = (TAMR_S16)acph_loc_S32(at + 4 * (size_t)(i + 1));
  return 0;
}

// Drops the error on purpose: a missing list and an empty one mean the same to the matching code
// and the trace writers. The list pointer must not be null if the caller relies on the result.
void tts_kx_mosyntkbaccphr_FeatListOrEmpty(const AccPhrKB *b, TAMR_S32 index, FeatList *list) {
  tts_kx_accphr_getFeatList(b, index, list);
}

// ---- records ----

TAMR_S32 tts_kx_mosyntkbaccphr_Count(const AccPhrKB *b, TAMR_S32 table) {
  return b != nullptr && table >= 0 && table < KX_ACPH_TABLES ? b->table[table].count : 0;
}

// The one place where record integers are fetched, so its range tests cover all the selector
// accessors. Row 2, word 3 of the node table lies at byte 4 * (2 * 7 + 3) = 68. Anything out of
// range reads as 0.
TAMR_S32 tts_kx_mosyntkbaccphr_Word(const AccPhrKB *b, TAMR_S32 table, TAMR_S32 index, TAMR_S32 word) {
  if (b == nullptr || table < 0 || table >= KX_ACPH_TABLES || index < 0 || index >= b->table[table].count ||
      word < 0 || word >= kWidth[table])
    return 0;
  return acph_loc_S32(b->table[table].at + 4 * ((size_t)index * (size_t)kWidth[table] + (size_t)word));
}

// Makes two functions per table, the loader's and the engine's form that forwards to it. The
// selector limit comes from the size of the map, so map must be the array itself and not a
// pointer.
#define KX_ACPH_DEFINE(engine, loader, table, map)                                                 \
  TAMR_S32 tts_kx_accphr_##loader(TAMR_S32 selector, const AccPhrKB *base, TAMR_S32 index) {       \
    return acph_loc_Select(base, table, map, (TAMR_S32)(sizeof map / sizeof map[0]), selector, index); \
  }                                                                                                \
  TAMR_S32 tts_kx_mosyntkbaccphr_Get##engine(TAMR_S32 selector, const AccPhrKB *base, TAMR_S32 index) { \
    return tts_kx_accphr_##loader(selector, base, index);                                          \
  }
KX_ACPH_DEFINE(ConsList, getConsList, KX_ACPH_CONSLIST, kConsMap)
KX_ACPH_DEFINE(Node, getNode, KX_ACPH_NODE, kNodeMap)
KX_ACPH_DEFINE(Children, getChildren, KX_ACPH_CHILDREN, kChildMap)
KX_ACPH_DEFINE(Instr, getInstr, KX_ACPH_INSTR, kInstrMap)
KX_ACPH_DEFINE(Rule, getRule, KX_ACPH_RULE, kRuleMap)
KX_ACPH_DEFINE(RuleSet, getRuleSet, KX_ACPH_RULESET, kSetMap)
KX_ACPH_DEFINE(Scenario, getScenario, KX_ACPH_SCENARIO, kScenMap)
#undef KX_ACPH_DEFINE

TAMR_S32 tts_kx_accphr_getDomain(TAMR_S32 selector, const AccPhrKB *base, TAMR_S32 index) {
  // Domains have no table of their own: they are records of the scenario table, told apart only by
  // the index at which a walk starts.
  return tts_kx_accphr_getScenario(selector, base, index);
}

TAMR_S32 tts_kx_accphr_getNodeMatchOp(const AccPhrKB *b, TAMR_S32 n) { return tts_kx_accphr_getNode(1, b, n); }
TAMR_S32 tts_kx_accphr_getNodeNegated(const AccPhrKB *b, TAMR_S32 n) { return tts_kx_accphr_getNode(0, b, n); }
TAMR_S32 tts_kx_accphr_getChildrenOpType(const AccPhrKB *b, TAMR_S32 a) { return tts_kx_accphr_getChildren(0, b, a); }
TAMR_S32 tts_kx_accphr_getInstrType(const AccPhrKB *b, TAMR_S32 i) { return tts_kx_accphr_getInstr(1, b, i); }
TAMR_S32 tts_kx_accphr_getInstrRight(const AccPhrKB *b, TAMR_S32 i) { return tts_kx_accphr_getInstr(4, b, i); }
TAMR_S32 tts_kx_accphr_getInstrTargetRange(const AccPhrKB *b, TAMR_S32 i) { return tts_kx_accphr_getInstr(3, b, i); }
TAMR_S32 tts_kx_accphr_getRuleSetIsSubset(const AccPhrKB *b, TAMR_S32 e) { return tts_kx_accphr_getRuleSet(0, b, e); }
// Points at the start of the record inside the chunk, without a copy, so the text must not be used
// after the base is unloaded. Unlike the integer accessors this gives null for a bad record.
const char *tts_kx_accphr_getScenarioNamePtr(const AccPhrKB *b, TAMR_S32 record) {
  if (b == nullptr || record < 0 || record >= b->table[KX_ACPH_SCENARIO].count) return nullptr;
  return reinterpret_cast<const char *>(b->table[KX_ACPH_SCENARIO].at + 4 * (size_t)record * 16);
}
// Gives the head of a hash chain, not a match: with h6 = 5, constituents 3 and 8 both land in
// bucket 3. The caller has to compare constituents along the chain and to range-check the number
// returned.
TAMR_S32 tts_kx_accphr_getFirstRule(const AccPhrKB *b, TAMR_S32 constituent) {
  if (b == nullptr) return -1;
  TAMR_S32 bucket = constituent % b->header[6];
  // The remainder takes the sign of the constituent in C++. With 5 buckets, -7 % 5 is -2, and
  // adding 5 gives bucket 3.
  if (bucket < 0) bucket += b->header[6];
  return acph_loc_S32(b->buckets + 4 * (size_t)bucket);
}
TAMR_S32 tts_kx_mosyntkbaccphr_GetNodeMatchOp(const AccPhrKB *b, TAMR_S32 n) { return tts_kx_accphr_getNodeMatchOp(b, n); }
TAMR_S32 tts_kx_mosyntkbaccphr_GetNodeNegated(const AccPhrKB *b, TAMR_S32 n) { return tts_kx_accphr_getNodeNegated(b, n); }
TAMR_S32 tts_kx_mosyntkbaccphr_GetChildrenOp(const AccPhrKB *b, TAMR_S32 a) { return tts_kx_accphr_getChildrenOpType(b, a); }
TAMR_S32 tts_kx_mosyntkbaccphr_GetInstrType(const AccPhrKB *b, TAMR_S32 i) { return tts_kx_accphr_getInstrType(b, i); }
TAMR_S32 tts_kx_mosyntkbaccphr_GetInstrRight(const AccPhrKB *b, TAMR_S32 i) { return tts_kx_accphr_getInstrRight(b, i); }
TAMR_S32 tts_kx_mosyntkbaccphr_GetInstrTargetRange(const AccPhrKB *b, TAMR_S32 i) {
  return tts_kx_accphr_getInstrTargetRange(b, i);
}
TAMR_S32 tts_kx_mosyntkbaccphr_GetRuleSetIsSubset(const AccPhrKB *b, TAMR_S32 e) {
  return tts_kx_accphr_getRuleSetIsSubset(b, e);
}
const char *tts_kx_mosyntkbaccphr_GetScenarioNamePtr(const AccPhrKB *b, TAMR_S32 record) {
  return tts_kx_accphr_getScenarioNamePtr(b, record);
}

// ---- matching of constituents with features ----

TAMR_ERROR tts_kx_mosyntkbaccphr_CheckMatchingConsFeat(MosyntContext *context, TAMR_S32 c1, const FeatList *list1,
                                                       TAMR_S32 c2, const FeatList *list2, uint8_t *ok) {
  *ok = 0;
  // Different constituents are an ordinary mismatch: the call succeeds with *ok 0 and the features
  // are not looked at.
  if (c1 != c2) return 0;
  // An empty first list puts no condition on the second and matches at once. The test is
  // one-sided: an empty second list still goes through unification.
  if (list1 == nullptr || list1->count <= 0) {
    *ok = 1;
    return 0;
  }
  const FeatList empty{};
  return tts_kx_mosyntknowl_CheckUnifiable(context, list1, list2 != nullptr ? list2 : &empty, ok);
}

// Variant for a pattern from the knowledge base on the first side: its list is given by index, and
// an index with no list behind it becomes an empty list, which matches on the constituent alone.
TAMR_ERROR tts_kx_mosyntkbaccphr_CheckMatchingConsFeat2(MosyntContext *context, const AccPhrKB *base, TAMR_S32 c1,
                                                        TAMR_S32 list1, TAMR_S32 c2, const FeatList *list2,
                                                        uint8_t *ok) {
  FeatList f1;
  tts_kx_mosyntkbaccphr_FeatListOrEmpty(base, list1, &f1);
  return tts_kx_mosyntkbaccphr_CheckMatchingConsFeat(context, c1, &f1, c2, list2, ok);
}

// The mirrored variant, with the stored list on the second side. The sides are not
// interchangeable, because only an empty first list skips the unification.
TAMR_ERROR tts_kx_mosyntkbaccphr_CheckMatchingConsFeat3(MosyntContext *context, const AccPhrKB *base, TAMR_S32 c1,
                                                        const FeatList *list1, TAMR_S32 c2, TAMR_S32 list2,
                                                        uint8_t *ok) {
  FeatList f2;
  tts_kx_mosyntkbaccphr_FeatListOrEmpty(base, list2, &f2);
  return tts_kx_mosyntkbaccphr_CheckMatchingConsFeat(context, c1, list1, c2, &f2, ok);
}

// ---- rule lookup ----

namespace {

// Moves the iterator to the first matching rule at or after its current one, which is itself
// tested. On a match it stays there for the caller to read; at the end of the chain the rule
// becomes -1, which also stops later calls.
TAMR_ERROR acph_loc_Scan(MosyntContext *context, uint8_t *found, AccPhrRuleIter *iter) {
  *found = 0;
  const AccPhrKB *b = iter->base;
  const TAMR_S32 rules = tts_kx_mosyntkbaccphr_Count(b, KX_ACPH_RULE);
  // Bucket starts and next links come unchecked from the data, hence the range test on every
  // round. The step count lives in the iterator and is not reset between calls, so with 3 rules at
  // most 3 are tested over the whole lookup, even in a cycle.
  for (; iter->rule >= 0 && iter->rule < rules && iter->steps < rules; ++iter->steps) {
    const TAMR_S32 head = tts_kx_accphr_getRule(KX_ACPH_R_HEAD, b, iter->rule);
    uint8_t ok = 0;
    // The rule's head is a node number. Its constituent and feature list are the pattern side, so
    // a head without features accepts every feature list of that constituent.
    const TAMR_ERROR e = tts_kx_mosyntkbaccphr_CheckMatchingConsFeat2(
        context, b, tts_kx_accphr_getNode(5, b, head), tts_kx_accphr_getNode(6, b, head), iter->constituent,
        &iter->features, &ok);
    if (e != 0) return e;
    if (ok) {
      *found = 1;
      return 0;
    }
    iter->rule = tts_kx_accphr_getRule(KX_ACPH_R_NEXT, b, iter->rule);
  }
  iter->rule = -1;
  return 0;
}

}  // namespace

// Starts an iteration and finds its first match. Constituent and features are copied into the
// iterator, so GetNextAccPhrEntry needs neither again and the caller's list may change meanwhile.
// With a null base the result is simply not found.
TAMR_ERROR tts_kx_mosyntkbaccphr_LookupAccPhrRule(MosyntContext *context, const AccPhrKB *base, TAMR_S32 constituent,
                                                  const FeatList *features, uint8_t *found, AccPhrRuleIter *iter) {
  *found = 0;
  *iter = AccPhrRuleIter{base, constituent, {}, -1, 0};
  if (features != nullptr) tts_kx_mosyntknowl_CopyFeatList(features, &iter->features);
  if (base == nullptr) return 0;
  iter->rule = tts_kx_accphr_getFirstRule(base, constituent);
  return acph_loc_Scan(context, found, iter);
}

TAMR_ERROR tts_kx_mosyntkbaccphr_GetNextAccPhrEntry(MosyntContext *context, const AccPhrKB *base, uint8_t *found,
                                                    AccPhrRuleIter *iter) {
  *found = 0;
  // An iterator that has ended, or that was started on another base, gives not found without an
  // error. Its rule numbers would mean nothing in a different base.
  if (base == nullptr || iter->base != base || iter->rule < 0) return 0;
  // Steps off the rule found last before scanning, since the scan tests the rule it starts on and
  // would return the same one again. The extra step is counted to keep the bound on the walk
  // exact.
  iter->rule = tts_kx_accphr_getRule(KX_ACPH_R_NEXT, base, iter->rule);
  ++iter->steps;
  return acph_loc_Scan(context, found, iter);
}

// ---- trace writers ----

namespace {

TAMR_ERROR acph_loc_Ws(MosyntContext *c, const char *text) { return tts_kx_mosyntbase_WString(c, text); }

// Writes the constituent's name and, only if the node has features, a blank and the list. As in
// the other writers, the first error stops further output and is returned.
TAMR_ERROR acph_loc_ConsFeat(MosyntContext *c, KbSymTab *t, const AccPhrKB *b, TAMR_S32 node) {
  FeatList f;
  tts_kx_mosyntkbaccphr_FeatListOrEmpty(b, tts_kx_accphr_getNode(6, b, node), &f);
  char name[KX_KBSYMTAB_NAME + 1];
  tts_kx_kbsymtab_ConsSymString(t, tts_kx_accphr_getNode(5, b, node), name, sizeof name);
  TAMR_ERROR e = acph_loc_Ws(c, name);
  if (e == 0 && f.count > 0) e = tts_kx_mosyntbase_Wr(c, ' ');
  if (e == 0 && f.count > 0) e = tts_kx_mosyntkbsymtab_WriteFeatList(c, t, &f);
  return e;
}

// The nodes of a list separated by ", ".
TAMR_ERROR acph_loc_NodeList(MosyntContext *c, KbSymTab *t, const AccPhrKB *b, TAMR_S32 first, bool prominence) {
  TAMR_ERROR e = 0;
  const TAMR_S32 nodes = tts_kx_mosyntkbaccphr_Count(b, KX_ACPH_NODE);
  TAMR_S32 steps = 0;
  // Selector 8 follows the link to the next node. A negative or too large number ends the list,
  // and the step limit ends a list that loops back on itself.
  for (TAMR_S32 n = first; e == 0 && n >= 0 && n < nodes && steps < nodes; n = tts_kx_accphr_getNode(8, b, n), ++steps) {
    // In prominence form each node is preceded by its word 2 in brackets, as in " [3] ", and this
    // takes the place of the comma.
    if (prominence) {
      e = acph_loc_Ws(c, " [");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, tts_kx_accphr_getNode(2, b, n));
      if (e == 0) e = acph_loc_Ws(c, "] ");
    } else if (steps > 0) {
      e = acph_loc_Ws(c, ", ");
    }
    if (e == 0) e = tts_kx_mosyntkbaccphr_WriteAccPhrNode(c, t, b, n);
  }
  return e;
}

// The boundary and level names are indexed by an instruction value minus 2, the phrase types by
// type minus 1. Their order is therefore part of the data format.
const char *const kBoundNames[] = {"XW", "W", "M", "S", "XS"};
const char *const kLevelNames[] = {"XL", "L", "M", "H", "XH"};
const char *const kTypeNames[] = {"P", "T", "S", "Y", "W", "AI", "AM", "AF", "E"};

}  // namespace

// Writes an optional '~', then the body according to the node kind, then a one-character suffix
// for the match operator. Kinds and operators not listed add nothing, so a node index out of
// range, which reads as zeros, prints an empty string.
TAMR_ERROR tts_kx_mosyntkbaccphr_WriteAccPhrNode(MosyntContext *c, KbSymTab *t, const AccPhrKB *b, TAMR_S32 node) {
  TAMR_ERROR e = 0;
  if (tts_kx_accphr_getNodeNegated(b, node) != 0) e = tts_kx_mosyntbase_Wr(c, '~');
  if (e != 0) return e;
  const TAMR_S32 id = tts_kx_accphr_getNode(4, b, node);
  switch (tts_kx_accphr_getNode(3, b, node)) {
    case KX_ACPH_NODE_ANY:
      e = tts_kx_mosyntbase_Wr(c, '?');
      break;
    case KX_ACPH_NODE_RULE: {
      char name[KX_KBSYMTAB_NAME + 1];
      tts_kx_kbsymtab_AtomSymString(t, id, name, sizeof name);
      e = tts_kx_mosyntbase_Wr(c, '^');
      if (e == 0) e = acph_loc_Ws(c, name);
      break;
    }
    case KX_ACPH_NODE_CONS:
      e = acph_loc_ConsFeat(c, t, b, node);
      break;
    case KX_ACPH_NODE_PROP: {
      static const char *const names[] = {"'OBR'", "'BOS'", "'EOS'", "'QOS'"};
      e = acph_loc_Ws(c, id >= 1 && id <= 4 ? names[id - 1] : "'(unknown property)'");
      break;
    }
    default:
      break;
  }
  if (e != 0) return e;
  switch (tts_kx_accphr_getNodeMatchOp(b, node)) {
    case 6: return tts_kx_mosyntbase_Wr(c, '*');
    case 3: return tts_kx_mosyntbase_Wr(c, '+');
    case 1: return tts_kx_mosyntbase_Wr(c, '$');
    case 7: return tts_kx_mosyntbase_Wr(c, '@');
    default: return 0;
  }
}

TAMR_ERROR tts_kx_mosyntkbaccphr_WriteRuleHeadline(MosyntContext *c, KbSymTab *t, const AccPhrKB *b, TAMR_S32 rule) {
  const TAMR_S32 id = tts_kx_accphr_getRule(KX_ACPH_R_ID, b, rule);
  char name[KX_KBSYMTAB_NAME + 1];
  // The sign of the id is a flag and its magnitude names the rule: 12 and -12 print the same name,
  // the first with "<--" and the second with "<==".
  tts_kx_kbsymtab_AtomSymString(t, id < 0 ? -id : id, name, sizeof name);
  TAMR_ERROR e = tts_kx_mosyntbase_Wr(c, '^');
  if (e == 0) e = acph_loc_Ws(c, name);
  if (e == 0) e = acph_loc_Ws(c, id > 0 ? " <-- " : " <== ");
  if (e == 0) e = acph_loc_ConsFeat(c, t, b, tts_kx_accphr_getRule(KX_ACPH_R_HEAD, b, rule));
  if (e == 0) e = acph_loc_Ws(c, " [ ");
  // The three context nodes are written in the fixed order parents, left, right. Each is a single
  // node here; links to further nodes are not followed.
  if (e == 0) e = tts_kx_mosyntkbaccphr_WriteAccPhrNode(c, t, b, tts_kx_accphr_getRule(KX_ACPH_R_PARENTS, b, rule));
  if (e == 0) e = acph_loc_Ws(c, ", ");
  if (e == 0) e = tts_kx_mosyntkbaccphr_WriteAccPhrNode(c, t, b, tts_kx_accphr_getRule(KX_ACPH_R_LEFT, b, rule));
  if (e == 0) e = acph_loc_Ws(c, ", ");
  if (e == 0) e = tts_kx_mosyntkbaccphr_WriteAccPhrNode(c, t, b, tts_kx_accphr_getRule(KX_ACPH_R_RIGHT, b, rule));
  if (e == 0) e = acph_loc_Ws(c, " ]");
  return e;
}

TAMR_ERROR tts_kx_mosyntkbaccphr_WriteChildrenList(MosyntContext *c, KbSymTab *t, const AccPhrKB *b,
                                                   TAMR_S32 alternative, const char *prefix) {
  TAMR_ERROR e = 0;
  const TAMR_S32 count = tts_kx_mosyntkbaccphr_Count(b, KX_ACPH_CHILDREN);
  TAMR_S32 steps = 0;
  // The loop header has no advance of a, because the body needs the next alternative early to
  // decide on the "||" before the line ends.
  for (TAMR_S32 a = alternative; e == 0 && a >= 0 && a < count && steps < count; ++steps) {
    e = acph_loc_Ws(c, prefix != nullptr ? prefix : "");
    if (e == 0) e = acph_loc_Ws(c, "[ ");
    if (e == 0) e = acph_loc_NodeList(c, t, b, tts_kx_accphr_getChildren(1, b, a), false);
    if (e == 0) e = acph_loc_Ws(c, " ]");
    const TAMR_S32 op = tts_kx_accphr_getChildrenOpType(b, a);
    if (e == 0 && op == 1) e = acph_loc_Ws(c, " :OL");
    if (e == 0 && op == 2) e = acph_loc_Ws(c, " :FC");
    a = tts_kx_accphr_getChildren(2, b, a);
    // Repeats the loop's own conditions for the next round, so "||" appears only if another line
    // really follows. Using steps + 1 keeps this true when the step limit cuts a cyclic chain.
    const bool more = a >= 0 && a < count && steps + 1 < count;
    if (e == 0 && more) e = acph_loc_Ws(c, "||");
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  return e;
}

TAMR_ERROR tts_kx_mosyntkbaccphr_WriteInstruction(MosyntContext *c, KbSymTab *t, const AccPhrKB *b, TAMR_S32 instr) {
  const TAMR_S32 type = tts_kx_accphr_getInstrType(b, instr);
  // Types above 6 have no keyword and write nothing at all. A negative type passes this test, so
  // the keyword table is guarded again before it is indexed.
  if (type > 6) return 0;
  const TAMR_S32 range = tts_kx_accphr_getInstrTargetRange(b, instr);
  const TAMR_S32 value = tts_kx_accphr_getInstr(2, b, instr);
  TAMR_ERROR e = 0;
  // The prefix is built from left to right: side, then unit, then keyword. Range 2 on the right
  // with type 3 gives "r_syll_rate"; range 0 leaves out side and unit.
  if (range != 0) e = acph_loc_Ws(c, tts_kx_accphr_getInstrRight(b, instr) != 0 ? "r_" : "l_");
  if (e == 0 && range == 2) e = acph_loc_Ws(c, "syll_");
  if (e == 0 && range == 3) {
    const TAMR_S32 choice = tts_kx_accphr_getInstr(5, b, instr);
    e = acph_loc_Ws(c, choice == -1 ? "prsyll_" : choice == 0 ? "ssyll_" : "flsyll_");
  }
  // A boundary instruction with value 0 is written as "bnd = default", whereas value 1 keeps the
  // ordinary keyword before " = default".
  const bool bnd = type == KX_ACPH_I_BOUNDARY && value == 0;
  static const char *const keywords[] = {"br", "", "emph", "rate", "pitch", "volume", "stress"};
  if (e == 0 && type >= 0) e = acph_loc_Ws(c, bnd ? "bnd" : keywords[type]);
  const TAMR_S32 target = tts_kx_accphr_getInstr(0, b, instr);
  // The target is shown in parentheses only if there is one and its kind is not 0, which avoids an
  // empty "()".
  if (e == 0 && target != -1 && tts_kx_accphr_getNode(3, b, target) != 0) {
    e = tts_kx_mosyntbase_Wr(c, '(');
    if (e == 0) e = tts_kx_mosyntkbaccphr_WriteAccPhrNode(c, t, b, target);
    if (e == 0) e = tts_kx_mosyntbase_Wr(c, ')');
  }
  if (e != 0) return e;
  if (bnd) return acph_loc_Ws(c, " = default");
  // Values outside 1 to 6 are left out and the line ends after the target. Value 1 is the default
  // and 2 to 6 pick one of five names: 4 gives names[2], so "M" for both boundaries and levels.
  if (value < 1 || value > 6) return 0;
  e = acph_loc_Ws(c, " = ");
  if (e != 0) return e;
  if (value == 1) return acph_loc_Ws(c, "default");
  return acph_loc_Ws(c, type == KX_ACPH_I_BOUNDARY ? kBoundNames[value - 2] : kLevelNames[value - 2]);
}

// Uses only the given alternative and does not follow its chain, unlike WriteChildrenList.
TAMR_ERROR tts_kx_mosyntkbaccphr_WritePromTemplate(MosyntContext *c, KbSymTab *t, const AccPhrKB *b,
                                                   TAMR_S32 alternative) {
  TAMR_ERROR e = acph_loc_Ws(c, "<prom =");
  if (e == 0) e = acph_loc_NodeList(c, t, b, tts_kx_accphr_getChildren(1, b, alternative), true);
  if (e == 0) e = acph_loc_Ws(c, " >");
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  return e;
}

// ---- phrase types ----

void tts_kx_mosyntkbaccphr_PhraseTypeToString(TAMR_S32 type, char *buffer, TAMR_S32 size) {
  uint8_t complete = 0;
  // An unknown type yields an empty string instead of an error. The copy is told the buffer size,
  // and its report on completeness is not passed on.
  tts_kx_mosyntbase_CCopy(type >= 1 && type <= 9 ? kTypeNames[type - 1] : "", 0, buffer, size, &complete);
}

TAMR_ERROR tts_kx_mosyntkbaccphr_StringToPhraseType(MosyntContext *context, const char *text, TAMR_S32 length,
                                                    TAMR_S32 *type) {
  // With length 0 no name can match, as none is empty, so null text ends in the illegal-type
  // message without being read.
  if (text == nullptr) length = 0;
  for (TAMR_S32 i = 0; i < 9; ++i) {
    const char *name = kTypeNames[i];
    TAMR_S32 k = 0;
    while (k < length && name[k] != 0 && text[k] == name[k]) ++k;
    // Both strings must end together: "A" is no match for "AI", nor is "Sx" for "S". The text is
    // measured by length and need not be zero-terminated.
    if (k == length && name[k] == 0) {
      *type = i + 1;
      return 0;
    }
  }
  char shown[KX_KBSYMTAB_NAME + 1];
  TAMR_S32 n = 0;
  // Makes a terminated copy for the message, cut at KX_KBSYMTAB_NAME characters. *type is not
  // written on this path, so the caller's earlier value remains.
  for (; text != nullptr && n < length && n < KX_KBSYMTAB_NAME && text[n] != 0; ++n) shown[n] = text[n];
  shown[n] = 0;
  return tts_kx_mosyntbase_WriteDevelMessage(context, "***** illegal phrase type '%s'\\n", shown);
}

TAMR_S32 tts_kx_mosyntkbaccphr_SimplifiedPhraseType(TAMR_S32 type) {
  // Indexed by the type itself, so entry 0 is only a filler. Types 3, 5, 8 and 9 (S, W, AF, E)
  // become 2 (T), 6 and 7 (AI, AM) become 1 (P), and 1, 2 and 4 stay as they are.
  static constexpr TAMR_S32 simple[] = {0, 1, 2, 2, 4, 2, 1, 1, 2, 2};
  return type >= 1 && type <= 9 ? simple[type] : 0;
}
