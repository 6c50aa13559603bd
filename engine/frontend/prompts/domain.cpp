// Domain records and the chunk list of prompt matching.
#include "frontend/prompts/domain.h"

#include "platform/cstdlib.h"
#include "platform/rsrc.h"

namespace {

// Keeps the prompt databases of one domain in a vector that owns them, and manages the linked
// chunks that say where matching may take place. A record must be opened before databases are
// checked or added, and closing it closes them through the element callback here. Adding does not
// look for duplicates, so the name check is a separate call to make first.
void hlp_CloseDatabase(void *elem, KxHeap *) { tts_kx_activeprompt_db_ObjClose(*(activeprompt_db **)elem); }
// Handles are copied as they are; closing stays with the one element.
int hlp_CopyHandle(const void *, KxHeap *, void *) { return 1; }
constexpr VectorElemDesc kDatabaseDesc = {sizeof(activeprompt_db *), hlp_CopyHandle, hlp_CloseDatabase};

}  // namespace

TAMR_ERROR tts_kx_domain_ObjOpen(void *, KX_HRESOURCE hRsrc, TAMR_U32, domain *record) {
  if (record == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  // The record is reset only after this lookup succeeds, so a failure here leaves it as it was.
  if (TAMR_ERROR rc = tts_kx_InitRsrcFunction(hRsrc, &rsrc)) return rc;
  *record = domain{};
  record->hRsrc = hRsrc;
  if (!tts_kx_vector_ObjOpen(rsrc->pHeap, 2, &record->pDatabases, kDatabaseDesc)) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
    // Works on a half-opened record, because closing skips a null vector.
    tts_kx_domain_ObjClose(record);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  return 0;
}

TAMR_ERROR tts_kx_domain_ObjClose(domain *record) {
  if (record == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  if (record->pDatabases != nullptr) tts_kx_vector_ObjClose(record->pDatabases);
  // Clearing the pointer makes a second close do nothing.
  record->pDatabases = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_domain_checkIfPresent(domain *record, activeprompt_db *database) {
  if (record == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  // A database without a name can't clash, so several of them may share a record.
  if (database == nullptr || database->pName == nullptr || database->pName[0] == 0) return 0;
  const TAMR_U32 n = tts_kx_vector_GetSize(record->pDatabases);
  for (TAMR_U32 i = 0; i < n; ++i) {
    activeprompt_db **have = nullptr;
    // The elements are themselves pointers, so this yields the address of the stored pointer and
    // the name needs a second dereference.
    tts_kx_vector_GetElemAt(record->pDatabases, i, (void **)&have);
    if ((*have)->pName != nullptr && tts_kx_cstdlib_strcmp((*have)->pName, database->pName) == 0) {
      return KX_DOMAIN_ERR_ALREADY_DEFINED;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_domain_AddActivePromptDb(domain *record, activeprompt_db *database) {
  if (record == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  return tts_kx_vector_Add(record->pDatabases, &database) ? 0 : KX_DOMAIN_ERR_NO_MEMORY;
}

// A null record reads as 0, the same as one whose flag was not set.
TAMR_U32 tts_kx_domain_GetConsulted(const domain *record) { return record != nullptr ? record->u32Consulted : 0; }

TAMR_ERROR tts_kx_domain_SetConsulted(domain *record, TAMR_U32 flag) {
  if (record == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  record->u32Consulted = flag;
  return 0;
}

CILE *tts_kx_CILE_New(KxHeap *heap, TAMR_U32 active, TAMR_U32 begin, TAMR_U32 length) {
  CILE *c = tts_kx_heap_New<CILE>(heap);
  if (c == nullptr) return nullptr;
  c->u32Active = active;
  c->u32Begin = begin;
  c->u32Length = length;
  return c;
}

void tts_kx_CILE_Free(CILE *chunk, KxHeap *heap) {
  while (chunk != nullptr) {
    // The link must be read before the chunk that holds it is freed.
    CILE *next = chunk->pNext;
    tts_kx_heap_Free(heap, chunk);
    chunk = next;
  }
}

// Changes this chunk alone; its link to the next one stays, so the chain remains intact.
TAMR_ERROR tts_kx_CI_Update(KxHeap *, CILE *chunk, TAMR_U32 active, TAMR_U32 begin, TAMR_U32 length) {
  if (chunk == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  chunk->u32Active = active;
  chunk->u32Begin = begin;
  chunk->u32Length = length;
  return 0;
}
