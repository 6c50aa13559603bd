// The switches of the PandP and CRF methods, their sentence drivers as far
// as this build has them, and the NLU part-of-speech map.
//
// PandP: whether rules exist is decided by looking for the rule data
// ("pandp/<language>/<voice>", "pandp/ms/<language>/<voice>" unless
// "basicclcprosody" is "yes", then "pandp/<language>"); the rules
// themselves are not read in this build, so a PandP sentence fails and
// falls back to the next method. CRF: "statbnd_include" switches it on;
// without the CRF labeller and the punctuation phrasing the method splits
// the words that ask for it and leaves the phrase records to the silence
// passes around it.
#include "frontend/prosody/phrasing_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/nlu.h"
#include "platform/paramc.h"

namespace {

constexpr TAMR_U32 kNameSize = 128;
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

bool hlp_Data(PhrasingObject *o, const char *item, const char *language, const char *voice) {
  char name[kNameSize];
  if (tts_kx_brokeraux_ComposeBrokerString(o->rsrc, item, KX_BRKAUX_FRONTEND, 1, language, voice, nullptr, name,
                                           sizeof name) != 0)
    return false;
  KxBrkData *data = nullptr;
  if (o->rsrc->pBroker == nullptr || tts_kx_brk_DataOpenEx(o->rsrc->pBroker, name, 1, &data) != 0 || data == nullptr)
    return false;
  tts_kx_brk_DataClose(o->rsrc->pBroker, data);
  return true;
}

void hlp_Log(const PhrasingObject *o, const char *text) {
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", text);
}

}  // namespace

TAMR_ERROR phrasing_loc_UsePandP(PhrasingObject *o, TAMR_U32 *found) {
  *found = 0;
  KxParamc *pc = o->rsrc->pParamc;
  const char *language = nullptr, *voice = nullptr, *basic = nullptr;
  if (pc == nullptr || tts_kx_paramc_ParamGetStr(pc, "langcode", &language) != 0 || language == nullptr) return 0;
  if (tts_kx_paramc_ParamGetStr(pc, "voice", &voice) != 0) voice = nullptr;
  if (tts_kx_paramc_ParamGetStr(pc, "basicclcprosody", &basic) != 0) basic = nullptr;
  char item[kNameSize];
  if (basic != nullptr && tts_kx_cstdlib_strcmp(basic, "yes") == 0) {
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "<%s> disables voice-dependent pandp rules",
                       "basicclcprosody");
  } else if (voice != nullptr) {
    static constexpr const char *kForms[] = {"pandp/", "pandp/ms/"};
    static constexpr const char *kMisses[] = {"Voice-dependent PandP rules not found or disabled",
                                              "Voice-dependent legacy PandP MS rules not found or disabled"};
    for (TAMR_U32 i = 0; i < 2; ++i) {
      phrasing_loc_Copy(item, sizeof item, kForms[i], (TAMR_U32)tts_kx_cstdlib_strlen(kForms[i]));
      tts_kx_auxil_strlcat(item, language, sizeof item);
      tts_kx_auxil_strlcat(item, "/", sizeof item);
      tts_kx_auxil_strlcat(item, voice, sizeof item);
      if (hlp_Data(o, item, language, voice)) {
        *found = 1;
        return 0;
      }
      hlp_Log(o, kMisses[i]);
    }
  }
  phrasing_loc_Copy(item, sizeof item, "pandp/", 6);
  tts_kx_auxil_strlcat(item, language, sizeof item);
  if (hlp_Data(o, item, language, nullptr)) {
    *found = 1;
    return 0;
  }
  hlp_Log(o, "Voice-independent PandP rules not found");
  return 0;
}

TAMR_ERROR phrasing_loc_IncludeCrf(const PhrasingObject *o, TAMR_U32 *use) {
  *use = 0;
  char value[8];
  bool found = false;
  const TAMR_ERROR e = hlp_Fecfg(o, "statbnd_include", value, sizeof value, &found);
  if (e == 0 && found) *use = tts_kx_cstdlib_strcmp(value, "CRF") == 0 || tts_kx_cstdlib_strcmp(value, "crf") == 0;
  return e;
}

TAMR_ERROR tts_kx_fe_phrasing_Process_PandP(PhrasingObject *o, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  if (o == nullptr) return KX_PHRASING_ERR_INVALID_HANDLE;
  // The rules are not read in this build: the sentence goes on to the next method.
  return KX_PHRASING_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_fe_phrasing_Process_CRFPhrasing(PhrasingObject *o, KX_HSAFE hDb, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  PhrasingSentence s;
  TAMR_ERROR e = phrasing_loc_ReadSentence(o, hDb, &s);
  if (e != 0 || s.text == nullptr) return e;
  KxHeap *heap = o->rsrc->pHeap;
  char *mask = static_cast<char *>(tts_kx_heap_Alloc(heap, s.textLen + 1));
  if (mask == nullptr) return phrasing_loc_NoMemory(o);
  tts_kx_cstdlib_memset(mask, ' ', s.textLen);
  mask[s.textLen] = 0;
  TAMR_U32 splits = 0;
  e = fe_phrasing_mosynt_SplitWords(&s, mask, &splits);
  if (e == 0 && splits != 0) e = fe_phrasing_mosynt_AdjustSentenceAndMarkers(&s, s.textLen, s.textLen + splits, mask);
  tts_kx_heap_Free(heap, mask);
  return e;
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
