// Output delivery: audio of "audio/L16;rate=22050" and markers from a tone
// component into application buffers: marker groups against buffer ends,
// the marker-mode filter, odd buffer sizes, split groups, messages.
#include "ttseg_fixture.h"

namespace {

using ttsegtest::App;
using ttsegtest::Engine;
using ttsegtest::Mark;
using ttsegtest::PipelineHeader;
using ttsegtest::Step;
using ttsegtest::Tone;

const char *const kP = "pipeline/p";

struct Got {
  TAMR_U32 message;
  size_t samples;
  std::vector<TAMR_U32> positions;
  bool operator==(const Got &o) const {
    return message == o.message && samples == o.samples && positions == o.positions;
  }
};

std::ostream &operator<<(std::ostream &os, const Got &g) {
  os << "{" << g.message << ", " << g.samples << ", [";
  for (auto p : g.positions) os << p << " ";
  return os << "]}";
}

// The filled buffers, without the request and the final message.
std::vector<Got> Filled(const App &app) {
  std::vector<Got> out;
  for (const auto &x : app.got) {
    if (x.message == KX_TTSEG_OUT_BUFREQ || x.message == KX_TTSEG_OUT_DONE) continue;
    Got g{x.message, x.audio.size(), {}};
    for (const auto &m : x.markers) g.positions.push_back(m.curPos);
    out.push_back(g);
  }
  return out;
}

// Runs one synthesis of a pipeline {"front", "tone"}.
struct ToneRun {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  Tone tone;
  App app;
  std::unique_ptr<Engine> env;

  TAMR_ERROR Go(const std::string &markerMode, TAMR_U32 logLevel = 0) {
    fakes.Add("front");
    tone.Install(fakes.Add("tone"));
    env = std::make_unique<Engine>(heap, logLevel);
    TAMR_ERROR e = env->Open(PipelineHeader(kP, {"front", "tone"}, {{"markermode", markerMode}}), &app, kP, false);
    if (e != 0) return e;
    return env->eg->Synthesize(env->obj, KX_HSAFE{}, KX_HSAFE{});
  }
};

std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = (int16_t)k;
  return v;
}

}  // namespace

TEST(TtsegOutput, MarkerGroupsAgainstBufferEnds) {
  // Ended stream: a group exactly at a buffer's end goes with the next one;
  // everything left goes with the last buffer.
  {
    ToneRun run;
    run.app.capacities = {100};
    run.tone.steps.push_back(Step(250, KX_RESULTS_FULL, true,
                                  {Mark(MARKER_WORD, 0), Mark(MARKER_WORD, 50), Mark(MARKER_WORD, 100),
                                   Mark(MARKER_INSERT_BOOKMARK, 100), Mark(MARKER_WORD, 240)}));
    ASSERT_EQ(run.Go("10"), 0u);
    EXPECT_EQ(Filled(run.app), (std::vector<Got>{{64, 100, {0, 50}}, {64, 100, {100, 100}}, {128, 50, {240}}}));
    EXPECT_EQ(run.app.Audio(), Ramp(250));
  }
  // Open stream: a marker at the end of the audio so far waits for more
  // audio; at the end of the stream it goes with the last buffer.
  {
    ToneRun run;
    run.tone.steps.push_back(Step(100, KX_RESULTS_PARTIAL, false, {Mark(MARKER_WORD, 20), Mark(MARKER_WORD, 100)}));
    run.tone.steps.push_back(Step(50, KX_RESULTS_FULL, true, {Mark(MARKER_WORD, 150)}));
    ASSERT_EQ(run.Go("2"), 0u);
    EXPECT_EQ(Filled(run.app), (std::vector<Got>{{64, 100, {20}}, {128, 50, {100, 150}}}));
    EXPECT_EQ(run.app.Messages().front(), (TAMR_U32)KX_TTSEG_OUT_BUFREQ);
    EXPECT_EQ(run.app.Messages().back(), (TAMR_U32)KX_TTSEG_OUT_DONE);
  }
}

TEST(TtsegOutput, MarkerModeBitsSelectTheTypes) {
  struct Kind {
    TAMR_U32 type, refLen;
    TAMR_U32 bit;  // 0: any non-zero mode; ~0: never; ~1: the extended mode only
  };
  constexpr TAMR_U32 kAny = 0, kNever = ~0u, kExtended = ~1u;
  const Kind kinds[] = {
      {MARKER_WORD, 0, 0x2},         {MARKER_PHONEME, 0, 0x4},        {MARKER_PHONEME_WZP, 0, 0x4},
      {MARKER_INSERT_BOOKMARK, 0, 0x8}, {MARKER_SET_PITCH_100, 0, 0x10}, {MARKER_SET_RATE_WPM, 0, 0x10},
      {MARKER_SET_VOLUME_100, 0, 0x10}, {MARKER_INSERT_PAUSE, 0, 0x20},  {MARKER_SET_LANG, 0, 0x40},
      {MARKER_SET_WAIT_FACTOR, 0, 0x80}, {MARKER_SET_READ_MODE, 0, 0x100}, {MARKER_PARAGRAPH_BOUNDARY, 0, 0x200},
      {MARKER_INSERT_PROMPT, 0, 0x400}, {MARKER_SYNC, 5, 0x1},          {MARKER_SYNC, 0, kNever},
      {MARKER_SENTENCE_BOUNDARY, 0, kAny}, {MARKER_INSERT_AUDIO, 0, kAny}, {MARKER_SET_HEXA, 0, kAny},
      {MARKER_SET_LANG_BIAS, 0, kNever}, {MARKER_REF, 0, kExtended},   {MARKER_INT_WORD, 0, kExtended},
      {MARKER_NLU, 0, kExtended},        {MARKER_PROSODY, 0, kExtended}, {MARKER_SET_POSSTR, 0, kNever},
  };
  static char lang[] = "eng";
  for (TAMR_U32 mode :
       {0x0u, 0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u, 0x400u, 0x7ffu, 0xffffffffu}) {
    ToneRun run;
    run.app.slots = {64};
    std::vector<MarkerT> marks;
    std::vector<TAMR_U32> expected;
    for (TAMR_U32 k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
      MarkerT m = Mark(kinds[k].type, k, k, kinds[k].refLen);
      if (tts_kx_marker_HasStringArg(m.type)) m.arg.str = lang;
      marks.push_back(m);
      const TAMR_U32 bit = kinds[k].bit;
      if (bit == kExtended ? mode == 0xffffffffu
                           : bit != kNever && mode != 0 && (bit == kAny || (mode & bit) != 0))
        expected.push_back(kinds[k].type);
    }
    run.tone.steps.push_back(Step(40, KX_RESULTS_FULL, true, marks));
    ASSERT_EQ(run.Go(std::to_string(mode)), 0u) << mode;
    std::vector<TAMR_U32> types;
    for (const auto &m : run.app.Markers()) types.push_back(m.type);
    EXPECT_EQ(types, expected) << "mode " << std::hex << mode;
    EXPECT_EQ(run.app.Audio().size(), 40u);
  }
}

TEST(TtsegOutput, OddBufferSizesAndHalfSamples) {
  {
    ToneRun run;
    run.app.capacities = {7, 13, 1, 64};
    run.tone.steps.push_back(Step(60, KX_RESULTS_PARTIAL));
    run.tone.steps.push_back(Step(41, KX_RESULTS_FULL, true));
    ASSERT_EQ(run.Go("0"), 0u);
    std::vector<size_t> sizes;
    for (const auto &g : Filled(run.app)) sizes.push_back(g.samples);
    EXPECT_EQ(sizes, (std::vector<size_t>{7, 13, 1, 39, 41}));
    EXPECT_EQ(run.app.Audio(), Ramp(101));
    EXPECT_TRUE(run.app.GuardsIntact());
  }
  {
    // A stream ending in half a sample delivers the whole samples only.
    ToneRun run;
    run.tone.oddTail = 1;
    run.tone.steps.push_back(Step(50, KX_RESULTS_FULL, true));
    ASSERT_EQ(run.Go("0"), 0u);
    EXPECT_EQ(run.app.Audio(), Ramp(50));
  }
}

TEST(TtsegOutput, GroupsLargerThanTheSlotsAreSplit) {
  ToneRun run;
  run.app.slots = {2};
  run.tone.steps.push_back(Step(100, KX_RESULTS_FULL, true,
                                {Mark(MARKER_WORD, 0), Mark(MARKER_WORD, 0), Mark(MARKER_WORD, 0), Mark(MARKER_WORD, 0),
                                 Mark(MARKER_WORD, 0), Mark(MARKER_WORD, 60), Mark(MARKER_WORD, 60),
                                 Mark(MARKER_WORD, 60)}));
  ASSERT_EQ(run.Go("2"), 0u);
  // At the start: as many as fit and no audio. Later: the audio before the
  // group first, then the group in slot-sized parts.
  EXPECT_EQ(Filled(run.app), (std::vector<Got>{{64, 0, {0, 0}},
                                               {64, 0, {0, 0}},
                                               {64, 60, {0}},
                                               {64, 0, {60, 60}},
                                               {128, 40, {60}}}));
  EXPECT_EQ(run.app.Audio(), Ramp(100));
}

TEST(TtsegOutput, NoMarkerSlotsDropsEveryMarker) {
  ToneRun none;
  none.app.slots = {0};
  none.tone.steps.push_back(Step(30, KX_RESULTS_FULL, true, {Mark(MARKER_WORD, 0), Mark(MARKER_WORD, 10)}));
  ASSERT_EQ(none.Go("2"), 0u);
  EXPECT_EQ(Filled(none.app), (std::vector<Got>{{128, 30, {}}}));
}

TEST(TtsegOutput, MessagesAndPositions) {
  {
    // A text-unit SYNC among the pending markers turns 64 into 32 (and the
    // last buffer into 160); a position below the previous one is raised.
    ToneRun run;
    run.app.capacities = {50};
    run.tone.steps.push_back(
        Step(100, KX_RESULTS_FULL, true,
             {Mark(MARKER_WORD, 30), Mark(MARKER_WORD, 20), Mark(MARKER_SYNC, 70, 0, 4)}));
    ASSERT_EQ(run.Go("3", 3), 0u);
    EXPECT_EQ(Filled(run.app), (std::vector<Got>{{32, 50, {30, 30}}, {160, 50, {70}}}));
    EXPECT_TRUE(run.env->log.HasText("Marker current position is too small"));
  }
  {
    // The application changing its buffer size is seen by the components.
    ToneRun run;
    run.app.capacities = {100, 50};
    std::string seen;
    run.tone.steps.push_back(Step(100, KX_RESULTS_PARTIAL));
    run.tone.steps.push_back(Step(10, KX_RESULTS_FULL, true));
    run.tone.steps.back().after = [&] { seen = run.env->Param("audiooutputbufsamples"); };
    ASSERT_EQ(run.Go("0"), 0u);
    EXPECT_EQ(seen, "50");
    EXPECT_EQ(run.env->Param("audiooutputbufsamples"), "4096");  // taken back after the synthesis
  }
}

TEST(TtsegOutput, ApplicationFailureEndsTheSynthesis) {
  ToneRun run;
  run.tone.steps.push_back(Step(10, KX_RESULTS_PARTIAL));
  run.tone.steps.push_back(Step(10, KX_RESULTS_FULL, true));
  int calls = 0;
  run.app.onPut = [&](TAMR_U32 message) {
    if (message == KX_TTSEG_OUT_BUF && ++calls == 1) run.app.putAnswer = 0x80002004u;
  };
  EXPECT_EQ(run.Go("0"), 0x80002004u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run.app.Messages().back(), (TAMR_U32)KX_TTSEG_OUT_DONE);  // still told the end
}

TEST(TtsegOutput, AnOutputTypeNobodyWritesIsNoFailure) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  Tone tone;
  tone.steps.push_back(Step(10, KX_RESULTS_FULL, true));
  fakes.Add("front");
  tone.Install(fakes.Add("tone"));
  App app;
  Engine env(heap);
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"front", "tone"}, {{"audiooutputmimetype", "audio/L16;rate=8000"}}), &app,
                     kP, false),
            0u);
  // No reader, so no output: the synthesis runs and only the end is told.
  EXPECT_EQ(env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}), 0u);
  EXPECT_EQ(app.Messages(), std::vector<TAMR_U32>{KX_TTSEG_OUT_DONE});
}
