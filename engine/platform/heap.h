// Wrappers over the application's heap and critical-section functions, the
// reference-count helpers and the linear memory block used to lay out archives.
#ifndef KX_PLATFORM_HEAP_H
#define KX_PLATFORM_HEAP_H

#include <stddef.h>

#include "kx_tts.h"

// The engine's copy of the heap functions. The first four come from the
// application's KX_HEAP_INTERFACE; the last three have no counterpart there
// and stay empty unless a caller fills them.
struct KxHeapTable {
  void *(*pfMalloc)(void *hHeap, size_t size);
  void *(*pfCalloc)(void *hHeap, size_t count, size_t size);
  void *(*pfRealloc)(void *hHeap, void *block, size_t size);
  void (*pfFree)(void *hHeap, void *block);
  TAMR_ERROR (*pfSetLog)(void *hHeap, const void *logInterface, void *logObject);
  TAMR_ERROR (*pfSetSizeTracking)(void *hHeap, int enable);
  TAMR_ERROR (*pfGetSize)(void *hHeap, size_t *current, size_t *peak);
};

// Heap object: one per engine class and one per instance. The table is
// borrowed and must outlive the object.
struct KxHeap {
  const KxHeapTable *table;
  void *hHeap;
};

constexpr TAMR_ERROR KX_HEAP_ERR_NOT_SUPPORTED = 0x80b02001;
constexpr TAMR_ERROR KX_HEAP_ERR_INVALID_ARG = 0x80b02007;
constexpr TAMR_ERROR KX_HEAP_ERR_NO_MEMORY = 0x80b0200a;

// Copies the four application functions into an engine heap table.
void tts_kx_heap_TableFromInterface(const KX_HEAP_INTERFACE *app, KxHeapTable *table);

TAMR_ERROR tts_kx_heap_cb_Open(const KxHeapTable *table, void *hHeap, KxHeap **heapObject);
TAMR_ERROR tts_kx_heap_cb_Close(KxHeap *heapObject);
void *tts_kx_heap_Alloc(KxHeap *heapObject, size_t size);
void *tts_kx_heap_Calloc(KxHeap *heapObject, size_t count, size_t size);
// Null for a null object or size 0, leaving the block as it is.
void *tts_kx_heap_Realloc(KxHeap *heapObject, void *block, size_t size);
void tts_kx_heap_Free(KxHeap *heapObject, void *block);
TAMR_ERROR tts_kx_heap_SetLog(KxHeap *heapObject, const void *logInterface, void *logObject);
TAMR_ERROR tts_kx_heap_SetSizeTracking(KxHeap *heapObject, int enable);
TAMR_ERROR tts_kx_heap_GetSize(KxHeap *heapObject, size_t *current, size_t *peak);

// Typed helpers over the heap object.
template <typename T>
T *tts_kx_heap_New(KxHeap *heapObject, size_t count = 1) {
  return static_cast<T *>(tts_kx_heap_Calloc(heapObject, count, sizeof(T)));
}

// Locks. An application without a critical-section table gets locks that
// do nothing.
struct KxLockClass {
  KxHeap *heap;
  void *hHeap;
  const KX_CRITSEC_INTERFACE *table;  // borrowed; may have empty entries
  void *hCSClass;
};

struct KxLock {
  KxLockClass *lockClass;
  KxHeap *heap;
  void *hCritSec;  // null when the table has no Open entry
};

constexpr TAMR_ERROR KX_CSSPI_ERR_INVALID_ARG = 0x81402007;
constexpr TAMR_ERROR KX_CSSPI_ERR_NO_MEMORY = 0x8140200a;

TAMR_ERROR tts_kx_critsec_cb_ClassOpen(KxHeap *heapObject, void *hHeap, const KX_CRITSEC_INTERFACE *table,
                                       void *hCSClass, KxLockClass **lockClass);
TAMR_ERROR tts_kx_critsec_cb_ClassClose(KxLockClass **lockClass);
TAMR_ERROR tts_kx_critsec_ObjOpen(KxLockClass *lockClass, KxHeap *heapObject, KxLock **lock);
TAMR_ERROR tts_kx_critsec_ObjClose(KxLock *lock);
TAMR_ERROR tts_kx_critsec_Enter(KxLock *lock);
TAMR_ERROR tts_kx_critsec_Leave(KxLock *lock);

// Plain (single-threaded) counters: each returns the value before the change.
TAMR_U32 tts_kx_atomic_increment(TAMR_U32 *value);
TAMR_U32 tts_kx_atomic_decrement(TAMR_U32 *value);

// Linear memory block. A null buffer makes a counting pass in which
// requests only add up sizes; the same Align/Alloc sequence run again over a
// buffer of the counted size lays the data out. Object-model result codes.
struct KxMemBlock {
  TAMR_U32 used;
  TAMR_U32 size;
  unsigned char *buffer;
};

int tts_kx_srvspi_MemblockInit(KxMemBlock *block, TAMR_U32 size, void *buffer);
int tts_kx_srvspi_MemblockAlign(KxMemBlock *block, TAMR_U32 alignment);
int tts_kx_srvspi_MemblockAlloc(KxMemBlock *block, TAMR_U32 n, void **pointer);
int tts_kx_srvspi_MemblockRead(KxMemBlock *block, TAMR_U32 n, void **pointer);
int tts_kx_srvspi_MemblockGetUsed(const KxMemBlock *block, TAMR_U32 *used);
int tts_kx_srvspi_MemblockGetBegin(const KxMemBlock *block, void **buffer);

#endif
