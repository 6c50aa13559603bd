// The audio fetcher: class and instance, fetching through the URI fetch
// service, the stored tasks and their reset, and the interface table.
// Streams are in audiofetch_stream.cpp, speech bases in
// audiofetch_base.cpp.
#include "backend/waveform/audioinsertion/audiofetch.h"

#include "backend/waveform/audioinsertion/audiofetch_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

namespace {

KX_HSAFE hlp_Null() { return tts_kx_safeh_GetNullHandle(); }
// Only the data pointer decides; the check part of the handle plays no role in the test.
bool hlp_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr; }

// Turns a public handle into the object, or null when the check value does not match. The table
// operations below go through it before they touch any state, and report
// KX_AUDIOFETCH_ERR_INVALID_HANDLE on null.
AudioFetch *hlp_Object(KX_HSAFE h) {
  return tts_kx_safeh_HandleCheck(h, KX_AUDIOFETCH_CHECK, 1) == 0 ? static_cast<AudioFetch *>(h.pHandleData)
                                                                   : nullptr;
}

KxLog *hlp_Log(const AudioFetch *o) { return o->rsrc->pLog; }

// Passes the text as an argument to "%s", so a percent sign inside it is printed and not taken as
// a format.
void hlp_Text(const AudioFetch *o, TAMR_U32 level, const char *text) {
  tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoAudioFetch, level, 0, "%s", text);
}

// ---- the map of tasks ----

TAMR_ERROR hlp_EntryCopy(const void *value, KxHeap *, void **stored) {
  // The map's value "copy" is the same entry with one more reference. The const is cast away
  // because counting changes the entry.
  auto *entry = static_cast<AudioEntry *>(const_cast<void *>(value));
  // A full reference count is reported as lack of memory, which makes the insertion fail and
  // leaves the count as it was.
  if (!tts_kx_audiofetch_EntryRef(entry)) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  *stored = entry;
  return 0;
}

// Counterpart of hlp_EntryCopy: when the map drops a value it gives back one reference, and the
// entry is freed only if that was the last.
void hlp_EntryFree(void *stored, KxHeap *) { tts_kx_audiofetch_EntryRelease(static_cast<AudioEntry *>(stored)); }

// Tasks are keyed by string, while their values are shared by reference count. Removing a task or
// clearing the map therefore runs hlp_EntryFree and needs no separate cleanup here.
const IElem kTaskElem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                         tts_kx_zmitmap_ElemCompareKeysString, hlp_EntryCopy, hlp_EntryFree};

// A new entry for `uri` with one reference (the creator's).
AudioEntry *hlp_NewEntry(AudioFetch *o, const char *uri) {
  // The same heap is stored in the entry, so tts_kx_audiofetch_EntryRelease can free it later
  // without the AudioFetch object.
  KxHeap *heap = o->rsrc->pHeap;
  auto *entry = tts_kx_heap_New<AudioEntry>(heap);
  const size_t n = tts_kx_cstdlib_strlen(uri) + 1;
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  // Both allocations are made before either is tested, so one branch covers each combination and
  // frees whichever succeeded.
  if (entry == nullptr || copy == nullptr) {
    tts_kx_heap_Free(heap, entry);
    tts_kx_heap_Free(heap, copy);
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
    return nullptr;
  }
  tts_kx_cstdlib_memcpy(copy, uri, n);
  // This reference belongs to hlp_Fetch, which gives it up at its end whatever the outcome. A
  // fetch may stop before it sets base, data or layout, and the release reads all three, so they
  // have to be null in a new entry.
  entry->refs = 1;
  entry->heap = heap;
  entry->uri = copy;
  return entry;
}

// Names the entry, stores it under the name and advances the counter.
TAMR_ERROR hlp_AddTask(AudioFetch *o, AudioEntry *entry, const char **taskName) {
  char digits[16];
  // The name is built inside the entry, and the caller is later handed a pointer to this buffer.
  // It stays valid only as long as the entry does, that is until the task is released or reset and
  // no other reference remains.
  char *name = entry->taskName;
  tts_kx_cstdlib_strcpy(name, "__TAMR_");
  tts_kx_cstdlib_strcat(name, tts_kx_WZ_utoa(o->counter, digits, 10));
  // Marks the end of the counter part for the log below. With counter 12 the name so far is
  // "__TAMR_12", so prefix is 9.
  const size_t prefix = tts_kx_cstdlib_strlen(name);
  const size_t n = tts_kx_cstdlib_strlen(entry->uri);
  tts_kx_cstdlib_strcat(name, "_");
  // Appends at most the last KX_AUDIOFETCH_URI_IN_NAME characters of the URI, which bounds the
  // length of the name. A shorter URI is appended whole; the counter keeps equal tails apart.
  tts_kx_cstdlib_strcat(name, entry->uri + (n > KX_AUDIOFETCH_URI_IN_NAME ? n - KX_AUDIOFETCH_URI_IN_NAME : 0));
  // On success the map holds its own reference, taken through hlp_EntryCopy.
  TAMR_ERROR e = tts_kx_zmitmap_Insert(o->audio, name, entry);
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
    // The map's own out-of-memory code is translated to this module's; other codes pass unchanged.
    // The counter has not moved yet, so a failed insertion uses up no number.
    return e == KX_ZMITMAP_ERR_NO_MEMORY ? KX_AUDIOFETCH_ERR_NO_MEMORY : e;
  }
  // Wraps from 0xffffffff to 1, so that 0 is never used as a task number.
  o->counter = o->counter == 0xffffffffu ? 1 : o->counter + 1;
  *taskName = name;
  const char saved = name[prefix];
  name[prefix] = 0;  // the log names the task by its counter part
  // An entry with a speech base is described by its offset and duration in that base, any other by
  // its encoding and sample count.
  if (entry->base != nullptr)
    tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0,
                       "Audio insertion %s: from %s, %u offset, %u duration", name, entry->uri, entry->start,
                       entry->duration);
  else
    tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0,
                       "Audio insertion %s: from %s, encoding %d, %u samples", name, entry->uri,
                       (int)entry->encoding, entry->samples);
  // The caller receives this very buffer, so the cut made for the log has to be undone before
  // returning.
  name[prefix] = saved;
  return 0;
}

// ---- the fetch service ----

// Takes the shared "INET" object once. `quiet` leaves its absence out of
// the log (at open); a fetch logs the first absence.
void hlp_LookForInet(AudioFetch *o, bool quiet) {
  // Does nothing once the object is held, or once an earlier look has ruled it out. One reference
  // is kept for the life of the object and returned in hlp_ObjClose.
  if (o->inetHeld || !o->inetMayLook) return;
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(o->rsrc->pObjc, "INET", &entry) != 0) {
    // A quiet miss leaves inetMayLook set, so the first fetch looks again and finds a service
    // registered after open. A miss during a fetch is logged once and ends the search for this
    // object.
    if (!quiet) {
      tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_INET, nullptr);
      o->inetMayLook = false;
    }
    return;
  }
  // The object exists but carries no interface. Its reference is returned at once, and the search
  // ends even when the look was quiet, since inetHeld stays false and hlp_ObjClose would not
  // release it.
  if (entry->object.u8Kind != KX_OBJC_KIND_INTERFACE || entry->object.pInterface == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_BAD_INET, nullptr);
    tts_kx_objc_ReleaseObject(o->rsrc->pObjc, "INET");
    o->inetMayLook = false;
    return;
  }
  o->inet = static_cast<const IInetspi *>(entry->object.pInterface);
  o->hInet = entry->object.hObject;
  o->inetHeld = true;
}

// Copies every property of `from` into `to`.
TAMR_ERROR hlp_CopyProperties(const IInetspi *inet, KX_HSAFE from, KX_HSAFE to) {
  // Starts as null so that the iterator is destroyed only if it was really created. Properties
  // copied before an error stay in `to`; the caller discards that map on failure.
  KX_HSAFE it = hlp_Null();
  TAMR_ERROR e = inet->MapIteratorCreate(from, &it);
  const char *name = nullptr;
  KxInetValue v{};
  while (e == 0 && inet->MapGetNextProperty(it, &name, &v) == 0) e = inet->MapSetProperty(to, name, &v);
  if (!hlp_IsNull(it)) inet->MapIteratorDestroy(it);
  return e;
}

// What one fetch through the service holds; released by hlp_EndFetch.
struct InetFetchState {
  // A null handle means that the item is not held. hlp_EndFetch relies on this to clean up a fetch
  // that stopped at any step.
  KX_HSAFE reply, request, fetch;
  bool propsHeld;
  uint8_t *buffer;
};

// Releases whatever the state holds, in any degree of completion. Nothing kept by the entry may
// point into f->buffer, which is freed here; decoded audio lives in a separate payload.
void hlp_EndFetch(AudioFetch *o, InetFetchState *f) {
  if (f->propsHeld) tts_kx_objc_ReleaseObject(o->rsrc->pObjc, "INETPROPERTIES");
  if (!hlp_IsNull(f->request)) o->inet->MapDestroy(f->request);
  if (!hlp_IsNull(f->reply)) o->inet->MapDestroy(f->reply);
  if (!hlp_IsNull(f->fetch)) o->inet->InetFetchClose(o->hInet, f->fetch);
  tts_kx_heap_Free(o->rsrc->pHeap, f->buffer);
}

// The request map: the caller's properties over "INETPROPERTIES", with the
// base URI. The service does not read it (it fetches local files only).
TAMR_ERROR hlp_RequestMap(AudioFetch *o, const char *baseUri, KX_HSAFE hMap, InetFetchState *f) {
  const IInetspi *inet = o->inet;
  KX_HSAFE props = hlp_Null();
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(o->rsrc->pObjc, "INETPROPERTIES", &entry) == 0) {
    // Recorded before any step that can fail, so that hlp_EndFetch returns the reference on every
    // path.
    f->propsHeld = true;
    props = entry->object.hObject;
  }
  TAMR_ERROR e = 0;
  // With both sources present, the shared properties are cloned first and the caller's are written
  // over them, so the caller wins where names coincide. Working on a clone keeps the shared map
  // unchanged.
  if (f->propsHeld && !hlp_IsNull(hMap)) {
    e = inet->MapClone(o->hRsrc, props, &f->request);
    if (e == 0) e = hlp_CopyProperties(inet, hMap, f->request);
  }
  // A base URI needs a map of its own to be written to. If none was made above, it is cloned from
  // the one source present, or created empty when there is neither. Without a base URI and without
  // both sources, f->request stays null.
  if (e == 0 && baseUri != nullptr && baseUri[0] != 0) {
    if (hlp_IsNull(f->request)) {
      if (f->propsHeld)
        e = inet->MapClone(o->hRsrc, props, &f->request);
      else if (!hlp_IsNull(hMap))
        e = inet->MapClone(o->hRsrc, hMap, &f->request);
      else
        e = inet->MapCreate(o->hRsrc, &f->request);
    }
    if (e == 0) {
      KxInetValue v{KX_INET_VALUE_STRING, baseUri};
      e = inet->MapSetProperty(f->request, "inet.urlBase", &v);
    }
  }
  if (e != 0)
    tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0,
                       "audiofetch_Fetch : request properties failed (%x)", e);
  return e;
}

// Reads the whole fetch into f->buffer; *size in: the reported size (0:
// unknown), out: the bytes read.
TAMR_ERROR hlp_ReadAll(AudioFetch *o, InetFetchState *f, TAMR_U32 limit, TAMR_U32 *size) {
  KxHeap *heap = o->rsrc->pHeap;
  // A reported size is taken as exact: the buffer gets that size and reading stops when it is
  // full. Otherwise the buffer grows step by step up to `limit`.
  const bool known = *size != 0;
  TAMR_U32 capacity = known ? *size : KX_AUDIOFETCH_READ_STEP;
  if (capacity > limit) capacity = limit;
  // Asks for at least one byte, so that a null result means lack of memory and not an empty
  // request.
  f->buffer = static_cast<uint8_t *>(tts_kx_heap_Alloc(heap, capacity > 0 ? capacity : 1));
  if (f->buffer == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
  TAMR_U32 got = 0;
  TAMR_ERROR rc = 0;
  for (;;) {
    if (got == capacity) {
      if (known || capacity == limit) break;
      // Grows by one step, or just to the limit when less than a step is left. With a limit of two
      // and a half steps the capacities are 1, 2 and 2.5 steps. Comparing the remainder first
      // keeps the sum from passing the limit or overflowing.
      const TAMR_U32 grown = limit - capacity < KX_AUDIOFETCH_READ_STEP ? limit : capacity + KX_AUDIOFETCH_READ_STEP;
      // The result goes to a separate pointer first: on failure f->buffer still names the old
      // block, which hlp_EndFetch frees.
      void *p = tts_kx_heap_Realloc(heap, f->buffer, grown);
      if (p == nullptr) return KX_AUDIOFETCH_ERR_NO_MEMORY;
      f->buffer = static_cast<uint8_t *>(p);
      capacity = grown;
    }
    const TAMR_U32 room = capacity - got;
    TAMR_U32 n = room;
    rc = o->inet->InetFetchRead(o->hInet, f->buffer + got, &n, f->fetch);
    // Counts no more than was asked for, so `got` cannot pass `capacity` even if the service
    // reports a larger number.
    got += n > room ? room : n;
    // A service that answers success without bytes has nothing more.
    if (rc != 0 || n == 0) break;
  }
  *size = got;
  // A nonzero code that is not a failure and has cause 3 counts as the normal end of the data. Any
  // other nonzero code goes back to the caller.
  if (rc != 0 && (tts_kx_err_Failed(rc) || tts_kx_err_Cause(rc) != 3)) return rc;
  return 0;
}

// The entry's audio: `bytes` of `encoding` at `rate`.
void hlp_SetAudio(AudioEntry *entry, TAMR_U32 bytes, TAMR_U32 encoding, TAMR_U16 rate, TAMR_U16 bps) {
  entry->bytes = bytes;
  entry->encoding = encoding;
  entry->rate = rate;
  entry->bytesPerSample = bps;
  entry->samples = bytes / bps;
}

// The content type a reader gave a file: one of the stream encodings, at
// the engine's rate.
TAMR_ERROR hlp_CheckReadType(AudioFetch *o, const char *uri, const char *type, TAMR_U32 *enc, TAMR_U16 *rate,
                             TAMR_U16 *bps) {
  // Samples are not resampled here, so a file whose rate differs from the engine's is refused. The
  // two refusals share one error code and differ only in the logged message.
  const TAMR_U16 engineRate = tts_kx_audiofetch_EngineRate(o);
  if (!ParseAudioMimeType(type, enc, rate, bps, nullptr)) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_CONVERTED_TYPE, "%s%s%s%s",
                         "uri", uri, "Format", type);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  if (*rate != engineRate) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_CONVERTED_RATE,
                         "%s%s%s%hu%s%hu", "uri", uri, "uriSampleRate", *rate, "voiceSampleRate", engineRate);
    return KX_AUDIOFETCH_ERR_FORMAT;
  }
  return 0;
}

// Decodes a fetched tmu file into the entry's samples.
TAMR_ERROR hlp_ConvertTmu(AudioFetch *o, const char *uri, const uint8_t *bytes, TAMR_U32 size,
                          AudioEntry *entry) {
  char type[KX_AUDIO_TYPE_SIZE];
  void *payload = nullptr;
  TAMR_U32 length = 0;
  TAMR_ERROR e =
      tts_kx_TamrekAudio2PCM(o->hRsrc, uri, bytes, size, type, KX_AUDIO_TYPE_SIZE, &payload, &length);
  if (e != 0) return e;
  TAMR_U32 enc = 0;
  TAMR_U16 rate = 0, bps = 0;
  e = hlp_CheckReadType(o, uri, type, &enc, &rate, &bps);
  if (e != 0) {
    // The payload is not yet attached to the entry, so it has to be freed here.
    tts_kx_heap_Free(o->rsrc->pHeap, payload);
    return e;
  }
  // Ownership passes to the entry, whose release frees the payload on the same heap.
  entry->data = static_cast<uint8_t *>(payload);
  hlp_SetAudio(entry, length, enc, rate, bps);
  return 0;
}

// The source the layout readers walk: the open fetch of the file.
struct FetchSource {
  AudioFetch *o;
  KX_HSAFE fetch;
  // Bytes of the fetch consumed so far. tts_kx_audiofetch_ReadAt advances it, and the service is
  // read strictly forward, so nothing else may read from this fetch while the source is in use.
  TAMR_U32 position;
};

TAMR_ERROR hlp_SourceRead(void *context, TAMR_U32 offset, void *buffer, TAMR_U32 n, TAMR_U32 *got) {
  auto *src = static_cast<FetchSource *>(context);
  return tts_kx_audiofetch_ReadAt(src->o, src->fetch, &src->position, offset, buffer, n, got);
}

// Refuses audio longer than KX_AUDIOFETCH_MAX_SECONDS before it is read.
TAMR_ERROR hlp_CheckLength(AudioFetch *o, uint64_t bytes, TAMR_U16 rate, TAMR_U16 bps) {
  // Worked out in 64 bits, since seconds times rate times sample size could pass 32 bits. One
  // second at 22050 Hz with 2 bytes per sample, for example, adds 44100 bytes to the limit.
  const uint64_t limit = (uint64_t)KX_AUDIOFETCH_MAX_SECONDS * rate * bps;
  if (bytes <= limit) return 0;
  tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_TOO_BIG, "%s%lu", "maxBytes",
                       (unsigned long)limit);
  return KX_AUDIOFETCH_ERR_FORMAT;
}

// The layout of a WAVE, Sun AU or NIST SPHERE file of `size` bytes from its
// headers, with the type of its samples checked as the readers' results
// are; the samples stay in the file.
TAMR_ERROR hlp_FileLayout(AudioFetch *o, const char *uri, TAMR_U32 encoding, InetFetchState *f, TAMR_U32 size,
                          AudioEntry *entry) {
  auto *layout = tts_kx_heap_New<KxAudioLayout>(o->rsrc->pHeap);
  if (layout == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  // Position 0 is right only because nothing has been read from the newly opened fetch.
  FetchSource src{o, f->fetch, 0};
  KxAudioSource source{&src, size, hlp_SourceRead, KX_AUDIOFETCH_MAX_SECONDS};
  TAMR_ERROR e = tts_kx_AudioFileLayout(o->hRsrc, uri, encoding, &source, layout);
  TAMR_U32 enc = 0;
  TAMR_U16 rate = 0, bps = 0;
  if (e == 0) e = hlp_CheckReadType(o, uri, layout->contentType, &enc, &rate, &bps);
  // Has to come before the total is narrowed to 32 bits for hlp_SetAudio.
  if (e == 0) e = hlp_CheckLength(o, layout->total, rate, bps);
  if (e != 0) {
    tts_kx_heap_Free(o->rsrc->pHeap, layout);
    return e;
  }
  // From here on the entry owns the layout; the error path above frees it because the entry does
  // not know it yet.
  entry->layout = layout;
  hlp_SetAudio(entry, (TAMR_U32)layout->total, enc, rate, bps);  // the segments lie inside the file
  return 0;
}

// Raw audio: the whole file, left in it.
TAMR_ERROR hlp_RawLayout(AudioFetch *o, TAMR_U32 encoding, TAMR_U16 rate, TAMR_U16 bps, TAMR_U32 size,
                         AudioEntry *entry) {
  TAMR_ERROR e = hlp_CheckLength(o, size, rate, bps);
  if (e != 0) return e;
  // An empty file gets no layout, and the entry ends with 0 bytes and 0 samples.
  if (size > 0) {
    auto *layout = tts_kx_heap_New<KxAudioLayout>(o->rsrc->pHeap);
    if (layout == nullptr) {
      tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
      return KX_AUDIOFETCH_ERR_NO_MEMORY;
    }
    layout->count = 1;
    // Raw audio has no header, so a single segment starts at offset 0 and covers the file: 32000
    // bytes give {0, 32000}.
    layout->segments[0] = KxAudioSegment{0, size};
    layout->total = size;
    entry->layout = layout;
  }
  hlp_SetAudio(entry, size, encoding, rate, bps);
  return 0;
}

// Opens the URI, checks size and type from the reply, then fills the entry in one of three ways:
// tmu audio is decoded into memory, other audio files get a layout read from their headers, and
// raw audio gets a layout over the whole file. Each step runs only while `e` is 0, so every path
// after the state is set up reaches hlp_EndFetch.
TAMR_ERROR hlp_FetchThroughInet(AudioFetch *o, const char *uri, const char *baseUri, KX_HSAFE hMap,
                                AudioEntry *entry) {
  hlp_LookForInet(o, false);
  if (!o->inetHeld) return KX_AUDIOFETCH_ERR_NOT_SUPPORTED;
  const IInetspi *inet = o->inet;
  KxLog *log = hlp_Log(o);
  InetFetchState f{hlp_Null(), hlp_Null(), hlp_Null(), false, nullptr};
  TAMR_ERROR e = inet->MapCreate(o->hRsrc, &f.reply);
  if (e == 0) e = hlp_RequestMap(o, baseUri, hMap, &f);
  if (e == 0) {
    e = inet->InetFetchOpen(o->hInet, uri, 0, &f.fetch, f.reply);
    if (e != 0)
      tts_kx_log_OutText(log, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_TRACE, 0,
                         "audiofetch_Fetch : fetch of %s failed (%x)", uri, e);
  }
  // The request map is not needed after the open. Setting the handle to null keeps hlp_EndFetch
  // from destroying it a second time; the reply stays, since size and type are read from it below.
  if (!hlp_IsNull(f.request)) {
    inet->MapDestroy(f.request);
    f.request = hlp_Null();
  }
  TAMR_U32 size = 0, limit = 0;
  if (e == 0) {
    KxInetValue v{};
    // A missing size, or one of another type, leaves 0, which stands for unknown.
    if (inet->MapGetProperty(f.reply, KX_INET_INFO_SIZE, &v) == 0 && v.type == KX_INET_VALUE_U32) size = v.u32;
    // The URI with its terminator, rounded up to a multiple of 8, counts against the byte limit. A
    // URI of 20 characters takes 21 bytes and counts as 24.
    const uint64_t uriBytes = (tts_kx_cstdlib_strlen(uri) + 1 + 7) & ~(uint64_t)7;
    limit = uriBytes >= KX_AUDIOFETCH_MAX_BYTES ? 0 : (TAMR_U32)(KX_AUDIOFETCH_MAX_BYTES - uriBytes);
    // Added in 64 bits, so that a very large reported size cannot wrap around and pass the test.
    if ((uint64_t)size + uriBytes > KX_AUDIOFETCH_MAX_BYTES) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_TOO_BIG, "%s%lu", "maxBytes",
                           (unsigned long)KX_AUDIOFETCH_MAX_BYTES);
      e = KX_AUDIOFETCH_ERR_FORMAT;
    }
  }
  TAMR_U32 encoding = 0, isFile = 0;
  TAMR_U16 rate = 0, bps = 0;
  if (e == 0) {
    KxInetValue v{};
    const char *type = nullptr;
    // A MIME type longer than 64 characters is treated like a missing one.
    if (inet->MapGetProperty(f.reply, KX_INET_INFO_MIME, &v) == 0 && v.type == KX_INET_VALUE_STRING &&
        v.value != nullptr && tts_kx_cstdlib_strlen(static_cast<const char *>(v.value)) <= 64)
      type = static_cast<const char *>(v.value);
    if (type == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MIME, "%s%s", "uri", uri);
      e = KX_AUDIOFETCH_ERR_FORMAT;
    } else if (!ParseAudioMimeType(type, &encoding, &rate, &bps, &isFile)) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_MIME, "%s%s%s%s", "uri", uri,
                           "mimeType", type);
      e = KX_AUDIOFETCH_ERR_FORMAT;
    } else if (!isFile && rate != tts_kx_audiofetch_EngineRate(o)) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_RATE, "%s%s%s%hu%s%hu", "uri", uri,
                           "uriSampleRate", rate, "voiceSampleRate", tts_kx_audiofetch_EngineRate(o));
      e = KX_AUDIOFETCH_ERR_FORMAT;
    }
  }
  // A file needs at least its headers, so size 0 is refused. Raw audio of size 0 goes on and
  // becomes an empty task.
  if (e == 0 && size == 0 && isFile) {
    tts_kx_log_OutText(log, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_DETAIL, 0, "audiofetch_Fetch : %s is empty", uri);
    e = KX_AUDIOFETCH_ERR_FORMAT;
  }
  // Tested ahead of the general file case, because tmu audio takes the decoding path whatever
  // isFile says.
  if (e == 0 && encoding == KX_AUDIO_ENC_TMU) {
    // Coded tmu audio is decoded whole, so its file is held for that.
    if (size > KX_AUDIOFETCH_MAX_CODED_BYTES) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_TOO_BIG, "%s%lu", "maxBytes",
                           (unsigned long)KX_AUDIOFETCH_MAX_CODED_BYTES);
      e = KX_AUDIOFETCH_ERR_FORMAT;
    }
    if (e == 0) e = hlp_ReadAll(o, &f, limit, &size);
    if (e == 0) e = hlp_ConvertTmu(o, uri, f.buffer, size, entry);
  } else if (e == 0 && isFile) {
    e = hlp_FileLayout(o, uri, encoding, &f, size, entry);
  } else if (e == 0) {
    e = hlp_RawLayout(o, encoding, rate, bps, size, entry);
  }
  // Empty audio is logged but is not an error: the fetch succeeds and the task is still stored.
  if (e == 0 && entry->bytes == 0)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_DATA, "%s%s", "uri", uri);
  hlp_EndFetch(o, &f);
  return e;
}

// ---- the table's operations ----

TAMR_ERROR hlp_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  // The class has no object of its own. Its handle wraps the resource record with the class check
  // value, which is why hlp_ClassClose has nothing to free.
  if (phClass == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  *phClass = hlp_Null();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  *phClass = KX_HSAFE{rsrc, KX_AUDIOFETCH_CLASS_CHECK};
  return 0;
}

TAMR_ERROR hlp_ClassClose(KX_HSAFE) { return 0; }

// Also serves as the cleanup of a half-finished hlp_ObjOpen, hence the null tests on the maps.
// Teardown goes on after an error and the first code is returned.
TAMR_ERROR hlp_ObjClose(KX_HSAFE hObj) {
  AudioFetch *o = hlp_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  hlp_Text(o, KX_LOG_LEVEL_TRACE, "Entering audiofetch_ObjClose");
  TAMR_ERROR first = 0;
  // Tasks go first: they hold references on the speech bases.
  if (o->audio != nullptr) first = tts_kx_zmitmap_ObjClose(o->audio);
  if (o->bases != nullptr) {
    const TAMR_ERROR e = tts_kx_zmitmap_ObjClose(o->bases);
    if (first == 0) first = e;
  }
  if (o->inetHeld) {
    const TAMR_ERROR e = tts_kx_objc_ReleaseObject(o->rsrc->pObjc, "INET");
    if (first == 0) first = e;
  }
  hlp_Text(o, KX_LOG_LEVEL_TRACE, "Exiting audiofetch_ObjClose");
  // The object goes last, since the steps above still reach the heap, log and object container
  // through it.
  tts_kx_heap_Free(o->rsrc->pHeap, o);
  return first;
}

TAMR_ERROR hlp_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  *phObj = hlp_Null();
  if (tts_kx_safeh_HandleCheck(hClass, KX_AUDIOFETCH_CLASS_CHECK, 1) != 0) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_TRACE, 0, "Entering audiofetch_ObjOpen");
  auto *o = tts_kx_heap_New<AudioFetch>(rsrc->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_MEMORY, nullptr);
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  o->rsrc = rsrc;
  o->hRsrc = hRsrc;
  o->classRsrc = static_cast<RsrcRecord *>(hClass.pHandleData);
  o->counter = 1;
  // Must be set before the look below, which otherwise returns at once.
  o->inetMayLook = true;
  // An absent fetch service does not fail the open, so speech bases can be used without it.
  hlp_LookForInet(o, true);
  e = tts_kx_zmitmap_ObjOpen(rsrc->pHeap, 0, &o->audio, kTaskElem);
  if (e == 0) e = tts_kx_audiofetch_OpenBaseMap(o);
  if (e != 0) {
    // Logged before the close, which may free everything the object had built. *phObj is still
    // null, so the caller gets no handle to it.
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_MAPS, "%s%x", "wzError", e);
    hlp_ObjClose(KX_HSAFE{o, KX_AUDIOFETCH_CHECK});
    return e;
  }
  *phObj = KX_HSAFE{o, KX_AUDIOFETCH_CHECK};
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_TRACE, 0, "Exiting audiofetch_ObjOpen");
  return 0;
}

TAMR_ERROR hlp_ObjReopen(KX_HSAFE hObj) {
  AudioFetch *o = hlp_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  hlp_Text(o, KX_LOG_LEVEL_TRACE, "Entering audiofetch_ObjReopen");
  const TAMR_ERROR e = tts_kx_audiofetch_DropStaleBases(o);
  hlp_Text(o, KX_LOG_LEVEL_TRACE, "Exiting audiofetch_ObjReopen");
  return e;
}

// Drops all stored tasks and restarts the numbering, so names handed out earlier are no longer
// valid and the next one begins again with "__TAMR_1_".
TAMR_ERROR hlp_Reset(KX_HSAFE hObj) {
  AudioFetch *o = hlp_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  // While a pipeline switch is under way the tasks and the counter are left alone and success is
  // returned. If the parameter cannot be read, the reset goes ahead.
  TAMR_U32 switching = 0;
  if (tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, "pipelineswitchexecuting", &switching) == 0 && switching == 1)
    return 0;
  o->counter = 1;
  return tts_kx_zmitmap_Clear(o->audio);
}

// Creates an entry, fills it from a speech base or through the fetch service depending on the URI,
// and stores it under a new name. *taskName is cleared before any check, so it is null after every
// failure in which the caller gave a place for it.
TAMR_ERROR hlp_Fetch(KX_HSAFE hObj, const char *uri, const char *baseUri, KX_HSAFE hMap, const char **taskName) {
  if (taskName != nullptr) *taskName = nullptr;
  AudioFetch *o = hlp_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  if (uri == nullptr || uri[0] == 0 || taskName == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  KxLog *log = hlp_Log(o);
  tts_kx_log_OutText(log, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_TRACE, 0, "Entering audiofetch_Fetch: %s", uri);
  // Asked once, so that the begin and end records are written as a pair or not at all.
  const bool tracing = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  if (tracing)
    tts_kx_log_OutTraceTuningData(log, KX_AUDIOFETCH_TRACE_FETCH, "%s%s %s%s %s%s", "BEG", "", "URI", uri, "BASEURI",
                                  baseUri != nullptr ? baseUri : "");
  AudioEntry *entry = hlp_NewEntry(o, uri);
  TAMR_ERROR e = entry != nullptr ? 0 : KX_AUDIOFETCH_ERR_NO_MEMORY;
  if (e == 0 && tts_kx_audiofetch_IsSpeechBaseUri(uri))
    e = tts_kx_audiofetch_FetchPrompt(o, uri, entry);
  else if (e == 0)
    e = hlp_FetchThroughInet(o, uri, baseUri, hMap, entry);
  if (e == 0) e = hlp_AddTask(o, entry, taskName);
  // Gives up the creator's reference. After a success the map's reference keeps the entry (2 down
  // to 1); after a failure the count reaches 0 and whatever was already attached is freed.
  if (entry != nullptr) tts_kx_audiofetch_EntryRelease(entry);
  tts_kx_log_OutText(log, &tts_kx_modInfoAudioFetch, KX_LOG_LEVEL_TRACE, 0, "Exiting audiofetch_Fetch: %s (%x)", uri,
                     e);
  if (tracing) tts_kx_log_OutTraceTuningData(log, KX_AUDIOFETCH_TRACE_FETCH, "%s%s %s%u", "END", "", "RETC", e);
  return e;
}

// Removes the task from the map, which gives back the map's reference. An entry that is still
// referenced elsewhere lives on until that reference is released too.
TAMR_ERROR hlp_Release(KX_HSAFE hObj, const char *taskName) {
  AudioFetch *o = hlp_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  if (taskName == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  return tts_kx_zmitmap_Remove(o->audio, taskName);
}

// Filled by position, so the order has to follow the members of ITFAudioUri exactly.
constexpr ITFAudioUri kTable = {nullptr,
                                nullptr,
                                hlp_ClassOpen,
                                hlp_ClassClose,
                                hlp_ObjOpen,
                                hlp_ObjClose,
                                hlp_ObjReopen,
                                hlp_Reset,
                                hlp_Fetch,
                                hlp_Release,
                                tts_kx_audiofetch_StreamOpen,
                                tts_kx_audiofetch_StreamRead,
                                tts_kx_audiofetch_StreamClose,
                                tts_kx_audiofetch_LoadAPDB,
                                tts_kx_audiofetch_ReleaseAPDB};

}  // namespace

// Refuses at 0xffff, as one more reference would take the count beyond 16 bits. A caller that gets
// false holds no reference and must not release one.
bool tts_kx_audiofetch_EntryRef(AudioEntry *entry) {
  if (entry->refs == 0xffff) return false;
  ++entry->refs;
  return true;
}

// Accepts null. At the last reference it returns the speech base, then frees the buffers and
// finally the entry itself, whose `heap` member is needed until then.
void tts_kx_audiofetch_EntryRelease(AudioEntry *entry) {
  if (entry == nullptr || --entry->refs != 0) return;
  if (entry->base != nullptr) tts_kx_audiofetch_BaseRelease(entry->base);
  tts_kx_heap_Free(entry->heap, entry->data);
  tts_kx_heap_Free(entry->heap, entry->layout);
  tts_kx_heap_Free(entry->heap, entry->uri);
  tts_kx_heap_Free(entry->heap, entry);
}

// Returns 0 when the parameter cannot be read; a file or raw audio with a nonzero rate is then
// refused by the rate checks.
TAMR_U16 tts_kx_audiofetch_EngineRate(const AudioFetch *o) {
  TAMR_U32 rate = 0;
  if (tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, "frequencyhz", &rate) != 0) return 0;
  return (TAMR_U16)rate;
}

// Adds no reference: the pointer is good only while the task stays stored, so a caller that keeps
// it longer has to take one with tts_kx_audiofetch_EntryRef.
AudioEntry *tts_kx_audiofetch_FindTask(AudioFetch *o, const char *taskName, TAMR_ERROR *code) {
  void *value = nullptr;
  *code = tts_kx_zmitmap_Find(o->audio, taskName, &value);
  return *code == 0 ? static_cast<AudioEntry *>(value) : nullptr;
}

AudioFetch *tts_kx_audiofetch_Object(KX_HSAFE hObj) { return hlp_Object(hObj); }

TAMR_ERROR tts_kx_audiofetch_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  *table = nullptr;
  // Only the low byte of the version is compared, and 0 and 1 are accepted: 0x0201 passes, 0x0102
  // is refused.
  if ((version & 0xff) > 1) return KX_AUDIOFETCH_ERR_NOT_SUPPORTED;
  *table = &kTable;
  return 0;
}

// Gives positioned reads over a service that can only read onward, by reading and discarding the
// gap. With *position 12 and offset 36, 24 bytes are skipped before `buffer` is filled. Offsets
// must therefore not decrease below what has been consumed; going back gives
// KX_AUDIOFETCH_ERR_STATE.
TAMR_ERROR tts_kx_audiofetch_ReadAt(AudioFetch *o, KX_HSAFE fetch, TAMR_U32 *position, TAMR_U32 offset,
                                    void *buffer, TAMR_U32 n, TAMR_U32 *got) {
  *got = 0;
  if (offset < *position) return KX_AUDIOFETCH_ERR_STATE;
  uint8_t skip[KX_AUDIOFETCH_BLOCK_BYTES];
  while (*position < offset) {
    const TAMR_U32 gap = offset - *position;
    TAMR_U32 k = gap < sizeof skip ? gap : (TAMR_U32)sizeof skip;
    const TAMR_ERROR e = o->inet->InetFetchRead(o->hInet, skip, &k, fetch);
    *position += k;
    // Data that ends inside the gap gives success with *got still 0, the same short read as at the
    // end of the data below.
    if (e != 0 || k == 0) return tts_kx_err_Failed(e) ? e : 0;
  }
  auto *out = static_cast<uint8_t *>(buffer);
  // The service may deliver less than asked, so reading goes on until `n` bytes are there or the
  // data ends.
  while (*got < n) {
    TAMR_U32 k = n - *got;
    const TAMR_ERROR e = o->inet->InetFetchRead(o->hInet, out + *got, &k, fetch);
    if (k > n - *got) k = n - *got;
    *got += k;
    *position += k;
    // The end of the data is no failure: the caller sees a short read.
    if (e != 0 || k == 0) return tts_kx_err_Failed(e) ? e : 0;
  }
  return 0;
}
