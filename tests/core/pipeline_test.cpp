// Pipeline builder: component order and the voice-switch rule, sharing
// between pipelines, parameters, shared objects, resource routing, rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pipeline.h"
#include "fake_component.h"
#include "platform/brkcalls.h"
#include "platform/hdrpars.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/header_builder.h"

namespace {

using kxtools::HeaderBuilder;

// Builds the text of one header whose key is bs. The COMPONENTS section is written even for an
// empty list, while the other three sections appear only when they have entries. Pairs are name
// and value for parameters, name and component for objects, and URI and content type for
// resources. Results can be concatenated to give the broker several headers at once.
std::string PipelineHeader(const std::string &bs, const std::vector<std::string> &components,
                           const std::vector<std::pair<std::string, std::string>> &params = {},
                           const std::vector<std::pair<std::string, std::string>> &objects = {},
                           const std::vector<std::pair<std::string, std::string>> &resources = {}) {
  HeaderBuilder hb(bs);
  hb.Open("COMPONENTS");
  for (const auto &c : components) hb.Tag("COMPONENT", c);
  hb.Close();
  if (!params.empty()) hb.Section("PARAMETERS", params);
  if (!objects.empty()) hb.Section("OBJECTS", objects);
  if (!resources.empty()) {
    hb.Open("RESOURCES");
    for (const auto &r : resources) {
      // An empty content type leaves the attribute out altogether. ObjectsAndResources relies on
      // this to produce a tag that the open must reject.
      if (r.second.empty())
        hb.Tag("RESOURCE", r.first);
      else
        hb.Tag("RESOURCE", r.first, {{"content-type", r.second}});
    }
    hb.Close();
  }
  return hb.Build();
}

// Holds what a pipeline needs before it can open: resources, a broker class and object, and the
// list of shared objects. It keeps a reference to the heap, so the heap must be declared first and
// outlive it. The log is declared before res because OpenAll hands the log's address to res, and
// members are destroyed in reverse order.
struct Env {
  kxtest::TestHeap &heap;
  kxtest::TestLog log;
  kxtest::TestResource res;
  KxBrokerClass *cls = nullptr;
  vector *objects = nullptr;

  explicit Env(kxtest::TestHeap &h) : heap(h), res(h) {}

  // Stops at the first error and leaves the members set so far for the destructor to release,
  // which is what lets the allocation sweep fail at any step. The broker object is opened from the
  // class, so the class has to come first.
  TAMR_ERROR Open(const std::string &headers) {
    TAMR_ERROR e = res.OpenAll(&log);
    if (e) return e;
    const IBroker *t = nullptr;
    tts_kx_engbrk_GetInterface(1, &t);
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, headers.c_str()};
    if ((e = tts_kx_brk_ClassOpen(res.Handle(), t, &info, &cls)) != 0) return e;
    // The call names no FakeComponents instance, so each test creates its fakes before it opens an
    // Env. Attaching comes before the broker object is opened on the class.
    kxtest::FakeComponents::AttachCurrent(cls);
    if ((e = tts_kx_brk_ObjOpen("t", cls, &res.Record()->pBroker)) != 0) return e;
    return tts_kx_pipeline_ObjectsListOpen(heap.Engine(), &objects);
  }

  // Copes with an Open that stopped halfway by testing each member. Shared objects are unloaded
  // while the list, the broker and the resources still exist, then the list is closed, then the
  // broker object, and the class it came from goes last.
  ~Env() {
    if (objects) {
      tts_kx_pipeline_UnloadObjects(res.Handle(), objects);
      tts_kx_pipeline_ObjectsListClose(objects);
    }
    if (res.Record() && res.Record()->pBroker) tts_kx_brk_ObjClose(res.Record()->pBroker);
    // res is destroyed after this body has run, so its record must not keep a pointer to the
    // broker object closed just above.
    if (res.Record()) res.Record()->pBroker = nullptr;
    if (cls) tts_kx_brk_ClassClose(cls);
  }

  // Turns a failed lookup into the text "<unset>", so tests can compare set and missing parameters
  // in the same way.
  std::string Param(const char *name) {
    const char *v = nullptr;
    return tts_kx_paramc_ParamGetStr(res.Paramc(), name, &v) == 0 ? v : "<unset>";
  }
};

// Returns the components in pipeline order, so a single comparison checks membership, order and
// count.
std::vector<std::string> Names(const Pipeline *p) {
  std::vector<std::string> out;
  for (TAMR_U16 i = 0; i < p->count; ++i) out.push_back(p->components[i]->name);
  return out;
}

// Registers the names the headers may use. "fe/c" and "no/such" are left out because tests expect
// them not to be found, and "fe_clm" is left out too, so the test that lists it does not get a
// fake.
void AddFakes(kxtest::FakeComponents &fakes) {
  for (const char *n : {"xcoder", "pp/text_parser", "sink", "voice_switch", "fe/a", "fe/b", "obj/svc", "phonmap"})
    fakes.Add(n);
}

}  // namespace

// Each case pairs the listed components with those the pipeline should contain. In the first,
// "voice_switch" is inserted directly after "xcoder". It is not added when only "sink" follows,
// when the header already lists one, when "xcoder" comes last, or when there is no "xcoder" at
// all.
TEST(Pipeline, VoiceSwitchInsertion) {
  struct Case {
    std::vector<std::string> components;
    std::vector<std::string> built;
  };
  const Case cases[] = {
      {{"xcoder", "pp/text_parser", "sink"}, {"xcoder", "voice_switch", "pp/text_parser", "sink"}},
      {{"xcoder", "sink"}, {"xcoder", "sink"}},
      {{"xcoder", "pp/text_parser", "voice_switch", "sink"}, {"xcoder", "pp/text_parser", "voice_switch", "sink"}},
      {{"pp/text_parser", "xcoder"}, {"pp/text_parser", "xcoder"}},  // nothing follows "xcoder"
      {{"fe/a", "fe/b"}, {"fe/a", "fe/b"}},
  };
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    kxtest::FakeComponents fakes;
    AddFakes(fakes);
    Env env(heap);
    ASSERT_EQ(env.Open(PipelineHeader("pipeline/p", c.components)), 0u);
    Pipeline *p = nullptr;
    // Starts at 7 so that the 0 checked below must have been written by the open.
    int reopened = 7;
    ASSERT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/p", nullptr, 0xffff, env.objects, &p, &reopened), 0u);
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(Names(p), c.built);
    // One object is open per built component, so the first case, with three listed names, must
    // have four.
    EXPECT_EQ(fakes.OpenObjects(), (int)c.built.size());
    EXPECT_EQ(env.Param("pipeline"), "pipeline/p");
    // The header sets no "vopversion", so this value is a default supplied by the open.
    EXPECT_EQ(env.Param("vopversion"), "0.0.0");
    EXPECT_EQ(tts_kx_pipeline_ObjClose(p), 0u);
    EXPECT_EQ(fakes.OpenObjects(), 0);
  }
}

// A build without a voice-switch component (its row a stand-in) opens the
// transcoder's pipeline as listed instead of failing on the missing switch.
TEST(Pipeline, WithoutAVoiceSwitchTheTranscodersPipelineOpensAsListed) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  for (const char *n : {"xcoder", "pp/text_parser", "sink"}) fakes.Add(n);
  fakes.AddNotBuilt("voice_switch");
  Env env(heap);
  ASSERT_EQ(env.Open(PipelineHeader("pipeline/p", {"xcoder", "pp/text_parser", "sink"})), 0u);
  Pipeline *p = nullptr;
  int reopened = 7;
  ASSERT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/p", nullptr, 0xffff, env.objects, &p, &reopened), 0u);
  EXPECT_EQ(Names(p), (std::vector<std::string>{"xcoder", "pp/text_parser", "sink"}));
  // Three objects for three listed names: no fourth one was opened for the switch.
  EXPECT_EQ(fakes.OpenObjects(), 3);
  EXPECT_EQ(tts_kx_pipeline_ObjClose(p), 0u);
}

// Opens a second pipeline with the first as its predecessor. Components of the same name are taken
// over instead of being opened again, and they stay open until the last pipeline holding them is
// closed.
TEST(Pipeline, SharedComponentsAreReopenedNotOpened) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  // Sharing must not depend on a component offering a reopen call, so one of them goes without.
  fakes.Get("fe/b").withReopen = false;
  Env env(heap);
  // Both headers list the same components, so the second pipeline can take all of them from the
  // first. The parameters differ, which shows which header's value is in force after the switch.
  ASSERT_EQ(env.Open(PipelineHeader("pipeline/one", {"xcoder", "fe/a", "fe/b", "sink"},
                                    {{"audiooutputmimetype", "audio/L16;rate=22050"}, {"rate", "1"}}) +
                     PipelineHeader("pipeline/two", {"xcoder", "fe/a", "fe/b", "sink"},
                                    {{"audiooutputmimetype", "text/plain"}, {"rate", "2"}, {"vopversion", "1.2.3"}})),
            0u);
  Pipeline *one = nullptr, *two = nullptr;
  int reopened = 0;
  ASSERT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/one", nullptr, 0xffff, env.objects, &one, &reopened),
            0u);
  EXPECT_EQ(env.Param("audiooutputmimetype"), "audio/L16;rate=22050");
  // Drops the ObjOpen calls made for the first pipeline; otherwise the zero count below would
  // fail.
  fakes.ClearCalls();
  // A switch: parameters beginning with "audiooutput" are skipped.
  ASSERT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/two", one, 2, env.objects, &two, &reopened), 0u);
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(fakes.Count("ObjOpen xcoder") + fakes.Count("ObjOpen fe/a") + fakes.Count("ObjOpen sink"), 0);
  EXPECT_EQ(fakes.Count("ObjReopen xcoder"), 1);
  EXPECT_EQ(fakes.Count("ObjReopen voice_switch"), 1);  // taken over with xcoder
  EXPECT_EQ(fakes.Count("ObjReopen fe/b"), 0);          // offers no reopen; still shared
  // With the switch inserted, both pipelines are "xcoder", "voice_switch", "fe/a", "fe/b", "sink",
  // so index 3 is "fe/b", the component without a reopen. The same pointer in both proves it is
  // shared.
  EXPECT_EQ(two->components[3], one->components[3]);
  // The second header asks for "text/plain", yet the first pipeline's value stays, while "rate"
  // below does change.
  EXPECT_EQ(env.Param("audiooutputmimetype"), "audio/L16;rate=22050");
  EXPECT_EQ(env.Param("rate"), "2");
  EXPECT_EQ(env.Param("vopversion"), "1.2.3");
  EXPECT_EQ(tts_kx_pipeline_ObjClose(one), 0u);
  // All five components, the four listed and the switch, survive the first close because the
  // second pipeline still holds them.
  EXPECT_EQ(fakes.OpenObjects(), 5);
  ASSERT_EQ(tts_kx_pipeline_ObjReopen(two), 0u);
  EXPECT_EQ(env.Param("pipeline"), "pipeline/two");
  EXPECT_EQ(tts_kx_pipeline_ObjClose(two), 0u);
  // The second close drops the last hold on each component, so the count goes from 5 to 0.
  EXPECT_EQ(fakes.OpenObjects(), 0);
  EXPECT_EQ(tts_kx_pipeline_ObjClose(nullptr), KX_PIPELINE_ERR_NULL_ARG);
}

// Covers shared objects and the routing of resources to components by content type. One RESOURCE
// tag has no content type and one has a type no component accepts, so the open fails, but only
// after the remaining tags have been handled.
TEST(Pipeline, ObjectsAndResources) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  // "text/plai" is a proper prefix of "text/plain", and "fe/a" is listed before "fe/b". A match on
  // the prefix alone would send the resource to the wrong component, and the counts for "fe/b"
  // below would fail.
  fakes.Get("fe/a").resourceTypes = {"text/plai"};
  fakes.Get("fe/b").resourceTypes = {"application/x-dict", "text/plain"};
  Env env(heap);
  ASSERT_EQ(env.Open(PipelineHeader("pipeline/p", {"fe/a", "fe/b"}, {},
                                    {{"SVC", "obj/svc"}, {"PHONMAP", "phonmap"}},
                                    {{"data/one", "text/plain;charset=utf-8"},
                                     {"data/none", ""},
                                     {"data/two", "application/x-dict"},
                                     {"data/orphan", "audio/x-none"}})),
            0u);
  Pipeline *p = nullptr;
  int reopened = 0;
  EXPECT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/p", nullptr, 0xffff, env.objects, &p, &reopened),
            KX_PIPELINE_ERR_FORMAT);
  EXPECT_EQ(p, nullptr);
  // The resources after the bad tag were still routed, then the open failed.
  EXPECT_EQ(fakes.Count("ResourceLoad fe/b text/plain;charset=utf-8 data/one"), 1);
  EXPECT_EQ(fakes.Count("ResourceLoad fe/b application/x-dict data/two"), 1);
  // The flags are collected over the whole log, so neither the order of the messages nor others
  // between them matter. The second one must also carry the content type of "data/orphan".
  bool saw16095 = false, saw16077 = false;
  for (const auto &m : env.log.Publics()) {
    saw16095 |= m.id == 16095;
    saw16077 |= m.id == 16077 && m.Value("contentType") == "audio/x-none";
  }
  EXPECT_TRUE(saw16095);
  EXPECT_TRUE(saw16077);
  // The shared objects stay registered until unloaded.
  KxObjcEntry *entry = nullptr;
  // A successful lookup is paired with a release, so the test keeps no hold on the object when the
  // list is unloaded.
  ASSERT_EQ(tts_kx_objc_GetObject(env.res.Objc(), "SVC", &entry), 0u);
  tts_kx_objc_ReleaseObject(env.res.Objc(), "SVC");
  // The two objects left are "obj/svc" and "phonmap"; "fe/a" and "fe/b" were closed when the open
  // failed.
  EXPECT_EQ(fakes.OpenObjects(), 2);
  EXPECT_EQ(tts_kx_pipeline_UnloadObjects(env.res.Handle(), env.objects), 0u);
  EXPECT_EQ(fakes.OpenObjects(), 0);
  // Unloading also removes the name from the registry, so the same lookup now fails.
  EXPECT_NE(tts_kx_objc_GetObject(env.res.Objc(), "SVC", &entry), 0u);
}

// Checks how a component is found by content type and by name, and that a loaded resource is given
// back to the component that loaded it.
TEST(Pipeline, RoutingAndUnload) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  fakes.Get("fe/a").resourceTypes = {"text/plai"};
  fakes.Get("fe/b").resourceTypes = {"text/plain"};
  Env env(heap);
  ASSERT_EQ(env.Open(PipelineHeader("pipeline/p", {"fe/a", "fe/b"})), 0u);
  Pipeline *p = nullptr;
  ASSERT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/p", nullptr, 0xffff, env.objects, &p, nullptr), 0u);
  PipelineComponent *owner = nullptr;
  // Only the part before ';' takes part in the match, so the charset does not matter. "fe/a" is
  // passed over because its "text/plai" is shorter than "text/plain".
  EXPECT_EQ(tts_kx_pipeline_FindResourceOwner(p, "text/plain;charset=utf-8", &owner), 0u);
  EXPECT_STREQ(owner->name, "fe/b");
  // Extra characters count when no ';' separates them: "text/plainx" matches neither component's
  // type.
  EXPECT_EQ(tts_kx_pipeline_FindResourceOwner(p, "text/plainx", &owner), KX_PIPELINE_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_pipeline_FindResourceOwner(p, "", &owner), KX_PIPELINE_ERR_INVALID_ARG);
  KX_HSAFE res{};
  ASSERT_EQ(tts_kx_pipeline_ResourceLoad(p, 0, "text/plain", nullptr, "x", 1, KX_HSAFE{}, &res), 0u);
  // The URI argument was null, so the recorded call ends with a space and nothing after it.
  EXPECT_EQ(fakes.Count("ResourceLoad fe/b text/plain "), 1);
  // Unload receives only the handle, so the pipeline itself has to work out that "fe/b" owns the
  // resource.
  EXPECT_EQ(tts_kx_pipeline_ResourceUnload(p, res), 0u);
  EXPECT_EQ(fakes.Count("ResourceUnload fe/b"), 1);
  // This handle did not come from a load. The mask keeps the low 13 bits of the result, so the
  // test does not depend on what the upper bits hold.
  EXPECT_EQ(tts_kx_pipeline_ResourceUnload(p, KX_HSAFE{&heap, 1}) & 0x1fff, 0x008u);
  EXPECT_EQ(tts_kx_pipeline_Find(p, "fe/a", &owner), 0u);
  EXPECT_EQ(tts_kx_pipeline_Find(p, "fe/c", &owner), KX_PIPELINE_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_pipeline_ObjClose(p), 0u);
}

// Runs five opens that must fail, all on the same Env, and checks that none of them leaves a
// component open.
TEST(Pipeline, BadHeadersAndRollback) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  // Makes "fe/b" fail at its own open. It is last in the rollback header, so "fe/a" and "sink" are
  // already open and have to be closed again.
  fakes.Get("fe/b").objOpenResult = 0x89b0200a;
  Env env(heap);
  // A tag other than COMPONENT inside the section is a format error, even when the name it carries
  // is a registered component.
  HeaderBuilder wrongTag("pipeline/wrongtag");
  wrongTag.Open("COMPONENTS").Tag("COMPONENT", "fe/a").Tag("MODULE", "fe/b").Close();
  HeaderBuilder empty("pipeline/empty");
  empty.Open("COMPONENTS").Tag("COMPONENT", "").Close();
  // All headers go in through one Open call. "pipeline/nocomponents" has no COMPONENTS section at
  // all, unlike "pipeline/empty", whose section holds a tag with an empty name.
  ASSERT_EQ(env.Open(PipelineHeader("pipeline/rollback", {"fe/a", "sink", "fe/b"}) + wrongTag.Build() +
                     empty.Build() + HeaderBuilder("pipeline/nocomponents").Build() +
                     PipelineHeader("pipeline/unknown", {"fe/a", "no/such"})),
            0u);
  Pipeline *p = nullptr;
  // The code the component returned must reach the caller unchanged instead of being replaced by a
  // pipeline error.
  EXPECT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/rollback", nullptr, 0xffff, env.objects, &p, nullptr),
            0x89b0200au);
  EXPECT_EQ(fakes.OpenObjects(), 0);  // fe/a and sink closed again
  EXPECT_EQ(fakes.Count("ObjClose fe/a"), 1);
  EXPECT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/wrongtag", nullptr, 0xffff, env.objects, &p, nullptr),
            KX_PIPELINE_ERR_FORMAT);
  EXPECT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/empty", nullptr, 0xffff, env.objects, &p, nullptr),
            KX_PIPELINE_ERR_FORMAT);
  // Only failure is required here; the exact code is left open.
  EXPECT_NE(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/nocomponents", nullptr, 0xffff, env.objects, &p,
                                    nullptr),
            0u);
  EXPECT_EQ(tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/unknown", nullptr, 0xffff, env.objects, &p, nullptr),
            KX_BRK_ERR_NOT_REGISTERED);
  EXPECT_EQ(fakes.OpenObjects(), 0);
  std::vector<TAMR_U32> ids;
  for (const auto &m : env.log.Publics()) ids.push_back(m.id);
  // Each id must appear at least once over all five attempts. Which attempt logged it, and how
  // often, is not checked.
  for (TAMR_U32 id : {16001u, 16091u, 16092u, 16072u})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

// Repeats a complete open and close while allocations fail, to show that every way out releases
// what was taken.
TEST(Pipeline, OpenSurvivesEveryFailedAllocation) {
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  fakes.Get("fe/b").resourceTypes = {"text/plain"};
  // The header has parameters, a shared object and a resource as well as components, so the sweep
  // reaches the allocations of each of these stages.
  const std::string text = PipelineHeader("pipeline/p", {"xcoder", "fe/a", "fe/b", "sink"}, {{"x", "1"}},
                                          {{"SVC", "obj/svc"}}, {{"data/one", "text/plain"}});
  // Above log level 1 the pipeline keeps statistics with their labels.
  for (TAMR_U32 level : {0u, 2u}) {
    SCOPED_TRACE(level);
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          // Env lives inside the callback, so its destructor runs before the callback returns, on
          // failure as well as on success. The fakes live outside, so anything a run left open
          // would still show in the count after the sweep.
          Env env(heap);
          // The level is set before anything is opened, so it applies to the whole run.
          env.log.SetLevel(level);
          TAMR_ERROR e = env.Open(text);
          // A failure while the environment is being built counts as a result of the run too, and
          // the destructor clears up the partial state.
          if (e) return e;
          Pipeline *p = nullptr;
          e = tts_kx_pipeline_ObjOpen(env.res.Handle(), "pipeline/p", nullptr, 0xffff, env.objects, &p, nullptr);
          if (e == 0) {
            tts_kx_pipeline_ObjClose(p);
            EXPECT_EQ(fakes.OpenObjects(), 1);  // the shared object stays until it is unloaded
          }
          return e;
        },
        100000, true);
    EXPECT_EQ(fakes.OpenObjects(), 0);
  }
}

namespace {

// A header tag map as the nested pipeline's user reads it.
zmitmap *TagMap(kxtest::TestHeap &heap, const std::string &text) {
  zmitmap *map = nullptr;
  vector *maps = nullptr;
  EXPECT_EQ(tts_kx_hdrpars_ReadHeaderText(heap.Engine(), text.c_str(), &map, &maps), 0u);
  return map;
}

}  // namespace

// Shows where a nested pipeline differs from an ordinary one: it is opened from a tag map, inserts
// no voice switch, sets no default "vopversion" and leaves the "pipeline" parameter alone.
TEST(NestedPipeline, PlacesComponentsAsListedAndKeepsParameters) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  fakes.Get("fe/b").resourceTypes = {"application/x-rules"};
  Env env(heap);
  // The broker gets only an unrelated header, because the nested pipeline's own header is passed
  // in as a map.
  ASSERT_EQ(env.Open(HeaderBuilder("voice/x").Build()), 0u);
  zmitmap *map = TagMap(heap, PipelineHeader("clc/fe/ger", {"xcoder", "pp/text_parser", "sink", "fe/b"},
                                             {{"audiooutputmimetype", "x"}, {"extraesclang", "1"}}, {},
                                             {{"rules", "application/x-rules;loader=broker"}}));
  ASSERT_NE(map, nullptr);
  // Set beforehand to show that opening the nested pipeline does not replace the main pipeline's
  // name.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.res.Paramc(), "pipeline", "pipeline/main"), 0u);
  Pipeline *p = nullptr;
  // Without "langcode" the broker-loaded resource fails quietly (its result is not checked).
  ASSERT_EQ(tts_kx_clcpipeline_ObjOpen(env.res.Handle(), map, nullptr, env.objects, &p, nullptr), 0u);
  // An ordinary pipeline would gain a "voice_switch" after "xcoder" for this list, as the first
  // case of VoiceSwitchInsertion shows.
  EXPECT_EQ(Names(p), (std::vector<std::string>{"xcoder", "pp/text_parser", "sink", "fe/b"}));
  EXPECT_EQ(env.Param("audiooutputmimetype"), "x");
  EXPECT_EQ(env.Param("clcpreventhlpactivate"), "<unset>");
  EXPECT_EQ(env.Param("vopversion"), "<unset>");
  EXPECT_EQ(env.Param("pipeline"), "pipeline/main");
  EXPECT_EQ(fakes.Count("ResourceLoad fe/b application/x-rules;loader=broker rules"), 0);
  // With "langcode" the URI becomes a composed data broker string.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.res.Paramc(), "langcode", "ger"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.res.Paramc(), "fedataprefix", "FE/"), 0u);
  KX_HSAFE res{};
  // "fedataprefix" and the URI are joined and lowercased: "FE/" and "Rules" reach the component as
  // "fe/rules".
  EXPECT_EQ(tts_kx_clcpipeline_ResourceLoad(p, 0, "application/x-rules;loader=broker", "Rules", nullptr, 0,
                                            KX_HSAFE{}, &res),
            0u);
  EXPECT_EQ(fakes.Count("ResourceLoad fe/b application/x-rules;loader=broker fe/rules"), 1);
  // Leaves only the close calls in the record, so the whole list can be compared.
  fakes.ClearCalls();
  EXPECT_EQ(tts_kx_clcpipeline_ObjClose(p), 0u);
  // Components close in the reverse of their listed order, so a later one can still rely on those
  // before it while it closes.
  EXPECT_EQ(fakes.Calls(), (std::vector<std::string>{"ObjClose fe/b", "ObjClose sink", "ObjClose pp/text_parser",
                                                     "ObjClose xcoder"}));
  tts_kx_hdrpars_FreeHeader(map);

  zmitmap *noBs = nullptr;
  ASSERT_EQ(tts_kx_hdrpars_CreateSurrogateTagMap(heap.Engine(), "", "f", &noBs), 0u);
  EXPECT_EQ(tts_kx_clcpipeline_ObjOpen(env.res.Handle(), noBs, nullptr, env.objects, &p, nullptr),
            KX_CLCPIPELINE_ERR_INVALID_ARG);
  tts_kx_hdrpars_FreeHeader(noBs);
  // This map has a key but no COMPONENTS section, which is reported as not found, a different
  // error from the one for the map above.
  zmitmap *noComponents = TagMap(heap, HeaderBuilder("clc/empty").Build());
  EXPECT_EQ(tts_kx_clcpipeline_ObjOpen(env.res.Handle(), noComponents, nullptr, env.objects, &p, nullptr),
            KX_CLCPIPELINE_ERR_NOT_FOUND);
  tts_kx_hdrpars_FreeHeader(noComponents);
  EXPECT_EQ(tts_kx_clcpipeline_ObjClose(nullptr), KX_CLCPIPELINE_ERR_NULL_ARG);
}

// A nested pipeline takes over components from the one before it, even when the two lists only
// partly overlap.
TEST(NestedPipeline, SharesWithThePreviousNestedPipeline) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Env env(heap);
  ASSERT_EQ(env.Open(HeaderBuilder("voice/x").Build()), 0u);
  zmitmap *a = TagMap(heap, PipelineHeader("clc/a", {"fe/a", "fe/b"}, {}, {{"PHONMAP", "phonmap"}}));
  // Only "fe/b" is in both lists, at index 1 in the first and index 0 in the second.
  zmitmap *b = TagMap(heap, PipelineHeader("clc/b", {"fe/b", "sink"}));
  Pipeline *pa = nullptr, *pb = nullptr;
  ASSERT_EQ(tts_kx_clcpipeline_ObjOpen(env.res.Handle(), a, nullptr, env.objects, &pa, nullptr), 0u);
  KxObjcEntry *entry = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(env.res.Objc(), "PHONMAP", &entry), 0u);
  EXPECT_EQ(entry->object.u8Kind, 1);  // the nested pipeline asks every object for version 1
  tts_kx_objc_ReleaseObject(env.res.Objc(), "PHONMAP");
  int reopened = 0;
  ASSERT_EQ(tts_kx_clcpipeline_ObjOpen(env.res.Handle(), b, pa, env.objects, &pb, &reopened), 0u);
  EXPECT_EQ(reopened, 1);
  // Components are matched by name and not by position.
  EXPECT_EQ(pb->components[0], pa->components[1]);
  // The first pipeline closes while the second still uses "fe/b", so this close must give up only
  // its own hold.
  EXPECT_EQ(tts_kx_clcpipeline_ObjClose(pa), 0u);
  EXPECT_EQ(tts_kx_clcpipeline_ObjClose(pb), 0u);
  // The "phonmap" object belongs to the list and not to either pipeline, so the count below
  // reaches 0 only after this unload.
  EXPECT_EQ(tts_kx_clcpipeline_UnloadObjects(env.res.Handle(), env.objects), 0u);
  EXPECT_EQ(fakes.OpenObjects(), 0);
  tts_kx_hdrpars_FreeHeader(a);
  tts_kx_hdrpars_FreeHeader(b);
}

// A nested header that lists the converter "CLM" while a component of the
// nested pipeline registers a converter of its own under that name (as the
// database initialiser does) and unregisters it when it closes: unloading
// still closes the converter the list loaded (the test heap reports it
// otherwise), and a name the component still holds stays its own.
TEST(NestedPipeline, UnloadClosesTheListedObjectAComponentReplacedInTheRegistry) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  AddFakes(fakes);
  Env env(heap);
  // The component's own converter: only its owner may close it.
  static int ownCloses = 0;
  ownCloses = 0;
  IPipelineModule own{};
  own.pfObjClose = [](KX_HSAFE) -> TAMR_ERROR {
    ++ownCloses;
    return 0;
  };
  const KxObjcObject ownConverter{KX_OBJC_KIND_INTERFACE, &own, KX_HSAFE{&own, 7}, 0};
  // The closing hook captures this by reference, so the loop can change what the component does
  // without installing the hook again.
  bool unregisterAtClose = true;
  // Runs while "fe/a" is being opened. The listed "CLM" is already registered by then, so this
  // registration takes over the name, as the pointer check in the loop confirms.
  fakes.Get("fe/a").objOpened = [&](KX_HRESOURCE) {
    EXPECT_EQ(tts_kx_objc_RegisterObject(env.res.Objc(), "CLM", &ownConverter), 0u);
  };
  fakes.Get("fe/a").objClosing = [&]() {
    if (unregisterAtClose) {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(env.res.Objc(), "CLM"), 0u);
    }
  };
  ASSERT_EQ(env.Open(HeaderBuilder("voice/x").Build()), 0u);
  // "fe_clm" is not one of the fakes, so OpenObjects says nothing about it; the loop watches the
  // heap's live blocks instead.
  zmitmap *map = TagMap(heap, PipelineHeader("clc/ged", {"fe/a"}, {}, {{"CLM", "fe_clm"}}));
  ASSERT_NE(map, nullptr);
  for (bool unregisters : {true, false}) {
    SCOPED_TRACE(unregisters ? "the component unregisters the name" : "the component keeps the name");
    unregisterAtClose = unregisters;
    Pipeline *p = nullptr;
    ASSERT_EQ(tts_kx_clcpipeline_ObjOpen(env.res.Handle(), map, nullptr, env.objects, &p, nullptr), 0u);
    KxObjcEntry *entry = nullptr;
    ASSERT_EQ(tts_kx_objc_GetObject(env.res.Objc(), "CLM", &entry), 0u);
    EXPECT_EQ(entry->object.pInterface, &own);
    tts_kx_objc_ReleaseObject(env.res.Objc(), "CLM");
    EXPECT_EQ(tts_kx_clcpipeline_ObjClose(p), 0u);
    // Taken after the pipeline has closed, so a drop below this number comes from the unload
    // alone.
    const size_t before = heap.LiveBlocks();
    EXPECT_EQ(tts_kx_clcpipeline_UnloadObjects(env.res.Handle(), env.objects), 0u);
    EXPECT_LT(heap.LiveBlocks(), before);  // the listed converter is gone
    // A second unload closes nothing twice.
    EXPECT_EQ(tts_kx_clcpipeline_UnloadObjects(env.res.Handle(), env.objects), 0u);
    // The component's converter must not be closed by the list in either round, even though it was
    // registered under the listed name.
    EXPECT_EQ(ownCloses, 0);
    // In the first round the component removed the name itself, so the lookup fails. In the second
    // the name must still lead to the component's converter after both unloads.
    const bool held = tts_kx_objc_GetObject(env.res.Objc(), "CLM", &entry) == 0;
    EXPECT_EQ(held, !unregisters);
    if (held) {
      EXPECT_EQ(entry->object.pInterface, &own);
      tts_kx_objc_ReleaseObject(env.res.Objc(), "CLM");
      // Removes the entry by hand because it points at the local variable own, which is destroyed
      // before env is.
      EXPECT_EQ(tts_kx_objc_UnregisterObject(env.res.Objc(), "CLM"), 0u);
    }
  }
  tts_kx_hdrpars_FreeHeader(map);
}
