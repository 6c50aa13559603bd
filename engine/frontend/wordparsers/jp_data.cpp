// Built-in settings, grammar and condition/action data of the Japanese
// parser, and the lookups over its constant tables (the generated ones are
// in jp_tables.cpp of the build tree).
#include "frontend/wordparsers/jp_data.h"

#include <cstring>

// ---- Settings ----

namespace {

// The list is written tail first because each node takes the address of the next one; walked from
// jp_loc_expensive010 it gives "010", then "unknown", and ends at null.
const tts_kx_Inifile_node jp_loc_expensiveUnknown = {"unknown", nullptr};
const tts_kx_Inifile_node jp_loc_expensive010 = {"010", &jp_loc_expensiveUnknown};

}  // namespace

// The initializer is positional, so its order must follow the members of tts_kx_Inifile exactly.
// The arrays have five slots per step setting but the step count is 3; the symbol arrays name
// three entries and the language zero-fills the other two to empty strings.
extern const tts_kx_Inifile tts_kx_Inifile_global = {
    0,                                     // reserved
    1,                                     // complete-parse count
    1,                                     // path count
    0,                                     // output attributes
    0,                                     // reserved
    3,                                     // parser kind
    3,                                     // parse method
    1,                                     // hide underscore nodes
    0,                                     // internal results only
    0,                                     // trace costs
    0,                                     // merge identical words
    0,                                     // ignore conditions
    0,                                     // skip parse
    -1,                                    // trees per cell
    &jp_loc_expensive010,                  // expensive parts of speech
    1,                                     // ignore word probabilities
    "_begin",                              // begin symbol
    1,                                     // unknown by kind
    "unknown",                             // unknown category
    " ",                                   // unknown pronunciation
    -1,                                    // beam floor
    -1,                                    // beam width
    {7, 7, 7, 0, 0},                       // step beam floors
    {0, 0, 0, 0, 0},                       // step beam widths
    {"rip", "minor_phrase", "phrase"},     // step goal symbols
    {"_rip", "_minor_phrase", "_phrase"},  // step chain symbols
    3,                                     // step count
    {1, 1, 1, 0, 0},                       // step parse counts
    {"SENTENCE", "SENTENCE", "SENTENCE"},  // step root symbols
    0,                                     // trace step marks
    {10, 2, 0, -1, -1},                    // step time limits
    8,                                     // path time limit
    0,                                     // reserved
};

extern const TAMR_S32 tts_kx_Max_word_length_in_dic = 20;

// ---- Grammar and condition/action data ----

namespace {

// A unary rule: left is -1 and right is symbol 0, the only child. Its condition/action index is 0,
// so it refers to jp_loc_ac0 below, and its estimate is 1.
const tts_kx_BG_grammar jp_loc_rule0 = {0, -1, 0, -1, -1, {0, 0, 0, 0}, 0, 0, 0, {0, 0, 0}, 1};
const tts_kx_BG_grammar *const tts_kx_pBG_grammar[] = {&jp_loc_rule0};
const tts_kx_BG_terminal_line jp_loc_terminal0 = {0, {0, 0, 0, 0, 0, 0, 0}, 1};
const tts_kx_BG_terminal_line *const jp_loc_terminalLines[] = {&jp_loc_terminal0};
const tts_kx_BG_terminal_line_set tts_kx_BG_terminal_lines = {1, jp_loc_terminalLines};

// One record of each kind; no entry refers to them.
const tts_kx_AC_pattribute_var jp_loc_var = {0, 0, "PROB"};
const tts_kx_AC_cond_operand jp_loc_operand = {0, &jp_loc_var};
const tts_kx_AC_cond_expression jp_loc_expression = {4, &jp_loc_var, nullptr};
const tts_kx_AC_pure_action jp_loc_pure = {&jp_loc_operand, &jp_loc_operand};
const tts_kx_AC_action jp_loc_action = {0, &jp_loc_pure, nullptr};
[[maybe_unused]] const tts_kx_AC_conditional_action jp_loc_conditional = {&jp_loc_expression, &jp_loc_action,
                                                                          nullptr};
// Null condition and null action list: the entry holds for every node and changes nothing.
const tts_kx_AC_ac jp_loc_ac0 = {nullptr, nullptr, 0};
const tts_kx_AC_ac *const tts_kx_AC_pac[] = {&jp_loc_ac0};

}  // namespace

// The second 1 is the rule count that bounds tts_kx_get_a_rule and the walk over neighbouring
// rules, so it must match the length of tts_kx_pBG_grammar.
extern const tts_kx_BG_binary_grammar_t tts_kx_BG_binary_grammar = {tts_kx_pBG_grammar, &tts_kx_BG_terminal_lines, 1,
                                                                    1, tts_kx_Sparse_index};
extern const tts_kx_AC_file_data_t tts_kx_AC_file_data = {tts_kx_AC_pac, 1};
extern const tts_kx_AC_cond_exist_t tts_kx_AC_cond_exist = {0, 0};

// ---- The table set ----

extern const tts_kx_JpTables tts_kx_jp_builtin_tables = {
    &tts_kx_SF_symbol_file,     &tts_kx_BG_binary_grammar,  tts_kx_TERMINALTable, tts_kx_TERMINALTable_count,
    tts_kx_Char_kind_hash_table, tts_kx_Char_kind,          tts_kx_Char_pron_hash_table, tts_kx_Char_pron,
    &tts_kx_AC_file_data};

namespace {

// The one piece of mutable state here. It starts at a constant address and a swap never stores
// null, so the lookups read through it without a check.
const tts_kx_JpTables *jp_loc_tables = &tts_kx_jp_builtin_tables;

}  // namespace

const tts_kx_JpTables *tts_kx_jp_tables() { return jp_loc_tables; }

// Returning the old set lets a caller put it back with a second call. The set is only borrowed, so
// it must outlive its time as the current one.
const tts_kx_JpTables *tts_kx_jp_swap_tables(const tts_kx_JpTables *tables) {
  const tts_kx_JpTables *previous = jp_loc_tables;
  jp_loc_tables = tables != nullptr ? tables : &tts_kx_jp_builtin_tables;
  return previous;
}

// ---- Symbol table ----

int tts_kx_virtual_fseek(const tts_kx_SF_vfile *file, int64_t *pos, int64_t offset, int origin) {
  switch (origin) {
    case 0:
      *pos = offset;
      return 0;
    case 1:
      *pos += offset;
      return 0;
    // Origin 2 counts backwards from the last byte: with size 100, offset 0 gives position 99 and
    // offset 9 gives 90. No origin checks the resulting position; tts_kx_virtual_getc does that
    // when it reads.
    case 2:
      *pos = file->size - 1 - offset;
      return 0;
    default:
      return -1;
  }
}

// Bytes are unsigned, so a result of 0 to 255 can't be confused with the -1 for a position outside
// the file. On -1 the position stays where it was.
int tts_kx_virtual_getc(const tts_kx_SF_vfile *file, int64_t *pos) {
  if (*pos < 0 || *pos >= file->size) return -1;
  return file->data[(*pos)++];
}

namespace {

// Does no range check; callers must have tested the number against the count.
const char *jp_loc_entry(const tts_kx_SF_symbol_file_t *sf, int64_t number) {
  return reinterpret_cast<const char *>(sf->file->data + sf->firstEntry + KX_JP_SYMBOL_ENTRY * number);
}

// The result is negative when the name sorts before the entry. The limit of 32 keeps the
// comparison inside the entry even if it is filled without a NUL.
int jp_loc_compare(const tts_kx_SF_symbol_file_t *sf, int64_t number, const char *name) {
  return std::strncmp(name, jp_loc_entry(sf, number), KX_JP_SYMBOL_ENTRY);
}

}  // namespace

// Binary search that relies on the names being in ascending byte order. Both end entries are
// tested first, which settles names outside the range and sets up the strict bounds the loop
// needs. With 5 entries the loop starts at lo 0, hi 4 and probes 2, then 1 or 3. Returns -1 when
// nothing matches.
int64_t tts_kx_get_number_of_symbol(const tts_kx_SF_symbol_file_t *sf, const char *name) {
  if (sf == nullptr || name == nullptr || sf->count <= 0) return -1;
  int c = jp_loc_compare(sf, 0, name);
  if (c <= 0) return c == 0 ? 0 : -1;
  int64_t hi = sf->count - 1;
  c = jp_loc_compare(sf, hi, name);
  if (c >= 0) return c == 0 ? hi : -1;
  int64_t lo = 0;  // entry lo < name < entry hi
  // Neighbouring bounds leave no entry between them, so the name is absent.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    c = jp_loc_compare(sf, mid, name);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

// Reads through the caller's position, which ends up just past the NUL on success. With the first
// entry at 40, number 2 is read from byte 104. A rejected argument leaves position and buffer
// alone, but an entry without a NUL has already filled 32 bytes of the buffer when null is
// returned.
char *tts_kx_get_name_of_symbol(const tts_kx_SF_symbol_file_t *sf, int64_t *pos, int64_t number, char *buffer) {
  if (sf == nullptr || pos == nullptr || buffer == nullptr || number < 0 || number >= sf->count) return nullptr;
  tts_kx_virtual_fseek(sf->file, pos, sf->firstEntry + KX_JP_SYMBOL_ENTRY * number, 0);
  for (int i = 0; i < KX_JP_SYMBOL_ENTRY; ++i) {
    const int c = tts_kx_virtual_getc(sf->file, pos);
    if (c < 0) return nullptr;
    buffer[i] = (char)c;
    if (c == 0) return buffer;
  }
  return nullptr;
}

const char *tts_kx_get_pointer_of_symbol(const tts_kx_SF_symbol_file_t *sf, int64_t number) {
  if (sf == nullptr || number < 0 || number >= sf->count) return nullptr;
  return jp_loc_entry(sf, number);
}

// Internal symbols are those whose names begin with "_I". A number outside the table yields 0, the
// same as an ordinary symbol.
int tts_kx_is_internal(int64_t number) {
  const char *name = tts_kx_get_pointer_of_symbol(jp_loc_tables->symbols, number);
  return name != nullptr && name[0] == '_' && name[1] == 'I' ? 1 : 0;
}

// ---- Grammar ----

const tts_kx_BG_grammar *tts_kx_get_a_rule(int64_t index) {
  const tts_kx_BG_binary_grammar_t *g = jp_loc_tables->grammar;
  if (index < 0 || index >= g->ruleCount) return nullptr;
  return g->rules[index];
}

namespace {

bool jp_loc_same_children(const tts_kx_BG_grammar *rule, const tts_kx_BG_grammar *probe) {
  return rule->left == probe->left && rule->right == probe->right;
}

}  // namespace

// The sparse index narrows the search to the rules with the wanted right child; inside that range
// the rules are sorted by left, so comparing left alone steers the search. Several rules may share
// a child pair, and the hit can be any of them; tts_kx_find_next_grammar_right collects the rest.
// The probe pointer is overwritten on every path, with null on failure.
int64_t tts_kx_find_grammar_right(const tts_kx_BG_grammar **probe) {
  const tts_kx_BG_binary_grammar_t *g = jp_loc_tables->grammar;
  const tts_kx_BG_grammar *p = *probe;
  *probe = nullptr;
  // The sparse index has one entry per symbol, so the symbol count bounds it.
  if (p == nullptr || p->right < 0 || p->right >= jp_loc_tables->symbols->count) return -1;
  const tts_kx_Sparse_entry &range = g->sparse[p->right];
  if (range.first < 0) return -1;
  int64_t lo = range.first, hi = range.last;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const tts_kx_BG_grammar *rule = g->rules[mid];
    if (rule->left == p->left && rule->right == p->right) {
      *probe = rule;
      return mid;
    }
    if (rule->left < p->left)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Start with cursor found - 1, then pass back each returned cursor with the same found; the rule
// left in probe has the same children and can serve as the next probe. If rules 4 to 7 match and
// found is 5, the calls yield 4, 6 and 7, and then -1 with a null probe.
int64_t tts_kx_find_next_grammar_right(const tts_kx_BG_grammar **probe, int64_t found, int64_t cursor) {
  const tts_kx_BG_binary_grammar_t *g = jp_loc_tables->grammar;
  const tts_kx_BG_grammar *p = *probe;
  *probe = nullptr;
  if (p == nullptr || found < 0 || found >= g->ruleCount) return -1;
  // Downward from found - 1 while the rules match; when that side is done
  // the walk goes on upward from found + 1.
  if (cursor < found) {
    if (cursor >= 0 && jp_loc_same_children(g->rules[cursor], p)) {
      *probe = g->rules[cursor];
      // After rule 0 the cursor jumps straight to the upper side, because returning -1 would mean
      // the end of the walk.
      return cursor > 0 ? cursor - 1 : found + 1;
    }
    cursor = found + 1;
  }
  if (cursor < g->ruleCount && jp_loc_same_children(g->rules[cursor], p)) {
    *probe = g->rules[cursor];
    return cursor + 1;
  }
  return -1;
}

// Linear search; -1 stands both for a missing terminal set and for a symbol without a line.
int64_t tts_kx_get_me_terminal(int64_t symbol) {
  const tts_kx_BG_terminal_line_set *set = jp_loc_tables->grammar->terminals;
  if (set == nullptr) return -1;
  for (int64_t i = 0; i < set->count; ++i)
    if (set->lines[i]->symbol == symbol) return set->lines[i]->estimate;
  return -1;
}

// ---- Connection costs and class codes ----

int64_t tts_kx_connection_table(int64_t left, int64_t right, const tts_kx_CT_connection_table_t *table) {
  // The maps are shifted by one so that the boundary symbol -1 uses slot 0; hence the + 1 in the
  // tests and in the indexing.
  if (table == nullptr || left < -1 || right < -1 || left + 1 >= table->mapEntries || right + 1 >= table->mapEntries)
    return KX_JP_NO_CONNECTION;
  const int64_t row = table->rowOf[left + 1];
  const int64_t column = table->columnOf[right + 1];
  if (row < 0 || column < 0 || row >= table->rowCount) return KX_JP_NO_CONNECTION;
  // A row stores stretches of equal cost as runs and the remaining costs packed together. With one
  // run {first 2, last 4, shift 3, cost 50}, column 3 costs 50, column 1 reads packed[1] and
  // column 6 reads packed[3].
  const tts_kx_CT_run *runs = table->runs[row];
  int64_t lo = 0, hi = table->runCounts[row] - 1;
  int64_t before = -1;  // the last run that starts at or before the column
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (runs[mid].first <= column) {
      before = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // No run starts at or before this column, so nothing has been squeezed out ahead of it and the
  // column is its own packed index. A row without runs also ends here.
  if (before < 0) return table->packed[row][column];
  if (column <= runs[before].last) return runs[before].cost;
  return table->packed[row][column - runs[before].shift];
}

// Needs the rows in strcmp order. A null or unknown name gives 0, which can't be told apart from a
// row whose code is 0.
int64_t tts_kx_SearchTERMINALTable(const char *name) {
  if (name == nullptr) return 0;
  const tts_kx_TERMINAL_row *rows = jp_loc_tables->terminals;
  int64_t lo = 0, hi = jp_loc_tables->terminalCount - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int c = std::strcmp(name, rows[mid].name);
    if (c == 0) return rows[mid].code;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

// ---- Character tables ----

int tts_kx_jp_char_hash(uint8_t b1, uint8_t b2) {
  if (b2 == 0) return b1;
  if (b1 == 0x82) return 0x100 + b2;
  if (b2 == 0x83) return 3;
  return b1 + b2;
}

int tts_kx_get_char_kind_hash(uint8_t b1, uint8_t b2) {
  const tts_kx_Char_kind_entry *entries = jp_loc_tables->kinds;
  for (int i = jp_loc_tables->kindHeads[tts_kx_jp_char_hash(b1, b2)]; i >= 0; i = entries[i].next) {
    const uint8_t *g = reinterpret_cast<const uint8_t *>(entries[i].grapheme);
    // For a one-byte grapheme g[1] is its terminating NUL, which matches the b2 of 0 passed for
    // such characters.
    if (g[0] == b1 && g[1] == b2) return entries[i].kind;
  }
  return -1;
}

namespace {

// The entry for the first `bytes` bytes of the text under the key, or null.
const tts_kx_Char_pron_entry *jp_loc_pron(const uint8_t *text, int bytes, int key) {
  const tts_kx_Char_pron_entry *entries = jp_loc_tables->prons;
  const int hash = tts_kx_jp_char_hash(text[0], bytes == 2 ? text[1] : 0);
  for (int i = jp_loc_tables->pronHeads[hash]; i >= 0; i = entries[i].next) {
    const char *g = entries[i].grapheme;
    // The key takes part in the match, so one grapheme can have different readings under different
    // keys. The length test stops a one-byte lookup from matching the first byte of a two-byte
    // grapheme.
    if (entries[i].key == key && std::strlen(g) == (size_t)bytes && std::memcmp(g, text, (size_t)bytes) == 0)
      return &entries[i];
  }
  return nullptr;
}

}  // namespace

// Tries the first two bytes as one character and falls back to the first byte alone. When nothing
// matches, or the text is null or empty, both counts stay 0 and the output is not touched, so the
// caller must check consumed before using it.
void tts_kx_get_pron_from_grapheme_hash(const char *text, char *output, int *consumed, int *written, int key) {
  *consumed = 0;
  *written = 0;
  const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
  if (t == nullptr || t[0] == 0) return;
  int bytes = 2;
  const tts_kx_Char_pron_entry *e = t[1] != 0 ? jp_loc_pron(t, 2, key) : nullptr;
  if (e == nullptr) {
    bytes = 1;
    e = jp_loc_pron(t, 1, key);
  }
  if (e == nullptr) return;
  size_t n = std::strlen(e->pron);
  // Cuts a longer reading so that it and the NUL fit the 9 bytes the caller has to provide;
  // written then reports the shortened length.
  if (n > (size_t)KX_JP_PRON_MAX) n = KX_JP_PRON_MAX;
  std::memcpy(output, e->pron, n);
  output[n] = '\0';
  *consumed = bytes;
  *written = (int)n;
}
