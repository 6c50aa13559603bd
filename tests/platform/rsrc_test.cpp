// Safe handles and resource records: resolution, the null record, open and close.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "test_heap.h"

namespace {

// Pairs any pointer with any check word and validates nothing, so the tests can forge handles
// whose two halves do not belong together.
KX_HSAFE Handle(void *p, TAMR_U32 check) {
  KX_HSAFE h;
  h.pHandleData = p;
  h.u32Check = check;
  return h;
}

// Looks at the eight service pointers and at each broker slot, but not at u16Check, which is 7777
// even in the null record.
bool IsAllNullServices(const RsrcRecord &r) {
  if (r.pHeap || r.pCritSecClass || r.pBroker || r.pLog || r.pParamc || r.pObjc || r.pReserved || r.pDataClass)
    return false;
  for (auto slot : r.brokerInterface)
    if (slot) return false;
  return true;
}

}  // namespace

TEST(SafeHandle, CheckAndEquality) {
  int x = 0;
  // Each row gives a handle, the check word the caller expects and whether the pointer may be
  // null. A null pointer passes when pointerRequired is 0, but a wrong check word fails even then,
  // as the last row shows with 0 against 56663.
  struct Case {
    KX_HSAFE h;
    TAMR_U32 expected;
    int pointerRequired;
    TAMR_ERROR result;
  } cases[] = {
      {Handle(&x, 56663), 56663, 1, 0},
      {Handle(nullptr, 56663), 56663, 0, 0},
      {Handle(nullptr, 56663), 56663, 1, 0x81706008u},
      {Handle(&x, 56664), 56663, 1, 0x81706008u},
      {Handle(&x, 0), 56663, 0, 0x81706008u},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tts_kx_safeh_HandleCheck(c.h, c.expected, c.pointerRequired), c.result)
        << c.h.u32Check << " " << c.pointerRequired;
  }
  // Equality needs both halves to match: the same pointer with 5 and 6 differs, and so does the
  // same word with another pointer.
  EXPECT_FALSE(tts_kx_safeh_HandlesEqual(Handle(&x, 5), Handle(&x, 6)));
  EXPECT_FALSE(tts_kx_safeh_HandlesEqual(Handle(&x, 5), Handle(nullptr, 5)));
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(Handle(&x, 5), Handle(&x, 5)));
  KX_HSAFE n = tts_kx_safeh_GetNullHandle();
  EXPECT_EQ(n.pHandleData, nullptr);
  EXPECT_EQ(n.u32Check, 0u);
}

TEST(Rsrc, NullRecordHasEveryServiceAbsentAndHarmless) {
  EXPECT_EQ(tts_kx_g_NullResource.u16Check, 7777);
  EXPECT_TRUE(IsAllNullServices(tts_kx_g_NullResource));

  // Starts at a junk address so that the comparison below proves the call stored a new pointer. It
  // must not be followed before then.
  RsrcRecord *rec = reinterpret_cast<RsrcRecord *>(0x1);
  // The null handle resolves with result 0, whereas a bad handle gives the same record together
  // with an error.
  EXPECT_EQ(tts_kx_InitRsrcFunction(tts_kx_safeh_GetNullHandle(), &rec), 0u);
  ASSERT_EQ(rec, &tts_kx_g_NullResource);
  // Heap requests on the absent heap answer null; freeing through it is a no-op.
  EXPECT_EQ(tts_kx_heap_Alloc(rec->pHeap, 16), nullptr);
  EXPECT_EQ(tts_kx_heap_Calloc(rec->pHeap, 1, 16), nullptr);
  // The address passed is that of a local variable, not of a heap block, so this line relies on
  // the free doing nothing.
  tts_kx_heap_Free(rec->pHeap, &rec);
  KxLock *lock = nullptr;
  EXPECT_TRUE(tts_kx_err_Failed(tts_kx_critsec_ObjOpen(rec->pCritSecClass, rec->pHeap, &lock)));
  EXPECT_EQ(lock, nullptr);
}

TEST(Rsrc, BadHandlesResolveToTheNullRecord) {
  // A real open record supplies a valid pointer, so that two of the rows below are wrong in the
  // check word alone.
  kxtest::TestHeap heap;
  KX_HRESOURCE good;
  ASSERT_EQ(tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &good), 0u);

  // Foreign memory whose first 16 bits are not 7777 (as a freed record would be).
  alignas(RsrcRecord) unsigned char foreign[sizeof(RsrcRecord)] = {};
  TAMR_U16 wrong = 7776;
  std::memcpy(foreign, &wrong, sizeof wrong);

  struct Case {
    const char *what;
    KX_HRESOURCE h;
  } cases[] = {
      {"null pointer, right check word", Handle(nullptr, 7777)},
      {"right pointer, other check word", Handle(good.pHandleData, 7778)},
      {"right pointer, check word 0", Handle(good.pHandleData, 0)},
      {"null pointer, other check word", Handle(nullptr, 12)},
      {"record not marked 7777", Handle(foreign, 7777)},
  };
  // Even on an error the caller gets a record it can read, never a stale or null pointer. Close
  // refuses the same handles with the same code.
  for (const Case &c : cases) {
    RsrcRecord *rec = nullptr;
    EXPECT_EQ(tts_kx_InitRsrcFunction(c.h, &rec), 0x81602008u) << c.what;
    EXPECT_EQ(rec, &tts_kx_g_NullResource) << c.what;
    EXPECT_EQ(tts_kx_rsrc_Close(c.h), 0x81602008u) << c.what;
  }
  EXPECT_EQ(tts_kx_InitRsrcFunction(good, nullptr), 0x81602006u);
  // This still succeeds, which shows that the refused closes on the same pointer, with words 7778
  // and 0, left the record open.
  EXPECT_EQ(tts_kx_rsrc_Close(good), 0u);
}

TEST(Rsrc, OpenResolveClose) {
  kxtest::TestHeap heap;
  KxLockClass lockClass{};
  // These small addresses are only stored and compared. Open and Close must not follow them.
  auto *broker = reinterpret_cast<KxBroker *>(0x10);
  auto *log = reinterpret_cast<KxLog *>(0x20);
  KX_HRESOURCE h;
  ASSERT_EQ(tts_kx_rsrc_Open(heap.Engine(), &lockClass, broker, log, &h), 0u);
  EXPECT_EQ(h.u32Check, 7777u);
  EXPECT_TRUE(heap.IsLive(h.pHandleData));

  RsrcRecord *rec = nullptr;
  ASSERT_EQ(tts_kx_InitRsrcFunction(h, &rec), 0u);
  ASSERT_EQ(rec, h.pHandleData);
  EXPECT_EQ(rec->u16Check, 7777);
  EXPECT_EQ(rec->pHeap, heap.Engine());
  EXPECT_EQ(rec->pCritSecClass, &lockClass);
  EXPECT_EQ(rec->pBroker, broker);
  EXPECT_EQ(rec->pLog, log);
  EXPECT_EQ(rec->pParamc, nullptr);
  EXPECT_EQ(rec->pObjc, nullptr);
  EXPECT_EQ(rec->pReserved, nullptr);
  EXPECT_EQ(rec->pDataClass, nullptr);
  for (auto slot : rec->brokerInterface) EXPECT_EQ(slot, nullptr);

  // Counted after the open, so the difference of one is the work of Close alone: the record is a
  // single block.
  long frees = heap.FreeCalls();
  EXPECT_EQ(tts_kx_rsrc_Close(h), 0u);
  EXPECT_EQ(heap.FreeCalls(), frees + 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Rsrc, OpenErrors) {
  // Heap and output are both null here, and the missing output decides the code. With an output
  // given, the missing heap yields 0x8160200a instead, as the last check shows.
  EXPECT_EQ(tts_kx_rsrc_Open(nullptr, nullptr, nullptr, nullptr, nullptr), 0x81602006u);
  kxtest::FaultSweep([](kxtest::TestHeap &heap) {
    // Starts as a non-null handle, so finding the null handle after a failure proves that Open
    // overwrote it.
    KX_HRESOURCE h = Handle(&heap, 99);
    TAMR_ERROR e = tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &h);
    if (e != 0) {
      EXPECT_EQ(e, 0x8160200au);
      EXPECT_TRUE(tts_kx_safeh_HandlesEqual(h, tts_kx_safeh_GetNullHandle()));
      return e;
    }
    return tts_kx_rsrc_Close(h);
  });
  // Without a heap there is no memory.
  KX_HRESOURCE h;
  EXPECT_EQ(tts_kx_rsrc_Open(nullptr, nullptr, nullptr, nullptr, &h), 0x8160200au);
}

// Closing the null handle must not zero or free the read-only null record.
TEST(Rsrc, ClosingTheNullRecordFreesAndWritesNothing) {
  kxtest::TestHeap heap;
  unsigned char before[sizeof(RsrcRecord)];
  // A byte copy taken before the closes lets the comparison catch a change in any field, not just
  // in the check word.
  std::memcpy(before, &tts_kx_g_NullResource, sizeof before);
  EXPECT_EQ(tts_kx_rsrc_Close(tts_kx_safeh_GetNullHandle()), 0u);
  // A handle that names the null record itself resolves to it as well.
  EXPECT_EQ(tts_kx_rsrc_Close(Handle(const_cast<RsrcRecord *>(&tts_kx_g_NullResource), 7777)), 0u);
  EXPECT_EQ(std::memcmp(before, &tts_kx_g_NullResource, sizeof before), 0);
  EXPECT_EQ(heap.FreeCalls(), 0);
  EXPECT_EQ(heap.AllocCalls(), 0);
}

TEST(RsrcDeathTest, NullRecordIsReadOnly) {
  // This style runs the dying statement in a freshly started copy of the test program, which
  // avoids forking a process that has threads. The store goes through a volatile pointer so that
  // the compiler cannot drop it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        volatile TAMR_U16 *check = const_cast<volatile TAMR_U16 *>(&tts_kx_g_NullResource.u16Check);
        *check = 0;
      },
      "");
}
