// Fuzz target of DETR data: the input is loaded as the language's
// decision-tree file, then every tree transcribes words made of its own
// graphemes (with its pruning settings and with pruning forced on), and
// the trees are unloaded; every block must come back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "depes_env.h"
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const ModInfo kModule = {"FE_ONEWORD", "5.0", KX_DT_MODULE_ID};

void Transcribe(LexDT *lex, OOCAllocator *alloc, const std::string &word) {
  Transcription w{};
  PtrQueue q{};
  if (tts_kx_Transcription_Con(&w, alloc, word.data(), word.size(), KX_TRANS_ORTHOGRAPHIC, 1) == 0 &&
      tts_kx_PtrQueue_Con(&q, alloc, 5, 5) == 0) {
    tts_kx__LexDT_FindWord(lex, &w, &q);
    while (!tts_kx_PtrQueue_IsEmpty(&q)) {
      auto *t = static_cast<Transcription *>(tts_kx_PtrQueue_Item(&q));
      Check(t->string != nullptr);
      tts_kx_PDELETE_Transcription(alloc, t);
      tts_kx_PtrQueue_Remove(&q);
    }
  }
  tts_kx_PtrQueue_Des(&q);
  tts_kx_Transcription_Des(&w);
}

void Exercise(LexDT *lex, OOCAllocator *alloc) {
  const TAMR_U32 n = tts_kx_LexDT_GetNumGraphemes(lex);
  std::string all;
  for (TAMR_U32 g = 0; g < n && all.size() < 24; ++g) {
    const std::string grapheme = tts_kx_LexDT_BorrowGrapheme(lex, g);
    Transcribe(lex, alloc, grapheme);
    Transcribe(lex, alloc, grapheme + grapheme + grapheme);
    all += grapheme;
  }
  Transcribe(lex, alloc, all);
  Transcribe(lex, alloc, all + "\x7f");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kxtest::TestHeap heap;
  // Sizes taken from damaged words fail at once instead of taking the memory.
  heap.LimitRequests(1u << 24);
  {
    kxtest::DepesEnv env(heap, 3);
    Check(env.Open() == 0 && env.SetParam("langcode", "enu") == 0 && env.SetParam("fecfg", "fuzz") == 0);
    env.files.Add("dt/enu/fuzz", data, size);
    OOCAllocator alloc{};
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    zmitmap *map = nullptr;
    Check(tts_kx_dt_OpenMap(heap.Engine(), &map) == 0);
    tts_kx_dt_LoadTrees(env.Handle(), env.Record(), &kModule, &alloc, map);
    zmitmap_iterator *it = nullptr;
    if (tts_kx_zmitmap_IteratorOpen(map, nullptr, 0, &it) == 0) {
      void *value = nullptr;
      while (tts_kx_zmitmap_IteratorNext(it, nullptr, &value) == 0) {
        LexDT *lex = static_cast<DTEntry *>(value)->lexicon;
        Exercise(lex, &alloc);
        LexParamItem pruning[] = {{1, 40}, {2, 8}, {3, 16}, {4, 64}, {0, 3}};
        tts_kx_LexDT_SetParamList(lex, pruning, 5);
        Exercise(lex, &alloc);
      }
      tts_kx_zmitmap_IteratorClose(it);
    }
    tts_kx_dt_UnloadTrees(map, &alloc, heap.Engine());
    Check(tts_kx_zmitmap_ObjClose(map) == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
