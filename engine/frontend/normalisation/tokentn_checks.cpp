// Check trees of the token normaliser's rules and the check functions they
// call.
#include "frontend/normalisation/tokentn_checks.h"

#include "platform/cstdlib.h"

namespace {

constexpr TAMR_U32 kTrace = KX_LOG_LEVEL_TRACE;
constexpr TAMR_U32 kDetail = 5;
// Room of one AND/OR operand.
constexpr TAMR_U32 kOperandChars = 31;

// Both ends at -1 mark a submatch that has no text in this match. An empty span such as 5 to 5 is
// not absent, and the checks treat the two differently.
bool hlp_Absent(TnKey k) { return k.from == -1 && k.to == -1; }

// The check functions report their answer here as the text TRUE or FALSE, because a parent AND or
// OR node reads its operands as words. The return code tells only whether the text could be
// written, so a check that does not hold is still a success. Without a result buffer the answer is
// dropped and 0 is returned.
TAMR_ERROR hlp_Put(TokenTnObject *o, bool value) {
  StrRes *r = o->checkContext.result;
  const char *text = value ? "TRUE" : "FALSE";
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "%s", text);
  return r != nullptr ? tts_kx_add2StringV2(o, r, text) : 0;
}

// Blanks and digits only; the value is the leading number modulo 65536.
bool hlp_Number(const char *text, TAMR_U16 *value) {
  *value = 0;
  // The whole text is checked before a digit is read, so "12a" is refused with value 0 instead of
  // yielding 12.
  for (const char *p = text; *p != 0; ++p)
    if (*p != ' ' && (*p < '0' || *p > '9')) return false;
  // Reading stops at the first blank after the digits: " 12 34" gives 12. Empty or all-blank text
  // passes the check above and gives 0.
  const char *p = text;
  while (*p == ' ') ++p;
  TAMR_U32 v = 0;
  // Masking at each step keeps v at 65535 or less, so v * 10 + 9 fits in 32 bits however many
  // digits follow. For "70000" the last step computes 70000 and keeps 4464.
  for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + (TAMR_U32)(*p - '0')) & 0xFFFF;
  *value = (TAMR_U16)v;
  return true;
}

// Text that is not a number is reported but not treated as an error: the caller goes on with 0.
// Null counts as empty text and gives 0 without a message.
TAMR_U16 hlp_ValueOf(TokenTnObject *o, const char *text) {
  TAMR_U16 v = 0;
  if (!hlp_Number(text != nullptr ? text : "", &v))
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_NUMBER, "%s%s", "string", text != nullptr ? text : "");
  return v;
}

// [from, to) of the sentence in the scratch text; null outside the sentence.
const char *hlp_Cut(TokenTnObject *o, TnKey k) {
  // The end is exclusive, so it may equal the sentence length. The scratch buffer must therefore
  // have room for the whole sentence plus the terminator.
  if (o->sentence == nullptr || o->scratch == nullptr || k.from < 0 || k.to < k.from ||
      k.to > (TAMR_S32)o->sentenceLength)
    return nullptr;
  tts_kx_cstdlib_memcpy(o->scratch, o->sentence + k.from, (size_t)(k.to - k.from));
  o->scratch[k.to - k.from] = 0;
  return o->scratch;
}

}  // namespace

// An absent span is reported and read as 0. A span outside the sentence also gives 0, but without
// a message, because the null from the cut is replaced by empty text. The scratch text is turned
// into a number before returning, so a later cut may overwrite it.
TAMR_U16 tts_kx_getValFromSentence(TokenTnObject *o, TnKey span) {
  if (hlp_Absent(span)) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_NULL);
    return 0;
  }
  const char *text = hlp_Cut(o, span);
  return hlp_ValueOf(o, text != nullptr ? text : "");
}

TAMR_U16 tts_kx_getValFromArgString(TokenTnObject *o, const char *argument) { return hlp_ValueOf(o, argument); }

// Finds the part of the match that the current check is about, as named by the submatch number in
// the check context. False means the number does not exist in this match. A true result may still
// deliver an absent span, which callers must test for themselves.
bool tts_kx_validateMatchAndGetKey(TokenTnObject *o, TnKey *span) {
  const TnCheckContext &c = o->checkContext;
  const TAMR_U16 k = c.submatch;
  // Number 0 stands for the whole match and needs no match record.
  if (k == 0) {
    *span = c.span;
    return true;
  }
  const TAMR_U16 count = c.match != nullptr ? c.match->submatchCount : 0;
  // Submatches are numbered from 1 but stored from 0, so number 2 reads submatches[1]. Without a
  // match record the count is 0 and any number above 0 fails here. The second test keeps the index
  // inside the fixed array even if the count were larger.
  if (k > count || k > KX_TN_MAX_SUBMATCHES) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_SECOND, "%s%d", "index", (int)k);
    return false;
  }
  *span = c.match->submatches[k - 1];
  return true;
}

namespace {

enum Compare { LESS, GREATER, EQUAL };

// Shared body of the three numeric checks. The name is also the trace format, so it must hold a %d
// for the submatch and then a %s for the argument. With submatch text "7" and argument "13", LESS
// gives TRUE and the other two give FALSE; equal numbers satisfy only EQUAL.
TAMR_ERROR hlp_Compare(TokenTnObject *o, Compare how, const char *name) {
  const TnCheckContext &c = o->checkContext;
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, name, (int)c.submatch, c.argument != nullptr ? c.argument : "");
  TnKey span{};
  if (!tts_kx_validateMatchAndGetKey(o, &span)) return hlp_Put(o, false);
  // A numeric condition on a submatch that is absent counts as met, so a rule can limit an
  // optional part without demanding it. A rule that needs the part to be there must add NOTNULL.
  if (hlp_Absent(span)) {
    if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "NULL SUBMATCH");
    return hlp_Put(o, true);
  }
  const TAMR_U16 a = tts_kx_getValFromSentence(o, span);
  const TAMR_U16 b = tts_kx_getValFromArgString(o, c.argument);
  return hlp_Put(o, how == LESS ? a < b : (how == GREATER ? a > b : a == b));
}

}  // namespace

TAMR_ERROR tts_kx_tokenizer_CheckLessThan(TokenTnObject *o, TAMR_U32 *) {
  return hlp_Compare(o, LESS, "_LESSTHAN( %d, %s ) = ");
}
TAMR_ERROR tts_kx_tokenizer_CheckGreaterThan(TokenTnObject *o, TAMR_U32 *) {
  return hlp_Compare(o, GREATER, "_GREATERTHAN( %d, %s ) = ");
}
TAMR_ERROR tts_kx_tokenizer_CheckEqualTo(TokenTnObject *o, TAMR_U32 *) {
  return hlp_Compare(o, EQUAL, "_EQUALTO( %d, %s ) = ");
}

// The one check here that answers FALSE for an absent submatch; the comparisons and the token
// check answer TRUE. A submatch number that does not exist gives FALSE as well.
TAMR_ERROR tts_kx_tokenizer_CheckNOTNULL(TokenTnObject *o, TAMR_U32 *) {
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "_NOTNULL( %d ) = ", (int)o->checkContext.submatch);
  TnKey span{};
  const bool exists = tts_kx_validateMatchAndGetKey(o, &span);
  return hlp_Put(o, exists && !hlp_Absent(span));
}

// Exactly two operands separated by blanks, each of at most 31 characters.
TAMR_ERROR tts_kx_parseIntoBinaryArgs(TokenTnObject *o, const char *argument, char *first, char *second,
                                      bool *ok) {
  *ok = false;
  // Both buffers must hold 32 characters, 31 and the terminator. They are emptied first, so they
  // are valid strings even when ok stays false.
  first[0] = second[0] = 0;
  const char *a = argument != nullptr ? argument : "";
  const char *blank = a;
  while (*blank != 0 && *blank != ' ') ++blank;
  // A single word such as "TRUE", or no text at all, means that an operand is missing. Malformed
  // text is reported through ok and a message, while the return code stays 0.
  if (*a == 0 || *blank == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_ARGS, "%s%s", "string", a);
    return 0;
  }
  const char *p = blank;
  while (*p == ' ') ++p;
  const char *end = p;
  while (*end != 0 && *end != ' ') ++end;
  // Anything after the second operand is refused, be it a third word or just a trailing blank:
  // both "TRUE FALSE TRUE" and "TRUE FALSE " fail here.
  if (p == end || *end != 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_SECOND, "%s%s", "string", a);
    return 0;
  }
  const size_t n1 = (size_t)(blank - a), n2 = (size_t)(end - p);
  if (n1 > kOperandChars || n2 > kOperandChars) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_SECOND, "%s%s", "string", a);
    return 0;
  }
  tts_kx_cstdlib_memcpy(first, a, n1);
  first[n1] = 0;
  tts_kx_cstdlib_memcpy(second, p, n2);
  second[n2] = 0;
  *ok = true;
  return 0;
}

namespace {
// Combines the answers of the child checks, which arrive as one string such as "TRUE FALSE": AND
// makes FALSE of it, OR makes TRUE. Text that does not split into two operands gives FALSE for
// both, so a node with one or three answering children does not hold.
TAMR_ERROR hlp_Binary(TokenTnObject *o, bool both, const char *name) {
  const char *a = o->checkContext.argument != nullptr ? o->checkContext.argument : "";
  if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, name, a);
  char first[kOperandChars + 1], second[kOperandChars + 1];
  bool ok = false;
  tts_kx_parseIntoBinaryArgs(o, a, first, second, &ok);
  if (!ok) return hlp_Put(o, false);
  // Only the exact upper-case word TRUE counts as true; any other word is false.
  const bool x = tts_kx_cstdlib_strcmp(first, "TRUE") == 0, y = tts_kx_cstdlib_strcmp(second, "TRUE") == 0;
  return hlp_Put(o, both ? (x && y) : (x || y));
}
}  // namespace

TAMR_ERROR tts_kx_tokenizer_CheckAND(TokenTnObject *o, TAMR_U32 *) { return hlp_Binary(o, true, "_AND( %s ) = "); }
TAMR_ERROR tts_kx_tokenizer_CheckOR(TokenTnObject *o, TAMR_U32 *) { return hlp_Binary(o, false, "_OR( %s ) = "); }

// ---- dictionary membership ----

namespace {

// Describes how the entries of one dictionary are laid out. Field numbers count from 1, as in the
// arrays of hlp_CompareToken.
struct SubDictionary {
  const char *name;
  TAMR_U16 tokenField;
  TAMR_U16 expansionField;  // 0: none
  TAMR_U16 domainField;
};

// Whether one entry fits the check argument and domain; a fitting entry
// with an expansion field appends the field to the dictionary expansion.
TAMR_ERROR hlp_CompareToken(TokenTnObject *o, const char *entry, char separator, const SubDictionary &sub,
                            bool *fits) {
  *fits = false;
  const char *argument = o->checkContext.argument != nullptr ? o->checkContext.argument : "";
  // The test for a zero separator is needed as well, because strchr finds the terminator when
  // asked for character 0 and so would not return null.
  if (tts_kx_cstdlib_strchr(entry, separator) == nullptr || separator == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_ENTRY, "%s%s%s%c", "dictionaryStr", entry, "fieldSeparator",
                       separator);
    return 0;
  }
  // Fields 1 to 3: start and length; missing trailing fields are empty.
  const char *start[4] = {nullptr, nullptr, nullptr, nullptr};
  size_t length[4] = {0, 0, 0, 0};
  const char *p = entry;
  for (TAMR_U16 f = 1; f <= 3; ++f) {
    start[f] = p;
    const char *end = p;
    while (*end != 0 && *end != separator) ++end;
    length[f] = (size_t)(end - p);
    // At the end of the entry p stays on the terminator, so the remaining fields get length 0
    // rather than reading beyond the text.
    p = *end == separator ? end + 1 : end;
  }
  const size_t n = tts_kx_cstdlib_strlen(argument);
  // The token field is compared with the argument of the check, not with the word looked up. In
  // the "tn" layout, an entry with the fields "doctor", "title" and "address", found for the word
  // "Dr", fits a check whose argument is "title" and supplies "doctor".
  if (length[sub.tokenField] != n || tts_kx_cstdlib_strncmp(start[sub.tokenField], argument, n) != 0) return 0;
  // An empty domain field leaves the entry open to every domain. Otherwise the name of the current
  // domain must occur in the entry's text from that field on.
  if (length[sub.domainField] != 0) {
    const char *domain = o->checkContext.domain != nullptr ? o->checkContext.domain : "";
    if (tts_kx_cstdlib_strstr(start[sub.domainField], domain) == nullptr) {
      if (o->detailedLogging)
        tokentn_loc_Trace(o, kDetail, "search word \"%s\", domain=\"%s\" - blocked on domain",
                          o->searchWord.text != nullptr ? o->searchWord.text : "", domain);
      return 0;
    }
  }
  if (sub.expansionField == 0) {
    *fits = true;
    return 0;
  }
  // In a dictionary with expansions, an entry that lacks one does not fit, and the caller goes on
  // to the next entry.
  if (length[sub.expansionField] == 0) {
    tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_EXPANSION, "%s%s%s%s", "argStr", argument, "dictStr", entry);
    return 0;
  }
  // The field is cut at its separator through a bounded append.
  StrRes *x = &o->dictExpansion;
  TAMR_ERROR e = tts_kx_growStrRes(o, x, (TAMR_U32)length[sub.expansionField]);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(x->text + x->length, start[sub.expansionField], length[sub.expansionField]);
  x->length = (TAMR_U16)(x->length + length[sub.expansionField]);
  x->text[x->length] = 0;
  *fits = true;
  return 0;
}

// The outputs are cleared before the call, so the count reads 0 unless the lookup sets it.
TAMR_ERROR hlp_Entries(TokenTnObject *o, const SubDictionary &sub, uint8_t parts, char ***results, TAMR_U16 *count,
                       uint8_t *separator) {
  *results = nullptr;
  *count = 0;
  *separator = 0;
  return o->dct->PartLookupUtf(o->hDct, sub.name, o->searchWord.text, results, count, separator, parts);
}

// Looks the search word up as written and then, unless exact is 1, in its canonical form. The
// second attempt is made only when the first returns no entries; entries that exist but do not fit
// do not trigger it.
TAMR_ERROR hlp_DoDictionaryLookup(TokenTnObject *o, const SubDictionary &sub, uint8_t parts, TAMR_U32 exact,
                                  bool *found) {
  *found = false;
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  TAMR_ERROR e = hlp_Entries(o, sub, parts, &results, &count, &separator);
  if (e != 0) return e;
  if (count == 0) {
    if (exact == 1) return 0;
    StrRes *w = &o->searchWord;
    // The conversion writes its result into the same buffer, so room is made first for a text
    // longer than the original word.
    if ((e = tts_kx_growStrRes(o, w, (TAMR_U32)w->length * 4)) != 0) return e;
    const char *domain = o->checkContext.domain != nullptr ? o->checkContext.domain : "";
    if ((e = o->dct->ConvertToCanonicalWordUtf(o->hDct, domain, w->text, w->capacity)) != 0) return e;
    // The length is taken with strlen next, so the buffer is terminated at its last position
    // whatever the conversion wrote.
    w->text[w->capacity - 1] = 0;
    w->length = (TAMR_U16)tts_kx_cstdlib_strlen(w->text);
    if (w->length == 0) return 0;
    if ((e = hlp_Entries(o, sub, parts, &results, &count, &separator)) != 0) return e;
  }
  // The first fitting entry ends the search, so the order in which the dictionary returns entries
  // decides which expansion is used.
  for (TAMR_U16 i = 0; i < count && !*found; ++i) {
    if (results == nullptr || results[i] == nullptr) continue;
    if ((e = hlp_CompareToken(o, results[i], (char)separator, sub, found)) != 0) return e;
  }
  return 0;
}

}  // namespace

// Attaches an expansion to the current match, together with the submatch it replaces. With no
// match, or with the match's list full, it returns 0 and leaves stored false, so callers must look
// at stored as well as the return code.
TAMR_ERROR tts_kx_addExpandedOrthography2Match(TokenTnObject *o, const char *expansion, bool *stored) {
  *stored = false;
  TnMatchData *m = o->checkContext.match;
  if (m == nullptr) return 0;
  if (m->expandedCount >= KX_TN_MAX_EXPANDED) {
    tokentn_loc_Trace(o, kDetail, "expanded orthography \"%s\" not kept: the match holds %d already", expansion,
                      (int)KX_TN_MAX_EXPANDED);
    return 0;
  }
  // The start in the pool is taken before appending. The match keeps this offset rather than a
  // pointer, so it does not depend on where the pool's buffer lies. The record and its count are
  // written only after the append has succeeded.
  const TAMR_U16 offset = o->expandedPool.length;
  TAMR_ERROR e = tts_kx_add2StringV5(o, &o->expandedPool, expansion);
  if (e != 0) return e;
  m->expanded[m->expandedCount].submatch = o->checkContext.submatch;
  m->expanded[m->expandedCount].offset = offset;
  ++m->expandedCount;
  *stored = true;
  return 0;
}

// Asks whether the text of a submatch is listed in a dictionary under the token given as argument.
// The dictionaries are tried in the order tnlab, tn, g2p, and the first hit decides. A hit in tn
// also stores its expansion in the match, so this check changes the match as well as answering.
TAMR_ERROR tts_kx_tokenizer_CheckToken(TokenTnObject *o, TAMR_U32 *, TAMR_U32 exact) {
  TnCheckContext &c = o->checkContext;
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, "_ISTOKEN( %d, %s ) = ", (int)c.submatch, c.argument != nullptr ? c.argument : "");
  TnKey span{};
  if (!tts_kx_validateMatchAndGetKey(o, &span)) return hlp_Put(o, false);
  if (hlp_Absent(span)) {
    if (o->detailedLogging) tokentn_loc_Trace(o, kDetail, "NULL SUBMATCH");
    return hlp_Put(o, true);
  }
  if (o->dct == nullptr) return hlp_Put(o, false);
  if (tts_kx_resetStrRes(o, &o->searchWord) != 0 || tts_kx_resetStrRes(o, &o->searchWordCopy) != 0)
    return KX_TOKENTN_ERR_INVALID_HANDLE;
  const TAMR_U16 from = span.from >= 0 ? (TAMR_U16)span.from : 0, to = span.to >= 0 ? (TAMR_U16)span.to : 0;
  TAMR_ERROR e = tts_kx_add2StringV4(o, &o->searchWord, from, to);
  // A second copy of the word is kept because the lookup may overwrite searchWord with its
  // canonical form.
  if (e == 0) e = tts_kx_add2StringV4(o, &o->searchWordCopy, from, to);
  if (e != 0) return e;
  if (o->detailedLogging)
    tokentn_loc_Trace(o, kDetail, "search word \"%s\", domain=\"%s\"", o->searchWord.text,
                      c.domain != nullptr ? c.domain : "");
  if ((e = tts_kx_resetStrRes(o, &o->dictExpansion)) != 0) return e;
  // Only "tn" carries an expansion, in its first field, which moves its token and domain to fields
  // 2 and 3. "g2p" has the same positions but its first field is not used here. The entries of
  // parts belong to these rows by index.
  const SubDictionary subs[3] = {{"tnlab", 1, 0, 2}, {"tn", 2, 1, 3}, {"g2p", 2, 0, 3}};
  const uint8_t parts[3] = {1, o->tnParts, o->g2pParts};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // Restores the word as it stands in the sentence, so that each dictionary starts from the
      // original spelling and not from the form left by the previous lookup.
      if ((e = tts_kx_resetStrRes(o, &o->searchWord)) != 0) return e;
      if ((e = tts_kx_add2StringV3(o, &o->searchWord, &o->searchWordCopy)) != 0) return e;
    }
    bool found = false;
    if ((e = hlp_DoDictionaryLookup(o, subs[i], parts[i], exact, &found)) != 0) return e;
    if (!found) continue;
    if (subs[i].expansionField == 0) return hlp_Put(o, true);
    bool stored = false;
    if ((e = tts_kx_addExpandedOrthography2Match(o, o->dictExpansion.text, &stored)) != 0) return e;
    if (!stored && o->detailedLogging)
      tokentn_loc_Trace(o, kDetail, "ERROR : problem adding expanded orthography for word \"%s\"",
                        o->searchWordCopy.text);
    // A hit whose expansion could not be stored answers FALSE, and the remaining dictionary is not
    // tried.
    return hlp_Put(o, stored);
  }
  return hlp_Put(o, false);
}

TAMR_ERROR tts_kx_tokenizer_CheckIsToken(TokenTnObject *o, TAMR_U32 *flag) {
  return tts_kx_tokenizer_CheckToken(o, flag, 0);
}
TAMR_ERROR tts_kx_tokenizer_CheckIsExactToken(TokenTnObject *o, TAMR_U32 *flag) {
  return tts_kx_tokenizer_CheckToken(o, flag, 1);
}

// ---- registration and evaluation ----

namespace {
constexpr TAMR_U32 kCheckIds[8] = {KX_TNFN_LESSTHAN, KX_TNFN_GREATERTHAN, KX_TNFN_EQUALTO, KX_TNFN_ISTOKEN,
                                   KX_TNFN_AND,      KX_TNFN_OR,          KX_TNFN_NOTNULL, KX_TNFN_ISEXACTTOKEN};
// Must stay in the same order as kCheckIds: the function at an index is registered under the id at
// that index. A new check needs an entry in both arrays and a higher limit in the registration
// loop.
constexpr TnFunction kChecks[8] = {tts_kx_tokenizer_CheckLessThan, tts_kx_tokenizer_CheckGreaterThan,
                                   tts_kx_tokenizer_CheckEqualTo,  tts_kx_tokenizer_CheckIsToken,
                                   tts_kx_tokenizer_CheckAND,      tts_kx_tokenizer_CheckOR,
                                   tts_kx_tokenizer_CheckNOTNULL,  tts_kx_tokenizer_CheckIsExactToken};
}  // namespace

// Registers the check functions under KX_TN_MAP_CHECKS, where tts_kx_applyChecks looks them up, so
// this has to run before a tree is evaluated.
TAMR_ERROR tts_kx_tokenizer_InitCheckFunctions(TokenTnObject *o) {
  tokentn_loc_Trace(o, kTrace, "tokenizer : InitCheckFunctions Begin");
  zmitmap *map = nullptr;
  TAMR_ERROR e = tts_kx_FEFunctionMap_GetMap(o, &map);
  for (int i = 0; e == 0 && i < 8; ++i) {
    if ((e = tts_kx_FEFunctionMap_Insert(map, &kCheckIds[i], kChecks[i])) != 0) {
      tokentn_loc_Public(o, 21011);
      // A map that is only partly filled is closed and not registered; the error left in e ends
      // the loop and skips the registration below.
      tts_kx_zmitmap_ObjClose(map);
      map = nullptr;
    }
  }
  if (e == 0) e = tts_kx_FEFunctionMap_AddFunctionMap(o, KX_TN_MAP_CHECKS, map);
  tokentn_loc_Trace(o, kTrace, "tokenizer : InitCheckFunctions End (%x)", (unsigned)e);
  return e;
}

// Evaluates a check tree from the leaves up and appends the node's answer to output. For an AND
// over NOTNULL(1) and LESSTHAN(1, 13) with submatch 1 being "7", the children give "TRUE TRUE" and
// the node appends "TRUE". All children run before their parent, with no short cut, so a token
// check under an OR can store an expansion even if the other operand already holds.
TAMR_ERROR tts_kx_applyChecks(TokenTnObject *o, const char *subject, const TnFunctionNode *node, StrRes *output,
                              TAMR_U32 level) {
  tokentn_loc_Trace(o, kTrace, "tokenizer : applyChecks Begin (recursionlevel=%d)", (int)level);
  // A missing node or one nested too deep appends nothing and is no error. An AND or OR above it
  // then lacks an operand and answers FALSE.
  if (node == nullptr || level > KX_TOKN_MAX_TREE_DEPTH) return 0;
  // The cleanup at the end receives all three strings whichever steps were reached, so they start
  // out zeroed.
  StrRes input{}, child{}, result{};
  TAMR_ERROR e = tts_kx_initStrRes(o, &input);
  if (e == 0) e = tts_kx_initStrRes(o, &child);
  for (TAMR_U32 i = 0; e == 0 && i < node->childCount; ++i) {
    tokentn_loc_Trace(o, kDetail, "level %d Apply Check %d ...", (int)level, (int)i);
    if ((e = tts_kx_resetStrRes(o, &child)) != 0) break;
    if ((e = tts_kx_applyChecks(o, subject, &node->children[i], &child, level + 1)) != 0) break;
    // A child without an answer adds no blank either, so the joined string holds only real
    // operands with one blank between them.
    if (child.length == 0) continue;
    tokentn_loc_Trace(o, kDetail, "After check %d, result = \"%s\"", (int)i, child.text);
    if (input.length != 0 && (e = tts_kx_add2StringV2(o, &input, " ")) != 0) break;
    e = tts_kx_add2StringV3(o, &input, &child);
  }
  if (e == 0 && input.length != 0)
    tokentn_loc_Trace(o, kDetail, "doing function calls on expanded string \"%s\"", input.text);
  TnFunction function = nullptr;
  if (e == 0) e = tts_kx_FEFunctionMap_GetFunction(o, KX_TN_MAP_CHECKS, &node->functionId, &function);
  TnCheckContext &c = o->checkContext;
  bool run = e == 0;
  // An id without a registered function is reported and the node gives no answer, but the return
  // code stays 0.
  if (run && function == nullptr) {
    if (input.length != 0)
      tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_UNKNOWN, "%s%s", "argstr", input.text);
    else
      tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_UNKNOWN);
    run = false;
  } else if (run && (node->functionId == KX_TNFN_AND || node->functionId == KX_TNFN_OR)) {
    // AND and OR work on the joined answers of their children instead of the node's own argument.
    // The pointer leads into the local input string, so it may be used only until that string is
    // cleared.
    c.argument = input.text;
    c.domain = nullptr;
    c.submatch = node->value;
  } else if (run) {
    const TnMatchData *m = c.match;
    TnDomainSet *set = nullptr;
    const TAMR_U16 block = m != nullptr ? m->blockIndex : 0, number = m != nullptr ? m->domainNumber : 0;
    // The domain number comes from the match and is tested against the domain count before it is
    // used as an index. If the block or domain cannot be found, the check is not run and nothing
    // is appended.
    if (tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, block, &set) != 0 || set == nullptr ||
        number >= set->domainCount) {
      tokentn_loc_Public(o, KX_TOKENTN_MSG_CHECK_DOMAIN);
      run = false;
    } else {
      const TnDomain *d = &set->domains[number];
      c.argument = node->argument != nullptr ? node->argument : "";
      // A domain marked as remapped to normal is looked up under the default domain's name when
      // there is one, so dictionary entries limited to the default domain apply to it.
      c.domain = d->remappedToNormal != 0 && o->defaultDomainName != nullptr ? o->defaultDomainName
                                                                              : tts_kx_FEData_DomainTag(d);
      c.submatch = node->value;
    }
  }
  if (run) {
    e = tts_kx_initStrRes(o, &result);
    // The check functions write to the result named in the shared context. It is pointed at a
    // local string for this one call and then put back, so output receives the answer only if the
    // function succeeded.
    StrRes *saved = c.result;
    c.result = &result;
    TAMR_U32 flag = 0;
    if (e == 0) e = function(o, &flag);
    c.result = saved;
    // The argument may point into input, which is cleared below, so it must not stay in the shared
    // context.
    c.argument = nullptr;
    if (e == 0) e = tts_kx_add2StringV3(o, output, &result);
  }
  // Errors above fall through to this point instead of returning, so the strings are released on
  // those paths too.
  tts_kx_clearStrRes(o, &result);
  tts_kx_clearStrRes(o, &child);
  tts_kx_clearStrRes(o, &input);
  tokentn_loc_Trace(o, kTrace, "tokenizer : applyChecks End");
  return e;
}
