// The A* split of a long strong phrase: every choice of break or no break
// at its weak boundaries is enumerated from a max-heap on the score, and
// the best complete choice (the first popped among equals) makes its
// breaks strong. The state array holds 2^(g+2) states, g the number of
// weak boundaries (at most 8: 1023 states).
#include "frontend/prosody/crf_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// The match is a substring test on the first string, so "comma" may stand anywhere in it. A word
// without strings is not a comma word.
bool tts_kx_crf_IsCommaWord(const PandPWord &w) {
  return w.defStrings != nullptr && w.defStrings[0] != nullptr &&
         tts_kx_cstdlib_strstr(w.defStrings[0], "comma") != nullptr;
}

// Counts UTF-8 characters, not bytes: continuation bytes (10xxxxxx) are skipped, so a two-byte
// letter adds 1. A word without a first string has length 0.
TAMR_U32 tts_kx_crf_WordLength(const PandPWord &word) {
  const char *t = word.defStrings != nullptr ? word.defStrings[0] : nullptr;
  TAMR_U32 n = 0;
  for (; t != nullptr && *t != 0; ++t) n += ((uint8_t)*t & 0xC0) != 0x80;
  return n;
}

// Square and multiply: for 2^10 the set bits of 10 pick the factors 4 and 256, giving 1024. An
// exponent of 0 gives 1, and large results wrap at 32 bits.
TAMR_U32 tts_kx_ipow(TAMR_U32 base, TAMR_U32 exponent) {
  TAMR_U32 result = 1;
  while (exponent != 0) {
    if ((exponent & 1) != 0) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

TAMR_U32 tts_kx_isTerminateState(const SplitState *state, TAMR_U16 last) { return state->word == last ? 1 : 0; }

// Sinks slot k within the first n slots until no child scores higher. Equal scores are not
// swapped, and the left child wins a tie between children, which settles the pop order of equals.
void tts_kx_heapAdjustDown(SplitState **slots, TAMR_U32 k, TAMR_U32 n) {
  while (2 * k + 1 < n) {
    TAMR_U32 child = 2 * k + 1;
    if (child + 1 < n && slots[child + 1]->score > slots[child]->score) ++child;
    if (slots[child]->score <= slots[k]->score) return;
    SplitState *moving = slots[k];
    slots[k] = slots[child];
    slots[child] = moving;
    k = child;
  }
}

// There is no bounds check: the caller provides a slot for each state it will add.
void tts_kx_heapAdd(SplitHeap *heap, SplitState *state) {
  heap->slots[heap->count++] = state;
  // The whole heap is rebuilt on every add.
  for (TAMR_S32 k = (TAMR_S32)heap->count / 2 - 1; k >= 0; --k) tts_kx_heapAdjustDown(heap->slots, (TAMR_U32)k, heap->count);
}

SplitState *tts_kx_heapPop(SplitHeap *heap) {
  if (heap->count == 0) return nullptr;
  SplitState *top = heap->slots[0];
  if (heap->count == 1) {
    heap->count = 0;
  } else if (heap->count == 2) {
    heap->slots[0] = heap->slots[1];
    heap->count = 1;
  } else {
    heap->slots[0] = heap->slots[heap->count - 1];
    // The popped state is parked in the vacated last slot, and the sift below runs over count - 1
    // slots so that it cannot rise again.
    heap->slots[heap->count - 1] = top;
    tts_kx_heapAdjustDown(heap->slots, 0, heap->count - 1u);
    --heap->count;
  }
  return top;
}

// Scores only the step to the child; the caller adds the parent's score. Decision 0 is a break
// after child->word, 1 is none. A break with phraseLen 10, remaining 10 and total 20 earns 5 for
// length and 5 for a share of 500 per mille, but loses 10 if the parent broke too.
TAMR_S32 tts_kx_calculateScore(RsrcRecord *rsrc, TAMR_U32 decision, const SplitState *child, TAMR_U32 phraseLen,
                               TAMR_U32 total, TAMR_U32 parentDecision, const SpRuleSet *rules,
                               const PandPSentence *sent) {
  TAMR_S32 score = 0;
  const TAMR_U32 remaining = child->remaining;
  if (decision == 1 && phraseLen <= 5) score += 5;
  if (decision == 0 && phraseLen > 7) score += 5;
  if (decision == 1 && remaining < 6) score += 10;
  if (decision == 0) {
    const TAMR_U32 share = total != 0 ? remaining * 1000 / total : 0;
    if (total != 0 && share >= 400 && share <= 600) score += 5;
  } else if (tts_kx_applyRules(rsrc, sent, child->word, rules) == 1) {
    score += 20;
  }
  // The root's decision is 0 from the zeroed array, so a break at the first boundary pays this as
  // well.
  if (decision == 0 && parentDecision == 0) score -= 10;
  return score;
}

SplitState *tts_kx_generateNewState(RsrcRecord *rsrc, const SplitState *parent, SplitState *child,
                                    TAMR_U32 decision, const PandPSentence *sent, TAMR_U16 last, SplitSpan span,
                                    const SpRuleSet *rules) {
  // The cast wraps the root's word 0xFFFF back to 0 when the phrase starts at word 0. A parent
  // already at last gets no child, which ends its branch.
  const TAMR_U32 from = (TAMR_U16)(parent->word + 1);
  if (from > last || from >= sent->numWords) return nullptr;
  child->parent = (TAMR_S16)parent->index;
  child->decision = decision;
  // Every word counts here, "comma" words too.
  TAMR_U32 length = 0, w = from;
  for (;; ++w) {
    length += tts_kx_crf_WordLength(sent->words[w]);
    if (sent->words[w].bndType == PANDP_BND_WEAK || w >= last) break;
  }
  child->word = (TAMR_U16)w;
  // The span total leaves out the "comma" words the segments count: the
  // remaining length stops at 0.
  child->remaining = (TAMR_U16)(parent->remaining > length ? parent->remaining - length : 0);
  const TAMR_U32 phraseLen = parent->phraseLen + length;
  const TAMR_S32 score =
      parent->score + tts_kx_calculateScore(rsrc, decision, child, phraseLen, span.total, parent->decision, rules, sent);
  // The sum is clamped to the 16-bit field, since a wrapped score would reverse the heap order.
  child->score = (TAMR_S16)(score < -32768 ? -32768 : score > 32767 ? 32767 : score);
  // A break starts the next phrase at length 0; without one the length carries on.
  child->phraseLen = (TAMR_U16)(decision == 0 ? 0 : (phraseLen > 0xFFFF ? 0xFFFF : phraseLen));
  return child;
}

TAMR_ERROR tts_kx_astar_search(RsrcRecord *rsrc, PandPSentence *sent, TAMR_U16 first, TAMR_U16 last, SplitSpan span,
                               const SpRuleSet *rules) {
  const TAMR_U32 g = span.g < KX_ASTAR_MAX_WEAK ? span.g : KX_ASTAR_MAX_WEAK;
  // With g = 1 there are two segments, hence 1 + 2 + 4 = 7 states in 8 places. Each state is
  // pushed once, so the same capacity serves the slots.
  const TAMR_U32 capacity = tts_kx_ipow(2, g + 2);
  KxHeap *heap = rsrc->pHeap;
  SplitState *states = static_cast<SplitState *>(tts_kx_heap_Calloc(heap, capacity, sizeof(SplitState)));
  SplitState **slots = static_cast<SplitState **>(tts_kx_heap_Calloc(heap, capacity, sizeof(SplitState *)));
  if (states == nullptr || slots == nullptr) {
    tts_kx_heap_Free(heap, states);
    tts_kx_heap_Free(heap, slots);
    return KX_PHRASING_ERR_NO_MEMORY;
  }
  SplitState &root = states[0];
  root.parent = -1;
  root.word = (TAMR_U16)(first - 1);
  root.remaining = span.total;
  SplitHeap open{slots, 0};
  tts_kx_heapAdd(&open, &root);
  TAMR_U32 next = 1;
  const SplitState *best = nullptr;
  // The search drains the heap instead of stopping at the first complete state, because bonuses
  // can still lift a lower-scored partial choice above it.
  while (SplitState *s = tts_kx_heapPop(&open)) {
    if (tts_kx_isTerminateState(s, last) != 0 && (best == nullptr || s->score > best->score)) best = s;
    for (TAMR_U32 decision = 0; decision < 2; ++decision) {
      // A span with more weak boundaries than reported stops growing at
      // the array's end.
      if (next >= capacity) break;
      SplitState *child = tts_kx_generateNewState(rsrc, s, &states[next], decision, sent, last, span, rules);
      if (child == nullptr) continue;
      // The place is claimed only once a child exists, and its index is what the children's parent
      // links refer to.
      child->index = (TAMR_U16)next++;
      tts_kx_heapAdd(&open, child);
    }
  }
  // Walks back from the best end state and stops at index 0, before the root's parent of -1 could
  // be used as an index.
  for (const SplitState *s = best; s != nullptr && s->index > 0; s = &states[s->parent])
    if (s->decision == 0 && s->word < sent->numWords) sent->words[s->word].bndType = PANDP_BND_STRONG;
  tts_kx_heap_Free(heap, states);
  tts_kx_heap_Free(heap, slots);
  return 0;
}
