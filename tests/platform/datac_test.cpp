// Tests of the data container and the block editor: block growth and
// release, cursor moves, predicate walks, insertion, removal and the error
// codes built from the callers' module ids.
#include "platform/datac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_heap.h"
#include "test_rsrc.h"

namespace {

using kxtest::TestHeap;
using kxtest::TestResource;

constexpr TAMR_U16 kMod = 212;
// Expected code for a failure reported under the test's own module id. Failures that carry another
// id are spelled out with tts_kx_datac_Error or as a literal.
constexpr TAMR_ERROR Err(TAMR_U32 cause) { return tts_kx_datac_Error(kMod, cause); }

// An open container on its own heap. The member order matters: res is built from heap, so heap
// must come first, and both are still alive when the destructor body closes the container.
struct DatacEnv {
  TestHeap heap;
  TestResource res{heap};
  datac *c = nullptr;
  DatacEnv() {
    EXPECT_EQ(res.Open(), 0u);
    EXPECT_EQ(tts_kx_datac_ObjOpen(res.Handle(), &c, kMod), 0u);
  }
  ~DatacEnv() {
    // The pointer stays null when the open failed, and closing null is itself an error, so it is
    // skipped.
    if (c) {
      EXPECT_EQ(tts_kx_datac_ObjClose(c), 0u);
    }
  }
};

// A byte block holding `text`, and an editor on it.
struct TextBlock {
  // Declared here so that it outlives the destructor body: the editor is closed first, then env
  // closes the container it works on.
  DatacEnv env;
  bed *e = nullptr;
  // The block is filled through the editor, so every test starts with the cursor behind the last
  // character: "abcde" leaves it at 5. Empty text becomes an insert of zero elements, which must
  // succeed.
  explicit TextBlock(const std::string &text, TAMR_U16 quantum = 8) {
    EXPECT_EQ(tts_kx_datac_RegisterBlock(env.c, 1010, 1, quantum), 0u);
    EXPECT_EQ(tts_kx_bed_ObjOpen(env.res.Handle(), env.c, 1010, &e, kMod), 0u);
    EXPECT_EQ(tts_kx_bed_Insert(e, text.data(), (TAMR_U16)text.size()), 0u);
  }
  ~TextBlock() { EXPECT_EQ(tts_kx_bed_ObjClose(e), 0u); }
  // Reads through the view and takes exactly u16Length bytes, since the block holds no terminator.
  std::string Text() const {
    DatacBlockView *v = nullptr;
    EXPECT_EQ(tts_kx_bed_GetpBlock(e, &v), 0u);
    return std::string(static_cast<const char *>(v->pBuffer), v->u16Length);
  }
  // GetiElem fails when the cursor is behind the last element, so that position is reported as the
  // element count instead. This gives the tests one number from 0 to the length.
  TAMR_U16 Cursor() const {
    TAMR_U32 atEnd = 0;
    tts_kx_bed_IsCursorAtEnd(e, &atEnd);
    TAMR_U16 i = 0;
    if (atEnd) {
      tts_kx_bed_GetcElem(e, &i);
      return i;
    }
    EXPECT_EQ(tts_kx_bed_GetiElem(e, &i), 0u);
    return i;
  }
};

// Predicate for the walks: non-zero means a match. The size check keeps it from matching on the
// first byte of a wider element.
int IsChar(void *user, const void *elem, TAMR_U16 size) {
  return size == 1 && *static_cast<const char *>(elem) == *static_cast<const char *>(user);
}

// Never matches, so a walk would go on to its end and the counter would show each element it
// visited.
int CountCalls(void *user, const void *, TAMR_U16) {
  ++*static_cast<int *>(user);
  return 0;
}

TEST(Datac, RequestGrowsInQuantaAndZeroesNewRoom) {
  DatacEnv env;
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 7, 4, 64), 0u);
  DatacBlockView *v = nullptr;
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 7, 1, &v), 0u);
  EXPECT_EQ(v->u16BlockId, 7);
  EXPECT_EQ(v->u16ElemSize, 4);
  EXPECT_EQ(v->u16Capacity, 64);
  EXPECT_EQ(v->u16Length, 0);
  EXPECT_EQ(v->u32User, 0u);
  // Write everything, then shrink the length as a parser would.
  std::memset(v->pBuffer, 0xab, 4 * 64);
  // The length counts elements and is set by the caller; a request only provides room. Elements 10
  // to 63 now hold stale 0xab bytes that no longer count as content.
  v->u16Length = 10;
  v->u32User = 5;
  void *before = v->pBuffer;
  const long allocs = env.heap.AllocCalls();
  // Both requests fit the 64 elements already there, so neither the allocation count nor the
  // buffer address may change.
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 7, 63, &v), 0u);
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 7, 64, &v), 0u);  // equal to the capacity: nothing moves
  EXPECT_EQ(env.heap.AllocCalls(), allocs);
  EXPECT_EQ(v->pBuffer, before);
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 7, 65, &v), 0u);
  // 65 elements round up to two quanta of 64.
  EXPECT_EQ(v->u16Capacity, 128);
  EXPECT_EQ(v->u16Length, 10);
  EXPECT_EQ(v->u32User, 5u);
  const auto *bytes = static_cast<const unsigned char *>(v->pBuffer);
  for (int i = 0; i < 4 * 10; ++i) ASSERT_EQ(bytes[i], 0xab) << i;
  // Growth carries over only the 10 elements in use. Bytes 40 to 255 held 0xab before the growth
  // and must now read zero, just like the new room from 256 to 511.
  for (int i = 4 * 10; i < 4 * 128; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Capacities are 16-bit: the quantum must still fit above the request.
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 7, 0xFFFF - 64 + 1, &v), Err(KX_ERR_INVALID_ARG));
  // A failed request also clears the caller's view pointer, so a stale view can't be used by
  // mistake.
  EXPECT_EQ(v, nullptr);
  // 65471 is the largest request this quantum allows. It rounds up to 1023 * 64 = 65472, while
  // asking for 65472 itself was refused just above.
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 7, 0xFFFF - 64, &v), 0u);
  EXPECT_EQ(v->u16Capacity, 0xFFC0);
}

TEST(Datac, RegisterRequestAndReleaseErrors) {
  DatacEnv env;
  DatacBlockView *v = nullptr;
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 1, 1, 16), 0u);
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 2, 64, 4), 0u);
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 3, 2, 8), 0u);
  // The id alone decides: a second registration is refused even with another element size and
  // quantum.
  EXPECT_EQ(tts_kx_datac_RegisterBlock(env.c, 2, 1, 1), Err(KX_ERR_ALREADY_DEFINED));
  EXPECT_EQ(tts_kx_datac_RegisterBlock(env.c, 4, 0, 1), Err(KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_datac_RegisterBlock(env.c, 4, 1, 0), Err(KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 9, 1, &v), Err(KX_ERR_NOT_FOUND));
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 1, 0, &v), Err(KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 1, 1, nullptr), Err(KX_ERR_INVALID_ARG));
  // Releasing a block in the middle keeps the others and their contents.
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 3, 2, &v), 0u);
  static_cast<TAMR_U16 *>(v->pBuffer)[1] = 0x4242;
  // Puts the element written at index 1 inside the counted length, so it is content that must
  // survive the release of block 2.
  v->u16Length = 2;
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 2, 1, &v), 0u);
  ASSERT_EQ(tts_kx_datac_ReleaseBlock(env.c, 2), 0u);
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 2, 1, &v), Err(KX_ERR_NOT_FOUND));
  // Asks for less than the current length; the block must come back with its length of 2 uncut.
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 3, 1, &v), 0u);
  EXPECT_EQ(v->u16BlockId, 3);
  EXPECT_EQ(v->u16Length, 2);
  EXPECT_EQ(static_cast<TAMR_U16 *>(v->pBuffer)[1], 0x4242);
  EXPECT_EQ(tts_kx_datac_ReleaseBlock(env.c, 2), Err(KX_ERR_NOT_FOUND));
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 2, 1, 1), 0u);  // the id is free again
  // A null container has no module id: the container module's own code.
  EXPECT_EQ(tts_kx_datac_RegisterBlock(nullptr, 1, 1, 1), 0x8d302007u);
  EXPECT_EQ(tts_kx_datac_RequestBlock(nullptr, 1, 1, &v), 0x8d302007u);
  EXPECT_EQ(tts_kx_datac_ReleaseBlock(nullptr, 1), 0x8d302007u);
  EXPECT_EQ(tts_kx_datac_ObjClose(nullptr), 0x8d302007u);
  // Starts as a non-null dummy so that the check for null below proves the failed open cleared it.
  datac *c = reinterpret_cast<datac *>(1);
  EXPECT_EQ(tts_kx_datac_ObjOpen(env.res.Handle(), nullptr, 300),
            tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  KX_HRESOURCE bad = env.res.Handle();
  // Spoils the check word in a local copy of the handle; the environment's own handle stays usable
  // for the close.
  bad.u32Check = 1;
  EXPECT_EQ(tts_kx_datac_ObjOpen(bad, &c, 300), tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(c, nullptr);
  // Pins the layout with a literal: 212 is 0xd4 and sits above the lower 20 bits, under the set
  // top bit. The null-container code 0x8d302007 has 0xd3, or 211, in that place.
  EXPECT_EQ(Err(KX_ERR_NOT_FOUND), 0x8d402014u);
}

TEST(Datac, FailedGrowthLeavesTheBlock) {
  DatacEnv env;
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 1, 1, 4), 0u);
  DatacBlockView *v = nullptr;
  ASSERT_EQ(tts_kx_datac_RequestBlock(env.c, 1, 3, &v), 0u);
  std::memcpy(v->pBuffer, "abc", 3);
  v->u16Length = 3;
  env.heap.FailAt(1);
  DatacBlockView *w = nullptr;
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 1, 100, &w), Err(KX_ERR_NO_MEMORY));
  // Read through the view from before the failed request: it must still describe the old buffer
  // with its capacity of 4.
  EXPECT_EQ(v->u16Capacity, 4);
  EXPECT_EQ(std::string(static_cast<const char *>(v->pBuffer), 3), "abc");
  env.heap.FailAt(1);
  EXPECT_EQ(tts_kx_datac_RegisterBlock(env.c, 2, 1, 1), Err(KX_ERR_NO_MEMORY));
  // A registration that ran out of memory must leave no half-made entry, so the id is still
  // unknown.
  EXPECT_EQ(tts_kx_datac_RequestBlock(env.c, 2, 1, &w), Err(KX_ERR_NOT_FOUND));
}

TEST(Bed, GotoCountsFromEitherEnd) {
  TextBlock t("abcde");
  // The rows run in order on one editor, so a refused move expects the cursor of the row before.
  // Negative indexes count back from the length: -1 gives 5 - 1 = 4 and -5 gives 0, while -6 falls
  // before the start. The last two rows check that extreme values don't wrap into the valid range.
  struct Case {
    TAMR_S32 index;
    TAMR_ERROR rc;
    TAMR_U16 cursor;
  } cases[] = {{-1, 0, 4},
               {5, 0, 5},
               {6, Err(KX_ERR_OUT_OF_RANGE), 5},
               {-5, 0, 0},
               {-6, Err(KX_ERR_OUT_OF_RANGE), 0},
               {2, 0, 2},
               {0x7fffffff, Err(KX_ERR_OUT_OF_RANGE), 2},
               {(TAMR_S32)0x80000000, Err(KX_ERR_OUT_OF_RANGE), 2}};
  for (const Case &c : cases) {
    EXPECT_EQ(tts_kx_bed_Goto(t.e, c.index), c.rc) << c.index;
    EXPECT_EQ(t.Cursor(), c.cursor) << c.index;
  }
  void *p = nullptr;
  // KX_BED_CURSOR selects the element under the cursor, here index 2, left by the last successful
  // row.
  ASSERT_EQ(tts_kx_bed_GetpElem(t.e, KX_BED_CURSOR, &p), 0u);
  EXPECT_EQ(*static_cast<char *>(p), 'c');
  ASSERT_EQ(tts_kx_bed_GetpElem(t.e, 4, &p), 0u);
  EXPECT_EQ(*static_cast<char *>(p), 'e');
  // Index 5 is a valid cursor position but has no element, so Goto accepts it and GetpElem refuses
  // it.
  EXPECT_EQ(tts_kx_bed_GetpElem(t.e, 5, &p), Err(KX_ERR_OUT_OF_RANGE));
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(tts_kx_bed_Goto(t.e, 5), 0u);
  EXPECT_EQ(tts_kx_bed_GetpElem(t.e, KX_BED_CURSOR, &p), Err(KX_ERR_OUT_OF_RANGE));
  TAMR_U16 i = 9;
  EXPECT_EQ(tts_kx_bed_GetiElem(t.e, &i), Err(KX_ERR_OUT_OF_RANGE));
  TAMR_U32 atEnd = 0;
  ASSERT_EQ(tts_kx_bed_IsCursorAtEnd(t.e, &atEnd), 0u);
  EXPECT_EQ(atEnd, 1u);
}

TEST(Bed, PredicateWalks) {
  TextBlock t("xaxbx");
  char x = 'x', b = 'b', q = 'q';
  TAMR_U16 i = 0;
  // On the 'a': the nearest 'x' is at 2 going forward and at 0 going backward.
  ASSERT_EQ(tts_kx_bed_Goto(t.e, 1), 0u);
  ASSERT_EQ(tts_kx_bed_FindForward(t.e, IsChar, &x, &i), 0u);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(t.Cursor(), 1);  // Find does not move
  ASSERT_EQ(tts_kx_bed_FindBackward(t.e, IsChar, &x, &i), 0u);
  EXPECT_EQ(i, 0);
  ASSERT_EQ(tts_kx_bed_GoForward(t.e, IsChar, &b), 0u);
  EXPECT_EQ(t.Cursor(), 3);
  ASSERT_EQ(tts_kx_bed_GoForward(t.e, IsChar, &b), 0u);  // the cursor's own element counts
  EXPECT_EQ(t.Cursor(), 3);
  EXPECT_EQ(tts_kx_bed_GoForward(t.e, IsChar, &q), Err(KX_ERR_NOT_FOUND));
  // Unlike Find, a Go walk without a match still moves the cursor: forward to the end, backward to
  // the first element.
  EXPECT_EQ(t.Cursor(), 5);
  // From the end, backward walks start at the last element.
  ASSERT_EQ(tts_kx_bed_FindBackward(t.e, IsChar, &x, &i), 0u);
  EXPECT_EQ(i, 4);
  ASSERT_EQ(tts_kx_bed_GoBackward(t.e, IsChar, &b), 0u);
  EXPECT_EQ(t.Cursor(), 3);
  EXPECT_EQ(tts_kx_bed_GoBackward(t.e, IsChar, &q), Err(KX_ERR_NOT_FOUND));
  EXPECT_EQ(t.Cursor(), 0);
  EXPECT_EQ(tts_kx_bed_FindForward(t.e, IsChar, &q, &i), Err(KX_ERR_NOT_FOUND));
  EXPECT_EQ(tts_kx_bed_FindForward(t.e, IsChar, &q, nullptr), Err(KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_FindBackward(t.e, nullptr, &q, &i), Err(KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_GoBackward(t.e, nullptr, &q), Err(KX_ERR_INVALID_ARG));
  // A null predicate here yields the same fixed code as a null editor, while the three walks above
  // report it under the editor's module id.
  EXPECT_EQ(tts_kx_bed_GoForward(t.e, nullptr, &q), 0x8d302007u);
}

TEST(Bed, WalksOverAnEmptyBlockCallNothing) {
  TextBlock t("");
  int calls = 0;
  TAMR_U16 i = 0;
  EXPECT_EQ(tts_kx_bed_GoBackward(t.e, CountCalls, &calls), Err(KX_ERR_NOT_FOUND));
  EXPECT_EQ(tts_kx_bed_FindBackward(t.e, CountCalls, &calls, &i), Err(KX_ERR_NOT_FOUND));
  EXPECT_EQ(tts_kx_bed_GoForward(t.e, CountCalls, &calls), Err(KX_ERR_NOT_FOUND));
  EXPECT_EQ(calls, 0);
  TAMR_U16 n = 9;
  ASSERT_EQ(tts_kx_bed_GetcElem(t.e, &n), 0u);
  EXPECT_EQ(n, 0);
}

TEST(Bed, InsertMovesTheTailAndTheCursor) {
  TextBlock t("abcd", 4);  // capacity 8
  ASSERT_EQ(tts_kx_bed_Goto(t.e, 2), 0u);
  ASSERT_EQ(tts_kx_bed_Insert(t.e, "XYZ", 3), 0u);
  EXPECT_EQ(t.Text(), "abXYZcd");
  // The cursor moves behind the inserted elements, 2 + 3 = 5, so repeated inserts append in order.
  EXPECT_EQ(t.Cursor(), 5);
  // Growing past the capacity refreshes the view.
  ASSERT_EQ(tts_kx_bed_Insert(t.e, "123456", 6), 0u);
  EXPECT_EQ(t.Text(), "abXYZ123456cd");
  EXPECT_EQ(t.Cursor(), 11);
  DatacBlockView *v = nullptr;
  ASSERT_EQ(tts_kx_bed_GetpBlock(t.e, &v), 0u);
  // 7 + 6 = 13 elements round up to four quanta of 4.
  EXPECT_EQ(v->u16Capacity, 16);
  // A null source is accepted only when nothing is to be copied.
  ASSERT_EQ(tts_kx_bed_Insert(t.e, nullptr, 0), 0u);
  EXPECT_EQ(tts_kx_bed_Insert(t.e, nullptr, 1), Err(KX_ERR_INVALID_ARG));
  // A cursor left behind a length the caller cut inserts at the end.
  ASSERT_EQ(tts_kx_bed_Goto(t.e, -1), 0u);
  // The cursor stays at 12, far behind the new end at 2, and the next insert has to pull it back.
  v->u16Length = 2;
  ASSERT_EQ(tts_kx_bed_Insert(t.e, "!", 1), 0u);
  EXPECT_EQ(t.Text(), "ab!");
  // The length is 16-bit.
  std::vector<char> big(0xFFFF, 'z');
  // 3 + 65535 doesn't fit in 16 bits, so the insert must fail before it touches the text.
  EXPECT_EQ(tts_kx_bed_Insert(t.e, big.data(), 0xFFFF), Err(KX_ERR_INVALID_ARG));
  EXPECT_EQ(t.Text(), "ab!");
}

TEST(Bed, RemoveClipsAndMovesTheCursor) {
  // Each row gets a fresh "abcd". Index 4 is the end and holds nothing to remove, so it is out of
  // range, whereas a count of 0 at a valid index succeeds and changes nothing.
  struct Case {
    TAMR_U16 cursor, index, count;
    TAMR_ERROR rc;
    const char *text;
    TAMR_U16 after;
  } cases[] = {
      {3, 1, 10, 0, "a", 1},   // clipped to the end; a cursor inside goes to the index
      {3, 0, 2, 0, "cd", 1},   // a cursor behind moves back
      {1, 2, 1, 0, "abd", 1},  // a cursor before stays
      {2, 2, 1, 0, "abd", 2},  // a cursor on the index stays
      {4, 1, 2, 0, "ad", 2},   // a cursor at the end moves back
      {0, 4, 1, Err(KX_ERR_OUT_OF_RANGE), "abcd", 0},
      {0, 1, 0, 0, "abcd", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "+" << c.count);
    TextBlock t("abcd");
    ASSERT_EQ(tts_kx_bed_Goto(t.e, c.cursor), 0u);
    EXPECT_EQ(tts_kx_bed_Remove(t.e, c.index, c.count), c.rc);
    EXPECT_EQ(t.Text(), c.text);
    EXPECT_EQ(t.Cursor(), c.after);
  }
}

// Elements larger than a byte: 64-byte records keep their contents through
// inserts and removals.
TEST(Bed, WideElements) {
  DatacEnv env;
  struct Rec {
    TAMR_U32 type;
    char pad[60];
  };
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 1011, sizeof(Rec), 2), 0u);
  bed *e = nullptr;
  ASSERT_EQ(tts_kx_bed_ObjOpen(env.res.Handle(), env.c, 1011, &e, kMod), 0u);
  std::vector<Rec> recs(5);
  for (TAMR_U32 i = 0; i < 5; ++i) recs[i] = Rec{i + 1, {}};
  ASSERT_EQ(tts_kx_bed_Insert(e, recs.data(), 5), 0u);
  // Inserting before the second record gives types 1, 99, 2, 3, 4, 5. Removing two from index 3
  // then drops 3 and 4. Both steps shift whole records, so an offset counted in bytes would show
  // up in the types.
  ASSERT_EQ(tts_kx_bed_Goto(e, 1), 0u);
  Rec extra{99, {}};
  ASSERT_EQ(tts_kx_bed_Insert(e, &extra, 1), 0u);
  ASSERT_EQ(tts_kx_bed_Remove(e, 3, 2), 0u);
  std::vector<TAMR_U32> types;
  TAMR_U16 n = 0;
  ASSERT_EQ(tts_kx_bed_GetcElem(e, &n), 0u);
  for (TAMR_U16 i = 0; i < n; ++i) {
    void *p = nullptr;
    ASSERT_EQ(tts_kx_bed_GetpElem(e, i, &p), 0u);
    types.push_back(static_cast<Rec *>(p)->type);
  }
  EXPECT_EQ(types, (std::vector<TAMR_U32>{1, 99, 2, 5}));
  EXPECT_EQ(tts_kx_bed_ObjClose(e), 0u);
}

TEST(Bed, OpenAndArgumentErrors) {
  DatacEnv env;
  bed *e = reinterpret_cast<bed *>(1);
  // Block 5 isn't registered yet. That failure comes from the container, so it carries the
  // container's id 212 and not the 300 passed for the editor.
  EXPECT_EQ(tts_kx_bed_ObjOpen(env.res.Handle(), env.c, 5, &e, 300),
            tts_kx_datac_Error(kMod, KX_ERR_NOT_FOUND));
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(tts_kx_bed_ObjOpen(env.res.Handle(), nullptr, 5, &e, 300),
            tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_ObjOpen(env.res.Handle(), env.c, 5, nullptr, 300),
            tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  // The editor's own failures carry its module id, not the container's.
  ASSERT_EQ(tts_kx_datac_RegisterBlock(env.c, 5, 1, 1), 0u);
  ASSERT_EQ(tts_kx_bed_ObjOpen(env.res.Handle(), env.c, 5, &e, 300), 0u);
  DatacBlockView *v = nullptr;
  ASSERT_EQ(tts_kx_bed_GetpBlock(e, &v), 0u);
  EXPECT_NE(v->pBuffer, nullptr);  // opened with room for one element
  // The block has room for an element but its length is 0, and the cursor range follows the
  // length.
  EXPECT_EQ(tts_kx_bed_Goto(e, 1), tts_kx_datac_Error(300, KX_ERR_OUT_OF_RANGE));
  EXPECT_EQ(tts_kx_bed_GetcElem(e, nullptr), tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_GetiElem(e, nullptr), tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_GetpElem(e, 0, nullptr), tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_GetpBlock(e, nullptr), tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_IsCursorAtEnd(e, nullptr), tts_kx_datac_Error(300, KX_ERR_INVALID_ARG));
  EXPECT_EQ(tts_kx_bed_ObjClose(e), 0u);
  // Every operation on a null editor.
  TAMR_U16 i = 0;
  TAMR_U32 flag = 0;
  void *p = nullptr;
  // With no editor there is no stored module id to report, so each call must return the same fixed
  // code.
  for (TAMR_ERROR rc :
       {tts_kx_bed_ObjClose(nullptr), tts_kx_bed_Goto(nullptr, 0),
        tts_kx_bed_GoForward(nullptr, IsChar, nullptr), tts_kx_bed_GoBackward(nullptr, IsChar, nullptr),
        tts_kx_bed_FindForward(nullptr, IsChar, nullptr, &i),
        tts_kx_bed_FindBackward(nullptr, IsChar, nullptr, &i), tts_kx_bed_GetcElem(nullptr, &i),
        tts_kx_bed_GetiElem(nullptr, &i), tts_kx_bed_GetpElem(nullptr, 0, &p),
        tts_kx_bed_GetpBlock(nullptr, &v), tts_kx_bed_IsCursorAtEnd(nullptr, &flag),
        tts_kx_bed_Insert(nullptr, "a", 1), tts_kx_bed_Remove(nullptr, 0, 1)}) {
    EXPECT_EQ(rc, 0x8d302007u);
  }
}

TEST(Datac, FaultSweepOverContainerAndEditor) {
  // The scenario must stand being cut short at any allocation: it returns the first error and
  // still closes what it managed to open.
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    TestResource res(heap);
    TAMR_ERROR rc = res.Open();
    if (rc != 0) return rc;
    datac *c = nullptr;
    rc = tts_kx_datac_ObjOpen(res.Handle(), &c, kMod);
    if (rc != 0) return rc;
    bed *e = nullptr;
    for (TAMR_U16 id : {1010, 1011, 1012}) {
      // Once a call has failed the rest are skipped, so rc keeps the first error.
      if (rc == 0) rc = tts_kx_datac_RegisterBlock(c, id, id == 1011 ? 64 : 1, 16);
    }
    if (rc == 0) rc = tts_kx_bed_ObjOpen(res.Handle(), c, 1011, &e, kMod);
    if (rc == 0) {
      char rec[64] = {0};
      // 40 records need more than two quanta of 16, so the block has to grow while it holds data.
      for (int k = 0; k < 40 && rc == 0; ++k) rc = tts_kx_bed_Insert(e, rec, 1);
      // Runs even after a failed insert, and before the container is closed.
      tts_kx_bed_ObjClose(e);
    }
    // Only 1010 is released by hand; 1011 and 1012 are left for the container's close.
    if (rc == 0) rc = tts_kx_datac_ReleaseBlock(c, 1010);
    TAMR_ERROR closed = tts_kx_datac_ObjClose(c);
    // An earlier failure takes precedence over the result of the close.
    return rc != 0 ? rc : closed;
  });
}

}  // namespace
