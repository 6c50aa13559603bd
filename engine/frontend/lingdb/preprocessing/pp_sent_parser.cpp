// The sentence parser component: streams and result mapping around the
// sentence parser object.
#include "frontend/lingdb/preprocessing/pp_sent_parser.h"

#include "frontend/lingdb/preprocessing/pp_sentpar.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"

const ModInfo PPSentParModuleInfo = {"PP_SENT_PARSER", "5.0", KX_MOD_PP_SENT_PARSER};

namespace {

constexpr const char *kTextType = "text/plain;charset=utf-8";

struct PPSentParser {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;  // from the shared object "SYNTHSTREAM", held while open
  KX_HSAFE inText;
  KX_HSAFE inMarkers;
  KX_HSAFE outText;
  KX_HSAFE outMarkers;
  sentpar *parser;  // null after a failed reopen
  TAMR_U32 nested;
  TAMR_U32 started;  // ProcessStart succeeded and ProcessStop has not run
};

void hlp_Trace(const PPSentParser *c, const char *what) {
  tts_kx_log_OutText(c->rsrc->pLog, &PPSentParModuleInfo, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

TAMR_ERROR hlp_Object(KX_HSAFE h, PPSentParser **c) {
  *c = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_PP_SENT_PARSER_CHECK, 1) != 0) return KX_SENTPAR_ERR_INVALID_HANDLE;
  *c = static_cast<PPSentParser *>(h.pHandleData);
  return 0;
}

bool hlp_IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

TAMR_ERROR hlp_CloseStream(PPSentParser *c, KX_HSAFE *h) {
  if (!hlp_IsOpen(*h)) return 0;
  const TAMR_ERROR e = c->ss->StreamClose(*h);
  if (e == 0) *h = tts_kx_safeh_GetNullHandle();
  return e;
}

// Closing the outputs tells the word parser that no more elements follow.
TAMR_ERROR hlp_CloseOutputs(PPSentParser *c) {
  const TAMR_ERROR e = hlp_CloseStream(c, &c->outText);
  const TAMR_ERROR m = hlp_CloseStream(c, &c->outMarkers);
  return e != 0 ? e : m;
}

void hlp_Free(PPSentParser *c) {
  if (c->ss != nullptr) tts_kx_objc_ReleaseObject(c->rsrc->pObjc, "SYNTHSTREAM");
  tts_kx_heap_Free(c->rsrc->pHeap, c);
}

TAMR_ERROR pp_sent_parser_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj != nullptr) *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  if (phObj == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_SENTPAR_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, &PPSentParModuleInfo, KX_LOG_LEVEL_TRACE, 0, "%s", "Entering pp_sent_parser_ObjOpen");
  PPSentParser *c = tts_kx_heap_New<PPSentParser>(r->pHeap);
  if (c == nullptr) return KX_SENTPAR_ERR_NO_MEMORY;
  c->hRsrc = hRsrc;
  c->rsrc = r;
  c->inText = c->inMarkers = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetInterface(r->pObjc, "SYNTHSTREAM", KX_SENTPAR_ERR_INVALID_ARG, &table, nullptr);
  if (e != 0) {
    tts_kx_heap_Free(r->pHeap, c);
    return e;
  }
  c->ss = static_cast<const ISynthStream *>(table);
  const char *mode = nullptr;
  if (r->pParamc != nullptr && tts_kx_paramc_ParamGetStr(r->pParamc, "clcpppipelinemode", &mode) == 0 &&
      mode != nullptr && mode[0] != 0)
    c->nested = 1;
  e = tts_kx_sentpar_ObjOpen(hRsrc, c->ss, &c->parser, c->nested);
  if (e != 0) {
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_PP_SENT_PARSER_CHECK};
  return 0;
}

TAMR_ERROR pp_sent_parser_ObjClose(KX_HSAFE hObj) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ObjClose");
  if (c->parser != nullptr) e = tts_kx_sentpar_ObjClose(c->parser);
  hlp_Free(c);
  return e;
}

TAMR_ERROR pp_sent_parser_ObjReopen(KX_HSAFE hObj) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ObjReopen");
  if (c->parser == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  e = tts_kx_sentpar_ObjReopen(c->parser);
  if (e != 0) c->parser = nullptr;  // a failed reopen has closed it
  return e;
}

// Closes every stream opened so far (for a failed start).
void hlp_CloseAll(PPSentParser *c) {
  hlp_CloseOutputs(c);
  hlp_CloseStream(c, &c->inText);
  hlp_CloseStream(c, &c->inMarkers);
}

TAMR_ERROR pp_sent_parser_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ProcessStart");
  c->started = 0;
  if (c->parser == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  const ISynthStream *ss = c->ss;
  c->inText = c->inMarkers = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  const ISynthStreamElem *elem = ss->GetIntMarkerTIElem != nullptr ? ss->GetIntMarkerTIElem() : nullptr;
  e = ss->StreamOpen(hSet, KX_MOD_PP_SENT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_READ, &c->inText);
  if (e != 0) c->inText = tts_kx_safeh_GetNullHandle();
  if (e == 0) {
    e = ss->StreamOpen(hSet, KX_MOD_PP_SENT_PARSER, KX_CONTENT_TYPE_INT_MARKERS, nullptr, KX_SYNTHSTREAM_READ,
                       &c->inMarkers);
    if (e != 0) c->inMarkers = tts_kx_safeh_GetNullHandle();
  }
  if (e == 0) {
    e = ss->StreamOpen(hSet, KX_MOD_PP_SENT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_WRITE, &c->outText);
    if (e != 0) c->outText = tts_kx_safeh_GetNullHandle();
  }
  if (e == 0) {
    e = ss->StreamOpen(hSet, KX_MOD_PP_SENT_PARSER, KX_CONTENT_TYPE_INT_MARKERS, elem, KX_SYNTHSTREAM_WRITE,
                       &c->outMarkers);
    if (e != 0) c->outMarkers = tts_kx_safeh_GetNullHandle();
  }
  if (e == 0) e = tts_kx_sentpar_ProcessStart(c->parser, c->inText, c->inMarkers);
  if (e != 0) {
    hlp_CloseAll(c);
    return e;
  }
  c->started = 1;
  return 0;
}

TAMR_ERROR hlp_Process(PPSentParser *c, TAMR_U32 *result) {
  TAMR_U32 immediate = 0;
  TAMR_ERROR e = tts_kx_sentpar_Process(c->parser, &immediate);
  if (e == 0 && immediate) {
    *result = KX_RESULTS_PIPELINE_RESET;
    hlp_Trace(c, "Immediate Voice Switch!");
    return c->rsrc->pParamc != nullptr ? tts_kx_paramc_ParamSetStr(c->rsrc->pParamc, "ppmarkersetlang", "normal") : 0;
  }
  if (e == 0) {
    *result = c->nested ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
    e = tts_kx_sentpar_WriteTextAndMarkers(c->parser, c->outText, c->outMarkers);
    const TAMR_ERROR r = tts_kx_sentpar_ResetMarkerBlocks(c->parser);
    return e != 0 ? e : r;
  }
  const TAMR_U32 cause = tts_kx_err_Failed(e) ? tts_kx_err_Cause(e) : 0xFFFFFFFFu;
  if (cause == KX_ERR_NO_MORE_INPUT) {
    *result = KX_RESULTS_FULL;
    return hlp_CloseOutputs(c);
  }
  if (cause == 0x800) {
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return c->nested ? e : 0;
  }
  *result = KX_RESULTS_FULL;
  hlp_CloseOutputs(c);
  return e;
}

TAMR_ERROR pp_sent_parser_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_PARTIAL;
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_Process");
  TAMR_U32 r = KX_RESULTS_PARTIAL;
  if (result == nullptr || c->parser == nullptr)
    e = KX_SENTPAR_ERR_INVALID_ARG;
  else if (!c->started)
    e = KX_SENTPAR_ERR_STATE;
  else
    e = hlp_Process(c, &r);
  if (result != nullptr) *result = r;
  tts_kx_log_OutText(c->rsrc->pLog, &PPSentParModuleInfo, KX_LOG_LEVEL_TRACE, 0,
                     "Leaving pp_sent_parser_Process peResults=%d fRc=%d", (int)r, (int)e);
  return e;
}

TAMR_ERROR pp_sent_parser_ProcessStop(KX_HSAFE hObj) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ProcessStop");
  c->started = 0;
  if (c->parser != nullptr) e = tts_kx_sentpar_ProcessEnd(c->parser);
  const TAMR_ERROR streams[] = {hlp_CloseStream(c, &c->outText), hlp_CloseStream(c, &c->outMarkers),
                                hlp_CloseStream(c, &c->inText), hlp_CloseStream(c, &c->inMarkers)};
  for (TAMR_ERROR s : streams)
    if (e == 0) e = s;
  return e;
}

constexpr IPPSentPar kTable = {
    nullptr, nullptr, nullptr, nullptr, pp_sent_parser_ObjOpen, pp_sent_parser_ObjClose, pp_sent_parser_ObjReopen,
    nullptr, nullptr, nullptr, nullptr, nullptr, pp_sent_parser_ProcessStart, pp_sent_parser_Process,
    pp_sent_parser_ProcessStop,
};

}  // namespace

TAMR_ERROR tts_kx_pp_sent_parser_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  if (version > 1) {
    *table = nullptr;
    return KX_SENTPAR_ERR_NOT_SUPPORTED;
  }
  *table = &kTable;
  return 0;
}
