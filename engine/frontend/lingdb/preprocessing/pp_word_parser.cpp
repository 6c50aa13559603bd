// The word parser component: streams, the resource operations and the
// result mapping around the word-parser object.
#include "frontend/lingdb/preprocessing/pp_word_parser.h"

#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"

namespace {

// Connects the word-parser object to the pipeline's streams. Each operation on an open object
// first resolves its handle through one entry helper, then works on the record behind it.
// ProcessStart opens two input and two output streams and sets the started flag, without which
// Process refuses to run. Process loads the unread input into the parser, runs it, writes the
// result and only then marks the input as read. ProcessStop clears the flag and closes the
// streams; closing the outputs earlier, from Process, signals the end of the text.
constexpr const char *kTextType = "text/plain;charset=utf-8";
constexpr TAMR_U32 kMrk = sizeof(IntMarkerT);

void hlp_Trace(const PPWordParser *c, const char *what) { tts_kx_ppshell_Trace(&c->sh, what); }

// The handle's record, its resource record resolved again, and the entry
// trace.
TAMR_ERROR hlp_Enter(KX_HSAFE h, PPWordParser **c, const char *trace) {
  *c = nullptr;
  auto *x = tts_kx_ppshell_Object<PPWordParser>(h, KX_PP_WORD_PARSER_CHECK);
  if (x == nullptr) return KX_WORDPAR_ERR_INVALID_HANDLE;
  RsrcRecord *r = nullptr;
  // The record found here serves only as a check that the resource handle still yields one with a
  // heap; *c stays null when it does not.
  if (tts_kx_InitRsrcFunction(x->sh.hRsrc, &r) != 0 || r == nullptr || r->pHeap == nullptr)
    return KX_WORDPAR_ERR_INVALID_ARG;
  if (trace != nullptr) hlp_Trace(x, trace);
  *c = x;
  return 0;
}

// Closing the outputs tells the components after this one that the
// synthesis' text is complete. Handles are forgotten whatever their close
// gave.
TAMR_ERROR hlp_CloseOutputs(PPWordParser *c) {
  // The slots are passed by address so that they can be reset, which lets ProcessStop go over all
  // four again after Process has closed these two.
  return tts_kx_synthstream_CloseHandles(c->sh.ss, {&c->outText, &c->outMarkers}, 0);
}

TAMR_ERROR hlp_CloseAll(PPWordParser *c) {
  return tts_kx_synthstream_CloseHandles(c->sh.ss, {&c->outText, &c->outMarkers, &c->inText, &c->inMarkers}, 0);
}

TAMR_ERROR pp_word_parser_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  PPWordParser *c = nullptr;
  TAMR_ERROR e = tts_kx_ppshell_New(hRsrc, &tts_kx_modInfoPPWordPar, "Entering pp_word_parser_ObjOpen",
                                    KX_WORDPAR_ERR_INVALID_ARG, KX_WORDPAR_ERR_NO_MEMORY, &c);
  if (e != 0) return e;
  // Null handles mark the streams as not open until ProcessStart fills the slots.
  c->inText = c->inMarkers = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  e = tts_kx_wordpar_ObjOpen(hRsrc, c->sh.ss, &c->parser, c->sh.nested);
  if (e != 0) {
    // The caller's handle is still the null handle here, so a failed open leaves it nothing to
    // close.
    tts_kx_ppshell_Delete(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_PP_WORD_PARSER_CHECK};
  return 0;
}

TAMR_ERROR pp_word_parser_ObjClose(KX_HSAFE hObj) {
  PPWordParser *c = nullptr;
  const TAMR_ERROR e = hlp_Enter(hObj, &c, "Entering pp_word_parser_ObjClose");
  if (e != 0) return e;
  // The parser is closed first because its pointer lives in the record that the next call deletes.
  // It is null after a failed reopen, and the record must still be freed then.
  if (c->parser != nullptr) tts_kx_wordpar_ObjClose(c->parser);
  tts_kx_ppshell_Delete(c);
  return 0;
}

TAMR_ERROR pp_word_parser_ObjReopen(KX_HSAFE hObj) {
  PPWordParser *c = nullptr;
  TAMR_ERROR e = hlp_Enter(hObj, &c, "Entering pp_word_parser_ObjReopen");
  if (e != 0) return e;
  if (c->parser == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  e = tts_kx_wordpar_ObjReopen(c->parser);
  if (e != 0) c->parser = nullptr;  // a failed reopen has closed it
  return e;
}

TAMR_ERROR tts_kx_pp_word_parser_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes) {
  // Cleared before the handle is checked, so the caller sees null on every failure up to the call
  // into the parser.
  if (contentTypes != nullptr) *contentTypes = nullptr;
  PPWordParser *c = nullptr;
  const TAMR_ERROR e = hlp_Enter(hObj, &c, nullptr);
  if (e != 0) return e;
  if (c->parser == nullptr || contentTypes == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  return tts_kx_wordpar_ResourceTypes(c->parser, contentTypes);
}

TAMR_ERROR pp_word_parser_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *uri, const void *data,
                                       size_t size, KX_HSAFE hPassThrough, KX_HSAFE *phResource) {
  if (phResource != nullptr) *phResource = tts_kx_safeh_GetNullHandle();
  PPWordParser *c = nullptr;
  const TAMR_ERROR e = hlp_Enter(hObj, &c, nullptr);
  if (e != 0) return e;
  // Data may be absent only when its size is 0, and then a URI is required: a URI with size 0
  // passes, size 5 with null data fails even with a URI.
  const bool complete = contentType != nullptr && phResource != nullptr && !(size != 0 && data == nullptr) &&
                        (uri != nullptr || (data != nullptr && size != 0));
  if (!complete) {
    tts_kx_log_OutPublic(c->sh.rsrc->pLog, &tts_kx_modInfoPPWordPar, KX_WORDPAR_MSG_BAD_RESOURCE_ARGS, nullptr);
    return KX_WORDPAR_ERR_INVALID_ARG;
  }
  if (c->parser == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  return tts_kx_wordpar_ResourceLoad(c->parser, contentType, uri, data, size, hPassThrough, phResource);
}

TAMR_ERROR tts_kx_pp_word_parser_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  PPWordParser *c = nullptr;
  const TAMR_ERROR e = hlp_Enter(hObj, &c, nullptr);
  if (e != 0) return e;
  // A missing parser gives the invalid-handle code here, where the load and type queries give
  // invalid-argument.
  if (c->parser == nullptr) return KX_WORDPAR_ERR_INVALID_HANDLE;
  return tts_kx_wordpar_ResourceUnload(c->parser, hResource);
}

TAMR_ERROR pp_word_parser_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  PPWordParser *c = nullptr;
  TAMR_ERROR e = hlp_Enter(hObj, &c, "Entering pp_word_parser_ProcessStart");
  if (e != 0) return e;
  // Cleared first, so that after a failed start Process answers with the state error instead of
  // using closed streams.
  c->sh.started = 0;
  if (c->parser == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  TAMR_U32 type = 0;
  // Only the result code counts: a parser that cannot report its type stops the start before any
  // stream is opened.
  e = tts_kx_wordpar_GetWParserType(c->parser, &type);
  if (e != 0) return e;
  const ISynthStream *ss = c->sh.ss;
  // The close on failure goes over all four slots, so those not reached by the loop must hold null
  // handles and not values from an earlier synthesis.
  c->inText = c->inMarkers = c->outText = c->outMarkers = tts_kx_safeh_GetNullHandle();
  const ISynthStreamElem *elem = ss->GetMarkerTIElem != nullptr ? ss->GetMarkerTIElem() : nullptr;
  struct Open {
    const char *type;
    const ISynthStreamElem *elem;
    TAMR_U32 mode;
    KX_HSAFE *slot;
  } const opens[] = {
      {kTextType, nullptr, KX_SYNTHSTREAM_READ, &c->inText},
      {KX_CONTENT_TYPE_INT_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &c->inMarkers},
      {kTextType, nullptr, KX_SYNTHSTREAM_WRITE, &c->outText},
      {KX_CONTENT_TYPE_MARKERS, elem, KX_SYNTHSTREAM_WRITE, &c->outMarkers},
  };
  for (const Open &o : opens) {
    e = ss->StreamOpen(hSet, KX_MOD_PP_WORD_PARSER, o.type, o.elem, o.mode, o.slot);
    if (e != 0) {
      *o.slot = tts_kx_safeh_GetNullHandle();
      break;
    }
  }
  // A stream that cannot be opened fails the start (the ones opened so far
  // are closed), as for the other two parsers.
  if (e == 0) e = tts_kx_wordpar_ProcessStart(c->parser);
  // Also reached when the parser's own start fails, with all four streams open. The first error is
  // returned and the result of closing is dropped.
  if (e != 0) {
    hlp_CloseAll(c);
    return e;
  }
  c->sh.started = 1;
  return 0;
}

// One portion: all unread text and markers.
TAMR_ERROR hlp_Process(PPWordParser *c, TAMR_U32 *result) {
  *result = KX_RESULTS_FULL;
  const ISynthStream *ss = c->sh.ss;
  void *text = nullptr;
  TAMR_U32 textBytes = 0, markerBytes = 0, ended = 0;
  // The direct reads expose unread bytes in place. Nothing is marked as read until the end of this
  // function, so an early return leaves the portion in the streams.
  TAMR_ERROR e = ss->ReadDirectStart(c->inText, &text, &textBytes);
  if (e == 0) e = ss->GetRemaining(c->inMarkers, &markerBytes, &ended);
  if (e != 0) return e;
  // With the input ended, closing the outputs passes the end on and the result stays FULL.
  // Otherwise a nested component still reports FULL, and a standalone one asks for more input.
  if (textBytes == 0 && markerBytes == 0) {
    if (ended) return hlp_CloseOutputs(c);
    *result = c->sh.nested ? KX_RESULTS_FULL : KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  void *markers = nullptr;
  if (markerBytes != 0) {
    e = ss->ReadDirectStart(c->inMarkers, &markers, &markerBytes);
    if (e != 0) return e;
    // Keeps whole 64-byte records only: 150 bytes become 128 and the other 22 stay unread. Less
    // than one record becomes 0 and takes the branch for no markers.
    markerBytes -= markerBytes % kMrk;
  }
  wordpar *p = c->parser;
  if (markerBytes == 0) {
    // Text without a SYNC marker cannot be placed.
    tts_kx_log_OutText(c->sh.rsrc->pLog, &tts_kx_modInfoPPWordPar, 1, 0, "[WORDPAR] %u bytes of text without markers",
                       (unsigned)textBytes);
    e = KX_WORDPAR_ERR_FAILED;
  } else {
    e = tts_kx_wordpar_LoadFromStreamData(p, static_cast<const char *>(text), textBytes,
                                          static_cast<const IntMarkerT *>(markers), markerBytes);
    // A load failure returns directly, past the error mapping below, so the outputs stay open.
    if (e != 0) return e;
    e = tts_kx_wordpar_Process(p);
  }
  if (e != 0) {
    // Compares the cause alone, so the module and group parts of the code do not matter. Running
    // out of input is a normal end and returns the result of closing the outputs; other causes,
    // except the one tested next, close them and return the error.
    const TAMR_U32 cause = tts_kx_err_Cause(e);
    if (cause == KX_ERR_NO_MORE_INPUT) return hlp_CloseOutputs(c);
    if (cause == 0x800) {
      *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      // The outputs stay open for a later call. A nested component passes the code on, while a
      // standalone one reports success with the need-more-input result.
      return c->sh.nested ? e : 0;
    }
    hlp_CloseOutputs(c);
    return e;
  }
  // The order matters: the write reads the parser's blocks, so the reset must follow it, and the
  // input is released only once both have succeeded.
  e = tts_kx_wordpar_WriteTextAndMarkers(p, c->outText, c->outMarkers);
  if (e == 0) e = tts_kx_wordpar_ResetData(p);
  if (e == 0 && textBytes != 0) e = ss->ReadDirectEnd(c->inText, textBytes);
  // Uses the rounded count, so a partial record at the end stays for the next call. It cannot be 0
  // here, since that case has returned above.
  if (e == 0) e = ss->ReadDirectEnd(c->inMarkers, markerBytes);
  return e;
}

TAMR_ERROR pp_word_parser_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  PPWordParser *c = nullptr;
  TAMR_ERROR e = hlp_Enter(hObj, &c, "Entering pp_word_parser_Process");
  if (e != 0) return e;
  if (result == nullptr || c->parser == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  if (!c->sh.started) return KX_WORDPAR_ERR_STATE;
  e = hlp_Process(c, result);
  if (e == 0) hlp_Trace(c, "Leaving pp_word_parser_Process");
  return e;
}

TAMR_ERROR pp_word_parser_ProcessStop(KX_HSAFE hObj) {
  PPWordParser *c = nullptr;
  TAMR_ERROR e = hlp_Enter(hObj, &c, "Entering pp_word_parser_ProcessStop");
  if (e != 0) return e;
  c->sh.started = 0;
  // The streams are closed even when the parser is missing or its end fails; the parser's error
  // then takes precedence over the closing error.
  if (c->parser != nullptr) e = tts_kx_wordpar_ProcessEnd(c->parser);
  const TAMR_ERROR s = hlp_CloseAll(c);
  return e != 0 ? e : s;
}

// The entries are positional, so their order must follow the slots of IPipelineModule.
constexpr IPPWordParser kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    pp_word_parser_ObjOpen,
    pp_word_parser_ObjClose,
    pp_word_parser_ObjReopen,
    tts_kx_pp_word_parser_ResourceTypes,
    pp_word_parser_ResourceLoad,
    tts_kx_pp_word_parser_ResourceUnload,
    nullptr,
    nullptr,
    pp_word_parser_ProcessStart,
    pp_word_parser_Process,
    pp_word_parser_ProcessStop,
};

}  // namespace

TAMR_ERROR tts_kx_pp_word_parser_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_WORDPAR_ERR_INVALID_ARG, KX_WORDPAR_ERR_NOT_SUPPORTED);
}
