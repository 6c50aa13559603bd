// The voice builder: a labelled recording with its epoch marks becomes a
// unit-selection voice whose pitch comes from the marks and fonts in both
// coders; and the demo speech voice the build made from generated speech
// loads, covers every phone and decodes to the recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "backend/unitselection/uselvoice.h"
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "platform/cstdlib.h"
#include "tools/apdb_builder.h"
#include "tools/voice_builder.h"
#include "voice_env.h"
// The service's request record (a header of the service program alone).
#include "../../src/msgrecord.h"

namespace {

using kxtools::UselLabel;

std::string ReadWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The units of one phone half, as the voice's blocks hold them.
std::vector<TAMR_U32> Units(const UselVoice *v, uint8_t phone, unsigned half) {
  TAMR_U32 first = 0, count = 0;
  std::vector<TAMR_U32> out;
  if (tts_kx_uselect_GetBlock(&v->Part, (TAMR_U32)(phone - v->minPhone) * 2 + half, &first, &count))
    for (TAMR_U32 i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

// A voice file and fonts over the surroundings of one test.
struct Loaded {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  UselVoiceList list{};
  const UselVoice *voice = nullptr;

  bool Open(const std::string &name, const std::string &usel) {
    if (env.Open() != 0) return false;
    env.AddVoice("uselect/" + name + "/full", usel);
    if (env.SetParam("voice", name) != 0) return false;
    tts_kx_uselect_VoiceListInit(&list, env.Record(), env.Registry());
    if (tts_kx_uselect_SelectVoice(&list, nullptr) != 0) return false;
    voice = list.pVoice;
    return voice != nullptr;
  }
  ~Loaded() { tts_kx_uselect_VoiceListClose(&list); }
};

struct Font {
  KxLookup *l = nullptr;
  ~Font() { EXPECT_EQ(tts_kx_Lookup_ObjClose(&l), 0u); }
};

// Where the synthesiser finds a time in tenths of a millisecond.
TAMR_U32 Samples(unsigned rate, TAMR_U32 tenths) {
  return (TAMR_U32)tts_kx_TenthOfMsToSamples((TAMR_S32)rate, (TAMR_S32)tenths);
}
double Seconds(unsigned rate, TAMR_U32 tenths) { return (double)Samples(rate, tenths) / rate; }

// Feature column of the pitch target: "pref 5" is the small test voice's
// third, and the demo voice's sixth (after the phone neighbours and the
// places in the sentence).
constexpr unsigned kPitchColumn = 2, kDemoPitchColumn = 5;

TEST(VoiceBuild, PitchComesFromTheEpochMarksAndFontsMatchTheUnits) {
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(
                  "name small\nphone # - - - S - 0 80\nphone a v V - - S 140 160\nphone o v V - - S 210 160\n"
                  "phone s - - - S - 0 90\nvbop 26=2 27=128 29=1\npref 26 100\npref 27 100\npref 5 40\n"
                  "pref 6 20\ntraf 1 0 1000\nutterance # a s o #\nutterance # o a s #\n",
                  &source, &error))
      << error;
  kxtools::VoiceRecording rec;
  kxtools::UselGenerateRecording(source, &rec.samples, &rec.labels);
  rec.marks = kxtools::MarkEpochs(rec.samples, kxtools::EpochOptions{});
  kxtools::VoiceBuild build;
  ASSERT_TRUE(kxtools::BuildVoiceFromRecording(source, rec, {{"vssq5", 22050, ""}, {"sch1", 16000, ""}}, "small", &build,
                                               &error))
      << error;
  EXPECT_EQ(build.units, 2 * rec.labels.size());
  EXPECT_EQ(build.coverage.allowed, 15u);
  EXPECT_EQ(build.coverage.present, 7u);  // #a as so o# #o oa s#

  Loaded v;
  ASSERT_TRUE(v.Open("small", build.usel));
  EXPECT_EQ(v.voice->Part.u32UnitCount, build.units);
  for (const auto &[phone, hz] : {std::pair<uint8_t, double>{'a', 140}, {'o', 210}}) {
    for (unsigned half = 0; half < 2; ++half) {
      const std::vector<TAMR_U32> units = Units(v.voice, phone, half);
      ASSERT_EQ(units.size(), 2u) << phone;
      for (TAMR_U32 u : units) {
        const uint8_t pitch = tts_kx_uselect_UnitFeatures(&v.voice->Part, u)[kPitchColumn];
        EXPECT_NEAR(pitch, kxtools::UselPitchByte(hz), 3) << phone << " unit " << u;
      }
    }
  }
  for (TAMR_U32 u : Units(v.voice, 's', 0)) EXPECT_EQ(tts_kx_uselect_UnitFeatures(&v.voice->Part, u)[kPitchColumn], 0);

  // Both fonts hold the voice's units at the same times, whatever their
  // rate (in tenths of a millisecond as the synthesiser converts them: at
  // 16000 Hz its conversion runs fast, so the tenths differ); the one at
  // 22050 Hz decodes to the tones it was resampled from.
  ASSERT_EQ(build.fonts.size(), 2u);
  std::vector<KxLookupUnitData> first;
  for (size_t k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "synth/small/full/vssq5/22" : "synth/small/full/sch1/16";
    v.env.AddVoice(name, build.fonts[k]);
    Font f;
    ASSERT_EQ(tts_kx_Lookup_ObjOpen(v.env.Handle(), nullptr, name.c_str(), &f.l), 0u) << name;
    TAMR_U32 units = 0;
    ASSERT_EQ(tts_kx_Lookup_NrUnits(f.l, &units), 0u);
    ASSERT_EQ(units, build.units) << name;
    for (TAMR_U32 u = 0; u < units; ++u) {
      KxLookupUnitData d{};
      ASSERT_EQ(tts_kx_Lookup_GetUnitData(f.l, u, &d), 0u);
      if (k == 0) {
        first.push_back(d);
        continue;
      }
      // The same time in both recordings, as the synthesiser converts them.
      EXPECT_NEAR(Seconds(16000, d.u32Start), Seconds(22050, first[u].u32Start), 2.0 / 16000) << u;
      EXPECT_NEAR(Seconds(16000, d.u32Duration), Seconds(22050, first[u].u32Duration), 2.0 / 16000) << u;
      EXPECT_EQ(d.u8Break, first[u].u8Break) << u;
    }
    if (k == 0) {
      // The 140 Hz tone of the first 'a', decoded at 22050 Hz: its period
      // in epoch marks.
      const UselLabel &a = rec.labels[1];
      const TAMR_U32 from = kxtools::ResamplePosition(a.start, 16000, 22050);
      const TAMR_U32 count = kxtools::ResamplePosition(a.end, 16000, 22050) - from;
      std::vector<TAMR_S16> got(count);
      ASSERT_EQ(tts_kx_Lookup_GetDecodedData(f.l, from, count, got.data()), 0u);
      kxtools::EpochOptions o;
      o.rate = 22050;
      const auto marks = kxtools::MarkEpochs(std::vector<int16_t>(got.begin(), got.end()), o);
      EXPECT_NEAR(kxtools::EpochF0(marks, 0, count, 22050), 140, 10);  // the tone falls a little
    }
  }

  // A recording at another rate than the source's is refused.
  rec.rate = 22050;
  EXPECT_FALSE(kxtools::BuildVoiceFromRecording(source, rec, {{"vssq5", 16000, ""}}, "", &build, &error));
}

// Resampling keeps a tone's frequency and level, carries positions along,
// and going down removes what the lower rate cannot hold.
TEST(VoiceBuild, ResamplingKeepsTonesAndRemovesWhatTheLowerRateCannotHold) {
  const auto tone = [](double hz, unsigned rate, size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (int16_t)std::lround(10000 * std::sin(2 * 3.14159265358979 * hz * i / rate));
    return s;
  };
  const auto level = [](const std::vector<int16_t> &s) {  // RMS away from the edges
    double sum = 0;
    for (size_t i = s.size() / 4; i < 3 * s.size() / 4; ++i) sum += (double)s[i] * s[i];
    return std::sqrt(sum / (s.size() / 2));
  };
  const std::vector<int16_t> a = kxtools::ResampleSamples(tone(1000, 16000, 16000), 16000, 22050);
  ASSERT_EQ(a.size(), 22050u);
  const std::vector<int16_t> want = tone(1000, 22050, 22050);
  double err = 0;
  for (size_t i = 1000; i < 21000; ++i) err = std::max(err, std::fabs((double)a[i] - want[i]));
  EXPECT_LT(err, 60) << "largest difference from the tone at the new rate";
  EXPECT_NEAR(level(kxtools::ResampleSamples(tone(9000, 22050, 22050), 22050, 16000)), 0, 100);
  EXPECT_NEAR(level(kxtools::ResampleSamples(tone(3000, 22050, 22050), 22050, 16000)), 10000 / std::sqrt(2), 150);
  EXPECT_EQ(kxtools::ResamplePosition(16000, 16000, 22050), 22050u);
  EXPECT_EQ(kxtools::ResamplePosition(1, 16000, 22050), 1u);
  EXPECT_EQ(kxtools::ResampleLabels({{3, 'a', 320, 640}}, 16000, 22050)[0].end, 882u);
  EXPECT_EQ(kxtools::ResampleSamples({1, 2, 3}, 16000, 16000), (std::vector<int16_t>{1, 2, 3}));
}

// Join codes: edges of like sound share codes or lie close, a tone and
// noise lie far apart, and the costs are a distance (zero on the diagonal,
// symmetric, at most 1000).
TEST(VoiceBuild, SpectralJoinCodesSeparateUnlikeSounds) {
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(
                  "phone # - - - S - 0 60\nphone a v V - - S 150 120\nphone s - - - S - 0 120\n"
                  "utterance # a s a s #\nutterance # s a s a #\n",
                  &source, &error))
      << error;
  std::vector<int16_t> samples;
  std::vector<UselLabel> labels;
  kxtools::UselGenerateRecording(source, &samples, &labels);
  const auto marks = kxtools::MarkEpochs(samples, kxtools::EpochOptions{});
  const kxtools::VoiceJoinCodes join = kxtools::SpectralJoinCodes(samples, 16000, labels, marks);
  ASSERT_EQ(join.codes.size(), 2 * labels.size());
  ASSERT_EQ(join.costs.size(), 128u * 128u);
  for (unsigned a = 0; a < 128; ++a) {
    EXPECT_EQ(join.costs[a * 128 + a], 0u);
    for (unsigned b = 0; b < 128; ++b) {
      EXPECT_EQ(join.costs[a * 128 + b], join.costs[b * 128 + a]);
      EXPECT_LE(join.costs[a * 128 + b], 1000u);
    }
  }
  // Units in the voice's order: the phones sorted by byte, '#' < 'a' < 's',
  // each left half first; 'a' halves hold the tone, 's' halves the noise.
  const auto cost = [&](uint8_t end, uint8_t start) { return join.costs[end * 128u + start]; };
  const size_t pauses = 2 * std::count_if(labels.begin(), labels.end(), [](const UselLabel &l) { return l.phone == '#'; });
  const size_t tones = 2 * std::count_if(labels.begin(), labels.end(), [](const UselLabel &l) { return l.phone == 'a'; });
  const auto &tone = join.codes[pauses + 1], &otherTone = join.codes[pauses + 5], &noise = join.codes[pauses + tones];
  EXPECT_LT(cost(tone.second, otherTone.first), cost(tone.second, noise.first));
  EXPECT_GE(cost(tone.second, noise.first), 100u);
}

// The units each utterance got: the ids are the voice's units of the
// utterance's phones, half by half; the text form reads back and refuses
// what is not two units a phone; words break where the labels show it.
TEST(VoiceBuild, UnitsOfUtterancesAreTheVoicesUnitsOfTheirPhones) {
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(
                  "name small\nphone # - - - S - 0 80\nphone a v V - - S 140 160\nphone o v V - - S 210 160\n"
                  "phone s - - - S - 0 90\nutterance # a s o #\nutterance # o a s #\n",
                  &source, &error))
      << error;
  kxtools::VoiceRecording rec;
  kxtools::UselGenerateRecording(source, &rec.samples, &rec.labels);
  kxtools::VoiceBuild build;
  ASSERT_TRUE(kxtools::BuildVoiceFromRecording(source, rec, {}, "small", &build, &error)) << error;
  Loaded v;
  ASSERT_TRUE(v.Open("small", build.usel));
  const std::vector<kxtools::VoiceUtteranceUnits> got = kxtools::VoiceUnitsOfUtterances(rec.labels);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].phones, "# a s o #");  // no word places known: phone by phone
  std::set<uint32_t> seen;
  for (const kxtools::VoiceUtteranceUnits &u : got) {
    std::string phones;
    for (char c : u.phones)
      if (c != ' ') phones.push_back(c);
    ASSERT_EQ(u.units.size(), 2 * phones.size());
    for (size_t i = 0; i < u.units.size(); ++i) {
      const std::vector<TAMR_U32> block = Units(v.voice, (uint8_t)phones[i / 2], (unsigned)(i % 2));
      EXPECT_NE(std::find(block.begin(), block.end(), u.units[i]), block.end()) << u.utterance << " " << i;
      EXPECT_TRUE(seen.insert(u.units[i]).second) << "unit " << u.units[i] << " twice";
    }
  }
  std::vector<kxtools::VoiceUtteranceUnits> back;
  ASSERT_TRUE(kxtools::ParseVoiceUnits(kxtools::VoiceUnitsText(got), &back, &error)) << error;
  ASSERT_EQ(back.size(), got.size());
  EXPECT_EQ(back[1].phones, got[1].phones);
  EXPECT_EQ(back[1].units, got[1].units);
  for (const char *bad : {"0|ab|1 2 3\n", "x|a|1 2\n", "0|a|1 -2\n", "0|a 1 2\n", "0|a|1 99999999999\n"})
    EXPECT_FALSE(kxtools::ParseVoiceUnits(bad, &back, &error)) << bad;

  // Word places and syllables: "# nEvR wet #", a two-syllable first word
  // and a one-syllable last one; then two one-syllable words inside a
  // sentence, which run together, and a first syllable after a last one.
  const auto label = [](char phone, uint8_t syllable, uint8_t word) {
    UselLabel l;
    l.phone = (uint8_t)phone;
    l.syllable = syllable;
    l.word = word;
    return l;
  };
  const std::vector<UselLabel> words = {label('#', 0, 0), label('n', 1, 1), label('E', 1, 1), label('v', 3, 1),
                                        label('R', 3, 1), label('w', 3, 5), label('e', 3, 5), label('t', 3, 5),
                                        label('#', 0, 0)};
  EXPECT_EQ(kxtools::VoiceUnitsOfUtterances(words)[0].phones, "# nEvR wet #");
  const std::vector<UselLabel> inside = {label('a', 3, 2), label('s', 3, 2), label('o', 1, 2), label('s', 3, 2)};
  EXPECT_EQ(kxtools::VoiceUnitsOfUtterances(inside)[0].phones, "as os");
}

// A text prompt for a recorded sentence: words of the text paired with the
// transcription's, two units a phone, the end pauses left out.
TEST(VoiceBuild, SentencePromptPairsTheWordsWithTheirUnits) {
  kxtools::ApdbPrompt p;
  std::string error;
  std::vector<uint32_t> units(16);
  for (uint32_t i = 0; i < 16; ++i) units[i] = 100 + i;
  ASSERT_TRUE(kxtools::ApdbSentencePrompt("s", "Go, sit.", "# go # sit #", units, &p, &error)) << error;
  EXPECT_EQ(*p.user, "Go sit");
  EXPECT_EQ(*p.phonetic, "go# sit");
  ASSERT_EQ(p.words.size(), 2u);
  EXPECT_EQ(p.words[0].firstUnit, 0u);
  EXPECT_EQ(p.words[0].unitCount, 6u);  // the pause inside joins the word before it
  EXPECT_EQ(p.words[1].phonetic, "sit");
  EXPECT_EQ(p.words[1].firstUnit, 6u);
  EXPECT_EQ(p.words[1].unitCount, 6u);
  EXPECT_EQ(p.units, std::vector<uint32_t>(units.begin() + 2, units.end() - 2));
  EXPECT_FALSE(kxtools::ApdbSentencePrompt("s", "Go sit now.", "# go # sit #", units, &p, &error));
  EXPECT_NE(error.find("3 words"), std::string::npos) << error;
  EXPECT_FALSE(kxtools::ApdbSentencePrompt("s", "Go, sit.", "# go # sit #", {1, 2}, &p, &error));
}

#ifdef KX_DEMO_SPEECH_DIR

double Rms(const int16_t *s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double)s[i] * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

// The demo speech voice: every phone has units in both halves, vowels are
// voiced at a plausible pitch for the female generator voice, and both fonts
// hold the voice's units and decode to the level of the recording.
TEST(DemoSpeechVoice, LoadsCoversEveryPhoneAndDecodes) {
  Loaded v;
  ASSERT_TRUE(v.Open("demovox", ReadWhole(std::string(KX_DEMO_DIR) + "/voice/dat_files/uselect_demovox_full.dat")));
  const UselVoice *voice = v.voice;
  EXPECT_EQ(tts_kx_cstdlib_strlen(voice->Alphabet), 41u);
  std::vector<uint8_t> pitches;
  for (const char *p = voice->Alphabet; *p != 0; ++p) {
    for (unsigned half = 0; half < 2; ++half) {
      const std::vector<TAMR_U32> units = Units(voice, (uint8_t)*p, half);
      EXPECT_GE(units.size(), 40u) << *p;  // one per diphone at least
      if (voice->ConsonantVowel[p - voice->Alphabet] == 'V')
        for (TAMR_U32 u : units) pitches.push_back(tts_kx_uselect_UnitFeatures(&voice->Part, u)[kDemoPitchColumn]);
    }
  }
  std::sort(pitches.begin(), pitches.end());
  ASSERT_FALSE(pitches.empty());
  const uint8_t median = pitches[pitches.size() / 2];
  EXPECT_GE(median, kxtools::UselPitchByte(130)) << "median vowel pitch byte";
  EXPECT_LE(median, kxtools::UselPitchByte(260));
  // Vowel halves measure their pitch at both ends; next to a voiceless
  // consonant one end may hold too few voiced periods.
  EXPECT_LT(std::count(pitches.begin(), pitches.end(), 0), (long)pitches.size() / 5) << "unvoiced vowels";
  // The units join by spectral codes, spread over the codebook.
  std::set<uint8_t> codes;
  for (TAMR_U32 u = 0; u < voice->Part.u32UnitCount; ++u) codes.insert(tts_kx_uselect_UnitRecord(&voice->Part, u)[6]);
  EXPECT_GE(codes.size(), 100u);

  std::vector<int16_t> recording;
  unsigned rate = 0;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselWav(ReadWhole(std::string(KX_DEMO_SPEECH_DIR) + "/demovox.wav"), &recording, &rate,
                                    &error))
      << error;
  ASSERT_EQ(rate, 16000u);
  // Opus needs some 160 ms of packets before a wanted frame to reach the
  // signal's level again after a reset: the sch1 voice's header asks its
  // decoder for 8 frames ahead, and so does this test.
  ASSERT_EQ(v.env.SetParam("decoderoverheadframes", "8"), 0u);
  for (const char *coder : {"vssq5", "sch1"}) {
    SCOPED_TRACE(coder);
    const bool opus = std::string(coder) == "sch1";
    const unsigned fontRate = opus ? 16000 : 22050;
    const std::string name = std::string("synth/demovox/full/") + coder + (opus ? "/16" : "/22");
    v.env.AddVoice(name, ReadWhole(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + "synth_demovox_full_" + coder +
                                   (opus ? "_16.dat" : "_22.dat")));
    Font f;
    ASSERT_EQ(tts_kx_Lookup_ObjOpen(v.env.Handle(), nullptr, name.c_str(), &f.l), 0u);
    TAMR_U32 units = 0;
    ASSERT_EQ(tts_kx_Lookup_NrUnits(f.l, &units), 0u);
    EXPECT_EQ(units, voice->Part.u32UnitCount);
    // Units spread over the recording, decoded, at its level.
    size_t checked = 0;
    for (TAMR_U32 u = 0; u < units && checked < 30; u += 163) {
      KxLookupUnitData d{};
      ASSERT_EQ(tts_kx_Lookup_GetUnitData(f.l, u, &d), 0u);
      // The recording's samples of the unit: its time at the font's rate.
      const double seconds = Seconds(fontRate, d.u32Start), length = Seconds(fontRate, d.u32Duration);
      const TAMR_U32 first = (TAMR_U32)std::lround(seconds * rate), count = (TAMR_U32)std::lround(length * rate);
      if (count < 400 || first + count > recording.size()) continue;
      const double want = Rms(recording.data() + first, count);
      if (want < 2000) continue;  // voiced speech; quiet noise codes less exactly
      const TAMR_U32 at = Samples(fontRate, d.u32Start), n = Samples(fontRate, d.u32Duration);
      std::vector<TAMR_S16> got(n);
      ASSERT_EQ(tts_kx_Lookup_GetDecodedData(f.l, at, n, got.data()), 0u);
      EXPECT_NEAR(Rms(got.data(), n) / want, 1.0, 0.15) << "unit " << u;
      ++checked;
    }
    EXPECT_GE(checked, 10u);
  }
}

#endif

}  // namespace

namespace {

// Every voice of the demo directory can be asked for through the service:
// its name fits the request record's voice field.
TEST(DemoVoices, EveryVoiceNameFitsTheServicesRequest) {
  std::set<std::string> voices;
  for (const auto &entry : std::filesystem::directory_iterator(std::string(KX_DEMO_DIR) + "/voice/hdr_files")) {
    const std::string text = ReadWhole(entry.path().string());
    for (size_t at = 0; (at = text.find("<voice>", at)) != std::string::npos; ++at) {
      const size_t end = text.find("</voice>", at);
      ASSERT_NE(end, std::string::npos) << entry.path();
      voices.insert(text.substr(at + 7, end - at - 7));
    }
  }
  EXPECT_GE(voices.size(), 5u);
  mymsgbuf record{};
  for (const std::string &v : voices) {
    EXPECT_LT(v.size(), sizeof record.mvoice) << v;
    EXPECT_TRUE(copyField(record.mvoice, v)) << v;
  }
}

}  // namespace
