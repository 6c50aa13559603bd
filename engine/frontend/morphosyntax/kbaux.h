// Names of the morpho-syntax knowledge-base data and the helpers that read
// the front end's configuration dictionary "fecfg" for the components that
// can run the morpho-syntax.
#ifndef KX_FRONTEND_MORPHOSYNTAX_KBAUX_H
#define KX_FRONTEND_MORPHOSYNTAX_KBAUX_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// Longest joined name "mosynt_" + base + "_" + language code.
constexpr TAMR_U32 KX_KBAUX_NAME_MAX = 127;

// The broker string of a knowledge-base file of the current language
// ("langcode"): "mosynt_<base>_<lang>" as front-end data. A name past 127
// characters gives KX_MOSYNT_ERR_TOO_LONG; a failing composer gives its
// code with KX_MOSYNT_ERR_DATA ORed in.
TAMR_ERROR tts_kx_kbaux_BuildBrokerString(RsrcRecord *rsrc, const char *base, char *buffer, TAMR_U32 size);

// Each helper takes the dictionary service's handle and table and passes a
// failing lookup on (the outputs then hold their defaults); a missing key
// is not a failure.

// The first value of `key` in "fecfg" up to its field separator (cut to
// size - 1 bytes), or `fallback` when the key has no value.
TAMR_ERROR tts_kx_com_mosynt_GetCfgParamVal(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key,
                                            const char *fallback, char *value, TAMR_U32 size);
// *use = 1 only when "mosynt_usemosynt" reads "YES" or "yes".
TAMR_ERROR tts_kx_com_mosynt_UseMosynt(KX_HSAFE hDct, const IFeDctLkp *dct, TAMR_U32 *use);
// The one-character code of a part of speech: the first character of the
// value of "backtrans_" + the name cut at its first "(" (the name itself
// when there is none), terminated.
TAMR_ERROR tts_kx_com_mosynt_GetBacktransPOS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *pos, char *output,
                                             TAMR_U32 size);
// The values of "backtrans2_" + each character of a '\'-separated code
// text joined with '\'; characters without a value, and values that do not
// fit `size`, are left out.
TAMR_ERROR tts_kx_com_mosynt_GetBacktrans2POS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *codes,
                                              TAMR_U32 size, char *output);

#endif
