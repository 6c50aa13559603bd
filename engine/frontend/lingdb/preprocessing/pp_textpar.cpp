// Text parser object: input pieces through the escape-sequence processor,
// SYNC-anchored output of text and internal markers.
#include "frontend/lingdb/preprocessing/pp_textpar.h"

#include <stdint.h>

#include "frontend/lingdb/preprocessing/pp_params.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"
#include "streams/marker.h"
#include "streams/markerutil.h"

// Turns the input stream into plain text and internal markers by way of the escape-sequence
// processor. Process shows the stream's bytes through a direct read, copies them piece by piece
// into the container's input block and lets the processor fill the output blocks;
// WriteTextAndMarkers then sends those blocks on and must follow each successful Process, since
// the next one empties them. The direct-read fields of textpar carry the progress from call to
// call, and a block's u32User marks the end of the text. ProcessStart must come before the first
// Process, because it sets the input and clears this state.
const ModInfo tts_kx_modInfoPPTextPar = {"PP_TEXT_PARSER", "5.0", KX_MOD_PP_TEXT_PARSER};

namespace {

constexpr TAMR_U32 kTraceLevel = 5;
constexpr const char *kDataBase = "pp/text/parser";
constexpr const char *kForm = "PPTE";
constexpr const char *kTextType = "text/plain;charset=utf-8";

// Blocks of the container: {block id, element size, growth quantum}.
struct textpar_loc_BlockRow {
  TAMR_U16 id;
  TAMR_U16 elemSize;
  TAMR_U16 quantum;
};
// The table drives both registration in ObjOpen and emptying in ProcessStart, so a block added
// here gets both. A block whose elements own memory also needs its own case in hlp_Empty.
constexpr textpar_loc_BlockRow aMETA[] = {
    {TEXTPAR_IN_TXT_BLOCK, 1, 64},
    {TEXTPAR_OUT_TXT_BLOCK, 1, 64},
    {TEXTPAR_OUT_MRK_BLOCK, sizeof(IntMarkerT), 8},
    {TEXTPAR_POOL_BLOCK, 1, 16},
};

KxLog *hlp_Log(const textpar *p) { return p->rsrc != nullptr ? p->rsrc->pLog : nullptr; }

// Tests the flag stored by ProcessStart, so with tracing off neither the arguments nor the log
// level are evaluated.
#define TEXTPAR_TRACE(p, ...)                                                                \
  do {                                                                                       \
    if ((p)->traceFlag)                                                                      \
      tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPTextPar, kTraceLevel, 0, __VA_ARGS__); \
  } while (0)

// The length is capped by the capacity, so that loops over a block stay inside its buffer: length
// 10 with capacity 8 gives 8.
TAMR_U32 hlp_Len(const DatacBlockView *v) {
  return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity;
}

TAMR_ERROR hlp_Block(textpar *p, TAMR_U16 id, DatacBlockView **v) {
  *v = nullptr;
  if (p->container == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  return tts_kx_datac_RequestBlock(p->container, id, 1, v);
}

// Frees the extension strings of the markers of block 1011 and empties it.
TAMR_ERROR hlp_ClearMarkers(textpar *p) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, TEXTPAR_OUT_MRK_BLOCK, &v);
  if (e != 0) return e;
  IntMarkerT *m = static_cast<IntMarkerT *>(v->pBuffer);
  const TAMR_U32 n = hlp_Len(v);
  for (TAMR_U32 i = 0; i < n; ++i) {
    // The pointer is cleared after the free because the buffer is reused; a later pass over the
    // same element must not free it again.
    tts_kx_heap_Free(p->rsrc->pHeap, m[i].ext);
    m[i].ext = nullptr;
  }
  v->u16Length = 0;
  return 0;
}

// Markers own their extension strings, so these are freed before the length is dropped. With
// clearEndFlag false, the end mark in u32User survives the emptying.
TAMR_ERROR hlp_Empty(textpar *p, TAMR_U16 id, bool clearEndFlag) {
  if (id == TEXTPAR_OUT_MRK_BLOCK) {
    TAMR_ERROR e = hlp_ClearMarkers(p);
    if (e != 0) return e;
  }
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, id, &v);
  if (e != 0) return e;
  v->u16Length = 0;
  if (clearEndFlag) v->u32User = 0;
  return 0;
}

// Only forgets the read; it does not tell the stream. A read that is still open has to go through
// hlp_EndDirectRead for its bytes to be consumed.
void hlp_ZeroReadState(textpar *p) {
  p->directText = nullptr;
  p->bBlockHasBeenRead = 0;
  p->cTextBytesInStream = 0;
  p->bytesCopied = 0;
  p->bMoreTextRequest = 0;
  p->bBlockMoreTextRequest = 0;
}

// Ends the open direct read for all the bytes it showed (nothing when it
// showed none) and forgets it.
TAMR_ERROR hlp_EndDirectRead(textpar *p) {
  TAMR_ERROR e = 0;
  // The count is that of the bytes shown, not of the bytes copied. The state is forgotten even
  // when the stream reports an error.
  if (p->bBlockHasBeenRead && p->cTextBytesInStream != 0)
    e = p->ss->ReadDirectEnd(p->input, p->cTextBytesInStream);
  hlp_ZeroReadState(p);
  return e;
}

// An unsigned parameter; `value` keeps its default when it is missing.
TAMR_ERROR hlp_GetUInt(textpar *p, const char *name, TAMR_U32 *value) {
  // Having no parameter store is treated like a missing parameter: the default stands and the call
  // succeeds. Other lookup errors are returned.
  if (p->rsrc->pParamc == nullptr) return 0;
  TAMR_U32 v = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(p->rsrc->pParamc, name, &v);
  if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (e == 0) *value = v;
  return e;
}

bool hlp_IsParam(textpar *p, const char *name, const char *value) {
  const char *v = nullptr;
  return p->rsrc->pParamc != nullptr && tts_kx_paramc_ParamGetStr(p->rsrc->pParamc, name, &v) == 0 &&
         v != nullptr && tts_kx_cstdlib_strcmp(v, value) == 0;
}

// The escape processor and the language data it reads.
TAMR_ERROR textpar_loc_OpenParts(textpar *p) {
  // The processor is opened before the data are loaded, the reverse of the closing order in
  // hlp_Release. A failure leaves the parts opened so far to the caller, which releases them.
  TAMR_ERROR e = tts_kx_escseqs_ObjOpen(p->hRsrc, p->pcre, &p->escape, p->extdata);
  // The first load only proves that the data exist: none of the modules
  // here reads a "BRKD" chunk.
  if (e == 0) e = tts_kx_extdata_LoadSpecificData(p->extdata, kForm, "BRKD", kDataBase);
  if (e == 0) e = tts_kx_extdata_LoadData(p->extdata, kForm, kDataBase);
  return e;
}

// Closes whatever is open, in the order the data need (the registry frees
// the escape definitions' tables before the processor goes), and frees the
// object. Returns the first failure.
TAMR_ERROR hlp_Release(textpar *p, bool clearParams) {
  TAMR_ERROR first = 0;
  // Remembers the first failure and lets the release go on, so one failing close does not leak the
  // rest.
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  // The extension strings can be reached only through the marker block, so they are freed while
  // the container still exists.
  if (p->container != nullptr) {
    keep(hlp_ClearMarkers(p));
    keep(tts_kx_datac_ObjClose(p->container));
    p->container = nullptr;
  }
  if (p->extdata != nullptr) keep(tts_kx_extdata_ObjClose(p->extdata));
  if (p->escape != nullptr) keep(tts_kx_escseqs_ObjClose(p->escape));
  // The escape processor was opened with this handle, so the handle is closed after it.
  if (p->pcre.pHandleData != nullptr) {
    keep(tts_kx_tamrek_pcre_DeInit(p->pcre));
    keep(tts_kx_tamrek_pcre_ObjClose(p->pcre));
  }
  if (clearParams) keep(tts_kx_ppParam_ClearAllPPParameters(p->rsrc->pParamc));
  tts_kx_heap_Free(p->rsrc->pHeap, p);
  return first;
}

// Whether the input writer has finished and the open direct read shows all
// the input there is.
TAMR_ERROR hlp_InputComplete(textpar *p, bool *complete) {
  *complete = false;
  TAMR_U32 remaining = 0, ended = 0;
  const TAMR_ERROR e = p->ss->GetRemaining(p->input, &remaining, &ended);
  // The comparison is with the bytes shown, not with zero, because the read is still open. With
  // the writer finished and 40 bytes shown, 40 remaining is complete, while 100 remaining is not.
  if (e == 0) *complete = ended != 0 && remaining <= p->cTextBytesInStream;
  return e;
}

// Well-formed UTF-8, NUL bytes included (the platform check stops at them).
bool hlp_ValidUtf8(const unsigned char *s, TAMR_U32 n) {
  // Each run between NUL bytes is checked by itself: "ab", NUL, "cd" is checked as bytes 0 to 1
  // and 3 to 4. An empty run, as between two NULs, is skipped, and an empty text is valid.
  TAMR_U32 i = 0;
  while (i < n) {
    const void *nul = tts_kx_cstdlib_memchr(s + i, 0, n - i);
    const TAMR_U32 end = nul != nullptr ? (TAMR_U32)(static_cast<const unsigned char *>(nul) - s) : n;
    if (end > i && !tts_kx_utf8_CheckValid(reinterpret_cast<const char *>(s + i), end - i)) return false;
    i = end + 1;
  }
  return true;
}

// Where a piece that would end at `end` must end so as not to split a
// character: before the character whose continuation bytes begin there.
TAMR_U32 hlp_AlignPiece(const unsigned char *text, TAMR_U32 start, TAMR_U32 end) {
  // Reads text[end], so `end` must lie inside the text; the caller ensures this by aligning only
  // when bytes follow the piece. If a two-byte character occupies 9 and 10, an end of 10 becomes
  // 9. UTF-8 has at most three continuation bytes, hence three steps. When no character start is
  // found after `start`, the original end is kept, so alignment never empties a piece.
  TAMR_U32 e = end;
  for (int k = 0; k < 3 && e > start && (text[e] & 0xC0) == 0x80; ++k) --e;
  return (text[e] & 0xC0) == 0x80 || e == start ? end : e;
}

// Moves the next piece of the direct text into block 1000. Invalid UTF-8
// adds nothing; neither does a piece that would not fit the block.
TAMR_ERROR textpar_loc_CopyPiece(textpar *p, TAMR_U32 remaining) {
  DatacBlockView *in = nullptr;
  TAMR_ERROR e = hlp_Block(p, TEXTPAR_IN_TXT_BLOCK, &in);
  if (e != 0) return e;
  // A nested text is taken whole, while other input is limited to KX_TEXTPAR_PIECE_BYTES per copy
  // and the rest waits in the open read.
  TAMR_U32 piece =
      p->nested ? remaining : (remaining < KX_TEXTPAR_PIECE_BYTES ? remaining : KX_TEXTPAR_PIECE_BYTES);
  if (piece < remaining) {
    const TAMR_U32 aligned =
        hlp_AlignPiece(p->directText, p->bytesCopied, p->bytesCopied + piece) - p->bytesCopied;
    TEXTPAR_TRACE(p, "adjust bytes read to align with character boundary (IN=%d, OUT=%d)", (int)piece,
                  (int)aligned);
    piece = aligned;
  }
  // What the block already holds is the tail the escape processor has not consumed; the new piece
  // goes behind it.
  const TAMR_U32 held = hlp_Len(in);
  // The sum is formed in 64 bits so that a huge piece cannot wrap past the limit. The limit must
  // itself fit 16 bits, since the sum is cast to TAMR_U16 below.
  if ((uint64_t)held + piece > KX_TEXTPAR_MAX_INPUT_BLOCK) {
    tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPTextPar, 1, 0,
                       "Input text of %u bytes does not fit the text block (%u bytes held, at most %u)",
                       (unsigned)piece, (unsigned)held, (unsigned)KX_TEXTPAR_MAX_INPUT_BLOCK);
    return KX_TEXTPAR_ERR_FAILED;
  }
  // Room is requested before the copy, and the view is replaced, so the write address must come
  // from this view and not from the earlier one.
  e = tts_kx_datac_RequestBlock(p->container, TEXTPAR_IN_TXT_BLOCK, (TAMR_U16)(held + piece), &in);
  if (e != 0) return e;
  unsigned char *at = static_cast<unsigned char *>(in->pBuffer) + held;
  tts_kx_cstdlib_memcpy(at, p->directText + p->bytesCopied, piece);
  if (!hlp_ValidUtf8(at, piece)) {
    // The message shows the start of the piece; the block keeps room for
    // a terminator past the requested length.
    constexpr TAMR_U32 kShown = 256;
    at[piece < kShown ? piece : kShown] = 0;
    tts_kx_log_OutPublic(hlp_Log(p), &tts_kx_modInfoPPTextPar, KX_TEXTPAR_MSG_INVALID_UTF8, "%s%s",
                         "Invalid UTF-8 character sequence discovered", reinterpret_cast<const char *>(at));
    return KX_TEXTPAR_ERR_FAILED;
  }
  // The read position and the block length advance only after the check, so a rejected piece is
  // not counted in either.
  p->bytesCopied += piece;
  in->u16Length = (TAMR_U16)(held + piece);
  // The last piece of a finished input ends it here, so that the escape
  // processor completes a sequence it would otherwise hold back.
  if (p->bytesCopied == p->cTextBytesInStream) {
    bool complete = false;
    e = hlp_InputComplete(p, &complete);
    if (e != 0) return e;
    if (complete) in->u32User = 1;
  }
  return 0;
}

// (Re)starts the direct read of the input stream.
TAMR_ERROR textpar_loc_StartDirectRead(textpar *p) {
  // Kept to tell a restart that brought new bytes from one that shows the same ones again.
  const TAMR_U32 previous = p->cTextBytesInStream;
  void *data = nullptr;
  TAMR_U32 count = 0;
  // bytesCopied is not reset, so a restarted read is taken to show the earlier bytes again with
  // new ones after them. If 100 bytes were copied and the read now shows 150, Process goes on with
  // the last 50.
  TAMR_ERROR e = p->ss->ReadDirectStart(p->input, &data, &count);
  if (e != 0) return e;
  p->directText = static_cast<const unsigned char *>(data);
  p->cTextBytesInStream = count;
  p->bBlockHasBeenRead = 1;
  TEXTPAR_TRACE(p, "pfReadDirectStart returns cTextBytesInStream %u bytes", (unsigned)count);
  TAMR_U32 resetLen = 0;
  e = hlp_GetUInt(p, "ppresetlen", &resetLen);
  if (e != 0) return e;
  TEXTPAR_TRACE(p, "ZMIT_PARAMC_PP_RESETLEN len is %u bytes", (unsigned)resetLen);
  // With a nonzero "ppresetlen" the processor is given the stream position for its SYNC marker;
  // otherwise it is told to reset.
  if (resetLen != 0) {
    TAMR_U32 position = 0;
    e = p->ss->GetPosition(p->input, &position);
    if (e != 0) return e;
    TEXTPAR_TRACE(p, "pfGetPosition is %u bytes - sync marker position", (unsigned)position);
    // A restart that waits for more text continues the same read, so its position is not set
    // again. When the text was taken over at sourceBase, the input position is moved by it: base
    // 200 and position 30 give 230.
    if (!p->bMoreTextRequest) {
      e = tts_kx_escseqs_SetMarkerSyncPos(p->escape, position);
      TAMR_U32 in = 0, out = 0;
      if (e == 0 && p->sourceBase != 0 && (e = tts_kx_escseqs_GetPosInOut(p->escape, &in, &out)) == 0)
        e = tts_kx_escseqs_SetPosInOut(p->escape, p->sourceBase + in, out);
    }
  } else {
    e = tts_kx_escseqs_SetReset(p->escape);
  }
  if (e != 0) return e;
  // The same nonzero count after a request for more means nothing arrived, and Process may then
  // finish the text. Any other count withdraws the request and normal reading resumes.
  if (p->bMoreTextRequest && previous != 0 && count == previous)
    p->bBlockMoreTextRequest = 1;
  else
    p->bMoreTextRequest = 0;
  return 0;
}

// Level-5 traces of the blocks before and after the escape processor.
TAMR_ERROR hlp_TraceBlocks(textpar *p, bool before) {
  // With tracing off this costs nothing and returns 0. With tracing on, a failed trace can become
  // the result of Process.
  if (!p->traceFlag) return 0;
  const ModInfo *m = &tts_kx_modInfoPPTextPar;
  TAMR_ERROR e = 0;
  if (before)
    e = tts_kx_marker_TraceTxt(KX_MOD_PP_TEXT_PARSER, m, 1, p->rsrc, p->container, TEXTPAR_IN_TXT_BLOCK,
                               "AFTER textpar_loc_GetTextBlock");
  if (e == 0)
    e = tts_kx_marker_TraceMrk(KX_MOD_PP_TEXT_PARSER, m, 1, p->rsrc, p->container, TEXTPAR_OUT_MRK_BLOCK,
                               before ? "BEFORE escseqs_Process TEXTPAR_OUT_MRK_BLOCK"
                                      : "AFTER escseqs_Process TEXTPAR_OUT_MRK_BLOCK",
                               0, nullptr, 0);
  if (e == 0)
    e = tts_kx_marker_TraceTxt(KX_MOD_PP_TEXT_PARSER, m, 1, p->rsrc, p->container, TEXTPAR_OUT_TXT_BLOCK,
                               before ? "BEFORE escseqs_Process TEXTPAR_OUT_TXT_BLOCK"
                                      : "AFTER escseqs_Process TEXTPAR_OUT_TXT_BLOCK");
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_textpar_ObjOpen(KX_HRESOURCE hRsrc, const ISynthStream *ss, textpar **parser,
                                  TAMR_U32 nested) {
  if (parser != nullptr) *parser = nullptr;
  RsrcRecord *r = nullptr;
  // The order of the tests matters: `r` is looked at only after the resource call has succeeded in
  // filling it.
  if (parser == nullptr || ss == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_TEXTPAR_ERR_INVALID_ARG;
  textpar *p = tts_kx_heap_New<textpar>(r->pHeap);
  if (p == nullptr) return KX_TEXTPAR_ERR_NO_MEMORY;
  p->hRsrc = hRsrc;
  p->rsrc = r;
  p->ss = ss;
  p->nested = nested;
  p->input = tts_kx_safeh_GetNullHandle();
  // hlp_Release decides from pHandleData whether there is a pcre object to close, so the handle
  // needs a defined value before the first step that can fail.
  p->pcre = tts_kx_safeh_GetNullHandle();
  // These defaults hold when the parameters are missing. Only the low 16 bits of a given value are
  // used below, so 65537 counts as 1.
  TAMR_U32 maxBlocks = 30, framesInBlock = 50;
  TAMR_ERROR e = hlp_GetUInt(p, "ppmaxpcreframeblocks", &maxBlocks);
  if (e == 0) e = hlp_GetUInt(p, "ppnumframesinblock", &framesInBlock);
  if (e == 0) e = tts_kx_extdata_ObjOpen(hRsrc, &p->extdata, KX_MOD_PP_TEXT_PARSER);
  if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(hRsrc, &p->pcre);
  if (e == 0)
    e = tts_kx_tamrek_pcre_Init(p->pcre, (TAMR_U16)(maxBlocks & 0xFFFF), (TAMR_U16)(framesInBlock & 0xFFFF));
  if (e == 0) e = textpar_loc_OpenParts(p);
  if (e == 0) e = tts_kx_datac_ObjOpen(hRsrc, &p->container, KX_MOD_PP_TEXT_PARSER);
  for (const textpar_loc_BlockRow &row : aMETA)
    if (e == 0) e = tts_kx_datac_RegisterBlock(p->container, row.id, row.elemSize, row.quantum);
  if (e != 0) {
    // A failed open leaves the preprocessing parameters alone; only closing an opened parser
    // clears them.
    hlp_Release(p, false);
    return e;
  }
  *parser = p;
  return 0;
}

TAMR_ERROR tts_kx_textpar_ObjClose(textpar *p) {
  if (p == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  return hlp_Release(p, true);
}

// Renews the escape processor and its data while keeping the text positions. On failure the object
// has been freed, so the caller must drop its pointer, unless it passed null.
TAMR_ERROR tts_kx_textpar_ObjReopen(textpar *p) {
  if (p == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  // A request by parameter to start from zero. It is blanked once carried out, so the next reopen
  // keeps its positions again.
  if (hlp_IsParam(p, "component_stop_not_reset", "yes")) {
    e = tts_kx_escseqs_SetPosInOut(p->escape, 0, 0);
    if (e == 0) e = tts_kx_paramc_ParamSetStr(p->rsrc->pParamc, "component_stop_not_reset", "");
  }
  // The data are freed while the old processor still exists, the same order as in hlp_Release.
  if (e == 0) e = tts_kx_extdata_FreeData(p->extdata);
  TAMR_U32 inPos = 0, outPos = 0;
  // The positions live in the processor, so they are read before it is closed and put into its
  // successor below.
  if (e == 0) e = tts_kx_escseqs_GetPosInOut(p->escape, &inPos, &outPos);
  if (e == 0) {
    e = tts_kx_escseqs_ObjClose(p->escape);
    // Cleared even if the close failed, so that hlp_Release does not close it a second time.
    p->escape = nullptr;
  }
  if (e == 0) e = textpar_loc_OpenParts(p);
  if (e == 0) e = tts_kx_escseqs_SetPosInOut(p->escape, inPos, outPos);
  if (e != 0) hlp_Release(p, true);
  return e;
}

TAMR_ERROR tts_kx_textpar_ProcessStart(textpar *p, KX_HSAFE input) {
  if (p == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  // The handle is only borrowed: the parser reads from the stream but leaves closing it to the
  // caller.
  p->input = input;
  // Matches kTraceLevel; the level is sampled once per start, so a later change has no effect
  // until the next one.
  p->traceFlag = tts_kx_log_GetLogLevel(hlp_Log(p)) > 4 ? 1 : 0;
  hlp_ZeroReadState(p);
  TAMR_U32 spellPause = 0;
  TAMR_ERROR e = tts_kx_escseqs_ProcessStart(p->escape, &spellPause);
  if (e != 0) return e;
  p->spellPauseDefault = spellPause;
  // Started by a pipeline switch made before this component: the input
  // stream begins where the engine took up the text, and source positions
  // go on from there.
  p->sourceBase = 0;
  e = hlp_GetUInt(p, "pipelineswitchtextpos", &p->sourceBase);
  if (e == 0 && p->sourceBase != 0) e = tts_kx_escseqs_SetPosInOut(p->escape, p->sourceBase, 0);
  if (e != 0) return e;
  if (p->rsrc->pParamc != nullptr) {
    // Publishes the processor's spell pause so that other users of the parameter store can read
    // it.
    e = tts_kx_paramc_ParamSetUInt(p->rsrc->pParamc, "ppspellpausevalue", spellPause);
    if (e != 0) return e;
  }
  for (const textpar_loc_BlockRow &row : aMETA) {
    // End flags are cleared here as well. For the output text block this is the only place in the
    // parser that does so, as Process leaves that flag standing.
    e = hlp_Empty(p, row.id, true);
    if (e != 0) return e;
  }
  return 0;
}

// Blocks and read state are left as they are; the next ProcessStart resets them.
TAMR_ERROR tts_kx_textpar_ProcessEnd(textpar *p) { return p == nullptr ? KX_TEXTPAR_ERR_INVALID_ARG : 0; }

bool tts_kx_textpar_AllTextProcessed(textpar *p) {
  DatacBlockView *v = nullptr;
  // A parser or block that cannot be had counts as finished, so a caller waiting for the end does
  // not wait forever.
  if (p == nullptr || hlp_Block(p, TEXTPAR_OUT_TXT_BLOCK, &v) != 0) return true;
  return v->u32User != 0;
}

TAMR_ERROR tts_kx_textpar_CheckForEOF(textpar *p, TAMR_U32 *remaining, TAMR_U32 *ended) {
  if (remaining != nullptr) *remaining = 0;
  if (ended != nullptr) *ended = 0;
  if (p == nullptr || p->ss == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  TAMR_U32 left = 0, finished = 0;
  const TAMR_ERROR e = p->ss->GetRemaining(p->input, &left, &finished);
  if (e != 0) return e;
  if (remaining != nullptr) *remaining = left;
  if (ended != nullptr) *ended = finished;
  // The end-of-data code needs both conditions. A finished writer with 12 bytes left gives *ended
  // nonzero but a return of 0.
  return finished != 0 && left == 0 ? KX_TEXTPAR_ERR_END_OF_DATA : 0;
}

TAMR_ERROR tts_kx_textpar_ClearOutputDataContainers(textpar *p) {
  if (p == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  // Empties the marker block only; the text block keeps its contents.
  return hlp_ClearMarkers(p);
}

TAMR_ERROR tts_kx_textpar_Process(textpar *p) {
  if (p == nullptr || p->ss == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  // A nested pipeline hands each call a text of its own.
  if (p->nested) {
    // Nothing of the previous call's read may be carried over. The processor is restarted too,
    // with the last spell pause as its starting value.
    hlp_ZeroReadState(p);
    TAMR_U32 spellPause = p->spellPauseDefault;
    e = tts_kx_escseqs_ProcessStart(p->escape, &spellPause);
    if (e != 0) return e;
    p->spellPauseDefault = spellPause;
  }
  // While a direct read is open, block 1000 keeps the unconsumed tail.
  if (p->bBlockHasBeenRead) {
    e = hlp_Empty(p, TEXTPAR_OUT_TXT_BLOCK, false);
    if (e == 0) e = hlp_Empty(p, TEXTPAR_OUT_MRK_BLOCK, false);
  } else {
    // No read is open, so a new text begins: a leftover tail or end flag in the input block would
    // be mistaken for part of it.
    e = hlp_Empty(p, TEXTPAR_IN_TXT_BLOCK, true);
    if (e == 0) e = hlp_Empty(p, TEXTPAR_OUT_TXT_BLOCK, false);
    if (e == 0) e = hlp_Empty(p, TEXTPAR_OUT_MRK_BLOCK, false);
  }
  // A stream that is finished and drained ends here, before a read is started.
  if (e == 0) e = tts_kx_textpar_CheckForEOF(p, nullptr, nullptr);
  if (e != 0) return e;

  for (;;) {
    TEXTPAR_TRACE(
        p,
        "entering "
        "textpar_loc_GetTextBlock(bBlockHasBeenRead=%d,bBlockMoreTextRequest=%d,bMoreTextRequest=%d)",
        (int)p->bBlockHasBeenRead, (int)p->bBlockMoreTextRequest, (int)p->bMoreTextRequest);
    bool newRead = false;
    // A read is started when none is open, or again after more text was asked for. Once a restart
    // has brought nothing, bBlockMoreTextRequest prevents further ones.
    if (!p->bBlockHasBeenRead || (p->bMoreTextRequest && !p->bBlockMoreTextRequest)) {
      e = textpar_loc_StartDirectRead(p);
      if (e != 0) return e;
      newRead = true;
    }
    DatacBlockView *in = nullptr;
    e = hlp_Block(p, TEXTPAR_IN_TXT_BLOCK, &in);
    if (e != 0) return e;
    // The end was already marked in an earlier pass, so nothing is left to process. The read is
    // consumed now and the preprocessing parameters are dropped with the text they belonged to.
    if (in->u32User != 0) {
      e = hlp_EndDirectRead(p);
      if (e == 0) e = tts_kx_ppParam_ClearAllPPParameters(p->rsrc->pParamc);
      return e != 0 ? e : KX_TEXTPAR_ERR_END_OF_DATA;
    }
    const TAMR_U32 remaining = p->cTextBytesInStream - p->bytesCopied;
    // The first time the bytes run out, the caller is asked for more. If the request is still
    // standing on the next call, the restart found nothing new and the text is ended instead.
    if (remaining == 0) {
      if (p->bBlockMoreTextRequest || p->bMoreTextRequest) {
        // No more text will come: the escape processor finishes what it holds.
        in->u32User = 1;
      } else {
        p->bMoreTextRequest = 1;
        if (p->nested) {
          // A nested call starts its own read each time, so this one is given back. Otherwise the
          // read stays open and the block keeps its tail for the next call.
          e = hlp_EndDirectRead(p);
          if (e != 0) return e;
        }
        return KX_TEXTPAR_ERR_NEED_MORE_INPUT;
      }
    } else {
      e = textpar_loc_CopyPiece(p, remaining);
      if (e != 0) return e;
    }
    KxLog *log = hlp_Log(p);
    // A restart that brought no new bytes is not reported again; one that did is reported with all
    // the bytes shown, the earlier ones included.
    if (newRead && !p->bMoreTextRequest && p->cTextBytesInStream != 0 &&
        tts_kx_log_HasTraceTuningDataSubscriber(log))
      tts_kx_log_OutTraceTuningDataBinary(log, KX_TEXTPAR_TRACE_INPUT_ID, nullptr, kTextType, p->directText,
                                          p->cTextBytesInStream);
    e = hlp_TraceBlocks(p, true);
    if (e == 0) e = tts_kx_escseqs_Process(p->escape, p->container);
    // The blocks are traced even when the processor failed, but the trace's own result counts only
    // if the processor succeeded.
    const TAMR_ERROR t = hlp_TraceBlocks(p, false);
    // An escape sequence that begins the block runs past its end: more
    // text is appended before anything of it is emitted.
    if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_BUFFER_TOO_SMALL) continue;
    if (e == 0) e = t;
    break;
  }
  if (e != 0) return e;

  DatacBlockView *text = nullptr;
  e = hlp_Block(p, TEXTPAR_OUT_TXT_BLOCK, &text);
  if (e != 0) return e;
  const TAMR_U32 textLen = hlp_Len(text);
  if (p->traceFlag && textLen != 0) {
    const TAMR_U32 shown = textLen < KX_TEXTPAR_TRACE_TEXT_BYTES ? textLen : KX_TEXTPAR_TRACE_TEXT_BYTES;
    TEXTPAR_TRACE(p, "(Txt) (text processed) (tag=%d) len=%d (UTF8 *) \"%.*s\"", (int)TEXTPAR_OUT_TXT_BLOCK,
                  (int)textLen, (int)shown, static_cast<const char *>(text->pBuffer));
  }
  DatacBlockView *markers = nullptr;
  e = hlp_Block(p, TEXTPAR_OUT_MRK_BLOCK, &markers);
  if (e == 0) e = tts_kx_marker_loc_FilterSyncMarkers(markers);
  // Consumes the nested text as soon as it has been processed, which also clears the read state.
  if (e == 0 && p->nested) e = hlp_EndDirectRead(p);
  return e;
}

TAMR_ERROR tts_kx_textpar_WriteTextAndMarkers(textpar *p, KX_HSAFE outText, KX_HSAFE outMarkers) {
  if (p == nullptr || p->ss == nullptr) return KX_TEXTPAR_ERR_INVALID_ARG;
  const ISynthStream *ss = p->ss;
  TAMR_U32 outPos = 0;
  // Taken before the text is written, so it is the stream offset at which this piece begins.
  TAMR_ERROR e = ss->GetPosition(outText, &outPos);
  if (e == 0 && p->traceFlag) {
    e = tts_kx_marker_TraceMrk(KX_MOD_PP_TEXT_PARSER, &tts_kx_modInfoPPTextPar, 1, p->rsrc, p->container,
                               TEXTPAR_OUT_MRK_BLOCK, "start textpar_WriteTextAndMarkers()", 0, nullptr, 0);
    if (e == 0)
      e = tts_kx_marker_TraceTxt(KX_MOD_PP_TEXT_PARSER, &tts_kx_modInfoPPTextPar, 1, p->rsrc, p->container,
                                 TEXTPAR_OUT_TXT_BLOCK, "start textpar_WriteTextAndMarkers()");
  }
  DatacBlockView *text = nullptr, *mrk = nullptr, *pool = nullptr;
  if (e == 0) e = hlp_Block(p, TEXTPAR_OUT_TXT_BLOCK, &text);
  if (e == 0) e = hlp_Block(p, TEXTPAR_OUT_MRK_BLOCK, &mrk);
  if (e == 0) e = hlp_Block(p, TEXTPAR_POOL_BLOCK, &pool);
  if (e != 0) return e;

  const TAMR_U32 textLen = hlp_Len(text);
  if (textLen != 0) {
    e = ss->Write(outText, text->pBuffer, textLen * text->u16ElemSize);
    if (e != 0) return e;
    // Emptied at once so that the same text cannot be written twice; textLen keeps the old length
    // for the test below.
    text->u16Length = 0;
  }
  IntMarkerT *m = static_cast<IntMarkerT *>(mrk->pBuffer);
  const TAMR_U32 count = hlp_Len(mrk);
  // The first marker anchors the positions of all the others, so without a SYNC there they cannot
  // be converted. The text has already been written by then.
  if (count == 0 || m[0].type != MARKER_SYNC) {
    tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPTextPar, 1, 0, "Marker block does not start with SYNC");
    return KX_TEXTPAR_ERR_FAILED;
  }
  // With no text, a lone SYNC or markers judged empty are not worth writing. They are still
  // converted and cleared below, but nothing reaches the marker stream.
  const bool empty =
      textLen == 0 && (count == 1 || tts_kx_marker_CheckForEmptyMarkers(pool, p->spellPauseDefault, m, count,
                                                                        nullptr, 0, 0) != 0);
  // Current positions become offsets of the output text stream (modulo
  // 2^32, so that the shift may go either way).
  const TAMR_U32 shift = m[0].curPos - outPos;
  const TAMR_U32 poolLen = hlp_Len(pool);
  char *poolText = static_cast<char *>(pool->pBuffer);
  for (TAMR_U32 i = 0; i < count; ++i) {
    // The first marker lands exactly on outPos and the others keep their distance from it. With a
    // SYNC at 100 and outPos 250, the shift is -150 modulo 2^32, and a marker at 120 becomes 270.
    m[i].curPos -= shift;
    if (!tts_kx_marker_HasStringArg(m[i].type)) continue;
    // Up to here a string argument is an offset into the pool block; the loop replaces it with a
    // pointer. The written markers thus refer to the pool's text and do not carry copies of it.
    const TAMR_U32 offset = (TAMR_U32)m[i].arg.number;
    // An offset outside the pool, or a string without its terminator,
    // counts as none.
    const bool found =
        offset < poolLen && tts_kx_cstdlib_memchr(poolText + offset, 0, poolLen - offset) != nullptr;
    m[i].arg.str = found ? poolText + offset : nullptr;
  }
  if (!empty) e = ss->Write(outMarkers, m, count * (TAMR_U32)sizeof(IntMarkerT));
  // Runs whether or not the write succeeded, so the extension strings are released either way; a
  // write error takes precedence over an error from here.
  const TAMR_ERROR c = hlp_ClearMarkers(p);
  return e != 0 ? e : c;
}
