// The text rewriting component "ttt/re": before the parsers see a request,
// its whole UTF-8 text is rewritten by the loaded RETTT rule sets (the
// alternative-escape rule sets first, then the ordinary ones, each phase
// from the last loaded to the first) and handed on as its own text stream.
// Rule sets are its resources: given as data, broker data or fetched
// through "INET".
#ifndef KX_FRONTEND_NORMALISATION_TTTEG_H
#define KX_FRONTEND_NORMALISATION_TTTEG_H

#include "frontend/normalisation/rettt.h"
#include "frontend/normalisation/tttstream.h"
#include "kx_tts.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"

// Check words of the object handle and of a loaded rule set's handle (whose
// pointer is the rule set's rule list).
constexpr TAMR_U32 KX_TTTEG_CHECK = 269;
constexpr TAMR_U32 KX_TTTEG_RULESET_CHECK = 300;
constexpr TAMR_U16 KX_TTTEG_MODULE_ID = KX_MOD_RETTT;

// The resource types the component takes (also with ";loader=broker").
constexpr const char KX_TTTEG_TEXT_TYPE[] = "application/x-parlovane-rettt+text";
extern const char *const SZ_RETTT_CONTENT_TYPES[];

// Parameters.
constexpr const char KX_TTTEG_PARAM_ENABLE[] = "enablerett";
constexpr const char KX_TTTEG_PARAM_FROM_MARKUP[] = "rulesetsfrommarkup";
constexpr const char KX_TTTEG_PARAM_CLC[] = "clcpppipelinemode";

// Trace-tuning record ids.
constexpr TAMR_U32 KX_TTTEG_TRACE_PROCESS = 4;
constexpr TAMR_U32 KX_TTTEG_TRACE_INPUT = 5;
constexpr TAMR_U32 KX_TTTEG_TRACE_OUTPUT = 6;
constexpr TAMR_U32 KX_TTTEG_TRACE_PHASE = 7;

struct TttegObject {
  KX_HRESOURCE hRsrc;
  TttStreams io;   // shared objects and the request's streams
  SubObject *sub;          // shared by every rule set
  vector *rulesets;        // Ruleset records by value, in load order
  int fromMarkup;          // "rulesetsfrommarkup" is true
  int clc;                 // CLC mode: neither waits for the end of input nor closes the output
  bool listening;
  KxParamListener listener;
};

// The component's table: the pipeline-module slots.
using ITtteg = IPipelineModule;

// Versions 0 and 1 (low byte) give ITtteg.
TAMR_ERROR tts_kx_ttteg_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR ttteg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR ttteg_ObjClose(KX_HSAFE hObj);
TAMR_ERROR ttteg_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes);
// `hFetch` is the fetch-property map handed to the fetcher.
TAMR_ERROR ttteg_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                              size_t size, KX_HSAFE hFetch, KX_HSAFE *phResource);
TAMR_ERROR ttteg_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR ttteg_ProcessStart(KX_HSAFE hObj, KX_HSAFE hMessage);
TAMR_ERROR ttteg_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR ttteg_ProcessEnd(KX_HSAFE hObj);

#endif
