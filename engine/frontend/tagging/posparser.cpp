// The Arabic POS parser object: open and close, the per-message
// configuration read from "fecfg" and the parameter store, the character
// predicates, the growable string and the embedded-character rewrite.
#include "frontend/tagging/posparser.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

// Holds the settings an Arabic part-of-speech parser needs for one message, and the small byte
// tests and rewrites built on them. Open creates the object with defaults. ProcessStart then fills
// it from the parameter store and the "fecfg" dictionary, and ProcessEnd gives back the strings
// and arrays that were read. The owner must set the dictionary lookup between Open and
// ProcessStart, because Open leaves it unset and key reads fail without it. The character
// predicates use the configured sets where present and built-in ones for some of the rest.
const ModInfo tts_kx_modInfoPosParser = {"POSPARSER", "5.0", KX_MOD_POSPARSER};

namespace {

// The built-in sets of classes 1 to 3 apply only while the matching field is null, that is, when
// "fecfg" has no such key.
constexpr char kPuncClass1[] = ".!?";
constexpr char kPuncClass2[] = ",:;";
// ( ) " [ ] - \ / = % | 0xA6 # +
constexpr char kPuncClass3[] = "()\"[]-\\/=%|\xA6#+";
constexpr char kMapToA[] = "XBI";
// Stands in for the diacritic list when "araparserdiacriticlist" was not read.
constexpr char kDiacritics[] = "^FNKauioR";

// The longest fecfg value the parser copies out of a lookup.
constexpr TAMR_U32 kValueMax = 1024;

KxHeap *hlp_Heap(const PosParser *p) { return p->rsrc->pHeap; }

// The search length comes from strlen, so the terminator is outside it and byte 0 is in no set. A
// null set contains nothing, which lets optional sets be passed unchecked.
bool hlp_InSet(const char *set, uint8_t c) {
  return set != nullptr && tts_kx_cstdlib_memchr(set, c, tts_kx_cstdlib_strlen(set)) != nullptr;
}

// Copies n bytes and adds the terminator, so the source may be a slice of a longer text. The
// caller owns the copy and reports a null result itself.
char *hlp_Dup(const PosParser *p, const char *s, TAMR_U32 n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Clearing the pointer after the free is what lets ProcessEnd run again on the same object without
// a second free.
void hlp_FreeStr(const PosParser *p, char **s) {
  tts_kx_heap_Free(hlp_Heap(p), *s);
  *s = nullptr;
}

bool hlp_EqualNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    // The casts keep bytes above 0x7F from reaching tolower as negative numbers.
    if (tts_kx_cstdlib_tolower((uint8_t)*a) != tts_kx_cstdlib_tolower((uint8_t)*b)) return false;
    // Reached only when both bytes are equal, so a 0 here means both strings ended together; a
    // mere prefix has already failed above.
    if (*a == 0) return true;
  }
}

// A fecfg key: the first value cut at the separator, copied into `value`
// (cut at its size), and the number of values (0 = missing).
TAMR_ERROR posparser_loc_Read(const PosParser *p, const char *key, char *value, TAMR_U32 size, TAMR_U16 *count) {
  value[0] = 0;
  *count = 0;
  if (p->pDctLkp == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  char **results = nullptr;
  TAMR_U16 n = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = p->pDctLkp->LookupUtf(p->hDctLkp, "fecfg", key, &results, &n, &separator);
  if (e != 0) return e;
  // A missing key is not an error: the result is 0 with *count 0, and each caller decides whether
  // to keep its default or to fail.
  if (n == 0 || results == nullptr || results[0] == nullptr) return 0;
  *count = n;
  TAMR_U32 i = 0;
  // i + 1 < size keeps one byte for the terminator, so a 32-byte buffer takes at most 31
  // characters. The text ends at its terminator, at the separator or at that limit.
  while (i + 1 < size && results[0][i] != 0 && (uint8_t)results[0][i] != separator) {
    value[i] = results[0][i];
    ++i;
  }
  value[i] = 0;
  return 0;
}

// A decimal fecfg key; *present tells whether it exists.
TAMR_ERROR posparser_loc_ReadNumber(const PosParser *p, const char *key, TAMR_U32 *number, TAMR_U16 *count) {
  char value[32];
  *number = 0;
  const TAMR_ERROR e = posparser_loc_Read(p, key, value, sizeof value, count);
  // *number stays 0 for a missing key, and text without digits also gives 0. A caller for whom 0
  // has a meaning must therefore look at *count as well.
  if (e == 0 && *count != 0) *number = (TAMR_U32)tts_kx_cstdlib_strtoul(value, nullptr, 10);
  return e;
}

}  // namespace

// Logs the public message and returns the error code, so that a failed allocation can be reported
// and passed on in one return statement.
TAMR_ERROR posparser_loc_NoMemory(const PosParser *p) {
  tts_kx_log_OutPublic(p->rsrc->pLog, &tts_kx_modInfoPosParser, KX_POSPARSER_MSG_NO_MEMORY, nullptr);
  return KX_POSPARSER_ERR_NO_MEMORY;
}

// A string key: a present key replaces the field with a copy of its value.
static TAMR_ERROR tts_kx_posparser_loc_getDictCharString(PosParser *p, const char *key, char **string) {
  // A key that is present with an empty value still replaces the field, with "". For a punctuation
  // class this empties the set, whereas a missing key leaves null and so the built-in set.
  char value[kValueMax];
  TAMR_U16 count = 0;
  const TAMR_ERROR e = posparser_loc_Read(p, key, value, sizeof value, &count);
  if (e != 0 || count == 0) return e;
  // The copy is made before the old string is freed, so a failed allocation leaves the field as it
  // was.
  char *copy = hlp_Dup(p, value, (TAMR_U32)tts_kx_cstdlib_strlen(value));
  if (copy == nullptr) return posparser_loc_NoMemory(p);
  tts_kx_heap_Free(hlp_Heap(p), *string);
  *string = copy;
  return 0;
}

// from_to_kind_context; a missing key leaves kind 0 and no strings.
static TAMR_ERROR tts_kx_posparser_loc_getPostCorrRule(PosParser *p, const char *key, PosParserPostCorrRule *rule) {
  char value[kValueMax];
  TAMR_U16 count = 0;
  const TAMR_ERROR e = posparser_loc_Read(p, key, value, sizeof value, &count);
  if (e != 0 || count == 0) return e;
  char *field[4] = {};
  TAMR_U16 len[4] = {};
  const char *at = value;
  // Splits at '_' into at most four fields. "ab_c_ENDWORD" gives from "ab" (length 2), to "c"
  // (length 1), the kind ENDWORD and a null context of length 0. Text after a fourth '_' is
  // dropped.
  for (TAMR_U32 f = 0; f < 4 && at != nullptr; ++f) {
    const char *bar = tts_kx_cstdlib_strchr(at, '_');
    const TAMR_U32 n = bar != nullptr ? (TAMR_U32)(bar - at) : (TAMR_U32)tts_kx_cstdlib_strlen(at);
    field[f] = hlp_Dup(p, at, n);
    if (field[f] == nullptr) {
      // Nothing has been handed to the rule yet, so the fields copied so far must be freed here.
      for (char *s : field) tts_kx_heap_Free(hlp_Heap(p), s);
      return posparser_loc_NoMemory(p);
    }
    len[f] = (TAMR_U16)n;
    at = bar != nullptr ? bar + 1 : nullptr;
  }
  // The rule takes over these copies, and ProcessEnd frees them through the rule array.
  rule->from = field[0];
  rule->fromLen = len[0];
  rule->to = field[1];
  rule->toLen = len[1];
  // The default for a rule without a third field, and also for one whose kind word matches neither
  // name below.
  rule->kind = KX_POSPARSER_RULE_ANYWHERE;
  if (field[2] != nullptr) {
    if (tts_kx_cstdlib_strcmp(field[2], "ENDWORD") == 0) rule->kind = KX_POSPARSER_RULE_ENDWORD;
    if (tts_kx_cstdlib_strcmp(field[2], "IFNOTFOLLOWEDBY") == 0) rule->kind = KX_POSPARSER_RULE_IFNOTFOLLOWEDBY;
    // Only the kind derived from this word is kept, so its copy ends here while the other three
    // live on in the rule.
    tts_kx_heap_Free(hlp_Heap(p), field[2]);
  }
  rule->context = field[3];
  rule->contextLen = len[3];
  return 0;
}

// from_to: the first byte of each field.
static TAMR_ERROR tts_kx_posparser_loc_getEmbeddedCharRule(PosParser *p, const char *key, PosParserEcharPair *pair) {
  char value[64];
  TAMR_U16 count = 0;
  const TAMR_ERROR e = posparser_loc_Read(p, key, value, sizeof value, &count);
  if (e != 0 || count == 0) return e;
  const char *bar = tts_kx_cstdlib_strchr(value, '_');
  // "X_Y" gives from 'X' and to 'Y'. A value that begins with '_' has an empty first field, which
  // is stored as 0 instead of the bar itself.
  pair->from = (uint8_t)value[0] == '_' ? 0 : (uint8_t)value[0];
  pair->to = bar != nullptr ? (uint8_t)bar[1] : 0;
  return 0;
}

TAMR_ERROR tts_kx_posparser_Open(RsrcRecord *rsrc, PosParser **parser) {
  // The handle is nulled before the other checks, so a failed Open with a valid place for the
  // handle leaves null there.
  if (parser == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  *parser = nullptr;
  if (rsrc == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  PosParser *p = tts_kx_heap_New<PosParser>(rsrc->pHeap);
  if (p == nullptr) {
    // Logged directly because posparser_loc_NoMemory finds the log through a parser, and there is
    // none yet.
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoPosParser, KX_POSPARSER_MSG_NO_MEMORY, nullptr);
    return KX_POSPARSER_ERR_NO_MEMORY;
  }
  p->rsrc = rsrc;
  // Defaults that hold until ProcessStart finds a key that changes them. The language copy takes 4
  // bytes so that the terminator comes along.
  p->mwSpan = 1;
  p->mwMaxChars = 10;
  p->numParts = 1;
  p->numPosDicParts = 1;
  p->nrPartTn = 1;
  p->mode = KX_POSPARSER_MODE_DICT_PLUS_NGRAMS;
  tts_kx_cstdlib_memcpy(p->language, "arx", 4);
  p->mapXBI2A = 1;
  p->oldPuncClass = 1;
  p->storeDiacritics = 1;
  *parser = p;
  return 0;
}

TAMR_ERROR tts_kx_posparser_Close(PosParser *p) {
  if (p == nullptr) return 0;
  // Whatever a message left behind goes with the object.
  tts_kx_posparser_ProcessEnd(p);
  tts_kx_heap_Free(hlp_Heap(p), p);
  return 0;
}

TAMR_ERROR tts_kx_posparser_SetPosDictName(PosParser *p, const char *langcode) {
  if (p == nullptr || langcode == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  const size_t n = tts_kx_cstdlib_strlen(langcode);
  // The 4 bytes are "pos" and its terminator, so "ar" becomes "arpos". A code that does not fit
  // clears the name instead of leaving an earlier one in place.
  if (n + 4 > sizeof p->posDictName) {
    p->posDictName[0] = 0;
    return KX_POSPARSER_ERR_INVALID_ARG;
  }
  tts_kx_cstdlib_memcpy(p->posDictName, langcode, n);
  tts_kx_cstdlib_memcpy(p->posDictName + n, "pos", 4);
  return 0;
}

namespace {

// "+"-separated list of a key into the n-gram arrays; 68002 when missing,
// 68003 when the number of parts differs from numDicts.
TAMR_ERROR posparser_loc_ReadList(PosParser *p, const char *key, bool levels) {
  // Serves both lists: `levels` selects numbers for ngramLevels, otherwise names for ngramDicts.
  // Both arrays and numDicts must be set up before the call.
  char value[kValueMax];
  TAMR_U16 count = 0;
  const TAMR_ERROR e = posparser_loc_Read(p, key, value, sizeof value, &count);
  if (e != 0 || count == 0) {
    tts_kx_log_OutPublic(p->rsrc->pLog, &tts_kx_modInfoPosParser, KX_POSPARSER_MSG_MISSING_KEY, "%s%s",
                         "missing keyword:", key);
    return KX_POSPARSER_ERR_CONFIG;
  }
  if (count != 1) return 0;
  TAMR_U32 parts = 0;
  const char *at = value;
  while (at != nullptr) {
    const char *plus = tts_kx_cstdlib_strchr(at, '+');
    const TAMR_U32 n = plus != nullptr ? (TAMR_U32)(plus - at) : (TAMR_U32)tts_kx_cstdlib_strlen(at);
    // Parts beyond numDicts are counted, never stored.
    if (parts < p->numDicts) {
      if (levels) {
        char number[16] = {};
        // The part is not terminated at the '+', so it is copied into a zeroed buffer first; at
        // most 15 bytes are taken, which keeps the last 0.
        tts_kx_cstdlib_memcpy(number, at, n < sizeof number - 1 ? n : sizeof number - 1);
        p->ngramLevels[parts] = (uint8_t)tts_kx_cstdlib_strtoul(number, nullptr, 10);
        tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "using ngram levels[%d] %d", (int)parts,
                           (int)p->ngramLevels[parts]);
      } else {
        char *name = hlp_Dup(p, at, n);
        if (name == nullptr) return posparser_loc_NoMemory(p);
        tts_kx_heap_Free(hlp_Heap(p), p->ngramDicts[parts]);
        p->ngramDicts[parts] = name;
        tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "using dict[%d] %s", (int)parts, name);
      }
    }
    ++parts;
    at = plus != nullptr ? plus + 1 : nullptr;
  }
  // Too few parts fail as well as too many, so that each dictionary has both a name and a level.
  // Entries already stored remain until ProcessEnd.
  if (parts != p->numDicts) {
    tts_kx_log_OutPublic(p->rsrc->pLog, &tts_kx_modInfoPosParser, KX_POSPARSER_MSG_COUNT, "%s%d%s%d",
                         levels ? "ngramLevels read=" : "numDicts read in=", (int)parts, " numDicts=",
                         (int)p->numDicts);
    return KX_POSPARSER_ERR_CONFIG;
  }
  return 0;
}

TAMR_ERROR posparser_loc_ReadDicts(PosParser *p) {
  TAMR_U32 number = 0;
  TAMR_U16 count = 0;
  p->numDicts = 0;
  TAMR_ERROR e = posparser_loc_ReadNumber(p, "araparsernumdicts", &number, &count);
  if (e != 0) return e;
  // Running without n-gram dictionaries is allowed: numDicts stays 0, both arrays stay null and
  // the two list keys are not read.
  if (count == 0) {
    tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "WARNING - No ngram dicts, continuing anyway");
    return 0;
  }
  p->numDicts = (uint8_t)number;
  // One slot more than numDicts, because ProcessEnd frees the names up to and including index
  // numDicts.
  p->ngramDicts = tts_kx_heap_New<char *>(hlp_Heap(p), (size_t)p->numDicts + 1);
  p->ngramLevels = tts_kx_heap_New<uint8_t>(hlp_Heap(p), (size_t)p->numDicts + 1);
  if (p->ngramDicts == nullptr || p->ngramLevels == nullptr) return posparser_loc_NoMemory(p);
  if ((e = posparser_loc_ReadList(p, "araparserdicname", false)) != 0) return e;
  return posparser_loc_ReadList(p, "araparserngramlevel", true);
}

void posparser_loc_ReadMode(PosParser *p) {
  KxParamc *store = p->rsrc->pParamc;
  if (store == nullptr) return;
  const char *value = nullptr;
  // The mode is optional: without a store or a value the current mode stays and no error is
  // returned.
  if (tts_kx_paramc_ParamGetStr(store, "araparsermode", &value) != 0 || value == nullptr) return;
  tts_kx_log_OutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, "Araparser mode : \"%s\"", value);
  // Set first, so that an unknown word selects dictionary plus n-grams whatever the mode was
  // before.
  p->mode = KX_POSPARSER_MODE_DICT_PLUS_NGRAMS;
  if (hlp_EqualNoCase(value, "dict_only")) p->mode = KX_POSPARSER_MODE_DICT_ONLY;
  if (hlp_EqualNoCase(value, "ngrams_only")) p->mode = KX_POSPARSER_MODE_NGRAMS_ONLY;
  // Released only after the last comparison, as `value` points at text obtained from the store.
  tts_kx_paramc_ParamRelease(store, value);
}

TAMR_ERROR posparser_loc_ReadRules(PosParser *p) {
  TAMR_U32 number = 0;
  TAMR_U16 count = 0;
  TAMR_ERROR e = posparser_loc_ReadNumber(p, "araparsernumpostcorrrules", &number, &count);
  if (e != 0) return e;
  if (count != 0 && (TAMR_U16)number != 0) {
    p->postCorrRules = tts_kx_heap_New<PosParserPostCorrRule>(hlp_Heap(p), (TAMR_U16)number);
    if (p->postCorrRules == nullptr) return posparser_loc_NoMemory(p);
    // The count is set only once the array exists. If a later rule fails to read, ProcessEnd can
    // then walk the whole array.
    p->numPostCorrRules = (TAMR_U16)number;
    for (TAMR_U32 i = 0; i < p->numPostCorrRules; ++i) {
      char key[40] = "araparserpostcorr";
      // 17 is the length of "araparserpostcorr", so the index overwrites the terminator and rule 3
      // is read from "araparserpostcorr3". Renaming the key means changing this offset too.
      tts_kx_WZ_utoa(i, key + 17, 10);
      if ((e = tts_kx_posparser_loc_getPostCorrRule(p, key, &p->postCorrRules[i])) != 0) return e;
    }
  }
  if ((e = posparser_loc_ReadNumber(p, "araparsernumecharrewrite", &number, &count)) != 0) return e;
  if (count != 0 && (TAMR_U16)number != 0) {
    p->echarRewrite = tts_kx_heap_New<PosParserEcharPair>(hlp_Heap(p), (TAMR_U16)number);
    if (p->echarRewrite == nullptr) return posparser_loc_NoMemory(p);
    p->numEcharRewrite = (TAMR_U16)number;
    for (TAMR_U32 i = 0; i < p->numEcharRewrite; ++i) {
      char key[40] = "araparserecharrewrite";
      // 21 is the length of "araparserecharrewrite"; the index is appended there as for the rules
      // above.
      tts_kx_WZ_utoa(i, key + 21, 10);
      if ((e = tts_kx_posparser_loc_getEmbeddedCharRule(p, key, &p->echarRewrite[i])) != 0) return e;
    }
  }
  return 0;
}

}  // namespace

// Reads the configuration in a fixed order, since later keys depend on earlier ones or override
// them. A failure part way keeps what was read so far; the next ProcessStart, ProcessEnd or Close
// releases it.
TAMR_ERROR tts_kx_posparser_ProcessStart(PosParser *p) {
  if (p == nullptr || p->rsrc == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  // A message that was not ended gives back what it read first.
  tts_kx_posparser_ProcessEnd(p);
  const char *langcode = nullptr;
  // The language code is required: a null parameter store or a failed read ends the start with an
  // error.
  TAMR_ERROR e = p->rsrc->pParamc != nullptr ? tts_kx_paramc_ParamGetStr(p->rsrc->pParamc, "langcode", &langcode)
                                              : KX_POSPARSER_ERR_INVALID_ARG;
  if (e != 0) return e;
  // Only the first two letters count, lowercased and followed by 'x': "ARW" gives "arx". A code
  // shorter than two letters leaves the language unchanged.
  if (langcode != nullptr && langcode[0] != 0 && langcode[1] != 0) {
    p->language[0] = (char)tts_kx_cstdlib_tolower((uint8_t)langcode[0]);
    p->language[1] = (char)tts_kx_cstdlib_tolower((uint8_t)langcode[1]);
    p->language[2] = 'x';
    p->language[3] = 0;
  }
  tts_kx_paramc_ParamRelease(p->rsrc->pParamc, langcode);

  TAMR_U32 number = 0;
  TAMR_U16 count = 0;
  p->mwSpan = 1;
  if ((e = posparser_loc_ReadNumber(p, "araparsermwspan", &number, &count)) != 0) return e;
  // The test is made after the cut to one byte, so 256 becomes 0 and the span stays 1. A key with
  // several values is ignored too.
  if (count == 1 && (uint8_t)number != 0) p->mwSpan = (uint8_t)number;
  // Ten characters for each word of the span: a span of 3 gives 30. The largest span, 255, gives
  // 2550 and still fits 16 bits.
  p->mwMaxChars = (TAMR_U16)(p->mwSpan * 10);

  if ((e = posparser_loc_ReadDicts(p)) != 0) return e;
  posparser_loc_ReadMode(p);

  if ((e = tts_kx_posparser_loc_getDictCharString(p, "araparserspacedout", &p->spacedOut)) != 0 ||
      (e = tts_kx_posparser_loc_getDictCharString(p, "araparsersmspunc", &p->smsPunc)) != 0 ||
      (e = tts_kx_posparser_loc_getDictCharString(p, "araparserpuncclass1", &p->puncClass1)) != 0 ||
      (e = tts_kx_posparser_loc_getDictCharString(p, "araparserpuncclass2", &p->puncClass2)) != 0 ||
      (e = tts_kx_posparser_loc_getDictCharString(p, "araparserpuncclass3", &p->puncClass3)) != 0)
    return e;

  char value[8];
  p->posPredictionOnly = 0;
  if ((e = posparser_loc_Read(p, "arwpospredictiononly", value, sizeof value, &count)) != 0) return e;
  if (count != 0 && tts_kx_cstdlib_strcmp(value, "1") == 0) p->posPredictionOnly = 1;
  p->numPosDicParts = 1;
  if (p->posPredictionOnly != 0) {
    // A missing part count ends the start successfully at this point, with one part and the span
    // and length computed above.
    if ((e = posparser_loc_ReadNumber(p, "araparsernumposdicparts", &number, &count)) != 0 || count == 0) return e;
    p->numPosDicParts = (TAMR_U16)number;
    // Prediction-only mode replaces the span and length set earlier, and returns before the part
    // counts, diacritics and rewrite rules are read.
    p->mwSpan = 0;
    p->mwMaxChars = 2048;
    return 0;
  }

  // A missing key here, or "nrpart_tn" below, also ends the start with success, and the keys after
  // it are not read.
  if ((e = posparser_loc_ReadNumber(p, "araparsernumparts", &number, &count)) != 0 || count == 0) return e;
  p->numParts = (uint8_t)number;
  if ((e = posparser_loc_ReadNumber(p, "nrpart_tn", &number, &count)) != 0 || count == 0) return e;
  p->nrPartTn = (uint8_t)number;

  if ((e = tts_kx_posparser_loc_getDictCharString(p, "araparserdiacriticlist", &p->diacriticList)) != 0) return e;
  if ((e = posparser_loc_ReadNumber(p, "araparsermapXBI2A", &number, &count)) != 0) return e;
  // The count is tested because a missing key also yields number 0; only an explicit 0 switches
  // the mapping off.
  if (count != 0 && number == 0) p->mapXBI2A = 0;
  if ((e = posparser_loc_ReadNumber(p, "araparseroldPuncClass", &number, &count)) != 0) return e;
  if (count != 0 && number == 0) p->oldPuncClass = 0;
  return posparser_loc_ReadRules(p);
}

// Frees what ProcessStart allocated and resets those pointers and counts, so repeated calls are
// harmless. Scalar settings such as the mode and the span are left alone, and so is posMap.
TAMR_ERROR tts_kx_posparser_ProcessEnd(PosParser *p) {
  if (p == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  KxHeap *heap = hlp_Heap(p);
  if (p->ngramDicts != nullptr) {
    // Needs numDicts as it was when the array was allocated, so the count is cleared only after
    // this loop. The <= covers the extra slot.
    for (TAMR_U32 i = 0; i <= p->numDicts; ++i) tts_kx_heap_Free(heap, p->ngramDicts[i]);
  }
  tts_kx_heap_Free(heap, p->ngramDicts);
  p->ngramDicts = nullptr;
  tts_kx_heap_Free(heap, p->ngramLevels);
  p->ngramLevels = nullptr;
  p->numDicts = 0;
  hlp_FreeStr(p, &p->spacedOut);
  hlp_FreeStr(p, &p->smsPunc);
  hlp_FreeStr(p, &p->diacriticList);
  hlp_FreeStr(p, &p->puncClass1);
  hlp_FreeStr(p, &p->puncClass2);
  hlp_FreeStr(p, &p->puncClass3);
  for (TAMR_U32 i = 0; p->postCorrRules != nullptr && i < p->numPostCorrRules; ++i) {
    hlp_FreeStr(p, &p->postCorrRules[i].from);
    hlp_FreeStr(p, &p->postCorrRules[i].to);
    hlp_FreeStr(p, &p->postCorrRules[i].context);
  }
  tts_kx_heap_Free(heap, p->postCorrRules);
  p->postCorrRules = nullptr;
  p->numPostCorrRules = 0;
  tts_kx_heap_Free(heap, p->echarRewrite);
  p->echarRewrite = nullptr;
  p->numEcharRewrite = 0;
  return 0;
}

// Fills a map that the caller must already have put in posMap. Each value has the form
// from|to|rest: "A|B|" inserts A with B, and the text after the second bar is not used.
TAMR_ERROR tts_kx_posparser_getPosMap(PosParser *p) {
  if (p == nullptr || p->posMap == nullptr || p->pDctLkp == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  char **results = nullptr;
  TAMR_U16 n = 0;
  uint8_t separator = 0;
  TAMR_ERROR e = p->pDctLkp->LookupUtf(p->hDctLkp, "fecfg", "araposmap", &results, &n, &separator);
  if (e != 0 || results == nullptr) return e;
  for (TAMR_U32 v = 0; v < n; ++v) {
    const char *value = results[v];
    if (value == nullptr) continue;
    const char *bar1 = tts_kx_cstdlib_strchr(value, '|');
    const char *bar2 = bar1 != nullptr ? tts_kx_cstdlib_strchr(bar1 + 1, '|') : nullptr;
    // A value with fewer than two bars is skipped without an error, and the remaining values are
    // still read.
    if (bar2 == nullptr) continue;
    char *from = hlp_Dup(p, value, (TAMR_U32)(bar1 - value));
    char *to = hlp_Dup(p, bar1 + 1, (TAMR_U32)(bar2 - bar1 - 1));
    // One test covers both copies. Whichever of them exists is freed below, on success and on
    // failure alike.
    e = from != nullptr && to != nullptr ? tts_kx_zmitmap_Insert(p->posMap, from, to) : posparser_loc_NoMemory(p);
    tts_kx_heap_Free(hlp_Heap(p), from);
    tts_kx_heap_Free(hlp_Heap(p), to);
    if (e != 0) return e;
  }
  return 0;
}

// ---- character predicates ----

TAMR_U32 isPuncClass(const PosParser *p, uint8_t c) {
  const char *c1 = p->puncClass1 != nullptr ? p->puncClass1 : kPuncClass1;
  const char *c2 = p->puncClass2 != nullptr ? p->puncClass2 : kPuncClass2;
  const char *c3 = p->puncClass3 != nullptr ? p->puncClass3 : kPuncClass3;
  return hlp_InSet(c1, c) || hlp_InSet(c2, c) || hlp_InSet(c3, c) ? 1 : 0;
}

// The classes are tried in order, so a byte in both class 1 and class 2 gives Γ. Class 3 is not
// tested: Ω is returned for any other byte, punctuation or not, so use isPuncClass to find out
// whether it is punctuation.
const char *getPunctClassChar(const PosParser *p, uint8_t c) {
  if (hlp_InSet(p->puncClass1 != nullptr ? p->puncClass1 : kPuncClass1, c)) return "\xCE\x93";  // Γ
  if (hlp_InSet(p->puncClass2 != nullptr ? p->puncClass2 : kPuncClass2, c)) return "\xCE\x98";  // Θ
  return "\xCE\xA9";                                                                           // Ω
}

TAMR_U32 tts_kx_isMAPPINGXBI2A(const PosParser *p, uint8_t c) {
  return p->mapXBI2A == 1 && c != 0 && hlp_InSet(kMapToA, c) ? 1 : 0;
}

TAMR_U32 tts_kx_isDiacritic(const PosParser *p, uint8_t c) {
  return c != 0 && hlp_InSet(p->diacriticList != nullptr ? p->diacriticList : kDiacritics, c) ? 1 : 0;
}

// There is no built-in set here or in tts_kx_isPunc: without the configured key the answer is 0
// for every byte.
TAMR_U32 tts_kx_isSMSPunc(const PosParser *p, uint8_t c) { return c != 0 && hlp_InSet(p->smsPunc, c) ? 1 : 0; }

TAMR_U32 tts_kx_isPunc(const PosParser *p, uint8_t c) { return c != 0 && hlp_InSet(p->spacedOut, c) ? 1 : 0; }

TAMR_U32 tts_kx_isDigit(uint8_t c) { return c >= '0' && c <= '9' ? 1 : 0; }

// ---- growable string and embedded characters ----

TAMR_ERROR tts_kx_posparserGrowStr(PosParser *p, char **buf, TAMR_U32 need, TAMR_U32 *cap, TAMR_U32 step) {
  if (p == nullptr || buf == nullptr || cap == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  if (*cap >= need) return 0;
  // The capacity leaves out the terminator, for which one more byte is allocated. With capacity
  // 80, need 100 and step 50 the new capacity is 150 in a block of 151 bytes. On failure *buf and
  // *cap keep their old values.
  const TAMR_U32 bigger = need + step;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(hlp_Heap(p), *buf, (size_t)bigger + 1));
  if (grown == nullptr) return posparser_loc_NoMemory(p);
  *buf = grown;
  *cap = bigger;
  return 0;
}

TAMR_ERROR tts_kx_posparser_applyEmbeddedRules(PosParser *p, PosParserWord *words, TAMR_U32 nWords, char *text,
                                               TAMR_U32 textLen) {
  if (p == nullptr || words == nullptr || text == nullptr) return 0;
  for (TAMR_U32 w = 0; w < nWords; ++w) {
    const PosParserWord &word = words[w];
    // Words marked with any of these flags keep their text unchanged.
    if (word.isLatin || word.isDigit || word.isPunct || word.isSpell || word.isDiacritized) continue;
    // The word's first and last bytes stay as they are.
    const TAMR_U32 end = word.end < textLen ? word.end : textLen;
    // With start 4 and end 9 only bytes 5, 6 and 7 are visited. Writing the bound as i + 1 < end
    // avoids the wrap that end - 1 would give for an end of 0.
    for (TAMR_U32 i = (TAMR_U32)word.start + 1; i + 1 < end; ++i) {
      // The loop does not stop at a match, so a later pair sees the result of an earlier one: with
      // a to b followed by b to c, an a ends up as c. The order of the configured pairs therefore
      // matters.
      for (TAMR_U32 r = 0; r < p->numEcharRewrite; ++r) {
        if ((uint8_t)text[i] == p->echarRewrite[r].from) text[i] = (char)p->echarRewrite[r].to;
      }
    }
  }
  return 0;
}

// Maps `to` back to `from` in place. The whole string is treated as one word, with its first and
// last bytes kept, so strings of fewer than three bytes do not change.
void posparser_undoEmbeddedRules(const PosParserEcharPair *pairs, TAMR_U16 numPairs, char *string) {
  if (pairs == nullptr || string == nullptr) return;
  const size_t n = tts_kx_cstdlib_strlen(string);
  for (size_t i = 1; i + 1 < n; ++i) {
    for (TAMR_U32 r = 0; r < numPairs; ++r) {
      if ((uint8_t)string[i] == pairs[r].to) string[i] = (char)pairs[r].from;
    }
  }
}
