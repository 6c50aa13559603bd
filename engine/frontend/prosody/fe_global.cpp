// The sentence-level component: life cycle, voice set-up, the phrasing
// labels, the "global" grammar pass with the optional sentence phonology,
// and the write-back.
#include "frontend/prosody/fe_global.h"

#include "frontend/morphosyntax/kbaux.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Takes the sentence record and its text from the database, lets the word labels adjust the phrase
// records, runs the grammar of the depes service and stores the cleaned output back.
// FeGlobalObject holds what outlives a sentence, such as settings, knowledge and layer buffers,
// while Pass bundles what one call needs. Opening fetches the shared services first and then reads
// the voice settings through them; reopening repeats just the second half. The steps are chained
// on the error code, so the first failure skips the rest.
const ModInfo tts_kx_modInfoFeGlobal = {"FE_GLOBAL", "5.0", KX_MOD_FE_GLOBAL};

namespace {


TAMR_U32 hlp_Len(const char *s) { return static_cast<TAMR_U32>(tts_kx_cstdlib_strlen(s)); }

// Copies at most size - 1 bytes and terminates: 10 bytes into a size of 4 leaves 3 and the NUL.
// size must be at least 1, since size - 1 would wrap. The cut counts bytes and may split a UTF-8
// character.
void hlp_Copy(char *out, TAMR_U32 size, const char *text, TAMR_U32 n) {
  if (n > size - 1) n = size - 1;
  tts_kx_cstdlib_memmove(out, text, n);
  out[n] = 0;
}

TAMR_ERROR hlp_NoMemory(const FeGlobalObject *o) {
  tts_kx_log_OutPublic(o->g.rsrc->pLog, &tts_kx_modInfoFeGlobal, KX_FE_GLOBAL_MSG_NO_MEMORY, nullptr);
  return KX_FE_GLOBAL_ERR_NO_MEMORY;
}

// An engine parameter that reads exactly `value`.
bool hlp_ParamIs(const FeGlobalObject *o, const char *name, const char *value) {
  const char *text = nullptr;
  KxParamc *params = o->g.rsrc->pParamc;
  // A missing parameter table or value counts as a mismatch, so options tested this way are off
  // unless set. Case matters.
  return params != nullptr && tts_kx_paramc_ParamGetStr(params, name, &text) == 0 && text != nullptr &&
         tts_kx_cstdlib_strcmp(text, value) == 0;
}

// The null tests let this run when the voice uses no morpho-syntax or when loading stopped
// halfway.
void hlp_UnloadKnowledge(FeGlobalObject *o) {
  if (o->symTab != nullptr) tts_kx_kbsymtab_UnloadData(&o->symTab);
  if (o->fstSeqs != nullptr) tts_kx_fst_UnloadData(o->g.hResource, &o->fstSeqs);
}

// Serves both open and reopen, so each setting is assigned anew instead of keeping the previous
// voice's value. The caller must unload the knowledge first, because the loads below overwrite
// symTab and fstSeqs.
TAMR_ERROR hlp_VoiceSetup(FeGlobalObject *o) {
  GlobalBeAdaptObject *g = &o->g;
  TAMR_ERROR e = tts_kx_com_mosynt_UseMosynt(g->hDct, g->dct, &g->mosynt);
  if (e != 0) return e;
  char value[64];
  if ((e = tts_kx_com_mosynt_GetCfgParamVal(g->hDct, g->dct, "keep_stress", "", value, sizeof value)) != 0) return e;
  o->keepStress = tts_kx_cstdlib_strcmp(value, "YES") == 0 || tts_kx_cstdlib_strcmp(value, "yes") == 0 ? 1 : 0;
  // Cleared first, so that an absent parameter reads as 0 after a reopen as well.
  g->prmigexists = 0;
  TAMR_U32 number = 0;
  KxParamc *params = g->rsrc->pParamc;
  if (params != nullptr && tts_kx_paramc_ParamGetUInt(params, "prmigexists", &number) == 0)
    g->prmigexists = number == 1 ? 1 : 0;
  if ((e = tts_kx_com_mosynt_GetCfgParamVal(g->hDct, g->dct, "usetntag", "", value, sizeof value)) != 0) return e;
  // Just the first character counts here, so "10" also switches the tag layer on.
  g->usetntag = value[0] == '1' ? 1 : 0;
  if ((e = tts_kx_com_mosynt_GetCfgParamVal(g->hDct, g->dct, "docclassmap", "", value, sizeof value)) != 0) return e;
  // A prefix test: any value that begins with "yes" is accepted.
  g->docclassmap = tts_kx_cstdlib_strncmp(value, "yes", 3) == 0 ? 1 : 0;
  const char *mode = nullptr;
  // Any non-empty value turns the mode on; its wording is not looked at.
  o->clcPipelineMode = params != nullptr && tts_kx_paramc_ParamGetStr(params, "clcpppipelinemode", &mode) == 0 &&
                               mode != nullptr && mode[0] != 0
                           ? 1
                           : 0;
  if (g->depes->pfExistModule(g->hDepes, "global") == 2) o->clcPipelineMode = 1;
  const bool prmLayer = g->mosynt != 0 || g->prmigexists != 0;
  // The PRM layer and the TN-tag layer together would need a ninth layer:
  // more than the layer set and the work copies hold.
  if (prmLayer && g->usetntag != 0) {
    tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeGlobal, 0, 0,
                       "usetntag cannot be combined with the morpho-syntax or prmigexists: nine layers, room for %u",
                       KX_DEPES_SET_LAYERS);
    return KX_FE_GLOBAL_ERR_NOT_SUPPORTED;
  }
  // The symbol table and the sequences are used by hlp_SentencePhonology, which runs only when
  // mosynt is set, so other voices skip the loading.
  if (g->mosynt != 0) {
    if ((e = tts_kx_com_mosynt_GetCfgParamVal(g->hDct, g->dct, "mosynt_enablegraphsymcache", "yes", value,
                                              sizeof value)) != 0)
      return e;
    const TAMR_U32 cache = tts_kx_cstdlib_strcmp(value, "yes") == 0 ? 1 : 0;
    if ((e = tts_kx_kbsymtab_LoadData(g->hResource, &o->symTab, cache)) != 0) return e;
    if ((e = tts_kx_fst_LoadData(g->hResource, &o->fstSeqs)) != 0) return e;
  }
  // A reopen finds the layer buffers of the last sentences.
  tts_kx_com_depes_FreeLayers(g->rsrc, &g->layers);
  if ((e = tts_kx_com_depes_InitLayers(g->rsrc, &g->layers)) != 0) return e;
  tts_kx_globalbeadapt_SetLayerPlan(g, prmLayer);
  return 0;
}


// o->held is filled here and goes back to ReleaseShared when the object is released.
TAMR_ERROR hlp_GetShared(FeGlobalObject *o) {
  return tts_kx_globalbeadapt_GetShared(&o->g, &o->held, KX_FE_GLOBAL_ERR_INVALID_ARG);
}

// Also cleans up after a failed open, hence the null tests. The object goes last because the steps
// before it read through it, and the heap pointer is fetched up front for the same reason.
void hlp_Release(FeGlobalObject *o) {
  KxHeap *heap = o->g.rsrc->pHeap;
  hlp_UnloadKnowledge(o);
  tts_kx_com_depes_FreeLayers(o->g.rsrc, &o->g.layers);
  tts_kx_globalbeadapt_FreePostText(&o->g);
  if (o->work != nullptr) tts_kx_heap_Free(heap, o->work);
  tts_kx_globalbeadapt_ReleaseShared(&o->g, o->held);
  if (o->context != nullptr) tts_kx_heap_Free(heap, o->context);
  tts_kx_heap_Free(heap, o);
}

// The gate for each entry point that takes an open object: the handle must carry the check value
// that tts_kx_fe_global_ObjOpen put in. On failure *o is null.
TAMR_ERROR hlp_Object(KX_HSAFE h, FeGlobalObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_FE_GLOBAL_CHECK, 1) != 0) return KX_FE_GLOBAL_ERR_INVALID_HANDLE;
  *o = static_cast<FeGlobalObject *>(h.pHandleData);
  return 0;
}

}  // namespace

// The caller's handle is set to null first and filled only at the very end, so a failed open never
// hands out a half-built object.
TAMR_ERROR tts_kx_fe_global_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_FE_GLOBAL_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_FE_GLOBAL_ERR_INVALID_ARG;
  FeGlobalObject *o = tts_kx_heap_New<FeGlobalObject>(r->pHeap);
  // The context is tried only if the object was allocated, so a null context covers both failures.
  MosyntContext *context = o != nullptr ? tts_kx_heap_New<MosyntContext>(r->pHeap) : nullptr;
  if (context == nullptr) {
    if (o != nullptr) tts_kx_heap_Free(r->pHeap, o);
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeGlobal, KX_FE_GLOBAL_MSG_NO_MEMORY, nullptr);
    return KX_FE_GLOBAL_ERR_NO_MEMORY;
  }
  context->hOwner = hOwner;
  o->context = context;
  o->g.rsrc = r;
  o->g.hResource = hOwner;
  // The voice set-up calls through g->dct and g->depes, so the shared services must be there
  // before it runs.
  e = hlp_GetShared(o);
  if (e == 0) e = hlp_VoiceSetup(o);
  if (e != 0) {
    hlp_Release(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_FE_GLOBAL_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_global_ObjClose(KX_HSAFE hObj) {
  FeGlobalObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Release(o);
  return 0;
}

// Keeps the shared services and the context, and renews only what depends on the voice. If the
// set-up fails the object still exists and has to be closed by the caller.
TAMR_ERROR tts_kx_fe_global_ObjReopen(KX_HSAFE hObj) {
  FeGlobalObject *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_UnloadKnowledge(o);
  return hlp_VoiceSetup(o);
}

// Nothing is prepared per run; like ProcessEnd, this only validates the handle.
TAMR_ERROR tts_kx_fe_global_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  FeGlobalObject *o = nullptr;
  return hlp_Object(hObj, &o);
}

TAMR_ERROR tts_kx_fe_global_ProcessEnd(KX_HSAFE hObj) {
  FeGlobalObject *o = nullptr;
  return hlp_Object(hObj, &o);
}

// keepStress takes precedence: with it set the result is 2 whatever mosynt says. The value goes to
// the consistency check before the grammar.
TAMR_U32 tts_kx_fe_global_CheckOption(const FeGlobalObject *o) {
  return o->keepStress != 0 ? 2 : o->g.mosynt != 0 ? 98 : 34;
}

// Rewrites the label string in place. "PHR:B-NP+x;POS:N+y" becomes "PHR:NP;POS:N": the B-, I- or
// O- prefix goes from PHR, and both PHR and POS are cut at the first '+'. Other items stay as they
// are, and empty items vanish with their separator.
void tts_kx_fe_global_NluCompat(char *nlu) {
  if (nlu == nullptr) return;
  TAMR_U32 out = 0;
  for (TAMR_U32 at = 0; nlu[at] != 0;) {
    // end keeps the item's original end, where the walk resumes, while the rewritten end may move
    // forward.
    TAMR_U32 end = at;
    while (nlu[end] != 0 && nlu[end] != ';') ++end;
    const bool last = nlu[end] == 0;
    // The item [at, end), rewritten into [out, ...): never longer than it was.
    TAMR_U32 from = at, to = end;
    const bool phr = to - from >= 4 && tts_kx_cstdlib_strncmp(nlu + from, "PHR:", 4) == 0;
    const bool pos = to - from >= 4 && tts_kx_cstdlib_strncmp(nlu + from, "POS:", 4) == 0;
    TAMR_U32 valueAt = from + 4;
    // At least one character must follow the prefix, so "PHR:B-" is left alone.
    if (phr && to - valueAt > 2 && (nlu[valueAt] == 'B' || nlu[valueAt] == 'I' || nlu[valueAt] == 'O') &&
        nlu[valueAt + 1] == '-') {
      // "PHR:" then the value without its first two characters.
      tts_kx_cstdlib_memmove(nlu + valueAt, nlu + valueAt + 2, to - valueAt - 2);
      to -= 2;
    }
    if (phr || pos) {
      for (TAMR_U32 i = valueAt; i < to; ++i) {
        if (nlu[i] == '+') {
          to = i;
          break;
        }
      }
    }
    if (to > from) {
      // From the second item on, out is at most at - 1, so the separator never lands on text still
      // to be read.
      if (out > 0) nlu[out++] = ';';
      // Source and target can overlap, which memcpy would not allow.
      tts_kx_cstdlib_memmove(nlu + out, nlu + from, to - from);
      out += to - from;
    }
    if (last) break;
    at = end + 1;
  }
  nlu[out] = 0;
}

// ---- the sentence ----

namespace {

// Borrowed pointers for one call; sentence and text are filled in once tts_kx_fe_global_Process
// has found them.
struct Pass {
  FeGlobalObject *o;
  const iLingDB *ld;
  KX_HSAFE hDb;
  TAMR_U16 sentence;
  char *text;  // the sentence text, in place
};

// An unset or empty field gives a null pointer with code 0, so callers must test the pointer as
// well as the error.
TAMR_ERROR hlp_Text(const Pass &s, TAMR_U16 rec, uint8_t field, char **out) {
  *out = nullptr;
  TAMR_U16 set = 0;
  TAMR_ERROR e = s.ld->LD_enquireField(s.hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s.ld->LD_readDirectField(s.hDb, rec, field, &data, &count)) != 0) return e;
  if (data != nullptr && count > 0) *out = static_cast<char *>(data);
  return 0;
}

// Preset to 0, so a read that stores nothing looks like a zero position.
TAMR_ERROR hlp_U16(const Pass &s, TAMR_U16 rec, uint8_t field, TAMR_U16 *v) {
  TAMR_U16 count = 0;
  *v = 0;
  return s.ld->LD_readField(s.hDb, rec, field, 1, v, &count);
}

TAMR_ERROR hlp_WriteU16(const Pass &s, TAMR_U16 rec, uint8_t field, TAMR_U16 v) {
  TAMR_U16 n = 0;
  return s.ld->LD_writeField(s.hDb, rec, field, 1, &v, &n);
}

// The stored length includes the NUL: "P" is written as 2 bytes.
TAMR_ERROR hlp_WriteText(const Pass &s, TAMR_U16 rec, uint8_t field, const char *text) {
  TAMR_U16 n = 0;
  return s.ld->LD_writeField(s.hDb, rec, field, static_cast<TAMR_U16>(hlp_Len(text) + 1), text, &n);
}

TAMR_ERROR hlp_Type(const Pass &s, TAMR_U16 rec, TAMR_U32 *type) {
  TAMR_U16 count = 0;
  *type = 0;
  return s.ld->LD_readField(s.hDb, rec, LD_W_TYPE, 1, type, &count);
}

// The record types whose labels are read. WORD_PHRASE is not among them, because the walk treats
// phrase records separately.
bool hlp_Labelled(TAMR_U32 type) { return type == WORD_DCT || (type >= 9 && type <= 14); }

// A copy of the record's TN tag (empty when it has none), within `size`.
TAMR_ERROR hlp_TnTag(const Pass &s, TAMR_U16 rec, char *out, TAMR_U32 size) {
  char *tag = nullptr;
  // Terminated before the read, so the tag is empty on an error too. Callers change records while
  // they still need the tag, hence the copy.
  out[0] = 0;
  const TAMR_ERROR e = hlp_Text(s, rec, LD_W_TNTAG, &tag);
  if (e == 0 && tag != nullptr) hlp_Copy(out, size, tag, hlp_Len(tag));
  return e;
}

// The labels of one word; *next is where the walk goes on.
TAMR_ERROR hlp_WordLabels(const Pass &s, TAMR_U16 word, TAMR_U16 *phrase, TAMR_U16 *next) {
  // Fetched first, so every early return below leaves the walk a place to go on.
  TAMR_ERROR e = s.ld->LD_nextInSent(s.hDb, word, next);
  if (e != 0) return e;
  char *nlu = nullptr;
  if ((e = hlp_Text(s, word, LD_W_NLU, &nlu)) != 0 || nlu == nullptr) return e;
  // Must precede the lookups below, which then see the shortened values.
  if (s.o->nluCompat != 0) tts_kx_fe_global_NluCompat(nlu);
  TAMR_U16 to = 0;
  if ((e = hlp_U16(s, word, LD_W_TOPOS, &to)) != 0) return e;
  // A word before the first phrase record has no phrase to split or extend, so its labels are
  // passed over.
  if (to == 0 || *phrase == 0) return 0;
  const char *value = nullptr;
  TAMR_U16 valueLen = 0;
  if (tts_kx_hlp_NLUStrFind(nlu, "PRM", &value, &valueLen) != nullptr && value != nullptr && valueLen > 0) {
    // The field takes only the first character of the value.
    const char prm[2] = {value[0], 0};
    if ((e = hlp_WriteText(s, word, LD_W_PRM, prm)) != 0) return e;
  }
  const char *bnd = nullptr;
  TAMR_U16 bndLen = 0;
  if (tts_kx_hlp_NLUStrFind(nlu, "BND", &bnd, &bndLen) == nullptr || bnd == nullptr) return 0;
  const char kind = bndLen > 0 ? bnd[0] : 0;
  // Sets the word's own duration; kinds other than S, W and N leave it unchanged.
  if (kind == 'S') e = hlp_WriteU16(s, word, LD_W_SILDUR, 200);
  else if (kind == 'W' || kind == 'N') e = hlp_WriteU16(s, word, LD_W_SILDUR, 0);
  if (e != 0) return e;
  // The next record of type 4, 9..15.
  TAMR_U16 r = *next;
  TAMR_U32 type = 0;
  while (r != 0) {
    if ((e = hlp_Type(s, r, &type)) != 0) return e;
    if (hlp_Labelled(type) || type == WORD_PHRASE) break;
    if ((e = s.ld->LD_nextInSent(s.hDb, r, &r)) != 0) return e;
  }
  // Nothing follows the word, so there is no phrase boundary to move.
  if (r == 0) return 0;
  const bool rIsPhrase = type == WORD_PHRASE;
  // N removes a boundary, which exists only if a phrase record comes next. With phrases 0 to 5 and
  // 5 to 9, the first then runs 0 to 9 and takes the second's tag.
  if (kind == 'N') {
    if (!rIsPhrase) return 0;
    // The phrase record R merges into the current one.
    TAMR_U16 rTo = 0;
    char tag[256];
    if ((e = hlp_U16(s, r, LD_W_TOPOS, &rTo)) != 0 || (e = hlp_TnTag(s, r, tag, sizeof tag)) != 0) return e;
    TAMR_U16 after = 0;
    // The successor has to be read before the record is deleted, and the walk continues there, not
    // at the deleted record.
    if ((e = s.ld->LD_nextInSent(s.hDb, r, &after)) != 0) return e;
    if ((e = hlp_WriteU16(s, *phrase, LD_W_TOPOS, rTo)) != 0 || (e = hlp_WriteText(s, *phrase, LD_W_TNTAG, tag)) != 0 ||
        (e = s.ld->LD_deleteRec(s.hDb, r)) != 0)
      return e;
    *next = after;
    return 0;
  }
  // p ends up as the phrase record after the word. Handing it back as *next makes
  // hlp_PhrasingLabels visit it and take it as the current phrase.
  TAMR_U16 p = r;
  if (!rIsPhrase) {
    // No boundary here yet, so the current phrase is split before r. A phrase 0 to 9 with r
    // starting at 5 becomes 0 to 5 with tag "P", and a new record 5 to 9 inherits the old tag. The
    // old end and tag are read first because they are overwritten below.
    TAMR_U16 rFrom = 0, curTo = 0;
    char tag[256];
    if ((e = hlp_U16(s, r, LD_W_FROMPOS, &rFrom)) != 0 || (e = hlp_U16(s, *phrase, LD_W_TOPOS, &curTo)) != 0 ||
        (e = hlp_TnTag(s, *phrase, tag, sizeof tag)) != 0)
      return e;
    if ((e = s.ld->LD_createPrev(s.hDb, r, &p)) != 0) return e;
    const TAMR_U32 phraseType = WORD_PHRASE;
    TAMR_U16 n = 0;
    if ((e = s.ld->LD_writeField(s.hDb, p, LD_W_TYPE, 1, &phraseType, &n)) != 0 ||
        (e = hlp_WriteU16(s, p, LD_W_FROMPOS, rFrom)) != 0 || (e = hlp_WriteU16(s, p, LD_W_TOPOS, curTo)) != 0 ||
        (e = hlp_WriteText(s, p, LD_W_TNTAG, tag)) != 0)
      return e;
    if ((e = hlp_WriteU16(s, *phrase, LD_W_TOPOS, rFrom)) != 0 || (e = hlp_WriteText(s, *phrase, LD_W_TNTAG, "P")) != 0)
      return e;
  }
  // Kinds other than S and W reach this point with the split made but get no priority or duration.
  if (kind == 'S' || kind == 'W') {
    if ((e = hlp_WriteU16(s, p, LD_W_PRIORITY, kind == 'S' ? 1 : 2)) != 0 ||
        (e = hlp_WriteU16(s, p, LD_W_SILDUR, kind == 'S' ? 200 : 0)) != 0)
      return e;
  }
  *next = p;
  return 0;
}

// Walks the records in sentence order, remembering the latest phrase record for the words after
// it. hlp_WordLabels may insert or delete records, so it chooses where the walk goes on.
TAMR_ERROR hlp_PhrasingLabels(const Pass &s) {
  TAMR_U16 rec = 0, phrase = 0;
  TAMR_ERROR e = s.ld->LD_findChild(s.hDb, LD_WORD_REC, s.sentence, &rec);
  while (e == 0 && rec != 0) {
    TAMR_U32 type = 0;
    if ((e = hlp_Type(s, rec, &type)) != 0) break;
    TAMR_U16 next = 0;
    if (type == WORD_PHRASE) {
      phrase = rec;
      e = s.ld->LD_nextInSent(s.hDb, rec, &next);
    } else if (hlp_Labelled(type)) {
      e = hlp_WordLabels(s, rec, &phrase, &next);
    } else {
      e = s.ld->LD_nextInSent(s.hDb, rec, &next);
    }
    rec = next;
  }
  return e;
}

// Service layer `layer` into `out` (at most 4999 bytes); empty when the service has none.
TAMR_ERROR hlp_GetLayer(const FeGlobalObject *o, TAMR_U16 layer, char *out) {
  char *text = nullptr;
  TAMR_S16 length = 0;
  out[0] = 0;
  const TAMR_ERROR e = o->g.depes->pfGetLayerUtf8(o->g.hDepes, layer, &text, &length);
  // The buffer must hold KX_FE_GLOBAL_WORK bytes; a zero or negative length leaves it empty.
  if (e == 0 && text != nullptr) hlp_Copy(out, KX_FE_GLOBAL_WORK, text, length > 0 ? (TAMR_U32)length : 0);
  return e;
}

TAMR_ERROR hlp_SetLayer(const FeGlobalObject *o, TAMR_U16 layer, const char *text) {
  return o->g.depes->pfSetLayerUtf8(o->g.hDepes, layer, text, hlp_Len(text));
}

// The service may have more layers than there are work copies, so loops over the copies stop at
// the smaller number.
TAMR_U16 hlp_Copies(const FeGlobalObject *o) {
  return o->serviceLayers < KX_FE_GLOBAL_COPIES ? o->serviceLayers : (TAMR_U16)KX_FE_GLOBAL_COPIES;
}

// Layer 0 into the first copy, every further layer aligned to it.
TAMR_ERROR hlp_Realign(FeGlobalObject *o) {
  FeGlobalWork *w = o->work;
  TAMR_ERROR e = hlp_GetLayer(o, 0, w->copies[0]);
  for (TAMR_U16 i = 1; e == 0 && i < hlp_Copies(o); ++i) {
    // scratch is overwritten for each layer, so nothing may be kept there across a realignment.
    if ((e = hlp_GetLayer(o, i, w->scratch)) != 0) break;
    tts_kx_mosynt_AlignFieldsWithRef(w->copies[0], w->scratch, w->copies[i], (TAMR_S32)KX_FE_GLOBAL_WORK,
                                     i == 1 ? '~' : ' ');
    // Written back, so that the service and the work copies hold the same aligned text.
    e = hlp_SetLayer(o, i, w->copies[i]);
  }
  return e;
}

// Within each blank-separated field the fillers "~" go behind the other characters.
void hlp_FillersBehind(char *text) {
  for (TAMR_U32 at = 0; text[at] != 0;) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // "~a~b cd" becomes "ab~~ cd". Each field keeps its length, so the positions of later fields
    // do not shift; keep never passes i, so no unread character is lost.
    TAMR_U32 end = at, keep = at;
    while (text[end] != 0 && text[end] != ' ') ++end;
    for (TAMR_U32 i = at; i < end; ++i)
      if (text[i] != '~') text[keep++] = text[i];
    while (keep < end) text[keep++] = '~';
    at = end;
  }
}

// "~" -> blank, then the stored form "\xC2\xA1" of an input "~" back to "~"; in place.
void hlp_UnmarkTildes(char *text) {
  // The bytes 61 7E C2 A1 become "a", a blank and "~". The output never overtakes the input, and
  // looking one byte ahead reaches the NUL at most.
  TAMR_U32 out = 0;
  for (TAMR_U32 i = 0; text[i] != 0; ++i) {
    if (text[i] == '~') {
      text[out++] = ' ';
    } else if ((unsigned char)text[i] == 0xC2 && (unsigned char)text[i + 1] == 0xA1) {
      text[out++] = '~';
      ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text[out] = 0;
}

// "~" -> "\xC2\xA1" and "_" -> "{", from `in` into `out` (size bytes).
void hlp_MarkOutput(const char *in, char *out, TAMR_U32 size) {
  TAMR_U32 n = 0;
  for (TAMR_U32 i = 0; in[i] != 0 && n + 1 < size; ++i) {
    if (in[i] == '~') {
      // Both bytes must fit along with the NUL, or the copy stops, so the pair is never halved.
      // With size 4, "~~" yields one pair.
      if (n + 2 >= size) break;
      out[n++] = '\xC2';
      out[n++] = '\xA1';
    } else {
      out[n++] = in[i] == '_' ? '{' : in[i];
    }
  }
  out[n] = 0;
}

// Prepares layer 0 as phone text, masks foreign characters, runs the sentence phonology and merges
// the result back into layer 0. scratch serves first as input and later as output buffer, so the
// steps cannot be reordered freely. Needs o->work, the symbol table and the sequences, which exist
// only with mosynt set.
TAMR_ERROR hlp_SentencePhonology(FeGlobalObject *o) {
  FeGlobalWork *w = o->work;
  TAMR_ERROR e = hlp_Realign(o);
  if (e != 0) return e;
  char lang = 0;
  const char *code = nullptr;
  KxParamc *params = o->g.rsrc->pParamc;
  if (params != nullptr && tts_kx_paramc_ParamGetStr(params, "langcode", &code) == 0 && code != nullptr) lang = code[0];
  tts_kx_mosynt_NormalizeSpaceFields(w->copies[0], w->scratch, (TAMR_S32)KX_FE_GLOBAL_WORK);
  hlp_FillersBehind(w->scratch);
  hlp_UnmarkTildes(w->scratch);
  // Characters of another language than the sentence's (layer 4) become
  // "_". The layer's filler "~" marks a word without a language of its own.
  const char *lng = w->copies[4];
  // Without layer 4 the length is 0 and no character counts as foreign; the same holds for
  // characters past its end.
  const TAMR_U32 lngLen = hlp_Copies(o) > 4 ? hlp_Len(lng) : 0;
  TAMR_U32 i = 0;
  for (; w->scratch[i] != 0; ++i) {
    const signed char l = i < lngLen ? (signed char)lng[i] : 0;
    // With the sentence language 'e', an 'f' is foreign while 'e', a blank and '~' are not. If no
    // language code was found, any letter in the layer is foreign. Bytes from 0x80 up are negative
    // as signed char and so never are.
    const bool foreign = l > ' ' && l != '~' && ((signed char)lang <= ' ' || l != (signed char)lang);
    w->phone[i] = foreign ? '_' : w->scratch[i];
  }
  w->phone[i] = 0;
  const char *stress = hlp_Copies(o) > 5 ? w->copies[5] : "";
  if ((e = tts_kx_mosynt_SentPhono(o->context, o->symTab, o->fstSeqs, w->phone, stress, w->phono,
                                   KX_FE_GLOBAL_WORK)) != 0)
    return e;
  // In the merge below '~' is the filler, so a real tilde has to be in its stored form by then.
  hlp_MarkOutput(w->phono, w->scratch, KX_FE_GLOBAL_WORK);
  tts_kx_mosynt_ReplaceNonSpaceFields(w->copies[0], w->scratch, w->merged, (TAMR_S32)KX_FE_GLOBAL_WORK, '~', 1);
  if ((e = hlp_SetLayer(o, 0, w->merged)) != 0) return e;
  // The new layer 0 can have fields of other lengths, so the remaining layers are fitted to it
  // again before the back-end adaptation runs.
  if ((e = hlp_Realign(o)) != 0) return e;
  if (o->g.depes->pfExistModule(o->g.hDepes, "be_adapt") != 0) {
    e = o->g.depes->pfExecModule(o->g.hDepes, "be_adapt");
    // Just the low 13 bits are compared, so the code is recognised whatever its higher bits are.
    if (e != 0 && (e & 0x1fffu) == 4) e = 0;  // a module that is not there
  }
  return e;
}

TAMR_ERROR hlp_Grammar(FeGlobalObject *o, const char **module) {
  const IFeDepes *d = o->g.depes;
  *module = "global";
  // Any failure of the foreign grammar falls back to "global", and its error code is dropped. The
  // module name is changed only on success, so the log shows which one ran.
  if (o->foreignPron != 0 && d->pfExecModule(o->g.hDepes, "globalforeign") == 0) {
    *module = "globalforeign";
    return 0;
  }
  return d->pfExecModule(o->g.hDepes, "global");
}

// The labels come first, because they change the phrase records that the later steps take the
// sentence from. The text is written back only after the grammar and the cleaning have succeeded,
// though the label changes are already in the database by then.
TAMR_ERROR hlp_Sentence(Pass &s) {
  FeGlobalObject *o = s.o;
  GlobalBeAdaptObject *g = &o->g;
  TAMR_ERROR e = hlp_PhrasingLabels(s);
  if (e == 0) e = s.ld->LD_checkBEConsistency(s.hDb, tts_kx_fe_global_CheckOption(o), 3, nullptr, nullptr);
  if (e == 0) e = tts_kx_globalbeadapt_SetupDepesInput(g, s.hDb, s.sentence, "global", true);
  // The work copies are allocated only with mosynt set, hence the test here and before the
  // phonology.
  if (e == 0 && g->mosynt != 0)
    for (TAMR_U16 i = 0; e == 0 && i < hlp_Copies(o); ++i) e = hlp_GetLayer(o, i, o->work->copies[i]);
  const char *module = "global";
  if (e == 0) e = hlp_Grammar(o, &module);
  if (e == 0 && g->mosynt != 0) e = hlp_SentencePhonology(o);
  char *out = nullptr;
  // The layers were filled without the code-page conversion, so the text
  // is cleaned without converting it back; the question is marked by the
  // back-end adaptation just before the back end, not here as well.
  if (e == 0) e = tts_kx_globalbeadapt_DoPostprocessing(g, s.text, &out, false);
  if (e == 0) {
    tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeGlobal, 5, 0, "%s O1: %s", module, out);
    e = s.ld->LD_setPhonInDepes(s.hDb, 1);
  }
  if (e == 0) e = tts_kx_globalbeadapt_OutputToLingDB(g, s.hDb, s.sentence, s.text, out);
  if (e == 0) e = s.ld->LD_checkBEConsistency(s.hDb, 4, 1, nullptr, nullptr);
  return e;
}

}  // namespace

// Handles one sentence, the first the database returns. *result is set before the work starts, so
// it is KX_RESULTS_FULL also when the sentence is skipped or a later step fails.
TAMR_ERROR tts_kx_fe_global_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result) {
  FeGlobalObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (result != nullptr) *result = KX_RESULTS_FULL;
  GlobalBeAdaptObject *g = &o->g;
  TAMR_S16 layers = 0;
  if ((e = g->depes->pfGetNrLayers(g->hDepes, &layers)) != 0) return e;
  // Read for each sentence because hlp_Copies depends on it; a negative count is taken as none.
  o->serviceLayers = layers > 0 ? (TAMR_U16)layers : 0;
  // These options are read per call, so a changed parameter takes effect without a reopen.
  o->foreignPron = hlp_ParamIs(o, "foreignpron", "yes") ? 1 : 0;
  o->nluCompat = hlp_ParamIs(o, "nlucompatqd6be", "yes") ? 1 : 0;
  Pass s{o, g->ld, hLingDb, 0, nullptr};
  if ((e = s.ld->LD_findChild(hLingDb, LD_SENTENCE_REC, 0, &s.sentence)) != 0) return e;
  // A missing sentence, an unset text or a text shorter than two bytes is not an error; the call
  // ends with nothing changed.
  if (s.sentence == 0) return 0;
  TAMR_U16 set = 0;
  if ((e = s.ld->LD_enquireField(hLingDb, s.sentence, LD_SE_TEXT, &set)) != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = s.ld->LD_readDirectField(hLingDb, s.sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  if (data == nullptr || count < 2 || hlp_Len(static_cast<char *>(data)) < 2) return 0;
  s.text = static_cast<char *>(data);
  if (g->mosynt != 0) {
    o->work = tts_kx_heap_New<FeGlobalWork>(g->rsrc->pHeap);
    if (o->work == nullptr) return hlp_NoMemory(o);
  }
  // The layer buffers stay for the next sentence (freed at close).
  e = hlp_Sentence(s);
  // Freed on success and failure alike, and cleared so that hlp_Release does not free it a second
  // time.
  if (o->work != nullptr) tts_kx_heap_Free(g->rsrc->pHeap, o->work);
  o->work = nullptr;
  return e;
}

namespace {

// Filled by position, so the order has to follow IFeGlobal; operations not offered here stay null.
constexpr IFeGlobal kTable = {
    nullptr, nullptr, nullptr, nullptr, tts_kx_fe_global_ObjOpen, tts_kx_fe_global_ObjClose, tts_kx_fe_global_ObjReopen,
    nullptr, nullptr, nullptr, nullptr, nullptr, tts_kx_fe_global_ProcessStart, tts_kx_fe_global_Process,
    tts_kx_fe_global_ProcessEnd,
};

}  // namespace

// One constant table serves all objects, since their state travels in the handles.
TAMR_ERROR tts_kx_fe_global_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_FE_GLOBAL_ERR_INVALID_ARG, KX_FE_GLOBAL_ERR_NOT_SUPPORTED);
}
