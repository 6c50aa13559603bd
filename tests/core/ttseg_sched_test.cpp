// Synthesis scheduler: the order of Process calls by result, input pulls,
// the loop guard, stop, the run from inside a component (the output sink)
// and the cooperative step, and a fault sweep over a whole synthesis.
#include "core/errmap.h"
#include "ttseg_fixture.h"

namespace {

using ttsegtest::App;
using ttsegtest::Engine;
using ttsegtest::PipelineHeader;
using ttsegtest::Script;
using ttsegtest::Tone;
using ttsegtest::Step;

const char *const kP = "pipeline/p";

// Filters the call log by the prefix "Process " with its blank, so that "ProcessStart b" and
// "ProcessEnd b" fall out, and cuts those eight characters: "Process b" becomes "b".
std::vector<std::string> ProcessOrder(const kxtest::FakeComponents &fakes) {
  std::vector<std::string> out;
  for (const auto &c : fakes.Calls())
    if (c.rfind("Process ", 0) == 0) out.push_back(c.substr(8));
  return out;
}

TAMR_ERROR Synthesize(Engine &env) { return env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}); }

}  // namespace

TEST(TtsegScheduler, DispatchOrderFollowsTheResults) {
  // a, b and c hold the answers to successive Process calls of the component of that name. The
  // last answer repeats once the list is used up, as {1} does for a component that is called
  // twice. The answers are 0 for more input needed, 1 for full, 2 for partial, 3 for reset and 4
  // for more time needed.
  struct Case {
    const char *what;
    std::vector<TAMR_U32> a, b, c;
    std::vector<std::string> order;
  };
  // After a full or partial answer the next component runs; at the end of the row the scheduler
  // goes back to the nearest one whose last answer was partial. In the last case "a" and "b"
  // answer 2 and "c" answers 1, so "b" is resumed first and "c" follows. Only then, with "b" full,
  // is "a" resumed, and the row runs once more: a b c b c a b c.
  const Case cases[] = {
      {"all full: one pass", {1}, {1}, {1}, {"a", "b", "c"}},
      {"partial in the middle is revisited", {1}, {2, 1}, {1}, {"a", "b", "c", "b", "c"}},
      {"need more time calls again", {1}, {4, 4, 1}, {1}, {"a", "b", "b", "b", "c"}},
      {"need more input goes back to the partial one", {1}, {2, 1}, {0, 1}, {"a", "b", "c", "b", "c"}},
      {"a partial last component is called again", {1}, {1}, {2, 2, 1}, {"a", "b", "c", "c", "c"}},
      {"need more input passes over full ones", {2, 1}, {1}, {0, 1}, {"a", "b", "c", "a", "b", "c"}},
      {"reset without a voice reads as full", {1}, {3, 1}, {1}, {"a", "b", "c"}},
      {"the nearest partial wins", {2, 1}, {2, 1}, {1}, {"a", "b", "c", "b", "c", "a", "b", "c"}},
  };
  for (const Case &k : cases) {
    kxtest::TestHeap heap;
    kxtest::FakeComponents fakes;
    fakes.Add("a").process = Script(k.a);
    fakes.Add("b").process = Script(k.b);
    fakes.Add("c").process = Script(k.c);
    Engine env(heap);
    App app;
    ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "b", "c"}), &app, kP, false), 0u);
    fakes.ClearCalls();
    EXPECT_EQ(Synthesize(env), 0u) << k.what;
    EXPECT_EQ(ProcessOrder(fakes), k.order) << k.what;
    // Every start has its end, and the application hears the end.
    EXPECT_EQ(fakes.Count("ProcessStart b"), 1) << k.what;
    EXPECT_EQ(fakes.Count("ProcessEnd b"), 1) << k.what;
    EXPECT_EQ(app.Messages(), std::vector<TAMR_U32>{KX_TTSEG_OUT_DONE}) << k.what;
  }
}

TEST(TtsegScheduler, InputIsPulledWhenBackAtTheFirstComponent) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  fakes.Add("b").process = Script({2, 1});
  Engine env(heap);
  App app;
  app.input = "hello, world";  // three chunks of 5, 5 and 2 bytes
  app.chunk = 5;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "b"}), &app, kP), 0u);
  fakes.ClearCalls();
  EXPECT_EQ(Synthesize(env), 0u);
  // The first chunk comes at the start; one more per return to "a"; the
  // empty answer ends the input without failing.
  EXPECT_EQ(app.inputCalls, 4);
  // "a" runs once per chunk that arrives; the fourth pull brings nothing and so leads to no
  // further run.
  EXPECT_EQ(fakes.Count("Process a"), 3);
  EXPECT_NE(env.log.FindPublic(KX_TTSEG_MSG_INPUT_EMPTY), nullptr);
  bool sawInput = false;
  for (const auto &ev : env.log.Events())
    for (const auto &kv : ev.pairs) sawInput |= kv.first == "INPT" && kv.second == "12";
  EXPECT_TRUE(sawInput);

  struct Case {
    TAMR_ERROR answer, result;
    bool logged;
  };
  const Case cases[] = {
      {0x01202003u, 0, false},           // end of input, not a failure
      {0x80002005u, 0x80002005u, false},  // a failure of the end causes is passed on
      {0x80002004u, 0x80002004u, true},   // any other failure is logged
  };
  for (const Case &c : cases) {
    // One object and one application serve all cases, so the text is rewound, the answer that
    // follows it is replaced and the log is emptied; a message left from one case would otherwise
    // count for the next.
    app.inputPos = 0;
    app.inputEnd = c.answer;
    env.log.Clear();
    EXPECT_EQ(Synthesize(env), c.result) << std::hex << c.answer;
    EXPECT_EQ(env.log.FindPublic(KX_TTSEG_MSG_INPUT_FAILED) != nullptr, c.logged) << std::hex << c.answer;
  }
}

TEST(TtsegScheduler, CallerStreamSetThatCarriesTheInput) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  Engine env(heap);
  App app;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a"}, {{"inputmimetype", "text/plain;charset=utf-8"}}), &app, kP), 0u);
  const ISynthStream *ss = ttsegtest::Streams();
  KX_HSAFE set{}, writer{};
  ASSERT_EQ(ss->ObjOpen(KX_HSAFE{}, env.ires.Handle(), &set), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 192, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_WRITE, &writer), 0u);
  ASSERT_EQ(ss->Write(writer, "abc", 3), 0u);
  EXPECT_EQ(env.eg->Synthesize(env.obj, set, KX_HSAFE{}), 0u);
  EXPECT_EQ(app.inputCalls, 0);  // the caller's writer stands; nothing is pulled
  EXPECT_EQ(env.log.FindPublic(KX_TTSEG_MSG_INPUT_WRITER), nullptr);
  // Set and writer still belong to the caller after the synthesis, so the test closes them itself,
  // the stream before the set that holds it.
  ss->StreamClose(writer);
  EXPECT_EQ(ss->ObjClose(set), 0u);
}

TEST(TtsegScheduler, LoopGuardEndsASynthesisWithoutProgress) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  // The single answer 4 repeats for ever: "a" keeps asking for time, nothing is delivered and "b"
  // is not reached, so only the limit can end the run. A limit of 50 allows exactly 50 Process
  // calls.
  fakes.Add("a").process = Script({4});
  fakes.Add("b");
  Engine env(heap);
  App app;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "b"}, {{"infiniteloopdetectlimit", "50"}}), &app, kP, false), 0u);
  EXPECT_EQ(Synthesize(env), 0x8120280du);
  EXPECT_EQ(fakes.Count("Process a"), 50);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_TTSEG_MSG_LOOP_LIMIT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("loops"), "50");
  // The limit came back with the parameters of the synthesis.
  EXPECT_EQ(env.Param("infiniteloopdetectlimit"), "50");

}

TEST(TtsegScheduler, DeliveredBuffersAreProgress) {
  // A tone answering partial for many more steps than the limit finishes.
  kxtest::TestHeap heap2;
  kxtest::FakeComponents fakes2;
  fakes2.Add("a");
  Tone tone;
  // There are 31 steps against a limit of 5. Each step hands over 10 samples, so the calls do not
  // add up to the limit and all 310 samples arrive.
  for (int k = 0; k < 30; ++k) tone.steps.push_back(Step(10, KX_RESULTS_PARTIAL));
  tone.steps.push_back(Step(10, KX_RESULTS_FULL, true));
  tone.Install(fakes2.Add("tone"));
  Engine env2(heap2);
  App app2;
  ASSERT_EQ(env2.Open(PipelineHeader(kP, {"a", "tone"}, {{"infiniteloopdetectlimit", "5"}}), &app2, kP, false), 0u);
  EXPECT_EQ(Synthesize(env2), 0u);
  EXPECT_EQ(app2.Audio().size(), 310u);
}

TEST(TtsegScheduler, BreakEndsWithTheStoppedCodeAndTheFinalMessage) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  Tone tone;
  for (int k = 0; k < 10; ++k) tone.steps.push_back(Step(100, KX_RESULTS_PARTIAL));
  tone.Install(fakes.Add("tone"));
  Engine env(heap);
  App app;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "tone"}), &app, kP, false), 0u);
  // The callback runs inside Synthesize, so Break meets a synthesis in progress; on an idle object
  // it would answer 0x81202011 instead of 0.
  app.onPut = [&](TAMR_U32 message) {
    if (message == KX_TTSEG_OUT_BUF) {
      EXPECT_EQ(env.eg->Break(env.obj), 0u);
    }
  };
  EXPECT_EQ(Synthesize(env), 0x81202807u);
  // The stop takes effect right after the buffer being delivered: one request, one filled buffer
  // and the end, although nine more steps of the tone are waiting.
  EXPECT_EQ(app.Messages(), (std::vector<TAMR_U32>{KX_TTSEG_OUT_BUFREQ, KX_TTSEG_OUT_BUF, KX_TTSEG_OUT_DONE}));
  EXPECT_EQ(fakes.Count("Process tone"), 1);
  EXPECT_EQ(fakes.Count("ProcessEnd tone"), 1);
  bool stopped = false;
  for (const auto &ev : env.log.Events())
    for (const auto &kv : ev.pairs) stopped |= kv.first == "RSTT" && kv.second == "stop";
  EXPECT_TRUE(stopped);
  // The object is idle again and synthesises.
  app.onPut = nullptr;
  EXPECT_EQ(Synthesize(env), 0u);

  // An application that gives no buffer stops the synthesis as well.
  app.giveNoBuffer = true;
  // Messages pile up over several runs, so the earlier ones are dropped before the exact
  // comparison. The request brings no buffer this time, so the final message follows it directly.
  app.got.clear();
  EXPECT_EQ(Synthesize(env), 0x81202807u);
  EXPECT_EQ(app.Messages(), (std::vector<TAMR_U32>{KX_TTSEG_OUT_BUFREQ, KX_TTSEG_OUT_DONE}));
}

TEST(TtsegScheduler, FailuresOfComponents) {
  struct Case {
    TAMR_ERROR code;
    bool logged;
  };
  // The second code is the one a stop ends with, so it is passed on without a log entry; the first
  // counts as a failure and is logged. Either way the caller gets the component's own code.
  for (const Case c : {Case{0x89b02004u, true}, Case{0x81202807u, false}}) {
    kxtest::TestHeap heap;
    kxtest::FakeComponents fakes;
    fakes.Add("a");
    fakes.Add("b").process = [&](int, TAMR_U32 *) -> TAMR_ERROR { return c.code; };
    fakes.Add("c");
    Engine env(heap);
    App app;
    ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "b", "c"}), &app, kP, false), 0u);
    fakes.ClearCalls();
    EXPECT_EQ(Synthesize(env), c.code);
    EXPECT_EQ(env.log.FindPublic(KX_TTSEG_MSG_PROCESS) != nullptr, c.logged);
    EXPECT_EQ(fakes.Count("Process c"), 0);
    // All three were started before "b" failed, so each gets its end, even "c", whose Process was
    // not called.
    EXPECT_EQ(fakes.Count("ProcessEnd a") + fakes.Count("ProcessEnd b") + fakes.Count("ProcessEnd c"), 3);
  }
  // A failing ProcessStart ends only the components already started.
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  // Starts run in pipeline order, so the failure of "b" leaves "c" unstarted. "b" gets no end
  // either, because its own start did not succeed; only "a" has one to match.
  fakes.Add("b").processStart = [](KX_HSAFE) -> TAMR_ERROR { return 0x89b02004u; };
  fakes.Add("c");
  Engine env(heap);
  App app;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "b", "c"}), &app, kP, false), 0u);
  fakes.ClearCalls();
  EXPECT_EQ(Synthesize(env), 0x89b02004u);
  EXPECT_EQ(fakes.Calls(), (std::vector<std::string>{"ProcessStart a", "ProcessStart b", "ProcessEnd a"}));
  EXPECT_TRUE(app.Messages().empty());  // no output had begun
  EXPECT_EQ(env.Param("component_stop"), "<unset>");
}

TEST(TtsegScheduler, NoFrequencyRefusesTheSynthesis) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  Tone tone;
  tone.steps.push_back(Step(100, KX_RESULTS_FULL, true));
  tone.Install(fakes.Add("tone"));
  Engine env(heap, 3);
  App app;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"tone"}, {{"frequencyhz", ""}}), &app, kP, false), 0u);
  fakes.ClearCalls();
  EXPECT_EQ(Synthesize(env), 0x81202012u);
  EXPECT_TRUE(env.log.HasText("sets no \"frequencyhz\""));
  // The frequency is checked before any component is started and before output begins, so a
  // refusal leaves neither a component call nor a message behind.
  EXPECT_TRUE(fakes.Calls().empty());
  EXPECT_TRUE(app.Messages().empty());
  // A value of 0 counts as none.
  ASSERT_EQ(env.Set("frequencyhz", "0"), 0u);
  EXPECT_EQ(Synthesize(env), 0x81202012u);
  // The parameter can be corrected on the open object. The refused runs did not reach Process, so
  // the tone's only step is still unused and gives its 100 samples now.
  ASSERT_EQ(env.Set("frequencyhz", "16000"), 0u);
  EXPECT_EQ(Synthesize(env), 0u);
  EXPECT_EQ(app.Audio().size(), 100u);
}

TEST(TtsegScheduler, OutputSinkRunsTheComponentsAfterTheCaller) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  Tone tone;
  Engine env(heap);
  App app;
  app.capacities = {64};
  TAMR_U32 reported = 0, slots = 99;
  TAMR_ERROR sinkResult = 1;
  size_t audioSeenInside = 0;
  // "b" writes nothing itself; it asks the engine to run "tone" and deliver.
  fakes.Add("b").process = [&](int call, TAMR_U32 *r) -> TAMR_ERROR {
    if (call == 0) {
      KxObjcEntry *entry = nullptr;
      EXPECT_EQ(tts_kx_objc_GetObject(env.ires.Objc(), "SYNTHOUTPUTSINK", &entry), 0u);
      auto *sink = static_cast<const ISynthOutputSink *>(entry->object.pInterface);
      // This nested run executes the component behind "b" and delivers what it wrote before
      // returning: 100 samples with a capacity of 64 make buffers of 64 and 36. It also reports
      // the buffer size in samples, 64, and the number of marker slots.
      sinkResult = sink->ProcessResults(entry->object.hObject, KX_TTSEG_SINK_RUN, &reported, &slots);
      audioSeenInside = app.Audio().size();
      // The 7s make the zeros written by the reset distinguishable from values left untouched.
      TAMR_U32 s1 = 7, s2 = 7;
      EXPECT_EQ(sink->ProcessResults(entry->object.hObject, KX_TTSEG_SINK_RESET, &s1, &s2), 0u);
      EXPECT_EQ(s1 + s2, 0u);
      EXPECT_EQ(sink->ProcessResults(KX_HSAFE{&app, 1}, KX_TTSEG_SINK_QUERY, &s1, &s2), 0x81202007u);
      tts_kx_objc_ReleaseObject(env.ires.Objc(), "SYNTHOUTPUTSINK");
    }
    *r = KX_RESULTS_FULL;
    return 0;
  };
  // This step answers full but leaves the stream open, so the tone can write again. The nested run
  // uses it up; the second step is left for the ordinary turn of "tone" after "b", which gives 100
  // + 20 = 120 samples.
  tone.steps.push_back(Step(100, KX_RESULTS_FULL));
  tone.steps.push_back(Step(20, KX_RESULTS_FULL, true));
  tone.Install(fakes.Add("tone"));
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "b", "tone"}), &app, kP, false), 0u);
  fakes.ClearCalls();
  EXPECT_EQ(Synthesize(env), 0u);
  EXPECT_EQ(sinkResult, 0u);
  EXPECT_EQ(reported, 64u);
  EXPECT_EQ(slots, 16u);
  EXPECT_EQ(audioSeenInside, 100u);  // delivered before "b" returned
  EXPECT_EQ(ProcessOrder(fakes), (std::vector<std::string>{"a", "b", "tone", "tone"}));
  EXPECT_EQ(app.Audio().size(), 120u);
}

TEST(TtsegScheduler, CooperativeStepsOneAtATime) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  Tone tone;
  tone.steps.push_back(Step(100, KX_RESULTS_FULL, true));
  tone.Install(fakes.Add("tone"));
  Engine env(heap);
  App app;
  app.capacities = {40};
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "tone"}), &app, kP, false), 0u);
  std::vector<TAMR_U16> statuses;
  std::vector<size_t> buffers;
  TAMR_U16 status = 0;
  // The bound of 20 turns a run that never reports its end into a failed comparison instead of an
  // endless loop.
  for (int k = 0; k < 20 && status != KX_TTSEG_COOP_ENDED; ++k) {
    ASSERT_EQ(env.eg->SynthesizeCooperatively(env.obj, KX_HSAFE{}, KX_HSAFE{}, &status), 0u);
    statuses.push_back(status);
    buffers.push_back(app.got.size());
  }
  // Start (buffer request), step "a", step "tone" (one buffer of 40), then
  // one buffer per call, and the call that finds nothing more ends it with
  // the final message. A buffer is lent for one call only: every call asks
  // for its own before it delivers, even when an earlier one went unfilled.
  EXPECT_EQ(statuses, (std::vector<TAMR_U16>{32, 32, 32, 32, 32, 2}));
  EXPECT_EQ(buffers, (std::vector<size_t>{1, 2, 4, 6, 8, 10}));
  // Message 1 is the request, 64 a filled buffer, 128 the last one and 2 the end. With a capacity
  // of 40 the 100 samples go out as 40, 40 and 20: calls three and four send 64 and call five
  // sends 128. Calls one and two only request, and call six requests and then ends.
  EXPECT_EQ(app.Messages(), (std::vector<TAMR_U32>{1, 1, 1, 64, 1, 64, 1, 128, 1, 2}));
  EXPECT_EQ(app.Audio().size(), 100u);
  EXPECT_EQ(app.Messages().back(), (TAMR_U32)KX_TTSEG_OUT_DONE);
  EXPECT_EQ(env.eg->Break(env.obj), 0x81202011u);  // idle again
  EXPECT_TRUE(app.GuardsIntact());
}

TEST(TtsegScheduler, FaultSweepOverAWholeSynthesis) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::FakeComponents fakes;
    fakes.Add("a").process = Script({2, 1});
    Tone tone;
    tone.steps.push_back(Step(300, KX_RESULTS_PARTIAL, false, {ttsegtest::Mark(MARKER_WORD, 10, 0, 3)}));
    tone.steps.push_back(Step(300, KX_RESULTS_FULL, true, {ttsegtest::Mark(MARKER_WORD, 400, 4, 3)}));
    tone.Install(fakes.Add("tone"));
    App app;
    app.capacities = {128};
    app.input = "some text";
    app.chunk = 4;
    TAMR_ERROR e;
    {
      // The inner block destroys the engine before OpenObjects is counted below, so objects it
      // holds until then are not taken for leaks.
      Engine env(heap);
      e = env.Open(PipelineHeader(kP, {"a", "tone"}, {{"markermode", "2"}}), &app, kP);
      if (e == 0) {
        e = Synthesize(env);
        if (e != 0) {
          // The object is usable after a failed synthesis.
          app.got.clear();
          // The failed run may have read part of the text, so the input is rewound. The repeat has
          // to produce everything from the start, 300 + 300 samples, not just the remainder.
          app.inputPos = 0;
          EXPECT_EQ(Synthesize(env), 0u);
          EXPECT_EQ(app.Audio().size(), 600u);
        }
        EXPECT_EQ(env.Param("component_stop"), "<unset>");
      }
      EXPECT_EQ(env.locks.Depth(), 0);
    }
    EXPECT_EQ(fakes.OpenObjects(), 0);
    // Still the result of the first run: the repeat is checked but not stored, so the sweep learns
    // of the failure even when the repeat succeeds.
    return e;
  }, 100000, true);
}
