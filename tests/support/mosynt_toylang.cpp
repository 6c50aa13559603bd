// The toy language of the morpho-syntax tests (see mosynt_toylang.h).
#include "mosynt_toylang.h"

#include <algorithm>

#include "mosynt_env.h"

namespace kxtest {

namespace {
// Describes a small language in memory and writes it out as knowledge files, which ToyKnowledge
// then loads and releases. The constructor fills the tables, lexica, transducers and grammars;
// AddFiles serializes them, and a caller may change the members in between. Symbols are referred
// to by their one-based place in the lists, so the order of these names must match ToyCons: N is
// second here and kToyN is 2.
const std::vector<std::string> kConsNames = {"START", "N",  "NPL", "V", "ADJ", "STEM", "PL", "VSTEM",
                                             "ADJSTEM", "SUB", "FIN", "S", "NP", "VP", "DET"};
}

const std::vector<std::string> &ToyLanguage::Phones() {
  // Built once, and the order gives the ids: a to z are 1 to 26, "{*}" is 27 and "#" is 28. As a
  // grapheme "#" is 27, so the two numberings must not be mixed.
  static const std::vector<std::string> phones = [] {
    std::vector<std::string> p;
    for (char c = 'a'; c <= 'z'; ++c) p.push_back(std::string(1, c));
    for (const char *s : {"{*}", "#", ".", "_", "*", "'", "'2", "&", "{#PB-S}", "{#PB-W}", "{#ACC0}", "{#ACC1}",
                          "{#ACC2}", "{#ACC3}", "{#ACC4}", "+", "A", "O", "{VOC}"})
      p.push_back(s);
    return p;
  }();
  return phones;
}

int16_t ToyLanguage::Graph(char c) { return c == '#' ? 27 : (int16_t)(c - 'a' + 1); }

int16_t ToyLanguage::Phone(const std::string &name) {
  const auto &p = Phones();
  // An unknown name is not reported: find returns the end and the result is 46, one past the 45
  // phones.
  return (int16_t)(std::find(p.begin(), p.end(), name) - p.begin() + 1);
}

kxtools::FstsTransducer ToyLanguage::Rewrite(const std::vector<std::pair<std::string, std::string>> &pairs) {
  kxtools::FstsTransducer t;
  t.buckets = 5;
  t.pairs = {{Phone("{*}"), Phone("{*}"), 1}};
  for (const auto &p : pairs) t.pairs.push_back({Phone(p.first), Phone(p.second), 1});
  t.classes = 1;
  t.transitions = {1};
  return t;
}

ToyLanguage::ToyLanguage() {
  tables.phones = Phones();
  tables.constituents = kConsNames;
  tables.atoms = {"SG", "PL"};
  for (char c = 'a'; c <= 'z'; ++c) tables.graphemes.push_back(std::string(1, c));
  tables.graphemes.push_back("#");
  // Additional phones: a plural morpheme adds "e" before and "o" after it,
  // a plural noun "u" before and "i" after the word.
  tables.properties = {{":" + std::to_string(kToyPl) + ":BEGADDPHON", std::to_string(Phone("e"))},
                       {":" + std::to_string(kToyPl) + ":ENDADDPHON", std::to_string(Phone("o"))},
                       {":" + std::to_string(kToyNPl) + ":BEGADDPHON", std::to_string(Phone("u"))},
                       {":" + std::to_string(kToyNPl) + ":ENDADDPHON", std::to_string(Phone("i"))}};
  full = {{"cats", kToyN, 7, "katz"}};
  // Some words can be built in several ways: "ab" is one stem or "a" and "b", and "tri" is a noun,
  // verb or adjective stem.
  morphemes = {{"cat", kToyStem, 1, "kat"},   {"s", kToyPl, 1, "z"},          {"dog", kToyStem, 1, "dOg"},
               {"walk", kToyVStem, 1, "wOk"}, {"the", kToyDet, 1, "[KLOV]Da"}, {"ab", kToyStem, 2, "ab"},
               {"a", kToyStem, 1, "a"},       {"b", kToyStem, 1, "b"},         {"tri", kToyStem, 3, "tri"},
               {"tri", kToyVStem, 23, "trI"}, {"tri", kToyAdjStem, 24, "tra"}};
  submorphemes = {{"zz", kToySub, 1, "ts"}, {"q", kToySub, 1, "k"}};
  std::sort(morphemes.begin(), morphemes.end(),
            [](const kxtools::LexItem &a, const kxtools::LexItem &b) { return a.key < b.key; });
  // The analysis transducer: every letter is itself (class 1), the boundary
  // pair #:# is class 2; state 1 is accepting.
  analysis.buckets = 7;
  for (char c = 'a'; c <= 'z'; ++c) analysis.pairs.push_back({Graph(c), Graph(c), 1});
  analysis.pairs.push_back({Graph('#'), Graph('#'), 2});
  analysis.classes = 2;
  analysis.transitions = {1, 1};
  // Two stages in this order: "katz" becomes "kats" and then "kAts".
  wordPhono = {Rewrite({{"z", "s"}}), Rewrite({{"a", "A"}})};
  sentPhono[0] = {Rewrite({})};
  wgram.start = kToyStart;
  wgram.final = kToyFin;
  // Each entry leads from the first state to the second on the third constituent: "cats" goes from
  // START to N on STEM, then to NPL on PL. NPL and V lead only to FIN, so nothing can follow a
  // plural or a verb stem.
  wgram.transitions = {{kToyStart, kToyN, kToyStem, 0}, {kToyN, kToyNPl, kToyPl, 0}, {kToyN, kToyN, kToyStem, 0},
                       {kToyStart, kToyV, kToyVStem, 0}, {kToyStart, kToyAdj, kToyAdjStem, 0},
                       {kToyStart, kToyN, kToySub, 2},   {kToyN, kToyN, kToySub, 2},
                       {kToyStart, kToyDet, kToyDet, 0}};
  wgram.epsilons = {{kToyN, kToyFin, 0, 0}, {kToyNPl, kToyFin, 0, 0}, {kToyV, kToyFin, 0, 0},
                    {kToyAdj, kToyFin, 0, 0}, {kToyDet, kToyFin, 0, 0}};
  sgram.startCons = kToyS;
  // A zero as third symbol makes a rule with one daughter. "cats walk" is an S when "cats" is NPL;
  // a bare N makes no NP without DET.
  sgram.rules = {kxtools::MakeRule(kToyS, kToyNP, kToyVP, 1), kxtools::MakeRule(kToyNP, kToyDet, kToyN, 1),
                 kxtools::MakeRule(kToyNP, kToyDet, kToyNPl, 1), kxtools::MakeRule(kToyNP, kToyNPl, 0, 2),
                 kxtools::MakeRule(kToyVP, kToyV, 0, 1), kxtools::MakeRule(kToyVP, kToyV, kToyNP, 1)};
}

void ToyLanguage::AddFiles(TestDataStreams &files) const {
  std::vector<kxtools::FstsSequence> seqs = {{0, {analysis}}, {1, wordPhono}};
  for (int i = 0; i < 3; ++i) seqs.push_back({2 + i, sentPhono[i]});
  files.Add("mosynt_fsts_enu", kxtools::BuildFstsFile(seqs));
  files.Add("mosynt_wgram_enu", kxtools::BuildWGramFile(wgram));
  files.Add("mosynt_sgram_enu", kxtools::BuildSGramFile(sgram));
  // Fills only the transducer and grammar names that are still free, so the three files above must
  // be there first. The lexica come after it, since it adds empty ones under two of the same
  // names.
  AddMosyntKnowledge(files, tables);
  files.Add(MosyntLexName(0), kxtools::BuildLexFile(0, full));
  files.Add(MosyntLexName(1), kxtools::BuildLexFile(1, morphemes));
  files.Add(MosyntLexName(2), kxtools::BuildLexFile(2, submorphemes));
}

// Stops at the first error; the pointers of the later parts stay as they were.
TAMR_ERROR ToyKnowledge::Load(KX_HRESOURCE h) {
  TAMR_ERROR e = tts_kx_kbsymtab_LoadData(h, &symtab, 1);
  for (TAMR_U32 kind = 0; e == 0 && kind < 3; ++kind) e = tts_kx_kblex_loadLex(h, kind, &lex[kind]);
  if (e == 0) e = tts_kx_fst_LoadData(h, &fsts);
  if (e == 0) e = tts_kx_wgram_LoadData(h, &wgram);
  if (e == 0) e = tts_kx_sgram_LoadData(h, &sgram);
  return e;
}

void ToyKnowledge::Unload(KX_HRESOURCE h) {
  if (symtab != nullptr) tts_kx_kbsymtab_UnloadData(&symtab);
  for (KbLex *&l : lex) tts_kx_kblex_FinishLex(h, &l);
  tts_kx_fst_UnloadData(h, &fsts);
  if (wgram != nullptr) tts_kx_wgram_UnloadData(h, &wgram);
  if (sgram != nullptr) tts_kx_sgram_UnloadData(h, &sgram);
}

TAMR_S32 ToyKnowledge::Sequence(TAMR_S32 key, const Fst *out[10]) const {
  const FstSeq *seq = nullptr;
  TAMR_S32 count = 0;
  // A failed search gives 0 and leaves out untouched; a sequence of 12 transducers is cut to the
  // first 10, and 10 is returned.
  if (tts_kx_fst_getFSTSeq(fsts, key, &seq, &count) != 0) return 0;
  for (TAMR_S32 i = 0; i < count && i < 10; ++i) tts_kx_fst_getFST(seq, i, &out[i]);
  return count < 10 ? count : 10;
}

}  // namespace kxtest
