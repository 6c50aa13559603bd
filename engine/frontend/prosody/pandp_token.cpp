// Tokens in the PandP method: their tags and part of speech from the rule
// set, their widening to the chunk they lie in, the token type on every
// word, and the token nodes (boundaries inside a token) for level 0 of the
// prosodic structure.
#include <stdarg.h>

#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// Tags the words inside tokens, widens tokens to the chunk around them and cuts a token into
// prosodic nodes. All steps share the span arrays of the sentence: a token is known by the marks
// on its first and last word, and its label is read from the first. Rule lists are tried in order
// against one word, and a match count of 1 is a hit. When a token is cut, word weights and
// syllable counts add up to a phrase weight until a boundary weight above zero closes the node and
// the sums restart. A POS displaced by "UNK" survives in the word's retag.
void tts_kx_pandp_Log(const RsrcRecord *rsrc, const char *format, ...) {
  if (!tts_kx_log_Accepts(rsrc->pLog, 5)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished line goes through "%s" so that a percent sign in a logged word is not read as a
  // format.
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", line);
}

namespace {

const RuleFileModule *const kMod = &tts_kx_ruleFileFePhrasing;
#define hlp_Log tts_kx_pandp_Log

// Span arrays may be absent on a word, so reads go through this null check; code that writes a
// span calls checkSpan first.
PandPSpan *hlp_Span(PandPSentence *s, TAMR_U16 w, TAMR_U16 def) {
  return s->words[w].spans != nullptr ? &s->words[w].spans[def] : nullptr;
}
bool hlp_StartsSpan(PandPSentence *s, TAMR_U16 w, TAMR_U16 def) {
  const PandPSpan *p = hlp_Span(s, w, def);
  return p != nullptr && p->bStart != 0;
}
const char *hlp_Or(const char *s) { return s != nullptr ? s : ""; }

TAMR_ERROR hlp_Copy(RsrcRecord *rsrc, char **slot, const char *text) {
  // The copy is made before the old string is freed, so the slot keeps its old value when memory
  // runs out, and the text may even be the slot's own string.
  char *copy = tts_kx_pandp_Dup(rsrc, text, (TAMR_U32)tts_kx_cstdlib_strlen(text));
  if (copy == nullptr) return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
  tts_kx_heap_Free(rsrc->pHeap, *slot);
  *slot = copy;
  return 0;
}

// "UNK" (from a tag or a POS rule) keeps the POS the word had in retag.
TAMR_ERROR hlp_KeepPos(RsrcRecord *rsrc, const PandPRules *r, PandPWord *w, const char *tag) {
  // The first POS saved wins: once retag is set, a later "UNK" leaves it alone, so the tag pass
  // and the POS pass can both call this.
  const char *pos = w->defStrings[r->defPos];
  if (tts_kx_cstdlib_strcmp(tag, "UNK") != 0 || w->retag != nullptr || pos == nullptr) return 0;
  return hlp_Copy(rsrc, &w->retag, pos);
}

// The token starting at word s, as its first and last word; false when
// no token starts there.
bool hlp_Token(PandPData *d, TAMR_U16 s, TAMR_U16 *last) {
  const PandPSpan *t = hlp_Span(&d->sent, s, d->rules.defTokt);
  if (t == nullptr || t->bStart == 0) return false;
  *last = t->toWordIdx < d->sent.numWords ? t->toWordIdx : (TAMR_U16)(d->sent.numWords - 1);
  return true;
}

// Re-forms the token [i, e] as [from, to] (the label moves to `from`).
TAMR_ERROR hlp_Reform(PandPData *d, TAMR_U16 i, TAMR_U16 e, TAMR_U16 from, TAMR_U16 to) {
  PandPSentence *s = &d->sent;
  const TAMR_U16 tokt = d->rules.defTokt;
  // Both target words get their span arrays before anything is cleared, so a failure here leaves
  // the old token intact.
  TAMR_ERROR err = checkSpan(d->rsrc, &d->rules, &s->words[from]);
  if (err == 0) err = checkSpan(d->rsrc, &d->rules, &s->words[to]);
  if (err != 0) return err;
  // The label's ownership moves with the pointer: clearing the old start without freeing it is
  // what hands the string to the new start.
  char *label = s->words[i].spans[tokt].label;
  s->words[i].spans[tokt] = PandPSpan{};
  // The old marks go before the new ones are set, because the new end may be the old one. With
  // token [3,4] and chunk [2,4], word 4 is cleared here and gets bEnd again below.
  if (s->words[e].spans != nullptr) s->words[e].spans[tokt] = PandPSpan{};
  PandPSpan &start = s->words[from].spans[tokt];
  // The new first word may still own a label of its own, which is released before the pointer is
  // replaced.
  tts_kx_heap_Free(d->rsrc->pHeap, start.label);
  start.bStart = 1;
  start.fromWordIdx = from;
  start.toWordIdx = to;
  start.bExt = 1;
  start.label = label;
  PandPSpan &end = s->words[to].spans[tokt];
  end.bEnd = 1;
  end.fromWordIdx = from;
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_addTokenTag(RsrcRecord *rsrc, TAMR_U16 w, const char *tag, const PandPRules *rules,
                              PandPSentence *sent) {
  PandPWord *word = &sent->words[w];
  TAMR_ERROR e = hlp_KeepPos(rsrc, rules, word, tag);
  return e != 0 ? e : hlp_Copy(rsrc, &word->defStrings[rules->defTok], tag);
}

// Walks each token from its start to its last word and stores one tag per word. The first rule
// with exactly one match supplies it; a count above 1 ends the search and leaves the word's
// present tag untouched.
TAMR_ERROR tts_kx_assignTokenTags(PandPData *d) {
  PandPSentence *s = &d->sent;
  const PandPRules *r = &d->rules;
  for (TAMR_U16 start = 0; start < s->numWords; ++start) {
    TAMR_U16 last = 0;
    if (!hlp_Token(d, start, &last)) continue;
    for (TAMR_U16 w = start; w <= last; ++w) {
      const char *ort = hlp_Or(s->words[w].defStrings[r->defOrt]);
      hlp_Log(d->rsrc, "get token tag for word %d \"%s\"", w, ort);
      const char *tag = nullptr;
      bool stopped = false;
      for (TAMR_U16 k = 0; k < r->tokenTags.count && tag == nullptr && !stopped; ++k) {
        const PandPMapItem &item = r->tokenTags.items[k];
        RuleDef def{RULE_DOMAIN_SINGLEWORD, w, 0, 0};
        TAMR_U32 matched = 0, regex = 0;
        // An item is either a regular expression list (type 1) or a plain string map; only the
        // first reports which of its entries matched.
        TAMR_ERROR e = item.type == 1 ? tts_kx_matchMMAPREGEX2STR_TRule(d, &item.regex, &def, &matched, &regex)
                                      : tts_kx_matchMAPSTRSTR_TRule(d, &item.str, &def, &matched);
        if (e != 0) return e;
        if (matched > 1) stopped = true;
        if (matched != 1) continue;
        // A target without a string becomes "", which is not null and so still ends the search.
        tag = hlp_Or(tts_kx_pandp_Str(r, item.type == 1 ? item.regex.target : item.str.target));
        if (item.type == 1)
          hlp_Log(d->rsrc, "regex rule %d FIRED \"%s\" -> \"%s\"", regex, ort, tag);
        else
          hlp_Log(d->rsrc, "normal rule FIRED \"%s\" -> \"%s\"", ort, tag);
      }
      if (stopped) continue;
      // With no match the word is tagged "UNK", which also makes tts_kx_addTokenTag save its POS
      // in retag.
      if (tag == nullptr) {
        hlp_Log(d->rsrc, "no matches found");
        tag = "UNK";
      }
      if (TAMR_ERROR e = tts_kx_addTokenTag(d->rsrc, w, tag, r, s); e != 0) return e;
    }
  }
  return 0;
}

// Gives the words of each token the POS of the first rule that matches. A count above 1 ends the
// search with the POS unchanged, while 0 moves on to the next rule.
TAMR_ERROR tts_kx_assignTokenPOS(PandPData *d) {
  PandPSentence *s = &d->sent;
  const PandPRules *r = &d->rules;
  for (TAMR_U16 start = 0; start < s->numWords; ++start) {
    TAMR_U16 last = 0;
    if (!hlp_Token(d, start, &last)) continue;
    for (TAMR_U16 w = start; w <= last; ++w) {
      PandPWord *word = &s->words[w];
      hlp_Log(d->rsrc, "get token POS for \"%s\"", hlp_Or(word->defStrings[r->defOrt]));
      for (TAMR_U16 k = 0; k < r->numTokenPosRules; ++k) {
        RuleDef def{RULE_DOMAIN_SINGLEWORD, w, 0, 0};
        TAMR_U32 matched = 0;
        TAMR_ERROR e = tts_kx_matchMAPRULE2STR_TRule(d, &r->tokenPosRules[k], &def, &matched);
        if (e != 0) return e;
        if (matched == 0) continue;
        if (matched != 1) break;
        const char *pos = hlp_Or(tts_kx_pandp_Str(r, r->tokenPosRules[k].tagIdx));
        hlp_Log(d->rsrc, "POS tagging rule %d FIRED (word %d) \"%s\" -> \"%s\"", k, w,
                hlp_Or(word->defStrings[r->defPos]), pos);
        // The old POS has to be saved first, since tts_kx_doMapStr replaces the very string
        // hlp_KeepPos copies from. If a rule maps "noun" to "UNK", retag ends up as "noun".
        if ((e = hlp_KeepPos(d->rsrc, r, word, pos)) != 0 ||
            (e = tts_kx_doMapStr(d->rsrc, &word->defStrings[r->defPos], pos)) != 0)
          return e;
        break;
      }
    }
  }
  return 0;
}

// Stretches tokens to the edges of the PHR chunk they lie in. In chunk [2,6] with the single
// labelled token [3,4], the token becomes [2,6]; with tokens [3,3] and [5,5], they become [2,3]
// and [5,6].
TAMR_ERROR tts_kx_extendPHRContainingTokenTags(PandPData *d) {
  PandPSentence *s = &d->sent;
  const TAMR_U16 tokt = d->rules.defTokt, phr = d->rules.defPhr;
  bool inChunk = false;
  TAMR_U16 chunkStart = 0, chunkLast = 0, starts = 0, seen = 0;
  for (TAMR_U16 i = 0; i < s->numWords; ++i) {
    if (hlp_StartsSpan(s, i, phr)) {
      inChunk = true;
      chunkStart = i;
      const TAMR_U16 to = hlp_Span(s, i, phr)->toWordIdx;
      chunkLast = to < s->numWords ? to : (TAMR_U16)(s->numWords - 1);
      starts = seen = 0;
      // Counts the token starts before the chunk's last word, since a token starting on that word
      // has no room to its right. Unlabelled starts count here but not in seen, so they hold back
      // widening to the right.
      for (TAMR_U16 j = chunkStart; j < chunkLast; ++j) starts += hlp_StartsSpan(s, j, tokt) ? 1 : 0;
    }
    const PandPSpan *t = hlp_Span(s, i, tokt);
    if (!inChunk || t == nullptr || t->bStart == 0 || t->label == nullptr) continue;
    ++seen;
    const TAMR_U16 e = t->toWordIdx < s->numWords ? t->toWordIdx : (TAMR_U16)(s->numWords - 1);
    // Only the first token of a chunk widens to the left, only its last to the right.
    const bool first = seen == 1 && i != chunkStart;
    const PandPSpan *end = hlp_Span(s, e, tokt);
    const bool last = end != nullptr && end->bEnd != 0 && e < chunkLast && seen == starts;
    TAMR_ERROR err = 0;
    if (first && last) {
      hlp_Log(d->rsrc, "Extend token at %d to Left and Right", i);
      err = hlp_Reform(d, i, e, chunkStart, chunkLast);
    } else if (first) {
      hlp_Log(d->rsrc, "Extend token at %d to Left", i);
      err = hlp_Reform(d, i, e, chunkStart, e);
    } else if (last) {
      hlp_Log(d->rsrc, "Extend token at %d to Right", i);
      // The start word and its label stay in place here, so only the end mark moves. The chunk's
      // last word may have no span array yet.
      if ((err = checkSpan(d->rsrc, &d->rules, &s->words[chunkLast])) == 0) {
        s->words[e].spans[tokt].bEnd = 0;
        s->words[i].spans[tokt].toWordIdx = chunkLast;
        s->words[i].spans[tokt].bExt = 1;
        s->words[chunkLast].spans[tokt].bEnd = 1;
        s->words[chunkLast].spans[tokt].fromWordIdx = i;
      }
    }
    if (err != 0) return err;
  }
  return 0;
}

// Words outside a token get a null type. The pointer is the label of the token's first word, not a
// copy, so it lasts only as long as that label.
TAMR_ERROR tts_kx_annotateTokenTypeOnEachWord(PandPData *d) {
  PandPSentence *s = &d->sent;
  const char *current = nullptr;
  for (TAMR_U16 i = 0; i < s->numWords; ++i) {
    const PandPSpan *t = hlp_Span(s, i, d->rules.defTokt);
    if (t != nullptr && t->bStart != 0) current = t->label;
    s->words[i].tokenType = current;
    // The reset follows the assignment so that the last word, or a token of one word, still gets
    // the type.
    if (t != nullptr && t->bEnd != 0) current = nullptr;
  }
  return 0;
}

// Finds the rule set whose selection matches at word w. The first nonzero count decides: 1 selects
// that set, a higher one ends the search with found still 0. The return value reports only
// failures of the matching.
TAMR_ERROR tts_kx_getTokenRuleset(PandPData *d, TAMR_U16 w, TAMR_U32 *found, TAMR_U16 *ruleSet) {
  *found = 0;
  *ruleSet = 0;
  for (TAMR_U16 k = 0; k < d->rules.numTokenRuleSets; ++k) {
    RuleDef def{RULE_DOMAIN_SINGLEWORDSPAN, w, 0, 0};
    TAMR_U32 matched = 0;
    const TAMR_ERROR e = tts_kx_matchPANDPRULE_TRule(d, &d->rules.tokenRuleSets[k].selection, &def, &matched);
    if (e != 0) return e;
    if (matched == 0) continue;
    if (matched == 1) {
      *found = 1;
      *ruleSet = k;
    }
    break;
  }
  return 0;
}

// Adds word w to the running phrase weight and works out the boundary weight after it. `end` is
// the index one past the token's last word.
TAMR_ERROR tts_kx_handleTokenWord(PandPData *d, TAMR_U16 w, TAMR_U16 end, FLOATSUR *phraseWeight,
                                  FLOATSUR *bndWeight, TAMR_U16 ruleSet) {
  const PandPTokenRuleSet &set = d->rules.tokenRuleSets[ruleSet];
  FLOATSUR wordWeight{0, 0};
  // The syllable count serves as a weight in whole units: with a word weight of 1.0, a word of two
  // syllables adds 3.0.
  FLOATSUR pron{d->sent.words[w].nsyll, 0};
  hlp_Log(d->rsrc, "    [1] apply word weight rules");
  for (TAMR_U16 k = 0; k < set.numWordWeights; ++k) {
    RuleDef def{RULE_DOMAIN_SINGLEWORD, w, 0, 0};
    TAMR_U32 matched = 0;
    const TAMR_ERROR e = tts_kx_matchMAPRULE2NUMANDOPERATOR_TRule(d, &set.wordWeights[k], &def, &matched, &wordWeight);
    if (e != 0) return e;
    if (matched == 0) continue;
    if (matched == 1)
      hlp_Log(d->rsrc, "    wordwweight : rulset %d, idx %d FIRED wordWeight=%d.%d", ruleSet, k, wordWeight.intPart,
              wordWeight.fracPart);
    break;
  }
  FLOATSUR add{0, 0};
  tts_kx_FLOATSUR_PLUS(&add, &wordWeight, &pron);
  tts_kx_FLOATSUR_PLUS(phraseWeight, phraseWeight, &add);
  hlp_Log(d->rsrc, "    runningPhraseWeight=%d.%d (wordWeight=%d.%d pronWeight=%d.%d)", phraseWeight->intPart,
          phraseWeight->fracPart, wordWeight.intPart, wordWeight.fracPart, pron.intPart, pron.fracPart);
  hlp_Log(d->rsrc, "    [2] apply token rules");
  for (TAMR_U16 k = 0; k < set.numTokenRules; ++k) {
    RuleDef def{RULE_DOMAIN_SINGLEWORD, w, 0, 0};
    TAMR_U32 matched = 0;
    const TAMR_ERROR e = tts_kx_matchMAPRULE2NUM_TRule(d, &set.tokenRules[k], &def, &matched, bndWeight);
    if (e != 0) return e;
    // Unlike the word weights above, a count over 1 does not end this search. The first rule with
    // exactly one match decides alone, so the end word default below is not applied after it.
    if (matched != 1) continue;
    hlp_Log(d->rsrc, "    FIRED : ruleset %d, idx %d <%s> bndWeight=%d.%d", ruleSet, k,
            d->traceBuf != nullptr ? d->traceBuf : "", bndWeight->intPart, bndWeight->fracPart);
    // The trace text is emptied once logged, so it does not show up again with the next rule.
    if (d->traceBuf != nullptr) d->traceBuf[0] = 0;
    return 0;
  }
  hlp_Log(d->rsrc, "    no token rules fire.");
  // Without a rule, the last word gets the configured end weight and the others get zero, which
  // also wipes a weight left from before.
  if (w + 1 == end) {
    tts_kx_FLOATSUR_SET_INT(bndWeight, d->rules.tokenEndWordBndWeight, 0);
    hlp_Log(d->rsrc, "    END token word; set TOKENENDWORDBNDWEIGHT bndWeight=%d.%d", bndWeight->intPart,
            bndWeight->fracPart);
  } else {
    tts_kx_FLOATSUR_SET_INT(bndWeight, 0, 0);
  }
  return 0;
}

// Appends the nodes of the token starting at s to the level. It fails when no token starts there
// or no rule set fits.
TAMR_ERROR tts_kx_getPhrasingForToken(PandPData *d, ProsodicLevel *level, TAMR_U16 s) {
  TAMR_U16 last = 0;
  if (!hlp_Token(d, s, &last)) return KX_PHRASING_ERR_FAILED;
  FLOATSUR phraseWeight{0, 0}, bndWeight{0, 0};
  TAMR_U32 found = 0;
  TAMR_U16 ruleSet = 0;
  TAMR_ERROR e = tts_kx_getTokenRuleset(d, s, &found, &ruleSet);
  if (e != 0) return e;
  const char *type = hlp_Or(d->sent.words[s].spans[d->rules.defTokt].label);
  if (found == 0) {
    hlp_Log(d->rsrc, "  no rules match for token type =%s", type);
    return KX_PHRASING_ERR_FAILED;
  }
  hlp_Log(d->rsrc, "  using token rule set %d (for \"%s\")", ruleSet, type);
  // The hint is the length of the whole token, the same for each of its nodes.
  const TAMR_U16 hint = (TAMR_U16)(last - s + 1);
  TAMR_U16 nodeStart = s;
  for (TAMR_U16 w = s; w <= last; ++w) {
    hlp_Log(d->rsrc, "  doing token word[%d]=%s", w, hlp_Or(d->sent.words[w].defStrings[d->rules.defOrt]));
    if ((e = tts_kx_handleTokenWord(d, w, (TAMR_U16)(last + 1), &phraseWeight, &bndWeight, ruleSet)) != 0) return e;
    // A word without a positive boundary weight stays in the open node, and its phrase weight
    // carries on. For token [4,6] with boundaries after words 5 and 6, the nodes are 4,6 and 6,7,
    // the second number being exclusive.
    if (!tts_kx_FLOATSUR_GT_INT(&bndWeight, 0, 0)) continue;
    hlp_Log(d->rsrc, "  add token node %d,%d", nodeStart, w + 1);
    if ((e = tts_kx_addNode(d->rsrc, level, nodeStart, (TAMR_U16)(w + 1), PANDP_NODE_TOKEN, hint)) != 0) return e;
    // tts_kx_addNode has just appended this node, so it is the last one of the level.
    ProsodicNode &n = level->nodes[level->count - 1];
    n.phraseWeight = phraseWeight;
    n.bndWeight = bndWeight;
    n.bndType = PANDP_BND_OPEN;
    tts_kx_FLOATSUR_SET_INT(&phraseWeight, 0, 0);
    tts_kx_FLOATSUR_SET_INT(&bndWeight, 0, 0);
    nodeStart = (TAMR_U16)(w + 1);
  }
  return 0;
}
