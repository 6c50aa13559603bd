// Lists, versions, resources and logs of the public interface: installed
// languages, voices and speech databases and the NTS and CLM information
// through the component query, the product version, resource loading into
// an instance's pipeline, the trace-output path and the file log settings;
// and the lip-sync query.
#include "core/kxapi.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"

namespace {

// Bytes of the stack buffer in kx_ttsSetFileLog that receives the mapped module ids, terminator
// included.
constexpr size_t kModuleListSize = 1024;
// Size of the joined directory and file name in kx_ttsSetTsoLog. The terminator counts, so the
// longest path has 511 bytes.
constexpr size_t kTsoPathSize = 512;
// This size is also handed to the phoneme map through a TAMR_U16, so it must stay at or below
// 65535.
constexpr size_t kVoiceMapLanguagesSize = 1024;

// Null while the class has no resource record; callers pass the result straight on to the log
// helpers.
KxLog *hlp_ClassLog(KxApiClass *cls) { return cls->rsrc != nullptr ? cls->rsrc->pLog : nullptr; }
KxLog *hlp_Log(KxApiInstance *inst) { return inst->rsrc != nullptr ? inst->rsrc->pLog : nullptr; }

// The product's broker object and the language request of a language name.
struct LanguageRequest {
  // Owned by the request from a successful open in hlp_OpenRequest until hlp_ReleaseRequest closes
  // it.
  KxBroker *broker = nullptr;
  // Heap copy, never the caller's pointer, because the language conversion replaces it with
  // another heap text.
  char *name = nullptr;
  // The key handed to the component query. It holds its own copies of the name and the code, not
  // pointers into `name`.
  KxCompQueryLanguage language{};
};

// Accepts a request that was opened only in part: hlp_OpenRequest does not clean up after itself,
// so callers come here whether it succeeded or not. Both pointers are cleared, which keeps a
// second call from closing the broker object again.
void hlp_ReleaseRequest(KxApiClass *cls, LanguageRequest *r) {
  tts_kx_heap_Free(cls->heap, r->name);
  r->name = nullptr;
  if (r->broker != nullptr) tts_kx_brk_ObjClose(r->broker);
  r->broker = nullptr;
}

// Turns a caller's language name into the key of the component query: copy the name, open the
// product's broker object, then let the broker's pipeline entries supply the language name and
// code. A null language is treated as the empty text. On failure `r` keeps what was obtained so
// far, and the caller must still release it.
TAMR_ERROR hlp_OpenRequest(KxApiClass *cls, const char *language, LanguageRequest *r) {
  if ((r->name = tts_kx_pipeline_StrDup(cls->heap, language != nullptr ? language : "")) == nullptr)
    return KX_ZMIT_ERR_NO_MEMORY;
  TAMR_ERROR e = tts_kx_brk_ObjOpen(KX_API_PRODUCT, cls->brokerClass, &r->broker);
  if (e != 0) {
    // Makes sure that hlp_ReleaseRequest does not close an object whose open failed.
    r->broker = nullptr;
    zmit_hlp_Public(hlp_ClassLog(cls), KX_API_MSG_PRODUCT_BROKER, "%s%x", "wzError", e);
    return e;
  }
  TAMR_U16 id = 0;
  char code[8] = "";
  // On success r->name points to the pipeline's own "language" value, which is why the key below
  // is filled from r->name and not from the argument. The numeric id is required by the call but
  // not used here.
  if ((e = zmit_loc_ConvertToLanguageTLW(cls->heap, r->broker, &r->name, &id, code, sizeof code)) != 0)
    return e;
  tts_kx_auxil_strlcpy(r->language.szLanguage, r->name, sizeof r->language.szLanguage);
  tts_kx_auxil_strlcpy(r->language.szLanguageCode, code, sizeof r->language.szLanguageCode);
  return 0;
}

// Allocates the internal records that a query fills before they are converted to public ones. Null
// has two meanings: with *e untouched the caller asked only for the count, with *e set the
// allocation failed. Callers must therefore test the error and not the pointer.
template <typename Rec>
Rec *hlp_Buffer(KxApiClass *cls, TAMR_U16 count, const void *array, TAMR_ERROR *e) {
  if (count == 0 || array == nullptr) return nullptr;
  Rec *buffer = tts_kx_heap_New<Rec>(cls->heap, count);
  if (buffer == nullptr) *e = KX_ZMIT_ERR_NO_MEMORY;
  return buffer;
}

// A query failure other than "buffer too small" ends the list.
TAMR_ERROR hlp_QueryResult(TAMR_ERROR e) { return tts_kx_err_Cause(e) == KX_ERR_BUFFER_TOO_SMALL ? 0 : e; }

// Copies one text field and keeps the first error in *e. The field's own result is returned so
// that a list loop can stop at the first text that does not fit.
TAMR_ERROR hlp_Copy(const char *source, char *destination, size_t size, TAMR_ERROR *e) {
  TAMR_ERROR c = zmit_loc_strncpy(source, destination, size);
  if (c != 0 && *e == 0) *e = c;
  return c;
}

}  // namespace

// Works in two ways: with a null array or a count of 0 the query runs without records and only
// *pCount is delivered; otherwise up to *pCount entries are filled too. If the record buffer
// cannot be allocated, *pCount keeps its input value.
TAMR_ERROR kx_ttsGetLanguageList(KX_HSPEECH hSpeech, KX_LANGUAGE *pLanguages, TAMR_U16 *pCount) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_ClassLog(cls);
  zmit_hlp_Trace(log, "GetLanguageList : Begin");
  if (pCount == nullptr) return KX_API_ERR_NULL_ARG;
  TAMR_ERROR e = 0;
  TAMR_U16 count = *pCount;
  auto *records = hlp_Buffer<KxCompQueryLanguage>(cls, count, pLanguages, &e);
  if (e == 0) {
    // Without a record buffer the query must be told that there is room for 0 entries, even if the
    // caller passed a larger count with a null array.
    TAMR_U16 n = records != nullptr ? count : 0;
    e = hlp_QueryResult(cls->compQuery->pfGetLanguageList(cls->hCompQuery, KX_API_PRODUCT, records, &n));
    *pCount = n;
    // Bounded by both numbers because "buffer too small" counts as success here, so n may be
    // larger than the array. If the query sets n to 5 for an array of 2, two entries are copied
    // and *pCount is 5.
    for (TAMR_U16 i = 0; e == 0 && records != nullptr && i < n && i < count; ++i) {
      KX_LANGUAGE &out = pLanguages[i];
      if (hlp_Copy(records[i].szLanguage, out.szLanguage, sizeof out.szLanguage, &e) != 0) break;
      if (hlp_Copy(records[i].szLanguageCode, out.szLanguageCode, sizeof out.szLanguageCode, &e) != 0) break;
      if (hlp_Copy(records[i].szVersion, out.szVersion, sizeof out.szVersion, &e) != 0) break;
    }
  }
  tts_kx_heap_Free(cls->heap, records);
  zmit_hlp_Trace(log, "GetLanguageList : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Same count and fill scheme as kx_ttsGetLanguageList, narrowed to one language. The request has
// to be opened first, since its converted name and code form the key of the query.
TAMR_ERROR kx_ttsGetVoiceList(KX_HSPEECH hSpeech, const char *szLanguage, KX_VOICEINFO *pVoices,
                              TAMR_U16 *pCount) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_ClassLog(cls);
  zmit_hlp_Trace(log, "GetVoiceList : Begin");
  // Checked before the request is opened, so this early return has nothing to release.
  if (pCount == nullptr) return KX_API_ERR_NULL_ARG;
  LanguageRequest request;
  TAMR_ERROR e = hlp_OpenRequest(cls, szLanguage, &request);
  TAMR_U16 count = *pCount;
  KxCompQueryVoice *records = nullptr;
  if (e == 0) records = hlp_Buffer<KxCompQueryVoice>(cls, count, pVoices, &e);
  if (e == 0) {
    TAMR_U16 n = records != nullptr ? count : 0;
    e = hlp_QueryResult(
        cls->compQuery->pfGetVoiceList(cls->hCompQuery, KX_API_PRODUCT, &request.language, records, &n));
    *pCount = n;
    // A text that does not fit ends the copying with an error. Entries before it stay filled, and
    // *pCount already holds the query's number.
    for (TAMR_U16 i = 0; e == 0 && records != nullptr && i < n && i < count; ++i) {
      KX_VOICEINFO &out = pVoices[i];
      const KxCompQueryVoice &in = records[i];
      if (hlp_Copy(in.szVersion, out.szVersion, sizeof out.szVersion, &e) != 0) break;
      if (hlp_Copy(in.szLanguage, out.szLanguage, sizeof out.szLanguage, &e) != 0) break;
      if (hlp_Copy(in.szVoice, out.szVoiceName, sizeof out.szVoiceName, &e) != 0) break;
      if (hlp_Copy(in.szAge, out.szAge, sizeof out.szAge, &e) != 0) break;
      if (hlp_Copy(in.szGender, out.szGender, sizeof out.szGender, &e) != 0) break;
    }
  }
  tts_kx_heap_Free(cls->heap, records);
  // Reached on success and on failure alike, since a failed hlp_OpenRequest can leave a name or a
  // broker object behind.
  hlp_ReleaseRequest(cls, &request);
  zmit_hlp_Trace(log, "GetVoiceList : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Lists the speech databases of one voice. The voice name is mandatory and goes to the query
// unchanged, while the language may be null and is converted by hlp_OpenRequest.
TAMR_ERROR kx_ttsGetSpeechDBList(KX_HSPEECH hSpeech, const char *szLanguage, const char *szVoice,
                                 KX_SPEECHDBINFO *pSpeechDBs, TAMR_U16 *pCount) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_ClassLog(cls);
  zmit_hlp_Trace(log, "GetSpeechDBList : Begin");
  if (pCount == nullptr || szVoice == nullptr) return KX_API_ERR_NULL_ARG;
  LanguageRequest request;
  TAMR_ERROR e = hlp_OpenRequest(cls, szLanguage, &request);
  TAMR_U16 count = *pCount;
  KxCompQuerySpeechDB *records = nullptr;
  if (e == 0) records = hlp_Buffer<KxCompQuerySpeechDB>(cls, count, pSpeechDBs, &e);
  if (e == 0) {
    TAMR_U16 n = records != nullptr ? count : 0;
    e = hlp_QueryResult(cls->compQuery->pfGetSpeechDBList(cls->hCompQuery, KX_API_PRODUCT, &request.language,
                                                          szVoice, records, &n));
    *pCount = n;
    for (TAMR_U16 i = 0; e == 0 && records != nullptr && i < n && i < count; ++i) {
      KX_SPEECHDBINFO &out = pSpeechDBs[i];
      const KxCompQuerySpeechDB &in = records[i];
      // The public version is the version of the voice operating point, not that of the voice.
      if (hlp_Copy(in.szVopVersion, out.szVersion, sizeof out.szVersion, &e) != 0) break;
      if (hlp_Copy(in.szLanguage, out.szLanguage, sizeof out.szLanguage, &e) != 0) break;
      if (hlp_Copy(in.szVoice, out.szVoiceName, sizeof out.szVoiceName, &e) != 0) break;
      if (hlp_Copy(in.szVoiceOperatingPoint, out.szVoiceOperatingPoint, sizeof out.szVoiceOperatingPoint,
                   &e) != 0)
        break;
      out.u16Freq = in.u16FrequencyKHz;
    }
  }
  tts_kx_heap_Free(cls->heap, records);
  hlp_ReleaseRequest(cls, &request);
  zmit_hlp_Trace(log, "GetSpeechDBList : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Delivers either the complete text or an empty one. The output is emptied before the language is
// looked up, so a failed lookup also leaves a valid empty string.
TAMR_ERROR kx_ttsGetNtsInfo(KX_HSPEECH hSpeech, const char *szLanguage, char szNtsInfo[128]) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_ClassLog(cls);
  zmit_hlp_Trace(log, "GetNtsInfo : Begin");
  if (szNtsInfo == nullptr) return KX_API_ERR_NULL_ARG;
  szNtsInfo[0] = 0;
  LanguageRequest request;
  TAMR_ERROR e = hlp_OpenRequest(cls, szLanguage, &request);
  if (e == 0) {
    char text[2048];
    text[0] = 0;
    e = cls->compQuery->pfGetNTSInfo(cls->hCompQuery, KX_API_PRODUCT, &request.language, text, sizeof text);
    // The query may deliver up to 2047 bytes but the caller's array takes 127 plus the terminator.
    // A longer text is an error and is not cut off.
    if (e == 0) e = zmit_loc_strncpy(text, szNtsInfo, 128);
    if (e != 0) szNtsInfo[0] = 0;
    // Gives the query's "not found" this layer's own code before the final mapping to a public
    // one. Errors from hlp_OpenRequest do not pass through here.
    if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) e = KX_ZMIT_ERR_NOT_FOUND;
  }
  hlp_ReleaseRequest(cls, &request);
  zmit_hlp_Trace(log, "GetNtsInfo : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Fills the public record in steps but delivers it whole or cleared: it is reset at the start, and
// again if the query or one of the three copies fails.
TAMR_ERROR kx_ttsGetClmInfo(KX_HSPEECH hSpeech, const char *szLanguage, KX_CLMINFO *pClmInfo) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_ClassLog(cls);
  zmit_hlp_Trace(log, "GetClmInfo: Begin");
  if (pClmInfo == nullptr) return KX_API_ERR_NULL_ARG;
  *pClmInfo = KX_CLMINFO{};
  LanguageRequest request;
  TAMR_ERROR e = hlp_OpenRequest(cls, szLanguage, &request);
  KxCompQueryClm *info = nullptr;
  // Allocated only once the request is open; after an earlier failure `info` stays null and the
  // query is skipped.
  if (e == 0 && (info = tts_kx_heap_New<KxCompQueryClm>(cls->heap)) == nullptr) e = KX_ZMIT_ERR_NO_MEMORY;
  if (e == 0) {
    e = cls->compQuery->pfGetCLMInfo(cls->hCompQuery, KX_API_PRODUCT, &request.language, info);
    if (e == 0)
      e = zmit_loc_strncpy(info->szFileVersion, pClmInfo->szFileVersion, sizeof pClmInfo->szFileVersion);
    if (e == 0)
      e = zmit_loc_strncpy(info->szSourceVersion, pClmInfo->szSourceVersion,
                           sizeof pClmInfo->szSourceVersion);
    if (e == 0)
      e = zmit_loc_strncpy(info->szLanguageEntry, pClmInfo->szLanguageEntry,
                           sizeof pClmInfo->szLanguageEntry);
    if (e != 0) *pClmInfo = KX_CLMINFO{};
    if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) e = KX_ZMIT_ERR_NOT_FOUND;
  }
  tts_kx_heap_Free(cls->heap, info);
  hlp_ReleaseRequest(cls, &request);
  zmit_hlp_Trace(log, "GetClmInfo : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Takes no handle and reads no engine state, so no engine class has to be open.
TAMR_ERROR kx_ttsGetProductVersion(KX_PRODUCT_VERSION *pVersion) {
  if (pVersion == nullptr) return KX_API_ERR_NULL_ARG;
  *pVersion = KX_PRODUCT_VERSION{2, 1, 0};
  return 0;
}

TAMR_ERROR kx_ttsGetAdditionalProductInfo(KX_ADDITIONAL_PRODUCTINFO *pInfo) {
  if (pInfo == nullptr) return KX_API_ERR_NULL_ARG;
  pInfo->buildYear = 2016;
  pInfo->buildMonth = 2;
  pInfo->buildDay = 29;
  pInfo->szExtra[0] = 0;
  return 0;
}

// Hands a resource to the instance's engine while the instance is in the configuring state.
// *phResource is cleared before the size check and again after a failed load, so the caller does
// not keep a stale handle.
TAMR_ERROR kx_ttsResourceLoad(KX_HINSTANCE hInstance, const char *szContentType, size_t size,
                              const void *pData, KX_HRESOURCE *phResource) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsResourceLoad : Begin");
  if (szContentType == nullptr || pData == nullptr || phResource == nullptr) return KX_API_ERR_NULL_ARG;
  *phResource = KX_HRESOURCE{};
  // The engine takes the size as a TAMR_U32. Without the upper limit the cast below would drop the
  // high bits: a size of 0x100000010 would arrive as 16.
  if (size == 0 || size > 0xffffffffu) return KX_API_ERR_INVALID_ARG;
  TAMR_U32 previous = 0;
  // The helper holds the instance lock only during its own call; during the load it is the state
  // that marks the instance as busy. `previous` is handed to zmit_hlp_Unlock afterwards.
  TAMR_ERROR e = zmit_hlp_LockFromIdle(inst, "kx_ttsResourceLoad", KX_API_STATE_CONFIGURING, &previous);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  e = inst->cls->ttseg->ResourceLoad(inst->hEngine, szContentType, nullptr, pData, (TAMR_U32)size, KX_HSAFE{},
                                     phResource);
  if (e != 0) *phResource = KX_HRESOURCE{};
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  // An error of the load takes precedence; the unlock result counts only if the load succeeded.
  if (e == 0) e = u;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsResourceLoad : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Counterpart of kx_ttsResourceLoad with the same state change around the engine call. Unlocking
// happens even if the unload fails, otherwise the instance would remain in the configuring state.
TAMR_ERROR kx_ttsResourceUnload(KX_HINSTANCE hInstance, KX_HRESOURCE hResource) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsResourceUnload : Begin");
  TAMR_U32 previous = 0;
  TAMR_ERROR e = zmit_hlp_LockFromIdle(inst, "kx_ttsResourceUnload", KX_API_STATE_CONFIGURING, &previous);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  e = inst->cls->ttseg->ResourceUnload(inst->hEngine, hResource);
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  if (e == 0) e = u;
  zmit_hlp_Trace(hlp_Log(inst), "kx_ttsResourceUnload : End");
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Joins directory and file name and stores the result as a parameter of the instance. Both parts
// are optional; with neither, the parameter is set to the empty text.
TAMR_ERROR kx_ttsSetTsoLog(KX_HINSTANCE hInstance, const char *szFileName, const char *szDirectory) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  RsrcRecord *r = nullptr;
  // Fetched before the state is changed, so a failure here can return without unlocking.
  TAMR_ERROR e = tts_kx_InitRsrcFunction(inst->hRsrc, &r);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  TAMR_U32 previous = 0;
  if ((e = zmit_hlp_LockFromIdle(inst, "kx_ttsSetTsoLog", KX_API_STATE_CONFIGURING, &previous)) != 0)
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  char path[kTsoPathSize];
  path[0] = 0;
  if (szDirectory != nullptr && szDirectory[0] != 0 && tts_kx_cstdlib_strlen(szDirectory) < sizeof path)
    tts_kx_auxil_strlcpy(path, szDirectory, sizeof path);
  size_t used = tts_kx_cstdlib_strlen(path);
  // Adds the separator only where one is missing and still fits. "/tmp" gives used = 4, becomes
  // "/tmp/" with used = 5, and the file name "a.tso" then yields "/tmp/a.tso".
  if (used > 0 && path[used - 1] != '/' && used + 1 < sizeof path) {
    path[used++] = '/';
    path[used] = 0;
  }
  // The strict comparison leaves one byte for the terminator: with used = 5, a name of up to 506
  // bytes is appended.
  if (szFileName != nullptr && szFileName[0] != 0 && used + tts_kx_cstdlib_strlen(szFileName) < sizeof path)
    tts_kx_auxil_strlcat(path, szFileName, sizeof path);
  e = tts_kx_paramc_ParamSetStr(r->pParamc, "logtso.filename", path);
  TAMR_ERROR u = zmit_hlp_Unlock(inst, previous);
  if (e == 0) e = u;
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Translates the public record into "logfile" parameters of the class. Only the result of setting
// the file name is returned to the caller.
TAMR_ERROR kx_ttsSetFileLog(KX_HSPEECH hSpeech, const KX_FILELOG *pFileLog) {
  KxApiClass *cls = zmit_hlp_Class(hSpeech);
  if (cls == nullptr || pFileLog == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxParamc *p = cls->rsrc->pParamc;
  tts_kx_paramc_ParamSetInt(p, "logfile.max_size", pFileLog->maxSize);
  // A null or empty file name is replaced by ".", so the parameter is never set to an empty text.
  const char *name =
      pFileLog->szFileName != nullptr && pFileLog->szFileName[0] != 0 ? pFileLog->szFileName : ".";
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(p, "logfile.filename.1", name);
  // Level 0 doubles as the off switch; any other level enables the file log and is stored as the
  // filter.
  tts_kx_paramc_ParamSetInt(p, "logfile.enabled", pFileLog->filterLevel != 0 ? 1 : 0);
  tts_kx_paramc_ParamSetInt(p, "logfile.filter.level", pFileLog->filterLevel);
  char modules[kModuleListSize];
  modules[0] = 0;
  // The module filter is replaced only if the names could be mapped; otherwise the parameter keeps
  // its earlier value.
  if (tts_kx_WZ_MapModuleNamesToIds(pFileLog->szModules, modules, sizeof modules) == 0)
    tts_kx_paramc_ParamSetStr(p, "logfile.filter.modules", modules);
  return tts_kx_zmit_MapTtsegErrToAPI(e);
}

// Maps the phoneme to a symbol through the shared phoneme map, then derives the mouth position
// from both. The instance state is neither checked nor changed.
TAMR_ERROR kx_ttsGetLipSyncInfo(KX_HINSTANCE hInstance, TAMR_U16 phoneme, KX_LIPSYNC *pLipSync) {
  KxApiInstance *inst = zmit_hlp_Instance(hInstance);
  if (inst == nullptr) return KX_API_ERR_INVALID_HANDLE;
  KxLog *log = hlp_Log(inst);
  zmit_hlp_Trace(log, "GetLipSyncInfo : Begin");
  if (pLipSync == nullptr) return KX_API_ERR_NULL_ARG;
  *pLipSync = KX_LIPSYNC{};
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(inst->hRsrc, &r);
  if (e != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
  // The shared object is fetched by the first query and kept in the instance for later ones; it is
  // not released here. The flag is set last, so a failed fetch is tried again on the next call.
  if (!inst->phonmapHeld) {
    KxObjcEntry *entry = nullptr;
    if ((e = tts_kx_objc_GetObject(r->pObjc, "PHONMAP", &entry)) != 0) return tts_kx_zmit_MapTtsegErrToAPI(e);
    inst->phonmap = static_cast<const KxApiPhonmap *>(entry->object.pInterface);
    inst->hPhonmap = entry->object.hObject;
    inst->phonmapHeld = true;
  }
  const KxApiPhonmap *map = inst->phonmap;
  if (map == nullptr || map->pfWzTtsToWzPSym == nullptr || map->pfGetLanguagesInVoiceMaps == nullptr)
    return KX_API_ERR_FAILED;
  // Only the low byte becomes the lookup text, so 0x0141 is looked up as "A". The lip-sync call
  // below still receives the full 16-bit value.
  const char tts[2] = {(char)(phoneme & 0xff), 0};
  const char *symbol = nullptr;
  // The returned symbol belongs to the map and must not be freed or modified here.
  if ((e = map->pfWzTtsToWzPSym(inst->hPhonmap, 0, tts, &symbol, nullptr)) != 0) {
    zmit_hlp_Public(log, KX_API_MSG_PHONEME, "%s%x", "wzError", e);
    return tts_kx_zmit_PublicCode(KX_ERR_MAP_WINDOW);
  }
  TAMR_U16 languages = 0, size = 0;
  if ((e = map->pfGetLanguagesInVoiceMaps(inst->hPhonmap, &languages, &size, nullptr)) != 0)
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  char names[kVoiceMapLanguagesSize];
  // The size reported by the first call is overwritten, so the second call is offered the whole
  // buffer. What matters afterwards is the number of languages, not the names.
  size = sizeof names;
  if ((e = map->pfGetLanguagesInVoiceMaps(inst->hPhonmap, &languages, &size, names)) != 0)
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  const char *voiceml = nullptr;
  // A missing "voiceml" parameter counts as not multilingual, as does any value other than exactly
  // "yes".
  const bool multilingual = tts_kx_paramc_ParamGetStr(r->pParamc, "voiceml", &voiceml) == 0 &&
                            voiceml != nullptr && tts_kx_cstdlib_strcmp(voiceml, "yes") == 0;
  // Drops the first character of the symbol, so "xa" becomes "a", when a multilingual voice has
  // just one language in its voice maps. Only the local pointer moves; the map's text stays
  // intact. The test for an empty symbol keeps the pointer from stepping past the terminator. Both
  // the mouth lookup and the returned szPhoneme use the shortened form.
  if (symbol != nullptr && multilingual && languages == 1 && phoneme != 35 && symbol[0] != 0) ++symbol;
  if ((e = tts_kx_lipsync_GetSyncInfo(inst->lipSync, phoneme, symbol, pLipSync->mouth)) != 0) {
    zmit_hlp_Public(log, KX_API_MSG_MOUTH, "%s%x", "wzError", e);
    return tts_kx_zmit_MapTtsegErrToAPI(e);
  }
  if (symbol == nullptr) return KX_API_ERR_NULL_ARG;
  // A symbol that does not fit leaves szPhoneme empty and returns an error, although the mouth
  // values are already filled in.
  if (zmit_loc_strncpy(symbol, pLipSync->szPhoneme, sizeof pLipSync->szPhoneme) != 0)
    return tts_kx_zmit_PublicCode(KX_ERR_BUFFER_TOO_SMALL);
  zmit_hlp_Trace(log, "GetLipSyncInfo : End");
  return 0;
}
