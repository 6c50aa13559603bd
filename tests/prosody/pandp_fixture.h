// PandP rule files for the phrasing tests: a file written by the PandP
// rule-file builder, stored among the front-end test files under its
// broker name and loaded into a rule set with its own pattern matcher.
#ifndef KX_TESTS_PROSODY_PANDP_FIXTURE_H
#define KX_TESTS_PROSODY_PANDP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "fe_env.h"
#include "frontend/prosody/pandp_rules.h"
#include "test_heap.h"
#include "tools/rulefile_builder_pandp.h"

namespace pandptest {

// Broker names of the three places a rule file is looked for (language
// "enu", voice "anna").
constexpr const char *kVoiceFile = "pandp/enu/anna";
constexpr const char *kLanguageFile = "pandp/enu";

struct LoadedPandP {
  explicit LoadedPandP(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  ~LoadedPandP() {
    EXPECT_EQ(tts_kx_freePandPRules(&rules), 0u);
    EXPECT_EQ(rules.hPcre.pHandleData, nullptr);
  }
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = env.OpenStandard(fecfg, params);
    if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &rules.hPcre);
    if (e == 0) e = tts_kx_tamrek_pcre_Init(rules.hPcre, 30, 50);
    return e;
  }
  TAMR_ERROR Load(const std::string &image, const char *name = kVoiceFile) {
    env.files.Add(name, image);
    return tts_kx_readPandPRules(env.Handle(), env.Record(), &rules);
  }
  TAMR_ERROR OpenAndLoad(const std::string &image) {
    const TAMR_ERROR e = Open();
    return e != 0 ? e : Load(image);
  }
  kxtest::FrontEndEnv env;
  PandPRules rules{};
};

}  // namespace pandptest

#endif
