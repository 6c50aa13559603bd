// Compound detection for the tagging tests: a compound rule file compiled
// by the rule-file builder and stored as "enu/statcomp", the dictionary
// service over "fecfg" plus the compound lexicons of the source, and
// sentences run through the sentence data, the search and the write-back.
#ifndef KX_TESTS_TAGGING_STATCOMP_FIXTURE_H
#define KX_TESTS_TAGGING_STATCOMP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/tagging/statcomp.h"
#include "test_heap.h"
#include "tools/igtree_writer.h"
#include "tools/rulefile_builder.h"

namespace tagtest {

inline std::string CompoundImage(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileRuleFileSource("form SCMP\n" + source, &image, &error)) << error;
  return image;
}

inline std::vector<uint8_t> TreeImage(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileIgtreeSource(source, &image, &error)) << error;
  return std::vector<uint8_t>(image.begin(), image.end());
}

// A word of the compound tests: [from, to) with the NLU item POS and a
// transcription.
inline kxtest::FeWord CWord(TAMR_U16 from, TAMR_U16 to, const std::string &pos = "NN", const std::string &phon = "",
                            TAMR_U32 type = WORD_DCT) {
  kxtest::FeWord w;
  w.type = type;
  w.from = from;
  w.to = to;
  if (!pos.empty()) {
    w.nlu = "POS:" + pos;
    w.hasNlu = true;
  }
  w.phon = phon;
  w.hasPhon = !phon.empty();
  return w;
}

// The words of `text` split at blanks and '_', each with its POS.
inline std::vector<kxtest::FeWord> CWords(const std::string &text, const std::vector<std::string> &pos = {}) {
  std::vector<kxtest::FeWord> out;
  size_t at = 0, i = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(" _", at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(CWord((TAMR_U16)at, (TAMR_U16)end, i < pos.size() ? pos[i] : "NN"));
    ++i;
    at = end + 1;
  }
  return out;
}

struct CompoundRig {
  explicit CompoundRig(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  ~CompoundRig() {
    EXPECT_EQ(tts_kx_statcomp_freeSentenceData(&model), 0u);
    EXPECT_EQ(tts_kx_statcomp_rules_unload(&model.rules), 0u);
    if (model.rules.pcre.pHandleData != nullptr) {
      tts_kx_tamrek_pcre_DeInit(model.rules.pcre);
      tts_kx_tamrek_pcre_ObjClose(model.rules.pcre);
    }
  }
  // `dictionaries`: "fecfg" lines, then further "[name]" sub-dictionaries.
  TAMR_ERROR Open(const std::string &dictionaries = "", const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = env.OpenStandard(dictionaries, params);
    if (e != 0) return e;
    model.owner = env.Record();
    model.dct = env.Dct();
    model.hDct = env.DctHandle();
    if ((e = tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &model.rules.pcre)) != 0) return e;
    return tts_kx_tamrek_pcre_Init(model.rules.pcre, 30, 50);
  }
  TAMR_ERROR Load(const std::string &image) {
    env.files.Add("enu/statcomp", image);
    TAMR_ERROR e = tts_kx_statcomp_rules_load(env.Handle(), env.Record(), &model.rules, env.DctHandle(), env.Dct());
    if (e == 0) e = tts_kx_statcomp_setParams(env.Record(), &model.rules);
    return e;
  }
  TAMR_ERROR OpenAndLoad(const std::string &source, const std::string &dictionaries = "",
                         const kxtest::FrontEndEnv::Params &params = {}) {
    const TAMR_ERROR e = Open(dictionaries, params);
    return e != 0 ? e : Load(CompoundImage(source));
  }
  TAMR_ERROR Sentence(const std::string &text, const std::vector<kxtest::FeWord> &words) {
    TAMR_ERROR e = env.NewSentence(text);
    if (e == 0) e = env.AddWords(words);
    if (e == 0) e = env.SetEos();
    return e;
  }
  TAMR_ERROR Build(const std::string &text, const std::vector<kxtest::FeWord> &words) {
    TAMR_ERROR e = Sentence(text, words);
    return e != 0 ? e : tts_kx_statcomp_getSentenceData(env.Ld(), env.Db(), &model);
  }
  // The whole compound step; *changed tells whether a compound was decided.
  TAMR_ERROR Run(const std::string &text, const std::vector<kxtest::FeWord> &words, TAMR_U32 *changed = nullptr) {
    TAMR_ERROR e = Build(text, words);
    TAMR_U32 c = 0;
    if (e == 0) e = tts_kx_statcomp_processCompounds(&model, &c);
    if (e == 0 && c != 0) e = tts_kx_statcomp_saveCompoundsToLingdb(env.Ld(), env.Db(), &model);
    if (changed != nullptr) *changed = c;
    const TAMR_ERROR f = tts_kx_statcomp_freeSentenceData(&model);
    return e != 0 ? e : f;
  }
  // The comp values of the entries, blank-separated ("-" for none).
  std::string Comps() const {
    std::string out;
    for (TAMR_U16 i = 0; i < model.numWords; ++i) {
      if (i > 0) out += ' ';
      out += model.words[i].comp != nullptr ? model.words[i].comp : "-";
    }
    return out;
  }
  std::vector<std::string> Nlus() const {
    std::vector<std::string> out;
    for (const kxtest::FeWord &w : env.Words()) out.push_back(w.nlu);
    return out;
  }

  kxtest::FrontEndEnv env;
  StatCompModel model{};
};

}  // namespace tagtest

#endif
