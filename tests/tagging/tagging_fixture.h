// Shared pieces of the tagging tests: a component opened over the
// front-end test surroundings through its interface table, sentences of
// word records, and the words as short text.
#ifndef KX_TESTS_TAGGING_FIXTURE_H
#define KX_TESTS_TAGGING_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fe_env.h"
#include "mosynt_env.h"
#include "platform/broker.h"
#include "platform/pipemod.h"
#include "test_heap.h"

namespace tagtest {

using kxtest::FeWord;

// A dictionary word over [from, to) with a POS, CGN and priority (-1: none).
inline FeWord Word(TAMR_U16 from, TAMR_U16 to, const std::string &pos = "", const std::string &cgn = "",
                   int priority = -1, TAMR_U32 type = WORD_DCT) {
  FeWord w;
  w.type = type;
  w.from = from;
  w.to = to;
  w.pos = pos;
  w.cgn = cgn;
  w.priority = priority;
  return w;
}

// The words of `text` split at blanks, each a dictionary word with its POS.
inline std::vector<FeWord> Words(const std::string &text, const std::vector<std::string> &pos) {
  std::vector<FeWord> out;
  size_t at = 0, i = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(Word((TAMR_U16)at, (TAMR_U16)end, i < pos.size() ? pos[i] : ""));
    ++i;
    at = end + 1;
  }
  return out;
}

// A component over the front-end surroundings ("fecfg" from `fecfg`); the
// destructor closes it.
class Component {
 public:
  Component(kxtest::TestHeap &heap, KxGetInterfaceFn get) : env(heap, 3), get_(get) {}
  ~Component() { Close(); }
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  TAMR_ERROR OpenEnvironment(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    // The symbol table a component loads when "mosynt_usemosynt" is on.
    kxtest::AddMosyntKnowledge(env.files, mosyntTables);
    return env.OpenStandard(fecfg, params);
  }
  TAMR_ERROR OpenComponent() {
    const void *table = nullptr;
    const TAMR_ERROR e = get_(1, &table);
    if (e != 0) return e;
    t = static_cast<const IPipelineModule *>(table);
    return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
  }
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    const TAMR_ERROR e = OpenEnvironment(fecfg, params);
    return e != 0 ? e : OpenComponent();
  }
  // The morpho-syntax symbol tables (a small default set when empty).
  kxtools::SymbolTables mosyntTables;
  void Close() {
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(t->pfObjClose(h), 0u);
    }
    h = KX_HSAFE{};
  }
  // A new "fecfg", read by the dictionary service and the component's reopen.
  TAMR_ERROR Change(const std::string &fecfg) {
    kxtest::AddDctLkpFiles(env.files, "[ntscfg]\nnts_enu\tx\n", fecfg);
    const TAMR_ERROR e = env.Dct()->ObjReopen(env.DctHandle());
    return e != 0 ? e : t->pfObjReopen(h);
  }
  TAMR_ERROR Sentence(const std::string &text, const std::vector<FeWord> &words,
                      const std::vector<MarkerT> &markers = {}) {
    TAMR_ERROR e = env.NewSentence(text, markers);
    if (e == 0) e = env.AddWords(words);
    if (e == 0) e = env.SetEos();
    return e;
  }
  // The sentence through Process, which always reports FULL.
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words,
                 const std::vector<MarkerT> &markers = {}) {
    TAMR_ERROR e = Sentence(text, words, markers);
    if (e != 0) return e;
    TAMR_U32 result = 99;
    e = t->pfProcess(h, env.Db(), &result);
    EXPECT_EQ(result, KX_RESULTS_FULL);
    return e;
  }
  template <class T>
  T *Record() const {
    return static_cast<T *>(h.pHandleData);
  }

  kxtest::FrontEndEnv env;
  const IPipelineModule *t = nullptr;
  KX_HSAFE h{};

 private:
  KxGetInterfaceFn get_;
};

}  // namespace tagtest

#endif
