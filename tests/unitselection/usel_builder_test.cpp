// The voice builder's second half: voice sources, generated recordings,
// voices compiled from them, and the demo voice in the demo directory.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cstdlib.h"
#include "tools/cmudict.h"
#include "usel_fixture.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char *kTiny =
    "name tiny\n"
    "rate 16000\n"
    "phone # - - - S - 0 60\n"
    "phone a v V - - S 120 100\n"
    "phone s - - - S - 0 80\n"
    "vbop 26=2 27=128\n"
    "pref 26 100\n"
    "pref 27 100\n"
    "pref 6 10\n"
    "traf 1 0 1000\n"
    "traf 3 0 500\n"
    "utterance # a s a #\n"
    "utterance # s a #\n";

TEST(UselSource, MalformedSourcesNameTheirFault) {
  struct Row {
    std::string text, error;
  } rows[] = {
      {"phone ab - - - - - 0 60\n", "bad phone ab"},
      {"phone # - - - S - 0 60\nphone # - - - S - 0 60\n", "phone given twice"},
      {"phone # - - - S - 0 60\nutterance # a #\n", "utterance phone not declared: a"},
      {"name tiny\n", "no phones"},
      {"phone # - - - S - 0 60\nvbop 50=1\n", "vbop index out of range"},
      {"phone # - - - S - 0 sixty\n", "line 1: bad number"},
      {"phone # -- - - S - 0 60\n", "class characters are single"},
      {"colour blue\n", "line 1: unknown or malformed item colour"},
  };
  for (const Row &r : rows) {
    kxtools::UselSource source;
    std::string error;
    EXPECT_FALSE(kxtools::ParseUselSource(r.text, &source, &error)) << r.text;
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(kTiny, &source, &error)) << error;
  EXPECT_EQ(source.phones.size(), 3u);
  EXPECT_EQ(source.utterances.size(), 2u);
  EXPECT_EQ(source.vbop.at(26), 2);
}

TEST(UselRecording, FilesRoundTrip) {
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(kTiny, &source, &error));
  std::vector<int16_t> samples, back;
  std::vector<kxtools::UselLabel> labels, labelsBack;
  kxtools::UselGenerateRecording(source, &samples, &labels);
  ASSERT_EQ(labels.size(), 9u);
  EXPECT_EQ(labels[1].phone, 'a');
  EXPECT_EQ(labels[1].end - labels[1].start, 1600u);  // 100 ms at 16 kHz
  EXPECT_EQ(labels[5].utterance, 1u);
  unsigned rate = 0;
  ASSERT_TRUE(kxtools::ParseUselWav(kxtools::UselWav(samples, 16000), &back, &rate, &error)) << error;
  EXPECT_EQ(rate, 16000u);
  EXPECT_EQ(back, samples);
  ASSERT_TRUE(kxtools::ParseUselLabels(kxtools::UselLabelText(labels), &labelsBack, &error)) << error;
  ASSERT_EQ(labelsBack.size(), labels.size());
  EXPECT_EQ(labelsBack[3].start, labels[3].start);
  EXPECT_FALSE(kxtools::ParseUselWav("RIFF....AVI ", &back, &rate, &error));
  EXPECT_FALSE(kxtools::ParseUselLabels("0 97 100 50\n", &labelsBack, &error));
  // The same source gives the same samples.
  std::vector<int16_t> again;
  kxtools::UselGenerateRecording(source, &again, &labels);
  EXPECT_EQ(again, samples);
}

class UselCompiled : public useltest::VoiceTest {};

TEST_F(UselCompiled, AVoiceFromARecordingCarriesWhatWasMeasured) {
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(kTiny, &source, &error));
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  kxtools::UselGenerateRecording(source, &samples, &labels);
  kxtools::UselVoiceSpec spec;
  ASSERT_TRUE(kxtools::UselCompileVoice(source, samples, labels, &spec, &error)) << error;
  ASSERT_EQ(Open(spec), 0u);
  const UselVoicePart &part = voice->Part;
  ASSERT_EQ(part.u32UnitCount, 18u);
  EXPECT_STREQ(voice->Alphabet, "#as");
  EXPECT_STREQ(voice->VoicingType, "-v-");
  ASSERT_NE(voice->CodeBook128, nullptr);
  EXPECT_EQ(voice->u32CodeBookTables, 1u);  // record mode 2
  EXPECT_EQ(voice->u8P95Pitch, kxtools::UselPitchByte(120));
  // "a" left halves: the tone's pitch at the start, the unit after it the
  // right half of the same phone, the phones around it in the features.
  const std::vector<TAMR_U32> aLeft = useltest::BlockUnits(part, ('a' - '#') * 2);
  const std::vector<TAMR_U32> aRight = useltest::BlockUnits(part, ('a' - '#') * 2 + 1);
  ASSERT_EQ(aLeft.size(), 3u);
  for (size_t k = 0; k < aLeft.size(); ++k) {
    const uint8_t *rec = tts_kx_uselect_UnitRecord(&part, aLeft[k]);
    EXPECT_NEAR(rec[4], kxtools::UselPitchByte(120), 1) << k;
    EXPECT_EQ(tts_kx_uselect_U32(rec, 0), aRight[k]);
    EXPECT_EQ(tts_kx_uselect_S32(part.pPreu, aRight[k]), (TAMR_S32)aLeft[k]);
  }
  // The tone falls over the phone: the right half ends lower.
  EXPECT_LT(tts_kx_uselect_UnitRecord(&part, aRight[0])[5], tts_kx_uselect_UnitRecord(&part, aLeft[0])[4]);
  // Noise and silence have no pitch; silence has the lowest join codes.
  const std::vector<TAMR_U32> sLeft = useltest::BlockUnits(part, ('s' - '#') * 2);
  const std::vector<TAMR_U32> pause = useltest::BlockUnits(part, 0);
  EXPECT_EQ(tts_kx_uselect_UnitRecord(&part, sLeft[0])[4], 0);
  EXPECT_EQ(tts_kx_uselect_UnitRecord(&part, pause[0])[4], 0);
  EXPECT_LT(tts_kx_uselect_UnitRecord(&part, pause[0])[6], tts_kx_uselect_UnitRecord(&part, aLeft[0])[6]);
  // The first "a" of "# a s a #": "#" before it, "s" after it.
  const uint8_t *f = tts_kx_uselect_UnitFeatures(&part, aLeft[0]);
  EXPECT_EQ(f[0], '#');
  EXPECT_EQ(f[1], 's');
  EXPECT_EQ(f[2], kxtools::UselDurationByte(100));
  // The last unit of an utterance has no successor, the first no predecessor.
  EXPECT_EQ(tts_kx_uselect_S32(part.pPreu, pause[0]), -1);
  EXPECT_EQ(tts_kx_uselect_S32(tts_kx_uselect_UnitRecord(&part, useltest::BlockUnits(part, 1).back()), 0), -1);
  // One leaf per phone: its mean length.
  ASSERT_EQ(voice->DurationTrees.u32TreeCount, 3u);
  EXPECT_EQ(voice->DurationTrees.pTrees[1].pNodes[4], kxtools::UselDurationByte(100));
}

// The voice file where the service's data functions look for the broker
// string "uselect/demo/full".
TEST(UselDemo, TheDemoVoiceLoadsFromTheDemoDirectory) {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  const std::string file = ReadFile(std::string(KX_DEMO_DIR) + "voice/dat_files/uselect_demo_full.dat");
  ASSERT_FALSE(file.empty());
  env.AddVoice("uselect/demo/full", file);
  ASSERT_EQ(env.SetParam("voice", "demo"), 0u);
  UselVoiceList list;
  tts_kx_uselect_VoiceListInit(&list, env.Record(), env.Registry());
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  const UselVoice *v = list.pVoice;
  EXPECT_STREQ(v->szBrokerString, "uselect/demo/full");
  EXPECT_STREQ(v->szRawDataVersion, "1.0.0");
  EXPECT_EQ(tts_kx_cstdlib_strlen(v->Alphabet), 41u);  // the phones of phonmap/enu/demo.phmp
  EXPECT_STREQ(v->Diff, "'\".");
  EXPECT_EQ(v->u32PreselCount, 4u);
  EXPECT_EQ(v->VBPARAM[29], 1);
  // Every phone has units for both halves.
  for (const char *p = v->Alphabet; *p != 0; ++p) {
    const TAMR_U32 block = (TAMR_U32)((uint8_t)*p - v->minPhone) * 2;
    EXPECT_FALSE(useltest::BlockUnits(v->Part, block).empty()) << *p;
    EXPECT_FALSE(useltest::BlockUnits(v->Part, block + 1).empty()) << *p;
  }
  // The phones are the voice's one-byte codes of the demo's phone table.
  std::string codes;
  std::map<std::string, char> table;
  std::string error;
  ASSERT_TRUE(kxtools::ParseVoiceCodes(ReadFile(std::string(KX_SOURCE_DIR) + "/demo/lang/enu/arpabet.txt"), &table,
                                       &error))
      << error;
  for (const auto &[symbol, code] : table)
    if (symbol != "'" && symbol != "\"" && symbol != ".") codes += code;
  std::string alphabet = v->Alphabet;
  std::sort(codes.begin(), codes.end());
  std::sort(alphabet.begin(), alphabet.end());
  EXPECT_EQ(alphabet, codes);
  // The build step is deterministic: compiling the source again gives the
  // same file.
  kxtools::UselSource source;
  ASSERT_TRUE(kxtools::ParseUselSource(ReadFile(std::string(KX_SOURCE_DIR) + "/demo/uselvoice/demo.txt"), &source,
                                       &error))
      << error;
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  kxtools::UselGenerateRecording(source, &samples, &labels);
  kxtools::UselVoiceSpec spec;
  ASSERT_TRUE(kxtools::UselCompileVoice(source, samples, labels, &spec, &error)) << error;
  EXPECT_EQ((TAMR_U32)spec.unitCount.value_or(0), v->Part.u32UnitCount);
  EXPECT_EQ(kxtools::BuildUsel(spec), file);
  tts_kx_uselect_VoiceListClose(&list);
}

}  // namespace
