// The Japanese chart parser over small swapped-in grammars: chart cells and
// their refusals, the agenda order, conditions and actions, the three parse
// methods, output copies, the covering's chain nodes in full cells, and
// fault sweeps over each method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/wordparsers/jp_cyk.h"
#include "jp_env.h"
#include "test_heap.h"
#include "test_log.h"

namespace {

using kxtest::TestHeap;
using Strings = std::vector<std::string>;

// An unknown name only records a test failure; the negative number is still returned and the
// caller goes on with it.
int64_t Sym(const char *name) {
  const int64_t n = tts_kx_get_number_of_symbol(&tts_kx_SF_symbol_file, name);
  EXPECT_GE(n, 0) << name;
  return n;
}

// The first internal symbol of the built-in list.
int64_t Internal(int skip = 0) {
  // The && evaluates skip-- only for internal symbols, so plain symbols in between do not use up
  // the count: Internal(0) is the first internal symbol and Internal(1) the second.
  for (int64_t i = 0; i < tts_kx_SF_symbol_file.count; ++i)
    if (tts_kx_is_internal(i) && skip-- == 0) return i;
  // Reached when the list holds no more than `skip` internal symbols; the -1 then goes into the
  // test's rules as a number.
  ADD_FAILURE() << "no internal symbol";
  return -1;
}


// One rule in the readable form the tests use. Each symbol is a name looked up by Sym, or "#" and
// a number, which is how the tests write internal symbols. Brace lists follow the field order, so
// {"rip", "002", "002", -1, 5} has no condition/action entry and a cost of 5.
struct Rule {
  std::string result, left, right;  // left "" for a unary rule
  // `ac` is an index into the entries given to Grammar, and -1 means the rule has none. The tags
  // are what a condition uses to pick a child of the node.
  int64_t ac = -1, cost = 0, estimate = 0, leftTag = -1, rightTag = -1;
};

// A grammar over the built-in symbols with condition/action entries, swapped
// in for the fixture's lifetime.
struct Grammar {
  // The later members point into these vectors, so a Grammar must stay where it was built: a copy
  // would still refer to the storage of the original.
  std::vector<tts_kx_BG_grammar> rules;
  std::vector<const tts_kx_BG_grammar *> pointers;
  std::vector<tts_kx_Sparse_entry> sparse;
  std::vector<tts_kx_BG_terminal_line> lines;
  std::vector<const tts_kx_BG_terminal_line *> linePointers;
  tts_kx_BG_terminal_line_set terminals{};
  tts_kx_BG_binary_grammar_t grammar{};
  std::vector<tts_kx_AC_ac> entries;
  std::vector<const tts_kx_AC_ac *> entryPointers;
  tts_kx_AC_file_data_t actions{};
  // A copy of the built-in tables in which the constructor replaces just the grammar and the
  // actions, so everything else in it stays as built in.
  tts_kx_JpTables tables = tts_kx_jp_builtin_tables;
  // Declared last so that it is destroyed first: the swap ends while the tables it was given still
  // exist.
  std::unique_ptr<jptest::SwapTables> swap;

  // Builds the tables in dependency order: rules, their index by right symbol, terminal estimates,
  // entries, and last the swap. With no rules the count is 0 and each index entry stays at -1,
  // which gives a grammar that can build nothing.
  Grammar(const std::vector<Rule> &given, const std::vector<tts_kx_AC_ac> &acs = {},
          const std::vector<std::pair<std::string, int64_t>> &estimates = {}) {
    for (const auto &r : given) {
      tts_kx_BG_grammar g{};
      // "#12" becomes the number 12 without a lookup, while any other text has to be a known
      // symbol name.
      auto number = [](const std::string &n) { return n[0] == '#' ? std::stoll(n.substr(1)) : Sym(n.c_str()); };
      g.result = number(r.result);
      // A unary rule keeps its only child on the right; -1 on the left marks it as unary.
      g.left = r.left.empty() ? -1 : number(r.left);
      g.right = number(r.right);
      g.leftTag = r.leftTag;
      g.rightTag = r.rightTag;
      g.acIndex = r.ac;
      g.cost = r.cost;
      g.estimate = r.estimate;
      rules.push_back(g);
    }
    // The index below needs all rules with the same right symbol next to each other. The stable
    // sort also keeps rules with an equal pair of children in the order the test gave them, as
    // with the two rules over "002 002" in the cheapest-first test.
    std::stable_sort(rules.begin(), rules.end(), [](const tts_kx_BG_grammar &a, const tts_kx_BG_grammar &b) {
      return a.right != b.right ? a.right < b.right : a.left < b.left;
    });
    // The index has one slot for each symbol, and {-1, -1} says that no rule has that symbol as
    // its right child.
    sparse.assign((size_t)tts_kx_SF_symbol_file.count, {-1, -1});
    for (size_t i = 0; i < rules.size(); ++i) {
      // first and last are both inclusive. Sorted right symbols 4, 4, 7 give {0, 1} in slot 4 and
      // {2, 2} in slot 7.
      tts_kx_Sparse_entry &e = sparse[(size_t)rules[i].right];
      if (e.first < 0) e.first = (int64_t)i;
      e.last = (int64_t)i;
    }
    // Addresses are taken only now that the vector is sorted and has stopped growing; a later
    // push_back could move the rules and leave these pointers dangling. The same holds for the
    // lines and the entries below.
    for (const auto &r : rules) pointers.push_back(&r);
    for (const auto &t : estimates) {
      tts_kx_BG_terminal_line line{};
      line.symbol = Sym(t.first.c_str());
      line.estimate = t.second;
      lines.push_back(line);
    }
    for (const auto &l : lines) linePointers.push_back(&l);
    terminals = {(int64_t)lines.size(), linePointers.data()};
    grammar = {pointers.data(), &terminals, 1, (int64_t)rules.size(), sparse.data()};
    entries = acs;
    for (const auto &e : entries) entryPointers.push_back(&e);
    actions = {entryPointers.data(), (int64_t)entries.size()};
    tables.grammar = &grammar;
    tables.actions = &actions;
    // The swap comes after all tables are filled, so the parser never sees a half-built grammar.
    swap = std::make_unique<jptest::SwapTables>(&tables);
  }
};

// A chart of terminals; the words own their information.
struct Chart {
  // The heap is borrowed and has to outlive the Chart, whose destructor still frees blocks through
  // it. Tests that count live blocks therefore end the Chart's scope first.
  TestHeap &heap;
  std::unique_ptr<tts_kx_Chart> chart = std::make_unique<tts_kx_Chart>();
  tts_kx_jparser_obj parser{};
  kxtest::TestLog *log = nullptr;
  // The result of the last Parse, owned here. The pointer Parse returns is valid until the next
  // Parse or the end of the Chart.
  tts_kx_ParseResult *result = nullptr;

  explicit Chart(TestHeap &h) : heap(h) {
    tts_kx_cyk_clear(chart.get());
    parser.heap = h.Engine();
    // Starts without a begin symbol and with SENTENCE as goal, which is enough for methods 1 and
    // 2. Tests that take these from the settings call tts_kx_jparser_set_symbols afterwards.
    parser.begin = -1;
    parser.goal = Sym("SENTENCE");
  }
  ~Chart() {
    tts_kx_parser_result_free(result, heap.Engine());
    tts_kx_cyk_free_all(chart.get(), heap.Engine());
  }
  // A terminal of `pos` with the surface `word` over [start, start + k].
  tts_kx_ChartTree *Word(const std::string &pos, const std::string &word, int start, int k = 0,
                         const std::string &prob = "") {
    // `k` is the distance from the first to the last position, not a length: k = 0 covers one
    // position, and start 1 with k = 2 covers positions 1 to 3.
    tts_kx_WordInfo *info = tts_kx_unknown_info_create(word.c_str(), pos.c_str(), "p", "1", heap.Engine());
    if (!prob.empty()) {
      // The probability field is created as a word cost and then renamed. It goes in second place,
      // behind the head of the list, so `info` remains the pointer to the whole list.
      tts_kx_WordInfo *p = tts_kx_create_info(KX_JP_FIELD_WCOST, prob.c_str(), heap.Engine());
      p->name = "PROB";
      p->next = info->next;
      info->next = p;
    }
    // The 1 hands the information over to the terminal. A terminal that borrows the information of
    // another one passes 0 instead, or it would be freed twice.
    tts_kx_ChartTree *t = tts_kx_cyk_terminal_create(Sym(pos.c_str()), info, 1, nullptr, start, k, heap.Engine());
    // A limit of 0 means no limit, so a test can fill a cell as far as it likes whatever
    // treesPerCell it sets for the parse.
    EXPECT_EQ(tts_kx_add_partial_tree_checking_FI(chart.get(), t, start, k, 0, heap.Engine()), 0u);
    return t;
  }
  // Terminals of `pos` for the words, one position each from `from`.
  void Words(const std::string &pos, const Strings &words, int from = 0) {
    for (size_t i = 0; i < words.size(); ++i) Word(pos, words[i], from + (int)i);
  }
  using Method = tts_kx_ParseResult *(*)(tts_kx_jparser_obj *, tts_kx_Chart *, int, const tts_kx_Inifile *, KxHeap *);
  tts_kx_ParseResult *Parse(Method method, int n, const tts_kx_Inifile &settings) {
    // Frees the previous result first, so one Chart can be parsed repeatedly without leaving
    // blocks on the heap.
    tts_kx_parser_result_free(result, heap.Engine());
    result = method(&parser, chart.get(), n, &settings, heap.Engine());
    return result;
  }
};

// "name(children)" with leaves as "name:word".
std::string Dump(const tts_kx_JpTree *t) {
  // Siblings are joined by a space and children are put in brackets by recursion, so one string
  // compares a whole forest: "rip{mood=calm}(002:a 011:b)" is a node with one attribute and two
  // leaves. A null tree gives "".
  std::string s;
  for (; t != nullptr; t = t->next) {
    if (!s.empty()) s += " ";
    s += t->name;
    // Only the WORD field is printed. A word with an empty surface still gets its colon, which is
    // why the begin node shows as "_begin:".
    if (t->info != nullptr) {
      for (const tts_kx_JpInfo *i = t->info; i != nullptr; i = i->next)
        if (std::strcmp(i->name, "WORD") == 0) s += std::string(":") + i->value;
    }
    for (const tts_kx_Attribute *a = t->attrs; a != nullptr; a = a->next) s += std::string("{") + a->name + "=" + a->value + "}";
    if (t->child != nullptr) s += "(" + Dump(t->child) + ")";
  }
  return s;
}

// The status comes before the trees, so "1:" (finished, no complete parse) differs from "2:"
// (failed) and from a missing result.
std::string Result(const tts_kx_ParseResult *r) {
  if (r == nullptr) return "<null>";
  return std::to_string(r->status) + ":" + Dump(r->trees);
}

// Works on a copy, so the global settings stay untouched for the next test. The begin symbol is
// cleared because the tests that use this place their first word at position 0.
tts_kx_Inifile Settings(int method) {
  tts_kx_Inifile s = tts_kx_Inifile_global;
  s.parseMethod = method;
  s.beginSymbol[0] = '\0';
  return s;
}

// ---- Chart cells ----

TEST(JpChart, CellsRefuseEqualTreesAndFullCells) {
  TestHeap heap;
  Chart c(heap);
  tts_kx_ChartTree *a = c.Word("002", "a", 0), *b = c.Word("011", "b", 1);
  tts_kx_ChartTree *other = c.Word("012", "o", 0, 1);  // cell (0, 1) exists now
  // The cell got its leading tree when `other` was added, so a second leading tree is refused. The
  // chart still holds `other` just once.
  EXPECT_EQ(tts_kx_cyk_hash_add_leading_tree(c.chart.get(), other, 0, 1, heap.Engine()), 0x8c200001u);
  auto node = [&](int kind, const char *symbol, tts_kx_ChartTree *l, tts_kx_ChartTree *r) {
    // Nodes come from the test heap because the chart frees those it accepts.
    auto *t = tts_kx_heap_New<tts_kx_ChartTree>(heap.Engine());
    *t = tts_kx_ChartTree{Sym(symbol), -1, -1, -1, nullptr, kind, l, r, nullptr, 0, 0, 0, 0, 1, 0, nullptr};
    return t;
  };
  tts_kx_ChartTree *first = node(KX_JP_BINARY, "rip", a, b);
  EXPECT_EQ(tts_kx_add_partial_tree_checking_FI(c.chart.get(), first, 0, 1, 0, heap.Engine()), 0u);
  // The cases run in order on one cell and build on each other. It starts with two trees (`other`
  // and `first`); the three accepted ones that follow bring it to five. The repeated unary node is
  // refused as equal, the next one because five trees meet the limit of 5, and the last one fits
  // under 6.
  const struct {
    int kind;
    const char *symbol;
    tts_kx_ChartTree *l, *r;
    int limit;
    TAMR_ERROR rc;
  } cases[] = {
      {KX_JP_BINARY, "rip", a, b, 0, 0x8c200002},  // equal to the second tree of the cell
      {KX_JP_BINARY, "rip", b, a, 0, 0},           // other children
      {KX_JP_BINARY, "phrase", a, b, 0, 0},        // other symbol
      {KX_JP_UNARY, "rip", nullptr, b, 0, 0},
      {KX_JP_UNARY, "rip", nullptr, b, 0, 0x8c200002},
      {KX_JP_UNARY, "rip", nullptr, a, 5, 0x8c200002},  // five trees already
      {KX_JP_UNARY, "rip", nullptr, a, 6, 0},
  };
  for (const auto &k : cases) {
    tts_kx_ChartTree *t = node(k.kind, k.symbol, k.l, k.r);
    const TAMR_ERROR rc = tts_kx_add_partial_tree_checking_FI(c.chart.get(), t, 0, 1, k.limit, heap.Engine());
    EXPECT_EQ(rc, k.rc) << k.symbol << " kind " << k.kind << " limit " << k.limit;
    // A refused node stays with the caller, so it is freed here; an accepted one must not be,
    // since the chart will free it.
    if (rc != 0) tts_kx_heap_Free(heap.Engine(), t);
  }
  // Terminals never match each other.
  tts_kx_ChartTree *again = tts_kx_cyk_terminal_create(Sym("002"), a->info, 0, nullptr, 0, 0, heap.Engine());
  // `again` has the symbol, place and information of `a` and is still accepted. It was created
  // with 0 because `a` owns that information. Cell (0, 0) now holds two trees, which is what the
  // limit of 2 below relies on.
  EXPECT_EQ(tts_kx_add_partial_tree_checking_FI(c.chart.get(), again, 0, 0, 0, heap.Engine()), 0u);
  // With a limit of 2, a third tree for a cell is refused.
  tts_kx_ChartTree *third = node(KX_JP_UNARY, "rip", nullptr, a);
  EXPECT_EQ(tts_kx_add_partial_tree_checking_FI(c.chart.get(), third, 0, 0, 2, heap.Engine()), 0x8c200002u);
  tts_kx_heap_Free(heap.Engine(), third);
  int count = 0;
  for (const tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(c.chart.get(), 0, 1); t != nullptr; t = t->next)
    ++count;
  // `other`, `first` and the four accepted cases make six, so no refused tree was linked in.
  EXPECT_EQ(count, 6);
  // Later trees go behind the leading one, so the head of the cell does not change. A cell that
  // was never filled gives null.
  EXPECT_EQ(tts_kx_cyk_hash_get_leading_tree(c.chart.get(), 0, 1), other);
  EXPECT_EQ(tts_kx_cyk_hash_get_leading_tree(c.chart.get(), 5, 0), nullptr);
}

// ---- Agenda ----

TEST(JpAgenda, SmallestFirstAndLastInFirstOutAmongEquals) {
  TestHeap heap;
  // The agenda holds pointers only. The trees live in this vector, so the address of a removed
  // tree tells its index.
  std::vector<tts_kx_ChartTree> trees(7);
  const int64_t keys[] = {5, 3, 5, 1, 3, 5, 9};
  tts_kx_AsList list;
  tts_kx_as_list_init(&list);
  for (size_t i = 0; i < trees.size(); ++i) {
    trees[i].f = keys[i];
    ASSERT_EQ(tts_kx_as_list_insert(&list, &trees[i], heap.Engine()), 1);
  }
  std::vector<size_t> order;
  for (tts_kx_ChartTree *t; (t = tts_kx_as_list_delete_min(&list, heap.Engine())) != nullptr;)
    order.push_back((size_t)(t - trees.data()));
  // Key 1 is at index 3, then the 3s come out as 4, 1 and the 5s as 5, 2, 0, each group newest
  // first, and 9 at index 6 is last.
  EXPECT_EQ(order, (std::vector<size_t>{3, 4, 1, 5, 2, 0, 6}));
  // Freeing a long one-sided list leaves nothing behind.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(tts_kx_as_list_insert(&list, &trees[0], heap.Engine()), 1);
  tts_kx_as_list_free_all(&list, heap.Engine());
  EXPECT_EQ(list.header.left, nullptr);
  // Zero live blocks also covers the seven nodes removed one by one above, so delete_min has to
  // free the list node it takes out.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// ---- Conditions and actions ----

struct CondFixture {
  // A small hand-built tree for evaluating conditions and running actions without a chart or a
  // parse. The children are members of the fixture and are linked by address, so it must not be
  // copied.
  TestHeap &heap;
  tts_kx_jparser_obj parser{};
  tts_kx_ChartTree leftChild{}, internalChild{}, deep{}, node{}, unary{};
  // These attributes are made of string literals and must never be freed. They hang on the
  // children only, and the actions under test write to `node`.
  tts_kx_Attribute leftAttr{const_cast<char *>("tone"), const_cast<char *>("high"), nullptr};
  tts_kx_Attribute deepAttr{const_cast<char *>("tone"), const_cast<char *>("low"), nullptr};

  explicit CondFixture(TestHeap &h) : heap(h) {
    parser.heap = h.Engine();
    // node = rip(left: 002 {tone=high} tag 1, right: internal(_I..)(deep: 011 {tone=low}) tag 2)
    leftChild = {Sym("002"), -1, -1, -1, &leftAttr, KX_JP_TERMINAL, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr};
    deep = {Sym("011"), -1, -1, -1, &deepAttr, KX_JP_TERMINAL, nullptr, nullptr, nullptr, 0, 0, 0, 1, 0, 0, nullptr};
    // The internal node is transparent to a lookup: its own right tag 3 leads on to `deep`, so a
    // condition on `node` reaches {011, tag 3} one level further down.
    internalChild = {Internal(), -1, -1, 3, nullptr, KX_JP_UNARY, nullptr, &deep, nullptr, 0, 0, 0, 1, 0, 0, nullptr};
    node = {Sym("rip"), -1, 1, 2, nullptr, KX_JP_BINARY, &leftChild, &internalChild, nullptr, 0, 0, 0, 0, 1, 0,
            nullptr};
    // A unary node has its child on the right, so only the right tag, here 4, can select it.
    unary = {Sym("phrase"), -1, -1, 4, nullptr, KX_JP_UNARY, nullptr, &leftChild, nullptr, 0, 0, 0, 0, 0, 0, nullptr};
  }
  ~CondFixture() {
    // Frees what actions have added on the heap; a list still empty is passed as null.
    tts_kx_attribute_free_all(node.attrs, heap.Engine());
    tts_kx_attribute_free_all(unary.attrs, heap.Engine());
  }
};

// Evaluates expressions built by hand. A variable is {symbol, tag, attribute name}, and operand
// kind 0 is a variable, 1 a literal. Expression type 0 is and, 1 or, 2 equal, 3 not equal, 4
// exists.
TEST(JpConditions, OperandsExistAndCombinations) {
  TestHeap heap;
  CondFixture f(heap);
  // Symbol and tag must both match for a child to be found. `wrongTag` names the symbol of the
  // left child with the tag of the right one and finds nothing; `missing` has a tag in use but a
  // symbol that is not there.
  const tts_kx_AC_pattribute_var leftTone{Sym("002"), 1, "tone"}, wrongTag{Sym("002"), 2, "tone"},
      deepTone{Sym("011"), 3, "tone"}, deepPos{Sym("011"), 3, "POS"}, missing{Sym("012"), 1, "tone"},
      unaryTone{Sym("002"), 4, "tone"};
  const tts_kx_AC_cond_operand high{1, "high"}, low{1, "low"}, op011{1, "011"}, opLeft{0, &leftTone},
      opWrongTag{0, &wrongTag}, opDeep{0, &deepTone}, opDeepPos{0, &deepPos}, opMissing{0, &missing},
      opUnary{0, &unaryTone};
  const tts_kx_AC_cond_expression eqLeft{2, &opLeft, &high}, eqDeep{2, &opDeep, &low}, eqPos{2, &opDeepPos, &op011},
      neLeft{3, &opLeft, &high}, neLeftLow{3, &opLeft, &low}, eqWrongTag{2, &opWrongTag, &high},
      eqMissing{2, &opMissing, &high}, neMissing{3, &opMissing, &high}, exists{4, &deepTone, nullptr},
      existsNot{4, &missing, nullptr}, unknown{9, nullptr, nullptr}, andTrue{0, &eqLeft, &eqDeep},
      andFalse{0, &eqLeft, &neLeft}, orTrue{1, &neLeft, &eqDeep}, orFalse{1, &neLeft, &eqMissing},
      eqUnary{2, &opUnary, &high};
  // A missing value makes both comparisons false, so "not equal" is not simply the opposite of
  // "equal". No condition at all counts as true, an unknown type as false.
  const struct {
    const char *what;
    const tts_kx_AC_cond_expression *e;
    const tts_kx_ChartTree *node;
    int value;
  } cases[] = {
      {"null", nullptr, &f.node, 1},
      {"left child's attribute", &eqLeft, &f.node, 1},
      {"attribute under an internal child", &eqDeep, &f.node, 1},
      {"POS defaults to the symbol name", &eqPos, &f.node, 1},
      {"not equal", &neLeft, &f.node, 0},
      {"not equal, other value", &neLeftLow, &f.node, 1},
      {"tag of the other side", &eqWrongTag, &f.node, 0},
      {"missing value: equal", &eqMissing, &f.node, 0},
      {"missing value: not equal", &neMissing, &f.node, 0},
      {"exist", &exists, &f.node, 1},
      {"exist, absent", &existsNot, &f.node, 0},
      {"unknown type", &unknown, &f.node, 0},
      {"and", &andTrue, &f.node, 1},
      {"and, right false", &andFalse, &f.node, 0},
      {"or, right true", &orTrue, &f.node, 1},
      {"or, both false", &orFalse, &f.node, 0},
      {"unary child under tag index 1", &eqUnary, &f.unary, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(tts_kx_eval_cond(&f.parser, c.e, c.node), c.value) << c.what;
  // AND does not look at its right side when the left is false, OR when the
  // left is true: a broken right side is never reached.
  const tts_kx_AC_cond_expression broken{2, nullptr, nullptr};
  // neLeft is false (high against high) and eqLeft is true, so each already decides the outcome.
  // `broken` compares two null operands.
  const tts_kx_AC_cond_expression shortAnd{0, &neLeft, &broken}, shortOr{1, &eqLeft, &broken};
  EXPECT_EQ(tts_kx_eval_cond(&f.parser, &shortAnd, &f.node), 0);
  EXPECT_EQ(tts_kx_eval_cond(&f.parser, &shortOr, &f.node), 1);
}

TEST(JpActions, AssignmentsAndConditionalActions) {
  TestHeap heap;
  CondFixture f(heap);
  // Symbol -1 with tag 0 names the node being built, not one of its children, and is the form used
  // as the target of an assignment.
  const tts_kx_AC_pattribute_var leftTone{Sym("002"), 1, "tone"}, own{-1, 0, "mood"}, ownTone{-1, 0, "tone"},
      missing{Sym("012"), 1, "tone"};
  const tts_kx_AC_cond_operand fromLeft{0, &leftTone}, target{0, &own}, targetTone{0, &ownTone}, lit{1, "calm"},
      lit2{1, "wild"}, fromMissing{0, &missing};
  const tts_kx_AC_pure_action setMood{&target, &lit}, setTone{&targetTone, &fromLeft}, overwrite{&target, &lit2},
      noValue{&targetTone, &fromMissing};
  const tts_kx_AC_cond_operand high{1, "high"};
  const tts_kx_AC_cond_expression isHigh{2, &fromLeft, &high}, isLow{3, &fromLeft, &high};
  // Declared from the last to the first because each action points to its successor; execution
  // starts at a1.
  const tts_kx_AC_action a4{0, &noValue, nullptr}, a3{0, &overwrite, &a4}, a2{0, &setTone, &a3},
      a1{0, &setMood, &a2};
  ASSERT_EQ(tts_kx_exec_actions(&f.parser, &a1, &f.node, heap.Engine()), 0u);
  std::string attrs;
  for (const tts_kx_Attribute *a = f.node.attrs; a != nullptr; a = a->next) attrs += std::string(a->name) + "=" + a->value + ";";
  // mood is set to calm, tone is copied from the left child, and mood is then overwritten in its
  // place, so it stays first. The last action has no source value: it reports no error and leaves
  // tone at high.
  EXPECT_EQ(attrs, "mood=wild;tone=high;");
  // Conditional: then-list when true, else-list otherwise.
  const tts_kx_AC_action thenA{0, &setMood, nullptr}, elseA{0, &overwrite, nullptr};
  // Despite its name, isLow tests "not high". The left child is high, so whenHigh runs its
  // then-list and whenLow its else-list. mood goes from wild to calm and back to wild, so each
  // step has a visible effect.
  const tts_kx_AC_conditional_action whenHigh{&isHigh, &thenA, &elseA}, whenLow{&isLow, &thenA, &elseA};
  const tts_kx_AC_action c1{1, &whenHigh, nullptr}, c2{1, &whenLow, nullptr};
  ASSERT_EQ(tts_kx_exec_actions(&f.parser, &c1, &f.node, heap.Engine()), 0u);
  EXPECT_STREQ(tts_kx_find_attribute(f.node.attrs, "mood")->value, "calm");
  ASSERT_EQ(tts_kx_exec_actions(&f.parser, &c2, &f.node, heap.Engine()), 0u);
  EXPECT_STREQ(tts_kx_find_attribute(f.node.attrs, "mood")->value, "wild");
  // An action type other than 0 or 1 ends the run with an error code instead of being skipped.
  const tts_kx_AC_action bad{7, nullptr, nullptr};
  EXPECT_EQ(tts_kx_exec_actions(&f.parser, &bad, &f.node, heap.Engine()), 0x8c202100u);
}

// ---- Method 1 ----

TEST(JpMethod1, TableFillCountsCompleteParses) {
  // SENTENCE -> X Y two ways over three words: [a b] c and a [b c].
  const int64_t in = Internal();
  // Internal symbols are passed by number, so the test does not depend on what the built-in list
  // calls them.
  const std::string I1 = "#" + std::to_string(in);
  Grammar g({{"rip", "002", "002"},
             {"SENTENCE", "rip", "002"},
             {"SENTENCE", "002", "rip"},
             {I1, "", "011"},
             {"SENTENCE", I1, "rip"}});
  // There is no 011 word here, so the two rules with the internal symbol stay idle and the loop
  // compares only the rules through "rip".
  for (int internalOnly = 0; internalOnly <= 1; ++internalOnly) {
    TestHeap heap;
    Chart c(heap);
    c.Words("002", {"a", "b", "c"});
    tts_kx_Inifile s = Settings(1);
    s.internalResultsOnly = internalOnly;
    tts_kx_ParseResult *r = c.Parse(tts_kx_parse_cyk, 3, s);
    ASSERT_NE(r, nullptr);
    if (internalOnly == 0) {
      // Cells fill by end position, splits from the left.
      EXPECT_EQ(Result(r), "1:SENTENCE(002:a rip(002:b 002:c)) SENTENCE(rip(002:a 002:b) 002:c)");
      EXPECT_EQ(r->count, 2);
    } else {
      // "rip" is neither internal nor the goal: no parse is complete.
      EXPECT_EQ(Result(r), "1:");
      EXPECT_EQ(r->count, 0);
    }
  }
  // An internal unary result passes, and is hidden in the output.
  TestHeap heap;
  Chart c(heap);
  c.Word("011", "x", 0);
  c.Word("002", "a", 1);
  c.Word("002", "b", 2);
  tts_kx_Inifile s = Settings(1);
  s.internalResultsOnly = 1;
  // g2 is swapped in while g is still alive and is destroyed before it, so the swaps end in
  // reverse order. The first internal node covers x, the second a and b; SENTENCE joins them and
  // the output shows only the words.
  Grammar g2({{I1, "", "011"}, {"SENTENCE", I1, "#" + std::to_string(Internal(1))},
              {"#" + std::to_string(Internal(1)), "002", "002"}});
  EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk, 3, s)), "1:SENTENCE(011:x 002:a 002:b)");
}

TEST(JpMethod1, ConditionsAlwaysHoldForBinaryRules) {
  // The unary rule's condition fails, the binary rule's holds; with
  // ignore-conditions only the unary rule's test is skipped.
  const tts_kx_AC_cond_operand one{1, "x"}, two{1, "y"};
  // Compares two different literals, so it is false for every node, whatever its attributes.
  const tts_kx_AC_cond_expression never{2, &one, &two};
  const tts_kx_AC_pattribute_var mark{-1, 0, "seen"};
  const tts_kx_AC_cond_operand target{0, &mark}, yes{1, "yes"};
  const tts_kx_AC_pure_action set{&target, &yes};
  const tts_kx_AC_action action{0, &set, nullptr};
  // Entry 0 carries the failing condition and entry 1 only the action. The third rule, SENTENCE
  // over rip and 002, uses entry 0 as well: if ignoring conditions reached binary rules, a second
  // parse would show up in the result.
  Grammar g({{"rip", "", "002", 0}, {"SENTENCE", "rip", "rip", 1}, {"SENTENCE", "rip", "002", 0}},
            {{&never, nullptr, 0}, {nullptr, &action, 0}});
  for (int ignore = 0; ignore <= 1; ++ignore) {
    TestHeap heap;
    Chart c(heap);
    c.Words("002", {"a", "b"});
    tts_kx_Inifile s = Settings(1);
    s.ignoreConditions = ignore;
    // Needed for the {seen=yes} mark to get into the output copy, which proves that the action
    // ran.
    s.outputAttributes = 1;
    const std::string r = Result(c.Parse(tts_kx_parse_cyk, 2, s));
    if (ignore == 0)
      EXPECT_EQ(r, "1:");
    else  // the binary rule's action runs although conditions are ignored
      EXPECT_EQ(r, "1:SENTENCE{seen=yes}(rip(002:a) rip(002:b))");
  }
}

// ---- Method 2 ----

TEST(JpMethod2, CheapestParsesFirst) {
  // Both readings cover the same words and differ only in rule cost: 1 through "phrase", 5 through
  // "rip". "rip" is listed first, so the expected order must come from the cost and not from the
  // rule order.
  const std::vector<Rule> rules = {{"rip", "002", "002", -1, 5, 0},
                                   {"phrase", "002", "002", -1, 1, 0},
                                   {"SENTENCE", "", "rip", -1, 0, 0},
                                   {"SENTENCE", "", "phrase", -1, 0, 0}};
  const struct {
    int parses;
    std::string result;
  } cases[] = {
      {1, "1:SENTENCE(phrase(002:a 002:b))"},
      {2, "1:SENTENCE(phrase(002:a 002:b)) SENTENCE(rip(002:a 002:b))"},
      {5, "1:SENTENCE(phrase(002:a 002:b)) SENTENCE(rip(002:a 002:b))"},
  };
  for (const auto &k : cases) {
    Grammar g(rules);
    TestHeap heap;
    Chart c(heap);
    c.Words("002", {"a", "b"});
    tts_kx_Inifile s = Settings(2);
    // This is an upper bound: asking for 5 returns the two parses that exist, still with status 1.
    s.completeParseCount = k.parses;
    EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk_as, 2, s)), k.result) << k.parses;
  }
}

TEST(JpMethod2, AgendaCostsFromProbAndExpensiveWords) {
  // Two readings of "ab": one word "ab" (011) or "a" + "b" (002 002) joined
  // by a rule. Word probabilities and the expensive-word pass decide.
  Grammar g({{"rip", "002", "002"}, {"SENTENCE", "", "rip"}, {"SENTENCE", "", "011"}}, {},
            {{"002", 0}, {"011", 0}});
  // Despite its name this list mentions only "zzz", which no word here has, so it makes nothing
  // expensive.
  const tts_kx_Inifile_node cheap011 = {"zzz", nullptr};
  const tts_kx_Inifile_node exp002 = {"002", nullptr};
  // With 0 for each part against 90 for the whole word, the parts win; with 50 against 10 the
  // whole word does. In the last case the parts start at 0 again, but each is raised to at least
  // 100, so the 90 is cheaper.
  const struct {
    const char *what;
    int ignoreProb;
    const char *probA, *probAB;
    const tts_kx_Inifile_node *expensive;
    const char *result;
  } cases[] = {
      {"probabilities ignored", 1, "50", "10", &cheap011, "1:SENTENCE(rip(002:a 002:b))"},
      {"the whole word is unlikely", 0, "0", "90", &cheap011, "1:SENTENCE(rip(002:a 002:b))"},
      {"the parts are unlikely", 0, "50", "10", &cheap011, "1:SENTENCE(011:ab)"},
      // 002 inside the two-position 011 costs at least 100.
      {"expensive parts", 0, "0", "90", &exp002, "1:SENTENCE(011:ab)"},
  };
  for (const auto &k : cases) {
    TestHeap heap;
    Chart c(heap);
    c.Word("002", "a", 0, 0, k.probA);
    c.Word("002", "b", 1, 0, k.probA);
    c.Word("011", "ab", 0, 1, k.probAB);
    tts_kx_Inifile s = Settings(2);
    s.ignoreWordProbabilities = k.ignoreProb;
    s.expensivePos = k.expensive;
    EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk_as, 2, s)), k.result) << k.what;
  }
}

TEST(JpMethod2, BeamDropsItemsFarBehind) {
  // SENTENCE over x = [0, 2] makes R = 2 before the costly word a = [0, 0]
  // is taken; only a's unary NUM leads to the whole parse rip(NUM(a) y).
  Grammar g({{"NUM", "", "002"}, {"rip", "NUM", "011"}, {"SENTENCE", "", "011"}, {"SENTENCE", "", "rip"}}, {},
            {{"002", 100}, {"011", 0}});
  // The words end at 0, 2 and 3. With width 1 the test is 0 < 2 - 1, which holds, so a is dropped;
  // width 2 is the smallest that keeps it. Width -1 turns the beam off.
  const struct {
    int width, floor;
    const char *result;
  } cases[] = {
      {-1, 0, "1:SENTENCE(rip(NUM(002:a) 011:y))"},
      {0, 0, "1:"},  // a ends at 0 < R - 0: pruned
      {1, 0, "1:"},
      {2, 0, "1:SENTENCE(rip(NUM(002:a) 011:y))"},  // 0 < 2 - 2 does not hold
      {0, 1, "1:SENTENCE(rip(NUM(002:a) 011:y))"},  // below the floor nothing is pruned
  };
  for (const auto &k : cases) {
    TestHeap heap;
    Chart c(heap);
    c.Word("002", "a", 0, 0);
    c.Word("011", "x", 0, 2);
    // This word covers positions 1 to 3, so the sentence has four positions and the SENTENCE over
    // x alone, which stops at 2, is no complete parse.
    c.Word("011", "y", 1, 2);
    tts_kx_Inifile s = Settings(2);
    s.beamWidth = k.width;
    s.beamFloor = k.floor;
    EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk_as, 4, s)), k.result) << k.width << "," << k.floor;
  }
}

// ---- Method 3 ----

TEST(JpMethod3, BuiltInSettingsWrapEachStepsCovering) {
  TestHeap heap;
  Chart c(heap);
  // Takes the begin and goal symbols from the settings; the default settings expect a begin word,
  // placed at position 0 below, so the real words start at 1 and n is 4 for three words.
  ASSERT_EQ(tts_kx_jparser_set_symbols(&c.parser, &tts_kx_Inifile_global), 0u);
  c.Word("_begin", "", 0);
  c.Words("002", {"w1", "w2", "w3"}, 1);
  EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk_as_step, 4, tts_kx_Inifile_global)),
            "1:SENTENCE(phrase(minor_phrase(rip(002:w1 002:w2 002:w3))))");
  // One word, no begin symbol.
  TestHeap heap2;
  Chart one(heap2);
  tts_kx_Inifile s = tts_kx_Inifile_global;
  s.beginSymbol[0] = '\0';
  ASSERT_EQ(tts_kx_jparser_set_symbols(&one.parser, &s), 0u);
  one.Word("002", "w", 0);
  EXPECT_EQ(Result(one.Parse(tts_kx_parse_cyk_as_step, 1, s)), "1:SENTENCE(phrase(minor_phrase(rip(002:w))))");
  // The chain and begin nodes show when underscore nodes are not hidden.
  TestHeap heap3;
  Chart shown(heap3);
  s = tts_kx_Inifile_global;
  s.hideUnderscoreNodes = 0;
  ASSERT_EQ(tts_kx_jparser_set_symbols(&shown.parser, &s), 0u);
  shown.Word("_begin", "", 0);
  shown.Words("002", {"a", "b"}, 1);
  // The chain leans to the left: the first _rip holds just the first piece, and each further one
  // joins the chain so far with the next piece. The step's own node then sits on top, and the
  // following step treats that as its single piece.
  EXPECT_EQ(Result(shown.Parse(tts_kx_parse_cyk_as_step, 3, s)),
            "1:SENTENCE(_begin: phrase(_phrase(minor_phrase(_minor_phrase(rip(_rip(_rip(002:a) 002:b)))))))");
}

TEST(JpMethod3, EmptyAgendaEndsWithThatStepsCovering) {
  TestHeap heap;
  Chart c(heap);
  // No rules at all, so after the words are taken the agenda is empty and only the covering can
  // connect them.
  Grammar g({});
  tts_kx_Inifile s = tts_kx_Inifile_global;
  // With the stock limits an empty grammar still passes through every step, as the full-cell test
  // below shows with phrase(minor_phrase(rip(...))). At -1 the parse ends with the covering of the
  // first step, so only rip stands under SENTENCE.
  for (int &t : s.stepTimeLimits) t = -1;
  ASSERT_EQ(tts_kx_jparser_set_symbols(&c.parser, &s), 0u);
  c.Word("_begin", "", 0);
  c.Words("002", {"a", "b"}, 1);
  EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk_as_step, 3, s)), "1:SENTENCE(rip(002:a 002:b))");
}

TEST(JpMethod3, StepsReofferTheirFoundTrees) {
  // Step 0 builds rip and a SENTENCE over it; the SENTENCE found fills the
  // step, its rip goes on to step 1, where minor_phrase and SENTENCE are
  // built by rules of step 1 only; the last step's tree is the output.
  Grammar g({{"rip", "002", "002", 0},
             {"SENTENCE", "", "rip", 0},
             {"minor_phrase", "", "rip", 1},
             {"SENTENCE", "", "minor_phrase", 1},
             {"phrase", "", "002", 1}},  // step 1 rule over words of step 0: never built
            {{nullptr, nullptr, 0}, {nullptr, nullptr, 1}});
  // The third field of an entry is the step in which its rules apply, so entry 0 serves step 0 and
  // entry 1 serves step 1.
  tts_kx_Inifile s = Settings(3);
  s.stepCount = 2;
  for (int &t : s.stepTimeLimits) t = -1;
  s.traceStepMarks = 1;
  for (int parses : {1, 2}) {
    TestHeap heap;
    Chart c(heap);
    // One SENTENCE can be built in step 0. Asking for one moves on to step 1, while asking for two
    // lets the agenda run empty before the count is reached.
    s.stepParseCounts[0] = parses;
    ASSERT_EQ(tts_kx_jparser_set_symbols(&c.parser, &s), 0u);
    c.Words("002", {"a", "b"});
    tts_kx_ParseResult *r = c.Parse(tts_kx_parse_cyk_as_step, 2, s);
    if (parses == 1) {
      EXPECT_EQ(Result(r), "1:SENTENCE(minor_phrase(rip(002:a 002:b)))");
    } else {
      // Step 0 finds one of its two trees and its agenda empties: parsed,
      // but only the last step collects output.
      EXPECT_EQ(Result(r), "1:");
    }
  }
}

TEST(JpMethod3, StepRulesAndConditionsOfInternalNodes) {
  // A condition that never holds guards an internal and a plain result; a
  // rule of step 1 waits. Method 3 tests conditions on plain nodes only and
  // applies a rule only in its own step; method 2 tests every condition.
  const std::string I1 = "#" + std::to_string(Internal());
  const tts_kx_AC_cond_operand x{1, "x"}, y{1, "y"};
  const tts_kx_AC_cond_expression never{2, &x, &y};
  // Entry 0 guards the internal node and "rip" with the false condition, entry 1 lets SENTENCE
  // through in step 0, and entry 2 belongs to step 1, which is never reached with a step count of
  // 1.
  Grammar g({{I1, "002", "002", 0}, {"rip", "002", "002", 0}, {"SENTENCE", "", I1, 1}, {"phrase", "", I1, 2}},
            {{&never, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 1}});
  for (int method : {2, 3}) {
    TestHeap heap;
    Chart c(heap);
    tts_kx_Inifile s = Settings(method);
    s.stepCount = 1;
    for (int &t : s.stepTimeLimits) t = -1;
    ASSERT_EQ(tts_kx_jparser_set_symbols(&c.parser, &s), 0u);
    c.Words("002", {"a", "b"});
    const std::string r = Result(c.Parse(method == 2 ? tts_kx_parse_cyk_as : tts_kx_parse_cyk_as_step, 2, s));
    // Lists the cell over both words in the order of insertion. This shows which nodes were built,
    // even those that the output hides or that belong to no complete parse.
    Strings built;
    for (const tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(c.chart.get(), 0, 1); t != nullptr; t = t->next)
      built.push_back(tts_kx_is_internal(t->symbol) ? "internal" : tts_kx_get_pointer_of_symbol(&tts_kx_SF_symbol_file, t->symbol));
    if (method == 2) {
      EXPECT_EQ(r, "1:");
      EXPECT_EQ(built, Strings{});
    } else {
      // The internal node got in although its condition is false, and SENTENCE was built over it;
      // "rip" failed the same condition and "phrase" belongs to a later step, so neither is in the
      // cell.
      EXPECT_EQ(r, "1:SENTENCE(002:a 002:b)");
      EXPECT_EQ(built, (Strings{"internal", "SENTENCE"}));
    }
  }
}

TEST(JpMethod3, ChainNodeRefusedByAFullCellStaysValid) {
  // Six trees fill cell (0, 0), so the first chain node (unary over a, in
  // a's cell) is refused; the chain above it, and the output copy made two
  // steps later, still go through it.
  TestHeap heap;
  Chart c(heap);
  Grammar g({});
  tts_kx_Inifile s = tts_kx_Inifile_global;
  // The limit applies to trees the parser adds. The word a and the five x words reach it exactly,
  // since Word itself adds without a limit.
  s.treesPerCell = 6;
  s.beginSymbol[0] = '\0';
  ASSERT_EQ(tts_kx_jparser_set_symbols(&c.parser, &s), 0u);
  c.Word("002", "a", 0);
  for (int i = 1; i < 6; ++i) c.Word("011", "x" + std::to_string(i), 0);
  c.Word("002", "b", 1);
  EXPECT_EQ(Result(c.Parse(tts_kx_parse_cyk_as_step, 2, s)), "1:SENTENCE(phrase(minor_phrase(rip(002:a 002:b))))");
  // A refused chain node cannot be freed at once because the next chain node already points to it.
  // It is put on this separate list, which has to hold exactly the one refused node.
  ASSERT_NE(c.chart->kept, nullptr);
  EXPECT_EQ(c.chart->kept->symbol, Sym("_rip"));
  EXPECT_EQ(c.chart->kept->next, nullptr);
  // A cell of one tree refuses every covering node above the words: the
  // next step finds no piece and the parse fails cleanly.
  TestHeap heap2;
  Chart tight(heap2);
  s.treesPerCell = 1;
  tight.Word("002", "a", 0);
  tight.Word("002", "b", 1);
  ASSERT_EQ(tts_kx_jparser_set_symbols(&tight.parser, &s), 0u);
  EXPECT_EQ(Result(tight.Parse(tts_kx_parse_cyk_as_step, 2, s)), "2:");
}

// ---- Output copies ----

TEST(JpOutput, CopiesHideUnderscoreNodesAndKeepAttributes) {
  TestHeap heap;
  Chart c(heap);
  tts_kx_ChartTree *a = c.Word("002", "a", 0), *b = c.Word("011", "b", 1);
  // This node and the ones below live on the stack and are never added to the chart. The chart
  // owns only the two words, which therefore outlive every copy made here.
  tts_kx_ChartTree chain{Sym("_rip"), -1, -1, -1, nullptr, KX_JP_BINARY, a, b, nullptr, 0, 0, 0, 0, 1, 0, nullptr};
  tts_kx_Attribute mood{const_cast<char *>("mood"), const_cast<char *>("calm"), nullptr};
  tts_kx_ChartTree top{Sym("rip"), -1, -1, -1, &mood, KX_JP_UNARY, nullptr, &chain, nullptr, 0, 0, 0, 0, 1, 0, nullptr};
  // The count is one past the last valid symbol number, so no name can be found for it.
  tts_kx_ChartTree unreadable{tts_kx_SF_symbol_file.count, -1, -1, -1, nullptr, KX_JP_UNARY, nullptr, &chain,
                              nullptr, 0, 0, 0, 0, 1, 0, nullptr};
  tts_kx_ChartTree overBad{Sym("phrase"), -1, -1, -1, nullptr, KX_JP_UNARY, nullptr, &unreadable, nullptr,
                           0, 0, 0, 0, 1, 0, nullptr};
  // When the root itself is hidden, its children take its place, so the copy of `chain` is a list
  // of two trees and not a single one.
  const struct {
    int hide, attrs;
    const tts_kx_ChartTree *tree;
    std::string dump;
  } cases[] = {
      {1, 0, &top, "rip(002:a 011:b)"},
      {0, 0, &top, "rip(_rip(002:a 011:b))"},
      {1, 1, &top, "rip{mood=calm}(002:a 011:b)"},
      {1, 0, &chain, "002:a 011:b"},
      {1, 0, &overBad, ""},  // an unreadable symbol yields nothing, nor does a unary node over it
  };
  for (const auto &k : cases) {
    tts_kx_Inifile s = Settings(3);
    s.hideUnderscoreNodes = k.hide;
    s.outputAttributes = k.attrs;
    tts_kx_JpTree *copy = tts_kx_tree_duplicate(k.tree, &s, &c.parser, heap.Engine());
    EXPECT_EQ(Dump(copy), k.dump);
    // Checks the fields only where the first child is a word: not where _rip is shown in between,
    // nor where the words are already at the top level.
    if (copy != nullptr && copy->child != nullptr && copy->child->info != nullptr) {
      std::string fields;
      for (const tts_kx_JpInfo *i = copy->child->info; i != nullptr; i = i->next)
        fields += std::string(i->name) + "=" + i->value + ";";
      EXPECT_EQ(fields, "WORD=a;POS=002;PRON=p;WCOST=1;");
    }
    // Copies have their own blocks and are freed apart from the chart. The call is expected to
    // return 1 for the empty copy of the last case too.
    EXPECT_EQ(tts_kx_jpe_FreeTree(copy, heap.Engine()), 1);
  }
}

TEST(JpOutput, TraceShowsCellsNodesAndWords) {
  TestHeap heap;
  jptest::JpEnv env(heap, 5);
  ASSERT_EQ(env.Open("[word]\nq\t|002|q|1\n"), 0u);
  Chart c(heap);
  // The log and the module are borrowed from env, which is declared before the Chart and so
  // outlives it.
  c.parser.log = env.parser.log;
  c.parser.mod = env.parser.mod;
  tts_kx_ChartTree *a = c.Word("002", "a", 0);
  tts_kx_ChartTree *b = c.Word("011", "b", 1);
  auto *top = tts_kx_heap_New<tts_kx_ChartTree>(heap.Engine());
  *top = tts_kx_ChartTree{Sym("rip"), -1, -1, -1, nullptr, KX_JP_BINARY, a, b, nullptr, 0, 7, 3, 0, 1, 2, nullptr};
  ASSERT_EQ(tts_kx_add_partial_tree_checking_FI(c.chart.get(), top, 0, 1, 0, heap.Engine()), 0u);
  tts_kx_Inifile s = Settings(3);
  s.traceCosts = 1;
  s.traceStepMarks = 1;
  tts_kx_log_intermediate_tree(&c.parser, c.chart.get(), &s);
  EXPECT_TRUE(env.log.HasText("[A*] (0,1) == (0,1)"));
  // The number after the name is the symbol number. The 2 in parentheses and the pair 7,3 are the
  // values given to `top` above.
  EXPECT_TRUE(env.log.HasText("[A*] <rip." + std::to_string(Sym("rip")) + ">(2) [7,3]"));
  // Words are indented under their parent with all their fields. The ".0" relies on 002 being
  // symbol number 0 in the built-in list.
  EXPECT_TRUE(env.log.HasText("[A*]   <002.0>(0) [0,0] WORD:\"a\" POS:\"002\" PRON:\"p\" WCOST:\"1\""));
  tts_kx_JpTree *copy = tts_kx_tree_duplicate(top, &s, &c.parser, heap.Engine());
  tts_kx_log_output_tree(&c.parser, copy, &s);
  // The output trace prints names without symbol numbers, so this line cannot come from the chart
  // trace made before.
  EXPECT_TRUE(env.log.HasText("[A*]   <011> WORD:\"b\""));
  tts_kx_jpe_FreeTree(copy, heap.Engine());
}

// ---- Fault sweeps ----

struct SweepCase {
  const char *what;
  Chart::Method method;
  int parseMethod;
};

// Runs each method again and again, making the n-th allocation fail, until a run gets through
// without reaching the n-th one. That covers every allocation of the parse in turn.
TEST(JpChartFaults, EveryMethodFailsCleanly) {
  const SweepCase cases[] = {{"cyk", tts_kx_parse_cyk, 1},
                             {"agenda", tts_kx_parse_cyk_as, 2},
                             {"steps", tts_kx_parse_cyk_as_step, 3}};
  for (const auto &k : cases) {
    Grammar g({{"rip", "002", "002", 0, 1, 1},
               {"SENTENCE", "rip", "002", 0, 1, 1},
               {"SENTENCE", "002", "rip", 0, 1, 1},
               {"SENTENCE", "", "rip", 0, 2, 0}},
              {{nullptr, nullptr, 0}});
    bool succeeded = false;
    // The bound only keeps a parse that never gets through from looping forever; the check after
    // the loop reports that case.
    for (long n = 1; n < 3000 && !succeeded; ++n) {
      TestHeap heap;
      {
        // The inner scope ends the Chart before the blocks are counted, so what is left on the
        // heap afterwards is a leak of the parse or of its cleanup.
        Chart c(heap);
        tts_kx_Inifile s = k.parseMethod == 3 ? tts_kx_Inifile_global : Settings(k.parseMethod);
        ASSERT_EQ(tts_kx_jparser_set_symbols(&c.parser, &s), 0u);
        if (k.parseMethod == 3) c.Word("_begin", "", 0);
        const int shift = k.parseMethod == 3 ? 1 : 0;
        c.Words("002", {"a", "b", "c"}, shift);
        // Set only now, so the words and the symbols are built without a fault and n counts from
        // the start of the parse.
        heap.FailAt(n);
        tts_kx_ParseResult *r = c.Parse(k.method, 3 + shift, s);
        // Read before the fault is switched off again, so that freeing the chart and the result
        // runs under normal conditions.
        const bool failed = heap.Failed();
        heap.FailAt(0);
        if (!failed) {
          ASSERT_NE(r, nullptr);
          EXPECT_EQ(r->status, 1) << k.what;
          succeeded = true;
        } else if (r != nullptr) {
          // After a fault a null result, a failed status and a finished parse are all accepted;
          // what must hold in each case is that nothing leaks.
          EXPECT_TRUE(r->status == 1 || r->status == 2) << k.what << " " << n;
        }
      }
      EXPECT_EQ(heap.LiveBlocks(), 0u) << k.what << " " << n;
    }
    EXPECT_TRUE(succeeded) << k.what;
  }
}

// A unary cycle in the data stops at the tree bound.
TEST(JpChartFaults, UnaryCycleStopsAtTheTreeBound) {
  // Each new node has a different child, so the check for equal trees never stops the cycle 002,
  // rip, 002, and the cell would grow without end. Only the bound of 50 trees ends it, and the
  // result is a failure instead of a partial parse.
  Grammar g({{"rip", "", "002"}, {"002", "", "rip"}});
  TestHeap heap;
  Chart c(heap);
  c.chart->treeLimit = 50;
  c.Word("002", "a", 0);
  tts_kx_ParseResult *r = c.Parse(tts_kx_parse_cyk, 1, Settings(1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 2);
  EXPECT_EQ(c.chart->trees, 50);
}

}  // namespace
