// Fuzz target: IGTree loading over arbitrary "IGTR" forms; a model that
// loads classifies a few vectors and is released again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frontend/rules/igtree.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Large blocks are refused, as a small device's heap would.
constexpr size_t kMaxBlock = 16u << 20;
void *FzMalloc(void *, size_t n) { return n > kMaxBlock ? nullptr : std::malloc(n ? n : 1); }
void *FzCalloc(void *, size_t c, size_t n) {
  return (n != 0 && c > kMaxBlock / n) ? nullptr : std::calloc(c ? c : 1, n ? n : 1);
}
void *FzRealloc(void *, void *p, size_t n) { return n > kMaxBlock ? nullptr : std::realloc(p, n ? n : 1); }
void FzFree(void *, void *p) { std::free(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  std::vector<uint8_t> file(data, data + size);
  char form[5] = "IGTR";
  zmitriff_reader *reader = nullptr;
  if (tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "fuzz", file.data(), (TAMR_U32)size, form, 0,
                                       &reader) == 0) {
    IgtreeModel model{};
    TAMR_ERROR e = tts_kx_igtree_Init(h.pHandleData, h.u32Check, reader, &model);
    tts_kx_zmitriff_reader_ObjClose(reader);
    if (e == 0) {
      // Every feature number a model can name gets a value; the values
      // cycle through the model's own strings so that entries match.
      static std::vector<const char *> features(65536);
      for (size_t round = 0; round < 3; ++round) {
        for (size_t f = 0; f < features.size(); ++f) {
          features[f] = round == 2 ? "" : model.strings[(f + round) % model.stringCount];
        }
        const char *cls = nullptr;
        tts_kx_igtree_Process(&model, features.data(), &cls);
        if (cls == nullptr) std::abort();
      }
    }
    tts_kx_igtree_Deinit(h.pHandleData, &model);
  }
  tts_kx_rsrc_Close(h);
  return 0;
}
