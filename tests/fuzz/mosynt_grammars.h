// Shared part of the grammar fuzz targets: the environment that hands one
// input to a loader under its broker name.
#ifndef KX_TESTS_FUZZ_MOSYNT_GRAMMARS_H
#define KX_TESTS_FUZZ_MOSYNT_GRAMMARS_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "depes_env.h"
#include "test_heap.h"

namespace kxfuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Runs `body` with a resource whose broker holds `input` as `name`.
template <class Body>
void WithFile(const uint8_t *data, size_t size, const char *name, Body body) {
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::DepesEnv env(heap, 3);
    Check(env.Open(false) == 0 && env.SetParam("langcode", "enu") == 0);
    env.files.Add(name, std::string(reinterpret_cast<const char *>(data), size));
    body(env.Handle());
  }
}

// A 32-bit value from the input at `at` (0 past its end).
inline int32_t Word(const uint8_t *data, size_t size, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && at + i < size; ++i) v |= (uint32_t)data[at + i] << (8 * i);
  return (int32_t)v;
}

}  // namespace kxfuzz

#endif
