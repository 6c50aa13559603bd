// Transcription records: stored lengths per word type, owned and borrowed
// strings, joins of orthographic and phonetic strings, in-place appending,
// hand-over to external records, comparison, and fault sweeps over every
// constructor and join.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/dictionaries/lexicon/transcription.h"
#include "test_heap.h"

namespace {

// Binds an allocator to a fresh counting heap for each test, so a final LiveBlocks() of 0 shows
// that every string and record made through alloc was released. The ASSERT in SetUp keeps the test
// body from running on an allocator that could not be set up.
class TranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  kxtest::TestHeap heap;
  OOCAllocator alloc{};
};

// The record's bytes over its absolute length, NULs included.
std::string Bytes(const Transcription &t) {
  // A record without a string yields an empty std::string, which lets the join table express "no
  // string" as an empty expected value.
  if (t.string == nullptr) return {};
  // Borrowed strings carry a negated length: -9 still means 9 readable bytes, terminator included.
  return std::string(t.string, (size_t)(t.length < 0 ? -t.length : t.length));
}

// Builds an owned record with score 7. The length passed excludes the terminator, so "ab" is
// stored with length 3 for types 1 and 4 but with length 2 for type 2. The total is set afterwards
// because the constructor leaves it at 0.
void Make(OOCAllocator *alloc, Transcription *t, const char *text, TAMR_S32 type, TAMR_S32 total = 0) {
  ASSERT_EQ(tts_kx_Transcription_Con(t, alloc, text, std::strlen(text), type, 7), 0);
  t->totalScore = total;
}

TEST_F(TranscriptionTest, StoredLengthPerWordType) {
  struct Case {
    const char *bytes;
    size_t n;
    TAMR_S32 type;
    TAMR_S32 length;
  } cases[] = {
      {"word", 4, 4, 5},      // terminator added
      {"wor\0", 4, 4, 4},     // already terminated
      {"word", 4, 1, 5},
      {"ab\0\0", 4, 1, 4},    // two NULs kept as given
      {"", 0, 1, 1},          // the empty string
      {"", 0, 4, 1},
      {"ab", 2, 2, 2},        // other types: exactly the bytes
      {"ab\0", 3, 8, 3},
      {"", 0, 2, 0},          // and nothing for none
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.bytes, c.n) + " type " + std::to_string(c.type));
    Transcription t;
    ASSERT_EQ(tts_kx_Transcription_Con(&t, &alloc, c.bytes, c.n, c.type, 3), 0);
    EXPECT_EQ(t.length, c.length);
    EXPECT_EQ(t.wordType, c.type);
    EXPECT_EQ(t.score, 3);
    EXPECT_EQ(t.totalScore, 0);
    EXPECT_EQ(t.allocator, &alloc);
    if (c.length == 0) {
      EXPECT_EQ(t.string, nullptr);
    } else {
      ASSERT_NE(t.string, nullptr);
      // A different address shows that the constructor copied the bytes instead of borrowing them.
      EXPECT_NE(t.string, c.bytes);
      std::string want(c.bytes, c.n);
      // The expected bytes are the input padded with NULs to the stored length: "word" grows from
      // 4 to 5, while "wor\0" stays at 4.
      want.resize((size_t)c.length, '\0');
      EXPECT_EQ(Bytes(t), want);
      EXPECT_TRUE(heap.IsLive(t.string));
    }
    EXPECT_EQ(tts_kx_Transcription_Des(&t), 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST_F(TranscriptionTest, ConstructorsRefuseBadArguments) {
  Transcription t;
  EXPECT_EQ(tts_kx_Transcription_Con(&t, &alloc, nullptr, 3, 4, 0), KX_OOC_ARGUMENT);
  // A refused constructor still has to leave the record empty, with a null string and length 0,
  // not with half-set fields.
  EXPECT_EQ(t.string, nullptr);
  EXPECT_EQ(t.length, 0);
  EXPECT_EQ(tts_kx_Transcription_Con(nullptr, &alloc, "a", 1, 4, 0), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_Transcription_ConFromWzTrans(&t, &alloc, nullptr, 0), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_Transcription_ConNoCopy(&t, &alloc, nullptr, 2, 4, 0, 1), KX_OOC_ARGUMENT);
  char text[] = "x";
  // 2^31 is one more than a signed 32-bit length can hold. The array itself has only 2 bytes, so
  // the refusal has to come from the number alone.
  EXPECT_EQ(tts_kx_Transcription_ConNoCopy(&t, &alloc, text, (size_t)1 << 31, 4, 0, 0), KX_OOC_LIMIT);
  // Cut to 32 bits, 2^40 would become 0 and look like a valid length, so the limit must be checked
  // on the full 64-bit value.
  WzTranscription huge{4, text, (uint64_t)1 << 40};
  EXPECT_EQ(tts_kx_Transcription_ConFromWzTransNoCopy(&t, &alloc, &huge, 0), KX_OOC_LIMIT);
  EXPECT_EQ(t.length, 0);
  // The pointer starts out non-null so that the null seen afterwards proves the failed call wrote
  // it.
  Transcription *p = &t;
  EXPECT_EQ(tts_kx_PNEW_Transcription_Con(&alloc, &alloc, nullptr, 1, 4, 0, &p), KX_OOC_ARGUMENT);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TranscriptionTest, OwnedAndBorrowedStrings) {
  // The record that takes this buffer over will free it through alloc, so it has to come from
  // alloc as well.
  char *owned = static_cast<char *>(tts_kx_OOCAllocator_Calloc(&alloc, 1, 4, nullptr));
  std::memcpy(owned, "abc", 4);
  char borrowed[] = "borrowed";

  Transcription *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  // The flag 1 before the output pointer passes ownership to the record and keeps the length
  // positive; the 0 in the next construction only lends the string, and its length becomes -9.
  ASSERT_EQ(tts_kx_PNEW_Transcription_ConNoCopy(&alloc, &alloc, owned, 4, 1, 2, 1, &a), 0);
  EXPECT_EQ(a->string, owned);
  EXPECT_EQ(a->length, 4);
  ASSERT_EQ(tts_kx_PNEW_Transcription_ConNoCopy(&alloc, &alloc, borrowed, 9, 4, 2, 0, &b), 0);
  EXPECT_EQ(b->string, borrowed);
  EXPECT_EQ(b->length, -9);

  WzTranscription wz{4, borrowed, 9};
  ASSERT_EQ(tts_kx_PNEW_Transcription_ConFromWzTransNoCopy(&alloc, &alloc, &wz, 5, &c), 0);
  EXPECT_EQ(c->string, borrowed);
  EXPECT_EQ(c->length, -9);
  EXPECT_EQ(c->wordType, 4);
  EXPECT_EQ(c->score, 5);
  ASSERT_EQ(tts_kx_PNEW_Transcription_ConFromWzTrans(&alloc, &alloc, &wz, 6, &d), 0);
  EXPECT_NE(d->string, borrowed);
  EXPECT_EQ(d->length, 9);
  EXPECT_STREQ(d->string, "borrowed");

  // Deleting frees owned strings only; the borrowed buffer is a stack
  // array, so freeing it would be caught at once.
  const size_t before = heap.LiveBlocks();
  // b and c each give back one block, the record itself, hence the drop of exactly 2.
  EXPECT_EQ(tts_kx_PDELETE_Transcription(&alloc, b), 0);
  EXPECT_EQ(tts_kx_PDELETE_Transcription(&alloc, c), 0);
  EXPECT_EQ(heap.LiveBlocks(), before - 2);
  EXPECT_STREQ(borrowed, "borrowed");
  EXPECT_EQ(tts_kx_PDELETE_Transcription(&alloc, a), 0);
  EXPECT_FALSE(heap.IsLive(owned));
  EXPECT_EQ(tts_kx_PDELETE_Transcription(&alloc, d), 0);
  EXPECT_EQ(tts_kx_PDELETE_Transcription(&alloc, nullptr), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TranscriptionTest, JoinsOfTwoRecords) {
  struct Case {
    TAMR_S32 type;
    const char *first;
    const char *second;
    std::string joined;  // with its NUL bytes; empty: no string
  } cases[] = {
      {4, "hello", "world", std::string("hello world\0", 12)},
      {4, "", "x", std::string(" x\0", 3)},
      {4, "x", "", std::string("x \0", 3)},
      {1, "h@l#", "#wQ", std::string("h@l_wQ\0\0", 8)},  // both '#' go
      {1, "ab", "cd", std::string("ab_cd\0\0", 7)},
      {1, "", "abc", std::string("_abc\0\0", 6)},
      {1, "a##", "##b", std::string("a#_#b\0\0", 7)},  // one '#' each side
      {1, "#", "#", std::string("_\0\0", 3)},
      {2, "ab", "cd", std::string()},
  };
  // For type 4 the length is both texts plus a space and one NUL: 5 + 1 + 5 + 1 = 12. For type 1
  // the separator is '_', at most one '#' is dropped on each side of it, and two NULs end the
  // string: "h@l_wQ" gives 6 + 2 = 8. Type 2 gets no string, yet its scores are still combined.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    Transcription f, s, j;
    Make(&alloc, &f, c.first, c.type, 10);
    Make(&alloc, &s, c.second, c.type, 32);
    // The second record keeps the 7 from Make, so a joined score of 3 can only come from the first
    // one.
    f.score = 3;
    ASSERT_EQ(tts_kx_Transcription_Con_Append(&j, &alloc, &f, &s), 0);
    EXPECT_EQ(Bytes(j), c.joined);
    // Bytes() hides the sign, so this separate check is what shows that the joined string is
    // owned.
    EXPECT_EQ(j.length, (TAMR_S32)c.joined.size());
    EXPECT_EQ(j.wordType, c.type);
    EXPECT_EQ(j.score, 3);
    EXPECT_EQ(j.totalScore, 42);
    tts_kx_Transcription_Des(&j);
    tts_kx_Transcription_Des(&f);
    tts_kx_Transcription_Des(&s);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST_F(TranscriptionTest, AppendInPlace) {
  struct Case {
    TAMR_S32 type;
    const char *self;
    const char *other;
    std::string result;
  } cases[] = {
      {4, "a", "b", std::string("a b\0", 4)},
      {4, "a", "", std::string("a\0", 2)},  // unchanged
      {1, "a#", "#b", std::string("a_b\0\0", 5)},
      {1, "a", "", std::string("a\0", 2)},
      {1, "a#", "#", std::string("a#\0", 3)},  // only "#": unchanged
      {1, "", "b", std::string("_b\0\0", 4)},
  };
  // Unlike the joining constructor, appending an empty text, or a lone "#" for type 1, adds no
  // separator and keeps the single NUL. The total still grows to 1 + 2 = 3 in those cases. An
  // empty target does get the separator: "" and "b" give "_b".
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.self) + " += " + c.other);
    Transcription t, o;
    Make(&alloc, &t, c.self, c.type, 1);
    Make(&alloc, &o, c.other, c.type, 2);
    ASSERT_EQ(tts_kx_Transcription_Append(&t, &o), 0);
    EXPECT_EQ(Bytes(t), c.result);
    EXPECT_GT(t.length, 0);
    EXPECT_EQ(t.totalScore, 3);
    tts_kx_Transcription_Des(&t);
    tts_kx_Transcription_Des(&o);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TranscriptionTest, AppendRefusesOtherWordTypesAndChangesNothing) {
  Transcription t2, t4, p1;
  Make(&alloc, &t2, "ab", 2, 5);
  Make(&alloc, &t4, "cd", 4, 5);
  Make(&alloc, &p1, "ef", 1, 5);
  // Appending the record to itself makes the types equal, so only the unsupported type 2 can cause
  // the refusal.
  EXPECT_EQ(tts_kx_Transcription_Append(&t2, &t2), KX_OOC_DATA);  // self neither 1 nor 4
  EXPECT_EQ(tts_kx_Transcription_Append(&t4, &p1), KX_OOC_DATA);  // types differ
  EXPECT_EQ(Bytes(t4), std::string("cd\0", 3));
  EXPECT_EQ(t4.totalScore, 5);
  EXPECT_EQ(t2.totalScore, 5);
  tts_kx_Transcription_Des(&t2);
  tts_kx_Transcription_Des(&t4);
  tts_kx_Transcription_Des(&p1);
}

TEST_F(TranscriptionTest, AppendToBorrowedOrOwnString) {
  // A borrowed string is left as it is: the joined string is new and owned.
  char borrowed[] = "ab";
  Transcription t, o;
  ASSERT_EQ(tts_kx_Transcription_ConNoCopy(&t, &alloc, borrowed, 3, 4, 0, 0), 0);
  Make(&alloc, &o, "cd", 4);
  ASSERT_EQ(tts_kx_Transcription_Append(&t, &o), 0);
  EXPECT_EQ(Bytes(t), std::string("ab cd\0", 6));
  // The length turns from -3 to +6, which makes the record the owner, so Des frees the new string.
  EXPECT_EQ(t.length, 6);
  EXPECT_TRUE(heap.IsLive(t.string));
  EXPECT_STREQ(borrowed, "ab");
  // A record appended to itself.
  ASSERT_EQ(tts_kx_Transcription_Append(&o, &o), 0);
  // Source and target are the same buffer here, so the bytes to append must survive the growth of
  // the target.
  EXPECT_EQ(Bytes(o), std::string("cd cd\0", 6));
  tts_kx_Transcription_Des(&t);
  tts_kx_Transcription_Des(&o);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TranscriptionTest, AppendKeepsTheStringWhenMemoryRunsOut) {
  Transcription t, o;
  Make(&alloc, &t, "ab", 1, 1);
  Make(&alloc, &o, "cd", 1, 1);
  char *before = t.string;
  // Armed only after both records are built, so the failure hits the append and not the set-up.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_Transcription_Append(&t, &o), KX_OOC_RESOURCE);
  EXPECT_EQ(t.string, before);
  EXPECT_EQ(Bytes(t), std::string("ab\0", 3));
  // Still 1 and not 2: a failed append must not leave the other record's score behind.
  EXPECT_EQ(t.totalScore, 1);
  tts_kx_Transcription_Des(&t);
  tts_kx_Transcription_Des(&o);
}

TEST_F(TranscriptionTest, CommitHandsTheStringOver) {
  Transcription *t = nullptr;
  ASSERT_EQ(tts_kx_PNEW_Transcription_Con(&alloc, &alloc, "abc", 3, 4, 1, &t), 0);
  char *s = t->string;
  WzTranscription wz{0, nullptr, 0};
  // The returned -4 is the record's new length: it keeps pointing at the string but no longer owns
  // it, while wz receives the positive length.
  EXPECT_EQ(tts_kx_Transcription_CommitToWzTranscription(t, &wz), -4);
  EXPECT_EQ(wz.wordType, 4);
  EXPECT_EQ(wz.string, s);
  EXPECT_EQ(wz.length, 4u);
  EXPECT_EQ(t->length, -4);
  // Committing again hands the same string out; the record still only borrows.
  WzTranscription again{};
  EXPECT_EQ(tts_kx_Transcription_CommitToWzTranscription(t, &again), -4);
  EXPECT_EQ(again.length, 4u);
  EXPECT_EQ(tts_kx_PDELETE_Transcription(&alloc, t), 0);
  EXPECT_TRUE(heap.IsLive(s));
  EXPECT_STREQ(wz.string, "abc");
  // Both wz and again hold this pointer, so it is freed once, by the receiver, after the record is
  // gone.
  tts_kx_OOCAllocator_Free(&alloc, wz.string);

  // No string: nothing handed over.
  Transcription empty;
  ASSERT_EQ(tts_kx_Transcription_Con(&empty, &alloc, "", 0, 2, 0), 0);
  // The odd preset values 9 and 77 would reveal any write to the receiving record.
  WzTranscription untouched{9, nullptr, 77};
  EXPECT_EQ(tts_kx_Transcription_CommitToWzTranscription(&empty, &untouched), 0);
  EXPECT_EQ(untouched.wordType, 9);
  EXPECT_EQ(untouched.length, 77u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(TranscriptionCompare, TypeThenScoreThenAbsoluteLength) {
  auto rec = [](TAMR_S32 type, TAMR_S32 score, TAMR_S32 length) {
    Transcription t{};
    t.wordType = type;
    t.score = score;
    t.length = length;
    return t;
  };
  // Type outweighs the rest: 4 with score 0 sorts after 1 with score 9. In the INT32_MIN row a
  // plain 32-bit subtraction of the scores would wrap to +1 and reverse the order.
  struct Case {
    Transcription a, b;
    int sign;
  } cases[] = {
      {rec(1, 5, -5), rec(1, 5, 5), 0},
      {rec(1, 5, 3), rec(1, 5, 5), -1},
      {rec(4, 0, 3), rec(1, 9, 9), 1},
      {rec(1, 2, 9), rec(1, 7, 1), -1},
      {rec(1, INT32_MIN, 1), rec(1, INT32_MAX, 1), -1},  // no overflow
      {rec(1, INT32_MAX, 1), rec(1, INT32_MIN, 1), 1},
  };
  for (const Case &c : cases) {
    const int r = tts_kx_Transcription_Compare(&c.a, &c.b);
    // Reduces the result to -1, 0 or 1, since its size may vary.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.wordType << "/" << c.a.score << "/" << c.a.length;
  }
  Transcription same = rec(1, 1, 1);
  EXPECT_EQ(tts_kx_Transcription_Compare(&same, &same), 0);
  // For equal type and score the result is the difference of the lengths, 3 - 5 = -2.
  EXPECT_EQ(tts_kx_Transcription_Compare(&cases[1].a, &cases[1].b), -2);
}

TEST(TranscriptionFaultSweep, EveryConstructorAndJoin) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    char borrowed[] = "k#";
    WzTranscription wz{1, borrowed, 3};
    // Starts as all nulls, because the clean-up loop deletes all six slots, including those never
    // built after a failure.
    Transcription *t[6] = {};
    int code = tts_kx_PNEW_Transcription_Con(&alloc, &alloc, "#a", 2, 1, 1, &t[0]);
    if (code == 0) code = tts_kx_PNEW_Transcription_ConNoCopy(&alloc, &alloc, borrowed, 3, 1, 1, 0, &t[1]);
    if (code == 0) code = tts_kx_PNEW_Transcription_ConFromWzTrans(&alloc, &alloc, &wz, 1, &t[2]);
    if (code == 0) code = tts_kx_PNEW_Transcription_ConFromWzTransNoCopy(&alloc, &alloc, &wz, 1, &t[3]);
    if (code == 0) code = tts_kx_PNEW_Transcription_Con_Append(&alloc, &alloc, t[1], t[0], &t[4]);
    if (code == 0) code = tts_kx_Transcription_Append(t[3], t[4]);
    if (code == 0) code = tts_kx_Transcription_Append(t[0], t[2]);
    Transcription local;
    if (code == 0) code = tts_kx_Transcription_Con_Append(&local, &alloc, t[0], t[3]);
    if (code == 0) {
      // t[4] is "k_a", t[3] becomes "k_k_a" and t[0] becomes "#a_k#". The last join drops the
      // trailing '#', giving 10 characters and two NULs; the leading '#' stays because only the
      // seam is trimmed.
      EXPECT_EQ(Bytes(local), std::string("#a_k_k_k_a\0\0", 12));
      tts_kx_Transcription_Des(&local);
    } else {
      // Running out of memory is the only failure accepted here; local is destroyed only if its
      // join succeeded.
      EXPECT_EQ(code, KX_OOC_RESOURCE);
    }
    for (Transcription *p : t) tts_kx_PDELETE_Transcription(&alloc, p);
    return (TAMR_ERROR)code;
  });
}

}  // namespace
