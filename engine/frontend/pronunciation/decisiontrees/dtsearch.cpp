// The beam search over a decision tree: the hypothesis pool and lists, and
// the search with score and histogram pruning.
#include "frontend/pronunciation/decisiontrees/dt_local.h"
#include "platform/cstdlib.h"
#include "platform/errcodes.h"

namespace {

// The least room of a hypothesis list.
constexpr TAMR_U32 kListGrowth = 64;

// Works in 64 bits so that a large phoneme count cannot wrap, and rounds up to a multiple of four:
// 5 phonemes need 6 + 10 = 16 bytes and get 16, 6 need 18 and get 20.
uint64_t dts_loc_RecordSize(TAMR_U32 phonemes) { return (6 + 2 * (uint64_t)phonemes + 3) & ~(uint64_t)3; }

// Lists hold ids in their pointer slots, not record addresses, because the pool's records can move
// when it grows. Id 0 becomes a zero pointer, so a null item is a valid hypothesis and must not be
// read as an empty slot.
void *dts_loc_Item(TAMR_U32 id) { return reinterpret_cast<void *>((uintptr_t)id); }

// Empties a list, handing its ids back to the pool.
void dts_loc_ClearList(DTHypothesisList *l) {
  for (TAMR_U32 i = 0; i < l->list.count; ++i)
    tts_kx_DTHypothesisPool_ReturnHypoID(l->pool, tts_kx_DTHypothesisList_Id(l, i));
  // Comes after the loop, which still reads the ids out of the list.
  tts_kx_PtrList_RemoveAll(&l->list);
}

// The sort passes pointers to the list's slots, so one dereference yields the stored id. The pool
// travels as the context argument, since an id means nothing without it.
int dts_loc_CompareItems(const void *a, const void *b, void *pool) {
  const TAMR_U32 ia = (TAMR_U32)(uintptr_t) * static_cast<void *const *>(a);
  const TAMR_U32 ib = (TAMR_U32)(uintptr_t) * static_cast<void *const *>(b);
  return tts_kx_DTHypothesisPool_Compare(static_cast<const DTHypothesisPool *>(pool), &ia, &ib);
}

TAMR_U16 dts_loc_Score(const DTHypothesisPool *pool, TAMR_U32 id) {
  return tts_kx_dt_HypoScore(tts_kx_DTHypothesisPool_Record(pool, id));
}

// Adds a hypothesis: a dropped score, or one beyond the beam above the
// head, goes back to the pool; a better one than the head becomes the head.
int dts_loc_Add(DTHypothesisList *l, TAMR_U32 id, TAMR_U16 beam) {
  // The id belongs to this function from here on: it ends up either in the list or back in the
  // pool, on failure too. A caller must not return it again after an error.
  const TAMR_U16 score = dts_loc_Score(l->pool, id);
  // The lists double, so that a word with many hypotheses is not copied over
  // and over.
  int code = l->list.count == l->list.capacity
                 ? tts_kx__PtrList_ResizeList(&l->list, l->list.capacity < kListGrowth ? kListGrowth : 2 * l->list.capacity)
                 : KX_OOC_OK;
  if (code != KX_OOC_OK) {
    tts_kx_DTHypothesisPool_ReturnHypoID(l->pool, id);
    return code;
  }
  // Tested before the list is looked at, so that a dropped score can never become the head against
  // which later ones are measured.
  if (score == KX_DT_SCORE_DROPPED) {
    code = tts_kx_DTHypothesisPool_ReturnHypoID(l->pool, id);
  } else if (l->list.count == 0) {
    code = tts_kx_PtrList_Append(&l->list, dts_loc_Item(id));
  } else {
    // The head holds the lowest score so far; the rest are in no order. With beam 4, scores 5, 9
    // and 3 give the list 3, 5, 9: the 9 was within 5 + 4 when it came and is not looked at again
    // when 3 takes the head.
    const TAMR_U32 head = dts_loc_Score(l->pool, tts_kx_DTHypothesisList_Id(l, 0));
    // A beam of 0 means no limit. The sum is formed in 32 bits, so a high head score plus the beam
    // does not wrap to a small number.
    if (beam != 0 && (TAMR_U32)score > head + beam)
      code = tts_kx_DTHypothesisPool_ReturnHypoID(l->pool, id);
    else if (score < head)
      code = tts_kx_PtrList_Prepend(&l->list, dts_loc_Item(id));
    else
      code = tts_kx_PtrList_Append(&l->list, dts_loc_Item(id));
  }
  if (code != KX_OOC_OK) tts_kx_DTHypothesisPool_ReturnHypoID(l->pool, id);
  return code;
}

// The entries of a leaf, up to its last.
template <typename Fn>
void dts_loc_ForEntries(const uint8_t *leaf, Fn fn) {
  // Entries are three bytes each, and the flag is tested after the call, so the last entry is
  // visited as well and a leaf has at least one. Nothing but that flag ends the loop; the tree's
  // construction has checked that it is there.
  for (const uint8_t *e = leaf;; e += 3) {
    fn(e);
    if (tts_kx_dt_LeafFlags(e) & KX_DT_LEAF_LAST) break;
  }
}

bool dts_loc_NoCandidate(const uint8_t *leaf) { return (tts_kx_dt_LeafFlags(leaf) & KX_DT_LEAF_NO_CANDIDATE) != 0; }

// The beam that keeps about `histLimit` of the candidates of the previous
// hypotheses' leaves.
TAMR_U16 dts_loc_HistogramBeam(DTSearch *s) {
  // Needs a previous list that is not empty, and a bin count and a range other than zero, since
  // both are used in divisions below. The caller tests all three.
  const DTHypothesisList *prev = s->previous;
  const TAMR_U32 n = tts_kx_DTHypothesisList_Count(prev);
  uint64_t candidates = 0;
  for (TAMR_U32 j = 0; j < n; ++j)
    if (!dts_loc_NoCandidate(s->leafPool[j])) dts_loc_ForEntries(s->leafPool[j], [&](const uint8_t *) { ++candidates; });
  TAMR_U32 beam;
  // Fewer candidates than the limit leave nothing to thin out, so the full range serves as the
  // beam and no bins are filled.
  if (candidates < s->histLimit) {
    beam = s->rangeInUse;
  } else {
    tts_kx_cstdlib_memset(s->bins, 0, (size_t)s->binCount * sizeof(TAMR_U32));
    // The reference score from which the bins are measured: the head's score plus the first entry
    // of its leaf. It need not be the lowest total, which is why m is tracked beside it.
    const TAMR_U16 r = (TAMR_U16)(dts_loc_Score(s->pool, tts_kx_DTHypothesisList_Id(prev, 0)) +
                                  tts_kx_dt_LeafScore(s->leafPool[0]));
    TAMR_U16 m = r;
    for (TAMR_U32 j = 0; j < n; ++j) {
      if (dts_loc_NoCandidate(s->leafPool[j])) continue;
      const TAMR_U16 h = dts_loc_Score(s->pool, tts_kx_DTHypothesisList_Id(prev, j));
      dts_loc_ForEntries(s->leafPool[j], [&](const uint8_t *e) {
        const TAMR_U16 t = (TAMR_U16)(h + tts_kx_dt_LeafScore(e));
        // Totals below the reference would give a negative distance, so they are counted in the
        // first bin.
        if (t < r) {
          ++s->bins[0];
        } else {
          // Scales the distance from the reference to a bin. With 10 bins over a range of 100 and
          // a reference of 50, a total of 75 falls in bin 25 * 10 / 100 = 2, while 150 gives bin
          // 10, which is past the end and not counted.
          const uint64_t bin = (uint64_t)(t - r) * s->binCount / s->rangeInUse;
          if (bin < s->binCount) ++s->bins[bin];
        }
        if (t < m) m = t;
      });
    }
    // Takes whole bins until the limit is met. With a limit of 5 and bins holding 3, 1 and 2, the
    // sum runs 3, 4, 6 and k ends at 3. If the limit is never met, k is the bin count and the
    // whole range is kept.
    uint64_t sum = 0, k = 0;
    while (k < s->binCount && sum < s->histLimit) sum += s->bins[k++];
    // Turns bins back into a score distance. Three of 10 bins over a range of 100 make 30; r - m
    // is added because the beam is later applied from the best score, not from the reference. With
    // r = 50 and m = 45 the beam is 35, and 45 + 35 reaches the same total as 50 + 30.
    beam = (TAMR_U16)(k * s->rangeInUse / s->binCount + (TAMR_U32)(r - m));
  }
  // Histogram pruning may only narrow the score beam, never widen it; a score pruning of 0 sets no
  // ceiling.
  if (s->scorePruning != 0 && beam > s->scorePruning) beam = s->scorePruning;
  return (TAMR_U16)beam;
}

int dts_loc_GrowLeafPool(DTSearch *s, uint64_t needed) {
  if (needed <= s->leafPoolSize) return KX_OOC_OK;
  // Doubles, so that growing lists do not reallocate at each grapheme; a size of 0 falls through
  // to the needed number.
  uint64_t size = s->leafPoolSize * 2;
  if (size < needed) size = needed;
  int code = KX_OOC_OK;
  void *grown = tts_kx_OOCAllocator_Realloc(s->allocator, s->leafPool, (size_t)(size * sizeof(*s->leafPool)), &code);
  if (grown == nullptr) return dt_loc_AllocCode(code);
  // Pointer and size change only after the allocation has succeeded, so a failure leaves the old
  // pair matching.
  s->leafPool = static_cast<const uint8_t **>(grown);
  s->leafPoolSize = size;
  return KX_OOC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pool

const OOCClass tts_kx___DTHypothesisPool = {sizeof(DTHypothesisPool), tts_kx_GetObjectClass,
                                            tts_kx_DTHypothesisPool_Des};
const OOCClass *tts_kx_GetDTHypothesisPoolClass(void) { return &tts_kx___DTHypothesisPool; }

// The object itself comes from alloc, its record and id arrays from recordAlloc, which the
// destructor uses to free them. No records are reserved here; the first fetch does that.
int tts_kx_PNEW_DTHypothesisPool_Con(OOCAllocator *alloc, OOCAllocator *recordAlloc, TAMR_U32 phonemes,
                                     DTHypothesisPool **pool) {
  int code = dt_loc_New(alloc, pool);
  if (code != KX_OOC_OK) return code;
  DTHypothesisPool *p = *pool;
  p->object.cls = &tts_kx___DTHypothesisPool;
  p->allocator = recordAlloc;
  p->recordSize = dts_loc_RecordSize(phonemes);
  return KX_OOC_OK;
}

int tts_kx_DTHypothesisPool_Des(void *object) {
  auto *p = static_cast<DTHypothesisPool *>(object);
  tts_kx_OOCAllocator_Free(p->allocator, p->records);
  tts_kx_OOCAllocator_Free(p->allocator, p->freeIds);
  p->records = nullptr;
  p->freeIds = nullptr;
  p->count = p->capacity = p->freeCount = 0;
  p->recordBytes = 0;
  return tts_kx_Object_Des(object);
}

int tts_kx_DTHypothesisPool_FetchHypoID(DTHypothesisPool *p, TAMR_U32 *id) {
  // Returned ids are used again first, the latest one returned before the others, so records are
  // added only when none is free. The stored value is the id plus one.
  if (p->freeCount != 0) {
    *id = p->freeIds[--p->freeCount] - 1;
  } else {
    if (p->count == p->capacity) {
      // Records and free ids grow together, so that returning an id never
      // needs memory.
      if (p->count >= 0xFFFFFFFEu) return tts_kx_err_GenerateErrorLimit("Hypothesis pool full");
      // Starts at 16 and doubles: 16, 32, 64. The ceiling below keeps id + 1, the form in which
      // returned ids are stored, within 32 bits.
      uint64_t capacity = p->capacity < 16 ? 16 : (uint64_t)p->capacity * 2;
      if (capacity > 0xFFFFFFFEu) capacity = 0xFFFFFFFEu;
      const uint64_t bytes = capacity * p->recordSize;
      if (bytes > (uint64_t)SIZE_MAX / 2) return KX_OOC_RESOURCE;
      int code = KX_OOC_OK;
      // Records and ids are tested separately because Resize can leave either one short: a smaller
      // record size makes the old bytes hold more records than there are id slots, a larger one
      // does the reverse.
      if (bytes > p->recordBytes) {
        void *grown = tts_kx_OOCAllocator_Realloc(p->allocator, p->records, (size_t)bytes, &code);
        if (grown == nullptr) return dt_loc_AllocCode(code);
        p->records = static_cast<uint8_t *>(grown);
        p->recordBytes = bytes;
      }
      if (capacity > p->freeCapacity) {
        void *grown = tts_kx_OOCAllocator_Realloc(p->allocator, p->freeIds, (size_t)(capacity * sizeof(TAMR_U32)), &code);
        if (grown == nullptr) return dt_loc_AllocCode(code);
        p->freeIds = static_cast<TAMR_U32 *>(grown);
        p->freeCapacity = (TAMR_U32)capacity;
      }
      // Raised only once both arrays have the room. If the second allocation fails, the larger
      // record block is already noted in recordBytes and the old capacity still holds.
      p->capacity = (TAMR_U32)capacity;
    }
    *id = p->count++;
  }
  // Record addresses taken before a fetch may be stale after it, as the block may have moved; ids
  // stay good. Setting the count to 0 also removes the mark of a returned record. The phonemes are
  // not cleared.
  uint8_t *r = tts_kx_DTHypothesisPool_Record(p, *id);
  tts_kx_dt_HypoCount(r) = 0;
  tts_kx_dt_HypoScore(r) = 0;
  return KX_OOC_OK;
}

int tts_kx_DTHypothesisPool_ReturnHypoID(DTHypothesisPool *p, TAMR_U32 id) {
  // The mark in the count catches an id returned twice. Without it the same id would be in the
  // free array twice and be handed to two hypotheses.
  if (id >= p->count || tts_kx_dt_HypoCount(tts_kx_DTHypothesisPool_Record(p, id)) == KX_DT_HYPO_RETURNED)
    return tts_kx_err_GenerateErrorArg("Hypothesis id not in use");
  tts_kx_dt_HypoCount(tts_kx_DTHypothesisPool_Record(p, id)) = KX_DT_HYPO_RETURNED;
  // Needs no bounds test: each id can be here once at most, and the array has a slot for every
  // record up to the capacity.
  p->freeIds[p->freeCount++] = id + 1;
  return KX_OOC_OK;
}

// Makes every id handed out so far invalid, so lists on this pool must be emptied first, or their
// ids would clash with the new ones.
int tts_kx_DTHypothesisPool_Resize(DTHypothesisPool *p, TAMR_U32 phonemes) {
  // The memory stays for the next word; only its division into records changes.
  p->recordSize = dts_loc_RecordSize(phonemes);
  // The same bytes hold a different number of records: 640 bytes are 40 records for 5 phonemes (16
  // bytes each) but 32 for 7 (20 bytes each). The id array then caps the number, so that returning
  // an id still never allocates.
  uint64_t capacity = p->recordBytes / p->recordSize;
  if (capacity > p->freeCapacity) capacity = p->freeCapacity;
  p->capacity = (TAMR_U32)capacity;
  p->count = 0;
  p->freeCount = 0;
  return KX_OOC_OK;
}

// Orders by lower score, then by fewer phonemes, then by the first differing phoneme value. Only
// records equal in all three compare as 0, so the final order does not depend on how the sort
// treats ties.
int tts_kx_DTHypothesisPool_Compare(const DTHypothesisPool *p, const TAMR_U32 *a, const TAMR_U32 *b) {
  uint8_t *ra = tts_kx_DTHypothesisPool_Record(p, *a), *rb = tts_kx_DTHypothesisPool_Record(p, *b);
  const TAMR_U16 sa = tts_kx_dt_HypoScore(ra), sb = tts_kx_dt_HypoScore(rb);
  if (sa != sb) return sa < sb ? -1 : 1;
  const TAMR_U32 na = tts_kx_dt_HypoCount(ra), nb = tts_kx_dt_HypoCount(rb);
  if (na != nb) return na < nb ? -1 : 1;
  const TAMR_U16 *pa = tts_kx_dt_HypoPP(ra), *pb = tts_kx_dt_HypoPP(rb);
  for (TAMR_U32 k = 0; k < na; ++k)
    if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Lists

const OOCClass tts_kx___DTHypothesisList = {sizeof(DTHypothesisList), tts_kx_GetPtrListClass, tts_kx_PtrList_Des};
const OOCClass *tts_kx_GetDTHypothesisListClass(void) { return &tts_kx___DTHypothesisList; }

// The list borrows the pool. Its class uses the plain pointer-list destructor, which knows nothing
// of the pool, so the ids must be handed back before the list is deleted.
int tts_kx_PNEW_DTHypothesisList_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, DTHypothesisPool *pool,
                                     DTHypothesisList **list) {
  int code = dt_loc_New(alloc, list);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_PtrList_Con(&(*list)->list, itemAlloc, 0, kListGrowth);
  (*list)->list.object.cls = &tts_kx___DTHypothesisList;
  (*list)->pool = pool;
  return code == KX_OOC_OK ? code : dt_loc_Undo(alloc, list, code);
}

// ---------------------------------------------------------------------------
// Search

const OOCClass tts_kx___DTSearch = {sizeof(DTSearch), tts_kx_GetObjectClass, tts_kx_DTSearch_Des};
const OOCClass *tts_kx_GetDTSearchClass(void) { return &tts_kx___DTSearch; }

int tts_kx_PNEW_DTSearch_Con(OOCAllocator *alloc, OOCAllocator *workAlloc, DTTree *tree, DTSearch **search) {
  int code = dt_loc_New(alloc, search);
  if (code != KX_OOC_OK) return code;
  DTSearch *s = *search;
  s->object.cls = &tts_kx___DTSearch;
  s->allocator = workAlloc;
  s->tree = tree;
  // The pool comes first because both lists are given its address. It starts with room for 0
  // phonemes per record; each search sets the real size.
  if ((code = tts_kx_PNEW_DTHypothesisPool_Con(workAlloc, workAlloc, 0, &s->pool)) != KX_OOC_OK ||
      (code = tts_kx_PNEW_DTHypothesisList_Con(workAlloc, workAlloc, s->pool, &s->current)) != KX_OOC_OK ||
      (code = tts_kx_PNEW_DTHypothesisList_Con(workAlloc, workAlloc, s->pool, &s->previous)) != KX_OOC_OK)
    return dt_loc_Undo(alloc, search, code);
  // The tree's own parameters are the defaults; the setters below can override them between
  // searches.
  s->scorePruning = s->beam = (TAMR_U16)tts_kx_DTTree_Param(tree, KX_DT_DEF_SCORE_PRUNING);
  s->histLimit = tts_kx_DTTree_Param(tree, KX_DT_DEF_HIST_LIMIT);
  s->histRange = s->rangeInUse = (TAMR_U16)tts_kx_DTTree_Param(tree, KX_DT_DEF_HIST_RANGE);
  code = tts_kx_DTSearch_SetHistogramBins(s, tts_kx_DTTree_Param(tree, KX_DT_DEF_HIST_BINS));
  return code == KX_OOC_OK ? code : dt_loc_Undo(alloc, search, code);
}

int tts_kx_DTSearch_Des(void *object) {
  auto *s = static_cast<DTSearch *>(object);
  // Lists may be missing when construction failed half way. Their ids go back while the pool still
  // exists, and the pool is deleted after both lists.
  if (s->current != nullptr) dts_loc_ClearList(s->current);
  if (s->previous != nullptr) dts_loc_ClearList(s->previous);
  int code = tts_kx_OOC_PlacementDeleteObject(s->allocator, s->current);
  if (code != KX_OOC_OK) return code;
  // Cleared at once, so that an early return on a later error leaves no pointer to a deleted
  // object. The tree is only borrowed and stays untouched.
  s->current = nullptr;
  if ((code = tts_kx_OOC_PlacementDeleteObject(s->allocator, s->previous)) != KX_OOC_OK) return code;
  s->previous = nullptr;
  if ((code = tts_kx_OOC_PlacementDeleteObject(s->allocator, s->pool)) != KX_OOC_OK) return code;
  s->pool = nullptr;
  tts_kx_OOCAllocator_Free(s->allocator, s->leafPool);
  tts_kx_OOCAllocator_Free(s->allocator, s->bins);
  s->leafPool = nullptr;
  s->leafPoolSize = 0;
  s->bins = nullptr;
  return tts_kx_Object_Des(object);
}

// Takes effect at the next search, which copies it into the working beam. 0 turns score pruning
// off and makes the histogram range count instead.
void tts_kx_DTSearch_SetPruning(DTSearch *s, TAMR_U16 beam) { s->scorePruning = beam; }
// A limit of 0 turns histogram pruning off.
void tts_kx_DTSearch_SetHistogramPruning(DTSearch *s, TAMR_U32 limit) { s->histLimit = limit; }
// Used only while score pruning is 0; otherwise the bins span the score pruning value.
void tts_kx_DTSearch_SetHistogramDiff(DTSearch *s, TAMR_U16 range) { s->histRange = range; }

int tts_kx_DTSearch_SetHistogramBins(DTSearch *s, TAMR_U32 count) {
  // More bins than score steps are never counted.
  if (count > KX_DT_MAX_HIST_BINS) return tts_kx_err_GenerateErrorArg("Histogram bin count out of range");
  // A count of 0 keeps the old array and merely switches histogram pruning off.
  if (count != 0) {
    const uint64_t bytes = (uint64_t)count * sizeof(TAMR_U32);
    if (bytes > (uint64_t)SIZE_MAX) return KX_OOC_RESOURCE;
    int code = KX_OOC_OK;
    void *bins = tts_kx_OOCAllocator_Realloc(s->allocator, s->bins, (size_t)bytes, &code);
    if (bins == nullptr) return dt_loc_AllocCode(code);
    s->bins = static_cast<TAMR_U32 *>(bins);
  }
  // Set after the allocation, so the count never exceeds the array, even when growing it failed.
  s->binCount = count;
  return KX_OOC_OK;
}

// Leaves the hypotheses in s->current, best first, where they stay valid until the next search or
// the deletion of s. The ids must be below the tree's grapheme count, as the traversal uses them
// as table indices.
int tts_kx_DTSearch_BeamSearch(DTSearch *s, const uint8_t *ids, TAMR_U32 count, TAMR_U32 *hypotheses) {
  *hypotheses = 0;
  int code = dts_loc_GrowLeafPool(s, 1);
  if (code != KX_OOC_OK) return code;
  // Both lists hand their ids back before the Resize below, which restarts the numbering at 0.
  dts_loc_ClearList(s->current);
  dts_loc_ClearList(s->previous);
  if (count == 0) return KX_OOC_OK;
  // Room for one phoneme per grapheme is enough, since each step of the search appends at most one
  // to a hypothesis.
  tts_kx_DTHypothesisPool_Resize(s->pool, count);
  DTHypothesisPool *pool = s->pool;
  s->beam = s->scorePruning;
  s->rangeInUse = s->scorePruning != 0 ? s->scorePruning : s->histRange;
  s->bounded = 0;
  // Longer words have larger records and so a smaller budget. It is set against the number of
  // hypotheses made, including those Add sends straight back to the pool, so it bounds the work
  // and not just the memory in use.
  uint64_t budget = KX_DT_MAX_HYPO_BYTES / pool->recordSize;
  if (budget > KX_DT_MAX_HYPOTHESES) budget = KX_DT_MAX_HYPOTHESES;
  uint64_t made = 0;

  const uint8_t *leaf = nullptr;
  if ((code = tts_kx_DTTree_Traverse(s->tree, 0, ids, count, nullptr, 0, &leaf)) != KX_OOC_OK) return code;
  // Without a candidate for the first grapheme the list stays empty, every later round has nothing
  // to extend, and the search succeeds with 0 hypotheses.
  if (!dts_loc_NoCandidate(leaf)) {
    for (const uint8_t *e = leaf; code == KX_OOC_OK; e += 3) {
      TAMR_U32 id = 0;
      if ((code = tts_kx_DTHypothesisPool_FetchHypoID(pool, &id)) != KX_OOC_OK) break;
      uint8_t *r = tts_kx_DTHypothesisPool_Record(pool, id);
      tts_kx_dt_HypoScore(r) = tts_kx_dt_LeafScore(e);
      // Entries with pseudo-phoneme 0 add nothing: the hypothesis carries the score but its
      // phoneme count stays 0.
      if (tts_kx_dt_LeafPP(e) != 0) {
        tts_kx_dt_HypoPP(r)[0] = tts_kx_dt_LeafPP(e);
        tts_kx_dt_HypoCount(r) = 1;
      }
      code = dts_loc_Add(s->current, id, s->beam);
      ++made;
      if (tts_kx_dt_LeafFlags(e) & KX_DT_LEAF_LAST) break;
    }
    if (code != KX_OOC_OK) return code;
  }

  for (TAMR_U32 i = 1; i < count; ++i) {
    // The two lists change roles at each grapheme. The one that becomes current still holds the
    // hypotheses from two graphemes back, which are returned before new ones are added.
    DTHypothesisList *prev = s->current;
    s->current = s->previous;
    s->previous = prev;
    dts_loc_ClearList(s->current);
    TAMR_U32 n = tts_kx_DTHypothesisList_Count(prev);
    if (s->bounded != 0 && n > 1) {
      // Past the bound only the best hypothesis is extended.
      TAMR_U32 best = 0;
      for (TAMR_U32 j = 1; j < n; ++j) {
        const TAMR_U32 a = tts_kx_DTHypothesisList_Id(prev, j), b = tts_kx_DTHypothesisList_Id(prev, best);
        if (tts_kx_DTHypothesisPool_Compare(pool, &a, &b) < 0) best = j;
      }
      // Swaps the best into slot 0 instead of removing the others, so that the next clearing of
      // this list still returns all their ids.
      void *kept = prev->list.items[best];
      prev->list.items[best] = prev->list.items[0];
      prev->list.items[0] = kept;
      n = 1;
    }
    // All leaves are fetched before any hypothesis is extended, because the histogram has to see
    // every candidate before it can set the beam.
    if ((code = dts_loc_GrowLeafPool(s, n)) != KX_OOC_OK) return code;
    for (TAMR_U32 j = 0; j < n; ++j) {
      uint8_t *r = tts_kx_DTHypothesisPool_Record(pool, tts_kx_DTHypothesisList_Id(prev, j));
      code = tts_kx_DTTree_Traverse(s->tree, i, ids, count, tts_kx_dt_HypoPP(r), tts_kx_dt_HypoCount(r),
                                    &s->leafPool[j]);
      if (code != KX_OOC_OK) return code;
    }
    // Histogram pruning needs bins and a score range to divide by; without
    // either it stays off.
    if (s->histLimit != 0 && n != 0 && s->binCount != 0 && s->rangeInUse != 0) s->beam = dts_loc_HistogramBeam(s);
    for (TAMR_U32 j = 0; j < n; ++j) {
      const TAMR_U32 from = tts_kx_DTHypothesisList_Id(prev, j);
      // Tested between hypotheses, so a leaf once begun is finished and the budget can be overrun
      // by its entries. The test for a non-empty list keeps the bound from ending the word without
      // a result.
      if (s->bounded == 0 && made >= budget && s->current->list.count != 0) {
        // The bound: the hypotheses of this grapheme so far are all there is.
        s->bounded = 1;
        break;
      }
      for (const uint8_t *e = s->leafPool[j];; e += 3) {
        const bool last = (tts_kx_dt_LeafFlags(e) & KX_DT_LEAF_LAST) != 0;
        const TAMR_U32 score = tts_kx_dt_LeafScore(e);
        // A cheap test on the leaf score alone, which spares fetching and copying a record. Add
        // repeats the comparison with the full sum.
        if (s->current->list.count == 0 || s->beam == 0 ||
            score <= (TAMR_U32)dts_loc_Score(pool, tts_kx_DTHypothesisList_Id(s->current, 0)) + s->beam) {
          TAMR_U32 id = 0;
          if ((code = tts_kx_DTHypothesisPool_FetchHypoID(pool, &id)) != KX_OOC_OK) return code;
          // Both addresses are looked up after the fetch, which may have moved the records; that
          // is why the parent is kept as an id.
          uint8_t *r = tts_kx_DTHypothesisPool_Record(pool, id);
          tts_kx_cstdlib_memcpy(r, tts_kx_DTHypothesisPool_Record(pool, from), (size_t)pool->recordSize);
          tts_kx_dt_HypoScore(r) = (TAMR_U16)(tts_kx_dt_HypoScore(r) + score);
          const TAMR_U16 pp = tts_kx_dt_LeafPP(e);
          // The new phoneme goes behind the copied history, and the parent's record stays
          // unchanged for its other leaf entries.
          if (pp != 0) tts_kx_dt_HypoPP(r)[tts_kx_dt_HypoCount(r)++] = pp;
          if ((code = dts_loc_Add(s->current, id, s->beam)) != KX_OOC_OK) return code;
          ++made;
        }
        if (last) break;
      }
    }
  }
  // From here only the ids in the current list are in use; sorting them replaces the loose order
  // in which just the head was known to be the best.
  dts_loc_ClearList(s->previous);
  // Quicksort: a word without pruning may leave a great many hypotheses.
  tts_kx_wzstdlib_udqsort(s->current->list.items, s->current->list.count, sizeof(void *), pool, dts_loc_CompareItems);
  *hypotheses = tts_kx_DTHypothesisList_Count(s->current);
  return KX_OOC_OK;
}
