// The demo's conversion settings as the build leaves them: found in the
// data "clm" as its owner finds them (the first chunk whose language list
// holds the voice's language, after the list rounded up to 4 bytes),
// loaded into the converter, and German transcriptions converted into the
// English phones of the demo voice.
#include <gtest/gtest.h>

#include <string>

#include "clm_fixture.h"

namespace {

TEST(ClmDemo, GermanNamesBecomeEnglishPhones) {
  const std::string settings = clmtest::DemoSettings("enu");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.substr(14, 3), "ENU");
  kxtest::TestHeap heap;
  clmtest::Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(settings), 0u);
  struct Case {
    const char *language, *input, *output;
    TAMR_ERROR rc;
  } const cases[] = {
      {"GED", "b a x", "bAk", 0},                  // Bach
      {"GED", "p&f e: R t", "fe&It", 0},           // Pferd: the vowel's r goes, no initial pf
      {"GED", "' ? a&U t o:", "'a&Uto&U", 0},      // Auto: no glottal stop
      {"GED", "m Y l @ R", "mIl@", 0},             // Müller
      {"GED", "h a: b @ n", "hAbn", 0},            // haben
      {"GED", "d E C .", "dES", 0},                // the closing syllable mark goes
      {"GED", "d a x k", "dAk", 0},                // one k
      {"GED", "'' t&s a:", "'tsA", 0},             // one stress mark
      {"GED", "T a", "A", 0x8bf03e85},             // T is no German phoneme
      {"ENU", "h @ l o&U x", "h@lo&U", 0x8bf03e85},  // English passes, x is no English phone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    TAMR_ERROR rc = 1;
    EXPECT_EQ(env.Convert(c.language, c.input, &rc), c.output);
    EXPECT_EQ(rc, c.rc);
  }
}

}  // namespace
