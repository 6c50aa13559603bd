// The configuration helpers of the tagging components.
#include "frontend/tagging/tagcfg.h"

#include "frontend/morphosyntax/kbaux.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// Reads switches, numbers and texts for the tagging components from the dictionary, the parameter
// store and the linguistic database. The readers first set their result to off, zero or no text,
// then overwrite it once a lookup succeeds, so an unset entry returns 0 like a found one and the
// caller tells them apart by the value. The switch readers share one case-sensitive test, under
// which "Yes" counts as off. The field readers ask whether a field is set before reading it.
bool tts_kx_tagging_IsYes(const char *value) {
  return tts_kx_cstdlib_strcmp(value, "yes") == 0 || tts_kx_cstdlib_strcmp(value, "YES") == 0;
}

TAMR_ERROR tts_kx_tagging_UIntParam(const RsrcRecord *rsrc, const char *name, TAMR_U32 *value) {
  *value = 0;
  // A record without a parameter store is treated like a missing parameter, not as an error.
  if (rsrc->pParamc == nullptr) return 0;
  const char *text = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, name, &text);
  if (e == KX_PARAMC_ERR_NOT_FOUND) return 0;
  if (e != 0) return e;
  if (text != nullptr && text[0] != 0) *value = (TAMR_U32)tts_kx_cstdlib_strtoul(text, nullptr, 10);
  return 0;
}

TAMR_ERROR tts_kx_com_useStatHmogrphMosyntOff(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag,
                                              const char *fallback) {
  char value[8];
  *flag = 0;
  const TAMR_ERROR e =
      tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "stathmogrph_fepos_mosyntoff", fallback, value, sizeof value);
  // The buffer is looked at only after success, because a failed call need not have filled it.
  if (e == 0) *flag = tts_kx_tagging_IsYes(value) ? 1 : 0;
  return e;
}

TAMR_ERROR tts_kx_checkUsePKUPOS(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag) {
  char value[8];
  *flag = 0;
  const TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "mosynt_usepkupos", "", value, sizeof value);
  if (e == 0) *flag = tts_kx_tagging_IsYes(value) ? 1 : 0;
  return e;
}

// "usecompound": on only when the key has exactly one value and it reads
// "yes" or "YES".
TAMR_ERROR tts_kx_statcomp_useStatCOMP(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag) {
  *flag = 0;
  char **results = nullptr;
  // Starts at a value other than 1, so a lookup that leaves the count alone cannot pass for a
  // single value.
  TAMR_U16 count = 0xFFFF;
  uint8_t separator = 0;
  const TAMR_ERROR e = dct->LookupUtf(hDct, "fecfg", "usecompound", &results, &count, &separator);
  if (e != 0 || count != 1 || results == nullptr || results[0] == nullptr) return e;
  char value[8];
  TAMR_U32 n = 0;
  // Copies at most seven characters, leaving room for the NUL. With separator '|', "yes|x" stops
  // at n = 3 and is compared as "yes".
  while (results[0][n] != 0 && (uint8_t)results[0][n] != separator && n < sizeof value - 1) {
    value[n] = results[0][n];
    ++n;
  }
  value[n] = 0;
  // True when the copy stopped at the end of the value or at the separator, false when it stopped
  // because the buffer was full.
  const bool cut = results[0][n] == 0 || (uint8_t)results[0][n] == separator;
  *flag = cut && tts_kx_tagging_IsYes(value) ? 1 : 0;
  return 0;
}


TAMR_ERROR tts_kx_tagging_Text(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char **text,
                               TAMR_U16 *length) {
  *text = "";
  if (length != nullptr) *length = 0;
  TAMR_U16 set = 0;
  TAMR_ERROR e = ld->LD_enquireField(hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = ld->LD_readDirectField(hDb, rec, field, &data, &count)) != 0) return e;
  // The count includes the NUL, so "ab" is stored with count 3 and data[2] must be 0.
  if (data != nullptr && count > 0 && static_cast<const char *>(data)[count - 1] == 0) {
    *text = static_cast<const char *>(data);
    if (length != nullptr) *length = count;
  }
  return 0;
}

TAMR_ERROR tts_kx_tagging_U16(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, TAMR_U16 *value) {
  *value = 0;
  TAMR_U16 set = 0;
  TAMR_ERROR e = ld->LD_enquireField(hDb, rec, field, &set);
  if (e != 0 || set == 0) return e;
  TAMR_U16 count = 0;
  return ld->LD_readField(hDb, rec, field, 1, value, &count);
}

TAMR_ERROR tts_kx_tagging_SentenceText(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 *sentence, const char **text,
                                       TAMR_U16 *length) {
  *text = nullptr;
  *length = 0;
  TAMR_ERROR e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, sentence);
  TAMR_U16 set = 0;
  if (e == 0) e = ld->LD_enquireField(hDb, *sentence, LD_SE_TEXT, &set);
  if (e != 0 || set == 0) return e;
  void *data = nullptr;
  TAMR_U16 count = 0;
  if ((e = ld->LD_readDirectField(hDb, *sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
  if (data == nullptr || count <= 1) return 0;
  // The stored length counts the terminator; a text without one is not read.
  const char *t = static_cast<const char *>(data);
  // The scan is bounded by the count, and the first NUL ends the text: "ab" with count 3 gives n =
  // 2 and length 3. Since n stays below count here, n + 1 fits in 16 bits.
  TAMR_U16 n = 0;
  while (n < count && t[n] != 0) ++n;
  if (n == 0 || n == count) return 0;
  *text = t;
  *length = (TAMR_U16)(n + 1);
  return 0;
}

