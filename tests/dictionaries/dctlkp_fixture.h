// Shared pieces of the dictionary-service tests: dictionaries compiled from
// small sources, a test broker with parameter store, object registry, log
// and a linguistic database registered as "LINGDB", an optional fake "INET"
// object, and the service opened over all of it.
#ifndef KX_TESTS_DICTIONARIES_DCTLKP_FIXTURE_H
#define KX_TESTS_DICTIONARIES_DCTLKP_FIXTURE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/objc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/dctcompile.h"

namespace dlktest {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Params = std::vector<std::pair<std::string, std::string>>;

// A sub-dictionary (a key given twice gets a further entry) or, with
// `data`, a raw data block.
struct Sub {
  Sub(std::string n, Entries e = {}, uint8_t sep = '|')
      : name(std::move(n)), entries(std::move(e)), separator(sep), data(false) {}
  static Sub Data(std::string n, std::string b) {
    Sub s(std::move(n));
    s.data = true;
    s.bytes = std::move(b);
    return s;
  }
  std::string name;
  Entries entries;
  uint8_t separator = '|';
  bool data = false;
  std::string bytes;
};

// The compiled dictionary file; fails the test when it does not compile.
// `stats` receives where each sub-dictionary landed.
std::string Build(const std::vector<Sub> &subs, std::vector<kxtools::DctStats> *stats = nullptr);

// "fecfg" entries a language needs to open: the punctuation set.
Entries BaseFecfg();

// A language ("sysdct/enu/std"), the system dictionary, "lid" and the
// voice dictionary "voicedct", each with a few sub-dictionaries that the
// tests use (see the source).
void AddStandardFiles(kxtest::TestDataStreams &files, const Entries &moreFecfg = {});
// The main dictionary with `fecfg` added to BaseFecfg() and `more` besides.
void AddMain(kxtest::TestDataStreams &files, const Entries &fecfg, const std::vector<Sub> &more = {},
             const std::string &name = "sysdct/enu/std");

// Defaults: langcode "enu", fecfg "std", voice "anna".
Params DefaultParams();

// The fake "INET" object: records the fetches released through it.
struct FakeInet {
  KxDctLkpInet table{};
  std::vector<void *> freed;
  FakeInet();
};

// Everything the service needs, opened in order by Open(); the destructor
// closes what was opened in reverse order. Under a fault sweep any step of
// Open() may fail.
class Service {
 public:
  Service(kxtest::TestHeap &heap, kxtest::TestDataStreams &files, TAMR_U32 logLevel = 3, bool mapping = true);
  ~Service();
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  // Environment, then the service itself (result of its ObjOpen).
  TAMR_ERROR Open(const Params &params = DefaultParams(), FakeInet *inet = nullptr, bool withLingDb = true);
  // The environment only (broker, services, LINGDB, INET).
  TAMR_ERROR OpenEnvironment(const Params &params, FakeInet *inet, bool withLingDb);
  void CloseService();

  TAMR_ERROR SetParam(const std::string &name, const std::string &value);

  // LookupUtf; the results as strings. *rc gets the code when given, else
  // the lookup is expected to succeed.
  std::vector<std::string> Lookup(const std::string &name, const std::string &key, TAMR_U16 selector = 0,
                                  TAMR_ERROR *rc = nullptr, uint8_t *separator = nullptr);

  const IFeDctLkp *t = nullptr;
  KX_HSAFE h{};
  KX_HSAFE hDb{};
  const iLingDB *db = nullptr;
  kxtest::TestLog log;
  kxtest::TestBroker &Broker() { return broker_; }
  RsrcRecord *Record() const { return broker_.Record(); }
  KX_HRESOURCE Resource() const { return broker_.Handle(); }

 private:
  kxtest::TestBroker broker_;
  KxLogClass *logClass_ = nullptr;
  bool lingdbRegistered_ = false;
  bool inetRegistered_ = false;
};

std::string Further(int n);

}  // namespace dlktest

#endif
