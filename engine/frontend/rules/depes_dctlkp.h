// What the rewrite grammars use of the dictionary-lookup service: the
// registry name "FE_DCTLKP" and the leading slots of its interface table up
// to LookupUtf, in the service's slot order. The service's own table begins
// with exactly these slots, so its registry entry can be read through this
// view.
#ifndef KX_FRONTEND_RULES_DEPES_DCTLKP_H
#define KX_FRONTEND_RULES_DEPES_DCTLKP_H

#include "kx_tts.h"

constexpr const char *KX_DEPES_DCTLKP_NAME = "FE_DCTLKP";

// Dictionary selector asking the main dictionary for the first entry only.
constexpr TAMR_U16 KX_DEPES_DCT_FIRST_ENTRY = 0xFFFF;

typedef void (*KxDctLkpSlot)(void);

struct DepesDctLkpView {
  KxDctLkpSlot pfReserved[4];
  KxDctLkpSlot pfObjOpen;
  KxDctLkpSlot pfObjClose;
  KxDctLkpSlot pfObjReopen;
  KxDctLkpSlot pfTokenize;
  KxDctLkpSlot pfGetDataBlock;
  KxDctLkpSlot pfQueryDictExists;
  KxDctLkpSlot pfQueryLidDictExists;
  KxDctLkpSlot pfCheckVersion;
  // Looks `key` up in the sub-dictionary `subDict`. On entry *selector
  // chooses the dictionary and how many entries; on return it holds the
  // number of results, *results the service's array of NUL-terminated
  // result strings (valid until the next lookup through the service) and
  // *separator the sub-dictionary's field separator.
  TAMR_ERROR (*pfLookupUtf)(KX_HSAFE hDct, const char *subDict, const char *key, char ***results, TAMR_U16 *selector,
                            uint8_t *separator);
};

#endif
