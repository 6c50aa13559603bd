// Test heap: the application heap functions over malloc, counting every
// call, tracking live blocks, and failing the Nth allocation on request.
#ifndef KX_TESTS_TEST_HEAP_H
#define KX_TESTS_TEST_HEAP_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "kx_tts.h"
#include "platform/heap.h"

namespace kxtest {

class TestHeap {
 public:
  TestHeap();
  // Reports a test failure for every block still live (unless Forget() was called).
  ~TestHeap();
  TestHeap(const TestHeap &) = delete;
  TestHeap &operator=(const TestHeap &) = delete;

  // The application interface and handle to hand to the engine.
  KX_HEAP_INTERFACE *Interface() { return &iface_; }
  void *Handle() { return this; }
  // An engine heap table and heap object over this heap (owned by the TestHeap).
  KxHeap *Engine();

  // Fail the n-th allocation from now on (1 = the next one); 0 disables.
  void FailAt(long n) { failAt_ = n <= 0 ? 0 : allocCalls_ + n; }
  // Fail every allocation from the n-th on.
  void FailFrom(long n) { failFrom_ = n <= 0 ? 0 : allocCalls_ + n; }
  bool Failed() const { return failedCount_ > 0; }
  long FailedCount() const { return failedCount_; }

  // The largest single request (malloc, calloc or realloc) seen so far.
  size_t LargestRequest() const { return largestRequest_; }
  // Requests above `bytes` fail (0 lifts the limit), so that a size taken
  // on a damaged file's word fails fast instead of taking the memory.
  void LimitRequests(size_t bytes) { requestLimit_ = bytes; }

  long AllocCalls() const { return allocCalls_; }  // malloc, calloc and realloc
  long FreeCalls() const { return freeCalls_; }
  size_t LiveBlocks() const { return live_.size(); }
  size_t LiveBytes() const;
  // The most bytes live at once since construction or the last ResetPeak().
  size_t PeakBytes() const { return peakBytes_; }
  void ResetPeak() { peakBytes_ = liveBytes_; }
  size_t SizeOf(const void *p) const;
  bool IsLive(const void *p) const { return live_.count(p) != 0; }
  // Text listing of live blocks, for failure messages.
  std::string LeakReport() const;
  // Drops tracking of every live block (they are freed) so the destructor stays quiet.
  void Forget();

 private:
  static void *Malloc(void *h, size_t n);
  static void *Calloc(void *h, size_t c, size_t n);
  static void *Realloc(void *h, void *p, size_t n);
  static void Free(void *h, void *p);
  bool ShouldFail(size_t bytes);
  void Track(const void *p, size_t n);
  void Untrack(std::map<const void *, std::pair<size_t, long>>::iterator it);

  KX_HEAP_INTERFACE iface_;
  KxHeapTable table_{};
  KxHeap heapObject_{};
  long allocCalls_ = 0;
  long freeCalls_ = 0;
  long failAt_ = 0;
  long failFrom_ = 0;
  long failedCount_ = 0;
  long serial_ = 0;
  size_t largestRequest_ = 0;
  size_t requestLimit_ = 0;
  size_t liveBytes_ = 0, peakBytes_ = 0;
  std::map<const void *, std::pair<size_t, long>> live_;
};

// Runs `body` with allocation 1, 2, 3 ... failing until a run makes no
// failed allocation. Each run gets a fresh TestHeap; `body` returns the
// result of the call under test. The sweep fails the test if a run that
// hit a failed allocation reports success without `allowSuccess`, or leaks.
// Returns the number of runs.
long FaultSweep(const std::function<TAMR_ERROR(TestHeap &)> &body, long maxRuns = 100000,
                bool allowSuccessAfterFailure = false);

}  // namespace kxtest

#endif
