// The compound prominence classifier's feature vector: catalogue names,
// levels per run position, the dynamic values, key features read from
// "compounds_feature_info" and the model's value lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statcomp_fixture.h"

namespace {

using kxtest::FeWord;
using tagtest::CompoundRig;
using tagtest::CWord;

// The level prefix plays no part in the row: ORTH and N1_ORTH both give 0. Several catalogue names
// end alike, so the longer one has to win: N2_CW_ORTH_LEN is row 6, although part of it is also
// the ending of other length names. ORTHO contains ORTH but does not end in it, so it is not
// found.
TEST(StatCompFeatures, CatalogueNamesResolveToTheLongestEnding) {
  struct Case {
    const char *name;
    int row;
  } cases[] = {{"ORTH", 0},
               {"N1_ORTH", 0},
               {"N10_SYLLABLE_LEN", 1},
               {"CW_ORTH_LEN", 6},
               {"N2_CW_ORTH_LEN", 6},
               {"N2_CW_SYLLABLE_LEN", 5},
               {"ORTH_LEN_AS_FRACTION", 4},
               {"N1_SYLLABLE_LEN_AS_FRACTION", 2},
               {"ORTHO", -1},
               {"SHAPE", -1}};
  for (const Case &c : cases) {
    // 99 is no expected row, so a lookup that reports success without writing the row fails the
    // comparison below.
    TAMR_U16 row = 99;
    const TAMR_U32 found = tts_kx_statcomp_isDynamicFeature(c.name, &row);
    EXPECT_EQ(found, c.row >= 0 ? 1u : 0u) << c.name;
    if (c.row >= 0) {
      EXPECT_EQ(row, (TAMR_U16)c.row) << c.name;
    }
  }
}

// Owns one feature vector and frees it through the rig's record, so it must be destroyed before
// the rig: declare it after the rig or use it as a temporary. Fill returns copies, which outlive
// the vector.
struct Vector {
  CompoundRig &r;
  char **values = nullptr;
  TAMR_U16 n = 0;
  explicit Vector(CompoundRig &rig) : r(rig) {}
  ~Vector() { tts_kx_statcomp_freeFeatureVector(r.env.Record(), &values, n); }
  std::vector<std::string> Fill(TAMR_U16 first, TAMR_U16 last) {
    n = r.model.rules.trees[0].numFeatures;
    EXPECT_EQ(tts_kx_statcomp_initFeatureVector(r.env.Record(), &values, n), 0u);
    // Both run bounds are inclusive word indices: 0 and 1 cover "ab cd", 0 and 0 only "ab".
    EXPECT_EQ(tts_kx_setStatCOMPFeatureVector(0, &r.model, first, last, values), 0u);
    std::vector<std::string> out;
    for (TAMR_U16 i = 0; i < n; ++i) out.push_back(values[i]);
    return out;
  }
};

// Loads model "cm" with the given feature names (and source lines), then
// builds "ab cd" with transcriptions of 3 and 5 bytes.
void LoadModel(CompoundRig &r, const std::string &names, const std::string &levels, const std::string &dictionaries = "",
           const std::string &extra = "") {
  // The closing "class" column is not counted as a feature. The tree has to be stored before
  // OpenAndLoad, because loading the "cprom IGTREE cm" line already needs "cm_igtree".
  const std::vector<uint8_t> tree =
      tagtest::TreeImage("names " + names + " class\ntest 0\ndefault =\n" + extra);
  r.env.files.Add("cm_igtree", tree.data(), tree.size());
  ASSERT_EQ(r.OpenAndLoad("set IGTREE_cm " + levels + "\ncrule COMPOUND_A lex\nctypes 0 0\ncprom IGTREE cm\n",
                          dictionaries),
            0u);
  ASSERT_EQ(r.Build("ab cd", {CWord(0, 2, "NN", "a.b"), CWord(3, 5, "NN", "c.d.e")}), 0u);
}

TEST(StatCompFeatures, DynamicValuesPerLevel) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  LoadModel(r,
        "N1_ORTH N2_ORTH ORTH N1_SYLLABLE_LEN N2_CW_SYLLABLE_LEN N1_SYLLABLE_LEN_AS_FRACTION "
        "N2_SYLLABLE_LEN_AS_FRACTION N1_ORTH_LEN N2_CW_ORTH_LEN N2_ORTH_LEN_AS_FRACTION",
        "1_2");
  Vector v(r);
  // Syllable lengths are transcription bytes: 3 for the first word, 3 + 5 = 8 up to the second.
  // The fractions 3/8, 5/8 and 2/4 become 0 in integer division. N2_CW_ORTH_LEN is 2 + 2 = 4,
  // without the blank. ORTH has no level, matches neither 1 nor 2 and stays "=".
  EXPECT_EQ(v.Fill(0, 1), (std::vector<std::string>{"ab", "cd", "=", "3", "8", "0", "0", "2", "4", "0"}));
  // A one-word run makes up its whole: the quotients are 1.
  EXPECT_EQ(Vector(r).Fill(0, 0), (std::vector<std::string>{"ab", "=", "=", "3", "=", "1", "=", "2", "=", "="}));
}

TEST(StatCompFeatures, TwoDigitLevels) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  LoadModel(r, "N10_ORTH N9_ORTH N1_ORTH", "10_9");
  Vector v(r);
  // The first word has level 10 and the second 9. N1_ORTH must stay "=", which shows that 10 is
  // not read as 1.
  EXPECT_EQ(v.Fill(0, 1), (std::vector<std::string>{"ab", "cd", "="}));
  EXPECT_EQ(r.model.rules.trees[0].features[0].level, 10u);
}

TEST(StatCompFeatures, ValuesOutsideTheModelsListBecomeUnknown) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  LoadModel(r, "N1_ORTH N2_ORTH N1_ORTH_LEN", "1_2", "", "param N1_ORTH ice\\sab\nparam N2_ORTH ice\\scream\n");
  Vector v(r);
  // "ab" is in the list for N1_ORTH and stays; "cd" is missing from the one for N2_ORTH and
  // becomes "=". N1_ORTH_LEN has no list, so its 2 passes unchecked.
  EXPECT_EQ(v.Fill(0, 1), (std::vector<std::string>{"ab", "=", "2"}));
}

TEST(StatCompFeatures, KeyAndMappedFeaturesFromTheWordsEntry) {
  // A key row gives the number of keys and then their names; an info row gives the model and then
  // the values in key order. So ab has freq 12 and kind noun, and the feature KIND reaches noun
  // through the mapping to kind.
  const std::string dictionaries =
      "[compounds_feature_key]\ncm\t2|freq|kind\n"
      "[compounds_feature_map]\nnumMappings\t1\n0\tKIND+kind\n"
      "[compounds_feature_info]\nab\tcm|12|noun\ncd\tother|5|verb\n";
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  // Level 0 everywhere: every position may set the key features.
  LoadModel(r, "freq KIND N1_ORTH", "0_1", dictionaries);
  Vector v(r);
  // cd's entry belongs to another model: word 1 leaves them as word 0 set them.
  EXPECT_EQ(v.Fill(0, 1), (std::vector<std::string>{"12", "noun", "cd"}));
}

TEST(StatCompFeatures, AWordWithoutAnEntryLeavesItsKeyFeaturesUnknown) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  LoadModel(r, "freq N1_ORTH", "0_1", "[compounds_feature_key]\ncm\t1|freq\n[compounds_feature_info]\nzz\tcm|3\n");
  Vector v(r);
  // Neither ab nor cd has an info row, only zz. The key feature stays "=", while the dynamic
  // N1_ORTH is still filled from the second word.
  EXPECT_EQ(v.Fill(0, 1), (std::vector<std::string>{"=", "cd"}));
}

}  // namespace
