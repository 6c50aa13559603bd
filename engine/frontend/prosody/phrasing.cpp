// The phrasing component's life cycle and sentence call: the object with
// its shared services, the method switches read when it opens and
// reopens, the choice of the phrasing method per sentence and the silence
// passes around it, and the interface table.
//
// The methods are tried in a fixed order: rule-based PandP, CRF with
// punctuation phrasing, then DEPES grammars or the morpho-syntactic accent
// phrasing. Only PandP falls back, per sentence, when it fails before it
// has written anything into the database.
#include "frontend/prosody/phrasing_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Each open object carries one choice of method, held in usePandP, useCrf and useMosynt, and
// Process acts on those switches for every sentence. ObjOpen allocates the object, borrows three
// shared services, then loads data for the methods switched on; any failure goes through the same
// release as ObjClose. ObjReopen keeps the object and its services but reads the switches and
// loads the data again. Process works on a PhrasingSentence, a view of the database's text and
// markers, which has to be read again once a method has run, since the method may have changed
// what the view points to.
const ModInfo tts_kx_modInfoFePhrasing = {"FE_PHRASING", "5.0", KX_MOD_FE_PHRASING};

// Logs and hands back the error code in one step, so a caller can return its result directly. It
// reaches the log through o->rsrc, which must be set first.
TAMR_ERROR phrasing_loc_NoMemory(const PhrasingObject *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
  return KX_PHRASING_ERR_NO_MEMORY;
}

// Fills *s from scratch. The text and marker pointers come straight from the database fields and
// are not copied, so the view is read again after a method has run.
TAMR_ERROR phrasing_loc_ReadSentence(PhrasingObject *o, KX_HSAFE hDb, PhrasingSentence *s) {
  *s = PhrasingSentence{};
  s->o = o;
  s->hDb = hDb;
  const iLingDB *ld = o->ld;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &s->sentence);
  if (e == 0) e = ld->LD_enquireChild(hDb, LD_WORD_REC, s->sentence, &s->first);
  TAMR_U16 set = 0;
  if (e == 0) e = ld->LD_enquireField(hDb, s->sentence, LD_SE_TEXT, &set);
  if (e != 0) return e;
  if (set != 0) {
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = ld->LD_readDirectField(hDb, s->sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
    const char *text = static_cast<const char *>(data);
    // The length ends at the first zero byte or at the field's count, whichever comes first: a
    // count of 6 holding "Hello" and its terminator gives 5.
    TAMR_U32 n = 0;
    while (text != nullptr && n < count && text[n] != 0) ++n;
    // A text of one byte or none leaves s->text unset; the DEPES method, for one, then returns
    // success without touching the words.
    if (n > 1) {
      s->text = text;
      s->textLen = n;
    }
  }
  // A sentence without markers is no error: e is 0 here when the field is merely unset, and the
  // marker list stays empty.
  if ((e = ld->LD_enquireField(hDb, s->sentence, LD_SE_MARKERS, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = ld->LD_readDirectField(hDb, s->sentence, LD_SE_MARKERS, &data, &count)) != 0) return e;
  s->markers = static_cast<const MarkerT *>(data);
  s->markerCount = s->markers != nullptr ? count : 0;
  return 0;
}

namespace {

// A handle that passes the check may still carry no object, so both callers test *o: ObjClose
// takes null as success, ObjReopen as KX_PHRASING_ERR_NULL_ARG.
TAMR_ERROR hlp_Object(KX_HSAFE h, PhrasingObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_PHRASING_CHECK, 0) != 0) return KX_PHRASING_ERR_INVALID_HANDLE;
  *o = static_cast<PhrasingObject *>(h.pHandleData);
  return 0;
}

// Two spellings count, all lower or all upper case; "Yes" reads as no.
bool hlp_IsYes(const char *value) {
  return tts_kx_cstdlib_strcmp(value, "yes") == 0 || tts_kx_cstdlib_strcmp(value, "YES") == 0;
}

// Read by the prominence component: whether rule-based prominence may run.
void hlp_SetPrmigActive(const PhrasingObject *o, TAMR_S32 value) {
  if (o->rsrc->pParamc != nullptr) tts_kx_paramc_ParamSetInt(o->rsrc->pParamc, "prmigactive", value);
}

// ---- shared objects ----

struct Shared {
  // The same name obtains the object and later releases it.
  const char *name;
  // Set in o->held once the object has been obtained, so release gives back just what was taken.
  TAMR_U32 bit;
};
constexpr Shared kShared[] = {
    {"LINGDB", PHRASING_HELD_LINGDB}, {"FE_DEPES", PHRASING_HELD_DEPES}, {"FE_DCTLKP", PHRASING_HELD_DCTLKP}};

TAMR_ERROR hlp_GetShared(PhrasingObject *o) {
  for (const Shared &s : kShared) {
    const void *table = nullptr;
    KX_HSAFE h{};
    const TAMR_ERROR e = tts_kx_objc_GetInterface(o->rsrc->pObjc, s.name, KX_PHRASING_ERR_INVALID_ARG, &table, &h);
    // Returning midway is fine because `held` records the progress: if FE_DEPES fails, the LINGDB
    // bit alone is set and hlp_Release gives back that one object.
    if (e != 0) return e;
    o->held |= s.bit;
    switch (s.bit) {
      // The handle is dropped here: database calls use the handle passed in with each sentence.
      case PHRASING_HELD_LINGDB:
        o->ld = static_cast<const iLingDB *>(table);
        break;
      case PHRASING_HELD_DEPES:
        o->depes = static_cast<const IFeDepes *>(table);
        o->hDepes = h;
        break;
      // Stands for FE_DCTLKP. A further entry in kShared needs its own case, or it would overwrite
      // the dictionary's table and handle.
      default:
        o->dct = static_cast<const IFeDctLkp *>(table);
        o->hDct = h;
        break;
    }
  }
  return 0;
}

// ---- the morpho-syntax knowledge ----

void hlp_UnloadMosynt(PhrasingObject *o) {
  // Each base is tested on its own, so a load that stopped after the symbol table can be undone
  // too.
  if (o->symTab != nullptr) tts_kx_kbsymtab_UnloadData(&o->symTab);
  if (o->accPhrKb != nullptr) tts_kx_accphr_UnloadData(o->hOwner, &o->accPhrKb);
}

// The symbol table, with its grapheme caches unless
// "mosynt_enablegraphsymcache" reads other than "yes", and the
// accent-phrasing base.
TAMR_ERROR hlp_LoadMosynt(PhrasingObject *o) {
  char cache[8];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(o->hDct, o->dct, "mosynt_enablegraphsymcache", "yes", cache,
                                                  sizeof cache);
  if (e != 0) return e;
  e = tts_kx_kbsymtab_LoadData(o->hOwner, &o->symTab, tts_kx_cstdlib_strcmp(cache, "yes") == 0 ? 1 : 0);
  // If this second load fails, the symbol table stays loaded; the caller's cleanup or the next
  // unload takes care of it.
  return e != 0 ? e : tts_kx_accphr_LoadData(o->hOwner, &o->accPhrKb);
}

// Opening from the method switches on; the record and its services are in place.
TAMR_ERROR hlp_Open(PhrasingObject *o) {
  TAMR_U32 alignment = 0;
  TAMR_ERROR e = 0;
  if (o->rsrc->pParamc != nullptr &&
      tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, "statpos_do_corpus_alignment", &alignment) == 0 &&
      alignment == 1) {
    // Corpus-alignment runs of the tagger phrase with neither PandP nor
    // the morpho-syntax.
    o->usePandP = 0;
    o->useMosynt = 0;
    hlp_SetPrmigActive(o, 1);
  } else {
    // Any other outcome takes this branch: no parameter store, an unreadable parameter, or a value
    // other than 1.
    if ((e = phrasing_loc_UsePandP(o, &o->usePandP)) != 0) return e;
    if (o->usePandP != 0) {
      hlp_SetPrmigActive(o, 1);
      if ((e = phrasing_loc_LoadPandP(o)) != 0) return e;
    }
    // Loaded even when PandP is on, because a sentence on which PandP fails may end up with this
    // method.
    if ((e = tts_kx_com_mosynt_UseMosynt(o->hDct, o->dct, &o->useMosynt)) != 0) return e;
    // With the morpho-syntax on and PandP off, "prmigactive" is not written here and keeps its
    // earlier value.
    if (o->useMosynt == 0) {
      hlp_SetPrmigActive(o, 1);
    } else if ((e = hlp_LoadMosynt(o)) != 0) {
      return e;
    }
  }
  // Read after both branches, so a corpus-alignment run can still phrase with CRF.
  if ((e = phrasing_loc_IncludeCrf(o, &o->useCrf)) != 0) return e;
  if (o->useCrf != 0 && (e = tts_kx_pandpCrfInit(o->hOwner, o->rsrc, o->hDct, o->dct, &o->crf)) != 0) return e;
  return phrasing_loc_OpenNluPosMap(o);
}

// Also called for an object whose opening stopped partway, so each step has to cope with parts
// that were never loaded. The methods' data goes before the shared services it was loaded with,
// and the object itself goes last.
void hlp_Release(PhrasingObject *o) {
  KxHeap *heap = o->rsrc->pHeap;
  tts_kx_pandpCrfDeinit(o->rsrc, &o->crf);
  phrasing_loc_FreePandP(o);
  hlp_UnloadMosynt(o);
  phrasing_loc_CloseNluPosMap(o);
  for (const Shared &s : kShared) {
    if ((o->held & s.bit) != 0) tts_kx_objc_ReleaseObject(o->rsrc->pObjc, s.name);
  }
  o->held = 0;
  tts_kx_heap_Free(heap, o->context);
  tts_kx_heap_Free(heap, o);
}

}  // namespace

// The first switch that is on wins, and `compound` matters just for the last choice: with PandP
// off and CRF on the answer is CRF whatever `compound` says. Process spells out the same order
// itself, so a change here must be made there too. A per-sentence fallback from PandP is not
// reflected.
PhrasingMethod phrasing_loc_Method(const PhrasingObject *o, bool compound) {
  if (o->usePandP != 0) return PHRASING_METHOD_PANDP;
  if (o->useCrf != 0) return PHRASING_METHOD_CRF;
  return o->useMosynt == 0 || compound ? PHRASING_METHOD_DEPES : PHRASING_METHOD_MOSYNT;
}

// ---- interface ----

TAMR_ERROR tts_kx_fe_phrasing_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_PHRASING_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  // The heap and the object container are required; the parameter store may be missing, and its
  // users test for that.
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_PHRASING_ERR_INVALID_ARG;
  PhrasingObject *o = tts_kx_heap_New<PhrasingObject>(r->pHeap);
  if (o == nullptr) {
    // Logged by hand because phrasing_loc_NoMemory needs an object to find the log.
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
    return KX_PHRASING_ERR_NO_MEMORY;
  }
  // Must come before anything that can fail: both phrasing_loc_NoMemory and hlp_Release go through
  // o->rsrc.
  o->rsrc = r;
  o->hOwner = hOwner;
  o->context = tts_kx_heap_New<MosyntContext>(r->pHeap);
  if (o->context == nullptr) {
    e = phrasing_loc_NoMemory(o);
  } else {
    o->context->hOwner = hOwner;
    e = hlp_GetShared(o);
    if (e == 0) e = hlp_Open(o);
  }
  // The one cleanup path after allocation. The caller's handle is still the null handle set at the
  // top, so no pointer to the freed object gets out.
  if (e != 0) {
    hlp_Release(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_PHRASING_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_phrasing_ObjClose(KX_HSAFE hObj) {
  PhrasingObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0 || o == nullptr) return e;
  hlp_Release(o);
  return 0;
}

// Unlike a failed open, a failed reopen does not release the object; the caller still owns the
// handle and has to close it. The shared services and the context are kept throughout.
TAMR_ERROR tts_kx_fe_phrasing_ObjReopen(KX_HSAFE hObj) {
  PhrasingObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (o == nullptr) return KX_PHRASING_ERR_NULL_ARG;
  TAMR_U32 use = 0;
  tts_kx_pandpCrfDeinit(o->rsrc, &o->crf);
  // Cleared before the rules are freed and set again only after a successful load, so an error
  // return in between never leaves PandP selected without its data.
  o->usePandP = 0;
  phrasing_loc_FreePandP(o);
  if ((e = phrasing_loc_UsePandP(o, &use)) != 0) return e;
  if (use != 0) {
    hlp_SetPrmigActive(o, 1);
    if ((e = phrasing_loc_LoadPandP(o)) != 0) {
      phrasing_loc_FreePandP(o);
      return e;
    }
  }
  o->usePandP = use;
  if ((e = tts_kx_com_mosynt_UseMosynt(o->hDct, o->dct, &use)) != 0) return e;
  const TAMR_U32 was = o->useMosynt;
  o->useMosynt = use;
  if (use == 0) {
    // Acts only when the method goes from on to off; if it was already off, there is nothing to
    // unload.
    if (was != 0) {
      hlp_SetPrmigActive(o, 1);
      hlp_UnloadMosynt(o);
    }
  } else {
    // Reloaded even if it was on before, so that a changed "mosynt_enablegraphsymcache" takes
    // effect.
    hlp_UnloadMosynt(o);
    if ((e = hlp_LoadMosynt(o)) != 0) return e;
  }
  if ((e = phrasing_loc_IncludeCrf(o, &o->useCrf)) != 0) return e;
  if (o->useCrf != 0 && (e = tts_kx_pandpCrfInit(o->hOwner, o->rsrc, o->hDct, o->dct, &o->crf)) != 0) return e;
  phrasing_loc_CloseNluPosMap(o);
  return phrasing_loc_OpenNluPosMap(o);
}

TAMR_ERROR tts_kx_fe_phrasing_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  if (tts_kx_safeh_HandleCheck(hObj, KX_PHRASING_CHECK, 1) != 0) return KX_PHRASING_ERR_INVALID_HANDLE;
  // Only PandP has per-message settings.
  PhrasingObject *o = static_cast<PhrasingObject *>(hObj.pHandleData);
  return o->usePandP != 0 ? tts_kx_setParams(o->rsrc, o->hDct, o->dct, &o->pandp.rules) : 0;
}

TAMR_ERROR tts_kx_fe_phrasing_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  // Written before the handle check, so a failing call reports it as well.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  if (tts_kx_safeh_HandleCheck(hObj, KX_PHRASING_CHECK, 1) != 0) return KX_PHRASING_ERR_INVALID_HANDLE;
  PhrasingObject *o = static_cast<PhrasingObject *>(hObj.pHandleData);
  const iLingDB *ld = o->ld;
  TAMR_U16 sentence = 0, eos = 0;
  TAMR_ERROR e = ld->LD_findChild(hLingDb, LD_SENTENCE_REC, 0, &sentence);
  if (e == 0) e = ld->LD_enquireField(hLingDb, sentence, LD_SE_EOS, &eos);
  // Only a complete sentence is phrased.
  if (e != 0 || eos == 0) return e;
  char compound[8];
  // Looked up for each sentence although only the choice between DEPES and the morpho-syntax uses
  // it; a failed lookup ends the call whichever method is on.
  if ((e = tts_kx_com_mosynt_GetCfgParamVal(o->hDct, o->dct, "usecompound", "", compound, sizeof compound)) != 0)
    return e;
  PhrasingSentence s;
  if ((e = phrasing_loc_ReadSentence(o, hLingDb, &s)) != 0) return e;
  if (o->usePandP != 0) {
    if ((e = hlp_MarkSildursExternal(&s)) != 0) return e;
    TAMR_U32 written = 0;
    // `written` tells a clean failure from a partial one: while it is 0 the sentence can still go
    // to another method.
    const TAMR_ERROR pandp = tts_kx_fe_phrasing_Process_PandP(o, hLingDb, result, &written);
    if (pandp == 0) {
      if ((e = phrasing_loc_ReadSentence(o, hLingDb, &s)) != 0) return e;
      // The passes run left to right and stop at the first error: phrases are split first, then
      // the silences from outside are set, then the phrasing's own.
      if ((e = hlp_SplitPhrasesAtPauseMarkers(&s)) != 0 || (e = hlp_SetExternalSildurs(&s)) != 0 ||
          (e = hlp_SetInternalSildurs(&s, false)) != 0)
        return e;
      // Undoes the 0 that a fallback leaves behind: if sentence 1 fell back and sentence 2
      // succeeds, the parameter returns to 1 here.
      hlp_SetPrmigActive(o, 1);
      return o->useNluPosMap != 0 ? hlp_setNLUPOSMappings(&s) : 0;
    }
    // Another method would add a second set of phrase records.
    if (written != 0) return pandp;
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s",
                       "FEPHRRES: processing failed, fall back to alternative method");
    // PandP's error is dropped from here on, and the result of the call is that of the method that
    // takes over.
    hlp_SetPrmigActive(o, 0);
  }
  if (o->useCrf != 0) {
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", "FEPHRRES: CRF Phrasing Enabled");
    if ((e = hlp_MarkSildursExternal(&s)) != 0) return e;
    if ((e = tts_kx_fe_phrasing_Process_CRFPhrasing(o, hLingDb, result)) != 0) return e;
    // The method may have rewritten the text.
    if ((e = phrasing_loc_ReadSentence(o, hLingDb, &s)) != 0) return e;
    // The boundary pass comes last because it makes the phrase records from the silences the two
    // passes before it have settled.
    if ((e = hlp_SetExternalSildurs(&s)) != 0 || (e = hlp_SetInternalSildurs(&s, true)) != 0 ||
        (e = hlp_InsertWordPhraseBoundaries(&s)) != 0)
      return e;
    return o->useNluPosMap != 0 ? hlp_setNLUPOSMappings(&s) : 0;
  }
  // DEPES reads its own view of the sentence, handles the pause markers and makes the phrase
  // records itself, so no pass is run around it.
  if (o->useMosynt == 0 || hlp_IsYes(compound)) return fe_phrasing_Process_Depes(o, hLingDb, result);
  // The morpho-syntax: the silences from outside before it, the
  // phrasing's own after it (over the text as its edits left it).
  if ((e = hlp_MarkSildursExternal(&s)) != 0 || (e = hlp_SetExternalSildurs(&s)) != 0) return e;
  if ((e = tts_kx_fe_phrasing_Process_Mosynt(o, hLingDb, result)) != 0) return e;
  if ((e = phrasing_loc_ReadSentence(o, hLingDb, &s)) != 0) return e;
  return hlp_SetInternalSildurs(&s, false);
}

TAMR_ERROR tts_kx_fe_phrasing_ProcessEnd(KX_HSAFE hObj) {
  // There is no per-message state to close, so checking the handle is all that happens.
  return tts_kx_safeh_HandleCheck(hObj, KX_PHRASING_CHECK, 1) != 0 ? KX_PHRASING_ERR_INVALID_HANDLE : 0;
}

namespace {

// Filled by position, so the entries must keep the order of IPipelineModule's slots, with a
// nullptr for each empty one.
constexpr IFePhrasing kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_phrasing_ObjOpen,
    tts_kx_fe_phrasing_ObjClose,
    tts_kx_fe_phrasing_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_phrasing_ProcessStart,
    tts_kx_fe_phrasing_Process,
    tts_kx_fe_phrasing_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_fe_phrasing_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_PHRASING_ERR_INVALID_ARG, KX_PHRASING_ERR_NOT_SUPPORTED);
}
