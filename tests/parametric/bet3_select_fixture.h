// Surroundings of select/bet3 and its feature wrapper: a feature env (the
// linguistic database and the stream set) holding a parametric voice under
// "select/anna/bet3f22", named through the voice parameters.
#ifndef KX_TESTS_PARAMETRIC_BET3_SELECT_FIXTURE_H
#define KX_TESTS_PARAMETRIC_BET3_SELECT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/parametric/bet3voice.h"
#include "feature_env.h"
#include "tools/fix3_builder.h"

namespace bet3test {

constexpr const char *kVoiceName = "select/anna/bet3f22";

// Puts `bytes` where the parameters of `env` name the voice.
inline TAMR_ERROR NameVoice(kxtest::FeatureEnv &env, const std::string &bytes, const std::string &model = "bet3") {
  TAMR_ERROR e = env.env.SetParam("voicemodel", model);
  if (e == 0) e = env.env.SetParam("frequencyhz", "22050");
  if (e == 0) e = env.env.SetParam("datapackagename", "");
  env.env.AddVoice("select/anna/" + model + "f22", bytes);
  return e;
}

// The minimal voice with one model duration per phone class: 4 frames for
// a pause, 6 for any other phone (two states, codes × 0.5); a chunk per
// word.
inline kxtools::Fix3VoiceSpec CountingVoice() {
  kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
  spec.vcfg.push_back({"BREAKER", "WORD"});
  kxtools::Fix3DurModel dur;
  dur.states = 2;
  dur.offsetQ = 14;
  dur.quant.assign(4, kxtools::Fix3Quant{16, 0x8000, 0});
  dur.rows = {{4, 4, 0, 0}, {6, 6, 0, 0}};
  spec.streams[0].models[0].second = kxtools::EncodeDurModel(dur);
  spec.streams[0].tree =
      kxtools::EncodeFix3Trees(kxtools::ParseFix3Trees("Q pause 2 in 35\nT 2\nN pause L2 L1\n"));
  return spec;
}

// A marker as a stream reader sees it, with its frame timing.
struct FrameMarker {
  TAMR_U32 type = 0;
  TAMR_U32 pos = 0;
  TAMR_U32 len = 0;
  uint64_t number = 0;
};

inline std::vector<FrameMarker> ReadMarkers(const ISynthStream *ss, KX_HSAFE h) {
  std::vector<FrameMarker> out;
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (h.pHandleData == nullptr || ss->ReadDirectStart(h, &p, &n) != 0) return out;
  for (TAMR_U32 i = 0; i + sizeof(MarkerT) <= n; i += sizeof(MarkerT)) {
    MarkerT m;
    std::memcpy(&m, static_cast<const char *>(p) + i, sizeof m);
    out.push_back(FrameMarker{m.type, m.curPos, m.curLen, tts_kx_marker_HasStringArg(m.type) ? 0 : m.arg.number});
  }
  EXPECT_EQ(ss->ReadDirectEnd(h, n), 0u);
  return out;
}

// The 8-byte items of the speech-frames stream.
inline std::vector<uint64_t> ReadFrameItems(const ISynthStream *ss, KX_HSAFE h) {
  std::vector<uint64_t> out;
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (h.pHandleData == nullptr || ss->ReadDirectStart(h, &p, &n) != 0) return out;
  EXPECT_EQ(n % 8, 0u);
  for (TAMR_U32 i = 0; i + 8 <= n; i += 8) {
    uint64_t v = 0;
    std::memcpy(&v, static_cast<const char *>(p) + i, 8);
    out.push_back(v);
  }
  EXPECT_EQ(ss->ReadDirectEnd(h, n), 0u);
  return out;
}

}  // namespace bet3test

#endif
