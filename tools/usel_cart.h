// Regression trees for the unit-selection voice's pitch and duration
// targets, grown from a labelled recording: every phone a sample of its
// context (its neighbours, its syllable's stress and place, its word's
// place in the phrase) and the value it was recorded with, in the voice's
// byte scales. The trees ask what the voice's tree lookup can ask: the
// left or right neighbour among a set of phone indexes, or a feature layer
// among a set of values.
#ifndef KX_TOOLS_USEL_CART_H
#define KX_TOOLS_USEL_CART_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/usel_builder.h"

namespace kxtools {

// One recorded phone: the phone index of it and of its neighbours in the
// voice's alphabet, its features 9, 10 and 11 (UselLabel), and its value.
struct CartSample {
  uint8_t phone = 0, left = 0, right = 0;
  uint8_t stress = 0, syllable = 0, word = 0;
  double value = 0;
};

// A question: the feature it asks (USEL_CART_LEFT_PHONE 253, ..._RIGHT_PHONE
// 254, or a feature number) and the values that answer yes.
struct CartQuestion {
  uint8_t feature = 0;
  std::vector<uint8_t> values;
};

struct CartOptions {
  size_t minLeaf = 25;     // samples a leaf keeps at least
  unsigned maxDepth = 7;   // questions on a path at most
  double minGain = 0.005;  // of the samples' squared error, relative, for a split
};

// The questions a voice source allows: each neighbour as every phone and as
// every phone class of the source (voiced, vowel, plosive, safe, sonorant,
// pause), and the features 9, 10 and 11 as the useful sets of their values.
std::vector<CartQuestion> CartQuestions(const UselSource &source);

// A tree over `samples` (nodes in pre-order, node 0 the root), asking
// `questions` by index; leaves hold the rounded mean and the spread (the
// rounded standard deviation, at least 1), both 0 to 255. An empty sample
// list gives one leaf of `fallback`.
std::vector<UselTreeNode> GrowCart(const std::vector<CartSample> &samples, const std::vector<CartQuestion> &questions,
                                   const CartOptions &options, uint8_t fallback = 0);

// The tree's leaf value for a sample, as the voice's lookup finds it.
uint8_t CartPredict(const std::vector<UselTreeNode> &tree, const std::vector<CartQuestion> &questions,
                    const CartSample &sample);

// The questions as the voice's CAQF, CAQI and CAQV chunks hold them, with
// no trees yet.
UselTreeSetSpec CartTreeSet(const std::vector<CartQuestion> &questions);

}  // namespace kxtools

#endif
