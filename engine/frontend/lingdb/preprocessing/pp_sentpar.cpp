// Sentence parser object: direct reads of the text parser's streams,
// working blocks of the unconsumed input, one element per call through the
// sentence scanner, the hand-over parameters and the element's output.
#include "frontend/lingdb/preprocessing/pp_sentpar.h"

#include <stdarg.h>
#include <stdint.h>

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/markerutil.h"

const ModInfo modInfoPPSentPar = {"PP_SENT_PARSER", "5.0", KX_MOD_PP_SENT_PARSER};

// sentpar_loc_SavePersistentData fills these by index, so the order must match its five calls.
const char *const KX_SENTPAR_PERSISTENT_PARAMS[5] = {
    "pp_sentpar_posrefoffset", "pp_sentpar_refreset", "pp_sentpar_refreset_mrk_tag",
    "pp_sentpar_refreset_mrk_posref", "pp_sentpar_refreset_mrk_lenref"};

// The row order is also the order in which the setting markers follow the SYNC marker. A string
// value lives in the argument pool and its marker holds an offset; the other values are held in
// the marker itself. Loops and flag arrays elsewhere count on four rows.
const SentParReadOut aSENTPARTAG2PARAM[4] = {
    {MARKER_SET_TYPE_OF_INPUT, "pp_sentpar_settypeofinput", false},
    {MARKER_SET_SPELL_PAUSE, "pp_sentpar_setspellpause", false},
    {MARKER_SET_LANG, "pp_sentpar_setlang", true},
    {MARKER_SET_TN, "pp_sentpar_settn", true},
};

namespace {

// Where a working window of n bytes of t ends without cutting a word:
// after its last blank, or at n when it has none.
TAMR_U32 hlp_WordCut(const char *t, TAMR_U32 n) {
  // In "abc def" the cut for n = 7 is 4, just behind the blank. Comparing single bytes is enough,
  // because these four characters cannot occur inside a longer UTF-8 sequence. The blank stays
  // with the first part.
  for (TAMR_U32 k = n; k > 0; --k) {
    const char c = t[k - 1];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return k;
  }
  return n;
}

constexpr TAMR_U32 kTraceLevel = 5;
constexpr const char *kDataBase = "pp/sent/parser";
constexpr const char *kForm = "PPSE";
constexpr const char *kTextType = "text/plain;charset=utf-8";
constexpr TAMR_U32 kTraceTextBytes = 1024;
constexpr TAMR_U32 kMrk = sizeof(IntMarkerT);
// Room kept in the argument pool for the read-out strings of a call.
constexpr TAMR_U32 kMaxWorkPool = 0xFFFFu - 4096u;

struct sentpar_loc_BlockRow {
  TAMR_U16 id;
  TAMR_U16 elemSize;
  TAMR_U16 quantum;
};
// The blocks whose records own extension strings. These must be freed one by one before the
// container goes.
constexpr TAMR_U16 kMarkerBlocks[] = {SENTPAR_IN_MRK_BLOCK, SENTPAR_OUT_MRK_BLOCK, SENTPAR_PERSIST_BLOCK};
// The blocks each call rebuilds.
constexpr TAMR_U16 kWorkBlocks[] = {SENTPAR_IN_TXT_BLOCK, SENTPAR_IN_MRK_BLOCK, SENTPAR_OUT_TXT_BLOCK,
                                    SENTPAR_OUT_MRK_BLOCK};
// ObjOpen registers the blocks from this table and ProcessStart empties them by it, so a new block
// needs a row here to take part in both.
constexpr sentpar_loc_BlockRow aMETA[] = {
    {SENTPAR_IN_TXT_BLOCK, 1, 64},          {SENTPAR_IN_MRK_BLOCK, sizeof(IntMarkerT), 8},
    {SENTPAR_POOL_BLOCK, 1, 16},            {SENTPAR_OUT_TXT_BLOCK, 1, 64},
    {SENTPAR_OUT_MRK_BLOCK, sizeof(IntMarkerT), 8}, {SENTPAR_PERSIST_BLOCK, sizeof(IntMarkerT), 8},
};

KxLog *hlp_Log(const sentpar *p) { return p->rsrc != nullptr ? p->rsrc->pLog : nullptr; }
KxHeap *hlp_Heap(const sentpar *p) { return p->rsrc->pHeap; }
KxParamc *hlp_Params(const sentpar *p) { return p->rsrc->pParamc; }

void hlp_Trace(const sentpar *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const sentpar *p, const char *format, ...) {
  // The flag is set in ProcessStart from the log level, so a level changed later takes effect with
  // the next start.
  if (!p->traceFlag) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(hlp_Log(p), &modInfoPPSentPar, kTraceLevel, 0, format, args);
  va_end(args);
}

// Capped by the capacity, so that loops over the block stay inside its buffer whatever the length
// field says.
TAMR_U32 hlp_Len(const DatacBlockView *v) { return v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity; }
IntMarkerT *hlp_Markers(const DatacBlockView *v) { return static_cast<IntMarkerT *>(v->pBuffer); }

TAMR_ERROR hlp_Block(sentpar *p, TAMR_U16 id, DatacBlockView **v) {
  *v = nullptr;
  if (p->container == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  // Asking for one element is the way to get the view of a block whose size does not matter yet.
  // Code that appends asks again with the size it needs.
  return tts_kx_datac_RequestBlock(p->container, id, 1, v);
}

// Frees the extension strings of a marker block and empties it.
TAMR_ERROR hlp_ClearMarkers(sentpar *p, TAMR_U16 id) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, id, &v);
  if (e != 0) return e;
  IntMarkerT *m = hlp_Markers(v);
  for (TAMR_U32 i = 0, n = hlp_Len(v); i < n; ++i) {
    tts_kx_heap_Free(hlp_Heap(p), m[i].ext);
    m[i].ext = nullptr;
  }
  v->u16Length = 0;
  return 0;
}

TAMR_ERROR hlp_Empty(sentpar *p, TAMR_U16 id, bool clearEndFlag) {
  // Marker blocks go through hlp_ClearMarkers first, since setting the length to 0 alone would
  // lose their extension strings. The flag in u32User is cleared at the start of a text and kept
  // between the calls on it.
  if (id == SENTPAR_IN_MRK_BLOCK || id == SENTPAR_OUT_MRK_BLOCK || id == SENTPAR_PERSIST_BLOCK) {
    TAMR_ERROR e = hlp_ClearMarkers(p, id);
    if (e != 0) return e;
  }
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, id, &v);
  if (e != 0) return e;
  v->u16Length = 0;
  if (clearEndFlag) v->u32User = 0;
  return 0;
}

TAMR_ERROR hlp_Remove(KxParamc *params, const char *name) {
  const TAMR_ERROR e = tts_kx_paramc_ParamRemove(params, name);
  // Removing a parameter that does not exist counts as success, so the clearing functions can run
  // at any time.
  return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND ? 0 : e;
}

// An unsigned parameter; `value` keeps its default when it is missing.
TAMR_ERROR hlp_GetUInt(sentpar *p, const char *name, TAMR_U32 *value) {
  if (hlp_Params(p) == nullptr) return 0;
  TAMR_U32 v = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(hlp_Params(p), name, &v);
  if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (e == 0) *value = v;
  return e;
}

// Gives null for a missing container, a missing parameter and a failed read alike; the callers
// treat these as "not set".
const char *hlp_Str(sentpar *p, const char *name) {
  const char *v = nullptr;
  if (hlp_Params(p) == nullptr || tts_kx_paramc_ParamGetStr(hlp_Params(p), name, &v) != 0) return nullptr;
  return v;
}

// Forgets the direct reads and the requests for input, so that the next call of Process starts a
// new read. The stream handles, the read mode, lastOutSyncMrk and the stored boundaries are left
// alone, because the text itself may go on.
void hlp_ZeroReadState(sentpar *p) {
  p->directText = nullptr;
  p->directMarkers = nullptr;
  p->bHaveReadInputStreams = 0;
  p->cTextBytesInStream = p->cTextBytesRead = 0;
  p->cMarkerBytesInStream = p->cMarkerBytesRead = 0;
  p->cSTREAMTextBytesProcessed = 0;
  p->bMoreInputRequest = p->bBlockMoreInputRequest = 0;
  p->consumedMarkerTotal = 0;
  p->startScanPos = 0;
  p->workCut = 0;
}

TAMR_ERROR sentpar_loc_OpenParts(sentpar *p) {
  // The first load only proves that the data exist (no loader here reads
  // "BRKD").
  TAMR_ERROR e = tts_kx_extdata_LoadSpecificData(p->extdata, kForm, "BRKD", kDataBase);
  if (e == 0) e = tts_kx_sparser_ObjOpen(p->hRsrc, p->pcre, &p->scanner, p->extdata);
  if (e == 0) e = tts_kx_extdata_LoadData(p->extdata, kForm, kDataBase);
  return e;
}

void hlp_CloseScanner(sentpar *p) {
  if (p->scanner == nullptr) return;
  tts_kx_sparser_ObjClose(p->scanner);
  p->scanner = nullptr;
}

// Closes whatever is open (the registry frees the definitions while the
// scanner still exists) and frees the object.
TAMR_ERROR hlp_Release(sentpar *p, bool clearParams) {
  TAMR_ERROR first = 0;
  // Closing goes on after a failure so that the later parts are still released; the caller gets
  // the first error.
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  if (p->container != nullptr) {
    // The extension strings are freed while the container can still hand out its blocks.
    for (TAMR_U16 id : kMarkerBlocks) keep(hlp_ClearMarkers(p, id));
    keep(tts_kx_datac_ObjClose(p->container));
    p->container = nullptr;
  }
  // The registry is gone by the time the scanner is closed, so the scanner must not keep its
  // pointer. ObjReopen takes the same step before it frees the data.
  if (p->scanner != nullptr) p->scanner->extdata = nullptr;
  if (p->extdata != nullptr) keep(tts_kx_extdata_ObjClose(p->extdata));
  hlp_CloseScanner(p);
  // The scanner was opened with this handle, so the matcher is closed after it.
  if (p->pcre.pHandleData != nullptr) {
    keep(tts_kx_tamrek_pcre_DeInit(p->pcre));
    keep(tts_kx_tamrek_pcre_ObjClose(p->pcre));
  }
  if (clearParams) keep(tts_kx_sentpar_clearAllParameters(hlp_Params(p)));
  tts_kx_heap_Free(hlp_Heap(p), p);
  return first;
}

// ---- Reading the input ----

TAMR_ERROR sentpar_loc_ReadInputStreams(sentpar *p) {
  // Runs on each pass of Process that rebuilds the blocks. The pointers lead straight into the
  // streams and start at the first unconsumed byte, so the two read counters start again at 0 and
  // measure what this pass consumes.
  const ISynthStream *ss = p->ss;
  TAMR_U32 txtRem = 0, txtEos = 0, mrkRem = 0, mrkEos = 0;
  TAMR_ERROR e = ss->GetRemaining(p->inText, &txtRem, &txtEos);
  if (e == 0) e = ss->GetRemaining(p->inMarkers, &mrkRem, &mrkEos);
  if (e != 0) return e;
  hlp_Trace(p, "TXT State fTxtEos=%d cTxtBytesRemaining=%d", (int)txtEos, (int)txtRem);
  hlp_Trace(p, "MRK State fMrkEos=%d cMrkBytesRemaining=%d", (int)mrkEos, (int)mrkRem);
  void *text = nullptr, *markers = nullptr;
  TAMR_U32 textBytes = 0, markerBytes = 0;
  e = ss->ReadDirectStart(p->inText, &text, &textBytes);
  if (e == 0) e = ss->ReadDirectStart(p->inMarkers, &markers, &markerBytes);
  if (e != 0) return e;
  p->directText = static_cast<const char *>(text);
  p->cTextBytesInStream = textBytes;
  p->directMarkers = static_cast<const IntMarkerT *>(markers);
  // A marker that has arrived in part is left out until the rest of it is there.
  p->cMarkerBytesInStream = markerBytes - markerBytes % kMrk;
  p->cTextBytesRead = p->cMarkerBytesRead = 0;
  if (p->traceFlag) {
    TAMR_U32 chars = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), which is one per character: 61
    // C3 A9 counts as 2.
    for (TAMR_U32 i = 0; i < textBytes; ++i) chars += ((unsigned char)p->directText[i] & 0xC0) != 0x80;
    hlp_Trace(p, "TXT cTextBytesInStream=%d  (%u characters)", (int)textBytes, (unsigned)chars);
  }
  hlp_Trace(p, "TXT cMarkerBytesInStream=%d (%u markers)", (int)markerBytes, (unsigned)(markerBytes / kMrk));
  // The previous call asked for more input and this is the answer. If both writers have ended,
  // bMoreInputRequest stays set and further requests are blocked, which makes Process cut what is
  // left. Otherwise the request is cleared so that another one may follow.
  if (p->bMoreInputRequest) {
    // Only writers that have finished mean that no more input will come: a
    // repeated read that shows nothing new may come from a writer that had
    // nothing to add this time.
    if (txtEos && mrkEos) {
      p->bBlockMoreInputRequest = 1;
      hlp_Trace(p, "%s", "!![1](fTxtEos==1) && (fMrkEos==1) && (bBlockMoreInputRequest) - NO MORE TEXT SO BLOCK REQUESTS");
    } else {
      p->bMoreInputRequest = 0;
    }
  }
  return 0;
}

TAMR_ERROR sentpar_loc_SetUpTextBlock(sentpar *p) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, SENTPAR_IN_TXT_BLOCK, &v);
  if (e != 0) return e;
  TAMR_U32 avail = p->cTextBytesInStream - p->cTextBytesRead;
  hlp_Trace(p, "cTextBytesAvailable=%d cTextBytesInStream=%d cTextBytesRead=%d", (int)avail,
            (int)p->cTextBytesInStream, (int)p->cTextBytesRead);
  if (avail == 0 || p->directText == nullptr) {
    v->u16Length = 0;
    hlp_Trace(p, "%s", "Empty text block");
    return 0;
  }
  const char *from = p->directText + p->cTextBytesRead;
  if (avail > KX_SENTPAR_MAX_WORK_TEXT) {
    // A part that fits, ending on a character boundary and, where the part
    // holds a blank, after a blank, so that no word is cut.
    avail = KX_SENTPAR_MAX_WORK_TEXT;
    // from[avail] is the first byte left out. If it is a continuation byte, the cut lies inside a
    // character and moves back to its start. Three steps are enough, since a UTF-8 character has
    // at most four bytes. The byte can be read because the stream holds more than this part.
    for (int k = 0; k < 3 && avail > 0 && ((unsigned char)from[avail] & 0xC0) == 0x80; ++k) --avail;
    avail = hlp_WordCut(from, avail);
    // Tells Process that the window ends before the input does: asking for more would not help,
    // and the last piece must not be taken for an incomplete element.
    p->workCut = 1;
  }
  // One byte more than the text, for the NUL that the trace and the scanner's shifting write or
  // rely on.
  e = tts_kx_datac_RequestBlock(p->container, SENTPAR_IN_TXT_BLOCK, (TAMR_U16)(avail + 1), &v);
  if (e != 0) return e;
  char *t = static_cast<char *>(v->pBuffer);
  tts_kx_cstdlib_memcpy(t, from, avail);
  t[avail] = 0;
  v->u16Length = (TAMR_U16)avail;
  if (p->traceFlag) {
    if (avail >= kTraceTextBytes) {
      hlp_Trace(p, "%s", "Input TXT > PP_MAX_LOG_MESSAGE, skip trace");
    } else {
      hlp_Trace(p, "Input TXT        -%s-", t);
    }
  }
  return 0;
}

// Appends a NUL-terminated string to the pool; *offset gets its place.
TAMR_ERROR hlp_PoolAppend(sentpar *p, const char *s, TAMR_U32 *offset) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, SENTPAR_POOL_BLOCK, &v);
  if (e != 0) return e;
  const TAMR_U32 at = hlp_Len(v);
  const size_t n = tts_kx_cstdlib_strlen(s) + 1;
  // Offsets and lengths of the pool must fit the 16-bit block length, so the sum may reach 65519:
  // at offset 65000 a string of 518 bytes with its NUL still fits, one of 519 fails.
  if ((uint64_t)at + n + 1 > 0xFFFFu - 16u) return KX_SENTPAR_ERR_FAILED;
  // Growing may move the buffer. Markers therefore hold offsets into the pool, and
  // WriteTextAndMarkers turns them into pointers at the end.
  e = tts_kx_datac_RequestBlock(p->container, SENTPAR_POOL_BLOCK, (TAMR_U16)(at + n), &v);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(static_cast<char *>(v->pBuffer) + at, s, n);
  v->u16Length = (TAMR_U16)(at + n);
  *offset = at;
  return 0;
}

TAMR_U32 hlp_PoolLen(sentpar *p) {
  DatacBlockView *v = nullptr;
  return hlp_Block(p, SENTPAR_POOL_BLOCK, &v) == 0 ? hlp_Len(v) : 0;
}

// A working copy of an input marker: flag cleared, integer arguments cut
// to 32 bits, strings into the pool, the extension duplicated.
TAMR_ERROR hlp_CopyInputMarker(sentpar *p, const IntMarkerT &in, IntMarkerT *out) {
  IntMarkerT m = in;
  // Zero means that the marker came from the input stream. The scanner counts such markers, and
  // the count decides how many records are released from the stream.
  m.internal = 0;
  m.ext = nullptr;
  if (tts_kx_marker_HasStringArg(m.type)) {
    // A null string stays distinct from an empty one, which would get a place in the pool.
    TAMR_U32 at = KX_MARKER_NO_STRING;
    if (in.arg.str != nullptr) {
      TAMR_ERROR e = hlp_PoolAppend(p, in.arg.str, &at);
      if (e != 0) return e;
    }
    m.arg.number = at;
  } else {
    m.arg.number &= 0xFFFFFFFFull;
  }
  // The working blocks free the extensions they hold, so the stream's own string must not be put
  // into them.
  if (in.ext != nullptr) {
    const size_t n = tts_kx_cstdlib_strlen(in.ext);
    m.ext = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), n + 1));
    if (m.ext == nullptr) return KX_SENTPAR_ERR_NO_MEMORY;
    tts_kx_cstdlib_memcpy(m.ext, in.ext, n + 1);
  }
  *out = m;
  return 0;
}

// The block takes over the extension string on success. After an error it still belongs to the
// caller.
TAMR_ERROR hlp_AppendMarker(sentpar *p, TAMR_U16 id, const IntMarkerT &m) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, id, &v);
  if (e != 0) return e;
  const TAMR_U32 n = hlp_Len(v);
  e = tts_kx_datac_RequestBlock(p->container, id, (TAMR_U16)(n + 1), &v);
  if (e != 0) return e;
  hlp_Markers(v)[n] = m;
  v->u16Length = (TAMR_U16)(n + 1);
  return 0;
}

TAMR_ERROR hlp_InsertMarker(sentpar *p, TAMR_U16 id, TAMR_U32 index, const IntMarkerT &m) {
  DatacBlockView *v = nullptr;
  TAMR_ERROR e = hlp_Block(p, id, &v);
  if (e != 0) return e;
  const TAMR_U32 n = hlp_Len(v);
  // `m` may refer to a record of the same block, which growing or shifting would move or
  // overwrite.
  const IntMarkerT copy = m;
  e = tts_kx_datac_RequestBlock(p->container, id, (TAMR_U16)(n + 1), &v);
  if (e != 0) return e;
  IntMarkerT *b = hlp_Markers(v);
  // An index beyond the end appends.
  if (index > n) index = n;
  tts_kx_cstdlib_memmove(&b[index + 1], &b[index], (size_t)(n - index) * kMrk);
  b[index] = copy;
  v->u16Length = (TAMR_U16)(n + 1);
  return 0;
}

// Keeps the position of `from` and drops its lengths, argument and extension, so the result marks
// a point and owns nothing. `internal` says whether an input marker stands behind it.
IntMarkerT hlp_SyncFrom(const IntMarkerT &from, TAMR_U32 internal) {
  IntMarkerT s = from;
  s.type = MARKER_SYNC;
  s.internal = internal;
  s.refLen = s.curLen = 0;
  s.arg.number = 0;
  s.ext = nullptr;
  return s;
}

TAMR_ERROR sentpar_loc_SetUpMarkerBlocks(sentpar *p, bool *noSync) {
  *noSync = false;
  DatacBlockView *pool = nullptr, *mv = nullptr, *tv = nullptr;
  TAMR_ERROR e = hlp_Block(p, SENTPAR_POOL_BLOCK, &pool);
  if (e != 0) return e;
  // The pool is rebuilt together with the markers, since their offsets point into it. It must be
  // emptied before the first marker is copied and before InsertReadOutMarkers adds its strings.
  pool->u16Length = 0;
  const TAMR_U32 unread = (p->cMarkerBytesInStream - p->cMarkerBytesRead) / kMrk;
  const IntMarkerT *in = p->directMarkers != nullptr ? p->directMarkers + p->cMarkerBytesRead / kMrk : nullptr;
  if (unread > 0 && in != nullptr) {
    TAMR_U32 taken = 0;
    for (; taken < unread && taken < KX_SENTPAR_MAX_WORK_MARKERS; ++taken) {
      // Copying stops above 61439 bytes, which leaves about 4 KB for the strings of the read-out
      // settings. The markers left out are taken up by a later call.
      if (hlp_PoolLen(p) > kMaxWorkPool) break;
      IntMarkerT m{};  // a failed copy leaves it without extension
      e = hlp_CopyInputMarker(p, in[taken], &m);
      if (e == 0) e = hlp_AppendMarker(p, SENTPAR_IN_MRK_BLOCK, m);
      if (e != 0) {
        // A marker that did not get into the block still owns its extension.
        tts_kx_heap_Free(hlp_Heap(p), m.ext);
        return e;
      }
    }
    e = hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &mv);
    if (e != 0) return e;
    IntMarkerT *m = hlp_Markers(mv);
    if (m[0].type != MARKER_SYNC) {
      hlp_Trace(p, "%s", "First Input Stream is not a SYNC marker, so clone it an make it a SYNC marker");
      // The stored SYNC marker is preferred, because it holds the place where the last element
      // ended. The new marker is internal: no record in the stream stands for it, so none may be
      // released.
      const IntMarkerT s = hlp_SyncFrom(p->lastOutSyncMrk.type != 0 ? p->lastOutSyncMrk : m[0], 1);
      e = hlp_InsertMarker(p, SENTPAR_IN_MRK_BLOCK, 0, s);
      if (e != 0) return e;
    } else if (p->lastOutSyncMrk.type != 0) {
      hlp_Trace(p, "%s", "First Input Stream is a SYNC marker, but update using lastOutSyncMrk");
      // The positions come from the last element here too, but the marker stays an input marker,
      // as the record it replaces still has to be released from the stream.
      m[0] = hlp_SyncFrom(p->lastOutSyncMrk, 0);
      // This is reported without stopping the call.
      if (hlp_Len(mv) > 1 && m[1].curPos < p->lastOutSyncMrk.curPos)
        tts_kx_log_OutPublic(hlp_Log(p), &modInfoPPSentPar, KX_SENTPAR_MSG_SYNC_BEHIND, "%s%u%s%u", "pMrk[1].posCur",
                             (unsigned)m[1].curPos, "< pSentPar->lastOutSyncMrk.posCur",
                             (unsigned)p->lastOutSyncMrk.curPos);
    }
    if (taken < unread) {
      // The markers left out start beyond what the working text may hold.
      m = hlp_Markers(mv);
      // With SYNC at 500 and the first marker left out at 900 the text is cut to at most 400
      // bytes, behind its last blank. Otherwise text would be read without the markers that belong
      // to it.
      const TAMR_U32 stop = in[taken].curPos > m[0].curPos ? in[taken].curPos - m[0].curPos : 0;
      e = hlp_Block(p, SENTPAR_IN_TXT_BLOCK, &tv);
      if (e != 0) return e;
      if (stop < hlp_Len(tv)) tv->u16Length = (TAMR_U16)hlp_WordCut(static_cast<const char *>(tv->pBuffer), stop);
      p->workCut = 1;
    }
  } else {
    // Text may arrive without markers. It then continues at the stored SYNC position; without one
    // it has no position at all and the caller has to wait.
    if (p->lastOutSyncMrk.type == 0) {
      *noSync = true;
      return 0;
    }
    hlp_Trace(p, "%s", "no markers - use lastOutSyncMrk");
    e = hlp_AppendMarker(p, SENTPAR_IN_MRK_BLOCK, hlp_SyncFrom(p->lastOutSyncMrk, 1));
    if (e != 0) return e;
  }

  // Boundaries found earlier in the unconsumed text.
  DatacBlockView *pv = nullptr;
  e = hlp_Block(p, SENTPAR_PERSIST_BLOCK, &pv);
  if (e == 0) e = hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &mv);
  if (e != 0) return e;
  // The stored boundaries are sorted by position, so those that lie before the new start are a
  // prefix. They belong to text already handed on and are dropped.
  const TAMR_U32 sync = hlp_Markers(mv)[0].curPos;
  IntMarkerT *pm = hlp_Markers(pv);
  TAMR_U32 pn = hlp_Len(pv), drop = 0;
  while (drop < pn && pm[drop].curPos < sync) ++drop;
  if (drop > 0) {
    tts_kx_cstdlib_memmove(pm, pm + drop, (size_t)(pn - drop) * kMrk);
    pn -= drop;
    pv->u16Length = (TAMR_U16)pn;
  }
  if (pn > 0) hlp_Trace(p, "%s", "Persistent Markers");
  for (TAMR_U32 j = 0; j < pn; ++j) {
    const IntMarkerT x = hlp_Markers(pv)[j];
    hlp_Trace(p, "pPersistMrk[%d] %d %d,%d %d,%d", (int)j, (int)x.type, (int)x.refPos, (int)x.refLen, (int)x.curPos,
              (int)x.curLen);
    const IntMarkerT *m = hlp_Markers(mv);
    const TAMR_U32 n = hlp_Len(mv);
    TAMR_U32 at = 1;
    while (at < n && m[at].curPos <= x.curPos) ++at;
    // A boundary normally goes behind the markers at its position. If the last marker is a phoneme
    // marker at that position, the count tells its role: an odd number means that it opens a
    // region and the boundary goes before it, an even number that it closes one and the boundary
    // stays behind it.
    if (at == n && n > 1 && m[n - 1].type == MARKER_SET_TYPE_OF_INPUT &&
        (TAMR_U32)m[n - 1].arg.number == KX_TOI_WZP && m[n - 1].curPos == x.curPos) {
      TAMR_U32 opens = 0;
      for (TAMR_U32 i = 1; i < n; ++i)
        if (m[i].type == MARKER_SET_TYPE_OF_INPUT && (TAMR_U32)m[i].arg.number == KX_TOI_WZP) ++opens;
      if (opens % 2 == 1) at = n - 1;
    }
    e = hlp_InsertMarker(p, SENTPAR_IN_MRK_BLOCK, at, x);
    if (e != 0) return e;
  }
  return 0;
}

// Markers of the read-out settings the earlier elements left in force,
// right after the SYNC marker.
TAMR_ERROR sentpar_loc_InsertReadOutMarkers(sentpar *p) {
  // The working block is rebuilt from the stream on each call, and the markers that made these
  // settings have been consumed by then. The parameters written after the previous element bring
  // them back. This must run after SetUpMarkerBlocks, which empties the pool and supplies the SYNC
  // marker.
  KxParamc *params = hlp_Params(p);
  if (params == nullptr) return 0;
  DatacBlockView *mv = nullptr;
  TAMR_ERROR e = hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &mv);
  if (e != 0) return e;
  TAMR_U32 at = 1;
  for (const SentParReadOut &row : aSENTPARTAG2PARAM) {
    // Read anew for each row, because an insertion may have moved the block.
    const IntMarkerT sync = hlp_Markers(mv)[0];
    IntMarkerT m{};
    m.internal = 1;
    m.type = row.type;
    m.refPos = sync.refPos;
    m.curPos = sync.curPos;
    if (row.isString) {
      const char *v = nullptr;
      e = tts_kx_paramc_ParamGetStr(params, row.name, &v);
      // No parameter means that the default is in force, so no marker is needed. `at` does not
      // advance either, which keeps the inserted markers together.
      if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) continue;
      if (e != 0) return e;
      hlp_Trace(p, "GET PARAM marker:%d param=%s val=%s", (int)row.type, row.name, v != nullptr ? v : "");
      TAMR_U32 offset = 0;
      e = hlp_PoolAppend(p, v != nullptr ? v : "", &offset);
      if (e != 0) return e;
      m.arg.number = offset;
    } else {
      TAMR_U32 v = 0;
      e = tts_kx_paramc_ParamGetUInt(params, row.name, &v);
      if (tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) continue;
      if (e != 0) return e;
      hlp_Trace(p, "GET PARAM marker:%d param=%s val=%d", (int)row.type, row.name, (int)v);
      m.arg.number = v;
    }
    e = hlp_InsertMarker(p, SENTPAR_IN_MRK_BLOCK, at++, m);
    if (e != 0) return e;
  }
  return 0;
}

// Ends the direct reads for everything not yet consumed; all input has
// been handed on.
TAMR_ERROR sentpar_loc_FlushStreamsAndReturn(sentpar *p) {
  TAMR_ERROR e = 0;
  // Without a direct read in progress there is nothing to release.
  if (p->bHaveReadInputStreams) {
    if (p->cTextBytesInStream > p->cTextBytesRead)
      e = p->ss->ReadDirectEnd(p->inText, p->cTextBytesInStream - p->cTextBytesRead);
    if (e == 0 && p->cMarkerBytesInStream > p->cMarkerBytesRead)
      e = p->ss->ReadDirectEnd(p->inMarkers, p->cMarkerBytesInStream - p->cMarkerBytesRead);
  }
  hlp_ZeroReadState(p);
  // The parameters are cleared even if a stream reported an error, so that the settings of this
  // text do not reach the next one.
  const TAMR_ERROR c = tts_kx_sentpar_clearAllParameters(hlp_Params(p));
  if (e == 0) e = c;
  // Success is reported as END_OF_DATA, not 0, so callers can return the result directly.
  return e != 0 ? e : KX_SENTPAR_ERR_END_OF_DATA;
}

TAMR_ERROR hlp_SetUInt(KxParamc *params, const char *name, TAMR_U32 value) {
  return params != nullptr ? tts_kx_paramc_ParamSetUInt(params, name, value) : 0;
}

// The read-out settings in force after the element become parameters (a
// default removes its parameter).
TAMR_ERROR tts_kx_sentpar_loc_SetReadoutMarkersAsParameters(sentpar *p) {
  KxParamc *params = hlp_Params(p);
  if (params == nullptr) return 0;
  DatacBlockView *ov = nullptr, *pool = nullptr;
  TAMR_ERROR e = hlp_Block(p, SENTPAR_OUT_MRK_BLOCK, &ov);
  if (e == 0) e = hlp_Block(p, SENTPAR_POOL_BLOCK, &pool);
  if (e != 0) return e;
  IntMarkerT *m = hlp_Markers(ov);
  const TAMR_U32 n = hlp_Len(ov);
  bool seen[4] = {false, false, false, false};
  // For each type the first hit starts the search for its last value, and the flag skips the later
  // ones, so the setting stored is the one in force at the element's end.
  for (TAMR_U32 i = 1; i < n; ++i) {
    for (TAMR_U32 r = 0; r < 4; ++r) {
      const SentParReadOut &row = aSENTPARTAG2PARAM[r];
      if (m[i].type != row.type || seen[r]) continue;
      seen[r] = true;
      const uint64_t value = tts_kx_marker_GetArgOfLastOfType(m, i, n, 0);
      if (tts_kx_marker_IsReadoutControlDefaultArg(row.type, (TAMR_U32)value, pool, p->spellPauseDefault)) {
        e = hlp_Remove(params, row.name);
      } else if (row.isString) {
        const char *text = static_cast<const char *>(pool->pBuffer);
        const TAMR_U32 at = (TAMR_U32)value, len = hlp_Len(pool);
        // The same test as in the scanner: the offset must lie in the pool and the string must end
        // there. Otherwise the parameter becomes an empty string.
        const char *s = at < len && tts_kx_cstdlib_memchr(text + at, 0, len - at) != nullptr ? text + at : "";
        hlp_Trace(p, "SET PARAM marker:%d param=%s val=%s", (int)row.type, row.name, s);
        e = tts_kx_paramc_ParamSetStr(params, row.name, s);
      } else {
        hlp_Trace(p, "SET PARAM marker:%d param=%s val=%u", (int)row.type, row.name, (unsigned)value);
        e = tts_kx_paramc_ParamSetUInt(params, row.name, (TAMR_U32)value);
      }
      if (e != 0) return e;
    }
  }
  // A setting still in force entered the working block as a marker, so a type without a marker in
  // the element's run has none to pass on, and its parameter goes.
  for (TAMR_U32 r = 0; r < 4; ++r) {
    if (seen[r]) continue;
    e = hlp_Remove(params, aSENTPARTAG2PARAM[r].name);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR sentpar_loc_SavePersistentData(sentpar *p, const SparserElement &el) {
  TAMR_ERROR e = tts_kx_sentpar_loc_SetReadoutMarkersAsParameters(p);
  KxParamc *params = hlp_Params(p);
  const bool reset = el.refResetMarker.type != 0;
  if (e == 0) e = hlp_SetUInt(params, KX_SENTPAR_PERSISTENT_PARAMS[0], el.posRefOffset);
  if (e == 0) e = hlp_SetUInt(params, KX_SENTPAR_PERSISTENT_PARAMS[1], el.refReset);
  // The marker fields are written as 0 when there was no reset, so that values of an earlier
  // element do not remain.
  if (e == 0) e = hlp_SetUInt(params, KX_SENTPAR_PERSISTENT_PARAMS[2], reset ? el.refResetMarker.type : 0);
  if (e == 0) e = hlp_SetUInt(params, KX_SENTPAR_PERSISTENT_PARAMS[3], reset ? el.refResetMarker.refPos : 0);
  if (e == 0) e = hlp_SetUInt(params, KX_SENTPAR_PERSISTENT_PARAMS[4], reset ? el.refResetMarker.refLen : 0);
  if (e != 0) return e;
  DatacBlockView *mv = nullptr;
  e = hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &mv);
  if (e != 0) return e;
  if (hlp_Len(mv) > 0) {
    // The scanner has already moved this marker past the element, so it is the point where the
    // next call resumes. The extension is dropped from the copy because the block frees its own.
    p->lastOutSyncMrk = hlp_Markers(mv)[0];
    p->lastOutSyncMrk.ext = nullptr;
    hlp_Trace(p, "STORE lastOutSyncMrk %d,%d %d,%d", (int)p->lastOutSyncMrk.refPos, (int)p->lastOutSyncMrk.refLen,
              (int)p->lastOutSyncMrk.curPos, (int)p->lastOutSyncMrk.curLen);
  }
  return 0;
}

// Boundaries the scanner put into the unconsumed text survive the next
// rebuilding of the working markers.
TAMR_ERROR hlp_KeepBoundaries(sentpar *p) {
  DatacBlockView *mv = nullptr, *pv = nullptr;
  TAMR_ERROR e = hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &mv);
  if (e == 0) e = hlp_Block(p, SENTPAR_PERSIST_BLOCK, &pv);
  if (e != 0) return e;
  const TAMR_U32 n = hlp_Len(mv);
  for (TAMR_U32 i = 1; i < n; ++i) {
    const IntMarkerT x = hlp_Markers(mv)[i];
    // Input boundaries come again from the stream; those that the scanner added exist in the
    // working block alone and would be lost when it is rebuilt.
    if (x.internal != 1 || x.type != MARKER_SENTENCE_BOUNDARY) continue;
    const IntMarkerT *pm = hlp_Markers(pv);
    const TAMR_U32 pn = hlp_Len(pv);
    bool present = false;
    TAMR_U32 at = pn;
    // Finds both a duplicate and the place that keeps the block sorted. Duplicates are normal: a
    // boundary that SetUpMarkerBlocks put back from this block and that was not reached shows up
    // here again.
    for (TAMR_U32 j = 0; j < pn; ++j) {
      if (tts_kx_cstdlib_memcmp(&pm[j], &x, kMrk) == 0) present = true;
      if (at == pn && pm[j].curPos >= x.curPos) at = j;
    }
    if (present) continue;
    e = hlp_InsertMarker(p, SENTPAR_PERSIST_BLOCK, at, x);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR sentpar_loc_UpdateTextAndMrkReadPosition(sentpar *p, const SparserElement &el) {
  hlp_Trace(p, "%s", "entering sentpar_loc_UpdateTextAndMrkReadPosition");
  // Must come before the next call empties block 1011, where the new boundaries stand.
  TAMR_ERROR e = hlp_KeepBoundaries(p);
  if (e != 0) return e;
  if (p->traceFlag) {
    DatacBlockView *ot = nullptr;
    if (hlp_Block(p, SENTPAR_OUT_TXT_BLOCK, &ot) == 0) {
      const TAMR_U32 len = hlp_Len(ot);
      hlp_Trace(p, "(Txt) (text processed) (tag=%d) len=%d (UTF8 *) \"%.*s\"", (int)SENTPAR_IN_MRK_BLOCK, (int)len,
                (int)(len < kTraceTextBytes ? len : kTraceTextBytes), static_cast<const char *>(ot->pBuffer));
    }
    hlp_Trace(p, "(Mrk) (%d markers processed)", (int)el.inputMarkersConsumed);
  }
  // The trimmed blanks were part of the input as well and have to be released with the text.
  const TAMR_U32 consumed = el.textLength + el.numBlanksTrimmed;
  if (consumed != 0) {
    hlp_Trace(p, "consume TXT Stream cTextBytesRead=%d", (int)consumed);
    e = p->ss->ReadDirectEnd(p->inText, consumed);
    if (e != 0) return e;
    p->cTextBytesRead += consumed;
    // Counts escape sequences too: 40 bytes of text, 2 blanks and 12 bytes of escapes release 42
    // bytes but add 54 here. Process compares this sum with cReadDirectSize.
    p->cSTREAMTextBytesProcessed += consumed + el.adjustedEscLen;
  }
  if (el.inputMarkersConsumed != 0) {
    // The count covers markers that came from the stream, not those added here or by the scanner,
    // so it matches the records at the stream's front.
    const TAMR_U32 bytes = (TAMR_U32)el.inputMarkersConsumed * kMrk;
    hlp_Trace(p, "MRK Stream cMarkerBytesProcessed=%d", (int)bytes);
    if (p->traceFlag && p->directMarkers != nullptr) {
      const IntMarkerT *in = p->directMarkers + p->cMarkerBytesRead / kMrk;
      for (TAMR_U32 i = 0; i < el.inputMarkersConsumed; ++i)
        hlp_Trace(p, "CONSUMED pInMrk[%d].tag %d %d,%d %d,%d", (int)i, (int)in[i].type, (int)in[i].refPos,
                  (int)in[i].refLen, (int)in[i].curPos, (int)in[i].curLen);
    }
    e = p->ss->ReadDirectEnd(p->inMarkers, bytes);
    if (e != 0) return e;
    p->cMarkerBytesRead += bytes;
    p->consumedMarkerTotal += bytes;
  }
  return 0;
}

// No complete element: ask for more input unless none will come.
TAMR_ERROR sentpar_loc_Check2IssueMoreInputRequest(sentpar *p, bool *endOfData) {
  *endOfData = false;
  TAMR_U32 txtRem = 0, txtEos = 0, mrkRem = 0, mrkEos = 0;
  TAMR_ERROR e = p->ss->GetRemaining(p->inText, &txtRem, &txtEos);
  if (e == 0) e = p->ss->GetRemaining(p->inMarkers, &mrkRem, &mrkEos);
  if (e != 0) return e;
  // Both writers have ended and nothing is left to read: the caller flushes.
  if (txtEos && mrkEos && txtRem == 0 && mrkRem == 0) {
    hlp_Trace(p, "%s", "no text and markers : return TTSEG_PROCESSING_COMP_RESULTS_FULL");
    *endOfData = true;
  } else if (txtRem != 0) {
    // One request is made. If bMoreInputRequest is still set at this point, ReadInputStreams found
    // both writers finished, so the call goes on and cuts what there is as a last element.
    // Clearing bHaveReadInputStreams makes the next call read the streams again.
    if (!p->bMoreInputRequest) {
      p->bHaveReadInputStreams = 0;
      p->bMoreInputRequest = 1;
      hlp_Trace(p, "%s", "[1]issue more text request - TTSEG_PROCESSING_COMP_RESULTS_NONE_NEED_MORE_INPUT");
      return KX_SENTPAR_ERR_NEED_MORE_INPUT;
    }
    hlp_Trace(p, "%s", "already issued more text request - there is no more input");
  } else if (mrkRem != 0) {
    if (!p->bMoreInputRequest) {
      p->bHaveReadInputStreams = 0;
      p->bMoreInputRequest = 1;
      hlp_Trace(p, "%s", "[2]issue more text request - TTSEG_PROCESSING_COMP_RESULTS_NONE_NEED_MORE_INPUT");
      return KX_SENTPAR_ERR_NEED_MORE_INPUT;
    }
    hlp_Trace(p, "%s", "already issued more text request - still have some markers - return there is no more input");
  } else if (!p->bMoreInputRequest) {
    // Nothing left to hand on, and the writers go on: wait for them.
    p->bHaveReadInputStreams = 0;
    p->bMoreInputRequest = 1;
    return KX_SENTPAR_ERR_NEED_MORE_INPUT;
  }
  hlp_Trace(p, "%s", "leaving sentpar_loc_Check2IssueMoreInputRequest() - continue processing");
  return 0;
}

// Nothing of the element to hand on, and nothing left behind it.
bool hlp_NothingLeft(sentpar *p) {
  DatacBlockView *ot = nullptr, *om = nullptr, *it = nullptr, *im = nullptr, *pool = nullptr;
  // An error counts as "something left", so that no input is dropped because of it.
  if (hlp_Block(p, SENTPAR_OUT_TXT_BLOCK, &ot) != 0 || hlp_Block(p, SENTPAR_OUT_MRK_BLOCK, &om) != 0 ||
      hlp_Block(p, SENTPAR_IN_TXT_BLOCK, &it) != 0 || hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &im) != 0 ||
      hlp_Block(p, SENTPAR_POOL_BLOCK, &pool) != 0)
    return false;
  if (hlp_Len(ot) != 0 || hlp_Len(it) != 0) return false;
  const IntMarkerT *m = hlp_Markers(om);
  if (hlp_Len(om) > 1 && !tts_kx_marker_CheckForEmptyMarkers(pool, p->spellPauseDefault, m, hlp_Len(om), nullptr, 0, 0))
    return false;
  const IntMarkerT *w = hlp_Markers(im);
  // Markers that the parser or the scanner added do not count as input still to be handed on.
  for (TAMR_U32 i = 1, n = hlp_Len(im); i < n; ++i)
    if (w[i].internal == 0) return false;
  return true;
}

}  // namespace

// ---- Parameters ----

TAMR_ERROR tts_kx_sentpar_clearReadOutParameters(KxParamc *params) {
  if (params == nullptr) return 0;
  for (const SentParReadOut &row : aSENTPARTAG2PARAM) {
    const TAMR_ERROR e = hlp_Remove(params, row.name);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_sentpar_clearPersistentParameters(KxParamc *params) {
  if (params == nullptr) return 0;
  for (const char *name : KX_SENTPAR_PERSISTENT_PARAMS) {
    const TAMR_ERROR e = hlp_Remove(params, name);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_sentpar_clearAllParameters(KxParamc *params) {
  // The persistent parameters are left as they are when the first step fails.
  const TAMR_ERROR e = tts_kx_sentpar_clearReadOutParameters(params);
  return e != 0 ? e : tts_kx_sentpar_clearPersistentParameters(params);
}

// ---- Object ----

TAMR_ERROR tts_kx_sentpar_ObjOpen(KX_HRESOURCE hRsrc, const ISynthStream *ss, sentpar **parser, TAMR_U32 nested) {
  if (parser != nullptr) *parser = nullptr;
  RsrcRecord *r = nullptr;
  if (parser == nullptr || ss == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr)
    return KX_SENTPAR_ERR_INVALID_ARG;
  sentpar *p = tts_kx_heap_New<sentpar>(r->pHeap);
  if (p == nullptr) return KX_SENTPAR_ERR_NO_MEMORY;
  p->hRsrc = hRsrc;
  p->rsrc = r;
  p->ss = ss;
  p->nested = nested;
  // Set before the first step that can fail, so that hlp_Release can tell what has been opened.
  p->inText = p->inMarkers = tts_kx_safeh_GetNullHandle();
  p->pcre = tts_kx_safeh_GetNullHandle();
  p->readMode = KX_READMODE_SENTENCE;
  p->eosDetection = 1;
  p->cReadDirectSize = KX_SENTPAR_READ_DIRECT_SIZE;
  TAMR_U32 maxBlocks = 30, framesInBlock = 50;
  // Both parameters are optional; without them the matcher gets 30 blocks of 50 frames. The values
  // are cut to 16 bits when they are passed on.
  TAMR_ERROR e = hlp_GetUInt(p, "ppmaxpcreframeblocks", &maxBlocks);
  if (e == 0) e = hlp_GetUInt(p, "ppnumframesinblock", &framesInBlock);
  if (e == 0) e = tts_kx_extdata_ObjOpen(hRsrc, &p->extdata, KX_MOD_PP_SENT_PARSER);
  if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(hRsrc, &p->pcre);
  if (e == 0)
    e = tts_kx_tamrek_pcre_Init(p->pcre, (TAMR_U16)(maxBlocks & 0xFFFF), (TAMR_U16)(framesInBlock & 0xFFFF));
  if (e == 0) e = sentpar_loc_OpenParts(p);
  if (e == 0) e = tts_kx_datac_ObjOpen(hRsrc, &p->container, KX_MOD_PP_SENT_PARSER);
  for (const sentpar_loc_BlockRow &row : aMETA)
    if (e == 0) e = tts_kx_datac_RegisterBlock(p->container, row.id, row.elemSize, row.quantum);
  // A new parser starts without settings or reference offsets left by an earlier one.
  if (e == 0) e = tts_kx_sentpar_clearAllParameters(r->pParamc);
  if (e != 0) {
    // Closes whatever the steps before the failure had opened. The caller's pointer stays null,
    // and the parameters are not touched.
    hlp_Release(p, false);
    return e;
  }
  *parser = p;
  return 0;
}

TAMR_ERROR tts_kx_sentpar_ObjClose(sentpar *p) {
  if (p == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  return hlp_Release(p, true);
}

TAMR_ERROR tts_kx_sentpar_ObjReopen(sentpar *p) {
  if (p == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  const char *switcher = hlp_Str(p, "pipelineswitchcomponent");
  // The switch is meant for another component, so this parser keeps its data and reports success.
  // Without the parameter the reopening goes ahead.
  if (switcher != nullptr && tts_kx_cstdlib_strcmp(switcher, "pp/sent_parser") != 0) return 0;
  if (p->scanner != nullptr) p->scanner->extdata = nullptr;
  // The data are freed while the scanner still exists; then the scanner is closed and both are set
  // up again by the steps that ObjOpen uses.
  TAMR_ERROR e = tts_kx_extdata_FreeData(p->extdata);
  if (e == 0) {
    hlp_CloseScanner(p);
    e = sentpar_loc_OpenParts(p);
  }
  // A failed reopening frees the object itself, so the caller must not use or close `p` after an
  // error from here.
  if (e != 0) hlp_Release(p, true);
  return e;
}

TAMR_ERROR tts_kx_sentpar_ProcessStart(sentpar *p, KX_HSAFE inText, KX_HSAFE inMarkers) {
  if (p == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  p->inText = inText;
  p->inMarkers = inMarkers;
  p->eosDetection = 1;
  TAMR_S32 eos = 1;
  // Detection is turned off by a readable value of 0 and stays on when the parameter is missing or
  // cannot be read.
  if (hlp_Params(p) != nullptr && tts_kx_paramc_ParamGetInt(hlp_Params(p), "eosdetection", &eos) == 0 && eos == 0)
    p->eosDetection = 0;
  const char *mode = hlp_Str(p, "readmode");
  // The first character is taken as a digit, so "3" gives 3, word mode. An empty or missing value
  // means sentence mode.
  p->readMode = mode != nullptr && mode[0] != 0 ? (TAMR_S16)(mode[0] - '0') : (TAMR_S16)KX_READMODE_SENTENCE;
  p->traceFlag = tts_kx_log_GetLogLevel(hlp_Log(p)) > 4 ? 1 : 0;
  hlp_ZeroReadState(p);
  p->cReadDirectSize = KX_SENTPAR_READ_DIRECT_SIZE;
  TAMR_U32 size = 0;
  TAMR_ERROR e = hlp_GetUInt(p, "ppreaddirectsize", &size);
  if (e != 0) return e;
  // Sizes up to 255 are ignored and the default stays: 200 changes nothing, 256 is used.
  if (size > 255) p->cReadDirectSize = size;
  TAMR_U32 spellPause = 0;
  e = hlp_GetUInt(p, "ppspellpausevalue", &spellPause);
  if (e != 0) return e;
  p->spellPauseDefault = spellPause;
  // This includes the stored boundaries and the pool, since positions of an earlier text mean
  // nothing in the new one. lastOutSyncMrk is not touched; ProcessEnd has decided whether it
  // survives.
  for (const sentpar_loc_BlockRow &row : aMETA) {
    e = hlp_Empty(p, row.id, true);
    if (e != 0) return e;
  }
  return tts_kx_sparser_ProcessStart(p->scanner, spellPause);
}

TAMR_ERROR tts_kx_sentpar_ProcessEnd(sentpar *p) {
  if (p == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  const char *switcher = hlp_Str(p, "pipelineswitchcomponent");
  // The stored position is kept only when the switch names this parser, so that the next start can
  // go on at the point where the voice changed.
  if (switcher == nullptr || tts_kx_cstdlib_strcmp(switcher, "pp/sent_parser") != 0)
    p->lastOutSyncMrk = IntMarkerT{};
  TAMR_ERROR e = 0;
  // (Set to "yes" at the end of a synthesis; the "" left by an earlier
  // end means nothing.)
  const char *stop = hlp_Str(p, "component_stop");
  if (stop != nullptr && stop[0] != 0) {
    p->lastOutSyncMrk = IntMarkerT{};
    // Emptied once it has been obeyed, or the next end would take it for a new stop.
    e = tts_kx_paramc_ParamSetStr(hlp_Params(p), "component_stop", "");
  }
  for (TAMR_U16 id : kWorkBlocks) {
    // Each block is emptied even if an earlier one failed, and the first error is returned.
    const TAMR_ERROR b = hlp_Empty(p, id, false);
    if (e == 0) e = b;
  }
  p->inText = p->inMarkers = tts_kx_safeh_GetNullHandle();
  hlp_ZeroReadState(p);
  return e;
}

TAMR_ERROR tts_kx_sentpar_ResetMarkerBlocks(sentpar *p) {
  if (p == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  TAMR_ERROR e = hlp_ClearMarkers(p, SENTPAR_OUT_MRK_BLOCK);
  return e != 0 ? e : hlp_ClearMarkers(p, SENTPAR_IN_MRK_BLOCK);
}

// Produces one element per call in blocks 1020 and 1021; WriteTextAndMarkers then writes it out.
// Each call rebuilds the working blocks from the unconsumed input, scans for boundaries, cuts the
// element, releases what it used from the streams and stores the state for the next call.
// NEED_MORE_INPUT asks the caller to come again with more input, END_OF_DATA says that the text is
// finished.
TAMR_ERROR tts_kx_sentpar_Process(sentpar *p, TAMR_U32 *immediateVoiceSwitch) {
  if (immediateVoiceSwitch != nullptr) *immediateVoiceSwitch = 0;
  if (p == nullptr || p->ss == nullptr || immediateVoiceSwitch == nullptr || p->scanner == nullptr)
    return KX_SENTPAR_ERR_INVALID_ARG;
  hlp_Trace(p, "%s", "entering sentpar_Process()");
  // A nested parser gets a new text with each call, so nothing of the previous read may remain.
  if (p->nested) hlp_ZeroReadState(p);

  // The working blocks are rebuilt from the unconsumed input.
  TAMR_ERROR e = 0;
  for (TAMR_U16 id : kWorkBlocks)
    if (e == 0) e = hlp_Empty(p, id, false);
  if (e != 0) return e;

  hlp_Trace(p,
            "entering sentpar_loc_GetTextBlockAndMarkers(bHaveReadInputStreams=%d,bBlockMoreInputRequest=%d,"
            "bMoreInputRequest=%d)",
            (int)p->bHaveReadInputStreams, (int)p->bBlockMoreInputRequest, (int)p->bMoreInputRequest);
  // True while a read is in progress and no request for input is open, or when the request is
  // known to be in vain. Then the call may find that everything has been consumed; in the other
  // case the streams are read before that is judged.
  if (p->bHaveReadInputStreams && !(p->bMoreInputRequest && !p->bBlockMoreInputRequest)) {
    if (p->cTextBytesRead >= p->cTextBytesInStream && p->cMarkerBytesRead >= p->cMarkerBytesInStream) {
      if (p->bBlockMoreInputRequest) {
        hlp_Trace(p, "%s", "FINISHED PROCESSING INPUT STREAM");
        return sentpar_loc_FlushStreamsAndReturn(p);
      }
      // bHaveReadInputStreams stays set, but the open request sends the next call into the other
      // branch, where the streams are read again.
      p->bMoreInputRequest = 1;
      hlp_Trace(p, "%s", "issue more text request (cTextBytesAvailable==0)- TTSEG_PROCESSING_COMP_RESULTS_NONE_NEED_MORE_INPUT");
      return KX_SENTPAR_ERR_NEED_MORE_INPUT;
    }
    e = sentpar_loc_ReadInputStreams(p);
  } else {
    e = sentpar_loc_ReadInputStreams(p);
    p->bHaveReadInputStreams = 1;
  }
  p->workCut = 0;
  // The text must be in place before the markers, because marker set-up may shorten it when not
  // all markers fit.
  if (e == 0) e = sentpar_loc_SetUpTextBlock(p);
  bool noSync = false;
  if (e == 0) e = sentpar_loc_SetUpMarkerBlocks(p, &noSync);
  if (e != 0) return e;
  if (noSync) {
    // Neither markers nor a stored SYNC marker: nothing can be placed yet.
    TAMR_U32 txtRem = 0, txtEos = 0, mrkRem = 0, mrkEos = 0;
    e = p->ss->GetRemaining(p->inText, &txtRem, &txtEos);
    if (e == 0) e = p->ss->GetRemaining(p->inMarkers, &mrkRem, &mrkEos);
    if (e != 0) return e;
    if (txtEos && mrkEos && txtRem == 0 && mrkRem == 0) return sentpar_loc_FlushStreamsAndReturn(p);
    tts_kx_log_OutPublic(hlp_Log(p), &modInfoPPSentPar, KX_SENTPAR_MSG_NO_SYNC, nullptr);
    // The next call reads afresh what has come by then.
    p->bHaveReadInputStreams = 0;
    return KX_SENTPAR_ERR_NEED_MORE_INPUT;
  }
  e = sentpar_loc_InsertReadOutMarkers(p);
  if (e != 0) return e;

  const bool blocked = p->bMoreInputRequest && p->bBlockMoreInputRequest;
  // The pre-scan decides whether it is better to wait. It is skipped when no input can come and
  // when the window was cut, since the rest then already lies in the stream.
  if (!blocked && !p->workCut) {
    TAMR_U32 needMore = 0;
    e = tts_kx_sparser_PreScanTextElement(p->scanner, p->container, &needMore);
    if (e != 0) return e;
    if (needMore) {
      p->bHaveReadInputStreams = 0;
      p->bMoreInputRequest = 1;
      hlp_Trace(p, "%s", "issue more text request - TTSEG_PROCESSING_COMP_RESULTS_NONE_NEED_MORE_INPUT");
      return KX_SENTPAR_ERR_NEED_MORE_INPUT;
    }
  }
  e = tts_kx_sparser_ScanTextElement(p->scanner, p->container, p->eosDetection, p->readMode);
  if (e != 0) return e;
  p->startScanPos = tts_kx_sparser_GetScanPosition(p->scanner);

  TAMR_U32 present = 1;
  // A nested parser has its whole text at hand, so the element is taken as complete without the
  // test.
  if (!p->nested) {
    e = tts_kx_sparser_HasTextElementLeft(p->scanner, p->container, &present, &p->readMode);
    if (e != 0) return e;
    // A part of an input too large for the working blocks goes on as it is.
    if (p->workCut) present = 1;
  }
  hlp_Trace(p, "AFTER sparser_HasTextElementLeft bTextRemaining=%d pSentPar->startScanPos=%d", (int)present,
            (int)p->startScanPos);
  if (!present) {
    bool endOfData = false;
    // Returns an error or a request for input, or reports the end. If it does none of these, the
    // incomplete rest is cut as an element below.
    e = sentpar_loc_Check2IssueMoreInputRequest(p, &endOfData);
    if (e != 0) return e;
    if (endOfData) return sentpar_loc_FlushStreamsAndReturn(p);
  }
  const bool noMoreInput = p->bBlockMoreInputRequest != 0;

  SparserElement el{};
  el.readMode = p->readMode;
  e = tts_kx_sparser_GetTextElement(p->scanner, p->container, &el);
  if (e != 0) return e;
  // A read-mode marker inside the text changes the mode for the following calls as well.
  p->readMode = el.readMode;
  hlp_Trace(p, "currentReadMode = %d, *bImmediateVoiceSwitch=%d, bEndOnVoiceSwitch=%d", (int)el.readMode,
            (int)el.immediateVoiceSwitch, (int)el.endOnVoiceSwitch);
  hlp_Trace(p, "posRefOffset=%d, refReset=%d, pRefResetMrk.tag=%s, numBlanksTrimmed=%d u32AdjustedEscLen=%d",
            (int)el.posRefOffset, (int)el.refReset, tts_kx_getMarkerString(el.refResetMarker.type),
            (int)el.numBlanksTrimmed, (int)el.adjustedEscLen);
  hlp_Trace(p, "inputMarkersConsumed=%d", (int)el.inputMarkersConsumed);
  KxLog *log = hlp_Log(p);
  if (tts_kx_log_HasTraceTuningDataSubscriber(log)) {
    DatacBlockView *ot = nullptr;
    if (hlp_Block(p, SENTPAR_OUT_TXT_BLOCK, &ot) == 0)
      tts_kx_log_OutTraceTuningDataBinary(log, KX_SENTPAR_TRACE_ELEMENT_ID, nullptr, kTextType, ot->pBuffer,
                                          hlp_Len(ot));
  }
  // The last pass may yield an element without content. Its input is still released before the
  // flush, and the caller gets END_OF_DATA instead of an empty element. A voice switch is
  // excepted, as the caller has to hear of it.
  if (!el.endOnVoiceSwitch && !el.immediateVoiceSwitch && noMoreInput && hlp_NothingLeft(p)) {
    hlp_Trace(p, "%s", "bThereIsNoMoreInput && bEmptyText && bEmptyMarkers - flush and return");
    e = sentpar_loc_UpdateTextAndMrkReadPosition(p, el);
    if (e != 0) return e;
    return sentpar_loc_FlushStreamsAndReturn(p);
  }

  e = sentpar_loc_UpdateTextAndMrkReadPosition(p, el);
  if (e != 0) return e;
  // Makes the next call start a new direct read. With a size of 1000 this happens once more than
  // 1000 bytes, escape sequences included, have been processed.
  if (el.endOnVoiceSwitch || p->cSTREAMTextBytesProcessed > p->cReadDirectSize) {
    if (el.endOnVoiceSwitch)
      hlp_Trace(p, "%s", "!! bEndOnVoiceSwitch - RESET");
    else
      hlp_Trace(p, "!! cSTREAMTextBytesProcessed %d > pSentPar->cReadDirectSize %d - RESET",
                (int)p->cSTREAMTextBytesProcessed, (int)p->cReadDirectSize);
    hlp_ZeroReadState(p);
  }
  // Comes after the reset, which does not touch lastOutSyncMrk, and before the early return below,
  // so that the settings and the position survive an immediate voice switch too.
  e = sentpar_loc_SavePersistentData(p, el);
  if (e != 0) return e;
  if (el.immediateVoiceSwitch) {
    hlp_Trace(p, "%s", "bImmediateVoiceSwitch - immediate return");
    *immediateVoiceSwitch = 1;
    return 0;
  }
  if (el.endOnVoiceSwitch) hlp_Trace(p, "%s", "bEndOnVoiceSwitch - continue processing");
  DatacBlockView *om = nullptr;
  e = hlp_Block(p, SENTPAR_OUT_MRK_BLOCK, &om);
  if (e != 0) return e;
  e = tts_kx_marker_loc_FilterSyncMarkers(om);
  if (e != 0) return e;
  // After a reset above the flag is 0 and this step is passed over.
  if (p->nested && p->bHaveReadInputStreams) {
    // A nested pipeline hands each call one text: all of it is consumed.
    if (p->cTextBytesInStream > p->cTextBytesRead)
      e = p->ss->ReadDirectEnd(p->inText, p->cTextBytesInStream - p->cTextBytesRead);
    if (e == 0 && p->cMarkerBytesInStream > p->cMarkerBytesRead)
      e = p->ss->ReadDirectEnd(p->inMarkers, p->cMarkerBytesInStream - p->cMarkerBytesRead);
    p->cTextBytesRead = p->cTextBytesInStream;
    p->cMarkerBytesRead = p->cMarkerBytesInStream;
  }
  return e;
}

TAMR_ERROR tts_kx_sentpar_WriteTextAndMarkers(sentpar *p, KX_HSAFE outText, KX_HSAFE outMarkers) {
  if (p == nullptr || p->ss == nullptr) return KX_SENTPAR_ERR_INVALID_ARG;
  const ISynthStream *ss = p->ss;
  hlp_Trace(p, "%s", "start sentpar_WriteTextAndMarkers()");
  TAMR_U32 outPos = 0;
  TAMR_ERROR e = ss->GetPosition(outText, &outPos);
  DatacBlockView *text = nullptr, *mrk = nullptr, *pool = nullptr, *in = nullptr;
  if (e == 0) e = hlp_Block(p, SENTPAR_OUT_TXT_BLOCK, &text);
  if (e == 0) e = hlp_Block(p, SENTPAR_OUT_MRK_BLOCK, &mrk);
  if (e == 0) e = hlp_Block(p, SENTPAR_POOL_BLOCK, &pool);
  if (e == 0) e = hlp_Block(p, SENTPAR_IN_MRK_BLOCK, &in);
  if (e != 0) return e;
  const TAMR_U32 textLen = hlp_Len(text);
  if (textLen != 0) {
    e = ss->Write(outText, text->pBuffer, textLen);
    if (e != 0) return e;
    // The text has been handed on. Its length lives on in textLen, which is needed below to judge
    // whether the element was empty.
    text->u16Length = 0;
  }
  IntMarkerT *m = hlp_Markers(mrk);
  const TAMR_U32 count = hlp_Len(mrk);
  if (count == 0 || m[0].type != MARKER_SYNC) {
    tts_kx_log_OutText(hlp_Log(p), &modInfoPPSentPar, 1, 0, "%s", "Marker block does not start with SYNC");
    return KX_SENTPAR_ERR_FAILED;
  }
  // An element without text whose markers say nothing new leaves no trace in the marker stream.
  const bool empty = textLen == 0 && (count == 1 || tts_kx_marker_CheckForEmptyMarkers(
                                                        pool, p->spellPauseDefault, m, count, hlp_Markers(in),
                                                        hlp_Len(in), 1) != 0);
  // Moves the markers to the writing position: SYNC at 500 and an output position of 120 give a
  // shift of 380, so a marker at 510 goes to 130. If the output is ahead, the unsigned difference
  // wraps and the subtraction wraps back to the right value.
  const TAMR_U32 shift = m[0].curPos - outPos;
  const TAMR_U32 poolLen = hlp_Len(pool);
  char *poolText = static_cast<char *>(pool->pBuffer);
  for (TAMR_U32 i = 0; i < count; ++i) {
    m[i].curPos -= shift;
    if (!tts_kx_marker_HasStringArg(m[i].type)) continue;
    const TAMR_U32 offset = (TAMR_U32)m[i].arg.number;
    const bool found =
        poolText != nullptr && offset < poolLen && tts_kx_cstdlib_memchr(poolText + offset, 0, poolLen - offset) != nullptr;
    // Turns the pool offset into a pointer, in place. The pool must not grow before the markers
    // are written, since that could move its buffer. An offset without a terminated string gives
    // null.
    m[i].arg.str = found ? poolText + offset : nullptr;
  }
  hlp_Trace(p, "%s", "markers output()");
  if (!empty) e = ss->Write(outMarkers, m, count * kMrk);
  return e;
}
