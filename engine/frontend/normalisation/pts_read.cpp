// Reading PT10 prompt-template sets from a buffer or from broker data, their
// consistency check, the lookup over the implicit binary-search tree of
// their sorted entries, release and accessors. The form is drawn in pts.h.
#include "frontend/normalisation/pts.h"

#include "frontend/normalisation/tttstream.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"

const ModInfo tts_kx_modInfoTBM = {"TBM", "5.0", KX_MOD_TBM};

namespace {

constexpr TAMR_U32 RECORD_FIELDS = 6;  // u32 output offset, u16 output size

KxLog *hlp_Log(const PromptTemplateSet *set) { return set->rsrc->pLog; }
KxHeap *hlp_Heap(const PromptTemplateSet *set) { return set->rsrc->pHeap; }

// Logs the problem and returns the error, so a check can end in one statement. `at` fills the "%u"
// of those texts that have one.
TAMR_ERROR hlp_Inconsistent(const PromptTemplateSet *set, const char *text, uint64_t at = 0) {
  tts_kx_log_OutText(hlp_Log(set), &tts_kx_modInfoTBM, 0, 0, text, (unsigned)at);
  return KX_TBM_ERR_INCONSISTENT;
}

// Built byte by byte, so it works at any alignment and on any byte order of the machine.
TAMR_U32 hlp_U32(const unsigned char *p) {
  return (TAMR_U32)p[0] | (TAMR_U32)p[1] << 8 | (TAMR_U32)p[2] << 16 | (TAMR_U32)p[3] << 24;
}

// There are count + 1 offsets: entry i lies between offsets i and i + 1, so i may equal count.
TAMR_U32 hlp_Offset(const PromptTemplateSet *set, uint64_t i) { return hlp_U32(set->offsets + 4 * i); }

PromptTemplateSet *hlp_Set(KX_HSAFE h, TAMR_ERROR *e) {
  *e = tts_kx_pts_HandleCheck(h);
  return *e == 0 ? static_cast<PromptTemplateSet *>(h.pHandleData) : nullptr;
}

// brokerData is opened after the chunks were read, so this is still false during reading. The
// chunk functions therefore take a `broker` argument instead.
bool hlp_BrokerMode(const PromptTemplateSet *set) { return set->brokerData != nullptr; }

// One NUL-terminated string of chunk data at *at into a heap copy; *at
// moves past its NUL.
TAMR_ERROR hlp_String(PromptTemplateSet *set, zmitriff_reader *reader, const void *data, TAMR_U32 size,
                      TAMR_U32 *at, char **copy) {
  TAMR_U32 length = 0;
  // Asked with no room, the reader answers "buffer too small" and the length.
  TAMR_ERROR e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, *at, nullptr, &length);
  // "Buffer too small" with a length is the expected answer here; other errors end the read.
  if (e != 0 && (e != KX_RIFF_ERR_BUFFER_TOO_SMALL || length == 0)) return e;
  // The length serves as allocation size and as the step of *at, so it includes the NUL.
  char *text = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(set), length));
  if (text == nullptr) return KX_TBM_ERR_NO_MEMORY;
  if ((e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, *at, text, &length)) != 0) {
    tts_kx_heap_Free(hlp_Heap(set), text);
    return e;
  }
  *at += length;
  *copy = text;
  return 0;
}

// Takes over `value`, which must come from the set's heap. Freeing the old string first keeps a
// repeated PTHE chunk from leaking it.
void hlp_Replace(PromptTemplateSet *set, char **field, char *value) {
  tts_kx_heap_Free(hlp_Heap(set), *field);
  *field = value;
}

TAMR_ERROR hlp_Header(PromptTemplateSet *set, zmitriff_reader *reader, bool broker, TAMR_U32 size) {
  const void *data = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
  if (e != 0) return e;
  TAMR_U32 at = 0;
  char *text = nullptr;
  if ((e = hlp_String(set, reader, data, size, &at, &text)) != 0) return e;
  // The format has to be set before reading on: it decides through hasPlaceholder whether a third
  // string follows the version.
  e = tts_kx_pts_SetFormat(set, text);
  tts_kx_heap_Free(hlp_Heap(set), text);
  if (e != 0) return e;
  if ((e = hlp_String(set, reader, data, size, &at, &text)) != 0) return e;
  hlp_Replace(set, &set->version, text);
  if (set->hasPlaceholder) {
    if ((e = hlp_String(set, reader, data, size, &at, &text)) != 0) return e;
    if (text[0] == 0) {
      // The placeholder's occurrences are counted in every key: an empty one
      // would match everywhere.
      tts_kx_heap_Free(hlp_Heap(set), text);
      tts_kx_log_OutText(hlp_Log(set), &tts_kx_modInfoTBM, 0, 0, "empty slot placeholder in '%s'", set->format);
      return KX_TBM_ERR_INVALID_ARG;
    }
  } else if ((e = tts_kx_pts_strclone(hlp_Heap(set), &text, KX_PTS_DEFAULT_PLACEHOLDER)) != 0) {
    return e;
  }
  hlp_Replace(set, &set->placeholder, text);
  // The widths are fixed, not read from the chunk. tts_kx_pts_CheckDataConsistency takes a width
  // of 0 as a sign that no header was read.
  set->offsetWidth = 4;
  set->sizeWidth = 2;
  set->depth = broker ? KX_PTS_CACHE_DEPTH : 0;
  return 0;
}

TAMR_ERROR hlp_Offsets(PromptTemplateSet *set, zmitriff_reader *reader, bool broker, TAMR_U32 size) {
  // Too short for a single offset: the set keeps its count of 0 and counts as empty.
  if (size < 4) return 0;
  const void *data = nullptr;
  TAMR_ERROR e = 0;
  if (broker) {
    // Detaching lets the offsets outlive the reader, which hlp_Finish closes. The set then owns
    // the handle and hlp_FreeSet releases it.
    zmitriff_chunkdata *handle = nullptr;
    if ((e = tts_kx_zmitriff_reader_DetachChunkData(reader, &handle, &data)) != 0) return e;
    if (set->offsetData != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(set->offsetData);
    set->offsetData = handle;
  } else if ((e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data)) != 0) {
    return e;
  }
  // In buffer mode the set keeps using this pointer after the reader is closed, and does not free
  // it.
  set->offsets = static_cast<const unsigned char *>(data);
  // One offset more than entries, the last marking the end: 16 bytes are 4 offsets and give 3
  // entries.
  set->count = size / 4 - 1;
  return 0;
}

// A chunk's bytes in buffer mode, its file position in broker mode.
TAMR_ERROR hlp_Place(zmitriff_reader *reader, bool broker, TAMR_U32 size, const unsigned char **bytes,
                     TAMR_U32 *position, bool *positioned, TAMR_U32 *chunkSize) {
  *chunkSize = size;
  if (size == 0) return 0;  // nothing to map
  // Nothing was read since the chunk was opened, so the reader's position is where its bytes
  // begin. Offsets of entries and outputs are later added to it.
  if (broker) {
    *position = tts_kx_zmitriff_reader_GetPosition(reader);
    *positioned = true;
    return 0;
  }
  const void *data = nullptr;
  const TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
  if (e == 0) *bytes = static_cast<const unsigned char *>(data);
  return e;
}

// The chunks may come in any order, because the checks that relate them run after all were read.
// An unknown chunk is logged and skipped.
TAMR_ERROR hlp_Chunk(PromptTemplateSet *set, zmitriff_reader *reader, bool broker, const char *id, TAMR_U32 size) {
  if (tts_kx_cstdlib_strcmp(id, "PTHE") == 0) return hlp_Header(set, reader, broker, size);
  if (tts_kx_cstdlib_strcmp(id, "PTOF") == 0) return hlp_Offsets(set, reader, broker, size);
  if (tts_kx_cstdlib_strcmp(id, "PTIP") == 0)
    return hlp_Place(reader, broker, size, &set->inputs, &set->inputsPos, &set->inputsAt, &set->inputsSize);
  if (tts_kx_cstdlib_strcmp(id, "PTOP") == 0)
    return hlp_Place(reader, broker, size, &set->outputs, &set->outputsPos, &set->outputsAt, &set->outputsSize);
  tts_kx_log_OutText(hlp_Log(set), &tts_kx_modInfoTBM, 4, 0, "pts_ReadBinaryData unknown chunk type: '%s'", id);
  return 0;
}

// Reads every first-level chunk of an open reader into the set.
TAMR_ERROR pts_ReadBinaryData(PromptTemplateSet *set, zmitriff_reader *reader, bool broker) {
  for (;;) {
    char id[5] = {0};
    TAMR_U32 size = 0;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    // Running out of chunks is the normal end of the loop.
    if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND ? 0 : e;  // no chunk left
    e = hlp_Chunk(set, reader, broker, id, size);
    // The chunk is closed even if handling it failed, and the earlier error takes precedence.
    const TAMR_ERROR closed = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = closed;
    if (e != 0) return e;
  }
}

// Also used for sets that were only partly built, so each handle is tested first. The heap is
// fetched before the set that leads to it is freed.
void hlp_FreeSet(PromptTemplateSet *set) {
  KxHeap *heap = hlp_Heap(set);
  tts_kx_heap_Free(heap, set->format);
  tts_kx_heap_Free(heap, set->version);
  tts_kx_heap_Free(heap, set->placeholder);
  if (set->offsetData != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(set->offsetData);
  if (set->cache != nullptr) {
    // The slot count is derived from depth again, so depth must not change once the cache was
    // allocated.
    for (uint64_t i = 0; i < ((uint64_t)1 << set->depth); ++i) tts_kx_heap_Free(heap, set->cache[i].bytes);
    tts_kx_heap_Free(heap, set->cache);
  }
  if (set->brokerData != nullptr) tts_kx_brk_DataClose(set->rsrc->pBroker, set->brokerData);
  tts_kx_heap_Free(heap, set);
}

TAMR_ERROR hlp_NewSet(KX_HRESOURCE hRsrc, PromptTemplateSet **out) {
  RsrcRecord *r = tts_kx_tttstream_Rsrc(hRsrc);
  if (r == nullptr) return KX_TBM_ERR_INVALID_ARG;
  auto *set = tts_kx_heap_New<PromptTemplateSet>(r->pHeap);
  if (set == nullptr) return KX_TBM_ERR_NO_MEMORY;
  // Needed by hlp_Heap and hlp_Log, and so by hlp_FreeSet too: a set without it could not be
  // released.
  set->rsrc = r;
  *out = set;
  return 0;
}

// Hands out the set once everything succeeded, else frees it; the reader is
// closed either way.
TAMR_ERROR hlp_Finish(PromptTemplateSet *set, zmitriff_reader *reader, TAMR_ERROR e, KX_HSAFE *phSet) {
  const TAMR_ERROR closed = reader != nullptr ? tts_kx_zmitriff_reader_ObjClose(reader) : 0;
  if (e == 0) e = closed;
  // On failure *phSet keeps the null handle that the read functions stored at their start.
  if (e != 0) {
    hlp_FreeSet(set);
    return e;
  }
  *phSet = KX_HSAFE{set, KX_PTS_CHECK};
  return 0;
}

// The key of an entry ends inside it; its records parse to its end, with
// one value pattern (and type pattern) per placeholder of the key, and each
// names an output inside PTOP; in buffer mode that output ends in a NUL.
TAMR_ERROR hlp_CheckEntry(const PromptTemplateSet *set, const unsigned char *bytes, TAMR_U32 size, uint64_t index) {
  // An empty entry fails here as well, as it has no NUL.
  const void *nul = tts_kx_cstdlib_memchr(bytes, 0, size);
  if (nul == nullptr) return hlp_Inconsistent(set, "key of input entry %u not terminated inside the entry", index);
  const TAMR_U32 keyLength = (TAMR_U32)(static_cast<const unsigned char *>(nul) - bytes);
  // A key with two placeholders in a set with slot types has 4 conditions per record. The number
  // depends on the placeholder, so the header must have been read before entries are checked.
  const TAMR_U32 patterns =
      tts_kx_numberOfOccurrences(reinterpret_cast<const char *>(bytes), set->placeholder) * (set->slotTypes ? 2 : 1);
  TAMR_U32 at = keyLength + 1;
  // An entry that ends right after its key has no records; it passes, and tts_kx_pts_MatchSlots
  // then finds no match in it.
  while (at < size) {
    for (TAMR_U32 i = 0; i < patterns; ++i) {
      const void *end = tts_kx_cstdlib_memchr(bytes + at, 0, size - at);
      if (end == nullptr) return hlp_Inconsistent(set, "slot condition of input entry %u past the entry", index);
      at = (TAMR_U32)(static_cast<const unsigned char *>(end) - bytes) + 1;
    }
    if (size - at < RECORD_FIELDS) return hlp_Inconsistent(set, "output fields of input entry %u past the entry", index);
    const TAMR_U32 offset = hlp_U32(bytes + at);
    const TAMR_U32 length = (TAMR_U32)bytes[at + 4] | (TAMR_U32)bytes[at + 5] << 8;
    at += RECORD_FIELDS;
    // In broker mode `outputs` is null, so the closing NUL is left to tts_kx_pts_Apply, which
    // tests it after mapping the output.
    if (length == 0 || (uint64_t)offset + length > set->outputsSize ||
        (set->outputs != nullptr && set->outputs[offset + length - 1] != 0))
      return hlp_Inconsistent(set, "output of input entry %u outside the outputs or not terminated", index);
  }
  return 0;
}

// Offsets ascend inside PTIP.
TAMR_ERROR hlp_CheckOffsets(const PromptTemplateSet *set) {
  TAMR_U32 previous = 0;
  // Runs up to and including count to cover the end of the last entry. Equal neighbours pass here;
  // the empty entry between them is refused when its bytes are checked or loaded.
  for (uint64_t i = 0; i <= set->count; ++i) {
    const TAMR_U32 offset = hlp_Offset(set, i);
    if (offset < previous || offset > set->inputsSize)
      return hlp_Inconsistent(set, "input offset %u not ascending inside the inputs", i);
    previous = offset;
  }
  return 0;
}

// The bytes of entry `mid` for tree node `node`: in place in buffer mode;
// in broker mode from the node's cache slot, loaded once, or below the
// cached levels from slot 0, reloaded each time.
TAMR_ERROR hlp_Entry(PromptTemplateSet *set, uint64_t node, uint64_t mid, const unsigned char **bytes,
                     TAMR_U32 *size) {
  const TAMR_U32 from = hlp_Offset(set, mid), to = hlp_Offset(set, mid + 1);
  if (from > to || to > set->inputsSize) return hlp_Inconsistent(set, "input entry %u outside the inputs", mid);
  *size = to - from;
  if (!hlp_BrokerMode(set)) {
    *bytes = set->inputs + from;
    return 0;
  }
  // Nodes are numbered from 1, which leaves slot 0 free as the shared one. At depth 3, nodes 1 to
  // 7 have their own slots and node 8 and above use slot 0. Bytes returned from slot 0 last until
  // the next such load.
  const bool cached = node < ((uint64_t)1 << set->depth);
  PtsCacheSlot *slot = &set->cache[cached ? node : 0];
  if (cached && slot->loaded) {
    *bytes = slot->bytes;
    *size = slot->size;
    return 0;
  }
  if (*size == 0) return hlp_Inconsistent(set, "input entry %u is empty", mid);
  // Buffers grow and are not shrunk, so slot 0 soon stops reallocating.
  if (slot->capacity < *size) {
    void *grown = tts_kx_heap_Realloc(hlp_Heap(set), slot->bytes, *size);
    if (grown == nullptr) return KX_TBM_ERR_NO_MEMORY;
    slot->bytes = static_cast<unsigned char *>(grown);
    slot->capacity = *size;
  }
  // Cleared before the bytes are overwritten: if a later step fails, the slot is not taken for a
  // loaded one.
  slot->loaded = false;
  if ((uint64_t)set->inputsPos + from > 0xffffffffu) return hlp_Inconsistent(set, "input entry %u outside the data", mid);
  KxBroker *broker = set->rsrc->pBroker;
  const void *view = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMap(broker, set->brokerData, set->inputsPos + from, *size, &view);
  if (e != 0) return e;
  // Copied so that the view can be unmapped at once.
  tts_kx_cstdlib_memcpy(slot->bytes, view, *size);
  if ((e = tts_kx_brk_DataUnmap(broker, set->brokerData, view)) != 0) return e;
  // Broker entries are checked here, on loading, because tts_kx_pts_CheckDataConsistency looks
  // just at their offsets.
  if ((e = hlp_CheckEntry(set, slot->bytes, *size, mid)) != 0) return e;
  slot->size = *size;
  // Slot 0 is never marked as loaded, as it holds a different entry each time.
  slot->loaded = cached;
  *bytes = slot->bytes;
  return 0;
}

// The level of a node in the tree, with the root at 1: node 5 is binary 101 and lies on level 3.
// Zero gives 0.
int hlp_Bits(uint64_t v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

// Orders by unsigned bytes, and a prefix comes before the longer key: "ab" against "abc" gives -1.
// The entries must be sorted in this same order or the search misses them. The key's NUL ends the
// loop if the key is the shorter one.
int hlp_CompareKey(const char *key, const unsigned char *entryKey, TAMR_U32 entryKeyLength) {
  const auto *k = reinterpret_cast<const unsigned char *>(key);
  for (TAMR_U32 i = 0;; ++i) {
    if (i == entryKeyLength) return k[i] == 0 ? 0 : 1;
    if (k[i] != entryKey[i]) return k[i] < entryKey[i] ? -1 : 1;
  }
}

// The input cache of broker mode: depth reduced to fit N, 2^depth slots, and
// the entries of the top levels loaded by walking to every node of the
// deepest cached level. Entries are loaded only once the layout they rest
// on was read (the consistency check reports what is missing).
TAMR_ERROR hlp_BuildCache(PromptTemplateSet *set) {
  while (set->depth > 0 && ((uint64_t)1 << (set->depth - 1)) > set->count) --set->depth;
  // With 5 entries the loop above stops at depth 3, so there are 8 slots: the shared one and nodes
  // 1 to 7. With no entries the depth falls to 0 and the shared slot alone remains.
  const uint64_t slots = (uint64_t)1 << set->depth;
  set->cache = static_cast<PtsCacheSlot *>(tts_kx_heap_Calloc(hlp_Heap(set), slots, sizeof(PtsCacheSlot)));
  if (set->cache == nullptr) return KX_TBM_ERR_NO_MEMORY;
  if (set->depth == 0 || set->offsets == nullptr || set->offsetData == nullptr || !set->inputsAt ||
      !set->outputsAt || set->placeholder == nullptr)
    return 0;
  // The loads below compute file positions from the offsets, so these are checked first.
  TAMR_ERROR e = hlp_CheckOffsets(set);
  // Each walk loads the nodes it passes, so going to the deepest level fills those above. Some
  // targets do not exist: with 5 entries node 4 has none, and its walk ends early without an
  // error.
  for (uint64_t node = slots / 2; e == 0 && node < slots; ++node) {
    const unsigned char *rest = nullptr;
    TAMR_U32 length = 0;
    int found = 0;
    e = pts_BinSearch(set, nullptr, node, &rest, &length, &found);
  }
  return e;
}

}  // namespace

// ---- reading ----

TAMR_ERROR tts_kx_pts_ReadBinaryDataBuffer(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 size, KX_HSAFE *phSet) {
  if (phSet == nullptr || data == nullptr || size == 0) return KX_TBM_ERR_INVALID_ARG;
  *phSet = tts_kx_safeh_GetNullHandle();
  PromptTemplateSet *set = nullptr;
  TAMR_ERROR e = hlp_NewSet(hRsrc, &set);
  if (e != 0) return e;
  char form[5] = "PT10";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hRsrc, KX_RIFF_SOURCE_MEMORY, "PromptTemplate in RAM", data, size, form,
                                       KX_PTS_VERSION, &reader);
  if (e == 0) e = pts_ReadBinaryData(set, reader, false);
  // In buffer mode this goes through every entry, so later lookups work on data already checked.
  if (e == 0) e = tts_kx_pts_CheckDataConsistency(set);
  return hlp_Finish(set, reader, e, phSet);
}

TAMR_ERROR tts_kx_pts_ReadBinaryDataBroker(KX_HRESOURCE hRsrc, const char *name, KX_HSAFE *phSet) {
  if (phSet == nullptr || name == nullptr) return KX_TBM_ERR_INVALID_ARG;
  *phSet = tts_kx_safeh_GetNullHandle();
  PromptTemplateSet *set = nullptr;
  TAMR_ERROR e = hlp_NewSet(hRsrc, &set);
  if (e != 0) return e;
  set->depth = KX_PTS_CACHE_DEPTH;
  char form[5] = "PT10";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, KX_PTS_VERSION, &reader);
  if (e == 0) e = pts_ReadBinaryData(set, reader, true);
  if (e == 0) {
    // Opening the data switches the set to broker mode, so it comes after the chunks and before
    // the cache, which loads entries through it.
    e = tts_kx_brk_DataOpen(set->rsrc->pBroker, name, &set->brokerData);
    // A null handle would make the set pass for one in buffer mode.
    if (e == 0 && set->brokerData == nullptr) e = KX_TBM_ERR_INVALID_ARG;
  }
  // The consistency check demands a cache in broker mode, so it has to be built first.
  if (e == 0) e = hlp_BuildCache(set);
  if (e == 0) e = tts_kx_pts_CheckDataConsistency(set);
  return hlp_Finish(set, reader, e, phSet);
}

// The handle is passed by value: the caller's copy still points to the freed set and must not be
// used again, nor may strings obtained from the accessors.
TAMR_ERROR tts_kx_pts_Free(KX_HSAFE hSet) {
  TAMR_ERROR e = 0;
  PromptTemplateSet *set = hlp_Set(hSet, &e);
  if (set == nullptr) return e;
  hlp_FreeSet(set);
  return 0;
}

TAMR_ERROR tts_kx_pts_HandleCheck(KX_HSAFE hSet) { return tts_kx_safeh_HandleCheck(hSet, KX_PTS_CHECK, 1); }

TAMR_ERROR tts_kx_pts_SetFormat(PromptTemplateSet *set, const char *format) {
  if (set == nullptr || format == nullptr) return KX_TBM_ERR_INVALID_ARG;
  // Both flags start from 0, which is what format 1.0 keeps; 2.0 adds the placeholder, and 2.2 the
  // placeholder and slot types. A refused format leaves them at 0.
  set->hasPlaceholder = 0;
  set->slotTypes = 0;
  if (tts_kx_cstdlib_strcmp(format, KX_PTS_FORMAT_2_0) == 0) {
    set->hasPlaceholder = 1;
  } else if (tts_kx_cstdlib_strcmp(format, KX_PTS_FORMAT_2_2) == 0) {
    set->hasPlaceholder = 1;
    set->slotTypes = 1;
  } else if (tts_kx_cstdlib_strcmp(format, KX_PTS_FORMAT_2_1) == 0) {
    tts_kx_log_OutText(hlp_Log(set), &tts_kx_modInfoTBM, 0, 0, "'%s' not supported anymore", format);
    return KX_TBM_ERR_INVALID_ARG;
  } else if (tts_kx_cstdlib_strcmp(format, KX_PTS_FORMAT_1_0) != 0) {
    return KX_TBM_ERR_INVALID_ARG;
  }
  char *copy = nullptr;
  const TAMR_ERROR e = tts_kx_pts_strclone(hlp_Heap(set), &copy, format);
  if (e != 0) return e;
  hlp_Replace(set, &set->format, copy);
  return 0;
}

TAMR_ERROR tts_kx_pts_CheckDataConsistency(PromptTemplateSet *set) {
  if (set == nullptr) return KX_TBM_ERR_INVALID_ARG;
  // A set without entries is consistent whatever else is absent; lookups in it find nothing.
  if (set->count == 0) return 0;
  if (set->offsetWidth == 0) return hlp_Inconsistent(set, "unknown number of bytes per output offset");
  if (set->sizeWidth == 0) return hlp_Inconsistent(set, "unknown number of bytes of output sizes");
  if (set->offsets == nullptr) return hlp_Inconsistent(set, "uninitialized input offsets");
  KxLog *log = hlp_Log(set);
  if (!hlp_BrokerMode(set)) {
    if (set->offsetData != nullptr)
      tts_kx_log_OutText(log, &tts_kx_modInfoTBM, 1, 0, "Suspiciously defined handle on input offsets");
    // Each mode refuses the other's form: buffer mode needs pointers and no file positions, broker
    // mode the reverse.
    if (set->inputs == nullptr || set->inputsAt) return hlp_Inconsistent(set, "uninitialized inputs");
    if (set->outputs == nullptr || set->outputsAt) return hlp_Inconsistent(set, "uninitialized outputs");
    // These settings are merely logged, as lookups in buffer mode do not use the cache.
    if (set->cache != nullptr || set->depth != 0)
      tts_kx_log_OutText(log, &tts_kx_modInfoTBM, 1, 0, "Suspiciously configured input cache");
    TAMR_ERROR e = hlp_CheckOffsets(set);
    for (uint64_t i = 0; e == 0 && i < set->count; ++i) {
      const TAMR_U32 from = hlp_Offset(set, i);
      // The difference cannot wrap, since hlp_CheckOffsets has just shown the offsets to ascend.
      e = hlp_CheckEntry(set, set->inputs + from, hlp_Offset(set, i + 1) - from, i);
    }
    return e;
  }
  if (set->offsetData == nullptr) return hlp_Inconsistent(set, "Missing handle on input offsets");
  if (set->inputs != nullptr || !set->inputsAt) return hlp_Inconsistent(set, "Suspiciously initialized inputs");
  if (set->outputs != nullptr || !set->outputsAt) return hlp_Inconsistent(set, "Suspiciously initialized outputs");
  if (set->cache == nullptr) return hlp_Inconsistent(set, "Uninitialized input cache");
  return hlp_CheckOffsets(set);
}

// ---- lookup ----

TAMR_ERROR pts_BinSearch(PromptTemplateSet *set, const char *key, uint64_t pathNode, const unsigned char **rest,
                         TAMR_U32 *restLength, int *found) {
  if (rest == nullptr || restLength == nullptr || found == nullptr || set == nullptr) return KX_TBM_ERR_INVALID_ARG;
  *rest = nullptr;
  *restLength = 0;
  *found = 0;
  // Two uses: with a key, pathNode must be 0 and the keys steer the search; without one, the walk
  // heads for pathNode, which must lie in the cached levels.
  if (key != nullptr ? pathNode != 0 : (pathNode == 0 || pathNode >= ((uint64_t)1 << set->depth)))
    return KX_TBM_ERR_INVALID_ARG;
  if (set->count == 0) return 0;
  if (set->offsets == nullptr || (!hlp_BrokerMode(set) && set->inputs == nullptr) ||
      (hlp_BrokerMode(set) && set->cache == nullptr))
    return KX_TBM_ERR_INVALID_ARG;
  const int pathBits = hlp_Bits(pathNode);
  // The root is node 1, and the children of node n are 2n on the left and 2n + 1 on the right. The
  // tree is not stored; it follows from the way the range is halved.
  uint64_t node = 1;
  // Signed, because hi becomes -1 when the search leaves to the left of entry 0.
  int64_t lo = 0, hi = (int64_t)set->count - 1;
  TAMR_ERROR e = 0;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const unsigned char *bytes = nullptr;
    TAMR_U32 size = 0;
    if ((e = hlp_Entry(set, node, (uint64_t)mid, &bytes, &size)) != 0) break;
    const void *nul = tts_kx_cstdlib_memchr(bytes, 0, size);
    if (nul == nullptr) {
      e = hlp_Inconsistent(set, "key of input entry %u not terminated inside the entry", (uint64_t)mid);
      break;
    }
    const TAMR_U32 keyLength = (TAMR_U32)(static_cast<const unsigned char *>(nul) - bytes);
    int direction = 0;
    if (key != nullptr) {
      direction = hlp_CompareKey(key, bytes, keyLength);
    } else if (hlp_Bits(node) < pathBits) {
      // The bits of pathNode below its highest one spell the way down. For node 5, binary 101, the
      // root reads 0 and goes left to node 2, which reads 1 and goes right to node 5. There the
      // levels are equal and direction stays 0.
      direction = ((pathNode >> (pathBits - hlp_Bits(node) - 1)) & 1) != 0 ? 1 : -1;
    }
    // The rest begins after the key's NUL and holds the records. It points into the inputs or a
    // cache slot, so it must be used before the next lookup.
    if (direction == 0) {
      *rest = bytes + keyLength + 1;
      *restLength = size - keyLength - 1;
      *found = 1;
      break;
    }
    if (direction > 0) {
      lo = mid + 1;
      node = 2 * node + 1;
    } else {
      hi = mid - 1;
      node = 2 * node;
    }
  }
  // Where the search ended, after a miss the empty place below the last node visited. Lookups thus
  // write to the set, and in broker mode to its cache too, so concurrent ones on the same set need
  // a lock.
  set->node = node;
  return e;
}

// ---- accessors ----

TAMR_ERROR tts_kx_pts_strclone(KxHeap *heap, char **copy, const char *text) {
  // The copy belongs to the caller, who frees it on the same heap. *copy is null after any later
  // failure.
  if (copy == nullptr) return KX_TBM_ERR_INVALID_ARG;
  *copy = nullptr;
  if (text == nullptr) return KX_TBM_ERR_INVALID_ARG;
  const size_t n = tts_kx_cstdlib_strlen(text) + 1;
  char *c = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (c == nullptr) return KX_TBM_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(c, text, n);
  *copy = c;
  return 0;
}

namespace {

template <typename T, typename F>
TAMR_ERROR hlp_Get(KX_HSAFE h, T *out, F field) {
  TAMR_ERROR e = 0;
  const PromptTemplateSet *set = hlp_Set(h, &e);
  // A null `out` turns the call into a mere handle check. With a bad handle *out is left as it
  // was.
  if (set != nullptr && out != nullptr) *out = field(set);
  return e;
}

}  // namespace

// The string belongs to the set and ends with it. It is null if the set was read without a header.
TAMR_ERROR tts_kx_pts_GetFormat(KX_HSAFE h, const char **v) {
  return hlp_Get(h, v, [](const PromptTemplateSet *s) -> const char * { return s->format; });
}
TAMR_ERROR tts_kx_pts_GetVersion(KX_HSAFE h, const char **v) {
  return hlp_Get(h, v, [](const PromptTemplateSet *s) -> const char * { return s->version; });
}
TAMR_ERROR tts_kx_pts_GetNumberOfTemplates(KX_HSAFE h, uint64_t *v) {
  return hlp_Get(h, v, [](const PromptTemplateSet *s) { return s->count; });
}
// Points to count + 1 little-endian offsets of 4 bytes, in both modes.
TAMR_ERROR tts_kx_pts_GetInputOffsets(KX_HSAFE h, const void **v) {
  return hlp_Get(h, v, [](const PromptTemplateSet *s) -> const void * { return s->offsets; });
}
// Null in broker mode, where entries are loaded one at a time; the same holds for the outputs.
TAMR_ERROR tts_kx_pts_GetInputs(KX_HSAFE h, const void **v) {
  return hlp_Get(h, v, [](const PromptTemplateSet *s) -> const void * { return s->inputs; });
}
TAMR_ERROR tts_kx_pts_GetOutputs(KX_HSAFE h, const void **v) {
  return hlp_Get(h, v, [](const PromptTemplateSet *s) -> const void * { return s->outputs; });
}
// No error is returned, so the caller should initialise *v to notice a bad handle.
void tts_kx_pts_GetSlotPlaceholder(KX_HSAFE h, const char **v) {
  hlp_Get(h, v, [](const PromptTemplateSet *s) -> const char * { return s->placeholder; });
}
