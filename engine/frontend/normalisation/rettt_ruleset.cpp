// RETTT rule-set records: open and close, loading and unloading, the rule
// vector's element operations and the language test.
#include "frontend/normalisation/rettt.h"
#include "frontend/normalisation/rettt_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

namespace {

// Moves a Ruleset record between closed, open and loaded. Opening builds the rule vector, the
// matcher and three compiled line patterns, which outlast any number of loads; loading fills in
// strings and rules through the text or binary reader, and unloading empties them again. A
// non-null name is the mark of a loaded record: a load is refused while it is set, an unload while
// it is null. A failed load and a close both go through the same unloading step, so each string
// and rule has one place where it is released.
constexpr TAMR_U16 RULE_GROWTH_STEP = 8;
// Language codes are compared on at most this many bytes.
constexpr size_t LANGUAGE_CODE_MAX = 7;

// Line patterns. White space is spelt out (space, tab, line feed, form feed,
// carriage return: no vertical tab). A language value is "xx*", "*", or
// three-letter codes each two apart by at least one white-space or comma
// character, such characters allowed after the last code.
constexpr const char LINE_COMMENT[] = "^[\\x20\\t\\n\\f\\r]*#.*$";
constexpr const char LINE_BLANK[] = "^[\\x20\\t\\n\\f\\r]*$";
// Anchored at both ends, so "en*" and "eng, deu" pass, while "en" and a value with white space
// before its first code do not.
constexpr const char LINE_LANGUAGE[] =
    "^(?:[A-Za-z]{2}\\*|\\*|[A-Za-z]{3}(?:[\\x20\\t\\n\\f\\r,]+[A-Za-z]{3})*[\\x20\\t\\n\\f\\r,]*)$";

// A rule owns two heap blocks, so the vector gets functions for them beside the element size; a
// bytewise copy alone would leave two elements pointing at the same blocks.
const VectorElemDesc RULE_ELEM = {sizeof(RulesetRule), rule_CopyParts, rule_FreeParts};

// Checks the pointers that rettt_loc_Log and rettt_loc_Heap follow without a test, so it has to
// pass before either is called.
TAMR_ERROR hlp_Resolve(const Ruleset *set) {
  if (set == nullptr || set->rsrc == nullptr || set->rsrc->pHeap == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  return 0;
}

// Nulling the pointer marks the string as absent and keeps a later unload from freeing it again.
void hlp_FreeText(Ruleset *set, char **text) {
  tts_kx_heap_Free(rettt_loc_Heap(set), *text);
  *text = nullptr;
}

// Frees rules and strings; the record is open and not loaded afterwards.
// A rule that cannot be removed is reported (11024) and the rest go on.
TAMR_ERROR hlp_Unload(Ruleset *set) {
  TAMR_ERROR e = 0;
  // Counting down means a removal never shifts an index still to be visited, and the loop ends
  // even if some removals fail: three rules are tried as 2, 1, 0.
  for (TAMR_U32 n = tts_kx_vector_GetSize(set->rules); n > 0; --n) {
    // The removal stands before the test of e, so it still runs after a failure; only the first
    // failure is logged.
    if (!tts_kx_vector_Remove(set->rules, n - 1) && e == 0) {
      tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_REMOVE, nullptr);
      e = KX_RETTT_ERR_APPEND;
    }
  }
  hlp_FreeText(set, &set->absName);
  hlp_FreeText(set, &set->language);
  hlp_FreeText(set, &set->type);
  hlp_FreeText(set, &set->typeOut);
  hlp_FreeText(set, &set->name);
  set->altEscape = 0;
  return e;
}

TAMR_ERROR hlp_CopyName(Ruleset *set, const char *text, char **copy) {
  return rettt_loc_CopyText(set, text, (TAMR_U32)tts_kx_cstdlib_strlen(text), copy);
}

// A missing parameter store, a failed lookup and an empty value all give false.
bool hlp_AlternativeEscape(const Ruleset *set) {
  const char *value = nullptr;
  if (set->rsrc->pParamc == nullptr ||
      tts_kx_paramc_ParamGetStr(set->rsrc->pParamc, KX_RETTT_ALT_ESCAPE, &value) != 0 || value == nullptr ||
      value[0] == 0)
    return false;
  return tts_kx_cstdlib_strcmp(set->name, KX_RETTT_ALT_ESCAPE) == 0;
}

// The comparison is exact, and a null or unknown content type is no error: it selects the text
// reader.
bool hlp_IsBinary(const char *contentType) {
  return contentType != nullptr && (tts_kx_cstdlib_strcmp(contentType, KX_RETTT_BINARY_TYPE) == 0 ||
                                    tts_kx_cstdlib_strcmp(contentType, KX_RETTT_BINARY_BROKER_TYPE) == 0);
}

const char *hlp_Shown(const char *text) { return text != nullptr ? text : ""; }

// Returns at the first failure with the record partly filled; the caller has to undo that with
// hlp_Unload.
TAMR_ERROR hlp_Load(Ruleset *set, const char *name, const char *absName, const char *contentType,
                    const void *data, TAMR_U32 size) {
  // A null or empty name becomes the default, so a loaded record has a non-null name whatever the
  // caller passed. The name also comes first because the binary reader uses it to open its source
  // and in its messages.
  TAMR_ERROR e =
      hlp_CopyName(set, name != nullptr && name[0] != 0 ? name : KX_RETTT_DEFAULT_NAME, &set->name);
  if (e != 0) return e;
  // Reads set->name, so it has to follow the copy above.
  set->altEscape = hlp_AlternativeEscape(set) ? 1 : 0;
  if (absName != nullptr && (e = hlp_CopyName(set, absName, &set->absName)) != 0) return e;
  if (hlp_IsBinary(contentType)) return ruleset_ReadBinaryRules(set, data, size);
  return ruleset_ReadText(set, static_cast<const char *>(data), size);
}

void hlp_Lower(char *text) {
  for (; *text != 0; ++text) *text = (char)tts_kx_cstdlib_tolower((unsigned char)*text);
}

}  // namespace

// ---- shared steps ----

bool rettt_loc_Tracing(const Ruleset *set) {
  return tts_kx_log_HasTraceTuningDataSubscriber(rettt_loc_Log(set)) != 0;
}

TAMR_ERROR rettt_loc_NoMemory(const Ruleset *set) {
  tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_MEMORY, nullptr);
  return KX_RETTT_ERR_NO_MEMORY;
}

// The text needs no terminator of its own. *copy is written only on success and its old value is
// not freed, so the caller must pass a field that owns nothing.
TAMR_ERROR rettt_loc_CopyText(const Ruleset *set, const char *text, TAMR_U32 length, char **copy) {
  char *c = static_cast<char *>(tts_kx_heap_Alloc(rettt_loc_Heap(set), (size_t)length + 1));
  if (c == nullptr) return rettt_loc_NoMemory(set);
  tts_kx_cstdlib_memcpy(c, text, length);
  c[length] = 0;
  *copy = c;
  return 0;
}

bool ruleset_IsLng(const Ruleset *set, const char *value) {
  // The pattern has no capturing groups, so three ints are enough for the match offsets. A
  // negative result, whether no match or a matching error, counts as an invalid value.
  int ov[3];
  return tts_kx_tamrek_pcre_exec(set->matcher, set->lineLanguage, nullptr, value,
                                 (int)tts_kx_cstdlib_strlen(value), 0, 0, ov, 3) >= 0;
}

TAMR_ERROR rettt_loc_AppendRule(Ruleset *set, pcre *code, const char *translation, TAMR_U32 length) {
  KxHeap *heap = rettt_loc_Heap(set);
  // The text is allocated before the vector grows; otherwise a failed allocation would leave an
  // unfilled slot to take out again.
  RulesetRule rule{code, static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)length + 1))};
  void *slot = nullptr;
  if (rule.translation == nullptr || !tts_kx_vector_AddGet(set->rules, &slot)) {
    tts_kx_heap_Free(heap, rule.translation);
    tts_kx_heap_Free(heap, code);
    tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_APPEND, nullptr);
    return KX_RETTT_ERR_APPEND;
  }
  tts_kx_cstdlib_memcpy(rule.translation, translation, length);
  rule.translation[length] = 0;
  // Copying the two pointers into the slot hands both blocks to the vector, so the local rule must
  // not free them.
  tts_kx_cstdlib_memcpy(slot, &rule, sizeof rule);
  return 0;
}

// ---- rule elements ----

int rule_CopyParts(const void *src, KxHeap *heap, void *dst) {
  const RulesetRule *from = static_cast<const RulesetRule *>(src);
  RulesetRule *to = static_cast<RulesetRule *>(dst);
  // Cleared first so that a return of 0 leaves the target owning nothing, rather than holding
  // stale pointers.
  to->code = nullptr;
  to->translation = nullptr;
  // The rule stores no length for its code, so the compiled block is asked for its own size; being
  // one contiguous block, it can then be copied bytewise.
  size_t codeSize = 0;
  if (from->code == nullptr || from->translation == nullptr ||
      tts_kx_tamrek_pcre_fullinfo(from->code, nullptr, PCRE_INFO_SIZE, &codeSize) != 0 || codeSize == 0)
    return 0;
  const size_t textSize = tts_kx_cstdlib_strlen(from->translation) + 1;
  pcre *code = static_cast<pcre *>(tts_kx_heap_Alloc(heap, codeSize));
  char *text = static_cast<char *>(tts_kx_heap_Alloc(heap, textSize));
  // Both allocations are made before either is tested, so one branch cleans up whichever
  // succeeded.
  if (code == nullptr || text == nullptr) {
    tts_kx_heap_Free(heap, code);
    tts_kx_heap_Free(heap, text);
    return 0;
  }
  tts_kx_cstdlib_memcpy(code, from->code, codeSize);
  tts_kx_cstdlib_memcpy(text, from->translation, textSize);
  to->code = code;
  to->translation = text;
  return 1;
}

void rule_FreeParts(void *elem, KxHeap *heap) {
  RulesetRule *rule = static_cast<RulesetRule *>(elem);
  tts_kx_heap_Free(heap, rule->code);
  tts_kx_heap_Free(heap, rule->translation);
  rule->code = nullptr;
  rule->translation = nullptr;
}

// ---- interface ----

TAMR_ERROR tts_kx_ruleset_ObjOpen(KX_HRESOURCE hResource, SubObject *sub, Ruleset *set) {
  if (set == nullptr || sub == nullptr) return KX_RETTT_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  // Nothing has been written to *set yet, so a refused resource leaves the caller's record as it
  // was.
  if (tts_kx_InitRsrcFunction(hResource, &rsrc) != 0 || rsrc == nullptr || rsrc == &tts_kx_g_NullResource ||
      rsrc->pHeap == nullptr)
    return KX_RETTT_ERR_INVALID_ARG;
  *set = Ruleset{};
  set->hRsrc = hResource;
  set->rsrc = rsrc;
  set->sub = sub;
  set->enabled = 1;
  if (!tts_kx_vector_ObjOpen(rsrc->pHeap, RULE_GROWTH_STEP, &set->rules, RULE_ELEM)) {
    *set = Ruleset{};
    // Logs through the local rsrc because the reset has just cleared set->rsrc, which
    // rettt_loc_NoMemory would follow.
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_MEMORY, nullptr);
    return KX_RETTT_ERR_NO_MEMORY;
  }
  TAMR_ERROR e = tts_kx_sub_OpenMatcher(hResource, rsrc, &set->matcher);
  if (e == 0) {
    const char *errorText = nullptr;
    int errorOffset = 0;
    set->lineComment =
        tts_kx_tamrek_pcre_compile(set->matcher, LINE_COMMENT, PCRE_UTF8, &errorText, &errorOffset, nullptr);
    set->lineBlank =
        tts_kx_tamrek_pcre_compile(set->matcher, LINE_BLANK, PCRE_UTF8, &errorText, &errorOffset, nullptr);
    // Compiled without PCRE_UTF8, unlike the other two: it matches bytes, and one from 0x80 up
    // fits none of its classes.
    set->lineLanguage =
        tts_kx_tamrek_pcre_compile(set->matcher, LINE_LANGUAGE, 0, &errorText, &errorOffset, nullptr);
    // Constant patterns fail to compile only for lack of memory.
    if (set->lineComment == nullptr || set->lineBlank == nullptr || set->lineLanguage == nullptr)
      e = rettt_loc_NoMemory(set);
  }
  if (e != 0) {
    // Closing copes with a partly opened record, as it tests the vector and the matcher before
    // closing them. Its result is dropped so that the caller sees the original error.
    tts_kx_ruleset_ObjClose(set);
    return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_ruleset_LoadRules(Ruleset *set, const char *name, const char *absName,
                                    const char *contentType, const void *data, TAMR_U32 size) {
  if (hlp_Resolve(set) != 0 || data == nullptr || size == 0) return KX_RETTT_ERR_INVALID_ARG;
  if (set->name != nullptr) return KX_RETTT_ERR_STATE;
  // hlp_Load sets absName only when one is given and overwrites without freeing, so an earlier
  // value has to go first.
  hlp_FreeText(set, &set->absName);
  KxLog *log = rettt_loc_Log(set);
  // Read once, so the BEG and END records appear as a pair even if a subscriber comes or goes
  // during the load.
  const bool trace = rettt_loc_Tracing(set);
  if (trace)
    tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_LOAD, "%s%s %s%s %s%s", "BEG", "", "NAME", hlp_Shown(name),
                                  "CONTENTTYPE", hlp_Shown(contentType));
  const TAMR_ERROR e = hlp_Load(set, name, absName, contentType, data, size);
  if (e != 0) {
    hlp_Unload(set);
    if (trace) tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_LOAD, "%s%s %s%u", "END", "", "RETC", e);
    return e;
  }
  if (trace)
    tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_LOAD, "%s%s %s%s %s%s %s%s %s%u", "END", "", "TNTYPE",
                                  hlp_Shown(set->type), "TNTYPEOUT", hlp_Shown(set->typeOut), "LANG",
                                  hlp_Shown(set->language), "RETC", 0u);
  return 0;
}

TAMR_ERROR tts_kx_ruleset_UnloadRules(Ruleset *set) {
  if (hlp_Resolve(set) != 0) return KX_RETTT_ERR_INVALID_ARG;
  if (set->name == nullptr) return KX_RETTT_ERR_STATE;
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  // Has to come before hlp_Unload, which frees the name shown here.
  if (trace)
    tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_UNLOAD, "%s%s %s%s", "BEG", "", "NAME", set->name);
  // Even with an error the name is gone afterwards, so the record counts as unloaded and a second
  // call gives KX_RETTT_ERR_STATE.
  const TAMR_ERROR e = hlp_Unload(set);
  if (trace) tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_UNLOAD, "%s%s %s%u", "END", "", "RETC", e);
  return e;
}

TAMR_ERROR tts_kx_ruleset_ObjClose(Ruleset *set) {
  if (hlp_Resolve(set) != 0) return KX_RETTT_ERR_INVALID_ARG;
  // Errors do not stop the close: each later step still runs, and the first error is the one
  // returned.
  TAMR_ERROR e = set->name != nullptr ? tts_kx_ruleset_UnloadRules(set) : 0;
  KxHeap *heap = rettt_loc_Heap(set);
  tts_kx_heap_Free(heap, set->lineComment);
  tts_kx_heap_Free(heap, set->lineBlank);
  tts_kx_heap_Free(heap, set->lineLanguage);
  if (set->rules != nullptr && !tts_kx_vector_ObjClose(set->rules) && e == 0) e = KX_RETTT_ERR_FAILED;
  if (set->matcher.pHandleData != nullptr) {
    // The matcher is closed even when DeInit fails; m keeps the earlier of the two errors.
    TAMR_ERROR m = tts_kx_tamrek_pcre_DeInit(set->matcher);
    const TAMR_ERROR closed = tts_kx_tamrek_pcre_ObjClose(set->matcher);
    if (m == 0) m = closed;
    if (e == 0) e = m;
  }
  *set = Ruleset{};
  return e;
}

// The string still belongs to the record and is freed by unloading; null means that nothing is
// loaded.
const char *tts_kx_ruleset_GetName(const Ruleset *set) { return set != nullptr ? set->name : nullptr; }

const char *tts_kx_ruleset_GetAbsName(const Ruleset *set) { return set != nullptr ? set->absName : nullptr; }

void tts_kx_ruleset_SetEnabled(Ruleset *set, int enabled) {
  if (set != nullptr) set->enabled = enabled;
}

int tts_kx_ruleset_GetEnabled(const Ruleset *set) { return set != nullptr ? set->enabled : 0; }

int tts_kx_ruleset_GetEnabledForLng(Ruleset *set, const char *code) {
  // A rule set without a language value is enabled for no language, unlike one whose value is "*".
  if (set == nullptr || !set->enabled || set->language == nullptr || code == nullptr || code[0] == 0)
    return 0;
  if (tts_kx_cstdlib_strcmp(set->language, "*") == 0) return 1;
  char lower[LANGUAGE_CODE_MAX + 1];
  // Cuts the code to seven bytes, so "abcdefghi" is compared as "abcdefg".
  tts_kx_auxil_strlcpy(lower, code, sizeof lower);
  hlp_Lower(lower);
  // Lowers the stored value in place, which is why the set is not const; "ENG, DEU" becomes "eng,
  // deu" and then contains the code "deu".
  hlp_Lower(set->language);
  if (tts_kx_cstdlib_strstr(set->language, lower) != nullptr) return 1;
  const char *l = set->language;
  // Handles the "xx*" form: "en*" accepts "eng" by its first two letters and refuses "deu". The
  // tests for zero come first so that a short value is not read past its terminator.
  return l[0] != 0 && l[1] != 0 && l[0] == lower[0] && l[1] == lower[1] && l[2] == '*' ? 1 : 0;
}
