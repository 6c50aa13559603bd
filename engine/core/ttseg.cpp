// Engine object: class and object records, opening and closing, the
// parameters it sets and listens to, its shared objects, its states and
// the interface table.
#include "core/ttseg.h"

#include "core/compstats.h"
#include "core/ttseg_int.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/safeh.h"

// Opens and closes the engine's class and object records and guards each object with a small state
// machine. Opening a class settles which parameter store and component query object are used;
// opening an object then gathers shared objects from the registry, registers its own tables, fills
// in default parameters, attaches listeners and may open a pipeline. Flags in both records note
// what was acquired, so a failed open and a normal close share one teardown. Calls claim an object
// by changing its state under a briefly held lock, not by holding the lock while they work.
// Parameter changes flow back through the listener into cached fields.
const ModInfo tts_kx_modInfoTtseg = {"TTSEG", "6.3.2", KX_MOD_TTSEG};
// A const object at namespace scope has internal linkage unless declared extern first. This
// declaration gives the table external linkage and lets ObjOpen take its address before the
// definition near the end.
extern const ITtsEg ttseg_loc_Interface;

namespace {

// The position of a name is its bit in listenedMask: "waitfactor" has index 3 and so bit value 8.
// The mask is built with 1u << i, so the list must not outgrow 32 names.
constexpr const char *kListened[] = {
    "infiniteloopdetectlimit", "markermode", "readmode", "waitfactor", "audiooutputbufsamples",
    "__TAMR_alternative_esc_seq__", "companyname",
};
constexpr unsigned kListenedCount = sizeof(kListened) / sizeof(kListened[0]);

struct Default {
  const char *name;
  const char *value;
};
// Applied by ObjOpen to names the store does not have yet. An empty default still makes the name
// exist, while ttseg_loc_ParamStr keeps reporting it as null.
constexpr Default kDefaults[] = {
    {"pitch", "100"},         {"rate", "100"},
    {"volume", "80"},         {"waitfactor", "2"},
    {"readmode", "1"},        {"markermode", "0"},
    {"infiniteloopdetectlimit", "10000"}, {"inputmimetype", ""},
    {"audiooutputbufsamples", "4096"},    {"__TAMR_alternative_esc_seq__", ""},
    {"companyname", ""},      {"applicationname", ""},
};

bool hlp_Eq(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }

TAMR_U32 hlp_ParseU32(const char *v) {
  if (v == nullptr) return 0;
  return (TAMR_U32)tts_kx_cstdlib_strtoul(v, nullptr, 10);
}

// Can veto a change before it is made; a nonzero result is the refusal. A readmode must lie in 1
// to 4, so "0" and "5" are refused, and a waitfactor of "10" is refused where "9" passes. Empty
// values skip the range tests. Names are compared here because one listener serves all parameters
// when listenAll is set.
TAMR_ERROR hlp_ParamCheckChange(void *userData, const char *name, const char *value, int *allow) {
  (void)userData;
  (void)allow;
  if (name == nullptr || value == nullptr || value[0] == 0) return 0;
  if (hlp_Eq(name, "readmode")) {
    const TAMR_U32 v = hlp_ParseU32(value);
    if (v < 1 || v > 4) return KX_TTSEG_ERR_REFUSED;
  } else if (hlp_Eq(name, "waitfactor")) {
    if (hlp_ParseU32(value) > 9) return KX_TTSEG_ERR_REFUSED;
  }
  return 0;
}

// Copies accepted values into the object's fields, so that they need not be looked up in the store
// again. Names without a branch here, such as readmode, are just logged. The state lookup takes
// the object's lock, so this callback must not run once that lock is closed.
TAMR_ERROR hlp_ParamLearnChange(void *userData, const char *name, const char *value) {
  auto *o = static_cast<TtsEgObject *>(userData);
  if (name == nullptr || value == nullptr) return 0;
  // Empty values teach nothing, except that an empty escape drops the rule.
  if (value[0] == 0)
    return hlp_Eq(name, "__TAMR_alternative_esc_seq__") && ttseg_loc_GetState(o) != KX_TTSEG_STATE_CONFIGURING
               ? ttseg_loc_LoadAlternativeEscSeq(o, value)
               : 0;
  tts_kx_log_OutText(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_LOG_LEVEL_DETAIL, 0, "Parameter change: %s=%s", name,
                     value);
  if (hlp_Eq(name, "infiniteloopdetectlimit")) {
    o->loopLimit = hlp_ParseU32(value);
  } else if (hlp_Eq(name, "markermode")) {
    o->markerMode = hlp_ParseU32(value);
  } else if (hlp_Eq(name, "audiooutputbufsamples")) {
    o->s.bufSamples = hlp_ParseU32(value);
  } else if (hlp_Eq(name, "__TAMR_alternative_esc_seq__")) {
    // A rule that cannot be loaded is logged; the parameter keeps its value.
    // While a pipeline is being set (its header setting the value), the
    // pipeline set loads the rule once the new pipeline is in place.
    if (ttseg_loc_GetState(o) != KX_TTSEG_STATE_CONFIGURING) ttseg_loc_LoadAlternativeEscSeq(o, value);
  }
  return 0;
}

// Adding and removing both build the listener here, so the store is given the same object pointer
// and callbacks each time.
KxParamListener hlp_Listener(TtsEgObject *o) { return KxParamListener{o, hlp_ParamCheckChange, hlp_ParamLearnChange}; }

// Undoes exactly what ObjOpen managed to add: either the one catch-all listener or the names whose
// bits are set. Failures are logged but not returned, and the flags are cleared regardless, so a
// second call does nothing.
void hlp_RemoveListeners(TtsEgObject *o) {
  KxParamc *store = o->rsrc->pParamc;
  const KxParamListener l = hlp_Listener(o);
  if (o->listenAll) {
    TAMR_ERROR e = tts_kx_paramc_ListenerRemove(store, nullptr, &l);
    // A catch-all listener that the store no longer knows is not worth a message, since the wanted
    // result is already reached.
    if (e != 0 && tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND)
      tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LISTENER_REMOVE, "%s%s", "parameter",
                           "*");
    o->listenAll = false;
  }
  for (unsigned i = 0; i < kListenedCount; ++i) {
    if ((o->listenedMask & (1u << i)) == 0) continue;
    if (tts_kx_paramc_ListenerRemove(store, kListened[i], &l) != 0)
      tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LISTENER_REMOVE, "%s%s", "parameter",
                           kListened[i]);
  }
  o->listenedMask = 0;
}

// Registers `name` in the record's registry unless it is there already.
TAMR_ERROR hlp_RegisterIfAbsent(RsrcRecord *r, const char *name, uint8_t version, const void *table, KX_HSAFE obj,
                                bool *registered) {
  *registered = false;
  KxObjcEntry *entry = nullptr;
  // This lookup just probes for the name. The reference it takes is given back at once, and
  // `registered` stays false, so teardown will not remove an entry that belongs to someone else.
  if (tts_kx_objc_GetObject(r->pObjc, name, &entry) == 0) {
    tts_kx_objc_ReleaseObject(r->pObjc, name);
    return 0;
  }
  KxObjcObject rec{version, table, obj, 0};
  TAMR_ERROR e = tts_kx_objc_RegisterObject(r->pObjc, name, &rec);
  if (e == 0) *registered = true;
  return e;
}

// The table of a shared object, loaded from `component` when absent; a
// registry reference is held from here until the object's close.
TAMR_ERROR hlp_UseObject(TtsEgObject *o, const char *name, const char *component, const void **table, bool *held) {
  RsrcRecord *r = o->rsrc;
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetObject(r->pObjc, name, &entry);
  if (e != 0) {
    // Loading puts the object into the registry but does not hand out the reference wanted here,
    // hence the second lookup. The loaded object is tracked in o->objects, which teardown unloads
    // after the references are released.
    e = tts_kx_pipeline_LoadObject(o->hRsrc, name, component, o->objects, nullptr);
    if (e == 0) e = tts_kx_objc_GetObject(r->pObjc, name, &entry);
  }
  if (e != 0) return e;
  *table = entry->object.pInterface;
  *held = true;
  return 0;
}

// Does nothing unless the reference is held. The flag is cleared even when the release fails, so
// it is not tried twice, and `first` keeps the earliest error of the whole teardown.
void hlp_Release(TtsEgObject *o, const char *name, bool *held, TAMR_U32 message, TAMR_ERROR *first) {
  if (!*held) return;
  TAMR_ERROR e = tts_kx_objc_ReleaseObject(o->rsrc->pObjc, name);
  if (e != 0) {
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, message, "%s%x", "lherror", e);
    if (*first == 0) *first = e;
  }
  *held = false;
}

// Counterpart of hlp_RegisterIfAbsent, with the same handling of flag and first error as
// hlp_Release.
void hlp_Unregister(TtsEgObject *o, const char *name, bool *registered, TAMR_U32 message, TAMR_ERROR *first) {
  if (!*registered) return;
  TAMR_ERROR e = tts_kx_objc_UnregisterObject(o->rsrc->pObjc, name);
  if (e != 0) {
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, message, "%s%s%s%x", "object", name, "lherror", e);
    if (*first == 0) *first = e;
  }
  *registered = false;
}

// Takes the object down; used by ObjClose and by a failed ObjOpen.
TAMR_ERROR hlp_Teardown(TtsEgObject *o) {
  TAMR_ERROR first = 0;
  RsrcRecord *r = o->rsrc;
  KxLog *log = r->pLog;
  // The pipeline was opened against o->objects, so it is closed before the shared objects are
  // released and that list is unloaded.
  if (o->pipeline != nullptr) {
    TAMR_ERROR e = tts_kx_pipeline_ObjClose(o->pipeline);
    if (e != 0 && first == 0) first = e;
    o->pipeline = nullptr;
  }
  hlp_Release(o, "INET", &o->inetHeld, KX_TTSEG_MSG_RELEASE_INET, &first);
  hlp_Release(o, "LINGDB", &o->ldHeld, KX_TTSEG_MSG_RELEASE_LINGDB, &first);
  hlp_Release(o, "SYNTHSTREAM", &o->ssHeld, KX_TTSEG_MSG_RELEASE_SYNTHSTREAM, &first);
  if (o->objects != nullptr) {
    TAMR_ERROR e = tts_kx_pipeline_UnloadObjects(o->hRsrc, o->objects);
    if (e != 0 && first == 0) first = e;
    tts_kx_pipeline_ObjectsListClose(o->objects);
    o->objects = nullptr;
  }
  ttseg_loc_RemoveTaInfo(o);
  hlp_Unregister(o, "SYNTHOUTPUTSINK", &o->sinkRegistered, KX_TTSEG_MSG_UNREGISTER_SINK, &first);
  // Must come before the lock is closed and the object freed: the listener carries the object
  // pointer, and its learn callback enters the lock.
  hlp_RemoveListeners(o);
  hlp_Unregister(o, "COMPQUERY", &o->cqRegistered, KX_TTSEG_MSG_UNREGISTER, &first);
  hlp_Unregister(o, "TTSEG", &o->ttsegRegistered, KX_TTSEG_MSG_UNREGISTER, &first);
  if (o->lock != nullptr) {
    TAMR_ERROR e = tts_kx_critsec_ObjClose(o->lock);
    if (e != 0 && first == 0) first = e;
    o->lock = nullptr;
  }
  (void)log;
  tts_kx_heap_Free(r->pHeap, o);
  return first;
}

// Counterpart of ClassOpen, also used when that fails halfway. It frees the class record whatever
// the steps return and reports the earliest error.
TAMR_ERROR hlp_ClassTeardown(TtsEgClass *c) {
  TAMR_ERROR first = 0;
  RsrcRecord *r = c->rsrc;
  KxLog *log = r->pLog;
  // A query object is either registered by this class or found in the registry, never both. The
  // first case needs an unregister, the second just gives back the reference. If opening succeeded
  // but registering failed, neither flag is set and the block for cqOpenedHere still closes the
  // object.
  if (c->cqRegistered) {
    TAMR_ERROR e = tts_kx_objc_UnregisterObject(r->pObjc, "COMPQUERY");
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_UNREGISTER, "%s%s%s%x", "object", "COMPQUERY",
                           "lherror", e);
      if (first == 0) first = e;
    }
    c->cqRegistered = false;
  } else if (c->cqLookedUp) {
    TAMR_ERROR e = tts_kx_objc_ReleaseObject(r->pObjc, "COMPQUERY");
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_RELEASE_COMPQUERY, "%s%x", "lherror", e);
      if (first == 0) first = e;
    }
    c->cqLookedUp = false;
  }
  // Comes after the unregister, so the registry no longer offers the object when it is closed. The
  // interface is released last because pfObjClose is reached through its table.
  if (c->cqOpenedHere) {
    auto *t = static_cast<const IPipelineModule *>(c->cqTable);
    if (t->pfObjClose != nullptr) {
      TAMR_ERROR e = t->pfObjClose(c->cqObject);
      if (e != 0 && first == 0) first = e;
    }
    TAMR_ERROR e = tts_kx_brk_InterfaceRelease(r->pBroker, c->cqTable);
    if (e != 0 && first == 0) first = e;
    c->cqOpenedHere = false;
  }
  c->cqTable = nullptr;
  if (c->lock != nullptr) {
    TAMR_ERROR e = tts_kx_critsec_ObjClose(c->lock);
    if (e != 0 && first == 0) first = e;
  }
  if (c->paramcOpenedHere) {
    TAMR_ERROR e = tts_kx_paramc_ObjClose(r->pParamc);
    if (e != 0 && first == 0) first = e;
    // The resource record outlives the class, so its pointer is cleared to keep later users from
    // reaching the closed store.
    r->pParamc = nullptr;
  }
  tts_kx_heap_Free(r->pHeap, c);
  return first;
}

}  // namespace

// ---- helpers shared by the engine object's files ----

KxLog *ttseg_loc_Log(const TtsEgObject *o) { return o->rsrc->pLog; }

void ttseg_loc_Text(KxLog *log, TAMR_U32 level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoTtseg, level, 0, format, ap);
  va_end(ap);
}

// A handle counts as null when both parts are zero; a zero pointer with a nonzero check number
// does not.
bool ttseg_loc_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr && h.u32Check == 0; }

// Folds a missing store, a failed lookup and an empty value into null, so callers need one test to
// learn whether a usable text is set.
const char *ttseg_loc_ParamStr(RsrcRecord *r, const char *name) {
  const char *v = nullptr;
  if (r->pParamc == nullptr || tts_kx_paramc_ParamGetStr(r->pParamc, name, &v) != 0) return nullptr;
  return v != nullptr && v[0] != 0 ? v : nullptr;
}

// Entry step for calls on an object: checks the handle, then the object's resource. The out
// pointer stays null unless both succeed. It does not look at the state; callers claim that
// separately.
TAMR_ERROR ttseg_loc_BeginFunction(KX_HSAFE hObj, TtsEgObject **obj) {
  *obj = nullptr;
  if (tts_kx_safeh_HandleCheck(hObj, KX_TTSEG_OBJECT_CHECK, 1) != 0) return KX_TTSEG_ERR_INVALID_HANDLE;
  auto *o = static_cast<TtsEgObject *>(hObj.pHandleData);
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(o->hRsrc, &r);
  if (e != 0) return e;
  *obj = o;
  return 0;
}

TAMR_ERROR ttseg_loc_CheckClassHandle(KX_HSAFE hClass, TtsEgClass **cls) {
  *cls = nullptr;
  if (tts_kx_safeh_HandleCheck(hClass, KX_TTSEG_CLASS_CHECK, 1) != 0) return KX_TTSEG_ERR_INVALID_HANDLE;
  *cls = static_cast<TtsEgClass *>(hClass.pHandleData);
  return 0;
}

namespace {

// On a nonzero result the lock is not held, so the caller must return without leaving it.
TAMR_ERROR hlp_Lock(TtsEgObject *o, const char *function) {
  TAMR_ERROR e = tts_kx_critsec_Enter(o->lock);
  if (e != 0)
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LOCK_FAILED, "%s%s%s%x", "function",
                         function, "lhError", e);
  return e;
}

// Called after the lock is left, so the message is not written while other threads wait for the
// state.
TAMR_ERROR hlp_Refuse(TtsEgObject *o, const char *function) {
  tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_WRONG_STATE, "%s%s", "function", function);
  return KX_TTSEG_ERR_INVALID_STATE;
}

}  // namespace

// Claims an idle object by moving it to newState. The lock is held just for the test and the
// change; afterwards the new state itself keeps out other calls that need an idle object. On
// success the caller must later hand `old` to ttseg_loc_Unlock; on failure `old` is not written.
TAMR_ERROR ttseg_loc_LockFromIdle(TtsEgObject *o, TAMR_U32 newState, const char *function, TAMR_U32 *old) {
  TAMR_ERROR e = hlp_Lock(o, function);
  if (e != 0) return e;
  if (o->state == KX_TTSEG_STATE_IDLE) {
    *old = o->state;
    o->state = newState;
  } else {
    e = KX_TTSEG_ERR_INVALID_STATE;
  }
  tts_kx_critsec_Leave(o->lock);
  return e != 0 ? hlp_Refuse(o, function) : 0;
}

// Also lets a call in while a synthesis is under way. States 1 and 3 to 6 are accepted and 2 is
// refused, so two configuring calls cannot overlap. From state 3, for example, `old` becomes 3 and
// the state 2 until ttseg_loc_Unlock puts 3 back. In between, Break is refused, because it accepts
// just states 3 and 4.
TAMR_ERROR ttseg_loc_LockFromIdleOrProcessing(TtsEgObject *o, const char *function, TAMR_U32 *old) {
  TAMR_ERROR e = hlp_Lock(o, function);
  if (e != 0) return e;
  const TAMR_U32 st = o->state;
  if (st == KX_TTSEG_STATE_IDLE || (st >= KX_TTSEG_STATE_SYNTHESIZING && st <= KX_TTSEG_STATE_STOPPING)) {
    *old = st;
    o->state = KX_TTSEG_STATE_CONFIGURING;
  } else {
    e = KX_TTSEG_ERR_INVALID_STATE;
  }
  tts_kx_critsec_Leave(o->lock);
  return e != 0 ? hlp_Refuse(o, function) : 0;
}

// Sets the state without checking whether the transition makes sense; that is up to the caller.
TAMR_ERROR ttseg_loc_SetState(TtsEgObject *o, TAMR_U32 state) {
  TAMR_ERROR e = hlp_Lock(o, "ttseg_SetState");
  if (e != 0) return e;
  o->state = state;
  return tts_kx_critsec_Leave(o->lock);
}

TAMR_ERROR ttseg_loc_Unlock(TtsEgObject *o, TAMR_U32 old) { return ttseg_loc_SetState(o, old); }

// The result is a snapshot and may be outdated on return, so claiming an object needs the LockFrom
// functions instead. If the lock cannot be entered, the state is read without it, as there is no
// way to report an error.
TAMR_U32 ttseg_loc_GetState(TtsEgObject *o) {
  if (tts_kx_critsec_Enter(o->lock) != 0) return o->state;
  const TAMR_U32 st = o->state;
  tts_kx_critsec_Leave(o->lock);
  return st;
}

// Puts the parameters back and closes the restore point, even if restoring failed. A failed
// restore is tried once more; the result of that second try is not looked at, and the first error
// is still returned.
TAMR_ERROR ttseg_loc_RestoreAndClose(RsrcRecord *r, KxParamRestorePoint *point) {
  TAMR_ERROR first = tts_kx_paramc_ParamRestore(r->pParamc, point);
  if (first != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_RESTORE, "%s%x", "lherror", first);
    tts_kx_paramc_ParamRestore(r->pParamc, point);
  }
  TAMR_ERROR e = tts_kx_paramc_ParamCloseRestorePoint(r->pParamc, point);
  if (e != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_RESTORE_CLOSE, "%s%x", "lherror", e);
    if (first == 0) first = e;
  }
  return first;
}

// Does nothing without a pipeline or a statistics object, so callers can bracket their work with
// start and stop unconditionally.
void ttseg_loc_StatStart(Pipeline *p, TAMR_U32 slot) {
  if (p != nullptr && !ttseg_loc_IsNull(p->stats)) tts_kx_compstats_Start(p->stats, slot);
}

void ttseg_loc_StatStop(Pipeline *p, TAMR_U32 slot) {
  if (p != nullptr && !ttseg_loc_IsNull(p->stats)) tts_kx_compstats_Stop(p->stats, slot);
}

// ---- class ----

TAMR_ERROR tts_kx_ttseg_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_TTSEG_ERR_INVALID_ARG;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  // The heap is needed for the class record itself, and the shared null resource cannot carry a
  // class.
  if (r == &tts_kx_g_NullResource || r->pHeap == nullptr) return KX_TTSEG_ERR_INVALID_ARG;
  KxLog *log = r->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Class Open: Begin");
  auto *c = tts_kx_heap_New<TtsEgClass>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Class Open : End (%x, %p)", KX_TTSEG_ERR_NO_MEMORY,
                   (void *)nullptr);
    return KX_TTSEG_ERR_NO_MEMORY;
  }
  c->hRsrc = hRsrc;
  c->rsrc = r;
  c->cqObject = tts_kx_safeh_GetNullHandle();
  e = tts_kx_critsec_ObjOpen(r->pCritSecClass, r->pHeap, &c->lock);
  if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LOCK_CLASS, "%s%x", "lherror", e);
  if (e == 0) {
    // Six bytes: the five characters of the version and the terminating zero.
    tts_kx_cstdlib_memcpy(c->version, "6.3.2", 6);
    // The class creates a parameter store just when the record has none. The flag makes teardown
    // close this store but leave one that was already there.
    if (r->pParamc == nullptr) {
      e = tts_kx_paramc_ObjOpen(nullptr, hRsrc, &r->pParamc);
      if (e != 0)
        tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_PARAMC_OPEN, "%s%x", "lherror", e);
      else
        c->paramcOpenedHere = true;
    }
  }
  if (e == 0) {
    KxObjcEntry *entry = nullptr;
    if (r->pObjc != nullptr && tts_kx_objc_GetObject(r->pObjc, "COMPQUERY", &entry) == 0) {
      c->cqTable = entry->object.pInterface;
      c->cqObject = entry->object.hObject;
      c->cqLookedUp = true;
    } else {
      KX_HSAFE hq = tts_kx_safeh_GetNullHandle();
      const void *table = nullptr;
      // No query component installed: the class works without one.
      if (r->pBroker != nullptr && tts_kx_brk_InterfaceQueryEx(r->pBroker, "compquery", 1, 1, &hq, &table) == 0) {
        auto *t = static_cast<const IPipelineModule *>(table);
        KX_HSAFE obj = tts_kx_safeh_GetNullHandle();
        // A missing component is tolerated, but one that is installed and cannot open an object
        // makes the class open fail.
        e = t->pfObjOpen != nullptr ? t->pfObjOpen(hq, hRsrc, &obj) : KX_TTSEG_ERR_NOT_SUPPORTED;
        if (e != 0) {
          // Released here because cqOpenedHere is not set yet, so teardown would not know of this
          // interface.
          tts_kx_brk_InterfaceRelease(r->pBroker, table);
        } else {
          // Recorded before registering, so that teardown closes the object if the registration
          // fails.
          c->cqTable = table;
          c->cqObject = obj;
          c->cqOpenedHere = true;
          if (r->pObjc != nullptr) {
            KxObjcObject rec{1, table, obj, 0};
            e = tts_kx_objc_RegisterObject(r->pObjc, "COMPQUERY", &rec);
            if (e != 0)
              tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_REGISTER, "%s%x", "lherror", e);
            else
              c->cqRegistered = true;
          }
        }
      }
    }
  }
  if (e != 0) {
    hlp_ClassTeardown(c);
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Class Open : End (%x, %p)", e, (void *)nullptr);
    return e;
  }
  *phClass = KX_HSAFE{c, KX_TTSEG_CLASS_CHECK};
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Class Open : End (%x, %p)", 0u, (void *)c);
  return 0;
}

// Objects keep a pointer to their class, so the class must outlive them. The log pointer is
// fetched first because the teardown frees the class record.
TAMR_ERROR tts_kx_ttseg_ClassClose(KX_HSAFE hClass) {
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Class Close : Begin");
  e = hlp_ClassTeardown(c);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Class Close : End (%x)", e);
  return e;
}

// ---- object ----

TAMR_ERROR tts_kx_ttseg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, const TtsEgCallbacks *callbacks, void *userData,
                                const char *pipeline, KX_HSAFE *phObj) {
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  if (phObj == nullptr) return KX_TTSEG_ERR_NULL_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  // The store and registry must exist in this resource already; ClassOpen may have supplied the
  // store if it was given the same resource.
  if (r->pParamc == nullptr || r->pObjc == nullptr || r->pHeap == nullptr) return KX_TTSEG_ERR_INVALID_ARG;
  KxLog *log = r->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Open: Begin (%p, %p, %s)", (void *)c,
                 (const void *)callbacks, pipeline != nullptr ? pipeline : "");
  auto *o = tts_kx_heap_New<TtsEgObject>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Open: End (%x, %p)", KX_TTSEG_ERR_NO_MEMORY,
                   (void *)nullptr);
    return KX_TTSEG_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->self = KX_HSAFE{o, KX_TTSEG_OBJECT_CHECK};
  o->cls = c;
  if (callbacks != nullptr) o->cb = *callbacks;
  o->user = userData;
  // Must be set before listeners are attached, since the learn callback asks for the state.
  o->state = KX_TTSEG_STATE_IDLE;
  o->altEsc = tts_kx_safeh_GetNullHandle();
  o->inetObject = tts_kx_safeh_GetNullHandle();
  o->ta.parser = o->ta.reader = -1;

  e = tts_kx_critsec_ObjOpen(r->pCritSecClass, r->pHeap, &o->lock);
  if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LOCK_OPEN, "%s%x", "lherror", e);
  // Any failure to create the list is reported as out of memory, whatever the call returned.
  if (e == 0 && (e = tts_kx_pipeline_ObjectsListOpen(r->pHeap, &o->objects)) != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    e = KX_TTSEG_ERR_NO_MEMORY;
  }
  if (e == 0) {
    const void *t = nullptr;
    e = hlp_UseObject(o, "SYNTHSTREAM", "synthstream", &t, &o->ssHeld);
    if (e != 0)
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_SYNTHSTREAM, "%s%x", "lherror", e);
    else
      o->ss = static_cast<const ISynthStream *>(t);
  }
  if (e == 0) {
    const void *t = nullptr;
    e = hlp_UseObject(o, "LINGDB", "lingdb", &t, &o->ldHeld);
    if (e != 0)
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LINGDB, "%s%x", "lherror", e);
    else
      o->ld = static_cast<const iLingDB *>(t);
  }
  if (e == 0 && c->cqTable != nullptr) {
    // If the class has already registered the service in this registry, the entry is found and
    // cqRegistered stays false, so closing the object leaves the class's entry alone. A resource
    // with its own registry gets an entry here.
    e = hlp_RegisterIfAbsent(r, "COMPQUERY", 1, c->cqTable, c->cqObject, &o->cqRegistered);
    if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_REGISTER, "%s%x", "lherror", e);
  }
  if (e == 0) {
    e = hlp_RegisterIfAbsent(r, "TTSEG", 3, &ttseg_loc_Interface, o->self, &o->ttsegRegistered);
    if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_REGISTER, "%s%x", "lherror", e);
  }
  if (e == 0) {
    KxObjcEntry *entry = nullptr;
    // INET is optional: when it is absent the open goes on, and inetHeld stays false.
    if (tts_kx_objc_GetObject(r->pObjc, "INET", &entry) == 0) {
      o->inet = entry->object.pInterface;
      o->inetObject = entry->object.hObject;
      o->inetHeld = true;
    }
  }
  // At log levels above 3 one catch-all listener is used, so that every parameter change gets
  // logged. If adding it fails, listenAll stays false and the per-name listeners below take over.
  if (e == 0 && tts_kx_log_GetLogLevel(log) > 3) {
    const KxParamListener l = hlp_Listener(o);
    if (tts_kx_paramc_ListenerAdd(r->pParamc, nullptr, &l) == 0)
      o->listenAll = true;
    else
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LISTENER_ADD, "%s%s", "parameter", "*");
  }
  if (e == 0) {
    for (const Default &d : kDefaults) {
      const char *v = nullptr;
      // Writes a default just for a name that is not found, so a rate the application has set to
      // "150" survives the open.
      if (tts_kx_paramc_ParamGet(r->pParamc, d.name, &v, nullptr) == KX_PARAMC_ERR_NOT_FOUND &&
          (e = tts_kx_paramc_ParamSetStr(r->pParamc, d.name, d.value)) != 0)
        break;
    }
    if (e == 0) {
      // Read directly because the per-name listeners are attached later and so have not seen these
      // values.
      TAMR_ERROR e1 = tts_kx_paramc_ParamGetUInt(r->pParamc, "infiniteloopdetectlimit", &o->loopLimit);
      TAMR_ERROR e2 = tts_kx_paramc_ParamGetUInt(r->pParamc, "markermode", &o->markerMode);
      e = e1 != 0 ? e1 : e2;
    }
    if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_READ_PARAMS, "%s%x", "lherror", e);
  }
  // Skipped with the catch-all listener in place, which already hears these names.
  if (e == 0 && !o->listenAll) {
    const KxParamListener l = hlp_Listener(o);
    for (unsigned i = 0; i < kListenedCount && e == 0; ++i) {
      TAMR_ERROR le = tts_kx_paramc_ListenerAdd(r->pParamc, kListened[i], &l);
      if (le == 0) {
        o->listenedMask |= 1u << i;
      } else {
        tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LISTENER_ADD, "%s%s%s%x", "parameter",
                             kListened[i], "lherror", le);
        // A name unknown to the store is logged and left without its mask bit, but does not fail
        // the open; other errors do.
        if (tts_kx_err_Cause(le) != KX_ERR_NOT_FOUND) e = le;
      }
    }
  }
  if (e == 0) {
    // Like the other names, a sink already registered is left to its owner.
    e = hlp_RegisterIfAbsent(r, "SYNTHOUTPUTSINK", 1, &ttseg_loc_OutputSink, o->self, &o->sinkRegistered);
    if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_REGISTER_SINK, "%s%x", "lherror", e);
  }
  if (e == 0 && pipeline != nullptr && pipeline[0] != 0)
    e = tts_kx_pipeline_ObjOpen(hRsrc, pipeline, nullptr, 0xffff, o->objects, &o->pipeline, nullptr);
  // Loaded after the pipeline is opened, the same order that the learn callback keeps by leaving
  // the rule alone during a pipeline change.
  if (e == 0) {
    const char *esc = ttseg_loc_ParamStr(r, "__TAMR_alternative_esc_seq__");
    if (esc != nullptr) e = ttseg_loc_LoadAlternativeEscSeq(o, esc);
  }
  if (e != 0) {
    hlp_Teardown(o);
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Open: End (%x, %p)", e, (void *)nullptr);
    return e;
  }
  *phObj = o->self;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Open: End (%x, %p)", 0u, (void *)o);
  return 0;
}

// Needs an idle object; during a synthesis the close is refused and the object stays valid. After
// the claim the state is never put back, as the record is freed. Clearing the top bit turns a
// teardown error such as 0x81202011 into 0x01202011, which tells it apart from a refused close
// that left the object alive.
TAMR_ERROR tts_kx_ttseg_ObjClose(KX_HSAFE hObj) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  KxLog *log = ttseg_loc_Log(o);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Close : Begin (%p)", (void *)o);
  TAMR_U32 old = 0;
  e = ttseg_loc_LockFromIdle(o, KX_TTSEG_STATE_CONFIGURING, "ttseg_ObjClose", &old);
  if (e != 0) {
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Close : End (%x)", e);
    return e;
  }
  // The object is gone in any case: a failure is reported without bit 31.
  e = hlp_Teardown(o) & 0x7fffffffu;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Object Close : End (%x)", e);
  return e;
}

// ---- stop ----

TAMR_ERROR tts_kx_ttseg_Break(KX_HSAFE hObj) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  KxLog *log = ttseg_loc_Log(o);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Break : Begin");
  e = hlp_Lock(o, "ttseg_Break");
  if (e == 0) {
    if (o->state == KX_TTSEG_STATE_SYNTHESIZING || o->state == KX_TTSEG_STATE_COOPERATIVE) {
      o->state = KX_TTSEG_STATE_STOPPING;
    } else {
      ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Break : not speaking");
      e = KX_TTSEG_ERR_INVALID_STATE;
    }
    tts_kx_critsec_Leave(o->lock);
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Break : End (%x)", e);
  return e;
}

// ---- interface ----

const ITtsEg ttseg_loc_Interface = {
    nullptr,
    nullptr,
    tts_kx_ttseg_ClassOpen,
    tts_kx_ttseg_ClassClose,
    tts_kx_ttseg_ObjOpen,
    tts_kx_ttseg_ObjClose,
    tts_kx_ttseg_PipelineSet,
    tts_kx_ttseg_ResourceLoad,
    tts_kx_ttseg_ResourceUnload,
    tts_kx_ttseg_ResourceEnable,
    tts_kx_ttseg_ResourceDisable,
    tts_kx_ttseg_Synthesize,
    tts_kx_ttseg_Speak,
    nullptr,
    tts_kx_ttseg_Break,
    tts_kx_ttseg_GetProductList,
    tts_kx_ttseg_GetLanguageList,
    tts_kx_ttseg_GetVoiceList,
    tts_kx_ttseg_GetDocTypeList,
    tts_kx_ttseg_GetSpeechDBList,
    tts_kx_ttseg_SynthesizeCooperatively,
    ttseg_validateTaInfo,
    tts_kx_ttseg_PipelineSetEx,
    tts_kx_ttseg_QueryCapability,
    tts_kx_ttseg_GetTTSProductVersion,
};

TAMR_ERROR tts_kx_ttseg_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_TTSEG_ERR_NOT_SUPPORTED;
  // Just the low byte of the version counts, and 0 and 3 both yield the same table: 0x0103 is
  // accepted, 0x0102 is not.
  if ((version & 0xff) != 0 && (version & 0xff) != 3) return KX_TTSEG_ERR_NOT_SUPPORTED;
  *table = &ttseg_loc_Interface;
  return 0;
}
