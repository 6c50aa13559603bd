// Surroundings of the language identification for tests and benchmarks:
// a broker over the language's own dictionary "sysdct/enu" and the shared
// data "lid" (both compiled from dctcompile source, or given as images),
// the parameter store, the object registry, a captured log, the dictionary
// service seen through a counting table that can fail the n-th lookup, a
// fake voice query, and the identification object over them.
#ifndef KX_TESTS_LID_ENV_H
#define KX_TESTS_LID_ENV_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/wordparsers/lid.h"
#include "kx_tts.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

// "COMPQUERY" as far as the identification asks it: the language list.
struct FakeLidQuery {
  std::vector<std::string> codes;  // language codes of the installed voices
  TAMR_ERROR countError = 0;       // answer of the call that asks for the count
  TAMR_ERROR listError = 0;        // answer of the call that fills the records
  int calls = 0;
};

// One lookup as the identification made it.
struct LidLookup {
  std::string name, key;
  TAMR_U16 selector = 0;
  bool part = false;
};

class LidEnv {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;

  explicit LidEnv(TestHeap &heap, TAMR_U32 logLevel = 5);
  ~LidEnv();
  LidEnv(const LidEnv &) = delete;
  LidEnv &operator=(const LidEnv &) = delete;

  // Sources of the own dictionary's sub-dictionaries (after its "fecfg")
  // and of the data "lid"; an empty common source gives a "lid" without
  // "lidcfg" languages. Call before Open().
  void SetSources(const std::string &own, const std::string &common);
  // The data "lid" as a compiled image (the demo's).
  void SetCommonImage(std::string image);

  // Broker, store ("langcode" enu, then `params`), registry, log, the
  // dictionary service; the object gets the counting table, its handle
  // and, with `withQuery`, the fake voice query.
  TAMR_ERROR Open(const Params &params = {}, bool withQuery = true);
  // tts_kx_lid_ReadVoiceLanguages, then tts_kx_lid_OpenModels.
  TAMR_ERROR OpenModels(TAMR_U32 *enabled = nullptr);
  void CloseModels();
  TAMR_ERROR Close();

  TAMR_ERROR SetParam(const std::string &name, const std::string &value);

  // The ranked codes of segment i, best first.
  std::vector<std::string> Ranking(size_t segment) const;
  std::vector<std::string> Ranking(const LidScore *scores, size_t count) const;

  // Counting: lookups since the last ResetLookups(), and a lookup that
  // fails (n = 1: the next one) with `code`.
  void ResetLookups() { lookups.clear(); }
  void FailLookupAt(long n, TAMR_ERROR code);

  FeLidObject o{};
  TestDataStreams files;
  TestLog log;
  FakeLidQuery query;
  std::vector<LidLookup> lookups;

 private:
  friend struct LidEnvTable;
  TestHeap &heap_;
  std::unique_ptr<TestBroker> broker_;
  KxLogClass *logClass_ = nullptr;
  DctLkpShared dct_;
  IFeDctLkp counting_{};
  ICompQuery queryTable_{};
  long failAt_ = 0;
  TAMR_ERROR failCode_ = 0;
  bool modelsOpen_ = false;
};

}  // namespace kxtest

#endif
