// The resource record: the services (heap, locks, broker, log, parameters,
// shared objects, data access) of one engine class or one engine instance,
// reached through a resource handle {record, 7777}.
#ifndef KX_PLATFORM_RSRC_H
#define KX_PLATFORM_RSRC_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

// Services owned by other modules; each module completes its own type.
struct KxBroker;     // broker object
struct KxLog;        // log object
struct KxParamc;     // parameter store
struct KxObjc;       // object registry
struct KxDataClass;  // data class over the application's stream and mapping functions

constexpr TAMR_U16 KX_RSRC_CHECK = 7777;

// The record keeps a by-value copy of the broker's interface table. Here it
// is only an array of 34 opaque function slots; the broker module defines
// the typed table (same size, static_assert it) and copies it in and reads
// it back through its own call layer. Nothing else touches these slots.
constexpr unsigned KX_RSRC_BROKER_INTERFACE_SLOTS = 34;
typedef void (*KxRsrcInterfaceSlot)(void);

// Field order is fixed. The record belongs to the heap object stored in it
// and is created zeroed; the log, parameter-store, object-registry and
// broker opens write their own fields later.
struct RsrcRecord {
  TAMR_U16 u16Check;  // always KX_RSRC_CHECK
  KxHeap *pHeap;
  KxLockClass *pCritSecClass;
  KxBroker *pBroker;
  KxLog *pLog;
  KxParamc *pParamc;
  KxObjc *pObjc;
  void *pReserved;  // always null
  KxDataClass *pDataClass;
  KxRsrcInterfaceSlot brokerInterface[KX_RSRC_BROKER_INTERFACE_SLOTS];  // class record only
};

// The record of the null handle: check word 7777, every service null. It
// lives in read-only data; tts_kx_InitRsrcFunction hands it out for the
// null handle and for every handle that does not resolve. A module that
// writes into a resolved record (log, parameter store, object registry,
// broker opens) must first make sure it is not this one:
//   if (rec == &tts_kx_g_NullResource) ... refuse ...
extern const RsrcRecord tts_kx_g_NullResource;

constexpr TAMR_U32 KX_RSRC_GROUP = 1;
constexpr TAMR_ERROR KX_RSRC_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_RSRC, KX_RSRC_GROUP, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_RSRC_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_RSRC, KX_RSRC_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_RSRC_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_RSRC, KX_RSRC_GROUP, KX_ERR_NO_MEMORY);

// Allocates a zeroed record through `heapObject` holding the four given
// services and returns {record, 7777}. On failure *handle is the null handle.
TAMR_ERROR tts_kx_rsrc_Open(KxHeap *heapObject, KxLockClass *lockClass, KxBroker *brokerObject, KxLog *logObject,
                            KX_HRESOURCE *handle);

// Resolves a resource handle. *record is always set: to the handle's record
// on success, else to tts_kx_g_NullResource (also for the null handle, which
// succeeds). Bad handles give KX_RSRC_ERR_INVALID_HANDLE. A null `record`
// gives KX_RSRC_ERR_NULL_ARG.
TAMR_ERROR tts_kx_InitRsrcFunction(KX_HRESOURCE handle, RsrcRecord **record);

// Zeroes and frees the handle's record through the heap object it holds.
// The null handle (and a handle on the null record) succeeds and touches
// nothing; a handle that does not resolve returns the resolution failure.
TAMR_ERROR tts_kx_rsrc_Close(KX_HRESOURCE handle);

#endif
