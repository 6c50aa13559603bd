// PandP rule matching over the PandP sentence: the shared matcher bound to
// the sentence, one PCRE call, the map rules that turn a firing rule into a
// string or a number, and the tagging, phrase-type and phrase-list passes
// of the sentence builder.
#include <stdint.h>

#include "frontend/prosody/pandp_sentence.h"
#include "frontend/prosody/phrasing.h"
#include "platform/cstdlib.h"

namespace {

// The invalid-argument, failed and no-memory results below come from this module record, so the
// shared rule-file helpers report them as the phrasing module's own. PCRE failures instead keep
// the code converted from the PCRE result.
const RuleFileModule *const kMod = &tts_kx_ruleFileFePhrasing;
constexpr TAMR_U32 kPublicPcreNoMemory = 11002;
constexpr TAMR_U32 kPublicPcreFailure = 11027;

void hlp_Log(const RsrcRecord *rsrc, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Log(const RsrcRecord *rsrc, const char *format, ...) {
  // Checked before formatting, so a log that does not accept level 5 costs no text building.
  if (!tts_kx_log_Accepts(rsrc->pLog, 5)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished line goes through "%s" because word and tag texts in it may hold percent signs,
  // which would otherwise be read as format directives.
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, 5, 0, "%s", line);
}

// The matcher hands the sentence back as an untyped pointer. The cast holds because
// tts_kx_pandp_RuleSentence pairs kOps with a PandPSentence and nothing else.
const PandPSentence *hlp_Sent(const void *s) { return static_cast<const PandPSentence *>(s); }
TAMR_U16 hlp_NumWords(const void *s) { return hlp_Sent(s)->numWords; }
const char *hlp_WordString(const void *s, TAMR_U16 w, TAMR_U16 def) {
  const PandPSentence *p = hlp_Sent(s);
  // Null covers three cases: a word past the end, a word without strings, and an empty slot. The
  // definition index is not checked here and must be below numDefs.
  return w < p->numWords && p->words[w].defStrings != nullptr ? p->words[w].defStrings[def] : nullptr;
}
bool hlp_Span(const void *s, TAMR_U16 w, TAMR_U16 def, RuleSpan *span) {
  const PandPSentence *p = hlp_Sent(s);
  // On false *span is left untouched, so a caller has to test the result before reading it.
  if (w >= p->numWords || p->words[w].spans == nullptr) return false;
  const PandPSpan &x = p->words[w].spans[def];
  *span = RuleSpan{x.bStart, x.bEnd, x.fromWordIdx, x.toWordIdx, x.label};
  return true;
}
const char *hlp_PosWindow(const void *s, TAMR_U16 w) {
  const PandPSentence *p = hlp_Sent(s);
  // The result points into posString at the offset of word w. It is not cut after that word: the
  // text runs on to the end of the whole POS string.
  return p->posString != nullptr && p->posOffsets != nullptr && w < p->numWords ? p->posString + p->posOffsets[w]
                                                                                : nullptr;
}
const char *hlp_DefList(const void *s, TAMR_U16 w, TAMR_U16 def) {
  const PandPSentence *p = hlp_Sent(s);
  // After tts_kx_createLists the lists hang on the first word of a phrase, so other words give
  // null here.
  return w < p->numWords && p->words[w].defLists != nullptr ? p->words[w].defLists[def] : nullptr;
}
const char *hlp_PosString(const void *s) { return hlp_Sent(s)->posString; }
const char *hlp_Text(const void *s) { return hlp_Sent(s)->text; }
TAMR_U32 hlp_Flag(const void *s, TAMR_U16 w, uint8_t flag) {
  const PandPSentence *p = hlp_Sent(s);
  if (w >= p->numWords) return 0;
  const PandPWord &x = p->words[w];
  // A flag outside these three reads as 0, the same answer as for a word past the end.
  return flag == RULE_FLAG_HASCOMMA       ? x.bHasComma
         : flag == RULE_FLAG_ISLASTINPHR  ? x.bIsLastInPhr
         : flag == RULE_FLAG_ISFIRSTINPHR ? x.bIsFirstInPhr
                                          : 0;
}
// The entries are positional and must follow the member order of RuleSentenceOps. The null entry
// is an operation this sentence does not supply.
const RuleSentenceOps kOps = {hlp_NumWords, hlp_WordString, hlp_Span,  hlp_PosWindow, hlp_DefList,
                              hlp_PosString, hlp_Text,      nullptr,   hlp_Flag};

// Retagging and subtagging: the first rule of the list firing on each word.
TAMR_ERROR hlp_Tagging(PandPData *d, const MAPRULE2STR_TRule *rules, TAMR_U16 count, bool subtag) {
  RsrcRecord *rsrc = d->rsrc;
  PandPRules *r = &d->rules;
  PandPSentence *s = &d->sent;
  hlp_Log(rsrc, subtag ? "applying %d subtagging rules" : "applying %d retagging rules", count);
  // Each new tag is stored in the word before the next word is tried, so a rule that reads the
  // strings of earlier words sees their changed tags. posString is not rebuilt here.
  for (TAMR_U16 i = 0; i < s->numWords; ++i) {
    PandPWord &w = s->words[i];
    for (TAMR_U16 k = 0; k < count; ++k) {
      // Built anew for each rule, so nothing the matcher writes into it carries over to the next
      // one.
      RuleDef def{RULE_DOMAIN_SINGLEWORDANDPOSWINDOW, i, 0, 0};
      TAMR_U32 matched = 0;
      const TAMR_ERROR e = tts_kx_matchMAPRULE2STR_TRule(d, &rules[k], &def, &matched);
      // An error ends the pass at once; words handled before it keep their new tags.
      if (e != 0) return e;
      if (matched == 0) continue;
      // A result other than 0 or 1 ends the search for this word without changing its tag.
      if (matched != 1) break;
      const char *tag = tts_kx_pandp_Str(r, rules[k].tagIdx);
      char **pos = &w.defStrings[r->defPos];
      hlp_Log(rsrc,
              subtag ? "FIRED SUBTAGGING RULE %d RETAG POS %s to %s on word[%d]=%s"
                     : "FIRED RETAGGING RULE %d RETAG POS %s to %s on word[%d]=%s",
              k, *pos != nullptr ? *pos : "(null)", tag, i,
              w.defStrings[r->defOrt] != nullptr ? w.defStrings[r->defOrt] : "(null)");
      // Keeps the tag as it was before subtagging, and must run before tts_kx_doMapStr overwrites
      // it. With no retag stored, subtagging "N" to "Nx" leaves retag "N" and POS "Nx"; a tag
      // already stored by retagging stays.
      if (subtag && w.retag == nullptr && *pos != nullptr) {
        if ((w.retag = tts_kx_pandp_Dup(rsrc, *pos, (TAMR_U32)tts_kx_cstdlib_strlen(*pos))) == nullptr)
          return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
      }
      TAMR_ERROR m = tts_kx_doMapStr(rsrc, pos, tag);
      if (m != 0) return m;
      if (!subtag) {
        // The assignment in the next test replaces the freed pointer even when the copy fails,
        // since it then stores null, so no stale pointer remains in the word.
        tts_kx_heap_Free(rsrc->pHeap, w.retag);
        if ((w.retag = tts_kx_pandp_Dup(rsrc, tag, (TAMR_U32)tts_kx_cstdlib_strlen(tag))) == nullptr)
          return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
      }
      break;
    }
  }
  return 0;
}

}  // namespace

// Returns a view by value whose string, rest and regex tables point into d->rules, so it must not
// outlive them. The match functions build a new one per call rather than keep it.
RuleMatchSet tts_kx_pandp_MatchSet(const PandPData *d) {
  const PandPRules *r = &d->rules;
  RuleMatchSet s{};
  s.module = kMod;
  s.heap = d->rsrc->pHeap;
  s.log = d->rsrc->pLog;
  s.traceLevel = r->detailTrace;
  s.defOrt = r->defOrt;
  s.defPos = r->defPos;
  s.defPhr = r->defPhr;
  s.defNames = r->defNames;
  s.defNameCount = r->numDefs;
  s.pandp = true;
  s.strs = &r->strs;
  s.rest = &r->rest;
  s.regx = &r->regx;
  s.pcre = r->hPcre;
  return s;
}

// The sentence is borrowed, not copied; it has to stay in place while the matcher uses the result.
RuleSentence tts_kx_pandp_RuleSentence(const PandPSentence *sent) { return RuleSentence{&kOps, sent}; }

TAMR_ERROR tts_kx_do_pcre_exec(const PandPRules *rules, TAMR_U16 regexIdx, const char *subject, TAMR_U32 length,
                               TAMR_U32 startOffset, TAMR_U32 *matched) {
  *matched = 0;
  // An empty subject counts as an error here, not as a plain miss, and so does an offset equal to
  // the length. Callers that may have empty text must test for it first, as tts_kx_pandp_MatchMap
  // does.
  if (subject == nullptr || length == 0 || startOffset >= length) {
    tts_kx_rulefile_Trace(kMod, rules->owner->pLog, "invalid arg for regex");
    return kMod->errInvalidArg;
  }
  if (regexIdx >= rules->regx.count) return kMod->errFailed;
  // The patterns are already compiled and lie in one data block; the offset table gives the byte
  // where each begins, and the pattern is used in place.
  const pcre *code = reinterpret_cast<const pcre *>(rules->regx.data + rules->regx.offsets[regexIdx]);
  // PCRE uses the last third as workspace, so 30 entries hold ten offset pairs: the whole match
  // and nine groups. The offsets are not passed on.
  int ovector[30];
  const int rc = tts_kx_tamrek_pcre_exec(rules->hPcre, code, nullptr, subject, (int)(length & 0xFFFF),
                                         (int)(startOffset & 0xFFFF), 0, ovector, 30);
  if (rc > 0) {
    *matched = 1;
    return 0;
  }
  if (rc == 0) return 0;
  const TAMR_ERROR e = tts_kx_tamrek_pcre_ErrorToWzError(rc);
  // PCRE reports a miss as a negative code. Once converted it has the cause "not found", which is
  // returned as success with *matched still 0.
  if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) {
    tts_kx_log_OutPublic(rules->owner->pLog, &tts_kx_modInfoFePhrasing, kPublicPcreNoMemory, nullptr);
    return e;
  }
  tts_kx_log_OutPublic(rules->owner->pLog, &tts_kx_modInfoFePhrasing, kPublicPcreFailure, "%s%x", "wzError", e);
  return e;
}

TAMR_ERROR tts_kx_pandp_MatchMap(const PandPRules *rules, const PandPMapList *list, const char *text, TAMR_U32 n,
                                 TAMR_S32 *index, const char **target) {
  *index = -1;
  *target = nullptr;
  // Empty text maps to nothing and is a success. Without this test a regex item would turn it into
  // the invalid-argument error of tts_kx_do_pcre_exec.
  if (text == nullptr || n == 0) return 0;
  // The first matching item wins, so the order of the list sets priority. With no match *index
  // stays -1 and *target null.
  for (TAMR_U16 i = 0; i < list->count; ++i) {
    const PandPMapItem &item = list->items[i];
    TAMR_U32 matched = 0;
    if (item.type == 1) {
      const TAMR_ERROR e = tts_kx_do_pcre_exec(rules, item.regex.entry.regexIdx, text, n, 0, &matched);
      if (e != 0) return e;
    } else {
      const char *source = tts_kx_pandp_Str(rules, item.str.source);
      // Comparing lengths first makes this a whole-text match although text need not end at n:
      // source "N" against the two bytes "NN" fails on 1 != 2. A regex item may match anywhere in
      // the text unless its pattern is anchored.
      matched = source != nullptr && tts_kx_cstdlib_strlen(source) == n && tts_kx_cstdlib_strncmp(source, text, n) == 0;
    }
    if (matched) {
      *index = i;
      *target = tts_kx_pandp_Str(rules, item.type == 1 ? item.regex.target : item.str.target);
      return 0;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_matchPANDPRULE_TRule(PandPData *d, const PANDPRULE_TRule *rule, RuleDef *ruleDef,
                                       TAMR_U32 *matched) {
  const RuleMatchSet set = tts_kx_pandp_MatchSet(d);
  const RuleSentence sent = tts_kx_pandp_RuleSentence(&d->sent);
  // The matcher works on the sentence record's own trace buffer, lent through this small struct.
  RuleTraceBuf trace{d->traceBuf, d->traceBufSize};
  const TAMR_ERROR e = tts_kx_matchSTATPOSRULE_TRule(d->bDetailTrace, &trace, &set, &sent, rule, ruleDef, matched);
  // The buffer may have grown; the record keeps what the matcher left.
  d->traceBuf = trace.text;
  // The field has 16 bits, so a capacity of 70000 is recorded as 65535, where a bare cast would
  // give 4464. Both fields are written back before e is returned, so a failed match also leaves
  // them up to date.
  d->traceBufSize = (TAMR_U16)(trace.capacity > 0xFFFF ? 0xFFFF : trace.capacity);
  return e;
}

TAMR_ERROR tts_kx_matchMAPRULE2STR_TRule(PandPData *d, const MAPRULE2STR_TRule *rule, RuleDef *ruleDef,
                                         TAMR_U32 *matched) {
  // Only the condition is tested; applying the target string is left to the caller, as hlp_Tagging
  // does with tagIdx.
  return tts_kx_matchPANDPRULE_TRule(d, &rule->rule, ruleDef, matched);
}

TAMR_ERROR tts_kx_matchMAPSTRSTR_TRule(PandPData *d, const MAPSTRSTR_TRule *item, RuleDef *ruleDef,
                                       TAMR_U32 *matched) {
  *matched = 0;
  const char *source = tts_kx_pandp_Str(&d->rules, item->source);
  const char *ort = hlp_WordString(&d->sent, ruleDef->wordIdx, d->rules.defOrt);
  if (d->rules.detailTrace >= 1)
    hlp_Log(d->rsrc, "           compare \"%s\" \"%s\"", source != nullptr ? source : "", ort != nullptr ? ort : "");
  // Compares the whole orthography of the word, case included. A missing text on either side is a
  // miss, not an error.
  if (source != nullptr && ort != nullptr && tts_kx_cstdlib_strcmp(source, ort) == 0) {
    *matched = 1;
    if (d->rules.detailTrace >= 1) hlp_Log(d->rsrc, "           FOUND");
  }
  return 0;
}

TAMR_ERROR tts_kx_matchMMAPREGEX2STR_TRule(PandPData *d, const MMAPREGEX2STR_TRule *item, RuleDef *ruleDef,
                                           TAMR_U32 *matched, TAMR_U32 *matchedRegex) {
  *matched = 0;
  const RuleMatchSet set = tts_kx_pandp_MatchSet(d);
  const RuleSentence sent = tts_kx_pandp_RuleSentence(&d->sent);
  // Reports the match and the regex through the two outputs; the item's target string is left to
  // the caller.
  return matchREGEX_TRule(&set, &sent, &item->entry, ruleDef, matched, matchedRegex, RULE_TYPE_CUR);
}

TAMR_ERROR tts_kx_matchMMAPREGEX2NUM_TRule(PandPData *d, const MMAPREGEX2NUM_TRule *rule, RuleDef *ruleDef,
                                           TAMR_U32 *matched, FLOATSUR *accumulator) {
  *matched = 0;
  const RuleMatchSet set = tts_kx_pandp_MatchSet(d);
  const RuleSentence sent = tts_kx_pandp_RuleSentence(&d->sent);
  TAMR_U32 regex = 0;
  const TAMR_ERROR e = matchREGEX_TRule(&set, &sent, &rule->entry, ruleDef, matched, &regex, RULE_TYPE_CUR);
  // The value is added to what the accumulator already holds, so several firing rules sum up and
  // the caller must set the starting value.
  if (e == 0 && *matched == 1) {
    FLOATSUR value = rule->value;
    tts_kx_FLOATSUR_PLUS(accumulator, accumulator, &value);
  }
  return e;
}

TAMR_ERROR tts_kx_matchMAPRULE2NUMANDOPERATOR_TRule(PandPData *d, const MAPRULE2NUMANDOPERATOR_TRule *rule,
                                                    RuleDef *ruleDef, TAMR_U32 *matched, FLOATSUR *accumulator) {
  const TAMR_ERROR e = tts_kx_matchPANDPRULE_TRule(d, &rule->rule, ruleDef, matched);
  if (e == 0 && *matched == 1) {
    // getVal takes a pointer to non-const, so the const rule's value is passed as a local copy.
    FLOATSUR value = rule->value;
    getVal(accumulator, rule->op, &value);
  }
  return e;
}

TAMR_ERROR tts_kx_matchMAPRULE2NUM_TRule(PandPData *d, const MAPRULE2NUM_TRule *rule, RuleDef *ruleDef,
                                         TAMR_U32 *matched, FLOATSUR *result) {
  const TAMR_ERROR e = tts_kx_matchPANDPRULE_TRule(d, &rule->rule, ruleDef, matched);
  // Overwrites *result instead of accumulating, and leaves it as it was when the rule does not
  // fire or the match fails.
  if (e == 0 && *matched == 1) *result = rule->value;
  return e;
}

void tts_kx_matchMAPNUMNUM_TRule(const MAPNUMNUM_TRule *rule, FLOATSUR *accumulator, TAMR_U32 *matched) {
  *matched = 0;
  // The accumulator is both the key compared and the value changed. With key 2, op 1 and value 3,
  // an accumulator of 2 becomes 5, and a later call with an item keyed on 5 would then fire.
  if (!tts_kx_FLOATSUR_EQUAL(&rule->key, accumulator)) return;
  *matched = 1;
  FLOATSUR value = rule->value;
  getVal(accumulator, rule->op, &value);
}

void getVal(FLOATSUR *accumulator, TAMR_U16 op, FLOATSUR *value) {
  // Operators 0 and 2 step up or down by one and ignore value; 1 and 3 add or subtract value. From
  // 2.5 with value 0.5, operators 0 to 3 give 3.5, 3, 1.5 and 2. Other operators leave the
  // accumulator unchanged.
  switch (op) {
    case 0: tts_kx_FLOATSUR_PLUS_INT(accumulator, accumulator, 1, 0); break;
    case 1: tts_kx_FLOATSUR_PLUS(accumulator, accumulator, value); break;
    case 2: tts_kx_FLOATSUR_MINUS_INT(accumulator, accumulator, 1, 0); break;
    case 3: tts_kx_FLOATSUR_MINUS(accumulator, accumulator, value); break;
    default: break;
  }
}

// Replaces *str in place. *str must be null or a block from this heap, and text must not point
// into it, because the block may move. When memory runs out *str keeps its old pointer.
TAMR_ERROR tts_kx_doMapStr(RsrcRecord *rsrc, char **str, const char *text) {
  const size_t n = tts_kx_cstdlib_strlen(text);
  // The old text's length stands in for the unknown block size. After "NOUN" is replaced by "N", a
  // following "ADJ" reallocates although the block would hold it.
  if (*str == nullptr || n > tts_kx_cstdlib_strlen(*str)) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(rsrc->pHeap, *str, n + 1));
    if (grown == nullptr) return tts_kx_rulefile_NoMemory(kMod, rsrc->pLog);
    *str = grown;
  }
  tts_kx_cstdlib_memcpy(*str, text, n + 1);
  return 0;
}

TAMR_ERROR tts_kx_doRetagging(PandPData *d) {
  // Retagging stores the new tag in both the POS string and retag.
  return hlp_Tagging(d, d->rules.retagRules, d->rules.numRetagRules, false);
}

TAMR_ERROR tts_kx_doSubtagging(PandPData *d) {
  // Meant to run after tts_kx_doRetagging: in the reverse order, a firing retagging rule would
  // free the tag kept here and store its own.
  return hlp_Tagging(d, d->rules.subtagRules, d->rules.numSubtagRules, true);
}

TAMR_ERROR tts_kx_setPhraseType(PandPData *d, const char *text) {
  PandPSentence *s = &d->sent;
  const PandPRules *r = &d->rules;
  // Only the pointer is kept, and it stays in the sentence after the return, so text must live as
  // long as the matcher may read it through hlp_Text.
  s->text = text;
  hlp_Log(d->rsrc, "  Using ORT \"%s\"", text != nullptr ? text : "");
  hlp_Log(d->rsrc, "  Using POS \"%s\"", s->posString != nullptr ? s->posString : "");
  hlp_Log(d->rsrc, "  applying %d phrase type rules", r->numPhraseTypes);
  for (TAMR_U16 t = 0; t < r->numPhraseTypes; ++t) {
    const PandPPhraseType &type = r->phraseTypes[t];
    // All rules of a type must fire, and the inner loop stops at the first that does not. A type
    // with no rules therefore fits at once and hides the types after it.
    bool all = true;
    for (TAMR_U16 k = 0; k < type.count && all; ++k) {
      RuleDef def{RULE_DOMAIN_PHRASETYPEPOSANDORT, 0, 0, 0};
      TAMR_U32 matched = 0;
      const TAMR_ERROR e = tts_kx_matchPANDPRULE_TRule(d, &type.rules[k], &def, &matched);
      if (e != 0) return e;
      all = matched == 1;
    }
    // The first type that fits is taken. When none fits, the phrase type already in the sentence
    // stays.
    if (!all) continue;
    const char *name = tts_kx_pandp_Str(r, type.name);
    hlp_Log(d->rsrc, "ALL %d RULES FIRE -> SET Phrase type %s", type.count, name);
    tts_kx_heap_Free(d->rsrc->pHeap, s->phraseType);
    s->phraseType = tts_kx_pandp_Dup(d->rsrc, name, (TAMR_U32)tts_kx_cstdlib_strlen(name));
    if (s->phraseType == nullptr) return tts_kx_rulefile_NoMemory(kMod, d->rsrc->pLog);
    return 0;
  }
  return 0;
}

TAMR_U32 tts_kx_getDomainFromPausingDefs(const PandPRules *rules, const char *name, TAMR_U32 *index) {
  // A null name finds nothing, and of two equal names the first wins. *index is written only on
  // success.
  for (TAMR_U16 i = 0; name != nullptr && i < rules->numPausingDefs; ++i) {
    const char *def = tts_kx_pandp_Str(rules, rules->pausingDefs[i].name);
    if (def != nullptr && tts_kx_cstdlib_strcmp(def, name) == 0) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

// The phrase lists of every phrase-initial word, built in one block for the
// sentence: the pointer arrays first, then the texts.
TAMR_ERROR tts_kx_createLists(PandPData *d) {
  PandPSentence *s = &d->sent;
  const PandPRules *r = &d->rules;
  KxHeap *heap = d->rsrc->pHeap;
  const TAMR_U16 phr = r->defPhr, n = r->numDefs;
  // The old lists point into listBlock, so they are cleared before it is freed. Words that start
  // no phrase keep this null.
  for (TAMR_U32 i = 0; i < s->numWords; ++i) s->words[i].defLists = nullptr;
  tts_kx_heap_Free(heap, s->listBlock);
  s->listBlock = nullptr;
  // The phrase starting at word i: [*from, *to], false when there is none.
  const auto phrase = [&](TAMR_U32 i, TAMR_U32 *from, TAMR_U32 *to) {
    const PandPWord &first = s->words[i];
    if (first.spans == nullptr || first.spans[phr].bStart != 1) return false;
    *from = first.spans[phr].fromWordIdx;
    *to = first.spans[phr].toWordIdx;
    // The end is inclusive. A reversed range or one running past the sentence counts as no phrase,
    // so the loops below step over that word alone.
    return *to >= *from && *to < s->numWords;
  };
  // Counts each text plus the space after it, and must visit just the texts the filling loop
  // appends; a difference would break the size of the block.
  const auto listLength = [&](TAMR_U32 from, TAMR_U32 to, TAMR_U16 def) {
    size_t total = 0;
    for (TAMR_U32 w = from; w <= to; ++w) {
      const PandPWord &x = s->words[w];
      if (x.defStrings != nullptr && x.defStrings[def] != nullptr) total += tts_kx_cstdlib_strlen(x.defStrings[def]) + 1;
      if (x.spans != nullptr && x.spans[def].bStart == 1 && x.spans[def].label != nullptr)
        total += tts_kx_cstdlib_strlen(x.spans[def].label) + 1;
    }
    return total;
  };
  size_t pointers = 0, texts = 0;
  // First of two identical walks: this one measures, the second fills. Both move on to the word
  // after the phrase, so a phrase start inside it gets no lists.
  for (TAMR_U32 i = 0, from = 0, to = 0; i < s->numWords;) {
    if (!phrase(i, &from, &to)) {
      ++i;
      continue;
    }
    pointers += n;
    for (TAMR_U16 def = 0; def < n; ++def) {
      const size_t total = listLength(from, to, def);
      // One more byte for the terminator; an empty list takes no text at all.
      if (total != 0) texts += total + 1;
    }
    i = to + 1;
  }
  // Without a phrase there is no block, and that is a success.
  if (pointers == 0) return 0;
  // The pointers come first so that they sit at the aligned start of the block; the texts need no
  // alignment. Two phrases with three definitions and 8-byte pointers put the first text at byte
  // 48.
  s->listBlock = static_cast<char *>(tts_kx_heap_Alloc(heap, pointers * sizeof(char *) + texts));
  if (s->listBlock == nullptr) return tts_kx_rulefile_NoMemory(kMod, d->rsrc->pLog);
  char **slots = reinterpret_cast<char **>(s->listBlock);
  char *list = s->listBlock + pointers * sizeof(char *);
  for (TAMR_U32 i = 0, from = 0, to = 0; i < s->numWords;) {
    if (!phrase(i, &from, &to)) {
      ++i;
      continue;
    }
    PandPWord &first = s->words[i];
    first.defLists = slots;
    slots += n;
    for (TAMR_U16 def = 0; def < n; ++def) {
      // An empty list is null, not an empty string, though its slot exists.
      first.defLists[def] = nullptr;
      if (listLength(from, to, def) == 0) continue;
      size_t at = 0;
      // A space follows each text, the last included: "DET" and "N" give "DET N ", 6 bytes as
      // counted by listLength, and 7 with the terminator.
      const auto append = [&](const char *t) {
        const size_t k = tts_kx_cstdlib_strlen(t);
        tts_kx_cstdlib_memcpy(list + at, t, k);
        at += k;
        list[at++] = ' ';
      };
      for (TAMR_U32 w = from; w <= to; ++w) {
        const PandPWord &x = s->words[w];
        // Within one word its own string comes before the label of a span starting there.
        if (x.defStrings != nullptr && x.defStrings[def] != nullptr) append(x.defStrings[def]);
        if (x.spans != nullptr && x.spans[def].bStart == 1 && x.spans[def].label != nullptr) append(x.spans[def].label);
      }
      list[at] = 0;
      first.defLists[def] = list;
      // Steps past the terminator to where the next list begins.
      list += at + 1;
    }
    i = to + 1;
  }
  return 0;
}

TAMR_ERROR tts_kx_getCompoundAccent(const PandPRules *rules, const char *text, TAMR_U32 *found, TAMR_U16 *start,
                                    TAMR_U16 *end) {
  *found = 0;
  *start = *end = 0;
  if (text == nullptr || rules->compoundPattern == nullptr) return kMod->errInvalidArg;
  int ovector[30];
  const int length = (int)(tts_kx_cstdlib_strlen(text) & 0xFFFF);
  const int rc = tts_kx_tamrek_pcre_exec(rules->hPcre, rules->compoundPattern, nullptr, text, length, 0, 0, ovector, 30);
  // Both results lie one byte inside the offsets PCRE returns: a match on bytes 4 to 8 has offsets
  // 4 and 9 and gives start 5 and end 8.
  if (rc > 0) {
    *found = 1;
    *start = (TAMR_U16)(ovector[0] + 1);
    *end = (TAMR_U16)(ovector[1] - 1);
    return 0;
  }
  if (rc == 0) return 0;
  const TAMR_ERROR e = tts_kx_tamrek_pcre_ErrorToWzError(rc);
  // A miss is a success with both positions 0, so callers must go by *found.
  if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  tts_kx_log_OutPublic(rules->owner->pLog, &tts_kx_modInfoFePhrasing,
                       tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? kPublicPcreNoMemory : kPublicPcreFailure,
                       tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? nullptr : "%s%x", "wzError", e);
  return e;
}
