// The pipeline component "fe/fe_udwl": applies the application's user
// dictionaries to the word parser's text and markers before the
// linguistic database is filled (orthographic entries replace the text,
// phonetic entries add SET_PHON markers with placeholder words, entries of
// another language are enclosed in SET_LANG markers), loads and unloads
// user dictionaries as resources, and offers a single-word lookup.
#ifndef KX_FRONTEND_DICTIONARIES_FE_UDWL_H
#define KX_FRONTEND_DICTIONARIES_FE_UDWL_H

#include "frontend/dictionaries/dcteg.h"
#include "frontend/dictionaries/udwl.h"
#include "frontend/rules/depes.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

extern const ModInfo tts_kx_modInfoFeUdwl;  // "FE_UDWL", id 168

constexpr TAMR_U32 KX_UDWL_CHECK = 62346;

enum : TAMR_U32 {
  KX_UDWL_MSG_NO_MEMORY = 40000,
  KX_UDWL_MSG_BAD_RESOURCE = 40001,
};

// Trace-tuning record ids.
enum : TAMR_U32 {
  KX_UDWL_TRACE_LOAD = 101,
  KX_UDWL_TRACE_PROCESS = 104,
  KX_UDWL_TRACE_INPUT = 105,
  KX_UDWL_TRACE_OUTPUT = 106,
  KX_UDWL_TRACE_MATCH = 107,
  KX_UDWL_TRACE_REPLACED = 109,
  KX_UDWL_TRACE_MULTIWORD = 110,
  KX_UDWL_EVENT_URI = 19,
};

// Input type of a phonetic-input region and of a marked replacement.
enum : TAMR_U32 { KX_UDWL_INPUT_PHONETIC = 43, KX_UDWL_INPUT_MARKED = 60, KX_UDWL_INPUT_DEFAULT = 15 };

constexpr TAMR_U32 KX_UDWL_LANGUAGE_SIZE = 8;

// Pipeline-module layout; the class slots are empty.
struct IFeUdwl {
  IPipelineModule base;
  TAMR_ERROR (*IsUDictAvailable)(KX_HSAFE hObj, TAMR_S32 *available);
  // Arguments as tts_kx_udwl_MatchUdctWord's after the variants flag.
  TAMR_ERROR (*MatchUDctWord)(KX_HSAFE hObj, TAMR_U32 variants, const char *word, TAMR_U32 *type, char *returned,
                              TAMR_U16 *length, const char **language, const char **uri);
};

struct FeUdwl {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const IDcteg *dcteg;  // null when no "DCTEG" object is registered
  KX_HSAFE hDcteg;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  TAMR_U32 maxLookupLen;
  char *language;  // KX_UDWL_LANGUAGE_SIZE bytes
};

TAMR_ERROR tts_kx_fe_udwl_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_fe_udwl_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_udwl_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_udwl_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_udwl_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes);
TAMR_ERROR tts_kx_fe_udwl_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                                       size_t size, KX_HSAFE passThrough, KX_HSAFE *phResource);
TAMR_ERROR tts_kx_fe_udwl_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource);
TAMR_ERROR tts_kx_fe_udwl_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet);
TAMR_ERROR tts_kx_fe_udwl_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_udwl_ProcessEnd(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_udwl_IsUDictAvailable(KX_HSAFE hObj, TAMR_S32 *available);
TAMR_ERROR tts_kx_fe_udwl_MatchUDctWord(KX_HSAFE hObj, TAMR_U32 variants, const char *word, TAMR_U32 *type,
                                        char *returned, TAMR_U16 *length, const char **language, const char **uri);

// The object behind a handle, or null with KX_UDWL_ERR_INVALID_HANDLE.
FeUdwl *fe_udwl_loc_Object(KX_HSAFE h, TAMR_ERROR *e);

#endif
