// The morpho-syntax's configuration helpers over "fecfg", and the loaders
// and word analysis that stand in for the knowledge bases until they exist.
#include "frontend/morphosyntax/mosynt_least.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// The first value of `key` cut at the reported separator, copied into
// `value` (size bytes, cut); *present tells whether the key has a value.
TAMR_ERROR hlp_Fecfg(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key, char *value, TAMR_U32 size,
                     bool *present) {
  *present = false;
  if (size > 0) value[0] = 0;
  if (dct == nullptr || dct->LookupUtf == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = dct->LookupUtf(hDct, "fecfg", key, &results, &count, &separator);
  if (e != 0 || count == 0 || results == nullptr || results[0] == nullptr) return e;
  *present = true;
  TAMR_U32 n = 0;
  const char *v = results[0];
  while (v[n] != 0 && (separator == 0 || (uint8_t)v[n] != separator) && n + 1 < size) ++n;
  if (size > 0) {
    tts_kx_cstdlib_memcpy(value, v, n);
    value[n] = 0;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_com_mosynt_UseMosynt(KX_HSAFE hDct, const IFeDctLkp *dct, TAMR_U32 *use) {
  if (use == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *use = 0;
  char value[8];
  bool present = false;
  const TAMR_ERROR e = hlp_Fecfg(hDct, dct, "mosynt_usemosynt", value, sizeof value, &present);
  if (e == 0 && present && (tts_kx_cstdlib_strcmp(value, "yes") == 0 || tts_kx_cstdlib_strcmp(value, "YES") == 0))
    *use = 1;
  return e;
}

TAMR_ERROR tts_kx_com_mosynt_GetCfgParamVal(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key,
                                            const char *fallback, char *value, TAMR_U32 size) {
  if (key == nullptr || value == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  bool present = false;
  const TAMR_ERROR e = hlp_Fecfg(hDct, dct, key, value, size, &present);
  if (e == 0 && !present) tts_kx_auxil_strlcpy(value, fallback != nullptr ? fallback : "", size);
  return e;
}

TAMR_ERROR tts_kx_com_mosynt_GetBacktransPOS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *pos, char *output,
                                             TAMR_U32 size) {
  if (pos == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  char key[128];
  if (tts_kx_auxil_strlcpy(key, "backtrans_", sizeof key) + tts_kx_cstdlib_strlen(pos) >= sizeof key) {
    tts_kx_auxil_strlcpy(output, pos, size);
    return 0;
  }
  tts_kx_auxil_strlcat(key, pos, sizeof key);
  bool present = false;
  const TAMR_ERROR e = hlp_Fecfg(hDct, dct, key, output, size, &present);
  if (e == 0 && !present) tts_kx_auxil_strlcpy(output, pos, size);
  return e;
}

TAMR_ERROR tts_kx_com_mosynt_GetBacktrans2POS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *codes,
                                              TAMR_U32 size, char *output) {
  if (codes == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  output[0] = 0;
  bool first = true;
  for (const char *c = codes; *c != 0; ++c) {
    if (*c == '\\') continue;
    char key[16] = "backtrans2_";
    const size_t at = tts_kx_cstdlib_strlen(key);
    key[at] = *c;
    key[at + 1] = 0;
    char mapped[64];
    bool present = false;
    const TAMR_ERROR e = hlp_Fecfg(hDct, dct, key, mapped, sizeof mapped, &present);
    if (e != 0) return e;
    if (!present) {
      mapped[0] = *c;
      mapped[1] = 0;
    }
    if (!first) tts_kx_auxil_strlcat(output, "\\", size);
    tts_kx_auxil_strlcat(output, mapped, size);
    first = false;
  }
  return 0;
}

TAMR_ERROR tts_kx_kbsymtab_LoadData(KX_HRESOURCE, KbSymTab *symtab, TAMR_U32) {
  if (symtab != nullptr) symtab->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_kbsymtab_UnloadData(KX_HRESOURCE, KbSymTab *symtab) {
  if (symtab != nullptr) symtab->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_fst_LoadData(KX_HRESOURCE, FstSeqs *fst) {
  if (fst != nullptr) fst->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_fst_UnloadData(KX_HRESOURCE, FstSeqs *fst) {
  if (fst != nullptr) fst->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_wgram_LoadData(KX_HRESOURCE, WGram *wgram) {
  if (wgram != nullptr) wgram->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_wgram_UnloadData(KX_HRESOURCE, WGram *wgram) {
  if (wgram != nullptr) wgram->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_kblex_InitLex(KX_HRESOURCE, const void *, KX_HSAFE, const IFeDctLkp *, TAMR_U32, KbLex *lex) {
  if (lex != nullptr) lex->loaded = 0;
  return 0;
}
TAMR_ERROR tts_kx_kblex_FinishLex(KX_HRESOURCE, KbLex *lex) {
  if (lex != nullptr) lex->loaded = 0;
  return 0;
}

void tts_kx_mosynt_ResetMosyntWS(MosyntContext *, MosyntWS *ws) {
  if (ws == nullptr) return;
  for (int i = 0; i < 5; ++i) {
    if (i != 2) ws->text[i][0] = 0;
  }
  tts_kx_cstdlib_memset(ws->tail, 0, sizeof ws->tail);
}

TAMR_ERROR tts_kx_mosynt_StartWordAnalysis(MosyntContext *context, const KbSymTab *, const KbLex *, const KbLex *,
                                           const KbLex *, const WGram *, const FstSeqs *,
                                           MosyntWordAnaDesc *analysis) {
  if (analysis == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *analysis = MosyntWordAnaDesc{};
  if (context != nullptr) analysis->table = static_cast<const MosyntLeastReadings *>(context->pReserved[0]);
  return 0;
}

TAMR_ERROR tts_kx_mosynt_WordAnalysis(MosyntContext *, MosyntWordAnaDesc *analysis, const char *, TAMR_U32,
                                      TAMR_U32, TAMR_U32, TAMR_U32 *found, TAMR_S32 *bestScore) {
  TAMR_U32 n = 0;
  TAMR_S32 best = 0;
  if (analysis != nullptr) {
    const MosyntLeastReadings *t = analysis->table;
    n = t != nullptr && t->items != nullptr ? t->count : 0;
    for (TAMR_U32 i = 0; i < n; ++i)
      if (i == 0 || t->items[i].score < best) best = t->items[i].score;
    analysis->readings = n;
    analysis->cursor = 0;
  }
  if (found != nullptr) *found = n;
  if (bestScore != nullptr) *bestScore = best;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_SkipToFirstOptimalReading(MosyntContext *, MosyntWordAnaDesc *analysis) {
  if (analysis == nullptr) return 0;
  analysis->cursor = 0;
  const MosyntLeastReadings *t = analysis->table;
  if (t == nullptr || analysis->readings == 0) return 0;
  TAMR_U32 best = 0;
  for (TAMR_U32 i = 1; i < analysis->readings; ++i)
    if (t->items[i].score < t->items[best].score) best = i;
  analysis->cursor = best;
  return 0;
}

namespace {
void hlp_Copy(char *out, TAMR_U32 size, const char *text) {
  if (out == nullptr || size == 0) return;
  const size_t n = text != nullptr ? tts_kx_cstdlib_strlen(text) : 0;
  const size_t m = n < size - 1 ? n : size - 1;
  if (m > 0) tts_kx_cstdlib_memcpy(out, text, m);
  out[m] = 0;
}
}  // namespace

TAMR_ERROR tts_kx_mosynt_GetReading(MosyntContext *, MosyntWordAnaDesc *analysis, TAMR_U32 wrap, TAMR_U32 *returned,
                                    char *morph, TAMR_U32 morphSize, char *phon, TAMR_U32 phonSize,
                                    TAMR_S32 *score) {
  if (returned != nullptr) *returned = 0;
  hlp_Copy(morph, morphSize, "");
  hlp_Copy(phon, phonSize, "");
  if (score != nullptr) *score = 0;
  if (analysis == nullptr || analysis->table == nullptr || analysis->cursor >= analysis->readings) return 0;
  const MosyntLeastReading &r = analysis->table->items[analysis->cursor++];
  hlp_Copy(morph, morphSize, r.morph);
  if (wrap && phon != nullptr && phonSize > 7) {
    hlp_Copy(phon, phonSize - 6, r.phon);
    char *end = phon + tts_kx_cstdlib_strlen(phon);
    tts_kx_cstdlib_memmove(phon + 3, phon, (size_t)(end - phon) + 1);
    tts_kx_cstdlib_memcpy(phon, "\xE2\x97\x84", 3);
    tts_kx_cstdlib_strcat(phon, "\xE2\x97\x84");
  } else {
    hlp_Copy(phon, phonSize, r.phon);
  }
  if (returned != nullptr) *returned = 1;
  if (score != nullptr) *score = r.score;
  return 0;
}

TAMR_ERROR tts_kx_mosynt_FinishWordAnalysis(MosyntContext *, MosyntWordAnaDesc *analysis) {
  if (analysis != nullptr) *analysis = MosyntWordAnaDesc{};
  return 0;
}

TAMR_ERROR tts_kx_mosynt_WZPlusMapping(MosyntContext *, const KbSymTab *, const FstSeqs *, const char *input,
                                       char *output, TAMR_U32 size) {
  if (input == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  constexpr const char kMapped[] = "[KLOV]";
  if (tts_kx_cstdlib_strncmp(input, kMapped, sizeof kMapped - 1) == 0) input += sizeof kMapped - 1;
  const size_t n = tts_kx_cstdlib_strlen(input);
  const size_t m = n < size - 1 ? n : size - 1;
  tts_kx_cstdlib_memmove(output, input, m);
  output[m] = 0;
  return 0;
}
