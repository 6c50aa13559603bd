// The vocoder driver synth/bet3: object, parameters, vocoder set-up and the
// frame loop.
#include "backend/parametric/bet3synth.h"

#include <stdint.h>

#include "backend/parametric/bet3gen.h"
#include "backend/parametric/bet3select.h"
#include "backend/parametric/mfvsyn.h"
#include "backend/parametric/rccsyn.h"
#include "backend/waveform/audioinsertion/audioinserter.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/marker.h"
#include "streams/streamhold.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

const ModInfo tts_kx_modInfoSynthBet3 = {"SYNTH_BET3", "5.0", KX_SYNTH_BET3_MODULE};

namespace {

enum : TAMR_S32 { kMlsa = 0, kMrcc = 1 };

// Listened parameters, in the order they are registered.
const char *const kListened[] = {"volume", "rate", "pitch", "audiooutputbufsamples"};
constexpr TAMR_U32 kListenedCount = 4;

constexpr TAMR_U32 kAudioTypeSize = 48;
constexpr TAMR_U32 kHmexVersion = 0x00020306;  // 6.3.2
// Maximum-voiced-frequency map written into the MRCC settings block.
constexpr TAMR_S32 kMapSlot = 28;
// The first entry is a slope, the next two are the input limits, and the last two are the outputs
// below and above them. hlp_Map does the arithmetic.
constexpr TAMR_S32 kMap[5] = {96, 217, 250, 800, 4000};
// A frame that yields no samples this many times running is skipped.
constexpr TAMR_S32 kMaxEmptyTries = 2;

struct SynthBet3 {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KxLock *lock;
  const ISynthStream *ss;
  TAMR_S32 type;
  MFVSyn *mlsa;
  RccSyn rcc;
  bool rccMade;
  // Points into a block this object neither allocates nor frees; that block has to stay valid
  // while frames are rendered.
  TAMR_S32 *map;  // the five slots of the MRCC settings block
  TAMR_U32 bufferSamples, frameSamples, sampleRate;
  TAMR_S32 frameMs;
  // When true, a Process call renders about one buffer at a time, and the pitch control takes
  // effect.
  bool bet3Model;
  TAMR_S32 volumeBoost;
  TAMR_U32 volume;
  const TAMR_S32 *equaliser;  // order + 1 values, MLSA only
  TAMR_S32 order;
  TAMR_S32 *coefs;  // one spectral row for the vocoder
  TAMR_S32 coefCapacity;
  KxParamListener listener;
  TAMR_U32 listening;  // one bit per entry of kListened
  SynStrmOpener opener;
  KX_HSAFE hFrames, hMarkersIn, hAudio, hMarkersOut;
  char audioType[kAudioTypeSize];
  // Kept between Process calls: rendering resumes at this row, and 0 marks an item that has not
  // been begun.
  TAMR_S32 itemFrames;  // frames rendered from the current item
  TAMR_S32 itemStart;   // the item's first frame in the sentence
  TAMR_S32 f0Cursor, vCursor;
  TAMR_S32 emptyTries;
  // Running totals over sentences, cleared by ProcessEnd. synthFrames is compared with incoming
  // marker positions, synthSamples supplies the outgoing ones.
  TAMR_U32 synthFrames, synthSamples;
  TAMR_S32 pitch, durFactor;  // MRCC
  // Voiced frames since the run began and voiced frames left in it, with the current one counted
  // in both.
  TAMR_S32 runSince, runLeft;
};

const ModInfo *hlp_Mod() { return &tts_kx_modInfoSynthBet3; }

TAMR_ERROR hlp_Object(KX_HSAFE h, SynthBet3 **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_SYNTH_BET3_CHECK, 1) != 0) return KX_SYNTH_BET3_ERR_INVALID_HANDLE;
  *o = static_cast<SynthBet3 *>(h.pHandleData);
  return 0;
}

void hlp_Trace(const RsrcRecord *r, TAMR_U32 level, const char *format, TAMR_ERROR e = 0) {
  tts_kx_log_OutText(r->pLog, hlp_Mod(), level, 0, format, (unsigned)e);
}

void hlp_TraceText(const RsrcRecord *r, const char *format, const char *text) {
  tts_kx_log_OutText(r->pLog, hlp_Mod(), 4, 0, format, text != nullptr ? text : "");
}

bool hlp_Is(const char *a, const char *b) { return a != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }

KxParamc *hlp_Store(const SynthBet3 *o) { return o->rsrc->pParamc; }

TAMR_ERROR hlp_Missing(const SynthBet3 *o, TAMR_U32 id, const char *name, TAMR_ERROR e) {
  tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), id, "%s%s", "parameter", name);
  return e;
}

// A required parameter read as a decimal string: a missing one is the
// read's code, an empty one KX_SYNTH_BET3_ERR_OUT_OF_RANGE, both logged
// with message `id`.
TAMR_ERROR hlp_RequiredValue(const SynthBet3 *o, const char *name, TAMR_U32 id, TAMR_S32 *value) {
  const char *text = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(hlp_Store(o), name, &text);
  if (e != 0) return hlp_Missing(o, id, name, e);
  if (text == nullptr || text[0] == 0) return hlp_Missing(o, id, name, KX_SYNTH_BET3_ERR_OUT_OF_RANGE);
  *value = tts_kx_cstdlib_atoi(text);
  return 0;
}

// Needs sampleRate to be set beforehand. The result is rounded down: 5 ms at 22050 Hz gives 110250
// / 1000 = 110 samples. A size of zero or less gives 0, and Process then goes by the buffer size
// alone.
TAMR_ERROR hlp_FrameSamples(SynthBet3 *o) {
  TAMR_S32 ms = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetInt(hlp_Store(o), "bet2voiceframesize", &ms);
  if (e != 0) return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "bet2voiceframesize", e);
  o->frameMs = ms;
  o->frameSamples = ms > 0 ? (TAMR_U32)(((uint64_t)ms * o->sampleRate) / 1000) : 0;
  return 0;
}

// A missing parameter or another model name yields false. This has to run before
// hlp_ApplyControls, since the pitch control looks at the flag.
void hlp_ReadModel(SynthBet3 *o) {
  const char *model = nullptr;
  o->bet3Model = tts_kx_paramc_ParamGetStr(hlp_Store(o), "voicemodel", &model) == 0 && hlp_Is(model, "bet3");
}

TAMR_ERROR hlp_Lock(SynthBet3 *o) { return o->lock != nullptr ? tts_kx_critsec_Enter(o->lock) : 0; }
TAMR_ERROR hlp_Unlock(SynthBet3 *o) { return o->lock != nullptr ? tts_kx_critsec_Leave(o->lock) : 0; }

// ---------------------------------------------------------------------------
// Parameters.

TAMR_ERROR hlp_SetLocked(SynthBet3 *o, const char *name, TAMR_U32 value) {
  if (hlp_Is(name, "volume")) {
    if (value > 100) return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
    o->volume = value;
    return 0;
  }
  if (hlp_Is(name, "rate")) {
    if (value == 0) return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
    // Turns a rate in percent into a duration factor, 10000 / rate rounded up: 100 gives 100, 50
    // gives 200, 400 gives 25 and 150 gives 67. The zero test above keeps the division defined.
    const TAMR_U32 f = (value + 9999) / value;
    if (f < 25 || f > 200) return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
    tts_kx_log_OutText(o->rsrc->pLog, hlp_Mod(), 3, 0, "Set rate %d", (int)value);
    // For MRCC the factor waits in the object until hlp_OneFrame uses it, while MLSA is told
    // directly. With no MLSA vocoder in place the value is checked and dropped, and set-up applies
    // the stored one later.
    if (o->type == kMrcc) {
      o->durFactor = (TAMR_S32)f;
    } else if (o->mlsa != nullptr && tts_kx_MFVSyn__setRate(o->mlsa, (TAMR_S32)f) != 0) {
      return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
    }
    return 0;
  }
  if (hlp_Is(name, "ratewpm")) return KX_SYNTH_BET3_ERR_NOT_SUPPORTED;
  if (hlp_Is(name, "pitch")) {
    if (value < 50 || value > 200) return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
    if (!o->bet3Model) return 0;
    tts_kx_log_OutText(o->rsrc->pLog, hlp_Mod(), 3, 0, "Set pitch %d (synth %d)", (int)value, (int)value);
    if (o->type == kMrcc) {
      o->pitch = (TAMR_S32)value;
    } else if (o->mlsa != nullptr && tts_kx_MFVSyn__setPitchLevelPercent(o->mlsa, (TAMR_S32)value) != 0) {
      return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
    }
  }
  return 0;
}

// Used by the learn callback, by set-up and by the public function; it changes the object and not
// the parameter store. Volume, rate and pitch go through the lock, which Process holds while
// rendering, so such a change waits for the running call to end or for the gap hlp_MarkerSet
// opens.
TAMR_ERROR synth_bet3_loc_ParamSet(SynthBet3 *o, const char *name, TAMR_U32 value) {
  if (hlp_Is(name, "audiooutputbufsamples")) {
    o->bufferSamples = value == 0 ? 1 : value;
    return 0;
  }
  TAMR_ERROR e = hlp_Lock(o);
  if (e != 0) return e;
  e = hlp_SetLocked(o, name, value);
  const TAMR_ERROR left = hlp_Unlock(o);
  return e != 0 ? e : left;
}

// A negative number wraps to a huge unsigned one, which the range tests for volume, rate and pitch
// then refuse: "-5" becomes 4294967291.
TAMR_U32 hlp_Decimal(const char *value) {
  return value != nullptr ? (TAMR_U32)tts_kx_cstdlib_atoi(value) : 0;
}

TAMR_ERROR synth_bet3_loc_ParamCheckChange(void *, const char *name, const char *value, int *allow) {
  const TAMR_S32 v = value != nullptr ? tts_kx_cstdlib_atoi(value) : 0;
  TAMR_ERROR e = 0;
  if (hlp_Is(name, "volume") && (v < 0 || v > 100)) e = KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
  if (hlp_Is(name, "rate") && (v < 50 || v > 400)) e = KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
  if (hlp_Is(name, "pitch") && (v < 50 || v > 200)) e = KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
  if (hlp_Is(name, "audiooutputbufsamples") && v <= 0) e = KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
  if (hlp_Is(name, "ratewpm")) e = KX_SYNTH_BET3_ERR_NOT_SUPPORTED;
  if (e != 0) *allow = 0;
  return e;
}

TAMR_ERROR synth_bet3_loc_ParamLearnChange(void *user, const char *name, const char *value) {
  for (const char *n : {"volume", "rate", "pitch", "ratewpm", "audiooutputbufsamples"})
    if (hlp_Is(name, n)) return synth_bet3_loc_ParamSet(static_cast<SynthBet3 *>(user), n, hlp_Decimal(value));
  return 0;
}

struct Listened {
  TAMR_U32 low, high, fallback;
};
constexpr Listened kRanges[kListenedCount] = {{0, 100, 80}, {50, 400, 100}, {50, 200, 100}, {1, 0x7FFFFFFF, 256}};

// Reads, defaults or clamps each listened parameter and adds the listener;
// true when all four succeed.
bool hlp_Listen(SynthBet3 *o) {
  KxParamc *p = hlp_Store(o);
  o->listener = KxParamListener{o, &synth_bet3_loc_ParamCheckChange, &synth_bet3_loc_ParamLearnChange};
  for (TAMR_U32 i = 0; i < kListenedCount; ++i) {
    const char *name = kListened[i];
    const Listened &r = kRanges[i];
    const char *text = nullptr;
    TAMR_ERROR e = 0;
    if (tts_kx_paramc_ParamGetStr(p, name, &text) != 0 || text == nullptr || text[0] == 0) {
      e = tts_kx_paramc_ParamSetUInt(p, name, r.fallback);
    } else {
      const TAMR_S32 v = tts_kx_cstdlib_atoi(text);
      // A value that is too low is raised to the lower limit and one that is too high is cut to
      // the upper: a stored volume of 130 becomes 100. This happens before the listener for that
      // name is added, so the correction does not come back through it.
      if (v < (TAMR_S32)r.low) e = tts_kx_paramc_ParamSetUInt(p, name, r.low);
      if (v > 0 && (TAMR_U32)v > r.high) e = tts_kx_paramc_ParamSetUInt(p, name, r.high);
    }
    if (e != 0) {
      tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_PARAM_SET, "%s%s", "parameter", name);
      return false;
    }
    if (tts_kx_paramc_ListenerAdd(p, name, &o->listener) != 0) {
      tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_LISTENER, nullptr);
      return false;
    }
    o->listening |= 1u << i;
  }
  return true;
}

// "volume", "rate" and "pitch" as they stand, through ParamSet.
TAMR_ERROR hlp_ApplyControls(SynthBet3 *o) {
  // Gives a newly set-up vocoder the values now in the store. A name that cannot be read is passed
  // over and keeps what set-up gave it; a refused value fails the whole set-up.
  for (const char *name : {"volume", "rate", "pitch"}) {
    TAMR_U32 v = 0;
    if (tts_kx_paramc_ParamGetUInt(hlp_Store(o), name, &v) != 0) continue;
    const TAMR_ERROR e = synth_bet3_loc_ParamSet(o, name, v);
    if (e != 0) return e;
  }
  return 0;
}

// Grows but does not shrink, and does not carry the old contents over, as hlp_OneFrame fills the
// row anew for each frame. The new row is allocated before the old one is freed, so after a
// failure the old row and capacity still hold.
TAMR_ERROR hlp_Coefs(SynthBet3 *o, TAMR_S32 n) {
  if (n <= o->coefCapacity) return 0;
  auto *p = tts_kx_heap_New<TAMR_S32>(o->rsrc->pHeap, (size_t)n);
  if (p == nullptr) {
    tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_NO_MEMORY, nullptr);
    return KX_SYNTH_BET3_ERR_NO_MEMORY;
  }
  tts_kx_heap_Free(o->rsrc->pHeap, o->coefs);
  o->coefs = p;
  o->coefCapacity = n;
  return 0;
}

// ---------------------------------------------------------------------------
// Vocoder set-up.

void hlp_ReleaseMrcc(SynthBet3 *o) {
  if (o->rccMade) tts_kx_RccSyn__deinit_Synthesis(&o->rcc);
  o->rccMade = false;
}

void hlp_ReleaseMlsa(SynthBet3 *o) {
  if (o->mlsa != nullptr) tts_kx_MFVSyn__denit__MVF_Synthesis(&o->mlsa);
  o->mlsa = nullptr;
}

TAMR_ERROR synth_bet3_loc_SynthInit_MRCC(SynthBet3 *o) {
  // Back to neutral first, because hlp_ApplyControls at the end passes over a rate it cannot read.
  o->durFactor = 100;
  o->runSince = o->runLeft = 0;
  hlp_ReleaseMrcc(o);
  const char *bytes = nullptr;
  TAMR_U32 length = 0;
  TAMR_ERROR e = tts_kx_paramc_ParamGet(hlp_Store(o), "mrcc_synthparam_ref_ptr", &bytes, &length);
  if (e != 0) return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "mrcc_synthparam_ref_ptr", e);
  TAMR_S32 *block = nullptr;
  // The parameter's bytes are themselves a pointer, not the settings, so the length has to be that
  // of a pointer. memcpy fetches it because the bytes need not be aligned for one.
  if (bytes == nullptr || length != sizeof block)
    return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "mrcc_synthparam_ref_ptr", KX_SYNTH_BET3_ERR_OUT_OF_RANGE);
  tts_kx_cstdlib_memcpy(&block, bytes, sizeof block);
  if (block == nullptr)
    return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "mrcc_synthparam_ref_ptr", KX_SYNTH_BET3_ERR_OUT_OF_RANGE);
  // Written into the shared block itself, before the vocoder is given it. Five slots are filled
  // from kMapSlot on, so the block must be at least 33 values long.
  for (TAMR_S32 i = 0; i < 5; ++i) block[kMapSlot + i] = kMap[i];
  o->map = block + kMapSlot;
  if ((e = tts_kx_RccSyn__init_Synthesis(o->rsrc, &o->rcc, block)) != 0) return e;
  o->rccMade = true;
  if (block[MRCC_SAMPLE_RATE] == 22000) block[MRCC_SAMPLE_RATE] = 22050;
  o->sampleRate = block[MRCC_SAMPLE_RATE] > 0 ? (TAMR_U32)block[MRCC_SAMPLE_RATE] : 0;
  hlp_ReadModel(o);
  if ((e = hlp_FrameSamples(o)) != 0) return e;
  if ((e = hlp_RequiredValue(o, "bet2voicevol", KX_SYNTH_BET3_MSG_PARAM_REQUIRED, &o->volumeBoost)) != 0) return e;
  return hlp_ApplyControls(o);
}

TAMR_ERROR hlp_MlsaData(SynthBet3 *o, const MFVSynSettings *settings, TAMR_S32 frameMs, TAMR_S32 alpha,
                        TAMR_S32 cpuPower, const char *vsynth) {
  const char *quality = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(o), "bet2voicequality", &quality) != 0 || quality == nullptr ||
      quality[0] == 0)
    quality = "med";
  // For 22050 Hz and no quality setting the name comes to "synth/med/fxd/bet3f22", as the rate is
  // cut down to whole kilohertz.
  char name[128] = "synth/";
  char khz[16];
  tts_kx_WZ_itoa((TAMR_S32)(o->sampleRate / 1000), khz, 10);
  tts_kx_auxil_strlcat(name, quality, sizeof name);
  tts_kx_auxil_strlcat(name, "/fxd/bet3f", sizeof name);
  tts_kx_auxil_strlcat(name, khz, sizeof name);
  char form[5] = "HMEX";
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, KX_RIFF_SOURCE_BROKER, name, form, kHmexVersion, &reader);
  if (e != 0) return e;
  if (tts_kx_MFVSyn__init__MVF_Synthesis(&o->mlsa, o->rsrc, settings, reader, frameMs, o->order, alpha,
                                         (TAMR_S32)o->sampleRate, cpuPower, vsynth) != 0) {
    o->mlsa = nullptr;
    e = KX_SYNTH_BET3_ERR_FAILED;
  }
  const TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : closed;
}

TAMR_ERROR synth_bet3_loc_SynthInit_MLSA(SynthBet3 *o) {
  KxParamc *p = hlp_Store(o);
  TAMR_S32 hz = 0;
  TAMR_ERROR e = tts_kx_paramc_ParamGetInt(p, "frequencyhz", &hz);
  if (e != 0) return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "frequencyhz", e);
  // From here until hlp_MlsaData succeeds there is no vocoder. An error on the way leaves mlsa
  // null, and hlp_Render then refuses to work. A missing frequencyhz returns before this point and
  // leaves things as they were.
  hlp_ReleaseMlsa(o);
  o->sampleRate = hz > 0 ? (TAMR_U32)hz : 0;
  hlp_ReadModel(o);
  MFVSynSettings settings{};
  settings.s32ShortestPeriod = tts_kx_wave_t__convertFromF0ToTp_SR(44800, hz) >> 6;
  settings.s32LongestPeriod = tts_kx_wave_t__convertFromF0ToTp_SR(2560, hz) >> 6;
  // A neutral start, 1.0 in each format: 0x10000 with 16 fraction bits and 0x4000 with 14. Volume
  // boost, rate and pitch can be changed once the vocoder exists, by the calls further down.
  settings.s32PitchLevel_Q16 = 0x10000;
  settings.s32Rate_Q14 = settings.s32VolumeBoost_Q14 = settings.s32NoiseGain_Q14 = 0x4000;
  if ((e = hlp_FrameSamples(o)) != 0) return e;
  TAMR_S32 mvfBoost = 0, alpha = 0, vuv = 0;
  if ((e = hlp_RequiredValue(o, "bet2voicevol", KX_SYNTH_BET3_MSG_PARAM_REQUIRED, &o->volumeBoost)) != 0 ||
      (e = hlp_RequiredValue(o, "bet2voicemvfboost", KX_SYNTH_BET3_MSG_PARAM_REQUIRED, &mvfBoost)) != 0 ||
      (e = hlp_RequiredValue(o, "bet2voicealpha", KX_SYNTH_BET3_MSG_PARAM_REQUIRED, &alpha)) != 0 ||
      (e = hlp_RequiredValue(o, "bet2voicevuvrelamp", KX_SYNTH_BET3_MSG_PARAM, &vuv)) != 0)
    return e;
  if ((e = tts_kx_paramc_ParamGetInt(p, "bet2voiceorder", &o->order)) != 0)
    return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "bet2voiceorder", e);
  const char *vsynth = nullptr;
  if ((e = tts_kx_paramc_ParamGetStr(p, "bet2voicevsynthinit", &vsynth)) != 0)
    return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "bet2voicevsynthinit", e);
  const char *power = nullptr;
  // Stays 1 when the parameter is missing or empty, and also for a value of 5 or more, which is
  // not cut back to 4.
  TAMR_S32 cpuPower = 1;
  if (tts_kx_paramc_ParamGetStr(p, "bet2cpupower", &power) == 0 && power != nullptr && power[0] != 0) {
    const TAMR_S32 v = tts_kx_cstdlib_atoi(power);
    if (v < 5) cpuPower = v;
  }
  o->equaliser = nullptr;
  const char *equ = nullptr;
  TAMR_U32 equBytes = 0;
  if (tts_kx_paramc_ParamGet(p, "bet3cepstralequalizer", &equ, &equBytes) == 0) {
    // The byte count must fit the order: order 24 asks for 25 values of 4 bytes, 100 in all. The
    // sign test comes first because the unsigned cast would turn a negative order into something
    // else.
    if (o->order < 0 || equ == nullptr || equBytes / 4 != (TAMR_U32)o->order + 1)
      return hlp_Missing(o, KX_SYNTH_BET3_MSG_PARAM, "bet3cepstralequalizer", KX_SYNTH_BET3_ERR_OUT_OF_RANGE);
    o->equaliser = reinterpret_cast<const TAMR_S32 *>(equ);
  }
  if (o->order < 0) return KX_SYNTH_BET3_ERR_OUT_OF_RANGE;
  if ((e = hlp_Coefs(o, o->order + 1)) != 0) return e;
  if ((e = hlp_MlsaData(o, &settings, o->frameMs, alpha, cpuPower, vsynth != nullptr ? vsynth : "")) != 0)
    return e;
  bool refused = tts_kx_MFVSyn__setRelativeUVBoost(o->mlsa, vuv) != 0;
  if (!refused) refused = tts_kx_MFVSyn__setMVFBoost(o->mlsa, mvfBoost) != 0;
  if (tts_kx_MFVSyn__setVolumeBoost(o->mlsa, o->volumeBoost) != 0) refused = true;
  if (refused) return KX_SYNTH_BET3_ERR_FAILED;
  return hlp_ApplyControls(o);
}

TAMR_ERROR hlp_Init(SynthBet3 *o) {
  return o->type == kMrcc ? synth_bet3_loc_SynthInit_MRCC(o) : synth_bet3_loc_SynthInit_MLSA(o);
}

// The equaliser points into the store, whose value may move: read it again
// before every item.
void hlp_RefreshEqualiser(SynthBet3 *o) {
  // A value that has vanished or changed its length switches the equaliser off, and because of
  // this test it stays off until the next set-up.
  if (o->type != kMlsa || o->equaliser == nullptr) return;
  const char *equ = nullptr;
  TAMR_U32 bytes = 0;
  if (tts_kx_paramc_ParamGet(hlp_Store(o), "bet3cepstralequalizer", &equ, &bytes) == 0 && equ != nullptr &&
      bytes / 4 == (TAMR_U32)o->order + 1)
    o->equaliser = reinterpret_cast<const TAMR_S32 *>(equ);
  else
    o->equaliser = nullptr;
}

// ---------------------------------------------------------------------------
// Frame rendering.

struct Item {
  const VStream *vs;
  const PStream *spec, *lf0, *mvf;
};

const PStream *hlp_Kind(const VStream *vs, TAMR_S32 kind) {
  for (TAMR_S32 s = 0; s < vs->s32Streams && s < (TAMR_S32)BET3_MAX_STREAMS; ++s)
    if (vs->stream[s].s32Kind == kind) return &vs->stream[s];
  return nullptr;
}

// The value of a multi-space stream at its cursor (clamped to the last row).
TAMR_S32 hlp_Next(const PStream *ps, TAMR_S32 *cursor) {
  const PStreamParam &m = ps->out;
  if (m.ppPar == nullptr || m.s32T <= 0 || m.s32M <= 0) return 0;
  // With 3 rows, a cursor of 5 reads row 2; the cursor itself still moves on.
  const TAMR_S32 row = *cursor < m.s32T ? *cursor : m.s32T - 1;
  ++*cursor;
  return m.ppPar[row][0];
}

// m · 2^(k − 31) = e^(2 value / 2^25), shifted right by `shift` − k.
TAMR_S32 hlp_Exp(TAMR_S32 value, TAMR_S32 shift) {
  TAMR_S32 k = 0;
  // A negative value is taken as 0, which gives e^0 = 1.
  const TAMR_U32 x = value > 0 ? (TAMR_U32)value * 2u : 0u;
  const TAMR_S32 m = tts_kx_exp_S7_25(x, &k);
  // The result is the exponential with 31 − shift fraction bits. For a value whose exponential is
  // 100, shift 31 gives about 100, shift 25 about 6400 and shift 24 about 12800.
  const TAMR_S32 s = shift - k;
  // Shifting by 31 or more leaves nothing of a positive 32-bit number, and a shift by 32 would be
  // undefined. A result too large to need a right shift comes back as it is.
  if (s >= 31) return 0;
  if (s <= 0) return m;
  return m >> s;
}

// With the numbers in kMap, inputs below 217 give 800 and those above 250 give 4000. In between,
// 230 gives (230 − 217) · 96 + 800 = 2048, and the top of the slope, 250, reaches 3968. Zero is
// kept as zero rather than raised to 800.
TAMR_S32 hlp_Map(const TAMR_S32 *map, TAMR_S32 v) {
  if (v == 0) return 0;
  if (v < map[1]) return map[3];
  if (v > map[2]) return map[4];
  return (v - map[1]) * map[0] + map[3];
}

// x · log2(e), in the same format.
TAMR_S32 hlp_Log2e(TAMR_S32 x) {
  const int64_t a = x < 0 ? -(int64_t)x : (int64_t)x;
  const int64_t h = a >> 15, l = a & 0x7FFF;
  // 47274 / 2^15 and 1 + 14506 / 2^15 are both about 1.4427. The high part is multiplied exactly
  // and the low part is rounded: 100 gives 100 + 44 = 144. A result beyond 32 bits is cut to the
  // limit.
  int64_t r = h * 47274 + l + ((l * 14506 + 0x4000) >> 15);
  if (r > 0x7FFFFFFF) r = 0x7FFFFFFF;
  return (TAMR_S32)(x < 0 ? -r : r);
}

// Frames from `from` on with both multi-space bits set, up to `bound`.
TAMR_S32 hlp_RunLength(const VStream *vs, TAMR_S32 from, TAMR_S32 bound) {
  TAMR_S32 n = 0;
  // The voicing flags are read up to index s32TotalFrames inclusive, hence the + 1.
  if (bound > vs->utt.s32TotalFrames + 1) bound = vs->utt.s32TotalFrames + 1;
  for (TAMR_S32 t = from; t < bound && (vs->pu8FrameVoicing[t] & 0x0C) == 0x0C; ++t) ++n;
  return n;
}

// One frame through the vocoder; *n samples at *pcm, or 0.
TAMR_ERROR hlp_OneFrame(SynthBet3 *o, const Item &it, TAMR_S32 *n, const TAMR_S16 **pcm) {
  *n = 0;
  *pcm = nullptr;
  const VStream *vs = it.vs;
  const TAMR_S32 global = o->itemStart + o->itemFrames;
  const uint8_t flags =
      vs->pu8FrameVoicing != nullptr && global <= vs->utt.s32TotalFrames ? vs->pu8FrameVoicing[global] : 0;
  const bool hasF0 = (flags & 0x04) != 0, hasV = (flags & 0x08) != 0;
  const TAMR_S32 lf0 = hasF0 ? hlp_Next(it.lf0, &o->f0Cursor) : 0;
  const TAMR_S32 lmvf = hasV ? hlp_Next(it.mvf, &o->vCursor) : 0;
  const TAMR_S32 *row = it.spec->out.ppPar[o->itemFrames];
  const TAMR_S32 M = it.spec->out.s32M;
  if (o->type == kMrcc) {
    TAMR_ERROR e = tts_kx_MrccInput_AllocateData(&o->rcc.in, M) != 0 ? KX_SYNTH_BET3_ERR_NO_MEMORY : 0;
    if (e != 0) return e;
    for (TAMR_S32 j = 0; j < M; ++j) o->rcc.in.ps32Coefs[j] = hlp_Log2e(row[j]);
    MrccInput &in = o->rcc.in;
    in.s32Count = M;
    in.s32F0 = 0;
    in.s32MaxVoicedHz = 0;
    in.s32FramesToEdge = 0;
    if (hasF0 && hasV) {
      // F0 with 7 fraction bits, scaled by the pitch percentage in 64 bits to avoid overflow: 100
      // Hz is 12800, and at pitch 120 it becomes 15360.
      in.s32F0 = (TAMR_S32)((int64_t)hlp_Exp(lf0, 24) * o->pitch / 100);
      in.s32MaxVoicedHz = hlp_Map(o->map, hlp_Exp(lmvf, 31));
      ++o->runSince;
      // Counts down within a run and measures anew when the count runs out, looking no further
      // than the item's end. In a run of five frames runSince goes from 1 to 5 and runLeft from 5
      // to 1, so s32FramesToEdge, the smaller of the two, goes 1, 2, 3, 2, 1.
      o->runLeft = o->runLeft > 1 ? o->runLeft - 1
                                  : hlp_RunLength(vs, global, o->itemStart + it.spec->out.s32T);
      in.s32FramesToEdge = o->runSince < o->runLeft ? o->runSince : o->runLeft;
    } else {
      o->runSince = o->runLeft = 0;
    }
    in.s32RateFactor_Q10 = o->durFactor * 1024 / 100;
    in.s32PeriodFlag = 0;
    in.s32PhaseOnly = 0;
    e = tts_kx_RccSyn__SynthesisOneFrame(&o->rcc, n, pcm);
    tts_kx_RrInput_Reset(&o->rcc.rr);
    // These codes, and others that are positive as signed numbers, count as a frame without
    // samples, which hlp_Render tries again and then skips. Codes with the top bit set go back as
    // real errors and end the call.
    if (e == KX_RCCSYN_CEPSTRAL_FAILED || e == KX_RCCSYN_PCM_FAILED || (e != 0 && (TAMR_S32)e > 0)) {
      *n = 0;
      return 0;
    }
    return e;
  }
  const TAMR_S32 count = o->order + 1;
  // Rows shorter than order + 1 are filled up with zeros and longer ones are cut. The equaliser is
  // added after the shift, so its values have to be in the shifted format.
  for (TAMR_S32 j = 0; j < count; ++j) {
    TAMR_S32 c = j < M ? row[j] >> 2 : 0;
    if (o->equaliser != nullptr) c += o->equaliser[j];
    o->coefs[j] = c;
  }
  // Here F0 has 6 fraction bits, one fewer than for MRCC, and the 16-bit cast means it has to stay
  // below 1024 Hz. The voiced limit is in whole hertz.
  const TAMR_S32 f0 = hasF0 ? (TAMR_S32)(TAMR_U16)hlp_Exp(lf0, 25) : 0;
  const TAMR_S32 v = hasV ? (TAMR_S32)(TAMR_U16)hlp_Exp(lmvf, 31) : 0;
  if (tts_kx_MFVSyn__SynthesisOneFrame(o->mlsa, f0, o->coefs, v, n, pcm) != 0) *n = 0;
  return 0;
}

TAMR_ERROR hlp_WriteFailed(const SynthBet3 *o, const char *stream, TAMR_ERROR e) {
  tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_WRITE, "%s%s%s%x", "stream", stream, "wzError",
                       (unsigned)e);
  return e;
}

TAMR_ERROR hlp_ContentFailed(const SynthBet3 *o, TAMR_U32 id, const char *type, TAMR_ERROR e) {
  tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), id, "%s%s%s%x", "contentType", type, "wzError", (unsigned)e);
  return e;
}

// Marker lengths in frames to samples.
TAMR_U32 hlp_MarkerSamples(const SynthBet3 *o, TAMR_U32 frames) {
  if (o->type == kMrcc) return (TAMR_U32)((uint64_t)frames * o->frameSamples * (TAMR_U32)o->durFactor / 100);
  const TAMR_S32 rate = o->mlsa != nullptr ? o->mlsa->s32Rate_Q14 : 0x4000;
  // MLSA keeps its factor with 14 fraction bits. The length of one frame is scaled and rounded
  // down first, then multiplied by the count.
  return (TAMR_U32)(((uint64_t)(TAMR_U32)rate * o->frameSamples >> 14) * frames);
}

// The waiting markers at the end of input: at the final sample position.
TAMR_ERROR hlp_FlushMarkers(SynthBet3 *o) {
  if (o->hMarkersOut.pHandleData == nullptr || o->hMarkersIn.pHandleData == nullptr) return 0;
  void *in = nullptr;
  TAMR_U32 bytes = 0;
  TAMR_ERROR e = o->ss->ReadDirectStart(o->hMarkersIn, &in, &bytes);
  if (e != 0) return hlp_ContentFailed(o, KX_SYNTH_BET3_MSG_PEEK, KX_CONTENT_TYPE_MARKERS, e);
  bytes -= bytes % sizeof(MarkerT);
  if (bytes == 0) return 0;
  void *out = nullptr;
  if ((e = o->ss->WriteDirectStart(o->hMarkersOut, &out, bytes)) != 0)
    return hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e);
  tts_kx_cstdlib_memcpy(out, in, bytes);
  auto *m = static_cast<MarkerT *>(out);
  for (TAMR_U32 i = 0; i < bytes / sizeof(MarkerT); ++i) {
    m[i].curPos = o->synthSamples;
    m[i].curLen = 0;
  }
  // The output is committed before the input is consumed, so a failed write leaves the markers
  // waiting in the input stream.
  if ((e = o->ss->WriteDirectEnd(o->hMarkersOut, bytes)) != 0) return hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e);
  if ((e = o->ss->ReadDirectEnd(o->hMarkersIn, bytes)) != 0)
    return hlp_ContentFailed(o, KX_SYNTH_BET3_MSG_CONSUME, KX_CONTENT_TYPE_MARKERS, e);
  return 0;
}

// A parameter set of a marker, outside the lock (the learn listener takes it).
TAMR_ERROR hlp_MarkerSet(SynthBet3 *o, const char *name, TAMR_U32 value) {
  // The learn callback ends in synth_bet3_loc_ParamSet, which enters this same lock. The result of
  // the set is not looked at, so a refused value leaves the old setting and rendering goes on.
  // Another thread may get the lock in the gap and change a control too.
  TAMR_ERROR e = hlp_Unlock(o);
  if (e != 0) return e;
  tts_kx_paramc_ParamSetUInt(hlp_Store(o), name, value);
  return hlp_Lock(o);
}

struct Frame {
  TAMR_S16 *audio;     // the current output area
  TAMR_U32 buffered;   // samples in it
  MarkerT *markers;    // the copied markers
  TAMR_U32 markerCount, handled;
};

TAMR_ERROR hlp_Markers(SynthBet3 *o, Frame *f) {
  // Expects the markers in order of position and stops at the first one not yet due. Positions are
  // still in frames here, counted over sentences just like synthFrames.
  while (f->handled < f->markerCount && f->markers[f->handled].curPos <= o->synthFrames) {
    MarkerT &m = f->markers[f->handled++];
    TAMR_ERROR e = 0;
    if (m.type == MARKER_SET_RATE_100) e = hlp_MarkerSet(o, "rate", m.arg.number);
    if (m.type == MARKER_SET_VOLUME_100) e = hlp_MarkerSet(o, "volume", m.arg.number);
    if (m.type == MARKER_SET_PITCH_100) e = hlp_MarkerSet(o, "pitch", m.arg.number);
    if (e != 0) return e;
    // From here on the marker is in samples. Its length is converted after a rate marker has been
    // applied, so it goes by the new rate.
    m.curPos = o->synthSamples;
    m.curLen = hlp_MarkerSamples(o, m.curLen);
  }
  return 0;
}

// Steps 5 to 7 of an item, under the lock.
TAMR_ERROR hlp_Render(SynthBet3 *o, const VStream *vs, TAMR_U32 d, Frame *f, bool *stepDone) {
  Item it{vs, hlp_Kind(vs, BET3_KIND_SPECTRUM), hlp_Kind(vs, BET3_KIND_LOGF0), hlp_Kind(vs, BET3_KIND_LOGMVF)};
  if (it.spec == nullptr || it.lf0 == nullptr || it.mvf == nullptr) return KX_SYNTH_BET3_ERR_NO_STREAM;
  // A vocoder whose set-up failed in a reopen renders nothing.
  if (o->type == kMrcc ? !o->rccMade : o->mlsa == nullptr) return KX_SYNTH_BET3_ERR_FAILED;
  const TAMR_S32 T = it.spec->out.ppPar != nullptr ? it.spec->out.s32T : 0;
  if (o->itemFrames == 0) {
    // The item's first frame in the sentence, and the multi-space cursors there.
    TAMR_S32 done = 0;
    // The generator has already moved past this item's models, so their summed length marks the
    // item's end, and the start lies the item's row count before it: 60 frames generated and 20
    // rows in the item give 40.
    for (TAMR_S32 i = 0; i < vs->utt.s32NextModel && i < vs->utt.s32Models; ++i) done += vs->utt.pModels[i].s32Total;
    o->itemStart = done - it.spec->out.s32T > 0 ? done - it.spec->out.s32T : 0;
    o->f0Cursor = o->vCursor = 0;
    // Replays the flags of the earlier frames, because the F0 and voiced-frequency rows are
    // counted over the sentence and exist for flagged frames alone.
    for (TAMR_S32 t = 0; vs->pu8FrameVoicing != nullptr && t < o->itemStart && t <= vs->utt.s32TotalFrames; ++t) {
      if ((vs->pu8FrameVoicing[t] & 0x04) != 0) ++o->f0Cursor;
      if ((vs->pu8FrameVoicing[t] & 0x08) != 0) ++o->vCursor;
    }
    o->emptyTries = 0;
    hlp_RefreshEqualiser(o);
  }
  TAMR_ERROR e = 0;
  bool stop = false;
  // For a bet3 model the loop ends when another nominal frame would not fit, and the rest of the
  // item waits for the next call; otherwise the whole item is rendered in this one. Process makes
  // the area at least one nominal frame long, so a call can make progress.
  while (e == 0 && !stop && o->itemFrames < T && (!o->bet3Model || f->buffered + o->frameSamples <= d)) {
    if ((e = hlp_Markers(o, f)) != 0) break;
    TAMR_S32 n = 0;
    const TAMR_S16 *pcm = nullptr;
    if ((e = hlp_OneFrame(o, it, &n, &pcm)) != 0) break;
    if (n <= 0 || pcm == nullptr) {
      // Repeats the same row, as itemFrames has not moved; the second empty result in a row gives
      // up on it.
      if (++o->emptyTries < kMaxEmptyTries) continue;
      tts_kx_log_OutText(o->rsrc->pLog, hlp_Mod(), 3, 0, "Frame %d yields no samples: skipped",
                         (int)(o->itemStart + o->itemFrames));
      // A skipped frame still counts, so synthFrames stays in step with the marker positions,
      // which are in frames.
      ++o->synthFrames;
    } else {
      ++o->synthFrames;
      o->synthSamples += (TAMR_U32)n;
      if (f->buffered + (TAMR_U32)n <= d) {
        tts_kx_cstdlib_memcpy(f->audio + f->buffered, pcm, (size_t)n * 2);
        tts_kx_vol_ScaleToLevel(f->audio + f->buffered, (TAMR_U32)n, o->volume);
        f->buffered += (TAMR_U32)n;
      } else {
        if (f->buffered > 0 && (e = o->ss->WriteDirectEnd(o->hAudio, f->buffered * 2)) != 0) {
          hlp_WriteFailed(o, "audio output", e);
        }
        f->buffered = 0;
        void *area = nullptr;
        // For a bet3 model the new area holds exactly this frame, and stop keeps the loop from
        // adding to it. Otherwise it takes a full buffer, or more when a single frame is longer
        // than that.
        const TAMR_U32 size = o->bet3Model ? (TAMR_U32)n : ((TAMR_U32)n > d ? (TAMR_U32)n : d);
        if (e == 0 && (e = o->ss->WriteDirectStart(o->hAudio, &area, size * 2)) != 0)
          hlp_WriteFailed(o, "audio output", e);
        if (e == 0) {
          f->audio = static_cast<TAMR_S16 *>(area);
          tts_kx_cstdlib_memcpy(f->audio, pcm, (size_t)n * 2);
          tts_kx_vol_ScaleToLevel(f->audio, (TAMR_U32)n, o->volume);
          f->buffered = (TAMR_U32)n;
          if (o->bet3Model) stop = true;
        }
      }
    }
    o->emptyTries = 0;
    ++o->itemFrames;
  }
  if (e != 0) return e;
  if (f->buffered > 0 && (e = o->ss->WriteDirectEnd(o->hAudio, f->buffered * 2)) != 0)
    return hlp_WriteFailed(o, "audio output", e);
  f->buffered = 0;
  // Markers not yet due were copied too but are not committed. handled can be above 0 just when
  // the output stream exists, as Process copies markers in that case alone.
  if (f->handled > 0 &&
      (e = o->ss->WriteDirectEnd(o->hMarkersOut, f->handled * (TAMR_U32)sizeof(MarkerT))) != 0)
    return hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e);
  *stepDone = o->itemFrames >= T;
  return 0;
}

TAMR_ERROR synth_bet3_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  SynthBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  TAMR_U32 local = 0;
  if (result == nullptr) result = &local;
  *result = KX_RESULTS_FULL;
  // The area is the buffer size rounded down to whole frames: 256 samples with frames of 110 give
  // 220. A buffer smaller than a frame becomes one frame.
  TAMR_U32 d = o->frameSamples;
  if (o->frameSamples == 0) d = o->bufferSamples;
  else if (o->bufferSamples >= o->frameSamples) d = o->bufferSamples - o->bufferSamples % o->frameSamples;
  if (d == 0) d = 1;
  TAMR_U32 waiting = 0, ended = 0;
  if ((e = o->ss->GetRemaining(o->hFrames, &waiting, &ended)) != 0) {
    tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_REMAINING, "%s%x", "wzError", (unsigned)e);
    return e;
  }
  // With nothing waiting, either the writer is still busy or it has closed the stream. In the
  // second case the leftover markers are flushed before the outputs close.
  if (waiting == 0) {
    if (ended == 0) {
      *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      return 0;
    }
    if ((e = hlp_FlushMarkers(o)) != 0) return e;
    return tts_kx_synstrmaux_CloseOutStreamsOnly(&o->opener, o->ss);
  }
  void *itemBytes = nullptr;
  TAMR_U32 itemSize = 0;
  if ((e = o->ss->ReadDirectStart(o->hFrames, &itemBytes, &itemSize)) != 0)
    return hlp_ContentFailed(o, KX_SYNTH_BET3_MSG_PEEK, KX_CONTENT_TYPE_BET3_FRAMES, e);
  Frame f{};
  void *markerBytes = nullptr;
  TAMR_U32 markerSize = 0;
  if (o->hMarkersIn.pHandleData != nullptr &&
      (e = o->ss->ReadDirectStart(o->hMarkersIn, &markerBytes, &markerSize)) != 0)
    return hlp_ContentFailed(o, KX_SYNTH_BET3_MSG_PEEK, KX_CONTENT_TYPE_MARKERS, e);
  if (itemSize < 8) return 0;
  markerSize -= markerSize % sizeof(MarkerT);
  void *area = nullptr;
  if ((e = o->ss->WriteDirectStart(o->hAudio, &area, d * 2)) != 0) return hlp_WriteFailed(o, "audio output", e);
  f.audio = static_cast<TAMR_S16 *>(area);
  // Markers are edited in the output area, so the input stays as it was until the handled ones are
  // consumed at the end.
  if (markerSize > 0 && o->hMarkersOut.pHandleData != nullptr) {
    void *out = nullptr;
    if ((e = o->ss->WriteDirectStart(o->hMarkersOut, &out, markerSize)) != 0)
      return hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e);
    tts_kx_cstdlib_memcpy(out, markerBytes, markerSize);
    f.markers = static_cast<MarkerT *>(out);
    f.markerCount = markerSize / (TAMR_U32)sizeof(MarkerT);
  }
  // Held from here to the end, apart from the gaps in hlp_MarkerSet, so volume, rate and pitch
  // cannot change in the middle of a frame. Code after this point must run through to hlp_Unlock,
  // without early returns.
  if ((e = hlp_Lock(o)) != 0) return e;
  uint64_t address = 0;
  tts_kx_cstdlib_memcpy(&address, itemBytes, 8);
  // The item carries an address, not the frames themselves. The frame set is the writer's own and
  // has to stay alive and unchanged until the item is consumed.
  const auto *vs = reinterpret_cast<const VStream *>(static_cast<uintptr_t>(address));
  bool stepDone = false;
  e = vs != nullptr ? hlp_Render(o, vs, d, &f, &stepDone) : KX_SYNTH_BET3_ERR_NO_STREAM;
  if (e == 0 && !stepDone) *result = KX_RESULTS_PARTIAL;
  if (e == 0 && stepDone) {
    // Consumed once its last row is done; until then the next call reads the same item again. More
    // than 8 bytes waiting means that another item is queued, hence the partial result in that
    // case.
    if ((e = o->ss->ReadDirectEnd(o->hFrames, 8)) != 0) {
      hlp_ContentFailed(o, KX_SYNTH_BET3_MSG_CONSUME, KX_CONTENT_TYPE_BET3_FRAMES, e);
    } else {
      o->itemFrames = 0;
      *result = itemSize < 9 ? KX_RESULTS_FULL : KX_RESULTS_PARTIAL;
    }
  }
  if (e == 0 && f.handled > 0 &&
      (e = o->ss->ReadDirectEnd(o->hMarkersIn, f.handled * (TAMR_U32)sizeof(MarkerT))) != 0)
    hlp_ContentFailed(o, KX_SYNTH_BET3_MSG_CONSUME, KX_CONTENT_TYPE_MARKERS, e);
  const TAMR_ERROR left = hlp_Unlock(o);
  return e != 0 ? e : left;
}

// ---------------------------------------------------------------------------
// Object.

TAMR_ERROR synth_bet3_ObjClose(KX_HSAFE hObj) {
  SynthBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->rsrc;
  hlp_Trace(r, 4, "Entering synth_bet3_ObjClose");
  for (TAMR_U32 i = 0; i < kListenedCount; ++i) {
    if ((o->listening & (1u << i)) == 0) continue;
    const TAMR_ERROR removed = tts_kx_paramc_ListenerRemove(r->pParamc, kListened[i], &o->listener);
    if (e == 0) e = removed;
  }
  if (o->ss != nullptr) {
    tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
    const TAMR_ERROR released = tts_kx_synthstream_Unhold(r->pObjc, &o->ss);
    if (e == 0) e = released;
  }
  hlp_ReleaseMrcc(o);
  hlp_ReleaseMlsa(o);
  tts_kx_heap_Free(r->pHeap, o->coefs);
  if (o->lock != nullptr) tts_kx_critsec_ObjClose(o->lock);
  tts_kx_heap_Free(r->pHeap, o);
  hlp_Trace(r, 4, "synth_bet3_ObjClose: %x", e);
  return e;
}

TAMR_ERROR synth_bet3_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_SYNTH_BET3_ERR_INVALID_ARG;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  *phObj = tts_kx_safeh_GetNullHandle();
  hlp_Trace(r, 4, "Entering synth_bet3_ObjOpen");
  auto *o = tts_kx_heap_New<SynthBet3>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_NO_MEMORY, nullptr);
    return KX_SYNTH_BET3_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->pitch = o->durFactor = 100;
  o->volume = 80;
  o->hFrames = o->hMarkersIn = o->hAudio = o->hMarkersOut = tts_kx_safeh_GetNullHandle();
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, r->pLog, hlp_Mod());
  const KX_HSAFE self{o, KX_SYNTH_BET3_CHECK};
  if ((e = tts_kx_critsec_ObjOpen(r->pCritSecClass, r->pHeap, &o->lock)) != 0) {
    o->lock = nullptr;
    synth_bet3_ObjClose(self);
    return e;
  }
  // A failure here does not fail the open. bufferSamples is left alone, Process then falls back on
  // areas of a single frame, and ObjClose removes the listeners that were added.
  if (hlp_Listen(o)) {
    TAMR_U32 samples = 0;
    tts_kx_paramc_ParamGetUInt(r->pParamc, "audiooutputbufsamples", &samples);
    o->bufferSamples = samples;
  }
  const char *type = nullptr;
  const bool typed = tts_kx_paramc_ParamGetStr(r->pParamc, "synth_type", &type) == 0 && type != nullptr;
  if (typed && hlp_Is(type, "rcc")) {
    hlp_Trace(r, 4, "Setting up MRCC synthesizer");
    o->type = kMrcc;
  } else if (!typed || hlp_Is(type, "mlsa") || hlp_Is(type, "mfs")) {
    if (typed) hlp_Trace(r, 4, "Setting up MLSA synthesizer");
    o->type = kMlsa;
  } else {
    hlp_TraceText(r, "Unknown synthesizer: %s", type);
    synth_bet3_ObjClose(self);
    return KX_SYNTH_BET3_ERR_INVALID_ARG;
  }
  if ((e = hlp_Init(o)) != 0) {
    synth_bet3_ObjClose(self);
    return e;
  }
  if ((e = tts_kx_synthstream_Hold(r->pObjc, KX_SYNTH_BET3_ERR_INVALID_ARG, &o->ss)) != 0) {
    tts_kx_log_OutPublic(r->pLog, hlp_Mod(), KX_SYNTH_BET3_MSG_SHARED, nullptr);
    synth_bet3_ObjClose(self);
    return e;
  }
  *phObj = self;
  hlp_Trace(r, 4, "synth_bet3_ObjOpen: %x");
  return 0;
}

TAMR_ERROR synth_bet3_ObjReopen(KX_HSAFE hObj) {
  SynthBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->rsrc;
  hlp_Trace(r, 4, "Entering synth_bet3_ObjReopen");
  const char *type = nullptr;
  const bool typed = tts_kx_paramc_ParamGetStr(r->pParamc, "synth_type", &type) == 0 && type != nullptr;
  if (typed && hlp_Is(type, "rcc")) {
    hlp_Trace(r, 4, "Setting up MRCC synthesizer");
    // The vocoder of the other type is released here, the one of the same type by its own set-up
    // function. An unknown type returns below without touching either.
    hlp_ReleaseMlsa(o);
    o->type = kMrcc;
  } else if (!typed || hlp_Is(type, "mlsa") || hlp_Is(type, "mfs")) {
    if (typed) hlp_Trace(r, 4, "Setting up MLSA synthesizer");
    hlp_ReleaseMrcc(o);
    o->type = kMlsa;
  } else {
    hlp_TraceText(r, "Unknown synthesizer: %s", type);
    return KX_SYNTH_BET3_ERR_INVALID_ARG;
  }
  e = hlp_Init(o);
  hlp_Trace(r, 4, "synth_bet3_ObjReopen: %x", e);
  return e;
}

TAMR_ERROR synth_bet3_ProcessEnd(KX_HSAFE hObj) {
  SynthBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // The totals restart here, matching the writer, whose frame count also goes back to 0 in its
  // ProcessEnd.
  o->synthFrames = o->synthSamples = 0;
  o->itemFrames = 0;
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

TAMR_ERROR synth_bet3_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  SynthBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  tts_kx_synstrmaux_BuildAudioContentType("audio/L16;rate=", o->sampleRate, o->audioType, kAudioTypeSize);
  tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, hlp_Mod());
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_BET3_FRAMES, 0, &o->hFrames);
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_MARKERS, 0, &o->hMarkersIn);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, o->audioType, &o->hAudio);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_MARKERS, &o->hMarkersOut);
  if ((e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet)) != 0) {
    synth_bet3_ProcessEnd(hObj);
    return e;
  }
  // MRCC is set up from its settings block again for each run, which also applies the stored
  // controls anew. MLSA is reset in place, without reading the parameters again.
  if (o->type == kMrcc) {
    tts_kx_RccSyn__reset_Synthesis(&o->rcc);
    e = synth_bet3_loc_SynthInit_MRCC(o);
  } else if (o->mlsa != nullptr) {
    tts_kx_MFVSyn__reset__MVF_Synthesis(&o->mlsa);
  }
  o->itemFrames = 0;
  if (e != 0) synth_bet3_ProcessEnd(hObj);
  return e;
}

constexpr ISynth_Bet3 ISynthBet3Table = {
    nullptr, nullptr, nullptr, nullptr, synth_bet3_ObjOpen, synth_bet3_ObjClose, synth_bet3_ObjReopen, nullptr,
    nullptr, nullptr, nullptr, nullptr, synth_bet3_ProcessStart, synth_bet3_Process, synth_bet3_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_synth_bet3_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_SYNTH_BET3_ERR_INVALID_ARG;
  *table = nullptr;
  if (version > 1) return KX_SYNTH_BET3_ERR_NOT_SUPPORTED;
  *table = &ISynthBet3Table;
  return 0;
}

// Acts on the running object without touching the parameter store, so a later set-up goes back to
// the stored values.
TAMR_ERROR tts_kx_synth_bet3_ParamSet(KX_HSAFE hObj, const char *name, TAMR_U32 value) {
  SynthBet3 *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  return e != 0 ? e : synth_bet3_loc_ParamSet(o, name, value);
}

// The last two values come from the MRCC input and say nothing about an MLSA vocoder. A bad handle
// is reported ahead of a null s.
TAMR_ERROR tts_kx_synth_bet3_GetState(KX_HSAFE hObj, SynthBet3State *s) {
  SynthBet3 *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0 || s == nullptr) return e != 0 ? e : KX_SYNTH_BET3_ERR_INVALID_ARG;
  *s = SynthBet3State{o->type, o->bufferSamples, o->frameSamples, o->sampleRate, o->volume, o->volumeBoost,
                      o->pitch, o->durFactor, o->bet3Model, o->synthFrames, o->synthSamples,
                      o->rcc.in.s32FramesToEdge, o->rcc.in.s32MaxVoicedHz};
  return 0;
}
