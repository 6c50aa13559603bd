// The three prompt components: opening, fe_promptorth's forwarding to the
// domain manager, the sentence-record processing of fe_promptorth and
// fe_prompt, and the stream processing of fe_promptoriorth.
#include <gtest/gtest.h>

#include "domain_mngr_env.h"
#include "frontend/prompts/fe_prompt.h"
#include "platform/objc.h"
#include "pp_env.h"

namespace {

using aptest::DomainSpec;
using aptest::MgrEnv;
using kxtest::FeMarker;

// Runs the three prompt components through their pipeline tables. For the sentence tests Component
// opens one of them on a MgrEnv, whose registered domain manager it needs, and pfProcess then
// works on the sentence record in the database. The third component reads and writes streams, so
// OriOrth builds separate surroundings with text and marker channels. In both setups the component
// has to close before the manager it uses is closed.
struct Component {
  const IPipelineModule *t = nullptr;
  KX_HSAFE h{};
  TAMR_ERROR Open(KxGetInterfaceFn get, KX_HRESOURCE rsrc) {
    const void *table = nullptr;
    TAMR_ERROR e = get(1, &table);
    if (e != 0) return e;
    t = static_cast<const IPipelineModule *>(table);
    // The module's own code is passed back unchecked, since some tests expect the open to fail.
    return t->pfObjOpen(KX_HSAFE{}, rsrc, &h);
  }
  void Close() {
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(t->pfObjClose(h), 0u);
    }
    // Clearing the handle lets the destructor follow an explicit Close without closing twice.
    h = KX_HSAFE{};
  }
  // Tests declare the Component after the MgrEnv, so it is destroyed first, while the manager is
  // still there.
  ~Component() { Close(); }
};

TEST(FePrompt, InterfacesAndOpen) {
  const struct {
    KxGetInterfaceFn get;
    TAMR_ERROR notSupported;
  } rows[] = {{&tts_kx_fe_promptorth_GetInterface, 0x8bb02001},
              {&tts_kx_fe_prompt_GetInterface, 0x8ba02001},
              {&tts_kx_fe_promptoriorth_GetInterface, 0x8c802001}};
  for (const auto &r : rows) {
    const void *table = nullptr;
    EXPECT_EQ(r.get(0, &table), 0u);
    EXPECT_EQ(r.get(2, &table), r.notSupported);
    // Without a domain manager no component opens.
    MgrEnv env;
    // OpenEnv leaves DOMAINMNGR unregistered, which is the one thing the open below lacks.
    ASSERT_EQ(env.OpenEnv(), 0u);
    Component c;
    EXPECT_NE(c.Open(r.get, env.fe.Handle()), 0u);
    EXPECT_EQ(c.h.pHandleData, nullptr);
    ASSERT_EQ(r.get(1, &table), 0u);
    const IPipelineModule *t = static_cast<const IPipelineModule *>(table);
    // The mask keeps the low 13 bits and drops those that differ by component: 0x8bb02001 and
    // 0x8ba02001 both give 1. So one expected value serves all three rows.
    EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, env.fe.Handle(), nullptr) & 0x1fffu, 0x7u);
    EXPECT_EQ(t->pfProcessEnd(KX_HSAFE{&env, 1}) & 0x1fffu, 0x8u);
  }
}

TEST(FePrompt, OpenFaultSweep) {
  const struct {
    KxGetInterfaceFn get;
    TAMR_U32 message;
  } rows[] = {{&tts_kx_fe_promptorth_GetInterface, 45000},
              {&tts_kx_fe_prompt_GetInterface, 45200},
              {&tts_kx_fe_promptoriorth_GetInterface, 57000}};
  for (const auto &r : rows) {
    MgrEnv env;
    ASSERT_EQ(env.Open(), 0u);
    Component c;
    // The first allocation of the open fails, and the open must report it both as a code and as
    // one public message.
    env.heap.FailAt(1);
    const TAMR_ERROR rc = c.Open(r.get, env.fe.Handle());
    env.heap.FailAt(0);
    EXPECT_EQ(rc & 0xffffu, 0x200au);
    EXPECT_EQ(env.fe.log.CountPublic(r.message), 1u);
    // Every shared object taken was given back: the manager unregisters.
  }
}

TEST(FePrompt, PromptorthForwardsToTheDomainManager) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  Component c;
  ASSERT_EQ(c.Open(&tts_kx_fe_promptorth_GetInterface, env.fe.Handle()), 0u);
  const char *const *types = nullptr;
  ASSERT_EQ(c.t->pfResourceTypes(c.h, &types), 0u);
  EXPECT_STREQ(types[0], KX_DOMAIN_MNGR_CONTENT_TYPE);
  const std::string bytes = kxtools::ApdbBuild(DomainSpec("weather"));
  KX_HSAFE db{};
  ASSERT_EQ(c.t->pfResourceLoad(c.h, "application/x-parlovane-activeprompt-db;mode=automatic", "w", bytes.data(),
                                bytes.size(), KX_HSAFE{}, &db),
            0u);
  EXPECT_EQ(env.Stack(), "weather|");
  // The manager's codes, beginning 0x88e, come back through the component unchanged.
  EXPECT_EQ(c.t->pfResourceEnable(c.h, db), 0x88e0241au);
  EXPECT_EQ(c.t->pfResourceDisable(c.h, db), 0u);
  EXPECT_EQ(c.t->pfResourceDisable(c.h, db), 0x88e0240du);
  // Plants a wrong value to show that pfProcessStart writes the parameter anew from the loaded
  // databases; this one has no TNType, hence "*|".
  ASSERT_EQ(env.fe.SetParam("domainmngrtntypes", "stale"), 0u);
  ASSERT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(env.Param("domainmngrtntypes"), "*|");
  ASSERT_EQ(c.t->pfProcessEnd(c.h), 0u);
  ASSERT_EQ(c.t->pfResourceUnload(c.h, db), 0u);
  EXPECT_EQ(env.Stack(), "");
  EXPECT_EQ(c.t->pfResourceUnload(c.h, db), 0x88e0240du);
}

TEST(FePrompt, PromptorthPutsUserPromptsIntoTheSentence) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather")), 0u);
  Component c;
  ASSERT_EQ(c.Open(&tts_kx_fe_promptorth_GetInterface, env.fe.Handle()), 0u);
  MarkerT sync = FeMarker(MARKER_SYNC, 0, nullptr, 1);
  sync.arg.number = 0;
  // The marker at 0 puts the prompt's text in front of "b" with a space between: "ab" plus a space
  // is 3 bytes, which is the shift.
  ASSERT_EQ(env.fe.NewSentence("b", {sync, FeMarker(MARKER_INSERT_PROMPT, 0, "weather::P")}), 0u);
  kxtest::FeToken tok;
  tok.type = TOKEN_ALPHA;
  tok.from = 0;
  tok.to = 1;
  ASSERT_EQ(env.fe.AddTokens({tok}), 0u);
  env.fe.depes.SetValue(0, 10);
  // 99 is not an expected result, so a component that leaves this unset is noticed.
  TAMR_U32 result = 99;
  ASSERT_EQ(c.t->pfProcess(c.h, env.fe.Db(), &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(env.fe.Text(), "ab b");
  const std::vector<MarkerT> after = env.fe.Markers();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].curLen, 4u);          // 1 + the shift of 3
  EXPECT_EQ(env.fe.depes.Value(0), 13u);  // the insertion counter moved by the shift
}

TEST(FePrompt, PromptorthReachesTheManagerWithoutText) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather")), 0u);
  Component c;
  ASSERT_EQ(c.Open(&tts_kx_fe_promptorth_GetInterface, env.fe.Handle()), 0u);
  ASSERT_EQ(env.fe.NewSentence("", {FeMarker(MARKER_SYNC, 0), FeMarker(MARKER_INSERT_PROMPT, 0, "weather::Nope")}),
            0u);
  TAMR_U32 result = 99;
  // The lookup ran: the unknown prompt's failure comes back.
  EXPECT_EQ(c.t->pfProcess(c.h, env.fe.Db(), &result), 0x88e02014u);
  EXPECT_EQ(env.fe.log.CountPublic(47016), 1u);
  EXPECT_EQ(env.fe.Text(), "");
  // A sentence without markers or text is left alone.
  ASSERT_EQ(env.fe.NewSentence(""), 0u);
  EXPECT_EQ(c.t->pfProcess(c.h, env.fe.Db(), &result), 0u);
}

TEST(FePrompt, PromptLeavesAOneByteTextAlone) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather")), 0u);
  Component c;
  ASSERT_EQ(c.Open(&tts_kx_fe_prompt_GetInterface, env.fe.Handle()), 0u);
  // An empty text still holds its terminating zero, and that one byte is the size at which this
  // component stops before consulting.
  ASSERT_EQ(env.fe.NewSentence("", {FeMarker(MARKER_SYNC, 0), FeMarker(MARKER_SET_DOMAIN, 0, "weather")}), 0u);
  TAMR_U32 result = 99;
  ASSERT_EQ(c.t->pfProcess(c.h, env.fe.Db(), &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(env.Stack(), "");  // not consulted
  // A text of more: its SET_DOMAIN is applied, and the consultation traced.
  ASSERT_EQ(env.fe.NewSentence("x y", {FeMarker(MARKER_SYNC, 0, nullptr, 3), FeMarker(MARKER_SET_DOMAIN, 0, "weather")}),
            0u);
  ASSERT_EQ(c.t->pfProcess(c.h, env.fe.Db(), &result), 0u);
  EXPECT_EQ(env.Stack(), "weather");
  EXPECT_EQ(env.Traces(270), 2u);
  // No "ab" occurs in the text, so the pass leaves text and length as they are.
  EXPECT_EQ(env.fe.Text(), "x y");
  EXPECT_EQ(env.fe.Markers()[0].curLen, 3u);
}

// fe_promptoriorth over a stream set: the input text and marker writers at
// the start, the component, readers of its two outputs.
class OriOrth {
 public:
  OriOrth() : env(heap, 5) {}
  // Tears down against the order of Open: the component goes before the manager, and the manager
  // before FE_DEPES and LINGDB, which were registered ahead of it.
  ~OriOrth() {
    env.EndSynthesis();
    env.CloseComponents();
    KxObjc *objc = env.Record()->pObjc;
    tts_kx_objc_UnregisterObject(objc, "DOMAINMNGR");
    if (h.pHandleData != nullptr) t->ObjClose(h);
    tts_kx_objc_UnregisterObject(objc, "FE_DEPES");
    tts_kx_objc_UnregisterObject(objc, "LINGDB");
    env.Close();
  }
  TAMR_ERROR Open(const kxtools::ApdbSpec &spec) {
    TAMR_ERROR e = env.Open();
    if (e != 0) return e;
    for (const auto &p : aptest::VoiceParams())
      if ((e = env.SetParam(p.first, p.second)) != 0) return e;
    KxObjc *objc = env.Record()->pObjc;
    const void *table = nullptr;
    if ((e = tts_kx_lingdb_GetInterface(1, &table)) != 0) return e;
    KxObjcObject ld{KX_OBJC_KIND_INTERFACE, table, KX_HSAFE{}, 0};
    if ((e = tts_kx_objc_RegisterObject(objc, "LINGDB", &ld)) != 0) return e;
    KxObjcObject dp = depes.Object();
    if ((e = tts_kx_objc_RegisterObject(objc, "FE_DEPES", &dp)) != 0) return e;
    if ((e = tts_kx_domain_mngr_GetInterface(1, &table)) != 0) return e;
    t = static_cast<const IDomain_Mngr *>(table);
    if ((e = t->ObjOpen(KX_HSAFE{}, env.Handle(), &h)) != 0) return e;
    KxObjcObject dm{KX_OBJC_KIND_INTERFACE, t, h, 0};
    if ((e = tts_kx_objc_RegisterObject(objc, "DOMAINMNGR", &dm)) != 0) return e;
    // Kept in a member because the loaded database may go on reading these bytes until the manager
    // is closed.
    bytes_ = kxtools::ApdbBuild(spec);
    KX_HSAFE db{};
    if ((e = t->ResourceLoad(h, "application/x-parlovane-activeprompt-db;mode=automatic", "w", bytes_.data(),
                             bytes_.size(), KX_HSAFE{}, &db)) != 0)
      return e;
    if ((e = env.AddComponent(&tts_kx_fe_promptoriorth_GetInterface)) != 0) return e;
    // Adds the marker stream as extra input 0, the one FeedMarkers writes; the list given to Start
    // names output 0 as text and output 1 as markers.
    env.AddInput(KX_CONTENT_TYPE_MARKERS);
    return env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
  }
  TAMR_ERROR FeedMarkers(const std::vector<MarkerT> &markers) {
    return env.FeedInput(0, markers.data(), (TAMR_U32)(markers.size() * sizeof(MarkerT)));
  }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
  kxtest::FakeDepes depes;
  const IDomain_Mngr *t = nullptr;
  KX_HSAFE h{};

 private:
  std::string bytes_;
};

TEST(FePromptOriOrth, NeedsInputAndClosesItsOutputsAtTheEnd) {
  OriOrth o;
  ASSERT_EQ(o.Open(DomainSpec("weather")), 0u);
  TAMR_U32 result = 99;
  ASSERT_EQ(o.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_NONE_NEED_MORE_INPUT);
  // Lack of input must not be mistaken for its end: the outputs end here once both the text and
  // the marker input have been ended.
  EXPECT_EQ(o.env.OutputEnded(0), 0u);
  ASSERT_EQ(o.env.EndInput(), 0u);
  ASSERT_EQ(o.env.EndExtraInput(0), 0u);
  ASSERT_EQ(o.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(o.env.OutputEnded(0), 1u);
  EXPECT_EQ(o.env.OutputEnded(1), 1u);
}

TEST(FePromptOriOrth, PromptsAreCutOutOfTheInputText) {
  struct Case {
    const char *what;
    std::string text;
    std::string out;
    TAMR_U32 firstLength;
    TAMR_U32 depes;
  };
  // Cutting "ab" from 6 bytes leaves 4, plus the terminating zero in the output. The counter drops
  // by the same 2 bytes, from 100 to 98. When nothing is left, not even the zero is written.
  const Case cases[] = {
      {"a prompt inside the text", "x ab y", std::string("x  y\0", 5), 4, 98},
      {"a text replaced whole writes only markers", "ab", "", 0, 98},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OriOrth o;
    ASSERT_EQ(o.Open(DomainSpec("weather")), 0u);
    o.depes.SetValue(0, 100);
    // The extra byte sends the terminating zero along with the text.
    ASSERT_EQ(o.env.Feed(std::string(c.text.c_str(), c.text.size() + 1)), 0u);
    ASSERT_EQ(o.FeedMarkers({FeMarker(MARKER_SYNC, 0, nullptr, (TAMR_U32)c.text.size())}), 0u);
    TAMR_U32 result = 99;
    ASSERT_EQ(o.env.Process(0, &result), 0u);
    EXPECT_EQ(result, KX_RESULTS_FULL);
    EXPECT_EQ(o.env.TakeBytes(0), c.out);
    const std::vector<kxtest::PpMarker> out = o.env.TakeMarkerTs(1);
    // One marker went in and two come out: the added INSERT_PROMPT names the prompt whose text was
    // cut, in the form fe_promptorth takes prompts.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].curLen, c.firstLength);
    EXPECT_EQ(out[1].type, (TAMR_U32)MARKER_INSERT_PROMPT);
    EXPECT_EQ(out[1].text, "weather::P");
    EXPECT_EQ(o.depes.Value(0), c.depes);
  }
}

TEST(FePromptOriOrth, TextWithoutMarkersPassesUnchanged) {
  OriOrth o;
  ASSERT_EQ(o.Open(DomainSpec("weather")), 0u);
  // The text holds "ab" and the domain is automatic, yet without any marker the component copies
  // it through, all 7 bytes.
  ASSERT_EQ(o.env.Feed(std::string("x ab y\0", 7)), 0u);
  TAMR_U32 result = 99;
  ASSERT_EQ(o.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(o.env.TakeBytes(0), std::string("x ab y\0", 7));
  EXPECT_TRUE(o.env.TakeMarkerTs(1).empty());
}

}  // namespace
