// Pipeline selection and switching: setting and dropping the current
// pipeline with parameter rollback, preparing and executing a switch that a
// component asks for, and restoring the request's first pipeline.
#include "core/compquery.h"
#include "core/ttseg_int.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

constexpr size_t kVoiceMax = 32;  // wanted voice with its terminator must be shorter
constexpr size_t kPipelineNameSize = 256;

bool hlp_IEq(const char *a, const char *b) {
  return a != nullptr && b != nullptr && tts_kx_WZ_stricmp(a, b) == 0;
}

// Positions the builder will make of a pipeline's COMPONENTS section,
// with the voice switch it inserts after "xcoder". False when the section
// cannot be read (the open then reports it).
bool hlp_CountComponents(RsrcRecord *r, const char *name, TAMR_U32 *count) {
  *count = 0;
  KxBrkTagIterator *it = nullptr;
  if (r->pBroker == nullptr || tts_kx_brk_TagIteratorOpen(r->pBroker, name, "COMPONENTS/*", 1, &it) != 0) return false;
  const char *tag = nullptr, *value = nullptr;
  KxVoiceSwitchRule rule;
  TAMR_U32 n = 0;
  while (tts_kx_brk_TagIteratorNext(it, &tag, &value, nullptr) == 0) {
    rule.Next(value);
    ++n;
  }
  tts_kx_brk_TagIteratorClose(it);
  *count = n + (rule.insert && tts_kx_pipeline_VoiceSwitchBuilt(r->pBroker) ? 1 : 0);
  return true;
}

// Components of the target of a switch at index i, or true when unknown.
bool hlp_TargetCanContinue(TtsEgObject *o, const char *target, TAMR_U16 i, TAMR_U32 *count) {
  Pipeline *saved = o->s.savedFirst;
  if (saved != nullptr && hlp_IEq(target, saved->name)) {
    *count = saved->count;
    return saved->count > i;
  }
  if (!hlp_CountComponents(o->s.rsrc, target, count)) return true;
  return *count > i;
}

void hlp_CopyField(char *dst, size_t size, const char *src) {
  if (src != nullptr) tts_kx_auxil_strlcpy(dst, src, size);
}

}  // namespace

// ---- setting the pipeline ----

TAMR_ERROR tts_kx_ttseg_PipelineSetEx(KX_HSAFE hObj, const char *pipeline, TAMR_U32 mode) {
  TtsEgObject *o = nullptr;
  TAMR_ERROR e = ttseg_loc_BeginFunction(hObj, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->rsrc;
  KxLog *log = r->pLog;
  o->mode = mode;
  tts_kx_paramc_ParamSetStr(r->pParamc, "textanalysison", mode == KX_TTSEG_MODE_TEXT_ANALYSIS ? "yes" : "no");
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Pipeline Set : Begin (%s)",
                 pipeline != nullptr ? pipeline : "");
  TAMR_U32 old = 0;
  Pipeline *const previous = o->pipeline;
  e = ttseg_loc_LockFromIdle(o, KX_TTSEG_STATE_CONFIGURING, "ttseg_PipelineSet", &old);
  if (e != 0) {
    ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Pipeline Set : End (%x)", e);
    return e;
  }
  if (pipeline == nullptr || pipeline[0] == 0) {
    if (o->pipeline != nullptr) e = tts_kx_pipeline_ObjClose(o->pipeline);
    o->pipeline = nullptr;
  } else if (o->pipeline == nullptr || tts_kx_cstdlib_strcmp(o->pipeline->name, pipeline) != 0) {
    KxParamRestorePoint *point = nullptr;
    e = tts_kx_paramc_ParamSetRestorePoint(r->pParamc, &point);
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_RESTORE_POINT, "%s%x", "lherror", e);
    } else {
      Pipeline *next = nullptr;
      int reopened = 0;
      e = tts_kx_pipeline_ObjOpen(o->hRsrc, pipeline, o->pipeline, 0xffff, o->objects, &next, &reopened);
      if (e == 0) {
        e = tts_kx_paramc_ParamCloseRestorePoint(r->pParamc, point);
        if (e != 0) {
          tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_RESTORE_CLOSE, "%s%x", "lherror", e);
          tts_kx_pipeline_ObjClose(next);
        } else {
          if (o->pipeline != nullptr) tts_kx_pipeline_ObjClose(o->pipeline);
          o->pipeline = next;
        }
      } else {
        // Every failure, out of memory included, takes back what the open
        // set and closes the point, so that no restore point outlives the call.
        ttseg_loc_RestoreAndClose(r, point);
        // The builder reports reopened components only on success, so the
        // old pipeline is reopened after every failed open: its components
        // read the restored parameters again.
        (void)reopened;
        if (o->pipeline != nullptr) tts_kx_pipeline_ObjReopen(o->pipeline);
      }
    }
  }
  const bool replaced = e == 0 && o->pipeline != nullptr && o->pipeline != previous;
  TAMR_ERROR ue = ttseg_loc_Unlock(o, old);
  if (e == 0) e = ue;
  if (e == 0 && previous != o->pipeline) {
    // The alternative-escape rule went with the old pipeline; a value that
    // the new pipeline's header set could not load while it was being set.
    o->altEscLoaded = false;
    o->altEsc = tts_kx_safeh_GetNullHandle();
    const char *esc = replaced ? ttseg_loc_ParamStr(r, "__TAMR_alternative_esc_seq__") : nullptr;
    // A rule that cannot be loaded is logged; the pipeline stays set.
    if (esc != nullptr && esc[0] != 0) ttseg_loc_LoadAlternativeEscSeq(o, esc);
  }
  ttseg_loc_Text(log, KX_LOG_LEVEL_TRACE, "TTSEG Pipeline Set : End (%x)", e);
  return e;
}

TAMR_ERROR tts_kx_ttseg_PipelineSet(KX_HSAFE hObj, const char *pipeline) {
  return tts_kx_ttseg_PipelineSetEx(hObj, pipeline, KX_TTSEG_MODE_NORMAL);
}

// ---- preparing a switch ----

TAMR_ERROR ttseg_loc_PipelineSwitchConsider(TtsEgObject *o) {
  TtsEgSynth &s = o->s;
  RsrcRecord *r = s.rsrc;
  KxLog *log = ttseg_loc_Log(o);
  const TAMR_U16 i = s.current;
  PipelineComponent *c = o->pipeline->components[i];
  TAMR_U32 *result = &s.results[i];

  const char *wanted = ttseg_loc_ParamStr(r, "pipelineswitchvoice");
  if (wanted == nullptr) {
    *result = KX_RESULTS_FULL;
    return 0;
  }
  char voice[kVoiceMax];
  const size_t wantedLen = tts_kx_cstdlib_strlen(wanted);
  const bool force = ttseg_loc_ParamStr(r, "vsvoicetagwithlangunknow") != nullptr;
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Consider switch to %s", wanted);
  if (!force && hlp_IEq(ttseg_loc_ParamStr(r, "voice"), wanted)) {
    *result = KX_RESULTS_FULL;
    return 0;
  }
  if (wantedLen + 1 >= kVoiceMax) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_VOICE_TOO_LONG, "%s%s", "voice", wanted);
    *result = KX_RESULTS_FULL;
    return 0;
  }
  tts_kx_cstdlib_memcpy(voice, wanted, wantedLen + 1);
  const ICompQuery *cq = static_cast<const ICompQuery *>(o->cls->cqTable);
  if (cq == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_COMPQUERY, "%s%s", "voice", voice);
    *result = KX_RESULTS_FULL;
    return 0;
  }
  char found[kPipelineNameSize];
  const char *target = nullptr;
  TAMR_ERROR code = 0;
  if (tts_kx_cstdlib_strcmp(voice, "__TAMR_Normal") == 0) {
    if (s.savedFirst == nullptr) {
      *result = KX_RESULTS_FULL;
      return 0;
    }
    tts_kx_auxil_strlcpy(found, s.savedFirst->name, sizeof found);
    target = found;
  } else {
    KxCompQueryRequest req;
    tts_kx_cstdlib_memset(&req, 0, sizeof req);
    hlp_CopyField(req.szVoice, sizeof req.szVoice, voice);
    TAMR_U32 freq = 0;
    tts_kx_paramc_ParamGetUInt(r->pParamc, "frequencyhz", &freq);
    req.u32FrequencyHz = freq;
    const char *op = ttseg_loc_ParamStr(r, "voiceoperatingpoint");
    if (op != nullptr)
      hlp_CopyField(req.szVoiceOperatingPoint, sizeof req.szVoiceOperatingPoint, op);
    else
      hlp_CopyField(req.szVoiceModel, sizeof req.szVoiceModel, ttseg_loc_ParamStr(r, "voicemodel"));
    code = cq->pfFindVoiceEx != nullptr ? cq->pfFindVoiceEx(o->cls->cqObject, r->pBroker, r->pParamc, &req)
                                        : KX_TTSEG_ERR_NOT_SUPPORTED;
    if (code != 0) {
      req.szVoiceOperatingPoint[0] = 0;
      req.szVoiceModel[0] = 0;
      code = cq->pfFindVoice != nullptr ? cq->pfFindVoice(o->cls->cqObject, r->pBroker, r->pParamc, &req)
                                        : KX_TTSEG_ERR_NOT_SUPPORTED;
    }
    if (code == 0)
      code = cq->pfGetPipelineName != nullptr ? cq->pfGetPipelineName(o->cls->cqObject, &req, sizeof found, found)
                                              : KX_TTSEG_ERR_NOT_SUPPORTED;
    if (code != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_VOICE, "%s%s", "voice", voice);
      *result = KX_RESULTS_FULL;
      return 0;
    }
    if (!force && hlp_IEq(found, o->pipeline->name)) {
      *result = KX_RESULTS_FULL;
      return code;
    }
    target = found;
  }
  // The switch goes on at index i of the target, which must reach past it.
  TAMR_U32 targetCount = 0;
  if (!hlp_TargetCanContinue(o, target, i, &targetCount)) {
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                   "Switch to %s refused: it has %u components and the switch is asked for at component %u",
                   target, targetCount, (unsigned)i);
    *result = KX_RESULTS_FULL;
    return 0;
  }
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Preparing for a switch to %s", target);
  const bool vs = tts_kx_cstdlib_strcmp(c->name, "voice_switch") == 0;
  code = tts_kx_paramc_ParamSetStr(r->pParamc, "pipelineswitchcomponent", c->name);
  if (code == 0)
    code = tts_kx_paramc_ParamSetStr(r->pParamc, vs ? "pipelineswitchvspipeline" : "pipelineswitchpipeline", target);
  if (code != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, "%s%x", "lherror", code);
    *result = KX_RESULTS_FULL;
    return code;
  }
  code = c->table->pfProcessEnd != nullptr ? c->table->pfProcessEnd(c->object) : 0;
  s.prepared = i;
  if (code != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_PROCESS_END, "%s%s%s%x", "component", c->name,
                         "lherror", code);
    *result = KX_RESULTS_FULL;
  }
  return code;
}

// ---- executing a switch ----

namespace {

// Where the new pipeline takes up the text: the read position of the UTF-8
// text that component i reads, kept by the stream set's reset. The text
// parser of the new pipeline counts its source positions from there, so
// that marks after a switch made before it keep their places in the text.
TAMR_U32 hlp_TextResumePosition(TtsEgObject *o, TAMR_U16 i) {
  TtsEgSynth &s = o->s;
  if (o->ss->SetPipelinePos(s.hSet, (TAMR_U16)(i + 1)) != 0) return 0;
  KX_HSAFE reader = tts_kx_safeh_GetNullHandle();
  if (o->ss->StreamOpen(s.hSet, KX_MOD_TTSEG, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ, &reader) != 0)
    return 0;
  TAMR_U32 pos = 0;
  if (o->ss->GetPosition(reader, &pos) != 0) pos = 0;
  o->ss->StreamClose(reader);
  return pos;
}

}  // namespace


TAMR_ERROR ttseg_loc_PipelineSwitchExecute(TtsEgObject *o) {
  TtsEgSynth &s = o->s;
  RsrcRecord *r = s.rsrc;
  KxLog *log = ttseg_loc_Log(o);
  const TAMR_U16 i = s.current;
  const char *from = "pipelineswitchpipeline";
  const char *name = ttseg_loc_ParamStr(r, from);
  if (name == nullptr) {
    from = "pipelineswitchvspipeline";
    name = ttseg_loc_ParamStr(r, from);
  }
  if (name == nullptr) return 0;
  char *target = tts_kx_pipeline_StrDup(r->pHeap, name);
  if (target == nullptr) return KX_TTSEG_ERR_NO_MEMORY;
  tts_kx_paramc_ParamRemove(r->pParamc, from);
  tts_kx_paramc_ParamSetInt(r->pParamc, "pipelineswitchexecuting", 1);
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Execute switch to %s", target);
  ttseg_loc_Text(ttseg_loc_Log(o), 99, "PIPELINE SWITCH %s", target);

  // Component i was ended when the switch was prepared.
  TAMR_ERROR e = ttseg_loc_ProcessEnd(o, (TAMR_U16)(i + 1), s.started, true);
  if (s.started > i) s.started = i;
  TAMR_ERROR ce = ttseg_loc_CloseOutputStreams(o);
  if (e == 0) e = ce;
  if (e == 0) e = o->ss->Reset(s.hSet, (TAMR_U16)(i + 1));
  if (e == 0) e = tts_kx_paramc_ParamSetUInt(r->pParamc, "pipelineswitchtextpos", hlp_TextResumePosition(o, i));
  tts_kx_paramc_ParamSetStr(r->pParamc, "fedatapackaging", "");
  Pipeline *next = nullptr;
  bool reopenedSaved = false;
  if (e == 0) {
    if (s.savedFirst == nullptr || !hlp_IEq(target, s.savedFirst->name)) {
      e = tts_kx_pipeline_ObjOpen(o->hRsrc, target, o->pipeline, i, o->objects, &next, nullptr);
    } else {
      e = tts_kx_pipeline_ObjReopen(s.savedFirst);
      next = s.savedFirst;
      reopenedSaved = true;
    }
  }
  if (e == 0 && next->count <= i) {
    // Nothing to continue at index i: the synthesis ends here.
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                   "Switch to %s failed: %u components, switch at component %u", target,
                   (unsigned)next->count, (unsigned)i);
    if (!reopenedSaved) tts_kx_pipeline_ObjClose(next);
    next = nullptr;
    e = KX_TTSEG_ERR_INCOMPATIBLE;
  }
  if (e == 0) {
    if (s.savedFirst == nullptr) {
      s.savedFirst = o->pipeline;
      o->pipeline = next;
    } else {
      Pipeline *old = o->pipeline;
      if (next == s.savedFirst) s.savedFirst = nullptr;
      o->pipeline = next;
      e = tts_kx_pipeline_ObjClose(old);
    }
  }
  if (e == 0 && next->count > s.resultsCap) {
    auto *grown = static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(r->pHeap, s.results, next->count * sizeof(TAMR_U32)));
    if (grown == nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
      e = KX_TTSEG_ERR_NO_MEMORY;
    } else {
      for (TAMR_U16 k = s.resultsCap; k < next->count; ++k) grown[k] = 0;
      s.results = grown;
      s.resultsCap = next->count;
    }
  }
  if (e == 0) {
    ttseg_loc_StartEvent(o, 16);
    s.prepared = -1;
    e = ttseg_loc_ProcessStart(o, nullptr, nullptr, i, next->count);
    if (e == 0) e = ttseg_loc_OpenOutputStreams(o);
  }
  tts_kx_paramc_ParamRemove(r->pParamc, "pipelineswitchtextpos");
  tts_kx_paramc_ParamSetInt(r->pParamc, "pipelineswitchexecuting", 0);
  tts_kx_heap_Free(r->pHeap, target);
  return e;
}

TAMR_ERROR ttseg_loc_RestoreFirstPipeline(TtsEgObject *o) {
  TtsEgSynth &s = o->s;
  if (s.savedFirst == nullptr) return 0;
  TAMR_ERROR e = tts_kx_pipeline_ObjClose(o->pipeline);
  o->pipeline = s.savedFirst;
  s.savedFirst = nullptr;
  TAMR_ERROR re = tts_kx_pipeline_ObjReopen(o->pipeline);
  return e != 0 ? e : re;
}
