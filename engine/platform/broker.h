// Engine broker: the registry of every installed component, pipeline,
// language, voice and data item, declared by header documents under
// case-insensitive broker strings; tag queries and iterators over it, the
// component interface query and the built-in component table.
#ifndef KX_PLATFORM_BROKER_H
#define KX_PLATFORM_BROKER_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"

constexpr TAMR_U32 KX_BRK_GROUP = 3;
constexpr TAMR_ERROR KX_BRK_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_BRK_ERR_READ = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_READ);  // window outside the data
constexpr TAMR_ERROR KX_BRK_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_BRK_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_BRK_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_BRK_ERR_NOT_REGISTERED = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_MODULE_NOT_FOUND);
constexpr TAMR_ERROR KX_BRK_ERR_TAG_NOT_FOUND = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_NOT_FOUND);
constexpr TAMR_ERROR KX_BRK_ERR_END = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, KX_ERR_NO_MORE_INPUT);
constexpr TAMR_ERROR KX_BRK_ERR_EMPTY = tts_kx_err_Make(KX_MOD_BRK, KX_BRK_GROUP, 0x10a);

extern const ModInfo tts_kx_modInfoBroker;

// Install info: kind 2 = directory list, 3 = header text.
struct KxBrokerInstallInfo {
  TAMR_U16 u16Kind;
  const char *szRootDir;
  TAMR_U16 u16DirCount;
  const char *const *pszDirs;
  const char *szHeaderText;
};

struct KxBrkArchive;  // QBAR archive opened from a header

// One registered header.
struct KxBrkAddon {
  zmitmap *tagMap;           // owned
  const char *brokerString;  // points into tagMap
  KxBrkArchive *archive;     // or null
};

struct KxBrkInterfaceRow;

struct KxBrokerClass {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KxLock *dataLock;
  zmitmap *interfaces;  // exact broker string -> loaded interface
  // Rows looked up before the built-in table (borrowed; null: none).
  const KxBrkInterfaceRow *extraRows;
  zmitmap *registry;    // broker string (case-insensitive) -> KxBrkAddon
  KxLock *registryLock;
  // Private copy of the install info's kind and directories.
  TAMR_U16 u16Kind;
  char *rootDir;
  TAMR_U16 u16DirCount;
  char **dirs;
};

struct KxBroker {
  KxBrokerClass *cls;
  KxLog *log;
  int mmapArchives;  // "broker_mmap_clc_data"
};

struct KxBrkTagIterator;
struct KxBrkComponentIterator;

// Handed out by the component table iterator; valid until the next call.
struct KxBrkComponentInfo {
  const char *brokerString;
  const char *name;
  const char *version;
  const char *language;
};

struct KxBrkData;  // data opened through the broker

// The broker's interface table: two empty entries, then the operations.
struct IBroker {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  TAMR_ERROR (*pfClassOpen)(KX_HRESOURCE hRsrc, const KxBrokerInstallInfo *info, KxBrokerClass **cls);
  TAMR_ERROR (*pfClassClose)(KxBrokerClass *cls);
  TAMR_ERROR (*pfClassUpdate)(KxBrokerClass *cls);
  TAMR_ERROR (*pfObjOpen)(const char *identifier, KxBrokerClass *cls, KxBroker **obj);
  TAMR_ERROR (*pfObjClose)(KxBroker *obj);
  TAMR_ERROR (*pfObjGetClass)(KxBroker *obj, KxBrokerClass **cls);
  TAMR_ERROR (*pfSetLog)(KxBroker *obj, KxLog *log);
  TAMR_ERROR (*pfTagQuery)(KxBroker *obj, const char *brokerString, const char *tag, const char **value);
  TAMR_ERROR (*pfTagQueryEx)(KxBroker *obj, const char *brokerString, const char *tag, TAMR_U16 mode,
                             const char **value);
  TAMR_ERROR (*pfTagRelease)(KxBroker *obj, const char *value);
  TAMR_ERROR (*pfAddSystemInfo)(KxBrokerClass *cls, const char *headerText);
  TAMR_ERROR (*pfGetSystemInfo)(KxBrokerClass *cls, char **text, size_t *size);
  TAMR_ERROR (*pfFreeSystemInfo)(KxBrokerClass *cls, char *text);
  TAMR_ERROR (*pfTagIteratorOpen)(KxBroker *obj, const char *brokerString, const char *query, TAMR_U16 mode,
                                  KxBrkTagIterator **it);
  TAMR_ERROR (*pfTagIteratorNext)(KxBrkTagIterator *it, const char **name, const char **value,
                                  zmitmap **attributes);
  TAMR_ERROR (*pfTagIteratorClose)(KxBrkTagIterator *it);
  TAMR_ERROR (*pfComponentPathQuery)(KxBroker *obj, const char *brokerString, const char **path);
  TAMR_ERROR (*pfComponentPathRelease)(KxBroker *obj, const char *path);
  TAMR_ERROR (*pfComponentTableIteratorOpen)(KxBroker *obj, const char *query, KxBrkComponentIterator **it);
  TAMR_ERROR (*pfComponentTableIteratorNext)(KxBrkComponentIterator *it, const char **brokerString,
                                             const KxBrkComponentInfo **info);
  TAMR_ERROR (*pfComponentTableIteratorClose)(KxBrkComponentIterator *it);
  TAMR_ERROR (*pfInterfaceQuery)(KxBroker *obj, const char *brokerString, uint8_t version, KX_HSAFE *cls,
                                 const void **table);
  TAMR_ERROR (*pfInterfaceQueryEx)(KxBroker *obj, const char *brokerString, uint8_t version, TAMR_U16 quiet,
                                   KX_HSAFE *cls, const void **table);
  TAMR_ERROR (*pfInterfaceRelease)(KxBroker *obj, const void *table);
  TAMR_ERROR (*pfDataReplace)(KxBroker *obj, const char *brokerString, void *first, void *second);
  TAMR_ERROR (*pfDataOpen)(KxBroker *obj, const char *brokerString, KxBrkData **data);
  TAMR_ERROR (*pfDataOpenEx)(KxBroker *obj, const char *brokerString, TAMR_U16 flags, KxBrkData **data);
  TAMR_ERROR (*pfDataClose)(KxBroker *obj, KxBrkData *data);
  TAMR_ERROR (*pfDataMap)(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 length, const void **ptr);
  TAMR_ERROR (*pfDataMapEx)(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 *size, const void **ptr);
  TAMR_ERROR (*pfDataUnmap)(KxBroker *obj, KxBrkData *data, const void *ptr);
  TAMR_ERROR (*pfDataFreeze)(KxBroker *obj, KxBrkData *data);
};

static_assert(sizeof(IBroker) == KX_RSRC_BROKER_INTERFACE_SLOTS * sizeof(void (*)(void)),
              "IBroker has as many slots as the resource record keeps");

TAMR_ERROR tts_kx_engbrk_GetInterface(TAMR_U32 version, const IBroker **table);

TAMR_ERROR tts_kx_engbrk_ClassOpen(KX_HRESOURCE hRsrc, const KxBrokerInstallInfo *info, KxBrokerClass **cls);
TAMR_ERROR tts_kx_engbrk_ClassClose(KxBrokerClass *cls);
// Rescans the install info's directories (none for a header-text install).
TAMR_ERROR tts_kx_engbrk_ClassUpdate(KxBrokerClass *cls);
TAMR_ERROR tts_kx_engbrk_ObjOpen(const char *identifier, KxBrokerClass *cls, KxBroker **obj);
TAMR_ERROR tts_kx_engbrk_ObjClose(KxBroker *obj);
TAMR_ERROR tts_kx_engbrk_ObjGetClass(KxBroker *obj, KxBrokerClass **cls);
TAMR_ERROR tts_kx_engbrk_SetLog(KxBroker *obj, KxLog *log);
// Values stay owned by the registry and valid while the class lives.
TAMR_ERROR tts_kx_engbrk_TagQuery(KxBroker *obj, const char *brokerString, const char *tag, const char **value);
TAMR_ERROR tts_kx_engbrk_TagQueryEx(KxBroker *obj, const char *brokerString, const char *tag, TAMR_U16 mode,
                                    const char **value);
TAMR_ERROR tts_kx_engbrk_TagRelease(KxBroker *obj, const char *value);
TAMR_ERROR tts_kx_engbrk_AddSystemInfo(KxBrokerClass *cls, const char *headerText);
// The text belongs to the caller until FreeSystemInfo; size counts the NUL.
TAMR_ERROR tts_kx_engbrk_GetSystemInfo(KxBrokerClass *cls, char **text, size_t *size);
TAMR_ERROR tts_kx_engbrk_FreeSystemInfo(KxBrokerClass *cls, char *text);
TAMR_ERROR tts_kx_engbrk_TagIteratorOpen(KxBroker *obj, const char *brokerString, const char *query, TAMR_U16 mode,
                                         KxBrkTagIterator **it);
TAMR_ERROR tts_kx_engbrk_TagIteratorNext(KxBrkTagIterator *it, const char **name, const char **value,
                                         zmitmap **attributes);
TAMR_ERROR tts_kx_engbrk_TagIteratorClose(KxBrkTagIterator *it);
TAMR_ERROR tts_kx_engbrk_ComponentPathQuery(KxBroker *obj, const char *brokerString, const char **path);
TAMR_ERROR tts_kx_engbrk_ComponentPathRelease(KxBroker *obj, const char *path);
TAMR_ERROR tts_kx_engbrk_ComponentTableIteratorOpen(KxBroker *obj, const char *query, KxBrkComponentIterator **it);
TAMR_ERROR tts_kx_engbrk_ComponentTableIteratorNext(KxBrkComponentIterator *it, const char **brokerString,
                                                    const KxBrkComponentInfo **info);
TAMR_ERROR tts_kx_engbrk_ComponentTableIteratorClose(KxBrkComponentIterator *it);

// Interface query. The table and class handle stay owned by the broker.
TAMR_ERROR tts_kx_engbrk_InterfaceQuery(KxBroker *obj, const char *brokerString, uint8_t version, KX_HSAFE *cls,
                                        const void **table);
TAMR_ERROR tts_kx_engbrk_InterfaceQueryEx(KxBroker *obj, const char *brokerString, uint8_t version,
                                          TAMR_U16 quiet, KX_HSAFE *cls, const void **table);
TAMR_ERROR tts_kx_engbrk_InterfaceRelease(KxBroker *obj, const void *table);

// Data access (the data layer of the broker).
TAMR_ERROR tts_kx_engbrk_DataReplace(KxBroker *obj, const char *brokerString, void *first, void *second);
TAMR_ERROR tts_kx_engbrk_DataOpen(KxBroker *obj, const char *brokerString, KxBrkData **data);
TAMR_ERROR tts_kx_engbrk_DataOpenEx(KxBroker *obj, const char *brokerString, TAMR_U16 flags, KxBrkData **data);
// Frees the handle, except when the last entry of an archive cannot be
// detached for lack of memory: then the handle stays open, keeps its
// reference and may be closed again (KX_BRK_ERR_NO_MEMORY).
TAMR_ERROR tts_kx_engbrk_DataClose(KxBroker *obj, KxBrkData *data);
TAMR_ERROR tts_kx_engbrk_DataMap(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 length,
                                 const void **ptr);
TAMR_ERROR tts_kx_engbrk_DataMapEx(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 *size,
                                   const void **ptr);
TAMR_ERROR tts_kx_engbrk_DataUnmap(KxBroker *obj, KxBrkData *data, const void *ptr);
TAMR_ERROR tts_kx_engbrk_DataFreeze(KxBroker *obj, KxBrkData *data);

// Surrogate form of a name: ASCII letters, digits, '_' and '-' kept, '/'
// becomes '_', anything else '-'. `out` holds strlen(name) + 1 bytes.
void tts_kx_engbrk_loc_Surrogate(const char *name, char *out);

// Registry lookup for the broker's own modules: the add-on of a broker
// string (case-insensitive), or null. Caller holds no lock afterwards;
// add-ons live as long as the class.
KxBrkAddon *tts_kx_engbrk_loc_FindAddon(KxBrokerClass *cls, const char *brokerString);
// Registers a parsed tag map under its BROKERSTRING; the map is always
// consumed. A broker string registered before wins (0, message 289).
TAMR_ERROR tts_kx_engbrk_loc_RegisterMap(KxBrokerClass *cls, zmitmap *map, const char *source);

// ---- built-in component table ----

struct KxBrkInterfaceRow {
  const char *brokerString;  // null in the end row
  KxGetInterfaceFn pfGetInterface;  // null for a component in a separate library
  const char *library;
  const char *symbol;
};

extern const KxBrkInterfaceRow psBrkInterfaceTable[];
extern const unsigned psBrkInterfaceTableRows;  // 72, the end row not counted

// Exact, case-sensitive lookup in the built-in table. A row with a
// function hands out the function; a row without one its library and
// symbol. Not found: 0x8150600d.
TAMR_ERROR tts_kx_brkhlp_GetBuiltinInterface(const char *brokerString, KxGetInterfaceFn *function,
                                             const char **library, const char **symbol);
// The same over `extra` rows (a null broker string ends them, null for
// none) and then the built-in table.
TAMR_ERROR tts_kx_brkhlp_GetInterfaceRow(const KxBrkInterfaceRow *extra, const char *brokerString,
                                         KxGetInterfaceFn *function, const char **library, const char **symbol);
// True for the stand-in entry of a component that is not part of this
// build yet; it answers every version with the broker's not-supported code.
bool tts_kx_brkhlp_IsPlaceholder(KxGetInterfaceFn function);

// Extra component rows that the interface queries of one broker class look
// up before the built-in table (test and embedding seam: a row here stands
// in for a built-in component). Every broker object of the class sees them,
// as it shares the class's cache of loaded interfaces; set them before the
// first query of the names they hold, since answers already cached stay.
// The rows are borrowed until they are replaced or the class is closed; a
// null broker string ends them, null removes them.
TAMR_ERROR tts_kx_brkhlp_SetExtraComponents(KxBrokerClass *cls, const KxBrkInterfaceRow *rows);

#endif
