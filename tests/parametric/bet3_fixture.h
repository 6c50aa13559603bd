// Shared pieces of the parametric voice tests: voices taken through the
// object registry over a VoiceEnv, and the blobs of one stream loaded
// alone into the sets they fill.
#ifndef KX_TESTS_PARAMETRIC_BET3_FIXTURE_H
#define KX_TESTS_PARAMETRIC_BET3_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/parametric/bet3voice.h"
#include "test_heap.h"
#include "tools/fix3_builder.h"
#include "voice_env.h"

namespace bet3test {

// Voices under names of their own ("select/<who>/bet3f22"; the data layer
// caches what it has read of a name), released at the end of the test.
class VoiceTest : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  std::vector<std::string> held;
  int files = 0;

  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void TearDown() override {
    for (const std::string &name : held)
      EXPECT_EQ(select_bet3_VoiceRelease(env.Registry(), name.c_str()), 0u);
    held.clear();
  }
  // A fresh name holding `bytes`.
  std::string Add(const std::string &bytes) {
    const std::string name = "select/v" + std::to_string(files++) + "/bet3f22";
    env.AddVoice(name, bytes);
    return name;
  }
  TAMR_ERROR Get(const std::string &name, Bet3Voice **voice) {
    const TAMR_ERROR e = select_bet3_VoiceGet(env.Registry(), name.c_str(), env.Record(), voice);
    if (e == 0) held.push_back(name);
    return e;
  }
  TAMR_ERROR Load(const std::string &bytes, Bet3Voice **voice) { return Get(Add(bytes), voice); }
  TAMR_ERROR Load(const kxtools::Fix3VoiceSpec &spec, Bet3Voice **voice) {
    return Load(kxtools::BuildFix3(spec), voice);
  }
  Bet3Voice *Minimal() {
    Bet3Voice *v = nullptr;
    EXPECT_EQ(Load(kxtools::MinimalFix3Voice(), &v), 0u);
    return v;
  }
};

// A memory file over a blob the test keeps.
inline Bet3MemFile File(const std::string &blob) {
  return Bet3MemFile{0, reinterpret_cast<const uint8_t *>(blob.data()), static_cast<TAMR_U32>(blob.size())};
}

}  // namespace bet3test

#endif
