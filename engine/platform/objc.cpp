// Object registry: entries by name in an ordered map, reference counts and
// the create/destroy pair of shared objects, all under the registry's lock.
#include "platform/objc.h"

#include "platform/heap.h"
#include "platform/zmitmap.h"

// Hands out named entries to several users and keeps track of which ones are in use. A call enters
// the lock, looks the name up in the map, changes the count and leaves again, so the map, the
// counts and the tally of held entries change together. Entries arrive by two routes: registered
// ones carry no functions and stay in the map at count 0, while those made on request carry a
// destroy function and go with their last reference. Each successful get needs one matching
// release, and closing is refused while the tally is above 0.
struct KxObjc {
  KX_HRESOURCE hOwner;
  RsrcRecord *rsrc;
  KxLock *lock;
  zmitmap *map;  // name -> KxObjcEntry
  // Entries with a nonzero count, so that close can refuse without a walk.
  TAMR_U32 heldEntries;
};

namespace {

constexpr TAMR_U16 OBJC_MAX_REFS = 0xffff;

// Keeps only the cause of a failing map code and puts this module's number on it, so callers can
// compare with the KX_OBJC_ERR constants. Codes that do not count as failures pass unchanged.
TAMR_ERROR objc_loc_MapError(TAMR_ERROR e) {
  return tts_kx_err_Failed(e) ? tts_kx_err_Make(KX_MOD_OBJC, KX_OBJC_GROUP, tts_kx_err_Cause(e)) : e;
}

// The map copies entries whole.
TAMR_ERROR objc_loc_CopyEntry(const void *value, KxHeap *heap, void **stored) {
  KxObjcEntry *e = tts_kx_heap_New<KxObjcEntry>(heap);
  if (e == nullptr) return KX_OBJC_ERR_NO_MEMORY;
  *e = *static_cast<const KxObjcEntry *>(value);
  *stored = e;
  return 0;
}

void objc_loc_FreeEntry(void *stored, KxHeap *heap) { tts_kx_heap_Free(heap, stored); }

constexpr IElem objc_IEntry = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                               tts_kx_zmitmap_ElemCompareKeysString, objc_loc_CopyEntry, objc_loc_FreeEntry};

KxObjcEntry *objc_loc_Find(KxObjc *registry, const char *name) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(registry->map, name, &v) != 0) return nullptr;
  return static_cast<KxObjcEntry *>(v);
}

TAMR_ERROR objc_loc_Enter(KxObjc *registry) { return tts_kx_critsec_Enter(registry->lock); }

// The operation's own result wins; a failure to leave is reported only when the operation itself
// gave 0.
TAMR_ERROR objc_loc_Leave(KxObjc *registry, TAMR_ERROR result) {
  TAMR_ERROR e = tts_kx_critsec_Leave(registry->lock);
  return result == 0 && tts_kx_err_Failed(e) ? e : result;
}

TAMR_ERROR objc_loc_AddRef(KxObjc *registry, KxObjcEntry *entry) {
  // Checked before the increment because a 16-bit count at 65535 would wrap to 0 and make a held
  // entry look free.
  if (entry->u16RefCount == OBJC_MAX_REFS) return KX_OBJC_ERR_OUT_OF_RANGE;
  // Only the step from 0 to 1 raises the tally, so an entry with three references still counts
  // once.
  if (entry->u16RefCount++ == 0) ++registry->heldEntries;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_objc_ObjOpen(void *reserved, KX_HRESOURCE hResource, KxObjc **registry) {
  (void)reserved;
  if (registry == nullptr) return KX_OBJC_ERR_INVALID_ARG;
  *registry = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (e != 0) return e;
  KxObjc *r = tts_kx_heap_New<KxObjc>(rsrc->pHeap);
  if (r == nullptr) return KX_OBJC_ERR_NO_MEMORY;
  r->hOwner = hResource;
  r->rsrc = rsrc;
  e = tts_kx_critsec_ObjOpen(rsrc->pCritSecClass, rsrc->pHeap, &r->lock);
  // Only a lack of memory is translated; other lock failures reach the caller with the lock's own
  // code.
  if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) e = KX_OBJC_ERR_NO_MEMORY;
  if (e == 0 && tts_kx_zmitmap_ObjOpen(rsrc->pHeap, 0, &r->map, objc_IEntry) != 0) e = KX_OBJC_ERR_NO_MEMORY;
  if (e != 0) {
    // The lock exists here when it was the map that failed to open, so it has to be closed before
    // the record holding it is freed.
    if (r->lock != nullptr) tts_kx_critsec_ObjClose(r->lock);
    tts_kx_heap_Free(rsrc->pHeap, r);
    return e;
  }
  *registry = r;
  return 0;
}

TAMR_ERROR tts_kx_objc_ObjClose(KxObjc *registry) {
  if (registry == nullptr) return 0;
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  bool held = registry->heldEntries != 0;
  // The lock has to be left before it can be closed, so the answer is taken while inside and
  // carried out as the result.
  e = objc_loc_Leave(registry, held ? KX_OBJC_ERR_IN_USE : 0);
  if (e != 0) return e;
  // The lock goes first because its close can fail; the map and the record are then still whole.
  e = tts_kx_critsec_ObjClose(registry->lock);
  if (e != 0) return e;
  tts_kx_zmitmap_ObjClose(registry->map);
  tts_kx_heap_Free(registry->rsrc->pHeap, registry);
  return 0;
}

TAMR_ERROR tts_kx_objc_RegisterObject(KxObjc *registry, const char *name, const KxObjcObject *object) {
  if (registry == nullptr || name == nullptr || object == nullptr) return KX_OBJC_ERR_INVALID_ARG;
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  KxObjcEntry *entry = objc_loc_Find(registry, name);
  if (entry != nullptr) {
    entry->object = *object;
  } else {
    // Zeroed functions mark the entry as registered, so its last release leaves it in the map
    // instead of destroying it.
    KxObjcEntry fresh{};
    fresh.object = *object;
    e = objc_loc_MapError(tts_kx_zmitmap_Insert(registry->map, name, &fresh));
  }
  return objc_loc_Leave(registry, e);
}

TAMR_ERROR tts_kx_objc_GetObject(KxObjc *registry, const char *name, KxObjcEntry **entry) {
  if (entry != nullptr) *entry = nullptr;
  if (registry == nullptr || name == nullptr || entry == nullptr) return KX_OBJC_ERR_INVALID_ARG;
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  KxObjcEntry *found = objc_loc_Find(registry, name);
  e = found == nullptr ? KX_OBJC_ERR_NOT_FOUND : objc_loc_AddRef(registry, found);
  if (e == 0) *entry = found;
  return objc_loc_Leave(registry, e);
}

TAMR_ERROR tts_kx_objc_GetInterface(KxObjc *registry, const char *name, TAMR_ERROR noInterface, const void **table,
                                    KX_HSAFE *object) {
  KxObjcEntry *entry = nullptr;
  const TAMR_ERROR e = tts_kx_objc_GetObject(registry, name, &entry);
  if (e != 0) return e;
  if (entry == nullptr || entry->object.pInterface == nullptr) {
    // Gives back the reference GetObject has just taken; otherwise the entry would stay held with
    // no one to release it.
    tts_kx_objc_ReleaseObject(registry, name);
    return noInterface;
  }
  *table = entry->object.pInterface;
  if (object != nullptr) *object = entry->object.hObject;
  return 0;
}

TAMR_ERROR tts_kx_objc_ReleaseObject(KxObjc *registry, const char *name) {
  if (registry == nullptr || name == nullptr) return KX_OBJC_ERR_INVALID_ARG;
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  KxObjcEntry *found = objc_loc_Find(registry, name);
  if (found == nullptr) {
    e = KX_OBJC_ERR_NOT_FOUND;
  } else if (found->u16RefCount == 1 && found->pfDestroy != nullptr) {
    // Removal takes the stored entry away, so the destroy function works on this copy.
    KxObjcEntry copy = *found;
    // Removal comes before the count changes: if it fails, the entry is still there with count 1
    // and the tally still matches.
    e = objc_loc_MapError(tts_kx_zmitmap_Remove(registry->map, name));
    if (e == 0) {
      --registry->heldEntries;
      // Runs with the lock still held. A failure is returned, but the entry is already gone from
      // the map.
      e = copy.pfDestroy(registry->hOwner, &copy);
    }
  } else if (found->u16RefCount == 0) {
    e = KX_OBJC_ERR_IN_USE;
  } else if (--found->u16RefCount == 0) {
    --registry->heldEntries;
  }
  return objc_loc_Leave(registry, e);
}

TAMR_ERROR tts_kx_objc_UnregisterObject(KxObjc *registry, const char *name) {
  if (registry == nullptr || name == nullptr) return KX_OBJC_ERR_INVALID_ARG;
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  KxObjcEntry *found = objc_loc_Find(registry, name);
  if (found == nullptr) {
    e = KX_ZMITMAP_ERR_NOT_FOUND;
  } else if (found->u16RefCount != 0) {
    e = KX_OBJC_ERR_IN_USE;
  } else {
    e = tts_kx_zmitmap_Remove(registry->map, name);
  }
  return objc_loc_Leave(registry, e);
}

TAMR_ERROR tts_kx_objc_UnregisterAllObjects(KxObjc *registry) {
  if (registry == nullptr) return KX_OBJC_ERR_INVALID_ARG;
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  e = objc_loc_MapError(tts_kx_zmitmap_Clear(registry->map));
  if (e == 0) registry->heldEntries = 0;
  return objc_loc_Leave(registry, e);
}

TAMR_ERROR tts_kx_objc_GetAddRefCountedObject(KxObjc *registry, const char *name, KxObjcCreateFn create,
                                              KxObjcDestroyFn destroy, void *userData, KxObjcEntry **entry) {
  if (entry != nullptr) *entry = nullptr;
  if (registry == nullptr || name == nullptr || create == nullptr || destroy == nullptr || entry == nullptr) {
    return KX_OBJC_ERR_INVALID_ARG;
  }
  TAMR_ERROR e = objc_loc_Enter(registry);
  if (e != 0) return e;
  KxObjcEntry *found = objc_loc_Find(registry, name);
  if (found == nullptr) {
    KxObjcEntry fresh{};
    e = create(registry->hOwner, name, &fresh, userData);
    if (e != 0) return objc_loc_Leave(registry, e);
    // Written after create has returned, so whatever it left in these fields is overwritten.
    fresh.pfCreate = create;
    fresh.pfDestroy = destroy;
    fresh.u16RefCount = 0;
    e = tts_kx_zmitmap_Insert(registry->map, name, &fresh);
    if (e != 0) {
      // The map did not take the object, so it is destroyed here while the local record is still
      // its only holder.
      destroy(registry->hOwner, &fresh);
      return objc_loc_Leave(registry, objc_loc_MapError(e));
    }
    // Looked up again because the map holds its own copy; a pointer to the local record would
    // dangle after this block.
    found = objc_loc_Find(registry, name);
  }
  // New and existing entries share this step: a new one goes from 0 to 1 and enters the tally, an
  // existing one gains one more.
  e = objc_loc_AddRef(registry, found);
  if (e == 0) *entry = found;
  return objc_loc_Leave(registry, e);
}
