// The demo grammar's modules of the one-word component, run by the
// rewrite-grammar service: acronyms and uncovered letter runs marked, acronyms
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
      // Every run of letters outside the dictionary parts and acronyms is a
      // segment, beside parts, digits and punctuation alike; letters with
      // diacritics are folded, the typographic apostrophe made straight and
      // letters the tree has no graphemes for dropped.
      {"acronym_detection", kPart + "ab" + kPart + "cd", kPart + "ab" + kPart + kRule + "cd" + kRule},
      {"acronym_detection", kPart + "ab" + kPart + "-" + kPart + "cd" + kPart,
       kPart + "ab" + kPart + "-" + kPart + "cd" + kPart},
      {"acronym_detection", "x1", kRule + "x" + kRule + "1"},
      {"acronym_detection", "ab-cd", kRule + "ab" + kRule + "-" + kRule + "cd" + kRule},
      {"acronym_detection", "dogs'", kRule + "dogs'" + kRule},
      {"acronym_detection", "caf\xC3\xA9", kRule + "cafe" + kRule},
      {"acronym_detection", "Stra\xC3\x9F\x65", kRule + "Strasse" + kRule},
      {"acronym_detection", "\xC5\x81ukasz\xE2\x80\x99s", kRule + "Lukasz's" + kRule},
      {"acronym_detection", "x\xCE\xB1y", kRule + "xy" + kRule},
      {"acronym_detection", "\xCE\xB1", ""},
      {"spell_acronym", "IBM", "i b m"},
      {"spell_acronym", "ibm", "i b m"},
      {"cross_token", kPart + "D @" + kPart, "D @"},
  };
  for (const Case &k : cases) EXPECT_EQ(Run(k.module, k.in), k.out) << k.module << " " << k.in;
}

}  // namespace
