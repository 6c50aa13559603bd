// Settings of the polyphone synthesiser: the listener's checks, wait pause,
// volume and rate limits, pause markers in samples and the voice-data name.
#include "backend/waveform/synthesiser/poly_params.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Values are checked as text, not only as numbers: pitch takes "50" but not "050", and rate
// refuses "1x0" for its letter. A malformed or out-of-range number gives 0x8100200f, while a
// refused pitch or the key passed as third argument gives 0x81002001. For "voice" the error
// depends on done.
TEST(PolyParams, TheListenerAcceptsOnlyWhatTheSynthesiserCanDo) {
  struct Case {
    const char *key, *value;
    bool done;
    TAMR_ERROR want;
  } cases[] = {
      {"pitch", "50", false, 0},
      {"pitch", "100", false, 0x81002001},  // the neutral value is not the accepted one
      {"pitch", "050", false, 0x81002001},
      {"rate", "50", false, 0},
      {"rate", "400", false, 0},
      {"rate", "401", false, 0x8100200f},
      {"rate", "49", false, 0x8100200f},
      {"rate", "1x0", false, 0x8100200f},
      {"volume", "0", false, 0},
      {"volume", "100", false, 0},
      {"volume", "101", false, 0x8100200f},
      {"volume", "-1", false, 0x8100200f},
      {"waitfactor", "0", false, 0},
      {"waitfactor", "9", false, 0},
      {"waitfactor", "10", false, 0x8100200f},
      {"voiceaddons.tone", "", false, 0x81002001},
      {"voice", "other", false, 0x81002007},
      {"voice", "other", true, 0x81002011},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tts_kx_eta_synth_CheckValue(c.key, c.value, "voiceaddons.tone", c.done), c.want)
        << c.key << "=" << c.value;
}

TEST(PolyParams, WaitVolumeAndRateLimits) {
  PolyOutput out{};
  // One step of the factor is a fifth of a second: factor 2 at 22050 Hz gives 2 * 22050 / 5 = 8820
  // samples. Factor 0 would give none and is raised to 1.
  EXPECT_EQ(tts_kx_eta_synth_SetWaitPeriod(&out, 0, 22050), 0u);
  EXPECT_EQ(out.waitSamples, 1) << "never an empty wait";
  EXPECT_EQ(tts_kx_eta_synth_SetWaitPeriod(&out, 2, 22050), 0u);
  EXPECT_EQ(out.waitSamples, 8820);
  EXPECT_EQ(tts_kx_eta_synth_WaitSamples(1, 8000), 1600);
  EXPECT_EQ(tts_kx_eta_synth_WaitSamples(3, 11025), 6615);
  EXPECT_EQ(tts_kx_eta_synth_SetWaitPeriod(&out, 10, 22050), 0x8100200fu);
  EXPECT_EQ(tts_kx_eta_synth_GetWaitPeriod(&out), 2u) << "a refused value changes nothing";

  // Volume and rate are clamped without an error, unlike the wait factor. ResetRate sets both the
  // current and the previous rate, SetRate only the current one, so the last 400 below still comes
  // from the reset.
  tts_kx_eta_synth_SetVolume(&out, 250);
  EXPECT_EQ(tts_kx_eta_synth_GetVolume(&out), 100u);
  tts_kx_eta_synth_ResetRate(&out, 500);  // a stored 500 is used as 400
  EXPECT_EQ(tts_kx_eta_synth_GetRate(&out), 400u);
  EXPECT_EQ(tts_kx_eta_synth_GetPrevRate(&out), 400u);
  tts_kx_eta_synth_SetRate(&out, 150);
  EXPECT_EQ(tts_kx_eta_synth_GetRate(&out), 150u);
  EXPECT_EQ(tts_kx_eta_synth_GetPrevRate(&out), 400u);
}

TEST(PolyParams, PauseMarkersInSamples) {
  EXPECT_EQ(tts_kx_Convert2SamplesX_(nullptr, 10), 221);
  EXPECT_EQ(tts_kx_Convert2SamplesX_(nullptr, 20), 441);
  EXPECT_EQ(tts_kx_Convert2SamplesX_(nullptr, 0), 0);
  EXPECT_EQ(tts_kx_Convert2SamplesX_(nullptr, -3), 0);
  // The rate is 22.05 samples per millisecond, rounded to nearest with halves up: 10 ms is 220.5
  // and gives 221. The expected value is computed in 64 bits, so an overflow in the function would
  // show.
  for (TAMR_S32 ms = 1; ms < 81930; ++ms)
    ASSERT_EQ(tts_kx_Convert2SamplesX_(nullptr, ms), (TAMR_S32)((2205LL * ms + 50) / 100)) << ms;
}

TEST(PolyParams, TheVoiceDataName) {
  // Names are lowercased, and a reduction containing DEV becomes "dev". With both bitrate and
  // overhead the coder name stays whole; otherwise 1175mrf22 splits into 1175mr/f22, and the other
  // coders here get the rate in whole kHz, so 22050 gives 22.
  struct Case {
    const char *voice, *reduction, *coder, *bitrate, *overhead;
    TAMR_S32 hz;
    const char *want;
  } cases[] = {
      {"Tone", "full", "1175mrf22", nullptr, nullptr, 22050, "synth/tone/full/1175mr/f22"},
      {"Tone", "myDEVbuild", "1175mrf22", "", "", 22050, "synth/tone/dev/1175mr/f22"},
      {"Tone", "full", "1175mrf22", "24", "3", 22050, "synth/tone/full/1175mrf22/24/3"},
      {"Tone", "full", "1175mrf22", "24", "", 22050, "synth/tone/full/1175mr/f22"},  // both or neither
      {"Tone", "full", "vssq5", nullptr, nullptr, 16000, "synth/tone/full/vssq5/16"},
      {"Tone", "full", "ABC", nullptr, nullptr, 22050, "synth/tone/full/abc/22"},
  };
  for (const Case &c : cases) {
    const PolyVoiceParams p{c.voice, c.reduction, c.coder, c.bitrate, c.overhead, c.hz};
    char name[256];
    ASSERT_EQ(tts_kx_eta_synth_ComposeDataName(&p, name, sizeof name), 0u) << c.want;
    EXPECT_STREQ(name, c.want);
  }
  const std::string longVoice(300, 'v');
  const PolyVoiceParams p{longVoice.c_str(), "full", "1175mrf22", nullptr, nullptr, 22050};
  char name[256];
  // A name that doesn't fit is refused and leaves an empty string, not a cut-off name.
  EXPECT_EQ(tts_kx_eta_synth_ComposeDataName(&p, name, sizeof name), 0x81002009u);
  EXPECT_STREQ(name, "");
  // The name has 26 characters, so 27 bytes just hold it and 26 are refused.
  char exact[27];  // "synth/tone/full/1175mr/f22" and its NUL
  const PolyVoiceParams tone{"Tone", "full", "1175mrf22", nullptr, nullptr, 22050};
  EXPECT_EQ(tts_kx_eta_synth_ComposeDataName(&tone, exact, sizeof exact), 0u);
  EXPECT_EQ(tts_kx_eta_synth_ComposeDataName(&tone, exact, sizeof exact - 1), 0x81002009u);
}

}  // namespace
