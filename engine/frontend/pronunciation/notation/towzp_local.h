// What the rewriter's source files share beyond towzp.h.
#ifndef KX_FRONTEND_PRONUNCIATION_TOWZP_LOCAL_H
#define KX_FRONTEND_PRONUNCIATION_TOWZP_LOCAL_H

#include "frontend/pronunciation/notation/towzp.h"

// tts_kx_dct_FindLongestMatch that also tells why nothing matched: a
// lookup that ran out of memory sets *failure to KX_TOWZP_ERR_NO_MEMORY
// (other lookup failures only end the search, as for the public call).
TAMR_U32 towzp_loc_FindLongestMatch(dct *dictionary, const char *text, const char **value, TAMR_ERROR *failure);

#endif
