// Statistical POS rule files for the tagging tests: a source compiled by the
// rule-file builder, stored as "enu/statpos" among the front-end test files
// and loaded into a rule set with its own pattern matcher.
#ifndef KX_TESTS_TAGGING_STATPOS_FIXTURE_H
#define KX_TESTS_TAGGING_STATPOS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "fe_env.h"
#include "frontend/tagging/statpos.h"
#include "test_heap.h"
#include "tools/rulefile_builder.h"

namespace tagtest {

inline std::string RuleImage(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileRuleFileSource(source, &image, &error)) << error;
  return image;
}

// The environment, a rule set loaded from `image`, and its matcher.
struct LoadedRules {
  explicit LoadedRules(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  ~LoadedRules() {
    if (model.owner != nullptr) {
      EXPECT_EQ(tts_kx_statpos_freeSentenceData(&model), 0u);
    }
    EXPECT_EQ(tts_kx_statpos_rules_unload(&model.rules), 0u);
    if (model.rules.pcre.pHandleData != nullptr) {
      tts_kx_tamrek_pcre_DeInit(model.rules.pcre);
      tts_kx_tamrek_pcre_ObjClose(model.rules.pcre);
    }
  }
  TAMR_ERROR Open(const kxtest::FrontEndEnv::Params &params = {}) {
    const TAMR_ERROR e = env.OpenStandard("", params);
    if (e != 0) return e;
    model.owner = env.Record();
    return tts_kx_tamrek_pcre_Init(Pcre(), 30, 50);
  }
  KX_HPCRE Pcre() {
    if (model.rules.pcre.pHandleData == nullptr) {
      EXPECT_EQ(tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &model.rules.pcre), 0u);
    }
    return model.rules.pcre;
  }
  TAMR_ERROR Load(const std::string &image) {
    env.files.Add("enu/statpos", image);
    return tts_kx_statpos_rules_load(env.Handle(), env.Record(), &model.rules);
  }
  TAMR_ERROR OpenAndLoad(const std::string &image, const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = Open(params);
    return e != 0 ? e : Load(image);
  }

  kxtest::FrontEndEnv env;
  StatPosModel model{};
};

}  // namespace tagtest

#endif
