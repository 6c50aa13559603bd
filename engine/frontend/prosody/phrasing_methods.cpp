// The switches of the PandP and CRF methods, their sentence drivers and the
// NLU part-of-speech map.
//
// PandP: the rule file is looked for per voice, as legacy MS rules and per
// language (pandp_rules.cpp); when found it is read at open and every
// sentence runs the whole method. CRF: "statbnd_include" switches it on;
// the method labels weak boundaries, phrases by punctuation, writes the
// phrases back and splits the words that ask for it.
#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/paramc.h"

namespace {

// The work buffer of an NLU "POS" value.
constexpr TAMR_U32 kNluValueSize = 72;

// The first "fecfg" value of `key` cut at the field separator; *found
// false when there is none.
TAMR_ERROR hlp_Fecfg(const PhrasingObject *o, const char *key, char *value, TAMR_U32 size, bool *found) {
  *found = false;
  value[0] = 0;
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &count, &separator);
  if (e != 0 || count == 0 || results == nullptr || results[0] == nullptr) return e;
  TAMR_U32 n = 0;
  while (results[0][n] != 0 && (separator == 0 || (uint8_t)results[0][n] != separator)) ++n;
  phrasing_loc_Copy(value, size, results[0], n);
  *found = true;
  return 0;
}


}  // namespace

TAMR_ERROR phrasing_loc_UsePandP(PhrasingObject *o, TAMR_U32 *found) { return tts_kx_usePandP(o->rsrc, found); }

TAMR_ERROR phrasing_loc_LoadPandP(PhrasingObject *o) {
  PandPData *d = &o->pandp;
  d->rsrc = o->rsrc;
  TAMR_ERROR e = tts_kx_pandpIgtreeInit(o->hOwner, o->rsrc, &d->igtrees);
  if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(o->hOwner, &d->rules.hPcre);
  if (e == 0) e = tts_kx_tamrek_pcre_Init(d->rules.hPcre, 30, 50);
  if (e == 0) e = tts_kx_readPandPRules(o->hOwner, o->rsrc, &d->rules);
  return e;
}

void phrasing_loc_FreePandP(PhrasingObject *o) {
  o->pandp.rsrc = o->rsrc;
  tts_kx_freeSentenceData(&o->pandp);
  tts_kx_freeProsodicStructure(&o->pandp);
  tts_kx_pandpIgtreeDeinit(o->rsrc, &o->pandp.igtrees);
  tts_kx_arena_Release(&o->pandp.arena);
  if (o->pandp.rules.owner != nullptr || o->pandp.rules.hPcre.pHandleData != nullptr)
    tts_kx_freePandPRules(&o->pandp.rules);
}

TAMR_ERROR phrasing_loc_IncludeCrf(const PhrasingObject *o, TAMR_U32 *use) {
  return tts_kx_com_IncludeCRF(o->hDct, o->dct, use);
}

TAMR_ERROR tts_kx_fe_phrasing_Process_PandP(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result, TAMR_U32 *written) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  if (written != nullptr) *written = 0;
  if (o == nullptr) return KX_PHRASING_ERR_INVALID_HANDLE;
  PandPData *d = &o->pandp;
  // The sentence's records come from the arena and go with it at the end.
  d->rsrc = tts_kx_arena_Rsrc(&d->arena, o->rsrc, &d->arenaRsrc, 32768);
  TAMR_ERROR e = tts_kx_getSentenceData(o->context, o->ld, hDb, d, o->symTab);
  if (e == 0 && d->sent.numWords > 0) {
    e = tts_kx_getProsodicStructure(d);
    if (e == 0) e = tts_kx_getProminence(d);
    if (e == 0) e = tts_kx_updateLingdb(o->ld, hDb, d, written);
  }
  tts_kx_freeSentenceData(d);
  tts_kx_freeProsodicStructure(d);
  tts_kx_arena_Reset(&d->arena);
  d->rsrc = o->rsrc;
  return e;
}

TAMR_ERROR tts_kx_fe_phrasing_Process_CRFPhrasing(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  PandPData *d = &o->pandp;
  d->rsrc = o->rsrc;
  PandPRules *r = &d->rules;
  // Without a rule file the words carry two strings: orthography and part
  // of speech. The sentence is built without the rule steps.
  RsrcRecord *owner = r->owner;
  if (owner == nullptr) {
    r->numDefs = r->numWordDefs = 2;
    r->defOrt = 0;
    r->defPos = 1;
  }
  r->owner = nullptr;
  TAMR_ERROR e = tts_kx_getSentenceData(o->context, o->ld, hDb, d, o->symTab);
  r->owner = owner;
  // The CRF passes read the orthography and part of speech in slots 0 and 1.
  if (e == 0 && d->sent.numWords > 0 && r->numDefs >= 2) {
    const TAMR_U32 customised = tts_kx_doesCustermizedFE(o->rsrc, o->ld, hDb, d);
    // The labeller's failure leaves the punctuation phrasing to decide.
    if (customised == 0) tts_kx_crfWeakPhrasing(o->rsrc, 0, &d->sent, 0, &o->crf);
    e = tts_kx_puncPhrasing(o->rsrc, &d->sent, &o->crf);
    if (e == 0) e = tts_kx_updateLingdbCrfPhrasing(o->ld, hDb, d);
  }
  PhrasingSentence s;
  if (e == 0) e = phrasing_loc_ReadSentence(o, hDb, &s);
  if (e == 0 && s.text != nullptr) {
    KxHeap *heap = o->rsrc->pHeap;
    char *mask = static_cast<char *>(tts_kx_heap_Alloc(heap, s.textLen + 1));
    if (mask == nullptr) {
      e = phrasing_loc_NoMemory(o);
    } else {
      tts_kx_cstdlib_memset(mask, ' ', s.textLen);
      mask[s.textLen] = 0;
      TAMR_U32 splits = 0;
      e = fe_phrasing_mosynt_SplitWords(&s, mask, &splits);
      if (e == 0 && splits != 0)
        e = fe_phrasing_mosynt_AdjustSentenceAndMarkers(&s, s.textLen, s.textLen + splits, mask);
      tts_kx_heap_Free(heap, mask);
    }
  }
  const TAMR_ERROR f = tts_kx_freeSentenceData(d);
  return e != 0 ? e : f;
}

// ---- the NLU part-of-speech map ----

TAMR_ERROR phrasing_loc_OpenNluPosMap(PhrasingObject *o) {
  char value[16];
  bool found = false;
  TAMR_ERROR e = hlp_Fecfg(o, "nluposmap", value, sizeof value, &found);
  if (e != 0) return e;
  o->useNluPosMap = found && (tts_kx_cstdlib_strcmp(value, "YES") == 0 || tts_kx_cstdlib_strcmp(value, "yes") == 0);
  if (o->useNluPosMap == 0) return 0;
  if ((e = hlp_Fecfg(o, "nluposmapcounter", value, sizeof value, &found)) != 0 || !found) return e;
  TAMR_U32 count = 0;
  for (const char *p = value; *p >= '0' && *p <= '9' && count < 100000; ++p) count = count * 10 + (TAMR_U32)(*p - '0');
  if (count == 0) return 0;
  const IElem elem = {tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                      tts_kx_zmitmap_ElemCompareKeysString, tts_kx_zmitmap_ElemCopyString,
                      tts_kx_zmitmap_ElemFreeString};
  if ((e = tts_kx_zmitmap_ObjOpen(o->rsrc->pHeap, 0, &o->nluPosMap, elem)) != 0) return e;
  char **results = nullptr;
  TAMR_U16 n = 0;
  uint8_t separator = 0;
  for (TAMR_U32 i = 0; i < count; ++i) {
    char key[32] = "nluposmap";
    tts_kx_mosyntpal_CardToString(i, 0, key + 9, sizeof key - 9);
    if ((e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &n, &separator)) != 0) return e;
    if (n == 0 || results == nullptr || results[0] == nullptr) continue;
    const char *entry = results[0];
    const char *cut = separator != 0 ? tts_kx_cstdlib_strchr(entry, (char)separator) : nullptr;
    // An entry without a target tag is left out.
    if (cut == nullptr) continue;
    char target[kNluValueSize], source[kNluValueSize];
    phrasing_loc_Copy(target, sizeof target, cut + 1, (TAMR_U32)tts_kx_cstdlib_strlen(cut + 1));
    for (const char *p = entry; p < cut;) {
      const char *bar = p;
      while (bar < cut && *bar != '|') ++bar;
      phrasing_loc_Copy(source, sizeof source, p, (TAMR_U32)(bar - p));
      e = tts_kx_zmitmap_Insert(o->nluPosMap, source, target);
      // A source tag listed twice keeps its first target.
      if (e != 0 && e != KX_ZMITMAP_ERR_DUPLICATE) return e;
      p = bar < cut ? bar + 1 : cut;
    }
  }
  return 0;
}

void phrasing_loc_CloseNluPosMap(PhrasingObject *o) {
  if (o->nluPosMap != nullptr) tts_kx_zmitmap_ObjClose(o->nluPosMap);
  o->nluPosMap = nullptr;
  o->useNluPosMap = 0;
}

TAMR_ERROR hlp_setNLUPOSMappings(PhrasingSentence *s) {
  if (s->text == nullptr) return 0;
  PhrasingObject *o = s->o;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = s->first; rec != 0 && e == 0;) {
    TAMR_U32 type = 0;
    if ((e = phrasing_loc_ReadType(s, rec, &type)) != 0) break;
    if (phrasing_loc_IsRealWord(type)) {
      const char *pos = nullptr, *nlu = nullptr;
      TAMR_U32 posLen = 0, nluLen = 0;
      if ((e = phrasing_loc_ReadText(s, rec, LD_W_POS, &pos, &posLen)) != 0) break;
      if ((e = phrasing_loc_ReadText(s, rec, LD_W_NLU, &nlu, &nluLen)) != 0) break;
      if (posLen != 1 && nlu != nullptr) {
        char old[kNluValueSize], tag[kNluValueSize], nluCopy[256];
        phrasing_loc_Copy(old, sizeof old, pos != nullptr ? pos : "", posLen);
        phrasing_loc_Copy(nluCopy, sizeof nluCopy, nlu, nluLen);
        if (nluLen != 0) {
          const char *value = nullptr;
          TAMR_U16 valueLen = 0;
          char key[kNluValueSize];
          tts_kx_hlp_NLUStrFind(nluCopy, "POS", &value, &valueLen);
          phrasing_loc_Copy(key, sizeof key, value != nullptr ? value : "", value != nullptr ? valueLen : 0);
          void *mapped = nullptr;
          if (o->nluPosMap != nullptr && tts_kx_zmitmap_Find(o->nluPosMap, key, &mapped) == 0 && mapped != nullptr) {
            phrasing_loc_Copy(tag, sizeof tag, static_cast<const char *>(mapped),
                              (TAMR_U32)tts_kx_cstdlib_strlen(static_cast<const char *>(mapped)));
          } else {
            phrasing_loc_Copy(tag, sizeof tag, key, key[0] != 0 ? 1 : 0);
          }
          tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "NLUPOSMAP from %s (NLU %s) to %s", old,
                             nluCopy, tag);
        } else {
          phrasing_loc_Copy(tag, sizeof tag, old, old[0] != 0 ? 1 : 0);
          tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0,
                             "NLUPOSMAP from %s to %s (default in lieu of NLU field)", old, tag);
        }
        if ((e = phrasing_loc_WriteText(s, rec, LD_W_POS, tag)) != 0) break;
      }
    }
    e = s->o->ld->LD_nextInSent(s->hDb, rec, &rec);
  }
  return e;
}
