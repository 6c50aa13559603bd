// The token normaliser's tokenizer: one rule's stored pattern run anchored
// at a basic token, with a callout that sees every candidate match in the
// matcher's backtracking order and keeps the first one that stays inside
// the domain range, cuts no basic token and passes the rule's check tree;
// and the resolution of the matches found at a token (longest span, then
// domain type, then the domains' rule lists as priority lists).
#ifndef KX_FRONTEND_NORMALISATION_TOKENTN_MATCH_H
#define KX_FRONTEND_NORMALISATION_TOKENTN_MATCH_H

#include "frontend/normalisation/tokentn_local.h"

// Public messages of the tokenizer.
enum : TAMR_U32 {
  KX_TOKENTN_MSG_MATCHER_MEMORY = 11002,  // "wzError", code, " token:", token name
  KX_TOKENTN_MSG_MATCHER_ERROR = 11027,   // same
  KX_TOKENTN_MSG_CHECK_REGISTER = 21011,
};

// Offset vector handed to the matcher.
constexpr int KX_TN_OFFSET_VECTOR = 100;

struct TnCalloutContext {
  TnMatchData current;  // the rule run's match record
  TnKey best;           // the kept candidate; (0,0) when none
  const char *subject;
  const char *tokenName;
  TokenTnObject *object;
  TAMR_S16 declared;  // the rule's declared submatch count
  TAMR_U32 validated;
  TAMR_ERROR error;  // first failure met inside the callout
  TAMR_S16 domainStart, domainEnd;
};

struct TnRegexState {
  pcre_extra extra;  // callout data: the callout context
  TnCalloutContext callout;
  const char *tokenName;
  const pcre *pattern;
  TAMR_S16 declared;
  TAMR_U16 subjectLength;
  TAMR_U16 startOffset;
  TAMR_S16 domainEnd;
  const TnRuleListElement *rule;
  TAMR_U16 options;
  int offsets[KX_TN_OFFSET_VECTOR];
};

// Allocates the matcher state and registers the check functions as map 0.
TAMR_ERROR tts_kx_tokenizer_ObjOpen(TokenTnObject *o);
// 0x89602008 when the state does not exist.
TAMR_ERROR tts_kx_tokenizer_ObjClose(TokenTnObject *o);

// One rule run over the prepared state; adds at most one match to the
// runtime matches.
TAMR_ERROR tts_kx_tokenizer_apply_regex_LongestMatch(TokenTnObject *o, TnRegexState *state);
// The matcher's callout; answers 1 (no match here) in every case.
int CALLOUTCHECK(pcre_callout_block *block);
// *valid: 1 when the span cuts no basic token and the rule's check tree
// (when it has one) gives "TRUE".
TAMR_ERROR tts_kx_validateCurrentMatch(TokenTnObject *o, TnMatchData *match, TnKey span, const char *subject,
                                       const char *tokenName, const TnRuleListElement *rule, TAMR_U32 *valid);

// Leaves one match per span at the current token.
TAMR_ERROR tts_kx_tokenizer_ResolveMatches(TokenTnObject *o);
// The match of the match list that wins a clash of one span.
TAMR_ERROR tts_kx_resolveTokensUsingPriorityList(TAMR_U16 *choice, TokenTnObject *o);

#endif
