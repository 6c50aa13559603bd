// Scenarios of the rule-based accent phrasing: segments of the sentence
// that one scenario covers, the best combination of segments, the
// application of the recorded rules of the chosen scenarios (boundaries,
// emphasis, prosody commands, prominence templates), one accent per phrase,
// phrase types and the write-back into the sentence term data.
//
// The best-path search is exhaustive in what it compares, but the best
// suffix from a vertex depends only on the vertex and the set of scenarios
// already used, so each (vertex, set) pair is searched once and its result
// kept on the vertex: the same choice as walking every combination, without
// its exponential cost when segments overlap.
#include "frontend/morphosyntax/mosyntaccphr_work.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntknowl.h"

namespace {

// Charged when no domain is active or the active domain does not list the scenario. Cost only
// breaks ties between combinations covering equally many words, so an unlisted scenario can still
// win by covering more.
constexpr TAMR_S32 kUnlistedCost = 10000;

// Follows the active domain's chain of rule-set records until one carries the scenario id, and
// returns that record's cost. The first hit counts if an id is listed twice.
TAMR_S32 scen_loc_Cost(AccPhrWork *w, TAMR_S32 id) {
  const AccPhrKB *kb = w->kb;
  if (w->activeDomain < 0) return kUnlistedCost;
  // The record count serves twice: as the range check for each link and as the limit on steps, so
  // a chain that loops back on itself still ends.
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_RULESET);
  TAMR_S32 steps = 0;
  for (TAMR_S32 e = tts_kx_accphr_getDomain(2, kb, w->activeDomain); e >= 0 && e < n && steps < n;
       e = tts_kx_accphr_getRuleSet(4, kb, e), ++steps)
    if (tts_kx_accphr_getRuleSet(1, kb, e) == id) return tts_kx_accphr_getRuleSet(3, kb, e);
  return kUnlistedCost;
}

// Records that the scenario covers the words from start up to, but not including, the word at end.
// The length is the index difference, so a run from vertex 2 to vertex 5 counts 3 words. The new
// segment goes to the front of the start vertex's list, so scenarios handled later stand first
// there.
TAMR_ERROR scen_loc_Close(AccPhrWork *w, APVertex *start, APVertex *end, TAMR_S32 id, TAMR_S32 index) {
  Segment *s = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_SEGMENT, &s);
  if (e != 0) return e;
  s->start = start;
  s->end = end;
  s->scenarioId = id;
  s->scenarioIndex = index;
  s->length = end->index - start->index;
  s->cost = scen_loc_Cost(w, id);
  s->next = start->segments;
  start->segments = s;
  return 0;
}

}  // namespace

// Makes one left-to-right walk per scenario and joins adjoining edges that carry it into the
// longest run. With matching edges 0-2, 2-3 and 4-5 and nothing at 3, it yields segments 0 to 3
// and 4 to 5. Each scenario's position in the list becomes its scenarioIndex, the bit number the
// best-path search uses, so this must run before the search.
TAMR_ERROR tts_kx_mosyntaccphr_AddSegments(AccPhrWork *w) {
  TAMR_S32 index = 0;
  for (const ScenarioList *sc = w->scenarios; sc != nullptr; sc = sc->next, ++index) {
    const TAMR_S32 id = sc->id;
    APVertex *run = nullptr;
    for (APVertex *v = w->firstVertex; v != nullptr;) {
      TAMR_ERROR e = 0;
      // The last vertex starts no word, so it is handled before the edge lookup. A run still open
      // here is closed at the sentence end.
      if (v == w->lastVertex) {
        if (run != nullptr) e = scen_loc_Close(w, run, v, id, index);
        if (e != 0) return e;
        break;
      }
      APEdge *found = nullptr;
      // The first phrase edge in list order that carries the scenario decides how far the walk
      // jumps. The word's own edge is tried only when no phrase edge qualifies.
      for (APEdge *p = v->edgesOut; p != nullptr && found == nullptr; p = p->nextOut)
        if (tts_kx_mosyntaccphr_HasScenario(p->scenarios, id)) found = p;
      if (found == nullptr && v->termEdgeOut != nullptr && tts_kx_mosyntaccphr_HasScenario(v->termEdgeOut->scenarios, id))
        found = v->termEdgeOut;
      if (found != nullptr) {
        // The run keeps its first vertex while later edges only move v forward.
        if (run == nullptr) run = v;
        v = found->end;
        continue;
      }
      // No edge from v continues the scenario, so the run ends at v itself, before the walk moves
      // on by one vertex.
      if (run != nullptr && (e = scen_loc_Close(w, run, v, id, index)) != 0) return e;
      run = nullptr;
      v = v->next;
    }
  }
  // The search sizes its bit sets from this count, so it has to cover every scenarioIndex handed
  // out above.
  w->scenarioCount = index;
  return 0;
}

// ---- best path ----

namespace {

// A memoised recursion over (vertex, set of used scenarios). Combinations are ranked by most words
// covered, then lowest total cost, then fewest scenarios not used before.
struct BestSearch {
  AccPhrWork *w;
  TAMR_S32 words;     // of a set
  uint64_t *scratch;  // one set per depth
  // Every recursive call moves at least one vertex to the right, so with vertices numbered from 0
  // the last index plus one bounds the depth.
  TAMR_S32 depths;

  bool Same(const uint64_t *a, const uint64_t *b) const {
    for (TAMR_S32 i = 0; i < words; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Scenario 70, for example, is bit 6 of word 1.
  static bool Has(const uint64_t *set, TAMR_S32 index) { return ((set[index / 64] >> (index % 64)) & 1u) != 0; }

  // The best suffix from v (not the last vertex) with `used`.
  TAMR_ERROR Best(APVertex *v, const uint64_t *used, TAMR_S32 depth, const BestMemo **out) {
    *out = nullptr;
    // A vertex can be reached with different sets, so its memo list holds one entry per set and
    // the whole set is compared.
    for (const BestMemo *m = v->memo; m != nullptr; m = m->next)
      if (Same(m->used, used)) {
        *out = m;
        return 0;
      }
    BestMemo *m = nullptr;
    void *block = nullptr;
    // BestMemo already contains one word of the set, so only the further words are added: a set of
    // 3 words needs 16 extra bytes.
    const TAMR_U32 size = (TAMR_U32)(sizeof(BestMemo) + sizeof(uint64_t) * (size_t)(words > 1 ? words - 1 : 0));
    TAMR_ERROR e = tts_kx_mosyntaccphr_Alloc(w, KX_APK_PATH, size, &block);
    if (e != 0) return e;
    m = static_cast<BestMemo *>(block);
    // The set must be copied, because `used` may be a scratch row that the caller overwrites for
    // its next segment.
    for (TAMR_S32 i = 0; i < words; ++i) m->used[i] = used[i];
    // Leaving v uncovered.
    if (v->next != nullptr && v->next != w->lastVertex) {
      const BestMemo *r = nullptr;
      if ((e = Best(v->next, used, depth + 1, &r)) != 0) return e;
      m->covered = r->covered;
      m->cost = r->cost;
      m->fresh = r->fresh;
    }
    // Each depth writes only its own row. The callee reads this row as its `used` set while it
    // fills the row of the next depth.
    uint64_t *with = scratch + (size_t)depth * (size_t)words;
    for (Segment *s = v->segments; s != nullptr; s = s->next) {
      // Reusing a scenario that is already in the set adds nothing to the count of new ones, which
      // makes the last tie-break favour uniform phrasing.
      const bool fresh = !Has(used, s->scenarioIndex);
      TAMR_S32 covered = s->length, newOnes = fresh ? 1 : 0;
      int64_t cost = s->cost;
      if (s->end != w->lastVertex) {
        // Rebuilt for every segment, as the row still holds the bit of the segment tried before.
        for (TAMR_S32 i = 0; i < words; ++i) with[i] = used[i];
        with[s->scenarioIndex / 64] |= (uint64_t)1 << (s->scenarioIndex % 64);
        const BestMemo *r = nullptr;
        if ((e = Best(s->end, with, depth + 1, &r)) != 0) return e;
        covered += r->covered;
        cost += r->cost;
        newOnes += r->fresh;
      }
      // Coverage outranks cost: 5 words at cost 30 beat 4 words at cost 0. All comparisons are
      // strict, so on a full tie the earlier candidate stays, first the uncovered baseline and
      // then segments in list order.
      const bool better = covered > m->covered || (covered == m->covered && cost < m->cost) ||
                          (covered == m->covered && cost == m->cost && newOnes < m->fresh);
      if (better) {
        m->covered = covered;
        m->cost = cost;
        m->fresh = newOnes;
        m->choice = s;
      }
    }
    // The entry is linked only when complete. No call further down can need it, since the
    // recursion never returns to v.
    m->next = v->memo;
    v->memo = m;
    *out = m;
    return 0;
  }
};

// Takes an element from the work record's free list if there is one and otherwise allocates a
// registered one. The link is reset because a reused element still points to its free-list
// neighbour.
TAMR_ERROR scen_loc_PathEle(AccPhrWork *w, Segment *s, PathEle **out) {
  PathEle *p = w->freePathEles;
  if (p != nullptr) {
    w->freePathEles = p->next;
  } else {
    const TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_PATH, &p);
    if (e != 0) return e;
  }
  p->next = nullptr;
  p->segment = s;
  *out = p;
  return 0;
}

}  // namespace

// Runs the search once to fill the memos, then walks from the first vertex again and replays the
// recorded choices into a list. A sentence without words gives an empty path and no error.
TAMR_ERROR tts_kx_mosyntaccphr_BestPath(AccPhrWork *w, PathEle **path) {
  *path = nullptr;
  if (w->firstVertex == nullptr || w->firstVertex == w->lastVertex) return 0;
  // Rounds up to whole 64-bit words: 64 scenarios need one word, 65 need two.
  BestSearch search{w, (w->scenarioCount + 63) / 64, nullptr, w->lastVertex->index + 1};
  // Without scenarios the set would have no words, but BestMemo and the scratch rows are laid out
  // for at least one.
  if (search.words < 1) search.words = 1;
  void *block = nullptr;
  // One set per depth and one for the walk back.
  TAMR_ERROR e = tts_kx_mosyntaccphr_Alloc(
      w, KX_APK_PATH, (TAMR_U32)(sizeof(uint64_t) * (size_t)search.words * (size_t)(search.depths + 1)), &block);
  if (e != 0) return e;
  search.scratch = static_cast<uint64_t *>(block);
  // The row after the last depth row, which the search never writes. It has to start empty, since
  // it is both the set the search begins with and the one the walk grows.
  uint64_t *used = search.scratch + (size_t)search.depths * (size_t)search.words;
  const BestMemo *m = nullptr;
  if ((e = search.Best(w->firstVertex, used, 0, &m)) != 0) return e;
  PathEle **tail = path;
  for (APVertex *v = w->firstVertex; v != nullptr && v != w->lastVertex;) {
    m = nullptr;
    // The walk reaches each vertex with the same set as the search did along the winning
    // combination, so the matching entry is found by comparing sets.
    for (const BestMemo *k = v->memo; k != nullptr && m == nullptr; k = k->next)
      if (search.Same(k->used, used)) m = k;
    // A null choice means the word stays uncovered, so the walk advances one vertex and leaves the
    // set unchanged.
    if (m == nullptr || m->choice == nullptr) {
      v = v->next;
      continue;
    }
    PathEle *p = nullptr;
    if ((e = scen_loc_PathEle(w, m->choice, &p)) != 0) return e;
    *tail = p;
    tail = &p->next;
    // Must mirror the bit the search set for this segment; otherwise the lookup at the segment's
    // end would miss its entry.
    used[m->choice->scenarioIndex / 64] |= (uint64_t)1 << (m->choice->scenarioIndex % 64);
    v = m->choice->end;
  }
  return 0;
}

// ---- rule application ----

namespace {

// The command at the end (start code) or the front (end code) of a bound.
TAMR_ERROR scen_loc_Command(AccPhrWork *w, TAMR_S32 pos, TAMR_S32 type, TAMR_S32 value, bool isEnd) {
  // A position without bound data is skipped without an error.
  SentTermBound *b = tts_kx_mosyntdata_SentTermBoundData(w->termData, pos);
  if (b == nullptr) return 0;
  Command *c = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntdata_NewCommand(w->context, &c);
  if (e != 0) return e;
  c->type = type;
  tts_kx_mosyntdata_EncodeSymbolicValue(value, isEnd, &c->value);
  // End codes go to the front and start codes to the back, so where two words meet, the first
  // word's end code precedes the second word's start code, whichever was added first.
  if (isEnd) {
    c->next = b->commands;
    b->commands = c;
  } else {
    Command *head = b->commands, *tail = tts_kx_mosyntdata_LastCommand(head);
    tts_kx_mosyntdata_AppendCommandList(&head, &tail, c, c);
    b->commands = head;
  }
  return 0;
}

// Finds the edge the instruction is aimed at and carries it out there. The target is the rule's
// own edge unless the instruction has a pattern, which may then pick the own edge or one below it.
TAMR_ERROR scen_loc_Instruction(AccPhrWork *w, TAMR_S32 instr, APEdge *edge, APNode *node) {
  const AccPhrKB *kb = w->kb;
  const TAMR_S32 type = tts_kx_accphr_getInstrType(kb, instr);
  const TAMR_S32 value = tts_kx_accphr_getInstr(2, kb, instr);
  const bool right = tts_kx_accphr_getInstrRight(kb, instr) != 0;
  const TAMR_S32 pattern = tts_kx_accphr_getInstr(0, kb, instr);
  APEdge *t = edge;
  TAMR_ERROR e = 0;
  if (tts_kx_accphr_getNode(3, kb, pattern) != KX_ACPH_NODE_ANY) {
    // Bit 1 lets the pattern match the nodes after this one on the same edge. Bit 2 allows a
    // search below the edge, from the right or left side as the instruction says, and is used only
    // when the first test did not match.
    const TAMR_S32 op = tts_kx_accphr_getNodeMatchOp(kb, pattern);
    bool own = false;
    if ((op & 1) != 0 && (e = tts_kx_mosyntaccphr_IsMatchingNodeList(w, pattern, node->next, nullptr, &own)) != 0)
      return e;
    if (!own) {
      t = nullptr;
      if ((op & 2) != 0 && edge->firstChild != nullptr)
        e = right ? tts_kx_mosyntaccphr_IsRightMatchingTarget(w, pattern, edge, &t)
                  : tts_kx_mosyntaccphr_IsLeftMatchingTarget(w, pattern, edge, &t);
      // Finding no target is not an error: e is 0 then, and the instruction has no effect.
      if (e != 0 || t == nullptr) return e;
    }
  }
  if (w->traceLevel > 0) {
    MosyntContext *c = w->context;
    e = tts_kx_mosyntbase_WString(c, "[AccPhr] --> Instruction ");
    if (e == 0) e = tts_kx_mosyntkbaccphr_WriteInstruction(c, w->symTab, kb, instr);
    const bool none = type == KX_ACPH_I_ACCENT || type == KX_ACPH_I_STRESS;
    if (e == 0) e = tts_kx_mosyntbase_WString(c, none ? " not implemented yet!" : " : ");
    if (e == 0 && !none) e = tts_kx_mosyntaccphr_TraceWords(w, t->start, t->end);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e != 0) return e;
  }
  switch (type) {
    case KX_ACPH_I_BOUNDARY: {
      APVertex *b = right ? t->end : t->start;
      // A lower index is the stronger boundary, and -1 means none yet. A non-zero value sets 1
      // unless 0 or 1 is there already, while a zero value sets 2 only on an unmarked vertex. The
      // order of the two kinds therefore does not matter: 2 then 1, or 1 then 2, both end at 1.
      if (value != 0) {
        if (b->boundIndex != 0 && b->boundIndex != 1) b->boundIndex = 1;
      } else if (b->boundIndex == -1) {
        b->boundIndex = 2;
      }
      return 0;
    }
    case KX_ACPH_I_EMPHASIS: {
      // Levels are kept on the vertex where a word starts, so the right-hand target is the start
      // of the last word and not the end vertex itself.
      APVertex *v = right ? (t->end->termEdgeIn != nullptr ? t->end->termEdgeIn->start : nullptr) : t->start;
      if (v != nullptr) v->accLevel = 1;
      return 0;
    }
    case KX_ACPH_I_RATE:
    case KX_ACPH_I_PITCH:
    case KX_ACPH_I_VOLUME: {
      if (value < 0 || value > 999) return 0;  // no symbolic code holds it
      const TAMR_S32 command = type == KX_ACPH_I_RATE ? KX_CMD_SPEED : type == KX_ACPH_I_PITCH ? KX_CMD_PITCH : KX_CMD_VOLUME;
      APVertex *from = t->start, *to = t->end;
      // Range 1 narrows the target to a single word, the last one for a right-hand instruction and
      // the first one otherwise.
      if (tts_kx_accphr_getInstrTargetRange(kb, instr) == 1) {
        if (right && to->termEdgeIn != nullptr)
          from = to->termEdgeIn->start;
        else if (!right && from->termEdgeOut != nullptr)
          to = from->termEdgeOut->end;
      }
      // Every word gets its own start and end code instead of one pair around the whole range.
      for (APVertex *v = from; v != nullptr && v != to && e == 0; v = v->next) {
        const APEdge *word = v->termEdgeOut;
        if (word == nullptr) break;
        e = scen_loc_Command(w, word->startPos, command, value, false);
        if (e == 0) e = scen_loc_Command(w, word->endPos, command, value, true);
      }
      return e;
    }
    default:
      return 0;
  }
}

// The first template alternative that fits the edge's words.
TAMR_ERROR scen_loc_Template(AccPhrWork *w, TAMR_S32 rule, APEdge *edge) {
  const AccPhrKB *kb = w->kb;
  const TAMR_S32 alternatives = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_CHILDREN);
  const TAMR_S32 nodes = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_NODE);
  TAMR_S32 steps = 0;
  // Alternatives are tried in chain order, with the step limit guarding against a chain that
  // loops.
  for (TAMR_S32 a = tts_kx_accphr_getRule(KX_ACPH_R_TEMPLATE, kb, rule); a >= 0 && a < alternatives && steps < alternatives;
       a = tts_kx_accphr_getChildren(2, kb, a), ++steps) {
    bool fits = true;
    TAMR_S32 p = tts_kx_accphr_getChildren(1, kb, a);
    for (APVertex *v = edge->start; v != edge->end && v != nullptr && fits; v = v->next) {
      // Each word uses up one template node, so an alternative with fewer nodes than the edge has
      // words does not fit.
      if (p < 0 || p >= nodes || v->termEdgeOut == nullptr) {
        fits = false;
        break;
      }
      // The last node of a word's edge is the one compared; the edge must have at least one node.
      APNode *terminal = v->termEdgeOut->nodes;
      while (terminal->next != nullptr) terminal = terminal->next;
      bool m = false;
      const TAMR_ERROR e = tts_kx_mosyntaccphr_IsMatchingNodeList(w, p, terminal, nullptr, &m);
      if (e != 0) return e;
      fits = m;
      p = tts_kx_accphr_getNode(8, kb, p);
    }
    if (!fits) continue;
    if (w->traceLevel > 0) {
      TAMR_ERROR e = tts_kx_mosyntbase_WString(w->context, "[AccPhr] --> Template ");
      if (e == 0) e = tts_kx_mosyntkbaccphr_WritePromTemplate(w->context, w->symTab, kb, a);
      if (e != 0) return e;
    }
    // Levels are written in a second pass, after all words have matched, so a rejected alternative
    // leaves none behind. The first pass has already range-checked every p used here.
    p = tts_kx_accphr_getChildren(1, kb, a);
    for (APVertex *v = edge->start; v != edge->end && v != nullptr; v = v->next) {
      v->accLevel = tts_kx_accphr_getNode(2, kb, p);
      p = tts_kx_accphr_getNode(8, kb, p);
    }
    return 0;
  }
  return 0;
}

// Applies the rules that matching recorded on the edge's nodes, limited to those the given
// scenario record lists. An edge may carry rules of other scenarios too, and these are passed
// over.
TAMR_ERROR scen_loc_ApplyEdge(AccPhrWork *w, APVertex *v, APEdge *edge, TAMR_S32 scenario) {
  const AccPhrKB *kb = w->kb;
  const TAMR_S32 instructions = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_INSTR);
  for (APNode *n = edge->nodes; n != nullptr; n = n->next)
    for (EdgeRule *r = n->rules; r != nullptr; r = r->next) {
      const TAMR_S32 id = tts_kx_accphr_getRule(KX_ACPH_R_ID, kb, r->rule);
      if (id < 1 || !tts_kx_mosyntaccphr_ScenarioHasRule(kb, scenario, id)) continue;
      if (w->traceLevel > 0) {
        MosyntContext *c = w->context;
        TAMR_ERROR e = tts_kx_mosyntbase_WString(c, "[AccPhr]\n[AccPhr] <<<< Applying rule:\n");
        if (e == 0) e = tts_kx_mosyntkbaccphr_WriteRuleHeadline(c, w->symTab, kb, r->rule);
        if (e == 0) e = tts_kx_mosyntbase_WString(c, "\n[AccPhr] Node Covers:\n");
        if (e == 0) e = tts_kx_mosyntaccphr_TraceWords(w, edge->start, edge->end);
        if (e == 0) e = tts_kx_mosyntbase_WLn(c);
        if (e != 0) return e;
      }
      TAMR_S32 steps = 0;
      for (TAMR_S32 i = tts_kx_accphr_getRule(KX_ACPH_R_INSTR, kb, r->rule);
           i >= 0 && i < instructions && steps < instructions; i = tts_kx_accphr_getInstr(6, kb, i), ++steps) {
        if (tts_kx_accphr_getInstrType(kb, i) > 6) continue;
        const TAMR_ERROR e = scen_loc_Instruction(w, i, edge, n);
        if (e != 0) return e;
      }
      // Comes after the instructions, so on a fitting template its levels replace any emphasis
      // they set on the same words.
      TAMR_ERROR e = scen_loc_Template(w, r->rule, edge);
      if (e == 0 && w->traceLevel > 0) e = tts_kx_mosyntbase_WString(w->context, "[AccPhr] End rule.>>>>>\n");
      if (e != 0) return e;
    }
  (void)v;
  return 0;
}

// A word fits a hierarchy entry when the constituent is the same and the features unify; a word
// without features fits on the constituent alone. The error is written only when features are
// compared, so the caller must clear it first.
bool scen_loc_HierarchyMatch(AccPhrWork *w, TAMR_S32 entry, const SyntNode *word, TAMR_ERROR *e) {
  const AccPhrKB *kb = w->kb;
  if (tts_kx_accphr_getConsList(0, kb, entry) != word->consId) return false;
  if (word->feats.count <= 0) return true;
  FeatList f;
  tts_kx_mosyntkbaccphr_FeatListOrEmpty(kb, tts_kx_accphr_getConsList(1, kb, entry), &f);
  uint8_t ok = 0;
  *e = tts_kx_mosyntknowl_CheckUnifiable(w->context, &word->feats, &f, &ok);
  return ok != 0;
}

// Returns the syntax node of the word starting at v, taken from the last node on its edge, or null
// where no word starts.
const SyntNode *scen_loc_Word(const APVertex *v) {
  if (v->termEdgeOut == nullptr) return nullptr;
  const APNode *n = v->termEdgeOut->nodes;
  while (n->next != nullptr) n = n->next;
  return n->node;
}

// The vertex of the phrase [start, end) that gets the accent.
TAMR_ERROR scen_loc_ChooseAccent(AccPhrWork *w, APVertex *start, APVertex *end, APVertex **chosen) {
  const AccPhrKB *kb = w->kb;
  *chosen = nullptr;
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_CONSLIST);
  TAMR_S32 steps = 0;
  // The hierarchy is the outer loop, so an entry's rank beats word order. If N is listed before V,
  // the phrase "V N" gets its accent on N; among words fitting the same entry the leftmost wins.
  for (TAMR_S32 entry = tts_kx_accphr_getHierarchy(kb); entry >= 0 && entry < n && steps < n;
       entry = tts_kx_accphr_getConsList(2, kb, entry), ++steps)
    for (APVertex *v = start; v != end && v != nullptr; v = v->next) {
      const SyntNode *word = scen_loc_Word(v);
      TAMR_ERROR e = 0;
      if (word != nullptr && scen_loc_HierarchyMatch(w, entry, word, &e)) {
        *chosen = v;
        return e;
      }
      if (e != 0) return e;
    }
  // Reached only when no word fits any entry. The default is the first word for 1, the last for 2
  // and otherwise the middle: a phrase from vertex 4 to vertex 9 gets vertex 6.
  const TAMR_S32 emphasis = tts_kx_accphr_getDefaultEmph(kb);
  if (emphasis == 1) {
    *chosen = start;
  } else if (emphasis == 2) {
    *chosen = end->prev != nullptr ? end->prev : start;
  } else {
    const TAMR_S32 middle = (start->index + end->index) / 2;
    for (APVertex *v = start; v != end && v != nullptr; v = v->next)
      if (v->index == middle) *chosen = v;
    if (*chosen == nullptr) *chosen = start;
  }
  return 0;
}

// Leaves each phrase with one accent of level 1 in a single pass, adding one where none is set and
// demoting the surplus. A phrase is settled when the next boundary is met, so the last vertex must
// already have a bound index of 0 or more.
TAMR_ERROR scen_loc_OneAccentPerPhrase(AccPhrWork *w) {
  const TAMR_S32 emphasis = tts_kx_accphr_getDefaultEmph(w->kb);
  APVertex *start = nullptr, *accent = nullptr;
  for (APVertex *v = w->firstVertex; v != nullptr; v = v->next) {
    if (v->boundIndex >= 0) {
      if (start != nullptr && accent == nullptr) {
        APVertex *chosen = nullptr;
        const TAMR_ERROR e = scen_loc_ChooseAccent(w, start, v, &chosen);
        if (e != 0) return e;
        if (chosen != nullptr) chosen->accLevel = 1;
      }
      start = v;
      // The boundary vertex is also the first word of the new phrase and may already carry its
      // accent.
      accent = v->accLevel == 1 ? v : nullptr;
    } else if (v->accLevel == 1) {
      if (accent == nullptr) {
        accent = v;
      } else if (emphasis == 1) {
        v->accLevel = 3;
      } else {
        accent->accLevel = accent->functionWord ? 0 : 3;
        accent = v;
      }
    }
  }
  return 0;
}

void scen_loc_PhraseTypes(AccPhrWork *w) {
  APVertex *last = w->lastVertex;
  last->phraseType = 0;
  APVertex *lastStart = nullptr;
  // Ends on the start of the final phrase, the last boundary before the closing vertex.
  for (APVertex *v = w->firstVertex; v != nullptr && v != last; v = v->next)
    if (v->boundIndex >= 0) lastStart = v;
  // The final phrase takes its type from the first punctuation at the sentence end, unless it
  // already has one. This has to precede the loop below, which would otherwise give it type 1.
  if (lastStart != nullptr && lastStart->phraseType == 0) {
    const TAMR_S32 cls = tts_kx_mosyntaccphr_FirstPunct(w->termData, last->position);
    lastStart->phraseType = cls == 10 ? 4 : cls == 11 ? 9 : 2;
  }
  for (APVertex *v = w->firstVertex; v != nullptr && v != last; v = v->next) {
    // Level -1 marks a word that nothing has set so far.
    if (v->accLevel == -1) v->accLevel = 3;
    if (v->boundIndex >= 0 && v->phraseType == 0) v->phraseType = 1;
  }
}

// Copies the results to the sentence data at each word's start position. The closing vertex is
// left out, so its bound index serves only the steps before this one.
void scen_loc_WriteBack(AccPhrWork *w) {
  for (APVertex *v = w->firstVertex; v != nullptr && v != w->lastVertex; v = v->next) {
    if (v->termEdgeOut == nullptr) continue;
    const TAMR_S32 pos = v->termEdgeOut->startPos;
    SentTermBound *b = tts_kx_mosyntdata_SentTermBoundData(w->termData, pos);
    if (b != nullptr) {
      b->strength = v->boundIndex > 2 ? 2 : v->boundIndex;
      b->phraseType = v->phraseType;
    }
    SentTermWord *word = tts_kx_mosyntdata_SentTermWordData(w->termData, pos);
    // Levels are squeezed into 0 to 3: 2 stays 2, 7 becomes 3, and both 99 and negative levels
    // become 0.
    if (word != nullptr)
      word->accLevel = (TAMR_S16)(v->accLevel > 98 ? 0 : v->accLevel > 3 ? 3 : v->accLevel < 0 ? 0 : v->accLevel);
  }
}

}  // namespace

namespace {

TAMR_ERROR scen_loc_TraceUncovered(AccPhrWork *w, const APVertex *from, const APVertex *to) {
  if (from == to) return 0;
  TAMR_ERROR e = tts_kx_mosyntbase_WString(w->context, "[AccPhr] No scenario covering: ");
  if (e == 0) e = tts_kx_mosyntaccphr_TraceWords(w, from, to);
  if (e == 0) e = tts_kx_mosyntbase_WLn(w->context);
  return e;
}

// Keeps the end of the previous segment in v, so gaps before, between and after the segments are
// reported as uncovered.
TAMR_ERROR scen_loc_TracePath(AccPhrWork *w, const PathEle *path) {
  MosyntContext *c = w->context;
  TAMR_ERROR e = tts_kx_mosyntbase_WString(c, "[AccPhr] Sentence PoS and phonetic string:\n");
  if (e == 0) e = tts_kx_mosyntaccphr_TraceWords(w, w->firstVertex, w->lastVertex);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, "\n[AccPhr] Optimal Scenario Combination:\n");
  const APVertex *v = w->firstVertex;
  for (const PathEle *p = path; p != nullptr && e == 0; p = p->next) {
    e = scen_loc_TraceUncovered(w, v, p->segment->start);
    const TAMR_S32 record = tts_kx_mosyntaccphr_ScenarioRecord(w->kb, p->segment->scenarioId);
    const char *name = tts_kx_accphr_getScenarioNamePtr(w->kb, record);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "[AccPhr] Scenario '");
    if (e == 0) e = tts_kx_mosyntbase_WString(c, name != nullptr ? name : "", KX_ACPH_NAME_BYTES);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "' covers: ");
    if (e == 0) e = tts_kx_mosyntaccphr_TraceWords(w, p->segment->start, p->segment->end);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    v = p->segment->end;
  }
  if (e == 0) e = scen_loc_TraceUncovered(w, v, w->lastVertex);
  return e;
}

}  // namespace

// Carries the chosen path through to the sentence data. The steps build on each other: vertices
// get their scenario, rules set bounds and levels, the sentence edges are fixed, and only then are
// accents evened out, types assigned and results written. Both end vertices must exist, even if
// the path is empty.
TAMR_ERROR tts_kx_mosyntaccphr_ApplyScenarios(AccPhrWork *w, const PathEle *path) {
  if (w->traceLevel > 0) {
    const TAMR_ERROR e = scen_loc_TracePath(w, path);
    if (e != 0) return e;
  }
  // A segment's end vertex is left to the segment that starts there, so neighbouring segments do
  // not overwrite each other.
  for (const PathEle *p = path; p != nullptr; p = p->next)
    for (APVertex *v = p->segment->start; v != nullptr && v != p->segment->end; v = v->next)
      v->scenarioId = p->segment->scenarioId;
  for (APVertex *v = w->firstVertex; v != nullptr && v != w->lastVertex; v = v->next) {
    if (v->scenarioId == 0) continue;  // no scenario covers it
    const TAMR_S32 scenario = tts_kx_mosyntaccphr_ScenarioRecord(w->kb, v->scenarioId);
    if (scenario < 0) continue;
    TAMR_ERROR e = 0;
    // Phrase edges come before the word's own edge, so for the same word a level set by a word
    // rule replaces one set by a phrase rule from this vertex.
    for (APEdge *p = v->edgesOut; p != nullptr && e == 0; p = p->nextOut) e = scen_loc_ApplyEdge(w, v, p, scenario);
    if (e == 0 && v->termEdgeOut != nullptr) e = scen_loc_ApplyEdge(w, v, v->termEdgeOut, scenario);
    if (e != 0) return e;
  }
  // Set after the rules so that no instruction can change the sentence edges. This also makes the
  // first word a phrase start, which the accent pass relies on.
  w->firstVertex->boundIndex = 0;
  const TAMR_S32 cls = tts_kx_mosyntaccphr_LastPunct(w->termData, w->lastVertex->position);
  // Punctuation classes above 8 give the strongest bound 0, classes 1 to 8 give 1, and no
  // punctuation gives 2. None is negative, so the final phrase is always closed.
  w->lastVertex->boundIndex = (TAMR_S16)(cls > 8 ? 0 : cls != 0 ? 1 : 2);
  const TAMR_ERROR e = scen_loc_OneAccentPerPhrase(w);
  if (e != 0) return e;
  scen_loc_PhraseTypes(w);
  scen_loc_WriteBack(w);
  return 0;
}
