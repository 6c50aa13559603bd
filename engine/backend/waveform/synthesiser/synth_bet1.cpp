// The pipeline component "synth/bet1": instance lifecycle (shared stream
// set and output sink, output stages, voice data by composed name), the
// parameters it listens to, the streams of one synthesis, one block per
// Process call (or the markers alone when no phrase is waiting) and the
// marker triggers that act while the audio leaves.
//
// Output chain in WSOLA mode:
//   joins -> client buffer -> time-scale stage -> volume stage -> PushOutput
//   -> audio and marker streams -> engine output sink
#include "backend/waveform/synthesiser/synth_bet1.h"

#include "backend/unitselection/uselstreams.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "backend/waveform/dsp/tsm.h"
#include "backend/waveform/dsp/vol.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/safeh.h"

namespace {

// Drives a voice from the pipeline's sentence streams to the audio sink, one block per call.
// Opening an instance registers its parameter listeners and builds the output stages from the
// back, since a stage gets its successor when it is opened; reopening then loads the voice, or
// keeps it when its name is unchanged. ProcessStart has to open the streams before Process can
// run, and ProcessEnd closes them. Parameter changes come in through a check and a learn callback,
// while markers act as their audio is released or, without a phrase, in a walk over the marker
// stream.
constexpr TAMR_ERROR kErrInvalidArg = KX_SYNTH_ERR_INVALID_ARG;  // 0x81002007
constexpr TAMR_ERROR kErrRange = KX_SYNTH_ERR_OUT_OF_RANGE;   // 0x8100200f
constexpr TAMR_U16 kDefaultWait = 2;
constexpr TAMR_U16 kMaxWait = 9;

// The phoneme stream must stay first, because synth_Process asks streams[0] whether a phrase is
// waiting. These seven and the two writers have to fit in KX_SYNTH_MAX_STREAMS.
const char *const kReadTypes[] = {
    KX_CONTENT_TYPE_USPHONEMES, KX_CONTENT_TYPE_USIDS,   KX_CONTENT_TYPE_TARGF0,  KX_CONTENT_TYPE_USMARKERS,
    KX_CONTENT_TYPE_USPLOSIVES, KX_CONTENT_TYPE_USDURS, KX_CONTENT_TYPE_MARKERS,
};

TAMR_ERROR hlp_Instance(KX_HSAFE h, SynthInstance **inst) {
  *inst = nullptr;
  // The cast below relies on the tag tested here: instance handles carry KX_SYNTH_CHECK, class
  // handles KX_SYNTH_CLASS_CHECK.
  if (tts_kx_safeh_HandleCheck(h, KX_SYNTH_CHECK, 1) != 0) return KX_SYNTH_ERR_INVALID_HANDLE;
  *inst = static_cast<SynthInstance *>(h.pHandleData);
  return 0;
}

// The decimal value of a parameter text, as unsigned (anything but digits
// ends it).
TAMR_U32 hlp_Decimal(const char *text) {
  // A missing text counts as 0, so a null "waitfactor" is accepted and means no pause.
  if (text == nullptr) return 0;
  return (TAMR_U32)tts_kx_cstdlib_strtoul(text, nullptr, 10);
}

KxParamc *hlp_Store(SynthInstance *inst) { return inst->rsrc->pParamc; }

// PSOLA settings in percent.
constexpr TAMR_U32 kMinPitch = 50, kMaxPitch = 200, kMinRate = 50, kMaxRate = 400;

// A parameter text that reads as a decimal number within [lo, hi]: digits
// only, so that "120x" or an empty text is no number.
bool hlp_InRange(const char *text, TAMR_U32 lo, TAMR_U32 hi) {
  if (text == nullptr || text[0] == 0) return false;
  TAMR_U32 v = 0;
  for (const char *c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (TAMR_U32)(*c - '0');
    // Leaving at the first excess also bounds v: with hi at 400 it cannot pass 4009 before this
    // test, however long the text is.
    if (v > hi) return false;
  }
  return v >= lo;
}

// The interface of a registered object, with a reference taken.
TAMR_ERROR hlp_Shared(RsrcRecord *r, const char *name, const void **table, KX_HSAFE *object) {
  return tts_kx_objc_GetInterface(r->pObjc, name, KX_SYNTH_ERR_INVALID_ARG, table, object);
}

// ---- parameters -------------------------------------------------------------------------

TAMR_ERROR synth_CheckChange(void *user, const char *key, const char *value, int *accept) {
  auto *inst = static_cast<SynthInstance *>(user);
  *accept = 1;
  // Tested before the mode, as the wait factor and the add-on list can change in both modes. A
  // refusal is told by the return code; accept stays 1.
  if (tts_kx_cstdlib_strcmp(key, "waitfactor") == 0) return hlp_Decimal(value) > kMaxWait ? kErrRange : 0;
  if (inst->addonKey != nullptr && tts_kx_cstdlib_strcmp(key, inst->addonKey) == 0) return 0;
  if (inst->mode == KX_SYNTH_MODE_PSOLA) {
    if (tts_kx_cstdlib_strcmp(key, "pitch") == 0) return hlp_InRange(value, kMinPitch, kMaxPitch) ? 0 : kErrRange;
    if (tts_kx_cstdlib_strcmp(key, "rate") == 0) return hlp_InRange(value, kMinRate, kMaxRate) ? 0 : kErrRange;
    return kErrInvalidArg;
  }
  if (tts_kx_cstdlib_strcmp(key, "pitch") == 0) {
    // The joins keep the recorded pitch: only the neutral value is possible.
    return hlp_Decimal(value) == 100 ? 0 : KX_SYNTH_ERR_NOT_SUPPORTED;
  }
  // Other keys are refused either way; the code tells a synthesis still running from one that is
  // done.
  return inst->out.finished == 0 ? KX_SYNTH_ERR_INVALID_STATE : kErrInvalidArg;
}

TAMR_ERROR synth_LearnChange(void *user, const char *key, const char *value) {
  auto *inst = static_cast<SynthInstance *>(user);
  if (tts_kx_cstdlib_strcmp(key, "waitfactor") == 0) return tts_kx_synth_SetWaitPeriod(inst, hlp_Decimal(value));
  if (inst->addonKey != nullptr && tts_kx_cstdlib_strcmp(key, inst->addonKey) == 0) {
    // The store is locked while listeners run, and opening add-ons reads it:
    // the list is applied before the next block (or at the next reopen).
    KxHeap *heap = inst->rsrc->pHeap;
    const size_t n = value != nullptr ? tts_kx_cstdlib_strlen(value) : 0;
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    // The old list is freed after the new copy exists, so lack of memory leaves the earlier
    // pending list in place. A second change before the next block replaces the first.
    if (copy == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
    if (n != 0) tts_kx_cstdlib_memcpy(copy, value, n);
    copy[n] = 0;
    tts_kx_heap_Free(heap, inst->pendingAddons);
    inst->pendingAddons = copy;
    return 0;
  }
  if (inst->mode == KX_SYNTH_MODE_PSOLA) {
    if (tts_kx_cstdlib_strcmp(key, "pitch") == 0) return tts_kx_synth_SetPitch(inst, hlp_Decimal(value));
    if (tts_kx_cstdlib_strcmp(key, "rate") == 0) return tts_kx_synth_SetRate(inst, hlp_Decimal(value));
    return kErrInvalidArg;
  }
  // "pitch" can only have been accepted at 100, which changes nothing.
  if (tts_kx_cstdlib_strcmp(key, "pitch") == 0) return 0;
  return kErrInvalidArg;
}

// The global watcher consults every new or changed parameter: in WSOLA
// mode only "pitch" at 100 passes; every other key is not its business.
TAMR_ERROR synth_CheckNewPitch(void *user, const char *key, const char *value, int *accept) {
  const auto *inst = static_cast<const SynthInstance *>(user);
  *accept = 1;
  if (inst->mode != KX_SYNTH_MODE_WSOLA || key == nullptr || tts_kx_cstdlib_strcmp(key, "pitch") != 0) return 0;
  return hlp_Decimal(value) == 100 ? 0 : KX_SYNTH_ERR_NOT_SUPPORTED;
}

TAMR_ERROR synth_LearnNewPitch(void *, const char *, const char *) { return 0; }

void hlp_Unlisten(SynthInstance *inst, const char *name, TAMR_U32 bit) {
  if ((inst->listening & bit) == 0) return;
  // The global watcher was added under a null name, so it has to be removed with that name and its
  // own listener record.
  tts_kx_paramc_ListenerRemove(hlp_Store(inst), name, bit == KX_SYNTH_LISTEN_NEW_PITCH ? &inst->pitchWatch : &inst->listener);
  inst->listening &= ~bit;
}

// Adds the listener; a parameter that does not exist is not listened to,
// except "pitch": its creation is watched by the global listener.
TAMR_ERROR hlp_Listen(SynthInstance *inst, const char *name, TAMR_U32 bit) {
  TAMR_ERROR e = tts_kx_paramc_ListenerAdd(hlp_Store(inst), name, &inst->listener);
  if (e == 0) {
    inst->listening |= bit;
    return 0;
  }
  if (e != KX_PARAMC_ERR_NOT_FOUND) return e;
  // Reports success without listening: another missing parameter is left alone, and the global
  // watcher is added just once.
  if (bit != KX_SYNTH_LISTEN_PITCH || (inst->listening & KX_SYNTH_LISTEN_NEW_PITCH) != 0) return 0;
  if ((e = tts_kx_paramc_ListenerAdd(hlp_Store(inst), nullptr, &inst->pitchWatch)) == 0)
    inst->listening |= KX_SYNTH_LISTEN_NEW_PITCH;
  return e;
}

// ---- streams ------------------------------------------------------------------------------

TAMR_ERROR hlp_CloseStreams(SynthInstance *inst, bool writersOnly) {
  TAMR_ERROR first = 0;
  // A failed close does not stop the loop, and the first error is returned. With writersOnly the
  // entries and their count stay, so synth_Process can still finish its reads and synth_ProcessEnd
  // can close the readers.
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    SynthStreamEntry &s = inst->streams[k];
    if (writersOnly && s.direction != KX_SYNTHSTREAM_WRITE) continue;
    const TAMR_ERROR e = tts_kx_synthstream_CloseHandle(inst->ss, &s.h, 0);
    if (first == 0) first = e;
  }
  if (!writersOnly) inst->streamCount = 0;
  return first;
}

TAMR_ERROR hlp_OpenStream(SynthInstance *inst, KX_HSAFE hSet, const char *type, TAMR_U32 direction) {
  if (inst->streamCount >= KX_SYNTH_MAX_STREAMS) return KX_SYNTH_ERR_STREAMS;
  SynthStreamEntry &s = inst->streams[inst->streamCount];
  s = SynthStreamEntry{};
  s.direction = direction;
  s.contentType = type;
  const TAMR_ERROR e = inst->ss->StreamOpen(hSet, KX_MOD_SYNTH, type, nullptr, direction, &s.h);
  if (e != 0) {
    s.h = tts_kx_safeh_GetNullHandle();
    return e;
  }
  // Counted after success, so a stream that failed to open is not closed later.
  ++inst->streamCount;
  return 0;
}

// ---- the data part ------------------------------------------------------------------------

TAMR_ERROR hlp_CloseData(SynthInstance *inst) {
  TAMR_ERROR first = synth_loc_CloseParts(inst);
  hlp_Unlisten(inst, "rate", KX_SYNTH_LISTEN_RATE);
  if (inst->addonKey != nullptr) {
    // The listener goes first, since removing it takes the key's text, which is freed next.
    hlp_Unlisten(inst, inst->addonKey, KX_SYNTH_LISTEN_ADDON);
    tts_kx_heap_Free(inst->rsrc->pHeap, inst->addonKey);
    inst->addonKey = nullptr;
  }
  tts_kx_heap_Free(inst->rsrc->pHeap, inst->pendingAddons);
  inst->pendingAddons = nullptr;
  synth_loc_WsolaFree(inst);
  // The empty name tells hlp_Reopen that no voice is loaded, so the next call does a full load
  // instead of keeping the old one.
  inst->dataName[0] = 0;
  return first;
}

// "voiceaddons." and the voice in lower case; the parameter is made when
// missing, and its value applied.
TAMR_ERROR hlp_OpenAddons(SynthInstance *inst) {
  RsrcRecord *r = inst->rsrc;
  const char *voice = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(r->pParamc, "voice", &voice);
  if (e != 0) return e;
  if (voice == nullptr) voice = "";
  static const char kPrefix[] = "voiceaddons.";
  // A voice "XY" gives 12 + 2 = 14 characters, "voiceaddons.xy"; the second copy below takes 3
  // bytes, the closing 0 included.
  const size_t n = sizeof kPrefix - 1 + tts_kx_cstdlib_strlen(voice);
  char *key = static_cast<char *>(tts_kx_heap_Alloc(r->pHeap, n + 1));
  if (key == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(key, kPrefix, sizeof kPrefix - 1);
  tts_kx_cstdlib_memcpy(key + sizeof kPrefix - 1, voice, n + 1 - (sizeof kPrefix - 1));
  tts_kx_vf_MakeLower(key);
  // The instance owns the key from here on, so the error returns below can leave it to
  // hlp_CloseData.
  inst->addonKey = key;
  const char *list = nullptr;
  if (tts_kx_paramc_ParamGetStr(r->pParamc, key, &list) != 0) {
    if ((e = tts_kx_paramc_ParamSetStr(r->pParamc, key, "")) != 0) return e;
    list = nullptr;
  }
  // Opening add-ons sets "voiceaddon", which may move the value: a copy.
  const size_t listLength = list != nullptr ? tts_kx_cstdlib_strlen(list) : 0;
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(r->pHeap, listLength + 1));
  if (copy == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  if (listLength != 0) tts_kx_cstdlib_memcpy(copy, list, listLength);
  copy[listLength] = 0;
  e = synth_UpdateAddons(inst, copy);
  tts_kx_heap_Free(r->pHeap, copy);
  if (e == 0) {
    // Listening starts after the parameter was created and its value applied, so these steps do
    // not come back through synth_LearnChange as a pending list.
    e = tts_kx_paramc_ListenerAdd(r->pParamc, key, &inst->listener);
    if (e == 0) inst->listening |= KX_SYNTH_LISTEN_ADDON;
  }
  return e;
}

// A PSOLA setting in percent: the store's value within its range (absent:
// 100, written to the store; a value out of range counts as 100).
TAMR_ERROR hlp_PsolaSetting(SynthInstance *inst, const char *name, TAMR_U16 *setting) {
  // The first letter tells the two settings apart, so the name must be "rate" or "pitch". A stored
  // rate of 500 gives 100 here, while the store keeps its text.
  const TAMR_U32 lo = name[0] == 'r' ? kMinRate : kMinPitch, hi = name[0] == 'r' ? kMaxRate : kMaxPitch;
  const char *text = nullptr;
  *setting = 100;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(inst), name, &text) != 0) return tts_kx_paramc_ParamSetUInt(hlp_Store(inst), name, 100);
  if (hlp_InRange(text, lo, hi)) *setting = (TAMR_U16)hlp_Decimal(text);
  return 0;
}

TAMR_ERROR hlp_Reopen(SynthInstance *inst) {
  RsrcRecord *r = inst->rsrc;
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(r->pParamc, "voiceaddon", "");
  if (e != 0) return e;
  char name[KX_SYNTH_NAME_SIZE];
  // When the loaded voice already has this name, or the second one tried below, it stays open and
  // just a waiting add-on list is applied.
  if (synth_CreateBrokerString(r, name, 0) == 0 && inst->dataName[0] != 0 && tts_kx_WZ_stricmp(name, inst->dataName) == 0)
    return synth_loc_ApplyPendingAddons(inst);
  bool useConfig = synth_CreateBrokerString(r, name, 1) == 0;
  if (useConfig && inst->dataName[0] != 0 && tts_kx_WZ_stricmp(name, inst->dataName) == 0)
    return synth_loc_ApplyPendingAddons(inst);
  if (useConfig) {
    int found = 0;
    tts_kx_Lookup_CheckForDataFile(inst->hRsrc, name, &found);
    // The second name is used just when its data file is found. Otherwise the first has to be
    // built again, since both share one buffer.
    useConfig = found != 0;
  }
  if (!useConfig && (e = synth_CreateBrokerString(r, name, 0)) != 0) return e;

  if ((e = hlp_CloseData(inst)) != 0) return e;
  TAMR_U32 hz = 0;
  if ((e = tts_kx_paramc_ParamGetUInt(r->pParamc, "frequencyhz", &hz)) != 0) return e;
  // Must be set before the wait period below, which turns the factor into samples with it.
  inst->sampleRate = (TAMR_S32)hz;

  const char *type = nullptr;
  tts_kx_paramc_ParamGetStr(r->pParamc, "typeofsynthesis", &type);
  inst->mode = type != nullptr && tts_kx_cstdlib_strcmp(type, "psola") == 0 ? KX_SYNTH_MODE_PSOLA : KX_SYNTH_MODE_WSOLA;
  if (inst->mode == KX_SYNTH_MODE_PSOLA) {
    // Pitch-synchronous synthesis applies rate and pitch itself; the volume
    // stage is its first output stage.
    if ((e = hlp_PsolaSetting(inst, "rate", &inst->rate)) != 0) return e;
    if ((e = hlp_PsolaSetting(inst, "pitch", &inst->pitch)) != 0) return e;
    if ((e = hlp_Listen(inst, "rate", KX_SYNTH_LISTEN_RATE)) != 0) return e;
    // "pitch" may have come into being only now.
    if ((inst->listening & KX_SYNTH_LISTEN_PITCH) == 0 && (e = hlp_Listen(inst, "pitch", KX_SYNTH_LISTEN_PITCH)) != 0)
      return e;
    // The stage has to be closed and not merely bypassed, because synth_loc_FirstStage picks it
    // whenever it exists.
    if (inst->tsm != nullptr) {
      e = inst->tsmTable->pfObjClose(inst->tsm);
      inst->tsm = nullptr;
      inst->tsmTable = nullptr;
      if (e != 0) return e;
    }
  } else if (inst->tsm == nullptr) {
    const ISynthStageModule *table = nullptr;
    if ((e = tts_kx_tsm_GetInterface(1, &table)) != 0) return e;
    // The volume stage exists since synth_ObjOpen and can be named as successor here. A time-scale
    // stage that is already open is kept across reopens in WSOLA mode.
    const KxSynthStage next{inst->vol, inst->volTable->pfProcess};
    if ((e = table->pfObjOpen(inst->hRsrc, &next, &inst->tsm)) != 0) {
      inst->tsm = nullptr;
      return e;
    }
    inst->tsmTable = table;
  }
  if ((e = tts_kx_synth_Wsola__Wsola(inst)) != 0) return e;
  // The factor is unchanged but the sample rate may not be: factor 2 means 8820 samples at 22050
  // Hz and 4410 at 11025 Hz.
  tts_kx_synth_SetWaitPeriod(inst, inst->waitFactor);
  if ((e = synth_loc_OpenMainPart(inst, name)) != 0) return e;
  if ((e = hlp_OpenAddons(inst)) != 0) return e;
  // Stored last, so a voice counts as loaded once its main part and its add-ons are open.
  tts_kx_cstdlib_memcpy(inst->dataName, name, KX_SYNTH_NAME_SIZE);
  return 0;
}

// Closes everything the instance holds and frees it; the first failure.
TAMR_ERROR hlp_Free(SynthInstance *inst) {
  // This also takes apart an instance that synth_ObjOpen could not finish, which is why stages,
  // stream set and sink are tested for null below.
  RsrcRecord *r = inst->rsrc;
  TAMR_ERROR first = hlp_CloseData(inst);
  const auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  synth_loc_FreeBlock(inst);
  // The time-scale stage is closed before the volume stage, which it hands its output to.
  if (inst->tsm != nullptr) keep(inst->tsmTable->pfObjClose(inst->tsm));
  if (inst->vol != nullptr) keep(inst->volTable->pfObjClose(inst->vol));
  // The listener records lie inside the instance, so they have to leave the parameter store before
  // the instance is freed.
  hlp_Unlisten(inst, "waitfactor", KX_SYNTH_LISTEN_WAIT);
  hlp_Unlisten(inst, "pitch", KX_SYNTH_LISTEN_PITCH);
  hlp_Unlisten(inst, nullptr, KX_SYNTH_LISTEN_NEW_PITCH);
  if (inst->ss != nullptr) {
    // Closing a stream goes through the stream set, so the set is let go afterwards.
    keep(hlp_CloseStreams(inst, false));
    tts_kx_synthstream_Unhold(r->pObjc, &inst->ss);
  }
  if (inst->sink != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, "SYNTHOUTPUTSINK");
  tts_kx_heap_Free(r->pHeap, inst);
  return first;
}

// ---- one Process call without a phrase: the markers alone -------------------------------

struct MarkerWalk {
  SynthInstance *inst;
  KxSynthStage first;
  TAMR_S16 *buffer = nullptr;
  TAMR_U32 capacity = 0;
  bool held = false;

  TAMR_ERROR Request() {
    buffer = nullptr;
    capacity = 0;
    // Mode 0 without markers asks the first stage for a buffer. held tells whether samples may be
    // written; without a buffer the capacity is forced to 0.
    const TAMR_ERROR e = first.pfProcess(first.object, 0, &buffer, &capacity, nullptr, 0);
    held = e == 0 && buffer != nullptr;
    if (!held) capacity = 0;
    return e;
  }
  TAMR_ERROR Hand(TAMR_U32 mode, TAMR_U32 samples, MarkerT *markers, TAMR_U32 count) {
    TAMR_U32 n = samples;
    // n goes in as the samples delivered and comes back as the room in the next buffer, so a new
    // request is needed only when held ends up false.
    const TAMR_ERROR e = first.pfProcess(first.object, mode, &buffer, &n, markers, count);
    held = e == 0 && buffer != nullptr && n != 0;
    capacity = held ? n : 0;
    return e;
  }
};

TAMR_ERROR hlp_MarkersOnly(SynthInstance *inst) {
  SynthStreamEntry *s = nullptr;
  TAMR_ERROR e = tts_kx_Synth_RetrieveInputBlock(inst, KX_CONTENT_TYPE_MARKERS, &s);
  if (e != 0) return e;
  const TAMR_U32 count = s->length / (TAMR_U32)sizeof(MarkerT);
  if (count == 0) return 0;
  KxHeap *heap = inst->rsrc->pHeap;
  auto *markers = static_cast<MarkerT *>(tts_kx_heap_Alloc(heap, (size_t)count * sizeof(MarkerT)));
  if (markers == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  // The walk works on its own copy, because curPos and curLen are rewritten before the markers go
  // to the stages.
  tts_kx_cstdlib_memcpy(markers, s->data, (size_t)count * sizeof(MarkerT));
  MarkerWalk w{inst, synth_loc_FirstStage(inst)};
  TAMR_U32 handed = 0;
  for (TAMR_U32 k = 0; k < count && e == 0; ++k) {
    MarkerT &m = markers[k];
    m.curPos = 0;
    m.curLen = 0;
    if (m.type == MARKER_SET_DEFAULT) {
      e = tts_kx_synth_ResetParams(inst);
    } else if (m.type == MARKER_SET_WAIT_FACTOR) {
      // Goes through the store, whose listener then sets the pause in samples. A refused value
      // ends the walk with its error.
      e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "waitfactor", (TAMR_U32)m.arg.number);
    } else if (m.type == MARKER_INSERT_PAUSE && (TAMR_S32)(TAMR_U32)m.arg.number > 0) {
      TAMR_S32 left = tts_kx_Convert2SamplesX(inst, (TAMR_S32)(TAMR_U32)m.arg.number);
      if (!w.held) e = w.Request();
      // A pause longer than the buffer goes out in pieces: 2500 samples into buffers of 1000 make
      // 1000, 1000 and 500. The markers waiting up to and including the pause go with the first
      // piece, later pieces carry none. The loop also ends when the stage gives no further buffer.
      while (e == 0 && left > 0 && w.held) {
        const TAMR_U32 piece = (TAMR_U32)left < w.capacity ? (TAMR_U32)left : w.capacity;
        tts_kx_cstdlib_memset(w.buffer, 0, (size_t)piece * sizeof(TAMR_S16));
        e = w.Hand(KX_OUT_MODE_DATA, piece, markers + handed, k + 1 - handed);
        handed = k + 1;
        left -= (TAMR_S32)piece;
      }
    }
  }
  // The last hand-over ends the stages' block, with the markers left.
  if (e == 0 && (handed < count || w.held)) {
    // Markers without a pause have requested no buffer so far. A buffer still held is closed here
    // with 0 samples, even when the markers are all handed over.
    if (!w.held) e = w.Request();
    TAMR_U32 none = 0;
    TAMR_S16 *buffer = w.buffer;
    if (e == 0) e = w.first.pfProcess(w.first.object, KX_OUT_MODE_LAST, &buffer, &none, markers + handed, count - handed);
  }
  tts_kx_heap_Free(heap, markers);
  return e;
}

// ---- the table's operations ---------------------------------------------------------------

TAMR_ERROR synth_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return kErrInvalidArg;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  *phClass = KX_HSAFE{r, KX_SYNTH_CLASS_CHECK};
  return 0;
}

// The class handle points at the resource record and owns no memory, so there is nothing to free.
TAMR_ERROR synth_ClassClose(KX_HSAFE) { return 0; }

TAMR_ERROR synth_ObjReopen(KX_HSAFE hObj) {
  SynthInstance *inst = nullptr;
  const TAMR_ERROR e = hlp_Instance(hObj, &inst);
  if (e != 0) return e;
  const TAMR_ERROR r = hlp_Reopen(inst);
  // A failed reopen leaves no voice behind, so that the next one tries again.
  if (r != 0) hlp_CloseData(inst);
  return r;
}

TAMR_ERROR synth_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return kErrInvalidArg;
  *phObj = tts_kx_safeh_GetNullHandle();
  if (tts_kx_safeh_HandleCheck(hClass, KX_SYNTH_CLASS_CHECK, 1) != 0) return KX_SYNTH_ERR_INVALID_HANDLE;
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr || r->pParamc == nullptr)
    return KX_SYNTH_ERR_INVALID_HANDLE;
  auto *inst = tts_kx_heap_New<SynthInstance>(r->pHeap);
  if (inst == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  inst->hRsrc = hRsrc;
  inst->rsrc = r;
  inst->classRsrc = static_cast<RsrcRecord *>(hClass.pHandleData);
  inst->out.mode = KX_OUT_MODE_DATA;
  // No synthesis is running yet; synth_CheckChange chooses its error code by this field.
  inst->out.finished = 1;
  inst->appendWait = 1;
  inst->mode = KX_SYNTH_MODE_WSOLA;
  inst->waitFactor = kDefaultWait;
  inst->listener = KxParamListener{inst, &synth_CheckChange, &synth_LearnChange};
  inst->pitchWatch = KxParamListener{inst, &synth_CheckNewPitch, &synth_LearnNewPitch};
  const void *table = nullptr;
  KX_HSAFE object{};
  TAMR_ERROR e = hlp_Shared(r, "SYNTHSTREAM", &table, nullptr);
  if (e == 0) {
    inst->ss = static_cast<const ISynthStream *>(table);
    e = hlp_Shared(r, "SYNTHOUTPUTSINK", &table, &object);
  }
  if (e == 0) {
    inst->sink = static_cast<const ISynthOutputSink *>(table);
    inst->hSink = object;
    const char *wait = nullptr;
    if (tts_kx_paramc_ParamGetStr(r->pParamc, "waitfactor", &wait) != 0) {
      // Created when missing, since hlp_Listen passes over a parameter that does not exist. A
      // stored value above 9 counts as the default 2, while the store keeps its text.
      e = tts_kx_paramc_ParamSetUInt(r->pParamc, "waitfactor", kDefaultWait);
    } else {
      const TAMR_U32 v = hlp_Decimal(wait);
      inst->waitFactor = v > kMaxWait ? kDefaultWait : (TAMR_U16)v;
    }
  }
  if (e == 0) e = hlp_Listen(inst, "waitfactor", KX_SYNTH_LISTEN_WAIT);
  if (e == 0) e = hlp_Listen(inst, "pitch", KX_SYNTH_LISTEN_PITCH);
  if (e == 0) {
    const ISynthStageModule *vol = nullptr;
    e = tts_kx_vol_GetInterface(1, &vol);
    // PushOutput is the end of the chain and has to be known before the volume stage opens, just
    // as that stage has to exist before the time-scale stage.
    const KxSynthStage push{inst, &PushOutput};
    if (e == 0 && (e = vol->pfObjOpen(hRsrc, &push, &inst->vol)) == 0) inst->volTable = vol;
    if (e != 0) inst->vol = nullptr;
  }
  if (e == 0) {
    *phObj = KX_HSAFE{inst, KX_SYNTH_CHECK};
    e = synth_ObjReopen(*phObj);
  }
  if (e != 0) {
    *phObj = tts_kx_safeh_GetNullHandle();
    // After a failed reopen this runs hlp_CloseData again; the cleared listening bits and the null
    // key make it pass over what is already gone.
    hlp_Free(inst);
  }
  return e;
}

TAMR_ERROR synth_ObjClose(KX_HSAFE hObj) {
  SynthInstance *inst = nullptr;
  const TAMR_ERROR e = hlp_Instance(hObj, &inst);
  return e != 0 ? e : hlp_Free(inst);
}

TAMR_ERROR synth_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  SynthInstance *inst = nullptr;
  TAMR_ERROR e = hlp_Instance(hObj, &inst);
  if (e != 0) return e;
  // Closes streams left by an earlier start that was not ended, so that the phoneme stream gets
  // index 0 again.
  hlp_CloseStreams(inst, false);
  for (const char *type : kReadTypes)
    if (e == 0) e = hlp_OpenStream(inst, hSet, type, KX_SYNTHSTREAM_READ);
  if (e == 0) {
    // hlp_OpenStream appends, so the current count is the index the new entry will get.
    inst->markerOut = inst->streamCount;
    e = hlp_OpenStream(inst, hSet, KX_CONTENT_TYPE_MARKERS, KX_SYNTHSTREAM_WRITE);
  }
  if (e == 0) {
    char rate[16];
    // The sample rate is part of the audio type, "22050" behind the prefix for instance, so a
    // reopen with another frequency shows in the stream type at the next start.
    tts_kx_WZ_utoa((unsigned)inst->sampleRate, rate, 10);
    tts_kx_auxil_strlcpy(inst->audioType, KX_SYNTH_AUDIO_PREFIX, sizeof inst->audioType);
    tts_kx_auxil_strlcat(inst->audioType, rate, sizeof inst->audioType);
    inst->audioOut = inst->streamCount;
    e = hlp_OpenStream(inst, hSet, inst->audioType, KX_SYNTHSTREAM_WRITE);
  }
  if (e != 0) hlp_CloseStreams(inst, false);
  return e;
}

TAMR_ERROR synth_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  SynthInstance *inst = nullptr;
  TAMR_ERROR e = hlp_Instance(hObj, &inst);
  if (e != 0) return e;
  if (inst->streamCount == 0) return KX_SYNTH_ERR_NOT_FOUND;
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) {
    inst->streams[k].data = nullptr;
    inst->streams[k].length = 0;
    inst->streams[k].taken = false;
  }
  TAMR_U32 waiting = 0, ended = 0;
  e = inst->ss->GetRemaining(inst->streams[0].h, &waiting, &ended);
  if (e == 0) e = synth_loc_ApplyPendingAddons(inst);
  if (e == 0) e = waiting != 0 ? tts_kx_synth_doWsolaSynthesis(inst) : hlp_MarkersOnly(inst);
  // With no phrase waiting and the input ended, the writers are closed after the last markers went
  // out. The readers stay open for the loop below.
  if (e == 0 && waiting == 0 && ended != 0) e = hlp_CloseStreams(inst, true);
  if (e == 0) {
    // Input is released after the block has succeeded, and just from streams this call took, so an
    // earlier error leaves the reads unfinished.
    for (TAMR_U32 k = 0; k < inst->streamCount && e == 0; ++k) {
      SynthStreamEntry &s = inst->streams[k];
      if (s.direction == KX_SYNTHSTREAM_READ && s.taken) e = inst->ss->ReadDirectEnd(s.h, s.length);
    }
  }
  // An error ends the synthesis like a regular end does: the parts are shut down and finished is
  // set in both cases.
  if (e != 0 || tts_kx_InOut__IsEndState(inst)) {
    synth_loc_DeInitParts(inst);
    inst->out.finished = 1;
  }
  return e;
}

TAMR_ERROR synth_ProcessEnd(KX_HSAFE hObj) {
  SynthInstance *inst = nullptr;
  const TAMR_ERROR e = hlp_Instance(hObj, &inst);
  return e != 0 ? e : hlp_CloseStreams(inst, false);
}

constexpr ISynth ISynthTable = {
    nullptr,         nullptr, synth_ClassOpen, synth_ClassClose, synth_ObjOpen,     synth_ObjClose,
    synth_ObjReopen, nullptr, nullptr,         nullptr,          nullptr,           nullptr,
    synth_ProcessStart, synth_Process, synth_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_synth_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &ISynthTable, kErrInvalidArg, KX_SYNTH_ERR_NOT_SUPPORTED);
}

KxSynthStage synth_loc_FirstStage(SynthInstance *inst) {
  // The time-scale stage exists in WSOLA mode alone, because hlp_Reopen closes it for PSOLA, where
  // the volume stage comes first.
  if (inst->tsm != nullptr) return KxSynthStage{inst->tsm, inst->tsmTable->pfProcess};
  return KxSynthStage{inst->vol, inst->volTable->pfProcess};
}

// ---------------------------------------------------------------------------
// Settings and marker triggers.

TAMR_ERROR tts_kx_synth_ResetParams(SynthInstance *inst) {
  // The stages are reset directly; wait factor, rate and pitch go through the store, whose
  // listeners bring the instance in line. The first error stops the rest.
  TAMR_ERROR e = inst->volTable->pfResetParams(inst->vol);
  if (e == 0 && inst->mode == KX_SYNTH_MODE_WSOLA && inst->tsm != nullptr) e = inst->tsmTable->pfResetParams(inst->tsm);
  if (e == 0) e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "waitfactor", kDefaultWait);
  if (e == 0 && inst->mode == KX_SYNTH_MODE_PSOLA) {
    e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "rate", 100);
    if (e == 0) e = tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "pitch", 100);
  }
  return e;
}

TAMR_ERROR tts_kx_synth_SetWaitPeriod(SynthInstance *inst, TAMR_U32 value) {
  const TAMR_U16 v = (TAMR_U16)value;
  if (v > kMaxWait) return kErrRange;
  inst->waitFactor = v;
  // One step of the factor is a fifth of a second, rounded to whole samples: (22050 * 2 * 2 + 5) /
  // 10 = 8820 for factor 2. The 64-bit product cannot overflow at high sample rates.
  inst->waitSamples = (TAMR_S32)(((int64_t)inst->sampleRate * 2 * v + 5) / 10);
  return 0;
}

TAMR_U16 tts_kx_synth_GetWaitPeriod(const SynthInstance *inst) { return inst->waitFactor; }

TAMR_ERROR tts_kx_synth_SetRate(SynthInstance *inst, TAMR_U32 value) {
  // Clamps instead of refusing, unlike the listener's check: 30 becomes 50 and 500 becomes 400.
  inst->rate = (TAMR_U16)(value < 50 ? 50 : value > 400 ? 400 : value);
  return 0;
}
TAMR_U16 tts_kx_synth_GetRate(const SynthInstance *inst) { return inst->rate; }

TAMR_ERROR tts_kx_synth_SetPitch(SynthInstance *inst, TAMR_U32 value) {
  inst->pitch = (TAMR_U16)(value < 50 ? 50 : value > 200 ? 200 : value);
  return 0;
}
TAMR_U16 tts_kx_synth_GetPitch(const SynthInstance *inst) { return inst->pitch; }

TAMR_ERROR tts_kx_CheckForVFStateTriggers(SynthInstance *inst, const MarkerT *marker) {
  if (marker->type != MARKER_SET_WAIT_FACTOR) return 0;
  const TAMR_U32 arg = (TAMR_U32)marker->arg.number;
  // A refused value leaves the store's text as it was.
  tts_kx_paramc_ParamSetUInt(hlp_Store(inst), "waitfactor", arg);
  const TAMR_U16 v = (TAMR_U16)arg;
  if (v > kMaxWait) return kErrRange;
  // Set here directly as well, so the new pause does not depend on the store having taken the
  // value.
  inst->waitFactor = v;
  inst->waitSamples = (TAMR_S32)(((int64_t)inst->sampleRate * 2 * v + 5) / 10);
  return 0;
}

TAMR_ERROR tts_kx_synth_ProcessMarkers(SynthInstance *inst) {
  SynthBlock &b = inst->block;
  // The markers from handed up to the released count act now: with 3 and 5 these are markers 3 and
  // 4. handed is not moved here, so the caller has to advance it, or the same markers would act
  // twice.
  const TAMR_U32 released = inst->out.released < b.markerCount ? inst->out.released : b.markerCount;
  for (TAMR_U32 k = inst->out.handed; k < released; ++k) {
    const MarkerT &m = b.markers[k];
    TAMR_ERROR e = 0;
    if (inst->mode == KX_SYNTH_MODE_WSOLA) {
      if (m.type == MARKER_SET_DEFAULT) {
        e = tts_kx_synth_ResetParams(inst);
      } else if (m.type == MARKER_SET_PITCH_100 && (TAMR_U32)m.arg.number != 100) {
        // A pitch marker cannot be followed in this mode, so it is logged and does not stop the
        // block.
        tts_kx_log_OutPublic(inst->rsrc->pLog, &tts_kx_modInfoSynth, KX_SYNTH_MSG_PITCH, "%s%u", "pitch",
                             (unsigned)(TAMR_U32)m.arg.number);
      }
    }
    if (e == 0) e = tts_kx_CheckForVFStateTriggers(inst, &m);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_Psola_GetSynthMode(const SynthInstance *inst, TAMR_U32 *mode, TAMR_U32 *durationModifier) {
  const bool psola = inst->mode == KX_SYNTH_MODE_PSOLA;
  if (mode != nullptr) *mode = psola ? 1 : 0;
  if (durationModifier != nullptr) *durationModifier = psola ? 100 : 0;
  return 0;
}

TAMR_ERROR tts_kx_synth_doWsolaSynthesis(SynthInstance *inst) {
  TAMR_U32 mode = 0;
  tts_kx_Psola_GetSynthMode(inst, &mode, nullptr);
  TAMR_ERROR e = tts_kx_Synth_LinkMsgLayers(inst);
  if (e == 0) e = tts_kx_synthfx_ExtractFeaturesForSynth_Demi(mode == 1, inst);
  if (e == 0) {
    tts_kx_Synth_Reset(inst);
    e = tts_kx_Synth__InitForProcessing(inst);
  }
  if (e == 0) e = tts_kx_InOut__GetClientBuffer(inst);
  // In the end state or without room in the client buffer nothing is synthesised, but the layers
  // are still unlinked below.
  if (e == 0 && !tts_kx_InOut__IsEndState(inst) && inst->out.capacity != 0) {
    inst->join.counter = 0;
    // PSOLA: the pitch targets as they come, the nominal parts at their
    // recorded duration (the duration modifier 100 in permille).
    e = mode == 1 ? synth_loc_PsolaProcess(inst, 0, 0, 1000) : tts_kx_Wsola__Process(inst);
  }
  // Runs after a failure too, even one of the linking itself, so that no layers stay linked. An
  // earlier error takes precedence over the one returned here.
  const TAMR_ERROR u = tts_kx_Synth_UnlinkMsgLayers(inst);
  return e != 0 ? e : u;
}
