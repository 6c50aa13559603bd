// Readers and matcher of the rule records shared by the tagging and
// phrasing rule files (layouts in rulefile.h).
#include "frontend/tagging/rulefile.h"

#include <stdarg.h>
#include <stdint.h>

#include "frontend/tagging/pos.h"
#include "platform/cstdlib.h"

// Loads tables of strings and compiled patterns and lists of rules from file chunks, and decides
// whether one rule applies at a word of a sentence. Loading copies the rule records to the heap,
// while string data stays in its detached chunk, so the tables must outlive the matching that
// reads them. A match runs from rule to context to entry: each entry picks a string through the
// sentence accessors and runs a pattern on it, or tests a flag. RuleDef carries the current word
// down and the windows that MOVE2NEXT entries widen for the entries after them. Failures return as
// codes of the bound RuleFileModule or of the layer below, apart from the matched result, so no
// match is not an error.
const RuleFileModule tts_kx_ruleFileFePos = {&tts_kx_modInfoFePos, KX_POS_MSG_NO_MEMORY, KX_POS_ERR_NO_MEMORY,
                                             tts_kx_pos_Code(KX_ERR_FAILED), KX_POS_ERR_INVALID_ARG};

const char *const DOMAIN2STRING[7] = {"_UNDEF",   "_SINGLEWORD",          "_SINGLEWORDSPAN", "_SINGLEWORDANDPOSWINDOW",
                                      "_PHRASE", "_PHRASETYPEPOSANDORT", "_SINGLEPOS"};

namespace {

constexpr TAMR_U32 kPublicPcreNoMemory = 11002;
constexpr TAMR_U32 kPublicPcreFailure = 11027;
// As a left_window value this makes the LEFT phrase target the current word itself instead of an
// earlier phrase.
constexpr TAMR_U16 kWholeWindow = 65535;

void hlp_VTrace(const RuleFileModule *m, KxLog *log, const char *format, va_list args) {
  // Tested before formatting, so a log that refuses level 5 costs no formatting work.
  if (!tts_kx_log_Accepts(log, 5)) return;
  char line[512];
  tts_kx_log_VFormat(line, sizeof line, format, args, false);
  // The finished line goes out through "%s", so a percent sign in rule or sentence text is not
  // read as a format again.
  tts_kx_log_OutText(log, m->mod, 5, 0, "%s", line);
}

// A matcher trace line at the given detail level, after eleven blanks.
void hlp_MatchTrace(const RuleMatchSet *set, TAMR_U16 level, const char *format, ...) {
  // The detail level comes from the rule set; the line itself is still written at log level 5.
  if (set->traceLevel < level) return;
  char line[512] = "           ";
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(line + 11, sizeof line - 11, format, args, false);
  va_end(args);
  tts_kx_log_OutText(set->log, set->module->mod, 5, 0, "%s", line);
}

}  // namespace

// Reports and returns the code in one call, so that an allocation failure can be handled in a
// single return statement.
TAMR_ERROR tts_kx_rulefile_NoMemory(const RuleFileModule *m, KxLog *log) {
  tts_kx_log_OutPublic(log, m->mod, m->msgNoMemory, nullptr);
  return m->errNoMemory;
}

void tts_kx_rulefile_Trace(const RuleFileModule *m, KxLog *log, const char *format, ...) {
  va_list args;
  va_start(args, format);
  hlp_VTrace(m, log, format, args);
  va_end(args);
}

// ---- String tables ----

TAMR_ERROR tts_kx_rulefile_ReadStrTable(const RuleFileModule *m, KxHeap *heap, KxLog *log, zmitriff_reader *reader,
                                        TAMR_U32 size, RuleTableKind kind, RuleStrTable *table) {
  // Six bytes are the smallest table: a u32 data size of 0 and a u16 count of 0.
  if (size < 6) {
    tts_kx_rulefile_Trace(m, log, "string table of %u bytes is too short", size);
    return m->errFailed;
  }
  const void *raw = nullptr;
  // The chunk is stored in the table at once, so FreeStrTable can release it whichever later step
  // fails.
  TAMR_ERROR e = tts_kx_zmitriff_reader_DetachChunkData(reader, &table->chunk, &raw);
  // A memory failure in the reader is reported under this module's own code; other reader errors
  // pass through unchanged.
  if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? tts_kx_rulefile_NoMemory(m, log) : e;
  // The reads that follow are not checked one by one; r.ok is tested once, before the offsets are
  // touched. With S = 10 and L = 2 the data starts at 10, the count is at 20 and the offsets begin
  // at 22.
  KxByteReader r{static_cast<const unsigned char *>(raw), size, 0, true};
  const TAMR_U32 dataSize = r.U32();
  TAMR_U32 dataAt = 0;
  if (dataSize != 0) {
    const TAMR_U32 lead = r.U32();
    r.Skip(lead);
    dataAt = r.Skip(dataSize);
  }
  const TAMR_U32 count = r.U16();
  const unsigned char *offsets = r.Bytes(count * 4u);
  if (!r.ok) {
    tts_kx_rulefile_Trace(m, log, "string table does not fit its chunk of %u bytes", size);
    return m->errFailed;
  }
  table->size = dataSize;
  table->data = static_cast<const unsigned char *>(raw) + dataAt;
  // An empty table keeps offsets null and makes no allocation.
  if (count > 0) {
    table->offsets = static_cast<TAMR_U32 *>(tts_kx_heap_Alloc(heap, count * sizeof(TAMR_U32)));
    if (table->offsets == nullptr) return tts_kx_rulefile_NoMemory(m, log);
  }
  // Offsets are decoded byte by byte because they may lie at an unaligned place in the chunk.
  for (TAMR_U32 i = 0; i < count; ++i) table->offsets[i] = tts_kx_byte_LeU32(offsets + 4 * i);
  // Patterns are later read through a pcre pointer, so their data area needs an aligned start;
  // strings are read as bytes and can stay in the chunk. Offsets count from the start of the data
  // and so hold for the copy too.
  if (kind == RULE_TABLE_PATTERNS && dataSize > 0 && ((uintptr_t)table->data % alignof(void *)) != 0) {
    table->copy = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, dataSize));
    if (table->copy == nullptr) return tts_kx_rulefile_NoMemory(m, log);
    tts_kx_cstdlib_memcpy(table->copy, table->data, dataSize);
    table->data = table->copy;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_U32 at = table->offsets[i];
    // This test comes first so that dataSize - at below cannot wrap around. It also rejects a
    // table that lists elements but has no data.
    bool fits = at < dataSize;
    if (fits && kind == RULE_TABLE_STRINGS)
      fits = tts_kx_cstdlib_memchr(table->data + at, 0, dataSize - at) != nullptr;
    if (fits && kind == RULE_TABLE_PATTERNS)
      fits = tts_kx_tamrek_pcre_CheckCompiled(table->data + at, dataSize - at, nullptr) == 0;
    // On failure count is still 0, so tts_kx_rulefile_Str finds no element in a table that was
    // only partly checked.
    if (!fits) {
      tts_kx_rulefile_Trace(m, log, "string table element %u at offset %u does not fit", i, at);
      return m->errFailed;
    }
  }
  // Elements count only once every one of them is checked.
  table->count = (TAMR_U16)count;
  return 0;
}

// Elements handed out by tts_kx_rulefile_Str point into the chunk or the copy and end with this
// call. The table is reset even when the release fails, so no stale pointer stays behind.
TAMR_ERROR tts_kx_rulefile_FreeStrTable(KxHeap *heap, RuleStrTable *table) {
  tts_kx_heap_Free(heap, table->offsets);
  tts_kx_heap_Free(heap, table->copy);
  TAMR_ERROR e = 0;
  if (table->chunk != nullptr) e = tts_kx_zmitriff_reader_ReleaseChunkData(table->chunk);
  *table = RuleStrTable{};
  return e;
}

const char *tts_kx_rulefile_Str(const RuleStrTable *table, TAMR_U32 index) {
  // The index is compared at its full 32 bits, so a large tag index from a file is not cut down to
  // a valid one.
  if (table == nullptr || index >= table->count) return nullptr;
  return reinterpret_cast<const char *>(table->data + table->offsets[index]);
}

// ---- Records ----

TAMR_ERROR readCONTEXT(const RuleFileModule *m, KxHeap *heap, KxLog *log, KxByteReader *bytes,
                       RULECONTEXT_TRule *ctx) {
  *ctx = RULECONTEXT_TRule{};
  // The reader is shared by consecutive contexts, so it must end exactly behind the entries: two
  // entries take 2 + 12 = 14 bytes.
  const TAMR_U32 count = bytes->U16();
  const unsigned char *at = bytes->Bytes(count * 6u);
  if (!bytes->ok) {
    tts_kx_rulefile_Trace(m, log, "context of %u entries does not fit its chunk", count);
    return m->errFailed;
  }
  // An absent context keeps null entries and count 0, which the rule matcher skips.
  if (count == 0) return 0;
  ctx->entries = static_cast<REGEX_TRule *>(tts_kx_heap_Alloc(heap, count * sizeof(REGEX_TRule)));
  if (ctx->entries == nullptr) return tts_kx_rulefile_NoMemory(m, log);
  for (TAMR_U32 i = 0; i < count; ++i) {
    ctx->entries[i].defMapIdx = (TAMR_U16)tts_kx_byte_LeU16(at + 6 * i);
    ctx->entries[i].regexIdx = (TAMR_U16)tts_kx_byte_LeU16(at + 6 * i + 2);
    // The file is little-endian, so byte 4 is the low byte of the flags word; byte 5 is ignored.
    ctx->entries[i].flags = at[6 * i + 4];
  }
  ctx->count = (TAMR_U16)count;
  return 0;
}

// The whole rule is emptied first, so after a failure in one context the later ones hold null
// entries and the rule can still be freed.
TAMR_ERROR readRULE(const RuleFileModule *m, KxHeap *heap, KxLog *log, KxByteReader *bytes, RULE_TRule *rule) {
  *rule = RULE_TRule{};
  for (RULECONTEXT_TRule &c : rule->ctx) {
    const TAMR_ERROR e = readCONTEXT(m, heap, log, bytes, &c);
    if (e != 0) return e;
  }
  return 0;
}

// Each context is emptied after its entries are freed, so the rule holds no dangling pointers.
void freeSTATPOSRULE_TRule(KxHeap *heap, RULE_TRule *rule) {
  for (RULECONTEXT_TRule &c : rule->ctx) {
    tts_kx_heap_Free(heap, c.entries);
    c = RULECONTEXT_TRule{};
  }
}

// *count must be 0 on entry, because it is counted up from the caller's value. An empty list
// leaves *rules as it was.
TAMR_ERROR tts_kx_rulefile_ReadTaggedRules(const RuleFileModule *m, KxHeap *heap, KxLog *log, const void *data,
                                           TAMR_U32 size, MAPRULE2STR_TRule **rules, TAMR_U16 *count) {
  KxByteReader r{static_cast<const unsigned char *>(data), size, 0, true};
  const TAMR_U32 n = r.U16();
  // Each rule needs at least its tag and three context counts.
  if (!r.ok || (uint64_t)n * 10 > size - r.pos) {
    // Three rules need 30 bytes after the count, so a chunk of 31 bytes, with 29 left, is refused
    // before the array is allocated.
    tts_kx_rulefile_Trace(m, log, "list of %u tagged rules does not fit its chunk of %u bytes", n, size);
    return m->errFailed;
  }
  if (n == 0) return 0;
  *rules = static_cast<MAPRULE2STR_TRule *>(tts_kx_heap_Calloc(heap, n, sizeof(MAPRULE2STR_TRule)));
  if (*rules == nullptr) return tts_kx_rulefile_NoMemory(m, log);
  for (TAMR_U32 i = 0; i < n; ++i) {
    MAPRULE2STR_TRule &t = (*rules)[i];
    // A short read here is not tested at once; readCONTEXT checks the reader's ok flag before it
    // uses what it read.
    t.tagIdx = r.U32();
    // Counted before its contexts are read, so that a rule that fails halfway is still covered by
    // FreeTaggedRules.
    ++*count;
    const TAMR_ERROR e = readRULE(m, heap, log, &r, &t.rule);
    if (e != 0) return e;
  }
  return 0;
}

void tts_kx_rulefile_FreeTaggedRules(KxHeap *heap, MAPRULE2STR_TRule **rules, TAMR_U16 *count) {
  for (TAMR_U16 i = 0; *rules != nullptr && i < *count; ++i) freeSTATPOSRULE_TRule(heap, &(*rules)[i].rule);
  tts_kx_heap_Free(heap, *rules);
  *rules = nullptr;
  *count = 0;
}

// hlp_Exec tests the pattern index again while matching, but the definition index goes to the
// sentence accessors as it stands, so this is where it is held to its range.
bool tts_kx_rulefile_RuleFits(const RULE_TRule *rule, TAMR_U16 regexCount, TAMR_U16 defCount) {
  for (const RULECONTEXT_TRule &c : rule->ctx)
    for (TAMR_U16 i = 0; i < c.count; ++i) {
      const REGEX_TRule &x = c.entries[i];
      // Keyword entries name neither a pattern nor a definition.
      if ((x.flags & (RULE_FLAG_MOVE2NEXT | RULE_FLAG_HASCOMMA)) != 0) continue;
      // ISLASTINPHR and ISFIRSTINPHR entries are checked as well, because without set->pandp the
      // matcher runs them as ordinary patterns.
      if (x.regexIdx >= regexCount || x.defMapIdx >= defCount) return false;
    }
  return true;
}

// ---- Trace text ----

TAMR_ERROR tts_kx_rulefile_Append(const RuleFileModule *m, KxHeap *heap, KxLog *log, RuleTraceBuf *buf,
                                  const char *text) {
  const size_t used = buf->text != nullptr ? tts_kx_cstdlib_strlen(buf->text) : 0;
  const size_t add = tts_kx_cstdlib_strlen(text);
  // The extra byte is for the NUL. Nine characters into an empty buffer need 10 bytes and get 128;
  // 20 more characters onto 120 of 128 need 141, so the shortfall of 13 is raised to 128 and the
  // capacity becomes 256.
  if (used + add + 1 > buf->capacity) {
    size_t grow = used + add + 1 - buf->capacity;
    if (grow < 128) grow = 128;
    char *bigger = static_cast<char *>(tts_kx_heap_Realloc(heap, buf->text, buf->capacity + grow));
    // buf is changed only after the reallocation succeeds, so on failure it still holds its old
    // pointer and capacity.
    if (bigger == nullptr) return tts_kx_rulefile_NoMemory(m, log);
    if (buf->text == nullptr) bigger[0] = 0;
    buf->text = bigger;
    buf->capacity += (TAMR_U32)grow;
  }
  // add + 1 carries the terminating NUL over, which the strlen of the next append relies on.
  tts_kx_cstdlib_memcpy(buf->text + used, text, add + 1);
  return 0;
}

void tts_kx_rulefile_FreeTrace(KxHeap *heap, RuleTraceBuf *buf) {
  tts_kx_heap_Free(heap, buf->text);
  *buf = RuleTraceBuf{};
}

namespace {

// Never returns null, so the result can go straight to a "%s". With defNames set, the definition
// is first mapped to a string index; otherwise it is the string index itself.
const char *hlp_DefName(const RuleMatchSet *set, TAMR_U16 def) {
  const char *name = nullptr;
  if (set->defNames == nullptr) name = tts_kx_rulefile_Str(set->strs, def);
  else if (def < set->defNameCount) name = tts_kx_rulefile_Str(set->strs, set->defNames[def]);
  return name != nullptr ? name : "?";
}

// One fragment is limited by the 512-byte stack buffer, while the trace it is added to grows as
// needed.
TAMR_ERROR hlp_AppendF(const RuleMatchSet *set, RuleTraceBuf *trace, const char *format, ...) {
  char fragment[512];
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(fragment, sizeof fragment, format, args, false);
  va_end(args);
  return tts_kx_rulefile_Append(set->module, set->heap, set->log, trace, fragment);
}

// Only the text is emptied; the block and its capacity stay for the next rule.
void hlp_Clear(RuleTraceBuf *trace) {
  if (trace != nullptr && trace->text != nullptr) trace->text[0] = 0;
}

}  // namespace

// Appends to whatever the buffer holds, so callers clear it first. A null context adds nothing,
// and the first failed append ends the loop.
TAMR_ERROR logSTATPOSCONTEXT_TRule(RuleTraceBuf *trace, const RuleMatchSet *set, const RULECONTEXT_TRule *ctx) {
  TAMR_ERROR e = 0;
  for (TAMR_U16 i = 0; ctx != nullptr && e == 0 && i < ctx->count; ++i) {
    const REGEX_TRule &x = ctx->entries[i];
    if ((x.flags & RULE_FLAG_HASCOMMA) != 0) e = hlp_AppendF(set, trace, "HASCOMMA ");
    else if ((x.flags & RULE_FLAG_MOVE2NEXT) != 0) e = hlp_AppendF(set, trace, "DIRECTIVE_MOVE2NEXT ");
    else if ((x.flags & RULE_FLAG_ISLASTINPHR) != 0) e = hlp_AppendF(set, trace, "ISLASTINPHR ");
    else if ((x.flags & RULE_FLAG_ISFIRSTINPHR) != 0) e = hlp_AppendF(set, trace, "ISFIRSTINPHR ");
    else {
      const char *source = tts_kx_rulefile_Str(set->rest, x.regexIdx);
      // A negated entry on definition POS with pattern 4 and source ^N is written as ![POS 4(^N)]
      // and a blank.
      e = hlp_AppendF(set, trace, "%s[%s %d(%s)] ", (x.flags & RULE_FLAG_NEGATE) != 0 ? "!" : "",
                      hlp_DefName(set, x.defMapIdx), x.regexIdx, source != nullptr ? source : "");
    }
  }
  return e;
}

// The two separators are written even when a context is empty, so the place of an entry shows
// which context it belongs to.
TAMR_ERROR tts_kx_logSTATPOSRULE_TRule(RuleTraceBuf *trace, const RuleMatchSet *set, const RULE_TRule *rule) {
  TAMR_ERROR e = logSTATPOSCONTEXT_TRule(trace, set, &rule->ctx[RULE_CTX_LEFT]);
  if (e == 0) e = hlp_AppendF(set, trace, " _ ");
  if (e == 0) e = logSTATPOSCONTEXT_TRule(trace, set, &rule->ctx[RULE_CTX_CUR]);
  if (e == 0) e = hlp_AppendF(set, trace, " _ ");
  if (e == 0) e = logSTATPOSCONTEXT_TRule(trace, set, &rule->ctx[RULE_CTX_RIGHT]);
  return e;
}

// ---- Matching ----

namespace {

// Without this accessor the sentence has no words, and hlp_Span and hlp_Flag then refuse every
// index.
TAMR_U16 hlp_NumWords(const RuleSentence *s) { return s->ops->NumWords != nullptr ? s->ops->NumWords(s->sent) : 0; }

const char *hlp_WordString(const RuleSentence *s, TAMR_U16 w, TAMR_U16 def) {
  return s->ops->WordString != nullptr ? s->ops->WordString(s->sent, w, def) : nullptr;
}

// The span is cleared before the lookup, so an index outside the sentence leaves no data of an
// earlier word in it.
bool hlp_Span(const RuleSentence *s, TAMR_U16 w, TAMR_U16 def, RuleSpan *span) {
  *span = RuleSpan{};
  return w < hlp_NumWords(s) && s->ops->Span != nullptr && s->ops->Span(s->sent, w, def, span);
}

TAMR_U32 hlp_Flag(const RuleSentence *s, TAMR_U16 w, uint8_t flag) {
  if (w >= hlp_NumWords(s) || s->ops->Flag == nullptr) return 0;
  return s->ops->Flag(s->sent, w, flag);
}

// Outcome of choosing the string: a string (possibly missing), a failed
// match that negation turns, a final failure that it does not, or an error.
enum Pick { PICK_STRING, PICK_MISS, PICK_FAIL, PICK_ERROR };

// Finds the first word of the phrase to test, walking over phrases by their defPhr spans. The
// windows count phrases to skip here, not words, and *target is set only with PICK_STRING.
Pick hlp_PhraseTarget(const RuleMatchSet *set, const RuleSentence *s, const RuleDef *d, TAMR_U32 type,
                      TAMR_U16 *target, TAMR_ERROR *error) {
  const TAMR_U16 w = d->wordIdx, n = hlp_NumWords(s);
  RuleSpan span;
  // A phrase rule applies only at the first word of a phrase; at other words it fails, negated or
  // not.
  if (!hlp_Span(s, w, set->defPhr, &span) || span.bStart == 0) return PICK_FAIL;
  if (type == RULE_TYPE_CUR) {
    hlp_MatchTrace(set, 2, "_CUR wordIdx=%d", w);
    *target = w;
    return PICK_STRING;
  }
  if (type == RULE_TYPE_LEFT) {
    if (w == 0) {
      hlp_MatchTrace(set, 2, "[1] _LEFT doesnt exist, return WZ_FALSE");
      return PICK_FAIL;
    }
    if (d->left_window == kWholeWindow) {
      *target = w;
      return PICK_STRING;
    }
    // h is the last word of the phrase being looked at. With phrases 0-1, 2-3 and 4-5, w = 4 and
    // left_window = 1, h goes from 3 to 1 and the target is word 0.
    TAMR_U32 h = w - 1u, s0 = 0;
    for (TAMR_U32 step = 0; step <= d->left_window; ++step) {
      // The word before a phrase start must end a phrase. If it does not, the phrase data
      // contradicts itself, which is reported as an error and not as a plain mismatch.
      if (!hlp_Span(s, (TAMR_U16)h, set->defPhr, &span) || span.bEnd == 0) {
        tts_kx_rulefile_Trace(set->module, set->log, "wordindex=%d does not end previous phrase", h);
        *error = set->module->errFailed;
        return PICK_ERROR;
      }
      s0 = span.fromWordIdx;
      if (step < d->left_window) {
        // At sentence start there is no further phrase, and a span that starts behind h would stop
        // the walk from moving left.
        if (s0 == 0 || s0 > h) {
          hlp_MatchTrace(set, 2, "[2] _LEFT doesnt exist, return WZ_FALSE");
          return PICK_FAIL;
        }
        h = s0 - 1;
      }
    }
    if (s0 >= n) return PICK_FAIL;
    *target = (TAMR_U16)s0;
    return PICK_STRING;
  }
  if (type == RULE_TYPE_RIGHT) {
    // The sum is formed in 32 bits, so the largest word index does not wrap to 0.
    if ((TAMR_U32)w + 1 >= n) {
      hlp_MatchTrace(set, 2, "[1] _RIGHT doesnt exist, return WZ_FALSE");
      return PICK_FAIL;
    }
    TAMR_U32 i = w;
    // The first hop only leaves the current phrase, hence right_window + 1 hops. With phrases 0-1,
    // 2-3 and 4-5, w = 0 and right_window = 1, i goes 0, 2, 4.
    for (TAMR_U32 step = 0; step <= d->right_window; ++step) {
      if (i >= n || !hlp_Span(s, (TAMR_U16)i, set->defPhr, &span)) {
        hlp_MatchTrace(set, 2, "[2] _RIGHT doesnt exist, return WZ_FALSE");
        return PICK_FAIL;
      }
      i = (TAMR_U32)span.toWordIdx + 1;
    }
    if (i >= n) {
      hlp_MatchTrace(set, 2, "[2] _RIGHT doesnt exist, return WZ_FALSE");
      return PICK_FAIL;
    }
    *target = (TAMR_U16)i;
    return PICK_STRING;
  }
  return PICK_FAIL;
}

// The domain decides where the string comes from. PICK_STRING with a null *str means that the
// place exists but has no text, which a negated entry accepts.
Pick hlp_PickString(const RuleMatchSet *set, const RuleSentence *s, const REGEX_TRule *x, const RuleDef *d,
                    TAMR_U32 type, const char **str, TAMR_ERROR *error) {
  *str = nullptr;
  const TAMR_U16 w = d->wordIdx, n = hlp_NumWords(s), def = x->defMapIdx;
  const RuleSentenceOps *ops = s->ops;
  switch (d->domain) {
    case RULE_DOMAIN_SINGLEWORD:
    case RULE_DOMAIN_SINGLEWORDSPAN:
    case RULE_DOMAIN_SINGLEWORDANDPOSWINDOW: {
      TAMR_U32 target = w;
      // A window of 0 means the direct neighbour: w = 5 with left_window 1 gives word 3. When the
      // window reaches past the sentence, as with w = 1 and left_window 1, the chain falls through
      // to the last branch and fails.
      if (type == RULE_TYPE_LEFT && d->left_window < w) target = w - 1u - d->left_window;
      else if (type == RULE_TYPE_RIGHT && (TAMR_U32)w + 1 + d->right_window < n) target = w + 1u + d->right_window;
      else if (type != RULE_TYPE_CUR || w >= n) {
        hlp_MatchTrace(set, 1, "context not found. rule not applicable. RETURN WZ_FALSE");
        // PICK_FAIL and not PICK_MISS: a word that does not exist must not satisfy a negated
        // entry.
        return PICK_FAIL;
      }
      const TAMR_U16 t = (TAMR_U16)target;
      if (d->domain == RULE_DOMAIN_SINGLEWORDSPAN) {
        RuleSpan span;
        if (hlp_Span(s, t, def, &span)) *str = span.label;
      } else if (d->domain == RULE_DOMAIN_SINGLEWORDANDPOSWINDOW && def == set->defPos) {
        *str = ops->PosWindow != nullptr ? ops->PosWindow(s->sent, t) : nullptr;
      } else {
        *str = hlp_WordString(s, t, def);
      }
      return PICK_STRING;
    }
    case RULE_DOMAIN_PHRASE: {
      TAMR_U16 target = 0;
      const Pick p = hlp_PhraseTarget(set, s, d, type, &target, error);
      if (p == PICK_STRING && ops->DefList != nullptr) *str = ops->DefList(s->sent, target, def);
      return p;
    }
    // These strings belong to the sentence as a whole, so the word index and both windows play no
    // part.
    case RULE_DOMAIN_PHRASETYPEPOSANDORT:
      if (def == set->defPos) *str = ops->PosString != nullptr ? ops->PosString(s->sent) : nullptr;
      else *str = ops->Text != nullptr ? ops->Text(s->sent) : nullptr;
      return PICK_STRING;
    // The POS under test comes from CurPOS and not from the word. It must be present even for an
    // entry that tests the spelling, and its absence is a miss that negation can turn into a
    // match.
    case RULE_DOMAIN_SINGLEPOS: {
      const char *cur = ops->CurPOS != nullptr ? ops->CurPOS(s->sent) : nullptr;
      if (cur == nullptr) {
        hlp_MatchTrace(set, 1, "ERROR : no POS string to match");
        return PICK_MISS;
      }
      if (def == set->defPos) *str = cur;
      else if (def == set->defOrt) *str = w < n ? hlp_WordString(s, w, def) : nullptr;
      else {
        hlp_MatchTrace(set, 1, "ERROR : unknown DEF index for POS/ORT rule");
        return PICK_MISS;
      }
      return PICK_STRING;
    }
    // An unknown or undefined domain yields a missing string, so only negated entries match.
    default:
      return PICK_STRING;
  }
}

// Runs the pattern: 1 match, 0 no match, or an error in *error.
TAMR_ERROR hlp_Exec(const RuleMatchSet *set, TAMR_U16 regex, const char *str, TAMR_U32 *hit) {
  *hit = 0;
  if (set->regx == nullptr || regex >= set->regx->count) return set->module->errFailed;
  const pcre *code = reinterpret_cast<const pcre *>(set->regx->data + set->regx->offsets[regex]);
  // The capture offsets are not read afterwards; the caller learns only whether the pattern
  // matched.
  int ovector[30];
  const int rc = tts_kx_tamrek_pcre_exec(set->pcre, code, nullptr, str, (int)tts_kx_cstdlib_strlen(str), 0, 0,
                                         ovector, 30);
  if (rc > 0) {
    *hit = 1;
    return 0;
  }
  if (rc == 0) return 0;
  // Negative results are sorted here: errors of other modules pass through, lack of memory and
  // other PCRE failures are also reported publicly, and not found is an ordinary mismatch.
  const TAMR_ERROR e = tts_kx_tamrek_pcre_ErrorToWzError(rc);
  if (tts_kx_err_Module(e) != KX_MOD_PCRE) return e;
  if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) {
    tts_kx_log_OutPublic(set->log, set->module->mod, kPublicPcreNoMemory, nullptr);
    return e;
  }
  if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) return 0;
  tts_kx_log_OutPublic(set->log, set->module->mod, kPublicPcreFailure, "%s%x", "wzError", e);
  return e;
}

}  // namespace

// Tries the kinds of entry in order: window move, flag test, then pattern on a string.
// *matchedRegex is written only by a flag or pattern entry that matches, so otherwise it keeps the
// value of an earlier one.
TAMR_ERROR matchREGEX_TRule(const RuleMatchSet *set, const RuleSentence *sent, const REGEX_TRule *entry,
                            RuleDef *ruleDef, TAMR_U32 *matched, TAMR_U32 *matchedRegex, TAMR_U32 contextType) {
  *matched = 0;
  hlp_MatchTrace(set, 1, "regex %d", entry->regexIdx);
  // A move tests nothing and always matches. Its effect is on the following entries of the same
  // context, and in the CUR context it changes no window.
  if ((entry->flags & RULE_FLAG_MOVE2NEXT) != 0) {
    if (contextType == RULE_TYPE_LEFT) ++ruleDef->left_window;
    else if (contextType == RULE_TYPE_RIGHT) ++ruleDef->right_window;
    hlp_MatchTrace(set, 1,
                   "DIRECTIVE_MOVE2NEXT - window increased (ruleDef->left_window=%d ruleDef->right_window=%d)",
                   ruleDef->left_window, ruleDef->right_window);
    *matched = 1;
    return 0;
  }
  const bool negate = (entry->flags & RULE_FLAG_NEGATE) != 0;
  const TAMR_U16 w = ruleDef->wordIdx;
  hlp_MatchTrace(set, 2,
                 "ruleDef[domain=%s(%d) wordIdx=%d left_window=%d right_window=%d] defMapIdx=%s(%d) "
                 "bNegateMatch=%d bHasComma=%d",
                 ruleDef->domain < 7 ? DOMAIN2STRING[ruleDef->domain] : "?", ruleDef->domain, w,
                 ruleDef->left_window, ruleDef->right_window, hlp_DefName(set, entry->defMapIdx), entry->defMapIdx,
                 negate ? 1 : 0, (entry->flags & RULE_FLAG_HASCOMMA) != 0 ? 1 : 0);
  // Flag tests stand in for the pattern and look at word w only.
  uint8_t flag = 0;
  const char *flagName = nullptr;
  if ((entry->flags & RULE_FLAG_HASCOMMA) != 0) {
    flag = RULE_FLAG_HASCOMMA;
    flagName = "bHasComma";
  } else if (set->pandp && (entry->flags & RULE_FLAG_ISLASTINPHR) != 0) {
    flag = RULE_FLAG_ISLASTINPHR;
    flagName = "bIsLastInPhr";
  } else if (set->pandp && (entry->flags & RULE_FLAG_ISFIRSTINPHR) != 0) {
    flag = RULE_FLAG_ISFIRSTINPHR;
    flagName = "bIsFirstInPhr";
  }
  // flag is still 0 for the two phrase position flags when set->pandp is false, and such an entry
  // goes on to the pattern below.
  if (flag != 0) {
    // Only the value 1 counts as set. With value 0 a plain entry fails and a negated one matches.
    const TAMR_U32 value = hlp_Flag(sent, w, flag);
    hlp_MatchTrace(set, 1, "pSent->words[%d].%s = %d", w, flagName, value);
    *matched = (value == 1) != negate ? 1 : 0;
    if (*matched != 0) *matchedRegex = entry->regexIdx;
    return 0;
  }
  const char *str = nullptr;
  TAMR_ERROR error = 0;
  const Pick pick = hlp_PickString(set, sent, entry, ruleDef, contextType, &str, &error);
  if (pick == PICK_ERROR) return error;
  // Returned before negation is looked at, so *matched stays 0 for negated entries too.
  if (pick == PICK_FAIL) return 0;
  TAMR_U32 hit = 0;
  // Nothing to run: hit stays 0 and the negation below decides.
  if (pick == PICK_MISS) {
  } else if (str == nullptr) {
    hlp_MatchTrace(set, 1, "NULL STR FOUND - no match");
  } else {
    hlp_MatchTrace(set, 1, "STR=\"%s\"", str);
    // An empty string is an error and not a mismatch; it ends the matching of the whole rule.
    if (str[0] == 0) {
      tts_kx_rulefile_Trace(set->module, set->log, "invalid arg for regex");
      return set->module->errInvalidArg;
    }
    const TAMR_ERROR e = hlp_Exec(set, entry->regexIdx, str, &hit);
    if (e != 0) return e;
  }
  if (hit != 0) {
    hlp_MatchTrace(set, 1, "REGEX FIRED");
    if (negate) {
      hlp_MatchTrace(set, 1, "negate match - return WZ_FALSE");
      return 0;
    }
    *matched = 1;
    *matchedRegex = entry->regexIdx;
    hlp_MatchTrace(set, 1, "return WZ_TRUE");
    return 0;
  }
  // Also reached when the string was missing, so a negated entry matches there.
  hlp_MatchTrace(set, 1, "REGEX FAILED");
  if (negate) {
    *matched = 1;
    *matchedRegex = entry->regexIdx;
    hlp_MatchTrace(set, 1, "negate match - return WZ_TRUE");
  } else {
    hlp_MatchTrace(set, 1, "return WZ_FALSE");
  }
  return 0;
}

// The entries of a context are joined by AND, and a context without entries matches. Given A,
// MOVE2NEXT, B in a LEFT context of a single word domain, A is tested on word w - 1 and B on w -
// 2.
TAMR_ERROR tts_kx_matchSTATPOSCONTEXT_TRule(const char *name, RuleTraceBuf *trace, const RuleMatchSet *set,
                                            const RuleSentence *sent, const RULECONTEXT_TRule *ctx,
                                            RuleDef *ruleDef, TAMR_U32 *matched, TAMR_U32 *matchedRegex,
                                            TAMR_U32 contextType) {
  *matched = 0;
  // Windows are reset for each context, so moves made in LEFT do not carry over to RIGHT; values
  // set by the caller are overwritten.
  ruleDef->left_window = ruleDef->right_window = 0;
  if (set->traceLevel >= 1 && trace != nullptr) {
    hlp_Clear(trace);
    TAMR_ERROR e = logSTATPOSCONTEXT_TRule(trace, set, ctx);
    if (e != 0) return e;
    tts_kx_rulefile_Trace(set->module, set->log, "         %s %s", name, trace->text != nullptr ? trace->text : "");
    hlp_Clear(trace);
  }
  TAMR_U32 ok = 1;
  // Stops at the first entry that fails, so later moves and patterns are not run.
  for (TAMR_U16 i = 0; ok != 0 && ctx != nullptr && i < ctx->count; ++i) {
    const TAMR_ERROR e = matchREGEX_TRule(set, sent, &ctx->entries[i], ruleDef, &ok, matchedRegex, contextType);
    if (e != 0) return e;
  }
  *matched = ok;
  return 0;
}

// The contexts that have entries must all match; a rule with three empty contexts therefore
// matches everywhere. The caller sets domain and wordIdx in *ruleDef, and the windows are changed
// on the way.
TAMR_ERROR tts_kx_matchSTATPOSRULE_TRule(TAMR_U32 traceSwitch, RuleTraceBuf *trace, const RuleMatchSet *set,
                                         const RuleSentence *sent, const RULE_TRule *rule, RuleDef *ruleDef,
                                         TAMR_U32 *matched) {
  *matched = 0;
  if (set->traceLevel >= 1 && trace != nullptr) {
    // With traceSwitch 0 the rule is not written out; the line below then shows the text the
    // caller left in the buffer.
    if (traceSwitch != 0) {
      hlp_Clear(trace);
      const TAMR_ERROR e = tts_kx_logSTATPOSRULE_TRule(trace, set, rule);
      if (e != 0) return e;
    }
    tts_kx_rulefile_Trace(set->module, set->log, "       <%s>", trace->text != nullptr ? trace->text : "");
    hlp_Clear(trace);
  }
  struct Step {
    TAMR_U32 ctx, type;
    const char *name;
  };
  // Context positions and context types are numbered differently: LEFT is 0 in the file but 1 for
  // the entry matcher. The table keeps the two apart and fixes the order of testing.
  constexpr Step kSteps[] = {{RULE_CTX_LEFT, RULE_TYPE_LEFT, "LEFT"},
                             {RULE_CTX_CUR, RULE_TYPE_CUR, "CUR"},
                             {RULE_CTX_RIGHT, RULE_TYPE_RIGHT, "RIGHT"}};
  // Receives the pattern index of the last matching entry and is not passed on to the caller.
  TAMR_U32 regex = 0;
  for (const Step &s : kSteps) {
    const RULECONTEXT_TRule &c = rule->ctx[s.ctx];
    if (c.count == 0) continue;
    TAMR_U32 ok = 0;
    const TAMR_ERROR e = tts_kx_matchSTATPOSCONTEXT_TRule(s.name, trace, set, sent, &c, ruleDef, &ok, &regex, s.type);
    if (e != 0) return e;
    // *matched is already 0, so the first failing context settles the result without an error.
    if (ok == 0) return 0;
  }
  *matched = 1;
  return 0;
}
