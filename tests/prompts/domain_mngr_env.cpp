// Surroundings of the domain-manager and prompt-component tests.
#include "domain_mngr_env.h"

#include <gtest/gtest.h>

#include "backend/waveform/audioinsertion/audiofetch.h"
#include "frontend/prompts/domain.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "streams/synthstream.h"

namespace aptest {

namespace {

// Sets up the registry in which the domain manager looks up its partners, then opens the manager
// on top and registers it too. Each successful registration leaves its name in registered_, and
// Close walks that list backwards, so a half-finished open is undone the same way. Load feeds
// built databases to the manager, while Stack, Param and Traces read back the state the tests
// compare.
FetcherCalls *g_fetcher = nullptr;

// The handle's data is the FetcherCalls given at registration, so each environment records its own
// calls.
TAMR_ERROR FakeLoad(KX_HSAFE h, const char *uri) {
  static_cast<FetcherCalls *>(h.pHandleData)->calls.push_back(std::string("load:") + uri);
  return 0;
}
TAMR_ERROR FakeRelease(KX_HSAFE h, const char *uri) {
  static_cast<FetcherCalls *>(h.pHandleData)->calls.push_back(std::string("release:") + uri);
  return 0;
}

ITFAudioUri FetcherTable() {
  ITFAudioUri t{};
  t.LoadAPDB = FakeLoad;
  t.ReleaseAPDB = FakeRelease;
  return t;
}
// The registry gets this table's address, so it lives as long as the program; entries other than
// the two fakes stay zero.
const ITFAudioUri kFetcher = FetcherTable();

}  // namespace

MgrEnv::MgrEnv(TAMR_U32 logLevel) : fe(heap, logLevel) {}

// Close runs before the members go, so the manager is shut while keep_ still holds the database
// bytes.
MgrEnv::~MgrEnv() { Close(); }

TAMR_ERROR MgrEnv::OpenEnv(bool withInet, bool withFetcher) {
  TAMR_ERROR e = fe.OpenStandard();
  if (e != 0) return e;
  // The databases' voice, once the voice's own data is read.
  for (const auto &p : VoiceParams()) {
    if ((e = fe.SetParam(p.first, p.second)) != 0) return e;
  }
  KxObjc *objc = fe.Record()->pObjc;
  const ISynthStream *ss = nullptr;
  if ((e = tts_kx_synthstream_GetInterface(1, &ss)) != 0) return e;
  auto add = [&](const char *name, const void *table, KX_HSAFE handle) {
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, table, handle, 0};
    TAMR_ERROR rc = tts_kx_objc_RegisterObject(objc, name, &o);
    // Only a successful registration is noted, so Close does not try to unregister a name that was
    // refused.
    if (rc == 0) registered_.push_back(name);
    return rc;
  };
  if ((e = add("SYNTHSTREAM", ss, KX_HSAFE{})) != 0) return e;
  if (withInet && (e = add("INET", inet.Table(), inet.Handle())) != 0) return e;
  g_fetcher = &fetcher;
  if (withFetcher && (e = add("AUDIOFETCHER", &kFetcher, KX_HSAFE{&fetcher, 1})) != 0) return e;
  return 0;
}

TAMR_ERROR MgrEnv::Open(bool withInet, bool withFetcher) {
  TAMR_ERROR e = OpenEnv(withInet, withFetcher);
  if (e != 0) return e;
  const void *table = nullptr;
  if ((e = tts_kx_domain_mngr_GetInterface(1, &table)) != 0) return e;
  t = static_cast<const IDomain_Mngr *>(table);
  if ((e = t->ObjOpen(KX_HSAFE{}, fe.Handle(), &h)) != 0) return e;
  KxObjcObject o{KX_OBJC_KIND_INTERFACE, t, h, 0};
  if ((e = tts_kx_objc_RegisterObject(fe.Record()->pObjc, "DOMAINMNGR", &o)) != 0) return e;
  // Noted last, so the backwards walk in Close reaches the manager first, before the objects it
  // uses.
  registered_.push_back("DOMAINMNGR");
  return 0;
}

void MgrEnv::Close() {
  if (fe.Record() == nullptr || fe.Record()->pObjc == nullptr) return;
  KxObjc *objc = fe.Record()->pObjc;
  for (auto it = registered_.rbegin(); it != registered_.rend(); ++it) {
    if (*it == "DOMAINMNGR") {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(objc, it->c_str()), 0u);
      if (h.pHandleData != nullptr) {
        EXPECT_EQ(t->ObjClose(h), 0u);
      }
      h = KX_HSAFE{};
    } else {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(objc, it->c_str()), 0u) << *it;
    }
  }
  // An empty list makes a second Close, such as the destructor's after an explicit call, do
  // nothing.
  registered_.clear();
}

TAMR_ERROR MgrEnv::Load(const kxtools::ApdbSpec &spec, const std::string &contentType, const char *name,
                        KX_HSAFE *db) {
  // A deque does not move its strings when it grows at the end, so earlier databases' data
  // pointers stay valid.
  keep_.push_back(kxtools::ApdbBuild(spec));
  KX_HSAFE local{};
  return t->ResourceLoad(h, contentType.c_str(), name, keep_.back().data(), keep_.back().size(), KX_HSAFE{},
                         db != nullptr ? db : &local);
}

// With one automatic entry auto and then weather, the bar follows the first entry and the result
// is "auto| weather"; with no automatic entries there is no bar.
std::string MgrEnv::Stack() const {
  std::string out;
  domain_mngr *m = Object();
  for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(m->pStack); ++i) {
    domain **slot = nullptr;
    tts_kx_vector_GetElemAt(m->pStack, i, (void **)&slot);
    activeprompt_db **db = nullptr;
    tts_kx_vector_GetElemAt((*slot)->pDatabases, 0, (void **)&db);
    if (!out.empty()) out += ' ';
    out += db != nullptr && (*db)->pDomain ? (*db)->pDomain : "?";
    if (i + 1 == m->u32AutomaticCount) out += '|';
  }
  return out;
}

std::string MgrEnv::Param(const std::string &name) const {
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(fe.Record()->pParamc, name.c_str(), &v) != 0) return "<missing>";
  return v ? v : "";
}

size_t MgrEnv::Traces(TAMR_U32 id) const {
  size_t n = 0;
  for (const auto &tr : fe.log.Traces()) n += tr.id == id;
  return n;
}

kxtools::ApdbSpec DomainSpec(const std::string &domainName, const std::string &prompt, const std::string &text) {
  kxtools::ApdbSpec s = BaseSpec();
  for (auto &a : s.attributes) {
    if (a.first == "Domain") a.second = domainName;
  }
  s.attributes.emplace_back("OriOrth", "1");
  kxtools::ApdbPrompt p;
  p.name = prompt;
  p.user = text;
  p.system = text;
  p.phonetic = "";
  p.units = {7};
  p.words = {{"p", 0, 1, 0xFFFF, {}}};
  s.groups.push_back({false, {p}});
  return s;
}

}  // namespace aptest
