// Simple phrasing rules: the "SPDT" file, its rule lines and the five
// predicates the CRF punctuation phrasing and the A* split consult at a
// word. A rule that fires marks a place where no strong boundary belongs.
//
// File: RIFF form "SPDT", version 6.3.2; the chunk "DSTR" holds
// NUL-terminated 8-bit strings from offset 0:
//   string 0     header "label: N" (text up to its first line feed); N is
//                the decimal number two characters after the first ':'
//   string 1..   rule lines; one whose first character after blanks and
//                tabs is NUL, LF, CR or '#' is a comment and not counted;
//                otherwise '#' starts a trailing comment
// Rule line: conditions joined by '^', then "-->" (the rest is not read).
// Condition: [blanks] offset '_' [blanks] predicate '(' [blanks] v1|v2... ')'
#include "frontend/prosody/crf_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

namespace {

// Loads phrasing rules from a RIFF resource and tests them at a word of a sentence.
// tryLoadingSPRules opens the resource, the chunk reader sizes the set from the header, and each
// rule line goes through tts_kx_addPhrasingRule to the parser. The set owns its rules, conditions
// and value lists until tts_kx_releasePhrasingRuleStruct frees them; a failed load does not free
// what it had reserved. tts_kx_applyRules just reads the set: rules are alternatives, while the
// conditions within a rule must hold together.
constexpr TAMR_U32 kVersion = 0x00020306;  // 6.3.2

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments; 3 and 4 are the positions of the format and of the first variadic argument.
void hlp_Log(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void hlp_Log(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, ...) {
  // The level is tested before any formatting, so a message nobody wants costs little.
  if (rsrc == nullptr || !tts_kx_log_Accepts(rsrc->pLog, level)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  va_end(args);
  // The finished text goes out through "%s", so a percent sign in a logged rule line is not taken
  // for a format.
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePhrasing, level, 0, "%s", line);
}

// Reports and returns the code in one go, so callers can write it as their return statement.
// Unlike hlp_Log it needs a non-null rsrc.
TAMR_ERROR hlp_NoMemory(const RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
  return KX_PHRASING_ERR_NO_MEMORY;
}

bool hlp_Blank(char c) { return c == ' ' || c == '\t'; }

struct Predicate {
  const char *name;
  SpPredicate id;
};
// The names must match the text between '_' and '(' exactly. A name missing here is no parse
// error: its condition keeps SP_PRED_NONE and never holds.
constexpr Predicate kPredicates[] = {{"last-pos", SP_PRED_LAST_POS},
                                     {"first-pos", SP_PRED_FIRST_POS},
                                     {"has-pos", SP_PRED_HAS_POS},
                                     {"first-character", SP_PRED_FIRST_CHARACTER},
                                     {"last-character", SP_PRED_LAST_CHARACTER}};

// Null when the word has no strings. The index is not checked here; tts_kx_applyRules does that
// before it calls a predicate.
const char *hlp_Pos(const PandPSentence *sent, TAMR_U32 w) {
  const PandPWord &word = sent->words[w];
  return word.defStrings != nullptr ? word.defStrings[1] : nullptr;
}
const char *hlp_Ort(const PandPSentence *sent, TAMR_U32 w) {
  const PandPWord &word = sent->words[w];
  return word.defStrings != nullptr ? word.defStrings[0] : nullptr;
}

// The text need not end after n bytes, so parts of a longer string can be compared. Requiring
// equal lengths rules out prefix matches: the first byte of "N-V" equals "N" but not "NN".
bool hlp_EqualsN(const char *text, size_t n, const char *value) {
  return tts_kx_cstdlib_strlen(value) == n && tts_kx_cstdlib_strncmp(text, value, n) == 0;
}
bool hlp_AnyEqualsN(const char *text, size_t n, char *const *values, TAMR_U16 count) {
  for (TAMR_U16 i = 0; i < count; ++i)
    if (values[i] != nullptr && hlp_EqualsN(text, n, values[i])) return true;
  return false;
}

// Bytes of the UTF-8 character starting at text[0] (at most the bytes left).
size_t hlp_CharBytes(const char *text, size_t left) {
  // The first byte is counted unseen, so the text must not be empty; the caller has checked that.
  // For the bytes C3 A4 62 the result is 2: A4 is a continuation byte (10xxxxxx), 62 is not.
  size_t n = 1;
  while (n < left && ((uint8_t)text[n] & 0xC0) == 0x80) ++n;
  return n;
}

// Copies one string of the chunk (bounded by its end); false when it has
// no terminator inside the chunk.
bool hlp_NextString(const char *data, TAMR_U32 size, TAMR_U32 *at, const char **text, TAMR_U32 *length) {
  // After the last string *at equals size, so this is also the normal end of the walk.
  if (*at >= size) return false;
  // The caller gets a pointer into the chunk, valid only as long as the chunk data is. For "ab" at
  // 0 the length is 2 and *at moves to 3, past the NUL.
  const char *start = data + *at;
  const void *nul = tts_kx_cstdlib_memchr(start, 0, size - *at);
  if (nul == nullptr) return false;
  *text = start;
  *length = (TAMR_U32)(static_cast<const char *>(nul) - start);
  *at += *length + 1;
  return true;
}

bool hlp_IsComment(const char *line, TAMR_U32 length) {
  TAMR_U32 i = 0;
  while (i < length && hlp_Blank(line[i])) ++i;
  // The length excludes the NUL, so i == length means an empty or all-blank line.
  return i == length || line[i] == '\n' || line[i] == '\r' || line[i] == '#';
}

}  // namespace

// ---- the rule set ----

TAMR_ERROR tts_kx_initPhrasingRuleStruct(RsrcRecord *rsrc, SpRuleSet *set, TAMR_U16 n) {
  *set = SpRuleSet{};
  // The set was overwritten above without freeing, so a filled set must be released before it
  // comes here. Zero rules is a valid, empty set.
  if (n == 0) return 0;
  // Zeroed memory matters: a slot never filled has null conditions, which the release loop relies
  // on to skip it.
  set->rules = static_cast<SpRule *>(tts_kx_heap_Calloc(rsrc->pHeap, n, sizeof(SpRule)));
  if (set->rules == nullptr) return hlp_NoMemory(rsrc);
  // capacity keeps the reserved size for the release, while ruleCount may be lowered once reading
  // ends.
  set->capacity = set->ruleCount = n;
  return 0;
}

// Walks the full capacity rather than numAdded, because a rule that failed to parse owns memory
// without being counted. The final reset leaves no dangling pointers.
void tts_kx_releasePhrasingRuleStruct(RsrcRecord *rsrc, SpRuleSet *set) {
  if (set == nullptr) return;
  for (TAMR_U16 r = 0; set->rules != nullptr && r < set->capacity; ++r) {
    SpRule &rule = set->rules[r];
    for (TAMR_U16 c = 0; rule.conditions != nullptr && c < rule.conditionCount; ++c) {
      // The entries of values point into valuesText, so these two blocks are all that a condition
      // owns.
      tts_kx_heap_Free(rsrc->pHeap, rule.conditions[c].valuesText);
      tts_kx_heap_Free(rsrc->pHeap, rule.conditions[c].values);
    }
    tts_kx_heap_Free(rsrc->pHeap, rule.conditions);
  }
  tts_kx_heap_Free(rsrc->pHeap, set->rules);
  *set = SpRuleSet{};
}

// Fills zeroed conditions in place, with count equal to the number of '^' before the arrow plus
// one. "0_has-pos(NN|NE)-->" gives offset 0, SP_PRED_HAS_POS and the values "NN" and "NE". The
// arrow bounds every scan. On an error the blocks already attached stay with the conditions for
// the release function.
TAMR_ERROR tts_kx_parseOneRule(RsrcRecord *rsrc, SpCondition *conditions, TAMR_U16 count, const char *line) {
  const char *arrow = tts_kx_cstdlib_strstr(line, "-->");
  if (arrow == nullptr) return KX_SPRULES_ERR_DATA;
  const char *p = line;
  for (TAMR_U16 c = 0; c < count; ++c) {
    SpCondition &cond = conditions[c];
    while (p < arrow && hlp_Blank(*p)) ++p;
    // The sign is applied after the digits: -1 is stored as 0x10000 - 1 = 0xFFFF, and -0 comes out
    // as 0.
    bool negative = false;
    if (p < arrow && *p == '-') negative = true, ++p;
    if (p >= arrow || *p < '0' || *p > '9') return KX_SPRULES_ERR_DATA;
    TAMR_U32 offset = 0;
    while (p < arrow && *p >= '0' && *p <= '9') {
      offset = offset * 10 + (TAMR_U32)(*p++ - '0');
      // Testing after each digit keeps the 32-bit sum far from overflow, as it never exceeds
      // 655359.
      if (offset > 0xFFFF) return KX_SPRULES_ERR_DATA;
    }
    // A negative offset wraps and so points past every sentence end.
    cond.offset = (TAMR_U16)(negative ? 0x10000u - offset : offset);
    if (p >= arrow || *p != '_') return KX_SPRULES_ERR_DATA;
    ++p;
    while (p < arrow && hlp_Blank(*p)) ++p;
    const char *open = p;
    while (open < arrow && *open != '(') ++open;
    if (open >= arrow) return KX_SPRULES_ERR_DATA;
    // A blank before '(' belongs to the compared name, so "has-pos (" does not match and leaves
    // SP_PRED_NONE.
    cond.predicate = SP_PRED_NONE;
    for (const Predicate &k : kPredicates)
      if (hlp_EqualsN(p, (size_t)(open - p), k.name)) cond.predicate = k.id;
    p = open + 1;
    while (p < arrow && hlp_Blank(*p)) ++p;
    // The first ')' ends the list, so a value cannot contain one.
    const char *close = p;
    while (close < arrow && *close != ')') ++close;
    if (close >= arrow) return KX_SPRULES_ERR_DATA;
    const size_t n = (size_t)(close - p);
    // Stored in the condition at once, so the release function finds it if a later step fails.
    cond.valuesText = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, n + 1));
    if (cond.valuesText == nullptr) return hlp_NoMemory(rsrc);
    tts_kx_cstdlib_memcpy(cond.valuesText, p, n);
    cond.valuesText[n] = 0;
    // One value more than there are separators; "()" therefore gives a single empty value.
    TAMR_U32 values = 1;
    for (size_t i = 0; i < n; ++i) values += cond.valuesText[i] == '|';
    // valueCount has 16 bits, so a longer list could not be counted.
    if (values > 0xFFFF) return KX_SPRULES_ERR_DATA;
    cond.values = static_cast<char **>(tts_kx_heap_Calloc(rsrc->pHeap, values, sizeof(char *)));
    if (cond.values == nullptr) return hlp_NoMemory(rsrc);
    // The text is split in place: "NN|NE" becomes two strings at offsets 0 and 3. Blanks are
    // skipped just at the start of the list, so "a | b" yields "a " and " b".
    char *v = cond.valuesText;
    cond.values[cond.valueCount++] = v;
    for (size_t i = 0; i < n; ++i) {
      if (v[i] != '|') continue;
      v[i] = 0;
      cond.values[cond.valueCount++] = v + i + 1;
    }
    p = close + 1;
    while (p < arrow && hlp_Blank(*p)) ++p;
    // Conditions are joined by '^'; after the last one only the arrow may follow.
    if (c + 1 < count) {
      if (p >= arrow || *p != '^') return KX_SPRULES_ERR_DATA;
      ++p;
    } else if (p != arrow) {
      return KX_SPRULES_ERR_DATA;
    }
  }
  return 0;
}

// Parses into the next free slot and advances numAdded only on success, so a half-read rule is
// never consulted. The line must be NUL-terminated.
TAMR_ERROR tts_kx_addPhrasingRule(RsrcRecord *rsrc, SpRuleSet *set, const char *line) {
  if (set->numAdded >= set->capacity) return KX_SPRULES_ERR_DATA;
  const char *arrow = tts_kx_cstdlib_strstr(line, "-->");
  if (arrow == nullptr) return KX_SPRULES_ERR_DATA;
  // Only the text before the arrow holds conditions.
  TAMR_U32 count = 1;
  // A '^' inside a value counts as a joint too, and the parser then rejects the line because the
  // number of conditions does not fit.
  for (const char *p = line; p < arrow; ++p) count += *p == '^';
  if (count > 0xFFFF) return KX_SPRULES_ERR_DATA;
  SpRule &rule = set->rules[set->numAdded];
  rule.conditions = static_cast<SpCondition *>(tts_kx_heap_Calloc(rsrc->pHeap, count, sizeof(SpCondition)));
  if (rule.conditions == nullptr) return hlp_NoMemory(rsrc);
  // Set before parsing, so that the release covers the conditions filled before a failure.
  rule.conditionCount = (TAMR_U16)count;
  const TAMR_ERROR e = tts_kx_parseOneRule(rsrc, rule.conditions, rule.conditionCount, line);
  if (e != 0) {
    hlp_Log(rsrc, 0, "cannot read sp rule: %s", line);
    return e;
  }
  ++set->numAdded;
  return 0;
}

// Expects to fill a set that owns nothing yet. On an error the rules read so far remain in it.
TAMR_ERROR tts_kx_spRules_ReadChunk(RsrcRecord *rsrc, const char *data, TAMR_U32 size, SpRuleSet *set) {
  TAMR_U32 at = 0, length = 0;
  const char *header = nullptr;
  if (!hlp_NextString(data, size, &at, &header, &length)) return KX_SPRULES_ERR_DATA;
  // The count must stand on the header's first line; digits after the line feed are not
  // considered.
  TAMR_U32 headerLen = 0;
  while (headerLen < length && header[headerLen] != '\n') ++headerLen;
  const void *colon = tts_kx_cstdlib_memchr(header, ':', headerLen);
  if (colon == nullptr) return KX_SPRULES_ERR_DATA;
  // In "rules: 12" the colon is at 5 and the number starts at 7. The character between them is
  // skipped without a look.
  TAMR_U32 i = (TAMR_U32)(static_cast<const char *>(colon) - header) + 2;
  if (i >= headerLen || header[i] < '0' || header[i] > '9') return KX_SPRULES_ERR_DATA;
  TAMR_U32 n = 0;
  for (; i < headerLen && header[i] >= '0' && header[i] <= '9'; ++i) {
    n = n * 10 + (TAMR_U32)(header[i] - '0');
    if (n > 0xFFFF) return KX_SPRULES_ERR_DATA;
  }
  // No more rules than the chunk has lines: a count beyond them reserves nothing.
  TAMR_U32 lines = 0;
  // Counts terminators after the header, comments included, so it is an upper bound for the rules.
  // An unterminated tail is left out, just as hlp_NextString refuses it.
  for (TAMR_U32 k = at; k < size; ++k) lines += data[k] == 0;
  if (n > lines) {
    hlp_Log(rsrc, 5, "sp rules: header counts %u rules, the chunk holds %u lines", n, lines);
    n = lines;
  }
  TAMR_ERROR e = tts_kx_initPhrasingRuleStruct(rsrc, set, (TAMR_U16)n);
  // A chunk with fewer rule lines than counted ends the reading at its end.
  const char *line = nullptr;
  char copy[1024];
  // The count is tested before the next string is fetched, so lines after the last counted rule
  // are not parsed and cannot cause an error.
  while (e == 0 && set->numAdded < n && hlp_NextString(data, size, &at, &line, &length)) {
    if (hlp_IsComment(line, length)) continue;
    // The cut applies inside a value list as well, so a value cannot contain '#'. If it removes
    // the arrow, the line is refused.
    const void *hash = tts_kx_cstdlib_memchr(line, '#', length);
    if (hash != nullptr) length = (TAMR_U32)(static_cast<const char *>(hash) - line);
    // The copy needs room for its NUL, so 1023 bytes is the longest rule. Copying is needed
    // because the parser wants the shortened line terminated and the chunk is read-only.
    if (length >= sizeof copy) {
      hlp_Log(rsrc, 0, "sp rule of %u bytes is too long", length);
      return KX_SPRULES_ERR_DATA;
    }
    tts_kx_cstdlib_memcpy(copy, line, length);
    copy[length] = 0;
    e = tts_kx_addPhrasingRule(rsrc, set, copy);
  }
  // The rules consulted are those that were read.
  if (e == 0) set->ruleCount = set->numAdded;
  return e;
}

// Walks the chunks until the reader finds no more, which is success. A file without "DSTR" thus
// leaves the set as it was passed in.
TAMR_ERROR tts_kx_spRules_Read(RsrcRecord *rsrc, zmitriff_reader *reader, SpRuleSet *set) {
  bool read = false;
  for (;;) {
    char id[8];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data);
    if (e == KX_RIFF_ERR_NOT_FOUND) return 0;
    if (e != 0) return e;
    // Later "DSTR" chunks are skipped, since a second reading would overwrite the set without
    // freeing it.
    if (!read && tts_kx_cstdlib_strcmp(id, "DSTR") == 0) {
      read = true;
      // Null data with size 0 may be passed on: the first string lookup fails on the size before
      // the pointer is used.
      e = data != nullptr || size == 0 ? tts_kx_spRules_ReadChunk(rsrc, static_cast<const char *>(data), size, set)
                                       : KX_SPRULES_ERR_DATA;
    }
    // The chunk is closed even after a failed read, and the read error takes precedence over the
    // close error.
    const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = c;
    if (e != 0) return e;
  }
}

// Builds the item as base_langcode_fecfg, for example "sprules_ab_c", then has the broker name
// composed from it. A missing parameter becomes an empty part, so without both the item is
// "sprules__".
TAMR_ERROR tts_kx_crf_BrokerString(RsrcRecord *rsrc, const char *base, char *item, TAMR_U32 itemSize, char *out,
                            TAMR_U32 size) {
  const char *lang = nullptr, *cfg = nullptr;
  if (rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &lang) != 0) lang = nullptr;
  if (rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(rsrc->pParamc, "fecfg", &cfg) != 0) cfg = nullptr;
  tts_kx_auxil_strlcpy(item, base, itemSize);
  tts_kx_auxil_strlcat(item, "_", itemSize);
  tts_kx_auxil_strlcat(item, lang != nullptr ? lang : "", itemSize);
  tts_kx_auxil_strlcat(item, "_", itemSize);
  // A result of itemSize or more means this last part did not fit.
  if (tts_kx_auxil_strlcat(item, cfg != nullptr ? cfg : "", itemSize) >= itemSize) return KX_PHRASING_ERR_FAILED;
  const TAMR_ERROR e = tts_kx_brokeraux_ComposeBrokerString(rsrc, item, KX_BRKAUX_EXTRA_CONFIG, 1,
                                                            lang != nullptr ? lang : "", nullptr, nullptr, out, size);
  return e == 9 ? KX_PHRASING_ERR_FAILED : e;
}

// The set is cleared first, so a failure before reading leaves it empty. A failure while reading
// leaves a partly filled set to release.
TAMR_ERROR tryLoadingSPRules(KX_HRESOURCE hOwner, RsrcRecord *rsrc, SpRuleSet *set) {
  *set = SpRuleSet{};
  char item[128], name[128];
  TAMR_ERROR e = tts_kx_crf_BrokerString(rsrc, "sprules", item, sizeof item, name, sizeof name);
  if (e != 0) {
    hlp_Log(rsrc, 0, "Could not assemble broker string for SP rules %s", item);
    return e;
  }
  hlp_Log(rsrc, 5, "looking for SP rules %s at %s", item, name);
  char form[8] = "SPDT";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER_QUIET, name, form, kVersion, &reader);
  if (e != 0) {
    hlp_Log(rsrc, 0, "%s", "no sp rules");
    return e;
  }
  e = tts_kx_spRules_Read(rsrc, reader, set);
  // Closed whatever the reading returned; the reading's error is the one passed on.
  const TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
  return e != 0 ? e : c;
}

// ---- predicates ----

TAMR_U32 tts_kx_last_POS(RsrcRecord *, const PandPSentence *sent, TAMR_U32 w, char *const *values, TAMR_U16 n) {
  const char *pos = hlp_Pos(sent, w);
  if (n == 0 || pos == nullptr) return 0;
  // With "A-B-C" the part compared is "C"; without a dash it is the whole string.
  const char *dash = tts_kx_cstdlib_strrchr(pos, '-');
  const char *tail = dash != nullptr ? dash + 1 : pos;
  return hlp_AnyEqualsN(tail, tts_kx_cstdlib_strlen(tail), values, n) ? 1 : 0;
}

// Compares the part before the first dash, "A" in "A-B-C", or the whole string when there is no
// dash.
TAMR_U32 tts_kx_first_POS(RsrcRecord *, const PandPSentence *sent, TAMR_U32 w, char *const *values, TAMR_U16 n) {
  const char *pos = hlp_Pos(sent, w);
  if (n == 0 || pos == nullptr) return 0;
  const char *dash = tts_kx_cstdlib_strchr(pos, '-');
  const size_t k = dash != nullptr ? (size_t)(dash - pos) : tts_kx_cstdlib_strlen(pos);
  return hlp_AnyEqualsN(pos, k, values, n) ? 1 : 0;
}

// A plain substring search, looser than the first and last tests: "N" also matches "NN-V".
TAMR_U32 tts_kx_has_POS(RsrcRecord *, const PandPSentence *sent, TAMR_U32 w, char *const *values, TAMR_U16 n) {
  const char *pos = hlp_Pos(sent, w);
  if (n == 0 || pos == nullptr) return 0;
  for (TAMR_U16 i = 0; i < n; ++i)
    if (values[i] != nullptr && tts_kx_cstdlib_strstr(pos, values[i]) != nullptr) return 1;
  return 0;
}

// A value matches only if it is exactly the first UTF-8 character, so a value of two characters
// never holds.
TAMR_U32 tts_kx_first_character(RsrcRecord *, const PandPSentence *sent, TAMR_U32 w, char *const *values,
                                TAMR_U16 n) {
  const char *ort = hlp_Ort(sent, w);
  if (n == 0 || ort == nullptr || ort[0] == 0) return 0;
  const size_t len = tts_kx_cstdlib_strlen(ort);
  return hlp_AnyEqualsN(ort, hlp_CharBytes(ort, len), values, n) ? 1 : 0;
}

TAMR_U32 tts_kx_last_character(RsrcRecord *, const PandPSentence *sent, TAMR_U32 w, char *const *values,
                               TAMR_U16 n) {
  const char *ort = hlp_Ort(sent, w);
  if (n == 0 || ort == nullptr || ort[0] == 0) return 0;
  // Steps back over continuation bytes to the lead byte. For 61 C3 A4 it moves from 2 to 1 and
  // compares C3 A4; the test on 0 stops it at the start of a malformed string.
  size_t start = tts_kx_cstdlib_strlen(ort) - 1;
  while (start > 0 && ((uint8_t)ort[start] & 0xC0) == 0x80) --start;
  return hlp_AnyEqualsN(ort + start, tts_kx_cstdlib_strlen(ort + start), values, n) ? 1 : 0;
}

// Returns 1 at the first rule whose conditions all hold, so rule order does not affect the result.
// A set without rules gives 0.
TAMR_U32 tts_kx_applyRules(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, const SpRuleSet *set) {
  if (set == nullptr || set->rules == nullptr || sent == nullptr) return 0;
  // Slots reserved but not filled must stay out: a rule with no conditions would keep all at true
  // and fire at any word.
  const TAMR_U16 count = set->ruleCount < set->numAdded ? set->ruleCount : set->numAdded;
  for (TAMR_U16 r = 0; r < count; ++r) {
    const SpRule &rule = set->rules[r];
    bool all = true;
    for (TAMR_U16 c = 0; all && c < rule.conditionCount; ++c) {
      const SpCondition &cond = rule.conditions[c];
      // The sum is 32-bit and does not wrap: word 3 with offset 0xFFFF gives 65538, not 2. A
      // position outside the sentence fails the whole rule.
      const TAMR_U32 at = w + cond.offset;
      if (at >= sent->numWords) {
        all = false;
        break;
      }
      // Stays null for SP_PRED_NONE, which makes the condition false.
      TAMR_U32 (*test)(RsrcRecord *, const PandPSentence *, TAMR_U32, char *const *, TAMR_U16) = nullptr;
      switch (cond.predicate) {
        case SP_PRED_LAST_POS: test = tts_kx_last_POS; break;
        case SP_PRED_FIRST_POS: test = tts_kx_first_POS; break;
        case SP_PRED_HAS_POS: test = tts_kx_has_POS; break;
        case SP_PRED_FIRST_CHARACTER: test = tts_kx_first_character; break;
        case SP_PRED_LAST_CHARACTER: test = tts_kx_last_character; break;
        default: break;
      }
      all = test != nullptr && test(rsrc, sent, at, cond.values, cond.valueCount) != 0;
    }
    if (all) return 1;
  }
  return 0;
}
