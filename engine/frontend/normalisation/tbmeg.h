// The prompt-template component "ttt/tbm": once a request's whole UTF-8
// text is in, a text that matches a template of the loaded PT10 set (its
// slots cut out) is replaced by the template's output with the slots filled
// in; any other text passes unchanged. The result is its own text stream.
// One template set at a time is its resource: given as data (kept by the
// caller until unloaded), broker data, or fetched through "INET" (copied).
#ifndef KX_FRONTEND_NORMALISATION_TBMEG_H
#define KX_FRONTEND_NORMALISATION_TBMEG_H

#include "frontend/normalisation/pts.h"
#include "frontend/normalisation/tttstream.h"
#include "kx_tts.h"
#include "platform/pipemod.h"

// Check word of the object handle.
constexpr TAMR_U32 KX_TBMEG_CHECK = 1029;

// The resource type (also with ";loader=broker").
constexpr const char KX_TBMEG_PT_TYPE[] = "application/x-parlovane-pt+bin";
extern const char *const SZ_TBMEG_CONTENT_TYPES[];
// Name of a template set loaded without one.
constexpr const char KX_TBMEG_DEFAULT_NAME[] = "in-memory PTS";

// Public messages.
enum : TAMR_U32 {
  KX_TBMEG_MSG_ALREADY_LOADED = 67001,
  KX_TBMEG_MSG_NO_SOURCE = 67002,
};

// Trace-tuning record ids.
constexpr TAMR_U32 KX_TBMEG_TRACE_END = 4;
constexpr TAMR_U32 KX_TBMEG_TRACE_LOADED = 700;
constexpr TAMR_U32 KX_TBMEG_TRACE_UNLOAD = 701;
constexpr TAMR_U32 KX_TBMEG_TRACE_PROCESS = 702;
constexpr TAMR_U32 KX_TBMEG_TRACE_INPUT = 703;
constexpr TAMR_U32 KX_TBMEG_TRACE_OUTPUT = 704;

extern const ModInfo tts_kx_modInfoTbm;

struct TbmegObject {
  KX_HRESOURCE hRsrc;
  TttStreams io;         // shared objects and the request's streams
  unsigned char *fetched;  // owned copy of a fetched template set, or null
  char *name;              // of the loaded set, owned
  KX_HSAFE set;            // the loaded PromptTemplateSet, or the null handle
};

// The component's table: the pipeline-module slots.
using ITbmeg = IPipelineModule;

// Versions 0 and 1 (low byte) give ITbmeg.
TAMR_ERROR tts_kx_tbmeg_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tbmeg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tbmeg_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tbmeg_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes);
// Data given is borrowed until the set is unloaded; `hFetch` is the
// fetch-property map handed to the fetcher.
TAMR_ERROR tbmeg_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                              size_t size, KX_HSAFE hFetch, KX_HSAFE *phResource);
TAMR_ERROR tbmeg_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR tbmeg_ProcessStart(KX_HSAFE hObj, KX_HSAFE hMessage);
TAMR_ERROR tbmeg_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tbmeg_ProcessEnd(KX_HSAFE hObj);

#endif
