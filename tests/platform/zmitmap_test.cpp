// Ordered map: lookups, stable duplicates, iteration and removal, clone,
// red-black balance under many insertion orders, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/zmitmap.h"
#include "test_heap.h"

namespace {

// Keys and values use the same string functions, so the map owns a separate copy of both. All five
// functions must be set, or ObjOpen refuses the interface.
IElem StringElem() {
  return IElem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString, tts_kx_zmitmap_ElemCompareKeysString,
               tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString};
}

// Integer keys and values, each stored in its own heap block so that every
// insertion allocates three times (node, value, key).
TAMR_ERROR IntCopy(const void *v, KxHeap *heap, void **stored) {
  // On failure nothing is stored and the out-of-memory code is returned, which the fault sweep
  // expects to get back unchanged from the insertion.
  int *c = tts_kx_heap_New<int>(heap);
  if (c == nullptr) return 0x8900200a;
  *c = *static_cast<const int *>(v);
  *stored = c;
  return 0;
}
void IntFree(void *v, KxHeap *heap) { tts_kx_heap_Free(heap, v); }
// Compares instead of subtracting, so no pair of ints can overflow. Neither pointer may be null.
int IntCompare(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
IElem IntElem() { return IElem{IntCopy, IntFree, IntCompare, IntCopy, IntFree}; }

int K(const void *p) { return *static_cast<const int *>(p); }

// Entries in iteration order.
std::vector<std::pair<std::string, std::string>> StringEntries(zmitmap *m) {
  std::vector<std::pair<std::string, std::string>> out;
  zmitmap_iterator *it = nullptr;
  // A null key starts at the first entry and succeeds on an empty map too, so this works for a map
  // of any size.
  EXPECT_EQ(tts_kx_zmitmap_IteratorOpen(m, nullptr, 0, &it), 0u);
  void *k, *v;
  // Any nonzero code ends the loop. The strings are copied into the result, which therefore stays
  // valid after the iterator or the map is closed.
  while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0)
    out.emplace_back(static_cast<char *>(k), static_cast<char *>(v));
  tts_kx_zmitmap_IteratorClose(it);
  return out;
}

// Checks the red-black properties and the links of the whole tree, the
// in-order key order, the insertion order of equal keys (values are
// insertion serials) and the count. Returns the black height, or -1.
class RbChecker {
 public:
  // The sentinel is a node inside the map record: its left link is the root, and every missing
  // child points to it. It is compared by address, so a checker is good only for this map and
  // while the map is open.
  explicit RbChecker(const zmitmap *m) : m_(m), nil_(&m->dict.nil) {}

  // An empty tree passes with a black height of 1, because its root is the sentinel itself. The
  // sentinel is tested first, since the walk relies on its colour.
  int Check() {
    const zmitmap_node *root = nil_->left;
    if (nil_->red) return Fail("sentinel is red");
    if (nil_->right != nil_) return Fail("sentinel right link was written");
    if (root != nil_ && root->parent != nil_) return Fail("root parent is not the sentinel");
    if (root->red) return Fail("root is red");
    // The walk adds to these two fields, so they start afresh for each check.
    count_ = 0;
    prev_ = nullptr;
    int bh = Walk(root, 0);
    if (bh < 0) return -1;
    // Compared only after a clean walk, when the number of visited nodes means something.
    if (count_ != m_->dict.count) return Fail("count mismatch");
    return bh;
  }
  // Holds the first failure. Callers print it when Check returns -1.
  std::string error;

 private:
  // Returns -1 so that a check can record its text and leave in one statement. Later failures do
  // not replace the first text.
  int Fail(const std::string &what) {
    if (error.empty()) error = what;
    return -1;
  }
  // Visits left subtree, node, right subtree, and returns the number of black nodes on the way
  // down, with the sentinel counted as 1. A single black node gives 2. A -1 from below is passed
  // straight up.
  int Walk(const zmitmap_node *n, int depth) {
    if (n == nil_) return 1;
    // Stops the recursion if links form a ring. A valid tree of 600 entries has at most 18 levels,
    // so the limit is far out of its reach.
    if (depth > 200) return Fail("too deep (cycle?)");
    // Links to the sentinel are left out: many nodes share it, so its parent cannot match all of
    // them.
    if (n->left != nil_ && n->left->parent != n) return Fail("bad parent link");
    if (n->right != nil_ && n->right->parent != n) return Fail("bad parent link");
    // Missing children may be read here too, because Check has already made sure that the sentinel
    // is black.
    if (n->red && (n->left->red || n->right->red)) return Fail("red node with a red child");
    int lh = Walk(n->left, depth + 1);
    if (lh < 0) return -1;
    // In-order visit.
    if (prev_ != nullptr) {
      // The previous node is the in-order predecessor even when it lies in another subtree, so
      // comparing neighbours proves the order of the whole tree.
      int c = IntCompare(prev_->key, n->key);
      if (c > 0) return Fail("keys out of order");
      // Serials rise with each insertion, so for equal keys the later node must hold the larger
      // value. This reads values as ints and fits only maps opened with IntElem.
      if (c == 0 && K(prev_->value) >= K(n->value)) return Fail("equal keys out of insertion order");
    }
    prev_ = n;
    ++count_;
    int rh = Walk(n->right, depth + 1);
    if (rh < 0) return -1;
    if (lh != rh) return Fail("black heights differ");
    // Both sides have equal black heights here, so either one can be used; a red node adds
    // nothing.
    return lh + (n->red ? 0 : 1);
  }
  const zmitmap *m_;
  const zmitmap_node *nil_;
  const zmitmap_node *prev_ = nullptr;
  TAMR_U32 count_ = 0;
};

// Counts the nodes on the longest path, 0 for an empty tree. It has no depth limit, so call it
// after a checker has accepted the tree.
int TreeHeight(const zmitmap *m, const zmitmap_node *n) {
  if (n == &m->dict.nil) return 0;
  return 1 + std::max(TreeHeight(m, n->left), TreeHeight(m, n->right));
}

}  // namespace

TEST(ZmitMap, ErrorCodes) {
  // The numbers are spelled out because the tests below compare with literals; a changed constant
  // shows up here first.
  EXPECT_EQ(KX_ZMITMAP_ERR_INVALID_ARG, 0x89002007u);
  EXPECT_EQ(KX_ZMITMAP_ERR_NO_MEMORY, 0x8900200au);
  EXPECT_EQ(KX_ZMITMAP_ERR_NOT_FOUND, 0x89002014u);
  EXPECT_EQ(KX_ZMITMAP_ERR_END, 0x89002017u);
  EXPECT_EQ(KX_ZMITMAP_ERR_DUPLICATE, 0x89002002u);
  EXPECT_EQ(KX_ZMITMAP_ERR_FAILED, 0x89002000u);
}

TEST(ZmitMap, OpenRefusesIncompleteInterfaces) {
  kxtest::TestHeap heap;
  // Each pass clears one of the five functions and leaves the other four valid, so the refusal can
  // only come from that one.
  for (int missing = 0; missing < 5; ++missing) {
    IElem e = StringElem();
    switch (missing) {
      case 0: e.pfCopyKey = nullptr; break;
      case 1: e.pfFreeKey = nullptr; break;
      case 2: e.pfCompareKeys = nullptr; break;
      case 3: e.pfCopyValue = nullptr; break;
      case 4: e.pfFreeValue = nullptr; break;
    }
    // A non-null start value shows that the failed call itself writes null.
    zmitmap *m = reinterpret_cast<zmitmap *>(0x1);
    EXPECT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 0, &m, e), 0x89002007u) << missing;
    EXPECT_EQ(m, nullptr);
  }
  EXPECT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 0, nullptr, StringElem()), 0x89002007u);
  zmitmap *m = nullptr;
  // A missing heap is reported as out of memory, not as an invalid argument.
  EXPECT_EQ(tts_kx_zmitmap_ObjOpen(nullptr, 0, &m, StringElem()), 0x8900200au);
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  // Find must clear the result even when the map is null, which the non-null start value makes
  // visible.
  void *v = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(nullptr), 0u);
  EXPECT_EQ(tts_kx_zmitmap_Insert(nullptr, "a", "b"), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_Find(nullptr, "a", &v), 0x89002007u);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(tts_kx_zmitmap_Remove(nullptr, "a"), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_Clear(nullptr), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(nullptr), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_IteratorNext(nullptr, &v, &v), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_IteratorRemove(nullptr), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_IteratorClose(nullptr), 0x89002007u);
}

TEST(ZmitMap, UniqueKeys) {
  kxtest::TestHeap heap;
  zmitmap *m = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 0, &m, StringElem()), 0u);
  char key[] = "voice";
  ASSERT_EQ(tts_kx_zmitmap_Insert(m, key, "anna"), 0u);
  key[0] = 'x';  // the map holds its own copy
  ASSERT_EQ(tts_kx_zmitmap_Insert(m, "language", "eng"), 0u);
  // An empty string is a key like any other and comes first in the iteration order.
  ASSERT_EQ(tts_kx_zmitmap_Insert(m, "", "empty"), 0u);

  // A refused duplicate must leave the heap as it was, and the first value stays in place, as the
  // lookup below confirms.
  size_t live = heap.LiveBlocks();
  EXPECT_EQ(tts_kx_zmitmap_Insert(m, "voice", "bert"), 0x89002002u);
  EXPECT_EQ(heap.LiveBlocks(), live) << "the rejected value copy must be released";
  void *v = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_Find(m, "voice", &v), 0u);
  EXPECT_STREQ(static_cast<char *>(v), "anna");
  ASSERT_EQ(tts_kx_zmitmap_FindReadOnly(m, "", &v), 0u);
  EXPECT_STREQ(static_cast<char *>(v), "empty");
  // The caller's buffer now reads "xoice". If the map had kept that pointer, this lookup would not
  // be a plain miss.
  EXPECT_EQ(tts_kx_zmitmap_Find(m, "xoice", &v), 0x89002014u);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(m), 3u);
  EXPECT_EQ(StringEntries(m), (std::vector<std::pair<std::string, std::string>>{
                                  {"", "empty"}, {"language", "eng"}, {"voice", "anna"}}));

  EXPECT_EQ(tts_kx_zmitmap_Remove(m, "language"), 0u);
  // The key is gone after the first removal, so the second reports not found and leaves the size
  // at 2.
  EXPECT_EQ(tts_kx_zmitmap_Remove(m, "language"), 0x89002014u);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(m), 2u);
  EXPECT_EQ(tts_kx_zmitmap_Clear(m), 0u);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(m), 0u);
  EXPECT_EQ(heap.LiveBlocks(), 1u);  // only the map record
  ASSERT_EQ(tts_kx_zmitmap_Insert(m, "voice", "bert"), 0u);  // usable after Clear
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(m), 0u);
}

TEST(ZmitMap, DuplicatesKeepInsertionOrder) {
  kxtest::TestHeap heap;
  zmitmap *m = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 1, &m, StringElem()), 0u);
  // Surround the three equal keys with others so they spread over subtrees.
  for (const char *k : {"m", "c", "x", "a", "e"}) ASSERT_EQ(tts_kx_zmitmap_Insert(m, k, "other"), 0u);
  for (const char *v : {"first", "second", "third"}) ASSERT_EQ(tts_kx_zmitmap_Insert(m, "d", v), 0u);
  // These go in after the equal keys, so rebalancing has a chance to move those around. "d0" sorts
  // directly after "d", which the last iterator step relies on.
  for (const char *k : {"b", "f", "d0", "z"}) ASSERT_EQ(tts_kx_zmitmap_Insert(m, k, "other"), 0u);

  std::vector<std::string> ds;
  // The loop keeps the returned vector alive, so the references k and v stay valid in its body.
  for (auto &[k, v] : StringEntries(m))
    if (k == "d") ds.push_back(v);
  EXPECT_EQ(ds, (std::vector<std::string>{"first", "second", "third"}));

  void *v = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_Find(m, "d", &v), 0u);
  EXPECT_STREQ(static_cast<char *>(v), "first");
  // Removes one entry, the earliest of the equal ones, not the whole group.
  ASSERT_EQ(tts_kx_zmitmap_Remove(m, "d"), 0u);
  ASSERT_EQ(tts_kx_zmitmap_Find(m, "d", &v), 0u);
  EXPECT_STREQ(static_cast<char *>(v), "second");

  // An exact iterator starts at the first of the equal entries.
  zmitmap_iterator *it = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(m, "d", 1, &it), 0u);
  void *k = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0u);
  EXPECT_STREQ(static_cast<char *>(v), "second");
  ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0u);
  EXPECT_STREQ(static_cast<char *>(v), "third");
  // The exact flag applies to the starting position alone; the walk then goes on past the equal
  // keys.
  ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0u);
  EXPECT_STREQ(static_cast<char *>(k), "d0");
  tts_kx_zmitmap_IteratorClose(it);
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(m), 0u);
}

TEST(ZmitMap, IteratorPositionsAndRemoval) {
  kxtest::TestHeap heap;
  zmitmap *m = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 0, &m, StringElem()), 0u);

  // An empty map with a null key gives an iterator already at its end.
  zmitmap_iterator *it = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(m, nullptr, 0, &it), 0u);
  // Non-null start values show that Next clears both results at the end.
  void *k = reinterpret_cast<void *>(0x1), *v = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0x89002017u);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(v, nullptr);
  tts_kx_zmitmap_IteratorClose(it);
  // With a key there must be an entry to start at, so the same empty map gives an error and no
  // iterator.
  EXPECT_EQ(tts_kx_zmitmap_IteratorOpen(m, "a", 0, &it), 0x89002014u);
  EXPECT_EQ(it, nullptr);

  for (const char *s : {"b", "d", "f", "h"}) ASSERT_EQ(tts_kx_zmitmap_Insert(m, s, s), 0u);
  struct Case {
    const char *key;
    // With 1 the key itself must exist; with 0 the start is the first key not below it. For "e"
    // among b, d, f, h the first is a miss and the second starts at "f".
    int exact;
    TAMR_ERROR result;
    const char *first;
  } cases[] = {
      {"d", 1, 0, "d"},         {"e", 1, 0x89002014u, nullptr}, {"e", 0, 0, "f"}, {"d", 0, 0, "d"},
      {"a", 0, 0, "b"},         {"", 0, 0, "b"},                {"h", 0, 0, "h"},
      {"i", 0, 0x89002014u, nullptr},  // above every key
  };
  for (const Case &c : cases) {
    it = reinterpret_cast<zmitmap_iterator *>(0x1);
    ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(m, c.key, c.exact, &it), c.result) << c.key << " " << c.exact;
    // A failed open gives no iterator, so there is nothing to step or close.
    if (c.result != 0) {
      EXPECT_EQ(it, nullptr);
      continue;
    }
    // The value pointer may be null when just the key is wanted.
    ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, nullptr), 0u);
    EXPECT_STREQ(static_cast<char *>(k), c.first) << c.key << " " << c.exact;
    tts_kx_zmitmap_IteratorClose(it);
  }

  // Removal through the iterator.
  ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(m, nullptr, 0, &it), 0u);
  // Removal acts on the entry that Next returned last, so it fails before the first step.
  EXPECT_EQ(tts_kx_zmitmap_IteratorRemove(it), 0x89002000u);  // nothing returned yet
  ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0u);     // b
  ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0u);     // d
  // Removes "d" while the iterator stays usable: the next step gives "f", with nothing skipped or
  // repeated.
  EXPECT_EQ(tts_kx_zmitmap_IteratorRemove(it), 0u);
  EXPECT_EQ(tts_kx_zmitmap_IteratorRemove(it), 0x89002000u);  // not twice
  ASSERT_EQ(tts_kx_zmitmap_IteratorNext(it, &k, &v), 0u);
  EXPECT_STREQ(static_cast<char *>(k), "f");
  tts_kx_zmitmap_IteratorClose(it);
  EXPECT_EQ(StringEntries(m),
            (std::vector<std::pair<std::string, std::string>>{{"b", "b"}, {"f", "f"}, {"h", "h"}}));

  // Removing every entry while walking.
  ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(m, nullptr, 0, &it), 0u);
  int n = 0;
  // The entry just returned is removed in every round, so the iterator must find its successor
  // without it. All three remaining entries are still visited.
  while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) {
    EXPECT_EQ(tts_kx_zmitmap_IteratorRemove(it), 0u);
    ++n;
  }
  tts_kx_zmitmap_IteratorClose(it);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(m), 0u);
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(m), 0u);
}

TEST(ZmitMap, StringElementOperations) {
  // A null key sorts before "" and every other string; bytes compare unsigned.
  EXPECT_LT(tts_kx_zmitmap_ElemCompareKeysString(nullptr, ""), 0);
  EXPECT_GT(tts_kx_zmitmap_ElemCompareKeysString("", nullptr), 0);
  EXPECT_EQ(tts_kx_zmitmap_ElemCompareKeysString(nullptr, nullptr), 0);
  EXPECT_LT(tts_kx_zmitmap_ElemCompareKeysString("", "a"), 0);
  // The first byte 0xC3 is 195, above 'z' at 122; as a signed char it would be -61 and sort below.
  EXPECT_GT(tts_kx_zmitmap_ElemCompareKeysString("\xc3\xa9", "z"), 0);

  const TAMR_U16 wa[] = {0x61, 0}, wb[] = {0xe9, 0}, wempty[] = {0}, whigh[] = {0xd83d, 0xde00, 0};
  EXPECT_LT(tts_kx_zmitmap_ElemCompareKeysWString(nullptr, wempty), 0);
  EXPECT_EQ(tts_kx_zmitmap_ElemCompareKeysWString(nullptr, nullptr), 0);
  EXPECT_LT(tts_kx_zmitmap_ElemCompareKeysWString(wa, wb), 0);
  // 0xD83D has its top bit set and would be negative as a signed 16-bit value, sorting below 0xE9.
  EXPECT_GT(tts_kx_zmitmap_ElemCompareKeysWString(whigh, wb), 0);  // units compare unsigned
  EXPECT_EQ(tts_kx_zmitmap_ElemCompareKeysWString(wa, wa), 0);

  kxtest::TestHeap heap;
  void *c = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ElemCopyWString(whigh, heap.Engine(), &c), 0u);
  // Six bytes: the two halves of the pair and the terminator, two bytes each.
  EXPECT_EQ(heap.SizeOf(c), sizeof whigh);
  EXPECT_EQ(std::memcmp(c, whigh, sizeof whigh), 0);
  tts_kx_zmitmap_ElemFreeWString(c, heap.Engine());
  // Copying refuses null although comparing accepts it, so a null can be looked up in a string map
  // but not stored.
  EXPECT_EQ(tts_kx_zmitmap_ElemCopyString(nullptr, heap.Engine(), &c), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_ElemCopyWString(nullptr, heap.Engine(), &c), 0x89002007u);
  tts_kx_zmitmap_ElemFreeString(nullptr, heap.Engine());
  // Makes the next allocation fail. Opening the map below works again, so the failure does not
  // last.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_zmitmap_ElemCopyString("abc", heap.Engine(), &c), 0x8900200au);

  // A string map refuses a null key through its copy operation.
  zmitmap *m = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 0, &m, StringElem()), 0u);
  EXPECT_EQ(tts_kx_zmitmap_Insert(m, nullptr, "v"), 0x89002007u);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(m), 0u);
  tts_kx_zmitmap_ObjClose(m);
}

TEST(ZmitMap, CloneCopiesEveryEntryInOrder) {
  kxtest::TestHeap heap;
  zmitmap *m = nullptr, *c = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 1, &m, StringElem()), 0u);
  // The key "k" comes three times with other keys in between, so the comparison also covers the
  // order of equal keys in the clone.
  for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
           {"k", "1"}, {"a", "2"}, {"k", "3"}, {"z", "4"}, {"k", "5"}})
    ASSERT_EQ(tts_kx_zmitmap_Insert(m, k, v), 0u);
  ASSERT_EQ(tts_kx_zmitmap_ObjClone(m, &c), 0u);
  EXPECT_EQ(StringEntries(c), StringEntries(m));
  // Same duplicates setting, separate storage.
  ASSERT_EQ(tts_kx_zmitmap_Insert(c, "a", "6"), 0u);
  // The second "a" is accepted because the clone allows duplicates like its source, and the source
  // keeps its five entries.
  EXPECT_EQ(tts_kx_zmitmap_GetSize(c), 6u);
  EXPECT_EQ(tts_kx_zmitmap_GetSize(m), 5u);
  void *vm = nullptr, *vc = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_Find(m, "z", &vm), 0u);
  ASSERT_EQ(tts_kx_zmitmap_Find(c, "z", &vc), 0u);
  EXPECT_NE(vm, vc);
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(m), 0u);
  // The source is already closed, so reading the clone shows that it depends on none of the
  // source's memory.
  EXPECT_EQ(StringEntries(c).size(), 6u);
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(c), 0u);
  EXPECT_EQ(tts_kx_zmitmap_ObjClone(nullptr, &c), 0x89002007u);
}

// Balance under random, ascending and descending insertion and under random
// removal (by key and through iterators), checked after every operation
// against a reference multimap.
TEST(ZmitMap, StaysRedBlackUnderAnyOrder) {
  // The seed is fixed and printed with failures, so a failing run can be repeated.
  const unsigned seed = 20240611u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Order 0 is ascending, 1 descending, 2 shuffled and 3 draws from twenty keys. Each runs with
  // and without duplicates.
  for (int order = 0; order < 4; ++order) {
    for (int dupes : {0, 1}) {
      SCOPED_TRACE("order " + std::to_string(order) + " dupes " + std::to_string(dupes));
      kxtest::TestHeap heap;
      zmitmap *m = nullptr;
      ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), dupes, &m, IntElem()), 0u);
      const int n = 600;
      std::vector<int> keys(n);
      for (int i = 0; i < n; ++i) keys[i] = i;
      if (order == 1) std::reverse(keys.begin(), keys.end());
      if (order == 2) std::shuffle(keys.begin(), keys.end(), rng);
      if (order == 3)  // few distinct keys: many duplicates
        for (int &k : keys) k = (int)(rng() % 20);
      // A multimap places a new equal key after the existing ones, the same order the map under
      // test has to keep.
      std::multimap<int, int> ref;
      // Also counts refused insertions. That leaves gaps, but the values still rise, which is all
      // the checker needs.
      int serial = 0;
      for (int k : keys) {
        int s = serial++;
        TAMR_ERROR e = tts_kx_zmitmap_Insert(m, &k, &s);
        // A refused insertion leaves the reference alone, so the first value stays the expected
        // one.
        if (!dupes && ref.count(k)) {
          ASSERT_EQ(e, 0x89002002u);
        } else {
          ASSERT_EQ(e, 0u);
          ref.emplace(k, s);
        }
        RbChecker chk(m);
        ASSERT_GE(chk.Check(), 0) << chk.error << " after inserting " << k;
      }
      ASSERT_EQ(tts_kx_zmitmap_GetSize(m), ref.size());
      int height = TreeHeight(m, m->dict.nil.left);
      // The height limit of a red-black tree. For 600 entries, 2 * log2(601) is about 18.5, so at
      // most 18 levels.
      EXPECT_LE(height, 2 * std::log2((double)ref.size() + 1)) << "height " << height;

      // Every lookup finds the earliest inserted entry of its key.
      for (int k = -1; k <= n; ++k) {
        void *v = nullptr;
        // The loop runs from -1 to n, one past each end of the inserted keys, so misses below and
        // above the range are covered.
        auto r = ref.find(k);
        TAMR_ERROR e = tts_kx_zmitmap_Find(m, &k, &v);
        if (r == ref.end()) {
          EXPECT_EQ(e, 0x89002014u) << k;
        } else {
          ASSERT_EQ(e, 0u) << k;
          EXPECT_EQ(K(v), r->second) << k;
        }
      }

      // Remove about half by key, then walk and remove every third entry.
      for (int i = 0; i < n / 2; ++i) {
        // Keys can be drawn more than once, so some removals miss. The result must then be not
        // found, and the tree is checked all the same.
        int k = (int)(rng() % (order == 3 ? 20 : n));
        TAMR_ERROR e = tts_kx_zmitmap_Remove(m, &k);
        auto r = ref.find(k);
        if (r == ref.end()) {
          ASSERT_EQ(e, 0x89002014u);
        } else {
          ASSERT_EQ(e, 0u);
          ref.erase(r);
        }
        RbChecker chk(m);
        ASSERT_GE(chk.Check(), 0) << chk.error << " after removing " << k;
      }
      zmitmap_iterator *it = nullptr;
      ASSERT_EQ(tts_kx_zmitmap_IteratorOpen(m, nullptr, 0, &it), 0u);
      // Moves through the reference in step with the iterator, so that each entry is compared by
      // key and by value.
      auto r = ref.begin();
      void *k, *v;
      int i = 0;
      while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) {
        ASSERT_NE(r, ref.end());
        ASSERT_EQ(K(k), r->first);
        ASSERT_EQ(K(v), r->second);
        // Takes the first, fourth, seventh entry and so on, mixing removal steps with plain ones.
        if (i++ % 3 == 0) {
          ASSERT_EQ(tts_kx_zmitmap_IteratorRemove(it), 0u);
          // The erase returns the following element and so replaces the increment in the other
          // branch; doing both would put the two walks out of step.
          r = ref.erase(r);
          RbChecker chk(m);
          ASSERT_GE(chk.Check(), 0) << chk.error << " after iterator removal";
        } else {
          ++r;
        }
      }
      // Catches an iterator that stopped too early; one that ran too far fails inside the loop.
      EXPECT_EQ(r, ref.end());
      tts_kx_zmitmap_IteratorClose(it);
      EXPECT_EQ(tts_kx_zmitmap_GetSize(m), ref.size());
      EXPECT_EQ(tts_kx_zmitmap_ObjClose(m), 0u);
    }
  }
}

// Every allocation of open, insert, iterator open and clone failing in turn:
// each run returns an error or succeeds, leaves the map consistent and
// unchanged by the failed call, and leaks nothing.
TEST(ZmitMap, FaultSweep) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    zmitmap *m = nullptr;
    TAMR_ERROR e = tts_kx_zmitmap_ObjOpen(heap.Engine(), 1, &m, IntElem());
    if (e != 0) {
      // A failed open gives no map, so this path can return without closing anything.
      EXPECT_EQ(m, nullptr);
      return e;
    }
    // The first error ends the loop and skips the stages below, but control still reaches the
    // close at the end.
    for (int i = 0; i < 12 && e == 0; ++i) {
      // The keys run 0, 2, 4, 1, 3 and repeat, so twelve insertions give five keys with two or
      // three entries each.
      int k = (i * 7) % 5, s = i;
      TAMR_U32 before = tts_kx_zmitmap_GetSize(m);
      e = tts_kx_zmitmap_Insert(m, &k, &s);
      if (e != 0) {
        EXPECT_EQ(e, 0x8900200au);
        EXPECT_EQ(tts_kx_zmitmap_GetSize(m), before);
      }
      // The tree is checked after failed insertions too, not just after successful ones.
      RbChecker chk(m);
      EXPECT_GE(chk.Check(), 0) << chk.error;
    }
    if (e == 0) {
      // Key 3 is in the map by now, so running out of memory is the error this open is left with.
      int k = 3;
      zmitmap_iterator *it = nullptr;
      e = tts_kx_zmitmap_IteratorOpen(m, &k, 0, &it);
      if (e == 0) {
        tts_kx_zmitmap_IteratorClose(it);
      } else {
        EXPECT_EQ(it, nullptr);
      }
    }
    if (e == 0) {
      zmitmap *c = nullptr;
      e = tts_kx_zmitmap_ObjClone(m, &c);
      if (e == 0) {
        // A successful clone must be complete; twelve is the number of insertions above.
        EXPECT_EQ(tts_kx_zmitmap_GetSize(c), 12u);
        RbChecker chk(c);
        EXPECT_GE(chk.Check(), 0) << chk.error;
        tts_kx_zmitmap_ObjClose(c);
      } else {
        // After a failed clone there is no partial map for the caller to close.
        EXPECT_EQ(c, nullptr);
      }
    }
    // Every path after a successful open comes through here, so the map is released whether or not
    // a later step failed.
    tts_kx_zmitmap_ObjClose(m);
    return e;
  });
}

// A string map with a failing key copy (the value copy already made) and a
// failing value copy: the map is left as it was.
TEST(ZmitMap, FailedCopiesLeaveTheMapUnchanged) {
  kxtest::TestHeap heap;
  zmitmap *m = nullptr;
  ASSERT_EQ(tts_kx_zmitmap_ObjOpen(heap.Engine(), 0, &m, StringElem()), 0u);
  ASSERT_EQ(tts_kx_zmitmap_Insert(m, "a", "1"), 0u);
  size_t live = heap.LiveBlocks();
  // An insertion allocates in this order, so the position chooses what must be undone. At 3 the
  // node and the value copy already exist and both have to be given back.
  for (long failAt : {1, 2, 3}) {  // node, value copy, key copy
    heap.FailAt(failAt);
    EXPECT_EQ(tts_kx_zmitmap_Insert(m, "b", "2"), 0x8900200au) << failAt;
    // The same count as before the attempt means that nothing from the failed insertion stayed
    // behind.
    EXPECT_EQ(heap.LiveBlocks(), live);
    EXPECT_EQ(StringEntries(m), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
  }
  heap.FailAt(0);
  EXPECT_EQ(tts_kx_zmitmap_ObjClose(m), 0u);
}
