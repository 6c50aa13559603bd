// The Japanese parser's constant data: symbol table and its virtual file,
// grammar probes, terminal estimates, connection costs, class codes and the
// character kind and pronunciation tables, over the built-in tables and
// over small swapped-in fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/wordparsers/jp_data.h"

namespace {

// Swaps a table set in for one test and puts the previous one back.
class SwapTables {
 public:
  // The swap call hands back the set that was active, which the destructor reinstates. Nested
  // swaps therefore unwind in reverse order. The set passed in is held by address, so declare it
  // before the swapper to make it outlive the swap.
  explicit SwapTables(const tts_kx_JpTables *t) : previous_(tts_kx_jp_swap_tables(t)) {}
  ~SwapTables() { tts_kx_jp_swap_tables(previous_); }

 private:
  const tts_kx_JpTables *previous_;
};

// A symbol image in the built-in layout, entries as given (not sorted).
struct SymbolFixture {
  // Owns the bytes. `file` points into this buffer and `sf` points at `file`, so a copied fixture
  // would still lead back to the original's memory.
  std::vector<uint8_t> image;
  tts_kx_SF_vfile file{};
  tts_kx_SF_symbol_file_t sf{};

  explicit SymbolFixture(const std::vector<std::string> &names) {
    // A 40-byte header, 32 bytes per name and one closing zero byte. Three names give 40 + 96 + 1
    // = 137 bytes, and the built-in 2384 names give 76329 by the same sum.
    image.assign(40 + 32 * names.size() + 1, 0);
    image[0] = 40;
    // Only the low byte of the count is written, so the image's own count is right up to 255
    // names; `sf` carries the full count separately.
    image[36] = (uint8_t)names.size();
    // Longer names are cut at 32 bytes. A name of exactly 32 fills its slot and leaves no room for
    // a NUL, which the full-entry test relies on.
    for (size_t i = 0; i < names.size(); ++i)
      std::memcpy(&image[40 + 32 * i], names[i].data(), std::min<size_t>(32, names[i].size()));
    // Taken after the last change to the vector's size, because a reallocation would leave this
    // pointer dangling.
    file = {image.data(), (int64_t)image.size()};
    sf = {&file, 40, (int64_t)names.size()};
  }
};

const tts_kx_SF_symbol_file_t *Builtin() { return &tts_kx_SF_symbol_file; }

// ---- Symbols ----

TEST(JpSymbols, ImageHeaderAndSize) {
  const uint8_t *d = tts_kx_SF_data;
  EXPECT_EQ(tts_kx_SF_virtual_file.size, 76329);
  // Header numbers are stored low byte first. The count further down, 2384, is 0x950, so byte 36
  // holds 0x50 and byte 37 holds 0x09.
  EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24, 40);
  EXPECT_STREQ(reinterpret_cast<const char *>(d + 4), "SYMBOL LIST 2.1");
  EXPECT_EQ(d[36] | d[37] << 8 | d[38] << 16 | d[39] << 24, 2384);
  EXPECT_EQ(Builtin()->firstEntry, 40);
  EXPECT_EQ(Builtin()->count, 2384);
  // Entries end at 40 + 32 * 2384 = 76328, so this is the single byte after the last one.
  EXPECT_EQ(d[76328], 0);
}

TEST(JpSymbols, NamedSymbolsAndBounds) {
  // The misses cover different ways to fail: before the first entry ("", "001", "00"), after the
  // last ("zzz"), and in between ("SENTENCF"). "00" and "0020" also show that a shared prefix with
  // "002" is not a match in either direction.
  const struct {
    const char *name;
    int64_t number;
  } cases[] = {{"002", 0},          {"SENTENCE", 376}, {"_begin", 2121}, {"unknown", 2343},
               {"word39", 2383},    {"NUM", 371},      {"", -1},       {"001", -1},
               {"zzz", -1},         {"SENTENCF", -1},  {"00", -1},     {"0020", -1}};
  for (const auto &c : cases) EXPECT_EQ(tts_kx_get_number_of_symbol(Builtin(), c.name), c.number) << c.name;
  EXPECT_STREQ(tts_kx_get_pointer_of_symbol(Builtin(), 2383), "word39");
  EXPECT_EQ(tts_kx_get_number_of_symbol(Builtin(), nullptr), -1);
}

// Every name is found at its own index, and the list is in ascending byte
// order with the groups the grammar expects.
TEST(JpSymbols, EveryNameFindsItselfAndGroupsAreComplete) {
  int codes = 0, internal = 0, underscore = 0, other = 0;
  std::string previous;
  for (int64_t i = 0; i < Builtin()->count; ++i) {
    const char *name = tts_kx_get_pointer_of_symbol(Builtin(), i);
    ASSERT_NE(name, nullptr);
    // Index to name to index must be a round trip. The strict ordering checked below also rules
    // out duplicates, which would make the returned index ambiguous.
    ASSERT_EQ(tts_kx_get_number_of_symbol(Builtin(), name), i) << name;
    if (i > 0) {
      EXPECT_LT(std::strcmp(previous.c_str(), name), 0) << name;
    }
    previous = name;
    const std::string n = name;
    // Only the first and third characters are tested. The order of the branches matters: "_I"
    // names must be taken out before the general underscore test, or they would be counted there.
    if (n.size() == 3 && std::isdigit((unsigned char)n[0]) && std::isdigit((unsigned char)n[2]))
      ++codes;
    else if (n.rfind("_I", 0) == 0)
      ++internal;
    else if (n[0] == '_')
      ++underscore;
    else
      ++other;
    EXPECT_EQ(tts_kx_is_internal(i), n.rfind("_I", 0) == 0 ? 1 : 0) << n;
  }
  // The four groups add up to the whole list: 370 + 1741 + 7 + 266 = 2384. Adding or removing a
  // symbol means updating one of these and the image size.
  EXPECT_EQ(codes, 370);
  EXPECT_EQ(internal, 1741);
  EXPECT_EQ(underscore, 7);
  EXPECT_EQ(other, 266);
  for (const char *n : {"INFLECTION", "PARTICLE", "PHONE", "ROMAN", "ROOT", "katakana", "minor_phrase", "phrase", "rip",
                        "_SENTENCE1", "_SENTENCE2", "_SENTENCE3", "_minor_phrase", "_phrase", "_rip"})
    EXPECT_GE(tts_kx_get_number_of_symbol(Builtin(), n), 0) << n;
  // Indexes just outside 0 to 2383 must answer 0 rather than read a neighbouring byte.
  EXPECT_EQ(tts_kx_is_internal(-1), 0);
  EXPECT_EQ(tts_kx_is_internal(2384), 0);
}

// A name outside the first and last entries is refused before any
// bisection: in this unsorted fixture a bisecting lookup would find them.
TEST(JpSymbols, NamesOutsideTheEndsAreRefusedWithoutBisecting) {
  // "a" sits at index 1, the middle of three entries, so a bisection would hit it at once. It
  // sorts below the first entry "m", and that alone must produce -1.
  SymbolFixture below({"m", "a", "n"});
  EXPECT_EQ(tts_kx_get_number_of_symbol(&below.sf, "a"), -1);
  SymbolFixture above({"a", "z", "c"});
  EXPECT_EQ(tts_kx_get_number_of_symbol(&above.sf, "z"), -1);
  // The upper bound is inclusive: a name equal to the last entry is still looked up and found.
  EXPECT_EQ(tts_kx_get_number_of_symbol(&above.sf, "c"), 2);
  // With a count of 0 there is no first or last entry to compare with, so the lookup has to stop
  // before reading either.
  SymbolFixture empty({});
  EXPECT_EQ(tts_kx_get_number_of_symbol(&empty.sf, "a"), -1);
}

TEST(JpSymbols, NameReadsThroughTheVirtualFile) {
  char buffer[64];
  int64_t pos = 0;
  // Success returns the caller's buffer and failure returns null. The position is the caller's
  // cursor and ends after the bytes read: entry 376 starts at 12072, and eight letters plus the
  // NUL bring it to 12081.
  ASSERT_EQ(tts_kx_get_name_of_symbol(Builtin(), &pos, 376, buffer), buffer);
  EXPECT_STREQ(buffer, "SENTENCE");
  EXPECT_EQ(pos, 40 + 32 * 376 + 9);  // just past the NUL
  EXPECT_EQ(tts_kx_get_name_of_symbol(Builtin(), &pos, -1, buffer), nullptr);
  EXPECT_EQ(tts_kx_get_name_of_symbol(Builtin(), &pos, 2384, buffer), nullptr);
  EXPECT_EQ(tts_kx_get_pointer_of_symbol(Builtin(), -1), nullptr);
  EXPECT_EQ(tts_kx_get_pointer_of_symbol(Builtin(), 2384), nullptr);

  // An entry that fills all 32 bytes has no name.
  SymbolFixture full({"a", std::string(32, 'b')});
  EXPECT_EQ(tts_kx_get_name_of_symbol(&full.sf, &pos, 1, buffer), nullptr);
  // The pointer form still answers for this entry, so a non-null result from it does not prove
  // that the name is terminated within its 32 bytes.
  EXPECT_NE(tts_kx_get_pointer_of_symbol(&full.sf, 1), nullptr);
}

TEST(JpSymbols, VirtualSeekAndGetc) {
  const tts_kx_SF_vfile *f = &tts_kx_SF_virtual_file;
  int64_t pos = 7;
  // The last argument selects the origin: 0 the start, 1 the current position, 2 the end. Another
  // value, here 3, returns -1 and must leave the position alone.
  EXPECT_EQ(tts_kx_virtual_fseek(f, &pos, 5, 3), -1);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(tts_kx_virtual_fseek(f, &pos, 4, 0), 0);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(tts_kx_virtual_fseek(f, &pos, 3, 1), 0);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(tts_kx_virtual_getc(f, &pos), 'B');  // "SYMBOL" from offset 4
  EXPECT_EQ(pos, 8);
  // Seeking to the end lands on the last byte, not past it as with C's fseek. One more read
  // therefore succeeds before the end is reported.
  EXPECT_EQ(tts_kx_virtual_fseek(f, &pos, 0, 2), 0);
  EXPECT_EQ(pos, f->size - 1);
  EXPECT_EQ(tts_kx_virtual_getc(f, &pos), 0);
  EXPECT_EQ(pos, f->size);
  // Reading at the end is repeatable: it returns -1 and does not advance, so a caller may poll
  // without the position drifting beyond the size.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tts_kx_virtual_getc(f, &pos), -1);
    EXPECT_EQ(pos, f->size);
  }
  pos = -1;
  EXPECT_EQ(tts_kx_virtual_getc(f, &pos), -1);
  EXPECT_EQ(pos, -1);
}

// ---- Settings and grammar ----

TEST(JpSettings, BuiltInValuesThatDecideBehaviour) {
  const tts_kx_Inifile &s = tts_kx_Inifile_global;
  EXPECT_EQ(s.parserKind, 3);
  EXPECT_EQ(s.parseMethod, 3);
  EXPECT_EQ(s.treesPerCell, -1);
  // The list is linked and ends in null; both its length and its order are pinned here.
  ASSERT_NE(s.expensivePos, nullptr);
  EXPECT_STREQ(s.expensivePos->name, "010");
  ASSERT_NE(s.expensivePos->next, nullptr);
  EXPECT_STREQ(s.expensivePos->next->name, "unknown");
  EXPECT_EQ(s.expensivePos->next->next, nullptr);
  EXPECT_STREQ(s.beginSymbol, "_begin");
  EXPECT_STREQ(s.unknownCategory, "unknown");
  EXPECT_STREQ(s.unknownPronunciation, " ");
  // Steps 0 to 2 are in use. The step arrays have at least one further slot, index 3, whose values
  // are pinned below as well.
  EXPECT_EQ(s.stepCount, 3);
  EXPECT_STREQ(s.stepGoalSymbols[1], "minor_phrase");
  EXPECT_STREQ(s.stepChainSymbols[2], "_phrase");
  EXPECT_STREQ(s.stepRootSymbols[2], "SENTENCE");
  EXPECT_STREQ(s.stepGoalSymbols[3], "");
  EXPECT_EQ(s.stepBeamFloors[2], 7);
  EXPECT_EQ(s.stepTimeLimits[0], 10);
  EXPECT_EQ(s.stepTimeLimits[3], -1);
  EXPECT_EQ(s.pathTimeLimit, 8);
  EXPECT_EQ(tts_kx_Max_word_length_in_dic, 20);
  // Every step symbol is a symbol of the table.
  for (int i = 0; i < s.stepCount; ++i)
    for (const char *n : {s.stepGoalSymbols[i], s.stepChainSymbols[i], s.stepRootSymbols[i]})
      EXPECT_GE(tts_kx_get_number_of_symbol(Builtin(), n), 0) << n;
}

TEST(JpGrammar, BuiltInRuleTerminalAndConditionData) {
  const tts_kx_BG_grammar *rule = tts_kx_get_a_rule(0);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->result, 0);
  EXPECT_EQ(rule->left, -1);
  EXPECT_EQ(rule->right, 0);
  EXPECT_EQ(rule->acIndex, 0);
  EXPECT_EQ(rule->estimate, 1);
  EXPECT_EQ(tts_kx_get_a_rule(1), nullptr);
  EXPECT_EQ(tts_kx_get_a_rule(-1), nullptr);

  // The finder takes a pointer to a pointer. It goes in aimed at a probe carrying the child pair
  // and comes out aimed at the matching rule, or null when there is none; the return value is the
  // rule's index or -1.
  tts_kx_BG_grammar probe{};
  probe.left = -1;
  probe.right = 0;
  const tts_kx_BG_grammar *p = &probe;
  EXPECT_EQ(tts_kx_find_grammar_right(&p), 0);
  EXPECT_EQ(p, rule);
  // 1 and 2383 are real symbols without a rule, while 2384 and -1 lie outside the symbol range and
  // must not index the sparse table.
  for (int64_t right : {1, 2383, 2384, -1}) {
    probe.right = right;
    // Aimed at the probe again on each turn, since the previous call overwrote it with null.
    p = &probe;
    EXPECT_EQ(tts_kx_find_grammar_right(&p), -1) << right;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(tts_kx_get_me_terminal(0), 1);
  EXPECT_EQ(tts_kx_get_me_terminal(1), -1);

  ASSERT_EQ(tts_kx_AC_file_data.count, 1);
  // The rule refers to its conditions by index, and with a count of 1 only index 0 is valid.
  const tts_kx_AC_ac *ac = tts_kx_AC_file_data.entries[rule->acIndex];
  EXPECT_EQ(ac->condition, nullptr);
  EXPECT_EQ(ac->actions, nullptr);
  EXPECT_EQ(ac->step, 0);
}

// A grammar fixture: rules given as (left, right) pairs sorted by (right,
// left); the sparse index is built from them.
struct GrammarFixture {
  std::vector<tts_kx_BG_grammar> rules;
  std::vector<const tts_kx_BG_grammar *> pointers;
  std::vector<tts_kx_Sparse_entry> sparse;
  std::vector<tts_kx_BG_terminal_line> lines;
  std::vector<const tts_kx_BG_terminal_line *> linePointers;
  tts_kx_BG_terminal_line_set terminals{};
  tts_kx_BG_binary_grammar_t grammar{};
  // Starts as a copy of the built-in set; only the grammar is replaced, so symbols and the other
  // tables keep working. The grammar points at this object's own members, so the fixture must not
  // be copied or moved while in use.
  tts_kx_JpTables tables = tts_kx_jp_builtin_tables;

  GrammarFixture(const std::vector<std::pair<int64_t, int64_t>> &pairs,
                 const std::vector<std::pair<int64_t, int64_t>> &terminalEstimates) {
    // One slot per symbol, indexed by a rule's right child; -1 in both fields means that no rule
    // has that right child.
    sparse.assign((size_t)tts_kx_SF_symbol_file.count, {-1, -1});
    for (size_t i = 0; i < pairs.size(); ++i) {
      tts_kx_BG_grammar r{};
      r.result = (int64_t)i + 100;  // tells the rules apart
      r.left = pairs[i].first;
      r.right = pairs[i].second;
      rules.push_back(r);
      tts_kx_Sparse_entry &e = sparse[(size_t)r.right];
      // `first` is set once and `last` moves with every rule, so rules sharing a right child must
      // be adjacent. Right children 1, 2, 2, 2, 2, 2 give symbol 1 the range 0 to 0 and symbol 2
      // the range 1 to 5.
      if (e.first < 0) e.first = (int64_t)i;
      e.last = (int64_t)i;
    }
    // Addresses are collected only after the vector is complete, because push_back may move its
    // elements. The terminal lines follow the same pattern.
    for (const auto &r : rules) pointers.push_back(&r);
    for (const auto &t : terminalEstimates) {
      tts_kx_BG_terminal_line line{};
      line.symbol = t.first;
      line.estimate = t.second;
      lines.push_back(line);
    }
    for (const auto &l : lines) linePointers.push_back(&l);
    terminals = {(int64_t)lines.size(), linePointers.data()};
    grammar = {pointers.data(), &terminals, 1, (int64_t)rules.size(), sparse.data()};
    tables.grammar = &grammar;
  }

  // The rule indexes the probe walk delivers for a child pair.
  std::vector<int64_t> Walk(int64_t left, int64_t right) const {
    // Mirrors the calling protocol: find one match, then ask for the next until the cursor turns
    // negative. The result is a list of rule indexes, empty if the first find fails.
    tts_kx_BG_grammar probe{};
    probe.left = left;
    probe.right = right;
    const tts_kx_BG_grammar *p = &probe;
    std::vector<int64_t> seen;
    const int64_t found = tts_kx_find_grammar_right(&p);
    if (found < 0) return seen;
    seen.push_back(p->result - 100);
    // The cursor starts one below the found rule, so the walk first goes down from there and
    // afterwards continues above it.
    for (int64_t cursor = found - 1;;) {
      // Each call replaces the pointer with a rule, so it has to be aimed at the probe again
      // before the next one.
      const tts_kx_BG_grammar *q = &probe;
      cursor = tts_kx_find_next_grammar_right(&q, found, cursor);
      if (cursor < 0) {
        EXPECT_EQ(q, nullptr);
        break;
      }
      seen.push_back(q->result - 100);
      // Stops a walk that never ends. One entry more than there are rules is enough to make the
      // comparison with the expected list fail.
      if (seen.size() > rules.size()) break;
    }
    return seen;
  }
};

TEST(JpGrammar, ProbeWalkGivesFoundRuleThenBelowThenAbove) {
  // In the first case right child 2 owns indexes 1 to 5 and the probe lands on 3, the middle.
  // Index 2 also matches and index 1 does not, so the walk turns to 4 and ends at 5: {3, 2, 4}.
  // Equal rules are all delivered, and the starting point fixes their order.
  const struct {
    std::vector<std::pair<int64_t, int64_t>> rules;
    int64_t left, right;
    std::vector<int64_t> walk;
  } cases[] = {
      {{{0, 1}, {-1, 2}, {3, 2}, {3, 2}, {3, 2}, {4, 2}}, 3, 2, {3, 2, 4}},
      // Matches from index 0 on: the walk turns upward after index 0.
      {{{3, 1}, {3, 1}, {3, 1}, {5, 1}}, 3, 1, {1, 0, 2}},
      {{{3, 1}, {3, 1}}, 3, 1, {0, 1}},
      {{{-1, 1}, {3, 1}, {7, 1}}, 7, 1, {2}},
      {{{-1, 1}, {3, 1}, {7, 1}}, 4, 1, {}},
      {{{-1, 1}, {3, 1}}, 3, 2, {}},
  };
  for (const auto &c : cases) {
    GrammarFixture g(c.rules, {});
    SwapTables swap(&g.tables);
    EXPECT_EQ(g.Walk(c.left, c.right), c.walk) << "probe " << c.left << "," << c.right;
  }
}

TEST(JpGrammar, TerminalEstimateIsTheFirstMatchingLine) {
  // Lines are deliberately unsorted and symbol 4 appears twice, so 9 shows that the earlier line
  // wins over 7.
  GrammarFixture g({}, {{4, 9}, {2, 5}, {4, 7}});
  SwapTables swap(&g.tables);
  EXPECT_EQ(tts_kx_get_me_terminal(4), 9);
  EXPECT_EQ(tts_kx_get_me_terminal(2), 5);
  EXPECT_EQ(tts_kx_get_me_terminal(3), -1);
  GrammarFixture none({}, {});
  // Nested inside the first swap: it goes out of scope first and restores `g`, after which the
  // outer one restores the built-in set.
  SwapTables swap2(&none.tables);
  EXPECT_EQ(tts_kx_get_me_terminal(0), -1);
}

// ---- Connection costs ----

// Reference lookup: a linear walk over the runs.
int64_t ReferenceCost(const tts_kx_CT_connection_table_t &t, int64_t row, int64_t column) {
  const tts_kx_CT_run *runs = t.runs[row];
  // `shift` counts the columns covered by runs to the left, which have no packed entry. In the
  // fixture below, column 6 of row 0 lies after runs covering 1 to 2 and 5, so its shift is 3 and
  // its cost is packed entry 3, 16.
  int64_t shift = 0;
  for (int k = 0; k < t.runCounts[row]; ++k) {
    // Runs are in ascending order, so a column before this run cannot be in a later one either.
    if (column < runs[k].first) break;
    if (column <= runs[k].last) return runs[k].cost;
    shift = runs[k].shift;
  }
  return t.packed[row][column - shift];
}

TEST(JpConnection, RunsAndPackedColumnsOfAFixture) {
  // Symbols 0, 1 and 3 are mapped; the boundary uses row 1 and column 2.
  const tts_kx_CT_run row0[] = {{1, 2, 2, 500}, {5, 5, 3, 700}};
  const int16_t packed0[] = {10, 13, 14, 16, 17};  // columns 0, 3, 4, 6, 7
  const tts_kx_CT_run row1[] = {{0, 0, 0, 0}};
  const int16_t packed1[] = {20, 21, 22};
  const tts_kx_CT_run *runs[] = {row0, row1, row1};
  // Rows 1 and 2 have no runs, so the dummy run of `row1` is never consulted and their columns
  // index the packed costs directly.
  const int16_t runCounts[] = {2, 0, 0};
  const int16_t *packed[] = {packed0, packed1, packed1};
  // Both maps are indexed by symbol + 1, leaving slot 0 for the boundary, symbol -1. A value of -1
  // marks a symbol without a row or column. Symbol 1, for example, reads slot 2 and gets row 2.
  const int32_t rowOf[] = {1, 0, 2, -1, 1, -1};
  const int32_t columnOf[] = {2, 0, 1, -1, 2, -1};
  const tts_kx_CT_connection_table_t t = {{0, 0}, runs, runCounts, packed, 3, rowOf, columnOf, 6};
  // Column c of row 0 is reached by the right symbol whose column is c: a
  // wider column map for this row.
  const int32_t wideColumns[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
  const int32_t wideRows[] = {-1, 0, 0, 0, 0, 0, 0, 0, 0};
  const tts_kx_CT_connection_table_t wide = {{0, 0}, runs, runCounts, packed, 3, wideRows, wideColumns, 9};
  const struct {
    int64_t column;
    int64_t cost;
  } columns[] = {{0, 10}, {1, 500}, {2, 500}, {3, 13}, {4, 14}, {5, 700}, {6, 16}, {7, 17}};
  // Covers each position relative to the runs: before, inside, between and after them, with both
  // ends of the two-column run.
  for (const auto &c : columns) EXPECT_EQ(tts_kx_connection_table(0, c.column, &wide), c.cost) << c.column;

  EXPECT_EQ(tts_kx_connection_table(-1, -1, &t), 22);  // row 1, column 2
  EXPECT_EQ(tts_kx_connection_table(0, -1, &t), 500);  // row 0, column 2 lies in the first run
  EXPECT_EQ(tts_kx_connection_table(1, 0, &t), 20);
  // Symbols 2 and 4 are unmapped, 5 and 99 lie past the six map entries, and -2 is below the
  // boundary. One bad side is enough to refuse the pair.
  for (auto lr : {std::pair<int64_t, int64_t>{2, 0}, {0, 2}, {4, 0}, {0, 4}, {5, 0}, {0, 99}, {-2, 0}})
    EXPECT_EQ(tts_kx_connection_table(lr.first, lr.second, &t), KX_JP_NO_CONNECTION) << lr.first << "," << lr.second;
  EXPECT_EQ(tts_kx_connection_table(0, 0, nullptr), KX_JP_NO_CONNECTION);
}

TEST(JpConnection, BuiltInTableShapeAndEveryLookup) {
  const tts_kx_CT_connection_table_t &t = tts_kx_CT_connection_table;
  ASSERT_EQ(t.rowCount, 380);
  ASSERT_EQ(t.mapEntries, 2385);
  EXPECT_EQ(t.rowOf[0], 221);
  EXPECT_EQ(t.columnOf[0], 41);
  // Inverse maps from row and column back to symbol. The filler is -2 because -1 is a valid
  // argument, the boundary; an unclaimed slot would then fail in the cost loop instead of silently
  // reading the boundary's cost.
  std::vector<int64_t> rowSymbol(380, -2), columnSymbol(380, -2);
  int mapped = 0;
  for (int64_t s = 0; s < 2384; ++s) {
    // A symbol has both a row and a column or neither, and without them it connects to nothing,
    // not even the boundary.
    if (t.rowOf[s + 1] < 0) {
      EXPECT_LT(t.columnOf[s + 1], 0);
      EXPECT_EQ(tts_kx_connection_table(s, -1, &t), KX_JP_NO_CONNECTION);
      EXPECT_EQ(tts_kx_connection_table(-1, s, &t), KX_JP_NO_CONNECTION);
      continue;
    }
    ++mapped;
    rowSymbol[(size_t)t.rowOf[s + 1]] = s;
    columnSymbol[(size_t)t.columnOf[s + 1]] = s;
  }
  // As many mapped symbols as rows; two symbols sharing a row would leave another row unclaimed.
  EXPECT_EQ(mapped, 380);
  EXPECT_GE(t.rowOf[tts_kx_get_number_of_symbol(Builtin(), "unknown") + 1], 0);
  EXPECT_GE(t.rowOf[tts_kx_get_number_of_symbol(Builtin(), "_begin") + 1], 0);

  int mostRuns = 0;
  for (int64_t r = 0; r < 380; ++r) {
    const tts_kx_CT_run *runs = t.runs[r];
    mostRuns = std::max<int>(mostRuns, t.runCounts[r]);
    // Recomputes each run's shift as the running total of covered columns. Runs must also ascend
    // without overlapping, since the early exit in the reference walk depends on it.
    int covered = 0;
    for (int k = 0; k < t.runCounts[r]; ++k) {
      EXPECT_LE(runs[k].first, runs[k].last);
      if (k > 0) {
        EXPECT_GT(runs[k].first, runs[k - 1].last);
      }
      covered += runs[k].last - runs[k].first + 1;
      EXPECT_EQ(runs[k].shift, covered);
    }
    // Compares all 380 * 380 pairs with the linear walk. The assertions end the test at the first
    // mismatch rather than flooding the log.
    for (int64_t c = 0; c < 380; ++c) {
      const int64_t cost = tts_kx_connection_table(rowSymbol[r], columnSymbol[c], &t);
      ASSERT_EQ(cost, ReferenceCost(t, r, c)) << r << "," << c;
      ASSERT_GE(cost, 0);
      ASSERT_LE(cost, 3000);
    }
  }
  EXPECT_EQ(mostRuns, 20);
  // The boundary has no symbol of its own in the inverse maps, so its row 221 and column 41 are
  // checked separately.
  EXPECT_EQ(tts_kx_connection_table(-1, -1, &t), ReferenceCost(t, 221, 41));
}

// ---- Class codes ----

TEST(JpTerminalTable, ClassCodeOfEachGroup) {
  // The character '0' is a real class code, while the value 0 means that the name has no entry.
  // "Katakana" against "katakana" shows that case matters.
  const struct {
    const char *name;
    char code;
  } cases[] = {{"010", '0'}, {"980", '0'}, {"011", '1'}, {"012", '2'}, {"014", '4'}, {"989", '5'}, {"986", '6'},
               {"988", '7'}, {"022", '8'}, {"111", 'A'}, {"128", 'B'}, {"130", 'C'}, {"255", 'C'}, {"260", 'D'},
               {"587", 'D'}, {"900", 'E'}, {"642", 'F'}, {"480", 'G'}, {"481", 'H'}, {"482", 'I'}, {"483", 'J'},
               {"484", 'K'}, {"494", 'L'}, {"495", 'M'}, {"496", 'N'}, {"497", 'O'}, {"498", 'P'}, {"505", 'Q'},
               {"500", 'R'}, {"506", 'S'}, {"503", 'U'}, {"504", 'V'}, {"915", 'X'}, {"katakana", 'X'},
               {"002", 'Z'}, {"005", 'Z'}, {"024", 'a'}, {"025", 'b'}, {"026", 'c'}, {"028", 'd'}, {"033", 'e'},
               {"076", 'f'}, {"049", 'g'}, {"097", 'j'}, {"NUM", 'n'}, {"ROMAN", 'r'}, {"920", 'x'}, {"921", 'y'},
               {"001", 0},   {"006", 0},   {"139", 0},   {"588", 0},   {"999", 0},   {"", 0},      {"unknown", 0},
               {"Katakana", 0}};
  for (const auto &c : cases) EXPECT_EQ(tts_kx_SearchTERMINALTable(c.name), c.code) << c.name;
  EXPECT_EQ(tts_kx_SearchTERMINALTable(nullptr), 0);
}

TEST(JpTerminalTable, SortedAndCoversEveryPartOfSpeechSymbol) {
  // 370 numeric codes plus NUM, ROMAN and katakana. The strict order below also excludes
  // duplicates.
  ASSERT_EQ(tts_kx_TERMINALTable_count, 373);
  for (int64_t i = 1; i < tts_kx_TERMINALTable_count; ++i)
    EXPECT_LT(std::strcmp(tts_kx_TERMINALTable[i - 1].name, tts_kx_TERMINALTable[i].name), 0);
  // The numeric codes sort ahead of the other names, so they occupy symbols 0 to 369.
  for (int64_t s = 0; s < 370; ++s) {
    const char *name = tts_kx_get_pointer_of_symbol(Builtin(), s);
    EXPECT_NE(tts_kx_SearchTERMINALTable(name), 0) << name;
  }
}

// ---- Characters ----

TEST(JpCharacters, HashFunction) {
  EXPECT_EQ(tts_kx_jp_char_hash('a', 0), 'a');
  EXPECT_EQ(tts_kx_jp_char_hash(0xB1, 0), 0xB1);
  // After lead byte 0x82 the second byte is offset by 0x100, giving 0x1A0 here. For the 0x81 pair
  // below the hash is the plain sum of both bytes.
  EXPECT_EQ(tts_kx_jp_char_hash(0x82, 0xA0), 0x1A0);
  EXPECT_EQ(tts_kx_jp_char_hash(0x82, 0x83), 0x183);  // lead 0x82 comes first
  EXPECT_EQ(tts_kx_jp_char_hash(0x83, 0x83), 3);
  EXPECT_EQ(tts_kx_jp_char_hash(0x81, 0x5B), 0x81 + 0x5B);
  // The hash indexes the chain head arrays directly, so even high byte pairs must stay below their
  // length.
  EXPECT_LT(tts_kx_jp_char_hash(0xFC, 0xFC), KX_JP_HASH_HEADS);
}

TEST(JpCharacters, KindLookups) {
  // A second byte of 0 stands for a single-byte character, and -1 means that the character has no
  // kind. Where a character is listed under several kinds, the first in its chain is returned.
  const struct {
    uint8_t b1, b2;
    int kind;
  } cases[] = {
      {0x82, 0x4F, 1},  // full-width zero
      {0x81, 0x7C, 4},  // full-width hyphen-minus
      {0x81, 0x5B, 3},  // prolonged sound mark (also a separator, later in its chain)
      {0x82, 0xA0, -1}, {0x82, 0xF1, -1},  // hiragana A and N
      {',', 0, 0},      {0x81, 0x41, 0},   {0x81, 0x43, 0},  // commas (also numerals, later)
      {'7', 0, 1},      {0x88, 0xEA, 1},   {0x96, 0x9C, 1},  // digit, kanji one, ten thousand
      {'q', 0, 2},      {0x82, 0x60, 2},   {0x82, 0x9A, 2},
      {0x83, 0x41, 3},  {0x83, 0x93, 3},   {0x83, 0x96, 3},  // katakana A, N, small KE
      {' ', 0, 4},      {0x81, 0x40, 4},   {'(', 0, 4},      {0x81, 0x7B, 4},
      {0xB1, 0, -1},    {0x88, 0x9F, -1},  {0, 0, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tts_kx_get_char_kind_hash(c.b1, c.b2), c.kind) << std::hex << (int)c.b1 << " " << (int)c.b2;
}

std::string Pron(const char *text, int key, int *consumed) {
  char out[KX_JP_PRON_MAX + 1];
  // Filled with a visible letter so that a missing terminator shows up as a length mismatch
  // instead of being hidden by zeroed memory.
  std::memset(out, 'z', sizeof out);
  int written = -1;
  tts_kx_get_pron_from_grapheme_hash(text, out, consumed, &written, key);
  if (*consumed == 0) {
    EXPECT_EQ(written, 0);
    return "<none>";
  }
  EXPECT_EQ(written, (int)std::strlen(out));
  return out;
}

TEST(JpCharacters, PronunciationLookups) {
  // Only the leading character is converted, even with more text behind it: "5" followed by a
  // katakana consumes one byte. The key must agree too, so katakana A gives "a" under key 3 and
  // nothing under key 1.
  const struct {
    const char *text;
    int key;
    const char *pron;
    int consumed;
  } cases[] = {
      {"\x83\x41", 3, "a", 2},         {"\x83\x4B\x83\x41", 3, "ga", 2}, {"\x83\x62", 3, "Q", 2},
      {"\x83\x40", 3, "Xa", 2},        {"\x83\x93", 3, "N", 2},          {"\x81\x5B", 3, "R", 2},
      {"\x83\x94", 3, "vu", 2},        {"\x83\x56", 3, "shi", 2},        {"\x96\x9C", 1, "maN", 2},
      {"5\x83\x41", 1, "5", 1},        {"\x82\x54", 1, "5", 2},          {",", 1, "", 1},
      {"\x81\x41", 1, "", 2},          {"\x82\x60", 2, "A", 2},          {"\x82\x81", 2, "a", 2},
      {"b", 2, "b", 1},                {"\x83\x41", 1, "<none>", 0},     {"\x82\xA0", 3, "<none>", 0},
      {",", 0, "<none>", 0},           {"", 1, "<none>", 0},             {"\x81\x7C", 4, "<none>", 0},
  };
  for (const auto &c : cases) {
    // Starts at -1 so that a lookup which forgets to report zero on a miss is noticed.
    int consumed = -1;
    EXPECT_EQ(Pron(c.text, c.key, &consumed), c.pron) << c.text << " key " << c.key;
    EXPECT_EQ(consumed, c.consumed) << c.text << " key " << c.key;
  }
}

// Each character of kinds 1-3 has a pronunciation under its kind, and each
// comma one under the numeral key.
TEST(JpCharacters, EveryNumeralLetterAndKatakanaHasAPronunciation) {
  const tts_kx_JpTables *t = tts_kx_jp_tables();
  for (int h = 0; h < KX_JP_HASH_HEADS; ++h)
    for (int i = t->kindHeads[h]; i >= 0; i = t->kinds[i].next) {
      const tts_kx_Char_kind_entry &e = t->kinds[i];
      // An entry hung under another head could never be reached by a lookup. For single-byte
      // characters the second byte read here is the terminating NUL, matching the 0 that lookups
      // pass.
      EXPECT_EQ(tts_kx_jp_char_hash((uint8_t)e.grapheme[0], (uint8_t)e.grapheme[1]), h);
      // Commas have kind 0 but are pronounced only under the numeral key, 1. Kind 4 is skipped
      // because it is outside the pronounced kinds.
      const int key = e.kind == 0 ? 1 : e.kind;
      if (key > 3) continue;
      int consumed = 0;
      Pron(e.grapheme, key, &consumed);
      EXPECT_EQ(consumed, (int)std::strlen(e.grapheme)) << e.grapheme << " kind " << e.kind;
    }
}

// A swapped-in pronunciation table: chain order decides, and the key must
// match as well as the bytes.
TEST(JpCharacters, SwappedTablesFollowChainOrderAndKey) {
  tts_kx_JpTables tables = tts_kx_jp_builtin_tables;
  // -1 marks an empty chain; apart from 'x', every head stays empty, so looking up 'a' finds
  // nothing.
  std::vector<int16_t> kindHeads(KX_JP_HASH_HEADS, -1), pronHeads(KX_JP_HASH_HEADS, -1);
  // The last number in each entry is the index of the next one, with -1 ending the chain. Key 1
  // passes over "first" and "second" to reach "other", while key 2 stops at "first" and never sees
  // "second".
  const tts_kx_Char_kind_entry kinds[] = {{"x", 4, 1}, {"x", 2, -1}};
  const tts_kx_Char_pron_entry prons[] = {{"x", "first", 2, 1}, {"x", "second", 2, 2}, {"x", "other", 1, -1}};
  kindHeads['x'] = 0;
  pronHeads['x'] = 0;
  tables.kindHeads = kindHeads.data();
  tables.kinds = kinds;
  tables.pronHeads = pronHeads.data();
  tables.prons = prons;
  // Declared after the vectors and arrays, so the previous tables are back in place before those
  // are destroyed.
  SwapTables swap(&tables);
  EXPECT_EQ(tts_kx_get_char_kind_hash('x', 0), 4);
  EXPECT_EQ(tts_kx_get_char_kind_hash('a', 0), -1);
  int consumed = 0;
  EXPECT_EQ(Pron("x", 2, &consumed), "first");
  EXPECT_EQ(Pron("x", 1, &consumed), "other");
  EXPECT_EQ(Pron("x", 3, &consumed), "<none>");
}

}  // namespace
