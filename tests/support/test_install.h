// A ready install record for kx_ttsInitialize over the test kit's heap,
// critical sections, in-memory data streams and log capture, header texts
// for it, and an engine class with one instance that closes itself.
#ifndef KX_TESTS_TEST_INSTALL_H
#define KX_TESTS_TEST_INSTALL_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kx_tts.h"
#include "platform/broker.h"
#include "test_critsec.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

// One header document of a pipeline (or any broker string).
struct PipelineSpec {
  std::string brokerString;
  std::vector<std::string> components;                          // COMPONENTS section, in order
  std::vector<std::pair<std::string, std::string>> parameters;  // PARAMETERS section
  std::vector<std::pair<std::string, std::string>> objects;     // OBJECTS section: name, component
  std::string priority;                                         // empty: no PRIORITY tag
};

// The header document of `spec`, with its prolog.
std::string PipelineHeader(const PipelineSpec &spec);
// Header documents joined into one header text with a single prolog.
std::string JoinHeaders(const std::vector<std::string> &documents);

// The install record points into this object, which must outlive every
// engine class initialised with it. The heap is borrowed (a fault sweep
// hands a fresh one to each run).
class TestInstall {
 public:
  TestInstall(TestHeap &heap, std::string headerText);
  TestInstall(const TestInstall &) = delete;
  TestInstall &operator=(const TestInstall &) = delete;

  KX_INSTALL *Get() { return &install_; }
  TestHeap &Heap() { return heap_; }
  TestCritSec &Locks() { return locks_; }
  TestDataStreams &Files() { return files_; }
  TestLog &Log() { return log_; }  // the application's log functions (hLog is the TestLog)

  // Optional tables left out of (or put into) the record.
  void WithoutLocks() { install_.pICritSec = nullptr; }
  void WithoutLog() { install_.pILog = nullptr; }
  void WithMapping() { install_.pIDataMapping = files_.Mapping(); }

  // Component rows (borrowed) that a TestEngine attaches to the broker class
  // of every engine class it initialises on this install.
  void ExtraComponents(const KxBrkInterfaceRow *rows) { extraRows_ = rows; }
  const KxBrkInterfaceRow *ExtraComponents() const { return extraRows_; }

 private:
  TestHeap &heap_;
  std::string header_;
  TestCritSec locks_;
  TestDataStreams files_;
  TestLog log_;
  KX_INSTALL install_{};
  const KxBrkInterfaceRow *extraRows_ = nullptr;
};

// Attaches component rows to the broker class of an engine class made by
// kx_ttsInitialize, before anything queries them.
TAMR_ERROR AttachComponents(KX_HSPEECH engineClass, const KxBrkInterfaceRow *rows);

// An engine class over an install and, on request, instances on it, all
// closed at destruction in reverse order (failures reported).
class TestEngine {
 public:
  explicit TestEngine(TestInstall &install) : install_(install) {}
  ~TestEngine() { Close(); }
  TestEngine(const TestEngine &) = delete;
  TestEngine &operator=(const TestEngine &) = delete;

  TAMR_ERROR Initialize();
  // An instance over the install's heap; initialises the class first when needed.
  TAMR_ERROR Open(KX_HINSTANCE *instance = nullptr, void *hLog = nullptr);
  KX_HSPEECH Class() const { return class_; }
  // The first instance opened.
  KX_HINSTANCE Instance() const { return instances_.empty() ? KX_HINSTANCE{} : instances_.front(); }
  // Closes one instance now (it is forgotten even when the close fails).
  TAMR_ERROR CloseInstance(KX_HINSTANCE instance);
  // kx_ttsUnInitialize of the class, forgotten when that succeeds.
  TAMR_ERROR UnInitialize();
  // Closes every instance and the class.
  void Close();

 private:
  TestInstall &install_;
  KX_HSPEECH class_{};
  std::vector<KX_HINSTANCE> instances_;
};

// The bytes of a file (the demo engine directory's, for instance); one that
// cannot be read fails the test and gives an empty text.
std::string ReadFile(const std::string &path);
// Entries of a public parameter list.
KX_PARAM TextParam(KX_PARAMID id, const std::string &value);
KX_PARAM NumberParam(KX_PARAMID id, TAMR_U16 value);

// Runs `call` with allocation 1, 2, 3 ... failing, each run on a fresh heap:
// `setup` builds what the call needs (without failures), then the n-th
// allocation of the call fails, then `teardown` releases everything. The
// sweep ends with the first run in which no allocation failed; that run's
// result must be 0. A run that leaks, or whose teardown fails, fails the
// test. Returns the number of runs.
long CallFaultSweep(const std::function<TAMR_ERROR(TestHeap &)> &setup,
                    const std::function<TAMR_ERROR(TestHeap &)> &call,
                    const std::function<TAMR_ERROR(TestHeap &)> &teardown, long maxRuns = 20000);

}  // namespace kxtest

#endif
