// Tests of the pointer list, stack and queue: growth, order, lookups and
// behaviour when allocation fails.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ptrlist.h"
#include "test_heap.h"

namespace {

// Each test starts with its own heap and allocator, so a live-block count of zero at the end
// covers that test's collections alone.
class PtrTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  // The value at index i is i, so the same array lets tests check identity by address and order by
  // target.
  int v[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};

std::vector<void *> Items(const PtrList *list) {
  std::vector<void *> out;
  for (TAMR_U32 i = 0; i < tts_kx_PtrList_NrItems(list); ++i) out.push_back(tts_kx_PtrList_ItemN(list, i));
  return out;
}

// The sort passes the addresses of two slots, not the stored pointers, hence the double
// dereference. Subtracting two comparisons gives -1, 0 or 1 without the overflow a plain x - y can
// have: 2 against 9 gives 0 - 1 = -1.
int CompareInts(const void *a, const void *b) {
  int x = **static_cast<int *const *>(a), y = **static_cast<int *const *>(b);
  return (x > y) - (x < y);
}

// The int behind userData is a factor on the ascending result. With -1, the pair 2 and 9 gives -1
// * -1 = 1, so 9 is placed first.
int CompareIntsUd(const void *a, const void *b, void *userData) {
  return *static_cast<int *>(userData) * CompareInts(a, b);
}

// Zero means a match. The key arrives as the address of the caller's key pointer, so both sides
// need two dereferences.
int MatchIntKey(const void *keyAddr, const void *itemAddr) {
  return **static_cast<int *const *>(keyAddr) != **static_cast<int *const *>(itemAddr);
}

// Zero means equal here as well, but stack and queue pass the stored pointers themselves, so one
// dereference reaches the value.
int MatchSameValue(const void *entry, const void *item) {
  return *static_cast<const int *>(entry) != *static_cast<const int *>(item);
}

TEST(PtrClasses, RecordsHaveObjectAsParent) {
  for (const OOCClass *c : {tts_kx_GetPtrListClass(), tts_kx_GetPtrStackClass(), tts_kx_GetPtrQueueClass()}) {
    EXPECT_EQ(c->GetParentClass(), tts_kx_GetObjectClass());
  }
  EXPECT_EQ(tts_kx_GetPtrListClass()->instanceSize, sizeof(PtrList));
  EXPECT_EQ(tts_kx_GetPtrStackClass()->instanceSize, sizeof(PtrStack));
  EXPECT_EQ(tts_kx_GetPtrQueueClass()->instanceSize, sizeof(PtrQueue));
}

// A full list grows to its count plus the larger of 1 and the growth value. With initial 2 and
// growth 3, the third append finds 2 of 2 slots used and makes the capacity 2 + 3 = 5.
TEST_F(PtrTest, ListCapacityGrowsByTheLargerOfNeedAndGrowth) {
  struct Row {
    TAMR_U32 initial, growth;
    std::vector<TAMR_U32> capacityAfterEachAppend;
  } rows[] = {
      {0, 4, {4, 4, 4, 4, 8, 8}},
      {2, 3, {2, 2, 5, 5, 5, 8}},
      {0, 0, {1, 2, 3}},
      {10, 10, {10, 10}},
  };
  for (const Row &r : rows) {
    PtrList list;
    ASSERT_EQ(tts_kx_PtrList_Con(&list, &alloc, r.initial, r.growth), 0);
    EXPECT_EQ(list.capacity, r.initial);
    for (size_t i = 0; i < r.capacityAfterEachAppend.size(); ++i) {
      ASSERT_EQ(tts_kx_PtrList_Append(&list, &v[i % 8]), 0);
      EXPECT_EQ(list.capacity, r.capacityAfterEachAppend[i]) << "initial " << r.initial << " growth " << r.growth
                                                             << " append " << i + 1;
    }
    EXPECT_EQ(tts_kx__PtrList_BorrowPtrListAllocator(&list), &alloc);
    EXPECT_EQ(tts_kx_PtrList_Des(&list), 0);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(PtrTest, ListKeepsOrderThroughInsertAndRemove) {
  PtrList list;
  ASSERT_EQ(tts_kx_PtrList_Con(&list, &alloc, 0, 2), 0);
  ASSERT_EQ(tts_kx_PtrList_Append(&list, &v[1]), 0);
  ASSERT_EQ(tts_kx_PtrList_Append(&list, &v[3]), 0);
  ASSERT_EQ(tts_kx_PtrList_Prepend(&list, &v[0]), 0);
  ASSERT_EQ(tts_kx_PtrList_Insert(&list, 2, &v[2]), 0);
  ASSERT_EQ(tts_kx_PtrList_Insert(&list, 4, &v[1]), 0);  // at the end
  EXPECT_EQ(Items(&list), (std::vector<void *>{&v[0], &v[1], &v[2], &v[3], &v[1]}));
  // An insert index may equal the count, which appends, but not pass it. SetItemN below needs an
  // existing slot, so there an index equal to the count is already an error.
  EXPECT_EQ(tts_kx_PtrList_Insert(&list, 6, &v[7]), KX_OOC_ARGUMENT);

  // Only the first of two occurrences goes.
  EXPECT_EQ(tts_kx_PtrList_Remove(&list, &v[1]), 0);
  EXPECT_EQ(Items(&list), (std::vector<void *>{&v[0], &v[2], &v[3], &v[1]}));
  EXPECT_EQ(tts_kx_PtrList_Remove(&list, &v[7]), 0);
  EXPECT_EQ(tts_kx_PtrList_NrItems(&list), 4u);

  EXPECT_EQ(tts_kx_PtrList_SetItemN(&list, 0, &v[5]), 0);
  EXPECT_EQ(tts_kx_PtrList_ItemN(&list, 0), &v[5]);
  EXPECT_EQ(tts_kx_PtrList_SetItemN(&list, 4, &v[5]), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_PtrList_ItemN(&list, 4), nullptr);

  // The variable's address is not in the list, so a hit on v[3] proves that the match function
  // compared the values.
  int seven = 3;
  int *key = &seven;
  EXPECT_EQ(tts_kx_PtrList_Find(&list, key, MatchIntKey), &v[3]);
  seven = 6;
  EXPECT_EQ(tts_kx_PtrList_Find(&list, key, MatchIntKey), nullptr);

  // Emptying the list drops the count but keeps the array and its capacity, so refilling up to
  // that capacity needs no new memory.
  TAMR_U32 capacity = list.capacity;
  void **array = list.items;
  EXPECT_EQ(tts_kx_PtrList_RemoveAll(&list), 0);
  EXPECT_EQ(tts_kx_PtrList_NrItems(&list), 0u);
  EXPECT_EQ(list.capacity, capacity);
  EXPECT_EQ(list.items, array);
  tts_kx_PtrList_Des(&list);
}

TEST_F(PtrTest, ListSortsItsPointersByTheirTargets) {
  // The value 2 occurs twice, so the checks below allow equal neighbours and leave the relative
  // place of that pair open.
  int values[] = {5, 2, 9, 2, 7, 1, 8, 3, 6, 4, 0, 11};
  PtrList list;
  ASSERT_EQ(tts_kx_PtrList_Con(&list, &alloc, 4, 4), 0);
  for (int &x : values) ASSERT_EQ(tts_kx_PtrList_Append(&list, &x), 0);
  ASSERT_EQ(tts_kx_PtrList_Sort(&list, CompareInts), 0);
  for (TAMR_U32 i = 1; i < list.count; ++i)
    EXPECT_LE(*static_cast<int *>(list.items[i - 1]), *static_cast<int *>(list.items[i]));
  int descending = -1;
  ASSERT_EQ(tts_kx_PtrList_UdSort(&list, CompareIntsUd, &descending), 0);
  for (TAMR_U32 i = 1; i < list.count; ++i)
    EXPECT_GE(*static_cast<int *>(list.items[i - 1]), *static_cast<int *>(list.items[i]));
  tts_kx_PtrList_Des(&list);
}

TEST_F(PtrTest, FailedGrowthLeavesListUnchanged) {
  PtrList list;
  ASSERT_EQ(tts_kx_PtrList_Con(&list, &alloc, 1, 1), 0);
  ASSERT_EQ(tts_kx_PtrList_Append(&list, &v[0]), 0);
  // The one slot is taken, so this insert has to request a larger array and the request fails.
  // Items and capacity must still be the old ones, so nothing may be shifted before the new array
  // exists.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_PtrList_Insert(&list, 0, &v[1]), KX_OOC_RESOURCE);
  EXPECT_EQ(Items(&list), (std::vector<void *>{&v[0]}));
  EXPECT_EQ(list.capacity, 1u);
  tts_kx_PtrList_Des(&list);

  heap.FailAt(1);
  EXPECT_EQ(tts_kx_PtrList_Con(&list, &alloc, 4, 1), KX_OOC_RESOURCE);
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(tts_kx_PtrList_Des(&list), 0);  // harmless after a failed Con
}

TEST_F(PtrTest, StackPushesPopsAndSearches) {
  PtrStack stack;
  ASSERT_EQ(tts_kx_PtrStack_Con(&stack, &alloc, 2), 0);
  // The stack reserves nothing at construction; its first array comes with the first put. Five
  // puts with a step of 2 then give the capacities 2, 4 and 6.
  EXPECT_EQ(stack.items, nullptr);
  EXPECT_EQ(tts_kx_PtrStack_Remove(&stack), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_PtrStack_NrItems(&stack), 0u);
  EXPECT_EQ(tts_kx_PtrStack_Item(&stack), nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tts_kx_PtrStack_Put(&stack, &v[i]), 0);
  EXPECT_EQ(stack.capacity, 6u);
  EXPECT_EQ(tts_kx_PtrStack_Item(&stack), &v[4]);

  int copyOfTwo = 2;
  // Without a match function the search compares addresses, so the equal-valued copy is found only
  // when MatchSameValue is supplied.
  EXPECT_EQ(tts_kx_PtrStack_Has(&stack, &v[2], nullptr), 1);
  EXPECT_EQ(tts_kx_PtrStack_Has(&stack, &copyOfTwo, nullptr), 0);
  EXPECT_EQ(tts_kx_PtrStack_Has(&stack, &copyOfTwo, MatchSameValue), 1);

  EXPECT_EQ(tts_kx_PtrStack_Remove(&stack), 0);
  EXPECT_EQ(tts_kx_PtrStack_Item(&stack), &v[3]);
  // The popped pointer must no longer be found: the search has to stop at the count, whatever the
  // slot above it still holds.
  EXPECT_EQ(tts_kx_PtrStack_Has(&stack, &v[4], nullptr), 0);
  while (tts_kx_PtrStack_NrItems(&stack)) ASSERT_EQ(tts_kx_PtrStack_Remove(&stack), 0);
  EXPECT_EQ(tts_kx_PtrStack_Remove(&stack), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_PtrStack_NrItems(&stack), 0u);
  tts_kx_PtrStack_Des(&stack);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(PtrTest, StackThatCannotGrowRefusesInsteadOfOverrunning) {
  PtrStack stack;
  ASSERT_EQ(tts_kx_PtrStack_Con(&stack, &alloc, 0), 0);
  // A growth of 0 leaves the stack without slots, and the refusal is a limit error. The failed
  // heap request further down gives a resource error, so callers can tell the two apart.
  EXPECT_EQ(tts_kx_PtrStack_Put(&stack, &v[0]), KX_OOC_LIMIT);
  EXPECT_EQ(tts_kx_PtrStack_NrItems(&stack), 0u);
  tts_kx_PtrStack_Des(&stack);

  ASSERT_EQ(tts_kx_PtrStack_Con(&stack, &alloc, 1), 0);
  ASSERT_EQ(tts_kx_PtrStack_Put(&stack, &v[0]), 0);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_PtrStack_Put(&stack, &v[1]), KX_OOC_RESOURCE);
  EXPECT_EQ(tts_kx_PtrStack_NrItems(&stack), 1u);
  EXPECT_EQ(stack.capacity, 1u);
  EXPECT_EQ(tts_kx_PtrStack_Item(&stack), &v[0]);
  tts_kx_PtrStack_Des(&stack);
}

TEST_F(PtrTest, BoundedQueueRefusesWhenFullAndGrowingQueueNever) {
  PtrQueue bounded;
  // A growth of 0 makes the queue bounded at its initial size. With growth 1 it reports not full
  // even when its 2 initial slots are taken, because the next put can enlarge it.
  ASSERT_EQ(tts_kx_PtrQueue_Con(&bounded, &alloc, 2, 0), 0);
  EXPECT_EQ(tts_kx_PtrQueue_IsEmpty(&bounded), 1);
  ASSERT_EQ(tts_kx_PtrQueue_Put(&bounded, &v[0]), 0);
  ASSERT_EQ(tts_kx_PtrQueue_Put(&bounded, &v[1]), 0);
  EXPECT_EQ(tts_kx_PtrQueue_IsFull(&bounded), 1);
  EXPECT_EQ(tts_kx_PtrQueue_Put(&bounded, &v[2]), KX_OOC_LIMIT);
  EXPECT_EQ(tts_kx_PtrQueue_NrItems(&bounded), 2u);
  EXPECT_EQ(tts_kx_PtrQueue_Remove(&bounded), 0);
  EXPECT_EQ(tts_kx_PtrQueue_IsFull(&bounded), 0);
  tts_kx_PtrQueue_Des(&bounded);

  PtrQueue growing;
  ASSERT_EQ(tts_kx_PtrQueue_Con(&growing, &alloc, 2, 1), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tts_kx_PtrQueue_IsFull(&growing), 0);
    ASSERT_EQ(tts_kx_PtrQueue_Put(&growing, &v[i]), 0);
  }
  tts_kx_PtrQueue_Des(&growing);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(PtrTest, QueueIsFirstInFirstOut) {
  PtrQueue *queue = nullptr;
  ASSERT_EQ(tts_kx_PNEW_PtrQueue_Con(&alloc, &alloc, 1, 1, &queue), 0);
  EXPECT_EQ(tts_kx_PtrQueue_Item(queue), nullptr);
  EXPECT_EQ(tts_kx_PtrQueue_Remove(queue), KX_OOC_STATE);
  for (int i : {3, 1, 2, 1}) ASSERT_EQ(tts_kx_PtrQueue_Put(queue, &v[i]), 0);
  EXPECT_EQ(tts_kx_PtrQueue_Item(queue), &v[3]);
  EXPECT_EQ(tts_kx_PtrQueue_ItemN(queue, 3), &v[1]);

  int copyOfTwo = 2;
  // The search returns the index of the first match, and the item count when there is none: v[1]
  // sits at 1 and 3 and gives 1, while v[7] gives 4.
  EXPECT_EQ(tts_kx__PtrQueue_Find(queue, &v[1], nullptr), 1u);
  EXPECT_EQ(tts_kx__PtrQueue_Find(queue, &copyOfTwo, MatchSameValue), 2u);
  EXPECT_EQ(tts_kx__PtrQueue_Find(queue, &v[7], nullptr), 4u);
  EXPECT_EQ(tts_kx_PtrQueue_Has(queue, &v[7], nullptr), 0);
  EXPECT_EQ(tts_kx_PtrQueue_Has(queue, &copyOfTwo, MatchSameValue), 1);

  ASSERT_EQ(tts_kx_PtrQueue_Remove(queue), 0);
  EXPECT_EQ(tts_kx_PtrQueue_Item(queue), &v[1]);
  // Three items remain after the front is removed, with targets 1, 2, 1. Sorting makes that 1, 1,
  // 2, so the front stays v[1] and index 2 is v[2].
  ASSERT_EQ(tts_kx_PtrQueue_Sort(queue, CompareInts), 0);
  EXPECT_EQ(tts_kx_PtrQueue_Item(queue), &v[1]);
  EXPECT_EQ(tts_kx_PtrQueue_ItemN(queue, 2), &v[2]);
  ASSERT_EQ(tts_kx_PtrQueue_SetItemN(queue, 0, &v[6]), 0);
  EXPECT_EQ(tts_kx_PtrQueue_Item(queue), &v[6]);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, queue), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PtrFaultSweep, CollectionsBuiltAndFilled) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    int x[6] = {};
    PtrList *list = nullptr;
    PtrStack *stack = nullptr;
    PtrQueue *queue = nullptr;
    int code = tts_kx_PNEW_PtrList_Con(&alloc, &alloc, 2, 2, &list);
    if (code == 0) code = tts_kx_PNEW_PtrStack_Con(&alloc, &alloc, 2, &stack);
    if (code == 0) code = tts_kx_PNEW_PtrQueue_Con(&alloc, &alloc, 1, 2, &queue);
    // The loop stops at the first error, so code still holds that error at the return. Six items
    // exceed what the collections start with, which brings their growth into the sweep.
    for (int i = 0; i < 6 && code == 0; ++i) {
      code = tts_kx_PtrList_Insert(list, 0, &x[i]);
      if (code == 0) code = tts_kx_PtrStack_Put(stack, &x[i]);
      if (code == 0) code = tts_kx_PtrQueue_Put(queue, &x[i]);
    }
    // A collection that was not built still has a null pointer, and deleting it is expected to
    // report success too, so a partial setup needs no branch.
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, list), 0);
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, stack), 0);
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, queue), 0);
    return (TAMR_ERROR)code;
  });
}

}  // namespace
