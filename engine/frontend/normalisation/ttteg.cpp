// The text rewriting component "ttt/re": its object, rule sets as
// resources, and the request cycle that rewrites the whole text once its
// writer has finished.
#include "frontend/normalisation/ttteg.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/safeh.h"

// Rewrites a request's text with loaded rule sets, which one object keeps in load order.
// ttteg_ObjOpen builds that object, ttteg_ResourceLoad and ttteg_ResourceUnload change its rule
// sets, and ttteg_ProcessStart opens the streams that ttteg_Process reads and writes until
// ttteg_ProcessEnd closes them. ttteg_Process waits for the end of the input unless CLC mode is
// on, takes the text into a heap buffer, runs the alternative-escape rule sets, stores that result
// with the request, runs the remaining sets and writes the outcome. A parameter listener keeps the
// object's markup flag current between requests. Callers reach all this through the function table
// from tts_kx_ttteg_GetInterface.
const char *const SZ_RETTT_CONTENT_TYPES[] = {KX_TTTEG_TEXT_TYPE, KX_RETTT_BINARY_TYPE, nullptr};

namespace {

constexpr const char TEXT_TYPE[] = "text/plain;charset=utf-8";
// ttteg_ResourceLoad searches for this marker anywhere in the content type; finding it sends the
// name to the broker instead of the fetch interface.
constexpr const char BROKER_LOADER[] = ";loader=broker";
// Broker names are composed in a buffer of this size.
constexpr size_t BROKER_NAME_SIZE = 1024;
// Reported by hlp_MapBroker when composing the name gives a nonzero code that does not count as a
// failure.
constexpr TAMR_ERROR ERR_NAME_TOO_LONG = tts_kx_err_Make(KX_MOD_RETTT, KX_RETTT_GROUP, KX_ERR_BUFFER_TOO_SMALL);

// The vector holds whole Ruleset records. Closing a record is left to the code here, which calls
// tts_kx_ruleset_ObjClose before it removes an entry.
const VectorElemDesc RULESET_ELEM = {sizeof(Ruleset), nullptr, nullptr};

RsrcRecord *hlp_Rsrc(KX_HRESOURCE h) { return tts_kx_tttstream_Rsrc(h); }

TttegObject *hlp_Object(KX_HSAFE h, TAMR_ERROR *e) {
  *e = tts_kx_safeh_HandleCheck(h, KX_TTTEG_CHECK, 1);
  return *e == 0 ? static_cast<TttegObject *>(h.pHandleData) : nullptr;
}

// The object and its resource record, or the handle's failure (first) or
// KX_RETTT_ERR_INVALID_ARG (second).
TttegObject *hlp_Enter(KX_HSAFE h, RsrcRecord **r, TAMR_ERROR *e) {
  TttegObject *o = hlp_Object(h, e);
  if (o == nullptr) return nullptr;
  *r = hlp_Rsrc(o->hRsrc);
  if (*r == nullptr) {
    *e = KX_RETTT_ERR_INVALID_ARG;
    return nullptr;
  }
  return o;
}

// Accepts "true" in any letter case or exactly "1"; null, empty text and other words such as "yes"
// count as false.
bool hlp_IsTrue(const char *value) {
  return value != nullptr && value[0] != 0 &&
         (tts_kx_WZ_stricmp(value, "true") == 0 || tts_kx_cstdlib_strcmp(value, "1") == 0);
}

TAMR_ERROR ttteg_ParamConsult(void *, const char *, const char *, int *) { return 0; }

// Runs when the markup parameter changes. userData is the object that hlp_OpenParts put into the
// listener, so the next ttteg_ProcessStart sees the new flag without reading the parameter again.
TAMR_ERROR ttteg_ParamLearnChange(void *userData, const char *, const char *value) {
  static_cast<TttegObject *>(userData)->fromMarkup = hlp_IsTrue(value) ? 1 : 0;
  return 0;
}

TAMR_U32 hlp_Count(const TttegObject *o) { return tts_kx_vector_GetSize(o->rulesets); }

// Returns null when the vector has no element at i. The pointer refers to the vector's own record,
// so do not hold it across an add or a remove.
Ruleset *hlp_At(const TttegObject *o, TAMR_U32 i) {
  void *p = nullptr;
  return tts_kx_vector_GetElemAt(o->rulesets, i, &p) ? static_cast<Ruleset *>(p) : nullptr;
}

// Releases what the object holds and frees it.
TAMR_ERROR ttteg_pObjClose(TttegObject *o, RsrcRecord *r) {
  // Every step runs even after an earlier one failed, and the first error is the one returned.
  // This also serves an object that hlp_OpenParts left half built, which is why the optional parts
  // are tested first.
  TAMR_ERROR e = 0;
  auto keep = [&e](TAMR_ERROR x) {
    if (e == 0) e = x;
  };
  // The listener lives inside the object and points back to it, so it has to be unregistered
  // before the object's memory is freed.
  if (o->listening) keep(tts_kx_paramc_ListenerRemove(r->pParamc, KX_TTTEG_PARAM_FROM_MARKUP, &o->listener));
  keep(tts_kx_tttstream_Release(&o->io, r));
  if (o->sub != nullptr) keep(tts_kx_sub_ObjClose(o->sub));
  if (o->rulesets != nullptr && !tts_kx_vector_ObjClose(o->rulesets)) keep(KX_RETTT_ERR_FAILED);
  tts_kx_heap_Free(r->pHeap, o);
  return e;
}

// Returns at the first failure without undoing earlier steps; ttteg_ObjOpen then hands the partial
// object to ttteg_pObjClose.
TAMR_ERROR hlp_OpenParts(TttegObject *o, RsrcRecord *r) {
  TAMR_ERROR e = tts_kx_tttstream_Acquire(&o->io, r, KX_RETTT_ERR_INVALID_ARG);
  if (e != 0) return e;
  if ((e = tts_kx_sub_ObjOpen(o->hRsrc, &o->sub)) != 0) return e;
  if (!tts_kx_vector_ObjOpen(r->pHeap, 1, &o->rulesets, RULESET_ELEM)) return KX_RETTT_ERR_NO_MEMORY;
  const char *value = nullptr;
  // A parameter that cannot be read is given the default "0", so it has a value from here on. This
  // happens before the listener is registered.
  if (tts_kx_paramc_ParamGetStr(r->pParamc, KX_TTTEG_PARAM_FROM_MARKUP, &value) != 0) {
    o->fromMarkup = 0;
    if ((e = tts_kx_paramc_ParamSetStr(r->pParamc, KX_TTTEG_PARAM_FROM_MARKUP, "0")) != 0) return e;
  } else {
    o->fromMarkup = hlp_IsTrue(value) ? 1 : 0;
  }
  o->listener = KxParamListener{o, ttteg_ParamConsult, ttteg_ParamLearnChange};
  if ((e = tts_kx_paramc_ListenerAdd(r->pParamc, KX_TTTEG_PARAM_FROM_MARKUP, &o->listener)) != 0) return e;
  // Set after the registration succeeded, so that closing does not try to remove a listener that
  // was not added.
  o->listening = true;
  value = nullptr;
  // Any non-empty value turns CLC mode on; the text is not interpreted as hlp_IsTrue would do. It
  // is read once here, so a later change of the parameter does not affect this object.
  o->clc = tts_kx_paramc_ParamGetStr(r->pParamc, KX_TTTEG_PARAM_CLC, &value) == 0 && value != nullptr && value[0] != 0;
  // ttteg_ProcessStart opens the text streams only while this parameter is 1, so a new object
  // starts out enabled.
  return tts_kx_paramc_ParamSetInt(r->pParamc, KX_TTTEG_PARAM_ENABLE, 1);
}

// A loaded rule set of this name (or absolute name) that a new load may not
// repeat: the alternative-escape rule set by its name, a fetched one (with
// both names) by either.
bool hlp_Duplicate(const TttegObject *o, const char *name) {
  // A set without a loaded name is passed over, and so is an ordinary set without an absolute
  // name: neither blocks a new load.
  for (TAMR_U32 i = 0; i < hlp_Count(o); ++i) {
    const Ruleset *s = hlp_At(o, i);
    const char *loaded = tts_kx_ruleset_GetName(s);
    const char *absolute = tts_kx_ruleset_GetAbsName(s);
    if (s == nullptr || loaded == nullptr) continue;
    if (s->altEscape) {
      if (tts_kx_cstdlib_strcmp(loaded, name) == 0) return true;
    } else if (absolute != nullptr &&
               (tts_kx_cstdlib_strcmp(loaded, name) == 0 || tts_kx_cstdlib_strcmp(absolute, name) == 0)) {
      return true;
    }
  }
  return false;
}

// Where a rule set's bytes came from, released after the load.
struct Source {
  const void *data;
  TAMR_U32 size;
  const char *absName;
  // Non-null only for broker data; hlp_Release uses it to decide whether there is something to
  // unmap and close.
  KxBrkData *mapped;  // broker data
  const void *view;
  TttFetch fetch;
};

// Tries the name as given first. If that does not open, it composes a front-end broker name from
// the name and the current language and tries once more.
TAMR_ERROR hlp_MapBroker(RsrcRecord *r, const char *name, Source *src) {
  KxBroker *broker = r->pBroker;
  KxBrkData *data = nullptr;
  if (tts_kx_brk_DataOpen(broker, name, &data) != 0 || data == nullptr) {
    data = nullptr;
    const char *language = nullptr;
    TAMR_ERROR e = tts_kx_paramc_ParamGetStr(r->pParamc, "langcode", &language);
    if (e != 0) return e;
    char composed[BROKER_NAME_SIZE];
    e = tts_kx_brokeraux_ComposeBrokerString(r, name, KX_BRKAUX_FRONTEND, 1, language, nullptr, nullptr, composed,
                                             sizeof composed);
    if (e != 0) return tts_kx_err_Failed(e) ? e : ERR_NAME_TOO_LONG;
    if ((e = tts_kx_brk_DataOpen(broker, composed, &data)) != 0) return e;
    if (data == nullptr) return KX_RETTT_ERR_RESOURCE_NOT_FOUND;
  }
  // Recorded before mapping, so that hlp_Release still closes the data when the mapping fails.
  src->mapped = data;
  TAMR_U32 size = 0;
  const TAMR_ERROR e = tts_kx_brk_DataMapEx(broker, data, 0, &size, &src->view);
  if (e != 0) return e;
  src->data = src->view;
  src->size = size;
  return 0;
}

void hlp_Release(TttegObject *o, RsrcRecord *r, Source *src) {
  // The view is unmapped before the data it belongs to is closed. Bytes passed in by the caller
  // set neither field and stay the caller's.
  if (src->mapped != nullptr) {
    if (src->view != nullptr) tts_kx_brk_DataUnmap(r->pBroker, src->mapped, src->view);
    tts_kx_brk_DataClose(r->pBroker, src->mapped);
  }
  tts_kx_tttstream_FetchFree(&o->io, &src->fetch);
  *src = Source{};
}

TAMR_ERROR hlp_Load(TttegObject *o, RsrcRecord *r, const char *contentType, const char *name, const Source &src,
                    KX_HSAFE *phResource) {
  // Built on the stack and then copied into the vector. Once the add succeeds the vector's copy
  // owns the contents, so the local record is closed only on the failure path.
  Ruleset set{};
  TAMR_ERROR e = tts_kx_ruleset_ObjOpen(o->hRsrc, o->sub, &set);
  if (e != 0) return e;
  e = tts_kx_ruleset_LoadRules(&set, name, src.absName, contentType, src.data, src.size);
  if (e == 0 && !tts_kx_vector_Add(o->rulesets, &set)) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_MEMORY, nullptr);
    e = KX_RETTT_ERR_NO_MEMORY;
  }
  if (e != 0) {
    tts_kx_ruleset_ObjClose(&set);
    return e;
  }
  *phResource = KX_HSAFE{set.rules, KX_TTTEG_RULESET_CHECK};
  // The handle carries the rules pointer rather than the address of the vector's record, so it
  // stays usable when records move; ttteg_ResourceUnload finds the set by comparing this pointer.
  return 0;
}

// Output after the whole text is in: closes the writer, which tells the
// later components that the text is complete (not in CLC mode).
TAMR_ERROR hlp_Finish(TttegObject *o, TAMR_ERROR e, TAMR_U32 *result) {
  // The earlier error goes into the close and the close's result replaces it. In CLC mode the
  // writer stays open and the error passes through unchanged, while the result is set to full
  // either way.
  if (!o->clc) e = tts_kx_tttstream_CloseOutput(&o->io, e);
  *result = KX_RESULTS_FULL;
  return e;
}

void hlp_TracePhase(KxLog *log, bool trace, const char *name, const char *text) {
  if (trace)
    tts_kx_log_OutTraceTuningData(log, KX_TTTEG_TRACE_PHASE, "%s%s %s%s %s%s", "BEG", "", "NAME", name, "IN", text);
}

// One phase: every rule set of the kind, enabled for the language, from the
// last loaded to the first; the two buffers trade places after each rewrite.
TAMR_ERROR hlp_Phase(TttegObject *o, KxLog *log, bool trace, bool altEscape, const char *language, char **text,
                     char **spare) {
  hlp_TracePhase(log, trace, altEscape ? "Private Ruleset" : "Ruleset", *text);
  TAMR_ERROR e = 0;
  // Counting from the size down to 1 and using i - 1 keeps the unsigned index from wrapping, and
  // an empty list skips the loop. With three matching sets the order is 2, 1, 0.
  for (TAMR_U32 i = hlp_Count(o); e == 0 && i > 0; --i) {
    Ruleset *s = hlp_At(o, i - 1);
    if (s == nullptr || (s->altEscape != 0) != altEscape || !tts_kx_ruleset_GetEnabledForLng(s, language)) continue;
    e = tts_kx_ruleset_Rewrite(s, *text, spare);
    // If the text is in buffer A and the rewrite fills B, the swap makes B the text and A the
    // spare for the next set. A failed rewrite skips the swap, so the text remains the last good
    // version.
    if (e == 0) {
      char *done = *spare;
      *spare = *text;
      *text = done;
    }
  }
  if (trace)
    tts_kx_log_OutTraceTuningData(log, KX_TTTEG_TRACE_PHASE, "%s%s %s%u %s%s", "END", "", "RETC", e, "OUT", *text);
  return e;
}

// Steps after the input was taken: both phases, the rule result, the write.
TAMR_ERROR hlp_Rewrite(TttegObject *o, RsrcRecord *r, char **text, char **spare) {
  KxLog *log = r->pLog;
  const bool trace = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  const char *language = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(r->pParamc, "langcode", &language);
  if (e != 0) return e;
  // The alternative-escape sets must run first: the rule result stored below is the text after
  // this phase and before the ordinary sets change it.
  if ((e = hlp_Phase(o, log, trace, true, language, text, spare)) != 0) return e;
  TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(*text);
  // Storing the rule result is skipped when there is no request handle or the text is empty.
  if (o->io.request.pHandleData != nullptr && length != 0 &&
      (e = o->io.ss->SetRulRes(o->io.request, *text, length)) != 0)
    return e;
  if ((e = hlp_Phase(o, log, trace, false, language, text, spare)) != 0) return e;
  // Measured again because the second phase may have changed the length. If nothing is left,
  // nothing is written and this counts as success.
  length = (TAMR_U32)tts_kx_cstdlib_strlen(*text);
  if (length == 0) return 0;
  if ((e = tts_kx_tttstream_Write(&o->io, *text, length)) != 0) return e;
  if (trace) tts_kx_log_OutTraceTuningDataBinary(log, KX_TTTEG_TRACE_OUTPUT, nullptr, TEXT_TYPE, *text, length);
  return 0;
}

}  // namespace

// ---- object ----

TAMR_ERROR ttteg_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = hlp_Rsrc(hRsrc);
  if (r == nullptr || r->pParamc == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  auto *o = tts_kx_heap_New<TttegObject>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_MEMORY, nullptr);
    return KX_RETTT_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  const TAMR_ERROR e = hlp_OpenParts(o, r);
  if (e != 0) {
    // The cleanup's own result is dropped so that the caller gets the error that stopped the
    // opening. The output handle is still null at this point.
    ttteg_pObjClose(o, r);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_TTTEG_CHECK};
  return 0;
}

TAMR_ERROR ttteg_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  RsrcRecord *r = nullptr;
  TttegObject *o = hlp_Enter(hObj, &r, &e);
  if (o == nullptr) return e;
  TAMR_ERROR first = 0;
  // Removing from the end keeps the remaining indexes valid. The sets are closed here, while the
  // sub object they were opened with still exists; ttteg_pObjClose releases that later.
  for (TAMR_U32 n = hlp_Count(o); n > 0; --n) {
    Ruleset *s = hlp_At(o, n - 1);
    const TAMR_ERROR c = s != nullptr ? tts_kx_ruleset_ObjClose(s) : 0;
    if (first == 0) first = c;
    tts_kx_vector_Remove(o->rulesets, n - 1);
  }
  // Must come before ttteg_pObjClose, since it checks the handle and closes the streams through
  // the object that is freed there.
  const TAMR_ERROR end = ttteg_ProcessEnd(hObj);
  if (first == 0) first = end;
  e = ttteg_pObjClose(o, r);
  return e != 0 ? e : first;
}

// ---- resources ----

TAMR_ERROR ttteg_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes) {
  TAMR_ERROR e = 0;
  if (hlp_Object(hObj, &e) == nullptr) return e;
  if (contentTypes == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  *contentTypes = SZ_RETTT_CONTENT_TYPES;
  return 0;
}

TAMR_ERROR ttteg_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                              size_t size, KX_HSAFE hFetch, KX_HSAFE *phResource) {
  // A name may be missing only if bytes are supplied. The upper limit on size protects the later
  // narrowing to 32 bits: 0x100000000 would otherwise become 0.
  if (contentType == nullptr || phResource == nullptr || (name == nullptr && (data == nullptr || size == 0)) ||
      (size != 0 && data == nullptr) || size > 0xffffffffu)
    return KX_RETTT_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  TttegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  *phResource = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = hlp_Rsrc(o->hRsrc);
  if (r == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  // The duplicate test is skipped when a fetch handle is given or the name is null or empty.
  if (hFetch.pHandleData == nullptr && name != nullptr && name[0] != 0 && hlp_Duplicate(o, name))
    return KX_RETTT_ERR_ALREADY_LOADED;
  Source src{};
  // Sources are tried in a fixed order: bytes from the caller, then the broker if the content type
  // asks for it, then the fetch interface. A non-null data pointer with size 0 counts as no bytes,
  // so the name decides.
  if (data != nullptr && size != 0) {
    src.data = data;
    src.size = (TAMR_U32)size;
  } else if (tts_kx_cstdlib_strstr(contentType, BROKER_LOADER) != nullptr) {
    e = hlp_MapBroker(r, name, &src);
  } else if (o->io.inet != nullptr && o->io.inet->InetFetch != nullptr) {
    e = tts_kx_tttstream_Fetch(&o->io, name, hFetch, &src.fetch);
    // These pointers borrow from the fetch record and are valid until hlp_Release frees it.
    src.absName = src.fetch.absName;
    src.data = src.fetch.data;
    src.size = src.fetch.size;
  } else {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_SOURCE, nullptr);
    e = KX_RETTT_ERR_NOT_SUPPORTED;
  }
  if (e == 0) e = hlp_Load(o, r, contentType, name, src, phResource);
  // Runs after success and failure alike, so broker views and fetched bytes are gone once this
  // method returns.
  hlp_Release(o, r, &src);
  return e;
}

TAMR_ERROR ttteg_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  TAMR_ERROR e = 0;
  TttegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  if ((e = tts_kx_safeh_HandleCheck(hResource, KX_TTTEG_RULESET_CHECK, 1)) != 0) return e;
  for (TAMR_U32 i = 0; i < hlp_Count(o); ++i) {
    Ruleset *s = hlp_At(o, i);
    if (s == nullptr || s->rules != hResource.pHandleData) continue;
    if ((e = tts_kx_ruleset_UnloadRules(s)) != 0) return e;
    if ((e = tts_kx_ruleset_ObjClose(s)) != 0) return e;
    // The scan ends right after the removal, because the indexes of later sets shift.
    tts_kx_vector_Remove(o->rulesets, i);
    return 0;
  }
  return KX_RETTT_ERR_RESOURCE_NOT_FOUND;
}

// ---- the request ----

TAMR_ERROR ttteg_ProcessStart(KX_HSAFE hObj, KX_HSAFE hMessage) {
  TAMR_ERROR e = 0;
  TttegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return KX_RETTT_ERR_INVALID_HANDLE;
  RsrcRecord *r = hlp_Rsrc(o->hRsrc);
  if (r == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  o->io.message = hMessage;
  // With nothing to do the streams stay unopened, and ttteg_Process answers "full" on finding a
  // null stream handle. With the markup flag or CLC mode set, they are opened even without rule
  // sets.
  if (!o->clc && hlp_Count(o) == 0 && !o->fromMarkup) return 0;
  tts_kx_tttstream_OpenRequest(&o->io, hMessage, KX_TTTEG_MODULE_ID);
  TAMR_S32 enabled = 0;
  e = tts_kx_paramc_ParamGetInt(r->pParamc, KX_TTTEG_PARAM_ENABLE, &enabled);
  if (e == 0 && enabled != 1) return 0;
  if (e == 0) e = tts_kx_tttstream_OpenText(&o->io, KX_TTTEG_MODULE_ID);
  // Closes whatever was opened before the failure; the original error is still the one returned.
  if (e != 0) ttteg_ProcessEnd(hObj);
  return e;
}

TAMR_ERROR ttteg_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  TAMR_ERROR e = 0;
  RsrcRecord *r = nullptr;
  TttegObject *o = hlp_Enter(hObj, &r, &e);
  if (o == nullptr) return e;
  if (result == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  if (o->io.in.pHandleData == nullptr || o->io.out.pHandleData == nullptr) {
    *result = KX_RESULTS_FULL;
    return 0;
  }
  *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  TAMR_U32 remaining = 0, ended = 0;
  if ((e = o->io.ss->GetRemaining(o->io.in, &remaining, &ended)) != 0) return e;
  // Outside CLC mode the call returns "need more input" until the writer has ended, so rules see
  // the whole text at once. In CLC mode it goes on with what is there now.
  if (!o->clc && ended == 0) return 0;
  KxLog *log = r->pLog;
  const bool trace = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  // Without rule sets the remaining input is copied straight to the output, with no heap buffer.
  if (hlp_Count(o) == 0) {
    TAMR_U32 copied = 0;
    e = o->io.ss->WriteCopy(o->io.out, o->io.in, remaining, &copied);
    if (trace) tts_kx_log_OutTraceTuningData(log, KX_TTTEG_TRACE_PROCESS, "%s%s %s%u", "END", "", "RETC", e);
    return hlp_Finish(o, e, result);
  }
  KxHeap *heap = r->pHeap;
  char *text = nullptr;
  TAMR_U32 available = 0;
  TttTakeStep step = KX_TTT_TAKE_READ;
  e = tts_kx_tttstream_TakeText(&o->io, heap, false, KX_RETTT_ERR_NO_MEMORY, &text, &available, &step);
  // The step starts as a read and tells where the taking stopped. A stop at reading or at memory
  // returns here, bypassing hlp_Finish; an error at a later step skips the rewrite but still
  // finishes the output.
  if (step == KX_TTT_TAKE_READ) return e;
  if (step == KX_TTT_TAKE_MEMORY) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_MEMORY, nullptr);
    return e;
  }
  if (trace) {
    tts_kx_log_OutTraceTuningData(log, KX_TTTEG_TRACE_PROCESS, "%s%s", "BEG", "");
    tts_kx_log_OutTraceTuningDataBinary(log, KX_TTTEG_TRACE_INPUT, nullptr, TEXT_TYPE, text, available);
  }
  char *spare = nullptr;
  if (e == 0) e = hlp_Rewrite(o, r, &text, &spare);
  // The swaps in hlp_Phase may have exchanged the two pointers, so either can now hold the buffer
  // taken from the input; both are released here.
  tts_kx_heap_Free(heap, text);
  tts_kx_heap_Free(heap, spare);
  e = hlp_Finish(o, e, result);
  if (trace) tts_kx_log_OutTraceTuningData(log, KX_TTTEG_TRACE_PROCESS, "%s%s %s%u", "END", "", "RETC", e);
  return e;
}

// Called by the engine through the table, by ttteg_ProcessStart after a failure and by
// ttteg_ObjClose, so it can run without a successful start before it.
TAMR_ERROR ttteg_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  TttegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  return tts_kx_tttstream_CloseAll(&o->io);
}

// ---- interface ----

namespace {

// The entries are positional and must follow the member order of ITtteg; a null marks an operation
// this component does not provide.
const ITtteg kTtteg = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    ttteg_ObjOpen,
    ttteg_ObjClose,
    nullptr,
    ttteg_ResourceTypes,
    ttteg_ResourceLoad,
    ttteg_ResourceUnload,
    nullptr,
    nullptr,
    ttteg_ProcessStart,
    ttteg_Process,
    ttteg_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_ttteg_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  *table = nullptr;
  // Only the low byte of the version is compared, and 0 and 1 are accepted: 0x0201 gives 1 and
  // passes, 0x0102 gives 2 and is refused with *table left null.
  if ((version & 0xff) > 1) return KX_RETTT_ERR_NOT_SUPPORTED;
  *table = &kTtteg;
  return 0;
}
