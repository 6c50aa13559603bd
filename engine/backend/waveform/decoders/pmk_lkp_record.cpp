// The pitch-mark record: the walk over the top-level chunks of a "PIMK"
// form, its sharing through the object registry, the location of a unit's
// period record and the decoding of that record.
#include "backend/waveform/decoders/lkp_shared.h"
#include "platform/bytereader.h"
#include "backend/waveform/decoders/pmk_bits.h"
#include "backend/waveform/decoders/pmk_lkp_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// Turns a pitch-mark form into a record and answers two questions about it: where a unit's period
// data lies and which periods that data holds. Both open functions get a reader and pass it to
// hlp_ReadAndClose, which walks the chunks through hlp_Chunk and closes the reader. The record
// keeps the small chunks as values or heap copies and the two offset tables as detached chunks,
// but of "PMUD" only its position and size. A caller therefore asks for the range of a unit first,
// gets those bytes itself and then has them decoded with the same record, whose coding parameters
// both steps use.
const ModInfo tts_kx_modInfoPmkLookup = {"PMK_LOOKUP", "5.0", KX_MOD_SYNTH};

namespace {

bool hlp_Is(const char *id, const char *want) { return tts_kx_cstdlib_strcmp(id, want) == 0; }


// Only logs; the caller still has to return the error code. The text uses szName, so the name must
// be in the record before the chunk walk starts.
void hlp_Refuse(KxLog *log, const PmkRecord *r, const char *why) {
  tts_kx_log_OutText(log, &tts_kx_modInfoPmkLookup, 1, 0, "pitch-mark file %s: %s", r->szName, why);
}

// Bytes past the nine values are ignored. A repeated chunk overwrites the values in the buffer
// that is already there, so nothing is allocated twice.
TAMR_ERROR hlp_Deciles(PmkRecord *r, KxHeap *heap, KxLog *log, const uint8_t *data, TAMR_U32 size) {
  if (size < 2 * KX_PMK_DECILES) {
    hlp_Refuse(log, r, "short PMFD");
    return KX_PMK_ERR_DATA;
  }
  if (r->pu16Deciles == nullptr) {
    r->pu16Deciles = tts_kx_heap_New<TAMR_U16>(heap, KX_PMK_DECILES);
    if (r->pu16Deciles == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  }
  for (TAMR_U32 i = 0; i < KX_PMK_DECILES; ++i)
    r->pu16Deciles[i] = (TAMR_U16)(data[2 * i] | data[2 * i + 1] << 8);
  return 0;
}

TAMR_ERROR hlp_Params(PmkRecord *r, KxLog *log, const uint8_t *data, TAMR_U32 size) {
  // The format bytes are 0xFF until "PMKH" has been read, so this test also refuses a "PMPP" that
  // comes before its header.
  if (r->au8Format[0] > 3) {
    hlp_Refuse(log, r, "PMPP without a header of a known format");
    return KX_SYNTH_ERR_INCOMPATIBLE;
  }
  const bool ab = r->au8Format[0] == 1 && r->au8Format[1] == 0 && r->au8Format[2] == 0;
  // One word for the units per block plus eleven parameters makes 12; fields A and B add two
  // widths and two biases, which makes 16. Further words are ignored.
  const TAMR_U32 words = ab ? 16 : 12;
  if (size / 4 < words) {
    hlp_Refuse(log, r, "short PMPP");
    return KX_PMK_ERR_DATA;
  }
  TAMR_U32 w[16] = {};
  for (TAMR_U32 i = 0; i < words; ++i) w[i] = tts_kx_byte_LeU32(data + 4 * i);
  // p starts after the units per block and moves past the four A/B words when they are present, so
  // the indices below hold for both layouts.
  const TAMR_U32 *p = w + 1;
  PmkCoding c{};
  if (ab) {
    c.u32WidthA = p[0], c.u32BiasA = p[1], c.u32WidthB = p[2], c.u32BiasB = p[3];
    p += 4;
  }
  c.u32WidthFirst = p[0], c.u32BiasFirst = p[1];
  c.u32WidthNominal = p[2], c.u32BiasNominal = p[3];
  c.u32WidthAbs = p[4], c.u32BiasAbs = p[5];
  c.u32WidthDelta = p[6];
  c.u32WidthType = p[7];
  c.u32WidthRun = p[8];
  c.u32WidthBlock = p[9];
  c.u32WidthUnit = p[10];
  // The widths are checked here once because hlp_Entry and the record decoder hand them to the
  // 32-bit unpackers without another test. The biases need no check, as sums with them are cut to
  // 16 bits.
  const TAMR_U32 widths[] = {c.u32WidthA,     c.u32WidthB,    c.u32WidthFirst, c.u32WidthNominal,
                             c.u32WidthAbs,   c.u32WidthDelta, c.u32WidthType,  c.u32WidthRun,
                             c.u32WidthBlock, c.u32WidthUnit};
  for (TAMR_U32 width : widths)
    if (width > 32) {
      hlp_Refuse(log, r, "field wider than 32 bits");
      return KX_PMK_ERR_DATA;
    }
  // Units are located by division by the block size.
  if (w[0] == 0) {
    hlp_Refuse(log, r, "no units per block");
    return KX_PMK_ERR_DATA;
  }
  // The record changes only after all checks have passed, and hasParams is what hlp_Read later
  // demands.
  r->u32UnitsPerBlock = w[0];
  r->coding = c;
  r->fieldsAB = ab;
  r->hasParams = true;
  return 0;
}

// Takes the current chunk's data out of the reader so that it can outlive it; the record then owns
// the handle until tts_kx_pmk_RecordClose. The new chunk is detached before an earlier one is
// released, so a failure leaves the slot, pointer and size matching each other.
TAMR_ERROR hlp_Detach(zmitriff_reader *reader, zmitriff_chunkdata **slot, const uint8_t **bytes,
                      TAMR_U32 *count, TAMR_U32 size) {
  zmitriff_chunkdata *h = nullptr;
  const void *data = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(reader, &h, &data);
  if (e != 0) return e;
  if (*slot != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(*slot);
  *slot = h;
  *bytes = static_cast<const uint8_t *>(data);
  *count = size;
  return 0;
}

// One top-level chunk, entered (the reader stands at its data).
TAMR_ERROR hlp_Chunk(PmkRecord *r, KxHeap *heap, KxLog *log, zmitriff_reader *reader, const char *id,
                     TAMR_U32 size) {
  // Only these chunks are fetched here. The offset tables are detached instead, and for "PMUD"
  // just the position is noted, so the large period data is not loaded.
  const bool mapped = hlp_Is(id, "PMKH") || hlp_Is(id, "PMKF") || hlp_Is(id, "PMKP") || hlp_Is(id, "PMFD") ||
                      hlp_Is(id, "PMPP");
  const void *data = nullptr;
  // An empty chunk leaves data null. The size tests for "PMKH", "PMFD" and "PMPP" refuse it before
  // a byte is read.
  if (mapped && size > 0) {
    TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
    if (e != 0) return e;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  if (hlp_Is(id, "PMKH")) {
    if (size < 7) {
      hlp_Refuse(log, r, "short PMKH");
      return KX_PMK_ERR_DATA;
    }
    tts_kx_cstdlib_memcpy(r->au8Format, bytes, 3);
    r->u32UnitCount = tts_kx_byte_LeU32(bytes + 3);
    return 0;
  }
  if (hlp_Is(id, "PMKF")) return tts_kx_lkp_ChunkString(heap, reader, data, size, &r->pszFingerprint);
  if (hlp_Is(id, "PMKP")) return tts_kx_lkp_ChunkString(heap, reader, data, size, &r->pszPreamble);
  if (hlp_Is(id, "PMFD")) return hlp_Deciles(r, heap, log, bytes, size);
  if (hlp_Is(id, "PMPP")) return hlp_Params(r, log, bytes, size);
  if (hlp_Is(id, "PMBO")) return hlp_Detach(reader, &r->pBlockChunk, &r->pBlocks, &r->u32BlockBytes, size);
  if (hlp_Is(id, "PMUO")) return hlp_Detach(reader, &r->pUnitChunk, &r->pUnits, &r->u32UnitBytes, size);
  if (hlp_Is(id, "PMUD")) {
    // The position has to be taken now, while the reader stands at the chunk's data; unit offsets
    // are later added to it.
    r->u32DataOffset = tts_kx_zmitriff_reader_GetPosition(reader);
    r->u32DataBytes = size;
  }
  return 0;
}

// What hlp_WalkChunk needs besides the chunk itself, passed through the walker's untyped context.
// It borrows all three pointers and lives on the stack of hlp_Read.
struct ChunkWalk {
  PmkRecord *record;
  KxHeap *heap;
  KxLog *log;
};

TAMR_ERROR hlp_WalkChunk(void *context, zmitriff_reader *reader, const char *id, TAMR_U32 size) {
  const auto *w = static_cast<const ChunkWalk *>(context);
  return hlp_Chunk(w->record, w->heap, w->log, reader, id, size);
}

TAMR_ERROR hlp_Read(KxHeap *heap, KxLog *log, zmitriff_reader *reader, const char *name, PmkRecord **record) {
  *record = nullptr;
  auto *r = tts_kx_heap_New<PmkRecord>(heap);
  if (r == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_auxil_strlcpy(r->szName, name, sizeof r->szName);
  // Must come before the walk, since hlp_Params recognises a missing header by these bytes.
  tts_kx_cstdlib_memset(r->au8Format, 0xff, sizeof r->au8Format);
  ChunkWalk walk{r, heap, log};
  TAMR_ERROR e = tts_kx_lkp_WalkChunks(reader, &hlp_WalkChunk, &walk);
  // Without "PMPP" there would be no block size to divide by and no field widths, so the record
  // would be useless for finding or decoding units.
  if (e == 0 && !r->hasParams) {
    hlp_Refuse(log, r, "no PMPP");
    e = KX_SYNTH_ERR_INCOMPATIBLE;
  }
  if (e != 0) {
    // Also releases whatever chunks and strings were taken before the failure.
    tts_kx_pmk_RecordClose(heap, r);
    return e;
  }
  *record = r;
  return 0;
}

// Reads the record from an open form and closes the reader; a failing
// close fails the read.
TAMR_ERROR hlp_ReadAndClose(RsrcRecord *rsrc, zmitriff_reader *reader, const char *name, PmkRecord **record) {
  TAMR_ERROR e = hlp_Read(rsrc->pHeap, rsrc->pLog, reader, name, record);
  // The reader is closed whether or not the read succeeded, and an error of the read takes
  // precedence over one of the close.
  const TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
  if (e == 0 && c != 0) {
    tts_kx_pmk_RecordClose(rsrc->pHeap, *record);
    *record = nullptr;
    e = c;
  }
  return e;
}

// Entry `index` of a bit-packed table of `bytes` bytes; false when it lies
// outside the table.
bool hlp_Entry(const uint8_t *table, TAMR_U32 bytes, TAMR_U32 width, TAMR_U32 index, uint64_t *value) {
  *value = 0;
  if (width == 0) return true;
  uint64_t pos = (uint64_t)index * width;
  if (pos + width > (uint64_t)bytes * 8) return false;
  *value = tts_kx_unpackU32(table, &pos, width);
  return true;
}

// A bit reader over one period record.
struct BitCursor {
  const uint8_t *bytes;
  uint64_t bits;  // the record's length in bits
  uint64_t pos;
  bool Fits(uint64_t width) const { return pos + width <= bits; }
  TAMR_U32 U(TAMR_U32 width) { return tts_kx_unpackU32(bytes, &pos, width); }
  TAMR_S32 S(TAMR_U32 width) { return tts_kx_unpackS32(bytes, &pos, width); }
};

// The period lengths of a record; false when a code runs past the record.
bool hlp_Length(BitCursor &b, const PmkCoding &c, TAMR_S16 previous, TAMR_S16 *length) {
  if (!b.Fits(1)) return false;
  if (b.U(1) == 0) {
    *length = previous;
    return true;
  }
  bool absolute = true;
  if (c.u32WidthDelta != 0) {
    if (!b.Fits(1)) return false;
    absolute = b.U(1) == 1;
  }
  if (absolute) {
    if (!b.Fits(c.u32WidthAbs)) return false;
    *length = (TAMR_S16)(b.U(c.u32WidthAbs) + c.u32BiasAbs);
    return true;
  }
  if (!b.Fits(c.u32WidthDelta)) return false;
  *length = (TAMR_S16)(previous + b.S(c.u32WidthDelta));
  return true;
}

}  // namespace

// Accepts a partly filled record, as hlp_Read passes one after a failed walk. The heap must be the
// one the record was made on.
void tts_kx_pmk_RecordClose(KxHeap *heap, PmkRecord *r) {
  if (r == nullptr) return;
  if (r->pBlockChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(r->pBlockChunk);
  if (r->pUnitChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(r->pUnitChunk);
  tts_kx_heap_Free(heap, r->pszFingerprint);
  tts_kx_heap_Free(heap, r->pszPreamble);
  tts_kx_heap_Free(heap, r->pu16Deciles);
  tts_kx_heap_Free(heap, r);
}

TAMR_ERROR pmk_loc_RecordOpenBroker(KX_HRESOURCE hRsrc, const char *name, PmkRecord **record) {
  *record = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  // The registry keys and the record's name hold 255 characters.
  if (tts_kx_cstdlib_strlen(name) >= KX_PMK_NAME_SIZE) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  char form[5] = "PIMK";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER, name, form, KX_PMK_VERSION, &reader);
  if (e != 0) return e;
  return hlp_ReadAndClose(rsrc, reader, name, record);
}

TAMR_ERROR tts_kx_pmk_RecordOpenMemory(KX_HRESOURCE hRsrc, const void *bytes, TAMR_U32 size, const char *name,
                                       PmkRecord **record) {
  if (record == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *record = nullptr;
  if (bytes == nullptr || name == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  if (tts_kx_cstdlib_strlen(name) >= KX_PMK_NAME_SIZE) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  char form[5] = "PIMK";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hRsrc, KX_RIFF_SOURCE_MEMORY, name, bytes, size, form, KX_PMK_VERSION,
                                       &reader);
  if (e != 0) return e;
  return hlp_ReadAndClose(rsrc, reader, name, record);
}

void tts_kx_pmk_RecordView(const PmkRecord *r, PmkRecordView *view) {
  *view = PmkRecordView{};
  tts_kx_cstdlib_memcpy(view->au8Format, r->au8Format, 3);
  view->u32UnitCount = r->u32UnitCount;
  view->u32UnitsPerBlock = r->u32UnitsPerBlock;
  view->coding = r->coding;
  view->u32DataOffset = r->u32DataOffset;
  view->u32DataBytes = r->u32DataBytes;
  view->pszFingerprint = r->pszFingerprint;
  view->pszPreamble = r->pszPreamble;
  view->pu16Deciles = r->pu16Deciles;
}

// Example: with 64 units a block, unit 130 lies in block 2 and starts at entry 129, while unit 128
// opens that block and starts at 0. If the block begins at 1000 and the entries give 40 and 75,
// the record is the 35 bytes from 1040 within "PMUD".
TAMR_ERROR tts_kx_pmk_RecordUnitRange(const PmkRecord *r, TAMR_U32 index, TAMR_U32 *offset, TAMR_U32 *bytes) {
  *offset = 0;
  *bytes = 0;
  if (index >= r->u32UnitCount) return 0;
  const PmkCoding &c = r->coding;
  uint64_t block = 0, start = 0, end = 0;
  if (!hlp_Entry(r->pBlocks, r->u32BlockBytes, c.u32WidthBlock, index / r->u32UnitsPerBlock, &block))
    return KX_PMK_ERR_DATA;
  if (index % r->u32UnitsPerBlock != 0 && !hlp_Entry(r->pUnits, r->u32UnitBytes, c.u32WidthUnit, index - 1, &start))
    return KX_PMK_ERR_DATA;
  if (!hlp_Entry(r->pUnits, r->u32UnitBytes, c.u32WidthUnit, index, &end)) return KX_PMK_ERR_DATA;
  // Tested before the bounds, so an empty unit succeeds whatever its block offset is.
  if (end == start) return 0;
  // The sum is formed in 64 bits, so two large table values cannot wrap around and pass.
  if (end < start || block + end > r->u32DataBytes) return KX_PMK_ERR_DATA;
  *offset = (TAMR_U32)(r->u32DataOffset + block + start);
  *bytes = (TAMR_U32)(end - start);
  return 0;
}

TAMR_ERROR tts_kx_pmk_DecodeRecord(const PmkRecord *r, const uint8_t *bytes, TAMR_U32 size, PeriInfo *info) {
  // The counts are cleared first so that an empty or refused record reads as having no periods.
  // Array entries from the period count on keep their old contents.
  info->s16NomLen = info->s16BegCnt = info->s16NomCnt = info->s16EndCnt = 0;
  info->as16Pos[0] = 0;
  if (size == 0) return 0;
  const PmkCoding &c = r->coding;
  BitCursor b{bytes, (uint64_t)size * 8, 0};
  const uint64_t fixed = (r->fieldsAB ? (uint64_t)c.u32WidthA + c.u32WidthB : 0) + c.u32WidthFirst + c.u32WidthNominal;
  if (!b.Fits(fixed)) return KX_PMK_ERR_DATA;
  if (r->fieldsAB) {
    // The two values are dropped, but they must be read to move the cursor to the first position.
    b.U(c.u32WidthA);
    b.U(c.u32WidthB);
  }
  const TAMR_S16 first = (TAMR_S16)(b.U(c.u32WidthFirst) + c.u32BiasFirst);
  info->s16NomLen = (TAMR_S16)(b.U(c.u32WidthNominal) + c.u32BiasNominal);
  info->as16Pos[0] = first;
  TAMR_U32 n = 0;
  TAMR_S16 previous = 0;
  // Without a run-length field every run is empty and reads nothing.
  const uint64_t header = (uint64_t)c.u32WidthRun + c.u32WidthType;
  bool more = c.u32WidthRun != 0;
  // A header has at least one bit here, so even a row of empty runs ends. Example: with a 4-bit
  // run length and a 1-bit type, seven zero padding bits are read as one empty run, and the two
  // bits left no longer fit a header.
  while (more && n < KX_PERI_MAX && b.Fits(header)) {
    const TAMR_U32 run = b.U(c.u32WidthRun);
    const TAMR_S16 type = (TAMR_S16)b.U(c.u32WidthType);
    for (TAMR_U32 k = 0; k < run; ++k) {
      TAMR_S16 length = 0;
      if (n == KX_PERI_MAX || !hlp_Length(b, c, previous, &length)) {
        // The break leaves only this run; without clearing more, the outer loop would take bits
        // from the middle of a length code for a run header.
        more = false;
        break;
      }
      info->as16Type[n] = type;
      // Positions are running sums. Example: a first position of -50 and lengths of 80, 80 and 75
      // give -50, 30 and 110.
      if (n > 0) info->as16Pos[n] = (TAMR_S16)(info->as16Pos[n - 1] + info->as16Len[n - 1]);
      info->as16Len[n] = length;
      previous = length;
      ++n;
    }
  }
  info->s16BegCnt = (TAMR_S16)n;
  return 0;
}
