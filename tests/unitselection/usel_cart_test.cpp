// The decision-tree lookup over small pitch and duration trees: the phones
// around a position, the special value, spread and damaged trees.
#include <string>
#include <vector>

#include "usel_fixture.h"

namespace {

// Feature layers of a sentence: phones in layer 2, anything else by hand.
struct Layers {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<const void *> pointers;
  UselFeatureLayers view{};
  Layers(const UselVoice *voice, const std::string &phones) : bytes(USEL_FEATURE_COUNT) {
    bytes[2].assign(phones.begin(), phones.end());
    for (int k : {9, 22}) bytes[k].assign(phones.size(), 0);
    Refresh(voice, phones.size());
  }
  void Refresh(const UselVoice *voice, size_t positions) {
    pointers.clear();
    for (auto &b : bytes) pointers.push_back(b.empty() ? nullptr : b.data());
    view = UselFeatureLayers{voice, static_cast<TAMR_U32>(positions), pointers.data(), nullptr,
                             static_cast<TAMR_U32>(pointers.size())};
  }
};

class UselCart : public useltest::VoiceTest {
 protected:
  void SetUp() override {
    useltest::VoiceTest::SetUp();
    ASSERT_EQ(Open(kxtools::UselRichVoice()), 0u);
  }
  // value/spread of `tree` at `position`.
  std::string Look(const UselCartSet &set, TAMR_U32 tree, const Layers &l, TAMR_U32 position, int spread = 0) {
    uint8_t v = 0, s = 0;
    const TAMR_ERROR e = voice->pfCartLookup(&set, tree, spread, &l.view, position, &v, &s);
    if (e != 0) return "error " + std::to_string(e);
    return std::to_string(v) + "/" + std::to_string(s);
  }
};

// Pitch: is the left phone a, e or i?  yes: is layer 9 equal to 2?  (140/20
// : 120/10);  no: 100/8.
TEST_F(UselCart, PitchTreeAsksTheLeftPhone) {
  Layers l(voice, "ane#");
  l.bytes[9] = {0, 2, 1, 0};
  l.Refresh(voice, 4);
  // At position 0 the left phone is the pause "#", not the phone itself.
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 0), "100/8");
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 1), "140/20");  // left a, layer 9 = 2
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 2), "100/8");   // left n
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 3), "120/10");  // left e, layer 9 = 0
  // The spread added by VBPARAM[21] percent (50).
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 1, 1), "150/20");
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 0, 1), "104/8");
}

// Duration per phone: is the right phone "#"?  yes: is the special value 1
// or 4?  (70+k/6 : 90+k/250);  no: 50+k/4, k the phone's index.
TEST_F(UselCart, DurationTreesAskTheRightPhoneAndTheSpecialValue) {
  Layers l(voice, "#at#s#");
  l.bytes[22] = {0, 0, 2, 0, 1, 0};
  l.Refresh(voice, 6);
  const uint8_t a = voice->au8PhoneMap['a'], t = voice->au8PhoneMap['t'], s = voice->au8PhoneMap['s'];
  EXPECT_EQ(Look(voice->DurationTrees, a, l, 1), std::to_string(50 + a) + "/4");  // right t
  EXPECT_EQ(Look(voice->DurationTrees, t, l, 2), std::to_string(70 + t) + "/6");  // right "#", 2 × 2
  EXPECT_EQ(Look(voice->DurationTrees, 0, l, 3), "50/4");                         // right s
  // The last two positions see "#" on their right whatever follows.
  EXPECT_EQ(Look(voice->DurationTrees, s, l, 4), std::to_string(90 + s) + "/250");  // 2 × 1 = 2
  EXPECT_EQ(Look(voice->DurationTrees, 0, l, 5), "70/6");  // "#" itself: 1
  // The spread goes in in 8-bit arithmetic: 96 + 250 × 100 / 100 = 346 -> 90.
  voice->VBPARAM[21] = 100;
  EXPECT_EQ(Look(voice->DurationTrees, s, l, 4, 1), std::to_string((90 + s + 250) % 256) + "/250");
}

TEST_F(UselCart, SixteenBitLayersAndMissingLayers) {
  Layers l(voice, "ane#");
  std::vector<uint16_t> wide = {0, 2, 0x102, 0};  // 0x102 is not the byte 2
  std::vector<uint8_t> widths(USEL_FEATURE_COUNT, 1);
  widths[9] = 2;
  l.pointers[9] = wide.data();
  l.view.pu8Widths = widths.data();
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 1), "140/20");
  l.view.u32LayerCount = 5;  // layer 9 absent: reads 0
  EXPECT_EQ(Look(voice->PitchTrees, 0, l, 1), "120/10");
}

TEST_F(UselCart, ArgumentsOutOfRangeAreRefused) {
  Layers l(voice, "ane#");
  uint8_t v = 9, s = 9;
  EXPECT_EQ(tts_kx_uselect_CartLookup(&voice->PitchTrees, 1, 0, &l.view, 0, &v, &s), KX_USEL_ERR_INVALID_ARG);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(tts_kx_uselect_CartLookup(&voice->PitchTrees, 0, 0, &l.view, 4, &v, &s), KX_USEL_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_uselect_CartLookup(&voice->PitchTrees, 0, 0, nullptr, 0, &v, &s), KX_USEL_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_uselect_CartLookup(nullptr, 0, 0, &l.view, 0, &v, &s), KX_USEL_ERR_INVALID_ARG);
}

// Trees handed in by other callers are walked with the same checks.
TEST_F(UselCart, EmptyAndDamagedTreesGiveNoValue) {
  Layers l(voice, "ane#");
  const uint8_t question[] = {USEL_CART_LEFT_PHONE};
  const uint8_t index[] = {0, 0, 1, 0};  // u16 0, 1
  const uint8_t values[] = {0};          // "#"
  // A node that sends both answers back to itself.
  const uint8_t loop[] = {0, 0, 0, 0, 0, 0};
  const uint8_t pastNodes[] = {1, 0, 1, 0, 0, 0};
  UselCartTree trees[3] = {{nullptr, 0}, {loop, 1}, {pastNodes, 1}};
  UselCartSet set{question, 1, index, 2, values, 1, trees, 3, 3};
  EXPECT_EQ(Look(set, 0, l, 0), "0/0");
  EXPECT_EQ(Look(set, 1, l, 0), "error " + std::to_string(KX_USEL_ERR_DATA));
  EXPECT_EQ(Look(set, 2, l, 0), "error " + std::to_string(KX_USEL_ERR_DATA));
  set.u32IndexCount = 1;  // the question's set has no end
  EXPECT_EQ(Look(set, 1, l, 0), "error " + std::to_string(KX_USEL_ERR_DATA));
}

}  // namespace
