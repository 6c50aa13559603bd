// How the token normaliser reads and changes the sentence in the database:
// the sentence text and token-record fields, the test that keeps matches
// from cutting basic tokens, the dump, writing an expansion as a new
// TOKEN_INT_TN record over the basic records it replaces, the domain ranges
// of the escape regions, and the small per-sentence lists.
#ifndef KX_FRONTEND_NORMALISATION_TOKENTN_SENTENCE_H
#define KX_FRONTEND_NORMALISATION_TOKENTN_SENTENCE_H

#include "frontend/normalisation/tokentn_local.h"

// Longest tag taken from a token record, its NUL included.
constexpr TAMR_U16 KX_TOKENTN_TAG_BYTES = 32;

TAMR_ERROR tts_kx_tokentn_ReadSentence(TokenTnObject *o);

TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_FROMPOS(TokenTnObject *o, TAMR_U16 id, TAMR_U16 *value);
TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_TOPOS(TokenTnObject *o, TAMR_U16 id, TAMR_U16 *value);
// Leaves *value as it was when the record has no type.
TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_TYPE(TokenTnObject *o, TAMR_U16 id, TAMR_U32 *value);
// `tag` has KX_TOKENTN_TAG_BYTES bytes; empty when the record has none.
TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_TNTAG(TokenTnObject *o, TAMR_U16 id, char *tag);
// Pointers into the database; LANGMAP leaves *value as it was when absent,
// NORM gives null.
TAMR_ERROR tts_kx_tokenRecordReadFieldLD_T_LANGMAP(TokenTnObject *o, TAMR_U16 id, const char **value);
TAMR_ERROR tts_kx_tokenRecordDirectReadFieldLD_T_NORM(TokenTnObject *o, TAMR_U16 id, const char **value);

// 1 when [span.from, span.to) starts or ends strictly inside a basic token.
TAMR_U32 tts_kx_partialMatchFoundInBasicToken(TokenTnObject *o, TnKey span, const char *tokenName);

TAMR_ERROR tts_kx_dumpTokenRecordsInLingDB(TokenTnObject *o, const char *title, TAMR_U32 withPrefix);

// The record after which the expansion of the span goes (0: first).
TAMR_ERROR tts_kx_move2PreviousNonUserTNLingDBTokenRec(TokenTnObject *o, TAMR_U16 from, TAMR_U16 to,
                                                       TAMR_U16 *record);
// Writes the TOKEN_INT_TN record of `expansion` (from byte `offset` on),
// with the object's output alignment and language map.
TAMR_ERROR tts_kx_saveExpansionInLingDB(TokenTnObject *o, const char *tokenName, const char *expansion,
                                        TAMR_U16 offset, TAMR_U16 after, TAMR_U16 *created, TnKey span);
// Deletes the basic records inside the span; a failed deletion is returned.
TAMR_ERROR tts_kx_deleteSubsumedTokensInLingDB(TokenTnObject *o, TnKey span);

TAMR_ERROR tts_kx_setDomainsOnSentence(TokenTnObject *o);
TAMR_ERROR tts_kx_mergeDomainsOnSentence(TokenTnObject *o);

TAMR_ERROR tts_kx_initSolutionList(TokenTnObject *o);
void tts_kx_freeSolutionList(TokenTnObject *o);
TAMR_ERROR tts_kx_resetSolutionList(TokenTnObject *o, TAMR_U16 n);
TAMR_ERROR tts_kx_initMatchList(TokenTnObject *o);
void tts_kx_freeMatchList(TokenTnObject *o);
TAMR_ERROR tts_kx_resetMatchList(TokenTnObject *o, TAMR_U16 n);
TAMR_ERROR tts_kx_initAlignmentData(TokenTnObject *o);
void tts_kx_freeAlignmentData(TokenTnObject *o);
void tts_kx_resetAlignmentData(TokenTnObject *o);

#endif
