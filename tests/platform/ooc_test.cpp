// Tests of the object model: class records and interface blocks, reference
// counting and destruction, the allocator, PelixObject and NullLogger.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ooc.h"
#include "test_heap.h"

namespace {

// A class on RefCounted whose destructor counts its calls and can refuse.
struct Probe {
  // Has to stay the first member: ProbeDes casts the object pointer to Probe and hands the same
  // pointer to tts_kx_RefCounted_Des, so both views must start at one address.
  RefCounted rc;
  // Points outside the object, so the tests can still read the count after the Probe itself has
  // been freed.
  int *desCalls;
  int desResult;
};

// Counts the call before it decides, so a refused attempt is counted too. Only when desResult is 0
// does the base destructor run and supply the result.
int ProbeDes(void *obj) {
  auto *p = static_cast<Probe *>(obj);
  ++*p->desCalls;
  if (p->desResult != 0) return p->desResult;
  return tts_kx_RefCounted_Des(obj);
}

// Instance size, parent getter and destructor, then the three counting functions. ProbeDes is the
// only entry that differs from plain RefCounted behaviour, so what the tests see comes from the
// real counting code.
const RefCountedClass probeClass = {
    {sizeof(Probe), tts_kx_GetRefCountedClass, ProbeDes},
    tts_kx_RefCounted_IncRefCount,
    tts_kx_RefCounted_DecRefCount,
    tts_kx_RefCounted_GetRefCount,
};

// Builds a Probe with a count of 1. The class pointer is set after the base constructor has run,
// so that the record left in the object is Probe's and a release reaches ProbeDes. The owner is
// not set here; a test that allocated the Probe sets it itself.
void ConProbe(Probe *p, int *desCalls, int desResult) {
  tts_kx_RefCounted_Con(&p->rc, 1);
  p->rc.object.cls = &probeClass.object;
  p->desCalls = desCalls;
  p->desResult = desResult;
}

// A logger whose release always fails, to show SetLogger changes nothing then.
struct StubbornLogger {
  RefCounted rc;
  const ILogger *logger;
};

// Fails without touching the count, and stands in both the class record and the logger block, so a
// release fails whichever way it is made.
int StubbornDec(void *) { return KX_OOC_CALLBACK; }

// One constant holds the class record and the logger block. The two list their counting functions
// in opposite order: the class record has increment before decrement, the block has decrement
// before increment. The last entry of the block is the offset that leads from the logger pointer
// back to the start of the object.
const struct {
  RefCountedClass rc;
  ILogger logger;
} stubbornClass = {
    {{sizeof(StubbornLogger), tts_kx_GetRefCountedClass, tts_kx_RefCounted_Des},
     tts_kx_RefCounted_IncRefCount,
     StubbornDec,
     tts_kx_RefCounted_GetRefCount},
    {tts_kx_NullLogger_LogBinaryData, tts_kx_NullLogger_LogTextArg0, tts_kx_NullLogger_LogTextArg1,
     tts_kx_NullLogger_LogTextArg2, tts_kx_NullLogger_LogTextArg3, tts_kx_NullLogger_LogTextArg4,
     tts_kx_NullLogger_LogTextArgVar, tts_kx_NullLogger_IsEnabled, StubbornDec, tts_kx_RefCounted_IncRefCount,
     offsetof(StubbornLogger, logger)},
};

// Gives each test its own heap and an allocator on top of it, so the tests can compare the number
// of live blocks with exact values. The heap is declared first because the allocator works on its
// engine and must not outlive it.
class OOCTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  kxtest::TestHeap heap;
  OOCAllocator alloc{};
};

TEST(OOCClasses, RecordsChainToTheirParentsAndSizeTheirInstances) {
  struct Row {
    const OOCClass *cls;
    const OOCClass *parent;
    uint64_t size;
  } rows[] = {
      {tts_kx_GetObjectClass(), nullptr, sizeof(Object)},
      {tts_kx_GetRefCountedClass(), tts_kx_GetObjectClass(), sizeof(RefCounted)},
      {tts_kx_GetPelixObjectClass(), tts_kx_GetRefCountedClass(), sizeof(PelixObject)},
      {tts_kx_GetNullLoggerClass(), tts_kx_GetRefCountedClass(), sizeof(NullLogger)},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.cls->instanceSize, r.size);
    // A class without a parent getter counts as having a null parent, which is what the row for
    // Object expects.
    EXPECT_EQ(r.cls->GetParentClass ? r.cls->GetParentClass() : nullptr, r.parent);
    EXPECT_NE(r.cls->Des, nullptr);
  }
  // Interface blocks name the offset of their pointer inside the instance.
  EXPECT_EQ(tts_kx___PelixObject.object.offset, offsetof(PelixObject, objectInterface));
  EXPECT_EQ(tts_kx___NullLogger.logger.offset, offsetof(NullLogger, loggerInterface));
  // The interface pointer follows the RefCounted base directly, with no padding or other field
  // between them.
  EXPECT_EQ(offsetof(PelixObject, objectInterface), sizeof(RefCounted));
  EXPECT_EQ(offsetof(NullLogger, loggerInterface), sizeof(RefCounted));
}

TEST(OOCClasses, IsKindOfFollowsTheParentChain) {
  PelixObject pelix;
  tts_kx_PelixObject_Con(&pelix);
  NullLogger logger;
  tts_kx_NullLogger_Con(&logger);
  Object plain;
  tts_kx_Object_Con(&plain);

  EXPECT_EQ(tts_kx_Object__IsKindOf(&pelix, tts_kx_GetPelixObjectClass()), 1);
  EXPECT_EQ(tts_kx_Object__IsKindOf(&pelix, tts_kx_GetRefCountedClass()), 1);
  EXPECT_EQ(tts_kx_Object__IsKindOf(&pelix, tts_kx_GetObjectClass()), 1);
  EXPECT_EQ(tts_kx_Object__IsKindOf(&pelix, tts_kx_GetNullLoggerClass()), 0);
  // Both classes descend from RefCounted, but a shared parent does not make one a kind of the
  // other.
  EXPECT_EQ(tts_kx_Object__IsKindOf(&logger, tts_kx_GetPelixObjectClass()), 0);
  EXPECT_EQ(tts_kx_Object__IsKindOf(&plain, tts_kx_GetRefCountedClass()), 0);
  // A null object is answered with 0, so callers need no check of their own.
  EXPECT_EQ(tts_kx_Object__IsKindOf(nullptr, tts_kx_GetObjectClass()), 0);
  EXPECT_EQ(tts_kx_PelixObject_Des(&pelix), 0);
}

TEST_F(OOCTest, DecRefCountFreesAPnewObjectAndOnlyDestroysAnInPlaceOne) {
  int desCalls = 0;
  int code = -1;
  auto *owned = tts_kx_OOC_AllocInstance<Probe>(&alloc, &code);
  ASSERT_NE(owned, nullptr);
  ConProbe(owned, &desCalls, 0);
  // The owner decides whether the last release also frees the memory. ConProbe leaves it alone, so
  // it is set here for the allocated Probe and not for the local one below.
  owned->rc.owner = &alloc;
  EXPECT_EQ(tts_kx_RefCounted_IncRefCount(owned), 1);  // the old count
  // The 0 is a status, not the remaining count: the count goes from 2 to 1 here and the destructor
  // is not called.
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(owned), 0);
  EXPECT_EQ(desCalls, 0);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(owned), 0);
  EXPECT_EQ(desCalls, 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  Probe local;
  ConProbe(&local, &desCalls, 0);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(&local), 0);
  EXPECT_EQ(desCalls, 2);
  // The last release destroys the object but leaves its count at 1; it is never written down to 0.
  EXPECT_EQ(local.rc.refCount, 1);
}

TEST_F(OOCTest, ARefusingDestructorKeepsTheObjectAlive) {
  int desCalls = 0;
  int code = -1;
  auto *owned = tts_kx_OOC_AllocInstance<Probe>(&alloc, &code);
  ASSERT_NE(owned, nullptr);
  ConProbe(owned, &desCalls, KX_OOC_STATE);
  owned->rc.owner = &alloc;
  // The refusal comes back unchanged, and the object keeps both its memory and its count of 1, so
  // the release can be tried again.
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(owned), KX_OOC_STATE);
  EXPECT_TRUE(heap.IsLive(owned));
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(owned), 1);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, owned), KX_OOC_STATE);
  EXPECT_TRUE(heap.IsLive(owned));
  owned->desResult = 0;
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, owned), 0);
  // One call from the release and two from the deletes: the two refused attempts count as well as
  // the one that succeeded.
  EXPECT_EQ(desCalls, 3);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, nullptr), 0);
}

TEST_F(OOCTest, AReleaseTooManyIsRefusedInsteadOfDestroyingTwice) {
  int desCalls = 0;
  Probe local;
  ConProbe(&local, &desCalls, 0);
  // Set by hand, because an ordinary last release leaves the count at 1 and would not lead to this
  // state.
  local.rc.refCount = 0;
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(&local), KX_OOC_STATE);
  EXPECT_EQ(local.rc.refCount, 0);
  EXPECT_EQ(desCalls, 0);
}

TEST_F(OOCTest, PnewRefCountedIsOwnedByItsAllocator) {
  RefCounted *rc = nullptr;
  ASSERT_EQ(tts_kx_PNEW_RefCounted_Con(&alloc, 2, &rc), 0);
  EXPECT_EQ(rc->owner, &alloc);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(rc), 2);
  EXPECT_EQ(tts_kx_Object__IsKindOf(rc, tts_kx_GetRefCountedClass()), 1);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(rc), 0);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(rc), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  heap.FailAt(1);
  // Any non-null address will do; it is never read through. It shows that a failed call sets the
  // output to null instead of leaving the old pointer in it.
  rc = reinterpret_cast<RefCounted *>(&heap);
  EXPECT_EQ(tts_kx_PNEW_RefCounted_Con(&alloc, 1, &rc), KX_OOC_RESOURCE);
  EXPECT_EQ(rc, nullptr);
}

TEST_F(OOCTest, AllocatorCodes) {
  int code = -1;
  long calls = heap.AllocCalls();
  // A size of 0 has its own code, KX_OOC_INTERNAL, which keeps it apart from KX_OOC_RESOURCE for
  // an allocation that failed.
  EXPECT_EQ(tts_kx_OOCAllocator_Malloc(&alloc, 0, &code), nullptr);
  EXPECT_EQ(code, KX_OOC_INTERNAL);
  EXPECT_EQ(tts_kx_OOCAllocator_Calloc(&alloc, 0, 8, &code), nullptr);
  EXPECT_EQ(code, KX_OOC_INTERNAL);
  EXPECT_EQ(tts_kx_OOCAllocator_Calloc(&alloc, 8, 0, &code), nullptr);
  EXPECT_EQ(code, KX_OOC_INTERNAL);
  EXPECT_EQ(heap.AllocCalls(), calls) << "size 0 must call nothing";

  void *p = tts_kx_OOCAllocator_Malloc(&alloc, 16, &code);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(code, 0);
  std::memset(p, 0x5a, 16);
  // Resizing to 0 does not act as a free: the call is refused and the caller still owns the block.
  EXPECT_EQ(tts_kx_OOCAllocator_Realloc(&alloc, p, 0, &code), nullptr);
  EXPECT_EQ(code, KX_OOC_INTERNAL);
  EXPECT_TRUE(heap.IsLive(p));

  heap.FailAt(1);
  // A failed resize must leave the old block and its bytes in place. Byte 15 is the last of the 16
  // filled above, so it would show a lost or shortened block.
  EXPECT_EQ(tts_kx_OOCAllocator_Realloc(&alloc, p, 64, &code), nullptr);
  EXPECT_EQ(code, KX_OOC_RESOURCE);
  ASSERT_TRUE(heap.IsLive(p));
  EXPECT_EQ(static_cast<unsigned char *>(p)[15], 0x5a);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_OOCAllocator_Malloc(&alloc, 4, &code), nullptr);
  EXPECT_EQ(code, KX_OOC_RESOURCE);

  p = tts_kx_OOCAllocator_Realloc(&alloc, p, 64, &code);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(static_cast<unsigned char *>(p)[15], 0x5a);
  auto *z = static_cast<unsigned char *>(tts_kx_OOCAllocator_Calloc(&alloc, 4, 4, &code));
  ASSERT_NE(z, nullptr);
  // The block is 4 * 4 = 16 bytes, so this looks at its first and last byte; the OR is 0 only if
  // both are.
  EXPECT_EQ(z[0] | z[15], 0);
  tts_kx_OOCAllocator_Free(&alloc, z);
  tts_kx_OOCAllocator_Free(&alloc, p);
  tts_kx_OOCAllocator_Free(&alloc, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(OOCTest, ChildAllocatorRecordComesFromItsParent) {
  OOCAllocator *child = nullptr;
  // The child's record is allocated from alloc, while its own allocations go to the engine passed
  // as its handle. Here both end in the same heap, so the live blocks cover the record and what
  // the child hands out.
  ASSERT_EQ(tts_kx_PNEW_OOCAllocator_Con(&alloc, &tts_kx_OOCAllocator_heapFunctions, heap.Engine(), &child), 0);
  EXPECT_TRUE(heap.IsLive(child));
  EXPECT_EQ(child->handle, heap.Engine());
  int code = -1;
  void *p = tts_kx_OOCAllocator_Malloc(child, 8, &code);
  EXPECT_TRUE(heap.IsLive(p));
  tts_kx_OOCAllocator_Free(child, p);
  EXPECT_EQ(tts_kx_PDELETE_OOCAllocator(&alloc, child), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(OOCTest, QueryInterfaceGivesAReferenceThatReachesTheObject) {
  PelixObject obj;
  ASSERT_EQ(tts_kx_PelixObject_Con(&obj), 0);
  void *ref = &obj;
  // An unknown id is not an error: the call returns 0 and sets the reference to null. Callers
  // therefore have to check the reference and not just the code.
  EXPECT_EQ(tts_kx_PelixObject_QueryInterface(&obj, 0x12345678, &ref), 0);
  EXPECT_EQ(ref, nullptr);
  ASSERT_EQ(tts_kx_PelixObject_QueryInterface(&obj, KX_OOC_PELIX_OBJECT_IID, &ref), 0);
  ASSERT_NE(ref, nullptr);

  // Call through the block as any holder of the reference does.
  auto iface = static_cast<const IPelixObject **>(ref);
  // The functions in the block take the object, not the interface pointer, so the object address
  // is worked out first and passed to each call.
  void *self = KX_OOC_SELF(iface);
  EXPECT_EQ(self, &obj);
  int tag = 0;
  EXPECT_EQ((*iface)->SetUserData(self, &tag), 0);
  EXPECT_EQ((*iface)->GetUserData(self), &tag);
  // The object is closable while its count is 1. The increment below takes it to 2 and the answer
  // turns to 0.
  EXPECT_EQ((*iface)->IsClosable(self), 1);
  EXPECT_EQ((*iface)->IncRefCount(self), 1);
  EXPECT_EQ((*iface)->IsClosable(self), 0);
  EXPECT_EQ((*iface)->DecRefCount(self), 0);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(&obj), 1);
  EXPECT_EQ((*iface)->GetLogger(self), nullptr);
  EXPECT_EQ(tts_kx_PelixObject_Des(&obj), 0);
}

TEST_F(OOCTest, LoggersAreSharedByReferenceCount) {
  PelixObject *obj = nullptr;
  ASSERT_EQ(tts_kx_PNEW_PelixObject_Con2(&alloc, &alloc, &obj), 0);
  EXPECT_EQ(obj->refCounted.owner, &alloc);
  EXPECT_EQ(heap.LiveBlocks(), 2u);  // the object and its NullLogger
  // Handing the object the logger it alone holds must not release it first.
  KxLoggerRef own = obj->logger;
  ASSERT_NE(own, nullptr);
  // The object holds the only reference. Releasing the old logger before taking the new one would
  // destroy the very logger being set, so the reference is taken first and the count ends at 1
  // again.
  EXPECT_EQ(tts_kx_PelixObject_SetLogger(obj, own), 0);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(KX_OOC_SELF(own)), 1);
  // Hands out a reference of its own, which takes the count from 1 to 2. The caller has to release
  // it, as is done further down.
  KxLoggerRef logger = tts_kx_PelixObject_GetLogger(obj);
  ASSERT_NE(logger, nullptr);
  void *loggerObj = KX_OOC_SELF(logger);
  EXPECT_EQ(tts_kx_Object__IsKindOf(loggerObj, tts_kx_GetNullLoggerClass()), 1);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(loggerObj), 2);
  EXPECT_EQ((*logger)->LogTextArg0(loggerObj, 1, "x"), 0);
  EXPECT_EQ((*logger)->IsEnabled(loggerObj, 1), 0);

  // A second logger replaces the first, which keeps our reference alone.
  NullLogger other;
  tts_kx_NullLogger_Con(&other);
  // The object takes a reference on the new logger, 1 to 2, and drops the one on the old logger, 2
  // to 1.
  EXPECT_EQ(tts_kx_PelixObject_SetLogger(obj, tts_kx_NullLogger_AsLogger(&other)), 0);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(loggerObj), 1);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(&other), 2);
  EXPECT_EQ((*logger)->DecRefCount(loggerObj), 0);  // frees the first logger
  EXPECT_EQ(heap.LiveBlocks(), 1u);

  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(obj), 0);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(&other), 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(OOCTest, AFailedLoggerReleaseChangesNothing) {
  StubbornLogger stubborn;
  tts_kx_RefCounted_Con(&stubborn.rc, 1);
  stubborn.rc.object.cls = &stubbornClass.rc.object;
  stubborn.logger = &stubbornClass.logger;

  PelixObject obj;
  tts_kx_PelixObject_Con(&obj);
  // Succeeds although the logger cannot be released, because the object has no earlier logger to
  // let go of.
  ASSERT_EQ(tts_kx_PelixObject_SetLogger(&obj, &stubborn.logger), 0);
  NullLogger other;
  tts_kx_NullLogger_Con(&other);
  // The old logger refuses to go, so the swap is given up: the object keeps the old logger and the
  // new one is back at its count of 1.
  EXPECT_EQ(tts_kx_PelixObject_SetLogger(&obj, tts_kx_NullLogger_AsLogger(&other)), KX_OOC_CALLBACK);
  EXPECT_EQ(obj.logger, &stubborn.logger);
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(&other), 1);
  // The destructor passes the failure on, so the memory would be kept.
  EXPECT_EQ(tts_kx_PelixObject_Des(&obj), KX_OOC_CALLBACK);
}

TEST(OOCFaultSweep, PelixObjectWithLogger) {
  // The body is run again and again with a different allocation failing, so each step must cope
  // with a failure of the one before. The returned code tells the sweep how the run ended.
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    PelixObject *obj = nullptr;
    int code = tts_kx_PNEW_PelixObject_Con2(&alloc, &alloc, &obj);
    if (code != 0) {
      EXPECT_EQ(obj, nullptr);
      return (TAMR_ERROR)code;
    }
    PelixObject inPlace;
    code = tts_kx_PelixObject_Con2(&inPlace, &alloc);
    // Destroyed only if its construction succeeded; after a failure there is no finished object to
    // take apart.
    if (code == 0) code = tts_kx_PelixObject_Des(&inPlace);
    OOCAllocator *child = nullptr;
    if (code == 0) code = tts_kx_PNEW_OOCAllocator_Con(&alloc, &tts_kx_OOCAllocator_heapFunctions, heap.Engine(), &child);
    tts_kx_PDELETE_OOCAllocator(&alloc, child);
    // Released whatever code holds by now, because this object was built before the later steps
    // could fail and would otherwise leak.
    EXPECT_EQ(tts_kx_RefCounted_DecRefCount(obj), 0);
    return (TAMR_ERROR)code;
  });
}

}  // namespace
