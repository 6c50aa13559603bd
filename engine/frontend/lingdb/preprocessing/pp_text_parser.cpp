// The text parser component: stream handling and result mapping around the
// text parser object.
#include "frontend/lingdb/preprocessing/pp_text_parser.h"

#include "frontend/lingdb/preprocessing/pp_shell.h"
#include "frontend/lingdb/preprocessing/pp_textpar.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"

// Wraps the text parser object as a pipeline component: it opens and closes the streams the parser
// works on and translates the parser's return codes into pipeline results. ProcessStart opens the
// input and the two outputs and sets sh.started, without which Process refuses to run. Each
// Process call runs the parser, then either writes its text and markers or closes the outputs,
// depending on the code that comes back. ProcessStop clears the flag and closes the streams. The
// object reaches callers only as a handle with a check word, which hlp_Object verifies first in
// each entry that takes one.
const ModInfo PPTextParModuleInfo = {"PP_TEXT_PARSER", "5.0", KX_MOD_PP_TEXT_PARSER};

namespace {

constexpr const char *kTextType = "text/plain;charset=utf-8";

struct PPTextParser {
  PPShell sh;
  KX_HSAFE input;
  KX_HSAFE outText;
  KX_HSAFE outMarkers;
  textpar *parser;  // null after a failed reopen
};

void hlp_Trace(const PPTextParser *c, const char *what) { tts_kx_ppshell_Trace(&c->sh, what); }

TAMR_ERROR hlp_Object(KX_HSAFE h, PPTextParser **c) {
  *c = tts_kx_ppshell_Object<PPTextParser>(h, KX_PP_TEXT_PARSER_CHECK);
  return *c != nullptr ? 0 : KX_TEXTPAR_ERR_INVALID_HANDLE;
}

// Closing the outputs tells the sentence parser that no more text follows.
// A stream whose close fails stays open.
TAMR_ERROR hlp_CloseOutputs(PPTextParser *c) {
  // Markers are closed before text. If the marker stream fails to close, the text stream is not
  // tried, so both are still there for ProcessStop to close.
  return tts_kx_synthstream_CloseHandles(c->sh.ss, {&c->outMarkers, &c->outText},
                                         KX_STREAMCLOSE_KEEP_FAILED | KX_STREAMCLOSE_STOP_AT_FAILURE);
}

TAMR_ERROR pp_text_parser_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  PPTextParser *c = nullptr;
  TAMR_ERROR e = tts_kx_ppshell_New(hRsrc, &PPTextParModuleInfo, "Entering pp_text_parser_ObjOpen",
                                    KX_TEXTPAR_ERR_INVALID_ARG, KX_TEXTPAR_ERR_NO_MEMORY, &c);
  if (e != 0) return e;
  c->input = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  // The shell's nested flag is handed on, so the component and the parser agree on whether each
  // call carries a text of its own.
  e = tts_kx_textpar_ObjOpen(hRsrc, c->sh.ss, &c->parser, c->sh.nested);
  if (e != 0) {
    tts_kx_ppshell_Delete(c);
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
  // The parser's close result is only remembered: the shell is deleted whatever it is, so the
  // handle must not be used again even after an error.
  if (c->parser != nullptr) e = tts_kx_textpar_ObjClose(c->parser);
  tts_kx_ppshell_Delete(c);
  return e;
}

TAMR_ERROR pp_text_parser_ObjReopen(KX_HSAFE hObj) {
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_ObjReopen");
  // After a failed reopen the object can only be closed or stopped; another reopen, a start or a
  // process call is refused.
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
  // Cleared before anything can fail, so that a failed restart cannot leave Process running on the
  // flag of an earlier start.
  c->sh.started = 0;
  if (c->parser == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  const ISynthStream *ss = c->sh.ss;
  KxLog *log = c->sh.rsrc->pLog;
  // A start that fails halfway leaves the null handle in the streams it did not reach, not a
  // handle of the previous run.
  c->input = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  e = ss->StreamOpen(hSet, KX_MOD_PP_TEXT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_READ, &c->input);
  if (e != 0) {
    c->input = tts_kx_safeh_GetNullHandle();
    const char *type = nullptr;
    // A non-empty "inputmimetype" means the input exists in another type, so the foreign-input
    // code replaces the stream's own error. Otherwise that error is returned unchanged.
    if (c->sh.rsrc->pParamc != nullptr &&
        tts_kx_paramc_ParamGetStr(c->sh.rsrc->pParamc, "inputmimetype", &type) == 0 && type != nullptr &&
        type[0] != 0) {
      tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_FOREIGN_INPUT, "%s%s", "mimeContentType",
                           type);
      return KX_TEXTPAR_ERR_FOREIGN_INPUT;
    }
    tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_INPUT_NOT_OPENED, "%s%s", "mimeType",
                         kTextType);
    return e;
  }
  // From here on a failure returns with the streams opened so far still open; ProcessStop closes
  // them.
  e = ss->StreamOpen(hSet, KX_MOD_PP_TEXT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL,
                     &c->outText);
  if (e != 0) {
    c->outText = tts_kx_safeh_GetNullHandle();
    tts_kx_log_OutPublic(log, &PPTextParModuleInfo, KX_TEXTPAR_MSG_TEXT_NOT_OPENED, "%s%s", "mimeType",
                         kTextType);
    return e;
  }
  // The slot is optional; without it the marker stream is opened with a null element description.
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
  if (e == 0) c->sh.started = 1;
  return e;
}

// Whether the writer of the input stream has finished.
bool hlp_InputEnded(PPTextParser *c) {
  TAMR_U32 ended = 0;
  // The return code is ignored on purpose: a finished, drained stream is reported as an error, yet
  // `ended` is set. If the query itself fails, `ended` stays 0 and the input counts as unfinished.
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

  // A nested call is complete in itself, so it reports FULL and leaves the outputs open. Otherwise
  // the result is PARTIAL until the parser's output block carries its end flag, and only then are
  // the outputs closed.
  if (e == 0) {
    const bool ended = !c->sh.nested && tts_kx_textpar_AllTextProcessed(p);
    *result = c->sh.nested || ended ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
    // Writing comes before closing, and a write error takes precedence over a close error.
    e = tts_kx_textpar_WriteTextAndMarkers(p, c->outText, c->outMarkers);
    if (ended) {
      const TAMR_ERROR ce = hlp_CloseOutputs(c);
      if (e == 0) e = ce;
    }
    return e;
  }
  // A nonzero code that is not a failure has no cause to compare, so it gets a filler value and
  // drops to the general case at the end.
  const TAMR_U32 cause = tts_kx_err_Failed(e) ? tts_kx_err_Cause(e) : 0xFFFFFFFFu;
  if (cause == KX_ERR_NO_MORE_INPUT) {
    *result = KX_RESULTS_FULL;
    return hlp_CloseOutputs(c);
  }
  if (cause == 0x800) {
    // The retry above may itself have asked for more. With the writer finished nothing can follow,
    // so this is the normal end and not a wait.
    if (hlp_InputEnded(c)) {
      *result = KX_RESULTS_FULL;
      return hlp_CloseOutputs(c);
    }
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    // The outer pipeline learns of the wait from the result alone and gets 0; a nested caller gets
    // the parser's code itself.
    return c->sh.nested ? e : 0;
  }
  *result = KX_RESULTS_FULL;
  // The close result is dropped so that the caller sees the error that caused it.
  if (!c->sh.nested) hlp_CloseOutputs(c);
  return e;
}

TAMR_ERROR pp_text_parser_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  // Set before the handle is checked, so a caller with a bad handle still reads a defined result.
  if (result != nullptr) *result = KX_RESULTS_PARTIAL;
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_Process");
  TAMR_U32 r = KX_RESULTS_PARTIAL;
  if (result == nullptr || c->parser == nullptr)
    e = KX_TEXTPAR_ERR_INVALID_ARG;
  else if (!c->sh.started)
    e = KX_TEXTPAR_ERR_STATE;
  else
    e = hlp_Process(c, &r);
  if (result != nullptr) *result = r;
  tts_kx_log_OutText(c->sh.rsrc->pLog, &PPTextParModuleInfo, KX_LOG_LEVEL_TRACE, 0,
                     "Leaving pp_text_parser_Process peResults=%d fRc=%d", (int)r, (int)e);
  return e;
}

TAMR_ERROR pp_text_parser_ProcessStop(KX_HSAFE hObj) {
  PPTextParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_text_parser_ProcessStop");
  c->sh.started = 0;
  // Without a parser `e` is still 0, so the streams are closed after a failed reopen too.
  if (c->parser != nullptr) e = tts_kx_textpar_ProcessEnd(c->parser);
  if (e != 0) return e;
  // The first failing close ends the stop; the streams after it stay open.
  return tts_kx_synthstream_CloseHandles(c->sh.ss, {&c->outMarkers, &c->outText, &c->input},
                                         KX_STREAMCLOSE_KEEP_FAILED | KX_STREAMCLOSE_STOP_AT_FAILURE);
}

// The slots are filled by position and must follow the member order of IPipelineModule.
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
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_TEXTPAR_ERR_INVALID_ARG, KX_TEXTPAR_ERR_NOT_SUPPORTED);
}
