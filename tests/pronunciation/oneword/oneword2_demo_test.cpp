// The demo grammar's modules of the one-word component, run by the
// rewrite-grammar service: acronyms and uncovered words marked, acronyms
// spelled, dictionary marks taken out by the cross-token pass.
#include <gtest/gtest.h>

#include <string>

#include "depes_env.h"
#include "frontend/rules/depes.h"
#include "test_datastream.h"
#include "test_install.h"

namespace {

const std::string kPart = "\xE2\x97\x84";
const std::string kAcronym = "\xE2\x86\x95";
const std::string kRule = "\xC2\xA7";

struct DemoGrammar : ::testing::Test {
  void SetUp() override {
    env.files.Add("depes/eng", kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/depes_enu.dat"));
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h), 0u);
  }
  void TearDown() override { EXPECT_EQ(tts_kx_fe_depes_ObjClose(h), 0u); }
  std::string Run(const char *module, const std::string &text) {
    EXPECT_EQ(tts_kx_fe_depes_SetLayerUtf8(h, 0, text.data(), (TAMR_U32)text.size()), 0u);
    EXPECT_EQ(tts_kx_fe_depes_ExecModule(h, module), 0u) << module;
    char *out = nullptr;
    TAMR_S16 n = 0;
    EXPECT_EQ(tts_kx_fe_depes_GetLayerUtf8(h, 0, &out, &n), 0u);
    return std::string(out, n > 0 ? (size_t)n : 0);
  }
  kxtest::TestHeap heap;
  kxtest::DepesEnv env{heap};
  KX_HSAFE h{};
};

TEST_F(DemoGrammar, OneWordModules) {
  struct Case {
    const char *module;
    std::string in, out;
  } cases[] = {
      {"acronym_detection", "IBM", kAcronym + "IBM" + kAcronym},
      {"acronym_detection", "zork", kRule + "zork" + kRule},
      {"acronym_detection", "Zork", kRule + "Zork" + kRule},
      {"acronym_detection", "x", kRule + "x" + kRule},
      {"acronym_detection", "A", kRule + "A" + kRule},
      // Words with dictionary parts and with other characters stay as they are.
      {"acronym_detection", kPart + "ab" + kPart + "cd", kPart + "ab" + kPart + "cd"},
      {"acronym_detection", "x1", "x1"},
      {"spell_acronym", "IBM", "i b m"},
      {"spell_acronym", "ibm", "i b m"},
      {"cross_token", kPart + "D @" + kPart, "D @"},
  };
  for (const Case &k : cases) EXPECT_EQ(Run(k.module, k.in), k.out) << k.module << " " << k.in;
}

}  // namespace
