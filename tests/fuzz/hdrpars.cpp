// Fuzz target: header-file parser over arbitrary text. Every result map is
// freed; the parser must neither crash nor leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/hdrpars.h"

namespace {

// The bytes become one NUL-terminated string, parsed on a heap that forwards to the C allocator. A
// successful parse yields a single map and, optionally, a vector of further maps, which are
// released separately. Zero sizes are raised to one, so a null from these hooks can only mean a
// failed allocation.
void *FzMalloc(void *, size_t n) { return std::malloc(n ? n : 1); }
void *FzCalloc(void *, size_t c, size_t n) { return std::calloc(c ? c : 1, n ? n : 1); }
void *FzRealloc(void *, void *p, size_t n) { return std::realloc(p, n ? n : 1); }
void FzFree(void *, void *p) { std::free(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  std::vector<char> text(data, data + size);
  text.push_back(0);
  zmitmap *map = nullptr;
  vector *maps = nullptr;
  if (tts_kx_hdrpars_ReadHeaderText(&heap, text.data(), &map, &maps) == 0) {
    if (maps != nullptr) {
      for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(maps); ++i) {
        void *slot = nullptr;
        tts_kx_vector_GetElemAt(maps, i, &slot);
        // The vector stores map pointers, so the slot address is dereferenced once; the maps go
        // before the vector that lists them.
        tts_kx_hdrpars_FreeHeader(*static_cast<zmitmap **>(slot));
      }
      tts_kx_vector_ObjClose(maps);
    }
    tts_kx_hdrpars_FreeHeader(map);
  }
  return 0;
}
