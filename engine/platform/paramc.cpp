// Parameter store: values in an ordered map by name, listener lists, restore
// points that record the value each parameter had when it was first changed.
#include "platform/paramc.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/vector.h"
#include "platform/zmitmap.h"

// Value record, the map's value. `bytes` holds `length` bytes and a NUL
// after them (capacity >= length + 1), or is null before the first
// non-empty value. The buffer is reused by later sets that fit.
struct KxParamValue {
  // Owned by the record once it is in the map: paramc_loc_CopyValue allocates it,
  // paramc_loc_Assign replaces it and paramc_loc_FreeValue releases it. A temporary record on the
  // stack only borrows its caller's pointer.
  char *bytes;
  // Values set as text count their NUL, so "abc" has length 4 and an empty text has length 1.
  // Length 0 is a separate state: the parameter exists but has no bytes.
  TAMR_U32 length;
  TAMR_U32 capacity;
  vector *listeners;  // KxParamListener; made on the first listener
};

// Value recorded by a restore point; length 0 means the parameter did not exist.
struct KxParamRecorded {
  // A private copy when held by a restore point's map, so later changes to the live value do not
  // reach it.
  char *bytes;
  TAMR_U32 length;
};

struct KxParamRestorePoint {
  KxParamc *store;
  zmitmap *values;  // name -> KxParamRecorded
};

struct KxParamc {
  KxHeap *heap;
  // Held through a whole locked set, its listener calls included.
  KxLock *lock;
  zmitmap *map;           // name -> KxParamValue
  vector *listeners;      // global KxParamListener
  // Owns the points: taking an element out or closing the vector frees the point and its recorded
  // values through paramc_loc_FreePointElem.
  vector *restorePoints;  // KxParamRestorePoint *, in creation order
};

struct KxParamIterator {
  // Needed at close, where the iterator's own memory goes back to the store's heap.
  KxParamc *store;
  zmitmap_iterator *it;
};

namespace {

constexpr TAMR_U16 PARAMC_LIST_STEP = 4;

// Keeps the cause but puts it under this module's code, so callers see map failures as failures of
// the store. Codes that are not failures pass through unchanged.
TAMR_ERROR paramc_loc_MapError(TAMR_ERROR e) {
  return tts_kx_err_Failed(e) ? tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, tts_kx_err_Cause(e)) : e;
}

// Lock and map failures that come from exhausted memory read as the store's
// own no-memory code; others are passed on as they came.
TAMR_ERROR paramc_loc_OwnNoMemory(TAMR_ERROR e) {
  return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? KX_PARAMC_ERR_NO_MEMORY : e;
}

// Allocates one byte more than the value and ends it with a NUL, so the copy can be handed out as
// a C string even if the source bytes had no terminator. The size is widened before the addition
// so that the largest length does not wrap to 0 where size_t is 64 bits. Returns null when memory
// runs out.
char *paramc_loc_CopyBytes(KxHeap *heap, const char *bytes, TAMR_U32 length) {
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)length + 1));
  if (copy == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// ---- element operations of the value map (paramc_IParam) ----

// The map copies the bytes of a value, never its listeners.
TAMR_ERROR paramc_loc_CopyValue(const void *value, KxHeap *heap, void **stored) {
  const KxParamValue *src = static_cast<const KxParamValue *>(value);
  KxParamValue *v = tts_kx_heap_New<KxParamValue>(heap);
  if (v == nullptr) return KX_PARAMC_ERR_NO_MEMORY;
  if (src->length != 0) {
    v->bytes = paramc_loc_CopyBytes(heap, src->bytes, src->length);
    if (v->bytes == nullptr) {
      tts_kx_heap_Free(heap, v);
      return KX_PARAMC_ERR_NO_MEMORY;
    }
    v->length = src->length;
    v->capacity = src->length + 1;
  }
  *stored = v;
  return 0;
}

// The parameter's own listener list goes with its record, so dropping a record also drops its
// registrations. paramc_loc_Remove therefore refuses while there are any.
void paramc_loc_FreeValue(void *stored, KxHeap *heap) {
  KxParamValue *v = static_cast<KxParamValue *>(stored);
  if (v == nullptr) return;
  if (v->listeners != nullptr) tts_kx_vector_ObjClose(v->listeners);
  tts_kx_heap_Free(heap, v->bytes);
  tts_kx_heap_Free(heap, v);
}

constexpr IElem paramc_IParam = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                                 tts_kx_zmitmap_ElemCompareKeysString, paramc_loc_CopyValue, paramc_loc_FreeValue};

// ---- element operations of a restore point's map ----

TAMR_ERROR paramc_loc_CopyRecorded(const void *value, KxHeap *heap, void **stored) {
  const KxParamRecorded *src = static_cast<const KxParamRecorded *>(value);
  KxParamRecorded *r = tts_kx_heap_New<KxParamRecorded>(heap);
  if (r == nullptr) return KX_PARAMC_ERR_NO_MEMORY;
  if (src->length != 0) {
    r->bytes = paramc_loc_CopyBytes(heap, src->bytes, src->length);
    if (r->bytes == nullptr) {
      tts_kx_heap_Free(heap, r);
      return KX_PARAMC_ERR_NO_MEMORY;
    }
    r->length = src->length;
  }
  *stored = r;
  return 0;
}

void paramc_loc_FreeRecorded(void *stored, KxHeap *heap) {
  KxParamRecorded *r = static_cast<KxParamRecorded *>(stored);
  if (r == nullptr) return;
  tts_kx_heap_Free(heap, r->bytes);
  tts_kx_heap_Free(heap, r);
}

constexpr IElem paramc_IRecorded = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                                    tts_kx_zmitmap_ElemCompareKeysString, paramc_loc_CopyRecorded,
                                    paramc_loc_FreeRecorded};

// ---- restore-point list elements (paramc_IRestorePoints): pointers ----

void paramc_loc_FreePointElem(void *elem, KxHeap *heap) {
  KxParamRestorePoint *p = *static_cast<KxParamRestorePoint **>(elem);
  if (p == nullptr) return;
  tts_kx_zmitmap_ObjClose(p->values);
  tts_kx_heap_Free(heap, p);
}

int paramc_loc_CopyPointElem(const void *, KxHeap *, void *) { return 1; }

constexpr VectorElemDesc paramc_IRestorePoints = {sizeof(KxParamRestorePoint *), paramc_loc_CopyPointElem,
                                                  paramc_loc_FreePointElem};
constexpr VectorElemDesc paramc_IListener = {sizeof(KxParamListener), nullptr, nullptr};

// ---- lock guard ----

TAMR_ERROR paramc_loc_Leave(KxParamc *store, TAMR_ERROR result) {
  TAMR_ERROR e = tts_kx_critsec_Leave(store->lock);
  return result == 0 && tts_kx_err_Failed(e) ? e : result;
}

// Returns the live record, not a copy. The pointer lasts only until the record is removed, which
// is why paramc_loc_Notify searches again on each round.
KxParamValue *paramc_loc_Find(KxParamc *store, const char *name) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(store->map, name, &v) != 0) return nullptr;
  return static_cast<KxParamValue *>(v);
}

// The lengths are compared first, so memcmp never reads beyond either value. Two empty values are
// equal without touching the pointers, and the stored one may be null then.
bool paramc_loc_SameBytes(const KxParamValue *v, const char *bytes, TAMR_U32 length) {
  return v->length == length && (length == 0 || tts_kx_cstdlib_memcmp(v->bytes, bytes, length) == 0);
}

// Listener `index` of a list, copied out so that a listener that changes
// the list cannot pull the record away under the call.
bool paramc_loc_ListenerAt(const vector *list, TAMR_U32 index, KxParamListener *out) {
  void *p = nullptr;
  if (list == nullptr || !tts_kx_vector_GetElemAt(list, index, &p)) return false;
  *out = *static_cast<const KxParamListener *>(p);
  return true;
}

// Asks each listener in list order and stops at the first failure or refusal. The size is read
// once, so a list that shrinks during the pass ends in KX_PARAMC_ERR_BAD_ELEMENT.
TAMR_ERROR paramc_loc_ConsultList(const vector *list, const char *name, const char *bytes) {
  TAMR_U32 n = tts_kx_vector_GetSize(list);
  for (TAMR_U32 i = 0; i < n; ++i) {
    KxParamListener l;
    if (!paramc_loc_ListenerAt(list, i, &l)) return KX_PARAMC_ERR_BAD_ELEMENT;
    // Consulting is optional; tts_kx_paramc_ListenerAdd insists only on pfNotify.
    if (l.pfConsult == nullptr) continue;
    // Preset to yes, so a listener that returns without writing the flag agrees to the change.
    int allow = 1;
    TAMR_ERROR e = l.pfConsult(l.pUserData, name, bytes, &allow);
    if (tts_kx_err_Failed(e)) return e;
    if (allow == 0) return KX_PARAMC_ERR_REFUSED;
  }
  return 0;
}

// Records `name` in every open restore point: its current value (or its
// absence) where the point holds nothing for it yet, or, for a permanent
// set, the new value in place of what the point held.
TAMR_ERROR paramc_loc_Record(KxParamc *store, const char *name, const KxParamValue *current, bool permanent,
                             const char *bytes, TAMR_U32 length) {
  TAMR_U32 n = tts_kx_vector_GetSize(store->restorePoints);
  for (TAMR_U32 i = 0; i < n; ++i) {
    void *p = nullptr;
    if (!tts_kx_vector_GetElemAt(store->restorePoints, i, &p)) return KX_PARAMC_ERR_BAD_ELEMENT;
    KxParamRestorePoint *point = *static_cast<KxParamRestorePoint **>(p);
    void *found = nullptr;
    bool held = tts_kx_zmitmap_Find(point->values, name, &found) == 0;
    if (!permanent) {
      // The first recorded value stays, so a restore goes back to the state at the first change,
      // not to the last step before it.
      if (held) continue;
      KxParamRecorded old{nullptr, 0};
      // Borrows the live buffer only for the insert below, where paramc_loc_CopyRecorded makes its
      // own copy. An existing parameter of length 0 is recorded just like a missing one.
      if (current != nullptr) old = KxParamRecorded{current->bytes, current->length};
      TAMR_ERROR e = tts_kx_zmitmap_Insert(point->values, name, &old);
      if (e != 0) return paramc_loc_MapError(e);
      continue;
    }
    if (held) {
      // Replaced in place: the new copy is made before the old one goes.
      KxParamRecorded *r = static_cast<KxParamRecorded *>(found);
      char *copy = nullptr;
      if (length != 0) {
        copy = paramc_loc_CopyBytes(store->heap, bytes, length);
        if (copy == nullptr) return KX_PARAMC_ERR_NO_MEMORY;
      }
      tts_kx_heap_Free(store->heap, r->bytes);
      r->bytes = copy;
      r->length = length;
    } else {
      // The cast only fits the field's type; the bytes are copied by the insert and not written
      // to.
      KxParamRecorded now{const_cast<char *>(bytes), length};
      TAMR_ERROR e = tts_kx_zmitmap_Insert(point->values, name, &now);
      if (e != 0) return paramc_loc_MapError(e);
    }
  }
  return 0;
}

// Takes the new bytes into an existing record. The source may lie inside
// the record's own buffer (a value read back and set again).
TAMR_ERROR paramc_loc_Assign(KxParamc *store, KxParamValue *v, const char *bytes, TAMR_U32 length) {
  // Emptying keeps the buffer and its capacity for a later set. The buffer may still be null here
  // if the record never had bytes.
  if (length == 0) {
    v->length = 0;
    if (v->bytes != nullptr) v->bytes[0] = '\0';
    return 0;
  }
  // The extra byte is for the NUL, and the sum is made in 64 bits so that it cannot wrap. With
  // "abc" stored, length is 4 and capacity 5: "wxyz" needs 6 and gets a new buffer, while "ab"
  // needs 4 and reuses the old one.
  if ((unsigned long long)length + 1 > v->capacity) {
    // Copied before the old buffer is freed, because the source may lie inside it. If the
    // allocation fails, the old value is still whole.
    char *grown = paramc_loc_CopyBytes(store->heap, bytes, length);
    if (grown == nullptr) return KX_PARAMC_ERR_NO_MEMORY;
    tts_kx_heap_Free(store->heap, v->bytes);
    v->bytes = grown;
    v->capacity = length + 1;
  } else {
    // memmove rather than memcpy, since source and target may overlap when a value is set from
    // part of itself.
    tts_kx_cstdlib_memmove(v->bytes, bytes, length);
    v->bytes[length] = '\0';
  }
  v->length = length;
  return 0;
}

// Notifies the parameter's listeners, then the global ones. The record is
// looked up again before every call, and each listener gets the value as
// it is stored at that moment, so no call works on a pointer that an
// earlier listener's ripple has made stale.
TAMR_ERROR paramc_loc_Notify(KxParamc *store, const char *name) {
  for (TAMR_U32 i = 0;; ++i) {
    KxParamValue *v = paramc_loc_Find(store, name);
    // The size is read again on each round, so a listener added during the pass is reached too. If
    // a listener removes the parameter, this loop ends and the global listeners are told an empty
    // string.
    if (v == nullptr || i >= tts_kx_vector_GetSize(v->listeners)) break;
    KxParamListener l;
    if (!paramc_loc_ListenerAt(v->listeners, i, &l)) return KX_PARAMC_ERR_BAD_ELEMENT;
    TAMR_ERROR e = l.pfNotify(l.pUserData, name, v->length != 0 ? v->bytes : "");
    // A failing listener ends the pass, and later ones are not called. The new value is already
    // stored and stays.
    if (tts_kx_err_Failed(e)) return e;
  }
  for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(store->listeners); ++i) {
    KxParamListener l;
    if (!paramc_loc_ListenerAt(store->listeners, i, &l)) return KX_PARAMC_ERR_BAD_ELEMENT;
    KxParamValue *v = paramc_loc_Find(store, name);
    const char *now = v != nullptr && v->length != 0 ? v->bytes : "";
    TAMR_ERROR e = l.pfNotify(l.pUserData, name, now);
    if (tts_kx_err_Failed(e)) return e;
  }
  return 0;
}

// The common core of every set; the caller holds the lock when one is due.
TAMR_ERROR paramc_loc_Set(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length, bool permanent,
                          bool consult) {
  KxParamValue *v = paramc_loc_Find(store, name);
  // Setting the same bytes again ends here, with no consulting, recording or notifying. This also
  // ends a chain of ripples once the values settle.
  if (v != nullptr && paramc_loc_SameBytes(v, bytes, length)) return 0;
  if (consult) {
    TAMR_ERROR e = 0;
    if (v != nullptr) e = paramc_loc_ConsultList(v->listeners, name, bytes);
    // The global listeners are asked only if the parameter's own listeners raised no objection.
    if (e == 0) e = paramc_loc_ConsultList(store->listeners, name, bytes);
    if (e != 0) return e;
  }
  TAMR_ERROR e = paramc_loc_Record(store, name, v, permanent, bytes, length);
  if (e != 0) return e;
  bool created = v == nullptr;
  if (created) {
    // A borrowed view for the insert. paramc_loc_CopyValue takes only bytes and length from it and
    // works out the capacity itself, so the 0 and the null here are not carried over.
    KxParamValue fresh{const_cast<char *>(bytes), length, 0, nullptr};
    e = tts_kx_zmitmap_Insert(store->map, name, &fresh);
    if (e != 0) return paramc_loc_MapError(e);
  } else {
    e = paramc_loc_Assign(store, v, bytes, length);
    if (e != 0) return e;
  }
  e = paramc_loc_Notify(store, name);
  // A listener's failure is put under the store's module when the set created the parameter, but
  // passed on as it came when the parameter already existed.
  if (tts_kx_err_Failed(e) && created) e = paramc_loc_MapError(e);
  return e;
}

// Null bytes are refused even for length 0; to empty a value, pass a non-null pointer with length
// 0. Arguments are checked before the lock is taken, so these returns need no release.
TAMR_ERROR paramc_loc_LockedSet(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length,
                                bool permanent) {
  if (store == nullptr || name == nullptr || bytes == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  return paramc_loc_Leave(store, paramc_loc_Set(store, name, bytes, length, permanent, true));
}

TAMR_ERROR paramc_loc_SetText(KxParamc *store, const char *name, const char *text, bool permanent) {
  // Null text counts as "", stored as a single NUL with length 1, so the parameter exists
  // afterwards and is not removed.
  if (text == nullptr) text = "";
  unsigned long long n = (unsigned long long)tts_kx_cstdlib_strlen(text) + 1;
  // The length including the NUL must fit in TAMR_U32; a longer text would be cut silently by the
  // cast below.
  if (n > 0xffffffffull) return KX_PARAMC_ERR_INVALID_ARG;
  return paramc_loc_LockedSet(store, name, text, (TAMR_U32)n, permanent);
}

// Decimal text of a signed value, the smallest one included.
void paramc_loc_FormatInt(TAMR_S32 value, char *buf) {
  if (value < 0) {
    buf[0] = '-';
    tts_kx_WZ_utoa(0u - (TAMR_U32)value, buf + 1, 10);
  } else {
    tts_kx_WZ_utoa((TAMR_U32)value, buf, 10);
  }
}

// Neither consults nor notifies listeners. A parameter with listeners of its own cannot be
// removed; global listeners do not prevent it.
TAMR_ERROR paramc_loc_Remove(KxParamc *store, const char *name) {
  KxParamValue *v = paramc_loc_Find(store, name);
  if (v == nullptr) return KX_PARAMC_ERR_NOT_FOUND;
  if (tts_kx_vector_GetSize(v->listeners) != 0) return KX_PARAMC_ERR_HAS_LISTENERS;
  // Must come before the map removal, which frees the bytes being recorded.
  TAMR_ERROR e = paramc_loc_Record(store, name, v, false, nullptr, 0);
  if (e != 0) return e;
  return paramc_loc_MapError(tts_kx_zmitmap_Remove(store->map, name));
}

TAMR_ERROR paramc_loc_LockedRemove(KxParamc *store, const char *name) {
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  return paramc_loc_Leave(store, paramc_loc_Remove(store, name));
}

// Reads the decimal text of a value (at most 31 bytes of it, never past its
// end) under the lock.
TAMR_ERROR paramc_loc_GetNumber(KxParamc *store, const char *name, bool isSigned, TAMR_U32 *bits) {
  *bits = 0;
  if (store == nullptr || name == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  KxParamValue *v = paramc_loc_Find(store, name);
  TAMR_ERROR result = v == nullptr ? KX_PARAMC_ERR_NOT_FOUND : 0;
  // A number set as text has at least a digit and a NUL. "42" has length 3: three bytes are
  // copied, text[3] is set to NUL and 42 is parsed. Length 1 is the empty text and skips the
  // parsing.
  if (v != nullptr && v->length >= 2) {
    char text[32];
    // One byte of the buffer is kept for the NUL added below, as values set as raw bytes need not
    // contain one.
    TAMR_U32 n = v->length < sizeof text - 1 ? v->length : (TAMR_U32)(sizeof text - 1);
    tts_kx_cstdlib_memcpy(text, v->bytes, n);
    text[n] = '\0';
    *bits = isSigned ? (TAMR_U32)(TAMR_S32)tts_kx_cstdlib_strtol(text, nullptr, 10)
                     : (TAMR_U32)tts_kx_cstdlib_strtoul(text, nullptr, 10);
  }
  return paramc_loc_Leave(store, result);
}

// Compares addresses only and does not read through `point`, so a pointer that is not in this
// store's list gives KX_PARAMC_ERR_INVALID_ARG without being dereferenced.
TAMR_ERROR paramc_loc_FindPoint(KxParamc *store, const KxParamRestorePoint *point, TAMR_U32 *index) {
  TAMR_U32 n = tts_kx_vector_GetSize(store->restorePoints);
  for (TAMR_U32 i = 0; i < n; ++i) {
    void *p = nullptr;
    if (!tts_kx_vector_GetElemAt(store->restorePoints, i, &p)) return KX_PARAMC_ERR_BAD_ELEMENT;
    if (*static_cast<KxParamRestorePoint **>(p) == point) {
      *index = i;
      return 0;
    }
  }
  return KX_PARAMC_ERR_INVALID_ARG;
}

// Picks the list a listener is added to: the global one for a null or empty name, otherwise the
// parameter's own, made on first use. The parameter must already exist. The caller must hold the
// lock.
vector *paramc_loc_ListOf(KxParamc *store, const char *name, TAMR_ERROR *e) {
  *e = 0;
  if (name == nullptr || name[0] == '\0') return store->listeners;
  KxParamValue *v = paramc_loc_Find(store, name);
  if (v == nullptr) {
    *e = KX_PARAMC_ERR_NOT_FOUND;
    return nullptr;
  }
  if (v->listeners == nullptr && !tts_kx_vector_ObjOpen(store->heap, PARAMC_LIST_STEP, &v->listeners,
                                                        paramc_IListener)) {
    *e = KX_PARAMC_ERR_NO_MEMORY;
    return nullptr;
  }
  return v->listeners;
}

}  // namespace

// ---------------------------------------------------------------------------

TAMR_ERROR tts_kx_paramc_ObjOpen(void *reserved, KX_HRESOURCE hResource, KxParamc **store) {
  (void)reserved;
  if (store == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  *store = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (e != 0) return e;
  KxParamc *s = tts_kx_heap_New<KxParamc>(rsrc->pHeap);
  if (s == nullptr) return KX_PARAMC_ERR_NO_MEMORY;
  s->heap = rsrc->pHeap;
  // Each step runs only if the ones before it worked. The first error is kept and leads to the
  // shared cleanup.
  e = tts_kx_critsec_ObjOpen(rsrc->pCritSecClass, s->heap, &s->lock);
  if (e == 0) e = tts_kx_zmitmap_ObjOpen(s->heap, 0, &s->map, paramc_IParam);
  if (e == 0 && !tts_kx_vector_ObjOpen(s->heap, PARAMC_LIST_STEP, &s->listeners, paramc_IListener)) {
    e = KX_PARAMC_ERR_NO_MEMORY;
  }
  if (e == 0 && !tts_kx_vector_ObjOpen(s->heap, PARAMC_LIST_STEP, &s->restorePoints, paramc_IRestorePoints)) {
    e = KX_PARAMC_ERR_NO_MEMORY;
  }
  if (e != 0) {
    // Tests for null tell which parts were opened, which relies on tts_kx_heap_New returning
    // zeroed fields. The restore-point vector is not listed because it is opened last.
    if (s->listeners != nullptr) tts_kx_vector_ObjClose(s->listeners);
    if (s->map != nullptr) tts_kx_zmitmap_ObjClose(s->map);
    if (s->lock != nullptr) tts_kx_critsec_ObjClose(s->lock);
    tts_kx_heap_Free(s->heap, s);
    return paramc_loc_OwnNoMemory(e);
  }
  *store = s;
  return 0;
}

TAMR_ERROR tts_kx_paramc_ObjClose(KxParamc *store) {
  if (store == nullptr) return 0;
  // The lock goes first: if it cannot be closed, the store is left whole and still belongs to the
  // caller.
  TAMR_ERROR e = tts_kx_critsec_ObjClose(store->lock);
  if (e != 0) return e;
  tts_kx_vector_ObjClose(store->restorePoints);
  tts_kx_vector_ObjClose(store->listeners);
  tts_kx_zmitmap_ObjClose(store->map);
  tts_kx_heap_Free(store->heap, store);
  return 0;
}

TAMR_ERROR tts_kx_paramc_ParamSet(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length) {
  return paramc_loc_LockedSet(store, name, bytes, length, false);
}

TAMR_ERROR tts_kx_paramc_ParamSetPermanent(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length) {
  return paramc_loc_LockedSet(store, name, bytes, length, true);
}

TAMR_ERROR tts_kx_paramc_ParamSetStr(KxParamc *store, const char *name, const char *text) {
  return paramc_loc_SetText(store, name, text, false);
}

TAMR_ERROR tts_kx_paramc_ParamSetStrPermanent(KxParamc *store, const char *name, const char *text) {
  return paramc_loc_SetText(store, name, text, true);
}

TAMR_ERROR tts_kx_paramc_ParamSetInt(KxParamc *store, const char *name, TAMR_S32 value) {
  char buf[16];
  paramc_loc_FormatInt(value, buf);
  return paramc_loc_SetText(store, name, buf, false);
}

TAMR_ERROR tts_kx_paramc_ParamSetIntPermanent(KxParamc *store, const char *name, TAMR_S32 value) {
  char buf[16];
  paramc_loc_FormatInt(value, buf);
  return paramc_loc_SetText(store, name, buf, true);
}

TAMR_ERROR tts_kx_paramc_ParamSetUInt(KxParamc *store, const char *name, TAMR_U32 value) {
  char buf[16];
  tts_kx_WZ_utoa(value, buf, 10);
  return paramc_loc_SetText(store, name, buf, false);
}

TAMR_ERROR tts_kx_paramc_ParamSetUIntPermanent(KxParamc *store, const char *name, TAMR_U32 value) {
  char buf[16];
  tts_kx_WZ_utoa(value, buf, 10);
  return paramc_loc_SetText(store, name, buf, true);
}

// A set made from inside a listener. It takes no lock, because listeners already run under the
// lock of the set that called them, and it asks no consent. Restore points and notification work
// as in a normal set.
TAMR_ERROR tts_kx_paramc_ParamRipple(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length) {
  if (store == nullptr || name == nullptr || bytes == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  return paramc_loc_Set(store, name, bytes, length, false, false);
}

// Hands out a pointer into the stored record, not a copy, so a later set or remove may overwrite
// or free what it points to. An existing but empty value gives success with a null pointer; a
// missing one gives KX_PARAMC_ERR_NOT_FOUND.
TAMR_ERROR tts_kx_paramc_ParamGet(KxParamc *store, const char *name, const char **bytes, TAMR_U32 *length) {
  if (bytes != nullptr) *bytes = nullptr;
  if (length != nullptr) *length = 0;
  if (store == nullptr || name == nullptr || bytes == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  KxParamValue *v = paramc_loc_Find(store, name);
  TAMR_ERROR result = KX_PARAMC_ERR_NOT_FOUND;
  if (v != nullptr) {
    result = 0;
    *bytes = v->length != 0 ? v->bytes : nullptr;
    if (length != nullptr) *length = v->length;
  }
  return paramc_loc_Leave(store, result);
}

TAMR_ERROR tts_kx_paramc_ParamGetStr(KxParamc *store, const char *name, const char **text) {
  return tts_kx_paramc_ParamGet(store, name, text, nullptr);
}

TAMR_ERROR tts_kx_paramc_ParamGetInt(KxParamc *store, const char *name, TAMR_S32 *number) {
  if (number == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_U32 bits = 0;
  TAMR_ERROR e = paramc_loc_GetNumber(store, name, true, &bits);
  *number = (TAMR_S32)bits;
  return e;
}

TAMR_ERROR tts_kx_paramc_ParamGetUInt(KxParamc *store, const char *name, TAMR_U32 *number) {
  if (number == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  return paramc_loc_GetNumber(store, name, false, number);
}

// Nothing to give back, since tts_kx_paramc_ParamGet hands out the stored buffer itself. Only the
// store pointer is checked.
TAMR_ERROR tts_kx_paramc_ParamRelease(KxParamc *store, const char *value) {
  (void)value;
  return store == nullptr ? KX_PARAMC_ERR_INVALID_ARG : 0;
}

TAMR_ERROR tts_kx_paramc_ParamTraceSetStr(KxParamc *store, const char *name, const char *phase,
                                          const char *component) {
  (void)store;
  (void)name;
  (void)phase;
  (void)component;
  return 0;
}

TAMR_ERROR tts_kx_paramc_ParamRemove(KxParamc *store, const char *name) {
  if (store == nullptr || name == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  return paramc_loc_LockedRemove(store, name);
}

// Unlike a single remove, this does not stop at parameters with listeners: their own lists go with
// the records. Global listeners stay registered and are not notified.
TAMR_ERROR tts_kx_paramc_ParamRemoveAll(KxParamc *store) {
  if (store == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  // With open restore points, the current values are recorded before the map is cleared. Without
  // any, the walk is skipped.
  if (tts_kx_vector_GetSize(store->restorePoints) != 0) {
    zmitmap_iterator *it = nullptr;
    e = paramc_loc_MapError(tts_kx_zmitmap_IteratorOpen(store->map, nullptr, 0, &it));
    while (e == 0) {
      void *key = nullptr, *value = nullptr;
      if (tts_kx_zmitmap_IteratorNext(it, &key, &value) != 0) break;
      e = paramc_loc_Record(store, static_cast<const char *>(key), static_cast<KxParamValue *>(value), false,
                            nullptr, 0);
    }
    if (it != nullptr) tts_kx_zmitmap_IteratorClose(it);
    // If a value could not be recorded, the map is not cleared, so no parameter is lost without a
    // way back.
    if (e != 0) return paramc_loc_Leave(store, e);
  }
  return paramc_loc_Leave(store, paramc_loc_MapError(tts_kx_zmitmap_Clear(store->map)));
}

TAMR_ERROR tts_kx_paramc_ListenerAdd(KxParamc *store, const char *name, const KxParamListener *listener) {
  if (store == nullptr || listener == nullptr || listener->pfNotify == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  vector *list = paramc_loc_ListOf(store, name, &e);
  // A null list means paramc_loc_ListOf has already put the reason in e. Equal listeners are not
  // filtered out, so one added twice is called twice.
  if (list != nullptr && !tts_kx_vector_Add(list, listener)) e = KX_PARAMC_ERR_NO_MEMORY;
  return paramc_loc_Leave(store, e);
}

TAMR_ERROR tts_kx_paramc_ListenerRemove(KxParamc *store, const char *name, const KxParamListener *listener) {
  if (store == nullptr || listener == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  vector *list = store->listeners;
  if (name != nullptr && name[0] != '\0') {
    KxParamValue *v = paramc_loc_Find(store, name);
    // Looked up directly instead of through paramc_loc_ListOf, which would create a list just to
    // search it.
    list = v != nullptr ? v->listeners : nullptr;
  }
  e = KX_PARAMC_ERR_NOT_FOUND;
  TAMR_U32 n = tts_kx_vector_GetSize(list);
  for (TAMR_U32 i = 0; i < n; ++i) {
    KxParamListener l;
    if (!paramc_loc_ListenerAt(list, i, &l)) {
      e = KX_PARAMC_ERR_BAD_ELEMENT;
      break;
    }
    // A listener is identified by its user data and both functions together. Only the first match
    // is taken out, so one added twice needs two removals.
    if (l.pUserData == listener->pUserData && l.pfConsult == listener->pfConsult &&
        l.pfNotify == listener->pfNotify) {
      e = tts_kx_vector_Remove(list, i) ? 0 : KX_PARAMC_ERR_BAD_ELEMENT;
      break;
    }
  }
  return paramc_loc_Leave(store, e);
}

// A new point starts empty and fills up as parameters change, so opening one costs the same
// however many parameters there are. Several points can be open at once, each with its own
// records.
TAMR_ERROR tts_kx_paramc_ParamSetRestorePoint(KxParamc *store, KxParamRestorePoint **point) {
  if (point != nullptr) *point = nullptr;
  if (store == nullptr || point == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  KxParamRestorePoint *p = tts_kx_heap_New<KxParamRestorePoint>(store->heap);
  if (p == nullptr) return paramc_loc_Leave(store, KX_PARAMC_ERR_NO_MEMORY);
  p->store = store;
  e = tts_kx_zmitmap_ObjOpen(store->heap, 0, &p->values, paramc_IRecorded);
  if (e == 0 && !tts_kx_vector_Add(store->restorePoints, &p)) e = KX_PARAMC_ERR_NO_MEMORY;
  if (e != 0) {
    // The point did not get into the list, so its parts are released by hand here rather than by
    // the vector.
    if (p->values != nullptr) tts_kx_zmitmap_ObjClose(p->values);
    tts_kx_heap_Free(store->heap, p);
    return paramc_loc_Leave(store, paramc_loc_OwnNoMemory(paramc_loc_MapError(e)));
  }
  *point = p;
  return paramc_loc_Leave(store, 0);
}

// Puts the recorded values back in the map's order, not in the order of the changes. The point
// stays open with its records, so it can be restored again until it is closed.
TAMR_ERROR tts_kx_paramc_ParamRestore(KxParamc *store, KxParamRestorePoint *point) {
  if (store == nullptr || point == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_U32 index = 0;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  // The lock is given up after the check; the sets and removes below each enter it again.
  e = paramc_loc_Leave(store, paramc_loc_FindPoint(store, point, &index));
  if (e != 0) return e;
  // Each set or remove takes the lock itself, so that listeners run as they
  // do for any other change.
  zmitmap_iterator *it = nullptr;
  e = tts_kx_zmitmap_IteratorOpen(point->values, nullptr, 0, &it);
  if (e != 0) return paramc_loc_MapError(e);
  TAMR_ERROR first = 0;
  for (;;) {
    void *key = nullptr, *value = nullptr;
    if (tts_kx_zmitmap_IteratorNext(it, &key, &value) != 0) break;
    const char *name = static_cast<const char *>(key);
    const KxParamRecorded *r = static_cast<const KxParamRecorded *>(value);
    if (r->length != 0) {
      // A normal consulted set, so a listener can refuse it. This point already holds the name, so
      // its own record stays as it is, while another open point without the name records the value
      // being replaced.
      e = paramc_loc_LockedSet(store, name, r->bytes, r->length, false);
    } else {
      e = paramc_loc_LockedRemove(store, name);
      // A parameter that still has listeners cannot be removed, so it is set to an empty text of
      // length 1 instead, which keeps the registrations.
      if (e == KX_PARAMC_ERR_HAS_LISTENERS) e = paramc_loc_LockedSet(store, name, "", 1, false);
      // Already gone is the state wanted here, so it does not count as a failure.
      if (e == KX_PARAMC_ERR_NOT_FOUND) e = 0;
    }
    // The loop goes on after a failure, so one refused value does not keep the others from being
    // restored. The caller gets the first error.
    if (first == 0 && tts_kx_err_Failed(e)) first = e;
  }
  tts_kx_zmitmap_IteratorClose(it);
  return first;
}

TAMR_ERROR tts_kx_paramc_ParamCloseRestorePoint(KxParamc *store, KxParamRestorePoint *point) {
  if (store == nullptr || point == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  TAMR_U32 index = 0;
  e = paramc_loc_FindPoint(store, point, &index);
  // Taking the element out frees the point and its records, so the caller's pointer is dead after
  // success. The live values stay as they are; nothing is restored.
  if (e == 0 && !tts_kx_vector_Remove(store->restorePoints, index)) e = KX_PARAMC_ERR_BAD_ELEMENT;
  return paramc_loc_Leave(store, e);
}

// The lock covers only the opening of the iterator, not the steps that follow.
TAMR_ERROR tts_kx_paramc_IteratorOpen(KxParamc *store, KxParamIterator **iterator) {
  if (iterator != nullptr) *iterator = nullptr;
  if (store == nullptr || iterator == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_critsec_Enter(store->lock);
  if (e != 0) return e;
  KxParamIterator *it = tts_kx_heap_New<KxParamIterator>(store->heap);
  if (it == nullptr) return paramc_loc_Leave(store, KX_PARAMC_ERR_NO_MEMORY);
  it->store = store;
  e = tts_kx_zmitmap_IteratorOpen(store->map, nullptr, 0, &it->it);
  if (e != 0) {
    tts_kx_heap_Free(store->heap, it);
    return paramc_loc_Leave(store, paramc_loc_MapError(e));
  }
  *iterator = it;
  return paramc_loc_Leave(store, 0);
}

// The name and bytes handed out belong to the store and are not copies. The outputs are cleared
// first, so at the end of the walk, reported as a nonzero code, they are null and 0. Each output
// pointer may be null if it is not wanted.
TAMR_ERROR tts_kx_paramc_IteratorNext(KxParamIterator *iterator, const char **name, const char **bytes,
                                      TAMR_U32 *length) {
  if (name != nullptr) *name = nullptr;
  if (bytes != nullptr) *bytes = nullptr;
  if (length != nullptr) *length = 0;
  if (iterator == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  void *key = nullptr, *value = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_IteratorNext(iterator->it, &key, &value);
  if (e != 0) return paramc_loc_MapError(e);
  const KxParamValue *v = static_cast<const KxParamValue *>(value);
  if (name != nullptr) *name = static_cast<const char *>(key);
  if (bytes != nullptr) *bytes = v->length != 0 ? v->bytes : nullptr;
  if (length != nullptr) *length = v->length;
  return 0;
}

TAMR_ERROR tts_kx_paramc_IteratorClose(KxParamIterator *iterator) {
  if (iterator == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  // The result is kept while the iterator's memory is freed, so that happens even if closing the
  // map iterator fails. The store must still be open, as its heap is reached through the iterator.
  TAMR_ERROR e = paramc_loc_MapError(tts_kx_zmitmap_IteratorClose(iterator->it));
  tts_kx_heap_Free(iterator->store->heap, iterator);
  return e;
}

TAMR_ERROR tts_kx_paramc_Iterate(KxParamc *store, KxParamIterateFn callback, void *a, void *userData) {
  if (store == nullptr || callback == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  KxParamIterator *it = nullptr;
  TAMR_ERROR e = tts_kx_paramc_IteratorOpen(store, &it);
  if (e != 0) return e;
  for (;;) {
    const char *name = nullptr, *bytes = nullptr;
    TAMR_U32 length = 0;
    // Any nonzero code counts as the end of the walk, so an error from the iterator is not told
    // apart from having no more parameters.
    if (tts_kx_paramc_IteratorNext(it, &name, &bytes, &length) != 0) break;
    TAMR_ERROR r = callback(name, bytes, length, a, userData);
    if (tts_kx_err_Failed(r)) {
      tts_kx_paramc_IteratorClose(it);
      // A callback stops the walk early by returning a failure. The cause KX_ERR_NO_MORE_INPUT
      // means a wanted stop and becomes success; other failures go back to the caller as they
      // came.
      return tts_kx_err_Cause(r) == KX_ERR_NO_MORE_INPUT ? 0 : r;
    }
  }
  return tts_kx_paramc_IteratorClose(it);
}
