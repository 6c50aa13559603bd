// The component "fe/fe_voice_switch": its listened parameters, the
// three-step hand-over through "lidstate", the return to the message's
// first voice at "normal", message scope, switching off, and the SYNC
// marker that carries each chunk.
#include "frontend/wordparsers/fe_voice_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_voicequery.h"
#include "fe_lid_env.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

using kxtest::FakeVoiceQuery;
using kxtest::Join;
using kxtest::Lang;
using kxtest::M;
using kxtest::Sync;
using kxtest::TestHeap;
using kxtest::Words;
using Params = std::vector<std::pair<std::string, std::string>>;

// Drives one voice-switch component through the calls a pipeline makes. The order is Open, then
// Start, then Call once per chunk; parameters set through Open are in place before the component
// is added, so its open already sees them.
class VsComponent {
 public:
  explicit VsComponent(TestHeap &heap) : env(heap) {
    // Two English voices and one German one: a "ged" marker can find gervox, an "enu" marker can
    // stay with demovox, and "fra" finds nothing.
    query.voices = {{"demovox", "enu", "female"}, {"demovox2", "enu", "male"}, {"gervox", "ged", "male"}};
  }
  ~VsComponent() {
    // The components close while the voice query is still registered. The flag keeps a failed or
    // skipped registration from being undone here.
    env.CloseComponents();
    if (registered_) FakeVoiceQuery::Unregister(env.Record());
  }
  // The first error stops the remaining steps, because each one runs under e == 0, and that error
  // is returned. With add = false the component is left out, so a test can change parameters or
  // arm a heap failure before adding it.
  TAMR_ERROR Open(const Params &params, bool add = true) {
    TAMR_ERROR e = env.Open();
    for (const auto &[k, v] : params)
      if (e == 0) e = env.SetParam(k, v);
    if (e == 0) {
      e = query.Register(env.Record());
      registered_ = e == 0;
    }
    if (e == 0 && add) e = env.AddComponent(&tts_kx_fe_voice_switch_GetInterface);
    return e;
  }
  // Markers travel as extra input 0. The two output types fix the stream numbers that Call reads:
  // 0 is the text, 1 the markers.
  TAMR_ERROR Start() {
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  struct Step {
    TAMR_ERROR code;
    TAMR_U32 result;
    std::string text, markers;
  };
  // Feeds what is given, runs Process once and drains both outputs. Called without arguments it
  // feeds nothing, so Process works on what the previous call left unread; the second step of a
  // hand-over is tested this way.
  Step Call(const std::string &text = "", const std::vector<MarkerT> &markers = {}) {
    if (!text.empty()) {
      EXPECT_EQ(env.Feed(text), 0u);
    }
    if (!markers.empty()) {
      // The length is in bytes, so the marker count is multiplied by the marker size.
      EXPECT_EQ(env.FeedInput(0, markers.data(), static_cast<TAMR_U32>(markers.size() * sizeof(MarkerT))), 0u);
    }
    // Zeroed first, so the result is defined even when Process fails before writing it.
    Step s{};
    s.code = env.Process(0, &s.result);
    s.text = env.TakeBytes(0);
    s.markers = kxtest::PpMarkersShort(env.TakeMarkerTs(1));
    return s;
  }
  std::string Param(const char *name) { return env.Param(name); }

  kxtest::PpEnv env;
  FakeVoiceQuery query;

 private:
  bool registered_ = false;
};

const Params kUserDefined = {{"voice", "demovox"}, {"langcode", "enu"}, {"lidscope", "user-defined"},
                             {"lidvoiceswitch", "yes"}};

TEST(FeVoiceSwitchParameters, OpenDefaultsAndListeners) {
  TestHeap heap;
  VsComponent vs(heap);
  // The list is read back in lower case, unlike "lidscope" below, which keeps its spelling.
  ASSERT_EQ(vs.Open({{"voice", "demovox"}, {"mlset", "ENU,Ged"}}), 0u);
  EXPECT_EQ(vs.Param("lidscope"), "none");
  EXPECT_EQ(vs.Param("mlset"), "enu,ged");
  struct Case {
    const char *name, *value;
    bool accepted;
  };
  // The order of the rows matters: the last accepted values, "user-defined" and "NO", are the ones
  // the component's fields are checked against after the loop. "Message" and "NO" show that letter
  // case does not matter for acceptance.
  const Case cases[] = {{"lidscope", "Message", true},     {"lidscope", "all", false},
                        {"lidvoiceswitch", "NO", true},    {"lidvoiceswitch", "maybe", false},
                        {"lidmode", "anything", true},     {"lidscope", "user-defined", true}};
  for (const Case &c : cases) {
    const std::string before = vs.Param(c.name);
    const TAMR_ERROR e = vs.env.SetParam(c.name, c.value);
    // A refused value must return the error and also leave the old value in place, which is why it
    // was saved before the call.
    EXPECT_EQ(e, c.accepted ? 0u : 0x8d70200fu) << c.name << "=" << c.value;
    EXPECT_EQ(vs.Param(c.name), c.accepted ? std::string(c.value) : before);
  }
  auto *c = static_cast<FeVoiceSwitch *>(vs.env.Object(0).pHandleData);
  // 1 comes from "user-defined", set last; the scope "Message" set in the first row has been
  // overwritten.
  EXPECT_EQ(c->u32Scope, 1u);
  EXPECT_EQ(c->u32VoiceSwitchOff, 1u);

  // Without "mlset" and "langcode" the open fails with message 48000.
  TestHeap heap2;
  VsComponent bare(heap2);
  // The component is held back so that "langcode" can be removed before its open looks for it.
  ASSERT_EQ(bare.Open({}, false), 0u);
  ASSERT_EQ(bare.env.RemoveParam("langcode"), 0u);
  EXPECT_NE(bare.env.AddComponent(&tts_kx_fe_voice_switch_GetInterface), 0u);
  EXPECT_NE(bare.env.log.FindPublic(48000), nullptr);
}

TEST(FeVoiceSwitchProcess, ScopeNoneOpensNoStreams) {
  TestHeap heap;
  VsComponent vs(heap);
  ASSERT_EQ(vs.Open({{"voice", "demovox"}}), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  TAMR_U32 result = 0;
  // No text or markers were fed, yet the result is FULL and not a request for more input: with the
  // scope left at "none" the component has nothing to do.
  EXPECT_EQ(vs.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
}

TEST(FeVoiceSwitchProcess, HandOverCutsBeforeTheMarkerThenSwitches) {
  TestHeap heap;
  VsComponent vs(heap);
  ASSERT_EQ(vs.Open(kUserDefined), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  EXPECT_EQ(vs.Param("lidoriginalvoice"), "demovox");
  const std::string text = "good morning guten tag";
  // "good morning " is 13 bytes long, so the language marker stands exactly where "guten" begins,
  // and the two German words follow at 13 and 19.
  auto s = vs.Call(text, Join({Sync(0), M(MARKER_WORD, 0, 4), M(MARKER_WORD, 5, 7), Lang(13, "ged_vli,gender:male")},
                              {M(MARKER_WORD, 13, 5), M(MARKER_WORD, 19, 3)}));
  EXPECT_EQ(s.code, 0u);
  EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
  // The first step sends out only the 13 bytes before the marker, with the SYNC length cut to
  // match. The target voice is parked in "lidstate", while "pipelineswitchvoice" stays unset until
  // this text has gone out.
  EXPECT_EQ(s.text, "good morning ");
  EXPECT_EQ(s.markers, "S0:13 W0 W5");
  EXPECT_EQ(vs.Param("lidstate"), "gervox");
  EXPECT_EQ(vs.Param("pipelineswitchvoice"), "<missing>");
  // The description after "_vli" goes into the request.
  ASSERT_FALSE(vs.query.calls.empty());
  // The marker "ged_vli,gender:male" is taken apart: "ged" becomes the language code without its
  // suffix, and the part after the comma fills the gender. The voice in the request is the one
  // speaking now.
  EXPECT_STREQ(vs.query.calls[0].request.szGender, "male");
  EXPECT_STREQ(vs.query.calls[0].request.szLanguageCode, "ged");
  EXPECT_STREQ(vs.query.calls[0].request.szVoice, "demovox");

  s = vs.Call();
  // The marker now stands at the chunk base with nothing before it, so this step produces no
  // output, names the new voice and asks for the pipeline reset.
  EXPECT_EQ(s.result, KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.markers, "");
  EXPECT_EQ(vs.Param("pipelineswitchvoice"), "gervox");
  EXPECT_EQ(vs.Param("lidstate"), std::string(KX_FEVS_SWITCHED));
}

TEST(FeVoiceSwitchProcess, MarkerAtTheChunkBaseSwitchesAtOnce) {
  TestHeap heap;
  VsComponent vs(heap);
  ASSERT_EQ(vs.Open(kUserDefined), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  // With the marker at offset 0 there is no text to send out first, so the parking step is skipped
  // and one call does the whole switch. "ged_lid" works like "ged_vli" here because
  // "lidvoiceswitch" is "yes".
  auto s = vs.Call("guten tag", Join({Sync(0), Lang(0, "ged_lid")}, Words("guten tag", 0)));
  EXPECT_EQ(s.result, KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(vs.Param("pipelineswitchvoice"), "gervox");
  EXPECT_EQ(vs.Param("lidstate"), std::string(KX_FEVS_SWITCHED));
}

// The pipeline the switch opened: it speaks up to the next language
// marker, and "normal" brings the first voice back in two steps.
TEST(FeVoiceSwitchProcess, SwitchedPipelineSpeaksItsSpanAndReturnsAtNormal) {
  TestHeap heap;
  VsComponent vs(heap);
  // These are the parameters as a finished switch leaves them: the new voice is active, the first
  // one is remembered, and "lidstate" says that the switch has taken place.
  ASSERT_EQ(vs.Open({{"voice", "gervox"}, {"langcode", "ged"}, {"lidscope", "user-defined"},
                     {"lidoriginalvoice", "demovox"}, {"lidstate", KX_FEVS_SWITCHED}}),
            0u);
  ASSERT_EQ(vs.Start(), 0u);
  const std::string text = "guten tag mehr good night";
  // No SYNC marker is fed. "guten tag mehr " takes 15 bytes, which puts "normal" at 15, right
  // before "good".
  auto s = vs.Call(text, Join(Join({Lang(0, "ged_vli")}, Words("guten tag mehr", 0)),
                              Join({Lang(15, "normal")}, Words("good night", 15))));
  EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
  EXPECT_EQ(s.text, "guten tag mehr ");
  // The chunk's SYNC marker is inserted with the chunk's length.
  EXPECT_EQ(s.markers, "S0:15 L0'ged_vli' W0 W6 W10");
  // The first chunk uses up the switched state, so the leading "ged_vli" is spoken through and
  // does not cause another switch. The first voice stays remembered for the return.
  EXPECT_EQ(vs.Param("lidstate"), "<missing>");
  EXPECT_EQ(vs.Param("lidoriginalvoice"), "demovox");

  // "normal" now stands at the chunk base.
  s = vs.Call();
  EXPECT_EQ(s.result, KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(vs.Param("pipelineswitchvoice"), "demovox");
  // A return differs from a switch to another voice here: "lidstate" is not set to the switched
  // value afterwards.
  EXPECT_EQ(vs.Param("lidstate"), "<missing>");
}

TEST(FeVoiceSwitchProcess, NormalInsideAChunkCutsAndKeepsTheFirstVoice) {
  TestHeap heap;
  VsComponent vs(heap);
  // lidstate set at process start marks a switch in progress.
  ASSERT_EQ(vs.Open({{"voice", "gervox"}, {"langcode", "ged"}, {"lidscope", "user-defined"},
                     {"lidoriginalvoice", "demovox"}, {"lidstate", KX_FEVS_SWITCHED}}),
            0u);
  ASSERT_EQ(vs.Start(), 0u);
  // Removed only after Start, which has already taken note of the switch. "normal" still leads
  // back to demovox although the parameter is gone by the time Process runs.
  ASSERT_EQ(vs.env.RemoveParam("lidstate"), 0u);
  auto s = vs.Call("mehr good", {Sync(0), M(MARKER_WORD, 0, 4), Lang(5, "normal"), M(MARKER_WORD, 5, 4)});
  EXPECT_EQ(s.result, KX_RESULTS_PARTIAL);
  EXPECT_EQ(s.text, "mehr ");
  EXPECT_EQ(s.markers, "S0:5 W0");
  // The return voice is parked in the same way as a switch target: "mehr " goes out first, and the
  // next call performs the reset.
  EXPECT_EQ(vs.Param("lidstate"), "demovox");
  s = vs.Call();
  EXPECT_EQ(s.result, KX_RESULTS_PIPELINE_RESET);
  EXPECT_EQ(vs.Param("pipelineswitchvoice"), "demovox");
}

TEST(FeVoiceSwitchProcess, MarkerChoicesOverATable) {
  // One row is one Process call on a fresh component. The expected number of voice queries shows
  // whether a marker was passed over without asking or was looked up and then rejected.
  struct Case {
    const char *name;
    Params params;
    std::vector<MarkerT> markers;  // over "good guten tag"
    TAMR_U32 result;
    std::string text, markersOut, lidstate;
    size_t queries;
  };
  const std::string text = "good guten tag";
  const Params off = {{"voice", "demovox"}, {"langcode", "enu"}, {"lidscope", "user-defined"},
                      {"lidvoiceswitch", "no"}};
  const Params message = {{"voice", "demovox"}, {"langcode", "enu"}, {"lidscope", "message"},
                          {"lidvoiceswitch", "yes"}};
  // The text is 14 bytes, so a marker at 14 has nothing left to speak and costs no query. Of two
  // markers at 5, the earlier leaves as a zero-length SYNC, "S5:0", and only the later is looked
  // up. With switching off, "_lid" passes unasked but "_vli" still hands over. In message scope
  // the marker at 5 resets at once, so not even "good " is sent out.
  const Case cases[] = {
      {"two neighbouring markers: the later counts", kUserDefined,
       {Sync(0), M(MARKER_WORD, 0, 4), Lang(5, "ged_vli"), Lang(5, "enu_vli"), M(MARKER_WORD, 5, 5)},
       KX_RESULTS_FULL, text, "S0:14 W0 S5:0 L5'enu_vli' W5", "<missing>", 1},
      {"switching off: no query, the first voice is kept", off,
       {Sync(0), M(MARKER_WORD, 0, 4), Lang(5, "ged_lid"), M(MARKER_WORD, 5, 5)}, KX_RESULTS_FULL, text,
       "S0:14 W0 L5'ged_lid' W5", "<missing>", 0},
      {"switching off, a marker made for voice switching", off,
       {Sync(0), M(MARKER_WORD, 0, 4), Lang(5, "ged_vli"), M(MARKER_WORD, 5, 5)}, KX_RESULTS_PARTIAL, "good ",
       "S0:5 W0", "gervox", 2},
      {"a marker with no text after it", kUserDefined, {Sync(0), M(MARKER_WORD, 0, 4), Lang(14, "ged_vli")},
       KX_RESULTS_FULL, text, "S0:14 W0 L14'ged_vli'", "<missing>", 0},
      {"no voice for the language", kUserDefined, {Sync(0), Lang(5, "fra_vli")}, KX_RESULTS_FULL, text,
       "S0:14 L5'fra_vli'", "<missing>", 2},
      {"normal without a switch in progress", kUserDefined, {Sync(0), Lang(5, "normal")}, KX_RESULTS_FULL, text,
       "S0:14 L5'normal'", "<missing>", 0},
      {"message scope: the first marker decides before any output", message,
       {Sync(0), M(MARKER_WORD, 0, 4), Lang(5, "ged_lid"), M(MARKER_WORD, 5, 5)}, KX_RESULTS_PIPELINE_RESET, "", "",
       std::string(KX_FEVS_SWITCHED), 2},
  };
  // A new heap and component per row, because "lidstate" and the parameters would otherwise carry
  // over into the next case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    VsComponent vs(heap);
    ASSERT_EQ(vs.Open(c.params), 0u);
    ASSERT_EQ(vs.Start(), 0u);
    auto s = vs.Call(text, c.markers);
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.markers, c.markersOut);
    EXPECT_EQ(vs.Param("lidstate"), c.lidstate);
    EXPECT_EQ(vs.query.calls.size(), c.queries);
  }
}

TEST(FeVoiceSwitchProcess, MarkersWithoutTextPassAndFollowTheLanguageState) {
  TestHeap heap;
  VsComponent vs(heap);
  ASSERT_EQ(vs.Open(kUserDefined), 0u);
  ASSERT_EQ(vs.Start(), 0u);
  // Given a value beforehand, so the change made by the marker can be seen.
  ASSERT_EQ(vs.env.SetParam("lidon", "enu"), 0u);
  auto s = vs.Call("", {Sync(0), Lang(0, "vceunkn,gender:male")});
  EXPECT_EQ(s.result, KX_RESULTS_FULL);
  EXPECT_EQ(s.markers, "S0:0 L0'vceunkn,gender:male'");
  // Only the part before the comma is stored; the gender description is dropped here but stays in
  // the marker that is passed on.
  EXPECT_EQ(vs.Param("lidon"), "vceunkn");
  // Both the marker input and the text input are ended before the last call, which then closes the
  // output.
  ASSERT_EQ(vs.env.EndExtraInput(0), 0u);
  ASSERT_EQ(vs.env.EndInput(), 0u);
  s = vs.Call();
  EXPECT_EQ(s.result, KX_RESULTS_FULL);
  EXPECT_EQ(vs.env.OutputEnded(0), 1u);
}

// Fails the n-th allocation for n = 1, 2, 3 and so on until a run gets through without reaching
// the failing one. Stage 0 covers the component's open, stage 1 a full hand-over.
TEST(FeVoiceSwitchFaults, SweepOverOpenAndProcess) {
  for (int stage = 0; stage < 2; ++stage) {
    bool succeeded = false;
    for (long n = 1; n < 500 && !succeeded; ++n) {
      TestHeap heap;
      TAMR_ERROR e = 0;
      {
        VsComponent vs(heap);
        // Stage 0 leaves the component out here, so that its open can run below with the failure
        // armed.
        ASSERT_EQ(vs.Open(kUserDefined, stage != 0), 0u);
        if (stage == 0) {
          // Armed around the tested call alone: setup must succeed, and clean-up runs with the
          // failure switched off again.
          heap.FailAt(n);
          e = vs.env.AddComponent(&tts_kx_fe_voice_switch_GetInterface);
          heap.FailAt(0);
        } else {
          ASSERT_EQ(vs.Start(), 0u);
          ASSERT_EQ(vs.env.Feed("good guten"), 0u);
          std::vector<MarkerT> m = {Sync(0), M(MARKER_WORD, 0, 4), Lang(5, "ged_vli"), M(MARKER_WORD, 5, 5)};
          ASSERT_EQ(vs.env.FeedInput(0, m.data(), static_cast<TAMR_U32>(m.size() * sizeof(MarkerT))), 0u);
          TAMR_U32 result = 0;
          heap.FailAt(n);
          e = vs.env.Process(0, &result);
          // The hand-over needs two calls, the cut and the reset, so both have to run for their
          // allocations to be reached.
          if (e == 0) e = vs.env.Process(0, &result);
          heap.FailAt(0);
        }
        // A run that returned 0 although an allocation failed does not end the sweep; the end is
        // reached when n lies beyond the last allocation.
        succeeded = e == 0 && !heap.Failed();
      }
      // Checked after the inner scope has destroyed the component, so a block still alive was lost
      // on the failure path.
      EXPECT_EQ(heap.LiveBlocks(), 0u) << "stage " << stage << " failing allocation " << n;
    }
    // Fails if 499 attempts were not enough to get past the last allocation, so a sweep cut short
    // is noticed.
    EXPECT_TRUE(succeeded) << "stage " << stage;
  }
}

}  // namespace
