// Helpers shared by the model loading (lid_models.cpp) and the scoring
// (lid_identify.cpp) of the language identification.
#ifndef KX_FRONTEND_WORDPARSERS_LID_LOCAL_H
#define KX_FRONTEND_WORDPARSERS_LID_LOCAL_H

#include "frontend/wordparsers/lid.h"

// Logs public message 48000 and returns KX_LID_ERR_NO_MEMORY.
TAMR_ERROR lid_loc_NoMemory(FeLidObject *o);

// One lookup of `key` in sub-dictionary `name` of the set's source: the
// first value (borrowed from the service until its next lookup) or null
// when the key is absent.
TAMR_ERROR lid_loc_Lookup(FeLidObject *o, TAMR_S16 source, const char *name, const char *key, const char **value,
                          uint8_t *separator);
// The same through the part lookup over o->u8WordDictParts parts.
TAMR_ERROR lid_loc_PartLookup(FeLidObject *o, TAMR_S16 source, const char *name, const char *key,
                              const char **value, uint8_t *separator);

// Copies at most size - 1 bytes of text[0, length) and a terminator.
void lid_loc_CopyCut(char *dst, TAMR_U32 size, const char *text, TAMR_U32 length);

#endif
