// Forcing rules of CRF models: "Rule_Number: N" and N rule strings of
// conditions over token columns that pin a token's label.
//
//   rule       [blanks] cond { ")^" cond } ")-->" label
//   cond       ["!"] row-offset "_" column "(" value { "|" value }
//
// Value lists are kept in a quark as "|v1|v2|...|"; a condition holds when
// "|text|" of the column occurs in its list.
#include "frontend/rules/crf_support.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Turns a text block of forcing rules into a CrfRules object and uses it to give tokens forced
// labels. Loading works on a copy of the text: the count string sets the number of slots, then the
// strings after it are parsed in turn into a slot plus condition records in a shared integer pool.
// Applying walks the tokens and tries the rules in stored order, so an earlier rule wins over a
// later one. The unload releases the whole object and also serves the loader when it fails.
char *hlp_Copy(KxHeap *heap, const char *text, size_t n) {
  char *s = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (s == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(s, text, n);
  s[n] = 0;
  return s;
}

// A decimal number with an optional '-', modulo 2^32.
TAMR_S32 hlp_Number(const char *p) {
  // Stops at the first character that is no digit, so "-2_0(" gives -2 and text without a leading
  // number gives 0.
  const bool negative = *p == '-';
  if (negative) ++p;
  TAMR_U32 acc = 0;
  for (; *p >= '0' && *p <= '9'; ++p) acc = acc * 10u + (TAMR_U32)(*p - '0');
  return (TAMR_S32)(negative ? 0u - acc : acc);
}

const char *hlp_Find(const char *from, const char *end, const char *what) {
  const size_t n = tts_kx_cstdlib_strlen(what);
  for (const char *p = from; p + n <= end; ++p) {
    if (tts_kx_cstdlib_strncmp(p, what, n) == 0) return p;
  }
  return nullptr;
}

const char *hlp_FindChar(const char *from, const char *end, char c) {
  for (const char *p = from; p < end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

}  // namespace

TAMR_ERROR tts_kx__parse_one_rule(RsrcRecord *rsrc, CrfRules *rules, const char *text) {
  KxHeap *heap = rsrc->pHeap;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == 0 || *p == '#') return 0;
  if (rules->count >= rules->slots) return 0;
  CrfRule *rule = &rules->rules[rules->count];
  const char *end = p + tts_kx_cstdlib_strlen(p);
  const char *arrow = hlp_Find(p, end, ")-->");
  const char *condEnd = arrow != nullptr ? arrow : end;
  // The arrow is four characters long, so the label starts at arrow + 4. A rule without a label is
  // still stored, but the apply loop passes over it.
  if (arrow != nullptr && arrow[4] != 0) {
    rule->label = hlp_Copy(heap, arrow + 4, (size_t)(end - arrow - 4));
    if (rule->label == nullptr) return KX_CRF_ERR_NO_MEMORY;
  } else {
    tts_kx_wapiti_warning(rsrc, "invalid rule label: %s", text);
  }
  // One more than the number of separators bounds the records this rule can need:
  // "0_0(a)^-1_0(b)-->X" has one ")^" and gives 2.
  TAMR_U32 conditions = 1;
  for (const char *c = p; (c = hlp_Find(c, condEnd, ")^")) != nullptr; c += 2) ++conditions;
  // Room for the whole rule is made first, so the pool does not move while conditions are parsed.
  // With 296 of 300 integers used and 2 conditions, 304 exceeds 300 and the pool grows to 300 + 8
  // + 50 = 358.
  if ((uint64_t)rules->used + 4 * (uint64_t)conditions > rules->capacity) {
    const uint64_t capacity = (uint64_t)rules->capacity + 4 * (uint64_t)conditions + 50;
    TAMR_S32 *pool = static_cast<TAMR_S32 *>(
        tts_kx_heap_Realloc(heap, rules->pool, (size_t)capacity * sizeof(TAMR_S32)));
    if (pool == nullptr) {
      // The rule is not counted yet, so the unload would not reach this label; it has to be freed
      // here.
      tts_kx_heap_Free(heap, rule->label);
      rule->label = nullptr;
      return KX_CRF_ERR_NO_MEMORY;
    }
    rules->pool = pool;
    rules->capacity = (TAMR_U32)capacity;
  }
  rule->first = rules->used;
  rule->ncond = 0;
  // From here the unload sees the rule and frees its label, also when a condition below fails.
  ++rules->count;
  for (const char *c = p; c < condEnd;) {
    const char *next = hlp_Find(c, condEnd, ")^");
    const char *segEnd = next != nullptr ? next : condEnd;
    const char *s = c;
    const bool negated = *s == '!';
    if (negated) ++s;
    const char *paren = hlp_FindChar(s, segEnd, '(');
    if (paren == nullptr) {
      tts_kx_wapiti_warning(rsrc, "invalid feature id: %s", text);
      break;
    }
    TAMR_S32 offset = 0, column = 0;
    const char *under = hlp_FindChar(s, paren, '_');
    if (under != nullptr) {
      offset = hlp_Number(s);
      column = hlp_Number(under + 1);
    } else {
      tts_kx_wapiti_warning(rsrc, "invalid offset: %s", text);
      // Without '_' the number is taken as the column and the row offset stays 0.
      column = hlp_Number(s);
    }
    // With a separator or arrow behind the condition, segEnd stands on its ')'. The values "a|b"
    // then give n = 3 and become "|a|b|", 6 bytes with the NUL.
    const size_t n = (size_t)(segEnd - paren - 1);
    char *list = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 3));
    if (list == nullptr) return KX_CRF_ERR_NO_MEMORY;
    list[0] = '|';
    tts_kx_cstdlib_memcpy(list + 1, paren + 1, n);
    list[n + 1] = '|';
    list[n + 2] = 0;
    TAMR_S32 id = -1;
    TAMR_ERROR e = tts_kx_qrk_str2id(rules->values, list, 0, &id);
    tts_kx_heap_Free(heap, list);
    if (e != 0) return e;
    TAMR_S32 *cond = &rules->pool[rules->used];
    cond[0] = negated ? 1 : 0;
    cond[1] = offset;
    cond[2] = column;
    cond[3] = id;
    rules->used += 4;
    ++rule->ncond;
    c = next != nullptr ? next + 2 : condEnd;
  }
  return 0;
}

TAMR_ERROR tts_kx_wapiti_rules_load(RsrcRecord *rsrc, const char *text, TAMR_U32 length, CrfRules **out) {
  *out = nullptr;
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  tts_kx_wapiti_info(rsrc, "Load wapiti forcing rules...");
  // A private copy, terminated whatever the chunk ends with.
  char *copy = hlp_Copy(heap, text != nullptr ? text : "", text != nullptr ? length : 0);
  CrfRules *rules = tts_kx_heap_New<CrfRules>(heap);
  TAMR_ERROR e = (copy == nullptr || rules == nullptr) ? KX_CRF_ERR_NO_MEMORY : 0;
  if (e == 0) e = tts_kx_qrk_new(rsrc, &rules->values);
  if (e == 0) {
    rules->pool = static_cast<TAMR_S32 *>(tts_kx_heap_Alloc(heap, KX_CRF_RULE_POOL * sizeof(TAMR_S32)));
    rules->capacity = KX_CRF_RULE_POOL;
    if (rules->pool == nullptr) e = KX_CRF_ERR_NO_MEMORY;
  }
  const char *end = copy != nullptr ? copy + length : nullptr;
  TAMR_S32 declared = 0;
  const char *p = copy;
  // A missing count line, or a count of 0 or less, skips the parsing and yields an empty rule set,
  // not an error.
  if (e == 0 && tts_kx_wapiti_scanf_fmt_1(copy, "Rule_Number: ", &declared) == 1 && declared > 0) {
    p += tts_kx_cstdlib_strlen(p) + 1;
    // No more slots than strings left: a wrong count cannot ask for more.
    TAMR_U32 strings = 0;
    // Empty strings count too. A declared 5 with 2 strings behind it gives 2 slots.
    for (const char *s = p; s < end; s += tts_kx_cstdlib_strlen(s) + 1) ++strings;
    rules->slots = (TAMR_U32)declared < strings ? (TAMR_U32)declared : strings;
    if (rules->slots > 0) {
      rules->rules = tts_kx_heap_New<CrfRule>(heap, rules->slots);
      if (rules->rules == nullptr) e = KX_CRF_ERR_NO_MEMORY;
    }
    for (; e == 0 && p < end && rules->count < rules->slots; p += tts_kx_cstdlib_strlen(p) + 1) {
      e = tts_kx__parse_one_rule(rsrc, rules, p);
    }
  }
  tts_kx_heap_Free(heap, copy);
  if (e != 0) {
    // Takes a null or partly built object, so failures in the steps above share this path.
    tts_kx_wapiti_rules_unload(rsrc, rules);
    return e;
  }
  *out = rules;
  return 0;
}

// The first condition that fails ends the test; a rule with no stored conditions holds. `work`
// needs room for the longest column text plus 3 bytes.
bool tts_kx__apply_one_rule(const CrfRules *rules, const CrfRule *rule, const CrfTok *tok, TAMR_U32 at,
                            char *work) {
  for (TAMR_U32 i = 0; i < rule->ncond; ++i) {
    const TAMR_S32 *cond = &rules->pool[rule->first + 4 * i];
    // Computed in 64 bits, so offset -1 at token 0 gives row -1 and fails the range test instead
    // of wrapping.
    const int64_t row = (int64_t)at + cond[1];
    bool holds = false;
    // A negative column becomes a huge unsigned value and fails here as well. Outside the tokens
    // or columns `holds` stays false, so a negated condition is met there.
    if (row >= 0 && row < (int64_t)tok->len && (TAMR_U32)cond[2] < tok->cnts[row]) {
      const char *text = tok->toks[row][cond[2]];
      const size_t n = tts_kx_cstdlib_strlen(text);
      // The bars make whole values match: "|an|" is not in "|ban|and|", though "an" is.
      work[0] = '|';
      tts_kx_cstdlib_memcpy(work + 1, text, n);
      work[n + 1] = '|';
      work[n + 2] = 0;
      const char *list = tts_kx_qrk_id2str(rules->values, cond[3]);
      holds = list != nullptr && tts_kx_cstdlib_strstr(list, work) != nullptr;
    }
    if (cond[0] != 0) holds = !holds;
    if (!holds) return false;
  }
  return true;
}

TAMR_ERROR tts_kx_wapiti_rules_apply(RsrcRecord *rsrc, const CrfRules *rules, CrfTok *tok) {
  KxHeap *heap = rsrc->pHeap;
  tts_kx_wapiti_info(rsrc, "Apply wapiti forcing rules...");
  size_t longest = 0;
  for (TAMR_U32 t = 0; t < tok->len; ++t) {
    for (TAMR_U32 c = 0; c < tok->cnts[t]; ++c) {
      const size_t n = tts_kx_cstdlib_strlen(tok->toks[t][c]);
      longest = n > longest ? n : longest;
    }
  }
  char *work = static_cast<char *>(tts_kx_heap_Alloc(heap, longest + 10));
  if (work == nullptr) return KX_CRF_ERR_NO_MEMORY;
  if (tok->forced == nullptr) tok->forced = tts_kx_heap_New<char *>(heap, tok->len);
  if (tok->forced == nullptr) {
    tts_kx_heap_Free(heap, work);
    return KX_CRF_ERR_NO_MEMORY;
  }
  TAMR_ERROR e = 0;
  for (TAMR_U32 t = 0; e == 0 && t < tok->len; ++t) {
    const char *label = "";
    for (TAMR_U32 r = 0; r < rules->count; ++r) {
      const CrfRule *rule = &rules->rules[r];
      if (rule->label != nullptr && tts_kx__apply_one_rule(rules, rule, tok, t, work)) {
        label = rule->label;
        break;
      }
    }
    // A copy, so the token strings stay valid after the rules are unloaded.
    tok->forced[t] = hlp_Copy(heap, label, tts_kx_cstdlib_strlen(label));
    if (tok->forced[t] == nullptr) e = KX_CRF_ERR_NO_MEMORY;
  }
  tts_kx_heap_Free(heap, work);
  return e;
}

void tts_kx_wapiti_rules_unload(RsrcRecord *rsrc, CrfRules *rules) {
  if (rules == nullptr) return;
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  tts_kx_wapiti_info(rsrc, "Unload wapiti forcing rules...");
  tts_kx_qrk_free(rules->values, 0);
  if (rules->rules != nullptr) {
    // Runs to count, not slots, because slots past count were not filled.
    for (TAMR_U32 i = 0; i < rules->count; ++i) tts_kx_heap_Free(heap, rules->rules[i].label);
  }
  tts_kx_heap_Free(heap, rules->rules);
  tts_kx_heap_Free(heap, rules->pool);
  tts_kx_heap_Free(heap, rules);
}
