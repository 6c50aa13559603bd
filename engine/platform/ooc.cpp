// The object model's root classes, reference counting and the allocator
// object through which every object-model class gets its memory.
#include "platform/ooc.h"

// Builds, counts and destroys objects whose behaviour comes from constant class records. A PNEW
// function takes zeroed memory from an allocator, runs the constructor, which calls the parent's
// constructor first and then puts in its own class record, and finally stores the allocator as
// owner. Dropping the last reference leads back through the class record's destructor to that same
// owner, which frees the memory. A destructor may refuse with a nonzero code, and the object then
// stays alive. Interface calls go through a pointer inside the instance, whose block stores the
// offset needed to get back to the instance.
void tts_kx_Object_NoIm(void) {}

// ---------------------------------------------------------------------------
// Allocator

namespace {

// The four adapters only turn the untyped handle back into a heap, so the handle stored beside
// them must be a KxHeap.
void *ooc_loc_HeapMalloc(void *handle, size_t size) { return tts_kx_heap_Alloc(static_cast<KxHeap *>(handle), size); }
void *ooc_loc_HeapCalloc(void *handle, size_t count, size_t size) {
  return tts_kx_heap_Calloc(static_cast<KxHeap *>(handle), count, size);
}
void *ooc_loc_HeapRealloc(void *handle, void *block, size_t size) {
  return tts_kx_heap_Realloc(static_cast<KxHeap *>(handle), block, size);
}
void ooc_loc_HeapFree(void *handle, void *block) { tts_kx_heap_Free(static_cast<KxHeap *>(handle), block); }

// Lets the allocation functions report a code without each testing whether the caller wanted one.
void ooc_loc_SetCode(int *code, int value) {
  if (code) *code = value;
}

}  // namespace

const OOCAllocatorFunctions tts_kx_OOCAllocator_heapFunctions = {ooc_loc_HeapMalloc, ooc_loc_HeapCalloc,
                                                                 ooc_loc_HeapRealloc, ooc_loc_HeapFree};

// The function pointers are copied, so the table may go away afterwards; the handle is only stored
// and must outlive the allocator.
int tts_kx_OOCAllocator_Con(OOCAllocator *alloc, const OOCAllocatorFunctions *functions, void *handle) {
  if (alloc == nullptr || functions == nullptr) return tts_kx_err_GenerateErrorArg("OOCAllocator_Con");
  alloc->Malloc = functions->Malloc;
  alloc->Calloc = functions->Calloc;
  alloc->Realloc = functions->Realloc;
  alloc->Free = functions->Free;
  alloc->handle = handle;
  return KX_OOC_OK;
}

// Gives the same allocator as the plain constructor; the start and stop functions below have no
// effect on it either.
int tts_kx_OOCAllocator_ConWithLogging(OOCAllocator *alloc, const OOCAllocatorFunctions *functions, void *handle) {
  return tts_kx_OOCAllocator_Con(alloc, functions, handle);
}

int tts_kx_OOCAllocator_ConOnHeap(OOCAllocator *alloc, KxHeap *heap) {
  return tts_kx_OOCAllocator_Con(alloc, &tts_kx_OOCAllocator_heapFunctions, heap);
}

int tts_kx_PNEW_OOCAllocator_Con(OOCAllocator *parent, const OOCAllocatorFunctions *functions, void *handle,
                                 OOCAllocator **alloc) {
  if (alloc == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_OOCAllocator_Con");
  *alloc = nullptr;
  if (functions == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_OOCAllocator_Con");
  int code = KX_OOC_OK;
  auto *a = tts_kx_OOC_AllocInstance<OOCAllocator>(parent, &code);
  if (a == nullptr) return code;
  // The result can be ignored because both pointers it checks are known to be non-null here.
  tts_kx_OOCAllocator_Con(a, functions, handle);
  *alloc = a;
  return KX_OOC_OK;
}

// The parent must be the allocator the record came from, since the memory is handed back to it.
int tts_kx_PDELETE_OOCAllocator(OOCAllocator *parent, OOCAllocator *alloc) {
  if (alloc == nullptr) return KX_OOC_OK;
  int code = tts_kx_OOCAllocator_Des(alloc);
  if (code != KX_OOC_OK) return code;
  tts_kx_OOCAllocator_Free(parent, alloc);
  return KX_OOC_OK;
}

int tts_kx_OOCAllocator_Des(OOCAllocator *) { return KX_OOC_OK; }
void tts_kx_OOCAllocator_StartLoggingAllocations(OOCAllocator *) {}
void tts_kx_OOCAllocator_StopLoggingAllocations(OOCAllocator *) {}

void *tts_kx_OOCAllocator_Malloc(OOCAllocator *alloc, size_t size, int *code) {
  // A zero size is refused up front, so a null result from the function below can only be read as
  // a lack of memory.
  if (size == 0 || alloc == nullptr || alloc->Malloc == nullptr) {
    ooc_loc_SetCode(code, tts_kx_err_GenerateErrorInternal("Malloc of size 0"));
    return nullptr;
  }
  void *p = alloc->Malloc(alloc->handle, size);
  ooc_loc_SetCode(code, p ? KX_OOC_OK : tts_kx_err_GenerateErrorResource("Out of memory"));
  return p;
}

void *tts_kx_OOCAllocator_Calloc(OOCAllocator *alloc, size_t count, size_t size, int *code) {
  if (size == 0 || count == 0 || alloc == nullptr || alloc->Calloc == nullptr) {
    ooc_loc_SetCode(code, tts_kx_err_GenerateErrorInternal("Calloc of size 0"));
    return nullptr;
  }
  void *p = alloc->Calloc(alloc->handle, count, size);
  ooc_loc_SetCode(code, p ? KX_OOC_OK : tts_kx_err_GenerateErrorResource("Out of memory"));
  return p;
}

void *tts_kx_OOCAllocator_Realloc(OOCAllocator *alloc, void *block, size_t size, int *code) {
  if (size == 0 || alloc == nullptr || alloc->Realloc == nullptr) {
    ooc_loc_SetCode(code, tts_kx_err_GenerateErrorInternal("Realloc of size 0"));
    return nullptr;
  }
  // On failure the old block still belongs to the caller, so the result should not overwrite the
  // only pointer to it before it is checked.
  void *p = alloc->Realloc(alloc->handle, block, size);
  ooc_loc_SetCode(code, p ? KX_OOC_OK : tts_kx_err_GenerateErrorResource("Out of memory"));
  return p;
}

void tts_kx_OOCAllocator_Free(OOCAllocator *alloc, void *block) {
  // Silently ignores null, so cleanup paths can call it without testing first.
  if (block == nullptr || alloc == nullptr || alloc->Free == nullptr) return;
  alloc->Free(alloc->handle, block);
}

int tts_kx_OOC_PlacementDeleteObject(OOCAllocator *alloc, void *obj) {
  if (obj == nullptr) return KX_OOC_OK;
  // Works for an instance of any class because each starts with its embedded Object, whose first
  // field is the class pointer.
  const OOCClass *cls = static_cast<Object *>(obj)->cls;
  // A class without a destructor counts as destroyed successfully, so its memory is still freed.
  int code = (cls && cls->Des) ? cls->Des(obj) : KX_OOC_OK;
  if (code != KX_OOC_OK) return code;
  tts_kx_OOCAllocator_Free(alloc, obj);
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Object

const OOCClass tts_kx___Object = {sizeof(Object), nullptr, tts_kx_Object_Des};

const OOCClass *tts_kx_GetObjectClass(void) { return &tts_kx___Object; }

int tts_kx_Object_Con(Object *obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("Object_Con");
  obj->cls = &tts_kx___Object;
  return KX_OOC_OK;
}

int tts_kx_Object_Des(void *) { return KX_OOC_OK; }

int tts_kx_Object__IsKindOf(const void *obj, const void *classRecord) {
  if (obj == nullptr || classRecord == nullptr) return 0;
  // Climbs from the object's class to the root by comparing record addresses. For a NullLogger the
  // steps are NullLogger, RefCounted, Object; Object has no parent function, which ends the walk.
  for (const OOCClass *c = static_cast<const Object *>(obj)->cls; c != nullptr;
       c = c->GetParentClass ? c->GetParentClass() : nullptr) {
    if (c == classRecord) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// RefCounted

const RefCountedClass tts_kx___RefCounted = {
    {sizeof(RefCounted), tts_kx_GetObjectClass, tts_kx_RefCounted_Des},
    tts_kx_RefCounted_IncRefCount,
    tts_kx_RefCounted_DecRefCount,
    tts_kx_RefCounted_GetRefCount,
};

const OOCClass *tts_kx_GetRefCountedClass(void) { return &tts_kx___RefCounted.object; }

int tts_kx_RefCounted_Con(RefCounted *obj, TAMR_S32 initialCount) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("RefCounted_Con");
  tts_kx_Object_Con(&obj->object);
  // Replaces the class that Object_Con has just set; in the other order the object would end up as
  // a plain Object.
  obj->object.cls = &tts_kx___RefCounted.object;
  obj->refCount = initialCount;
  // Without an owner the last release runs the destructor but frees nothing, which suits instances
  // embedded in other memory.
  obj->owner = nullptr;
  return KX_OOC_OK;
}

int tts_kx_PNEW_RefCounted_Con(OOCAllocator *alloc, TAMR_S32 initialCount, RefCounted **obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_RefCounted_Con");
  *obj = nullptr;
  int code = KX_OOC_OK;
  auto *o = tts_kx_OOC_AllocInstance<RefCounted>(alloc, &code);
  if (o == nullptr) return code;
  tts_kx_RefCounted_Con(o, initialCount);
  // Has to follow the constructor, which clears the owner.
  o->owner = alloc;
  *obj = o;
  return KX_OOC_OK;
}

int tts_kx_RefCounted_Des(void *obj) { return tts_kx_Object_Des(obj); }

int tts_kx_RefCounted_IncRefCount(void *obj) {
  auto *r = static_cast<RefCounted *>(obj);
  // The count is read and written in separate plain steps, so users on several threads must
  // serialise their calls.
  TAMR_S32 old = r->refCount;
  r->refCount = old + 1;
  return old;
}

int tts_kx_RefCounted_DecRefCount(void *obj) {
  auto *r = static_cast<RefCounted *>(obj);
  if (r == nullptr) return tts_kx_err_GenerateErrorArg("DecRefCount of null");
  // A count that is already spent means a release too many: destroying
  // again would free twice, so it is refused.
  if (r->refCount <= 0) return tts_kx_err_GenerateErrorState("Reference count already 0");
  TAMR_S32 old = r->refCount;
  r->refCount = old - 1;
  // With count 3, 2 is stored and the call ends here; only a count of 1 goes on to destruction.
  if (old != 1) return KX_OOC_OK;
  // Back to 1 so that a destructor that refuses leaves a live object.
  r->refCount = 1;
  // The object's memory may be gone after this call, so nothing reads it again.
  if (r->owner != nullptr) return tts_kx_OOC_PlacementDeleteObject(r->owner, obj);
  const OOCClass *cls = r->object.cls;
  return (cls && cls->Des) ? cls->Des(obj) : KX_OOC_OK;
}

int tts_kx_RefCounted_GetRefCount(void *obj) { return static_cast<RefCounted *>(obj)->refCount; }

// ---------------------------------------------------------------------------
// NullLogger

const NullLoggerClass tts_kx___NullLogger = {
    {
        {sizeof(NullLogger), tts_kx_GetRefCountedClass, tts_kx_RefCounted_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    {
        tts_kx_NullLogger_LogBinaryData,
        tts_kx_NullLogger_LogTextArg0,
        tts_kx_NullLogger_LogTextArg1,
        tts_kx_NullLogger_LogTextArg2,
        tts_kx_NullLogger_LogTextArg3,
        tts_kx_NullLogger_LogTextArg4,
        tts_kx_NullLogger_LogTextArgVar,
        tts_kx_NullLogger_IsEnabled,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_IncRefCount,
        offsetof(NullLogger, loggerInterface),
    },
};

// The address of the innermost embedded record equals that of the whole class record, which is
// what IsKindOf compares.
const OOCClass *tts_kx_GetNullLoggerClass(void) { return &tts_kx___NullLogger.refCounted.object; }

int tts_kx_NullLogger_Con(NullLogger *obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("NullLogger_Con");
  // The object starts with one reference, which belongs to whoever constructed it.
  tts_kx_RefCounted_Con(&obj->refCounted, 1);
  obj->refCounted.object.cls = tts_kx_GetNullLoggerClass();
  // This field is what interface references point at; its position must match the offset stored in
  // the block, or KX_OOC_SELF would compute a wrong instance.
  obj->loggerInterface = &tts_kx___NullLogger.logger;
  return KX_OOC_OK;
}

int tts_kx_PNEW_NullLogger_Con(OOCAllocator *alloc, NullLogger **logger) {
  if (logger == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_NullLogger_Con");
  *logger = nullptr;
  int code = KX_OOC_OK;
  auto *o = tts_kx_OOC_AllocInstance<NullLogger>(alloc, &code);
  if (o == nullptr) return code;
  tts_kx_NullLogger_Con(o);
  o->refCounted.owner = alloc;
  *logger = o;
  return KX_OOC_OK;
}

// Returns the address of the interface field, not the block pointer in it, because the instance is
// found by subtracting the offset from that address.
KxLoggerRef tts_kx_NullLogger_AsLogger(NullLogger *obj) { return obj ? &obj->loggerInterface : nullptr; }

// The logging operations accept everything and report success, so callers need no special case for
// an object without a real logger.
int tts_kx_NullLogger_LogBinaryData(void *, int, const char *, const void *, size_t) { return KX_OOC_OK; }
int tts_kx_NullLogger_LogTextArg0(void *, int, const char *) { return KX_OOC_OK; }
int tts_kx_NullLogger_LogTextArg1(void *, int, const char *, const void *) { return KX_OOC_OK; }
int tts_kx_NullLogger_LogTextArg2(void *, int, const char *, const void *, const void *) { return KX_OOC_OK; }
int tts_kx_NullLogger_LogTextArg3(void *, int, const char *, const void *, const void *, const void *) {
  return KX_OOC_OK;
}
int tts_kx_NullLogger_LogTextArg4(void *, int, const char *, const void *, const void *, const void *,
                                  const void *) {
  return KX_OOC_OK;
}
int tts_kx_NullLogger_LogTextArgVar(void *, int, const char *, va_list) { return KX_OOC_OK; }
// Answers 0 for every level, so a caller that asks first can skip preparing its text.
int tts_kx_NullLogger_IsEnabled(void *, int) { return 0; }

// ---------------------------------------------------------------------------
// PelixObject

const PelixObjectClass tts_kx___PelixObject = {
    {
        {sizeof(PelixObject), tts_kx_GetRefCountedClass, tts_kx_PelixObject_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    {
        tts_kx_PelixObject_QueryInterface,
        tts_kx_PelixObject_SetUserData,
        tts_kx_PelixObject_GetUserData,
        tts_kx_PelixObject_IsClosable,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_IncRefCount,
        tts_kx_PelixObject_SetLogger,
        tts_kx_PelixObject_GetLogger,
        offsetof(PelixObject, objectInterface),
    },
};

const OOCClass *tts_kx_GetPelixObjectClass(void) { return &tts_kx___PelixObject.refCounted.object; }

int tts_kx_PelixObject_Con(PelixObject *obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("PelixObject_Con");
  tts_kx_RefCounted_Con(&obj->refCounted, 1);
  obj->refCounted.object.cls = tts_kx_GetPelixObjectClass();
  obj->objectInterface = &tts_kx___PelixObject.object;
  obj->userData = nullptr;
  obj->logger = nullptr;
  // Separate from the owner: this one is merely kept for the object's use, while the owner frees
  // the instance.
  obj->allocator = nullptr;
  return KX_OOC_OK;
}

int tts_kx_PelixObject_Con2(PelixObject *obj, OOCAllocator *alloc) {
  int code = tts_kx_PelixObject_Con(obj);
  if (code != KX_OOC_OK) return code;
  obj->allocator = alloc;
  NullLogger *logger = nullptr;
  // If this fails the object is constructed but has no logger, so it holds nothing that needs
  // releasing.
  code = tts_kx_PNEW_NullLogger_Con(alloc, &logger);
  if (code != KX_OOC_OK) return code;
  // The new logger's single reference passes to this object.
  obj->logger = tts_kx_NullLogger_AsLogger(logger);
  return KX_OOC_OK;
}

int tts_kx_PNEW_PelixObject_Con(OOCAllocator *alloc, PelixObject **obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_PelixObject_Con");
  *obj = nullptr;
  int code = KX_OOC_OK;
  auto *o = tts_kx_OOC_AllocInstance<PelixObject>(alloc, &code);
  if (o == nullptr) return code;
  tts_kx_PelixObject_Con(o);
  o->refCounted.owner = alloc;
  *obj = o;
  return KX_OOC_OK;
}

int tts_kx_PNEW_PelixObject_Con2(OOCAllocator *alloc, OOCAllocator *logAlloc, PelixObject **obj) {
  if (obj == nullptr) return tts_kx_err_GenerateErrorArg("PNEW_PelixObject_Con2");
  *obj = nullptr;
  int code = KX_OOC_OK;
  auto *o = tts_kx_OOC_AllocInstance<PelixObject>(alloc, &code);
  if (o == nullptr) return code;
  // The logger's memory comes from logAlloc and the object's from alloc, so the two may have
  // different lifetimes; logAlloc must last until the logger is destroyed.
  code = tts_kx_PelixObject_Con2(o, logAlloc);
  if (code != KX_OOC_OK) {
    // Freeing the raw memory is enough, because a failed Con2 leaves no logger behind to release.
    tts_kx_OOCAllocator_Free(alloc, o);
    return code;
  }
  o->refCounted.owner = alloc;
  *obj = o;
  return KX_OOC_OK;
}

int tts_kx_PelixObject_Des(void *obj) {
  auto *p = static_cast<PelixObject *>(obj);
  if (p->logger != nullptr) {
    // The block's operations take the instance, so the reference is converted first. If the logger
    // refuses, the code goes up and this object stays alive as well.
    int code = (*p->logger)->DecRefCount(KX_OOC_SELF(p->logger));
    if (code != KX_OOC_OK) return code;
    // Cleared so that a repeated destructor call does not release the same logger twice.
    p->logger = nullptr;
  }
  return tts_kx_RefCounted_Des(obj);
}

int tts_kx_PelixObject_QueryInterface(void *obj, TAMR_U32 interfaceId, void **reference) {
  // A missing result pointer is accepted and still gives 0, so success alone does not mean an
  // interface was found; the caller has to test the pointer.
  if (reference == nullptr) return KX_OOC_OK;
  auto *p = static_cast<PelixObject *>(obj);
  *reference = (interfaceId == KX_OOC_PELIX_OBJECT_IID && p != nullptr) ? static_cast<void *>(&p->objectInterface)
                                                                        : nullptr;
  return KX_OOC_OK;
}

int tts_kx_PelixObject_SetUserData(void *obj, void *userData) {
  static_cast<PelixObject *>(obj)->userData = userData;
  return KX_OOC_OK;
}

void *tts_kx_PelixObject_GetUserData(void *obj) { return static_cast<PelixObject *>(obj)->userData; }

// Gives 1 when at most one reference is left, so the caller's own reference does not stand in the
// way; with two it gives 0.
int tts_kx_PelixObject_IsClosable(void *obj) { return static_cast<PelixObject *>(obj)->refCounted.refCount < 2; }

int tts_kx_PelixObject_SetLogger(void *obj, KxLoggerRef logger) {
  auto *p = static_cast<PelixObject *>(obj);
  // Releasing the logger we are about to keep could destroy it first.
  if (logger == p->logger) return KX_OOC_OK;
  if (p->logger != nullptr) {
    int code = (*p->logger)->DecRefCount(KX_OOC_SELF(p->logger));
    if (code != KX_OOC_OK) return code;
    // From here on the old logger is no longer ours, so the field must not keep pointing at it.
    p->logger = nullptr;
  }
  // The object takes a reference of its own, so the caller keeps its reference and still has to
  // release it.
  if (logger != nullptr) (*logger)->IncRefCount(KX_OOC_SELF(logger));
  p->logger = logger;
  return KX_OOC_OK;
}

// The reference is added before returning, so the logger survives a later SetLogger on this object
// for as long as the caller holds it.
KxLoggerRef tts_kx_PelixObject_GetLogger(void *obj) {
  auto *p = static_cast<PelixObject *>(obj);
  if (p->logger == nullptr) return nullptr;
  (*p->logger)->IncRefCount(KX_OOC_SELF(p->logger));
  return p->logger;
}
