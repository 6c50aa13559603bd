// The engine's small object model: constant class records with single
// inheritance and interface blocks, reference counting, and allocation
// through an allocator object. Root classes Object, RefCounted,
// PelixObject and NullLogger, and the allocator OOCAllocator.
#ifndef KX_PLATFORM_OOC_H
#define KX_PLATFORM_OOC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <new>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

// Layout rules of the model.
//
// Class record (one constant per class, named tts_kx___<Class>):
//   u64        instance size
//   fn         GetParentClass (null for Object)
//   fn         destructor <Class>_Des (returns an object-model code, 0 = done)
//   fn ...     the class's own operations, the parent's first, in its order
//   block ...  per interface: its operations, then a u64 holding the byte
//              offset of that interface's pointer inside the instance
// A derived class record embeds its parent's record as its first member, so
// a pointer to any class record is also a pointer to an OOCClass.
//
// Instance: starts with the class record pointer (an embedded Object); a
// derived instance embeds its parent's instance first. An instance that
// implements an interface holds, at the interface's offset, a pointer to
// the interface block inside its class record. The address of that field
// is an "interface reference"; operation i of the block is called as
// block->op(reference minus block->offset, ...), so every operation of
// a block takes the instance, never the reference (KX_OOC_SELF).
//
// Every function that can sit in a class-record slot takes the instance
// as void * so that derived classes can fill inherited slots with it.

struct OOCClass;
typedef const OOCClass *(*KxOOCGetParentClassFn)(void);
typedef int (*KxOOCDestructorFn)(void *obj);

// Head of every class record.
struct OOCClass {
  uint64_t instanceSize;
  KxOOCGetParentClassFn GetParentClass;
  KxOOCDestructorFn Des;
};

// The instance behind an interface reference `ref` (a `const IBlock **`
// whose block ends with the u64 `offset`).
#define KX_OOC_SELF(ref) ((void *)((char *)(ref) - (size_t)((*(ref))->offset)))

// Slot filler for operations a class does not implement: does nothing.
void tts_kx_Object_NoIm(void);

// ---------------------------------------------------------------------------
// Allocator

struct OOCAllocatorFunctions {
  void *(*Malloc)(void *handle, size_t size);
  void *(*Calloc)(void *handle, size_t count, size_t size);
  void *(*Realloc)(void *handle, void *block, size_t size);
  void (*Free)(void *handle, void *block);
};

struct OOCAllocator {
  void *(*Malloc)(void *handle, size_t size);
  void *(*Calloc)(void *handle, size_t count, size_t size);
  void *(*Realloc)(void *handle, void *block, size_t size);
  void (*Free)(void *handle, void *block);
  void *handle;
};

// The four functions over the engine heap (tts_kx_heap_Alloc, Calloc,
// Realloc, Free); the handle is a KxHeap *.
extern const OOCAllocatorFunctions tts_kx_OOCAllocator_heapFunctions;

int tts_kx_OOCAllocator_Con(OOCAllocator *alloc, const OOCAllocatorFunctions *functions, void *handle);
int tts_kx_OOCAllocator_ConWithLogging(OOCAllocator *alloc, const OOCAllocatorFunctions *functions, void *handle);
// An allocator over an engine heap object (the heap is borrowed).
int tts_kx_OOCAllocator_ConOnHeap(OOCAllocator *alloc, KxHeap *heap);
// Allocates the allocator record from `parent`; free it with PDELETE.
int tts_kx_PNEW_OOCAllocator_Con(OOCAllocator *parent, const OOCAllocatorFunctions *functions, void *handle,
                                 OOCAllocator **alloc);
int tts_kx_PDELETE_OOCAllocator(OOCAllocator *parent, OOCAllocator *alloc);
int tts_kx_OOCAllocator_Des(OOCAllocator *alloc);
void tts_kx_OOCAllocator_StartLoggingAllocations(OOCAllocator *alloc);
void tts_kx_OOCAllocator_StopLoggingAllocations(OOCAllocator *alloc);

// `code` (may be null) gets 0, 1 when the function returned null, or 9 for
// size 0 (count 0 for Calloc), in which case nothing is called. A failed
// Realloc leaves the block as it was.
void *tts_kx_OOCAllocator_Malloc(OOCAllocator *alloc, size_t size, int *code);
void *tts_kx_OOCAllocator_Calloc(OOCAllocator *alloc, size_t count, size_t size, int *code);
void *tts_kx_OOCAllocator_Realloc(OOCAllocator *alloc, void *block, size_t size, int *code);
void tts_kx_OOCAllocator_Free(OOCAllocator *alloc, void *block);

// Allocates zeroed memory for a T from `alloc` and starts a T's lifetime
// there (placement new; T is a plain record). Null with `*code` set on failure.
template <typename T>
T *tts_kx_OOC_AllocInstance(OOCAllocator *alloc, int *code) {
  void *mem = tts_kx_OOCAllocator_Calloc(alloc, 1, sizeof(T), code);
  return mem ? ::new (mem) T{} : nullptr;
}

// Destroys an instance made by a PNEW form: calls its class's destructor
// and frees the memory through `alloc` only when the destructor returns 0
// (otherwise the result is returned and the memory kept). Null is harmless.
int tts_kx_OOC_PlacementDeleteObject(OOCAllocator *alloc, void *obj);

// ---------------------------------------------------------------------------
// Object

struct Object {
  const OOCClass *cls;
};

extern const OOCClass tts_kx___Object;
const OOCClass *tts_kx_GetObjectClass(void);
int tts_kx_Object_Con(Object *obj);
int tts_kx_Object_Des(void *obj);
// 1 when `classRecord` is the object's class or one of its ancestors.
int tts_kx_Object__IsKindOf(const void *obj, const void *classRecord);

// ---------------------------------------------------------------------------
// RefCounted

struct RefCounted {
  Object object;
  TAMR_S32 refCount;
  OOCAllocator *owner;  // set by the PNEW form; destruction frees through it
};

struct RefCountedClass {
  OOCClass object;
  int (*IncRefCount)(void *obj);
  int (*DecRefCount)(void *obj);
  int (*GetRefCount)(void *obj);
};

extern const RefCountedClass tts_kx___RefCounted;
const OOCClass *tts_kx_GetRefCountedClass(void);
int tts_kx_RefCounted_Con(RefCounted *obj, TAMR_S32 initialCount);
int tts_kx_PNEW_RefCounted_Con(OOCAllocator *alloc, TAMR_S32 initialCount, RefCounted **obj);
int tts_kx_RefCounted_Des(void *obj);
// Returns the count before the increment.
int tts_kx_RefCounted_IncRefCount(void *obj);
// Destroys the object when the count drops from 1 (through its owner when
// it has one, else by its class's destructor alone) and returns the
// destruction's result; 0 otherwise. A count already at 0 or below is
// refused with the state code and left alone.
int tts_kx_RefCounted_DecRefCount(void *obj);
int tts_kx_RefCounted_GetRefCount(void *obj);

// ---------------------------------------------------------------------------
// Logger interface (implemented by NullLogger)

struct ILogger {
  int (*LogBinaryData)(void *obj, int level, const char *text, const void *data, size_t size);
  int (*LogTextArg0)(void *obj, int level, const char *format);
  int (*LogTextArg1)(void *obj, int level, const char *format, const void *a1);
  int (*LogTextArg2)(void *obj, int level, const char *format, const void *a1, const void *a2);
  int (*LogTextArg3)(void *obj, int level, const char *format, const void *a1, const void *a2, const void *a3);
  int (*LogTextArg4)(void *obj, int level, const char *format, const void *a1, const void *a2, const void *a3,
                     const void *a4);
  int (*LogTextArgVar)(void *obj, int level, const char *format, va_list args);
  int (*IsEnabled)(void *obj, int level);
  int (*DecRefCount)(void *obj);
  int (*IncRefCount)(void *obj);
  uint64_t offset;
};

// An interface reference to a logger.
typedef const ILogger **KxLoggerRef;

// ---------------------------------------------------------------------------
// NullLogger: the logger of objects that have none.

struct NullLogger {
  RefCounted refCounted;
  const ILogger *loggerInterface;
};

struct NullLoggerClass {
  RefCountedClass refCounted;
  ILogger logger;
};

extern const NullLoggerClass tts_kx___NullLogger;
const OOCClass *tts_kx_GetNullLoggerClass(void);
int tts_kx_NullLogger_Con(NullLogger *obj);
int tts_kx_PNEW_NullLogger_Con(OOCAllocator *alloc, NullLogger **logger);
// The logger interface reference of a NullLogger.
KxLoggerRef tts_kx_NullLogger_AsLogger(NullLogger *obj);
int tts_kx_NullLogger_LogBinaryData(void *obj, int level, const char *text, const void *data, size_t size);
int tts_kx_NullLogger_LogTextArg0(void *obj, int level, const char *format);
int tts_kx_NullLogger_LogTextArg1(void *obj, int level, const char *format, const void *a1);
int tts_kx_NullLogger_LogTextArg2(void *obj, int level, const char *format, const void *a1, const void *a2);
int tts_kx_NullLogger_LogTextArg3(void *obj, int level, const char *format, const void *a1, const void *a2,
                                  const void *a3);
int tts_kx_NullLogger_LogTextArg4(void *obj, int level, const char *format, const void *a1, const void *a2,
                                  const void *a3, const void *a4);
int tts_kx_NullLogger_LogTextArgVar(void *obj, int level, const char *format, va_list args);
int tts_kx_NullLogger_IsEnabled(void *obj, int level);

// ---------------------------------------------------------------------------
// PelixObject: base of the dictionary classes.

constexpr TAMR_U32 KX_OOC_PELIX_OBJECT_IID = 0x0F47E6EC;

struct IPelixObject {
  int (*QueryInterface)(void *obj, TAMR_U32 interfaceId, void **reference);
  int (*SetUserData)(void *obj, void *userData);
  void *(*GetUserData)(void *obj);
  int (*IsClosable)(void *obj);
  int (*DecRefCount)(void *obj);
  int (*IncRefCount)(void *obj);
  int (*SetLogger)(void *obj, KxLoggerRef logger);
  KxLoggerRef (*GetLogger)(void *obj);
  uint64_t offset;
};

struct PelixObject {
  RefCounted refCounted;
  const IPelixObject *objectInterface;
  void *userData;
  KxLoggerRef logger;        // a reference held by this object, or null
  OOCAllocator *allocator;   // borrowed, or null
};

struct PelixObjectClass {
  RefCountedClass refCounted;
  IPelixObject object;
};

extern const PelixObjectClass tts_kx___PelixObject;
const OOCClass *tts_kx_GetPelixObjectClass(void);
int tts_kx_PelixObject_Con(PelixObject *obj);
// As Con, with `alloc` kept and a new NullLogger from it as logger.
int tts_kx_PelixObject_Con2(PelixObject *obj, OOCAllocator *alloc);
int tts_kx_PNEW_PelixObject_Con(OOCAllocator *alloc, PelixObject **obj);
int tts_kx_PNEW_PelixObject_Con2(OOCAllocator *alloc, OOCAllocator *logAlloc, PelixObject **obj);
int tts_kx_PelixObject_Des(void *obj);
// Object interface for KX_OOC_PELIX_OBJECT_IID, null for any other id; always 0.
int tts_kx_PelixObject_QueryInterface(void *obj, TAMR_U32 interfaceId, void **reference);
int tts_kx_PelixObject_SetUserData(void *obj, void *userData);
void *tts_kx_PelixObject_GetUserData(void *obj);
int tts_kx_PelixObject_IsClosable(void *obj);
// Releases the current logger (its failure is returned, nothing changes),
// then keeps a new reference to `logger` (may be null).
int tts_kx_PelixObject_SetLogger(void *obj, KxLoggerRef logger);
// The logger with one more reference, which the caller releases; or null.
KxLoggerRef tts_kx_PelixObject_GetLogger(void *obj);

#endif
