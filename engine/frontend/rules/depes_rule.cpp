// One rule at one position: the match part against the layer characters,
// the left and right contexts with a small backtracking matcher (lazy and
// greedy repetition, alternatives, optional parts), and the actions:
// replacement with layer alignment and marker bookkeeping, calls of other
// grams with the rest of the area parked, the dictionary action and the
// external procedures. Every code read is checked against the code size
// and every layer access against the buffers; data out of range sets the
// error status, which stops the module.
//
// Rule code: type byte, then four parts each ended by a byte 0
//   match | left context | right context | action
// action: 1 n (call; n = 1 apply, n = 2 stop the gram) or [22] replacement 0
#include "frontend/rules/depes_grammar.h"
#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace {

constexpr TAMR_S32 kNoPos = -0x7fffffff;

// State of one rule execution.
struct Exec {
  DepesGrammar *g;
  DepesScan *sc;
  TAMR_S32 rule;
  TAMR_U16 layer;      // match layer in use
  TAMR_U16 prevLayer;  // where a switch-back returns
  bool ext20;          // the match was extended to the area end
};

bool hlp_Fail(DepesGrammar *g) {
  g->status = KX_DEPES_STATUS_ERROR;
  return false;
}

// Code byte at pc; past the code the error status is set.
bool hlp_Byte(DepesGrammar *g, TAMR_U32 pc, uint8_t *b) {
  if (pc >= g->codeSize) return hlp_Fail(g);
  *b = g->code[pc];
  return true;
}

// Length of the character in the code at pc (literals and 12/13 operands).
bool hlp_CodeChar(DepesGrammar *g, TAMR_U32 pc, TAMR_U32 *len) {
  if (pc >= g->codeSize) return hlp_Fail(g);
  *len = UTF8_BYTES[g->code[pc]];
  if ((uint64_t)pc + *len > g->codeSize) return hlp_Fail(g);
  return true;
}

bool hlp_LayerOk(DepesGrammar *g, uint8_t layer) {
  if (layer == 0 || layer > g->layerCount) return hlp_Fail(g);
  return true;
}

// Makes (layer, pos) the current character; false when pos is outside the
// buffer.
bool hlp_Load(DepesGrammar *g, TAMR_U16 layer, TAMR_S32 pos) {
  if (pos < 0 || pos >= (TAMR_S32)*g->layerCapacity) return false;
  if (g->cacheValid && g->cachePos == pos && g->cacheLayer == layer) return true;
  TAMR_U32 c = g->utf32Layers[layer][pos];
  g->cacheCode = c;
  g->cacheLen = (uint8_t)depes_loc_Encode(c, g->cacheUtf8);
  g->cacheBucket = (uint8_t)((c > 0x10FFFF ? 0xFFFDu : c) & 63);
  g->cachePos = pos;
  g->cacheLayer = layer;
  g->cacheValid = true;
  return true;
}

bool hlp_SepOrZero(TAMR_U32 c) { return c == 0 || c == KX_DEPES_SEPARATOR; }

bool hlp_SameChar(const DepesGrammar *g, const uint8_t *bytes, TAMR_U32 len) {
  return len == g->cacheLen && tts_kx_cstdlib_memcmp(bytes, g->cacheUtf8, len) == 0;
}

// Position of the character read from pos in direction dir, padding
// skipped when `skip`; kNoPos when it leaves lo ... hi.
TAMR_S32 hlp_Seek(DepesGrammar *g, TAMR_U16 layer, TAMR_S32 pos, int dir, bool skip, TAMR_S32 lo, TAMR_S32 hi) {
  const TAMR_U32 *l = g->utf32Layers[layer];
  if (skip)
    while (pos >= lo && pos <= hi && l[pos] == KX_DEPES_PADDING) pos += dir;
  if (pos < lo || pos > hi) return kNoPos;
  return pos;
}

bool hlp_Contains(const char *bucket, const char *needle, TAMR_U32 len) {
  for (; *bucket; ++bucket) {
    TAMR_U32 i = 0;
    while (i < len && bucket[i] == needle[i]) ++i;
    if (i == len) return true;
  }
  return false;
}

// Membership of the current character in set s (1-based) of class A or B.
bool hlp_InSet(DepesGrammar *g, bool classB, TAMR_U32 s, bool *member) {
  TAMR_U32 count = classB ? g->setCountB : g->setCountA;
  if (s == 0 || s > count) return hlp_Fail(g);
  const char **buckets = classB ? g->bucketsB : g->bucketsA;
  *member = hlp_Contains(buckets[(size_t)(s - 1) * 64 + g->cacheBucket], g->cacheUtf8, g->cacheLen);
  return true;
}

// Element 7: membership in class B set s; the partner's character becomes
// the capture.
bool hlp_MappedSet(DepesGrammar *g, TAMR_U32 s, bool *member) {
  if (!hlp_InSet(g, true, s, member)) return false;
  if (!*member) return true;
  const uint8_t *text = g->setsB + 256 * (size_t)(s - 1);
  const uint8_t *partner = g->setsB + 256 * (size_t)((s - 1) ^ 1);
  for (TAMR_U32 i = 0; i + g->cacheLen <= 256 && text[i] != 0; ++i) {
    if (tts_kx_cstdlib_memcmp(text + i, g->cacheUtf8, g->cacheLen) != 0) continue;
    // The load checked that the offset starts a character of the partner.
    TAMR_U32 m = g->pairMapB[256 * (size_t)(s - 1) + i];
    TAMR_U32 n = UTF8_BYTES[partner[m]];
    tts_kx_cstdlib_memcpy(g->capture, partner + m, n);
    g->capture[n] = 0;
    return true;
  }
  return true;
}

// Test of a variable element (2 or 21) on the current character.
bool hlp_Variable(DepesGrammar *g, uint8_t op, uint8_t v, bool inList, bool *pass) {
  *pass = false;
  if (v == 0 || v > g->varCount) {
    if (!inList) return hlp_Fail(g);
    tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 3, 0,
                       op == 2 ? "warning: pActRule > nr_vars (1)" : "warning: pActRule > nr_vars (2)");
    return true;
  }
  char *value = g->varValues + 5 * (size_t)v;
  const bool sepz = hlp_SepOrZero(g->cacheCode);
  if (op == 21) {
    *pass = !sepz && (value[0] == 0 || !hlp_SameChar(g, (const uint8_t *)value, tts_kx_cstdlib_strlen(value)));
    return true;
  }
  if (value[0] != 0) {
    *pass = !sepz && hlp_SameChar(g, (const uint8_t *)value, tts_kx_cstdlib_strlen(value));
    return true;
  }
  const uint8_t kind = g->varDecl[2 * (size_t)(v - 1)];
  const TAMR_U32 set = (TAMR_U32)g->varDecl[2 * (size_t)(v - 1) + 1] + 1;
  const bool declared = kind == 4 || kind == 5;
  if (sepz && !(inList && !declared)) return true;
  if (declared) {
    bool member = false;
    if (!hlp_InSet(g, kind == 5, set, &member)) return false;
    if (!member) return true;
  }
  tts_kx_cstdlib_memcpy(value, g->cacheUtf8, (size_t)g->cacheLen + 1);
  g->varsBound = true;
  *pass = true;
  return true;
}

// A single-character test (codes 2 to 7, 12, 13, 21) with its operand at
// *pc, on the current character; *pc moves past the operand.
bool hlp_Single(DepesGrammar *g, uint8_t op, TAMR_U32 *pc, bool inList, bool *pass) {
  *pass = false;
  const bool sepz = hlp_SepOrZero(g->cacheCode);
  if (op == 12 || op == 13) {
    TAMR_U32 len = 0;
    if (!hlp_CodeChar(g, *pc, &len)) return false;
    bool same = hlp_SameChar(g, g->code + *pc, len);
    *pc += len;
    *pass = !sepz && (op == 12 ? same : !same);
    return true;
  }
  uint8_t operand = 0;
  if (!hlp_Byte(g, *pc, &operand)) return false;
  *pc += 1;
  if (op == 2 || op == 21) return hlp_Variable(g, op, operand, inList, pass);
  if (sepz) {
    // The set number is still checked.
    bool ignored = false;
    return hlp_InSet(g, op >= 5, operand, &ignored);
  }
  bool member = false;
  if (op == 7) {
    if (!hlp_MappedSet(g, operand, &member)) return false;
    *pass = member;
    return true;
  }
  if (!hlp_InSet(g, op >= 5, operand, &member)) return false;
  *pass = (op == 3 || op == 5) ? member : !member;
  return true;
}

bool hlp_IsSingle(uint8_t op) { return (op >= 2 && op <= 7) || op == 12 || op == 13 || op == 21; }

// Where a list, repeated list or group closes: the next byte `value` at
// or after `from` that is not an operand of the element before it.
bool hlp_FindClose(DepesGrammar *g, TAMR_U32 from, uint8_t value, TAMR_U32 *at) {
  auto takesOperand = [](uint8_t b) { return (b >= 2 && b <= 6) || b == 9 || b == 10 || b == 21; };
  auto takesOperand2 = [](uint8_t b) { return (b >= 2 && b <= 6) || b == 9 || b == 10 || b == 14 || b == 15 || b == 21; };
  for (TAMR_U32 k = from; k < g->codeSize; ++k) {
    if (g->code[k] != value) continue;
    const uint8_t b1 = k >= 1 ? g->code[k - 1] : 0;
    const uint8_t b2 = k >= 2 ? g->code[k - 2] : 0;
    if (takesOperand(b1) && !takesOperand2(b2)) continue;
    *at = k;
    return true;
  }
  return hlp_Fail(g);
}

// The next `value` marker at or after `from` whose operand is 0 (the end
// of a group "9 0" or of an optional part "10 0").
bool hlp_FindEnd(DepesGrammar *g, TAMR_U32 from, uint8_t value, TAMR_U32 *at) {
  for (;;) {
    TAMR_U32 k = 0;
    if (!hlp_FindClose(g, from, value, &k)) return false;
    uint8_t n = 0;
    if (!hlp_Byte(g, k + 1, &n)) return false;
    if (n == 0) {
      *at = k;
      return true;
    }
    from = k + 2;
  }
}

// Every test of the list from..close-1 on the character at pos of `layer`.
bool hlp_List(DepesGrammar *g, TAMR_U32 from, TAMR_U32 close, TAMR_S32 pos, TAMR_U16 layer, bool *pass) {
  *pass = false;
  TAMR_U16 lay = layer, prev = layer;
  if (!hlp_Load(g, lay, pos)) return true;
  TAMR_U32 pc = from;
  while (pc < close) {
    const uint8_t op = g->code[pc];
    if (hlp_IsSingle(op)) {
      ++pc;
      bool ok = false;
      if (!hlp_Single(g, op, &pc, true, &ok)) return false;
      if (!ok) return true;
    } else if (op == 14 || op == 16) {
      uint8_t l = 0;
      if (!hlp_Byte(g, pc + 1, &l) || !hlp_LayerOk(g, l)) return false;
      prev = lay;
      lay = (TAMR_U16)(l - 1);
      pc += 2;
      if (!hlp_Load(g, lay, pos) || hlp_SepOrZero(g->cacheCode)) return true;
    } else if (op == 15 || op == 17) {
      lay = prev;
      ++pc;
      if (!hlp_Load(g, lay, pos)) return true;
    } else {
      pc += 2;  // not a test: skipped with its operand
    }
  }
  *pass = true;
  return true;
}

// Repetition limit of elements 11 and 18.
TAMR_U32 hlp_RepMax(uint8_t max) { return max == 220 ? 5000u : max; }

// Greedy repeated list (11) or repeated single element (18) at *pc (the
// element code); reads from *pos in direction dir within lo ... hi.
bool hlp_Repeat(Exec &x, TAMR_U32 *pc, TAMR_S32 *pos, int dir, bool skip, TAMR_S32 lo, TAMR_S32 hi, bool *pass) {
  DepesGrammar *g = x.g;
  *pass = false;
  uint8_t op = 0, min = 0, max = 0;
  if (!hlp_Byte(g, *pc, &op) || !hlp_Byte(g, *pc + 1, &min) || !hlp_Byte(g, *pc + 2, &max)) return false;
  TAMR_U32 listFrom = *pc + 3, close = 0, next = 0;
  uint8_t elem = 0;
  if (op == 11) {
    if (!hlp_FindClose(g, listFrom, 11, &close)) return false;
    next = close + 1;
  } else {
    if (!hlp_Byte(g, listFrom, &elem)) return false;
    if (!(elem == 2 || (elem >= 3 && elem <= 6) || elem == 12 || elem == 13 || elem == 21)) return hlp_Fail(g);
    TAMR_U32 len = 1;
    if ((elem == 12 || elem == 13) && !hlp_CodeChar(g, listFrom + 1, &len)) return false;
    if (elem != 12 && elem != 13 && listFrom + 1 >= g->codeSize) return hlp_Fail(g);
    next = listFrom + 1 + len;
  }
  const TAMR_U32 most = hlp_RepMax(max);
  TAMR_U32 count = 0;
  TAMR_S32 q = *pos;
  if (q < 0 && dir > 0)
    tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 3, 0, "warning: nr < 0 (2)");
  while (count < most) {
    TAMR_S32 at = hlp_Seek(g, x.layer, q, dir, skip, lo, hi);
    if (at == kNoPos) break;
    bool ok = false;
    if (op == 11) {
      if (!hlp_List(g, listFrom, close, at, x.layer, &ok)) return false;
    } else {
      if (!hlp_Load(g, x.layer, at)) break;
      TAMR_U32 opc = listFrom + 1;
      if (!hlp_Single(g, elem, &opc, false, &ok)) return false;
    }
    if (!ok) break;
    q = at + dir;
    ++count;
  }
  *pc = next;
  if (count < min) return true;
  *pos = q;
  *pass = true;
  return true;
}

// One element of the match part or a context that reads one character
// (codes 2 to 7, 12, 13, 21 and literals), at *pos.
bool hlp_OneChar(Exec &x, uint8_t op, TAMR_U32 *pc, TAMR_S32 *pos, int dir, bool skip, TAMR_S32 lo, TAMR_S32 hi,
                 bool literal, bool *pass) {
  DepesGrammar *g = x.g;
  *pass = false;
  TAMR_S32 at = hlp_Seek(g, x.layer, *pos, dir, skip, lo, hi);
  if (literal) {
    TAMR_U32 len = 0;
    if (!hlp_CodeChar(g, *pc, &len)) return false;
    const TAMR_U32 start = *pc;
    *pc += len;
    if (at == kNoPos || !hlp_Load(g, x.layer, at)) return true;
    *pass = g->cacheCode != 0 && hlp_SameChar(g, g->code + start, len);
  } else {
    ++*pc;
    if (at == kNoPos || !hlp_Load(g, x.layer, at)) {
      // Operands are still read so that a bad one is reported.
      if (op == 12 || op == 13) {
        TAMR_U32 len = 0;
        if (!hlp_CodeChar(g, *pc, &len)) return false;
        *pc += len;
      } else if (!hlp_Byte(g, (*pc)++, &op)) {
        return false;
      }
      return true;
    }
    if (!hlp_Single(g, op, pc, false, pass)) return false;
  }
  if (*pass) *pos = at + dir;
  return true;
}

// The match part from `start`; *b receives the position after the match.
bool hlp_MatchPart(Exec &x, TAMR_U32 *pc, TAMR_S32 start, bool skipFromStart, TAMR_S32 *b, bool *pass) {
  DepesGrammar *g = x.g;
  *pass = false;
  TAMR_S32 pos = start;
  const TAMR_S32 hi = x.sc->end;
  bool step = skipFromStart, noSkip = false;
  for (;;) {
    uint8_t op = 0;
    if (!hlp_Byte(g, *pc, &op)) return false;
    if (op == 0) {
      ++*pc;
      *b = pos;
      *pass = true;
      return true;
    }
    const bool skip = step && !noSkip;
    noSkip = false;
    bool ok = true;
    switch (op) {
      case 14:
      case 16: {
        uint8_t l = 0;
        if (!hlp_Byte(g, *pc + 1, &l) || !hlp_LayerOk(g, l)) return false;
        x.prevLayer = x.layer;
        x.layer = (TAMR_U16)(l - 1);
        *pc += 2;
        noSkip = true;
        break;
      }
      case 15:
      case 17:
        x.layer = x.prevLayer;
        ++*pc;
        noSkip = true;
        break;
      case 19:
        ++*pc;
        break;
      case 20:
        pos = x.sc->end;
        x.ext20 = true;
        ++*pc;
        break;
      case 8: {
        TAMR_U32 close = 0;
        if (!hlp_FindClose(g, *pc + 1, 8, &close)) return false;
        TAMR_S32 at = hlp_Seek(g, x.layer, pos, 1, skip, 0, hi);
        ok = false;
        if (at != kNoPos && !hlp_List(g, *pc + 1, close, at, x.layer, &ok)) return false;
        if (ok) pos = at + 1;
        *pc = close + 1;
        break;
      }
      case 11:
      case 18:
        if (!hlp_Repeat(x, pc, &pos, 1, skip, 0, hi, &ok)) return false;
        break;
      default:
        if (!hlp_OneChar(x, op, pc, &pos, 1, skip, 0, hi, !hlp_IsSingle(op), &ok)) return false;
        break;
    }
    if (!ok) return true;
    step = true;
  }
}

bool hlp_Push(DepesGrammar *g, TAMR_S32 *count, const DepesChoice &c) {
  if (*count >= KX_DEPES_MAX_CHOICES) return hlp_Fail(g);  // more choice points than kept
  g->choices[(*count)++] = c;
  return true;
}

// Resumes the most recent choice point; false (without status) when none
// is left.
bool hlp_Backtrack(Exec &x, TAMR_S32 *count, TAMR_U32 *pc, TAMR_S32 *pos, bool *noSkip, int dir, TAMR_S32 hi) {
  DepesGrammar *g = x.g;
  while (*count > 0 && g->status == 0) {
    DepesChoice &c = g->choices[*count - 1];
    x.layer = c.layer;
    x.prevLayer = c.prevLayer;
    if (c.kind == 8) {
      if (c.counter < c.max) {
        if (c.pos < 0) tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 3, 0, "warning: nr < 0 (1)");
        TAMR_S32 at = hlp_Seek(g, x.layer, c.pos, dir, !c.noSkip, 0, hi);
        bool ok = false;
        if (at != kNoPos && !hlp_List(g, c.pc, c.close, at, x.layer, &ok)) return false;
        if (ok) {
          ++c.counter;
          c.pos = at + dir;
          c.noSkip = false;
          *pos = c.pos;
          *pc = c.close + 1;
          *noSkip = false;
          return true;
        }
      }
      --*count;
    } else if (c.kind == 9) {
      TAMR_U32 k = 0;
      uint8_t n = 0;
      if (!hlp_FindClose(g, c.pc, 9, &k) || !hlp_Byte(g, k + 1, &n)) return false;
      if (n == 0) {
        --*count;
        continue;
      }
      c.counter = n;
      c.pc = k + 2;
      *pos = c.pos;
      *pc = c.pc;
      *noSkip = c.noSkip;
      return true;
    } else {
      *pos = c.pos;
      *pc = c.pc;
      *noSkip = c.noSkip;
      --*count;
      return true;
    }
  }
  return false;
}

// A context from *pc, reading from `start` in direction dir.
bool hlp_Context(Exec &x, TAMR_U32 *pc, TAMR_S32 start, int dir, bool *pass) {
  DepesGrammar *g = x.g;
  *pass = false;
  x.layer = x.prevLayer = x.sc->matchLayer;
  const TAMR_S32 hi = (TAMR_S32)*g->layerCapacity - 1;
  TAMR_S32 pos = start, count = 0;
  bool noSkip = false;
  for (;;) {
    uint8_t op = 0;
    if (!hlp_Byte(g, *pc, &op)) return false;
    if (op == 0) {
      ++*pc;
      *pass = true;
      return true;
    }
    const bool skip = !noSkip;
    noSkip = false;
    if (pos < 0 && op != 9 && op != 10 && op != 14 && op != 15 && op != 16 && op != 17)
      tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 3, 0, "warning: nr < 0 (1)");
    bool ok = true;
    switch (op) {
      case 8: {
        uint8_t min = 0, max = 0;
        TAMR_U32 close = 0;
        if (!hlp_Byte(g, *pc + 1, &min) || !hlp_Byte(g, *pc + 2, &max) || !hlp_FindClose(g, *pc + 3, 8, &close))
          return false;
        TAMR_S32 q = pos;
        for (TAMR_U32 i = 0; i < min && ok; ++i) {
          TAMR_S32 at = hlp_Seek(g, x.layer, q, dir, i == 0 ? skip : true, 0, hi);
          ok = false;
          if (at != kNoPos && !hlp_List(g, *pc + 3, close, at, x.layer, &ok)) return false;
          if (ok) q = at + dir;
        }
        if (ok) {
          DepesChoice c{8, false, x.layer, x.prevLayer, *pc + 3, close, q, min, max};
          if (!hlp_Push(g, &count, c)) return false;
          pos = q;
        }
        *pc = close + 1;
        break;
      }
      case 9: {
        uint8_t n = 0;
        if (!hlp_Byte(g, *pc + 1, &n)) return false;
        if (n == 1) {
          DepesChoice c{9, !skip, x.layer, x.prevLayer, *pc + 2, 0, pos, 1, 0};
          if (!hlp_Push(g, &count, c)) return false;
          *pc += 2;
        } else if (n == 0) {
          *pc += 2;
        } else {
          // The alternative before this marker matched: the group holds.
          TAMR_U32 end = 0;
          if (!hlp_FindEnd(g, *pc + 2, 9, &end)) return false;
          *pc = end + 2;
        }
        noSkip = !skip;
        break;
      }
      case 10: {
        uint8_t f = 0;
        if (!hlp_Byte(g, *pc + 1, &f)) return false;
        if (f != 0) {
          TAMR_U32 end = 0;
          if (!hlp_FindEnd(g, *pc + 2, 10, &end)) return false;
          DepesChoice c{10, !skip, x.layer, x.prevLayer, *pc + 2, 0, pos, 0, 0};
          if (!hlp_Push(g, &count, c)) return false;
          *pc = end + 2;
        } else {
          *pc += 2;
        }
        noSkip = !skip;
        break;
      }
      case 11:
      case 18:
        if (!hlp_Repeat(x, pc, &pos, dir, skip, 0, hi, &ok)) return false;
        break;
      case 14:
      case 16: {
        uint8_t l = 0;
        if (!hlp_Byte(g, *pc + 1, &l) || !hlp_LayerOk(g, l)) return false;
        x.prevLayer = x.layer;
        x.layer = (TAMR_U16)(l - 1);
        *pc += 2;
        noSkip = true;
        break;
      }
      case 15:
      case 17:
        x.layer = x.prevLayer;
        ++*pc;
        noSkip = true;
        break;
      case 19: {
        TAMR_S32 at = hlp_Seek(g, x.layer, pos, dir, true, 0, hi);
        ok = at != kNoPos;
        if (ok) pos = at;
        ++*pc;
        break;
      }
      default: {
        const bool literal = !hlp_IsSingle(op) || op == 7;
        if (!hlp_OneChar(x, op, pc, &pos, dir, skip, 0, hi, literal, &ok)) return false;
        break;
      }
    }
    if (g->status != 0) return false;
    if (!ok && !hlp_Backtrack(x, &count, pc, &pos, &noSkip, dir, hi)) return g->status == 0;
  }
}

void hlp_Trace(DepesGrammar *g, DepesScan *sc, TAMR_S32 rule) {
  KxLog *log = g->rsrc->pLog;
  const TAMR_S32 first = g->depthFirstRule[g->depth];
  tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 6, 0, "Rule number %d", (int)(rule + 2 - first));
  for (TAMR_S16 l = 0; l < g->layerCount; ++l) {
    TAMR_U32 written = 0;
    tts_kx_utf8_Utf32ToUtf8(g->utf32Layers[l] + sc->start, (TAMR_U32)(sc->end - sc->start + 1), g->utf8Layers[l],
                            *g->layerCapacity, &written);
    tts_kx_log_OutText(log, &tts_kx_modInfoFeDepes, 6, 0, "%.*s", (int)written, g->utf8Layers[l]);
  }
}

void hlp_Applied(Exec &x, TAMR_S32 advance) {
  x.sc->applied = true;
  x.sc->advance = advance;
  depes_loc_ClearCache(x.g);
  if (x.g->logLevel > 5) hlp_Trace(x.g, x.sc, x.rule);
}

// Code point of the UTF-8 character at p (len bytes, lead-byte length).
TAMR_U32 hlp_Decode(const uint8_t *p, TAMR_U32 len) {
  TAMR_U32 written = 0, c = 0;
  tts_kx_utf8_Utf8ToUtf32_Tolerant((const char *)p, len, &c, 1, &written);
  return written ? c : 0;
}

// ---- replacement ----

struct Writer {
  Exec &x;
  TAMR_S32 p, b;  // match range p ... b-1
  TAMR_S32 e0;    // area end before the replacement
  TAMR_S32 w;     // write position
  TAMR_S32 al;    // alignment point
  TAMR_U16 cur;   // layer written

  // End of the layers other than `cur`, and of `cur`.
  TAMR_S32 OtherEnd() const { return e0 + (al - b); }
  TAMR_S32 CurEnd() const { return OtherEnd() + (w > al ? w - al : 0); }

  bool Write(TAMR_U32 c) {
    DepesGrammar *g = x.g;
    TAMR_U32 *l = g->utf32Layers[cur];
    if (w < al) {
      l[w] = c;
    } else {
      const TAMR_S32 end = CurEnd();
      if (!depes_loc_Room(g, cur, end + 1)) return false;
      tts_kx_cstdlib_memmove(l + w + 1, l + w, (size_t)(end - w + 1) * sizeof(TAMR_U32));
      l[w] = c;
    }
    ++w;
    return true;
  }
  // Inserts '~' (0 marker bytes) at the alignment point of every layer but
  // `cur` up to the write position.
  bool PadOthers() {
    if (w <= al) return true;
    DepesGrammar *g = x.g;
    const TAMR_S32 d = w - al, end = OtherEnd();
    for (TAMR_S32 l = 0; l <= g->layerCount; ++l) {
      if (l == cur) continue;
      if (!depes_loc_Room(g, (TAMR_U32)l, end + d)) return false;
      if (l == g->layerCount) {
        tts_kx_cstdlib_memmove(g->markers + al + d, g->markers + al, (size_t)(end - al + 1));
        tts_kx_cstdlib_memset(g->markers + al, 0, (size_t)d);
      } else {
        TAMR_U32 *t = g->utf32Layers[l];
        tts_kx_cstdlib_memmove(t + al + d, t + al, (size_t)(end - al + 1) * sizeof(TAMR_U32));
        for (TAMR_S32 i = al; i < w; ++i) t[i] = KX_DEPES_PADDING;
      }
    }
    al = w;
    return true;
  }
  // Removes the rest of the matched range from every layer and folds the
  // removed marker bytes into the position that follows them.
  void RemoveRest() {
    DepesGrammar *g = x.g;
    for (TAMR_S16 l = 0; l < g->layerCount; ++l) {
      TAMR_U32 *t = g->utf32Layers[l];
      tts_kx_cstdlib_memmove(t + w, t + al, (size_t)(e0 - al + 1) * sizeof(TAMR_U32));
    }
    uint8_t *m = g->markers;
    uint8_t sum = 0;
    for (TAMR_S32 i = w; i < al; ++i) sum = (uint8_t)(sum + m[i]);
    tts_kx_cstdlib_memmove(m + w, m + al, (size_t)(e0 - al + 1));
    m[w] = (uint8_t)(m[w] + sum);
  }
};

void hlp_Replace(Exec &x, TAMR_U32 pc, TAMR_S32 p, TAMR_S32 b) {
  DepesGrammar *g = x.g;
  DepesScan *sc = x.sc;
  uint8_t op = 0;
  if (!hlp_Byte(g, pc, &op)) return;
  const bool padded = op == 22;
  if (padded) ++pc;
  const TAMR_S32 padLen = g->paddedLengths[x.rule];
  const TAMR_S32 padCount = padded && b - p > padLen ? b - p - padLen : 0;
  depes_loc_Count(g, sc, p, b, -1);
  Writer wr{x, p, b, sc->end, p, b, sc->outLayer};
  for (;;) {
    if (!hlp_Byte(g, pc, &op)) return;
    ++pc;
    if (op == 0) break;
    switch (op) {
      case 2: {
        uint8_t v = 0;
        if (!hlp_Byte(g, pc++, &v)) return;
        if (v == 0 || v > g->varCount) {
          tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 3, 0, "warning: pActRule > nr_vars (3)");
          g->status = KX_DEPES_STATUS_ERROR;
          return;
        }
        const char *value = g->varValues + 5 * (size_t)v;
        if (value[0] != 0 && !wr.Write(hlp_Decode((const uint8_t *)value, tts_kx_cstdlib_strlen(value)))) return;
        break;
      }
      case 7:
        if (g->capture[0] != 0 &&
            !wr.Write(hlp_Decode((const uint8_t *)g->capture, tts_kx_cstdlib_strlen(g->capture))))
          return;
        break;
      case 19:
        for (TAMR_S32 i = 0; i < padCount; ++i)
          if (!wr.Write(KX_DEPES_PADDING)) return;
        break;
      case 14:
      case 16: {
        uint8_t l = 0;
        if (!hlp_Byte(g, pc++, &l) || !hlp_LayerOk(g, l) || !wr.PadOthers()) return;
        wr.cur = (TAMR_U16)(l - 1);
        break;
      }
      case 15:
      case 17:
        if (!wr.PadOthers()) return;
        wr.cur = sc->outLayer;
        break;
      default: {
        TAMR_U32 len = 0;
        if (!hlp_CodeChar(g, pc - 1, &len)) return;
        if (!wr.Write(hlp_Decode(g->code + pc - 1, len))) return;
        pc += len - 1;
        break;
      }
    }
  }
  if (wr.w < wr.al) {
    wr.RemoveRest();
    sc->end = wr.e0 - (wr.al - wr.w);
  } else {
    if (!wr.PadOthers()) return;
    sc->end = wr.e0 + (wr.w - b);
  }
  depes_loc_Count(g, sc, p, wr.w, 1);
  hlp_Applied(x, wr.w - p - 1);
}

// ---- calls ----

// Writes the looked-up pieces over the layers from p; the new area end
// goes to *end. False when the rule does not apply.
bool hlp_Dictionary(Exec &x, TAMR_U32 gram, TAMR_S32 p, TAMR_S32 b, TAMR_S32 *end) {
  DepesGrammar *g = x.g;
  if (g->dct == nullptr || g->dct->LookupUtf == nullptr) return false;
  const size_t size = 5 * (size_t)(b - p) + 1;
  char *key = (char *)tts_kx_heap_Alloc(g->heap, size);
  if (key == nullptr) {
    g->status = KX_DEPES_STATUS_NO_MEMORY;
    return false;
  }
  size_t k = 0;
  for (TAMR_S32 i = p; i < b; ++i) k += depes_loc_Encode(g->utf32Layers[0][i], key + k);
  key[k] = 0;
  char **results = nullptr;
  TAMR_U16 selector = KX_DEPES_DCT_FIRST_ENTRY;
  uint8_t separator = 0;
  TAMR_ERROR e = g->dct->LookupUtf(g->hDct, g->gramStrings[gram - 1], key, &results, &selector, &separator);
  tts_kx_heap_Free(g->heap, key);
  if (e != 0 || selector != 1 || results == nullptr || results[0] == nullptr) return false;
  const uint8_t *piece = (const uint8_t *)results[0];
  bool more = true;
  TAMR_S32 maxEnd = p;
  for (TAMR_S16 l = 0; l < g->layerCount; ++l) {
    TAMR_S32 layerEnd = b;
    if (more) {
      TAMR_U32 len = 0;
      while (piece[len] != 0 && (separator == 0 || piece[len] != separator)) ++len;
      if (len > 0) {
        TAMR_S32 chars = 0;
        for (TAMR_U32 i = 0; i < len; i += UTF8_BYTES[piece[i]]) ++chars;
        if (!depes_loc_Room(g, (TAMR_U32)l, p + chars)) return false;
        TAMR_U32 *t = g->utf32Layers[l];
        TAMR_S32 w = p;
        for (TAMR_U32 i = 0; i < len;) {
          TAMR_U32 n = UTF8_BYTES[piece[i]];
          if (n > len - i) n = len - i;
          t[w++] = hlp_Decode(piece + i, n);
          i += n;
        }
        layerEnd = w;
      }
      more = piece[len] != 0;
      piece += len + (more ? 1 : 0);
    }
    g->pieceEnds[l] = layerEnd;
    if (layerEnd > maxEnd) maxEnd = layerEnd;
  }
  for (TAMR_S32 l = 0; l <= g->layerCount; ++l)
    if (!depes_loc_Room(g, (TAMR_U32)l, maxEnd)) return false;
  for (TAMR_S16 l = 0; l < g->layerCount; ++l)
    for (TAMR_S32 i = g->pieceEnds[l]; i < maxEnd; ++i) g->utf32Layers[l][i] = KX_DEPES_PADDING;
  for (TAMR_S32 i = b; i < maxEnd; ++i) g->markers[i] = 0;
  *end = maxEnd;
  return true;
}

void hlp_Call(Exec &x, uint8_t gram, TAMR_S32 p, TAMR_S32 b) {
  DepesGrammar *g = x.g;
  DepesScan *sc = x.sc;
  if (gram == 0 || gram > g->gramCount || g->depth + 1 >= KX_DEPES_MAX_DEPTH) {
    g->status = KX_DEPES_STATUS_ERROR;
    return;
  }
  const uint8_t kind = g->gramKinds[gram - 1];
  depes_loc_Count(g, sc, p, b, -1);
  // Park the rest of the area (b ... end with its separator) at the end
  // of the free space of every layer and of the markers.
  const TAMR_S32 parked = sc->end - b + 1;
  for (TAMR_S32 l = 0; l <= g->layerCount; ++l) {
    const TAMR_S32 to = (TAMR_S32)g->park[l] - parked;
    if (l == g->layerCount)
      tts_kx_cstdlib_memmove(g->markers + to, g->markers + b, (size_t)parked);
    else
      tts_kx_cstdlib_memmove(g->utf32Layers[l] + to, g->utf32Layers[l] + b, (size_t)parked * sizeof(TAMR_U32));
    g->park[l] = (TAMR_U16)to;
  }
  sc->end = b;
  ++g->depth;
  TAMR_S32 e = b;
  bool applied = false;
  const bool ranGram = kind <= 2;
  if (ranGram) {
    TAMR_S32 any = tts_kx_INFERENCE(g, gram, p + 1, &e);
    applied = kind == 0 || (kind == 2 && any != 0);
  } else if (kind == 3) {
    applied = hlp_Dictionary(x, gram, p, b, &e);
  } else {
    TAMR_S32 s = p;
    applied = tts_kx_pfExt[kind](g, &s, &e, g->depth) != 0;
  }
  --g->depth;
  // Never let the range reach the parked text, whatever happened.
  TAMR_S32 newEnd = e < p ? p : e;
  for (TAMR_S32 l = 0; l <= g->layerCount; ++l)
    if (newEnd > (TAMR_S32)g->park[l] - 1) newEnd = (TAMR_S32)g->park[l] - 1;
  if (!ranGram && newEnd < b && newEnd >= 1) {
    uint8_t *m = g->markers;
    for (TAMR_S32 i = newEnd; i < b; ++i) {
      m[newEnd - 1] = (uint8_t)(m[newEnd - 1] + m[i]);
      m[i] = 0;
    }
  }
  depes_loc_Count(g, sc, p, newEnd, 1);
  for (TAMR_S32 l = 0; l <= g->layerCount; ++l) {
    const TAMR_S32 from = g->park[l];
    if (l == g->layerCount)
      tts_kx_cstdlib_memmove(g->markers + newEnd, g->markers + from, (size_t)parked);
    else
      tts_kx_cstdlib_memmove(g->utf32Layers[l] + newEnd, g->utf32Layers[l] + from, (size_t)parked * sizeof(TAMR_U32));
    g->park[l] = (TAMR_U16)(from + parked);
  }
  sc->end = newEnd + parked - 1;
  depes_loc_ClearCache(g);
  if (g->status != 0) return;
  if (applied) hlp_Applied(x, newEnd - p - 1 + (x.ext20 ? 1 : 0));
}

void hlp_Action(Exec &x, TAMR_U32 pc, TAMR_S32 p, TAMR_S32 b) {
  DepesGrammar *g = x.g;
  uint8_t op = 0;
  if (!hlp_Byte(g, pc, &op)) return;
  if (op != 1) {
    hlp_Replace(x, pc, p, b);
    return;
  }
  uint8_t n = 0;
  if (!hlp_Byte(g, pc + 1, &n)) return;
  if (n == 1) {
    hlp_Applied(x, b - p - 1);
  } else if (n == 2) {
    x.sc->stop = true;
    hlp_Applied(x, b - p - 1);
  } else {
    hlp_Call(x, n, p, b);
  }
}

}  // namespace

void depes_loc_ExecRule(DepesGrammar *g, DepesScan *sc, TAMR_S32 rule, TAMR_S32 pos, bool firstTested) {
  // A right-to-left scan with the first-character test starts one place
  // past the closing separator: there is nothing to rewrite.
  if (pos > sc->end) return;
  Exec x{g, sc, rule, sc->matchLayer, sc->matchLayer, false};
  const TAMR_U32 off = depes_loc_U32(g->ruleOffsets, (TAMR_U32)rule);
  TAMR_U32 pc = off + (firstTested ? 1 : 0);
  g->capture[0] = 0;
  TAMR_S32 b = pos;
  bool ok = false;
  if (hlp_MatchPart(x, &pc, firstTested ? pos + 1 : pos, firstTested, &b, &ok) && ok &&
      hlp_Context(x, &pc, pos - 1, -1, &ok) && ok && hlp_Context(x, &pc, b, 1, &ok) && ok) {
    // The closing separator is never part of a rewritten range.
    const TAMR_S32 rangeEnd = b > sc->end ? sc->end : b;
    hlp_Action(x, pc, pos, rangeEnd);
  }
  if (g->status != 0) {
    sc->applied = true;
    sc->advance = sc->end;
  }
  if (g->varsBound) {
    tts_kx_cstdlib_memset(g->varValues, 0, ((size_t)g->varCount + 1) * 5);
    g->varsBound = false;
  }
}
