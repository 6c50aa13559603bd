// Named entities in the demo voice through the public functions: with
// marker mode 10007 the NLU marker that "fe/fe_sprop" puts before a name
// arrives as a mark at the name, and the speech and every other mark are
// those of the same voice without the entity model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"
#include "kx_tts.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

constexpr TAMR_U32 kNluMark = 0x1d0000;

// The marks of the component's NLU markers (entities and document
// classes), or with `nlu` false every other mark; the punctuation classes
// that other components put in NLU markers count as other marks.
std::vector<kxtest::DemoMark> Nlu(const std::vector<kxtest::DemoMark> &marks, bool nlu) {
  std::vector<kxtest::DemoMark> out;
  for (const kxtest::DemoMark &m : marks) {
    const bool ours = (TAMR_U32)m.type == kNluMark &&
                      (m.text.rfind("S_NE:", 0) == 0 || m.text.rfind("E_NE:", 0) == 0 ||
                       m.text.rfind("S_CLASS:", 0) == 0 || m.text.rfind("E_CLASS:", 0) == 0);
    if (ours == nlu) out.push_back(m);
  }
  return out;
}

std::string Describe(const std::vector<kxtest::DemoMark> &marks) {
  std::string out;
  for (const kxtest::DemoMark &m : marks)
    out += std::to_string((TAMR_U32)m.type) + "@" + std::to_string(m.srcPos) + "+" + std::to_string(m.srcLen) + ">" +
           std::to_string(m.destPos) + "+" + std::to_string(m.destLen) + "'" + m.text + "' ";
  return out;
}

TEST(SpropEndToEnd, ANameGetsAnEntityMarkAndNothingElseChanges) {
  kxtest::DemoEngine with(KX_DEMO_DIR), without(KX_DEMO_DIR);
  ASSERT_TRUE(with.Loaded());
  ASSERT_TRUE(without.Loaded());
  ASSERT_TRUE(without.Install().Files().Exists("crf/ne/enu/demovox/demo/ne"));
  without.Install().Files().Remove("crf/ne/enu/demovox/demo/ne");
  for (kxtest::DemoEngine *e : {&with, &without})
    ASSERT_EQ(e->Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e->Diagnostics();
  const std::string text = "We met John today.";
  ASSERT_EQ(with.Speak(text), 0u) << with.Diagnostics();
  ASSERT_EQ(without.Speak(text), 0u) << without.Diagnostics();

  const std::vector<kxtest::DemoMark> nlu = Nlu(with.marks, true);
  ASSERT_EQ(nlu.size(), 1u) << Describe(with.marks) << with.Diagnostics();
  EXPECT_EQ(nlu[0].text, "S_NE:PER;E_NE:PER");
  EXPECT_EQ(nlu[0].srcPos, text.find("John"));
  EXPECT_TRUE(Nlu(without.marks, true).empty()) << Describe(without.marks);

  EXPECT_EQ(Describe(Nlu(with.marks, false)), Describe(without.marks));
  EXPECT_EQ(with.sampleCount, without.sampleCount);
  EXPECT_TRUE(with.samples == without.samples);
}

}  // namespace

#endif
