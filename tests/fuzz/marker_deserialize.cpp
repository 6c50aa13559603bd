// Fuzz target: the marker text reader over arbitrary text, in the 32- and
// the 64-byte form. Every string it allocates is freed; no allocation may
// be larger than the text itself (a length read from the text must never
// reach past it), and the text buffer is sized exactly so that any read
// beyond it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "streams/marker.h"

namespace {

struct FuzzHeap {
  size_t limit = 0;  // largest allocation allowed
  long live = 0;
};

FuzzHeap g_state;

void *Check(void *p, size_t n) {
  if (n > g_state.limit) std::abort();  // a copy larger than the text
  if (p != nullptr) ++g_state.live;
  return p;
}
void *FzMalloc(void *, size_t n) { return Check(std::malloc(n ? n : 1), n); }
void *FzCalloc(void *, size_t c, size_t n) { return Check(std::calloc(c ? c : 1, n ? n : 1), c * n); }
void *FzRealloc(void *, void *p, size_t n) {
  if (n > g_state.limit) std::abort();
  return std::realloc(p, n ? n : 1);
}
void FzFree(void *, void *p) {
  if (p != nullptr) --g_state.live;
  std::free(p);
}

void Append(void *user, const char *text) { static_cast<std::string *>(user)->append(text); }

void FreeMarkerStrings(KxHeap *heap, TAMR_U32 type, MarkerArg &arg, char *ext) {
  // The reader allocates every string argument, PHONEME_WZP's included.
  if (tts_kx_marker_HasStringArg(type)) tts_kx_heap_Free(heap, arg.str);
  tts_kx_heap_Free(heap, ext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  g_state.limit = size + 1;
  for (int is64 = 0; is64 <= 1; ++is64) {
    // Exactly size + 1 bytes: the reader splits the text in place.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size != 0) std::memcpy(text.get(), data, size);
    text[size] = 0;
    g_state.live = 0;
    std::string line;
    if (is64) {
      IntMarkerT m;
      std::memset(&m, 0xa5, sizeof m);
      const int rc = tts_kx_marker_deserialize(&heap, text.get(), &m, 1);
      if (rc != 0 && rc != 10 && rc != 20) std::abort();
      if (m.ext != nullptr && std::strlen(m.ext) > size) std::abort();
      if (rc == 0) tts_kx_marker_serialize(&Append, &line, &m, 1);
      FreeMarkerStrings(&heap, m.type, m.arg, m.ext);
    } else {
      MarkerT m;
      std::memset(&m, 0xa5, sizeof m);
      const int rc = tts_kx_marker_deserialize(&heap, text.get(), &m, 0);
      if (rc != 0 && rc != 10 && rc != 20) std::abort();
      if (rc == 0) tts_kx_marker_serialize(&Append, &line, &m, 0);
      FreeMarkerStrings(&heap, m.type, m.arg, nullptr);
    }
    if (g_state.live != 0) std::abort();  // something allocated was not handed out
  }
  return 0;
}
