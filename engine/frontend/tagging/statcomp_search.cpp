// Compound search and decision: for every start word the longest allowed
// run of words is tried first and shrunk from the right until a rule of the
// hyphenated or open list accepts it (membership criteria, then the filter
// list with its lexicon algorithms); the accepted run gets its POS and
// prominence pattern from the rule's POS and PROM lists, the lexicon that
// matched or the compound IGTree.
#include <stdarg.h>

#include "frontend/tagging/pos.h"
#include "frontend/tagging/statcomp.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;
// Limits a word or run used as a lexicon key to 127 bytes plus the terminator; hlp_Canonical turns
// longer text away instead of cutting it.
constexpr size_t kCanonSize = 128;
constexpr size_t kPatternSize = 64;

void hlp_Trace(const StatCompModel *m, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Trace(const StatCompModel *m, const char *format, ...) {
  // Traces are level 5: below it nothing is formatted.
  if (!tts_kx_log_Accepts(m->owner->pLog, 5) || tts_kx_log_GetLogLevel(m->owner->pLog) < 5) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished line goes out as an argument of "%s", so a percent sign in the traced text is not
  // read as a format again.
  tts_kx_log_OutText(m->owner->pLog, &tts_kx_modInfoFePos, 5, 0, "%s", line);
}

// What a lexicon algorithm found for the current start word.
struct LexCache {
  // Set just before an algorithm reports a pass, and a pass ends the filter list with success. A
  // filled cache therefore belongs to the run that is being accepted.
  bool matched;
  // Points to a string literal and is compared by text in hlp_Prominence, so the names there must
  // match the names stored here.
  const char *algo;
  char pattern[kPatternSize];
  bool hasPhon;  // the transcription is in model->scratch
};

struct Search {
  StatCompModel *m;
  StatCompRules *r;
  LexCache cache;
  // Chosen once per start word from its longest run and kept while that run shrinks; it selects
  // the rule list and the way hlp_WordTypes judges a word.
  bool hyphenMode;
};

bool hlp_StartsWith(const char *s, const char *prefix) {
  return s != nullptr && tts_kx_cstdlib_strncmp(s, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}
bool hlp_Eq(const char *a, const char *b) { return a != nullptr && b != nullptr && tts_kx_cstdlib_strcmp(a, b) == 0; }

// Turns a missing string into "", so callers can compare and trace it without a null check. An
// empty lexicon name then makes hlp_Lookup report no value.
const char *hlp_Str(const Search &s, TAMR_U32 index) {
  const char *t = tts_kx_statcomp_Str(s.r, index);
  return t != nullptr ? t : "";
}

// Copies text[from, to) into buffer (cut to fit).
void hlp_Copy(char *buffer, size_t size, const char *text, size_t from, size_t to) {
  // An empty or reversed range gives an empty string. The size must be at least 1, because one
  // byte is reserved for the terminator; the cut is by bytes, not by characters.
  size_t n = to > from ? to - from : 0;
  if (n >= size) n = size - 1;
  tts_kx_cstdlib_memcpy(buffer, text + from, n);
  buffer[n] = 0;
}

// The run's text, from its first word's start to its last word's end.
void hlp_RunText(const Search &s, TAMR_U16 first, TAMR_U16 last, char *buffer, size_t size) {
  const StatCompModel *m = s.m;
  // Takes the text straight from the sentence, so whatever stands between the words, such as
  // blanks or hyphens, is part of the run. The end is held to textLen so the copy stays inside the
  // text.
  const size_t from = m->words[first].from, to = m->words[last].to;
  hlp_Copy(buffer, size, m->text, from, to <= m->textLen ? to : m->textLen);
}

// The canonical form of text; false when it does not fit or cannot be made.
bool hlp_Canonical(const StatCompModel *m, const char *text, char *out) {
  const size_t n = tts_kx_cstdlib_strlen(text);
  if (n >= kCanonSize) return false;
  tts_kx_cstdlib_memcpy(out, text, n + 1);
  // Without a conversion service the plain text itself counts as the canonical form, so lookups
  // still work with the written spelling.
  if (m->dct == nullptr || m->dct->G2PConvertToCanonicalWordUtf == nullptr) return true;
  if (m->dct->G2PConvertToCanonicalWordUtf(m->hDct, "normal", out, kCanonSize) != 0) return false;
  out[kCanonSize - 1] = 0;
  return true;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): the two bytes C3 A9 give 1,
// because only C3 is counted.
TAMR_U32 hlp_Utf8Chars(const char *s) {
  TAMR_U32 n = 0;
  for (; *s != 0; ++s) n += ((unsigned char)*s & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The fields of a lexicon value: f1 up to the first separator, f2 up to the
// second, f3 up to the third or the end. Missing separators give 35002
// (after the first field) or 35003 (after the second) when `need` asks for
// that many fields.
struct Fields {
  // These point into the lexicon value and are not terminated there, so use them together with n
  // and only while the value is valid.
  const char *f[3];
  size_t n[3];
  unsigned count;
};
// Splits without copying. With '|' as separator, "A|LS|x|" gives "A", "LS" and "x", and the byte
// after "x" is still a separator; "A|LS|x" gives the same three fields, but the third ends at the
// terminator. hlp_InLexicon relies on that difference.
TAMR_ERROR hlp_Fields(const StatCompModel *m, const char *value, uint8_t sep, unsigned need, Fields *out) {
  *out = Fields{};
  const char *p = value;
  for (unsigned k = 0; k < 3; ++k) {
    const char *start = p;
    while (*p != 0 && (uint8_t)*p != sep) ++p;
    out->f[k] = start;
    out->n[k] = (size_t)(p - start);
    out->count = k + 1;
    if (*p == 0) break;
    ++p;
  }
  unsigned separators = 0;
  for (const char *q = value; *q != 0; ++q) separators += (uint8_t)*q == sep ? 1 : 0;
  // An empty field still counts as present: "A|" has one separator and satisfies a need of 2,
  // while "A" does not and ends in errFailed.
  if (need >= 2 && separators < 1) {
    tts_kx_log_OutPublic(m->owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_LEX_FIELD1, "%s%s", "value", value);
    return kMod->errFailed;
  }
  if (need >= 3 && separators < 2) {
    tts_kx_log_OutPublic(m->owner->pLog, &tts_kx_modInfoFePos, KX_STATCOMP_MSG_LEX_FIELD2, "%s%s", "value", value);
    return kMod->errFailed;
  }
  return 0;
}

// The lengths are compared first, so a mere prefix does not match and memcmp stays inside the
// field.
bool hlp_FieldIs(const Fields &f, unsigned k, const char *text) {
  return k < f.count && f.n[k] == tts_kx_cstdlib_strlen(text) && tts_kx_cstdlib_memcmp(f.f[k], text, f.n[k]) == 0;
}

// One lookup that must give exactly one value.
TAMR_ERROR hlp_Lookup(const StatCompModel *m, const char *dict, const char *key, const char **value, uint8_t *sep) {
  *value = nullptr;
  // A missing service or an empty lexicon name is not an error: the caller gets a null value and
  // treats it as no match.
  if (m->dct == nullptr || m->dct->LookupUtf == nullptr || dict == nullptr || dict[0] == 0) return 0;
  char **results = nullptr;
  TAMR_U16 count = 0xFFFF;
  const TAMR_ERROR e = m->dct->LookupUtf(m->hDct, dict, key, &results, &count, sep);
  if (e != 0) return e;
  // No result and several results are handled alike, as no value. The value still belongs to the
  // lexicon service, so callers copy what they need before the next lookup.
  if (count == 1 && results != nullptr && results[0] != nullptr) *value = results[0];
  return 0;
}

// Copies the pattern, since the source may be service text that a later lookup replaces; at most
// 63 bytes are kept. hasPhon is left to the caller.
void hlp_CachePattern(Search &s, const char *algo, const char *pattern, size_t n) {
  s.cache.matched = true;
  s.cache.algo = algo;
  hlp_Copy(s.cache.pattern, sizeof s.cache.pattern, pattern, 0, n);
}

// Looks up the whole run in canonical form in the rule's own lexicon. The entry counts only if its
// first field equals arg; its second field then becomes the prominence pattern. Text that has no
// canonical form is a plain miss, while a malformed entry is an error that stops the processing.
TAMR_ERROR hlp_InLexicon(Search &s, const StatCompRule &rule, const char *arg, TAMR_U16 first, TAMR_U16 last,
                         bool *pass) {
  *pass = false;
  hlp_Trace(s.m, "    call ALGO_INLEXICON with ARG %s", arg);
  char text[1024], canon[kCanonSize];
  hlp_RunText(s, first, last, text, sizeof text);
  if (!hlp_Canonical(s.m, text, canon)) return 0;
  const char *value = nullptr;
  uint8_t sep = 0;
  TAMR_ERROR e = hlp_Lookup(s.m, hlp_Str(s, rule.lexicon), canon, &value, &sep);
  if (e != 0 || value == nullptr) return e;
  Fields f;
  // Two fields are enough to test the first one. The third is demanded only after arg has matched,
  // so a two-field entry meant for another arg is a miss and not an error.
  if ((e = hlp_Fields(s.m, value, sep, 2, &f)) != 0) return e;
  if (!hlp_FieldIs(f, 0, arg)) return 0;
  if ((e = hlp_Fields(s.m, value, sep, 3, &f)) != 0) return e;
  hlp_CachePattern(s, "ALGO_INLEXICON", f.f[1], f.n[1]);
  s.cache.hasPhon = false;
  // The third field is the transcription when it is not empty and a
  // separator ends it.
  if (f.count >= 3 && f.n[2] > 0 && f.f[2][f.n[2]] != 0) {
    // Kept in the model because hlp_Decide passes it on after the lookup text may be gone. With
    // "A|LS|x|" the "x" is stored; with "A|LS||" or "A|LS|x" hasPhon stays false.
    hlp_Copy(s.m->scratch, 1024, f.f[2], 0, f.n[2]);
    s.cache.hasPhon = true;
  }
  *pass = true;
  return 0;
}

// A side's result, copied: the next lookup may reuse the service's texts.
struct SideMatch {
  bool matched;
  char pattern[kPatternSize];
  // Stays 0 when the entry has no third field, which is allowed when only the first word is looked
  // up.
  TAMR_U32 frequency;
};

// Looks up one edge word of the run and copies the pattern and frequency of a matching entry. The
// parameter first only picks the trace text; need says how many fields a matching entry must have.
TAMR_ERROR hlp_Side(Search &s, const char *dict, const char *key, const char *arg, bool first, unsigned need,
                    SideMatch *out) {
  *out = SideMatch{};
  const char *value = nullptr;
  uint8_t sep = 0;
  TAMR_ERROR e = hlp_Lookup(s.m, dict, key, &value, &sep);
  if (e != 0 || value == nullptr) return e;
  hlp_Trace(s.m, first ? "MATCH ON FIRST WORD" : "MATCH ON LAST WORD");
  Fields f;
  if ((e = hlp_Fields(s.m, value, sep, 2, &f)) != 0) return e;
  if (!hlp_FieldIs(f, 0, arg)) return 0;
  if ((e = hlp_Fields(s.m, value, sep, need, &f)) != 0) return e;
  out->matched = true;
  hlp_Copy(out->pattern, sizeof out->pattern, f.f[1], 0, f.n[1]);
  if (f.count >= 3) {
    // The field is not terminated in place, so it is copied before strtoul reads it. Text without
    // leading digits gives 0.
    char number[16];
    hlp_Copy(number, sizeof number, f.f[2], 0, f.n[2]);
    out->frequency = (TAMR_U32)tts_kx_cstdlib_strtoul(number, nullptr, 10);
  }
  return 0;
}

// Judges a run by its first word and, unless firstOnly is set, also by its last word. One match is
// enough. If both match with the same pattern, the frequencies do not matter; with different
// patterns the higher frequency wins. For example, "LS" at 12 against "SL" at 40 gives "SL", and
// 40 against 40 gives the default "LS".
TAMR_ERROR hlp_ExtendedLex(Search &s, const char *arg, TAMR_U16 first, TAMR_U16 last, bool firstOnly, bool *pass) {
  *pass = false;
  const char *algo = firstOnly ? "ALGO_EXTENDEDFIRSTWORDLEXMATCH" : "ALGO_EXTENDEDLEXMATCH";
  hlp_Trace(s.m, "    call %s with ARG %s", algo, arg);
  char word[kCanonSize], canon[kCanonSize];
  const StatCompWord &a = s.m->words[first];
  hlp_Copy(word, sizeof word, s.m->text, a.from, a.to);
  SideMatch one{}, two{};
  TAMR_ERROR e = hlp_Side(s, s.r->lexFirst, word, arg, true, firstOnly ? 2 : 3, &one);
  if (e != 0) return e;
  if (!firstOnly) {
    const StatCompWord &z = s.m->words[last];
    hlp_Copy(word, sizeof word, s.m->text, z.from, z.to);
    // The last word is looked up in canonical form, the first word as written. If no canonical
    // form can be made, only the first word can still match.
    if (hlp_Canonical(s.m, word, canon) && (e = hlp_Side(s, s.r->lexLast, canon, arg, false, 3, &two)) != 0) return e;
  }
  if (!one.matched && !two.matched) return 0;
  // This choice stands when one side matched or the patterns agree; only a differing pair with a
  // higher last-word frequency changes it.
  const SideMatch *pick = one.matched ? &one : &two;
  if (one.matched && two.matched && tts_kx_cstdlib_strcmp(one.pattern, two.pattern) != 0) {
    if (one.frequency > two.frequency) {
      hlp_Trace(s.m, "MATCH in FIRST and LAST word PRM; chose FIRST on frequency (%u > %u) set PRM=%s", one.frequency,
                two.frequency, one.pattern);
    } else if (two.frequency > one.frequency) {
      pick = &two;
      hlp_Trace(s.m, "MATCH in FIRST and LAST word PRM; chose LAST on frequency (%u > %u) set PRM=%s", two.frequency,
                one.frequency, two.pattern);
    } else {
      hlp_Trace(s.m, "MISMATCH in FIRST and LAST word PRM; set default=%s", "LS");
      hlp_CachePattern(s, algo, "LS", 2);
      *pass = true;
      return 0;
    }
  }
  hlp_CachePattern(s, algo, pick->pattern, tts_kx_cstdlib_strlen(pick->pattern));
  *pass = true;
  return 0;
}

// Passes a run only if no word lies in a token and it does not look like an abbreviation. It
// counts the words in hyphen groups and, next to that, signs of single-character parts, then
// compares the two counts.
TAMR_ERROR hlp_NoTokenNoAbbreviation(Search &s, TAMR_U16 first, TAMR_U16 last, bool *pass) {
  *pass = false;
  const StatCompModel *m = s.m;
  hlp_Trace(m, "    call FILTER_NO_TOKEN_NO_ABBREVIATION");
  TAMR_U32 countHyphen = 0, countHyphenSingleChar = 0;
  for (TAMR_U16 k = first; k <= last; ++k) {
    const StatCompWord &w = m->words[k];
    // This is a width of one byte, so a single non-ASCII character is not caught here; for the
    // last word the character count below covers it.
    const bool single = w.to - w.from == 1;
    hlp_Trace(m, "    word %d token=%d singleChar=%d hyphen=%d", k, w.inToken, single ? 1 : 0, w.inHyphenGroup);
    if (w.inToken != 0) return 0;
    if (w.inHyphenGroup == 0) continue;
    ++countHyphen;
    if (single) {
      ++countHyphenSingleChar;
      continue;
    }
    // Only the last word is checked for an abbreviation ending; longer words before it add to
    // countHyphen alone.
    if (k != last) continue;
    char word[kCanonSize], form[kCanonSize];
    hlp_Copy(word, sizeof word, m->text, w.from, w.to);
    if (!hlp_Canonical(m, word, form)) continue;
    hlp_Trace(m, "    check canonical form %s for last word (in case abbreviation)", form);
    for (TAMR_U16 a = 0; a < s.r->numAbbrEndings; ++a) {
      const char *ending = s.r->abbrEndings[a];
      // An empty ending would be found at once and cut the word to its first byte, and with an
      // empty form the search from form + 1 would start beyond the terminator.
      if (ending[0] == 0 || form[0] == 0) continue;
      // The search starts after the first byte so that something of the word remains. It finds the
      // first occurrence, wherever it stands, and cuts the form there; later endings are tested on
      // the shortened form.
      char *at = tts_kx_cstdlib_strstr(form + 1, ending);
      if (at == nullptr) continue;
      *at = 0;
      ++countHyphenSingleChar;
    }
    if (hlp_Utf8Chars(form) == 1) ++countHyphenSingleChar;
  }
  if (m->words[first].to - m->words[first].from == 1) {
    hlp_Trace(m, "    found abbreviation");
    return 0;
  }
  // Equal counts turn the run down. That includes 0 and 0, so a run without a word in a hyphen
  // group does not pass this filter.
  if (countHyphen == countHyphenSingleChar) {
    hlp_Trace(m, "    found abbreviation (countHyphenSingleChar=%u,countHyphen=%u)", countHyphenSingleChar, countHyphen);
    return 0;
  }
  *pass = true;
  return 0;
}

// Accepts a run that lies wholly inside or wholly outside tokens. Neighbours outside the run are
// not looked at.
bool hlp_BlockAcrossTokens(const Search &s, TAMR_U16 first, TAMR_U16 last) {
  const StatCompModel *m = s.m;
  hlp_Trace(m, "    call FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES");
  for (TAMR_U16 k = first; k <= last; ++k) {
    const StatCompWord &w = m->words[k];
    hlp_Trace(m, "    word %d token=%d", k, w.inToken);
    if (w.inToken == 0) continue;
    // Testing from the token side is enough, because every change between token and non-token has
    // a token word on one side. With inToken values 0, 1, 1 the second word fails on its left
    // neighbour.
    if ((k > first && m->words[k - 1].inToken == 0) || (k < last && m->words[k + 1].inToken == 0)) return false;
  }
  return true;
}

// Walks the list in order, so the order of entries decides. An ALGO_ entry that passes accepts the
// run at once, and one that misses just moves on; a FILTER_ entry that fails rejects at once, and
// one that passes only permits acceptance at the end. An empty list, or one with only unknown
// entries, rejects.
TAMR_ERROR hlp_Filters(Search &s, const StatCompRule &rule, TAMR_U16 first, TAMR_U16 last, bool *success) {
  *success = false;
  bool filterPassed = false, elseIgnore = false;
  for (TAMR_U16 i = 0; i < rule.filters.count; ++i) {
    const char *name = hlp_Str(s, rule.filters.pairs[i].key), *arg = hlp_Str(s, rule.filters.pairs[i].value);
    hlp_Trace(s.m, "  check filter \"%s\"", name);
    bool pass = false;
    TAMR_ERROR e = 0;
    // Only a flag that is read after the whole list, so its place in the list does not matter.
    if (hlp_Eq(name, "ELSE_IGNORE")) {
      elseIgnore = true;
      continue;
    }
    if (hlp_Eq(name, "ALGO_INLEXICON")) e = hlp_InLexicon(s, rule, arg, first, last, &pass);
    else if (hlp_Eq(name, "ALGO_EXTENDEDLEXMATCH")) e = hlp_ExtendedLex(s, arg, first, last, false, &pass);
    else if (hlp_Eq(name, "ALGO_EXTENDEDFIRSTWORDLEXMATCH")) e = hlp_ExtendedLex(s, arg, first, last, true, &pass);
    else if (hlp_Eq(name, "FILTER_NO_TOKEN_NO_ABBREVIATION")) e = hlp_NoTokenNoAbbreviation(s, first, last, &pass);
    else if (hlp_Eq(name, "FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES")) pass = hlp_BlockAcrossTokens(s, first, last);
    else {
      hlp_Trace(s.m, "    UNIMPLEMENTED filter %s - skip", name);
      continue;
    }
    if (e != 0) return e;
    if (hlp_StartsWith(name, "FILTER_")) {
      if (!pass) {
        hlp_Trace(s.m, "  [FILTER] FAIL");
        return 0;
      }
      filterPassed = true;
    } else if (pass) {
      hlp_Trace(s.m, "  [FILTER] SUCCESS");
      *success = true;
      return 0;
    }
  }
  // With ELSE_IGNORE passed filters alone are not enough: if FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES
  // passes and ALGO_INLEXICON misses, the run is rejected, whereas without the flag it would be
  // accepted.
  if (filterPassed && elseIgnore) {
    hlp_Trace(s.m, "  [FILTER] SUCCESS but ELSE_IGNORE set so FAIL");
    return 0;
  }
  *success = filterPassed;
  hlp_Trace(s.m, filterPassed ? "  [FILTER] SUCCESS" : "  [FILTER] FAIL");
  return 0;
}

// The matcher's inputs for word k, and its WORDN rule.
TAMR_ERROR hlp_MatchWord(Search &s, RuleTraceBuf *trace, const RULE_TRule *rule, TAMR_U16 word, TAMR_U32 *matched) {
  StatCompModel *m = s.m;
  const StatCompWord &w = m->words[word];
  // The matcher reads its input from the model, so these fields must be set before each call. The
  // candidate buffer is shared: the next word, or the run text for the extra rules, overwrites it.
  hlp_Copy(m->candidate, 1024, m->text, w.from, w.to);
  m->ort = m->candidate;
  m->posStr = w.pos;
  m->tokFlag = w.inToken != 0 ? "1" : " ";
  RuleDef def{STATCOMP_DOMAIN_MW_POS_OR_ORTH, word, 0, 0};
  return tts_kx_statcomp_matchRule(s.r->detailTrace > 0 ? 1 : 0, trace, s.r, m, &def, rule, matched);
}

// Hyphenation types of the rule over the run.
bool hlp_WordTypes(const Search &s, const StatCompRule &rule, TAMR_U16 first, TAMR_U16 last) {
  const StatCompModel *m = s.m;
  // Is 1 from a word with underscoreAfter up to and including the next word with underscoreBefore.
  // In open mode it stays 0, because the first word with underscoreAfter already fails the run.
  TAMR_U32 inGroup = 0;
  for (TAMR_U16 k = first; k <= last; ++k) {
    const StatCompWord &w = m->words[k];
    // Needs one type per word of the run; isCompoundWordMember ensures this by skipping rules of
    // another length. In hyphen mode 0 means outside a group and 1 inside one, while other values
    // accept either. Open mode does not use the type.
    const TAMR_U16 type = rule.wordTypes[k - first];
    const int word = k;
    if (w.underscoreAfter != 0) {
      if (!s.hyphenMode) {
        hlp_Trace(m, "      Membership fails on wordType. Word %d is hyphenated", word);
        return false;
      }
      if (type == 0) {
        hlp_Trace(m, "      Membership fails on wordType. Word %d should not be hyphenated)", word);
        return false;
      }
      inGroup = 1;
    } else if (!s.hyphenMode) {
      if (inGroup == 1) {
        hlp_Trace(m, "      Membership fails on wordType. Word %d is hyphenated", word);
        return false;
      }
      inGroup = 0;
    } else if (type == 1) {
      if (inGroup != 1) {
        hlp_Trace(m, "      Membership fails on wordType. Word %d is not hyphenated", word);
        return false;
      }
    } else if (type == 0) {
      if (inGroup != 0) {
        hlp_Trace(m, "      Membership fails on wordType. Word %d should not be hyphenated)", word);
        return false;
      }
      inGroup = 0;
    }
    // The closing word still belongs to its group, so the group ends only after its check. If word
    // 0 opens, word 1 closes and word 2 is plain, the types 1, 1, 0 pass, but 1, 0, 0 fail at word
    // 1.
    if (w.underscoreBefore != 0) inGroup = 0;
  }
  return true;
}

}  // namespace

// Finds the next rule, from *cursor on, whose word types and membership criteria fit the run. On a
// match *cursor is the rule's place in the hyphen or open list and *ruleOut its index in rules;
// the caller steps the cursor on before asking again. Without a match both stay as they were.
// hlp_Buffers must have run before, since the extra rules need runPos.
TAMR_ERROR isCompoundWordMember(StatCompModel *m, TAMR_U32 hyphenMode, TAMR_U16 first, TAMR_U16 last,
                                TAMR_U32 *matched, TAMR_U16 *ruleOut, TAMR_U16 *cursor) {
  *matched = 0;
  Search s{m, &m->rules, {}, hyphenMode != 0};
  StatCompRules *r = &m->rules;
  const TAMR_U16 *list = hyphenMode != 0 ? r->hyphenRules : r->openRules;
  const TAMR_U16 count = hyphenMode != 0 ? r->numHyphenRules : r->numOpenRules;
  const TAMR_U16 n = (TAMR_U16)(last - first + 1);
  char run[1024];
  hlp_RunText(s, first, last, run, sizeof run);
  hlp_Trace(m, "  [MEMBERSHIP] Check word[%d] \"%s\" %d words", first, run, n);
  RuleTraceBuf trace{};
  TAMR_ERROR e = 0;
  for (TAMR_U16 c = *cursor; c < count && e == 0; ++c) {
    const StatCompRule &rule = r->rules[list[c]];
    // A rule fits one run length only, which also keeps the index into wordTypes within range.
    if (rule.numWordTypes != n) continue;
    hlp_Trace(m, "    TRYING RULE label=%s (%d words) compound word rule idx=%d", hlp_Str(s, rule.label), n, list[c]);
    if (!hlp_WordTypes(s, rule, first, last)) continue;
    bool accept = true;
    for (TAMR_U16 k = 0; k < n && accept; ++k) {
      TAMR_U32 ok = 0;
      // A word beyond the rule's member list leaves ok at 0 and so counts as failed; such a rule
      // can then be met only through its extra rules.
      if (k < rule.member.count && (e = hlp_MatchWord(s, &trace, &rule.member.rules[k], first + k, &ok)) != 0) break;
      if (ok != 0) {
        hlp_Trace(m, "      Membership rule %d SUCCEEDS", k);
      } else {
        hlp_Trace(m, "      Membership rule %d FAILS", k);
        hlp_Trace(m, "    Membership FAIL on WORDN criteria - try extra rules...");
        accept = false;
      }
    }
    // An error leaves the word loop with accept still true, so it has to be tested before accept
    // is used.
    if (e != 0) break;
    if (accept) {
      hlp_Trace(m, "    Membership SUCCESS on WORDN criteria");
    } else if (rule.extra.count == 0) {
      hlp_Trace(m, "      no extra membership rules - FAIL");
      hlp_Trace(m, "  [MEMBERSHIP] FAIL");
    } else {
      // The extra rules are a second chance on the run as a whole: the matcher now sees the
      // complete text and all POS values joined by blanks, for example "JJ NN", instead of one
      // word.
      hlp_Copy(m->candidate, 1024, run, 0, tts_kx_cstdlib_strlen(run));
      m->runPos[0] = 0;
      size_t used = 0;
      for (TAMR_U16 k = first; k <= last; ++k) {
        const char *p = m->words[k].pos != nullptr ? m->words[k].pos : "";
        const size_t pn = tts_kx_cstdlib_strlen(p);
        if (k > first) m->runPos[used++] = ' ';
        // Copies without a bound check; hlp_Buffers sized runPos for the POS values of the whole
        // sentence, so no run can outgrow it.
        tts_kx_cstdlib_memcpy(m->runPos + used, p, pn);
        used += pn;
        m->runPos[used] = 0;
      }
      m->ort = m->candidate;
      m->posStr = m->runPos;
      // One flag stands for the whole run and is taken from its first word.
      m->tokFlag = m->words[first].inToken != 0 ? "1" : " ";
      hlp_Trace(m, "      apply %d extra membership rules on ORT \"%s\" and POS \"%s\"", rule.extra.count, run,
                m->runPos);
      // One extra rule that matches is enough; the rest are not tried.
      for (TAMR_U16 x = 0; x < rule.extra.count && !accept; ++x) {
        TAMR_U32 ok = 0;
        RuleDef def{STATCOMP_DOMAIN_MW_POS_OR_ORTH, first, 0, 0};
        if ((e = tts_kx_statcomp_matchRule(r->detailTrace > 0 ? 1 : 0, &trace, r, m, &def, &rule.extra.rules[x], &ok)) !=
            0)
          break;
        if (ok != 0) {
          hlp_Trace(m, "        membership extra rule %d SUCCEEDS. Membership SUCCEEDS", x);
          accept = true;
        } else {
          hlp_Trace(m, "        membership extra rule %d FAIL", x);
        }
      }
    }
    if (e == 0 && accept) {
      hlp_Trace(m, "  [MEMBERSHIP] SUCCESS");
      *matched = 1;
      *ruleOut = list[c];
      *cursor = c;
      break;
    }
  }
  // All exits from the loop above are breaks, so the trace buffer shared by the matcher calls is
  // freed after errors as well.
  tts_kx_rulefile_FreeTrace(m->owner->pHeap, &trace);
  if (e == 0 && *matched == 0) hlp_Trace(m, "  [MEMBERSHIP] FAIL");
  return e;
}

namespace {

// Takes the first entry of the PROM list that can give a pattern; entries that do not apply fall
// through to the next, and "LS" is used when none does. *method receives the name of the source.
TAMR_ERROR hlp_Prominence(Search &s, const StatCompRule &rule, TAMR_U16 first, TAMR_U16 last, char *pattern,
                          size_t size, const char **method, bool *useLexPhon) {
  StatCompModel *m = s.m;
  *useLexPhon = false;
  for (TAMR_U16 i = 0; i < rule.prom.count; ++i) {
    const char *name = hlp_Str(s, rule.prom.pairs[i].key), *arg = hlp_Str(s, rule.prom.pairs[i].value);
    struct Cached {
      const char *entry, *algo, *method;
    } cached[] = {{"MATCHED_ALGO_INLEXICON", "ALGO_INLEXICON", "LEX"},
                  {"MATCHED_ALGO_EXTENDEDLEXMATCH", "ALGO_EXTENDEDLEXMATCH", "EXTENDEDLEX"},
                  {"MATCHED_ALGO_EXTENDEDFIRSTWORDLEXMATCH", "ALGO_EXTENDEDFIRSTWORDLEXMATCH", "EXTENDEDFIRSTWORDLEX"}};
    bool handled = false;
    for (const Cached &c : cached) {
      if (!hlp_Eq(name, c.entry)) continue;
      handled = true;
      // A MATCHED_ entry applies only if that very algorithm accepted the run; otherwise the list
      // goes on. The test for 'L' below singles out "LEX", as only ALGO_INLEXICON can supply a
      // transcription.
      if (s.cache.matched && hlp_Eq(s.cache.algo, c.algo)) {
        hlp_Copy(pattern, size, s.cache.pattern, 0, tts_kx_cstdlib_strlen(s.cache.pattern));
        *method = c.method;
        *useLexPhon = c.method[0] == 'L' && s.cache.hasPhon;
        hlp_Trace(m, "%s : CACHED(%s) PROM = %s", c.entry, c.algo, pattern);
        return 0;
      }
    }
    if (handled) continue;
    if (hlp_Eq(name, "IGTREE")) {
      StatCompRules *r = s.r;
      if (r->numTrees == 0) continue;
      // If no tree bears the name in arg, the first tree is used.
      TAMR_U16 t = 0;
      for (TAMR_U16 k = 0; k < r->numTrees; ++k)
        if (hlp_Eq(r->trees[k].name, arg)) {
          t = k;
          break;
        }
      StatCompTree &tree = r->trees[t];
      char **vector = nullptr;
      TAMR_ERROR e = tts_kx_statcomp_initFeatureVector(m->owner, &vector, tree.numFeatures);
      if (e == 0) e = tts_kx_setStatCOMPFeatureVector(t, m, first, last, vector);
      const char *answer = nullptr;
      if (e == 0) e = tts_kx_igtree_Process(tree.model, vector, &answer);
      if (e == 0)
        tts_kx_statcomp_dumpFeatureVectorAndResult(m->owner, m->traceOn, &m->line, &m->lineSize, "IGTREE RESULT=",
                                                   tree.name, &tree, vector, answer);
      // Reached after success and failure alike, so the vector is released before any error is
      // returned; the feature count must be the one it was created with.
      tts_kx_statcomp_freeFeatureVector(m->owner, &vector, tree.numFeatures);
      if (e != 0) return e;
      // No answer and the answer "=" both mean that the tree gave no pattern, so the default is
      // used.
      if (answer == nullptr || hlp_Eq(answer, "=")) {
        answer = "LS";
        hlp_Trace(m, "OVERRIDE IGTEE NULL VALUE : SET DEFAULT PROM %s", answer);
      }
      hlp_Copy(pattern, size, answer, 0, tts_kx_cstdlib_strlen(answer));
      *method = tree.name;
      hlp_Trace(m, "SET IGTREE %s PROM = %s", tree.name, pattern);
      return 0;
    }
    if (hlp_Eq(name, "SETDEFAULT")) {
      hlp_Copy(pattern, size, arg, 0, tts_kx_cstdlib_strlen(arg));
      *method = "DEFAULT";
      hlp_Trace(m, "SET SETDEFAULT PROM = %s", pattern);
      return 0;
    }
    hlp_Trace(m, "UNIMPLEMENTED PROM rule %s - skip", name);
  }
  hlp_Copy(pattern, size, "LS", 0, 2);
  *method = "DEFAULT";
  hlp_Trace(m, "SET HARDCODED DEFAULT PROM %s", pattern);
  return 0;
}

// Turns an accepted run into a result: the first SETDEFAULT entry gives the POS, or "NN" if there
// is none, and hlp_Prominence gives the pattern.
TAMR_ERROR hlp_Decide(Search &s, const StatCompRule &rule, TAMR_U16 first, TAMR_U16 last) {
  StatCompModel *m = s.m;
  hlp_Trace(m, "COMPOUND WORD SUCCESSFULLY PROCESSED %d to %d", first, last);
  const char *pos = nullptr;
  for (TAMR_U16 i = 0; i < rule.pos.count && pos == nullptr; ++i) {
    const char *name = hlp_Str(s, rule.pos.pairs[i].key), *arg = hlp_Str(s, rule.pos.pairs[i].value);
    if (hlp_Eq(name, "SETDEFAULT")) {
      pos = arg;
      hlp_Trace(m, "SET SETDEFAULT POS = %s", pos);
    } else {
      hlp_Trace(m, "UNIMPLEMENTED POS rule %s %s - skip", name, arg);
    }
  }
  if (pos == nullptr) {
    pos = "NN";
    hlp_Trace(m, "SET HARDCODED DEFAULT POS %s", pos);
  }
  char pattern[kPatternSize];
  const char *method = nullptr;
  bool lexPhon = false;
  TAMR_ERROR e = hlp_Prominence(s, rule, first, last, pattern, sizeof pattern, &method, &lexPhon);
  if (e != 0) return e;
  // Set only once the prominence is known, so an error there leaves the words unmarked. The marks
  // make later searches stop before this compound or skip it.
  m->words[first].compStart = 1;
  m->words[last].compEnd = 1;
  return setCOMPValues(m, first, last, s.cache.matched ? 1 : 0, s.cache.algo, pos, pattern,
                       lexPhon ? m->scratch : nullptr, method, s.hyphenMode ? "HYPHEN" : "OPEN");
}

// The longest run starting at i (steps of the run choice); false when word i
// is to be skipped.
bool hlp_LongestRun(const Search &s, TAMR_U16 i, TAMR_U16 *lastOut) {
  const StatCompModel *m = s.m;
  const TAMR_U16 window = s.r->window;
  TAMR_U16 last = i;
  const StatCompWord &start = m->words[i];
  // When this test fails the run stays at one word, and the caller then tries no compound from i.
  if (!(start.endsInPunct != 0 || start.compStart != 0 || window < 2)) {
    // The second condition is the length after adding one more word. With window 3 and i = 4,
    // words 5 and 6 are added, and word 7 would make 4 words.
    while ((TAMR_U32)last + 1 < m->numWords && (TAMR_U32)(last + 1 - i + 1) <= window) {
      const StatCompWord &next = m->words[last + 1];
      if (next.compStart != 0) break;
      ++last;
      // A word that ends in punctuation may close the run, but nothing after it can belong to it.
      if (next.endsInPunct != 0) break;
    }
    // A last word that opens a group would be parted from the rest of the group, so it is dropped.
    if (last > i && m->words[last].underscoreAfter != 0) --last;
    bool open = false, seenStart = false;
    for (TAMR_U16 k = i; k <= last; ++k) {
      if (m->words[k].underscoreAfter != 0) open = seenStart = true;
      if (m->words[k].underscoreBefore != 0) open = false;
    }
    // The group reaches beyond the run, for instance because the window ended inside it. The run
    // is then reduced to the start word, so no compound is tried from i.
    if (open && m->words[last].underscoreBefore == 0) last = i;
    // The last word closes a group that was not opened in this run, so word i lies inside that
    // group and cannot start a compound.
    if (m->words[last].underscoreBefore != 0 && !seenStart) {
      *lastOut = i;
      return false;
    }
  }
  *lastOut = last;
  return true;
}

// Tells whether shrinking has split a hyphen group, or whether the run holds more than one. With
// an opening word followed by its closing word the mark is cleared and the run is kept; with the
// closing word cut off, the mark stays set and the caller drops another word.
bool hlp_Bisected(const StatCompModel *m, TAMR_U16 first, TAMR_U16 last) {
  TAMR_U32 groups = 0;
  bool open = false, mark = false;
  for (TAMR_U16 k = first; k <= last; ++k) {
    const StatCompWord &w = m->words[k];
    if (w.underscoreAfter != 0) {
      ++groups;
      open = mark = true;
    } else if (w.underscoreBefore != 0) {
      if (open) open = mark = false;
      else mark = true;
    }
  }
  return groups > 1 || mark;
}

TAMR_ERROR hlp_Buffers(StatCompModel *m) {
  KxHeap *heap = m->owner->pHeap;
  // Room for every POS value plus one byte each for a blank, and the terminator: "JJ" and "NN"
  // give 1 + 3 + 3 = 7, enough for "JJ NN".
  size_t posLen = 1;
  for (TAMR_U16 i = 0; i < m->numWords; ++i)
    posLen += (m->words[i].pos != nullptr ? tts_kx_cstdlib_strlen(m->words[i].pos) : 0) + 1;
  tts_kx_heap_Free(heap, m->runText);
  tts_kx_heap_Free(heap, m->runPos);
  m->runText = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, (size_t)m->textLen + 1));
  m->runPos = static_cast<char *>(tts_kx_heap_Calloc(heap, 1, posLen));
  // Both pointers are already stored in the model, so if only one allocation worked, the caller's
  // clean-up still frees it.
  if (m->runText == nullptr || m->runPos == nullptr) return tts_kx_rulefile_NoMemory(kMod, m->owner->pLog);
  return 0;
}

}  // namespace

// Goes through the sentence from left to right. For each free start word it shrinks the longest
// run, tries all fitting rules on each length, and stops at the first run that passes membership
// and filters. *changed becomes 1 once a compound has been decided.
TAMR_ERROR tts_kx_statcomp_processCompounds(StatCompModel *m, TAMR_U32 *changed) {
  *changed = 0;
  StatCompRules *r = &m->rules;
  hlp_Trace(m, "Compound Processing : with multi-word window=%d", r->window);
  if (m->numWords == 0 || m->text == nullptr || m->candidate == nullptr) return 0;
  TAMR_ERROR e = hlp_Buffers(m);
  TAMR_U16 i = 0;
  while (e == 0 && i < m->numWords) {
    // A new Search for each start word keeps lexicon results and the hyphen mode of an earlier one
    // from being carried over.
    Search s{m, r, {}, false};
    const StatCompWord &w = m->words[i];
    if (w.inToken != 0 || w.compStart != 0) {
      // Jumps over the whole stretch: neighbouring token words together, or a marked compound up
      // to its compEnd, or to the sentence end if no such mark follows.
      TAMR_U16 j = i;
      if (w.inToken != 0) {
        while ((TAMR_U32)j + 1 < m->numWords && m->words[j + 1].inToken != 0) ++j;
      } else {
        while ((TAMR_U32)j + 1 < m->numWords && m->words[j].compEnd == 0) ++j;
      }
      char text[257];
      hlp_RunText(s, i, j, text, sizeof text);
      hlp_Trace(m, "%s\"%s\" from word %d to %d", w.inToken != 0 ? "skip TOK word " : "skip user marked compound word ",
                text, i, j);
      i = (TAMR_U16)(j + 1);
      continue;
    }
    TAMR_U16 last = i;
    if (!hlp_LongestRun(s, i, &last)) {
      ++i;
      continue;
    }
    // Fixed before shrinking starts: one opening word in the longest run selects the hyphen rules
    // for all shorter runs from this start too.
    for (TAMR_U16 k = i; k <= last; ++k) s.hyphenMode = s.hyphenMode || m->words[k].underscoreAfter != 0;
    bool decided = false;
    // A single word is not a compound, so the search ends when the run has shrunk to its start.
    while (e == 0 && !decided && last > i) {
      hlp_RunText(s, i, last, m->runText, (size_t)m->textLen + 1);
      if (hlp_Bisected(m, i, last)) {
        hlp_Trace(m, "skip bisected \"%s\"", m->runText);
        --last;
        continue;
      }
      hlp_Trace(m, "processing [%d] \"%s\"", i, m->runText);
      // Each run length begins again at the head of the rule list. Within one length the cursor
      // moves on, so a rule whose filters reject the run is followed by the next fitting rule and
      // not tried twice.
      TAMR_U16 cursor = 0;
      for (;;) {
        TAMR_U32 matched = 0;
        TAMR_U16 rule = 0;
        if ((e = isCompoundWordMember(m, s.hyphenMode ? 1 : 0, i, last, &matched, &rule, &cursor)) != 0) break;
        ++cursor;
        if (matched == 0) {
          // Goes back to the word that opened the group. With an opening word 2 and a closing word
          // 3, last becomes 2; that run is bisected, so the next pass goes on to 1 and the group
          // leaves as a whole.
          if (m->words[last].underscoreBefore != 0) {
            TAMR_U16 k = last;
            while (k > i && m->words[k].underscoreAfter == 0) --k;
            last = k;
          } else {
            --last;
          }
          break;
        }
        const StatCompRule &x = r->rules[rule];
        const char *lexicon = hlp_Str(s, x.lexicon);
        // The names are built from the lexicon of the matched rule, such as "x_firstword" for "x".
        // They are shared by all rules and must be set before hlp_Filters, whose extended
        // algorithms read them.
        if (r->lexFirst != nullptr) {
          tts_kx_statcomp_Format(r->lexFirst, r->lexNameSize, "%s_firstword", lexicon);
          tts_kx_statcomp_Format(r->lexLast, r->lexNameSize, "%s_lastword", lexicon);
        }
        hlp_RunText(s, i, last, m->runText, (size_t)m->textLen + 1);
        hlp_Trace(m, "  [FILTER] Checking Compound Word Membership Filter for [%d] word \"%s\" compound rule %d", i,
                  m->runText, rule);
        bool success = false;
        if ((e = hlp_Filters(s, x, i, last, &success)) != 0) break;
        if (success) {
          if ((e = hlp_Decide(s, x, i, last)) != 0) break;
          *changed = 1;
          decided = true;
          break;
        }
      }
    }
    // After a compound the search goes on behind it. Otherwise only the start word is passed over,
    // so the other words of the failed run get their own turn as start words.
    i = decided ? (TAMR_U16)(last + 1) : (TAMR_U16)(i + 1);
  }
  if (e == 0 && m->traceOn != 0) printstatCOMPSent(m, "after statcomp_processCompounds()", true);
  KxHeap *heap = m->owner->pHeap;
  // Also runs after an error. Clearing the pointers keeps the next call's hlp_Buffers from freeing
  // the same memory again.
  tts_kx_heap_Free(heap, m->runText);
  tts_kx_heap_Free(heap, m->runPos);
  m->runText = m->runPos = nullptr;
  return e;
}
