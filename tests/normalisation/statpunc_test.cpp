// Statistical punctuation over sentences in the linguistic database: model
// loading through the broker, the features of each mark (read back from the
// level-5 trace of every classified vector), classes as NLU markers, the
// orthography map with the markers and token records it moves, and
// allocation failures.
#include "frontend/normalisation/statpunc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fe_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/igtree_writer.h"

namespace {

using kxtest::FeMarker;
using kxtest::FeToken;
using kxtest::FrontEndEnv;
using kxtest::TestHeap;
using Params = std::vector<std::pair<std::string, std::string>>;

// Names in the extraction order; the class decides on "lchar" and then
// "rchar": a mark between two digits is a RANGE, any other a HYPH.
std::vector<uint8_t> RangeModel(const Params &params = {}) {
  kxtools::IgtreeWriter w;
  w.Names({"pos", "sentpos", "dist2end", "lwordendchar", "rwordbegchar", "lchar", "rchar", "startpred",
           "collocation"});
  // These are positions in the list of names above, counted from 0: 5 is "lchar" and 6 is "rchar".
  // Reordering the names without changing these numbers would make the tree test other features.
  w.Features({5, 6});
  // The tree is built from the leaf upwards because a node needs the values returned for its
  // children. A mismatch at either node falls back to that node's own "HYPH": "3-x" passes the
  // root and stops at the second node, while "a-b" stops at the root.
  const uint32_t leaf = w.Leaf(2, "RANGE");
  const uint32_t right = w.Node(1, {{std::string("digit"), leaf}}, "HYPH");
  w.Node(0, {{std::string("digit"), right}}, "HYPH");
  for (const auto &p : params) w.Param(p.first, p.second);
  return w.Write();
}

// Environment and model for one test. The heap is held by reference, so it must be declared before
// this object. The destructor body runs before the members are destroyed, which means the model is
// released while the environment it was loaded through still exists.
struct Punc {
  TestHeap &heap;
  FrontEndEnv env;
  StatpuncModel model{};

  // Level 5 is the default because Vectors() reads its results from that trace. The allocation
  // tests pass 3 and do not look at vectors.
  explicit Punc(TestHeap &h, TAMR_U32 level = 5) : heap(h), env(h, level) {}
  ~Punc() { tts_kx_statpunc_freeIGTree(env.Record(), &model); }

  // Registers the image, opens the environment, sets the two marks and loads the model. The
  // registered name is "statpunc_" plus the name given to Load, so "range" finds "statpunc_range".
  TAMR_ERROR Open(const std::vector<uint8_t> &image, const char *first = "-", const char *second = ".") {
    env.files.Add("statpunc_range", image.data(), image.size());
    TAMR_ERROR e = env.OpenStandard();
    // At most three bytes are copied, enough for a mark such as the UTF-8 en dash. In that case
    // strncpy writes no terminator, and the NUL comes from the zero-initialised model. Loading
    // leaves both marks as set here.
    std::strncpy(model.firstPunc, first, 3);
    std::strncpy(model.secondPunc, second, 3);
    return e != 0 ? e : Load("range");
  }
  TAMR_ERROR Load(const char *name) { return tts_kx_statpunc_readIGTree(env.Handle(), env.Record(), name, &model); }
  // An empty map is passed as a count of 0 with a null pointer, so tests without replacements also
  // exercise that form of the call.
  TAMR_ERROR Run(const std::vector<StatpuncOrthEntry> &map = {}) {
    return tts_kx_statpunc_Process(env.Record(), env.Ld(), env.Db(), &model, (TAMR_U32)map.size(),
                                   map.empty() ? nullptr : map.data());
  }
  // The vectors traced after each classification.
  std::vector<std::string> Vectors() const {
    // Collects one string per classified mark: the class first, then the feature values in the
    // order of the model's names.
    std::vector<std::string> out;
    bool first = true;
    for (const auto &t : env.log.Texts()) {
      // rfind with position 0 tests for a prefix only. The prefix, including its blank, is 19
      // characters long, which is the offset cut off below.
      if (t.text.rfind("traceFeatureVector ", 0) != 0) continue;
      if (first) {
        first = false;  // the sentence text
        continue;
      }
      out.push_back(t.text.substr(19));
    }
    return out;
  }
  // Position and text of each NLU marker, in stream order. A null argument string becomes ""
  // because a std::string cannot be built from a null pointer.
  std::vector<std::pair<TAMR_U32, std::string>> Nlu() const {
    std::vector<std::pair<TAMR_U32, std::string>> out;
    for (const auto &m : env.Markers())
      if (m.type == MARKER_NLU) out.emplace_back(m.curPos, m.arg.str ? m.arg.str : "");
    return out;
  }
};

// Positions are byte offsets narrowed to 16 bits. "from" is the first byte and "to" the one after
// the last, so "pages" at the start of a text is 0 to 5.
FeToken Tok(TAMR_U32 type, TAMR_U32 from, TAMR_U32 to) {
  FeToken t;
  t.type = type;
  t.from = (TAMR_U16)from;
  t.to = (TAMR_U16)to;
  return t;
}

// The entry starts zeroed and one byte less than each array is copied, so both strings stay
// terminated; longer input is cut.
StatpuncOrthEntry Orth(const char *cls, const char *text) {
  StatpuncOrthEntry e{};
  std::strncpy(e.cls, cls, sizeof e.cls - 1);
  std::strncpy(e.text, text, sizeof e.text - 1);
  return e;
}

// ---- Loading ----

TEST(Statpunc, LoadsModelWithDefaultsAndOwnParameters) {
  {
    TestHeap heap;
    Punc p(heap);
    ASSERT_EQ(p.Open(RangeModel()), 0u);
    ASSERT_NE(p.model.classifier, nullptr);
    EXPECT_EQ(p.model.leftCollocations, nullptr);
    EXPECT_EQ(p.model.rightCollocations, nullptr);
    // The model image carries no parameters, so the limits and the punctuation set checked here
    // are the loader's defaults.
    EXPECT_EQ(p.model.shortLimit, 3);
    EXPECT_EQ(p.model.longLimit, 6);
    EXPECT_STREQ(p.model.punctuation, ":;.!?()[]{}#\"',-<>");
  }
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(RangeModel({{"leftcollocation", "pages|"},
                               {"rightcollocation", "end|x|"},
                               {"dist2endmaxshort", "1"},
                               {"dist2endminlong", "12"},
                               {"punctuation", "-."}})),
            0u);
  // Each entry in a collocation list, including the last, is closed by "|", and the lists are kept
  // in that form.
  EXPECT_STREQ(p.model.leftCollocations, "pages|");
  EXPECT_STREQ(p.model.rightCollocations, "end|x|");
  EXPECT_EQ(p.model.shortLimit, 1);
  EXPECT_EQ(p.model.longLimit, 12);
  EXPECT_STREQ(p.model.punctuation, "-.");
  // Freeing clears the classifier pointer, which makes a second call harmless. The fixture's
  // destructor relies on this, since it frees the same model once more.
  tts_kx_statpunc_freeIGTree(p.env.Record(), &p.model);
  EXPECT_EQ(p.model.classifier, nullptr);
  tts_kx_statpunc_freeIGTree(p.env.Record(), &p.model);  // nothing for none
}

TEST(Statpunc, MissingOrMalformedModelFails) {
  TestHeap heap;
  Punc p(heap);
  // A good model is loaded and freed first so that the environment is open and the model empty;
  // the failures below then come from the images alone.
  ASSERT_EQ(p.Open(RangeModel()), 0u);
  tts_kx_statpunc_freeIGTree(p.env.Record(), &p.model);
  EXPECT_NE(p.Load("absent"), 0u);
  EXPECT_EQ(p.model.classifier, nullptr);
  // A form of another type, and one whose walk tests a feature the model
  // does not name.
  kxtools::IgtreeWriter w;
  w.Names({"pos"});
  // Only name 0 exists, but the tree tests feature 3. Loading has to refuse this, as there would
  // be no name to look the value up by.
  w.Features({3});
  w.Node(0, {{std::string("x"), w.Leaf(1, "A")}}, "B");
  const std::vector<uint8_t> unnamed = w.Write();
  p.env.files.Add("statpunc_unnamed", unnamed.data(), unnamed.size());
  EXPECT_NE(p.Load("unnamed"), 0u);
  EXPECT_EQ(p.model.classifier, nullptr);
  std::vector<uint8_t> other = RangeModel();
  // Only the four bytes of the form type change. The length and the rest of the image stay as in a
  // model that loads.
  std::memcpy(other.data() + 8, "XXXX", 4);
  p.env.files.Add("statpunc_other", other.data(), other.size());
  EXPECT_NE(p.Load("other"), 0u);
  EXPECT_EQ(p.model.classifier, nullptr);
}

TEST(Statpunc, AllocationFailuresWhileLoading) {
  const std::vector<uint8_t> image = RangeModel();
  // Each round uses a fresh heap and makes a later allocation fail. The loop ends at the first n
  // for which no allocation failed, where loading must succeed.
  for (long n = 1;; ++n) {
    TestHeap heap;
    Punc p(heap, 3);
    // Open() is not used here because the failure must be armed between opening the environment
    // and loading; otherwise it could hit the setup instead of the loader.
    p.env.files.Add("statpunc_range", image.data(), image.size());
    ASSERT_EQ(p.env.OpenStandard(), 0u);
    heap.FailAt(n);
    const TAMR_ERROR e = p.Load("range");
    if (!heap.Failed()) {
      EXPECT_EQ(e, 0u);
      break;
    }
    EXPECT_NE(e, 0u) << n;
    // A load that fails part way must leave no classifier behind, so that the destructor has
    // nothing half built to release.
    EXPECT_EQ(p.model.classifier, nullptr);
  }
}

// ---- Features ----

struct FeatureRow {
  // The sentence and the two mark strings the model is set up to look for. In the expected vectors
  // "_" stands for a feature without a value.
  const char *text, *first, *second;
  std::vector<std::string> vectors;  // class, then pos sentpos dist2end lwordendchar rwordbegchar lchar rchar startpred collocation
};

TEST(Statpunc, FeaturesOfEachMark) {
  // The end of the text counts as "punc" for the right-hand features: "pages 3-4" has "punc" for
  // rwordbegchar, while "pages 3-4 end" has "_". In the second row both neighbours are listed
  // collocations, and "right" is the value recorded. A lone "-" has "_" for lchar but "punc" for
  // rchar.
  const FeatureRow rows[] = {
      {"pages 3-4", "-", ".", {"RANGE _ _ _ _ punc digit digit _ left"}},
      {"pages 3-4 end", "-", ".", {"RANGE _ _ _ _ _ digit digit _ right"}},
      {"a - b", "-", ".", {"HYPH isolated _ _ _ _ _ _ _ _"}},
      {"-", "-", ".", {"HYPH isolated isolated _ punc punc _ punc _ _"}},
      // A start with its end three blank runs on (medium: 1 <= 3 < 12),
      // and the end predicted with the start's class.
      {"(a b c d)", "(", ")", {"HYPH start start medium punc _ _ _ _ _", "HYPH end end _ _ punc _ punc HYPH _"}},
      {"(ab)", "(", ")", {"HYPH start start short punc punc _ _ _ _", "HYPH end end _ punc punc _ punc HYPH _"}},
      // Digits on both sides of a mark of three bytes.
      {"3\xe2\x80\x93" "4", "\xe2\x80\x93", ".", {"RANGE _ _ _ digit punc digit digit _ _"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    TestHeap heap;
    Punc p(heap);
    // With the short limit at 1 and the long limit at 12, "(ab)" with no blank inside is "short",
    // while the three blank runs of "(a b c d)" fall between the limits.
    ASSERT_EQ(p.Open(RangeModel({{"leftcollocation", "pages|"},
                                 {"rightcollocation", "end|x|"},
                                 {"dist2endmaxshort", "1"},
                                 {"dist2endminlong", "12"}}),
                     row.first, row.second),
              0u);
    ASSERT_EQ(p.env.NewSentence(row.text, {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0)}), 0u);
    ASSERT_EQ(p.Run(), 0u);
    EXPECT_EQ(p.Vectors(), row.vectors);
  }
}

TEST(Statpunc, FeatureVectorNamesAndValues) {
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(RangeModel()), 0u);
  StatpuncFeatures v{};
  ASSERT_EQ(tts_kx_statpunc_initFeatureVector(p.env.Record(), &p.model, &v), 0u);
  // A fresh vector answers "_" for each name in the model, so the classifier has a value to
  // compare even for features nobody set.
  EXPECT_STREQ(tts_kx_statpunc_getFeature("lchar", &v), "_");
  // A value of 100 characters has to come back whole, so values must not be cut to a small fixed
  // size.
  const std::string longValue(100, 'v');
  EXPECT_EQ(tts_kx_statpunc_setFeature(p.env.Record(), &p.model, "lchar", longValue.c_str(), &v), 0u);
  EXPECT_EQ(tts_kx_statpunc_getFeature("lchar", &v), longValue);
  // An empty value reads back as "_", the same as a feature that was never set.
  EXPECT_EQ(tts_kx_statpunc_setFeature(p.env.Record(), &p.model, "rchar", "", &v), 0u);
  EXPECT_STREQ(tts_kx_statpunc_getFeature("rchar", &v), "_");
  // Setting a name the model does not list succeeds without storing anything, and reading it gives
  // null rather than "_". Callers can therefore set features without asking which ones a model
  // uses.
  EXPECT_EQ(tts_kx_statpunc_setFeature(p.env.Record(), &p.model, "unlisted", "x", &v), 0u);
  EXPECT_EQ(tts_kx_statpunc_getFeature("unlisted", &v), nullptr);
  tts_kx_statpunc_freeFeatureVector(p.env.Record(), &v);
}

TEST(Statpunc, StrpuncFindsTheEarlierString) {
  // The search needs only the two mark strings, so no model is loaded.
  StatpuncModel m{};
  std::strcpy(m.firstPunc, "-");
  std::strcpy(m.secondPunc, "--");
  int which = -1;
  const char *t = "a--b";
  // Both "-" and "--" match at offset 1. The first string wins although the second is longer.
  EXPECT_EQ(tts_kx_statpunc_Strpunc(t, &m, &which), t + 1);
  EXPECT_EQ(which, 0);  // a tie goes to the first
  std::strcpy(m.firstPunc, ".");
  EXPECT_EQ(tts_kx_statpunc_Strpunc(t, &m, &which), t + 1);
  EXPECT_EQ(which, 1);
  EXPECT_EQ(tts_kx_statpunc_Strpunc("ab", &m, &which), nullptr);
}

// ---- Classes as markers ----

TEST(Statpunc, ClassGoesAfterTheWordsMarker) {
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(RangeModel()), 0u);
  ASSERT_EQ(p.env.NewSentence("pages 3-4 now", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0),
                                                 FeMarker(MARKER_WORD, 6), FeMarker(MARKER_WORD, 10)}),
            0u);
  ASSERT_EQ(p.Run(), 0u);
  const auto m = p.env.Markers();
  // Four markers went in and one was added. The mark is at byte 7, but its class is placed at 6,
  // the start of the word holding it, directly behind that word's marker.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[2].type, (TAMR_U32)MARKER_WORD);
  EXPECT_EQ(m[3].type, (TAMR_U32)MARKER_NLU);
  EXPECT_EQ(m[3].curPos, 6u);
  EXPECT_EQ(m[3].curLen, 0u);
  EXPECT_STREQ(m[3].arg.str, "RANGE");
  EXPECT_EQ(p.env.Text(), "pages 3-4 now");
}

TEST(Statpunc, TwoMarksInOneWordJoin) {
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(RangeModel()), 0u);
  ASSERT_EQ(p.env.NewSentence("go 3-4-x", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0),
                                            FeMarker(MARKER_WORD, 3)}),
            0u);
  ASSERT_EQ(p.Run(), 0u);
  // The first mark has digits on both sides and the second has "4" and "x". Both belong to the
  // word at 3, so their classes share one marker, joined by ";" in text order.
  EXPECT_EQ(p.Nlu(), (std::vector<std::pair<TAMR_U32, std::string>>{{3, "RANGE;HYPH"}}));
}

TEST(Statpunc, SentenceWithoutMarksIsUntouched) {
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(RangeModel()), 0u);
  ASSERT_EQ(p.env.NewSentence("pages three", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0)}), 0u);
  // The map has an entry for "RANGE", but without a mark nothing is classified and no entry can
  // apply.
  ASSERT_EQ(p.Run({Orth("RANGE", " to ")}), 0u);
  EXPECT_EQ(p.env.Markers().size(), 2u);
  EXPECT_EQ(p.env.Text(), "pages three");
  EXPECT_TRUE(p.Vectors().empty());
}

// ---- Orthography map ----

TEST(Statpunc, ReplacementMovesLaterMarkersAndTokens) {
  struct Row {
    const char *text, *mark, *with, *out;
    TAMR_U32 nowAt;  // where "now" starts before and after
    TAMR_U32 nowAfter;
  };
  // Later positions move by the difference in bytes. "-" to " to " adds 3, so 10 becomes 13; a
  // three-byte dash to " to " adds 1, so 12 becomes 13; the same dash to "-" takes away 2, so 12
  // becomes 10.
  const Row rows[] = {
      {"pages 3-4 now", "-", " to ", "pages 3 to 4 now", 10, 13},
      // A mark of three bytes is replaced whole.
      {"pages 3\xe2\x80\x93" "4 now", "\xe2\x80\x93", " to ", "pages 3 to 4 now", 12, 13},
      {"pages 3\xe2\x80\x93" "4 now", "\xe2\x80\x93", "-", "pages 3-4 now", 12, 10},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    TestHeap heap;
    Punc p(heap);
    ASSERT_EQ(p.Open(RangeModel(), r.mark), 0u);
    ASSERT_EQ(p.env.NewSentence(r.text, {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0),
                                          FeMarker(MARKER_WORD, 6), FeMarker(MARKER_WORD, r.nowAt)}),
              0u);
    const TAMR_U16 end = (TAMR_U16)std::strlen(r.text);
    // One token lies before the mark, one contains it, one follows it, and the user region spans
    // the whole text. Together they cover the cases of no move, a moved end, and both ends moved.
    ASSERT_EQ(p.env.AddTokens({Tok(TOKEN_ALPHA, 0, 5), Tok(TOKEN_DIGIT, 6, r.nowAt - 1), Tok(TOKEN_ALPHA, r.nowAt, end),
                               Tok(TOKEN_USER_TN, 0, end)}),
              0u);
    // The "HYPH" entry comes first and must be passed over, since the class here is "RANGE".
    ASSERT_EQ(p.Run({Orth("HYPH", "?"), Orth("RANGE", r.with)}), 0u);
    EXPECT_EQ(p.env.Text(), r.out);
    const auto m = p.env.Markers();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[2].curPos, 6u);
    EXPECT_EQ(m[3].curPos, 6u);  // the class stays on its word
    EXPECT_EQ(m[4].curPos, r.nowAfter);
    const TAMR_U16 outEnd = (TAMR_U16)std::strlen(r.out);
    const auto t = p.env.Tokens();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].from, 0);
    EXPECT_EQ(t[0].to, 5);
    // The token around the mark keeps its start and only its end moves.
    EXPECT_EQ(t[1].from, 6);
    EXPECT_EQ(t[1].to, r.nowAfter - 1);
    EXPECT_EQ(t[2].from, r.nowAfter);
    EXPECT_EQ(t[2].to, outEnd);
    EXPECT_EQ(t[3].from, 0);
    EXPECT_EQ(t[3].to, outEnd);  // the region around the mark
  }
}

TEST(Statpunc, JoinedClassIsComparedWhole) {
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(RangeModel()), 0u);
  ASSERT_EQ(p.env.NewSentence("3-4-x 5", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0),
                                           FeMarker(MARKER_WORD, 6)}),
            0u);
  // The second mark's item is "RANGE;HYPH": only an entry of that whole
  // string replaces it; "HYPH" alone does not.
  ASSERT_EQ(p.Run({Orth("HYPH", "!"), Orth("RANGE;HYPH", "#"), Orth("RANGE", "..")}), 0u);
  // The first mark turns into "..", one byte longer, and the second into "#", of equal length. The
  // last word therefore moves from 6 to 7.
  EXPECT_EQ(p.env.Text(), "3..4#x 5");
  const auto m = p.env.Markers();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[3].curPos, 7u);
}

// ---- Allocation failures ----

TEST(Statpunc, AllocationFailuresKeepTheSentence) {
  const std::vector<uint8_t> image = RangeModel();
  // The same sweep as for loading, but over classification and replacement. The failure is armed
  // only after the model, sentence and tokens are in place.
  for (long n = 1;; ++n) {
    TestHeap heap;
    Punc p(heap, 3);
    ASSERT_EQ(p.Open(image), 0u);
    ASSERT_EQ(p.env.NewSentence("a 3-4 b-c", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0),
                                               FeMarker(MARKER_WORD, 2), FeMarker(MARKER_WORD, 6)}),
              0u);
    ASSERT_EQ(p.env.AddTokens({Tok(TOKEN_DIGIT, 2, 5), Tok(TOKEN_ALPHA, 6, 9)}), 0u);
    heap.FailAt(n);
    const TAMR_ERROR e = p.Run({Orth("RANGE", " to ")});
    if (!heap.Failed()) {
      ASSERT_EQ(e, 0u);
      // "b-c" is classified as "HYPH", which has no entry in this map, so its mark stays.
      EXPECT_EQ(p.env.Text(), "a 3 to 4 b-c");
      break;
    }
    ASSERT_NE(e, 0u) << n;
    // Only the component's own out-of-memory error carries the promise checked here: one message,
    // the text unchanged and no class marker left among the four. Other errors need only be
    // reported.
    if (e == KX_STATPUNC_ERR_NO_MEMORY) {
      EXPECT_EQ(p.env.log.CountPublic(33000), 1u) << n;
      EXPECT_EQ(p.env.Text(), "a 3-4 b-c") << n;
      EXPECT_EQ(p.env.Markers().size(), 4u) << n;
    }
  }
}

}  // namespace

// ---- The demo's model and the writer's text source ----

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file, so the caller
// must check for that before using the bytes.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> out;
  if (f == nullptr) return out;
  // The result of fgetc is kept as an int so that a data byte 0xFF is not mistaken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back((uint8_t)c);
  std::fclose(f);
  return out;
}

TEST(Statpunc, DemoModelReadsARangeAsTo) {
  const std::vector<uint8_t> image = ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/statpunc_enu_range.dat");
  ASSERT_FALSE(image.empty());
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(image, "-", "."), 0u);
  // This set comes from the demo model's own parameter; it differs from the loader's default.
  EXPECT_STREQ(p.model.punctuation, "-.,;:!?()");
  ASSERT_EQ(p.env.NewSentence("pages 3-4 well-known", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0),
                                                        FeMarker(MARKER_WORD, 6), FeMarker(MARKER_WORD, 10)}),
            0u);
  ASSERT_EQ(p.Run({Orth("RANGE", " to ")}), 0u);
  EXPECT_EQ(p.env.Text(), "pages 3 to 4 well-known");
  // Markers show positions after replacement: " to " adds 3 bytes, which moves "well-known" from
  // 10 to 13. Its "HYPH" has no map entry, so the hyphen is kept.
  EXPECT_EQ(p.Nlu(), (std::vector<std::pair<TAMR_U32, std::string>>{{6, "RANGE"}, {13, "HYPH"}}));
}

TEST(Statpunc, WriterSourceErrors) {
  // Each row is a source that must not compile and a part of the message expected for it. Errors
  // tied to one line begin with its number, counted from 1.
  const struct {
    const char *source, *error;
  } rows[] = {
      {"names a\ntest 0\nrule x A\n", "no default class"},
      {"names a\ntest 0\ndefault B\nrule x y A\n", "one value per tested feature"},
      {"names a\ntest 1\ndefault B\n", "feature number 1 has no name"},
      {"names a\ntest z\ndefault B\n", "line 2: bad feature number"},
      {"names a\nfrob\ndefault B\n", "line 2: unknown or malformed line"},
      {"names a\\q\n", "line 1: "},
  };
  for (const auto &r : rows) {
    std::string image, error;
    EXPECT_FALSE(kxtools::CompileIgtreeSource(r.source, &image, &error)) << r.source;
    EXPECT_NE(error.find(r.error), std::string::npos) << r.source << " -> " << error;
  }
  // Shared first values share a node; "*" matches any value.
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileIgtreeSource(
      "names pos sentpos dist2end lwordendchar rwordbegchar lchar rchar\ntest 5 6\ndefault D\n"
      "rule digit digit R\nrule digit * S\nrule punc punc P\n",
      &image, &error))
      << error;
  TestHeap heap;
  Punc p(heap);
  ASSERT_EQ(p.Open(std::vector<uint8_t>(image.begin(), image.end())), 0u);
  // There is only one word marker for four marks, so the classes are taken one by one from the
  // trace instead of from the markers.
  ASSERT_EQ(p.env.NewSentence("3-4 3-x (-) a-b", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 0)}),
            0u);
  ASSERT_EQ(p.Run(), 0u);
  std::vector<std::string> classes;
  for (const auto &v : p.Vectors()) classes.push_back(v.substr(0, v.find(' ')));
  // "3-4" matches both digit values, "3-x" falls to the "*" rule under the shared "digit" node,
  // "(-)" has punctuation on both sides, and "a-b" matches no rule and gets the default.
  EXPECT_EQ(classes, (std::vector<std::string>{"R", "S", "P", "D"}));
}

}  // namespace
