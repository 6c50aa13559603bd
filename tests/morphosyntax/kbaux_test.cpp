// Knowledge-base data names and the "fecfg" helpers.
#include <gtest/gtest.h>

#include <string>

#include "frontend/morphosyntax/kbaux.h"
#include "mosynt_fixture.h"

namespace {

using mstest::Env;

TEST(MosyntNames, BrokerStringsOfTheLanguage) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  ASSERT_EQ(t.env.SetParam("datapackagename", "pkg"), 0u);
  char name[256];
  ASSERT_EQ(tts_kx_kbaux_BuildBrokerString(t.env.Record(), "fsts", name, sizeof name), 0u);
  EXPECT_STREQ(name, "pkg:mosynt_fsts_enu");
  ASSERT_EQ(t.env.RemoveParam("datapackagename"), 0u);
  ASSERT_EQ(tts_kx_kbaux_BuildBrokerString(t.env.Record(), "phontablex", name, sizeof name), 0u);
  EXPECT_STREQ(name, "mosynt_phontablex_enu");
  // 7 + 4 + 1 + 115 characters are 127: the longest name; one more is too long.
  ASSERT_EQ(t.env.SetParam("langcode", std::string(115, 'x')), 0u);
  EXPECT_EQ(tts_kx_kbaux_BuildBrokerString(t.env.Record(), "fsts", name, sizeof name), 0u);
  ASSERT_EQ(t.env.SetParam("langcode", std::string(116, 'x')), 0u);
  EXPECT_EQ(tts_kx_kbaux_BuildBrokerString(t.env.Record(), "fsts", name, sizeof name), 0x8d602009u);
  // A composer that cannot fit the name into the caller's buffer.
  ASSERT_EQ(t.env.SetParam("langcode", "enu"), 0u);
  EXPECT_EQ(tts_kx_kbaux_BuildBrokerString(t.env.Record(), "fsts", name, 8), 0x8d602009u);
  ASSERT_EQ(t.env.RemoveParam("langcode"), 0u);
  EXPECT_NE(tts_kx_kbaux_BuildBrokerString(t.env.Record(), "fsts", name, sizeof name), 0u);
}

TEST(MosyntConfig, UseMosyntReadsYesInTwoSpellings) {
  struct Case {
    const char *fecfg;
    TAMR_U32 use;
  };
  const Case cases[] = {{"", 0}, {"mosynt_usemosynt\tyes\n", 1}, {"mosynt_usemosynt\tYES\n", 1},
                        {"mosynt_usemosynt\tYes\n", 0}, {"mosynt_usemosynt\tno\n", 0}};
  for (const Case &c : cases) {
    Env t;
    ASSERT_EQ(t.Open(c.fecfg), 0u);
    TAMR_U32 use = 9;
    EXPECT_EQ(tts_kx_com_mosynt_UseMosynt(t.env.DctHandle(), t.env.Dct(), &use), 0u);
    EXPECT_EQ(use, c.use) << c.fecfg;
  }
}

TEST(MosyntConfig, ValuesDefaultsAndBackTranslations) {
  Env t;
  ASSERT_EQ(t.Open("mosynt_phrpar\t2\nbacktrans_NOUN\tS\nbacktrans_VERB\tV\nbacktrans2_A\tx\nbacktrans2_B\ty\n"
                   "backtrans2_L\tlong-value\n"),
            0u);
  KX_HSAFE h = t.env.DctHandle();
  const IFeDctLkp *d = t.env.Dct();
  char value[16];
  ASSERT_EQ(tts_kx_com_mosynt_GetCfgParamVal(h, d, "mosynt_phrpar", "1", value, sizeof value), 0u);
  EXPECT_STREQ(value, "2");
  ASSERT_EQ(tts_kx_com_mosynt_GetCfgParamVal(h, d, "mosynt_accphrdefdomain", "DEFAULT", value, sizeof value), 0u);
  EXPECT_STREQ(value, "DEFAULT");

  struct Pos {
    const char *name, *code;
  };
  // The key is cut at "("; without an entry the name's first character.
  for (const Pos &p : {Pos{"NOUN(PL)", "S"}, Pos{"VERB", "V"}, Pos{"ADJ(X)", "A"}, Pos{"", ""}}) {
    char code[4] = "zz";
    ASSERT_EQ(tts_kx_com_mosynt_GetBacktransPOS(h, d, p.name, code, sizeof code), 0u);
    EXPECT_STREQ(code, p.code) << p.name;
  }

  struct Codes {
    const char *codes;
    TAMR_U32 size;
    const char *out;
  };
  const Codes cases[] = {
      {"A\\B", 16, "x\\y"},
      {"A\\C", 16, "x"},         // no entry for C: left out
      {"C\\B", 16, "y"},         // no separator before the first value
      {"A\\B", 4, "x\\y"},
      {"A\\B", 3, "x"},          // no room for the second value
      {"L\\A", 8, "x"},          // a value too long is left out, the others joined
      {"", 16, ""},
  };
  for (const Codes &c : cases) {
    char out[16] = "zz";
    ASSERT_EQ(tts_kx_com_mosynt_GetBacktrans2POS(h, d, c.codes, c.size, out), 0u);
    EXPECT_STREQ(out, c.out) << c.codes << " " << c.size;
  }
}

}  // namespace
