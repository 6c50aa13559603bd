// The sentence arena: memory from a few parent blocks, kept across resets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/arena.h"
#include "test_heap.h"

using kxtest::TestHeap;

namespace {

struct ArenaFixture : ::testing::Test {
  TestHeap parent;
  KxArena arena;
  KxHeap *heap = &arena.heap;
  void SetUp() override { tts_kx_arena_Init(&arena, parent.Engine(), 1024); }
  void TearDown() override {
    tts_kx_arena_Release(&arena);
    EXPECT_EQ(parent.LiveBytes(), 0u);
  }
  // Many small records, as a sentence makes them.
  void Sentence(int records) {
    for (int i = 0; i < records; ++i) {
      auto *p = static_cast<char *>(tts_kx_heap_Alloc(heap, 40 + i % 7));
      ASSERT_NE(p, nullptr);
      std::memset(p, i, 40 + i % 7);
    }
  }
};

}  // namespace

TEST_F(ArenaFixture, AfterTheFirstRoundAResetRoundCallsTheParentNoMore) {
  Sentence(500);  // several blocks
  const long grown = parent.AllocCalls();
  EXPECT_GT(grown, 1);
  tts_kx_arena_Reset(&arena);  // merged into one block
  const long merged = parent.AllocCalls();
  for (int round = 0; round < 5; ++round) {
    Sentence(500);
    tts_kx_arena_Reset(&arena);
  }
  EXPECT_EQ(parent.AllocCalls(), merged);
}

TEST_F(ArenaFixture, BlocksAreAlignedAndDoNotOverlap) {
  char *a = static_cast<char *>(tts_kx_heap_Alloc(heap, 3));
  char *b = static_cast<char *>(tts_kx_heap_Calloc(heap, 5, 7));
  char *c = static_cast<char *>(tts_kx_heap_Alloc(heap, 2000));  // larger than a block
  ASSERT_TRUE(a && b && c);
  for (char *p : {a, b, c}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(a, 'a', 3);
  std::memset(c, 'c', 2000);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(std::memcmp(a, "aaa", 3), 0);
}

TEST_F(ArenaFixture, ReallocKeepsTheContentsInPlaceOrMoved) {
  char *a = static_cast<char *>(tts_kx_heap_Alloc(heap, 10));
  std::memcpy(a, "0123456789", 10);
  // The newest block grows in place.
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, a, 100));
  EXPECT_EQ(grown, a);
  char *b = static_cast<char *>(tts_kx_heap_Alloc(heap, 8));
  std::memcpy(b, "bbbbbbbb", 8);
  // An older one moves, and the newer one is untouched.
  char *moved = static_cast<char *>(tts_kx_heap_Realloc(heap, grown, 5000));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, grown);
  EXPECT_EQ(std::memcmp(moved, "0123456789", 10), 0);
  EXPECT_EQ(std::memcmp(b, "bbbbbbbb", 8), 0);
  // Shrinking keeps the prefix.
  char *small = static_cast<char *>(tts_kx_heap_Realloc(heap, moved, 4));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(std::memcmp(small, "0123", 4), 0);
}

TEST_F(ArenaFixture, FreeingTheNewestBlockGivesItsRoomBack) {
  char *a = static_cast<char *>(tts_kx_heap_Alloc(heap, 64));
  tts_kx_heap_Free(heap, a);
  EXPECT_EQ(tts_kx_heap_Alloc(heap, 64), a);
  ASSERT_NE(tts_kx_heap_Alloc(heap, 64), nullptr);
  tts_kx_heap_Free(heap, a);  // not the newest: kept
  EXPECT_NE(tts_kx_heap_Alloc(heap, 64), a);
}

TEST_F(ArenaFixture, AParentFailureIsANullBlockAndTheArenaStaysUsable) {
  char *a = static_cast<char *>(tts_kx_heap_Alloc(heap, 16));
  ASSERT_NE(a, nullptr);
  std::memcpy(a, "kept", 5);
  parent.FailFrom(1);
  EXPECT_EQ(tts_kx_heap_Alloc(heap, 4096), nullptr);
  EXPECT_EQ(tts_kx_heap_Realloc(heap, a, 4096), nullptr);
  EXPECT_STREQ(a, "kept");
  EXPECT_EQ(tts_kx_heap_Calloc(heap, SIZE_MAX / 2, 4), nullptr);
  // The merge after a multi-block round may fail too: the next round
  // starts from nothing.
  parent.FailFrom(0);
  Sentence(100);
  parent.FailFrom(1);
  tts_kx_arena_Reset(&arena);
  parent.FailFrom(0);
  Sentence(10);
}
