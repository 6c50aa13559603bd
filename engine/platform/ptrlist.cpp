// Pointer list, stack and queue of the object model.
#include "platform/ptrlist.h"

#include "platform/cstdlib.h"

namespace {

// Bytes of an array of n pointers, or 0 when that does not fit in size_t.
size_t ptrlist_loc_ArrayBytes(uint64_t n) {
  // Compares in 64 bits before multiplying, so the product can't wrap. With 4-byte pointers and a
  // 32-bit size_t the largest accepted n is 0x3fffffff. A count of 0 also yields 0, so callers
  // that treat 0 as "too large" must not ask for an empty array.
  if (n > (uint64_t)SIZE_MAX / sizeof(void *)) return 0;
  return (size_t)n * sizeof(void *);
}

// Source and destination overlap when a gap is opened or closed by one slot, hence memmove rather
// than memcpy. A zero count skips the call, which happens when inserting at the end or removing
// the last entry.
void ptrlist_loc_Move(void **dst, void **src, TAMR_U32 n) {
  if (n) tts_kx_cstdlib_memmove(dst, src, (size_t)n * sizeof(void *));
}

}  // namespace

// ---------------------------------------------------------------------------
// PtrList

const OOCClass tts_kx___PtrList = {sizeof(PtrList), tts_kx_GetObjectClass, tts_kx_PtrList_Des};

const OOCClass *tts_kx_GetPtrListClass(void) { return &tts_kx___PtrList; }

// The list takes the allocator as a borrowed pointer and keeps it for every later resize and for
// the destructor, so it must outlive the list. With an initial capacity of 0 nothing is allocated
// and the first insertion creates the array.
int tts_kx_PtrList_Con(PtrList *list, OOCAllocator *alloc, TAMR_U32 initialCapacity, TAMR_U32 growth) {
  if (list == nullptr) return tts_kx_err_GenerateErrorArg("PtrList_Con");
  tts_kx_Object_Con(&list->object);
  list->object.cls = &tts_kx___PtrList;
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
  list->growth = growth;
  list->allocator = alloc;
  if (initialCapacity == 0) return KX_OOC_OK;
  size_t bytes = ptrlist_loc_ArrayBytes(initialCapacity);
  if (bytes == 0) return tts_kx_err_GenerateErrorLimit("PtrList too large");
  int code = KX_OOC_OK;
  list->items = static_cast<void **>(tts_kx_OOCAllocator_Malloc(alloc, bytes, &code));
  if (list->items == nullptr) return code;
  // Set only once the array exists, so a failed construction leaves a list with null items and
  // capacity 0.
  list->capacity = initialCapacity;
  return KX_OOC_OK;
}

// Two allocators are in play: `alloc` holds the list structure itself, `itemAlloc` its pointer
// array. The output is cleared first and filled only on success.
int tts_kx_PNEW_PtrList_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, TAMR_U32 initialCapacity,
                            TAMR_U32 growth, PtrList **list) {
  if (list == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_PtrList_Con");
  *list = nullptr;
  int code = KX_OOC_OK;
  auto *l = tts_kx_OOC_AllocInstance<PtrList>(alloc, &code);
  if (l == nullptr) return code;
  code = tts_kx_PtrList_Con(l, itemAlloc, initialCapacity, growth);
  if (code != KX_OOC_OK) {
    // Freeing the bare structure is enough, because a failed constructor holds no array.
    tts_kx_OOCAllocator_Free(alloc, l);
    return code;
  }
  *list = l;
  return KX_OOC_OK;
}

// Releases the pointer array only; the objects the entries point to belong to whoever stored them.
int tts_kx_PtrList_Des(void *obj) {
  auto *list = static_cast<PtrList *>(obj);
  tts_kx_OOCAllocator_Free(list->allocator, list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
  return tts_kx_Object_Des(obj);
}

// Grows by `growth` slots or straight to `needed`, whichever is larger. From capacity 4 with
// growth 8, a need of 5 gives 12; with growth 0 it gives exactly 5, so a zero growth does not
// bound a list, it only makes each further insertion reallocate.
int tts_kx__PtrList_ResizeList(PtrList *list, TAMR_U32 needed) {
  if (needed <= list->capacity) return KX_OOC_OK;
  uint64_t grown = (uint64_t)list->capacity + list->growth;
  uint64_t capacity = grown > needed ? grown : needed;
  // The stepped size may pass 32 bits although `needed` can't; falling back to `needed` keeps the
  // later narrowing cast exact.
  if (capacity > 0xffffffffu) capacity = needed;
  size_t bytes = ptrlist_loc_ArrayBytes(capacity);
  if (bytes == 0) return tts_kx_err_GenerateErrorLimit("PtrList too large");
  int code = KX_OOC_OK;
  void *p = tts_kx_OOCAllocator_Realloc(list->allocator, list->items, bytes, &code);
  // Items and capacity are still the old ones here, so the list keeps its previous state on
  // failure.
  if (p == nullptr) return code;
  list->items = static_cast<void **>(p);
  list->capacity = (TAMR_U32)capacity;
  return KX_OOC_OK;
}

// An index equal to the count is valid and appends. Entries from `index` on move up by one:
// inserting X at 1 into A, B, C gives A, X, B, C.
int tts_kx_PtrList_Insert(PtrList *list, TAMR_U32 index, void *item) {
  if (index > list->count) return tts_kx_err_GenerateErrorArg("PtrList index out of range");
  // Without this check count + 1 would wrap to 0, the resize would see nothing to do, and the
  // write would land past the array.
  if (list->count == 0xffffffffu) return tts_kx_err_GenerateErrorLimit("PtrList too large");
  int code = tts_kx__PtrList_ResizeList(list, list->count + 1);
  if (code != KX_OOC_OK) return code;
  ptrlist_loc_Move(list->items + index + 1, list->items + index, list->count - index);
  list->items[index] = item;
  list->count++;
  return KX_OOC_OK;
}

int tts_kx_PtrList_Append(PtrList *list, void *item) { return tts_kx_PtrList_Insert(list, list->count, item); }

int tts_kx_PtrList_Prepend(PtrList *list, void *item) { return tts_kx_PtrList_Insert(list, 0, item); }

// Drops the first entry holding this exact pointer and closes the gap, keeping the order. Later
// duplicates stay, and an absent item still returns OK.
int tts_kx_PtrList_Remove(PtrList *list, void *item) {
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    if (list->items[i] == item) {
      ptrlist_loc_Move(list->items + i, list->items + i + 1, list->count - i - 1);
      list->count--;
      break;
    }
  }
  return KX_OOC_OK;
}

// Keeps the array and its capacity, so refilling up to the old size needs no allocation.
int tts_kx_PtrList_RemoveAll(PtrList *list) {
  list->count = 0;
  return KX_OOC_OK;
}

// Null means out of range, but also a stored null; compare with the count to tell them apart.
void *tts_kx_PtrList_ItemN(const PtrList *list, TAMR_U32 index) {
  return index < list->count ? list->items[index] : nullptr;
}

// Replaces an existing slot only; unlike insertion, an index equal to the count is refused.
int tts_kx_PtrList_SetItemN(PtrList *list, TAMR_U32 index, void *item) {
  if (index >= list->count) return tts_kx_err_GenerateErrorArg("PtrList index out of range");
  list->items[index] = item;
  return KX_OOC_OK;
}

TAMR_U32 tts_kx_PtrList_NrItems(const PtrList *list) { return list->count; }

// The callback gets the addresses of the key and of the slot, not the pointers themselves, so it
// must dereference once more. Zero means a match, and the lowest index wins.
void *tts_kx_PtrList_Find(const PtrList *list, const void *key, KxPtrListMatchFn match) {
  if (match == nullptr) return nullptr;
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    if (match(&key, &list->items[i]) == 0) return list->items[i];
  }
  return nullptr;
}

namespace {

// Insertion sort over the pointer array, in place and without allocation.
template <typename Greater>
void ptrlist_loc_Sort(void **items, TAMR_U32 n, Greater greater) {
  for (TAMR_U32 i = 1; i < n; ++i) {
    // Held aside because the shifts below overwrite its slot. For 3, 1, 2: taking 1 shifts 3 to
    // give 1, 3, 2; taking 2 shifts 3 again and stops at 1, giving 1, 2, 3.
    void *v = items[i];
    TAMR_U32 j = i;
    // Only strictly greater entries move, so equal ones keep their relative order. Cost grows with
    // the square of the count for badly ordered input.
    while (j > 0 && greater(&items[j - 1], &v)) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = v;
  }
}

}  // namespace

// The comparator receives slot addresses, as with qsort, and a positive result places the first
// argument after the second.
int tts_kx_PtrList_Sort(PtrList *list, KxPtrListCompareFn compare) {
  if (compare == nullptr) return tts_kx_err_GenerateErrorArg("PtrList_Sort");
  ptrlist_loc_Sort(list->items, list->count,
                   [compare](void *const *a, void *const *b) { return compare(a, b) > 0; });
  return KX_OOC_OK;
}

int tts_kx_PtrList_UdSort(PtrList *list, KxPtrListUdCompareFn compare, void *userData) {
  if (compare == nullptr) return tts_kx_err_GenerateErrorArg("PtrList_UdSort");
  ptrlist_loc_Sort(list->items, list->count,
                   [compare, userData](void *const *a, void *const *b) { return compare(a, b, userData) > 0; });
  return KX_OOC_OK;
}

OOCAllocator *tts_kx__PtrList_BorrowPtrListAllocator(const PtrList *list) { return list->allocator; }

// ---------------------------------------------------------------------------
// PtrStack

const OOCClass tts_kx___PtrStack = {sizeof(PtrStack), tts_kx_GetObjectClass, tts_kx_PtrStack_Des};

const OOCClass *tts_kx_GetPtrStackClass(void) { return &tts_kx___PtrStack; }

// Allocates nothing; the array appears at the first put, so `growth` is also the initial size.
int tts_kx_PtrStack_Con(PtrStack *stack, OOCAllocator *alloc, TAMR_U32 growth) {
  if (stack == nullptr) return tts_kx_err_GenerateErrorArg("PtrStack_Con");
  tts_kx_Object_Con(&stack->object);
  stack->object.cls = &tts_kx___PtrStack;
  stack->allocator = alloc;
  stack->growth = growth;
  stack->capacity = 0;
  stack->count = 0;
  stack->items = nullptr;
  return KX_OOC_OK;
}

int tts_kx_PNEW_PtrStack_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, TAMR_U32 growth, PtrStack **stack) {
  if (stack == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_PtrStack_Con");
  *stack = nullptr;
  int code = KX_OOC_OK;
  auto *s = tts_kx_OOC_AllocInstance<PtrStack>(alloc, &code);
  if (s == nullptr) return code;
  // The result can be ignored because the constructor fails only for a null stack, ruled out
  // above.
  tts_kx_PtrStack_Con(s, itemAlloc, growth);
  *stack = s;
  return KX_OOC_OK;
}

int tts_kx_PtrStack_Des(void *obj) {
  auto *stack = static_cast<PtrStack *>(obj);
  tts_kx_OOCAllocator_Free(stack->allocator, stack->items);
  stack->items = nullptr;
  stack->count = 0;
  stack->capacity = 0;
  return tts_kx_Object_Des(obj);
}

int tts_kx_PtrStack_Put(PtrStack *stack, void *item) {
  if (stack->count >= stack->capacity) {
    // Without growth a full stack would be written past its array.
    if (stack->growth == 0) return tts_kx_err_GenerateErrorLimit("PtrStack is full");
    // Growth is linear: with 8, the first put makes 8 slots and the ninth enlarges them to 16.
    uint64_t capacity = (uint64_t)stack->count + stack->growth;
    // A capacity beyond 32 bits is turned into 0 so that both kinds of overflow share one error
    // path.
    size_t bytes = capacity > 0xffffffffu ? 0 : ptrlist_loc_ArrayBytes(capacity);
    if (bytes == 0) return tts_kx_err_GenerateErrorLimit("PtrStack too large");
    int code = KX_OOC_OK;
    void *p = tts_kx_OOCAllocator_Realloc(stack->allocator, stack->items, bytes, &code);
    if (p == nullptr) return code;
    stack->items = static_cast<void **>(p);
    stack->capacity = (TAMR_U32)capacity;
  }
  stack->items[stack->count++] = item;
  return KX_OOC_OK;
}

// Only lowers the count and does not return the entry, so read the top with `tts_kx_PtrStack_Item`
// first.
int tts_kx_PtrStack_Remove(PtrStack *stack) {
  if (stack->count == 0) return tts_kx_err_GenerateErrorArg("PtrStack is empty");
  stack->count--;
  return KX_OOC_OK;
}

void *tts_kx_PtrStack_Item(const PtrStack *stack) {
  return stack->count ? stack->items[stack->count - 1] : nullptr;
}

TAMR_U32 tts_kx_PtrStack_NrItems(const PtrStack *stack) { return stack->count; }

// Pointer identity is tested before the callback, so `match` may be null. Here it gets the stored
// pointers directly, unlike the list's find callback, and returns 0 for equal.
int tts_kx_PtrStack_Has(const PtrStack *stack, const void *item, KxPtrMatchFn match) {
  for (TAMR_U32 i = 0; i < stack->count; ++i) {
    const void *entry = stack->items[i];
    if (entry == item || (match != nullptr && match(entry, item) == 0)) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// PtrQueue

const OOCClass tts_kx___PtrQueue = {sizeof(PtrQueue), tts_kx_GetObjectClass, tts_kx_PtrQueue_Des};

const OOCClass *tts_kx_GetPtrQueueClass(void) { return &tts_kx___PtrQueue; }

int tts_kx_PtrQueue_Con(PtrQueue *queue, OOCAllocator *alloc, TAMR_U32 capacity, TAMR_U32 growth) {
  if (queue == nullptr) return tts_kx_err_GenerateErrorArg("PtrQueue_Con");
  tts_kx_Object_Con(&queue->object);
  queue->object.cls = &tts_kx___PtrQueue;
  queue->items = nullptr;
  queue->capacity = capacity;
  queue->growth = growth;
  queue->allocator = alloc;
  // Both the inner list and its array come from the same allocator, which the destructor uses
  // again. On failure `items` is left null, the state the other queue functions check for.
  return tts_kx_PNEW_PtrList_Con(alloc, alloc, capacity, growth, &queue->items);
}

int tts_kx_PNEW_PtrQueue_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, TAMR_U32 capacity, TAMR_U32 growth,
                             PtrQueue **queue) {
  if (queue == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_PtrQueue_Con");
  *queue = nullptr;
  int code = KX_OOC_OK;
  auto *q = tts_kx_OOC_AllocInstance<PtrQueue>(alloc, &code);
  if (q == nullptr) return code;
  code = tts_kx_PtrQueue_Con(q, itemAlloc, capacity, growth);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, q);
    return code;
  }
  *queue = q;
  return KX_OOC_OK;
}

int tts_kx_PtrQueue_Des(void *obj) {
  auto *queue = static_cast<PtrQueue *>(obj);
  int code = tts_kx_OOC_PlacementDeleteObject(queue->allocator, queue->items);
  // Stops with `items` still set when the inner list can't be deleted, leaving the base part
  // undestroyed.
  if (code != KX_OOC_OK) return code;
  queue->items = nullptr;
  return tts_kx_Object_Des(obj);
}

// Only a queue with growth 0 can be full. The bound has to be enforced here, since the inner list
// would otherwise extend itself by one slot per append.
int tts_kx_PtrQueue_IsFull(const PtrQueue *queue) {
  return queue->growth == 0 && tts_kx_PtrQueue_NrItems(queue) >= queue->capacity;
}

int tts_kx_PtrQueue_IsEmpty(const PtrQueue *queue) { return tts_kx_PtrQueue_NrItems(queue) == 0; }

TAMR_U32 tts_kx_PtrQueue_NrItems(const PtrQueue *queue) {
  return queue->items ? tts_kx_PtrList_NrItems(queue->items) : 0;
}

int tts_kx_PtrQueue_Put(PtrQueue *queue, void *item) {
  if (queue->items == nullptr) return tts_kx_err_GenerateErrorState("PtrQueue not constructed");
  if (tts_kx_PtrQueue_IsFull(queue)) return tts_kx_err_GenerateErrorLimit("PtrQueue is full");
  return tts_kx_PtrList_Append(queue->items, item);
}

void *tts_kx_PtrQueue_Item(const PtrQueue *queue) {
  return tts_kx_PtrQueue_IsEmpty(queue) ? nullptr : tts_kx_PtrList_ItemN(queue->items, 0);
}

// Removal goes by pointer value, but the search starts at index 0 and so stops at the head even
// when duplicates follow. All remaining entries shift down, making the cost proportional to the
// length.
int tts_kx_PtrQueue_Remove(PtrQueue *queue) {
  if (tts_kx_PtrQueue_IsEmpty(queue)) return tts_kx_err_GenerateErrorState("PtrQueue is empty");
  return tts_kx_PtrList_Remove(queue->items, tts_kx_PtrList_ItemN(queue->items, 0));
}

void *tts_kx_PtrQueue_ItemN(const PtrQueue *queue, TAMR_U32 index) {
  return queue->items ? tts_kx_PtrList_ItemN(queue->items, index) : nullptr;
}

int tts_kx_PtrQueue_SetItemN(PtrQueue *queue, TAMR_U32 index, void *item) {
  if (queue->items == nullptr) return tts_kx_err_GenerateErrorState("PtrQueue not constructed");
  return tts_kx_PtrList_SetItemN(queue->items, index, item);
}

// Reorders the waiting entries, so the next one out is the smallest by `compare` rather than the
// oldest.
int tts_kx_PtrQueue_Sort(PtrQueue *queue, KxPtrListCompareFn compare) {
  if (queue->items == nullptr) return tts_kx_err_GenerateErrorState("PtrQueue not constructed");
  return tts_kx_PtrList_Sort(queue->items, compare);
}

// Returns the index counted from the head, or the number of items when nothing matches; an empty
// queue therefore gives 0, which is not a hit.
TAMR_U32 tts_kx__PtrQueue_Find(const PtrQueue *queue, const void *item, KxPtrMatchFn match) {
  TAMR_U32 n = tts_kx_PtrQueue_NrItems(queue);
  for (TAMR_U32 i = 0; i < n; ++i) {
    const void *entry = tts_kx_PtrList_ItemN(queue->items, i);
    if (entry == item || (match != nullptr && match(entry, item) == 0)) return i;
  }
  return n;
}

int tts_kx_PtrQueue_Has(const PtrQueue *queue, const void *item, KxPtrMatchFn match) {
  return tts_kx__PtrQueue_Find(queue, item, match) < tts_kx_PtrQueue_NrItems(queue);
}
