// The domain manager object: the shared services it holds, the domain map
// and the stack of enabled domains, and the loading, unloading, enabling
// and disabling of prompt databases as resources.
#include "frontend/prompts/domain_mngr.h"

#include "backend/waveform/audioinsertion/audiofetch.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/prompts/activeprompt.h"
#include "frontend/prompts/domain.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"

namespace {

// Names under which the shared services are acquired from the object registry in
// domain_mngr_ObjOpen and released again in hlp_ReleaseObjects. Both sides must use the same name,
// so keep them as one constant.
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kLingDbObject = "LINGDB";
constexpr const char *kInetObject = "INET";
constexpr const char *kFetcherObject = "AUDIOFETCHER";
// Parts looked for inside a content type with strstr, so they match wherever the parameter stands
// in the string. Their leading semicolon keeps them from matching in the middle of another word.
constexpr char kBrokerLoader[] = ";loader=broker";
constexpr char kAutomatic[] = "automatic";
constexpr char kModeAutomatic[] = ";mode=automatic";
constexpr char kTnTypesParam[] = "domainmngrtntypes";
constexpr TAMR_U32 kTraceLoad = 201;
constexpr TAMR_U32 kTraceUnload = 202;
constexpr TAMR_U32 kLevelEntry = 4;

enum : TAMR_U32 {
  kMsgNoDomain = 47004,
  kMsgNoInsert = 47005,
  kMsgUnknownDomain = 47008,
  kMsgNoAdd = 47009,
  kMsgNoAutomatic = 47010,
  kMsgNoInet = 47019,
};

// The list ends with a null entry, which is how a caller of domain_mngr_ResourceTypes finds its
// end.
constexpr const char *const kResourceTypes[] = {KX_DOMAIN_MNGR_CONTENT_TYPE, nullptr};

KxLog *hlp_Log(const domain_mngr *m) { return m->pRsrc->pLog; }
KxHeap *hlp_Heap(const domain_mngr *m) { return m->pRsrc->pHeap; }

void hlp_Trace(const domain_mngr *m, TAMR_U32 level, const char *format, const char *arg = nullptr) {
  tts_kx_log_OutText(hlp_Log(m), &tts_kx_DomainMngrModule, level, 0, format, arg);
}

// Logs a failure that concerns one domain. A null name is turned into an empty string first,
// because the format prints it with %s.
void hlp_DomainMessage(const domain_mngr *m, TAMR_U32 id, const char *name, TAMR_ERROR e) {
  tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, id, "%s%s%s%x", "domain", name ? name : "", "lhError",
                       (unsigned)e);
}

// The map stores a heap copy of the record; the copy takes the databases.
TAMR_ERROR hlp_CopyDomain(const void *value, KxHeap *heap, void **stored) {
  // The value comes in as const, yet it is changed below: this is a move, not a copy. After a
  // successful insert the caller's record no longer holds the databases.
  domain *source = (domain *)value;
  domain *copy = tts_kx_heap_New<domain>(heap);
  if (copy == nullptr) return KX_DOMAIN_ERR_NO_MEMORY;
  *copy = *source;
  // Without this both records would point to the same database vector, and closing the one would
  // pull it away from the other.
  source->pDatabases = nullptr;
  *stored = copy;
  return 0;
}

// Counterpart of hlp_CopyDomain: closes what the record holds first, then gives back the heap
// block of the record itself.
void hlp_FreeDomain(void *stored, KxHeap *heap) {
  tts_kx_domain_ObjClose((domain *)stored);
  tts_kx_heap_Free(heap, stored);
}

int hlp_CopyPointer(const void *, KxHeap *, void *) { return 1; }
// The stack borrows its domain pointers and the map owns the records, so dropping a stack entry
// must not free anything. One domain may also be on the stack several times.
void hlp_KeepPointer(void *, KxHeap *) {}
constexpr VectorElemDesc kStackDesc = {sizeof(domain *), hlp_CopyPointer, hlp_KeepPointer};

void hlp_TraceEnd(const domain_mngr *m, TAMR_U32 id, TAMR_ERROR e) {
  tts_kx_log_OutTraceTuningData(hlp_Log(m), id, "%s%s %s%u", "END", "", "RETC", (unsigned)e);
}

// Releases just those services whose pointer is set, since a null pointer means that the
// acquisition failed or was never reached. The pointers are cleared afterwards so that a second
// call releases nothing twice.
void hlp_ReleaseObjects(domain_mngr *m) {
  KxObjc *objc = m->pRsrc->pObjc;
  if (m->pSynthStream != nullptr) tts_kx_objc_ReleaseObject(objc, kStreamObject);
  if (m->pLingDb != nullptr) tts_kx_objc_ReleaseObject(objc, kLingDbObject);
  if (m->pInet != nullptr) tts_kx_objc_ReleaseObject(objc, kInetObject);
  if (m->pAudioFetcher != nullptr) tts_kx_objc_ReleaseObject(objc, kFetcherObject);
  m->pSynthStream = nullptr;
  m->pLingDb = nullptr;
  m->pInet = nullptr;
  m->pAudioFetcher = nullptr;
}

// Tears down a complete or a half-built manager: the members are tested for null, which lets
// domain_mngr_ObjOpen call it from its failure branches. Closing the map also frees the domain
// records through hlp_FreeDomain.
void hlp_Free(domain_mngr *m) {
  // The heap is reached through m->pRsrc, so m itself has to be the last block to go.
  KxHeap *heap = hlp_Heap(m);
  hlp_ReleaseObjects(m);
  if (m->pStack != nullptr) tts_kx_vector_ObjClose(m->pStack);
  if (m->pDomains != nullptr) tts_kx_zmitmap_ObjClose(m->pDomains);
  if (m->pStrings != nullptr) tts_kx_vector_ObjClose(m->pStrings);
  tts_kx_heap_Free(heap, m);
}

// Calls `visit` for every domain record in map order until it returns
// non-zero; that value, or 0, or the map's failure.
template <class F>
TAMR_ERROR hlp_ForEachDomain(domain_mngr *m, F visit) {
  zmitmap_iterator *it = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_IteratorOpen(m->pDomains, nullptr, 0, &it);
  if (e != 0) return e;
  TAMR_ERROR result = 0;
  void *key = nullptr, *value = nullptr;
  // A non-zero result from the iterator ends the walk and is taken as the end of the map, not
  // passed on. The result test comes first, so no further record is fetched after `visit` has
  // asked to stop.
  while (result == 0 && tts_kx_zmitmap_IteratorNext(it, &key, &value) == 0) {
    result = visit((const char *)key, (domain *)value);
  }
  tts_kx_zmitmap_IteratorClose(it);
  return result;
}

// The vector hands out the address of its element, and the element is itself a pointer, hence the
// double indirection. An index without an element gives null.
activeprompt_db *hlp_Db(const domain *d, TAMR_U32 i) {
  activeprompt_db **slot = nullptr;
  tts_kx_vector_GetElemAt(d->pDatabases, i, (void **)&slot);
  return slot != nullptr ? *slot : nullptr;
}

// Finds the database behind a handle: its domain and index.
TAMR_ERROR hlp_FindDb(domain_mngr *m, KX_HSAFE h, domain **where, TAMR_U32 *index, const char **domainName) {
  // The handle check comes before the pointer is used as a database. Even then it is just compared
  // with the loaded ones, never dereferenced here, so a handle to a database that was unloaded is
  // not found.
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_APDB_HANDLE_CHECK, 1) != 0)
    return KX_DOMAIN_ERR_DB_NOT_FOUND;
  activeprompt_db *wanted = (activeprompt_db *)h.pHandleData;
  const TAMR_ERROR e = hlp_ForEachDomain(m, [&](const char *name, domain *d) -> TAMR_ERROR {
    const TAMR_U32 n = d->pDatabases ? tts_kx_vector_GetSize(d->pDatabases) : 0;
    for (TAMR_U32 i = 0; i < n; ++i) {
      if (hlp_Db(d, i) == wanted) {
        *where = d;
        *index = i;
        if (domainName) *domainName = name;
        // 1 serves as the "found" signal that stops hlp_ForEachDomain. It is turned into 0 below,
        // and any other outcome, a map failure included, becomes KX_DOMAIN_ERR_DB_NOT_FOUND.
        return 1;
      }
    }
    return 0;
  });
  return e == 1 ? 0 : KX_DOMAIN_ERR_DB_NOT_FOUND;
}

// Rebuilds the list from nothing out of the databases of all domains, whether or not a domain is
// on the stack, and publishes it as one parameter. If collecting fails, the parameter is not
// written and keeps its former value.
TAMR_ERROR hlp_RefreshTnTypes(domain_mngr *m) {
  zmitstring *types = nullptr;
  TAMR_ERROR e = tts_kx_zmitstring_ObjOpen(hlp_Heap(m), &types);
  if (e != 0) return e;
  e = hlp_ForEachDomain(m, [&](const char *, domain *d) -> TAMR_ERROR {
    const TAMR_U32 n = d->pDatabases ? tts_kx_vector_GetSize(d->pDatabases) : 0;
    for (TAMR_U32 i = 0; i < n; ++i) {
      if (TAMR_ERROR rc = tts_kx_activeprompt_db_GetTNTypes(hlp_Db(d, i), types)) return rc;
    }
    return 0;
  });
  if (e == 0) e = tts_kx_paramc_ParamSetStr(m->pRsrc->pParamc, kTnTypesParam, tts_kx_zmitstring_CStr(types));
  tts_kx_zmitstring_ObjClose(types);
  return e;
}

// The record keeps the fetcher as an untyped pointer, so the cast is made in this one place. The
// result is null when the service was not available at open, and callers have to test for it.
const ITFAudioUri *hlp_Fetcher(const domain_mngr *m) { return (const ITFAudioUri *)m->pAudioFetcher; }

// True for a database with a non-empty URI prefix whose content type contains the manager's own
// type. Such a database has to be announced to the audio fetcher at load and taken back at unload.
bool hlp_IsSpeechBase(const activeprompt_db *db, const char *contentType) {
  return db->pUriPrefix != nullptr && db->pUriPrefix[0] != 0 &&
         tts_kx_cstdlib_strstr(contentType, KX_DOMAIN_MNGR_CONTENT_TYPE) != nullptr;
}

// Tells whether a SET_DOMAIN argument ends a domain instead of naming one. It follows that a
// domain called "normal", or one with an empty name, cannot be enabled by a marker.
bool hlp_IsDisableArgument(const char *a) {
  return a == nullptr || a[0] == 0 || tts_kx_cstdlib_strcmp(a, "normal") == 0;
}

// The entries are matched to IDomain_Mngr by position, so a new slot must go to the same place in
// both. The prompt lookup and consultation entries are defined in domain_mngr_consult.cpp.
constexpr IDomain_Mngr kTable = {
    {nullptr, nullptr, nullptr, nullptr},
    domain_mngr_ObjOpen,
    domain_mngr_ObjClose,
    domain_mngr_ObjReopen,
    domain_mngr_ProcessStart,
    domain_mngr_ProcessEnd,
    domain_mngr_EnableDomain,
    domain_mngr_DisableDomain,
    domain_mngr_DisableAllDomains,
    domain_mngr_ActivePromptExists,
    domain_mngr_ConsultActivePromptDbs,
    domain_mngr_ConsultOriOrth,
    domain_mngr_InsertPromptOrth,
    domain_mngr_ExternalDBRegister,
    domain_mngr_ActivePromptFind,
    domain_mngr_ResourceTypes,
    domain_mngr_ResourceLoad,
    domain_mngr_ResourceUnload,
    domain_mngr_ResourceEnable,
    domain_mngr_ResourceDisable,
};

}  // namespace

// Leaves the version handling to the shared helper and supplies the manager's own error codes, so
// callers see codes from the domain range.
TAMR_ERROR tts_kx_domain_mngr_GetInterface(TAMR_U32 version, const void **table) {
  const IDomain_Mngr **t = (const IDomain_Mngr **)table;
  return tts_kx_pipemod_Answer<IDomain_Mngr>(version, t, &kTable, KX_DOMAIN_ERR_INVALID_ARG,
                                             KX_DOMAIN_ERR_NOT_SUPPORTED);
}

// Entry check of the object functions: turns a handle into the record, or returns null with the
// reason in *e. The resource record is resolved anew on each call and stored in pRsrc, so the log
// and heap helpers may be used only after this has succeeded.
domain_mngr *domain_mngr_loc_Object(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_DOMAIN_MNGR_CHECK, 1) != 0) {
    *e = KX_DOMAIN_ERR_INVALID_HANDLE;
    return nullptr;
  }
  domain_mngr *m = (domain_mngr *)h.pHandleData;
  RsrcRecord *r = nullptr;
  *e = tts_kx_InitRsrcFunction(m->hRsrc, &r);
  if (*e != 0) return nullptr;
  m->pRsrc = r;
  return m;
}

// Builds the manager in steps, and *phObj stays a null handle until the last one has succeeded.
// SYNTHSTREAM and LINGDB are required, whereas INET and AUDIOFETCHER may be absent. The class
// handle is not used.
TAMR_ERROR domain_mngr_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  // These three are used later without a further test: the heap for allocations, the registry for
  // the shared services, and the parameter store by hlp_RefreshTnTypes.
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, &tts_kx_DomainMngrModule, kLevelEntry, 0, "Entering domain_mngr_ObjOpen");
  domain_mngr *m = tts_kx_heap_New<domain_mngr>(r->pHeap);
  if (m == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  m->hRsrc = hRsrc;
  // Must be set before any call of hlp_Free, which finds the heap and the registry through it.
  m->pRsrc = r;
  // Keys are handled as strings, and values go through hlp_CopyDomain and hlp_FreeDomain, which
  // makes the map the owner of the domain records.
  const IElem elem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                      tts_kx_zmitmap_ElemCompareKeysString, hlp_CopyDomain, hlp_FreeDomain};
  // The vector calls report success with a non-zero value, while the map calls report it with 0.
  // The two tests are therefore written the opposite way round.
  if (!tts_kx_vector_ObjOpen(r->pHeap, 4, &m->pStack, kStackDesc)) m->pStack = nullptr;
  if (m->pStack == nullptr || tts_kx_zmitmap_ObjOpen(r->pHeap, 0, &m->pDomains, elem) != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
    hlp_Free(m);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  const void *table = nullptr;
  KX_HSAFE h{};
  // The handles of these two services are not kept, only their tables. If LINGDB fails,
  // pSynthStream is already set and hlp_Free releases exactly that one.
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_DOMAIN_ERR_INVALID_ARG, &table, &h);
  if (e == 0) {
    m->pSynthStream = (const ISynthStream *)table;
    e = tts_kx_objc_GetInterface(r->pObjc, kLingDbObject, KX_DOMAIN_ERR_INVALID_ARG, &table, &h);
    if (e == 0) m->pLingDb = (const iLingDB *)table;
  }
  if (e != 0) {
    hlp_Free(m);
    return e;
  }
  // A failure here is no error: pInet stays null, and domain_mngr_ResourceLoad then refuses just
  // those loads that would need a fetch.
  if (tts_kx_objc_GetInterface(r->pObjc, kInetObject, KX_DOMAIN_ERR_INVALID_ARG, &table, &m->hInet) == 0)
    m->pInet = (const IInetspi *)table;
  if (tts_kx_objc_GetInterface(r->pObjc, kFetcherObject, KX_DOMAIN_ERR_INVALID_ARG, &table, &m->hAudioFetcher) == 0)
    m->pAudioFetcher = table;
  *phObj = KX_HSAFE{m, KX_DOMAIN_MNGR_CHECK};
  tts_kx_log_OutText(r->pLog, &tts_kx_DomainMngrModule, kLevelEntry, 0, "Exiting domain_mngr_ObjOpen");
  return 0;
}

// Ends the manager with all its domains and databases. Handles given out by
// domain_mngr_ResourceLoad are of no use afterwards.
TAMR_ERROR domain_mngr_ObjClose(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  hlp_Free(m);
  return 0;
}

// Prepares the manager for new input without unloading anything: databases, domains and the stack
// stay. Each database goes back to the unchecked compatibility state.
TAMR_ERROR domain_mngr_ObjReopen(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  hlp_ForEachDomain(m, [&](const char *, domain *d) -> TAMR_ERROR {
    const TAMR_U32 n = d->pDatabases ? tts_kx_vector_GetSize(d->pDatabases) : 0;
    for (TAMR_U32 i = 0; i < n; ++i) hlp_Db(d, i)->u32Compatibility = KX_APDB_UNCHECKED;
    return 0;
  });
  // With the flag cleared, domain_mngr_ConsultActivePromptDbs applies SET_DOMAIN markers itself
  // again, until domain_mngr_ConsultOriOrth has run.
  m->u32OriOrthConsulted = 0;
  return 0;
}

// Publishes the type list again, which also makes up for a refresh that failed silently after a
// load or an unload.
TAMR_ERROR domain_mngr_ProcessStart(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  return hlp_RefreshTnTypes(m);
}

// Drops the strings kept for the last consultation but keeps the vector for the next process.
TAMR_ERROR domain_mngr_ProcessEnd(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  if (m->pStrings != nullptr) tts_kx_vector_Clear(m->pStrings);
  return 0;
}

// Pushes the domain on top of the stack, so it is consulted before those below it. The domain must
// already exist, which means that a database was loaded for it. Enabling it twice makes two
// entries, and each needs its own pop.
TAMR_ERROR domain_mngr_EnableDomain(KX_HSAFE hObj, const char *name) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  void *found = nullptr;
  e = tts_kx_zmitmap_Find(m->pDomains, name, &found);
  if (e != 0) {
    hlp_DomainMessage(m, kMsgUnknownDomain, name, e);
    return e;
  }
  domain *d = (domain *)found;
  // The vector takes the address of the element, here of the local pointer. u32AutomaticCount is
  // left alone, so the entry counts as marker-enabled unless domain_mngr_ResourceLoad moves it
  // down.
  if (!tts_kx_vector_Add(m->pStack, &d)) {
    tts_kx_log_OutPublic(hlp_Log(m), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, nullptr);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  hlp_Trace(m, 5, "    Enable domain [%s]", name);
  return 0;
}

// Takes one automatic entry of the domain off the stack; marker-enabled entries are not looked at.
// A domain that is known but has no automatic entry gives 0, an unknown name gives the map's
// error. Example: with [A, B | A] and a count of 2, disabling A leaves [B | A] and a count of 1.
TAMR_ERROR domain_mngr_DisableDomain(KX_HSAFE hObj, const char *name) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  void *found = nullptr;
  if ((e = tts_kx_zmitmap_Find(m->pDomains, name, &found)) != 0) return e;
  for (TAMR_U32 i = 0; i < m->u32AutomaticCount; ++i) {
    domain **slot = nullptr;
    tts_kx_vector_GetElemAt(m->pStack, i, (void **)&slot);
    if (slot != nullptr && *slot == found) {
      tts_kx_vector_Remove(m->pStack, i);
      // The count marks the border between the automatic and the marker-enabled entries, so it has
      // to change together with the removal.
      --m->u32AutomaticCount;
      hlp_Trace(m, 5, "    Disable domain [%s]", name);
      break;
    }
  }
  return 0;
}

// Pops down to the automatic entries and leaves those in place. Example: with five entries and
// u32AutomaticCount 2, three are popped.
TAMR_ERROR domain_mngr_DisableAllDomains(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  while (tts_kx_vector_GetSize(m->pStack) > m->u32AutomaticCount) tts_kx_vector_StackPop(m->pStack);
  hlp_Trace(m, 5, "    Disable all domains");
  return 0;
}

// Undoes the latest marker-enabled domain. Comparing with u32AutomaticCount keeps a surplus
// "normal" marker from popping a domain that was enabled by a load.
TAMR_ERROR domain_mngr_loc_DisableLast(domain_mngr *m) {
  if (tts_kx_vector_GetSize(m->pStack) > m->u32AutomaticCount) {
    tts_kx_vector_StackPop(m->pStack);
    hlp_Trace(m, 5, "    Disable last enabled domain");
    return 0;
  }
  hlp_Trace(m, 5, "    No domains were activated, so could not disable the last domain");
  return KX_DOMAIN_ERR_NOTHING_TO_DISABLE;
}

// Results are dropped on purpose of the void signature: an unknown domain is logged by
// domain_mngr_EnableDomain, and the consultation goes on with the stack as it was. Example: "news"
// pushes that domain, and a later "normal" pops it.
void domain_mngr_loc_ApplySetDomain(domain_mngr *m, const char *argument) {
  if (hlp_IsDisableArgument(argument)) {
    domain_mngr_loc_DisableLast(m);
  } else {
    domain_mngr_EnableDomain(KX_HSAFE{m, KX_DOMAIN_MNGR_CHECK}, argument);
  }
}

// A valid handle gets KX_DOMAIN_ERR_NOT_SUPPORTED, an invalid one the handle's own error.
TAMR_ERROR domain_mngr_ExternalDBRegister(KX_HSAFE hObj) {
  TAMR_ERROR e = 0;
  if (domain_mngr_loc_Object(hObj, &e) == nullptr) return e;
  return KX_DOMAIN_ERR_NOT_SUPPORTED;
}

TAMR_ERROR domain_mngr_ResourceTypes(KX_HSAFE hObj, const char *const **contentTypes) {
  TAMR_ERROR e = 0;
  // Cleared before the handle check, so a failing call leaves null and not an old pointer. The
  // list returned on success is static and must not be freed.
  if (contentTypes != nullptr) *contentTypes = nullptr;
  if (domain_mngr_loc_Object(hObj, &e) == nullptr) return e;
  if (contentTypes == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  *contentTypes = kResourceTypes;
  return 0;
}

// Loads a database in stages: get the bytes, open the database, announce it to the fetcher, find
// or create its domain, add it there, and enable the domain if the mode is automatic. Until the
// database belongs to a domain, failures run into one common clean-up branch.
TAMR_ERROR domain_mngr_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                                    size_t size, KX_HSAFE fetchProperties, KX_HSAFE *phResource) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  // Either a name or non-empty data is required, and a size without data is refused. Lengths are
  // passed on as 32 bits, so a size of 0x100000000 would otherwise be cut to 0.
  if (contentType == nullptr || phResource == nullptr || (name == nullptr && (data == nullptr || size == 0)) ||
      (size != 0 && data == nullptr) || size > 0xFFFFFFFFu)
    return KX_DOMAIN_ERR_INVALID_ARG;
  *phResource = tts_kx_safeh_GetNullHandle();
  KxLog *log = hlp_Log(m);
  KX_HSAFE fetch{};
  const void *bytes = nullptr;
  TAMR_U32 length = 0;
  // Data from the caller wins over a fetch. With the broker loader nothing is fetched either: the
  // database is opened by its name with null bytes and length 0.
  if (data != nullptr && size != 0) {
    bytes = data;
    length = (TAMR_U32)size;
  } else if (tts_kx_cstdlib_strstr(contentType, kBrokerLoader) == nullptr) {
    if (m->pInet == nullptr || m->pInet->InetFetch == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_DomainMngrModule, kMsgNoInet, nullptr);
      return KX_DOMAIN_ERR_NOT_SUPPORTED;
    }
    // The bytes come with the fetch handle, which this function has to give back until the
    // database has taken it over.
    e = m->pInet->InetFetch(m->hInet, name, fetchProperties, 0, &fetch, nullptr, nullptr, &bytes, &length);
    if (e != 0) return e;
  }
  tts_kx_log_OutTraceTuningData(log, kTraceLoad, "%s%s %s%s %s%s", "BEG", "", "NAME", name ? name : "",
                                "CONTENTTYPE", contentType);
  activeprompt_db *db = nullptr;
  const char *domainName = "";
  e = tts_kx_activeprompt_db_ObjOpen(m, contentType, name, bytes, length, fetch, &db);
  // Remembers that LoadAPDB succeeded, so that the failure branches call ReleaseAPDB just in that
  // case.
  bool fetcherHas = false;
  if (e == 0) {
    fetch = KX_HSAFE{};  // the database owns it now
    // Databases without a domain are grouped under the empty name. The pointer leads into the
    // database, so it must not be read once the database is closed.
    domainName = db->pDomain != nullptr ? db->pDomain : "";
    if (hlp_IsSpeechBase(db, contentType)) {
      // Without a fetcher the prompts' audio cannot be had from the speech
      // base: the database is refused rather than loaded half-usable.
      const ITFAudioUri *fetcher = hlp_Fetcher(m);
      e = fetcher != nullptr && fetcher->LoadAPDB != nullptr ? fetcher->LoadAPDB(m->hAudioFetcher, db->pUriPrefix)
                                                            : KX_DOMAIN_ERR_NOT_SUPPORTED;
      fetcherHas = e == 0;
    }
  }
  void *found = nullptr;
  // The first database of a domain creates the domain's record; later ones find it in the map.
  if (e == 0 && tts_kx_zmitmap_Find(m->pDomains, domainName, &found) != 0) {
    domain record{};
    e = tts_kx_domain_ObjOpen(nullptr, m->hRsrc, KX_DOMAIN_MNGR_CHECK, &record);
    if (e != 0) {
      hlp_DomainMessage(m, kMsgNoDomain, domainName, e);
    } else if ((e = tts_kx_zmitmap_Insert(m->pDomains, domainName, &record)) != 0) {
      hlp_DomainMessage(m, kMsgNoInsert, domainName, e);
      tts_kx_domain_ObjClose(&record);
    } else {
      tts_kx_log_OutText(log, &tts_kx_DomainMngrModule, kLevelEntry, 0, "Adding %s", domainName);
      // Looked up again because the map holds its own copy and the databases moved there. Adding
      // to the local `record` would miss the domain.
      e = tts_kx_zmitmap_Find(m->pDomains, domainName, &found);
    }
  }
  // Runs before the database is added; a non-zero answer ends the load with the database still
  // outside the domain.
  if (e == 0) e = tts_kx_domain_checkIfPresent((domain *)found, db);
  if (e == 0 && (e = tts_kx_domain_AddActivePromptDb((domain *)found, db)) != 0)
    hlp_DomainMessage(m, kMsgNoAdd, domainName, e);
  if (e != 0) {
    hlp_TraceEnd(m, kTraceLoad, e);
    // The fetcher is told first, since the prefix it needs belongs to the database closed next. A
    // null db means the fetch was not handed over and is freed here; a set fetch handle also
    // implies that pInet exists. A domain created on the way stays in the map.
    if (db != nullptr) {
      if (fetcherHas) hlp_Fetcher(m)->ReleaseAPDB(m->hAudioFetcher, db->pUriPrefix);
      tts_kx_activeprompt_db_ObjClose(db);
    } else if (fetch.pHandleData != nullptr && m->pInet->InetFetchFree != nullptr) {
      m->pInet->InetFetchFree(m->hInet, fetch);
    }
    return e;
  }
  const KX_HSAFE handle{db, KX_APDB_HANDLE_CHECK};
  // Automatic mode can be asked for by the content type or by the database itself; one of them is
  // enough.
  if (tts_kx_cstdlib_strstr(contentType, kModeAutomatic) != nullptr ||
      tts_kx_cstdlib_strcmp(db->szMode, kAutomatic) == 0) {
    e = domain_mngr_EnableDomain(hObj, domainName);
    if (e != 0) {
      hlp_DomainMessage(m, kMsgNoAutomatic, domainName, e);
      hlp_TraceEnd(m, kTraceLoad, e);
      // Nothing was pushed: the database leaves its domain without taking
      // an automatic entry of another database of the domain with it.
      domain *d = nullptr;
      TAMR_U32 index = 0;
      if (hlp_FindDb(m, handle, &d, &index, nullptr) == 0) {
        // The prefix has to be read before the database is removed from the vector, as the
        // database may be gone after that.
        if (fetcherHas) hlp_Fetcher(m)->ReleaseAPDB(m->hAudioFetcher, db->pUriPrefix);
        tts_kx_vector_Remove(d->pDatabases, index);
      }
      return e;
    }
    // The new entry is on top: it moves down to the automatic ones.
    const TAMR_U32 top = tts_kx_vector_GetSize(m->pStack) - 1;
    // Example: with [A, B | C] and a count of 2, the push puts D at index 3. It is removed there
    // and inserted at index 2, giving [A, B, D | C] and a count of 3. Without marker-enabled
    // entries top equals the count, and D is already in place.
    if (top > m->u32AutomaticCount) {
      domain *d = (domain *)found;
      tts_kx_vector_Remove(m->pStack, top);
      tts_kx_vector_AddElemAt(m->pStack, m->u32AutomaticCount, &d);
    }
    ++m->u32AutomaticCount;
  }
  // The database is in: a type list that cannot be refreshed now is
  // refreshed at the next process start, and does not undo the load.
  hlp_RefreshTnTypes(m);
  *phResource = handle;
  hlp_TraceEnd(m, kTraceLoad, 0);
  return 0;
}

// Takes the database out of the fetcher, the stack and its domain, in that order. The steps that
// can fail come before the removal, so an error returns with the database still in its domain.
TAMR_ERROR domain_mngr_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  domain *d = nullptr;
  TAMR_U32 index = 0;
  const char *domainName = nullptr;
  if ((e = hlp_FindDb(m, hResource, &d, &index, &domainName)) != 0) return e;
  activeprompt_db *db = hlp_Db(d, index);
  tts_kx_log_OutTraceTuningData(hlp_Log(m), kTraceUnload, "%s%s %s%s", "BEG", "", "NAME",
                                db->pName ? db->pName : "");
  // Passing the manager's own content type makes the second test of hlp_IsSpeechBase true, so the
  // URI prefix alone decides. The content type given at load is not needed again.
  if (hlp_IsSpeechBase(db, KX_DOMAIN_MNGR_CONTENT_TYPE) && hlp_Fetcher(m) != nullptr &&
      hlp_Fetcher(m)->ReleaseAPDB != nullptr) {
    if ((e = hlp_Fetcher(m)->ReleaseAPDB(m->hAudioFetcher, db->pUriPrefix)) != 0) {
      hlp_TraceEnd(m, kTraceUnload, e);
      return e;
    }
  }
  if ((e = domain_mngr_DisableDomain(hObj, domainName)) != 0) {
    hlp_TraceEnd(m, kTraceUnload, e);
    return e;
  }
  // The domain record stays in the map even when this was its last database. Stack entries that
  // point to it therefore remain valid.
  tts_kx_vector_Remove(d->pDatabases, index);
  hlp_TraceEnd(m, kTraceUnload, 0);
  hlp_RefreshTnTypes(m);  // as after a load: the next process start refreshes it again
  return 0;
}

// Sets a flag on this one database and leaves the domain stack alone, so its domain must still be
// enabled for it to be consulted. A second call gives KX_DOMAIN_ERR_ALREADY_ENABLED.
TAMR_ERROR domain_mngr_ResourceEnable(KX_HSAFE hObj, KX_HSAFE hResource) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  domain *d = nullptr;
  TAMR_U32 index = 0;
  if ((e = hlp_FindDb(m, hResource, &d, &index, nullptr)) != 0) return e;
  activeprompt_db *db = hlp_Db(d, index);
  if (db->u32Enabled) return KX_DOMAIN_ERR_ALREADY_ENABLED;
  db->u32Enabled = 1;
  return 0;
}

// Clears the flag while the database stays loaded in its domain, so the same handle can be enabled
// again later.
TAMR_ERROR domain_mngr_ResourceDisable(KX_HSAFE hObj, KX_HSAFE hResource) {
  TAMR_ERROR e = 0;
  domain_mngr *m = domain_mngr_loc_Object(hObj, &e);
  if (m == nullptr) return e;
  domain *d = nullptr;
  TAMR_U32 index = 0;
  if ((e = hlp_FindDb(m, hResource, &d, &index, nullptr)) != 0) return e;
  activeprompt_db *db = hlp_Db(d, index);
  if (!db->u32Enabled) return KX_DOMAIN_ERR_DB_NOT_FOUND;
  db->u32Enabled = 0;
  return 0;
}
