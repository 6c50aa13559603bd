// Sentence properties below the component: texts, text sets and the piece
// container with its marker operations, normalisation, token classes, and
// the sentence and word features of both catalogues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/tagging/sprop.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

using kxtest::TestHeap;

struct Env {
  // Outside a fault sweep the resource must open.
  explicit Env(TestHeap &heap, bool sweep = false) : res(heap) {
    log.SetLevel(9);
    rc = res.OpenAll(&log);
    if (!sweep) {
      EXPECT_EQ(rc, 0u);
    }
  }
  TAMR_ERROR rc = 0;
  RsrcRecord *R() const { return res.Record(); }
  kxtest::TestLog log;
  kxtest::TestResource res;
};

std::string S(const SpropStr &s) { return s.data != nullptr ? std::string(s.data, s.byteLength) : std::string(); }

std::vector<std::string> Items(const SpropStrSet &set) {
  std::vector<std::string> out;
  for (TAMR_U32 i = 0; i < set.count; ++i) out.push_back(S(set.items[i]));
  return out;
}

// A list field as the model loader makes it: blanks become terminators.
SpropStr List(Env &env, const std::string &words) {
  SpropStr s{};
  EXPECT_EQ(tts_kx_sprop_str_copy(env.R(), &s, words.c_str(), 0), 0u);
  for (TAMR_U32 i = 0; i < s.byteLength; ++i)
    if (s.data[i] == ' ') s.data[i] = 0;
  return s;
}

MarkerT Mk(TAMR_U32 type, TAMR_U32 pos, TAMR_U32 len = 0) {
  MarkerT m{};
  m.type = type;
  m.refPos = m.curPos = pos;
  m.curLen = m.refLen = len;
  return m;
}

void SetMarkers(Env &env, SpropInput *in, const std::vector<MarkerT> &markers) {
  tts_kx_sprop_str_clear(&in->markers);
  ASSERT_EQ(tts_kx_sprop_str_cat(env.R(), &in->markers, reinterpret_cast<const char *>(markers.data()),
                                 (TAMR_U32)(markers.size() * sizeof(MarkerT))),
            0u);
}

TEST(SpropStr, CapacityDoublesAndLengthsCountCharacters) {
  TestHeap heap;
  Env env(heap);
  SpropStr s{};
  ASSERT_EQ(tts_kx_sprop_str_cat(env.R(), &s, "ab", 0), 0u);
  EXPECT_EQ(s.capacity, 4u);  // 1, 2, 4: two bytes and the terminator
  ASSERT_EQ(tts_kx_sprop_str_cat(env.R(), &s, "\xC3\xA9xyz", 3), 0u);  // "é" and "x"
  EXPECT_EQ(S(s), "ab\xC3\xA9x");
  EXPECT_EQ(s.byteLength, 5u);
  EXPECT_EQ(s.charLength, 4u);
  EXPECT_EQ(s.capacity, 8u);
  ASSERT_EQ(tts_kx_sprop_str_copy(env.R(), &s, nullptr, 0), 0u);  // a missing source empties
  EXPECT_EQ(S(s), "");
  EXPECT_EQ(s.data[0], 0);
  ASSERT_EQ(tts_kx_sprop_str_copy(env.R(), &s, "hello", 2), 0u);
  EXPECT_EQ(S(s), "he");
  tts_kx_sprop_str_dealloc(env.R(), &s);
  EXPECT_EQ(s.data, nullptr);
}

TEST(SpropStr, TakeOwnershipTerminatesAndTracesMultibyteText) {
  TestHeap heap;
  Env env(heap);
  SpropStr s{};
  ASSERT_EQ(tts_kx_sprop_str_copy(env.R(), &s, "old", 0), 0u);
  char *b = static_cast<char *>(tts_kx_heap_Alloc(env.R()->pHeap, 5));
  memcpy(b, "\xC3\xA9tXY", 5);
  ASSERT_EQ(tts_kx_sprop_str_take_ownership(env.R(), &s, b, 5), 0u);
  EXPECT_EQ(S(s), "\xC3\xA9tX");  // the last byte became the terminator
  EXPECT_EQ(s.charLength, 3u);
  EXPECT_TRUE(env.log.HasText("utf8length = 3, byte length = 4"));
  EXPECT_EQ(tts_kx_sprop_str_take_ownership(env.R(), &s, nullptr, 3), KX_SPROP_ERR_INVALID_ARG);
  tts_kx_sprop_str_dealloc(env.R(), &s);
}

TEST(SpropStrSet, AddJoinClearKeepsBuffersAndDump) {
  TestHeap heap;
  Env env(heap);
  SpropStrSet set{};
  ASSERT_EQ(tts_kx_sprop_str_set_add(env.R(), &set, "kw", "hello", 0), 0u);
  ASSERT_EQ(tts_kx_sprop_str_set_add(env.R(), &set, nullptr, "worldwide", 5), 0u);
  ASSERT_EQ(tts_kx_sprop_str_set_add(env.R(), &set, "sl", nullptr, 0), 0u);
  EXPECT_EQ(Items(set), (std::vector<std::string>{"kwhello", "world", "sl"}));
  EXPECT_EQ(set.capacity, 4u);
  SpropStr line{};
  ASSERT_EQ(tts_kx_sprop_str_set_join(env.R(), &set, &line), 0u);
  EXPECT_EQ(S(line), "kwhello world sl");
  tts_kx_sprop_str_set_dump(env.R(), &set, "demo");
  EXPECT_TRUE(env.log.HasText("sprop_str_set_dump: demo (3 records)"));
  EXPECT_TRUE(env.log.HasText("sprop_str_set_dump: record[1] = world"));
  const char *kept = set.items[0].data;
  const long allocs = heap.AllocCalls();
  tts_kx_sprop_str_set_clear(&set);
  EXPECT_EQ(set.count, 0u);
  ASSERT_EQ(tts_kx_sprop_str_set_add(env.R(), &set, nullptr, "a", 0), 0u);
  EXPECT_EQ(set.items[0].data, kept);
  EXPECT_EQ(heap.AllocCalls(), allocs);
  // An empty set joins into an empty text.
  SpropStrSet none{};
  ASSERT_EQ(tts_kx_sprop_str_set_join(env.R(), &none, &line), 0u);
  EXPECT_EQ(S(line), "");
  tts_kx_sprop_str_dealloc(env.R(), &line);
  tts_kx_sprop_str_set_dealloc(env.R(), &set);
}

TEST(SpropInput, FindRfindAndInsertMarkers) {
  TestHeap heap;
  Env env(heap);
  SpropInput in{};
  SetMarkers(env, &in, {Mk(MARKER_SYNC, 0, 9), Mk(MARKER_WORD, 0), Mk(MARKER_NLU, 3), Mk(MARKER_WORD, 4)});
  ASSERT_EQ(tts_kx_sprop_input_mrk_cnt(&in), 4u);
  MarkerT *w0 = tts_kx_sprop_input_find_marker(&in, MARKER_WORD, nullptr);
  ASSERT_EQ(w0, tts_kx_sprop_input_mrk(&in, 1));
  EXPECT_EQ(tts_kx_sprop_input_find_marker(&in, MARKER_WORD, w0), tts_kx_sprop_input_mrk(&in, 3));
  EXPECT_EQ(tts_kx_sprop_input_find_marker(&in, MARKER_WORD, tts_kx_sprop_input_mrk(&in, 3)), nullptr);
  EXPECT_EQ(tts_kx_sprop_input_rfind_marker(&in, MARKER_WORD, nullptr), tts_kx_sprop_input_mrk(&in, 3));
  EXPECT_EQ(tts_kx_sprop_input_rfind_marker(&in, MARKER_SYNC, w0), tts_kx_sprop_input_mrk(&in, 0));
  EXPECT_EQ(tts_kx_sprop_input_rfind_marker(&in, MARKER_WORD, w0), nullptr);
  EXPECT_EQ(tts_kx_sprop_input_mrk(&in, 4), nullptr);

  // A copy of a marker of the array itself goes before the last word.
  MarkerT *added = tts_kx_sprop_input_insert_marker(env.R(), &in, tts_kx_sprop_input_mrk(&in, 3),
                                                    tts_kx_sprop_input_mrk(&in, 0));
  ASSERT_NE(added, nullptr);
  ASSERT_EQ(tts_kx_sprop_input_mrk_cnt(&in), 5u);
  std::vector<TAMR_U32> types;
  for (TAMR_U32 i = 0; i < 5; ++i) types.push_back(tts_kx_sprop_input_mrk(&in, i)->type);
  EXPECT_EQ(types, (std::vector<TAMR_U32>{MARKER_SYNC, MARKER_WORD, MARKER_NLU, MARKER_SYNC, MARKER_WORD}));
  EXPECT_EQ(added, tts_kx_sprop_input_mrk(&in, 3));
  EXPECT_EQ(added->curLen, 9u);

  // A place outside the array, or inside a record, is refused.
  MarkerT outside = Mk(MARKER_WORD, 0);
  TAMR_ERROR e = 0;
  EXPECT_EQ(tts_kx_sprop_input_insert_marker(env.R(), &in, &outside, &outside, &e), nullptr);
  EXPECT_EQ(e, KX_SPROP_ERR_INVALID_ARG);
  const MarkerT *odd = reinterpret_cast<const MarkerT *>(in.markers.data + 8);
  EXPECT_EQ(tts_kx_sprop_input_insert_marker(env.R(), &in, odd, &outside), nullptr);
  EXPECT_EQ(tts_kx_sprop_input_find_marker(&in, MARKER_WORD, &outside), nullptr);
  EXPECT_EQ(tts_kx_sprop_input_mrk_cnt(&in), 5u);

  // Out of memory: no marker, the code and the public message.
  // The array grows by doubling, so a few inserts reach the allocation.
  heap.FailFrom(1);
  MarkerT *got = &outside;
  for (int k = 0; k < 8 && got != nullptr; ++k)
    got = tts_kx_sprop_input_insert_marker(env.R(), &in, tts_kx_sprop_input_mrk(&in, 0), &outside, &e);
  heap.FailFrom(0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(e, KX_SPROP_ERR_NO_MEMORY);
  EXPECT_EQ(tts_kx_sprop_input_mrk(&in, tts_kx_sprop_input_mrk_cnt(&in) - 1)->type, MARKER_WORD);
  EXPECT_NE(env.log.FindPublic(KX_SPROP_MSG_NO_MEMORY), nullptr);
  tts_kx_sprop_input_clear(&in);
  EXPECT_EQ(tts_kx_sprop_input_mrk_cnt(&in), 0u);
  EXPECT_EQ(tts_kx_sprop_input_find_marker(&in, MARKER_WORD, nullptr), nullptr);
  tts_kx_sprop_input_dealloc(env.R(), &in);
}

TEST(SpropNormalize, Table) {
  struct Case {
    const char *text;
    bool lower;
    const char *out;
  } cases[] = {
      {"Hello,  World!", true, "hello world"},
      {"Hello,  World!", false, "Hello World"},
      {"a , b", true, "a b"},  // a dropped comma does not end the blank run
      {"  lead", true, " lead"},
      {"trail  ", true, "trail"},
      {"...", true, ""},
      {"", true, ""},
      {"\xC3\x89T\xC3\x89", true, "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"x\tY\n", true, "x y"},
      {"\xFF\xFEok", true, "\xFF\xFEok"},  // bytes that are no character pass unharmed
  };
  for (const Case &c : cases) {
    TestHeap heap;
    Env env(heap);
    SpropStr out{};
    ASSERT_EQ(tts_kx_sprop_normalize(env.R(), c.text, (TAMR_U32)strlen(c.text), c.lower, &out), 0u);
    EXPECT_EQ(S(out), c.out) << c.text;
    tts_kx_sprop_str_dealloc(env.R(), &out);
  }
}

TEST(SpropTokenClass, Table) {
  struct Case {
    const char *word;
    const char *cls;
  } cases[] = {
      {"John,", "ic"},      {"hello", "lc"},        {"", "lc"},          {"1999", "4d"},
      {"19:99", "4d"},      {"1.5", "2d"},          {"1.25", "dp"},      {"A1", "an"},
      {"NASA", "ac"},       {"A", "sc"},            {"\xC3\x89", "ac"},  {"...", "cp"},
      {"12", "2d"},         {"1-800-3", "dd"},      {"1/3/5", "ds"},     {"1,00", "dc"},
      {"123", "num"},       {"U.S.", "cp"},         {"hello,", "other"}, {"\xD0\x96\xD0\xB0", "ic"},
      {"\xCE\xA9\xCE\xA3", "ac"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(tts_kx_sprop_token_class(c.word, (TAMR_U32)strlen(c.word)), c.cls) << c.word;
}

// The sentence features of a text, with the model's lists.
std::vector<std::string> Features(const std::string &text, const std::string &features, const std::string &keywords,
                                  const std::string &numbers, bool threshold) {
  TestHeap heap;
  Env env(heap);
  SpropInput in{};
  EXPECT_EQ(tts_kx_sprop_str_copy(env.R(), &in.text, text.c_str(), 0), 0u);
  SpropStr f = List(env, features), k = List(env, keywords), n = List(env, numbers), t{};
  if (threshold) {
    EXPECT_EQ(tts_kx_sprop_str_copy(env.R(), &t, "0.5", 0), 0u);
  }
  SpropStrSet out{};
  EXPECT_EQ(tts_kx_sprop_get_features(env.R(), &in, &f, &k, &t, &n, &out), 0u);
  std::vector<std::string> items = Items(out);
  EXPECT_TRUE(text.empty() || env.log.HasText("sprop_get_features: normalized input = "));
  for (SpropStr *s : {&f, &k, &n, &t}) tts_kx_sprop_str_dealloc(env.R(), s);
  tts_kx_sprop_str_set_dealloc(env.R(), &out);
  tts_kx_sprop_input_dealloc(env.R(), &in);
  return items;
}

using Strings = std::vector<std::string>;

TEST(SpropFeatures, LegacyCatalogue) {
  // Legacy: every value feature, keywords from the keyword list, no
  // numeral and no bigrams.
  EXPECT_EQ(Features("Hello there, my Dear friend!", "", "dear my_dear hello", "", false),
            (Strings{"sl2", "wl4", "cc0", "pc0", "1whello", "lc!", "sc0", "kwdear", "kwhello"}));
  // One word: sen_len 0; no blank, so no single-character feature.
  EXPECT_EQ(Features("Yes.", "", "", "", false), (Strings{"sl0", "wl3", "cc2", "pc2", "1wyes", "lc."}));
  // One byte: no last character.
  EXPECT_EQ(Features("a", "", "", "", false), (Strings{"sl0", "wl2", "cc0", "pc0", "1wa"}));
  // Only punctuation: PUNC ':'.
  EXPECT_EQ(Features("?!", "", "", "", false), (Strings{"sl0", "wl0", "cc0", "pc:", "1w", "lc!"}));
  // Single characters: c / b with integer division; trailing blanks are
  // passed over when the last character is looked for.
  EXPECT_EQ(Features("a b c  ", "", "", "", false), (Strings{"sl1", "wl2", "cc0", "pc0", "1wa", "lcc", "sc1"}));
  // Long sentences are capped at 8.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "w ";
  EXPECT_EQ(Features(many, "", "", "", false)[0], "sl8");
}

TEST(SpropFeatures, FullCatalogueFiltersByTheModelsFeatureList) {
  const std::string list = "SENTLEN=2 WORDLEN=3x CAPS=0 FIRSTWD=call LASTCH=? NUMERAL=1 call me_now";
  // Kept: values the list names (WORDLEN=3x matches "3"); keywords and
  // bigrams come from the same list.
  EXPECT_EQ(Features("Call me now, 555?", list, "ignored", "", true),
            (Strings{"sl2", "wl3", "cc0", "1wcall", "lc?", "nm1", "kwcall", "kwme_now"}));
  // Numbers of the list count as whole words only.
  EXPECT_EQ(Features("one two", "NUMERAL=1 NUMERAL=0", "", "two", true), (Strings{"nm1"}));
  EXPECT_EQ(Features("one twofold", "NUMERAL=1 NUMERAL=0", "", "two", true), (Strings{"nm0"}));
  // A first word when the text begins with a blank: the whole text.
  EXPECT_EQ(Features(" go on", "", "", "", false)[4], "1w go on");
}

TEST(SpropFeatures, BigramsNeedTwoNeighbouringWholeWords) {
  TestHeap heap;
  Env env(heap);
  SpropStr text{};
  ASSERT_EQ(tts_kx_sprop_str_copy(env.R(), &text, "new york is big", 0), 0u);
  SpropStr list = List(env, "new_york york_is_big is_bi big_ _new new big_apple is_big");
  SpropStrSet out{};
  ASSERT_EQ(tts_kx_sprop_bigrams(env.R(), &text, &list, "kw", &out), 0u);
  EXPECT_EQ(Items(out), (Strings{"kwnew_york", "kwis_big"}));
  tts_kx_sprop_str_set_dealloc(env.R(), &out);
  tts_kx_sprop_str_dealloc(env.R(), &text);
  tts_kx_sprop_str_dealloc(env.R(), &list);
}

TEST(SpropFeatures, WordFeaturesFollowTheWordMarkersRelativeToTheirSync) {
  TestHeap heap;
  Env env(heap);
  SpropInput in{};
  const std::string text = "We met JOHN, in 1999.";
  ASSERT_EQ(tts_kx_sprop_str_copy(env.R(), &in.text, text.c_str(), 0), 0u);
  const TAMR_U32 b = 100;  // the piece's text begins at 100
  SetMarkers(env, &in,
             // Words without a current length (as the text filters leave
             // them) run to the next blank.
             {Mk(MARKER_SYNC, b, (TAMR_U32)text.size()), Mk(MARKER_WORD, b + 0, 2), Mk(MARKER_WORD, b + 3, 0),
              Mk(MARKER_WORD, b + 7, 0), Mk(MARKER_NLU, b + 13), Mk(MARKER_WORD, b + 13, 2),
              Mk(MARKER_WORD, b + 16, 5), Mk(MARKER_WORD, b + 90, 4)});
  std::vector<SpropStrSet> sets(6, SpropStrSet{});
  ASSERT_EQ(tts_kx_sprop_get_word_features(env.R(), &in, sets.data(), 6), 0u);
  std::vector<std::string> lines;
  for (SpropStrSet &s : sets) {
    SpropStr l{};
    ASSERT_EQ(tts_kx_sprop_str_set_join(env.R(), &s, &l), 0u);
    lines.push_back(S(l));
    tts_kx_sprop_str_dealloc(env.R(), &l);
    tts_kx_sprop_str_set_dealloc(env.R(), &s);
  }
  EXPECT_EQ(lines, (Strings{"We we ic 1", "met met lc 0", "JOHN john ic 0", "in in lc 0", "1999 1999 4d 0",
                            "- - lc 0"}));  // the last word lies past the text
  tts_kx_sprop_input_dealloc(env.R(), &in);
}

TEST(SpropFeatures, FaultSweep) {
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    Env env(heap, true);
    if (env.rc != 0) return env.rc;
    SpropInput in{};
    SpropStr f{}, t{};
    SpropStrSet out{};
    TAMR_ERROR e = tts_kx_sprop_str_copy(env.R(), &in.text, "Call me now, 555?", 0);
    if (e == 0) e = tts_kx_sprop_str_copy(env.R(), &f, "SENTLEN=1\0call", 15);
    if (e == 0) e = tts_kx_sprop_str_copy(env.R(), &t, "1", 0);
    if (e == 0) e = tts_kx_sprop_get_features(env.R(), &in, &f, &f, &t, &f, &out);
    tts_kx_sprop_str_set_dealloc(env.R(), &out);
    tts_kx_sprop_str_dealloc(env.R(), &f);
    tts_kx_sprop_str_dealloc(env.R(), &t);
    tts_kx_sprop_input_dealloc(env.R(), &in);
    return e;
  }, 100000, true);
}

}  // namespace
