// Tests of the CRF support pieces: quark tries, the hash map and sparse
// array, number scanners, the regular-expression matcher, feature patterns
// and forcing rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crf_fixture.h"
#include "frontend/rules/crf_support.h"
#include "tools/crf_writer.h"

namespace {

using crftest::Env;
using crftest::Tokens;
using kxtest::TestHeap;

// ---- Quark ----

std::string Shape(const void *p) {
  // A leaf prints as its quoted key and an inner node as its position, mask and both children in
  // order, so two tries print alike only when their structure matches node for node. Ids are left
  // out, since they depend on insertion order.
  if (tts_kx_qrk_IsLeaf(p)) return "'" + std::string(tts_kx_qrk_Leaf(p)->key) + "'";
  const CrfQrkNode *n = static_cast<const CrfQrkNode *>(p);
  return "(" + std::to_string(n->pos) + "/" + std::to_string(n->mask) + " " + Shape(n->child[0]) + " " +
         Shape(n->child[1]) + ")";
}

// Prints the writer's records in the same format as Shape, so the two strings can be compared
// directly. A reference of zero or more is an index into keys; a negative one names a record
// counted from one, so -1 is recs[0] and -3 is recs[2].
std::string RecordShape(const std::vector<kxtools::CrfQuarkRecord> &recs, const std::vector<std::string> &keys,
                        int32_t ref) {
  if (ref >= 0) return "'" + keys[ref] + "'";
  const kxtools::CrfQuarkRecord &r = recs[-ref - 1];
  return "(" + std::to_string(r.pos) + "/" + std::to_string(r.mask) + " " + RecordShape(recs, keys, r.child[0]) +
         " " + RecordShape(recs, keys, r.child[1]) + ")";
}

// Owns one quark for the length of a scope. It keeps a reference to the Env, so the Env must be
// declared first and outlive it.
struct QuarkBuild {
  CrfQrk *q = nullptr;
  Env &env;
  explicit QuarkBuild(Env &e) : env(e) { EXPECT_EQ(tts_kx_qrk_new(env.R(), &q), 0u); }
  ~QuarkBuild() { tts_kx_qrk_free(q, 0); }
  // Length 0 makes the call take the whole string. The id starts at -2 so that a call that wrote
  // nothing can't be mistaken for -1, the answer of a locked quark.
  TAMR_S32 Id(const std::string &key) {
    TAMR_S32 id = -2;
    EXPECT_EQ(tts_kx_qrk_str2id(q, key.c_str(), 0, &id), 0u);
    return id;
  }
};

// A single key leaves the root a leaf with no inner node. The other sets cover keys that are
// prefixes of others, the empty key, and bytes of 0x80 and above, where signed and unsigned
// comparison of characters would differ.
const std::vector<std::vector<std::string>> kKeySets = {
    {"a"},
    {"a", "b"},
    {"abc", "abd", "ab", "b", ""},
    {"uW=the", "uW=a", "bB", "*x", "uW=thee", "uP=DT", "uP=NN", "uP=NNS"},
    {"\x80", "\x7f", "\xff\x01", "\xff", "a\x80"},
};

TEST(CrfQuark, ShapeIndependentOfInsertionOrder) {
  std::mt19937 rng(20240611);
  for (const auto &keys : kKeySets) {
    SCOPED_TRACE(keys.size());
    TestHeap heap;
    Env env(heap);
    std::string reference;
    std::vector<std::string> order = keys;
    // Round 0 inserts in the listed order and sets the reference, round 1 reverses it, and rounds
    // 2 to 5 shuffle what the round before left. The generator has a fixed seed.
    for (int round = 0; round < 6; ++round) {
      if (round == 1) std::reverse(order.begin(), order.end());
      if (round > 1) std::shuffle(order.begin(), order.end(), rng);
      QuarkBuild b(env);
      // Ids are handed out in insertion order from 0, so they change from round to round although
      // the shape must not.
      for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(b.Id(order[i]), (TAMR_S32)i);
      for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(b.Id(order[i]), (TAMR_S32)i);  // found, not added
      EXPECT_EQ(tts_kx_qrk_count(b.q), order.size());
      const std::string shape = Shape(b.q->root);
      if (round == 0) reference = shape;
      EXPECT_EQ(shape, reference);
    }
    // The writer's records describe the same trie.
    const auto recs = kxtools::CrfQuarkNodes(keys);
    // One key gives no records, and the trie is just that leaf. Otherwise the root is the last
    // record: with 4 records the reference is -4, which RecordShape turns into recs[3].
    const std::string written =
        recs.empty() ? "'" + keys[0] + "'" : RecordShape(recs, keys, -static_cast<int32_t>(recs.size()));
    EXPECT_EQ(written, reference);
  }
}

TEST(CrfQuark, LockLengthAndIds) {
  TestHeap heap;
  Env env(heap);
  QuarkBuild b(env);
  TAMR_S32 id = -2;
  // An explicit length of 3 stores only "abc", which is why the lookup of the full string "abc"
  // below finds id 0 again.
  EXPECT_EQ(tts_kx_qrk_str2id(b.q, "abcdef", 3, &id), 0u);
  EXPECT_EQ(id, 0);
  EXPECT_STREQ(tts_kx_qrk_id2str(b.q, 0), "abc");
  EXPECT_EQ(b.Id("abc"), 0);
  EXPECT_EQ(b.Id("x"), 1);
  // Locking stops additions but not lookups: "x" still answers 1, while unknown keys answer -1
  // without an error and leave the count at 2. "ab" is refused although it is a prefix of the
  // stored "abc".
  EXPECT_EQ(tts_kx_qrk_lock(b.q, 1), 0u);
  EXPECT_EQ(b.Id("new"), -1);
  EXPECT_EQ(b.Id("ab"), -1);
  EXPECT_EQ(b.Id("x"), 1);
  EXPECT_EQ(tts_kx_qrk_count(b.q), 2u);
  // Two keys use ids 0 and 1, so 2 is the first id out of range. Both this and a negative id give
  // null and a log entry.
  EXPECT_EQ(tts_kx_qrk_id2str(b.q, 2), nullptr);
  EXPECT_EQ(tts_kx_qrk_id2str(b.q, -1), nullptr);
  EXPECT_TRUE(env.log.HasText("invalid identifier"));
  // A locked empty quark answers -1 too.
  QuarkBuild empty(env);
  tts_kx_qrk_lock(empty.q, 1);
  EXPECT_EQ(empty.Id("a"), -1);
  EXPECT_EQ(tts_kx_qrk_count(empty.q), 0u);
}

// Leaves past the initial 128 slots: the leaf array grows by half.
TEST(CrfQuark, ManyKeys) {
  TestHeap heap;
  Env env(heap);
  QuarkBuild b(env);
  // 7919 shares no factor with 1000, so the remainders run through all 1000 values once in
  // scattered order: 0, 919, 838 and so on. No key repeats, and the id equals i.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(b.Id("k" + std::to_string(i * 7919 % 1000)), i);
  for (int i = 0; i < 1000; ++i) EXPECT_STREQ(tts_kx_qrk_id2str(b.q, i), ("k" + std::to_string(i * 7919 % 1000)).c_str());
  EXPECT_EQ(b.q->capacity, 1458u);  // 128, 192, 288, 432, 648, 972, 1458
}

TEST(CrfQuark, FaultSweep) {
  kxtest::FaultSweep([](TestHeap &heap) {
    // The Env is built without opening so that Open's error can be returned to the sweep instead
    // of failing an expectation in the constructor.
    Env env(heap, false);
    TAMR_ERROR e = env.Open();
    CrfQrk *q = nullptr;
    if (e == 0) e = tts_kx_qrk_new(env.R(), &q);
    // 200 keys go past the first 128 leaf slots, so growing the leaf array is part of the sweep.
    // The loop stops at the first error, and that error is what the body returns.
    for (int i = 0; e == 0 && i < 200; ++i) {
      TAMR_S32 id = -1;
      e = tts_kx_qrk_str2id(q, ("key" + std::to_string(i)).c_str(), 0, &id);
      if (e == 0) {
        EXPECT_EQ(id, i);
      }
    }
    // Reached on every path, with q still null if Open failed.
    tts_kx_qrk_free(q, 0);
    return e;
  });
}

// ---- Hash map and sparse array ----

struct Map {
  KhMap32 *m = nullptr;
  explicit Map(Env &env) { EXPECT_EQ(tts_kx_kh_init_32(env.R(), &m), 0u); }
  ~Map() { tts_kx_kh_destroy_32(m); }
  // Returns the map's own code: 0 when the key was present, 1 when it took an unused bucket, 2
  // when it took a deleted one, negative when the put failed. After a failure the bucket must not
  // be written, hence the test before storing the value. The start value -9 makes an unwritten
  // code count as a failure.
  int Put(TAMR_U32 key, TAMR_U32 value) {
    int ret = -9;
    const TAMR_U32 b = tts_kx_kh_put_32(m, key, &ret);
    if (ret >= 0) m->vals[b] = value;
    return ret;
  }
  // A lookup that finds nothing returns n_buckets, one past the last bucket. In a map with no
  // buckets that is 0, so the same test also covers the empty map.
  bool Has(TAMR_U32 key, TAMR_U32 *value = nullptr) const {
    const TAMR_U32 b = tts_kx_kh_get_32(m, key);
    if (b == m->n_buckets) return false;
    if (value) *value = m->vals[b];
    return true;
  }
};

TEST(CrfHashMap, GrowthAndRebuilds) {
  TestHeap heap;
  Env env(heap);
  Map map(env);
  EXPECT_EQ(map.m->n_buckets, 0u);
  EXPECT_FALSE(map.Has(1));
  EXPECT_EQ(map.Put(10, 100), 1);
  EXPECT_EQ(map.m->n_buckets, 4u);
  EXPECT_EQ(map.Put(11, 110), 1);
  EXPECT_EQ(map.Put(12, 120), 1);
  EXPECT_EQ(map.Put(13, 130), 1);
  EXPECT_EQ(map.m->n_buckets, 4u);  // four keys in four buckets
  EXPECT_EQ(map.Put(10, 0), 0);     // present, but the fifth put rebuilds first
  EXPECT_EQ(map.m->n_buckets, 8u);
  EXPECT_EQ(map.Put(14, 140), 1);
  // Key 10 reads 0 rather than 100 because the second Put(10, 0) found the key and Put then
  // overwrote its value. The others kept theirs through the rebuild from 4 to 8 buckets.
  for (TAMR_U32 k = 10; k <= 14; ++k) {
    TAMR_U32 v = 0;
    EXPECT_TRUE(map.Has(k, &v));
    EXPECT_EQ(v, k == 10 ? 0u : k * 10);
  }
  // A deleted bucket is reused by its own key.
  tts_kx_kh_del_32(map.m, tts_kx_kh_get_32(map.m, 12));
  EXPECT_FALSE(map.Has(12));
  EXPECT_EQ(map.Put(12, 121), 2);
  // Mostly deleted: the rebuild keeps the size and drops the deleted buckets.
  EXPECT_EQ(map.Put(15, 150), 1);  // 6 occupied of 8
  // Deleting lowers size but leaves the buckets marked as deleted, and these still count as
  // occupied. That is how a map with one live key can come due for a rebuild.
  for (TAMR_U32 k = 10; k <= 14; ++k) tts_kx_kh_del_32(map.m, tts_kx_kh_get_32(map.m, k));
  EXPECT_EQ(map.m->size, 1u);
  bool rebuilt = false;
  for (TAMR_U32 k = 100; k < 110 && !rebuilt; ++k) {
    // Both conditions are taken before the put, because the put itself changes the counters and
    // may rebuild the map. The bound is held at four times the scale of the bucket count, so
    // n_occupied is multiplied by 4.
    const bool due = 4 * map.m->n_occupied >= map.m->upper_bound;
    const bool sameSize = map.m->n_buckets > 2 * map.m->size;
    // The new key may land in an unused or a deleted bucket, so the code can be 1 or 2; only 0
    // would be wrong.
    EXPECT_NE(map.Put(k, k), 0);
    if (due) {
      EXPECT_TRUE(sameSize);
      EXPECT_EQ(map.m->n_buckets, 8u);
      EXPECT_EQ(map.m->n_occupied, map.m->size);  // no deleted bucket left
      rebuilt = true;
    }
  }
  // The loop could run out after ten keys without a rebuild, and then none of the checks inside
  // the branch would have run.
  EXPECT_TRUE(rebuilt);
  EXPECT_TRUE(map.Has(15) && map.Has(100));
  EXPECT_FALSE(map.Has(10));
  tts_kx_kh_clear_32(map.m);
  EXPECT_FALSE(map.Has(15));
  EXPECT_EQ(map.m->size, 0u);
}

TEST(CrfHashMap, ManyKeysAgainstReference) {
  TestHeap heap;
  Env env(heap);
  Map map(env);
  std::map<TAMR_U32, TAMR_U32> ref;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const TAMR_U32 k = rng() % 30000;
    // About a quarter of the rolls delete, but only if the key is present; the rest insert or
    // overwrite. Every step is repeated on the std::map, which serves as the expected state.
    if (rng() % 4 == 0 && ref.count(k)) {
      tts_kx_kh_del_32(map.m, tts_kx_kh_get_32(map.m, k));
      ref.erase(k);
    } else {
      const bool fresh = ref.count(k) == 0;
      // A nonzero code must mean exactly that the key was absent, whether its bucket was unused or
      // deleted.
      EXPECT_EQ(map.Put(k, i) != 0, fresh);
      ref[k] = i;
    }
  }
  EXPECT_EQ(map.m->size, ref.size());
  // Goes through the whole key range, not just the keys in the reference, so a deleted key that
  // can still be found shows up too.
  for (TAMR_U32 k = 0; k < 30000; ++k) {
    TAMR_U32 v = 0;
    ASSERT_EQ(map.Has(k, &v), ref.count(k) == 1) << k;
    if (ref.count(k)) {
      EXPECT_EQ(v, ref[k]);
    }
  }
}

TEST(CrfHashMap, RebuildWithoutMemoryLeavesMapUnchanged) {
  TestHeap heap;
  Env env(heap);
  Map map(env);
  // Four keys fill the four buckets, so the next put has to rebuild before it can insert, and the
  // failing allocation falls inside that rebuild.
  for (TAMR_U32 k = 1; k <= 4; ++k) map.Put(k, k);
  for (long n = 1; n <= 3; ++n) {
    heap.FailAt(n);
    int ret = 0;
    tts_kx_kh_put_32(map.m, 5, &ret);
    // Each pass makes a later allocation fail. Once the put succeeds, key 5 is in the map and the
    // checks for an unchanged map no longer apply, so the loop ends.
    if (ret >= 0) break;  // every allocation of the rebuild got through
    EXPECT_EQ(map.m->n_buckets, 4u);
    EXPECT_EQ(map.m->size, 4u);
    EXPECT_FALSE(map.Has(5));
    for (TAMR_U32 k = 1; k <= 4; ++k) EXPECT_TRUE(map.Has(k));
  }
  heap.FailAt(0);
}

TEST(CrfSparse, ZeroAndFirstValue) {
  TestHeap heap;
  Env env(heap);
  CrfSparse *a = nullptr;
  ASSERT_EQ(tts_kx_sparray_init(env.R(), &a), 0u);
  // Zero isn't stored, since a missing key already reads as 0. After that the first nonzero value
  // stays: setting 0x20000 over 0x10000 reports success but changes nothing.
  EXPECT_EQ(tts_kx_sparray_set(a, 3, 0), 0u);
  EXPECT_EQ(a->map->size, 0u);
  EXPECT_EQ(tts_kx_sparray_set(a, 3, 0x10000), 0u);
  EXPECT_EQ(tts_kx_sparray_set(a, 3, 0x20000), 0u);
  EXPECT_EQ(tts_kx_sparray_get(a, 3), 0x10000);
  EXPECT_EQ(tts_kx_sparray_get(a, 4), 0);
  // The largest 32-bit key is an ordinary key, not a marker for an empty slot, and negative values
  // come back unchanged.
  EXPECT_EQ(tts_kx_sparray_set(a, 0xFFFFFFFF, -5), 0u);
  EXPECT_EQ(tts_kx_sparray_get(a, 0xFFFFFFFF), -5);
  tts_kx_sparray_free(a);
}

// ---- Scanners ----

TEST(CrfScan, NumberScanners) {
  TestHeap heap;
  Env env(heap);
  TAMR_S32 a = 0, b = 0, c = 0;
  TAMR_U32 after = 0;
  EXPECT_TRUE(tts_kx_wapiti_isNum('-'));
  EXPECT_TRUE(tts_kx_wapiti_isNum('7'));
  EXPECT_FALSE(tts_kx_wapiti_isNum('+'));

  struct One {
    const char *line;
    int n;
    TAMR_S32 value;
  };
  // The scanners return how many numbers they read. 4294967295 doesn't fit a signed 32-bit result
  // and wraps to -1. A wrong prefix, or no number after it, gives 0.
  for (const One &t : std::vector<One>{{"#qrk#12", 1, 12},
                                       {"#qrk#-3", 1, -3},
                                       {"#qrk#4294967295", 1, -1},
                                       {"#qrk#", 0, 0},
                                       {"#qrx#5", 0, 0},
                                       {"#qrk#x", 0, 0}}) {
    SCOPED_TRACE(t.line);
    a = 0;
    EXPECT_EQ(tts_kx_wapiti_scanf_fmt_1(t.line, "#qrk#", &a), t.n);
    if (t.n) {
      EXPECT_EQ(a, t.value);
    }
  }
  struct Two {
    const char *line;
    int n;
    TAMR_S32 a, b;
  };
  // One character of differing kinds, here a space or a semicolon, may separate the numbers. In
  // "15 x" no number follows the separator, so the count is 1 and b still reads 0.
  for (const Two &t : std::vector<Two>{{"#mdl#2 15", 2, 2, 15},
                                       {"#mdl#1;-7", 2, 1, -7},
                                       {"#mdl#15", 1, 15, 0},
                                       {"#mdl#15 x", 1, 15, 0},
                                       {"#mdl#", 0, 0, 0}}) {
    SCOPED_TRACE(t.line);
    a = b = 0;
    EXPECT_EQ(tts_kx_wapiti_scanf_fmt_2(t.line, "#mdl#", &a, &b), t.n);
    EXPECT_EQ(a, t.a);
    EXPECT_EQ(b, t.b);
  }
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_3("#rdr#3 4 1", "#rdr#", &a, &b, &c), 3);
  // Packs three one-digit results into a single check: 3, 4 and 1 give 341.
  EXPECT_EQ(a * 100 + b * 10 + c, 341);
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_3("#rdr#3 4", "#rdr#", &a, &b, &c), 2);
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_pair("12=-65536", "=", &a, &b), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, -65536);
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_pair("12", "=", &a, &b), 1);
  // Unlike the scanners above, the pair form accepts only the separator it is given, so a colon in
  // place of the equals sign ends the scan after the first number.
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_pair("12:5", "=", &a, &b), 1);
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_pair("=5", "=", &a, &b), 0);
  // The offset points just past the separator: in "5:hello" the digit is byte 0 and the colon byte
  // 1, so the text starts at 2. Without the colon the result is 0, even though a number was there.
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_prefix_len("5:hello", ":", &a, &after), 1);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(after, 2u);
  EXPECT_EQ(tts_kx_wapiti_scanf_fmt_prefix_len("5hello", ":", &a, &after), 0);
  EXPECT_EQ(tts_kx_wapiti_scanf_pat_len("#p#1,22rest", "#p#", &a, &b, &after), 2);
  EXPECT_EQ(b, 22);
  // In "#p#1,22rest" the prefix fills bytes 0 to 2, "1," bytes 3 and 4, and "22" bytes 5 and 6, so
  // the rest starts at 7.
  EXPECT_EQ(after, 7u);

  TAMR_U32 off = 0, len = 0;
  EXPECT_EQ(tts_kx_wapiti_ns_readline(env.R(), "3:abcdef", &off, &len), 1);
  EXPECT_EQ(off, 2u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(tts_kx_wapiti_ns_readline(env.R(), "10:abc", &off, &len), 1);
  EXPECT_EQ(len, 3u);  // cut to what the line holds
  EXPECT_EQ(tts_kx_wapiti_ns_readline(env.R(), "0:", &off, &len), 1);
  EXPECT_EQ(len, 0u);
  // Must come before the failing read below, which writes this very message. It shows that neither
  // the shortened read nor the one of length 0 was logged as an error.
  EXPECT_FALSE(env.log.HasText("cannot read from chars"));
  EXPECT_EQ(tts_kx_wapiti_ns_readline(env.R(), "abc", &off, &len), 0);
  EXPECT_TRUE(env.log.HasText("cannot read from chars"));
}

// ---- Regular expressions ----

struct RexCase {
  // The start is -1 when nothing matches, and the length is then not compared.
  const char *re;
  const char *text;
  TAMR_S32 at;
  TAMR_S32 length;
};

// The leftmost match wins, even an empty one: "b*" on "abbb" matches nothing at 0. A star takes as
// little as it can, so "ab*" has length 1, while "a?" takes its character when it is there. A
// dollar sign is an anchor only at the end, a star at the start is a plain character, and a lone
// backslash at the end matches a backslash.
const RexCase kRex[] = {
    {"abc", "xxabcx", 2, 3},      {"^abc", "xabc", -1, 0},   {"^ab", "abc", 0, 2},
    {"b*", "abbb", 0, 0},         {"ab*", "abbb", 0, 1},      {"ab*c", "abbbc", 0, 5},
    {"a?b", "b", 0, 1},           {"a?b", "ab", 0, 2},        {"a?", "a", 0, 1},
    {"\\d\\d", "ab12", 2, 2},     {"\\D", "12a", 2, 1},       {"\\u\\l", "aBc", 1, 2},
    {"\\w*$", "ab cd", 3, 2},     {"c$", "abc", 2, 1},        {"a$b", "a$b", 0, 3},
    {"\\.", "a.b", 1, 1},         {".", "", -1, 0},           {"", "abc", 0, 0},
    {"$", "abc", 3, 0},           {"^\\d*$", "123", 0, 3},    {"^\\d*$", "", 0, 0},
    {"^\\d*$", "12a", -1, 0},     {"*a", "x*a", 1, 2},        {"\\p", "a,b", 1, 1},
    {"\\s", "a b", 1, 1},         {"\\a", "1x", 1, 1},        {"\\W", "ab-", 2, 1},
    {"\\S*", "", 0, 0},           {"\\L\\U", "aBc", 1, 1 + 1}, {"\\\\", "a\\b", 1, 1},
    {"x", "\xffx", 1, 1},         {"\\", "a\\", 1, 1},
};

TEST(CrfRegex, Table) {
  for (const RexCase &c : kRex) {
    SCOPED_TRACE(std::string(c.re) + " on " + c.text);
    TAMR_S32 length = -7;
    EXPECT_EQ(rex_match(c.re, c.text, &length), c.at);
    if (c.at >= 0) {
      EXPECT_EQ(length, c.length);
    }
  }
}

// The matcher without backtracking gives the backtracking matcher's answer:
// random expressions over a few atoms and quantifiers against random texts
// (fixed seed, printed on failure).
TEST(CrfRegex, SameAnswersAsBacktracking) {
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  // A backslash atom combines with whatever is appended next, so the random expressions also
  // contain escaped quantifiers and escaped letters, as well as a backslash at the very end.
  const char *const atoms[] = {"a", "b", ".", "\\d", "\\D", "$", "*", "\\"};
  const char *const quantifiers[] = {"", "", "*", "?"};
  const char texts[] = "ab1$*\\";
  for (int round = 0; round < 4000; ++round) {
    std::string re = rng() % 4 == 0 ? "^" : "";
    const int n = (int)(rng() % 6);
    for (int i = 0; i < n; ++i) {
      re += atoms[rng() % 8];
      re += quantifiers[rng() % 4];
    }
    if (rng() % 4 == 0) re += "$";
    std::string text;
    const int m = (int)(rng() % 9);
    // The array size includes the terminating zero, which is left out of the draw so that no text
    // is cut short.
    for (int i = 0; i < m; ++i) text += texts[rng() % (sizeof texts - 1)];
    TAMR_S32 want = -1, wantLength = 0, length = -7;
    const bool anchored = re[0] == '^';
    // The two backtracking functions don't handle the caret, so it is removed here and its effect
    // comes from choosing the function: rex_matchme tries only the start of the text, rex_matchit
    // every position.
    const char *body = re.c_str() + (anchored ? 1 : 0);
    if (anchored) {
      wantLength = rex_matchme(body, text.c_str());
      want = wantLength >= 0 ? 0 : -1;
      // rex_match reports length 0 when there is no match, so the expected length is set to 0
      // before the comparison.
      if (want < 0) wantLength = 0;
    } else {
      want = rex_matchit(body, text.c_str(), &wantLength);
      if (want < 0) wantLength = 0;
    }
    const TAMR_S32 at = rex_match(re.c_str(), text.c_str(), &length);
    ASSERT_EQ(at, want) << "seed " << seed << " round " << round << ": " << re << " on " << text;
    ASSERT_EQ(length, wantLength) << "seed " << seed << " round " << round << ": " << re << " on " << text;
  }
}

// Columns of 4 KB: answers that a step budget used to turn into "no
// match", in one pass over the column.
TEST(CrfRegex, LongColumns) {
  const std::string run(4000, 'a');
  struct Case {
    std::string re, text;
    TAMR_S32 at, length;
  };
  std::string stars;
  // Thirty stars in a row can share out the 4000 letters in an enormous number of ways, and a
  // backtracking matcher would have to go through them before it could answer that the 'b' is
  // missing.
  for (int i = 0; i < 30; ++i) stars += "a*";
  const Case cases[] = {
      {"a*c", run + "c", 0, 4001},
      // Every start in the run fails at the 'b'; the match is the 'c' alone.
      {"a*c", run + "bc", 4001, 1},
      {"a*c", run + "b", -1, 0},
      {stars + "b", run + "b", 0, 4001},
      {stars + "b", run, -1, 0},
      {"^\\d*$", std::string(4095, '7'), 0, 4095},
      {"^\\d*$", std::string(4094, '7') + "x", -1, 0},
      {"a?a?a?a*$", run, 0, 4000},
      {"x.*y", "x" + run + "y", 0, 4002},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.re.substr(0, 12) + " on " + std::to_string(c.text.size()) + " bytes");
    TAMR_S32 length = -7;
    EXPECT_EQ(rex_match(c.re.c_str(), c.text.c_str(), &length), c.at);
    // Compared for failed matches as well: the length must change from -7 to 0.
    EXPECT_EQ(length, c.length);
  }
}

// Expressions too long for the matcher's tables backtrack, with the same
// answers.
TEST(CrfRegex, LongExpressionsBacktrack) {
  std::string re;
  for (TAMR_U32 i = 0; i < KX_CRF_REX_MAX_ATOMS; ++i) re += "a";
  TAMR_S32 length = 0;
  // The text holds one 'a' more than the table limit, so it matches both the expression that just
  // fits and the one that is one atom longer. The 'x' in front puts both matches at 1 and makes
  // the anchored form fail.
  const std::string text = "x" + re + "a";
  EXPECT_EQ(rex_match(re.c_str(), text.c_str(), &length), 1);  // fits the tables
  EXPECT_EQ(length, (TAMR_S32)KX_CRF_REX_MAX_ATOMS);
  re += "a";
  EXPECT_EQ(rex_match(re.c_str(), text.c_str(), &length), 1);
  EXPECT_EQ(length, (TAMR_S32)KX_CRF_REX_MAX_ATOMS + 1);
  EXPECT_EQ(rex_match(("^" + re).c_str(), text.c_str(), &length), -1);
}

// ---- Patterns ----

struct PatCase {
  const char *pattern;
  TAMR_U32 at;
  const char *expected;
};

TEST(CrfPattern, CompileAndExpand) {
  TestHeap heap;
  Env env(heap);
  Tokens tokens({{"The", "DT"}, {"cat", "NN"}, {"123", "CD"}, {"12a", "X"}});
  const PatCase cases[] = {
      {"u:%x[0,0]", 0, "u:The"},
      {"u:%x[-1,0]", 0, "u:_x-1"},
      {"u:%x[-2,0]", 0, "u:_x-2"},
      {"u:%x[-4,1]", 0, "u:_x-4"},
      {"u:%x[-5,0]", 0, "u:_x-#"},
      {"u:%x[1,0]", 3, "u:_x+1"},
      {"u:%x[4,0]", 3, "u:_x+4"},
      {"u:%x[5,0]", 3, "u:_x+#"},
      {"u:%x[@-1,1]", 0, "u:X"},
      {"u:%x[@-1,1]", 2, "u:X"},
      {"u:%x[@1,0]", 3, "u:The"},
      {"b:%x[-1,1]/%x[0,1]", 1, "b:DT/NN"},
      {"*:%t[0,0,\"^\\d*$\"]", 2, "*:true"},
      {"*:%t[0,0,\"^\\d*$\"]", 3, "*:false"},
      {"*:%t[-1,0,\"^\\d*$\"]", 0, "*:false"},
      {"U:%X[0,0]/%x[0,0]", 0, "U:the/The"},
      {"u:%m[0,0,\"\\u\\l*\"]", 0, "u:T"},
      {"u:%M[0,0,\"\\u.\"]", 0, "u:th"},
      {"u:%m[0,0,\"z\"]end", 0, "u:end"},
      {"u:%T[0,0,\"\\u\"]", 0, "u:true"},
      {"u:a literal longer than sixteen bytes %x[1,0] and more", 0,
       "u:a literal longer than sixteen bytes cat and more"},
      {"u:%x[-1,0]%x[-1,1]%x[0,0]%x[0,1]%x[1,0]%x[1,1]", 1, "u:TheDTcatNN123CD"},
  };
  for (const PatCase &c : cases) {
    SCOPED_TRACE(c.pattern);
    CrfPat *pat = nullptr;
    ASSERT_EQ(tts_kx_pat_comp(env.R(), c.pattern, &pat), 0u);
    char *out = nullptr;
    EXPECT_EQ(tts_kx_pat_exec(env.R(), pat, &tokens.tok, c.at, &out), 0u);
    EXPECT_STREQ(out, c.expected);
    // The expansion comes from the Env's heap and belongs to the caller.
    tts_kx_heap_Free(env.R()->pHeap, out);
    tts_kx_pat_free(env.R(), pat);
  }
  EXPECT_TRUE(env.log.Texts().empty());
}

TEST(CrfPattern, FaultsAreLoggedAndCompilationGoesOn) {
  TestHeap heap;
  Tokens tokens(std::vector<std::vector<std::string>>{{"Word", "TAG"}});
  struct Fault {
    const char *pattern;
    const char *message;
    const char *expansion;  // null: the expansion fails
  };
  // A malformed command doesn't stop compilation: it is logged, and the text around it is kept.
  // Only the missing column fails, and not until expansion, because the pattern itself is well
  // formed and the tokens have just columns 0 and 1.
  const Fault faults[] = {
      {"u:%y[0,0]z", "unknown command type: 'y'", "u:z"},
      {"u:%x0,0]", "invalid pattern: u:%x0,0]", "u:Word0,0]"},
      {"u:%x[0]", "invalid pattern: u:%x[0]", "u:Word"},
      {"u:%t[0,0]", "missing arg in pattern: u:%t[0,0]", "u:false"},
      {"u:%t[0,0,\"abc", "unended argument: u:%t[0,0,\"abc", "u:false"},
      {"u:%x[0,0", "missing end of pattern: u:%x[0,0", "u:Word"},
      {"u:%t[0,0,\"*W\"]", "unescaped * or ? in regexp: *W", "u:false"},
      {"u:%t[0,0,\"W**\"]", "unescaped * or ? in regexp: W**", "u:false"},
      {"u:%t[0,0,\"o?r\"]", nullptr, "u:true"},
      {"u:%x[0,2]", "missing tokens, cannot apply pattern", nullptr},
      {"u:%", "unknown command type", "u:"},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.pattern);
    // A new Env for each pattern gives each an empty log, so a message can't come from an earlier
    // case.
    Env env(heap);
    CrfPat *pat = nullptr;
    ASSERT_EQ(tts_kx_pat_comp(env.R(), f.pattern, &pat), 0u);
    char *out = nullptr;
    const TAMR_ERROR e = tts_kx_pat_exec(env.R(), pat, &tokens.tok, 0, &out);
    if (f.message != nullptr) {
      EXPECT_TRUE(env.log.HasText(f.message));
    }
    if (f.expansion != nullptr) {
      EXPECT_EQ(e, 0u);
      EXPECT_STREQ(out, f.expansion);
    } else {
      EXPECT_EQ(e, 0x9a202007u);
      EXPECT_EQ(out, nullptr);
    }
    tts_kx_heap_Free(env.R()->pHeap, out);
    tts_kx_pat_free(env.R(), pat);
  }
}

TEST(CrfPattern, FaultSweep) {
  Tokens tokens({{"Word", "TAG"}, {"next", "NN"}});
  kxtest::FaultSweep([&](TestHeap &heap) {
    Env env(heap, false);
    TAMR_ERROR e = env.Open();
    CrfPat *pat = nullptr;
    if (e == 0) e = tts_kx_pat_comp(env.R(), "u:a long literal text %X[0,0]/%m[1,1,\"N\"]%t[@1,0,\"W\"]", &pat);
    char *out = nullptr;
    if (e == 0) e = tts_kx_pat_exec(env.R(), pat, &tokens.tok, 0, &out);
    if (e == 0) {
      // Token 0 gives "word" in lower case, the tag "NN" of token 1 gives its first match "N", and
      // the absolute row @1 is "Word" again, which contains a 'W' and gives "true".
      EXPECT_STREQ(out, "u:a long literal text word/Ntrue");
    }
    // After a failed Open there may be no R to take the heap from, so it is tested before the
    // dereference.
    if (env.R()) tts_kx_heap_Free(env.R()->pHeap, out);
    tts_kx_pat_free(env.R(), pat);
    return e;
  });
}

// ---- Forcing rules ----

std::string RuleText(const std::vector<std::string> &strings) {
  std::string out;
  for (const auto &s : strings) {
    out += s;
    out.push_back('\0');
  }
  return out;
}

struct RuleCase {
  const char *name;
  std::vector<std::string> strings;
  std::vector<std::vector<std::string>> tokens;
  std::vector<std::string> forced;
  const char *logged;
};

// A condition reads offset_column(values), '^' joins conditions and '!' negates. A plain condition
// fails when the token or column doesn't exist, so "the" at the end of the sequence isn't forced
// by a rule about the next token; a negated one then holds. The header limits how many rules load:
// comments and empty strings don't count towards it, but with a count of 1 the second real rule is
// ignored. A condition that can't be read is logged and dropped, so a rule left with none forces
// its label on every token.
const RuleCase kRules[] = {
    {"values",
     {"Rule_Number: 1", "0_1(NN|NNS)-->B"},
     {{"w", "NN"}, {"w", "NNS"}, {"w", "N"}, {"w"}},
     {"B", "B", "", ""},
     nullptr},
    {"negated", {"Rule_Number: 1", "!0_1(NN)-->O"}, {{"w", "NN"}, {"w", "X"}, {"w"}}, {"", "O", "O"}, nullptr},
    {"two_conditions",
     {"Rule_Number: 1", "0_0(the)^1_1(NN)-->DET"},
     {{"the", "DT"}, {"cat", "NN"}, {"the", "DT"}},
     {"DET", "", ""},
     nullptr},
    {"first_rule_wins", {"Rule_Number: 2", "0_0(a)-->X", "0_0(a|b)-->Y"}, {{"a"}, {"b"}, {"c"}}, {"X", "Y", ""}, nullptr},
    {"offsets", {"Rule_Number: 1", "-1_0(a)-->P"}, {{"a"}, {"b"}, {"a"}}, {"", "P", ""}, nullptr},
    {"comments_take_no_slot",
     {"Rule_Number: 1", "# comment", "", "  0_0(a)-->A", "0_0(b)-->B"},
     {{"a"}, {"b"}},
     {"A", ""},
     nullptr},
    {"count_zero", {"Rule_Number: 0", "0_0(a)-->A"}, {{"a"}}, {""}, nullptr},
    {"no_header", {"0_0(a)-->A"}, {{"a"}}, {""}, nullptr},
    {"count_above_strings", {"Rule_Number: 1000000", "0_0(a)-->A"}, {{"a"}, {"b"}}, {"A", ""}, nullptr},
    {"label_missing", {"Rule_Number: 2", "0_0(a)-->", "0_0(a)-->Z"}, {{"a"}}, {"Z"}, "invalid rule label"},
    {"feature_id_missing", {"Rule_Number: 1", "0_0a)-->X"}, {{"a"}, {"b"}}, {"X", "X"}, "invalid feature id"},
    {"feature_id_missing_later",
     {"Rule_Number: 1", "0_0(a)^1_1b)-->X"},
     {{"a"}, {"b"}},
     {"X", ""},
     "invalid feature id"},
    {"offset_missing", {"Rule_Number: 1", "1(a)-->Z"}, {{"w", "a"}, {"a", "w"}}, {"Z", ""}, "invalid offset"},
    // The text is searched in the list with bars around it, so a text
    // holding the bar can span two values.
    {"value_with_bar", {"Rule_Number: 1", "0_0(a|b)-->X"}, {{"a|b"}, {"|"}, {"ab"}}, {"X", "", ""}, nullptr},
};

TEST(CrfRules, ParseAndApply) {
  for (const RuleCase &c : kRules) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Env env(heap);
    const std::string text = RuleText(c.strings);
    CrfRules *rules = nullptr;
    ASSERT_EQ(tts_kx_wapiti_rules_load(env.R(), text.data(), (TAMR_U32)text.size(), &rules), 0u);
    Tokens tokens(c.tokens);
    ASSERT_EQ(tts_kx_wapiti_rules_apply(env.R(), rules, &tokens.tok), 0u);
    // A token no rule applies to has an empty string here, not null, since a null pointer would
    // not compare equal to "".
    for (size_t t = 0; t < c.forced.size(); ++t) EXPECT_STREQ(tokens.tok.forced[t], c.forced[t].c_str()) << t;
    // The labels and the array that holds them belong to the caller, and each label is freed
    // before the array.
    for (size_t t = 0; t < c.forced.size(); ++t) tts_kx_heap_Free(env.R()->pHeap, tokens.tok.forced[t]);
    tts_kx_heap_Free(env.R()->pHeap, tokens.tok.forced);
    if (c.logged) {
      EXPECT_TRUE(env.log.HasText(c.logged));
    }
    EXPECT_TRUE(env.log.HasText("Load wapiti forcing rules..."));
    EXPECT_TRUE(env.log.HasText("Apply wapiti forcing rules..."));
    tts_kx_wapiti_rules_unload(env.R(), rules);
    EXPECT_TRUE(env.log.HasText("Unload wapiti forcing rules..."));
  }
}

// More conditions than the first pool holds: the pool grows by the rule's
// need plus 50 integers.
TEST(CrfRules, PoolGrows) {
  TestHeap heap;
  Env env(heap);
  std::string rule;
  // Each pass after the first closes the previous condition before opening the next, and the line
  // after the loop closes the last one.
  for (int i = 0; i < 100; ++i) rule += (i ? ")^" : "") + std::string("0_0(a");
  rule += ")-->L";
  const std::string text = RuleText({"Rule_Number: 2", rule, "0_0(b)-->M"});
  CrfRules *rules = nullptr;
  ASSERT_EQ(tts_kx_wapiti_rules_load(env.R(), text.data(), (TAMR_U32)text.size(), &rules), 0u);
  EXPECT_EQ(rules->rules[0].ncond, 100u);
  // Each condition takes 4 integers, so the first rule needs 400, more than the initial 300. The
  // pool grows to 300 + 400 + 50 = 750, and the second rule's 4 integers then fit without growing
  // it, for 404 used.
  EXPECT_EQ(rules->capacity, 300u + 400u + 50u);
  EXPECT_EQ(rules->used, 404u);
  Tokens tokens({{"a"}, {"b"}});
  ASSERT_EQ(tts_kx_wapiti_rules_apply(env.R(), rules, &tokens.tok), 0u);
  EXPECT_STREQ(tokens.tok.forced[0], "L");
  EXPECT_STREQ(tokens.tok.forced[1], "M");
  for (int t = 0; t < 2; ++t) tts_kx_heap_Free(env.R()->pHeap, tokens.tok.forced[t]);
  tts_kx_heap_Free(env.R()->pHeap, tokens.tok.forced);
  tts_kx_wapiti_rules_unload(env.R(), rules);
}

TEST(CrfRules, FaultSweep) {
  const std::string text = RuleText({"Rule_Number: 3", "0_1(NN|NNS)^-1_0(the)-->B", "!0_1(DT)-->O", "x"});
  Tokens tokens({{"the", "DT"}, {"cat", "NN"}});
  kxtest::FaultSweep([&](TestHeap &heap) {
    Env env(heap, false);
    TAMR_ERROR e = env.Open();
    CrfRules *rules = nullptr;
    if (e == 0) e = tts_kx_wapiti_rules_load(env.R(), text.data(), (TAMR_U32)text.size(), &rules);
    // Works on a copy of the token structure, so the forced array set in one run doesn't stay
    // behind in the shared tokens for the next.
    CrfTok tok = tokens.tok;
    if (e == 0) e = tts_kx_wapiti_rules_apply(env.R(), rules, &tok);
    if (e == 0) {
      EXPECT_STREQ(tok.forced[1], "B");
    }
    // Goes by the pointer and not by e, so an array left by an apply that failed is freed as well.
    if (tok.forced != nullptr) {
      for (TAMR_U32 t = 0; t < tok.len; ++t) tts_kx_heap_Free(env.R()->pHeap, tok.forced[t]);
      tts_kx_heap_Free(env.R()->pHeap, tok.forced);
    }
    tts_kx_wapiti_rules_unload(env.R(), rules);
    return e;
  });
}

}  // namespace
