// Chart, attributes, conditions and actions, agenda, output trees and trace
// of the Japanese chart parser (the parse methods are in jp_cyk_parse.cpp).
#include "frontend/wordparsers/jp_cyk.h"

#include <cstdlib>
#include <cstring>

#include "platform/heap.h"

namespace {

// The copy belongs to the caller; null means the heap is exhausted. text must not be null.
char *jp_loc_strdup(const char *text, KxHeap *heap) {
  const size_t n = std::strlen(text);
  char *copy = tts_kx_heap_New<char>(heap, n + 1);
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

// ---- Chart ----

void tts_kx_cyk_clear(tts_kx_Chart *chart) {
  // Forgets the contents without freeing them, so a chart in use has to go through
  // tts_kx_cyk_free_all first.
  for (tts_kx_ChartCell *&head : chart->heads) head = nullptr;
  chart->kept = nullptr;
  chart->trees = 0;
  chart->treeLimit = KX_JP_MAX_TREES;
}

namespace {

tts_kx_ChartCell *jp_loc_cell(const tts_kx_Chart *chart, int start, int k) {
  if (start < 0 || k < 0) return nullptr;
  // Different (start, k) pairs can share a bucket, hence the comparison of both values along the
  // chain.
  for (tts_kx_ChartCell *c = chart->heads[tts_kx_box_hash_get_address(start, k)]; c != nullptr; c = c->next)
    if (c->start == start && c->k == k) return c;
  return nullptr;
}

}  // namespace

// The remaining trees of the cell follow through next. Null means that there is no such cell.
tts_kx_ChartTree *tts_kx_cyk_hash_get_leading_tree(const tts_kx_Chart *chart, int start, int k) {
  const tts_kx_ChartCell *c = jp_loc_cell(chart, start, k);
  return c != nullptr ? c->first : nullptr;
}

// Creates the cell for (start, k) with tree as its first entry. An existing cell is an error, so
// further trees must go through tts_kx_add_partial_tree_checking_FI. On an error the tree is left
// untouched and stays with the caller.
TAMR_ERROR tts_kx_cyk_hash_add_leading_tree(tts_kx_Chart *chart, tts_kx_ChartTree *tree, int start, int k,
                                            KxHeap *heap) {
  // The cell stores both values in 16 bits; 32768, for instance, is refused here instead of being
  // cut.
  if (start < 0 || k < 0 || start > INT16_MAX || k > INT16_MAX) return KX_JP_ERR_INVALID_ARG;
  if (jp_loc_cell(chart, start, k) != nullptr) return KX_JP_ERR_CELL_EXISTS;
  tts_kx_ChartCell *cell = tts_kx_heap_New<tts_kx_ChartCell>(heap);
  if (cell == nullptr) return KX_JP_ERR_NO_MEMORY;
  *cell = tts_kx_ChartCell{tree, (int16_t)start, (int16_t)k, nullptr};
  // Cuts a link the tree may still have to another list, which would otherwise become part of this
  // cell.
  tree->next = nullptr;
  tts_kx_ChartCell **link = &chart->heads[tts_kx_box_hash_get_address(start, k)];
  while (*link != nullptr) link = &(*link)->next;
  *link = cell;
  return 0;
}

// Frees the cells but not the trees in them. head is a reference into the table, so each bucket is
// null afterwards.
void tts_kx_cyk_hash_free(tts_kx_Chart *chart, KxHeap *heap) {
  for (tts_kx_ChartCell *&head : chart->heads) {
    while (head != nullptr) {
      tts_kx_ChartCell *next = head->next;
      tts_kx_heap_Free(heap, head);
      head = next;
    }
  }
}

// Frees one node with its attributes, and its word information only if the node owns it. The
// children are left alone: they are chart trees too and may be shared by several parents.
void tts_kx_cyk_tree_free(tts_kx_ChartTree *tree, KxHeap *heap) {
  if (tree == nullptr) return;
  tts_kx_attribute_free_all(tree->attrs, heap);
  if (tree->ownsInfo == 1) tts_kx_free_information(tree->info, heap);
  tts_kx_heap_Free(heap, tree);
}

// Frees the trees of the cells and of the kept list, then the cells. The cells come last because
// they hold the pointers to the tree lists. A tree must be in just one of these lists, or it would
// be freed twice.
void tts_kx_cyk_free_all(tts_kx_Chart *chart, KxHeap *heap) {
  for (tts_kx_ChartCell *head : chart->heads)
    for (tts_kx_ChartCell *c = head; c != nullptr; c = c->next)
      for (tts_kx_ChartTree *t = c->first; t != nullptr;) {
        tts_kx_ChartTree *next = t->next;
        tts_kx_cyk_tree_free(t, heap);
        t = next;
      }
  for (tts_kx_ChartTree *t = chart->kept; t != nullptr;) {
    tts_kx_ChartTree *next = t->next;
    tts_kx_cyk_tree_free(t, heap);
    t = next;
  }
  chart->kept = nullptr;
  tts_kx_cyk_hash_free(chart, heap);
}

// Adds a tree to the end of its cell unless an equal one is there or the cell is full. Both cases
// give KX_JP_ERR_REFUSED, and the tree then still belongs to the caller.
TAMR_ERROR tts_kx_add_partial_tree_checking_FI(tts_kx_Chart *chart, tts_kx_ChartTree *tree, int start, int k,
                                               int limit, KxHeap *heap) {
  tts_kx_ChartCell *cell = jp_loc_cell(chart, start, k);
  if (cell == nullptr) return tts_kx_cyk_hash_add_leading_tree(chart, tree, start, k, heap);
  int count = 0;
  tts_kx_ChartTree **link = &cell->first;
  for (; *link != nullptr; link = &(*link)->next, ++count) {
    const tts_kx_ChartTree *t = *link;
    // Terminals are not compared, so several readings with the same symbol can stand in one cell.
    if (t->symbol != tree->symbol || t->kind != tree->kind || tree->kind == KX_JP_TERMINAL) continue;
    // Children are compared by address, which is enough because equal subtrees are the same chart
    // node. A unary node has its only child in right, so left does not count.
    if (t->right == tree->right && (tree->kind == KX_JP_UNARY || t->left == tree->left)) return KX_JP_ERR_REFUSED;
  }
  // The loop has run to the end, so count is the number of trees in the cell: with limit 3, a
  // fourth tree is refused. A limit of 0 or less means no limit.
  if (limit > 0 && count >= limit) return KX_JP_ERR_REFUSED;
  tree->next = nullptr;
  *link = tree;
  return 0;
}

// Copies the attributes but stores info as it is; ownsInfo decides whether tts_kx_cyk_tree_free
// frees it later. If creation fails, info is not freed, whatever ownsInfo says.
tts_kx_ChartTree *tts_kx_cyk_terminal_create(int64_t symbol, tts_kx_WordInfo *info, int ownsInfo,
                                             const tts_kx_Attribute *attrs, int start, int k, KxHeap *heap) {
  tts_kx_ChartTree *t = tts_kx_heap_New<tts_kx_ChartTree>(heap);
  if (t == nullptr) return nullptr;
  *t = tts_kx_ChartTree{symbol, -1, -1, -1, nullptr, KX_JP_TERMINAL, nullptr, nullptr, info, ownsInfo, 0, 0,
                        start, k, 0, nullptr};
  if (tts_kx_attribute_copy_all(attrs, &t->attrs, heap) == 0) {
    tts_kx_heap_Free(heap, t);
    return nullptr;
  }
  return t;
}

// ---- Attributes ----

tts_kx_Attribute *tts_kx_attribute_copy_one(const tts_kx_Attribute *one, KxHeap *heap) {
  tts_kx_Attribute *a = tts_kx_heap_New<tts_kx_Attribute>(heap);
  if (a == nullptr) return nullptr;
  a->name = jp_loc_strdup(one->name, heap);
  a->value = jp_loc_strdup(one->value, heap);
  // Must be set before the check, since the failure path hands the node to
  // tts_kx_attribute_free_all as a list of one.
  a->next = nullptr;
  if (a->name == nullptr || a->value == nullptr) {
    tts_kx_attribute_free_all(a, heap);
    return nullptr;
  }
  return a;
}

// Copies the list in order and returns 1, also for an empty list, whose copy is null. On failure
// the part already copied is freed, *copy is null and the result is 0.
int tts_kx_attribute_copy_all(const tts_kx_Attribute *list, tts_kx_Attribute **copy, KxHeap *heap) {
  *copy = nullptr;
  tts_kx_Attribute **link = copy;
  for (; list != nullptr; list = list->next) {
    *link = tts_kx_attribute_copy_one(list, heap);
    if (*link == nullptr) {
      tts_kx_attribute_free_all(*copy, heap);
      *copy = nullptr;
      return 0;
    }
    link = &(*link)->next;
  }
  return 1;
}

// ---- Conditions and actions ----

const tts_kx_Attribute *tts_kx_find_attribute(const tts_kx_Attribute *list, const char *name) {
  // With duplicate names the first one counts.
  for (; list != nullptr; list = list->next)
    if (std::strcmp(list->name, name) == 0) return list;
  return nullptr;
}

namespace {

// The children of a node with the node's tag for each side: the left child
// (tag index 0) first, then the right or only child (tag index 1).
int jp_loc_children(const tts_kx_ChartTree *node, const tts_kx_ChartTree **child, int32_t *tag) {
  // A terminal gives 0 children, a unary node 1 and a binary node 2. The arrays need room for two.
  int n = 0;
  if (node->kind == KX_JP_BINARY) {
    child[n] = node->left;
    tag[n++] = node->leftTag;
  }
  if (node->kind != KX_JP_TERMINAL) {
    child[n] = node->right;
    tag[n++] = node->rightTag;
  }
  return n;
}

// The child matching the variable's symbol and tag, looking into internal
// children; with `name` the first such child holding that attribute.
const tts_kx_ChartTree *jp_loc_find_child(const tts_kx_AC_pattribute_var *var, const tts_kx_ChartTree *node,
                                          const char *name, int depth) {
  // Bounds the recursion through internal nodes; what lies deeper counts as not found.
  if (depth > 4096) return nullptr;
  const tts_kx_ChartTree *child[2];
  int32_t tag[2];
  const int n = jp_loc_children(node, child, tag);
  for (int i = 0; i < n; ++i) {
    if (child[i] == nullptr) continue;
    // An internal node is looked through, not matched, even if the variable has its symbol. Its
    // own children are compared with the tags stored in the internal node.
    if (tts_kx_is_internal(child[i]->symbol)) {
      const tts_kx_ChartTree *found = jp_loc_find_child(var, child[i], name, depth + 1);
      if (found != nullptr) return found;
      continue;
    }
    if (child[i]->symbol != var->symbol || tag[i] != var->tag) continue;
    if (name == nullptr || tts_kx_find_attribute(child[i]->attrs, name) != nullptr) return child[i];
  }
  return nullptr;
}

}  // namespace

// Returns the attribute's text from the matching child. The result points into the tree, or for
// the fallback comes from the symbol table lookup, which is given the name buffer, so it must be
// used before either goes away.
const char *tts_kx_get_attribute(tts_kx_jparser_obj *parser, const tts_kx_AC_pattribute_var *var,
                                 const tts_kx_ChartTree *node, char *name) {
  if (var == nullptr || var->attribute == nullptr || node == nullptr) return nullptr;
  const tts_kx_ChartTree *child = jp_loc_find_child(var, node, var->attribute, 0);
  // The second lookup finds the attribute, because a child is returned for a given name only if it
  // holds that name.
  if (child != nullptr) return tts_kx_find_attribute(child->attrs, var->attribute)->value;
  // A missing "POS" is answered with the name of the variable's own symbol, even if the node has
  // no such child. Other attributes have no fallback.
  if (std::strcmp(var->attribute, "POS") != 0) return nullptr;
  int64_t scratch = 0;
  return tts_kx_get_name_of_symbol(tts_kx_jp_tables()->symbols, parser != nullptr ? &parser->symbolPos : &scratch,
                                   var->symbol, name);
}

// Without an attribute name, symbol and tag alone decide.
int tts_kx_exist_symbol(const tts_kx_AC_pattribute_var *var, const tts_kx_ChartTree *node) {
  return var != nullptr && node != nullptr && jp_loc_find_child(var, node, nullptr, 0) != nullptr ? 1 : 0;
}

namespace {

// value is either the text itself (literal not 0) or a variable to be looked up in the node's
// children; name is the buffer for that lookup.
const char *jp_loc_operand(tts_kx_jparser_obj *parser, const tts_kx_AC_cond_operand *op,
                           const tts_kx_ChartTree *node, char *name) {
  if (op == nullptr || op->value == nullptr) return nullptr;
  if (op->literal != 0) return static_cast<const char *>(op->value);
  return tts_kx_get_attribute(parser, static_cast<const tts_kx_AC_pattribute_var *>(op->value), node, name);
}

}  // namespace

// A missing operand makes the result 0 for both tests: if a has no value, neither "a equals b" nor
// "a differs from b" holds.
int tts_kx_compare_operand(tts_kx_jparser_obj *parser, const tts_kx_AC_cond_operand *a,
                           const tts_kx_AC_cond_operand *b, const tts_kx_ChartTree *node, int equal) {
  // Two buffers, because both operands can need one and their texts are compared afterwards.
  char nameA[64], nameB[64];
  const char *va = jp_loc_operand(parser, a, node, nameA), *vb = jp_loc_operand(parser, b, node, nameB);
  if (va == nullptr || vb == nullptr) return 0;
  return (std::strcmp(va, vb) == 0) == (equal != 0) ? 1 : 0;
}

namespace {

// Types 0 and 1 are "and" and "or" with subexpressions on both sides, 2 and 3 compare two operands
// for equality and inequality, and 4 asks whether a child exists. Unknown types and nesting beyond
// 256 count as false.
int jp_loc_eval(tts_kx_jparser_obj *parser, const tts_kx_AC_cond_expression *e, const tts_kx_ChartTree *node,
                int depth) {
  // An absent expression is true, so a rule without a condition applies. Inside an "and" it
  // changes nothing; inside an "or" it makes the whole true.
  if (e == nullptr) return 1;
  if (depth > 256) return 0;
  switch (e->type) {
    case 0:
      return jp_loc_eval(parser, static_cast<const tts_kx_AC_cond_expression *>(e->left), node, depth + 1) &&
                     jp_loc_eval(parser, static_cast<const tts_kx_AC_cond_expression *>(e->right), node, depth + 1)
                 ? 1
                 : 0;
    case 1:
      return jp_loc_eval(parser, static_cast<const tts_kx_AC_cond_expression *>(e->left), node, depth + 1) ||
                     jp_loc_eval(parser, static_cast<const tts_kx_AC_cond_expression *>(e->right), node, depth + 1)
                 ? 1
                 : 0;
    case 2:
    case 3:
      return tts_kx_compare_operand(parser, static_cast<const tts_kx_AC_cond_operand *>(e->left),
                                    static_cast<const tts_kx_AC_cond_operand *>(e->right), node, e->type == 2);
    case 4:
      return tts_kx_exist_symbol(static_cast<const tts_kx_AC_pattribute_var *>(e->left), node);
    default:
      return 0;
  }
}

}  // namespace

int tts_kx_eval_cond(tts_kx_jparser_obj *parser, const tts_kx_AC_cond_expression *expression,
                     const tts_kx_ChartTree *node) {
  return jp_loc_eval(parser, expression, node, 0);
}

// Replaces the value of an existing attribute or appends a new one; returns 0 when memory runs
// out, with the node's attributes unchanged.
int tts_kx_assign_attribute(tts_kx_ChartTree *node, const char *name, const char *value, KxHeap *heap) {
  // Copied before the old value is freed, so value may even point to the text being replaced.
  char *copy = jp_loc_strdup(value, heap);
  if (copy == nullptr) return 0;
  tts_kx_Attribute **link = &node->attrs;
  for (; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->name, name) == 0) {
      tts_kx_heap_Free(heap, (*link)->value);
      (*link)->value = copy;
      return 1;
    }
  }
  tts_kx_Attribute *a = tts_kx_heap_New<tts_kx_Attribute>(heap);
  char *nameCopy = a != nullptr ? jp_loc_strdup(name, heap) : nullptr;
  // Covers both failures, of the node and of its name. The list has not been touched yet, so
  // freeing the new pieces is enough.
  if (nameCopy == nullptr) {
    tts_kx_heap_Free(heap, a);
    tts_kx_heap_Free(heap, copy);
    return 0;
  }
  *a = tts_kx_Attribute{nameCopy, copy, nullptr};
  *link = a;
  return 1;
}

namespace {

// Runs a list of actions in order: type 0 assigns an attribute of the node, type 1 picks one of
// two lists by a condition. Values and conditions are read from nodes below, while assignments go
// to the node itself, so one action does not alter what a later one reads. After an error, earlier
// assignments remain.
TAMR_ERROR jp_loc_exec(tts_kx_jparser_obj *parser, const tts_kx_AC_action *a, tts_kx_ChartTree *node, KxHeap *heap,
                       int depth) {
  if (depth > 256) return KX_JP_ERR_PARSE;
  int steps = 0;
  for (; a != nullptr; a = a->next) {
    if (++steps > 65536) return KX_JP_ERR_PARSE;  // a cyclic list in the data
    if (a->type == 0) {
      const auto *pure = static_cast<const tts_kx_AC_pure_action *>(a->payload);
      // The target has to be a variable; an action with a literal or no target is skipped. Only
      // the variable's attribute name is used, since the assignment goes to the node and not to a
      // child.
      if (pure == nullptr || pure->target == nullptr || pure->target->literal != 0 ||
          pure->target->value == nullptr)
        continue;
      const auto *target = static_cast<const tts_kx_AC_pattribute_var *>(pure->target->value);
      char name[64];
      const char *value = jp_loc_operand(parser, pure->source, node, name);
      // A source without a value leaves the attribute as it was.
      if (value == nullptr || target->attribute == nullptr) continue;
      if (tts_kx_assign_attribute(node, target->attribute, value, heap) == 0) return KX_JP_ERR_NO_MEMORY;
    } else if (a->type == 1) {
      const auto *c = static_cast<const tts_kx_AC_conditional_action *>(a->payload);
      if (c == nullptr) continue;
      // Either list may be null, which does nothing.
      const TAMR_ERROR e = jp_loc_exec(parser, tts_kx_eval_cond(parser, c->condition, node) ? c->thenActions
                                                                                            : c->elseActions,
                                       node, heap, depth + 1);
      if (e != 0) return e;
    } else {
      return KX_JP_ERR_PARSE;
    }
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_exec_actions(tts_kx_jparser_obj *parser, const tts_kx_AC_action *actions, tts_kx_ChartTree *node,
                               KxHeap *heap) {
  return jp_loc_exec(parser, actions, node, heap, 0);
}

// ---- Agenda ----

void tts_kx_as_list_init(tts_kx_AsList *list) { list->header = tts_kx_AsItem{nullptr, 0, nullptr, nullptr}; }

// The agenda is an unbalanced binary search tree whose root hangs at header.left. The key is a
// copy of tree->f, so a later change of f does not move the item. The list refers to the tree but
// does not own it.
int tts_kx_as_list_insert(tts_kx_AsList *list, tts_kx_ChartTree *tree, KxHeap *heap) {
  tts_kx_AsItem *item = tts_kx_heap_New<tts_kx_AsItem>(heap);
  if (item == nullptr) return 0;
  *item = tts_kx_AsItem{tree, tree->f, nullptr, nullptr};
  tts_kx_AsItem **link = &list->header.left;
  while (*link != nullptr) link = item->key <= (*link)->key ? &(*link)->left : &(*link)->right;
  *link = item;
  return 1;
}

// Takes out the item with the smallest key and returns its tree, or null when the list is empty.
tts_kx_ChartTree *tts_kx_as_list_delete_min(tts_kx_AsList *list, KxHeap *heap) {
  tts_kx_AsItem **link = &list->header.left;
  if (*link == nullptr) return nullptr;
  while ((*link)->left != nullptr) link = &(*link)->left;
  tts_kx_AsItem *item = *link;
  *link = item->right;
  tts_kx_ChartTree *tree = item->tree;
  tts_kx_heap_Free(heap, item);
  return tree;
}

// Frees the items but not the trees they refer to; the list is empty and usable again afterwards.
void tts_kx_as_list_free_all(tts_kx_AsList *list, KxHeap *heap) {
  // Rotations keep this iterative whatever the tree's shape.
  tts_kx_AsItem *root = list->header.left;
  while (root != nullptr) {
    if (root->left != nullptr) {
      tts_kx_AsItem *l = root->left;
      // A right rotation: the left child becomes the root and the old root its right child. Once
      // the root has no left child it can be freed and the walk goes on to the right.
      root->left = l->right;
      l->right = root;
      root = l;
      continue;
    }
    tts_kx_AsItem *next = root->right;
    tts_kx_heap_Free(heap, root);
    root = next;
  }
  list->header.left = nullptr;
}

namespace {

// Tells whether the symbol's name is in the settings' list of expensive names. A symbol whose name
// cannot be read is not expensive.
bool jp_loc_expensive(tts_kx_jparser_obj *parser, const tts_kx_Inifile *settings, int64_t symbol) {
  char name[64];
  int64_t scratch = 0;
  if (tts_kx_get_name_of_symbol(tts_kx_jp_tables()->symbols, parser != nullptr ? &parser->symbolPos : &scratch,
                                symbol, name) == nullptr)
    return false;
  int n = 0;
  // The count ends the walk after 1024 entries, so a list linked in a circle cannot hang the
  // parser.
  for (const tts_kx_Inifile_node *e = settings->expensivePos; e != nullptr && n < 1024; e = e->next, ++n)
    if (e->name != nullptr && std::strcmp(e->name, name) == 0) return true;
  return false;
}

// The word's "PROB" field as a decimal number. Non-terminals and words without the field give -1.
int64_t jp_loc_prob(const tts_kx_ChartTree *t) {
  char text[KX_JP_FIELD_SIZE + 1];
  if (t->kind != KX_JP_TERMINAL || tts_kx_info_text(t->info, "PROB", text, (int)sizeof text) < 0) return -1;
  return std::strtol(text, nullptr, 10);
}

}  // namespace

// Fills the agenda from the whole chart and then raises the cost of trees that lie inside longer
// ones. Returns 0 when memory runs out; the items inserted until then stay in the list for the
// caller to free.
int tts_kx_cyk2as_list(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, const tts_kx_Inifile *settings,
                       tts_kx_AsList *list, KxHeap *heap) {
  for (tts_kx_ChartCell *head : chart->heads)
    for (tts_kx_ChartCell *c = head; c != nullptr; c = c->next)
      for (tts_kx_ChartTree *t = c->first; t != nullptr; t = t->next) {
        // g is the word's own cost, or 0 when the settings switch word probabilities off; f adds
        // the value for the tree's symbol and is the agenda key, so it must be set before the
        // insertion.
        t->g = settings->ignoreWordProbabilities == 1 ? 0 : jp_loc_prob(t);
        t->f = t->g + tts_kx_get_me_terminal(t->symbol);
        if (tts_kx_as_list_insert(list, t, heap) == 0) return 0;
      }
  // A tree inside a longer one costs at least 100 per position it falls
  // short, when it is expensive or shares the longer tree's cheap symbol.
  for (tts_kx_ChartCell *headT : chart->heads)
    for (tts_kx_ChartCell *ct = headT; ct != nullptr; ct = ct->next)
      for (tts_kx_ChartTree *T = ct->first; T != nullptr; T = T->next) {
        // Looked up once per longer tree, outside the loops over the shorter ones, because it
        // needs a name lookup and a list walk.
        const bool expensiveT = jp_loc_expensive(parser, settings, T->symbol);
        for (tts_kx_ChartCell *headU : chart->heads)
          for (tts_kx_ChartCell *cu = headU; cu != nullptr; cu = cu->next) {
            // Keeps cells that lie within T and are shorter. With T at start 2 and k 3, a cell at
            // 3 with k 1 qualifies: 3 is not below 2, 4 does not exceed 5, and 1 is less than 3.
            if (cu->start < T->start || cu->start + cu->k > T->start + T->k || cu->k >= T->k) continue;
            for (tts_kx_ChartTree *U = cu->first; U != nullptr; U = U->next) {
              // Two positions short gives d = 200. A tree with g 150 is raised to 200 plus its
              // symbol's value, while one with g 250 is left alone.
              const int64_t d = 100 * (int64_t)(T->k - U->k);
              const bool expensiveU = jp_loc_expensive(parser, settings, U->symbol);
              if ((expensiveU || (!expensiveT && U->symbol == T->symbol)) && U->g < d)
                U->g = d + tts_kx_get_me_terminal(U->symbol);
            }
          }
      }
  return 1;
}

// ---- Output trees ----

tts_kx_JpTree *tts_kx_jp_tree_create(int64_t symbol, const char *name, KxHeap *heap) {
  tts_kx_JpTree *t = tts_kx_heap_New<tts_kx_JpTree>(heap);
  // A null name is stored as an empty string, so the name of an output tree can be read without a
  // null check.
  if (t == nullptr) return nullptr;
  *t = tts_kx_JpTree{symbol, jp_loc_strdup(name != nullptr ? name : "", heap), nullptr, nullptr, nullptr, nullptr};
  if (t->name == nullptr) {
    tts_kx_heap_Free(heap, t);
    return nullptr;
  }
  return t;
}

// Despite the name, this frees the information list of output trees (tts_kx_JpInfo) and not the
// chart's tts_kx_WordInfo.
void tts_kx_WordInfo_free(tts_kx_JpInfo *info, KxHeap *heap) {
  while (info != nullptr) {
    tts_kx_JpInfo *next = info->next;
    tts_kx_heap_Free(heap, info->name);
    tts_kx_heap_Free(heap, info->value);
    tts_kx_heap_Free(heap, info);
    info = next;
  }
}

// Copies the word information into an output list with Shift-JIS values. An empty list and a
// failure both return null, so *ok tells them apart.
tts_kx_JpInfo *tts_kx_info_copy_sjis(const tts_kx_WordInfo *info, int *ok, KxHeap *heap) {
  *ok = 1;
  tts_kx_JpInfo *first = nullptr, **link = &first;
  for (; info != nullptr; info = info->next) {
    tts_kx_JpInfo *node = tts_kx_heap_New<tts_kx_JpInfo>(heap);
    const int bytes = tts_kx_mbs_len_bytes(&info->value);
    char *value = node != nullptr ? tts_kx_heap_New<char>(heap, (size_t)bytes + 1) : nullptr;
    char *name = value != nullptr ? jp_loc_strdup(info->name, heap) : nullptr;
    // Each allocation is tried only if the one before succeeded, so a non-null name means that all
    // three worked.
    if (name == nullptr) {
      tts_kx_heap_Free(heap, value);
      tts_kx_heap_Free(heap, node);
      tts_kx_WordInfo_free(first, heap);
      *ok = 0;
      return nullptr;
    }
    tts_kx_mbs2sjis(&info->value, 0, info->value.length, value, bytes + 1);
    *node = tts_kx_JpInfo{name, value, nullptr};
    *link = node;
    link = &node->next;
  }
  return first;
}

// Joins two sibling lists; either may be null. The result must replace the caller's list pointer,
// since it is more when list was empty.
tts_kx_JpTree *tts_kx_tree_append(tts_kx_JpTree *list, tts_kx_JpTree *more) {
  if (list == nullptr) return more;
  tts_kx_JpTree *last = list;
  while (last->next != nullptr) last = last->next;
  last->next = more;
  return list;
}

// Frees the node and everything below it but not its siblings, so a node still in a list must be
// unlinked first.
void tts_kx_jpe_FreeTreeOne(tts_kx_JpTree *tree, KxHeap *heap) {
  if (tree == nullptr) return;
  tts_kx_jpe_FreeTree(tree->child, heap);
  tts_kx_attribute_free_all(tree->attrs, heap);
  tts_kx_WordInfo_free(tree->info, heap);
  tts_kx_heap_Free(heap, tree->name);
  tts_kx_heap_Free(heap, tree);
}

int tts_kx_jpe_FreeTree(tts_kx_JpTree *list, KxHeap *heap) {
  while (list != nullptr) {
    // Read before the node is freed. Siblings are handled by this loop; recursion goes only from a
    // node to its children.
    tts_kx_JpTree *next = list->next;
    tts_kx_jpe_FreeTreeOne(list, heap);
    list = next;
  }
  return 1;
}

namespace {

// The copies of `tree` into *out; false on failure (nothing is left then).
bool jp_loc_duplicate(const tts_kx_ChartTree *tree, const tts_kx_Inifile *settings, tts_kx_jparser_obj *parser,
                      KxHeap *heap, tts_kx_JpTree **out, int depth) {
  *out = nullptr;
  // An absent tree is a success without a copy; nesting beyond 8192 is a failure.
  if (tree == nullptr || depth > 8192) return tree == nullptr;
  char name[64];
  int64_t scratch = 0;
  if (tts_kx_get_name_of_symbol(tts_kx_jp_tables()->symbols, parser != nullptr ? &parser->symbolPos : &scratch,
                                tree->symbol, name) == nullptr)
    return true;  // an unreadable name: no copy
  tts_kx_JpTree *children = nullptr;
  if (tree->kind == KX_JP_BINARY) {
    tts_kx_JpTree *right = nullptr;
    if (!jp_loc_duplicate(tree->left, settings, parser, heap, &children, depth + 1)) return false;
    // The failed call has left nothing behind, so only the left side's copies need freeing.
    if (!jp_loc_duplicate(tree->right, settings, parser, heap, &right, depth + 1)) {
      tts_kx_jpe_FreeTree(children, heap);
      return false;
    }
    children = tts_kx_tree_append(children, right);
  } else if (tree->kind == KX_JP_UNARY) {
    if (!jp_loc_duplicate(tree->right, settings, parser, heap, &children, depth + 1)) return false;
    // A unary node whose child produced no copy is dropped too, so no empty inner node appears in
    // the output.
    if (children == nullptr) return true;
  }
  // A hidden node is replaced by its children, which is why the result can be a list. If S has the
  // children _X and B, and _X has A and C, the copy of S gets A, C and B. A hidden terminal has no
  // children and disappears.
  if (settings->hideUnderscoreNodes == 1 && name[0] == '_') {
    *out = children;
    return true;
  }
  tts_kx_JpTree *node = tts_kx_jp_tree_create(tree->symbol, name, heap);
  int ok = 1;
  if (node != nullptr && tree->kind == KX_JP_TERMINAL) node->info = tts_kx_info_copy_sjis(tree->info, &ok, heap);
  if (node != nullptr && ok && settings->outputAttributes == 1)
    ok = tts_kx_attribute_copy_all(tree->attrs, &node->attrs, heap);
  if (node == nullptr || !ok) {
    // The children are not attached to node yet, so the two calls do not free anything twice.
    tts_kx_jpe_FreeTreeOne(node, heap);
    tts_kx_jpe_FreeTree(children, heap);
    return false;
  }
  node->child = children;
  *out = node;
  return true;
}

}  // namespace

// Null stands both for a failure and for a tree that left nothing to output. The result can have
// siblings, so it is freed with tts_kx_jpe_FreeTree.
tts_kx_JpTree *tts_kx_tree_duplicate(const tts_kx_ChartTree *tree, const tts_kx_Inifile *settings,
                                     tts_kx_jparser_obj *parser, KxHeap *heap) {
  tts_kx_JpTree *out = nullptr;
  return jp_loc_duplicate(tree, settings, parser, heap, &out, 0) ? out : nullptr;
}

// Takes over the trees in either case: they belong to the result, or are freed if it cannot be
// created. The caller must not use or free them after a null return.
tts_kx_ParseResult *tts_kx_parser_result_create(int status, tts_kx_JpTree *trees, KxHeap *heap) {
  tts_kx_ParseResult *r = tts_kx_heap_New<tts_kx_ParseResult>(heap);
  if (r == nullptr) {
    tts_kx_jpe_FreeTree(trees, heap);
    return nullptr;
  }
  *r = tts_kx_ParseResult{status, trees, 0};
  return r;
}

void tts_kx_parser_result_free(tts_kx_ParseResult *result, KxHeap *heap) {
  if (result == nullptr) return;
  tts_kx_jpe_FreeTree(result->trees, heap);
  tts_kx_heap_Free(heap, result);
}

// ---- Trace ----

namespace {

constexpr int KX_JP_TRACE_LINE = 512;

// A line of trace text in a fixed buffer. Text beyond 511 characters is dropped without notice, so
// tracing needs no heap memory and cannot fail. It must start zeroed, as the users do with JpLine
// line{}.
struct JpLine {
  char text[KX_JP_TRACE_LINE];
  int n;
  void Add(const char *s, int max = KX_JP_TRACE_LINE) {
    // Stops one short of the buffer's size, so the terminator written next fits.
    for (int i = 0; s[i] != '\0' && i < max && n < KX_JP_TRACE_LINE - 1; ++i) text[n++] = s[i];
    text[n] = '\0';
  }
  void Number(int64_t v) {
    char digits[24];
    int d = 0;
    const bool negative = v < 0;
    // Negating the smallest 64-bit value directly would overflow, so 1 is added first and put back
    // in unsigned arithmetic: -5 becomes 4 and then 5.
    uint64_t u = negative ? (uint64_t)(-(v + 1)) + 1 : (uint64_t)v;
    // Runs at least once, so 0 gives the digit "0". The digits come out last first and are turned
    // round below.
    do {
      digits[d++] = (char)('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (negative) Add("-");
    char out[24];
    for (int i = 0; i < d; ++i) out[i] = digits[d - 1 - i];
    out[d] = '\0';
    Add(out);
  }
};

// Does nothing without a parser or a log. The text goes in as an argument of "%s", so a percent
// sign in a name or value is not taken for a format.
void jp_loc_out(tts_kx_jparser_obj *parser, const JpLine &line) {
  if (parser != nullptr && parser->log != nullptr)
    tts_kx_log_OutText(parser->log, parser->mod, 5, 0, "[A*] %s", line.text);
}

// Writes the attributes in the form {a=1,b=2}; an empty list gives {}.
void jp_loc_add_attrs(JpLine &line, const tts_kx_Attribute *a) {
  line.Add(" {");
  for (; a != nullptr; a = a->next) {
    line.Add(a->name);
    line.Add("=");
    line.Add(a->value);
    if (a->next != nullptr) line.Add(",");
  }
  line.Add("}");
}

// Writes one line per node, the node before its children, indented by two spaces per level. The
// settings decide whether step, attributes and costs are shown. A node shared by several parents
// is printed under each of them.
void jp_loc_trace_node(tts_kx_jparser_obj *parser, const tts_kx_ChartTree *t, const tts_kx_Inifile *settings,
                       int depth) {
  // At depth 255 the indent alone takes 510 of the 511 characters, so deeper lines would carry no
  // information.
  if (t == nullptr || depth > 256) return;
  JpLine line{};
  for (int i = 0; i < depth; ++i) line.Add("  ");
  char name[64];
  int64_t scratch = 0;
  const char *n = tts_kx_get_name_of_symbol(tts_kx_jp_tables()->symbols,
                                            parser != nullptr ? &parser->symbolPos : &scratch, t->symbol, name);
  line.Add("<");
  // A symbol without a readable name is shown as "?"; the number after it still identifies it.
  line.Add(n != nullptr ? n : "?");
  line.Add(".");
  line.Number(t->symbol);
  line.Add(">");
  if (settings->traceStepMarks == 1) {
    line.Add("(");
    line.Number(t->step);
    line.Add(")");
  }
  if (settings->outputAttributes == 1) jp_loc_add_attrs(line, t->attrs);
  if (settings->traceCosts == 1) {
    line.Add(" [");
    line.Number(t->f);
    line.Add(",");
    line.Number(t->g);
    line.Add("]");
  }
  if (t->kind == KX_JP_TERMINAL) {
    for (const tts_kx_WordInfo *w = t->info; w != nullptr; w = w->next) {
      char value[KX_JP_FIELD_SIZE + 1];
      const int bytes = tts_kx_mbs2sjis(&w->value, 0, w->value.length, value, (int)sizeof value);
      line.Add(" ");
      line.Add(w->name);
      line.Add(":\"");
      // A negative result means that the value could not be converted, and the buffer is then not
      // used.
      line.Add(bytes < 0 ? "" : value);
      line.Add("\"");
    }
  }
  jp_loc_out(parser, line);
  if (t->kind == KX_JP_BINARY) jp_loc_trace_node(parser, t->left, settings, depth + 1);
  if (t->kind != KX_JP_TERMINAL) jp_loc_trace_node(parser, t->right, settings, depth + 1);
}

void jp_loc_trace_output(tts_kx_jparser_obj *parser, const tts_kx_JpTree *t, const tts_kx_Inifile *settings,
                         int depth) {
  // Walks the siblings in a loop and recurses into the children, so long sentences do not deepen
  // the recursion.
  for (; t != nullptr && depth <= 256; t = t->next) {
    JpLine line{};
    for (int i = 0; i < depth; ++i) line.Add("  ");
    line.Add("<");
    line.Add(t->name);
    line.Add(">");
    if (settings->outputAttributes == 1) jp_loc_add_attrs(line, t->attrs);
    for (const tts_kx_JpInfo *w = t->info; w != nullptr; w = w->next) {
      line.Add(" ");
      line.Add(w->name);
      line.Add(":\"");
      line.Add(w->value);
      line.Add("\"");
    }
    jp_loc_out(parser, line);
    jp_loc_trace_output(parser, t->child, settings, depth + 1);
  }
}

}  // namespace

// Traces the trees stored in the cells; those in the kept list are not visited as entries of their
// own. Each tree gets a heading with the position of its cell and the position in the tree itself,
// which should agree.
void tts_kx_log_intermediate_tree(tts_kx_jparser_obj *parser, const tts_kx_Chart *chart,
                                  const tts_kx_Inifile *settings) {
  for (const tts_kx_ChartCell *head : chart->heads)
    for (const tts_kx_ChartCell *c = head; c != nullptr; c = c->next)
      for (const tts_kx_ChartTree *t = c->first; t != nullptr; t = t->next) {
        if (parser != nullptr && parser->log != nullptr)
          tts_kx_log_OutText(parser->log, parser->mod, 5, 0, "[A*] (%d,%d) == (%d,%d)", (int)c->start, (int)c->k,
                             t->start, t->k);
        jp_loc_trace_node(parser, t, settings, 0);
      }
}

// trees may be a list of siblings, each printed at the outermost level; a null list prints
// nothing.
void tts_kx_log_output_tree(tts_kx_jparser_obj *parser, const tts_kx_JpTree *trees, const tts_kx_Inifile *settings) {
  jp_loc_trace_output(parser, trees, settings, 0);
}
