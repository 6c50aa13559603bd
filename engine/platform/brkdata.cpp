// The broker's interface table and its data layer: data opened by broker
// string, mapped in windows, frozen and closed.
#include "platform/broker.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/hdrpars.h"

// Broker data handle: plain data keeps the data services' handle; an
// archive entry the shared archive and the entry's index.
struct KxBrkData {
  KxDataHandle *data;
  KxBrkArchive *archive;
  TAMR_U32 entry;
};

namespace {

void hlp_Trace(KxLog *log, const char *what) {
  tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

const char *hlp_TagText(zmitmap *tagMap, const char *tag) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(tagMap, tag, &v) != 0 || v == nullptr) return nullptr;
  return static_cast<HdrTag *>(v)->text;
}

char *hlp_Dup(KxHeap *heap, const char *s, size_t n) {
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// The registered add-on of a data name, trying its surrogate and the
// "mpthreeml" -> "mpthreevadml" spellings in turn; null when none is.
TAMR_ERROR hlp_FindAddonVariants(KxBrokerClass *cls, const char *name, KxBrkAddon **out) {
  *out = nullptr;
  KxHeap *heap = cls->rsrc->pHeap;
  if ((*out = tts_kx_engbrk_loc_FindAddon(cls, name)) != nullptr) return 0;
  size_t n = tts_kx_cstdlib_strlen(name);
  char *sur = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (sur == nullptr) return KX_BRK_ERR_NO_MEMORY;
  tts_kx_engbrk_loc_Surrogate(name, sur);
  if (tts_kx_cstdlib_strcmp(sur, name) != 0) *out = tts_kx_engbrk_loc_FindAddon(cls, sur);
  tts_kx_heap_Free(heap, sur);
  if (*out != nullptr) return 0;
  const char *hit = tts_kx_cstdlib_strstr(name, "mpthreeml");
  if (hit == nullptr) return 0;
  size_t head = (size_t)(hit - name);
  char *alt = static_cast<char *>(tts_kx_heap_Alloc(heap, head + 13));
  if (alt == nullptr) return KX_BRK_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(alt, name, head);
  tts_kx_cstdlib_strcpy(alt + head, "mpthreevadml");
  *out = tts_kx_engbrk_loc_FindAddon(cls, alt);
  if (*out == nullptr) {
    char *alt2 = static_cast<char *>(tts_kx_heap_Alloc(heap, head + 13));
    if (alt2 == nullptr) {
      tts_kx_heap_Free(heap, alt);
      return KX_BRK_ERR_NO_MEMORY;
    }
    tts_kx_engbrk_loc_Surrogate(alt, alt2);
    if (tts_kx_cstdlib_strcmp(alt2, alt) != 0) *out = tts_kx_engbrk_loc_FindAddon(cls, alt2);
    tts_kx_heap_Free(heap, alt2);
  }
  tts_kx_heap_Free(heap, alt);
  return 0;
}

}  // namespace

void tts_kx_engbrk_loc_Surrogate(const char *name, char *out) {
  size_t i = 0;
  for (; name[i]; ++i) {
    char c = name[i];
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out[i] = keep ? c : (c == '/' ? '_' : '-');
  }
  out[i] = 0;
}

TAMR_ERROR tts_kx_engbrk_DataReplace(KxBroker *obj, const char *brokerString, void *first, void *second) {
  if (obj == nullptr || brokerString == nullptr) return KX_BRK_ERR_INVALID_ARG;
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(obj->cls, brokerString);
  if (addon == nullptr) {
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 293, "%s%s", "brokerString", brokerString);
    return KX_BRK_ERR_NOT_REGISTERED;
  }
  const char *file = hlp_TagText(addon->tagMap, "FULLPATHCOMPONENT");
  if (file == nullptr) {
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 294, "%s%s", "brokerString", brokerString);
    return KX_BRK_ERR_TAG_NOT_FOUND;
  }
  TAMR_ERROR e = tts_kx_osspi_DataReplace(obj->cls->rsrc->pDataClass, obj->cls->rsrc->pHeap, file, first, second);
  if (e != 0)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 295, "%s%s%s%x", "brokerString", brokerString, "wzError",
                         e);
  return e;
}

TAMR_ERROR tts_kx_engbrk_DataOpen(KxBroker *obj, const char *brokerString, KxBrkData **data) {
  return tts_kx_engbrk_DataOpenEx(obj, brokerString, 0, data);
}

TAMR_ERROR tts_kx_engbrk_DataOpenEx(KxBroker *obj, const char *name, TAMR_U16 flags, KxBrkData **data) {
  if (data) *data = nullptr;
  if (obj == nullptr || name == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  hlp_Trace(obj->log, "DataOpen : Begin");
  KxBrokerClass *cls = obj->cls;
  KxHeap *heap = cls->rsrc->pHeap;
  const bool quiet = (flags & 1) != 0;
  // Names with ':' after their first character address archive entries.
  const char *colon = name[0] ? tts_kx_cstdlib_strchr(name + 1, ':') : nullptr;
  if (colon != nullptr) return KX_BRK_ERR_NOT_SUPPORTED;

  auto *h = tts_kx_heap_New<KxBrkData>(heap);
  if (h == nullptr) return KX_BRK_ERR_NO_MEMORY;
  KxBrkAddon *addon = nullptr;
  TAMR_ERROR e = hlp_FindAddonVariants(cls, name, &addon);
  const char *fullPath = addon ? hlp_TagText(addon->tagMap, "FULLPATHCOMPONENT") : nullptr;
  char *lower = nullptr;
  const char *fileName = fullPath;
  if (e == 0 && fileName == nullptr) {
    size_t n = tts_kx_cstdlib_strlen(name);
    lower = hlp_Dup(heap, name, n);
    if (lower == nullptr) {
      e = KX_BRK_ERR_NO_MEMORY;
    } else {
      for (size_t i = 0; i < n; ++i) lower[i] = (char)tts_kx_cstdlib_tolower((unsigned char)lower[i]);
      fileName = lower;
    }
  }
  if (e == 0) {
    e = tts_kx_osspi_DataOpen(cls->rsrc->pDataClass, heap, fileName, &h->data);
    if (e != 0) {
      if (quiet)
        tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                           "brk_DataOpen : osspi_DataOpen failed: %s, %x", name, e);
      else if (tts_kx_cstdlib_strcmp(fileName, name) == 0)
        tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 275, "%s%s%s%x", "BrokerString", name, "wzerror", e);
      else
        tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 275, "%s%s%s%s%s%x", "BrokerString", name, "file",
                             fileName, "wzerror", e);
    }
  }
  tts_kx_heap_Free(heap, lower);
  if (e != 0) {
    tts_kx_heap_Free(heap, h);
    return e;
  }
  *data = h;
  hlp_Trace(obj->log, "DataOpen : End");
  return 0;
}

TAMR_ERROR tts_kx_engbrk_DataClose(KxBroker *obj, KxBrkData *data) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_osspi_DataClose(data->data);
  if (e != 0)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 280, "%s%p%s%x", "hData", (void *)data, "wzError", e);
  tts_kx_heap_Free(obj->cls->rsrc->pHeap, data);
  return e;
}

TAMR_ERROR tts_kx_engbrk_DataMapEx(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 *size,
                                   const void **ptr) {
  if (ptr) *ptr = nullptr;
  if (obj == nullptr || data == nullptr || size == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  TAMR_U32 asked = *size;
  TAMR_ERROR e = tts_kx_osspi_DataMap(data->data, offset, size, ptr);
  if (e != 0)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 287, "%s%p%s%u%s%u%s%x", "hData", (void *)data, "offset",
                         offset, "size", asked, "wzError", e);
  return e;
}

TAMR_ERROR tts_kx_engbrk_DataMap(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 length,
                                 const void **ptr) {
  if (ptr) *ptr = nullptr;
  if (obj == nullptr || data == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  TAMR_U32 size = length;
  const void *p = nullptr;
  TAMR_ERROR e = tts_kx_engbrk_DataMapEx(obj, data, offset, &size, &p);
  if (e != 0) return e;
  if (length != 0 && size < length) {
    tts_kx_engbrk_DataUnmap(obj, data, p);
    return KX_BRK_ERR_READ;
  }
  *ptr = p;
  return 0;
}

TAMR_ERROR tts_kx_engbrk_DataUnmap(KxBroker *obj, KxBrkData *data, const void *ptr) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_critsec_Enter(obj->cls->dataLock);
  TAMR_ERROR e = tts_kx_osspi_DataUnmap(data->data, ptr);
  tts_kx_critsec_Leave(obj->cls->dataLock);
  if (e != 0)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 296, "%s%p%s%p%s%x", "hData", (void *)data, "pData", ptr,
                         "wzError", e);
  return e;
}

TAMR_ERROR tts_kx_engbrk_DataFreeze(KxBroker *obj, KxBrkData *data) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  if (data->archive != nullptr) return 0;
  TAMR_ERROR e = tts_kx_osspi_DataFreeze(data->data);
  if (e != 0 && (e & 0x1fff) != KX_ERR_NOT_SUPPORTED)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 297, "%s%p%s%x", "hData", (void *)data, "wzError", e);
  return e;
}

namespace {

const IBroker IBrokerTable = {
    nullptr,
    nullptr,
    tts_kx_engbrk_ClassOpen,
    tts_kx_engbrk_ClassClose,
    tts_kx_engbrk_ClassUpdate,
    tts_kx_engbrk_ObjOpen,
    tts_kx_engbrk_ObjClose,
    tts_kx_engbrk_ObjGetClass,
    tts_kx_engbrk_SetLog,
    tts_kx_engbrk_TagQuery,
    tts_kx_engbrk_TagQueryEx,
    tts_kx_engbrk_TagRelease,
    tts_kx_engbrk_AddSystemInfo,
    tts_kx_engbrk_GetSystemInfo,
    tts_kx_engbrk_FreeSystemInfo,
    tts_kx_engbrk_TagIteratorOpen,
    tts_kx_engbrk_TagIteratorNext,
    tts_kx_engbrk_TagIteratorClose,
    tts_kx_engbrk_ComponentPathQuery,
    tts_kx_engbrk_ComponentPathRelease,
    tts_kx_engbrk_ComponentTableIteratorOpen,
    tts_kx_engbrk_ComponentTableIteratorNext,
    tts_kx_engbrk_ComponentTableIteratorClose,
    tts_kx_engbrk_InterfaceQuery,
    tts_kx_engbrk_InterfaceQueryEx,
    tts_kx_engbrk_InterfaceRelease,
    tts_kx_engbrk_DataReplace,
    tts_kx_engbrk_DataOpen,
    tts_kx_engbrk_DataOpenEx,
    tts_kx_engbrk_DataClose,
    tts_kx_engbrk_DataMap,
    tts_kx_engbrk_DataMapEx,
    tts_kx_engbrk_DataUnmap,
    tts_kx_engbrk_DataFreeze,
};

}  // namespace

TAMR_ERROR tts_kx_engbrk_GetInterface(TAMR_U32 version, const IBroker **table) {
  if (table) *table = nullptr;
  if (table == nullptr || version > 1) return KX_BRK_ERR_NOT_SUPPORTED;
  *table = &IBrokerTable;
  return 0;
}
