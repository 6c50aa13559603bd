// Knowledge-base data names and the "fecfg" helpers of the morpho-syntax.
#include "frontend/morphosyntax/kbaux.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// Maps morpho-syntax settings to the text other components need: broker names for the
// knowledge-base files, and values and part-of-speech codes read from "fecfg". The public lookups
// build a key and go through kbaux_loc_Fecfg, which returns a pointer and a length into storage
// owned by the lookup service. They copy what they need into the caller's buffer before the next
// lookup. Each public function checks its pointers and a zero size first, because the copying code
// relies on room for at least the terminator.
TAMR_ERROR tts_kx_kbaux_BuildBrokerString(RsrcRecord *rsrc, const char *base, char *buffer, TAMR_U32 size) {
  if (rsrc == nullptr || base == nullptr || buffer == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  buffer[0] = 0;
  const char *language = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &language);
  if (e != 0) return e;
  if (language == nullptr) language = "";
  // With base "flex" and language "xx" this becomes "mosynt_flex_xx". The array has one byte
  // beyond the limit for the terminator, and a longer name is refused instead of being composed in
  // cut form.
  char name[KX_KBAUX_NAME_MAX + 1] = "mosynt_";
  tts_kx_auxil_strlcat(name, base, sizeof name);
  tts_kx_auxil_strlcat(name, "_", sizeof name);
  if (tts_kx_auxil_strlcat(name, language, sizeof name) > KX_KBAUX_NAME_MAX) return KX_MOSYNT_ERR_TOO_LONG;
  const TAMR_ERROR c = tts_kx_brokeraux_ComposeBrokerString(rsrc, name, KX_BRKAUX_FRONTEND, 1, language, nullptr,
                                                            nullptr, buffer, size);
  return c != 0 ? (c | KX_MOSYNT_ERR_DATA) : 0;
}

namespace {

// The first value of `key` in "fecfg", up to the reported separator: the
// value stays in the lookup service's storage until its next lookup.
TAMR_ERROR kbaux_loc_Fecfg(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key, const char **value,
                           size_t *length) {
  *value = nullptr;
  *length = 0;
  if (dct == nullptr || dct->LookupUtf == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = dct->LookupUtf(hDct, "fecfg", key, &results, &count, &separator);
  // A missing key returns 0 with *value still null, so callers must test the pointer as well as
  // the code.
  if (e != 0 || count == 0 || results == nullptr || results[0] == nullptr) return e;
  const char *v = results[0];
  size_t n = 0;
  while (v[n] != 0 && (separator == 0 || (uint8_t)v[n] != separator)) ++n;
  *value = v;
  *length = n;
  return 0;
}

// Requires size >= 1, since size - 1 would wrap at 0. With size 8 at most 7 bytes are copied. The
// source needs no terminator at n, which suits a value ending at a separator.
void kbaux_loc_Copy(char *out, TAMR_U32 size, const char *text, size_t n) {
  if (n > size - 1) n = size - 1;
  tts_kx_cstdlib_memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

TAMR_ERROR tts_kx_com_mosynt_GetCfgParamVal(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key,
                                            const char *fallback, char *value, TAMR_U32 size) {
  if (key == nullptr || value == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  if (fallback == nullptr) fallback = "";
  // The fallback goes in before the lookup, so a failed lookup or a missing key leaves it in
  // place. A key that is present with an empty first field replaces it with an empty string.
  kbaux_loc_Copy(value, size, fallback, tts_kx_cstdlib_strlen(fallback));
  const char *found = nullptr;
  size_t n = 0;
  const TAMR_ERROR e = kbaux_loc_Fecfg(hDct, dct, key, &found, &n);
  if (e == 0 && found != nullptr) kbaux_loc_Copy(value, size, found, n);
  return e;
}

TAMR_ERROR tts_kx_com_mosynt_UseMosynt(KX_HSAFE hDct, const IFeDctLkp *dct, TAMR_U32 *use) {
  if (use == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *use = 0;
  char value[8];
  const TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(hDct, dct, "mosynt_usemosynt", "NO", value, sizeof value);
  // The comparison is exact, so "Yes" leaves *use at 0, as does a failed lookup.
  if (e == 0 && (tts_kx_cstdlib_strcmp(value, "yes") == 0 || tts_kx_cstdlib_strcmp(value, "YES") == 0)) *use = 1;
  return e;
}

TAMR_ERROR tts_kx_com_mosynt_GetBacktransPOS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *pos, char *output,
                                             TAMR_U32 size) {
  if (pos == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  output[0] = 0;
  // "backtrans_" and at most 128 characters of the name, cut at its "(".
  char key[10 + 128 + 1] = "backtrans_";
  const size_t prefix = tts_kx_cstdlib_strlen(key);
  size_t n = 0;
  // For "N(x" the key becomes "backtrans_N". The limit of 128 matches the room reserved in key,
  // leaving the last byte for the terminator.
  while (n < 128 && pos[n] != 0 && pos[n] != '(') {
    key[prefix + n] = pos[n];
    ++n;
  }
  key[prefix + n] = 0;
  const char *found = nullptr;
  size_t length = 0;
  const TAMR_ERROR e = kbaux_loc_Fecfg(hDct, dct, key, &found, &length);
  // The name also supplies the code when the lookup fails, although the error is still returned.
  // An empty value found in the dictionary gives an empty output instead.
  const char *code = found != nullptr ? found : pos;
  if (size > 1 && code[0] != 0 && (found == nullptr || length > 0)) {
    output[0] = code[0];
    output[1] = 0;
  }
  return e;
}

TAMR_ERROR tts_kx_com_mosynt_GetBacktrans2POS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *codes,
                                              TAMR_U32 size, char *output) {
  if (codes == nullptr || output == nullptr || size == 0) return KX_MOSYNT_ERR_INVALID_ARG;
  output[0] = 0;
  size_t used = 0;
  for (const char *c = codes; *c != 0; ++c) {
    if (*c == '\\') continue;
    char key[] = "backtrans2_?";
    // Overwrites the "?" placeholder, the last character before the terminator.
    key[sizeof key - 2] = *c;
    const char *value = nullptr;
    size_t n = 0;
    const TAMR_ERROR e = kbaux_loc_Fecfg(hDct, dct, key, &value, &n);
    if (e != 0) return e;
    if (value == nullptr || n == 0) continue;
    const size_t separator = used > 0 ? 1 : 0;
    // Room for a separator and the terminator is always reserved. With size 8 and 3 bytes used, a
    // 3-byte value passes (7 < 8) and ends with the terminator at index 7. A value that is skipped
    // does not stop later, shorter ones.
    if (used + n + 1 >= size) continue;
    if (separator != 0) output[used++] = '\\';
    tts_kx_cstdlib_memcpy(output + used, value, n);
    used += n;
    output[used] = 0;
  }
  return 0;
}
