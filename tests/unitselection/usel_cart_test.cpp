// Pitch and duration trees grown from labelled recordings: a tree finds
// the contexts that change a value, keeps leaves large enough, reads as
// the voice's lookup reads it, and a voice compiled from labels with
// places in the sentence carries them as preselection features and its
// trees predict held-out phones.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "backend/unitselection/uselvoice.h"
#include "tools/usel_builder.h"
#include "tools/usel_cart.h"

namespace {

using kxtools::CartQuestion;
using kxtools::CartSample;

kxtools::UselSource Source() {
  kxtools::UselSource s;
  std::string error;
  EXPECT_TRUE(kxtools::ParseUselSource("name small\nphone # - - - S - 0 80\nphone a v V - - S 140 160\n"
                                       "phone t - - p - - 0 60\nphone s - - - S - 0 90\n"
                                       "vbop 26=2 27=128 29=1\npref 26 100\npref 27 100\npref 9 30\npref 10 20\n"
                                       "pref 11 20\npref 5 5\npref 6 5\ntraf 1 0 1000\n",
                                       &s, &error))
      << error;
  return s;
}

// Values that depend on stress and on the phone after: a tree must find
// both, and nothing of the noise (fixed seed).
TEST(UselCart, TreeFindsTheContextsThatChangeAValue) {
  const kxtools::UselSource source = Source();
  const std::vector<CartQuestion> questions = kxtools::CartQuestions(source);
  ASSERT_FALSE(questions.empty());
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 3), noise(-2, 2);
  std::vector<CartSample> samples;
  auto truth = [](const CartSample &s) { return 100.0 + (s.stress == 2 ? 30 : 0) + (s.right == 0 ? 20 : 0); };
  for (int i = 0; i < 2000; ++i) {
    CartSample s;
    s.phone = 1;
    s.left = (uint8_t)pick(random);
    s.right = (uint8_t)pick(random);
    s.stress = pick(random) < 2 ? 2 : 0;
    s.syllable = (uint8_t)(1 + pick(random) % 3);
    s.word = (uint8_t)(1 + pick(random));
    s.value = truth(s) + noise(random);
    samples.push_back(s);
  }
  kxtools::CartOptions options;
  const auto tree = kxtools::GrowCart(samples, questions, options);
  ASSERT_GT(tree.size(), 4u);
  for (const CartSample &s : samples) EXPECT_NEAR(kxtools::CartPredict(tree, questions, s), truth(s), 2.5);
  // Every leaf keeps its minimum of samples; the tree asks only its
  // questions and its nodes lead forward.
  std::vector<size_t> counts(tree.size(), 0);
  for (const CartSample &s : samples) {
    size_t node = 0;
    while (tree[node].yes != 0xFFFF) {
      const CartQuestion &q = questions[tree[node].question];
      const uint8_t v = q.feature == 253 ? s.left : q.feature == 254 ? s.right : q.feature == 9 ? s.stress
                        : q.feature == 10 ? s.syllable : s.word;
      const size_t next = std::find(q.values.begin(), q.values.end(), v) != q.values.end() ? tree[node].yes : tree[node].no;
      ASSERT_GT(next, node);
      node = next;
    }
    ++counts[node];
  }
  for (size_t n = 0; n < tree.size(); ++n)
    if (tree[n].yes == 0xFFFF) {
      EXPECT_GE(counts[n], options.minLeaf) << n;
    }
  // Without samples: one leaf of the fallback; with too few to split: one
  // leaf of their mean and spread.
  const auto empty = kxtools::GrowCart({}, questions, options, 42);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].value, 42);
  const auto few = kxtools::GrowCart({samples.begin(), samples.begin() + 10}, questions, options);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_GE(few[0].spread, 1);
}

// Labels with places in the sentence: they survive their text form, reach
// the unit features of types 9 to 11, and grow trees that the report
// measures on every tenth utterance.
TEST(UselCart, AVoiceFromPlacedLabelsCarriesThemAndGrowsTrees) {
  const kxtools::UselSource source = Source();
  std::vector<kxtools::UselLabel> labels;
  std::vector<int16_t> samples;
  uint32_t at = 0;
  for (unsigned u = 0; u < 60; ++u) {
    const uint8_t phones[] = {'#', 't', 'a', 's', 'a', '#'};
    for (size_t i = 0; i < 6; ++i) {
      const bool stressed = i == 2;
      const uint32_t length = phones[i] == 'a' ? (stressed ? 2400u : 1200u) + 16 * (u % 5) : 1000u;
      kxtools::UselLabel l{u, phones[i], at, at + length};
      if (phones[i] != '#') {
        l.stress = stressed ? 2 : 0;
        l.syllable = i < 3 ? 1 : 3;
        l.word = 5;
      }
      labels.push_back(l);
      at += length;
    }
  }
  for (uint32_t i = 0; i < at; ++i) samples.push_back((int16_t)(3000 * std::sin(i * 0.05)));
  std::string error;
  std::vector<kxtools::UselLabel> again;
  ASSERT_TRUE(kxtools::ParseUselLabels(kxtools::UselLabelText(labels), &again, &error)) << error;
  ASSERT_EQ(again.size(), labels.size());
  EXPECT_EQ(again[2].stress, 2);
  EXPECT_EQ(again[2].syllable, 1);
  EXPECT_EQ(again[2].word, 5);
  EXPECT_EQ(again[0].stress, 0);
  for (const char *bad : {"0 97 0 10 2 3\n", "0 97 0 10 9 1 1\n", "0 97 0 10 2 1 6\n"})
    EXPECT_FALSE(kxtools::ParseUselLabels(bad, &again, &error)) << bad;

  kxtools::UselVoiceSpec spec;
  kxtools::UselTreeReport report;
  ASSERT_TRUE(kxtools::UselCompileVoice(source, samples, labels, &spec, &error, nullptr, &report)) << error;
  EXPECT_TRUE(report.grown);
  EXPECT_GT(report.heldOut, 0u);
  EXPECT_GT(report.durationR, 0.9);
  EXPECT_LT(report.durationRmsMs, 10);
  // The unit feature rows: the columns of types 9, 10 and 11 hold the
  // labels' values (units are laid out by phone, so find a stressed 'a').
  bool stressedA = false;
  const size_t columns = spec.pref.size();
  ASSERT_EQ(columns, 7u);
  for (size_t u = 0; u + 1 < spec.symb.size() / columns; ++u) {
    const std::string row = spec.symb.substr(u * columns, columns);
    if (row[2] == 2) {
      stressedA = true;
      EXPECT_EQ(row[3], 1);
      EXPECT_EQ(row[4], 5);
    }
  }
  EXPECT_TRUE(stressedA);
  // One duration tree per phone; the 'a' tree tells the stressed one by
  // its length.
  ASSERT_TRUE(spec.dcar.has_value());
  EXPECT_EQ(spec.dcar->trees.size(), source.phones.size());
  EXPECT_GT(spec.dcar->trees[1].size(), 1u);
  ASSERT_TRUE(spec.pcar.has_value());
  EXPECT_EQ(spec.pcar->trees.size(), 1u);
  // Without places, the single leaves of old.
  for (auto &l : labels) l.stress = l.syllable = l.word = 0;
  ASSERT_TRUE(kxtools::UselCompileVoice(source, samples, labels, &spec, &error, nullptr, &report)) << error;
  EXPECT_FALSE(report.grown);
  EXPECT_EQ(spec.dcar->trees[1].size(), 1u);
}

}  // namespace
