// Fuzz target: CRF model loading over arbitrary "CRPH" forms (both storage
// forms); a model that loads labels a short sequence, with and without
// allowed lists, and is released again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frontend/rules/crf.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Large blocks are refused, as a small device's heap would; this also keeps
// score tables of huge label sets out of reach.
constexpr size_t kMaxBlock = 16u << 20;
void *FzMalloc(void *, size_t n) { return n > kMaxBlock ? nullptr : std::malloc(n ? n : 1); }
void *FzCalloc(void *, size_t c, size_t n) {
  return (n != 0 && c > kMaxBlock / n) ? nullptr : std::calloc(c ? c : 1, n ? n : 1);
}
void *FzRealloc(void *, void *p, size_t n) { return n > kMaxBlock ? nullptr : std::realloc(p, n ? n : 1); }
void FzFree(void *, void *p) { std::free(p); }

void Label(KxHeap *heap, CrfModel *model, bool constrained) {
  const char *lines[] = {"the DT uW=the", "cat NN *x b:", "runs VBZ u:w=runs", "12 CD"};
  const char *first[] = {"DT", "NN", "B"};
  const char *none[] = {nullptr};
  const char *const *lists[] = {first, none, first, nullptr};
  const TAMR_U32 counts[] = {3, 0, 1, 2};
  char **labels = nullptr;
  TAMR_U32 n = 0;
  tts_kx_crf_Process_Constrained(model, lines, 4, &labels, &n, constrained ? lists : nullptr,
                                 constrained ? counts : nullptr);
  for (TAMR_U32 i = 0; i < n; ++i) tts_kx_heap_Free(heap, labels[i]);
  tts_kx_heap_Free(heap, labels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  std::vector<uint8_t> file(data, data + size);
  char form[5] = "CRPH";
  zmitriff_reader *reader = nullptr;
  if (tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "fuzz", file.data(), (TAMR_U32)size, form, 0,
                                       &reader) == 0) {
    CrfModel model{};
    TAMR_ERROR e = tts_kx_crf_Init(h, reader, &model);
    tts_kx_zmitriff_reader_ObjClose(reader);
    if (e == 0) {
      Label(&heap, &model, false);
      Label(&heap, &model, true);
    }
    tts_kx_crf_Deinit(&model);
  }
  tts_kx_rsrc_Close(h);
  return 0;
}
