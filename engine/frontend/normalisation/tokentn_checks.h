// The check functions that a rule's check tree calls to validate a
// candidate match: numeric comparisons and presence of a submatch,
// dictionary membership under a token name, AND and OR; and the evaluator
// that walks a tree. Every check appends "TRUE" or "FALSE".
#ifndef KX_FRONTEND_NORMALISATION_TOKENTN_CHECKS_H
#define KX_FRONTEND_NORMALISATION_TOKENTN_CHECKS_H

#include "frontend/normalisation/tokentn_local.h"

// Registers the eight check functions as function map 0.
TAMR_ERROR tts_kx_tokenizer_InitCheckFunctions(TokenTnObject *o);

// Evaluates `node` for the match in the check context (its span, record
// and domain are set by the caller) and appends the result to `output`.
// Failures of the dictionary service and of string growth are returned.
TAMR_ERROR tts_kx_applyChecks(TokenTnObject *o, const char *subject, const TnFunctionNode *node, StrRes *output,
                              TAMR_U32 level);

TAMR_ERROR tts_kx_tokenizer_CheckLessThan(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckGreaterThan(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckEqualTo(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckIsToken(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckAND(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckOR(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckNOTNULL(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckIsExactToken(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_tokenizer_CheckToken(TokenTnObject *o, TAMR_U32 *flag, TAMR_U32 exact);

// Numbers of a span of the sentence and of an argument: blanks and digits
// only (else 0), the leading number modulo 65536.
TAMR_U16 tts_kx_getValFromSentence(TokenTnObject *o, TnKey span);
TAMR_U16 tts_kx_getValFromArgString(TokenTnObject *o, const char *argument);
// Splits an AND/OR argument into its two operands (31 characters each);
// *ok is false when it does not hold exactly two.
TAMR_ERROR tts_kx_parseIntoBinaryArgs(TokenTnObject *o, const char *argument, char *first, char *second, bool *ok);

// The span of the context's submatch; false (and "FALSE" to write) when the
// index lies beyond the match record.
bool tts_kx_validateMatchAndGetKey(TokenTnObject *o, TnKey *span);
// Stores the dictionary expansion for the context's submatch; false when
// the match record is full.
TAMR_ERROR tts_kx_addExpandedOrthography2Match(TokenTnObject *o, const char *expansion, bool *stored);

#endif
