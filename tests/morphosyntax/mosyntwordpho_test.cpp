// Word phonology over readings of the toy language: the lexical phone
// string with the constituents' additional phones, the morphophonemic rules,
// the W&Z+ mapping, a sequence of one transducer, and the phones of a tree's
// words.
#include <gtest/gtest.h>

#include <string>

#include "frontend/morphosyntax/mosyntwordana.h"
#include "frontend/morphosyntax/mosyntwordpho.h"
#include "mosynt_fixture.h"
#include "mosynt_toylang.h"

namespace {

using kxtest::ToyKnowledge;
using kxtest::ToyLanguage;

// Sets up the toy knowledge once per test. List 1 of its transducers becomes `rules`, which both
// the rule step and the mapping step take, while Analyse fetches list 0 for itself. The destructor
// disposes of the analysis items first, while the context and the knowledge are still there.
struct Pho {
  explicit Pho(const ToyLanguage &lang = ToyLanguage()) {
    EXPECT_EQ(t.Open(), 0u);
    lang.AddFiles(t.env.files);
    EXPECT_EQ(kb.Load(t.env.Handle()), 0u);
    EXPECT_EQ(tts_kx_mosynt_GetFstList(kb.fsts, 1, &rules), 0u);
  }
  ~Pho() {
    tts_kx_mosyntdata_DisposeItemList(c(), &items);
    kb.Unload(t.env.Handle());
  }
  MosyntContext *c() { return t.Context(); }
  // The first reading of the word's morpheme analysis.
  const Reading *Analyse(const std::string &word) {
    // The items of the previous call are released here, so a Reading from an earlier Analyse must
    // not be used after the next one.
    tts_kx_mosyntdata_DisposeItemList(c(), &items);
    MosyntFstList ana{};
    EXPECT_EQ(tts_kx_mosynt_GetFstList(kb.fsts, 0, &ana), 0u);
    const KbLex *ml[1] = {kb.lex[1]};
    uint8_t found = 0;
    EXPECT_EQ(tts_kx_mosyntwordana_ParseWord(c(), 0, kb.symtab, 0, nullptr, 1, ml, kb.lex[2], ana.count, ana.fsts,
                                             kb.wgram, 0, word.c_str(), (TAMR_S32)word.size(), 0, 1, 0, &found,
                                             &items),
              0u);
    // Null stands for two outcomes, no item at all or a first item of another kind than 0, so
    // tests check the pointer before they follow it.
    return items != nullptr && items->kind == 0 ? items->readings : nullptr;
  }
  std::string Lexical(const Reading *r) {
    char buffer[200];
    EXPECT_EQ(tts_kx_mosyntwordpho_ReadingToPhonString(c(), 0, kb.symtab, r, buffer, sizeof buffer), 0u);
    return buffer;
  }
  // The call rewrites its buffer in place, so the text is first copied into a local one with room
  // to grow up to 200 bytes.
  std::string Rules(const Reading *r, const std::string &text) {
    char buffer[200];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    EXPECT_EQ(tts_kx_mosyntwordpho_TreatSingleReadingString(c(), 0, kb.symtab, &rules, r, buffer, sizeof buffer), 0u);
    return buffer;
  }
  std::string Map(const std::string &text, TAMR_S32 trace = 0) {
    char buffer[200];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    EXPECT_EQ(tts_kx_mosyntwordpho_WZPlusMapping(c(), trace, kb.symtab, &rules, buffer, sizeof buffer), 0u);
    return buffer;
  }
  mstest::Env t;
  ToyKnowledge kb;
  MosyntFstList rules{};
  OutItem *items = nullptr;
};

TEST(MosyntWordPho, ConstituentsAddTheirPhonesAroundTheirMorphemes) {
  Pho p;
  const Reading *cats = p.Analyse("cats");
  ASSERT_NE(cats, nullptr);
  // NPL: "u" ... "i"; PL: "e" s "o"; STEM adds nothing.
  EXPECT_EQ(p.Lexical(cats), "ukatezoi");
  EXPECT_EQ(p.Lexical(nullptr), "");
  // "[KLOV]Da" contributes its phones without the mark.
  EXPECT_EQ(p.Lexical(p.Analyse("the")), "Da");
}

TEST(MosyntWordPho, RulesThenTheWZPlusMapping) {
  Pho p;
  const Reading *cats = p.Analyse("cats");
  ASSERT_NE(cats, nullptr);
  // The rules turn the z of "ukatezoi" into s, and the mapping then turns a into A, so the order
  // of the two steps shows in the traced input and output below.
  const std::string ruled = p.Rules(cats, p.Lexical(cats));
  EXPECT_EQ(ruled, "ukatesoi");
  EXPECT_EQ(p.Map(ruled, 1), "ukAtesoi");
  bool input = false, output = false;
  for (const auto &l : p.t.Lines()) {
    input = input || l == "[WPHO] wzplus mapping input: ukatesoi";
    output = output || l == "[WPHO] wzplus mapping output: ukAtesoi";
  }
  EXPECT_TRUE(input);
  EXPECT_TRUE(output);
  // Without a reading the buffer stays.
  EXPECT_EQ(p.Rules(nullptr, "zzz"), "zzz");
}

TEST(MosyntWordPho, ASequenceOfOneTransducerHasNoRulesAndMapsNothing) {
  ToyLanguage lang;
  // The only transducer would turn a into A. The z and the a both survive below, which shows that
  // a list of one serves neither as a rule nor as the mapping.
  lang.wordPhono = {ToyLanguage::Rewrite({{"a", "A"}})};
  Pho p(lang);
  const Reading *cats = p.Analyse("cats");
  ASSERT_NE(cats, nullptr);
  EXPECT_EQ(p.Rules(cats, "ukatezoi"), "ukatezoi");
  EXPECT_EQ(p.Map("ukatezoi"), "ukatezoi");
}

TEST(MosyntWordPho, TheWordsOfATreeTakeTheirPhones) {
  Pho p;
  const Reading *cats = p.Analyse("cats");
  ASSERT_NE(cats, nullptr);
  SentTermData *data = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_CreateAndInitSentTermData(p.c(), &data), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_InsertSentTermWord(p.c(), data, 0, 1, 7, nullptr), 0u);
  // NP(cats, x) where x has no reading and is dropped.
  SyntNode *tree = nullptr, *word = nullptr, *dropped = nullptr;
  FeatList none{};
  ASSERT_EQ(tts_kx_mosyntdata_NewSyntNode(p.c(), kxtest::kToyNP, &none, &tree), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewSyntNode(p.c(), kxtest::kToyNPl, &none, &word), 0u);
  ASSERT_EQ(tts_kx_mosyntdata_NewSyntNode(p.c(), kxtest::kToyN, &none, &dropped), 0u);
  word->isTerminal = dropped->isTerminal = 1;
  word->endPos = 1;
  dropped->startPos = 1;
  dropped->endPos = 2;
  ASSERT_EQ(tts_kx_mosyntdata_NewTermInfo(p.c(), nullptr, &word->termInfo), 0u);
  // A copy with `next` cut gives the word exactly one reading and leaves the list owned by
  // `p.items` untouched.
  Reading one = *cats;
  one.next = nullptr;
  word->termInfo->reading = &one;
  tree->firstChild = word;
  word->next = dropped;
  SyntNode *out = nullptr;
  ASSERT_EQ(tts_kx_mosyntwordpho_TreatTree(p.c(), 0, p.kb.symtab, &p.rules, data, tree, &out), 0u);
  // The reading is a local variable, so the link is cut before the tree is disposed of. It also
  // comes before the assertions, which may leave the test early.
  word->termInfo->reading = nullptr;
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->firstChild, nullptr);
  // The result is a tree of its own, disposed of separately from the input tree. Only the word
  // with a reading is left in it.
  EXPECT_EQ(out->firstChild->consId, kxtest::kToyNPl);
  EXPECT_EQ(out->firstChild->next, nullptr);
  char text[100];
  ASSERT_EQ(tts_kx_mosyntdata_PhonListToString(p.c(), p.kb.symtab, true,
                                               tts_kx_mosyntdata_GetSentTermWordPhonList(data, 0), text, sizeof text),
            0u);
  // The s shows that the rules ran, and the small a that the W&Z+ mapping is not part of this
  // call, since Map would give "ukAtesoi".
  EXPECT_EQ(std::string(text), "ukatesoi");
  tts_kx_mosyntdata_DisposeSyntTree(p.c(), &out);
  tts_kx_mosyntdata_DisposeSyntTree(p.c(), &tree);
  tts_kx_mosyntdata_DisposeSentTermData(p.c(), &data);
}

}  // namespace
