// The symbol table over five builder lexica: names and ids, special ids,
// grapheme caches, properties, accent patterns, W&Z+ phones and the
// notation of constituents with features.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/morphosyntax/kbsymtab.h"
#include "mosynt_fixture.h"
#include "tools/mosynt_lex_builder.h"

namespace {

using mstest::Env;

// Phone ids follow this order from 1.
kxtools::SymbolTables Tables() {
  // Every id in the tests is a position in these lists, counted from 1: "{xy}" is phone 9, "VP"
  // constituent 3, "PL" atom 3. An entry put in the middle shifts the numbers expected further
  // down, so new ones belong at the end.
  kxtools::SymbolTables t;
  t.phones = {"a", "b", "{#ACC0}", "{#ACC1}", "{#ACC2}", "{#ACC3}", "{#ACC4}", "_", "{xy}", "{c9}", ".", "'"};
  t.constituents = {"NP", "NP:SG:MASC:", "VP", "*", "%", "ADJ"};
  // A to H are there to overrun a feature list: together with SG and PL they make ten features in
  // one constituent.
  t.atoms = {"SG", "MASC", "PL", "A", "B", "C", "D", "E", "F", "G", "H"};
  // The last two names have seven and eight characters, one on each side of the longest name the
  // cache keeps.
  t.graphemes = {"a", "b", "#", "abcdefg", "abcdefgh"};
  // Symbol 1 (NP): MAXACC featured twice, plain once; ACCPAT two patterns.
  t.properties = {{":1(SG,MASC):MAXACC", "5"}, {":1(SG,MASC):MAXACC", "6"}, {":1:MAXACC", "2"},
                  {":1:ACCPAT", "NP(*, %(3), VP)"}, {":1:ACCPAT", "12"}, {":3:QUESTTYPE", "x"}};
  return t;
}

// A symbol table loaded over its own environment. The destructor body unloads the table while the
// environment member is still alive, since members are destroyed after it.
struct Table {
  explicit Table(bool cache = false, const kxtools::SymbolTables &tables = Tables()) {
    EXPECT_EQ(t.Open(), 0u);
    kxtest::AddMosyntKnowledge(t.env.files, tables);
    // The result is stored rather than asserted because fatal gtest assertions cannot be used in a
    // constructor. Tests therefore assert rc before they touch the table pointer.
    rc = tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, cache ? 1 : 0);
  }
  ~Table() {
    // After a failed load the pointer is null, and unloading a null table returns an error, so
    // that case is skipped.
    if (table != nullptr) {
      EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
    }
  }
  // Calls one of the id-to-name functions. The buffer is filled with 'z' and is one byte longer
  // than the length passed on, so an empty result means the callee wrote a terminator.
  std::string Name(void (*fn)(KbSymTab *, TAMR_S32, char *, TAMR_S32), TAMR_S32 id, TAMR_S32 length = 101) {
    std::vector<char> buffer((size_t)length + 1, 'z');
    fn(table, id, buffer.data(), length);
    return buffer.data();
  }
  Env t;
  KbSymTab *table = nullptr;
  TAMR_ERROR rc = 0;
};

TEST(MosyntSymTab, NamesAndIdsEachWay) {
  Table s;
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(tts_kx_kbsymtab_KnownPhonId(s.table, "{xy}"), 9);
  EXPECT_EQ(tts_kx_kbsymtab_KnownPhonId(s.table, "{x"), 0);  // a prefix of a stored name
  EXPECT_EQ(tts_kx_kbsymtab_KnownConsId(s.table, "VP"), 3);
  EXPECT_EQ(tts_kx_kbsymtab_KnownAtomId(s.table, "PL"), 3);
  EXPECT_EQ(tts_kx_kbsymtab_KnownGraphId(s.table, "#"), 3);
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_PhonSymString, 9), "{xy}");
  // A size of 3 holds two characters and the terminator, so "{xy}" is cut to "{x".
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_PhonSymString, 9, 3), "{x");
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_ConsSymString, 2), "NP:SG:MASC:");
  // No atom has id 77; an unknown id gives an empty name.
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_AtomSymString, 77), "");
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_GraphSymString, 5), "abcdefgh");
  EXPECT_EQ(tts_kx_kbsymtab_WZPlusMode(s.table), 1u);
}

TEST(MosyntSymTab, SpecialIds) {
  Table s;
  ASSERT_EQ(s.rc, 0u);
  // Levels are clamped to 0 to 4 before the lookup: -3 becomes 0 and gives phone 3, 2 gives phone
  // 5, and 7 becomes 4 and gives phone 7.
  EXPECT_EQ(tts_kx_kbsymtab_AccId(s.table, -3), 3);  // "{#ACC0}"
  EXPECT_EQ(tts_kx_kbsymtab_AccId(s.table, 2), 5);
  EXPECT_EQ(tts_kx_kbsymtab_AccId(s.table, 7), 7);  // "{#ACC4}"
  EXPECT_EQ(tts_kx_kbsymtab_WordSepId(s.table), 8);
  // Both word separators resolve to "_" in this table, as both syllable separators below resolve
  // to ".".
  EXPECT_EQ(tts_kx_kbsymtab_WordSep2Id(s.table), 8);
  EXPECT_EQ(tts_kx_kbsymtab_SyllSepId(s.table), 11);
  EXPECT_EQ(tts_kx_kbsymtab_IPASyllSepId(s.table), 11);
  EXPECT_EQ(tts_kx_kbsymtab_PrimAccId(s.table), 12);
  EXPECT_EQ(tts_kx_kbsymtab_GraphTermId(s.table), 3);
  EXPECT_EQ(tts_kx_kbsymtab_StarConsId(s.table), 4);
  EXPECT_EQ(tts_kx_kbsymtab_WildConsId(s.table), 5);
  EXPECT_EQ(tts_kx_kbsymtab_Star2ConsId(s.table), 0);  // missing symbols give 0
  EXPECT_EQ(tts_kx_kbsymtab_PhonTermId(s.table), 0);
  // Starting from -1 shows that the 0 was written by the call and not left over.
  TAMR_S32 id = -1;
  EXPECT_EQ(tts_kx_mosyntkbsymtab_PhrSepPause2Id(s.t.Context(), s.table, &id), 0u);
  EXPECT_EQ(id, 0);
  // The variant with a context clamps too: level 9 ends at 4, phone 7. Its result comes back
  // through the pointer, as the return value carries the error.
  EXPECT_EQ(tts_kx_mosyntkbsymtab_AccId(s.t.Context(), s.table, 9, &id), 0u);
  EXPECT_EQ(id, 7);
}

TEST(MosyntSymTab, GraphemeCachesAndTheirBypass) {
  Table s(true);
  ASSERT_EQ(s.rc, 0u);
  // With the grapheme table taken away, only the caches can answer.
  KbLex *graphemes = s.table->tables[KX_SYMTAB_GRAPH];
  // The lexicon pointer is saved above and must be put back before the test ends, or the unload in
  // the destructor would not find it.
  s.table->tables[KX_SYMTAB_GRAPH] = nullptr;
  EXPECT_EQ(tts_kx_kbsymtab_KnownGraphId(s.table, "b"), 2);
  // "ab" is no grapheme of this table, and with the lexicon gone the lookup still ends in a plain
  // 0.
  EXPECT_EQ(tts_kx_kbsymtab_KnownGraphId(s.table, "ab"), 0);
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_GraphSymString, 4, 9), "abcdefg");
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_GraphSymString, 4, 8), "");  // a buffer of 8 or less bypasses it
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_GraphSymString, 5, 20), "");  // names of 8 characters are not cached
  s.table->tables[KX_SYMTAB_GRAPH] = graphemes;
  // The same call with size 8 now succeeds: the lexicon is back, and seven characters plus the
  // terminator just fit.
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_GraphSymString, 4, 8), "abcdefg");
  EXPECT_EQ(s.Name(tts_kx_kbsymtab_GraphSymString, 5, 20), "abcdefgh");

  // The counterpart without caches: the same lookup of "b" that gave 2 above gives 0 once the
  // lexicon is gone.
  Table plain(false);
  ASSERT_EQ(plain.rc, 0u);
  KbLex *own = plain.table->tables[KX_SYMTAB_GRAPH];
  plain.table->tables[KX_SYMTAB_GRAPH] = nullptr;
  EXPECT_EQ(tts_kx_kbsymtab_KnownGraphId(plain.table, "b"), 0);
  plain.table->tables[KX_SYMTAB_GRAPH] = own;
}

TEST(MosyntSymTab, IntegerPropertiesFeaturedThenPlain) {
  Table s;
  ASSERT_EQ(s.rc, 0u);
  EXPECT_TRUE(tts_kx_kbsymtab_PropTabAvailable(s.table));
  // A lookup without features takes the plain entry, 2, and passes over the 5 and 6 stored for
  // (SG,MASC).
  EXPECT_EQ(tts_kx_kbsymtab_IntPropValue(s.table, 1, KX_PROP_MAXACC), 2);
  EXPECT_EQ(tts_kx_kbsymtab_IntPropValue(s.table, 3, KX_PROP_MAXACC), -1);
  EXPECT_TRUE(tts_kx_kbsymtab_HasIntPropValue(s.table, 1, KX_PROP_MAXACC, 2));
  // -1 stands for "no value" and is not itself a value, so asking whether the property equals -1
  // is false for a symbol that lacks it.
  EXPECT_FALSE(tts_kx_kbsymtab_HasIntPropValue(s.table, 3, KX_PROP_MAXACC, -1));
  // Feature values are stored as negated atom ids, so -1 is SG and -2 is MASC; positive entries
  // are variable numbers.
  const FeatList features{2, {-1, -2}};  // (SG,MASC)
  KbIntPropIter it;
  std::vector<TAMR_S32> values;
  TAMR_S32 v = 0;
  tts_kx_kbsymtab_GetFeatMatchedFirstIntPropVal(s.table, 1, &features, KX_PROP_MAXACC, &it, &v);
  // -1 ends the iteration. The size bound keeps a broken iterator from looping for ever.
  while (v != -1 && values.size() < 10) {
    values.push_back(v);
    tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(&it, &v);
  }
  // Featured values come first in stored order, 5 then 6, and the plain 2 follows.
  EXPECT_EQ(values, (std::vector<TAMR_S32>{5, 6, 2}));
  // Stepping an exhausted iterator again is allowed and stays at -1.
  tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(&it, &v);
  EXPECT_EQ(v, -1);
  const FeatList other{1, {-3}};  // (PL): only the general value
  tts_kx_kbsymtab_GetFeatMatchedFirstIntPropVal(s.table, 1, &other, KX_PROP_MAXACC, &it, &v);
  EXPECT_EQ(v, 2);
  tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(&it, &v);
  EXPECT_EQ(v, -1);
  EXPECT_STREQ(tts_kx_kbsymtab_PropName(9), "USECORRACCENTUATION");
  EXPECT_STREQ(tts_kx_kbsymtab_PropName(10), "");
}

// The tree as text: symbol or number, children in brackets.
std::string Show(const AccPatNode *n) {
  // Siblings are joined by commas and a child list is shown by recursion. Symbol 0 marks a number
  // node, which is written with "#" to tell it from a symbol id.
  std::string out;
  for (; n != nullptr; n = n->next) {
    if (!out.empty()) out += ",";
    out += n->symbol != 0 ? std::to_string(n->symbol) : "#" + std::to_string(n->number);
    if (n->child != nullptr) out += "(" + Show(n->child) + ")";
  }
  return out;
}

TEST(MosyntSymTab, AccentPatternsParsedIntoTrees) {
  Table s;
  ASSERT_EQ(s.rc, 0u);
  KbAccPatIter it;
  AccPatNode *pattern = nullptr;
  tts_kx_kbsymtab_GetFirstAccPatVal(s.table, 1, KX_PROP_ACCPAT, &it, &pattern);
  // "NP(*, %(3), VP)" has symbols 1, 4, 5 and 3, while the 3 inside the inner brackets is a number
  // and not a constituent, hence "#3".
  EXPECT_EQ(Show(pattern), "1(4,5(#3),3)");
  // A pattern handed out belongs to the caller, who disposes of it before taking the next;
  // disposal also clears the pointer.
  tts_kx_kbsymtab_DisposeAccPat(s.table, &pattern);
  EXPECT_EQ(pattern, nullptr);
  tts_kx_kbsymtab_GetNextAccPatVal(&it, &pattern);
  EXPECT_EQ(Show(pattern), "#12");
  tts_kx_kbsymtab_DisposeAccPat(s.table, &pattern);
  // Symbol 1 has two patterns, so the third request gives null, the end mark of this iterator.
  tts_kx_kbsymtab_GetNextAccPatVal(&it, &pattern);
  EXPECT_EQ(pattern, nullptr);
  tts_kx_kbsymtab_GetFirstAccPatVal(s.table, 2, KX_PROP_ACCPAT, &it, &pattern);
  EXPECT_EQ(pattern, nullptr);
}

TEST(MosyntSymTab, WzPlusPhonesWithComplexPhones) {
  Table s;
  ASSERT_EQ(s.rc, 0u);
  struct Case {
    std::string text;
    // The size told to the reader; the real buffer always has 16 bytes. "{xy}" needs five with its
    // terminator, so a size of 4 yields no phone at all.
    TAMR_S32 size;
    std::vector<std::string> phones;
  };
  const Case cases[] = {
      {"{xy}a", 16, {"{xy}", "a"}},
      {"{xy}a", 4, {}},                // a buffer of exactly the phone's length
      {"b{xy}", 16, {"b", "{xy}"}},    // the complex phone ends the symbol before it
      {" a  b", 16, {"a", "b"}},
      {"a{zz}", 16, {"a{", "z", "z}"}},  // "{zz}" is no phone: the reader's extents
  };
  for (const Case &c : cases) {
    std::vector<std::string> phones;
    // The reader advances this position itself, so repeated calls walk through the text until ok
    // becomes 0.
    TAMR_S32 pos = 0;
    for (int guard = 0; guard < 10; ++guard) {
      // Both outputs start with stale values, so the end of the text is recognised only if the
      // reader sets the flag and empties the buffer.
      char buffer[16] = "zz";
      uint8_t ok = 9;
      tts_kx_kbsymtab_GetWzPlusPhone(s.table, c.text.data(), (TAMR_S32)c.text.size(), &pos, buffer, c.size, &ok);
      if (!ok) {
        EXPECT_STREQ(buffer, "");
        break;
      }
      phones.push_back(buffer);
    }
    EXPECT_EQ(phones, c.phones) << c.text;
  }
}

TEST(MosyntSymTab, ConstituentNotation) {
  struct Case {
    const char *expanded, *compressed;
  };
  // Each pair is converted in place to the colon form and back. Empty brackets vanish in the
  // compressed form and return on expansion.
  for (const Case &c : {Case{"NP(SG,MASC)", "NP:SG:MASC:"}, Case{"NP()", "NP"}, Case{"NP(A)", "NP:A:"}}) {
    char buffer[32];
    std::strcpy(buffer, c.expanded);
    tts_kx_mosyntkbsymtab_ConsFeatToComprConsFeatStr(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.compressed);
    tts_kx_mosyntkbsymtab_ComprConsFeatToConsFeatStr(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.expanded);
  }
  // "NP()" needs five bytes with its terminator. Told of only four, the conversion leaves the text
  // as it was.
  char tight[5] = "NP";
  tts_kx_mosyntkbsymtab_ComprConsFeatToConsFeatStr(tight, 4);  // no room for "()"
  EXPECT_STREQ(tight, "NP");

  Table s;
  ASSERT_EQ(s.rc, 0u);
  MosyntContext *c = s.t.Context();
  char out[64] = "";
  // The append position is carried from call to call, so the second constituent lands directly
  // behind the first.
  TAMR_S32 at = 0;
  // A positive entry is a variable: 4 is written "?4" between the atoms SG and MASC.
  const FeatList features{3, {-1, 4, -2}};
  ASSERT_EQ(tts_kx_mosyntkbsymtab_AppConsFeatToString(c, s.table, 3, &features, out, sizeof out, &at), 0u);
  ASSERT_EQ(tts_kx_mosyntkbsymtab_AppDecomprConsToString(c, s.table, 2, out, sizeof out, &at), 0u);
  EXPECT_STREQ(out, "VP(SG,?4,MASC)NP(SG,MASC)");
  TAMR_S32 cons = 0;
  FeatList decompressed{};
  // Constituent 2 is the compressed name "NP:SG:MASC:", which splits into constituent 1 and the
  // features -1 and -2.
  ASSERT_EQ(tts_kx_mosyntkbsymtab_DecompressCons(c, s.table, 2, &cons, &decompressed), 0u);
  EXPECT_EQ(cons, 1);
  ASSERT_EQ(decompressed.count, 2);
  EXPECT_EQ(decompressed.v[0], -1);
  EXPECT_EQ(decompressed.v[1], -2);
  EXPECT_TRUE(s.t.Lines().empty());
}

TEST(MosyntSymTab, ConstituentsWithFeaturesFromText) {
  struct Case {
    std::string text;
    bool variables;
    TAMR_S32 cons;
    // Negated atom ids, positive variable numbers, and 0 for a feature that could not be resolved.
    // Of ten features the first nine are kept and the tenth is dropped.
    std::vector<TAMR_S16> features;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {" np ( sg , ?3 ) x", true, 1, {-1, 3}, {}},
      {"vp", true, 3, {}, {}},
      {"vp()", true, 3, {}, {}},
      {"xx(sg)", true, 0, {-1}, {"*** error: unknown constituent symbol 'XX'"}},
      {"np(zz)", true, 1, {0}, {"*** error: unknown feature value 'ZZ'"}},
      {"np(?50)", true, 1, {0}, {"*** error: illegal variable number '50'"}},
      {"np(?3)", false, 1, {0}, {"*** error: variables are not allowed as features'"}},
      {"np(a,b,c,d,e,f,g,h,sg,pl)", true, 1, {-4, -5, -6, -7, -8, -9, -10, -11, -1},
       {"*** error: too many features in 'np(a,b,c,d,e,f,g,h,sg,pl)'"}},
      {"np(sg", true, 1, {-1}, {}},
  };
  for (const Case &c : cases) {
    // A fresh table for each case keeps the log lines of one text out of the next comparison.
    Table s;
    ASSERT_EQ(s.rc, 0u);
    TAMR_S32 pos = 0, cons = -1;
    FeatList f{};
    // Bad text is no failure of the call: it returns 0 and reports the problem as a log line.
    // Names match in capitals, so "np" finds "NP" and "xx" is reported as 'XX'.
    ASSERT_EQ(tts_kx_mosyntkbsymtab_GetConsFeatFromString(s.t.Context(), s.table, c.variables ? 1 : 0, c.text.data(),
                                                          (TAMR_S32)c.text.size(), &pos, &cons, &f),
              0u);
    EXPECT_EQ(cons, c.cons) << c.text;
    EXPECT_EQ(std::vector<TAMR_S16>(f.v, f.v + f.count), c.features) << c.text;
    EXPECT_EQ(s.t.Lines(), c.lines) << c.text;
  }
}

TEST(MosyntSymTab, LoadingFailuresLeaveNothing) {
  {
    // A table of another kind in its first chunk is absent, not an error.
    Env t;
    ASSERT_EQ(t.Open(), 0u);
    kxtest::AddMosyntKnowledge(t.env.files, Tables());
    // Replaces the property lexicon with one whose chunk name does not match.
    t.env.files.Add(kxtest::MosyntLexName(7), kxtools::BuildLexFile(7, std::vector<kxtools::LexFileEntry>{}, "XXXX"));
    KbSymTab *table = nullptr;
    ASSERT_EQ(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 1), 0u);
    EXPECT_FALSE(tts_kx_kbsymtab_PropTabAvailable(table));
    EXPECT_EQ(tts_kx_kbsymtab_IntPropValue(table, 1, KX_PROP_MAXACC), -1);
    EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
    EXPECT_EQ(table, nullptr);
    // The first unload cleared the pointer, so a second one gets the same error as a null
    // argument.
    EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0x8d602007u);
    EXPECT_EQ(tts_kx_kbsymtab_UnloadData(nullptr), 0x8d602007u);
  }
  {
    // A missing atom table fails the load.
    Env t;
    ASSERT_EQ(t.Open(), 0u);
    kxtest::AddMosyntKnowledge(t.env.files, Tables());
    t.env.files.Remove(kxtest::MosyntLexName(5));
    // A junk pointer value that must not survive: a failed load has to set the output to null.
    KbSymTab *table = reinterpret_cast<KbSymTab *>(1);
    EXPECT_NE(tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 1), 0u);
    EXPECT_EQ(table, nullptr);
  }
  // Failing each allocation in turn: an error or a table, nothing leaked.
  for (int n = 1;; ++n) {
    Env t;
    ASSERT_EQ(t.Open(), 0u);
    kxtest::AddMosyntKnowledge(t.env.files, Tables());
    KbSymTab *table = nullptr;
    // Armed only after the environment and files are set up, so n counts allocations of the load
    // itself.
    t.heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_kbsymtab_LoadData(t.env.Handle(), &table, 1);
    t.heap.FailAt(0);
    // The first load that succeeds ends the loop, once its table has been tried and unloaded.
    if (e == 0) {
      EXPECT_EQ(tts_kx_kbsymtab_KnownPhonId(table, "b"), 2);
      tts_kx_kbsymtab_UnloadData(&table);
      break;
    }
    EXPECT_EQ(table, nullptr);
    // Stops the loop should no load ever succeed.
    ASSERT_LT(n, 200);
  }
}

}  // namespace
