// Fuzz target of parametric voice files: the input is read as a "FIX3"
// memory form; a voice that loads is walked the way generation walks it
// (every tree at every position of a short sentence, the durations and
// state vectors of every leaf) and released. Every block allocated must
// come back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "backend/parametric/bet3voice.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace {

// Results of the lookups are added here; being volatile, it keeps the compiler from dropping the
// reads of what they wrote. The sum is unsigned, so it may wrap.
volatile uint32_t g_sink;

void Walk(const Bet3Voice *v) {
  const VData &d = v->data;
  const TAMR_S32 states = d.models.s32States;
  // "#", the alphabet's first phonemes, "#", with every byte layer set.
  std::vector<uint8_t> phonemes{'#'};
  // The leading '#' counts towards the 6, so at most five letters are taken and n is at most 7; an
  // empty alphabet leaves "##" and n is 2.
  for (const char *p = v->pFeat->Alphabet; *p != 0 && phonemes.size() < 6; ++p)
    phonemes.push_back((uint8_t)*p);
  phonemes.push_back('#');
  const size_t n = phonemes.size();
  std::vector<std::vector<uint8_t>> layers(US_FEATURE_COUNT, std::vector<uint8_t>(n, 7));
  layers[US_F_PHONEME] = phonemes;
  std::vector<TAMR_U16> ms(n, 20);
  UsFeatureContext ctx{};
  ctx.s16Positions = (TAMR_S16)n;
  // The context only borrows these buffers, so layers and ms must keep their size and outlive the
  // tree searches below.
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) ctx.apu8Layers[f] = layers[f].data();
  ctx.apu16Layers[US_F_PAUSE] = ms.data();
  std::vector<TAMR_S32> frames(states > 0 ? states : 1);
  const QCepModel &c = d.models.cep;
  const size_t width = (size_t)c.u16Windows * (c.u16Order + 1u);
  // The spare element keeps means[0] readable even when width is 0.
  std::vector<TAMR_S32> means(width + 1), precs(width + 1);
  for (TAMR_S32 s = 0; s < d.models.s32Streams; ++s) {
    const TreeSetStream &t = d.trees.stream[s];
    for (TAMR_S32 j = 0; j < t.u16Trees; ++j) {
      for (TAMR_S32 pos = 0; pos < (TAMR_S32)n; ++pos) {
        const TAMR_U16 pdf = tts_kx_TreeSearch(&ctx, pos, &d.trees, s, j);
        const TAMR_S32 state = t.pTrees[j].u16State;
        Model m{};
        if (d.models.as32IsDuration[s]) {
          m.u16DurPdf = pdf;
          m.ps32Duration = frames.data();
          if (tts_kx_FindDurPDF(&m, &d, 0, 0) == 0) g_sink = g_sink + (uint32_t)m.s32Total;
          continue;
        }
        // Tree states count from 2, so with 5 states only 2 to 6 pass and become rows 0 to 4.
        // Passing also means states is at least 1, which the row vectors below rely on.
        if (state < 2 || state - 2 >= states) continue;
        std::vector<TAMR_U16> pdfs(states, pdf);
        std::vector<TAMR_S32 *> meanRows(states), precRows(states);
        std::vector<uint8_t> voicing(states);
        std::vector<TAMR_S32> weights(states);
        m.apu16Pdf[s] = pdfs.data();
        m.appMean[s] = meanRows.data();
        m.appPrec[s] = precRows.data();
        m.pu8Voicing = voicing.data();
        m.ps32MsdWeight = weights.data();
        if (d.models.as32IsContinuous[s]) {
          TAMR_S32 slot = 0;
          if (tts_kx_FindContPDF(s, state, &m, &d, 0, means.data(), precs.data(), &slot) == 0)
            g_sink = g_sink + (uint32_t)means[0];
        } else {
          // Only the row of this tree's state gets buffers; the other row pointers stay null.
          std::vector<TAMR_S32> mu(d.models.as32VectorSize[s] + 1), pr(d.models.as32VectorSize[s] + 1);
          meanRows[state - 2] = mu.data();
          precRows[state - 2] = pr.data();
          if (tts_kx_FindMsdPDF(s, state, &m, &d, &v->param) == 0)
            g_sink = g_sink + (uint32_t)mu[0] + voicing[state - 2];
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The upper bound keeps the cast of size to TAMR_U32 below from cutting it short.
  if (size == 0 || size > 0xffffffffu) return 0;
  // The counter is shared by all runs in the process, so the end compares against this starting
  // value, not zero.
  const long live = kxfuzz::g_live;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  Bet3Voice *voice = nullptr;
  // A refused form skips the close, so the final count also shows whether the loader released its
  // own partial work.
  if (select_bet3_VoiceOpenMemory(h, data, (TAMR_U32)size, "fuzz", &voice) == 0) {
    Walk(voice);
    select_bet3_loc_VoiceClose(&heap, voice);
  }
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != live) std::abort();
  return 0;
}
