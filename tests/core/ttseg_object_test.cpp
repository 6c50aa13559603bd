// Engine object: interface versions, class and object lifecycle, shared
// objects per registry, parameter defaults and checks, states and stop.
#include "core/errmap.h"
#include "ttseg_fixture.h"

namespace {

using ttsegtest::App;
using ttsegtest::Engine;
using ttsegtest::PipelineHeader;

// Name under which Headers() installs its one pipeline. Tests pass it to open with that pipeline
// set, or nullptr to open without one.
const char *const kOne = "pipeline/one";

// The names must match the components listed in Headers(). The fakes have to exist before
// Engine::OpenClass, which attaches the current set to its broker, and are declared ahead of the
// Engine so that they outlive its destructor.
void AddFakes(kxtest::FakeComponents &fakes) {
  for (const char *n : {"fe/a", "fe/b", "synth"}) fakes.Add(n);
}

std::string Headers() { return PipelineHeader(kOne, {"fe/a", "fe/b", "synth"}); }

// Looks a name up and releases it at once, so the probe holds no reference that could disturb a
// later close. The record is copied before the release; `out` stays untouched when the name is
// missing.
bool Registered(KxObjc *objc, const char *name, KxObjcObject *out = nullptr) {
  KxObjcEntry *entry = nullptr;
  if (tts_kx_objc_GetObject(objc, name, &entry) != 0) return false;
  if (out) *out = entry->object;
  tts_kx_objc_ReleaseObject(objc, name);
  return true;
}

}  // namespace

TEST(TtsegObject, InterfaceVersionsAndTable) {
  const void *t = nullptr;
  for (TAMR_U32 v : {0u, 3u}) {
    // Reset on each pass, so a pointer left from the previous version cannot satisfy the check
    // below.
    t = nullptr;
    EXPECT_EQ(tts_kx_ttseg_GetInterface(v, &t), 0u) << v;
    ASSERT_NE(t, nullptr);
  }
  for (TAMR_U32 v : {1u, 2u, 4u, 255u}) EXPECT_EQ(tts_kx_ttseg_GetInterface(v, &t), 0x81202001u) << v;
  // Uses the table from the accepted request for version 3, so the refused requests above must
  // also leave the caller's pointer alone.
  auto *eg = static_cast<const ITtsEg *>(t);
  EXPECT_EQ(eg->pfReserved1, nullptr);
  EXPECT_EQ(eg->pfReserved3, nullptr);
  EXPECT_EQ(eg->Break, &tts_kx_ttseg_Break);
  EXPECT_EQ(eg->GetTTSProductVersion, &tts_kx_ttseg_GetTTSProductVersion);
  uint8_t a = 9, b = 9, c = 9;
  EXPECT_EQ(eg->GetTTSProductVersion(&a, &b, &c), 0u);
  // Folds the three parts into one number: 2, 1 and 0 give 210, while parts left at their initial
  // 9 would give 999.
  EXPECT_EQ(a * 100 + b * 10 + c, 210);
}

TEST(TtsegObject, CapabilitiesAndProduct) {
  unsigned char answer[8];
  // The fill pattern shows which bytes a query writes. The width of the answer depends on the
  // capability: "lightssml" clears bytes 0 and 7, the consistency check sets only byte 0, so a
  // caller must size its buffer for the name it asks about.
  memset(answer, 0xee, sizeof answer);
  EXPECT_EQ(tts_kx_ttseg_QueryCapability("lightssml", answer), 0u);
  EXPECT_EQ(answer[0] | answer[7], 0);
  memset(answer, 0xee, sizeof answer);
  EXPECT_EQ(tts_kx_ttseg_QueryCapability("ldb-consistency-check", answer), 0u);
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(answer[1], 0xee);  // one byte only
  TAMR_U32 one = 0;
  EXPECT_EQ(tts_kx_ttseg_QueryCapability("voice-operating-point", &one), 0u);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(tts_kx_ttseg_QueryCapability("no-such-thing", &one), 0x81202000u);
  EXPECT_EQ(tts_kx_ttseg_QueryCapability(nullptr, &one), 0x81202000u);

  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Engine env(heap);
  ASSERT_EQ(env.OpenClass(PipelineHeader(kOne, {"fe/a"}, {{"language", "eng"}})), 0u);
  KxCompQueryProduct p{};
  TAMR_U16 count = 0;
  // The count is the array's capacity on entry and the number of products on return. Called with 0
  // it reports 1 and leaves the array alone, so a caller can ask for the size first and then
  // fetch.
  EXPECT_EQ(env.eg->GetProductList(env.cls, nullptr, &p, &count), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(p.szProductName[0], 0);  // count 0: nothing written
  count = 1;
  EXPECT_EQ(env.eg->GetProductList(env.cls, nullptr, &p, &count), 0u);
  EXPECT_STREQ(p.szProductName, "Parlovane v6.3");
  EXPECT_STREQ(p.szBrokerName, "eng/parlovane");
  EXPECT_STREQ(p.szVersion, "6.3.2");
  EXPECT_EQ(env.eg->GetProductList(env.cls, nullptr, &p, nullptr), 0x81202007u);
  // A non-null pointer is not enough for a class handle; one with the wrong check value is
  // refused.
  EXPECT_EQ(env.eg->GetProductList(KX_HSAFE{&p, 1}, nullptr, &p, &count), 0x81202008u);
  // The lists go to the component query service of the class.
  KxCompQueryLanguage langs[2];
  // Room for two, but only one language is installed, so the count comes back lowered to 1.
  count = 2;
  EXPECT_EQ(env.eg->GetLanguageList(env.cls, &p, langs, &count), 0u);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(langs[0].szLanguage, "eng");
}

TEST(TtsegObject, SharedObjectsOncePerRegistry) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Engine env(heap);
  App app;
  ASSERT_EQ(env.Open(Headers(), &app, kOne), 0u);
  // The class registered its query object in the class registry.
  KxObjcObject q{};
  ASSERT_TRUE(Registered(env.cres.Objc(), "COMPQUERY", &q));
  EXPECT_EQ(q.u8Kind, 1);
  KxObjcObject rec{};
  ASSERT_TRUE(Registered(env.ires.Objc(), "COMPQUERY", &rec));
  // Class and instance registry each have an entry of their own, but both point to the same
  // interface.
  EXPECT_EQ(rec.pInterface, q.pInterface);
  ASSERT_TRUE(Registered(env.ires.Objc(), "TTSEG", &rec));
  EXPECT_EQ(rec.u8Kind, 3);
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(rec.hObject, env.obj));
  ASSERT_TRUE(Registered(env.ires.Objc(), "SYNTHOUTPUTSINK", &rec));
  EXPECT_EQ(rec.u8Kind, 1);

  // A second object on the same instance registry finds the names taken
  // and registers nothing under them; closing it leaves them to the first.
  KX_HSAFE second{};
  TtsEgCallbacks cb = app.Callbacks();
  // Opened without a pipeline, on the instance registry the first object already uses.
  ASSERT_EQ(env.eg->ObjOpen(env.cls, env.ires.Handle(), &cb, &app, nullptr, &second), 0u);
  ASSERT_TRUE(Registered(env.ires.Objc(), "TTSEG", &rec));
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(rec.hObject, env.obj));
  EXPECT_EQ(env.eg->ObjClose(second), 0u);
  EXPECT_TRUE(Registered(env.ires.Objc(), "TTSEG"));
  EXPECT_TRUE(Registered(env.ires.Objc(), "COMPQUERY"));
  ASSERT_TRUE(Registered(env.ires.Objc(), "SYNTHOUTPUTSINK", &rec));
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(rec.hObject, env.obj));

  // CloseObject also clears the stored handle, so the Engine destructor does not close the object
  // a second time.
  EXPECT_EQ(env.CloseObject(), 0u);
  EXPECT_FALSE(Registered(env.ires.Objc(), "TTSEG"));
  EXPECT_FALSE(Registered(env.ires.Objc(), "COMPQUERY"));
  EXPECT_FALSE(Registered(env.ires.Objc(), "SYNTHOUTPUTSINK"));
  EXPECT_EQ(fakes.OpenObjects(), 0);
  // A depth of zero means that each lock entered on the way has been left again.
  EXPECT_EQ(env.locks.Depth(), 0);
}

TEST(TtsegObject, DefaultsAndParameterChecks) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Engine env(heap);
  ASSERT_EQ(env.OpenClass(Headers()), 0u);
  // Has to be set before the object is opened, because opening fills in the defaults: pitch stays
  // at 120, while the untouched rate gets 100.
  ASSERT_EQ(env.Set("pitch", "120"), 0u);  // a value of its own is kept
  App app;
  TtsEgCallbacks cb = app.Callbacks();
  ASSERT_EQ(env.eg->ObjOpen(env.cls, env.ires.Handle(), &cb, &app, nullptr, &env.obj), 0u);
  const std::pair<const char *, const char *> defaults[] = {
      {"pitch", "120"},   {"rate", "100"},       {"volume", "80"},
      {"waitfactor", "2"}, {"readmode", "1"},    {"markermode", "0"},
      {"infiniteloopdetectlimit", "10000"},      {"inputmimetype", ""},
      {"audiooutputbufsamples", "4096"},         {"__TAMR_alternative_esc_seq__", ""},
      {"companyname", ""}, {"applicationname", ""},
  };
  // Param() answers "<unset>" for a name that is not found, so an expected empty string still
  // proves that the parameter exists.
  for (const auto &d : defaults) EXPECT_EQ(env.Param(d.first), d.second) << d.first;

  struct Case {
    const char *name, *value;
    TAMR_ERROR expected;
  };
  // The refused values lie just outside the accepted ones: readmode takes 4 but neither 0 nor 5,
  // and waitfactor takes 0 and an empty value but not 10. A rate of 999 passes, so this check does
  // not limit it.
  const Case cases[] = {
      {"readmode", "5", 0x8120200f}, {"readmode", "0", 0x8120200f}, {"readmode", "4", 0},
      {"waitfactor", "10", 0x8120200f}, {"waitfactor", "0", 0},     {"waitfactor", "", 0},
      {"rate", "999", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(env.Set(c.name, c.value), c.expected) << c.name << "=" << c.value;
    if (c.expected != 0) {
      // A refused value must not be stored either: after readmode=5 is turned down, reading it
      // back must not give 5.
      EXPECT_NE(env.Param(c.name), c.value);
    }
  }
}

TEST(TtsegObject, ListensToEveryParameterAtHighLogLevels) {
  // The two levels lie on either side of the switch: at 4 a change to an unknown name is logged
  // too, at 3 only the change to markermode is.
  for (TAMR_U32 level : {3u, 4u}) {
    kxtest::TestHeap heap;
    kxtest::FakeComponents fakes;
    AddFakes(fakes);
    Engine env(heap, level);
    App app;
    ASSERT_EQ(env.Open(Headers(), &app), 0u);
    // Drops what opening logged, so the matches below can only come from the Set calls that
    // follow.
    env.log.Clear();
    ASSERT_EQ(env.Set("somethingelse", "x"), 0u);
    EXPECT_EQ(env.log.HasText("Parameter change: somethingelse=x"), level >= 4) << level;
    ASSERT_EQ(env.Set("markermode", "6"), 0u);
    EXPECT_TRUE(env.log.HasText("Parameter change: markermode=6")) << level;
    // Refusals come from the same listener either way.
    EXPECT_EQ(env.Set("readmode", "7"), 0x8120200fu);
  }
}

TEST(TtsegObject, StatesRefuseWhatDoesNotFit) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Engine env(heap, 4);
  App app;
  ASSERT_EQ(env.Open(Headers(), &app, kOne), 0u);
  EXPECT_EQ(env.eg->Break(env.obj), 0x81202011u);  // not speaking
  EXPECT_TRUE(env.log.HasText("TTSEG Break : not speaking"));
  // The pointer is not null, but the check value is off by one, so the answer is the bad-handle
  // code and not the wrong-state code.
  EXPECT_EQ(env.eg->Break(KX_HSAFE{&app, KX_TTSEG_OBJECT_CHECK + 1}), 0x81202008u);

  // Inside a synthesis, closing and setting the pipeline are refused.
  TAMR_ERROR closeDuring = 0, setDuring = 0, loadDuring = 0;
  // Runs inside Synthesize, so these calls re-enter the engine while it is busy. The results are
  // kept in locals and checked after the synthesis has returned.
  fakes.Get("fe/b").process = [&](int, TAMR_U32 *r) -> TAMR_ERROR {
    closeDuring = env.eg->ObjClose(env.obj);
    setDuring = env.eg->PipelineSet(env.obj, nullptr);
    KX_HSAFE h{};
    loadDuring = env.eg->ResourceLoad(env.obj, "x/none", "u", nullptr, 0, KX_HSAFE{}, &h);
    *r = KX_RESULTS_FULL;
    return 0;
  };
  // The refused calls must not disturb the run they came from: the synthesis itself still
  // succeeds.
  EXPECT_EQ(env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}), 0u);
  EXPECT_EQ(closeDuring, 0x81202011u);
  EXPECT_EQ(setDuring, 0x81202011u);
  // Loading is allowed during a synthesis; nobody owns the type.
  EXPECT_EQ(loadDuring, 0x81202014u);
  // A refusal is also published in the log, with the name of the refusing function as a value.
  const kxtest::TestLog::Public *refusal = env.log.FindPublic(KX_TTSEG_MSG_WRONG_STATE);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Value("function"), "ttseg_ObjClose");
  // Without a pipeline nothing synthesises.
  ASSERT_EQ(env.eg->PipelineSet(env.obj, nullptr), 0u);
  EXPECT_EQ(env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}), 0x81202011u);
  EXPECT_NE(env.log.FindPublic(KX_TTSEG_MSG_NO_PIPELINE), nullptr);
  EXPECT_EQ(env.locks.Depth(), 0);
}

TEST(TtsegObject, OpenFailsCleanlyOnBadArguments) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Engine env(heap);
  ASSERT_EQ(env.OpenClass(Headers()), 0u);
  // Starts out non-null, so the null check below proves that a failed open cleared the handle.
  KX_HSAFE h{&env, 5};
  EXPECT_EQ(env.eg->ObjOpen(env.cls, env.ires.Handle(), nullptr, nullptr, nullptr, nullptr), 0x81202006u);
  EXPECT_EQ(env.eg->ObjOpen(KX_HSAFE{}, env.ires.Handle(), nullptr, nullptr, nullptr, &h), 0x81202008u);
  // A pipeline that is not installed fails the open and leaves nothing.
  EXPECT_NE(env.eg->ObjOpen(env.cls, env.ires.Handle(), nullptr, nullptr, "pipeline/none", &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_FALSE(Registered(env.ires.Objc(), "TTSEG"));
  EXPECT_EQ(env.eg->ClassOpen(env.cres.Handle(), nullptr), 0x81202007u);
  EXPECT_EQ(env.eg->ClassClose(KX_HSAFE{}), 0x81202008u);
}

TEST(TtsegObject, FaultSweepOverOpenAndClose) {
  // Everything is built anew inside the body, on the heap passed in, so no state carries over from
  // one run to the next.
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::FakeComponents fakes;
    AddFakes(fakes);
    App app;
    TAMR_ERROR e;
    {
      // The inner scope makes the Engine destructor close the object, class and broker before the
      // open components are counted. The fakes and the application are declared outside it because
      // the engine uses them until then.
      Engine env(heap);
      // The error is returned, not asserted, since failing here is an expected outcome of the
      // sweep.
      e = env.Open(Headers(), &app, kOne);
      if (e == 0) {
        // Usable after the sweep's failures: a synthesis runs.
        e = env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{});
      }
      // Checked on the failure path too: an open that gives up halfway must still have left its
      // locks.
      EXPECT_EQ(env.locks.Depth(), 0);
    }
    EXPECT_EQ(fakes.OpenObjects(), 0);
    return e;
  }, 100000, true);
}
