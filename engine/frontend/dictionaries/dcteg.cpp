// The user-dictionary engine: the shared object, loading dictionaries from
// memory, by pointer and by URI, their dictionary objects and multi-word
// index, unloading, enabling and disabling, and the interface table.
#include "frontend/dictionaries/dcteg.h"

#include "frontend/dictionaries/dcteg_local.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"
#include "platform/zmitmap.h"


// Turns load requests into UDctRecords and keeps them in one priority list per engine object.
// LoadDictionary takes the bytes from the request or from the "INET" fetcher, then hlp_Complete
// names the record, builds its dictionary object and multi-word index and lists it as the last
// step. Failed loads, unloads and ObjClose share hlp_ReleaseRecord. Archive forms are read through
// one environment (allocator and stream callbacks), opened by the first load that needs it and
// closed only after the records are released. Enabling and disabling change a record's flag and
// its place in the list, not its data.
const ModInfo tts_kx_DctEgModule = {"DCTEG", "5.0", KX_MOD_DCTEG};

namespace {

constexpr const char *UNKNOWN = "Unknown";

// Keys and values both use the string copy and free functions, so the map holds its own copies.
// This is why hlp_IndexAdd and hlp_BuildIndex free their strings after an insert.
constexpr IElem kIndexElem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                              tts_kx_zmitmap_ElemCompareKeysString, tts_kx_zmitmap_ElemCopyString,
                              tts_kx_zmitmap_ElemFreeString};

// ---- the environment's stream over a record's data ----
//
// The dictionary objects read their archive straight out of the record:
// the record is the stream handle, its read position the stream position.

size_t dcteg_fread(void *buffer, size_t size, size_t count, void *handle) {
  auto *r = static_cast<UDctRecord *>(handle);
  if (r == nullptr || r->data == nullptr || size == 0 || r->readPosition >= r->dataSize) return 0;
  // Formed in 64 bits and then cut to what is left. With size 4, count 3 and 10 bytes left, 10
  // bytes are copied, the position moves by 10 and the result is 2, the number of whole elements.
  uint64_t n = (uint64_t)size * count;
  const uint64_t left = r->dataSize - r->readPosition;
  if (n > left) n = left;
  tts_kx_cstdlib_memcpy(buffer, static_cast<const uint8_t *>(r->data) + r->readPosition, (size_t)n);
  r->readPosition += (TAMR_U32)n;
  return (size_t)(n / size);
}

// Returns 0 on success and 1 on failure, with `whence` 0, 1 and 2 meaning start, current position
// and end. A refused seek leaves the read position as it was.
int dcteg_fseek(void *handle, long offset, int whence) {
  auto *r = static_cast<UDctRecord *>(handle);
  if (r == nullptr) return 1;
  int64_t at = 0;
  switch (whence) {
    case 0:
      if (offset < 0) return 1;
      at = offset;
      break;
    case 1:
      at = (int64_t)r->readPosition + offset;
      break;
    case 2:
      if (offset >= 0) return 1;
      at = (int64_t)r->dataSize + offset;
      break;
    default: return 1;
  }
  // The target must be an existing byte, so the end itself is refused, unlike in C's fseek. With
  // 100 bytes, offset -1 from the end gives 99, while a seek to 100 fails.
  if (at < 0 || at >= (int64_t)r->dataSize) return 1;
  r->readPosition = (TAMR_U32)at;
  return 0;
}

// Memory reads have no error state; the end of the data shows only as a short count from
// dcteg_fread.
int dcteg_ferror(void *) { return 0; }

// The archive has been read whole; the record never owns the bytes.
int dcteg_ffinished(void *handle) {
  auto *r = static_cast<UDctRecord *>(handle);
  // hlp_LoadUDct takes the null pointer as the sign that the reader has finished; from here on
  // dcteg_fread returns 0.
  if (r != nullptr) r->data = nullptr;
  return 0;
}

// ---- small helpers ----

char *hlp_Dup(KxHeap *heap, const char *s) {
  // `s` must not be null, so callers put UNKNOWN in place of a missing text. The terminator is
  // copied along, and the caller owns the result.
  const size_t n = tts_kx_cstdlib_strlen(s);
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (d != nullptr) tts_kx_cstdlib_memcpy(d, s, n + 1);
  return d;
}

bool hlp_Contains(const char *text, const char *part) {
  return text != nullptr && tts_kx_cstdlib_strstr(text, part) != nullptr;
}

// The stored content type of a request's text, or null for none of the
// forms. The pointer form is an in-memory form only: fetched bytes are
// never an interface.
const char *hlp_MapContentType(const char *text, bool fetched) {
  // The result is one of the constant texts, not the request's own, because later code tells the
  // forms apart by address. A type with a suffix such as ";mode=langoverwriting" still matches,
  // and an octet stream is taken as an editable archive.
  if (hlp_Contains(text, KX_DCTEG_TYPE_EDCT) || hlp_Contains(text, KX_DCTEG_TYPE_OCTETS)) return KX_DCTEG_TYPE_EDCT;
  if (hlp_Contains(text, KX_DCTEG_TYPE_CDCT)) return KX_DCTEG_TYPE_CDCT;
  if (!fetched && hlp_Contains(text, KX_DCTEG_TYPE_POINTER)) return KX_DCTEG_TYPE_POINTER;
  // Fetched data of unknown type gets a text that hlp_IsForm does not accept, so hlp_Complete
  // refuses it and can still print it. In memory the null makes LoadDictionary fail earlier, with
  // KX_DCTEG_ERR_CONTENT_TYPE.
  return fetched ? KX_DCTEG_TYPE_OCTETS : nullptr;
}

DctegObject *hlp_Object(KX_HSAFE h, TAMR_ERROR *e) {
  *e = tts_kx_safeh_HandleCheck(h, KX_DCTEG_CHECK, 1);
  return *e == 0 ? static_cast<DctegObject *>(h.pHandleData) : nullptr;
}

// A dictionary handle of this object: checked, and its record in the list
// (a stale or foreign handle is never read).
UDctRecord *hlp_Record(const DctegObject *o, KX_HSAFE h, TAMR_ERROR *e) {
  *e = tts_kx_safeh_HandleCheck(h, KX_DCTEG_DCT_CHECK, 1);
  if (*e != 0) return nullptr;
  auto *r = static_cast<UDctRecord *>(h.pHandleData);
  if (tts_kx_dctlist_Find(&o->list, r) == nullptr) {
    *e = KX_DCTEG_ERR_NOT_FOUND;
    return nullptr;
  }
  return r;
}

TAMR_ERROR hlp_NoMemory(const DctegObject *o) {
  dcteg_loc_Public(o, KX_DCTEG_MSG_NO_MEMORY, nullptr);
  return KX_DCTEG_ERR_NO_MEMORY;
}

// ---- the environment ----

TAMR_ERROR hlp_OpenEnvironment(DctegObject *o) {
  // Called for each load that passes the form check, but the environment is built once and shared
  // by the records.
  if (o->env != nullptr) return 0;
  auto *env = tts_kx_heap_New<EDCTObj>(dcteg_loc_Heap(o));
  if (env == nullptr) return hlp_NoMemory(o);
  env->hRsrc = o->hRsrc;
  const int code = tts_kx_OOCAllocator_ConOnHeap(&env->allocator, dcteg_loc_Heap(o));
  if (code != KX_OOC_OK) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_ALLOCATOR, nullptr);
    // o->env is still null here, so a later load tries again from the beginning.
    tts_kx_heap_Free(dcteg_loc_Heap(o), env);
    return tts_kx_dcteg_OocError(code);
  }
  // One set of callbacks serves every archive, since the record to read from is passed as the
  // stream handle on each call.
  env->stream = BinBlockStreamCallbacks{dcteg_fread, dcteg_fseek, dcteg_ferror, dcteg_ffinished};
  env->status = BinBlockStreamParams{0};
  o->env = env;
  return 0;
}

TAMR_ERROR hlp_CloseEnvironment(DctegObject *o) {
  EDCTObj *env = o->env;
  if (env == nullptr) return 0;
  const int code = tts_kx_OOCAllocator_Des(&env->allocator);
  // Freed even when the allocator reports a failure; the failure is kept in `code` and returned
  // below.
  tts_kx_heap_Free(dcteg_loc_Heap(o), env);
  o->env = nullptr;
  return code == KX_OOC_OK ? 0 : tts_kx_dcteg_OocError(code);
}

// ---- dictionary objects ----

// Trace record 102: every entry of an editable dictionary.
void hlp_TraceEntries(DctegObject *o, UDctRecord *r) {
  // Trace output only: a failing iterator ends the listing silently and has no effect on the load.
  KxLog *log = o->rsrc->pLog;
  EdctDctIt *it = nullptr;
  if (tts_kx_edct_DctItOpen(&o->env->allocator, r->editable->store, &it) != KX_OOC_OK) return;
  TAMR_U32 ended = 0;
  while (tts_kx_edct_DctItHasEnded(it, &ended) == KX_OOC_OK && ended == 0) {
    const char *key = nullptr;
    EntryData *entries = nullptr;
    TAMR_U32 count = 0, fresh = 0;
    if (tts_kx_edct_DctItCurrent(it, &key, &entries, &count, &fresh) != KX_OOC_OK) break;
    for (TAMR_U32 i = 0; i < count; ++i) {
      const EntryData &d = entries[i];
      const char *type = d.kind == KX_EDCT_KIND_PHONETIC ? "P" : d.kind == KX_EDCT_KIND_ORTHO ? "O" : nullptr;
      const char *value = d.data != nullptr ? static_cast<const char *>(d.data) : "";
      if (type == nullptr) {
        tts_kx_log_OutTraceTuningData(log, KX_DCTEG_TRACE_ENTRIES, "%s%s %s%s %s%s", "USERDCTKEY", key,
                                      "USERDCTVALUE", "", "USERDCTTYPE", "NOTSUPPORTED");
        continue;
      }
      // An entry's length bounds the print when it is set, so the value needs no terminator then.
      // Length 0 means that the value is measured up to its NUL.
      const int length = d.length != 0 ? (int)d.length : (int)tts_kx_cstdlib_strlen(value);
      tts_kx_log_OutTraceTuningData(log, KX_DCTEG_TRACE_ENTRIES, "%s%s %s%.*s %s%s", "USERDCTKEY", key,
                                    "USERDCTVALUE", length, value, "USERDCTTYPE", type);
    }
    // Without this exit, an iterator that cannot advance would give the same entry again and
    // again.
    if (tts_kx_edct_DctItIncrement(it) != KX_OOC_OK) break;
  }
  tts_kx_edct_DctItClose(it);
}

TAMR_ERROR hlp_UnloadUDct(UDctRecord *r) {
  // Each pointer is cleared only after its reference was dropped, so calling this again after a
  // failure does not drop the same reference twice.
  int code = KX_OOC_OK;
  if (r->editable != nullptr) {
    code = tts_kx_RefCounted_DecRefCount(r->editable);
    if (code != KX_OOC_OK) return tts_kx_dcteg_OocError(code);
    r->editable = nullptr;
  }
  if (r->compiled != nullptr) {
    code = tts_kx_RefCounted_DecRefCount(r->compiled);
    if (code != KX_OOC_OK) return tts_kx_dcteg_OocError(code);
    r->compiled = nullptr;
  }
  // For the pointer form neither object exists, so this only forgets the application's interface
  // and makes no call on it.
  r->lookup = nullptr;
  return 0;
}

// The common way out when an object cannot be built or has no lookup interface: logs the code in
// hex, drops what was built so far and returns the first failure, whatever the unload gives.
TAMR_ERROR hlp_Failed(DctegObject *o, UDctRecord *r, TAMR_U32 message, int code) {
  char hex[12];
  tts_kx_WZ_utoa((unsigned)code, hex, 16);
  dcteg_loc_Public(o, message, "%s%s%s%s", "name", r->name, "code", hex);
  hlp_UnloadUDct(r);
  // Code 8, for example, becomes 0x1EA8 and then 0x85003EA8.
  return tts_kx_dcteg_OocError(code);
}

// Gives the record its lookup reference, by a new dictionary object for the archive forms and
// directly for the pointer form. The environment must be open, and the record needs its name for
// the messages.
TAMR_ERROR hlp_LoadUDct(DctegObject *o, UDctRecord *r) {
  EDCTObj *env = o->env;
  r->readPosition = 0;
  void *ref = nullptr;
  // Compared by address, which works because hlp_MapContentType hands out the constant texts
  // themselves.
  if (r->contentType == KX_DCTEG_TYPE_EDCT) {
    int code = tts_kx_PNEW_Dictionary_Con(&env->allocator, nullptr, &env->stream, r, &env->status, 1, &r->editable);
    if (code != KX_OOC_OK) return hlp_Failed(o, r, KX_DCTEG_MSG_EDCT_BUILD, code);
    // The reader gives the finished call when it is released, also when
    // bytes after the block stream were never read: those count as well.
    if (r->data != nullptr || r->readPosition != r->dataSize) {
      dcteg_loc_Public(o, KX_DCTEG_MSG_EDCT_NOT_READ, "%s%s", "name", r->name);
      hlp_UnloadUDct(r);
      return KX_DCTEG_ERR_NOT_READ_TO_END;
    }
    code = tts_kx_Dictionary_QueryInterface(r->editable, KX_IID_TRANS_LOOKUP, &ref);
    // Success with a null reference counts as a failure, so an archive that loads has a lookup
    // reference.
    if (code == KX_OOC_OK && ref == nullptr) code = KX_OOC_NOT_SUPPORTED;
    if (code != KX_OOC_OK) return hlp_Failed(o, r, KX_DCTEG_MSG_EDCT_NO_LOOKUP, code);
    r->lookup = static_cast<KxTransLookUpRef>(ref);
    // Walking all entries is worth its cost only when somebody listens.
    if (tts_kx_log_HasTraceTuningDataSubscriber(o->rsrc->pLog)) hlp_TraceEntries(o, r);
    return 0;
  }
  if (r->contentType == KX_DCTEG_TYPE_CDCT) {
    int code = tts_kx_PNEW_CDSObject_Con(&env->allocator, &env->stream, r, &env->status, &r->compiled);
    if (code != KX_OOC_OK) return hlp_Failed(o, r, KX_DCTEG_MSG_CDCT_BUILD, code);
    code = tts_kx_CDSObject_QueryInterface(r->compiled, KX_IID_TRANS_LOOKUP, &ref);
    if (code == KX_OOC_OK && ref == nullptr) code = KX_OOC_NOT_SUPPORTED;
    if (code != KX_OOC_OK) return hlp_Failed(o, r, KX_DCTEG_MSG_CDCT_NO_LOOKUP, code);
    r->lookup = static_cast<KxTransLookUpRef>(ref);
    return 0;
  }
  // Here `data` is the application's interface reference itself; nothing is read through the
  // stream.
  r->lookup = static_cast<KxTransLookUpRef>(const_cast<void *>(r->data));
  return 0;
}

// ---- the multi-word index ----

// The key's word count and its first word lower-cased (a heap copy), when
// it has more than one word.
TAMR_ERROR hlp_FirstWord(KxHeap *heap, const char *key, char **first, TAMR_U32 *words) {
  *first = nullptr;
  *words = 0;
  // For "New York City" the scan ends with three words, firstStart 0 and firstEnd 3, and the
  // result is "new". Leading blanks are skipped: " New York" gives the range 1 to 4.
  const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(key);
  TAMR_U32 firstStart = 0, firstEnd = 0;
  bool inWord = false;
  for (TAMR_U32 pos = 0; pos < len; pos = tts_kx_utf8_GetNextUtf8OffsetLimit(key, pos, len)) {
    const bool blank = tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, key, pos, len) != 0;
    if (!blank && !inWord) {
      if (++*words == 1) firstStart = pos;
    }
    // Set at the first blank after the first word. A key of one word may never get here, but it
    // leaves at the count test below before firstEnd is used.
    if (blank && inWord && *words == 1) firstEnd = pos;
    inWord = !blank;
  }
  // Keys of one word or none need no index entry; they return success with a null `first`.
  if (*words < 2) return 0;
  // A lower-case character takes at most three bytes more than one byte
  // of its capital.
  auto *out = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)(firstEnd - firstStart) * 3 + 1));
  if (out == nullptr) return KX_DCTEG_ERR_NO_MEMORY;
  size_t n = 0;
  for (TAMR_U32 pos = firstStart; pos < firstEnd; pos = tts_kx_utf8_GetNextUtf8OffsetLimit(key, pos, firstEnd)) {
    char lower[8] = {};
    tts_kx_utf8_ToLower(key, pos, lower);
    const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(key, pos, firstEnd);
    const size_t width = next - pos;
    const size_t lw = tts_kx_cstdlib_strlen(lower);
    // Keeps the output inside the buffer, which has three bytes for each input byte. A character
    // without a usable lower-case form is copied unchanged.
    if (lw == 0 || lw > 3 * width) {
      tts_kx_cstdlib_memcpy(out + n, key + pos, width);
      n += width;
    } else {
      tts_kx_cstdlib_memcpy(out + n, lower, lw);
      n += lw;
    }
    if (next <= pos) break;
  }
  out[n] = 0;
  *first = out;
  return 0;
}

// Appends " <words> " (after a leading space for a new entry) to the
// index entry of `first`.
TAMR_ERROR hlp_IndexAdd(DctegObject *o, zmitmap *index, const char *first, TAMR_U32 words) {
  KxHeap *heap = dcteg_loc_Heap(o);
  void *found = nullptr;
  // With "New York" and then "New York City", the entry for "new" grows from " 2 " to " 2 3 ". A
  // count that occurs again is appended again, not merged. The blanks on both sides keep 2
  // distinct from 12.
  const char *old = tts_kx_zmitmap_Find(index, first, &found) == 0 && found != nullptr
                        ? static_cast<const char *>(found) : " ";
  char digits[12];
  tts_kx_WZ_utoa(words, digits, 10);
  const size_t a = tts_kx_cstdlib_strlen(old), b = tts_kx_cstdlib_strlen(digits);
  // Two bytes more than both texts: the closing blank and the terminator.
  auto *text = static_cast<char *>(tts_kx_heap_Alloc(heap, a + b + 2));
  if (text == nullptr) return hlp_NoMemory(o);
  tts_kx_cstdlib_memcpy(text, old, a);
  tts_kx_cstdlib_memcpy(text + a, digits, b);
  text[a + b] = ' ';
  text[a + b + 1] = 0;
  TAMR_ERROR e = 0;
  // `old` points at the string held by the map, so the new text has to be complete before the
  // entry is removed.
  if (found != nullptr) e = tts_kx_zmitmap_Remove(index, first);
  if (e == 0) e = tts_kx_zmitmap_Insert(index, first, text);
  tts_kx_heap_Free(heap, text);
  return e;
}

// A failure leaves the index in the record, where hlp_ReleaseRecord closes it after the failed
// load.
TAMR_ERROR hlp_BuildIndex(DctegObject *o, UDctRecord *r) {
  KxHeap *heap = dcteg_loc_Heap(o);
  TAMR_ERROR e = tts_kx_zmitmap_ObjOpen(heap, 0, &r->multiWordIndex, kIndexElem);
  if (e != 0) return e;
  const char **keys = nullptr;
  uint64_t count = 0;
  int code = KX_OOC_OK;
  // The pointer form has neither object and so no keys to list; its index stays empty.
  if (r->editable != nullptr) code = tts_kx_Dictionary_FetchKeys(r->editable, &keys, &count);
  else if (r->compiled != nullptr) code = tts_kx_CDSObject_FetchKeys(r->compiled, &keys, &count);
  if (code != KX_OOC_OK) return code == KX_OOC_RESOURCE ? hlp_NoMemory(o) : tts_kx_dcteg_OocError(code);
  // The first error stops the loop but not the function, so that the fetched keys are still given
  // back below.
  for (uint64_t i = 0; e == 0 && i < count; ++i) {
    char *first = nullptr;
    TAMR_U32 words = 0;
    if (keys[i] == nullptr) continue;
    e = hlp_FirstWord(heap, keys[i], &first, &words);
    if (e != 0) e = hlp_NoMemory(o);
    else if (first != nullptr) e = hlp_IndexAdd(o, r->multiWordIndex, first, words);
    tts_kx_heap_Free(heap, first);
  }
  if (r->editable != nullptr) tts_kx_Dictionary_ReturnKeys(r->editable, keys);
  else if (r->compiled != nullptr) tts_kx_CDSObject_ReturnKeys(r->compiled, keys);
  return e;
}

// ---- releasing a record ----

bool hlp_IsForm(const char *type) {
  // Addresses are compared, not texts. Null and KX_DCTEG_TYPE_OCTETS are not forms.
  return type == KX_DCTEG_TYPE_EDCT || type == KX_DCTEG_TYPE_CDCT || type == KX_DCTEG_TYPE_POINTER;
}

// The release steps of an unload (also of ObjClose); `traced` adds the
// trace records around them.
TAMR_ERROR hlp_ReleaseRecord(DctegObject *o, UDctRecord *r, bool traced) {
  // Frees the record at the end, so it must be out of the list, or the list must be about to
  // close. The handle of the dictionary is dead afterwards.
  KxLog *log = o->rsrc->pLog;
  KxHeap *heap = r->heap;
  if (traced)
    tts_kx_log_OutTraceTuningData(log, KX_DCTEG_TRACE_UNLOAD, "%s%s %s%s", "BEG", "", "NAME",
                                  r->name != nullptr ? r->name : UNKNOWN);
  TAMR_ERROR result = 0;
  if (r->multiWordIndex != nullptr) {
    result = tts_kx_zmitmap_ObjClose(r->multiWordIndex);
    if (result != 0) return result;
    r->multiWordIndex = nullptr;
  }
  // Only a traced release reports a missing or unknown content type. A load that failed early can
  // leave either one, and then goes to hlp_UnloadUDct, which has nothing to drop.
  if (traced && r->contentType == nullptr) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_UNLOAD_NO_CONTENT_TYPE, nullptr);
    result = KX_DCTEG_ERR_INVALID_ARG;
  } else if (traced && !hlp_IsForm(r->contentType)) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_UNLOAD_CONTENT_TYPE, "%s%s%s%s", "name", r->name, "contentType",
                     r->contentType);
    result = KX_DCTEG_ERR_INVALID_ARG;
  } else {
    result = hlp_UnloadUDct(r);
    if (result != 0) return result;
  }
  tts_kx_heap_Free(heap, r->name);
  tts_kx_heap_Free(heap, r->uri);
  tts_kx_heap_Free(heap, r);
  if (traced) tts_kx_log_OutTraceTuningData(log, KX_DCTEG_TRACE_UNLOAD, "%s%s %s%u", "END", "", "RETC", result);
  return result;
}

// ---- loading ----

TAMR_ERROR hlp_HoldInet(DctegObject *o) {
  // The fetcher is taken once and held until ObjClose, so the flag keeps GetObject and
  // ReleaseObject in balance. ObjOpen ignores a failure and a load by URI tries again, so a
  // fetcher that becomes available later is still found.
  if (o->haveInet) return 0;
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(o->rsrc->pObjc, "INET", &entry) != 0 || entry == nullptr) return KX_DCTEG_ERR_NOT_SUPPORTED;
  o->inet = static_cast<const IInetspi *>(entry->object.pInterface);
  o->hInet = entry->object.hObject;
  o->haveInet = true;
  return 0;
}

// An empty or null name or URI is not compared, so several requests without a name can be loaded
// side by side. Listed records have a name, because hlp_Complete sets it before adding them, and
// strcmp needs no null test.
TAMR_ERROR hlp_Duplicate(const DctegObject *o, const UDctLoadRequest *req) {
  const bool named = req->name != nullptr && req->name[0] != 0;
  const bool hasUri = req->uri != nullptr && req->uri[0] != 0;
  for (DctListNode *n = o->list.head; n != nullptr; n = n->next) {
    const char *loaded = n->record->name;
    if (hasUri && tts_kx_cstdlib_strcmp(req->uri, loaded) == 0) {
      dcteg_loc_Text(o, "dcteg_LoadDictionary failed, already loaded: %s", req->uri);
      return KX_DCTEG_ERR_DUPLICATE_URI;
    }
    if (named && tts_kx_cstdlib_strcmp(req->name, loaded) == 0) {
      dcteg_loc_Text(o, "dcteg_LoadDictionary failed, already loaded: %s", req->name);
      return KX_DCTEG_ERR_DUPLICATE_NAME;
    }
  }
  return 0;
}

// Steps after the record holds its data: names, form check, dictionary
// object, index, list.
TAMR_ERROR hlp_Complete(DctegObject *o, UDctRecord *r, const UDctLoadRequest *req) {
  KxHeap *heap = dcteg_loc_Heap(o);
  const bool hasUri = req->uri != nullptr && req->uri[0] != 0;
  // The names come first because the messages of the later steps print them. A missing name
  // becomes "Unknown", never null.
  r->name = hlp_Dup(heap, req->name != nullptr ? req->name : UNKNOWN);
  r->uri = hlp_Dup(heap, hasUri ? req->uri : UNKNOWN);
  if (r->name == nullptr || r->uri == nullptr) return hlp_NoMemory(o);
  if (!hlp_IsForm(r->contentType)) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_LOAD_CONTENT_TYPE, "%s%s%s%s", "name", hasUri ? req->uri : UNKNOWN,
                     "contentType", r->contentType);
    return KX_DCTEG_ERR_INVALID_ARG;
  }
  TAMR_ERROR e = hlp_OpenEnvironment(o);
  if (e == 0) e = hlp_LoadUDct(o, r);
  // Comes after hlp_LoadUDct, because the keys are fetched from the dictionary object built there.
  if (e == 0 && o->buildMultiWordIndex != 0) e = hlp_BuildIndex(o, r);
  if (e != 0) return e;
  // A new dictionary is active at once, though without a priority number.
  r->enabled = 1;
  // The last step that can fail, so a record whose load failed is never in the list and the caller
  // can release it.
  e = tts_kx_dctlist_Add(&o->list, r);
  if (e != 0) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_LIST_ADD, "%s%s", "name", r->name);
    // Adds the module's bits to the list's result. An error that has them already, such as
    // 0x8500200a, stays unchanged.
    return e | 0x85002000u;
  }
  return 0;
}

}  // namespace

// ---- shared helpers ----

KxHeap *dcteg_loc_Heap(const DctegObject *o) { return o->rsrc->pHeap; }

// `format` is null for messages without arguments.
void dcteg_loc_Public(const DctegObject *o, TAMR_U32 id, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(o->rsrc->pLog, &tts_kx_DctEgModule, id, format, args);
  va_end(args);
}

void dcteg_loc_Text(const DctegObject *o, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(o->rsrc->pLog, &tts_kx_DctEgModule, KX_LOG_LEVEL_DETAIL, 0, format, args);
  va_end(args);
}

bool dcteg_loc_IsForm(const char *type) { return hlp_IsForm(type); }

// ---- object ----

TAMR_ERROR tts_kx_dcteg_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phDcteg) {
  (void)hClass;
  if (phDcteg == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  *phDcteg = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  if (hRsrc.pHandleData == nullptr || tts_kx_InitRsrcFunction(hRsrc, &rsrc) != 0 || rsrc == nullptr ||
      rsrc == &tts_kx_g_NullResource)
    return KX_DCTEG_ERR_INVALID_ARG;
  auto *o = tts_kx_heap_New<DctegObject>(rsrc->pHeap);
  if (o == nullptr) {
    // dcteg_loc_Public needs an object to find the log, and there is none yet.
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_DctEgModule, KX_DCTEG_MSG_NO_MEMORY, nullptr);
    return KX_DCTEG_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = rsrc;
  o->buildMultiWordIndex = 1;
  tts_kx_dctlist_ObjOpen(&o->list, rsrc->pHeap);
  // Only loads by URI need the fetcher; without it the object opens all the same.
  hlp_HoldInet(o);
  *phDcteg = KX_HSAFE{o, KX_DCTEG_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_dcteg_ObjClose(KX_HSAFE hDcteg) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return e;
  // Frees the records but not their nodes, so n->next can still be read after the release. One
  // failed release does not stop the others, and its result is not returned.
  for (DctListNode *n = o->list.head; n != nullptr; n = n->next) hlp_ReleaseRecord(o, n->record, true);
  if (o->haveInet) tts_kx_objc_ReleaseObject(o->rsrc->pObjc, "INET");
  tts_kx_dctlist_ObjClose(&o->list);
  // Comes after the records, since their dictionary objects were built with the environment's
  // allocator.
  e = hlp_CloseEnvironment(o);
  tts_kx_heap_Free(dcteg_loc_Heap(o), o);
  return e;
}

TAMR_ERROR tts_kx_dcteg_LoadDictionary(KX_HSAFE hDcteg, const UDctLoadRequest *req, KX_HSAFE *phDct) {
  // Cleared before any check, so every failure leaves the caller with a null handle.
  if (phDct != nullptr) *phDct = tts_kx_safeh_GetNullHandle();
  if (req == nullptr || phDct == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return e;
  // Tested before anything is allocated or fetched, so a duplicate costs no download.
  if ((e = hlp_Duplicate(o, req)) != 0) return e;
  // A URI takes precedence: when it is set, the request's `data` and `size` are not used.
  const bool hasUri = req->uri != nullptr && req->uri[0] != 0;
  if (!hasUri && req->data == nullptr) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_NO_DATA, nullptr);
    return KX_DCTEG_ERR_INVALID_ARG;
  }
  KxHeap *heap = dcteg_loc_Heap(o);
  auto *r = tts_kx_heap_New<UDctRecord>(heap);
  if (r == nullptr) return hlp_NoMemory(o);
  r->heap = heap;
  const char *requested = req->contentType != nullptr ? req->contentType : "";
  KX_HSAFE fetch{};
  bool fetched = false;
  if (!hasUri) {
    r->contentType = hlp_MapContentType(requested, false);
    if (r->contentType == nullptr) {
      dcteg_loc_Public(o, KX_DCTEG_MSG_LOAD_CONTENT_TYPE, "%s%s%s%s", "name", UNKNOWN, "contentType", requested);
      e = KX_DCTEG_ERR_CONTENT_TYPE;
    } else {
      r->data = req->data;
      // The caller's size is ignored for the pointer form, where `data` is a reference and not a
      // run of bytes.
      r->dataSize = r->contentType == KX_DCTEG_TYPE_POINTER ? 4 : req->size;
    }
  } else if ((e = hlp_HoldInet(o)) != 0) {
    dcteg_loc_Public(o, KX_DCTEG_MSG_NO_INET, nullptr);
  } else {
    const char *fetchedType = nullptr;
    const void *data = nullptr;
    TAMR_U32 size = 0;
    e = o->inet->InetFetch(o->hInet, req->uri, req->fetchProperties, 0, &fetch, nullptr, &fetchedType, &data, &size);
    // Remembered apart from `e`, because the fetch has to be freed even when a later step fails.
    fetched = e == 0;
    if (e == 0) {
      r->data = data;
      r->dataSize = size;
      // The caller's content type overrides the one reported by the fetch.
      const char *type = requested[0] != 0 ? requested : fetchedType != nullptr ? fetchedType : "";
      if (type[0] == 0) {
        dcteg_loc_Public(o, KX_DCTEG_MSG_FETCH_NO_TYPE, "%s%s", "uri", req->uri);
        e = KX_DCTEG_ERR_NO_CONTENT_TYPE;
      } else {
        // The mode below is searched in this text, so a mode in the fetched type counts when the
        // caller gave no type.
        requested = type;
        r->contentType = hlp_MapContentType(type, true);
      }
    }
  }
  if (e == 0) {
    r->mode = hlp_Contains(requested, KX_DCTEG_MODE_OVERWRITE) ? KX_DCTEG_MODE_OVERWRITE : KX_DCTEG_MODE_STANDARD;
    e = hlp_Complete(o, r, req);
  }
  if (fetched) {
    // Only after hlp_Complete, which reads the fetched bytes. dcteg_fread copies out of them, and
    // the pointer is cleared so that the record does not keep a dangling one.
    o->inet->InetFetchFree(o->hInet, fetch);
    r->data = nullptr;
  }
  if (e != 0) {
    // Untraced, since to the outside this dictionary never existed.
    hlp_ReleaseRecord(o, r, false);
    return e;
  }
  *phDct = KX_HSAFE{r, KX_DCTEG_DCT_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_dcteg_UnloadDictionary(KX_HSAFE hDcteg, KX_HSAFE hDct) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return e;
  if ((e = tts_kx_safeh_HandleCheck(hDct, KX_DCTEG_DCT_CHECK, 1)) != 0) return e;
  auto *r = static_cast<UDctRecord *>(hDct.pHandleData);
  // Finds the record by its address and takes it out of the list before it is freed, so that no
  // lookup can meet it afterwards.
  e = tts_kx_dctlist_Remove(&o->list, r);
  if (e != 0) {
    // Not ours: the record is not read.
    dcteg_loc_Public(o, KX_DCTEG_MSG_NOT_LISTED, "%s%s", "name", UNKNOWN);
    return e | 0x85002000u;
  }
  return hlp_ReleaseRecord(o, r, true);
}

TAMR_ERROR tts_kx_dcteg_SetExternalCallback(KX_HSAFE hDcteg, KxDctegExternalFn callback, uint64_t userData) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return e;
  // There is one callback per object: a new one replaces the old one, and null removes it.
  o->external = callback;
  o->externalData = userData;
  return 0;
}

// The result is a flag and not an error code, so a bad handle simply gives 0.
TAMR_U32 tts_kx_dcteg_IsDictActive(KX_HSAFE hDcteg) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return 0;
  for (DctListNode *n = o->list.head; n != nullptr; n = n->next) {
    if (n->record->enabled != 0 && hlp_IsForm(n->record->contentType)) return 1;
  }
  // A registered callback counts as active even when no dictionary is enabled.
  return o->external != nullptr ? 1 : 0;
}

namespace {

// Enables a dictionary at `priority` or disables it (to no priority).
TAMR_ERROR hlp_Switch(KX_HSAFE hDcteg, KX_HSAFE hDct, bool enable, TAMR_U32 priority) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return e;
  const TAMR_U32 message = enable ? KX_DCTEG_MSG_ENABLE : KX_DCTEG_MSG_DISABLE;
  UDctRecord *r = hlp_Record(o, hDct, &e);
  if (r == nullptr) {
    if (e == KX_DCTEG_ERR_NOT_FOUND) dcteg_loc_Public(o, message, "%s%s", "name", UNKNOWN);
    return e;
  }
  // Tested before the move, so a second enable cannot change the priority. As a load leaves the
  // dictionary enabled, it has to be disabled before it can be given a number.
  if (enable && r->enabled != 0) {
    dcteg_loc_Text(o, "dcteg_EnableDictionary failed, already enabled: %s", r->name);
    return KX_DCTEG_ERR_ALREADY_ENABLED;
  }
  if (!enable && r->enabled == 0) {
    dcteg_loc_Text(o, "dcteg_DisableDictionary failed, already disabled: %s", r->name);
    return KX_DCTEG_ERR_ALREADY_DISABLED;
  }
  // Disabling sends the node to the tail. A number held by another node is refused, and the flag
  // below then keeps its old value.
  e = tts_kx_dctlist_Move(&o->list, r, enable ? priority : KX_DCTEG_NO_PRIORITY);
  if (e != 0) {
    dcteg_loc_Public(o, message, "%s%s", "name", r->name);
    return e | 0x85002000u;
  }
  r->enabled = enable ? 1 : 0;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_dcteg_EnableDictionary(KX_HSAFE hDcteg, KX_HSAFE hDct, TAMR_U32 priority) {
  return hlp_Switch(hDcteg, hDct, true, priority);
}

TAMR_ERROR tts_kx_dcteg_DisableDictionary(KX_HSAFE hDcteg, KX_HSAFE hDct) {
  return hlp_Switch(hDcteg, hDct, false, KX_DCTEG_NO_PRIORITY);
}

TAMR_ERROR tts_kx_dcteg_DisableAllDictionaries(KX_HSAFE hDcteg) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_Object(hDcteg, &e);
  if (o == nullptr) return e;
  // Needs no moves: once all nodes are without a priority, any order among them is valid.
  // Dictionaries already disabled are no error here, and the external callback stays registered.
  for (DctListNode *n = o->list.head; n != nullptr; n = n->next) {
    n->priority = KX_DCTEG_NO_PRIORITY;
    n->record->enabled = 0;
  }
  return 0;
}

// ---- interface ----

namespace {
// Callers reach the functions by position, so the order must follow IDcteg. The reserved and
// reopen slots are null and must not be called.
constexpr IDcteg kTable = {
    {nullptr, nullptr, nullptr, nullptr},
    tts_kx_dcteg_ObjOpen,
    tts_kx_dcteg_ObjClose,
    nullptr,
    tts_kx_dcteg_LoadDictionary,
    tts_kx_dcteg_UnloadDictionary,
    tts_kx_dcteg_SetExternalCallback,
    tts_kx_dcteg_IsDictActive,
    tts_kx_dcteg_EnableDictionary,
    tts_kx_dcteg_DisableDictionary,
    tts_kx_dcteg_DisableAllDictionaries,
    tts_kx_dcteg_Lookup_Utf8,
    tts_kx_dcteg_LookupMultiWordLengths,
};
}  // namespace

TAMR_ERROR tts_kx_dcteg_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  *table = nullptr;
  // Only the low byte is tested: 0x0102 gets the table, 0x0103 is refused with *table left null.
  if ((version & 0xFFu) > 2) return KX_DCTEG_ERR_NOT_SUPPORTED;
  *table = &kTable;
  return 0;
}
