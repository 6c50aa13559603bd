// Object registry: named shared objects of one engine class or instance.
// Modules publish an interface with its object under a fixed name; shared
// objects that are costly to build are created on first request and
// destroyed when the last user releases them.
#ifndef KX_PLATFORM_OBJC_H
#define KX_PLATFORM_OBJC_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/rsrc.h"

struct KxObjc;  // the registry (RsrcRecord::pObjc)

constexpr uint8_t KX_OBJC_KIND_INTERFACE = 1;

// The record a module registers: an interface table with its object.
struct KxObjcObject {
  uint8_t u8Kind;          // KX_OBJC_KIND_INTERFACE
  const void *pInterface;  // interface table
  KX_HSAFE hObject;
  TAMR_U32 u32Reserved;  // 0 in every registration
};

struct KxObjcEntry;

// Fills entry->object for `name`; runs under the registry's lock and must
// not call the same registry.
typedef TAMR_ERROR (*KxObjcCreateFn)(KX_HRESOURCE hOwner, const char *name, KxObjcEntry *entry, void *userData);
// Destroys what create made; gets a copy of the entry, already removed.
typedef TAMR_ERROR (*KxObjcDestroyFn)(KX_HRESOURCE hOwner, KxObjcEntry *entry);

struct KxObjcEntry {
  KxObjcObject object;
  KxObjcCreateFn pfCreate;    // null for registered entries
  KxObjcDestroyFn pfDestroy;  // null for registered entries
  TAMR_U16 u16RefCount;
};

constexpr TAMR_U32 KX_OBJC_GROUP = 1;
constexpr TAMR_ERROR KX_OBJC_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_OBJC, KX_OBJC_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_OBJC_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_OBJC, KX_OBJC_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_OBJC_ERR_OUT_OF_RANGE = tts_kx_err_Make(KX_MOD_OBJC, KX_OBJC_GROUP, KX_ERR_OUT_OF_RANGE);
constexpr TAMR_ERROR KX_OBJC_ERR_IN_USE = tts_kx_err_Make(KX_MOD_OBJC, KX_OBJC_GROUP, KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_OBJC_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_OBJC, KX_OBJC_GROUP, KX_ERR_NOT_FOUND);

// Opens a lock on the record's lock class; the caller stores the result
// (normally into RsrcRecord::pObjc).
TAMR_ERROR tts_kx_objc_ObjOpen(void *reserved, KX_HRESOURCE hResource, KxObjc **registry);
// Refused with KX_OBJC_ERR_IN_USE (registry still usable) while an entry
// is held. Entries go without their destroy functions. Null is harmless.
TAMR_ERROR tts_kx_objc_ObjClose(KxObjc *registry);

// A new name gets an entry with count 0; an existing one has its object
// record replaced (count and functions kept).
TAMR_ERROR tts_kx_objc_RegisterObject(KxObjc *registry, const char *name, const KxObjcObject *object);
// Finds the entry and takes a reference. The entry stays in the registry;
// the pointer is valid while the entry exists (until the reference taken
// here is released, for create-made entries).
TAMR_ERROR tts_kx_objc_GetObject(KxObjc *registry, const char *name, KxObjcEntry **entry);
// The interface table and object handle of an entry, with a reference
// taken. An entry without an interface is released again and answered with
// `noInterface` (the caller's own code). `object` may be null.
TAMR_ERROR tts_kx_objc_GetInterface(KxObjc *registry, const char *name, TAMR_ERROR noInterface, const void **table,
                                    KX_HSAFE *object);
// Drops a reference; the last one of a create-made entry removes it and
// calls its destroy function. An entry held by nobody gives KX_OBJC_ERR_IN_USE.
TAMR_ERROR tts_kx_objc_ReleaseObject(KxObjc *registry, const char *name);
// Refused with KX_OBJC_ERR_IN_USE while held; a missing name gives the
// map's not-found code.
TAMR_ERROR tts_kx_objc_UnregisterObject(KxObjc *registry, const char *name);
TAMR_ERROR tts_kx_objc_UnregisterAllObjects(KxObjc *registry);
// The entry of `name` with a reference taken, made first through `create`
// when it is missing. A create failure inserts nothing; an insert failure
// destroys the new object.
TAMR_ERROR tts_kx_objc_GetAddRefCountedObject(KxObjc *registry, const char *name, KxObjcCreateFn create,
                                              KxObjcDestroyFn destroy, void *userData, KxObjcEntry **entry);

#endif
