// The domain record (the prompt databases that name one domain) and the
// chunk list CILE (the stretches of a sentence's text still open to prompt
// matching).
#ifndef KX_FRONTEND_PROMPTS_DOMAIN_H
#define KX_FRONTEND_PROMPTS_DOMAIN_H

#include "frontend/prompts/activeprompt_db.h"
#include "kx_tts.h"
#include "platform/vector.h"

struct domain {
  KX_HRESOURCE hRsrc;
  vector *pDatabases;  // activeprompt_db *, in the order added; closing the vector closes them
  TAMR_U32 u32Consulted;
};

// One chunk of a chain; the chain belongs to whoever made its head.
struct CILE {
  TAMR_U32 u32Active;  // 1 when prompts may be matched here
  TAMR_U32 u32Begin;   // first byte, counted like marker positions
  TAMR_U32 u32Length;
  CILE *pNext;
};

// `unused` is not read. `check` is the owner's check word (not read either).
TAMR_ERROR tts_kx_domain_ObjOpen(void *unused, KX_HRESOURCE hRsrc, TAMR_U32 check, domain *record);
TAMR_ERROR tts_kx_domain_ObjClose(domain *record);
// KX_DOMAIN_ERR_ALREADY_DEFINED when a database of the same non-empty name
// is already in the record.
TAMR_ERROR tts_kx_domain_checkIfPresent(domain *record, activeprompt_db *database);
// The record takes the database over (it is closed with the record).
TAMR_ERROR tts_kx_domain_AddActivePromptDb(domain *record, activeprompt_db *database);
TAMR_U32 tts_kx_domain_GetConsulted(const domain *record);
TAMR_ERROR tts_kx_domain_SetConsulted(domain *record, TAMR_U32 flag);

CILE *tts_kx_CILE_New(KxHeap *heap, TAMR_U32 active, TAMR_U32 begin, TAMR_U32 length);
// Frees `chunk` and every chunk after it.
void tts_kx_CILE_Free(CILE *chunk, KxHeap *heap);
TAMR_ERROR tts_kx_CI_Update(KxHeap *heap, CILE *chunk, TAMR_U32 active, TAMR_U32 begin, TAMR_U32 length);

#endif
