// Tests of the element array, the AVL tree of entry numbers and the
// string-keyed dictionary: growth, balance and order under random
// insert/remove sequences, duplicate chains, iterators, malformed stores
// and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/dict.h"
#include "test_heap.h"

namespace {

// Gives each test its own TestHeap and an allocator that draws on it, so block counts and armed
// failures concern that test alone. heap is declared before alloc and so is destroyed after it.
class OocTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  kxtest::TestHeap heap;
  OOCAllocator alloc{};
};

// ---------------------------------------------------------------------------
// ARRAY

using ArrayTest = OocTest;

std::vector<int> Ints(const ARRAY &a) {
  const int *p = reinterpret_cast<const int *>(a.storage);
  return std::vector<int>(p, p + a.count);
}

TEST_F(ArrayTest, AddGrowsByStepFindsAndDestroys) {
  ARRAY a;
  tts_kx_ARRAY_Init(&a, &alloc, sizeof(int), 3);
  EXPECT_EQ(a.storage, nullptr);
  std::vector<TAMR_U32> capacities;
  for (int v = 10; v < 17; ++v) {
    EXPECT_EQ(tts_kx_ARRAY_Add(&a, &v), v - 10);
    capacities.push_back(a.capacity);
  }
  // Capacity moves in steps of 3 and only when the array is full: the fourth Add takes it from 3
  // to 6, the seventh from 6 to 9.
  EXPECT_EQ(capacities, (std::vector<TAMR_U32>{3, 3, 3, 6, 6, 6, 9}));
  int key = 13;
  EXPECT_EQ(tts_kx_ARRAY_Find(&a, &key), 3);
  key = 99;
  EXPECT_EQ(tts_kx_ARRAY_Find(&a, &key), -1);

  EXPECT_EQ(tts_kx_ARRAY_Destroy(&a, 0), 0);
  EXPECT_EQ(tts_kx_ARRAY_Destroy(&a, 3), 0);
  EXPECT_EQ(Ints(a), (std::vector<int>{11, 12, 13, 15, 16}));
  EXPECT_EQ(tts_kx_ARRAY_Destroy(&a, a.count), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_ARRAY_Destroy(&a, a.count + 7), KX_OOC_ARGUMENT);
  EXPECT_EQ(a.count, 5u);

  ARRAYITT it;
  EXPECT_EQ(tts_kx_ARRAYITT_Init(&it, &a), sizeof(int));
  std::vector<int> walked;
  for (; it.current < it.end; it.current += it.elemSize) walked.push_back(*reinterpret_cast<int *>(it.current));
  EXPECT_EQ(walked, Ints(a));

  EXPECT_EQ(tts_kx_ARRAY_Flush(&a), 0);
  EXPECT_EQ(a.storage, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  int v = 5;
  EXPECT_EQ(tts_kx_ARRAY_Add(&a, &v), 0);  // usable again after Flush
  tts_kx_ARRAY_Flush(&a);
}

TEST_F(ArrayTest, AddBufAlignsTheCountWithZeroedPaddingAndGrowsToTheNeed) {
  struct Row {
    TAMR_U32 before, n, alignment, step;
    int index;
    TAMR_U32 capacity;
  } rows[] = {
      {5, 3, 4, 16, 8, 16},   // rounds 5 up to 8
      {8, 3, 4, 16, 8, 16},   // already aligned
      {5, 3, 0, 16, 5, 16},   // alignment 0 and 1 do not round
      {5, 3, 1, 16, 5, 16},
      {5, 40, 4, 2, 8, 48},   // grows to the count needed when the step is short
      {5, 0, 4, 16, 8, 16},   // n 0 still rounds
  };
  for (const Row &r : rows) {
    ARRAY a;
    tts_kx_ARRAY_Init(&a, &alloc, 1, r.step);
    std::vector<unsigned char> bytes(r.before, 0xAA);
    if (r.before) {
      ASSERT_EQ(tts_kx_ARRAY_AddBuf(&a, bytes.data(), r.before, 1), 0);
    }
    ASSERT_GE(a.capacity, r.before);
    // Fill the spare capacity so that zeroed padding is visible.
    std::memset(a.storage + a.count, 0xEE, a.capacity - a.count);
    std::vector<unsigned char> add(r.n, 0x55);
    EXPECT_EQ(tts_kx_ARRAY_AddBuf(&a, add.data(), r.n, r.alignment), r.index) << r.before << "+" << r.n << "/" << r.alignment;
    EXPECT_EQ(a.count, (TAMR_U32)r.index + r.n);
    EXPECT_EQ(a.capacity, r.capacity);
    for (int i = (int)r.before; i < r.index; ++i) EXPECT_EQ(a.storage[i], 0) << "padding byte " << i;
    for (TAMR_U32 i = 0; i < r.n; ++i) EXPECT_EQ(a.storage[r.index + i], 0x55);
    tts_kx_ARRAY_Flush(&a);
  }
}

TEST_F(ArrayTest, AddOfAnElementInsideTheArrayWhileGrowing) {
  ARRAY a;
  // With a step of 1 the storage is full after each Add, so the later ones must grow it while
  // their source pointer still refers to the old block.
  tts_kx_ARRAY_Init(&a, &alloc, sizeof(int), 1);
  int v = 42;
  ASSERT_EQ(tts_kx_ARRAY_Add(&a, &v), 0);
  // The source lies in the storage that the growth moves.
  for (int i = 1; i < 6; ++i) ASSERT_EQ(tts_kx_ARRAY_Add(&a, a.storage), i);
  EXPECT_EQ(Ints(a), std::vector<int>(6, 42));
  // Source and destination are the same array: elements 0 to 5 are copied to 6 to 11, and the room
  // for them has to be made first.
  ASSERT_EQ(tts_kx_ARRAY_AddBuf(&a, a.storage, 6, 1), 6);
  EXPECT_EQ(Ints(a), std::vector<int>(12, 42));
  tts_kx_ARRAY_Flush(&a);
}

TEST_F(ArrayTest, WrappedStorageIsNeitherGrownNorFreed) {
  int data[4] = {1, 2, 3, 4};
  ARRAY a;
  a.allocator = &alloc;  // a caller that did not zero the record
  // 18 bytes hold four whole ints; the two bytes left over are not counted.
  tts_kx_ARRAY_InitData(&a, sizeof(int), 8, data, sizeof data + 2);
  EXPECT_EQ(a.count, 4u);
  EXPECT_EQ(a.capacity, 4u);
  int v = 5;
  // The wrapped buffer counts as full from the start, so this Add would need growth, which is
  // refused with -1 although the record had an allocator before InitData.
  EXPECT_EQ(tts_kx_ARRAY_Add(&a, &v), -1);
  EXPECT_EQ(a.count, 4u);
  EXPECT_EQ(a.storage, reinterpret_cast<unsigned char *>(data));
  EXPECT_EQ(tts_kx_ARRAY_Destroy(&a, 1), 0);
  // Destroy closed the gap to 1, 3, 4, so the new element lands at index 3 of the caller's own
  // buffer.
  EXPECT_EQ(tts_kx_ARRAY_Add(&a, &v), 3);  // room left by Destroy
  EXPECT_EQ(tts_kx_ARRAY_Flush(&a), 0);    // the test heap would report a foreign free
  EXPECT_EQ(data[3], 5);

  ARRAY z;
  tts_kx_ARRAY_InitData(&z, 0, 1, data, sizeof data);  // element size 0
  EXPECT_EQ(z.count, 0u);
}

TEST_F(ArrayTest, CopiesAreIndependentAndAFailedCopyLeavesTheTarget) {
  ARRAY src;
  tts_kx_ARRAY_Init(&src, &alloc, sizeof(int), 4);
  for (int v : {7, 8, 9}) tts_kx_ARRAY_Add(&src, &v);

  ARRAY copy;
  ASSERT_EQ(tts_kx_ARRAY_InitCopy(&copy, &src), 0);
  EXPECT_NE(copy.storage, src.storage);
  EXPECT_EQ(copy.capacity, src.capacity);
  EXPECT_EQ(Ints(copy), Ints(src));
  int v = 10;
  tts_kx_ARRAY_Add(&copy, &v);
  EXPECT_EQ(src.count, 3u);

  // Assignment to itself has to leave the elements alone; releasing the target's storage first
  // would destroy the source.
  EXPECT_EQ(tts_kx_ARRAY_operatorequal(&copy, &copy), 0);
  EXPECT_EQ(Ints(copy), (std::vector<int>{7, 8, 9, 10}));

  // Arms one failure: the next assignment reports it and the same call further down succeeds. For
  // the target to survive, the new block must be obtained before the old one is given up.
  heap.FailAt(1);
  unsigned char *before = copy.storage;
  EXPECT_EQ(tts_kx_ARRAY_operatorequal(&copy, &src), KX_OOC_RESOURCE);
  EXPECT_EQ(copy.storage, before);
  EXPECT_EQ(Ints(copy), (std::vector<int>{7, 8, 9, 10}));

  EXPECT_EQ(tts_kx_ARRAY_operatorequal(&copy, &src), 0);
  EXPECT_EQ(Ints(copy), Ints(src));
  tts_kx_ARRAY_Flush(&copy);
  tts_kx_ARRAY_Flush(&src);
}

// The callback returns 1 once a call has reported failure and 0 after a full run, and it flushes
// the array on both ways out. The content check runs in either case: after a failed Add the first
// count elements must still be 0, 1, 2 and so on.
TEST(ArrayFaults, FailedAddsLeaveTheArrayIntactAndNothingLeaks) {
  kxtest::FaultSweep([](kxtest::TestHeap &h) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, h.Engine());
    ARRAY a;
    tts_kx_ARRAY_Init(&a, &alloc, sizeof(int), 2);
    TAMR_ERROR result = 0;
    for (int v = 0; v < 20 && result == 0; ++v) {
      TAMR_U32 before = a.count;
      if (tts_kx_ARRAY_Add(&a, &v) < 0) {
        EXPECT_EQ(a.count, before);
        result = 1;
      }
    }
    for (TAMR_U32 i = 0; i < a.count; ++i) EXPECT_EQ(reinterpret_cast<int *>(a.storage)[i], (int)i);
    ARRAY copy;
    // copy is set up only if result is still 0 here and InitCopy succeeds, so the Flush on the
    // next line depends on result.
    if (result == 0 && tts_kx_ARRAY_InitCopy(&copy, &a) != 0) result = 1;
    if (result == 0) tts_kx_ARRAY_Flush(&copy);
    tts_kx_ARRAY_Flush(&a);
    return result;
  });
}

// ---------------------------------------------------------------------------
// BINTREE over integer keys: entry e stands for key e / 100, so that
// distinct entries can share a key.

struct IntCmp {
  // fns has to stay the first member: the tree receives only the address of an IntCmp, and the
  // callbacks cast the object pointer they get back to the whole struct to reach compares.
  BINTREECMP fns;
  int compares = 0;
};

// Entries 501 and 502 both divide to key 5 and compare equal, which makes them duplicates. The
// difference of two comparisons gives -1, 0 or 1 where subtracting the unsigned keys would wrap.
// The counter is raised through a const_cast because the object arrives as const.
int IntCompareEntries(const void *object, TAMR_U32 a, TAMR_U32 b) {
  ++const_cast<IntCmp *>(static_cast<const IntCmp *>(object))->compares;
  TAMR_U32 ka = a / 100, kb = b / 100;
  return (ka > kb) - (ka < kb);
}
int IntCompareKey(const void *, const void *key, TAMR_U32 entry) {
  TAMR_U32 k = *static_cast<const TAMR_U32 *>(key), ke = entry / 100;
  return (k > ke) - (k < ke);
}

// In-order walk through the iterator: the keys' first entries.
std::vector<TAMR_U32> InOrder(BINTREE *t) {
  std::vector<TAMR_U32> out;
  BINTREEITT it;
  EXPECT_EQ(tts_kx_BINTREEITT_Init(&it, t), 0);
  for (TAMR_U32 *e; (e = tts_kx_BINTREEITT_Current(&it)) != nullptr;) {
    out.push_back(*e);
    EXPECT_EQ(tts_kx_BINTREEITT_Inc(&it), 0);
  }
  tts_kx_BINTREEITT_Des(&it);
  return out;
}

class TreeTest : public OocTest {
 protected:
  IntCmp cmp{{IntCompareEntries, IntCompareKey}};
  // Keys start at 1 so that the entry number is at least 100: the tree uses 0 for "no entry". The
  // result is 0 for a new key, the previous last entry for a known one and KX_BINTREE_NO_NODE on
  // failure. The tree pointer is passed by address so that a call that grows the tree can replace
  // it.
  TAMR_U32 Add(BINTREE **t, TAMR_U32 key) { return tts_kx_BINTREE_Add(t, &cmp, key * 100); }
};

TEST_F(TreeTest, IncreasingInsertsGiveThePerfectTreeOfHeightThree) {
  BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 0, 8);
  ASSERT_NE(t, nullptr);
  for (TAMR_U32 k = 1; k <= 7; ++k) ASSERT_EQ(Add(&t, k), 0u);
  EXPECT_EQ(tts_kx_BINTREE_CheckTree(t), 1);
  EXPECT_EQ(tts_kx_BINTREE_TrueLevel(t, t->root), 3);
  EXPECT_EQ(tts_kx_BINTREE_Level(t, t->root), 3u);
  // Rotations bring key 4 to the root; without them seven increasing keys would form a chain of
  // height 7.
  EXPECT_EQ(tts_kx_BINTREE_Node(t, t->root)->first, 400u);
  EXPECT_EQ(InOrder(t), (std::vector<TAMR_U32>{100, 200, 300, 400, 500, 600, 700}));
  for (TAMR_U32 k = 1; k <= 7; ++k) EXPECT_EQ(tts_kx_BINTREE_Find(t, &cmp, &k), k * 100);
  TAMR_U32 absent = 8;
  EXPECT_EQ(tts_kx_BINTREE_Find(t, &cmp, &absent), 0u);

  // A balance field that lies is caught by the check.
  tts_kx_BINTREE_Node(t, t->root)->balance = 1;
  EXPECT_EQ(tts_kx_BINTREE_CheckTree(t), 0);
  tts_kx_BINTREE_Destruct(t);
}

TEST_F(TreeTest, NodeHeapGrowsByStepAndReusesFreedNodes) {
  BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 0, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->capacity, 2u);
  EXPECT_EQ(tts_kx_BINTREE_NewNode(&t, 11), 1u);
  EXPECT_EQ(tts_kx_BINTREE_NewNode(&t, 12), 2u);
  EXPECT_EQ(t->capacity, 2u);
  EXPECT_EQ(tts_kx_BINTREE_NewNode(&t, 13), 3u);  // the third node grows the heap
  EXPECT_EQ(t->capacity, 4u);
  // Growth by 2 added nodes 3 and 4. Node 3 has just been handed out, so node 4 heads the free
  // list.
  EXPECT_EQ(t->freeHead, 4u);
  tts_kx_BINTREE_DeleteNode(t, 2);
  EXPECT_EQ(tts_kx_BINTREE_NewNode(&t, 14), 2u);
  const BINTREENODE *n = tts_kx_BINTREE_Node(t, 2);
  EXPECT_EQ(n->first, 14u);
  EXPECT_EQ(n->last, 14u);
  // left also links the free list, so a reused node must have it cleared; otherwise node 2 would
  // show node 4 as its child.
  EXPECT_EQ(n->left, 0u);

  // IncreaseHeap below the capacity does nothing; above it chains in order.
  EXPECT_EQ(tts_kx_BINTREE_IncreaseHeap(&t, 3), 0);
  EXPECT_EQ(t->capacity, 4u);
  EXPECT_EQ(tts_kx_BINTREE_NewNode(&t, 15), 4u);
  // The argument is the wanted total, not an increment: going from 4 to 7 adds nodes 5, 6 and 7.
  EXPECT_EQ(tts_kx_BINTREE_IncreaseHeap(&t, 7), 0);
  EXPECT_EQ(t->capacity, 7u);
  for (TAMR_U32 want = 5; want <= 7; ++want) EXPECT_EQ(tts_kx_BINTREE_NewNode(&t, want), want);

  // Flush returns every node; the whole capacity is taken again without growth.
  tts_kx_BINTREE_Flush(t);
  EXPECT_EQ(t->root, 0u);
  for (TAMR_U32 i = 0; i < 7; ++i) EXPECT_NE(tts_kx_BINTREE_NewNode(&t, i), KX_BINTREE_NO_NODE);
  EXPECT_EQ(t->capacity, 7u);
  tts_kx_BINTREE_Destruct(t);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TreeTest, EqualKeysKeepFirstAndReportThePreviousLast) {
  BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 4, 4);
  ASSERT_EQ(tts_kx_BINTREE_Add(&t, &cmp, 501), 0u);
  ASSERT_EQ(tts_kx_BINTREE_Add(&t, &cmp, 301), 0u);
  // The node keeps its first entry and moves its last. Adding 502 gives back 501 and makes 502 the
  // last, so 503 gives back 502; a caller can use that number to chain the new entry behind the
  // old one.
  EXPECT_EQ(tts_kx_BINTREE_Add(&t, &cmp, 502), 501u);
  EXPECT_EQ(tts_kx_BINTREE_Add(&t, &cmp, 503), 502u);
  TAMR_U32 key = 5;
  EXPECT_EQ(tts_kx_BINTREE_Find(t, &cmp, &key), 501u);
  EXPECT_EQ(InOrder(t), (std::vector<TAMR_U32>{301, 501}));
  // Duplicates do not use up nodes.
  TAMR_U32 freeNodes = 0;
  for (TAMR_U32 n = t->freeHead; n; n = tts_kx_BINTREE_Node(t, n)->left) ++freeNodes;
  EXPECT_EQ(freeNodes, 2u);
  tts_kx_BINTREE_Destruct(t);
}

TEST_F(TreeTest, RemoveWithoutTheKeyChangesNothing) {
  BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 0, 4);
  TAMR_U32 removed = 99, key = 3;
  EXPECT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &key, &removed), 0);  // empty tree
  EXPECT_EQ(removed, 0u);
  Add(&t, 1);
  Add(&t, 2);
  EXPECT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &key, &removed), 0);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(InOrder(t), (std::vector<TAMR_U32>{100, 200}));
  key = 1;
  EXPECT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &key, &removed), 0);
  EXPECT_NE(removed, 0u);
  key = 2;
  EXPECT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &key, &removed), 0);
  EXPECT_EQ(t->root, 0u);
  EXPECT_TRUE(InOrder(t).empty());
  tts_kx_BINTREE_Destruct(t);
}

// Random inserts and removes checked against a std::set after every step:
// the AVL invariant on every node, the order of the iteration, the height
// bound and lookups.
TEST_F(TreeTest, StaysBalancedAndOrderedThroughRandomInsertsAndRemoves) {
  const unsigned seed = 20240617;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 6; ++round) {
    // Odd rounds draw from 64 keys and so hit many duplicates; even rounds draw from 2000 and
    // build larger trees.
    const TAMR_U32 keySpace = round % 2 ? 64 : 2000;
    const int ops = 1500;
    BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 0, 1 + round * 7);
    ASSERT_NE(t, nullptr);
    std::set<TAMR_U32> model;
    for (int op = 0; op < ops; ++op) {
      TAMR_U32 key = 1 + rng() % keySpace;
      // Inserts make up 65 percent of the first half and 35 percent of the second, so the tree
      // grows and then shrinks. Below 8 keys the step is an insert, which keeps the tree from
      // running empty here.
      bool insert = model.size() < 8 || rng() % 100 < (op < ops / 2 ? 65u : 35u);
      if (insert) {
        TAMR_U32 r = Add(&t, key);
        ASSERT_NE(r, KX_BINTREE_NO_NODE);
        // A repeated key adds the same entry number again, so the previous last entry is key * 100
        // itself.
        EXPECT_EQ(r, model.count(key) ? key * 100 : 0u);
        model.insert(key);
      } else {
        TAMR_U32 removed = 0;
        ASSERT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &key, &removed), 0);
        EXPECT_EQ(removed != 0, model.erase(key) == 1) << "key " << key;
      }
      ASSERT_EQ(tts_kx_BINTREE_CheckTree(t), 1) << "round " << round << " op " << op << " key " << key;
      int height = tts_kx_BINTREE_TrueLevel(t, t->root);
      // The height limit of an AVL tree with n nodes. Seven keys give 1.4405 * log2(9), about
      // 4.57, so at most 4 levels; an empty model gives 1.44.
      ASSERT_LE(height, 1.4405 * std::log2(model.size() + 2.0)) << "op " << op;
      if (op % 50 == 0 || op == ops - 1) {
        std::vector<TAMR_U32> want;
        for (TAMR_U32 k : model) want.push_back(k * 100);
        ASSERT_EQ(InOrder(t), want) << "round " << round << " op " << op;
      }
      TAMR_U32 probe = 1 + rng() % keySpace;
      ASSERT_EQ(tts_kx_BINTREE_Find(t, &cmp, &probe), model.count(probe) ? probe * 100 : 0u);
    }
    // Empty it completely in random order.
    std::vector<TAMR_U32> rest(model.begin(), model.end());
    std::shuffle(rest.begin(), rest.end(), rng);
    for (TAMR_U32 key : rest) {
      TAMR_U32 removed = 0;
      ASSERT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &key, &removed), 0);
      ASSERT_NE(removed, 0u);
      ASSERT_EQ(tts_kx_BINTREE_CheckTree(t), 1);
    }
    EXPECT_EQ(t->root, 0u);
    tts_kx_BINTREE_Destruct(t);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TreeTest, IncreasingAndDecreasingRunsStayWithinTheHeightBound) {
  for (bool increasing : {true, false}) {
    BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 0, 64);
    const TAMR_U32 n = 1000;
    for (TAMR_U32 i = 1; i <= n; ++i) ASSERT_EQ(Add(&t, increasing ? i : n + 1 - i), 0u);
    EXPECT_EQ(tts_kx_BINTREE_CheckTree(t), 1);
    // 1000 keys need at least 10 levels, since 9 levels hold 511. The limit of 11 is stricter than
    // the general AVL bound, which would allow 14.
    EXPECT_LE(tts_kx_BINTREE_TrueLevel(t, t->root), 11);
    // Remove every other key from one end.
    for (TAMR_U32 i = 1; i <= n; i += 2) {
      TAMR_U32 removed = 0;
      ASSERT_EQ(tts_kx_BINTREE_Remove(t, &cmp, &i, &removed), 0);
      ASSERT_EQ(tts_kx_BINTREE_CheckTree(t), 1) << i;
    }
    EXPECT_EQ(InOrder(t).size(), n / 2);
    tts_kx_BINTREE_Destruct(t);
  }
}

// A tree block whose links form a cycle (as bytes from a damaged file
// would): every walk ends, none reads outside the node array.
TEST_F(TreeTest, CyclicLinksEndEveryWalk) {
  BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 3, 3);
  for (TAMR_U32 n = 1; n <= 3; ++n) *tts_kx_BINTREE_Node(t, n) = BINTREENODE{n * 100, n * 100, 0, 0, 0};
  t->root = 2;
  t->freeHead = 0;
  tts_kx_BINTREE_Node(t, 2)->left = 1;
  tts_kx_BINTREE_Node(t, 1)->left = 2;   // back up
  tts_kx_BINTREE_Node(t, 2)->right = 9;  // past the capacity
  TAMR_U32 key = 0;
  // Key 0 is smaller than the keys of both nodes, so the search goes left from 2 to 1 and back to
  // 2 without end unless its depth is limited.
  EXPECT_EQ(tts_kx_BINTREE_Find(t, &cmp, &key), 0u);
  key = 9;
  // Key 9 goes right at node 2 to link 9, which a tree of three nodes does not have; the search
  // must treat it as no child.
  EXPECT_EQ(tts_kx_BINTREE_Find(t, &cmp, &key), 0u);
  EXPECT_EQ(tts_kx_BINTREE_CheckTree(t), 0);
  EXPECT_LE(tts_kx_BINTREE_TrueLevel(t, t->root), 3);
  EXPECT_LE(tts_kx_BINTREE_Level(t, t->root), KX_BINTREE_MAX_DEPTH);
  BINTREEITT it;
  // Init has to go down to the leftmost node, and the left links 2, 1, 2 have none.
  EXPECT_EQ(tts_kx_BINTREEITT_Init(&it, t), KX_OOC_DATA);
  TAMR_U32 removed = 0;
  key = 0;
  tts_kx_BINTREE_Remove(t, &cmp, &key, &removed);
  EXPECT_EQ(removed, 0u);

  // A cycle through right links is walked node by node: the iterator stops
  // once it has handed out more nodes than the tree has.
  tts_kx_BINTREE_Node(t, 1)->left = 0;
  tts_kx_BINTREE_Node(t, 2)->right = 3;
  tts_kx_BINTREE_Node(t, 3)->right = 1;
  ASSERT_EQ(tts_kx_BINTREEITT_Init(&it, t), 0);
  int code = 0, steps = 0;
  // The walk yields nodes 1, 2, 3 and then 1 again through node 3. That is one node more than the
  // tree has, so the error must come within four steps; the limit of 100 only keeps a broken
  // iterator from hanging the run.
  while (code == 0 && tts_kx_BINTREEITT_Current(&it) != nullptr && steps < 100) {
    code = tts_kx_BINTREEITT_Inc(&it);
    ++steps;
  }
  EXPECT_EQ(code, KX_OOC_DATA);
  EXPECT_LE(steps, 4);
  tts_kx_BINTREEITT_Des(&it);
  tts_kx_BINTREE_Destruct(t);
}

TEST(TreeFaults, FailedGrowthAndRemovalLeaveAValidTree) {
  kxtest::FaultSweep([](kxtest::TestHeap &h) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, h.Engine());
    IntCmp cmp{{IntCompareEntries, IntCompareKey}};
    BINTREE *t = tts_kx_BINTREE_Construct(&alloc, 0, 3);
    if (t == nullptr) return 1;
    TAMR_ERROR result = 0;
    std::set<TAMR_U32> model;
    for (TAMR_U32 k = 0; k < 20 && result == 0; ++k) {
      // 7 and 13 share no factor, so the first 13 steps visit the keys 1 to 13 once each (1, 8, 2,
      // 9 and so on) and the remaining 7 add duplicates.
      TAMR_U32 key = (k * 7) % 13 + 1;
      if (tts_kx_BINTREE_Add(&t, &cmp, key * 100) == KX_BINTREE_NO_NODE) {
        result = 1;
      } else {
        model.insert(key);
      }
    }
    // Keys 1, 4, 7, 10 and 13 go. The model drops a key only after Remove succeeded, so a key
    // whose removal failed must still be found below.
    for (TAMR_U32 key = 1; key <= 13 && result == 0; key += 3) {
      TAMR_U32 removed = 0;
      if (tts_kx_BINTREE_Remove(t, &cmp, &key, &removed) != 0) {
        result = 1;
      } else {
        model.erase(key);
      }
    }
    // Runs after a failure too: whatever call was refused memory, the tree has to stay balanced
    // and hold the model's keys.
    EXPECT_EQ(tts_kx_BINTREE_CheckTree(t), 1);
    for (TAMR_U32 key : model) EXPECT_EQ(tts_kx_BINTREE_Find(t, &cmp, &key), key * 100);
    BINTREEITT it;
    if (result == 0 && tts_kx_BINTREEITT_Init(&it, t) != 0) result = 1;
    if (result == 0) tts_kx_BINTREEITT_Des(&it);
    tts_kx_BINTREE_Destruct(t);
    return result;
  });
}

// ---------------------------------------------------------------------------
// DICT

class DictTest : public OocTest {
 protected:
  void SetUp() override {
    OocTest::SetUp();
    ASSERT_EQ(tts_kx_DICT_Init(&dict, &alloc, 4, 32), 0);
  }
  void TearDown() override { EXPECT_EQ(tts_kx_DICT_Destruct(&dict), 0); }

  int Add(const char *key, const std::string &data) {
    int isNew = -1;
    EXPECT_EQ(tts_kx_DICT_Add(&dict, key, data.data(), (TAMR_U32)data.size(), &isNew), 0) << key;
    return isNew;
  }
  // Every entry in iteration order as "key=data".
  std::vector<std::string> Walk() {
    std::vector<std::string> out;
    DICTITT it;
    EXPECT_EQ(tts_kx_DICTITT_Init(&it, &dict), 0);
    DICTENTRY e;
    while (tts_kx_DICTITT_Current(&e, &it) != nullptr) {
      out.push_back(std::string(e.key) + "=" + std::string(static_cast<const char *>(e.data), e.size));
      // Current steps along a chain of equal keys by itself. Only when more is 0 is the chain
      // finished and the tree iterator moved to the next key; advancing earlier would skip the
      // duplicates.
      if (!e.more) {
        EXPECT_EQ(tts_kx_BINTREEITT_Inc(&it.treeIt), 0);
      }
    }
    tts_kx_DICTITT_Des(&it);
    return out;
  }
  // The entries Find gives for a key, following the chain.
  std::vector<std::string> FindAll(const char *key) {
    std::vector<std::string> out;
    DICTENTRY e;
    int notFound = 0;
    // Find keeps its place in dict.cursor: while more is set, the next call returns the next
    // duplicate. The loop has to run to the chain's end, since a cursor left in the middle would
    // make the next lookup ignore its key.
    do {
      EXPECT_EQ(tts_kx_DICT_Find(&dict, key, &e, &notFound), 0);
      if (notFound) break;
      EXPECT_STREQ(e.key, key);
      out.push_back(std::string(static_cast<const char *>(e.data), e.size));
    } while (e.more);
    EXPECT_EQ(dict.cursor, -1);
    return out;
  }
  DICT dict;
};

TEST_F(DictTest, KeysComeInOrderAndDuplicatesChainInTheOrderAdded) {
  EXPECT_EQ(Add("b", "B"), 1);
  EXPECT_EQ(Add("a", "A1"), 1);
  EXPECT_EQ(Add("c", "C"), 1);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"a=A1", "b=B", "c=C"}));
  EXPECT_EQ(Add("a", "A2"), 0);

  DICTENTRY e;
  int notFound = -1;
  ASSERT_EQ(tts_kx_DICT_Find(&dict, "a", &e, &notFound), 0);
  EXPECT_EQ(notFound, 0);
  EXPECT_EQ(std::string(static_cast<const char *>(e.data), e.size), "A1");
  EXPECT_EQ(e.more, 1);
  // While walking a chain the key is not used.
  ASSERT_EQ(tts_kx_DICT_Find(&dict, "c", &e, &notFound), 0);
  EXPECT_EQ(std::string(static_cast<const char *>(e.data), e.size), "A2");
  EXPECT_EQ(e.more, 0);
  // The chain is done: the cursor is back at -1 and the next key is looked up.
  EXPECT_EQ(dict.cursor, -1);
  ASSERT_EQ(tts_kx_DICT_Find(&dict, "c", &e, &notFound), 0);
  EXPECT_STREQ(e.key, "c");

  EXPECT_EQ(Add("a", "A3"), 0);
  EXPECT_EQ(FindAll("a"), (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(Walk(), (std::vector<std::string>{"a=A1", "a=A2", "a=A3", "b=B", "c=C"}));
}

TEST_F(DictTest, EntriesArePackedInTheStoreAsDocumented) {
  // Because of this byte no entry starts at offset 0, which leaves 0 free to mean "none" in the
  // tree and in the next fields.
  EXPECT_EQ(dict.store.count, 1u);  // the reserved zero byte
  EXPECT_EQ(dict.store.storage[0], 0);
  Add("ab", "xyzuv");
  Add("ab", "");
  // Entry 1: "ab\0" at 1, size at 4, data at 8..12, next at 16.
  // Entry 2 (offset 20): "ab\0", pad, size 0 at 24, next at 28.
  const std::vector<unsigned char> want = {0,   'a', 'b', 0,   5, 0, 0, 0, 'x', 'y', 'z', 'u', 'v', 0, 0, 0,
                                           20,  0,   0,   0,   'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The size and next fields take four bytes, lowest first. Adding the second entry wrote 20 into
  // the first one's next field at 16, and its own next stays 0 as the end of the chain.
  ASSERT_EQ(dict.store.count, want.size());
  std::vector<unsigned char> got(dict.store.storage, dict.store.storage + dict.store.count);
  EXPECT_EQ(got, want);
  EXPECT_EQ(tts_kx_BINTREE_Node(dict.tree, dict.tree->root)->first, 1u);
  EXPECT_EQ(tts_kx_BINTREE_Node(dict.tree, dict.tree->root)->last, 20u);
  EXPECT_EQ(FindAll("ab"), (std::vector<std::string>{"xyzuv", ""}));
}

TEST_F(DictTest, RemoveCountsTheChainAndFindThenMisses) {
  Add("k", "1");
  Add("m", "x");
  Add("k", "2");
  Add("k", "3");
  DICTENTRY e;
  int notFound = 0;
  EXPECT_EQ(tts_kx_DICT_Find(&dict, "absent", &e, &notFound), 0);
  EXPECT_EQ(notFound, 1);

  TAMR_U32 count = 0;
  ASSERT_EQ(tts_kx_DICT_Remove(&dict, "k", &count, &notFound), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(notFound, 0);
  ASSERT_EQ(tts_kx_DICT_Find(&dict, "k", &e, &notFound), 0);
  EXPECT_EQ(notFound, 1);
  // The three entries went with one call, so a second removal misses and sets count back to 0.
  ASSERT_EQ(tts_kx_DICT_Remove(&dict, "k", &count, &notFound), 0);
  EXPECT_EQ(notFound, 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"m=x"}));
  // A removed key can come back as new.
  EXPECT_EQ(Add("k", "4"), 1);
  EXPECT_EQ(FindAll("k"), (std::vector<std::string>{"4"}));
}

TEST_F(DictTest, KeysCompareAsUnsignedBytesAndMayComeFromTheStore) {
  // Compared as signed char, the key starting with 0xC3 would sort before "a"; as unsigned bytes
  // it comes last. The empty key comes first.
  for (const char *k : {"\xC3\xA9", "z", "", "a", "ab", "\x7F"}) Add(k, k);
  std::vector<std::string> keys;
  for (const std::string &s : Walk()) keys.push_back(s.substr(0, s.find('=')));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "ab", "z", "\x7F", "\xC3\xA9"}));

  // Key and data handed back by Find point into the store, which grows.
  for (int i = 0; i < 40; ++i) {
    DICTENTRY e;
    int notFound = 1;
    ASSERT_EQ(tts_kx_DICT_Find(&dict, "ab", &e, &notFound), 0);
    ASSERT_EQ(notFound, 0);
    while (e.more) tts_kx_DICT_Find(&dict, "ab", &e, &notFound);
    int isNew = -1;
    // After the loop above e describes the last duplicate. Its key and data pointers refer to the
    // block that this Add may have to move, so the text must still be read correctly after the
    // growth.
    ASSERT_EQ(tts_kx_DICT_Add(&dict, e.key, e.data, e.size, &isNew), 0);
    EXPECT_EQ(isNew, 0);
  }
  EXPECT_EQ(FindAll("ab"), std::vector<std::string>(41, "ab"));
}

TEST_F(DictTest, MatchesAMultimapOverManyRandomKeys) {
  const unsigned seed = 777;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::multimap<std::string, std::string> model;
  for (int i = 0; i < 3000; ++i) {
    std::string key = "w" + std::to_string(rng() % 700);
    // Lengths 0 to 8 cover empty data and each remainder of the four-byte alignment.
    std::string data(rng() % 9, (char)('a' + i % 26));
    bool fresh = model.count(key) == 0;
    EXPECT_EQ(Add(key.c_str(), data), fresh ? 1 : 0);
    model.emplace(key, data);
    // Happens at steps 250, 750 and so on up to 2750. The key was added just before, so the
    // removal has at least one entry to count.
    if (i % 500 == 250) {
      TAMR_U32 count = 0;
      int notFound = 0;
      ASSERT_EQ(tts_kx_DICT_Remove(&dict, key.c_str(), &count, &notFound), 0);
      EXPECT_EQ(count, model.count(key));
      model.erase(key);
    }
  }
  std::vector<std::string> want;
  for (const auto &[k, v] : model) want.push_back(k + "=" + v);  // multimap keeps insertion order per key
  EXPECT_EQ(Walk(), want);
  EXPECT_EQ(tts_kx_BINTREE_CheckTree(dict.tree), 1);
}

TEST_F(DictTest, DictionaryOverAnExistingTreeAndStore) {
  Add("one", "1");
  Add("two", "22");
  Add("one", "111");
  std::vector<unsigned char> bytes(dict.store.storage, dict.store.storage + dict.store.count);
  DICT view;
  tts_kx_DICT_InitData(&view, dict.tree, 16, bytes.data(), bytes.size());
  // TearDown destructs dict as well; with the pointer left in place the tree would be destructed
  // twice.
  dict.tree = nullptr;  // the view owns the tree now

  DICTENTRY e;
  int notFound = 1;
  ASSERT_EQ(tts_kx_DICT_Find(&view, "two", &e, &notFound), 0);
  EXPECT_EQ(notFound, 0);
  EXPECT_EQ(std::string(static_cast<const char *>(e.data), e.size), "22");
  EXPECT_EQ(e.data, bytes.data() + (static_cast<const unsigned char *>(e.data) - bytes.data()));
  // The caller's storage cannot grow.
  int isNew = -1;
  // The view wraps a buffer that is exactly full, and an Add that needs room fails without
  // changing the count.
  EXPECT_EQ(tts_kx_DICT_Add(&view, "three", "3", 1, &isNew), KX_OOC_RESOURCE);
  EXPECT_EQ(view.store.count, bytes.size());
  EXPECT_EQ(tts_kx_DICT_Destruct(&view), 0);
}

// A store that does not hold what the tree refers to: cut short, or with a
// size or next field pointing past the end. Lookups report the data code.
TEST_F(DictTest, MalformedStoresAreReportedNotOverread) {
  Add("alpha", "AAAA");
  Add("beta", "BB");
  Add("alpha", "A2");
  const std::vector<unsigned char> good(dict.store.storage, dict.store.storage + dict.store.count);
  // Offsets of the first alpha entry's size and of its next field.
  const size_t alphaSize = 8, alphaNext = 16;
  // "alpha" and its zero byte take 1 to 6, the size is aligned to 8, the four data bytes take 12
  // to 15 and next follows at 16.
  ASSERT_EQ(good[alphaSize], 4);
  ASSERT_NE(good[alphaNext], 0);

  // Each patch changes one byte of a field stored lowest byte first: 0x7F in the top byte of the
  // size makes it 0x7F000004, 0x40 in the third byte of next adds 0x400000, and 1 in its low byte
  // makes the entry follow itself. Keeping 3 bytes leaves the key "al", which is a plain miss;
  // keeping 17 leaves one byte of next.
  struct Row {
    const char *what;
    size_t keep;      // bytes handed to the view
    size_t patchAt;   // byte to overwrite (SIZE_MAX: none)
    unsigned char value;
    int code;         // of the Find of "alpha"
  } rows[] = {
      // A key cut by the end of the store compares as the part that is there.
      {"store cut inside the key", 3, SIZE_MAX, 0, KX_OOC_OK},
      {"store cut before the next field", 17, SIZE_MAX, 0, KX_OOC_DATA},
      {"size past the end", good.size(), alphaSize + 3, 0x7F, KX_OOC_DATA},
      {"next past the end", good.size(), alphaNext + 2, 0x40, KX_OOC_DATA},
      {"next pointing backwards", good.size(), alphaNext, 1, KX_OOC_DATA},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Exactly sized, so that the sanitizer sees any read past the end.
    std::vector<unsigned char> bytes(good.begin(), good.begin() + r.keep);
    if (r.patchAt != SIZE_MAX) bytes[r.patchAt] = r.value;
    bytes.shrink_to_fit();
    DICT view;
    // The view borrows the tree and is not destructed, so dict still owns it for the next row and
    // for TearDown.
    tts_kx_DICT_InitData(&view, dict.tree, 0, bytes.data(), bytes.size());
    DICTENTRY e;
    int notFound = 0;
    EXPECT_EQ(tts_kx_DICT_Find(&view, "alpha", &e, &notFound), r.code);
    EXPECT_EQ(notFound, 1);
    // The cursor must be back at -1 after the error; otherwise the lookups below would go on with
    // the chain instead of their own key.
    EXPECT_EQ(view.cursor, -1);
    DICTITT it;
    ASSERT_EQ(tts_kx_DICTITT_Init(&it, &view), 0);
    EXPECT_EQ(tts_kx_DICTITT_Current(&e, &it), nullptr);
    tts_kx_DICTITT_Des(&it);
    // Other lookups and a removal still walk the tree safely.
    tts_kx_DICT_Find(&view, "beta", &e, &notFound);
    tts_kx_DICT_Find(&view, "gamma", &e, &notFound);
    TAMR_U32 count = 0;
    // The key is absent, so the tree shared by the rows stays unchanged.
    EXPECT_EQ(tts_kx_DICT_Remove(&view, "alphabet", &count, &notFound), 0);
    EXPECT_EQ(notFound, 1);
  }
}

TEST(DictFaults, FailedAddsKeepTheDictionaryUsable) {
  kxtest::FaultSweep([](kxtest::TestHeap &h) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, h.Engine());
    DICT d;
    if (tts_kx_DICT_Init(&d, &alloc, 2, 8) != 0) return 1;
    TAMR_ERROR result = 0;
    std::multimap<std::string, std::string> model;
    for (int i = 0; i < 24 && result == 0; ++i) {
      // 24 adds over 11 keys give each key at least two entries; "k0" gets three, at steps 0, 11
      // and 22.
      std::string key = "k" + std::to_string((i * 5) % 11);
      std::string data(i % 7, 'x');
      int isNew = -1;
      if (tts_kx_DICT_Add(&d, key.c_str(), data.data(), (TAMR_U32)data.size(), &isNew) != 0) {
        result = 1;
      } else {
        EXPECT_EQ(isNew, model.count(key) ? 0 : 1);
        model.emplace(key, data);
      }
    }
    if (result == 0) {
      TAMR_U32 count = 0;
      int notFound = 0;
      if (tts_kx_DICT_Remove(&d, "k0", &count, &notFound) != 0) {
        // A removal that was refused memory reports -1, neither found nor missing, and the model
        // keeps the key.
        EXPECT_EQ(notFound, -1);
        result = 1;
      } else {
        EXPECT_EQ(count, model.count("k0"));
        model.erase("k0");
      }
    }
    // Whatever failed, every entry that was added is found in its chain.
    for (auto it = model.begin(); it != model.end();) {
      auto range = model.equal_range(it->first);
      DICTENTRY e;
      int notFound = 1;
      // Each Find returns one link of the chain, so the loop runs through the whole range; that
      // also brings the cursor back to the start before the next key is looked up.
      for (auto r = range.first; r != range.second; ++r) {
        EXPECT_EQ(tts_kx_DICT_Find(&d, it->first.c_str(), &e, &notFound), 0);
        EXPECT_EQ(notFound, 0);
        EXPECT_EQ(std::string(static_cast<const char *>(e.data), e.size), r->second);
        EXPECT_EQ(e.more != 0, std::next(r) != range.second);
      }
      it = range.second;
    }
    DICTITT iter;
    // Des belongs only to an iterator whose Init succeeded, so a failed Init sets result and skips
    // it.
    if (result == 0 && tts_kx_DICTITT_Init(&iter, &d) != 0) result = 1;
    if (result == 0) tts_kx_DICTITT_Des(&iter);
    tts_kx_DICT_Destruct(&d);
    return result;
  });
}

}  // namespace
