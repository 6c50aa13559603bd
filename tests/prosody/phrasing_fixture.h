// Shared pieces of the phrasing component's tests: the component opened
// over the front-end test surroundings, sentences of word records with
// markers, and the records a pass leaves written as short text.
#ifndef KX_TESTS_PROSODY_PHRASING_FIXTURE_H
#define KX_TESTS_PROSODY_PHRASING_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fe_env.h"
#include "frontend/prosody/phrasing.h"
#include "frontend/prosody/phrasing_local.h"
#include "test_heap.h"

namespace phrtest {

using kxtest::FeWord;

// A real word (WORD_DCT) over [from, to) with a silence (-1: none) and its type.
inline FeWord Word(TAMR_U16 from, TAMR_U16 to, int silence = -1, const std::string &silType = "") {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.silDur = silence;
  w.silType = silType;
  return w;
}

// A normalisation word spanning [from, to) with its domain.
inline FeWord Domain(TAMR_U16 from, TAMR_U16 to, const std::string &tag) {
  FeWord w;
  w.type = WORD_USER_TN;
  w.from = from;
  w.to = to;
  w.tntag = tag;
  return w;
}

inline FeWord Phrase(TAMR_U16 from, TAMR_U16 to, int priority, int silence = -1, const std::string &tag = "P") {
  FeWord w;
  w.type = WORD_PHRASE;
  w.from = from;
  w.to = to;
  w.priority = priority;
  w.silDur = silence;
  w.tntag = tag;
  return w;
}

inline MarkerT Pause(TAMR_U32 pos, TAMR_U32 ms) {
  MarkerT m = kxtest::FeMarker(MARKER_INSERT_PAUSE, pos);
  m.arg.number = ms;
  return m;
}

inline MarkerT SpellPause(TAMR_U32 pos, TAMR_U32 ms) {
  MarkerT m = kxtest::FeMarker(MARKER_SET_SPELL_PAUSE, pos);
  m.arg.number = ms;
  return m;
}

// The sentence's first marker, which the other positions are taken against.
inline MarkerT Start(TAMR_U32 pos = 0) { return kxtest::FeMarker(MARKER_SYNC, pos); }

// "The cat sat on the mat." as six words.
constexpr const char *kCat = "The cat sat on the mat.";
inline std::vector<FeWord> CatWords() {
  return {Word(0, 3), Word(4, 7), Word(8, 11), Word(12, 14), Word(15, 18), Word(19, 22)};
}

// Real words as their text with ":silence" and "x" when external; phrase
// records as "|" tag priority "/" silence "(from-to)". Other records are
// left out.
std::string Show(const std::string &text, const std::vector<FeWord> &words);

// The component over the front-end surroundings ("fecfg" from `fecfg`);
// the destructor closes it.
class Component {
 public:
  explicit Component(kxtest::TestHeap &heap, TAMR_U32 logLevel = 3) : env(heap, logLevel) {}
  ~Component() { Close(); }
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  TAMR_ERROR OpenEnvironment(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {});
  // The rewrite-grammar service over this grammar source (compiled as
  // tools/depes_builder does, as "depes/enu") in place of the fake; after
  // OpenEnvironment, before OpenComponent.
  TAMR_ERROR UseGrammar(const std::string &source);
  TAMR_ERROR OpenComponent();
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    const TAMR_ERROR e = OpenEnvironment(fecfg, params);
    return e != 0 ? e : OpenComponent();
  }
  void Close();
  // A new "fecfg", read by the dictionary service and the component's reopen.
  TAMR_ERROR Change(const std::string &fecfg);

  // A sentence of these word records and markers (complete unless `eos` is false).
  TAMR_ERROR Sentence(const std::string &text, const std::vector<FeWord> &words,
                      const std::vector<MarkerT> &markers = {}, bool eos = true);
  // The sentence through Process.
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words, const std::vector<MarkerT> &markers = {},
                 bool eos = true);
  // The sentence as the passes see it.
  PhrasingSentence Passes();
  std::string Shown() const { return Show(env.Text(), env.Words()); }
  PhrasingObject *Record() const { return static_cast<PhrasingObject *>(h.pHandleData); }
  // "prmigactive", or -1 when it is not set.
  int PrmigActive() const;

  kxtest::FrontEndEnv env;
  const IFePhrasing *t = nullptr;
  KX_HSAFE h{};
  KX_HSAFE hDepes{};  // the real grammar service, when used
};

}  // namespace phrtest

#endif
