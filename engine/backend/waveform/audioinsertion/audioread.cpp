// The RIFF WAVE, Sun AU and NIST SPHERE readers and the MIME types of
// fetched audio (formats in audioread.h).
#include "backend/waveform/audioinsertion/audioread.h"
#include "platform/bytereader.h"

#include <stdint.h>

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

// Turns the bytes of a WAV, AU or SPHERE file into a content type describing the samples, plus a
// copy or the position of the sample data; nothing is decoded or resampled. The three 2PCM
// functions take a whole file in memory and copy its data into a heap block, while
// tts_kx_AudioFileLayout reads through a callback and reports only offsets and sizes. AU and
// SPHERE use one header parser for both ways; WAV shares the format check but walks its chunks
// separately. ParseAudioMimeType reads back the type strings built here, so both sides must change
// together.
const ModInfo tts_kx_modInfoAudioFetch = {"AUDIOFETCH", "5.0", KX_MOD_AUDIOFETCH};

namespace {

constexpr TAMR_U32 kTraceLevel = KX_LOG_LEVEL_TRACE;

// Context of one call, handed down to the parsers: the resource record gives the heap, the uri and
// the log serve the messages. It owns nothing, so it needs no clean-up.
struct Reader {
  RsrcRecord *rsrc;
  const char *uri;
  KxLog *log;
};

// Resolves the resource, checks the arguments and clears the outputs.
TAMR_ERROR hlp_Begin(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, char *contentType, void **payload,
                     TAMR_U32 *length, Reader *r) {
  // Each output that is present is cleared before the arguments are judged, so a failed call
  // leaves an empty type, no payload and length 0 even when another argument was null.
  if (contentType != nullptr) contentType[0] = 0;
  if (payload != nullptr) *payload = nullptr;
  if (length != nullptr) *length = 0;
  if (bytes == nullptr || contentType == nullptr || payload == nullptr || length == nullptr)
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r->rsrc);
  if (e != 0) return e;
  // A null uri becomes an empty string because the messages print it with %s.
  r->uri = uri != nullptr ? uri : "";
  r->log = r->rsrc->pLog;
  return 0;
}

// Copies `text` into a content-type buffer and appends the rate, if any.
void hlp_Type(char *contentType, const char *text, TAMR_U32 rate, bool withRate) {
  // No size is passed in, so the buffer must have room for the text, up to ten digits and the
  // terminator.
  tts_kx_cstdlib_strcpy(contentType, text);
  if (withRate) {
    char digits[16];
    tts_kx_cstdlib_strcat(contentType, tts_kx_WZ_utoa(rate, digits, 10));
  }
}

// A payload block of `n` bytes copied from `from` (a block of one byte for
// an empty payload, so that an empty result is still a block).
void *hlp_Payload(Reader *r, const void *from, uint64_t n) {
  // A null result means the heap gave no block; the callers log that, each under its own message
  // id.
  void *p = tts_kx_heap_Alloc(r->rsrc->pHeap, n > 0 ? (size_t)n : 1);
  if (p != nullptr && n > 0) tts_kx_cstdlib_memcpy(p, from, (size_t)n);
  return p;
}

TAMR_U16 hlp_U16le(const uint8_t *p) { return (TAMR_U16)tts_kx_byte_LeU16(p); }
TAMR_U32 hlp_U32be(const uint8_t *p) {
  // Each byte is widened before the shift: left as int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return ((TAMR_U32)p[0] << 24) | ((TAMR_U32)p[1] << 16) | ((TAMR_U32)p[2] << 8) | (TAMR_U32)p[3];
}

// ---- RIFF WAVE ----

struct WavChunk {
  // Handed out by the RIFF reader and not owned here; tts_kx_Wav2PCM copies the bytes before it
  // closes the reader.
  const void *data;
  TAMR_U32 size;
};

// Filled by hlp_WavChunks in file order and used after the walk, because the size of the joined
// payload is known only when the last data chunk has been seen.
struct WavState {
  bool haveFormat;
  TAMR_U32 chunkCount;
  uint64_t total;
  WavChunk chunks[KX_WAV_MAX_DATA_CHUNKS];
};

// Judges a format chunk and writes the content type only when it is accepted: mono A-law (6),
// mu-law (7) or 16-bit linear PCM (1). `size` is the chunk's own size and may exceed the bytes at
// `p`: 16 readable bytes are enough, and with a smaller size none is read. Both ways of reading a
// WAV file come through here, so they accept the same formats.
TAMR_ERROR hlp_WavFormat(Reader *r, const uint8_t *p, TAMR_U32 size, char *contentType) {
  if (size < 16) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_FMT_SHORT, "%s%s", "url", r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  const TAMR_U16 format = hlp_U16le(p), channels = hlp_U16le(p + 2);
  const TAMR_U32 rate = tts_kx_byte_LeU32(p + 4), byteRate = tts_kx_byte_LeU32(p + 8);
  const TAMR_U16 blockAlign = hlp_U16le(p + 12), bits = hlp_U16le(p + 14);
  tts_kx_log_OutText(r->log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0,
                     "RIFF WAV %s: format %d, %d channels, %ld HZ, %ld bytes per sec, %d block align, %d bits per "
                     "sample",
                     r->uri, (int)format, (int)channels, (long)rate, (long)byteRate, (int)blockAlign, (int)bits);
  if (channels != 1) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_CHANNELS, "%s%s%s%u", "url",
                         r->uri, "channels", (unsigned)channels);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (format == 6 || format == 7) {
    const char *type = format == 6 ? "audio/x-alaw-basic" : "audio/basic";
    // The two type strings carry no rate; ParseAudioMimeType reports 8000 Hz and one byte per
    // sample for them. A file with other values would therefore be described wrongly if it passed.
    if (rate != 8000 || byteRate != 8000 || bits != 8 || blockAlign != 1) {
      tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch,
                           format == 6 ? KX_AUDIOREAD_MSG_WAV_ALAW : KX_AUDIOREAD_MSG_WAV_ULAW,
                           "%s%s%s%s%s%u%s%u%s%u%s%u", "url", r->uri, "mimeType", type, "sampleRate", rate,
                           "byteRate", byteRate, "blockAlign", (unsigned)blockAlign, "bitsPerSample", (unsigned)bits);
      return KX_AUDIOFETCH_ERR_FORMAT;
    }
    hlp_Type(contentType, type, 0, false);
    return 0;
  }
  if (format == 1) {
    // Built in a local buffer because the refusal below still reports the type while contentType
    // must stay untouched. A 16-bit file at 22050 Hz gives "audio/L16;endian=little;rate=22050".
    char type[KX_AUDIO_TYPE_SIZE];
    char digits[16];
    tts_kx_cstdlib_strcpy(type, "audio/L");
    tts_kx_cstdlib_strcat(type, tts_kx_WZ_utoa(bits, digits, 10));
    // The byte order has to stand before the rate: hlp_L16Encoding looks for "endian=little;" with
    // its semicolon, so at the end of the string it would go unnoticed and the samples would count
    // as big-endian.
    tts_kx_cstdlib_strcat(type, ";endian=little;rate=");
    tts_kx_cstdlib_strcat(type, tts_kx_WZ_utoa(rate, digits, 10));
    if (bits != 16) {
      tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_PCM_BITS, "%s%s%s%s%s%u", "url",
                           r->uri, "mimeType", type, "bitsPerSample", (unsigned)bits);
      return KX_AUDIOFETCH_ERR_FORMAT;
    }
    tts_kx_cstdlib_strcpy(contentType, type);
    return 0;
  }
  tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_FORMAT, "%s%s%s%u", "url", r->uri,
                       "audioFormat", (unsigned)format);
  return KX_AUDIOFETCH_ERR_FORMAT;
}

// Walks the chunks of the form; the end of the chunk list ends the walk.
TAMR_ERROR hlp_WavChunks(Reader *r, zmitriff_reader *riff, WavState *w, char *contentType) {
  // An error return leaves the current chunk open, and the caller then closes the whole reader.
  // Data may come before the format chunk, since haveFormat is checked only after the walk; a
  // second format chunk replaces the type of the first.
  for (;;) {
    char id[5];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(riff, id, &size, &data);
    if (e == KX_RIFF_ERR_NOT_FOUND) return 0;
    if (e != 0) return e;
    if (tts_kx_cstdlib_strcmp(id, "fmt ") == 0) {
      e = hlp_WavFormat(r, static_cast<const uint8_t *>(data), size, contentType);
      if (e != 0) return e;
      w->haveFormat = true;
    } else if (tts_kx_cstdlib_strcmp(id, "data") == 0) {
      // Tested before the store, so the last slot of the table can be used but the one behind it
      // is not written.
      if (w->chunkCount == KX_WAV_MAX_DATA_CHUNKS) {
        tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_TOO_MANY_CHUNKS, "%s%s%s%u",
                             "url", r->uri, "maxAudioChunks", KX_WAV_MAX_DATA_CHUNKS);
        return KX_AUDIOFETCH_ERR_FORMAT;
      }
      w->chunks[w->chunkCount++] = WavChunk{data, size};
      w->total += size;
      tts_kx_log_OutText(r->log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0, "RIFF WAV %s: audio chunk %u, %lu bytes",
                         r->uri, w->chunkCount, (unsigned long)size);
    } else {
      tts_kx_log_OutText(r->log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0,
                         "Ignoring RIFF WAVE chunk %s in URL %s (%lu bytes)", id, r->uri, (unsigned long)size);
    }
    e = tts_kx_zmitriff_reader_CloseChunk(riff);
    if (e != 0) return e;
  }
}

// ---- NIST SPHERE ----

struct NistHeader {
  // Numbers the header does not name keep what hlp_NistLayout sets beforehand: 0, except for
  // channels, which starts at 1.
  TAMR_S32 rate, count, sigBits, bytesPerSample, channels;
  // Room for 63 characters and the terminator, the limit hlp_NistText cuts to.
  char byteFormat[64];
  char coding[64];
};

// CR and LF count alike, so a CR LF pair reads as a line end followed by an empty line, which
// hlp_NextLine skips.
bool hlp_IsEol(uint8_t c) { return c == '\r' || c == '\n'; }
bool hlp_IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// Text of the SPHERE header within [0, limit).
struct NistText {
  const uint8_t *p;
  TAMR_U32 limit;
  TAMR_U32 pos;
};

// The next line from the position, after CR, LF, tabs and spaces: [*begin,
// *end) without its CR or LF. False when no CR or LF ends it before the limit.
bool hlp_NextLine(NistText *t, TAMR_U32 *begin, TAMR_U32 *end) {
  while (t->pos < t->limit && (hlp_IsEol(t->p[t->pos]) || hlp_IsBlank(t->p[t->pos]))) ++t->pos;
  TAMR_U32 i = t->pos;
  while (i < t->limit && !hlp_IsEol(t->p[i])) ++i;
  if (i >= t->limit) return false;
  *begin = t->pos;
  *end = i;
  // The position stays on the line end, and the next call skips it along with any empty lines. A
  // returned line holds at least one character, so each successful call moves forward and a loop
  // over the lines must end.
  t->pos = i;
  return true;
}

// A key matches when the line starts with it followed by a blank or the
// line's end. *after is the position behind the key.
bool hlp_KeyIs(const uint8_t *p, TAMR_U32 begin, TAMR_U32 end, const char *key, TAMR_U32 *after) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(key);
  // The length test comes first so that the compare stays inside the line. `begin` must not lie
  // behind `end`, or the unsigned difference would wrap.
  if (end - begin < n || tts_kx_cstdlib_memcmp(p + begin, key, n) != 0) return false;
  // Without this test a key would also match a longer word that begins with it, as "sample_rate"
  // would match "sample_rate_max".
  if (begin + n < end && !hlp_IsBlank(p[begin + n])) return false;
  *after = begin + n;
  return true;
}

TAMR_U32 hlp_SkipBlanks(const uint8_t *p, TAMR_U32 i, TAMR_U32 end) {
  while (i < end && hlp_IsBlank(p[i])) ++i;
  return i;
}

// Decimal digits with an optional sign, saturated to 32 bits; false when
// there is no digit. *next is the position behind them.
bool hlp_Decimal(const uint8_t *p, TAMR_U32 i, TAMR_U32 end, int64_t *value, TAMR_U32 *next) {
  bool negative = false;
  if (i < end && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  const TAMR_U32 first = i;
  int64_t v = 0;
  // Surplus digits are still consumed, so that *next lies behind the whole number, but v stops
  // growing once it is above 0x7fffffff and so cannot overflow 64 bits: 99999999999 stops at
  // 9999999999 after ten digits.
  for (; i < end && p[i] >= '0' && p[i] <= '9'; ++i)
    if (v <= 0x7fffffff) v = v * 10 + (p[i] - '0');
  if (i == first) return false;
  // The cap is one above the largest positive value so that the negative end can be reached:
  // -2147483648 comes out whole, while 2147483648 is cut to 2147483647 below.
  if (v > 0x7fffffff) v = 0x80000000ll;
  v = negative ? -v : v;
  *value = v < -0x7fffffffll - 1 ? -0x7fffffffll - 1 : (v > 0x7fffffff ? 0x7fffffff : v);
  *next = i;
  return true;
}

// Reads the rest of a line such as "sample_rate -i 8000", with `i` just behind the key: the type
// mark "-i", optional blanks, then the number. Text after the number is ignored. *out is written
// only on success, and values beyond 32 bits arrive saturated by hlp_Decimal.
TAMR_ERROR hlp_NistInt(Reader *r, const NistText *t, TAMR_U32 i, TAMR_U32 end, TAMR_S32 *out) {
  const uint8_t *p = t->p;
  i = hlp_SkipBlanks(p, i, end);
  if (i >= end) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_INT_TYPE_MISSING, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (end - i < 2 || p[i] != '-' || p[i + 1] != 'i') {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_INT_TYPE, "%s%s", "url", r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  i = hlp_SkipBlanks(p, i + 2, end);
  int64_t v = 0;
  TAMR_U32 next = 0;
  if (!hlp_Decimal(p, i, end, &v, &next)) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_INT_VALUE, "%s%s", "url", r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  *out = (TAMR_S32)v;
  return 0;
}

// Reads a counted text: in "sample_byte_format -s2 01" the 2 is the number of characters, so "01"
// is stored. The count decides and not the end of the line, so "-s3 pcm,x" gives "pcm". `out` must
// have room for 64 bytes.
TAMR_ERROR hlp_NistText(Reader *r, const NistText *t, TAMR_U32 i, TAMR_U32 end, char *out) {
  const uint8_t *p = t->p;
  i = hlp_SkipBlanks(p, i, end);
  if (i >= end) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_TEXT_MISSING, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  int64_t n = 0;
  TAMR_U32 next = 0;
  // The character behind "-s" must be a digit because hlp_Decimal would also take a sign. This
  // keeps n from being negative, on which the cast to unsigned below relies.
  if (end - i < 3 || p[i] != '-' || p[i + 1] != 's' || p[i + 2] < '0' || p[i + 2] > '9' ||
      !hlp_Decimal(p, i + 2, end, &n, &next)) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_TEXT_FORM, "%s%s", "url", r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  i = hlp_SkipBlanks(p, next, end);
  // Longer texts are cut to 63 characters, and only the part that is kept has to lie inside the
  // line.
  const TAMR_U32 keep = n > 63 ? 63 : (TAMR_U32)n;
  if ((uint64_t)i + keep > end) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_TEXT_LENGTH, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  tts_kx_cstdlib_memcpy(out, p + i, keep);
  out[keep] = 0;
  return 0;
}

TAMR_ERROR hlp_NistLineFault(Reader *r) {
  tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_LINE, "%s%s", "url", r->uri);
  return KX_AUDIOFETCH_ERR_FORMAT;
}

// The header up to "end_head"; *dataOffset is the header length. `p`
// holds the first `avail` bytes of a file of `size` bytes; a header longer
// than what is at hand is refused like one longer than the file.
TAMR_ERROR hlp_NistHeader(Reader *r, const uint8_t *p, TAMR_U32 avail, TAMR_U32 size, NistHeader *h,
                          TAMR_U32 *dataOffset) {
  // The first two lines are sought in all the bytes at hand, because the header's length is itself
  // stated on the second one.
  NistText t{p, avail, 0};
  TAMR_U32 b = 0, e = 0;
  if (!hlp_NextLine(&t, &b, &e)) return hlp_NistLineFault(r);
  if (e - b != 7 || tts_kx_cstdlib_memcmp(p + b, "NIST_1A", 7) != 0) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_MAGIC, "%s%s", "url", r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (!hlp_NextLine(&t, &b, &e)) return hlp_NistLineFault(r);
  int64_t length = 0;
  TAMR_U32 next = 0;
  if (!hlp_Decimal(p, b, e, &length, &next)) length = 0;
  // A length without digits counts as 0 and is refused with the negative ones. It must be below
  // the file size, which leaves at least one byte for data, and within the bytes at hand, since
  // lines are read up to it.
  if (length <= 0 || (uint64_t)length >= size || (uint64_t)length > avail) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_HEADER_LENGTH, "%s%s%s%d", "url",
                         r->uri, "headerLength", (int)length);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  // Key lines lie inside the header.
  t.limit = (TAMR_U32)length;
  struct IntKey {
    const char *key;
    TAMR_S32 *value;
  };
  // Keys whose lines carry an "-i" number, with the field each one fills. Whole keys are compared,
  // so the order does not matter. A key given twice keeps the later value, and keys listed neither
  // here nor below are passed over.
  const IntKey ints[] = {{"sample_rate", &h->rate},
                         {"sample_count", &h->count},
                         {"sample_sig_bits", &h->sigBits},
                         {"sample_n_bytes", &h->bytesPerSample},
                         {"channel_count", &h->channels}};
  for (;;) {
    // Fails when the stated length is used up before an "end_head" line, and also when that length
    // is so small that it lies before the current position.
    if (!hlp_NextLine(&t, &b, &e)) return hlp_NistLineFault(r);
    // Whatever lies between this line and the stated length is skipped. The data offset is the
    // length itself: with 1024 the samples start at byte 1024, wherever "end_head" stood.
    if (e - b == 8 && tts_kx_cstdlib_memcmp(p + b, "end_head", 8) == 0) break;
    TAMR_U32 after = 0;
    TAMR_ERROR rc = 0;
    bool known = false;
    for (const IntKey &k : ints)
      if (!known && hlp_KeyIs(p, b, e, k.key, &after)) {
        known = true;
        rc = hlp_NistInt(r, &t, after, e, k.value);
      }
    if (!known && hlp_KeyIs(p, b, e, "sample_byte_format", &after)) rc = hlp_NistText(r, &t, after, e, h->byteFormat);
    if (!known && hlp_KeyIs(p, b, e, "sample_coding", &after)) rc = hlp_NistText(r, &t, after, e, h->coding);
    if (rc != 0) return rc;
  }
  *dataOffset = (TAMR_U32)length;
  return 0;
}

bool hlp_Is(const char *a, const char *b) { return tts_kx_cstdlib_strcmp(a, b) == 0; }

// The content type of the header's coding.
TAMR_ERROR hlp_NistType(Reader *r, const NistHeader *h, char *contentType) {
  // The coding outranks the byte format: "alaw" as coding keeps a byte format of "mu-law" from
  // deciding. The byte format decides when the coding names neither law, which includes the
  // default "pcm", so a header that only gives the byte format "mu-law" is taken as mu-law.
  const bool ulaw = hlp_Is(h->coding, "ulaw") || (!hlp_Is(h->coding, "alaw") && hlp_Is(h->byteFormat, "mu-law"));
  const bool alaw = !ulaw && (hlp_Is(h->coding, "alaw") || hlp_Is(h->byteFormat, "a-law"));
  if (ulaw || alaw) {
    const char *type = ulaw ? "audio/basic" : "audio/x-alaw-basic";
    // Rate 0, the value when the header gives none, is accepted because the type string implies
    // 8000 Hz.
    if ((h->rate != 8000 && h->rate != 0) || h->bytesPerSample != 1) {
      tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch,
                           ulaw ? KX_AUDIOREAD_MSG_NIST_ULAW : KX_AUDIOREAD_MSG_NIST_ALAW, "%s%s%s%s%s%d%s%d", "url",
                           r->uri, "mimeType", type, "sampleRate", h->rate, "bytesPerSample", h->bytesPerSample);
      return KX_AUDIOFETCH_ERR_FORMAT;
    }
    hlp_Type(contentType, type, 0, false);
    return 0;
  }
  const bool pcm = hlp_Is(h->coding, "pcm");
  // Linear PCM has no implied rate, so a header without "sample_rate" falls through to the refusal
  // at the end.
  if (pcm && h->rate > 0 && h->bytesPerSample == 2) {
    const char *f = h->byteFormat;
    // "N" is also the value when the header names no byte format, so such PCM data counts as
    // little-endian.
    if (hlp_Is(f, "01") || hlp_Is(f, "N") || hlp_Is(f, "1")) {
      hlp_Type(contentType, "audio/L16;endian=little;rate=", (TAMR_U32)h->rate, true);
      return 0;
    }
    if (hlp_Is(f, "10")) {
      hlp_Type(contentType, "audio/L16;endian=big;rate=", (TAMR_U32)h->rate, true);
      return 0;
    }
  }
  // Reached by an unknown coding and also by PCM without a rate, with another sample width or with
  // a byte format not listed above. The message names the MIME type for PCM and the coding itself
  // otherwise.
  tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_CODING, "%s%s%s%s%s%d%s%d%s%s",
                       "url", r->uri, pcm ? "mimeType" : "sampleCoding", pcm ? "audio/L16" : h->coding, "sampleRate",
                       h->rate, "bytesPerSample", h->bytesPerSample, "sampleByteFormat", h->byteFormat);
  return KX_AUDIOFETCH_ERR_FORMAT;
}

// The header of a Sun AU file of `size` bytes whose first bytes are at `p`
// (at least 24 of them, or the whole file when shorter): the content type,
// and where the data lies inside the file.
TAMR_ERROR hlp_AuHeader(Reader *r, const uint8_t *p, TAMR_U32 size, char *contentType, TAMR_U32 *dataOffset,
                        TAMR_U32 *dataBytes) {
  // The starting values describe a file without a header: all of it, from byte 0, is 8000 Hz
  // mu-law. They are replaced once ".snd" is found.
  TAMR_U32 offset = 0, dataSize = size;
  const char *type = "audio/basic";
  TAMR_U32 rate = 8000;
  bool withRate = false;
  if (size < 4 || tts_kx_cstdlib_memcmp(p, ".snd", 4) != 0) {
    tts_kx_log_OutText(r->log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0,
                       "Sun Au %s: encoding %u, %u channels, %u HZ, %u data offset, %u data size", r->uri, 1u,
                       1u, 8000u, 0u, size);
  } else {
    // This also guards the field reads below: a file that passes is longer than 24 bytes, so the
    // caller has provided the 24 bytes they need.
    if (size < 192) {
      tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_AU_SHORT, "%s%s", "url",
                           r->uri);
      return KX_AUDIOFETCH_ERR_FORMAT;
    }
    offset = hlp_U32be(p + 4);
    dataSize = hlp_U32be(p + 8);
    const TAMR_U32 encoding = hlp_U32be(p + 12);
    rate = hlp_U32be(p + 16);
    const TAMR_U32 channels = hlp_U32be(p + 20);
    tts_kx_log_OutText(r->log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0,
                       "Sun Au %s: encoding %u, %u channels, %u HZ, %u data offset, %u data size", r->uri,
                       encoding, channels, rate, offset, dataSize);
    if (channels != 1) {
      tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_AU_CHANNELS, "%s%s%s%u", "url",
                           r->uri, "channels", channels);
      return KX_AUDIOFETCH_ERR_FORMAT;
    }
    if (encoding == 3) {
      type = "audio/L16;endian=big;rate=";
      withRate = true;
    } else if (encoding == 27 || encoding == 1) {
      type = encoding == 27 ? "audio/x-alaw-basic" : "audio/basic";
      if (rate != 8000) {
        tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch,
                             encoding == 27 ? KX_AUDIOREAD_MSG_AU_ALAW_RATE : KX_AUDIOREAD_MSG_AU_ULAW_RATE,
                             "%s%s%s%s%s%u", "url", r->uri, "mimeType", type, "sampleRate", rate);
        return KX_AUDIOFETCH_ERR_FORMAT;
      }
    } else {
      tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_AU_ENCODING, "%s%s%s%u", "url",
                           r->uri, "encoding", encoding);
      return KX_AUDIOFETCH_ERR_FORMAT;
    }
  }
  // Covers an empty file as well, since without ".snd" dataSize is the file size.
  if (dataSize == 0) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_AU_NO_DATA, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  // Summed in 64 bits: in 32 bits an offset of 24 and a size of 0xffffffff would wrap to 23 and
  // pass.
  if ((uint64_t)offset + dataSize > size) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_AU_TRUNCATED, "%s%s%s%u%s%u%s%u",
                         "url", r->uri, "fileSize", size, "dataOffset", offset, "dataSize", dataSize);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  // The outputs are written after the last check, so a refused header leaves them as they were.
  hlp_Type(contentType, type, rate, withRate);
  *dataOffset = offset;
  *dataBytes = dataSize;
  return 0;
}

// The header of a NIST SPHERE file of `size` bytes whose first `avail`
// bytes are at `p`: the content type, and where the data lies.
TAMR_ERROR hlp_NistLayout(Reader *r, const uint8_t *p, TAMR_U32 avail, TAMR_U32 size, char *contentType,
                          TAMR_U32 *dataOffset, TAMR_U32 *dataBytes) {
  // A header that leaves out the channel count, byte format or coding is read as mono, "N" and
  // "pcm". Numbers left at 0 are caught later: the bytes per sample by their own check, the sample
  // count through n == 0.
  NistHeader h{};
  h.channels = 1;
  tts_kx_cstdlib_strcpy(h.byteFormat, "N");
  tts_kx_cstdlib_strcpy(h.coding, "pcm");
  TAMR_U32 offset = 0;
  TAMR_ERROR e = hlp_NistHeader(r, p, avail, size, &h, &offset);
  if (e != 0) return e;
  tts_kx_log_OutText(
      r->log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0,
      "NIST SPHERE %s: %s %s, %d channels, %d HZ, %d sample sig bits, %d bytes per sample, %u data "
      "offset, %d sample count",
      r->uri, h.coding, h.byteFormat, h.channels, h.rate, h.sigBits, h.bytesPerSample, offset, h.count);
  if (h.channels != 1) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_CHANNELS, "%s%s%s%d", "url",
                         r->uri, "channels", h.channels);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  // Negative counts and sizes must be gone before the multiplication below, where the cast to
  // unsigned would turn them into huge values.
  if (h.count < 0) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_COUNT, "%s%d",
                         "sampleCount", h.count);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (h.bytesPerSample <= 0) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_BYTES, "%s%d",
                         "sampleBytes", h.bytesPerSample);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  e = hlp_NistType(r, &h, contentType);
  if (e != 0) return e;
  // The product needs no channel factor because only mono gets this far. With a header of 1024
  // bytes and 8000 samples of 2 bytes, n is 16000 and the file must have at least 17024 bytes;
  // anything behind that is ignored.
  const uint64_t n = (uint64_t)h.count * (uint64_t)h.bytesPerSample;
  if (n == 0) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_NO_DATA, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (offset + n > size) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_TRUNCATED, "%s%s%s%u%s%lu",
                         "url", r->uri, "fileSize", size, "dataBytes", (unsigned long)n);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  *dataOffset = offset;
  *dataBytes = (TAMR_U32)n;
  return 0;
}

}  // namespace

// Joins the data chunks of a WAV file held in memory into one block from the resource's heap,
// which passes to the caller on success. The bytes are copied as stored, so despite the name A-law
// stays A-law and contentType tells which it is. On failure the type is empty, the payload null
// and the length 0. When the data chunks are all empty the call still succeeds, with length 0 and
// a block that is not null.
TAMR_ERROR tts_kx_Wav2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size, char *contentType,
                          void **payload, TAMR_U32 *length) {
  Reader r{};
  TAMR_ERROR e = hlp_Begin(hRsrc, uri, bytes, contentType, payload, length, &r);
  if (e != 0) return e;
  char form[5] = "WAVE";
  zmitriff_reader *riff = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hRsrc, KX_RIFF_SOURCE_MEMORY, r.uri, bytes, size, form, 0, &riff);
  if (e != 0) return e;
  auto *w = tts_kx_heap_New<WavState>(r.rsrc->pHeap);
  if (w == nullptr) {
    // The reader is open from here on, so an early return has to close it.
    tts_kx_zmitriff_reader_ObjClose(riff);
    tts_kx_log_OutPublic(r.log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_NO_MEMORY, "%s%u", "sizeBytes",
                         (unsigned)sizeof(WavState));
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  // contentType is written as soon as a format chunk passes, even if the walk fails later; the
  // last lines of the function clear it again in that case.
  e = hlp_WavChunks(&r, riff, w, contentType);
  if (e == 0 && !w->haveFormat) {
    tts_kx_log_OutPublic(r.log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_NO_FMT, "%s%s", "url", r.uri);
    e = KX_AUDIOFETCH_ERR_FORMAT;
  } else if (e == 0 && w->chunkCount == 0) {
    tts_kx_log_OutPublic(r.log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_NO_DATA, "%s%s", "url", r.uri);
    e = KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (e == 0) {
    if (w->chunkCount > 1)
      tts_kx_log_OutText(r.log, &tts_kx_modInfoAudioFetch, kTraceLevel, 0,
                         "RIFF WAVE URL %s has %u audio chunks, will be concatenated", r.uri, w->chunkCount);
    // Chunks lie inside the file, so their total fits 32 bits.
    auto *out = static_cast<uint8_t *>(tts_kx_heap_Alloc(r.rsrc->pHeap, w->total > 0 ? (size_t)w->total : 1));
    if (out == nullptr) {
      tts_kx_log_OutPublic(r.log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_NO_MEMORY, "%s%lu", "sizeBytes",
                           (unsigned long)w->total);
      e = KX_AUDIOFETCH_ERR_NO_MEMORY;
    } else {
      uint64_t at = 0;
      // The chunks are laid end to end in file order: sizes of 100 and 60 bytes land at offsets 0
      // and 100.
      for (TAMR_U32 i = 0; i < w->chunkCount; ++i) {
        if (w->chunks[i].size > 0) tts_kx_cstdlib_memcpy(out + at, w->chunks[i].data, w->chunks[i].size);
        at += w->chunks[i].size;
      }
      *payload = out;
      *length = (TAMR_U32)w->total;
    }
  }
  tts_kx_heap_Free(r.rsrc->pHeap, w);
  // Closed only after the copy, because the chunk pointers came from this reader.
  const TAMR_ERROR ce = tts_kx_zmitriff_reader_ObjClose(riff);
  // If closing fails after a good copy, the whole call fails. The block is then released here, as
  // a caller that receives an error gets no payload to free. An earlier error is kept in
  // preference to the one from closing.
  if (e == 0 && ce != 0) {
    tts_kx_heap_Free(r.rsrc->pHeap, *payload);
    *payload = nullptr;
    *length = 0;
    e = ce;
  }
  if (e != 0) contentType[0] = 0;
  return e;
}

// Copies the data part of an AU file unchanged into a heap block that passes to the caller; a file
// without ".snd" is copied whole as mu-law. The type is built in a local buffer, so contentType
// stays empty, as hlp_Begin left it, when the header is refused or memory runs out.
TAMR_ERROR tts_kx_Au2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size, char *contentType,
                         void **payload, TAMR_U32 *length) {
  Reader r{};
  TAMR_ERROR e = hlp_Begin(hRsrc, uri, bytes, contentType, payload, length, &r);
  if (e != 0) return e;
  const auto *p = static_cast<const uint8_t *>(bytes);
  char type[KX_AUDIO_TYPE_SIZE];
  TAMR_U32 offset = 0, dataSize = 0;
  e = hlp_AuHeader(&r, p, size, type, &offset, &dataSize);
  if (e != 0) return e;
  void *out = hlp_Payload(&r, p + offset, dataSize);
  if (out == nullptr) {
    tts_kx_log_OutPublic(r.log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_AU_NO_MEMORY, "%s%u", "sizeBytes",
                         dataSize);
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_strcpy(contentType, type);
  *payload = out;
  *length = dataSize;
  return 0;
}

// Same course as tts_kx_Au2PCM, with the SPHERE header parser. The whole file is at hand, so
// `avail` equals `size` and the header may have any length below the file's; through
// tts_kx_AudioFileLayout it is also bounded by KX_AUDIO_MAX_HEADER.
TAMR_ERROR tts_kx_NistSphere2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size,
                                 char *contentType, void **payload, TAMR_U32 *length) {
  Reader r{};
  TAMR_ERROR e = hlp_Begin(hRsrc, uri, bytes, contentType, payload, length, &r);
  if (e != 0) return e;
  const auto *p = static_cast<const uint8_t *>(bytes);
  char type[KX_AUDIO_TYPE_SIZE];
  TAMR_U32 offset = 0, n = 0;
  e = hlp_NistLayout(&r, p, size, size, type, &offset, &n);
  if (e != 0) return e;
  void *out = hlp_Payload(&r, p + offset, n);
  if (out == nullptr) {
    tts_kx_log_OutPublic(r.log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_NIST_NO_MEMORY, "%s%s%s%lu", "url",
                         r.uri, "sizeBytes", (unsigned long)n);
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_strcpy(contentType, type);
  *payload = out;
  *length = n;
  return 0;
}

// ---- layouts of files read piece by piece ----

namespace {

// Reads exactly n bytes at `offset`; a short read is the file's end.
TAMR_ERROR hlp_SourceRead(KxAudioSource *src, TAMR_U32 offset, void *buffer, TAMR_U32 n, TAMR_U32 *got) {
  *got = 0;
  // A read at or behind the end yields 0 bytes and no error, and this test keeps the subtraction
  // below from wrapping. Callers have to compare *got with the amount they asked for.
  if (offset >= src->size) return 0;
  if (n > src->size - offset) n = src->size - offset;
  return src->Read(src->context, offset, buffer, n, got);
}

// Logs the reason as plain text and returns the format error, so that a caller can report and
// leave in one statement.
TAMR_ERROR hlp_LayoutFault(Reader *r, const char *what) {
  tts_kx_log_OutText(r->log, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0, "Audio file %s: %s", r->uri,
                     what);
  return KX_AUDIOFETCH_ERR_FORMAT;
}

// RIFF WAVE read chunk header by chunk header. Only the "fmt " chunk's
// first bytes are read; data chunks are noted and skipped, so the walk
// reads nothing more once a data chunk reaches the end of the form.
TAMR_ERROR hlp_WavLayout(Reader *r, KxAudioSource *src, KxAudioLayout *layout) {
  uint8_t head[16];
  TAMR_U32 got = 0;
  TAMR_ERROR e = hlp_SourceRead(src, 0, head, 12, &got);
  if (e != 0) return e;
  if (got < 12 || tts_kx_cstdlib_memcmp(head, "RIFF", 4) != 0 ||
      tts_kx_cstdlib_memcmp(head + 8, "WAVE", 4) != 0)
    return hlp_LayoutFault(r, "not a RIFF WAVE form");
  // The stated RIFF size leaves out the first 8 bytes: 16000 bytes of data behind a 44-byte header
  // give 16036, and the form ends at 16044. A file may be longer than its form; the rest is not
  // looked at.
  const uint64_t formEnd = 8 + (uint64_t)tts_kx_byte_LeU32(head + 4);
  if (formEnd > src->size) return hlp_LayoutFault(r, "the form is longer than the file");
  bool haveFormat = false;
  uint64_t at = 12;
  // The first chunk follows "WAVE" at byte 12. Fewer than 8 bytes left cannot hold a chunk header
  // and end the walk without an error.
  while (at + 8 <= formEnd) {
    e = hlp_SourceRead(src, (TAMR_U32)at, head, 8, &got);
    if (e != 0) return e;
    if (got < 8) return hlp_LayoutFault(r, "the file ends inside a chunk header");
    const TAMR_U32 size = tts_kx_byte_LeU32(head + 4);
    const uint64_t start = at + 8;
    if (start + size > formEnd) return hlp_LayoutFault(r, "a chunk runs past the end of the form");
    char id[5] = {(char)head[0], (char)head[1], (char)head[2], (char)head[3], 0};
    if (tts_kx_cstdlib_strcmp(id, "fmt ") == 0) {
      uint8_t fmt[16];
      // At most the 16 bytes that hlp_WavFormat uses are read, but it is given the chunk's true
      // size. A shorter chunk is thus refused there before a byte that was not read is looked at.
      const TAMR_U32 want = size < sizeof fmt ? size : (TAMR_U32)sizeof fmt;
      e = hlp_SourceRead(src, (TAMR_U32)start, fmt, want, &got);
      if (e != 0) return e;
      if (got < want) return hlp_LayoutFault(r, "the file ends inside the format chunk");
      e = hlp_WavFormat(r, fmt, size, layout->contentType);
      if (e != 0) return e;
      haveFormat = true;
    } else if (tts_kx_cstdlib_strcmp(id, "data") == 0) {
      if (layout->count == KX_WAV_MAX_DATA_CHUNKS) {
        tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_TOO_MANY_CHUNKS,
                             "%s%s%s%u", "url", r->uri, "maxAudioChunks", KX_WAV_MAX_DATA_CHUNKS);
        return KX_AUDIOFETCH_ERR_FORMAT;
      }
      layout->segments[layout->count++] = KxAudioSegment{(TAMR_U32)start, size};
      layout->total += size;
      TAMR_U32 enc = 0;
      TAMR_U16 rate = 0, bps = 0;
      // Stops early, with success, once the data noted exceeds maxSeconds of audio; 0 turns the
      // limit off. At 60 seconds of 16-bit audio at 8000 Hz the limit is 960000 bytes. The layout
      // then lists only the chunks seen so far, but its total is already above the limit, so the
      // caller can tell. Passing null for the file format makes ParseAudioMimeType take
      // "audio/basic" as raw mu-law and report its rate and sample size.
      if (haveFormat && src->maxSeconds != 0 &&
          ParseAudioMimeType(layout->contentType, &enc, &rate, &bps, nullptr) != 0 &&
          layout->total > (uint64_t)src->maxSeconds * rate * bps)
        return 0;
    }
    // Chunks are padded to an even length: 5 bytes of data starting at 44 are followed by one pad
    // byte, and the next header is at 50. The recorded segment size leaves the pad out.
    at = start + size + (size & 1);
  }
  if (!haveFormat) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_NO_FMT, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (layout->count == 0) {
    tts_kx_log_OutPublic(r->log, &tts_kx_modInfoAudioFetch, KX_AUDIOREAD_MSG_WAV_NO_DATA, "%s%s", "url",
                         r->uri);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  return 0;
}

}  // namespace

// Finds where the samples lie without loading them: WAV may give several segments, AU and SPHERE
// give one. The layout is cleared before the arguments are checked and again after an error, so a
// failed call does not leave half-filled results. Encodings other than these three are refused as
// an invalid argument.
TAMR_ERROR tts_kx_AudioFileLayout(KX_HRESOURCE hRsrc, const char *uri, TAMR_U32 encoding,
                                  KxAudioSource *source, KxAudioLayout *layout) {
  if (layout != nullptr) tts_kx_cstdlib_memset(layout, 0, sizeof *layout);
  if (source == nullptr || source->Read == nullptr || layout == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  Reader r{};
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r.rsrc);
  if (e != 0) return e;
  r.uri = uri != nullptr ? uri : "";
  r.log = r.rsrc->pLog;
  if (encoding == KX_AUDIO_ENC_WAV) {
    e = hlp_WavLayout(&r, source, layout);
  } else if (encoding == KX_AUDIO_ENC_AU || encoding == KX_AUDIO_ENC_NIST) {
    // Both headers lie at the start: read it once, bounded.
    const TAMR_U32 want = source->size < KX_AUDIO_MAX_HEADER ? source->size : KX_AUDIO_MAX_HEADER;
    // Temporary copy of the file's start, freed right after parsing; the layout keeps offsets and
    // no pointers into it. KX_AUDIO_MAX_HEADER must not drop below the 24 bytes hlp_AuHeader
    // needs.
    auto *head = static_cast<uint8_t *>(tts_kx_heap_Alloc(r.rsrc->pHeap, want > 0 ? want : 1));
    if (head == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
    TAMR_U32 got = 0;
    e = hlp_SourceRead(source, 0, head, want, &got);
    TAMR_U32 offset = 0, bytes = 0;
    // A source that delivers less than its stated size allows is refused here, because
    // hlp_AuHeader is not told how many bytes were really read.
    if (e == 0 && got < want) e = hlp_LayoutFault(&r, "the file ends inside its header");
    if (e == 0)
      e = encoding == KX_AUDIO_ENC_AU
              ? hlp_AuHeader(&r, head, source->size, layout->contentType, &offset, &bytes)
              : hlp_NistLayout(&r, head, got, source->size, layout->contentType, &offset, &bytes);
    tts_kx_heap_Free(r.rsrc->pHeap, head);
    if (e == 0) {
      layout->count = 1;
      layout->segments[0] = KxAudioSegment{offset, bytes};
      layout->total = bytes;
    }
  } else {
    e = KX_AUDIOFETCH_ERR_INVALID_ARG;
  }
  if (e != 0) tts_kx_cstdlib_memset(layout, 0, sizeof *layout);
  return e;
}

// ---- MIME types ----

namespace {

bool hlp_StartsWith(const char *s, const char *prefix) {
  return tts_kx_cstdlib_strncmp(s, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}

// The parameters of "audio/L16;...": endian, rate and channels.
TAMR_U32 hlp_L16Encoding(const char *mime, TAMR_U16 *sampleRate) {
  // Without parameters the samples count as big-endian and mono. A missing rate leaves *sampleRate
  // as the caller set it, which is 0 in ParseAudioMimeType.
  bool little = false;
  TAMR_U32 channels = 1;
  // Each round starts behind a semicolon. Unknown parameters are passed over, and of a repeated
  // one the last counts. The byte order is matched with its closing semicolon, so it takes effect
  // only when another parameter follows.
  for (const char *p = tts_kx_cstdlib_strchr(mime, ';'); p != nullptr; p = tts_kx_cstdlib_strchr(p, ';')) {
    ++p;
    if (hlp_StartsWith(p, "endian=little;"))
      little = true;
    else if (hlp_StartsWith(p, "endian=big;"))
      little = false;
    else if (hlp_StartsWith(p, "rate="))
      *sampleRate = (TAMR_U16)tts_kx_WZ_atou(p + 5);
    else if (hlp_StartsWith(p, "channels="))
      channels = tts_kx_WZ_atou(p + 9);
  }
  if (channels != 1) return KX_AUDIO_ENC_NONE;
  return little ? KX_AUDIO_ENC_L16LE : KX_AUDIO_ENC_L16BE;
}

}  // namespace

// Works in two modes. With `fileFormat` given, the type describes a fetched file and container
// types are recognised; with null it describes a raw payload, and container types give
// KX_AUDIO_ENC_NONE. Types are compared whole and case-sensitively, except for "audio/L16;", which
// is matched as a prefix. Returns 1 when an encoding was found, else 0; each output pointer may be
// null.
int ParseAudioMimeType(const char *mimeType, TAMR_U32 *encoding, TAMR_U16 *sampleRate, TAMR_U16 *bytesPerSample,
                       TAMR_U32 *fileFormat) {
  TAMR_U32 enc = KX_AUDIO_ENC_NONE, flag = 0;
  TAMR_U16 rate = 0, bps = 0;
  const bool files = fileFormat != nullptr;
  if (mimeType != nullptr) {
    if (hlp_Is(mimeType, "audio/wav") || hlp_Is(mimeType, "audio/x-wav")) {
      if (files) enc = KX_AUDIO_ENC_WAV;
    } else if (hlp_Is(mimeType, "audio/basic")) {
      // The one type that means something different in each mode: a file is handed to the AU
      // reader, which also takes files without a header, while a raw payload is plain 8000 Hz
      // mu-law.
      if (files) {
        enc = KX_AUDIO_ENC_AU;
      } else {
        enc = KX_AUDIO_ENC_ULAW;
        rate = 8000;
        bps = 1;
      }
    } else if (hlp_Is(mimeType, "audio/x-nist")) {
      if (files) enc = KX_AUDIO_ENC_NIST;
    } else if (hlp_Is(mimeType, "audio/x-tamrek-audio")) {
      if (files) enc = KX_AUDIO_ENC_TMU;
    } else if (hlp_Is(mimeType, "audio/x-alaw-basic")) {
      enc = KX_AUDIO_ENC_ALAW;
      rate = 8000;
      bps = 1;
    } else if (hlp_StartsWith(mimeType, "audio/L16;")) {
      bps = 2;
      enc = hlp_L16Encoding(mimeType, &rate);
    }
    // Rests on the numeric order of the constants: file encodings must be numbered from
    // KX_AUDIO_ENC_WAV upwards and raw ones below it, so a new encoding has to be placed
    // accordingly.
    flag = enc >= KX_AUDIO_ENC_WAV ? 1 : 0;
  }
  // Needed for an L16 type that hlp_L16Encoding refuses for its channel count: the sample size,
  // and perhaps the rate, are already set by then.
  if (enc == KX_AUDIO_ENC_NONE) rate = bps = 0;
  if (encoding != nullptr) *encoding = enc;
  if (sampleRate != nullptr) *sampleRate = rate;
  if (bytesPerSample != nullptr) *bytesPerSample = bps;
  if (fileFormat != nullptr) *fileFormat = flag;
  return enc != KX_AUDIO_ENC_NONE ? 1 : 0;
}
