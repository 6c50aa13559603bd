// CDSObject: lookups of a compiled dictionary as transcription items, its
// information record and its key list.
#include "frontend/dictionaries/cdct_object.h"

#include <stddef.h>
#include <string.h>

#include "platform/errcodes.h"
#include "platform/ucsconv.h"

namespace {

// The methods below receive their object as void *. The cast needs a pointer to the start of a
// CDSObject, not to one of its interface fields.
CDSObject *Self(void *obj) { return static_cast<CDSObject *>(obj); }
OOCAllocator *Alloc(CDSObject *o) { return o->base.hash.allocator; }

const IPelixObject **CastToIPelixObject(void *obj) { return &Self(obj)->base.hash.pelix.objectInterface; }

// Lends the spec that the object owns, without a copy or a count. The pointer is good only until
// tts_kx_CDSObject_Des frees it, which is why ReturnSpec has nothing to do. Both the lookup and
// the spec interface use this function.
int BorrowSpec(void *obj, const TranscriptionSpec **spec) {
  if (spec) *spec = Self(obj)->spec;
  return KX_OOC_OK;
}
int ReturnSpec(void *, const TranscriptionSpec *) { return KX_OOC_OK; }

// The UTF-8 form of a decoded key: *length bytes written into `out` (room
// for 3 bytes a unit); the argument error for text that is not UTF-16.
int hlp_KeyToUtf8(const TAMR_U16 *units, TAMR_U32 n, char *out, size_t *length) {
  const TAMR_U16 *in = units;
  char *at = out;
  // A unit below the surrogate range takes at most 3 bytes and a surrogate pair takes 4 bytes for
  // 2 units, so 3 bytes a unit is enough for valid text. No terminator is written; callers rely on
  // *length.
  if (tts_kx_utf16_to_utf8(&in, units + n, &at, out + 3 * (size_t)n) != KX_UCS_DONE) {
    return tts_kx_err_GenerateErrorArg("pUcs2Key");
  }
  *length = (size_t)(at - out);
  return KX_OOC_OK;
}

// One key index decoded into `units` (room for `room` units) and converted
// into `utf8` (room for 3 * room bytes).
int hlp_Key(CDSObject *o, TAMR_U32 rank, TAMR_U16 *units, TAMR_U32 room, char *utf8, size_t *length) {
  TAMR_U32 n = 0;
  int code = tts_kx_EHashTableFSM_UnhashBounded(o->base.hash.keys, rank, units, room, &n);
  // DecodeKey counts the closing zero in its length, so n + 1 turns all n codes into UTF-16 in
  // place and writes the zero at units[n].
  if (code == KX_OOC_OK) code = tts_kx_CDSHash_DecodeKey(&o->base.hash, n + 1, units);
  if (code == KX_OOC_OK) code = hlp_KeyToUtf8(units, n, utf8, length);
  return code;
}

}  // namespace

// The class table ties each interface to its functions. QueryInterface hands out the address of a
// field inside the object, so each interface part also records the offset of its field from the
// start of the object.
const CDSObjectClass tts_kx___CDSObject = {
    {
        {
            {sizeof(CDSObject), tts_kx_GetCDSBaseClass, tts_kx_CDSObject_Des},
            tts_kx_RefCounted_IncRefCount,
            tts_kx_RefCounted_DecRefCount,
            tts_kx_RefCounted_GetRefCount,
        },
        {
            tts_kx_CDSObject_QueryInterface,
            tts_kx_PelixObject_SetUserData,
            tts_kx_PelixObject_GetUserData,
            tts_kx_PelixObject_IsClosable,
            tts_kx_RefCounted_DecRefCount,
            tts_kx_RefCounted_IncRefCount,
            tts_kx_PelixObject_SetLogger,
            tts_kx_PelixObject_GetLogger,
            offsetof(CDSObject, base.hash.pelix.objectInterface),
        },
    },
    {tts_kx_CDSObject_FetchTranscriptions, tts_kx_CDSObject_ReturnTranscriptions, BorrowSpec,
     CastToIPelixObject, tts_kx_RefCounted_DecRefCount, tts_kx_RefCounted_IncRefCount,
     offsetof(CDSObject, lookupInterface)},
    {tts_kx_CDSObject_FetchInfo, tts_kx_CDSObject_ReturnInfo, tts_kx_CDSObject_FetchKeys,
     tts_kx_CDSObject_ReturnKeys, offsetof(CDSObject, infoInterface)},
    {BorrowSpec, ReturnSpec, offsetof(CDSObject, specInterface)},
};

const OOCClass *tts_kx_GetCDSObjectClass(void) { return &tts_kx___CDSObject.pelix.refCounted.object; }

int tts_kx_CDSObject_IsBufferTypeSupported(TAMR_U32 type) { return type == KX_CDCT_STREAM_TYPE; }

namespace {

// Completes both in-place constructors; `code` is the result of the base constructor. The class,
// interfaces and null pointers are set even when the base failed, so that the destructor can run
// on the object.
int hlp_Finish(CDSObject *obj, OOCAllocator *alloc, int code) {
  // The base constructor has just installed its own class. Without this line destruction would
  // start at CDSBase and leave out the spec and the tokenizer.
  obj->base.hash.pelix.refCounted.object.cls = tts_kx_GetCDSObjectClass();
  obj->lookupInterface = &tts_kx___CDSObject.lookup;
  obj->infoInterface = &tts_kx___CDSObject.info;
  obj->specInterface = &tts_kx___CDSObject.spec;
  obj->spec = nullptr;
  obj->tokenizer = nullptr;
  if (code != KX_OOC_OK) return code;
  obj->spec = static_cast<TranscriptionSpec *>(
      tts_kx_OOCAllocator_Calloc(alloc, 1, sizeof(TranscriptionSpec), &code));
  if (obj->spec == nullptr) return code;
  obj->spec->szLangInfo = obj->base.name;
  return tts_kx_PNEW_TranscriptionTokenizer_Con(alloc, alloc, &obj->tokenizer);
}

// Shared body of the two PNEW forms: allocate, run the given in-place constructor, and on failure
// destroy the object and clear *out. The owner is recorded only after success.
template <typename Construct>
int hlp_New(OOCAllocator *alloc, CDSObject **out, Construct construct) {
  if (out == nullptr) return tts_kx_err_GenerateErrorArg("ppCDSObject");
  int code = KX_OOC_OK;
  *out = tts_kx_OOC_AllocInstance<CDSObject>(alloc, &code);
  if (*out == nullptr) return code;
  code = construct(*out);
  if (code != KX_OOC_OK) {
    tts_kx_OOC_PlacementDeleteObject(alloc, *out);
    *out = nullptr;
    return code;
  }
  (*out)->base.hash.pelix.refCounted.owner = alloc;
  return KX_OOC_OK;
}

}  // namespace

int tts_kx_CDSObject_Con(CDSObject *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                         void *handle, const BinBlockStreamParams *params) {
  // The base constructor is an argument of the call, so it has finished before hlp_Finish
  // overwrites the class and the interface fields.
  return hlp_Finish(obj, alloc, tts_kx_CDSBase_Con(&obj->base, alloc, callbacks, handle, params));
}

int tts_kx_CDSObject_Con2(CDSObject *obj, OOCAllocator *alloc, KxBbsReaderRef reader) {
  return hlp_Finish(obj, alloc, tts_kx_CDSBase_Con2(&obj->base, alloc, reader));
}

int tts_kx_PNEW_CDSObject_Con(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *handle,
                              const BinBlockStreamParams *params, CDSObject **out) {
  return hlp_New(alloc, out,
                 [&](CDSObject *o) { return tts_kx_CDSObject_Con(o, alloc, callbacks, handle, params); });
}

int tts_kx_PNEW_CDSObject_Con2(OOCAllocator *alloc, KxBbsReaderRef reader, CDSObject **out) {
  return hlp_New(alloc, out, [&](CDSObject *o) { return tts_kx_CDSObject_Con2(o, alloc, reader); });
}

// Releases in reverse order of construction. The allocator is kept in the base, so the members
// added here must go before CDSBase_Des takes the rest apart.
int tts_kx_CDSObject_Des(void *o) {
  CDSObject *obj = Self(o);
  OOCAllocator *a = Alloc(obj);
  if (obj->tokenizer) tts_kx_OOC_PlacementDeleteObject(a, obj->tokenizer);
  tts_kx_OOCAllocator_Free(a, obj->spec);
  obj->tokenizer = nullptr;
  obj->spec = nullptr;
  return tts_kx_CDSBase_Des(o);
}

// Answers the three interfaces added by this class and passes other ids to the base. The three
// cases leave the reference count alone.
int tts_kx_CDSObject_QueryInterface(void *o, TAMR_U32 id, void **reference) {
  if (reference == nullptr) return tts_kx_err_GenerateErrorArg("ppInterface");
  CDSObject *obj = Self(o);
  switch (id) {
    case KX_IID_TRANS_LOOKUP:
      *reference = &obj->lookupInterface;
      return KX_OOC_OK;
    case KX_IID_DCT_INFO:
      *reference = &obj->infoInterface;
      return KX_OOC_OK;
    case KX_IID_TRANSCRIPTION_SPEC:
      *reference = &obj->specInterface;
      return KX_OOC_OK;
    default:
      return tts_kx_PelixObject_QueryInterface(o, id, reference);
  }
}

// Converts the key to UTF-16, fetches its value text, cuts that into fields and lets the tokenizer
// build the list. A key that is not in the dictionary gives KX_OOC_OK with a null list and a count
// of 0.
int tts_kx_CDSObject_FetchTranscriptions(void *o, const char *key, TranscriptionItem **list,
                                         uint64_t *count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (key == nullptr || list == nullptr || count == nullptr) return tts_kx_err_GenerateErrorArg("pKey");
  CDSObject *obj = Self(o);
  OOCAllocator *a = Alloc(obj);
  const size_t bytes = strlen(key);
  int code = KX_OOC_OK;
  // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count is a sufficient size;
  // the extra unit holds the terminator.
  TAMR_U16 *units =
      static_cast<TAMR_U16 *>(tts_kx_OOCAllocator_Malloc(a, (bytes + 1) * sizeof(TAMR_U16), &code));
  if (units == nullptr) return code;
  const char *in = key;
  TAMR_U16 *at = units;
  if (tts_kx_utf8_to_utf16(&in, key + bytes, &at, units + bytes) != KX_UCS_DONE) {
    tts_kx_OOCAllocator_Free(a, units);
    return tts_kx_err_GenerateErrorArg("pKey");
  }
  *at = 0;
  char *text = nullptr;
  TAMR_U32 length = 0, fields = 0, found = 0;
  // The 0 asks for the whole key, so a match of only its beginning counts as a miss.
  code = tts_kx_CDSBase_GetOutputString(&obj->base, units, 0, &text, &length, &fields, &found);
  tts_kx_OOCAllocator_Free(a, units);
  if (code != KX_OOC_OK || text == nullptr) return code;

  TranscriptionItem *items = static_cast<TranscriptionItem *>(
      tts_kx_OOCAllocator_Calloc(a, fields, sizeof(TranscriptionItem), &code));
  if (items != nullptr) {
    const char separator = (char)(tts_kx_CDSBase_GetFieldSeparator(&obj->base) & 0xFF);
    const TAMR_S32 type = (TAMR_S32)tts_kx_CDSBase_GetTranscriptionType(&obj->base);
    TAMR_U32 n = 0, start = 0;
    // The loop runs one step past the text so that its end closes the last field. With '#' as
    // separator, "ab#cd" has length 5 and 2 fields: i = 2 closes "ab" and i = 5 closes "cd", each
    // with size 3 including its zero.
    for (TAMR_U32 i = 0; i <= length; ++i) {
      if (i < length && text[i] != separator) continue;
      // An empty field (separators side by side, or at either end) is lost
      // to the count: the output does not match its field count.
      if (i > start && n < fields) {
        text[i] = 0;
        items[n++] = {type, text + start, (uint64_t)(i - start) + 1};
      }
      start = i + 1;
    }
    // GetOutputString counts separators plus one, while n counts non-empty fields. "ab##cd" gives
    // 3 against 2 and is refused, and so is an empty text, with 1 against 0.
    if (n != fields) code = tts_kx_err_GenerateErrorData("Inconsitent CDS output");
    if (code == KX_OOC_OK)
      code = tts_kx_TranscriptionTokenizer_FetchTranscriptions(obj->tokenizer, items, n, list, count);
  }
  // The items point into `text`, so both buffers have to last until the tokenizer call is over.
  tts_kx_OOCAllocator_Free(a, items);
  tts_kx_OOCAllocator_Free(a, text);
  if (code != KX_OOC_OK) return code;
  tts_kx_wzi_LogPhoneticTranscriptions(obj->base.hash.pelix.logger, KX_TRANSTOK_LOG_MESSAGE_ID, key, *list,
                                       *count);
  return KX_OOC_OK;
}

int tts_kx_CDSObject_ReturnTranscriptions(void *o, TranscriptionItem *list) {
  return tts_kx_TranscriptionTokenizer_ReturnTranscriptions(Self(o)->tokenizer, list);
}

int tts_kx_CDSObject_FetchInfo(void *o, DctInfo **info) {
  if (info == nullptr) return tts_kx_err_GenerateErrorArg("ppInfo");
  *info = nullptr;
  CDSObject *obj = Self(o);
  int code = KX_OOC_OK;
  // The record starts zeroed. Its language pointer refers to the name inside the object, so it
  // must not be used after the object is gone.
  DctInfo *d = static_cast<DctInfo *>(tts_kx_OOCAllocator_Calloc(Alloc(obj), 1, sizeof(DctInfo), &code));
  if (d == nullptr) return code;
  d->language = obj->base.name;
  d->wordCount = tts_kx_CDSHash_GetNbrKeyEntries(&obj->base.hash);
  d->entryCount = tts_kx_CDSBase_GetNbrValueEntries(&obj->base);
  *info = d;
  return KX_OOC_OK;
}

int tts_kx_CDSObject_ReturnInfo(void *o, DctInfo *info) {
  tts_kx_OOCAllocator_Free(Alloc(Self(o)), info);
  return KX_OOC_OK;
}

// Returns one block with n pointers followed by the strings they point at, so a single free in
// ReturnKeys releases everything. An empty dictionary gives success with a null array and a count
// of 0.
int tts_kx_CDSObject_FetchKeys(void *o, const char ***keys, uint64_t *count) {
  if (keys) *keys = nullptr;
  if (count) *count = 0;
  if (keys == nullptr || count == nullptr) return tts_kx_err_GenerateErrorArg("ppKeys");
  CDSObject *obj = Self(o);
  OOCAllocator *a = Alloc(obj);
  const TAMR_U32 n = tts_kx_CDSHash_GetNbrKeyEntries(&obj->base.hash);
  if (n == 0) return KX_OOC_OK;
  // First pass: the longest key and the bytes of all keys.
  uint64_t total = 0;
  TAMR_U32 longest = 0;
  int code = KX_OOC_OK;
  for (TAMR_U32 r = 0; r < n && code == KX_OOC_OK; ++r) {
    // With a null buffer this call only yields the length, which sizes the work buffers before any
    // key is decoded.
    const TAMR_U32 len = tts_kx_CDSHash_UnhashKey(&obj->base.hash, r, nullptr);
    if (len == 0) code = tts_kx_err_GenerateErrorData("damaged key automaton");
    if (len > longest) longest = len;
  }
  if (code != KX_OOC_OK) return code;
  const TAMR_U32 room = longest + 1;
  TAMR_U16 *units =
      static_cast<TAMR_U16 *>(tts_kx_OOCAllocator_Malloc(a, (size_t)room * sizeof(TAMR_U16), &code));
  char *utf8 = units ? static_cast<char *>(tts_kx_OOCAllocator_Malloc(a, 3 * (size_t)room, &code)) : nullptr;
  for (TAMR_U32 r = 0; r < n && code == KX_OOC_OK; ++r) {
    size_t len = 0;
    code = hlp_Key(obj, r, units, room, utf8, &len);
    // Each key needs its UTF-8 bytes and a zero. Keys of 1 and 2 bytes add up to 5, so with 8-byte
    // pointers the block takes 2 * 8 + 5 = 21 bytes.
    total += len + 1;
  }
  char *block = nullptr;
  if (code == KX_OOC_OK) {
    block =
        static_cast<char *>(tts_kx_OOCAllocator_Malloc(a, (size_t)n * sizeof(char *) + (size_t)total, &code));
  }
  // Second pass: the pointer array, then the keys packed in key-index order.
  const char **array = reinterpret_cast<const char **>(block);
  // The pointers come first because they need alignment and the characters do not.
  char *at = block ? block + (size_t)n * sizeof(char *) : nullptr;
  for (TAMR_U32 r = 0; r < n && code == KX_OOC_OK; ++r) {
    size_t len = 0;
    // Keys are decoded again instead of being kept from the sizing loop. Both loops must use the
    // same conversion, since the block has exactly the size measured there.
    code = hlp_Key(obj, r, units, room, utf8, &len);
    if (code != KX_OOC_OK) break;
    memcpy(at, utf8, len);
    at[len] = 0;
    array[r] = at;
    at += len + 1;
  }
  tts_kx_OOCAllocator_Free(a, units);
  tts_kx_OOCAllocator_Free(a, utf8);
  // The outputs are still null and 0 here, so a failure never exposes a partly filled array.
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(a, block);
    return code;
  }
  *keys = array;
  *count = n;
  return KX_OOC_OK;
}

int tts_kx_CDSObject_ReturnKeys(void *o, const char **keys) {
  tts_kx_OOCAllocator_Free(Alloc(Self(o)), keys);
  return KX_OOC_OK;
}
