// Records of the data lookups shared through the object registry, and
// chunk strings.
#include "backend/waveform/decoders/lkp_shared.h"

#include "backend/waveform/dsp/synth_stage.h"
#include "platform/cstdlib.h"
#include "platform/rsrc.h"

namespace {

// Registry create function: the kind comes as user data and stays in the
// entry for the destroy function.
TAMR_ERROR hlp_Create(KX_HRESOURCE hOwner, const char *name, KxObjcEntry *entry, void *userData) {
  // The registry hands back the kind that RecordOpen passed as user data. The entry keeps this
  // pointer, not a copy, so the kind must outlive the entry.
  const auto *kind = static_cast<const KxLkpRecordKind *>(userData);
  if (entry == nullptr || name == nullptr || kind == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  void *record = nullptr;
  // The entry is filled only after the open succeeds, so a failing reader leaves it untouched.
  TAMR_ERROR e = kind->pfOpen(hOwner, name, &record);
  if (e != 0) return e;
  entry->object.u8Kind = KX_OBJC_KIND_INTERFACE;
  entry->object.pInterface = kind;
  entry->object.hObject = KX_HSAFE{record, kind->u32Check};
  entry->object.u32Reserved = 0;
  return 0;
}

// Releases the record through the kind stored by hlp_Create, on the heap of the owning resource.
// No user data arrives here, so the entry alone must tell which kind of record it holds.
TAMR_ERROR hlp_Destroy(KX_HRESOURCE hOwner, KxObjcEntry *entry) {
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  if (entry == nullptr || entry->object.pInterface == nullptr) return KX_SYNTH_ERR_INVALID_HANDLE;
  const auto *kind = static_cast<const KxLkpRecordKind *>(entry->object.pInterface);
  if (entry->object.hObject.u32Check != kind->u32Check) return KX_SYNTH_ERR_INVALID_HANDLE;
  kind->pfClose(owner->pHeap, entry->object.hObject.pHandleData);
  entry->object.hObject = KX_HSAFE{};
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_lkp_RecordOpen(KX_HRESOURCE hRsrc, KxObjc *registry, const char *name,
                                 const KxLkpRecordKind *kind, void **record) {
  *record = nullptr;
  // Without a registry nothing is counted: the record belongs to this caller, and RecordRelease
  // must get a null registry too.
  if (registry == nullptr) return kind->pfOpen(hRsrc, name, record);
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetAddRefCountedObject(registry, name, &hlp_Create, &hlp_Destroy,
                                                    const_cast<KxLkpRecordKind *>(kind), &entry);
  if (e != 0) return e;
  // The name may be held by an object of another kind.
  if (entry == nullptr || entry->object.pInterface != kind || entry->object.hObject.u32Check != kind->u32Check) {
    // The lookup took a reference even though the object is unusable here, so it is given back
    // before failing.
    tts_kx_objc_ReleaseObject(registry, name);
    return KX_SYNTH_ERR_INVALID_HANDLE;
  }
  *record = entry->object.hObject.pHandleData;
  return 0;
}

TAMR_ERROR tts_kx_lkp_RecordRelease(KxHeap *heap, KxObjc *registry, const char *name, const KxLkpRecordKind *kind,
                                    void *record) {
  // A null record means the open failed and took no reference; releasing by name here could drop
  // one held by another user.
  if (record == nullptr) return 0;
  if (registry != nullptr) return tts_kx_objc_ReleaseObject(registry, name);
  kind->pfClose(heap, record);
  return 0;
}

TAMR_ERROR tts_kx_lkp_WalkChunks(zmitriff_reader *reader, KxLkpChunkFn chunk, void *context) {
  for (;;) {
    // Four id characters and a terminator.
    char id[5];
    TAMR_U32 size = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    // Only a not-found from opening a chunk ends the walk with success; the same cause from the
    // callback is passed up as a failure.
    if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND ? 0 : e;  // the end of the form
    e = chunk(context, reader, id, size);
    // The chunk is left even when the callback failed, and the callback's error takes precedence
    // over the one from closing.
    const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = c;
    if (e != 0) return e;
  }
}

TAMR_ERROR tts_kx_lkp_ChunkString(KxHeap *heap, zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                  char **slot) {
  // A capacity of 0 asks for the length (terminator included).
  TAMR_U32 n = 0;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, 0, nullptr, &n);
  // The length query is expected to fail as too small while setting n, so that pair counts as
  // success.
  if (e != 0 && !(e == KX_RIFF_ERR_BUFFER_TOO_SMALL && n > 0)) return e;
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (copy == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  if ((e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, 0, copy, &n)) != 0) {
    tts_kx_heap_Free(heap, copy);
    return e;
  }
  // The old string is freed only once the new one is complete, so a failure leaves *slot as it
  // was.
  tts_kx_heap_Free(heap, *slot);
  *slot = copy;
  return 0;
}

bool tts_kx_lkp_NameFingerprint(const char *name, TAMR_U32 count, char *buffer, size_t capacity) {
  const char *colon = tts_kx_cstdlib_strchr(name, ':');
  const char *part = colon != nullptr ? colon + 1 : name;
  char digits[12];
  size_t d = 0;
  // Taking remainders gives the digits in reverse: "a:voice" with count 120 becomes "voice021",
  // and a count of 0 adds no digit. Ten digits at most fit the array with the terminator.
  for (TAMR_U32 c = count; c > 0; c /= 10) digits[d++] = (char)('0' + c % 10);
  digits[d] = 0;
  const size_t p = tts_kx_cstdlib_strlen(part);
  // Equality fails too, because the terminator needs a byte: "voice021" needs a capacity of 9.
  if (p + d >= capacity) {
    if (capacity > 0) buffer[0] = 0;
    return false;
  }
  tts_kx_cstdlib_memcpy(buffer, part, p);
  tts_kx_cstdlib_memcpy(buffer + p, digits, d + 1);
  return true;
}

TAMR_ERROR tts_kx_lkp_ReadPairs(zmitriff_reader *reader, const void *data, TAMR_U32 size, TAMR_U32 capacity,
                                KxLkpPairFn pair, void *context) {
  char key[256], value[256];
  if (capacity > sizeof key) capacity = sizeof key;
  TAMR_U32 offset = 0;
  while (offset < size) {
    // n goes in as the buffer capacity and comes back as the bytes used, so it is set again before
    // each read.
    TAMR_U32 n = capacity;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, key, &n);
    if (e != 0) return e;
    offset += n;
    n = capacity;
    if ((e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, value, &n)) != 0) return e;
    offset += n;
    // Both strings sit in stack buffers that the next pair overwrites, so the callback must copy
    // what it keeps.
    if ((e = pair(context, key, value)) != 0) return e;
  }
  return 0;
}
