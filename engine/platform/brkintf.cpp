// Interface query: the loaded-interface cache, the built-in component table
// and the dynamic-module path for components in separate libraries.
#include "platform/broker.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/hdrpars.h"
#include "platform/safeh.h"

namespace {

// Loaded-interface record; storing it moves the module handle and class.
struct LoadedInterface {
  // Owned by this record. It stays null for a component whose get-interface function is linked in,
  // so there is nothing to unload for it.
  KxOsspiSubHandle *module;
  // Null marks a placeholder: a query for this broker string began but did not get as far as a
  // table.
  const void *table;
  KX_HSAFE hClass;
};

// Moves a record into the map. The cast drops const because the source is emptied below, so the
// value handed to the insertion has to be a writable object.
TAMR_ERROR hlp_IntfCopy(const void *value, KxHeap *heap, void **stored) {
  auto *src = const_cast<LoadedInterface *>(static_cast<const LoadedInterface *>(value));
  auto *rec = tts_kx_heap_New<LoadedInterface>(heap);
  if (rec == nullptr) return KX_BRK_ERR_NO_MEMORY;
  *rec = *src;
  // Clearing both handles leaves the stored record as their single owner; otherwise two records
  // could close the same module or class.
  src->module = nullptr;
  src->hClass = tts_kx_safeh_GetNullHandle();
  *stored = rec;
  return 0;
}

void hlp_IntfFree(void *stored, KxHeap *heap) {
  auto *rec = static_cast<LoadedInterface *>(stored);
  if (rec == nullptr) return;
  KX_HSAFE null = tts_kx_safeh_GetNullHandle();
  // The class is closed before the module, since the table and its pfClassClose may lie inside
  // that module. A null table or null class handle means no class was opened, so that step is
  // skipped.
  if (rec->table != nullptr && !tts_kx_safeh_HandlesEqual(rec->hClass, null)) {
    auto *pm = static_cast<const IPipelineModule *>(rec->table);
    if (pm->pfClassClose) pm->pfClassClose(rec->hClass);
  }
  if (rec->module) tts_kx_osspi_DynModClose(rec->module);
  tts_kx_heap_Free(heap, rec);
}

void hlp_Fail(KxLog *log, const char *bs, TAMR_ERROR e) {
  tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                     "brk_InterfaceQuery : BrokerString=%s: Module Not Found (%x)", bs, e);
}

// The quiet flag drops the public message and nothing else; the detail line from hlp_Fail is still
// written. Ids 265 and 266 use the field names "module" and "wzerror", the others "BrokerString"
// and "wzError".
void hlp_Public(KxLog *log, bool quiet, TAMR_U32 id, const char *bs, TAMR_ERROR e) {
  if (quiet) return;
  if (id == 265 || id == 266)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, id, "%s%s%s%x", "module", bs, "wzerror", e);
  else
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, id, "%s%s%s%x", "BrokerString", bs, "wzError", e);
}

// The returned text belongs to the tag map and is not a copy. Null covers both a missing tag and a
// tag without text.
const char *hlp_TagText(zmitmap *tagMap, const char *tag) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(tagMap, tag, &v) != 0 || v == nullptr) return nullptr;
  return static_cast<HdrTag *>(v)->text;
}

}  // namespace

// A const object at namespace scope has internal linkage in C++. This extern declaration gives the
// table external linkage, so the broker class can open its interface map with it.
extern const IElem BRK_INTF_IELEM;
const IElem BRK_INTF_IELEM = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                              tts_kx_zmitmap_ElemCompareKeysString, hlp_IntfCopy, hlp_IntfFree};

// Clearing runs component code through pfClassClose. The caller holds the data lock, so that no
// query is using the records meanwhile.
void tts_kx_engbrk_loc_ClearInterfaces(KxBrokerClass *cls) {
  if (cls && cls->interfaces) tts_kx_zmitmap_Clear(cls->interfaces);
}

TAMR_ERROR tts_kx_brkhlp_SetExtraComponents(KxBrokerClass *cls, const KxBrkInterfaceRow *rows) {
  if (cls == nullptr) return KX_BRK_ERR_INVALID_ARG;
  // Queries read the rows under the data lock.
  tts_kx_critsec_Enter(cls->dataLock);
  // The pointer is kept, not the rows, so the array must outlive its use by the class. Null
  // switches the extra rows off.
  cls->extraRows = rows;
  tts_kx_critsec_Leave(cls->dataLock);
  return 0;
}

TAMR_ERROR tts_kx_brkhlp_GetBuiltinInterface(const char *brokerString, KxGetInterfaceFn *function,
                                             const char **library, const char **symbol) {
  return tts_kx_brkhlp_GetInterfaceRow(nullptr, brokerString, function, library, symbol);
}

TAMR_ERROR tts_kx_brkhlp_GetInterfaceRow(const KxBrkInterfaceRow *extra, const char *brokerString,
                                         KxGetInterfaceFn *function, const char **library, const char **symbol) {
  // Outputs are cleared first, so after a hit the caller can tell the two kinds of component
  // apart: either function is set, or library and symbol are.
  if (function) *function = nullptr;
  if (library) *library = nullptr;
  if (symbol) *symbol = nullptr;
  if (brokerString == nullptr) return KX_BRK_ERR_NOT_REGISTERED;
  // Extra rows come first, so that tests can stand in for built-in components.
  const KxBrkInterfaceRow *hit = nullptr;
  for (const KxBrkInterfaceRow *r = extra; r != nullptr && r->brokerString != nullptr; ++r) {
    if (tts_kx_cstdlib_strcmp(r->brokerString, brokerString) == 0) {
      hit = r;
      break;
    }
  }
  // The hit test in the loop condition skips the built-in table after a match in the extra rows.
  // Both tables end at a row with a null broker string.
  for (const KxBrkInterfaceRow *r = psBrkInterfaceTable; hit == nullptr && r->brokerString != nullptr; ++r) {
    if (tts_kx_cstdlib_strcmp(r->brokerString, brokerString) == 0) hit = r;
  }
  if (hit == nullptr) return KX_BRK_ERR_NOT_REGISTERED;
  if (hit->pfGetInterface != nullptr) {
    if (function) *function = hit->pfGetInterface;
  } else {
    if (library) *library = hit->library;
    if (symbol) *symbol = hit->symbol;
  }
  return 0;
}

TAMR_ERROR tts_kx_engbrk_InterfaceQuery(KxBroker *obj, const char *brokerString, uint8_t version, KX_HSAFE *cls,
                                        const void **table) {
  return tts_kx_engbrk_InterfaceQueryEx(obj, brokerString, version, 0, cls, table);
}

namespace {

TAMR_ERROR hlp_Query(KxBroker *obj, const char *bs, uint8_t version, bool quiet, KX_HSAFE *hClass,
                     const void **table) {
  KxBrokerClass *bc = obj->cls;
  KxLog *log = obj->log;
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(bc->interfaces, bs, &v) == 0) {
    auto *rec = static_cast<LoadedInterface *>(v);
    // The lack of a table is remembered: a later query for the same string fails here and does not
    // try the module again until the cache is cleared.
    if (rec->table == nullptr) {
      hlp_Public(log, quiet, 259, bs, KX_BRK_ERR_NOT_REGISTERED);
      hlp_Fail(log, bs, KX_BRK_ERR_NOT_REGISTERED);
      return KX_BRK_ERR_NOT_REGISTERED;
    }
    *table = rec->table;
    if (hClass) *hClass = rec->hClass;
    return 0;
  }
  // The placeholder goes in before any loading, so a failed lookup leaves its mark. Insertion
  // stores a heap copy, hence the Find: the steps below must fill the stored record, not this
  // local one.
  LoadedInterface empty{nullptr, nullptr, tts_kx_safeh_GetNullHandle()};
  TAMR_ERROR e = tts_kx_zmitmap_Insert(bc->interfaces, bs, &empty);
  if (e == 0) e = tts_kx_zmitmap_Find(bc->interfaces, bs, &v);
  if (e != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, 200, "%s%s", "module", bs);
    return e;
  }
  auto *rec = static_cast<LoadedInterface *>(v);

  KxGetInterfaceFn fn = nullptr;
  const char *library = nullptr, *symbol = nullptr;
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(bc, bs);
  // A path in the registered header takes precedence over both component tables, and then the
  // header must name the symbol in GETINTERFACE too.
  const char *fullPath = addon ? hlp_TagText(addon->tagMap, "FULLPATHCOMPONENT") : nullptr;
  if (fullPath != nullptr) {
    symbol = hlp_TagText(addon->tagMap, "GETINTERFACE");
    if (symbol == nullptr) {
      hlp_Public(log, quiet, 262, bs, KX_BRK_ERR_TAG_NOT_FOUND);
      hlp_Fail(log, bs, KX_BRK_ERR_TAG_NOT_FOUND);
      return KX_BRK_ERR_TAG_NOT_FOUND;
    }
    library = fullPath;
  } else {
    // An add-on without a path is reported but is not yet a failure, as the component may still
    // have a table row.
    if (addon != nullptr) hlp_Public(log, quiet, 260, bs, KX_BRK_ERR_TAG_NOT_FOUND);
    e = tts_kx_brkhlp_GetInterfaceRow(bc->extraRows, bs, &fn, &library, &symbol);
    if (e != 0) {
      hlp_Public(log, quiet, 261, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
  }
  if (fn == nullptr) {
    tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0, "brk_InterfaceQuery : osspi_DynModOpen %s, %d",
                       library, 0);
    // The handle is written straight into the cached record, so the module is closed with that
    // record even when a later step fails.
    e = tts_kx_osspi_DynModOpen(bc->rsrc->pDataClass, bc->rsrc->pHeap, library, &rec->module);
    if (e != 0) {
      hlp_Public(log, quiet, 263, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
    tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0, "brk_InterfaceQuery : osspi_DynModObjLoad %s",
                       symbol);
    void *sym = nullptr;
    e = tts_kx_osspi_DynModObjLoad(rec->module, symbol, &sym);
    // A load that succeeds without giving an address is turned into an error, since fn is called
    // through it below.
    if (e == 0 && sym == nullptr) e = KX_BRK_ERR_NOT_REGISTERED;
    if (e != 0) {
      hlp_Public(log, quiet, 264, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
    fn = reinterpret_cast<KxGetInterfaceFn>(sym);
  }
  const void *t = nullptr;
  e = fn(version, &t);
  if (e == 0 && t == nullptr) e = KX_BRK_ERR_NOT_SUPPORTED;
  if (e != 0) {
    hlp_Public(log, quiet, 265, bs, e);
    hlp_Fail(log, bs, e);
    return e;
  }
  rec->table = t;
  auto *pm = static_cast<const IPipelineModule *>(t);
  // A component without pfClassOpen keeps the null handle, which later makes hlp_IntfFree skip
  // pfClassClose.
  if (pm->pfClassOpen != nullptr) {
    KX_HSAFE h = tts_kx_safeh_GetNullHandle();
    e = pm->pfClassOpen(bc->hRsrc, &h);
    if (e != 0) {
      hlp_Public(log, quiet, 266, bs, e);
      hlp_Fail(log, bs, e);
      return e;
    }
    rec->hClass = h;
  }
  *table = rec->table;
  if (hClass) *hClass = rec->hClass;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_engbrk_InterfaceQueryEx(KxBroker *obj, const char *brokerString, uint8_t version,
                                          TAMR_U16 quiet, KX_HSAFE *cls, const void **table) {
  if (cls) *cls = tts_kx_safeh_GetNullHandle();
  if (table) *table = nullptr;
  if (obj == nullptr || brokerString == nullptr || table == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_critsec_Enter(obj->cls->dataLock);
  // The data lock is held through the whole load. A second thread asking for the same component
  // waits, then finds the finished record instead of loading it again.
  TAMR_ERROR e = hlp_Query(obj, brokerString, version, quiet != 0, cls, table);
  tts_kx_critsec_Leave(obj->cls->dataLock);
  return e;
}

// Releasing just writes trace lines. The table stays cached and its module loaded until the
// interface cache is cleared, so no use count is kept here.
TAMR_ERROR tts_kx_engbrk_InterfaceRelease(KxBroker *obj, const void *table) {
  if (obj == nullptr || table == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "InterfaceRelease : Begin");
  tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "InterfaceRelease : End");
  return 0;
}
