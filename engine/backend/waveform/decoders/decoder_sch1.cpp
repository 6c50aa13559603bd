// "decoder/sch1": header checks, chunk requests and the decoding of the
// size-prefixed Opus packets of one chunk.
#include "backend/waveform/decoders/decoder_sch1.h"
#include "platform/bytereader.h"

#include <opus/opus.h>
#include <stdint.h>

#include "backend/waveform/decoders/dec_frame.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"

// Decodes segments of chunked mono Opus speech through four dec_I operations that share one
// Sch1Decoder behind the handle. Opening checks the header and sets up a libopus decoder in heap
// memory. GetInfo turns a sample range into the byte range of one chunk and stores a plan: packets
// to step over, packets to decode and drop, samples to deliver. Process walks the chunk's packets
// by that plan and keeps its place between calls. So GetInfo must come first for each request, and
// the bytes must follow in order from the chunk's start.
const ModInfo tts_kx_modInfoZjmcSch1 = {"ZJMCSCH1", "1.0", KX_MOD_ZJMC_SCH1};

namespace {


constexpr TAMR_U32 kModuleBits = ((TAMR_U32)KX_MOD_ZJMC_SCH1 << 20) | 0x2000u;
constexpr TAMR_U32 kHeaderBytes = 36;

// The record, opus and frame are owned and go in hlp_Free; rsrc and cells are borrowed. Open fills
// the fixed part, GetInfo resets the request fields and Process advances them, so a decoder serves
// one request at a time.
struct Sch1Decoder {
  RsrcRecord *rsrc;
  OpusDecoder *opus;  // heap memory of opus_decoder_get_size(1)
  TAMR_S16 *frame;    // KX_SCH1_MAX_FRAME samples; pending ones lie in it
  TAMR_U32 pendingStart;
  TAMR_U32 pendingCount;
  TAMR_U32 frameSamples;    // F
  TAMR_U32 overheadFrames;  // decoded and dropped before the first output frame
  TAMR_U32 delay;           // D
  const uint8_t *cells;     // N + 1 cells in the caller's data
  TAMR_U32 chunkCount;      // N
  // The current request.
  TAMR_U32 cell;
  TAMR_U32 skippedFrames;     // s: frames passed over without decoding
  TAMR_U32 firstOutputFrame;  // u
  // Starts at the delayed position g and falls by F with each frame before firstOutputFrame, which
  // leaves g % F as the offset into that frame; 0 from then on.
  TAMR_U32 discard;           // decoded samples still to drop
  TAMR_U32 remaining;
  // Counts skipped frames too, since it is compared with both s and u.
  TAMR_U32 frameCounter;  // frames of the chunk taken so far
};

// i may be N: the last cell holds the totals and serves as the end of chunk N - 1.
TAMR_U32 hlp_CellFirst(const Sch1Decoder *d, TAMR_U32 i) { return tts_kx_byte_LeU32(d->cells + (size_t)i * 8); }
TAMR_U32 hlp_CellBytes(const Sch1Decoder *d, TAMR_U32 i) { return tts_kx_byte_LeU32(d->cells + (size_t)i * 8 + 4); }

// Takes integers only; the one message with a string argument calls tts_kx_log_OutText directly.
void hlp_Log(const RsrcRecord *rsrc, const char *format, TAMR_S32 a = 0, TAMR_S32 b = 0) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoZjmcSch1, 0, 0, format, a, b);
}

TAMR_ERROR hlp_Decoder(KX_HSAFE h, Sch1Decoder **d) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_SCH1_HANDLE_CHECK, 0);
  if (e != 0) return e;
  if (h.pHandleData == nullptr) return KX_SCH1_ERR_INVALID_HANDLE;
  *d = static_cast<Sch1Decoder *>(h.pHandleData);
  return 0;
}

bool hlp_Rate(TAMR_U32 rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Header checks in the order their codes are defined.
TAMR_ERROR hlp_CheckHeader(const RsrcRecord *rsrc, const uint8_t *p, TAMR_U32 length) {
  // Each length test stands before the first read that needs it: 8 bytes for the id, 32 for
  // version and rates, 36 for N.
  if (length < 8) return KX_SCH1_ERR_LENGTH;
  if (tts_kx_byte_LeU16(p) != KX_SCH1_FORMAT_ID || tts_kx_byte_LeU16(p + 6) != 0) return KX_SCH1_ERR_INCOMPATIBLE;
  if (length < 32) return KX_SCH1_ERR_LENGTH;
  const TAMR_U32 version = tts_kx_byte_LeU32(p + 8);
  if (version != 0) {
    hlp_Log(rsrc, "incompatible coded speech base format version (%d > (expected) %d)", (TAMR_S32)version, 0);
    return KX_SCH1_ERR_INCOMPATIBLE;
  }
  if (!hlp_Rate(tts_kx_byte_LeU32(p + 20))) return KX_SCH1_ERR_INCOMPATIBLE;
  if (length < kHeaderBytes) return KX_SCH1_ERR_LENGTH;
  const TAMR_U32 n = tts_kx_byte_LeU32(p + 32);
  if (n == 0) return KX_SCH1_ERR_INCOMPATIBLE;
  // Compared in 64 bits because 8 * N can wrap in 32: N = 0x20000000 would give 0 and let a
  // 44-byte header pass.
  if ((uint64_t)length != 44 + 8 * (uint64_t)n) return KX_SCH1_ERR_LENGTH;
  if (tts_kx_byte_LeU32(p + 16) != tts_kx_byte_LeU32(p + 20)) {
    hlp_Log(rsrc,
            "incompatible coded speech base: the speech base was encoded using internal resampling, but it's "
            "being "
            "decoded without it");
    return KX_SCH1_ERR_INCOMPATIBLE;
  }
  return 0;
}

// The record goes last because it holds the other two pointers. Open also comes here with opus or
// frame null after a failed allocation.
void hlp_Free(KxHeap *heap, Sch1Decoder *d) {
  tts_kx_heap_Free(heap, d->frame);
  tts_kx_heap_Free(heap, d->opus);
  tts_kx_heap_Free(heap, d);
}

// Three-way comparison of a sample (key) with a cell's samples [first, next first).
int hlp_CompareCell(const void *key, const void *element) {
  const TAMR_U32 sample = *static_cast<const TAMR_U32 *>(key);
  const uint8_t *cell = static_cast<const uint8_t *>(element);
  if (sample < tts_kx_byte_LeU32(cell)) return -1;
  // Reads the following cell, so the search may cover only the first N of the N + 1 cells.
  if (sample >= tts_kx_byte_LeU32(cell + 8)) return 1;
  return 0;
}

TAMR_U32 hlp_TakePending(Sch1Decoder *d, TAMR_S16 *out, TAMR_U32 n) {
  return tts_kx_dec_TakePending(d->frame, &d->pendingStart, &d->pendingCount, out, n);
}

// One packet into the frame buffer; it must give exactly F samples.
TAMR_ERROR hlp_DecodeFrame(Sch1Decoder *d, const uint8_t *packet, TAMR_U32 size) {
  // The limit is the whole buffer, not F, so that a packet of another duration is decoded and then
  // refused by the count check below: 60 ms at 48000 gives 2880 samples, not 960.
  const int got = opus_decode(d->opus, packet, (opus_int32)size, d->frame, (int)KX_SCH1_MAX_FRAME, 0);
  // Tested before the casts below, which would turn a negative error code into a huge count.
  if (got < 0) {
    tts_kx_log_OutText(d->rsrc->pLog, &tts_kx_modInfoZjmcSch1, 0, 0, "error during decoding: %s",
                       opus_strerror(got));
    return KX_SCH1_ERR_FAILED;
  }
  if ((TAMR_U32)got > KX_SCH1_MAX_FRAME) {
    hlp_Log(d->rsrc, "inconsistent number of decoded samples (%d samples > (expected) %d samples)", got,
            (TAMR_S32)KX_SCH1_MAX_FRAME);
    return KX_SCH1_ERR_FAILED;
  }
  if ((TAMR_U32)got != d->frameSamples) {
    hlp_Log(d->rsrc, "inconsistent number of decoded samples (%d samples != (expected) %d samples)", got,
            (TAMR_S32)d->frameSamples);
    return KX_SCH1_ERR_FAILED;
  }
  return 0;
}

constexpr dec_I kSch1Interface =
    tts_kx_dec_Table(&tts_kx_smcsch1spi_GenDecOpen, &tts_kx_smcsch1spi_GenDecClose,
                     &tts_kx_smcsch1spi_GenDecGetInfo, &tts_kx_smcsch1spi_GenDecProcess);

}  // namespace

TAMR_ERROR tts_kx_smcsch1spi_GenDecOpen(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length,
                                        KX_HSAFE *phDecoder) {
  if (phDecoder != nullptr) *phDecoder = tts_kx_safeh_GetNullHandle();
  if (data == nullptr || phDecoder == nullptr) return KX_SCH1_ERR_NULL_ARG;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return tts_kx_dec_Relabel(e, kModuleBits);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if ((e = hlp_CheckHeader(rsrc, p, length)) != 0) return e;
  const TAMR_U32 rate = tts_kx_byte_LeU32(p + 20);
  TAMR_U32 overhead = 0;
  if (rsrc->pParamc == nullptr ||
      tts_kx_paramc_ParamGetUInt(rsrc->pParamc, "decoderoverheadframes", &overhead) != 0 || overhead == 0)
    overhead = KX_SCH1_DEFAULT_OVERHEAD;
  KxHeap *heap = rsrc->pHeap;
  auto *d = tts_kx_heap_New<Sch1Decoder>(heap);
  if (d == nullptr) return KX_SCH1_ERR_NO_MEMORY;
  // The decoder is initialised in place in heap memory rather than created by libopus, so it is
  // released with tts_kx_heap_Free and not with opus_decoder_destroy.
  const int opusSize = opus_decoder_get_size(1);
  d->opus = opusSize > 0 ? static_cast<OpusDecoder *>(tts_kx_heap_Alloc(heap, (size_t)opusSize)) : nullptr;
  d->frame = tts_kx_heap_New<TAMR_S16>(heap, KX_SCH1_MAX_FRAME);
  if (d->opus == nullptr || d->frame == nullptr) {
    hlp_Free(heap, d);
    return KX_SCH1_ERR_NO_MEMORY;
  }
  if (opus_decoder_init(d->opus, (opus_int32)rate, 1) != OPUS_OK) {
    hlp_Free(heap, d);
    return KX_SCH1_ERR_FAILED;
  }
  d->rsrc = rsrc;
  // The accepted rates are multiples of 1000, so the division is exact: 48000 gives 960, 8000
  // gives 160.
  d->frameSamples = rate / 1000 * 20;
  d->overheadFrames = overhead;
  d->delay = tts_kx_byte_LeU32(p + 24);
  d->cells = p + kHeaderBytes;
  d->chunkCount = tts_kx_byte_LeU32(p + 32);
  *phDecoder = KX_HSAFE{d, KX_SCH1_HANDLE_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_smcsch1spi_GenDecClose(KX_HSAFE hDecoder) {
  if (tts_kx_safeh_HandlesEqual(hDecoder, tts_kx_safeh_GetNullHandle())) return 0;
  Sch1Decoder *d = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &d);
  if (e != 0) return e;
  hlp_Free(d->rsrc->pHeap, d);
  return 0;
}

TAMR_ERROR tts_kx_smcsch1spi_GenDecGetInfo(KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count,
                                           void *reserved, TAMR_U32 *byteOffset, TAMR_U32 *byteCount) {
  (void)reserved;
  Sch1Decoder *d = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &d);
  if (e != 0) return e;
  if (first == nullptr || count == nullptr || byteOffset == nullptr || byteCount == nullptr)
    return KX_SCH1_ERR_NULL_ARG;
  const TAMR_U32 total = hlp_CellFirst(d, d->chunkCount);
  // The total itself lies in no chunk of an ascending index, so a request at or past the end finds
  // no cell and returns KX_SCH1_ERR_LENGTH.
  if (*first > total) *first = total;
  const void *found = tts_kx_zmit_bsearch(first, d->cells, d->chunkCount, 8, &hlp_CompareCell);
  if (found == nullptr) {
    hlp_Log(d->rsrc, "requested start of speech segment (sample %d) missing from speech base",
            (TAMR_S32)*first);
    return KX_SCH1_ERR_LENGTH;
  }
  const TAMR_U32 c = (TAMR_U32)((static_cast<const uint8_t *>(found) - d->cells) / 8);
  const TAMR_U32 cellFirst = hlp_CellFirst(d, c), nextFirst = hlp_CellFirst(d, c + 1);
  const TAMR_U32 cellBytes = hlp_CellBytes(d, c), nextBytes = hlp_CellBytes(d, c + 1);
  // Keeps the unsigned differences below from wrapping.
  if (nextBytes < cellBytes || *first < cellFirst || *first >= nextFirst) {
    hlp_Log(d->rsrc, "inconsistent chunk index (sample and Byte offsets are not monotonically increasing)");
    return KX_SCH1_ERR_FAILED;
  }
  // The request is cut at the chunk's length, compared with the delayed
  // position g in the decoded chunk: the decoded samples run D behind, so
  // the last D samples of a chunk are never delivered by one request.
  const TAMR_U32 length = nextFirst - cellFirst, within = *first - cellFirst;
  const uint64_t g = (uint64_t)within + d->delay;
  if (g + *count > length) *count = g >= length ? 0 : (TAMR_U32)(length - g);
  const uint64_t f = d->frameSamples;
  // With F = 960, D = 312, an overhead of 2 and within = 5000, g is 5312 and u is 5; s becomes 3,
  // so packets 0 to 2 are stepped over, 3 and 4 decoded and dropped, and output starts at sample
  // 512 of packet 5.
  const uint64_t u = g / f;
  uint64_t s = 0;
  if (u > d->overheadFrames) {
    // The largest w <= u - overhead with D + w F <= g (g >= D always).
    s = u - d->overheadFrames;
    const uint64_t reach = (g - d->delay) / f;
    // Takes effect when D spans more frames than the overhead: D = 2880 and within = 960 give u =
    // 4 and u - 2 = 2, but reach = 1.
    if (s > reach) s = reach;
  }
  // The plan is stored in 32 bits. Failing here leaves the previous request in the decoder
  // untouched, though *count is already 0.
  if (g > 0xffffffffu) return KX_SCH1_ERR_LENGTH;
  *byteOffset = cellBytes;
  *byteCount = nextBytes - cellBytes;
  d->cell = c;
  d->firstOutputFrame = (TAMR_U32)u;
  d->skippedFrames = (TAMR_U32)s;
  d->discard = (TAMR_U32)g;
  d->remaining = *count;
  d->frameCounter = 0;
  d->pendingStart = 0;
  d->pendingCount = 0;
  // Clears the history of the previous chunk, since every request starts again at a chunk's first
  // packet.
  if (opus_decoder_ctl(d->opus, OPUS_RESET_STATE) != OPUS_OK) return KX_SCH1_ERR_FAILED;
  return 0;
}

TAMR_ERROR tts_kx_smcsch1spi_GenDecProcess(KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount,
                                           TAMR_S16 *pcm, TAMR_U32 *sampleCount) {
  Sch1Decoder *d = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &d);
  if (e != 0) return e;
  if (byteCount == nullptr || sampleCount == nullptr) return KX_SCH1_ERR_NULL_ARG;
  const TAMR_U32 available = *byteCount, room = *sampleCount;
  *byteCount = 0;
  *sampleCount = 0;
  if ((pcm == nullptr && room > 0) || (bytes == nullptr && available > 0)) return KX_SCH1_ERR_NULL_ARG;
  // remaining is lowered only at the end of the call, so the loop subtracts delivered from it
  // where it needs the current rest.
  const TAMR_U32 wanted = d->remaining < room ? d->remaining : room;
  TAMR_U32 delivered = hlp_TakePending(d, pcm, wanted);
  TAMR_U32 consumed = 0;
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  const TAMR_U32 f = d->frameSamples;
  // Fewer than 2 bytes left is no error: they stay unconsumed for the caller to pass again. A size
  // without its full payload is an error, so input must be cut between packets.
  while (delivered < wanted && available - consumed >= 2) {
    const TAMR_U32 size = tts_kx_byte_LeU16(in + consumed);
    if (size == 0) {
      hlp_Log(d->rsrc, "null packet payload size declared in frame header");
      e = KX_SCH1_ERR_FAILED;
      break;
    }
    if (size > KX_SCH1_MAX_PAYLOAD) {
      hlp_Log(d->rsrc,
              "inconsistent packet payload size declared in frame header (%d Bytes > (expected) %d Bytes)",
              (TAMR_S32)size, (TAMR_S32)KX_SCH1_MAX_PAYLOAD);
      e = KX_SCH1_ERR_FAILED;
      break;
    }
    const TAMR_U32 left = available - consumed - 2;
    if (left < size) {
      hlp_Log(d->rsrc,
              "missing required packet payload Bytes for decoding one frame (%d Bytes < (expected) %d Bytes)",
              (TAMR_S32)left, (TAMR_S32)size);
      e = KX_SCH1_ERR_LENGTH;
      break;
    }
    const TAMR_U32 number = d->frameCounter;
    // Skipped packets still pass the size checks above. On a decoding error the loop ends before
    // consumed moves, so *byteCount stops in front of the failing packet.
    if (number >= d->skippedFrames && (e = hlp_DecodeFrame(d, in + consumed + 2, size)) != 0) break;
    consumed += 2 + size;
    ++d->frameCounter;
    if (number < d->firstOutputFrame) {
      d->discard -= f;  // skipped or dropped: wholly before the first wanted sample
      continue;
    }
    const TAMR_U32 start = d->discard;
    d->discard = 0;
    TAMR_U32 n = f - start;
    // Keeps samples past the request out of the pending ones. With F = 960, 1000 remaining and
    // room for 600, the first call delivers 600 and leaves 360 pending; the next delivers those
    // and 40 from a second packet.
    if (n > d->remaining - delivered) n = d->remaining - delivered;
    d->pendingStart = start;
    d->pendingCount = n;
    delivered += hlp_TakePending(d, pcm + delivered, wanted - delivered);
  }
  // Also reached after an error, so samples delivered before it are counted and reported along
  // with the code.
  d->remaining -= delivered;
  *byteCount = consumed;
  *sampleCount = delivered;
  return e;
}

TAMR_ERROR tts_kx_zjmc_sch1_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_dec_HandOut(version, table, &kSch1Interface, KX_SCH1_ERR_NOT_SUPPORTED, KX_SCH1_ERR_NULL_ARG);
}
