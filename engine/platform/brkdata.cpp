// The broker's interface table and its data layer: data opened by broker
// string, mapped in windows, frozen and closed.
#include "platform/broker.h"
#include "platform/clcarchive.h"
#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/hdrpars.h"

// Broker data handle: plain data keeps the data services' handle; an
// archive entry the shared archive and the entry's index.
struct KxBrkData {
  // Used only on the plain path. The functions below test `archive` first and touch this handle
  // only when that is null.
  KxDataHandle *data;
  // Non-null marks an archive entry. The archive is shared by the handles opened on it and counted
  // in its refCount, so one handle must not close it while others remain.
  KxBrkArchive *archive;
  TAMR_U32 entry;
};

namespace {

// The text goes through "%s", so a percent sign in it is not read as a format.
void hlp_Trace(KxLog *log, const char *what) {
  tts_kx_log_OutText(log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

// An absent tag and a tag stored with a null value both give null. The text belongs to the tag
// map, so callers must not free it.
const char *hlp_TagText(zmitmap *tagMap, const char *tag) {
  void *v = nullptr;
  if (tts_kx_zmitmap_Find(tagMap, tag, &v) != 0 || v == nullptr) return nullptr;
  return static_cast<HdrTag *>(v)->text;
}

// Takes exactly n bytes and adds the terminator itself, so the source may be the front part of a
// longer string. The caller frees the copy on the same heap.
char *hlp_Dup(KxHeap *heap, const char *s, size_t n) {
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Walks the spellings under which a data name may be registered, in
// order: the name, its surrogate (when it differs), the copy in which the
// first "mpthreeml" and all after it read "mpthreevadml", and that copy's
// surrogate (when it differs). `accept` sees each registered add-on; the
// first it takes is handed out (null when none is). Only running out of
// memory for a spelling fails.
template <typename Accept>
TAMR_ERROR hlp_WalkSpellings(KxBrokerClass *cls, const char *name, Accept accept, KxBrkAddon **out) {
  *out = nullptr;
  KxHeap *heap = cls->rsrc->pHeap;
  // A registered add-on that `accept` refuses does not end the walk. hlp_DetachArchive relies on
  // this to pass over an add-on holding a different archive.
  auto tryName = [&](const char *spelling) {
    KxBrkAddon *a = tts_kx_engbrk_loc_FindAddon(cls, spelling);
    if (a != nullptr && accept(a)) *out = a;
    return *out != nullptr;
  };
  // Tries the surrogate of `spelling` when it differs from it.
  auto trySurrogate = [&](const char *spelling, size_t n, bool *found) -> TAMR_ERROR {
    // The surrogate replaces characters one for one, so it needs no more room than the spelling
    // and its terminator.
    char *sur = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    if (sur == nullptr) return KX_BRK_ERR_NO_MEMORY;
    tts_kx_engbrk_loc_Surrogate(spelling, sur);
    *found = tts_kx_cstdlib_strcmp(sur, spelling) != 0 && tryName(sur);
    tts_kx_heap_Free(heap, sur);
    return 0;
  };
  if (tryName(name)) return 0;
  bool found = false;
  TAMR_ERROR e = trySurrogate(name, tts_kx_cstdlib_strlen(name), &found);
  if (e != 0 || found) return e;
  const char *hit = tts_kx_cstdlib_strstr(name, "mpthreeml");
  if (hit == nullptr) return 0;
  const size_t head = (size_t)(hit - name);
  // For "abc/mpthreeml-22" the hit is at 4, so altLen is 16 and the copy reads "abc/mpthreevadml".
  // The "-22" is dropped, and the surrogate tried after it is "abc_mpthreevadml".
  const size_t altLen = head + 12;  // strlen("mpthreevadml")
  char *alt = static_cast<char *>(tts_kx_heap_Alloc(heap, altLen + 1));
  if (alt == nullptr) return KX_BRK_ERR_NO_MEMORY;
  // This copies no terminator; the strcpy that follows supplies it.
  tts_kx_cstdlib_memcpy(alt, name, head);
  tts_kx_cstdlib_strcpy(alt + head, "mpthreevadml");
  // `found` needs no check here, since a match is already in *out and no spelling is left to try.
  if (!tryName(alt)) e = trySurrogate(alt, altLen, &found);
  tts_kx_heap_Free(heap, alt);
  return e;
}

// The registered add-on of a data name under any of its spellings.
TAMR_ERROR hlp_FindAddonVariants(KxBrokerClass *cls, const char *name, KxBrkAddon **out) {
  // Accepts whatever is registered, so the earliest spelling in the walk wins.
  return hlp_WalkSpellings(cls, name, [](KxBrkAddon *) { return true; }, out);
}

}  // namespace

// Keeps ASCII letters, digits, '_' and '-', turns '/' into '_' and each other byte into '-':
// "tts/abc.dat" becomes "tts_abc-dat". `out` needs strlen(name) + 1 bytes. The mapping loses
// information, as "a.b" and "a:b" both give "a-b". Applying it twice changes nothing more.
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
  // Only the exact string is looked up here, without the alternative spellings that opening data
  // tries.
  KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(obj->cls, brokerString);
  if (addon == nullptr) {
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 293, "%s%s", "brokerString", brokerString);
    return KX_BRK_ERR_NOT_REGISTERED;
  }
  // Replacement needs a file path from the tag map. Unlike an open, it does not fall back to the
  // lower-cased name.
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

// Flags of 0 mean failures are reported as public log messages.
TAMR_ERROR tts_kx_engbrk_DataOpen(KxBroker *obj, const char *brokerString, KxBrkData **data) {
  return tts_kx_engbrk_DataOpenEx(obj, brokerString, 0, data);
}

namespace {

// An add-on registered for an archive name that no header declares; its
// tag map holds only BROKERSTRING.
TAMR_ERROR hlp_RegisterArchiveName(KxBrokerClass *cls, const char *name, KxBrkAddon **out) {
  *out = nullptr;
  zmitmap *map = nullptr;
  TAMR_ERROR e = tts_kx_hdrpars_CreateSurrogateTagMap(cls->rsrc->pHeap, name, "", &map);
  if (e != 0) return e;
  // With this tag gone hlp_TagText returns null, which makes hlp_OpenEntry use the lower-cased
  // archive name as the file name.
  tts_kx_zmitmap_Remove(map, "FULLPATHCOMPONENT");
  e = tts_kx_engbrk_loc_RegisterMap(cls, map, name);
  if (e != 0) return e;
  *out = tts_kx_engbrk_loc_FindAddon(cls, name);
  // Registration hands back no add-on, so it is looked up again by name, and a miss counts as a
  // failure.
  return *out ? 0 : KX_BRK_ERR_NOT_REGISTERED;
}

// Looks an entry up under its surrogate, case-insensitively, and counts the
// new reference.
TAMR_ERROR hlp_FindEntry(KxBroker *obj, KxBrkArchive *arc, const char *archiveName, const char *entry, bool quiet,
                         TAMR_U32 *index) {
  KxBrokerClass *cls = obj->cls;
  size_t n = tts_kx_cstdlib_strlen(entry);
  char sur[128];
  bool found = false;
  // Names of up to 127 characters fit with their terminator. A longer one is not searched for and
  // ends as not registered.
  if (n < sizeof sur) {
    tts_kx_engbrk_loc_Surrogate(entry, sur);
    for (TAMR_U32 i = 0; i < arc->entryCount; ++i) {
      // An entry asked for as "Abc/x.dat" becomes "Abc_x-dat" and matches a stored "abc_x-dat". If
      // several stored names match, the first index is used.
      if (tts_kx_WZ_stricmp(arc->entries[i].name, sur) == 0) {
        *index = i;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    if (quiet)
      tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                         "brk_DataOpen : SearchClcArchive failed: %s:%s", archiveName, entry);
    else
      tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 257, "%s%s%s%s", "archive", archiveName, "data", entry);
    return KX_BRK_ERR_NOT_REGISTERED;
  }
  // The caller, tts_kx_engbrk_DataOpenEx, already holds dataLock, so this entry is nested and the
  // lock has to be re-entrant.
  tts_kx_critsec_Enter(cls->dataLock);
  ++arc->refCount;
  tts_kx_critsec_Leave(cls->dataLock);
  return 0;
}

// Quiet opens get only a detail-level text line. Otherwise the public message names the file
// separately only when it differs from the broker string.
void hlp_OpenFailed(KxBroker *obj, bool quiet, const char *name, const char *fileName, TAMR_ERROR e) {
  if (quiet)
    tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, KX_LOG_LEVEL_DETAIL, 0,
                       "brk_DataOpen : osspi_DataOpen failed: %s, %x", name, e);
  else if (tts_kx_cstdlib_strcmp(fileName, name) == 0)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 275, "%s%s%s%x", "BrokerString", name, "wzerror", e);
  else
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 275, "%s%s%s%s%s%x", "BrokerString", name, "file",
                         fileName, "wzerror", e);
}

// Opens and parses the archive of an add-on and attaches it.
TAMR_ERROR hlp_OpenArchive(KxBroker *obj, KxBrkAddon *addon, const char *archiveName, const char *fileName,
                           bool quiet) {
  KxBrokerClass *cls = obj->cls;
  RsrcRecord *r = cls->rsrc;
  KxDataHandle *file = nullptr;
  TAMR_ERROR e = tts_kx_osspi_DataOpen(r->pDataClass, r->pHeap, fileName, &file);
  if (e != 0) {
    hlp_OpenFailed(obj, quiet, archiveName, fileName, e);
    return e;
  }
  KxBrkArchive *arc = nullptr;
  e = tts_kx_clcarchive_ObjOpen(cls->hRsrc, archiveName, &arc);
  if (e != 0) {
    tts_kx_osspi_DataClose(file);
    return e;
  }
  // Both conditions must hold: the object's switch is on and the archive name contains "clc" in
  // lower case. Otherwise the archive is read from the open file.
  const bool memoryMode = tts_kx_cstdlib_strstr(archiveName, "clc") != nullptr && obj->mmapArchives;
  bool parsed = false;
  if (memoryMode) {
    TAMR_U32 size = 0;
    const void *ptr = nullptr;
    e = tts_kx_osspi_DataMap(file, 0, &size, &ptr);
    if (e == 0) {
      KxClcMemReader mem{ptr, size, 0};
      e = tts_kx_clcarchive_Parse(arc, &tts_kx_clcarchive_g_MemReaderCallbacks, &mem, nullptr, KX_CLC_MODE_MEMORY);
      parsed = true;
      // The mapping ends here and the file is closed next, so the parsed archive must not keep
      // pointers into `ptr`.
      tts_kx_osspi_DataUnmap(file, ptr);
    }
    tts_kx_osspi_DataClose(file);
    file = nullptr;
  } else {
    e = tts_kx_clcarchive_Parse(arc, &tts_kx_osspi_g_ClcReaderCallbacks, file, nullptr, KX_CLC_MODE_STREAM);
    parsed = true;
    if (e == 0) {
      arc->dataHandle = file;  // the archive closes it
      // Ownership has passed to the archive, which reads entries from the file later. Clearing the
      // local keeps the cleanup below from closing it.
      file = nullptr;
    }
  }
  if (e != 0) {
    // A parse that failed on the data has closed the archive itself.
    bool closed = parsed && (e == KX_CLC_ERR_FORMAT || e == KX_CLC_ERR_NO_MEMORY);
    // The archive is still open when mapping failed before any parse, or when the parse failed
    // with another code. `parsed` matters because a mapping error might carry one of the same
    // codes.
    if (!closed) tts_kx_clcarchive_ObjClose(arc);
    // Non-null only after a failed stream parse, where the archive has not taken the file over.
    if (file) tts_kx_osspi_DataClose(file);
    return e;
  }
  // Attached only after a complete parse, so later opens can reuse it without checking its state.
  addon->archive = arc;
  return 0;
}

// Detaches an archive from the add-on it was attached to, found under the
// spellings of the archive's broker string through which the open found it.
// Fails only for lack of memory, and then leaves the archive attached.
TAMR_ERROR hlp_DetachArchive(KxBrokerClass *cls, KxBrkArchive *arc) {
  KxBrkAddon *addon = nullptr;
  // Comparing the archive pointer matters because an earlier spelling may be registered for
  // another add-on, whose archive must stay attached.
  TAMR_ERROR e = hlp_WalkSpellings(
      cls, arc->brokerString, [arc](KxBrkAddon *a) { return a->archive == arc; }, &addon);
  if (e != 0) return e;
  if (addon != nullptr) addon->archive = nullptr;
  return 0;
}

TAMR_ERROR hlp_OpenEntry(KxBroker *obj, const char *name, const char *colon, bool quiet, KxBrkData *h) {
  KxBrokerClass *cls = obj->cls;
  KxHeap *heap = cls->rsrc->pHeap;
  // The split is at the colon passed in, the first one after the leading character. "a:b:c" gives
  // archive "a" and entry "b:c", which is searched for as "b-c".
  size_t archiveLen = (size_t)(colon - name);
  char *archiveName = hlp_Dup(heap, name, archiveLen);
  if (archiveName == nullptr) return KX_BRK_ERR_NO_MEMORY;
  const char *entry = colon + 1;
  KxBrkAddon *addon = nullptr;
  TAMR_ERROR e = hlp_FindAddonVariants(cls, archiveName, &addon);
  // The new registration is not undone if the open fails later, so the next attempt finds the
  // add-on by name.
  if (e == 0 && addon == nullptr) e = hlp_RegisterArchiveName(cls, archiveName, &addon);
  bool opened = false;
  // An archive already attached is reused, so entries of one archive share a single parse.
  if (e == 0 && addon->archive == nullptr) {
    const char *fullPath = hlp_TagText(addon->tagMap, "FULLPATHCOMPONENT");
    char *lower = nullptr;
    if (fullPath == nullptr) {
      // The lower-cased text is a separate copy because hlp_OpenArchive still needs the original
      // spelling for its "clc" test, its messages and the archive's broker string.
      lower = hlp_Dup(heap, archiveName, archiveLen);
      if (lower == nullptr) e = KX_BRK_ERR_NO_MEMORY;
      for (size_t i = 0; lower && i < archiveLen; ++i) lower[i] = (char)tts_kx_cstdlib_tolower((unsigned char)lower[i]);
    }
    if (e == 0) e = hlp_OpenArchive(obj, addon, archiveName, fullPath ? fullPath : lower, quiet);
    tts_kx_heap_Free(heap, lower);
    opened = e == 0;
  }
  if (e == 0) {
    h->archive = addon->archive;
    e = hlp_FindEntry(obj, h->archive, addon->brokerString, entry, quiet, &h->entry);
    if (e != 0) {
      // A newly opened archive that lacks the entry is closed again.
      if (opened && h->archive->refCount == 0) {
        // The add-on must drop the pointer before the archive goes, or the next open would reuse a
        // closed archive. An archive that was attached before this call is left alone.
        addon->archive = nullptr;
        tts_kx_clcarchive_ObjClose(h->archive);
      }
      h->archive = nullptr;
    }
  }
  tts_kx_heap_Free(heap, archiveName);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_engbrk_DataOpenEx(KxBroker *obj, const char *name, TAMR_U16 flags, KxBrkData **data) {
  if (data) *data = nullptr;
  if (obj == nullptr || name == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  hlp_Trace(obj->log, "DataOpen : Begin");
  KxBrokerClass *cls = obj->cls;
  KxHeap *heap = cls->rsrc->pHeap;
  // Bit 0 changes only how failures are logged, not the status returned. The other bits are
  // ignored.
  const bool quiet = (flags & 1) != 0;
  auto *h = tts_kx_heap_New<KxBrkData>(heap);
  if (h == nullptr) return KX_BRK_ERR_NO_MEMORY;
  // Names with ':' after their first character address archive entries; a
  // leading ':' is taken as part of a plain name.
  const char *colon = name[0] ? tts_kx_cstdlib_strchr(name + 1, ':') : nullptr;
  TAMR_ERROR e = 0;
  if (colon != nullptr) {
    // The lock spans lookup, parse, attach and reference count. Otherwise two threads could each
    // open the same archive, or a close could free it before the new reference is counted.
    tts_kx_critsec_Enter(cls->dataLock);
    e = hlp_OpenEntry(obj, name, colon, quiet, h);
    tts_kx_critsec_Leave(cls->dataLock);
  } else {
    KxBrkAddon *addon = nullptr;
    e = hlp_FindAddonVariants(cls, name, &addon);
    const char *fullPath = addon ? hlp_TagText(addon->tagMap, "FULLPATHCOMPONENT") : nullptr;
    char *lower = nullptr;
    const char *fileName = fullPath;
    // Reached when no add-on was found or it has no path. The name itself, lower-cased, then
    // serves as the file name.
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
      if (e != 0) hlp_OpenFailed(obj, quiet, name, fileName, e);
    }
    tts_kx_heap_Free(heap, lower);
  }
  if (e != 0) {
    // The caller's pointer is still null from the start of the call, so a failed open leaves
    // nothing to close.
    tts_kx_heap_Free(heap, h);
    return e;
  }
  *data = h;
  hlp_Trace(obj->log, "DataOpen : End");
  return 0;
}

TAMR_ERROR tts_kx_engbrk_DataClose(KxBroker *obj, KxBrkData *data) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  KxBrokerClass *cls = obj->cls;
  TAMR_ERROR e = 0;
  if (data->archive != nullptr) {
    tts_kx_critsec_Enter(cls->dataLock);
    KxBrkArchive *arc = data->archive;
    const bool counted = arc->refCount != 0;
    if (!counted)
      tts_kx_log_OutText(obj->log, &tts_kx_modInfoBroker, 1, 0,
                         "brk_DataClose : RefCount is 0 before substruction. hData=%p", (void *)data);
    else
      --arc->refCount;
    // With two handles open, the first close takes the count from 2 to 1 and the archive stays.
    // The second brings it to 0, and the archive is detached and closed.
    if (arc->refCount == 0) {
      // Detaching comes first because the walk reads the archive's broker string and because the
      // add-on must not be left pointing at a closed archive.
      e = hlp_DetachArchive(cls, arc);
      if (e == 0) {
        tts_kx_clcarchive_ObjClose(arc);
      } else if (counted) {
        // The handle stays open and keeps its reference; closing it again
        // retries the detach.
        ++arc->refCount;
      }
    }
    tts_kx_critsec_Leave(cls->dataLock);
    if (e != 0) return e;
  } else {
    // Unlike a failed archive detach, an error here still frees the handle below, so the caller
    // must not use or close it again.
    e = tts_kx_osspi_DataClose(data->data);
    if (e != 0)
      tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 280, "%s%p%s%x", "hData", (void *)data, "wzError", e);
  }
  tts_kx_heap_Free(cls->rsrc->pHeap, data);
  return e;
}

// `size` goes in as the wanted length, with 0 meaning all that is left of an entry, and comes back
// as the length mapped. It may come back shorter than asked; tts_kx_engbrk_DataMap is the strict
// form.
TAMR_ERROR tts_kx_engbrk_DataMapEx(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 *size,
                                   const void **ptr) {
  if (ptr) *ptr = nullptr;
  if (obj == nullptr || data == nullptr || size == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  TAMR_U32 asked = *size;
  TAMR_ERROR e = 0;
  if (data->archive != nullptr) {
    const KxClcEntry &entry = data->archive->entries[data->entry];
    // An offset equal to the entry size passes and leaves 0 bytes. Rejecting larger ones keeps the
    // unsigned subtraction below from wrapping.
    if (offset > entry.size) {
      e = KX_BRK_ERR_READ;
    } else {
      TAMR_U32 left = entry.size - offset;
      // For an entry of 100 bytes at offset 90, asking for 20 or for 0 both give 10.
      TAMR_U32 n = (asked == 0 || asked > left) ? left : asked;
      if (entry.data != nullptr) {
        *ptr = entry.data + offset;
        *size = n;
      } else {
        void *buf = nullptr;
        tts_kx_critsec_Enter(obj->cls->registryLock);
        // The bytes arrive in a buffer made for this call, which tts_kx_engbrk_DataUnmap frees.
        // Each mapping of such an entry therefore needs its own unmap.
        e = tts_kx_clcarchive_GetData(data->archive, data->entry, offset, n, &buf);
        tts_kx_critsec_Leave(obj->cls->registryLock);
        if (e == 0) {
          *ptr = buf;
          *size = n;
        }
      }
    }
  } else {
    e = tts_kx_osspi_DataMap(data->data, offset, size, ptr);
  }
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
  // Asking for 20 bytes where 10 remain maps 10 and then fails. A length of 0 accepts whatever was
  // mapped.
  if (length != 0 && size < length) {
    // The caller never sees `p` on this path, so the mapping has to be released here.
    tts_kx_engbrk_DataUnmap(obj, data, p);
    return KX_BRK_ERR_READ;
  }
  *ptr = p;
  return 0;
}

// Needs the handle the pointer was mapped with, since its entry decides how to release it, and the
// pointer exactly as handed out, since it may be freed. Unmap before closing, because the close
// frees the handle.
TAMR_ERROR tts_kx_engbrk_DataUnmap(KxBroker *obj, KxBrkData *data, const void *ptr) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  tts_kx_critsec_Enter(obj->cls->dataLock);
  if (data->archive != nullptr) {
    // Entries held in memory were handed out in place; others were read
    // into a buffer of their own.
    if (data->archive->entries[data->entry].data == nullptr)
      tts_kx_heap_Free(obj->cls->rsrc->pHeap, const_cast<void *>(ptr));
  } else {
    e = tts_kx_osspi_DataUnmap(data->data, ptr);
  }
  tts_kx_critsec_Leave(obj->cls->dataLock);
  if (e != 0)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 296, "%s%p%s%p%s%x", "hData", (void *)data, "pData", ptr,
                         "wzError", e);
  return e;
}

TAMR_ERROR tts_kx_engbrk_DataFreeze(KxBroker *obj, KxBrkData *data) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  // Archive entries have no data services handle of their own, so freezing one does nothing and
  // succeeds.
  if (data->archive != nullptr) return 0;
  TAMR_ERROR e = tts_kx_osspi_DataFreeze(data->data);
  // Only the low 13 bits are compared. A "not supported" result is still returned to the caller
  // but is not logged as an error.
  if (e != 0 && (e & 0x1fff) != KX_ERR_NOT_SUPPORTED)
    tts_kx_log_OutPublic(obj->log, &tts_kx_modInfoBroker, 297, "%s%p%s%x", "hData", (void *)data, "wzError", e);
  return e;
}

namespace {

// The entries are matched to the fields of IBroker by position, so a change in that structure must
// be mirrored here in the same place. Swapping two functions with the same signature would still
// compile.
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

// Versions 0 and 1 get the same table. A higher version or a null `table` gives the same "not
// supported" status. The table is static, so callers do not free it.
TAMR_ERROR tts_kx_engbrk_GetInterface(TAMR_U32 version, const IBroker **table) {
  if (table) *table = nullptr;
  if (table == nullptr || version > 1) return KX_BRK_ERR_NOT_SUPPORTED;
  *table = &IBrokerTable;
  return 0;
}
