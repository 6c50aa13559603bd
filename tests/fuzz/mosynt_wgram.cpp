// Fuzz target of the word-grammar loader: the input is a whole "WGRM"
// file. A loaded grammar is walked: the labelled transitions of labels
// taken from the input and of 0..63, and the epsilon transitions of the
// states they reach, each scan bounded; then released.
#include "frontend/morphosyntax/mosyntgram.h"
#include "mosynt_grammars.h"

namespace {

void Walk(const WGram *g, const uint8_t *data, size_t size) {
  using kxfuzz::Check;
  for (size_t k = 0; k < 64 + size / 4 && k < 512; ++k) {
    const TAMR_S32 label = k < 64 ? (TAMR_S32)k : kxfuzz::Word(data, size, 4 * (k - 64));
    WGramIter it;
    TAMR_S32 from = 0, to = 0, cost = 0;
    Check(tts_kx_wgram_GetFirstTrans(g, label, &it, &from, &to, &cost) == 0);
    for (int n = 0; from != -1 && n < 10000; ++n) {
      WGramIter eps;
      TAMR_S32 next = 0, c = 0;
      uint8_t final = 0;
      Check(tts_kx_wgram_GetFirstEpsTrans(g, to, &eps, &next, &final, &c) == 0);
      for (int m = 0; next != -1 && m < 10000; ++m)
        Check(tts_kx_wgram_GetNextEpsTrans(g, to, &eps, &next, &final, &c) == 0);
      Check(tts_kx_wgram_GetNextTrans(g, label, &it, &from, &to, &cost) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kxfuzz::WithFile(data, size, "mosynt_wgram_enu", [&](KX_HRESOURCE h) {
    WGram *g = nullptr;
    if (tts_kx_wgram_LoadData(h, &g) == 0) Walk(g, data, size);
    if (g != nullptr) kxfuzz::Check(tts_kx_wgram_UnloadData(h, &g) == 0 && g == nullptr);
  });
  return 0;
}
