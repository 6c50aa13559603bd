// The one-word component's sentence call: per-call settings, word records
// from the normalised tokens, the transcription pass over the normalised
// spans, the repair of positions after the chain changed the sentence
// text, and the passes over the word records that follow.
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/safeh.h"

namespace {

// A parameter that is not set gives false, so it has the same effect as one that equals the value.
bool hlp_ParamIsNot(const FeOneword *o, const char *name, const char *value) {
  const char *v = oneword_loc_Param(o, name);
  return v != nullptr && tts_kx_WZ_stricmp(v, value) != 0;
}




// Settings of the record that every call refreshes.
TAMR_ERROR hlp_CallSettings(FeOneword *o, OnewordCall *call) {
  // "no" and an absent parameter both give 0; other values give 1.
  o->clmVariants = hlp_ParamIsNot(o, "clmvariants", "no") ? 1 : 0;
  o->extraMainMl = hlp_ParamIsNot(o, "clcmlextramaintrans", "no") && o->extraMain ? 1 : 0;
  // Conversion is on by default. Once "clm" is set, only the exact, case-sensitive "yes" keeps it
  // on.
  call->useConversion = 1;
  if (const char *clm = oneword_loc_Param(o, "clm")) call->useConversion = tts_kx_cstdlib_strcmp(clm, "yes") == 0;
  const uint8_t previous = o->outTrans;
  o->outTrans = 1;
  const char *count = oneword_loc_Param(o, "numberoutputtranscriptions");
  if (count != nullptr && count[0] != 0) {
    o->outTrans = (uint8_t)tts_kx_cstdlib_atoi(count);
    // The DT data is tied to the number of transcriptions, so a number that differs from the last
    // call's means unloading and loading it again. A failed load ends the call before the sentence
    // is touched.
    if (o->outTrans != previous) {
      oneword_loc_UnLoadDTData(o);
      const TAMR_ERROR e = oneword_loc_LoadDTData(o);
      if (e != 0) return e;
    }
    // Only lowers: with multiTrans 5 and outTrans 2 it becomes 2, while a smaller multiTrans
    // stays.
    if (o->multiTrans > o->outTrans) o->multiTrans = o->outTrans;
  }
  o->noRich = hlp_ParamIsNot(o, "norichtranscription", "false") ? 1 : 0;
  // Overrides the parameter above: a "fecfg" other than the three names sets noRich back to 0.
  // With no "fecfg", the parameter's choice stands.
  const char *cfg = oneword_loc_Param(o, "fecfg");
  if (cfg != nullptr && tts_kx_WZ_stricmp(cfg, "mpthree") != 0 && tts_kx_WZ_stricmp(cfg, "mpthreeml") != 0 &&
      tts_kx_WZ_stricmp(cfg, "vadvde") != 0)
    o->noRich = 0;
  return 0;
}

// Every type-5 span of the sentence through the lookup chain (phonetic
// input through its own conversion).
TAMR_ERROR hlp_TranscriptionPass(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  TAMR_U16 first = 0;
  TAMR_ERROR e = ld->LD_enquireChild(hDb, LD_WORD_REC, call->sentence, &first);
  if (e != 0) return e;
  // hlp_RepairPositions starts its walk from this record.
  o->repairCursor = first;
  // Two places are tracked: word looks for the next span to transcribe, and cursor is the record
  // from which the chain says to go on. Both start at the first word, and each transcribed span
  // sets word to cursor.
  TAMR_U16 cursor = first, word = first;
  TAMR_U16 done = 0;  // transcribed up to here
  while (cursor != 0 && word != 0) {
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    if (type != WORD_USER_TN) {
      if ((e = ld->LD_nextInSent(hDb, word, &word)) != 0) return e;
      continue;
    }
    TAMR_U16 from = 0, to = 0;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
    // Skips the gap before a span: with done at 4, a span from 7 to 12 starts at 7. A span that
    // ends at or before done has been covered already and is passed over.
    if (from > done) done = from;
    if (done >= to) {
      if ((e = ld->LD_nextInSent(hDb, word, &word)) != 0) return e;
      continue;
    }
    void *tag = nullptr;
    TAMR_U16 tagCount = 0;
    if ((e = ld->LD_readDirectField(hDb, word, LD_W_TNTAG, &tag, &tagCount)) != 0) return e;
    const char *tntag = static_cast<const char *>(tag);
    if (!oneword_loc_TagIs(tntag, "phon")) {
      TAMR_U16 hasLang = 0;
      if ((e = ld->LD_enquireField(hDb, word, LD_W_LNG, &hasLang)) != 0) return e;
      // Goes in as the span's end and comes back as the point the lookup reached. If a span from 0
      // to 10 comes back with 6 and the cursor still on it, the next turn looks up from 6. The
      // loop relies on the lookup moving either end or cursor forward.
      TAMR_U16 end = to;
      e = tts_kx_oneword_G2PLookup(o, &call->text, done, &end, tntag, &cursor, hDb, call->markers,
                                   &call->markerCursor, &call->markerCount, call->base, hasLang == 1);
      if (e != 0) return e;
      if (end > done) done = end;
    } else {
      void *stored = nullptr;
      TAMR_U16 storedCount = 0;
      // Phonetic input is converted from the stored sentence text, not from the working copy, and
      // as the whole span from its start, not from done.
      if ((e = ld->LD_readDirectField(hDb, call->sentence, LD_SE_TEXT, &stored, &storedCount)) != 0) return e;
      e = tts_kx_oneword_ConvertPhon(o, static_cast<const char *>(stored), nullptr, from, to,
                                     &cursor, hDb, call->markers, &call->markerCursor, &call->markerCount,
                                     call->base);
      if (e != 0) return e;
      // The span is done: the pass never takes the same phonetic input twice.
      if (to > done) done = to;
    }
    word = cursor;
  }
  return 0;
}

// Positions after the point where the chain changed the text move by the
// text shift.
TAMR_ERROR hlp_RepairPositions(FeOneword *o, OnewordCall *call) {
  // textShift is the net change in length; at 0 the positions still fit.
  if (o->textShift == 0) return 0;
  // Markers before markerCursor are left alone. The sum is done in signed 64 bits because the
  // shift can be negative: 40 with a shift of -3 becomes 37.
  for (TAMR_U16 i = call->markerCursor; call->markers != nullptr && i < call->markerCount; ++i)
    call->markers[i].curPos = (TAMR_U32)((int64_t)call->markers[i].curPos + o->textShift);
  // With the cursor at the end, no marker can be shifted a second time.
  call->markerCursor = call->markerCount;
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  void *stored = nullptr;
  TAMR_U16 storedCount = 0;
  TAMR_ERROR e = ld->LD_readDirectField(hDb, call->sentence, LD_SE_TEXT, &stored, &storedCount);
  if (e != 0) return e;
  const size_t storedLen = tts_kx_cstdlib_strlen(static_cast<const char *>(stored));
  for (TAMR_U16 word = o->repairCursor; word != 0;) {
    TAMR_U16 from = 0, to = 0;
    TAMR_U32 type = 0;
    if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_FROMPOS, &from)) != 0) return e;
    // Positions are still those of the stored text here, so a word that starts beyond its end
    // stops the walk.
    if (from > storedLen) break;
    if ((e = oneword_loc_ReadType(o, hDb, word, &type)) != 0) return e;
    // Only these types move; others keep their positions. With a shift of 2, a word from 10 to 14
    // becomes 12 to 16.
    if ((type >= WORD_DCT && type <= WORD_CASEGENDER) || type == WORD_CROSSTOKEN || type == WORD_USER) {
      if ((e = oneword_loc_ReadU16(o, hDb, word, LD_W_TOPOS, &to)) != 0) return e;
      if ((e = oneword_loc_WriteU16(o, hDb, word, LD_W_FROMPOS, (TAMR_U16)(from + o->textShift))) != 0) return e;
      if ((e = oneword_loc_WriteU16(o, hDb, word, LD_W_TOPOS, (TAMR_U16)(to + o->textShift))) != 0) return e;
    }
    if ((e = ld->LD_nextInSent(hDb, word, &word)) != 0) return e;
  }
  return 0;
}

// The raw words that the chain did not turn into words.
TAMR_ERROR hlp_DeleteRawWords(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  TAMR_U16 word = 0;
  TAMR_ERROR e = ld->LD_enquireChild(call->hDb, LD_WORD_REC, call->sentence, &word);
  while (e == 0 && word != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 next = 0;
    if ((e = oneword_loc_ReadType(o, call->hDb, word, &type)) != 0) break;
    // The successor is fetched first, since it cannot be asked of a deleted record.
    if ((e = ld->LD_nextInSent(call->hDb, word, &next)) != 0) break;
    // Relies on the order of the type values: everything up to WORD_WSPACE is raw and goes,
    // everything above it stays.
    if (type <= WORD_WSPACE && (e = ld->LD_deleteRec(call->hDb, word)) != 0) break;
    word = next;
  }
  return e;
}

TAMR_ERROR hlp_Sentence(FeOneword *o, OnewordCall *call) {
  const iLingDB *ld = o->ld;
  const KX_HSAFE hDb = call->hDb;
  TAMR_ERROR e = oneword_dt_SetParamList(o);
  if (e != 0) return e;
  // Has to run before the text and the markers are read, because it rewrites both fields.
  if (o->posActive && (e = tts_kx_oneword_posparser_Process(o, hDb)) != 0) return e;
  if ((e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &call->sentence)) != 0 || call->sentence == 0) return e;
  TAMR_U16 isSet = 0;
  if ((e = ld->LD_enquireField(hDb, call->sentence, LD_SE_TEXT, &isSet)) != 0 || !isSet) return e;
  void *stored = nullptr;
  TAMR_U16 storedCount = 0;
  if ((e = ld->LD_readDirectField(hDb, call->sentence, LD_SE_TEXT, &stored, &storedCount)) != 0) return e;
  const char *text = static_cast<const char *>(stored);
  size_t textLen = 0;
  while (textLen < storedCount && text[textLen] != 0) ++textLen;
  if (textLen == 0) return 0;
  // The chain gets this copy by address to edit it. It is freed in tts_kx_fe_oneword_Process, so
  // the returns below need no cleanup.
  call->text = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, textLen + 1));
  if (call->text == nullptr) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(call->text, text, textLen);
  call->text[textLen] = 0;
  call->posGroupCount = 0;
  if ((e = ld->LD_enquireField(hDb, call->sentence, LD_SE_MARKERS, &isSet)) != 0) return e;
  if (isSet) {
    void *markers = nullptr;
    if ((e = ld->LD_readDirectField(hDb, call->sentence, LD_SE_MARKERS, &markers, &call->markerCount)) != 0)
      return e;
    // Unlike the text, the markers are not copied: later changes to curPos and curLen go straight
    // into the array the database returned, and this component does not free it.
    call->markers = static_cast<MarkerT *>(markers);
  }
  if (call->markers != nullptr && call->markerCount > 0) {
    // Markers at the sentence start do not move with the text, so the cursor begins behind them.
    // With curPos 100, 100 and 104, base is 100 and markerCursor 2.
    call->base = call->markers[0].curPos;
    while (call->markerCursor < call->markerCount && call->markers[call->markerCursor].curPos == call->base)
      ++call->markerCursor;
  }
  o->textShift = 0;
  // Saved now, and set again with the text shift added once the transcription pass is over.
  if ((e = o->depes->pfGetcbInsMrk(o->hDepes, &call->ruleOffset, 0)) != 0) return e;
  o->prevEnglish = 0;
  bool present = false;
  if ((e = oneword_loc_Fecfg(o, "normal", call->nativeTag, sizeof call->nativeTag, &present)) != 0) return e;
  // The tag name defaults to "normal" when "fecfg" has no entry for it.
  if (!present) tts_kx_cstdlib_strcpy(call->nativeTag, "normal");

  // The order is fixed: transcription needs the word records, and the repair needs the final
  // textShift.
  if ((e = oneword_BuildWordRecords(o, call)) != 0) return e;
  if ((e = hlp_TranscriptionPass(o, call)) != 0) return e;
  if ((e = hlp_RepairPositions(o, call)) != 0) return e;
  if ((e = o->depes->pfSetcbInsMrk(o->hDepes, (TAMR_U32)((int64_t)call->ruleOffset + o->textShift), 0)) != 0)
    return e;
  const size_t workLen = tts_kx_cstdlib_strlen(call->text);
  // The NUL counts towards the 16-bit field size, so the text may have at most 65534 bytes.
  if (workLen + 1 > 0xffff) return oneword_loc_InvalidArg(o);
  // The first marker spans the whole sentence and takes the new length.
  if (call->markers != nullptr && call->markerCount > 0) call->markers[0].curLen = (TAMR_U32)workLen;
  TAMR_U16 written = 0;
  if ((e = ld->LD_writeField(hDb, call->sentence, LD_SE_TEXT, (TAMR_U16)(workLen + 1), call->text, &written)) != 0)
    return e;
  // Comes after the repair, whose walk starts at a record that could be deleted here, and before
  // the passes below, which then find no raw words.
  if ((e = hlp_DeleteRawWords(o, call)) != 0) return e;

  if ((e = oneword_AnnotateWords(o, call)) != 0) return e;
  if (o->multiTrans != 0 && (e = oneword_MultipleTranscriptions(o, call)) != 0) return e;
  if (o->mlSet) {
    // Extra variants are made only if more than one transcription may be output, and before the
    // conversion.
    if (o->extraMainMl && o->outTrans > 1 && (e = oneword_ExtraMainVariants(o, call)) != 0) return e;
    if (call->useConversion && (e = oneword_CrossLanguageConversion(o, call)) != 0) return e;
  }
  if ((e = tts_kx_fe_oneword_SplitMW(o, hDb)) != 0) return e;
  if (o->useMosynt && (e = tts_kx_fe_oneword_MosyntCleanup(o, hDb)) != 0) return e;
  return oneword_NluItems(o, call);
}

}  // namespace

TAMR_ERROR tts_kx_fe_oneword_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  if (tts_kx_safeh_HandleCheck(hObj, KX_ONEWORD_CHECK, 1) != 0) return KX_ONEWORD_ERR_INVALID_HANDLE;
  // Set before any work is done, so the caller sees this value even when the call fails later.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  FeOneword *o = static_cast<FeOneword *>(hObj.pHandleData);
  // Zeroed, so that the frees below get null for whatever an early failure left unallocated.
  OnewordCall call{};
  call.hDb = hLingDb;
  TAMR_ERROR e = hlp_CallSettings(o, &call);
  if (e == 0) e = hlp_Sentence(o, &call);
  // Reached on success and on failure alike; new returns in the steps above must not bypass it.
  KxHeap *heap = o->rsrc->pHeap;
  tts_kx_heap_Free(heap, call.text);
  tts_kx_heap_Free(heap, call.langMarkers);
  oneword_FreePassBuffers(o, &call);
  return e;
}
