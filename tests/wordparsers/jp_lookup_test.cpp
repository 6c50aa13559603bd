// The Japanese parser's dictionary step over compiled dictionaries: the box
// table, hint lists and the lengths looked up, lookup modes and domains,
// field checks, kind-based and generic unknown words, domain ranges of a
// region in mid-sentence, and a fault sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jp_env.h"

namespace {

using jptest::A;
using jptest::E;
using jptest::I;
using jptest::JpEnv;
using jptest::O;
using jptest::U;
using kxtest::TestHeap;

// Settings with no begin symbol and no unknown words, so that only the
// dictionary fills the boxes.
tts_kx_Inifile DictOnly() {
  // Starts from a copy of the global settings, so the changes stay with this test and the shared
  // defaults are untouched.
  tts_kx_Inifile s = tts_kx_Inifile_global;
  // With an empty begin symbol no box is taken up ahead of the text, so its first character is
  // position 0. With one, the text starts at box 1.
  s.beginSymbol[0] = '\0';
  s.unknownByKind = 0;
  s.unknownCategory[0] = '\0';
  return s;
}

// A region as the dictionary step receives it. `args` holds domain names ended by NUL, and a
// marker's `arg.number` is the byte offset of its name in that text, so a marker is meaningless
// without the matching `args`.
struct Region {
  std::vector<IntMarkerT> markers;
  IntMarkerT region{};
  std::string args;
};

// One run of the dictionary step over `text`; the boxes afterwards.
struct Step {
  // The heap and environment are held by reference and must outlive the step, because the
  // destructor still frees blocks through the heap. The tests declare them in the order heap, env,
  // step for that reason.
  TestHeap &heap;
  JpEnv &env;
  tts_kx_Inifile settings;
  std::unique_ptr<tts_kx_BoxTable> table = std::make_unique<tts_kx_BoxTable>();
  mbs cells{nullptr, 0};
  // Neither 0 nor 1, so a check for either value passes only if the call has written it. `Run`
  // does not reset it.
  int success = -1;
  TAMR_ERROR rc = 0;

  Step(TestHeap &h, JpEnv &e, const tts_kx_Inifile &s) : heap(h), env(e), settings(s) {
    // The bucket heads must be set before anything else happens, since both `Run` and the
    // destructor begin by walking the table to free it.
    tts_kx_box_hash_clear(table.get());
  }
  ~Step() { Free(); }
  // Runs before each `Run` and again on destruction, so it also meets a table and cells that were
  // never filled. `Run` does not clear the table itself and relies on this leaving it empty.
  void Free() {
    tts_kx_box_hash_free(table.get(), heap.Engine());
    tts_kx_mbs_free(&cells, heap.Engine());
  }
  std::vector<std::string> Run(const std::string &text, const Region *region = nullptr) {
    Free();
    // Drops the keys of an earlier run, so that `env.Keys()` afterwards lists just the lookups of
    // this text.
    env.lookups.clear();
    EXPECT_EQ(tts_kx_mbs_create(&cells, 0, text.c_str(), heap.Engine()), 0u);
    tts_kx_JpMarkerArgs args{region != nullptr ? region->args.data() : nullptr,
                             region != nullptr ? (TAMR_U32)region->args.size() : 0};
    // The 20 is the longest key in characters. Without a region the marker list, its count, the
    // region marker and the flag before `success` are all null or 0, and lookups then use the
    // domain "normal".
    rc = tts_kx_look_up_dictionary(&env.parser, &cells, &settings, 20, tts_kx_jp_tables()->symbols, table.get(),
                                   heap.Engine(), &env.dict, region != nullptr ? region->markers.data() : nullptr,
                                   region != nullptr ? (int)region->markers.size() : 0,
                                   region != nullptr ? &region->region : nullptr, &args, region != nullptr ? 1 : 0,
                                   &success);
    // One position more than there are cells, because a begin symbol moves the text up by one box
    // and the last character then sits at index `cells.length`.
    return jptest::Boxes(*table, cells.length + 1);
  }
};

using Strings = std::vector<std::string>;

// ---- Box table ----

TEST(JpBoxes, BucketRunsBackInOddBlocksOfTwenty) {
  // A box covers cells `start` to `start + k`. Its bucket is (start % 200) * 20 plus an offset
  // from k: k % 20 in even blocks of twenty, 19 - k % 20 in odd ones. So (3, 25) gives 60 + 19 - 5
  // = 74, and (2048, 59), in even block 2, gives 960 + 19 = 979.
  const struct {
    int start, k, bucket;
  } cases[] = {
      {0, 0, 0},      {0, 19, 19},    {0, 20, 19},  {0, 39, 0},    {0, 40, 0},
      {3, 5, 65},     {3, 25, 74},    {199, 0, 3980}, {200, 0, 0}, {201, 21, 38},
      {2049, 0, 980}, {2048, 59, 979},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tts_kx_box_hash_get_address(c.start, c.k), c.bucket) << c.start << "," << c.k;
}

// Adds the same five words with merging off and then on. Equal surface and POS make two words
// mergeable; a different PRON does not keep them apart.
TEST(JpBoxes, EntriesKeepCreationOrderAndMergeChainsEqualWords) {
  TestHeap heap;
  tts_kx_Inifile s = DictOnly();
  tts_kx_jparser_obj parser{};
  auto table = std::make_unique<tts_kx_BoxTable>();
  const tts_kx_SF_symbol_file_t *symbols = tts_kx_jp_tables()->symbols;
  // The result is 1 even for the word with an unknown POS, which is dropped, so 1 means no failure
  // and not that the word was stored. The lambda does not free `info` after handing it over.
  auto add = [&](int start, int k, const char *surface, const char *pos, const char *pron) {
    tts_kx_WordInfo *info = tts_kx_unknown_info_create(surface, pos, pron, "5", heap.Engine());
    EXPECT_EQ(tts_kx_add_info_to_table(&parser, info, start, k, symbols, table.get(), nullptr, &s, heap.Engine()), 1);
  };
  for (int merge = 0; merge <= 1; ++merge) {
    s.mergeIdenticalWords = merge;
    tts_kx_box_hash_clear(table.get());
    add(0, 1, "ab", "002", "x");
    add(0, 1, "ab", "011", "y");
    add(0, 1, "ab", "002", "z");  // same surface and POS as the first
    add(200, 1, "cd", "002", "w");  // same bucket, another box
    add(0, 1, "ab", "nosuchpos", "v");  // dropped
    const int bucket = tts_kx_box_hash_get_address(0, 1);
    // Starts 0 and 200 agree modulo 200, so both boxes share a chain. This is asserted first
    // because the checks on `next` below depend on the collision.
    ASSERT_EQ(bucket, tts_kx_box_hash_get_address(200, 1));
    ASSERT_NE(table->heads[bucket], nullptr);
    EXPECT_EQ(table->heads[bucket]->start, 0);
    ASSERT_NE(table->heads[bucket]->next, nullptr);
    EXPECT_EQ(table->heads[bucket]->next->start, 200);
    // Boxes joined with "+" are one entry with chained infos. The merged "z" moves up to the first
    // "002" word, ahead of "011", while unmerged words stay in the order they were added.
    if (merge == 0)
      EXPECT_EQ(jptest::Boxes(*table, 202),
                (Strings{"0,1:ab/002/x/5", "0,1:ab/011/y/5", "0,1:ab/002/z/5", "200,1:cd/002/w/5"}));
    else
      EXPECT_EQ(jptest::Boxes(*table, 202),
                (Strings{"0,1:ab/002/x/5+ab/002/z/5", "0,1:ab/011/y/5", "200,1:cd/002/w/5"}));
    // A flag of 1 marks a position that no box covers. The words over 0 to 1 leave positions 2 and
    // 3 set, and the box at 200 lies beyond the four flags and must not be written to.
    std::vector<uint8_t> flags(4);
    tts_kx_box_hash_set_unknown(table.get(), 4, flags.data());
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 1, 1}));
    tts_kx_box_hash_free(table.get(), heap.Engine());
  }
}

// ---- Dictionary lookups ----

// Word results: "domains|POS|PRON|WCOST".
TEST(JpLookup, HintListChoosesTheLengthsAfterTheFirstHit) {
  // The number after the comma in the first POS field is a hint: "002,3" says that a key of length
  // 3 is worth trying next. The entry for length 2 exists, but no hint names it, so it must yield
  // no box.
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word]\n" + A + "\t|002,3|a|10\n" + A + I + U + "\t|011|aiu|20\n" + A + I +
                     "\t|002|ai|5\n",
                     2),
            0u);
  Step step(heap, env, DictOnly());
  EXPECT_EQ(step.Run(A + I + U + E), (Strings{"0,0:" + A + "/002/a/10", "0,2:" + A + I + U + "/011/aiu/20"}));
  EXPECT_EQ(step.success, 1);
  // From 0: lengths 1 and 3; then every length from 1, 2 and 3.
  EXPECT_EQ(env.Keys(), (Strings{A, A + I + U, I, I + U, I + U + E, U, U + E, E}));
}

TEST(JpLookup, LengthsGrowUntilTheTextEndsOrATagStarts) {
  TestHeap heap;
  JpEnv env(heap);
  // Nothing in the texts matches "zz", so no hit or hint list cuts the lengths short.
  ASSERT_EQ(env.Open("[word]\nzz\t|002|z|1\n", 2), 0u);
  Step step(heap, env, DictOnly());
  // 25 characters: 20 lengths from position 0, then fewer toward the end.
  step.Run(std::string(25, 'a'));
  // Positions 0 to 5 have at least 20 characters left and give 20 keys each, 120 in all. Position
  // 6 has 19 left, and the rest count down to 1, adding 190, for 310 lookups.
  EXPECT_EQ(env.Keys().size(), 20u * 6 + 19 + 18 + 17 + 16 + 15 + 14 + 13 + 12 + 11 + 10 + 9 + 8 + 7 + 6 + 5 + 4 +
                                   3 + 2 + 1);
  // Keys come position by position with growing length, so index 19 is the longest key from
  // position 0 and index 20 the first from position 1.
  EXPECT_EQ(env.Keys().front(), "a");
  EXPECT_EQ(env.Keys()[19], std::string(20, 'a'));
  EXPECT_EQ(env.Keys()[20], "a");
  // A tag stops the lengths before it; its own cells are never keys.
  step.Run("ab\x1E" "cd\x1F" "e");
  EXPECT_EQ(env.Keys(), (Strings{"a", "ab", "b", "e"}));
}

TEST(JpLookup, LookupModes) {
  const std::string both = "[word]\n" + A + "\t002|a|1\n" + A + "\t011|b|2\n" + I + "\t012|c|3\n[char]\n" + A +
                           "\tx|y|z||002|ca|4\n" + U + "\tx|y|z||002|cu|4\n";
  const std::string domains = "[word]\n" + A + "\t|002|a|1\n" + I + "\t|002|i|1\n[char]\n" + U +
                              "\tx|y|z||002|cu|4\n";
  const struct {
    TAMR_S32 mode;
    const std::string *source;
    Strings boxes;
  } cases[] = {
      // Mode 0: exactly one result, taken whole; two results are no result.
      {0, &both, {"1,0:" + I + "/012/c/3"}},
      // Mode 1: word results, else char results.
      {1, &domains, {"0,0:" + A + "/002/a/1", "1,0:" + I + "/002/i/1", "2,0:" + U + "/002/cu/4"}},
      // Mode 2: word results only.
      {2, &domains, {"0,0:" + A + "/002/a/1", "1,0:" + I + "/002/i/1"}},
  };
  for (const auto &c : cases) {
    // The mode is fixed when the dictionary is opened, so each case needs an environment of its
    // own.
    TestHeap heap;
    JpEnv env(heap);
    ASSERT_EQ(env.Open(*c.source, c.mode), 0u);
    Step step(heap, env, DictOnly());
    EXPECT_EQ(step.Run(A + I + U), c.boxes) << "mode " << c.mode;
    EXPECT_EQ(step.rc, 0u);
  }
}

// With two partial word tables, "word0" and "word1" are both searched.
TEST(JpLookup, PartialWordTables) {
  // Each word is in just one of the two tables, so a search that stopped at either table would
  // lose a box.
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word0]\n" + A + "\t|002|a|1\n[word1]\n" + I + "\t|011|i|2\n", 2, 2), 0u);
  Step step(heap, env, DictOnly());
  EXPECT_EQ(step.Run(A + I), (Strings{"0,0:" + A + "/002/a/1", "1,0:" + I + "/011/i/2"}));
}

TEST(JpLookup, DomainSelection) {
  // Each result is a comma-separated domain list, then POS, PRON and WCOST. Two results name "tel"
  // and two have an empty list, so the cases show which of several candidates wins.
  char r0[] = "|002|a|1", r1[] = "normal,tel|011|b|2", r2[] = "tel|012|c|3", r3[] = "|020|d|4";
  const struct {
    const char *domain;
    std::string payload;
  } cases[] = {
      {"normal", "011|b|2"},  // a named domain wins over an empty list
      {"tel", "011|b|2"},     // the first result naming it
      {"date", "020|d|4"},    // no name: the last empty list
  };
  for (const auto &c : cases) {
    // The call takes writable text, so each case works on fresh copies and cannot see changes made
    // by the one before.
    std::string s0 = r0, s1 = r1, s2 = r2, s3 = r3;
    char *results[] = {s0.data(), s1.data(), s2.data(), s3.data()};
    char *payload = nullptr, *starts[4];
    int length = 0, chosen = -1;
    // The return value is the payload's length, here 7 for "011|b|2". The 1 is the number of the
    // field that holds the domain list, counted from 1.
    EXPECT_EQ(tts_kx_getDictSolutionJPJ(4, results, '|', &payload, &length, c.domain, 1, &chosen, starts),
              (int)c.payload.size());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::string(payload, (size_t)length), c.payload) << c.domain;
  }
  // Every result names other domains: not found, rather than a payload made
  // of the first domain name.
  std::string s2 = r2;
  char *only[] = {s2.data()};
  char *payload = nullptr, *starts[4];
  // `chosen` starts at 0, a valid index, so the -1 checked below must come from the call.
  int length = 0, chosen = 0;
  EXPECT_EQ(tts_kx_getDictSolutionJPJ(1, only, '|', &payload, &length, "normal", 1, &chosen, starts), -1);
  EXPECT_EQ(payload, nullptr);
  EXPECT_EQ(chosen, -1);
  // "char" results: three fields before the domain list.
  std::string c0 = "x|y|z|tel|002|t|1", c1 = "p|q|r||002|n|1";
  char *chars[] = {c0.data(), c1.data()};
  // The domain list is field 4 here. The payload starts after it, and the three fields before it
  // come back through `starts` as separate strings.
  EXPECT_EQ(tts_kx_getDictSolutionJPJ(2, chars, '|', &payload, &length, "tel", 4, &chosen, starts), 7);
  EXPECT_STREQ(payload, "002|t|1");
  EXPECT_STREQ(starts[0], "x");
  EXPECT_STREQ(starts[2], "z");
}

// The entry is for "tel" and the run without a region asks for "normal". That counts as a key not
// found: the step succeeds, and no empty field is reported.
TEST(JpLookup, KeyWhoseResultsNameOnlyOtherDomainsIsNotFound) {
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word]\n" + A + "\ttel|002|a|1\n"), 0u);
  Step step(heap, env, DictOnly());
  EXPECT_EQ(step.Run(A), Strings{});
  EXPECT_EQ(step.rc, 0u);
  EXPECT_EQ(step.success, 1);
  EXPECT_EQ(env.log.CountPublic(KX_JP_MSG_EMPTY_FIELD), 0u);
}

TEST(JpLookup, EmptyFieldsFailTheRegion) {
  // After the domain list, fields come in groups of three: POS, PRON, WCOST. In "|002|a|1||b|2"
  // the fourth one is empty, which is the POS of the second solution. An empty POS in the first
  // group is allowed, since that field may carry hints alone.
  const struct {
    std::string payload, field;  // field "": no word, no failure
  } cases[] = {
      {"||a|1", ""},  // an empty first POS: a payload of hints only
      {"|002||1", "PRON"},
      {"|002|a|1||b|2", "POS"},  // in a later solution
      {"|002|a|1|011||2", "PRON"},
  };
  for (const auto &c : cases) {
    TestHeap heap;
    JpEnv env(heap);
    ASSERT_EQ(env.Open("[word]\n" + A + "\t" + c.payload + "\n"), 0u);
    Step step(heap, env, DictOnly());
    const Strings boxes = step.Run(A);
    if (c.field.empty()) {
      EXPECT_EQ(step.rc, 0u);
      EXPECT_EQ(boxes, Strings{});
      EXPECT_EQ(env.log.CountPublic(52003), 0u);
      continue;
    }
    EXPECT_EQ(step.rc, 0x8c202000u) << c.payload;
    EXPECT_EQ(step.success, 0);
    // The message must name the empty field and the word, so that the faulty dictionary entry can
    // be found.
    const kxtest::TestLog::Public *m = env.log.FindPublic(52003);
    ASSERT_NE(m, nullptr) << c.payload;
    EXPECT_EQ(m->Value("empty field"), c.field) << c.payload;
    EXPECT_EQ(m->Value("word="), A) << c.payload;
  }
  // Cells always carry bytes, so only a text built by hand has an empty
  // surface.
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word]\nq\t|002|q|1\n"), 0u);
  // The other five rows are zeroed by the initialiser, and the count of 3 passed below limits the
  // call to one solution. The empty surface makes the reported field "WORD", and the message then
  // shows the key in its place.
  char fields[8][KX_JP_FIELD_SIZE] = {"002", "a", "1"};
  auto table = std::make_unique<tts_kx_BoxTable>();
  tts_kx_box_hash_clear(table.get());
  const tts_kx_Inifile s = DictOnly();
  EXPECT_EQ(tts_kx_add_dict_solutions(&env.parser, fields, 3, "", "key", 0, 0, tts_kx_jp_tables()->symbols,
                                      table.get(), &s, heap.Engine()),
            0x8c202000u);
  const kxtest::TestLog::Public *m = env.log.FindPublic(52003);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("empty field"), "WORD");
  EXPECT_EQ(m->Value("word="), "key");
  // No `Step` owns this table, so it has to be freed by hand.
  tts_kx_box_hash_free(table.get(), heap.Engine());
}

TEST(JpLookup, SolutionsWcostUnknownPosAndLongFields) {
  TestHeap heap;
  JpEnv env(heap);
  const std::string longPron(100, 'p');
  // Covers four cases at once: an empty WCOST keeps the word without a cost (shown as "-"), an
  // unknown POS drops its solution but not the next, a 100-character PRON is cut to 79, and "|,2"
  // yields no word for U but its hint leads to the two-character key.
  ASSERT_EQ(env.Open("[word]\n" + A + "\t|002|a||nosuchpos|b|2|011|c|3\n" + I + "\t|002|" + longPron + "|1\n" + U +
                     "\t|,2\n" + U + E + "\t|012|ue|7\n"),
            0u);
  Step step(heap, env, DictOnly());
  EXPECT_EQ(step.Run(A + I + U + E), (Strings{"0,0:" + A + "/002/a/-", "0,0:" + A + "/011/c/3",
                                              "1,0:" + I + "/002/" + std::string(79, 'p') + "/1",
                                              "2,1:" + U + E + "/012/ue/7"}));
  EXPECT_EQ(step.rc, 0u);
}

TEST(JpLookup, FieldSplitCutsAndClears) {
  char fields[8][KX_JP_FIELD_SIZE];
  // Old contents in all rows show which ones the split really overwrites.
  for (auto &f : fields) std::strcpy(f, "stale");
  const std::string payload = "a|" + std::string(90, 'b') + "|";
  // The trailing separator opens a third, empty field, hence 3.
  EXPECT_EQ(tts_kx_CopyOutput_JPARSER(fields, 8, payload.data(), (int)payload.size(), '|'), 3);
  EXPECT_STREQ(fields[0], "a");
  EXPECT_EQ(std::string(fields[1]), std::string(79, 'b'));
  for (int i = 2; i < 7; ++i) EXPECT_STREQ(fields[i], "") << i;
  // The last row keeps its old text: a caller may not take it as cleared.
  EXPECT_STREQ(fields[7], "stale");
}

// ---- Unknown words ----

TEST(JpUnknown, CommasInsideNumbers) {
  const struct {
    const char *text;
    // On input 1 is a digit and 0 a comma. Afterwards a comma holding 1 belongs to the number and
    // one holding 255 separates. Four digits after the comma still join, as in "12,3456", but five
    // do not, and five digits before it or none at all also separate.
    uint8_t kinds[12];
    uint8_t decided[12];
    int length;
  } cases[] = {
      {"1,234,567", {1, 0, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9},
      {"1,2,345", {1, 0, 1, 0, 1, 1, 1}, {1, 255, 1, 255, 1, 1, 1}, 7},
      {"12345,678", {1, 1, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 1, 255, 1, 1, 1}, 9},
      {"12,3456", {1, 1, 0, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, 7},
      {"1,23456", {1, 0, 1, 1, 1, 1, 1}, {1, 255, 1, 1, 1, 1, 1}, 7},
      {",123", {0, 1, 1, 1}, {255, 1, 1, 1}, 4},
  };
  TestHeap heap;
  for (const auto &c : cases) {
    // The call writes its decisions over the kinds, so it is given a copy cut to the text's real
    // length; the arrays themselves are padded to 12.
    std::vector<uint8_t> kinds(c.kinds, c.kinds + c.length);
    ASSERT_EQ(tts_kx_modify_comma(kinds.data(), c.length, heap.Engine()), 1);
    EXPECT_EQ(kinds, std::vector<uint8_t>(c.decided, c.decided + c.length)) << c.text;
  }
}

TEST(JpUnknown, RunsByKind) {
  // Unknown words by kind stay on as in the global settings, while the empty category keeps other
  // uncovered text, such as the A after "ab", without a box.
  tts_kx_Inifile s = tts_kx_Inifile_global;
  s.beginSymbol[0] = '\0';
  s.unknownCategory[0] = '\0';
  // Longer than a run may be: 32 digits form the first word and the remaining 8 a second one at
  // position 32, whose k is 7.
  const std::string digits40(40, '7');
  const struct {
    std::string text;
    Strings boxes;
  } cases[] = {
      {"1,234,567", {"0,8:1,234,567/NUM/1234567/922"}},
      {"1,2,345", {"0,0:1/NUM/1/922", "2,0:2/NUM/2/922", "4,2:345/NUM/345/922"}},
      {"12345,678", {"0,4:12345/NUM/12345/922", "6,2:678/NUM/678/922"}},
      {digits40, {"0,31:" + digits40.substr(0, 32) + "/NUM/" + digits40.substr(0, 32) + "/922",
                  "32,7:" + digits40.substr(0, 8) + "/NUM/" + digits40.substr(0, 8) + "/922"}},
      {"ab" + A, {"0,1:ab/ROMAN/ab/922"}},
      {jptest::KA_A + jptest::KA_KA, {"0,1:" + jptest::KA_A + jptest::KA_KA + "/katakana/aka/922"}},
      {jptest::KA_A + jptest::KA_KA + jptest::KA_SA,
       {"0,2:" + jptest::KA_A + jptest::KA_KA + jptest::KA_SA + "/katakana/a'kasa/922"}},
  };
  for (const auto &c : cases) {
    TestHeap heap;
    JpEnv env(heap);
    ASSERT_EQ(env.Open("[word]\nzz\t|002|z|1\n"), 0u);
    Step step(heap, env, s);
    EXPECT_EQ(step.Run(c.text), c.boxes) << c.text;
  }
}

// With the global settings box 0 holds the begin word, with an empty surface and cost 0. The tag
// is 11 cells long, from its opening to its closing control character, so its box is 1,10.
TEST(JpUnknown, BeginWordAndUncoveredText) {
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word]\n" + I + "\t|002|i|1\n"), 0u);
  Step step(heap, env, tts_kx_Inifile_global);
  // A pronunciation tag alone: one unknown word over the whole tag.
  const std::string tag = std::string("\x1Epr\\") + "abc" + "\\pr\x1F";
  EXPECT_EQ(step.Run(tag), (Strings{"0,0:/_begin/ /0", "1,10:" + tag + "/unknown/ /922"}));
  // Text starts at box 1; uncovered runs become one word each.
  EXPECT_EQ(step.Run(A + U + I + O), (Strings{"0,0:/_begin/ /0", "1,1:" + A + U + "/unknown/ /922",
                                              "3,0:" + I + "/002/i/1", "4,0:" + O + "/unknown/ /922"}));
  EXPECT_EQ(step.success, 1);
}

// ---- Domain ranges ----

IntMarkerT Marker(TAMR_U32 type, TAMR_U32 pos, uint64_t arg = 0) {
  IntMarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.arg.number = arg;
  return m;
}

// Domain positions are given in bytes of the UTF-8 sentence but compared in units of the region's
// two-byte cells. "normal" at byte 16 is 6 bytes into the region, which is two characters and so
// unit 4.
TEST(JpDomains, RangesOfARegionInMidSentence) {
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word]\n" + A + "\t|002|a|1\n" + A + "\ttel|011|t|1\n"), 0u);
  Step step(heap, env, DictOnly());
  // The sentence "xxxxxxxxxx" + four hiragana (UTF-8, three bytes each); the
  // region starts at byte 10, "tel" holds from the start of the sentence and
  // "normal" from the third region character.
  const std::string utf8Region = "\xe3\x81\x82\xe3\x81\x82\xe3\x81\x82\xe3\x81\x82";
  Region r;
  // "tel" and its NUL take 4 bytes, so "normal" begins at offset 4, the second value in `argOf`.
  r.args = std::string("tel") + '\0' + "normal" + '\0';
  const TAMR_U32 regionPos = 10;
  // The first position lies before the region's start at byte 10. That domain is still in force
  // when the region begins, so it must apply from the first box.
  const TAMR_U32 rawTn[] = {0, 16};
  const uint64_t argOf[] = {0, 4};
  for (int i = 0; i < 2; ++i)
    r.markers.push_back(Marker(MARKER_SET_TN,
                               tts_kx_jp_domain_units(utf8Region.data(), (TAMR_U32)utf8Region.size(), regionPos,
                                                      rawTn[i]),
                               argOf[i]));
  EXPECT_EQ(r.markers[1].curPos, 4u);
  r.region = Marker(7, 0);
  // Both dictionary results fit the key A, and the domain decides: "tel" picks the entry naming it
  // for boxes 0 and 1, and "normal" falls back to the one with an empty list.
  EXPECT_EQ(step.Run(A + A + A + A, &r), (Strings{"0,0:" + A + "/011/t/1", "1,0:" + A + "/011/t/1",
                                                  "2,0:" + A + "/002/a/1", "3,0:" + A + "/002/a/1"}));
  // Without domains every lookup is "normal".
  EXPECT_EQ(step.Run(A + A), (Strings{"0,0:" + A + "/002/a/1", "1,0:" + A + "/002/a/1"}));
}

// ---- Faults ----

TEST(JpLookup, FaultSweepReleasesEverything) {
  const std::string source = "[word]\n" + A + "\t|002,3|a|10\n" + A + I + U + "\t|011|aiu|20\n";
  // Mixes dictionary words, a number with a comma, katakana, Latin letters and an uncovered
  // character, so that allocations of the different word sources are all within reach of the
  // sweep.
  const std::string text = A + I + U + "1,234" + jptest::KA_A + jptest::KA_KA + jptest::KA_SA + "xy" + E;
  // Run n makes the nth allocation of the step fail. The loop has no condition of its own and ends
  // at the first n that the step no longer reaches.
  for (long n = 1;; ++n) {
    TestHeap heap;
    JpEnv env(heap);
    ASSERT_EQ(env.Open(source), 0u);
    Step step(heap, env, tts_kx_Inifile_global);
    // The cells are made before the fault is armed, so that it strikes inside the dictionary step
    // and not in the setup.
    EXPECT_EQ(tts_kx_mbs_create(&step.cells, 0, text.c_str(), heap.Engine()), 0u);
    // Domain stretches switching at every character: the range list grows.
    std::vector<IntMarkerT> markers;
    // The text has 14 characters of two units each, so there is a marker at every character,
    // switching between offset 0 ("tel") and offset 4 ("normal").
    for (TAMR_U32 i = 0; i < 14; ++i) markers.push_back(Marker(MARKER_SET_TN, 2 * i, i % 2 == 0 ? 0 : 4));
    const std::string argText = std::string("tel") + '\0' + "normal" + '\0';
    tts_kx_JpMarkerArgs args{argText.data(), (TAMR_U32)argText.size()};
    const IntMarkerT region = Marker(7, 0);
    heap.FailAt(n);
    step.rc = tts_kx_look_up_dictionary(&env.parser, &step.cells, &step.settings, 20, tts_kx_jp_tables()->symbols,
                                        step.table.get(), heap.Engine(), &env.dict, markers.data(),
                                        (int)markers.size(), &region, &args, 1, &step.success);
    // Read before the fault is disarmed, so the answer belongs to the call just made.
    const bool failed = heap.Failed();
    heap.FailAt(0);
    if (!failed) {
      EXPECT_EQ(step.rc, 0u);
      EXPECT_EQ(step.success, 1);
      // Guards against a sweep that ends at once because the faults never reached the step.
      EXPECT_GT(n, 5);
      break;
    }
    EXPECT_TRUE(tts_kx_err_Failed(step.rc)) << n;
    // Compares just the cause, leaving open which part of the step reported the lack of memory.
    EXPECT_EQ(tts_kx_err_Cause(step.rc), (TAMR_U32)KX_ERR_NO_MEMORY) << n;
    EXPECT_EQ(step.success, 0);
    // Stops the sweep if the step goes on failing, since the loop would otherwise not end.
    ASSERT_LT(n, 2000);
  }
}

// The service failing for lack of memory ends the step with its code.
TEST(JpLookup, ServiceFailureIsReturned) {
  TestHeap heap;
  JpEnv env(heap);
  ASSERT_EQ(env.Open("[word]\n" + A + "\t|002|a|1\n"), 0u);
  Step step(heap, env, DictOnly());
  // The second lookup fails, not the first, so the error arrives after the key A has already been
  // answered. The code must come back unchanged, and `success` must be 0 despite that earlier hit.
  env.failLookupAt = 2;
  env.failCode = 0x8980200a;
  step.Run(A + I);
  EXPECT_EQ(step.rc, 0x8980200au);
  EXPECT_EQ(step.success, 0);
}

}  // namespace
