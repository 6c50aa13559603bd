// Shared pieces of the token normaliser's tests: small TOKN files built with
// tools/tokn_builder, and the component opened over the front-end test
// surroundings with such a file as the language's data.
#ifndef KX_TESTS_NORMALISATION_TOKN_FIXTURE_H
#define KX_TESTS_NORMALISATION_TOKN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/tokentn.h"
#include "frontend/normalisation/tokentn_local.h"
#include "test_heap.h"
#include "tools/tokn_builder.h"

namespace tntest {

using kxtools::ToknBlock;
using kxtools::ToknChunk;
using kxtools::ToknDomain;
using kxtools::ToknFile;
using kxtools::ToknNode;

// A rule table "enu_rules" with the patterns "[0-9]+" (DIGIT) and
// "[a-z]+" (ALPHA) and the rules NUMBER and WORD, the first with a check
// and an expansion tree.
kxtools::ToknRuleTable Rules(const std::string &name = "enu_rules");
// A domain set "enu" over "enu_rules": the default domain "normal" (rule
// list 0: WORD, NUMBER) and "number" (rule list 1: NUMBER).
kxtools::ToknDomainSet Domains(const std::string &name = "enu");
// One block of type 2 holding both.
ToknFile Basic();
inline ToknDomain Domain(const std::string &marker, bool isDefault = false, int list = -1) {
  ToknDomain d;
  d.marker = marker;
  d.tag = marker;
  d.isDefault = isDefault;
  d.hasRuleList = list >= 0;
  d.ruleList = list >= 0 ? (uint16_t)list : 0;
  return d;
}

// The component over the front-end surroundings; the destructor closes it.
class Component {
 public:
  explicit Component(kxtest::TestHeap &heap, TAMR_U32 logLevel = 3) : env(heap, logLevel) {}
  ~Component() { Close(); }
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  // The surroundings with `fecfg` lines in the main dictionary's "fecfg"
  // and `params` after the default ones ("langcode" enu, "voice" anna).
  TAMR_ERROR OpenEnvironment(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    return env.OpenStandard(fecfg, params);
  }
  TAMR_ERROR OpenComponent();
  // Both, with `tokn` as the data "tokentn/enu".
  TAMR_ERROR Open(const std::string &tokn, const std::string &fecfg = "",
                  const kxtest::FrontEndEnv::Params &params = {});
  void Close();
  TokenTnObject *Object() const {
    return h.pHandleData != nullptr ? static_cast<TokenTnHandle *>(h.pHandleData)->object : nullptr;
  }
  std::vector<std::string> Identifiers() const;
  const TnBlockData &Blocks() const { return *Object()->data->blockData; }
  // Whether a public message of the module came with this id.
  bool Logged(TAMR_U32 id) const { return env.log.FindPublic(id) != nullptr; }

  kxtest::FrontEndEnv env;
  const ITokenizer *t = nullptr;
  KX_HSAFE h{};
};

// The per-sentence state of an open component over the sentence now in the
// database, as Process sets it up: the sentence text, scratch text, string
// buffers, lists and alignment data. The destructor frees them.
class SentenceScope {
 public:
  explicit SentenceScope(Component &c);
  ~SentenceScope();
  SentenceScope(const SentenceScope &) = delete;
  SentenceScope &operator=(const SentenceScope &) = delete;
  TAMR_ERROR result = 0;  // of the set-up

 private:
  TokenTnObject *o_;
};

// The chunks of `file` with the data of the first chunk `id` (after `skip`
// others of that id) replaced.
std::vector<ToknChunk> Replace(std::vector<ToknChunk> chunks, const std::string &id, const std::string &data,
                               int skip = 0);

// Runs `step` with allocation n of the call under test failing, for n = 1,
// 2, 3 ... until a run meets no failure. `step(heap, n)` builds everything
// on `heap`, arms heap.FailAt(n) just before the call, checks the outcome
// and returns heap.Failed(); every run must give all memory back.
template <typename Step>
void FaultSweep(Step step, long most = 3000) {
  for (long n = 1; n <= most; ++n) {
    kxtest::TestHeap heap;
    const bool failed = step(heap, n);
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "failing allocation " << n;
    if (!failed) return;
  }
  ADD_FAILURE() << "still failing after " << most << " allocations";
}

}  // namespace tntest

#endif
