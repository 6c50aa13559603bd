// Rewriting a text with one loaded RETTT rule set: every rule over the whole
// text for a rule set without a type, or, for a typed rule set, every rule
// over the TN regions of its type followed by the pass that relabels or drops
// those regions' escapes.
#include "frontend/normalisation/rettt.h"
#include "frontend/normalisation/rettt_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Trace-tuning record ids.
constexpr TAMR_U32 TRACE_REWRITE = 8;
constexpr TAMR_U32 TRACE_PASS = 9;
constexpr TAMR_U32 TRACE_SEGMENT = 10;
constexpr TAMR_U32 TRACE_APPEND = 11;
constexpr TAMR_U32 TRACE_FINAL = 16;
constexpr TAMR_U32 TRACE_FINAL_SEGMENT = 18;

constexpr const char TYPE_NORMAL[] = "normal";
constexpr size_t MIN_CAPACITY = 64;

// A growing heap string, always terminated once it has a buffer.
struct Text {
  char *bytes;
  size_t used;
  size_t capacity;  // bytes before the terminator
};

TAMR_ERROR hlp_Reserve(const Ruleset *set, Text *t, size_t more) {
  if (t->bytes != nullptr && t->used + more <= t->capacity) return 0;
  size_t capacity = t->capacity < MIN_CAPACITY ? MIN_CAPACITY : t->capacity;
  while (capacity < t->used + more) capacity *= 2;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(rettt_loc_Heap(set), t->bytes, capacity + 1));
  if (grown == nullptr) return rettt_loc_NoMemory(set);
  if (t->bytes == nullptr) grown[0] = 0;
  t->bytes = grown;
  t->capacity = capacity;
  return 0;
}

TAMR_ERROR hlp_Append(const Ruleset *set, Text *t, const char *data, size_t n) {
  const TAMR_ERROR e = hlp_Reserve(set, t, n);
  if (e != 0) return e;
  if (n != 0) tts_kx_cstdlib_memcpy(t->bytes + t->used, data, n);
  t->used += n;
  t->bytes[t->used] = 0;
  return 0;
}

// The substitution takes an output buffer's string length as its capacity
// and grows a smaller one in small steps: a buffer for an output of about
// `n` bytes is handed over as a string of that length.
TAMR_ERROR hlp_Room(const Ruleset *set, char **buffer, size_t n) {
  if (*buffer != nullptr && tts_kx_cstdlib_strlen(*buffer) >= n) return 0;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(rettt_loc_Heap(set), *buffer, n + 1));
  if (grown == nullptr) return rettt_loc_NoMemory(set);
  tts_kx_cstdlib_memset(grown, ' ', n);
  grown[n] = 0;
  *buffer = grown;
  return 0;
}

void hlp_Free(const Ruleset *set, Text *t) {
  tts_kx_heap_Free(rettt_loc_Heap(set), t->bytes);
  *t = Text{};
}

bool hlp_Typed(const Ruleset *set) { return set->type != nullptr && set->type[0] != 0; }

bool hlp_IsHead(const char *text, size_t length, size_t pos) {
  return length - pos >= KX_RETTT_ESC_TN_SIZE && tts_kx_cstdlib_memcmp(text + pos, KX_RETTT_ESC_TN, KX_RETTT_ESC_TN_SIZE) == 0;
}

// The end of the segment that starts at `start`: the next escape head after
// its first byte, or the end of the text.
size_t hlp_SegmentEnd(const char *text, size_t length, size_t start) {
  for (size_t p = start + 1; p + KX_RETTT_ESC_TN_SIZE <= length; ++p) {
    const void *esc = tts_kx_cstdlib_memchr(text + p, KX_RETTT_ESC_TN[0], length - p);
    if (esc == nullptr) break;
    p = (size_t)(static_cast<const char *>(esc) - text);
    if (hlp_IsHead(text, length, p)) return p;
  }
  return length;
}

// Whether the bytes at `pos` (before `limit`) are a TN escape of `type`,
// the name compared without regard to ASCII case; *after is the position
// after its closing backslash.
bool ruleset_IsMatchingEscTn(const char *text, size_t limit, size_t pos, const char *type, size_t *after) {
  const size_t n = tts_kx_cstdlib_strlen(type);
  if (limit - pos < KX_RETTT_ESC_TN_SIZE + n + 2 || !hlp_IsHead(text, limit, pos)) return false;
  const char *name = text + pos + KX_RETTT_ESC_TN_SIZE;
  if (name[0] != '=') return false;
  for (size_t i = 0; i < n; ++i)
    if (tts_kx_cstdlib_tolower((unsigned char)name[1 + i]) != tts_kx_cstdlib_tolower((unsigned char)type[i]))
      return false;
  if (name[1 + n] != '\\') return false;
  *after = pos + KX_RETTT_ESC_TN_SIZE + n + 2;
  return true;
}

// One segment of a text, and where the part after its escape begins.
struct Segment {
  size_t start, end, rest;
  bool focus;
  bool escaped;  // begins with an escape of the rule set's type
};

// The segment at `start` for a rule set of a type.
Segment hlp_Segment(const Ruleset *set, const char *text, size_t length, size_t start) {
  Segment s{start, hlp_SegmentEnd(text, length, start), start, false, false};
  if (ruleset_IsMatchingEscTn(text, s.end, start, set->type, &s.rest)) {
    s.focus = s.escaped = true;
  } else if (start == 0 && tts_kx_cstdlib_strcmp(set->type, TYPE_NORMAL) == 0 && !hlp_IsHead(text, length, 0)) {
    s.focus = true;
  }
  return s;
}

bool hlp_Applies(const Ruleset *set, const char *text, size_t length) {
  if (!hlp_Typed(set)) return true;
  if (tts_kx_cstdlib_strcmp(set->type, TYPE_NORMAL) == 0 && !hlp_IsHead(text, length, 0)) return true;
  for (size_t start = 0; start < length;) {
    const Segment s = hlp_Segment(set, text, length, start);
    if (s.escaped) return true;
    start = s.end;
  }
  return false;
}

TAMR_ERROR hlp_Rule(const Ruleset *set, TAMR_U32 index, const RulesetRule **rule) {
  void *p = nullptr;
  if (!tts_kx_vector_GetElemAt(set->rules, index, &p) || p == nullptr) {
    tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_RULE_INDEX, nullptr);
    return KX_RETTT_ERR_APPEND;
  }
  *rule = static_cast<const RulesetRule *>(p);
  return 0;
}

// One pass of rule `index` over the regions of the rule set's type.
TAMR_ERROR ruleset_RewriteTnRegions(const Ruleset *set, TAMR_U32 index, const char *text, Text *out) {
  const size_t length = tts_kx_cstdlib_strlen(text);
  TAMR_ERROR e = hlp_Reserve(set, out, length);
  if (e != 0 || length == 0) return e;
  const RulesetRule *rule = nullptr;
  if ((e = hlp_Rule(set, index, &rule)) != 0) return e;
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  Text subject{};
  char *replaced = nullptr;
  for (size_t start = 0; e == 0 && start < length;) {
    const Segment s = hlp_Segment(set, text, length, start);
    const size_t before = out->used;
    if (trace)
      tts_kx_log_OutTraceTuningData(log, TRACE_SEGMENT, "%s%s %s%s %s%d %s%d", "BEG", "", "FOCUS", s.focus ? "1" : "0",
                                    "IDXBEG", (int)s.start, "IDXEND", (int)s.end);
    if (!s.focus) {
      e = hlp_Append(set, out, text + s.start, s.end - s.start);
    } else {
      subject.used = 0;
      e = hlp_Append(set, out, text + s.start, s.rest - s.start);
      if (e == 0) e = hlp_Append(set, &subject, text + s.rest, s.end - s.rest);
      if (e == 0) e = hlp_Room(set, &replaced, subject.used);
      if (e == 0) e = tts_kx_sub_GsubCompiledRe(set->sub, rule->code, rule->translation, subject.bytes, &replaced);
      if (e == 0) e = hlp_Append(set, out, replaced, tts_kx_cstdlib_strlen(replaced));
    }
    if (trace && e == 0) {
      tts_kx_log_OutTraceTuningData(log, TRACE_APPEND, "%s%.*s", "APPEND", (int)(out->used - before),
                                    out->bytes + before);
      tts_kx_log_OutTraceTuningData(log, TRACE_SEGMENT, "%s%s %s%s", "END", "", "OUT", out->bytes);
    }
    start = s.end;
  }
  hlp_Free(set, &subject);
  tts_kx_heap_Free(rettt_loc_Heap(set), replaced);
  return e;
}

// The pass after all rules: escapes of the rule set's type take its type_out
// or disappear; a leading unmarked "normal" region is marked when there is a
// type_out.
TAMR_ERROR ruleset_RewriteTnRegionsFinal(const Ruleset *set, const char *text, Text *out) {
  const size_t length = tts_kx_cstdlib_strlen(text);
  TAMR_ERROR e = hlp_Reserve(set, out, length);
  const bool relabel = set->typeOut != nullptr && set->typeOut[0] != 0;
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  for (size_t start = 0; e == 0 && start < length;) {
    const Segment s = hlp_Segment(set, text, length, start);
    const size_t before = out->used;
    if (trace)
      tts_kx_log_OutTraceTuningData(log, TRACE_FINAL_SEGMENT, "%s%s %s%d %s%d", "FOCUS", s.focus ? "1" : "0",
                                    "IDXBEG", (int)s.start, "IDXEND", (int)s.end);
    if (s.focus && relabel) {
      const char *name = s.escaped ? set->typeOut : TYPE_NORMAL;
      e = hlp_Append(set, out, KX_RETTT_ESC_TN, KX_RETTT_ESC_TN_SIZE);
      if (e == 0) e = hlp_Append(set, out, "=", 1);
      if (e == 0) e = hlp_Append(set, out, name, tts_kx_cstdlib_strlen(name));
      if (e == 0) e = hlp_Append(set, out, "\\", 1);
    }
    if (e == 0) e = hlp_Append(set, out, text + s.rest, s.end - s.rest);
    if (trace && e == 0)
      tts_kx_log_OutTraceTuningData(log, TRACE_FINAL_SEGMENT, "%s%.*s", "APPEND", (int)(out->used - before),
                                    out->bytes + before);
    start = s.end;
  }
  return e;
}

// Every rule over the whole text; each rule's input buffer becomes the next
// one's output buffer.
TAMR_ERROR hlp_RewriteWhole(const Ruleset *set, Text *current) {
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  char *text = current->bytes;
  char *spare = nullptr;
  TAMR_ERROR e = 0;
  const TAMR_U32 count = tts_kx_vector_GetSize(set->rules);
  for (TAMR_U32 i = 0; e == 0 && i < count; ++i) {
    const RulesetRule *rule = nullptr;
    if ((e = hlp_Rule(set, i, &rule)) != 0) break;
    if (trace) tts_kx_log_OutTraceTuningData(log, TRACE_PASS, "%s%s %s%d %s%s", "BEG", "", "RULEIDX", (int)i, "IN", text);
    if ((e = hlp_Room(set, &spare, tts_kx_cstdlib_strlen(text))) != 0) break;
    e = tts_kx_sub_GsubCompiledRe(set->sub, rule->code, rule->translation, text, &spare);
    if (trace)
      tts_kx_log_OutTraceTuningData(log, TRACE_PASS, "%s%s %s%u %s%s", "END", "", "RETC", e, "OUT",
                                    spare != nullptr ? spare : "");
    char *done = spare;
    spare = text;
    text = done;
  }
  tts_kx_heap_Free(rettt_loc_Heap(set), spare);
  current->bytes = text;
  current->used = text != nullptr ? tts_kx_cstdlib_strlen(text) : 0;
  current->capacity = current->used;
  return e;
}

// Every rule as a region pass, then the final pass.
TAMR_ERROR hlp_RewriteRegions(const Ruleset *set, Text *current) {
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  TAMR_ERROR e = 0;
  const TAMR_U32 count = tts_kx_vector_GetSize(set->rules);
  for (TAMR_U32 i = 0; e == 0 && i <= count; ++i) {
    const bool final = i == count;
    const TAMR_U32 id = final ? TRACE_FINAL : TRACE_PASS;
    if (trace) {
      if (final)
        tts_kx_log_OutTraceTuningData(log, id, "%s%s %s%s", "BEG", "", "IN", current->bytes);
      else
        tts_kx_log_OutTraceTuningData(log, id, "%s%s %s%d %s%s", "BEG", "", "RULEIDX", (int)i, "IN", current->bytes);
    }
    Text next{};
    e = final ? ruleset_RewriteTnRegionsFinal(set, current->bytes, &next)
              : ruleset_RewriteTnRegions(set, i, current->bytes, &next);
    if (trace)
      tts_kx_log_OutTraceTuningData(log, id, "%s%s %s%u %s%s", "END", "", "RETC", e, "OUT",
                                    next.bytes != nullptr ? next.bytes : "");
    if (e != 0) {
      hlp_Free(set, &next);
      break;
    }
    hlp_Free(set, current);
    *current = next;
  }
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_ruleset_Rewrite(Ruleset *set, const char *text, char **output) {
  if (set == nullptr || set->rsrc == nullptr || set->rsrc->pHeap == nullptr || text == nullptr || output == nullptr)
    return KX_RETTT_ERR_INVALID_ARG;
  if (set->name == nullptr || set->rules == nullptr) return KX_RETTT_ERR_STATE;
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  const size_t length = tts_kx_cstdlib_strlen(text);
  Text current{};
  TAMR_ERROR e = hlp_Append(set, &current, text, length);
  if (e != 0) return e;
  const bool typed = hlp_Typed(set);
  const bool applies = hlp_Applies(set, text, length);
  if (trace) {
    if (typed)
      tts_kx_log_OutTraceTuningData(log, TRACE_REWRITE, "%s%s %s%s %s%s %s%s", "BEG", "", "NAME", set->name, "IN", text,
                                    "TNTYPE", applies ? "MATCH" : "NOMATCH");
    else
      tts_kx_log_OutTraceTuningData(log, TRACE_REWRITE, "%s%s %s%s %s%s", "BEG", "", "NAME", set->name, "IN", text);
  }
  if (applies) e = typed ? hlp_RewriteRegions(set, &current) : hlp_RewriteWhole(set, &current);
  if (e == 0) {
    const char *result = current.bytes != nullptr ? current.bytes : "";
    const size_t n = tts_kx_cstdlib_strlen(result);
    char *copy = static_cast<char *>(tts_kx_heap_Realloc(rettt_loc_Heap(set), *output, n + 1));
    if (copy == nullptr) {
      e = rettt_loc_NoMemory(set);
    } else {
      tts_kx_cstdlib_memcpy(copy, result, n + 1);
      *output = copy;
    }
  }
  if (trace)
    tts_kx_log_OutTraceTuningData(log, TRACE_REWRITE, "%s%s %s%u %s%s", "END", "", "RETC", e, "OUT",
                                  e == 0 ? *output : "");
  hlp_Free(set, &current);
  return e;
}
