// What the audio fetcher's source files share: the instance, the stored
// audio entries and the stream record.
#ifndef KX_WAVEFORM_AUDIOFETCH_LOCAL_H
#define KX_WAVEFORM_AUDIOFETCH_LOCAL_H

#include <stdint.h>

#include "backend/waveform/audioinsertion/audiofetch.h"
#include "platform/inet.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"

struct AudioSpeechBase;
struct ILookup;
struct KxLookup;

// One fetched block, shared by the map of tasks and every stream on it;
// freed when the last reference goes.
struct AudioEntry {
  TAMR_U16 refs;
  KxHeap *heap;
  char taskName[KX_AUDIOFETCH_TASK_NAME_SIZE];
  char *uri;
  TAMR_U32 samples;
  // Audio data (none for a speech-base prompt): held in `data` (decoded tmu
  // files), or left in the file, where `layout` (owned) says which bytes
  // hold it; a stream then reads it in bounded blocks.
  uint8_t *data;
  KxAudioLayout *layout;
  TAMR_U32 bytes;
  TAMR_U16 rate;
  TAMR_U16 bytesPerSample;
  TAMR_U32 encoding;
  // A speech-base prompt: the speech base (a reference held) and the
  // prompt's first sample and sample count.
  AudioSpeechBase *base;
  TAMR_U32 start;
  TAMR_U32 duration;
};

struct AudioFetch {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  RsrcRecord *classRsrc;
  // The fetch service; `inetMayLook` while it may still be looked for.
  const IInetspi *inet;
  KX_HSAFE hInet;
  bool inetHeld;
  bool inetMayLook;
  TAMR_U32 counter;
  zmitmap *audio;  // task name -> AudioEntry (the map holds a reference)
  zmitmap *bases;  // speech-base name -> AudioSpeechBase
};

// Reads `n` bytes of the open fetch `fetch` at `offset` of its file; the
// bytes between `*position` (where the fetch stands) and the offset are
// read and dropped in blocks, so the offset must not lie behind it. *got
// is short only at the file's end.
TAMR_ERROR tts_kx_audiofetch_ReadAt(AudioFetch *o, KX_HSAFE fetch, TAMR_U32 *position, TAMR_U32 offset,
                                    void *buffer, TAMR_U32 n, TAMR_U32 *got);

// Reference counting of entries; false when the count is full.
bool tts_kx_audiofetch_EntryRef(AudioEntry *entry);
void tts_kx_audiofetch_EntryRelease(AudioEntry *entry);

// The engine's sample rate ("frequencyhz"; 0 when unset).
TAMR_U16 tts_kx_audiofetch_EngineRate(const AudioFetch *o);
// The instance of a handle, or null.
AudioFetch *tts_kx_audiofetch_Object(KX_HSAFE hObj);
// The entry of a task (borrowed), or null with the map's code.
AudioEntry *tts_kx_audiofetch_FindTask(AudioFetch *o, const char *taskName, TAMR_ERROR *code);

// Speech bases (audiofetch_base.cpp): the map, the fetch of a prompt into
// an entry, the reference an entry holds, and the check after parameter
// changes.
TAMR_ERROR tts_kx_audiofetch_OpenBaseMap(AudioFetch *o);
TAMR_ERROR tts_kx_audiofetch_FetchPrompt(AudioFetch *o, const char *uri, AudioEntry *entry);
void tts_kx_audiofetch_BaseRelease(AudioSpeechBase *base);
// The lookup of a speech base (borrowed from it).
const ILookup *tts_kx_audiofetch_BaseLookup(const AudioSpeechBase *base, KxLookup **lookup);
bool tts_kx_audiofetch_IsSpeechBaseUri(const char *uri);
TAMR_ERROR tts_kx_audiofetch_DropStaleBases(AudioFetch *o);

// Streams (audiofetch_stream.cpp).
TAMR_ERROR tts_kx_audiofetch_StreamOpen(KX_HSAFE hObj, const char *taskName, const char **uri,
                                        TAMR_U32 *sampleCount, KX_HSAFE *phStream);
TAMR_ERROR tts_kx_audiofetch_StreamRead(KX_HSAFE hStream, TAMR_U32 wanted, TAMR_S16 *buffer, TAMR_U32 *samplesRead);
TAMR_ERROR tts_kx_audiofetch_StreamClose(KX_HSAFE hStream, TAMR_U32 remove);

#endif
