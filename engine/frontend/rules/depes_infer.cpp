// Running modules and grams of a rewrite grammar: the UTF-8 / code-point
// conversion of the layers around each gram of a module, the framing of a
// gram's area by separators, the rule loop with its types (direction,
// first-character test, stop-at-first, blocks, layer rules), the
// byte-occurrence prefilter and the scan advance.
#include "frontend/rules/depes_grammar.h"
#include "platform/cstdlib.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace {

// First UTF-8 byte of a code point, as depes_loc_Encode writes it.
uint8_t hlp_LeadByte(TAMR_U32 c) {
  if (c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) return (uint8_t)c;
  if (c < 0x800) return (uint8_t)(0xC0 | (c >> 6));
  if (c < 0x10000) return (uint8_t)(0xE0 | (c >> 12));
  return (uint8_t)(0xF0 | (c >> 18));
}

// Type bytes 101 to 116 and 199 act as 1 to 16 and 99; 0 marks a rule to skip.
uint8_t hlp_NormType(uint8_t t) {
  if (t >= 101 && t <= 116) t = (uint8_t)(t - 100);
  if (t == 199) t = 99;
  if ((t >= 1 && t <= 16) || t == 99) return t;
  return 0;
}

// Moves n elements of a layer (index layerCount: the markers).
void hlp_Move(DepesGrammar *g, TAMR_U32 layer, TAMR_S32 dst, TAMR_S32 src, TAMR_S32 n) {
  if (n <= 0 || dst == src) return;
  if (layer == (TAMR_U32)g->layerCount)
    tts_kx_cstdlib_memmove(g->markers + dst, g->markers + src, (size_t)n);
  else
    tts_kx_cstdlib_memmove(g->utf32Layers[layer] + dst, g->utf32Layers[layer] + src, (size_t)n * sizeof(TAMR_U32));
}

void hlp_ContextLens(DepesGrammar *g, DepesScan *sc, TAMR_S32 rule) {
  tts_kx_GetContextLenInNrChars(g->utf32Layers[sc->matchLayer], sc->start, sc->end, g->leftSizes[rule],
                                g->rightSizes[rule], &sc->leftLen, &sc->rightLen);
}

bool hlp_Halted(const DepesGrammar *g, const DepesScan *sc) { return g->status != 0 || sc->stop; }

// Next position of a left-to-right scan after trying position p; never
// stays on p unless the area shrank there.
TAMR_S32 hlp_NextLtr(const DepesScan *sc, TAMR_S32 p, TAMR_S32 advance, TAMR_S32 endBefore) {
  if (advance == KX_DEPES_NO_ADVANCE) return p + 1;
  TAMR_S32 np = p + advance + 1;
  if (np <= p) np = sc->end < endBefore ? p : p + 1;
  return np;
}

// The byte a character must begin with for the rule to have a chance: the
// first code byte when the match begins with a literal (0 otherwise). A
// literal compares the character's UTF-8 bytes, so a character with
// another first byte fails it; the test only saves entering the rule.
uint8_t hlp_LiteralLead(const DepesGrammar *g, TAMR_S32 rule) {
  const TAMR_U32 off = depes_loc_U32(g->ruleOffsets, (TAMR_U32)rule);
  if (off >= g->codeSize) return 0;
  const uint8_t b = g->code[off];
  return (b == 1 || b == 9 || b == 10 || b >= 22) ? b : 0;
}

// Scans one simple rule (types 1 to 8); true when a stop-at-first type
// applied.
//
// Types 1 to 4 test the rule's first code byte against the lead byte of the
// character before the scan position P (P - 1, which at the area start is
// the opening separator); the match then goes on with the second code byte
// at P + 1 and counts from P. Their right-to-left scans start one place
// further right, so that the test covers the last position the right
// context leaves.
bool hlp_ScanSimple(DepesGrammar *g, DepesScan *sc, uint8_t type, TAMR_S32 rule) {
  const TAMR_U32 off = depes_loc_U32(g->ruleOffsets, (TAMR_U32)rule);
  const bool firstTest = type <= 4;
  if (firstTest && off >= g->codeSize) {
    g->status = KX_DEPES_STATUS_ERROR;
    return false;
  }
  const uint8_t first = firstTest ? g->code[off] : hlp_LiteralLead(g, rule);
  const bool ltr = (type & 1) != 0;
  const bool stopAtFirst = type == 3 || type == 4 || type == 7 || type == 8;
  const TAMR_S32 lo = sc->start + sc->leftLen;
  const TAMR_S32 rtlShift = firstTest && !ltr ? 1 : 0;
  TAMR_S32 p = ltr ? lo : sc->end - sc->rightLen + rtlShift;
  while (!hlp_Halted(g, sc) && (ltr ? p <= sc->end - sc->rightLen : p >= lo)) {
    const TAMR_S32 endBefore = sc->end;
    sc->pos = p;
    sc->advance = KX_DEPES_NO_ADVANCE;
    // p >= lo >= start >= 1: the test position p - 1 is inside the frame.
    const TAMR_U32 tested = g->utf32Layers[sc->matchLayer][firstTest ? p - 1 : p];
    if (first == 0 || hlp_LeadByte(tested) == first) depes_loc_ExecRule(g, sc, rule, p, firstTest);
    if (g->status != 0) break;
    if (sc->advance != KX_DEPES_NO_ADVANCE && stopAtFirst) return true;
    if (ltr) {
      p = hlp_NextLtr(sc, p, sc->advance, endBefore);
    } else {
      p = p - 1;
      if (p > sc->end - sc->rightLen + rtlShift) p = sc->end - sc->rightLen + rtlShift;
    }
  }
  return false;
}

// Scans a block (types 9 to 16) of rules rule ... last; true when a
// stopping type applied.
bool hlp_ScanBlock(DepesGrammar *g, DepesScan *sc, uint8_t type, TAMR_S32 rule, TAMR_S32 last) {
  const bool ltr = (type & 1) != 0;
  const bool everyRule = type <= 12;
  const bool stopAfter = type == 11 || type == 12 || type == 15 || type == 16;
  sc->blockMode = everyRule;
  sc->blockEnd = last;
  const TAMR_S32 lo = sc->start + sc->leftLen;
  TAMR_S32 p = ltr ? lo : sc->end - sc->rightLen;
  bool stopped = false;
  while (!hlp_Halted(g, sc) && (ltr ? p <= sc->end - sc->rightLen : p >= lo)) {
    const TAMR_S32 endBefore = sc->end;
    TAMR_S32 best = KX_DEPES_NO_ADVANCE;
    sc->pos = p;
    for (TAMR_S32 q = rule; q <= last && !hlp_Halted(g, sc); ++q) {
      if (sc->counts[g->required1[q]] == 0) continue;
      // An earlier rule of the block may have rewritten position p.
      const uint8_t first = hlp_LiteralLead(g, q);
      if (first != 0 && first != hlp_LeadByte(g->utf32Layers[sc->matchLayer][p])) continue;
      sc->advance = KX_DEPES_NO_ADVANCE;
      depes_loc_ExecRule(g, sc, q, p, false);
      if (sc->advance != KX_DEPES_NO_ADVANCE) {
        if (sc->advance > best) best = sc->advance;
        if (!everyRule) break;
      }
    }
    if (g->status != 0) break;
    if (best != KX_DEPES_NO_ADVANCE && stopAfter) {
      stopped = true;
      break;
    }
    if (ltr) {
      p = hlp_NextLtr(sc, p, best, endBefore);
    } else {
      p = p - 1;
      if (p > sc->end - sc->rightLen) p = sc->end - sc->rightLen;
    }
  }
  sc->blockMode = false;
  return stopped;
}

void hlp_RunRules(DepesGrammar *g, DepesScan *sc, TAMR_S32 first, TAMR_S32 last) {
  TAMR_S32 r = first;
  while (r <= last && !hlp_Halted(g, sc)) {
    sc->rule = r;
    const TAMR_U32 off = depes_loc_U32(g->ruleOffsets, (TAMR_U32)r);
    const uint8_t type = hlp_NormType(g->code[off - 1]);
    if (type == 0) {
      ++r;
      continue;
    }
    if (type == 99) {
      // Checked at load: both layers exist.
      sc->matchLayer = (TAMR_U16)(g->code[off] - 1);
      sc->outLayer = (TAMR_U16)(g->code[off + 1] - 1);
      ++r;
      continue;
    }
    if (type <= 8) {
      if (sc->counts[g->required1[r]] == 0 || sc->counts[g->required2[r]] == 0) {
        ++r;
        continue;
      }
      hlp_ContextLens(g, sc, r);
      bool stopped = hlp_ScanSimple(g, sc, type, r);
      r = stopped ? r + g->skipCounts[r] + 1 : r + 1;
    } else {
      const TAMR_S32 blockLast = r + g->blockSizes[r];
      if (blockLast > last) {
        g->status = KX_DEPES_STATUS_ERROR;  // block reaches past the gram
        break;
      }
      hlp_ContextLens(g, sc, r);
      bool stopped = hlp_ScanBlock(g, sc, type, r, blockLast);
      r = stopped ? r + g->skipCounts[r] + 1 : blockLast + 1;
    }
  }
}

// Removes the separators around the area start ... sc->end again and folds
// their marker bytes into the first and last characters.
void hlp_Unframe(DepesGrammar *g, DepesScan *sc) {
  const TAMR_S32 a = sc->start, end = sc->end;
  for (TAMR_S16 l = 0; l < g->layerCount; ++l) hlp_Move(g, (TAMR_U32)l, a - 1, a, end - a + 1);
  uint8_t *m = g->markers;
  if (end > a) {
    m[a] = (uint8_t)(m[a] + m[a - 1]);
    m[end - 1] = (uint8_t)(m[end - 1] + m[end]);
    hlp_Move(g, (TAMR_U32)g->layerCount, a - 1, a, end - a);
  }
  m[end - 1] = 0;
}

}  // namespace

unsigned depes_loc_Encode(TAMR_U32 c, char *out) {
  unsigned char *o = (unsigned char *)out;
  if (c > 0x10FFFF) c = 0xFFFD;
  unsigned n;
  if (c < 0x80) {
    o[0] = (unsigned char)c;
    n = 1;
  } else if (c < 0x800) {
    o[0] = (unsigned char)(0xC0 | (c >> 6));
    o[1] = (unsigned char)(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    o[0] = (unsigned char)(0xE0 | (c >> 12));
    o[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    o[2] = (unsigned char)(0x80 | (c & 0x3F));
    n = 3;
  } else {
    o[0] = (unsigned char)(0xF0 | (c >> 18));
    o[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    o[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    o[3] = (unsigned char)(0x80 | (c & 0x3F));
    n = 4;
  }
  o[n] = 0;
  return n;
}

void depes_loc_Count(DepesGrammar *g, DepesScan *sc, TAMR_S32 from, TAMR_S32 to, int sign) {
  const TAMR_U32 *layer = g->utf32Layers[0];
  char buf[5];
  for (TAMR_S32 p = from; p < to; ++p) {
    TAMR_U32 c = layer[p];
    if (c < 0x80) {
      TAMR_U32 &n = sc->counts[c];
      n = sign > 0 ? n + 1 : (n ? n - 1 : 0);
      continue;
    }
    unsigned len = depes_loc_Encode(c, buf);
    for (unsigned i = 0; i < len; ++i) {
      TAMR_U32 &n = sc->counts[(unsigned char)buf[i]];
      n = sign > 0 ? n + 1 : (n ? n - 1 : 0);
    }
  }
}

bool depes_loc_Room(DepesGrammar *g, TAMR_U32 layer, TAMR_S32 end) {
  if (end >= 0 && end < (TAMR_S32)g->park[layer] - 1) return true;
  g->status = KX_DEPES_STATUS_ERROR;
  return false;
}

void tts_kx_GetContextLenInNrChars(const TAMR_U32 *layer, TAMR_S32 start, TAMR_S32 end, TAMR_U32 leftBytes,
                                   TAMR_U32 rightBytes, TAMR_S32 *leftChars, TAMR_S32 *rightChars) {
  *leftChars = 0;
  *rightChars = 0;
  if (end <= start) return;
  char buf[5];
  TAMR_U32 sum = 0;
  TAMR_S32 k = 0;
  for (;; ++k) {
    sum += depes_loc_Encode(layer[start + k], buf);
    if (sum > leftBytes || start + k >= end) break;
  }
  *leftChars = k;
  sum = 0;
  for (k = 0;; ++k) {
    sum += depes_loc_Encode(layer[end - k], buf);
    if (sum > rightBytes || end - k <= start) break;
  }
  *rightChars = k;
}

TAMR_S32 tts_kx_INFERENCE(DepesGrammar *g, TAMR_U32 gram, TAMR_S32 start, TAMR_S32 *end) {
  if (g->status != 0) return 0;
  const TAMR_S32 a = start, e = *end;
  if (gram == 0 || gram > g->gramCount || a < 1 || e < a - 1 || g->depth < 0 || g->depth >= KX_DEPES_MAX_DEPTH) {
    g->status = KX_DEPES_STATUS_ERROR;
    *end = a - 1;
    return 0;
  }
  // Frame the area on every layer and the markers.
  for (TAMR_S32 l = 0; l <= g->layerCount; ++l) {
    if (!depes_loc_Room(g, (TAMR_U32)l, e + 1)) {
      *end = a - 1;
      return 0;
    }
  }
  for (TAMR_S16 l = 0; l < g->layerCount; ++l) {
    TAMR_U32 *layer = g->utf32Layers[l];
    hlp_Move(g, (TAMR_U32)l, a, a - 1, e - a + 1);
    layer[a - 1] = KX_DEPES_SEPARATOR;
    layer[e + 1] = KX_DEPES_SEPARATOR;
  }
  hlp_Move(g, (TAMR_U32)g->layerCount, a, a - 1, e - a + 1);
  g->markers[a - 1] = 0;
  g->markers[e + 1] = 0;

  DepesScan *sc = &g->scans[g->depth];
  sc->start = a;
  sc->end = e + 1;
  sc->matchLayer = sc->outLayer = 0;
  sc->rule = 0;
  sc->pos = a;
  sc->leftLen = sc->rightLen = 0;
  sc->blockEnd = 0;
  sc->advance = KX_DEPES_NO_ADVANCE;
  sc->blockMode = false;
  sc->applied = false;
  sc->stop = false;
  tts_kx_cstdlib_memset(sc->counts, 0, sizeof(sc->counts));
  depes_loc_Count(g, sc, a, sc->end, 1);
  sc->counts[KX_DEPES_SEPARATOR] = 2;
  depes_loc_ClearCache(g);

  const TAMR_U16 first = depes_loc_U16(g->gramFirst, gram - 1);
  const TAMR_U16 last = depes_loc_U16(g->gramLast, gram - 1);
  if (first != 0) {
    tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 6, 0, "Start gram number %d", (int)gram);
    g->depthStart[g->depth] = a;
    g->depthFirstRule[g->depth] = first;
    hlp_RunRules(g, sc, (TAMR_S32)first - 1, (TAMR_S32)last - 1);
  }
  hlp_Unframe(g, sc);
  if (first != 0) tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 6, 0, "End gram number %d", (int)gram);
  *end = g->status != 0 ? a - 1 : sc->end - 1;
  return sc->applied ? 1 : 0;
}

TAMR_ERROR tts_kx_INFERENCE_MAIN(DepesGrammar *g, TAMR_U32 gram, TAMR_S32 start, TAMR_S16 *textLen) {
  const TAMR_S32 cap = *g->layerCapacity;
  TAMR_S32 n = *textLen < 0 ? 1 : (TAMR_S32)*textLen + 1;
  if (n > cap) n = cap;
  bool invalid = false;
  for (TAMR_S16 l = 0; l < g->layerCount; ++l) {
    const char *u8 = g->utf8Layers[l];
    TAMR_U32 *u32 = g->utf32Layers[l];
    // Bytes of the first n characters, never past the buffer.
    TAMR_U32 bytes = 0;
    for (TAMR_S32 chars = 0; chars < n && bytes < (TAMR_U32)cap; ++chars)
      bytes += UTF8_TRAILING_BYTES[(unsigned char)u8[bytes]] + 1u;
    if (bytes > (TAMR_U32)cap) bytes = (TAMR_U32)cap;
    TAMR_U32 written = 0;
    TAMR_ERROR e = tts_kx_utf8_Utf8ToUtf32_Tolerant(u8, bytes, u32, (TAMR_U32)n, &written);
    if (e != 0) return e;
    for (TAMR_U32 i = written; i < (TAMR_U32)n; ++i) u32[i] = ' ';
    if (!invalid && !tts_kx_utf8_CheckValid(u8, bytes)) invalid = true;
  }
  if (invalid) tts_kx_log_OutText(g->rsrc->pLog, &tts_kx_modInfoFeDepes, 1, 0, "Invalid utf8 layer string found");
  TAMR_S32 e = n - 1;
  if (g->status == 0) tts_kx_INFERENCE(g, gram, start, &e);
  if (g->status != 0) {
    *textLen = 0;
    return g->status == KX_DEPES_STATUS_NO_MEMORY ? KX_DEPES_ERR_NO_MEMORY : KX_DEPES_ERR_RUN;
  }
  *textLen = (TAMR_S16)e;
  for (TAMR_S16 l = 0; l < g->layerCount; ++l) {
    TAMR_U32 written = 0;
    TAMR_ERROR err = tts_kx_utf8_Utf32ToUtf8(g->utf32Layers[l], (TAMR_U32)e + 1, g->utf8Layers[l], (TAMR_U32)cap,
                                             &written);
    if (err != 0) return err;
  }
  return 0;
}

TAMR_ERROR depes_loc_RunModule(DepesGrammar *g, const char *name, TAMR_S16 *textLen) {
  const uint8_t *list = nullptr;
  TAMR_U32 count = 0;
  if (!depes_loc_FindModule(g, name, &list, &count)) return KX_DEPES_ERR_NOT_FOUND;
  uint8_t grams[KX_DEPES_MAX_MODULE_GRAMS];
  if (count > KX_DEPES_MAX_MODULE_GRAMS) return KX_DEPES_ERR_BAD_DATA;  // refused at load already
  tts_kx_cstdlib_memcpy(grams, list, count);
  g->status = KX_DEPES_STATUS_RUNNING;
  g->depth = 0;
  for (TAMR_S16 l = 0; l <= g->layerCount; ++l) g->park[l] = *g->layerCapacity;
  tts_kx_cstdlib_memset(g->varValues, 0, ((size_t)g->varCount + 1) * 5);
  g->varsBound = true;
  for (TAMR_U32 i = 0; i < count; ++i) {
    TAMR_ERROR e = tts_kx_INFERENCE_MAIN(g, grams[i], 1, textLen);
    if (e != 0) return e;
  }
  return 0;
}
