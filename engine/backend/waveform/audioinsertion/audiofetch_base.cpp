// Speech bases of the audio fetcher: voice fonts opened through the unit
// lookup "synth_lkp" under their names, registered at the engine's rate,
// and the fetch of one prompt (a unit) of a speech base.
#include "backend/waveform/audioinsertion/audiofetch_local.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// A registered speech base; the map holds one reference, every entry of
// one of its prompts another.
struct AudioSpeechBase {
  TAMR_U32 refs;
  // The heap that holds this record and its name. It is kept here because the last reference may
  // be dropped through an entry, where only the base itself is passed.
  KxHeap *heap;
  KxBroker *broker;
  TAMR_U16 rate;  // the engine's rate at registration
  char *name;
  // Set once the broker query succeeds. BaseRelease tests it and `lookup` separately, so a
  // half-finished open can be undone.
  const ILookup *lookupTable;
  KxLookup *lookup;
};

namespace {

// Less the terminating zero, so the comparison covers just the prefix and `uri + kPrefixLength`
// points at the name.
constexpr size_t kPrefixLength = sizeof(KX_AUDIOFETCH_SPEECHBASE_PREFIX) - 1;

// What an insertion into the map of speech bases opens.
struct BaseRequest {
  AudioFetch *owner;
  const char *name;
  TAMR_U16 rate;
};

KxLog *hlp_Log(const AudioFetch *o) { return o->rsrc->pLog; }

// The map's copy of a value opens the speech base: the map then holds it.
TAMR_ERROR hlp_BaseOpen(const void *value, KxHeap *heap, void **stored) {
  // The value going in is a BaseRequest, but what the map stores is the AudioSpeechBase built
  // here, so Insert and Find deal in different types.
  const auto *req = static_cast<const BaseRequest *>(value);
  AudioFetch *o = req->owner;
  auto *base = tts_kx_heap_New<AudioSpeechBase>(heap);
  const size_t n = tts_kx_cstdlib_strlen(req->name) + 1;
  char *name = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (base == nullptr || name == nullptr) {
    tts_kx_heap_Free(heap, base);
    tts_kx_heap_Free(heap, name);
    return KX_AUDIOFETCH_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(name, req->name, n);
  base->refs = 1;
  base->heap = heap;
  base->broker = o->rsrc->pBroker;
  base->rate = req->rate;
  base->name = name;
  const void *table = nullptr;
  KX_HSAFE cls{};
  TAMR_ERROR e = tts_kx_brk_InterfaceQuery(base->broker, "synth_lkp", 1, &cls, &table);
  if (e == 0) {
    base->lookupTable = static_cast<const ILookup *>(table);
    e = base->lookupTable->pfObjOpen(o->hRsrc, o->classRsrc, name, &base->lookup);
  }
  TAMR_U16 rate = 0;
  if (e == 0) e = base->lookupTable->pfFreq(base->lookup, &rate);
  // Nothing here resamples, so a font at another rate is refused. Unit positions converted at the
  // base's rate are therefore also positions at the rate the engine had at registration.
  if (e == 0 && rate != req->rate) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_RATE, "%s%s", "speechbase", name);
    e = KX_AUDIOFETCH_ERR_INCOMPATIBLE;
  }
  // With the count at 1, BaseRelease closes whatever was opened and frees the record. `*stored` is
  // left untouched.
  if (e != 0) {
    base->refs = 1;
    tts_kx_audiofetch_BaseRelease(base);
    return e;
  }
  *stored = base;
  return 0;
}

// Removal from the map gives up the map's reference only. A prompt entry still holding the base
// keeps the font open.
void hlp_BaseFree(void *stored, KxHeap *) { tts_kx_audiofetch_BaseRelease(static_cast<AudioSpeechBase *>(stored)); }

const IElem kBaseElem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                         tts_kx_zmitmap_ElemCompareKeysString, hlp_BaseOpen, hlp_BaseFree};

// The speech base of `name`, registered first when it is not.
TAMR_ERROR hlp_Register(AudioFetch *o, const char *name, AudioSpeechBase **base) {
  void *value = nullptr;
  // Any failure of Find counts as "not registered" and leads to an insertion.
  if (tts_kx_zmitmap_Find(o->bases, name, &value) != 0) {
    const BaseRequest req{o, name, tts_kx_audiofetch_EngineRate(o)};
    TAMR_ERROR e = tts_kx_zmitmap_Insert(o->bases, name, &req);
    // Insert takes the request and does not hand back the record it built, so a second Find
    // fetches it.
    if (e == 0) e = tts_kx_zmitmap_Find(o->bases, name, &value);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_SPEECHBASE, "%s%s", "speechbase",
                           name);
      return e;
    }
  }
  // The pointer is borrowed from the map. A caller that keeps it must add its own reference, as
  // FetchPrompt does.
  if (base != nullptr) *base = static_cast<AudioSpeechBase *>(value);
  return 0;
}

// The speech-base name of a URI after the prefix, up to "#" or the end,
// into `name`; false when it does not fit.
bool hlp_BaseName(const char *rest, char *name, size_t size) {
  size_t n = 0;
  while (rest[n] != 0 && rest[n] != '#') ++n;
  // The terminator needs a place too, so at most size - 1 characters fit.
  if (n >= size) return false;
  tts_kx_cstdlib_memcpy(name, rest, n);
  name[n] = 0;
  return true;
}

// Rounds to the nearest sample: 12345 tenths at 22050 Hz give 27220.725, stored as 27221. The
// product is taken in 64 bits because at that rate it would pass 32 bits after about 19 seconds.
TAMR_U32 hlp_Samples(TAMR_U32 tenths, TAMR_U16 rate) {
  return (TAMR_U32)(((uint64_t)tenths * rate + 5000) / 10000);
}

}  // namespace

bool tts_kx_audiofetch_IsSpeechBaseUri(const char *uri) {
  return tts_kx_cstdlib_strncmp(uri, KX_AUDIOFETCH_SPEECHBASE_PREFIX, kPrefixLength) == 0;
}

void tts_kx_audiofetch_BaseRelease(AudioSpeechBase *base) {
  if (base == nullptr || --base->refs != 0) return;
  // The lookup is closed through the table, so this must come before the table goes back to the
  // broker.
  if (base->lookup != nullptr) base->lookupTable->pfObjClose(&base->lookup);
  if (base->lookupTable != nullptr) tts_kx_brk_InterfaceRelease(base->broker, base->lookupTable);
  tts_kx_heap_Free(base->heap, base->name);
  tts_kx_heap_Free(base->heap, base);
}

// Adds no reference: both pointers hold only while the caller's own reference keeps the base
// alive.
const ILookup *tts_kx_audiofetch_BaseLookup(const AudioSpeechBase *base, KxLookup **lookup) {
  *lookup = base->lookup;
  return base->lookupTable;
}

TAMR_ERROR tts_kx_audiofetch_OpenBaseMap(AudioFetch *o) {
  return tts_kx_zmitmap_ObjOpen(o->rsrc->pHeap, 0, &o->bases, kBaseElem);
}

TAMR_ERROR tts_kx_audiofetch_FetchPrompt(AudioFetch *o, const char *uri, AudioEntry *entry) {
  // Relies on the caller having checked the prefix with IsSpeechBaseUri.
  const char *rest = uri + kPrefixLength;
  const char *hash = tts_kx_cstdlib_strchr(rest, '#');
  if (hash == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_NO_UNIT, "%s%s", "uri", uri);
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  }
  char name[KX_LOOKUP_NAME_SIZE];
  if (!hlp_BaseName(rest, name, sizeof name)) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_SPEECHBASE, "%s%s", "speechbase",
                         rest);
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  }
  const TAMR_U32 unit = tts_kx_WZ_atou(hash + 1);
  AudioSpeechBase *base = nullptr;
  TAMR_ERROR e = hlp_Register(o, name, &base);
  if (e != 0) return e;
  // The entry owns this reference from here on, even if the unit lookup below fails. Whoever
  // disposes of the entry must then release `entry->base`.
  ++base->refs;
  entry->base = base;
  KxLookupUnitData data{};
  e = base->lookupTable->pfGetUnitData(base->lookup, unit, &data);
  if (e != 0) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_UNIT_DATA, "%s%s%s%u%s%x",
                         "speechbase", name, "unitID", unit, "wzError", e);
    return e;
  }
  entry->rate = base->rate;
  entry->bytesPerSample = 2;
  // Only the position is recorded and no audio is copied. At 16000 Hz a start of 5000 tenths (half
  // a second) becomes sample 8000.
  entry->start = hlp_Samples(data.u32Start, base->rate);
  entry->duration = hlp_Samples(data.u32Duration, base->rate);
  entry->samples = entry->duration;
  return 0;
}

TAMR_ERROR tts_kx_audiofetch_DropStaleBases(AudioFetch *o) {
  const TAMR_U16 engineRate = tts_kx_audiofetch_EngineRate(o);
  zmitmap_iterator *it = nullptr;
  TAMR_ERROR e = tts_kx_zmitmap_IteratorOpen(o->bases, nullptr, 0, &it);
  if (e != 0) return e;
  void *value = nullptr;
  while ((e = tts_kx_zmitmap_IteratorNext(it, nullptr, &value)) == 0) {
    const auto *base = static_cast<const AudioSpeechBase *>(value);
    TAMR_U16 rate = 0;
    // Asks the font again instead of using the stored rate. A font that cannot report its rate is
    // dropped as well.
    if (base->lookupTable->pfFreq(base->lookup, &rate) != 0 || rate != engineRate) {
      // Removing through the iterator lets the loop go on, and runs hlp_BaseFree on the value.
      e = tts_kx_zmitmap_IteratorRemove(it);
      if (e != 0) break;
    }
  }
  tts_kx_zmitmap_IteratorClose(it);
  // Running out of elements is the normal end of the loop and counts as success. Other errors are
  // passed on.
  return tts_kx_err_Cause(e) == KX_ERR_NO_MORE_INPUT ? 0 : e;
}

TAMR_ERROR tts_kx_audiofetch_LoadAPDB(KX_HSAFE hObj, const char *uri) {
  AudioFetch *o = tts_kx_audiofetch_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  if (uri == nullptr || uri[0] == 0) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (!tts_kx_audiofetch_IsSpeechBaseUri(uri)) return 0;
  char name[KX_LOOKUP_NAME_SIZE];
  if (!hlp_BaseName(uri + kPrefixLength, name, sizeof name)) {
    tts_kx_log_OutPublic(hlp_Log(o), &tts_kx_modInfoAudioFetch, KX_AUDIOFETCH_MSG_SPEECHBASE, "%s%s", "speechbase",
                         uri + kPrefixLength);
    return KX_AUDIOFETCH_ERR_INVALID_ARG;
  }
  // Loads are not counted: a second load of the same name finds the existing base, and one
  // ReleaseAPDB removes it.
  return hlp_Register(o, name, nullptr);
}

TAMR_ERROR tts_kx_audiofetch_ReleaseAPDB(KX_HSAFE hObj, const char *uri) {
  AudioFetch *o = tts_kx_audiofetch_Object(hObj);
  if (o == nullptr) return KX_AUDIOFETCH_ERR_INVALID_HANDLE;
  if (uri == nullptr || uri[0] == 0) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  if (!tts_kx_audiofetch_IsSpeechBaseUri(uri)) return 0;
  char name[KX_LOOKUP_NAME_SIZE];
  if (!hlp_BaseName(uri + kPrefixLength, name, sizeof name)) return KX_AUDIOFETCH_ERR_INVALID_ARG;
  // This also removes a base that a prompt fetch registered by itself. A later fetch from it opens
  // the font again.
  return tts_kx_zmitmap_Remove(o->bases, name);
}
