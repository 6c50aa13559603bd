// Fuzz target of the rewrite-grammar service over grammar files: opens the
// input's grammar as the language grammar, writes a short text into every
// layer with markers, runs the modules "main", "a" and "b" and reads every
// layer back. Input: one byte n, n bytes of text (at most 16), the file.
// Leaks and layers longer than their buffers abort.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/rules/depes.h"
#include "test_heap.h"

namespace {

void Run(kxtest::DepesEnv &env, const std::string &text) {
  KX_HSAFE h{};
  if (tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) return;
  TAMR_S16 layers = 0;
  tts_kx_fe_depes_GetNrLayers(h, &layers);
  for (TAMR_S16 l = 0; l < layers && l < 6; ++l)
    tts_kx_fe_depes_SetLayerUtf8(h, (TAMR_U16)l, text.data(), (TAMR_U32)text.size());
  std::vector<uint8_t> marks(text.size(), 1);
  tts_kx_fe_depes_SetMarker(h, marks.data(), (TAMR_U32)marks.size());
  for (const char *module : {"main", "a", "b"}) {
    if (tts_kx_fe_depes_ExistModule(h, module) == 0) continue;
    tts_kx_fe_depes_ExecModule(h, module);
    for (TAMR_S16 l = 0; l < layers; ++l) {
      char *p = nullptr;
      TAMR_S16 n = 0;
      if (tts_kx_fe_depes_GetLayerUtf8(h, (TAMR_U16)l, &p, &n) != 0) continue;
      if (n < 0 || p == nullptr) std::abort();
      volatile char last = n > 0 ? p[n - 1] : 0;  // the address checker reads it
      (void)last;
    }
    uint8_t *m = nullptr;
    TAMR_S16 n = 0;
    if (tts_kx_fe_depes_GetMarker(h, &m, &n) == 0 && n > 0) {
      volatile uint8_t last = m[n - 1];
      (void)last;
    }
  }
  tts_kx_fe_depes_ObjClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t t = data[0] % 17;
  if (t > size - 1) t = size - 1;
  const std::string text(reinterpret_cast<const char *>(data) + 1, t);
  const std::string file(reinterpret_cast<const char *>(data) + 1 + t, size - 1 - t);
  size_t live = 0;
  {
    kxtest::TestHeap heap;
    {
      kxtest::DepesEnv env(heap, 0);
      if (env.Open() != 0) std::abort();
      env.dictionary.Add("dict", "ab", "x|yy|zzz");
      env.dictionary.Add("dict", "a", "");
      env.files.Add("depes/eng", file);
      Run(env, text);
    }
    live = heap.LiveBlocks();
    heap.Forget();
  }
  if (live != 0) std::abort();
  return 0;
}
