// Shared pieces of the substitution and rule-set tests: a substitution
// object and one rule set over a test resource with a log capture, rule
// sets loaded from exact copies of their bytes, and a run of every rule of
// a set over a text as the rewriting component chains them.
#ifndef KX_TESTS_NORMALISATION_RETTT_FIXTURE_H
#define KX_TESTS_NORMALISATION_RETTT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/normalisation/resubst.h"
#include "frontend/normalisation/rettt.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace rettttest {

class Env {
 public:
  explicit Env(kxtest::TestHeap &heap);
  ~Env();
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  // Resource with parameters and log, the substitution object, the rule set.
  TAMR_ERROR Open();
  // LoadRules over a copy of exactly these bytes (freed after the call, so
  // that a rule keeping a pointer into them is an address error).
  TAMR_ERROR LoadText(const std::string &text, const char *name = "rules");
  TAMR_ERROR LoadBinary(const std::vector<uint8_t> &form, const char *name = "rules",
                        const char *contentType = KX_RETTT_BINARY_TYPE);

  // Every rule of the set in order, each a global substitution of the
  // previous result (the output buffer passed back in as the next one).
  std::string Run(const std::string &text, TAMR_ERROR *rc);
  // One substitution of a string expression (global or first only).
  std::string Sub(const std::string &expression, const std::string &translation, const std::string &subject,
                  TAMR_ERROR *rc, bool global = true);
  // Frees an output string of the substitution.
  void Free(char *text);

  TAMR_U32 RuleCount() const { return set.rules != nullptr ? tts_kx_vector_GetSize(set.rules) : 0; }
  const RulesetRule &Rule(TAMR_U32 i) const;
  // Ids of the public messages logged, in order.
  std::vector<TAMR_U32> Messages() const;

  kxtest::TestHeap &heap;
  kxtest::TestLog log;
  kxtest::TestResource resource;
  SubObject *sub = nullptr;
  Ruleset set{};
  bool setOpen = false;
};

// The environment opened, for tests that need nothing else.
class Opened : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  kxtest::TestHeap heap;
  Env env{heap};
};

// A text rule set of the given language and rule lines.
std::string TextRules(const std::string &language, const std::vector<std::string> &rules);

}  // namespace rettttest

#endif
