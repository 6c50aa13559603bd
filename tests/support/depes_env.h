// Surroundings of the rewrite-grammar service for tests, the fuzz target
// and the benchmark: a broker over in-memory grammar files, the parameter
// store, the object registry, a captured log, and a fake dictionary-lookup
// service registered as "FE_DCTLKP".
#ifndef KX_TESTS_DEPES_ENV_H
#define KX_TESTS_DEPES_ENV_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/dictionaries/dctlkp.h"
#include "kx_tts.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

// Answers lookups from a table of (sub-dictionary, key) -> entries, with
// the service's result conventions: the selector returns the number of
// results, the array and strings stay owned by the fake.
class FakeDictionary {
 public:
  FakeDictionary();
  void Add(const std::string &subDict, const std::string &key, const std::string &entry);
  void SetSeparator(uint8_t separator) { separator_ = separator; }
  void FailWith(TAMR_ERROR code) { fail_ = code; }
  // Fills the punctuation test: a character counts as punctuation when it
  // is one of `characters` (UTF-8 characters, each on its own).
  void AnswerPunctuation(const std::vector<std::string> &characters);
  // Every lookup: sub-dictionary, key and the selector it came with.
  struct Call {
    std::string subDict, key;
    TAMR_U16 selector;
  };
  const std::vector<Call> &Calls() const { return calls_; }

  const IFeDctLkp *Table() const { return &table_; }
  KX_HSAFE Handle() { return KX_HSAFE{this, kCheck}; }
  static constexpr TAMR_U32 kCheck = KX_DCTLKP_CHECK;

 private:
  static TAMR_ERROR Lookup(KX_HSAFE h, const char *subDict, const char *key, char ***results, TAMR_U16 *selector,
                           uint8_t *separator);
  static TAMR_S32 IsPunct(KX_HSAFE h, const char *character);
  std::vector<std::string> punctuation_;
  IFeDctLkp table_{};
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> entries_;
  std::vector<std::string> results_;
  std::vector<char *> pointers_;
  std::vector<Call> calls_;
  uint8_t separator_ = '|';
  TAMR_ERROR fail_ = 0;
};

class DepesEnv {
 public:
  // Nothing is opened before Open(), so a fault sweep can build it. With
  // `files` the broker reads those (a stream fault sweep's files).
  explicit DepesEnv(TestHeap &heap, TAMR_U32 logLevel = 4, TestDataStreams *files = nullptr);
  ~DepesEnv();
  DepesEnv(const DepesEnv &) = delete;
  DepesEnv &operator=(const DepesEnv &) = delete;

  // Broker, parameters ("langcode" eng and "voice" anna unless told
  // otherwise), registry with the fake dictionary, log.
  TAMR_ERROR Open(bool withDictionary = true);
  TAMR_ERROR SetParam(const std::string &name, const std::string &value);
  TAMR_ERROR RemoveParam(const std::string &name);

  KX_HRESOURCE Handle() const { return broker_ ? broker_->Handle() : KX_HRESOURCE{}; }
  RsrcRecord *Record() const { return broker_ ? broker_->Record() : nullptr; }

 private:
  TestDataStreams ownFiles_;

 public:
  TestDataStreams &files;
  TestLog log;
  FakeDictionary dictionary;

 private:
  TestHeap &heap_;
  std::unique_ptr<TestBroker> broker_;
  KxLogClass *logClass_ = nullptr;
  bool registered_ = false;
};

}  // namespace kxtest

#endif
