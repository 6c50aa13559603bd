// The prompt components: opening and closing with their shared objects,
// the resource and process forwarding of fe_promptorth, the sentence-record
// processing of fe_promptorth and fe_prompt and the stream processing of
// fe_promptoriorth.
#include "frontend/prompts/fe_prompt.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/safeh.h"
#include "streams/marker.h"

// Connects three pipeline components to a shared domain manager, which consults the prompts and
// rewrites text and markers. A Kind record and an operation table describe each component, and the
// hlp_ functions do the common open, handle check, close and processing. Two components pass
// copies of the sentence record's text and markers to the manager and write the result back; the
// third does this between input and output streams. When the text length changes, the first
// marker's curLen and a value held by FE_DEPES move by the same amount. Components with streams
// open them in ProcessStart, before Process.
const ModInfo tts_kx_modInfoFePrompt = {"FE_PROMPT", "5.0", KX_MOD_FE_PROMPT};
const ModInfo tts_kx_modInfoFePromptorth = {"FE_PROMPTORTH", "5.0", KX_MOD_FE_PROMPTORTH};
const ModInfo tts_kx_modInfoFePromptoriorth = {"FE_PROMPTORIORTH", "5.0", KX_MOD_FE_PROMPTORIORTH};

namespace {

constexpr const char *kLingDbObject = "LINGDB";
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDomainObject = "DOMAINMNGR";
constexpr const char *kDepesObject = "FE_DEPES";
constexpr char kText[] = "text/plain;charset=utf-8";
constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
constexpr TAMR_U32 kTraceConsult = 270;

// Which shared objects a component takes, in this order.
enum : TAMR_U32 { kNeedLingDb = 1, kNeedStream = 2 };

// What sets a component apart for the shared helpers. The check value goes into the object and its
// handle and is tested whenever a handle comes in; needs is a bit set. The domain manager and
// FE_DEPES are fetched for every kind and so have no bit.
struct Kind {
  const ModInfo *mod;
  TAMR_U32 check;
  TAMR_U32 noMemoryMessage;
  TAMR_U32 needs;
};
const Kind kPromptorth = {&tts_kx_modInfoFePromptorth, KX_FE_PROMPTORTH_CHECK, 45000, kNeedLingDb};
const Kind kPrompt = {&tts_kx_modInfoFePrompt, KX_FE_PROMPT_CHECK, 45200, kNeedLingDb | kNeedStream};
const Kind kPromptoriorth = {&tts_kx_modInfoFePromptoriorth, KX_FE_PROMPTORIORTH_CHECK, 57000, kNeedStream};

TAMR_ERROR hlp_Err(const ModInfo *mod, TAMR_U32 cause) { return tts_kx_fe_prompt_Err(mod->u16ModuleId, cause); }

// A non-null interface pointer is the record that the object was acquired, so the same function
// serves a half-finished open and a normal close.
void hlp_Release(RsrcRecord *r, const FePromptObj &o) {
  if (o.ld != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kLingDbObject);
  if (o.ss != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (o.dm != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDomainObject);
  if (o.depes != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
}

// Collects the shared objects in a local structure, each step only if the previous ones succeeded,
// and allocates the component last. On failure everything acquired so far is released and the
// caller is left with the null handle.
TAMR_ERROR hlp_Open(const Kind &k, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return hlp_Err(k.mod, KX_ERR_INVALID_ARG);
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return hlp_Err(k.mod, KX_ERR_INVALID_ARG);
  FePromptObj o{};
  const void *table = nullptr;
  KX_HSAFE h{};
  const TAMR_ERROR none = hlp_Err(k.mod, KX_ERR_INVALID_ARG);
  if ((k.needs & kNeedLingDb) && (e = tts_kx_objc_GetInterface(r->pObjc, kLingDbObject, none, &table, &h)) == 0)
    o.ld = (const iLingDB *)table;
  if (e == 0 && (k.needs & kNeedStream) &&
      (e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, none, &table, &h)) == 0)
    o.ss = (const ISynthStream *)table;
  if (e == 0 && (e = tts_kx_objc_GetInterface(r->pObjc, kDomainObject, none, &table, &o.hDm)) == 0)
    o.dm = (const IDomain_Mngr *)table;
  if (e == 0 && (e = tts_kx_objc_GetInterface(r->pObjc, kDepesObject, none, &table, &o.hDepes)) == 0)
    o.depes = (const IFeDepes *)table;
  if (e != 0) {
    hlp_Release(r, o);
    return e;
  }
  FePromptObj *c = tts_kx_heap_New<FePromptObj>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, k.mod, k.noMemoryMessage, nullptr);
    hlp_Release(r, o);
    return hlp_Err(k.mod, KX_ERR_NO_MEMORY);
  }
  *c = o;
  // Set after the structure copy, which would otherwise overwrite these fields with the local
  // object's initial values.
  c->check = k.check;
  c->hRsrc = hRsrc;
  c->rsrc = r;
  c->mod = k.mod;
  c->noMemoryMessage = k.noMemoryMessage;
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, r->pLog, k.mod);
  *phObj = KX_HSAFE{c, k.check};
  return 0;
}

// Turns a handle into its object. A null or foreign handle yields null with KX_ERR_INVALID_HANDLE
// in *e; otherwise *e is cleared, so callers can return e as it stands.
FePromptObj *hlp_Object(const Kind &k, KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, k.check, 1) != 0) {
    *e = hlp_Err(k.mod, KX_ERR_INVALID_HANDLE);
    return nullptr;
  }
  *e = 0;
  return (FePromptObj *)h.pHandleData;
}

// Closes the streams while the stream interface is still held, then gives back the shared objects
// and frees the component. A stream error is returned only after this cleanup, so the handle is
// dead even then.
TAMR_ERROR hlp_Close(const Kind &k, KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(k, hObj, &e);
  if (c == nullptr) return e;
  if (c->ss != nullptr) e = tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_Release(c->rsrc, *c);
  tts_kx_heap_Free(c->rsrc->pHeap, c);
  return e;
}

TAMR_ERROR hlp_NoMemory(const FePromptObj *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, c->mod, c->noMemoryMessage, nullptr);
  return hlp_Err(c->mod, KX_ERR_NO_MEMORY);
}

// Stores before + d through FE_DEPES, or does nothing and reports success when there is no setter.
// The sum is formed in 64 bits, so a negative d subtracts: 40 with -6 gives 34.
TAMR_ERROR hlp_AdjustDepes(const FePromptObj *c, TAMR_U32 before, TAMR_S32 d) {
  if (c->depes == nullptr || c->depes->pfSetcbInsMrk == nullptr) return 0;
  return c->depes->pfSetcbInsMrk(c->hDepes, (TAMR_U32)((int64_t)before + d), 0);
}

TAMR_U32 hlp_Depes(const FePromptObj *c) {
  TAMR_U32 v = 0;
  if (c->depes != nullptr && c->depes->pfGetcbInsMrk != nullptr) c->depes->pfGetcbInsMrk(c->hDepes, &v, 0);
  return v;
}

// The sentence record's text and markers through the domain manager and
// back (fe_promptorth: `orth` set).
TAMR_ERROR hlp_LdProcess(FePromptObj *c, KX_HSAFE hDb, bool orth) {
  // Works on heap copies because the manager receives the addresses of text, markers and count and
  // can replace them; the record itself is updated by the LD_writeField calls below.
  const iLingDB *ld = c->ld;
  KxHeap *heap = c->rsrc->pHeap;
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0) return e;
  TAMR_U16 textSet = 0, markersSet = 0;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_TEXT, &textSet)) != 0) return e;
  if ((e = ld->LD_enquireField(hDb, sentence, LD_SE_MARKERS, &markersSet)) != 0) return e;
  void *stored = nullptr;
  TAMR_U16 textCount = 0;
  if (textSet && (e = ld->LD_readDirectField(hDb, sentence, LD_SE_TEXT, &stored, &textCount)) != 0) return e;
  // The stored count includes the terminator, so a count of 1 is an empty string and is treated
  // like a missing text.
  const bool hasText = textSet && stored != nullptr && textCount > 1;
  if (!hasText) {
    // Without text, fe_promptorth goes on only if there are markers, while fe_prompt stops here
    // with success.
    if (orth && !markersSet) return 0;
    if (!orth) {
      // Even with nothing to consult, a trace subscriber gets a complete block from BEG to END.
      // The same empty text and markers go out under both 271 and 272, as nothing was changed. A
      // text field that is set but empty is not traced.
      if (!textSet && tts_kx_log_HasTraceTuningDataSubscriber(c->rsrc->pLog)) {
        void *mk = nullptr;
        TAMR_U16 n = 0;
        if (markersSet) ld->LD_readDirectField(hDb, sentence, LD_SE_MARKERS, &mk, &n);
        KxLog *log = c->rsrc->pLog;
        tts_kx_log_OutTraceTuningData(log, kTraceConsult, "%s%s", "BEG", "");
        tts_kx_log_OutTraceTuningDataBinary(log, kTraceConsult + 1, nullptr, "text/plain;charset=depes", "", 1);
        tts_kx_log_OutTraceTuningDataBinary(log, kTraceConsult + 1, nullptr, KX_CONTENT_TYPE_MARKERS, mk,
                                            (TAMR_U32)n * kMarkerSize);
        tts_kx_log_OutTraceTuningDataBinary(log, kTraceConsult + 2, nullptr, "text/plain;charset=depes", "", 1);
        tts_kx_log_OutTraceTuningDataBinary(log, kTraceConsult + 2, nullptr, KX_CONTENT_TYPE_MARKERS, mk,
                                            (TAMR_U32)n * kMarkerSize);
        tts_kx_log_OutTraceTuningData(log, kTraceConsult, "%s%s %s%u", "END", "", "RETC", 0u);
      }
      return 0;
    }
  }
  const TAMR_U32 length = hasText ? (TAMR_U32)textCount : 1;
  // Room for the stored bytes plus a terminator: a count of 6 allocates 7 bytes and sets text[6]
  // to 0, so the string ends even if the stored text did not. Without text, text[0] is set to 0.
  char *text = (char *)tts_kx_heap_Alloc(heap, (size_t)length + 1);
  if (text == nullptr) return hlp_NoMemory(c);
  if (hasText) tts_kx_cstdlib_memcpy(text, stored, length);
  text[hasText ? length : 0] = 0;
  MarkerT *markers = nullptr;
  TAMR_U16 count = 0;
  if (markersSet) {
    void *mk = nullptr;
    if ((e = ld->LD_readDirectField(hDb, sentence, LD_SE_MARKERS, &mk, &count)) != 0) {
      tts_kx_heap_Free(heap, text);
      return e;
    }
    if (count != 0) {
      markers = tts_kx_heap_New<MarkerT>(heap, count);
      if (markers == nullptr) {
        tts_kx_heap_Free(heap, text);
        return hlp_NoMemory(c);
      }
      tts_kx_cstdlib_memcpy(markers, mk, (size_t)count * kMarkerSize);
    }
  }
  TAMR_S16 shift = 0;
  // Whatever text and markers point to after this call is freed at the end through this
  // component's heap.
  e = orth ? c->dm->InsertPromptOrth(c->hDm, &text, &markers, &count, &shift, hDb)
           : c->dm->ConsultActivePromptDbs(c->hDm, &text, &markers, &count, &shift, hDb);
  // fe_promptorth does not write an empty result, so the stored text field stays as it was;
  // fe_prompt writes it as a lone terminator.
  if (e == 0 && text != nullptr && (!orth || text[0] != 0)) {
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(text) + 1;
    TAMR_U16 written = 0;
    // The field count is 16 bits and includes the terminator: 65534 characters fit as 65535, while
    // 65535 characters would need 65536 and are refused before the cast could cut that to 0.
    e = n > 0xFFFFu ? hlp_Err(c->mod, KX_ERR_BUFFER_TOO_SMALL)
                    : ld->LD_writeField(hDb, sentence, LD_SE_TEXT, (TAMR_U16)n, text, &written);
  }
  if (e == 0 && markers != nullptr && count != 0) {
    // The whole length change is booked on the first marker: a curLen of 20 with a shift of 7
    // becomes 27.
    markers[0].curLen = (TAMR_U32)((int64_t)markers[0].curLen + shift);
    TAMR_U16 written = 0;
    e = ld->LD_writeField(hDb, sentence, LD_SE_MARKERS, count, markers, &written);
  }
  if (e == 0) e = hlp_AdjustDepes(c, hlp_Depes(c), shift);
  tts_kx_heap_Free(heap, text);
  tts_kx_heap_Free(heap, markers);
  return e;
}

// ---- fe/fe_promptorth ----

TAMR_ERROR po_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) { return hlp_Open(kPromptorth, hRsrc, phObj); }
TAMR_ERROR po_ObjClose(KX_HSAFE hObj) { return hlp_Close(kPromptorth, hObj); }
TAMR_ERROR po_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  hlp_Object(kPromptorth, hObj, &e);
  return e;
}

// Expects the handle parameter to be named hObj and lets the argument refer to c, which is why it
// expands to the whole function body. An object exists only if hlp_Open could fetch the domain
// manager.
#define KX_PO_FORWARD(call)                            \
  TAMR_ERROR e = 0;                                    \
  FePromptObj *c = hlp_Object(kPromptorth, hObj, &e); \
  if (c == nullptr) return e;                          \
  return c->dm->call;

TAMR_ERROR po_ResourceTypes(KX_HSAFE hObj, const char *const **types) { KX_PO_FORWARD(ResourceTypes(c->hDm, types)) }
TAMR_ERROR po_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data, size_t size,
                           KX_HSAFE properties, KX_HSAFE *phResource) {
  KX_PO_FORWARD(ResourceLoad(c->hDm, contentType, name, data, size, properties, phResource))
}
TAMR_ERROR po_ResourceUnload(KX_HSAFE hObj, KX_HSAFE h) { KX_PO_FORWARD(ResourceUnload(c->hDm, h)) }
TAMR_ERROR po_ResourceEnable(KX_HSAFE hObj, KX_HSAFE h) { KX_PO_FORWARD(ResourceEnable(c->hDm, h)) }
TAMR_ERROR po_ResourceDisable(KX_HSAFE hObj, KX_HSAFE h) { KX_PO_FORWARD(ResourceDisable(c->hDm, h)) }
TAMR_ERROR po_ProcessStart(KX_HSAFE hObj, KX_HSAFE) { KX_PO_FORWARD(ProcessStart(c->hDm)) }
TAMR_ERROR po_ProcessEnd(KX_HSAFE hObj) { KX_PO_FORWARD(ProcessEnd(c->hDm)) }
#undef KX_PO_FORWARD

TAMR_ERROR po_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPromptorth, hObj, &e);
  if (c == nullptr) return e;
  return hlp_LdProcess(c, hDb, true);
}

// ---- fe/fe_prompt ----

TAMR_ERROR pr_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) { return hlp_Open(kPrompt, hRsrc, phObj); }
TAMR_ERROR pr_ObjClose(KX_HSAFE hObj) { return hlp_Close(kPrompt, hObj); }
TAMR_ERROR pr_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  hlp_Object(kPrompt, hObj, &e);
  return e;
}
// Streams left from an earlier start are closed before the opener is initialised afresh. Unlike
// oo_ProcessStart, this registers no stream, as text and markers come from the sentence record.
TAMR_ERROR pr_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPrompt, hObj, &e);
  if (c == nullptr) return e;
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, c->mod);
  e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  return e;
}
TAMR_ERROR pr_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPrompt, hObj, &e);
  if (c == nullptr) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}
TAMR_ERROR pr_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPrompt, hObj, &e);
  if (c == nullptr) return e;
  return hlp_LdProcess(c, hDb, false);
}

// ---- fe/fe_promptoriorth ----

TAMR_ERROR oo_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  return hlp_Open(kPromptoriorth, hRsrc, phObj);
}
TAMR_ERROR oo_ObjClose(KX_HSAFE hObj) { return hlp_Close(kPromptoriorth, hObj); }
// Sets up one input and one output stream each for text and markers. Registration has to come
// after the opener is initialised and before OpenStreams; oo_Process then works with the handle
// fields named here.
TAMR_ERROR oo_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPromptoriorth, hObj, &e);
  if (c == nullptr) return e;
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, c->mod);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, kText, 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, kText, &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  return e;
}
TAMR_ERROR oo_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPromptoriorth, hObj, &e);
  if (c == nullptr) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

// Handles one batch: reads what both inputs hold, lets the manager rewrite heap copies, writes the
// result and consumes the input. Unlike the sentence-record components it insists on result,
// through which it asks for more input.
TAMR_ERROR oo_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  TAMR_ERROR e = 0;
  FePromptObj *c = hlp_Object(kPromptoriorth, hObj, &e);
  if (c == nullptr) return e;
  if (result == nullptr) return hlp_Err(c->mod, KX_ERR_INVALID_ARG);
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  const ISynthStream *ss = c->ss;
  TAMR_U32 textBytes = 0, markerBytes = 0, textEnded = 0, markersEnded = 0;
  if ((e = ss->GetRemaining(c->inText, &textBytes, &textEnded)) != 0) return e;
  if ((e = ss->GetRemaining(c->inMarkers, &markerBytes, &markersEnded)) != 0) return e;
  // With both inputs empty, the output is closed only once both have ended; if just one has ended,
  // more input is requested.
  if (textBytes == 0 && markerBytes == 0) {
    if (textEnded && markersEnded) return tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, ss);
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  void *inText = nullptr, *inMarkers = nullptr;
  if (textBytes != 0 && (e = ss->ReadDirectStart(c->inText, &inText, &textBytes)) != 0) return e;
  if (markerBytes != 0 && (e = ss->ReadDirectStart(c->inMarkers, &inMarkers, &markerBytes)) != 0) return e;
  // Rounds down to whole markers: bytes for two markers and half of a third count as two.
  const TAMR_U32 markerTaken = markerBytes / kMarkerSize * kMarkerSize;
  if (markerTaken == 0) {
    // Positions are counted from the first marker: text without one is
    // handed on as it came.
    if (textBytes != 0) e = ss->Write(c->outText, inText, textBytes);
    if (e == 0 && textBytes != 0) e = ss->ReadDirectEnd(c->inText, textBytes);
    return e;
  }
  KxHeap *heap = c->rsrc->pHeap;
  char *text = (char *)tts_kx_heap_Alloc(heap, (size_t)textBytes + 1);
  // The manager takes a 16-bit count, so at most 65535 markers go into one call; a surplus is left
  // out of the amount consumed below.
  TAMR_U16 count = (TAMR_U16)(markerTaken / kMarkerSize > 0xFFFFu ? 0xFFFFu : markerTaken / kMarkerSize);
  MarkerT *markers = tts_kx_heap_New<MarkerT>(heap, count);
  if (text == nullptr || markers == nullptr) {
    tts_kx_heap_Free(heap, text);
    tts_kx_heap_Free(heap, markers);
    return hlp_NoMemory(c);
  }
  // Kept apart from count, which the manager can change: the input is consumed by the number of
  // markers read, the output written by the number returned.
  const TAMR_U32 markersUsed = (TAMR_U32)count * kMarkerSize;
  if (textBytes != 0) tts_kx_cstdlib_memcpy(text, inText, textBytes);
  // The stream's bytes need not end in a terminator, and the strlen below relies on one.
  text[textBytes] = 0;
  tts_kx_cstdlib_memcpy(markers, inMarkers, markersUsed);
  // Read before the manager runs, so the value stored at the end is this one plus d, whatever
  // happens to it in between.
  const TAMR_U32 before = hlp_Depes(c);
  e = c->dm->ConsultOriOrth(c->hDm, &text, &markers, &count);
  if (e == 0) {
    const TAMR_U32 newLength = (TAMR_U32)tts_kx_cstdlib_strlen(text);
    // A non-empty input is taken to include its terminator: 6 bytes for "hello" and a result of 11
    // characters give 12 - 6 = 6.
    const TAMR_S32 d = textBytes != 0 ? (TAMR_S32)(newLength + 1) - (TAMR_S32)textBytes : (TAMR_S32)newLength;
    if (count != 0) markers[0].curLen = (TAMR_U32)((int64_t)markers[0].curLen + d);
    if (newLength != 0) e = ss->Write(c->outText, text, newLength + 1);
    // Text and markers are each consumed only after their output was written, so a failed write
    // leaves that input unconsumed.
    if (e == 0 && textBytes != 0) e = ss->ReadDirectEnd(c->inText, textBytes);
    if (e == 0 && count != 0) e = ss->Write(c->outMarkers, markers, (TAMR_U32)count * kMarkerSize);
    if (e == 0) e = ss->ReadDirectEnd(c->inMarkers, markersUsed);
    if (e == 0) e = hlp_AdjustDepes(c, before, d);
  }
  tts_kx_heap_Free(heap, text);
  tts_kx_heap_Free(heap, markers);
  return e;
}

// Slots: two reserved, class open and close, then the object, resource and
// process operations each component offers.
constexpr IPipelineModule kPromptorthTable = {
    nullptr,           nullptr,         nullptr,           nullptr,           po_ObjOpen,
    po_ObjClose,       po_ObjReopen,    po_ResourceTypes,  po_ResourceLoad,   po_ResourceUnload,
    po_ResourceEnable, po_ResourceDisable, po_ProcessStart, po_Process,       po_ProcessEnd,
};
// Entries are matched to slots by position. The resource slots are null here and in the next
// table, because only fe_promptorth passes resources on to the domain manager.
constexpr IPipelineModule kPromptTable = {
    nullptr, nullptr, nullptr, nullptr, pr_ObjOpen,      pr_ObjClose, pr_ObjReopen,  nullptr,
    nullptr, nullptr, nullptr, nullptr, pr_ProcessStart, pr_Process,  pr_ProcessEnd,
};
constexpr IPipelineModule kPromptoriorthTable = {
    nullptr, nullptr, nullptr, nullptr, oo_ObjOpen,      oo_ObjClose, nullptr,       nullptr,
    nullptr, nullptr, nullptr, nullptr, oo_ProcessStart, oo_Process,  oo_ProcessEnd,
};

}  // namespace

// This function and the two below differ only in the table and the module, whose id goes into both
// error codes, so a failure names the component that was asked.
TAMR_ERROR tts_kx_fe_promptorth_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer<IPipelineModule>(version, (const IPipelineModule **)table, &kPromptorthTable,
                                                hlp_Err(&tts_kx_modInfoFePromptorth, KX_ERR_INVALID_ARG),
                                                hlp_Err(&tts_kx_modInfoFePromptorth, KX_ERR_NOT_SUPPORTED));
}
TAMR_ERROR tts_kx_fe_prompt_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer<IPipelineModule>(version, (const IPipelineModule **)table, &kPromptTable,
                                                hlp_Err(&tts_kx_modInfoFePrompt, KX_ERR_INVALID_ARG),
                                                hlp_Err(&tts_kx_modInfoFePrompt, KX_ERR_NOT_SUPPORTED));
}
TAMR_ERROR tts_kx_fe_promptoriorth_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer<IPipelineModule>(version, (const IPipelineModule **)table, &kPromptoriorthTable,
                                                hlp_Err(&tts_kx_modInfoFePromptoriorth, KX_ERR_INVALID_ARG),
                                                hlp_Err(&tts_kx_modInfoFePromptoriorth, KX_ERR_NOT_SUPPORTED));
}
