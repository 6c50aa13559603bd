// Word-parser object: the language's data and parts, one portion's blocks,
// the core that cuts the portion into words, and the dispatch to the output
// of its type.
#include "frontend/lingdb/preprocessing/pp_wordpar.h"

#include <stdarg.h>
#include <stdint.h>

#include "frontend/dictionaries/fe_udwl.h"
#include "frontend/lingdb/preprocessing/pp_wordout.h"
#include "frontend/lingdb/preprocessing/pp_wparser.h"
#include "frontend/pronunciation/notation/towzp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/safeh.h"
#include "streams/markerutil.h"

// Cuts a portion of text with its markers into words and passes the result to the writer of the
// language's type. Opening loads the language data first, because its BRKD chunk sets the type and
// implementation name that choose between the blank-separated scanner and the dictionary parser.
// After ProcessStart, a portion goes through LoadFromStreamData, Process and WriteTextAndMarkers
// in that order, and ProcessEnd finishes. These steps share the blocks of one container: the text,
// the marker records, and a pool that string arguments refer to by offset. Process needs SYNC as
// the first marker, since later steps take the portion's start from it.
const ModInfo tts_kx_modInfoPPWordPar = {"PP_WORD_PARSER", "5.0", KX_MOD_PP_WORD_PARSER};

namespace {

// Marker input arrives as a byte count; dividing by this size drops an incomplete record at the
// end.
constexpr TAMR_U32 kMrk = sizeof(IntMarkerT);
constexpr TAMR_U32 kTraceLevel = 5;

// One block of the container: ObjOpen registers the rows, and ProcessStart walks the same table to
// empty them, so a block added here is covered by both.
struct wordpar_loc_BlockRow {
  TAMR_U16 id;
  TAMR_U16 elemSize;
  TAMR_U16 quantum;
};
// In the order they are registered.
constexpr wordpar_loc_BlockRow aMETA[] = {
    {WORDPAR_POOL_BLOCK, 1, WORDPAR_POOL_QUANTUM},
    {WORDPAR_NLU_BLOCK, 1, WORDPAR_POOL_QUANTUM},
    {WORDPAR_TEXT_BLOCK, 1, WORDPAR_TEXT_QUANTUM},
    {WORDPAR_MARKER_BLOCK, sizeof(IntMarkerT), WORDPAR_MARKER_QUANTUM},
    {WORDPAR_SCRATCH_BLOCK, 1, WORDPAR_TEXT_QUANTUM},
};

// The hand-over parameters of the sentence parser.
constexpr const char *kPosRefOffset = "pp_sentpar_posrefoffset";
// The hand-over is optional: a parameter that does not exist counts as 0 in Process and in the
// segmenting cut.
constexpr const char *kRefReset = "pp_sentpar_refreset";
constexpr const char *kResetTag = "pp_sentpar_refreset_mrk_tag";
constexpr const char *kResetPos = "pp_sentpar_refreset_mrk_posref";
constexpr const char *kResetLen = "pp_sentpar_refreset_mrk_lenref";

// A list holding just its terminator, the answer of ResourceTypes when no user dictionary object
// can be asked.
const char *const kNoResourceTypes[] = {nullptr};
constexpr const char *kUdwlObject = "FE_UDWL";
constexpr const char *kDctObject = "FE_DCTLKP";
// The blocks a portion fills; the argument strings stay until the next load.
constexpr TAMR_U16 kPortionBlocks[] = {WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_NLU_BLOCK};

// Tolerates a missing resource record, unlike the heap and parameter getters below, which need
// p->rsrc to be set.
KxLog *hlp_Log(const wordpar *p) { return p->rsrc != nullptr ? p->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(const wordpar *p) { return p->rsrc->pHeap; }
KxParamc *hlp_Params(const wordpar *p) { return p->rsrc->pParamc; }

void hlp_Trace(const wordpar *p, TAMR_U32 level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void hlp_Trace(const wordpar *p, TAMR_U32 level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, level, 0, format, args);
  va_end(args);
}

// Clamped to the capacity, so that loops over pBuffer stay inside the block even if the stored
// length is larger.
TAMR_U32 hlp_Len(const DatacBlockView *v) { return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity; }

TAMR_ERROR hlp_Block(wordpar *p, TAMR_U16 id, DatacBlockView **v) {
  *v = nullptr;
  // ObjOpen creates the container last, so a release after an early failure can meet an object
  // without one.
  if (p->container == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  return tts_kx_datac_RequestBlock(p->container, id, 1, v);
}

// An unsigned parameter: `missing` tells a parameter that does not exist
// (its value stays); other failures are returned.
TAMR_ERROR hlp_GetUInt(wordpar *p, const char *name, TAMR_U32 *value, bool *missing = nullptr) {
  // Starts as true and turns false only once a value was read, so a missing parameter object, an
  // unknown name and a failure all report "missing". `value` is untouched in those cases, which
  // lets callers preset a default, such as the 30 and 50 in ObjOpen.
  if (missing != nullptr) *missing = true;
  if (hlp_Params(p) == nullptr) return 0;
  TAMR_U32 v = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(hlp_Params(p), name, &v);
  if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  if (missing != nullptr) *missing = false;
  *value = v;
  return 0;
}

// Frees the extensions of the marker block and empties it.
TAMR_ERROR hlp_ClearMarkers(wordpar *p) {
  DatacBlockView *v = nullptr;
  const TAMR_ERROR e = hlp_Block(p, WORDPAR_MARKER_BLOCK, &v);
  if (e != 0) return e;
  IntMarkerT *m = static_cast<IntMarkerT *>(v->pBuffer);
  for (TAMR_U32 i = 0, n = hlp_Len(v); i < n; ++i) {
    // The extension and the offset pairs are heap memory owned by the record. A string argument is
    // not freed here, because loading stores it as an offset into the pool block.
    tts_kx_heap_Free(hlp_Heap(p), m[i].ext);
    m[i].ext = nullptr;
    tts_kx_heap_Free(hlp_Heap(p), m[i].offsets);
    m[i].offsets = nullptr;
  }
  // The length drops to 0 only after the loop; emptied earlier, the records could no longer be
  // reached and their heap memory would be lost.
  v->u16Length = 0;
  return 0;
}

TAMR_ERROR hlp_Empty(wordpar *p, TAMR_U16 id, bool clearEndFlag) {
  // Marker records own heap memory, so setting the length to 0 is not enough for this block.
  if (id == WORDPAR_MARKER_BLOCK) {
    const TAMR_ERROR e = hlp_ClearMarkers(p);
    if (e != 0) return e;
  }
  DatacBlockView *v = nullptr;
  const TAMR_ERROR e = hlp_Block(p, id, &v);
  if (e != 0) return e;
  v->u16Length = 0;
  // ProcessStart clears the user word too; ResetData, which runs between portions, leaves it as it
  // is.
  if (clearEndFlag) v->u32User = 0;
  return 0;
}

// Logs the refusal and returns the error, so a caller can return the call itself. `need` is 64
// bits wide so that an oversized sum is reported unwrapped.
TAMR_ERROR hlp_Refuse(wordpar *p, const char *what, uint64_t need, TAMR_U32 limit) {
  tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, 1, 0,
                     "[WORDPAR] %s of the portion would need %llu elements, more than the block's %u: portion refused",
                     what, (unsigned long long)need, (unsigned)limit);
  return KX_WORDPAR_ERR_FAILED;
}

// ---- Parts ----

TAMR_ERROR hlp_CloseImplementation(wordpar *p) {
  TAMR_ERROR e = 0;
  if (p->impl != nullptr) {
    // The implementation's object is closed while its function table is still held; the interface
    // goes back to the broker afterwards. An error from the close takes precedence over one from
    // the release.
    if (p->impl->ObjClose != nullptr && p->hImpl.pHandleData != nullptr) e = p->impl->ObjClose(p->hImpl);
    const TAMR_ERROR r = tts_kx_brk_InterfaceRelease(p->rsrc->pBroker, p->impl);
    if (e == 0) e = r;
  }
  // With the table and handles nulled, a second call finds nothing to close.
  p->impl = nullptr;
  p->implClass = p->hImpl = tts_kx_safeh_GetNullHandle();
  return e;
}

// The implementation the data names, when the broker has it.
TAMR_ERROR hlp_OpenImplementation(wordpar *p) {
  // A missing name is reported but is no failure: opening goes on with p->impl null.
  if (p->implName == nullptr || p->implName[0] == 0) {
    tts_kx_log_OutPublic(hlp_Log(p), &tts_kx_modInfoPPWordPar, KX_WORDPAR_MSG_NO_IMPLEMENTATION, nullptr);
    return 0;
  }
  // Lowered in place, so the broker is asked for the name in lower case whatever case the data
  // uses.
  for (char *c = p->implName; *c != 0; ++c) *c = (char)tts_kx_cstdlib_tolower((unsigned char)*c);
  KX_HSAFE cls = tts_kx_safeh_GetNullHandle();
  const void *table = nullptr;
  // A failed query is not an error either; the parts after this one receive a null table.
  if (tts_kx_brk_InterfaceQueryEx(p->rsrc->pBroker, p->implName, 1, 1, &cls, &table) != 0 || table == nullptr) {
    hlp_Trace(p, KX_LOG_LEVEL_DETAIL, "[WORDPAR] no word-parser implementation \"%s\": going on without",
              p->implName);
    return 0;
  }
  // Stored before ObjOpen is called, so that a failing open still leaves the interface where
  // hlp_CloseImplementation can release it.
  p->impl = static_cast<const IWparserImpl *>(table);
  p->implClass = cls;
  if (p->impl->ObjOpen == nullptr) return 0;
  // An implementation may answer with a non-negative value other than 0.
  const TAMR_ERROR e = p->impl->ObjOpen(cls, p->hRsrc, &p->hImpl);
  // Callers test for `e != 0`, so a positive answer has to become 0 here or opening would stop on
  // a success.
  return tts_kx_err_Failed(e) ? e : 0;
}

// The cutting function of type 0. It has the same signature as hlp_CutSegmented, so Process can
// call either through pfCutWords.
TAMR_ERROR hlp_CutBlankSeparated(wordpar *p, TAMR_U32 posRefOffset, TAMR_U32 refReset) {
  return tts_kx_wparser_ScanWords(p->scanner, p->container, posRefOffset, refReset);
}

// The cutting function of the segmenting types. It rebuilds the reset marker from the three
// hand-over parameters; one that is missing stays 0, and so do the fields of the record that are
// not set here.
TAMR_ERROR hlp_CutSegmented(wordpar *p, TAMR_U32 posRefOffset, TAMR_U32 refReset) {
  TAMR_U32 tag = 0, pos = 0, len = 0;
  TAMR_ERROR e = hlp_GetUInt(p, kResetTag, &tag);
  if (e == 0) e = hlp_GetUInt(p, kResetPos, &pos);
  if (e == 0) e = hlp_GetUInt(p, kResetLen, &len);
  if (e != 0) return e;
  IntMarkerT reset{};
  reset.type = tag;
  reset.refPos = pos;
  reset.refLen = len;
  return tts_kx_wparser_NormalizeWords(p->dictParser, p->container, posRefOffset, refReset, &reset);
}

// Gives back only what was obtained, judged by the table pointers, and nulls them so that a
// repeated call releases nothing twice. The dictionary parser was opened with these objects, so
// wordpar_loc_CloseParts closes it before coming here.
void hlp_ReleaseShared(wordpar *p) {
  if (p->udwl != nullptr) tts_kx_objc_ReleaseObject(p->rsrc->pObjc, kUdwlObject);
  if (p->dct != nullptr) tts_kx_objc_ReleaseObject(p->rsrc->pObjc, kDctObject);
  p->udwl = nullptr;
  p->dct = nullptr;
  p->hUdwl = p->hDct = tts_kx_safeh_GetNullHandle();
}

// The shared objects and the dictionary word parser of a segmenting type.
TAMR_ERROR hlp_OpenDictionaryParser(wordpar *p) {
  const void *table = nullptr;
  if (p->rsrc->pObjc == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // A failure further down returns with this object still held; the caller's cleanup through
  // wordpar_loc_CloseParts gives it back.
  TAMR_ERROR e = tts_kx_objc_GetInterface(p->rsrc->pObjc, kUdwlObject, KX_WORDPAR_ERR_INVALID_ARG, &table, &p->hUdwl);
  if (e != 0) return e;
  p->udwl = static_cast<const IFeUdwl *>(table);
  e = tts_kx_objc_GetInterface(p->rsrc->pObjc, kDctObject, KX_WORDPAR_ERR_INVALID_ARG, &table, &p->hDct);
  if (e != 0) return e;
  p->dct = static_cast<const IFeDctLkp *>(table);
  // The parser receives the tables and handles as they are now, so the shared objects, the
  // implementation and the pcre object have to be open before this call and closed after the
  // parser.
  return tts_kx_wparser_ObjOpen2(p->hRsrc, p->pcre, &p->dictParser, p->udwl, p->hUdwl, p->dct, p->hDct, p->extdata,
                                 p->impl, p->hImpl);
}

TAMR_ERROR wordpar_loc_OpenParts(wordpar *p) {
  const KxExtDataEntry entry = {"BRKD", tts_kx_wordpar_getBRKDefs, tts_kx_wordpar_freeBRKDefs, p};
  TAMR_ERROR e = tts_kx_extdata_RegisterData(p->extdata, &entry, 1);
  // BRKD is loaded on its own first, because p->type and p->implName must be known before the
  // implementation is opened and the branch below is chosen.
  if (e == 0) e = tts_kx_extdata_LoadSpecificData(p->extdata, KX_WORDPAR_FORM, "BRKD", KX_WORDPAR_DATA_NAME);
  if (e == 0) e = hlp_OpenImplementation(p);
  if (e != 0) return e;
  // Any type other than 0 takes the dictionary parser. Exactly one of dictParser and scanner gets
  // opened, and later code tells the types apart by dictParser being null or not.
  if (p->type != 0) {
    e = hlp_OpenDictionaryParser(p);
    if (e == 0) p->pfCutWords = hlp_CutSegmented;
  } else {
    e = tts_kx_wparser_ObjOpen1(p->hRsrc, &p->scanner);
    if (e == 0) p->pfCutWords = hlp_CutBlankSeparated;
  }
  // The whole data again, for the loaders the scanner registered.
  if (e == 0) e = tts_kx_extdata_LoadData(p->extdata, KX_WORDPAR_FORM, KX_WORDPAR_DATA_NAME);
  if (e == 0) e = tts_kx_towzp_ObjOpen(p->hRsrc, &p->rewriter);
  return e;
}

// Everything the parts hold; the result of the last step performed.
TAMR_ERROR wordpar_loc_CloseParts(wordpar *p) {
  TAMR_ERROR e = 0;
  // The parts are closed in the reverse of their opening: rewriter, word cutter, then the
  // implementation and the shared objects the dictionary parser works with.
  if (p->rewriter != nullptr) {
    e = tts_kx_towzp_ObjClose(p->rewriter);
    p->rewriter = nullptr;
    if (e != 0) return e;
  }
  p->pfCutWords = nullptr;
  if (p->scanner != nullptr) {
    e = tts_kx_wparser_ObjClose1(p->scanner);
    p->scanner = nullptr;
    if (e != 0) return e;
  }
  if (p->dictParser != nullptr) {
    e = tts_kx_wparser_ObjClose2(p->dictParser);
    p->dictParser = nullptr;
    if (e != 0) return e;
  }
  // The name can also be freed by tts_kx_wordpar_freeBRKDefs. Both places null the pointer, so
  // whichever comes second frees nothing.
  tts_kx_heap_Free(hlp_Heap(p), p->implName);
  p->implName = nullptr;
  e = hlp_CloseImplementation(p);
  hlp_ReleaseShared(p);
  return e;
}

// Closes whatever is open and frees the object; the first failure.
TAMR_ERROR hlp_Release(wordpar *p) {
  // Also serves a half-opened object: each member is tested before it is closed, so ObjOpen can
  // call this after a failure at any of its steps.
  TAMR_ERROR first = 0;
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  if (p->container != nullptr) {
    // The marker extensions are reachable only through the container, so they are freed before it
    // closes.
    keep(hlp_ClearMarkers(p));
    keep(tts_kx_datac_ObjClose(p->container));
    p->container = nullptr;
  }
  if (p->extdata != nullptr) keep(tts_kx_extdata_ObjClose(p->extdata));
  p->extdata = nullptr;
  wordpar_loc_CloseParts(p);
  // Closed after the parts, since the dictionary parser was given this handle.
  if (p->pcre.pHandleData != nullptr) {
    keep(tts_kx_tamrek_pcre_DeInit(p->pcre));
    keep(tts_kx_tamrek_pcre_ObjClose(p->pcre));
  }
  tts_kx_heap_Free(hlp_Heap(p), p->outBuffer);
  // The object goes last: the lines above still read the heap through p->rsrc.
  tts_kx_heap_Free(hlp_Heap(p), p);
  return first;
}

// ---- Core ----

// Words of NTS and IPA input are one word each: the phonetic text is
// rewritten as a whole.
void wordpar_loc_MergeExtendedToiWords(wordpar *p, DatacBlockView *mv, TAMR_U32 textLen) {
  IntMarkerT *m = static_cast<IntMarkerT *>(mv->pBuffer);
  // For each region of type KX_TOI_NTS or higher, the first word is stretched to the end of the
  // last and the others are removed. With words at 10 (length 4) and 15 (length 5), the first
  // becomes position 10, length 15 + 5 - 10 = 10, and the second disappears.
  TAMR_U32 n = hlp_Len(mv);
  if (n == 0) return;
  // (The region ends with the portion's text; positions are 32-bit stream
  // positions, not wrapped at 16 bits.)
  const uint64_t portionEnd = (uint64_t)m[0].curPos + textLen;
  for (TAMR_U32 i = 1; i < n; ++i) {
    if (m[i].type != MARKER_SET_TYPE_OF_INPUT || (TAMR_U32)m[i].arg.number < KX_TOI_NTS) continue;
    const uint64_t start = m[i].curPos;
    uint64_t end = portionEnd;
    // A region ends at the next SET_TYPE_OF_INPUT in the block, whatever its value; without one it
    // runs to the end of the portion.
    for (TAMR_U32 j = i + 1; j < n; ++j)
      if (m[j].type == MARKER_SET_TYPE_OF_INPUT) {
        end = m[j].curPos;
        break;
      }
    TAMR_U32 first = 0, last = 0, words = 0;
    // The search starts at the front and not behind marker i, because a word at the region's first
    // position may stand before the type-of-input marker. Words are matched by where they start;
    // one starting exactly at `end` belongs to what follows.
    for (TAMR_U32 j = 1; j < n; ++j) {
      if (m[j].type != MARKER_WORD || m[j].curPos < start || m[j].curPos >= end) continue;
      if (words++ == 0) first = j;
      last = j;
    }
    if (words < 2) continue;
    const IntMarkerT tail = m[last];
    IntMarkerT &head = m[first];
    const uint64_t curEnd = (uint64_t)tail.curPos + tail.curLen, refEnd = (uint64_t)tail.refPos + tail.refLen;
    // The lengths are unsigned, so a last word ending before the first one starts gives 0 instead
    // of a huge wrapped value. The reference range is stretched separately, as it can differ from
    // the current one.
    head.curLen = curEnd > head.curPos ? (TAMR_U32)(curEnd - head.curPos) : 0;
    head.refLen = refEnd > head.refPos ? (TAMR_U32)(refEnd - head.refPos) : 0;
    // Compacts the block in place: kept records move down to index w. `at` follows marker i, which
    // moves as well when a removed word stood before it: with i = 4 and word 3 removed, the marker
    // ends up at 3.
    TAMR_U32 w = first + 1, at = i;
    for (TAMR_U32 j = first + 1; j < n; ++j) {
      const bool inside = m[j].type == MARKER_WORD && m[j].curPos >= start && m[j].curPos < end;
      if (j == i) at = w;
      if (!inside)
        m[w++] = m[j];
      else
        tts_kx_heap_Free(hlp_Heap(p), m[j].ext);
    }
    n = w;
    mv->u16Length = (TAMR_U16)n;
    // Continues behind the marker's new place; going on from the old index would skip the records
    // that moved down past it.
    i = at;
  }
}

// The markers after SYNC in order of current position; equal positions
// keep their order.
void hlp_AlignInputMarkers(DatacBlockView *mv) {
  IntMarkerT *m = static_cast<IntMarkerT *>(mv->pBuffer);
  // Insertion sort that starts at 2 and never moves anything below index 1, so SYNC keeps index 0.
  // The strict comparison makes it stable: positions 0, 5, 3, 5 become 0, 3, 5, 5, with the two
  // fives in their old order.
  for (TAMR_U32 i = 2, n = hlp_Len(mv); i < n; ++i) {
    const IntMarkerT x = m[i];
    TAMR_U32 j = i;
    for (; j > 1 && m[j - 1].curPos > x.curPos; --j) m[j] = m[j - 1];
    m[j] = x;
  }
}

TAMR_ERROR hlp_TraceBlocks(wordpar *p, const char *label) {
  // The flag is set in ProcessStart from the log level. When tracing is on, a failing trace is
  // returned and ends the processing of the portion.
  if (!p->traceFlag) return 0;
  TAMR_ERROR e = tts_kx_marker_TraceTxt(KX_WORDPAR_TRACE_TAG, &tts_kx_modInfoPPWordPar, 1, p->rsrc, p->container,
                                        WORDPAR_TEXT_BLOCK, label);
  if (e == 0)
    e = tts_kx_marker_TraceMrk(KX_WORDPAR_TRACE_TAG, &tts_kx_modInfoPPWordPar, 1, p->rsrc, p->container,
                               WORDPAR_MARKER_BLOCK, label, 0, nullptr, 0);
  return e;
}

}  // namespace

// ---- Object ----

TAMR_ERROR tts_kx_wordpar_ObjOpen(KX_HRESOURCE hRsrc, const ISynthStream *ss, wordpar **parser, TAMR_U32 nested) {
  // Cleared before anything is checked, so the caller holds null after any failure.
  if (parser != nullptr) *parser = nullptr;
  RsrcRecord *r = nullptr;
  if (parser == nullptr || ss == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_WORDPAR_ERR_INVALID_ARG;
  wordpar *p = tts_kx_heap_New<wordpar>(r->pHeap);
  if (p == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  p->hRsrc = hRsrc;
  p->rsrc = r;
  p->ss = ss;
  // The handles are nulled before the first step that can fail, because hlp_Release decides by
  // pHandleData whether the pcre object has to be closed.
  p->pcre = p->implClass = p->hImpl = p->hUdwl = p->hDct = tts_kx_safeh_GetNullHandle();
  p->placeholder = KX_WORDPAR_PLACEHOLDER;
  // Defaults, kept when the parameters do not exist.
  TAMR_U32 maxBlocks = 30, framesInBlock = 50;
  // From here on each step runs only if `e` is still 0, so the first failure skips the rest and
  // ends in the one cleanup below.
  TAMR_ERROR e = hlp_GetUInt(p, "ppmaxpcreframeblocks", &maxBlocks);
  if (e == 0) e = hlp_GetUInt(p, "ppnumframesinblock", &framesInBlock);
  if (e == 0) e = tts_kx_extdata_ObjOpen(hRsrc, &p->extdata, KX_MOD_PP_WORD_PARSER);
  if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(hRsrc, &p->pcre);
  if (e == 0) e = tts_kx_tamrek_pcre_Init(p->pcre, (TAMR_U16)(maxBlocks & 0xFFFF), (TAMR_U16)(framesInBlock & 0xFFFF));
  if (e == 0) e = wordpar_loc_OpenParts(p);
  p->nested = nested;
  if (e == 0) e = tts_kx_datac_ObjOpen(hRsrc, &p->container, KX_MOD_PP_WORD_PARSER);
  for (const wordpar_loc_BlockRow &row : aMETA)
    if (e == 0) e = tts_kx_datac_RegisterBlock(p->container, row.id, row.elemSize, row.quantum);
  // The error that stopped the opening is returned; one from the cleanup is dropped.
  if (e != 0) {
    hlp_Release(p);
    return e;
  }
  *parser = p;
  return 0;
}

TAMR_ERROR tts_kx_wordpar_ObjClose(wordpar *p) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  return hlp_Release(p);
}

TAMR_ERROR tts_kx_wordpar_ObjReopen(wordpar *p) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // The data goes before the parts: haveBrkd is reset only in tts_kx_wordpar_freeBRKDefs, and
  // while it is set a new BRKD chunk would be ignored.
  TAMR_ERROR e = tts_kx_extdata_FreeData(p->extdata);
  if (e == 0) {
    wordpar_loc_CloseParts(p);
    // Data without a BRKD chunk then means type 0, not the type of the previous language.
    p->type = 0;
    e = wordpar_loc_OpenParts(p);
  }
  // A failed reopen frees the object, so the caller must neither use nor close the pointer
  // afterwards.
  if (e != 0) hlp_Release(p);
  return e;
}

TAMR_ERROR tts_kx_wordpar_GetWParserType(wordpar *p, TAMR_U32 *type) {
  if (type != nullptr) *type = 0;
  if (p == nullptr || type == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  *type = p->type;
  return 0;
}

TAMR_ERROR tts_kx_wordpar_ProcessStart(wordpar *p) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  p->traceFlag = tts_kx_log_GetLogLevel(hlp_Log(p)) > 4 ? 1 : 0;
  p->placeholder = KX_WORDPAR_PLACEHOLDER;
  // Empties the pool and scratch blocks too, which ResetData leaves alone.
  for (const wordpar_loc_BlockRow &row : aMETA) {
    const TAMR_ERROR e = hlp_Empty(p, row.id, true);
    if (e != 0) return e;
  }
  if (p->dictParser != nullptr) return tts_kx_wparser_ProcessStart(p->dictParser);
  return 0;
}

TAMR_ERROR tts_kx_wordpar_ProcessEnd(wordpar *p) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // The extensions of an unfinished portion go.
  const TAMR_ERROR e = hlp_ClearMarkers(p);
  // The dictionary parser is ended even if clearing the markers failed; if both fail, its error is
  // the one returned.
  if (p->dictParser != nullptr) {
    const TAMR_ERROR d = tts_kx_wparser_ProcessEnd(p->dictParser);
    if (d != 0) return d;
  }
  return e;
}

TAMR_ERROR tts_kx_wordpar_ResetData(wordpar *p) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // Lengths go to 0 and extensions are freed, but the user words stay. Loading calls this itself,
  // so a caller does not have to between portions.
  for (TAMR_U16 id : kPortionBlocks) {
    const TAMR_ERROR e = hlp_Empty(p, id, false);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_wordpar_LoadFromStreamData(wordpar *p, const char *text, TAMR_U32 textLength,
                                             const IntMarkerT *markers, TAMR_U32 markerBytes) {
  // Null pointers are accepted when there is nothing to read: a text length of 0, or fewer marker
  // bytes than one record.
  if (p == nullptr || (text == nullptr && textLength != 0) || (markers == nullptr && markerBytes >= kMrk))
    return KX_WORDPAR_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_wordpar_ResetData(p);
  if (e != 0) return e;
  const TAMR_U32 count = markerBytes / kMrk;
  // Whether the portion fits is known before any block grows.
  uint64_t strings = 0;
  for (TAMR_U32 i = 0; i < count; ++i)
    if (tts_kx_marker_HasStringArg(markers[i].type) && markers[i].arg.str != nullptr)
      strings += (uint64_t)tts_kx_cstdlib_strlen(markers[i].arg.str) + 1;
  // Block lengths are 16 bits wide. The limits have to leave room for the extra element requested
  // below: 65535 characters plus a NUL would be cast to a request for 0.
  if (textLength > KX_WORDPAR_MAX_TEXT) return hlp_Refuse(p, "the text", textLength, KX_WORDPAR_MAX_TEXT);
  if (count > KX_WORDPAR_MAX_MARKERS) return hlp_Refuse(p, "the markers", count, KX_WORDPAR_MAX_MARKERS);
  if (strings > KX_WORDPAR_MAX_POOL) return hlp_Refuse(p, "the argument strings", strings, KX_WORDPAR_MAX_POOL);

  DatacBlockView *tv = nullptr, *mv = nullptr, *pool = nullptr;
  e = tts_kx_datac_RequestBlock(p->container, WORDPAR_TEXT_BLOCK, (TAMR_U16)(textLength + 1), &tv);
  if (e != 0) return e;
  char *t = static_cast<char *>(tv->pBuffer);
  if (textLength != 0) tts_kx_cstdlib_memcpy(t, text, textLength);
  // The NUL is stored but not counted in the block's length.
  t[textLength] = 0;
  tv->u16Length = (TAMR_U16)textLength;

  // One byte beyond the strings for the closing 0 written after the loop; it also keeps the
  // request above 0 when no marker has a string.
  e = tts_kx_datac_RequestBlock(p->container, WORDPAR_POOL_BLOCK, (TAMR_U16)(strings + 1), &pool);
  if (e == 0) e = tts_kx_datac_RequestBlock(p->container, WORDPAR_MARKER_BLOCK, (TAMR_U16)(count ? count : 1), &mv);
  if (e != 0) return e;
  char *s = static_cast<char *>(pool->pBuffer);
  TAMR_U32 used = 0;
  IntMarkerT *m = static_cast<IntMarkerT *>(mv->pBuffer);
  for (TAMR_U32 i = 0; i < count; ++i) {
    IntMarkerT x = markers[i];
    // Offset pairs do not cross streams: the pointer is the writer's.
    x.offsets = nullptr;
    x.offsetCount = 0;
    // Cleared before the copy below, since the input's extension belongs to the caller; kept in
    // the record, hlp_ClearMarkers would free it.
    x.ext = nullptr;
    if (tts_kx_marker_HasStringArg(x.type)) {
      if (markers[i].arg.str != nullptr) {
        const size_t n = tts_kx_cstdlib_strlen(markers[i].arg.str) + 1;
        tts_kx_cstdlib_memcpy(s + used, markers[i].arg.str, n);
        // The argument becomes an offset into the pool. Two arguments "en" and "fr" get the
        // offsets 0 and 3 and leave `used` at 6.
        x.arg.number = used;
        used += (TAMR_U32)n;
      } else {
        // Needs its own value because 0 is a valid offset, that of the first string.
        x.arg.number = KX_MARKER_NO_STRING;
      }
    }
    if (markers[i].ext != nullptr && markers[i].ext[0] != 0) {
      const size_t n = tts_kx_cstdlib_strlen(markers[i].ext) + 1;
      x.ext = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), n));
      if (x.ext == nullptr) {
        // The block then covers just the i records already stored, so a later clearing frees their
        // extensions and never touches the unfilled ones.
        mv->u16Length = (TAMR_U16)i;
        pool->u16Length = (TAMR_U16)used;
        return KX_WORDPAR_ERR_NO_MEMORY;
      }
      tts_kx_cstdlib_memcpy(x.ext, markers[i].ext, n);
    }
    m[i] = x;
  }
  mv->u16Length = (TAMR_U16)count;
  s[used] = 0;
  pool->u16Length = (TAMR_U16)used;

  // A SYNC without a reference range gets the whole text, for example refLen = curLen = 42 for 42
  // bytes, but only when no position offset was handed over. If the parameter exists, even with
  // the value 0, the marker stays as it came.
  if (count > 0 && m[0].type == MARKER_SYNC && m[0].refPos == 0 && m[0].refLen == 0) {
    TAMR_U32 v = 0;
    bool missing = true;
    if (hlp_Params(p) == nullptr || hlp_GetUInt(p, kPosRefOffset, &v, &missing) != 0 || missing)
      m[0].refLen = m[0].curLen = textLength;
  }
  return 0;
}

TAMR_ERROR tts_kx_wordpar_Process(wordpar *p) {
  if (p == nullptr || p->container == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  TAMR_U32 posRefOffset = 0, refReset = 0, resetTag = 0, resetPos = 0, resetLen = 0;
  TAMR_ERROR e = hlp_GetUInt(p, kPosRefOffset, &posRefOffset);
  if (e == 0) e = hlp_GetUInt(p, kRefReset, &refReset);
  // The three reset values are read here for the trace line; hlp_CutSegmented reads them again for
  // its marker.
  if (e == 0) e = hlp_GetUInt(p, kResetTag, &resetTag);
  if (e == 0) e = hlp_GetUInt(p, kResetPos, &resetPos);
  if (e == 0) e = hlp_GetUInt(p, kResetLen, &resetLen);
  if (e != 0) return e;
  hlp_Trace(p, KX_LOG_LEVEL_TRACE,
            "(from sentpar) posRefOffset=%d,refReset=%d pRefResetMrk->tag %d posRef %d lenRef %d", (int)posRefOffset,
            (int)refReset, (int)resetTag, (int)resetPos, (int)resetLen);

  DatacBlockView *mv = nullptr, *tv = nullptr;
  e = hlp_Block(p, WORDPAR_MARKER_BLOCK, &mv);
  if (e == 0) e = hlp_Block(p, WORDPAR_TEXT_BLOCK, &tv);
  if (e != 0) return e;
  // The merging takes the portion's start from marker 0 and both it and the sorting begin behind
  // it, so another first marker would give wrong regions.
  if (hlp_Len(mv) == 0 || static_cast<const IntMarkerT *>(mv->pBuffer)[0].type != MARKER_SYNC) {
    tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, 1, 0, "%s",
                       "[WORDPAR] the markers of the portion do not start with SYNC");
    return KX_WORDPAR_ERR_FAILED;
  }
  if (p->pfCutWords == nullptr) return KX_WORDPAR_ERR_NOT_SUPPORTED;
  if (p->dictParser != nullptr) {
    DatacBlockView *pool = nullptr;
    e = hlp_Block(p, WORDPAR_POOL_BLOCK, &pool);
    if (e != 0) return e;
    // Records the pool's length before cutting, which separates the input's strings from those
    // added later.
    p->poolMark = (TAMR_U16)hlp_Len(pool);
    // Done before the cut, so that the dictionary parser meets the markers in text order.
    hlp_AlignInputMarkers(mv);
    e = hlp_TraceBlocks(p, "AFTER wordpar_loc_AlignInputMarkers");
    if (e != 0) return e;
  }
  e = p->pfCutWords(p, posRefOffset, refReset);
  if (e == 0) e = hlp_TraceBlocks(p, "AFTER wparser_NormalizeWords");
  if (e == 0) e = hlp_TraceBlocks(p, "BEFORE wordpar_loc_nonasian_PreProcessExtendedTOIWords");
  if (e != 0) return e;
  // Has to come before the rewriting, which is to find the phonetic text of such a region under a
  // single word.
  wordpar_loc_MergeExtendedToiWords(p, mv, hlp_Len(tv));
  e = hlp_TraceBlocks(p, "BEFORE towzp_RewritePhonTextInWzp");
  if (e == 0) e = tts_kx_towzp_RewritePhonTextInWzp(p->rewriter, p->container);
  if (e == 0) e = hlp_TraceBlocks(p, "AFTER towzp_RewritePhonTextInWzp");
  if (e == 0 && p->dictParser != nullptr) e = tts_kx_wparser_insertRegionTags(p->dictParser, p->container);
  // Asked for anew after the rewriting and the region tags, which work on the same container.
  if (e == 0) e = hlp_Block(p, WORDPAR_MARKER_BLOCK, &mv);
  if (e == 0) e = tts_kx_marker_loc_FilterSyncMarkers(mv);
  return e;
}

TAMR_ERROR tts_kx_wordpar_WriteTextAndMarkers(wordpar *p, KX_HSAFE outText, KX_HSAFE outMarkers) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // dictParser is set only for types other than 0, so this follows the same choice as the cutting
  // function.
  if (p->dictParser != nullptr) return tts_kx_wordpar_loc_asian_WriteTextAndMarkers(p, outText, outMarkers);
  return tts_kx_wordpar_loc_nonasian_WriteTextAndMarkers(p, outText, outMarkers);
}

// ---- Resources ----

TAMR_ERROR tts_kx_wordpar_ResourceTypes(wordpar *p, const char *const **contentTypes) {
  // The list is null on a bad argument and the empty list for a type without user dictionaries, so
  // success never leaves the caller with an unset pointer.
  if (contentTypes != nullptr) *contentTypes = nullptr;
  if (p == nullptr || contentTypes == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  *contentTypes = kNoResourceTypes;
  if (p->type == 0 || p->udwl == nullptr || p->udwl->base.pfResourceTypes == nullptr) return 0;
  return p->udwl->base.pfResourceTypes(p->hUdwl, contentTypes);
}

TAMR_ERROR tts_kx_wordpar_ResourceLoad(wordpar *p, const char *contentType, const char *uri, const void *data,
                                       size_t size, KX_HSAFE hPassThrough, KX_HSAFE *phResource) {
  // Nulled first, so a refused load leaves no stale handle with the caller.
  if (phResource != nullptr) *phResource = tts_kx_safeh_GetNullHandle();
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  if (p->type == 0 || p->udwl == nullptr || p->udwl->base.pfResourceLoad == nullptr)
    return KX_WORDPAR_ERR_NOT_SUPPORTED;
  return p->udwl->base.pfResourceLoad(p->hUdwl, contentType, uri, data, size, hPassThrough, phResource);
}

TAMR_ERROR tts_kx_wordpar_ResourceUnload(wordpar *p, KX_HSAFE hResource) {
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // Under the same conditions ResourceLoad refuses to load, so no handle can have come from this
  // object; hence the invalid handle and not "not supported".
  if (p->type == 0 || p->udwl == nullptr || p->udwl->base.pfResourceUnload == nullptr)
    return KX_WORDPAR_ERR_INVALID_HANDLE;
  return p->udwl->base.pfResourceUnload(p->hUdwl, hResource);
}

// ---- BRKD ----

TAMR_ERROR tts_kx_wordpar_getBRKDefs(void *object, zmitriff_reader *reader, TAMR_U32 size, const void *data) {
  wordpar *p = static_cast<wordpar *>(object);
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  // The first chunk wins. Opening loads the data twice, and a second reading would replace the
  // name without freeing it.
  if (p->haveBrkd || p->implName != nullptr) return 0;
  const unsigned char *d = static_cast<const unsigned char *>(data);
  auto refuse = [p](const char *what, uint64_t value) {
    tts_kx_log_OutText(hlp_Log(p), &tts_kx_modInfoPPWordPar, 1, 0, "[WORDPAR] BRKD refused: %s (%llu)", what,
                       (unsigned long long)value);
    return KX_WORDPAR_ERR_INVALID_ARG;
  };
  // The header is little-endian: bytes 0-1 the type, 2-5 the name's size without its NUL, 6-9 its
  // offset counted from byte 10. The bytes 01 00, 05 00 00 00, 00 00 00 00 mean type 1 and a name
  // of 5 characters at byte 10, so the chunk needs at least 10 + 5 + 1 = 16 bytes.
  if (d == nullptr || size < 10) return refuse("chunk shorter than its 10 bytes of header", size);
  const TAMR_U32 type = (TAMR_U32)d[0] | ((TAMR_U32)d[1] << 8);
  const TAMR_U32 nameSize = (TAMR_U32)d[2] | ((TAMR_U32)d[3] << 8) | ((TAMR_U32)d[4] << 16) | ((TAMR_U32)d[5] << 24);
  const TAMR_U32 nameOffset = (TAMR_U32)d[6] | ((TAMR_U32)d[7] << 8) | ((TAMR_U32)d[8] << 16) | ((TAMR_U32)d[9] << 24);
  // The name and its NUL inside the chunk.
  const uint64_t nameAt = 10 + (uint64_t)nameOffset;
  // Computed in 64 bits, so that a huge size or offset cannot wrap round to a value inside the
  // chunk.
  if (nameAt + nameSize + 1 > size) return refuse("name past the end of the chunk, ending at", nameAt + nameSize + 1);
  char *name = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)nameSize + 1));
  if (name == nullptr) return KX_WORDPAR_ERR_NO_MEMORY;
  TAMR_U32 length = nameSize + 1;
  const TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, (TAMR_U32)nameAt, name, &length);
  if (e != 0) {
    tts_kx_heap_Free(hlp_Heap(p), name);
    // Lack of memory is passed on as such; any other reading error is treated as a malformed
    // chunk.
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return KX_WORDPAR_ERR_NO_MEMORY;
    return refuse("name longer than its size", nameSize);
  }
  // The object changes only once the name has been read, so a refused chunk leaves it as it was.
  // From here on p owns the name.
  p->type = type;
  p->implName = name;
  p->haveBrkd = 1;
  hlp_Trace(p, kTraceLevel, "[WORDPAR] BRKD type %u implementation \"%s\"", (unsigned)type, name);
  return 0;
}

TAMR_ERROR tts_kx_wordpar_freeBRKDefs(void *object) {
  wordpar *p = static_cast<wordpar *>(object);
  if (p == nullptr) return KX_WORDPAR_ERR_INVALID_ARG;
  tts_kx_heap_Free(hlp_Heap(p), p->implName);
  p->implName = nullptr;
  // Allows the next load to take a BRKD chunk again; the type stays until ObjReopen resets it or a
  // new chunk sets it.
  p->haveBrkd = 0;
  return 0;
}
