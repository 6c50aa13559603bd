// tmu files (layout in audioread.h): the reader object over the RIFF
// reader, the generic decoder front over the dec_I decoders, and the
// decoding object that feeds the coded bytes of each request of 1000
// samples to the decoder.
#include "backend/waveform/audioinsertion/audioread.h"
#include "platform/bytereader.h"
#include "backend/waveform/decoders/dec_i.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/safeh.h"

namespace {

// Turns a tmu file held in memory into a block of 16-bit PCM with its content type.
// TamrekAudio2PCM drives the whole path: the reader opens the RIFF data and copies the header
// fields, those choose and open a decoder, and the decode loop alternates between asking which
// bytes a request needs, reading them into a sliding window and decoding them. The order is fixed:
// open, read the header, open the decoder, decode. The window only moves forward through the coded
// data, because the reader delivers it sequentially. The decoding object owns the reader, the
// decoder front and the window, while the finished payload passes to the caller.
constexpr TAMR_U32 kRequestSamples = 1000;

KxLog *hlp_Log(const RsrcRecord *r) { return r->pLog; }

void hlp_Trace(const RsrcRecord *r, const char *what, TAMR_ERROR e) {
  tts_kx_log_OutText(hlp_Log(r), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_TRACE, 0, "tmu: %s (%x)", what, e);
}

// Maps a coder name and sample rate, as read from the header, to the name under which the broker
// knows the decoder.
struct DecoderRow {
  const char *coder;
  TAMR_U32 rate;
  const char *decoder;
};
// Coder and rate must both match a row: "rhelp" at 22050 selects "decoder/155mrf22", while "vssq5"
// at 44100 has no row and is reported as not found.
constexpr DecoderRow kDecoders[] = {
    {"vssq5", 8000, "decoder/vssq5"},      {"vssq5", 11025, "decoder/vssq5"},
    {"vssq5", 16000, "decoder/vssq5"},     {"vssq5", 22050, "decoder/vssq5"},
    {"rhelp", 8000, "decoder/56swf8"},     {"rhelp", 11025, "decoder/83swf11"},
    {"rhelp", 16000, "decoder/112mrf16"},  {"rhelp", 22050, "decoder/155mrf22"},
};


// Opens the next sub-chunk of the header, which must be `id` with at least
// `minimum` bytes; its data is mapped.
TAMR_ERROR hlp_SubChunk(tmuread *r, const char *id, TAMR_U32 minimum, TAMR_U32 *size, const uint8_t **data) {
  char found[5];
  const void *p = nullptr;
  // On success the sub-chunk stays open and the mapped data belongs to it, so the caller copies
  // what it needs before closing the chunk.
  TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(r->riff, found, size, &p);
  if (e != 0) return e == KX_RIFF_ERR_NO_MEMORY ? KX_AUDIOFETCH_ERR_NO_MEMORY : KX_AUDIOFETCH_ERR_FORMAT;
  *data = static_cast<const uint8_t *>(p);
  // The minimum size is tested here so that callers can read their fixed fields without further
  // checks. Longer chunks are accepted.
  if (tts_kx_cstdlib_strcmp(found, id) != 0 || *size < minimum) {
    tts_kx_log_OutText(hlp_Log(r->rsrc), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0,
                       "tmu: header chunk %s of %u bytes where %s was expected", found, *size, id);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  return 0;
}

// Reads the four sub-chunks in their required order, TMUF, TMUX, TMUC and TMUI, closing each
// before the next is opened. Another order or a missing one is a format error. Expects the
// enclosing TMUH chunk to be current, as ReadHeader leaves it.
TAMR_ERROR hlp_Header(tmuread *r) {
  TAMR_U32 size = 0;
  const uint8_t *d = nullptr;
  TAMR_ERROR e = hlp_SubChunk(r, "TMUF", 6, &size, &d);
  if (e != 0) return e;
  r->rate = tts_kx_byte_LeU32(d);
  // Bytes 4 and 5 are the little-endian bit count: 0x10 0x00 gives 16.
  r->bits = (TAMR_S16)(d[4] | (d[5] << 8));
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r->riff)) != 0) return e;
  if ((e = hlp_SubChunk(r, "TMUX", 4, &size, &d)) != 0) return e;
  r->samples = tts_kx_byte_LeU32(d);
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r->riff)) != 0) return e;
  if ((e = hlp_SubChunk(r, "TMUC", 1, &size, &d)) != 0) return e;
  // The search is limited to the chunk, and the chunk may not exceed the coder field, so the copy
  // below finds a terminator in range and fits its target.
  const void *nul = size <= sizeof r->coder ? tts_kx_cstdlib_memchr(d, 0, size) : nullptr;
  if (nul == nullptr) return KX_AUDIOFETCH_ERR_FORMAT;  // a name of 32 bytes or more, or no terminator
  tts_kx_cstdlib_strcpy(r->coder, reinterpret_cast<const char *>(d));
  if ((e = tts_kx_zmitriff_reader_CloseChunk(r->riff)) != 0) return e;
  if ((e = hlp_SubChunk(r, "TMUI", 4, &size, &d)) != 0) return e;
  const TAMR_U32 n = tts_kx_byte_LeU32(d);
  // The length field comes from the file, so it is checked against the chunk. The sum is made in
  // 64 bits because 4 + 0xffffffff would wrap to 3 in 32 bits and pass.
  if ((uint64_t)4 + n > size) return KX_AUDIOFETCH_ERR_FORMAT;
  // At least one byte is allocated even for empty initialisation data, because a non-null init is
  // also the mark that the header has been read.
  r->init = static_cast<uint8_t *>(tts_kx_heap_Alloc(r->rsrc->pHeap, n > 0 ? n : 1));
  if (r->init == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  if (n > 0) tts_kx_cstdlib_memcpy(r->init, d + 4, n);
  r->initLength = n;
  return tts_kx_zmitriff_reader_CloseChunk(r->riff);
}

// Makes the decoding object's buffer hold the request's bytes [offset,
// offset + count) as far as the data goes. *exhausted when "TMUD" ended.
TAMR_ERROR hlp_Fill(tmudec *d, TAMR_U32 offset, TAMR_U32 count, bool *exhausted) {
  *exhausted = false;
  // The buffer only grows, and reallocation keeps the bytes already in it, which the overlap case
  // below still needs.
  if (d->capacity < count) {
    void *p = tts_kx_heap_Realloc(d->rsrc->pHeap, d->buffer, count);
    if (p == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
    d->buffer = static_cast<uint8_t *>(p);
    d->capacity = count;
  }
  const uint64_t end = (uint64_t)d->bufferStart + d->bufferBytes;
  // This also covers the first request, where start and length are 0 and the offset must be 0 too.
  if (offset == end) {
    d->bufferStart = offset;  // the range follows the buffer: read afresh
    d->bufferBytes = 0;
  } else if (offset > d->bufferStart && offset < end) {
    // Overlapping requests reuse bytes already read, since the reader cannot go back. With 50
    // bytes held from 100 and a request at 120, 20 are dropped, 30 move to the front and the start
    // becomes 120. The ranges overlap, hence memmove.
    const TAMR_U32 drop = offset - d->bufferStart;
    tts_kx_cstdlib_memmove(d->buffer, d->buffer + drop, d->bufferBytes - drop);
    d->bufferBytes -= drop;
    d->bufferStart = offset;
  } else if (offset != d->bufferStart) {
    // The offset lies before the window or beyond its end. Neither can be served from a source
    // that is read strictly forward.
    tts_kx_log_OutText(hlp_Log(d->rsrc), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0,
                       "tmu: coded bytes at %u requested while the buffer holds %u ... %lu", offset, d->bufferStart,
                       (unsigned long)end);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (d->bufferBytes > count) d->bufferBytes = count;
  while (d->bufferBytes < count) {
    TAMR_U32 got = 0;
    const TAMR_ERROR e = tts_kx_tmuread_ReadData(d->reader, d->buffer + d->bufferBytes, count - d->bufferBytes, &got);
    // Running out of data is not an error here: the bytes gathered so far stay in the window for
    // the caller to decode.
    if (e == KX_TMUREAD_NO_DATA) {
      *exhausted = true;
      break;
    }
    if (e != 0) return e;
    d->bufferBytes += got;
  }
  return 0;
}

}  // namespace

// ---- the decoder front ----

TAMR_ERROR tts_kx_genidec_New(KX_HRESOURCE hRsrc, genidec **gd) {
  if (gd == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  *gd = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  *gd = tts_kx_heap_New<genidec>(rsrc->pHeap);
  if (*gd == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  (*gd)->rsrc = rsrc;
  (*gd)->hRsrc = hRsrc;
  return 0;
}

// Closes an open decoder first, then frees the object even if closing failed; that error is still
// returned. A pointer to null counts as already destroyed.
TAMR_ERROR tts_kx_genidec_Destroy(genidec **gd) {
  if (gd == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (*gd == nullptr) return 0;
  const TAMR_ERROR e = (*gd)->decoder != nullptr ? tts_kx_genidec_Close(*gd) : 0;
  tts_kx_heap_Free((*gd)->rsrc->pHeap, *gd);
  *gd = nullptr;
  return e;
}

// Finds the decoder for the coder and rate, gets its table from the broker and opens it on the
// initialisation data. The object holds one decoder at a time, so a second call before Close is a
// state error. The data must stay valid until Close, because some decoders keep pointers into it.
TAMR_ERROR tts_kx_genidec_Open(genidec *gd, const char *coder, TAMR_U32 rate, const void *data, TAMR_U32 length) {
  if (gd == nullptr || coder == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (gd->decoder != nullptr) return KX_AUDIOFETCH_ERR_STATE;
  const char *name = nullptr;
  for (const DecoderRow &row : kDecoders)
    if (row.rate == rate && tts_kx_cstdlib_strcmp(row.coder, coder) == 0) name = row.decoder;
  if (name == nullptr) return KX_AUDIOFETCH_ERR_NOT_FOUND;
  const void *table = nullptr;
  KX_HSAFE cls{};
  TAMR_ERROR e = tts_kx_brk_InterfaceQuery(gd->rsrc->pBroker, name, 1, &cls, &table);
  if (e != 0) return e;
  const auto *dec = static_cast<const dec_I *>(table);
  KX_HSAFE h = tts_kx_safeh_GetNullHandle();
  e = dec->pfGenDecOpen != nullptr ? dec->pfGenDecOpen(gd->hRsrc, data, length, &h) : KX_AUDIOFETCH_ERR_NOT_SUPPORTED;
  if (e != 0) {
    // The interface reference was already taken, so it has to be given back when the decoder does
    // not open.
    tts_kx_brk_InterfaceRelease(gd->rsrc->pBroker, table);
    return e;
  }
  // The table is stored only after a successful open. A non-null decoder therefore means that both
  // the interface and the decoder handle are held, which is what Close and Destroy rely on.
  gd->decoder = dec;
  gd->hDecoder = h;
  return 0;
}

TAMR_ERROR tts_kx_genidec_Close(genidec *gd) {
  if (gd == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (gd->decoder == nullptr) return KX_AUDIOFETCH_ERR_STATE;
  // The decoder is closed before its interface is released, as the close function is reached
  // through that table. The first error is the one returned, and the fields are cleared in either
  // case so that a second Close cannot release twice.
  TAMR_ERROR e = gd->decoder->pfGenDecClose(gd->hDecoder);
  const TAMR_ERROR re = tts_kx_brk_InterfaceRelease(gd->rsrc->pBroker, gd->decoder);
  if (e == 0) e = re;
  gd->decoder = nullptr;
  gd->hDecoder = tts_kx_safeh_GetNullHandle();
  return e;
}

// Starts a request at sample `first` and returns the byte range it needs. The decoder may cut the
// count, so callers must use *countOut and not the count they asked for.
TAMR_ERROR tts_kx_genidec_RequestSamples(genidec *gd, TAMR_U32 first, TAMR_U32 count, TAMR_U32 *countOut,
                                         TAMR_U32 *byteOffset, TAMR_U32 *byteCount) {
  if (gd == nullptr || countOut == nullptr || byteOffset == nullptr || byteCount == nullptr)
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (gd->decoder == nullptr) return KX_AUDIOFETCH_ERR_STATE;
  *countOut = count;
  return gd->decoder->pfGenDecGetInfo(gd->hDecoder, &first, countOut, nullptr, byteOffset, byteCount);
}

// Both counts work in two directions: on entry the bytes offered and the room in samples, on
// return the bytes consumed and the samples written.
TAMR_ERROR tts_kx_genidec_Decode(genidec *gd, const void *bytes, TAMR_U32 *byteCount, TAMR_S16 *output,
                                 TAMR_U32 *sampleCount) {
  if (gd == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (gd->decoder == nullptr) return KX_AUDIOFETCH_ERR_STATE;
  return gd->decoder->pfGenDecProcess(gd->hDecoder, bytes, byteCount, output, sampleCount);
}

// ---- the reader object ----

TAMR_ERROR tts_kx_tmuread_New(KX_HRESOURCE hRsrc, tmuread **reader) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  *reader = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  *reader = tts_kx_heap_New<tmuread>(rsrc->pHeap);
  if (*reader == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  (*reader)->rsrc = rsrc;
  (*reader)->hRsrc = hRsrc;
  return 0;
}

TAMR_ERROR tts_kx_tmuread_Destroy(tmuread **reader) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (*reader == nullptr) return 0;
  const TAMR_ERROR e = tts_kx_tmuread_Close(*reader);
  tts_kx_heap_Free((*reader)->rsrc->pHeap, *reader);
  *reader = nullptr;
  return e;
}

TAMR_ERROR tts_kx_tmuread_Open(tmuread *reader, const char *name) {
  return tts_kx_tmuread_ExtOpen(reader, "file", name, nullptr, 0);
}

// Binds the reader to one of three sources, "broker", "file" or "memory"; the last also needs a
// non-null `bytes`. Only the RIFF container is opened here, the header fields stay unset until
// ReadHeader.
TAMR_ERROR tts_kx_tmuread_ExtOpen(tmuread *reader, const char *source, const char *name, const void *bytes,
                                  TAMR_U32 size) {
  if (reader == nullptr || source == nullptr || name == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (reader->riff != nullptr) return KX_AUDIOFETCH_ERR_STATE;
  TAMR_U16 kind;
  if (tts_kx_cstdlib_strcmp(source, "broker") == 0)
    kind = KX_RIFF_SOURCE_BROKER;
  else if (tts_kx_cstdlib_strcmp(source, "file") == 0)
    kind = KX_RIFF_SOURCE_FILE;
  else if (tts_kx_cstdlib_strcmp(source, "memory") == 0 && bytes != nullptr)
    kind = KX_RIFF_SOURCE_MEMORY;
  else
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  char form[5] = "TMAU";
  return tts_kx_zmitriff_reader_ObjOpenEx(reader->hRsrc, kind, name, bytes, size, form, 0, &reader->riff);
}

// Returns the reader to its freshly created state, so it can be opened again. Closing a reader
// that was never opened succeeds. This frees the initialisation data, so a decoder opened on it
// must be closed earlier.
TAMR_ERROR tts_kx_tmuread_Close(tmuread *reader) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  if (reader->riff != nullptr) e = tts_kx_zmitriff_reader_ObjClose(reader->riff);
  tts_kx_heap_Free(reader->rsrc->pHeap, reader->init);
  // The resource pointers are saved around the reset because they belong to the object and not to
  // the opened file; Destroy still needs the heap afterwards.
  RsrcRecord *rsrc = reader->rsrc;
  const KX_HRESOURCE h = reader->hRsrc;
  *reader = tmuread{};
  reader->rsrc = rsrc;
  reader->hRsrc = h;
  return e;
}

TAMR_ERROR tts_kx_tmuread_ReadHeader(tmuread *reader) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  // A header is read once per opening: init is non-null after a successful read.
  if (reader->riff == nullptr || reader->init != nullptr) return KX_AUDIOFETCH_ERR_STATE;
  TAMR_U32 size = 0;
  TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader->riff, "TMUH", KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
  if (e != 0) {
    hlp_Trace(reader->rsrc, "no header", e);
    return e == KX_RIFF_ERR_NO_MEMORY ? KX_AUDIOFETCH_ERR_NO_MEMORY : KX_AUDIOFETCH_ERR_FORMAT;
  }
  e = hlp_Header(reader);
  if (e == 0) e = tts_kx_zmitriff_reader_CloseChunk(reader->riff);
  // A failure after the initialisation data was copied must not leave init set, or the reader
  // would look as if its header had been read.
  if (e != 0) {
    tts_kx_heap_Free(reader->rsrc->pHeap, reader->init);
    reader->init = nullptr;
    reader->initLength = 0;
  }
  return e;
}

// Builds the type from the header's bits and rate: 16 and 22050 give
// "audio/L16;endian=little;rate=22050".
TAMR_ERROR tts_kx_tmuread_GetContentType(tmuread *reader, char *text, TAMR_U32 capacity) {
  if (reader == nullptr || text == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  char type[KX_AUDIO_TYPE_SIZE];
  char digits[16];
  tts_kx_cstdlib_strcpy(type, "audio/L");
  tts_kx_cstdlib_strcat(type, tts_kx_WZ_itoa(reader->bits, digits, 10));
  tts_kx_cstdlib_strcat(type, ";endian=little;rate=");
  tts_kx_cstdlib_strcat(type, tts_kx_WZ_utoa(reader->rate, digits, 10));
  // The terminator needs room too: the 34 characters of that example require a capacity of at
  // least 35. When it is too small, the text is emptied, not cut.
  if (tts_kx_cstdlib_strlen(type) >= capacity) {
    if (capacity > 0) text[0] = 0;
    return KX_AUDIOFETCH_ERR_BUFFER_TOO_SMALL;
  }
  tts_kx_cstdlib_strcpy(text, type);
  return 0;
}

// Each output is optional. The coder name is a pointer into the reader and is overwritten by
// Close.
TAMR_ERROR tts_kx_tmuread_GetInfo(tmuread *reader, TAMR_U32 *rate, TAMR_S16 *bits, const char **coder,
                                  TAMR_U32 *samples) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (rate != nullptr) *rate = reader->rate;
  if (bits != nullptr) *bits = reader->bits;
  if (coder != nullptr) *coder = reader->coder;
  if (samples != nullptr) *samples = reader->samples;
  return 0;
}

TAMR_ERROR tts_kx_tmuread_OpenDecoder(tmuread *reader, genidec *gd) {
  if (reader == nullptr || gd == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  return tts_kx_genidec_Open(gd, reader->coder, reader->rate, reader->init, reader->initLength);
}

// Makes TMUD the current chunk and sets the count of unread bytes. It searches from the first
// chunk, so the position left by the header does not matter. Pair a success with EndReadData.
TAMR_ERROR tts_kx_tmuread_BeginReadData(tmuread *reader) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (reader->riff == nullptr) return KX_AUDIOFETCH_ERR_STATE;
  TAMR_U32 size = 0;
  TAMR_ERROR e = tts_kx_zmitriff_reader_FindChunk(reader->riff, "TMUD", KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
  if (e != 0) {
    hlp_Trace(reader->rsrc, "no coded data", e);
    return e == KX_RIFF_ERR_NO_MEMORY ? KX_AUDIOFETCH_ERR_NO_MEMORY : KX_AUDIOFETCH_ERR_FORMAT;
  }
  reader->dataLeft = size;
  return 0;
}

// Copies up to n bytes and advances. A short count is normal near the end: with 30 bytes left, a
// request for 100 gives 30, and the next call returns KX_TMUREAD_NO_DATA.
TAMR_ERROR tts_kx_tmuread_ReadData(tmuread *reader, void *buffer, TAMR_U32 n, TAMR_U32 *got) {
  if (got != nullptr) *got = 0;
  if (reader == nullptr || (buffer == nullptr && n > 0) || got == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (reader->riff == nullptr) return KX_AUDIOFETCH_ERR_STATE;
  if (reader->dataLeft == 0) return KX_TMUREAD_NO_DATA;
  const TAMR_U32 take = n < reader->dataLeft ? n : reader->dataLeft;
  if (take == 0) return 0;
  const void *p = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_GetChunkData(reader->riff, take, &p);
  if (e == 0) e = tts_kx_zmitriff_reader_Seek(reader->riff, (TAMR_S32)take, KX_RIFF_SEEK_CUR);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(buffer, p, take);
  reader->dataLeft -= take;
  *got = take;
  return 0;
}

TAMR_ERROR tts_kx_tmuread_EndReadData(tmuread *reader) {
  if (reader == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (reader->riff == nullptr) return KX_AUDIOFETCH_ERR_STATE;
  // With the count at 0, further reads on the open file report no data until BeginReadData is
  // called again.
  reader->dataLeft = 0;
  return tts_kx_zmitriff_reader_CloseChunk(reader->riff);
}

// ---- the decoding object ----

TAMR_ERROR tts_kx_tmudec_New(KX_HRESOURCE hRsrc, tmudec **dec) {
  if (dec == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  *dec = nullptr;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *d = tts_kx_heap_New<tmudec>(rsrc->pHeap);
  if (d == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  // Set before the parts are created, because Destroy takes the heap from here when one of them
  // fails.
  d->rsrc = rsrc;
  e = tts_kx_tmuread_New(hRsrc, &d->reader);
  if (e == 0) e = tts_kx_genidec_New(hRsrc, &d->gd);
  if (e != 0) {
    // Destroy copes with a half-built object, since the parts not yet created are null and their
    // destroy functions accept that.
    tts_kx_tmudec_Destroy(&d);
    return e;
  }
  *dec = d;
  return 0;
}

TAMR_ERROR tts_kx_tmudec_Destroy(tmudec **dec) {
  if (dec == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  tmudec *d = *dec;
  if (d == nullptr) return 0;
  // The decoder goes before the reader: it may still point into the initialisation data, which the
  // reader frees.
  TAMR_ERROR e = tts_kx_genidec_Destroy(&d->gd);
  const TAMR_ERROR re = tts_kx_tmuread_Destroy(&d->reader);
  if (e == 0) e = re;
  tts_kx_heap_Free(d->rsrc->pHeap, d->buffer);
  tts_kx_heap_Free(d->rsrc->pHeap, d);
  *dec = nullptr;
  return e;
}

TAMR_ERROR tts_kx_tmudec_OpenInputMemory(tmudec *dec, const char *name, const void *bytes, TAMR_U32 size) {
  if (dec == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_tmuread_ExtOpen(dec->reader, "memory", name, bytes, size);
  return e != 0 ? e : tts_kx_tmuread_ReadHeader(dec->reader);
}

TAMR_ERROR tts_kx_tmudec_GetContentType(tmudec *dec, char *text, TAMR_U32 capacity) {
  if (dec == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  return tts_kx_tmuread_GetContentType(dec->reader, text, capacity);
}

// Makes room for `total` samples in *out (growing by doubling up to
// `limit`), so that a sample count read from the file is not trusted with
// memory before the data delivers the samples.
TAMR_ERROR hlp_Room(tmudec *dec, TAMR_S16 **out, TAMR_U32 *capacity, TAMR_U32 total, TAMR_U32 limit) {
  if (total <= *capacity) return 0;
  // Starting from 1 with a limit of 5000, totals of 1000, 2000, 3000 and 5000 give capacities of
  // 1000, 2000, 4000 and 5000. The total must not exceed the limit, or the last cap would leave
  // too little room.
  uint64_t grown = *capacity > 0 ? (uint64_t)*capacity * 2 : 4096;
  if (grown < total) grown = total;
  if (grown > limit) grown = limit;
  void *p = tts_kx_heap_Realloc(dec->rsrc->pHeap, *out, (size_t)grown * 2);
  if (p == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  *out = static_cast<TAMR_S16 *>(p);
  *capacity = (TAMR_U32)grown;
  return 0;
}

// Decodes the whole file into one heap block that the caller then owns. Needs the header read and
// the decoder opened. The cap of 0x7fffffff samples keeps the byte length at 0xfffffffe or less.
// If the data ends early, the call succeeds with fewer samples than the header announced.
TAMR_ERROR tts_kx_tmudec_Decode(tmudec *dec, void **payload, TAMR_U32 *length) {
  if (payload != nullptr) *payload = nullptr;
  if (length != nullptr) *length = 0;
  if (dec == nullptr || payload == nullptr || length == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  const tmuread *r = dec->reader;
  // The decoders make 16-bit samples; a payload must fit 32-bit lengths.
  if (r->bits != 16 || r->samples > 0x7fffffffu) return KX_AUDIOFETCH_ERR_FORMAT;
  TAMR_S16 *out = nullptr;
  TAMR_U32 capacity = 0;
  // Room for one sample is made up front, so a file of 0 samples still gives a non-null payload,
  // with length 0.
  TAMR_ERROR e = hlp_Room(dec, &out, &capacity, 1, 1);
  if (e == 0) e = tts_kx_tmuread_BeginReadData(dec->reader);
  const bool begun = e == 0;
  // The window restarts at offset 0, matching the start of TMUD where the reader now stands.
  dec->bufferStart = dec->bufferBytes = 0;
  TAMR_U32 produced = 0;
  bool exhausted = false;
  while (e == 0 && produced < r->samples && !exhausted) {
    const TAMR_U32 left = r->samples - produced;
    TAMR_U32 count = 0, offset = 0, byteCount = 0;
    // A file of 2500 samples is asked for as 1000, 1000 and 500 if the decoder delivers each in
    // full. Otherwise the next request simply starts at the first sample not yet produced.
    e = tts_kx_genidec_RequestSamples(dec->gd, produced, left < kRequestSamples ? left : kRequestSamples, &count,
                                      &offset, &byteCount);
    // Keeps produced + count within the header's total, which is the limit given to hlp_Room.
    if (e == 0 && count > left) count = left;
    if (e == 0) e = hlp_Room(dec, &out, &capacity, produced + count, r->samples);
    if (e == 0) e = hlp_Fill(dec, offset, byteCount, &exhausted);
    // Feed the window until the request is delivered or nothing comes.
    TAMR_U32 used = 0, delivered = 0;
    while (e == 0 && delivered < count) {
      TAMR_U32 n = dec->bufferBytes - used;
      TAMR_U32 room = count - delivered;
      e = tts_kx_genidec_Decode(dec->gd, dec->buffer + used, &n, out + produced, &room);
      // No samples without an error means that the rest of the window holds nothing more the
      // decoder can deliver.
      if (e != 0 || room == 0) break;
      used += n;
      delivered += room;
      produced += room;
    }
    // Without this exit a request that yields nothing would be repeated for ever, as `produced`
    // would not move.
    if (e == 0 && delivered == 0) break;  // the data holds no more samples
  }
  // The chunk is closed after a decoding error too, but only if it was opened. An earlier error
  // takes precedence over the one from closing.
  const TAMR_ERROR ee = begun ? tts_kx_tmuread_EndReadData(dec->reader) : 0;
  if (e == 0) e = ee;
  if (e != 0) {
    tts_kx_heap_Free(dec->rsrc->pHeap, out);
    return e;
  }
  *payload = out;
  *length = produced * 2;
  return 0;
}

// ---- the reader ----

TAMR_ERROR tts_kx_TamrekAudio2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size,
                                  char *contentType, TAMR_U32 capacity, void **payload, TAMR_U32 *length) {
  if (contentType != nullptr && capacity > 0) contentType[0] = 0;
  if (payload != nullptr) *payload = nullptr;
  if (length != nullptr) *length = 0;
  if (bytes == nullptr || contentType == nullptr || payload == nullptr || length == nullptr)
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  // The reader rejects a null name, so a missing uri becomes an empty one.
  const char *name = uri != nullptr ? uri : "";
  tmudec *dec = nullptr;
  TAMR_ERROR e = tts_kx_tmudec_New(hRsrc, &dec);
  if (e == 0) e = tts_kx_tmudec_OpenInputMemory(dec, name, bytes, size);
  if (e == 0) e = tts_kx_tmudec_GetContentType(dec, contentType, capacity);
  if (e == 0) e = tts_kx_tmuread_OpenDecoder(dec->reader, dec->gd);
  if (e == 0) e = tts_kx_tmudec_Decode(dec, payload, length);
  // Traced before the destroy below, since the log is reached through the decoding object.
  if (e != 0 && dec != nullptr) hlp_Trace(dec->rsrc, name, e);
  const TAMR_ERROR de = tts_kx_tmudec_Destroy(&dec);
  if (e == 0) e = de;
  if (e != 0) {
    // A payload is left here only if decoding succeeded and the destroy then failed. The decoding
    // object is gone by now, so the heap is looked up again from the resource handle.
    if (*payload != nullptr && dec == nullptr) {
      RsrcRecord *rsrc = nullptr;
      if (tts_kx_InitRsrcFunction(hRsrc, &rsrc) == 0) tts_kx_heap_Free(rsrc->pHeap, *payload);
    }
    *payload = nullptr;
    *length = 0;
    if (capacity > 0) contentType[0] = 0;
  }
  return e;
}
