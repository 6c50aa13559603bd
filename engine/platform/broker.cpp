// Broker class and objects: registration of header texts, tag queries, tag
// and component-table iterators, the system-info text.
#include "platform/broker.h"

#include "platform/clcarchive.h"
#include "platform/cstdlib.h"
#include "platform/hdrpars.h"
#include "platform/vector.h"

#include "platform/paramc.h"

// Keeps a registry of add-ons, one per broker string, each holding the tag map parsed from a
// header text. Opening a class fills the registry from a text or from directories, and later texts
// reach tts_kx_engbrk_loc_RegisterMap the same way. Tag queries and iterators hand out pointers
// into those maps, not copies, so their results live no longer than the class. The data lock
// covers later header additions and loaded interfaces, the registry lock covers the registry map;
// where both are needed, the data lock is taken first. Objects and iterators borrow the class and
// must be closed before it.
const ModInfo tts_kx_modInfoBroker = {"BROKER", "1.0", KX_MOD_BRK};

namespace {

// Longest piece of a tag query between slashes. Buffers add one byte for the terminator, and a
// longer piece is treated as not found.
constexpr TAMR_U32 kPathComponentMax = 127;

void hlp_Trace(KxLog *log, const char *what) {
  tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

// Folds A to Z and nothing else, so the order does not depend on the locale: 'A' (65) becomes 97,
// while bytes above 127 stay as they are.
int hlp_LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Case-insensitive order of broker strings (letters folded to lower case).
int hlp_CompareNoCase(const char *a, const char *b) {
  // A null string sorts before every other string, and two nulls are equal.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (;; ++a, ++b) {
    // Bytes are compared unsigned. "ab" against "ABC" agrees on two letters, then the terminator 0
    // is below 'c', giving -1.
    int ca = hlp_LowerAscii((unsigned char)*a), cb = hlp_LowerAscii((unsigned char)*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Looks at no more than n characters and stops at a common end. With n equal to 0 it reports
// equality, so an empty prefix accepts any key.
int hlp_CompareNoCaseN(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = hlp_LowerAscii((unsigned char)a[i]), cb = hlp_LowerAscii((unsigned char)b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// ---- registry elements: the key is the broker string inside the add-on's
// tag map, not a copy; the value is moved in.

TAMR_ERROR hlp_AddonKeyCopy(const void *key, KxHeap *, void **stored) {
  *stored = const_cast<void *>(key);
  return 0;
}
// The key is text inside the tag map, and hlp_AddonFree releases that map; freeing it here would
// release the text twice.
void hlp_AddonKeyFree(void *, KxHeap *) {}
// The registry order ignores case, so broker strings that differ only in case count as the same
// key.
int hlp_AddonKeyCompare(const void *a, const void *b) {
  return hlp_CompareNoCase(static_cast<const char *>(a), static_cast<const char *>(b));
}
TAMR_ERROR hlp_AddonCopy(const void *value, KxHeap *heap, void **stored) {
  auto *src = const_cast<KxBrkAddon *>(static_cast<const KxBrkAddon *>(value));
  auto *rec = tts_kx_heap_New<KxBrkAddon>(heap);
  if (rec == nullptr) return KX_BRK_ERR_NO_MEMORY;
  *rec = *src;
  // An emptied source tells tts_kx_engbrk_loc_RegisterMap that the map has changed hands, even if
  // the insertion fails afterwards.
  src->tagMap = nullptr;
  src->archive = nullptr;
  *stored = rec;
  return 0;
}
void hlp_AddonFree(void *stored, KxHeap *heap) {
  auto *rec = static_cast<KxBrkAddon *>(stored);
  if (rec == nullptr) return;
  if (rec->tagMap) tts_kx_hdrpars_FreeHeader(rec->tagMap);
  // An archive still attached at class close is released with its add-on.
  if (rec->archive) tts_kx_clcarchive_ObjClose(rec->archive);
  tts_kx_heap_Free(heap, rec);
}

const IElem BRK_ADDON_IELEM = {hlp_AddonKeyCopy, hlp_AddonKeyFree, hlp_AddonKeyCompare, hlp_AddonCopy,
                               hlp_AddonFree};

// Searches one level only; tags nested in children are not seen. The text remains the property of
// the map.
const char *hlp_TopTagText(zmitmap *tagMap, const char *tag) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(tagMap, tag, &v) != 0 || v == nullptr) return nullptr;
  return static_cast<HdrTag *>(v)->text;
}

}  // namespace

// Registers one parsed tag map; the map is always consumed.
TAMR_ERROR tts_kx_engbrk_loc_RegisterMap(KxBrokerClass *cls, zmitmap *map, const char *source) {
  KxLog *log = cls->rsrc->pLog;
  // The broker string points into the map itself, so registry key and map have the same lifetime.
  KxBrkAddon addon{map, hlp_TopTagText(map, "BROKERSTRING"), nullptr};
  // Without a BROKERSTRING tag there is no key to register under. The map is freed here because
  // the caller has already given it up.
  if (addon.brokerString == nullptr) {
    tts_kx_hdrpars_FreeHeader(map);
    return KX_BRK_ERR_TAG_NOT_FOUND;
  }
  tts_kx_critsec_Enter(cls->registryLock);
  TAMR_ERROR e = tts_kx_zmitmap_Insert(cls->registry, addon.brokerString, &addon);
  tts_kx_critsec_Leave(cls->registryLock);
  if (e != 0) {
    // The map was either moved into the record that the failed insertion
    // already released, or is still ours.
    if (addon.tagMap) tts_kx_hdrpars_FreeHeader(addon.tagMap);
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, 289, "%s%s", "file", source);
    // A broker string registered before wins; the later header is dropped.
    if (e == KX_ZMITMAP_ERR_DUPLICATE) return 0;
    return e;
  }
  return 0;
}

namespace {

// Registration from a header text: the first line is skipped unless the
// text starts with "<?xml".
TAMR_ERROR hlp_RegisterText(KxBrokerClass *cls, const char *text) {
  const char *start = text;
  // The tests run left to right and stop at the first mismatch, so a text shorter than five
  // characters is not read past its terminator.
  if (!(text[0] == '<' && text[1] == '?' && text[2] == 'x' && text[3] == 'm' && text[4] == 'l')) {
    const char *p = text;
    while (*p && *p != '\n' && *p != '\r') ++p;
    // A text with no line break at all is parsed from its beginning. Otherwise the whole run of
    // line breaks is skipped: for "AB", two CR LF pairs and then the header, parsing starts right
    // after the fourth break character.
    if (*p) {
      while (*p == '\n' || *p == '\r') ++p;
      start = p;
    }
  }
  zmitmap *one = nullptr;
  vector *many = nullptr;
  TAMR_ERROR e = tts_kx_hdrpars_ReadHeaderText(cls->rsrc->pHeap, start, &one, &many);
  if (e != 0) {
    tts_kx_log_OutPublic(cls->rsrc->pLog, &tts_kx_modInfoBroker, 276, nullptr);
    return e;
  }
  // The reader delivers either one map or a vector of maps; a null vector selects the single map.
  if (many == nullptr) return tts_kx_engbrk_loc_RegisterMap(cls, one, "BINBROKER");
  TAMR_U32 n = tts_kx_vector_GetSize(many);
  TAMR_ERROR first = 0, failed = 0;
  for (TAMR_U32 i = 0; i < n; ++i) {
    void *slot = nullptr;
    tts_kx_vector_GetElemAt(many, i, &slot);
    zmitmap *map = *static_cast<zmitmap **>(slot);
    // After a map without a broker string the remaining ones are released unregistered, because
    // the vector does not free the maps it points to. With maps A, B and C where B lacks the tag,
    // A stays registered, C is dropped and the error for B is returned.
    if (first != 0) {
      tts_kx_hdrpars_FreeHeader(map);
      continue;
    }
    e = tts_kx_engbrk_loc_RegisterMap(cls, map, "BINBROKER");
    if (e == KX_BRK_ERR_TAG_NOT_FOUND) first = e;  // maps after it are freed
    else if (e != 0 && failed == 0) failed = e;    // the others are still registered
  }
  tts_kx_vector_ObjClose(many);
  // The missing tag outranks other failures; among those others, the earliest is returned.
  return first != 0 ? first : failed;
}

TAMR_ERROR hlp_RegisterChecked(KxBrokerClass *cls, const char *text) {
  TAMR_ERROR e = hlp_RegisterText(cls, text);
  // Success with an empty registry is turned into an error. The test looks at the whole registry,
  // so a text that adds nothing still succeeds when earlier add-ons are present.
  if (e == 0 && tts_kx_zmitmap_GetSize(cls->registry) == 0) e = KX_BRK_ERR_EMPTY;
  return e;
}

char *hlp_DupStr(KxHeap *heap, const char *s) {
  size_t n = tts_kx_cstdlib_strlen(s);
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}

// Copies the directory settings so the caller may drop its own. On failure the parts already
// copied stay in the class, and hlp_FreeClass releases them.
TAMR_ERROR hlp_CopyDirs(KxBrokerClass *cls, const KxBrokerInstallInfo *info) {
  KxHeap *heap = cls->rsrc->pHeap;
  if (info->szRootDir != nullptr && (cls->rootDir = hlp_DupStr(heap, info->szRootDir)) == nullptr)
    return KX_BRK_ERR_NO_MEMORY;
  if (info->u16DirCount == 0 || info->pszDirs == nullptr) return 0;
  cls->dirs = tts_kx_heap_New<char *>(heap, info->u16DirCount);
  if (cls->dirs == nullptr) return KX_BRK_ERR_NO_MEMORY;
  // The count is set once the array exists, because hlp_FreeClass walks the array up to this
  // number.
  cls->u16DirCount = info->u16DirCount;
  for (TAMR_U16 i = 0; i < info->u16DirCount; ++i) {
    // A null entry keeps its position and gets no copy, so the indexes still match those of the
    // caller.
    if (info->pszDirs[i] == nullptr) continue;
    if ((cls->dirs[i] = hlp_DupStr(heap, info->pszDirs[i])) == nullptr) return KX_BRK_ERR_NO_MEMORY;
  }
  return 0;
}

// Also takes down a class that was only partly built, which is why the maps and locks are tested
// first.
void hlp_FreeClass(KxBrokerClass *cls) {
  KxHeap *heap = cls->rsrc->pHeap;
  for (TAMR_U16 i = 0; cls->dirs != nullptr && i < cls->u16DirCount; ++i) tts_kx_heap_Free(heap, cls->dirs[i]);
  tts_kx_heap_Free(heap, cls->dirs);
  tts_kx_heap_Free(heap, cls->rootDir);
  // Interfaces go first because closing them runs component code; the registry and both locks
  // still exist at that point.
  if (cls->interfaces) tts_kx_zmitmap_ObjClose(cls->interfaces);
  if (cls->registry) tts_kx_zmitmap_ObjClose(cls->registry);
  if (cls->registryLock) tts_kx_critsec_ObjClose(cls->registryLock);
  if (cls->dataLock) tts_kx_critsec_ObjClose(cls->dataLock);
  tts_kx_heap_Free(heap, cls);
}

}  // namespace

// Defined with the interface query.
extern const IElem BRK_INTF_IELEM;

// The lock covers the lookup alone, and callers use the add-on after it is released. An entry must
// therefore stay in place until the class closes.
KxBrkAddon *tts_kx_engbrk_loc_FindAddon(KxBrokerClass *cls, const char *brokerString) {
  if (cls == nullptr || brokerString == nullptr) return nullptr;
  void *v = nullptr;
  tts_kx_critsec_Enter(cls->registryLock);
  TAMR_ERROR e = tts_kx_zmitmap_Find(cls->registry, brokerString, &v);
  tts_kx_critsec_Leave(cls->registryLock);
  return e == 0 ? static_cast<KxBrkAddon *>(v) : nullptr;
}

TAMR_ERROR tts_kx_engbrk_ClassOpen(KX_HRESOURCE hRsrc, const KxBrokerInstallInfo *info, KxBrokerClass **out) {
  if (out) *out = nullptr;
  if (info == nullptr || out == nullptr) return KX_BRK_ERR_INVALID_ARG;
  // Kind 3 registers a single header text, kind 2 works from the directory list; other kinds are
  // refused before anything is allocated.
  if (info->u16Kind != 2 && info->u16Kind != 3) return KX_BRK_ERR_NOT_SUPPORTED;
  RsrcRecord *rec = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rec);
  if (e) return e;
  hlp_Trace(rec->pLog, "ClassOpen : Begin");
  auto *cls = tts_kx_heap_New<KxBrokerClass>(rec->pHeap);
  if (cls == nullptr) return KX_BRK_ERR_NO_MEMORY;
  cls->hRsrc = hRsrc;
  cls->rsrc = rec;
  cls->u16Kind = info->u16Kind;
  // Each step runs only if the previous ones succeeded. The first error falls through to the
  // single cleanup below, which closes whatever was opened.
  e = tts_kx_critsec_ObjOpen(rec->pCritSecClass, rec->pHeap, &cls->dataLock);
  if (e == 0) e = tts_kx_critsec_ObjOpen(rec->pCritSecClass, rec->pHeap, &cls->registryLock);
  if (e == 0) e = tts_kx_zmitmap_ObjOpen(rec->pHeap, 0, &cls->interfaces, BRK_INTF_IELEM);
  if (e == 0) e = tts_kx_zmitmap_ObjOpen(rec->pHeap, 0, &cls->registry, BRK_ADDON_IELEM);
  if (e == 0) {
    if (info->u16Kind == 3) {
      e = info->szHeaderText ? hlp_RegisterChecked(cls, info->szHeaderText) : KX_BRK_ERR_INVALID_ARG;
    } else {
      // Directory lists are registered by the directory scan.
      e = hlp_CopyDirs(cls, info);
      // The update comes after the copying and is skipped if a copy failed.
      if (e == 0) e = tts_kx_engbrk_ClassUpdate(cls);
    }
  }
  if (e != 0) {
    hlp_FreeClass(cls);
    return e;
  }
  *out = cls;
  hlp_Trace(rec->pLog, "ClassOpen : End");
  return 0;
}

TAMR_ERROR tts_kx_engbrk_ClassClose(KxBrokerClass *cls) {
  if (cls == nullptr) return 0;
  hlp_FreeClass(cls);
  return 0;
}

TAMR_ERROR tts_kx_engbrk_AddSystemInfo(KxBrokerClass *cls, const char *headerText) {
  if (cls == nullptr || headerText == nullptr) return KX_BRK_ERR_NULL_ARG;
  // The data lock is taken here and the registry lock inside the registration. Taking them in the
  // opposite order elsewhere could deadlock with this call or with an interface query.
  tts_kx_critsec_Enter(cls->dataLock);
  TAMR_ERROR e = hlp_RegisterChecked(cls, headerText);
  tts_kx_critsec_Leave(cls->dataLock);
  return e;
}

namespace {

// Writes (or, with a null buffer, counts) header text. A walk whose
// iterator cannot be opened fails, so a counting pass and a writing pass
// either agree or the text is refused; the writer never passes `cap`.
struct SysInfoWriter {
  // Null selects the counting pass, in which cap is not used.
  char *out;
  size_t cap;
  size_t n;
  bool failed;

  void Put(const char *s) {
    size_t len = tts_kx_cstdlib_strlen(s);
    if (out != nullptr) {
      // Comparing with the space left avoids overflow in n + len, and n never exceeds cap, so the
      // subtraction cannot wrap. With cap 10 and n 8, two more characters fit and three set the
      // failure flag.
      if (len > cap - n) {
        failed = true;
        return;
      }
      tts_kx_cstdlib_memcpy(out + n, s, len);
    }
    n += len;
  }

  // `depth` counts the maps above this one; the parser never builds tag
  // maps nested deeper than its bound, and a walk that finds one fails.
  void Tags(zmitmap *map, TAMR_U32 depth) {
    // Bounds the recursion, as each nested level of tags costs one call of this method.
    if (depth >= KX_HDRPARS_MAX_DEPTH) {
      failed = true;
      return;
    }
    zmitmap_iterator *it = nullptr;
    if (tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it) != 0) {
      failed = true;
      return;
    }
    void *k = nullptr, *v = nullptr;
    // A failure inside a nested call ends the loops of the outer levels too, and each level still
    // closes its own iterator.
    while (!failed && tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) {
      auto *tag = static_cast<HdrTag *>(v);
      const char *name = static_cast<const char *>(k);
      Put("<");
      Put(name);
      if (tag->attributes) {
        zmitmap_iterator *ai = nullptr;
        if (tts_kx_zmitmap_IteratorOpen(tag->attributes, nullptr, 0, &ai) != 0) {
          failed = true;
          break;
        }
        // Attribute values are plain strings in the map, unlike the tag entries of the outer walk,
        // which are HdrTag records.
        void *ak = nullptr, *av = nullptr;
        while (tts_kx_zmitmap_IteratorNext(ai, &ak, &av) == 0) {
          Put(" ");
          Put(static_cast<const char *>(ak));
          Put("=\"");
          Put(static_cast<const char *>(av));
          Put("\"");
        }
        tts_kx_zmitmap_IteratorClose(ai);
      }
      Put(">");
      Put(tag->text);
      if (tag->children) {
        Put("\n");
        Tags(tag->children, depth + 1);
      }
      Put("</");
      Put(name);
      Put(">\n");
    }
    tts_kx_zmitmap_IteratorClose(it);
  }

  void Registry(zmitmap *registry) {
    zmitmap_iterator *it = nullptr;
    if (tts_kx_zmitmap_IteratorOpen(registry, nullptr, 0, &it) != 0) {
      failed = true;
      return;
    }
    void *k = nullptr, *v = nullptr;
    // Each add-on is written as a complete header of its own with the same fixed frame, so the
    // result is a sequence of headers rather than one document.
    while (!failed && tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) {
      Put("<?xml version=\"1.0\"?>\n<TAMREK>\n<VERSION>TAMR_1.0</VERSION>\n<HEADER>\n");
      Tags(static_cast<KxBrkAddon *>(v)->tagMap, 0);
      Put("</HEADER>\n</TAMREK>\n");
    }
    tts_kx_zmitmap_IteratorClose(it);
  }
};

}  // namespace

TAMR_ERROR tts_kx_engbrk_GetSystemInfo(KxBrokerClass *cls, char **text, size_t *size) {
  if (text) *text = nullptr;
  if (size) *size = 0;
  if (cls == nullptr || text == nullptr || size == nullptr) return KX_BRK_ERR_NULL_ARG;
  // One lock spans both passes. If an add-on were registered between them, the counted size would
  // no longer match the text.
  tts_kx_critsec_Enter(cls->registryLock);
  // Sized exactly by a counting pass over the same walk that writes it.
  SysInfoWriter count{nullptr, 0, 0, false};
  count.Registry(cls->registry);
  char *buf = count.failed ? nullptr : static_cast<char *>(tts_kx_heap_Alloc(cls->rsrc->pHeap, count.n + 1));
  // The writer is given one byte less than was allocated, which reserves room for the terminator.
  // A count of 120 allocates 121 bytes, text fills at most 120, the terminator goes to index 120
  // and the reported size is 121.
  SysInfoWriter write{buf, count.n, 0, false};
  if (buf != nullptr) write.Registry(cls->registry);
  tts_kx_critsec_Leave(cls->registryLock);
  // A failed walk, a failed allocation and a mismatch between the passes all come back as the same
  // error code.
  if (buf == nullptr || write.failed || write.n != count.n) {
    tts_kx_heap_Free(cls->rsrc->pHeap, buf);
    return KX_BRK_ERR_NO_MEMORY;
  }
  buf[write.n] = 0;
  *text = buf;
  *size = write.n + 1;
  return 0;
}

// The text came from the heap of the class, so the class is needed to return it; with a null class
// nothing is freed.
TAMR_ERROR tts_kx_engbrk_FreeSystemInfo(KxBrokerClass *cls, char *text) {
  if (cls != nullptr) tts_kx_heap_Free(cls->rsrc->pHeap, text);
  return 0;
}

// ---- objects ----

TAMR_ERROR tts_kx_engbrk_ObjOpen(const char *identifier, KxBrokerClass *cls, KxBroker **out) {
  if (out) *out = nullptr;
  if (cls == nullptr || out == nullptr) return KX_BRK_ERR_INVALID_ARG;
  KxLog *log = cls->rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "ObjOpen : Begin (%s)",
                     identifier ? identifier : "");
  auto *obj = tts_kx_heap_New<KxBroker>(cls->rsrc->pHeap);
  if (obj == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoBroker, 200, nullptr);
    return KX_BRK_ERR_NO_MEMORY;
  }
  obj->cls = cls;
  obj->log = log;
  const char *mmap = nullptr;
  // The parameter is optional; without it mmapArchives keeps its initial value. "yes" and "true"
  // in any case switch it on, other values switch it off.
  if (cls->rsrc->pParamc && tts_kx_paramc_ParamGetStr(cls->rsrc->pParamc, "broker_mmap_clc_data", &mmap) == 0 &&
      mmap != nullptr)
    obj->mmapArchives = hlp_CompareNoCase(mmap, "yes") == 0 || hlp_CompareNoCase(mmap, "true") == 0;
  *out = obj;
  hlp_Trace(log, "ObjOpen : End");
  return 0;
}

// Defined with the interface query: empties the loaded-interface cache,
// closing every component class.
void tts_kx_engbrk_loc_ClearInterfaces(KxBrokerClass *cls);

TAMR_ERROR tts_kx_engbrk_ObjClose(KxBroker *obj) {
  if (obj == nullptr) return KX_BRK_ERR_INVALID_ARG;
  KxBrokerClass *cls = obj->cls;
  hlp_Trace(obj->log, "ObjClose : Begin");
  // The interface cache is shared by all objects of the class. Only the object that the resource
  // record names as its broker empties it; closing another one leaves loaded components alone.
  if (cls->rsrc->pBroker == obj) {
    tts_kx_critsec_Enter(cls->dataLock);
    tts_kx_engbrk_loc_ClearInterfaces(cls);
    tts_kx_critsec_Leave(cls->dataLock);
  }
  tts_kx_heap_Free(cls->rsrc->pHeap, obj);
  return 0;
}

TAMR_ERROR tts_kx_engbrk_ObjGetClass(KxBroker *obj, KxBrokerClass **cls) {
  if (cls) *cls = nullptr;
  if (obj == nullptr || cls == nullptr) return KX_BRK_ERR_INVALID_ARG;
  *cls = obj->cls;
  return 0;
}

TAMR_ERROR tts_kx_engbrk_SetLog(KxBroker *obj, KxLog *log) {
  if (obj == nullptr) return KX_BRK_ERR_INVALID_ARG;
  // Null returns the object to the log of its class, so obj->log is not cleared by this call.
  obj->log = log ? log : obj->cls->rsrc->pLog;
  return 0;
}

TAMR_ERROR tts_kx_engbrk_TagQuery(KxBroker *obj, const char *brokerString, const char *tag, const char **value) {
  return tts_kx_engbrk_TagQueryEx(obj, brokerString, tag, 0, value);
}

TAMR_ERROR tts_kx_engbrk_TagQueryEx(KxBroker *obj, const char *brokerString, const char *tag, TAMR_U16 mode,
                                    const char **value) {
  // The output is reset before the arguments are checked, so a caller that passes a valid pointer
  // gets null on every error.
  if (value) *value = nullptr;
  if (obj == nullptr || brokerString == nullptr || tag == nullptr || value == nullptr) return KX_BRK_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(obj->cls, brokerString);
  if (addon == nullptr) {
    e = KX_BRK_ERR_NOT_REGISTERED;
  } else {
    const char *text = hlp_TopTagText(addon->tagMap, tag);
    if (text == nullptr)
      e = KX_BRK_ERR_TAG_NOT_FOUND;
    else
      *value = text;
  }
  if (e != 0) {
    // Bit 0 of mode picks the channel for a failed lookup: set, it is a detail line; clear, it is
    // public message 267. The return code is the same either way.
    if (mode & 1)
      tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                         "TagQuery : %s %s not found (%x)", brokerString, tag, e);
    else
      tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 267, "%s%s%s%s%s%x", "Broker String", brokerString,
                           "Tag Name", tag, "wzError", e);
  }
  return e;
}

// Queried values are borrowed from the tag map, so there is nothing to free and the call merely
// leaves a trace.
TAMR_ERROR tts_kx_engbrk_TagRelease(KxBroker *obj, const char *) {
  if (obj) hlp_Trace(obj->log, "TagRelease");
  return 0;
}

// Unlike a tag query, a failed lookup here is reported through the return code alone and writes no
// message.
TAMR_ERROR tts_kx_engbrk_ComponentPathQuery(KxBroker *obj, const char *brokerString, const char **path) {
  if (path) *path = nullptr;
  if (obj == nullptr || brokerString == nullptr || path == nullptr) return KX_BRK_ERR_INVALID_ARG;
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(obj->cls, brokerString);
  if (addon == nullptr) return KX_BRK_ERR_NOT_REGISTERED;
  const char *text = hlp_TopTagText(addon->tagMap, "FULLPATHCOMPONENT");
  if (text == nullptr) return KX_BRK_ERR_TAG_NOT_FOUND;
  *path = text;
  return 0;
}

TAMR_ERROR tts_kx_engbrk_ComponentPathRelease(KxBroker *obj, const char *) {
  if (obj) hlp_Trace(obj->log, "ComponentPathRelease");
  return 0;
}

// ---- tag iterator ----

struct KxBrkTagIterator {
  // Kept so that closing can reach the heap without the broker object.
  RsrcRecord *rsrc;
  char name[kPathComponentMax + 1];  // empty: every entry
  zmitmap_iterator *it;
};

TAMR_ERROR tts_kx_engbrk_TagIteratorOpen(KxBroker *obj, const char *brokerString, const char *query,
                                         TAMR_U16 mode, KxBrkTagIterator **out) {
  if (out) *out = nullptr;
  if (obj == nullptr || brokerString == nullptr || query == nullptr || out == nullptr || brokerString[0] == 0 ||
      query[0] == 0)
    return KX_BRK_ERR_INVALID_ARG;
  RsrcRecord *rsrc = obj->cls->rsrc;
  TAMR_ERROR e = 0;
  KxBrkTagIterator *iter = nullptr;
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(obj->cls, brokerString);
  zmitmap *current = addon ? addon->tagMap : nullptr;
  char piece[kPathComponentMax + 1];
  const char *p = query;
  if (addon == nullptr) e = KX_BRK_ERR_NOT_REGISTERED;
  while (e == 0) {
    const char *end = p;
    while (*end && *end != '/') ++end;
    size_t len = (size_t)(end - p);
    bool last = *end == 0;
    // An overlong piece is never copied, which protects the fixed buffer; it is then rejected in
    // either branch below.
    bool tooLong = len > kPathComponentMax;
    if (!tooLong) {
      tts_kx_cstdlib_memcpy(piece, p, len);
      piece[len] = 0;
    }
    if (!last) {
      void *v = nullptr;
      // The order of the tests matters: after an overlong piece the buffer holds no valid name, so
      // the lookup must not be reached.
      if (tooLong || current == nullptr || tts_kx_zmitmap_Find(current, piece, &v) != 0) {
        e = KX_BRK_ERR_NOT_REGISTERED;
        break;
      }
      current = static_cast<HdrTag *>(v)->children;
      // A tag without nested tags may still be followed by nothing or by a lone '*'; those two
      // cases are decided in the last round. For "A/B/C" with nothing under A, the walk stops
      // here. Reading end[1] is fine because end points at a slash.
      if (current == nullptr && end[1] != 0 && !(end[1] == '*' && end[2] == 0)) {
        e = KX_BRK_ERR_NOT_REGISTERED;
        break;
      }
      // For "A/B" the first round finds A, moves to its children and continues at "B", which is
      // then the last piece.
      p = end + 1;
      continue;
    }
    // The iterator is allocated for the last piece only, so errors in earlier pieces have nothing
    // to release.
    iter = tts_kx_heap_New<KxBrkTagIterator>(rsrc->pHeap);
    if (iter == nullptr) {
      e = KX_BRK_ERR_NO_MEMORY;
      break;
    }
    iter->rsrc = rsrc;
    if (!tooLong && len == 1 && piece[0] == '*') {
      // A tag without nested tags has no map to walk: the map refuses it.
      e = tts_kx_zmitmap_IteratorOpen(current, nullptr, 0, &iter->it);
    } else if (tooLong || current == nullptr) {
      e = KX_BRK_ERR_NOT_REGISTERED;
    } else {
      // The name fits, since piece and name have the same size. It is kept because the Next call
      // needs it to notice the end.
      tts_kx_cstdlib_strcpy(iter->name, piece);
      e = tts_kx_zmitmap_IteratorOpen(current, piece, 1, &iter->it);
      // The map's own code is translated so that a missing last piece looks the same to the caller
      // as a missing earlier one.
      if (e == KX_ZMITMAP_ERR_NOT_FOUND) e = KX_BRK_ERR_NOT_REGISTERED;
    }
    break;
  }
  if (e != 0) {
    if (iter) tts_kx_heap_Free(rsrc->pHeap, iter);
    if (mode & 1)
      tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                         "TagIteratorOpen : %s %s failed (%x)", brokerString, query, e);
    else
      tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 282, "%s%s%s%s%s%x", "Broker String", brokerString,
                           "Query", query, "wzError", e);
    return e;
  }
  *out = iter;
  return 0;
}

TAMR_ERROR tts_kx_engbrk_TagIteratorNext(KxBrkTagIterator *it, const char **name, const char **value,
                                         zmitmap **attributes) {
  if (name) *name = nullptr;
  if (value) *value = nullptr;
  if (attributes) *attributes = nullptr;
  if (it == nullptr || name == nullptr || value == nullptr) return KX_BRK_ERR_INVALID_ARG;
  void *k = nullptr, *v = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_IteratorNext(it->it, &k, &v);
  if (e != 0) return e;
  // The map iterator runs on into entries with other names. For a named query the first different
  // key therefore ends the iteration; an empty name lets all entries through.
  if (it->name[0] != 0 && tts_kx_cstdlib_strcmp(static_cast<const char *>(k), it->name) != 0) return KX_BRK_ERR_END;
  // A tag with nested tags reports a null value even if it has text of its own, which tells the
  // caller to descend with a longer query.
  auto *tag = static_cast<HdrTag *>(v);
  *name = static_cast<const char *>(k);
  *value = tag->children ? nullptr : tag->text;
  if (attributes) *attributes = tag->attributes;
  return 0;
}

TAMR_ERROR tts_kx_engbrk_TagIteratorClose(KxBrkTagIterator *it) {
  if (it == nullptr) return KX_BRK_ERR_INVALID_ARG;
  tts_kx_zmitmap_IteratorClose(it->it);
  tts_kx_heap_Free(it->rsrc->pHeap, it);
  return 0;
}

// ---- component table iterator ----

struct KxBrkComponentIterator {
  RsrcRecord *rsrc;
  // Each step takes the registry lock through this object, so the broker must stay open as long as
  // the iterator.
  KxBroker *obj;
  char *query;  // private copy
  size_t prefixLen;
  zmitmap_iterator *it;  // null when no entry is at or above the query
  // Reused by every step, so the record handed out is overwritten by the next one.
  KxBrkComponentInfo info;
};

TAMR_ERROR tts_kx_engbrk_ComponentTableIteratorOpen(KxBroker *obj, const char *query, KxBrkComponentIterator **out) {
  if (out) *out = nullptr;
  if (obj == nullptr || query == nullptr || out == nullptr) return KX_BRK_ERR_INVALID_ARG;
  RsrcRecord *rsrc = obj->cls->rsrc;
  auto *iter = tts_kx_heap_New<KxBrkComponentIterator>(rsrc->pHeap);
  size_t n = tts_kx_cstdlib_strlen(query);
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, n + 1));
  // Both allocations are made before the test, so one check and one cleanup serve either failure.
  if (iter == nullptr || copy == nullptr) {
    tts_kx_heap_Free(rsrc->pHeap, iter);
    tts_kx_heap_Free(rsrc->pHeap, copy);
    return KX_BRK_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(copy, query, n + 1);
  iter->rsrc = rsrc;
  iter->obj = obj;
  iter->query = copy;
  const char *star = tts_kx_cstdlib_strchr(copy, '*');
  iter->prefixLen = star ? (size_t)(star - copy) : n;
  tts_kx_critsec_Enter(obj->cls->registryLock);
  TAMR_ERROR e = tts_kx_zmitmap_IteratorOpen(obj->cls->registry, copy, 0, &iter->it);
  tts_kx_critsec_Leave(obj->cls->registryLock);
  // Finding no starting entry is not an error here. The iterator is returned with a null map
  // iterator, and the first step reports the end.
  if (e != 0 && e != KX_ZMITMAP_ERR_NOT_FOUND) {
    tts_kx_heap_Free(rsrc->pHeap, copy);
    tts_kx_heap_Free(rsrc->pHeap, iter);
    return e;
  }
  *out = iter;
  return 0;
}

namespace {

// Pieces of the query between '*' occur in order; a non-empty piece not
// ending in '/' must end at the end of the broker string.
bool hlp_Matches(const char *query, const char *bs) {
  const char *pos = bs;
  size_t bsLen = tts_kx_cstdlib_strlen(bs);
  const char *q = query;
  for (;;) {
    const char *end = q;
    while (*end && *end != '*') ++end;
    size_t len = (size_t)(end - q);
    if (len > 0) {
      const char *hit = nullptr;
      for (const char *s = pos; *s; ++s) {
        if (tts_kx_cstdlib_strncmp(s, q, len) == 0) {
          hit = s;
          break;
        }
      }
      if (hit == nullptr) return false;
      pos = hit + len;
      // A piece ending in a slash may leave text behind it, so the query "voice/" accepts
      // "voice/anna" even without a star.
      if (q[len - 1] != '/' && pos != bs + bsLen) return false;
    }
    // An empty query, like a lone '*', has no non-empty piece to look for and therefore accepts
    // every broker string.
    if (*end == 0) return true;
    q = end + 1;
  }
}

}  // namespace

TAMR_ERROR tts_kx_engbrk_ComponentTableIteratorNext(KxBrkComponentIterator *it, const char **brokerString,
                                                    const KxBrkComponentInfo **info) {
  if (brokerString) *brokerString = nullptr;
  if (info) *info = nullptr;
  if (it == nullptr) return KX_BRK_ERR_INVALID_ARG;
  if (it->it == nullptr) return KX_ZMITMAP_ERR_END;
  for (;;) {
    void *k = nullptr, *v = nullptr;
    // The lock is held for one step, not for the whole iteration, so other threads can use the
    // registry between calls.
    tts_kx_critsec_Enter(it->obj->cls->registryLock);
    TAMR_ERROR e = tts_kx_zmitmap_IteratorNext(it->it, &k, &v);
    tts_kx_critsec_Leave(it->obj->cls->registryLock);
    if (e != 0) return e;
    const char *bs = static_cast<const char *>(k);
    // Keys arrive in case-insensitive order. Once a key sorts above the fixed prefix no later one
    // can share it, so the walk ends here. With prefix "voice/", a key starting with "w" stops it.
    if (hlp_CompareNoCaseN(bs, it->query, it->prefixLen) > 0) return KX_BRK_ERR_END;
    // A key within the prefix range that fails the pattern is skipped, not taken as the end,
    // because a later one may still match.
    if (!hlp_Matches(it->query, bs)) continue;
    if (brokerString) *brokerString = bs;
    if (info) {
      auto *addon = static_cast<KxBrkAddon *>(v);
      const char *t;
      // The strings point into the add-on's tag map. Missing tags become empty strings, so name,
      // language and version are never null.
      it->info.brokerString = bs;
      it->info.name = (t = hlp_TopTagText(addon->tagMap, "NAME")) ? t : "";
      it->info.language = (t = hlp_TopTagText(addon->tagMap, "LANGUAGE")) ? t : "";
      it->info.version = (t = hlp_TopTagText(addon->tagMap, "VERSION")) ? t : "";
      *info = &it->info;
    }
    return 0;
  }
}

TAMR_ERROR tts_kx_engbrk_ComponentTableIteratorClose(KxBrkComponentIterator *it) {
  if (it == nullptr) return KX_BRK_ERR_INVALID_ARG;
  // The map iterator is null when the open call found no starting entry.
  if (it->it) tts_kx_zmitmap_IteratorClose(it->it);
  tts_kx_heap_Free(it->rsrc->pHeap, it->query);
  tts_kx_heap_Free(it->rsrc->pHeap, it);
  return 0;
}
