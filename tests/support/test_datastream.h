// Test data-stream and mapping functions of the application: an in-memory
// file table or real files below a directory, counting every call, with
// injected faults; and a data class built over them.
#ifndef KX_TESTS_TEST_DATASTREAM_H
#define KX_TESTS_TEST_DATASTREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kx_tts.h"
#include "platform/dataclass.h"
#include "platform/heap.h"
#include "test_critsec.h"
#include "test_heap.h"

namespace kxtest {

// Codes the test functions answer.
constexpr TAMR_ERROR kStreamNotFound = 0x80000014;      // open of a missing name
constexpr TAMR_ERROR kStreamFault = 0x80000004;         // an injected failure
constexpr TAMR_ERROR kStreamNotSupported = 0x80000001;  // mapping refused (RefuseMapping)

class TestDataStreams {
 public:
  // Calls that count for FailCallAt and the stream fault sweep.
  enum Op { kOpen, kRead, kSeek, kWrite, kMapOpen, kMap };

  struct Counts {
    long opens = 0, closes = 0, reads = 0, bytesRead = 0, seeks = 0, getSizes = 0, writes = 0, bytesWritten = 0;
    long mapOpens = 0, mapCloses = 0, maps = 0, unmaps = 0, freezes = 0;
    long bytesMapped = 0;  // bytes handed out by successful maps
    long calls = 0;  // opens, reads, seeks, writes, mapping opens and maps
  };

  // In-memory file table.
  TestDataStreams();
  // Real files below `directory` (names are relative paths in it).
  explicit TestDataStreams(std::string directory);
  // Reports streams, mappings and windows left open, and releases them.
  ~TestDataStreams();
  TestDataStreams(const TestDataStreams &) = delete;
  TestDataStreams &operator=(const TestDataStreams &) = delete;

  // What the install record takes: the tables and hDataClass.
  KX_DATA_STREAM_INTERFACE *Streams() { return &streams_; }
  KX_DATA_MAPPING_INTERFACE *Mapping() { return &mapping_; }
  void *Handle() { return this; }
  // The engine's copy of the functions (owned by this object).
  const KxDataAppFunctions *App(bool withMapping);

  // ---- Files ----
  void Add(const std::string &name, std::string bytes);
  void Add(const std::string &name, const void *data, size_t size);
  void Remove(const std::string &name);
  bool Exists(const std::string &name) const;
  std::string Contents(const std::string &name) const;  // "" when missing
  // Copies every file of `other` (memory tables only) into this one.
  void CopyFilesFrom(const TestDataStreams &other);
  bool InMemory() const { return directory_.empty(); }

  // ---- Counters ----
  const Counts &Count() const { return counts_; }
  long Opens(const std::string &name) const;
  // (name, mode) of every stream open call, in order; mapping opens have mode "map".
  const std::vector<std::pair<std::string, std::string>> &OpenLog() const { return openLog_; }
  // Bytes asked for by every read call, in order.
  const std::vector<size_t> &ReadSizes() const { return readSizes_; }
  void ResetCounts();
  long OpenStreams() const { return (long)streamsOpen_.size(); }
  long OpenMappings() const { return (long)mappingsOpen_.size(); }
  long OpenWindows() const;

  // ---- Faults (n counts from now, 1 = the next call; 0 switches off) ----
  void FailOpenAt(long n, TAMR_ERROR code = kStreamFault);
  void FailOpen(const std::string &name, TAMR_ERROR code = kStreamNotFound) { failNames_[name] = code; }
  void FailReadAt(long n) { failReadAt_ = n > 0 ? counts_.reads + n : 0; }
  void FailReadsFrom(long n) { failReadsFrom_ = n > 0 ? counts_.reads + n : 0; }
  void FailSeekAt(long n) { failSeekAt_ = n > 0 ? counts_.seeks + n : 0; }
  // The close answers kStreamFault but releases the stream, as fclose does.
  void FailCloseAt(long n) { failCloseAt_ = n > 0 ? counts_.closes + n : 0; }
  // Every read delivers at most this many bytes (whole elements); 0 = off.
  void ShortReads(size_t maxBytes) { shortReads_ = maxBytes; }
  // The n-th counted call of any kind fails.
  void FailCallAt(long n) { failCallAt_ = n > 0 ? counts_.calls + n : 0; }
  bool InjectedFailure() const { return injected_ > 0; }
  // Mapping opens answer kStreamNotSupported.
  void RefuseMapping(bool refuse) { refuseMapping_ = refuse; }
  void FailMapOpenAt(long n, TAMR_ERROR code = kStreamFault);
  void FailMapAt(long n) { failMapAt_ = n > 0 ? counts_.maps + n : 0; }
  // Called at the start of every application call with its name ("open",
  // "close", "read", "seek", "getsize", "error", "write", "mapopen",
  // "mapclose", "map", "unmap", "freeze").
  void SetHook(std::function<void(const char *op)> hook) { hook_ = std::move(hook); }

 private:
  struct Stream;
  struct Map;
  using Bytes = std::shared_ptr<std::string>;

  static TAMR_ERROR SOpen(void *cls, void *heap, const char *name, const char *mode, void **out);
  static TAMR_ERROR SClose(void *h);
  static size_t SRead(void *buf, size_t es, size_t n, void *h);
  static TAMR_ERROR SSeek(void *h, size_t off, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION dir);
  static size_t SGetSize(void *h);
  static TAMR_ERROR SError(void *h);
  static size_t SWrite(const void *buf, size_t es, size_t n, void *h);
  static TAMR_ERROR MOpen(void *cls, void *heap, const char *name, void **out);
  static TAMR_ERROR MClose(void *h);
  static TAMR_ERROR MMap(void *h, size_t off, size_t *size, const void **ptr);
  static TAMR_ERROR MUnmap(void *h, const void *ptr);
  static TAMR_ERROR MFreeze(void *h);

  void Hook(const char *op) {
    if (hook_) hook_(op);
  }
  bool CallFails();
  std::string PathOf(const std::string &name) const { return directory_ + "/" + name; }
  Bytes Snapshot(const std::string &name) const;  // null when missing

  std::string directory_;
  KX_DATA_STREAM_INTERFACE streams_{};
  KX_DATA_MAPPING_INTERFACE mapping_{};
  KxDataAppFunctions appWith_{};
  KxDataAppFunctions appWithout_{};
  std::map<std::string, Bytes> files_;
  Counts counts_;
  std::map<std::string, long> opensByName_;
  std::vector<std::pair<std::string, std::string>> openLog_;
  std::vector<size_t> readSizes_;
  std::set<Stream *> streamsOpen_;
  std::set<Map *> mappingsOpen_;
  std::map<std::string, TAMR_ERROR> failNames_;
  long failOpenAt_ = 0, failReadAt_ = 0, failReadsFrom_ = 0, failSeekAt_ = 0, failCloseAt_ = 0;
  long failCallAt_ = 0, failMapOpenAt_ = 0, failMapAt_ = 0, injected_ = 0;
  TAMR_ERROR failOpenCode_ = kStreamFault, failMapOpenCode_ = kStreamFault;
  size_t shortReads_ = 0;
  bool refuseMapping_ = false;
  std::function<void(const char *)> hook_;
};

// A lock class and a data class over a test heap and test streams (both must
// outlive it), closed again at destruction. Construction opens both; rc()
// tells how it went (under a fault sweep it may fail, and then Get() is null).
class TestDataClass {
 public:
  TestDataClass(TestHeap &heap, TestDataStreams &files, bool withMapping = false);
  ~TestDataClass();
  TestDataClass(const TestDataClass &) = delete;
  TestDataClass &operator=(const TestDataClass &) = delete;

  TAMR_ERROR rc() const { return rc_; }
  KxDataClass *Get() const { return dataClass_; }
  KxHeap *Heap() const { return heap_.Engine(); }
  TestCritSec &Locks() { return locks_; }
  KxLockClass *LockClass() const { return lockClass_; }
  // A resource record holding the heap, the lock class and this data class
  // (broker, log, parameters and registry null), made at the first call
  // and closed at destruction. Modules that read data are opened on it.
  TAMR_ERROR OpenResource(KX_HRESOURCE *handle);

 private:
  TestCritSec locks_;
  TestHeap &heap_;
  KxLockClass *lockClass_ = nullptr;
  KxDataClass *dataClass_ = nullptr;
  KX_HRESOURCE resource_{};
  TAMR_ERROR rc_ = 0;
};

// Runs `body` with the k-th counted application data call failing, for
// k = 1, 2, ... until a run meets no injected failure. Each run gets a fresh
// TestHeap and a fresh in-memory TestDataStreams holding the files of
// `files`. Fails the test when a run leaks heap blocks or application
// streams, or, unless `allowSuccessAfterFailure`, reports success although
// a call failed. Returns the number of runs.
long StreamFaultSweep(const TestDataStreams &files,
                      const std::function<TAMR_ERROR(TestHeap &, TestDataStreams &)> &body, long maxRuns = 10000,
                      bool allowSuccessAfterFailure = false);

// A fresh directory below the system's temporary folder, removed with its
// contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kxtest

#endif
