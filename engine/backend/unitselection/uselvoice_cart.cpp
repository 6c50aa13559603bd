// The decision-tree lookup of pitch and duration targets over the feature
// layers of a sentence.
#include "backend/unitselection/uselvoice_local.h"
#include "platform/cstdlib.h"

namespace {

// Yields 0 for a layer that is absent or beyond the count, so a tree can ask for it without
// failing. The position is not checked here; callers keep it below u32Positions.
TAMR_U32 hlp_Layer(const UselFeatureLayers *layers, TAMR_U32 feature, TAMR_U32 position) {
  if (feature >= layers->u32LayerCount || layers->ppLayers == nullptr) return 0;
  const void *layer = layers->ppLayers[feature];
  if (layer == nullptr) return 0;
  if (layers->pu8Widths != nullptr && layers->pu8Widths[feature] == 2) {
    // Copied bytewise because the layer pointer carries no alignment promise.
    TAMR_U16 v;
    tts_kx_cstdlib_memcpy(&v, static_cast<const uint8_t *>(layer) + (size_t)position * 2, 2);
    return v;
  }
  return static_cast<const uint8_t *>(layer)[position];
}

}  // namespace

TAMR_ERROR tts_kx_uselect_CartLookup(const UselCartSet *trees, TAMR_U32 tree, int addSpread,
                                     const UselFeatureLayers *layers, TAMR_U32 position, uint8_t *value,
                                     uint8_t *spread) {
  // Cleared before the checks, so every error return, and the empty tree below, leaves 0 in both
  // outputs.
  if (value != nullptr) *value = 0;
  if (spread != nullptr) *spread = 0;
  if (trees == nullptr || layers == nullptr || layers->pVoice == nullptr || value == nullptr || spread == nullptr)
    return KX_USEL_ERR_INVALID_ARG;
  if (tree >= trees->u32TreeCount || position >= layers->u32Positions) return KX_USEL_ERR_INVALID_ARG;
  const UselCartTree *t = &trees->pTrees[tree];
  if (t->u32NodeCount == 0) return 0;
  const UselVoice *voice = layers->pVoice;
  const TAMR_U32 n = layers->u32Positions;
  const uint8_t pause = voice->au8PhoneMap[(uint8_t)'#'];
  const auto phone = [layers](TAMR_U32 i) { return (uint8_t)hlp_Layer(layers, 2, i); };
  const uint8_t left = position == 0 ? pause : voice->au8PhoneMap[phone(position - 1)];
  // The final position is never read as a right neighbour: with n = 5, position 3 gets the pause,
  // while position 2 reads position 3.
  const uint8_t right = position + 2 >= n ? pause : voice->au8PhoneMap[phone(position + 1)];
  // Doubling keeps syllable values even, so they cannot collide with the pause's 1; a layer value
  // of 3 gives 6.
  const uint8_t special = phone(position) == '#' ? 1 : (uint8_t)(2 * hlp_Layer(layers, 22, position));
  TAMR_U32 node = 0;
  // A path through a tree visits each node at most once.
  for (TAMR_U32 steps = 0; steps < t->u32NodeCount; ++steps) {
    const uint8_t *at = t->pNodes + (size_t)node * 6;
    const TAMR_U32 yes = tts_kx_uselect_U16(at, 0);
    if (yes == 0xFFFF) {
      const uint8_t s = at[5];
      uint8_t v = at[4];
      // Only the product is divided, and the sum wraps at 256: value 250, spread 20 and parameter
      // 50 give 260, stored as 4.
      if (addSpread) v = (uint8_t)(v + (int64_t)s * voice->VBPARAM[21] / 100);
      *value = v;
      *spread = s;
      return 0;
    }
    const TAMR_U32 no = tts_kx_uselect_U16(at, 1), q = tts_kx_uselect_U16(at, 2);
    // A question's set ends where the next one starts, hence the test of q + 1.
    if (q >= trees->u32QuestionCount || q + 1 >= trees->u32IndexCount) return KX_USEL_ERR_DATA;
    const uint8_t asked = trees->pQuestions[q];
    const TAMR_U32 tested = asked == USEL_CART_LEFT_PHONE    ? left
                            : asked == USEL_CART_RIGHT_PHONE ? right
                            : asked == USEL_CART_SPECIAL     ? special
                                                             : hlp_Layer(layers, asked, position);
    const TAMR_U32 from = tts_kx_uselect_U16(trees->pIndex, q), to = tts_kx_uselect_U16(trees->pIndex, q + 1);
    if (to > trees->u32ValueCount) return KX_USEL_ERR_DATA;
    bool in = false;
    // An empty set takes the "no" branch, as does a 16-bit layer value above 255, since the set
    // holds bytes.
    for (TAMR_U32 i = from; i < to && !in; ++i) in = trees->pValues[i] == tested;
    node = in ? yes : no;
    // Must precede the next round, which reads the node's six bytes unchecked.
    if (node >= t->u32NodeCount) return KX_USEL_ERR_DATA;
  }
  return KX_USEL_ERR_DATA;
}
