// Heap object and lock wrappers over the application's functions, the
// counters and the memory block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/heap.h"
#include "test_critsec.h"
#include "test_heap.h"

using kxtest::TestCritSec;
using kxtest::TestHeap;

namespace {

// Exercises thin wrappers whose real work is done by functions the application supplies, with test
// doubles playing the application. A function table is filled from the application's interface, a
// heap object is opened over it, and lock classes and then locks are opened on that heap and
// closed in reverse order. The fixture opens the heap object before each of its tests and closes
// it afterwards, so one live block is the normal baseline there. The memory block tests need no
// heap object: they run one layout sequence first to count bytes and then over a real buffer.
struct HeapFixture : ::testing::Test {
  TestHeap app;
  KxHeapTable table{};
  KxHeap *heap = nullptr;
  void SetUp() override {
    tts_kx_heap_TableFromInterface(app.Interface(), &table);
    ASSERT_EQ(tts_kx_heap_cb_Open(&table, app.Handle(), &heap), 0u);
  }
  void TearDown() override { EXPECT_EQ(tts_kx_heap_cb_Close(heap), 0u); }
};

}  // namespace

TEST(Heap, OpenAndCloseRules) {
  TestHeap app;
  KxHeapTable table{};
  tts_kx_heap_TableFromInterface(app.Interface(), &table);
  // An invalid non-null start value shows that a failed open sets the pointer to null.
  KxHeap *heap = reinterpret_cast<KxHeap *>(1);
  EXPECT_EQ(tts_kx_heap_cb_Open(nullptr, app.Handle(), &heap), 0x80b02007u);
  EXPECT_EQ(heap, nullptr);
  // Makes the next allocation fail, which is the one for the heap object itself; the open after it
  // succeeds again.
  app.FailAt(1);
  EXPECT_EQ(tts_kx_heap_cb_Open(&table, app.Handle(), &heap), 0x80b0200au);
  EXPECT_EQ(heap, nullptr);
  ASSERT_EQ(tts_kx_heap_cb_Open(&table, app.Handle(), &heap), 0u);
  // The heap object is itself a block taken from the application, and closing it gives that block
  // back.
  EXPECT_EQ(app.LiveBlocks(), 1u);
  EXPECT_EQ(tts_kx_heap_cb_Close(heap), 0u);
  EXPECT_EQ(tts_kx_heap_cb_Close(nullptr), 0x80b02007u);
  EXPECT_EQ(app.LiveBlocks(), 0u);
}

TEST_F(HeapFixture, NullAndSizeZeroRules) {
  // Counted before the refused requests and compared after them, since a null result alone would
  // not show whether the application had been asked.
  long calls = app.AllocCalls();
  EXPECT_EQ(tts_kx_heap_Alloc(nullptr, 10), nullptr);
  EXPECT_EQ(tts_kx_heap_Alloc(heap, 0), nullptr);
  EXPECT_EQ(tts_kx_heap_Calloc(heap, 0, 8), nullptr);
  EXPECT_EQ(tts_kx_heap_Calloc(heap, 8, 0), nullptr);
  EXPECT_EQ(tts_kx_heap_Calloc(nullptr, 1, 8), nullptr);
  EXPECT_EQ(tts_kx_heap_Realloc(nullptr, nullptr, 8), nullptr);
  EXPECT_EQ(app.AllocCalls(), calls) << "size-0 and null-object requests must not reach the application";

  // Realloc of a null block is a fresh block.
  auto *p = static_cast<char *>(tts_kx_heap_Realloc(heap, nullptr, 40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(app.SizeOf(p), 40u);
  std::memset(p, 'x', 40);
  // Realloc to size 0 returns null and leaves the block valid.
  EXPECT_EQ(tts_kx_heap_Realloc(heap, p, 0), nullptr);
  EXPECT_TRUE(app.IsLive(p));
  // Growing from 40 to 80 bytes must keep the old content, so index 39 is the last byte to
  // compare. The block may have moved, so p must not be used after this.
  auto *q = static_cast<char *>(tts_kx_heap_Realloc(heap, p, 80));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[39], 'x');
  tts_kx_heap_Free(heap, q);
  tts_kx_heap_Free(heap, nullptr);
  tts_kx_heap_Free(nullptr, q);  // ignored, not a double free

  auto *z = static_cast<unsigned char *>(tts_kx_heap_Calloc(heap, 4, 8));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0);
  tts_kx_heap_Free(heap, z);
}

TEST_F(HeapFixture, OptionalEntriesAreNotSupported) {
  size_t a = 0, b = 0;
  // These entries report that they are not supported, with a code different from the one for bad
  // arguments.
  EXPECT_EQ(tts_kx_heap_SetLog(heap, nullptr, nullptr), 0x80b02001u);
  EXPECT_EQ(tts_kx_heap_SetSizeTracking(heap, 1), 0x80b02001u);
  EXPECT_EQ(tts_kx_heap_GetSize(heap, &a, &b), 0x80b02001u);
  // The argument check comes first: a null output gives the bad-argument code although the call is
  // unsupported anyway.
  EXPECT_EQ(tts_kx_heap_GetSize(heap, nullptr, &b), 0x80b02007u);
  EXPECT_EQ(tts_kx_heap_GetSize(heap, &a, nullptr), 0x80b02007u);
  EXPECT_EQ(tts_kx_heap_SetLog(nullptr, nullptr, nullptr), 0x80b02007u);
}

TEST_F(HeapFixture, LocksWithoutTableDoNothing) {
  KX_CRITSEC_INTERFACE empty{};
  KxLockClass *cls = nullptr;
  // A null table pointer is an error, while a table with empty entries is accepted and yields
  // locks that do nothing.
  EXPECT_EQ(tts_kx_critsec_cb_ClassOpen(heap, app.Handle(), nullptr, nullptr, &cls), 0x81402007u);
  ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap, app.Handle(), &empty, nullptr, &cls), 0u);
  KxLock *lock = nullptr;
  ASSERT_EQ(tts_kx_critsec_ObjOpen(cls, heap, &lock), 0u);
  // No handle was obtained, and Enter and Leave still report success, so callers need no separate
  // path for running without locks.
  EXPECT_EQ(lock->hCritSec, nullptr);
  EXPECT_EQ(tts_kx_critsec_Enter(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_Enter(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_Leave(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_Leave(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_Enter(nullptr), 0x81402007u);
  EXPECT_EQ(tts_kx_critsec_ObjClose(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_cb_ClassClose(&cls), 0u);
  EXPECT_EQ(cls, nullptr);
  // The first close set the class pointer to null, so a second close is refused instead of freeing
  // twice.
  EXPECT_EQ(tts_kx_critsec_cb_ClassClose(&cls), 0x81402007u);
  EXPECT_EQ(tts_kx_critsec_cb_ClassClose(nullptr), 0x81402007u);
}

TEST_F(HeapFixture, LocksForwardToTheApplication) {
  TestCritSec cs;
  KxLockClass *cls = nullptr;
  ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap, app.Handle(), cs.Interface(), cs.ClassHandle(), &cls), 0u);
  KxLock *lock = nullptr;
  ASSERT_EQ(tts_kx_critsec_ObjOpen(cls, heap, &lock), 0u);
  EXPECT_EQ(cs.Opens(), 1);
  EXPECT_EQ(tts_kx_critsec_Enter(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_Enter(lock), 0u);  // nested
  // Nested entries are passed on one by one, not merged, so the application must supply a lock
  // that can be entered again.
  EXPECT_EQ(cs.Depth(), 2);
  EXPECT_EQ(tts_kx_critsec_Leave(lock), 0u);
  EXPECT_EQ(tts_kx_critsec_Leave(lock), 0u);

  // A failing application close keeps the object; a later close frees it.
  cs.FailClose(true);
  EXPECT_NE(tts_kx_critsec_ObjClose(lock), 0u);
  cs.FailClose(false);
  EXPECT_EQ(tts_kx_critsec_ObjClose(lock), 0u);
  // Two closes were tried, but the failed one does not count.
  EXPECT_EQ(cs.Closes(), 1);

  // A failing application open frees the object and nulls the out-pointer.
  cs.FailOpenAt(1);
  lock = reinterpret_cast<KxLock *>(1);
  EXPECT_EQ(tts_kx_critsec_ObjOpen(cls, heap, &lock), 0x8140200au);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(tts_kx_critsec_cb_ClassClose(&cls), 0u);
  EXPECT_EQ(app.LiveBlocks(), 1u);  // only the heap object itself
}

TEST_F(HeapFixture, LockOpensSurviveEveryFailedAllocation) {
  TestCritSec cs;
  // Each step undoes what was opened before it and returns the first error, so a failure at any
  // allocation leaves no block for the sweep to find.
  kxtest::FaultSweep([&](TestHeap &h) -> TAMR_ERROR {
    KxHeapTable t{};
    tts_kx_heap_TableFromInterface(h.Interface(), &t);
    KxHeap *hp = nullptr;
    TAMR_ERROR e = tts_kx_heap_cb_Open(&t, h.Handle(), &hp);
    if (e) return e;
    KxLockClass *cls = nullptr;
    e = tts_kx_critsec_cb_ClassOpen(hp, h.Handle(), cs.Interface(), cs.ClassHandle(), &cls);
    if (e == 0) {
      KxLock *lock = nullptr;
      e = tts_kx_critsec_ObjOpen(cls, hp, &lock);
      if (e == 0) tts_kx_critsec_ObjClose(lock);
      tts_kx_critsec_cb_ClassClose(&cls);
    }
    tts_kx_heap_cb_Close(hp);
    return e;
  });
}

TEST(Counters, ReturnTheValueBeforeTheChange) {
  TAMR_U32 v = 1;
  // The old value is returned, so whoever gets 1 from the decrement knows that the count has just
  // reached 0.
  EXPECT_EQ(tts_kx_atomic_decrement(&v), 1u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(tts_kx_atomic_increment(&v), 0u);
  EXPECT_EQ(tts_kx_atomic_increment(&v), 1u);
  EXPECT_EQ(v, 2u);
}

namespace {

// The layout sequence an archive writer runs: a counting pass, then the same
// sequence over a buffer of the counted size.
int LayOut(KxMemBlock *b, void **ptrs) {
  // The sizes and alignments are used in pairs. The mix includes odd sizes, requests without
  // alignment and one of size 0.
  const TAMR_U32 sizes[] = {3, 17, 1, 8, 5, 0, 12};
  const TAMR_U32 aligns[] = {4, 1, 4, 4, 1, 4, 4};
  for (int i = 0; i < 7; ++i) {
    // Aligning comes before allocating, so the padding lies in front of the block it serves.
    if (int r = tts_kx_srvspi_MemblockAlign(b, aligns[i])) return r;
    if (int r = tts_kx_srvspi_MemblockAlloc(b, sizes[i], &ptrs[i])) return r;
  }
  return 0;
}

}  // namespace

TEST(MemBlock, CountingPassEqualsLayingOutPass) {
  KxMemBlock counting;
  void *ptrs[7];
  // Size 0 with a null buffer selects counting: requests succeed with null pointers while the used
  // size still grows.
  ASSERT_EQ(tts_kx_srvspi_MemblockInit(&counting, 0, nullptr), 0);
  ASSERT_EQ(LayOut(&counting, ptrs), 0);
  for (void *p : ptrs) EXPECT_EQ(p, nullptr);
  TAMR_U32 needed = 0;
  ASSERT_EQ(tts_kx_srvspi_MemblockGetUsed(&counting, &needed), 0);
  EXPECT_EQ(needed, 52u);  // 3, +17 = 20, ->20 +1 = 21, ->24 +8 = 32, +5 = 37, ->40, ->40 +12 = 52

  std::vector<unsigned char> buf(needed);
  KxMemBlock real;
  ASSERT_EQ(tts_kx_srvspi_MemblockInit(&real, needed, buf.data()), 0);
  ASSERT_EQ(LayOut(&real, ptrs), 0);
  TAMR_U32 used = 0;
  tts_kx_srvspi_MemblockGetUsed(&real, &used);
  EXPECT_EQ(used, needed);
  void *begin = nullptr;
  tts_kx_srvspi_MemblockGetBegin(&real, &begin);
  EXPECT_EQ(begin, buf.data());
  EXPECT_EQ(ptrs[0], buf.data());
  EXPECT_EQ(ptrs[1], buf.data() + 3);
  // The empty request before it also sits at offset 40 and takes no space.
  EXPECT_EQ(ptrs[6], buf.data() + 40);

  // One byte short: the last request fails and the block is spent.
  KxMemBlock small;
  // With 51 bytes the last request would need 40 + 12 = 52.
  tts_kx_srvspi_MemblockInit(&small, needed - 1, buf.data());
  EXPECT_EQ(LayOut(&small, ptrs), 3);
}

TEST(MemBlock, BoundsAndArguments) {
  unsigned char buf[8];
  KxMemBlock b;
  EXPECT_EQ(tts_kx_srvspi_MemblockInit(nullptr, 8, buf), 3);
  tts_kx_srvspi_MemblockInit(&b, 8, buf);
  void *p = nullptr;
  EXPECT_EQ(tts_kx_srvspi_MemblockAlloc(&b, 7, &p), 0);
  EXPECT_EQ(tts_kx_srvspi_MemblockAlign(&b, 4), 0);  // 8 does not exceed the size
  // Rounding 8 up to 16 would pass the size of 8.
  EXPECT_EQ(tts_kx_srvspi_MemblockAlign(&b, 16), 3);
  TAMR_U32 used = 0;
  tts_kx_srvspi_MemblockGetUsed(&b, &used);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(tts_kx_srvspi_MemblockAlign(&b, 0), 3);
  // Reading 0 bytes is allowed at the very end and gives the position just past the buffer; asking
  // for 1 byte fails and sets the pointer to null.
  EXPECT_EQ(tts_kx_srvspi_MemblockRead(&b, 0, &p), 0);
  EXPECT_EQ(p, buf + 8);
  EXPECT_EQ(tts_kx_srvspi_MemblockRead(&b, 1, &p), 3);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tts_kx_srvspi_MemblockGetUsed(&b, nullptr), 3);
  EXPECT_EQ(tts_kx_srvspi_MemblockGetBegin(nullptr, &p), 3);
}
