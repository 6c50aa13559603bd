// The frame-generation component select/bet3.
#include "backend/parametric/bet3select.h"

#include "backend/parametric/bet3featex.h"
#include "backend/parametric/bet3gen.h"
#include "backend/parametric/bet3voice.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "streams/streamhold.h"
#include "streams/streamopener.h"

namespace {

// Listened parameters, in the order they are added.
const char *const kListened[] = {"frequencyhz", "rate", "waitfactor"};
constexpr TAMR_U32 kListenedCount = 3;

struct SelectBet3 {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;   // the instance's
  RsrcRecord *owner;  // the class's
  const ISynthStream *ss;
  const iLingDB *ld;
  Bet3Voice *voice;
  // Registry key of the voice held. VoiceRelease goes by this name, so it has to change together
  // with the voice.
  char voiceName[BET3_NAME_SIZE];
  Bet3FeatureExtract *fx;
  TAMR_S32 waitFactor;
  KxParamListener listener;
  TAMR_U32 listening;  // one bit per entry of kListened
  SynStrmOpener opener;
  // hMarkers may be a null handle; markers are then still timed but not written.
  KX_HSAFE hFrames, hMarkers, hSptchk, hSgt;
  UsFeatureContext ctx;
  VStream vs;
  bool active;
  // Set by ParamGenFrames with the last chunk. Together with active it tells Process whether to
  // continue a sentence, drop a finished one or read the next.
  TAMR_S32 done;
  MarkerT *markers;
  TAMR_U32 markerCount, written;
  TAMR_S32 phonemeCursor;  // models whose phoneme markers are timed
  uint64_t frameTotal;     // frames handed out since ProcessStart
};

const ModInfo *hlp_Mod() { return &tts_kx_modInfoSelectBet3; }

TAMR_ERROR hlp_Object(KX_HSAFE h, SelectBet3 **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_SELECT_BET3_CHECK, 1) != 0) return KX_BET3_ERR_INVALID_HANDLE;
  *o = static_cast<SelectBet3 *>(h.pHandleData);
  return 0;
}

void hlp_Trace(const SelectBet3 *o, const char *format, TAMR_ERROR e = 0) {
  tts_kx_log_OutText(o->rsrc->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, format, (unsigned)e);
}

bool hlp_IsName(const char *name, const char *wanted) {
  return name != nullptr && tts_kx_cstdlib_strcmp(name, wanted) == 0;
}

// Shared by both listener callbacks. The frequency cannot change while the frames stream is open.
// A negative wait factor is refused, and a null value counts as an empty string here.
TAMR_ERROR hlp_CheckChange(SelectBet3 *o, const char *name, const char *value) {
  if (hlp_IsName(name, "frequencyhz") && o->hFrames.pHandleData != nullptr) return KX_BET3_ERR_BUSY;
  if (hlp_IsName(name, "waitfactor") && tts_kx_cstdlib_atoi(value != nullptr ? value : "") < 0)
    return KX_BET3_ERR_OUT_OF_RANGE;
  return 0;
}

void hlp_StoreWaitFactor(SelectBet3 *o, TAMR_S32 value) {
  o->waitFactor = value;
  tts_kx_log_select_Diag(o->rsrc, 1, "Set wait factor %d", value);
}

TAMR_ERROR select_bet3_loc_ParamCheckChange(void *user, const char *name, const char *value, int *allow) {
  const TAMR_ERROR e = hlp_CheckChange(static_cast<SelectBet3 *>(user), name, value);
  if (e != 0) *allow = 0;
  return e;
}

// Runs the check again before storing, so a value that fails it leaves waitFactor alone. The new
// factor reaches FeatureExtractProcess, which is given its address, with the next sentence.
TAMR_ERROR select_bet3_loc_ParamLearnChange(void *user, const char *name, const char *value) {
  auto *o = static_cast<SelectBet3 *>(user);
  const TAMR_ERROR e = hlp_CheckChange(o, name, value);
  if (e == 0 && hlp_IsName(name, "waitfactor")) hlp_StoreWaitFactor(o, tts_kx_cstdlib_atoi(value));
  return e;
}

KxObjc *hlp_Registry(const SelectBet3 *o) { return tts_kx_uselect_VoiceRegistry(o->owner, o->rsrc); }

TAMR_ERROR hlp_CloseOutputs(SelectBet3 *o) { return tts_kx_synstrmaux_CloseOutStreamsOnly(&o->opener, o->ss); }

void hlp_ReleaseFrames(SelectBet3 *o) {
  tts_kx_DeInitVStream(&o->vs);
  o->active = false;
}

void hlp_FreeMarkers(SelectBet3 *o) {
  tts_kx_heap_Free(o->rsrc->pHeap, o->markers);
  o->markers = nullptr;
  o->markerCount = o->written = 0;
}

TAMR_ERROR hlp_WriteFailed(SelectBet3 *o, const char *type, TAMR_ERROR e) {
  tts_kx_log_select_Public(o->rsrc, KX_BET3_MSG_WRITE, "%s%s%s%x", "contentType", type, "wzError", (unsigned)e);
  return e;
}

// Times the markers of the models generated so far (all of them once the
// sentence is done) and writes them in one piece.
TAMR_ERROR hlp_TimeMarkers(SelectBet3 *o) {
  if (o->written >= o->markerCount) return 0;
  const UttModel &um = o->vs.utt;
  const TAMR_U32 first = o->written;
  TAMR_U32 k = first;
  // Walks the markers in order and moves on one model per phoneme marker. With models of 5 and 7
  // frames and frameTotal at 0, a word marker and two phonemes get positions 0, 0, 5 and lengths
  // 0, 5, 7, and frameTotal ends at 12. A marker behind the last generated phoneme waits for the
  // next chunk.
  while (k < o->markerCount && o->phonemeCursor < um.s32NextModel) {
    MarkerT &m = o->markers[k++];
    m.curPos = (TAMR_U32)o->frameTotal;
    m.curLen = 0;
    if (m.type != MARKER_PHONEME) continue;
    const TAMR_S32 frames = um.pModels[o->phonemeCursor++].s32Total;
    m.curLen = (TAMR_U32)frames;
    o->frameTotal += (uint64_t)frames;
  }
  // After the last chunk no further model will come, so what is left, such as closing markers, is
  // placed at the end of the sentence with length 0.
  if (o->done != 0) {
    for (; k < o->markerCount; ++k) {
      o->markers[k].curPos = (TAMR_U32)o->frameTotal;
      o->markers[k].curLen = 0;
    }
  }
  // Advanced before the write, and also without a markers stream, so a later call does not time
  // these markers and count their frames a second time.
  o->written = k;
  if (k == first || o->hMarkers.pHandleData == nullptr) return 0;
  const TAMR_ERROR e = o->ss->Write(o->hMarkers, o->markers + first, (k - first) * (TAMR_U32)sizeof(MarkerT));
  return e != 0 ? hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e) : 0;
}

// Produces one chunk of the sentence that hlp_Sentence set up. Its markers are written before the
// frame set is announced, so that a reader who finds the frame item also finds the markers
// belonging to it.
TAMR_ERROR hlp_Step(SelectBet3 *o, TAMR_U32 *result) {
  *result = KX_RESULTS_PARTIAL;
  TAMR_ERROR e = tts_kx_ParamGenFrames(&o->vs, &o->voice->data, &o->done);
  if (e != 0) return e;
  if ((e = hlp_TimeMarkers(o)) != 0) return e;
  // Widened to 64 bits so that an item is 8 bytes on 32-bit platforms too, the size the reader
  // consumes. The address stays the same from chunk to chunk while the content behind it changes,
  // so a chunk must be consumed before ParamGenFrames runs again.
  const uint64_t address = (uint64_t)(uintptr_t)&o->vs;
  e = o->ss->Write(o->hFrames, &address, (TAMR_U32)sizeof address);
  if (e != 0) return hlp_WriteFailed(o, KX_CONTENT_TYPE_BET3_FRAMES, e);
  if (o->done == 0) return 0;
  // Features and markers are finished with, but the frame set is not: the reader has just been
  // given its address. It is released by the next Process call or by ProcessEnd.
  e = tts_kx_select_bet3_FeatureExtractProcessEnd(o->fx, &o->ctx);
  hlp_FreeMarkers(o);
  *result = KX_RESULTS_FULL;
  return e;
}

// A sentence without phonemes: nothing to generate.
TAMR_ERROR hlp_Empty(SelectBet3 *o, KX_HSAFE hDb, TAMR_U32 eos, TAMR_U32 *result) {
  TAMR_ERROR e = 0;
  // Without the end of the input there is just no sentence yet, so more is asked for. At the end
  // the leftover markers go out and the output streams are closed, which tells the reader that
  // nothing follows.
  if (eos == 0) {
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  } else {
    *result = KX_RESULTS_FULL;
    if (o->hMarkers.pHandleData != nullptr && o->ctx.u32MarkerCount != 0) {
      e = o->ss->Write(o->hMarkers, o->ctx.pMarkers, o->ctx.u32MarkerCount * (TAMR_U32)sizeof(MarkerT));
      if (e != 0) hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e);
    }
    const TAMR_ERROR closed = hlp_CloseOutputs(o);
    if (e == 0) e = closed;
  }
  // This clean-up runs whatever happened above. The first error is the one returned, in the order
  // write, close, feature end, clear.
  const TAMR_ERROR ended = tts_kx_select_bet3_FeatureExtractProcessEnd(o->fx, &o->ctx);
  const TAMR_ERROR cleared = o->ld->LD_clear(hDb);
  if (e == 0) e = ended;
  if (e == 0) e = cleared;
  return e;
}

// Sets a sentence up without generating frames: on success the result asks for more time, and the
// chunks come from hlp_Step in later Process calls.
TAMR_ERROR hlp_Sentence(SelectBet3 *o, KX_HSAFE hDb, TAMR_U32 *result) {
  TAMR_U32 eos = 0;
  TAMR_ERROR e = tts_kx_select_bet3_FeatureExtractProcessStart(o->fx, o->voice->pFeat, hDb, &o->ctx, &eos);
  if (e != 0) {
    tts_kx_log_select_Public(o->rsrc, KX_BET3_MSG_START, "%s%x", "wzError", (unsigned)e);
    return e;
  }
  if (o->ctx.s16Positions < 2) return hlp_Empty(o, hDb, eos, result);
  o->written = 0;
  o->phonemeCursor = 0;
  o->active = true;
  tts_kx_InitVStream(o->rsrc, &o->vs);
  o->vs.pFeatures = &o->ctx;
  const VParam *param = &o->voice->param;
  e = tts_kx_LoadVStream(&o->vs, &o->voice->data, param);
  // Feature extraction clears the database, also when it fails; a sentence
  // refused before it is cleared here, so that the next one can be read.
  if (e != 0) o->ld->LD_clear(hDb);
  if (e == 0)
    e = tts_kx_select_bet3_FeatureExtractProcess(o->fx, param, hDb, o->hSptchk, o->hSgt, &o->waitFactor, &o->ctx,
                                                 &o->markers, &o->markerCount);
  if (e == 0) e = tts_kx_ParamGenStart(&o->vs, &o->voice->data, param);
  // One way out for a failure in load, extraction or start. active is cleared along with the frame
  // set, so the next Process call begins a new sentence instead of stepping through a half-built
  // one.
  if (e != 0) {
    tts_kx_select_bet3_FeatureExtractProcessEnd(o->fx, &o->ctx);
    hlp_FreeMarkers(o);
    hlp_ReleaseFrames(o);
    return e;
  }
  *result = KX_RESULTS_NONE_NEED_MORE_TIME;
  return 0;
}

// The voice the parameters name, taken before the one held is released.
TAMR_ERROR hlp_TakeVoice(SelectBet3 *o) {
  char name[BET3_NAME_SIZE];
  TAMR_ERROR e = select_bet3_loc_CreateDataBrkString(o->rsrc, name);
  Bet3Voice *voice = nullptr;
  if (e == 0) e = select_bet3_VoiceGet(hlp_Registry(o), name, o->rsrc, &voice);
  // An error up to here leaves the held voice and its name as they were, so a failed reopen does
  // not lose the voice.
  if (e != 0) return e;
  if (o->voice != nullptr) select_bet3_VoiceRelease(hlp_Registry(o), o->voiceName);
  // Recorded before SetSynthParams can fail, so that ObjClose releases the new voice in that case
  // too.
  o->voice = voice;
  tts_kx_auxil_strlcpy(o->voiceName, name, sizeof o->voiceName);
  return select_bet3_loc_SetSynthParams(o->rsrc, voice);
}

TAMR_ERROR hlp_Listen(SelectBet3 *o) {
  KxParamc *params = o->rsrc->pParamc;
  o->listener = KxParamListener{o, &select_bet3_loc_ParamCheckChange, &select_bet3_loc_ParamLearnChange};
  for (TAMR_U32 i = 0; i < kListenedCount; ++i) {
    const char *name = kListened[i];
    TAMR_ERROR e = 0;
    // Index 0, the frequency, is listened to but gets no default. Indexes 1 and 2 have one written
    // to the store when missing. Index 2 is also range-checked and copied, since the learn
    // callback reports later changes and not the present value.
    if (i > 0) {
      TAMR_S32 value = 0;
      if (tts_kx_paramc_ParamGetInt(params, name, &value) != 0) {
        value = i == 1 ? KX_SELECT_BET3_DEFAULT_RATE : KX_SELECT_BET3_DEFAULT_WAIT;
        e = tts_kx_paramc_ParamSetInt(params, name, value);
      }
      if (e == 0 && i == 2) {
        if (value < 0) {
          e = KX_BET3_ERR_OUT_OF_RANGE;
        } else {
          hlp_StoreWaitFactor(o, value);
        }
      }
    }
    if (e == 0) e = tts_kx_paramc_ListenerAdd(params, name, &o->listener);
    if (e != 0) {
      tts_kx_log_select_Public(o->rsrc, KX_BET3_MSG_LISTEN, "%s%s", "param", name);
      return e;
    }
    // Set after the add has worked, so that ObjClose removes exactly the listeners that were added
    // when this loop stops half way.
    o->listening |= 1u << i;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The table's operations.

TAMR_ERROR select_bet3_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_BET3_ERR_INVALID_ARG;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  *phClass = KX_HSAFE{r, KX_SELECT_BET3_CLASS_CHECK};
  return 0;
}

// The class handle wraps the resource record itself and ClassOpen allocates nothing, so there is
// nothing to free.
TAMR_ERROR select_bet3_ClassClose(KX_HSAFE) { return 0; }

// Also the way out of a failed ObjOpen, hence the tests for parts not yet obtained. It carries on
// after an error and returns the first one.
TAMR_ERROR select_bet3_ObjClose(KX_HSAFE hObj) {
  SelectBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Trace(o, "Entering select_bet3_ObjClose");
  RsrcRecord *r = o->rsrc;
  const auto keep = [&e](TAMR_ERROR code) {
    if (e == 0) e = code;
  };
  // Listeners go first because they hold a pointer to the object, which is freed below.
  for (TAMR_U32 i = 0; i < kListenedCount; ++i)
    if ((o->listening & (1u << i)) != 0) keep(tts_kx_paramc_ListenerRemove(r->pParamc, kListened[i], &o->listener));
  // A sentence left unfinished goes with the object.
  tts_kx_select_bet3_FeatureExtractProcessEnd(o->fx, &o->ctx);
  hlp_FreeMarkers(o);
  hlp_ReleaseFrames(o);
  if (o->ss != nullptr) tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  if (o->voice != nullptr) keep(select_bet3_VoiceRelease(hlp_Registry(o), o->voiceName));
  keep(tts_kx_select_bet3_FeatureExtractObjClose(o->fx));
  if (o->ld != nullptr) keep(tts_kx_objc_ReleaseObject(r->pObjc, "LINGDB"));
  if (o->ss != nullptr) keep(tts_kx_synthstream_Unhold(r->pObjc, &o->ss));
  tts_kx_heap_Free(r->pHeap, o);
  tts_kx_log_OutText(r->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, "Leaving select_bet3_ObjClose: %x", (unsigned)e);
  return e;
}

TAMR_ERROR select_bet3_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_BET3_ERR_INVALID_ARG;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (tts_kx_safeh_HandleCheck(hClass, KX_SELECT_BET3_CLASS_CHECK, 1) != 0) return KX_BET3_ERR_INVALID_HANDLE;
  *phObj = tts_kx_safeh_GetNullHandle();
  tts_kx_log_OutText(r->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, "Entering select_bet3_ObjOpen");
  // After a failure part way, ObjClose tests the interfaces, the voice and the listening bits, so
  // members not set below have to start out as zero.
  auto *o = tts_kx_heap_New<SelectBet3>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_select_Error(r, KX_BET3_MSG_NO_MEMORY, "out of memory");
    return KX_BET3_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->owner = static_cast<RsrcRecord *>(hClass.pHandleData);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, r->pLog, hlp_Mod());
  o->hFrames = o->hMarkers = o->hSptchk = o->hSgt = tts_kx_safeh_GetNullHandle();
  tts_kx_InitVStream(r, &o->vs);
  e = tts_kx_synthstream_Hold(r->pObjc, KX_BET3_ERR_INVALID_ARG, &o->ss);
  const void *table = nullptr;
  if (e == 0 && (e = tts_kx_objc_GetInterface(r->pObjc, "LINGDB", KX_BET3_ERR_INVALID_ARG, &table, nullptr)) == 0)
    o->ld = static_cast<const iLingDB *>(table);
  if (e != 0) tts_kx_log_select_Public(r, KX_BET3_MSG_SHARED, nullptr);
  if (e == 0) e = tts_kx_select_bet3_FeatureExtractObjOpen(r, o->ss, o->ld, &o->fx);
  if (e == 0) e = hlp_TakeVoice(o);
  if (e == 0) e = hlp_Listen(o);
  if (e != 0) {
    select_bet3_ObjClose(KX_HSAFE{o, KX_SELECT_BET3_CHECK});
    return e;
  }
  *phObj = KX_HSAFE{o, KX_SELECT_BET3_CHECK};
  hlp_Trace(o, "Leaving select_bet3_ObjOpen: %x");
  return 0;
}

TAMR_ERROR select_bet3_ObjReopen(KX_HSAFE hObj) {
  SelectBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Trace(o, "Entering select_bet3_ObjReopen");
  e = hlp_TakeVoice(o);
  hlp_Trace(o, "Leaving select_bet3_ObjReopen: %x", e);
  return e;
}

// Abandons a sentence in progress and closes the input and output streams. Resetting frameTotal
// makes marker positions start from 0 again in the next run.
TAMR_ERROR select_bet3_ProcessEnd(KX_HSAFE hObj) {
  SelectBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_ReleaseFrames(o);
  o->done = 0;
  tts_kx_select_bet3_FeatureExtractProcessEnd(o->fx, &o->ctx);
  hlp_FreeMarkers(o);
  o->frameTotal = 0;
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

TAMR_ERROR select_bet3_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  SelectBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, hlp_Mod());
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_CSPP_SPTCHK, 1, &o->hSptchk);
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_CSPP_SGT, 1, &o->hSgt);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_BET3_FRAMES, &o->hFrames);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_MARKERS, &o->hMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet);
  if (e != 0) select_bet3_ProcessEnd(hObj);
  return e;
}

// A sentence takes several calls: one to set it up, then one per chunk. The call after the last
// chunk frees the frame set and goes on to the next sentence.
TAMR_ERROR select_bet3_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  SelectBet3 *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  TAMR_U32 local = 0;
  if (result == nullptr) result = &local;
  *result = KX_RESULTS_FULL;
  if (o->active && o->done == 0) return hlp_Step(o, result);
  if (o->done != 0) {
    hlp_ReleaseFrames(o);
    o->done = 0;
  }
  return hlp_Sentence(o, hDb, result);
}

// The list is positional: an operation's place is its slot in the interface, so entries, null ones
// included, must not move.
constexpr ISelect_Bet3 ISelectBet3Table = {
    nullptr,
    nullptr,
    select_bet3_ClassOpen,
    select_bet3_ClassClose,
    select_bet3_ObjOpen,
    select_bet3_ObjClose,
    select_bet3_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    select_bet3_ProcessStart,
    select_bet3_Process,
    select_bet3_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_select_bet3_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_BET3_ERR_INVALID_ARG;
  *table = nullptr;
  if (version > 1) return KX_BET3_ERR_NOT_SUPPORTED;
  *table = &ISelectBet3Table;
  return 0;
}
