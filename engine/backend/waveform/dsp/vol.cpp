// Volume stage: gain per volume setting, gain ramps at SET_VOLUME_100
// markers, the "volume" parameter listener, and the pass-through of buffers
// and markers to the synthesiser's push function.
//
// Locking: the stage's lock guards volume, gains and ramp, which the
// parameter listener changes from whichever thread sets "volume". The
// listener runs inside the parameter store while the store holds its own
// lock, so the stage never holds its lock while it sets a parameter: that
// would need a re-entrant lock (the listener enters it again) and would
// take the two locks in the opposite order to a concurrent set.
#include "backend/waveform/dsp/vol.h"

#include "backend/waveform/dsp/fxd_arith.h"
#include "platform/cstdlib.h"
#include "platform/pipemod.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

const TAMR_U16 aVolPar2Amplif[101] = {
    0,     2048,  2215,  2294,  2372,  2458,  2543,  2634,  2726,  2821,  2920,  3024,  3129,  3241,  3352,
    3470,  3591,  3719,  3850,  3984,  4096,  4270,  4420,  4574,  4735,  4902,  5076,  5253,  5439,  5629,
    5839,  6032,  6242,  6462,  6691,  6924,  7169,  7422,  7681,  7953,  8192,  8519,  8821,  9129,  9450,
    9781,  10125, 10482, 10849, 11233, 11649, 12035, 12458, 12897, 13349, 13818, 14303, 14807, 15325, 15866,
    16384, 17000, 17596, 18215, 18854, 19519, 20204, 20912, 21649, 22409, 23248, 24012, 24857, 25729, 26633,
    27570, 28540, 29543, 30578, 31656, 32767, 33917, 35110, 36345, 37623, 38944, 40326, 41729, 43197, 44714,
    46398, 47909, 49596, 51339, 53142, 55009, 56942, 58945, 61015, 63158, 65534};

namespace {

enum : TAMR_S32 { kIdle = 1, kRequested = 3, kRunning = 4, kLastPassed = 5 };
enum : TAMR_U32 { kRampNone = 1, kRampUp = 2, kRampDown = 3 };

constexpr TAMR_U16 kUnity_Q15 = 32767;
constexpr TAMR_U32 kVolumeInterest[1] = {MARKER_SET_VOLUME_100};
const char *const kVolumeKey = "volume";

struct KxVol {
  RsrcRecord *rsrc;
  KxSynthStage output;
  TAMR_S32 state;
  KxParamc *paramc;
  KxParamListener listener;
  bool listening;
  // Guarded by lock:
  TAMR_U16 volume;
  TAMR_U16 targetGain_Q15, rampStartGain_Q15, currentGain_Q15;
  TAMR_U32 rampDirection;
  TAMR_U16 rampLeft;
  TAMR_U32 breakFlag;
  // Fixed at open:
  TAMR_U16 rampLength;
  TAMR_U16 sampleRate;
  const TAMR_S16 *fadeIn_Q15;
  const TAMR_S16 *fadeOut_Q15;
  KxLock *lock;
};

// The gain and ramp state a Process call works on, copied out of the
// object under the lock and stored back at the end.
struct Gains {
  TAMR_U16 volume;
  TAMR_U16 target_Q15, start_Q15, gain_Q15;
  TAMR_U32 direction;
  TAMR_U16 left;
};

void hlp_Lock(KxVol *v) { tts_kx_critsec_Enter(v->lock); }
void hlp_Unlock(KxVol *v) { tts_kx_critsec_Leave(v->lock); }

TAMR_U16 hlp_Limit(TAMR_U32 volume) { return (TAMR_U16)(volume > 100 ? 100 : volume); }

// The volume of `g` becomes `volume`; the gain moves to its target by a
// ramp from `g`'s current gain (none when they are equal), or at once.
void hlp_Retarget(const KxVol *v, Gains *g, TAMR_U32 volume, bool atOnce) {
  g->volume = hlp_Limit(volume);
  g->target_Q15 = aVolPar2Amplif[g->volume];
  g->start_Q15 = g->gain_Q15;
  if (atOnce || g->gain_Q15 == g->target_Q15) {
    g->gain_Q15 = atOnce ? g->target_Q15 : g->gain_Q15;
    g->direction = kRampNone;
    g->left = 0;
    return;
  }
  g->direction = g->target_Q15 > g->gain_Q15 ? kRampUp : kRampDown;
  g->left = v->rampLength;
}

void hlp_Load(const KxVol *v, Gains *g) {
  *g = Gains{v->volume, v->targetGain_Q15, v->rampStartGain_Q15, v->currentGain_Q15, v->rampDirection, v->rampLeft};
}

void hlp_Store(KxVol *v, const Gains &g) {
  v->volume = g.volume;
  v->targetGain_Q15 = g.target_Q15;
  v->rampStartGain_Q15 = g.start_Q15;
  v->currentGain_Q15 = g.gain_Q15;
  v->rampDirection = g.direction;
  v->rampLeft = g.left;
}

// Setting the volume from a listener: the ramp starts at the current gain.
void hlp_SetVolume(KxVol *v, TAMR_U32 volume) {
  hlp_Lock(v);
  Gains g;
  hlp_Load(v, &g);
  // The direction rule of a set: down unless the current gain is below.
  hlp_Retarget(v, &g, volume, false);
  v->breakFlag = 0;
  hlp_Store(v, g);
  hlp_Unlock(v);
}

TAMR_ERROR hlp_CheckRange(void *user, const char *name, const char *value, int *allow) {
  (void)user;
  if (tts_kx_cstdlib_strcmp(name, kVolumeKey) != 0) return KX_SYNTH_ERR_INVALID_ARG;
  if ((TAMR_U32)tts_kx_cstdlib_atoi(value) > 100) {
    if (allow != nullptr) *allow = 0;
    return KX_SYNTH_ERR_OUT_OF_RANGE;
  }
  return 0;
}

TAMR_ERROR hlp_LearnChange(void *user, const char *name, const char *value) {
  if (tts_kx_cstdlib_strcmp(name, kVolumeKey) != 0) return KX_SYNTH_ERR_INVALID_ARG;
  const TAMR_U32 volume = (TAMR_U32)tts_kx_cstdlib_atoi(value);
  if (volume > 100) return KX_SYNTH_ERR_OUT_OF_RANGE;
  hlp_SetVolume(static_cast<KxVol *>(user), volume);
  return 0;
}

// Writes "volume" without holding the stage's lock; the caller holds it on
// entry and on return.
void hlp_WriteVolume(KxVol *v, TAMR_U16 volume) {
  hlp_Unlock(v);
  // A refused or failed write leaves the stage's own volume as the marker set it.
  (void)tts_kx_paramc_ParamSetUInt(v->paramc, kVolumeKey, volume);
  hlp_Lock(v);
}

// Walk over the SET_VOLUME_100 markers of one call in position order.
struct MarkerWalk {
  const MarkerT *markers;
  TAMR_U32 count;
  TAMR_U32 index;
  TAMR_S32 last;
  bool pending;   // a marker is due at `position`
  bool resolved;  // ... and `argument` holds it already
  TAMR_U32 position;
  TAMR_U32 argument;
};

void hlp_WalkNext(MarkerWalk *w) {
  TAMR_U32 found = 0;
  tts_kx_SearchNextMarkerOfRTCSubType(w->markers, w->count, kVolumeInterest, 1, &w->index, &w->last, &found);
  if (found != 0) {
    w->pending = true;
    w->resolved = true;
    w->position = w->markers[w->last].curPos;
    w->argument = (TAMR_U32)w->markers[w->last].arg.number;
    w->last = -1;
  } else if (w->last >= 0) {
    w->pending = true;
    w->resolved = false;
    w->position = w->markers[w->last].curPos;
  } else {
    w->pending = false;
  }
}

// The argument of the marker due now; false when there is none after all.
bool hlp_WalkTake(MarkerWalk *w, TAMR_U32 *argument) {
  if (!w->resolved) {
    TAMR_U32 found = 0;
    tts_kx_SearchNextMarkerOfRTCSubType(w->markers, w->count, kVolumeInterest, 1, &w->index, &w->last, &found);
    if (found == 0) {
      w->pending = false;
      return false;
    }
    w->argument = (TAMR_U32)w->markers[w->last].arg.number;
    w->last = -1;
  }
  *argument = w->argument;
  hlp_WalkNext(w);
  return true;
}

inline TAMR_S16 hlp_Scale(TAMR_S16 s, TAMR_U32 gain_Q15) {
  return KX_SAT16_SYM(KX_MUL32((TAMR_S32)s, (TAMR_S32)gain_Q15) >> 15);
}

// Scales n samples in place, applying the volume markers at their sample
// positions. Runs with the lock held (released only around parameter
// writes).
void hlp_ScaleBlock(KxVol *v, TAMR_S16 *samples, TAMR_U32 n, const MarkerT *markers, TAMR_U32 m) {
  Gains g;
  hlp_Load(v, &g);
  const bool blockStart = v->state == kRequested;
  if (blockStart) {
    g.gain_Q15 = g.target_Q15;
    g.direction = kRampNone;
    g.left = 0;
  }
  MarkerWalk walk{markers, markers != nullptr ? m : 0, 0, -1, false, false, 0, 0};
  hlp_WalkNext(&walk);
  if (n == 0) {
    // Markers without samples: the last volume of them takes effect from
    // the next samples on.
    TAMR_U32 argument = 0, volume = 0;
    bool any = false;
    for (TAMR_U32 guard = 0; walk.pending && guard <= walk.count; ++guard)
      if (hlp_WalkTake(&walk, &argument)) {
        volume = argument;
        any = true;
      }
    if (any) {
      hlp_Retarget(v, &g, volume, blockStart);
      v->volume = g.volume;
      hlp_WriteVolume(v, g.volume);
    }
    hlp_Store(v, g);
    return;
  }
  for (TAMR_U32 i = 0; i < n; ++i) {
    for (TAMR_U32 guard = 0; walk.pending && i >= walk.position && guard <= walk.count; ++guard) {
      TAMR_U32 argument = 0;
      if (!hlp_WalkTake(&walk, &argument)) break;
      hlp_Retarget(v, &g, argument, blockStart && i == 0);
      v->volume = g.volume;
      hlp_WriteVolume(v, g.volume);
    }
    if (g.direction == kRampNone) {
      if (g.volume != KX_VOL_DEFAULT) samples[i] = hlp_Scale(samples[i], g.gain_Q15);
      continue;
    }
    const TAMR_S16 *ramp_Q15 = g.direction == kRampUp ? v->fadeIn_Q15 : v->fadeOut_Q15;
    const TAMR_S32 delta = (TAMR_S32)g.target_Q15 - (TAMR_S32)g.start_Q15;
    const TAMR_U32 gain_Q15 = (TAMR_U32)(g.start_Q15 + (KX_MUL32(delta, ramp_Q15[g.left]) >> 15));
    samples[i] = hlp_Scale(samples[i], gain_Q15);
    g.gain_Q15 = (TAMR_U16)gain_Q15;
    if (--g.left == 0) {
      g.direction = kRampNone;
      g.gain_Q15 = g.target_Q15;
    }
  }
  hlp_Store(v, g);
}

TAMR_ERROR hlp_Close(KxVol *v) {
  TAMR_ERROR first = 0;
  if (v->listening) {
    first = tts_kx_paramc_ListenerRemove(v->paramc, kVolumeKey, &v->listener);
    v->listening = false;
  }
  if (v->lock != nullptr) {
    const TAMR_ERROR e = tts_kx_critsec_ObjClose(v->lock);
    if (first == 0) first = e;
  }
  tts_kx_heap_Free(v->rsrc->pHeap, v);
  return first;
}

bool hlp_PickRamps(KxVol *v, TAMR_U32 rate) {
  switch (rate) {
    case 8000: v->fadeIn_Q15 = tts_kx_as16FadeIn_8; v->fadeOut_Q15 = tts_kx_as16FadeOut_8; v->rampLength = 255; break;
    case 11025: v->fadeIn_Q15 = tts_kx_as16FadeIn_11; v->fadeOut_Q15 = tts_kx_as16FadeOut_11; v->rampLength = 345; break;
    case 16000: v->fadeIn_Q15 = tts_kx_as16FadeIn_16; v->fadeOut_Q15 = tts_kx_as16FadeOut_16; v->rampLength = 495; break;
    case 22050: v->fadeIn_Q15 = tts_kx_as16FadeIn_22; v->fadeOut_Q15 = tts_kx_as16FadeOut_22; v->rampLength = 676; break;
    default: return false;
  }
  v->sampleRate = (TAMR_U16)rate;
  return true;
}

const ISynthStageModule IVol = {
    {nullptr, nullptr, nullptr, nullptr}, tts_kx_vol_ObjOpen, tts_kx_vol_ObjClose, tts_kx_vol_ResetParams,
    tts_kx_vol_Process, tts_kx_vol_Break};

}  // namespace

TAMR_ERROR tts_kx_vol_GetInterface(TAMR_U32 version, const ISynthStageModule **table) {
  return tts_kx_pipemod_Answer(version, table, &IVol, KX_SYNTH_ERR_NULL_ARG, KX_SYNTH_ERR_NOT_SUPPORTED);
}

TAMR_ERROR tts_kx_vol_ObjOpen(KX_HRESOURCE hResource, const KxSynthStage *output, void **object) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *object = nullptr;
  if (output == nullptr || output->pfProcess == nullptr) return KX_SYNTH_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (e != 0) return e;
  KxVol *v = tts_kx_heap_New<KxVol>(rsrc->pHeap);
  if (v == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  v->rsrc = rsrc;
  v->output = *output;
  v->state = kIdle;
  v->paramc = rsrc->pParamc;
  v->volume = KX_VOL_DEFAULT;
  v->targetGain_Q15 = v->rampStartGain_Q15 = v->currentGain_Q15 = kUnity_Q15;
  v->rampDirection = kRampNone;
  v->listener = KxParamListener{v, hlp_CheckRange, hlp_LearnChange};
  e = tts_kx_critsec_ObjOpen(rsrc->pCritSecClass, rsrc->pHeap, &v->lock);
  if (e == 0) {
    TAMR_U32 volume = 0;
    if (tts_kx_paramc_ParamGetUInt(v->paramc, kVolumeKey, &volume) != 0)
      e = tts_kx_paramc_ParamSetUInt(v->paramc, kVolumeKey, KX_VOL_DEFAULT);
    else
      hlp_SetVolume(v, volume);
  }
  if (e == 0) e = tts_kx_paramc_ListenerAdd(v->paramc, kVolumeKey, &v->listener);
  v->listening = e == 0;
  TAMR_U32 rate = 0;
  if (e == 0) e = tts_kx_paramc_ParamGetUInt(v->paramc, "frequencyhz", &rate);
  if (e == 0 && !hlp_PickRamps(v, rate)) e = KX_SYNTH_ERR_OUT_OF_RANGE;
  if (e != 0) {
    hlp_Close(v);
    return e;
  }
  *object = v;
  return 0;
}

TAMR_ERROR tts_kx_vol_ObjClose(void *object) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  return hlp_Close(static_cast<KxVol *>(object));
}

TAMR_ERROR tts_kx_vol_ResetParams(void *object) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  return tts_kx_paramc_ParamSetUInt(static_cast<KxVol *>(object)->paramc, kVolumeKey, KX_VOL_DEFAULT);
}

TAMR_ERROR tts_kx_vol_Process(void *object, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count, MarkerT *markers,
                              TAMR_U32 markerCount) {
  if (object == nullptr || buffer == nullptr || count == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  KxVol *v = static_cast<KxVol *>(object);
  const TAMR_U32 m = markers != nullptr ? markerCount : 0;
  if (*buffer == nullptr && m == 0) v->state = kIdle;
  if (v->state == kIdle) {
    hlp_Lock(v);
    const bool broke = v->breakFlag != 0;
    if (broke) {
      v->breakFlag = 0;
      v->rampDirection = kRampNone;
      v->rampLeft = 0;
    }
    hlp_Unlock(v);
    if (broke) {
      const TAMR_ERROR e = tts_kx_paramc_ParamSetUInt(v->paramc, kVolumeKey, KX_VOL_DEFAULT);
      if (e != 0) return e;
    }
    v->state = kRequested;
    const TAMR_ERROR e = v->output.pfProcess(v->output.object, mode, buffer, count, nullptr, 0);
    if (e != 0 || *buffer == nullptr || *count == 0) v->state = kIdle;
    return e;
  }
  const TAMR_U32 n = *buffer != nullptr ? *count : 0;
  hlp_Lock(v);
  hlp_ScaleBlock(v, *buffer, n, markers, m);
  hlp_Unlock(v);
  if ((mode & KX_STAGE_MODE_LAST) != 0)
    v->state = (mode & KX_STAGE_MODE_DATA) != 0 ? kIdle : kLastPassed;
  else
    v->state = kRunning;
  const TAMR_ERROR e = v->output.pfProcess(v->output.object, mode, buffer, count, markers, markerCount);
  if (v->state == kLastPassed || (v->state == kRunning && (*buffer == nullptr || *count == 0))) v->state = kIdle;
  return e;
}

TAMR_ERROR tts_kx_vol_Break(void *object, TAMR_U32 flag) {
  if (object == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  KxVol *v = static_cast<KxVol *>(object);
  if (v->state == kIdle) return KX_SYNTH_ERR_INVALID_STATE;
  if (flag != 0) {
    hlp_Lock(v);
    v->breakFlag = 1;
    hlp_Unlock(v);
  }
  return 0;
}
