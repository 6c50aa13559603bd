// Surroundings of the accent-phrasing tests: a symbol table of toy
// constituents with properties, sentence term data filled from a syntax
// tree's terminals and punctuation, a work record for the steps that tests
// call one by one, and the text form of the result.
#ifndef KX_TESTS_MORPHOSYNTAX_ACCPHR_FIXTURE_H
#define KX_TESTS_MORPHOSYNTAX_ACCPHR_FIXTURE_H

#include <map>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "frontend/morphosyntax/mosyntaccphr_work.h"
#include "mosynt_fixture.h"
#include "tools/acph_builder.h"

namespace aptest {

// Constituent ids of the toy table.
enum : int32_t { S = 1, NP, VP, N, V, A, B, C, X, Y, DET, STAR, STAR2, WILD, WILD2 };
// Atom ids.
enum : int32_t { SG = 1, PL, R1, R2, R3, DEFAULT_DOMAIN, NEWS };

// "NAME" of a constituent id.
std::string ConsName(int32_t id);

struct Punct {
  int32_t pos, cls;
};

class Fixture {
 public:
  // `properties`: (constituent name, property name, value) triples added to
  // MAXACC 1 on N, V, A, B, C, X and Y.
  explicit Fixture(const std::vector<std::tuple<std::string, std::string, std::string>> &properties = {},
                   bool defaultMaxAcc = true);
  ~Fixture();
  MosyntContext *c() { return env.Context(); }

  // Term data of the tree's terminals (phones from `phones` by start
  // position, "a" otherwise) and punctuation; the tree stays for the run.
  void Sentence(const std::string &tree, const std::vector<Punct> &punct = {},
                const std::map<int32_t, std::string> &phones = {});
  // Loads `file` as the accent-phrasing base.
  void Base(const std::string &file);
  TAMR_ERROR Run(int32_t phrPar = 1, int32_t defaultDomain = DEFAULT_DOMAIN);
  // Slots in order: a bound "#strength" with "(type)" when typed, a word
  // "w" + level, separated by blanks.
  std::string Result();

  // A work record over the current sentence for single steps.
  AccPhrWork *Work(int32_t phrPar = 1);

  mstest::Env env;
  KbSymTab *table = nullptr;
  AccPhrKB *kb = nullptr;
  SentTermData *data = nullptr;
  SyntNode *tree = nullptr;
  AccPhrWork work{};
  bool workOpen = false;
};

}  // namespace aptest

#endif
