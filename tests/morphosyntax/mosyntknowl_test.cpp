// Feature unification with variables and the readers of phones, accents,
// boundaries and phrase types, and the punctuation classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntknowl.h"
#include "mosynt_fixture.h"
#include "tools/mosynt_lex_builder.h"

namespace {

using mstest::Env;

// Checks feature unification, the string readers and the punctuation classes against a small
// symbol table. Feature lists are written as vectors, turned into the fixed-size form here and
// read back with `V`. The fixture loads the table and creates one binding descriptor per test.
// Several unifications run on that same descriptor, so each has to leave it without bindings or it
// would affect the next. Errors in the data show up as exact trace lines, usually next to a call
// that still returns 0.
FeatList L(std::vector<TAMR_S16> values) {
  FeatList f{};
  f.count = (TAMR_S16)values.size();
  for (size_t i = 0; i < values.size(); ++i) f.v[i] = values[i];
  return f;
}
std::vector<TAMR_S16> V(const FeatList &f) { return std::vector<TAMR_S16>(f.v, f.v + f.count); }

// Atoms: x = -1, y = -2 (ids 1 and 2); variables are 0 and up.
constexpr TAMR_S16 X = -1, Y = -2;

// The position in each list fixes a symbol's number, counted from 1: phone "a" is 1, "{c9}" is 2
// and "{xy}" is 3. The expectations below rely on that order.
struct Knowl : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(t.Open(), 0u);
    kxtools::SymbolTables tables;
    tables.phones = {"a", "{c9}", "{xy}"};
    tables.atoms = {"x", "y"};
    tables.constituents = {"NP"};
    kxtest::AddMosyntKnowledge(t.env.files, tables);
    // The symbol files must be registered before this load, which reads them from the environment.
    ASSERT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 0), 0u);
    ASSERT_EQ(tts_kx_mosyntknowl_NewBindingDesc(t.Context(), &desc), 0u);
  }
  void TearDown() override {
    // Disposal takes the address of the pointer and clears it. It runs while the environment that
    // supplied its context is still open.
    EXPECT_EQ(tts_kx_mosyntknowl_DisposeBindingDesc(t.Context(), &desc), 0u);
    EXPECT_EQ(desc, nullptr);
    tts_kx_kbsymtab_UnloadData(&table);
  }
  Env t;
  KbSymTab *table = nullptr;
  MosyntBindingDesc *desc = nullptr;
};

TEST_F(Knowl, UnificationWithReturnedFeatures) {
  // `a` and `b` are the lists to unify, `r` is the list to return and `s` is that list with its
  // bound variables replaced. Variables in `a` and `r` share a scope; those in `b` have their own.
  // With a = {1, 1} and b = {x, x}, variable 1 is bound to x, so r = {1} comes back as {x}.
  struct Case {
    const char *what;
    std::vector<TAMR_S16> a, b, r;
    bool ok;
    std::vector<TAMR_S16> s;
  };
  const Case cases[] = {
      {"repeated variable, different atoms", {1, 1}, {X, Y}, {1}, false, {}},
      {"repeated variable, same atoms", {1, 1}, {X, X}, {1}, true, {X}},
      {"two variables stay unbound", {2}, {3}, {2}, true, {2}},
      {"B's variable takes A's atom", {X, Y}, {0, 0}, {}, false, {}},
      {"B's variables bind in its own scope", {X, Y}, {0, 1}, {X}, true, {X}},
      {"counts differ", {X}, {X, X}, {}, false, {}},
      {"two empty lists", {}, {}, {}, true, {}},
      {"atoms in the returned list", {1}, {Y}, {X, 1}, true, {X, Y}},
  };
  for (const Case &c : cases) {
    const FeatList a = L(c.a), b = L(c.b), r = L(c.r);
    FeatList s{};
    // Starts at a value that is neither 0 nor 1, so a call that forgot to set the flag would fail
    // the comparison.
    uint8_t ok = 9;
    ASSERT_EQ(tts_kx_mosyntknowl_Unif(t.Context(), table, 0, desc, &a, &b, &r, &s, &ok), 0u) << c.what;
    EXPECT_EQ(ok, c.ok ? 1 : 0) << c.what;
    // The returned list is compared only after a success; nothing is expected of its content after
    // a failure.
    if (c.ok) {
      EXPECT_EQ(V(s), c.s) << c.what;
    }
    // The bindings are cleared after every attempt.
    EXPECT_EQ(desc->trailCount, 0) << c.what;
    // A cell that holds its own index is unbound, so a cleared descriptor reads 0, 1, 2 and so on.
    for (TAMR_S32 i = 0; i < KX_BIND_CELLS; ++i) ASSERT_EQ(desc->cell[i], i) << c.what;
  }
  // The 0 passed after the table keeps the trace silent, for failed attempts too.
  EXPECT_TRUE(t.Lines().empty());
}

TEST_F(Knowl, ReturnedVariablesOutsideTheScope) {
  // Variable 1 is in scope but meets only another variable, so it returns as itself. Variable 60
  // lies outside the scope and becomes 0 with a message, yet the unification still counts as a
  // success.
  const FeatList a = L({1}), b = L({2}), r = L({1, 60});
  FeatList s{};
  uint8_t ok = 0;
  ASSERT_EQ(tts_kx_mosyntknowl_Unif(t.Context(), table, 0, desc, &a, &b, &r, &s, &ok), 0u);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(V(s), (std::vector<TAMR_S16>{1, 0}));
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"***** internal error: returned variable exceeds scope"}));
}

TEST_F(Knowl, TwoUnificationsAndTheirTrace) {
  // Variable 1 occurs in both `a1` and `a2` and is shared between the two pairs. The first pair
  // binds it to x, and variable 0 of `b2` then takes x as well, so the returned list is {x}.
  const FeatList a1 = L({1}), b1 = L({X}), a2 = L({1}), b2 = L({0}), r = L({1});
  FeatList s{};
  uint8_t ok = 0;
  ASSERT_EQ(tts_kx_mosyntknowl_Unif2(t.Context(), table, 3, desc, &a1, &b1, &a2, &b2, &r, &s, &ok), 0u);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(V(s), (std::vector<TAMR_S16>{X}));
  const FeatList y = L({Y});
  // The first pair binds variable 1 to x again, so the second pair compares x with y and the whole
  // call fails.
  ASSERT_EQ(tts_kx_mosyntknowl_Unif2(t.Context(), table, 3, desc, &a1, &b1, &a2, &y, &r, &s, &ok), 0u);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(desc->trailCount, 0);
  // The level 3 passed above turns the trace on. Variables print as "?" and their number, atoms by
  // name.
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"      unifying sc1A(?1)/sc1B(x) and sc2A(?1)/sc2B(?0)",
                                                 "      returning (?1) as (x)",
                                                 "      unifying sc1A(?1)/sc1B(x) and sc2A(?1)/sc2B(y)",
                                                 "      failed"}));
  uint8_t unifiable = 0;
  ASSERT_EQ(tts_kx_mosyntknowl_CheckUnifiable(t.Context(), &a1, &b1, &unifiable), 0u);
  EXPECT_EQ(unifiable, 1);
  // Two different atoms cannot be unified, while the variable in the call before could take the
  // atom.
  ASSERT_EQ(tts_kx_mosyntknowl_CheckUnifiable(t.Context(), &b1, &y, &unifiable), 0u);
  EXPECT_EQ(unifiable, 0);
}

TEST_F(Knowl, ListsCompareAndCopy) {
  const FeatList a = L({X, Y, 3}), same = L({X, Y, 3}), last = L({X, Y, 4}), shorter = L({X, Y});
  EXPECT_EQ(tts_kx_mosyntknowl_DiffFeat(t.Context(), &a, &same), 0);
  // Variables are compared by number: 3 and 4 make the lists different although the two could be
  // unified.
  EXPECT_EQ(tts_kx_mosyntknowl_DiffFeat(t.Context(), &a, &last), 1);
  // The shorter list is a prefix of the longer one, so only the count tells them apart.
  EXPECT_EQ(tts_kx_mosyntknowl_DiffFeat(t.Context(), &a, &shorter), 1);
  FeatList copy{};
  tts_kx_mosyntknowl_CopyFeatList(&a, &copy);
  EXPECT_EQ(V(copy), V(a));
  // Passing null has to be harmless; the check is simply that the call returns.
  tts_kx_mosyntknowl_ClearBindings(nullptr);
}

TEST_F(Knowl, AccentBoundaryAndPhraseTypeReaders) {
  struct Case {
    std::string text;
    // Wraps readers with the same shape: each returns the position it stopped at and stores its
    // value through the last pointer. The lambdas capture nothing, so they convert to this type.
    TAMR_S32 (*read)(MosyntContext *, const std::string &, TAMR_S32 *);
    TAMR_S32 value, end;
  };
  const auto accent = [](MosyntContext *c, const std::string &s, TAMR_S32 *v) {
    TAMR_S32 pos = 0;
    tts_kx_mosyntknowl_GetAccentFromString(c, s.data(), (TAMR_S32)s.size(), &pos, v);
    return pos;
  };
  const auto bound = [](MosyntContext *c, const std::string &s, TAMR_S32 *v) {
    TAMR_S32 pos = 0;
    tts_kx_mosyntknowl_GetPhraseBoundFromString(c, s.data(), (TAMR_S32)s.size(), &pos, v);
    return pos;
  };
  const auto type = [](MosyntContext *c, const std::string &s, TAMR_S32 *v) {
    TAMR_S32 pos = 0;
    tts_kx_mosyntknowl_GetPhraseTypeFromString(c, s.data(), (TAMR_S32)s.size(), &pos, v);
    return pos;
  };
  // For " [2]x" the blank and the three characters "[2]" are consumed, so the end is 4, in front
  // of x. Text with nothing left to read gives -1 for accents and boundaries. An unknown phrase
  // type gives 0 with a message, and its closing bracket is still consumed.
  const Case cases[] = {
      {" [2]x", accent, 2, 4}, {"", accent, -1, 0},  {"#{3}", bound, 3, 4},
      {"  ", bound, -1, 2},    {"(AF)", type, 8, 4}, {"(ai)", type, 6, 4},
      {"(P)", type, 1, 3},     {"(E)", type, 9, 3},  {"(Q)", type, 0, 3},
  };
  for (const Case &c : cases) {
    TAMR_S32 value = 99;
    EXPECT_EQ(c.read(t.Context(), c.text, &value), c.end) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"***** illegal phrase type 'Q'"}));
}

TEST_F(Knowl, PhonesAndControlCharacters) {
  const std::string text = std::string(" a\t{xy}\x01", 8) + "q";
  TAMR_S32 pos = 0, phone = -1;
  std::vector<TAMR_S32> phones;
  // The second condition ends the loop if the reader stops advancing.
  while (pos < (TAMR_S32)text.size() && phones.size() < 10) {
    ASSERT_EQ(tts_kx_mosyntknowl_GetPhoneFromString(t.Context(), table, text.data(), (TAMR_S32)text.size(), &pos,
                                                    &phone),
              0u);
    phones.push_back(phone);
  }
  // a, tab as "{c9}", the complex phone, an unknown control character, an
  // unknown phone.
  EXPECT_EQ(phones, (std::vector<TAMR_S32>{1, 2, 3, 0, 0}));
  // Both failures yield phone 0 and a return code of 0, so only these messages tell them apart.
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"***** error in conversion of control character 1 to symbol",
                                                 "***** unknown phone 'q'"}));
}

TEST_F(Knowl, PunctuationClasses) {
  struct Case {
    char c;
    TAMR_S32 type;
  };
  // The last entry is a byte above 0x7F, which is negative where `char` is signed; it has to fall
  // into class 0 like other characters without a class.
  for (const Case &c : {Case{',', 1}, Case{':', 1}, Case{';', 1}, Case{'.', 9}, Case{'?', 10}, Case{'!', 11},
                        Case{'-', 0}, Case{'(', 0}, Case{'a', 0}, Case{'\xBF', 0}}) {
    EXPECT_EQ(tts_kx_mosyntknowl_OrthPunctType(t.Context(), c.c), c.type) << c.c;
  }
  // These two predicates take a class number from the lookup above, not a character.
  EXPECT_TRUE(tts_kx_mosyntknowl_IsIntraSentPunct(t.Context(), 1));
  EXPECT_FALSE(tts_kx_mosyntknowl_IsIntraSentPunct(t.Context(), 9));
  EXPECT_TRUE(tts_kx_mosyntknowl_IsSentFinalPunct(t.Context(), 11));
  EXPECT_FALSE(tts_kx_mosyntknowl_IsSentFinalPunct(t.Context(), 0));
}

}  // namespace
