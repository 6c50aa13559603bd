// The prosodic structure of the PandP method: level 0 (chunks, token nodes
// and the stretches between them), level 1 (the nodes general rules give
// a boundary weight, each with a phrase weight from POS, syllable and
// general weight rules), and the boundary loop that settles the lowest
// boundary first: merged away, weak or strong. The boundary of each
// level-1 node lands on its last word.
//
// With boundary models (pandp_igtree.cpp) the IGTree passes decide on level
// 0 instead and level 1 is not built.
#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

#define hlp_Log tts_kx_pandp_Log

constexpr TAMR_U16 kGrowStep = 10;

// Both logs the failure and returns the code, so a caller can write it as its return statement.
TAMR_ERROR hlp_NoMemory(const RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFePhrasing, KX_PHRASING_MSG_NO_MEMORY, nullptr);
  return KX_PHRASING_ERR_NO_MEMORY;
}

// Room for `needed` more nodes: the first allocation holds the hint (or
// hint + needed when that is more), later ones grow by ten at a time until
// the nodes fit.
TAMR_ERROR getNodeMem(RsrcRecord *rsrc, TAMR_U16 hint, ProsodicLevel *level, TAMR_U32 needed) {
  // A level that already has nodes starts from its present capacity. With 5 of 5 slots used and
  // one more node needed, capacity goes to 15; with 12 more needed it goes to 25.
  TAMR_U32 capacity = level->capacity;
  if (level->nodes == nullptr) {
    // With a hint of 8 and one node needed, the first block holds 8; with a hint of 2 and 5 needed
    // it holds 7. A zero hint with nothing needed falls through to the grow step, so that the
    // block is never asked for with size zero.
    capacity = hint < needed ? hint + needed : hint;
    if (capacity == 0) capacity = kGrowStep;
  }
  while (level->count + needed > capacity) capacity += kGrowStep;
  // count and capacity are 16-bit fields, so a larger number could not be stored in the level. The
  // sum is kept in 32 bits up to here so that the test sees the true value.
  if (capacity > 0xFFFF) return KX_PHRASING_ERR_FAILED;
  if (level->nodes != nullptr && capacity == level->capacity) return 0;
  // The result goes into a separate pointer first: on failure the level still holds its old nodes
  // and capacity, and the caller can free it as usual.
  void *grown = tts_kx_heap_Realloc(rsrc->pHeap, level->nodes, capacity * sizeof(ProsodicNode));
  if (grown == nullptr) return hlp_NoMemory(rsrc);
  level->nodes = static_cast<ProsodicNode *>(grown);
  level->capacity = (TAMR_U16)capacity;
  return 0;
}

// Null for a word past the end of the sentence and for a word whose span array was never
// allocated. `def` is used as an index without a check, so it must be a valid definition number.
const PandPSpan *hlp_Span(const PandPSentence *s, TAMR_U16 w, TAMR_U16 def) {
  return w < s->numWords && s->words[w].spans != nullptr ? &s->words[w].spans[def] : nullptr;
}
// True just on the first word of a span. A word inside or at the end of a span has an entry
// without bStart and gives false, as does a word without spans.
bool hlp_Starts(const PandPSentence *s, TAMR_U16 w, TAMR_U16 def) {
  const PandPSpan *p = hlp_Span(s, w, def);
  return p != nullptr && p->bStart != 0;
}
// Turns the inclusive toWordIdx into an exclusive end, limited to the sentence: toWordIdx 4 gives
// 5 in a sentence of 10 words and 4 in one of 4. The span pointer is used unchecked, so call this
// after hlp_Starts has returned true for the same word and definition.
TAMR_U16 hlp_SpanEnd(const PandPSentence *s, TAMR_U16 w, TAMR_U16 def) {
  const TAMR_U16 to = hlp_Span(s, w, def)->toWordIdx;
  return to < s->numWords ? (TAMR_U16)(to + 1) : s->numWords;
}

void hlp_Append(char *buf, TAMR_U32 size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Finds the write position by measuring the text already there, so `buf` must be terminated before
// the first call; the callers set line[0] to 0 for that.
void hlp_Append(char *buf, TAMR_U32 size, const char *format, ...) {
  const size_t n = tts_kx_cstdlib_strlen(buf);
  // Once just the terminator fits, further pieces are dropped, so a long trace line is cut off and
  // not written past its end.
  if (n + 1 >= size) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VFormat(buf + n, size - n, format, args, false);
  va_end(args);
}

bool hlp_Threshold(const PandPRules *r, PandPThreshold t, FLOATSUR *out) {
  *out = r->thresholds[t];
  // The result is always true, and the callers in this document ignore it and use just `out`.
  return true;
}

}  // namespace

TAMR_ERROR tts_kx_addNode(RsrcRecord *rsrc, ProsodicLevel *level, TAMR_U16 from, TAMR_U16 end, TAMR_U32 nodeType,
                          TAMR_U16 hint) {
  // Value initialisation leaves the weights at zero, bndType at PANDP_BND_UNDEFINED and bProcessed
  // at 0; a caller that needs an open boundary has to build the node itself and use
  // tts_kx_addNewNode.
  ProsodicNode n{};
  n.fromWordIdx = from;
  n.endWordIdx = end;
  n.nodeType = nodeType;
  return tts_kx_addNewNode(rsrc, level, &n, hint);
}

// `node` must not point into `level`: getNodeMem may move the array before the node is copied out
// of it. The callers here pass a local node.
TAMR_ERROR tts_kx_addNewNode(RsrcRecord *rsrc, ProsodicLevel *level, const ProsodicNode *node, TAMR_U16 hint) {
  const TAMR_ERROR e = getNodeMem(rsrc, hint, level, 1);
  if (e != 0) return e;
  level->nodes[level->count++] = *node;
  return 0;
}

TAMR_ERROR tts_kx_addLevel(RsrcRecord *rsrc, ProsodicLevel *level, const ProsodicLevel *other, TAMR_U16 hint) {
  // Leaves an empty target without memory when there is nothing to add.
  if (other->count == 0) return 0;
  const TAMR_ERROR e = getNodeMem(rsrc, hint, level, other->count);
  if (e != 0) return e;
  // The nodes are copied by value, so `other` keeps its own array and its owner still has to free
  // it. `other` must be a different level, since its count is read again on each turn while the
  // target's count grows.
  for (TAMR_U16 i = 0; i < other->count; ++i) level->nodes[level->count++] = other->nodes[i];
  return 0;
}

// Later nodes move down one place, so `index` then names the former successor, and references into
// the array now show other nodes. The capacity stays as it was; an index past the end changes
// nothing.
void tts_kx_removeNode(ProsodicLevel *level, TAMR_U16 index) {
  if (index >= level->count) return;
  for (TAMR_U16 i = index; i + 1 < level->count; ++i) level->nodes[i] = level->nodes[i + 1];
  --level->count;
}

// Clearing the fields makes the level look new: getNodeMem sees a null array and allocates again,
// and a second free finds no old pointer.
void tts_kx_freeLevel(RsrcRecord *rsrc, ProsodicLevel *level) {
  tts_kx_heap_Free(rsrc->pHeap, level->nodes);
  *level = ProsodicLevel{};
}

// Frees through the d->rsrc current at the time of the call, so that must be the record the nodes
// were allocated with.
void tts_kx_freeProsodicStructure(PandPData *d) {
  for (ProsodicLevel &l : d->structure.level) tts_kx_freeLevel(d->rsrc, &l);
}

// ---- traces ----

void tts_kx_printNode(PandPData *d, const ProsodicNode *n, TAMR_U16 index) {
  if (d->bDetailTrace == 0) return;
  char line[1024];
  line[0] = 0;
  const TAMR_U32 size = sizeof line;
  hlp_Append(line, size, "[%3d] %s[%3d] NODE <%3d,%3d > ", index, n->nodeType == PANDP_NODE_TOKEN ? "(T) " : "(S) ",
             index, n->fromWordIdx, n->endWordIdx);
  // The second bound keeps the trace inside the word array even when a node's end is wrong, which
  // matters because nodes are also printed before tts_kx_checkStructure has seen them.
  for (TAMR_U16 w = n->fromWordIdx; w < n->endWordIdx && w < d->sent.numWords; ++w) {
    const char *ort = d->sent.words[w].defStrings[d->rules.defOrt];
    hlp_Append(line, size, "%s_%d ", ort != nullptr ? ort : "", d->sent.words[w].prm);
  }
  if (tts_kx_FLOATSUR_GT_INT(&n->phraseWeight, 0, 0))
    hlp_Append(line, size, "phraseWeight=%d.%d ", n->phraseWeight.intPart, n->phraseWeight.fracPart);
  if (tts_kx_FLOATSUR_GT_INT(&n->bndWeight, 0, 0))
    hlp_Append(line, size, "bndWeight=%d.%d ", n->bndWeight.intPart, n->bndWeight.fracPart);
  if (tts_kx_FLOATSUR_GT_INT(&n->bndValue, 0, 0))
    hlp_Append(line, size, "bndValue=%d.%d ", n->bndValue.intPart, n->bndValue.fracPart);
  if (n->bndType == PANDP_BND_OPEN) hlp_Append(line, size, "bndType=U ");
  if (n->bndType == PANDP_BND_WEAK) hlp_Append(line, size, "bndType=W ");
  if (n->bndType == PANDP_BND_STRONG) hlp_Append(line, size, "bndType=S ");
  if (n->bProcessed == 1) hlp_Append(line, size, "bProcessed=%d ", 1);
  hlp_Log(d->rsrc, "%s", line);
}

void tts_kx_printLevel(PandPData *d, const ProsodicLevel *level, const char *title) {
  if (d->bDetailTrace == 0) return;
  hlp_Log(d->rsrc, "Level dump : %s", title);
  for (TAMR_U16 i = 0; i < level->count; ++i) tts_kx_printNode(d, &level->nodes[i], i);
}

// Writes the sentence as one line with the boundaries in place: a weak node of two words followed
// by a strong one of one word reads "a_0 b_0 | c_0 || ", the number being the word's prm. Open and
// undefined boundaries get no sign.
void tts_kx_printAsString(PandPData *d, const ProsodicLevel *level, const char *title) {
  if (d->bDetailTrace == 0) return;
  char line[1024];
  line[0] = 0;
  for (TAMR_U16 i = 0; i < level->count; ++i) {
    const ProsodicNode &n = level->nodes[i];
    for (TAMR_U16 w = n.fromWordIdx; w < n.endWordIdx && w < d->sent.numWords; ++w) {
      const char *ort = d->sent.words[w].defStrings[d->rules.defOrt];
      hlp_Append(line, sizeof line, "%s_%d ", ort != nullptr ? ort : "", d->sent.words[w].prm);
    }
    if (n.bndType == PANDP_BND_WEAK) hlp_Append(line, sizeof line, "| ");
    if (n.bndType == PANDP_BND_STRONG) hlp_Append(line, sizeof line, "|| ");
  }
  hlp_Log(d->rsrc, "%s%s", title, line);
}

// ---- levels ----

TAMR_ERROR tts_kx_createLevel0ProsodicStructure(PandPData *d) {
  const PandPSentence *s = &d->sent;
  const TAMR_U16 tokt = d->rules.defTokt, phr = d->rules.defPhr;
  ProsodicLevel *level0 = &d->structure.level[0];
  hlp_Log(d->rsrc, "DO createLevel0ProsodicStructure()");
  TAMR_ERROR e = 0;
  // `row` is the first word no node covers yet. Each branch adds nodes from there and moves `row`
  // to their end, which is what makes the nodes follow one another without gaps.
  for (TAMR_U16 row = 0; row < s->numWords && e == 0;) {
    // Tokens are tested first, so a word that starts both a token and a phrase is handled as a
    // token. One token may yield several nodes, collected in a temporary level that is freed
    // whether or not the steps before succeeded.
    if (hlp_Starts(s, row, tokt)) {
      const TAMR_U16 end = hlp_SpanEnd(s, row, tokt);
      hlp_Log(d->rsrc, "get phrasing for token (%d,%d)", row, end - 1);
      ProsodicLevel tokens{};
      e = tts_kx_getPhrasingForToken(d, &tokens, row);
      if (e == 0) e = tts_kx_addLevel(d->rsrc, level0, &tokens, s->numWords);
      tts_kx_freeLevel(d->rsrc, &tokens);
      row = end;
    } else if (hlp_Starts(s, row, phr)) {
      // The whole phrase becomes one node and the walk resumes behind it, so a token that starts
      // inside the phrase gets no nodes of its own.
      const TAMR_U16 from = hlp_Span(s, row, phr)->fromWordIdx, end = hlp_SpanEnd(s, row, phr);
      hlp_Log(d->rsrc, "add syntactic node (%d,%d)", from, end);
      e = tts_kx_addNode(d->rsrc, level0, from, end, PANDP_NODE_SYNTACTIC, s->numWords);
      // Forces progress by at least one word should the span end at or before `row`; otherwise the
      // loop would stay on this word.
      row = end > row ? end : (TAMR_U16)(row + 1);
    } else {
      // Gathers words up to the next token or phrase start into one syntactic node. With a phrase
      // on words 0-1, nothing on 2-3 and a token from word 4, the stretch becomes the node [2,4).
      TAMR_U16 i = (TAMR_U16)(row + 1);
      while (i < s->numWords && !hlp_Starts(s, i, tokt) && !hlp_Starts(s, i, phr)) ++i;
      hlp_Log(d->rsrc, "handle in between node (%d,%d)", row, i);
      e = tts_kx_addNode(d->rsrc, level0, row, i, PANDP_NODE_SYNTACTIC, s->numWords);
      row = i;
    }
  }
  if (e == 0) tts_kx_printLevel(d, level0, "LEVEL0");
  return e;
}

TAMR_ERROR tts_kx_checkStructure(PandPData *d, const ProsodicLevel *level) {
  hlp_Log(d->rsrc, "DO checkStructure()");
  for (TAMR_U16 k = 0; k < level->count; ++k) {
    const ProsodicNode &n = level->nodes[k];
    // Ends are exclusive, so neighbours fit when one's end equals the next one's start. Both a gap
    // and an overlap fail here, and the caller then stops before any boundary is decided.
    if (k + 1 < level->count && level->nodes[k + 1].fromWordIdx != n.endWordIdx) {
      hlp_Log(d->rsrc, "nodeindex=%d and %d do not follow in sequence", k, k + 1);
      return KX_PHRASING_ERR_FAILED;
    }
    // Stretches between chunks are syntactic nodes without a phrase start, so this case is logged
    // and reported as success, not as an error.
    if (n.nodeType == PANDP_NODE_SYNTACTIC && !hlp_Starts(&d->sent, n.fromWordIdx, d->rules.defPhr)) {
      hlp_Log(d->rsrc, "WARNING : wordindex=%d starts node %d but syntactic phrase doesnt start here", n.fromWordIdx,
              k);
      return 0;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_createLevel1ProsodicStructure(PandPData *d) {
  const ProsodicLevel *level0 = &d->structure.level[0];
  ProsodicLevel *level1 = &d->structure.level[1];
  const TAMR_U16 numWords = d->sent.numWords;
  hlp_Log(d->rsrc, "DO createLevel1ProsodicStructure()");
  // curStart is the first word not yet covered by level 1, and lastAdded is the index of the
  // level-0 node right after the last one that closed a level-1 node. Both move together when a
  // node is added.
  TAMR_U16 curStart = 0, lastAdded = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 k = 0; k < level0->count; ++k) {
    const ProsodicNode &n0 = level0->nodes[k];
    hlp_Log(d->rsrc, "processing node %d", k);
    tts_kx_printNode(d, &n0, k);
    // The last level-0 node is not matched against the rules: no later phrase follows its
    // boundary. Its words go to the end node built after the loop.
    if (k + 1 == level0->count) break;
    ProsodicNode n{};
    n.fromWordIdx = curStart;
    n.endWordIdx = n0.endWordIdx;
    n.nodeType = n0.nodeType;
    n.bndType = PANDP_BND_OPEN;
    bool made = false;
    if (n0.nodeType == PANDP_NODE_TOKEN) {
      // Syntactic nodes that fired no rule are still waiting in front of the token. They get a
      // node of their own, with boundary weight zero, so that the token's node can keep its exact
      // word range.
      if (curStart != n0.fromWordIdx) {
        ProsodicNode before{};
        before.fromWordIdx = curStart;
        before.endWordIdx = n0.fromWordIdx;
        before.nodeType = PANDP_NODE_SYNTACTIC;
        before.bndType = PANDP_BND_OPEN;
        hlp_Log(d->rsrc, "  adding (S) node before this token node");
        tts_kx_printNode(d, &before, 0);
        if ((e = tts_kx_addNewNode(d->rsrc, level1, &before, level0->count)) != 0) return e;
      }
      hlp_Log(d->rsrc, "  token node - copy verbatim");
      n = n0;
      made = true;
    } else {
      hlp_Log(d->rsrc, "  apply general rules on WordIdx %d", n0.fromWordIdx);
      // Rules are tried in order at the first word of this level-0 node, though the new node
      // reaches back to curStart. A result of 0 moves on to the next rule, 1 makes the node with
      // the weight the rule gave, and any other value ends the search without a node.
      for (TAMR_U16 g = 0; g < d->rules.numGeneralRules; ++g) {
        RuleDef def{RULE_DOMAIN_PHRASE, n0.fromWordIdx, 0, 0};
        TAMR_U32 matched = 0;
        if ((e = tts_kx_matchMAPRULE2NUM_TRule(d, &d->rules.generalRules[g], &def, &matched, &n.bndWeight)) != 0)
          return e;
        if (matched == 0) continue;
        if (matched == 1) {
          hlp_Log(d->rsrc, "  general rule %d FIRED -> set bndWeight = %d.%d", g, n.bndWeight.intPart,
                  n.bndWeight.fracPart);
          made = true;
        }
        break;
      }
      if (!made) hlp_Log(d->rsrc, "  no rules fire");
    }
    // Without a node curStart stays, so these words join the next node made. For level-0 nodes
    // [0,2), [2,5), [5,7) where just the second fires, level 1 becomes [0,5) and then the end node
    // [5,7).
    if (!made) continue;
    hlp_Log(d->rsrc, "  adding new node");
    tts_kx_printNode(d, &n, 0);
    if ((e = tts_kx_addNewNode(d->rsrc, level1, &n, level0->count)) != 0) return e;
    curStart = n.endWordIdx;
    lastAdded = (TAMR_U16)(k + 1);
  }
  if (curStart != numWords && level0->count > 0) {
    ProsodicNode n{};
    n.fromWordIdx = curStart;
    n.endWordIdx = numWords;
    // The end node takes its type and phrase weight from the first level-0 node it covers, even if
    // it spans several.
    const ProsodicNode &first = level0->nodes[lastAdded < level0->count ? lastAdded : level0->count - 1];
    n.nodeType = first.nodeType;
    n.phraseWeight = first.phraseWeight;
    // This weight takes part in the later comparison with the weak-boundary threshold: with a
    // threshold below 50 the boundary loop leaves the end node alone and the closing pass makes it
    // strong.
    tts_kx_FLOATSUR_SET_INT(&n.bndWeight, 50, 0);
    n.bndType = PANDP_BND_OPEN;
    hlp_Log(d->rsrc, "  adding end node");
    tts_kx_printNode(d, &n, 0);
    if ((e = tts_kx_addNewNode(d->rsrc, level1, &n, level0->count)) != 0) return e;
  }
  tts_kx_printLevel(d, level1, "LEVEL1");
  return 0;
}

TAMR_ERROR tts_kx_setLevel1StructureWeights(PandPData *d) {
  PandPRules *r = &d->rules;
  const PandPSentence *s = &d->sent;
  ProsodicLevel *level1 = &d->structure.level[1];
  // Just the setting "AVERAGE" multiplies each part by its factor; otherwise the parts are added
  // as they are.
  const TAMR_U32 weighting = tts_kx_isStrSetting(r, "PHRASE_WEIGHT_ALG", "AVERAGE") ? 1 : 0;
  hlp_Log(d->rsrc, "DO setLevel1StructureWeights(bApplyWeighting=%d)", weighting);
  TAMR_ERROR e = 0;
  for (TAMR_U16 k = 0; k < level1->count; ++k) {
    ProsodicNode &n = level1->nodes[k];
    hlp_Log(d->rsrc, "processing node %d", k);
    tts_kx_printNode(d, &n, k);
    // Token nodes keep the phrase weight they brought along from the token phrasing.
    if (n.nodeType == PANDP_NODE_TOKEN) {
      hlp_Log(d->rsrc, "skip token node");
      continue;
    }
    // A node whose first word starts no phrase also keeps the phrase weight it already has.
    if (!hlp_Starts(s, n.fromWordIdx, r->defPhr)) continue;
    FLOATSUR posWeight{0, 0}, syllWeight{0, 0};
    // Both sums run over the whole node: syllWeight adds up the syllable counts, and posWeight is
    // handed to the matcher for word after word as a running total. For each word the first rule
    // with a nonzero result ends the search.
    for (TAMR_U16 i = n.fromWordIdx; i < n.endWordIdx && i < s->numWords; ++i) {
      tts_kx_FLOATSUR_PLUS_INT(&syllWeight, &syllWeight, s->words[i].nsyll, 0);
      hlp_Log(d->rsrc, "  word[%d] : nodeSyllableWeight=%d.%d (word[%d].nsyll=%d)", i, syllWeight.intPart,
              syllWeight.fracPart, i, s->words[i].nsyll);
      for (TAMR_U16 p = 0; p < r->numPosWeightRules; ++p) {
        RuleDef def{RULE_DOMAIN_SINGLEWORD, i, 0, 0};
        TAMR_U32 matched = 0;
        if ((e = tts_kx_matchMMAPREGEX2NUM_TRule(d, &r->posWeightRules[p], &def, &matched, &posWeight)) != 0)
          return e;
        if (matched == 0) continue;
        if (matched == 1)
          hlp_Log(d->rsrc, "  word[%d] : pos weight rule %d FIRED nodePOSWeight=%d.%d", i, p, posWeight.intPart,
                  posWeight.fracPart);
        break;
      }
    }
    hlp_Log(d->rsrc, "  unweighted nodePOSWeight = %d.%d", posWeight.intPart, posWeight.fracPart);
    if (weighting) tts_kx_FLOATSUR_TIMES(&posWeight, &posWeight, &r->posWeightFactor);
    hlp_Log(d->rsrc, "  weighted nodePOSWeight = %d.%d", posWeight.intPart, posWeight.fracPart);
    // syllWeight goes in as the syllable total and is also where the rule puts its result.
    // Stopping at the first match keeps a later rule from reading that result as a syllable count.
    for (TAMR_U16 p = 0; p < r->numSyllWeightRules; ++p) {
      TAMR_U32 matched = 0;
      tts_kx_matchMAPNUMNUM_TRule(&r->syllWeightRules[p], &syllWeight, &matched);
      if (matched == 0) continue;
      hlp_Log(d->rsrc, "  syll weight rule %d FIRED nodeSyllableWeight=%d.%d", p, syllWeight.intPart,
              syllWeight.fracPart);
      break;
    }
    hlp_Log(d->rsrc, "  unweighted nodeSyllableWeight = %d.%d", syllWeight.intPart, syllWeight.fracPart);
    if (weighting) tts_kx_FLOATSUR_TIMES(&syllWeight, &syllWeight, &r->syllWeightFactor);
    hlp_Log(d->rsrc, "  weighted nodeSyllableWeight = %d.%d", syllWeight.intPart, syllWeight.fracPart);
    FLOATSUR *values = nullptr;
    if (r->numWeightGroups > 0) {
      hlp_Log(d->rsrc, "  apply %d gen weight rules", r->numWeightGroups);
      // Zeroed memory lets a group in which no rule fires add nothing to the phrase weight. The
      // array belongs to this node alone and is freed at the end of the turn, or on the error path
      // below.
      values = static_cast<FLOATSUR *>(tts_kx_heap_Calloc(d->rsrc->pHeap, r->numWeightGroups, sizeof(FLOATSUR)));
      if (values == nullptr) return hlp_NoMemory(d->rsrc);
      for (TAMR_U16 w = n.fromWordIdx; w < n.endWordIdx;) {
        for (TAMR_U16 g = 0; g < r->numWeightGroups; ++g) {
          const PandPWeightGroup &group = r->weightGroups[g];
          // Each group contributes one value: the first rule with a nonzero result ends the search
          // in this group, and the next group is still tried.
          for (TAMR_U16 q = group.first; q < group.end && q < r->numWeightRules; ++q) {
            RuleDef def{RULE_DOMAIN_PHRASE, w, 0, 0};
            TAMR_U32 matched = 0;
            if ((e = tts_kx_matchMAPRULE2NUM_TRule(d, &r->weightRules[q], &def, &matched, &values[g])) != 0) {
              tts_kx_heap_Free(d->rsrc->pHeap, values);
              return e;
            }
            if (matched == 0) continue;
            if (matched == 1)
              hlp_Log(d->rsrc, "  general weight rule %d FIRED genRuleValues[%d]=%d.%d", q, g, values[g].intPart,
                      values[g].fracPart);
            break;
          }
        }
        // Moves from phrase to phrase within the node: a node [0,7) with phrases on words 0-2 and
        // 3-6 is visited at words 0 and 3. A word that starts no phrase ends the walk, and so does
        // a span that would not move forward.
        const TAMR_U16 next = hlp_Starts(s, w, r->defPhr) ? hlp_SpanEnd(s, w, r->defPhr) : n.endWordIdx;
        w = next > w ? next : n.endWordIdx;
      }
      for (TAMR_U16 g = 0; g < r->numWeightGroups; ++g) {
        hlp_Log(d->rsrc, "  unweighted genRuleValues[%d]  = %d.%d", g, values[g].intPart, values[g].fracPart);
        if (weighting) tts_kx_FLOATSUR_TIMES(&values[g], &values[g], &r->weightGroups[g].factor);
        hlp_Log(d->rsrc, "  weighted genRuleValues[%d]  = %d.%d", g, values[g].intPart, values[g].fracPart);
      }
    }
    hlp_Log(d->rsrc, "  compute final phraseweight = %d.%d", n.phraseWeight.intPart, n.phraseWeight.fracPart);
    FLOATSUR both{0, 0};
    tts_kx_FLOATSUR_PLUS(&both, &posWeight, &syllWeight);
    // Adds to the weight the node already carries, so running this function twice on the same
    // level would count every part twice.
    tts_kx_FLOATSUR_PLUS(&n.phraseWeight, &n.phraseWeight, &both);
    hlp_Log(d->rsrc, "  add weighted nodePOSWeight(%d.%d) and nodeSyllableWeight(%d.%d) -> %d.%d", posWeight.intPart,
            posWeight.fracPart, syllWeight.intPart, syllWeight.fracPart, n.phraseWeight.intPart,
            n.phraseWeight.fracPart);
    for (TAMR_U16 g = 0; values != nullptr && g < r->numWeightGroups; ++g) {
      tts_kx_FLOATSUR_PLUS(&n.phraseWeight, &n.phraseWeight, &values[g]);
      hlp_Log(d->rsrc, "  add weighted genRuleValues[%d](%d.%d) -> %d.%d", g, values[g].intPart, values[g].fracPart,
              n.phraseWeight.intPart, n.phraseWeight.fracPart);
    }
    hlp_Log(d->rsrc, "  final phraseweight = %d.%d", n.phraseWeight.intPart, n.phraseWeight.fracPart);
    tts_kx_heap_Free(d->rsrc->pHeap, values);
  }
  tts_kx_printLevel(d, level1, "AFTER SET PHRASEWEIGHT");
  return 0;
}

namespace {

// The earliest unprocessed open node of lowest boundary weight.
void getLowestBnd(const ProsodicLevel *level, TAMR_U16 *index, bool *found) {
  *found = false;
  *index = 0;
  // The starting candidate is the first node not yet processed, whatever its bndType. If all are
  // processed, or the level is empty, `found` stays false and the index 0 must not be used.
  TAMR_U16 k = 0;
  while (k < level->count && level->nodes[k].bProcessed == 1) ++k;
  if (k == level->count) return;
  *found = true;
  *index = k;
  // Later nodes must be open, unprocessed and strictly lighter to take over, so the earlier one
  // stays on equal weights: for 3, 1, 1 the index is 1.
  for (TAMR_U16 j = (TAMR_U16)(k + 1); j < level->count; ++j) {
    const ProsodicNode &n = level->nodes[j];
    if (n.bndType == PANDP_BND_OPEN && n.bProcessed == 0 && tts_kx_FLOATSUR_LT(&n.bndWeight, &level->nodes[*index].bndWeight))
      *index = j;
  }
}

}  // namespace

TAMR_ERROR tts_kx_setLevel1Boundaries(PandPData *d) {
  const PandPRules *r = &d->rules;
  ProsodicLevel *level = &d->structure.level[1];
  FLOATSUR weakBnd, valWeak, valStrong, weakFrag, prev, next, bnd;
  hlp_Threshold(r, PANDP_THRESHOLD_WEAK_BND, &weakBnd);
  hlp_Threshold(r, PANDP_THRESHOLD_BND_VAL_WEAK, &valWeak);
  hlp_Threshold(r, PANDP_THRESHOLD_BND_VAL_STRONG, &valStrong);
  hlp_Threshold(r, PANDP_THRESHOLD_WEAK_FRAG, &weakFrag);
  hlp_Threshold(r, PANDP_PREV_FACTOR, &prev);
  hlp_Threshold(r, PANDP_NEXT_FACTOR, &next);
  hlp_Threshold(r, PANDP_BND_FACTOR, &bnd);
  FLOATSUR sum{0, 0};
  // The three factors add up to the divisor of the weighted mean, computed once because they don't
  // change in the loop.
  tts_kx_FLOATSUR_PLUS(&sum, &next, &bnd);
  tts_kx_FLOATSUR_PLUS(&sum, &prev, &sum);
  hlp_Log(d->rsrc, "DO setLevel1Boundaries(threshold_bnd_val_weak=%d threshold_weak_frag=%d threshold_bnd_val_strong=%d)",
          valWeak.intPart, weakFrag.intPart, valStrong.intPart);
  TAMR_U16 lowest = 0;
  bool found = false;
  getLowestBnd(level, &lowest, &found);
  hlp_Log(d->rsrc, "START lowestBnd : node %d", lowest);
  // Runs while the lightest candidate is below the weak-boundary threshold. Each turn either
  // removes a node or marks one as processed, so the loop comes to an end.
  for (TAMR_U32 iteration = 0; found && tts_kx_FLOATSUR_LT(&level->nodes[lowest].bndWeight, &weakBnd);) {
    ProsodicNode &l = level->nodes[lowest];
    hlp_Log(d->rsrc, "LOOP[%d] lowestBnd : node %d (bndWeight=%d.%d)", iteration, lowest, l.bndWeight.intPart,
            l.bndWeight.fracPart);
    const bool isLast = lowest + 1 == level->count;
    FLOATSUR thisPhrase = l.phraseWeight, thisBnd = l.bndWeight;
    // Behind the last node there is no phrase, so its weight counts as zero. With a fragment
    // threshold above zero, the last node therefore always takes the branch that sets no boundary.
    FLOATSUR nextPhrase = isLast ? FLOATSUR{0, 0} : level->nodes[lowest + 1].phraseWeight;
    FLOATSUR a{0, 0}, b{0, 0}, c{0, 0}, value{0, 0};
    tts_kx_FLOATSUR_TIMES(&a, &thisPhrase, &prev);
    tts_kx_FLOATSUR_TIMES(&b, &nextPhrase, &next);
    tts_kx_FLOATSUR_TIMES(&c, &thisBnd, &bnd);
    // The value is ten times the weighted mean of this phrase, the next phrase and the boundary
    // between them. With factors 1, 1 and 2 and weights 4, 6 and 3 it is (4 + 6 + 6) / 4 = 4,
    // times 10 = 40.
    tts_kx_FLOATSUR_PLUS(&value, &a, &b);
    tts_kx_FLOATSUR_PLUS(&value, &value, &c);
    tts_kx_FLOATSUR_DIV(&value, &value, &sum);
    tts_kx_FLOATSUR_TIMES_INT(&value, &value, 10, 0);
    hlp_Log(d->rsrc,
            "  weighted mean bndVal = %d.%d (thisphraseWeight=%d.%d thisBndWeight=%d.%d nextphraseWeight=%d.%d)",
            value.intPart, value.fracPart, thisPhrase.intPart, thisPhrase.fracPart, thisBnd.intPart, thisBnd.fracPart,
            nextPhrase.intPart, nextPhrase.fracPart);
    // A low mean is one reason to drop the boundary; a phrase too light to stand alone on either
    // side is the other, even when the mean is high.
    if (tts_kx_FLOATSUR_LT(&value, &valWeak) || tts_kx_FLOATSUR_LT(&thisPhrase, &weakFrag) ||
        tts_kx_FLOATSUR_LT(&nextPhrase, &weakFrag)) {
      hlp_Log(d->rsrc,
              "  [bnd_val < threshold_weak(%d.%d) or one thisphraseWeight or nextphraseWeight < "
              "threshold_weak_frag(%d.%d)] remove node (merge %d and %d)",
              valWeak.intPart, valWeak.fracPart, weakFrag.intPart, weakFrag.fracPart, lowest, lowest + 1);
      if (!isLast) {
        ProsodicNode &n = level->nodes[lowest + 1];
        // Merging extends the successor backwards: [0,2) and [2,5) become [0,5). The successor
        // keeps its own boundary weight, type and processed mark, because the boundary that goes
        // is the one between the two, while the phrase weights are added.
        n.fromWordIdx = l.fromWordIdx;
        tts_kx_FLOATSUR_PLUS(&n.phraseWeight, &n.phraseWeight, &thisPhrase);
        // Must come last: the nodes shift down, and `l` then refers to the merged node.
        tts_kx_removeNode(level, lowest);
      } else {
        // There is no successor to merge with. The mark keeps getLowestBnd from choosing this node
        // again, and its bndType stays as it was.
        l.bProcessed = 1;
        hlp_Log(d->rsrc, "  NO CHANGE - marked node as processed");
      }
    } else {
      l.bndValue = value;
      // Values from the weak threshold up to, but not including, the strong one give a weak
      // boundary; from the strong threshold on it is strong.
      if (tts_kx_FLOATSUR_LT(&value, &valStrong)) {
        l.bndType = PANDP_BND_WEAK;
        hlp_Log(d->rsrc, "  set WEAK BND");
      } else {
        l.bndType = PANDP_BND_STRONG;
        hlp_Log(d->rsrc, "  set STRONG BND");
      }
      l.bProcessed = 1;
      hlp_Log(d->rsrc, "  NO CHANGE - marked node as processed");
    }
    // Searches afresh after every change, since a merge shifts the indices and alters the phrase
    // weight that the next decisions depend on.
    getLowestBnd(level, &lowest, &found);
    hlp_Log(d->rsrc, "END LOOP lowestBnd : node %d", lowest);
    if (!found) break;
    hlp_Log(d->rsrc, "ITERATION %d", iteration);
    tts_kx_printLevel(d, level, "ITER");
    ++iteration;
  }
  for (TAMR_U16 k = 0; k < level->count; ++k) {
    ProsodicNode &n = level->nodes[k];
    // Picks up the nodes the loop never reached because their boundary weight was too high. Those
    // it decided as weak or strong keep their type.
    if ((n.bndType == PANDP_BND_UNDEFINED || n.bndType == PANDP_BND_OPEN) && tts_kx_FLOATSUR_GT(&n.bndWeight, &weakBnd)) {
      n.bndType = PANDP_BND_STRONG;
      hlp_Log(d->rsrc, "  set node %d STRONG BND", k);
    }
  }
  for (TAMR_U16 k = 0; k < level->count; ++k) {
    const ProsodicNode &n = level->nodes[k];
    // endWordIdx is exclusive, so the node's last word is the one before it; the test for zero
    // keeps the index from wrapping. Other words are not written, so a boundary merged away leaves
    // its word's bndType untouched.
    if (n.endWordIdx > 0 && n.endWordIdx <= d->sent.numWords) d->sent.words[n.endWordIdx - 1].bndType = (uint8_t)n.bndType;
  }
  tts_kx_printLevel(d, level, "AFTER SET BOUNDARIES");
  return 0;
}

TAMR_ERROR tts_kx_getProsodicStructure(PandPData *d) {
  // Only the counts are reset: the arrays stay allocated and getNodeMem reuses them when they are
  // large enough.
  d->structure.level[0].count = d->structure.level[1].count = 0;
  TAMR_ERROR e = tts_kx_createLevel0ProsodicStructure(d);
  if (e == 0) e = tts_kx_checkStructure(d, &d->structure.level[0]);
  if (e != 0) return e;
  // Boundary models decide on level 0; level 1 then stays empty.
  PandPIgtreeSet *m = &d->igtrees;
  const ProsodicLevel *level0 = &d->structure.level[0];
  if (m->igtreexsh.model != nullptr || m->igtree2ps.model != nullptr || m->igtree1p.model != nullptr) {
    // Tokens are phrased before any of the model passes, whichever model is loaded. Of several
    // loaded models the first in the order igtreexsh, igtree2ps, igtree1p decides, and the others
    // are not used as the main pass.
    e = tts_kx_simplifiedTokenPhrasing(d->rsrc, level0, &d->sent, &d->rules);
    if (e != 0) return e;
    if (m->igtreexsh.model != nullptr) return tts_kx_threePassIgtreePhrasing(d->rsrc, level0, &d->sent, &d->rules, m);
    if (m->igtree2ps.model != nullptr) return tts_kx_twoPassIgtreePhrasing(d->rsrc, level0, &d->sent, &d->rules, m);
    return tts_kx_singlePassIgtreePhrasing(d->rsrc, level0, &d->sent, &d->rules, &m->igtree1p);
  }
  // The order matters: the weights need the level-1 nodes, and the boundary loop needs the
  // finished phrase weights. The first error stops the chain, and nodes built so far stay in
  // d->structure until tts_kx_freeProsodicStructure.
  e = tts_kx_createLevel1ProsodicStructure(d);
  if (e == 0) e = tts_kx_checkStructure(d, &d->structure.level[1]);
  if (e == 0) e = tts_kx_setLevel1StructureWeights(d);
  if (e == 0) e = tts_kx_setLevel1Boundaries(d);
  return e;
}
