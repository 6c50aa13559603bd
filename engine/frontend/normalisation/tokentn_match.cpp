// Rule runs with the matcher callout, validation of candidates and the
// resolution of clashing matches.
#include "frontend/normalisation/tokentn_match.h"

#include "frontend/normalisation/tokentn_checks.h"
#include "frontend/normalisation/tokentn_sentence.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;
constexpr TAMR_U32 kDetail = 5;
constexpr TAMR_U32 kCallout = 6;
// Passed as the matcher option of every rule run: a match has to begin at the start offset, the
// token being tried, and is not searched for further right.
constexpr int kAnchored = 16;

KxHeap *hlp_Heap(const TokenTnObject *o) { return o->rsrc->pHeap; }

// {0,0} stands for "no match held". It cannot be confused with a held match, because CALLOUTCHECK
// refuses candidates whose end is not after their start.
bool hlp_None(TnKey k) { return k.from == 0 && k.to == 0; }

TAMR_ERROR hlp_Store(TokenTnObject *o, TnMatchData *match, TnKey key) {
  return tts_kx_FERuntimeData_AddMatch(o, &key, match);
}

}  // namespace

TAMR_ERROR tts_kx_tokenizer_ObjOpen(TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "tokenizer : ObjOpen Begin");
  TAMR_ERROR e = 0;
  o->tokenizer = tts_kx_heap_New<TnRegexState>(hlp_Heap(o));
  if (o->tokenizer == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_MEMORY);
    e = KX_TOKENTN_ERR_NO_MEMORY;
  } else {
    // The matcher hands callout_data to the callout only when this flag is set. The pointer leads
    // into the state record itself, so the record must stay at its address until the close.
    o->tokenizer->extra.flags = PCRE_EXTRA_CALLOUT_DATA;
    o->tokenizer->extra.callout_data = &o->tokenizer->callout;
    o->tokenizer->callout.object = o;
    // If this fails, the state is freed and the pointer cleared. A later close then reports an
    // invalid handle instead of freeing twice, and tokentn_loc_RunRule does nothing.
    e = tts_kx_tokenizer_InitCheckFunctions(o);
    if (e != 0) {
      tts_kx_heap_Free(hlp_Heap(o), o->tokenizer);
      o->tokenizer = nullptr;
    }
  }
  tokentn_loc_Trace(o, kTrace, "tokenizer : ObjOpen End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_tokenizer_ObjClose(TokenTnObject *o) {
  if (o->tokenizer == nullptr) return KX_TOKENTN_ERR_INVALID_HANDLE;
  tokentn_loc_Trace(o, kTrace, "tokenizer : ObjClose Begin");
  tokentn_loc_Trace(o, kTrace, "tokenizer : loc ObjClose Begin");
  tts_kx_heap_Free(hlp_Heap(o), o->tokenizer);
  o->tokenizer = nullptr;
  tokentn_loc_Trace(o, kTrace, "tokenizer : loc ObjClose End (%x)", 0u);
  tokentn_loc_Trace(o, kTrace, "tokenizer : ObjClose End (%x)", 0u);
  return 0;
}

// ---- validation ----

TAMR_ERROR tts_kx_validateCurrentMatch(TokenTnObject *o, TnMatchData *match, TnKey span, const char *,
                                       const char *tokenName, const TnRuleListElement *rule, TAMR_U32 *valid) {
  tokentn_loc_Trace(o, kTrace, "tokenizer : validateCurrentMatch Begin");
  *valid = 1;
  // Comes first because it settles the matter without evaluating a check tree. A rejection is not
  // an error: the call returns 0 and reports through *valid.
  if (tts_kx_partialMatchFoundInBasicToken(o, span, tokenName) != 0) {
    *valid = 0;
    tokentn_loc_Trace(o, kTrace, "tokenizer : validateCurrentMatch End result=%d (partial match in basic token found)",
                      0);
    return 0;
  }
  TAMR_ERROR e = 0;
  if (o->detailedLogging) tts_kx_FERuntimeData_DumpMatch(o, match, &span, 0);
  const char *name = nullptr;
  TAMR_U16 hasCheck = 0;
  const TnFunctionNode *tree = nullptr;
  // Without a rule, or for a rule without a check tree, the match stays valid at this point.
  if (rule != nullptr) tts_kx_FEData_blockData_getTokenAndCheckData(o, rule, &name, &hasCheck, &tree);
  if (hasCheck != 0 && tree != nullptr) {
    tokentn_loc_Trace(o, kDetail, "Applying check rule for token %s", tokenName != nullptr ? tokenName : "");
    // The expansion buffer serves as scratch space for the check's result, so text held in it does
    // not survive a validation.
    if ((e = tts_kx_resetStrRes(o, &o->expansion)) == 0) {
      // The checks read span and match from the shared context. The whole context is saved and put
      // back whatever the checks return, so the caller's values are kept.
      TnCheckContext saved = o->checkContext;
      o->checkContext.span = span;
      o->checkContext.match = match;
      // The tree writes its verdict as text. Exactly "TRUE" accepts the match; empty text, any
      // other text or an error rejects it, and the error is also returned.
      e = tts_kx_applyChecks(o, o->sentence, tree, &o->expansion, 0);
      o->checkContext = saved;
    }
    *valid = e == 0 && o->expansion.length != 0 && tts_kx_cstdlib_strcmp(o->expansion.text, "TRUE") == 0 ? 1 : 0;
  }
  tokentn_loc_Trace(o, kTrace, "tokenizer : validateCurrentMatch End result=%d", (int)*valid);
  return e;
}

// ---- callout ----

int CALLOUTCHECK(pcre_callout_block *block) {
  // Called at each callout point the matcher reaches. Every path returns 1, which fails the
  // current point and makes the matcher backtrack to the next alternative, so results leave
  // through the context and not through the match itself.
  TnCalloutContext *c = static_cast<TnCalloutContext *>(block->callout_data);
  if (c == nullptr || c->object == nullptr) return 1;
  TokenTnObject *o = c->object;
  // After an error the remaining candidates are refused unseen; the rule run picks the error up
  // once the matcher has returned.
  if (c->error != 0) return 1;
  const TAMR_S16 s = (TAMR_S16)block->start_match, p = (TAMR_S16)block->current_position;
  // Groups the candidate has: the declared count when there is one, else
  // what the matcher set so far; the record holds at most ten.
  int top = block->capture_top;
  // `top` is one more than the number of groups, like the matcher's capture_top: 3 declared groups
  // give 4, and `top` - 1 gives 3 again below.
  if (c->declared > 0) top = c->declared + 1;
  tokentn_loc_Trace(o, kCallout, "CALLOUT top=%d: (numsubmatches=%d) (match=%d,%d) token=%s", top, (int)c->declared,
                    (int)s, (int)p, c->tokenName != nullptr ? c->tokenName : "");
  if (!hlp_None(c->best)) {
    // While a match is held, a candidate starting before its end is refused. With [4,9) held,
    // [4,7) fails because 4 < 9. From one start position the first valid candidate in the
    // pattern's backtracking order therefore stands, even if a longer one would follow.
    if (s < c->best.to) {
      tokentn_loc_Trace(o, kCallout, "CALLOUT Match invalidated as start position %d is <= key \"to\" position %d",
                        (int)s, (int)c->best.to);
      return 1;
    }
    tokentn_loc_Trace(o, kCallout, "CALLOUT non-overlapping longestMatch found...validating...");
    TAMR_U32 valid = 1;
    TAMR_ERROR e = 0;
    // A match validated when it was taken is stored without running its checks again.
    if (c->validated == 0)
      e = tts_kx_validateCurrentMatch(o, &c->current, c->best, c->subject, c->tokenName, c->current.rule, &valid);
    if (e == 0 && valid != 0) e = hlp_Store(o, &c->current, c->best);
    if (e != 0) {
      c->error = e;
      return 1;
    }
    if (valid == 0) tokentn_loc_Trace(o, kCallout, "CALLOUT token invalidated");
    // The length is taken before the held match is cleared, since the test below still needs it:
    // after [4,9) with length 5, a candidate [9,12) with length 3 is not considered further.
    const TAMR_S32 held = c->best.to - c->best.from;
    c->best = TnKey{0, 0};
    c->validated = 0;
    c->current.expandedCount = 0;
    if (held >= (TAMR_S32)p - s) return 1;
  }
  tokentn_loc_Trace(o, kCallout, "CALLOUT - Longest Match Found %d,%d (num submatches=%d)...validating...", (int)s,
                    (int)p, top - 1);
  // An empty candidate cannot be told from "no match" and covers no token.
  if (s < c->domainStart || p > c->domainEnd || p <= s) {
    // The range end is exclusive, so with a domain end of 12 the candidate [4,12) is accepted and
    // [4,13) is refused.
    tokentn_loc_Trace(o, kCallout, "CALLOUT - this match is out of domain...");
    return 1;
  }
  // Built apart from c->current, so a candidate that fails validation leaves no groups behind in
  // the record that gets stored.
  TnMatchData candidate{};
  candidate.rule = c->current.rule;
  candidate.blockIndex = c->current.blockIndex;
  candidate.domainNumber = c->current.domainNumber;
  int groups = top - 1;
  if (groups < 0) groups = 0;
  // The count must fit the fixed array that the loop below fills; groups beyond it are dropped.
  if (groups > KX_TN_MAX_SUBMATCHES) groups = KX_TN_MAX_SUBMATCHES;
  candidate.submatchCount = (uint8_t)groups;
  for (int i = 1; i <= groups; ++i) {
    // Pair 0 of the offset vector is the whole match, so group i sits in pair i but goes to index
    // i - 1: group 2 is read from elements 4 and 5 and stored in submatches[1]. Unset groups
    // become {-1,-1}, which no real offset pair equals.
    TnKey &k = candidate.submatches[i - 1];
    // Pairs past the capture top were not set by this match.
    const bool set = i < block->capture_top &&
                     block->offset_vector[2 * i] >= 0 && block->offset_vector[2 * i + 1] >= 0;
    k = set ? TnKey{(TAMR_S16)block->offset_vector[2 * i], (TAMR_S16)block->offset_vector[2 * i + 1]}
            : TnKey{-1, -1};
  }
  TAMR_U32 valid = 0;
  const TAMR_ERROR e = tts_kx_validateCurrentMatch(o, &candidate, TnKey{s, p}, c->subject, c->tokenName,
                                                   candidate.rule, &valid);
  if (e != 0) {
    c->error = e;
    return 1;
  }
  if (valid != 0) {
    // The checks work on the candidate, so what they left in its expanded list has to be carried
    // over to the record that will be stored.
    c->current.expandedCount = candidate.expandedCount;
    for (TAMR_U16 i = 0; i < candidate.expandedCount && i < KX_TN_MAX_EXPANDED; ++i)
      c->current.expanded[i] = candidate.expanded[i];
    tokentn_loc_Trace(o, kCallout, "CALLOUT - VALIDATING longest match. saving...");
    c->best = TnKey{s, p};
    // Spares the rule run, and a later callout, a second validation of the same match.
    c->validated = 1;
    c->current.submatchCount = (uint8_t)groups;
    for (int i = 0; i < groups; ++i) {
      c->current.submatches[i] = candidate.submatches[i];
      tokentn_loc_Trace(o, kCallout, "CALLOUT - setting longest match submatch[%d] = %d,%d", i,
                        (int)candidate.submatches[i].from, (int)candidate.submatches[i].to);
    }
  } else {
    tokentn_loc_Trace(o, kCallout, "CALLOUT - INVALIDATING this longest match...");
    // Nothing is held now, so the next alternative the matcher backtracks to, often a shorter one,
    // is examined afresh.
    c->best = TnKey{0, 0};
    c->validated = 0;
    c->current.expandedCount = 0;
  }
  return 1;
}

// ---- rule run ----

TAMR_ERROR tts_kx_tokenizer_apply_regex_LongestMatch(TokenTnObject *o, TnRegexState *state) {
  TnCalloutContext *c = &state->callout;
  // The callout refuses every candidate, so one run visits them all. A
  // pattern that ends without reaching a callout completes a match of its
  // own, which would come back on every repetition: each rule runs once.
  const int r = tts_kx_tamrek_pcre_exec2(o->hPcre, state->pattern, &state->extra, o->sentence,
                                         (int)state->subjectLength, (int)state->startOffset, state->options,
                                         state->offsets, KX_TN_OFFSET_VECTOR, CALLOUTCHECK);
  const char *name = state->tokenName != nullptr ? state->tokenName : "";
  // The match was completed without a callout refusing it, so its offsets are logged but not
  // stored. Whatever the callout held before that is still handled below.
  if (r >= 0) {
    tokentn_loc_Trace(o, KX_LOG_LEVEL_DETAIL, "rule %s matched %d,%d without a callout: no candidate", name,
                      state->offsets[0], state->offsets[1]);
  } else {
    const TAMR_ERROR e = tts_kx_tamrek_pcre_ErrorToWzError(r);
    // "Not found" is the normal end of a run, because the callout refuses every candidate; the
    // result is then in c->best. Other matcher errors end the rule run.
    if (e != KX_PCRE_ERR_NOT_FOUND) {
      // Decides just which message is published; the same error is returned either way.
      const bool memory = tts_kx_err_Module(e) == KX_MOD_PCRE && tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY;
      tokentn_loc_Public(o, memory ? KX_TOKENTN_MSG_MATCHER_MEMORY : KX_TOKENTN_MSG_MATCHER_ERROR, "%s%x%s%s",
                         "wzError", (unsigned)e, " token:", name);
      return e;
    }
  }
  // An error inside the callout does not show in the matcher's result, so it has to be looked at
  // before the held match is used.
  if (c->error != 0) return c->error;
  if (hlp_None(c->best)) return 0;
  if (c->validated != 0) {
    tokentn_loc_Trace(o, kDetail, "token %s already validated", name);
  } else {
    TAMR_U32 valid = 0;
    const TAMR_ERROR e = tts_kx_validateCurrentMatch(o, &c->current, c->best, c->subject, c->tokenName,
                                                     state->rule, &valid);
    if (e != 0) return e;
    // A failed check is an ordinary outcome: nothing is stored and the rule run succeeds.
    if (valid == 0) {
      tokentn_loc_Trace(o, kDetail, "token %s invalidated.", name);
      c->current.expandedCount = 0;
      return 0;
    }
  }
  c->current.rule = state->rule;
  // Filed under its span, so matches of different rules over the same text share a key and can be
  // compared during resolution.
  return hlp_Store(o, &c->current, c->best);
}

TAMR_ERROR tokentn_loc_RunRule(TokenTnObject *o, const TnRuleListElement *rule, const pcre *pattern,
                               TAMR_S16 submatchCount, const char *tokenName, TAMR_U16 block, TAMR_U16 domain,
                               TAMR_U16 from, TAMR_U16 end) {
  TnRegexState *state = o->tokenizer;
  // A rule without a compiled pattern counts as one that does not match.
  if (state == nullptr || pattern == nullptr) return 0;
  state->tokenName = tokenName;
  state->pattern = pattern;
  state->declared = submatchCount;
  // The whole sentence is the subject and the token's start is just an offset into it. Lookbehind
  // can thus see the text before the token, and the offsets found are sentence positions.
  state->subjectLength = o->sentenceLength;
  state->startOffset = from;
  state->domainEnd = (TAMR_S16)end;
  state->rule = rule;
  state->options = kAnchored;
  TnCalloutContext *c = &state->callout;
  // Emptied for each rule, so that groups and expanded entries of the previous rule cannot end up
  // in this one's match.
  c->current = TnMatchData{};
  c->current.rule = rule;
  c->current.blockIndex = block;
  c->current.domainNumber = domain;
  c->subject = o->sentence;
  c->tokenName = tokenName;
  c->object = o;
  c->declared = submatchCount;
  // The lower bound is the token's start, not the start of the domain range.
  c->domainStart = (TAMR_S16)from;
  c->domainEnd = (TAMR_S16)end;
  c->validated = 0;
  c->error = 0;
  const TAMR_ERROR e = tts_kx_tokenizer_apply_regex_LongestMatch(o, state);
  // The next run relies on this, as the setup above does not clear `best`. A leftover [4,9) would
  // make the callout refuse each candidate starting at 4.
  c->best = TnKey{0, 0};
  c->validated = 0;
  return e;
}

// ---- resolution ----

namespace {

TAMR_U32 hlp_DomainType(TokenTnObject *o, const TnMatchData *m) {
  TnDomainSet *set = nullptr;
  // A block without usable domain data ranks lowest, as type 0, instead of failing the resolution.
  if (tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, m->blockIndex, &set) != 0 || set == nullptr) return 0;
  return set->domainType;
}

// The rule list of the match's domain; null without one.
const TnRuleList *hlp_RuleList(TokenTnObject *o, const TnMatchData *m) {
  TnDomainSet *set = nullptr;
  if (tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, m->blockIndex, &set) != 0 || set == nullptr ||
      m->domainNumber >= set->domainCount)
    return nullptr;
  const TnDomain &d = set->domains[m->domainNumber];
  // Both the flag and the index are checked, so a caller that gets null just goes on to the next
  // match's list.
  if (d.hasRuleList == 0 || d.ruleListIndex >= set->ruleListCount) return nullptr;
  return &set->ruleLists[d.ruleListIndex];
}

const char *hlp_Name(TokenTnObject *o, const TnMatchData *m) {
  const char *name = nullptr;
  if (m->rule != nullptr) tts_kx_FEData_blockData_getTokenData(o, m->rule, &name);
  // Falls back to an empty string because the result goes straight into a %s of the log.
  return name != nullptr ? name : "";
}

}  // namespace

TAMR_ERROR tts_kx_resolveTokensUsingPriorityList(TAMR_U16 *choice, TokenTnObject *o) {
  *choice = 0;
  MatchList &list = o->matchList;
  const TAMR_U16 k = list.count;
  // Makes room for one solution per clashing match; solution i belongs to list entry i throughout.
  TAMR_ERROR e = tts_kx_resetSolutionList(o, k);
  if (e != 0) return e;
  SolutionList &solutions = o->solutionList;
  solutions.count = k <= solutions.capacity ? k : solutions.capacity;
  TAMR_U32 highest = 0;
  TAMR_U16 atHighest = 0, highestMatch = 0;
  for (TAMR_U16 i = 0; i < solutions.count; ++i) {
    solutions.entries[i].match = KX_TN_NO_SOLUTION;
    solutions.entries[i].domainType = hlp_DomainType(o, list.entries[i]);
    // The first stage compares domain types. Types 1, 3, 2 give a single highest, so match 1 wins
    // without any priority list. Types 3, 3, 1 tie, and the lists decide. The test for i == 0 lets
    // the first match set the mark even when its type is 0.
    if (i == 0 || solutions.entries[i].domainType > highest) {
      highest = solutions.entries[i].domainType;
      atHighest = 1;
      highestMatch = i;
    } else if (solutions.entries[i].domainType == highest) {
      ++atHighest;
    }
  }
  if (atHighest == 1) {
    tokentn_loc_Trace(o, kDetail, "priority list resolution by domain type : match %d", (int)highestMatch);
    *choice = highestMatch;
    return 0;
  }
  TAMR_U16 chosen = KX_TN_NO_SOLUTION;
  const TnRuleList *previous = nullptr;
  // In the second stage each match's own domain list ranks all the clashing matches, including
  // those of a lower domain type.
  for (TAMR_U16 i = 0; i < solutions.count; ++i) {
    const TnRuleList *priority = hlp_RuleList(o, list.entries[i]);
    if (priority == nullptr) continue;
    if (priority != previous) tokentn_loc_Trace(o, kDetail, "using priority list from match %d, to resolve", (int)i);
    previous = priority;
    // Starts one past the last position, so any rule found in the list beats it. It restarts for
    // each list while `chosen` does not: the last list that ranks a match decides. If list 0
    // favours match 1 and list 1 favours match 0, match 0 is chosen.
    TAMR_U32 best = priority->count;
    for (TAMR_U16 j = 0; j < solutions.count; ++j) {
      const TnRuleListElement *rule = list.entries[j]->rule;
      if (rule == nullptr) continue;
      for (TAMR_U32 p = 0; p < priority->count; ++p) {
        const TnRuleListElement &el = priority->elements[p];
        // Rules are identified by block and rule index, so list elements at different addresses
        // can name the same rule.
        if (el.blockIndex != rule->blockIndex || el.ruleIndex != rule->ruleIndex) continue;
        tokentn_loc_Trace(o, kDetail, "token [%d] priority = %d", (int)j, (int)p);
        if (p < best) {
          best = p;
          chosen = j;
          solutions.entries[i].match = j;
        }
        // The first occurrence has the smallest position, so later duplicates in the list cannot
        // improve the rank.
        break;
      }
    }
  }
  // None of the lists contains any of the clashing rules: *choice keeps the 0 set at the start,
  // the first match.
  if (chosen == KX_TN_NO_SOLUTION) {
    tokentn_loc_Trace(o, kDetail, "no priority list resolution : return default match %d", 0);
    return 0;
  }
  // A conflict changes the log text but not the choice.
  bool conflict = false;
  for (TAMR_U16 i = 0; i < solutions.count; ++i) {
    const TAMR_U16 s = solutions.entries[i].match;
    if (s == KX_TN_NO_SOLUTION || s == chosen) continue;
    conflict = true;
    tokentn_loc_Trace(o, kDetail, "priority lists conflict in resolution : solution %d and %d", (int)s, (int)chosen);
  }
  tokentn_loc_Trace(o, kDetail,
                    conflict ? "priority list resolution : conflict found, so choosing match %d"
                             : "priority list resolution : match %d",
                    (int)chosen);
  *choice = chosen;
  return 0;
}

TAMR_ERROR tts_kx_tokenizer_ResolveMatches(TokenTnObject *o) {
  if (o == nullptr) return KX_TOKENTN_ERR_INVALID_ARG;
  if (o->sentence == nullptr) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_NO_BLOCK_DATA);
    return KX_TOKENTN_ERR_INVALID_ARG;
  }
  TAMR_ERROR e = 0;
  if (o->detailedLogging && tts_kx_FERuntimeData_GetNumMatches(o) != 0)
    e = tts_kx_FERuntimeData_DumpMatches(o, "Dump at start of ResolveMatches", 0);
  for (TAMR_U32 pos = 0; e == 0 && pos < o->sentenceLength;) {
    TnKey key{-1, -1};
    TnMatchData *first = nullptr;
    if ((e = tts_kx_FERuntimeData_GetKeyAtPos(o, (TAMR_S16)pos, &key, &first)) != 0) break;
    if (first == nullptr) {
      // No match is keyed here, so the scan moves on by one byte.
      ++pos;
      continue;
    }
    TAMR_S16 end = key.to;
    // `end` starts at the found key's own end and may be replaced by that of a longer match.
    // Subsumed keys are deleted before the matches at the final span are collected, so the clash
    // below is between matches of one span.
    if ((e = tts_kx_FERuntimeData_FindLongestMatch(o, &key, &end)) != 0) break;
    if ((e = tts_kx_FERuntimeData_DeleteSubsumedkeys(o, &key, end)) != 0) break;
    const TnKey span{key.from, end};
    if ((e = tts_kx_FERuntimeData_GetAllMatchesAtKey(o, &span)) != 0) break;
    MatchList &list = o->matchList;
    if (list.count > 1) {
      tokentn_loc_Trace(o, kDetail, "applying token priority lists to resolve %d token clashes at position %d,%d",
                        (int)list.count, (int)span.from, (int)span.to);
      for (TAMR_U16 i = 0; o->detailedLogging && i < list.count; ++i)
        tokentn_loc_Trace(o, kDetail, "[%d] = token %s", (int)i, hlp_Name(o, list.entries[i]));
      TAMR_U16 choice = 0;
      if ((e = tts_kx_resolveTokensUsingPriorityList(&choice, o)) != 0) break;
      // Copies first: a deletion unlinks the node a list entry points into.
      TnMatchData *keep = list.entries[choice];
      TnMatchData *drop[KX_TN_MAX_ACTIVE_DOMAINS];
      TAMR_U16 n = 0;
      for (TAMR_U16 i = 0; i < list.count && n < KX_TN_MAX_ACTIVE_DOMAINS; ++i)
        if (list.entries[i] != keep) drop[n++] = list.entries[i];
      // Everything except the chosen match is deleted, which leaves one match for the expansion to
      // work on.
      for (TAMR_U16 i = 0; e == 0 && i < n; ++i) {
        tokentn_loc_Trace(o, kDetail, "deleting match %d", (int)i);
        e = tts_kx_FERuntimeData_DeleteMatch(o, &span, drop[i]);
      }
    }
    // The entries are borrowed pointers to matches, so the list is emptied before the next span is
    // collected.
    if (e == 0) e = tts_kx_resetMatchList(o, 0);
    // Continues behind the resolved span: after [4,9) the scan goes on at 9. The alternative, pos
    // + 1, guarantees progress if the span does not end beyond the current position.
    pos = span.to > (TAMR_S16)pos ? (TAMR_U32)span.to : pos + 1;
  }
  if (e == 0 && o->detailedLogging && tts_kx_FERuntimeData_GetNumMatches(o) != 0)
    e = tts_kx_FERuntimeData_DumpMatches(o, "Dump at end of ResolveMatches", 0);
  return e;
}

TAMR_ERROR tokentn_loc_ResolveMatches(TokenTnObject *o, TAMR_U32 *remaining) {
  *remaining = 0;
  const TAMR_ERROR e = tts_kx_tokenizer_ResolveMatches(o);
  if (e != 0) return e;
  TnKey key{};
  TnMatchData *m = nullptr;
  // Stops at the first match found, so *remaining is a yes or no, not a count.
  for (TAMR_U32 pos = 0; pos < o->sentenceLength && m == nullptr; ++pos)
    tts_kx_FERuntimeData_GetKeyAtPos(o, (TAMR_S16)pos, &key, &m);
  *remaining = m != nullptr ? 1 : 0;
  return 0;
}
