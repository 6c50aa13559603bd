// The sentence loop of the token normaliser: every basic token is tried
// against the rules of the domains whose ranges cover it, the winning match
// is expanded, and the input-space tags of the expansions are set. Rule
// runs and resolution are in tokentn_match.cpp, expansion in
// tokentn_expand.cpp.
#include "frontend/normalisation/tokentn_sentence.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

// Most domain ranges that can be active at one token.
constexpr TAMR_U16 kMaxActiveDomains = KX_TN_MAX_ACTIVE_DOMAINS;
constexpr TAMR_U32 kDetail = 5;

// Values of 8 and above print "?" instead of indexing the name table.
const char *hlp_TypeName(TAMR_U32 type) { return type < 8 ? TOKENTSTR[type] : "?"; }
const char *hlp_TriggerName(TAMR_U32 trigger) {
  return trigger < KX_TRIGGER_COUNT ? TRIGGERSTR[trigger] : "?";
}

// Every rule of one active domain, tried at the token [from, to).
TAMR_ERROR hlp_Domain(TokenTnObject *o, TAMR_U16 position, TAMR_U16 range, TAMR_U16 from, TAMR_U16 to,
                      TAMR_U32 type) {
  TAMR_U16 start = 0, end = 0, block = 0, number = 0;
  TAMR_ERROR e = tokentn_loc_RangeInfo(o, range, &start, &end, &block, &number);
  if (e != 0) return e;
  tokentn_loc_Trace(o, kDetail, "Domain %d : range %d,%d", (int)position, (int)start, (int)end);
  TnDomainSet *set = nullptr;
  if ((e = tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, block, &set)) != 0) return e;
  // A missing domain set counts as zero domains, so every number, 0 included, fails the check
  // below before the set is dereferenced.
  const TAMR_U16 count = set != nullptr ? set->domainCount : 0;
  if (number >= count) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_BAD_DOMAIN, "%s%d%s%d", "domain", (int)number, "numDomains",
                       (int)count);
    return KX_TOKENTN_ERR_GENERAL;
  }
  const TnDomain &domain = set->domains[number];
  // Stays null for a domain without a rule list; the rule count is then 0, no rule runs and the
  // call still succeeds.
  TnRuleList *list = nullptr;
  if (domain.hasRuleList != 0 &&
      (e = tts_kx_FEData_blockData_newGetPriorityList(o, block, domain.ruleListIndex, &list)) != 0)
    return e;
  const TAMR_U16 rules = list != nullptr ? list->count : 0;
  tokentn_loc_Trace(o, kDetail, "doing domain %d, Domain[%s:%s] (applying %d rules)", (int)position,
                    set->name, tts_kx_FEData_DomainMarker(&domain), (int)rules);
  for (TAMR_U32 i = 0; i < rules; ++i) {
    const TnRuleListElement *rule = &list->elements[i];
    const pcre *pattern = nullptr;
    TAMR_S16 submatches = 0;
    const char *tokenName = nullptr;
    TAMR_U32 trigger = 0;
    tts_kx_FEData_blockData_getTokenAndRegexData(o, rule, &pattern, &submatches, &tokenName, &trigger);
    // Tested before the matcher runs, since the decision needs just the rule's trigger and the
    // type of the token at which the match would start.
    if (tts_kx_filteredTriggerType(trigger, type) == 0) {
      tokentn_loc_Trace(o, kDetail, "rule %s (token %s, %d,%d) blocked by triggerType %s", tokenName,
                        hlp_TypeName(type), (int)from, (int)to, hlp_TriggerName(trigger));
      continue;
    }
    // The rule gets the end of the domain range, not of the token, so one match may cover several
    // tokens: for token [4,6) in range [0,20) a candidate [4,12) is within bounds.
    if ((e = tokentn_loc_RunRule(o, rule, pattern, submatches, tokenName, block, number, from, end)) != 0)
      return e;
  }
  return 0;
}

// One basic token: its active domains, then resolution and expansion.
// *current moves to the last record an expansion created.
TAMR_ERROR hlp_Token(TokenTnObject *o, TAMR_U16 *current, TAMR_U16 from, TAMR_U16 to, TAMR_U32 type) {
  TAMR_U16 ranges[kMaxActiveDomains];
  TAMR_U16 active = 0;
  TAMR_ERROR e = tokentn_loc_ActiveDomains(o, from, to, ranges, kMaxActiveDomains, &active);
  if (e != 0) return e;
  tokentn_loc_Trace(o, kDetail, "START basic token %d,%d ... %d active domains", (int)from, (int)to,
                    (int)active);
  // The rules of all active domains run before anything is resolved, so that their matches compete
  // in the single resolution below.
  for (TAMR_U16 i = 0; i < active; ++i)
    if ((e = hlp_Domain(o, i, ranges[i], from, to, type)) != 0) return e;
  tokentn_loc_Trace(o, kDetail, "END of loop for basic token %d,%d", (int)from, (int)to);
  TAMR_U32 remaining = 0;
  e = tokentn_loc_ResolveMatches(o, &remaining);
  // With no match left, *current keeps the basic token and the sentence loop steps on from there.
  if (e == 0 && remaining != 0) {
    TAMR_U16 last = 0;
    e = tokentn_loc_ExpandMatches(o, &last);
    if (e != 0 || last == 0) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_EXPANSION);
      // Matches were left but no record came out of them. This has to be an error, because record
      // 0 means "no record" and cannot serve as the loop's position.
      if (last == 0 && e == 0) e = KX_TOKENTN_ERR_GENERAL;
    } else {
      *current = last;
    }
  }
  // Reached after a failed resolution or expansion too, so the next token starts without this
  // one's matches. The early returns above leave the freeing to tts_kx_tokentn_AllInOneLoop.
  tokentn_loc_FreeMatches(o);
  return e;
}

bool hlp_IsYes(const char *value) {
  if (value == nullptr) return false;
  // Four characters are compared, the NUL included: "YES" passes, "yesterday" fails at its "t",
  // and "ye" fails at its NUL, before anything behind it is read.
  const char yes[] = "yes";
  for (int i = 0; i < 4; ++i)
    if (tts_kx_cstdlib_tolower((unsigned char)value[i]) != yes[i]) return false;
  return true;
}

// "spaceInPYT": an expansion tagged "_PI1a_" learns whether punctuation or
// white space came before it (since the sentence start or the previous
// such expansion).
TAMR_ERROR hlp_InputSpace(TokenTnObject *o, TAMR_U16 sentence) {
  const char *setting = nullptr;
  if (o->rsrc->pParamc == nullptr ||
      tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "spaceInPYT", &setting) != 0 || !hlp_IsYes(setting))
    return 0;
  TAMR_U16 id = 0;
  TAMR_ERROR e = o->ld->LD_findChild(o->hDb, LD_TOKEN_REC, sentence, &id);
  // Stays set across other records until a "_PI1a_" expansion consumes it. For white space,
  // "_PI1a_", word, "_PI1a_" the first expansion gets "left" and the second "none".
  bool flag = false;
  while (e == 0 && id != 0) {
    TAMR_U32 type = 0;
    if ((e = tts_kx_tokenRecordReadFieldLD_T_TYPE(o, id, &type)) != 0) return e;
    if (type == TOKEN_PUNCT || type == TOKEN_WSPACE) {
      flag = true;
    } else if (type == TOKEN_INT_TN) {
      char tag[32];
      TAMR_U16 n = 0;
      tag[0] = 0;
      // One byte of the buffer is kept back for the terminator, and the length returned is clamped
      // before it is used as an index.
      e = o->ld->LD_readField(o->hDb, id, LD_T_TNTAG, sizeof tag - 1, tag, &n);
      if (e != 0) return e;
      tag[n < sizeof tag ? n : sizeof tag - 1] = 0;
      if (tts_kx_cstdlib_strcmp(tag, "_PI1a_") == 0) {
        const char *value = flag ? "left" : "none";
        TAMR_U16 written = 0;
        // The length written includes the NUL, so "left" is stored as 5 bytes.
        e = o->ld->LD_writeField(o->hDb, id, LD_T_INPUTSPACETAG, (TAMR_U16)(tts_kx_cstdlib_strlen(value) + 1),
                                 value, &written);
        if (e != 0) return e;
        flag = false;
      }
    }
    e = o->ld->LD_nextInSent(o->hDb, id, &id);
  }
  return e;
}

TAMR_ERROR hlp_Loop(TokenTnObject *o) {
  TAMR_ERROR e = tokentn_loc_SetDomainRanges(o);
  if (e != 0) return e;
  TAMR_U16 sentence = 0, current = 0;
  if ((e = o->ld->LD_findChild(o->hDb, LD_SENTENCE_REC, 0, &sentence)) != 0) return e;
  e = o->ld->LD_findChild(o->hDb, LD_TOKEN_REC, sentence, &current);
  if (e != 0) {
    tokentn_loc_Trace(o, kDetail, "no basic token records to process");
    return e;
  }
  if (current != 0) tokentn_loc_Trace(o, KX_LOG_LEVEL_TRACE, "tokentn : start loop...");
  // Record 0 ends the walk. A sentence without tokens skips it and still reaches the input-space
  // step.
  while (current != 0) {
    TAMR_U16 from = 0, to = 0;
    TAMR_U32 type = 0;
    if ((e = tts_kx_tokenRecordReadFieldLD_T_FROMPOS(o, current, &from)) != 0) return e;
    if ((e = tts_kx_tokenRecordReadFieldLD_T_TOPOS(o, current, &to)) != 0) return e;
    if ((e = tts_kx_tokenRecordReadFieldLD_T_TYPE(o, current, &type)) != 0) return e;
    // Other types, white space among them, start no match, though a match begun at an earlier
    // token may run across them.
    if (type == TOKEN_ALPHA || type == TOKEN_DIGIT || type == TOKEN_PUNCT) {
      // May move `current` to the last expansion record, so the step to the next record below
      // starts from there and not from the basic token.
      if ((e = hlp_Token(o, &current, from, to, type)) != 0) return e;
    }
    TAMR_U16 next = 0;
    // A failure here ends the walk without failing the sentence; the input-space step still
    // follows.
    if (o->ld->LD_nextInSent(o->hDb, current, &next) != 0) break;
    current = next;
  }
  return hlp_InputSpace(o, sentence);
}

}  // namespace

TAMR_ERROR tts_kx_tokentn_AllInOneLoop(TokenTnObject *o) {
  tokentn_loc_Trace(o, KX_LOG_LEVEL_TRACE, "tokentn : AllInOneLoop Begin");
  // hlp_Loop returns early from many places, so the cleanup sits here, where success and failure
  // both pass. Domain ranges must live until this point because each token queries them again.
  const TAMR_ERROR e = hlp_Loop(o);
  tokentn_loc_FreeMatches(o);
  tokentn_loc_FreeDomainRanges(o);
  tokentn_loc_Trace(o, KX_LOG_LEVEL_TRACE, "tokentn : AllInOneLoop End (%x)", (unsigned)e);
  return e;
}

// ---- Domain ranges and matches of the sentence ----

TAMR_ERROR tokentn_loc_SetDomainRanges(TokenTnObject *o) {
  // Ranges are merged after all of them have been set; if setting fails, the merge is skipped and
  // that error is returned.
  TAMR_ERROR e = tts_kx_setDomainsOnSentence(o);
  return e != 0 ? e : tts_kx_mergeDomainsOnSentence(o);
}

TAMR_ERROR tokentn_loc_ActiveDomains(TokenTnObject *o, TAMR_U16 from, TAMR_U16 to, TAMR_U16 *ranges, TAMR_U16,
                                     TAMR_U16 *count) {
  *count = 0;
  return tts_kx_FERuntimeData_GetActiveDomains(o, ranges, count, (TAMR_S16)from, (TAMR_S16)to, 0);
}

TAMR_ERROR tokentn_loc_RangeInfo(TokenTnObject *o, TAMR_U16 range, TAMR_U16 *start, TAMR_U16 *end, TAMR_U16 *block,
                                 TAMR_U16 *domain) {
  *start = *end = *block = *domain = 0;
  // Points to the runtime data's own range record, so start and end are copied out. Block and
  // domain number come from a second lookup, and the outputs stay 0 if the first one fails.
  TnDomainRange *r = nullptr;
  TAMR_ERROR e = tts_kx_FERuntimeData_GetDomainRange(o, range, &r);
  if (e != 0) return e;
  *start = (TAMR_U16)r->start;
  *end = (TAMR_U16)r->end;
  return tts_kx_FERuntimeData_GetDomainBlockIndex(o, range, block, domain);
}

// The last argument selects what is freed: 0 the matches, 1 the domain ranges. Matches go after
// each token, ranges at the end of the sentence.
void tokentn_loc_FreeMatches(TokenTnObject *o) { tts_kx_FERuntimeData_FreeMatches(o, 0); }
void tokentn_loc_FreeDomainRanges(TokenTnObject *o) { tts_kx_FERuntimeData_FreeMatches(o, 1); }
