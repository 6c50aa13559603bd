// Steps of rule-set loading shared by the record operations and the readers
// of the text and binary forms.
#ifndef KX_FRONTEND_NORMALISATION_RETTT_LOCAL_H
#define KX_FRONTEND_NORMALISATION_RETTT_LOCAL_H

#include "frontend/normalisation/rettt.h"
#include "platform/log.h"

// Trace-tuning record ids.
constexpr TAMR_U32 RETTT_TRACE_LOAD = 1;
constexpr TAMR_U32 RETTT_TRACE_RULE = 2;
constexpr TAMR_U32 RETTT_TRACE_UNLOAD = 3;

inline KxLog *rettt_loc_Log(const Ruleset *set) { return set->rsrc->pLog; }
inline KxHeap *rettt_loc_Heap(const Ruleset *set) { return set->rsrc->pHeap; }
bool rettt_loc_Tracing(const Ruleset *set);

// Logs 11002 and gives KX_RETTT_ERR_NO_MEMORY.
TAMR_ERROR rettt_loc_NoMemory(const Ruleset *set);
// A heap copy of `length` bytes of `text` and a NUL into *copy.
TAMR_ERROR rettt_loc_CopyText(const Ruleset *set, const char *text, TAMR_U32 length, char **copy);
// Whether `value` is a valid language value (ruleset_IsLng).
bool ruleset_IsLng(const Ruleset *set, const char *value);
// Appends a rule made of `code` (taken over: freed on failure) and a copy of
// the translation; 11023 and KX_RETTT_ERR_APPEND when it cannot be taken.
TAMR_ERROR rettt_loc_AppendRule(Ruleset *set, pcre *code, const char *translation, TAMR_U32 length);

// The text form: the header section, then the rules after "[data]".
TAMR_ERROR ruleset_ReadText(Ruleset *set, const char *data, TAMR_U32 size);
// The binary form "USRT".
TAMR_ERROR ruleset_ReadBinaryRules(Ruleset *set, const void *data, TAMR_U32 size);

#endif
