// Chart parser of the Japanese parser: groups the words of the chosen
// segmentation into a parse tree by a CYK table fill, a best-first agenda,
// or a step-wise agenda that falls back to a maximum-length covering, and
// copies the result into output trees of Shift-JIS texts.
#ifndef KX_FRONTEND_WORDPARSERS_JP_CYK_H
#define KX_FRONTEND_WORDPARSERS_JP_CYK_H

#include <cstdint>

#include "frontend/wordparsers/jp_lookup.h"

// ---- Chart ----

enum : int { KX_JP_TERMINAL = 0, KX_JP_UNARY = 1, KX_JP_BINARY = 2 };

struct tts_kx_ChartTree {
  int64_t symbol;
  int64_t reserved;  // -1
  int32_t leftTag, rightTag;
  tts_kx_Attribute *attrs;  // owned
  int kind;
  tts_kx_ChartTree *left;   // binary only
  tts_kx_ChartTree *right;  // the right or only child
  tts_kx_WordInfo *info;    // terminals; owned only when ownsInfo is 1
  int ownsInfo;
  int64_t f, g;
  int start, k;
  int step;
  tts_kx_ChartTree *next;  // next tree of the cell (or of the kept list)
};

struct tts_kx_ChartCell {
  tts_kx_ChartTree *first;
  int16_t start, k;
  tts_kx_ChartCell *next;
};

// Trees made by one parse stay bounded: the grammar's unary rules or a
// chart without per-cell limit could otherwise grow the chart without end.
constexpr int64_t KX_JP_MAX_TREES = 100000;

// Cells are addressed like boxes. Every tree in a cell, and every tree on
// the kept list (nodes a full cell refused while they were still needed),
// is owned by the chart and freed by tts_kx_cyk_free_all.
struct tts_kx_Chart {
  tts_kx_ChartCell *heads[KX_JP_BUCKETS];
  tts_kx_ChartTree *kept;
  int64_t trees;      // made so far
  int64_t treeLimit;  // KX_JP_MAX_TREES unless a test lowers it
};

void tts_kx_cyk_clear(tts_kx_Chart *chart);
tts_kx_ChartTree *tts_kx_cyk_hash_get_leading_tree(const tts_kx_Chart *chart, int start, int k);
// 0, KX_JP_ERR_CELL_EXISTS, or KX_JP_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_cyk_hash_add_leading_tree(tts_kx_Chart *chart, tts_kx_ChartTree *tree, int start, int k,
                                            KxHeap *heap);
// Frees the cells, not the trees.
void tts_kx_cyk_hash_free(tts_kx_Chart *chart, KxHeap *heap);
// Frees every tree of the chart (and the word information of terminals
// that own theirs), then the cells.
void tts_kx_cyk_free_all(tts_kx_Chart *chart, KxHeap *heap);
// 0 when appended to its cell; KX_JP_ERR_REFUSED for a tree equal in
// symbol, kind and children to one in the cell, or a full cell (limit <= 0:
// unlimited); KX_JP_ERR_NO_MEMORY. A refused tree stays the caller's.
TAMR_ERROR tts_kx_add_partial_tree_checking_FI(tts_kx_Chart *chart, tts_kx_ChartTree *tree, int start, int k,
                                               int limit, KxHeap *heap);
// A terminal for a box word (information borrowed unless ownsInfo is 1;
// attributes copied), step mark 0; null without memory.
tts_kx_ChartTree *tts_kx_cyk_terminal_create(int64_t symbol, tts_kx_WordInfo *info, int ownsInfo,
                                             const tts_kx_Attribute *attrs, int start, int k, KxHeap *heap);
void tts_kx_cyk_tree_free(tts_kx_ChartTree *tree, KxHeap *heap);

// ---- Attributes ----

tts_kx_Attribute *tts_kx_attribute_copy_one(const tts_kx_Attribute *one, KxHeap *heap);
// 1, or 0 without memory (*copy then null).
int tts_kx_attribute_copy_all(const tts_kx_Attribute *list, tts_kx_Attribute **copy, KxHeap *heap);

// ---- Conditions and actions ----

// The value of an attribute variable on a new node's children, the name of
// the variable's symbol for an absent "POS", else null. `name` receives a
// symbol name (64 bytes).
const char *tts_kx_get_attribute(tts_kx_jparser_obj *parser, const tts_kx_AC_pattribute_var *var,
                                 const tts_kx_ChartTree *node, char *name);
const tts_kx_Attribute *tts_kx_find_attribute(const tts_kx_Attribute *list, const char *name);
int tts_kx_exist_symbol(const tts_kx_AC_pattribute_var *var, const tts_kx_ChartTree *node);
int tts_kx_compare_operand(tts_kx_jparser_obj *parser, const tts_kx_AC_cond_operand *a,
                           const tts_kx_AC_cond_operand *b, const tts_kx_ChartTree *node, int equal);
int tts_kx_eval_cond(tts_kx_jparser_obj *parser, const tts_kx_AC_cond_expression *expression,
                     const tts_kx_ChartTree *node);
// 1, or 0 without memory.
int tts_kx_assign_attribute(tts_kx_ChartTree *node, const char *name, const char *value, KxHeap *heap);
// 0; KX_JP_ERR_PARSE for an unknown action type; KX_JP_ERR_NO_MEMORY.
TAMR_ERROR tts_kx_exec_actions(tts_kx_jparser_obj *parser, const tts_kx_AC_action *actions, tts_kx_ChartTree *node,
                               KxHeap *heap);

// ---- Agenda ----

struct tts_kx_AsItem {
  tts_kx_ChartTree *tree;
  int64_t key;
  tts_kx_AsItem *left, *right;
};

// The header's left link is the root. Among equal keys the item inserted
// last is taken first.
struct tts_kx_AsList {
  tts_kx_AsItem header;
};

void tts_kx_as_list_init(tts_kx_AsList *list);
// 1, or 0 without memory.
int tts_kx_as_list_insert(tts_kx_AsList *list, tts_kx_ChartTree *tree, KxHeap *heap);
tts_kx_ChartTree *tts_kx_as_list_delete_min(tts_kx_AsList *list, KxHeap *heap);
void tts_kx_as_list_free_all(tts_kx_AsList *list, KxHeap *heap);
// Costs every chart tree and puts it on the agenda. 1, or 0 without memory.
int tts_kx_cyk2as_list(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, const tts_kx_Inifile *settings,
                       tts_kx_AsList *list, KxHeap *heap);

// ---- Output trees ----

struct tts_kx_JpInfo {
  char *name;
  char *value;
  tts_kx_JpInfo *next;
};

struct tts_kx_JpTree {
  int64_t symbol;
  char *name;
  tts_kx_JpTree *next;
  tts_kx_Attribute *attrs;
  tts_kx_JpTree *child;
  tts_kx_JpInfo *info;  // leaves
};

// Status 1 parsed, 2 no parse; `count` counts complete parses (method 1).
struct tts_kx_ParseResult {
  int status;
  tts_kx_JpTree *trees;
  int count;
};

tts_kx_JpTree *tts_kx_jp_tree_create(int64_t symbol, const char *name, KxHeap *heap);
// Null for an empty list or without memory (*ok then 0).
tts_kx_JpInfo *tts_kx_info_copy_sjis(const tts_kx_WordInfo *info, int *ok, KxHeap *heap);
// Appends `more` to the sibling chain `list`; returns the chain.
tts_kx_JpTree *tts_kx_tree_append(tts_kx_JpTree *list, tts_kx_JpTree *more);
// The output copies of a chart tree: null when nothing is to be output or
// on failure.
tts_kx_JpTree *tts_kx_tree_duplicate(const tts_kx_ChartTree *tree, const tts_kx_Inifile *settings,
                                     tts_kx_jparser_obj *parser, KxHeap *heap);
void tts_kx_WordInfo_free(tts_kx_JpInfo *info, KxHeap *heap);
void tts_kx_jpe_FreeTreeOne(tts_kx_JpTree *tree, KxHeap *heap);
int tts_kx_jpe_FreeTree(tts_kx_JpTree *list, KxHeap *heap);

// Takes the trees (freed when the record cannot be made).
tts_kx_ParseResult *tts_kx_parser_result_create(int status, tts_kx_JpTree *trees, KxHeap *heap);
void tts_kx_parser_result_free(tts_kx_ParseResult *result, KxHeap *heap);

// ---- Parsing ----

// The symbol numbers of "SENTENCE", the begin symbol and, for method 3,
// every step's symbols. 0, or KX_JP_ERR_PARSE for a name that is not a
// symbol.
TAMR_ERROR tts_kx_jparser_set_symbols(tts_kx_jparser_obj *parser, const tts_kx_Inifile *settings);

// Over a chart holding the terminals of n positions. Null only when the
// result record cannot be made.
tts_kx_ParseResult *tts_kx_parse_cyk(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n,
                                     const tts_kx_Inifile *settings, KxHeap *heap);
tts_kx_ParseResult *tts_kx_parse_cyk_as(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n,
                                        const tts_kx_Inifile *settings, KxHeap *heap);
tts_kx_ParseResult *tts_kx_parse_cyk_as_step(tts_kx_jparser_obj *parser, tts_kx_Chart *chart, int n,
                                             const tts_kx_Inifile *settings, KxHeap *heap);

// ---- Trace ----

// Every chart tree, as "[A*] (%d,%d) == (%d,%d)" and one "[A*] %s" line per
// node; the output trees the same way by name.
void tts_kx_log_intermediate_tree(tts_kx_jparser_obj *parser, const tts_kx_Chart *chart,
                                  const tts_kx_Inifile *settings);
void tts_kx_log_output_tree(tts_kx_jparser_obj *parser, const tts_kx_JpTree *trees, const tts_kx_Inifile *settings);

#endif
