// Time-scale modification stage: segments the synthesiser's buffers at
// marker positions, feeds them to the WSOLA time-scaler as separately tagged
// blocks at the current rate, applies rate and pause markers at their
// sample positions, and hands the time-scaled output on to the next stage
// with every marker moved to its output position.
//
// Marker positions. Every segment is one time-scaler block with its own tag
// (1 ... 127, cyclic), and every marker lies on a segment start. The ring
// below keeps the input length of each tag; when the time-scaler reports a
// tag complete, its output length and input length are added up, and a
// pending marker whose input position is covered leaves at the output
// position of the next tag's first sample.
//
// Locking: one lock guards the rate, the rate before a pause, the pause
// flag and the words per minute, which the parameter listener changes from
// whichever thread sets a rate parameter. The stage never holds it while it
// sets a parameter (the listener runs inside the parameter store's lock and
// takes the stage's lock itself).
#include "backend/waveform/dsp/tsm.h"

#include "backend/waveform/dsp/wsola.h"
#include "platform/cstdlib.h"
#include "platform/pipemod.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

const ModInfo tts_kx_modInfoTsm = {"TSM", "5.0", KX_MOD_SYNTH};

namespace {

enum : TAMR_S32 { kBroken = -1, kIdle = 1, kStarted = 3, kEndedWithoutData = 4 };

constexpr TAMR_U16 kNormalRate = 100;
constexpr TAMR_U32 kDefaultWordsPerMinute = 200;
constexpr TAMR_U32 kInputMs = 128;  // input buffer: 128 ms of samples at least
constexpr TAMR_U32 kMarkerStep = 8;

const char *const kRate = "rate";
const char *const kWordsPerMinute = "wordspermin";
const char *const kRateWpm = "ratewpm";
const char *const kPauseStatus = "pausestatus";
const char *const kListened[3] = {kWordsPerMinute, kRate, kRateWpm};

struct KxTsm {
  RsrcRecord *rsrc;
  KxSynthStage output;
  TAMR_S32 state;
  KxParamc *paramc;
  KxParamListener listener;
  TAMR_U32 listening;  // one bit per name of kListened
  KxLock *lock;
  // Guarded by lock:
  TAMR_U16 rate;
  TAMR_U16 rateBeforePause;
  bool paused;
  TAMR_U32 wordsPerMinute;
  // The data path's own:
  TAMR_U32 pauseRemaining;
  TAMR_U16 sampleRate;
  WSOLA *wsola;
  TAMR_S16 *input;  // lent to the synthesiser while a block runs
  TAMR_U32 inputSize;
  TAMR_U32 inputCapacity;
  TAMR_S16 *outBuf;  // borrowed from the output stage
  TAMR_U32 outCap;
  // Markers not yet handed on. The first `resolved` have their output
  // position (counted from the block start) in curPos, the others still
  // their input position.
  MarkerT *pending;
  TAMR_U32 pendingCount;
  TAMR_U32 resolved;
  TAMR_U32 pendingCapacity;
  TAMR_U32 ringInput[KX_WSOLA_TAGS];
  uint8_t feedTag;
  uint8_t completeTag;
  uint64_t inputBefore;      // input samples of earlier calls of the block
  uint64_t coveredInput;     // input covered by completed tags
  uint64_t completedOutput;  // output of completed tags
  uint64_t handedOutput;     // output handed on before the current buffer
  bool started;
};

TAMR_U16 hlp_Clamp(TAMR_U32 rate) {
  return (TAMR_U16)(rate < KX_TSM_RATE_MIN ? KX_TSM_RATE_MIN : (rate > KX_TSM_RATE_MAX ? KX_TSM_RATE_MAX : rate));
}

KxLog *hlp_Log(const KxTsm *t) { return t->rsrc != nullptr ? t->rsrc->pLog : nullptr; }

// Stores a new rate: into the rate before the pause while one runs.
void hlp_StoreRate(KxTsm *t, TAMR_U32 rate) {
  tts_kx_critsec_Enter(t->lock);
  if (t->paused)
    t->rateBeforePause = hlp_Clamp(rate);
  else
    t->rate = hlp_Clamp(rate);
  tts_kx_critsec_Leave(t->lock);
}

TAMR_U32 hlp_WordsPerMinute(KxTsm *t) {
  tts_kx_critsec_Enter(t->lock);
  const TAMR_U32 wpm = t->wordsPerMinute;
  tts_kx_critsec_Leave(t->lock);
  return wpm;
}

// Rate in percent for a words-per-minute value.
TAMR_U16 hlp_RateOfWpm(TAMR_U32 value, TAMR_U32 wpm) {
  return hlp_Clamp(wpm == 0 ? kNormalRate : (TAMR_U32)((uint64_t)value * 100 / wpm));
}

TAMR_ERROR hlp_CheckRange(void *user, const char *name, const char *value, int *allow) {
  KxTsm *t = static_cast<KxTsm *>(user);
  const TAMR_U32 v = (TAMR_U32)tts_kx_cstdlib_atoi(value);
  bool ok;
  if (tts_kx_cstdlib_strcmp(name, kWordsPerMinute) == 0) {
    ok = v != 0;  // the rate in words per minute divides by it
  } else if (tts_kx_cstdlib_strcmp(name, kRate) == 0) {
    ok = v >= KX_TSM_RATE_MIN && v <= KX_TSM_RATE_MAX;
  } else if (tts_kx_cstdlib_strcmp(name, kRateWpm) == 0) {
    const uint64_t wpm = hlp_WordsPerMinute(t);
    ok = v >= (wpm * KX_TSM_RATE_MIN + 50) / 100 && v <= (wpm * KX_TSM_RATE_MAX + 50) / 100;
  } else {
    return KX_SYNTH_ERR_INVALID_ARG;
  }
  if (ok) return 0;
  if (allow != nullptr) *allow = 0;
  return KX_SYNTH_ERR_OUT_OF_RANGE;
}

// Whether a pause runs is the stage's own flag (the parameter "pausestatus"
// mirrors it): reading the parameter here would re-enter the store's lock.
TAMR_ERROR hlp_LearnChange(void *user, const char *name, const char *value) {
  KxTsm *t = static_cast<KxTsm *>(user);
  const TAMR_U32 v = (TAMR_U32)tts_kx_cstdlib_atoi(value);
  if (tts_kx_cstdlib_strcmp(name, kWordsPerMinute) == 0) {
    tts_kx_critsec_Enter(t->lock);
    t->wordsPerMinute = v;
    tts_kx_critsec_Leave(t->lock);
    return 0;
  }
  if (tts_kx_cstdlib_strcmp(name, kRate) == 0) {
    hlp_StoreRate(t, v);
    return 0;
  }
  if (tts_kx_cstdlib_strcmp(name, kRateWpm) == 0) {
    const TAMR_U16 r = hlp_RateOfWpm(v, hlp_WordsPerMinute(t));
    hlp_StoreRate(t, r);
    char text[12];
    tts_kx_WZ_utoa(r, text, 10);
    return tts_kx_paramc_ParamRipple(t->paramc, kRate, text, (TAMR_U32)tts_kx_cstdlib_strlen(text) + 1);
  }
  return KX_SYNTH_ERR_INVALID_ARG;
}

TAMR_U16 hlp_CurrentRate(KxTsm *t) {
  tts_kx_critsec_Enter(t->lock);
  const TAMR_U16 r = t->rate;
  tts_kx_critsec_Leave(t->lock);
  return r;
}

// "pausestatus" mirrors the pause flag for others to read; only open
// depends on writing it.
TAMR_ERROR hlp_SetPauseStatus(KxTsm *t, const char *value) {
  return tts_kx_paramc_ParamSetStr(t->paramc, kPauseStatus, value);
}

void hlp_EndPause(KxTsm *t) {
  tts_kx_critsec_Enter(t->lock);
  const bool was = t->paused;
  if (was) t->rate = t->rateBeforePause;
  t->paused = false;
  tts_kx_critsec_Leave(t->lock);
  t->pauseRemaining = 0;
  if (was) (void)hlp_SetPauseStatus(t, "0");
}

void hlp_ResetCounters(KxTsm *t) {
  tts_kx_cstdlib_memset(t->ringInput, 0, sizeof t->ringInput);
  t->feedTag = 1;
  t->completeTag = 1;
  t->inputBefore = 0;
  t->coveredInput = 0;
  t->completedOutput = 0;
  t->handedOutput = 0;
  t->pendingCount = 0;
  t->resolved = 0;
}

// Ends a running block: the output stage gets one last call when it still
// lends a buffer or markers wait; waiting markers are dropped.
TAMR_ERROR hlp_FreeTask(KxTsm *t) {
  t->state = kIdle;
  TAMR_ERROR e = 0;
  if (t->outBuf != nullptr || t->pendingCount != 0) {
    TAMR_S16 *buf = t->outBuf;
    TAMR_U32 cnt = 0;
    e = t->output.pfProcess(t->output.object, KX_STAGE_MODE_LAST | KX_STAGE_MODE_DATA, &buf, &cnt, nullptr, 0);
  }
  t->outBuf = nullptr;
  t->outCap = 0;
  hlp_ResetCounters(t);
  return e;
}

bool hlp_ReservePending(KxTsm *t, TAMR_U32 needed) {
  if (needed <= t->pendingCapacity) return true;
  TAMR_U32 grown = t->pendingCapacity;
  while (grown < needed) grown += kMarkerStep;
  void *p = tts_kx_heap_Realloc(t->rsrc->pHeap, t->pending, (size_t)grown * sizeof(MarkerT));
  if (p == nullptr) return false;
  t->pending = static_cast<MarkerT *>(p);
  t->pendingCapacity = grown;
  return true;
}

// Gives the pending markers that the completed tags now cover their output
// position: where the output of the next tag begins.
void hlp_Resolve(KxTsm *t) {
  while (t->resolved < t->pendingCount && t->pending[t->resolved].curPos <= t->coveredInput)
    t->pending[t->resolved++].curPos = (TAMR_U32)t->completedOutput;
}

// Hands the output buffer on with the markers whose output position falls
// into it. `samples` is what the buffer holds, `end` whether the
// time-scaler reported the end of the last block.
TAMR_ERROR hlp_HandOn(KxTsm *t, TAMR_U32 mode, TAMR_U32 samples, bool end) {
  hlp_Resolve(t);
  for (TAMR_U32 guard = 0; guard < KX_WSOLA_TAGS; ++guard) {
    TAMR_U32 complete = 0;
    const TAMR_S32 produced = tts_kx_WSOLA__GetOutputLength(t->wsola, t->completeTag, &complete);
    if (complete == 0) break;
    t->completedOutput += (TAMR_U32)produced;
    t->coveredInput += t->ringInput[t->completeTag];
    t->completeTag = tts_kx_WSOLA__NextTag(t->completeTag);
    hlp_Resolve(t);
  }
  // A marker at the very end of a buffer belongs to the next one, except
  // that an empty buffer (no samples yet) carries those at its start.
  const uint64_t limit = t->handedOutput + (samples > 0 ? samples : 1);
  TAMR_U32 released = 0;
  for (; released < t->resolved && t->pending[released].curPos < limit; ++released)
    t->pending[released].curPos = (TAMR_U32)(t->pending[released].curPos - t->handedOutput);
  if (end && (mode & KX_STAGE_MODE_DATA) != 0) {
    // The block is over: the rest leaves at the last written position.
    const TAMR_U32 last = samples > 0 ? samples - 1 : 0;
    for (; released < t->pendingCount; ++released) {
      MarkerT &m = t->pending[released];
      m.curPos = released < t->resolved && m.curPos >= t->handedOutput && m.curPos - t->handedOutput < last
                     ? (TAMR_U32)(m.curPos - t->handedOutput)
                     : last;
    }
  }
  TAMR_U32 modeOut = end ? mode : 0;
  modeOut = (modeOut & ~KX_STAGE_MODE_DATA) | (released == 0 ? (mode & KX_STAGE_MODE_DATA) : 0);
  TAMR_S16 *buf = t->outBuf;
  TAMR_U32 cnt = samples;
  const TAMR_ERROR e =
      t->output.pfProcess(t->output.object, modeOut, &buf, &cnt, released != 0 ? t->pending : nullptr, released);
  t->handedOutput += samples;
  if (released != 0) {
    t->pendingCount -= released;
    t->resolved = released < t->resolved ? t->resolved - released : 0;
    tts_kx_cstdlib_memmove(t->pending, t->pending + released, (size_t)t->pendingCount * sizeof(MarkerT));
  }
  t->outBuf = e == 0 && cnt != 0 ? buf : nullptr;
  t->outCap = t->outBuf != nullptr ? cnt : 0;
  return e;
}

// Feeds one segment; after a hand-on that got no next buffer the task is
// over (outBuf null).
TAMR_ERROR hlp_Feed(KxTsm *t, TAMR_U32 mode, const TAMR_S16 *samples, TAMR_U32 len, bool last) {
  if (!t->started) return hlp_HandOn(t, mode, 0, (mode & KX_STAGE_MODE_LAST) != 0);
  for (;;) {
    TAMR_U32 c = t->outCap;
    uint8_t tag = t->feedTag;
    TAMR_S32 status = 0;
    const TAMR_S16 rateParam = (TAMR_S16)(hlp_CurrentRate(t) - kNormalRate);
    TAMR_ERROR e = tts_kx_WSOLA__TimeScaleInputBuffer(t->wsola, last ? KX_WSOLA_LAST_BLOCK : 0, samples, len,
                                                      t->outBuf, &c, rateParam, &tag, &status);
    if (e != 0) return e;
    if (status == KX_WSOLA_CONSUMED) {
      t->feedTag = tts_kx_WSOLA__NextTag(t->feedTag);
      t->ringInput[t->feedTag] = 0;
      return 0;
    }
    const bool end = status == KX_WSOLA_FINISHED;
    e = hlp_HandOn(t, mode, c, end);
    if (e != 0 || t->outBuf == nullptr || end) return e;
  }
}

// Position of marker j within this call's n samples; one at or beyond the
// end is logged and moved onto the last sample.
TAMR_U32 hlp_Position(KxTsm *t, MarkerT *markers, TAMR_U32 j, TAMR_U32 m, TAMR_U32 n) {
  const TAMR_U32 p = markers[j].curPos;
  if (p < n || (p == 0 && n == 0)) return p;
  tts_kx_log_OutText(hlp_Log(t), &tts_kx_modInfoTsm, KX_LOG_LEVEL_DETAIL, 0, "ERROR: Mrk %d/%d with posCur %lu > %lu",
                     (int)j, (int)m, (unsigned long)p, (unsigned long)(n > 0 ? n - 1 : 0));
  return n > 0 ? n - 1 : 0;
}

// Takes a marker at a segment start into the pending list and applies it
// when it is of interest (a rate or pause marker).
TAMR_ERROR hlp_TakeMarker(KxTsm *t, const MarkerT &mk, TAMR_U32 pos) {
  if (!hlp_ReservePending(t, t->pendingCount + 1)) return KX_SYNTH_ERR_NO_MEMORY;
  MarkerT &p = t->pending[t->pendingCount++];
  p = mk;
  p.curPos = (TAMR_U32)(t->inputBefore + pos);
  const TAMR_U32 arg = (TAMR_U32)mk.arg.number;
  switch (mk.type) {
    case MARKER_SET_RATE_100:
      // Refused values (outside 50 ... 400) leave the rate as it is.
      (void)tts_kx_paramc_ParamSetUInt(t->paramc, kRate, (TAMR_U16)arg);
      break;
    case MARKER_SET_RATE_WPM:
      (void)tts_kx_paramc_ParamSetUInt(t->paramc, kRate, hlp_RateOfWpm(arg, hlp_WordsPerMinute(t)));
      break;
    case MARKER_INSERT_PAUSE: {
      if (arg == 0) break;
      tts_kx_critsec_Enter(t->lock);
      const bool start = !t->paused;
      if (start) {
        // Rate markers that follow at this position now set the rate after
        // the pause.
        t->rateBeforePause = t->rate;
        t->rate = kNormalRate;
        t->paused = true;
      }
      tts_kx_critsec_Leave(t->lock);
      if (start) {
        t->pauseRemaining = (TAMR_U32)((uint64_t)(t->sampleRate / 8 / 125) * arg);
        (void)hlp_SetPauseStatus(t, "1");
      }
      break;
    }
    default: break;
  }
  return 0;
}

TAMR_ERROR hlp_Request(KxTsm *t, TAMR_S16 **buffer, TAMR_U32 *count) {
  *buffer = nullptr;
  *count = 0;
  if (t->state != kIdle) hlp_FreeTask(t);
  t->state = kStarted;
  t->started = false;
  hlp_ResetCounters(t);
  t->outBuf = nullptr;
  t->outCap = 0;
  hlp_EndPause(t);
  tts_kx_critsec_Enter(t->lock);
  t->rateBeforePause = kNormalRate;
  tts_kx_critsec_Leave(t->lock);
  (void)hlp_SetPauseStatus(t, "0");
  tts_kx_WSOLA__Initialise(t->wsola);
  TAMR_S16 *buf = nullptr;
  TAMR_U32 cnt = 0;
  TAMR_ERROR e = t->output.pfProcess(t->output.object, 0, &buf, &cnt, nullptr, 0);
  if (e != 0 || buf == nullptr || cnt == 0) {
    hlp_FreeTask(t);
    return e;
  }
  t->outBuf = buf;
  t->outCap = cnt;
  TAMR_U32 markers = (cnt / 1024) * kMarkerStep;
  if (markers < kMarkerStep) markers = kMarkerStep;
  TAMR_U32 size = (TAMR_U32)((uint64_t)t->sampleRate * kInputMs / 1000);
  if (size < cnt) size = cnt;
  // Both buffers stay allocated from block to block; they only grow.
  if (!hlp_ReservePending(t, markers)) e = KX_SYNTH_ERR_NO_MEMORY;
  if (e == 0 && size > t->inputCapacity) {
    void *p = tts_kx_heap_Realloc(t->rsrc->pHeap, t->input, (size_t)size * sizeof(TAMR_S16));
    if (p == nullptr) {
      e = KX_SYNTH_ERR_NO_MEMORY;
    } else {
      t->input = static_cast<TAMR_S16 *>(p);
      t->inputCapacity = size;
    }
  }
  if (e != 0) {
    hlp_FreeTask(t);
    return e;
  }
  t->inputSize = size;
  *buffer = t->input;
  *count = size;
  return 0;
}

TAMR_ERROR hlp_Data(KxTsm *t, TAMR_U32 mode, const TAMR_S16 *samples, TAMR_U32 n, MarkerT *markers, TAMR_U32 m) {
  if (t->outBuf == nullptr) {
    hlp_FreeTask(t);
    return 0;
  }
  if (n != 0) t->started = true;
  const bool lastCall = (mode & KX_STAGE_MODE_LAST) != 0;
  TAMR_U32 pos = 0, next = 0;
  // Position of the next marker not yet taken; markers out of order go with
  // the current segment.
  TAMR_U32 nextPos = m > 0 ? hlp_Position(t, markers, 0, m, n) : n;
  for (;;) {
    while (next < m && nextPos <= pos) {
      const TAMR_ERROR e = hlp_TakeMarker(t, markers[next], pos);
      if (e != 0) return e;
      if (++next < m) {
        const TAMR_U32 p = hlp_Position(t, markers, next, m, n);
        nextPos = p < pos ? pos : p;
      }
    }
    TAMR_U32 end = next < m && nextPos < n ? nextPos : n;
    // A pause keeps rate 100 for exactly its length: its end cuts a segment.
    if (t->pauseRemaining > 0 && t->pauseRemaining < end - pos) end = pos + t->pauseRemaining;
    const TAMR_U32 len = end - pos;
    t->pauseRemaining = t->pauseRemaining > len ? t->pauseRemaining - len : 0;
    t->ringInput[t->feedTag] += len;
    const TAMR_ERROR e = hlp_Feed(t, mode, samples + pos, len, lastCall && end == n);
    if (e != 0) return e;
    if (t->outBuf == nullptr) {
      hlp_FreeTask(t);
      return 0;
    }
    if (t->pauseRemaining == 0) hlp_EndPause(t);
    pos = end;
    if (pos >= n) break;
  }
  t->inputBefore += n;
  return 0;
}

const ISynthStageModule ITsm = {
    {nullptr, nullptr, nullptr, nullptr}, tts_kx_tsm_ObjOpen, tts_kx_tsm_ObjClose, tts_kx_tsm_ResetParams,
    tts_kx_tsm_Process, tts_kx_tsm_Break};

TAMR_ERROR hlp_Close(KxTsm *t) {
  TAMR_ERROR first = 0;
  if (t->state != kIdle && t->state != kBroken) first = hlp_FreeTask(t);
  for (int i = 0; i < 3; ++i) {
    if ((t->listening & (1u << i)) == 0) continue;
    const TAMR_ERROR e = tts_kx_paramc_ListenerRemove(t->paramc, kListened[i], &t->listener);
    if (first == 0) first = e;
  }
  t->listening = 0;
  tts_kx_WSOLA__Remove(&t->wsola);
  KxHeap *heap = t->rsrc->pHeap;
  tts_kx_heap_Free(heap, t->input);
  tts_kx_heap_Free(heap, t->pending);
  if (t->lock != nullptr) {
    const TAMR_ERROR e = tts_kx_critsec_ObjClose(t->lock);
    if (first == 0) first = e;
  }
  tts_kx_heap_Free(heap, t);
  return first;
}

TAMR_ERROR hlp_Open(KxTsm *t) {
  KxParamc *pc = t->paramc;
  TAMR_ERROR e = tts_kx_critsec_ObjOpen(t->rsrc->pCritSecClass, t->rsrc->pHeap, &t->lock);
  if (e != 0) return e;
  e = hlp_SetPauseStatus(t, "0");
  if (e != 0) return e;
  TAMR_U32 rate = 0, wpm = 0;
  e = tts_kx_paramc_ParamGetUInt(pc, "frequencyhz", &rate);
  if (e != 0) return e;
  t->sampleRate = (TAMR_U16)rate;
  if (tts_kx_paramc_ParamGetUInt(pc, kWordsPerMinute, &wpm) != 0 || wpm == 0) {
    wpm = kDefaultWordsPerMinute;
    e = tts_kx_paramc_ParamSetUInt(pc, kWordsPerMinute, wpm);
    if (e != 0) return e;
  }
  t->wordsPerMinute = wpm;
  t->wsola = rate <= 0xFFFF ? tts_kx_WSOLA__Create(t->rsrc, (TAMR_U16)rate) : nullptr;
  if (t->wsola == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  TAMR_U32 r = 0;
  if (tts_kx_paramc_ParamGetUInt(pc, kRate, &r) != 0) {
    t->rate = kNormalRate;
    e = tts_kx_paramc_ParamSetUInt(pc, kRate, kNormalRate);
    if (e != 0) return e;
  } else {
    t->rate = hlp_Clamp(r);
  }
  e = tts_kx_paramc_ParamSetUInt(pc, kRateWpm, (TAMR_U32)(((uint64_t)wpm * t->rate + 50) / 100));
  if (e != 0) return e;
  for (int i = 0; i < 3; ++i) {
    e = tts_kx_paramc_ListenerAdd(pc, kListened[i], &t->listener);
    if (e != 0) return e;
    t->listening |= 1u << i;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_tsm_GetInterface(TAMR_U32 version, const ISynthStageModule **table) {
  return tts_kx_pipemod_Answer(version, table, &ITsm, KX_SYNTH_ERR_NULL_ARG, KX_SYNTH_ERR_NOT_SUPPORTED);
}

TAMR_ERROR tts_kx_tsm_ObjOpen(KX_HRESOURCE hResource, const KxSynthStage *output, void **object) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *object = nullptr;
  if (output == nullptr || output->pfProcess == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (e != 0) return e;
  KxTsm *t = tts_kx_heap_New<KxTsm>(rsrc->pHeap);
  if (t == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  t->rsrc = rsrc;
  t->output = *output;
  t->state = kIdle;
  t->paramc = rsrc->pParamc;
  t->listener = KxParamListener{t, hlp_CheckRange, hlp_LearnChange};
  t->rate = kNormalRate;
  t->rateBeforePause = kNormalRate;
  hlp_ResetCounters(t);
  e = hlp_Open(t);
  if (e != 0) {
    t->state = kIdle;
    hlp_Close(t);
    return e;
  }
  *object = t;
  return 0;
}

TAMR_ERROR tts_kx_tsm_ObjClose(void *object) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  return hlp_Close(static_cast<KxTsm *>(object));
}

TAMR_ERROR tts_kx_tsm_ResetParams(void *object) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  return tts_kx_paramc_ParamSetUInt(static_cast<KxTsm *>(object)->paramc, kRate, kNormalRate);
}

TAMR_ERROR tts_kx_tsm_SetRate(void *object, TAMR_U32 rate) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  if (rate == 0) return KX_SYNTH_ERR_INVALID_ARG;
  KxTsm *t = static_cast<KxTsm *>(object);
  tts_kx_critsec_Enter(t->lock);
  t->rate = hlp_Clamp(rate);
  tts_kx_critsec_Leave(t->lock);
  return 0;
}

TAMR_ERROR tts_kx_tsm_Process(void *object, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                              TAMR_U32 markerCount) {
  if (object == nullptr || buffer == nullptr || count == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  KxTsm *t = static_cast<KxTsm *>(object);
  if (t->state == kBroken) return KX_SYNTH_ERR_INVALID_STATE;
  const TAMR_U32 m = markers != nullptr ? markerCount : 0;
  if (*buffer == nullptr && m == 0) return hlp_Request(t, buffer, count);
  if (t->state == kIdle) return KX_SYNTH_ERR_INVALID_STATE;
  const TAMR_U32 n = *buffer != nullptr ? *count : 0;
  const TAMR_ERROR e = hlp_Data(t, mode, *buffer, n, markers, m);
  if (e != 0) {
    hlp_FreeTask(t);
    *buffer = nullptr;
    *count = 0;
    return e;
  }
  if (t->state == kIdle) {
    *buffer = nullptr;
    *count = 0;
  } else if ((mode & KX_STAGE_MODE_LAST) == 0) {
    *buffer = t->input;
    *count = (mode & KX_STAGE_MODE_DATA) != 0 ? t->inputSize : 0;
  } else {
    *buffer = nullptr;
    *count = 0;
    if ((mode & KX_STAGE_MODE_DATA) != 0)
      hlp_FreeTask(t);
    else
      t->state = kEndedWithoutData;
  }
  return 0;
}

TAMR_ERROR tts_kx_tsm_Break(void *object, TAMR_U32 flag) {
  (void)flag;
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  if (static_cast<KxTsm *>(object)->state == kIdle) return KX_SYNTH_ERR_INVALID_STATE;
  return 0;
}
