// The morpho-syntax entry points over the toy language, one group per
// family: word analysis and its readings, the W&Z+ mapping and numeric
// constituent lists, sentence analysis, accent phrasing and sentence
// phonology. Buffers carry a guard past their size: nothing is written there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/morphosyntax/mosynt.h"
#include "mosynt_fixture.h"
#include "mosynt_toylang.h"

namespace {

using kxtest::ToyKnowledge;
using kxtest::ToyLanguage;

// A buffer of `size` bytes followed by guard bytes.
struct Guarded {
  // Eight guard bytes follow the size that callees are told. They are not zero, so an output
  // without terminator shows them in text() instead of looking like a correct string.
  explicit Guarded(size_t size) : size(size), bytes(size + 8, '\x7f') {}
  char *data() { return &bytes[0]; }
  TAMR_U32 n() const { return (TAMR_U32)size; }
  std::string text() const { return std::string(bytes.c_str()); }
  // Compares only the eight bytes behind the stated size; what lies inside the size is checked
  // through text().
  bool intact() const { return bytes.compare(size, 8, std::string(8, '\x7f')) == 0; }
  size_t size;
  std::string bytes;
};

// Environment plus loaded toy knowledge. The configuration is passed when the environment opens,
// and the language files must be added before the knowledge is loaded. The destructor unloads the
// knowledge while the environment still exists.
struct Facade {
  explicit Facade(const ToyLanguage &lang = ToyLanguage(), const std::string &fecfg = "") {
    EXPECT_EQ(t.Open(fecfg), 0u);
    lang.AddFiles(t.env.files);
    EXPECT_EQ(kb.Load(t.env.Handle()), 0u);
  }
  ~Facade() { kb.Unload(t.env.Handle()); }
  MosyntContext *c() { return t.Context(); }
  // Binds a descriptor to the symbol table, three lexica, the word grammar and the transducers.
  // The descriptor keeps state between calls, so tests pair this with FinishWordAnalysis.
  TAMR_ERROR Start(MosyntWordAnaDesc *d) {
    return tts_kx_mosynt_StartWordAnalysis(c(), kb.symtab, kb.lex[0], kb.lex[1], kb.lex[2], kb.wgram, kb.fsts, d);
  }
  struct Read {
    std::string cons, phon;
    TAMR_S32 cost;
  };
  // Every reading from the cursor on.
  std::vector<Read> Rest(MosyntWordAnaDesc *d) {
    // Reads until ok is 0, which moves the cursor of the descriptor to the end. A second call
    // gives an empty list until the word is analysed again or another word is.
    std::vector<Read> out;
    for (;;) {
      char cons[200], phon[200];
      TAMR_U32 ok = 9;
      TAMR_S32 cost = -1;
      EXPECT_EQ(tts_kx_mosynt_GetReading(c(), d, 0, &ok, cons, sizeof cons, phon, sizeof phon, &cost), 0u);
      if (ok == 0) {
        // The call that finds no more readings must also empty both strings and zero the cost, so
        // no data of the last reading stays behind.
        EXPECT_EQ(std::string(cons) + phon, "");
        EXPECT_EQ(cost, 0);
        return out;
      }
      out.push_back({cons, phon, cost});
    }
  }
  // Looks for one exact line and ignores the rest of the log, so further messages do not break a
  // test.
  bool Logged(const std::string &line) {
    for (const auto &l : t.Lines())
      if (l == line) return true;
    return false;
  }
  mstest::Env t;
  ToyKnowledge kb;
};

// ---- word analysis ----

TEST(MosyntFacadeWords, AnalysesAndReadings) {
  Facade f;
  MosyntWordAnaDesc d{};
  ASSERT_EQ(f.Start(&d), 0u);
  struct Row {
    const char *word;
    TAMR_U32 found;
    bool anyCost;  // the lowest cost is that of a reading
  } rows[] = {{"xyz", 0, false}, {"", 0, false}, {"CATS", 1, true}, {"dog", 1, true}, {"\xC3\x28" "dog", 1, true}};
  // The rows cover an unknown word, an empty word, capitals, and a word after bytes that are not
  // valid UTF-8: C3 announces a continuation byte, and 28 is none. The damaged prefix does not
  // keep "dog" from being found.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.word);
    // Preset to values that are no valid result, so each row shows that both outputs are written
    // even when nothing is found.
    TAMR_U32 found = 9;
    TAMR_S32 lowest = -1;
    ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, r.word, 1, 1, 1, &found, &lowest), 0u);
    EXPECT_EQ(found, r.found);
    const auto readings = f.Rest(&d);
    if (!r.anyCost) {
      // Without a reading the lowest cost is 0, so the cost alone cannot tell a failed analysis
      // from a free one; found has to be checked.
      EXPECT_EQ(lowest, 0);
      EXPECT_TRUE(readings.empty());
      continue;
    }
    ASSERT_FALSE(readings.empty());
    // The lowest cost is recomputed from the readings, since the order in which they come is not
    // assumed to be by cost.
    TAMR_S32 best = readings[0].cost;
    for (const auto &x : readings) best = std::min(best, x.cost);
    EXPECT_EQ(lowest, best);
  }
  // "cats" as cat+s: the word phonology applied (z -> s), the additional
  // phones of the plural around it, its constituent written out.
  TAMR_U32 found = 0;
  TAMR_S32 lowest = 0;
  ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "Cats", 0, 1, 0, &found, &lowest), 0u);
  const auto cats = f.Rest(&d);
  ASSERT_EQ(cats.size(), 1u);
  // The plural ending is stored with z; its absence shows that the word rules ran on the joined
  // form.
  EXPECT_EQ(cats[0].phon.find('z'), std::string::npos) << cats[0].phon;
  EXPECT_NE(cats[0].phon.find("kat"), std::string::npos) << cats[0].phon;
  EXPECT_EQ(cats[0].cons, "NPL()");
  EXPECT_EQ(tts_kx_mosynt_FinishWordAnalysis(f.c(), &d), 0u);
  // Finish releases the readings and clears the pointer to them.
  EXPECT_EQ(d.items, nullptr);
}

TEST(MosyntFacadeWords, SkipLandsOnTheFirstOfTheCheapest) {
  // "tri" as a noun and a verb of the same cost, and an adjective.
  ToyLanguage lang;
  // The verb gets cost 3 to tie with the noun, and the adjective 10, so that a reading which is
  // not optimal exists as well.
  for (auto &m : lang.morphemes)
    if (m.key == "tri" && m.constituent == (uint32_t)kxtest::kToyVStem) m.cost = 3;
  for (auto &m : lang.morphemes)
    if (m.key == "tri" && m.constituent == (uint32_t)kxtest::kToyAdjStem) m.cost = 10;
  Facade f(lang);
  MosyntWordAnaDesc d{};
  ASSERT_EQ(f.Start(&d), 0u);
  TAMR_U32 found = 0;
  TAMR_S32 lowest = 0;
  ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "tri", 0, 1, 0, &found, &lowest), 0u);
  const auto all = f.Rest(&d);
  // first ends as the index of the earliest reading with the lowest cost; all.size() serves as
  // "not found yet".
  size_t first = all.size(), ties = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].cost != lowest) continue;
    if (first == all.size()) first = i;
    ++ties;
  }
  // With a single cheapest reading the test could not tell the first from a later one, so the toy
  // data itself is checked.
  ASSERT_GE(ties, 2u) << "the toy word needs two cheapest readings";
  // Rest moved the cursor to the end, and only a new analysis puts it back to the first reading.
  ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "tri", 0, 1, 0, &found, &lowest), 0u);
  ASSERT_EQ(tts_kx_mosynt_SkipToFirstOptimalReading(f.c(), &d), 0u);
  const auto rest = f.Rest(&d);
  // The skip must stop on the first cheapest reading and not behind it. With three readings and
  // the first optimum at index 1, two remain.
  ASSERT_EQ(rest.size(), all.size() - first);
  EXPECT_EQ(rest[0].phon, all[first].phon);
  EXPECT_EQ(rest[0].cost, lowest);
  // At the end the skip does nothing.
  EXPECT_EQ(tts_kx_mosynt_SkipToFirstOptimalReading(f.c(), &d), 0u);
  EXPECT_TRUE(f.Rest(&d).empty());
  tts_kx_mosynt_FinishWordAnalysis(f.c(), &d);
}

TEST(MosyntFacadeWords, ARepeatedLexicalStringTakesTheCachedPhonemicString) {
  Facade f;
  MosyntWordAnaDesc d{};
  ASSERT_EQ(f.Start(&d), 0u);
  TAMR_U32 found = 0;
  TAMR_S32 lowest = 0;
  ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "dog", 0, 1, 0, &found, &lowest), 0u);
  const auto first = f.Rest(&d);
  ASSERT_EQ(first.size(), 1u);
  // Reading has filled the cache with the phonemic string it just returned.
  EXPECT_EQ(std::string(d.cacheOut), first[0].phon);
  // The rules are not run again for the same lexical string: a marked cache shows it.
  std::snprintf(d.cacheOut, sizeof d.cacheOut, "cached");
  // The cache belongs to the descriptor and outlives a new analysis; what counts is that the
  // lexical string is the same.
  ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "dog", 0, 1, 0, &found, &lowest), 0u);
  EXPECT_EQ(f.Rest(&d)[0].phon, "cached");
  // Finish empties the cache.
  tts_kx_mosynt_FinishWordAnalysis(f.c(), &d);
  EXPECT_EQ(d.cacheIn[0], 0);
  // The descriptor works again after Finish without another Start. With the cache empty the rules
  // run anew and give the first result instead of "cached".
  ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "dog", 0, 1, 0, &found, &lowest), 0u);
  EXPECT_EQ(f.Rest(&d)[0].phon, first[0].phon);
  tts_kx_mosynt_FinishWordAnalysis(f.c(), &d);
}

TEST(MosyntFacadeWords, WrapMarksStayWhenTheBufferIsShort) {
  Facade f;
  MosyntWordAnaDesc d{};
  ASSERT_EQ(f.Start(&d), 0u);
  // The mark takes three bytes in UTF-8. Size 9 therefore leaves 9 - 3 - 3 - 1 = 2 bytes for
  // phones, "dO", and size 7 leaves none. At size 3 the two marks do not fit, so they are dropped
  // and the phones are cut to two characters.
  const std::string mark = "\xE2\x97\x84";
  struct Row {
    size_t size;
    std::string phon, cons;
  } rows[] = {{100, mark + "dOg" + mark, "N()"}, {9, mark + "dO" + mark, "N()"}, {7, mark + mark, "N()"},
              {3, "dO", "N("}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.size);
    TAMR_U32 found = 0, ok = 0;
    TAMR_S32 lowest = 0, cost = 0;
    ASSERT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), &d, "dog", 0, 1, 0, &found, &lowest), 0u);
    Guarded cons(r.size), phon(r.size);
    // The third argument asks for the wrap marks; they go around the phones, not the constituent.
    ASSERT_EQ(tts_kx_mosynt_GetReading(f.c(), &d, 1, &ok, cons.data(), cons.n(), phon.data(), phon.n(), &cost), 0u);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(phon.text(), r.phon);
    // The constituent has no marks to protect and is simply cut to the size less its terminator.
    EXPECT_EQ(cons.text(), r.cons.substr(0, r.size - 1));
    EXPECT_TRUE(phon.intact() && cons.intact());
  }
  tts_kx_mosynt_FinishWordAnalysis(f.c(), &d);
}

TEST(MosyntFacadeWords, NullDescriptorsDoNothing) {
  Facade f;
  // Every output starts with a leftover value, because a null descriptor must still produce clean
  // "nothing found" results.
  TAMR_U32 found = 9, ok = 9;
  TAMR_S32 cost = 9;
  char a[8] = "x", b[8] = "y";
  EXPECT_EQ(f.Start(nullptr), 0u);
  EXPECT_EQ(tts_kx_mosynt_WordAnalysis(f.c(), nullptr, "dog", 0, 1, 0, &found, &cost), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(tts_kx_mosynt_GetReading(f.c(), nullptr, 1, &ok, a, sizeof a, b, sizeof b, &cost), 0u);
  EXPECT_EQ(ok, 0u);
  // Both text buffers are emptied, so a caller that ignores ok does not read old text.
  EXPECT_EQ(std::string(a) + b, "");
  EXPECT_EQ(tts_kx_mosynt_SkipToFirstOptimalReading(f.c(), nullptr), 0u);
  EXPECT_EQ(tts_kx_mosynt_FinishWordAnalysis(f.c(), nullptr), 0u);
  EXPECT_EQ(tts_kx_mosynt_StartSentenceAnalysis(f.c(), f.t.env.DctHandle(), f.t.env.Dct(), f.kb.symtab, f.kb.sgram,
                                                nullptr),
            0u);
  EXPECT_EQ(tts_kx_mosynt_InsertTerminals(f.c(), nullptr, 0, 1, "N", 0, 1, "a", "a"), 0u);
  EXPECT_EQ(tts_kx_mosynt_ParseSentence(f.c(), nullptr), 0u);
  EXPECT_EQ(tts_kx_mosynt_FinishSentenceAnalysis(f.c(), nullptr), 0u);
  // The tree text is well formed, so nothing but the null descriptor explains why no work is done.
  EXPECT_EQ(tts_kx_mosynt_DoAccentPhrasing(f.c(), nullptr, "S[N<0,1>]"), 0u);
  EXPECT_FALSE(tts_kx_mosynt_IsPunctChar(f.c(), nullptr, '.'));
  EXPECT_EQ(tts_kx_mosynt_FinishAccentPhrasing(f.c(), nullptr), 0u);
}

TEST(MosyntFacadeWords, FailedAllocationsAreReturnedAndFinishReleasesEverything) {
  // Each round fails allocation k of a complete word analysis with its readings. A new facade per
  // round keeps the count and the state independent of earlier failures.
  for (long k = 1; k < 200; ++k) {
    Facade f;
    MosyntWordAnaDesc d{};
    ASSERT_EQ(f.Start(&d), 0u);
    // Armed after Start, so k counts from the analysis onwards.
    f.t.heap.FailAt(k);
    TAMR_U32 found = 0, ok = 0;
    TAMR_S32 lowest = 0, cost = 0;
    TAMR_ERROR e = tts_kx_mosynt_WordAnalysis(f.c(), &d, "cats", 1, 1, 1, &found, &lowest);
    char cons[100], phon[100];
    // Reading goes on until an error or the end. An error stops the loop through e, the regular
    // end through ok.
    while (e == 0) {
      e = tts_kx_mosynt_GetReading(f.c(), &d, 1, &ok, cons, sizeof cons, phon, sizeof phon, &cost);
      if (ok == 0) break;
    }
    const bool failed = f.t.heap.Failed();
    // The failure is switched off before Finish, which must clean up whatever state the failed
    // call left.
    f.t.heap.FailAt(0);
    EXPECT_EQ(tts_kx_mosynt_FinishWordAnalysis(f.c(), &d), 0u);
    // No allocation failed, so k is beyond the last one made: the run must have succeeded and the
    // search is over.
    if (!failed) {
      EXPECT_EQ(e, 0u);
      break;
    }
    EXPECT_NE(e, 0u) << k;
  }
}

// ---- W&Z+ mapping and numeric lists ----

TEST(MosyntFacadeMapping, WZPlusMappingAndNumericLists) {
  Facade f;
  // The mapping works in the output buffer with "{VOC}" in front, so its five bytes and the
  // terminator count against the size. Size 8 leaves two characters of "katzaz", which map to
  // "kA"; size 6 leaves none; at size 4 not even the marker fits. Text after "[KLOV]" needs no
  // such room: size 3 gives "ka".
  struct Row {
    const char *input;
    size_t size;
    const char *expect;
  } rows[] = {
      {"[KLOV]Da", 50, "Da"},   // already mapped: copied without running the mapping
      {"[KLOV]kat", 3, "ka"},   // cut
      {"kat", 50, "kAt"},       // the last transducer of sequence 1: a -> A
      {"katzaz", 8, "kA"},      // "{VOC}" and the text share the buffer
      {"kat", 6, ""},           // room for "{VOC}" alone
      {"kat", 4, ""},           // no room beside "{VOC}"
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.input);
    Guarded out(r.size);
    // Short buffers are no error here: the call succeeds with a cut or empty text, so callers see
    // the loss only in the output.
    ASSERT_EQ(tts_kx_mosynt_WZPlusMapping(f.c(), f.kb.symtab, f.kb.fsts, r.input, out.data(), out.n()), 0u);
    EXPECT_EQ(out.text(), r.expect);
    EXPECT_TRUE(out.intact());
  }
  // Input and output in the same buffer.
  char same[50] = "kat";
  // Input and output may be the same buffer, so the input has to be taken over before the output
  // is written.
  ASSERT_EQ(tts_kx_mosynt_WZPlusMapping(f.c(), f.kb.symtab, f.kb.fsts, same, same, sizeof same), 0u);
  EXPECT_STREQ(same, "kAt");

  const std::string n = std::to_string(kxtest::kToyN), pl = std::to_string(kxtest::kToyNPl),
                    v = std::to_string(kxtest::kToyV);
  struct List {
    // Ids in decimal, separated by backslashes, which also separate the names in the result.
    std::string ids;
    size_t size;
    const char *expect;
  } lists[] = {
      {n + "\\" + pl + "\\" + v, 50, "N()\\NPL()\\V()"},
      {n + "\\" + pl + "\\" + v, 10, "N()\\NPL()"},  // the names that fit
      {n + "\\" + pl + "\\" + v, 9, "N()\\"},
      {n + "x\\" + v, 50, "N()\\V()"},  // the digits of an item
      {"", 50, ""},
  };
  // "N()", a backslash and "NPL()" take nine characters, so ten bytes hold them. With nine bytes
  // the second name no longer fits and is left out whole, but the separator before it has already
  // been written. In "x\" the text between the digits and the separator is passed over.
  for (const List &l : lists) {
    SCOPED_TRACE(l.ids + " " + std::to_string(l.size));
    Guarded out(l.size);
    ASSERT_EQ(tts_kx_mosynt_NumPOSListToPOSList(f.c(), f.kb.symtab, l.ids.c_str(), out.data(), out.n()), 0u);
    EXPECT_EQ(out.text(), l.expect);
    EXPECT_TRUE(out.intact());
  }
}

// ---- sentence analysis ----

ToyLanguage WithDummy() {
  ToyLanguage lang;
  // Appended at the end, so its id is one more than the count of toy constituents and the other
  // ids stay as they are.
  lang.tables.constituents.push_back("MOSYNTDUMMYCONSFEAT");  // names are read in capitals
  return lang;
}

// A started sentence descriptor over a facade. The destructor finishes the descriptor first; the
// knowledge it refers to is unloaded afterwards with the member f.
struct Sentence {
  explicit Sentence(const std::string &fecfg = "") : f(WithDummy(), fecfg) {
    EXPECT_EQ(tts_kx_mosynt_StartSentenceAnalysis(f.c(), f.t.env.DctHandle(), f.t.env.Dct(), f.kb.symtab,
                                                  f.kb.sgram, &d),
              0u);
  }
  ~Sentence() { EXPECT_EQ(tts_kx_mosynt_FinishSentenceAnalysis(f.c(), &d), 0u); }
  // The terminal edges that start at a position: constituent ids.
  std::vector<TAMR_S32> TermsAt(TAMR_S32 pos) {
    std::vector<TAMR_S32> out;
    // A position without edges may have no entry at all, which counts as an empty list.
    if (d.parse == nullptr || d.parse->pos[pos] == nullptr) return out;
    // Follows the links of edges that share a start position, so alternatives for one word show up
    // as several ids.
    for (SanaEdge *e = d.parse->pos[pos]->firstTerms; e != nullptr; e = e->firstTermNext) out.push_back(e->cons);
    return out;
  }
  Facade f;
  MosyntSentAnaDesc d{};
};

TEST(MosyntFacadeSentence, EdgeLimitFromTheConfiguration) {
  // One configuration line, a key and a value separated by a tab. A missing or negative value
  // falls back to 200, while 0 is kept as a real limit.
  struct Row {
    const char *fecfg;
    TAMR_S32 limit;
  } rows[] = {{"", 200}, {"mosynt_maxvertexedges\t-1\n", 200}, {"mosynt_maxvertexedges\t-7\n", 200},
              {"mosynt_maxvertexedges\t0\n", 0}, {"mosynt_maxvertexedges\t12\n", 12}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.fecfg);
    Sentence s(r.fecfg);
    ASSERT_NE(s.d.parse, nullptr);
    EXPECT_EQ(s.d.parse->edgeLimit, r.limit);
  }
}

TEST(MosyntFacadeSentence, TerminalsFromTheAlternatives) {
  Sentence s;
  const TAMR_S32 dummy = kxtest::kToyConsCount + 1;
  ASSERT_EQ(tts_kx_mosynt_InsertTerminals(s.f.c(), &s.d, 0, 1, "", 0, 1, "a b c", "a"), 0u);
  // An empty list of alternatives does not leave a gap in the sentence: the dummy constituent
  // fills the position.
  EXPECT_EQ(s.TermsAt(0), std::vector<TAMR_S32>{dummy});
  ASSERT_EQ(tts_kx_mosynt_InsertTerminals(s.f.c(), &s.d, 1, 2, "N\\V", 0, 2, "a b c", "b"), 0u);
  auto at1 = s.TermsAt(1);
  // Sorted because the order of the edges is not part of the contract tested here; the expected
  // ids must then be listed in ascending order.
  std::sort(at1.begin(), at1.end());
  EXPECT_EQ(at1, (std::vector<TAMR_S32>{kxtest::kToyN, kxtest::kToyV}));
  // An unknown constituent is reported and left out; the call succeeds.
  ASSERT_EQ(tts_kx_mosynt_InsertTerminals(s.f.c(), &s.d, 2, 3, "FOO", 0, 3, "a b c", "c"), 0u);
  EXPECT_TRUE(s.TermsAt(2).empty());
  EXPECT_TRUE(s.f.Logged("[SANA] error converting cons/feat \"FOO\"")) << ::testing::PrintToString(s.f.t.Lines());
}

TEST(MosyntFacadeSentence, ParseChoosesAndWritesTheTree) {
  Sentence s;
  const char *text = "the cats walk";
  // The terminals join end to end at positions 0 to 3. The numbers 11 to 13 are the ids under
  // which GetTerminalInfoById finds them after the parse.
  ASSERT_EQ(tts_kx_mosynt_InsertTerminals(s.f.c(), &s.d, 0, 1, "DET", 0, 11, text, "Da"), 0u);
  // Here and in the next call two alternatives are offered, so the grammar has to choose: NPL for
  // the second word and V for the third give a complete sentence.
  ASSERT_EQ(tts_kx_mosynt_InsertTerminals(s.f.c(), &s.d, 1, 2, "NPL\\V", 0, 12, text, "kats"), 0u);
  ASSERT_EQ(tts_kx_mosynt_InsertTerminals(s.f.c(), &s.d, 2, 3, "V\\N", 0, 13, text, "wOk"), 0u);
  Guarded tree(200);
  ASSERT_EQ(tts_kx_mosynt_SyntTreeToString(s.f.c(), &s.d, tree.data(), tree.n()), 0u);
  EXPECT_EQ(tree.text(), "");  // not parsed yet
  ASSERT_EQ(tts_kx_mosynt_ParseSentence(s.f.c(), &s.d), 0u);
  // The lookup gives the constituent the parse has chosen for a terminal, not the alternatives
  // offered. Id 14 was never inserted and gives found 0 with an empty text.
  struct Row {
    TAMR_U16 id;
    TAMR_U32 found;
    const char *cons;
  } rows[] = {{11, 1, "DET()"}, {12, 1, "NPL()"}, {13, 1, "V()"}, {14, 0, ""}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    TAMR_U32 found = 9;
    Guarded out(50);
    ASSERT_EQ(tts_kx_mosynt_GetTerminalInfoById(s.f.c(), &s.d, r.id, &found, out.data(), out.n()), 0u);
    EXPECT_EQ(found, r.found);
    EXPECT_EQ(out.text(), r.cons);
  }
  ASSERT_EQ(tts_kx_mosynt_SyntTreeToString(s.f.c(), &s.d, tree.data(), tree.n()), 0u);
  // Terminals carry their start and end position in angle brackets; inner nodes carry only their
  // children in square brackets.
  EXPECT_EQ(tree.text(), "S()[NP()[DET()<0,1>,NPL()<1,2>],VP()[V()<2,3>]]");
  // Six bytes hold five characters and the terminator, even if that cuts the tree in the middle of
  // a name.
  Guarded cut(6);
  ASSERT_EQ(tts_kx_mosynt_SyntTreeToString(s.f.c(), &s.d, cut.data(), cut.n()), 0u);
  EXPECT_EQ(cut.text(), "S()[N");
  EXPECT_TRUE(cut.intact() && tree.intact());
  // The text reads back into the same tree.
  SyntNode *back = nullptr;
  ASSERT_EQ(tts_kx_mosynt_StringToSyntTree(s.f.c(), s.f.kb.symtab, tree.text().c_str(), &back), 0u);
  char again[200];
  // The tree read back is not attached to the sentence descriptor, so the function that takes a
  // bare node writes it out.
  ASSERT_EQ(tts_kx_mosyntdata_SyntTreeToString(s.f.c(), s.f.kb.symtab, back, again, sizeof again), 0u);
  EXPECT_EQ(std::string(again), tree.text());
  // A tree made from text belongs to the caller and is not released with the descriptor.
  tts_kx_mosyntdata_DisposeSyntTree(s.f.c(), &back);
}

TEST(MosyntFacadeSentence, StringToSyntTreeReportsTrailingText) {
  ToyLanguage lang;
  lang.tables.constituents.push_back("A");
  lang.tables.constituents.push_back("B");
  Facade f(lang);
  // Constituents may stand without feature brackets. The closing bracket is at index 15, so the
  // stray "x" is at 16, the position named in the log line.
  const char *text = "S[A<0,1>,B<1,2>]x";
  SyntNode *tree = nullptr;
  // Trailing text is only logged: the call succeeds and the part read so far is returned as a
  // tree.
  ASSERT_EQ(tts_kx_mosynt_StringToSyntTree(f.c(), f.kb.symtab, text, &tree), 0u);
  EXPECT_TRUE(f.Logged(std::string("### syntax tree not fully parsed; last position is 16: ") + text))
      << ::testing::PrintToString(f.t.Lines());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->consId, kxtest::kToyS);
  EXPECT_EQ(tree->isTerminal, 0);
  EXPECT_EQ(tree->startPos, 0);
  // The text gives no span for S. It follows from the children: start 0 from the first, end 2 from
  // the last.
  EXPECT_EQ(tree->endPos, 2);
  ASSERT_NE(tree->firstChild, nullptr);
  ASSERT_NE(tree->firstChild->next, nullptr);
  EXPECT_EQ(tree->firstChild->next->next, nullptr);
  EXPECT_EQ(tree->firstChild->isTerminal, 1);
  // A terminal read from text has a span but no terminal data, so code that walks such a tree must
  // expect null here.
  EXPECT_EQ(tree->firstChild->termInfo, nullptr);
  EXPECT_EQ(tree->firstChild->next->endPos, 2);
  tts_kx_mosyntdata_DisposeSyntTree(f.c(), &tree);
}

// ---- accent phrasing ----

struct Phrasing {
  // Starts accent phrasing without an accent knowledge base, which is allowed; the null pointer is
  // what the set-up test finds in d.kb.
  explicit Phrasing(const std::string &fecfg = "") : f(ToyLanguage(), fecfg) {
    EXPECT_EQ(tts_kx_mosynt_StartAccentPhrasing(f.c(), f.t.env.DctHandle(), f.t.env.Dct(), f.kb.symtab, nullptr, &d),
              0u);
  }
  ~Phrasing() {
    EXPECT_EQ(tts_kx_mosynt_FinishAccentPhrasing(f.c(), &d), 0u);
    // Finish releases the word and boundary data and clears the pointer.
    EXPECT_EQ(d.termData, nullptr);
  }
  Facade f;
  MosyntAccPhrDesc d{};
};

TEST(MosyntFacadePhrasing, SetUpFromTheConfiguration) {
  {
    Phrasing p;
    EXPECT_EQ(p.d.phrPar, 1);
    EXPECT_EQ(p.d.kb, nullptr);
    EXPECT_NE(p.d.termData, nullptr);
  }
  // The domain is configured by name and kept as an atom id.
  Phrasing p("mosynt_phrpar\t3\nmosynt_accphrdefdomain\tPL\n");
  EXPECT_EQ(p.d.phrPar, 3);
  EXPECT_EQ(p.d.defaultDomain, tts_kx_kbsymtab_KnownAtomId(p.f.kb.symtab, "PL"));
  // Without this check an unknown atom would make both sides of the comparison above 0 and let it
  // pass.
  EXPECT_NE(p.d.defaultDomain, 0);
}

TEST(MosyntFacadePhrasing, ProminenceFromTheAccentLevel) {
  Phrasing p;
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 0, 1, 1, "da"), 0u);
  SentTermWord *w = tts_kx_mosyntdata_SentTermWordData(p.d.termData, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->id, 1);
  // Indexed by accent level: 1 and 2 give prominence 2, level 3 gives 1, and levels 0 and 4 give
  // 0. A higher level thus does not mean a higher prominence.
  const TAMR_U16 expect[] = {0, 2, 2, 1, 0};
  for (TAMR_S16 level = 0; level <= 4; ++level) {
    // Set directly in the stored word, so the mapping is tested without running the phrasing.
    w->accLevel = level;
    TAMR_U16 prm = 9;
    ASSERT_EQ(tts_kx_mosynt_GetWordProminence(p.f.c(), &p.d, 0, &prm), 0u);
    EXPECT_EQ(prm, expect[level]) << level;
  }
  TAMR_U16 prm = 9;
  ASSERT_EQ(tts_kx_mosynt_GetWordProminence(p.f.c(), &p.d, 1, &prm), 0u);  // no word there
  EXPECT_EQ(prm, 0);
  // An index far outside the stored words is answered like an empty position.
  ASSERT_EQ(tts_kx_mosynt_GetWordProminence(p.f.c(), &p.d, 9999, &prm), 0u);
  EXPECT_EQ(prm, 0);
  // A phone string that does not parse leaves the word out; the call succeeds.
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 2, 3, 2, "\x01\x02"), 0u);
  EXPECT_EQ(tts_kx_mosyntdata_SentTermWordData(p.d.termData, 2), nullptr);
}

TEST(MosyntFacadePhrasing, PhraseInfoAndPunctuation) {
  Phrasing p;
  EXPECT_TRUE(tts_kx_mosynt_IsPunctChar(p.f.c(), &p.d, ','));
  EXPECT_TRUE(tts_kx_mosynt_IsPunctChar(p.f.c(), &p.d, '.'));
  EXPECT_FALSE(tts_kx_mosynt_IsPunctChar(p.f.c(), &p.d, 'a'));
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrPunct(p.f.c(), &p.d, 3, 'a'), 0u);  // class 0: nothing
  EXPECT_EQ(tts_kx_mosyntdata_SentTermBoundData(p.d.termData, 3), nullptr);
  // A comma has a punctuation class, so this creates the boundary at position 2 along with its
  // commands.
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrPunct(p.f.c(), &p.d, 2, ','), 0u);
  SentTermBound *b = tts_kx_mosyntdata_SentTermBoundData(p.d.termData, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->commands, nullptr);
  struct Row {
    TAMR_S32 strength, type;
    TAMR_U16 expectStrength;
    const char *name;
    size_t size;
  } rows[] = {{-1, 1, 0, "", 10}, {0, 0, 0, "", 10}, {3, 1, 3, "P", 10}, {2, 3, 2, "T", 10}, {4, 4, 4, "Y", 10},
              {4, 4, 4, "", 1}};
  // The boundary is overwritten for each row. A strength of -1 is reported as 0, and rows without
  // positive strength get no name whatever the type. Types 1, 3 and 4 give "P", "T" and "Y"; a
  // buffer of one byte has room for the terminator alone, yet the strength is still reported.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.strength * 10 + r.type);
    b->strength = r.strength;
    b->phraseType = r.type;
    TAMR_U16 strength = 99;
    Guarded name(r.size);
    ASSERT_EQ(tts_kx_mosynt_GetPhraseInfo(p.f.c(), &p.d, 2, &strength, name.data(), name.n()), 0u);
    EXPECT_EQ(strength, r.expectStrength);
    EXPECT_EQ(name.text(), r.name);
    EXPECT_TRUE(name.intact());
  }
  TAMR_U16 strength = 99;
  char name[8] = "x";
  ASSERT_EQ(tts_kx_mosynt_GetPhraseInfo(p.f.c(), &p.d, 7, &strength, name, sizeof name), 0u);  // no boundary
  EXPECT_EQ(strength, 0);
  EXPECT_STREQ(name, "");
}

TEST(MosyntFacadePhrasing, AccentPhrasingOverAStoredTree) {
  Phrasing p;
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 0, 1, 1, "da"), 0u);
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 1, 2, 2, "kats"), 0u);
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 2, 3, 3, "wOk"), 0u);
  // The full stop sits at position 3, the end of the last word.
  ASSERT_EQ(tts_kx_mosynt_InsertAccPhrPunct(p.f.c(), &p.d, 3, '.'), 0u);
  // The spans in the tree match the word positions inserted above; they are what links a terminal
  // of the tree to its word.
  ASSERT_EQ(tts_kx_mosynt_DoAccentPhrasing(p.f.c(), &p.d, "S()[NP()[DET()<0,1>,NPL()<1,2>],VP()[V()<2,3>]]"), 0u);
  // Without accent properties the syntax-driven method accents the verb
  // (level 1) only.
  std::vector<TAMR_U16> prominence;
  for (TAMR_U32 i = 0; i < 3; ++i) {
    TAMR_U16 prm = 9;
    ASSERT_EQ(tts_kx_mosynt_GetWordProminence(p.f.c(), &p.d, i, &prm), 0u);
    prominence.push_back(prm);
  }
  // The accented verb has level 1, which the prominence mapping turns into 2.
  EXPECT_EQ(prominence, (std::vector<TAMR_U16>{0, 0, 2}));
  // An empty tree text does nothing.
  EXPECT_EQ(tts_kx_mosynt_DoAccentPhrasing(p.f.c(), &p.d, ""), 0u);
}

// Every allocation of a sentence's accent phrasing failing in turn: the
// failure is returned, and Finish frees each phone list once (a word that
// holds its list when a later step of its insertion fails keeps it).
TEST(MosyntFacadePhrasing, FailedAllocationsAreReturnedAndFinishReleasesEverything) {
  for (long k = 1; k < 300; ++k) {
    Phrasing p;
    // Armed after the descriptor was started, so k counts from the first inserted word.
    p.f.t.heap.FailAt(k);
    TAMR_ERROR e = tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 0, 1, 1, "da");
    // Each step runs only if the one before succeeded, so e holds the first error and later calls
    // do not cover it.
    if (e == 0) e = tts_kx_mosynt_InsertAccPhrTermWord(p.f.c(), &p.d, 1, 2, 2, "kats");
    if (e == 0) e = tts_kx_mosynt_InsertAccPhrPunct(p.f.c(), &p.d, 2, '.');
    if (e == 0) e = tts_kx_mosynt_DoAccentPhrasing(p.f.c(), &p.d, "S()[DET()<0,1>,NPL()<1,2>]");
    const bool failed = p.f.t.heap.Failed();
    // Switched off before the round ends, because the destructor of Phrasing finishes the
    // descriptor and expects success even after a failed insertion.
    p.f.t.heap.FailAt(0);
    // A round without a failed allocation has gone past the last one, so it must succeed and ends
    // the loop.
    if (!failed) {
      EXPECT_EQ(e, 0u);
      break;
    }
    EXPECT_NE(e, 0u) << k;
  }
}

// ---- sentence phonology ----

TEST(MosyntFacadeSentPhono, RulesAcrossAWordBoundary) {
  ToyLanguage lang;
  // The rules of the toy language are removed first, so the one set below is alone responsible for
  // the result.
  for (auto &s : lang.sentPhono) s.clear();
  lang.sentPhono[0] = {ToyLanguage::Rewrite({{"d", "t"}})};
  Facade f(lang);
  Guarded out(50);
  ASSERT_EQ(tts_kx_mosynt_SentPhono(f.c(), f.kb.symtab, f.kb.fsts, "kat dOg", "", out.data(), out.n()), 0u);
  // The d after the blank becomes t, so the rule reaches the start of the second word; the blank
  // between the words is kept.
  EXPECT_EQ(out.text(), "kat tOg");
  // Four bytes hold "kat" and the terminator; the rest of the result is cut without an error.
  Guarded cut(4);
  ASSERT_EQ(tts_kx_mosynt_SentPhono(f.c(), f.kb.symtab, f.kb.fsts, "kat dOg", "", cut.data(), cut.n()), 0u);
  EXPECT_EQ(cut.text(), "kat");
  EXPECT_TRUE(out.intact() && cut.intact());
}

}  // namespace

