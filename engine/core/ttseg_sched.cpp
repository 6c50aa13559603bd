// Synthesis scheduler: starts a synthesis, calls the components' Process in
// the order their results ask for, pulls input, hands output to delivery,
// and ends and cleans up the synthesis.
#include "core/compstats.h"
#include "core/errmap.h"
#include "core/ttseg_int.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

// Runs one synthesis over a pipeline of components: a start opens the streams and calls
// ProcessStart, a loop calls Process on the component that the last results point to, and an end
// releases what was opened. Data goes from the input callback through the input writer into the
// stream set, through the components, and out through ttseg_loc_PutOutput. The steps share o->s,
// whose results array keeps the last answer of each component and steers the loop. A successful
// start must be followed by one ttseg_loc_SynthesizeEnd; a failed start has already cleaned up.
constexpr TAMR_U32 kInputChunk = 1024;
constexpr TAMR_U16 kModuleId = KX_MOD_TTSEG;

const char *hlp_S(const char *s) { return s != nullptr ? s : ""; }

const char *hlp_ResultName(TAMR_U32 r) {
  return r < KX_PROCESS_RESULT_NAME_COUNT ? KX_PROCESS_RESULT_NAMES[r] : "UNKNOWN";
}

void hlp_CloseInput(TtsEgObject *o) {
  // A null handle means that no writer is open, so a second call does nothing. The null left
  // behind also tells ttseg_loc_ProcessLoop that there is nothing more to pull.
  if (ttseg_loc_IsNull(o->s.hInput)) return;
  o->ss->StreamClose(o->s.hInput);
  o->s.hInput = tts_kx_safeh_GetNullHandle();
}

// In this mode the loop delivers no audio and switches no pipeline, and the ttseg_loc_Ta functions
// are called around the components' calls.
bool hlp_IsTa(const TtsEgObject *o) { return o->mode == KX_TTSEG_MODE_TEXT_ANALYSIS; }

// Pulls one chunk of input into the input writer.
TAMR_ERROR hlp_GetInputIntoStream(TtsEgObject *o) {
  TtsEgSynth &s = o->s;
  if (s.pfGetInput == nullptr) return KX_TTSEG_ERR_INVALID_ARG;
  unsigned char buffer[kInputChunk];
  TAMR_U32 size = kInputChunk;
  // Slot 1 times the input callback. Slot 0 is the whole synthesis, and component i uses slot i +
  // 2.
  ttseg_loc_StatStart(o->pipeline, 1);
  TAMR_ERROR code = s.pfGetInput(s.inputUser, &size, buffer);
  ttseg_loc_StatStop(o->pipeline, 1);
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "pfGetInput returned %lu bytes, %x",
                 (unsigned long)size, code);
  const TAMR_U32 cause = tts_kx_err_Cause(code);
  // Only a clean code with at least one byte counts as data. A clean code with size 0 is the end
  // of the input; a code that is not clean is passed back after the writer is closed.
  if (!tts_kx_err_Failed(code) && cause == 0 && size > 0) {
    if (size > kInputChunk) {
      // The callback claims more than the buffer holds: nothing is read.
      tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_INPUT_FAILED, "%s%x", "lherror",
                           KX_TTSEG_ERR_INVALID_ARG);
      hlp_CloseInput(o);
      return KX_TTSEG_ERR_INVALID_ARG;
    }
    TAMR_ERROR e = o->ss->Write(s.hInput, buffer, size);
    if (e == 0) s.inputBytes += size;
    return e;
  }
  if (!tts_kx_err_Failed(code) && cause == 0) {
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_INPUT_EMPTY, nullptr);
    hlp_CloseInput(o);
    return KX_TTSEG_END_OF_INPUT;
  }
  // These two causes are passed back without a log entry. The start and the loop take
  // KX_ERR_FILE_OPEN as input that has run out, not as a failure.
  if (cause != KX_ERR_FILE_OPEN && cause != KX_ERR_WRITE)
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_INPUT_FAILED, "%s%x", "lherror", code);
  hlp_CloseInput(o);
  return code;
}

// Opens the input writer of the synthesis.
TAMR_ERROR hlp_OpenInputWriter(TtsEgObject *o, const char *contentType, bool callerSet) {
  RsrcRecord *r = o->s.rsrc;
  char native[160];
  // The first type that is set wins: the caller's, the inputmimetype parameter, one built from
  // nativetypeofchar, then UTF-8 text. With only nativetypeofchar set, to utf-16, the type becomes
  // text/plain;charset=utf-16.
  const char *type = contentType != nullptr && contentType[0] != 0 ? contentType : ttseg_loc_ParamStr(r, "inputmimetype");
  if (type == nullptr) {
    const char *charset = ttseg_loc_ParamStr(r, "nativetypeofchar");
    if (charset != nullptr) {
      tts_kx_auxil_strlcpy(native, "text/plain;charset=", sizeof native);
      tts_kx_auxil_strlcat(native, charset, sizeof native);
      type = native;
    } else {
      tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_INPUT_TYPE, nullptr);
      type = "text/plain;charset=utf-8";
    }
  }
  TAMR_ERROR e = o->ss->StreamOpen(o->s.hSet, kModuleId, type, nullptr, KX_SYNTHSTREAM_WRITE, &o->s.hInput);
  if (e != 0) {
    o->s.hInput = tts_kx_safeh_GetNullHandle();
    // A caller's stream set may already carry the input.
    if (callerSet && tts_kx_err_Cause(e) == KX_ERR_NOT_INITIALISED) return 0;
    tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_INPUT_WRITER, "%s%s%s%x", "contentType",
                         type, "lherror", e);
  }
  return e;
}

void hlp_Event(TtsEgObject *o, TAMR_U32 eventId) {
  RsrcRecord *r = o->s.rsrc;
  // Eight name and value pairs need sixteen %s; a pair added here needs two more, or the format
  // and its arguments no longer match.
  tts_kx_log_OutEvent(ttseg_loc_Log(o), eventId, "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", "LANG",
                      hlp_S(ttseg_loc_ParamStr(r, "language")), "VOIC", hlp_S(ttseg_loc_ParamStr(r, "voice")), "VMDL",
                      hlp_S(ttseg_loc_ParamStr(r, "voicemodel")), "FREQ", hlp_S(ttseg_loc_ParamStr(r, "frequencyhz")),
                      "PVER", o->cls->version, "LVER", hlp_S(ttseg_loc_ParamStr(r, "langversion")), "VVER",
                      hlp_S(ttseg_loc_ParamStr(r, "voiceversion")), "APNM",
                      hlp_S(ttseg_loc_ParamStr(r, "applicationname")));
}

bool hlp_AllFull(const TtsEgObject *o) {
  const Pipeline *p = o->pipeline;
  for (TAMR_U16 i = 0; i < p->count; ++i)
    if (o->s.results[i] != KX_RESULTS_FULL) return false;
  return true;
}

// Calls Process of component i; the result lands in its cell.
TAMR_ERROR hlp_CallProcess(TtsEgObject *o, TAMR_U16 i) {
  TtsEgSynth &s = o->s;
  PipelineComponent *c = o->pipeline->components[i];
  // Set before the call, so a component that returns without writing its cell is read as asking
  // for more input, and the loop goes back to an earlier one.
  s.results[i] = KX_RESULTS_NONE_NEED_MORE_INPUT;
  if (hlp_IsTa(o)) ttseg_loc_TaBeforeProcess(o, i);
  ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Calling Process for %s", c->name);
  TAMR_ERROR e = 0;
  ttseg_loc_StatStart(o->pipeline, i + 2u);
  tts_kx_paramc_ParamTraceSetStr(s.rsrc->pParamc, "traceparams", "PROCESS", c->name);
  if (c->table->pfProcess != nullptr)
    e = c->table->pfProcess(c->object, s.hDb, &s.results[i]);
  else
    s.results[i] = KX_RESULTS_FULL;  // nothing to do here
  tts_kx_paramc_ParamTraceSetStr(s.rsrc->pParamc, "traceparams", "", c->name);
  ttseg_loc_StatStop(o->pipeline, i + 2u);
  // The callback gets the address of the cell before the loop reads it. Its error is kept only if
  // Process gave none.
  if (o->cb.pfProcessNotify != nullptr) {
    TAMR_ERROR ne = o->cb.pfProcessNotify(o->user, c->name, s.hDb, &s.results[i]);
    if (e == 0) e = ne;
  }
  if (o->ld != nullptr && o->ld->LD_dumpDB != nullptr && o->ld->LD_getDBChangedStatus != nullptr) {
    TAMR_U32 changed = 0;
    if (o->ld->LD_getDBChangedStatus(s.hDb, &changed) == 0 && changed != 0)
      o->ld->LD_dumpDB(s.hDb, 0, c->name, 1);
  }
  if (hlp_IsTa(o)) ttseg_loc_TaAfterProcess(o, i, s.results[i]);
  return e;
}

}  // namespace

TAMR_U32 ttseg_loc_BytesToSamples(const TtsEgSynth *s, TAMR_U32 bytes) {
  // Rounds down to whole samples. With 24 bits, 300 bytes are 300 * 8 / 24 = 100 samples; with 12
  // bits, 5 bytes give 3. The product is taken in 64 bits because bytes * 8 can pass the 32-bit
  // range.
  if (s->sampleBits == 16) return bytes / 2;
  if (s->sampleBits == 8 || s->sampleBits == 0) return bytes;
  return (TAMR_U32)((uint64_t)bytes * 8 / s->sampleBits);
}

TAMR_U32 ttseg_loc_SamplesToBytes(const TtsEgSynth *s, TAMR_U32 samples) {
  // Too large a result is capped, not wrapped. The cap for 16 bits is even, so it still holds
  // whole samples: 3000000000 samples would need 6000000000 bytes and give 0xfffffffe.
  if (s->sampleBits == 16) return (TAMR_U32)((uint64_t)samples * 2 > 0xffffffffu ? 0xfffffffeu : samples * 2);
  if (s->sampleBits == 8 || s->sampleBits == 0) return samples;
  const uint64_t b = (uint64_t)samples * s->sampleBits / 8;
  return b > 0xffffffffu ? 0xffffffffu : (TAMR_U32)b;
}

void ttseg_loc_StartEvent(TtsEgObject *o, TAMR_U32 eventId) { hlp_Event(o, eventId); }

TAMR_ERROR ttseg_loc_ProcessStart(TtsEgObject *o, TAMR_ERROR (*pfNotify)(void *, const char *, KX_HSAFE),
                                  void *notifyUser, TAMR_U16 first, TAMR_U16 end) {
  // Starts the components from first up to, but not including, end and stops at the first failure.
  // It undoes nothing itself: s.started tells the cleanup how many need ProcessEnd.
  TtsEgSynth &s = o->s;
  Pipeline *p = o->pipeline;
  KxLog *log = ttseg_loc_Log(o);
  if (tts_kx_log_HasTraceTuningDataSubscriber(log)) {
    const ISynthStreamElem *elem = o->ss->GetMarkerTIElem != nullptr ? o->ss->GetMarkerTIElem() : nullptr;
    if (elem != nullptr) tts_kx_log_OutTraceTuningDataBinary(log, 400, nullptr, nullptr, elem, sizeof *elem);
  }
  TAMR_ERROR e = 0;
  for (TAMR_U16 i = first; i < end && e == 0; ++i) {
    PipelineComponent *c = p->components[i];
    if ((e = o->ss->SetPipelinePos(s.hSet, (TAMR_U16)(i + 1))) != 0) break;
    if (hlp_IsTa(o) && (e = ttseg_loc_TaBeforeStart(o, i)) != 0) break;
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Calling ProcessStart for %s", c->name);
    ttseg_loc_StatStart(p, i + 2u);
    e = c->table->pfProcessStart != nullptr ? c->table->pfProcessStart(c->object, s.hSet) : 0;
    ttseg_loc_StatStop(p, i + 2u);
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_PROCESS_START, "%s%s%s%x", "component", c->name,
                           "lherror", e);
      break;
    }
    // Counted only after success. If component 2 fails, started stays 2 and only components 0 and
    // 1 are ended. If just the notification below fails, the component has been started and is
    // ended too.
    s.started = (TAMR_U16)(i + 1);
    if (pfNotify != nullptr) e = pfNotify(notifyUser, c->name, s.hSet);
  }
  return e;
}

TAMR_ERROR ttseg_loc_ProcessEnd(TtsEgObject *o, TAMR_U16 first, TAMR_U16 end, bool setBound) {
  Pipeline *p = o->pipeline;
  KxLog *log = ttseg_loc_Log(o);
  if (tts_kx_log_HasTraceTuningDataSubscriber(log)) {
    const ISynthStreamElem *elem = o->ss->GetMarkerTIElem != nullptr ? o->ss->GetMarkerTIElem() : nullptr;
    if (elem != nullptr) tts_kx_log_OutTraceTuningDataBinary(log, 401, nullptr, nullptr, elem, sizeof *elem);
  }
  TAMR_ERROR first_e = 0;
  // A failure does not stop the walk, since the components after it must be ended as well; the
  // first error is returned. The test against p->count keeps the walk inside the pipeline if end
  // is larger.
  for (TAMR_U16 i = first; i < end && p != nullptr && i < p->count; ++i) {
    PipelineComponent *c = p->components[i];
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Calling ProcessEnd for %s", c->name);
    ttseg_loc_StatStart(p, i + 2u);
    TAMR_ERROR e = c->table->pfProcessEnd != nullptr ? c->table->pfProcessEnd(c->object) : 0;
    ttseg_loc_StatStop(p, i + 2u);
    if (e != 0) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_PROCESS_END, "%s%s%s%x", "component", c->name,
                           "lherror", e);
      if (first_e == 0) first_e = e;
    }
    if (hlp_IsTa(o)) ttseg_loc_TaOnEnd(o, i);
  }
  // Lowers the bound so that a later cleanup does not end the same components again.
  if (setBound && o->s.started > first) o->s.started = first;
  return first_e;
}

TAMR_ERROR ttseg_loc_SynthesizeStart(RsrcRecord *r, TtsEgObject *o,
                                     TAMR_ERROR (*pfGetInput)(void *, TAMR_U32 *, void *), void *inputUser,
                                     const char *contentType,
                                     TAMR_ERROR (*pfNotify)(void *, const char *, KX_HSAFE), void *notifyUser,
                                     KX_HSAFE hSet, KX_HSAFE hDb) {
  TtsEgSynth &s = o->s;
  // Wipes the last synthesis without releasing anything, so that one must have been cleaned up
  // before. The cleanup in turn relies on the zeroed flags to know what was not opened.
  tts_kx_cstdlib_memset(&s, 0, sizeof s);
  s.rsrc = r;
  s.pfGetInput = pfGetInput;
  s.inputUser = inputUser;
  s.firstBuffer = true;
  // 0 is a valid component index, so -1 stands for no component ended in advance.
  s.prepared = -1;
  // A cooperative start delivers at most one buffer, like every later step.
  if (ttseg_loc_GetState(o) == KX_TTSEG_STATE_COOPERATIVE) s.outState = 1;
  KxLog *log = ttseg_loc_Log(o);
  Pipeline *p = o->pipeline;
  const TAMR_U16 n = p->count;
  s.results = tts_kx_heap_New<TAMR_U32>(r->pHeap, n != 0 ? n : 1);
  if (s.results == nullptr) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_NO_MEMORY, nullptr);
    return KX_TTSEG_ERR_NO_MEMORY;
  }
  s.resultsCap = n;
  s.running = true;

  // From here on a failure only sets e: the opening steps below are skipped, and the one cleanup
  // call near the end releases what exists by then.
  TAMR_ERROR e = ttseg_loc_TaPrepare(o);
  const char *freq = ttseg_loc_ParamStr(r, "frequencyhz");
  if (freq != nullptr) s.frequencyHz = (TAMR_U32)tts_kx_cstdlib_strtoul(freq, nullptr, 10);
  if (e != 0) {
    // refused above
  } else if (s.frequencyHz == 0) {
    // Sample and duration conversions need a rate: refuse rather than divide by zero.
    ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL,
                   "Synthesis refused: pipeline %s sets no \"frequencyhz\"", p->name);
    e = KX_TTSEG_ERR_NO_FREQUENCY;
  } else {
    const char *bits = ttseg_loc_ParamStr(r, "audiooutputsamplebits");
    const char *rate = ttseg_loc_ParamStr(r, "audiosamplerate");
    s.sampleBits = bits != nullptr ? (TAMR_U32)tts_kx_cstdlib_strtoul(bits, nullptr, 10) : 0;
    if (s.sampleBits == 0) s.sampleBits = 16;
    s.sampleRate = rate != nullptr ? (TAMR_U32)tts_kx_cstdlib_strtoul(rate, nullptr, 10) : 0;
    if (s.sampleRate == 0) s.sampleRate = s.frequencyHz;
    hlp_Event(o, 3);
    ttseg_loc_Text(ttseg_loc_Log(o), 99, "SYNTHESIZE START");
  }
  bool callerSet = !ttseg_loc_IsNull(hSet);
  if (e == 0) {
    if (callerSet) {
      // A stream set or database given by the caller is used but not marked as owned, so the
      // cleanup closes only what was opened here.
      s.hSet = hSet;
    } else if ((e = o->ss->ObjOpen(tts_kx_safeh_GetNullHandle(), o->hRsrc, &s.hSet)) != 0) {
      s.hSet = tts_kx_safeh_GetNullHandle();
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_STREAMSET_OPEN, "%s%x", "lherror", e);
    } else {
      s.setOwned = true;
    }
  }
  if (e == 0) {
    if (!ttseg_loc_IsNull(hDb)) {
      s.hDb = hDb;
    } else if ((e = o->ld->LD_objOpen(tts_kx_safeh_GetNullHandle(), o->hRsrc, &s.hDb)) != 0) {
      s.hDb = tts_kx_safeh_GetNullHandle();
      tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LINGDB_OPEN, "%s%x", "lherror", e);
    } else {
      s.dbOwned = true;
    }
  }
  // Taken before inputmimetype is set, so that the cleanup can take that change back.
  if (e == 0 && (e = tts_kx_paramc_ParamSetRestorePoint(r->pParamc, &s.restorePoint)) != 0)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_RESTORE_POINT, "%s%x", "lherror", e);
  if (e == 0 && contentType != nullptr && contentType[0] != 0 &&
      (e = tts_kx_paramc_ParamSetStr(r->pParamc, "inputmimetype", contentType)) != 0)
    tts_kx_log_OutPublic(log, &tts_kx_modInfoTtseg, KX_TTSEG_MSG_INPUT_TYPE, "%s%x", "lherror", e);
  if (e == 0 && pfGetInput != nullptr) e = hlp_OpenInputWriter(o, contentType, callerSet);
  if (e == 0) e = ttseg_loc_ProcessStart(o, pfNotify, notifyUser, 0, n);
  if (e == 0 && hlp_IsTa(o)) e = ttseg_loc_TaAfterStart(o);
  if (e == 0) e = ttseg_loc_OpenOutputStreams(o);
  if (e == 0 && pfNotify != nullptr) {
    e = o->ss->SetPipelinePos(s.hSet, (TAMR_U16)(n + 1));
    if (e == 0) e = pfNotify(notifyUser, nullptr, s.hSet);
  }
  if (e == 0 && !ttseg_loc_IsNull(s.hInput)) {
    TAMR_ERROR ie = hlp_GetInputIntoStream(o);
    if (tts_kx_err_Failed(ie) && tts_kx_err_Cause(ie) != KX_ERR_FILE_OPEN) e = ie;
  }
  if (e == 0 && !hlp_IsTa(o) && !ttseg_loc_IsNull(s.hAudio)) e = ttseg_loc_PutOutput(o, nullptr);
  if (e != 0) ttseg_loc_SynthesizeCleanup(o, true, s.inputBytes, 0);
  return e;
}

TAMR_ERROR ttseg_loc_ProcessLoop(TtsEgObject *o, TAMR_U32 mode, bool *finishedOut) {
  // Each pass handles one component and picks the next. KX_TTSEG_LOOP_RUN goes on until the end,
  // KX_TTSEG_LOOP_STEP makes one pass and leaves the position in s.current for the next call, and
  // KX_TTSEG_LOOP_AFTER runs only the components after the current one until control comes back to
  // it.
  TtsEgSynth &s = o->s;
  if (finishedOut != nullptr) *finishedOut = false;
  const TAMR_U16 entry = s.current;
  const bool ta = hlp_IsTa(o);
  TAMR_ERROR code = 0;
  bool finished = false;
  for (;;) {
    Pipeline *p = o->pipeline;
    const TAMR_U16 n = p->count;
    if (ttseg_loc_GetState(o) == KX_TTSEG_STATE_STOPPING) {
      ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Speaking is interrupted");
      code = KX_TTSEG_ERR_STOPPED;
      break;
    }
    // Counts the passes since input was last asked for, and carries on across cooperative steps.
    // With a limit of 100 the 101st pass fails; a limit of 0 means none.
    ++s.loopCount;
    if (o->loopLimit != 0 && s.loopCount > o->loopLimit) {
      tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_LOOP_LIMIT, "%s%u", "loops",
                           o->loopLimit);
      code = KX_TTSEG_ERR_LOOP_LIMIT;
      break;
    }
    if (n == 0) {
      finished = true;
    } else {
      const TAMR_U16 i = s.current;
      TAMR_U32 r;
      bool back = false;
      bool stepEnds = false;
      if (ta && (TAMR_S32)i == o->ta.reader) {
        // The marker-reading component is never called in this mode.
        code = ttseg_loc_TaCollect(o, &finished);
        if (code != 0 || finished) break;
        s.current = (TAMR_U16)(i - 1);
        stepEnds = true;
        r = 0;
      } else if (mode == KX_TTSEG_LOOP_AFTER && i == entry) {
        // The caller is inside its own Process: go on with the ones after it.
        r = KX_RESULTS_PARTIAL;
      } else {
        code = hlp_CallProcess(o, i);
        PipelineComponent *c = p->components[i];
        if (tts_kx_err_Failed(code)) {
          if (tts_kx_err_Cause(code) != KX_ERR_STOPPED)
            tts_kx_log_OutPublic(ttseg_loc_Log(o), &tts_kx_modInfoTtseg, KX_TTSEG_MSG_PROCESS, "%s%s%s%x",
                                 "component", c->name, "lherror", code);
          break;
        }
        r = s.results[i];
        ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Process for %s returned %s %x", c->name,
                       hlp_ResultName(r), code);
        if (r == KX_RESULTS_PIPELINE_RESET) {
          if (ta) {
            s.results[i] = r = KX_RESULTS_FULL;
          } else {
            code = ttseg_loc_PipelineSwitchConsider(o);
            r = s.results[i];
            if (tts_kx_err_Failed(code)) break;
          }
        }
      }
      if (!stepEnds) {
        // The position stays as it is, so the next pass calls the same component again.
        if (r == KX_RESULTS_NONE_NEED_MORE_TIME) {
          stepEnds = true;
        } else if (r == KX_RESULTS_NONE_NEED_MORE_INPUT) {
          back = true;
        } else if (i + 1 < n) {
          s.current = (TAMR_U16)(i + 1);
          stepEnds = true;
        } else {
          // The last component has run, so its audio goes out now. If its result is partial it is
          // called again; if it is full, the loop looks for an earlier component with more to
          // give.
          if (!ta && !ttseg_loc_IsNull(s.hAudio)) {
            code = ttseg_loc_PutOutput(o, nullptr);
            if (code != 0) break;
          }
          if (r != KX_RESULTS_PARTIAL && r != KX_RESULTS_PIPELINE_RESET) back = true;
        }
      }
      if (!stepEnds) {
        if (back) {
          // Walks back to the nearest component with a partial result or a pending reset. With the
          // results full, partial, full, more input and i = 3, index 2 is passed over and index 1
          // is chosen. If there is none, the walk ends at 0, or at entry in KX_TTSEG_LOOP_AFTER.
          TAMR_U16 idx = i;
          while (idx != 0) {
            if (mode == KX_TTSEG_LOOP_AFTER && idx <= entry) break;
            --idx;
            if (s.results[idx] == KX_RESULTS_PARTIAL || s.results[idx] == KX_RESULTS_PIPELINE_RESET) break;
          }
          s.current = idx;
        }
        if (mode == KX_TTSEG_LOOP_AFTER && s.current == entry) {
          ttseg_loc_Text(ttseg_loc_Log(o), KX_LOG_LEVEL_DETAIL, "Returning to Process for %s",
                         p->components[entry]->name);
          break;
        }
        // A reset is not carried out at once: the components behind the one that asked are served
        // first, and the switch happens when the position is back on it.
        if (!ta && s.results[s.current] == KX_RESULTS_PIPELINE_RESET) {
          code = ttseg_loc_PipelineSwitchExecute(o);
          if (code != 0) break;
          p = o->pipeline;
        }
        // Back at the first component with nothing partial there, more input is needed. While the
        // writer is open a chunk is pulled. Once the input has run out, the synthesis is finished
        // if all results are full; otherwise it goes on from component 0.
        if (s.current == 0 && s.results[0] != KX_RESULTS_PARTIAL) {
          bool checkFinished = true;
          if (!ttseg_loc_IsNull(s.hInput)) {
            s.loopCount = 0;
            TAMR_ERROR ie = hlp_GetInputIntoStream(o);
            if (tts_kx_err_Cause(ie) != KX_ERR_FILE_OPEN) {
              checkFinished = false;
              if (tts_kx_err_Failed(ie)) {
                code = ie;
                break;
              }
            }
          }
          if (checkFinished) finished = hlp_AllFull(o);
        }
      }
    }
    if (mode == KX_TTSEG_LOOP_STEP) {
      if (finished) {
        // Changed under the lock and only from the cooperative state, so that a stop requested in
        // the meantime is not overwritten.
        TAMR_ERROR le = tts_kx_critsec_Enter(o->lock);
        if (le == 0) {
          if (o->state == KX_TTSEG_STATE_COOPERATIVE) o->state = KX_TTSEG_STATE_COOPERATIVE_DONE;
          tts_kx_critsec_Leave(o->lock);
        } else if (code == 0) {
          code = le;
        }
      }
      break;
    }
    if (finished || tts_kx_err_Failed(code)) break;
  }
  // The outer loop, which is still inside this component's Process, must find its position
  // unchanged.
  if (mode == KX_TTSEG_LOOP_AFTER) s.current = entry;
  if (finishedOut != nullptr) *finishedOut = finished;
  return code;
}

TAMR_ERROR ttseg_loc_SynthesizeEnd(TtsEgObject *o, TAMR_U32 *inputBytes, TAMR_U32 *durationMs) {
  TtsEgSynth &s = o->s;
  *inputBytes = s.inputBytes;
  uint64_t samples = s.closedSamples;
  if (!ttseg_loc_IsNull(s.hAudio)) {
    TAMR_U32 pos = 0;
    if (o->ss->GetPosition(s.hAudio, &pos) == 0) samples += ttseg_loc_BytesToSamples(&s, pos);
  }
  uint64_t ms = 0;
  // At 22050 Hz, 44100 samples give 2000 ms. Above 4294966 samples the division comes first and
  // the result is in whole seconds: 5000000 samples give 226000 ms.
  if (s.sampleRate != 0) ms = samples > 4294966u ? samples / s.sampleRate * 1000 : samples * 1000 / s.sampleRate;
  *durationMs = ms > 0xffffffffu ? 0xffffffffu : (TAMR_U32)ms;
  // Set before the cleanup, so that both are in place when the components' ProcessEnd is called.
  tts_kx_paramc_ParamSetStr(s.rsrc->pParamc, "component_stop", "yes");
  tts_kx_paramc_ParamSetStr(s.rsrc->pParamc, "component_stop_not_reset", "yes");
  return ttseg_loc_SynthesizeCleanup(o, false, *inputBytes, *durationMs);
}

TAMR_ERROR ttseg_loc_SynthesizeCleanup(TtsEgObject *o, bool failed, TAMR_U32 inputBytes, TAMR_U32 durationMs) {
  TtsEgSynth &s = o->s;
  RsrcRecord *r = s.rsrc;
  KxLog *log = ttseg_loc_Log(o);
  // A component ended when its switch was prepared is not ended twice.
  TAMR_ERROR first = 0;
  // With five components started and prepared = 2, components 0, 1, 3 and 4 are ended here.
  if (s.prepared >= 0 && s.prepared < (TAMR_S32)s.started) {
    first = ttseg_loc_ProcessEnd(o, 0, (TAMR_U16)s.prepared, false);
    TAMR_ERROR e2 = ttseg_loc_ProcessEnd(o, (TAMR_U16)(s.prepared + 1), s.started, false);
    if (first == 0) first = e2;
  } else {
    first = ttseg_loc_ProcessEnd(o, 0, s.started, false);
  }
  s.prepared = -1;
  s.started = 0;
  if (hlp_IsTa(o)) ttseg_loc_TaAfterEnd(o);
  hlp_CloseInput(o);
  TAMR_ERROR e = ttseg_loc_CloseOutputStreams(o);
  if (first == 0) first = e;
  // Once output has begun the final delivery is made even after a failure; without output it is
  // made only after a clean end.
  if ((!failed && first == 0) || s.outputBegun) {
    e = ttseg_loc_SendFinal(o);
    if (first == 0) first = e;
  }
  tts_kx_heap_Free(r->pHeap, s.markers);
  s.markers = nullptr;
  s.markersCap = 0;
  e = ttseg_loc_RestoreFirstPipeline(o);
  if (first == 0) first = e;
  // An error does not stop the cleanup: the remaining steps still run, and the first error is the
  // one returned.
  if (s.setOwned) {
    e = o->ss->ObjClose(s.hSet);
    if (first == 0) first = e;
    s.setOwned = false;
  }
  s.hSet = tts_kx_safeh_GetNullHandle();
  if (s.dbOwned) {
    e = o->ld->LD_objClose(s.hDb);
    if (first == 0) first = e;
    s.dbOwned = false;
  }
  s.hDb = tts_kx_safeh_GetNullHandle();
  if (s.restorePoint != nullptr) {
    e = ttseg_loc_RestoreAndClose(r, s.restorePoint);
    if (first == 0) first = e;
    s.restorePoint = nullptr;
  }
  tts_kx_heap_Free(r->pHeap, s.results);
  s.results = nullptr;
  s.resultsCap = 0;
  s.running = false;
  // A stop is recognised by the state, so callers must not set the state back to idle before the
  // cleanup is done.
  const char *rstt = failed ? "error" : ttseg_loc_GetState(o) == KX_TTSEG_STATE_STOPPING ? "stop" : "ok";
  tts_kx_log_OutEvent(log, 4, "%s%u%s%u%s%s", "INPT", inputBytes, "DURS", durationMs, "RSTT", rstt);
  return first;
}

TAMR_ERROR ttseg_loc_Synthesize(RsrcRecord *r, TtsEgObject *o, TAMR_ERROR (*pfGetInput)(void *, TAMR_U32 *, void *),
                                void *inputUser, const char *contentType,
                                TAMR_ERROR (*pfNotify)(void *, const char *, KX_HSAFE), void *notifyUser,
                                KX_HSAFE hSet, KX_HSAFE hDb, TAMR_U32 *inputBytes, TAMR_U32 *durationMs) {
  *inputBytes = 0;
  *durationMs = 0;
  TAMR_ERROR e = ttseg_loc_SynthesizeStart(r, o, pfGetInput, inputUser, contentType, pfNotify, notifyUser, hSet, hDb);
  if (e != 0) return e;
  TAMR_ERROR loop = ttseg_loc_ProcessLoop(o, KX_TTSEG_LOOP_RUN, nullptr);
  // Runs whatever the loop returned, because the start succeeded and its streams must be released.
  // A failure of the loop goes before an error of the end.
  TAMR_ERROR end = ttseg_loc_SynthesizeEnd(o, inputBytes, durationMs);
  return tts_kx_err_Failed(loop) ? loop : end;
}
