// Pointer collections of the object model: a growable list, a stack and a
// first-in first-out queue of pointers. They never own what the pointers
// point to; their arrays come from an OOCAllocator.
#ifndef KX_PLATFORM_PTRLIST_H
#define KX_PLATFORM_PTRLIST_H

#include "platform/ooc.h"

// match(&key, &item) for PtrList_Find; returns 0 on a match.
typedef int (*KxPtrListMatchFn)(const void *keyAddr, const void *itemAddr);
// Sort comparisons get the addresses of two array entries.
typedef int (*KxPtrListCompareFn)(const void *a, const void *b);
typedef int (*KxPtrListUdCompareFn)(const void *a, const void *b, void *userData);
// match(entry, item) for the stack and the queue; returns 0 on a match.
typedef int (*KxPtrMatchFn)(const void *entry, const void *item);

// ---------------------------------------------------------------------------
// PtrList

struct PtrList {
  Object object;
  void **items;
  TAMR_U32 count;
  TAMR_U32 capacity;
  TAMR_U32 growth;
  OOCAllocator *allocator;  // borrowed; holds the item array
};

extern const OOCClass tts_kx___PtrList;
const OOCClass *tts_kx_GetPtrListClass(void);
// Allocates the array for initialCapacity entries at once (none for 0).
int tts_kx_PtrList_Con(PtrList *list, OOCAllocator *alloc, TAMR_U32 initialCapacity, TAMR_U32 growth);
// The list record comes from `alloc`, its array from `itemAlloc`.
int tts_kx_PNEW_PtrList_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, TAMR_U32 initialCapacity,
                            TAMR_U32 growth, PtrList **list);
int tts_kx_PtrList_Des(void *list);
// Makes room for `needed` entries: the capacity becomes the larger of
// needed and capacity plus growth. A failure leaves the list unchanged.
int tts_kx__PtrList_ResizeList(PtrList *list, TAMR_U32 needed);
int tts_kx_PtrList_Append(PtrList *list, void *item);
int tts_kx_PtrList_Prepend(PtrList *list, void *item);
// index at most the count (argument code otherwise); later items move up.
int tts_kx_PtrList_Insert(PtrList *list, TAMR_U32 index, void *item);
// Removes the first occurrence of item; an absent item changes nothing.
int tts_kx_PtrList_Remove(PtrList *list, void *item);
int tts_kx_PtrList_RemoveAll(PtrList *list);
// Index below the count; ItemN answers null and SetItemN the argument code otherwise.
void *tts_kx_PtrList_ItemN(const PtrList *list, TAMR_U32 index);
int tts_kx_PtrList_SetItemN(PtrList *list, TAMR_U32 index, void *item);
TAMR_U32 tts_kx_PtrList_NrItems(const PtrList *list);
// The first item for which match(&key, &item) returns 0, else null.
void *tts_kx_PtrList_Find(const PtrList *list, const void *key, KxPtrListMatchFn match);
int tts_kx_PtrList_Sort(PtrList *list, KxPtrListCompareFn compare);
int tts_kx_PtrList_UdSort(PtrList *list, KxPtrListUdCompareFn compare, void *userData);
OOCAllocator *tts_kx__PtrList_BorrowPtrListAllocator(const PtrList *list);

// ---------------------------------------------------------------------------
// PtrStack

struct PtrStack {
  Object object;
  OOCAllocator *allocator;
  TAMR_U32 growth;
  TAMR_U32 capacity;
  TAMR_U32 count;
  void **items;
};

extern const OOCClass tts_kx___PtrStack;
const OOCClass *tts_kx_GetPtrStackClass(void);
int tts_kx_PtrStack_Con(PtrStack *stack, OOCAllocator *alloc, TAMR_U32 growth);
int tts_kx_PNEW_PtrStack_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, TAMR_U32 growth, PtrStack **stack);
int tts_kx_PtrStack_Des(void *stack);
// Grows by `growth` entries when full (a stack with growth 0 cannot grow
// and answers the limit code); a failure leaves the stack unchanged.
int tts_kx_PtrStack_Put(PtrStack *stack, void *item);
// Drops the top item; the argument code for an empty stack.
int tts_kx_PtrStack_Remove(PtrStack *stack);
// The top item, or null for an empty stack.
void *tts_kx_PtrStack_Item(const PtrStack *stack);
TAMR_U32 tts_kx_PtrStack_NrItems(const PtrStack *stack);
// 1 when an entry (bottom up) is the item itself or, with `match`,
// match(entry, item) returns 0.
int tts_kx_PtrStack_Has(const PtrStack *stack, const void *item, KxPtrMatchFn match);

// ---------------------------------------------------------------------------
// PtrQueue

struct PtrQueue {
  Object object;
  PtrList *items;  // made from the queue's allocator
  TAMR_U32 capacity;
  TAMR_U32 growth;  // 0: bounded by capacity
  OOCAllocator *allocator;
};

extern const OOCClass tts_kx___PtrQueue;
const OOCClass *tts_kx_GetPtrQueueClass(void);
int tts_kx_PtrQueue_Con(PtrQueue *queue, OOCAllocator *alloc, TAMR_U32 capacity, TAMR_U32 growth);
int tts_kx_PNEW_PtrQueue_Con(OOCAllocator *alloc, OOCAllocator *itemAlloc, TAMR_U32 capacity, TAMR_U32 growth,
                             PtrQueue **queue);
int tts_kx_PtrQueue_Des(void *queue);
int tts_kx_PtrQueue_IsFull(const PtrQueue *queue);
int tts_kx_PtrQueue_IsEmpty(const PtrQueue *queue);
TAMR_U32 tts_kx_PtrQueue_NrItems(const PtrQueue *queue);
// The limit code when full; else the item is appended.
int tts_kx_PtrQueue_Put(PtrQueue *queue, void *item);
// The oldest item, or null.
void *tts_kx_PtrQueue_Item(const PtrQueue *queue);
// Removes the oldest item; the state code when empty.
int tts_kx_PtrQueue_Remove(PtrQueue *queue);
void *tts_kx_PtrQueue_ItemN(const PtrQueue *queue, TAMR_U32 index);
int tts_kx_PtrQueue_SetItemN(PtrQueue *queue, TAMR_U32 index, void *item);
int tts_kx_PtrQueue_Sort(PtrQueue *queue, KxPtrListCompareFn compare);
// Index of the first entry that is the item or, with `match`, for which
// match(entry, item) returns 0; the count when there is none.
TAMR_U32 tts_kx__PtrQueue_Find(const PtrQueue *queue, const void *item, KxPtrMatchFn match);
int tts_kx_PtrQueue_Has(const PtrQueue *queue, const void *item, KxPtrMatchFn match);

#endif
