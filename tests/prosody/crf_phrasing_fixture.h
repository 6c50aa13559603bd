// Pieces of the CRF phrasing tests: a CRF-layout sentence (orthography in
// slot 0, part of speech in slot 1) built in the engine heap, simple rule
// files written by the string-list builder and a CRF model from its text
// source.
#ifndef KX_TESTS_PROSODY_CRF_PHRASING_FIXTURE_H
#define KX_TESTS_PROSODY_CRF_PHRASING_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/crf_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "test_heap.h"
#include "tools/crf_writer.h"
#include "tools/dstr_builder.h"

namespace crftest {

// One word: orthography, part of speech, boundary, point-of-interest place.
struct W {
  W(std::string o, std::string p = "NN", uint8_t b = 0, const char *place = nullptr)
      : ort(std::move(o)), pos(std::move(p)), bnd(b), poi(place) {}
  std::string ort, pos;
  uint8_t bnd;
  const char *poi;  // "B", "I", "E", "S"
  std::string phon, nluClass;
};

// The environment with "fecfg" = "demo", so that the data names read
// "crfphrase_enu_demo" and "sprules_enu_demo".
struct Rig {
  explicit Rig(kxtest::TestHeap &heap, TAMR_U32 logLevel = 5) : env(heap, logLevel) {}
  ~Rig() {
    if (R() == nullptr) return;
    Free();
    tts_kx_pandpCrfDeinit(R(), &model);
  }
  TAMR_ERROR Open(const std::string &fecfg = "") { return env.OpenStandard(fecfg, {{"fecfg", "demo"}}); }
  RsrcRecord *R() const { return env.Record(); }
  TAMR_ERROR Init() { return tts_kx_pandpCrfInit(env.Handle(), R(), env.DctHandle(), env.Dct(), &model); }
  void Free() {
    data.rsrc = R();
    tts_kx_freeSentenceData(&data);
  }
  // The sentence of these words (the previous one freed).
  PandPSentence &Sentence(const std::vector<W> &words) {
    Free();
    data.rules.numDefs = data.rules.numWordDefs = 2;
    data.rules.defOrt = 0;
    data.rules.defPos = 1;
    TAMR_U16 at = 0;
    for (const W &w : words) {
      const TAMR_U16 to = (TAMR_U16)(at + w.ort.size());
      built = tts_kx_addWord(R(), w.ort.c_str(), (TAMR_U32)w.ort.size(), at, to,
                             w.phon.empty() ? nullptr : w.phon.c_str(), (TAMR_U32)w.phon.size(), &data.rules,
                             &data.sent);
      // A fault sweep checks `built` itself.
      if (sweep && built != 0) return data.sent;
      EXPECT_EQ(built, 0u);
      PandPWord &p = data.sent.words[data.sent.numWords - 1];
      p.defStrings[1] = tts_kx_pandp_Dup(R(), w.pos.c_str(), (TAMR_U32)w.pos.size());
      if (p.defStrings[1] == nullptr) built = KX_PHRASING_ERR_NO_MEMORY;
      if (sweep && built != 0) return data.sent;
      p.bndType = w.bnd;
      p.poiPosi = w.poi;
      if (!w.nluClass.empty()) p.nluClass = tts_kx_pandp_Dup(R(), w.nluClass.c_str(), (TAMR_U32)w.nluClass.size());
      at = (TAMR_U16)(to + 1);
    }
    return data.sent;
  }
  // The boundaries as digits, one per word.
  std::string Bnd() const {
    std::string s;
    for (TAMR_U16 i = 0; i < data.sent.numWords; ++i) s += (char)('0' + data.sent.words[i].bndType);
    return s;
  }
  kxtest::FrontEndEnv env;
  bool sweep = false;
  TAMR_ERROR built = 0;
  PandPData data{};
  CrfPhrasingModel model{};
};

// An "SPDT" file of a header counting `count` rules (all lines when < 0)
// and these lines.
inline std::string SpFile(const std::vector<std::string> &lines, int count = -1, size_t trim = 0) {
  kxtools::DstrBuilder b;
  b.lines.push_back("rules: " + std::to_string(count < 0 ? lines.size() : (size_t)count));
  b.lines.insert(b.lines.end(), lines.begin(), lines.end());
  b.trim = trim;
  return b.Form();
}

inline std::string CrfImage(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileCrfSource(source, &image, &error)) << error;
  return image;
}

}  // namespace crftest

#endif
