// The prompt-template component "ttt/tbm": its object, the template set as
// its resource, and the request cycle that applies the set to the whole
// text once its writer has finished.
#include "frontend/normalisation/tbmeg.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

const ModInfo tts_kx_modInfoTbm = {"TBM", "5.0", KX_MOD_TBM};
const char *const SZ_TBMEG_CONTENT_TYPES[] = {KX_TBMEG_PT_TYPE, nullptr};

namespace {

constexpr const char TEXT_TYPE[] = "text/plain;charset=utf-8";
constexpr const char BROKER_LOADER[] = ";loader=broker";
constexpr const char ALT_ESCAPE[] = "__TAMR_alternative_esc_seq__";
constexpr char ESC = 0x1b;

TbmegObject *hlp_Object(KX_HSAFE h, TAMR_ERROR *e) {
  *e = tts_kx_safeh_HandleCheck(h, KX_TBMEG_CHECK, 1);
  return *e == 0 ? static_cast<TbmegObject *>(h.pHandleData) : nullptr;
}

// The object and its resource record, or the handle's failure (first) or
// KX_TBM_ERR_INVALID_ARG (second).
TbmegObject *hlp_Enter(KX_HSAFE h, RsrcRecord **r, TAMR_ERROR *e) {
  TbmegObject *o = hlp_Object(h, e);
  if (o == nullptr) return nullptr;
  *r = tts_kx_tttstream_Rsrc(o->hRsrc);
  if (*r == nullptr) {
    *e = KX_TBM_ERR_INVALID_ARG;
    return nullptr;
  }
  return o;
}

// Frees the loaded set, its name and the fetched bytes it was read from.
TAMR_ERROR hlp_Unload(TbmegObject *o, RsrcRecord *r) {
  TAMR_ERROR e = 0;
  if (o->set.pHandleData != nullptr) e = tts_kx_pts_Free(o->set);
  o->set = tts_kx_safeh_GetNullHandle();
  tts_kx_heap_Free(r->pHeap, o->name);
  o->name = nullptr;
  tts_kx_heap_Free(r->pHeap, o->fetched);
  o->fetched = nullptr;
  return e;
}

TAMR_ERROR tbmeg_pObjClose(TbmegObject *o, RsrcRecord *r) {
  TAMR_ERROR e = hlp_Unload(o, r);
  const TAMR_ERROR c = tts_kx_tttstream_Release(&o->io, r);
  if (e == 0) e = c;
  tts_kx_heap_Free(r->pHeap, o);
  return e;
}

bool hlp_Contains(const char *text, const char *part) { return tts_kx_cstdlib_strstr(text, part) != nullptr; }

// Fetches `name` and keeps a copy of its bytes in the object.
TAMR_ERROR hlp_FetchCopy(TbmegObject *o, RsrcRecord *r, const char *name, KX_HSAFE properties, const void **data,
                         TAMR_U32 *size) {
  TttFetch fetch{};
  TAMR_ERROR e = tts_kx_tttstream_Fetch(&o->io, name, properties, &fetch);
  if (e == 0 && fetch.size != 0) {
    o->fetched = static_cast<unsigned char *>(tts_kx_heap_Alloc(r->pHeap, fetch.size));
    if (o->fetched == nullptr) {
      e = KX_TBM_ERR_NO_MEMORY;
    } else {
      tts_kx_cstdlib_memcpy(o->fetched, fetch.data, fetch.size);
      *data = o->fetched;
      *size = fetch.size;
    }
  }
  tts_kx_tttstream_FetchFree(&o->io, &fetch);
  return e;
}

// The alternative escape sequence as the text writes it: the parameter's
// value with each pair of backslashes reduced to one. Null when it is not
// set or reduces to nothing.
TAMR_ERROR hlp_AlternativeEscape(RsrcRecord *r, char **sequence) {
  *sequence = nullptr;
  const char *value = nullptr;
  if (tts_kx_paramc_ParamGetStr(r->pParamc, ALT_ESCAPE, &value) != 0 || value == nullptr || value[0] == 0) return 0;
  char *copy = nullptr;
  if (tts_kx_pts_strclone(r->pHeap, &copy, value) != 0) return KX_TBM_ERR_NO_MEMORY;
  char *w = copy;
  for (const char *p = copy; *p != 0; ++p) {
    *w++ = *p;
    if (p[0] == '\\' && p[1] == '\\') ++p;
  }
  *w = 0;
  if (copy[0] == 0) {
    tts_kx_heap_Free(r->pHeap, copy);
    return 0;
  }
  *sequence = copy;
  return 0;
}

// Replaces each occurrence of `sequence` in the text by ESC, in place. A
// new occurrence can only arise across the ESC just written, so the search
// resumes that far back, which finds what a search from the start would.
// A sequence that is ESC itself is left alone: replacing it would never end.
void hlp_ReplaceByEsc(char *text, const char *sequence) {
  const size_t n = tts_kx_cstdlib_strlen(sequence);
  if (n == 1 && sequence[0] == ESC) return;
  size_t length = tts_kx_cstdlib_strlen(text);
  for (char *from = text;;) {
    char *hit = tts_kx_cstdlib_strstr(from, sequence);
    if (hit == nullptr) return;
    *hit = ESC;
    tts_kx_cstdlib_memmove(hit + 1, hit + n, length - (size_t)(hit - text) - n + 1);
    length -= n - 1;
    from = (size_t)(hit - text) >= n - 1 ? hit - (n - 1) : text;
  }
}

// Applies the loaded set to the text; *output receives the result (a heap
// string, or null when the text itself is the result).
TAMR_ERROR hlp_Apply(TbmegObject *o, RsrcRecord *r, char *text, char **output) {
  *output = nullptr;
  if (o->set.pHandleData == nullptr) return 0;
  char *sequence = nullptr;
  TAMR_ERROR e = hlp_AlternativeEscape(r, &sequence);
  if (e != 0) return e;
  if (sequence != nullptr) hlp_ReplaceByEsc(text, sequence);
  tts_kx_heap_Free(r->pHeap, sequence);
  return tts_kx_pts_Apply(o->set, text, output);
}

}  // namespace

// ---- object ----

TAMR_ERROR tbmeg_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_TBM_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = tts_kx_tttstream_Rsrc(hRsrc);
  if (r == nullptr || r->pParamc == nullptr) return KX_TBM_ERR_INVALID_ARG;
  auto *o = tts_kx_heap_New<TbmegObject>(r->pHeap);
  if (o == nullptr) return KX_TBM_ERR_NO_MEMORY;
  o->hRsrc = hRsrc;
  const TAMR_ERROR e = tts_kx_tttstream_Acquire(&o->io, r, KX_TBM_ERR_INVALID_ARG);
  if (e != 0) {
    tbmeg_pObjClose(o, r);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_TBMEG_CHECK};
  return 0;
}

TAMR_ERROR tbmeg_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  RsrcRecord *r = nullptr;
  TbmegObject *o = hlp_Enter(hObj, &r, &e);
  if (o == nullptr) return e;
  const TAMR_ERROR end = tbmeg_ProcessEnd(hObj);
  e = tbmeg_pObjClose(o, r);
  return e != 0 ? e : end;
}

// ---- resources ----

TAMR_ERROR tbmeg_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes) {
  TAMR_ERROR e = 0;
  if (hlp_Object(hObj, &e) == nullptr) return e;
  if (contentTypes == nullptr) return KX_TBM_ERR_INVALID_ARG;
  *contentTypes = SZ_TBMEG_CONTENT_TYPES;
  return 0;
}

TAMR_ERROR tbmeg_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                              size_t size, KX_HSAFE hFetch, KX_HSAFE *phResource) {
  const bool named = name != nullptr && name[0] != 0;
  if (contentType == nullptr || phResource == nullptr || (!named && size == 0) || (size != 0 && data == nullptr) ||
      size > 0xffffffffu)
    return KX_TBM_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  TbmegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  *phResource = KX_HSAFE{nullptr, 0};
  RsrcRecord *r = tts_kx_tttstream_Rsrc(o->hRsrc);
  if (r == nullptr) return KX_TBM_ERR_INVALID_ARG;
  if (o->set.pHandleData != nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoTbm, KX_TBMEG_MSG_ALREADY_LOADED, nullptr);
    return KX_TBM_ERR_ALREADY_LOADED;
  }
  const bool templates = hlp_Contains(contentType, KX_TBMEG_PT_TYPE);
  if (named && size == 0 && templates && hlp_Contains(contentType, BROKER_LOADER)) {
    e = tts_kx_pts_ReadBinaryDataBroker(o->hRsrc, name, &o->set);
  } else {
    const void *bytes = data;
    TAMR_U32 count = (TAMR_U32)size;
    if (size == 0) {
      if (o->io.inet == nullptr || o->io.inet->InetFetch == nullptr) {
        tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoTbm, KX_TBMEG_MSG_NO_SOURCE, nullptr);
        return KX_TBM_ERR_NOT_SUPPORTED;
      }
      e = hlp_FetchCopy(o, r, name, hFetch, &bytes, &count);
    }
    // Only template sets are read; any other type would load nothing.
    if (e == 0 && !templates) e = KX_TBM_ERR_INVALID_ARG;
    if (e == 0) e = tts_kx_pts_ReadBinaryDataBuffer(o->hRsrc, bytes, count, &o->set);
  }
  if (e == 0) e = tts_kx_pts_strclone(r->pHeap, &o->name, named ? name : KX_TBMEG_DEFAULT_NAME);
  if (e != 0) {
    hlp_Unload(o, r);
    return e;
  }
  *phResource = o->set;
  if (tts_kx_log_HasTraceTuningDataSubscriber(r->pLog))
    tts_kx_log_OutTraceTuningData(r->pLog, KX_TBMEG_TRACE_LOADED, "%s%s %s%s %s%s", "BEG", "", "NAME", o->name,
                                  "CONTENTTYPE", contentType);
  return 0;
}

TAMR_ERROR tbmeg_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  TAMR_ERROR e = tts_kx_pts_HandleCheck(hResource);
  if (e != 0) return e;
  RsrcRecord *r = nullptr;
  TbmegObject *o = hlp_Enter(hObj, &r, &e);
  if (o == nullptr) return e;
  // Only the loaded set's own handle: an older one points at freed memory.
  if (hResource.pHandleData != o->set.pHandleData) return KX_TBM_ERR_INVALID_HANDLE;
  if (tts_kx_log_HasTraceTuningDataSubscriber(r->pLog))
    tts_kx_log_OutTraceTuningData(r->pLog, KX_TBMEG_TRACE_UNLOAD, "%s%s %s%s", "BEG", "", "NAME", o->name);
  hlp_Unload(o, r);
  return 0;
}

// ---- the request ----

TAMR_ERROR tbmeg_ProcessStart(KX_HSAFE hObj, KX_HSAFE hMessage) {
  TAMR_ERROR e = 0;
  TbmegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return KX_TBM_ERR_INVALID_HANDLE;
  if (tts_kx_tttstream_Rsrc(o->hRsrc) == nullptr) return KX_TBM_ERR_INVALID_ARG;
  o->io.message = hMessage;
  if (o->set.pHandleData == nullptr) return 0;
  tts_kx_tttstream_OpenRequest(&o->io, hMessage, KX_MOD_TBM);
  if ((e = tts_kx_tttstream_OpenText(&o->io, KX_MOD_TBM)) != 0) tbmeg_ProcessEnd(hObj);
  return e;
}

TAMR_ERROR tbmeg_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  TAMR_ERROR e = 0;
  RsrcRecord *r = nullptr;
  TbmegObject *o = hlp_Enter(hObj, &r, &e);
  if (o == nullptr) return e;
  if (result == nullptr) return KX_TBM_ERR_INVALID_ARG;
  if (o->io.in.pHandleData == nullptr || o->io.out.pHandleData == nullptr) {
    *result = KX_RESULTS_FULL;
    return 0;
  }
  *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  TAMR_U32 remaining = 0, ended = 0;
  if ((e = o->io.ss->GetRemaining(o->io.in, &remaining, &ended)) != 0) return e;
  if (ended == 0) return 0;
  KxLog *log = r->pLog;
  const bool trace = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  char *text = nullptr;
  TAMR_U32 length = 0;
  TttTakeStep step = KX_TTT_TAKE_READ;
  e = tts_kx_tttstream_TakeText(&o->io, r->pHeap, true, KX_TBM_ERR_NO_MEMORY, &text, &length, &step);
  if (step != KX_TTT_TAKE_CONSUME) return e;
  if (trace) {
    tts_kx_log_OutTraceTuningData(log, KX_TBMEG_TRACE_PROCESS, "%s%s", "BEG", "");
    tts_kx_log_OutTraceTuningDataBinary(log, KX_TBMEG_TRACE_INPUT, nullptr, TEXT_TYPE, text, length);
  }
  char *applied = nullptr;
  if (e == 0) e = hlp_Apply(o, r, text, &applied);
  if (e == 0) {
    const char *output = applied != nullptr ? applied : text;
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(output);
    // An empty result is written as one NUL, so that the stream is not empty.
    e = n != 0 ? tts_kx_tttstream_Write(&o->io, output, n) : tts_kx_tttstream_Write(&o->io, "", 1);
    if (e == 0 && trace) {
      tts_kx_log_OutTraceTuningDataBinary(log, KX_TBMEG_TRACE_OUTPUT, nullptr, TEXT_TYPE, output, n != 0 ? n : 1);
      tts_kx_log_OutTraceTuningData(log, KX_TBMEG_TRACE_PROCESS, "%s%s", "END", "");
    }
  }
  tts_kx_heap_Free(r->pHeap, applied);
  tts_kx_heap_Free(r->pHeap, text);
  e = tts_kx_tttstream_CloseOutput(&o->io, e);
  *result = KX_RESULTS_FULL;
  if (trace) tts_kx_log_OutTraceTuningData(log, KX_TBMEG_TRACE_END, "%s%s %s%u", "END", "", "RETC", e);
  return e;
}

TAMR_ERROR tbmeg_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  TbmegObject *o = hlp_Object(hObj, &e);
  if (o == nullptr) return e;
  return tts_kx_tttstream_CloseAll(&o->io);
}

// ---- interface ----

namespace {

const ITbmeg kTbmeg = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tbmeg_ObjOpen,
    tbmeg_ObjClose,
    nullptr,
    tbmeg_ResourceTypes,
    tbmeg_ResourceLoad,
    tbmeg_ResourceUnload,
    nullptr,
    nullptr,
    tbmeg_ProcessStart,
    tbmeg_Process,
    tbmeg_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_tbmeg_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_TBM_ERR_INVALID_ARG;
  *table = nullptr;
  if ((version & 0xff) > 1) return KX_TBM_ERR_NOT_SUPPORTED;
  *table = &kTbmeg;
  return 0;
}
