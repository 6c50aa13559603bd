// The tag pass's token table and its last step, shared by the pass and its
// tests: the step can be handed tables the earlier steps never build.
#ifndef KX_FRONTEND_NORMALISATION_LANGTAGS_INTERNAL_H
#define KX_FRONTEND_NORMALISATION_LANGTAGS_INTERNAL_H

#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

enum LangTagsAction : uint8_t { kLangTagsNone, kLangTagsInsert, kLangTagsDelete };

// One token of the sentence (id != 0) or one region token to create (id 0,
// kLangTagsInsert); `domain` indexes the pass's domain names, 0 being the
// default domain.
struct LangTagsEntry {
  TAMR_U16 id, start, end;
  TAMR_U32 type;
  LangTagsAction action;
  TAMR_U16 domain;
  char cls;
  bool adjusted, langFlag, hasLangMap;
};

// Applies `table` (`count` entries, borrowed) to the current sentence's token
// records: deletes, and creates each insert after the entry before it (which
// must have a record, else message 33004). Only the default domain
// `defaultDomain` (null: "normal") is known.
TAMR_ERROR tts_kx_langtags_loc_ApplyTable(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb,
                                          const LangTagsEntry *table, TAMR_U32 count,
                                          const char *defaultDomain);

#endif
