// The sentence chart parser (see mosyntsentana.h).
#include "frontend/morphosyntax/mosyntsentana.h"

#include "frontend/morphosyntax/mosyntbase.h"

namespace {

// Parses a sentence bottom-up with a chart of edges, each stored at its end position and hashed by
// constituent. Creation fills position 0 with what the grammar derives from nothing; the caller
// then inserts the terminals, runs DoParse and asks for the tree. DoParse goes from left to right,
// and at each position an agenda combines edges with those that end where they start, keeping the
// cheapest of identical ones. The cheapest path to each position is recorded too, so that
// GetOptimalTree can build an artificial tree when no start constituent spans the sentence. The
// descriptor owns the edges, which refer to their sub-edges by plain pointers, so pruning must
// keep whatever a surviving edge uses.
TAMR_S32 sana_loc_Bucket(TAMR_S32 cons) {
  const TAMR_S32 b = cons % KX_SANA_BUCKETS;
  return b < 0 ? b + KX_SANA_BUCKETS : b;
}

TAMR_ERROR sana_loc_Line(MosyntContext *c, const char *text, TAMR_S32 value) {
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, 2);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, value);
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  return e;
}

// A null edge is written as NIL, so the sub-edges of one-daughter and empty rules can be passed
// without a test.
TAMR_ERROR sana_loc_WriteEdge(MosyntContext *c, SentParseDesc *d, const char *label, const SanaEdge *edge) {
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, 2);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, label);
  if (edge == nullptr) {
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " NIL");
    return e == 0 ? tts_kx_mosyntbase_WLn(c) : e;
  }
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " ");
  if (e == 0) e = tts_kx_mosyntkbsymtab_WriteConsAndFeat(c, d->symtab, edge->cons, &edge->feats);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " from pos ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, edge->start);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " to pos ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, edge->end);
  return e == 0 ? tts_kx_mosyntbase_WLn(c) : e;
}

// Positions are created on demand. One that no terminal touches stays null, which the other
// methods test before they read its buckets. The index must lie within 0..KX_SANA_POSITIONS - 1.
TAMR_ERROR sana_loc_Position(MosyntContext *c, SentParseDesc *d, TAMR_S32 p) {
  if (d->pos[p] != nullptr) return 0;
  return tts_kx_mosyntdata_New(c, &d->pos[p]);
}

// Frees the edge and a terminal's term info, but not the sub-edges, which are chart entries of
// their own. The caller must take the edge out of its bucket chain.
void sana_loc_DisposeEdge(MosyntContext *c, SanaEdge **edge) {
  if ((*edge)->terminal != 0) tts_kx_mosyntdata_DisposeTermInfo(c, &(*edge)->termInfo);
  tts_kx_mosyntdata_Free(c, edge);
}

// Appends at the tail, so edges are treated in the order they were queued. An edge has a single
// agendaNext link, so callers must check inAgenda first: queuing it twice would break the chain.
void sana_loc_ToAgenda(SentParseDesc *d, SanaEdge *edge) {
  edge->inAgenda = 1;
  edge->agendaNext = nullptr;
  if (d->agendaTail != nullptr) {
    d->agendaTail->agendaNext = edge;
  } else {
    d->agendaHead = edge;
  }
  d->agendaTail = edge;
}

// A nonzero `visible` value makes AppendTree put the children in the node's place and keeps
// BestPath from choosing the edge.
TAMR_S32 sana_loc_RuleCost(const SGramRuleIter *rule, TAMR_S32 *visible) {
  TAMR_S32 vis = 0, cost = 0;
  tts_kx_sgram_GetRuleVisAndCost(rule, &vis, &cost);
  if (visible != nullptr) *visible = vis;
  return cost;
}

// A rule edge (mother m, features f, start s, end e, sub-edges a and b).
TAMR_ERROR sana_loc_InsertRuleEdge(MosyntContext *c, SentParseDesc *d, TAMR_S32 m, const FeatList *f, TAMR_S32 s,
                                   TAMR_S32 end, SanaEdge *a, SanaEdge *b, const SGramRuleIter *rule) {
  // The count restarts at each position. Once it exceeds the limit, further results are dropped
  // without an error, cheaper versions of known edges included, and the parse goes on with what it
  // has. With a limit of 2, three edges are entered.
  if (d->newEdges > d->edgeLimit) return 0;
  // An edge's cost covers its whole subtree: a rule of cost 3 over sub-edges of 10 and 4 gives 17.
  TAMR_S32 cost = sana_loc_RuleCost(rule, nullptr);
  if (a != nullptr) cost += a->cost;
  if (b != nullptr) cost += b->cost;
  SanaPosition *p = d->pos[end];
  const TAMR_S32 bucket = sana_loc_Bucket(m);
  SanaEdge *found = p->bucket[bucket];
  // Two edges are the same when mother, start and features agree; the end is given by the
  // position. The constituent must be compared as well, because different ones can share a bucket.
  while (found != nullptr &&
         (found->cons != m || found->start != s || tts_kx_mosyntknowl_DiffFeat(c, &found->feats, f) != 0))
    found = found->bucketNext;
  TAMR_ERROR e = 0;
  if (found != nullptr) {
    // Replacement needs a strictly lower cost. A chain of one-daughter rules that leads back to an
    // edge at no lower cost therefore stops here instead of running on.
    if (cost >= found->cost) return 0;
    if (found->terminal != 0) {
      if (d->traceLevel <= 0) return 0;
      char text[KX_KBSYMTAB_NAME + 1] = {0};
      TAMR_S32 at = 0;
      e = tts_kx_mosyntkbsymtab_AppConsFeatToString(c, d->symtab, found->cons, &found->feats, text, 51, &at);
      if (e == 0) e = tts_kx_mosyntknowl_WriteTraceHeader(c, 2);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "***** illegal attempt to replace terminal constituent '");
      if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "' by rule-generated identical constituent");
      return e == 0 ? tts_kx_mosyntbase_WLn(c) : e;
    }
    // The edge is changed in place, so mothers that already point to it stay valid and see the new
    // sub-edges.
    found->cost = cost;
    found->rule = *rule;
    found->sub1 = a;
    found->sub2 = b;
    // Mothers built from this edge still carry the old, higher cost. Treating it again builds them
    // anew and replaces them by this same route. If it is still queued, its turn will use the new
    // cost.
    if (found->inAgenda == 0) sana_loc_ToAgenda(d, found);
    if (d->traceLevel >= 3) e = sana_loc_WriteEdge(c, d, "noted reparsing of edge ", found);
  } else {
    ++d->newEdges;
    SanaEdge *edge = nullptr;
    if ((e = tts_kx_mosyntdata_New(c, &edge)) != 0) return e;
    edge->start = (TAMR_S16)s;
    edge->end = (TAMR_S16)end;
    edge->cons = (TAMR_S16)m;
    edge->feats = *f;
    edge->sub1 = a;
    edge->sub2 = b;
    edge->rule = *rule;
    edge->cost = cost;
    // Edges that end at position 0 cover no text and serve as daughters at every later position,
    // so they start out fixed and sana_loc_Fix stops at them.
    edge->fixed = end == 0 ? 1 : 0;
    // Insertion at the front lets TreatAgendaEdge add edges to a bucket it is walking. The walk
    // does not meet the new edge, but the agenda gives that edge its own turn.
    edge->bucketNext = p->bucket[bucket];
    p->bucket[bucket] = edge;
    sana_loc_ToAgenda(d, edge);
    if (d->traceLevel >= 3) e = sana_loc_WriteEdge(c, d, "inserted edge", edge);
  }
  if (e == 0 && d->traceLevel >= 3) e = sana_loc_WriteEdge(c, d, "subedge1", a);
  if (e == 0 && d->traceLevel >= 3) e = sana_loc_WriteEdge(c, d, "subedge2", b);
  return e;
}

// Tries the daughters (d1 with x, d2 with y) and inserts the mother.
TAMR_ERROR sana_loc_Complete2(MosyntContext *c, SentParseDesc *d, const SGramRuleIter *rule, TAMR_S32 m,
                              const FeatList lists[3], SanaEdge *x, SanaEdge *y, TAMR_S32 start, TAMR_S32 end) {
  // The rule's lists are 0 for the mother, 1 for the first daughter and 2 for the second. A failed
  // unification is no error: ok stays 0 and no edge is made.
  FeatList s{};
  uint8_t ok = 0;
  TAMR_ERROR e = tts_kx_mosyntknowl_Unif2(c, d->symtab, d->traceLevel, d->binding, &lists[1], &x->feats, &lists[2],
                                          &y->feats, &lists[0], &s, &ok);
  if (e == 0 && ok != 0) e = sana_loc_InsertRuleEdge(c, d, m, &s, start, end, x, y, rule);
  return e;
}

// Extends one edge that ends at p. It is tried as the last daughter, since edges to its left are
// complete while those to its right do not exist yet. A mother id of 0 or less ends the rule
// iteration.
TAMR_ERROR sana_loc_TreatAgendaEdge(MosyntContext *c, SentParseDesc *d, SanaEdge *edge, TAMR_S32 p) {
  const SGram *g = d->grammar;
  SGramRuleIter it;
  TAMR_S32 m = 0, first = 0, second = 0, rules = 0;
  TAMR_ERROR e = tts_kx_sgram_GetFirstRuleSameLast(g, edge->cons, &it, &m, &first, &second);
  while (e == 0 && m > 0) {
    if (++rules % 1000 == 0) tts_kx_mosyntpal_CheckInterrupt();
    FeatList lists[3] = {};
    e = tts_kx_sgram_GetRuleFeatLists(&it, &lists[0], &lists[1], &lists[2]);
    if (e == 0 && second != 0) {
      // Partners ending where this edge starts: one from 1 to 3 and this edge from 3 to 5 give a
      // mother from 1 to 5. A start of 0 is left to the next loop, which would otherwise meet the
      // same partners a second time.
      if (edge->start >= 1 && d->pos[edge->start] != nullptr)
        for (SanaEdge *k = d->pos[edge->start]->bucket[sana_loc_Bucket(first)]; e == 0 && k != nullptr;
             k = k->bucketNext)
          if (k->cons == first) e = sana_loc_Complete2(c, d, &it, m, lists, k, edge, k->start, p);
      // A first daughter from position 0 covers no text, so the mother keeps this edge's start: an
      // edge from 3 to 5 gives a mother from 3 to 5.
      for (SanaEdge *k = d->pos[0]->bucket[sana_loc_Bucket(first)]; e == 0 && k != nullptr; k = k->bucketNext)
        if (k->cons == first) e = sana_loc_Complete2(c, d, &it, m, lists, k, edge, edge->start, p);
    } else if (e == 0) {
      // A rule without a second daughter: the mother spans the same text as this edge, and its
      // second sub-edge is null.
      FeatList s{};
      uint8_t ok = 0;
      e = tts_kx_mosyntknowl_Unif(c, d->symtab, d->traceLevel, d->binding, &lists[1], &edge->feats, &lists[0], &s,
                                  &ok);
      if (e == 0 && ok != 0) e = sana_loc_InsertRuleEdge(c, d, m, &s, edge->start, p, edge, nullptr, &it);
    }
    if (e == 0) e = tts_kx_sgram_GetNextRuleSameLast(g, edge->cons, &it, &m, &first, &second);
  }
  uint8_t hasEmpty = 0;
  tts_kx_sgram_HasEmptyRules(g, &hasEmpty);
  if (e != 0 || hasEmpty == 0) return e;
  // With an empty second daughter this edge can also be the first one, a case the pass above
  // cannot find for p above 0. At position 0 both passes can meet the same pair; InsertRuleEdge
  // then drops the repeat as no cheaper.
  e = tts_kx_sgram_GetFirstRuleSameFirst(g, edge->cons, &it, &m, &first, &second);
  while (e == 0 && m > 0) {
    if (second != 0) {
      FeatList lists[3] = {};
      e = tts_kx_sgram_GetRuleFeatLists(&it, &lists[0], &lists[1], &lists[2]);
      for (SanaEdge *k = d->pos[0]->bucket[sana_loc_Bucket(second)]; e == 0 && k != nullptr; k = k->bucketNext)
        if (k->cons == second) e = sana_loc_Complete2(c, d, &it, m, lists, edge, k, edge->start, p);
    }
    if (e == 0) e = tts_kx_sgram_GetNextRuleSameFirst(g, edge->cons, &it, &m, &first, &second);
  }
  return e;
}

// Marks an edge and what it is built from as kept. A marked edge ends the descent, as its
// sub-edges were marked with it or end at position 0.
void sana_loc_Fix(SanaEdge *edge) {
  if (edge == nullptr || edge->fixed != 0) return;
  edge->fixed = 1;
  if (edge->terminal != 0) return;
  sana_loc_Fix(edge->sub1);
  sana_loc_Fix(edge->sub2);
}

// Finds the cheapest chain of edges up to p, whether or not they form a sentence. If nothing
// qualifies, best[p] stays null and bestCost[p] keeps the value DoParse gave it.
void sana_loc_BestPath(SentParseDesc *d, TAMR_S32 p) {
  SanaEdge *best = nullptr, *other = nullptr;
  TAMR_S32 bestCost = 0, otherCost = 0;
  for (SanaEdge *head : d->pos[p]->bucket)
    for (SanaEdge *k = head; k != nullptr; k = k->bucketNext) {
      TAMR_S32 vis = 0;
      if (k->terminal == 0) sana_loc_RuleCost(&k->rule, &vis);
      // Rule edges whose node would not appear in the tree are passed over; terminals always
      // qualify.
      if (k->terminal == 0 && vis != 0) continue;
      // The step charge per edge favours few long edges over many short ones. With 40 at the
      // edge's start and an edge cost of 5, the path costs 45 plus KX_SANA_STEP.
      const TAMR_S32 cost = d->bestCost[k->start] + k->cost + KX_SANA_STEP;
      // An edge counts as connected when it starts at 0 or where a best edge ends. Others are used
      // below just when no connected edge exists, even if they are cheaper.
      if (k->start == 0 || d->best[k->start] != nullptr) {
        if (best == nullptr || cost < bestCost) {
          best = k;
          bestCost = cost;
        }
      } else if (other == nullptr || cost < otherCost) {
        other = k;
        otherCost = cost;
      }
    }
  if (best == nullptr) {
    best = other;
    bestCost = otherCost;
  }
  if (best != nullptr) {
    d->best[p] = best;
    d->bestCost[p] = bestCost;
  }
}

// Drops the edges at p that no terminal starting here can follow. It relies on the terminals
// having been inserted before DoParse, because firstTerms is what it tests against.
TAMR_ERROR sana_loc_Prune(MosyntContext *c, SentParseDesc *d, TAMR_S32 p) {
  SanaPosition *pos = d->pos[p];
  // The best edge is kept whatever follows, so that the path for an artificial tree never refers
  // to a freed edge.
  sana_loc_Fix(d->best[p]);
  TAMR_ERROR e = 0;
  for (SanaEdge *head : pos->bucket)
    for (SanaEdge *k = head; e == 0 && k != nullptr; k = k->bucketNext) {
      if (k->fixed != 0) continue;
      for (SanaEdge *t = pos->firstTerms; t != nullptr; t = t->firstTermNext) {
        uint8_t follows = 0;
        e = tts_kx_sgram_IsFollowerCons(d->grammar, t->cons, k->cons, &follows);
        if (e == 0 && follows != 0) {
          sana_loc_Fix(k);
          break;
        }
      }
    }
  // Deletion waits until the marking is finished, since an edge late in the buckets may keep an
  // earlier one as its sub-edge.
  for (SanaEdge *&head : pos->bucket) {
    SanaEdge **link = &head;
    while (*link != nullptr) {
      SanaEdge *k = *link;
      if (k->fixed != 0) {
        link = &k->bucketNext;
        continue;
      }
      *link = k->bucketNext;
      // firstTerms holds plain pointers, so a terminal is taken out of its start position's list
      // before it is freed.
      if (k->terminal != 0 && d->pos[k->start] != nullptr) {
        SanaEdge **t = &d->pos[k->start]->firstTerms;
        while (*t != nullptr && *t != k) t = &(*t)->firstTermNext;
        if (*t != nullptr) *t = k->firstTermNext;
      }
      sana_loc_DisposeEdge(c, &k);
    }
  }
  return e;
}

// Completes position p. The positions before it must be finished, because their edges are used as
// first daughters and their best costs as path starts.
TAMR_ERROR sana_loc_TreatPosition(MosyntContext *c, SentParseDesc *d, TAMR_S32 p, bool isLast) {
  d->newEdges = 0;
  // Queues the edges already stored here, such as the terminals ending at p. During creation the
  // empty-rule edges are queued already, hence the inAgenda test.
  for (SanaEdge *head : d->pos[p]->bucket)
    for (SanaEdge *k = head; k != nullptr; k = k->bucketNext)
      if (k->inAgenda == 0) sana_loc_ToAgenda(d, k);
  TAMR_ERROR e = d->traceLevel >= 3 ? sana_loc_Line(c, "treating agenda in position ", p) : 0;
  while (e == 0 && d->agendaHead != nullptr) {
    SanaEdge *edge = d->agendaHead;
    d->agendaHead = edge->agendaNext;
    if (d->agendaHead == nullptr) d->agendaTail = nullptr;
    // The flag is cleared before the edge is treated, so that it can be queued again if a cheaper
    // version of it turns up.
    edge->inAgenda = 0;
    edge->agendaNext = nullptr;
    if (d->traceLevel >= 3) e = sana_loc_WriteEdge(c, d, "  treating agenda edge", edge);
    if (e == 0) e = sana_loc_TreatAgendaEdge(c, d, edge, p);
  }
  if (e != 0) {
    // Empties the agenda after a failure, so that no edge remains marked as queued. The edges
    // themselves stay in the chart until the descriptor is disposed of.
    while (d->agendaHead != nullptr) {
      d->agendaHead->inAgenda = 0;
      d->agendaHead = d->agendaHead->agendaNext;
    }
    d->agendaTail = nullptr;
    return e;
  }
  // Position 0 is where paths start: no edge leads to it, it costs nothing, and its edges are not
  // pruned.
  if (p == 0) {
    d->best[0] = nullptr;
    d->bestCost[0] = 0;
    return 0;
  }
  sana_loc_BestPath(d, p);
  uint8_t follow = 0;
  tts_kx_sgram_HasSimpleFollowRel(d->grammar, &follow);
  // The last position is not pruned: GetOptimalTree looks there for the start constituent, and no
  // following terminal could vouch for it.
  if (!isLast && follow != 0) e = sana_loc_Prune(c, d, p);
  return e;
}

// Copies an edge and its sub-edges into a node list, depth first and in text order. A null edge
// adds nothing.
TAMR_ERROR sana_loc_AppendTree(MosyntContext *c, const SanaEdge *edge, SyntNode **head, SyntNode **tail) {
  if (edge == nullptr) return 0;
  TAMR_S32 vis = 0;
  if (edge->terminal == 0) sana_loc_RuleCost(&edge->rule, &vis);
  // This edge gets no node. Its children join the caller's list instead: if B is such an edge over
  // C and D, a mother over A and B gets the children A, C and D.
  if (edge->terminal == 0 && vis != 0) {
    TAMR_ERROR e = sana_loc_AppendTree(c, edge->sub1, head, tail);
    return e == 0 ? sana_loc_AppendTree(c, edge->sub2, head, tail) : e;
  }
  SyntNode *node = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_NewSyntNode(c, edge->cons, &edge->feats, &node);
  if (e != 0) return e;
  node->score = edge->cost;
  node->startPos = edge->start;
  node->endPos = edge->end;
  // The node is linked in before its contents are built, so after a failure it is still reachable
  // from the caller's tree and can be disposed of with it.
  tts_kx_mosyntdata_AppendNode(head, tail, true, node);
  if (edge->terminal != 0) {
    node->isTerminal = 1;
    // The info is copied because the edge keeps its own, which DisposeEdge frees.
    return edge->termInfo != nullptr ? tts_kx_mosyntdata_CopyTermInfo(c, edge->termInfo, &node->termInfo) : 0;
  }
  SyntNode *childTail = nullptr;
  e = sana_loc_AppendTree(c, edge->sub1, &node->firstChild, &childTail);
  return e == 0 ? sana_loc_AppendTree(c, edge->sub2, &node->firstChild, &childTail) : e;
}

}  // namespace

// The descriptor is handed out as soon as it exists, so after a later failure *out may be non-null
// and must still go to DisposeParseDesc. The symbol table and grammar are borrowed and must
// outlive it.
TAMR_ERROR tts_kx_mosyntsentana_CreateAndInitParseDesc(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                       const SGram *grammar, TAMR_S32 edgeLimit,
                                                       SentParseDesc **out) {
  if (out == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *out = nullptr;
  if (c == nullptr || grammar == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  SentParseDesc *d = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(c, &d);
  if (e != 0) return e;
  *out = d;
  d->traceLevel = traceLevel;
  d->symtab = symtab;
  d->grammar = grammar;
  d->edgeLimit = edgeLimit;
  if ((e = tts_kx_mosyntknowl_NewBindingDesc(c, &d->binding)) != 0) return e;
  if ((e = sana_loc_Position(c, d, 0)) != 0) return e;
  SGramRuleIter it;
  TAMR_S32 m = 0;
  e = tts_kx_mosyntkbsgram_GetFirstEmptyRule(grammar, &it, &m);
  while (e == 0 && m > 0) {
    FeatList lists[3] = {};
    e = tts_kx_sgram_GetRuleFeatLists(&it, &lists[0], &lists[1], &lists[2]);
    // An empty rule becomes an edge from 0 to 0 without sub-edges. Treating position 0 afterwards
    // adds the constituents that can be built from such edges alone.
    if (e == 0) e = sana_loc_InsertRuleEdge(c, d, m, &lists[0], 0, 0, nullptr, nullptr, &it);
    if (e == 0) e = tts_kx_mosyntkbsgram_GetNextEmptyRule(&it, &m);
  }
  if (e == 0) e = sana_loc_TreatPosition(c, d, 0, false);
  d->last = 0;
  return e;
}

// Takes over `info`: it goes into the edge or is disposed of on refusal and failure, so the caller
// must not free it. The exception is a null context, where nothing can be released.
TAMR_ERROR tts_kx_mosyntsentana_InsertTerminalEdge(MosyntContext *c, SentParseDesc *d, TAMR_S32 start,
                                                   TAMR_S32 end, TAMR_S32 cons, const FeatList *feats,
                                                   TermInfo *info, TAMR_S32 cost) {
  if (c == nullptr || d == nullptr) {
    if (c != nullptr) tts_kx_mosyntdata_DisposeTermInfo(c, &info);
    return KX_MOSYNT_ERR_INVALID_ARG;
  }
  const char *refusal = nullptr;
  TAMR_S32 value = 0;
  if (start < 0) {
    refusal = "tried to insert terminal sentence edge starting at position ";
    value = start;
  } else if (end > KX_SANA_POSITIONS - 1) {
    refusal = "impossible to insert terminal sentence edge ending at position ";
    value = end;
  } else if (cons < 0) {
    refusal = "tried to insert terminal sentence edge with constituent id < 0: ";
    value = cons;
  } else if (end < start) {
    refusal = "tried to insert terminal sentence edge ending before its start at position ";
    value = end;
  }
  // Past this point 0 <= start <= end <= KX_SANA_POSITIONS - 1 holds, which the position arrays
  // need. A refusal is traced and returns the result of that write, so a successful return does
  // not prove that the edge was inserted.
  if (refusal != nullptr) {
    tts_kx_mosyntdata_DisposeTermInfo(c, &info);
    return sana_loc_Line(c, refusal, value);
  }
  if (start > d->last) d->last = start;
  if (end > d->last) d->last = end;
  TAMR_ERROR e = sana_loc_Position(c, d, start);
  if (e == 0) e = sana_loc_Position(c, d, end);
  SanaEdge *edge = nullptr;
  if (e == 0) e = tts_kx_mosyntdata_New(c, &edge);
  if (e != 0) {
    tts_kx_mosyntdata_DisposeTermInfo(c, &info);
    return e;
  }
  edge->start = (TAMR_S16)start;
  edge->end = (TAMR_S16)end;
  edge->cons = (TAMR_S16)cons;
  if (feats != nullptr) edge->feats = *feats;
  edge->terminal = 1;
  edge->termInfo = info;
  tts_kx_mosyntkbsgram_NilIter(&edge->rule);
  edge->cost = cost;
  SanaPosition *p = d->pos[end];
  const TAMR_S32 bucket = sana_loc_Bucket(cons);
  // Terminals are not compared with those present, so two identical ones both enter the chart.
  edge->bucketNext = p->bucket[bucket];
  p->bucket[bucket] = edge;
  SanaPosition *s = d->pos[start];
  bool present = false;
  // One terminal per constituent is enough, as Prune reads just the constituent ids from this
  // list.
  for (SanaEdge *t = s->firstTerms; t != nullptr && !present; t = t->firstTermNext) present = t->cons == cons;
  if (!present) {
    edge->firstTermNext = s->firstTerms;
    s->firstTerms = edge;
  }
  return d->traceLevel >= 3 ? sana_loc_WriteEdge(c, d, "inserted terminal edge", edge) : 0;
}

// Call it after the last terminal has been inserted; it treats the positions up to the highest one
// used.
TAMR_ERROR tts_kx_mosyntsentana_DoParse(MosyntContext *c, SentParseDesc *d) {
  if (c == nullptr || d == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  for (TAMR_S32 i = 1; e == 0 && i <= d->last; ++i) {
    // Starting value for a position that no edge reaches: the cost of the one before plus one
    // step. BestPath overwrites it when it finds an edge.
    d->bestCost[i] = d->bestCost[i - 1] + KX_SANA_STEP;
    if (d->pos[i] != nullptr) e = sana_loc_TreatPosition(c, d, i, i == d->last);
  }
  return e;
}

// The caller owns the tree and releases it with DisposeTree, also after a failure, which can leave
// a partial one in *tree.
TAMR_ERROR tts_kx_mosyntsentana_GetOptimalTree(MosyntContext *c, SentParseDesc *d, SyntNode **tree) {
  if (tree != nullptr) *tree = nullptr;
  if (c == nullptr || d == nullptr || tree == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  const TAMR_S32 startCons = tts_kx_mosyntkbsgram_StartCons(d->grammar);
  const SanaEdge *found = nullptr;
  // A full analysis is a start constituent from 0 to the last position. Several can exist with
  // different features, and the cheapest wins.
  if (d->pos[d->last] != nullptr)
    for (const SanaEdge *k = d->pos[d->last]->bucket[sana_loc_Bucket(startCons)]; k != nullptr; k = k->bucketNext)
      if (k->cons == startCons && k->start == 0 && (found == nullptr || k->cost < found->cost)) found = k;
  SyntNode *tail = nullptr;
  if (found != nullptr) return sana_loc_AppendTree(c, found, tree, &tail);
  TAMR_ERROR e = 0;
  if (d->traceLevel > 0) {
    e = tts_kx_mosyntknowl_WriteTraceHeader(c, 2);
    if (e == 0) e = tts_kx_mosyntbase_WStringLn(c, "no syntactic analysis found; creating artificial tree");
  }
  // The best edges of the cheapest path, from the last position back.
  const SanaEdge **path = nullptr;
  void *block = nullptr;
  // Each step back lowers the position by at least one, so the path has at most `last` entries and
  // fits.
  if (e == 0) e = tts_kx_mosyntpal_ALLOCATE(c, &block, (TAMR_U32)(sizeof(SanaEdge *) * (size_t)(d->last + 1)));
  path = static_cast<const SanaEdge **>(block);
  TAMR_S32 count = 0;
  // Follows the best edges back. Where none is recorded, or it covers no text, the walk moves back
  // one position and that stretch gets no node.
  for (TAMR_S32 p = d->last; e == 0 && p > 0;) {
    const SanaEdge *b = d->best[p];
    if (b != nullptr && b->start < p) {
      path[count++] = b;
      p = b->start;
    } else {
      --p;
    }
  }
  SyntNode *root = nullptr;
  FeatList none{};
  if (e == 0) e = tts_kx_mosyntdata_NewSyntNode(c, startCons, &none, &root);
  if (e == 0) {
    root->score = d->bestCost[d->last];
    root->startPos = 0;
    root->endPos = d->last;
    *tree = root;
    SyntNode *childTail = nullptr;
    // The path was collected from the end, so it is read backwards: with best edges 3 to 5 and 0
    // to 3, the root's children become 0 to 3, then 3 to 5.
    for (TAMR_S32 i = count - 1; e == 0 && i >= 0; --i) e = sana_loc_AppendTree(c, path[i], &root->firstChild, &childTail);
  }
  tts_kx_mosyntpal_DEALLOCATE(c, &block, (TAMR_U32)(sizeof(SanaEdge *) * (size_t)(d->last + 1)));
  return e;
}

TAMR_ERROR tts_kx_mosyntsentana_DisplayTree(MosyntContext *c, SentParseDesc *d, const SyntNode *tree) {
  if (c == nullptr || d == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  char text[5000];
  TAMR_ERROR e = tts_kx_mosyntdata_SyntTreeToString(c, d->symtab, tree, text, sizeof text);
  if (e == 0) e = tts_kx_mosyntknowl_WriteTraceHeader(c, 2);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
  return e == 0 ? tts_kx_mosyntbase_WLn(c) : e;
}

TAMR_ERROR tts_kx_mosyntsentana_DisposeTree(MosyntContext *c, SentParseDesc *, SyntNode **tree) {
  if (c == nullptr || tree == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  tts_kx_mosyntdata_DisposeSyntTree(c, tree);
  return 0;
}

TAMR_ERROR tts_kx_mosyntsentana_DisposeParseDesc(MosyntContext *c, SentParseDesc **d) {
  if (c == nullptr || d == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  if (*d == nullptr) return 0;
  SentParseDesc *x = *d;
  // An edge hangs in exactly one bucket, that of its end position, so walking the buckets frees
  // each once without following sub-edge pointers.
  for (TAMR_S32 p = 0; p < KX_SANA_POSITIONS; ++p) {
    if (x->pos[p] == nullptr) continue;
    for (SanaEdge *&head : x->pos[p]->bucket)
      while (head != nullptr) {
        // The successor is read first, because the edge that holds the link is freed on the next
        // line.
        SanaEdge *next = head->bucketNext;
        sana_loc_DisposeEdge(c, &head);
        head = next;
      }
    tts_kx_mosyntdata_Free(c, &x->pos[p]);
  }
  TAMR_ERROR e = 0;
  if (x->binding != nullptr) e = tts_kx_mosyntknowl_DisposeBindingDesc(c, &x->binding);
  tts_kx_mosyntdata_Free(c, d);
  return e;
}
