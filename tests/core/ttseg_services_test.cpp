// Engine object services: Speak, resources routed through the pipeline and
// the alternative escape sequence that becomes a rewrite rule.
#include "ttseg_fixture.h"
#include "platform/inet.h"

namespace {

using ttsegtest::App;
using ttsegtest::Engine;
using ttsegtest::PipelineHeader;

const char *const kP = "pipeline/p";
constexpr const char *kRett = "application/x-parlovane-rettt+text";

}  // namespace

TEST(TtsegServices, SpeakTakesInputOfTheGivenType) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  std::string inputType;
  // The script below is installed before the engine exists and reaches it through this pointer,
  // which is set before a synthesis can call the script.
  Engine *envp = nullptr;
  fakes.Add("a").processStart = [&](KX_HSAFE) -> TAMR_ERROR {
    inputType = envp->Param("inputmimetype");
    return 0;
  };
  Engine env(heap);
  envp = &env;
  App app;
  app.input = "text";
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a"}), &app, kP), 0u);
  // With no URI the text is pulled from the application and only its type is given here. The type
  // stands in inputmimetype just for this request, which is why the component reads it in
  // processStart and not the test afterwards.
  EXPECT_EQ(env.eg->Speak(env.obj, nullptr, "text/plain;charset=utf-16", KX_HSAFE{}), 0u);
  EXPECT_EQ(inputType, "text/plain;charset=utf-16");
  EXPECT_EQ(env.Param("inputmimetype"), "");  // taken back after the request
  EXPECT_GT(app.inputCalls, 0);
  // Without the internet service a URI cannot be fetched.
  EXPECT_EQ(env.eg->Speak(env.obj, "http://x/y", nullptr, KX_HSAFE{}), 0x81202001u);
  EXPECT_NE(env.log.FindPublic(KX_TTSEG_MSG_NO_INET), nullptr);
  EXPECT_EQ(env.eg->Break(env.obj), 0x81202011u);  // idle again
}

TEST(TtsegServices, ResourcesAreRoutedThroughThePipeline) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  fakes.Add("b").resourceTypes = {"application/x-dict"};
  Engine env(heap);
  App app;
  ASSERT_EQ(env.OpenClass(PipelineHeader(kP, {"a", "b"})), 0u);
  TtsEgCallbacks cb = app.Callbacks();
  // The pipeline name is null, so the object opens without a pipeline and the calls made before
  // PipelineSet can be tested.
  ASSERT_EQ(env.eg->ObjOpen(env.cls, env.ires.Handle(), &cb, &app, nullptr, &env.obj), 0u);
  // The non-null start value shows that a failed load clears the handle; it is set again before
  // each refused case for the same reason.
  KX_HSAFE h{&app, 1};
  const char data[] = "dict";
  // No pipeline yet.
  EXPECT_EQ(env.eg->ResourceLoad(env.obj, "application/x-dict", nullptr, data, 4, KX_HSAFE{}, &h), 0x81202011u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(env.eg->ResourceEnable(env.obj, h), 0x81202011u);
  ASSERT_EQ(env.eg->PipelineSet(env.obj, kP), 0u);
  // Arguments the engine object refuses itself, before any component sees
  // them: something to load is a URI or data of at least one byte.
  struct Refused {
    const char *what;
    const char *type;
    const char *uri;
    const void *data;
    TAMR_U32 size;
  };
  // An empty URI counts as no URI and data of size 0 as no data, so neither makes up for the
  // other. A size with a null data pointer is refused as well.
  const Refused refused[] = {
      {"no content type", nullptr, nullptr, data, 4},
      {"size without data", "application/x-dict", nullptr, nullptr, 4},
      {"no URI and no data", "application/x-dict", nullptr, nullptr, 0},
      {"no URI and empty data", "application/x-dict", nullptr, data, 0},
      {"empty URI and empty data", "application/x-dict", "", data, 0},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.what);
    h = KX_HSAFE{&app, 1};
    EXPECT_EQ(env.eg->ResourceLoad(env.obj, r.type, r.uri, r.data, r.size, KX_HSAFE{}, &h), 0x81202007u);
    EXPECT_EQ(h.pHandleData, nullptr);
  }
  // The logged call ends with the URI, which is empty here, hence the blank at the end of the text
  // that is counted.
  EXPECT_EQ(fakes.Count("ResourceLoad b application/x-dict "), 0);
  EXPECT_EQ(env.eg->ResourceLoad(env.obj, "application/x-dict", nullptr, data, 4, KX_HSAFE{}, nullptr),
            0x81202007u);
  // Routing goes by the bare type: "b" lists application/x-dict and still receives the type with
  // ";v=2", parameter included.
  ASSERT_EQ(env.eg->ResourceLoad(env.obj, "application/x-dict;v=2", nullptr, data, 4, KX_HSAFE{}, &h), 0u);
  EXPECT_EQ(fakes.Count("ResourceLoad b application/x-dict;v=2 "), 1);
  // The fakes offer no enable: nobody takes the handle.
  EXPECT_EQ(env.eg->ResourceEnable(env.obj, h), 0x81202008u);
  EXPECT_NE(env.log.FindPublic(KX_TTSEG_MSG_ENABLE_NOT_TAKEN), nullptr);
  // The refused enable leaves the handle valid, so it can still be unloaded, and the unload
  // reaches the component that loaded it.
  EXPECT_EQ(env.eg->ResourceUnload(env.obj, h), 0u);
  EXPECT_EQ(fakes.Count("ResourceUnload b"), 1);
  EXPECT_EQ(env.locks.Depth(), 0);
}

TEST(TtsegServices, AlternativeEscapeBecomesARewriteRule) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("a");
  // The rule travels as an ordinary resource load, so it goes to the component that lists this
  // type, here "ttt/re" and not "a".
  fakes.Add("ttt/re").resourceTypes = {kRett};
  Engine env(heap);
  App app;
  ASSERT_EQ(env.Open(PipelineHeader(kP, {"a", "ttt/re"}), &app, kP), 0u);
  // Setting this parameter loads the rule at once. The counts checked below are running totals:
  // one load after "##", one unload and two loads after "%%", then two unloads and still two loads
  // after the empty value.
  ASSERT_EQ(env.Set("__TAMR_alternative_esc_seq__", "##"), 0u);
  EXPECT_EQ(fakes.Count(std::string("ResourceLoad ttt/re ") + kRett + " __TAMR_alternative_esc_seq__"), 1);
  // A new value replaces the rule; the empty value only unloads.
  ASSERT_EQ(env.Set("__TAMR_alternative_esc_seq__", "%%"), 0u);
  EXPECT_EQ(fakes.Count("ResourceUnload ttt/re"), 1);
  EXPECT_EQ(fakes.Count(std::string("ResourceLoad ttt/re ") + kRett + " __TAMR_alternative_esc_seq__"), 2);
  ASSERT_EQ(env.Set("__TAMR_alternative_esc_seq__", ""), 0u);
  EXPECT_EQ(fakes.Count("ResourceUnload ttt/re"), 2);
  EXPECT_EQ(fakes.Count(std::string("ResourceLoad ttt/re ") + kRett + " __TAMR_alternative_esc_seq__"), 2);
}

// A pipeline whose header sets the sequence gets its rule once the pipeline
// is in place (not refused while it is being set); a second pipeline gets
// its own, the first one's rule having gone with it.
TEST(TtsegServices, AlternativeEscapeFromAPipelineHeaderLoadsOnceThePipelineIsSet) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  fakes.Add("ttt/re").resourceTypes = {kRett};
  Engine env(heap);
  App app;
  // One header text holds both pipelines. They share the component but differ in name and
  // sequence, so the switch has to load a rule again.
  const std::string headers = PipelineHeader(kP, {"ttt/re"}, {{"__TAMR_alternative_esc_seq__", "##"}}) +
                              PipelineHeader("pipeline/q", {"ttt/re"}, {{"__TAMR_alternative_esc_seq__", "%%"}});
  ASSERT_EQ(env.Open(headers, &app, kP), 0u);
  const std::string load = std::string("ResourceLoad ttt/re ") + kRett + " __TAMR_alternative_esc_seq__";
  EXPECT_EQ(fakes.Count(load), 1);
  EXPECT_EQ(env.log.FindPublic(16003), nullptr);
  ASSERT_EQ(env.eg->PipelineSet(env.obj, "pipeline/q"), 0u);
  EXPECT_EQ(fakes.Count(load), 2);
  EXPECT_EQ(env.log.FindPublic(16003), nullptr);
  // Setting the same pipeline again changes nothing.
  ASSERT_EQ(env.eg->PipelineSet(env.obj, "pipeline/q"), 0u);
  EXPECT_EQ(fakes.Count(load), 2);
}

namespace {

// A fake internet service: serves one text and counts its property maps.
struct FakeInet {
  std::string data = "fetched text";
  std::string type = "text/plain;charset=utf-8";
  int fetches = 0, frees = 0, maps = 0, destroyed = 0;
  std::string urlBase;
  // The service functions are static and ignore the handles they are given, so they find their
  // counters and texts here. A test has to set it before the first request.
  static FakeInet *self;

  // Ignores the requested name and hands out pointers into the strings of this object without
  // copying them, so type and data may be changed only between requests.
  static TAMR_ERROR Fetch(KX_HSAFE, const char *, KX_HSAFE, TAMR_U32, KX_HSAFE *fetch, const char **abs,
                          const char **type, const void **data, TAMR_U32 *size) {
    ++self->fetches;
    *fetch = KX_HSAFE{self, 1};
    *abs = "http://host/dir/file.txt";
    *type = self->type.c_str();
    *data = self->data.data();
    *size = (TAMR_U32)self->data.size();
    return 0;
  }
  static TAMR_ERROR Free(KX_HSAFE, KX_HSAFE) {
    ++self->frees;
    return 0;
  }
  static TAMR_ERROR Create(KX_HRESOURCE, KX_HSAFE *map) {
    ++self->maps;
    *map = KX_HSAFE{self, 2};
    return 0;
  }
  // Ignores the map to be copied and counts as a creation, so maps can be compared with destroyed
  // whichever way a map was made.
  static TAMR_ERROR Clone(KX_HRESOURCE, KX_HSAFE, KX_HSAFE *map) { return Create(KX_HRESOURCE{}, map); }
  static TAMR_ERROR Set(KX_HSAFE, const char *name, const KxInetValue *v) {
    if (std::string(name) == "inet.urlBase" && v->type == KX_INET_VALUE_STRING)
      self->urlBase = static_cast<const char *>(v->value);
    return 0;
  }
  static TAMR_ERROR Destroy(KX_HSAFE) {
    ++self->destroyed;
    return 0;
  }
};
FakeInet *FakeInet::self = nullptr;

IInetspi FakeInetTable() {
  IInetspi t{};
  t.InetFetch = FakeInet::Fetch;
  t.InetFetchFree = FakeInet::Free;
  t.MapCreate = FakeInet::Create;
  t.MapClone = FakeInet::Clone;
  t.MapSetProperty = FakeInet::Set;
  t.MapDestroy = FakeInet::Destroy;
  return t;
}
// Has static storage because the registered object refers to this table by pointer; the table must
// stay valid as long as the service is registered.
const IInetspi kFakeInetTable = FakeInetTable();

}  // namespace

TEST(TtsegServices, SpeakFetchesAUriThroughTheInternetService) {
  kxtest::TestHeap heap;
  kxtest::FakeComponents fakes;
  FakeInet inet;
  FakeInet::self = &inet;
  Engine *envp = nullptr;
  bool propsSeen = false;
  std::string inputType;
  fakes.Add("a").processStart = [&](KX_HSAFE) -> TAMR_ERROR {
    // The property object is there only during the request, so it is looked up from inside the
    // synthesis. It is released only after a successful lookup, to keep the two calls paired.
    KxObjcEntry *entry = nullptr;
    propsSeen = tts_kx_objc_GetObject(envp->ires.Objc(), "INETPROPERTIES", &entry) == 0;
    if (propsSeen) tts_kx_objc_ReleaseObject(envp->ires.Objc(), "INETPROPERTIES");
    inputType = envp->Param("inputmimetype");
    return 0;
  };
  Engine env(heap);
  envp = &env;
  App app;
  ASSERT_EQ(env.OpenClass(PipelineHeader(kP, {"a"})), 0u);
  KxObjcObject rec{1, &kFakeInetTable, KX_HSAFE{&inet, 9}, 0};
  ASSERT_EQ(tts_kx_objc_RegisterObject(env.ires.Objc(), "INET", &rec), 0u);
  TtsEgCallbacks cb = app.Callbacks();
  ASSERT_EQ(env.eg->ObjOpen(env.cls, env.ires.Handle(), &cb, &app, kP, &env.obj), 0u);

  EXPECT_EQ(env.eg->Speak(env.obj, "file.txt", nullptr, KX_HSAFE{}), 0u);
  EXPECT_EQ(inet.fetches, 1);
  EXPECT_EQ(inet.frees, 1);
  EXPECT_EQ(inet.maps, 1);
  EXPECT_EQ(inet.destroyed, 1);
  // The base is the absolute address reported by the fetch, not the relative name given to Speak.
  EXPECT_EQ(inet.urlBase, "http://host/dir/file.txt");
  EXPECT_TRUE(propsSeen);
  EXPECT_EQ(inputType, "text/plain;charset=utf-8");  // the fetched type
  KxObjcEntry *entry = nullptr;
  EXPECT_NE(tts_kx_objc_GetObject(env.ires.Objc(), "INETPROPERTIES", &entry), 0u);

  inet.data.clear();
  EXPECT_EQ(env.eg->Speak(env.obj, "empty.txt", nullptr, KX_HSAFE{}), 0x81202800u);
  inet.data = "x";
  // With no type from the fetch, the one passed to Speak is used; when that is null too, the
  // request ends with 0x81203d22.
  inet.type.clear();
  EXPECT_EQ(env.eg->Speak(env.obj, "untyped", nullptr, KX_HSAFE{}), 0x81203d22u);
  EXPECT_EQ(env.eg->Speak(env.obj, "untyped", "text/plain;charset=utf-8", KX_HSAFE{}), 0u);
  // This holds after the refused requests too: those paths also give back their fetch and any map
  // they made.
  EXPECT_EQ(inet.fetches, inet.frees);
  EXPECT_EQ(inet.maps, inet.destroyed);
  ASSERT_EQ(env.CloseObject(), 0u);
  EXPECT_EQ(tts_kx_objc_UnregisterObject(env.ires.Objc(), "INET"), 0u);
}
