// Shared pieces of the feature-extraction tests: a builder voice shared
// through the registry as the feature-vector component would hold it, a
// sentence written into a real linguistic database, and the extraction run
// over it, with the layers read back as text and numbers.
#ifndef KX_TESTS_UNITSELECTION_FEATEXT_FIXTURE_H
#define KX_TESTS_UNITSELECTION_FEATEXT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/unitselection/usextract.h"
#include "feature_env.h"
#include "platform/objc.h"
#include "test_heap.h"
#include "tools/usel_builder.h"

namespace featest {

using kxtest::LdMarker;
using kxtest::LdSentence;
using kxtest::LdWord;
using kxtest::Phrase;
using kxtest::Word;

class Extraction : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::FeatureEnv env{heap};
  UselVoice *voice = nullptr;
  std::string voiceKey;
  UsFeatureContext ctx{};
  ModInfo caller = {"FEATEXTRACT", "5.0", 207};
  TAMR_U32 eos = 0;
  int voices = 0;

  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void TearDown() override {
    Reset();
    ReleaseVoice();
  }

  // Opens a voice as the registry's create function would and holds it.
  void UseVoice(const std::string &bytes) {
    Reset();
    ReleaseVoice();
    const std::string name = "v" + std::to_string(voices++);
    env.UseVoice(name, bytes);
    voiceKey = "uselect/" + name + "/full";
    KxObjcEntry *entry = nullptr;
    ASSERT_EQ(tts_kx_objc_GetAddRefCountedObject(env.Record()->pObjc, voiceKey.c_str(), &tts_kx_uselect_ObjcVoiceOpen,
                                                 &tts_kx_uselect_ObjcVoiceClose, env.Record(), &entry),
              0u);
    voice = tts_kx_uselect_EntryVoice(entry);
    ASSERT_NE(voice, nullptr);
  }
  void UseVoice(const kxtools::UselVoiceSpec &spec) { UseVoice(kxtools::BuildUsel(spec)); }
  void ReleaseVoice() {
    if (voice == nullptr) return;
    EXPECT_EQ(tts_kx_objc_ReleaseObject(env.Record()->pObjc, voiceKey.c_str()), 0u);
    voice = nullptr;
  }
  // Marks features as byte layers (the voice is shared but private to the test).
  void Need(std::initializer_list<unsigned> features, uint8_t kind = US_STORE_U8) {
    for (unsigned f : features) voice->au8FeatureNeed[f] = kind;
  }

  // Frees what a previous run left and clears the database.
  void Reset() {
    tts_kx_usextract_freeLayers(env.Record(), &caller, &ctx);
    tts_kx_usextract_ProcessEnd(env.Record(), &caller, &ctx);
    ctx = UsFeatureContext{};
    if (env.ld != nullptr) {
      EXPECT_EQ(env.ld->LD_clear(env.db), 0u);
    }
  }

  TAMR_ERROR Start(const LdSentence &s, std::vector<TAMR_U16> *ids = nullptr) {
    Reset();
    ctx.pVoice = voice;
    TAMR_ERROR e = env.Fill(s, ids);
    if (e == 0) e = tts_kx_usextract_ProcessStart(env.Record(), &caller, env.ld, env.db, &ctx, &eos);
    return e;
  }
  // Start, the layers for the reservation plus four per prompt word, and
  // the walk with its passes.
  TAMR_ERROR Run(const LdSentence &s, std::vector<TAMR_U16> *ids = nullptr) {
    TAMR_ERROR e = Start(s, ids);
    if (e == 0)
      e = tts_kx_usextract_allocateLayers(env.Record(), &caller, &ctx, ctx.s16Positions + 4 * ctx.s16PromptWords);
    if (e == 0) e = tts_kx_usextract_Process(env.Record(), &caller, env.ld, env.db, &ctx);
    return e;
  }

  TAMR_S32 N() const { return ctx.s16Positions; }
  TAMR_U32 At(unsigned f, TAMR_S32 i) const { return tts_kx_usextract_Get(&ctx, f, i); }
  // Feature f over all positions.
  std::vector<TAMR_U32> Layer(unsigned f) const {
    std::vector<TAMR_U32> out;
    for (TAMR_S32 i = 0; i < N(); ++i) out.push_back(At(f, i));
    return out;
  }
  // The phoneme bytes as text.
  std::string Phonemes() const {
    std::string out;
    for (TAMR_S32 i = 0; i < N(); ++i) out.push_back((char)At(US_F_PHONEME, i));
    return out;
  }
  // The prescribed units, two per position.
  std::vector<TAMR_S32> Units() const {
    std::vector<TAMR_S32> out;
    for (TAMR_S32 i = 0; i < N() * (TAMR_S32)ctx.u32UnitsPerPhoneme; ++i) out.push_back(ctx.ps32Units[i]);
    return out;
  }
  size_t Messages(TAMR_U32 id) const { return env.log.CountPublic(id); }
};

inline LdSentence Sentence(std::vector<LdWord> words, std::vector<LdMarker> markers = {}) {
  LdSentence s;
  s.words = std::move(words);
  s.markers = std::move(markers);
  return s;
}

inline LdWord Silent(LdWord w, TAMR_U16 ms) {
  w.silence = ms;
  return w;
}

}  // namespace featest

#endif
