// The shape of every pipeline component's interface table and the entry
// function each component exports to hand it out.
#ifndef KX_PLATFORM_PIPEMOD_H
#define KX_PLATFORM_PIPEMOD_H

#include <stddef.h>

#include <type_traits>

#include "kx_tts.h"

// `_GetInterface` entry: stores the module's constant table for an accepted
// interface version and returns 0, else the module's not-supported code.
// Every function in the built-in component table has exactly this type.
typedef TAMR_ERROR (*KxGetInterfaceFn)(TAMR_U32 version, const void **table);

// The answer of a `_GetInterface` that offers versions 0 and 1: a null
// place gives `nullPlace`; any other version a null table and
// `notSupported`.
template <class T>
TAMR_ERROR tts_kx_pipemod_Answer(TAMR_U32 version, const T **table, const std::type_identity_t<T> *own,
                                 TAMR_ERROR nullPlace, TAMR_ERROR notSupported) {
  if (table == nullptr) return nullPlace;
  *table = nullptr;
  if (version > 1) return notSupported;
  *table = own;
  return 0;
}

// Result codes of Process.
enum : TAMR_U32 {
  KX_RESULTS_NONE_NEED_MORE_INPUT = 0,
  KX_RESULTS_FULL = 1,
  KX_RESULTS_PARTIAL = 2,
  KX_RESULTS_PIPELINE_RESET = 3,
  KX_RESULTS_NONE_NEED_MORE_TIME = 4,
};

// Names the engine logs for Process results; 5 and 6 are defined as names
// only, no component reports them.
constexpr const char *KX_PROCESS_RESULT_NAMES[] = {
    "RESULTS_NONE_NEED_MORE_INPUT", "RESULTS_FULL", "RESULTS_PARTIAL", "RESULTS_PIPELINE_RESET",
    "RESULTS_NONE_NEED_MORE_TIME",  "UNKNOWN1",     "UNKNOWN2",
};
constexpr unsigned KX_PROCESS_RESULT_NAME_COUNT = sizeof(KX_PROCESS_RESULT_NAMES) / sizeof(KX_PROCESS_RESULT_NAMES[0]);

// Slot layout shared by every component table; a component's own table
// begins with these slots and adds its own operations after them. Any slot
// may be empty: the operation is then not offered.
struct IPipelineModule {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  TAMR_ERROR (*pfClassOpen)(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
  TAMR_ERROR (*pfClassClose)(KX_HSAFE hClass);
  TAMR_ERROR (*pfObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hInstRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*pfObjClose)(KX_HSAFE hObj);
  TAMR_ERROR (*pfObjReopen)(KX_HSAFE hObj);
  TAMR_ERROR (*pfResourceTypes)(KX_HSAFE hObj, const char *const **contentTypes);
  TAMR_ERROR (*pfResourceLoad)(KX_HSAFE hObj, const char *contentType, const char *uri, const void *data,
                               size_t size, KX_HSAFE hPassThrough, KX_HSAFE *phResource);
  TAMR_ERROR (*pfResourceUnload)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*pfResourceEnable)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*pfResourceDisable)(KX_HSAFE hObj, KX_HSAFE hResource);
  TAMR_ERROR (*pfProcessStart)(KX_HSAFE hObj, KX_HSAFE hStreamSet);
  TAMR_ERROR (*pfProcess)(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
  TAMR_ERROR (*pfProcessEnd)(KX_HSAFE hObj);
};

#endif
