// The voice-font record: the walk over the top-level chunks of a "VFNT"
// form, the record's release, and its sharing through the object registry.
#include "backend/waveform/decoders/lkp_shared.h"
#include "platform/bytereader.h"
#include "backend/waveform/decoders/synth_lkp_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// Turns a "VFNT" form, opened through the broker or from memory, into a heap record and answers
// unit lookups from it. Both open functions pass their reader to hlp_ReadAndClose, where
// lookup_loc_VoiceRead walks the chunks: each one goes through hlp_WalkChunk to hlp_Chunk, and the
// "VINF" pairs go on through hlp_Pair to hlp_Attribute. The record outlives the reader, so it owns
// its coder data, fingerprint and detached unit chunk, while speech data is kept just as an offset
// and a length. Whoever closes a record must pass the heap it was read on.
const ModInfo tts_kx_modInfoLookup = {"LOOKUP", "5.0", KX_MOD_SYNTH};

namespace {

constexpr TAMR_U32 kStringCapacity = 256;                 // a VINF string and its terminator
// Longest coder name that fits: "decoder/" takes 8 bytes and the terminator 1. hlp_Field draws the
// same limit when it is given that prefix.
constexpr TAMR_U32 kCoderMax = KX_LOOKUP_FIELD_SIZE - 9;  // after "decoder/" and the terminator

bool hlp_Is(const char *id, const char *want) { return tts_kx_cstdlib_strcmp(id, want) == 0; }


// A decimal attribute into a 16-bit field; a value that does not fit is refused.
TAMR_ERROR hlp_U16(const char *text, TAMR_U16 *out) {
  const unsigned long v = tts_kx_cstdlib_strtoul(text, nullptr, 10);
  // 65535 is the largest value taken; 65536 is refused rather than wrapping to 0, and *out then
  // keeps what it held.
  if (v > 0xffff) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  *out = (TAMR_U16)v;
  return 0;
}

// A string attribute into a field of `size` bytes; longer values are refused.
TAMR_ERROR hlp_Field(char *field, size_t size, const char *prefix, const char *text) {
  const size_t p = tts_kx_cstdlib_strlen(prefix), n = tts_kx_cstdlib_strlen(text);
  // The test reserves one byte for the terminator, which the n + 1 bytes copied below include.
  // With a field of 16 and the 8-byte prefix, 7 characters fit and 8 are refused.
  if (p + n >= size) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  tts_kx_cstdlib_memcpy(field, prefix, p);
  tts_kx_cstdlib_memcpy(field + p, text, n + 1);
  return 0;
}

// Stores one pair in the field its key selects. A repeated key overwrites the earlier value, and
// "GUID" and "ComponentID" share a field, so the later of the two stands. A key with no branch
// here is logged and accepted.
TAMR_ERROR hlp_Attribute(VfntVoice *v, KxLog *log, const char *key, const char *value) {
  tts_kx_log_OutText(log, &tts_kx_modInfoLookup, KX_LOG_LEVEL_DETAIL, 0, "VF attribute %s=%s", key, value);
  if (hlp_Is(key, "Freq")) return hlp_U16(value, &v->u16Freq);
  if (hlp_Is(key, "AvgSpeed")) return hlp_U16(value, &v->u16AvgSpeed);
  if (hlp_Is(key, "DurSizeBits")) return hlp_U16(value, &v->u16DurSizeBits);
  if (hlp_Is(key, "GUID") || hlp_Is(key, "ComponentID"))
    return hlp_Field(v->szComponentId, sizeof v->szComponentId, "", value);
  if (hlp_Is(key, "Coder")) {
    // An empty coder name is an error, whereas a font that has no "Coder" key never gets here and
    // can still be read.
    if (value[0] == 0) {
      tts_kx_log_OutText(log, &tts_kx_modInfoLookup, 1, 0, "undefined coder for (Sorvel) synth data %s: %s",
                         v->szName, key);
      return KX_LOOKUP_ERR_NO_CODER;
    }
    if (tts_kx_cstdlib_strlen(value) > kCoderMax) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
    return hlp_Field(v->szDecoder, sizeof v->szDecoder, "decoder/", value);
  }
  return 0;
}

// Context that carries the record and the log through the pair reader's untyped pointer; it lives
// on the stack of hlp_Attributes and is valid only during that call.
struct AttributeWalk {
  VfntVoice *record;
  KxLog *log;
};

TAMR_ERROR hlp_Pair(void *context, const char *key, const char *value) {
  const auto *w = static_cast<const AttributeWalk *>(context);
  return hlp_Attribute(w->record, w->log, key, value);
}

TAMR_ERROR hlp_Attributes(VfntVoice *v, KxLog *log, zmitriff_reader *reader, const void *data,
                          TAMR_U32 size) {
  AttributeWalk walk{v, log};
  return tts_kx_lkp_ReadPairs(reader, data, size, kStringCapacity, &hlp_Pair, &walk);
}

// Replaces the record's coder data with a copy of the chunk. The copy is made before the old block
// is freed, so when memory runs out the record still holds a valid pointer for
// tts_kx_lookup_VoiceClose. An empty chunk leaves null and 0 bytes.
TAMR_ERROR hlp_Coder(VfntVoice *v, KxHeap *heap, const void *data, TAMR_U32 size) {
  void *copy = nullptr;
  if (size > 0) {
    copy = tts_kx_heap_Alloc(heap, size);
    if (copy == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
    tts_kx_cstdlib_memcpy(copy, data, size);
  }
  tts_kx_heap_Free(heap, v->pCoderData);
  v->pCoderData = copy;
  v->u32CoderBytes = size;
  return 0;
}

// One top-level chunk, entered (the reader stands at its data).
TAMR_ERROR hlp_Chunk(VfntVoice *v, KxHeap *heap, KxLog *log, zmitriff_reader *reader, const char *id,
                     TAMR_U32 size) {
  // Only these chunks have their bytes fetched; a new branch below that reads `data` must be added
  // here too, or it gets null. An empty chunk also leaves `data` null.
  const bool mapped = hlp_Is(id, "VINF") || hlp_Is(id, "VFFP") || hlp_Is(id, "CODR") || hlp_Is(id, "CTUN");
  const void *data = nullptr;
  if (mapped && size > 0) {
    TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
    if (e != 0) return e;
  }
  if (hlp_Is(id, "VINF")) return hlp_Attributes(v, log, reader, data, size);
  if (hlp_Is(id, "VFFP")) return tts_kx_lkp_ChunkString(heap, reader, data, size, &v->pszFingerprint);
  if (hlp_Is(id, "CODR")) return hlp_Coder(v, heap, data, size);
  if (hlp_Is(id, "CTUN")) {
    // Guards the four-byte read below, including the null `data` of an empty chunk.
    if (size < 4) return KX_LOOKUP_ERR_DATA;
    v->u32UnitCount = tts_kx_byte_LeU32(static_cast<const uint8_t *>(data));
    return 0;
  }
  if (hlp_Is(id, "UNIT")) {
    zmitriff_chunkdata *h = nullptr;
    const void *units = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(reader, &h, &units);
    if (e != 0) return e;
    // A repeated "UNIT" replaces the earlier one, released only once the new chunk is detached.
    // pUnits points at the data of the held chunk, so the two must change together.
    if (v->pUnitChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(v->pUnitChunk);
    v->pUnitChunk = h;
    v->pUnits = static_cast<const uint8_t *>(units);
    v->u32UnitBytes = size;
    return 0;
  }
  if (hlp_Is(id, "SPCH")) {
    v->u32SpeechOffset = tts_kx_zmitriff_reader_GetPosition(reader);
    v->u32SpeechBytes = size;
    return 0;
  }
  tts_kx_log_OutText(log, &tts_kx_modInfoLookup, KX_LOG_LEVEL_DETAIL, 0, "Unknown data: %s for %s", id,
                     v->szName);
  return 0;
}

struct ChunkWalk {
  VfntVoice *record;
  KxHeap *heap;
  KxLog *log;
};

TAMR_ERROR hlp_WalkChunk(void *context, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  const auto *w = static_cast<const ChunkWalk *>(context);
  return hlp_Chunk(w->record, w->heap, w->log, reader, id, size);
}

}  // namespace

// Frees the record and all it owns. It also serves half-filled records from a failed read, so the
// owned pointers must be either null or valid at every step of the walk.
void tts_kx_lookup_VoiceClose(KxHeap *heap, VfntVoice *v) {
  if (v == nullptr) return;
  tts_kx_heap_Free(heap, v->pCoderData);
  tts_kx_heap_Free(heap, v->pszFingerprint);
  if (v->pUnitChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(v->pUnitChunk);
  tts_kx_heap_Free(heap, v);
}

TAMR_ERROR lookup_loc_VoiceRead(KxHeap *heap, KxLog *log, zmitriff_reader *reader, const char *name,
                                VfntVoice **voice) {
  *voice = nullptr;
  auto *v = tts_kx_heap_New<VfntVoice>(heap);
  if (v == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_auxil_strlcpy(v->szName, name, sizeof v->szName);
  ChunkWalk walk{v, heap, log};
  TAMR_ERROR e = tts_kx_lkp_WalkChunks(reader, &hlp_WalkChunk, &walk);
  // Every unit the count promises must lie in the unit table.
  if (e == 0 && v->u32UnitCount > v->u32UnitBytes / 8) e = KX_LOOKUP_ERR_DATA;
  if (e != 0) {
    tts_kx_lookup_VoiceClose(heap, v);
    return e;
  }
  *voice = v;
  return 0;
}

namespace {

// Reads the record from an open form and closes the reader; a failing
// close fails the read.
TAMR_ERROR hlp_ReadAndClose(RsrcRecord *rsrc, zmitriff_reader *reader, const char *name, VfntVoice **voice) {
  TAMR_ERROR e = lookup_loc_VoiceRead(rsrc->pHeap, rsrc->pLog, reader, name, voice);
  const TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
  // A read error outranks a close error. When the read failed, lookup_loc_VoiceRead has already
  // released the record, so only a complete one is closed here.
  if (e == 0 && c != 0) {
    tts_kx_lookup_VoiceClose(rsrc->pHeap, *voice);
    *voice = nullptr;
    e = c;
  }
  return e;
}

}  // namespace

TAMR_ERROR lookup_loc_VoiceOpenBroker(KX_HRESOURCE hRsrc, const char *name, VfntVoice **voice) {
  *voice = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  char form[5] = "VFNT";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, KX_LOOKUP_VERSION, &reader);
  if (e != 0) return e;
  return hlp_ReadAndClose(rsrc, reader, name, voice);
}

TAMR_ERROR tts_kx_lookup_VoiceOpenMemory(KX_HRESOURCE hRsrc, const void *bytes, TAMR_U32 size,
                                         const char *name, VfntVoice **voice) {
  // Tested apart from the other arguments, so that each later failure can leave *voice null.
  if (voice == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *voice = nullptr;
  if (bytes == nullptr || name == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  char form[5] = "VFNT";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hRsrc, KX_RIFF_SOURCE_MEMORY, name, bytes, size, form,
                                       KX_LOOKUP_VERSION, &reader);
  if (e != 0) return e;
  return hlp_ReadAndClose(rsrc, reader, name, voice);
}

// The view borrows the record's strings and coder data, so it must not be used after
// tts_kx_lookup_VoiceClose. Its values are given by position and must follow the field order of
// VfntVoiceView.
void tts_kx_lookup_VoiceView(const VfntVoice *v, VfntVoiceView *view) {
  *view = VfntVoiceView{v->szDecoder,     v->szComponentId,   v->pszFingerprint, v->pCoderData,
                        v->u32CoderBytes, v->u16Freq,         v->u16AvgSpeed,    v->u16DurSizeBits,
                        v->u32UnitCount,  v->u32SpeechOffset, v->u32SpeechBytes};
}

// Decodes one 8-byte table entry. A refused index leaves *unit cleared, and an accepted one lies
// inside the table because the read checked the count against the table's size.
TAMR_ERROR tts_kx_lookup_VoiceUnit(const VfntVoice *v, TAMR_U32 index, KxLookupUnitData *unit) {
  if (unit == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *unit = KxLookupUnitData{};
  // Indexes come from unit streams, prompts and speech-base names in user
  // text: one at or past the count is refused.
  if (v == nullptr || index >= v->u32UnitCount) return KX_SYNTH_ERR_INVALID_ARG;
  const uint8_t *p = v->pUnits + (size_t)index * 8;
  // The top bit is the break flag and the low 31 bits are the start: 0x80000010 gives break 1 and
  // start 16.
  const TAMR_U32 word = tts_kx_byte_LeU32(p);
  unit->u32Index = index;
  unit->u32Start = word & 0x7fffffffu;
  unit->u8Break = (uint8_t)(word >> 31);
  // Any width other than 32 is read as 12 bits, high bits first: the bytes 0x12 0x34 give 0x123,
  // or 291.
  unit->u32Duration = v->u16DurSizeBits == 32 ? tts_kx_byte_LeU32(p + 4) : ((TAMR_U32)p[4] << 4) | (p[5] >> 4);
  return 0;
}
