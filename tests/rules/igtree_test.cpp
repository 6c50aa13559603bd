// Tests of the IGTree classifier: tie, default and wildcard rules over a
// table of small trees, long offsets and levels, the frontier bound, the
// string lists of the loader, refusal of malformed trees, and release.
#include "frontend/rules/igtree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/riffreader.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/igtree_build.h"
#include "tools/igtree_writer.h"
#include "tools/riffwriter.h"

namespace {

using kxtest::TestHeap;
using kxtest::TestResource;
using kxtools::IgtreeEntry;
using kxtools::IgtreeWriter;
using kxtools::RiffWriter;

constexpr TAMR_U32 kV632 = 0x00020306;

// Loads one model from a file image; the image and the model live as long
// as the fixture.
class Model {
 public:
  explicit Model(TestHeap &heap) : res_(heap) {}
  ~Model() { Release(); }

  TAMR_ERROR Load(std::vector<uint8_t> file) {
    if (res_.Record() == nullptr) {
      TAMR_ERROR e = res_.Open();
      if (e != 0) return e;
    }
    file_ = std::move(file);
    char form[5] = "IGTR";
    zmitriff_reader *reader = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpenEx(res_.Handle(), KX_RIFF_SOURCE_MEMORY, "igtree", file_.data(),
                                                    (TAMR_U32)file_.size(), form, kV632, &reader);
    if (e != 0) return e;
    initCalled_ = true;
    e = tts_kx_igtree_Init(res_.Handle().pHandleData, res_.Handle().u32Check, reader, &model_);
    EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(reader), 0u);
    return e;
  }
  std::string Classify(const std::vector<const char *> &features) const {
    const char *cls = nullptr;
    EXPECT_EQ(tts_kx_igtree_Process(&model_, features.data(), &cls), 0u);
    return cls ? cls : "<null>";
  }
  void Release() { EXPECT_EQ(tts_kx_igtree_Deinit(res_.Record(), &model_), 0u); }
  void Close() { res_.Close(); }
  const IgtreeModel &Get() const { return model_; }
  bool InitCalled() const { return initCalled_; }

 private:
  TestResource res_;
  std::vector<uint8_t> file_;
  IgtreeModel model_{};
  bool initCalled_ = false;
};

// A form from raw chunks, in the order given.
std::vector<uint8_t> Form(const std::vector<std::pair<std::string, std::string>> &chunks) {
  RiffWriter w("RIFF", "IGTR");
  w.Version("6.3.2");
  for (const auto &c : chunks) w.Chunk(c.first, c.second);
  return w.Finish();
}

std::string Words(const std::vector<uint16_t> &words) {
  std::string out;
  for (uint16_t v : words) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

struct Query {
  std::vector<const char *> features;
  const char *expected;
};

struct TreeCase {
  const char *name;
  IgtreeWriter (*build)();
  std::vector<Query> queries;
};

// One level: the class is the first word whatever the input.
IgtreeWriter OneLevel() {
  IgtreeWriter w;
  w.Leaf(0, "ONLY");
  w.Leaf(0, "OTHER");
  return w;
}

// Root: "x" -> child 1 (class A), any -> child 2 (class B), default D.
IgtreeWriter EqualThenAny() {
  IgtreeWriter w;
  w.Features({0});
  w.Leaf(1, "unused");
  const uint32_t a = w.Leaf(1, "A");
  const uint32_t b = w.Leaf(1, "B");
  w.Node(0, {{"x", a}, IgtreeEntry::Any(b)}, "D");
  return w;
}

// The same entries with the wildcard first: it wins over the equal value.
IgtreeWriter AnyThenEqual() {
  IgtreeWriter w;
  w.Features({0});
  const uint32_t a = w.Leaf(1, "A");
  const uint32_t b = w.Leaf(1, "B");
  w.Node(0, {IgtreeEntry::Any(b), {"x", a}}, "D");
  return w;
}

// Three levels. Root (feature 1): "x" -> n1, any -> n2, default D0.
// n1 (feature 0): "p" -> P, default D1. n2: "q" -> Q, default D2.
IgtreeWriter ThreeLevels() {
  IgtreeWriter w;
  w.Features({1, 0});
  const uint32_t p = w.Leaf(2, "P");
  const uint32_t q = w.Leaf(2, "Q");
  const uint32_t n1 = w.Node(1, {{"p", p}}, "D1");
  const uint32_t n2 = w.Node(1, {{"q", q}}, "D2");
  w.Node(0, {{"x", n1}, IgtreeEntry::Any(n2)}, "D0");
  return w;
}

// Four levels over features 0, 1, 2. The default comes from the first
// frontier node of the shallowest level where that node saw no equal value.
IgtreeWriter FourLevels() {
  IgtreeWriter w;
  w.Features({0, 1, 2});
  const uint32_t c1 = w.Leaf(3, "C1");
  const uint32_t c2 = w.Leaf(3, "C2");
  const uint32_t m1 = w.Node(2, {{"k", c1}}, "M1");
  const uint32_t m2 = w.Node(2, {{"k", c2}}, "M2");
  const uint32_t n1 = w.Node(1, {{"b", m1}, IgtreeEntry::Any(m2)}, "N1");
  w.Node(0, {{"a", n1}}, "R");
  return w;
}

// Two frontier nodes at level 1: the first one's children come first.
IgtreeWriter FrontierOrder() {
  IgtreeWriter w;
  w.Features({0, 1});
  const uint32_t first = w.Leaf(2, "FIRST");
  const uint32_t second = w.Leaf(2, "SECOND");
  const uint32_t n1 = w.Node(1, {{"v", first}}, "D1");
  const uint32_t n2 = w.Node(1, {{"v", second}}, "D2");
  w.Node(0, {IgtreeEntry::Any(n1), IgtreeEntry::Any(n2)}, "D0");
  return w;
}

const TreeCase kTrees[] = {
    {"one_level", OneLevel, {{{"anything"}, "ONLY"}, {{nullptr}, "ONLY"}}},
    {"equal_then_any", EqualThenAny, {{{"x"}, "A"}, {{"y"}, "B"}, {{nullptr}, "B"}}},
    {"any_then_equal", AnyThenEqual, {{{"x"}, "B"}, {{"y"}, "B"}}},
    // "x": both children enter, n1 first; "y": only n2, and D0 is remembered.
    {"three_levels",
     ThreeLevels,
     {{{"p", "x"}, "P"},
      {{"q", "x"}, "Q"},   // n1 fails, n2 (from the wildcard) matches
      {{"z", "x"}, "D1"},  // nothing at level 1: first frontier node n1 gives D1
      {{"q", "y"}, "Q"},
      {{"z", "y"}, "D0"}}},  // root had no equal value: D0 before D2
    {"four_levels",
     FourLevels,
     {{{"a", "b", "k"}, "C1"},
      {{"a", "z", "k"}, "C2"},
      {{"a", "b", "z"}, "M1"},
      {{"a", "z", "z"}, "N1"},  // level 1's first node had no equal value
      {{"z", "b", "k"}, "R"}}},
    // The root had no equal value, so its default wins over D1.
    {"frontier_order", FrontierOrder, {{{"any", "v"}, "FIRST"}, {{"any", "w"}, "D0"}}},
};

TEST(IgtreeProcess, TreeTable) {
  for (const TreeCase &c : kTrees) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Model m(heap);
    ASSERT_EQ(m.Load(c.build().Write()), 0u);
    for (const Query &q : c.queries) {
      SCOPED_TRACE(q.expected);
      EXPECT_EQ(m.Classify(q.features), q.expected);
    }
  }
}

// Child offsets of 65535 and more use continuation words, and so does the
// length of a level of more than 65535 words.
TEST(IgtreeProcess, LongOffsetsAndLevels) {
  IgtreeWriter w;
  w.Features({0});
  std::vector<uint16_t> &leaves = w.Level(1);
  const uint16_t filler = w.String("filler");
  leaves.assign(65540, filler);
  leaves[65535] = w.String("AT65535");
  leaves[65537] = w.String("AT65537");
  w.Node(0, {{"a", 65537}, {"b", 65535}, {"c", 3}}, "D");
  const std::string tabl = w.TablChunk();
  // Level 1 is announced by one 0xFFFF word and the length 5.
  const size_t level1 = 2 + 2 * w.Level(0).size();
  ASSERT_EQ(static_cast<uint8_t>(tabl[level1]), 0xFF);
  ASSERT_EQ(static_cast<uint8_t>(tabl[level1 + 2]), 5);
  // The entry for "a" holds the child offset as 0xFFFF, 0x0002.
  EXPECT_EQ(w.Level(0)[2], 0xFFFF);
  EXPECT_EQ(w.Level(0)[3], 0x0002);

  TestHeap heap;
  Model m(heap);
  ASSERT_EQ(m.Load(w.Write()), 0u);
  EXPECT_EQ(m.Get().levelWords[1], 65540u);
  EXPECT_EQ(m.Classify({"a"}), "AT65537");
  EXPECT_EQ(m.Classify({"b"}), "AT65535");
  EXPECT_EQ(m.Classify({"c"}), "filler");
}

// A level reaching more than 100 nodes keeps the first 100 and classifies
// from the first one.
TEST(IgtreeProcess, FrontierIsBounded) {
  IgtreeWriter w;
  w.Features({0, 1});
  std::vector<IgtreeEntry> wide;
  for (int i = 0; i < 150; ++i) {
    const uint32_t leaf = w.Leaf(2, "C" + std::to_string(i));
    wide.push_back(IgtreeEntry::Any(w.Node(1, {{"x", leaf}}, "D" + std::to_string(i))));
  }
  w.Node(0, wide, "ROOT");
  TestHeap heap;
  Model m(heap);
  ASSERT_EQ(m.Load(w.Write()), 0u);
  EXPECT_EQ(m.Classify({"-", "x"}), "C0");
  EXPECT_EQ(m.Classify({"-", "y"}), "ROOT");
}

// Empty and one-byte strings take a slot each: four strings in five bytes,
// two pairs in four bytes, three names in three bytes.
TEST(IgtreeLoad, ShortStringsAllGetSlots) {
  const std::vector<uint8_t> file = Form({{"DSTR", std::string("\0\0\0a\0", 5)},
                                          {"FEAT", Words({1})},
                                          {"TABL", Words({4, 1, 0, 0, 3, 1, 1})},
                                          {"FNAM", std::string("\0\0\0", 3)},
                                          {"PARA", std::string("\0\0\0\0", 4)}});
  TestHeap heap;
  Model m(heap);
  ASSERT_EQ(m.Load(file), 0u);
  EXPECT_EQ(m.Get().stringCount, 4u);
  EXPECT_EQ(m.Get().featureNameCount, 3u);
  EXPECT_EQ(m.Get().paramCount, 2u);
  EXPECT_EQ(m.Classify({"x", ""}), "");
  EXPECT_EQ(m.Classify({"x", "y"}), "a");
}

TEST(IgtreeLoad, KeepsOwnerData) {
  IgtreeWriter w = EqualThenAny();
  w.Apos("NN VB");
  w.Names({"word", "class"});
  w.Param("word", "x y");
  w.Param("other", "");
  TestHeap heap;
  Model m(heap);
  ASSERT_EQ(m.Load(w.Write()), 0u);
  const IgtreeModel &g = m.Get();
  ASSERT_NE(g.apos, nullptr);
  EXPECT_STREQ(g.apos, "NN VB");
  ASSERT_EQ(g.featureNameCount, 2u);
  EXPECT_STREQ(g.featureNames[1], "class");
  ASSERT_EQ(g.paramCount, 2u);
  EXPECT_STREQ(g.params[0].key, "word");
  EXPECT_STREQ(g.params[0].value, "x y");
  EXPECT_STREQ(g.params[1].value, "");
}

// Every feature name is released, also beyond the number of levels, and a
// repeated chunk replaces the earlier one without a leak.
TEST(IgtreeLoad, DeinitReleasesEverything) {
  IgtreeWriter w = EqualThenAny();
  w.Names({"a", "b", "c", "d", "e", "f", "class"});
  w.Param("k", "v");
  w.Apos("x");
  RiffWriter f("RIFF", "IGTR");
  f.Version("6.3.2");
  w.WriteChunks(f);
  w.WriteChunks(f);
  f.Chunk("PARA", std::string("lone\0", 5));  // a key without value is dropped
  TestHeap heap;
  {
    Model m(heap);
    ASSERT_EQ(m.Load(f.Finish()), 0u);
    EXPECT_EQ(m.Get().featureNameCount, 7u);
    EXPECT_EQ(m.Get().paramCount, 0u);
    EXPECT_EQ(m.Classify({"x"}), "A");
    m.Release();
    m.Close();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    EXPECT_EQ(m.Get().strings, nullptr);
  }
}

TEST(IgtreeLoad, SkipsUnknownChunksAndStopsAtUnreadableRest) {
  IgtreeWriter w = EqualThenAny();
  RiffWriter f("RIFF", "IGTR");
  f.Version("6.3.2");
  f.Chunk("XTRA", "ignored");
  w.WriteChunks(f);
  f.Chunk("bad!", "chunk id the reader refuses");
  TestHeap heap;
  Model m(heap);
  ASSERT_EQ(m.Load(f.Finish()), 0u);
  EXPECT_EQ(m.Classify({"y"}), "B");
}

struct BadCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> chunks;
};

// Strings: "s0", "s1"; a two-level tree is {level 0: node}, {level 1: leaves}.
const std::string kStrings("s0\0s1\0", 6);

const BadCase kBad[] = {
    {"no_tree", {{"DSTR", kStrings}, {"FEAT", Words({0})}}},
    {"empty_tree", {{"DSTR", kStrings}, {"TABL", ""}}},
    {"class_index_past_strings", {{"DSTR", kStrings}, {"TABL", Words({1, 2})}}},
    {"one_level_without_words", {{"DSTR", kStrings}, {"TABL", Words({0})}}},
    {"value_index_past_strings",
     {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({4, 1, 7, 0, 0, 1, 1})}}},
    {"default_index_past_strings",
     {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({4, 1, 0, 0, 9, 1, 1})}}},
    {"child_offset_past_level",
     {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({4, 1, 0, 1, 0, 1, 1})}}},
    {"child_continuation_past_level",
     {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({4, 1, 0, 0xFFFF, 0, 1, 1})}}},
    {"node_past_level_end", {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({3, 2, 0, 0, 1, 1})}}},
    {"leaf_index_past_strings",
     {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({4, 1, 0, 0, 0, 1, 5})}}},
    {"level_length_past_data", {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"TABL", Words({4, 1, 0, 0, 0, 3, 1})}}},
    {"level_prefix_without_length", {{"DSTR", kStrings}, {"TABL", Words({1, 0, 0xFFFF})}}},
    {"too_many_feature_words", {{"DSTR", kStrings}, {"FEAT", std::string(2 * 129, '\0')}, {"TABL", Words({1, 0})}}},
    {"unterminated_string", {{"DSTR", std::string("s0\0s1", 5)}, {"TABL", Words({1, 0})}}},
    // Node 0 (count 1) and node 1 share words: offsets 0..3 and 1..
    {"overlapping_nodes",
     {{"DSTR", kStrings}, {"FEAT", Words({0, 0})}, {"TABL", Words({6, 2, 0, 0, 1, 1, 0, 3, 0, 0, 0, 1, 0})}}},
};

// Shapes the loader takes although a chunk is missing or says less than it
// could, each with vectors and the classes they get.
struct GoodCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> chunks;
  std::vector<std::pair<std::vector<const char *>, std::string>> classified;
};

// Two levels: the root's entry "s0" leads to the leaf "s1", its default is "s0".
const std::string kTwoLevels = Words({4, 1, 0, 0, 0, 1, 1});
// Three levels: "s0" at level 0, then "s1" at level 1, lead to the leaf "s1".
const std::string kThreeLevels = Words({4, 1, 0, 0, 0, 4, 1, 1, 0, 0, 1, 1});

const GoodCase kGood[] = {
    {"no_feature_order_tests_feature_0",
     {{"DSTR", kStrings}, {"TABL", kTwoLevels}},
     {{{"s0", "x"}, "s1"}, {{"x", "s0"}, "s0"}}},
    {"feature_order_shorter_than_the_levels",
     {{"DSTR", kStrings}, {"FEAT", Words({1})}, {"TABL", kThreeLevels}},
     {{{"s1", "s0"}, "s1"}, {{"s0", "s1"}, "s0"}, {{"x", "s0"}, "s0"}}},
    {"feature_names_without_a_class_name",
     {{"DSTR", kStrings}, {"FEAT", Words({1})}, {"FNAM", std::string("f0\0f1\0", 6)}, {"TABL", kTwoLevels}},
     {{{"x", "s0"}, "s1"}, {{"s0", "x"}, "s0"}}},
    {"feature_names_ending_in_a_class_name",
     {{"DSTR", kStrings}, {"FEAT", Words({0})}, {"FNAM", std::string("f0\0class\0", 10)}, {"TABL", kTwoLevels}},
     {{{"s0"}, "s1"}, {{"s1"}, "s0"}}},
};

TEST(IgtreeLoad, TakesModelsThatLeaveChunksOut) {
  for (const GoodCase &c : kGood) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Model m(heap);
    ASSERT_EQ(m.Load(Form(c.chunks)), 0u);
    for (const auto &[vector, cls] : c.classified) EXPECT_EQ(m.Classify(vector), cls);
  }
}

TEST(IgtreeLoad, RefusesMalformedTrees) {
  for (const BadCase &c : kBad) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Model m(heap);
    EXPECT_EQ(m.Load(Form(c.chunks)), KX_IGTREE_ERR_DATA);
  }
}

TEST(IgtreeLoad, RefusesMoreThan128Levels) {
  std::vector<uint16_t> words;
  for (int i = 0; i < 129; ++i) words.insert(words.end(), {1, 0});
  TestHeap heap;
  Model m(heap);
  EXPECT_EQ(m.Load(Form({{"DSTR", kStrings}, {"TABL", Words(words)}})), KX_IGTREE_ERR_DATA);
}

// Out of memory anywhere gives a no-memory code (the classifier's own, or
// the reader's while it opens a chunk) and leaks nothing.
TEST(IgtreeLoad, FaultSweep) {
  IgtreeWriter w = ThreeLevels();
  w.Names({"f0", "f1", "class"});
  w.Param("a", "b");
  w.Apos("p");
  const std::vector<uint8_t> file = w.Write();
  bool ownCode = false;
  kxtest::FaultSweep([&](TestHeap &heap) {
    Model m(heap);
    TAMR_ERROR e = m.Load(file);
    if (e == 0) {
      EXPECT_EQ(m.Classify({"p", "x"}), "P");
    } else if (m.InitCalled()) {
      EXPECT_EQ(tts_kx_err_Cause(e), (TAMR_U32)KX_ERR_NO_MEMORY) << std::hex << e;
    }
    ownCode = ownCode || e == 0x8de0200a;
    return e;
  });
  EXPECT_TRUE(ownCode);
}

TEST(IgtreeLoad, BadResourceHandle) {
  IgtreeModel model{};
  int dummy = 0;
  EXPECT_NE(tts_kx_igtree_Init(&dummy, 1234, nullptr, &model), 0u);
  EXPECT_EQ(tts_kx_igtree_Init(nullptr, 0, nullptr, nullptr), KX_IGTREE_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_igtree_Deinit(nullptr, nullptr), 0u);
}

}  // namespace

namespace {

// The builder from rows: majority defaults per node, a node whose rows
// agree has no children, and its refusals.
TEST(IgtreeBuild, RowsBecomeATreeWithMajorityDefaults) {
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileIgtreeRows("names PREV WORD class\n"
                                         "order 1 0\n"
                                         "param WORDvalues \\slive\\swind\\s\n"
                                         "# live after a determiner is an adjective\n"
                                         "row DT live JJ\n"
                                         "row PRP live VB\n"
                                         "row SB live VB\n"
                                         "row DT wind NN\n"
                                         "row SB wind VB\n"
                                         "row DT wind NN\n",
                                         &image, &error))
      << error;
  TestHeap heap;
  Model m(heap);
  ASSERT_EQ(m.Load(std::vector<uint8_t>(image.begin(), image.end())), 0u);
  EXPECT_EQ(m.Get().featureNameCount, 3u);
  ASSERT_EQ(m.Get().paramCount, 1u);
  EXPECT_STREQ(m.Get().params[0].value, " live wind ");
  struct Q {
    const char *prev, *word, *cls;
  } queries[] = {
      {"DT", "live", "JJ"}, {"PRP", "live", "VB"}, {"XX", "live", "VB"},  // the node's majority
      {"DT", "wind", "NN"}, {"SB", "wind", "VB"}, {"XX", "wind", "NN"},
      {"DT", "other", "VB"},  // the root's majority: VB 3, NN 2, JJ 1
  };
  for (const Q &q : queries) EXPECT_EQ(m.Classify({q.prev, q.word}), q.cls) << q.prev << " " << q.word;

  // Rows that agree give a root without children.
  ASSERT_TRUE(kxtools::CompileIgtreeRows("names A class\norder 0\nrow x N\nrow y N\n", &image, &error)) << error;
  Model one(heap);
  ASSERT_EQ(one.Load(std::vector<uint8_t>(image.begin(), image.end())), 0u);
  EXPECT_EQ(one.Classify({"z"}), "N");

  struct Bad {
    const char *source, *error;
  } bad[] = {
      {"names A class\nrow x N\n", "no feature order"},
      {"names A class\norder 1\nrow x N\n", "feature number 1 has no name"},
      {"names A class\norder 0\nrow x y N\n", "row 1 has 3 fields, not 2"},
      {"names A class\norder 0\n", "no rows"},
      {"names A class\norder x\n", "line 2: bad feature number x"},
      {"tree\n", "line 1: unknown statement tree"},
  };
  for (const Bad &b : bad) {
    EXPECT_FALSE(kxtools::CompileIgtreeRows(b.source, &image, &error)) << b.source;
    EXPECT_EQ(error, b.error) << b.source;
  }
}

}  // namespace
