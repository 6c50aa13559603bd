// Tests of the object registry: registered entries and their counts, shared
// objects made and destroyed through create/destroy, locking and faults.
#include "platform/objc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/safeh.h"
#include "platform/zmitmap.h"
#include "test_critsec.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

using kxtest::TestCritSec;
using kxtest::TestHeap;
using kxtest::TestResource;

// Each test starts with its own heap, lock, resource and registry. reg is borrowed from res.
class ObjcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(res.Open(), 0u);
    ASSERT_EQ(res.OpenObjc(), 0u);
    reg = res.Objc();
  }

  static KxObjcObject Object(const void *table, void *handle, TAMR_U32 check) {
    return KxObjcObject{KX_OBJC_KIND_INTERFACE, table, KX_HSAFE{handle, check}, 0};
  }

  TestHeap heap;
  TestCritSec cs;
  // res is given heap and cs, so they are declared before it and outlive it.
  TestResource res{heap, &cs};
  KxObjc *reg = nullptr;
};

// Create and destroy functions that build a heap object through the
// owner's resource record and log what they are called with.
struct Factory {
  // creates counts calls and made counts objects, so a create that failed shows as a difference
  // between the two.
  int creates = 0, made = 0, destroys = 0;
  TAMR_ERROR createResult = 0;
  TestCritSec *cs = nullptr;
  long depthInCreate = -1;
  KX_HRESOURCE owner{};
  std::vector<std::string> destroyed;
  // Destroy has no user-data argument and finds its Factory here. Hence one Factory may live at a
  // time, and what it made must be released before it goes.
  static Factory *current;

  static TAMR_ERROR Create(KX_HRESOURCE h, const char *name, KxObjcEntry *entry, void *ud) {
    auto *f = static_cast<Factory *>(ud);
    ++f->creates;
    f->owner = h;
    if (f->cs) f->depthInCreate = f->cs->Depth();
    EXPECT_EQ(entry->object.pInterface, nullptr) << "create gets a zeroed entry";
    // An ordered failure returns before anything is allocated or written to the entry, so there is
    // nothing to destroy.
    if (f->createResult != 0) return f->createResult;
    RsrcRecord *rec = nullptr;
    EXPECT_EQ(tts_kx_InitRsrcFunction(h, &rec), 0u);
    void *obj = tts_kx_heap_Alloc(rec->pHeap, 64);
    if (obj == nullptr) return 0x8160200a;
    // Keeping the name in pInterface lets Destroy log which object it was given; a test checks the
    // 99 to see that the entry holds what was stored here.
    entry->object = KxObjcObject{KX_OBJC_KIND_INTERFACE, name, KX_HSAFE{obj, 99}, 0};
    ++f->made;
    return 0;
  }
  static TAMR_ERROR Destroy(KX_HRESOURCE h, KxObjcEntry *entry) {
    Factory *f = current;
    ++f->destroys;
    f->destroyed.push_back(static_cast<const char *>(entry->object.pInterface));
    RsrcRecord *rec = nullptr;
    EXPECT_EQ(tts_kx_InitRsrcFunction(h, &rec), 0u);
    tts_kx_heap_Free(rec->pHeap, entry->object.hObject.pHandleData);
    return 0;
  }
  Factory() { current = this; }
  ~Factory() { current = nullptr; }
};
Factory *Factory::current = nullptr;

TEST_F(ObjcTest, RegisteredEntriesCountTheirUsers) {
  int table = 0, handle = 0;
  KxObjcObject obj = Object(&table, &handle, 0x1234);
  ASSERT_EQ(tts_kx_objc_RegisterObject(reg, "SYNTHSTREAM", &obj), 0u);

  KxObjcEntry *e1 = nullptr, *e2 = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "SYNTHSTREAM", &e1), 0u);
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "SYNTHSTREAM", &e2), 0u);
  EXPECT_EQ(e1, e2);
  // Registering does not count as a use: two lookups give 2.
  EXPECT_EQ(e1->u16RefCount, 2u);
  EXPECT_EQ(e1->object.pInterface, &table);
  EXPECT_EQ(e1->object.hObject.u32Check, 0x1234u);

  // With users left, both calls are refused and must change nothing, as the releases that follow
  // still need the registry.
  EXPECT_EQ(tts_kx_objc_UnregisterObject(reg, "SYNTHSTREAM"), KX_OBJC_ERR_IN_USE);
  EXPECT_EQ(tts_kx_objc_ObjClose(reg), KX_OBJC_ERR_IN_USE);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "SYNTHSTREAM"), 0u) << "the registry is still usable";
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "SYNTHSTREAM"), 0u);
  KxObjcEntry *e3 = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "SYNTHSTREAM", &e3), 0u);
  EXPECT_EQ(e3, e1) << "a registered entry stays at count 0";
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "SYNTHSTREAM"), 0u);
  // Three lookups and three releases have brought the count to 0; a fourth release is refused
  // instead of taking it below 0.
  EXPECT_EQ(tts_kx_objc_ReleaseObject(reg, "SYNTHSTREAM"), KX_OBJC_ERR_IN_USE);

  ASSERT_EQ(tts_kx_objc_UnregisterObject(reg, "SYNTHSTREAM"), 0u);
  EXPECT_EQ(tts_kx_objc_UnregisterObject(reg, "SYNTHSTREAM"), KX_ZMITMAP_ERR_NOT_FOUND)
      << "the map's own code, unchanged";
  // e3 still holds the old entry here, so the null afterwards shows that a failed lookup clears
  // it.
  EXPECT_EQ(tts_kx_objc_GetObject(reg, "SYNTHSTREAM", &e3), KX_OBJC_ERR_NOT_FOUND);
  EXPECT_EQ(e3, nullptr);
  EXPECT_EQ(tts_kx_objc_ReleaseObject(reg, "SYNTHSTREAM"), KX_OBJC_ERR_NOT_FOUND);
  // The lock must be left as often as it was entered, on the error paths above too.
  EXPECT_EQ(cs.Depth(), 0);
}

TEST_F(ObjcTest, RegisteringAgainReplacesTheObjectAndKeepsTheCount) {
  int t1 = 0, t2 = 0, h1 = 0, h2 = 0;
  KxObjcObject a = Object(&t1, &h1, 1), b = Object(&t2, &h2, 2);
  ASSERT_EQ(tts_kx_objc_RegisterObject(reg, "LINGDB", &a), 0u);
  KxObjcEntry *held = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "LINGDB", &held), 0u);
  // held is in use during this, so the object has to be swapped inside the existing entry: a new
  // entry would leave held pointing at the old one. The count stays 1 and the next lookup makes it
  // 2.
  ASSERT_EQ(tts_kx_objc_RegisterObject(reg, "LINGDB", &b), 0u);
  KxObjcEntry *later = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "LINGDB", &later), 0u);
  EXPECT_EQ(later, held) << "overwritten in place";
  EXPECT_EQ(later->object.pInterface, &t2);
  EXPECT_EQ(later->object.hObject.pHandleData, &h2);
  EXPECT_EQ(later->u16RefCount, 2u);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "LINGDB"), 0u);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "LINGDB"), 0u);

  EXPECT_EQ(tts_kx_objc_RegisterObject(reg, nullptr, &a), KX_OBJC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_objc_RegisterObject(reg, "x", nullptr), KX_OBJC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_objc_RegisterObject(nullptr, "x", &a), KX_OBJC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_objc_GetObject(reg, "lingdb", &later), KX_OBJC_ERR_NOT_FOUND) << "names are compared exactly";
}

TEST_F(ObjcTest, SharedObjectsAreMadeOnceAndDestroyedByTheLastRelease) {
  Factory f;
  f.cs = &cs;
  KxObjcEntry *a = nullptr, *b = nullptr;
  ASSERT_EQ(tts_kx_objc_GetAddRefCountedObject(reg, "USELECT", Factory::Create, Factory::Destroy, &f, &a), 0u);
  ASSERT_EQ(tts_kx_objc_GetAddRefCountedObject(reg, "USELECT", Factory::Create, Factory::Destroy, &f, &b), 0u);
  EXPECT_EQ(f.creates, 1);
  EXPECT_EQ(f.depthInCreate, 1) << "create runs under the registry's lock";
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(f.owner, res.Handle())) << "create gets the owner's resource handle";
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->u16RefCount, 2u);
  EXPECT_EQ(a->pfCreate, &Factory::Create);
  EXPECT_EQ(a->pfDestroy, &Factory::Destroy);
  EXPECT_EQ(a->object.hObject.u32Check, 99u);

  // Two shared requests and this lookup make 3, so the first two releases must not destroy and the
  // third must.
  KxObjcEntry *c = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "USELECT", &c), 0u) << "a plain lookup counts too";
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "USELECT"), 0u);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "USELECT"), 0u);
  EXPECT_EQ(f.destroys, 0);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "USELECT"), 0u);
  EXPECT_EQ(f.destroys, 1);
  EXPECT_EQ(f.destroyed, (std::vector<std::string>{"USELECT"}));
  EXPECT_EQ(tts_kx_objc_GetObject(reg, "USELECT", &c), KX_OBJC_ERR_NOT_FOUND) << "the last release removes it";

  // A new request makes it again.
  ASSERT_EQ(tts_kx_objc_GetAddRefCountedObject(reg, "USELECT", Factory::Create, Factory::Destroy, &f, &a), 0u);
  EXPECT_EQ(f.creates, 2);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(reg, "USELECT"), 0u);
  EXPECT_EQ(f.destroys, 2);
  EXPECT_EQ(cs.Depth(), 0);
}

TEST_F(ObjcTest, CreateFailuresAndArguments) {
  Factory f;
  f.createResult = 0x8b70200a;
  // A non-null start value, never followed, lets the test see that the failing call clears it.
  KxObjcEntry *e = reinterpret_cast<KxObjcEntry *>(1);
  EXPECT_EQ(tts_kx_objc_GetAddRefCountedObject(reg, "CLM", Factory::Create, Factory::Destroy, &f, &e), 0x8b70200au);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(tts_kx_objc_GetObject(reg, "CLM", &e), KX_OBJC_ERR_NOT_FOUND) << "nothing was inserted";
  EXPECT_EQ(f.destroys, 0);

  // Each row leaves out one argument; out false passes null for the entry pointer.
  const struct {
    KxObjc *reg;
    const char *name;
    KxObjcCreateFn create;
    KxObjcDestroyFn destroy;
    bool out;
  } nulls[] = {{nullptr, "n", Factory::Create, Factory::Destroy, true},
               {reg, nullptr, Factory::Create, Factory::Destroy, true},
               {reg, "n", nullptr, Factory::Destroy, true},
               {reg, "n", Factory::Create, nullptr, true},
               {reg, "n", Factory::Create, Factory::Destroy, false}};
  for (const auto &c : nulls) {
    EXPECT_EQ(tts_kx_objc_GetAddRefCountedObject(c.reg, c.name, c.create, c.destroy, &f, c.out ? &e : nullptr),
              KX_OBJC_ERR_INVALID_ARG);
  }
  // Still the one call from above: arguments are checked before create runs.
  EXPECT_EQ(f.creates, 1);
}

TEST_F(ObjcTest, AnInsertFailureDestroysTheNewObject) {
  Factory f;
  KxObjcEntry *e = nullptr;
  // Allocation 1 is the object made by create; the map's first allocation fails.
  heap.FailAt(2);
  // The object exists but no entry can own it, so the registry has to destroy it itself, or its 64
  // bytes would leak, and then report the insert error.
  EXPECT_EQ(tts_kx_objc_GetAddRefCountedObject(reg, "PHONMAP", Factory::Create, Factory::Destroy, &f, &e),
            KX_OBJC_ERR_NO_MEMORY);
  EXPECT_EQ(f.creates, 1);
  EXPECT_EQ(f.destroys, 1);
  EXPECT_EQ(e, nullptr);
}

TEST_F(ObjcTest, UnregisterAllEmptiesWhateverTheCounts) {
  int t = 0;
  KxObjcObject obj = Object(&t, &t, 1);
  ASSERT_EQ(tts_kx_objc_RegisterObject(reg, "A", &obj), 0u);
  ASSERT_EQ(tts_kx_objc_RegisterObject(reg, "B", &obj), 0u);
  KxObjcEntry *e = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(reg, "A", &e), 0u);
  // A is held with count 1, which would make UnregisterObject refuse; this call drops the entries
  // regardless, so e must not be followed afterwards.
  ASSERT_EQ(tts_kx_objc_UnregisterAllObjects(reg), 0u);
  EXPECT_EQ(tts_kx_objc_GetObject(reg, "B", &e), KX_OBJC_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_objc_ObjClose(reg), 0u) << "nothing is held any more";
  // The registry was closed by hand, so the record must not keep a pointer to it.
  res.Record()->pObjc = nullptr;
}

TEST(ObjcOpen, ArgumentsAndResources) {
  KxObjc *reg = reinterpret_cast<KxObjc *>(1);
  EXPECT_EQ(tts_kx_objc_ObjOpen(nullptr, KX_HRESOURCE{}, nullptr), KX_OBJC_ERR_INVALID_ARG);
  int junk = 0;
  // This handle leads to no resource and is refused; reg, preset to a non-null value, comes back
  // null.
  EXPECT_EQ(tts_kx_objc_ObjOpen(nullptr, KX_HRESOURCE{&junk, 7777}, &reg), 0x81602008u);
  EXPECT_EQ(reg, nullptr);
  EXPECT_EQ(tts_kx_objc_ObjOpen(nullptr, KX_HRESOURCE{}, &reg), KX_OBJC_ERR_NO_MEMORY);
  EXPECT_EQ(tts_kx_objc_ObjClose(nullptr), 0u);
}

TEST(ObjcFaultSweep, OpenRegisterShareAndClose) {
  long runs = kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    // Resource and registry are local to the body, so each run opens them anew.
    TestResource res(heap);
    TAMR_ERROR e = res.Open();
    if (e == 0) e = res.OpenObjc();
    if (e != 0) return e;
    KxObjc *reg = res.Objc();
    // f is built after res and so goes before it. Destroy needs f, so the shared objects have to
    // be released in this body and cannot be left to res.
    Factory f;
    int t = 0;
    KxObjcObject obj{KX_OBJC_KIND_INTERFACE, &t, KX_HSAFE{&t, 1}, 0};
    KxObjcEntry *a = nullptr, *b = nullptr;
    e = tts_kx_objc_RegisterObject(reg, "TTSEG", &obj);
    if (e == 0) e = tts_kx_objc_GetAddRefCountedObject(reg, "FE_DEPES", Factory::Create, Factory::Destroy, &f, &a);
    if (e == 0) e = tts_kx_objc_GetAddRefCountedObject(reg, "FE_DEPES", Factory::Create, Factory::Destroy, &f, &b);
    // After an error the code still comes here: a and b are non-null just for the requests that
    // succeeded, so each success gets exactly one release.
    if (a != nullptr) {
      EXPECT_EQ(tts_kx_objc_ReleaseObject(reg, "FE_DEPES"), 0u);
    }
    if (b != nullptr) {
      EXPECT_EQ(tts_kx_objc_ReleaseObject(reg, "FE_DEPES"), 0u);
    }
    EXPECT_EQ(f.made, f.destroys) << "every object made is destroyed";
    return e;
  });
  EXPECT_GT(runs, 5) << "the sweep reached the allocations";
}

}  // namespace
