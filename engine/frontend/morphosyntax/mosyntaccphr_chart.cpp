// The chart of the rule-based accent phrasing and the matching of the
// knowledge base's rules over it: one vertex per word boundary, one edge per
// word and per syntax node spanning two or more word edges; size, parents,
// left and right context and children tests of every rule whose head
// matches a node of an edge, and the scenarios the rules that hold bring.
#include "frontend/morphosyntax/mosyntaccphr_work.h"
#include "frontend/morphosyntax/mosyntbase.h"

namespace {

// The bits tested in this file: 1 looks among the entries of the rule's own edge, 2 looks at other
// edges (parents, neighbours or children), and 4 lets that second search go on recursively instead
// of stopping at the nearest edge. A pattern may set several of them, and the callers try bit 1
// before bit 2.
bool chart_loc_Bit(const AccPhrWork *w, TAMR_S32 pattern, TAMR_S32 bit) {
  return (tts_kx_accphr_getNodeMatchOp(w->kb, pattern) & bit) != 0;
}

// Vertices are numbered by a pre-incremented counter in the order they are created, which is left
// to right, so the difference of two indices is the number of words between them. The value -1 in
// boundIndex and accLevel means not set yet and differs from accent level 0, which marks a
// function word.
TAMR_ERROR chart_loc_NewVertex(AccPhrWork *w, TAMR_S32 position, APVertex **out) {
  const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_VERTEX, out);
  if (e != 0) return e;
  (*out)->index = ++w->vertexCounter;
  (*out)->position = position;
  (*out)->boundIndex = -1;
  (*out)->accLevel = -1;
  return 0;
}

// The new entry goes to the front, and the tree is walked bottom up, so the list of an edge runs
// from the highest syntax node down to the lowest. The matching code relies on that order: entries
// before a node are its ancestors on the same edge, entries after it are its descendants.
TAMR_ERROR chart_loc_NewEntry(AccPhrWork *w, APEdge *edge, const SyntNode *node) {
  APNode *n = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_NODE, &n);
  if (e != 0) return e;
  n->node = node;
  n->next = edge->nodes;
  edge->nodes = n;
  return 0;
}

// The edge counters are 16 bits wide while the sums are formed in 32 bits. Larger values saturate
// at 32767 instead of wrapping to negative numbers, which would fail the range tests of a rule.
TAMR_S16 chart_loc_Cap(TAMR_S32 v) { return (TAMR_S16)(v > 32767 ? 32767 : v); }

// Recursive, children before parents. `current` is the vertex where the next word starts; each
// terminal creates the vertex behind it and moves `current` there, so sibling subtrees share their
// boundary vertex. `result` is the edge that covers the node, or null when the node has no words
// below it, which is not an error.
TAMR_ERROR chart_loc_ToChart(AccPhrWork *w, const SyntNode *node, APVertex **current, APEdge **result) {
  *result = nullptr;
  APVertex *start = *current;
  // The vertex was created with the end position of the word before it. It takes the start
  // position of the node that follows, so data looked up by position belongs to the following
  // word; the last vertex of the sentence keeps an end position.
  start->position = node->startPos;
  TAMR_ERROR e = 0;
  if (node->isTerminal) {
    const TAMR_S32 cls = tts_kx_mosyntaccphr_FirstPunct(w->termData, node->startPos);
    if (cls >= 1 && cls <= 8) start->boundIndex = 1;
    APEdge *edge = nullptr;
    APVertex *end = nullptr;
    if ((e = tts_kx_mosyntaccphr_New(w, KX_APK_EDGE, &edge)) != 0) return e;
    if ((e = chart_loc_NewVertex(w, node->endPos, &end)) != 0) return e;
    if ((e = chart_loc_NewEntry(w, edge, node)) != 0) return e;
    edge->start = start;
    edge->end = end;
    edge->startPos = node->startPos;
    edge->endPos = node->endPos;
    TAMR_S32 syllables = 0, accents = 0;
    tts_kx_mosyntaccphr_CountSyllables(w->symTab, tts_kx_mosyntdata_GetSentTermWordPhonList(w->termData, node->startPos),
                                       &syllables, &accents);
    edge->syllables = chart_loc_Cap(syllables);
    edge->accents = chart_loc_Cap(accents);
    start->next = end;
    end->prev = start;
    start->termEdgeOut = edge;
    end->termEdgeIn = edge;
    *current = end;
    *result = edge;
    return 0;
  }
  APEdge *first = nullptr, *last = nullptr;
  TAMR_S32 count = 0, syllables = 0, accents = 0;
  for (const SyntNode *c = node->firstChild; c != nullptr; c = c->next) {
    APEdge *child = nullptr;
    if ((e = chart_loc_ToChart(w, c, current, &child)) != 0) return e;
    // A subtree without words has no edge and is left out of the sibling chain and the count, so a
    // node with one filled and one empty child is treated like a node with a single child.
    if (child == nullptr) continue;
    if (last != nullptr) last->nextSibling = child;
    child->prevSibling = last;
    if (first == nullptr) first = child;
    last = child;
    ++count;
    syllables += child->syllables;
    accents += child->accents;
  }
  if (count == 0) return 0;
  // A node with a single child spans the same words, so it gets no edge of its own but becomes one
  // more entry at the front of the child's list. For a chain S over VP over V the one edge ends up
  // with S, VP, V and then the terminal.
  if (count == 1) {
    if ((e = chart_loc_NewEntry(w, first, node)) != 0) return e;
    *result = first;
    return 0;
  }
  APEdge *edge = nullptr;
  if ((e = tts_kx_mosyntaccphr_New(w, KX_APK_EDGE, &edge)) != 0) return e;
  if ((e = chart_loc_NewEntry(w, edge, node)) != 0) return e;
  edge->isPhraseEdge = 1;
  edge->start = start;
  edge->end = last->end;
  edge->startPos = node->startPos;
  edge->endPos = node->endPos;
  edge->syllables = chart_loc_Cap(syllables);
  edge->accents = chart_loc_Cap(accents);
  edge->firstChild = first;
  // Parents are set here, once the new edge exists. An edge that gathered several nodes of a unary
  // chain therefore points to the nearest ancestor with two or more filled children, and top-level
  // edges keep a null parent.
  for (APEdge *c = first; c != nullptr; c = c->nextSibling) c->parent = edge;
  // Outer edges are built after the edges inside them and are put at the front, so both lists at a
  // vertex run from the widest edge to the narrowest. The sequence matching depends on this when
  // it tries just the first edge at a vertex.
  edge->nextOut = start->edgesOut;
  start->edgesOut = edge;
  edge->nextIn = edge->end->edgesIn;
  edge->end->edgesIn = edge;
  *result = edge;
  return 0;
}

}  // namespace

// The tree must not be null, since its start position places the first vertex. If no word is found
// the first and last vertex are the same, and the loops over the chart do nothing.
TAMR_ERROR tts_kx_mosyntaccphr_TreeToChart(AccPhrWork *w, const SyntNode *tree) {
  TAMR_ERROR e = chart_loc_NewVertex(w, tree->startPos, &w->firstVertex);
  if (e != 0) return e;
  APVertex *current = w->firstVertex;
  APEdge *previous = nullptr;
  for (const SyntNode *n = tree; n != nullptr; n = n->next) {
    APEdge *edge = nullptr;
    if ((e = chart_loc_ToChart(w, n, &current, &edge)) != 0) return e;
    if (edge == nullptr) continue;
    // Top-level trees are siblings without a parent edge.
    edge->prevSibling = previous;
    if (previous != nullptr) previous->nextSibling = edge;
    previous = edge;
  }
  w->lastVertex = current;
  return 0;
}

// ---- function words ----

TAMR_ERROR tts_kx_mosyntaccphr_MarkFunctionWords(AccPhrWork *w) {
  const AccPhrKB *kb = w->kb;
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_CONSLIST);
  for (APVertex *v = w->firstVertex; v != nullptr && v != w->lastVertex; v = v->next) {
    if (v->termEdgeOut == nullptr) continue;
    // The last entry of a word edge is the terminal itself, because higher nodes were put in front
    // of it. The function-word list is compared with that terminal and not with the phrases above
    // it.
    const APNode *word = v->termEdgeOut->nodes;
    while (word->next != nullptr) word = word->next;
    TAMR_S32 steps = 0;
    // Field 2 of a list entry links to the next one. The step counter limits the walk to the size
    // of the table, so a chain that runs in a circle ends as well; the other table walks in this
    // file are bounded in the same way.
    for (TAMR_S32 entry = tts_kx_accphr_getFunctionWords(kb); entry >= 0 && entry < n && steps < n;
         entry = tts_kx_accphr_getConsList(2, kb, entry), ++steps) {
      uint8_t ok = 0;
      const TAMR_ERROR e = tts_kx_mosyntkbaccphr_CheckMatchingConsFeat2(
          w->context, kb, tts_kx_accphr_getConsList(0, kb, entry), tts_kx_accphr_getConsList(1, kb, entry),
          word->node->consId, &word->node->feats, &ok);
      if (e != 0) return e;
      if (ok) {
        v->accLevel = 0;
        v->functionWord = 1;
        break;
      }
    }
  }
  return 0;
}

// ---- scenarios ----

TAMR_S32 tts_kx_mosyntaccphr_ScenarioRecord(const AccPhrKB *kb, TAMR_S32 id) {
  // Turns a scenario id into its record index by walking the linked list from its head. The result
  // is -1 for an unknown id, which the rule test below accepts and answers with false.
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_SCENARIO);
  TAMR_S32 steps = 0;
  for (TAMR_S32 s = tts_kx_accphr_getScenarios(kb); s >= 0 && s < n && steps < n;
       s = tts_kx_accphr_getScenario(3, kb, s), ++steps)
    if (tts_kx_accphr_getScenario(1, kb, s) == id) return s;
  return -1;
}

bool tts_kx_mosyntaccphr_ScenarioHasRule(const AccPhrKB *kb, TAMR_S32 record, TAMR_S32 ruleId) {
  if (record < 0) return false;
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_RULESET);
  TAMR_S32 steps = 0;
  for (TAMR_S32 e = tts_kx_accphr_getScenario(2, kb, record); e >= 0 && e < n && steps < n;
       e = tts_kx_accphr_getRuleSet(4, kb, e), ++steps)
    if (tts_kx_accphr_getRuleSet(1, kb, e) == ruleId) return true;
  return false;
}

bool tts_kx_mosyntaccphr_HasScenario(const ScenarioList *list, TAMR_S32 id) {
  // The list is kept in ascending order of id, so the search can stop at the first larger id. In a
  // list of 2, 5, 9 a search for 4 ends at 5.
  for (; list != nullptr && list->id <= id; list = list->next)
    if (list->id == id) return true;
  return false;
}

// Keeps the list ascending and free of duplicates; an id that is already present leaves it
// unchanged and returns success. Nodes are taken from the free list first and allocated only when
// that is empty, so a node must not stay linked in a list once it is put on the free list.
TAMR_ERROR tts_kx_mosyntaccphr_InsertScenario(AccPhrWork *w, ScenarioList **list, TAMR_S32 id) {
  ScenarioList **at = list;
  while (*at != nullptr && (*at)->id < id) at = &(*at)->next;
  if (*at != nullptr && (*at)->id == id) return 0;
  ScenarioList *n = w->freeScenarioNodes;
  if (n != nullptr) {
    w->freeScenarioNodes = n->next;
  } else {
    const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_SCENARIO, &n);
    if (e != 0) return e;
  }
  n->id = id;
  n->next = *at;
  *at = n;
  return 0;
}

namespace {

// Adds each scenario of the active domain that contains the rule, to the edge and to the list of
// the whole sentence. Without an active domain nothing is added, though the caller has already
// recorded the rule on its node.
TAMR_ERROR chart_loc_AddRuleScenarios(AccPhrWork *w, TAMR_S32 rule, APEdge *edge) {
  const AccPhrKB *kb = w->kb;
  const TAMR_S32 ruleId = tts_kx_accphr_getRule(KX_ACPH_R_ID, kb, rule);
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_RULESET);
  if (w->activeDomain < 0) return 0;
  TAMR_S32 steps = 0;
  for (TAMR_S32 e = tts_kx_accphr_getDomain(2, kb, w->activeDomain); e >= 0 && e < n && steps < n;
       e = tts_kx_accphr_getRuleSet(4, kb, e), ++steps) {
    // The same table serves two kinds of list: reached from a domain, field 1 is a scenario id,
    // while reached from a scenario record it is a rule id.
    const TAMR_S32 id = tts_kx_accphr_getRuleSet(1, kb, e);
    if (!tts_kx_mosyntaccphr_ScenarioHasRule(kb, tts_kx_mosyntaccphr_ScenarioRecord(kb, id), ruleId)) continue;
    // Has to be asked before the insertion, since afterwards the id would be found in any case. It
    // makes scenarioCount count distinct ids, even when many edges bring the same scenario.
    const bool fresh = !tts_kx_mosyntaccphr_HasScenario(w->scenarios, id);
    TAMR_ERROR err = tts_kx_mosyntaccphr_InsertScenario(w, &edge->scenarios, id);
    if (err == 0) err = tts_kx_mosyntaccphr_InsertScenario(w, &w->scenarios, id);
    if (err != 0) return err;
    if (fresh) ++w->scenarioCount;
  }
  return 0;
}

TAMR_ERROR chart_loc_Record(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge) {
  EdgeRule *r = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_RULE, &r);
  if (e != 0) return e;
  r->rule = rule;
  r->edge = edge;
  r->node = node;
  r->next = node->rules;
  node->rules = r;
  // The rule is recorded whatever its id, so that later patterns can refer to it, but only a
  // positive id brings scenarios. A rule with id -7 thus serves as a helper: a pattern that asks
  // for rule 7 finds it, yet it adds nothing to choose from.
  return tts_kx_accphr_getRule(KX_ACPH_R_ID, w->kb, rule) > 0 ? chart_loc_AddRuleScenarios(w, rule, edge) : 0;
}

TAMR_ERROR chart_loc_Defer(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge) {
  EdgeRule *r = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_RULE, &r);
  if (e != 0) return e;
  r->rule = rule;
  r->edge = edge;
  r->node = node;
  const TAMR_S32 priority = tts_kx_accphr_getRule(KX_ACPH_R_PRIORITY, w->kb, rule);
  // Insertion keeps the deferred list ascending by priority. The walk stops at the first entry
  // that is not lower, so among equal priorities the one deferred last comes first: priorities 2,
  // 1a, 1b deferred in that order give 1b, 1a, 2.
  EdgeRule **at = &w->deferred;
  while (*at != nullptr && tts_kx_accphr_getRule(KX_ACPH_R_PRIORITY, w->kb, (*at)->rule) < priority) at = &(*at)->next;
  r->next = *at;
  *at = r;
  return 0;
}

// Tries every rule whose head fits one of the edge's entries. Rules with a priority of 0 or less
// are tested at once; the others are only queued, because their patterns may ask for rules that
// have not been recorded yet. A null edge is allowed, as a vertex may have no word edge.
TAMR_ERROR chart_loc_MatchEdge(AccPhrWork *w, APEdge *edge) {
  if (edge == nullptr) return 0;
  for (APNode *n = edge->nodes; n != nullptr; n = n->next) {
    AccPhrRuleIter it;
    uint8_t found = 0;
    TAMR_ERROR e =
        tts_kx_mosyntkbaccphr_LookupAccPhrRule(w->context, w->kb, n->node->consId, &n->node->feats, &found, &it);
    while (e == 0 && found) {
      if (tts_kx_accphr_getRule(KX_ACPH_R_PRIORITY, w->kb, it.rule) > 0) {
        e = chart_loc_Defer(w, it.rule, n, edge);
      } else {
        bool holds = false;
        e = tts_kx_mosyntaccphr_IsMatchingRule(w, it.rule, n, edge, &holds);
        if (e == 0 && holds) e = chart_loc_Record(w, it.rule, n, edge);
      }
      if (e == 0) e = tts_kx_mosyntkbaccphr_GetNextAccPhrEntry(w->context, w->kb, &found, &it);
    }
    if (e != 0) return e;
  }
  return 0;
}

}  // namespace

// Works in two passes. The first goes through the vertices from left to right, the word edge
// before the phrase edges, and tests the rules without priority; the second tests the queued ones
// in ascending priority. The order affects the result, since a rule pattern sees only what was
// recorded before it. Recording never queues anything, so the second list does not grow while it
// is walked.
TAMR_ERROR tts_kx_mosyntaccphr_MatchAllEdges(AccPhrWork *w) {
  TAMR_ERROR e = 0;
  for (APVertex *v = w->firstVertex; v != nullptr && v != w->lastVertex && e == 0; v = v->next) {
    e = chart_loc_MatchEdge(w, v->termEdgeOut);
    for (APEdge *p = v->edgesOut; p != nullptr && e == 0; p = p->nextOut) e = chart_loc_MatchEdge(w, p);
  }
  for (EdgeRule *d = w->deferred; d != nullptr && e == 0; d = d->next) {
    bool holds = false;
    e = tts_kx_mosyntaccphr_IsMatchingRule(w, d->rule, d->node, d->edge, &holds);
    if (e == 0 && holds) e = chart_loc_Record(w, d->rule, d->node, d->edge);
  }
  return e;
}

// ---- node patterns ----

namespace {

TAMR_ERROR chart_loc_IsMatchingNode(AccPhrWork *w, TAMR_S32 pattern, const APNode *entry, bool *m) {
  *m = false;
  const AccPhrKB *kb = w->kb;
  switch (tts_kx_accphr_getNode(3, kb, pattern)) {
    case KX_ACPH_NODE_ANY:
      *m = true;
      return 0;
    case KX_ACPH_NODE_RULE: {
      const TAMR_S32 id = tts_kx_accphr_getNode(4, kb, pattern);
      // Compares absolute values, so the pattern names a helper rule by its positive number. Just
      // the rules that have already held for this very entry are in the list, not those of other
      // entries on the edge.
      for (const EdgeRule *r = entry->rules; r != nullptr; r = r->next) {
        const TAMR_S32 own = tts_kx_accphr_getRule(KX_ACPH_R_ID, kb, r->rule);
        if ((own < 0 ? -own : own) == id) {
          *m = true;
          break;
        }
      }
      return 0;
    }
    case KX_ACPH_NODE_CONS: {
      uint8_t ok = 0;
      const TAMR_ERROR e = tts_kx_mosyntkbaccphr_CheckMatchingConsFeat2(
          w->context, kb, tts_kx_accphr_getNode(5, kb, pattern), tts_kx_accphr_getNode(6, kb, pattern),
          entry->node->consId, &entry->node->feats, &ok);
      *m = ok != 0;
      return e;
    }
    // Any other kind matches no entry and gives no error. Property patterns end up here too when
    // they are tested against nodes, because they describe a boundary and are evaluated with the
    // neighbours.
    default:
      return 0;
  }
}

// An edge matches as soon as one of its entries does, so a pattern for VP also fits a single word
// whose edge carries a VP in its unary chain.
TAMR_ERROR chart_loc_EdgeMatches(AccPhrWork *w, TAMR_S32 pattern, const APEdge *edge, bool *m) {
  return tts_kx_mosyntaccphr_IsMatchingNodeList(w, pattern, edge->nodes, nullptr, m);
}

bool chart_loc_AnyCommand(AccPhrWork *w, const APVertex *v) {
  return tts_kx_mosyntdata_GetSentTermCommList(w->termData, v->position) != nullptr;
}

bool chart_loc_Question(AccPhrWork *w, const APVertex *v) {
  return tts_kx_mosyntaccphr_FirstPunct(w->termData, v->position) == 10;
}

// The edges that end (left) or start (right) at a vertex, phrase edges
// first, matched against the pattern.
TAMR_ERROR chart_loc_AtVertex(AccPhrWork *w, TAMR_S32 pattern, const APVertex *v, bool right, bool *m) {
  *m = false;
  TAMR_ERROR e = 0;
  for (const APEdge *p = right ? v->edgesOut : v->edgesIn; p != nullptr && !*m && e == 0;
       p = right ? p->nextOut : p->nextIn)
    e = chart_loc_EdgeMatches(w, pattern, p, m);
  const APEdge *word = right ? v->termEdgeOut : v->termEdgeIn;
  if (e == 0 && !*m && word != nullptr) e = chart_loc_EdgeMatches(w, pattern, word, m);
  return e;
}

// `kind` is 0 for parents, 1 for the left and 2 for the right context. With `recursive` the search
// goes past the nearest position: up through all parents, or boundary by boundary to the end of
// the sentence.
TAMR_ERROR chart_loc_Neighbours(AccPhrWork *w, TAMR_S32 pattern, TAMR_S32 kind, const APEdge *edge, bool recursive,
                                bool *m) {
  *m = false;
  const AccPhrKB *kb = w->kb;
  // Property patterns look at the boundary vertex itself and not at edges. Sentence start and
  // sentence end hold at once when the search is recursive, because a walk in that direction
  // reaches them from any edge. Combinations not listed, such as any property asked of a parent,
  // leave the result false.
  if (tts_kx_accphr_getNode(3, kb, pattern) == KX_ACPH_NODE_PROP) {
    const TAMR_S32 prop = tts_kx_accphr_getNode(4, kb, pattern);
    if (kind == 1 && prop == KX_ACPH_PROP_OBR) {
      for (const APVertex *v = edge->start; v != nullptr && !*m; v = recursive ? v->prev : nullptr)
        *m = chart_loc_AnyCommand(w, v);
    } else if (kind == 1 && prop == KX_ACPH_PROP_BOS) {
      *m = recursive || edge->start == w->firstVertex;
    } else if (kind == 2 && prop == KX_ACPH_PROP_OBR) {
      for (const APVertex *v = edge->end; v != nullptr && !*m; v = recursive ? v->next : nullptr)
        *m = chart_loc_AnyCommand(w, v);
    } else if (kind == 2 && prop == KX_ACPH_PROP_EOS) {
      *m = recursive || edge->end == w->lastVertex;
    } else if (kind == 2 && prop == KX_ACPH_PROP_QOS) {
      for (const APVertex *v = edge->end; v != nullptr && !*m; v = recursive ? v->next : nullptr)
        *m = chart_loc_Question(w, v);
    }
    return 0;
  }
  TAMR_ERROR e = 0;
  if (kind == 0) {
    for (const APEdge *p = edge->parent; p != nullptr && !*m && e == 0; p = recursive ? p->parent : nullptr)
      e = chart_loc_EdgeMatches(w, pattern, p, m);
    return e;
  }
  const bool right = kind == 2;
  // The walk moves one word at a time and tests at each vertex all edges that lead away from the
  // rule's edge, so phrases of different width are considered. It ends where there is no further
  // word edge, at the border of the sentence.
  for (const APVertex *v = right ? edge->end : edge->start; v != nullptr && !*m && e == 0;) {
    e = chart_loc_AtVertex(w, pattern, v, right, m);
    if (!recursive) break;
    const APEdge *word = right ? v->termEdgeOut : v->termEdgeIn;
    v = word == nullptr ? nullptr : right ? word->end : word->start;
  }
  return e;
}

TAMR_ERROR chart_loc_Context(AccPhrWork *w, TAMR_S32 pattern, TAMR_S32 kind, APNode *node, APEdge *edge, bool *m) {
  *m = true;
  const AccPhrKB *kb = w->kb;
  // A pattern of the "any" kind means that no condition is set. It returns before the negation
  // below and holds even where the edge has no parent or neighbour.
  if (tts_kx_accphr_getNode(3, kb, pattern) == KX_ACPH_NODE_ANY) return 0;
  *m = false;
  TAMR_ERROR e = 0;
  // For parents the rule's own edge is searched first, from the top entry down to but not
  // including the rule's node. With entries S, VP, V and a rule on VP, only S is tested.
  if (kind == 0 && chart_loc_Bit(w, pattern, 1)) e = tts_kx_mosyntaccphr_IsMatchingNodeList(w, pattern, edge->nodes, node, m);
  if (e == 0 && !*m && chart_loc_Bit(w, pattern, 2))
    e = chart_loc_Neighbours(w, pattern, kind, edge, chart_loc_Bit(w, pattern, 4), m);
  // Negation is applied after both searches, so a negated pattern holds when nothing matched
  // anywhere, including the case that there was no parent or neighbour to test.
  if (tts_kx_accphr_getNodeNegated(kb, pattern) != 0) *m = !*m;
  return e;
}

// A child edge's entries, or with bit 4 those of the edges below it.
TAMR_ERROR chart_loc_ChildFuzzy(AccPhrWork *w, TAMR_S32 pattern, const APEdge *edge, bool *m) {
  *m = false;
  TAMR_ERROR e = 0;
  for (const APEdge *c = edge->firstChild; c != nullptr && !*m && e == 0; c = c->nextSibling) {
    e = chart_loc_EdgeMatches(w, pattern, c, m);
    // The subtree of a child is searched before its next sibling, and the first match ends the
    // search at every level.
    if (e == 0 && !*m && chart_loc_Bit(w, pattern, 4)) e = chart_loc_ChildFuzzy(w, pattern, c, m);
  }
  return e;
}

// Declared ahead because the two functions call each other: the sequence picks a place for one
// pattern, and the candidate test asks the sequence for a place for the next pattern.
TAMR_ERROR chart_loc_Sequence(AccPhrWork *w, TAMR_S32 pattern, const APVertex *v, const APEdge *ruleEdge,
                              const APEdge *child, bool exact, bool *m);

// Whether a candidate at the vertex holds with the rest of the patterns.
TAMR_ERROR chart_loc_Candidate(AccPhrWork *w, TAMR_S32 pattern, const APEdge *cand, const APEdge *ruleEdge,
                               const APEdge *child, bool exact, bool *m) {
  *m = false;
  bool own = false;
  TAMR_ERROR e = chart_loc_EdgeMatches(w, pattern, cand, &own);
  if (e != 0 || !own) return e;
  const TAMR_S32 next = tts_kx_accphr_getNode(8, w->kb, pattern);
  // The last pattern has found its edge. In exact mode the match counts only if that edge reaches
  // the end of the rule's edge, so no trailing child is left uncovered.
  if (next < 0 || next >= tts_kx_mosyntkbaccphr_Count(w->kb, KX_ACPH_NODE)) {
    *m = !exact || cand->end == ruleEdge->end;
    return 0;
  }
  // With bit 4 the candidate may be smaller than the child. If the child spans vertices 2 to 5 and
  // the candidate 2 to 3, the next pattern starts at vertex 3 inside the same child; otherwise it
  // starts at the next sibling, and without a sibling the remaining patterns cannot be met.
  if (chart_loc_Bit(w, pattern, 4) && cand->end->index < child->end->index)
    return chart_loc_Sequence(w, next, cand->end, ruleEdge, child, exact, m);
  if (child->nextSibling == nullptr) return 0;
  return chart_loc_Sequence(w, next, child->nextSibling->start, ruleEdge, child->nextSibling, exact, m);
}

// Finds a place for the pattern at or after `v` and, through the candidate test, for the ones that
// follow. In exact mode just the given vertex is tried, so the patterns must be adjacent.
// Otherwise places can be skipped: patterns A, C fit children A, B, C because C fails on B and
// then moves on to the third child.
TAMR_ERROR chart_loc_Sequence(AccPhrWork *w, TAMR_S32 pattern, const APVertex *v, const APEdge *ruleEdge,
                              const APEdge *child, bool exact, bool *m) {
  *m = false;
  const bool all = chart_loc_Bit(w, pattern, 4);
  for (;;) {
    // The budget is shared by all nested calls of one rule test and keeps the backtracking finite
    // in practice. When it runs out the sequence counts as not matched, without an error.
    if (--w->matchBudget < 0) return 0;
    TAMR_ERROR e = 0;
    if (v == child->start) {
      e = chart_loc_Candidate(w, pattern, child, ruleEdge, child, exact, m);
      // Inside a phrase edge: the edges below it that start here.
      for (const APEdge *p = v->edgesOut; p != nullptr && all && !*m && e == 0 && child->isPhraseEdge; p = p->nextOut)
        if (p != child && p->end->index <= child->end->index)
          e = chart_loc_Candidate(w, pattern, p, ruleEdge, child, exact, m);
      if (all && !*m && e == 0 && child->isPhraseEdge && v->termEdgeOut != nullptr)
        e = chart_loc_Candidate(w, pattern, v->termEdgeOut, ruleEdge, child, exact, m);
    } else {
      bool tried = false;
      // Here the vertex lies inside a child. With bit 4 each edge starting here is tried, without
      // it only the first, which is the widest; the word edge then takes its turn just where no
      // phrase edge starts.
      for (const APEdge *p = v->edgesOut; p != nullptr && !*m && e == 0 && (all || !tried); p = p->nextOut) {
        e = chart_loc_Candidate(w, pattern, p, ruleEdge, child, exact, m);
        tried = true;
      }
      if ((all || !tried) && !*m && e == 0 && v->termEdgeOut != nullptr)
        e = chart_loc_Candidate(w, pattern, v->termEdgeOut, ruleEdge, child, exact, m);
    }
    if (e != 0 || *m || exact) return e;
    // The start slides to the right: with bit 4 over the inner vertices of the current child
    // first, then on to the next sibling, until no child is left.
    if (all && v->next != nullptr && v->next->index < child->end->index) {
      v = v->next;
    } else if (child->nextSibling != nullptr) {
      child = child->nextSibling;
      v = child->start;
    } else {
      return 0;
    }
  }
}

// The children part is a list of alternatives, and the first that holds decides. Operation 0 asks
// for its patterns in any order, 2 for an exact sequence over the whole edge, and any other value
// for a sequence that may have gaps.
TAMR_ERROR chart_loc_Children(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge, bool *m) {
  *m = false;
  const AccPhrKB *kb = w->kb;
  const TAMR_S32 alternatives = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_CHILDREN);
  const TAMR_S32 nodes = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_NODE);
  TAMR_S32 steps = 0;
  for (TAMR_S32 a = tts_kx_accphr_getRule(KX_ACPH_R_CHILDREN, kb, rule); a >= 0 && a < alternatives &&
                                                                          steps < alternatives && !*m;
       a = tts_kx_accphr_getChildren(2, kb, a), ++steps) {
    const TAMR_S32 op = tts_kx_accphr_getChildrenOpType(kb, a);
    const TAMR_S32 first = tts_kx_accphr_getChildren(1, kb, a);
    TAMR_ERROR e = 0;
    if (op == 0) {
      // Each pattern is tested independently, so two patterns may be met by the same child. An
      // empty pattern list leaves this true and the alternative holds, whereas an empty list under
      // a sequence operation is skipped. Negation is applied per pattern in this branch.
      bool all = true;
      TAMR_S32 k = 0;
      for (TAMR_S32 p = first; p >= 0 && p < nodes && k < nodes && all && e == 0;
           p = tts_kx_accphr_getNode(8, kb, p), ++k) {
        bool holds = false;
        if (chart_loc_Bit(w, p, 1)) e = tts_kx_mosyntaccphr_IsMatchingNodeList(w, p, node->next, nullptr, &holds);
        if (e == 0 && !holds && chart_loc_Bit(w, p, 2)) e = chart_loc_ChildFuzzy(w, p, edge, &holds);
        if (tts_kx_accphr_getNodeNegated(kb, p) != 0) holds = !holds;
        all = holds;
      }
      if (e != 0) return e;
      *m = all;
      continue;
    }
    if (first < 0 || first >= nodes) continue;
    const TAMR_S32 second = tts_kx_accphr_getNode(8, kb, first);
    // A sequence of one pattern can be met by an entry below the rule's node on the same edge,
    // which stands for an only child. Longer sequences need real child edges, as a unary chain
    // offers no siblings.
    if (chart_loc_Bit(w, first, 1) && (second < 0 || second >= nodes)) {
      if ((e = tts_kx_mosyntaccphr_IsMatchingNodeList(w, first, node->next, nullptr, m)) != 0) return e;
      if (*m) continue;
    }
    // The sequence is tried only if all its patterns have bit 2, and only on an edge with
    // children; a word edge has none.
    bool every = true;
    TAMR_S32 k = 0;
    for (TAMR_S32 p = first; p >= 0 && p < nodes && k < nodes; p = tts_kx_accphr_getNode(8, kb, p), ++k)
      if (!chart_loc_Bit(w, p, 2)) every = false;
    if (every && edge->firstChild != nullptr &&
        (e = chart_loc_Sequence(w, first, edge->firstChild->start, edge, edge->firstChild, op == 2, m)) != 0)
      return e;
  }
  return 0;
}

}  // namespace

// True if at least one entry from `first` up to but not including `stop` matches. A null `stop`
// walks to the end of the list, and an empty range gives false.
TAMR_ERROR tts_kx_mosyntaccphr_IsMatchingNodeList(AccPhrWork *w, TAMR_S32 pattern, APNode *first, APNode *stop,
                                                  bool *holds) {
  *holds = false;
  for (APNode *n = first; n != nullptr && n != stop && !*holds; n = n->next) {
    const TAMR_ERROR e = chart_loc_IsMatchingNode(w, pattern, n, holds);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosyntaccphr_TraceWords(AccPhrWork *w, const APVertex *from, const APVertex *to) {
  MosyntContext *c = w->context;
  TAMR_ERROR e = 0;
  for (const APVertex *v = from; v != nullptr && v != to && e == 0; v = v->next) {
    if (v->termEdgeOut == nullptr) {
      e = tts_kx_mosyntbase_WString(c, "#### ERROR: didn't find terminal\n");
      continue;
    }
    const APNode *n = v->termEdgeOut->nodes;
    while (n->next != nullptr) n = n->next;
    e = tts_kx_mosyntbase_WString(c, " (");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, v->index);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ") ");
    if (e == 0) e = tts_kx_mosyntkbsymtab_WriteConsAndFeat(c, w->symTab, n->node->consId, &n->node->feats);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "[ ");
    if (e == 0)
      e = tts_kx_mosyntdata_WriteFormattedPhonList(
          c, w->symTab, tts_kx_mosyntdata_GetSentTermWordPhonList(w->termData, v->termEdgeOut->startPos), 0, false);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " ] ");
  }
  return e;
}

namespace {

// The outcome of a rule test, at trace levels above 1.
TAMR_ERROR chart_loc_TraceTest(AccPhrWork *w, TAMR_S32 rule, const APEdge *edge, const char *failed) {
  if (w->traceLevel <= 1) return 0;
  MosyntContext *c = w->context;
  TAMR_ERROR e = tts_kx_mosyntbase_WString(c, "[AccPhr] ");
  if (e == 0) e = tts_kx_mosyntkbaccphr_WriteRuleHeadline(c, w->symTab, w->kb, rule);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " :");
  if (e == 0) e = tts_kx_mosyntaccphr_TraceWords(w, edge->start, edge->end);
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  if (e != 0) return e;
  if (failed == nullptr) return tts_kx_mosyntbase_WStringLn(c, "[AccPhr] Rule matched successfully.");
  return tts_kx_mosyntbase_WString3Ln(c, "[AccPhr] Rule doesn't match: ", failed, " definition.");
}

}  // namespace

// The quiet test leaves the name of the part it was working on in failedPart, and the trace reads
// it from there, so no other rule test may run in between. An error of the test is returned
// without a trace.
TAMR_ERROR tts_kx_mosyntaccphr_IsMatchingRule(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge, bool *holds) {
  TAMR_ERROR traced = tts_kx_mosyntaccphr_IsMatchingRuleQuiet(w, rule, node, edge, holds);
  if (traced != 0 || w->traceLevel <= 1) return traced;
  return chart_loc_TraceTest(w, rule, edge, *holds ? nullptr : w->failedPart);
}

TAMR_ERROR tts_kx_mosyntaccphr_IsMatchingRuleQuiet(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge,
                                                   bool *holds) {
  *holds = false;
  static const char *const kParts[] = {"parents", "left context", "right context"};
  w->failedPart = "constraints";
  const AccPhrKB *kb = w->kb;
  // Vertices 3 and 6 give three words. The three range tests, with both limits included, come
  // first because they need no search and spare the costlier context and children tests.
  const TAMR_S32 words = edge->end->index - edge->start->index;
  const auto within = [&](TAMR_S32 v, TAMR_S32 lo, TAMR_S32 hi) {
    return v >= tts_kx_accphr_getRule(lo, kb, rule) && v <= tts_kx_accphr_getRule(hi, kb, rule);
  };
  if (!within(words, KX_ACPH_R_WORDMIN, KX_ACPH_R_WORDMAX) ||
      !within(edge->syllables, KX_ACPH_R_SYLLMIN, KX_ACPH_R_SYLLMAX) ||
      !within(edge->accents, KX_ACPH_R_ACCMIN, KX_ACPH_R_ACCMAX))
    return 0;
  w->matchBudget = KX_ACCPHR_MATCH_BUDGET;
  // The kind is added to the field number, so the rule fields for parents, left and right context
  // must stay consecutive and in the order of kParts.
  for (TAMR_S32 kind = 0; kind < 3; ++kind) {
    bool m = false;
    const TAMR_ERROR e =
        chart_loc_Context(w, tts_kx_accphr_getRule(KX_ACPH_R_PARENTS + kind, kb, rule), kind, node, edge, &m);
    w->failedPart = kParts[kind];
    if (e != 0 || !m) return e;
  }
  w->failedPart = "children";
  // An index outside the table means the rule has no children part and holds at this point.
  const TAMR_S32 children = tts_kx_accphr_getRule(KX_ACPH_R_CHILDREN, kb, rule);
  if (children >= 0 && children < tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_CHILDREN))
    return chart_loc_Children(w, rule, node, edge, holds);
  *holds = true;
  return 0;
}

// ---- targets of instructions ----

TAMR_ERROR tts_kx_mosyntaccphr_IsLeftMatchingTarget(AccPhrWork *w, TAMR_S32 pattern, APEdge *edge, APEdge **target) {
  *target = nullptr;
  // Children are tried from left to right, each before its own descendants, so the leftmost and
  // then highest match becomes the target. Finding nothing returns success with a null target,
  // which the caller has to check.
  for (APEdge *c = edge->firstChild; c != nullptr; c = c->nextSibling) {
    bool m = false;
    TAMR_ERROR e = chart_loc_EdgeMatches(w, pattern, c, &m);
    if (e != 0) return e;
    if (m) {
      *target = c;
      return 0;
    }
    if (chart_loc_Bit(w, pattern, 4)) {
      if ((e = tts_kx_mosyntaccphr_IsLeftMatchingTarget(w, pattern, c, target)) != 0 || *target != nullptr) return e;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_mosyntaccphr_IsRightMatchingTarget(AccPhrWork *w, TAMR_S32 pattern, APEdge *edge,
                                                     APEdge **target) {
  *target = nullptr;
  // The mirror image of the search above. An edge stores just its first child, so the last one is
  // found by walking the chain, and the siblings are then followed backwards.
  APEdge *last = edge->firstChild;
  while (last != nullptr && last->nextSibling != nullptr) last = last->nextSibling;
  for (APEdge *c = last; c != nullptr; c = c->prevSibling) {
    bool m = false;
    TAMR_ERROR e = chart_loc_EdgeMatches(w, pattern, c, &m);
    if (e != 0) return e;
    if (m) {
      *target = c;
      return 0;
    }
    if (chart_loc_Bit(w, pattern, 4)) {
      if ((e = tts_kx_mosyntaccphr_IsRightMatchingTarget(w, pattern, c, target)) != 0 || *target != nullptr) return e;
    }
  }
  return 0;
}
