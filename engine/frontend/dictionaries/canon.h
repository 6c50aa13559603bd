// Settings of the dictionary service's canonical forms and tokenising, read
// from "fecfg" when the service opens and reopens: the punctuation set
// "punc", the switch "canonmapdomain", the domain list "domdef" with the
// character sets <domain>_alpha, _digit and _punc, and the canonical maps
// "canonmap[_<domain>]" and "canonmapg2pdct[_<domain>]" with their usage
// "canonmapusage[_<domain>]" ("all", "g2pdct", "nocaseconv").
#ifndef KX_FRONTEND_DICTIONARIES_CANON_H
#define KX_FRONTEND_DICTIONARIES_CANON_H

#include "frontend/dictionaries/dctlkp_local.h"

// Reads punctuation, domain switching, domain definitions and the maps of
// the domain "normal". A missing "punc" entry gives KX_DCTLKP_ERR_NO_MEMORY.
TAMR_ERROR dctlkp_loc_LoadTextSettings(DctLkpObject *o);
// Frees what dctlkp_loc_LoadTextSettings read and resets the switches.
void dctlkp_loc_FreeTextSettings(DctLkpObject *o);

// Passes the markers at or before `position` (relative to the output
// position of the first marker), starting at *markerIndex; the last
// SET_LANG among them sets *domain to the index of the domain of its name,
// or 999 when none has it.
void tts_kx_fe_dctlkp_LangAndDomCheck(const DctLkpObject *o, const MarkerT *markers, TAMR_U32 count,
                                      TAMR_U32 position, TAMR_U32 *markerIndex, TAMR_U16 *domain);

#endif
