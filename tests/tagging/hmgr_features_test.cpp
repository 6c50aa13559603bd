// Homograph features: the catalogue values at a character and at word
// level over a table of cases, slots and their join, and the MaxEnt
// models' "features" and "collocations" parameters.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "frontend/tagging/hmgr.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

using kxtest::TestHeap;

// A resource record with a log.
struct Env {
  // Declared before res, so it is destroyed after it: res is given this log's address in OpenLog
  // and must not outlive it.
  kxtest::TestLog log{9};
  kxtest::TestResource res;
  explicit Env(TestHeap &heap) : res(heap) {
    // These checks are EXPECT because ASSERT returns from the enclosing function, which a
    // constructor does not allow. A failed open is therefore reported and the test goes on.
    EXPECT_EQ(res.Open(), 0u);
    EXPECT_EQ(res.OpenLog(&log), 0u);
  }
  RsrcRecord *R() const { return res.Record(); }
};

// An empty nluPos becomes "=" in the built word, and an empty lwPos makes a word without readings.
struct WordSpec {
  std::string orth, nluPos;
  std::vector<std::string> lwPos;  // one per reading
};

// HmgrWord records over strings owned here.
class Words {
 public:
  // Builds the records in two passes: first the texts and readings of every word, then the
  // pointers from each word to its readings. Every HmgrWord holds plain pointers into this object,
  // so a Words must outlive whatever uses Data().
  explicit Words(const std::vector<WordSpec> &specs) {
    for (const WordSpec &s : specs) {
      HmgrWord w{};
      w.orth = Keep(s.orth);
      // Looks at the last byte only. That is enough for UTF-8 text, because the marks are ASCII
      // and no byte of a longer character can equal one of them.
      const bool punct = !s.orth.empty() && std::string(",.:?!;()").find(s.orth.back()) != std::string::npos;
      w.endsWithPunct = punct ? 1 : 0;
      // Takes off one mark at most: "人," becomes "人", while "a?!" would become "a?".
      w.orthNoPunct = Keep(punct ? s.orth.substr(0, s.orth.size() - 1) : s.orth);
      w.nluPos = Keep(s.nluPos.empty() ? "=" : s.nluPos);
      w.poiClass = Keep("");
      // Added even for a word without readings, so that readings_[i] belongs to words_[i] in the
      // second pass.
      readings_.emplace_back();
      for (const std::string &p : s.lwPos) {
        HmgrReading r{};
        r.lwPos = Keep(p);
        r.phon = Keep("x");
        r.tnTag = Keep("=");
        readings_.back().push_back(r);
      }
      words_.push_back(w);
    }
    // Set only now that each inner vector has its final size: a push_back could have moved the
    // elements and left an earlier data() pointer dangling.
    for (size_t i = 0; i < words_.size(); ++i) {
      words_[i].readings = readings_[i].data();
      words_[i].readingCount = (TAMR_U16)readings_[i].size();
    }
  }
  const HmgrWord *Data() const { return words_.data(); }
  TAMR_U16 Count() const { return (TAMR_U16)words_.size(); }

 private:
  // Returns a pointer that stays good for the life of this object, however many texts follow.
  char *Keep(const std::string &s) {
    text_.push_back(s);
    return text_.back().data();
  }
  // A deque, because push_back leaves its elements where they are. In a vector, growth would move
  // the strings, and a short text stored inside its string object would change address.
  std::deque<std::string> text_;
  std::deque<std::vector<HmgrReading>> readings_;
  std::vector<HmgrWord> words_;
};

// The vector over `names` plus a class name, as text per slot.
std::vector<std::string> Vector(Env &env, const Words &words, std::vector<std::string> names, TAMR_U16 c,
                                TAMR_S32 a, const std::vector<std::string> &colloc = {}) {
  // The class name goes last and gets no slot: two names asked for make three names passed on but
  // two slots, so the result lines up with the names the caller gave.
  names.push_back("class");
  std::vector<const char *> n, k;
  // The pointers are taken after the push_back above and names is not changed again, so they hold
  // until the calls below are done.
  for (const auto &s : names) n.push_back(s.c_str());
  for (const auto &s : colloc) k.push_back(s.c_str());
  HmgrFeatureVector v{};
  EXPECT_EQ(tts_kx_hlp_initFeatureVector(env.R(), &v, (TAMR_U32)names.size() - 1), 0u);
  EXPECT_EQ(tts_kx_hlp_setFeatureVector(env.R(), &v, n.data(), (TAMR_U32)n.size(), words.Data(), words.Count(), c,
                                        a, k.data(), (TAMR_U32)k.size()),
            0u);
  // The values are copied into strings before the vector is freed, since they are read through v.
  std::vector<std::string> out;
  for (TAMR_U32 i = 0; i < v.count; ++i) out.push_back(v.values[i]);
  tts_kx_hlp_freeFeatureVector(env.R(), &v);
  return out;
}

// Each constant is one character of three UTF-8 bytes, so the byte offsets 0, 3 and 6 in the cases
// step from one character to the next.
const std::string kNi = "\xE4\xBD\xA0", kHao = "\xE5\xA5\xBD", kMa = "\xE5\x90\x97", kZhong = "\xE4\xB8\xAD",
                  kGuo = "\xE5\x9B\xBD", kRen = "\xE4\xBA\xBA";

// 你好吗 (pronoun, one reading), 中国 (noun, two readings), 人, (verb).
Words Sentence() {
  // Returned as a temporary, so the caller's object is built in place. A copy would keep pointers
  // into the strings of the object it was copied from.
  return Words(std::vector<WordSpec>{{kNi + kHao + kMa, "r", {"rr"}}, {kZhong + kGuo, "n", {"ns", "nz"}}, {kRen + ",", "v", {"vv"}}});
}

TEST(HmgrFeatures, ValuesAtACharacterAndAtWordLevel) {
  struct Case {
    const char *name;
    // Index of the focus word in the sentence.
    TAMR_U16 c;
    // Byte offset of the focus character within that word; -1 asks for word level, where the
    // character features give "=".
    TAMR_S32 a;
    // Expected values stand in the order of the names. At word 0, offset 6, the focus is 吗, so
    // rchar, rrchar and r3char run on to 中, 国 and 人. For word 1 lenseq is "321": three characters
    // to the left, two of its own, one to the right with the comma left out. At word 2, itself a
    // verb, prevverb is "=", as the focus word does not count.
    std::vector<std::string> names, values;
  } cases[] = {
      {"the first character of the sentence", 0, 0, {"l3char", "llchar", "lchar", "char0", "rchar", "sentbeg"},
       {"=", "=", "=", kNi, kHao, "SB"}},
      {"its second character", 0, 3, {"lchar", "l3char", "sentbeg"}, {kNi, "=", "SI"}},
      {"characters run on into the next word", 0, 6, {"rchar", "rrchar", "r3char"}, {kZhong, kGuo, kRen}},
      {"the punctuation is in the sentence string", 2, 0, {"rchar", "rrchar", "llchar"}, {",", "=", kZhong}},
      {"a word's length and the lengths around it", 0, 0, {"wordlen", "lenseq"}, {"3", "=32"}},
      {"the middle word's length sequence", 1, 0, {"lenseq", "wordlen"}, {"321", "2"}},
      {"words, without the final punctuation", 1, 0, {"lword", "word", "rword", "rrword", "l5word"},
       {kNi + kHao + kMa, kZhong + kGuo, kRen, "=", "="}},
      {"parts of speech", 1, 0, {"llpos", "lpos", "pos", "rpos", "rrpos"}, {"=", "r", "n", "v", "="}},
      {"the single reading's POS beside the word", 1, 0, {"lmspos", "rmspos"}, {"rr", "vv"}},
      {"several readings give no POS", 2, 0, {"lmspos"}, {"="}},
      {"nearest nouns and verbs", 2, 0, {"prevnoun", "nextnoun", "prevverb"}, {kZhong + kGuo, "=", "="}},
      {"the next verb", 0, 0, {"nextverb", "prevnoun"}, {kRen, "="}},
      {"first and last characters of words", 1, 0, {"lwordbeg", "lwordend", "wordbeg", "wordend", "rwordend"},
       {kNi, kMa, kZhong, kGuo, kRen}},
      {"word level: no characters", 0, -1, {"char0", "lchar", "rchar", "sentbeg", "word"},
       {"=", "=", "=", "SB", kNi + kHao + kMa}},
      {"word level away from the start", 1, -1, {"sentbeg", "char0"}, {"SI", "="}},
      {"an offset past the word", 1, 6, {"char0", "lchar"}, {"=", "="}},
      {"tones and inword stay default", 1, 0, {"ltone", "rtone", "inword"}, {"=", "=", "="}},
      {"a name outside the catalogue", 1, 0, {"wzplus", "pos"}, {"=", "n"}},
  };
  // One heap, record and sentence serve all the cases; each call to Vector sets up and frees its
  // own feature vector.
  TestHeap heap;
  Env env(heap);
  const Words words = Sentence();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Vector(env, words, k.names, k.c, k.a), k.values);
  }
}

TEST(HmgrFeatures, CollocationsCaseLongValuesAndRepeatedText) {
  TestHeap heap;
  Env env(heap);
  const Words words = Sentence();
  // Only the second collocation occurs, and only after the focus word.
  EXPECT_EQ(Vector(env, words, {"colloc"}, 1, 0, {"x", kRen, kZhong + kGuo}), std::vector<std::string>{"N R N"});
  // Each collocation gets one letter, in list order. 你好吗 stands to the left, hence L; 人 is the
  // focus word itself, which does not count as an occurrence, hence N.
  EXPECT_EQ(Vector(env, words, {"colloc"}, 2, 0, {kNi + kHao + kMa, kRen}), std::vector<std::string>{"L N"});
  const Words twice(std::vector<WordSpec>{{"ab", "", {}}, {"ab", "", {}}, {"ab", "", {}}});
  // The middle "ab" has the same word on both sides, which gives B, a single letter for left and
  // right together.
  EXPECT_EQ(Vector(env, twice, {"colloc"}, 1, 0, {"ab"}), std::vector<std::string>{"B"});
  // With an empty collocation list the feature falls back to the default and is not an empty text.
  EXPECT_EQ(Vector(env, twice, {"colloc"}, 1, 0), std::vector<std::string>{"="});

  const Words latin(std::vector<WordSpec>{{"ABc" + kZhong, "", {}}});
  // Lower-casing changes the Latin letters and leaves the bytes of 中 alone, while "word" keeps the
  // case as written.
  EXPECT_EQ(Vector(env, latin, {"wordnocase", "word"}, 0, 0), (std::vector<std::string>{"abc" + kZhong, "ABc" + kZhong}));

  // Seventy one-byte characters must come back uncut, with a length of two digits.
  const std::string seventy(70, 'q');
  const Words wide(std::vector<WordSpec>{{seventy, "", {}}});
  EXPECT_EQ(Vector(env, wide, {"word", "wordlen"}, 0, 0), (std::vector<std::string>{seventy, "70"}));

  // A long word and the words it covers: the sentence string repeats them.
  const Words covered(std::vector<WordSpec>{{kZhong + kGuo + kRen, "", {}}, {kZhong + kGuo, "", {}}, {kRen, "", {}}});
  // The joined string is 中国人中国人. Offset 6 of word 0 is the first 人, so the next two characters
  // come from the start of word 1.
  EXPECT_EQ(Vector(env, covered, {"rchar", "rrchar"}, 0, 6), (std::vector<std::string>{kZhong, kGuo}));
  // Word 1 starts after all of word 0 in the joined string, so the character before it is the
  // final 人 of word 0, although the second word repeats the text of the first.
  EXPECT_EQ(Vector(env, covered, {"lchar"}, 1, 0), std::vector<std::string>{kRen});

  // Invalid UTF-8 gives the default.
  const Words broken(std::vector<WordSpec>{{"a\xFF", "", {}}});
  // The byte after "a" cannot start a UTF-8 character, so rchar is "=", yet the focus character in
  // front of it is still read.
  EXPECT_EQ(Vector(env, broken, {"rchar", "char0"}, 0, 0), (std::vector<std::string>{"=", "a"}));
}

TEST(HmgrFeatures, SlotsAndTheirJoin) {
  TestHeap heap;
  Env env(heap);
  const Words words = Sentence();
  // A name asked twice fills its first slot only.
  EXPECT_EQ(Vector(env, words, {"pos", "pos"}, 1, 0), (std::vector<std::string>{"n", "="}));
  HmgrFeatureVector v{};
  // Three slots for the four names below: the last name, the class, has none.
  ASSERT_EQ(tts_kx_hlp_initFeatureVector(env.R(), &v, 3), 0u);
  const char *names[] = {"pos", "wordlen", "ltone", "class"};
  ASSERT_EQ(tts_kx_hlp_setFeatureVector(env.R(), &v, names, 4, words.Data(), words.Count(), 1, 0, nullptr, 0), 0u);
  char *line = nullptr;
  ASSERT_EQ(tts_kx_hlp_concatFeatureVector(env.R(), &v, &line), 0u);
  // Slots are joined by single spaces, and a slot left at its default still appears as "=", so the
  // position of each value is kept.
  EXPECT_STREQ(line, "n 2 =");
  // The joined line comes from the record's heap and is the caller's to free, apart from the
  // vector.
  tts_kx_heap_Free(env.R()->pHeap, line);
  tts_kx_hlp_freeFeatureVector(env.R(), &v);

  // No slot: the join has nothing to make and fails as out of memory.
  HmgrFeatureVector none{};
  // Setting up a vector of zero slots succeeds; only the join refuses it.
  ASSERT_EQ(tts_kx_hlp_initFeatureVector(env.R(), &none, 0), 0u);
  EXPECT_EQ(tts_kx_hlp_concatFeatureVector(env.R(), &none, &line), 0x89f0200au);
  // The variable still held the address freed above, so this shows that a failed join overwrites
  // its output with null.
  EXPECT_EQ(line, nullptr);
  // The log covers the whole test, so the count also shows that the earlier successful join did
  // not report this message.
  EXPECT_EQ(env.log.CountPublic(37000), 1u);
}

TEST(HmgrFeatures, FillingFailsCleanlyWithoutMemory) {
  // The steps run only while e is 0, but the two frees run after every outcome past the open, so
  // whatever a failed step had already allocated is released too.
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    kxtest::TestResource res(heap);
    TAMR_ERROR e = res.Open();
    if (e != 0) return e;
    const Words words = Sentence();
    const char *names[] = {"char0", "rchar", "word", "colloc", "lenseq", "class"};
    const char *colloc[] = {"x"};
    HmgrFeatureVector v{};
    e = tts_kx_hlp_initFeatureVector(res.Record(), &v, 5);
    if (e == 0)
      e = tts_kx_hlp_setFeatureVector(res.Record(), &v, names, 6, words.Data(), words.Count(), 1, 0, colloc, 1);
    // Null until the join succeeds, so the free below has a defined argument on every path.
    char *line = nullptr;
    if (e == 0) e = tts_kx_hlp_concatFeatureVector(res.Record(), &v, &line);
    tts_kx_heap_Free(res.Record()->pHeap, line);
    tts_kx_hlp_freeFeatureVector(res.Record(), &v);
    return e;
  });
}

// Parameters as the CRF loader leaves them: pairs pointing into one text.
struct Params {
  // A deque for stable addresses: key is taken before the value is pushed, and must still point at
  // its text afterwards.
  std::deque<std::string> text;
  std::vector<CrfParam> pairs;
  explicit Params(const std::vector<std::pair<std::string, std::string>> &kv) {
    for (const auto &p : kv) {
      text.push_back(p.first);
      char *key = text.back().data();
      text.push_back(p.second);
      pairs.push_back({key, text.back().data()});
    }
  }
};

// Copies n entries of a list into strings for comparison; with n of 0 the list pointer is not
// read, so it may be null.
std::vector<std::string> List(char **list, TAMR_U32 n) {
  std::vector<std::string> out;
  for (TAMR_U32 i = 0; i < n; ++i) out.push_back(list[i]);
  return out;
}

TEST(HmgrFeatures, MaxEntParameters) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> pairs;
    // The text " lchar char0  class " shows the splitting rule: the leading and trailing spaces
    // add nothing, but the double space yields an empty name between "char0" and "class". Given "a
    // b" and then "c" under the same key, only "c" is left.
    std::vector<std::string> features, collocations;
  } cases[] = {
      {"features and collocations", {{"features", " lchar char0  class "}, {"collocations", "a b"}, {"x", "y"}},
       {"lchar", "char0", "", "class"}, {"a", "b"}},
      {"a later pair replaces the earlier list", {{"features", "a b"}, {"features", "c"}}, {"c"}, {}},
      {"pairs without features give an empty list", {{"collocations", "a"}}, {}, {"a"}},
  };
  TestHeap heap;
  Env env(heap);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Params p(k.pairs);
    // Zeroed for each case, so counts and lists of the case before cannot show through.
    HmgrHomograph h{};
    ASSERT_EQ(tts_kx__hmgrph_parse_params(env.R(), p.pairs.data(), (TAMR_U32)p.pairs.size(), &h), 0u);
    EXPECT_EQ(List(h.featureNames, h.featureCount), k.features);
    EXPECT_EQ(List(h.collocations, h.collocationCount), k.collocations);
    // Only the two arrays are freed; the names in them are not freed one by one.
    tts_kx_heap_Free(env.R()->pHeap, h.featureNames);
    tts_kx_heap_Free(env.R()->pHeap, h.collocations);
  }
  // No pair at all: the default list of 29 names, the class last.
  HmgrHomograph h{};
  // Unlike a call with pairs but no "features", which gives an empty list, a call without pairs
  // fills in the default one.
  ASSERT_EQ(tts_kx__hmgrph_parse_params(env.R(), nullptr, 0, &h), 0u);
  ASSERT_EQ(h.featureCount, 29u);
  EXPECT_STREQ(h.featureNames[0], "llchar");
  EXPECT_STREQ(h.featureNames[27], "sentbeg");
  EXPECT_STREQ(h.featureNames[28], "wzplus");
  EXPECT_EQ(h.collocationCount, 0u);
  tts_kx_heap_Free(env.R()->pHeap, h.featureNames);
  // Pins both ends of the catalogue by index, so inserting or reordering names shows up here.
  EXPECT_STREQ(g_featureNames[0], "char0");
  EXPECT_STREQ(g_featureNames[48], "inword");
}

}  // namespace
