// Engine object services: the three ways to run a synthesis, resources,
// the lists of the component query service, the product record, the
// capability query, the product version and the alternative escape rule.
#include "core/compstats.h"
#include "core/ttseg_int.h"
#include "platform/inet.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/safeh.h"

namespace {

// Gives the application its calls on the engine: speaking in one go, from a URI or step by step,
// handling resources, and asking for lists, capabilities and versions. The synthesis and resource
// calls check the handle, claim the object's state, do the work and give the state back; a
// cooperative synthesis keeps it until its last call. The three ways of speaking all lead to
// ttseg_loc_SynthesizeStart and ttseg_loc_SynthesizeEnd in the scheduler. The lists come from the
// component query service, except for the product record, which is built here.
void hlp_Format(char *buffer, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VFormat(buffer, size, format, ap, false);
  va_end(ap);
}

void hlp_StatsBegin(Pipeline *p) {
  // A pipeline without a statistics handle is not timed, and hlp_StatsEnd skips it in the same
  // way. Timer 0 runs from here to hlp_StatsEnd, so in a cooperative synthesis it also covers the
  // time between the calls.
  if (p == nullptr || ttseg_loc_IsNull(p->stats)) return;
  tts_kx_compstats_Reset(p->stats);
  tts_kx_compstats_Start(p->stats, 0);
}

void hlp_StatsEnd(TtsEgObject *o, Pipeline *p, TAMR_U32 inputBytes, TAMR_U32 durationMs) {
  if (p == nullptr || ttseg_loc_IsNull(p->stats)) return;
  tts_kx_compstats_Stop(p->stats, 0);
  tts_kx_compstats_Log(p->stats, ttseg_loc_Log(o), "Synthesis", p->statLabels, inputBytes, durationMs);
}

// Runs one whole synthesis in state 3.
TAMR_ERROR hlp_SynthesizeLocked(TtsEgObject *o, TAMR_ERROR (*pfGetInput)(void *, TAMR_U32 *, void *),
                                const char *contentType, KX_HSAFE hSet, KX_HSAFE hDb) {
  // The caller must have claimed the state through hlp_BeginSynthesis and must set it back to idle
  // afterwards; neither is done here.
  Pipeline *p = o->pipeline;
  hlp_StatsBegin(p);
  TAMR_U32 inputBytes = 0, durationMs = 0;
  TAMR_ERROR e = ttseg_loc_Synthesize(o->rsrc, o, pfGetInput, o->user, contentType, o->cb.pfProcessStartNotify,
                                      o->user, hSet, hDb, &inputBytes, &durationMs);
  // The pipeline is read again, because a switch can replace it during the run. After a failed
  // start both totals are still 0.
  hlp_StatsEnd(o, o->pipeline, inputBytes, durationMs);
  return e;
}

TAMR_ERROR hlp_BeginSynthesis(TtsEgObject *o, const char *function) {
  TAMR_U32 old = 0;
  TAMR_ERROR e = ttseg_loc_LockFromIdle(o, KX_TTSEG_STATE_SYNTHESIZING, function, &old);
  if (e != 0) return e;
  // Tested only after the state is claimed. Without a pipeline the state goes back to idle here,
  // so a caller has to reset it only after a return of 0.
  if (o->pipeline == nullptr) {
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_PIPELINE, nullptr);
    ttseg_loc_SetState(o, KX_TTSEG_STATE_IDLE);
    return KX_TTSEG_ERR_INVALID_STATE;
  }
  return 0;
}

// Offers a handle to the components in pipeline order through Enable or
// Disable; the first success, or a failure other than "not mine", ends it.
TAMR_ERROR hlp_OfferResource(TtsEgObject *o, KX_HSAFE hResource, bool enable) {
  Pipeline *p = o->pipeline;
  // This is the answer if no component has the function at all. With three components, the first
  // without the function, the second answering invalid handle and the third 0, the result is 0.
  TAMR_ERROR last = KX_TTSEG_ERR_INVALID_HANDLE;
  for (TAMR_U16 i = 0; i < p->count; ++i) {
    PipelineComponent *c = p->components[i];
    auto fn = enable ? c->table->pfResourceEnable : c->table->pfResourceDisable;
    if (fn == nullptr) continue;
    TAMR_ERROR e = fn(c->object, hResource);
    if (e == 0) return 0;
    last = e;
    // Any other cause is taken as a real failure of the component that owns the handle, so the
    // ones after it are not asked.
    if (tts_kx_err_Cause(e) != KX_ERR_INVALID_HANDLE) return e;
  }
  // Reached only if no component took the handle; other failures have returned above without this
  // log entry.
  tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg,
                       enable ? KX_TTSEG_MSG_ENABLE_NOT_TAKEN : KX_TTSEG_MSG_DISABLE_NOT_TAKEN, "%s%p%s%x", "handle",
                       hResource.pHandleData, "lhError", last);
  return last;
}

TAMR_ERROR hlp_EnableDisable(KX_HSAFE hObj, KX_HSAFE hResource, bool enable) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  KxLog *log = ttseg_loc_Log(o);
  const char *name = enable ? "Enable" : "Disable";
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Resource %s : Begin (%p)", name, hResource.pHandleData);
  TAMR_U32 old = 0;
  e = ttseg_loc_LockFromIdle(o, KX_TTSEG_STATE_CONFIGURING, enable ? "ttseg_ResourceEnable" : "ttseg_ResourceDisable",
                             &old);
  if (e == 0) {
    if (o->pipeline == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg,
                           enable ? KX_TTSEG_MSG_ENABLE_NO_PIPELINE : KX_TTSEG_MSG_DISABLE_NO_PIPELINE, nullptr);
      e = KX_TTSEG_ERR_INVALID_STATE;
    } else {
      e = hlp_OfferResource(o, hResource, enable);
    }
    // Called even if the work failed, so that the object gets back the state it had. The unlock
    // error counts only if there was none before.
    TAMR_ERROR ue = ttseg_loc_Unlock(o, old);
    if (e == 0) e = ue;
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Resource %s : End (%x)", name, e);
  return e;
}

// A cooperative call fills at most one buffer, and only the one the
// application lends with that call: a buffer held from an earlier call
// (asked for at the start, or left unfilled by a step without output) is
// given up, so that the delivery asks for the current one.
void hlp_NextCooperativeBuffer(TtsEgObject *o) {
  o->s.buffer = nullptr;
  o->s.outState = 1;
}

const ICompQuery *hlp_Query(TtsEgClass *c) { return static_cast<const ICompQuery *>(c->cqTable); }

const char *hlp_Product(const KxCompQueryProduct *product) { return product != nullptr ? product->szBrokerName : nullptr; }

}  // namespace

// ---- synthesis ----

TAMR_ERROR tts_kx_ttseg_Synthesize(KX_HSAFE hObj, KX_HSAFE hStreamSet, KX_HSAFE hLingDb) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  KxLog *log = ttseg_loc_Log(o);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Synthesize : Begin");
  // If this fails, the state is either another call's or already idle again, so the branch that
  // resets it is skipped.
  e = hlp_BeginSynthesis(o, "ttseg_Synthesize");
  if (e == 0) {
    // With null handles the start opens a stream set and a database of its own, and the cleanup
    // closes them. No content type is given, so the inputmimetype parameter is looked at first.
    e = hlp_SynthesizeLocked(o, o->cb.pfGetInput, nullptr, hStreamSet, hLingDb);
    // Comes after the cleanup has run, because the cleanup reads the state to tell a stop from a
    // normal end in its log event.
    TAMR_ERROR se = ttseg_loc_SetState(o, KX_TTSEG_STATE_IDLE);
    if (e == 0) e = se;
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Synthesize : End (%x)", e);
  return e;
}

namespace {

// Speaks the data a URI names: fetched through the internet service,
// written whole into a stream set of its own, synthesised from there.
TAMR_ERROR hlp_SpeakUri(TtsEgObject *o, const char *uri, const char *contentType, KX_HSAFE hPropertyMap,
                        bool *propsRegistered, KX_HSAFE *fetchMap) {
  RsrcRecord *r = o->rsrc;
  KxLog *log = r->pLog;
  const auto *inet = static_cast<const IInetspi *>(o->inet);
  KX_HSAFE fetch = tts_kx_safeh_GetNullHandle();
  const char *absolute = nullptr, *fetchedType = nullptr;
  const void *data = nullptr;
  TAMR_U32 size = 0;
  // From here to InetFetchFree the data, the type and the absolute address belong to this fetch. A
  // failed fetch returns at once, before there is a stream set or map to release.
  TAMR_ERROR e = inet->InetFetch(o->inetObject, uri, hPropertyMap, 0, &fetch, &absolute, &fetchedType, &data, &size);
  if (e != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, 16045, "%s%s%s%x", "uri", uri, "lherror", e);
    return e;
  }
  // The caller's type goes before the one reported by the fetch. An empty string counts as no
  // type.
  const char *type = (contentType != nullptr && contentType[0] != 0) ? contentType : fetchedType;
  // Empty data is reported first, even if the type is missing as well.
  if (size == 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, 16047, "%s%s", "uri", uri);
    e = tts_kx_ttseg_Err(0x800);
  } else if (type == nullptr || type[0] == 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, 16048, "%s%s", "uri", uri);
    e = tts_kx_ttseg_Err(0x1d22);
  }
  if (e == 0) {
    // The fetched data gets a property map of its own with its base URL.
    e = ttseg_loc_IsNull(hPropertyMap) ? inet->MapCreate(o->hRsrc, fetchMap)
                                       : inet->MapClone(o->hRsrc, hPropertyMap, fetchMap);
    if (e == 0) {
      // If the fetch returned no absolute address, the URI as given serves as the base.
      KxInetValue base{KX_INET_VALUE_STRING, absolute != nullptr ? absolute : uri};
      e = inet->MapSetProperty(*fetchMap, "inet.urlBase", &base);
    }
    if (e == 0) {
      // The name can already hold the caller's map from tts_kx_ttseg_Speak, so that one is taken
      // out before the new map is registered under it. The flag goes back to Speak, which must
      // know whether anything is left to unregister.
      if (*propsRegistered && tts_kx_objc_UnregisterObject(r->pObjc, "INETPROPERTIES") != 0)
        tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_UNREGISTER_INETPROPS, nullptr);
      KxObjcObject rec{1, o->inet, *fetchMap, 0};
      *propsRegistered = tts_kx_objc_RegisterObject(r->pObjc, "INETPROPERTIES", &rec) == 0;
      if (!*propsRegistered) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_REGISTER_INETPROPS, nullptr);
    }
    e = 0;  // the property map only helps the components; its failures are not fatal
  }
  KX_HSAFE set = tts_kx_safeh_GetNullHandle();
  if (e == 0) {
    e = o->ss->ObjOpen(tts_kx_safeh_GetNullHandle(), o->hRsrc, &set);
    if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_STREAMSET_OPEN, "%s%x", "lherror", e);
  }
  if (e == 0) {
    KX_HSAFE writer = tts_kx_safeh_GetNullHandle();
    e = o->ss->StreamOpen(set, KX_MOD_TTSEG, type, nullptr, KX_SYNTHSTREAM_WRITE_KEEPALL, &writer);
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_INPUT_WRITER, "%s%s%s%x", "contentType", type,
                           "lherror", e);
    } else {
      // All of the data is in the set and the writer is closed before the synthesis starts, so the
      // components have their whole input from the first Process call.
      e = o->ss->Write(writer, data, size);
      if (e != 0) tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, 16125, "%s%x", "lherror", e);
      o->ss->StreamClose(writer);
    }
  }
  // Without an input callback the start opens no writer and the loop pulls nothing; the input is
  // what was written above. The set counts as the caller's, so the synthesis leaves it open and it
  // is closed at the end of this function.
  if (e == 0) e = hlp_SynthesizeLocked(o, nullptr, type, set, tts_kx_safeh_GetNullHandle());
  // Must wait until the synthesis is over, since type can still point to the string from the
  // fetch.
  inet->InetFetchFree(o->inetObject, fetch);
  if (!ttseg_loc_IsNull(set)) o->ss->ObjClose(set);
  return e;
}

}  // namespace

// With a URI the data is fetched and spoken from memory; with a null or empty one the
// application's input callback supplies it. Only the first way needs the internet service, so
// plain input also works without it.
TAMR_ERROR tts_kx_ttseg_Speak(KX_HSAFE hObj, const char *uri, const char *contentType, KX_HSAFE hPropertyMap) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->rsrc;
  KxLog *log = r->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Speak : Begin (%s, %s)", uri != nullptr ? uri : "",
                 contentType != nullptr ? contentType : "");
  e = hlp_BeginSynthesis(o, "ttseg_Speak");
  if (e != 0) {
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Speak : End (%x)", e);
    return e;
  }
  bool propsRegistered = false;
  KX_HSAFE fetchMap = tts_kx_safeh_GetNullHandle();
  // The caller's map is offered to the components only if there is an internet service to go with
  // it. A failed registration is logged and the synthesis goes on without the properties.
  if (!ttseg_loc_IsNull(hPropertyMap) && o->inet != nullptr) {
    KxObjcObject rec{1, o->inet, hPropertyMap, 0};
    if (tts_kx_objc_RegisterObject(r->pObjc, "INETPROPERTIES", &rec) == 0)
      propsRegistered = true;
    else
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_REGISTER_INETPROPS, nullptr);
  }
  if (uri == nullptr || uri[0] == 0) {
    e = hlp_SynthesizeLocked(o, o->cb.pfGetInput, contentType, tts_kx_safeh_GetNullHandle(),
                             tts_kx_safeh_GetNullHandle());
  } else if (o->inet == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_INET, "%s%s", "uri", uri);
    e = KX_TTSEG_ERR_NOT_SUPPORTED;
  } else {
    e = hlp_SpeakUri(o, uri, contentType, hPropertyMap, &propsRegistered, &fetchMap);
  }
  // Done before the map is destroyed below, so that the name does not refer to a map that is gone.
  if (propsRegistered && tts_kx_objc_UnregisterObject(r->pObjc, "INETPROPERTIES") != 0)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_UNREGISTER_INETPROPS, nullptr);
  // Only hlp_SpeakUri can set fetchMap, and it runs only if o->inet is not null, so the table can
  // be used here without a test.
  if (!ttseg_loc_IsNull(fetchMap)) static_cast<const IInetspi *>(o->inet)->MapDestroy(fetchMap);
  TAMR_ERROR se = ttseg_loc_SetState(o, KX_TTSEG_STATE_IDLE);
  if (e == 0) e = se;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Speak : End (%x)", e);
  return e;
}

TAMR_ERROR tts_kx_ttseg_SynthesizeCooperatively(KX_HSAFE hObj, KX_HSAFE hStreamSet, KX_HSAFE hLingDb,
                                                TAMR_U16 *status) {
  // The application repeats this call until the status is ended. The first call starts the
  // synthesis, and each later one delivers at most one buffer; the object's state tells which kind
  // of call this is.
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  // Tested before the lock is taken, so this return has nothing to undo.
  if (status == nullptr) return KX_TTSEG_ERR_NULL_ARG;
  KxLog *log = ttseg_loc_Log(o);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG SynthesizeCooperatively : Begin");
  e = tts_kx_critsec_Enter(o->lock);
  if (e != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LOCK_FAILED, "%s%s%s%x", "function",
                         "ttseg_SynthesizeCooperatively", "lhError", e);
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG SynthesizeCooperatively : End (%x)", e);
    return e;
  }
  // The branches below work on this copy, because the state itself can change as soon as the lock
  // is released.
  const TAMR_U32 state = o->state;
  // Claimed under the lock, so that two calls cannot both find the object idle and start. It must
  // also be set before the start, which reads it to limit its own output to one buffer.
  if (state == KX_TTSEG_STATE_IDLE && o->pipeline != nullptr) o->state = KX_TTSEG_STATE_COOPERATIVE;
  tts_kx_critsec_Leave(o->lock);

  bool end = false;
  if (state == KX_TTSEG_STATE_IDLE) {
    if (o->pipeline == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_PIPELINE, nullptr);
      e = KX_TTSEG_ERR_INVALID_STATE;
    } else {
      *status = KX_TTSEG_COOP_RUNNING;
      hlp_StatsBegin(o->pipeline);
      e = ttseg_loc_SynthesizeStart(o->rsrc, o, o->cb.pfGetInput, o->user, nullptr, o->cb.pfProcessStartNotify,
                                    o->user, hStreamSet, hLingDb);
      if (e != 0) {
        // The start cleaned up after itself: no synthesis end follows.
        *status = KX_TTSEG_COOP_ENDED;
        // The cleanup does not clear inputBytes, so the amount read before the failure can still
        // be logged.
        hlp_StatsEnd(o, o->pipeline, o->s.inputBytes, 0);
        ttseg_loc_SetState(o, KX_TTSEG_STATE_IDLE);
      }
    }
  } else if (state == KX_TTSEG_STATE_COOPERATIVE) {
    *status = KX_TTSEG_COOP_RUNNING;
    hlp_NextCooperativeBuffer(o);
    bool sent = false;
    // Audio that is already waiting goes out first. Only if there was none does the loop make a
    // single pass, which may send a buffer itself when it reaches the last component.
    e = ttseg_loc_PutOutput(o, &sent);
    if (e != 0) {
      end = true;
    } else if (!sent) {
      e = ttseg_loc_ProcessLoop(o, KX_TTSEG_LOOP_STEP, nullptr);
      if (e != 0) end = true;
    }
  } else if (state == KX_TTSEG_STATE_COOPERATIVE_DONE || state == KX_TTSEG_STATE_STOPPING) {
    *status = KX_TTSEG_COOP_RUNNING;
    hlp_NextCooperativeBuffer(o);
    bool sent = false;
    // No component is called any more in these states. Each call sends what is left, and the first
    // one with nothing to send ends the synthesis.
    e = ttseg_loc_PutOutput(o, &sent);
    if (e != 0 || !sent) end = true;
  } else {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_WRONG_STATE, "%s%s", "function",
                         "ttseg_SynthesizeCooperatively");
    e = KX_TTSEG_ERR_INVALID_STATE;
  }
  if (end) {
    *status = KX_TTSEG_COOP_ENDED;
    TAMR_U32 inputBytes = 0, durationMs = 0;
    // Runs once for each synthesis that was started; a failed start leaves end false and does not
    // come here. An error from the delivery or the loop goes before one from the end.
    TAMR_ERROR ee = ttseg_loc_SynthesizeEnd(o, &inputBytes, &durationMs);
    if (e == 0) e = ee;
    hlp_StatsEnd(o, o->pipeline, inputBytes, durationMs);
    ttseg_loc_SetState(o, KX_TTSEG_STATE_IDLE);
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG SynthesizeCooperatively : End (%x)", e);
  return e;
}

// ---- resources ----

TAMR_ERROR tts_kx_ttseg_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *uri, const void *data,
                                     TAMR_U32 size, KX_HSAFE hPassThrough, KX_HSAFE *phResource) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  // Cleared before the arguments are checked, so that a refused call leaves a null handle behind
  // and not an old value.
  if (phResource != nullptr) *phResource = tts_kx_safeh_GetNullHandle();
  // Something to load is a URI or data of at least one byte; a component
  // sees a missing URI as an empty one.
  const bool hasUri = uri != nullptr && uri[0] != 0;
  const bool hasData = data != nullptr && size != 0;
  // A URI with null data and size 0 is accepted, and so are 5 bytes of data without a URI. A URI
  // with null data and size 5 is refused, because the size contradicts the pointer, and so is an
  // empty URI with size 0.
  if (contentType == nullptr || phResource == nullptr || (data == nullptr && size != 0) || (!hasUri && !hasData))
    return KX_TTSEG_ERR_INVALID_ARG;
  KxLog *log = ttseg_loc_Log(o);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Resource Load : Begin (%s, %s, %p, %u)", contentType,
                 uri != nullptr ? uri : "", data, size);
  TAMR_U32 old = 0;
  e = ttseg_loc_LockFromIdleOrProcessing(o, "ttseg_ResourceLoad", &old);
  if (e == 0) {
    if (o->pipeline == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LOAD_NO_PIPELINE, nullptr);
      e = KX_TTSEG_ERR_INVALID_STATE;
    } else {
      e = tts_kx_pipeline_ResourceLoad(o->pipeline, 0, contentType, uri, data, size, hPassThrough, phResource);
    }
    // Gets the state found when locking, so a load made during a synthesis does not put the object
    // in idle.
    TAMR_ERROR ue = ttseg_loc_Unlock(o, old);
    if (e == 0) e = ue;
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Resource Load : End (%x, %p)", e, phResource->pHandleData);
  return e;
}

TAMR_ERROR tts_kx_ttseg_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  KxLog *log = ttseg_loc_Log(o);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Resource Unload : Begin (%p)", hResource.pHandleData);
  TAMR_U32 old = 0;
  // Takes the same lock as loading, whereas enable and disable go through the one for an idle
  // object.
  e = ttseg_loc_LockFromIdleOrProcessing(o, "ttseg_ResourceUnload", &old);
  if (e == 0) {
    if (o->pipeline == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_UNLOAD_NO_PIPELINE, nullptr);
      e = KX_TTSEG_ERR_INVALID_STATE;
    } else {
      e = tts_kx_pipeline_ResourceUnload(o->pipeline, hResource);
    }
    TAMR_ERROR ue = ttseg_loc_Unlock(o, old);
    if (e == 0) e = ue;
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Resource Unload : End (%x)", e);
  return e;
}

TAMR_ERROR tts_kx_ttseg_ResourceEnable(KX_HSAFE hObj, KX_HSAFE hResource) {
  return hlp_EnableDisable(hObj, hResource, true);
}

TAMR_ERROR tts_kx_ttseg_ResourceDisable(KX_HSAFE hObj, KX_HSAFE hResource) {
  return hlp_EnableDisable(hObj, hResource, false);
}

// ---- alternative escape sequence ----

TAMR_ERROR ttseg_loc_LoadAlternativeEscSeq(TtsEgObject *o, const char *value) {
  // The load and unload below go through the public calls. If one of them leads back here, the
  // inner call returns 0 and does nothing, so the rule is not replaced while it is being replaced.
  if (o->inAltEsc) return 0;
  o->inAltEsc = true;
  TAMR_ERROR e = 0;
  if (o->altEscLoaded) {
    // The old rule goes before a new one is built, and its handle is dropped whatever the unload
    // returns. With a null or empty value this is all that happens.
    tts_kx_ttseg_ResourceUnload(o->self, o->altEsc);
    o->altEscLoaded = false;
    o->altEsc = tts_kx_safeh_GetNullHandle();
  }
  if (value != nullptr && value[0] != 0) {
    // The value goes between the two slashes of a rule that replaces it with the escape character.
    // For the value @@ the data line reads /@@/ --> "\x1b".
    static const char kHead[] = "[header]\nlanguage = *\n[data]\n/";
    static const char kTail[] = "/ --> \"\\x1b\" \n";
    const size_t n = tts_kx_cstdlib_strlen(value);
    // The head is counted without its closing zero, the tail with it. For a value of 2 characters
    // this is 30 + 2 + 15 = 47 bytes, of which 46 are passed on as the length of the text.
    const size_t size = sizeof kHead - 1 + n + sizeof kTail;
    auto *text = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, size));
    // The load takes a 32-bit size, so a text that would not fit is refused and not cut. The
    // buffer is freed below in either case.
    if (text == nullptr || size > 0xffffffffu) {
      tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
      e = KX_TTSEG_ERR_NO_MEMORY;
    } else {
      tts_kx_cstdlib_memcpy(text, kHead, sizeof kHead - 1);
      tts_kx_cstdlib_memcpy(text + sizeof kHead - 1, value, n);
      tts_kx_cstdlib_memcpy(text + sizeof kHead - 1 + n, kTail, sizeof kTail);
      KX_HSAFE h = tts_kx_safeh_GetNullHandle();
      e = tts_kx_ttseg_ResourceLoad(o->self, "application/x-parlovane-rettt+text", "__TAMR_alternative_esc_seq__", text,
                                    (TAMR_U32)(size - 1), tts_kx_safeh_GetNullHandle(), &h);
      if (e == 0) {
        // Kept only after a successful load, so that the next change of the value unloads exactly
        // this rule.
        o->altEsc = h;
        o->altEscLoaded = true;
      }
    }
    tts_kx_heap_Free(o->rsrc->pHeap, text);
  }
  o->inAltEsc = false;
  return e;
}

// ---- lists, product, capabilities, version ----

TAMR_ERROR tts_kx_ttseg_GetProductList(KX_HSAFE hClass, const void *unused, KxCompQueryProduct *products,
                                       TAMR_U16 *count) {
  (void)unused;
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Product List : Begin");
  if (count == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_PRODUCT_NULL, nullptr);
    e = KX_TTSEG_ERR_INVALID_ARG;
  } else {
    // The answer is one product whatever the capacity. A caller can pass capacity 0 or a null
    // array to ask for the count alone; the record is filled only if there is room for it.
    const TAMR_U16 capacity = *count;
    *count = 1;
    if (capacity != 0 && products != nullptr) {
      tts_kx_cstdlib_memset(products, 0, sizeof *products);
      hlp_Format(products->szProductName, sizeof products->szProductName, "Parlovane v%d.%d", 6, 3);
      tts_kx_auxil_strlcpy(products->szBrokerName, "eng/parlovane", sizeof products->szBrokerName);
      // Gives 6.3.2. This is separate from tts_kx_ttseg_GetTTSProductVersion, which answers 2.1.0,
      // so a change to one does not reach the other.
      hlp_Format(products->szVersion, sizeof products->szVersion, "%d.%d.%d", 6, 3, 2);
    }
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Product List : End (%x, %u)", e,
                 count != nullptr ? (unsigned)*count : 0u);
  return e;
}

TAMR_ERROR tts_kx_ttseg_GetLanguageList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                        KxCompQueryLanguage *languages, TAMR_U16 *count) {
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Language List : Begin (%s)",
                 product != nullptr ? product->szBrokerName : "");
  const ICompQuery *q = hlp_Query(c);
  // The query service, or this one function of it, can be missing; the answer is then not
  // supported, and count stays as it was. Null arguments are not tested here but handed on to the
  // service.
  e = q == nullptr || q->pfGetLanguageList == nullptr
          ? KX_TTSEG_ERR_NOT_SUPPORTED
          : q->pfGetLanguageList(c->cqObject, hlp_Product(product), languages, count);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Language List : End (%x, %u)", e,
                 count != nullptr ? (unsigned)*count : 0u);
  return e;
}

TAMR_ERROR tts_kx_ttseg_GetVoiceList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                     const KxCompQueryLanguage *language, KxCompQueryVoice *voices, TAMR_U16 *count) {
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Voice List : Begin (%s, %s)",
                 product != nullptr ? product->szBrokerName : "",
                 language != nullptr ? language->szLanguage : "");
  const ICompQuery *q = hlp_Query(c);
  // Works like the language list, with the language record handed on whole.
  e = q == nullptr || q->pfGetVoiceList == nullptr
          ? KX_TTSEG_ERR_NOT_SUPPORTED
          : q->pfGetVoiceList(c->cqObject, hlp_Product(product), language, voices, count);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Voice List : End (%x, %u)", e,
                 count != nullptr ? (unsigned)*count : 0u);
  return e;
}

TAMR_ERROR tts_kx_ttseg_GetDocTypeList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                       const KxCompQueryLanguage *language, KxCompQueryDocType *docTypes,
                                       TAMR_U16 *count) {
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Document List : Begin (%s, %s)",
                 product != nullptr ? product->szBrokerName : "",
                 language != nullptr ? language->szLanguage : "");
  const ICompQuery *q = hlp_Query(c);
  // This query takes the language as a string and not as the record, so a null record has to be
  // turned into a null string here.
  e = q == nullptr || q->pfGetDocTypeList == nullptr
          ? KX_TTSEG_ERR_NOT_SUPPORTED
          : q->pfGetDocTypeList(c->cqObject, hlp_Product(product), language != nullptr ? language->szLanguage : nullptr,
                                docTypes, count);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Document List : End (%x, %u)", e,
                 count != nullptr ? (unsigned)*count : 0u);
  return e;
}

TAMR_ERROR tts_kx_ttseg_GetSpeechDBList(KX_HSAFE hClass, const KxCompQueryProduct *product,
                                        const KxCompQueryLanguage *language, const char *voice,
                                        KxCompQuerySpeechDB *speechDbs, TAMR_U16 *count) {
  TtsEgClass *c = nullptr;
  TAMR_ERROR e = ttseg_loc_CheckClassHandle(hClass, &c);
  if (e != 0) return e;
  KxLog *log = c->rsrc->pLog;
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Speech DB List : Begin (%s, %s, %s)",
                 product != nullptr ? product->szBrokerName : "",
                 language != nullptr ? language->szLanguage : "", voice != nullptr ? voice : "");
  const ICompQuery *q = hlp_Query(c);
  // The voice name goes on unchanged, null included; only the trace above replaces null with an
  // empty string.
  e = q == nullptr || q->pfGetSpeechDBList == nullptr
          ? KX_TTSEG_ERR_NOT_SUPPORTED
          : q->pfGetSpeechDBList(c->cqObject, hlp_Product(product), language, voice, speechDbs, count);
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "Get Speech DB List : End (%x, %u)", e,
                 count != nullptr ? (unsigned)*count : 0u);
  return e;
}

TAMR_ERROR tts_kx_ttseg_QueryCapability(const char *name, void *answer) {
  if (name == nullptr || answer == nullptr) return KX_TTSEG_ERR_FAILED;
  // The answer is untyped and its size depends on the name: 4 bytes for the names in this table, 1
  // for ldb-consistency-check and 8 for lightssml. The caller must provide that much room. Names
  // are compared exactly, including upper and lower case.
  static const char *const kYes32[] = {"uselect-query-capability",
                                       "phonetic-ap",
                                       "tn-internal-tamrek-system-norm",
                                       "phonmap-multi-voice-format",
                                       "tAP-support-for-bndprm-voice",
                                       "voice-operating-point",
                                       "ruleset-type_out"};
  for (const char *k : kYes32) {
    if (tts_kx_cstdlib_strcmp(name, k) == 0) {
      const TAMR_U32 one = 1;
      // Copied as bytes, so the answer does not have to be aligned for a 32-bit value.
      tts_kx_cstdlib_memcpy(answer, &one, sizeof one);
      return 0;
    }
  }
  if (tts_kx_cstdlib_strcmp(name, "ldb-consistency-check") == 0) {
    *static_cast<unsigned char *>(answer) = 1;
    return 0;
  }
  if (tts_kx_cstdlib_strcmp(name, "lightssml") == 0) {
    // The answer is 0 but the call succeeds, which differs from an unknown name: that one fails
    // and leaves the answer untouched.
    const uint64_t zero = 0;
    tts_kx_cstdlib_memcpy(answer, &zero, sizeof zero);
    return 0;
  }
  return KX_TTSEG_ERR_FAILED;
}

TAMR_ERROR tts_kx_ttseg_GetTTSProductVersion(uint8_t *major, uint8_t *minor, uint8_t *patch) {
  // Each part is optional, and a null pointer is skipped.
  if (major != nullptr) *major = 2;
  if (minor != nullptr) *minor = 1;
  if (patch != nullptr) *patch = 0;
  return 0;
}
