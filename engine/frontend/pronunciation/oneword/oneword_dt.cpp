// Decision-tree data of the one-word component: the map from
// text-normalisation tags to decision-tree entries and the loader that
// refreshes the configuration values it owns each time it runs (at open,
// at reopen and when the number of output transcriptions changes), then
// loads the trees of "dt/<language>/<fecfg>" into the map.
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/cstdlib.h"

namespace {

// The map stores entry pointers as they are; entries are freed by the
// unloader, once each.
TAMR_ERROR stringmap_loc_ElemCopyPtr(const void *value, KxHeap *, void **stored) {
  *stored = const_cast<void *>(value);
  return 0;
}

void stringmap_loc_ElemFreeNoOp(void *, KxHeap *) {}

constexpr const char *kExtraMainLanguages = "eng,ena,enu,dun,frc,frf,ged,iti,ptb,ptp,sws,spe,spm";

}  // namespace

TAMR_ERROR oneword_dt_OpenMap(FeOneword *o) {
  const IElem elem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString,
                   tts_kx_zmitmap_ElemCompareKeysString, stringmap_loc_ElemCopyPtr, stringmap_loc_ElemFreeNoOp};
  const TAMR_ERROR e = tts_kx_zmitmap_ObjOpen(o->rsrc->pHeap, 0, &o->dtMap, elem);
  if (e != 0) {
    o->dtMap = nullptr;
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return oneword_loc_NoMemory(o);
  }
  return e;
}

void oneword_dt_CloseMap(FeOneword *o) {
  if (o->dtMap != nullptr) tts_kx_zmitmap_ObjClose(o->dtMap);
  o->dtMap = nullptr;
}

TAMR_ERROR oneword_loc_LoadDTData(FeOneword *o) {
  char value[256];
  bool present = false;
  TAMR_ERROR e = oneword_loc_Fecfg(o, "dtwzp2wztts", value, sizeof value, &present);
  if (e != 0) return e;
  o->mapTreePhones = present ? 1 : 0;
  if ((e = oneword_loc_Fecfg(o, "phonwzp2wztts", value, sizeof value, &present)) != 0) return e;
  o->mapPhonPhones = present ? 0 : 1;
  if ((e = oneword_loc_Fecfg(o, "extramaintrans", value, sizeof value, &present)) != 0) return e;
  o->extraMain = present || (o->langCode[0] != 0 && tts_kx_cstdlib_strstr(kExtraMainLanguages, o->langCode) != nullptr)
                     ? 1
                     : 0;
  // Mixed-language sets without an external configuration. A pipeline's
  // open clears "extclccfg" to the empty text, which names none.
  const char *mlset = oneword_loc_Param(o, "mlset");
  const char *external = oneword_loc_Param(o, "extclccfg");
  o->mlSet = mlset != nullptr && tts_kx_cstdlib_strlen(mlset) > 3 && (external == nullptr || external[0] == 0);
  if ((e = oneword_loc_Fecfg(o, "lidenx", value, sizeof value, &present)) != 0) return e;
  o->lidEnx = present ? 1 : 0;
  o->prevEnglish = 0;
  if ((e = oneword_loc_Fecfg(o, "lidenxchars", o->enxChars, sizeof o->enxChars, &present)) != 0) return e;
  if ((e = oneword_loc_Fecfg(o, "dpsmultitrans", value, sizeof value, &present)) != 0) return e;
  o->multiTrans = present ? (uint8_t)tts_kx_cstdlib_atoi(value) : 0;
  if (o->dtMap == nullptr) return 0;
  return tts_kx_dt_LoadTrees(o->hOwner, o->rsrc, &tts_kx_modInfoFeOneword, &o->alloc, o->dtMap);
}

void oneword_loc_UnLoadDTData(FeOneword *o) {
  if (o->dtMap != nullptr) tts_kx_dt_UnloadTrees(o->dtMap, &o->alloc, o->rsrc->pHeap);
}

TAMR_ERROR oneword_dt_SetParamList(FeOneword *o) {
  return tts_kx_dt_ApplyParams(o->dtMap, o->rsrc, &tts_kx_modInfoFeOneword);
}

namespace {

TAMR_ERROR oneword_dt_loc_AppendPhon(void *owner, const char *phon, const char *pos, const char *secondClass,
                                     char languageChar, int separateWord) {
  return tts_kx_oneword_AppendPhon(static_cast<FeOneword *>(owner), phon, pos, secondClass, languageChar,
                                   separateWord);
}

}  // namespace

LexDT *oneword_dt_Find(const FeOneword *o, const char *tag) {
  if (o->dtMap == nullptr || tag == nullptr || tts_kx_zmitmap_GetSize(o->dtMap) == 0) return nullptr;
  void *value = nullptr;
  if (tts_kx_zmitmap_FindReadOnly(o->dtMap, tag, &value) != 0 || value == nullptr) return nullptr;
  return static_cast<DTEntry *>(value)->lexicon;
}

TAMR_ERROR oneword_dt_Transcribe(FeOneword *o, LexDT *lexicon, TAMR_U16 wordId, KX_HSAFE hDb, const char *tag) {
  DTMainContext ctx{};
  ctx.heap = o->rsrc->pHeap;
  ctx.log = o->rsrc->pLog;
  ctx.module = &tts_kx_modInfoFeOneword;
  ctx.allocator = &o->alloc;
  ctx.lingdb = o->ld;
  ctx.depes = o->depes;
  ctx.hDepes = o->hDepes;
  ctx.phonmap = o->phonmap;
  ctx.hPhonmap = o->hPhonmap;
  ctx.mapTreePhones = o->mapTreePhones;
  ctx.noRich = o->noRich;
  for (int i = 0; i < 3; ++i) ctx.layers[i] = DTLayer{&o->layers[i].text, &o->layers[i].capacity};
  ctx.appendPhon = &oneword_dt_loc_AppendPhon;
  ctx.owner = o;
  return tts_kx_dt_Main(&ctx, wordId, hDb, lexicon, tag);
}
