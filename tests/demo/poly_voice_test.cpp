// The polyphone synthesiser synth/bet1b end to end through the public
// functions, on a voice made in the test: the demo speech voice's header
// again as "demopoly" with synth/bet1b in place of synth/bet1 and the coder
// 1175mrf22, its unit-selection voice and phoneme map again under the new
// name, and a builder polyphone font holding as many demi-units as the
// unit-selection voice has units (300 samples each, 32 to a chunk). The
// demo front end, be/featextract and uselect/bet1 choose the units; the
// font's frames are hand-packed, not speech, so the test looks at the
// audio's length, the phoneme marks and the speaking rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "builtin/builtin_components.h"
#include "demo_engine.h"
#include "poly_fixture.h"
#include "tools/usel_builder.h"
#include "tools/vfnt_builder.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

constexpr uint32_t kDemi = 300;  // samples of every demi-unit
constexpr uint32_t kPerChunk = 32;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Built(const char *name) {
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
    if (std::string(psBrkInterfaceTable[i].brokerString) == name)
      return psBrkInterfaceTable[i].pfGetInterface != &tts_kx_brkhlp_NotBuilt_GetInterface;
  return false;
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::string PolyHeader() {
  std::string text = ReadFile(std::string(KX_DEMO_DIR) + "/voice/hdr_files/demovox.hdr");
  text = Replace(text, "<COMPONENT>synth/bet1</COMPONENT>", "<COMPONENT>synth/bet1b</COMPONENT>");
  text = Replace(text, "<coder>vssq5</coder>", "<coder>1175mrf22</coder>");
  return Replace(text, "demovox", "demopoly");
}

// As many demi-units as the unit-selection voice has units: two per label
// of its recording.
const std::string &PolyFont() {
  static const std::string font = [] {
    std::vector<kxtools::UselLabel> labels;
    std::string error;
    if (!kxtools::ParseUselLabels(ReadFile(std::string(KX_DEMO_SPEECH_DIR) + "/demovox.lab"), &labels, &error))
      return std::string();
    const uint32_t units = 2 * (uint32_t)labels.size();
    std::vector<kxtools::PolyVfntChunk> chunks;
    for (uint32_t u = 0; u < units; u += kPerChunk)
      chunks.push_back(kxtest::polyfix::Chunk(std::vector<uint32_t>(std::min(kPerChunk, units - u), kDemi), u));
    return kxtools::BuildPolyVfnt(kxtest::polyfix::Font(chunks));
  }();
  return font;
}

void AddData(kxtest::DemoEngine &e) {
  const std::string dir = std::string(KX_DEMO_DIR) + "/voice/dat_files/";
  static const std::string usel = ReadFile(dir + "uselect_demovox_full.dat");
  static const std::string phonmap = ReadFile(dir + "phonmap_enu_demovox.dat");
  e.Install().Files().Add("uselect/demopoly/full", usel);
  e.Install().Files().Add("phonmap/enu/demopoly", phonmap);
  e.Install().Files().Add("synth/demopoly/full/1175mr/f22", PolyFont());
}

struct Spoken {
  TAMR_ERROR result = 0;
  std::vector<int16_t> samples;
  std::vector<std::string> phonemes;  // W&Z+ symbols of the phoneme marks
  std::vector<size_t> positions;
  std::string diagnostics;
};

Spoken Speak(const std::string &voice, const std::string &text, const std::vector<KX_PARAM> &params = {}) {
  const bool poly = voice == "demopoly";
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, poly ? PolyHeader() : "");
  if (poly) AddData(e);
  Spoken s;
  std::vector<KX_PARAM> all = {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)};
  all.insert(all.end(), params.begin(), params.end());
  s.result = e.Open(voice, 22, all);
  if (s.result == 0) s.result = e.Speak(text);
  s.samples = e.samples;
  for (const kxtest::DemoMark &m : e.marks) {
    if ((TAMR_U32)m.type != 0x10000) continue;
    s.phonemes.push_back(m.text);
    s.positions.push_back(m.destPos);
  }
  s.diagnostics = e.Diagnostics();
  return s;
}

bool Ready() { return Built("pp/word_parser") && Built("fe/fe_initlingdb") && !PolyFont().empty(); }

// A sentence through the demo front end and unit selection into synth/bet1b:
// the phoneme marks are those the vssq5 voice gives the same text, in order
// and at rising positions inside the audio, whose length is that of the
// demi-units spoken (each at most 300 samples, the inner ones overlapping
// at their joins) plus the wait pause after the phrase.
TEST(PolyphoneVoiceEndToEnd, ASentenceGivesAudioOfItsUnitsWithItsPhonemeMarks) {
  if (!Ready()) GTEST_SKIP() << "the demo language's front end is not built yet";
  const char *text = "The quick brown fox jumps over the lazy dog.";
  const Spoken poly = Speak("demopoly", text);
  ASSERT_EQ(poly.result, 0u) << poly.diagnostics;
  const Spoken vox = Speak("demovox", text);
  ASSERT_EQ(vox.result, 0u) << vox.diagnostics;
  ASSERT_FALSE(poly.phonemes.empty());
  EXPECT_EQ(poly.phonemes, vox.phonemes);
  for (size_t k = 1; k < poly.positions.size(); ++k) EXPECT_LE(poly.positions[k - 1], poly.positions[k]) << k;
  EXPECT_LE(poly.positions.back(), poly.samples.size());
  const size_t speech = std::count_if(poly.phonemes.begin(), poly.phonemes.end(), [](const std::string &p) {
    return p != "#";
  });
  const size_t wait = (2 * 22050 + 2) / 5;
  EXPECT_GE(poly.samples.size(), speech * (2 * kDemi - 220) + wait);
  EXPECT_LE(poly.samples.size(), poly.phonemes.size() * 2 * kDemi + wait);
  EXPECT_TRUE(std::any_of(poly.samples.begin(), poly.samples.end(), [](int16_t v) { return v != 0; }));
}

// "rate" 200 roughly halves the audio.
TEST(PolyphoneVoiceEndToEnd, RateTwoHundredRoughlyHalvesTheAudio) {
  if (!Ready()) GTEST_SKIP() << "the demo language's front end is not built yet";
  const char *text = "Hello world, one two three.";
  const Spoken normal = Speak("demopoly", text);
  ASSERT_EQ(normal.result, 0u) << normal.diagnostics;
  const Spoken fast = Speak("demopoly", text, {kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)});
  ASSERT_EQ(fast.result, 0u) << fast.diagnostics;
  EXPECT_NEAR((double)fast.samples.size() / (double)normal.samples.size(), 0.5, 0.08);
  EXPECT_EQ(fast.phonemes, normal.phonemes);
}

}  // namespace

#endif
