// Parameter store: the named byte-string settings of one engine class or
// instance, with listeners that may refuse or learn of changes and restore
// points that undo the changes of one synthesis.
#ifndef KX_PLATFORM_PARAMC_H
#define KX_PLATFORM_PARAMC_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/rsrc.h"

struct KxParamc;               // the store (RsrcRecord::pParamc)
struct KxParamRestorePoint;    // handle of an open restore point
struct KxParamIterator;

// A listener. Notify is required, Consult optional. Both run while the
// store's lock is held: they must not call the locking operations of the
// same store and change other parameters only with tts_kx_paramc_ParamRipple.
// `value` is the new value; like everything ParamGet hands out it is
// borrowed and valid only during the call.
struct KxParamListener {
  void *pUserData;
  // Leaves *allow at 1 to let the change happen, sets it to 0 to refuse.
  TAMR_ERROR (*pfConsult)(void *userData, const char *name, const char *value, int *allow);
  TAMR_ERROR (*pfNotify)(void *userData, const char *name, const char *value);
};

constexpr TAMR_U32 KX_PARAMC_GROUP = 1;
constexpr TAMR_ERROR KX_PARAMC_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PARAMC_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_PARAMC_ERR_REFUSED = tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_OUT_OF_RANGE);
constexpr TAMR_ERROR KX_PARAMC_ERR_HAS_LISTENERS =
    tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_PARAMC_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_NOT_FOUND);
constexpr TAMR_ERROR KX_PARAMC_ERR_END = tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_NO_MORE_INPUT);
constexpr TAMR_ERROR KX_PARAMC_ERR_BAD_ELEMENT = tts_kx_err_Make(KX_MOD_PARAMC, KX_PARAMC_GROUP, KX_ERR_UNDOCUMENTED);

// Takes heap object and lock class from the resource record; the caller
// stores the result (normally into RsrcRecord::pParamc).
TAMR_ERROR tts_kx_paramc_ObjOpen(void *reserved, KX_HRESOURCE hResource, KxParamc **store);
// Frees restore points, listeners, every value and the store. A null store
// is harmless. When the lock cannot be closed the store stays as it was.
TAMR_ERROR tts_kx_paramc_ObjClose(KxParamc *store);

// Sets. Values are byte strings of explicit length; the typed setters store
// text with its NUL (a null string as the empty string, integers as decimal
// text). Setting the value a parameter already has does nothing at all.
// Listeners are consulted, open restore points record the old value (the
// new one for permanent sets), then listeners are notified. A refusal gives
// KX_PARAMC_ERR_REFUSED and changes nothing. `bytes` is read until the call
// returns, listeners included: a value read with ParamGet may be set again
// (under its own or another name) only while no listener changes the
// parameter it was read from.
TAMR_ERROR tts_kx_paramc_ParamSet(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length);
TAMR_ERROR tts_kx_paramc_ParamSetPermanent(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length);
TAMR_ERROR tts_kx_paramc_ParamSetStr(KxParamc *store, const char *name, const char *text);
TAMR_ERROR tts_kx_paramc_ParamSetStrPermanent(KxParamc *store, const char *name, const char *text);
TAMR_ERROR tts_kx_paramc_ParamSetInt(KxParamc *store, const char *name, TAMR_S32 value);
TAMR_ERROR tts_kx_paramc_ParamSetIntPermanent(KxParamc *store, const char *name, TAMR_S32 value);
TAMR_ERROR tts_kx_paramc_ParamSetUInt(KxParamc *store, const char *name, TAMR_U32 value);
TAMR_ERROR tts_kx_paramc_ParamSetUIntPermanent(KxParamc *store, const char *name, TAMR_U32 value);
// The set for listeners: takes no lock and consults nobody, but records for
// restore (not permanent) and notifies.
TAMR_ERROR tts_kx_paramc_ParamRipple(KxParamc *store, const char *name, const char *bytes, TAMR_U32 length);

// Reads. ParamGet hands out a pointer INTO THE STORE, not a copy (null for
// an empty value); `length` may be null. The pointer is valid only until the
// parameter is next set or removed, by anybody: another thread, a listener's
// ripple, a restore, RemoveAll or ObjClose. A set may reuse the same buffer,
// so an old pointer can show the new bytes or point at freed memory; copy the
// bytes when they must outlive the next change. Stored values always have a
// NUL after their `length` bytes, so a text value can be read as a string.
// A missing name gives KX_PARAMC_ERR_NOT_FOUND with null and 0.
TAMR_ERROR tts_kx_paramc_ParamGet(KxParamc *store, const char *name, const char **bytes, TAMR_U32 *length);
TAMR_ERROR tts_kx_paramc_ParamGetStr(KxParamc *store, const char *name, const char **text);
// The decimal value, read under the lock; 0 when the parameter is missing
// (the lookup's code is returned) or its value is shorter than 2 bytes.
TAMR_ERROR tts_kx_paramc_ParamGetInt(KxParamc *store, const char *name, TAMR_S32 *number);
TAMR_ERROR tts_kx_paramc_ParamGetUInt(KxParamc *store, const char *name, TAMR_U32 *number);
// Does nothing (values are not copied out); KX_PARAMC_ERR_INVALID_ARG for a null store.
TAMR_ERROR tts_kx_paramc_ParamRelease(KxParamc *store, const char *value);
// A trace hook around component calls; does nothing.
TAMR_ERROR tts_kx_paramc_ParamTraceSetStr(KxParamc *store, const char *name, const char *phase,
                                          const char *component);

// Refused with KX_PARAMC_ERR_HAS_LISTENERS while the parameter has listeners.
TAMR_ERROR tts_kx_paramc_ParamRemove(KxParamc *store, const char *name);
// Removes every parameter (listeners are not asked, their lists go too).
TAMR_ERROR tts_kx_paramc_ParamRemoveAll(KxParamc *store);

// A null or empty name means the global list; otherwise the parameter must
// exist. The record is copied; the same record may be added twice.
TAMR_ERROR tts_kx_paramc_ListenerAdd(KxParamc *store, const char *name, const KxParamListener *listener);
// Removes the first listener equal in all three fields.
TAMR_ERROR tts_kx_paramc_ListenerRemove(KxParamc *store, const char *name, const KxParamListener *listener);

// Restore points. A handle stays valid until its point is closed, whatever
// other points are opened or closed; an unknown handle gives
// KX_PARAMC_ERR_INVALID_ARG. Restoring replays the point (sets with
// listeners, removal of parameters made since, or the empty string for such
// a parameter that got listeners) and leaves the point open.
TAMR_ERROR tts_kx_paramc_ParamSetRestorePoint(KxParamc *store, KxParamRestorePoint **point);
TAMR_ERROR tts_kx_paramc_ParamRestore(KxParamc *store, KxParamRestorePoint *point);
TAMR_ERROR tts_kx_paramc_ParamCloseRestorePoint(KxParamc *store, KxParamRestorePoint *point);

// Walks all parameters in name order (byte order). The lock is held only
// while the iterator opens: parameters must not be removed while a walk is
// under way. Names and values handed out follow the lifetime rule of
// ParamGet. At the end Next gives KX_PARAMC_ERR_END with nulls and 0.
TAMR_ERROR tts_kx_paramc_IteratorOpen(KxParamc *store, KxParamIterator **iterator);
TAMR_ERROR tts_kx_paramc_IteratorNext(KxParamIterator *iterator, const char **name, const char **bytes,
                                      TAMR_U32 *length);
TAMR_ERROR tts_kx_paramc_IteratorClose(KxParamIterator *iterator);

// Calls `callback` for each parameter in name order. A negative result stops
// the walk and is returned, except one whose cause is "no more input"
// (0x017), which ends it as success.
typedef TAMR_ERROR (*KxParamIterateFn)(const char *name, const char *bytes, TAMR_U32 length, void *a,
                                       void *userData);
TAMR_ERROR tts_kx_paramc_Iterate(KxParamc *store, KxParamIterateFn callback, void *a, void *userData);

#endif
