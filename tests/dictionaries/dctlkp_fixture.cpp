// Dictionaries and the opened service of the dictionary-service tests.
#include "dctlkp_fixture.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/paramc.h"

namespace dlktest {

// Compiles small in-memory sources into dictionary files and opens the dictionary service over
// them on a test broker. AddStandardFiles and AddMain gather Sub values, pass them through Build
// and store the images in the test's files. Service::Open first runs OpenEnvironment, which
// creates the stores, fills in the parameters, registers the helper objects and fetches the
// function table, and then opens the service itself. A failing step returns its code at once. The
// destructor then uses the registration flags and the stored handles to decide what has to be
// undone.
std::string Build(const std::vector<Sub> &subs, std::vector<kxtools::DctStats> *stats) {
  std::vector<kxtools::DctItem> items;
  for (const Sub &s : subs) {
    kxtools::DctItem &it = items.emplace_back();
    it.name = s.name;
    it.isData = s.data;
    it.data = s.bytes;
    it.options.separator = s.separator;
    for (const auto &e : s.entries) it.entries.push_back({e.first, e.second});
  }
  std::string image, error;
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failed compile the image is still returned, so the caller goes on with whatever the compiler
  // left in it.
  EXPECT_TRUE(kxtools::CompileDct(items, &image, &error, stats)) << error;
  return image;
}

Entries BaseFecfg() { return {{"punc", ".,;:!?\"()\xc2\xab\xc2\xbb\xc2\xa1"}}; }

Params DefaultParams() { return {{"langcode", "enu"}, {"fecfg", "std"}, {"voice", "anna"}}; }

// The byte 0x17 followed by the decimal digits of n, so Further(12) is three bytes long.
std::string Further(int n) { return std::string(1, '\x17') + std::to_string(n); }

// Entries in `fecfg` go behind those of BaseFecfg() and replace nothing: passing {"punc", "#"}
// leaves two "punc" entries, with the base set first.
void AddMain(kxtest::TestDataStreams &files, const Entries &fecfg, const std::vector<Sub> &more,
             const std::string &name) {
  Sub cfg{"fecfg", BaseFecfg()};
  cfg.entries.insert(cfg.entries.end(), fecfg.begin(), fecfg.end());
  std::vector<Sub> subs{cfg};
  subs.insert(subs.end(), more.begin(), more.end());
  files.Add(name, Build(subs));
}

// main:   fecfg (punc, a separated value, a list), g2p ("read" three
//         entries), tn, tn0..tn2, "many" (45 entries of "k"), blob
// sysdct: g2p, ntscfg     lid: lidcfg, mertfrq_latn     voicedct: voxdct, g2p
void AddStandardFiles(kxtest::TestDataStreams &files, const Entries &moreFecfg) {
  // One key with 45 entries, "value 0" to "value 44", enough to make the results array of a lookup
  // grow.
  Sub many{"many", {}};
  for (int i = 0; i < 45; ++i) many.entries.push_back({"k", "value " + std::to_string(i)});
  // The length is given explicitly: two control bytes and three letters make 5. The second escape
  // ends before 'r', which is not a hex digit.
  Sub blob = Sub::Data("blob", std::string("\x01\x02raw", 5));
  Entries fecfg{{"usetntag", "1|ignored"}, {"list", "one"}, {"list", "two"}};
  fecfg.insert(fecfg.end(), moreFecfg.begin(), moreFecfg.end());
  AddMain(files, fecfg,
          {{"g2p", {{"read", "r i: d|V"}, {"read", "r E d|V"}, {"read", "r E d|A"}, {"reader", "r i: d @|N"},
                    {"the", "D @"}}},
           {"tn", {{"dr", "doctor"}}},
           {"tn0", {{"mr", "mister"}}},
           {"tn1", {{"st", "street"}}},
           {"tn2", {{"st", "saint"}, {"ave", "avenue"}}},
           many,
           blob});
  // "read" is a key of "g2p" in the main, system and voice dictionaries with a different text in
  // each, so the text found tells which dictionary answered.
  files.Add("sysdct", Build({{"g2p", {{"read", "SYS"}}}, {"ntscfg", {{"nts_enu", "x"}}}}));
  files.Add("lid", Build({{"lidcfg", {{"langs", "enu,deu"}}}, {"mertfrq_latn", {{"the", "12"}}}}));
  files.Add("voicedct", Build({{"voxdct", {{"anna", "hello"}}}, {"g2p", {{"read", "VOICE"}}}}));
}

namespace {
// Gets the FakeInet back from the handle that OpenEnvironment registers, whose pHandleData is the
// object itself. The fetch is only recorded, not released.
TAMR_ERROR FakeFetchFree(KX_HSAFE hInet, void *fetch) {
  static_cast<FakeInet *>(hInet.pHandleData)->freed.push_back(fetch);
  return 0;
}
}  // namespace

FakeInet::FakeInet() { table.pfInetFetchFree = &FakeFetchFree; }

// A failure of the broker is not reported here; OpenEnvironment reads it from rc(). `log` is
// declared before broker_ and so outlives it.
Service::Service(kxtest::TestHeap &heap, kxtest::TestDataStreams &files, TAMR_U32 logLevel, bool mapping)
    : log(logLevel), broker_(heap, files, mapping) {}

// `inet` is borrowed: the registered record points at its table and at the object, so it must
// outlive this Service.
TAMR_ERROR Service::OpenEnvironment(const Params &params, FakeInet *inet, bool withLingDb) {
  TAMR_ERROR e = broker_.rc();
  if (e != 0) return e;
  RsrcRecord *r = Record();
  const KX_HRESOURCE hr = Resource();
  if ((e = tts_kx_paramc_ObjOpen(nullptr, hr, &r->pParamc)) != 0) return e;
  if ((e = tts_kx_objc_ObjOpen(nullptr, hr, &r->pObjc)) != 0) return e;
  if ((e = tts_kx_log_ClassOpen(hr, nullptr, &logClass_)) != 0) return e;
  if ((e = tts_kx_log_ObjOpen(logClass_, &r->pLog)) != 0) return e;
  // Subscribed before the parameters are set and the service is opened, so that messages of those
  // steps can reach `log`.
  if ((e = tts_kx_log_SubscriberAdd(r->pLog, log.Object(), kxtest::TestLog::Subscriber())) != 0) return e;
  for (const auto &p : params) {
    if ((e = tts_kx_paramc_ParamSetStr(r->pParamc, p.first.c_str(), p.second.c_str())) != 0) return e;
  }
  const void *table = nullptr;
  if ((e = tts_kx_lingdb_GetInterface(1, &table)) != 0) return e;
  db = static_cast<const iLingDB *>(table);
  if (withLingDb) {
    if ((e = db->LD_objOpen(KX_HSAFE{}, hr, &hDb)) != 0) return e;
    KxObjcObject rec{KX_OBJC_KIND_INTERFACE, db, hDb, 0};
    if ((e = tts_kx_objc_RegisterObject(r->pObjc, "LINGDB", &rec)) != 0) return e;
    // Set only after the registration succeeded. A database that was opened but not registered is
    // still closed by the destructor, which looks at hDb for that.
    lingdbRegistered_ = true;
  }
  if (inet != nullptr) {
    KxObjcObject rec{KX_OBJC_KIND_INTERFACE, &inet->table, KX_HSAFE{inet, 1602}, 0};
    if ((e = tts_kx_objc_RegisterObject(r->pObjc, "INET", &rec)) != 0) return e;
    inetRegistered_ = true;
  }
  if ((e = tts_kx_fe_dctlkp_GetInterface(1, &table)) != 0) return e;
  t = static_cast<const IFeDctLkp *>(table);
  return 0;
}

TAMR_ERROR Service::Open(const Params &params, FakeInet *inet, bool withLingDb) {
  TAMR_ERROR e = OpenEnvironment(params, inet, withLingDb);
  if (e != 0) return e;
  return t->ObjOpen(KX_HSAFE{}, Resource(), &h);
}

// Clearing `h` makes a second call harmless, such as the destructor's after a test has closed the
// service itself. The environment stays, so a test may open the service again into `h`.
void Service::CloseService() {
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->ObjClose(h), 0u);
  }
  h = KX_HSAFE{};
}

TAMR_ERROR Service::SetParam(const std::string &name, const std::string &value) {
  return tts_kx_paramc_ParamSetStr(Record()->pParamc, name.c_str(), value.c_str());
}

std::vector<std::string> Service::Lookup(const std::string &name, const std::string &key, TAMR_U16 selector,
                                         TAMR_ERROR *rc, uint8_t *separator) {
  char **results = nullptr;
  uint8_t sep = 0;
  TAMR_ERROR e = t->LookupUtf(h, name.c_str(), key.c_str(), &results, &selector, &sep);
  if (rc != nullptr) {
    *rc = e;
  } else {
    EXPECT_EQ(e, 0u) << name << " " << key;
  }
  if (separator != nullptr) *separator = sep;
  std::vector<std::string> out;
  // The strings are copied because the next lookup overwrites the service's array. `selector` now
  // holds the number of results; after an error neither is read and the list stays empty.
  for (TAMR_U16 i = 0; e == 0 && i < selector; ++i) out.push_back(results[i]);
  return out;
}

// The service goes first because it works on all the rest. Registry entries are removed before the
// database behind them is closed, and the log, registry and parameter store follow. With a failed
// broker nothing was opened, so there is nothing to undo.
Service::~Service() {
  CloseService();
  RsrcRecord *r = broker_.rc() == 0 ? Record() : nullptr;
  if (r == nullptr) return;
  if (inetRegistered_) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(r->pObjc, "INET"), 0u);
  }
  if (lingdbRegistered_) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(r->pObjc, "LINGDB"), 0u);
  }
  if (hDb.pHandleData != nullptr) {
    EXPECT_EQ(db->LD_objClose(hDb), 0u);
  }
  // Called without a check, also after an open that stopped early, so closing an object that was
  // never opened is expected to return 0 too.
  EXPECT_EQ(tts_kx_log_ObjClose(r->pLog), 0u);
  r->pLog = nullptr;
  if (logClass_ != nullptr) {
    EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
  }
  EXPECT_EQ(tts_kx_objc_ObjClose(r->pObjc), 0u);
  r->pObjc = nullptr;
  EXPECT_EQ(tts_kx_paramc_ObjClose(r->pParamc), 0u);
  r->pParamc = nullptr;
}

}  // namespace dlktest
