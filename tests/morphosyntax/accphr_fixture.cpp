// Surroundings of the accent-phrasing tests (see accphr_fixture.h).
#include "accphr_fixture.h"

#include <gtest/gtest.h>

#include <tuple>

#include "frontend/morphosyntax/mosyntbase.h"
#include "tools/mosynt_lex_builder.h"

namespace aptest {

namespace {

// The order fixes the ids: a name's position plus one is its constituent id, so the list has to
// stay in step with the enum in the header, where S is 1, "*" is 12 and "%%" is 15.
const char *const kCons[] = {"S", "NP", "VP", "N", "V", "A", "B", "C", "X", "Y", "DET", "*", "**", "%", "%%"};

}  // namespace

// Ids run from 1, hence the shift by one; anything outside 1 to 15 gives an empty string. The 15
// is the length of kCons written out, so a longer list needs a higher bound here.
std::string ConsName(int32_t id) { return id >= 1 && id <= 15 ? kCons[id - 1] : ""; }

Fixture::Fixture(const std::vector<std::tuple<std::string, std::string, std::string>> &properties,
                 bool defaultMaxAcc) {
  // The fatal ASSERT macros return from the function, which gtest does not allow in a constructor.
  // A failed step is therefore recorded and the set-up runs on.
  EXPECT_EQ(env.Open(), 0u);
  kxtools::SymbolTables t;
  t.phones = {"a", "i", ".", "'", "'2", "#", "_"};
  t.constituents.assign(std::begin(kCons), std::end(kCons));
  // Numbered from 1 like the constituents: DEFAULT stands sixth, which is the value of
  // DEFAULT_DOMAIN in the header.
  t.atoms = {"SG", "PL", "R1", "R2", "R3", "DEFAULT", "NEWS"};
  std::map<std::string, int> ids;
  for (size_t i = 0; i < t.constituents.size(); ++i) ids[t.constituents[i]] = (int)i + 1;
  if (defaultMaxAcc)
    for (const char *name : {"N", "V", "A", "B", "C", "X", "Y"})
      t.properties.push_back({":" + std::to_string(ids[name]) + ":MAXACC", "1"});
  // A triple such as ("N", "MAXACC", "2") becomes ":4:MAXACC" with value "2". It is appended after
  // the defaults and does not remove an equal key there. Names must come from kCons, since the map
  // gives an unknown one the id 0.
  for (const auto &p : properties)
    t.properties.push_back({":" + std::to_string(ids[std::get<0>(p)]) + ":" + std::get<1>(p), std::get<2>(p)});
  // The knowledge has to be among the environment's files before the symbol table is loaded from
  // them.
  kxtest::AddMosyntKnowledge(env.env.files, t);
  EXPECT_EQ(tts_kx_kbsymtab_LoadData(env.env.Handle(), &table, 0), 0u);
  EXPECT_EQ(tts_kx_mosyntdata_CreateAndInitSentTermData(c(), &data), 0u);
}

Fixture::~Fixture() {
  // Only a test that called Work has a record to release. Tree, term data and base go next, and
  // the symbol table last.
  if (workOpen) tts_kx_mosyntaccphr_ReleaseAll(&work);
  tts_kx_mosyntdata_DisposeSyntTree(c(), &tree);
  tts_kx_mosyntdata_DisposeSentTermData(c(), &data);
  EXPECT_EQ(tts_kx_accphr_UnloadData(env.env.Handle(), &kb), 0u);
  EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
}

namespace {

// Siblings are taken by the loop and children by recursion, so terminals are inserted in tree
// order. A null first child ends the recursion at once.
void InsertWords(MosyntContext *c, KbSymTab *t, SentTermData *data, const SyntNode *n,
                 const std::map<int32_t, std::string> &phones) {
  for (; n != nullptr; n = n->next) {
    if (n->isTerminal) {
      // Phones are looked up by the terminal's start position, so a test names only the words
      // whose phones matter.
      const auto it = phones.find(n->startPos);
      const std::string text = it != phones.end() ? it->second : "a";
      PhonEle *head = nullptr, *tail = nullptr;
      EXPECT_EQ(tts_kx_mosyntdata_StringToLexPhonList(c, t, text.c_str(), (TAMR_S32)text.size(), &head, &tail), 0u);
      EXPECT_EQ(tts_kx_mosyntdata_InsertSentTermWord(c, data, n->startPos, n->endPos, n->startPos, head), 0u);
    }
    InsertWords(c, t, data, n->firstChild, phones);
  }
}

}  // namespace

void Fixture::Sentence(const std::string &text, const std::vector<Punct> &punct,
                       const std::map<int32_t, std::string> &phones) {
  // The tree comes first because the words are made from its terminals. A failed ASSERT leaves
  // only this function, and the calling test continues.
  ASSERT_EQ(tts_kx_mosyntdata_StringToSyntTree(c(), table, text.c_str(), &tree), 0u);
  ASSERT_NE(tree, nullptr) << text;
  InsertWords(c(), table, data, tree, phones);
  for (const Punct &p : punct) ASSERT_EQ(tts_kx_mosyntdata_InsertSentTermPunct(c(), data, p.pos, p.cls), 0u);
}

void Fixture::Base(const std::string &file) {
  env.env.files.Add("mosynt_accphr_enu", file);
  ASSERT_EQ(tts_kx_accphr_LoadData(env.env.Handle(), &kb), 0u);
  ASSERT_NE(kb, nullptr);
}

TAMR_ERROR Fixture::Run(int32_t phrPar, int32_t defaultDomain) {
  return tts_kx_mosyntaccphr_TreatSyntTree(c(), 0, table, kb, phrPar, defaultDomain, data, tree);
}

// A slot's bound is written before its word: strength 3 without a type and a word of level 1 give
// "#3 w1". The blank before a bound is dropped at the start of the text, while a word always
// brings its own.
std::string Fixture::Result() {
  std::string out;
  for (int pos = 0; pos < KX_SENT_TERM_SLOTS; ++pos) {
    const SentTermSlot &s = data->slot[pos];
    if (s.bound != nullptr) {
      out += (out.empty() ? "" : " ") + std::string("#") + std::to_string(s.bound->strength);
      if (s.bound->phraseType != 0) {
        char name[8];
        tts_kx_mosyntkbaccphr_PhraseTypeToString(s.bound->phraseType, name, sizeof name);
        out += std::string("(") + name + ")";
      }
    }
    if (s.word != nullptr) out += " w" + std::to_string(s.word->accLevel);
  }
  return out;
}

// Copies the table, base and term data pointers as they stand, so Sentence and Base must have run
// before.
AccPhrWork *Fixture::Work(int32_t phrPar) {
  work = AccPhrWork{};
  work.context = c();
  work.symTab = table;
  work.kb = kb;
  work.phrPar = phrPar;
  work.termData = data;
  work.defaultDomainId = DEFAULT_DOMAIN;
  work.defaultDomain = work.paragraphDomain = work.sentenceDomain = work.activeDomain = -1;
  const TAMR_S32 wild = tts_kx_kbsymtab_WildConsId(table);
  // The three switches are properties of the wildcard constituent and count as on when their value
  // is 1.
  work.useCorrAccentuation = tts_kx_kbsymtab_HasIntPropValue(table, wild, KX_PROP_USECORRACCENTUATION, 1);
  work.avoidPostCycDel = tts_kx_kbsymtab_HasIntPropValue(table, wild, KX_PROP_AVOIDPOSTCYCPHRDEL, 1);
  work.useLeftPhraseAcc = tts_kx_kbsymtab_HasIntPropValue(table, wild, KX_PROP_USELEFTPHRASEACC, 1);
  workOpen = true;
  return &work;
}

}  // namespace aptest
