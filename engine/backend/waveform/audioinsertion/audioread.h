// Audio file readers of audio insertion: RIFF WAVE, Sun AU, NIST SPHERE
// and the engine's own tmu files (audioread_tmu.cpp) become a
// payload of samples with a content type that says how they are coded;
// ParseAudioMimeType reads such content types and the MIME types of
// fetched files. The readers report under the audio fetcher's module
// "AUDIOFETCH" (id 116).
//
// Reader contract: `bytes`/`size` are the whole file (borrowed); `uri`
// names it in the messages (null counts as ""). On entry the outputs are
// cleared. On success `contentType` (KX_AUDIO_TYPE_SIZE bytes) holds one of
//   "audio/L16;endian=little;rate=<rate>"   16-bit linear, little-endian
//   "audio/L16;endian=big;rate=<rate>"      16-bit linear, big-endian
//   "audio/basic"                          8-bit mu-law at 8000 Hz
//   "audio/x-alaw-basic"                   8-bit A-law at 8000 Hz
// and *payload a new block on the resource's heap (the caller frees it)
// of *length bytes. Only mono files are accepted. Format failures log a
// public message with the URI under "url" and return
// KX_AUDIOFETCH_ERR_FORMAT; nothing is returned with them.
#ifndef KX_WAVEFORM_AUDIOREAD_H
#define KX_WAVEFORM_AUDIOREAD_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_AUDIOFETCH = 116;
constexpr TAMR_U32 KX_AUDIOFETCH_GROUP = 1;
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x87402001
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_END =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_FILE_OPEN);  // 0x87402003
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_FORMAT =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_READ);  // 0x87402004
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_INVALID_ARG);  // 0x87402007
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_INVALID_HANDLE);  // 0x87402008
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_BUFFER_TOO_SMALL);  // 0x87402009
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_NO_MEMORY);  // 0x8740200a
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_STATE =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_INVALID_STATE);  // 0x87402011
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_NOT_FOUND =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_NOT_FOUND);  // 0x87402014
constexpr TAMR_ERROR KX_AUDIOFETCH_ERR_INCOMPATIBLE =
    tts_kx_err_Make(KX_MOD_AUDIOFETCH, KX_AUDIOFETCH_GROUP, KX_ERR_INCOMPATIBLE);  // 0x87402019

// The module record "AUDIOFETCH" the readers and the fetcher log under.
extern const ModInfo tts_kx_modInfoAudioFetch;

// Public messages of the readers.
enum : TAMR_U32 {
  KX_AUDIOREAD_MSG_AU_SHORT = 101,
  KX_AUDIOREAD_MSG_AU_CHANNELS = 102,
  KX_AUDIOREAD_MSG_AU_ALAW_RATE = 103,
  KX_AUDIOREAD_MSG_AU_ULAW_RATE = 104,
  KX_AUDIOREAD_MSG_AU_ENCODING = 105,
  KX_AUDIOREAD_MSG_AU_NO_DATA = 106,
  KX_AUDIOREAD_MSG_AU_TRUNCATED = 107,
  KX_AUDIOREAD_MSG_AU_NO_MEMORY = 108,
  KX_AUDIOREAD_MSG_NIST_LINE = 109,
  KX_AUDIOREAD_MSG_NIST_MAGIC = 110,
  KX_AUDIOREAD_MSG_NIST_HEADER_LENGTH = 111,
  KX_AUDIOREAD_MSG_NIST_CHANNELS = 112,
  KX_AUDIOREAD_MSG_NIST_ALAW = 113,
  KX_AUDIOREAD_MSG_NIST_ULAW = 114,
  KX_AUDIOREAD_MSG_NIST_CODING = 115,
  KX_AUDIOREAD_MSG_NIST_NO_DATA = 116,
  KX_AUDIOREAD_MSG_NIST_TRUNCATED = 117,
  KX_AUDIOREAD_MSG_NIST_NO_MEMORY = 118,
  KX_AUDIOREAD_MSG_NIST_COUNT = 119,
  KX_AUDIOREAD_MSG_NIST_BYTES = 120,
  KX_AUDIOREAD_MSG_NIST_INT_TYPE_MISSING = 121,
  KX_AUDIOREAD_MSG_NIST_INT_TYPE = 122,
  KX_AUDIOREAD_MSG_NIST_INT_VALUE = 123,
  KX_AUDIOREAD_MSG_NIST_TEXT_MISSING = 124,
  KX_AUDIOREAD_MSG_NIST_TEXT_FORM = 125,
  KX_AUDIOREAD_MSG_NIST_TEXT_LENGTH = 126,
  KX_AUDIOREAD_MSG_WAV_FMT_SHORT = 143,
  KX_AUDIOREAD_MSG_WAV_CHANNELS = 144,
  KX_AUDIOREAD_MSG_WAV_PCM_BITS = 145,
  KX_AUDIOREAD_MSG_WAV_ALAW = 146,
  KX_AUDIOREAD_MSG_WAV_ULAW = 147,
  KX_AUDIOREAD_MSG_WAV_FORMAT = 148,
  KX_AUDIOREAD_MSG_WAV_NO_FMT = 149,
  KX_AUDIOREAD_MSG_WAV_NO_DATA = 150,
  KX_AUDIOREAD_MSG_WAV_NO_MEMORY = 151,
  // More data chunks than the reader keeps.
  KX_AUDIOREAD_MSG_WAV_TOO_MANY_CHUNKS = 152,
};

// Room for every content type a reader returns, terminator included.
constexpr TAMR_U32 KX_AUDIO_TYPE_SIZE = 65;
// Data chunks of one WAVE file that are joined; a file with more is refused.
constexpr TAMR_U32 KX_WAV_MAX_DATA_CHUNKS = 100;

// RIFF WAVE (form "WAVE", little-endian), chunks in file order:
//   "fmt "  at least 16 bytes: u16 format (1 PCM, 6 A-law, 7 mu-law),
//           u16 channels, u32 sample rate, u32 byte rate, u16 block align,
//           u16 bits per sample
//   "data"  samples; several data chunks are joined in order
//   other chunks ("LIST", ...) are skipped
// PCM must be 16-bit; A-law and mu-law 8-bit at 8000 Hz, 8000 bytes per
// second, block align 1.
TAMR_ERROR tts_kx_Wav2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size, char *contentType,
                          void **payload, TAMR_U32 *length);

// Sun AU. A file that does not start with ".snd" is 8 kHz mu-law, whole.
// Otherwise a big-endian header, the file at least 192 bytes long:
//   0 ".snd" | 4 u32 data offset | 8 u32 data size | 12 u32 encoding
//   (1 mu-law, 3 16-bit linear, 27 A-law) | 16 u32 sample rate |
//   20 u32 channels
// mu-law and A-law must be at 8000 Hz; the payload is the data size bytes
// from the data offset.
TAMR_ERROR tts_kx_Au2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size, char *contentType,
                         void **payload, TAMR_U32 *length);

// NIST SPHERE: a text header of lines ended by CR or LF:
//   "NIST_1A"
//   the header length in bytes (decimal, leading blanks allowed)
//   key lines "<key> -i <integer>" or "<key> -s<n> <n characters>"
//   "end_head"
// and the samples from the header length on. Keys read: sample_rate,
// sample_count, sample_sig_bits, sample_n_bytes, channel_count (integers),
// sample_byte_format (default "N") and sample_coding (default "pcm");
// others are ignored. Coding "ulaw" (or byte format "mu-law") and "alaw"
// (or "a-law") need 1 byte per sample at 8000 Hz (or no rate); "pcm"
// needs 2 bytes, byte format "01", "N" or "1" (little-endian) or "10"
// (big-endian). The payload is sample count x bytes per sample bytes.
TAMR_ERROR tts_kx_NistSphere2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size,
                                 char *contentType, void **payload, TAMR_U32 *length);

// ---- layouts: where the samples of a file lie, from its headers ----
//
// The audio fetcher does not hold a named file in memory: it reads the
// headers, refuses a file it cannot decode before any data is read, and
// streams the data later in bounded blocks. A layout is what the headers
// say: the content type (as the readers give it) and the byte ranges of
// the samples in file order (several WAVE data chunks are joined).
struct KxAudioSegment {
  TAMR_U32 offset;
  TAMR_U32 size;
};
struct KxAudioLayout {
  char contentType[KX_AUDIO_TYPE_SIZE];
  TAMR_U32 count;
  uint64_t total;  // bytes of all segments
  KxAudioSegment segments[KX_WAV_MAX_DATA_CHUNKS];
};
// The most header bytes read of a Sun AU or NIST SPHERE file; a NIST
// header that claims more is refused.
constexpr TAMR_U32 KX_AUDIO_MAX_HEADER = 65536;
// A file of `size` bytes, read at offsets that never go back (each read
// starts at or after the end of the one before). `Read` sets *got to the
// bytes read; fewer than asked only at the file's end.
// `maxSeconds` (0: no limit): a WAVE walk ends, as a success, as soon as
// the data chunks noted hold more than that much audio at the format's
// rate, so that the chunks behind a huge one are not read through; the
// caller refuses such a file by its total.
struct KxAudioSource {
  void *context;
  TAMR_U32 size;
  TAMR_ERROR (*Read)(void *context, TAMR_U32 offset, void *buffer, TAMR_U32 n, TAMR_U32 *got);
  TAMR_U32 maxSeconds;
};
// The layout of a WAVE, Sun AU or NIST SPHERE file (`encoding`
// KX_AUDIO_ENC_WAV, _AU or _NIST), with the checks and the public messages
// of the readers above; a RIFF form or chunk that runs past the end of the
// file is refused with KX_AUDIOFETCH_ERR_FORMAT and a detail-level text.
// Nothing is allocated for the caller.
TAMR_ERROR tts_kx_AudioFileLayout(KX_HRESOURCE hRsrc, const char *uri, TAMR_U32 encoding,
                                  KxAudioSource *source, KxAudioLayout *layout);

// ---- tmu files: the engine's own coded audio ----
//
// RIFF form "TMAU" (little-endian, no version list):
//   "TMUH"  header chunk holding four sub-chunks in this order:
//     "TMUF"  u32 sample rate, i16 bits per sample (at least 6 bytes)
//     "TMUX"  u32 number of samples (at least 4 bytes)
//     "TMUC"  coder name, NUL-terminated, under 32 bytes ("vssq5", "rhelp")
//     "TMUI"  u32 length n, then n bytes of decoder initialisation data
//   "TMUD"  coded speech (frames of the coder)
// The samples are decoded through the generic decoder front: "vssq5" by
// "decoder/vssq5" at every rate; "rhelp" by "decoder/56swf8",
// "decoder/83swf11", "decoder/112mrf16" or "decoder/155mrf22" at 8000,
// 11025, 16000 or 22050 Hz (only the last is built in; the others fail
// with the broker's lookup failure). Only 16-bit files are read.
struct dec_I;
struct zmitriff_reader;

// The tmu reader and decoder: contract as the other readers; the content
// type is "audio/L16;endian=little;rate=<rate>" written into `capacity`
// bytes.
TAMR_ERROR tts_kx_TamrekAudio2PCM(KX_HRESOURCE hRsrc, const char *uri, const void *bytes, TAMR_U32 size,
                                  char *contentType, TAMR_U32 capacity, void **payload, TAMR_U32 *length);

// The generic decoder front: one dec_I decoder at a time, found by coder
// and rate.
struct genidec {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  const dec_I *decoder;  // null while closed
  KX_HSAFE hDecoder;
};
TAMR_ERROR tts_kx_genidec_New(KX_HRESOURCE hRsrc, genidec **gd);
// Closes an open decoder first; nulls the holder.
TAMR_ERROR tts_kx_genidec_Destroy(genidec **gd);
// Already open: KX_AUDIOFETCH_ERR_STATE; a coder or rate outside the table:
// KX_AUDIOFETCH_ERR_NOT_FOUND; otherwise the broker's or the decoder's
// failure. `data` must outlive the decoder.
TAMR_ERROR tts_kx_genidec_Open(genidec *gd, const char *coder, TAMR_U32 rate, const void *data, TAMR_U32 length);
TAMR_ERROR tts_kx_genidec_Close(genidec *gd);
// The bytes that samples first ... first + count - 1 need (dec_I
// GenDecGetInfo); *countOut is the count the decoder will deliver.
TAMR_ERROR tts_kx_genidec_RequestSamples(genidec *gd, TAMR_U32 first, TAMR_U32 count, TAMR_U32 *countOut,
                                         TAMR_U32 *byteOffset, TAMR_U32 *byteCount);
// dec_I GenDecProcess.
TAMR_ERROR tts_kx_genidec_Decode(genidec *gd, const void *bytes, TAMR_U32 *byteCount, TAMR_S16 *output,
                                 TAMR_U32 *sampleCount);

// The tmu reader object.
struct tmuread {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  zmitriff_reader *riff;  // null while closed
  TAMR_U32 rate;
  TAMR_S16 bits;
  char coder[32];
  uint8_t *init;
  TAMR_U32 initLength;
  TAMR_U32 samples;
  TAMR_U32 dataLeft;  // bytes of "TMUD" not read yet
};
// ReadData's answer when "TMUD" has nothing left (not a failure).
constexpr TAMR_ERROR KX_TMUREAD_NO_DATA = 6;
TAMR_ERROR tts_kx_tmuread_New(KX_HRESOURCE hRsrc, tmuread **reader);
TAMR_ERROR tts_kx_tmuread_Destroy(tmuread **reader);
// Already open: KX_AUDIOFETCH_ERR_STATE.
TAMR_ERROR tts_kx_tmuread_Open(tmuread *reader, const char *name);
// `source` "broker", "file" or "memory" (then `bytes`/`size`, borrowed).
TAMR_ERROR tts_kx_tmuread_ExtOpen(tmuread *reader, const char *source, const char *name, const void *bytes,
                                  TAMR_U32 size);
TAMR_ERROR tts_kx_tmuread_Close(tmuread *reader);
TAMR_ERROR tts_kx_tmuread_ReadHeader(tmuread *reader);
// KX_AUDIOFETCH_ERR_BUFFER_TOO_SMALL when the type does not fit.
TAMR_ERROR tts_kx_tmuread_GetContentType(tmuread *reader, char *text, TAMR_U32 capacity);
// Any output may be null; the coder name belongs to the reader.
TAMR_ERROR tts_kx_tmuread_GetInfo(tmuread *reader, TAMR_U32 *rate, TAMR_S16 *bits, const char **coder,
                                  TAMR_U32 *samples);
TAMR_ERROR tts_kx_tmuread_OpenDecoder(tmuread *reader, genidec *gd);
TAMR_ERROR tts_kx_tmuread_BeginReadData(tmuread *reader);
// Reads up to n bytes; KX_TMUREAD_NO_DATA when none is left.
TAMR_ERROR tts_kx_tmuread_ReadData(tmuread *reader, void *buffer, TAMR_U32 n, TAMR_U32 *got);
TAMR_ERROR tts_kx_tmuread_EndReadData(tmuread *reader);

// The tmu decoding object: a reader, a decoder front and the window of
// coded bytes the current request needs.
struct tmudec {
  RsrcRecord *rsrc;
  tmuread *reader;
  genidec *gd;
  uint8_t *buffer;
  TAMR_U32 capacity;
  TAMR_U32 bufferStart;  // offset in "TMUD" of the buffer's first byte
  TAMR_U32 bufferBytes;
};
TAMR_ERROR tts_kx_tmudec_New(KX_HRESOURCE hRsrc, tmudec **dec);
TAMR_ERROR tts_kx_tmudec_Destroy(tmudec **dec);
// Opens the bytes as a tmu form and reads its header.
TAMR_ERROR tts_kx_tmudec_OpenInputMemory(tmudec *dec, const char *name, const void *bytes, TAMR_U32 size);
TAMR_ERROR tts_kx_tmudec_GetContentType(tmudec *dec, char *text, TAMR_U32 capacity);
// Decodes every sample into a new payload (the caller frees it); the
// decoder must be open. Samples the data does not hold are left out.
TAMR_ERROR tts_kx_tmudec_Decode(tmudec *dec, void **payload, TAMR_U32 *length);

// Encodings of fetched audio.
enum : TAMR_U32 {
  KX_AUDIO_ENC_NONE = 0,
  KX_AUDIO_ENC_ALAW = 1,   // 8-bit A-law
  KX_AUDIO_ENC_ULAW = 2,   // 8-bit mu-law
  KX_AUDIO_ENC_L16LE = 3,  // 16-bit linear, little-endian (host order)
  KX_AUDIO_ENC_L16BE = 4,  // 16-bit linear, big-endian
  KX_AUDIO_ENC_WAV = 5,    // file formats, converted at fetch time
  KX_AUDIO_ENC_AU = 6,
  KX_AUDIO_ENC_NIST = 7,
  KX_AUDIO_ENC_TMU = 8,
};

// Reads a MIME type. With `fileFormat` given, file types are accepted and
// flagged ("audio/wav" and "audio/x-wav" 5, "audio/basic" 6 (a Sun AU
// file), "audio/x-nist" 7, "audio/x-tamrek-audio" 8); without it
// "audio/basic" is raw mu-law. "audio/x-alaw-basic" is A-law; a type
// starting "audio/L16;" is 16-bit linear, its parameters read after every
// ";": "endian=little;" and "endian=big;" (only with the ";" behind them;
// big by default), "rate=" (decimal, kept as 16 bits), "channels=" (1 by
// default, and the only count accepted). Returns 1 when accepted, else 0
// with every output 0.
int ParseAudioMimeType(const char *mimeType, TAMR_U32 *encoding, TAMR_U16 *sampleRate, TAMR_U16 *bytesPerSample,
                       TAMR_U32 *fileFormat);

#endif
