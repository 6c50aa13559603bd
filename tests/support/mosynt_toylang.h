// A toy language for the morpho-syntactic analyses, built with the data
// builders: graphemes a-z and "#", single-letter phones with the special
// boundary and stress symbols, full-form, morpheme and submorpheme lexica,
// an identity analysis transducer with the boundary pair, a word grammar
// whose states are constituents, word phonology (z -> s) with a W&Z+ stage
// (a -> A), and the sentence grammar S -> NP VP.
#ifndef KX_TESTS_MOSYNT_TOYLANG_H
#define KX_TESTS_MOSYNT_TOYLANG_H

#include <string>
#include <vector>

#include "frontend/morphosyntax/kblex.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntgram.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "test_datastream.h"
#include "tools/fsts_builder.h"
#include "tools/mosynt_grammar_builder.h"
#include "tools/mosynt_lex_builder.h"

namespace kxtest {

// Constituent ids of the toy language (the symbol table's order).
enum ToyCons : int32_t {
  kToyStart = 1, kToyN, kToyNPl, kToyV, kToyAdj, kToyStem, kToyPl, kToyVStem, kToyAdjStem, kToySub,
  kToyFin, kToyS, kToyNP, kToyVP, kToyDet, kToyConsCount = kToyDet
};

struct ToyLanguage {
  ToyLanguage();
  kxtools::SymbolTables tables;
  std::vector<kxtools::LexItem> full, morphemes, submorphemes;
  kxtools::FstsTransducer analysis;
  std::vector<kxtools::FstsTransducer> wordPhono;          // sequence 1
  std::vector<kxtools::FstsTransducer> sentPhono[3];       // sequences 2..4
  kxtools::WGramSpec wgram;
  kxtools::SGramSpec sgram;

  static int16_t Graph(char c);              // a-z, '#'
  static int16_t Phone(const std::string &name);
  static const std::vector<std::string> &Phones();
  // The transducer that copies every phone ("{*}" pairs) and rewrites the
  // given ones.
  static kxtools::FstsTransducer Rewrite(const std::vector<std::pair<std::string, std::string>> &pairs);

  // Every file under its broker name.
  void AddFiles(TestDataStreams &files) const;
};

// The loaded knowledge bases of the toy language.
struct ToyKnowledge {
  TAMR_ERROR Load(KX_HRESOURCE h);
  void Unload(KX_HRESOURCE h);
  // The transducers of a sequence (up to 10) and their count.
  TAMR_S32 Sequence(TAMR_S32 key, const Fst *out[10]) const;
  KbSymTab *symtab = nullptr;
  KbLex *lex[3] = {};
  FstSeqs *fsts = nullptr;
  WGram *wgram = nullptr;
  SGram *sgram = nullptr;
};

}  // namespace kxtest

#endif
