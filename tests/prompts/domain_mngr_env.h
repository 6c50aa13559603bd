// Surroundings of the domain-manager and prompt-component tests: the
// front-end test surroundings (registry, "LINGDB", a stand-in "FE_DEPES")
// with the stream interface as "SYNTHSTREAM", a stand-in "INET" and a
// recording "AUDIOFETCHER", the domain manager opened as "DOMAINMNGR", and
// prompt databases built with tools/apdb_builder and kept alive here.
#ifndef KX_TESTS_PROMPTS_DOMAIN_MNGR_ENV_H
#define KX_TESTS_PROMPTS_DOMAIN_MNGR_ENV_H

#include <deque>
#include <string>
#include <vector>

#include "apdb_env.h"
#include "fe_env.h"
#include "frontend/prompts/domain_mngr.h"

namespace aptest {

// AUDIOFETCHER's speech-base operations, recorded as "load:uri" and
// "release:uri".
struct FetcherCalls {
  std::vector<std::string> calls;
};

class MgrEnv {
 public:
  explicit MgrEnv(TAMR_U32 logLevel = 5);
  ~MgrEnv();
  MgrEnv(const MgrEnv &) = delete;
  MgrEnv &operator=(const MgrEnv &) = delete;

  // The surroundings; `inet` and `fetcher` register those objects.
  TAMR_ERROR OpenEnv(bool inet = true, bool fetcher = true);
  // OpenEnv, then the manager.
  TAMR_ERROR Open(bool inet = true, bool fetcher = true);
  void Close();

  TAMR_ERROR Load(const kxtools::ApdbSpec &spec, const std::string &contentType = KX_DOMAIN_MNGR_CONTENT_TYPE,
                  const char *name = "apdb", KX_HSAFE *db = nullptr);
  domain_mngr *Object() const { return static_cast<domain_mngr *>(h.pHandleData); }
  // The stack bottom first, as "name@consulted-state"-less names.
  std::string Stack() const;
  std::string Param(const std::string &name) const;
  size_t Traces(TAMR_U32 id) const;

  kxtest::TestHeap heap;
  kxtest::FrontEndEnv fe;
  kxtest::FakeInet inet;
  FetcherCalls fetcher;
  const IDomain_Mngr *t = nullptr;
  KX_HSAFE h{};

 private:
  std::vector<std::string> registered_;
  std::deque<std::string> keep_;
};

// A spec of domain `domainName` whose one text prompt `prompt` has the
// user and system texts `text` (one word, one unit).
kxtools::ApdbSpec DomainSpec(const std::string &domainName, const std::string &prompt = "P",
                             const std::string &text = "ab");

}  // namespace aptest

#endif
