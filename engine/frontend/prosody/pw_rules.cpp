// The prosodic-word rule file and the rule graph.
//
// "DSTR" chunk of the form "PWDT" (5.0.0): NUL-terminated 8-bit strings
//
//   #  string                                   limit
//   1  text TAB n TAB n UTF-8 characters       255   auxiliary characters
//                                                      (n modulo 256)
//   2  any text                                 31    skipped
//   3  G, decimal                               31    rule groups
//   4  per group: R, decimal, then R rule lines 31 each
//
// A rule line is a '-'-separated pattern of lowercase context tokens
// (parts of speech of neighbouring words) around one key character, a tab
// and a decimal weight. Groups come in ascending key order as
// tts_kx_BSCompareUtf8ChineseChar sorts characters.
#include "frontend/prosody/pw_rules.h"

#include "frontend/pronunciation/oneword/oneword.h"
#include "platform/cstdlib.h"
#include "platform/fix16.h"
#include "platform/heap.h"
#include "platform/utf8.h"

// Turns a prosodic-word rule file into groups of rules and uses them to merge a sentence's words.
// tts_kx_GetRulesFromRiffData pulls strings in order through a StringCursor, and its outputs
// (groups, longest pattern, weight sum, smallest weight) are what tts_kx_pw_dag_process takes
// later. That function treats the gaps between words as vertices, adds an edge for each rule match
// and one for each single word, and keeps the path with the highest sum of log weights. Results
// are heap arrays that the caller returns through tts_kx_pw_FreeRules and tts_kx_pw_FreePws.
const ModInfo tts_kx_modInfoFePw = {"FE_PW", "5.0", KX_MOD_FE_PW};

namespace {

// Level 5 is the level hlp_Trace writes at. The graph code asks once per sentence and keeps the
// answer, so its inner loops do not build trace arguments for nothing.
bool hlp_Tracing(const RsrcRecord *rsrc) { return tts_kx_log_GetLogLevel(rsrc->pLog) >= 5; }

template <class... A>
void hlp_Trace(const RsrcRecord *rsrc, const char *format, A... args) {
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_modInfoFePw, 5, 0, format, args...);
}

// Logs the public message and returns the code in one step, so callers can write "return
// hlp_NoMemory(...)" at the point of failure.
TAMR_ERROR hlp_NoMemory(const RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePw, KX_FE_PW_MSG_NO_MEMORY, nullptr);
  return KX_FE_PW_ERR_NO_MEMORY;
}

// Byte length of the well-formed character at s (NUL-terminated), else 0.
TAMR_U32 hlp_CharLength(const char *s) {
  const long n = tts_kx_utf8_determineUTF8CharLength((unsigned char)s[0]);
  if (n <= 0 || s[0] == 0) return 0;
  if (n == 1) return (unsigned char)s[0] < 0x80 ? 1 : 0;  // a stray continuation byte
  // A NUL fails the continuation test too, so a character cut off by the end of the string gives 0
  // and nothing after the terminator is read.
  for (long i = 1; i < n; ++i)
    if (((unsigned char)s[i] & 0xC0) != 0x80) return 0;
  return (TAMR_U32)n;
}

// Sequential reads of the chunk's strings, each checked against its limit
// before it is copied.
struct StringCursor {
  // The cursor owns none of these. The data must stay mapped while strings are read, but not
  // afterwards, since each string is copied into the caller's buffer.
  RsrcRecord *rsrc;
  zmitriff_reader *reader;
  const void *data;
  TAMR_U32 size;
  TAMR_U32 offset;

  // Reads one string in two calls: the first, without a buffer, only asks for the length, the
  // second copies. The buffer must hold limit + 1 bytes. The offset moves only on success, so
  // after an error it still names the string that failed.
  TAMR_ERROR Next(char *buffer, TAMR_U32 limit, const char *what) {
    buffer[0] = 0;
    TAMR_U32 length = 0;
    TAMR_ERROR e = offset < size ? tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, nullptr, &length)
                                 : KX_RIFF_ERR_DATA;
    if (e == KX_RIFF_ERR_BUFFER_TOO_SMALL && length > 0) e = 0;  // the length query's answer
    // The length includes the NUL: with a limit of 31, a length of 32 is the longest accepted.
    if (e == 0 && length > limit + 1) {
      hlp_Trace(rsrc, "the %s at offset %u has %u bytes, more than %u", what, offset, length - 1, limit);
      return KX_FE_PW_ERR_RULES;
    }
    TAMR_U32 capacity = limit + 1;
    if (e == 0) e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, offset, buffer, &capacity);
    if (e != 0) {
      // Running out of memory keeps its own error code. Other read failures are reported as bad
      // rule data.
      if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return hlp_NoMemory(rsrc);
      hlp_Trace(rsrc, "the rule data ends before the %s at offset %u", what, offset);
      return KX_FE_PW_ERR_RULES;
    }
    offset += length;
    return 0;
  }
  // Gives 0 instead of wrapping round when the offset has reached the size.
  TAMR_U32 Left() const { return offset < size ? size - offset : 0; }
};

// A decimal count: digits only, at most what the bytes left could hold
// (each entry it counts takes at least two bytes).
TAMR_ERROR hlp_Count(const StringCursor &c, const char *text, const char *what, TAMR_U32 *count) {
  *count = 0;
  char *end = nullptr;
  const unsigned long n = tts_kx_cstdlib_strtoul(text, &end, 10);
  // The first-character test is needed because strtoul itself accepts leading blanks and signs, so
  // "-1" would otherwise pass as a number. The string holding the count is already consumed: with
  // 10 bytes left, 5 is the largest count accepted. The bound of 0xFFFF lets callers keep counts
  // in 16 bits, and the check comes before anything is allocated from the count.
  if (text[0] < '0' || text[0] > '9' || end == nullptr || *end != 0 || n > c.Left() / 2 || n > 0xFFFF) {
    hlp_Trace(c.rsrc, "the %s \"%s\" is no count the rule data can hold", what, text);
    return KX_FE_PW_ERR_RULES;
  }
  *count = (TAMR_U32)n;
  return 0;
}

// Splits the header at its first two tabs. The second tab decides whether the rest of the file is
// read at all, so a header with an auxiliary count of 0 still leads on to the rules.
TAMR_ERROR hlp_Header(StringCursor &c, PwAuxChar **aux, TAMR_U16 *auxCount, bool *withRules) {
  char line[KX_PW_HEADER_LIMIT + 1];
  TAMR_ERROR e = c.Next(line, KX_PW_HEADER_LIMIT, "header line");
  if (e != 0) return e;
  char *tab1 = tts_kx_cstdlib_strchr(line, '\t');
  char *tab2 = tab1 != nullptr ? tts_kx_cstdlib_strchr(tab1 + 1, '\t') : nullptr;
  *withRules = tab2 != nullptr;
  if (tab2 == nullptr) return 0;
  *tab2 = 0;
  // The second tab has just been replaced by a NUL, so the number ends there. A value of 300
  // becomes 44, and 256 becomes 0, which means no list.
  const TAMR_U32 n = (TAMR_U32)(tts_kx_cstdlib_strtoul(tab1 + 1, nullptr, 10) % 256);
  if (n == 0) return 0;
  *aux = tts_kx_heap_New<PwAuxChar>(c.rsrc->pHeap, n);
  if (*aux == nullptr) return hlp_NoMemory(c.rsrc);
  const char *at = tab2 + 1;
  // The text may hold fewer characters than announced. The count grows with each character stored,
  // so it tells how many entries are filled, not how many were allocated.
  for (TAMR_U32 i = 0; i < n && *at != 0; ++i) {
    const TAMR_U32 len = hlp_CharLength(at);
    if (len == 0) {
      hlp_Trace(c.rsrc, "auxiliary character %u of the header is no UTF-8 character", i);
      return KX_FE_PW_ERR_RULES;
    }
    tts_kx_cstdlib_memcpy((*aux)[i].ch, at, len);
    (*aux)[i].ch[len] = 0;
    at += len;
    *auxCount = (TAMR_U16)(i + 1);
  }
  return 0;
}

// One rule line of group `g` (index `gi`, rule `ri`).
TAMR_ERROR hlp_Rule(const StringCursor &c, const char *line, PwRuleGroup *g, TAMR_U32 gi, TAMR_U32 ri, PwRule *rule,
                    TAMR_U32 *longest) {
  // One hyphen counter serves both sides of the key: it is saved as nBefore and reset when the key
  // is met, and what it holds at the end is nAfter. For "n-v-的-u", a tab and "120", nBefore is 2,
  // nAfter is 1, the weight is 120 and the pattern is 9 bytes long.
  TAMR_U32 hyphens = 0, keys = 0, at = 0;
  for (;;) {
    const char b = line[at];
    if (b == 0) break;
    if (b == '-') {
      ++hyphens;
      ++at;
      continue;
    }
    if (b >= 'a' && b <= 'z') {
      ++at;
      continue;
    }
    if (b == '\t') {
      rule->weight = (TAMR_U32)tts_kx_cstdlib_strtoul(line + at + 1, nullptr, 10);
      // The longest pattern, in bytes without tab and weight, later bounds the text hlp_Matches
      // composes.
      if (at > *longest) *longest = at;
      break;
    }
    // Whatever is not a hyphen, a lowercase letter or a tab has to be the key, including single
    // ASCII bytes such as digits or capitals.
    const TAMR_U32 len = hlp_CharLength(line + at);
    if (len == 0) {
      hlp_Trace(c.rsrc, "byte %u of rule %u in group %u starts no UTF-8 character", at, ri, gi);
      return KX_FE_PW_ERR_RULES;
    }
    if (++keys > 1) {
      hlp_Trace(c.rsrc, "rule %u in group %u has more than one key character", ri, gi);
      return KX_FE_PW_ERR_RULES;
    }
    rule->nBefore = (TAMR_U16)hyphens;
    hyphens = 0;
    // The first rule of a group sets its key, and later rules must repeat it byte for byte,
    // because lookup finds a group by that one key.
    if (ri == 0) {
      tts_kx_cstdlib_memcpy(g->key, line + at, len);
      g->key[len] = 0;
    } else if (tts_kx_cstdlib_strlen(g->key) != len || tts_kx_cstdlib_memcmp(g->key, line + at, len) != 0) {
      char other[5] = {};
      tts_kx_cstdlib_memcpy(other, line + at, len);
      hlp_Trace(c.rsrc, "the Chinese Character %s in %d rule: %d is not same", other, (int)gi, (int)ri);
      return KX_FE_PW_ERR_RULES;
    }
    at += len;
  }
  if (keys == 0) {
    hlp_Trace(c.rsrc, "rule %u in group %u has no key character", ri, gi);
    return KX_FE_PW_ERR_RULES;
  }
  // `at` stops at the tab or the NUL. The line was read with a limit of 31 bytes, so pattern and
  // terminator fit the array.
  tts_kx_cstdlib_memcpy(rule->pattern, line, at);
  rule->pattern[at] = 0;
  rule->nAfter = (TAMR_U16)hyphens;
  return 0;
}

// Walks the part after the header: a skipped line, the group count, then a rule count and its rule
// lines for each group. The same line buffer is reused throughout, so whatever must last is copied
// by hlp_Rule before the next read.
TAMR_ERROR hlp_Groups(StringCursor &c, PwRuleGroup **groups, TAMR_U16 *groupCount, TAMR_U32 *longest,
                      TAMR_U32 *weightSum, TAMR_U32 *minWeight) {
  char line[KX_PW_LINE_LIMIT + 1];
  TAMR_ERROR e = c.Next(line, KX_PW_LINE_LIMIT, "comment line");
  if (e == 0) e = c.Next(line, KX_PW_LINE_LIMIT, "group count");
  TAMR_U32 count = 0;
  if (e == 0) e = hlp_Count(c, line, "group count", &count);
  if (e != 0 || count == 0) return e;
  KxHeap *heap = c.rsrc->pHeap;
  *groups = tts_kx_heap_New<PwRuleGroup>(heap, count);
  if (*groups == nullptr) return hlp_NoMemory(c.rsrc);
  for (TAMR_U32 gi = 0; gi < count; ++gi) {
    PwRuleGroup *g = &(*groups)[gi];
    *groupCount = (TAMR_U16)(gi + 1);  // what was read is freed on failure
    TAMR_U32 rules = 0;
    if ((e = c.Next(line, KX_PW_LINE_LIMIT, "rule count")) != 0) return e;
    if ((e = hlp_Count(c, line, "rule count", &rules)) != 0) return e;
    if (rules == 0) continue;
    g->rules = tts_kx_heap_New<PwRule>(heap, rules);
    if (g->rules == nullptr) return hlp_NoMemory(c.rsrc);
    for (TAMR_U32 ri = 0; ri < rules; ++ri) {
      if ((e = c.Next(line, KX_PW_LINE_LIMIT, "rule line")) != 0) return e;
      PwRule *rule = &g->rules[ri];
      if ((e = hlp_Rule(c, line, g, gi, ri, rule, longest)) != 0) return e;
      // Raised only after the line was parsed, so numRules covers complete rules only.
      g->numRules = (TAMR_U16)(ri + 1);
      if (rule->nBefore > g->maxBefore) g->maxBefore = rule->nBefore;
      if (rule->nAfter > g->maxAfter) g->maxAfter = rule->nAfter;
      // Smallest weight and sum run over all groups, not per group. The graph derives its default
      // edge weight from the one and scales every edge by the other.
      if (rule->weight < *minWeight) *minWeight = rule->weight;
      *weightSum += rule->weight;
    }
  }
  return 0;
}

}  // namespace

// The rule arrays hang off the group array and must go first. groupCount has to be the count
// delivered with the groups, or rule arrays are left behind.
void tts_kx_pw_FreeRules(KxHeap *heap, PwRuleGroup *groups, TAMR_U16 groupCount, PwAuxChar *aux) {
  if (groups != nullptr) {
    for (TAMR_U16 i = 0; i < groupCount; ++i) tts_kx_heap_Free(heap, groups[i].rules);
    tts_kx_heap_Free(heap, groups);
  }
  tts_kx_heap_Free(heap, aux);
}

TAMR_ERROR tts_kx_GetRulesFromRiffData(RsrcRecord *rsrc, zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                       PwRuleGroup **groups, TAMR_U16 *groupCount, TAMR_U32 *longestPattern,
                                       TAMR_U32 *weightSum, TAMR_U32 *minWeight, PwAuxChar **aux,
                                       TAMR_U16 *auxCount) {
  if (groups == nullptr || groupCount == nullptr || longestPattern == nullptr || weightSum == nullptr ||
      minWeight == nullptr || aux == nullptr || auxCount == nullptr)
    return KX_FE_PW_ERR_NULL_ARG;
  *groups = nullptr;
  *aux = nullptr;
  *groupCount = *auxCount = 0;
  *longestPattern = *weightSum = 0;
  *minWeight = 10000;
  if (rsrc == nullptr || reader == nullptr || (data == nullptr && size > 0)) return KX_FE_PW_ERR_NULL_ARG;
  StringCursor c{rsrc, reader, data, size, 0};
  bool withRules = false;
  TAMR_ERROR e = hlp_Header(c, aux, auxCount, &withRules);
  if (e == 0 && withRules) e = hlp_Groups(c, groups, groupCount, longestPattern, weightSum, minWeight);
  if (e == 0 && !withRules) {
    hlp_Trace(rsrc, "the header line of the prosodic-word rules has not its two tabs: no rules");
    *minWeight = 10000;
  }
  if (e != 0) {
    // The readers write straight into the caller's outputs, so these may hold a half-read result.
    // They are reset after freeing, which keeps the caller from seeing or freeing the old
    // pointers.
    tts_kx_pw_FreeRules(rsrc->pHeap, *groups, *groupCount, *aux);
    *groups = nullptr;
    *aux = nullptr;
    *groupCount = *auxCount = 0;
    *longestPattern = *weightSum = 0;
    *minWeight = 10000;
  }
  return e;
}

// Binary search, correct only while the groups are sorted as tts_kx_BSCompareUtf8ChineseChar
// orders characters; nothing at load time checks this order. Only the first character of the text
// counts, so a longer word can find a group too, and hlp_Matches then compares the whole word.
const PwRuleGroup *tts_kx_pw_get_rules(const PwRuleGroup *groups, TAMR_U16 groupCount, const char *text) {
  if (groups == nullptr || text == nullptr || text[0] == 0) return nullptr;
  char first[5] = {};
  const TAMR_U32 len = hlp_CharLength(text);
  if (len == 0) return nullptr;
  tts_kx_cstdlib_memcpy(first, text, len);
  TAMR_U32 lo = 0, hi = groupCount;
  while (lo < hi) {
    const TAMR_U32 mid = lo + (hi - lo) / 2;
    const int d = tts_kx_BSCompareUtf8ChineseChar(groups[mid].key, first);
    if (d == 0) return &groups[mid];
    if (d < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

void tts_kx_pw_weather_word_in_prompt(const PromptSpans *spans, const PwWordInfo *word, TAMR_U32 *inPrompt) {
  *inPrompt = 0;
  if (spans == nullptr) return;
  // Both ends are inclusive and the word must lie wholly inside one span. With a span of 10 to 20,
  // a word at 12 to 20 is inside and one at 18 to 22 is not.
  for (TAMR_U32 i = 0; i < spans->count && i < KX_PW_MAX_PROMPTS; ++i)
    if (spans->from[i] <= word->fromPos && word->toPos <= spans->to[i]) {
      *inPrompt = 1;
      return;
    }
}

void tts_kx_pw_FreePws(KxHeap *heap, ProsodicWord *pws, TAMR_U16 count) {
  if (pws == nullptr) return;
  for (TAMR_U16 i = 0; i < count; ++i) tts_kx_heap_Free(heap, pws[i].tids);
  tts_kx_heap_Free(heap, pws);
}

void tts_kx_pw_FormatIds(const ProsodicWord *pw, char *ids, TAMR_U32 size) {
  if (size == 0) return;
  ids[0] = 0;
  TAMR_U32 length = 0;
  for (TAMR_U16 i = 0; i < pw->ntok; ++i) {
    char one[12];
    tts_kx_WZ_utoa(pw->tids[i], one, 10);
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(one);
    // Room is needed for the digits, the hyphen and the NUL. With size 8, ids 12 and 345 give
    // "12-345-", as 3 + 3 + 2 is exactly 8; with size 7 the text stops at "12-". An id is written
    // whole or not at all.
    if (length + n + 2 > size) break;
    tts_kx_cstdlib_memcpy(ids + length, one, n);
    length += n;
    ids[length++] = '-';
    ids[length] = 0;
  }
}

// ---- the graph ----

namespace {

// Edges of one vertex form a list linked by array index rather than by pointer, because the array
// may move when it grows.
struct DagEdge {
  TAMR_U32 source, target;
  TAMR_S32 weight;
  TAMR_S32 next;  // the vertex's next (older) edge, -1 at the end
};

// Vertex v is the gap before word v, and the last vertex is the end of the sentence. The score is
// the best sum of edge weights found so far from vertex 0, and pred is the vertex that path came
// from.
struct DagVertex {
  TAMR_S32 first;  // newest edge, -1 for none
  TAMR_S32 score;
  TAMR_U16 pred;
};

struct Dag {
  RsrcRecord *rsrc;
  DagVertex *vertices;
  DagEdge *edges;
  TAMR_U32 numEdges, capacity;
  TAMR_S32 sumLog2;
};

// Adds an edge of the raw rule weight; the stored weight is the log
// difference to the weight sum.
TAMR_ERROR dag_insert_edge(Dag *g, TAMR_U32 source, TAMR_U32 target, TAMR_U32 weight) {
  if (g->numEdges == g->capacity) {
    const TAMR_U32 grown = g->capacity < 16 ? 16 : g->capacity * 2;
    // The new block goes through a local first, so on failure g->edges keeps its old value for the
    // release at the end of tts_kx_pw_dag_process.
    DagEdge *e = static_cast<DagEdge *>(tts_kx_heap_Realloc(g->rsrc->pHeap, g->edges, grown * sizeof(DagEdge)));
    if (e == nullptr) return hlp_NoMemory(g->rsrc);
    g->edges = e;
    g->capacity = grown;
  }
  DagEdge &edge = g->edges[g->numEdges];
  edge.source = source;
  edge.target = target;
  // Adding log differences along a path equals multiplying the ratios weight / sum. Leaving the
  // scaling of the logarithm aside, a weight of 64 in a sum of 1024 gives 6 - 10 = -4. Each
  // further edge usually costs more, so paths with fewer, longer words tend to win.
  edge.weight = (TAMR_S32)tts_kx_uint32_log2(weight) - g->sumLog2;
  // The new edge goes to the head of the vertex's list, so edges are later visited newest first.
  edge.next = g->vertices[source].first;
  g->vertices[source].first = (TAMR_S32)g->numEdges;
  ++g->numEdges;
  return 0;
}

bool hlp_IsLatin(const PwWordInfo &w) { return tts_kx_cstdlib_strcmp(w.lang, "latin") == 0; }

bool hlp_InPrompt(const PromptSpans *spans, const PwWordInfo &w) {
  TAMR_U32 in = 0;
  tts_kx_pw_weather_word_in_prompt(spans, &w, &in);
  return in != 0;
}

// Appends while the result stays within `limit` bytes; false once it would not.
bool hlp_Append(char *buffer, TAMR_U32 *length, TAMR_U32 limit, const char *text) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  if (*length + n > limit) return false;
  tts_kx_cstdlib_memcpy(buffer + *length, text, n);
  *length += n;
  buffer[*length] = 0;
  return true;
}

struct MatchInput {
  const PromptSpans *spans;
  const PwWordInfo *words;
  TAMR_U32 n;
  const TAMR_U32 *separators;
  TAMR_U32 separatorCount;
  TAMR_U32 longest;
};

// Whether `rule` of the key word i matches; `composed` receives the
// composition (at least KX_PW_LINE_LIMIT + 1 bytes).
bool hlp_Matches(const MatchInput &m, TAMR_U32 i, const PwRule &rule, char *composed) {
  composed[0] = 0;
  // The context must fit into the sentence on both sides. The first test also keeps i - nBefore
  // from wrapping below zero.
  if (i < rule.nBefore || i + rule.nAfter > m.n - 1) return false;
  // Text longer than the longest pattern cannot equal any rule, so composing gives up there. The
  // cap at 31 also keeps it inside the caller's buffer.
  const TAMR_U32 limit = m.longest < KX_PW_LINE_LIMIT ? m.longest : KX_PW_LINE_LIMIT;
  TAMR_U32 length = 0;
  for (TAMR_U32 k = i - rule.nBefore; k < i; ++k) {
    const PwWordInfo &w = m.words[k];
    if (hlp_IsLatin(w) || hlp_InPrompt(m.spans, w)) return false;
    if (!hlp_Append(composed, &length, limit, w.pos) || !hlp_Append(composed, &length, limit, "-")) return false;
  }
  // An early way out: the left context, with its trailing hyphen, must already be a prefix of the
  // pattern before the right side is looked at.
  if (tts_kx_cstdlib_strncmp(rule.pattern, composed, length) != 0) return false;
  if (!hlp_Append(composed, &length, limit, m.words[i].orth)) return false;
  for (TAMR_U32 k = i + 1; k <= i + rule.nAfter; ++k) {
    const PwWordInfo &w = m.words[k];
    if (hlp_IsLatin(w) || hlp_InPrompt(m.spans, w)) return false;
    if (!hlp_Append(composed, &length, limit, "-") || !hlp_Append(composed, &length, limit, w.pos)) return false;
  }
  if (tts_kx_cstdlib_strcmp(rule.pattern, composed) != 0) return false;
  const TAMR_U32 first = i - rule.nBefore, last = i + rule.nAfter;
  const TAMR_U32 from = m.words[first].fromPos, to = m.words[last].toPos;
  // Only a separator strictly inside blocks the match. For words spanning 10 to 16, one at 13
  // does, while one at 10 or 16 merely touches the edge.
  for (TAMR_U32 s = 0; s < m.separatorCount; ++s)
    if (from < m.separators[s] && m.separators[s] < to) return false;
  TAMR_U32 multi = 0, total = 0;
  for (TAMR_U32 k = first; k <= last; ++k) {
    if (m.words[k].nSyl >= 2) ++multi;
    total += m.words[k].nSyl;
  }
  // At most one word of two or more syllables, and five syllables in all. Words of 2, 1 and 1
  // syllables may join, 2 and 2 may not. A word counted as 11 syllables can never be part of a
  // match.
  return multi <= 1 && total <= 5;
}

void hlp_TraceOrthography(const RsrcRecord *rsrc, const PwWordInfo *words, const ProsodicWord &pw) {
  hlp_Trace(rsrc, "Orthography is: ");
  for (TAMR_U16 k = 0; k < pw.ntok; ++k) {
    // The search has no end test. It relies on each id of pw having been copied from this same
    // word array.
    for (TAMR_U32 w = 0;; ++w) {
      if (words[w].tid == pw.tids[k]) {
        hlp_Trace(rsrc, "    %s [tid: %d, pos: %s]    ", words[w].orth, (int)words[w].tid, words[w].pos);
        break;
      }
    }
  }
  char ids[KX_PW_IDS_SIZE];
  tts_kx_pw_FormatIds(&pw, ids, sizeof ids);
  hlp_Trace(rsrc, "PW [tids:%s, ntok:%d]", ids, (int)pw.ntok);
}

}  // namespace

TAMR_ERROR tts_kx_pw_dag_process(RsrcRecord *rsrc, const PwRuleGroup *groups, TAMR_U16 groupCount,
                                 TAMR_U32 longestPattern, TAMR_U32 weightSum, TAMR_U32 minWeight,
                                 const PromptSpans *spans, const PwWordInfo *words, TAMR_U16 wordCount,
                                 const TAMR_U32 *separators, TAMR_U32 separatorCount, ProsodicWord **out,
                                 TAMR_U16 *outCount) {
  if (out == nullptr || outCount == nullptr) return KX_FE_PW_ERR_NULL_ARG;
  *out = nullptr;
  *outCount = 0;
  if (rsrc == nullptr || (words == nullptr && wordCount > 0)) return KX_FE_PW_ERR_NULL_ARG;
  if (wordCount == 0) return 0;
  const TAMR_U32 n = wordCount;
  const bool tracing = hlp_Tracing(rsrc);
  KxHeap *heap = rsrc->pHeap;
  // One vertex more than there are words, since n words have n + 1 gaps including both ends.
  Dag g{rsrc, tts_kx_heap_New<DagVertex>(heap, n + 1), nullptr, 0, 0, (TAMR_S32)tts_kx_uint32_log2(weightSum)};
  if (g.vertices == nullptr) return hlp_NoMemory(rsrc);
  // The lowest score marks a vertex as not reached. 0xFFFF cannot be mistaken for a real
  // predecessor: there are at most 65535 words, so the highest source vertex is 65534.
  for (TAMR_U32 v = 0; v <= n; ++v) g.vertices[v] = DagVertex{-1, -2147483647, 0xFFFF};
  g.vertices[0].score = 0;
  const MatchInput m{spans, words, n, separators, separatorCount, longestPattern};
  TAMR_ERROR e = 0;
  for (TAMR_U32 i = 0; i < n && e == 0; ++i) {
    const PwWordInfo &key = words[i];
    // Keys are single characters. Two three-byte Chinese characters already take 6 bytes, so this
    // drops most longer words before the lookup. Latin words and words inside a prompt span never
    // act as key.
    if (tts_kx_cstdlib_strlen(key.orth) > 5 || hlp_IsLatin(key) || hlp_InPrompt(spans, key)) continue;
    const PwRuleGroup *group = tts_kx_pw_get_rules(groups, groupCount, key.orth);
    if (group == nullptr) {
      if (tracing) hlp_Trace(rsrc, "Warning: Can't find rules for the character %s", key.orth);
      continue;
    }
    for (TAMR_U16 r = 0; r < group->numRules && e == 0; ++r) {
      const PwRule &rule = group->rules[r];
      char composed[KX_PW_LINE_LIMIT + 1];
      if (!hlp_Matches(m, i, rule, composed)) continue;
      // A match covers whole words from source up to, but not including, target. For key word 4
      // with one token before and two after, the edge runs from 3 to 7, covering words 3 to 6.
      const TAMR_U32 source = i - rule.nBefore, target = i + rule.nAfter + 1;
      if (tracing)
        hlp_Trace(rsrc, "%s Matches rule %s with weight %d, and insert edges between point %d and %d", key.orth,
                  composed, (int)rule.weight, (int)source, (int)target);
      e = dag_insert_edge(&g, source, target, rule.weight);
    }
  }
  // One below the smallest rule weight, so a rule is preferred to the default edge over the same
  // single word. The floor of 1 keeps the logarithm away from 0.
  const TAMR_U32 defaultWeight = minWeight >= 2 ? minWeight - 1 : 1;
  // These edges link each vertex to the next, so there is a path to the end even when no rule
  // matches; words left alone become prosodic words of their own.
  for (TAMR_U32 k = 0; k < n && e == 0; ++k) e = dag_insert_edge(&g, k, k + 1, defaultWeight);
  if (e == 0) {
    if (tracing) hlp_Trace(rsrc, "[DAG]: All possible path, <vertex_from: vertex_to>: weight, accumulated weight");
    // Every edge leads to a higher vertex, so by the time v is visited its score is final and one
    // pass in ascending order is enough.
    for (TAMR_U32 v = 0; v <= n; ++v) {
      if (g.vertices[v].score == -2147483647 && v != 0) continue;  // not reached
      for (TAMR_S32 at = g.vertices[v].first; at >= 0; at = g.edges[at].next) {
        const DagEdge &edge = g.edges[at];
        const TAMR_S32 total = g.vertices[v].score + edge.weight;
        if (tracing) hlp_Trace(rsrc, "<%d: %d>: %d, %d", (int)v, (int)edge.target, (int)edge.weight, (int)total);
        // The strict comparison keeps the first path found when two score the same.
        if (total > g.vertices[edge.target].score) {
          g.vertices[edge.target].score = total;
          g.vertices[edge.target].pred = (TAMR_U16)v;
        }
      }
    }
    // The path's steps counted back from the end, then filled forwards.
    TAMR_U32 steps = 0;
    // Follows the predecessors back to vertex 0. With 5 words and a best path 0, 2, 3, 5 this
    // counts 3 steps, giving words of 2, 1 and 2 tokens.
    for (TAMR_U32 v = n; v != 0; v = g.vertices[v].pred) ++steps;
    ProsodicWord *pws = tts_kx_heap_New<ProsodicWord>(heap, steps);
    if (pws == nullptr) e = hlp_NoMemory(rsrc);
    TAMR_U32 at = steps;
    // Walks the same chain again and fills the array from its last entry down, which leaves the
    // prosodic words in text order.
    for (TAMR_U32 v = n; e == 0 && v != 0; v = g.vertices[v].pred) {
      const TAMR_U32 from = g.vertices[v].pred;
      ProsodicWord &pw = pws[--at];
      pw.tids = tts_kx_heap_New<TAMR_U16>(heap, v - from);
      if (pw.tids == nullptr) {
        e = hlp_NoMemory(rsrc);
        break;
      }
      pw.ntok = (TAMR_U16)(v - from);
      for (TAMR_U32 k = from; k < v; ++k) pw.tids[k - from] = words[k].tid;
    }
    if (e != 0) {
      tts_kx_pw_FreePws(heap, pws, (TAMR_U16)steps);
    } else {
      if (tracing)
        for (TAMR_U32 k = 0; k < steps; ++k) hlp_TraceOrthography(rsrc, words, pws[k]);
      *out = pws;
      *outCount = (TAMR_U16)steps;
    }
  }
  // Failures after the vertex array was allocated also arrive here, so the graph's memory is
  // released on success and error alike.
  tts_kx_heap_Free(heap, g.edges);
  tts_kx_heap_Free(heap, g.vertices);
  return e;
}
