// The sentence parser component: streams and result mapping around the
// sentence parser object.
#include "frontend/lingdb/preprocessing/pp_sent_parser.h"

#include "frontend/lingdb/preprocessing/pp_sentpar.h"
#include "frontend/lingdb/preprocessing/pp_shell.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"

// Runs the sentence parser object as a pipeline component. Starting opens two input and two output
// streams and gives the inputs to the parser; each processing call then lets the parser take one
// step, writes what it produced to the outputs and turns its error code into a pipeline result.
// Stopping ends the parser's run and closes the streams. Two pieces of state steer this: the
// started flag, without which processing is refused, and the parser pointer, which is null once a
// reopen has failed.
const ModInfo PPSentParModuleInfo = {"PP_SENT_PARSER", "5.0", KX_MOD_PP_SENT_PARSER};

namespace {

constexpr const char *kTextType = "text/plain;charset=utf-8";

struct PPSentParser {
  PPShell sh;
  KX_HSAFE inText;
  KX_HSAFE inMarkers;
  KX_HSAFE outText;
  KX_HSAFE outMarkers;
  sentpar *parser;  // null after a failed reopen
};

void hlp_Trace(const PPSentParser *c, const char *what) { tts_kx_ppshell_Trace(&c->sh, what); }

TAMR_ERROR hlp_Object(KX_HSAFE h, PPSentParser **c) {
  *c = tts_kx_ppshell_Object<PPSentParser>(h, KX_PP_SENT_PARSER_CHECK);
  // A null component stands for a handle that failed the check, and callers return this error
  // before touching any state.
  return *c != nullptr ? 0 : KX_SENTPAR_ERR_INVALID_HANDLE;
}

// Every open stream is closed; one whose close fails stays open.
TAMR_ERROR hlp_CloseAll(PPSentParser *c) {
  return tts_kx_synthstream_CloseHandles(c->sh.ss, {&c->outText, &c->outMarkers, &c->inText, &c->inMarkers},
                                         KX_STREAMCLOSE_KEEP_FAILED);
}

// Closing the outputs tells the word parser that no more elements follow.
TAMR_ERROR hlp_CloseOutputs(PPSentParser *c) {
  return tts_kx_synthstream_CloseHandles(c->sh.ss, {&c->outText, &c->outMarkers}, KX_STREAMCLOSE_KEEP_FAILED);
}

TAMR_ERROR pp_sent_parser_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  PPSentParser *c = nullptr;
  TAMR_ERROR e = tts_kx_ppshell_New(hRsrc, &PPSentParModuleInfo, "Entering pp_sent_parser_ObjOpen",
                                    KX_SENTPAR_ERR_INVALID_ARG, KX_SENTPAR_ERR_NO_MEMORY, &c);
  if (e != 0) return e;
  // A stop may come without a start, and the close helper then finds null handles.
  c->inText = c->inMarkers = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  e = tts_kx_sentpar_ObjOpen(hRsrc, c->sh.ss, &c->parser, c->sh.nested);
  if (e != 0) {
    // The caller's handle is still the null one set at the top, so nothing refers to the deleted
    // component.
    tts_kx_ppshell_Delete(c);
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
  // An error of the parser's close is reported, but the component is deleted all the same, so the
  // handle is dead whatever this returns.
  if (c->parser != nullptr) e = tts_kx_sentpar_ObjClose(c->parser);
  tts_kx_ppshell_Delete(c);
  return e;
}

TAMR_ERROR pp_sent_parser_ObjReopen(KX_HSAFE hObj) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ObjReopen");
  // After one failed reopen, further reopens, starts and processing calls are refused; closing
  // still works.
  if (c->parser == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  e = tts_kx_sentpar_ObjReopen(c->parser);
  if (e != 0) c->parser = nullptr;  // a failed reopen has closed it
  return e;
}

TAMR_ERROR pp_sent_parser_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ProcessStart");
  // Cleared first, so that a start that fails after an earlier good run leaves processing refused.
  c->sh.started = 0;
  if (c->parser == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  const ISynthStream *ss = c->sh.ss;
  // The old handles are overwritten, not closed, so a previous run must have been stopped before.
  c->inText = c->inMarkers = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  // The marker element description goes to the marker output alone; it is null when the stream
  // interface leaves that slot empty.
  const ISynthStreamElem *elem = ss->GetIntMarkerTIElem != nullptr ? ss->GetIntMarkerTIElem() : nullptr;
  e = ss->StreamOpen(hSet, KX_MOD_PP_SENT_PARSER, kTextType, nullptr, KX_SYNTHSTREAM_READ, &c->inText);
  // Reset after a failed open, so that the cleanup below does not try to close a stream that was
  // never opened. The later opens are skipped once one has failed.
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
  // The parser keeps to the input side here; the outputs are passed to it with each write.
  if (e == 0) e = tts_kx_sentpar_ProcessStart(c->parser, c->inText, c->inMarkers);
  if (e != 0) {
    // The result of the close is dropped, so the caller sees the error that stopped the start.
    hlp_CloseAll(c);
    return e;
  }
  c->sh.started = 1;
  return 0;
}

TAMR_ERROR hlp_Process(PPSentParser *c, TAMR_U32 *result) {
  TAMR_U32 immediate = 0;
  TAMR_ERROR e = tts_kx_sentpar_Process(c->parser, &immediate);
  // An immediate voice switch writes no text or markers in this call. It asks for a pipeline
  // reset, puts the language parameter back to "normal" and leaves the streams open.
  if (e == 0 && immediate) {
    *result = KX_RESULTS_PIPELINE_RESET;
    hlp_Trace(c, "Immediate Voice Switch!");
    return c->sh.rsrc->pParamc != nullptr ? tts_kx_paramc_ParamSetStr(c->sh.rsrc->pParamc, "ppmarkersetlang", "normal") : 0;
  }
  // A nested component reports a full result after one element, any other a partial one. The
  // result is set before the write and stands even if the write fails.
  if (e == 0) {
    *result = c->sh.nested ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
    e = tts_kx_sentpar_WriteTextAndMarkers(c->parser, c->outText, c->outMarkers);
    // Done even after a failed write, so the marker blocks do not carry over into the next
    // element; the write's error takes precedence.
    const TAMR_ERROR r = tts_kx_sentpar_ResetMarkerBlocks(c->parser);
    return e != 0 ? e : r;
  }
  // The all-ones value makes a code that is not a failure miss both cases below and fall through
  // to the general one.
  const TAMR_U32 cause = tts_kx_err_Failed(e) ? tts_kx_err_Cause(e) : 0xFFFFFFFFu;
  // Running out of input is the normal end, so the error is swallowed and only a failed close is
  // returned. The inputs stay open until the stop.
  if (cause == KX_ERR_NO_MORE_INPUT) {
    *result = KX_RESULTS_FULL;
    return hlp_CloseOutputs(c);
  }
  // The outputs stay open, as more input may follow. A nested component passes the error up;
  // otherwise the result code alone tells it.
  if (cause == 0x800) {
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return c->sh.nested ? e : 0;
  }
  *result = KX_RESULTS_FULL;
  hlp_CloseOutputs(c);
  return e;
}

TAMR_ERROR pp_sent_parser_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  // Written before the handle is checked, so the caller has a defined value even with a bad
  // handle.
  if (result != nullptr) *result = KX_RESULTS_PARTIAL;
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_Process");
  // A local takes the result because the caller's pointer may be null, and the trace below needs
  // the value either way.
  TAMR_U32 r = KX_RESULTS_PARTIAL;
  if (result == nullptr || c->parser == nullptr)
    e = KX_SENTPAR_ERR_INVALID_ARG;
  else if (!c->sh.started)
    e = KX_SENTPAR_ERR_STATE;
  else
    e = hlp_Process(c, &r);
  if (result != nullptr) *result = r;
  tts_kx_log_OutText(c->sh.rsrc->pLog, &PPSentParModuleInfo, KX_LOG_LEVEL_TRACE, 0,
                     "Leaving pp_sent_parser_Process peResults=%d fRc=%d", (int)r, (int)e);
  return e;
}

TAMR_ERROR pp_sent_parser_ProcessStop(KX_HSAFE hObj) {
  PPSentParser *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Trace(c, "Entering pp_sent_parser_ProcessStop");
  c->sh.started = 0;
  // A failed end, or a missing parser, does not keep the streams from being closed; the first
  // error is the one returned.
  if (c->parser != nullptr) e = tts_kx_sentpar_ProcessEnd(c->parser);
  const TAMR_ERROR s = hlp_CloseAll(c);
  return e != 0 ? e : s;
}

// The slots are positional: the three object functions start at the fifth, the three processing
// functions at the thirteenth.
constexpr IPPSentPar kTable = {
    nullptr, nullptr, nullptr, nullptr, pp_sent_parser_ObjOpen, pp_sent_parser_ObjClose, pp_sent_parser_ObjReopen,
    nullptr, nullptr, nullptr, nullptr, nullptr, pp_sent_parser_ProcessStart, pp_sent_parser_Process,
    pp_sent_parser_ProcessStop,
};

}  // namespace

TAMR_ERROR tts_kx_pp_sent_parser_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_SENTPAR_ERR_INVALID_ARG, KX_SENTPAR_ERR_NOT_SUPPORTED);
}
