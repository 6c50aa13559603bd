// Morpho-syntax knowledge bases for tests: the five symbol tables and the
// lexica of word analysis, built with tools/mosynt_lex_builder and added
// under their broker names ("mosynt_<base>_<lang>").
#ifndef KX_TESTS_MOSYNT_ENV_H
#define KX_TESTS_MOSYNT_ENV_H

#include <string>

#include "test_datastream.h"
#include "tools/mosynt_lex_builder.h"

namespace kxtest {

// The file name of a lexicon kind for a language.
std::string MosyntLexName(unsigned kind, const std::string &lang = "enu");

// The symbol tables of `tables` (a small default set when none is given)
// and empty morpheme and submorpheme lexica; no full-form lexicon;
// transducer sequences 0 to 4 without transducers, a word grammar without
// transitions, a sentence grammar without rules and an accent-phrasing base
// without rules, each unless its file is already there.
void AddMosyntKnowledge(TestDataStreams &files, const kxtools::SymbolTables &tables = {},
                        const std::string &lang = "enu");

}  // namespace kxtest

#endif
