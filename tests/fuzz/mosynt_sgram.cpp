// Fuzz target of the sentence-grammar loader: the input is a whole "SGRM"
// file. A loaded grammar is walked: the rules by last and by first daughter
// of constituents 0..63 and of values taken from the input, with their
// feature lists, visibility and cost; the empty rules; the follower test
// over pairs of those constituents. Every iteration must end; released.
#include "frontend/morphosyntax/mosyntgram.h"
#include "mosynt_grammars.h"

namespace {

using kxfuzz::Check;

void Current(const SGramRuleIter *it) {
  FeatList a{}, b{}, c{};
  Check(tts_kx_sgram_GetRuleFeatLists(it, &a, &b, &c) == 0);
  Check(a.count <= KX_FEATLIST_ROOM && b.count <= KX_FEATLIST_ROOM && c.count <= KX_FEATLIST_ROOM);
  TAMR_S32 vis = 0, cost = 0;
  Check(tts_kx_sgram_GetRuleVisAndCost(it, &vis, &cost) == 0);
}

void Walk(const SGram *g, const uint8_t *data, size_t size) {
  const size_t count = 64 + (size / 4 < 256 ? size / 4 : 256);
  for (size_t k = 0; k < count; ++k) {
    const TAMR_S32 cons = k < 64 ? (TAMR_S32)k : kxfuzz::Word(data, size, 4 * (k - 64));
    for (int byLast = 0; byLast < 2; ++byLast) {
      SGramRuleIter it;
      TAMR_S32 h = 0, f = 0, s = 0;
      Check((byLast ? tts_kx_sgram_GetFirstRuleSameLast(g, cons, &it, &h, &f, &s)
                    : tts_kx_sgram_GetFirstRuleSameFirst(g, cons, &it, &h, &f, &s)) == 0);
      // A chain ends within the rule count, whatever the data.
      for (TAMR_S32 n = 0; h != 0; ++n) {
        Check(n <= g->ruleCount);
        Current(&it);
        Check((byLast ? tts_kx_sgram_GetNextRuleSameLast(g, cons, &it, &h, &f, &s)
                      : tts_kx_sgram_GetNextRuleSameFirst(g, cons, &it, &h, &f, &s)) == 0);
      }
    }
    uint8_t follows = 0;
    for (size_t j = 0; j < 64; ++j) Check(tts_kx_sgram_IsFollowerCons(g, (TAMR_S32)j, cons, &follows) == 0);
  }
  SGramRuleIter it;
  TAMR_S32 h = 0;
  Check(tts_kx_mosyntkbsgram_GetFirstEmptyRule(g, &it, &h) == 0);
  for (TAMR_S32 n = 0; h != 0; ++n) {
    Check(8 * n <= g->grds[2]);
    Current(&it);
    Check(tts_kx_mosyntkbsgram_GetNextEmptyRule(&it, &h) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kxfuzz::WithFile(data, size, "mosynt_sgram_enu", [&](KX_HRESOURCE h) {
    SGram *g = nullptr;
    if (tts_kx_sgram_LoadData(h, &g) == 0) Walk(g, data, size);
    if (g != nullptr) Check(tts_kx_sgram_UnloadData(h, &g) == 0 && g == nullptr);
  });
  return 0;
}
