// Bytes that end right before a page that cannot be read, so that a read
// one byte past them faults even inside code the sanitizers do not watch
// (such as the system's PCRE library). Header-only, so that fuzz targets,
// which link no test kit, can use it too.
#ifndef KX_TESTS_TEST_GUARDED_H
#define KX_TESTS_TEST_GUARDED_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kxtest {

class GuardedBytes {
 public:
  // Room for up to `capacity` bytes.
  explicit GuardedBytes(size_t capacity) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    readable_ = (capacity + page - 1) / page * page;
    if (readable_ == 0) readable_ = page;
    mapped_ = readable_ + page;
    void *p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<uint8_t *>(p) + readable_, page, PROT_NONE) != 0) std::abort();
    base_ = static_cast<uint8_t *>(p);
  }
  ~GuardedBytes() { munmap(base_, mapped_); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  size_t Capacity() const { return readable_; }

  // Copies n bytes (n <= Capacity()) so that the last one is the last
  // readable byte; returns where they start. The address is only as aligned
  // as n makes it. Each call replaces the bytes of the previous one.
  uint8_t *Place(const void *data, size_t n) {
    if (n > readable_) std::abort();
    uint8_t *at = base_ + readable_ - n;
    if (n > 0) std::memcpy(at, data, n);
    return at;
  }

 private:
  uint8_t *base_ = nullptr;  // readable pages, then the guard page
  size_t readable_ = 0;
  size_t mapped_ = 0;
};

}  // namespace kxtest

#endif
