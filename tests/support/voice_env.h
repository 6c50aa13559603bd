// Surroundings of unit-selection voices for tests, the fuzz target and the
// benchmarks: a broker over in-memory (or real) files, the parameter store
// with the voice parameters, the object registry and a captured log, all in
// one resource record that serves as class and instance resource.
#ifndef KX_TESTS_VOICE_ENV_H
#define KX_TESTS_VOICE_ENV_H

#include <memory>
#include <string>

#include "kx_tts.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/rsrc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

class VoiceEnv {
 public:
  // Nothing is opened before Open(), so a fault sweep can build it. With
  // `files` the broker reads those; `headerText` goes to the broker; with
  // `withMapping` the broker maps windows through the files' mapping
  // functions (so that windows left open can be counted).
  explicit VoiceEnv(TestHeap &heap, TAMR_U32 logLevel = 3, TestDataStreams *files = nullptr,
                    std::string headerText = "", bool withMapping = false);
  ~VoiceEnv();
  VoiceEnv(const VoiceEnv &) = delete;
  VoiceEnv &operator=(const VoiceEnv &) = delete;

  // Broker, registry, parameters ("voice" anna, "reduction" full, "fecfg"
  // std), log.
  TAMR_ERROR Open();
  TAMR_ERROR SetParam(const std::string &name, const std::string &value);
  TAMR_ERROR RemoveParam(const std::string &name);
  // The value, or `missing` when the parameter does not exist.
  std::string Param(const std::string &name, const std::string &missing = "<missing>") const;

  // A voice file under its broker string (the file table is lower case).
  void AddVoice(const std::string &brokerString, const std::string &bytes);

  KX_HRESOURCE Handle() const { return broker_ ? broker_->Handle() : KX_HRESOURCE{}; }
  RsrcRecord *Record() const { return broker_ ? broker_->Record() : nullptr; }
  KxObjc *Registry() const { return Record() ? Record()->pObjc : nullptr; }

 private:
  TestDataStreams ownFiles_;

 public:
  TestDataStreams &files;
  TestLog log;

 private:
  TestHeap &heap_;
  std::string header_;
  bool withMapping_;
  std::unique_ptr<TestBroker> broker_;
  KxLogClass *logClass_ = nullptr;
};

}  // namespace kxtest

#endif
