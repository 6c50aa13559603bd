// The text parser component: stream handling and result mapping around the
// text parser object.
#include "frontend/lingdb/preprocessing/pp_text_parser.h"

#include "frontend/lingdb/preprocessing/pp_textpar.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"

const ModInfo PPTextParModuleInfo = {"PP_TEXT_PARSER", "5.0", KX_MOD_PP_TEXT_PARSER};

namespace {

constexpr const char *kTextType = "text/plain;charset=utf-8";

struct PPTextParser {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;  // from the shared object "SYNTHSTREAM", held while open
  KX_HSAFE input;
  KX_HSAFE outText;
  KX_HSAFE outMarkers;
  textpar *parser;  // null after a failed reopen
  TAMR_U32 nested;
  TAMR_U32 started;  // ProcessStart succeeded and ProcessStop has not run
};

void hlp_Trace(const PPTextParser *c, const char *what) {
  tts_kx_log_OutText(c->rsrc->pLog, &PPTextParModuleInfo, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

TAMR_ERROR hlp_Object(KX_HSAFE h, PPTextParser **c) {
  *c = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_PP_TEXT_PARSER_CHECK, 1) != 0) return KX_TEXTPAR_ERR_INVALID_HANDLE;
  *c = static_cast<PPTextParser *>(h.pHandleData);
  return 0;
}

bool hlp_IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

// A stream whose close fails stays open.
TAMR_ERROR hlp_CloseStream(PPTextParser *c, KX_HSAFE *h) {
  if (!hlp_IsOpen(*h)) return 0;
  const TAMR_ERROR e = c->ss->StreamClose(*h);
  if (e == 0) *h = tts_kx_safeh_GetNullHandle();
  return e;
}

// Closing the outputs tells the sentence parser that no more text follows.
TAMR_ERROR hlp_CloseOutputs(PPTextParser *c) {
  const TAMR_ERROR e = hlp_CloseStream(c, &c->outMarkers);
  return e != 0 ? e : hlp_CloseStream(c, &c->outText);
}

void hlp_Free(PPTextParser *c) {
  if (c->ss != nullptr) tts_kx_objc_ReleaseObject(c->rsrc->pObjc, "SYNTHSTREAM");
  tts_kx_heap_Free(c->rsrc->pHeap, c);
}

TAMR_ERROR pp_text_parser_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj != nullptr) *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  if (phObj == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_TEXTPAR_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, &PPTextParModuleInfo, KX_LOG_LEVEL_TRACE, 0, "%s",
                     "Entering pp_text_parser_ObjOpen");
  PPTextParser *c = tts_kx_heap_New<PPTextParser>(r->pHeap);
  if (c == nullptr) return KX_TEXTPAR_ERR_NO_MEMORY;
  c->hRsrc = hRsrc;
  c->rsrc = r;
  c->input = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetInterface(r->pObjc, "SYNTHSTREAM", KX_TEXTPAR_ERR_INVALID_ARG, &table, nullptr);
  if (e != 0) {
    tts_kx_heap_Free(r->pHeap, c);
    return e;
  }
  c->ss = static_cast<const ISynthStream *>(table);
  const char *mode = nullptr;
  if (r->pParamc != nullptr && tts_kx_paramc_ParamGetStr(r->pParamc, "clcpppipelinemode", &mode) == 0 &&
      mode != nullptr && mode[0] != 0)
    c->nested = 1;
  e = tts_kx_textpar_ObjOpen(hRsrc, c->ss, &c->parser, c->nested);
  if (e != 0) {
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_PP_TEXT_PARSER_CHECK};
  return 0;
}

TAMR_ERROR pp_text_parser_ObjClose(KX_HSAFE hObj) {
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_ObjClose");
  if (c->parser != nullptr) e = tts_kx_textpar_ObjClose(c->parser);
  hlp_Free(c);
  return e;
}

TAMR_ERROR pp_text_parser_ObjReopen(KX_HSAFE hObj) {
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_ObjReopen");
  if (c->parser == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  e = tts_kx_textpar_ObjReopen(c->parser);
  // A failed reopen has closed the parser.
  if (e != 0) c->parser = nullptr;
  return e;
}

TAMR_ERROR pp_text_parser_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_ProcessStart");
  c->started = 0;
  if (c->parser == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  const ISynthStream *ss = c->ss;
  KxLog *log = c->rsrc->pLog;
  c->input = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  e = ss->StreamOpen(hSet, KX_MOD_PP_TEXT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_READ, &c->input);
  if (e != 0) {
    c->input = tts_kx_safeh_GetNullHandle();
    const char *type = nullptr;
    if (c->rsrc->pParamc != nullptr &&
        tts_kx_paramc_ParamGetStr(c->rsrc->pParamc, "inputmimetype", &type) == 0 && type != nullptr &&
        type[0] != 0) {
      tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_FOREIGN_INPUT, "%s%s", "mimeContentType",
                           type);
      return KX_TEXTPAR_ERR_FOREIGN_INPUT;
    }
    tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_INPUT_NOT_OPENED, "%s%s", "mimeType",
                         kTextType);
    return e;
  }
  e = ss->StreamOpen(hSet, KX_MOD_PP_TEXT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL,
                     &c->outText);
  if (e != 0) {
    c->outText = tts_kx_safeh_GetNullHandle();
    tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_TEXT_NOT_OPENED, "%s%s", "mimeType",
                         kTextType);
    return e;
  }
  const ISynthStreamElem *elem = ss->GetIntMarkerTIElem != nullptr ? ss->GetIntMarkerTIElem() : nullptr;
  e = ss->StreamOpen(hSet, KX_MOD_PP_TEXT_PARSER, KX_CONTENT_TYPE_INT_MARKERS, elem, KX_SYNTHSTREAM_WRITE,
                     &c->outMarkers);
  if (e != 0) {
    c->outMarkers = tts_kx_safeh_GetNullHandle();
    tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_MARKERS_NOT_OPENED, "%s%s", "mimeType",
                         KX_CONTENT_TYPE_INT_MARKERS);
    return e;
  }
  e = tts_kx_textpar_ProcessStart(c->parser, c->input);
  if (e == 0) c->started = 1;
  return e;
}

// Whether the writer of the input stream has finished.
bool hlp_InputEnded(PPTextParser *c) {
  TAMR_U32 ended = 0;
  tts_kx_textpar_CheckForEOF(c->parser, nullptr, &ended);
  return ended != 0;
}

TAMR_ERROR hlp_Process(PPTextParser *c, TAMR_U32 *result) {
  textpar *p = c->parser;
  TAMR_ERROR e = tts_kx_textpar_Process(p);
  // The writer finished after the parser asked for more: one more call
  // takes up what came meanwhile, or finishes the text the parser holds.
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == 0x800 && hlp_InputEnded(c))
    e = tts_kx_textpar_Process(p);

  if (e == 0) {
    const bool ended = !c->nested && tts_kx_textpar_AllTextProcessed(p);
    *result = c->nested || ended ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
    e = tts_kx_textpar_WriteTextAndMarkers(p, c->outText, c->outMarkers);
    if (ended) {
      const TAMR_ERROR ce = hlp_CloseOutputs(c);
      if (e == 0) e = ce;
    }
    return e;
  }
  const TAMR_U32 cause = tts_kx_err_Failed(e) ? tts_kx_err_Cause(e) : 0xFFFFFFFFu;
  if (cause == KX_ERR_NO_MORE_INPUT) {
    *result = KX_RESULTS_FULL;
    return hlp_CloseOutputs(c);
  }
  if (cause == 0x800) {
    if (hlp_InputEnded(c)) {
      *result = KX_RESULTS_FULL;
      return hlp_CloseOutputs(c);
    }
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return c->nested ? e : 0;
  }
  *result = KX_RESULTS_FULL;
  if (!c->nested) hlp_CloseOutputs(c);
  return e;
}

TAMR_ERROR pp_text_parser_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_PARTIAL;
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_Process");
  TAMR_U32 r = KX_RESULTS_PARTIAL;
  if (result == nullptr || c->parser == nullptr)
    e = KX_TEXTPAR_ERR_INVALID_ARG;
  else if (!c->started)
    e = KX_TEXTPAR_ERR_STATE;
  else
    e = hlp_Process(c, &r);
  if (result != nullptr) *result = r;
  tts_kx_log_OutText(c->rsrc->pLog, &PPTextParModuleInfo, KX_LOG_LEVEL_TRACE, 0,
                     "Leaving pp_text_parser_Process peResults=%d fRc=%d", (int)r, (int)e);
  return e;
}

TAMR_ERROR pp_text_parser_ProcessStop(KX_HSAFE hObj) {
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_ProcessStop");
  c->started = 0;
  if (c->parser != nullptr) e = tts_kx_textpar_ProcessEnd(c->parser);
  if (e != 0) return e;
  // The first failing close ends the stop; the streams after it stay open.
  e = hlp_CloseStream(c, &c->outMarkers);
  if (e == 0) e = hlp_CloseStream(c, &c->outText);
  if (e == 0) e = hlp_CloseStream(c, &c->input);
  return e;
}

constexpr IPPTextParser kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    pp_text_parser_ObjOpen,
    pp_text_parser_ObjClose,
    pp_text_parser_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    pp_text_parser_ProcessStart,
    pp_text_parser_Process,
    pp_text_parser_ProcessStop,
};

}  // namespace

TAMR_ERROR tts_kx_pp_text_parser_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  if (version > 1) {
    *table = nullptr;
    return KX_TEXTPAR_ERR_NOT_SUPPORTED;
  }
  *table = &kTable;
  return 0;
}
