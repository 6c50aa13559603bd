// Heap object, lock class and lock objects over the application's functions.
#include "platform/heap.h"

#include "platform/errcodes.h"

// Routes memory and lock requests through the application's function tables, and hands out space
// from linear blocks. A heap object is allocated through the table it wraps. Lock classes and
// locks keep the heap object they were made with and free themselves through it, so it has to be
// closed after them. A lock finds its functions through its lock class, which therefore has to
// outlive the lock. The block functions at the end use no heap: they move an offset through a
// buffer the caller provides.
void tts_kx_heap_TableFromInterface(const KX_HEAP_INTERFACE *app, KxHeapTable *table) {
  if (table == nullptr) return;
  *table = KxHeapTable{};
  if (app == nullptr) return;
  table->pfMalloc = app->pfMalloc;
  table->pfCalloc = app->pfCalloc;
  table->pfRealloc = app->pfRealloc;
  table->pfFree = app->pfFree;
}

TAMR_ERROR tts_kx_heap_cb_Open(const KxHeapTable *table, void *hHeap, KxHeap **heapObject) {
  if (heapObject) *heapObject = nullptr;
  // Calloc is the one entry required here, as it makes the object itself; the wrappers below test
  // the entry they need on each call.
  if (table == nullptr || heapObject == nullptr || table->pfCalloc == nullptr) return KX_HEAP_ERR_INVALID_ARG;
  auto *h = static_cast<KxHeap *>(table->pfCalloc(hHeap, 1, sizeof(KxHeap)));
  if (h == nullptr) return KX_HEAP_ERR_NO_MEMORY;
  h->table = table;
  h->hHeap = hHeap;
  *heapObject = h;
  return 0;
}

TAMR_ERROR tts_kx_heap_cb_Close(KxHeap *heapObject) {
  if (heapObject == nullptr) return KX_HEAP_ERR_INVALID_ARG;
  // Both fields are read out first because they live in the block that pfFree is about to release.
  const KxHeapTable *t = heapObject->table;
  void *hHeap = heapObject->hHeap;
  if (t && t->pfFree) t->pfFree(hHeap, heapObject);
  return 0;
}

// A size of 0 gives null without asking the application, so null does not always mean that memory
// ran out.
void *tts_kx_heap_Alloc(KxHeap *heapObject, size_t size) {
  if (heapObject == nullptr || size == 0 || heapObject->table->pfMalloc == nullptr) return nullptr;
  return heapObject->table->pfMalloc(heapObject->hHeap, size);
}

void *tts_kx_heap_Calloc(KxHeap *heapObject, size_t count, size_t size) {
  if (heapObject == nullptr || count == 0 || size == 0 || heapObject->table->pfCalloc == nullptr) return nullptr;
  return heapObject->table->pfCalloc(heapObject->hHeap, count, size);
}

void *tts_kx_heap_Realloc(KxHeap *heapObject, void *block, size_t size) {
  if (heapObject == nullptr || size == 0) return nullptr;
  if (block == nullptr) return tts_kx_heap_Alloc(heapObject, size);
  // There is no fallback to allocate, copy and free: the size of the old block is not known here.
  if (heapObject->table->pfRealloc == nullptr) return nullptr;
  return heapObject->table->pfRealloc(heapObject->hHeap, block, size);
}

void tts_kx_heap_Free(KxHeap *heapObject, void *block) {
  if (heapObject == nullptr || block == nullptr || heapObject->table->pfFree == nullptr) return;
  heapObject->table->pfFree(heapObject->hHeap, block);
}

TAMR_ERROR tts_kx_heap_SetLog(KxHeap *heapObject, const void *logInterface, void *logObject) {
  if (heapObject == nullptr) return KX_HEAP_ERR_INVALID_ARG;
  // tts_kx_heap_TableFromInterface leaves this entry empty, so a table filled by it alone ends
  // here with "not supported" rather than an argument error.
  if (heapObject->table->pfSetLog == nullptr) return KX_HEAP_ERR_NOT_SUPPORTED;
  return heapObject->table->pfSetLog(heapObject->hHeap, logInterface, logObject);
}

TAMR_ERROR tts_kx_heap_SetSizeTracking(KxHeap *heapObject, int enable) {
  if (heapObject == nullptr) return KX_HEAP_ERR_INVALID_ARG;
  if (heapObject->table->pfSetSizeTracking == nullptr) return KX_HEAP_ERR_NOT_SUPPORTED;
  return heapObject->table->pfSetSizeTracking(heapObject->hHeap, enable);
}

TAMR_ERROR tts_kx_heap_GetSize(KxHeap *heapObject, size_t *current, size_t *peak) {
  if (heapObject == nullptr || current == nullptr || peak == nullptr) return KX_HEAP_ERR_INVALID_ARG;
  if (heapObject->table->pfGetSize == nullptr) return KX_HEAP_ERR_NOT_SUPPORTED;
  return heapObject->table->pfGetSize(heapObject->hHeap, current, peak);
}

TAMR_ERROR tts_kx_critsec_cb_ClassOpen(KxHeap *heapObject, void *hHeap, const KX_CRITSEC_INTERFACE *table,
                                       void *hCSClass, KxLockClass **lockClass) {
  if (lockClass) *lockClass = nullptr;
  if (table == nullptr || lockClass == nullptr || heapObject == nullptr) return KX_CSSPI_ERR_INVALID_ARG;
  auto *c = tts_kx_heap_New<KxLockClass>(heapObject);
  if (c == nullptr) return KX_CSSPI_ERR_NO_MEMORY;
  c->heap = heapObject;
  // Kept apart from the heap object because pfOpen gets this raw handle for each lock.
  c->hHeap = hHeap;
  c->table = table;
  c->hCSClass = hCSClass;
  *lockClass = c;
  return 0;
}

TAMR_ERROR tts_kx_critsec_cb_ClassClose(KxLockClass **lockClass) {
  if (lockClass == nullptr || *lockClass == nullptr) return KX_CSSPI_ERR_INVALID_ARG;
  // The heap pointer is read from the class before the class is freed. Clearing the caller's
  // variable afterwards makes a second close through it an argument error.
  tts_kx_heap_Free((*lockClass)->heap, *lockClass);
  *lockClass = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_critsec_ObjOpen(KxLockClass *lockClass, KxHeap *heapObject, KxLock **lock) {
  if (lock) *lock = nullptr;
  if (lockClass == nullptr || heapObject == nullptr || lock == nullptr) return KX_CSSPI_ERR_INVALID_ARG;
  auto *l = tts_kx_heap_New<KxLock>(heapObject);
  if (l == nullptr) return KX_CSSPI_ERR_NO_MEMORY;
  l->lockClass = lockClass;
  l->heap = heapObject;
  // Without pfOpen, hCritSec stays null from the zeroed allocation and the lock still opens.
  if (lockClass->table->pfOpen != nullptr) {
    TAMR_ERROR e = lockClass->table->pfOpen(lockClass->hCSClass, lockClass->hHeap, &l->hCritSec);
    if (e != 0) {
      tts_kx_heap_Free(heapObject, l);
      return e;
    }
  }
  *lock = l;
  return 0;
}

TAMR_ERROR tts_kx_critsec_ObjClose(KxLock *lock) {
  if (lock == nullptr) return KX_CSSPI_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  if (lock->lockClass->table->pfClose != nullptr) {
    e = lock->lockClass->table->pfClose(lock->hCritSec);
    // The record is freed only after a successful close, so after an error the lock still exists
    // and its pointer stays valid.
    if (e != 0) return e;
  }
  tts_kx_heap_Free(lock->heap, lock);
  return e;
}

TAMR_ERROR tts_kx_critsec_Enter(KxLock *lock) {
  if (lock == nullptr) return KX_CSSPI_ERR_INVALID_ARG;
  // A missing entry counts as success, so callers need no separate path for applications without
  // locks.
  if (lock->lockClass->table->pfEnter == nullptr) return 0;
  return lock->lockClass->table->pfEnter(lock->hCritSec);
}

TAMR_ERROR tts_kx_critsec_Leave(KxLock *lock) {
  if (lock == nullptr) return KX_CSSPI_ERR_INVALID_ARG;
  if (lock->lockClass->table->pfLeave == nullptr) return 0;
  return lock->lockClass->table->pfLeave(lock->hCritSec);
}

TAMR_U32 tts_kx_atomic_increment(TAMR_U32 *value) { return (*value)++; }
// Because the old value is returned, dropping the last reference shows as 1, not 0.
TAMR_U32 tts_kx_atomic_decrement(TAMR_U32 *value) { return (*value)--; }

int tts_kx_srvspi_MemblockInit(KxMemBlock *block, TAMR_U32 size, void *buffer) {
  if (block == nullptr) return KX_OOC_ARGUMENT;
  block->used = 0;
  block->size = size;
  block->buffer = static_cast<unsigned char *>(buffer);
  return KX_OOC_OK;
}

int tts_kx_srvspi_MemblockAlign(KxMemBlock *block, TAMR_U32 alignment) {
  if (block == nullptr || alignment == 0) return KX_OOC_ARGUMENT;
  // The sum is made in 64 bits so that it cannot wrap near the top of the range. With used 13 and
  // alignment 8 it gives (13 + 7) / 8 * 8 = 16; the alignment need not be a power of two.
  unsigned long long rounded = ((unsigned long long)block->used + alignment - 1) / alignment * alignment;
  if (rounded > 0xffffffffull) return KX_OOC_ARGUMENT;
  // Landing exactly on size is allowed. A refusal leaves used as it was, unlike an overrun in
  // tts_kx_srvspi_MemblockAlloc.
  if (block->buffer != nullptr && rounded > block->size) return KX_OOC_ARGUMENT;
  block->used = (TAMR_U32)rounded;
  return KX_OOC_OK;
}

int tts_kx_srvspi_MemblockAlloc(KxMemBlock *block, TAMR_U32 n, void **pointer) {
  if (block == nullptr) return KX_OOC_ARGUMENT;
  // The result is the offset before the request is added. With size 16 and used 12, a request for
  // 8 makes used 20 and gives null; after that even a request for 0 fails, as 20 is still past 16.
  if (pointer) *pointer = block->buffer ? block->buffer + block->used : nullptr;
  unsigned long long grown = (unsigned long long)block->used + n;
  // The block is spent after an overrun: used has grown past size.
  block->used = grown > 0xffffffffull ? 0xffffffffu : (TAMR_U32)grown;
  if (block->buffer != nullptr && grown > block->size) {
    if (pointer) *pointer = nullptr;
    return KX_OOC_ARGUMENT;
  }
  return KX_OOC_OK;
}

int tts_kx_srvspi_MemblockRead(KxMemBlock *block, TAMR_U32 n, void **pointer) {
  // Reading back is the same walk as laying out: the same sequence of aligns and sizes returns the
  // same addresses.
  return tts_kx_srvspi_MemblockAlloc(block, n, pointer);
}

int tts_kx_srvspi_MemblockGetUsed(const KxMemBlock *block, TAMR_U32 *used) {
  if (block == nullptr || used == nullptr) return KX_OOC_ARGUMENT;
  *used = block->used;
  return KX_OOC_OK;
}

int tts_kx_srvspi_MemblockGetBegin(const KxMemBlock *block, void **buffer) {
  if (block == nullptr || buffer == nullptr) return KX_OOC_ARGUMENT;
  *buffer = block->buffer;
  return KX_OOC_OK;
}
