// The parse methods of the Japanese chart parser: the CYK table fill, the
// best-first agenda, and the step-wise agenda with its maximum-length
// covering.
#include <cstring>

#include "frontend/wordparsers/jp_cyk.h"
#include "platform/heap.h"

// Runs before a parse method, since these read the numbers from the parser object and never look
// names up themselves. "SENTENCE" must resolve whatever the method, while the step names are
// looked up for method 3 alone.
TAMR_ERROR tts_kx_jparser_set_symbols(tts_kx_jparser_obj *parser, const tts_kx_Inifile *settings) {
  const tts_kx_SF_symbol_file_t *symbols = tts_kx_jp_tables()->symbols;
  parser->goal = tts_kx_get_number_of_symbol(symbols, "SENTENCE");
  if (parser->goal < 0) return KX_JP_ERR_PARSE;
  parser->begin = -1;
  // An empty begin symbol is allowed and leaves -1, which later tests read as "none". A name that
  // is given but unknown is an error.
  if (settings->beginSymbol[0] != '\0' && (parser->begin = tts_kx_get_number_of_symbol(symbols, settings->beginSymbol)) < 0)
    return KX_JP_ERR_PARSE;
  // Clears every slot first, so steps past stepCount hold -1 and not numbers from an earlier call.
  for (int e = 0; e < KX_JP_MAX_STEPS; ++e) parser->stepGoal[e] = parser->stepChain[e] = parser->stepRoot[e] = -1;
  if (settings->parseMethod != 3) return 0;
  for (int e = 0; e < settings->stepCount && e < KX_JP_MAX_STEPS; ++e) {
    parser->stepGoal[e] = tts_kx_get_number_of_symbol(symbols, settings->stepGoalSymbols[e]);
    parser->stepChain[e] = tts_kx_get_number_of_symbol(symbols, settings->stepChainSymbols[e]);
    parser->stepRoot[e] = tts_kx_get_number_of_symbol(symbols, settings->stepRootSymbols[e]);
    if (parser->stepGoal[e] < 0 || parser->stepChain[e] < 0 || parser->stepRoot[e] < 0) return KX_JP_ERR_PARSE;
  }
  return 0;
}

namespace {

// How a parse run ends besides an empty agenda.
enum class JpStop { None, Done, NoMemory, Failed };

// The state of one run, shared by all helpers. The agenda only points at trees that the chart
// owns, while outputs holds separate copies that pass to the result. Helpers that return false for
// a failure in the agenda loops also set stop, and the loops test that field.
struct JpParse {
  tts_kx_jparser_obj *parser;
  tts_kx_Chart *chart;
  const tts_kx_Inifile *settings;
  KxHeap *heap;
  int n;
  tts_kx_AsList agenda;
  tts_kx_JpTree *outputs;
  int count;
  JpStop stop;
  int method;
  int step;     // method 3: the current step
  int64_t reach;  // the furthest length - 1 of a tracked tree from 0
};

// Null stands for a rule without an entry, because the table is absent or acIndex is out of range.
// Callers then treat the rule as having no condition and no actions, and as belonging to step 0.
const tts_kx_AC_ac *jp_loc_entry(const tts_kx_BG_grammar *rule) {
  const tts_kx_AC_file_data_t *data = tts_kx_jp_tables()->actions;
  if (data == nullptr || rule->acIndex < 0 || rule->acIndex >= data->count) return nullptr;
  return data->entries[rule->acIndex];
}

// A node from a rule (left null for unary rules), or null when the tree
// bound is reached or memory is short.
tts_kx_ChartTree *jp_loc_node(JpParse *p, int64_t symbol, const tts_kx_BG_grammar *rule, tts_kx_ChartTree *left,
                              tts_kx_ChartTree *right) {
  // The count goes up with each node made here and does not go down when a node is freed, so
  // rejected candidates use up the bound too. Callers cannot tell the bound from a lack of memory.
  if (p->chart->trees >= p->chart->treeLimit) return nullptr;
  tts_kx_ChartTree *t = tts_kx_heap_New<tts_kx_ChartTree>(p->heap);
  if (t == nullptr) return nullptr;
  ++p->chart->trees;
  // A span is a start and its length less one. With left at start 0, k 1 and right at start 2, k
  // 0, the new k is 2 + 0 - 0 = 2, covering positions 0 to 2. The children must be adjacent, as
  // nothing here checks it.
  const int start = left != nullptr ? left->start : right->start;
  // g adds up the children's costs and the rule's own. The estimate goes only into f, so it is not
  // carried up into the parent's g. Covering nodes pass no rule and so add no cost.
  const int64_t g = (left != nullptr ? left->g : 0) + right->g + (rule != nullptr ? rule->cost : 0);
  *t = tts_kx_ChartTree{symbol,
                        -1,
                        rule != nullptr ? (int32_t)rule->leftTag : -1,
                        rule != nullptr ? (int32_t)rule->rightTag : -1,
                        nullptr,
                        left != nullptr ? KX_JP_BINARY : KX_JP_UNARY,
                        left,
                        right,
                        nullptr,
                        0,
                        g + (rule != nullptr ? rule->estimate : 0),
                        g,
                        start,
                        right->start + right->k - start,
                        p->step,
                        nullptr};
  return t;
}

// Appends without checks (method 1); false without memory.
bool jp_loc_append(tts_kx_Chart *chart, tts_kx_ChartTree *tree, KxHeap *heap) {
  return tts_kx_add_partial_tree_checking_FI(chart, tree, tree->start, tree->k, 0, heap) != KX_JP_ERR_NO_MEMORY;
}

// Calls fn(rule) for every rule over the child pair, in probe order; stops
// when fn returns false.
template <typename Fn>
bool jp_loc_rules(int64_t left, int64_t right, Fn fn) {
  // The probe carries only the child symbols to search for. A left symbol of -1 selects the unary
  // rules.
  tts_kx_BG_grammar probe{};
  probe.left = left;
  probe.right = right;
  const tts_kx_BG_grammar *rule = &probe;
  const int64_t found = tts_kx_find_grammar_right(&rule);
  // Finding no rule is a normal outcome, so it returns true. False is kept for a callback that
  // wants the whole parse to end.
  if (found < 0) return true;
  if (!fn(rule)) return false;
  for (int64_t cursor = found - 1;;) {
    // The search call replaces the pointer with the rule it finds, so each round has to start from
    // the probe again.
    const tts_kx_BG_grammar *next = &probe;
    cursor = tts_kx_find_next_grammar_right(&next, found, cursor);
    if (cursor < 0 || next == nullptr) return true;
    if (!fn(next)) return false;
  }
}

// With n = 4 a complete tree has start 0 and k 3, as k is the length less one.
bool jp_loc_spans_all(const JpParse *p, const tts_kx_ChartTree *t) { return t->start == 0 && t->k == p->n - 1; }

// ---- Method 1 ----

// The rule's node over the children when its condition holds, with its
// actions run; false ends the parse.
bool jp_loc_cyk_apply(JpParse *p, const tts_kx_BG_grammar *rule, tts_kx_ChartTree *left, tts_kx_ChartTree *right) {
  // The node is built before its condition is tested, because conditions read attributes through
  // the node's children. Each rejected candidate therefore has to be freed here.
  const tts_kx_AC_ac *ac = jp_loc_entry(rule);
  // In this method ignoreConditions lifts the checks from unary rules only. Binary rules still run
  // their condition and actions.
  const bool checks = left != nullptr || p->settings->ignoreConditions != 1;
  tts_kx_ChartTree *t = jp_loc_node(p, rule->result, rule, left, right);
  if (t == nullptr) {
    p->stop = JpStop::NoMemory;
    return false;
  }
  if (checks && ac != nullptr && !tts_kx_eval_cond(p->parser, ac->condition, t)) {
    tts_kx_cyk_tree_free(t, p->heap);
    return true;
  }
  // With internalResultsOnly set, a node whose symbol is not internal is dropped unless it is the
  // goal symbol. The goal is exempt because complete parses are recognised by it.
  if (p->settings->internalResultsOnly == 1 && !tts_kx_is_internal(t->symbol) && t->symbol != p->parser->goal) {
    tts_kx_cyk_tree_free(t, p->heap);
    return true;
  }
  // Actions run before the node enters its cell, so the tree is still owned here and is freed when
  // an action fails.
  if (checks && ac != nullptr) {
    const TAMR_ERROR e = tts_kx_exec_actions(p->parser, ac->actions, t, p->heap);
    if (e != 0) {
      tts_kx_cyk_tree_free(t, p->heap);
      p->stop = e == KX_JP_ERR_NO_MEMORY ? JpStop::NoMemory : JpStop::Failed;
      return false;
    }
  }
  if (!jp_loc_append(p->chart, t, p->heap)) {
    tts_kx_cyk_tree_free(t, p->heap);
    p->stop = JpStop::NoMemory;
    return false;
  }
  // Complete trees are copied as they appear, so one fill can gather many parses. The count goes
  // up even when the copy comes out null.
  if (t->symbol == p->parser->goal && jp_loc_spans_all(p, t)) {
    tts_kx_JpTree *copy = tts_kx_tree_duplicate(t, p->settings, p->parser, p->heap);
    p->outputs = tts_kx_tree_append(p->outputs, copy);
    ++p->count;
  }
  return true;
}

// Positions end at e and start at s, which counts down so that every shorter cell is finished
// before a longer one needs it. For e = 2 and s = 1, cell [0, 2] is built from [0, 0] with [1, 2]
// and from [0, 1] with [2, 2]. Its unary rules then run in the next round, at s = 0.
bool jp_loc_fill_up_table(JpParse *p) {
  for (int e = 0; e < p->n; ++e) {
    for (int s = e; s >= 0; --s) {
      // Unary rules over every tree of [s, e], new ones included.
      for (tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(p->chart, s, e - s); t != nullptr; t = t->next)
        if (!jp_loc_rules(-1, t->symbol, [&](const tts_kx_BG_grammar *r) { return jp_loc_cyk_apply(p, r, nullptr, t); }))
          return false;
      // No cell begins before position 0, so after the unary rules of [0, e] this column is
      // complete.
      if (s == 0) continue;
      // Cell [s - 1, e] from every split.
      for (int m = s - 1; m < e; ++m)
        for (tts_kx_ChartTree *l = tts_kx_cyk_hash_get_leading_tree(p->chart, s - 1, m - (s - 1)); l != nullptr;
             l = l->next)
          for (tts_kx_ChartTree *r = tts_kx_cyk_hash_get_leading_tree(p->chart, m + 1, e - (m + 1)); r != nullptr;
               r = r->next)
            if (!jp_loc_rules(l->symbol, r->symbol,
                              [&](const tts_kx_BG_grammar *rule) { return jp_loc_cyk_apply(p, rule, l, r); }))
              return false;
    }
  }
  return true;
}

tts_kx_ParseResult *jp_loc_result(JpParse *p, int status) {
  tts_kx_ParseResult *r = tts_kx_parser_result_create(status, p->outputs, p->heap);
  // The create call takes over the trees even when it fails, so the pointer is cleared to keep
  // them from being used or freed again.
  p->outputs = nullptr;
  if (r != nullptr) r->count = p->count;
  return r;
}

// Resets the whole state, including step and reach at 0, and must come before any agenda call, as
// the list needs its init.
void jp_loc_begin(JpParse *p, tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n, const tts_kx_Inifile *settings,
                  KxHeap *heap, int method) {
  *p = JpParse{parser, chart, settings, heap, n, {}, nullptr, 0, JpStop::None, method, 0, 0};
  tts_kx_as_list_init(&p->agenda);
}

// ---- Agenda methods ----

// A new node from the agenda's item: condition, chart, agenda, actions.
// False ends the parse (p->stop says why).
bool jp_loc_as_apply(JpParse *p, const tts_kx_BG_grammar *rule, tts_kx_ChartTree *left, tts_kx_ChartTree *right) {
  const tts_kx_AC_ac *ac = jp_loc_entry(rule);
  if (p->method == 3) {
    // A rule fires only in its own step, and the next test requires that both children carry that
    // step's mark. Trees of other steps stay in the chart but are passed over.
    if ((ac != nullptr ? ac->step : 0) != p->step) return true;
    if (right->step != p->step || (left != nullptr && left->step != p->step)) return true;
  }
  tts_kx_ChartTree *t = jp_loc_node(p, rule->result, rule, left, right);
  if (t == nullptr) {
    p->stop = JpStop::NoMemory;
    return false;
  }
  // Here ignoreConditions covers unary and binary rules alike, unlike in method 1. In method 3,
  // nodes with an internal symbol skip both condition and actions.
  const bool checks = p->settings->ignoreConditions != 1 && ac != nullptr &&
                      (p->method != 3 || !tts_kx_is_internal(t->symbol));
  if (checks && !tts_kx_eval_cond(p->parser, ac->condition, t)) {
    tts_kx_cyk_tree_free(t, p->heap);
    return true;
  }
  const TAMR_ERROR added =
      tts_kx_add_partial_tree_checking_FI(p->chart, t, t->start, t->k, p->settings->treesPerCell, p->heap);
  // A refusal is not an error: the node is a duplicate or its cell is full, and the parse goes on
  // without it. The duplicate case is routine, since a pair can be tried once from each of its two
  // members.
  if (added != 0) {
    tts_kx_cyk_tree_free(t, p->heap);
    if (added == KX_JP_ERR_REFUSED) return true;
    p->stop = JpStop::NoMemory;
    return false;
  }
  // From here on the chart owns the node, so the failure paths below must not free it.
  if (tts_kx_as_list_insert(&p->agenda, t, p->heap) == 0) {
    p->stop = JpStop::NoMemory;
    return false;
  }
  if (checks) {
    const TAMR_ERROR e = tts_kx_exec_actions(p->parser, ac->actions, t, p->heap);
    if (e != 0) {
      p->stop = e == KX_JP_ERR_NO_MEMORY ? JpStop::NoMemory : JpStop::Failed;
      return false;
    }
  }
  // Reach follows accepted trees that start at position 0 and carry the tracked symbol: the goal
  // in method 2, the current step's root in method 3. Pruning measures against it.
  const int64_t tracked = p->method == 3 ? p->parser->stepRoot[p->step] : p->parser->goal;
  if (t->symbol == tracked && t->start == 0 && t->k > p->reach) p->reach = t->k;
  return true;
}

// X as right child, as left child and alone.
bool jp_loc_make_trees(JpParse *p, tts_kx_ChartTree *x) {
  // A left partner must end just before x. With x at start 3 and s = 1, the k asked for is 3 - 1 -
  // 1 = 1, which covers positions 1 and 2.
  for (int s = 0; s < x->start; ++s)
    for (tts_kx_ChartTree *l = tts_kx_cyk_hash_get_leading_tree(p->chart, s, x->start - 1 - s); l != nullptr;
         l = l->next)
      if (!jp_loc_rules(l->symbol, x->symbol, [&](const tts_kx_BG_grammar *r) { return jp_loc_as_apply(p, r, l, x); }))
        return false;
  const int after = x->start + x->k + 1;
  for (int k = 0; after + k < p->n; ++k)
    for (tts_kx_ChartTree *r = tts_kx_cyk_hash_get_leading_tree(p->chart, after, k); r != nullptr; r = r->next)
      if (!jp_loc_rules(x->symbol, r->symbol,
                        [&](const tts_kx_BG_grammar *rule) { return jp_loc_as_apply(p, rule, x, r); }))
        return false;
  return jp_loc_rules(-1, x->symbol, [&](const tts_kx_BG_grammar *r) { return jp_loc_as_apply(p, r, nullptr, x); });
}

// Drops trees whose right end lies too far behind reach. With reach 9, width 3 and floor 2, right
// ends 2 to 5 are dropped, while 6 and up stay, as do 0 and 1 below the floor. A negative width
// turns pruning off.
bool jp_loc_pruned(const JpParse *p, const tts_kx_ChartTree *x, int width, int floor) {
  const int64_t right = x->start + x->k;
  return width >= 0 && right < p->reach - width && right >= floor;
}

void jp_loc_output(JpParse *p, const tts_kx_ChartTree *x) {
  p->outputs = tts_kx_tree_append(p->outputs, tts_kx_tree_duplicate(x, p->settings, p->parser, p->heap));
  ++p->count;
}

// ---- Method 3 ----

bool jp_loc_goal_or_begin(const JpParse *p, const tts_kx_ChartTree *t, int e) {
  // The test on begin matters because -1 means that no begin symbol was set.
  return t->symbol == p->parser->stepGoal[e] || (p->parser->begin >= 0 && t->symbol == p->parser->begin);
}

// Every node of a found tree that step e + 1 builds on goes on the agenda
// again with that step's mark.
bool jp_loc_set_step_partial_tree(JpParse *p, tts_kx_ChartTree *t, int e, int depth) {
  // The depth bound limits recursion; nodes below it keep their old mark, and this is not reported
  // as a failure.
  if (t == nullptr || depth > 8192) return true;
  // The mark test keeps a node reached twice, through two found trees for instance, from being
  // queued twice for the same step.
  if (jp_loc_goal_or_begin(p, t, e) && t->step != e + 1) {
    t->step = e + 1;
    if (tts_kx_as_list_insert(&p->agenda, t, p->heap) == 0) return false;
  }
  if (t->kind == KX_JP_BINARY && !jp_loc_set_step_partial_tree(p, t->left, e, depth + 1)) return false;
  return t->kind == KX_JP_TERMINAL || jp_loc_set_step_partial_tree(p, t->right, e, depth + 1);
}

// A covering node into the chart; a full cell leaves it on the kept list,
// so that the chain above it stays valid until the chart is freed.
bool jp_loc_cover_node(JpParse *p, tts_kx_ChartTree *t) {
  const TAMR_ERROR e = tts_kx_add_partial_tree_checking_FI(p->chart, t, t->start, t->k, p->settings->treesPerCell,
                                                           p->heap);
  if (e == 0) return true;
  if (e == KX_JP_ERR_REFUSED) {
    // A refused tree is in no cell, so its next link is free to chain it into the kept list.
    t->next = p->chart->kept;
    p->chart->kept = t;
    return true;
  }
  tts_kx_cyk_tree_free(t, p->heap);
  return false;
}

// The piece of the chain at p, or null; *stop when a goal or begin tree
// ends the chain there.
tts_kx_ChartTree *jp_loc_piece(JpParse *p, int at, int e, bool *stop) {
  *stop = false;
  // Tries the longest span first and takes the first tree that matches, so a longer piece wins
  // over a shorter goal tree at the same position.
  for (int len = p->n - at; len >= 1; --len)
    for (tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(p->chart, at, len - 1); t != nullptr; t = t->next) {
      if (jp_loc_goal_or_begin(p, t, e)) {
        *stop = true;
        return nullptr;
      }
      // Step 0 builds on terminals, and each later step on the goal trees of the step before it.
      if (e == 0 ? t->kind == KX_JP_TERMINAL : t->symbol == p->parser->stepGoal[e - 1]) return t;
    }
  return nullptr;
}

// Appends the output copy of a covering tree; false when a copy that must
// exist is missing.
bool jp_loc_cover_output(JpParse *p, tts_kx_JpTree *root, const tts_kx_ChartTree *t) {
  if (root == nullptr) return true;
  tts_kx_JpTree *copy = tts_kx_tree_duplicate(t, p->settings, p->parser, p->heap);
  // A null copy is accepted only for a tree of the begin symbol, which may have nothing to output.
  // For other trees it counts as a failure.
  if (copy == nullptr) return p->parser->begin >= 0 && t->symbol == p->parser->begin;
  root->child = tts_kx_tree_append(root->child, copy);
  return true;
}

// Covers positions 0 .. n - 1 with the longest trees of step e's goal and,
// between them, chains of the pieces step e builds on. 0 with *root (when
// output is asked) holding the covering; KX_JP_ERR_PARSE when a node or
// copy cannot be made; KX_JP_ERR_NO_MEMORY when the chart or agenda cannot
// grow.
TAMR_ERROR jp_loc_max_len_parse(JpParse *p, int e, bool withOutput, tts_kx_JpTree **root) {
  *root = nullptr;
  // Stays null when no output is asked for, and the output helper then does nothing.
  tts_kx_JpTree *out = nullptr;
  if (withOutput && (out = tts_kx_jp_tree_create(p->parser->stepRoot[e], p->settings->stepRootSymbols[e], p->heap)) ==
                        nullptr)
    return KX_JP_ERR_PARSE;
  TAMR_ERROR err = 0;
  for (int d = 0; d < p->n && err == 0;) {
    tts_kx_ChartTree *longest = nullptr;
    for (int len = p->n - d; len >= 1 && longest == nullptr; --len)
      for (tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(p->chart, d, len - 1); t != nullptr; t = t->next)
        if (jp_loc_goal_or_begin(p, t, e)) {
          longest = t;
          break;
        }
    if (longest != nullptr) {
      // Marking the tree for step e + 1 and queuing it makes it an input of the next step.
      longest->step = e + 1;
      if (tts_kx_as_list_insert(&p->agenda, longest, p->heap) == 0)
        err = KX_JP_ERR_NO_MEMORY;
      else if (!jp_loc_cover_output(p, out, longest))
        err = KX_JP_ERR_PARSE;
      // Jumps past the covered span, so the trees chosen for the covering never overlap.
      d = longest->start + longest->k + 1;
      continue;
    }
    tts_kx_ChartTree *chain = nullptr;
    for (int at = d; at < p->n;) {
      bool stop = false;
      tts_kx_ChartTree *piece = jp_loc_piece(p, at, e, &stop);
      // Ends the chain both where nothing fits and where a goal or begin tree starts. In the
      // second case the outer loop picks that tree up as its next longest.
      if (piece == nullptr) break;
      // Links nest to the left: pieces A, B, C become X(A), then X(X(A), B), then X(X(X(A), B),
      // C), with X the step's chain symbol. Each link thus spans from d to the end of its piece.
      tts_kx_ChartTree *link = chain == nullptr ? jp_loc_node(p, p->parser->stepChain[e], nullptr, nullptr, piece)
                                                : jp_loc_node(p, p->parser->stepChain[e], nullptr, chain, piece);
      if (link == nullptr) {
        err = KX_JP_ERR_PARSE;
        break;
      }
      link->step = e;
      if (!jp_loc_cover_node(p, link)) {
        err = KX_JP_ERR_NO_MEMORY;
        break;
      }
      chain = link;
      at = piece->start + piece->k + 1;
    }
    if (err != 0) break;
    // Every position holds a terminal, so only a broken chart gets here.
    if (chain == nullptr) {
      err = KX_JP_ERR_PARSE;
      break;
    }
    // One goal node tops the finished chain, so the next step sees the gap as an ordinary goal
    // tree.
    tts_kx_ChartTree *goal = jp_loc_node(p, p->parser->stepGoal[e], nullptr, nullptr, chain);
    if (goal == nullptr) {
      err = KX_JP_ERR_PARSE;
      break;
    }
    goal->step = e + 1;
    if (!jp_loc_cover_node(p, goal) || tts_kx_as_list_insert(&p->agenda, goal, p->heap) == 0)
      err = KX_JP_ERR_NO_MEMORY;
    else if (!jp_loc_cover_output(p, out, goal))
      err = KX_JP_ERR_PARSE;
    d = chain->start + chain->k + 1;
  }
  if (err != 0) {
    // Only the output copies are freed. Nodes already placed in the chart or on its kept list stay
    // there until the chart is freed.
    tts_kx_jpe_FreeTree(out, p->heap);
    return err;
  }
  *root = out;
  return 0;
}

// Moves to step e + 1.
void jp_loc_advance(JpParse *p, int *found) {
  ++p->step;
  *found = 0;
  // The next step tracks a different root, so the old reach would prune against the wrong
  // progress.
  p->reach = 0;
}

}  // namespace

tts_kx_ParseResult *tts_kx_parse_cyk(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n,
                                     const tts_kx_Inifile *settings, KxHeap *heap) {
  JpParse p;
  jp_loc_begin(&p, parser, chart, n, settings, heap, 1);
  const bool ok = jp_loc_fill_up_table(&p);
  // A fill that was cut short gives up the parses it had found, unlike method 2, which hands over
  // what it has.
  if (!ok) {
    tts_kx_jpe_FreeTree(p.outputs, heap);
    p.outputs = nullptr;
    p.count = 0;
  }
  return jp_loc_result(&p, ok ? 1 : 2);
}

tts_kx_ParseResult *tts_kx_parse_cyk_as(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n,
                                        const tts_kx_Inifile *settings, KxHeap *heap) {
  JpParse p;
  jp_loc_begin(&p, parser, chart, n, settings, heap, 2);
  // Seeds the agenda from the trees already in the chart, so the terminals must be there before
  // the call.
  if (tts_kx_cyk2as_list(parser, chart, settings, &p.agenda, heap) == 0) p.stop = JpStop::NoMemory;
  while (p.stop == JpStop::None) {
    tts_kx_ChartTree *x = tts_kx_as_list_delete_min(&p.agenda, heap);
    if (x == nullptr) break;
    if (x->symbol == parser->goal && jp_loc_spans_all(&p, x)) {
      // A complete tree is output and not expanded further. The limit is tested after the output,
      // so a completeParseCount of 0 or 1 stops at the first parse.
      jp_loc_output(&p, x);
      if (p.count >= settings->completeParseCount) p.stop = JpStop::Done;
      continue;
    }
    if (jp_loc_pruned(&p, x, settings->beamWidth, settings->beamFloor)) continue;
    // The result can be ignored because a failure also sets p.stop, which ends the loop.
    jp_loc_make_trees(&p, x);
  }
  tts_kx_as_list_free_all(&p.agenda, heap);
  return jp_loc_result(&p, p.stop == JpStop::NoMemory || p.stop == JpStop::Failed ? 2 : 1);
}

tts_kx_ParseResult *tts_kx_parse_cyk_as_step(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n,
                                             const tts_kx_Inifile *settings, KxHeap *heap) {
  JpParse p;
  jp_loc_begin(&p, parser, chart, n, settings, heap, 3);
  const int steps = settings->stepCount;
  if (steps < 1 || steps > KX_JP_MAX_STEPS) return jp_loc_result(&p, 2);
  // Starts at 1 so that the array has room for a tree even when every configured count is 0.
  int most = 1;
  for (int e = 0; e < steps; ++e)
    if (settings->stepParseCounts[e] > most) most = settings->stepParseCounts[e];
  tts_kx_ChartTree **kept = tts_kx_heap_New<tts_kx_ChartTree *>(heap, (size_t)most);
  if (kept == nullptr || tts_kx_cyk2as_list(parser, chart, settings, &p.agenda, heap) == 0) p.stop = JpStop::NoMemory;
  int found = 0;
  // Offers the trees found in this step to the next one. It reads p.step and found, so it has to
  // run before the advance changes both.
  auto reoffer = [&]() {
    for (int i = 0; i < found; ++i)
      if (!jp_loc_set_step_partial_tree(&p, kept[i], p.step, 0)) return false;
    return true;
  };
  while (p.stop == JpStop::None) {
    tts_kx_ChartTree *x = tts_kx_as_list_delete_min(&p.agenda, heap);
    if (x == nullptr) break;
    const int last = steps - 1;
    // Every time check reports the limit reached.
    if (settings->stepTimeLimits[p.step] >= 0) {
      // In the last step this leaves the loop, and with nothing found the covering after the loop
      // supplies the output. Earlier steps use a covering without output, just to feed the next
      // step.
      if (p.step == last) {
        p.stop = JpStop::Done;
        break;
      }
      tts_kx_JpTree *none = nullptr;
      if (found == 0) {
        const TAMR_ERROR e = jp_loc_max_len_parse(&p, p.step, false, &none);
        if (e != 0) p.stop = e == KX_JP_ERR_NO_MEMORY ? JpStop::NoMemory : JpStop::Failed;
      } else if (!reoffer()) {
        p.stop = JpStop::NoMemory;
      }
      jp_loc_advance(&p, &found);
      continue;
    }
    if (x->step == p.step && jp_loc_spans_all(&p, x) && x->symbol == parser->stepRoot[p.step]) {
      if (p.step == last) {
        jp_loc_output(&p, x);
        if (++found >= settings->stepParseCounts[p.step]) p.stop = JpStop::Done;
        continue;
      }
      if (found < most) kept[found++] = x;
      // Keeps collecting until the step has its configured number of trees. As most is at least
      // that number, the array is large enough.
      if (found < settings->stepParseCounts[p.step]) continue;
      if (!reoffer()) {
        p.stop = JpStop::NoMemory;
        break;
      }
      jp_loc_advance(&p, &found);
    }
    // After an advance, x still has its old mark unless the new step builds on it. An item with
    // another mark is adopted only if it is the previous step's goal; in step 0 it is dropped.
    if (x->step != p.step) {
      if (p.step == 0 || x->symbol != parser->stepGoal[p.step - 1]) continue;
      x->step = p.step;
    }
    if (jp_loc_pruned(&p, x, settings->stepBeamWidths[p.step], settings->stepBeamFloors[p.step])) continue;
    jp_loc_make_trees(&p, x);
  }
  tts_kx_as_list_free_all(&p.agenda, heap);
  tts_kx_heap_Free(heap, kept);
  if (p.stop == JpStop::NoMemory || p.stop == JpStop::Failed) return jp_loc_result(&p, 2);
  if (found > 0) return jp_loc_result(&p, 1);
  tts_kx_jpe_FreeTree(p.outputs, heap);
  p.outputs = nullptr;
  tts_kx_JpTree *root = nullptr;
  // Covers the input with the goals of the step reached when the loop ended, which may come before
  // the last. Such a result has status 1 but count 0, since only complete trees raise the count.
  if (jp_loc_max_len_parse(&p, p.step, true, &root) != 0 || root == nullptr) {
    tts_kx_as_list_free_all(&p.agenda, heap);
    return jp_loc_result(&p, 2);
  }
  // The covering queued its trees on the agenda again after the earlier clean-up, so the items are
  // freed a second time, here and on the failure path.
  tts_kx_as_list_free_all(&p.agenda, heap);
  p.outputs = root;
  return jp_loc_result(&p, 1);
}
