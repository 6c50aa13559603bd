// Pattern matching of the words no dictionary knows: each goes through the
// rewrite grammars "diac_decomp_1", "diac_decomp_2", ... whose output lists
// the word's decompositions into diacritised segments with POS tags. The
// decompositions become the word's candidates (duplicates by POS dropped,
// POS strings rewritten by the POS map), so that the KNOWN classifier
// chooses among them as for a dictionary word.
#include "frontend/rules/depes.h"
#include "frontend/tagging/posparser_stages.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// Gives candidates to words that the earlier stage left without one. For an eligible word, the
// entry point builds an input string from the text and its stored diacritics, runs it through the
// numbered grammar modules until one can't be run, and parses each output into groups of
// alternatives. Combining one alternative per group yields a candidate with a POS string and a
// diacritised spelling; the POS map then rewrites or discards the new candidates before the next
// module runs. Candidates live on the parser's heap and belong to the word, also when an error
// ends the run early, so tts_kx_posparser_FreeWords can release them.
constexpr TAMR_U32 kMaxDecompositions = 10000;
constexpr TAMR_U32 kMaxModules = 254;
// The count is stored back into the word as a TAMR_U16, so module_Add cuts a module's
// decompositions to what still fits under this limit.
constexpr TAMR_U32 kMaxCandidates = 0xFFFF;
// POS strings never grow beyond this through the POS map.
constexpr TAMR_U32 kMaxPos = 1024;
const char kInvalid[] = "INVALID";

KxHeap *hlp_Heap(const PosParser *p) { return p->rsrc->pHeap; }

void hlp_Log(const PosParser *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Log(const PosParser *p, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, format, args);
  va_end(args);
}

bool hlp_IsDelimiter(char c) { return c == '[' || c == '/' || c == ']'; }

// Both pointers are slices of the module's output buffer, without a terminator of their own. They
// hold only as long as that buffer does, so the groups must be used up before the next module
// runs.
struct Alternative {
  const char *seg;
  TAMR_U32 segLen;
  const char *tag;
  TAMR_U32 tagLen;
};

// The groups of a decomposition list: the alternatives of group g are
// alts[first[g] .. first[g + 1]).
struct Groups {
  Alternative *alts = nullptr;
  TAMR_U32 *first = nullptr;
  TAMR_U32 count = 0;
  TAMR_U32 numAlts = 0;
};

void groups_Free(const PosParser *p, Groups *g) {
  tts_kx_heap_Free(hlp_Heap(p), g->alts);
  tts_kx_heap_Free(hlp_Heap(p), g->first);
  *g = Groups{};
}

// False (and no groups) when the output is no decomposition list.
TAMR_ERROR groups_Parse(const PosParser *p, const char *out, TAMR_U32 len, Groups *g, bool *isList) {
  *isList = false;
  // A list such as "[ab:N,c:V/d:S]" passes and gives two groups: ab with tag N or c with tag V,
  // then d with tag S. Other output returns before anything is allocated, so the caller has
  // nothing to free.
  if (len < 2 || (out[0] != '[' && out[0] != '/') || (out[len - 1] != ']' && out[len - 1] != '/')) return 0;
  // Upper bounds taken in one pass: a comma or a delimiter opens at most one more alternative, and
  // a delimiter closes at most one group.
  TAMR_U32 maxAlts = 1, maxGroups = 1;
  for (TAMR_U32 i = 0; i < len; ++i) {
    if (out[i] == ',') ++maxAlts;
    if (hlp_IsDelimiter(out[i])) ++maxGroups, ++maxAlts;
  }
  g->alts = tts_kx_heap_New<Alternative>(hlp_Heap(p), maxAlts);
  g->first = tts_kx_heap_New<TAMR_U32>(hlp_Heap(p), (size_t)maxGroups + 1);
  if (g->alts == nullptr || g->first == nullptr) {
    groups_Free(p, g);
    return posparser_loc_NoMemory(p);
  }
  // Each run between two delimiters is a group.
  for (TAMR_U32 at = 1; at < len;) {
    TAMR_U32 end = at;
    while (end < len && !hlp_IsDelimiter(out[end])) ++end;
    if (end >= len) break;
    g->first[g->count++] = g->numAlts;
    // The test is a <= end, so an empty run or a trailing comma still yields an alternative of
    // length zero. A group therefore has at least one alternative, which the modulo and division
    // by the group size in module_Add depend on.
    for (TAMR_U32 a = at; a <= end;) {
      TAMR_U32 b = a;
      while (b < end && out[b] != ',') ++b;
      Alternative &alt = g->alts[g->numAlts++];
      // The first colon splits segment from tag, so further colons stay in the tag. A piece
      // without a colon is all segment and gets an empty tag.
      TAMR_U32 colon = a;
      while (colon < b && out[colon] != ':') ++colon;
      alt.seg = out + a;
      alt.segLen = colon - a;
      alt.tag = colon < b ? out + colon + 1 : out + b;
      alt.tagLen = colon < b ? b - colon - 1 : 0;
      a = b + 1;
    }
    at = end + 1;
  }
  // The closing entry lets first[g + 1] - first[g] give the size of the last group too.
  g->first[g->count] = g->numAlts;
  *isList = g->count != 0;
  return 0;
}

char *hlp_Dup(const PosParser *p, const char *s, TAMR_U32 n) {
  char *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)n + 1));
  if (d == nullptr) return nullptr;
  if (n != 0) tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Rewrites *pos with the POS map; *invalid when a full mapping says so.
TAMR_ERROR map_Apply(PosParser *p, char **pos, bool *invalid) {
  *invalid = false;
  // With no map, or one that can't be iterated, the POS stays unchanged and the call still
  // succeeds.
  if (p->posMap == nullptr) return 0;
  zmitmap_iterator *it = nullptr;
  if (tts_kx_zmitmap_IteratorOpen(p->posMap, nullptr, 0, &it) != 0) return 0;
  void *key = nullptr, *value = nullptr;
  TAMR_ERROR e = 0;
  while (e == 0 && tts_kx_zmitmap_IteratorNext(it, &key, &value) == 0) {
    const char *k = static_cast<const char *>(key);
    const char *v = value != nullptr ? static_cast<const char *>(value) : "";
    // The first character of a key selects the mode and the rest is the text to look for, so a key
    // of fewer than two characters can't match and is skipped.
    if (k == nullptr || k[0] == 0 || k[1] == 0) continue;
    const char *match = k + 1;
    const TAMR_U32 matchLen = (TAMR_U32)tts_kx_cstdlib_strlen(match);
    const TAMR_U32 valueLen = (TAMR_U32)tts_kx_cstdlib_strlen(v);
    if (k[0] == 'F') {
      // A full mapping needs its text just somewhere in the POS. It then replaces the whole string
      // and ends the walk, so the order of the map's entries decides which one wins. Partial
      // mappings met earlier have already changed the string it is tested against.
      if (tts_kx_cstdlib_strstr(*pos, match) == nullptr) continue;
      if (tts_kx_cstdlib_strcmp(v, kInvalid) == 0) {
        *invalid = true;
        break;
      }
      char *d = hlp_Dup(p, v, valueLen);
      if (d == nullptr) {
        e = posparser_loc_NoMemory(p);
        break;
      }
      tts_kx_heap_Free(hlp_Heap(p), *pos);
      *pos = d;
      hlp_Log(p, "FULL MAPPING POS %s", *pos);
      break;
    }
    // A value that holds its own match text is searched past as a whole.
    const bool selfMatch = tts_kx_cstdlib_strstr(v, match) != nullptr;
    for (TAMR_U32 from = 0;;) {
      const char *hit = tts_kx_cstdlib_strstr(*pos + from, match);
      if (hit == nullptr) break;
      const TAMR_U32 at = (TAMR_U32)(hit - *pos);
      const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(*pos);
      const TAMR_U32 newLen = len - matchLen + valueLen;
      // Once a result would pass the limit, this key stops replacing, but its earlier replacements
      // stay and the following keys are still tried. The limit also bounds the loop, as the search
      // start grows with each replacement.
      if (newLen > kMaxPos) break;
      char *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)newLen + 1));
      if (d == nullptr) {
        e = posparser_loc_NoMemory(p);
        break;
      }
      tts_kx_cstdlib_memcpy(d, *pos, at);
      tts_kx_cstdlib_memcpy(d + at, v, valueLen);
      // The extra byte copies the terminator along with the tail.
      tts_kx_cstdlib_memcpy(d + at + valueLen, *pos + at + matchLen, (size_t)len - at - matchLen + 1);
      tts_kx_heap_Free(hlp_Heap(p), *pos);
      *pos = d;
      hlp_Log(p, "PARTIAL MAPPING POS %s", *pos);
      // With match "N" and value "NN", "N+N" becomes "NN+N" and the search resumes at 2, past the
      // inserted value; the next hit at 3 gives "NN+NN". Resuming at 1 would find the inserted N
      // again and keep growing the string.
      from = selfMatch ? at + (valueLen != 0 ? valueLen : 1) : at + 1;
      // A shorter value can leave the resume point beyond the terminator: "N" with "N" mapped to
      // an empty value has length 0 but resumes at 1.
      if (from > newLen) break;
    }
  }
  tts_kx_zmitmap_IteratorClose(it);
  return e;
}

// Makes room without changing numCandidates. The caller raises the count once a slot is filled, so
// the count covers just those slots whose strings the word owns.
TAMR_ERROR cand_Grow(PosParser *p, PosParserWord &w, TAMR_U32 more) {
  PosParserCandidate *grown = static_cast<PosParserCandidate *>(tts_kx_heap_Realloc(
      hlp_Heap(p), w.candidates, sizeof(PosParserCandidate) * ((size_t)w.numCandidates + more + 1)));
  if (grown == nullptr) return posparser_loc_NoMemory(p);
  w.candidates = grown;
  return 0;
}

// Adds the decompositions of one module output; first group fastest.
TAMR_ERROR module_Add(PosParser *p, PosParserWord &w, const char *input, const Groups &g, TAMR_U32 count,
                      TAMR_U32 outLen) {
  if (w.numCandidates + count > kMaxCandidates) count = kMaxCandidates - w.numCandidates;
  TAMR_ERROR e = cand_Grow(p, w, count);
  if (e != 0) return e;
  const TAMR_U32 before = w.numCandidates;
  // Both strings fit in the output's length: tags and segments are copied from disjoint parts of
  // it, and a '+' takes the place of the delimiter between two groups.
  char *pos = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)outLen + 2));
  char *dia = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)outLen + 2));
  if (pos == nullptr || dia == nullptr) {
    tts_kx_heap_Free(hlp_Heap(p), pos);
    tts_kx_heap_Free(hlp_Heap(p), dia);
    return posparser_loc_NoMemory(p);
  }
  for (TAMR_U32 index = 0; e == 0 && index < count; ++index) {
    TAMR_U32 rest = index, posLen = 0, diaLen = 0;
    for (TAMR_U32 gi = 0; gi < g.count; ++gi) {
      const TAMR_U32 size = g.first[gi + 1] - g.first[gi];
      // The index is read as a number with mixed bases, one digit per group. With group sizes 2
      // and 3, index 3 picks alternative 3 % 2 = 1 in the first group, leaves 3 / 2 = 1, and picks
      // 1 % 3 = 1 in the second.
      const Alternative &a = g.alts[g.first[gi] + rest % size];
      rest /= size;
      if (gi != 0) pos[posLen++] = '+';
      tts_kx_cstdlib_memcpy(pos + posLen, a.tag, a.tagLen);
      posLen += a.tagLen;
      tts_kx_cstdlib_memcpy(dia + diaLen, a.seg, a.segLen);
      diaLen += a.segLen;
    }
    pos[posLen] = 0;
    dia[diaLen] = 0;
    bool duplicate = false;
    // Candidates of earlier modules are compared with their POS already mapped, those of this
    // module with the POS as the grammar gave it. The first one found keeps its spelling, even if
    // the duplicate's differs.
    for (TAMR_U32 c = 0; c < w.numCandidates && !duplicate; ++c) {
      if (tts_kx_cstdlib_strcmp(w.candidates[c].pos, pos) != 0) continue;
      duplicate = true;
      if (tts_kx_cstdlib_strcmp(w.candidates[c].dia, dia) != 0)
        hlp_Log(p, "FEATUREVECTOR:DUPLICATE:%s POS %s, different DIA %s vs %s", input, pos, dia, w.candidates[c].dia);
      hlp_Log(p, "removing duplicate %d %s,%s", (int)index, pos, dia);
    }
    if (duplicate) continue;
    PosParserCandidate &cand = w.candidates[w.numCandidates];
    cand.pos = hlp_Dup(p, pos, posLen);
    cand.dia = hlp_Dup(p, dia, diaLen);
    // One of the two copies may have succeeded. The slot isn't counted yet, so FreeWords would not
    // reach it and it must be released here.
    if (cand.pos == nullptr || cand.dia == nullptr) {
      tts_kx_heap_Free(hlp_Heap(p), cand.pos);
      tts_kx_heap_Free(hlp_Heap(p), cand.dia);
      e = posparser_loc_NoMemory(p);
      break;
    }
    ++w.numCandidates;
  }
  tts_kx_heap_Free(hlp_Heap(p), pos);
  tts_kx_heap_Free(hlp_Heap(p), dia);
  // The POS map over the new decompositions.
  TAMR_U32 kept = before;
  // Closes the gaps left by invalid candidates: with 2 old and 3 new ones of which the second is
  // invalid, the survivors end in slots 2 and 3 and the count becomes 4. The loop also runs after
  // an error, without mapping, so that the remaining candidates stay owned by the word.
  for (TAMR_U32 c = before; c < w.numCandidates; ++c) {
    PosParserCandidate cand = w.candidates[c];
    bool invalid = false;
    if (e == 0) {
      hlp_Log(p, "DIA %s", cand.dia);
      hlp_Log(p, "POS %s", cand.pos);
      e = map_Apply(p, &cand.pos, &invalid);
    }
    if (invalid) {
      tts_kx_heap_Free(hlp_Heap(p), cand.pos);
      tts_kx_heap_Free(hlp_Heap(p), cand.dia);
      continue;
    }
    // map_Apply may have freed the old POS string and put a new one in the local copy, so the copy
    // must be written back even when the slot doesn't change.
    w.candidates[kept++] = cand;
  }
  hlp_Log(p, "%d decomposition(s) left after invalidation step", (int)(kept - before));
  w.numCandidates = (TAMR_U16)kept;
  hlp_Log(p, "%d decomposition(s) in total", (int)w.numCandidates);
  return e;
}

// The grammar input of word k in `work` (mwMaxChars + 1 bytes); false when
// it does not fit.
bool input_Build(const PosParser *p, const char *text, const PosParserWord &w, char *work, TAMR_U32 *length) {
  const TAMR_U32 cap = p->mwMaxChars;
  TAMR_U32 n = 0;
  if (p->posPredictionOnly != 0) {
    const char *src = w.normPunct != nullptr ? w.normPunct : text + w.start;
    const TAMR_U32 len =
        w.normPunct != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(w.normPunct) : (TAMR_U32)(w.end - w.start);
    if (len >= cap) return false;
    tts_kx_cstdlib_memcpy(work, src, len);
    work[len] = 0;
    *length = len;
    return true;
  }
  const PosParserStoredDiacritic *d = p->storedDiacritics;
  const TAMR_U32 nd = d != nullptr ? p->numStoredDiacritics : 0;
  TAMR_U32 i = 0;
  while (i < nd && d[i].pos < w.start) ++i;
  // Merges two sequences that both run forward, so the stored diacritics must be in ascending
  // position order. A mark goes before the letter at its position, and the loop runs on to w.end
  // to take marks that follow the last letter.
  for (TAMR_U32 q = w.start; q <= w.end; ++q) {
    uint8_t last = 0;
    for (; i < nd && d[i].pos == q; ++i) {
      if (n >= cap) return false;
      work[n++] = (char)d[i].ch;
      last = d[i].ch;
    }
    if (q == w.end) break;
    const bool drop = text[q] == 'A' && p->mapXBI2A != 0 && (last == 'B' || last == 'I' || last == 'X');
    if (drop) continue;
    if (n >= cap) return false;
    work[n++] = text[q];
  }
  if (n >= cap) return false;
  work[n] = 0;
  *length = n;
  return true;
}

// Changes the spelling and leaves the POS alone. If memory runs out midway, earlier candidates
// have the new spelling and the others the old one, all still owned by the word.
TAMR_ERROR word_Punctuate(PosParser *p, PosParserWord &w, const char *lead, TAMR_U32 leadLen, const char *trail,
                          TAMR_U32 trailLen) {
  for (TAMR_U32 c = 0; c < w.numCandidates; ++c) {
    const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(w.candidates[c].dia);
    char *d = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)leadLen + n + trailLen + 1));
    if (d == nullptr) return posparser_loc_NoMemory(p);
    tts_kx_cstdlib_memcpy(d, lead, leadLen);
    tts_kx_cstdlib_memcpy(d + leadLen, w.candidates[c].dia, n);
    tts_kx_cstdlib_memcpy(d + leadLen + n, trail, trailLen);
    d[leadLen + n + trailLen] = 0;
    tts_kx_heap_Free(hlp_Heap(p), w.candidates[c].dia);
    w.candidates[c].dia = d;
  }
  return 0;
}

// Runs the modules over one word; *noGrammars when the first one is missing.
TAMR_ERROR word_Match(PosParser *p, PosParserWord &w, TAMR_U32 k, const char *input, TAMR_U32 inputLen,
                      bool *noGrammars) {
  *noGrammars = false;
  hlp_Log(p, "word %d (%s) sent to pattern matching", (int)k, input);
  for (TAMR_U32 i = 1; i <= kMaxModules; ++i) {
    char module[32] = "diac_decomp_";
    tts_kx_WZ_utoa(i, module + 12, 10);
    hlp_Log(p, "%s L1: %s", module, input);
    // Input and output share layer 0, so the word has to be set again before each module;
    // otherwise a module would work on its predecessor's output.
    TAMR_ERROR e = p->pDepes->pfSetLayerUtf8(p->hDepes, 0, input, inputLen);
    if (e != 0) return e;
    // A module that can't be run marks the end of the numbered series and is no error. When that
    // is number 1, the caller is told so that it can stop for the whole text.
    if (p->pDepes->pfExecModule(p->hDepes, module) != 0) {
      *noGrammars = i == 1;
      return 0;
    }
    char *out = nullptr;
    TAMR_S16 outLen = 0;
    if ((e = p->pDepes->pfGetLayerUtf8(p->hDepes, 0, &out, &outLen)) != 0) return e;
    const TAMR_U32 len = out != nullptr && outLen > 0 ? (TAMR_U32)outLen : 0;
    hlp_Log(p, "%s O1: %.*s", module, (int)len, out != nullptr ? out : "");
    Groups g;
    bool isList = false;
    if ((e = groups_Parse(p, out, len, &g, &isList)) != 0) return e;
    if (!isList) continue;
    TAMR_U32 count = 1;
    // The product stops growing once it passes 10000. An output has at most 32767 bytes, which
    // also bounds a group's size, so the last multiplication stays below 10000 * 32767 = 327670000
    // and fits in 32 bits.
    for (TAMR_U32 gi = 0; gi < g.count && count <= kMaxDecompositions; ++gi) count *= g.first[gi + 1] - g.first[gi];
    hlp_Log(p, "%d decomposition(s) found", (int)count);
    // Exactly 10000 is still accepted. Beyond it just this module's output is dropped, and the
    // next module gets its turn.
    if (count > kMaxDecompositions) {
      hlp_Log(p, "More than 10000 decompositions found, invalidated the results of current depes grammar");
      groups_Free(p, &g);
      continue;
    }
    e = module_Add(p, w, input, g, count, len);
    groups_Free(p, &g);
    if (e != 0) return e;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_posparser_doPatternMatching(const char *text, char *work, PosParser *p, PosParserWord *words,
                                              TAMR_U32 nWords) {
  if (p == nullptr || text == nullptr || work == nullptr || (words == nullptr && nWords != 0))
    return KX_POSPARSER_ERR_INVALID_ARG;
  if (p->pDepes == nullptr) return 0;
  for (TAMR_U32 k = 0; k < nWords;) {
    PosParserWord &w = words[k];
    TAMR_U32 next = k + 1;
    // An entry covering several words is stepped over as a whole: mwEnd 4 at word 2 continues at
    // word 5. The test against k guarantees that the loop moves forward.
    if (w.mwEnd != KX_POSPARSER_NO_ENTRY && w.mwEnd < nWords && w.mwEnd >= k) next = w.mwEnd + 1U;
    if (w.numCandidates != 0) {
      hlp_Log(p, "word %d not sent to pattern matching since found in dict", (int)k);
      k = next;
      continue;
    }
    if (w.isLatin != 0 || w.isDigit != 0 || w.isPunct != 0 || w.isSpell != 0 || w.isDiacritized != 0 ||
        w.phonMarker != 0 || w.mwEnd != KX_POSPARSER_NO_ENTRY) {
      k = next;
      continue;
    }
    char *lead = nullptr, *trail = nullptr;
    TAMR_U32 leadLen = 0, trailLen = 0;
    TAMR_ERROR e = 0;
    // Here the grammars get the canonical form in normPunct, so punctuation around the original
    // spelling is taken off separately and put back around the candidates' spellings below.
    if (p->posPredictionOnly != 0 && w.normPunct != nullptr) {
      char *span = hlp_Dup(p, text + w.start, (TAMR_U32)(w.end - w.start));
      e = span != nullptr ? tts_kx_posparser_ExtractPunctuation(p, span, &lead, &leadLen, &trail, &trailLen)
                          : posparser_loc_NoMemory(p);
      tts_kx_heap_Free(hlp_Heap(p), span);
    }
    TAMR_U32 inputLen = 0;
    bool noGrammars = false;
    // An input that doesn't fit in the buffer is no error: the word just stays without candidates.
    if (e == 0 && input_Build(p, text, w, work, &inputLen)) e = word_Match(p, w, k, work, inputLen, &noGrammars);
    // module_Add may have allocated the array and then found all its decompositions invalid. The
    // array is dropped so that a word without candidates has a null pointer.
    if (e == 0 && w.numCandidates == 0) {
      tts_kx_heap_Free(hlp_Heap(p), w.candidates);
      w.candidates = nullptr;
    }
    if (e == 0 && w.numCandidates != 0 && (leadLen != 0 || trailLen != 0))
      e = word_Punctuate(p, w, lead != nullptr ? lead : "", leadLen, trail != nullptr ? trail : "", trailLen);
    tts_kx_heap_Free(hlp_Heap(p), lead);
    tts_kx_heap_Free(hlp_Heap(p), trail);
    if (e != 0) return e;
    if (noGrammars) return 0;
    // Marks the word as an entry that ends at itself, the form in which a one-word entry is
    // stepped over above.
    if (w.numCandidates != 0) w.mwEnd = (TAMR_U16)k;
    k = next;
  }
  return 0;
}
