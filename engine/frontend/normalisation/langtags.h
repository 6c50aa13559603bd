// Domain and language tags of the sentence's regions: the TOKEN_USER_TN
// region tokens and the language maps of TOKEN_INT_TN tokens are merged
// into one (class letter, domain) pair per text byte, repaired at word
// boundaries, and written back as one TOKEN_USER_TN token per run of equal
// pairs, tagged with the domain alone or "domain_language". Regions of the
// domain "phon" stay as they are.
#ifndef KX_FRONTEND_NORMALISATION_LANGTAGS_H
#define KX_FRONTEND_NORMALISATION_LANGTAGS_H

#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

constexpr TAMR_U32 KX_LANGTAGS_MSG_NO_CREATE_AFTER = 33004;

// `escDomains` is the escape-domain list, each name closed by '|' (null:
// absent, which a region token refuses); `defaultDomain` the domain of
// ordinary text (null: "normal"); `text` the sentence text the token
// positions index when it is not yet written back (null: LD_SE_TEXT).
TAMR_ERROR tts_kx_updateTokenDomainLanguageTags(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb,
                                                const char *escDomains, const char *defaultDomain,
                                                const char *text = nullptr);

#endif
