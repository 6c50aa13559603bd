// Polyphone voice fonts: reading the form, the unit-table header, demi-unit
// lookups along their chains of predecessors, and windows of coded data.
#include "backend/waveform/decoders/psi_lookup.h"

#include "backend/waveform/decoders/decoder_1175mrf22.h"
#include "backend/waveform/decoders/lkp_shared.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace {

constexpr char kCoder[] = "1175mrf22";

bool hlp_Is(const char *id, const char *want) { return tts_kx_cstdlib_strcmp(id, want) == 0; }

// Context handed through the chunk walk to hlp_Chunk and from there to hlp_Attribute. It lives on
// the stack of hlp_Read, so neither callback may keep it; the name serves log messages only.
struct LoadWalk {
  PolyphoneLookup *lookup;
  const char *name;
};

// One VINF pair: logged, the values kept, the coder checked.
TAMR_ERROR hlp_Attribute(void *context, const char *key, const char *value) {
  const auto *w = static_cast<const LoadWalk *>(context);
  PolyphoneLookup *l = w->lookup;
  KxLog *log = l->rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoLookup, KX_LOG_LEVEL_DETAIL, 0, "VF attribute %s=%s", key, value);
  // A repeated key overwrites the earlier value. Text without a leading number parses to 0, which
  // tts_kx_psi_Lookup_Freq later reports as not supported.
  if (hlp_Is(key, "Freq")) l->freq = (TAMR_S32)tts_kx_cstdlib_strtol(value, nullptr, 10);
  if (hlp_Is(key, "AvgSpeed")) l->avgSpeed = (TAMR_S32)tts_kx_cstdlib_strtol(value, nullptr, 10);
  // An empty coder name is accepted like the expected one; only a different, non-empty name stops
  // the load.
  if (hlp_Is(key, "Coder") && value[0] != 0 && !hlp_Is(value, kCoder)) {
    tts_kx_log_OutText(log, &tts_kx_modInfoSynth, 0, 0, "Incompatible encoding of %s: %s", w->name, value);
    return KX_PSI_ERR_CODER;
  }
  return 0;
}

TAMR_ERROR hlp_Chunk(void *context, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  auto *w = static_cast<LoadWalk *>(context);
  PolyphoneLookup *l = w->lookup;
  PsiVoiceData &d = l->data;
  KxHeap *heap = l->rsrc->pHeap;
  // Only these two chunks have their bytes fetched here. UNIT is detached from the reader instead,
  // and for SPCH just the place is noted, so the speech is not pulled in during the load.
  const bool read = hlp_Is(id, "VINF") || hlp_Is(id, "CODR");
  const void *data = nullptr;
  if (read && size > 0) {
    TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
    if (e != 0) return e;
  }
  if (hlp_Is(id, "VINF")) return tts_kx_lkp_ReadPairs(reader, data, size, KX_PSI_VINF_STRING, &hlp_Attribute, w);
  if (hlp_Is(id, "CODR")) {
    uint8_t *copy = nullptr;
    if (size > 0) {
      copy = static_cast<uint8_t *>(tts_kx_heap_Alloc(heap, size));
      if (copy == nullptr) return KX_PSI_ERR_NO_MEMORY;
      tts_kx_cstdlib_memcpy(copy, data, size);
    }
    // The old copy is freed only once the new one exists, so a second CODR chunk replaces the
    // first without a leak, and after a failed allocation the record still owns a valid pointer
    // for the unload. An empty chunk leaves coder null, which tts_kx_psi_Lookup__InitFromDatFiles
    // refuses.
    tts_kx_heap_Free(heap, d.coder);
    d.coder = copy;
    d.coderBytes = size;
    return 0;
  }
  if (hlp_Is(id, "UNIT")) {
    zmitriff_chunkdata *h = nullptr;
    const void *units = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(reader, &h, &units);
    if (e != 0) return e;
    // The new chunk is already detached, so the handle of an earlier UNIT can go. From here the
    // voice data owns h, and unit points into it: the two must be replaced and released together.
    if (d.unitChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(d.unitChunk);
    d.unitChunk = h;
    d.unit = static_cast<const uint8_t *>(units);
    d.unitBytes = size;
    return 0;
  }
  if (hlp_Is(id, "SPCH")) {
    d.speechOffset = tts_kx_zmitriff_reader_GetPosition(reader);
    d.speechBytes = size;
    return 0;
  }
  if (hlp_Is(id, "CTUN")) return 0;
  tts_kx_log_OutText(l->rsrc->pLog, &tts_kx_modInfoLookup, KX_LOG_LEVEL_DETAIL, 0, "Unknown data: %s for %s", id,
                     w->name);
  return 0;
}

// Walks an open form and closes the reader.
TAMR_ERROR hlp_Read(PolyphoneLookup *l, zmitriff_reader *reader, const char *name) {
  LoadWalk walk{l, name};
  TAMR_ERROR e = tts_kx_lkp_WalkChunks(reader, &hlp_Chunk, &walk);
  // The close runs even when the walk failed, and the walk's error wins over the one from closing.
  const TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : c;
}

TAMR_ERROR hlp_Start(PolyphoneLookup *l, KX_HRESOURCE hRsrc) {
  if (l == nullptr) return KX_PSI_ERR_MISSING;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  // The record is reset only after the resource resolves, so a bad handle leaves it untouched. The
  // reset releases nothing: a lookup that still holds a font has to be unloaded before it is
  // loaded again.
  if (e != 0) return e;
  *l = PolyphoneLookup{};
  l->rsrc = rsrc;
  return 0;
}

// Copies `length` bytes at `offset` of SPCH (checked by the caller).
TAMR_ERROR hlp_CopySpeech(PolyphoneLookup *l, TAMR_U32 offset, TAMR_U32 length, uint8_t *out) {
  const PsiVoiceData &d = l->data;
  if (d.speechBase != nullptr) {
    tts_kx_cstdlib_memcpy(out, d.speechBase + offset, length);
    return 0;
  }
  // This mapping is undone before returning and is not recorded in lookup->mapped, so reading a
  // chunk header does not use up the lookup's single window.
  const void *p = nullptr;
  KxBroker *broker = l->rsrc->pBroker;
  TAMR_ERROR e = tts_kx_brk_DataMap(broker, d.speech, d.speechOffset + offset, length, &p);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(out, p, length);
  return tts_kx_brk_DataUnmap(broker, d.speech, p);
}

bool hlp_InSpeech(const PolyphoneLookup *l, uint64_t offset, uint64_t length) {
  // The 64-bit parameters keep the sum from wrapping: offset 0xfffffff0 plus 0x20 is 0x100000010
  // and fails, where 32 bits would give 0x10. An empty range right at the end passes.
  return offset + length <= l->data.speechBytes;
}

// The fields of entry `id` with the widths of one layout.
TAMR_ERROR hlp_Entry(const PolyphoneLookup *l, TAMR_U32 id, const TAMR_U16 *widths, TAMR_U32 count,
                     TAMR_U32 *values) {
  if (id >= l->entryCount) return KX_PSI_ERR_ID;
  // With 6-byte entries, id 10 starts at 19 + 60 = 79 and must end by byte 85 of the table. The
  // product is taken in 64 bits so that a large id cannot wrap back into the table.
  const uint64_t at = (uint64_t)KX_PSI_HEADER_BYTES + (uint64_t)id * l->entryBytes;
  if (at + l->entryBytes > l->data.unitBytes) return KX_PSI_ERR_FAILED;
  return tts_kx_psi_lookup_ReadStream(l->data.unit + at, l->entryBytes, values, count, widths);
}

// isStart, lastInChunk, sampleCount, previousId of a continuing entry.
TAMR_ERROR tts_kx___psi_Lookup__getPrevDemiIDAndSmpDur(const PolyphoneLookup *l, TAMR_U32 id, TAMR_U32 *values) {
  // Entries of both layouts are read this way first, to learn isStart. The other three values mean
  // something only when values[0] is 0; otherwise the entry has to be read again with the starting
  // widths.
  return hlp_Entry(l, id, l->continuingWidths, 4, values);
}

// isStart, lastInChunk, chunkOffset of a starting entry, then its chunk
// header: firstSampleCount and codedBytes.
TAMR_ERROR tts_kx___psi_Lookup__getOffsetAndByteLength(PolyphoneLookup *l, TAMR_U32 id, TAMR_U32 *values,
                                                       TAMR_U32 *header) {
  TAMR_ERROR e = hlp_Entry(l, id, l->startingWidths, 3, values);
  if (e != 0) return e;
  // The top bit is not part of the offset: 0x80000010 addresses byte 0x10. It must be cleared
  // before the range checks below.
  values[2] &= 0x7fffffffu;
  const TAMR_U32 n = l->chunkHeaderBytes;
  if (!hlp_InSpeech(l, values[2], n)) return KX_PSI_ERR_FAILED;
  uint8_t bytes[KX_PSI_STREAM_BYTES];
  // The header size comes from an 8-bit field and can reach 255, so it is checked against the
  // 50-byte buffer before the copy.
  if (n > sizeof bytes) return KX_PSI_ERR_FAILED;
  if ((e = hlp_CopySpeech(l, values[2], n, bytes)) != 0) return e;
  if ((e = tts_kx_psi_lookup_ReadStream(bytes, n, header, 2, l->headerWidths)) != 0) return e;
  // The coded frames follow the header and must lie in the speech data.
  if (!hlp_InSpeech(l, (uint64_t)values[2] + n, header[1])) return KX_PSI_ERR_FAILED;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_psi_VFDat__loadData(PolyphoneLookup *lookup, KX_HRESOURCE hRsrc, const char *name) {
  TAMR_ERROR e = hlp_Start(lookup, hRsrc);
  if (e != 0) return e;
  if (name == nullptr) return KX_PSI_ERR_MISSING;
  char form[5] = "VFNT";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, KX_PSI_VERSION, &reader);
  if (e == 0) e = hlp_Read(lookup, reader, name);
  if (e == 0) e = tts_kx_brk_DataOpen(lookup->rsrc->pBroker, name, &lookup->data.speech);
  // Unloading copes with any subset of parts, since each is tested for null. Its own result is
  // dropped so that the caller gets the failure that came first.
  if (e != 0) tts_kx_psi_VFDat__unloadData(lookup);
  return e;
}

TAMR_ERROR tts_kx_psi_VFDat__loadMemory(PolyphoneLookup *lookup, KX_HRESOURCE hRsrc, const void *bytes,
                                        TAMR_U32 size, const char *name) {
  TAMR_ERROR e = hlp_Start(lookup, hRsrc);
  if (e != 0) return e;
  if (bytes == nullptr || name == nullptr) return KX_PSI_ERR_MISSING;
  char form[5] = "VFNT";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hRsrc, KX_RIFF_SOURCE_MEMORY, name, bytes, size, form, KX_PSI_VERSION,
                                       &reader);
  if (e == 0) e = hlp_Read(lookup, reader, name);
  // The offset and size come from the form itself. Later reads are checked only against
  // speechBytes, so the whole range has to be proved to lie inside the caller's bytes here.
  if (e == 0 && (uint64_t)lookup->data.speechOffset + lookup->data.speechBytes > size) e = KX_PSI_ERR_FAILED;
  if (e != 0) {
    tts_kx_psi_VFDat__unloadData(lookup);
    return e;
  }
  // A non-null base is what switches hlp_CopySpeech and the window functions from broker mappings
  // to plain pointers. The bytes stay the caller's and are not freed by the unload.
  lookup->data.speechBase = static_cast<const uint8_t *>(bytes) + lookup->data.speechOffset;
  return 0;
}

TAMR_ERROR tts_kx_psi_VFDat__unloadData(PolyphoneLookup *lookup) {
  if (lookup == nullptr || lookup->rsrc == nullptr) return 0;
  PsiVoiceData &d = lookup->data;
  TAMR_ERROR e = 0;
  // The window goes first, because unmapping it needs the speech handle that is closed below. A
  // failure does not stop the remaining releases; the first error is the one returned.
  if (lookup->mapped != nullptr) e = tts_kx_psi_DataMapSegment__DeinitPoly(lookup);
  if (e == KX_PSI_NOTHING_MAPPED) e = 0;
  tts_kx_heap_Free(lookup->rsrc->pHeap, d.coder);
  if (d.unitChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(d.unitChunk);
  if (d.speech != nullptr) {
    const TAMR_ERROR c = tts_kx_brk_DataClose(lookup->rsrc->pBroker, d.speech);
    if (e == 0) e = c;
  }
  // Clearing the handles makes a second unload find nothing to release. The coder and entries
  // views pointed into memory just given up, and null entries make demi-unit lookups fail with
  // KX_PSI_ERR_MISSING.
  d = PsiVoiceData{};
  lookup->coder = nullptr;
  lookup->entries = nullptr;
  return e;
}

// Runs after a load and before the first demi-unit lookup, which depends on the counts, widths and
// entries pointer set here.
TAMR_ERROR tts_kx_psi_Lookup__InitFromDatFiles(PolyphoneLookup *l, int check) {
  if (l == nullptr || l->data.unit == nullptr || l->data.coder == nullptr) return KX_PSI_ERR_MISSING;
  if (l->data.unitBytes < KX_PSI_HEADER_BYTES) return KX_PSI_ERR_FAILED;
  // Two fields of 32 bits and eleven of 8 make 152 bits, exactly the 19 header bytes.
  static constexpr TAMR_U16 kHeader[13] = {32, 32, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  TAMR_U32 h[13];
  TAMR_ERROR e = tts_kx_psi_lookup_ReadStream(l->data.unit, KX_PSI_HEADER_BYTES, h, 13, kHeader);
  if (e != 0) return e;
  l->polyphoneCount = h[0];
  l->entryCount = h[1];
  l->entryBytes = h[2];
  l->chunkHeaderBytes = h[3];
  for (int k = 0; k < 4; ++k) l->continuingWidths[k] = (TAMR_U16)h[4 + k];
  for (int k = 0; k < 3; ++k) l->startingWidths[k] = (TAMR_U16)h[8 + k];
  for (int k = 0; k < 2; ++k) l->headerWidths[k] = (TAMR_U16)h[11 + k];
  l->continuingWidths[4] = l->startingWidths[3] = l->headerWidths[2] = 0;
  l->entries = l->data.unit + KX_PSI_HEADER_BYTES;
  l->coder = l->data.coder;
  l->coderBytes = l->data.coderBytes;
  if (check == 0) return 0;
  TAMR_U32 starts = 0;
  // Only the entries are read, not the chunk headers in SPCH. A table of start, continuing, start
  // counts 2 and must declare 2 polyphones.
  for (TAMR_U32 u = 0; u < l->entryCount && e == 0; ++u) {
    TAMR_U32 v[4];
    e = tts_kx___psi_Lookup__getPrevDemiIDAndSmpDur(l, u, v);
    if (e == 0 && v[0] != 0) ++starts;
  }
  // An entry that could not be read ends up here too, so its own error code is replaced by
  // KX_PSI_ERR_FAILED.
  if (e != 0 || starts != l->polyphoneCount) {
    tts_kx_log_OutText(l->rsrc->pLog, &tts_kx_modInfoLookup, 0, 0,
                       "Fatal Error: Number of counted polyphones don't match. Wrong speechbase? ");
    return KX_PSI_ERR_FAILED;
  }
  return 0;
}

// Reads the entry, then follows previousId back to the chunk's starting entry, adding up sample
// counts on the way. The chunk's location is stored only there, so later demi-units cost one step
// per predecessor. The unit is filled as the walk goes and is complete only when 0 is returned.
TAMR_ERROR tts_kx_psi_Lookup__getPreviousDemiID(PolyphoneLookup *l, TAMR_U32 id, PsiDemiUnit *unit) {
  if (unit == nullptr) return KX_PSI_ERR_MISSING;
  *unit = PsiDemiUnit{};
  if (l == nullptr || l->entries == nullptr) return KX_PSI_ERR_MISSING;
  TAMR_U32 v[4], start[3], header[2];
  TAMR_ERROR e = tts_kx___psi_Lookup__getPrevDemiIDAndSmpDur(l, id, v);
  if (e != 0) return e;
  if (v[0] != 0) {
    if ((e = tts_kx___psi_Lookup__getOffsetAndByteLength(l, id, start, header)) != 0) return e;
    // sampleOffset keeps the 0 from the reset, as nothing precedes a chunk's first demi-unit.
    unit->previousId = -1;
    unit->lastInChunk = start[1];
    unit->sampleCount = header[0];
    unit->dataOffset = l->chunkHeaderBytes + start[2];
    unit->isStart = 1;
    unit->codedBytes = header[1];
    return 0;
  }
  // These are saved before the walk, which reuses v for each predecessor.
  unit->previousId = (TAMR_S32)v[3];
  unit->lastInChunk = v[1];
  unit->sampleCount = v[2];
  uint64_t offset = 0;
  TAMR_U32 at = v[3];
  // The step limit ends a chain that loops, such as an entry naming itself as its predecessor.
  for (TAMR_U32 step = 0; step < KX_PSI_MAX_CHAIN; ++step) {
    if ((e = tts_kx___psi_Lookup__getPrevDemiIDAndSmpDur(l, at, v)) != 0) return e;
    if (v[0] != 0) {
      if ((e = tts_kx___psi_Lookup__getOffsetAndByteLength(l, at, start, header)) != 0) return e;
      // A starting entry holds no sample count, so it comes from the chunk header. If the
      // predecessors hold 200 samples and the first demi-unit 300, the offset is 500 and the unit
      // starts at decoded sample 860 + 500 = 1360.
      offset += header[0];
      // Sample offsets count within a decoded chunk: they stay signed 32-bit.
      if (offset > 0x7fffffffu) return KX_PSI_ERR_FAILED;
      unit->sampleOffset = (TAMR_U32)offset;
      unit->dataOffset = l->chunkHeaderBytes + start[2];
      unit->codedBytes = header[1];
      return 0;
    }
    offset += v[2];
    at = v[3];
  }
  return KX_PSI_ERR_FAILED;
}

TAMR_ERROR tts_kx_psi_Lookup_Freq(const PolyphoneLookup *lookup, TAMR_S32 *freq) {
  if (freq == nullptr || lookup == nullptr) return KX_PSI_ERR_MISSING;
  *freq = lookup->freq;
  // The value is stored even when it is 0. Since loading resets the record, 0 also stands for a
  // font without the key.
  return *freq == 0 ? KX_PSI_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_psi_Lookup_AvgSpeed(const PolyphoneLookup *lookup, TAMR_S32 *speed) {
  if (speed == nullptr || lookup == nullptr) return KX_PSI_ERR_MISSING;
  *speed = lookup->avgSpeed;
  return *speed == 0 ? KX_PSI_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_psi_DataMapSegment__InitPoly(PolyphoneLookup *lookup, TAMR_U32 offset, TAMR_U32 length,
                                               const uint8_t **bytes) {
  if (lookup == nullptr || bytes == nullptr) return KX_PSI_ERR_MISSING;
  *bytes = nullptr;
  // One window at a time: a second mapping would overwrite the only pointer that can unmap the
  // first. For speech in memory mapped stays null, so repeated calls succeed.
  if (lookup->mapped != nullptr || !hlp_InSpeech(lookup, offset, length)) return KX_PSI_ERR_FAILED;
  const PsiVoiceData &d = lookup->data;
  if (d.speechBase != nullptr) {
    *bytes = d.speechBase + offset;
    return 0;
  }
  // An empty range succeeds with *bytes null and nothing mapped, so a following DeinitPoly answers
  // KX_PSI_NOTHING_MAPPED.
  if (length == 0) return 0;
  const void *p = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMap(lookup->rsrc->pBroker, d.speech, d.speechOffset + offset, length, &p);
  if (e != 0) return e;
  lookup->mapped = static_cast<const uint8_t *>(p);
  *bytes = lookup->mapped;
  return 0;
}

TAMR_ERROR tts_kx_psi_DataMapSegment__DeinitPoly(PolyphoneLookup *lookup) {
  if (lookup == nullptr) return KX_PSI_ERR_MISSING;
  if (lookup->data.speechBase != nullptr) return 0;
  if (lookup->mapped == nullptr) return KX_PSI_NOTHING_MAPPED;
  const TAMR_ERROR e = tts_kx_brk_DataUnmap(lookup->rsrc->pBroker, lookup->data.speech, lookup->mapped);
  // Cleared even when unmapping failed, so the next InitPoly is not refused because of a stale
  // window.
  lookup->mapped = nullptr;
  return e;
}
