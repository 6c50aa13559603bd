// Counting, fault-injecting heap for the tests.
#include "test_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kxtest {

// Serves the engine's heap calls from the C library and records the size and serial number of each
// live block, so that leaks, foreign frees and chosen allocation failures show up in a test. The
// constructor passes this object as the heap handle, through which the static functions reach
// their state. Allocations ask ShouldFail first and then enter the block with Track; Free and
// Realloc look a block up before releasing it. FaultSweep repeats a body on fresh heaps, moving
// the failure one allocation further each run.
TestHeap::TestHeap() {
  iface_.pfMalloc = &TestHeap::Malloc;
  iface_.pfCalloc = &TestHeap::Calloc;
  iface_.pfRealloc = &TestHeap::Realloc;
  iface_.pfFree = &TestHeap::Free;
  tts_kx_heap_TableFromInterface(&iface_, &table_);
  heapObject_.table = &table_;
  heapObject_.hHeap = this;
}

TestHeap::~TestHeap() {
  if (!live_.empty()) {
    ADD_FAILURE() << "heap leak: " << live_.size() << " block(s), " << LiveBytes() << " byte(s)\n"
                  << LeakReport();
    Forget();
  }
}

KxHeap *TestHeap::Engine() { return &heapObject_; }

size_t TestHeap::LiveBytes() const {
  size_t n = 0;
  for (auto &kv : live_) n += kv.second.first;
  return n;
}

size_t TestHeap::SizeOf(const void *p) const {
  auto it = live_.find(p);
  return it == live_.end() ? 0 : it->second.first;
}

std::string TestHeap::LeakReport() const {
  std::ostringstream os;
  int shown = 0;
  for (auto &kv : live_) {
    if (shown++ == 20) {
      os << "  ...\n";
      break;
    }
    os << "  block #" << kv.second.second << " of " << kv.second.first << " bytes\n";
  }
  return os.str();
}

void TestHeap::Forget() {
  for (auto &kv : live_) std::free(const_cast<void *>(kv.first));
  live_.clear();
  liveBytes_ = 0;
}

// Counts the request before deciding, so a refused one uses up its number too. After 5 calls
// FailAt(2) stores 7: the seventh request fails and the eighth passes. A refusal by the size limit
// returns before failedCount_ moves, so Failed() does not show it.
bool TestHeap::ShouldFail(size_t bytes) {
  ++allocCalls_;
  if (bytes > largestRequest_) largestRequest_ = bytes;
  if (requestLimit_ != 0 && bytes > requestLimit_) return true;
  if ((failAt_ != 0 && allocCalls_ == failAt_) || (failFrom_ != 0 && allocCalls_ >= failFrom_)) {
    ++failedCount_;
    return true;
  }
  return false;
}

void *TestHeap::Malloc(void *h, size_t n) {
  auto *self = static_cast<TestHeap *>(h);
  if (self->ShouldFail(n)) return nullptr;
  void *p = std::malloc(n ? n : 1);
  if (p) {
    std::memset(p, 0xA5, n);  // catch reads of uninitialised memory
    self->Track(p, n);
  }
  return p;
}

void *TestHeap::Calloc(void *h, size_t c, size_t n) {
  auto *self = static_cast<TestHeap *>(h);
  // An overflowing product is passed on as SIZE_MAX, so it is still counted and recorded as the
  // largest request; the next line refuses it when no limit is set.
  if (self->ShouldFail(n != 0 && c > SIZE_MAX / n ? SIZE_MAX : c * n)) return nullptr;
  if (n != 0 && c > SIZE_MAX / n) return nullptr;
  void *p = std::calloc(c ? c : 1, n ? n : 1);
  if (p) self->Track(p, c * n);
  return p;
}

void *TestHeap::Realloc(void *h, void *p, size_t n) {
  auto *self = static_cast<TestHeap *>(h);
  if (p != nullptr && self->live_.count(p) == 0) {
    ADD_FAILURE() << "realloc of a block this heap does not own";
    return nullptr;
  }
  if (self->ShouldFail(n)) return nullptr;
  // Always move the block, so that stale pointers into it are caught.
  void *q = std::malloc(n ? n : 1);
  // Either refusal leaves the old block live and tracked, as callers of realloc expect.
  if (q == nullptr) return nullptr;
  if (p != nullptr) {
    auto it = self->live_.find(p);
    size_t old = it->second.first;
    std::memcpy(q, p, old < n ? old : n);
    // Growing from 8 to 12 bytes copies 8 and fills the last 4.
    if (n > old) std::memset(static_cast<char *>(q) + old, 0xA5, n - old);
    self->Untrack(it);
    std::free(p);
  } else {
    std::memset(q, 0xA5, n);
  }
  self->Track(q, n);
  return q;
}

void TestHeap::Free(void *h, void *p) {
  auto *self = static_cast<TestHeap *>(h);
  if (p == nullptr) return;
  ++self->freeCalls_;
  auto it = self->live_.find(p);
  if (it == self->live_.end()) {
    ADD_FAILURE() << "free of a block this heap does not own (double free?)";
    return;
  }
  self->Untrack(it);
  std::free(p);
}

void TestHeap::Track(const void *p, size_t n) {
  live_[p] = {n, ++serial_};
  liveBytes_ += n;
  if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
}

void TestHeap::Untrack(std::map<const void *, std::pair<size_t, long>>::iterator it) {
  liveBytes_ -= it->second.first;
  live_.erase(it);
}

// A body with three allocations that reports each failure runs four times: runs 1 to 3 fail one
// allocation each, and run 4 ends the sweep. The body must release everything before it returns,
// since live blocks are checked right after it.
long FaultSweep(const std::function<TAMR_ERROR(TestHeap &)> &body, long maxRuns, bool allowSuccessAfterFailure) {
  long run = 1;
  for (; run <= maxRuns; ++run) {
    TestHeap heap;
    heap.FailAt(run);
    TAMR_ERROR e = body(heap);
    bool failedAlloc = heap.Failed();
    if (heap.LiveBlocks() != 0) {
      ADD_FAILURE() << "fault sweep run " << run << " leaked " << heap.LiveBlocks() << " block(s)\n"
                    << heap.LeakReport();
      heap.Forget();
      return run;
    }
    if (!failedAlloc) {
      EXPECT_EQ(e, 0u) << "fault sweep: the run without failure did not succeed";
      return run;
    }
    if (e == 0 && !allowSuccessAfterFailure) {
      ADD_FAILURE() << "fault sweep run " << run << ": allocation failed but the call reported success";
      return run;
    }
  }
  ADD_FAILURE() << "fault sweep did not finish within " << maxRuns << " runs";
  return run;
}

}  // namespace kxtest
