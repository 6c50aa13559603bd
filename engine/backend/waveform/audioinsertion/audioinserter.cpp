// The audio inserter: markers and audio passed through, insertions spliced
// in chunk by chunk over the calls of one request, and the volume scaler.
//
// Positions. The input marker's current position counts input audio
// samples. Its output position adds the samples inserted so far and, unless
// it is a PHONEME marker, the pause pending at that position (the silence an
// INSERT_PAUSE there stands for in the input audio). An INSERT_AUDIO marker
// splices at that input position plus the pending pause.
#include "backend/waveform/audioinsertion/audioinserter.h"

#include "backend/waveform/audioinsertion/audiofetch.h"
#include "backend/waveform/dsp/vol.h"
#include "backend/waveform/dsp/wsola.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

const TAMR_U16 (&aVolScaleFactor)[101] = aVolPar2Amplif;

const ModInfo tts_kx_modInfoAudioInserter = {"AUDIOINSERTER", "5.0", KX_MOD_AUDIOINSERTER};

namespace {

constexpr TAMR_U32 kWorkSamples = 1024;
constexpr TAMR_U32 kNoPause = 0xffffffffu;

const char *const kFrequency = "frequencyhz";
const char *const kChunk = "audiooutputbufsamples";
const char *const kVolume = "audioinsertervolume";
const char *const kRate = "audioinserterrate";
const char *const kVolumeAdjust = "audioinsertervolumeadjust";
const char *const kRateAdjust = "audioinserterrateadjust";
const char *const kListened[6] = {kFrequency, kChunk, kVolume, kRate, kVolumeAdjust, kRateAdjust};

struct AudioInserter {
  RsrcRecord *rsrc;
  const ISynthStream *ss;
  bool ssHeld;
  const ITFAudioUri *af;  // null: no fetcher
  KX_HSAFE hFetcher;
  bool afHeld;
  KxParamListener listener;
  TAMR_U32 listening;  // one bit per name of kListened
  // Settings, kept in step by the listener.
  TAMR_U32 sampleRate;
  TAMR_U32 chunk;
  TAMR_U32 volume;
  TAMR_U32 rate;
  bool volumeAdjust;
  bool rateAdjust;
  // Streams of the running request.
  SynStrmOpener opener;
  char audioType[40];
  KX_HSAFE audioIn, markersIn, audioOut, markersOut;
  // Per request.
  TAMR_U32 inserted;    // samples added to the output audio
  TAMR_U32 audioRead;   // input audio samples passed on
  TAMR_U32 lastPause;   // input position of the last INSERT_PAUSE
  TAMR_U32 pendingPause;
  bool volumeOverride;
  TAMR_U32 volumeLevel;
  bool rateOverride;
  TAMR_U32 ratePercent;
  // The running insertion.
  KX_HSAFE fetchStream;
  const char *audioName;  // the fetcher's, valid while the stream is open
  TAMR_U32 remaining;
  // The time-scaler at `scalerRate` and its buffers.
  WSOLA *wsola;
  TAMR_U32 scalerRate;
  TAMR_S16 *work;
  TAMR_S16 *readBuffer;
  TAMR_U32 readCapacity;
};

AudioInserter *hlp_Object(KX_HSAFE h) {
  return tts_kx_safeh_HandleCheck(h, KX_AUDIOINS_CHECK, 1) == 0 ? static_cast<AudioInserter *>(h.pHandleData)
                                                                : nullptr;
}

KxLog *hlp_Log(const AudioInserter *a) { return a->rsrc->pLog; }
KX_HSAFE hlp_Null() { return tts_kx_safeh_GetNullHandle(); }
bool hlp_IsNull(KX_HSAFE h) { return h.pHandleData == nullptr; }

void hlp_Public(const AudioInserter *a, TAMR_U32 id, TAMR_ERROR e) {
  tts_kx_log_OutPublic(hlp_Log(a), &tts_kx_modInfoAudioInserter, id, "%s%x", "wzError", e);
}

TAMR_U32 hlp_Value(const char *text) { return (TAMR_U32)tts_kx_cstdlib_atoi(text != nullptr ? text : ""); }

// ---- parameters ----

TAMR_ERROR hlp_Consult(void *user, const char *name, const char *value, int *allow) {
  auto *a = static_cast<AudioInserter *>(user);
  const TAMR_U32 v = hlp_Value(value);
  TAMR_ERROR refusal = 0;
  if (tts_kx_cstdlib_strcmp(name, kFrequency) == 0) {
    if (!hlp_IsNull(a->audioIn) || !hlp_IsNull(a->audioOut)) refusal = KX_AUDIOINS_ERR_STATE;
  } else if (tts_kx_cstdlib_strcmp(name, kVolume) == 0) {
    if (v > 100) refusal = KX_AUDIOINS_ERR_OUT_OF_RANGE;
  } else if (tts_kx_cstdlib_strcmp(name, kRate) == 0) {
    if (v < 50 || v > 400) refusal = KX_AUDIOINS_ERR_OUT_OF_RANGE;
  }
  if (refusal != 0 && allow != nullptr) *allow = 0;
  return refusal;
}

TAMR_ERROR hlp_Notify(void *user, const char *name, const char *value) {
  auto *a = static_cast<AudioInserter *>(user);
  const TAMR_U32 v = hlp_Value(value);
  if (tts_kx_cstdlib_strcmp(name, kFrequency) == 0)
    a->sampleRate = v;
  else if (tts_kx_cstdlib_strcmp(name, kChunk) == 0)
    a->chunk = v == 0 ? kWorkSamples : v;
  else if (tts_kx_cstdlib_strcmp(name, kVolume) == 0)
    a->volume = v;
  else if (tts_kx_cstdlib_strcmp(name, kRate) == 0)
    a->rate = v;
  else if (tts_kx_cstdlib_strcmp(name, kVolumeAdjust) == 0)
    a->volumeAdjust = v != 0;
  else if (tts_kx_cstdlib_strcmp(name, kRateAdjust) == 0)
    a->rateAdjust = v != 0;
  return 0;
}

// The value of a parameter, set to `fallback` first when it is unset.
TAMR_ERROR hlp_Param(AudioInserter *a, const char *name, const char *fallback, TAMR_U32 *value) {
  KxParamc *pc = a->rsrc->pParamc;
  const char *text = nullptr;
  if (tts_kx_paramc_ParamGetStr(pc, name, &text) != 0) {
    const TAMR_ERROR e = tts_kx_paramc_ParamSetStr(pc, name, fallback);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_PARAMETER, "%s%s%s%x",
                           "parameter", name, "wzError", e);
      return e;
    }
    text = fallback;
  }
  *value = hlp_Value(text);
  return 0;
}

TAMR_ERROR hlp_ReadParams(AudioInserter *a) {
  TAMR_U32 v = 0;
  char digits[16];
  TAMR_ERROR e = hlp_Param(a, kFrequency, "8000", &a->sampleRate);
  if (e == 0) e = hlp_Param(a, kChunk, "1024", &a->chunk);
  if (a->chunk == 0) a->chunk = kWorkSamples;
  if (e == 0) e = hlp_Param(a, "volume", "80", &v);
  if (e == 0) e = hlp_Param(a, kVolume, tts_kx_WZ_utoa(v, digits, 10), &a->volume);
  if (e == 0) e = hlp_Param(a, "rate", "100", &v);
  if (e == 0) e = hlp_Param(a, kRate, tts_kx_WZ_utoa(v, digits, 10), &a->rate);
  if (e == 0) e = hlp_Param(a, kVolumeAdjust, "1", &v);
  a->volumeAdjust = v != 0;
  if (e == 0) e = hlp_Param(a, kRateAdjust, "1", &v);
  a->rateAdjust = v != 0;
  return e;
}

// ---- the time-scaler ----

TAMR_ERROR hlp_Scaler(AudioInserter *a) {
  if (a->wsola != nullptr && a->scalerRate == a->sampleRate) return 0;
  tts_kx_WSOLA__Remove(&a->wsola);
  const TAMR_U32 rate = a->sampleRate < 1000 ? 1000 : (a->sampleRate > 65535 ? 65535 : a->sampleRate);
  a->wsola = tts_kx_WSOLA__Create(a->rsrc, (TAMR_U16)rate);
  if (a->wsola == nullptr) return KX_AUDIOINS_ERR_NO_MEMORY;
  tts_kx_WSOLA__SetTimeScaleFactor(a->wsola, 100);
  a->scalerRate = a->sampleRate;
  return 0;
}

// ---- insertion ----

TAMR_U32 hlp_Level(const AudioInserter *a) { return a->volumeOverride ? a->volumeLevel : a->volume; }

// Reads n samples of the insertion into `buffer`, scaled; fewer when the
// stream delivers less than it announced (*shortRead).
TAMR_ERROR hlp_ReadInsert(AudioInserter *a, TAMR_S16 *buffer, TAMR_U32 n, TAMR_U32 *got, bool *shortRead) {
  *got = 0;
  *shortRead = false;
  while (*got < n) {
    TAMR_U32 r = 0;
    const TAMR_ERROR e = a->af->FetchStreamRead(a->fetchStream, n - *got, buffer + *got, &r);
    if (e != 0 && e != KX_AUDIOFETCH_ERR_END) return e;
    if (r == 0) {
      // The stream ends before the samples it announced: so does the insertion.
      *shortRead = true;
      return 0;
    }
    if (a->volumeAdjust) tts_kx_vol_ScaleToLevel(buffer + *got, r, hlp_Level(a));
    *got += r;
  }
  return 0;
}

TAMR_ERROR hlp_InsertAudio(AudioInserter *a) {
  const ISynthStream *ss = a->ss;
  const TAMR_U32 n = a->remaining < a->chunk ? a->remaining : a->chunk;
  TAMR_U32 got = 0;
  bool shortRead = false;
  TAMR_ERROR e = 0;
  if (!a->rateAdjust) {
    void *p = nullptr;
    e = ss->WriteDirectStart(a->audioOut, &p, n * 2);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_AUDIO_OUT, "%s%s%s%x", "uri",
                           a->audioName, "wzError", e);
      return e;
    }
    e = hlp_ReadInsert(a, static_cast<TAMR_S16 *>(p), n, &got, &shortRead);
    if (e != 0) {
      ss->WriteDirectEnd(a->audioOut, 0);
      return e;
    }
    tts_kx_log_OutText(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_LOG_LEVEL_DETAIL, 0,
                       "Insert %u audio samples for %s", got, a->audioName);
    e = ss->WriteDirectEnd(a->audioOut, got * 2);
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_AUDIO_OUT, "%s%s%s%x", "uri",
                           a->audioName, "wzError", e);
      return e;
    }
    a->inserted += got;
  } else {
    if (n > a->readCapacity) {
      void *grown = tts_kx_heap_Realloc(a->rsrc->pHeap, a->readBuffer, (size_t)n * 2);
      if (grown == nullptr) return KX_AUDIOINS_ERR_NO_MEMORY;
      a->readBuffer = static_cast<TAMR_S16 *>(grown);
      a->readCapacity = n;
    }
    e = hlp_ReadInsert(a, a->readBuffer, n, &got, &shortRead);
    if (e != 0) return e;
    const TAMR_U32 last = shortRead || a->remaining <= a->chunk ? 1 : 0;
    const TAMR_U32 percent = a->rateOverride ? a->ratePercent : a->rate;
    TAMR_U32 written = kWorkSamples;
    e = tts_kx_WSOLA__rateChange_bet4_approach(a->wsola, last, (TAMR_S16)percent, a->readBuffer, got, a->work,
                                               &written, ss, a->audioOut);
    a->inserted += written;
    if (e != 0) {
      tts_kx_log_OutPublic(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_AUDIO_OUT, "%s%s%s%x", "uri",
                           a->audioName, "wzError", e);
      return e;
    }
  }
  a->remaining = shortRead ? 0 : a->remaining - got;
  return 0;
}

TAMR_ERROR hlp_InsertAudioEnd(AudioInserter *a) {
  TAMR_ERROR e = 0;
  if (!hlp_IsNull(a->fetchStream)) e = a->af->FetchStreamClose(a->fetchStream, 1);
  a->fetchStream = hlp_Null();
  a->audioName = nullptr;
  a->remaining = 0;
  return e;
}

// Opens the fetched audio of an INSERT_AUDIO argument: by task name, else
// fetched first as a URI.
TAMR_ERROR hlp_OpenInsert(AudioInserter *a, const char *name) {
  TAMR_U32 count = 0;
  TAMR_ERROR e = a->af->FetchStreamOpen(a->hFetcher, name, &a->audioName, &count, &a->fetchStream);
  if (e != 0 && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) {
    const char *task = nullptr;
    e = a->af->Fetch(a->hFetcher, name, nullptr, hlp_Null(), &task);
    if (e == 0) e = a->af->FetchStreamOpen(a->hFetcher, task, &a->audioName, &count, &a->fetchStream);
  }
  if (e != 0) {
    a->fetchStream = hlp_Null();
    a->audioName = nullptr;
    return e;
  }
  a->remaining = count;
  return 0;
}

// ---- markers ----

// Stable exchange sort by output position (the lists are nearly sorted).
void hlp_Sort(MarkerT *m, TAMR_U32 n) {
  for (TAMR_U32 i = 1; i < n; ++i)
    for (TAMR_U32 j = i; j > 0 && m[j - 1].curPos > m[j].curPos; --j) {
      const MarkerT t = m[j - 1];
      m[j - 1] = m[j];
      m[j] = t;
    }
}

TAMR_ERROR hlp_CopyAudio(AudioInserter *a, TAMR_U32 maximumBytes) {
  if (hlp_IsNull(a->audioIn) || maximumBytes == 0) return 0;
  TAMR_U32 copied = 0;
  const TAMR_ERROR e = a->ss->WriteCopy(a->audioOut, a->audioIn, maximumBytes, &copied);
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_AUDIO_OUT, e);
    return e;
  }
  a->audioRead += copied / 2;
  return 0;
}

TAMR_ERROR hlp_AudioState(AudioInserter *a, TAMR_U32 *bytes, TAMR_U32 *finished) {
  *bytes = 0;
  *finished = 1;
  if (hlp_IsNull(a->audioIn)) return 0;
  const TAMR_ERROR e = a->ss->GetRemaining(a->audioIn, bytes, finished);
  if (e != 0) hlp_Public(a, KX_AUDIOINS_MSG_AUDIO_IN, e);
  return e;
}

// Zeros in the output audio up to `position`.
TAMR_ERROR hlp_Silence(AudioInserter *a, TAMR_U32 position) {
  TAMR_U32 bytes = 0;
  TAMR_ERROR e = a->ss->GetPosition(a->audioOut, &bytes);
  const TAMR_U32 length = bytes / 2;
  if (e != 0 || length >= position) return e;
  const TAMR_U32 n = position - length;
  void *p = nullptr;
  e = a->ss->WriteDirectStart(a->audioOut, &p, n * 2);
  if (e == 0) {
    tts_kx_cstdlib_memset(p, 0, (size_t)n * 2);
    e = a->ss->WriteDirectEnd(a->audioOut, n * 2);
  }
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_AUDIO_OUT, e);
    return e;
  }
  // The zeros stand for input positions the audio did not reach: later
  // markers do not move by them.
  tts_kx_log_OutText(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_LOG_LEVEL_DETAIL, 0,
                     "Insert %u silence samples at %u", n, position);
  return 0;
}

// Starts the insertion of an INSERT_AUDIO marker whose output form is `out`.
// *wait when the input audio does not reach the insertion point yet.
TAMR_ERROR hlp_StartInsert(AudioInserter *a, const MarkerT &in, const MarkerT &out, bool *wait) {
  *wait = false;
  const TAMR_U32 point = in.curPos + a->pendingPause;
  TAMR_U32 bytes = 0, finished = 1;
  TAMR_ERROR e = hlp_AudioState(a, &bytes, &finished);
  if (e != 0) return e;
  if (!hlp_IsNull(a->audioIn)) {
    if (!finished && (uint64_t)a->audioRead + bytes / 2 <= point) {
      *wait = true;
      return 0;
    }
    if (point > a->audioRead) e = hlp_CopyAudio(a, (point - a->audioRead) * 2);
    if (e == 0) e = hlp_AudioState(a, &bytes, &finished);
    if (e != 0) return e;
  }
  if (finished) e = hlp_Silence(a, out.curPos);
  if (e != 0) return e;
  KxLog *log = hlp_Log(a);
  const char *uri = in.arg.str != nullptr ? in.arg.str : "";
  const bool tracing = tts_kx_log_HasTraceTuningDataSubscriber(log) != 0;
  if (tracing) tts_kx_log_OutTraceTuningData(log, KX_AUDIOINS_TRACE_INSERT, "%s%s %s%s", "BEG", "", "URI", uri);
  e = hlp_OpenInsert(a, uri);
  if (e != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_FETCH, "%s%s%s%x", "uri", uri, "wzError",
                         e);
  } else {
    e = hlp_InsertAudio(a);
    if (e == 0 && a->remaining == 0) e = hlp_InsertAudioEnd(a);
  }
  if (tracing)
    tts_kx_log_OutTraceTuningData(log, KX_AUDIOINS_TRACE_INSERT, "%s%u %s%s %s%u", "POSREF", in.refPos, "END", "",
                                  "RETC", e);
  return e;
}

// ---- the component ----

TAMR_ERROR hlp_Close(AudioInserter *a) {
  TAMR_ERROR first = 0;
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  for (TAMR_U32 i = 0; i < 6; ++i)
    if (a->listening & (1u << i)) keep(tts_kx_paramc_ListenerRemove(a->rsrc->pParamc, kListened[i], &a->listener));
  if (a->ssHeld) keep(tts_kx_objc_ReleaseObject(a->rsrc->pObjc, "SYNTHSTREAM"));
  if (a->afHeld) keep(tts_kx_objc_ReleaseObject(a->rsrc->pObjc, "AUDIOFETCHER"));
  tts_kx_WSOLA__Remove(&a->wsola);
  KxHeap *heap = a->rsrc->pHeap;
  tts_kx_heap_Free(heap, a->work);
  tts_kx_heap_Free(heap, a->readBuffer);
  tts_kx_heap_Free(heap, a);
  return first;
}

TAMR_ERROR hlp_OpenParts(AudioInserter *a) {
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetObject(a->rsrc->pObjc, "SYNTHSTREAM", &entry);
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_SYNTHSTREAM, e);
    return e;
  }
  a->ssHeld = true;
  a->ss = static_cast<const ISynthStream *>(entry->object.pInterface);
  if (tts_kx_objc_GetObject(a->rsrc->pObjc, "AUDIOFETCHER", &entry) == 0) {
    if (entry->object.u8Kind == KX_OBJC_KIND_INTERFACE && entry->object.pInterface != nullptr) {
      a->af = static_cast<const ITFAudioUri *>(entry->object.pInterface);
      a->hFetcher = entry->object.hObject;
      a->afHeld = true;
    } else {
      tts_kx_objc_ReleaseObject(a->rsrc->pObjc, "AUDIOFETCHER");
    }
  }
  if (!a->afHeld) tts_kx_log_OutPublic(hlp_Log(a), &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_NO_FETCHER, nullptr);
  e = hlp_ReadParams(a);
  if (e == 0) e = hlp_Scaler(a);
  if (e == 0) {
    a->work = tts_kx_heap_New<TAMR_S16>(a->rsrc->pHeap, kWorkSamples);
    a->readBuffer = tts_kx_heap_New<TAMR_S16>(a->rsrc->pHeap, kWorkSamples);
    a->readCapacity = kWorkSamples;
    if (a->work == nullptr || a->readBuffer == nullptr) e = KX_AUDIOINS_ERR_NO_MEMORY;
  }
  a->listener = KxParamListener{a, hlp_Consult, hlp_Notify};
  for (TAMR_U32 i = 0; e == 0 && i < 6; ++i) {
    e = tts_kx_paramc_ListenerAdd(a->rsrc->pParamc, kListened[i], &a->listener);
    if (e == 0) a->listening |= 1u << i;
  }
  return e;
}

TAMR_ERROR audioins_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  (void)hClass;
  if (phObj == nullptr) return KX_AUDIOINS_ERR_INVALID_ARG;
  *phObj = hlp_Null();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  KxLog *log = rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_modInfoAudioInserter, KX_LOG_LEVEL_TRACE, 0, "Entering audioins_ObjOpen");
  auto *a = tts_kx_heap_New<AudioInserter>(rsrc->pHeap);
  if (a == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_NO_MEMORY, nullptr);
    e = KX_AUDIOINS_ERR_NO_MEMORY;
  } else {
    a->rsrc = rsrc;
    e = hlp_OpenParts(a);
    if (e != 0) hlp_Close(a);
  }
  if (e != 0)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoAudioInserter, KX_AUDIOINS_MSG_OPEN, "%s%x", "wzError", e);
  else
    *phObj = KX_HSAFE{a, KX_AUDIOINS_CHECK};
  tts_kx_log_OutText(log, &tts_kx_modInfoAudioInserter, KX_LOG_LEVEL_TRACE, 0, "Leaving audioins_ObjOpen: %x", e);
  return e;
}

TAMR_ERROR audioins_ObjClose(KX_HSAFE hObj) {
  AudioInserter *a = hlp_Object(hObj);
  if (a == nullptr) return KX_AUDIOINS_ERR_INVALID_HANDLE;
  KxLog *log = hlp_Log(a);
  tts_kx_log_OutText(log, &tts_kx_modInfoAudioInserter, KX_LOG_LEVEL_TRACE, 0, "Entering audioins_ObjClose");
  const TAMR_ERROR e = hlp_Close(a);
  tts_kx_log_OutText(log, &tts_kx_modInfoAudioInserter, KX_LOG_LEVEL_TRACE, 0, "Leaving audioins_ObjClose: %x", e);
  return e;
}

TAMR_ERROR audioins_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet) {
  AudioInserter *a = hlp_Object(hObj);
  if (a == nullptr) return KX_AUDIOINS_ERR_INVALID_HANDLE;
  a->inserted = a->audioRead = a->pendingPause = 0;
  a->lastPause = kNoPause;
  a->volumeOverride = a->rateOverride = false;
  if (a->af == nullptr) return 0;
  TAMR_ERROR e = hlp_Scaler(a);
  if (e != 0) return e;
  tts_kx_synstrmaux_BuildAudioContentType("audio/L16;rate=", a->sampleRate, a->audioType, sizeof a->audioType);
  SynStrmOpener *o = &a->opener;
  tts_kx_synstrmaux_InitStreamOpener(o, hlp_Log(a), &tts_kx_modInfoAudioInserter);
  tts_kx_synstrmaux_RegisterInStream(o, a->audioType, 1, &a->audioIn);
  tts_kx_synstrmaux_RegisterInStream(o, KX_CONTENT_TYPE_MARKERS, 0, &a->markersIn);
  tts_kx_synstrmaux_RegisterOutStream(o, a->audioType, &a->audioOut);
  tts_kx_synstrmaux_RegisterOutStream(o, KX_CONTENT_TYPE_MARKERS, &a->markersOut);
  e = tts_kx_synstrmaux_OpenStreams(o, a->ss, hStreamSet);
  if (e != 0) tts_kx_synstrmaux_CloseStreams(o, a->ss);
  return e;
}

// One step over the readable markers (the marker input holds some).
TAMR_ERROR hlp_Markers(AudioInserter *a, TAMR_U32 markersFinished, TAMR_U32 *result) {
  const ISynthStream *ss = a->ss;
  void *pin = nullptr;
  TAMR_U32 bytes = 0;
  TAMR_ERROR e = ss->ReadDirectStart(a->markersIn, &pin, &bytes);
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_MARKERS_IN, e);
    return e;
  }
  const TAMR_U32 count = bytes / (TAMR_U32)sizeof(MarkerT);
  void *pout = nullptr;
  e = ss->WriteDirectStart(a->markersOut, &pout, count * (TAMR_U32)sizeof(MarkerT));
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_MARKERS_OUT, e);
    ss->ReadDirectEnd(a->markersIn, 0);
    return e;
  }
  const auto *in = static_cast<const MarkerT *>(pin);
  auto *out = static_cast<MarkerT *>(pout);
  TAMR_U32 n = 0;
  bool inserting = false;
  for (TAMR_U32 i = 0; i < count && !inserting; ++i) {
    const MarkerT &m = in[i];
    if (m.curPos != a->lastPause) a->pendingPause = 0;
    MarkerT o = m;
    o.curPos = m.curPos + a->inserted + (m.type != MARKER_PHONEME ? a->pendingPause : 0);
    if (m.type == MARKER_INSERT_PAUSE) {
      a->lastPause = m.curPos;
      a->pendingPause += (TAMR_U32)((uint64_t)(TAMR_U32)m.arg.number * a->sampleRate / 1000);
    } else if (m.type == MARKER_SET_VOLUME_100) {
      a->volumeOverride = true;
      a->volumeLevel = m.arg.number > 100 ? 100 : (TAMR_U32)m.arg.number;
    } else if (m.type == MARKER_SET_RATE_100) {
      a->rateOverride = true;
      a->ratePercent = m.arg.number < 50 ? 50 : (m.arg.number > 400 ? 400 : (TAMR_U32)m.arg.number);
    } else if (m.type == MARKER_INSERT_AUDIO) {
      bool wait = false;
      e = hlp_StartInsert(a, m, o, &wait);
      if (e != 0) {
        // Nothing of this call is committed or consumed.
        ss->WriteDirectEnd(a->markersOut, 0);
        ss->ReadDirectEnd(a->markersIn, 0);
        return e;
      }
      if (wait) break;
      inserting = true;
    }
    out[n++] = o;
  }
  hlp_Sort(out, n);
  e = ss->WriteDirectEnd(a->markersOut, n * (TAMR_U32)sizeof(MarkerT));
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_MARKERS_OUT, e);
    ss->ReadDirectEnd(a->markersIn, 0);
    return e;
  }
  e = ss->ReadDirectEnd(a->markersIn, n * (TAMR_U32)sizeof(MarkerT));
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_MARKERS_IN, e);
    return e;
  }
  if (inserting) {
    *result = KX_RESULTS_PARTIAL;
    return 0;
  }
  e = hlp_CopyAudio(a, 0xffffffffu);
  if (e == 0 && n == count && markersFinished) *result = KX_RESULTS_PARTIAL;
  return e;
}

TAMR_ERROR audioins_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  (void)hLingDb;
  AudioInserter *a = hlp_Object(hObj);
  if (a == nullptr) return KX_AUDIOINS_ERR_INVALID_HANDLE;
  if (result == nullptr) return KX_AUDIOINS_ERR_INVALID_ARG;
  *result = KX_RESULTS_FULL;
  if (a->af == nullptr) return 0;
  const ISynthStream *ss = a->ss;
  if (!hlp_IsNull(a->fetchStream)) {
    TAMR_ERROR e = hlp_InsertAudio(a);
    if (e == 0 && a->remaining == 0) e = hlp_InsertAudioEnd(a);
    *result = KX_RESULTS_PARTIAL;
    return e;
  }
  TAMR_U32 markerBytes = 0, markersFinished = 0;
  TAMR_ERROR e = ss->GetRemaining(a->markersIn, &markerBytes, &markersFinished);
  if (e != 0) {
    hlp_Public(a, KX_AUDIOINS_MSG_MARKERS_IN, e);
    return e;
  }
  if (markerBytes >= sizeof(MarkerT)) return hlp_Markers(a, markersFinished, result);
  TAMR_U32 audioBytes = 0, audioFinished = 1;
  e = hlp_AudioState(a, &audioBytes, &audioFinished);
  if (e != 0) return e;
  // A finished input may still hold audio (behind the last insertion):
  // it goes out before the outputs end.
  if (audioBytes > 0) e = hlp_CopyAudio(a, 0xffffffffu);
  if (e == 0 && markersFinished && audioFinished) e = tts_kx_synstrmaux_CloseOutStreamsOnly(&a->opener, ss);
  if (e != 0 || audioBytes > 0 || (markersFinished && audioFinished)) return e;
  *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  return 0;
}

TAMR_ERROR audioins_ProcessEnd(KX_HSAFE hObj) {
  AudioInserter *a = hlp_Object(hObj);
  if (a == nullptr) return KX_AUDIOINS_ERR_INVALID_HANDLE;
  if (a->af == nullptr) return 0;
  TAMR_ERROR first = hlp_InsertAudioEnd(a);
  if (a->wsola != nullptr) tts_kx_WSOLA__Initialise(a->wsola);
  const TAMR_ERROR ce = tts_kx_synstrmaux_CloseStreams(&a->opener, a->ss);
  if (first == 0) first = ce;
  const TAMR_ERROR re = a->af->Reset(a->hFetcher);
  if (first == 0) first = re;
  return first;
}

constexpr IPipelineModule hlp_Table() {
  IPipelineModule t{};
  t.pfObjOpen = audioins_ObjOpen;
  t.pfObjClose = audioins_ObjClose;
  t.pfProcessStart = audioins_ProcessStart;
  t.pfProcess = audioins_Process;
  t.pfProcessEnd = audioins_ProcessEnd;
  return t;
}

constexpr IPipelineModule kTable = hlp_Table();

}  // namespace

TAMR_ERROR tts_kx_vol_ScaleToLevel(TAMR_S16 *samples, TAMR_U32 count, TAMR_U32 level) {
  if (level == KX_VOL_DEFAULT || samples == nullptr) return 0;
  const TAMR_S32 factor_Q15 = aVolScaleFactor[level > 100 ? 100 : level];
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_S32 v = (samples[i] * factor_Q15) >> 15;
    samples[i] = (TAMR_S16)(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
  }
  return 0;
}

TAMR_ERROR tts_kx_audioinserter_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_AUDIOINS_ERR_INVALID_ARG;
  *table = nullptr;
  if ((version & 0xff) > 1) return KX_AUDIOINS_ERR_NOT_SUPPORTED;
  *table = &kTable;
  return 0;
}
