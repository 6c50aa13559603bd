// The audio fetcher "audiofetch", shared as the object "AUDIOFETCHER": turns
// a URI into a block of 16-bit PCM at the engine's sample rate, stored
// under a generated task name until it is released, and streams it out.
// Two kinds of source:
//   "x-parlovane-speechbase://<name>#<unit>"  one recorded prompt of a
//       speech base (a voice font opened through the unit lookup
//       "synth_lkp"); the prompt's start and duration are the unit's,
//       converted from tenths of a millisecond to samples at the speech
//       base's rate
//   any other URI  read through the URI fetch service "INET" (streamed,
//       with its reply properties) and typed by its MIME type. Of WAVE, Sun
//       AU and NIST SPHERE files only the headers are read at fetch time
//       (tts_kx_AudioFileLayout); raw audio needs none. Their samples stay in
//       the file, and each stream reads them through a fetch of its own in
//       blocks of KX_AUDIOFETCH_BLOCK_BYTES. tmu files are decoded whole
//       at fetch time by their reader.
// Raw A-law, mu-law and big-endian 16-bit audio is stored as fetched and
// decoded when streamed, by the decoder components "decoder/g711alaw",
// "decoder/g711ulaw" and "decoder/l16be" (dec_I, opened on the coder value
// as 4 bytes of initialisation data); the built-in table has none of them,
// so a stream open on such audio fails unless a deployment registers them.
#ifndef KX_WAVEFORM_AUDIOFETCH_H
#define KX_WAVEFORM_AUDIOFETCH_H

#include "backend/waveform/audioinsertion/audioread.h"
#include "kx_tts.h"

// Safe-handle kinds: class, instance, stream.
constexpr TAMR_U32 KX_AUDIOFETCH_CLASS_CHECK = 701;
constexpr TAMR_U32 KX_AUDIOFETCH_CHECK = 702;
constexpr TAMR_U32 KX_AUDIOFETCH_STREAM_CHECK = 703;

#define KX_AUDIOFETCH_SPEECHBASE_PREFIX "x-parlovane-speechbase://"

// Task names: "__TAMR_", the task counter (1, 2, ... wrapping from
// 0xFFFFFFFF to 1), "_" and the URI (its last 80 characters when longer).
constexpr TAMR_U32 KX_AUDIOFETCH_URI_IN_NAME = 80;
constexpr TAMR_U32 KX_AUDIOFETCH_TASK_NAME_SIZE = 7 + 10 + 1 + KX_AUDIOFETCH_URI_IN_NAME + 1;
// Buffer steps of a fetch whose size the fetch service does not report.
constexpr TAMR_U32 KX_AUDIOFETCH_READ_STEP = 64000;
// Largest fetched block with its URI.
constexpr TAMR_U32 KX_AUDIOFETCH_MAX_BYTES = 0xFFFFFFAF;
// Audio files are not held in memory: the headers are read at fetch time
// and the samples streamed from the file in blocks of this many bytes.
constexpr TAMR_U32 KX_AUDIOFETCH_BLOCK_BYTES = 4096;
// The longest audio one escape inserts, in seconds at its own rate; a
// longer file is refused (message 131) before any data is read.
constexpr TAMR_U32 KX_AUDIOFETCH_MAX_SECONDS = 3 * 3600;
// tmu files are decoded whole at fetch time; larger coded files are
// refused (message 131).
constexpr TAMR_U32 KX_AUDIOFETCH_MAX_CODED_BYTES = 1u << 20;

// Public messages of the fetcher.
enum : TAMR_U32 {
  KX_AUDIOFETCH_MSG_NO_MEMORY = 100,
  KX_AUDIOFETCH_MSG_NO_INET = 128,
  KX_AUDIOFETCH_MSG_BAD_INET = 129,
  KX_AUDIOFETCH_MSG_MAPS = 130,
  KX_AUDIOFETCH_MSG_TOO_BIG = 131,
  KX_AUDIOFETCH_MSG_NO_MIME = 132,
  KX_AUDIOFETCH_MSG_MIME = 133,
  KX_AUDIOFETCH_MSG_RATE = 134,
  KX_AUDIOFETCH_MSG_CONVERTED_TYPE = 136,
  KX_AUDIOFETCH_MSG_CONVERTED_RATE = 137,
  KX_AUDIOFETCH_MSG_NO_DATA = 138,
  KX_AUDIOFETCH_MSG_NO_UNIT = 154,
  KX_AUDIOFETCH_MSG_SPEECHBASE = 155,
  KX_AUDIOFETCH_MSG_UNIT_DATA = 156,
  KX_AUDIOFETCH_MSG_LOOKUP_INIT = 157,
  KX_AUDIOFETCH_MSG_LOOKUP_DECODE = 158,
  KX_AUDIOFETCH_MSG_LOOKUP_DEINIT = 159,
  KX_AUDIOFETCH_MSG_DECODER_QUERY = 160,
  KX_AUDIOFETCH_MSG_DECODER_OPEN = 161,
  KX_AUDIOFETCH_MSG_ENCODING = 162,
  KX_AUDIOFETCH_MSG_DECODE = 163,
  KX_AUDIOFETCH_MSG_DECODER_CLOSE = 164,
};

// Trace-tuning ids of a fetch.
constexpr TAMR_U32 KX_AUDIOFETCH_TRACE_FETCH = 311;

// The table: two empty slots, then these operations (slots 2 to 6 line up
// with those of every component table, so that a pipeline opens the
// fetcher as a shared object). Instance operations check their handle
// {instance, KX_AUDIOFETCH_CHECK}, stream operations {stream,
// KX_AUDIOFETCH_STREAM_CHECK}; a bad one gives
// KX_AUDIOFETCH_ERR_INVALID_HANDLE.
struct ITFAudioUri {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  // The class handle is {class resource record, KX_AUDIOFETCH_CLASS_CHECK}.
  TAMR_ERROR (*ClassOpen)(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
  TAMR_ERROR (*ClassClose)(KX_HSAFE hClass);
  TAMR_ERROR (*ObjOpen)(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
  TAMR_ERROR (*ObjClose)(KX_HSAFE hObj);
  // After parameter changes: speech bases whose rate is no longer the
  // engine's are dropped.
  TAMR_ERROR (*ObjReopen)(KX_HSAFE hObj);
  // End of a request: drops all fetched audio and restarts the task
  // counter, unless "pipelineswitchexecuting" is 1. Speech bases stay.
  TAMR_ERROR (*Reset)(KX_HSAFE hObj);
  // Fetches `uri` (base URI and property map may be absent) and stores it;
  // *taskName names it until it is released (the fetcher owns the text).
  TAMR_ERROR (*Fetch)(KX_HSAFE hObj, const char *uri, const char *baseUri, KX_HSAFE hPropertyMap,
                      const char **taskName);
  // Drops the task; a stream open on it keeps its audio alive.
  TAMR_ERROR (*Release)(KX_HSAFE hObj, const char *taskName);
  // A stream over the task's audio: its URI (owned by the fetcher, valid
  // while the stream is open) and its sample count. A name that is not a
  // task gives the map's not-found code (low 13 bits 0x14).
  TAMR_ERROR (*FetchStreamOpen)(KX_HSAFE hObj, const char *taskName, const char **uri, TAMR_U32 *sampleCount,
                                KX_HSAFE *phStream);
  // Up to `wanted` samples; at or past the end KX_AUDIOFETCH_ERR_END.
  TAMR_ERROR (*FetchStreamRead)(KX_HSAFE hStream, TAMR_U32 wanted, TAMR_S16 *buffer, TAMR_U32 *samplesRead);
  // With `remove` set the task is dropped as well.
  TAMR_ERROR (*FetchStreamClose)(KX_HSAFE hStream, TAMR_U32 remove);
  // Register and unregister the speech base a speech-base URI names; other
  // URIs are accepted and ignored.
  TAMR_ERROR (*LoadAPDB)(KX_HSAFE hObj, const char *uri);
  TAMR_ERROR (*ReleaseAPDB)(KX_HSAFE hObj, const char *uri);
};

// Versions 0 and 1 (low byte) give the table, any other
// KX_AUDIOFETCH_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_audiofetch_GetInterface(TAMR_U32 version, const void **table);

// Called directly by the domain manager and the parametric synthesiser.
TAMR_ERROR tts_kx_audiofetch_LoadAPDB(KX_HSAFE hObj, const char *uri);
TAMR_ERROR tts_kx_audiofetch_ReleaseAPDB(KX_HSAFE hObj, const char *uri);

#endif
