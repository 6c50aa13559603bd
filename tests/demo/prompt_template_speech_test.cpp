// Prompt templates on the demo speech voice, end to end through the public
// functions: with the demo's template set "pt10/enu/balance" loaded by
// kx_ttsResourceLoad, a request of the account-balance template with its
// slot is spoken as the template's output with the slot's content in its
// place, as if that output had been typed; a text that matches no template
// is spoken as typed; after unloading, the template's text is spoken again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin/builtin_components.h"
#include "demo_engine.h"
#include "platform/broker.h"
#include "test_install.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

bool Built(const char *name) {
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
    if (std::string(psBrkInterfaceTable[i].brokerString) == name)
      return psBrkInterfaceTable[i].pfGetInterface != &tts_kx_brkhlp_NotBuilt_GetInterface;
  return false;
}

// The W&Z+ symbols of the phoneme marks, pauses left out, between blanks.
std::string Phones(const std::vector<kxtest::DemoMark> &marks) {
  std::string out;
  for (const kxtest::DemoMark &m : marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out += m.text + " ";
  return out;
}

constexpr const char *kType = "application/x-parlovane-pt+bin;loader=broker";

TEST(PromptTemplateEndToEnd, TheBalanceTemplateIsSpokenWithItsSlotFilled) {
  if (!Built("ttt/tbm")) GTEST_SKIP() << "the prompt-template component is not built";
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  const std::string request = "Your balance is \x1b\\slotbegin\\25 \x1b\\slotend\\";
  auto phones = [&](const std::string &text) {
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return Phones(e.marks);
  };
  const std::string before = phones(request);
  const std::string typed = phones("Your account balance is 25  dollars.");
  const std::string other = phones("The cat sat on the mat.");
  ASSERT_FALSE(typed.empty());
  // Without the set the slot escapes vanish: only the words around them.
  EXPECT_NE(before, typed);

  // The set's bytes stay with the caller while it is loaded.
  const std::string set = kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/pt10_enu_balance.dat");
  ASSERT_FALSE(set.empty());
  KX_HRESOURCE h{};
  ASSERT_EQ(kx_ttsResourceLoad(e.Instance(), kType, set.size(), set.data(), &h), 0u) << e.Diagnostics();
  EXPECT_EQ(phones(request), typed);
  EXPECT_EQ(phones("The cat sat on the mat."), other);
  // A second set is refused while one is loaded.
  KX_HRESOURCE second{};
  EXPECT_NE(kx_ttsResourceLoad(e.Instance(), kType, set.size(), set.data(), &second), 0u);
  ASSERT_EQ(kx_ttsResourceUnload(e.Instance(), h), 0u) << e.Diagnostics();
  EXPECT_EQ(phones(request), before);
}

}  // namespace

#endif
