// The concatenative synthesiser "synth/bet1" in WSOLA mode over a voice font
// built from a generated recording (tones and noise): a contiguous stretch
// against the decoded recording, markers at phoneme starts, the wait after
// the input, input checks and the marker merge, the marker-only path,
// parameters, reopen, voice parts and add-ons, the unit list and the output
// buffering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "backend/waveform/synthesiser/synth_wsola.h"
#include "dec_fixture.h"
#include "stage_fixture.h"
#include "synth_env.h"
#include "synth_fixture.h"
#include "tools/vfnt_builder.h"

namespace {

using kxtest::SynthEnv;
using kxtest::UnitPhrase;
using kxtools::UselLabel;

using kxtest::synthfix::Halves;
using kxtest::synthfix::kRate;
using kxtest::synthfix::Mk;
using kxtest::synthfix::PhraseOf;
using kxtest::synthfix::TheFont;
using kxtest::synthfix::TheRecording;

constexpr TAMR_ERROR kBadInput = 0x81002007u;

struct Fixture : ::testing::Test {
  kxtest::TestHeap heap;
  SynthEnv env{heap};

  void SetUp() override {
    ASSERT_EQ(env.Open(kRate), 0u);
    env.AddFont("tone", kxtools::BuildVfnt(TheFont()));
  }
  SynthInstance *Inst() { return static_cast<SynthInstance *>(env.hSynth.pHandleData); }
  void OpenAndStart() {
    ASSERT_EQ(env.OpenSynth(), 0u);
    ASSERT_EQ(env.Start(), 0u);
  }
  // The decoded recording, samples first ... first + n - 1.
  std::vector<int16_t> Decoded(uint32_t first, uint32_t n) {
    KxLookup *l = nullptr;
    EXPECT_EQ(tts_kx_Lookup_ObjOpen(env.Handle(), nullptr, "synth/tone/full/vssq5/22", &l), 0u);
    std::vector<int16_t> out(n);
    EXPECT_EQ(tts_kx_Lookup_GetDecodedData(l, first, n, out.data()), 0u);
    tts_kx_Lookup_ObjClose(&l);
    return out;
  }
};

// ---------------------------------------------------------------------------
// A whole phrase.

TEST_F(Fixture, ContiguousStretchIsTheDecodedRecordingWithMarkersAndWait) {
  OpenAndStart();
  UnitPhrase p = PhraseOf(0, 5);  // # a b c #
  p.markerCounts = {0, 2, 0, 0, 0};
  p.markers = {Mk(MARKER_SYNC), Mk(MARKER_WORD)};
  ASSERT_EQ(env.Write(p), 0u);
  ASSERT_EQ(env.CloseWriters(), 0u);
  ASSERT_EQ(env.Process(), 0u);
  const std::vector<int16_t> out = env.TakeAudio();
  const auto markers = env.TakeMarkers();

  // The opening pause half is cut to 2.2 ms, ending in the closure fade;
  // "a b c" and the recorded half of the final pause form one unit that
  // starts with the burst fade-in and leaves one overlap (220 samples) in
  // the join state; 400 ms of wait follow. (The unit list stays readable
  // after the block.)
  const SynthBlock &b = Inst()->block;
  const uint32_t lead = (uint32_t)b.units[0].duration;
  const uint32_t start = (uint32_t)b.units[1].start, body = (uint32_t)b.units[1].duration - 220;
  EXPECT_EQ(lead, (uint32_t)tts_kx_TenthOfMsToSamples(kRate, 22));
  EXPECT_NEAR((double)start, tts_kx_TenthOfMsToSamples(kRate, (TAMR_S32)TheFont().units[Halves(1).first].start), 1);
  ASSERT_EQ(out.size(), lead + body + 8820u);
  const std::vector<int16_t> want = Decoded(start, body);
  // Away from the joins the samples are the recording's (the volume stage
  // at unity may round by one).
  int worst = 0;
  for (uint32_t k = 220; k < body; ++k) worst = std::max(worst, std::abs(out[lead + k] - want[k]));
  EXPECT_LE(worst, 1);
  for (uint32_t k = lead + body; k < out.size(); ++k) ASSERT_EQ(out[k], 0) << k;

  // PHONEME markers at phoneme starts: the pause at 0, a at the unit's
  // start, b, c and the final pause at their recorded offsets.
  std::vector<std::pair<TAMR_U32, TAMR_U32>> phonemes;
  TAMR_U32 syncAt = 99999, wordAt = 99999;
  for (const auto &m : markers) {
    if (m.type == MARKER_PHONEME) phonemes.push_back({(TAMR_U32)m.arg, m.pos});
    if (m.type == MARKER_SYNC) syncAt = m.pos;
    if (m.type == MARKER_WORD) wordAt = m.pos;
  }
  ASSERT_EQ(phonemes.size(), 5u);
  EXPECT_EQ(phonemes[0], std::make_pair((TAMR_U32)'#', 0u));
  EXPECT_EQ(phonemes[1], std::make_pair((TAMR_U32)'a', lead));
  for (int k = 2; k < 5; ++k) {
    const uint32_t at = tts_kx_TenthOfMsToSamples(kRate, (TAMR_S32)TheFont().units[Halves(k).first].start);
    EXPECT_NEAR((double)phonemes[k].second, (double)(lead + at - start), 3.0) << k;
  }
  EXPECT_EQ(syncAt, lead);
  EXPECT_EQ(wordAt, lead);
  // The writers' end is seen by the next call, which closes the output.
  EXPECT_EQ(env.AudioEnded(), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_EQ(env.AudioEnded(), 1u);
}

TEST_F(Fixture, WaitFactorSetsThePauseAfterTheInput) {
  const struct {
    const char *wait;
    size_t samples;
  } cases[] = {{"0", 0}, {"2", 8820}, {"5", 22050}};
  std::vector<size_t> lengths;
  for (const auto &c : cases) {
    ASSERT_EQ(env.env.SetParam("waitfactor", c.wait), 0u);
    OpenAndStart();
    ASSERT_EQ(env.Write(PhraseOf(0, 5)), 0u);
    ASSERT_EQ(env.Process(), 0u);
    lengths.push_back(env.TakeAudio().size());
    env.End();
    ASSERT_EQ(env.CloseSynth(), 0u);
  }
  EXPECT_EQ(lengths[1] - lengths[0], 8820u);
  EXPECT_EQ(lengths[2] - lengths[0], 22050u);
}

// A phrase that ends the input with a pause of 300 ms gets that pause as
// trailing silence on top of the wait.
TEST_F(Fixture, FinalPauseOfTheInputIsAppended) {
  ASSERT_EQ(env.env.SetParam("waitfactor", "0"), 0u);
  OpenAndStart();
  UnitPhrase p = PhraseOf(0, 5);
  ASSERT_EQ(env.Write(p), 0u);
  ASSERT_EQ(env.Process(), 0u);
  const size_t plain = env.TakeAudio().size();
  ASSERT_EQ(env.Start(), 0u);
  p.pauses = {0, 0, 0, 0, 300};
  ASSERT_EQ(env.Write(p), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_EQ(env.TakeAudio().size(), plain + 6615u);
}

// ---------------------------------------------------------------------------
// Input checks and the marker merge.

TEST_F(Fixture, MalformedBlocksAreRefusedAndWriteNothing) {
  const std::string notTerminated = std::string("\x05#ab#x", 6);
  const std::string threeIds(12, '\0');
  const std::string shortPitch(2 * 15, '\0');
  const std::string onePhoneme = std::string("\x05#\0", 3);
  const struct {
    const char *what;
    const std::string *phon, *ids, *pitch;
  } cases[] = {
      {"last byte not 0", &notTerminated, nullptr, nullptr},
      {"id count not twice the phonemes", nullptr, &threeIds, nullptr},
      {"pitch factors not four per phoneme", nullptr, nullptr, &shortPitch},
      {"fewer than two phonemes", &onePhoneme, nullptr, nullptr},
  };
  ASSERT_EQ(env.OpenSynth(), 0u);
  for (const auto &c : cases) {
    ASSERT_EQ(env.Start(), 0u);
    UnitPhrase p = PhraseOf(0, 4);
    p.rawPhonemes = c.phon;
    p.rawIds = c.ids;
    p.rawPitch = c.pitch;
    ASSERT_EQ(env.Write(p), 0u);
    EXPECT_EQ(env.Process(), kBadInput) << c.what;
    EXPECT_TRUE(env.TakeAudio().empty()) << c.what;
  }
}

// An id past the units of its part names no recording: refused, not read.
TEST_F(Fixture, UnitIdBeyondTheVoiceIsRefused) {
  OpenAndStart();
  UnitPhrase p = PhraseOf(0, 5);
  p.ids[3] = (uint32_t)TheFont().units.size();
  ASSERT_EQ(env.Write(p), 0u);
  EXPECT_EQ(env.Process(), kBadInput);
  EXPECT_TRUE(env.TakeAudio().empty());
}

struct Merged {
  std::vector<TAMR_U32> types;
  std::vector<TAMR_U16> counts;
};

// Links one phrase and returns the merged markers and per-phoneme counts.
Merged Link(Fixture &f, const UnitPhrase &p, TAMR_ERROR *e) {
  EXPECT_EQ(f.env.Start(), 0u);
  EXPECT_EQ(f.env.Write(p), 0u);
  SynthInstance *inst = f.Inst();
  for (TAMR_U32 k = 0; k < inst->streamCount; ++k) inst->streams[k].taken = false;
  *e = tts_kx_Synth_LinkMsgLayers(inst);
  Merged m;
  for (TAMR_U32 k = 0; k < inst->block.markerCount; ++k) m.types.push_back(inst->block.markers[k].type);
  for (TAMR_U32 k = 0; k < inst->block.phonemeCount; ++k) m.counts.push_back(inst->block.markerCounts[k]);
  return m;
}

TEST_F(Fixture, MarkerMergeAddsPausesAndPhonemesAndSwapsTheSync) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  TAMR_ERROR e = 0;
  // Input markers: phoneme 1 has WORD and SYNC, phoneme 2 an INSERT_PAUSE.
  UnitPhrase p = PhraseOf(0, 5);
  p.markerCounts = {0, 2, 1, 0, 0};
  p.markers = {Mk(MARKER_WORD), Mk(MARKER_SYNC), Mk(MARKER_INSERT_PAUSE, 50)};
  Merged m = Link(*this, p, &e);
  ASSERT_EQ(e, 0u);
  const std::vector<TAMR_U32> want = {
      MARKER_PHONEME,                                              // phoneme 0 '#'
      MARKER_INSERT_PAUSE, MARKER_WORD, MARKER_SYNC, MARKER_PHONEME,  // a zero pause after the '#'
      MARKER_INSERT_PAUSE, MARKER_PHONEME,                         // phoneme 2: its own pause
      MARKER_INSERT_PAUSE, MARKER_PHONEME,                         // phoneme 3: a zero pause after it
      MARKER_PHONEME,                                              // phoneme 4
  };
  EXPECT_EQ(m.types, want);
  EXPECT_EQ(m.counts, (std::vector<TAMR_U16>{1, 4, 2, 2, 1}));
  EXPECT_EQ(Inst()->block.markers[1].arg.number, 0u);
  EXPECT_EQ(Inst()->block.markers[5].arg.number, 50u);

  // A continuation block: its first phoneme gets no PHONEME marker, and the
  // SYNC of the next phoneme moves to the opening pause.
  p.state = 2;
  p.markerCounts = {0, 2, 0, 0, 0};
  p.markers = {Mk(MARKER_WORD), Mk(MARKER_SYNC)};
  m = Link(*this, p, &e);
  ASSERT_EQ(e, 0u);
  EXPECT_EQ(m.types, (std::vector<TAMR_U32>{MARKER_SYNC, MARKER_WORD, MARKER_PHONEME, MARKER_PHONEME, MARKER_PHONEME,
                                            MARKER_PHONEME}));
  EXPECT_EQ(m.counts, (std::vector<TAMR_U16>{1, 2, 1, 1, 1}));
  // With two phonemes the second one's markers all move.
  UnitPhrase two = PhraseOf(4, 2, 2);
  two.markerCounts = {0, 2};
  two.markers = {Mk(MARKER_WORD), Mk(MARKER_SYNC)};
  m = Link(*this, two, &e);
  ASSERT_EQ(e, 0u);
  EXPECT_EQ(m.counts, (std::vector<TAMR_U16>{3, 0}));
}

TEST_F(Fixture, MarkersOfLaterPhonemesStayInTheStream) {
  OpenAndStart();
  UnitPhrase p = PhraseOf(0, 5);
  p.markerCounts = {0, 1, 0, 0, 0};
  p.markers = {Mk(MARKER_WORD), Mk(MARKER_SENTENCE_BOUNDARY, 7), Mk(MARKER_WORD)};
  ASSERT_EQ(env.Write(p), 0u);
  ASSERT_EQ(env.Process(), 0u);
  auto first = env.TakeMarkers();
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](auto &m) { return m.type == MARKER_WORD; }), 1);
  // The next call finds no phrase and hands the two left on.
  ASSERT_EQ(env.Process(), 0u);
  auto rest = env.TakeMarkers();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].type, (TAMR_U32)MARKER_SENTENCE_BOUNDARY);
  EXPECT_EQ(rest[1].type, (TAMR_U32)MARKER_WORD);
}

// ---------------------------------------------------------------------------
// Markers without a phrase.

TEST_F(Fixture, MarkerOnlyPauseBecomesSilenceWithItsMarkers) {
  const struct {
    uint64_t ms;
    size_t samples;
  } cases[] = {{100, 2205}, {0, 0}, {250, (size_t)tts_kx_TenthOfMsToSamples(kRate, 2500)}};
  ASSERT_EQ(env.OpenSynth(), 0u);
  for (const auto &c : cases) {
    ASSERT_EQ(env.Start(), 0u);
    ASSERT_EQ(env.WriteMarkers({Mk(MARKER_WORD), Mk(MARKER_INSERT_PAUSE, c.ms), Mk(MARKER_SENTENCE_BOUNDARY, 3)}), 0u);
    ASSERT_EQ(env.Process(), 0u);
    const auto audio = env.TakeAudio();
    EXPECT_EQ(audio.size(), c.samples) << c.ms;
    EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](int16_t s) { return s == 0; }));
    const auto m = env.TakeMarkers();
    ASSERT_EQ(m.size(), 3u) << c.ms;
    EXPECT_EQ(m[0].pos, 0u);
    EXPECT_EQ(m[1].pos, 0u);
  }
}

TEST_F(Fixture, WriterEndWithoutPhraseClosesTheOutput) {
  OpenAndStart();
  ASSERT_EQ(env.CloseWriters(), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_EQ(env.AudioEnded(), 1u);
}

// ---------------------------------------------------------------------------
// Parameters and reopen.

TEST_F(Fixture, ParametersTheSynthesiserRefuses) {
  ASSERT_EQ(env.env.SetParam("pitch", "100"), 0u);
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_EQ(env.env.SetParam("pitch", "120"), 0x81002001u);
  EXPECT_EQ(env.env.Param("pitch"), "100");
  EXPECT_EQ(env.env.SetParam("waitfactor", "12"), 0x8100200fu);
  EXPECT_EQ(env.env.SetParam("waitfactor", "4"), 0u);
  EXPECT_EQ(tts_kx_synth_GetWaitPeriod(Inst()), 4u);
  EXPECT_EQ(Inst()->waitSamples, 17640);

  // A wait-factor marker of 12 keeps the old text and fails.
  MarkerT m = Mk(MARKER_SET_WAIT_FACTOR, 12);
  EXPECT_EQ(tts_kx_CheckForVFStateTriggers(Inst(), &m), 0x8100200fu);
  EXPECT_EQ(env.env.Param("waitfactor"), "4");
  m.arg.number = 1;
  EXPECT_EQ(tts_kx_CheckForVFStateTriggers(Inst(), &m), 0u);
  EXPECT_EQ(env.env.Param("waitfactor"), "1");
  EXPECT_EQ(tts_kx_synth_GetWaitPeriod(Inst()), 1u);
}

// "pitch" is refused away from 100 in WSOLA mode also when it did not
// exist when the synthesiser opened; other parameters stay free.
TEST_F(Fixture, PitchIsRefusedInWsolaModeWhetherOrNotItExistedAtOpen) {
  ASSERT_EQ(env.env.Param("pitch"), "<missing>");
  ASSERT_EQ(env.OpenSynth(), 0u);
  EXPECT_EQ(env.env.SetParam("pitch", "120"), 0x81002001u);
  EXPECT_EQ(env.env.SetParam("pitch", "100"), 0u);
  EXPECT_EQ(env.env.SetParam("pitch", "80"), 0x81002001u);
  EXPECT_EQ(env.env.Param("pitch"), "100");
  EXPECT_EQ(env.env.SetParam("somethingelse", "7"), 0u);
  ASSERT_EQ(env.Reopen(), 0u);
  EXPECT_EQ(env.env.SetParam("pitch", "150"), 0x81002001u);
}

TEST_F(Fixture, ReopenWithAnUnchangedVoiceOpensNothing) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  const long opens = env.env.files.Opens("synth/tone/full/vssq5/22");
  ASSERT_GT(opens, 0);
  ASSERT_EQ(env.Reopen(), 0u);
  EXPECT_EQ(env.env.files.Opens("synth/tone/full/vssq5/22"), opens);
  EXPECT_EQ(Inst()->partCount, 1u);
  // Another voice name is another font.
  env.AddFont("other", kxtools::BuildVfnt(TheFont()));
  ASSERT_EQ(env.env.SetParam("voice", "other"), 0u);
  ASSERT_EQ(env.Reopen(), 0u);
  EXPECT_STREQ(Inst()->dataName, "synth/other/full/vssq5/22");
}

TEST_F(Fixture, SampleRatesOtherThanTheFourAreRefusedAtReopen) {
  ASSERT_EQ(env.OpenSynth(), 0u);
  for (const char *hz : {"44100", "12000"}) {
    ASSERT_EQ(env.env.SetParam("frequencyhz", hz), 0u);
    ASSERT_EQ(env.env.SetParam("coder", "155mrf22"), 0u);  // a name without the rate
    env.env.AddVoice("synth/tone/full/155mr/f22", kxtools::BuildVfnt(TheFont()));
    EXPECT_EQ(env.Reopen(), 0x8100200fu) << hz;
  }
}

// A font whose rate is not the output's would play at the wrong speed.
TEST_F(Fixture, FontOfAnotherRateIsRefused) {
  ASSERT_EQ(env.env.SetParam("frequencyhz", "16000"), 0u);
  env.AddFont("tone", kxtools::BuildVfnt(TheFont()), 16000);
  EXPECT_EQ(env.OpenSynth(), 0x81002019u);
  EXPECT_NE(env.log.FindPublic(45004), nullptr);
}

// ---------------------------------------------------------------------------
// Voice-data names.

TEST_F(Fixture, VoiceDataNames) {
  const struct {
    const char *voice, *reduction, *coder, *hz, *bitrate, *overhead, *package;
    int withConfig;
    const char *name;
  } cases[] = {
      {"alpha", "full", "vssq5", "22050", "", "", "", 0, "synth/alpha/full/vssq5/22"},
      {"alpha", "full", "vssq5", "22050", "", "", "", 1, "synth/alpha/std/full/vssq5/22"},
      {"alpha", "full", "vssq5", "22050", "16", "2", "", 0, "synth/alpha/full/vssq5/16/2"},
      {"alpha", "full", "155mrf22", "16000", "", "", "", 0, "synth/alpha/full/155mr/f22"},
      {"alpha", "xdevy", "vssq5", "8000", "", "", "", 0, "synth/alpha/dev/vssq5/8"},
      {"alpha", "Dev2", "vssq5", "8000", "", "", "", 0, "synth/alpha/dev2/vssq5/8"},
      {"Alpha", "full", "vssq5", "22050", "", "", "PkgX", 0, "pkgx:synth/alpha/full/vssq5/22"},
  };
  RsrcRecord *r = env.Record();
  for (const auto &c : cases) {
    env.env.SetParam("voice", c.voice);
    env.env.SetParam("reduction", c.reduction);
    env.env.SetParam("coder", c.coder);
    env.env.SetParam("frequencyhz", c.hz);
    env.env.SetParam("bitrate", c.bitrate);
    env.env.SetParam("overheadframes", c.overhead);
    env.env.SetParam("datapackagename", c.package);
    char name[KX_SYNTH_NAME_SIZE];
    EXPECT_EQ(synth_CreateBrokerString(r, name, c.withConfig), 0u) << c.name;
    EXPECT_STREQ(name, c.name);
  }
  // A name over 255 characters is refused, never cut into the buffer.
  env.env.SetParam("voice", std::string(250, 'v'));
  char name[KX_SYNTH_NAME_SIZE];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(synth_CreateBrokerString(r, name, 0), 0x81002009u);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(tts_kx_vf_MakeLower(nullptr), kBadInput);
}

// ---------------------------------------------------------------------------
// Add-on voices.

// A font of `units` units (all of the same recording).
std::string FontOf(unsigned units) {
  kxtools::VfntSpec s = TheFont();
  s.units.resize(units, kxtools::VfntUnit{0, 10, false});
  s.unitCount = units;
  return kxtools::BuildVfnt(s);
}

TEST_F(Fixture, AddonsNumberAfterTheMainVoiceAndFollowTheList) {
  env.AddFont("tone", FontOf(1000));
  env.AddFont("a", FontOf(500));
  env.AddFont("b", FontOf(300));
  ASSERT_EQ(env.env.SetParam("voiceaddons.tone", "A;B;"), 0u);
  ASSERT_EQ(env.OpenSynth(), 0u);
  SynthInstance *inst = Inst();
  auto parts = [&] {
    std::vector<std::pair<std::string, TAMR_U32>> v;
    for (TAMR_U32 k = 0; k < inst->partCount; ++k) v.push_back({inst->parts[k].name, inst->parts[k].firstGid});
    return v;
  };
  using Parts = std::vector<std::pair<std::string, TAMR_U32>>;
  EXPECT_EQ(parts(), (Parts{{"", 0}, {"A", 1000}, {"B", 1500}}));
  const struct {
    TAMR_U32 gid, part;
    TAMR_S32 local;
  } splits[] = {{999, 0, 999}, {1200, 1, 200}, {1500, 2, 0}, {1799, 2, 299}};
  for (const auto &s : splits) {
    TAMR_U32 part = 9;
    TAMR_S32 local = -1;
    tts_kx_synth_splitGID(inst, s.gid, &part, &local);
    EXPECT_EQ(part, s.part) << s.gid;
    EXPECT_EQ(local, s.local) << s.gid;
  }
  const struct {
    const char *list;
    Parts want;
  } changes[] = {
      {"B;A;", {{"", 0}, {"A", 1000}, {"B", 1500}}},  // same names: nothing opens or closes
      {"B;", {{"", 0}, {"B", 1000}}},
      {"B;A", {{"", 0}, {"B", 1000}}},  // a name without ';' is not taken
      {"A;A;B;", {{"", 0}, {"B", 1000}, {"A", 1300}}},
      {";;", {{"", 0}}},
  };
  for (const auto &c : changes) {
    ASSERT_EQ(env.env.SetParam("voiceaddons.tone", c.list), 0u);
    ASSERT_EQ(synth_loc_ApplyPendingAddons(inst), 0u);
    EXPECT_EQ(parts(), c.want) << c.list;
  }
  // An add-on that does not open is logged with its name.
  ASSERT_EQ(env.env.SetParam("voiceaddons.tone", "missing;"), 0u);
  EXPECT_NE(synth_loc_ApplyPendingAddons(inst), 0u);
  EXPECT_NE(env.log.FindPublic(45003), nullptr);
  EXPECT_EQ(inst->partCount, 1u);
  // So is one whose data name would run over 255 characters.
  env.log.Clear();
  ASSERT_EQ(env.env.SetParam("voiceaddons.tone", std::string(250, 'v') + ";"), 0u);
  EXPECT_EQ(synth_loc_ApplyPendingAddons(inst), 0x81002009u);
  EXPECT_NE(env.log.FindPublic(45003), nullptr);
  EXPECT_EQ(inst->partCount, 1u);
}

// ---------------------------------------------------------------------------
// The unit list.

struct UnitCase {
  const char *what;
  std::vector<kxtools::VfntUnit> units;  // half-phones 0 ... in input order
  std::string phonemes;
  std::vector<int16_t> pauses;
  std::string plosives;
  uint8_t state;
};

// Builds the unit list of one phrase whose half-phone k is unit k of a font.
void BuildList(Fixture &f, const UnitCase &c, std::vector<TAMR_U32> parts = {}) {
  kxtools::VfntSpec s = TheFont();
  s.units = c.units;
  s.unitCount = (uint32_t)c.units.size();
  // A new name each time: fonts are shared by name.
  static int serial = 0;
  const std::string voice = "list" + std::to_string(++serial);
  f.env.AddFont(voice, kxtools::BuildVfnt(s));
  if (!parts.empty()) {
    f.env.AddFont("b" + voice, kxtools::BuildVfnt(s));
    ASSERT_EQ(f.env.env.SetParam("voiceaddons." + voice, "B" + voice + ";"), 0u);
  }
  ASSERT_EQ(f.env.env.SetParam("voice", voice), 0u);
  ASSERT_EQ(f.env.OpenSynth(), 0u);
  ASSERT_EQ(f.env.Start(), 0u);
  UnitPhrase p;
  p.state = c.state;
  p.phonemes = c.phonemes;
  for (uint32_t k = 0; k < 2 * c.phonemes.size(); ++k) p.ids.push_back(k);
  p.pauses = c.pauses;
  p.plosives = c.plosives;
  ASSERT_EQ(f.env.Write(p), 0u);
  SynthInstance *inst = f.Inst();
  ASSERT_EQ(tts_kx_Synth_LinkMsgLayers(inst), 0u);
  for (size_t k = 0; k < parts.size(); ++k) inst->block.parts[k] = parts[k];
  ASSERT_EQ(tts_kx_synthfx_ExtractFeaturesForSynth_Demi(0, inst), 0u);
}

std::vector<uint8_t> Flags(Fixture &f) {
  std::vector<uint8_t> v;
  for (TAMR_U32 k = 0; k < f.Inst()->block.unitCount; ++k) v.push_back(f.Inst()->block.units[k].flags);
  return v;
}

std::vector<kxtools::VfntUnit> Chain(std::vector<uint32_t> durations, std::vector<int> gaps = {}) {
  std::vector<kxtools::VfntUnit> u;
  uint32_t at = 1000;
  for (size_t k = 0; k < durations.size(); ++k) {
    u.push_back(kxtools::VfntUnit{at, durations[k], false});
    at += durations[k] + (k < gaps.size() ? gaps[k] : 0);
  }
  return u;
}

TEST_F(Fixture, GapsOfThreeTenthsJoinFourDoNot) {
  // The two halves of the first 'a' lie 0.3 or 0.4 ms apart; the opening
  // pause never joins.
  for (int gap : {3, -3, 4, -4}) {
    BuildList(*this, {"gap", Chain({500, 500, 500, 500, 500, 500}, {0, 0, gap, 0}), "#aa", {}, "", 5});
    EXPECT_EQ(Inst()->block.unitCount, std::abs(gap) < 4 ? 2u : 3u) << gap;
    env.End();
    ASSERT_EQ(env.CloseSynth(), 0u);
  }
}

TEST_F(Fixture, BreakFlagsAndVoicePartsAreNeverJoined) {
  auto units = Chain({500, 500, 500, 500, 500, 500});
  units[2].brk = true;
  BuildList(*this, {"break", units, "#aa", {}, "", 5});
  EXPECT_EQ(Inst()->block.unitCount, 3u);
  env.End();
  ASSERT_EQ(env.CloseSynth(), 0u);
  // The same recording in an add-on part: adjacent, yet not joined.
  BuildList(*this, {"parts", Chain({500, 500, 500, 500, 500, 500}), "#aa", {}, "", 5}, {0, 0, 1, 1, 0, 0});
  EXPECT_EQ(Inst()->partCount, 2u);
  EXPECT_EQ(Inst()->block.unitCount, 3u);
}

TEST_F(Fixture, OneBlockOfPausePhonemesPauseGivesPlosiveJoinsAtTheEnds) {
  // F = 5: a pause, two phonemes, a pause; no half-phones adjacent.
  auto units = Chain({500, 500, 500, 500, 500, 500, 500, 500}, {100, 100, 100, 100, 100, 100, 100});
  BuildList(*this, {"F=5", units, "#ab#", {0, 0, 0, 250}, "", 5});
  const auto f = Flags(*this);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], 0x44);
  EXPECT_EQ(f[1] & 0x0f, 0x4);
  EXPECT_EQ(f[4] & 0xf0, 0x40);
  EXPECT_EQ(f[5], 0x44);
  ASSERT_EQ(tts_kx_Synth__InitForProcessing(Inst()), 0u);
  EXPECT_EQ(Inst()->trailingSilence, tts_kx_TenthOfMsToSamples(kRate, 2500));  // the final pause
  EXPECT_EQ(Inst()->appendWait, 1);
}

TEST_F(Fixture, PhraseFinalPauseSplitsBetweenRecordingAndTheNextBlock) {
  const struct {
    uint32_t recorded;  // tenths of a millisecond of the final pause's half
    TAMR_U16 carry;
    TAMR_S32 subunit;
  } cases[] = {{1200, 180, 1200}, {5000, 1, 3000}, {40, 300, 40}};
  for (const auto &c : cases) {
    auto units = Chain({500, 500, 500, 500, 500, 500});
    units[4].duration = c.recorded;
    BuildList(*this, {"carry", units, "#a#", {0, 0, 300}, "", 1});
    SynthBlock &b = Inst()->block;
    EXPECT_EQ(b.pauseCarry, c.carry) << c.recorded;
    const SynthSubunit &last = b.subs[b.subCount - 1];
    EXPECT_EQ(last.duration, c.subunit) << c.recorded;
    ASSERT_EQ(tts_kx_Synth__InitForProcessing(Inst()), 0u);
    EXPECT_EQ(Inst()->appendWait, 0) << "a phrase inside the input gets no wait";
    env.End();
    ASSERT_EQ(env.CloseSynth(), 0u);
  }
}

// The carried pause is rendered as silence at the start of the next block.
TEST_F(Fixture, CarriedPauseOpensTheNextBlock) {
  ASSERT_EQ(env.env.SetParam("waitfactor", "0"), 0u);
  OpenAndStart();
  UnitPhrase first = PhraseOf(0, 5, 1);
  first.pauses = {0, 0, 0, 0, 300};
  ASSERT_EQ(env.Write(first), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_EQ(Inst()->block.pauseCarry, 60);  // 300 ms over a recorded 240 ms half
  env.TakeAudio();
  UnitPhrase second = PhraseOf(4, 2, 4);  // the pause again, then the opening pause of utterance 1
  second.phonemes = "#a";
  second.ids = {Halves(4).first, Halves(4).second, Halves(8).first, Halves(8).second};
  second.phonemes = "#a";
  ASSERT_EQ(env.Write(second), 0u);
  ASSERT_EQ(env.Process(), 0u);
  const auto audio = env.TakeAudio();
  // 60 ms of inserted silence (1323 samples) come first.
  ASSERT_GT(audio.size(), 1323u);
  EXPECT_TRUE(std::all_of(audio.begin() + 2, audio.begin() + 1320, [](int16_t s) { return s == 0; }));
}

// A carry is rendered once: the block after the one that takes it opens
// without it, and so does the next input, however the block before ended.
TEST_F(Fixture, CarriedPauseOpensOnlyTheBlockRightAfterIt) {
  ASSERT_EQ(env.env.SetParam("waitfactor", "0"), 0u);
  OpenAndStart();
  const auto continuation = [](uint8_t state) {
    UnitPhrase p = PhraseOf(4, 2, state);  // the pause, then 'c' of utterance 1
    p.phonemes = "#c";
    return p;
  };
  const auto opensSilent = [](const std::vector<int16_t> &audio) {
    return audio.size() > 1323 && std::all_of(audio.begin() + 2, audio.begin() + 1320, [](int16_t s) { return s == 0; });
  };
  UnitPhrase first = PhraseOf(0, 5, 1);
  first.pauses = {0, 0, 0, 0, 300};
  ASSERT_EQ(env.Write(first), 0u);
  ASSERT_EQ(env.Process(), 0u);
  ASSERT_EQ(Inst()->block.pauseCarry, 60);
  env.TakeAudio();
  ASSERT_EQ(env.Write(continuation(0)), 0u);  // takes the carry, ends no phrase with a pause
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_TRUE(opensSilent(env.TakeAudio()));
  EXPECT_EQ(Inst()->block.pauseCarry, 0);
  ASSERT_EQ(env.Write(continuation(4)), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_FALSE(opensSilent(env.TakeAudio())) << "the carry was rendered a second time";

  // An input whose last phrase left a carry: the next input starts clean.
  env.End();
  ASSERT_EQ(env.Start(), 0u);
  ASSERT_EQ(env.Write(first), 0u);
  ASSERT_EQ(env.Process(), 0u);
  env.End();
  ASSERT_EQ(env.Start(), 0u);
  UnitPhrase fresh = PhraseOf(0, 5, 1);
  ASSERT_EQ(env.Write(fresh), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_EQ(Inst()->block.pauseCarry, 0);
  env.TakeAudio();
  ASSERT_EQ(env.Write(continuation(4)), 0u);
  ASSERT_EQ(env.Process(), 0u);
  EXPECT_FALSE(opensSilent(env.TakeAudio()));
}

// ---------------------------------------------------------------------------
// WSOLA joins.

TEST(SynthWsola, CorrelationPicksTheEarliestBestLagWithoutOverflow) {
  // 22050 Hz: lags 0, 4 ... 220 over 110 products; identical vectors of a
  // period of 100 samples tie at 0 and 100 and 200: the earliest wins.
  std::vector<TAMR_S32> a(660), b(660);
  for (int k = 0; k < 660; ++k) a[k] = b[k] = (TAMR_S32)std::lround(20000 * std::sin(2 * M_PI * k / 100.0));
  EXPECT_EQ(synth_loc_BestLag(a.data(), b.data(), 220, 4), 0);
  // A head shifted by 40 samples matches at lag 40.
  for (int k = 0; k < 660; ++k) b[k] = (TAMR_S32)std::lround(20000 * std::sin(2 * M_PI * (k - 40) / 100.0));
  EXPECT_EQ(synth_loc_BestLag(a.data(), b.data(), 220, 4), 40);
  // Full-scale input: 110 products of 32767^2 / 8 pass 32 bits; a later lag
  // with the larger sum must still win.
  for (int k = 0; k < 660; ++k) a[k] = 32767;
  for (int k = 0; k < 660; ++k) b[k] = k < 8 ? -32767 : 32767;
  EXPECT_EQ(synth_loc_BestLag(a.data(), b.data(), 220, 4), 8);
}

// The lag search over packed 16-bit copies against the plain strided sum,
// for every rate's geometry and a few others: random heads and tails, some
// with near-equal lags (periodic signals), full-scale values, -32768 and
// values past 16 bits (which take the strided loop).
TEST(SynthWsola, PackedLagSearchFindsTheLagOfThePlainStridedSum) {
  const auto plain = [](const std::vector<TAMR_S32> &a, const std::vector<TAMR_S32> &b, int N, int step) {
    int best = 0;
    int64_t bestSum = 0;
    for (int lag = 0; lag <= N; lag += step) {
      int64_t sum = 0;
      for (int x = 0; x < 2 * N; x += step) sum += (int32_t)((int64_t)b[lag + x] * a[x]) >> 3;
      if (lag == 0 || sum > bestSum) best = lag, bestSum = sum;
    }
    return best;
  };
  const unsigned seed = 51;
  std::mt19937 random(seed);
  const struct {
    int N, step;
  } geometries[] = {{80, 2}, {112, 2}, {160, 4}, {220, 4}, {7, 1}, {63, 1}, {100, 3}, {300, 4}, {1, 2}};
  for (const auto &g : geometries) {
    for (int trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " N " << g.N << " step " << g.step << " trial " << trial);
      std::vector<TAMR_S32> a(3 * g.N + g.step), b(3 * g.N + g.step);
      const int kind = trial % 6;
      const double period = 20 + random() % 200;
      for (size_t k = 0; k < a.size(); ++k) {
        switch (kind) {
          case 0:  // noise
            a[k] = (TAMR_S32)(random() % 65535) - 32767;
            b[k] = (TAMR_S32)(random() % 65535) - 32767;
            break;
          case 1:  // periodic: lags a period apart nearly tie
          case 2:
            a[k] = (TAMR_S32)std::lround(32767 * std::sin(2 * M_PI * k / period));
            b[k] = (TAMR_S32)std::lround(32767 * std::sin(2 * M_PI * (k + trial) / period)) + (int)(random() % 3) - 1;
            b[k] = std::clamp(b[k], -32767, 32767);
            break;
          case 3:  // full scale
            a[k] = random() % 2 ? 32767 : -32767;
            b[k] = random() % 2 ? 32767 : -32767;
            break;
          case 4:  // -32768 everywhere in the head, in the later part of the tail:
                   // 16 of its products would pass 32 bits
            a[k] = -32768;
            b[k] = (int)k >= g.N ? -32768 : (TAMR_S32)(random() % 2001) - 1000;
            break;
          default:  // past 16 bits (products still within 32 bits)
            a[k] = (TAMR_S32)(random() % 80001) - 40000;
            b[k] = (TAMR_S32)(random() % 80001) - 40000;
            break;
        }
      }
      EXPECT_EQ(synth_loc_BestLag(a.data(), b.data(), g.N, g.step), plain(a, b, g.N, g.step));
    }
  }
}

TEST(SynthWsola, WindowsAreComplementaryRaisedCosines) {
  const struct {
    const TAMR_S16 *w;
    int n;
  } windows[] = {{smpOverlapWindow_8, 80}, {smpOverlapWindow_11, 112}, {smpOverlapWindow_16, 160},
                 {smpOverlapWindow_22, 220}};
  for (const auto &w : windows)
    for (int i = 0; i <= w.n; ++i) ASSERT_EQ(w.w[i] + w.w[w.n - i], 32736) << w.n << " " << i;
  EXPECT_EQ(smpOverlapWindow_8[0], 32733);
  EXPECT_EQ(smpOverlapWindow_8[40], 16368);
  EXPECT_EQ(smpOverlapWindow_22[0], 32736);
  EXPECT_EQ(smpOverlapWindow_22[220], 0);
}

TEST(SynthWsola, NegativeDeltaSpreadsOverTheFollowingSubunits) {
  SynthSubunit subs[3] = {};
  subs[0].duration = 5;
  subs[1].duration = 10;
  subs[2].duration = 10;
  SynthUnit unit{};
  unit.subCount = 3;
  SynthJoin j{};
  j.units = &unit;
  j.unitCount = 1;
  j.subs = subs;
  j.subCount = 3;
  j.counter = 100;
  tts_kx_Wsola__updateSubunits(&j, 0, -12);
  EXPECT_EQ(subs[0].duration, 1);
  EXPECT_EQ(subs[1].duration, 2);
  EXPECT_EQ(subs[0].position, 100);
  EXPECT_EQ(subs[1].position, 101);
  EXPECT_EQ(subs[2].position, 103);
}

// Join strategies over one block: a waveform match where the recording is
// cut, a hard cut with inserted silence at a pause inside the phrase, and
// plosive joins (the closure fade at the end of one unit, the burst fade-in
// of the next). The audio holds the pause, and every PHONEME leaves in
// order within the audio.
TEST_F(Fixture, JoinStrategiesInOnePhrase) {
  OpenAndStart();
  UnitPhrase p;
  p.state = 5;
  p.phonemes = "#abbca#";
  const unsigned labels[] = {0, 1, 2, 7, 3, 8, 9};
  for (unsigned k : labels) {
    p.ids.push_back(Halves(k).first);
    p.ids.push_back(Halves(k).second);
  }
  p.pauses = {0, 120, 0, 0, 0, 0, 0};
  p.plosives = std::string("\0\0\0\0P\0\0", 7);
  ASSERT_EQ(env.Write(p), 0u);
  // The unit list first (the block's input stays in the streams).
  ASSERT_EQ(tts_kx_Synth_LinkMsgLayers(Inst()), 0u);
  ASSERT_EQ(tts_kx_synthfx_ExtractFeaturesForSynth_Demi(0, Inst()), 0u);
  std::vector<uint8_t> flags;
  for (TAMR_U32 k = 0; k < Inst()->block.unitCount; ++k) flags.push_back(Inst()->block.units[k].flags);
  // The pause after 'a' cuts hard (0x41) and the unit before it keeps one
  // sample of tail (0x14); a plosive join follows the cut, then matches
  // where the recording is cut, the plosive 'c' ending in a closure tail.
  EXPECT_EQ(flags, (std::vector<uint8_t>{0x44, 0x14, 0x41, 0x24, 0x22, 0x42, 0x44}));
  ASSERT_EQ(env.Process(), 0u);
  const auto audio = env.TakeAudio();
  // The inserted 120 ms (2646 samples) of silence.
  size_t run = 0, longest = 0;
  for (size_t k = 0; k + 8820 < audio.size(); ++k) {
    run = audio[k] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GE(longest, 2640u);
  EXPECT_LE(longest, 2700u);
  const auto m = env.TakeMarkers();
  TAMR_U32 last = 0;
  int phonemes = 0;
  for (const auto &x : m) {
    if (x.type != MARKER_PHONEME) continue;
    EXPECT_GE(x.pos, last);
    last = x.pos;
    ++phonemes;
  }
  EXPECT_EQ(phonemes, 7);
  EXPECT_LE(last, audio.size());
}

// A silence join (fade out, inserted silence, fade in) in place of a match:
// the block grows by the silence less the half overlap the join overlaps,
// and the PHONEME marker of the joined unit leaves after the silence.
TEST_F(Fixture, SilenceJoinInsertsItsSilenceBetweenTheFades) {
  OpenAndStart();
  UnitPhrase p = PhraseOf(0, 5);
  p.phonemes = "#abbca#";
  p.ids.clear();
  for (unsigned k : {0u, 1u, 2u, 7u, 3u, 8u, 9u}) {
    p.ids.push_back(Halves(k).first);
    p.ids.push_back(Halves(k).second);
  }
  auto run = [&](bool silence) {
    EXPECT_EQ(env.Start(), 0u);
    EXPECT_EQ(env.Write(p), 0u);
    SynthInstance *inst = Inst();
    EXPECT_EQ(tts_kx_Synth_LinkMsgLayers(inst), 0u);
    EXPECT_EQ(tts_kx_synthfx_ExtractFeaturesForSynth_Demi(0, inst), 0u);
    tts_kx_Synth_Reset(inst);
    EXPECT_EQ(tts_kx_Synth__InitForProcessing(inst), 0u);
    SynthUnit &u = inst->join.units[3];  // 'b' of the second utterance, joined by a match
    EXPECT_EQ(u.flags & KX_JOIN_MASK, KX_JOIN_MATCH);
    if (silence) {
      u.flags = (uint8_t)((u.flags & KX_TAIL_MASK) | KX_JOIN_SILENCE);
      u.silence = 2205;
    }
    EXPECT_EQ(tts_kx_InOut__GetClientBuffer(inst), 0u);
    inst->join.counter = 0;
    EXPECT_EQ(tts_kx_Wsola__Process(inst), 0u);
    tts_kx_Synth_UnlinkMsgLayers(inst);
    return std::make_pair(env.TakeAudio(), env.TakeMarkers());
  };
  const auto match = run(false);
  const auto silent = run(true);
  ASSERT_GT(match.first.size(), 10000u);
  // Both joins overlap half an overlap of the old tail: the match keeps
  // the new unit's lag, so the lengths differ by the silence and the lag.
  const long grown = (long)silent.first.size() - (long)match.first.size();
  EXPECT_GE(grown, 2205 - 220);
  EXPECT_LE(grown, 2205 + 220);
  // The silence itself, away from the wait at the end.
  size_t run0 = 0, longest = 0;
  for (size_t k = 0; k + 8820 < silent.first.size(); ++k) {
    run0 = silent.first[k] == 0 ? run0 + 1 : 0;
    longest = std::max(longest, run0);
  }
  EXPECT_GE(longest, 2205u);
  EXPECT_LT(longest, 2205u + 110);
  TAMR_U32 last = 0;
  for (const auto &m : silent.second) {
    if (m.type != MARKER_PHONEME) continue;
    EXPECT_GE(m.pos, last);
    last = m.pos;
  }
}

// ---------------------------------------------------------------------------
// Output buffering on its own, with a recording sink as the first stage.

struct OutFixture : ::testing::Test {
  kxtest::StageEnv stage;
  kxtest::RecordingSink sink{1000};
  ISynthStageModule table{};
  SynthInstance inst{};
  std::vector<TAMR_S32> s = std::vector<TAMR_S32>(1100);
  MarkerT markers[4] = {};

  void SetUp() override {
    table.pfProcess = sink.Stage().pfProcess;
    inst.rsrc = stage.res.Record();
    inst.vol = sink.Stage().object;
    inst.volTable = &table;
    inst.sampleRate = 22050;
    inst.join.S = SynthVect{1100, 0, s.data()};
    inst.join.N = 220;
    inst.block.markers = markers;
  }
};

TEST(SynthOut, DurationsInSamples) {
  const struct {
    TAMR_S32 rate, samples;
  } cases[] = {{22050, 2205}, {8000, 802}, {16000, 1604}, {11025, 1103}, {44100, 0}};
  for (const auto &c : cases) EXPECT_EQ(tts_kx_TenthOfMsToSamples(c.rate, 1000), c.samples) << c.rate;
  SynthInstance inst{};
  inst.sampleRate = 22050;
  EXPECT_EQ(tts_kx_Convert2SamplesX(&inst, 100), 2205);
  EXPECT_EQ(tts_kx_Convert2Samples(&inst, 10), 22);
  EXPECT_EQ(fxd_U32ShMultRndU32U32(0x80000000u, 6), 6u);
}

TEST_F(OutFixture, StagedValuesAreNarrowedToTheirLowBits) {
  ASSERT_EQ(tts_kx_InOut__GetClientBuffer(&inst), 0u);
  ASSERT_EQ(inst.out.state, KX_OUT_HELD);
  s[0] = 40000;
  s[1] = -40000;
  s[2] = 7;
  inst.join.S.length = 3;
  ASSERT_EQ(synthDecodeToClient(&inst, nullptr, 3), 0u);
  EXPECT_EQ(inst.out.buffer[0], -25536);
  EXPECT_EQ(inst.out.buffer[1], 25536);
  EXPECT_EQ(inst.out.buffer[2], 7);
}

TEST_F(OutFixture, MarkerPositionsAreRelativeToTheirBufferAndClippedInTheLast) {
  // A subunit at block sample 5000 while earlier buffers hold 4096.
  SynthSubunit subs[2] = {};
  subs[0].position = 5000;
  subs[0].pending = 1;
  subs[1].position = 5600;
  subs[1].firstMarker = 1;
  subs[1].pending = 1;
  SynthUnit unit{};
  unit.subCount = 2;
  inst.join.units = &unit;
  inst.join.unitCount = 1;
  inst.join.subs = subs;
  inst.join.subCount = 2;
  inst.block.markerCount = 2;
  markers[0].type = markers[1].type = MARKER_PHONEME;
  ASSERT_EQ(tts_kx_InOut__GetClientBuffer(&inst), 0u);
  inst.out.before = 4096;
  inst.join.counter = 4096;
  // 1000 samples written: the first subunit is passed and releases.
  ASSERT_EQ(tts_kx_InOut__AudioWriteToClientWithMarkers(&inst, 0, 1000, KX_RELEASE_AT), 0u);
  ASSERT_EQ(tts_kx_InOut__GetClientBuffer(&inst), 0u);  // hands the full buffer over
  // The last, partial buffer: the second subunit is flushed at 5096 + 50.
  ASSERT_EQ(tts_kx_InOut__AudioWriteToClientWithMarkers(&inst, 0, 50, KX_RELEASE_FLUSH), 0u);
  inst.out.finished = 1;
  inst.out.capacity = inst.out.fill;
  ASSERT_EQ(tts_kx_InOut__GetClientBuffer(&inst), 0u);
  ASSERT_GE(sink.Calls().size(), 3u);
  const auto &calls = sink.Calls();
  ASSERT_EQ(calls[1].markers.size(), 1u);
  EXPECT_EQ(calls[1].markers[0].curPos, 904u);
  ASSERT_EQ(calls.back().markers.size(), 1u);
  EXPECT_EQ(calls.back().mode, 3u);
  EXPECT_EQ(calls.back().markers[0].curPos, 49u) << "capacity - 1 of the last buffer";
  EXPECT_EQ(inst.out.state, KX_OUT_ENDED);
}

TEST_F(OutFixture, CapacityZeroAtTheFirstRequestEndsTheOutput) {
  sink.SetCapacity(0);
  EXPECT_EQ(tts_kx_InOut__GetClientBuffer(&inst), 0u);
  EXPECT_EQ(inst.out.state, KX_OUT_ENDED);
  EXPECT_EQ(tts_kx_InOut__IsEndState(&inst), 1);
  // Writers stop at once.
  EXPECT_EQ(synthDecodeToClient(&inst, nullptr, 10), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation failures: every open and every block either works or fails
// cleanly, and nothing stays allocated.

TEST_F(Fixture, OpenAndBlockSurviveEveryAllocationFailure) {
  env.env.SetParam("voiceaddons.tone", "B;");
  env.AddFont("b", kxtools::BuildVfnt(TheFont()));
  // The parameters a first open writes stay in the store.
  ASSERT_EQ(env.OpenSynth(), 0u);
  ASSERT_EQ(env.CloseSynth(), 0u);
  const size_t live = heap.LiveBlocks();
  bool opened = false;
  for (long n = 1; !opened && n < 400; ++n) {
    heap.FailAt(n);
    const TAMR_ERROR e = env.OpenSynth();
    heap.FailAt(0);
    opened = e == 0;
    if (opened) {
      ASSERT_EQ(Inst()->partCount, 2u);
      ASSERT_EQ(env.CloseSynth(), 0u);
    } else {
      EXPECT_EQ(env.hSynth.pHandleData, nullptr);
    }
    ASSERT_EQ(heap.LiveBlocks(), live) << "failing allocation " << n;
  }
  EXPECT_TRUE(opened);

  ASSERT_EQ(env.OpenSynth(), 0u);
  UnitPhrase p = PhraseOf(0, 5);
  p.markerCounts = {0, 2, 0, 0, 0};
  p.markers = {Mk(MARKER_SYNC), Mk(MARKER_WORD)};
  bool done = false;
  for (long n = 1; !done && n < 400; ++n) {
    ASSERT_EQ(env.Start(), 0u);
    ASSERT_EQ(env.Write(p), 0u);
    heap.FailAt(n);
    const TAMR_ERROR e = env.Process();
    heap.FailAt(0);
    done = e == 0;
    env.End();
  }
  EXPECT_TRUE(done);
  ASSERT_EQ(env.CloseSynth(), 0u);
  EXPECT_EQ(heap.LiveBlocks(), live);
}
