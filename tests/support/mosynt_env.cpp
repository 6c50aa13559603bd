// Morpho-syntax knowledge bases for tests (see mosynt_env.h).
#include "mosynt_env.h"

#include "tools/acph_builder.h"
#include "tools/fsts_builder.h"
#include "tools/mosynt_grammar_builder.h"

namespace kxtest {

// Names and supplies the files of a morpho-syntax knowledge base. The symbol tables and the
// morpheme and submorpheme lexica are added on each call, while the transducers, grammars and
// accent phrasing get an empty file only where the caller has added none before.
std::string MosyntLexName(unsigned kind, const std::string &lang) {
  return "mosynt_" + kxtools::LexBaseName(kind) + "_" + lang;
}

void AddMosyntKnowledge(TestDataStreams &files, const kxtools::SymbolTables &tables, const std::string &lang) {
  kxtools::SymbolTables t = tables;
  // One filled table among these four is enough to keep the caller's set as it is; the defaults
  // are not mixed in.
  if (t.phones.empty() && t.constituents.empty() && t.atoms.empty() && t.graphemes.empty()) {
    t.phones = {"a", "b", "#", "_"};
    t.constituents = {"NOUN", "VERB"};
    t.atoms = {"SG", "PL"};
    t.graphemes = {"a", "b", "#"};
  }
  const std::vector<std::string> symtab = kxtools::BuildSymbolTableFiles(t);
  // Kinds 3 to 7 take tables 0 to 4 of the result, in that order.
  for (unsigned kind = 3; kind <= 7; ++kind) files.Add(MosyntLexName(kind, lang), symtab[kind - 3]);
  files.Add(MosyntLexName(1, lang), kxtools::BuildLexFile(1, std::vector<kxtools::LexItem>{}));
  files.Add(MosyntLexName(2, lang), kxtools::BuildLexFile(2, std::vector<kxtools::LexItem>{}));
  if (!files.Exists("mosynt_fsts_" + lang))
    files.Add("mosynt_fsts_" + lang, kxtools::BuildFstsFile({{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}}));
  if (!files.Exists("mosynt_wgram_" + lang)) files.Add("mosynt_wgram_" + lang, kxtools::BuildWGramFile({}));
  if (!files.Exists("mosynt_sgram_" + lang)) files.Add("mosynt_sgram_" + lang, kxtools::BuildSGramFile({}));
  if (!files.Exists("mosynt_accphr_" + lang)) files.Add("mosynt_accphr_" + lang, kxtools::AcphBuilder{}.File());
}

}  // namespace kxtest
