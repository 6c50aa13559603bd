// The domain manager: prompt databases as resources, the stack of enabled
// domains, and the consultations.
#include <gtest/gtest.h>

#include <cstring>

#include "domain_mngr_env.h"
#include "frontend/prompts/activeprompt.h"
#include "frontend/prompts/domain.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "streams/synthstream.h"

namespace {

using aptest::DomainSpec;
using aptest::MgrEnv;

// Drives the domain manager through its function table and checks return codes, the stack string,
// parameters, log messages and trace counts. Databases go in with ResourceLoad, a domain reaches
// the stack by automatic mode, EnableDomain or a SET_DOMAIN marker, and the two consultations then
// work on a sentence held by Sent. Consult applies SET_DOMAIN markers unless OriOrth has already
// done so, a fact kept in u32OriOrthConsulted until ObjReopen. The last test repeats open and load
// with one failing allocation at a time.
constexpr TAMR_ERROR kNotSupported = 0x88e02001, kInvalid = 0x88e02007, kDuplicate = 0x88e02013,
                     kNoDatabase = 0x88e02014, kNoChunk = 0x88e02000, kNotFound = 0x88e0240d,
                     kAlreadyEnabled = 0x88e0241a;

// A sentence in heap buffers as the components hand it over: the text and
// its markers, a SYNC marker first.
struct Sent {
  MgrEnv &env;
  char *text = nullptr;
  MarkerT *markers = nullptr;
  TAMR_U16 count = 0;
  // Markers point into these strings; a deque leaves them in place as more are added, where a
  // vector could move short strings and leave the pointers dangling.
  std::deque<std::string> args;

  Sent(MgrEnv &e, const std::string &t, const std::vector<std::pair<TAMR_U32, std::pair<TAMR_U32, std::string>>> &mk)
      : env(e) {
    KxHeap *h = env.fe.Record()->pHeap;
    // Consultations get the address of text and markers and may put other buffers there, so both
    // come from the heap the front end uses.
    text = static_cast<char *>(tts_kx_heap_Alloc(h, t.size() + 1));
    std::memcpy(text, t.c_str(), t.size() + 1);
    count = (TAMR_U16)(mk.size() + 1);
    markers = static_cast<MarkerT *>(tts_kx_heap_Calloc(h, count, sizeof(MarkerT)));
    markers[0].type = MARKER_SYNC;
    // The SYNC marker spans the sentence without its terminating zero: "x ab" gives 4.
    markers[0].curLen = (TAMR_U32)t.size();
    for (size_t i = 0; i < mk.size(); ++i) {
      MarkerT &m = markers[i + 1];
      m.type = mk[i].first;
      m.curPos = m.refPos = mk[i].second.first;
      args.push_back(mk[i].second.second);
      m.arg.str = const_cast<char *>(args.back().c_str());
    }
  }
  // Frees whatever buffers the last consultation left in place, through env, so a Sent must be
  // destroyed before its environment.
  ~Sent() {
    KxHeap *h = env.fe.Record()->pHeap;
    tts_kx_heap_Free(h, text);
    tts_kx_heap_Free(h, markers);
  }
  TAMR_ERROR Consult(TAMR_S16 *shift = nullptr) {
    TAMR_S16 local = 0;
    return env.t->ConsultActivePromptDbs(env.h, &text, &markers, &count, shift ? shift : &local, env.fe.Db());
  }
  TAMR_ERROR OriOrth() { return env.t->ConsultOriOrth(env.h, &text, &markers, &count); }
  std::string Text() const { return text; }
};

std::pair<TAMR_U32, std::pair<TAMR_U32, std::string>> Mk(TAMR_U32 type, TAMR_U32 pos, const std::string &arg = "") {
  return {type, {pos, arg}};
}

TEST(DomainMngr, InterfaceAndOpen) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_domain_mngr_GetInterface(0, &table), 0u);
  EXPECT_EQ(tts_kx_domain_mngr_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_domain_mngr_GetInterface(2, &table), kNotSupported);
  // The refused version also clears the table pointer that the calls before had filled.
  EXPECT_EQ(table, nullptr);

  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  const char *const *types = nullptr;
  ASSERT_EQ(env.t->ResourceTypes(env.h, &types), 0u);
  EXPECT_STREQ(types[0], "application/x-parlovane-activeprompt-db");
  EXPECT_EQ(types[1], nullptr);
  EXPECT_EQ(env.t->ExternalDBRegister(env.h), kNotSupported);
  // The right object with a wrong check value is refused, so the pointer alone does not make a
  // handle valid.
  EXPECT_EQ(env.t->EnableDomain(KX_HSAFE{env.Object(), 1}, "x"), 0x88e02008u);
  // This call answers yes or no, so a null handle counts as no such prompt instead of giving an
  // error code.
  EXPECT_EQ(env.t->ActivePromptExists(KX_HSAFE{}, "weather::P"), 0);
}

TEST(DomainMngr, OpenNeedsTheStreamAndDatabaseObjects) {
  MgrEnv env;
  ASSERT_EQ(env.OpenEnv(), 0u);
  ASSERT_EQ(tts_kx_objc_UnregisterObject(env.fe.Record()->pObjc, "SYNTHSTREAM"), 0u);
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_domain_mngr_GetInterface(1, &table), 0u);
  const IDomain_Mngr *t = static_cast<const IDomain_Mngr *>(table);
  KX_HSAFE h{};
  EXPECT_NE(t->ObjOpen(KX_HSAFE{}, env.fe.Handle(), &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  // Put it back for the surroundings' own close.
  const ISynthStream *ss = nullptr;
  ASSERT_EQ(tts_kx_synthstream_GetInterface(1, &ss), 0u);
  KxObjcObject o{KX_OBJC_KIND_INTERFACE, ss, KX_HSAFE{}, 0};
  ASSERT_EQ(tts_kx_objc_RegisterObject(env.fe.Record()->pObjc, "SYNTHSTREAM", &o), 0u);
}

TEST(DomainMngr, ResourcesLoadIntoTheirDomains) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  kxtools::ApdbSpec a = DomainSpec("weather");
  a.attributes.emplace_back("TNType", "date");
  KX_HSAFE first{}, second{};
  ASSERT_EQ(env.Load(a, KX_DOMAIN_MNGR_CONTENT_TYPE, "one", &first), 0u);
  EXPECT_EQ(first.u32Check, 316u);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(env.Object()->pDomains), 1u);
  EXPECT_EQ(env.Param("domainmngrtntypes"), "date|");
  // The same name in the same domain is refused; another name is added,
  // and automatic mode enables the domain once.
  EXPECT_EQ(env.Load(DomainSpec("weather"), KX_DOMAIN_MNGR_CONTENT_TYPE, "one"), kDuplicate);
  ASSERT_EQ(env.Load(DomainSpec("weather"), std::string(KX_DOMAIN_MNGR_CONTENT_TYPE) + ";mode=automatic", "two",
                     &second),
            0u);
  EXPECT_EQ(env.Stack(), "weather|");
  EXPECT_EQ(env.Object()->u32AutomaticCount, 1u);
  ASSERT_EQ(env.Load(DomainSpec("travel"), KX_DOMAIN_MNGR_CONTENT_TYPE, "three"), 0u);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(env.Object()->pDomains), 2u);
  EXPECT_EQ(env.fe.log.CountPublic(47004) + env.fe.log.CountPublic(47005), 0u);

  // Enable and disable of a loaded database.
  EXPECT_EQ(env.t->ResourceEnable(env.h, first), kAlreadyEnabled);
  // Loading had left the database enabled, so the first disable succeeds and the second finds
  // nothing to take away.
  EXPECT_EQ(env.t->ResourceDisable(env.h, first), 0u);
  EXPECT_EQ(env.t->ResourceDisable(env.h, first), kNotFound);
  EXPECT_EQ(env.t->ResourceEnable(env.h, first), 0u);

  // Unloading the first database takes the automatic entry away; the
  // domain record stays.
  ASSERT_EQ(env.t->ResourceUnload(env.h, first), 0u);
  EXPECT_EQ(env.Stack(), "");
  EXPECT_EQ(env.Object()->u32AutomaticCount, 0u);
  // Databases two and three remain, neither with a TNType, and a star stands for each.
  EXPECT_EQ(env.Param("domainmngrtntypes"), "*|*|");
  EXPECT_EQ(env.t->ResourceUnload(env.h, first), kNotFound);
  EXPECT_EQ(env.t->ResourceEnable(env.h, first), kNotFound);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(env.Object()->pDomains), 2u);
  // The refused duplicate is traced as well, so 4 times 2 is 8.
  EXPECT_EQ(env.Traces(201), 8u);  // BEG and END of each of four loads
  EXPECT_EQ(env.Traces(202), 2u);
}

TEST(DomainMngr, ResourceLoadArguments) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  KX_HSAFE db{};
  const char *ct = KX_DOMAIN_MNGR_CONTENT_TYPE;
  EXPECT_EQ(env.t->ResourceLoad(env.h, nullptr, "x", "a", 1, KX_HSAFE{}, &db), kInvalid);
  EXPECT_EQ(env.t->ResourceLoad(env.h, ct, "x", "a", 1, KX_HSAFE{}, nullptr), kInvalid);
  // Without bytes the name is what the database is fetched by, so a load with neither is refused;
  // the next one claims 4 bytes at a null address and is refused in spite of its name.
  EXPECT_EQ(env.t->ResourceLoad(env.h, ct, nullptr, nullptr, 0, KX_HSAFE{}, &db), kInvalid);
  EXPECT_EQ(env.t->ResourceLoad(env.h, ct, "x", nullptr, 4, KX_HSAFE{}, &db), kInvalid);
  // Malformed data is refused and leaves no domain behind.
  EXPECT_NE(env.t->ResourceLoad(env.h, ct, "x", "RIFF", 4, KX_HSAFE{}, &db), 0u);
  EXPECT_EQ(db.pHandleData, nullptr);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(env.Object()->pDomains), 0u);
}

TEST(DomainMngr, ResourcesThroughInetAndBroker) {
  {
    MgrEnv env;
    ASSERT_EQ(env.Open(), 0u);
    env.inet.Add("http://h/a.apdb", kxtools::ApdbBuild(DomainSpec("weather")));
    KX_HSAFE db{};
    // Null data of length 0 makes the manager fetch the name through INET.
    ASSERT_EQ(env.t->ResourceLoad(env.h, KX_DOMAIN_MNGR_CONTENT_TYPE, "http://h/a.apdb", nullptr, 0, KX_HSAFE{}, &db),
              0u);
    EXPECT_EQ(env.inet.fetched, std::vector<std::string>{"http://h/a.apdb"});
    // The fetch stays open while the database is loaded and is given back by the unload.
    EXPECT_EQ(env.inet.open, 1);
    ASSERT_EQ(env.t->ResourceUnload(env.h, db), 0u);
    EXPECT_EQ(env.inet.open, 0);
    // A fetch that is not a database is released again.
    env.inet.Add("http://h/bad", "RIFF");
    EXPECT_NE(env.t->ResourceLoad(env.h, KX_DOMAIN_MNGR_CONTENT_TYPE, "http://h/bad", nullptr, 0, KX_HSAFE{}, &db),
              0u);
    EXPECT_EQ(env.inet.open, 0);
  }
  {
    MgrEnv env;
    ASSERT_EQ(env.Open(false), 0u);
    KX_HSAFE db{};
    EXPECT_EQ(env.t->ResourceLoad(env.h, KX_DOMAIN_MNGR_CONTENT_TYPE, "http://h/a", nullptr, 0, KX_HSAFE{}, &db),
              kNotSupported);
    EXPECT_EQ(env.fe.log.CountPublic(47019), 1u);
    // Broker data is opened by name, without INET.
    env.fe.files.Add("apdb/enu/weather", kxtools::ApdbBuild(DomainSpec("weather")));
    EXPECT_EQ(env.t->ResourceLoad(env.h, "application/x-parlovane-activeprompt-db;loader=broker", "apdb/enu/weather",
                                  nullptr, 0, KX_HSAFE{}, &db),
              0u);
    // Still 1: the message came from the refused load above, and the broker load added none.
    EXPECT_EQ(env.fe.log.CountPublic(47019), 1u);
  }
}

TEST(DomainMngr, SpeechBasesAreRegisteredWithTheFetcher) {
  kxtools::ApdbSpec s = DomainSpec("weather");
  kxtools::ApdbPrompt r;
  r.name = "Chime";
  r.system = "ding";
  r.recording = 4;
  s.groups.push_back({true, {r}});
  {
    MgrEnv env;
    ASSERT_EQ(env.Open(), 0u);
    KX_HSAFE db{};
    // The uriprefix from the content type is the address handed to the fetcher, on load and again
    // on release.
    ASSERT_EQ(env.Load(s, std::string(KX_DOMAIN_MNGR_CONTENT_TYPE) + ";uriprefix=speechbase://sb/", "rec", &db), 0u);
    EXPECT_EQ(env.fetcher.calls, std::vector<std::string>{"load:speechbase://sb/"});
    ASSERT_EQ(env.t->ResourceUnload(env.h, db), 0u);
    EXPECT_EQ(env.fetcher.calls, (std::vector<std::string>{"load:speechbase://sb/", "release:speechbase://sb/"}));
  }
  {
    // Without a fetcher such a database cannot play its recordings.
    MgrEnv env;
    ASSERT_EQ(env.Open(true, false), 0u);
    EXPECT_EQ(env.Load(s, std::string(KX_DOMAIN_MNGR_CONTENT_TYPE) + ";uriprefix=speechbase://sb/", "rec"),
              kNotSupported);
    EXPECT_EQ(tts_kx_zmitmap_GetSize(env.Object()->pDomains), 0u);
  }
}

TEST(DomainMngr, EnableStack) {
  // One environment serves all the cases, so each starts from the stack the case before it left;
  // reordering them changes the expected results.
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("auto"), std::string(KX_DOMAIN_MNGR_CONTENT_TYPE) + ";mode=automatic", "a"), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather"), KX_DOMAIN_MNGR_CONTENT_TYPE, "w"), 0u);
  ASSERT_EQ(env.Load(DomainSpec("travel"), KX_DOMAIN_MNGR_CONTENT_TYPE, "t"), 0u);
  EXPECT_EQ(env.t->EnableDomain(env.h, "nowhere"), KX_ZMITMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.fe.log.CountPublic(47008), 1u);

  struct Case {
    const char *what;
    std::vector<std::pair<TAMR_U32, std::pair<TAMR_U32, std::string>>> markers;
    std::string stack;
    size_t consulted;  // databases consulted (one BEG trace each)
  };
  // Travel is pushed at 0 and taken off by normal at 1, so the fourth case ends with weather as
  // before. The consulted count follows the final stack with repeats dropped: "auto| weather
  // weather" gives 2.
  const Case cases[] = {
      {"no marker: the automatic domain", {}, "auto|", 1},
      {"SET_DOMAIN weather, kept for the next sentence", {Mk(MARKER_SET_DOMAIN, 0, "weather")}, "auto| weather", 2},
      {"the next sentence", {}, "auto| weather", 2},
      {"weather then normal", {Mk(MARKER_SET_DOMAIN, 0, "travel"), Mk(MARKER_SET_DOMAIN, 1, "normal")},
       "auto| weather", 2},
      {"weather twice is consulted once", {Mk(MARKER_SET_DOMAIN, 0, "weather")}, "auto| weather weather", 2},
      {"empty SET_DOMAIN pops one", {Mk(MARKER_SET_DOMAIN, 0, "")}, "auto| weather", 2},
      {"and the next", {Mk(MARKER_SET_DOMAIN, 0, "")}, "auto|", 1},
      {"none left to pop", {Mk(MARKER_SET_DOMAIN, 0, "")}, "auto|", 1},
  };
  auto consultedDatabases = [&env] {
    size_t begs = 0;
    for (const auto &tr : env.fe.log.Traces())
      begs += tr.id == KX_AP_TRACE_DB && !tr.binary && !tr.pairs.empty() && tr.pairs[0].first == "BEG";
    return begs;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing over the cases, so each is measured by the difference.
    const size_t before = consultedDatabases();
    Sent s(env, "x y", c.markers);
    ASSERT_EQ(s.Consult(), 0u);
    EXPECT_EQ(env.Stack(), c.stack);
    EXPECT_EQ(consultedDatabases() - before, c.consulted);
  }
  ASSERT_EQ(env.t->EnableDomain(env.h, "travel"), 0u);
  // Takes off the explicitly enabled travel but leaves the automatic entry.
  ASSERT_EQ(env.t->DisableAllDomains(env.h), 0u);
  EXPECT_EQ(env.Stack(), "auto|");
  // Disabling touches only automatic entries.
  ASSERT_EQ(env.t->EnableDomain(env.h, "travel"), 0u);
  EXPECT_EQ(env.t->DisableDomain(env.h, "travel"), 0u);
  EXPECT_EQ(env.Stack(), "auto| travel");
  EXPECT_EQ(env.t->DisableDomain(env.h, "auto"), 0u);
  // The automatic count is now 0, so Stack prints no bar.
  EXPECT_EQ(env.Stack(), "travel");
  EXPECT_NE(env.t->DisableDomain(env.h, "nowhere"), 0u);
}

TEST(DomainMngr, ConsultationRefusesUnorderedMarkers) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather"), KX_DOMAIN_MNGR_CONTENT_TYPE, "w"), 0u);
  // The position falls from 3 to 1. The whole sentence is refused before its SET_DOMAIN takes
  // effect, so stack and text stay as they were.
  Sent s(env, "x ab", {Mk(MARKER_SET_DOMAIN, 3, "weather"), Mk(MARKER_WORD, 1)});
  EXPECT_EQ(s.Consult(), kInvalid);
  EXPECT_EQ(env.fe.log.CountPublic(47015), 1u);
  EXPECT_EQ(env.Stack(), "");
  EXPECT_EQ(s.Text(), "x ab");
}

TEST(DomainMngr, UserPromptsOnTheDepesText) {
  struct Case {
    const char *what;
    std::string name;
    TAMR_U32 position;
    TAMR_ERROR code;
    size_t message47016;
  };
  const Case cases[] = {
      {"a prompt no database holds", "weather::Nope", 0, kNoDatabase, 1},
      {"a name without ::", "weatherP", 0, kNotSupported, 1},
      {"an unknown domain", "nowhere::P", 0, KX_ZMITMAP_ERR_NOT_FOUND, 1},
      {"a position outside every chunk", "weather::P", 9, kNoChunk, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MgrEnv env;
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.Load(DomainSpec("weather"), KX_DOMAIN_MNGR_CONTENT_TYPE, "w"), 0u);
    Sent s(env, "x ab", {Mk(MARKER_INSERT_PROMPT, c.position, c.name)});
    EXPECT_EQ(s.Consult(), c.code);
    EXPECT_EQ(env.fe.log.CountPublic(47016), c.message47016);
    // The user-prompt pass is traced with the sentence before and after.
    EXPECT_EQ(env.Traces(250), 2u);
    EXPECT_EQ(env.Traces(251), 2u);  // text and markers
    EXPECT_EQ(env.Traces(252), 2u);
    // The failure ends the call before trace 270 is written; the successful consultation in the
    // fe_prompt test writes it twice.
    EXPECT_EQ(env.Traces(270), 0u);
  }
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather"), KX_DOMAIN_MNGR_CONTENT_TYPE, "w"), 0u);
  ActivePrompt p{};
  // Found under a small p although the database says P: this lookup ignores case.
  EXPECT_EQ(env.t->ActivePromptFind(env.h, "weather::p", &p), 0u);
  EXPECT_STREQ(p.pName, "P");
  // The domain was loaded without automatic mode and not enabled, so a lookup by full name does
  // not depend on the stack.
  EXPECT_EQ(env.t->ActivePromptExists(env.h, "weather::P"), 1);
  EXPECT_EQ(env.t->ActivePromptExists(env.h, "weather::Q"), 0);
}

TEST(DomainMngr, InputOrthographyChunks) {
  struct Case {
    const char *what;
    std::vector<std::pair<TAMR_U32, std::pair<TAMR_U32, std::string>>> markers;
    std::string text;
  };
  // The prompt "ab" occupies bytes 2 and 3 of "x ab y". Where it is matched it is cut out and both
  // spaces around it stay; SET_TN normal at 2 reopens matching just in time for it.
  const Case cases[] = {
      {"plain text is matched", {}, "x  y"},
      {"a SET_TN region is not matched", {Mk(MARKER_SET_TN, 0, "date")}, "x ab y"},
      {"matching resumes after SET_TN normal", {Mk(MARKER_SET_TN, 0, "date"), Mk(MARKER_SET_TN, 2, "normal")},
       "x  y"},
      {"a SET_LANG region is not matched", {Mk(MARKER_SET_LANG, 2, "deu")}, "x ab y"},
      {"a SET_LANG region from the start", {Mk(MARKER_SET_LANG, 0, "deu")}, "x ab y"},
      {"SET_LANG where a SET_PHON stands does not split", // (the SET_TN ends the phonetic input after "x")
       {Mk(MARKER_SET_LANG, 0, "deu"), Mk(MARKER_SET_PHON, 0, "p"), Mk(MARKER_SET_TN, 1, "normal")},
       "x  y"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for each case keeps the consulted flag checked below from being set by an
    // earlier one.
    MgrEnv env;
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.Load(DomainSpec("weather"), std::string(KX_DOMAIN_MNGR_CONTENT_TYPE) + ";mode=automatic", "w"), 0u);
    Sent s(env, "x ab y", c.markers);
    ASSERT_EQ(s.OriOrth(), 0u);
    EXPECT_EQ(s.Text(), c.text);
    EXPECT_EQ(env.Object()->u32OriOrthConsulted, 1u);
    EXPECT_EQ(env.Traces(210), 2u);
    EXPECT_EQ(env.Traces(211), 2u);
    EXPECT_EQ(env.Traces(212), 2u);
  }
}

TEST(DomainMngr, SetDomainMarkersApplyOnceWhenTheInputWasConsulted) {
  MgrEnv env;
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.Load(DomainSpec("weather"), KX_DOMAIN_MNGR_CONTENT_TYPE, "w"), 0u);
  {
    Sent s(env, "x", {Mk(MARKER_SET_DOMAIN, 0, "weather")});
    ASSERT_EQ(s.OriOrth(), 0u);
    EXPECT_EQ(env.Stack(), "weather");
  }
  Sent s(env, "x", {Mk(MARKER_SET_DOMAIN, 0, "weather")});
  // The flag set by OriOrth is still up, so this SET_DOMAIN is skipped; applied again, it would
  // leave "weather weather".
  ASSERT_EQ(s.Consult(), 0u);
  EXPECT_EQ(env.Stack(), "weather");
  ASSERT_EQ(env.t->ObjReopen(env.h), 0u);
  // Reopening clears the flag, so the next consultation heeds SET_DOMAIN again.
  EXPECT_EQ(env.Object()->u32OriOrthConsulted, 0u);
}

TEST(DomainMngr, FaultSweepOpenAndLoad) {
  bool completed = false;
  // Round n makes the nth allocation fail; the sweep ends at the first n beyond the last
  // allocation, and the bound of 300 only stops a runaway loop, which the final check reports.
  for (long n = 1; n < 300 && !completed; ++n) {
    SCOPED_TRACE(n);
    MgrEnv env;
    // Opened before the fault is armed, so the failure can strike only the manager's open or the
    // load.
    ASSERT_EQ(env.OpenEnv(), 0u);
    const void *table = nullptr;
    ASSERT_EQ(tts_kx_domain_mngr_GetInterface(1, &table), 0u);
    // Set by hand because Open is not used here; Load and Stack go through env.t and env.h.
    env.t = static_cast<const IDomain_Mngr *>(table);
    env.heap.FailAt(n);
    TAMR_ERROR rc = env.t->ObjOpen(KX_HSAFE{}, env.fe.Handle(), &env.h);
    KX_HSAFE db{};
    if (rc == 0) rc = env.Load(DomainSpec("weather"), std::string(KX_DOMAIN_MNGR_CONTENT_TYPE) + ";mode=automatic",
                               "w", &db);
    const bool failed = env.heap.Failed();
    // Disarmed before cleanup, so closing does not run into the fault.
    env.heap.FailAt(0);
    if (!failed) {
      EXPECT_EQ(rc, 0u);
      completed = true;
    } else if (rc != 0) {
      // A refused load leaves no handle and no stack entry behind.
      EXPECT_EQ(db.pHandleData, nullptr);
      // When ObjOpen was the call that failed there is no object for Stack to read.
      if (env.h.pHandleData != nullptr) {
        EXPECT_EQ(env.Stack(), "");
      }
    } else {
      // Some allocations (log and trace texts) may fail without harm.
      EXPECT_NE(db.pHandleData, nullptr);
    }
    // The manager was not registered, so the surroundings' Close would not close it; that has to
    // happen here, while its partner objects are still registered.
    if (env.h.pHandleData != nullptr) {
      EXPECT_EQ(env.t->ObjClose(env.h), 0u);
      env.h = KX_HSAFE{};
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
