// Constant data of the Japanese parser: the settings record, the symbol
// table, the binary grammar, condition/action data, the connection-cost
// matrix, the part-of-speech class codes and the character tables, with the
// lookups over them. The tables are built by tools/jp_tables_gen at build
// time (jp_tables.cpp in the build tree); tests may swap the whole set.
#ifndef KX_FRONTEND_WORDPARSERS_JP_DATA_H
#define KX_FRONTEND_WORDPARSERS_JP_DATA_H

#include <cstdint>

#include "kx_tts.h"

// ---- Parser settings ----

struct tts_kx_Inifile_node {
  const char *name;
  const tts_kx_Inifile_node *next;
};

struct tts_kx_Inifile {
  TAMR_S32 reserved0;
  TAMR_S32 completeParseCount;
  TAMR_S32 pathCount;
  TAMR_S32 outputAttributes;
  TAMR_S32 reserved1;
  TAMR_S32 parserKind;
  TAMR_S32 parseMethod;
  TAMR_S32 hideUnderscoreNodes;
  TAMR_S32 internalResultsOnly;
  TAMR_S32 traceCosts;
  TAMR_S32 mergeIdenticalWords;
  TAMR_S32 ignoreConditions;
  TAMR_S32 skipParse;
  TAMR_S32 treesPerCell;
  const tts_kx_Inifile_node *expensivePos;
  TAMR_S32 ignoreWordProbabilities;
  char beginSymbol[64];
  TAMR_S32 unknownByKind;
  char unknownCategory[64];
  char unknownPronunciation[64];
  TAMR_S32 beamFloor;
  TAMR_S32 beamWidth;
  TAMR_S32 stepBeamFloors[5];
  TAMR_S32 stepBeamWidths[5];
  char stepGoalSymbols[5][64];
  char stepChainSymbols[5][64];
  TAMR_S32 stepCount;
  TAMR_S32 stepParseCounts[5];
  char stepRootSymbols[5][64];
  TAMR_S32 traceStepMarks;
  TAMR_S32 stepTimeLimits[5];
  TAMR_S32 pathTimeLimit;
  TAMR_S32 reserved2;
};

extern const tts_kx_Inifile tts_kx_Inifile_global;

// ---- Symbol table ----
//
// Image layout:
//   0            4        header size, little-endian (40)
//   4            32       title "SYMBOL LIST 2.1", NUL-padded
//   36           4        entry count, little-endian
//   40           32 × n   names, NUL-padded to 32 bytes, ascending byte order
//   40 + 32 × n  1        a final NUL

struct tts_kx_SF_vfile {
  const uint8_t *data;
  int64_t size;
};

struct tts_kx_SF_symbol_file_t {
  const tts_kx_SF_vfile *file;
  int64_t firstEntry;
  int64_t count;
};

constexpr int64_t KX_JP_SYMBOL_ENTRY = 32;

extern const uint8_t tts_kx_SF_data[];
extern const tts_kx_SF_vfile tts_kx_SF_virtual_file;
extern const tts_kx_SF_symbol_file_t tts_kx_SF_symbol_file;

// A read position of the virtual file is a 64-bit byte offset that the
// caller owns (the parser object keeps it).
int tts_kx_virtual_fseek(const tts_kx_SF_vfile *file, int64_t *pos, int64_t offset, int origin);
int tts_kx_virtual_getc(const tts_kx_SF_vfile *file, int64_t *pos);

int64_t tts_kx_get_number_of_symbol(const tts_kx_SF_symbol_file_t *sf, const char *name);
// Copies the name into the caller's 64-byte buffer; null outside [0, count)
// or when the entry holds no NUL within its 32 bytes.
char *tts_kx_get_name_of_symbol(const tts_kx_SF_symbol_file_t *sf, int64_t *pos, int64_t number, char *buffer);
// A pointer into the image (borrowed, constant).
const char *tts_kx_get_pointer_of_symbol(const tts_kx_SF_symbol_file_t *sf, int64_t number);
int tts_kx_is_internal(int64_t number);

// ---- Binary grammar ----

struct tts_kx_BG_grammar {
  int64_t result;
  int64_t left;   // -1 for a unary rule
  int64_t right;  // the only child of a unary rule
  int64_t leftTag;
  int64_t rightTag;
  int64_t unread0[4];
  int64_t acIndex;  // -1: no condition/action
  int64_t unread1;
  int64_t cost;
  int64_t unread2[3];
  int64_t estimate;
};

struct tts_kx_BG_terminal_line {
  int64_t symbol;
  int64_t unread[7];
  int64_t estimate;
};

struct tts_kx_BG_terminal_line_set {
  int64_t count;
  const tts_kx_BG_terminal_line *const *lines;
};

struct tts_kx_Sparse_entry {
  int64_t first;  // -1: no rule has this right child
  int64_t last;
};

struct tts_kx_BG_binary_grammar_t {
  const tts_kx_BG_grammar *const *rules;  // sorted by (right, left)
  const tts_kx_BG_terminal_line_set *terminals;
  int64_t unread;
  int64_t ruleCount;
  const tts_kx_Sparse_entry *sparse;  // one entry per symbol number
};

extern const tts_kx_Sparse_entry tts_kx_Sparse_index[];
extern const tts_kx_BG_binary_grammar_t tts_kx_BG_binary_grammar;

const tts_kx_BG_grammar *tts_kx_get_a_rule(int64_t index);
// probe in: a rule record holding the child pair; out: the rule found, or null.
int64_t tts_kx_find_grammar_right(const tts_kx_BG_grammar **probe);
int64_t tts_kx_find_next_grammar_right(const tts_kx_BG_grammar **probe, int64_t found, int64_t cursor);
int64_t tts_kx_get_me_terminal(int64_t symbol);

// ---- Condition/action data ----

struct tts_kx_AC_pattribute_var {
  int64_t symbol;
  TAMR_S32 tag;
  const char *attribute;
};

struct tts_kx_AC_cond_operand {
  TAMR_S32 literal;  // non-zero: `value` is a text, else an attribute variable
  const void *value;
};

struct tts_kx_AC_cond_expression {
  TAMR_S32 type;  // 0 AND, 1 OR, 2 EQUAL, 3 NOT EQUAL, 4 EXIST
  const void *left;
  const void *right;
};

struct tts_kx_AC_pure_action {
  const tts_kx_AC_cond_operand *target;
  const tts_kx_AC_cond_operand *source;
};

struct tts_kx_AC_action;

struct tts_kx_AC_conditional_action {
  const tts_kx_AC_cond_expression *condition;
  const tts_kx_AC_action *thenActions;
  const tts_kx_AC_action *elseActions;
};

struct tts_kx_AC_action {
  TAMR_S32 type;  // 0 assignment, 1 conditional action
  const void *payload;
  const tts_kx_AC_action *next;
};

struct tts_kx_AC_ac {
  const tts_kx_AC_cond_expression *condition;  // null: always true
  const tts_kx_AC_action *actions;
  int64_t step;
};

struct tts_kx_AC_cond_exist_t {
  int64_t symbol;
  TAMR_S32 tag;
};

struct tts_kx_AC_file_data_t {
  const tts_kx_AC_ac *const *entries;
  int64_t count;
};

extern const tts_kx_AC_file_data_t tts_kx_AC_file_data;
extern const tts_kx_AC_cond_exist_t tts_kx_AC_cond_exist;

// ---- Connection costs ----

struct tts_kx_CT_run {
  TAMR_S16 first, last, shift, cost;
};

struct tts_kx_CT_connection_table_t {
  int64_t unread[2];
  const tts_kx_CT_run *const *runs;  // per row, sorted by first column
  const TAMR_S16 *runCounts;
  const TAMR_S16 *const *packed;  // per row, the costs outside the runs
  int64_t rowCount;
  const TAMR_S32 *rowOf;     // symbol + 1 → row, negative: none
  const TAMR_S32 *columnOf;  // symbol + 1 → column, negative: none
  int64_t mapEntries;        // entries of each map (symbol count + 1)
};

constexpr int64_t KX_JP_NO_CONNECTION = 100000;

extern const tts_kx_CT_connection_table_t tts_kx_CT_connection_table;

// Symbol -1 is the sentence boundary on either side.
int64_t tts_kx_connection_table(int64_t left, int64_t right, const tts_kx_CT_connection_table_t *table);

// ---- Part-of-speech class codes ----

struct tts_kx_TERMINAL_row {
  const char *name;
  int64_t code;
};

extern const tts_kx_TERMINAL_row tts_kx_TERMINALTable[];
extern const int64_t tts_kx_TERMINALTable_count;

int64_t tts_kx_SearchTERMINALTable(const char *name);

// ---- Character tables ----
//
// A character is its one or two Shift-JIS bytes; the second is 0 for a
// one-byte character. Both tables chain their entries from 512 heads by
// tts_kx_jp_char_hash.

constexpr int KX_JP_HASH_HEADS = 512;

struct tts_kx_Char_kind_entry {
  const char *grapheme;
  TAMR_S16 kind;  // 0 comma, 1 numeral, 2 Latin, 3 katakana, 4 separator
  TAMR_S16 next;  // -1: end of chain
};

struct tts_kx_Char_pron_entry {
  const char *grapheme;
  const char *pron;  // at most 8 bytes
  TAMR_S16 key;
  TAMR_S16 next;
};

constexpr int KX_JP_PRON_MAX = 8;

extern const TAMR_S16 tts_kx_Char_kind_hash_table[KX_JP_HASH_HEADS];
extern const tts_kx_Char_kind_entry tts_kx_Char_kind[];
extern const TAMR_S16 tts_kx_Char_pron_hash_table[KX_JP_HASH_HEADS];
extern const tts_kx_Char_pron_entry tts_kx_Char_pron[];

int tts_kx_jp_char_hash(uint8_t b1, uint8_t b2);
int tts_kx_get_char_kind_hash(uint8_t b1, uint8_t b2);
// The output holds at least KX_JP_PRON_MAX + 1 bytes.
void tts_kx_get_pron_from_grapheme_hash(const char *text, char *output, int *consumed, int *written, int key);

extern const TAMR_S32 tts_kx_Max_word_length_in_dic;

// ---- The table set the lookups read ----

struct tts_kx_JpTables {
  const tts_kx_SF_symbol_file_t *symbols;
  const tts_kx_BG_binary_grammar_t *grammar;
  const tts_kx_TERMINAL_row *terminals;
  int64_t terminalCount;
  const TAMR_S16 *kindHeads;
  const tts_kx_Char_kind_entry *kinds;
  const TAMR_S16 *pronHeads;
  const tts_kx_Char_pron_entry *prons;
  const tts_kx_AC_file_data_t *actions;  // the rules' condition/action entries
};

extern const tts_kx_JpTables tts_kx_jp_builtin_tables;

// The set in use; the built-in one unless a test swapped it.
const tts_kx_JpTables *tts_kx_jp_tables();
// Installs a set (null: the built-in one) and returns the previous. For
// tests; not to be called while a parser runs.
const tts_kx_JpTables *tts_kx_jp_swap_tables(const tts_kx_JpTables *tables);

#endif
