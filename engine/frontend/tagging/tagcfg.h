// Configuration that the tagging components read alike: "fecfg" switches
// (on for exactly "yes" or "YES") and decimal parameters.
#ifndef KX_FRONTEND_TAGGING_TAGCFG_H
#define KX_FRONTEND_TAGGING_TAGCFG_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

bool tts_kx_tagging_IsYes(const char *value);
// A decimal parameter; absent or the empty text reads as 0. Other failures
// of the store are returned.
TAMR_ERROR tts_kx_tagging_UIntParam(const RsrcRecord *rsrc, const char *name, TAMR_U32 *value);

// "stathmogrph_fepos_mosyntoff", with `fallback` when it has no value.
TAMR_ERROR tts_kx_com_useStatHmogrphMosyntOff(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag,
                                              const char *fallback);
// "mosynt_usepkupos"; no value is off.
TAMR_ERROR tts_kx_checkUsePKUPOS(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag);
// "usecompound": on only when the key has exactly one value and it reads
// "yes" or "YES" (cut at the returned separator).
TAMR_ERROR tts_kx_statcomp_useStatCOMP(const IFeDctLkp *dct, KX_HSAFE hDct, TAMR_U32 *flag);

// A text field read in place ("" when absent or without its terminator;
// *length with the NUL) and a u16 field (0 when absent).
TAMR_ERROR tts_kx_tagging_Text(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, const char **text,
                               TAMR_U16 *length = nullptr);
TAMR_ERROR tts_kx_tagging_U16(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field, TAMR_U16 *value);

// The current sentence and its text read in place: null unless the field
// is set and holds more than its terminator; *length is the text's length
// with the NUL.
TAMR_ERROR tts_kx_tagging_SentenceText(const iLingDB *ld, KX_HSAFE hDb, TAMR_U16 *sentence, const char **text,
                                       TAMR_U16 *length);

#endif
