// Fuzz target of the transducer sets: the input is the data of the first
// chunk of an "FSTS" form. A loaded set is walked completely: every
// sequence, every transducer, the pairs of every input symbol the input
// names and the transitions of a few states with each pair; released, every
// block must come back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "depes_env.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "test_heap.h"
#include "tools/fsts_builder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Walk(const Fst *fst, const std::string &input) {
  for (size_t at = 0; at + 1 < input.size() && at < 256; at += 2) {
    const auto symbol = (TAMR_S16)((uint8_t)input[at] | ((uint8_t)input[at + 1] << 8));
    FstPairCursor c;
    tts_kx_fst_firstSamePair(fst, symbol, &c);
    for (int n = 0; tts_kx_fst_validPair(&c) && n < 1000; ++n) {
      TAMR_S32 in = 0, out = 0, cls = 0;
      Check(tts_kx_fst_getPair(fst, &c, &in, &out, &cls) == 0 && in == symbol);
      for (TAMR_S32 s = -1; s < 4; ++s) tts_kx_fst_Trans(fst, s, &c);
      tts_kx_fst_nextSamePair(fst, &c);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char *>(data), size);
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::DepesEnv env(heap, 3);
    Check(env.Open(false) == 0 && env.SetParam("langcode", "enu") == 0);
    env.files.Add("mosynt_fsts_enu", kxtools::BuildFstsFileFromChunk(input));
    FstSeqs *set = nullptr;
    if (tts_kx_fst_LoadData(env.Handle(), &set) == 0 && set != nullptr) {
      for (TAMR_S32 i = 0; i < tts_kx_fst_getNrOfFSTSeqs(set); ++i) {
        const FstSeq *seq = set->seqs + i;
        for (TAMR_S32 j = 0; j < seq->count; ++j) {
          const Fst *fst = nullptr;
          Check(tts_kx_fst_getFST(seq, j, &fst) == 0);
          Walk(fst, input);
        }
      }
    } else {
      Check(set == nullptr);
    }
    Check(tts_kx_fst_UnloadData(env.Handle(), &set) == 0 && set == nullptr);
  }
  return 0;
}
