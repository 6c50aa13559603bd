// The user word-list component: object, the loading and unloading of user
// dictionaries as resources, the stream set of a synthesis, and the
// single-word lookup offered to the word parsers.
#include "frontend/dictionaries/fe_udwl.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Connects user dictionaries to the synthesis pipeline. The calls are reached through a function
// table, and those that take an object first turn the handle into it with fe_udwl_loc_Object.
// Opening acquires the stream and FE_DEPES interfaces, which are required, and DCTEG, which may be
// absent; loading, unloading and the availability query are passed on to DCTEG. The streams of one
// synthesis are held in the object's opener from ProcessStart to ProcessEnd, and closing the
// object closes them too.
const ModInfo tts_kx_modInfoFeUdwl = {"FE_UDWL", "5.0", KX_MOD_FE_UDWL};

namespace {

constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDepesObject = "FE_DEPES";
constexpr const char *kDctegObject = "DCTEG";
// Searched for anywhere in a content type; a match means the name refers to broker data and not to
// a URI.
constexpr const char kBrokerLoader[] = ";loader=broker";
constexpr const char kText[] = "text/plain;charset=utf-8";
constexpr TAMR_U32 kDefaultLookupLen = 512;
constexpr size_t kComposedSize = 1024;
constexpr size_t kContentTypeSize = 256;

// The list ends with a null pointer, which tells the reader where to stop since no count is handed
// out with it.
constexpr const char *const kResourceTypes[] = {
    "application/edct-bin-dictionary;loader=broker",
    KX_DCTEG_TYPE_EDCT,
    KX_DCTEG_TYPE_CDCT,
    KX_DCTEG_TYPE_POINTER,
    nullptr,
};

void hlp_ReadLookupLen(FeUdwl *c) {
  TAMR_U32 v = kDefaultLookupLen;
  // The default is set again after a failed read, in case the call changed v. A setting of 70000
  // is cut to 65534, and 65535 with its terminator still fits 16 bits.
  if (tts_kx_paramc_ParamGetUInt(c->rsrc->pParamc, "udctmaxlookuplen", &v) != 0) v = kDefaultLookupLen;
  // The lookup buffer holds one unit and its terminator.
  c->maxLookupLen = v > 0xFFFEu ? 0xFFFEu : v;
}

// A non-null pointer stands for a held object. Clearing the pointers makes a second call release
// nothing.
void hlp_Release(FeUdwl *c) {
  RsrcRecord *r = c->rsrc;
  if (c->ss != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (c->depes != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
  if (c->dcteg != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDctegObject);
  c->ss = nullptr;
  c->depes = nullptr;
  c->dcteg = nullptr;
}

void hlp_Free(FeUdwl *c) {
  // The heap is fetched first because c, which leads to it, is freed at the end. The objects are
  // released before that for the same reason.
  KxHeap *heap = c->rsrc->pHeap;
  hlp_Release(c);
  tts_kx_heap_Free(heap, c->language);
  tts_kx_heap_Free(heap, c);
}

// The content type handed on for broker data: the given one up to its
// first ';', and its "mode=" part when it has one.
void hlp_BrokerContentType(const char *given, char *out) {
  size_t n = 0;
  // Stops one short of the buffer size to leave room for the NUL; a longer type is cut off.
  while (given[n] != 0 && given[n] != ';' && n + 1 < kContentTypeSize) {
    out[n] = given[n];
    ++n;
  }
  out[n] = 0;
  // Drops the loader part but keeps the mode:
  // "application/edct-bin-dictionary;mode=x;loader=broker" becomes
  // "application/edct-bin-dictionary;mode=x". The mode is found wherever it stands in the list.
  const char *mode = tts_kx_cstdlib_strstr(given, "mode=");
  if (mode == nullptr || n + 2 >= kContentTypeSize) return;
  out[n++] = ';';
  for (size_t i = 0; mode[i] != 0 && mode[i] != ';' && n + 1 < kContentTypeSize; ++i) out[n++] = mode[i];
  out[n] = 0;
}

void hlp_TraceEnd(FeUdwl *c, TAMR_U32 id, TAMR_ERROR e) {
  tts_kx_log_OutTraceTuningData(c->rsrc->pLog, id, "%s%s %s%u", "END", "", "RETC", (unsigned)e);
}

// The entries are matched by position, so their order must follow IFeUdwl; a null marks a call
// this component does not provide.
constexpr IFeUdwl kTable = {
    {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        tts_kx_fe_udwl_ObjOpen,
        tts_kx_fe_udwl_ObjClose,
        tts_kx_fe_udwl_ObjReopen,
        tts_kx_fe_udwl_ResourceTypes,
        tts_kx_fe_udwl_ResourceLoad,
        tts_kx_fe_udwl_ResourceUnload,
        nullptr,
        nullptr,
        tts_kx_fe_udwl_ProcessStart,
        tts_kx_fe_udwl_Process,
        tts_kx_fe_udwl_ProcessEnd,
    },
    tts_kx_fe_udwl_IsUDictAvailable,
    tts_kx_fe_udwl_MatchUDctWord,
};

}  // namespace

// Returns null with *e set when the handle has no data or fails its check. The callers return that
// code unchanged, so nothing in the object is touched before this test.
FeUdwl *fe_udwl_loc_Object(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_UDWL_CHECK, 1) != 0) {
    *e = KX_UDWL_ERR_INVALID_HANDLE;
    return nullptr;
  }
  *e = 0;
  return static_cast<FeUdwl *>(h.pHandleData);
}

TAMR_ERROR tts_kx_fe_udwl_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_UDWL_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_UDWL_ERR_INVALID_ARG;
  const void *table = nullptr;
  KX_HSAFE hSs{};
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_UDWL_ERR_INVALID_ARG, &table, &hSs);
  if (e != 0) return e;
  const ISynthStream *ss = static_cast<const ISynthStream *>(table);
  KX_HSAFE hDepes{};
  e = tts_kx_objc_GetInterface(r->pObjc, kDepesObject, KX_UDWL_ERR_INVALID_ARG, &table, &hDepes);
  if (e != 0) {
    // Each failure from here on must give back what was acquired before it, as no object exists
    // yet that hlp_Free could clean up.
    tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
    return e;
  }
  const IFeDepes *depes = static_cast<const IFeDepes *>(table);
  const IDcteg *dcteg = nullptr;
  KX_HSAFE hDcteg{};
  // Failure here is accepted and leaves dcteg null: loading then does nothing, and
  // tts_kx_fe_udwl_IsUDictAvailable reports 0.
  if (tts_kx_objc_GetInterface(r->pObjc, kDctegObject, KX_UDWL_ERR_INVALID_ARG, &table, &hDcteg) == 0)
    dcteg = static_cast<const IDcteg *>(table);
  FeUdwl *c = tts_kx_heap_New<FeUdwl>(r->pHeap);
  char *language = static_cast<char *>(tts_kx_heap_Calloc(r->pHeap, KX_UDWL_LANGUAGE_SIZE, 1));
  // Both allocations are tested together, so either may have succeeded; the branch gives back
  // both, along with the interfaces held.
  if (c == nullptr || language == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeUdwl, KX_UDWL_MSG_NO_MEMORY, nullptr);
    tts_kx_heap_Free(r->pHeap, c);
    tts_kx_heap_Free(r->pHeap, language);
    tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
    tts_kx_objc_ReleaseObject(r->pObjc, kDepesObject);
    if (dcteg != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDctegObject);
    return KX_UDWL_ERR_NO_MEMORY;
  }
  c->hRsrc = hRsrc;
  c->rsrc = r;
  c->ss = ss;
  c->depes = depes;
  c->hDepes = hDepes;
  c->dcteg = dcteg;
  c->hDcteg = hDcteg;
  c->language = language;
  // Prepared already at open, because ObjClose closes the streams through this opener even if no
  // synthesis was ever started.
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, r->pLog, &tts_kx_modInfoFeUdwl);
  hlp_ReadLookupLen(c);
  *phObj = KX_HSAFE{c, KX_UDWL_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_udwl_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  // The streams must be closed while the stream interface is still held. The object is freed even
  // if that fails, so the handle is dead after this call whatever it returns.
  e = tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_Free(c);
  return e;
}

TAMR_ERROR tts_kx_fe_udwl_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  // Only the lookup length is read again; interfaces and streams stay as they are.
  hlp_ReadLookupLen(c);
  return 0;
}

// Hands out a pointer to the static list, which the caller must not free.
TAMR_ERROR tts_kx_fe_udwl_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes) {
  TAMR_ERROR e = 0;
  if (contentTypes != nullptr) *contentTypes = nullptr;
  if (fe_udwl_loc_Object(hObj, &e) == nullptr) return e;
  if (contentTypes == nullptr) return KX_UDWL_ERR_INVALID_ARG;
  *contentTypes = kResourceTypes;
  return 0;
}

TAMR_ERROR tts_kx_fe_udwl_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                                       size_t size, KX_HSAFE passThrough, KX_HSAFE *phResource) {
  if (phResource != nullptr) *phResource = tts_kx_safeh_GetNullHandle();
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  KxLog *log = c->rsrc->pLog;
  // Either a name or non-empty data is needed, and the size must fit the request's 32-bit field. A
  // name with a data pointer but size 0 is accepted and loaded by name.
  if (contentType == nullptr || phResource == nullptr || (name == nullptr && (data == nullptr || size == 0)) ||
      (size != 0 && data == nullptr) || size > 0xFFFFFFFFu) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoFeUdwl, KX_UDWL_MSG_BAD_RESOURCE, nullptr);
    return KX_UDWL_ERR_INVALID_ARG;
  }
  tts_kx_log_OutTraceTuningData(log, KX_UDWL_TRACE_LOAD, "%s%s %s%s %s%s", "BEG", "", "NAME", name ? name : "",
                                "CONTENTTYPE", contentType);
  UDctLoadRequest request{};
  request.name = name;
  request.fetchProperties = passThrough;
  KxBroker *broker = c->rsrc->pBroker;
  KxBrkData *brkData = nullptr;
  const void *mapped = nullptr;
  char brokerType[kContentTypeSize];
  // Data in memory takes precedence, even when the content type names the broker loader.
  if (data != nullptr && size != 0) {
    request.data = data;
    request.size = (TAMR_U32)size;
    request.contentType = contentType;
  } else if (tts_kx_cstdlib_strstr(contentType, kBrokerLoader) != nullptr) {
    // The name is tried as given first; only if that fails is a full broker string composed from
    // it and the language code.
    TAMR_ERROR open = tts_kx_brk_DataOpenEx(broker, name, 1, &brkData);
    if (open != 0) {
      brkData = nullptr;
      const char *langcode = nullptr;
      if ((e = tts_kx_paramc_ParamGetStr(c->rsrc->pParamc, "langcode", &langcode)) != 0) {
        hlp_TraceEnd(c, KX_UDWL_TRACE_LOAD, e);
        return e;
      }
      char composed[kComposedSize];
      open = tts_kx_brokeraux_ComposeBrokerString(c->rsrc, name, KX_BRKAUX_FRONTEND, 1, langcode, nullptr, nullptr,
                                                  composed, sizeof composed);
      if (open == 0) open = tts_kx_brk_DataOpenEx(broker, composed, 1, &brkData);
      if (open != 0) {
        // Neither name names broker data: nothing is loaded, and that is
        // not a failure of the call.
        hlp_TraceEnd(c, KX_UDWL_TRACE_LOAD, open);
        // The caller sees success with a null resource handle, so the handle, not the return code,
        // tells whether something was loaded. The trace still records the open error.
        return 0;
      }
    }
    TAMR_U32 mappedSize = 0;
    e = tts_kx_brk_DataMapEx(broker, brkData, 0, &mappedSize, &mapped);
    if (e != 0) {
      tts_kx_brk_DataClose(broker, brkData);
      hlp_TraceEnd(c, KX_UDWL_TRACE_LOAD, e);
      return e;
    }
    // request.contentType points into brokerType, which is declared at function level so that it
    // is still valid when LoadDictionary runs.
    hlp_BrokerContentType(contentType, brokerType);
    request.data = mapped;
    request.size = mappedSize;
    request.contentType = brokerType;
  } else {
    request.uri = name;
    request.contentType = contentType;
  }
  // Without a dictionary engine the result is 0 and the resource handle stays null.
  e = 0;
  if (c->dcteg != nullptr && c->dcteg->LoadDictionary != nullptr)
    e = c->dcteg->LoadDictionary(c->hDcteg, &request, phResource);
  // The mapping ends as soon as LoadDictionary returns, so a dictionary loaded this way must not
  // go on using request.data. Unmapping comes before closing because it needs the open data
  // handle.
  if (brkData != nullptr) {
    if (mapped != nullptr) tts_kx_brk_DataUnmap(broker, brkData, mapped);
    tts_kx_brk_DataClose(broker, brkData);
  }
  hlp_TraceEnd(c, KX_UDWL_TRACE_LOAD, e);
  return e;
}

TAMR_ERROR tts_kx_fe_udwl_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  // Unlike loading, unloading without an engine is an error: no resource handle can have come from
  // here.
  if (c->dcteg == nullptr || c->dcteg->UnloadDictionary == nullptr) return KX_UDWL_ERR_INVALID_HANDLE;
  return c->dcteg->UnloadDictionary(c->hDcteg, hResource);
}

TAMR_ERROR tts_kx_fe_udwl_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  // Closes what a run without its ProcessEnd may have left open, before the opener is set up
  // afresh.
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, &tts_kx_modInfoFeUdwl);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, kText, 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, kText, &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  // A failed open may have left some of the streams open. They are closed here, and the open's own
  // error is returned.
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  return e;
}

TAMR_ERROR tts_kx_fe_udwl_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

TAMR_ERROR tts_kx_fe_udwl_IsUDictAvailable(KX_HSAFE hObj, TAMR_S32 *available) {
  if (available != nullptr) *available = 0;
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  if (available == nullptr) return KX_UDWL_ERR_INVALID_ARG;
  *available = c->dcteg != nullptr && c->dcteg->IsDictActive != nullptr && c->dcteg->IsDictActive(c->hDcteg) != 0;
  return 0;
}

TAMR_ERROR tts_kx_fe_udwl_MatchUDctWord(KX_HSAFE hObj, TAMR_U32 variants, const char *word, TAMR_U32 *type,
                                        char *returned, TAMR_U16 *length, const char **language, const char **uri) {
  TAMR_ERROR e = 0;
  FeUdwl *c = fe_udwl_loc_Object(hObj, &e);
  if (c == nullptr) return e;
  KxLog *log = c->rsrc->pLog;
  // *language is both input and output: it is traced here as the requested language and read again
  // after the match, when it may have changed.
  const char *lang = language != nullptr && *language != nullptr ? *language : "";
  tts_kx_log_OutTraceTuningData(log, KX_UDWL_TRACE_MATCH, "%s%s %s%s %s%s", "BEG", "", "IN", word ? word : "",
                                "LANG", lang);
  e = tts_kx_udwl_MatchUdctWord(c->rsrc, c->dcteg, c->hDcteg, variants, word, type, returned, length, language, uri,
                                1);
  if (e != 0) {
    tts_kx_log_OutTraceTuningData(log, KX_UDWL_TRACE_MATCH, "%s%s %s%u", "END", "", "RETC", (unsigned)e);
  } else {
    lang = language != nullptr && *language != nullptr ? *language : "";
    // Reads *type and returned after a successful match, so a caller must supply both.
    tts_kx_log_OutTraceTuningData(log, KX_UDWL_TRACE_MATCH, "%s%s %s%u %s%d %s%s %s%s", "END", "", "RETC", 0u,
                                  "TYPE", (int)*type, "OUT", returned, "LANG", lang);
  }
  return e;
}

TAMR_ERROR tts_kx_fe_udwl_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFeUdwl **>(table), &kTable, KX_UDWL_ERR_INVALID_ARG,
                               KX_UDWL_ERR_NOT_SUPPORTED);
}
