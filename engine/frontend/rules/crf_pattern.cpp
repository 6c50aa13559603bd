// Feature patterns of the CRF reader (literal text with copy, test and
// match commands over token columns) and the byte regular-expression
// matcher they use.
#include "frontend/rules/crf_support.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

char *hlp_Copy(KxHeap *heap, const char *text, size_t n) {
  char *s = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (s == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(s, text, n);
  s[n] = 0;
  return s;
}

// ---- Matcher ----

bool hlp_AtomMatches(const char *re, unsigned char c) {
  if (c == 0) return false;
  if (re[0] == '.') return true;
  if (re[0] == '\\' && re[1] != 0) {
    switch (re[1]) {
      case 'a': return tts_kx_cstdlib_isalpha(c) != 0;
      case 'd': return tts_kx_cstdlib_isdigit(c) != 0;
      case 'l': return tts_kx_cstdlib_islower(c) != 0;
      case 'p': return tts_kx_cstdlib_ispunct(c) != 0;
      case 's': return tts_kx_cstdlib_isspace(c) != 0;
      case 'u': return tts_kx_cstdlib_isupper(c) != 0;
      case 'w': return tts_kx_cstdlib_isalnum(c) != 0;
      case 'A': return tts_kx_cstdlib_isalpha(c) == 0;
      case 'D': return tts_kx_cstdlib_isdigit(c) == 0;
      case 'L': return tts_kx_cstdlib_islower(c) == 0;
      case 'P': return tts_kx_cstdlib_ispunct(c) == 0;
      case 'S': return tts_kx_cstdlib_isspace(c) == 0;
      case 'U': return tts_kx_cstdlib_isupper(c) == 0;
      case 'W': return tts_kx_cstdlib_isalnum(c) == 0;
      default: return c == (unsigned char)re[1];
    }
  }
  return c == (unsigned char)re[0];
}

inline int hlp_AtomLength(const char *re) { return (re[0] == '\\' && re[1] != 0) ? 2 : 1; }

inline bool hlp_AtEndAnchor(const char *re) { return re[0] == '$' && re[1] == 0; }

// ---- Matching without backtracking ----
//
// The expression is a sequence of atoms, each taken once, any number of
// times ('*') or at most once ('?'), perhaps followed by the end anchor. Its
// states are the atom positions 0 .. n, n meaning "matched". Threads (a
// state that consumes the next byte, and the start they came from) are kept
// in the order a backtracking matcher would try them: at a '*' the way
// past it before one more repetition, at a '?' the repetition before the
// way past it, earlier starts before later ones. A state reached a second
// time in one step is dropped (its future is the same), and once a thread
// reaches the end, the threads behind it are dropped: the match that a
// thread ahead of it reaches later replaces it. So the answer is the
// backtracking matcher's, found in one pass over the text.

struct RexAtom {
  TAMR_U16 offset;  // of the atom's bytes in the expression
  char quantifier;  // 0, '*' or '?'
};

struct RexThread {
  TAMR_U32 start;
  TAMR_U32 state;
};

struct RexMachine {
  const char *re;
  RexAtom atoms[KX_CRF_REX_MAX_ATOMS];
  TAMR_U32 count;
  bool endAnchor;
  RexThread lists[2][KX_CRF_REX_MAX_ATOMS + 1];
  TAMR_U32 seen[KX_CRF_REX_MAX_ATOMS + 1];  // stamp of the list a state was last added to
  uint8_t pending[KX_CRF_REX_MAX_ATOMS];     // '*' states whose repetition waits
};
static_assert(KX_CRF_REX_MAX_ATOMS < 256, "pending states are bytes");

// Splits the expression into atoms; false when it has more than fit.
bool hlp_Parse(const char *re, RexMachine *m) {
  m->re = re;
  m->count = 0;
  m->endAnchor = false;
  const char *p = re;
  while (p[0] != 0) {
    if (hlp_AtEndAnchor(p)) {
      m->endAnchor = true;
      break;
    }
    if (m->count == KX_CRF_REX_MAX_ATOMS) return false;
    const int n = hlp_AtomLength(p);
    RexAtom &a = m->atoms[m->count++];
    a.offset = (TAMR_U16)(p - re);  // below 3 * KX_CRF_REX_MAX_ATOMS
    a.quantifier = (p[n] == '*' || p[n] == '?') ? p[n] : 0;
    p += n + (a.quantifier != 0 ? 1 : 0);
  }
  return true;
}

// Adds state s, and the states it reaches without a byte, to the list of
// one text position (stamp), in the backtracking order. True when the end
// was reached: nothing may be added behind it.
bool hlp_Add(RexMachine *m, RexThread *list, TAMR_U32 *size, TAMR_U32 s, TAMR_U32 start, TAMR_U32 stamp,
             bool atTextEnd) {
  TAMR_U32 waiting = 0;
  bool ended = false;
  for (;; ++s) {
    if (m->seen[s] == stamp) break;  // a thread ahead already goes on from here
    m->seen[s] = stamp;
    if (s == m->count) {
      if (!m->endAnchor || atTextEnd) {
        list[(*size)++] = RexThread{start, s};
        ended = true;
      }
      break;
    }
    const char q = m->atoms[s].quantifier;
    if (q == '*') {
      m->pending[waiting++] = (uint8_t)s;  // its repetition comes after the way past it
      continue;
    }
    list[(*size)++] = RexThread{start, s};
    if (q != '?') break;
  }
  if (ended) return true;
  while (waiting > 0) list[(*size)++] = RexThread{start, m->pending[--waiting]};
  return false;
}

TAMR_S32 hlp_Run(RexMachine *m, const char *text, bool anchored, TAMR_S32 *length) {
  for (TAMR_U32 s = 0; s <= m->count; ++s) m->seen[s] = 0;
  RexThread *cur = m->lists[0], *next = m->lists[1];
  TAMR_U32 curSize = 0;
  bool curEnded = false;
  TAMR_U32 stamp = 1;
  TAMR_S32 found = -1;
  for (TAMR_U32 j = 0;; ++j) {
    const unsigned char c = (unsigned char)text[j];
    // A start at j goes behind every thread of an earlier start; none is
    // needed once a match is known or one is on its way.
    if (found < 0 && !curEnded && (!anchored || j == 0)) curEnded = hlp_Add(m, cur, &curSize, 0, j, stamp, c == 0);
    if (curSize == 0 && (found >= 0 || anchored || c == 0)) break;
    TAMR_U32 nextSize = 0;
    bool nextEnded = false;
    for (TAMR_U32 t = 0; t < curSize && !nextEnded; ++t) {
      const RexThread th = cur[t];
      if (th.state == m->count) {
        // The best match so far; threads ahead of it may still replace it.
        found = (TAMR_S32)th.start;
        *length = (TAMR_S32)(j - th.start);
        break;
      }
      if (c == 0) continue;
      const RexAtom &a = m->atoms[th.state];
      if (!hlp_AtomMatches(m->re + a.offset, c)) continue;
      const TAMR_U32 after = a.quantifier == '*' ? th.state : th.state + 1;
      nextEnded = hlp_Add(m, next, &nextSize, after, th.start, stamp + 1, text[j + 1] == 0);
    }
    if (c == 0) break;
    RexThread *swap = cur;
    cur = next;
    next = swap;
    curSize = nextSize;
    curEnded = nextEnded;
    ++stamp;
  }
  return found;
}

}  // namespace

TAMR_S32 rex_matchme(const char *re, const char *text) {
  if (re[0] == 0) return 0;
  if (hlp_AtEndAnchor(re)) return text[0] == 0 ? 0 : -1;
  const int atom = hlp_AtomLength(re);
  const char quantifier = re[atom];
  if (quantifier == '*') {
    const char *rest = re + atom + 1;
    for (TAMR_S32 k = 0;; ++k) {
      const TAMR_S32 r = rex_matchme(rest, text + k);
      if (r >= 0) return k + r;
      if (!hlp_AtomMatches(re, (unsigned char)text[k])) return -1;
    }
  }
  if (quantifier == '?') {
    const char *rest = re + atom + 1;
    if (hlp_AtomMatches(re, (unsigned char)text[0])) {
      const TAMR_S32 r = rex_matchme(rest, text + 1);
      if (r >= 0) return 1 + r;
    }
    return rex_matchme(rest, text);
  }
  if (!hlp_AtomMatches(re, (unsigned char)text[0])) return -1;
  const TAMR_S32 r = rex_matchme(re + atom, text + 1);
  return r >= 0 ? 1 + r : -1;
}

TAMR_S32 rex_matchit(const char *re, const char *text, TAMR_S32 *length) {
  for (TAMR_S32 start = 0;; ++start) {
    const TAMR_S32 r = rex_matchme(re, text + start);
    if (r >= 0) {
      *length = r;
      return start;
    }
    if (text[start] == 0) return -1;
  }
}

TAMR_S32 rex_match(const char *re, const char *text, TAMR_S32 *length) {
  TAMR_S32 unused = 0;
  if (length == nullptr) length = &unused;
  *length = 0;
  if (re == nullptr || text == nullptr) return -1;
  const bool anchored = re[0] == '^';
  if (anchored) ++re;
  RexMachine m;
  if (hlp_Parse(re, &m)) {
    TAMR_S32 n = 0;
    const TAMR_S32 at = hlp_Run(&m, text, anchored, &n);
    if (at >= 0) *length = n;
    return at;
  }
  if (anchored) {
    const TAMR_S32 r = rex_matchme(re, text);
    if (r < 0) return -1;
    *length = r;
    return 0;
  }
  return rex_matchit(re, text, length);
}

namespace {

// Warns once per expression about quantifiers that follow no atom.
void hlp_CheckRegex(RsrcRecord *rsrc, const char *re) {
  const char *p = re;
  if (*p == '^') ++p;
  bool atom = false;
  while (*p) {
    if (*p == '*' || *p == '?') {
      if (!atom) {
        tts_kx_wapiti_warning(rsrc, "unescaped * or ? in regexp: %s", re);
        atom = true;
      } else {
        atom = false;
      }
      ++p;
      continue;
    }
    p += hlp_AtomLength(p);
    atom = true;
  }
}

// A number: '-' and digits, converted modulo 2^32; its length, 0 for none.
TAMR_U32 hlp_Number(const char *p, TAMR_S32 *value) {
  TAMR_U32 n = 0;
  while (tts_kx_wapiti_isNum(p[n])) ++n;
  if (n == 0) return 0;
  TAMR_U32 i = p[0] == '-' ? 1 : 0;
  TAMR_U32 acc = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) acc = acc * 10u + (TAMR_U32)(p[i] - '0');
  *value = (TAMR_S32)(p[0] == '-' ? 0u - acc : acc);
  return n;
}

// Appends n bytes to a buffer that starts at 16 bytes and grows by half.
bool hlp_Append(KxHeap *heap, char **buf, size_t *size, size_t *len, const char *text, size_t n, bool lower) {
  size_t want = *size;
  while (*len + n + 1 > want) want += want / 2;
  if (want != *size) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, *buf, want));
    if (grown == nullptr) return false;
    *buf = grown;
    *size = want;
  }
  for (size_t i = 0; i < n; ++i) {
    (*buf)[*len + i] = lower ? (char)tts_kx_cstdlib_tolower((unsigned char)text[i]) : text[i];
  }
  *len += n;
  (*buf)[*len] = 0;
  return true;
}

}  // namespace

TAMR_ERROR tts_kx_pat_comp(RsrcRecord *rsrc, const char *text, CrfPat **out) {
  *out = nullptr;
  if (text == nullptr) return KX_CRF_ERR_INVALID_ARG;
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  // Each '%' starts at most one command and one literal after it.
  size_t most = 1;
  for (const char *p = text; *p; ++p) most += *p == '%' ? 2 : 0;
  CrfPat *pat = tts_kx_heap_New<CrfPat>(heap);
  if (pat == nullptr) return KX_CRF_ERR_NO_MEMORY;
  pat->src = hlp_Copy(heap, text, tts_kx_cstdlib_strlen(text));
  pat->items = tts_kx_heap_New<CrfPatItem>(heap, most);
  if (pat->src == nullptr || pat->items == nullptr) {
    tts_kx_pat_free(rsrc, pat);
    return KX_CRF_ERR_NO_MEMORY;
  }
  const char *p = text;
  while (*p) {
    CrfPatItem *item = &pat->items[pat->nitems++];
    if (*p != '%') {
      const char *q = p;
      while (*q && *q != '%') ++q;
      item->type = 's';
      item->value = hlp_Copy(heap, p, (size_t)(q - p));
      if (item->value == nullptr) {
        tts_kx_pat_free(rsrc, pat);
        return KX_CRF_ERR_NO_MEMORY;
      }
      p = q;
      continue;
    }
    const char letter = p[1];
    item->type = (char)tts_kx_cstdlib_tolower((unsigned char)letter);
    item->caps = letter >= 'A' && letter <= 'Z';
    if (item->type != 'x' && item->type != 't' && item->type != 'm') {
      tts_kx_wapiti_warning(rsrc, "unknown command type: '%c'", letter);
      item->type = '?';
    }
    if (letter == 0) break;
    const char *q = p + 2;
    bool ok = *q == '[';
    if (ok) ++q;
    if (ok && *q == '@') {
      item->absolute = true;
      ++q;
    }
    TAMR_S32 offset = 0, column = 0;
    TAMR_U32 n = ok ? hlp_Number(q, &offset) : 0;
    ok = ok && n > 0;
    if (ok) {
      q += n;
      if (*q) ++q;
      n = hlp_Number(q, &column);
      ok = n > 0;
      q += n;
    }
    if (!ok) {
      tts_kx_wapiti_warning(rsrc, "invalid pattern: %s", text);
    } else {
      item->offset = offset;
      item->column = (TAMR_U32)column;
      if (item->column > pat->ntoks) pat->ntoks = item->column;
      if (item->type == 't' || item->type == 'm') {
        if (q[0] == ',' && q[1] == '"') {
          q += 2;
          const char *start = q;
          while (*q && *q != '"') q += (q[0] == '\\' && q[1] != 0) ? 2 : 1;
          item->value = hlp_Copy(heap, start, (size_t)(q - start));
          if (item->value == nullptr) {
            tts_kx_pat_free(rsrc, pat);
            return KX_CRF_ERR_NO_MEMORY;
          }
          if (*q == '"') {
            ++q;
          } else {
            tts_kx_wapiti_warning(rsrc, "unended argument: %s", text);
          }
          hlp_CheckRegex(rsrc, item->value);
        } else {
          tts_kx_wapiti_warning(rsrc, "missing arg in pattern: %s", text);
        }
      }
      if (*q == ']') {
        ++q;
      } else {
        tts_kx_wapiti_warning(rsrc, "missing end of pattern: %s", text);
      }
    }
    p = q;
  }
  *out = pat;
  return 0;
}

TAMR_ERROR tts_kx_pat_exec_into(RsrcRecord *rsrc, const CrfPat *pat, const CrfTok *tok, TAMR_U32 at, char **buffer,
                                size_t *bufferSize) {
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  if (*buffer == nullptr || *bufferSize < 16) {
    char *fresh = static_cast<char *>(tts_kx_heap_Realloc(heap, *buffer, 16));
    if (fresh == nullptr) return KX_CRF_ERR_NO_MEMORY;
    *buffer = fresh;
    *bufferSize = 16;
  }
  char *buf = *buffer;
  size_t size = *bufferSize, len = 0;
  buf[0] = 0;
  TAMR_ERROR e = 0;
  const int64_t count = tok->len;
  for (TAMR_U32 i = 0; i < pat->nitems && e == 0; ++i) {
    const CrfPatItem *item = &pat->items[i];
    bool ok = true;
    if (item->type == 's') {
      ok = hlp_Append(heap, &buf, &size, &len, item->value, tts_kx_cstdlib_strlen(item->value), false);
    } else if (item->type != '?') {
      int64_t row = item->absolute ? (item->offset < 0 ? count + item->offset : (int64_t)item->offset - 1)
                                   : (int64_t)at + item->offset;
      char outside[6] = "_x-#";
      const char *text = outside;
      if (row < 0) {
        if (row >= -4) outside[3] = (char)('0' - row);
      } else if (row >= count) {
        outside[2] = '+';
        if (row - count < 4) outside[3] = (char)('1' + (row - count));
      } else if (item->column >= tok->cnts[row]) {
        tts_kx_wapiti_warning(rsrc, "missing tokens, cannot apply pattern");
        e = KX_CRF_ERR_INVALID_ARG;
        break;
      } else {
        text = tok->toks[row][item->column];
      }
      TAMR_S32 matched = 0;
      if (item->type == 'x') {
        ok = hlp_Append(heap, &buf, &size, &len, text, tts_kx_cstdlib_strlen(text), item->caps);
      } else if (item->type == 't') {
        const bool hit = rex_match(item->value, text, &matched) >= 0;
        ok = hlp_Append(heap, &buf, &size, &len, hit ? "true" : "false", hit ? 4 : 5, item->caps);
      } else {
        const TAMR_S32 at2 = rex_match(item->value, text, &matched);
        if (at2 >= 0) ok = hlp_Append(heap, &buf, &size, &len, text + at2, (size_t)matched, item->caps);
      }
    }
    if (!ok) e = KX_CRF_ERR_NO_MEMORY;
  }
  *buffer = buf;
  *bufferSize = size;
  return e;
}

TAMR_ERROR tts_kx_pat_exec(RsrcRecord *rsrc, const CrfPat *pat, const CrfTok *tok, TAMR_U32 at, char **out) {
  *out = nullptr;
  char *buf = nullptr;
  size_t size = 0;
  const TAMR_ERROR e = tts_kx_pat_exec_into(rsrc, pat, tok, at, &buf, &size);
  if (e != 0) {
    tts_kx_heap_Free(rsrc != nullptr ? rsrc->pHeap : nullptr, buf);
    return e;
  }
  *out = buf;
  return 0;
}

void tts_kx_pat_free(RsrcRecord *rsrc, CrfPat *pat) {
  if (pat == nullptr) return;
  KxHeap *heap = rsrc != nullptr ? rsrc->pHeap : nullptr;
  if (pat->items != nullptr) {
    for (TAMR_U32 i = 0; i < pat->nitems; ++i) tts_kx_heap_Free(heap, pat->items[i].value);
  }
  tts_kx_heap_Free(heap, pat->items);
  tts_kx_heap_Free(heap, pat->src);
  tts_kx_heap_Free(heap, pat);
}
