// PandP rule files for the phrasing tests: a file written by the PandP
// rule-file builder, stored among the front-end test files under its
// broker name and loaded into a rule set with its own pattern matcher.
#ifndef KX_TESTS_PROSODY_PANDP_FIXTURE_H
#define KX_TESTS_PROSODY_PANDP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "fe_env.h"
#include "frontend/prosody/pandp_sentence.h"
#include "test_heap.h"
#include "tools/rulefile_builder_pandp.h"

namespace pandptest {

// Broker names of the three places a rule file is looked for (language
// "enu", voice "anna").
constexpr const char *kVoiceFile = "pandp/enu/anna";
constexpr const char *kLanguageFile = "pandp/enu";

struct LoadedPandP {
  explicit LoadedPandP(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel), rules(data.rules) {}
  ~LoadedPandP() {
    EXPECT_EQ(tts_kx_freeSentenceData(&data), 0u);
    EXPECT_EQ(tts_kx_freePandPRules(&rules), 0u);
    EXPECT_EQ(rules.hPcre.pHandleData, nullptr);
  }
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = env.OpenStandard(fecfg, params);
    if (e == 0) e = tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &rules.hPcre);
    if (e == 0) e = tts_kx_tamrek_pcre_Init(rules.hPcre, 30, 50);
    data.rsrc = env.Record();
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
  // Builds the current sentence (the previous one freed first).
  TAMR_ERROR Build() {
    EXPECT_EQ(tts_kx_freeSentenceData(&data), 0u);
    return tts_kx_getSentenceData(nullptr, env.Ld(), env.Db(), &data, nullptr);
  }
  const PandPWord &Word(TAMR_U16 i) const { return data.sent.words[i]; }
  const char *Ort(TAMR_U16 i) const { return Word(i).defStrings[rules.defOrt]; }
  const char *Pos(TAMR_U16 i) const { return Word(i).defStrings[rules.defPos]; }
  // The label of a span starting on word i, or null.
  const char *SpanLabel(TAMR_U16 i, TAMR_U16 def) const {
    const PandPWord &w = Word(i);
    return w.spans != nullptr && w.spans[def].bStart ? w.spans[def].label : nullptr;
  }
  kxtest::FrontEndEnv env;
  PandPData data{};
  PandPRules &rules;
};

}  // namespace pandptest

#endif
