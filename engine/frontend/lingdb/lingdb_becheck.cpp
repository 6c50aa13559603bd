// Back-end consistency check of the linguistic database. The rules and
// repairs are not written yet: the operation answers "not supported".
#include "frontend/lingdb/lingdb_int.h"

TAMR_ERROR tts_kx_LD_checkBEConsistency(KX_HSAFE hDb, TAMR_U32 checks, TAMR_U32 repairs, TAMR_U16 *recId,
                                        char *errorText) {
  (void)checks;
  (void)repairs;
  if (recId != nullptr && errorText != nullptr) {
    *recId = 0;
    errorText[0] = 0;
  }
  if (LD_objFromHandle(hDb) == nullptr) return LD_ERR_INVALID_HANDLE;
  return LD_ERR_NOT_SUPPORTED;
}
