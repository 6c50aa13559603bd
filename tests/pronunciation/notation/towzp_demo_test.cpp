// The phonetic-text rewriter over the demo engine directory: the demo
// system dictionary's "ipa_enu" against the demo voice's phone inventory,
// and IPA input written with the demo escape sequences, through the text
// parser, rewritten as the word parser would.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frontend/pronunciation/notation/towzp.h"
#include "pp_env.h"
#include "test_install.h"
#include "towzp_fixture.h"

namespace {

using kxtest::ReadFile;

// The demo dictionary and text-parser data, and the rewriter over them.
class DemoTowzp : public testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = std::string(KX_DEMO_DIR) + "/voice/dat_files/";
    // The demo language's three dictionaries, as the service opens them.
    env.pp.files.Add("sysdct/enu", ReadFile(dir + "sysdct_enu.dat"));
    env.pp.files.Add("sysdct", ReadFile(dir + "sysdct.dat"));
    env.pp.files.Add("lid", ReadFile(dir + "lid.dat"));
    env.pp.files.Add(kxtest::PpEnv::kPpteName, ReadFile(dir + "pp_text_parser_enu.dat"));
    ASSERT_EQ(env.Open("", ""), 0u);
    ASSERT_EQ(env.OpenRewriter(), 0u);
  }
  std::string Ipa(const std::string &text) { return env.Convert(text, true); }
  // The text parser's output for `input`, as the word parser loads it:
  // the SYNC marker spans the text.
  void Parse(const std::string &input, std::string *text, std::vector<twtest::Mk> *markers) {
    kxtest::PpEnv &pp = env.pp;
    if (pp.Components() == 0) {
      ASSERT_EQ(pp.AddTextParser(), 0u);
    }
    ASSERT_EQ(pp.Start(), 0u);
    ASSERT_EQ(pp.Feed(input), 0u);
    ASSERT_EQ(pp.EndInput(), 0u);
    ASSERT_EQ(pp.RunToEnd(0), 0u);
    *text = pp.TakeBytes(0);
    for (const kxtest::PpMarker &p : pp.TakeMarkers(1)) {
      twtest::Mk m(p.type, p.curPos, p.curLen, p.number);
      m.hasString = p.hasString;
      m.text = p.text;
      m.ext = p.ext;
      m.extValue = p.extValue;
      markers->push_back(m);
    }
    ASSERT_FALSE(markers->empty());
    ASSERT_EQ(markers->front().type, MARKER_SYNC);
    markers->front().len = (TAMR_U32)text->size();
    ASSERT_EQ(pp.EndSynthesis(), 0u);
  }
  kxtest::TestHeap heap;
  twtest::Env env{heap};
};

// Each IPA spelling of the phone inventory gives the phone's W&Z+ symbol.
TEST_F(DemoTowzp, TheDictionaryKnowsEveryIpaSpellingOfThePhoneInventory) {
  const std::string source = ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "/phonmap/enu/demo.phmp");
  std::istringstream in(source.substr(source.find("[IPA]") + 5));
  std::string ipa, wzp;
  int rows = 0;
  while (in >> ipa >> wzp) {
    EXPECT_EQ(Ipa(ipa), wzp) << ipa;
    ++rows;
  }
  EXPECT_GE(rows, 40);
  EXPECT_EQ(Ipa("h\xc9\x99\xcb\x88lo\xca\x8a w\xc9\x9dld"), "h@'lo&U_w@`ld");  // həˈloʊ wɝld
}

// An IPA escape reaches the word parser's blocks as the same portion as
// the word typed in W&Z+.
TEST_F(DemoTowzp, IpaInputBecomesTheWordTypedInWzp) {
  std::string ipaText, wzpText;
  std::vector<twtest::Mk> ipaMarkers, wzpMarkers;
  Parse("say \x1b\\toi=ipa\\h\xc9\x99\xcb\x88lo\xca\x8a\x1b\\toi=orth\\ now", &ipaText, &ipaMarkers);
  EXPECT_EQ(ipaText, "say h\xc9\x99\xcb\x88lo\xca\x8a now");
  Parse("say \x1b\\toi=wzp\\h@'lo&U\x1b\\toi=orth\\ now", &wzpText, &wzpMarkers);

  twtest::Portion ipa(env.pp.Handle()), wzp(env.pp.Handle());
  ASSERT_EQ(ipa.Fill(ipaText, ipaMarkers), 0u);
  ASSERT_EQ(wzp.Fill(wzpText, wzpMarkers), 0u);
  ASSERT_EQ(tts_kx_towzp_RewritePhonTextInWzp(env.rewriter, ipa.Container()), 0u);
  ASSERT_EQ(tts_kx_towzp_RewritePhonTextInWzp(env.rewriter, wzp.Container()), 0u);
  EXPECT_EQ(ipa.Text(), "say h@'lo&U now");
  EXPECT_EQ(ipa.Text(), wzp.Text());
  EXPECT_EQ(ipa.MarkersText(), wzp.MarkersText());
  EXPECT_EQ(ipa.MarkersText(), "S@0:15 T@4=43 T@11=15");
}

}  // namespace
