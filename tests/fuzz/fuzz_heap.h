// Engine heap functions for fuzz targets: malloc underneath, with a count of
// live blocks so that a target can check that every allocation came back.
#ifndef KX_TESTS_FUZZ_FUZZ_HEAP_H
#define KX_TESTS_FUZZ_FUZZ_HEAP_H

#include <cstddef>
#include <cstdlib>

#include "platform/heap.h"

namespace kxfuzz {

// Blocks allocated and not yet freed, over every heap of the table below.
inline long g_live = 0;

inline void *Malloc(void *, size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (p) ++g_live;
  return p;
}
inline void *Calloc(void *, size_t c, size_t n) {
  void *p = std::calloc(c ? c : 1, n ? n : 1);
  if (p) ++g_live;
  return p;
}
inline void *Realloc(void *, void *p, size_t n) {
  void *q = std::realloc(p, n ? n : 1);
  if (q && !p) ++g_live;
  return q;
}
inline void Free(void *, void *p) {
  if (p) --g_live;
  std::free(p);
}

inline constexpr KxHeapTable kCountingTable{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};

}  // namespace kxfuzz

#endif
