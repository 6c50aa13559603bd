// Rewrites written in code that grammars call through grams of kinds 4 to
// 6: syllable numbering, copying layer 1 onto layer 2 and the question tag.
// Layer 1 holds text in which '-', ' ' and '#' separate units, layer 2 the
// punctuation, layer 4 one mark per position (1-based layer names). The
// loader refuses grammars with fewer layers than a used procedure needs.
#include "frontend/rules/depes_grammar.h"
#include "platform/cstdlib.h"

const DepesExtProc tts_kx_pfExt[7] = {nullptr, nullptr, nullptr, nullptr, tts_kx_COUNTSYL, tts_kx_COPY_L1_TO_L2,
                                       tts_kx_TAGTQ};

TAMR_S32 tts_kx_COUNTSYL(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32) {
  const TAMR_U32 *l1 = g->utf32Layers[0];
  TAMR_U32 *l4 = g->utf32Layers[3];
  TAMR_U32 j = 0;
  for (TAMR_S32 i = *end - 1; i >= *start; --i) {
    if (l1[i] != '-') continue;
    ++j;
    if (j <= 9) l4[i] = '0' + j;
  }
  return 1;
}

TAMR_S32 tts_kx_COPY_L1_TO_L2(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32) {
  if (!(*end < (TAMR_S32)g->park[1] - 1)) {
    g->status = KX_DEPES_STATUS_ERROR;
    return 0;
  }
  for (TAMR_S32 i = *start; i < *end; ++i) g->utf32Layers[1][i] = g->utf32Layers[0][i];
  return 1;
}

namespace {

bool hlp_IsGap(TAMR_U32 c) { return c == 20 || c == ' ' || c == '~'; }

}  // namespace

TAMR_S32 tts_kx_TAGTQ(DepesGrammar *g, TAMR_S32 *start, TAMR_S32 *end, TAMR_S32) {
  const TAMR_S32 s = *start, e = *end;
  const TAMR_U32 *l1 = g->utf32Layers[0];
  const TAMR_U32 *l2 = g->utf32Layers[1];
  // A question: the last character of layer 2 that is not blank or padding.
  bool question = false, decided = false;
  for (TAMR_S32 i = e - 1; i >= s; --i) {
    if (l2[i] == ' ' || l2[i] == '~') continue;
    question = l2[i] == '?';
    decided = true;
    break;
  }
  if (!decided) question = e - 1 >= 0 && l2[e - 1] == '?';
  if (!question) return 1;
  // Insertion point: after a '#', at the third separator, or at the start.
  TAMR_S32 i = e - 1;
  while (i >= s && hlp_IsGap(l1[i])) --i;
  TAMR_S32 at = s;
  for (TAMR_U32 seps = 0; i >= s; --i) {
    if (l1[i] == '#') {
      at = i + 1;
      break;
    }
    if (l1[i] == '-' || l1[i] == ' ') {
      if (++seps == 3) {
        at = i;
        break;
      }
    }
  }
  while (at < e && (hlp_IsGap(l1[at]) || l1[at] == '#')) ++at;
  // Four positions before `at` in layers 1 to 4; the markers move along.
  static const TAMR_U32 kTag[4] = {'\\', 'T', 'Q', '\\'};
  for (TAMR_S32 l = 0; l < 4; ++l) {
    if (!(e + 4 < (TAMR_S32)g->park[l] - 1)) {
      g->status = KX_DEPES_STATUS_ERROR;
      return 0;
    }
    TAMR_U32 *t = g->utf32Layers[l];
    tts_kx_cstdlib_memmove(t + at + 4, t + at, (size_t)(e - at) * sizeof(TAMR_U32));
    for (TAMR_S32 k = 0; k < 4; ++k) t[at + k] = l == 0 ? kTag[k] : KX_DEPES_PADDING;
  }
  const TAMR_U32 markerLayer = (TAMR_U32)g->layerCount;
  if (!(e + 4 < (TAMR_S32)g->park[markerLayer] - 1)) {
    g->status = KX_DEPES_STATUS_ERROR;
    return 0;
  }
  tts_kx_cstdlib_memmove(g->markers + at + 4, g->markers + at, (size_t)(e - at));
  tts_kx_cstdlib_memset(g->markers + at, 0, 4);
  // Layers beyond the fourth get padding at the new positions as well, so
  // that every layer keeps the same length.
  for (TAMR_S16 l = 4; l < g->layerCount; ++l) {
    if (!(e + 4 < (TAMR_S32)g->park[l] - 1)) {
      g->status = KX_DEPES_STATUS_ERROR;
      return 0;
    }
    TAMR_U32 *t = g->utf32Layers[l];
    tts_kx_cstdlib_memmove(t + at + 4, t + at, (size_t)(e - at) * sizeof(TAMR_U32));
    for (TAMR_S32 k = 0; k < 4; ++k) t[at + k] = KX_DEPES_PADDING;
  }
  *end = e + 4;
  return 1;
}
