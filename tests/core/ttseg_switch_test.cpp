// Pipeline selection and switching: setting the pipeline with rollback,
// a component's voice request switching pipelines within one request and
// the return to the first pipeline, and the switches that are refused.
#include "ttseg_fixture.h"

namespace {

using ttsegtest::App;
using ttsegtest::Engine;
using ttsegtest::Mark;
using ttsegtest::PipelineHeader;
using ttsegtest::Step;
using ttsegtest::Tone;

const char *const kAnna = "pipeline/eng/anna/22/text/pcm";
const char *const kBob = "pipeline/eng/bob/22/text/pcm";
const char *const kCarl = "pipeline/eng/carl/22/text/pcm";

std::string Voice(const char *bs, const char *voice, std::vector<std::string> components, const char *rate) {
  return PipelineHeader(bs, components,
                        {{"language", "eng"}, {"voice", voice}, {"rate", rate}, {"markermode", "2"}});
}

std::string Headers() {
  return Voice(kAnna, "anna", {"fe/front", "fe/vs", "tone"}, "101") +
         Voice(kBob, "bob", {"fe/front", "fe/vs", "tone"}, "102") + Voice(kCarl, "carl", {"fe/front"}, "103") +
         PipelineHeader("pipeline/bad", {"fe/front", "fe/broken"}, {{"voice", "zzz"}, {"rate", "1"}});
}

// The voice component: at the n-th pipeline start of a request (0, 1, ...)
// it asks for wanted[n] on its first call ("" asks nothing).
struct VoiceSwitcher {
  std::vector<std::string> wanted;
  int starts = 0;
  std::vector<std::string> executing;  // "pipelineswitchexecuting" at each start
  Engine *env = nullptr;
  void Install(kxtest::FakeSpec &spec) {
    spec.processStart = [this](KX_HSAFE) -> TAMR_ERROR {
      executing.push_back(env->Param("pipelineswitchexecuting"));
      ++starts;
      return 0;
    };
    spec.process = [this](int call, TAMR_U32 *r) -> TAMR_ERROR {
      const size_t n = (size_t)starts - 1;
      *r = KX_RESULTS_FULL;
      if (call == 0 && n < wanted.size() && !wanted[n].empty()) {
        EXPECT_EQ(env->Set("pipelineswitchvoice", wanted[n].c_str()), 0u);
        *r = KX_RESULTS_PIPELINE_RESET;
      }
      return 0;
    };
  }
};

struct World {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  Tone tone;
  VoiceSwitcher vs;
  App app;
  Engine env;
  explicit World(TAMR_U32 level = 0) : env(heap, level) {
    fakes.Add("fe/front");
    vs.env = &env;
    vs.Install(fakes.Add("fe/vs"));
    tone.Install(fakes.Add("tone"));
    fakes.Add("fe/broken").objOpenResult = 0x89b0200au;
    tone.steps.push_back(Step(100, KX_RESULTS_FULL, true, {Mark(MARKER_WORD, 10)}));
  }
  TAMR_ERROR Open() { return env.Open(Headers(), &app, kAnna, false); }
  TAMR_ERROR Synthesize() { return env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}); }
};

}  // namespace

TEST(TtsegSwitch, VoiceRequestSwitchesWithinTheRequestAndComesBack) {
  World w;
  w.vs.wanted = {"bob"};
  ASSERT_EQ(w.Open(), 0u);
  w.fakes.ClearCalls();
  ASSERT_EQ(w.Synthesize(), 0u);
  // Both pipelines name the same components: nothing opens, all reopen;
  // only the components from the asking one on start again.
  EXPECT_EQ(w.fakes.Count("ObjOpen fe/vs") + w.fakes.Count("ObjOpen tone"), 0);
  EXPECT_EQ(w.fakes.Count("ObjReopen fe/front"), 2);  // into the second pipeline and back
  EXPECT_EQ(w.fakes.Count("ProcessStart fe/front"), 1);
  EXPECT_EQ(w.fakes.Count("ProcessStart fe/vs"), 2);
  EXPECT_EQ(w.fakes.Count("ProcessEnd fe/vs"), 2);
  EXPECT_EQ(w.fakes.Count("ProcessStart tone"), 2);
  EXPECT_EQ(w.fakes.Count("ProcessEnd tone"), 2);
  EXPECT_EQ(w.vs.executing, (std::vector<std::string>{"<unset>", "1"}));
  // Audio of both pipelines; marker positions go on across the switch.
  EXPECT_EQ(w.app.Audio().size(), 200u);
  std::vector<TAMR_U32> pos;
  for (const auto &m : w.app.Markers()) pos.push_back(m.curPos);
  EXPECT_EQ(pos, (std::vector<TAMR_U32>{10, 110}));
  // The request ends on its first pipeline with its parameters.
  EXPECT_EQ(w.env.Param("voice"), "anna");
  EXPECT_EQ(w.env.Param("rate"), "101");
  EXPECT_EQ(w.env.Param("pipelineswitchexecuting"), "<unset>");
  EXPECT_EQ(w.env.Param("pipelineswitchpipeline"), "<unset>");
  // And the next request starts there.
  w.vs.wanted.clear();
  w.vs.starts = 0;
  w.fakes.ClearCalls();
  ASSERT_EQ(w.Synthesize(), 0u);
  EXPECT_EQ(w.fakes.Count("ObjReopen fe/front"), 0);
  EXPECT_EQ(w.fakes.OpenObjects(), 3);
}

TEST(TtsegSwitch, BackToTheFirstPipelineReopensIt) {
  World w;
  w.vs.wanted = {"bob", "__TAMR_Normal"};
  ASSERT_EQ(w.Open(), 0u);
  w.fakes.ClearCalls();
  ASSERT_EQ(w.Synthesize(), 0u);
  EXPECT_EQ(w.vs.starts, 3);
  // Into bob (3 reopens), back to the saved first pipeline (3 reopens),
  // nothing left to restore at the end.
  EXPECT_EQ(w.fakes.Count("ObjReopen fe/front"), 2);
  EXPECT_EQ(w.fakes.Count("ObjOpen fe/front"), 0);
  EXPECT_EQ(w.app.Audio().size(), 300u);
  EXPECT_EQ(w.env.Param("voice"), "anna");
}

TEST(TtsegSwitch, SwitchesThatAreNotMade) {
  struct Case {
    const char *wanted;
    TAMR_U32 message;     // public message, or 0
    const char *text;     // log text, or null
  };
  const Case cases[] = {
      {"anna", 0, nullptr},                                 // the current voice
      {"ANNA", 0, nullptr},                                 // in any letter case
      {"averyveryverylongvoicenamexxxxx", KX_TTSEG_MSG_VOICE_TOO_LONG, nullptr},  // 31 characters
      {"nobody", KX_TTSEG_MSG_NO_VOICE, nullptr},
      {"carl", 0, "refused"},                               // too few components after the switch point
      {"__TAMR_Normal", 0, nullptr},                        // no saved pipeline yet
  };
  for (const Case &c : cases) {
    World w(3);
    w.vs.wanted = {c.wanted};
    ASSERT_EQ(w.Open(), 0u);
    w.fakes.ClearCalls();
    EXPECT_EQ(w.Synthesize(), 0u) << c.wanted;
    EXPECT_EQ(w.vs.starts, 1) << c.wanted;
    EXPECT_EQ(w.fakes.Count("ProcessEnd fe/vs"), 1) << c.wanted;
    EXPECT_EQ(w.fakes.Count("ObjReopen fe/front"), 0) << c.wanted;
    EXPECT_EQ(w.app.Audio().size(), 100u) << c.wanted;
    if (c.message != 0) {
      EXPECT_NE(w.env.log.FindPublic(c.message), nullptr) << c.wanted;
    }
    if (c.text != nullptr) {
      EXPECT_TRUE(w.env.log.HasText(c.text)) << c.wanted;
    }
  }
}

TEST(TtsegSwitch, ForcedSwitchToTheSamePipeline) {
  World w;
  w.vs.wanted = {"anna"};
  ASSERT_EQ(w.Open(), 0u);
  ASSERT_EQ(w.env.Set("vsvoicetagwithlangunknow", "yes"), 0u);
  w.fakes.ClearCalls();
  ASSERT_EQ(w.Synthesize(), 0u);
  EXPECT_EQ(w.vs.starts, 2);  // a new pipeline object of the same name
  EXPECT_EQ(w.env.Param("pipeline"), kAnna);
}

TEST(TtsegSwitch, PipelineSetOpensOnceAndRollsBack) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  EXPECT_EQ(w.env.Param("textanalysison"), "<unset>");
  w.fakes.ClearCalls();
  EXPECT_EQ(w.env.eg->PipelineSet(w.env.obj, kAnna), 0u);
  EXPECT_TRUE(w.fakes.Calls().empty());  // the same name opens nothing
  EXPECT_EQ(w.env.Param("textanalysison"), "no");

  // A pipeline that cannot be opened leaves the old one current with its
  // parameters; the components the attempt reopened are reopened again.
  EXPECT_EQ(w.env.eg->PipelineSet(w.env.obj, "pipeline/bad"), 0x89b0200au);
  EXPECT_EQ(w.env.Param("voice"), "anna");
  EXPECT_EQ(w.env.Param("rate"), "101");
  EXPECT_EQ(w.env.Param("pipeline"), kAnna);
  EXPECT_EQ(w.fakes.Count("ObjReopen fe/front"), 2);
  EXPECT_EQ(w.fakes.Count("ObjReopen fe/vs"), 1);
  ASSERT_EQ(w.Synthesize(), 0u);
  EXPECT_EQ(w.app.Audio().size(), 100u);

  // Another pipeline replaces the current one; NULL drops it.
  w.fakes.ClearCalls();
  EXPECT_EQ(w.env.eg->PipelineSet(w.env.obj, kCarl), 0u);
  EXPECT_EQ(w.env.Param("voice"), "carl");
  EXPECT_EQ(w.fakes.Count("ObjClose tone"), 1);
  EXPECT_EQ(w.env.eg->PipelineSet(w.env.obj, nullptr), 0u);
  EXPECT_EQ(w.fakes.OpenObjects(), 0);
  EXPECT_EQ(w.Synthesize(), 0x81202011u);
}

TEST(TtsegSwitch, FaultSweepOverPipelineSetRestoresEverything) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::FakeComponents fakes;
    for (const char *n : {"fe/front", "fe/vs", "tone"}) fakes.Add(n);
    fakes.Add("fe/broken").objOpenResult = 0x89b0200au;
    App app;
    TAMR_ERROR e;
    {
      Engine env(heap);
      e = env.Open(Headers(), &app, kAnna, false);
      // A switch there and back and a rollback first, so that the caches of
      // the broker and the parameters a reopen makes exist already.
      if (e == 0) e = env.eg->PipelineSet(env.obj, kBob);
      if (e == 0) e = env.eg->PipelineSet(env.obj, kAnna);
      if (e == 0 && env.eg->PipelineSet(env.obj, "pipeline/bad") != 0x89b0200au) e = KX_TTSEG_ERR_FAILED;
      if (e != 0) return e;
      const size_t live = heap.LiveBlocks();
      e = env.eg->PipelineSet(env.obj, kBob);
      if (e != 0) {
        // Whatever failed, the attempt is taken back and its restore point
        // closed: the parameters and the heap are as before.
        EXPECT_EQ(env.Param("voice"), "anna");
        EXPECT_EQ(env.Param("rate"), "101");
        EXPECT_EQ(heap.LiveBlocks(), live);
        EXPECT_EQ(env.Param("pipeline"), kAnna);
        EXPECT_EQ(env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}), 0u);
      } else {
        EXPECT_EQ(env.Param("voice"), "bob");
        e = env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{});
      }
    }
    EXPECT_EQ(fakes.OpenObjects(), 0);
    return e;
  }, 100000, true);
}
