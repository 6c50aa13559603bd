// The lookup objects of "synth_lkp": opening over a shared voice record and
// the voice's decoder, unit queries, mapped windows of coded speech, and
// the decoded-sample cache.
#include "backend/waveform/decoders/synth_lkp.h"

#include "backend/waveform/decoders/lkp_shared.h"
#include "backend/waveform/decoders/synth_lkp_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"

// Serves unit queries and decoded sample ranges from one voice font. Opening takes a parsed voice
// record, shared through a registry where there is one, then opens the font's data and the decoder
// that the record names. Init maps the coded bytes of a sample range as a window, Decode reads on
// through that window, and DeInit unmaps it. GetDecodedData sits on top of these three and keeps
// the samples of its current run in a cache, so that nearby ranges need no new run. An object has
// one window, so a new Init ends the run before it.
struct KxLookup {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  KxObjc *registry;  // where the record came from; null: the object owns it
  char szName[KX_LOOKUP_NAME_SIZE];
  VfntVoice *voice;
  KX_HSAFE hDecoder;
  const dec_I *dec;
  KxBrkData *data;
  // The mapped window of coded speech.
  bool windowOpen;
  const uint8_t *window;  // null for an empty window
  // While a window is open, consumed + remaining is its size in bytes.
  TAMR_U32 consumed;
  TAMR_U32 remaining;
  // Decoded-sample cache.
  TAMR_S16 *cache;
  TAMR_U32 cacheCapacity;
  // cache[0] is sample cacheFirst of the recording, and cacheCount samples from there are filled.
  // hlp_Fill counts on the decoder's next sample being cacheFirst + cacheCount.
  TAMR_U32 cacheFirst;
  TAMR_U32 cacheCount;
};

namespace {

KxBroker *hlp_Broker(const KxLookup *l) { return l->rsrc->pBroker; }

// Overwrites the window pointer without unmapping, so callers run DeInit first. A failure leaves
// the window closed, and Decode then refuses to run.
TAMR_ERROR hlp_MapWindow(KxLookup *l, TAMR_U32 offset, TAMR_U32 bytes) {
  l->windowOpen = false;
  l->window = nullptr;
  l->consumed = 0;
  l->remaining = 0;
  if (bytes > 0) {
    // The offset counts from the start of the coded speech, the broker's from the start of the
    // data. In 64 bits 0xfffffff0 + 0x20 is 0x100000010 and is rejected; in 32 bits it would wrap
    // to 0x10.
    const uint64_t at = (uint64_t)l->voice->u32SpeechOffset + offset;
    if (at > 0xffffffffu) return KX_SYNTH_ERR_OUT_OF_RANGE;
    const void *p = nullptr;
    TAMR_ERROR e = tts_kx_brk_DataMap(hlp_Broker(l), l->data, (TAMR_U32)at, bytes, &p);
    if (e != 0) return e;
    l->window = static_cast<const uint8_t *>(p);
  }
  // An empty window counts as open too, with a null pointer, so Decode accepts it and passes the
  // decoder 0 bytes.
  l->windowOpen = true;
  l->remaining = bytes;
  return 0;
}

// Starts the cache over at `first`: a new decoding run of `capacity` samples.
TAMR_ERROR hlp_Restart(KxLookup *l, TAMR_U32 first, TAMR_U32 count) {
  TAMR_ERROR e = tts_kx_Lookup_DeInit(l);
  if (e != 0) return e;
  // The cache only grows: a request for 30000 samples raises the initial 22050 to 30000, and it
  // keeps that size.
  if (l->cacheCapacity < count) {
    void *grown = tts_kx_heap_Realloc(l->rsrc->pHeap, l->cache, (size_t)count * sizeof(TAMR_S16));
    if (grown == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
    l->cache = static_cast<TAMR_S16 *>(grown);
    l->cacheCapacity = count;
  }
  l->cacheFirst = first;
  l->cacheCount = 0;
  // Requests a whole cache of samples, not just count, so that later ranges can go on in the same
  // run. From sample 5000 with a capacity of 22050, the request reaches up to sample 27049.
  return tts_kx_Lookup_Init(l, first, l->cacheCapacity);
}

// Decodes onto the end of the cache until it reaches `end` or the window
// runs dry.
TAMR_ERROR hlp_Fill(KxLookup *l, uint64_t end) {
  // Callers keep end within cacheFirst + cacheCapacity, which bounds the writes and lets n fit 32
  // bits.
  while ((uint64_t)l->cacheFirst + l->cacheCount < end) {
    TAMR_U32 n = (TAMR_U32)(end - l->cacheFirst - l->cacheCount);
    TAMR_ERROR e = tts_kx_Lookup_Decode(l, &n, l->cache + l->cacheCount);
    if (e != 0) return e;
    // A decoder that produces nothing ends the run; without this test the loop would not stop.
    if (n == 0) break;
    l->cacheCount += n;
  }
  return 0;
}

TAMR_ERROR hlp_VoiceOpen(KX_HRESOURCE hRsrc, const char *name, void **record) {
  VfntVoice *v = nullptr;
  TAMR_ERROR e = lookup_loc_VoiceOpenBroker(hRsrc, name, &v);
  *record = v;
  return e;
}

void hlp_VoiceClose(KxHeap *heap, void *record) { tts_kx_lookup_VoiceClose(heap, static_cast<VfntVoice *>(record)); }

// Opening and releasing a record both pass this kind, so the two functions in it have to stay a
// matching pair.
const KxLkpRecordKind kVoiceKind = {KX_LOOKUP_VOICE_CHECK, &hlp_VoiceOpen, &hlp_VoiceClose};

TAMR_ERROR hlp_OpenVoice(KxLookup *l, const RsrcRecord *classRsrc) {
  KxObjc *registry = classRsrc != nullptr && classRsrc->pObjc != nullptr ? classRsrc->pObjc : l->rsrc->pObjc;
  void *record = nullptr;
  TAMR_ERROR e = tts_kx_lkp_RecordOpen(l->hRsrc, registry, l->szName, &kVoiceKind, &record);
  if (e != 0) return e;
  // Kept for ObjClose, which has to release the record through the registry it came from.
  l->registry = registry;
  l->voice = static_cast<VfntVoice *>(record);
  return 0;
}

const ILookup kLookupInterface = {
    {nullptr, nullptr, nullptr, nullptr},
    &tts_kx_Lookup_ObjOpen,
    &tts_kx_Lookup_ObjClose,
    &tts_kx_Lookup_Init,
    &tts_kx_Lookup_Init_II,
    &tts_kx_Lookup_DeInit,
    &tts_kx_Lookup_Decode,
    &tts_kx_Lookup_GetUnitData,
    &tts_kx_Lookup_Freq,
    &tts_kx_Lookup_AvgSpeed,
    &tts_kx_Lookup_NrUnits,
    &tts_kx_Lookup_CheckForDataFile,
};

}  // namespace

TAMR_ERROR tts_kx_Lookup_ObjOpen(KX_HRESOURCE hRsrc, const RsrcRecord *classRsrc, const char *name,
                                 KxLookup **lookup) {
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *lookup = nullptr;
  if (name == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  if (tts_kx_cstdlib_strlen(name) >= KX_LOOKUP_NAME_SIZE) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *l = tts_kx_heap_New<KxLookup>(rsrc->pHeap);
  if (l == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  l->rsrc = rsrc;
  l->hRsrc = hRsrc;
  tts_kx_auxil_strlcpy(l->szName, name, sizeof l->szName);
  // The voice comes first, because the decoder's name and initialisation data are read from it.
  e = hlp_OpenVoice(l, classRsrc);
  if (e == 0) e = tts_kx_brk_DataOpen(hlp_Broker(l), name, &l->data);
  if (e == 0) {
    KX_HSAFE cls{};
    const void *table = nullptr;
    e = tts_kx_brk_InterfaceQuery(hlp_Broker(l), l->voice->szDecoder, 1, &cls, &table);
    if (e == 0) l->dec = static_cast<const dec_I *>(table);
  }
  // These are the four decoder functions that the lookup calls. They are tested once here, so the
  // later calls go without a test.
  if (e == 0 && (l->dec->pfGenDecOpen == nullptr || l->dec->pfGenDecClose == nullptr ||
                 l->dec->pfGenDecGetInfo == nullptr || l->dec->pfGenDecProcess == nullptr))
    e = KX_SYNTH_ERR_NOT_SUPPORTED;
  if (e == 0) e = l->dec->pfGenDecOpen(hRsrc, l->voice->pCoderData, l->voice->u32CoderBytes, &l->hDecoder);
  if (e == 0) {
    l->cache = tts_kx_heap_New<TAMR_S16>(rsrc->pHeap, KX_LOOKUP_CACHE_SAMPLES);
    if (l->cache == nullptr) e = KX_SYNTH_ERR_NO_MEMORY;
    l->cacheCapacity = l->cache != nullptr ? KX_LOOKUP_CACHE_SAMPLES : 0;
  }
  if (e != 0) {
    tts_kx_Lookup_ObjClose(&l);
    return e;
  }
  *lookup = l;
  return 0;
}

TAMR_ERROR tts_kx_Lookup_ObjClose(KxLookup **holder) {
  if (holder == nullptr || *holder == nullptr) return 0;
  KxLookup *l = *holder;
  KxHeap *heap = l->rsrc->pHeap;
  // The window goes first, as unmapping needs the data handle that is closed further down. The
  // first error is kept while the later steps still run.
  TAMR_ERROR result = tts_kx_Lookup_DeInit(l);
  tts_kx_heap_Free(heap, l->cache);
  if (l->dec != nullptr && !tts_kx_safeh_HandlesEqual(l->hDecoder, tts_kx_safeh_GetNullHandle())) {
    // The decoder was opened with coder data from the voice record and through dec, so it is
    // closed before either is released.
    const TAMR_ERROR e = l->dec->pfGenDecClose(l->hDecoder);
    if (result == 0) result = e;
  }
  tts_kx_lkp_RecordRelease(heap, l->registry, l->szName, &kVoiceKind, l->voice);
  if (l->data != nullptr) {
    const TAMR_ERROR e = tts_kx_brk_DataClose(hlp_Broker(l), l->data);
    if (result == 0) result = e;
  }
  if (l->dec != nullptr) {
    const TAMR_ERROR e = tts_kx_brk_InterfaceRelease(hlp_Broker(l), l->dec);
    if (result == 0) result = e;
  }
  tts_kx_heap_Free(heap, l);
  *holder = nullptr;
  return result;
}

// Here start and count are copies, so changes that the decoder makes to the range do not reach the
// caller. Init_II passes them on.
TAMR_ERROR tts_kx_Lookup_Init(KxLookup *lookup, TAMR_U32 start, TAMR_U32 count) {
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  // A window still mapped would be lost: release it first.
  TAMR_ERROR e = tts_kx_Lookup_DeInit(lookup);
  if (e != 0) return e;
  TAMR_U32 offset = 0, bytes = 0;
  e = lookup->dec->pfGenDecGetInfo(lookup->hDecoder, &start, &count, nullptr, &offset, &bytes);
  if (e != 0) return e;
  const TAMR_U32 speech = lookup->voice->u32SpeechBytes;
  // With 10000 bytes of speech, 800 bytes at offset 9500 become 500, and offset 10000 gives an
  // empty window. The first test keeps the subtraction from wrapping.
  if (offset >= speech)
    bytes = 0;
  else if (bytes > speech - offset)
    bytes = speech - offset;
  return hlp_MapWindow(lookup, offset, bytes);
}

TAMR_ERROR tts_kx_Lookup_Init_II(KxLookup *lookup, TAMR_U32 *start, TAMR_U32 *count) {
  if (lookup == nullptr || start == nullptr || count == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  TAMR_ERROR e = tts_kx_Lookup_DeInit(lookup);
  if (e != 0) return e;
  TAMR_U32 offset = 0, bytes = 0;
  e = lookup->dec->pfGenDecGetInfo(lookup->hDecoder, start, count, nullptr, &offset, &bytes);
  if (e != 0) return e;
  return hlp_MapWindow(lookup, offset, bytes);
}

TAMR_ERROR tts_kx_Lookup_DeInit(KxLookup *lookup) {
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  TAMR_ERROR e = 0;
  // The members below are cleared even when unmapping fails, so a second call does not unmap
  // again. The cached samples stay, but with windowOpen false GetDecodedData starts a new run.
  if (lookup->window != nullptr) e = tts_kx_brk_DataUnmap(hlp_Broker(lookup), lookup->data, lookup->window);
  lookup->windowOpen = false;
  lookup->window = nullptr;
  lookup->consumed = 0;
  lookup->remaining = 0;
  return e;
}

TAMR_ERROR tts_kx_Lookup_Decode(KxLookup *lookup, TAMR_U32 *count, TAMR_S16 *samples) {
  if (lookup == nullptr || count == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  // A zero count succeeds before the window or the buffer is looked at.
  if (*count == 0) return 0;
  if (!lookup->windowOpen) return KX_SYNTH_ERR_INVALID_STATE;
  if (*count > KX_LOOKUP_MAX_DECODE) return KX_SYNTH_ERR_INVALID_ARG;
  if (samples == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  // Goes in as the bytes left in the window and comes back as the bytes the decoder used up.
  TAMR_U32 bytes = lookup->remaining;
  const uint8_t *at = lookup->window != nullptr ? lookup->window + lookup->consumed : nullptr;
  TAMR_ERROR e = lookup->dec->pfGenDecProcess(lookup->hDecoder, at, &bytes, samples, count);
  if (bytes > lookup->remaining) bytes = lookup->remaining;  // a decoder never reports more than it was given
  lookup->consumed += bytes;
  lookup->remaining -= bytes;
  return e;
}

TAMR_ERROR tts_kx_Lookup_GetUnitData(KxLookup *lookup, TAMR_U32 index, KxLookupUnitData *unit) {
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  return tts_kx_lookup_VoiceUnit(lookup->voice, index, unit);
}

TAMR_ERROR tts_kx_Lookup_Freq(KxLookup *lookup, TAMR_U16 *freq) {
  if (freq != nullptr) *freq = 0;
  if (lookup == nullptr || freq == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *freq = lookup->voice->u16Freq;
  // A stored 0 stands for a value the font does not give, so the caller gets 0 together with the
  // error. AvgSpeed and NrUnits follow the same pattern.
  return *freq == 0 ? KX_SYNTH_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_Lookup_AvgSpeed(KxLookup *lookup, TAMR_U16 *speed) {
  if (speed != nullptr) *speed = 0;
  if (lookup == nullptr || speed == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *speed = lookup->voice->u16AvgSpeed;
  return *speed == 0 ? KX_SYNTH_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_Lookup_NrUnits(KxLookup *lookup, TAMR_U32 *count) {
  if (count != nullptr) *count = 0;
  if (lookup == nullptr || count == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *count = lookup->voice->u32UnitCount;
  return *count == 0 ? KX_SYNTH_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_Lookup_CheckForDataFile(KX_HRESOURCE hRsrc, const char *name, int *found) {
  if (found == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *found = 0;
  if (name == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  char form[5] = "VFNT";
  zmitriff_reader *reader = nullptr;
  // A font that does not open comes back as the open's error with *found at 0, not as success.
  TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, name, form,
                                                KX_LOOKUP_VERSION, &reader);
  if (e == 0) {
    *found = 1;
    tts_kx_zmitriff_reader_ObjClose(reader);
  }
  return e;
}

TAMR_ERROR tts_kx_Lookup_GetDecodedData(KxLookup *lookup, TAMR_U32 first, TAMR_U32 count, TAMR_S16 *samples) {
  if (lookup == nullptr || (samples == nullptr && count > 0)) return KX_SYNTH_ERR_NULL_ARG;
  if (count == 0) return 0;
  KxLookup *l = lookup;
  const uint64_t end = (uint64_t)first + count;
  const uint64_t cacheEnd = (uint64_t)l->cacheFirst + l->cacheCount;
  // The range may start inside the cached samples or right behind them, and must end within the
  // capacity. With cacheFirst 1000 and 500 samples cached, a range from 1500 is served by decoding
  // on, while 1501 would leave a gap and restarts.
  const bool serves = l->windowOpen && first >= l->cacheFirst && first <= cacheEnd &&
                      end <= (uint64_t)l->cacheFirst + l->cacheCapacity;
  TAMR_ERROR e = serves ? 0 : hlp_Restart(l, first, count);
  if (e == 0) e = hlp_Fill(l, end);
  // A run that stopped short (its request was cut, at the end of a chunk
  // for instance) starts over at the range itself.
  if (e == 0 && serves && (uint64_t)l->cacheFirst + l->cacheCount < end && l->cacheFirst != first) {
    e = hlp_Restart(l, first, count);
    if (e == 0) e = hlp_Fill(l, end);
  }
  if (e != 0) return e;
  // Cannot go below 0: a served range starts no later than the cached end, and after a restart
  // cacheFirst equals first.
  const uint64_t have = (uint64_t)l->cacheFirst + l->cacheCount - first;
  const TAMR_U32 n = have < count ? (TAMR_U32)have : count;
  tts_kx_cstdlib_memcpy(samples, l->cache + (first - l->cacheFirst), (size_t)n * sizeof(TAMR_S16));
  // With 400 samples asked and 150 there, 250 zeros follow and the call still succeeds.
  tts_kx_cstdlib_memset(samples + n, 0, (size_t)(count - n) * sizeof(TAMR_S16));
  return 0;
}

TAMR_ERROR tts_kx_Lookup_Fingerprint(KxLookup *lookup, char *buffer, size_t capacity) {
  if (lookup == nullptr || buffer == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  const VfntVoice *v = lookup->voice;
  if (v->pszFingerprint != nullptr) {
    const size_t n = tts_kx_auxil_strlcpy(buffer, v->pszFingerprint, capacity);
    // The copy returns the full source length, so a result of capacity or more means that the text
    // was cut.
    return n >= capacity ? KX_SYNTH_ERR_NOT_SUPPORTED : 0;
  }
  return tts_kx_lkp_NameFingerprint(lookup->szName, v->u32UnitCount, buffer, capacity) ? 0
                                                                                     : KX_SYNTH_ERR_NOT_SUPPORTED;
}

// Hands out a pointer into the voice record rather than a copy, so it must not be used after
// ObjClose.
TAMR_ERROR tts_kx_Lookup_GetComponentID(KxLookup *lookup, const char **id) {
  if (id == nullptr) return KX_LOOKUP_ERR_NULL_OUT;
  *id = nullptr;
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *id = lookup->voice->szComponentId;
  return 0;
}

TAMR_ERROR tts_kx_lookup_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kLookupInterface, KX_SYNTH_ERR_NULL_ARG, KX_SYNTH_ERR_NOT_SUPPORTED);
}
