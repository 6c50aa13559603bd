// Growing the unit-selection voice's pitch and duration trees.
#include "tools/usel_cart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kxtools {

namespace {

// Feature codes for the neighbour questions, outside the 9 to 11 used for the sentence features.
constexpr uint8_t kLeft = 253, kRight = 254;

// An unlisted feature reads as 0, so such a question is answered yes only if its set holds 0.
uint8_t Asked(const CartQuestion &q, const CartSample &s) {
  switch (q.feature) {
    case kLeft: return s.left;
    case kRight: return s.right;
    case 9: return s.stress;
    case 10: return s.syllable;
    case 11: return s.word;
    default: return 0;
  }
}

bool Yes(const CartQuestion &q, const CartSample &s) {
  const uint8_t v = Asked(q, s);
  return std::find(q.values.begin(), q.values.end(), v) != q.values.end();
}

// Running sums that give the squared error around the mean without keeping the values: 10 and 20
// give 500 - 30 * 30 / 2 = 50.
struct Stats {
  double n = 0, sum = 0, squares = 0;
  void Add(double v) {
    ++n;
    sum += v;
    squares += v * v;
  }
  double Error() const { return n > 0 ? squares - sum * sum / n : 0; }
};

uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Appends the subtree for `items` to `tree` in pre-order and empties `items` when it splits.
void Grow(std::vector<const CartSample *> &items, const std::vector<CartQuestion> &questions,
          const CartOptions &o, unsigned depth, double rootError, std::vector<UselTreeNode> *tree) {
  Stats all;
  for (const CartSample *s : items) all.Add(s->value);
  // An index, not a reference, because the recursive calls append to the vector and may move its
  // nodes.
  const size_t self = tree->size();
  const double mean = all.n > 0 ? all.sum / all.n : 0;
  const double spread = all.n > 1 ? std::sqrt(std::max(0.0, all.Error() / all.n)) : 1;
  // The node starts as a leaf, so every early return below leaves a valid tree; a split overwrites
  // it at the end.
  tree->push_back(UselTreeNode::Leaf(Byte(mean), std::max<uint8_t>(1, Byte(spread))));
  if (depth >= o.maxDepth || items.size() < 2 * o.minLeaf) return;
  // A split must cut the error by more than this share of the root's error, not the node's. With a
  // root error of 1000 and a gain of 0.005, a node at 100 needs a split below 95.
  double best = all.Error() - o.minGain * rootError;
  int bestQuestion = -1;
  for (size_t q = 0; q < questions.size(); ++q) {
    Stats yes, no;
    for (const CartSample *s : items) (Yes(questions[q], *s) ? yes : no).Add(s->value);
    if (yes.n < o.minLeaf || no.n < o.minLeaf) continue;
    const double e = yes.Error() + no.Error();
    // Strictly less, so the earliest question wins a tie and the order of `questions` affects the
    // tree.
    if (e < best) {
      best = e;
      bestQuestion = static_cast<int>(q);
    }
  }
  if (bestQuestion < 0 || questions.size() > 0xFFFF) return;
  std::vector<const CartSample *> yes, no;
  for (const CartSample *s : items) (Yes(questions[bestQuestion], *s) ? yes : no).push_back(s);
  // Releases this level's list before recursing, so the path down holds only the lists still
  // needed.
  items.clear();
  items.shrink_to_fit();
  const uint16_t yesNode = static_cast<uint16_t>(tree->size());
  Grow(yes, questions, o, depth + 1, rootError, tree);
  // Known only now, as the no branch starts after the whole yes subtree.
  const uint16_t noNode = static_cast<uint16_t>(tree->size());
  Grow(no, questions, o, depth + 1, rootError, tree);
  (*tree)[self] = UselTreeNode::Ask(static_cast<uint16_t>(bestQuestion), yesNode, noNode);
}

}  // namespace

// Phones are named by their position in `source.phones`, so the samples must use the same
// numbering.
std::vector<CartQuestion> CartQuestions(const UselSource &source) {
  std::vector<CartQuestion> out;
  const size_t n = source.phones.size();
  std::vector<std::vector<uint8_t>> classes(6);
  for (size_t i = 0; i < n; ++i) {
    const UselPhoneDef &p = source.phones[i];
    const uint8_t index = static_cast<uint8_t>(i);
    if (p.voicing == 'v') classes[0].push_back(index);
    if (p.consonantVowel == 'V') classes[1].push_back(index);
    if (p.plosive != '-') classes[2].push_back(index);
    if (p.safe != '-') classes[3].push_back(index);
    if (p.sonorant != '-') classes[4].push_back(index);
    if (p.phone == '#') classes[5].push_back(index);
  }
  for (uint8_t side : {kLeft, kRight}) {
    // A class with no phones or with all of them would split nothing.
    for (const auto &c : classes)
      if (!c.empty() && c.size() < n) out.push_back(CartQuestion{side, c});
    for (size_t i = 0; i < n; ++i) out.push_back(CartQuestion{side, {static_cast<uint8_t>(i)}});
  }
  const std::vector<std::vector<uint8_t>> stress{{0}, {2}, {1, 2}};
  // No syllable or word set holds 0, so samples whose place is not known answer no to all of
  // these.
  const std::vector<std::vector<uint8_t>> syllable{{1}, {2}, {3}, {1, 2}, {2, 3}};
  const std::vector<std::vector<uint8_t>> word{{1}, {2}, {3}, {4}, {5}, {4, 5}, {1, 3}, {3, 4, 5}};
  for (const auto &v : stress) out.push_back(CartQuestion{9, v});
  for (const auto &v : syllable) out.push_back(CartQuestion{10, v});
  for (const auto &v : word) out.push_back(CartQuestion{11, v});
  return out;
}

std::vector<UselTreeNode> GrowCart(const std::vector<CartSample> &samples, const std::vector<CartQuestion> &questions,
                                   const CartOptions &options, uint8_t fallback) {
  std::vector<UselTreeNode> tree;
  if (samples.empty()) return {UselTreeNode::Leaf(fallback, 1)};
  std::vector<const CartSample *> items;
  Stats all;
  for (const CartSample &s : samples) {
    items.push_back(&s);
    all.Add(s.value);
  }
  // The floor keeps the required gain above zero when all values are equal, so such samples stay
  // one leaf.
  Grow(items, questions, options, 0, std::max(1e-9, all.Error()), &tree);
  return tree;
}

// `questions` must be the list the tree was grown with, since nodes hold positions in it. The step
// limit ends the walk even if the nodes form a loop, and the result is then 0.
uint8_t CartPredict(const std::vector<UselTreeNode> &tree, const std::vector<CartQuestion> &questions,
                    const CartSample &sample) {
  size_t node = 0;
  for (size_t steps = 0; steps < tree.size() && node < tree.size(); ++steps) {
    const UselTreeNode &t = tree[node];
    if (t.yes == 0xFFFF) return t.value;
    node = Yes(questions[t.question], sample) ? t.yes : t.no;
  }
  return 0;
}

// Question q owns the values from index[q] up to index[q + 1], hence one more index entry than
// questions: sets of 1, 1 and 2 values give 0, 1, 2, 4. Keeping the order keeps the trees'
// question numbers valid.
UselTreeSetSpec CartTreeSet(const std::vector<CartQuestion> &questions) {
  UselTreeSetSpec set;
  set.index.push_back(0);
  for (const CartQuestion &q : questions) {
    set.questions.push_back(static_cast<char>(q.feature));
    for (uint8_t v : q.values) set.values.push_back(static_cast<char>(v));
    set.index.push_back(static_cast<uint16_t>(set.values.size()));
  }
  return set;
}

}  // namespace kxtools
