// Growable element array and growable byte string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/vector.h"
#include "test_heap.h"

namespace {

// ---- vector fixtures ----

VectorElemDesc IntDesc() { return VectorElemDesc{sizeof(int), nullptr, nullptr}; }

// Reads the elements back through GetElemAt, so each index below GetSize must answer 1. The values
// are copied out, and the result stays valid after the vector reallocates. Use it only on vectors
// opened with IntDesc.
std::vector<int> Ints(const vector *v) {
  std::vector<int> out;
  for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(v); ++i) {
    void *p = nullptr;
    EXPECT_EQ(tts_kx_vector_GetElemAt(v, i, &p), 1);
    out.push_back(*static_cast<int *>(p));
  }
  return out;
}

// An element that owns a heap copy of its text.
struct Owned {
  // Inside a vector slot this points to the heap block made by OwnedCopy. In the temporaries that
  // tests pass to Add it only borrows the caller's text, so those must never go to OwnedFree.
  char *text;
};

// Counts failing calls too, so setting g_copyFailAt to g_copyCalls + 1 makes exactly the next copy
// fail.
int g_copyCalls = 0;
int g_copyFailAt = 0;  // fail the n-th copy call (1-based), 0 never
// Texts of released elements in the order OwnedFree saw them, so tests can check both which
// elements were freed and the sequence.
std::vector<std::string> g_freed;

// Returns 0 either for the planned failure or when the heap refuses the block, and in both cases
// dst is left unwritten. A slot whose copy failed therefore holds no valid pointer and must not be
// passed to OwnedFree.
int OwnedCopy(const void *src, KxHeap *heap, void *dst) {
  ++g_copyCalls;
  if (g_copyFailAt != 0 && g_copyCalls == g_copyFailAt) return 0;
  const char *t = static_cast<const Owned *>(src)->text;
  // Counts the terminator as well: "one" takes 4 bytes, and memcpy then carries the zero along.
  size_t n = std::strlen(t) + 1;
  char *c = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (c == nullptr) return 0;
  std::memcpy(c, t, n);
  static_cast<Owned *>(dst)->text = c;
  return 1;
}

// The text has to be recorded before the block is released, because push_back reads it to build
// its own std::string.
void OwnedFree(void *elem, KxHeap *heap) {
  Owned *o = static_cast<Owned *>(elem);
  g_freed.push_back(o->text);
  tts_kx_heap_Free(heap, o->text);
  o->text = nullptr;
}

VectorElemDesc OwnedDesc() { return VectorElemDesc{sizeof(Owned), OwnedCopy, OwnedFree}; }

std::vector<std::string> Texts(const vector *v) {
  std::vector<std::string> out;
  for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(v); ++i) {
    void *p = nullptr;
    EXPECT_EQ(tts_kx_vector_GetElemAt(v, i, &p), 1);
    out.push_back(static_cast<Owned *>(p)->text);
  }
  return out;
}

// Opens a vector of Owned with a step of 2 on a fresh heap, and closes it after the test body. The
// heap is a member, so it is destroyed only after TearDown has given the elements back.
class VectorOwned : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters and the log are globals shared by the tests, so leftovers from an earlier test
    // would shift the planned failures and spoil the g_freed checks.
    g_copyCalls = 0;
    g_copyFailAt = 0;
    g_freed.clear();
    ASSERT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 2, &v, OwnedDesc()), 1);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and v may then still be null.
    if (v) {
      EXPECT_EQ(tts_kx_vector_ObjClose(v), 1);
    }
  }
  // The cast only satisfies the type of the field; OwnedCopy reads the text and never writes to
  // it. The result is handed back unchecked so that tests can also expect a 0.
  int Add(const char *t) {
    Owned o{const_cast<char *>(t)};
    return tts_kx_vector_Add(v, &o);
  }
  kxtest::TestHeap heap;
  vector *v = nullptr;
};

}  // namespace

TEST(Vector, GrowsByStepAndKeepsContents) {
  kxtest::TestHeap heap;
  vector *v = nullptr;
  ASSERT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 4, &v, IntDesc()), 1);
  // Opening allocates no element storage; the first addition does.
  EXPECT_EQ(v->pData, nullptr);
  std::vector<TAMR_U32> caps;
  for (int i = 1; i <= 9; ++i) {
    ASSERT_EQ(tts_kx_vector_Add(v, &i), 1);
    // Samples the capacity right after the additions that outgrow it: with a step of 4, the 1st
    // gives 4, the 5th gives 8 and the 9th gives 12.
    if (i == 1 || i == 5 || i == 9) caps.push_back(v->u32Capacity);
  }
  EXPECT_EQ(caps, (std::vector<TAMR_U32>{4, 8, 12}));
  EXPECT_EQ(Ints(v), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Clear keeps the storage.
  EXPECT_EQ(tts_kx_vector_Clear(v), 1);
  EXPECT_EQ(tts_kx_vector_GetSize(v), 0u);
  EXPECT_EQ(v->u32Capacity, 12u);
  // AddGet hands out the new last slot.
  void *slot = nullptr;
  ASSERT_EQ(tts_kx_vector_AddGet(v, &slot), 1);
  *static_cast<int *>(slot) = 42;
  // Clear set the count to 0, so the slot handed out was index 0 and the value written through the
  // pointer is the only element.
  EXPECT_EQ(Ints(v), (std::vector<int>{42}));
  EXPECT_EQ(tts_kx_vector_ObjClose(v), 1);
}

TEST(Vector, InsertRemoveAndStack) {
  kxtest::TestHeap heap;
  vector *v = nullptr;
  // A step of 1 leaves no spare room after an addition, so insertions are exercised together with
  // growth.
  ASSERT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 1, &v, IntDesc()), 1);
  int a = 'A', b = 'B', x = 'X', y = 'Y', z = 'Z';
  ASSERT_EQ(tts_kx_vector_Add(v, &a), 1);
  ASSERT_EQ(tts_kx_vector_Add(v, &b), 1);
  ASSERT_EQ(tts_kx_vector_AddElemAt(v, 0, &x), 1);
  EXPECT_EQ(Ints(v), (std::vector<int>{'X', 'A', 'B'}));
  ASSERT_EQ(tts_kx_vector_AddElemAt(v, 3, &y), 1);  // index == count appends
  ASSERT_EQ(tts_kx_vector_AddElemAt(v, 99, &z), 1);  // past the end appends too
  ASSERT_EQ(tts_kx_vector_AddElemAt(v, 2, &z), 1);
  // Traced from X A B: Y at 3 gives X A B Y, Z at 99 lands at the end as X A B Y Z, and Z at 2
  // pushes B, Y and Z up by one.
  EXPECT_EQ(Ints(v), (std::vector<int>{'X', 'A', 'Z', 'B', 'Y', 'Z'}));

  // Six elements make 5 the last valid index. Unlike AddElemAt, Remove refuses an index equal to
  // the count.
  EXPECT_EQ(tts_kx_vector_Remove(v, 6), 0);
  EXPECT_EQ(tts_kx_vector_Remove(v, 1), 1);
  EXPECT_EQ(Ints(v), (std::vector<int>{'X', 'Z', 'B', 'Y', 'Z'}));

  void *p = nullptr;
  ASSERT_EQ(tts_kx_vector_GetElemAt(v, 2, &p), 1);
  // p is the slot of 'B' at index 2. One byte further is still inside the storage but not on a
  // multiple of the element size, so being within range is not enough.
  EXPECT_EQ(tts_kx_vector_RemoveAddress(v, static_cast<char *>(p) + 1), 0);  // not an element start
  EXPECT_EQ(tts_kx_vector_RemoveAddress(v, &a), 0);                           // not in the vector
  EXPECT_EQ(tts_kx_vector_RemoveAddress(v, p), 1);
  EXPECT_EQ(Ints(v), (std::vector<int>{'X', 'Z', 'Y', 'Z'}));

  ASSERT_EQ(tts_kx_vector_StackTop(v, &p), 1);
  EXPECT_EQ(*static_cast<int *>(p), 'Z');
  while (tts_kx_vector_GetSize(v) > 0) EXPECT_EQ(tts_kx_vector_StackPop(v), 1);
  // On an empty vector, pop, top and element access all report 0.
  EXPECT_EQ(tts_kx_vector_StackPop(v), 0);
  EXPECT_EQ(tts_kx_vector_StackTop(v, &p), 0);
  EXPECT_EQ(tts_kx_vector_GetElemAt(v, 0, &p), 0);
  EXPECT_EQ(tts_kx_vector_ObjClose(v), 1);
}

TEST(Vector, RefusesBadArguments) {
  kxtest::TestHeap heap;
  // Starts as a non-null dummy so that the check for nullptr below proves that a refused open
  // writes the output pointer.
  vector *v = reinterpret_cast<vector *>(0x1);
  // The copy and free callbacks must be given together or both left out; one without the other is
  // refused, as is an element size of 0.
  EXPECT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 4, &v, VectorElemDesc{8, OwnedCopy, nullptr}), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 4, &v, VectorElemDesc{8, nullptr, OwnedFree}), 0);
  EXPECT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 4, &v, VectorElemDesc{0, nullptr, nullptr}), 0);
  EXPECT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 4, nullptr, IntDesc()), 0);
  EXPECT_EQ(tts_kx_vector_ObjOpen(nullptr, 4, &v, IntDesc()), 0);  // no heap, no memory
  // None of the refused opens may leave a block behind.
  EXPECT_EQ(heap.LiveBlocks(), 0u);

  int i = 0;
  void *p = nullptr;
  vector *c = nullptr;
  EXPECT_EQ(tts_kx_vector_GetSize(nullptr), 0u);
  EXPECT_EQ(tts_kx_vector_Add(nullptr, &i), 0);
  EXPECT_EQ(tts_kx_vector_AddGet(nullptr, &p), 0);
  EXPECT_EQ(tts_kx_vector_Remove(nullptr, 0), 0);
  EXPECT_EQ(tts_kx_vector_Clear(nullptr), 0);
  EXPECT_EQ(tts_kx_vector_ObjClose(nullptr), 0);
  EXPECT_EQ(tts_kx_vector_ObjClone(nullptr, &c), 0);
  EXPECT_EQ(tts_kx_vector_StackPop(nullptr), 0);

  // A valid vector is needed from here on, so that the null argument alone causes each refusal.
  ASSERT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 4, &v, IntDesc()), 1);
  EXPECT_EQ(tts_kx_vector_Add(v, nullptr), 0);
  EXPECT_EQ(tts_kx_vector_AddGet(v, nullptr), 0);
  EXPECT_EQ(tts_kx_vector_GetElemAt(v, 0, nullptr), 0);
  EXPECT_EQ(tts_kx_vector_ObjClone(v, nullptr), 0);
  EXPECT_EQ(tts_kx_vector_ObjClose(v), 1);
}

// Adding an element of the vector itself must survive the reallocation
// that the addition triggers, and the shift of AddElemAt.
TEST(Vector, AddingOneOfItsOwnElements) {
  kxtest::TestHeap heap;
  vector *v = nullptr;
  ASSERT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 2, &v, IntDesc()), 1);
  for (int i : {10, 20}) ASSERT_EQ(tts_kx_vector_Add(v, &i), 1);
  void *p = nullptr;
  // Points into the vector's own storage, so it must be fetched again after any call that may
  // reallocate.
  ASSERT_EQ(tts_kx_vector_GetElemAt(v, 0, &p), 1);
  ASSERT_EQ(tts_kx_vector_Add(v, p), 1);  // storage full: reallocates
  ASSERT_EQ(tts_kx_vector_GetElemAt(v, 1, &p), 1);
  // The vector holds 10 20 10 with room for 4, so this insertion shifts without growing. After the
  // shift the address in p holds 10, and reading the source only then would insert 10 instead of
  // 20.
  ASSERT_EQ(tts_kx_vector_AddElemAt(v, 0, p), 1);  // source moves up by one
  EXPECT_EQ(Ints(v), (std::vector<int>{20, 10, 20, 10}));
  EXPECT_EQ(tts_kx_vector_ObjClose(v), 1);
}

TEST_F(VectorOwned, CopiesFreesAndBacksOutAFailedCopy) {
  // A writable array, so the text can be changed after Add to show that the vector does not share
  // it.
  char text[] = "one";
  ASSERT_EQ(Add(text), 1);
  text[0] = 'X';  // the vector holds its own copy
  ASSERT_EQ(Add("two"), 1);
  EXPECT_EQ(Texts(v), (std::vector<std::string>{"one", "two"}));

  g_copyFailAt = g_copyCalls + 1;
  EXPECT_EQ(Add("three"), 0);
  EXPECT_EQ(Texts(v), (std::vector<std::string>{"one", "two"}));
  // Inserting at the front is the harder case: a failed copy must leave "one" and "two" at their
  // old places, with no gap at index 0.
  g_copyFailAt = g_copyCalls + 1;
  Owned o{const_cast<char *>("zero")};
  EXPECT_EQ(tts_kx_vector_AddElemAt(v, 0, &o), 0);
  EXPECT_EQ(Texts(v), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(g_freed.empty()) << "a failed copy must not be freed";

  EXPECT_EQ(tts_kx_vector_Remove(v, 2), 0);
  EXPECT_TRUE(g_freed.empty());
  EXPECT_EQ(tts_kx_vector_Remove(v, 0), 1);
  // Only the removed element is released; moving "two" down to index 0 must not pass it to
  // OwnedFree.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"one"}));
  ASSERT_EQ(Add("three"), 1);
  EXPECT_EQ(tts_kx_vector_Clear(v), 1);
  // The log still starts with "one" from the Remove above; Clear then adds "two" and "three" in
  // index order.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(Add("four"), 1);
  // TearDown closes; the test heap reports anything not freed.
}

TEST_F(VectorOwned, CloneIsDeepAndCleansUpAFailedCopy) {
  for (const char *t : {"a", "b", "c"}) ASSERT_EQ(Add(t), 1);
  vector *c = nullptr;
  ASSERT_EQ(tts_kx_vector_ObjClone(v, &c), 1);
  EXPECT_EQ(Texts(c), Texts(v));
  EXPECT_EQ(c->u32Capacity, v->u32Capacity);
  void *p = nullptr, *q = nullptr;
  ASSERT_EQ(tts_kx_vector_GetElemAt(v, 0, &p), 1);
  ASSERT_EQ(tts_kx_vector_GetElemAt(c, 0, &q), 1);
  // Equal texts at different addresses: with a shared block, closing both vectors would free it
  // twice.
  EXPECT_NE(static_cast<Owned *>(p)->text, static_cast<Owned *>(q)->text);
  EXPECT_EQ(tts_kx_vector_ObjClose(c), 1);

  // Closing the first clone logged its three texts, which would hide what the failed clone
  // releases.
  g_freed.clear();
  // Three additions and one full clone make 6 copy calls so far, so call 9 fails, after "a" and
  // "b" have been copied.
  g_copyFailAt = g_copyCalls + 3;  // third element
  c = reinterpret_cast<vector *>(0x1);
  EXPECT_EQ(tts_kx_vector_ObjClone(v, &c), 0);
  EXPECT_EQ(c, nullptr);
  // The failed clone gives back the two copies it had made and never touches the third slot, while
  // the source keeps its elements.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Texts(v), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Vector, CloneOfAVectorWithoutStorage) {
  kxtest::TestHeap heap;
  vector *v = nullptr, *c = nullptr;
  // Nothing is added to v, so there is no element storage to copy; the clone must still be able to
  // grow by itself.
  ASSERT_EQ(tts_kx_vector_ObjOpen(heap.Engine(), 3, &v, IntDesc()), 1);
  ASSERT_EQ(tts_kx_vector_ObjClone(v, &c), 1);
  int i = 7;
  EXPECT_EQ(tts_kx_vector_Add(c, &i), 1);
  EXPECT_EQ(Ints(c), (std::vector<int>{7}));
  EXPECT_EQ(tts_kx_vector_ObjClose(c), 1);
  EXPECT_EQ(tts_kx_vector_ObjClose(v), 1);
}

// With any allocation failing, every step returns 0 and leaves the vector
// as it was; nothing leaks.
TEST(Vector, FaultSweep) {
  // The body returns 1 once a step is refused and 0 when everything went through. OwnedCopy
  // allocates from the same heap, so element copies can fail as well as the vector's own blocks.
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    g_copyCalls = 0;
    g_copyFailAt = 0;
    vector *v = nullptr;
    if (tts_kx_vector_ObjOpen(heap.Engine(), 2, &v, OwnedDesc()) == 0) return 1;
    std::vector<std::string> want;
    TAMR_ERROR result = 0;
    const char *texts[] = {"p", "q", "r", "s", "t"};
    for (TAMR_U32 i = 0; i < 5 && result == 0; ++i) {
      Owned o{const_cast<char *>(texts[i])};
      // Even steps append and odd steps insert at the front, which gives p, then q p, q p r, s q p
      // r and finally s q p r t.
      int ok = (i % 2 == 0) ? tts_kx_vector_Add(v, &o) : tts_kx_vector_AddElemAt(v, 0, &o);
      if (ok) {
        want.insert(i % 2 == 0 ? want.end() : want.begin(), texts[i]);
      } else {
        result = 1;
      }
      // The model list changes only on success, so after a refused step this compares against the
      // contents from before it.
      EXPECT_EQ(Texts(v), want);
    }
    if (result == 0) {
      vector *c = nullptr;
      if (tts_kx_vector_ObjClone(v, &c) == 1) {
        EXPECT_EQ(Texts(c), want);
        tts_kx_vector_ObjClose(c);
      } else {
        EXPECT_EQ(c, nullptr);
        result = 1;
      }
    }
    // Reached on success and on failure alike, so the elements added so far are released before
    // the heap is checked.
    tts_kx_vector_ObjClose(v);
    return result;
  });
}

// ---- zmitstring ----

namespace {

// Closes its string on scope exit, so it must be declared after the heap it uses. These functions
// return 0 for success, whereas the vector functions return 1.
struct Str {
  explicit Str(kxtest::TestHeap &heap) { EXPECT_EQ(tts_kx_zmitstring_ObjOpen(heap.Engine(), &s), 0u); }
  ~Str() { tts_kx_zmitstring_ObjClose(s); }
  // Builds from the length rather than up to the first zero, so embedded zero bytes are kept. Call
  // it only once the string has a buffer.
  std::string Bytes() const { return std::string(s->pBuffer, s->u32Length); }
  zmitstring *s = nullptr;
};

}  // namespace

TEST(ZmitString, BufferLifecycle) {
  kxtest::TestHeap heap;
  Str a(heap);
  // A newly opened string has no buffer at all, which is a different state from an empty text.
  EXPECT_EQ(tts_kx_zmitstring_CStr(a.s), nullptr);
  EXPECT_EQ(tts_kx_zmitstring_Clear(a.s), 0u);  // nothing to clear
  EXPECT_EQ(tts_kx_zmitstring_CStr(a.s), nullptr);
  // Assigning null counts as assigning "" and creates a buffer, while AppendCStr rejects null.
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(a.s, nullptr), 0u);
  ASSERT_NE(tts_kx_zmitstring_CStr(a.s), nullptr);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(a.s), "");
  EXPECT_EQ(tts_kx_zmitstring_Size(a.s), 0u);

  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(a.s, "hello"), 0u);
  // Five characters plus the terminator.
  EXPECT_EQ(a.s->u32Capacity, 6u);
  ASSERT_EQ(tts_kx_zmitstring_Clear(a.s), 0u);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(a.s), "");
  EXPECT_EQ(a.s->u32Capacity, 6u);

  // Exact reservations: each appended byte reallocates.
  long allocs = heap.AllocCalls();
  for (char c : std::string("abcdefgh")) ASSERT_EQ(tts_kx_zmitstring_AppendChar(a.s, c), 0u);
  // The letters f, g and h each needed one more byte, taking the capacity to 7, 8 and 9.
  EXPECT_EQ(heap.AllocCalls() - allocs, 3);  // capacity 6 held "abcde"
  EXPECT_EQ(a.s->u32Capacity, 9u);
  ASSERT_EQ(tts_kx_zmitstring_AppendChar(a.s, '\0'), 0u);
  EXPECT_EQ(tts_kx_zmitstring_Size(a.s), 9u);

  // The caller now owns the buffer and must free it on the same heap. The string goes back to its
  // state without a buffer and can still be closed.
  char *detached = tts_kx_zmitstring_CStrDetach(a.s);
  EXPECT_EQ(std::string(detached, 9), std::string("abcdefgh\0", 9));
  EXPECT_EQ(tts_kx_zmitstring_CStr(a.s), nullptr);
  EXPECT_EQ(a.s->u32Capacity, 0u);
  EXPECT_EQ(tts_kx_zmitstring_Size(a.s), 0u);
  tts_kx_heap_Free(heap.Engine(), detached);
}

TEST(ZmitString, AppendAndAssign) {
  kxtest::TestHeap heap;
  Str a(heap), b(heap);
  ASSERT_EQ(tts_kx_zmitstring_AppendCStr(a.s, "ab"), 0u);
  // Four bytes are requested but "ab" has two, so the rest is filled with zeros that count towards
  // the length: 2 + 4 = 6.
  ASSERT_EQ(tts_kx_zmitstring_AppendCStrN(a.s, "ab", 4), 0u);
  EXPECT_EQ(a.Bytes(), std::string("abab\0\0", 6));
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(a.s, "x"), 0u);
  ASSERT_EQ(tts_kx_zmitstring_AppendCStrN(a.s, "yzw", 2), 0u);
  EXPECT_EQ(a.Bytes(), "xyz");

  EXPECT_EQ(tts_kx_zmitstring_Append(a.s, b.s), 0u);  // b has no buffer: nothing
  EXPECT_EQ(a.Bytes(), "xyz");
  ASSERT_EQ(tts_kx_zmitstring_Assign(b.s, a.s), 0u);
  ASSERT_EQ(tts_kx_zmitstring_Append(a.s, b.s), 0u);
  EXPECT_EQ(a.Bytes(), "xyzxyz");

  // Texts taken from the string itself, across a reallocation.
  ASSERT_EQ(tts_kx_zmitstring_Append(a.s, a.s), 0u);
  EXPECT_EQ(a.Bytes(), "xyzxyzxyzxyz");
  // The source is the last "xyz" of 12 characters, inside a buffer that has to grow to take 15.
  ASSERT_EQ(tts_kx_zmitstring_AppendCStr(a.s, tts_kx_zmitstring_CStr(a.s) + 9), 0u);
  EXPECT_EQ(a.Bytes(), "xyzxyzxyzxyzxyz");
  // The first appended byte goes where the source's terminator stands, so the source's end must be
  // found before writing. Three letters and two zeros are added to the three present, which makes
  // 8.
  ASSERT_EQ(tts_kx_zmitstring_AppendCStrN(b.s, tts_kx_zmitstring_CStr(b.s), 5), 0u);
  EXPECT_EQ(b.Bytes(), std::string("xyzxyz\0\0", 8));
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(a.s, tts_kx_zmitstring_CStr(a.s) + 12), 0u);
  EXPECT_EQ(a.Bytes(), "xyz");

  Str none(heap);
  ASSERT_EQ(tts_kx_zmitstring_Assign(a.s, none.s), 0u);
  EXPECT_EQ(a.Bytes(), "");

  EXPECT_EQ(tts_kx_zmitstring_AppendCStr(a.s, nullptr), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_AppendCStrN(a.s, nullptr, 1), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_Assign(nullptr, a.s), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_Append(a.s, nullptr), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_ObjOpen(heap.Engine(), nullptr), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_Reserve(nullptr, 3), 0x8a402007u);
  // Room for the terminator would wrap the 32-bit size to 0, so this is refused with the same code
  // as a failed allocation.
  EXPECT_EQ(tts_kx_zmitstring_Reserve(a.s, 0xffffffffu), 0x8a40200au);
  EXPECT_EQ(tts_kx_zmitstring_Size(nullptr), 0u);
  EXPECT_EQ(tts_kx_zmitstring_CStr(nullptr), nullptr);
}

TEST(ZmitString, Compare) {
  kxtest::TestHeap heap;
  Str none(heap), empty(heap), a(heap), high(heap);
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(empty.s, ""), 0u);
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(a.s, "abc"), 0u);
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(high.s, "\x80"), 0u);
  // The order tested is: a null or bufferless string, equal to each other, then an empty text,
  // then longer text. An x that sorts before y gives -1.
  struct Case {
    const zmitstring *x, *y;
    long result;
  } cases[] = {
      {none.s, empty.s, -1}, {empty.s, none.s, 1}, {none.s, none.s, 0}, {nullptr, none.s, 0},
      {nullptr, empty.s, -1}, {empty.s, a.s, -1}, {a.s, a.s, 0},     {high.s, a.s, 1},  // bytes compare unsigned
  };
  for (const Case &c : cases) EXPECT_EQ(tts_kx_zmitstring_Compare(c.x, c.y), c.result);
  // A null C text ranks with the bufferless string, below "".
  EXPECT_EQ(tts_kx_zmitstring_CompareCStr(none.s, nullptr), 0);
  EXPECT_EQ(tts_kx_zmitstring_CompareCStr(empty.s, nullptr), 1);
  EXPECT_EQ(tts_kx_zmitstring_CompareCStr(none.s, ""), -1);
  EXPECT_EQ(tts_kx_zmitstring_CompareCStr(a.s, "abd"), -1);
  EXPECT_EQ(tts_kx_zmitstring_CompareCStr(a.s, "ab"), 1);
}

TEST(ZmitString, ReplaceAll) {
  struct Case {
    const char *text, *from, *to, *result;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"aba", "a", "aa", "aabaa"},  // replacements are not searched again
      {"hello world", "o", "", "hell wrld"},
      {"abc", "x", "y", "abc"},
      {"abc", "abc", "", ""},
      {"a.b.c", ".", "::", "a::b::c"},
  };
  // Runs each case through both the C text and the string object variants, which must agree. In
  // the first one, "aa" matches at 0 and the search goes on at 2, where the single "a" left over
  // gives "ba".
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    Str s(heap), from(heap), to(heap);
    ASSERT_EQ(tts_kx_zmitstring_AssignCStr(s.s, c.text), 0u);
    ASSERT_EQ(tts_kx_zmitstring_ReplaceAllCStrByCStr(s.s, c.from, c.to), 0u);
    EXPECT_EQ(s.Bytes(), c.result) << c.text << " / " << c.from << " -> " << c.to;
    // The first replacement changed the text, so it is set again before the second variant.
    ASSERT_EQ(tts_kx_zmitstring_AssignCStr(s.s, c.text), 0u);
    ASSERT_EQ(tts_kx_zmitstring_AssignCStr(from.s, c.from), 0u);
    ASSERT_EQ(tts_kx_zmitstring_AssignCStr(to.s, c.to), 0u);
    ASSERT_EQ(tts_kx_zmitstring_ReplaceAllBy(s.s, from.s, to.s), 0u);
    EXPECT_EQ(s.Bytes(), c.result);
  }
  kxtest::TestHeap heap;
  Str s(heap), none(heap);
  EXPECT_EQ(tts_kx_zmitstring_ReplaceAllCStrByCStr(s.s, "a", "b"), 0u);  // no buffer
  EXPECT_EQ(tts_kx_zmitstring_CStr(s.s), nullptr);
  // An empty search text is an error even though this string has no buffer to search.
  EXPECT_EQ(tts_kx_zmitstring_ReplaceAllCStrByCStr(s.s, "", "b"), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_ReplaceAllCStrByCStr(s.s, nullptr, "b"), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_ReplaceAllCStrByCStr(nullptr, "a", "b"), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_ReplaceAllBy(s.s, nullptr, none.s), 0x8a402007u);
  EXPECT_EQ(tts_kx_zmitstring_ReplaceAllBy(s.s, none.s, nullptr), 0x8a402007u);
}

TEST(ZmitString, CloneKeepsCapacityTextAndLength) {
  kxtest::TestHeap heap;
  Str a(heap), none(heap);
  ASSERT_EQ(tts_kx_zmitstring_Reserve(a.s, 20), 0u);
  ASSERT_EQ(tts_kx_zmitstring_AppendCStrN(a.s, "ab", 3), 0u);
  zmitstring *c = nullptr;
  ASSERT_EQ(tts_kx_zmitstring_ObjClone(a.s, &c), 0u);
  // The 20 reserved characters plus the terminator; the clone takes over the capacity and not just
  // the 3 bytes in use.
  EXPECT_EQ(c->u32Capacity, 21u);
  // Compared by length, since a C string comparison would stop before the appended zero.
  EXPECT_EQ(std::string(c->pBuffer, c->u32Length), std::string("ab\0", 3));
  EXPECT_EQ(c->pHeap, heap.Engine());
  tts_kx_zmitstring_ObjClose(c);
  ASSERT_EQ(tts_kx_zmitstring_ObjClone(none.s, &c), 0u);
  EXPECT_EQ(tts_kx_zmitstring_CStr(c), nullptr);
  tts_kx_zmitstring_ObjClose(c);
  ASSERT_EQ(tts_kx_zmitstring_ObjCloneCStr(heap.Engine(), nullptr, &c), 0u);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(c), "");
  tts_kx_zmitstring_ObjClose(c);
}

// A refused allocation gives 0x8a40200a and keeps the previous text.
TEST(ZmitString, FaultSweep) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    zmitstring *s = nullptr;
    TAMR_ERROR e = tts_kx_zmitstring_ObjCloneCStr(heap.Engine(), "one two one", &s);
    if (e != 0) {
      EXPECT_EQ(e, 0x8a40200au);
      EXPECT_EQ(s, nullptr);
      return e;
    }
    // Grows the text from 11 to 15 characters, so it needs new storage and can be refused.
    e = tts_kx_zmitstring_ReplaceAllCStrByCStr(s, "one", "three");
    if (e != 0) {
      EXPECT_EQ(e, 0x8a40200au);
      EXPECT_STREQ(tts_kx_zmitstring_CStr(s), "one two one");
    } else {
      EXPECT_STREQ(tts_kx_zmitstring_CStr(s), "three two three");
      zmitstring *c = nullptr;
      e = tts_kx_zmitstring_ObjClone(s, &c);
      if (e == 0) {
        e = tts_kx_zmitstring_AppendCStr(c, "!");
        // A refused append must leave the clone's text as it was, and the clone is closed either
        // way.
        EXPECT_STREQ(tts_kx_zmitstring_CStr(c), e == 0 ? "three two three!" : "three two three");
        tts_kx_zmitstring_ObjClose(c);
      } else {
        EXPECT_EQ(c, nullptr);
      }
    }
    tts_kx_zmitstring_ObjClose(s);
    return e;
  });
}
