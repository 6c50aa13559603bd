// The prompt layer's aligned reader and string helpers; the domain record
// and the chunk list.
#include <gtest/gtest.h>

#include <cstring>

#include "apdb_env.h"
#include "frontend/prompts/domain.h"
#include "frontend/prompts/domain_mngr_utils.h"

namespace {

// Exercises the aligned 32-bit reader, the string helpers, the domain record with its prompt
// databases, and the chunk list, mostly by comparing return codes and the state left behind. Tests
// that allocate run over a TestHeap, whose FailAt picks the allocation that fails and which
// reports leaks, so ownership is checked by closing or freeing things rather than by a separate
// assertion. A database belongs to the domain record once it has been added; one that was refused
// stays with the test.
TEST(PromptUtils, GetU32AlignsAndStopsAtTheEnd) {
  unsigned char block[12];
  for (int i = 0; i < 12; ++i) block[i] = (unsigned char)i;
  struct Case {
    TAMR_U32 start;
    TAMR_ERROR rc;
    TAMR_U32 position;
    TAMR_U32 value;
  };
  // The position is rounded up to a multiple of 4 before the read. From 5 it becomes 8, bytes 8 to
  // 11 give 0x0b0a0908 with the lowest byte first, and 12 is left. From 9 it becomes 12, which is
  // the end: the read fails and out stays 0, but the position still ends at 12.
  const Case cases[] = {{0, 0, 4, 0x03020100}, {5, 0, 12, 0x0b0a0908}, {8, 0, 12, 0x0b0a0908},
                        {9, 0x88e02009, 12, 0}, {12, 0x88e02009, 12, 0}};
  for (const Case &c : cases) {
    TAMR_U32 pos = c.start, out = 0;
    EXPECT_EQ(tts_kx_domain_mngr_utils_GetU32(block, 12, &pos, &out), c.rc) << c.start;
    EXPECT_EQ(pos, c.position) << c.start;
    EXPECT_EQ(out, c.value) << c.start;
  }
  TAMR_U32 pos = 1;
  EXPECT_EQ(tts_kx_domain_mngr_utils_GetU32(block, 12, &pos, nullptr), 0u);  // out may be absent
  EXPECT_EQ(pos, 8u);
  // 0xfffffffd plus 3 is 0x100000000, which is 0 in 32 bits; a reader that only added and masked
  // would succeed at offset 0.
  pos = 0xfffffffdu;  // rounding past 32 bits must not wrap into the block
  EXPECT_EQ(tts_kx_domain_mngr_utils_GetU32(block, 12, &pos, nullptr), 0x88e02009u);
}

TEST(PromptUtils, CopyAndDuplicate) {
  // Filled with no NUL, so the string comparison below holds only if the copy writes its own
  // terminator. The size 4 includes it: three letters fit, and the cut is not an error.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(tts_kx_domain_mngr_utils_CopyString(buf, "weathe", 4), 0u);
  EXPECT_STREQ(buf, "wea");
  EXPECT_EQ(tts_kx_domain_mngr_utils_CopyString(nullptr, "a", 4), 0x88e02007u);
  EXPECT_EQ(tts_kx_domain_mngr_utils_CopyString(buf, nullptr, 4), 0x88e02007u);

  kxtest::TestHeap heap;
  char *copy = nullptr;
  EXPECT_EQ(tts_kx_domain_mngr_utils_DuplicateString(heap.Engine(), "domain", &copy), 0u);
  EXPECT_STREQ(copy, "domain");
  tts_kx_heap_Free(heap.Engine(), copy);
  // The next allocation fails. copy still holds the pointer just freed, so the null check below
  // shows that a failed duplicate clears its output.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_domain_mngr_utils_DuplicateString(heap.Engine(), "domain", &copy), 0x88e0200au);
  EXPECT_EQ(copy, nullptr);
}

TEST(PromptUtils, ListContainsWholeItemsOnly) {
  struct Case {
    const char *list, *item;
    int found;
  };
  // An item counts only when both its ends lie at a separator or at an end of the list. In
  // "TIMES|TIME" the first hit is followed by S, so the search has to go on to the second one.
  const Case cases[] = {{"PHONE|TIME", "TIME", 1}, {"PHONETIME|X", "TIME", 0}, {"TIMES|TIME", "TIME", 1},
                        {"TIME|PHONE", "TIME", 1}, {"A|TIME|B", "TIME", 1},     {"ATIMEB", "TIME", 0},
                        {"", "TIME", 0},           {"TIME", "", 0},            {nullptr, "TIME", 0},
                        {"TIME", nullptr, 0},      {"*", "*", 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(tts_kx_domain_mngr_utils_ListContainsString(c.list, c.item), c.found)
        << (c.list ? c.list : "null") << " / " << (c.item ? c.item : "null");
  }
}

TEST(DomainRecord, RefusesASecondDatabaseOfTheSameName) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  const std::string bytes = kxtools::ApdbBuild(aptest::PromptSpec());
  files.Add("apdb/one", bytes);
  aptest::Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  domain d{};
  ASSERT_EQ(tts_kx_domain_ObjOpen(nullptr, env.owner.hRsrc, 285, &d), 0u);
  activeprompt_db *a = nullptr, *b = nullptr, *m1 = nullptr, *m2 = nullptr;
  ASSERT_EQ(env.OpenBroker("apdb/one", &a), 0u);
  ASSERT_EQ(env.OpenBroker("apdb/one", &b), 0u);
  EXPECT_EQ(tts_kx_domain_checkIfPresent(&d, a), 0u);
  EXPECT_EQ(tts_kx_domain_AddActivePromptDb(&d, a), 0u);
  EXPECT_EQ(tts_kx_domain_checkIfPresent(&d, b), 0x88e02013u);
  // b was refused and never added, so the record will not close it.
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(b), 0u);

  // Unnamed databases: their name field is emptied to stand for "no name".
  ASSERT_EQ(env.OpenMemory(bytes, &m1), 0u);
  ASSERT_EQ(env.OpenMemory(bytes, &m2), 0u);
  m1->pName[0] = 0;
  m2->pName[0] = 0;
  EXPECT_EQ(tts_kx_domain_checkIfPresent(&d, m1), 0u);
  EXPECT_EQ(tts_kx_domain_AddActivePromptDb(&d, m1), 0u);
  // m1, already in the record, has an empty name too; two empty names do not count as the same
  // name.
  EXPECT_EQ(tts_kx_domain_checkIfPresent(&d, m2), 0u);
  EXPECT_EQ(tts_kx_domain_AddActivePromptDb(&d, m2), 0u);
  // a, m1 and m2.
  EXPECT_EQ(tts_kx_vector_GetSize(d.pDatabases), 3u);

  EXPECT_EQ(tts_kx_domain_GetConsulted(&d), 0u);
  EXPECT_EQ(tts_kx_domain_SetConsulted(&d, 1), 0u);
  EXPECT_EQ(tts_kx_domain_GetConsulted(&d), 1u);
  // A null record reads as not consulted, while the setter reports it as an error.
  EXPECT_EQ(tts_kx_domain_GetConsulted(nullptr), 0u);
  EXPECT_EQ(tts_kx_domain_SetConsulted(nullptr, 1), 0x88e02007u);
  EXPECT_EQ(tts_kx_domain_checkIfPresent(nullptr, a), 0x88e02007u);
  EXPECT_EQ(tts_kx_domain_AddActivePromptDb(nullptr, a), 0x88e02007u);
  // Closing the record closes every database in it (the heap check shows it).
  EXPECT_EQ(tts_kx_domain_ObjClose(&d), 0u);
  EXPECT_EQ(tts_kx_domain_ObjClose(nullptr), 0x88e02007u);
}

TEST(DomainRecord, OpenFailsCleanlyWithoutMemory) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  aptest::Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  // Each round fails a later allocation of the open. The first round that succeeds has n past the
  // last allocation, and that ends the loop.
  for (long n = 1;; ++n) {
    domain d{};
    heap.FailAt(n);
    const TAMR_ERROR rc = tts_kx_domain_ObjOpen(nullptr, env.owner.hRsrc, 285, &d);
    heap.FailAt(0);
    if (rc == 0) {
      EXPECT_EQ(tts_kx_domain_ObjClose(&d), 0u);
      break;
    }
    EXPECT_EQ(rc, 0x88e0200au);
    EXPECT_EQ(d.pDatabases, nullptr);
    EXPECT_NE(env.log.FindPublic(47000), nullptr);
  }
}

TEST(ChunkList, NewUpdateAndFreeAChain) {
  kxtest::TestHeap heap;
  KxHeap *h = heap.Engine();
  CILE *head = tts_kx_CILE_New(h, 1, 0, 10);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->u32Active, 1u);
  EXPECT_EQ(head->u32Begin, 0u);
  EXPECT_EQ(head->u32Length, 10u);
  EXPECT_EQ(head->pNext, nullptr);
  // A new item has no successor, so the caller links the chain.
  head->pNext = tts_kx_CILE_New(h, 0, 10, 5);
  ASSERT_NE(head->pNext, nullptr);
  head->pNext->pNext = tts_kx_CILE_New(h, 1, 15, 7);
  // Rewrites the three values of the middle item in place, from 0, 10, 5 to 1, 11, 4.
  EXPECT_EQ(tts_kx_CI_Update(h, head->pNext, 1, 11, 4), 0u);
  EXPECT_EQ(head->pNext->u32Active, 1u);
  EXPECT_EQ(head->pNext->u32Begin, 11u);
  EXPECT_EQ(head->pNext->u32Length, 4u);
  EXPECT_NE(head->pNext->pNext, nullptr);  // the link stays
  // Freeing the head frees the whole chain: the test heap reports leaks.
  tts_kx_CILE_Free(head, h);
  tts_kx_CILE_Free(nullptr, h);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_CILE_New(h, 1, 0, 1), nullptr);
}

}  // namespace
