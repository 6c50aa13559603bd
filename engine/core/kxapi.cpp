// Engine class and instance lifecycle of the public interface: the class
// built from the install record, instances on top of it, the output
// device, the instance state helpers and the log forwarder.
#include "core/kxapi.h"

#include <stdarg.h>

#include "core/lipsync.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"

// Builds the engine class from the application's install record, opens and closes instances on top
// of it, and guards each instance's state. Initialisation sets up heap, locks, data access and
// resources, then the shared services; an instance adds its own lock, log, parameters, registry
// and engine object. Both levels release their parts through a teardown that also cleans up a
// partial build, relying on zeroed records to tell what exists. Handles are accepted only if check
// word and mark match. State changes go through the instance lock, and a class can be closed only
// after its last instance.
const ModInfo SelkoApiModule = {"KXAPI", "5.0", KX_MOD_KXAPI};

namespace {

// Size of the stack buffer that holds one formatted message, and the limit handed to the
// formatter.
constexpr size_t kForwardTextSize = 2048;

// ---- log forwarder ----

TAMR_ERROR zmit_LogOutText(void *hObject, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                           const char *format, va_list args) {
  (void)module;
  (void)messageId;
  // The object is the forwarder registered with the subscriber table, that of the class or of one
  // instance. Without a diagnostic callback the message is dropped and still counts as handled.
  auto *f = static_cast<KxApiForwarder *>(hObject);
  if (f == nullptr || f->pfDiagnostic == nullptr || format == nullptr) return 0;
  char text[kForwardTextSize];
  va_list copy;
  // Formatting consumes a va_list, so it works on a copy and leaves the caller's list usable.
  va_copy(copy, args);
  tts_kx_log_VFormat(text, sizeof text, format, copy, false);
  va_end(copy);
  f->pfDiagnostic(f->hLog, (TAMR_S32)level, text);
  return 0;
}

TAMR_ERROR zmit_LogOutPublic(void *hObject, const ModInfo *module, TAMR_U32 messageId, size_t count,
                             const char **keys, const char **values) {
  (void)module;
  // Keys and values go to the application as they are, without formatting; only the module is left
  // out.
  auto *f = static_cast<KxApiForwarder *>(hObject);
  if (f == nullptr || f->pfError == nullptr) return 0;
  f->pfError(f->hLog, messageId, count, keys, values);
  return 0;
}

// The forwarder never raises the log level.
TAMR_U32 zmit_LogGetLogLevel(void *hObject) {
  (void)hObject;
  return 0;
}

// Null until the class log is opened and again after it is closed, so callers may pass on a null
// log.
KxLog *hlp_ClassLog(KxApiClass *cls) { return cls->rsrc != nullptr ? cls->rsrc->pLog : nullptr; }

// The instance's log once it exists, else the class log.
KxLog *hlp_InstLog(KxApiInstance *inst) {
  if (inst->rsrc != nullptr && inst->rsrc->pLog != nullptr) return inst->rsrc->pLog;
  return hlp_ClassLog(inst->cls);
}

// Collects the first failure of a sequence that goes on regardless: after results 0, A and B, the
// value kept is A.
void hlp_Keep(TAMR_ERROR e, TAMR_ERROR *first) {
  if (tts_kx_err_Failed(e) && *first == 0) *first = e;
}

// ---- engine class ----

// Releases what the class holds, each part only when present; stops at the
// first failure, which is returned. A part is cleared once released: after
// success, or at once for the parts whose close frees them whatever it
// reports (engine-object class, query object, broker, resource record, data
// class, lock class, heap object), so that a later call goes on after it.
TAMR_ERROR hlp_ClassTeardown(KxApiClass *cls) {
  TAMR_ERROR e = 0;
  RsrcRecord *r = cls->rsrc;
  // The parts go in reverse order of their opening, except that the registry is closed before the
  // parameter store although it was opened first. What was built on the resource handle is thus
  // gone before the handle closes.
  if (cls->ttseg != nullptr && cls->hTtsegClass.pHandleData != nullptr) {
    e = cls->ttseg->ClassClose(cls->hTtsegClass);
    cls->hTtsegClass = KX_HSAFE{};
    if (e != 0) return e;
  }
  if (cls->compQuery != nullptr && cls->hCompQuery.pHandleData != nullptr) {
    e = cls->compQuery->pfObjClose(cls->hCompQuery);
    cls->hCompQuery = KX_HSAFE{};
    if (e != 0) return e;
  }
  if (r != nullptr && r->pLog != nullptr) {
    // The heap and the data class were given this log and outlive it, so they are detached before
    // it closes and cannot write to it afterwards.
    tts_kx_heap_SetLog(cls->heap, nullptr, nullptr);
    if (cls->dataClass != nullptr) tts_kx_osspi_cb_cache_SetLog(cls->dataClass, nullptr, nullptr);
    if ((e = tts_kx_log_ObjClose(r->pLog)) != 0) return e;
    // Cleared only after a successful close, so a repeated teardown tries the same log again.
    r->pLog = nullptr;
    cls->subscribed = false;
  }
  if (cls->logClass != nullptr) {
    if ((e = tts_kx_log_ClassClose(cls->logClass)) != 0) return e;
    cls->logClass = nullptr;
  }
  if (r != nullptr && r->pObjc != nullptr) {
    if ((e = tts_kx_objc_ObjClose(r->pObjc)) != 0) return e;
    r->pObjc = nullptr;
  }
  if (r != nullptr && r->pParamc != nullptr) {
    if ((e = tts_kx_paramc_ObjClose(r->pParamc)) != 0) return e;
    r->pParamc = nullptr;
  }
  if (r != nullptr && r->pBroker != nullptr) {
    e = tts_kx_brk_ObjClose(r->pBroker);
    // Cleared before the result is tested: a retry must not close it twice.
    r->pBroker = nullptr;
    if (e != 0) return e;
  }
  if (cls->brokerClass != nullptr) {
    e = tts_kx_brk_ClassClose(cls->brokerClass);
    cls->brokerClass = nullptr;
    if (e != 0) return e;
  }
  // The local record pointer is stale once this handle is closed; the steps below use only the
  // class.
  if (cls->hRsrc.pHandleData != nullptr) {
    e = tts_kx_rsrc_Close(cls->hRsrc);
    cls->hRsrc = KX_HRESOURCE{};
    cls->rsrc = nullptr;
    if (e != 0) return e;
  }
  if (cls->dataClass != nullptr) {
    e = tts_kx_osspi_cb_cache_ClassClose(cls->dataClass);
    cls->dataClass = nullptr;
    if (e != 0) return e;
  }
  // Closed after the resource record and the data class, which were both opened with it.
  if (cls->lockClass != nullptr) {
    e = tts_kx_critsec_cb_ClassClose(&cls->lockClass);
    cls->lockClass = nullptr;
    if (e != 0) return e;
  }
  // Comes last because the parts above were opened on this heap.
  if (cls->heap != nullptr) {
    e = tts_kx_heap_cb_Close(cls->heap);
    cls->heap = nullptr;
    if (e != 0) return e;
  }
  return 0;
}

// Steps 4 to 9 of the class build: broker, registry, parameters, logs,
// component query, engine-object class and the tables kept for instances.
TAMR_ERROR hlp_ClassServices(KxApiClass *cls, const KX_INSTALL *install) {
  // Returns at the first failure and releases nothing itself; kx_ttsInitialize then runs
  // hlp_ClassTeardown, which finds the finished parts through the fields set here.
  RsrcRecord *r = cls->rsrc;
  if (install->pBinBrokerInfo == nullptr) return KX_ZMIT_ERR_INVALID_PARAM_VALUE;
  const IBroker *broker = nullptr;
  TAMR_ERROR e = tts_kx_engbrk_GetInterface(0, &broker);
  if (e != 0) return e;
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, install->pBinBrokerInfo};
  if ((e = tts_kx_brk_ClassOpen(cls->hRsrc, broker, &info, &cls->brokerClass)) != 0) return e;
  if ((e = tts_kx_brk_ObjOpen(nullptr, cls->brokerClass, &r->pBroker)) != 0) return e;
  if ((e = tts_kx_objc_ObjOpen(nullptr, cls->hRsrc, &r->pObjc)) != 0) return e;
  if ((e = tts_kx_paramc_ObjOpen(nullptr, cls->hRsrc, &r->pParamc)) != 0) return e;
  if ((e = tts_kx_log_ClassOpen(cls->hRsrc, nullptr, &cls->logClass)) != 0) return e;
  if ((e = tts_kx_log_ObjOpen(cls->logClass, &r->pLog)) != 0) return e;
  // One callback is enough to subscribe. The log is given the address of the forwarder inside the
  // class, which stays in place until the log is closed.
  if (cls->hasForwarder && (cls->forwarder.pfError != nullptr || cls->forwarder.pfDiagnostic != nullptr)) {
    if ((e = tts_kx_log_SubscriberAdd(r->pLog, &cls->forwarder, &SelkoLogSub)) != 0) return e;
    cls->subscribed = true;
  }
  // The result is not kept as an error: without this table the class still opens, with heap and
  // data class left without a log.
  const ILog *logTable = nullptr;
  if (tts_kx_log_GetInterface(1, &logTable) == 0) {
    // Heaps and caches without a log entry simply keep logging nothing.
    tts_kx_heap_SetLog(cls->heap, logTable, r->pLog);
    tts_kx_osspi_cb_cache_SetLog(cls->dataClass, logTable, r->pLog);
  }
  const void *table = nullptr;
  if ((e = tts_kx_compquery_GetInterface(1, &table)) != 0) return e;
  cls->compQuery = static_cast<const ICompQuery *>(table);
  if ((e = cls->compQuery->pfObjOpen(KX_HSAFE{}, cls->hRsrc, &cls->hCompQuery)) != 0) return e;
  if ((e = tts_kx_ttseg_GetInterface(3, &table)) != 0) return e;
  cls->ttseg = static_cast<const ITtsEg *>(table);
  if ((e = cls->ttseg->ClassOpen(cls->hRsrc, &cls->hTtsegClass)) != 0) return e;
  const ISynthStream *ss = nullptr;
  if ((e = tts_kx_synthstream_GetInterface(1, &ss)) != 0) return e;
  // This table and the next are only stored here; each instance later registers them in its own
  // registry.
  cls->synthStream = ss;
  if ((e = tts_kx_lingdb_GetInterface(1, &cls->lingDb)) != 0) return e;
  return 0;
}

// ---- engine instance ----

void hlp_Unregister(KxObjc *objc, const char *name, bool *registered, TAMR_ERROR *first) {
  // The flag makes the call repeatable: a name is removed only if it was registered, and after a
  // failure the flag stays set.
  if (!*registered) return;
  TAMR_ERROR e = tts_kx_objc_UnregisterObject(objc, name);
  hlp_Keep(e, first);
  if (e == 0) *registered = false;
}

// Releases what the instance holds in the order of kx_ttsClose, going on
// after failures; returns the first failure. The record itself stays.
TAMR_ERROR hlp_InstanceTeardown(KxApiInstance *inst) {
  TAMR_ERROR first = 0;
  RsrcRecord *r = inst->rsrc;
  tts_kx_heap_Free(inst->heap, inst->savedPlainType);
  inst->savedPlainType = nullptr;
  // The registry must still be open to take the object back, so this comes well before it is
  // closed. The pointer is dropped even if the release reports a failure.
  if (inst->phonmapHeld && r != nullptr) {
    hlp_Keep(tts_kx_objc_ReleaseObject(r->pObjc, "PHONMAP"), &first);
    inst->phonmapHeld = false;
    inst->phonmap = nullptr;
  }
  if (inst->lipSync != nullptr) {
    hlp_Keep(tts_kx_lipsync_ObjClose(inst->lipSync), &first);
    inst->lipSync = nullptr;
  }
  // The engine object was opened on the instance's resource handle, so it closes while the log,
  // registry and parameters are still there.
  if (inst->hEngine.pHandleData != nullptr) {
    hlp_Keep(inst->cls->ttseg->ObjClose(inst->hEngine), &first);
    inst->hEngine = KX_HSAFE{};
  }
  if (r != nullptr && r->pLog != nullptr) {
    TAMR_ERROR e = tts_kx_log_ObjClose(r->pLog);
    hlp_Keep(e, &first);
    // From here on hlp_InstLog falls back to the class log, so later messages still have a
    // destination.
    if (e == 0) r->pLog = nullptr;
    inst->subscribed = false;
  }
  if (r != nullptr && r->pObjc != nullptr) {
    // Both names have to leave the registry before the registry itself is closed below.
    hlp_Unregister(r->pObjc, "LINGDB", &inst->ldRegistered, &first);
    hlp_Unregister(r->pObjc, "SYNTHSTREAM", &inst->ssRegistered, &first);
    TAMR_ERROR e = tts_kx_objc_ObjClose(r->pObjc);
    hlp_Keep(e, &first);
    if (e == 0) r->pObjc = nullptr;
  }
  if (r != nullptr && r->pParamc != nullptr) {
    TAMR_ERROR e = tts_kx_paramc_ObjClose(r->pParamc);
    hlp_Keep(e, &first);
    if (e == 0) r->pParamc = nullptr;
  }
  if (r != nullptr && r->pBroker != nullptr) {
    hlp_Keep(tts_kx_brk_ObjClose(r->pBroker), &first);
    r->pBroker = nullptr;
  }
  if (inst->lock != nullptr) {
    hlp_Keep(tts_kx_critsec_ObjClose(inst->lock), &first);
    inst->lock = nullptr;
  }
  if (inst->hRsrc.pHandleData != nullptr) {
    hlp_Keep(tts_kx_rsrc_Close(inst->hRsrc), &first);
    inst->hRsrc = KX_HRESOURCE{};
    // The record belongs to the handle just closed, so both are cleared together.
    inst->rsrc = nullptr;
  }
  return first;
}

// Frees the record after the teardown.
void hlp_InstanceFree(KxApiInstance *inst) {
  // Read first, because the instance is gone by the end and the class is needed for its free
  // function.
  KxApiClass *cls = inst->cls;
  // The counter is what kx_ttsUnInitialize checks; the flag makes sure only an instance that
  // raised it lowers it.
  if (inst->counted) --cls->openInstances;
  if (inst->heap != nullptr) tts_kx_heap_cb_Close(inst->heap);
  inst->mark = 0;
  // Uses the application heap handle given to kx_ttsOpen, the same one the record was allocated
  // from.
  cls->heapTable.pfFree(inst->hHeap, inst);
}

void hlp_Failed(KxApiInstance *inst, TAMR_U32 messageId, TAMR_ERROR e) {
  zmit_hlp_Public(hlp_InstLog(inst), messageId, "%s%x", "wzError", e);
}

// A default that cannot be set is reported but does not stop the open; the parameter then simply
// lacks that value.
void hlp_SetDefault(KxApiInstance *inst, TAMR_ERROR e) {
  if (e != 0) hlp_Failed(inst, KX_API_MSG_DEFAULT_PARAM, e);
}

// Steps 4 to 9 of kx_ttsOpen.
TAMR_ERROR hlp_InstanceServices(KxApiInstance *inst) {
  // Returns at the first failure and leaves cleanup to hlp_InstanceTeardown. The exception is the
  // broker, which the early error paths close themselves.
  KxApiClass *cls = inst->cls;
  KxBroker *broker = nullptr;
  TAMR_ERROR e = tts_kx_brk_ObjOpen(KX_API_PRODUCT, cls->brokerClass, &broker);
  if (e != 0) {
    hlp_Failed(inst, KX_API_MSG_BROKER, e);
    return e;
  }
  if ((e = tts_kx_critsec_ObjOpen(cls->lockClass, inst->heap, &inst->lock)) != 0) {
    // No resource record refers to the broker yet, so the teardown could not find it. The same
    // holds for the two failures below.
    tts_kx_brk_ObjClose(broker);
    zmit_hlp_Public(hlp_InstLog(inst), KX_API_MSG_LOCK_OPEN, "%s%x", "wzerror", e);
    return e;
  }
  if ((e = tts_kx_rsrc_Open(inst->heap, cls->lockClass, broker, nullptr, &inst->hRsrc)) != 0) {
    tts_kx_brk_ObjClose(broker);
    hlp_Failed(inst, KX_API_MSG_RSRC, e);
    return e;
  }
  if ((e = tts_kx_InitRsrcFunction(inst->hRsrc, &inst->rsrc)) != 0) {
    // Cleared so that the teardown skips the parts it would reach through the record; the resource
    // handle itself is still closed there.
    inst->rsrc = nullptr;
    tts_kx_brk_ObjClose(broker);
    hlp_Failed(inst, KX_API_MSG_RSRC, e);
    return e;
  }
  RsrcRecord *r = inst->rsrc;
  r->pDataClass = cls->dataClass;
  inst->state = KX_API_STATE_IDLE;
  // The log opens before parameters and registry, so failures of those are already written to the
  // instance's own log.
  if (cls->logClass != nullptr) {
    if ((e = tts_kx_log_ObjOpen(cls->logClass, &r->pLog)) != 0) return e;
    if (cls->hasForwarder &&
        (inst->forwarder.pfError != nullptr || inst->forwarder.pfDiagnostic != nullptr)) {
      // Uses the class's callbacks but the log handle given to kx_ttsOpen, so the application can
      // tell instances apart.
      if ((e = tts_kx_log_SubscriberAdd(r->pLog, &inst->forwarder, &SelkoLogSub)) != 0) return e;
      inst->subscribed = true;
    }
  }
  if ((e = tts_kx_paramc_ObjOpen(nullptr, inst->hRsrc, &r->pParamc)) != 0) {
    hlp_Failed(inst, KX_API_MSG_PARAMC, e);
    return e;
  }
  if ((e = tts_kx_objc_ObjOpen(nullptr, inst->hRsrc, &r->pObjc)) != 0) {
    hlp_Failed(inst, KX_API_MSG_OBJC, e);
    return e;
  }
  KxParamc *p = r->pParamc;
  hlp_SetDefault(inst, tts_kx_paramc_ParamSetUInt(p, "waitfactor", 1));
  hlp_SetDefault(inst, tts_kx_paramc_ParamSetUInt(p, "maxinputlength", 250));
  hlp_SetDefault(inst, tts_kx_paramc_ParamSetStr(p, "inputmimetype", KX_API_TYPE_UTF16));
  hlp_SetDefault(inst, tts_kx_paramc_ParamSetStr(p, "lidvoiceswitch", "no"));
  hlp_SetDefault(inst, tts_kx_paramc_ParamSetInt(p, "phonmapmrkenabled", 0));
  KxObjcObject ss{1, cls->synthStream, KX_HSAFE{}, 0};
  if ((e = tts_kx_objc_RegisterObject(r->pObjc, "SYNTHSTREAM", &ss)) != 0) {
    hlp_Failed(inst, KX_API_MSG_SYNTHSTREAM, e);
    return e;
  }
  // Set only after success, as the teardown unregisters exactly what these flags mark.
  inst->ssRegistered = true;
  KxObjcObject ld{1, cls->lingDb, KX_HSAFE{}, 0};
  if ((e = tts_kx_objc_RegisterObject(r->pObjc, "LINGDB", &ld)) != 0) {
    hlp_Failed(inst, KX_API_MSG_LINGDB, e);
    return e;
  }
  inst->ldRegistered = true;
  // Only the PCM and TaInfo entries are filled. The instance is passed along with the callbacks
  // when the engine object is opened.
  TtsEgCallbacks callbacks{nullptr, zmit_hlp_ProcessPcmStream, nullptr, nullptr,
                           zmit_hlp_ProcessTaInfoStream};
  if ((e = cls->ttseg->ObjOpen(cls->hTtsegClass, inst->hRsrc, &callbacks, inst, nullptr, &inst->hEngine)) !=
      0) {
    // Wiped after a failed open so that the teardown does not try to close a handle that was never
    // completed.
    inst->hEngine = KX_HSAFE{};
    hlp_Failed(inst, KX_API_MSG_ENGINE, e);
    return e;
  }
  if ((e = tts_kx_lipsync_ObjOpen(inst->heap, &inst->lipSync)) != 0) {
    inst->lipSync = nullptr;
    hlp_Failed(inst, KX_API_MSG_LIPSYNC, e);
    return e;
  }
  return 0;
}

// Enters the instance lock and reports a failure. On success the caller must leave the lock on
// every path. The function name is optional and adds a key to the message when given.
TAMR_ERROR hlp_EnterLock(KxApiInstance *inst, const char *function) {
  TAMR_ERROR e = tts_kx_critsec_Enter(inst->lock);
  if (e != 0) {
    if (function != nullptr)
      zmit_hlp_Public(hlp_InstLog(inst), KX_API_MSG_LOCK, "%s%s%s%x", "function", function, "wzError", e);
    else
      zmit_hlp_Public(hlp_InstLog(inst), KX_API_MSG_LOCK, "%s%x", "wzError", e);
  }
  return e;
}

}  // namespace

// The entries are positional, so their order has to match the fields of ILogSubscriber. Three are
// filled: text messages, public messages and the log level query.
const ILogSubscriber SelkoLogSub = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    zmit_LogOutText,
    nullptr,
    zmit_LogOutPublic,
    nullptr,
    zmit_LogGetLogLevel,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- shared helpers ----

KxApiClass *zmit_hlp_Class(KX_HSPEECH hSpeech) {
  // The check word is compared before the pointer is followed. The mark then rejects a class whose
  // teardown is under way, since kx_ttsUnInitialize changes it first.
  if (hSpeech.u32Check != KX_HSPEECH_CHECK || hSpeech.pHandleData == nullptr) return nullptr;
  auto *cls = static_cast<KxApiClass *>(hSpeech.pHandleData);
  return cls->mark == KX_API_CLASS_MARK ? cls : nullptr;
}

KxApiInstance *zmit_hlp_Instance(KX_HINSTANCE hInstance) {
  if (hInstance.u32Check != KX_HINSTANCE_CHECK || hInstance.pHandleData == nullptr) return nullptr;
  auto *inst = static_cast<KxApiInstance *>(hInstance.pHandleData);
  // kx_ttsClose replaces the mark before its teardown, so an instance being closed no longer
  // resolves.
  return inst->mark == KX_API_INSTANCE_MARK ? inst : nullptr;
}

KX_HINSTANCE zmit_hlp_InstanceHandle(KxApiInstance *inst) { return KX_HINSTANCE{inst, KX_HINSTANCE_CHECK}; }

void zmit_hlp_Trace(KxLog *log, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VOutText(log, &SelkoApiModule, KX_LOG_LEVEL_TRACE, 0, format, ap);
  va_end(ap);
}

// Arguments alternate between key and value, each pair matched by two conversions: "%s%x" with
// "wzError" and e is one pair.
void zmit_hlp_Public(KxLog *log, TAMR_U32 messageId, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VOutPublic(log, &SelkoApiModule, messageId, format, ap);
  va_end(ap);
}

// Copies the whole string or nothing, never a cut one. With size 4, "abc" fits with its
// terminator, while "abcd" leaves an empty string and returns the error. A null source counts as
// empty.
TAMR_ERROR zmit_loc_strncpy(const char *source, char *destination, size_t size) {
  if (destination == nullptr || size == 0) return KX_ZMIT_ERR_BUFFER_TOO_SMALL;
  if (source == nullptr) source = "";
  size_t n = tts_kx_cstdlib_strlen(source);
  if (n > size - 1) {
    destination[0] = 0;
    return KX_ZMIT_ERR_BUFFER_TOO_SMALL;
  }
  tts_kx_cstdlib_memcpy(destination, source, n + 1);
  return 0;
}

// Claims the instance for one operation: the test for idle and the change to the new state happen
// under one lock, so two callers cannot both succeed. The lock is not held on return; the new
// state keeps others out until zmit_hlp_Unlock sets it back.
TAMR_ERROR zmit_hlp_LockFromIdle(KxApiInstance *inst, const char *function, TAMR_U32 newState,
                                 TAMR_U32 *previous) {
  if (previous != nullptr) *previous = 0;
  TAMR_ERROR e = hlp_EnterLock(inst, function);
  if (e != 0) return e;
  const TAMR_U32 old = inst->state;
  if (old == KX_API_STATE_IDLE) inst->state = newState;
  tts_kx_critsec_Leave(inst->lock);
  // Decided from the value read under the lock, while the message is written after leaving it.
  if (old != KX_API_STATE_IDLE) {
    zmit_hlp_Public(hlp_InstLog(inst), KX_API_MSG_STATE, "%s%s", "function", function);
    return KX_ZMIT_ERR_INVALID_STATE;
  }
  if (previous != nullptr) *previous = old;
  return 0;
}

// Ends a claim by writing the given state, without checking the present one. Callers hand back the
// previous state they got from zmit_hlp_LockFromIdle.
TAMR_ERROR zmit_hlp_Unlock(KxApiInstance *inst, TAMR_U32 state) {
  TAMR_ERROR e = hlp_EnterLock(inst, nullptr);
  if (e != 0) return e;
  inst->state = state;
  tts_kx_critsec_Leave(inst->lock);
  return 0;
}

// The result is a snapshot, since the state may change as soon as the lock is left. On a failed
// lock it reads 0, so the return code must be checked first.
TAMR_ERROR zmit_hlp_GetState(KxApiInstance *inst, TAMR_U32 *state, const char *function) {
  *state = 0;
  TAMR_ERROR e = hlp_EnterLock(inst, function);
  if (e != 0) return e;
  *state = inst->state;
  tts_kx_critsec_Leave(inst->lock);
  return 0;
}

TAMR_ERROR zmit_hlp_ReadStopFlag(KxApiInstance *inst, int *flag) {
  *flag = 0;
  TAMR_U32 state = 0;
  TAMR_ERROR e = zmit_hlp_GetState(inst, &state);
  // Only the stopping state raises the flag; when the state cannot be read the flag stays 0 and
  // the error is returned.
  if (e == 0) *flag = state == KX_API_STATE_STOPPING ? 1 : 0;
  return e;
}

// Asks a running synthesis to stop by changing its state, which zmit_hlp_ReadStopFlag then
// reports. It does not wait for the synthesis to end.
TAMR_ERROR zmit_hlp_SetStateInterrupted(KxApiInstance *inst) {
  TAMR_ERROR e = hlp_EnterLock(inst, nullptr);
  if (e != 0) return e;
  const TAMR_U32 old = inst->state;
  if (old == KX_API_STATE_SYNTHESIZING || old == KX_API_STATE_COOPERATIVE)
    inst->state = KX_API_STATE_STOPPING;
  tts_kx_critsec_Leave(inst->lock);
  // Repeating the request is harmless: an instance already stopping, or in state 5, counts as
  // success and keeps its state.
  if (old == KX_API_STATE_SYNTHESIZING || old == KX_API_STATE_COOPERATIVE || old == 5 ||
      old == KX_API_STATE_STOPPING)
    return 0;
  // Only states up to configuring write the public message; all states that reach this point
  // return the error.
  if (old <= KX_API_STATE_CONFIGURING) zmit_hlp_Public(hlp_InstLog(inst), KX_API_MSG_STATE, nullptr);
  return KX_ZMIT_ERR_INVALID_STATE;
}

// ---- public functions ----

TAMR_ERROR kx_ttsInitialize(const KX_INSTALL *pInstall, KX_HSPEECH *phSpeech) {
  if (pInstall == nullptr || phSpeech == nullptr) return KX_API_ERR_NULL_ARG;
  *phSpeech = KX_HSPEECH{};
  // Heap and data stream are mandatory, and of the heap functions calloc and free are tested
  // because this code calls them directly. The other tables may be null.
  if (pInstall->fmtVersion != KX_INSTALL_FMT_VERSION || pInstall->pIHeap == nullptr ||
      pInstall->pIDataStream == nullptr || pInstall->pIHeap->pfCalloc == nullptr ||
      pInstall->pIHeap->pfFree == nullptr)
    return KX_API_ERR_RECORD_VERSION;
  // Taken straight from the application's heap, since the engine's own heap object does not exist
  // yet. The zeroed memory matters: the teardown treats null fields as parts never opened.
  auto *cls = static_cast<KxApiClass *>(pInstall->pIHeap->pfCalloc(pInstall->hHeap, 1, sizeof(KxApiClass)));
  if (cls == nullptr) return KX_API_ERR_NO_MEMORY;
  cls->mark = KX_API_CLASS_MARK;
  tts_kx_heap_TableFromInterface(pInstall->pIHeap, &cls->heapTable);
  cls->hHeap = pInstall->hHeap;
  // Copied by value, so the class keeps the functions itself; without a table the copy stays
  // zeroed.
  if (pInstall->pICritSec != nullptr) cls->critSec = *pInstall->pICritSec;
  cls->hCSClass = pInstall->hCSClass;
  tts_kx_osspi_AppFunctionsFromInstall(pInstall->pIDataStream, pInstall->pIDataMapping, &cls->dataFunctions);
  cls->hDataClass = pInstall->hDataClass;
  if (pInstall->pILog != nullptr) {
    cls->hasForwarder = true;
    cls->forwarder = KxApiForwarder{pInstall->pILog->pfError, pInstall->pILog->pfDiagnostic, pInstall->hLog};
  }

  // Each step runs only if the ones before it succeeded. The order is fixed by use: locks need the
  // heap, data access needs both, and the resource record is opened on heap and locks.
  TAMR_ERROR e = tts_kx_heap_cb_Open(&cls->heapTable, cls->hHeap, &cls->heap);
  if (e == 0)
    e = tts_kx_critsec_cb_ClassOpen(cls->heap, cls->hHeap, &cls->critSec, cls->hCSClass, &cls->lockClass);
  if (e == 0)
    e = tts_kx_osspi_cb_cache_ClassOpen(cls->heap, cls->hHeap, cls->lockClass, &cls->dataFunctions,
                                        cls->hDataClass, &cls->dataClass);
  if (e == 0) e = tts_kx_rsrc_Open(cls->heap, cls->lockClass, nullptr, nullptr, &cls->hRsrc);
  if (e == 0) {
    e = tts_kx_InitRsrcFunction(cls->hRsrc, &cls->rsrc);
    if (e == 0) cls->rsrc->pDataClass = cls->dataClass;
  }
  if (e == 0) e = hlp_ClassServices(cls, pInstall);
  if (e != 0) {
    // A class that cannot be taken down completely stays allocated.
    if (hlp_ClassTeardown(cls) == 0) cls->heapTable.pfFree(cls->hHeap, cls);
    // The build error is returned, whatever the teardown reported. The mapping drops module and
    // group: 0x88402007 becomes 0x80000007.
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  }
  *phSpeech = KX_HSPEECH{cls, KX_HSPEECH_CHECK};
  return 0;
}

TAMR_ERROR kx_ttsUnInitialize(KX_HSPEECH hSpeech) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  // Instances borrow the broker, lock, log and data classes held here, so the class must outlive
  // them all.
  if (cls->openInstances != 0) return KX_API_ERR_INVALID_STATE;
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(cls->hRsrc, &r) != 0) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_ClassLog(cls), "UnInitialize : Begin");
  // From now on zmit_hlp_Class refuses the handle, which keeps new instances from opening during
  // the teardown.
  cls->mark = KX_API_CLASS_CLOSING;
  TAMR_ERROR e = hlp_ClassTeardown(cls);
  if (e != 0) {
    // Makes the handle valid again so the application can repeat the call; the teardown then
    // resumes at the part that failed, or after it if that part was cleared.
    cls->mark = KX_API_CLASS_MARK;
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  }
  cls->mark = 0;
  cls->heapTable.pfFree(cls->hHeap, cls);
  return 0;
}

TAMR_ERROR kx_ttsOpen(KX_HSPEECH hSpeech, void *hHeap, void *hLog, KX_HINSTANCE *phInstance) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  if (phInstance == nullptr) return KX_API_ERR_NULL_ARG;
  *phInstance = KX_HINSTANCE{};
  KxLog *classLog = hlp_ClassLog(cls);
  zmit_hlp_Trace(classLog, "Open : Begin");
  // The functions are those of the class, but the memory comes from the heap handle given for this
  // instance.
  auto *inst = static_cast<KxApiInstance *>(cls->heapTable.pfCalloc(hHeap, 1, sizeof(KxApiInstance)));
  if (inst == nullptr) {
    zmit_hlp_Public(classLog, KX_API_MSG_OPEN_FAILED, nullptr);
    return KX_API_ERR_NO_MEMORY;
  }
  inst->cls = cls;
  inst->hHeap = hHeap;
  inst->forwarder = KxApiForwarder{cls->forwarder.pfError, cls->forwarder.pfDiagnostic, hLog};
  // Counted before anything can fail, so success and failure both end in hlp_InstanceFree, which
  // takes the count back.
  ++cls->openInstances;
  inst->counted = true;
  TAMR_ERROR e = tts_kx_heap_cb_Open(&cls->heapTable, hHeap, &inst->heap);
  if (e == 0) {
    inst->mark = KX_API_INSTANCE_MARK;
    inst->initMode = 12;
    inst->textMode = 1;
    inst->nextDoneValue = 1;
    e = hlp_InstanceServices(inst);
  } else {
    // Tells hlp_InstanceFree that there is no heap object to close.
    inst->heap = nullptr;
  }
  if (e != 0) {
    hlp_InstanceTeardown(inst);
    hlp_InstanceFree(inst);
    // Written to the class log, because the instance and its own log no longer exist here.
    zmit_hlp_Public(classLog, KX_API_MSG_OPEN_FAILED, nullptr);
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  }
  *phInstance = zmit_hlp_InstanceHandle(inst);
  zmit_hlp_Trace(inst->rsrc->pLog, "Open : End");
  return 0;
}

// Closes an idle instance only. Once the teardown has begun the instance is freed even if a part
// fails to close, so after such an error the handle is gone and the call cannot be repeated.
TAMR_ERROR kx_ttsClose(KX_HINSTANCE hInstance) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxApiClass *cls = inst->cls;
  zmit_hlp_Trace(hlp_InstLog(inst), "Close : Begin");
  TAMR_U32 state = 0;
  TAMR_ERROR e = zmit_hlp_GetState(inst, &state, "kx_ttsClose");
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  if (state != KX_API_STATE_IDLE) return KX_API_ERR_INVALID_STATE;
  inst->mark = KX_API_INSTANCE_CLOSING;
  e = hlp_InstanceTeardown(inst);
  // The instance log is closed by now, so the end is traced in the class log.
  zmit_hlp_Trace(hlp_ClassLog(cls), "Close : End");
  hlp_InstanceFree(inst);
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

TAMR_ERROR kx_ttsSetOutDevice(KX_HINSTANCE hInstance, const KX_OUTDEVINFO *pOutDevInfo) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_InstLog(inst), "SetOutDevice : Begin");
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(inst->hRsrc, &r);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  // The argument checks come before the state is claimed, so a rejected call leaves the instance
  // idle and the previous device in place.
  if (pOutDevInfo == nullptr) return KX_API_ERR_NULL_ARG;
  if (pOutDevInfo->pfOutNotify == nullptr) return KX_API_ERR_INVALID_PARAM_VALUE;
  TAMR_U32 previous = 0;
  e = zmit_hlp_LockFromIdle(inst, "kx_ttsSetOutDevice", KX_API_STATE_CONFIGURING, &previous);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  // Written without holding the lock; the configuring state stands in for it, since
  // zmit_hlp_LockFromIdle refuses any other claim meanwhile.
  inst->pfOutNotify = pOutDevInfo->pfOutNotify;
  inst->pUserData = pOutDevInfo->pUserData;
  // Puts back the state found before, which is idle, as the claim succeeds from no other.
  e = zmit_hlp_Unlock(inst, previous);
  zmit_hlp_Trace(hlp_InstLog(inst), "SetOutDevice : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Lends the caller the instance's own resource record. It stays owned by the instance and must not
// be used after kx_ttsClose. On a failure after the null check the output is null.
TAMR_ERROR kx_ttsGetRsrc(KX_HINSTANCE hInstance, RsrcRecord **ppRsrc) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  if (ppRsrc == nullptr) return KX_API_ERR_NULL_ARG;
  *ppRsrc = nullptr;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(inst->hRsrc, &r);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  *ppRsrc = r;
  return 0;
}
