// Block-stream reader and section readers: round trips through the writer
// and an independent encoder, sequential and random reads, checksum
// failures, truncated and malformed streams, lifetimes and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "binblock_builder.h"
#include "platform/binblock.h"
#include "test_heap.h"

namespace {

using kxtest::BbsMemStream;
using kxtest::BinBlockBuilder;
using kxtest::Bytes;
using kxtest::OocHeap;
using kxtest::TestHeap;
namespace bbs = kxtest::bbs;

// Fills n bytes from a 32-bit linear congruential generator, so the same size and seed give the
// same bytes and a test can recompute what it expects instead of keeping it. Unsigned arithmetic
// wraps by definition. The output takes bits 16 to 23 of x because the low bits of a generator
// modulo a power of two repeat after very few steps.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &v : b) {
    x = x * 1103515245u + 12345u;
    v = (uint8_t)(x >> 16);
  }
  return b;
}

// Takes no reader argument, so the tests read it straight after the call that failed, before
// another call can set a different text. The std::string result is a copy and stays as it was
// read.
std::string LastText() { return tts_kx_BinBlock_LastErrorText(); }

// A reader made with PNEW Con over a memory stream; released at the end,
// after which the heap reports leaks.
struct Opened {
  // The order of these members matters. alloc is built from heap, and members are destroyed in
  // reverse order after the destructor body, so the reader is released while its stream, allocator
  // and heap still exist.
  TestHeap heap;
  OocHeap alloc{heap.Engine()};
  BbsMemStream stream;
  BinBlockStreamReader *reader = nullptr;
  KxBbsReaderRef ref = nullptr;
  KxBbsReaderIntRef iref = nullptr;
  int code = -1;

  // Stores the result in code instead of asserting, so that tests can open broken streams and look
  // at the error. con chooses Con for 1, Con2 for 2 and Con3 for any other value. When no reader
  // comes back, ref and iref stay null, so a test must check code before it uses them. The bytes
  // are taken by value, which lets the caller go on changing its own copy.
  explicit Opened(Bytes bytes, const BinBlockStreamParams *params = nullptr, int con = 1) : stream(std::move(bytes)) {
    auto pnew = con == 1 ? tts_kx_PNEW_BinBlockStreamReader_Con
                         : con == 2 ? tts_kx_PNEW_BinBlockStreamReader_Con2 : tts_kx_PNEW_BinBlockStreamReader_Con3;
    code = pnew(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(), stream.Instance(), params, &reader);
    if (reader) {
      ref = tts_kx_BinBlockStreamReader_AsReader(reader);
      iref = tts_kx_BinBlockStreamReader_AsInterruptible(reader);
    }
  }
  // A refused opening leaves reader null and there is nothing to release. The check has to be an
  // EXPECT, because googletest's ASSERT macros return from the function and can't be used in a
  // destructor.
  ~Opened() {
    if (reader) {
      EXPECT_EQ(tts_kx_RefCounted_DecRefCount(reader), 0);
    }
  }
};

// Reads a section front to back through borrowed blocks.
int ReadBorrowed(KxBbsReaderRef ref, uint32_t id, uint32_t instance, Bytes *out, uint32_t *version = nullptr) {
  // When the fetch fails, out and version keep their former contents, so a caller must look at the
  // returned code before comparing bytes.
  KxSectionReaderRef sr = nullptr;
  uint32_t v = 0;
  int code = KX_BBS_CALL(ref, FetchSectionDataStreamReader, id, instance, &sr, &v);
  if (code != 0) return code;
  if (version) *version = v;
  out->clear();
  // Two things end the loop: an error, or a block of size 0, which marks the end of the section. A
  // borrowed block belongs to the section reader, so its bytes are copied into out before the next
  // borrow.
  for (;;) {
    const unsigned char *block = nullptr;
    TAMR_U32 size = 0;
    code = KX_BBS_CALL(sr, BorrowDataBlock, &block, &size);
    if (code != 0 || size == 0) break;
    EXPECT_LE(size, KX_BBS_CALL(sr, GetDataBlockSize));
    out->insert(out->end(), block, block + size);
  }
  // Runs after a failed borrow as well, since the section reader has to go back to the stream
  // reader either way. The caller gets the code of the borrow, not the code of this return.
  EXPECT_EQ(KX_BBS_CALL(ref, ReturnSectionDataStreamReader, sr), 0);
  return code;
}

// Reads a section with one FillData.
int ReadFilled(KxBbsReaderRef ref, uint32_t id, uint32_t instance, Bytes *out) {
  // The vector takes its size from GetDataSize before any payload is read, so this helper suits
  // only sections whose claimed size is reasonable. After a failed fill, out still has the full
  // size and its contents mean nothing.
  KxSectionReaderRef sr = nullptr;
  uint32_t v = 0;
  int code = KX_BBS_CALL(ref, FetchSectionDataStreamReader, id, instance, &sr, &v);
  if (code != 0) return code;
  out->assign(KX_BBS_CALL(sr, GetDataSize), 0);
  code = KX_BBS_CALL(sr, FillData, out->data());
  KX_BBS_CALL(ref, ReturnSectionDataStreamReader, sr);
  return code;
}

// Reads pieces at random offsets, in random order, and compares them.
void CheckRandom(KxBbsReaderRef ref, uint32_t id, uint32_t instance, const Bytes &want, uint32_t seed) {
  // The asserts here return only from this helper, so the calling test goes on after a failure.
  // The seed is part of the messages so that a failing series of offsets can be repeated.
  KxRandomReaderRef rr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(ref, GetSectionDataRandomReader, id, instance, &rr, &v), 0);
  ASSERT_EQ(KX_BBS_CALL(rr, GetDataSize), want.size());
  std::mt19937 rng(seed);
  // An empty section skips the loop, because rng() % 0 would be undefined. Only its reported size
  // of 0 is checked then.
  for (int i = 0; i < 40 && !want.empty(); ++i) {
    // Keeps each read inside the section: at is at most size - 1 and n is between 1 and the bytes
    // left, capped at 40000. With 16385 bytes and at = 16380, n is 1 to 5. The cap is larger than
    // two 16384-byte blocks, so in big sections a single read can cross several checksums.
    uint32_t at = rng() % want.size();
    uint32_t n = 1 + rng() % std::min<uint32_t>((uint32_t)want.size() - at, 40000);
    Bytes got(n);
    ASSERT_EQ(KX_BBS_CALL(rr, Seek, at), 0) << "seed " << seed;
    ASSERT_EQ(KX_BBS_CALL(rr, Read, got.data(), n), 0) << "seed " << seed << " at " << at << " n " << n;
    ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin() + at)) << "seed " << seed << " at " << at;
    // Reading on from there continues where the last read ended.
    uint32_t more = std::min<uint32_t>((uint32_t)want.size() - at - n, 5000);
    // more is 0 when the first read reached the end of the section. The second read then asks for
    // no bytes, and that has to succeed too.
    Bytes next(more);
    ASSERT_EQ(KX_BBS_CALL(rr, Read, next.data(), more), 0);
    ASSERT_TRUE(std::equal(next.begin(), next.end(), want.begin() + at + n)) << "seed " << seed;
  }
  EXPECT_EQ(KX_BBS_CALL(rr, DecRefCount), 0);
}

constexpr uint32_t kNestId = 0x5453454e;

// Builds a stream with two further streams nested inside each other. The order of the calls is the
// order in the section table, which the round-trip test checks entry by entry. The payloads of
// 16384 and 16385 bytes sit exactly at and one byte over a 0x4000 checksum block, and id 0x42 is
// used twice to get instances 0 and 1. Dependency type 7 appears twice so that a lookup has to
// choose between two texts.
BinBlockBuilder RichStream(bool checksums) {
  BinBlockBuilder inner(0x7777, 0x10000);
  inner.Data(3, Pattern(20000, 3));
  BinBlockBuilder nested(0x4e4e, 0x20100);
  nested.Data(1, Pattern(100, 1)).Nested(2, inner).Data(1, "second instance of one");
  BinBlockBuilder b(0xC0FFEE, 0x10203);
  b.Checksums(checksums)
      .Data(0x41, "small section")
      .Data(0x42, Pattern(16384, 42))
      .Data(0x42, Pattern(16385, 43))
      .Data(0x43, Pattern(40000, 44), 0x30400)
      .Data(0x44, Bytes{})
      .Nested(kNestId, nested)
      .Dependencies({{1, "lang"}, {7, "abcd"}, {2, ""}, {7, "later"}})
      .Interruptible();
  return b;
}

// The parameter says whether the outer stream is built with checksums. Both forms must give the
// same payloads; only the reported checksum block size and the CheckCRC status differ.
class BinBlockRoundTrip : public ::testing::TestWithParam<bool> {};

// Opens one rich stream and checks it from the outside in: header values, table order, each data
// section by three ways of reading, the nested streams, the dependencies, a copied section and
// finally the walk over the checksums. All of this goes through the same open reader, so earlier
// reads must not disturb later ones.
TEST_P(BinBlockRoundTrip, EverySectionReadsBackSequentiallyAndAtRandom) {
  const bool checksums = GetParam();
  Bytes bytes = RichStream(checksums).Build();
  Opened o(bytes);
  ASSERT_EQ(o.code, 0) << LastText();
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetType), 0xC0FFEEu);
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetVersion), 0x10203u);
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetSize), bytes.size());
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetAlignment), 4);
  EXPECT_EQ(KX_BBS_CALL(o.iref, GetCRCBlockSizeInterruptible), checksums ? 0x4000 : 0);
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetNrSections), 8u);
  // The stream has version 0x10203. A caller that supports 0x10300 can read it, while one that
  // supports only 0x10100 is older than the stream and gets the version error.
  EXPECT_EQ(KX_BBS_CALL(o.ref, CheckVersion, 0x10300), 0);
  EXPECT_EQ(KX_BBS_CALL(o.ref, CheckVersion, 0x10100), KX_OOC_VERSION);
  EXPECT_EQ(tts_kx_BinBlockStreamReader_IsInterruptible(o.reader), 1);
  EXPECT_EQ(KX_BBS_CALL(o.ref, IsValidHeaderCRC), 1);

  // Table order, with instances of repeated ids.
  const uint32_t ids[] = {0x41, 0x42, 0x42, 0x43, 0x44, kNestId, KX_BBS_DEPENDENCY_SECTION_ID, KX_BBS_PARAM_SECTION_ID};
  const uint32_t instances[] = {0, 0, 1, 0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) {
    // Starts at 99 so that a call which forgets to write the instance can't pass for instance 0.
    uint32_t inst = 99;
    EXPECT_EQ(KX_BBS_CALL(o.ref, GetSectionID, i, &inst), ids[i]) << i;
    EXPECT_EQ(inst, instances[i]) << i;
  }
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetNrSectionInstances, 0x42), 2u);
  // An id that isn't in the table has zero instances; asking for it is not an error.
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetNrSectionInstances, 0x99), 0u);

  // Expected contents of the outer data sections. Only 0x43 was given a version of its own; the
  // others show the 0x10000 that the builder uses when none is passed.
  struct Want {
    uint32_t id, instance, version;
    Bytes payload;
  } wants[] = {
      {0x41, 0, 0x10000, Bytes{'s', 'm', 'a', 'l', 'l', ' ', 's', 'e', 'c', 't', 'i', 'o', 'n'}},
      {0x42, 0, 0x10000, Pattern(16384, 42)},
      {0x42, 1, 0x10000, Pattern(16385, 43)},
      {0x43, 0, 0x30400, Pattern(40000, 44)},
      {0x44, 0, 0x10000, Bytes{}},
  };
  for (const Want &w : wants) {
    SCOPED_TRACE(testing::Message() << "section " << std::hex << w.id << "/" << w.instance);
    Bytes got;
    uint32_t version = 0;
    // The fatal checks guard the comparisons after them, because got would still hold the bytes of
    // an earlier read if the fetch failed.
    ASSERT_EQ(ReadBorrowed(o.ref, w.id, w.instance, &got, &version), 0) << LastText();
    EXPECT_EQ(version, w.version);
    EXPECT_EQ(got, w.payload);
    ASSERT_EQ(ReadFilled(o.ref, w.id, w.instance, &got), 0) << LastText();
    EXPECT_EQ(got, w.payload);
    // The seed mixes id and instance, so each section is read at its own set of offsets and yet
    // the same ones on every run.
    CheckRandom(o.ref, w.id, w.instance, w.payload, w.id * 7 + w.instance);
    int isData = -1;
    EXPECT_EQ(KX_BBS_CALL(o.ref, IsDataSection, w.id, w.instance, &isData), 0);
    EXPECT_EQ(isData, 1);
  }

  // The nested stream, and the stream nested in it.
  int isData = -1;
  EXPECT_EQ(KX_BBS_CALL(o.ref, IsDataSection, kNestId, 0, &isData), 0);
  EXPECT_EQ(isData, 0);
  KxBbsReaderRef nested = nullptr;
  // A nested stream is a full stream reader of its own, with its own type, version and section
  // table. Ids are local to it: id 1 here has nothing to do with the ids of the outer stream.
  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchBinBlockStreamReader, kNestId, 0, &nested), 0) << LastText();
  EXPECT_EQ(KX_BBS_CALL(nested, GetType), 0x4e4eu);
  EXPECT_EQ(KX_BBS_CALL(nested, GetVersion), 0x20100u);
  EXPECT_EQ(KX_BBS_CALL(nested, GetNrSections), 3u);
  Bytes got;
  ASSERT_EQ(ReadBorrowed(nested, 1, 0, &got), 0);
  EXPECT_EQ(got, Pattern(100, 1));
  ASSERT_EQ(ReadFilled(nested, 1, 1, &got), 0);
  EXPECT_EQ(std::string(got.begin(), got.end()), "second instance of one");
  KxBbsReaderRef inner = nullptr;
  ASSERT_EQ(KX_BBS_CALL(nested, FetchBinBlockStreamReader, 2, 0, &inner), 0) << LastText();
  EXPECT_EQ(KX_BBS_CALL(inner, GetType), 0x7777u);
  ASSERT_EQ(ReadBorrowed(inner, 3, 0, &got), 0);
  EXPECT_EQ(got, Pattern(20000, 3));
  CheckRandom(inner, 3, 0, Pattern(20000, 3), 5);
  // Each nested reader goes back to the reader that fetched it, innermost first: inner to nested,
  // then nested to the outer stream.
  EXPECT_EQ(KX_BBS_CALL(nested, ReturnBinBlockStreamReader, inner), 0);
  EXPECT_EQ(KX_BBS_CALL(o.ref, ReturnBinBlockStreamReader, nested), 0);

  // Dependencies: the first entry of a type wins.
  EXPECT_EQ(KX_BBS_CALL(o.ref, CheckDependency, 1, "lang"), 0);
  EXPECT_EQ(KX_BBS_CALL(o.ref, CheckDependency, 7, "abcd"), 0);
  EXPECT_EQ(KX_BBS_CALL(o.ref, CheckDependency, 2, ""), 0);
  char *text = nullptr;
  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchDependency, 7, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abcd");
  KX_BBS_CALL(o.ref, ReturnDependency, text);
  uint64_t *types = nullptr;
  TAMR_U32 count = 0;
  // Unlike the lookup by type, this lists each stored entry in its stored order, so type 7 shows
  // up twice and the count is 4.
  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchDependencyTypes, &types, &count), 0);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(types[0], 1u);
  EXPECT_EQ(types[1], 7u);
  EXPECT_EQ(types[2], 2u);
  EXPECT_EQ(types[3], 7u);
  KX_BBS_CALL(o.ref, ReturnDependencyTypes, types);

  // Whole sections copied out.
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  // The section has version 0x30400 and the caller supports 0x30500, so it is accepted. The copy
  // is allocated from the allocator passed in, and the caller must free it through that same
  // allocator, as the line after the comparison does.
  ASSERT_EQ(KX_BBS_CALL(o.ref, GetSectionDataIfAvailable, o.alloc.get(), 0x43, 0, 0x30500, &buffer, &size), 0);
  ASSERT_EQ(size, 40000u);
  EXPECT_EQ(std::memcmp(buffer, Pattern(40000, 44).data(), size), 0);
  tts_kx_OOCAllocator_Free(o.alloc.get(), buffer);

  int status = -1;
  ASSERT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
  EXPECT_EQ(status, checksums ? KX_BBS_CRC_OK : KX_BBS_CRC_NONE);
}

INSTANTIATE_TEST_SUITE_P(Checksums, BinBlockRoundTrip, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

// Sections of every size through every kind of block layout, written by
// the independent encoder: sequential borrow, FillData and random reads.
TEST(BinBlockSections, EveryBlockLayoutReadsBack) {
  // Checksum block fields to try: 0 writes no checksums, 5, 100 and 4097 are small sizes that
  // don't divide the 16384-byte borrow size, and 0x8003 is the encoded form for 65536 bytes, that
  // is (3 - 1) x 32768.
  const uint16_t fields[] = {0, 5, 100, 4096, 4097, 0x4000, 0x8003};
  // Chosen around the edges of those blocks: 4 and 5 for blocks of 5, 99 to 101 for blocks of 100,
  // 16383 to 16385 for 0x4000. 70000 is the one size that needs a second block even when blocks
  // hold 65536 bytes.
  const size_t sizes[] = {0, 1, 4, 5, 99, 100, 101, 4096, 16383, 16384, 16385, 70000};
  for (uint16_t field : fields) {
    std::vector<bbs::RawSection> sections;
    // The index serves as section id and as pattern seed at once, so the loop below can rebuild
    // the expected bytes from i alone.
    for (size_t i = 0; i < std::size(sizes); ++i) sections.push_back({(uint32_t)i, 0x10000, Pattern(sizes[i], (uint32_t)i)});
    Opened o(bbs::Encode(1, 0x10000, field, sections));
    ASSERT_EQ(o.code, 0) << "field " << field << ": " << LastText();
    for (size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE(testing::Message() << "field " << field << " size " << sizes[i]);
      Bytes want = Pattern(sizes[i], (uint32_t)i), got;
      ASSERT_EQ(ReadBorrowed(o.ref, (uint32_t)i, 0, &got), 0) << LastText();
      EXPECT_EQ(got, want);
      ASSERT_EQ(ReadFilled(o.ref, (uint32_t)i, 0, &got), 0) << LastText();
      EXPECT_EQ(got, want);
      CheckRandom(o.ref, (uint32_t)i, 0, want, field + (uint32_t)i);
    }
    int status = -1;
    EXPECT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
    EXPECT_EQ(status, field == 0 ? KX_BBS_CRC_NONE : KX_BBS_CRC_OK);
  }
}

// Checksum blocks of 100 bytes don't line up with borrows of 16384: the first borrow ends 84 bytes
// into block 163, counting from 0. The reader still has to hand out full borrows. Of 50000 bytes,
// three borrows take 49152 and leave 848.
TEST(BinBlockSections, BorrowsAreAtLeastTheBorrowSizeAndShorterOnlyAtTheEnd) {
  Opened o(bbs::Encode(1, 0x10000, 100, {{9, 0x10000, Pattern(50000, 9)}}));
  ASSERT_EQ(o.code, 0);
  KxSectionReaderRef sr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchSectionDataStreamReader, 9, 0, &sr, &v), 0);
  EXPECT_EQ(KX_BBS_CALL(sr, GetDataBlockSize), 16384u);
  std::vector<TAMR_U32> sizes;
  for (;;) {
    const unsigned char *block = nullptr;
    TAMR_U32 size = 0;
    int status = -1;
    ASSERT_EQ(KX_BBS_CALL(sr, BorrowDataBlockWithCheck, &block, &size, &status), 0);
    EXPECT_EQ(status, KX_BBS_BLOCK_OK);
    // Recorded before the check for 0, so the expected list ends with the empty block that marks
    // the end of the section. Its status must be OK as well.
    sizes.push_back(size);
    if (size == 0) break;
  }
  EXPECT_EQ(sizes, (std::vector<TAMR_U32>{16384, 16384, 16384, 848, 0}));
  KX_BBS_CALL(o.ref, ReturnSectionDataStreamReader, sr);
}

// ---------------------------------------------------------------------------
// One flipped byte

TEST(BinBlockCorruption, FlippedPayloadByteIsCaughtByEveryCheckingRead) {
  Bytes bytes = BinBlockBuilder().Data(7, Pattern(40000, 7)).Build();
  size_t data = bbs::SectionData(bytes, 0);
  // In the stored form each 16384 payload bytes are followed by a 4-byte checksum, so the second
  // block starts at stored offset 16388. Five bytes further on is payload offset 16384 + 5 =
  // 16389.
  bytes[data + 16388 + 5] ^= 0x01;  // second block (payload offset 16389)

  Opened o(bytes);
  ASSERT_EQ(o.code, 0);
  KxSectionReaderRef sr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchSectionDataStreamReader, 7, 0, &sr, &v), 0);
  const unsigned char *block = nullptr;
  TAMR_U32 size = 0;
  // The first block verifies on its own and is handed out before the damage is noticed. Only the
  // second borrow fails, and it clears block, so the caller isn't left with a pointer to
  // unverified bytes.
  ASSERT_EQ(KX_BBS_CALL(sr, BorrowDataBlock, &block, &size), 0);
  EXPECT_EQ(size, 16384u);
  EXPECT_EQ(KX_BBS_CALL(sr, BorrowDataBlock, &block, &size), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "CRC check failure");
  EXPECT_EQ(block, nullptr);
  KX_BBS_CALL(o.ref, ReturnSectionDataStreamReader, sr);

  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchSectionDataStreamReader, 7, 0, &sr, &v), 0);
  int status = -1;
  // The variant with a status leaves the decision to the caller: the call returns 0 for the
  // damaged block too, and only status tells that the checksum didn't match. The section was
  // fetched again because the first reader had already moved past the good block.
  ASSERT_EQ(KX_BBS_CALL(sr, BorrowDataBlockWithCheck, &block, &size, &status), 0);
  EXPECT_EQ(status, KX_BBS_BLOCK_OK);
  ASSERT_EQ(KX_BBS_CALL(sr, BorrowDataBlockWithCheck, &block, &size, &status), 0);
  EXPECT_EQ(status, KX_BBS_BLOCK_MISMATCH);
  KX_BBS_CALL(o.ref, ReturnSectionDataStreamReader, sr);

  Bytes got;
  EXPECT_EQ(ReadFilled(o.ref, 7, 0, &got), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "CRC error");
  // Both outputs start with values other than null and 0, so the checks below prove that a failed
  // copy resets them.
  void *buffer = reinterpret_cast<void *>(1);
  TAMR_U32 n = 1;
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetSectionDataIfAvailable, o.alloc.get(), 7, 0, 0x10000, &buffer, &n), KX_OOC_DATA);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(n, 0u);

  // Blocks of 16384 bytes are read at random without checking.
  KxRandomReaderRef rr = nullptr;
  ASSERT_EQ(KX_BBS_CALL(o.ref, GetSectionDataRandomReader, 7, 0, &rr, &v), 0);
  unsigned char byte = 0;
  ASSERT_EQ(KX_BBS_CALL(rr, Seek, 16389), 0);
  ASSERT_EQ(KX_BBS_CALL(rr, Read, &byte, 1), 0);
  EXPECT_EQ(byte, Pattern(40000, 7)[16389] ^ 0x01);
  KX_BBS_CALL(rr, DecRefCount);

  ASSERT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
  EXPECT_EQ(status, KX_BBS_CRC_FAILED);

  // With checking off the same bytes read without complaint, but the walk
  // over every checksum still finds them.
  BinBlockStreamParams off{0};
  // The parameters with a leading 0 switch verification off for the reads of this reader. CheckCRC
  // doesn't follow that setting and still reports the damage.
  Opened unchecked(bytes, &off);
  ASSERT_EQ(unchecked.code, 0);
  EXPECT_EQ(ReadFilled(unchecked.ref, 7, 0, &got), 0);
  ASSERT_EQ(KX_BBS_CALL(unchecked.ref, CheckCRC, &status), 0);
  EXPECT_EQ(status, KX_BBS_CRC_FAILED);
  Bytes badSum = BinBlockBuilder().Data(7, "abc").Build();
  // Flips a bit in the stream header. By default such a stream is refused when it is opened; with
  // checking off it opens, and the damage shows up only in the CheckCRC status.
  badSum[2] ^= 1;
  Opened uncheckedHeader(badSum, &off);
  ASSERT_EQ(uncheckedHeader.code, 0);
  ASSERT_EQ(KX_BBS_CALL(uncheckedHeader.ref, CheckCRC, &status), 0);
  EXPECT_EQ(status, KX_BBS_CRC_FAILED);
}

TEST(BinBlockCorruption, RandomReaderVerifiesSmallBlocks) {
  Bytes bytes = bbs::Encode(1, 0x10000, 4096, {{7, 0x10000, Pattern(10000, 7)}});
  size_t data = bbs::SectionData(bytes, 0);
  // Blocks of 4096 payload bytes take 4100 stored bytes, so this is byte 10 of the second block,
  // payload offset 4106.
  bytes[data + 4100 + 10] ^= 0x80;  // second block
  Opened o(bytes);
  ASSERT_EQ(o.code, 0);
  KxRandomReaderRef rr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(o.ref, GetSectionDataRandomReader, 7, 0, &rr, &v), 0);
  Bytes buf(100);
  // Bytes 10 to 109 lie in the first block and 9000 to 9099 in the third, so both reads pass. The
  // last read covers 4090 to 4099 and enters the second block. It must fail even though it never
  // asks for byte 4106, because a checksum can only be verified over its whole block.
  ASSERT_EQ(KX_BBS_CALL(rr, Seek, 10), 0);
  EXPECT_EQ(KX_BBS_CALL(rr, Read, buf.data(), 100), 0);
  ASSERT_EQ(KX_BBS_CALL(rr, Seek, 9000), 0);
  EXPECT_EQ(KX_BBS_CALL(rr, Read, buf.data(), 100), 0);
  ASSERT_EQ(KX_BBS_CALL(rr, Seek, 4090), 0);
  EXPECT_EQ(KX_BBS_CALL(rr, Read, buf.data(), 10), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "CRC not valid");
  KX_BBS_CALL(rr, DecRefCount);
}

// One flipped byte anywhere in the structure: the opening refuses it, or
// the walk over every checksum reports it.
TEST(BinBlockCorruption, FlippedStructureByteIsReported) {
  Bytes clean = BinBlockBuilder()
                    .Data(1, Pattern(300, 1))
                    .Nested(2, BinBlockBuilder(5, 0x10000).Data(3, Pattern(500, 3)))
                    .Build();
  // nestedBase is where the nested stream starts within the outer one, and offsets inside it count
  // from there. Passing it as the base finds the payload of the nested stream's own first section.
  size_t nestedBase = bbs::SectionData(clean, 1);
  size_t nestedData = bbs::SectionData(clean, 0, nestedBase);
  // Where each byte lies: the table follows a 40-byte header and holds a 4-byte count and two
  // entries of 12 bytes, so its checksum starts at 40 + 4 + 24. A section header takes the 12
  // bytes before its payload, and the checksum of the 300-byte payload follows at 300. Damage in
  // the header or table stops the opening; damage further in is found later.
  struct Case {
    const char *what;
    size_t at;
    const char *openText;  // null: the opening succeeds
    int crc;
  } cases[] = {
      {"header type", 1, "Checksum error in data header", 0},
      {"header sum", 25, "Checksum error in data header", 0},
      {"table count", 41, "Checksum error in data header", 0},
      {"table checksum", 40 + 4 + 24 + 1, "Checksum error in data header", 0},
      {"section header id", bbs::SectionData(clean, 0) - 12, nullptr, KX_BBS_CRC_FAILED},
      {"payload", bbs::SectionData(clean, 0) + 200, nullptr, KX_BBS_CRC_FAILED},
      {"payload checksum", bbs::SectionData(clean, 0) + 301, nullptr, KX_BBS_CRC_FAILED},
      {"nested header", nestedBase + 3, nullptr, KX_BBS_CRC_FAILED},
      {"nested payload", nestedData + 10, nullptr, KX_BBS_CRC_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = clean;
    bytes[c.at] ^= 0x10;
    Opened o(bytes);
    if (c.openText) {
      EXPECT_EQ(o.code, KX_OOC_DATA);
      EXPECT_EQ(LastText(), c.openText);
      EXPECT_EQ(o.reader, nullptr);
      continue;
    }
    ASSERT_EQ(o.code, 0) << LastText();
    int status = -1;
    // CheckCRC itself returns 0 when it finds damage. An error code would mean that the walk
    // couldn't be done, so the finding has to be read from status.
    ASSERT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
    EXPECT_EQ(status, c.crc);
  }

  // A section header that disagrees with its entry, and a nested header that
  // fails its sum, refuse their fetch.
  Bytes bytes = clean;
  // Both changes go into one stream. It still opens, since neither touches the outer header or
  // table, and each fetch then fails for its own reason and with its own text.
  bytes[bbs::SectionData(clean, 0) - 12] ^= 0x10;
  bytes[nestedBase + 3] ^= 0x10;
  Opened o(bytes);
  ASSERT_EQ(o.code, 0);
  Bytes got;
  EXPECT_EQ(ReadFilled(o.ref, 1, 0, &got), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "CRC checking failed");
  KxBbsReaderRef nested = nullptr;
  EXPECT_EQ(KX_BBS_CALL(o.ref, FetchBinBlockStreamReader, 2, 0, &nested), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Checksum error in data header");
  EXPECT_EQ(nested, nullptr);
}

TEST(BinBlockCorruption, HeaderWithoutSumOrChecksumsIsNotVerified) {
  Bytes bytes = BinBlockBuilder().Data(1, "abc").Build();
  // A changed field no longer matters once the sum is 0.
  bbs::Put32(bytes, 24, 0);
  bytes[4] ^= 1;
  Opened o(bytes);
  ASSERT_EQ(o.code, 0) << LastText();
  int status = -1;
  ASSERT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
  // The payload still has its block checksums here, but a header sum of 0 marks the stream as one
  // without sums, so the walk reports NONE instead of OK.
  EXPECT_EQ(status, KX_BBS_CRC_NONE);

  Opened none(BinBlockBuilder().Checksums(false).Data(1, "abc").Build());
  ASSERT_EQ(none.code, 0);
  ASSERT_EQ(KX_BBS_CALL(none.ref, CheckCRC, &status), 0);
  EXPECT_EQ(status, KX_BBS_CRC_NONE);
}

// ---------------------------------------------------------------------------
// Malformed streams

TEST(BinBlockMalformed, TableCountsThatWrapIn32BitsAreRefused) {
  // One entry: the table block is 16 bytes. Each count below passes
  // "4 + 12 x count <= 16" when the product wraps at 32 bits.
  const uint32_t counts[] = {0xffffffffu, 0x15555556u, 0x40000000u, 0x2aaaaaabu, 2u};
  // The valid count is 1, which needs 4 + 12 = 16 bytes. For 0x15555556 the product is 2^32 + 8,
  // which wraps to 8, and 4 + 8 = 12 would seem to fit. The count 2 needs 28 bytes and is too
  // large without any wrapping.
  Bytes clean = BinBlockBuilder().Data(1, "abc").Build();
  for (uint32_t count : counts) {
    SCOPED_TRACE(testing::Message() << std::hex << count);
    Bytes bytes = clean;
    bbs::Put32(bytes, bbs::TableData(), count);
    // The table checksum is computed again after the change. Otherwise the opening would stop at
    // the checksum error and never reach the check of the count.
    bbs::ResealTable(bytes);
    Opened o(bytes);
    EXPECT_EQ(o.code, KX_OOC_DATA);
    EXPECT_EQ(LastText(), "Stream data not consistent");
  }
}

TEST(BinBlockMalformed, BadHeadersAndTablesAreRefused) {
  Bytes clean = BinBlockBuilder().Data(1, "abc").Build();
  struct Case {
    const char *what;
    size_t at;
    uint32_t value;
    int width;
    int code;
    const char *text;
  } cases[] = {
      {"byte order", 14, 0x0100, 2, KX_OOC_DATA, "data has wrong byte ordering"},
      {"table mark", 28, 0x10181019, 4, KX_OOC_DATA, "Wrong stream format"},
      {"table size", 32, 99, 4, KX_OOC_DATA, "Wrong stream format"},
      {"table version", 36, 0x20000, 4, KX_OOC_DATA, "Wrong stream format"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = clean;
    if (c.width == 2) bbs::Put16(bytes, c.at, (uint16_t)c.value);
    else bbs::Put32(bytes, c.at, c.value);
    // With the header sum renewed, the changed field meets its own check, which is why each case
    // expects a format text and not the checksum error.
    bbs::ResealHeader(bytes);
    Opened o(bytes);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(LastText(), c.text);
  }

  // Table blocks below 4 bytes, or not below the borrow size.
  Bytes tiny = bbs::Encode(1, 0x10000, 0, {});
  bbs::Put16(tiny, 18, 2);
  bbs::Put32(tiny, 32, 2);
  bbs::ResealHeader(tiny);
  Opened small(tiny);
  EXPECT_EQ(small.code, KX_OOC_LIMIT);
  EXPECT_EQ(LastText(), "Stream format not supported");
  // The table block must be smaller than the 16384-byte borrow size. 1365 entries need 4 + 12 x
  // 1365 = 16384 bytes and are refused; with one entry fewer it is 16372 and the stream opens.
  std::vector<bbs::RawSection> many(1365, bbs::RawSection{1, 0x10000, {}});
  Opened big(bbs::Encode(1, 0x10000, 0, many));
  EXPECT_EQ(big.code, KX_OOC_LIMIT);
  many.pop_back();
  Opened fits(bbs::Encode(1, 0x10000, 0, many));
  EXPECT_EQ(fits.code, 0);

  // A writer that never added a section.
  Opened empty(BinBlockBuilder().ExtraDeclared(2).Build());
  EXPECT_EQ(empty.code, KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Stream data not consistent");
}

TEST(BinBlockMalformed, SectionsPastTheEndAreRefusedWithoutReadingOutside) {
  Bytes clean = BinBlockBuilder().Data(1, Pattern(1000, 1)).Data(2, "x").Build();
  // The table starts with a 4-byte count, and the first entry takes 12 bytes. Within an entry the
  // stored size is at offset 4 and the position of the section at offset 8.
  size_t entry1 = bbs::TableData() + 4 + 12;

  // The section header lies far beyond the data.
  Bytes far = clean;
  bbs::Put32(far, entry1 + 8, 0x7ffffff0);
  bbs::ResealTable(far);
  Opened o(far);
  ASSERT_EQ(o.code, 0) << LastText();
  Bytes got;
  EXPECT_EQ(ReadFilled(o.ref, 2, 0, &got), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Not enough data in stream");
  int status = -1;
  ASSERT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
  // Data that isn't there counts as a stream that ended early, which is a different status from a
  // checksum that was read and didn't match.
  EXPECT_EQ(status, KX_BBS_CRC_ENDED_EARLY);

  // A stored size (in table and section header) far past the end.
  Bytes huge = clean;
  size_t data0 = bbs::SectionData(clean, 0);
  // The size is changed both in the table entry and in the section header 8 bytes before the
  // payload. The two must agree, or the fetch would be refused for the mismatch before the size
  // itself mattered.
  bbs::Put32(huge, bbs::TableData() + 8, 0xfffffff0);
  bbs::Put32(huge, data0 - 8, 0xfffffff0);
  bbs::ResealTable(huge);
  Opened h(huge);
  ASSERT_EQ(h.code, 0) << LastText();
  // Read through borrows, because ReadFilled would size its own vector from the claimed size of
  // nearly 4 GB.
  EXPECT_EQ(ReadBorrowed(h.ref, 1, 0, &got), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Not enough data in stream");
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  EXPECT_EQ(KX_BBS_CALL(h.ref, GetSectionDataIfAvailable, h.alloc.get(), 1, 0, 0x10000, &buffer, &size), KX_OOC_DATA);
  EXPECT_EQ(buffer, nullptr);
  // Nothing near the claimed 4 GB was asked for.
  KxRandomReaderRef rr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(h.ref, GetSectionDataRandomReader, 1, 0, &rr, &v), 0);
  Bytes piece(2000);
  TAMR_U32 read = 0;
  // With the false size, all that follows the 1000 payload bytes looks like payload as well: the
  // section's 4-byte checksum, the 12-byte header of section 2, its single byte and its 4-byte
  // checksum, 1021 bytes in total. ReadPartial succeeds with what there is, whereas Read needs the
  // full amount and fails.
  EXPECT_EQ(KX_BBS_CALL(rr, ReadPartial, piece.data(), 2000, &read), 0);
  EXPECT_EQ(read, 1000u + 12 + 4 + 1 + 4);  // up to the end of the bytes present
  EXPECT_EQ(KX_BBS_CALL(rr, Read, piece.data(), 10), KX_OOC_DATA);
  KX_BBS_CALL(rr, DecRefCount);
}

TEST(BinBlockMalformed, ParameterSectionRules) {
  // Builds a parameter section of 20 bytes: two 16-bit counts, both 1, then two records of 8 bytes
  // that each hold a tag and the status. Both records carry the same status, so the cases differ
  // only in that value.
  auto paramBuffer = [](uint32_t status) {
    Bytes b(4 + 16);
    bbs::Put16(b, 0, 1);
    bbs::Put16(b, 2, 1);
    bbs::Put32(b, 4, KX_BBS_PARAM_INTERRUPTIBLE);
    bbs::Put32(b, 8, status);
    bbs::Put32(b, 12, KX_BBS_PARAM_INTERRUPTIBLE);
    bbs::Put32(b, 16, status);
    return b;
  };
  struct Case {
    const char *what;
    std::vector<bbs::RawSection> sections;
    int code;
    const char *text;
    int interruptible;
  } cases[] = {
      {"none", {{1, 0x10000, {1}}}, 0, nullptr, 0},
      {"status 2", {{KX_BBS_PARAM_SECTION_ID, 0x10000, paramBuffer(2)}}, 0, nullptr, 1},
      {"status 1", {{KX_BBS_PARAM_SECTION_ID, 0x10000, paramBuffer(1)}}, 0, nullptr, 0},
      {"status 0", {{KX_BBS_PARAM_SECTION_ID, 0x10000, paramBuffer(0)}}, KX_OOC_DATA,
       "Stream interruptible status can not be UNKNOWN", 0},
      {"status 3", {{KX_BBS_PARAM_SECTION_ID, 0x10000, paramBuffer(3)}}, KX_OOC_DATA, nullptr, 0},
      {"counts beyond the buffer", {{KX_BBS_PARAM_SECTION_ID, 0x10000, Bytes{0xff, 0xff, 0xff, 0xff, 1, 2}}},
       KX_OOC_DATA, nullptr, 0},
      {"two", {{KX_BBS_PARAM_SECTION_ID, 0x10000, paramBuffer(2)}, {KX_BBS_PARAM_SECTION_ID, 0x10000, paramBuffer(2)}},
       KX_OOC_DATA, "Buffer corrupted (more than one parameter section)", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The parameter section is read while the stream is being opened, so a bad one shows up as the
    // constructor's code and leaves no reader. For that reason the interruptible column is
    // compared only when a reader exists.
    Opened o(bbs::Encode(1, 0x10000, 0x4000, c.sections));
    EXPECT_EQ(o.code, c.code);
    if (c.text) {
      EXPECT_EQ(LastText(), c.text);
    }
    if (o.reader) {
      EXPECT_EQ(tts_kx_BinBlockStreamReader_IsInterruptible(o.reader), c.interruptible);
    }
  }
}

TEST(BinBlockMalformed, WrongKindsMissingSectionsAndDependencies) {
  Bytes bytes = BinBlockBuilder().Data(1, "abc").Nested(2, BinBlockBuilder().Data(3, "d")).Build();
  Opened o(bytes);
  ASSERT_EQ(o.code, 0);
  KxSectionReaderRef sr = nullptr;
  KxBbsReaderRef nested = nullptr;
  KxRandomReaderRef rr = nullptr;
  uint32_t v = 0;
  // Section 2 holds a nested stream and section 1 holds data, so each is asked for as the wrong
  // kind. The three references start as null and are checked at the end, since a refused fetch
  // must not leave something behind that a caller might return.
  EXPECT_EQ(KX_BBS_CALL(o.ref, FetchSectionDataStreamReader, 2, 0, &sr, &v), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Stream format not supported");
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetSectionDataRandomReader, 2, 0, &rr, &v), KX_OOC_DATA);
  EXPECT_EQ(KX_BBS_CALL(o.ref, FetchBinBlockStreamReader, 1, 0, &nested), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Stream format not supported");
  EXPECT_EQ(KX_BBS_CALL(o.ref, FetchSectionDataStreamReader, 1, 1, &sr, &v), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Data not found in the stream");
  EXPECT_EQ(sr, nullptr);
  EXPECT_EQ(nested, nullptr);
  EXPECT_EQ(rr, nullptr);

  void *buffer = reinterpret_cast<void *>(1);
  TAMR_U32 size = 7;
  // A missing section is an error for the fetch above but not here: the call returns 0 and reports
  // the absence through a null buffer and a size of 0. A section that exists in a version the
  // caller doesn't support is still an error.
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetSectionDataIfAvailable, o.alloc.get(), 1, 1, 0x10000, &buffer, &size), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KX_BBS_CALL(o.ref, GetSectionDataIfAvailable, o.alloc.get(), 1, 0, 0x20000, &buffer, &size),
            KX_OOC_VERSION);

  EXPECT_EQ(KX_BBS_CALL(o.ref, CheckDependency, 1, "x"), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Buffer not compatible (no dependency section)");

  Opened d(BinBlockBuilder().Dependencies({{1, "abcdefgh"}, {2, "xyz"}}).Build());
  ASSERT_EQ(d.code, 0);
  EXPECT_EQ(KX_BBS_CALL(d.ref, CheckDependency, 3, "xyz"), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Buffer not compatible (dependency not found)");
  // "abcdefg" is a prefix of the stored "abcdefgh". It must not match, so the whole text has to be
  // compared and not just the length of the shorter one.
  EXPECT_EQ(KX_BBS_CALL(d.ref, CheckDependency, 1, "abcdefg"), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Buffer not compatible (dependency do not match)");
  EXPECT_EQ(KX_BBS_CALL(d.ref, CheckDependency, 2, "xyz"), 0);
  char *text = reinterpret_cast<char *>(1);
  // Fetching a type that isn't stored succeeds with a null text, whereas CheckDependency treats
  // the same case as an error. Callers of the fetch have to test the pointer.
  EXPECT_EQ(KX_BBS_CALL(d.ref, FetchDependency, 3, &text), 0);
  EXPECT_EQ(text, nullptr);

  // A dependency text that runs off its block ends the walk there.
  Bytes cut = bbs::Encode(1, 0x10000, 0x4000, {{KX_BBS_DEPENDENCY_SECTION_ID, 0x10000, Bytes{1, 0, 0, 0, 'a', 'b'}}});
  // The section holds type 1 in four bytes and then 'a' and 'b' without a terminating zero. The
  // entry is dropped as incomplete, so looking for "ab" finds nothing, although those letters are
  // there.
  Opened c(cut);
  ASSERT_EQ(c.code, 0);
  EXPECT_EQ(KX_BBS_CALL(c.ref, CheckDependency, 1, "ab"), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Buffer not compatible (dependency not found)");
}

// ---------------------------------------------------------------------------
// Truncated streams and streams still arriving

TEST(BinBlockTruncated, CutStreamsReadAsInterruptedOrNotEnoughData) {
  // The parameter section is written first, so it is complete in the two late cuts and the opening
  // can read it. That also makes the section with id 2 the third in the table, hence the index 2
  // below.
  Bytes full = BinBlockBuilder().Interruptible().Data(1, Pattern(1000, 1)).Data(2, Pattern(30000, 2)).Build();
  size_t data2 = bbs::SectionData(full, 2);
  struct Case {
    size_t cut;
    bool opens;  // with Con
  } cases[] = {{0, false}, {10, false}, {30, false}, {45, false}, {data2 + 5, true}, {full.size() - 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "cut at " << c.cut);
    Bytes bytes(full.begin(), full.begin() + c.cut);
    {
      Opened o(bytes);
      if (!c.opens) {
        EXPECT_EQ(o.code, KX_OOC_DATA);
        EXPECT_EQ(LastText(), "Not enough data in stream");
      } else {
        ASSERT_EQ(o.code, 0) << LastText();
        int status = -1;
        ASSERT_EQ(KX_BBS_CALL(o.ref, CheckCRC, &status), 0);
        EXPECT_EQ(status, KX_BBS_CRC_ENDED_EARLY);
        int interrupted = 0;
        // The same walk through the interruptible interface returns 0 and sets interrupted, so a
        // caller can tell data that hasn't arrived from data that is broken.
        ASSERT_EQ(KX_BBS_CALL(o.iref, CheckCRCInterruptible, &status, &interrupted), 0);
        EXPECT_EQ(interrupted, 1);
        Bytes got;
        EXPECT_EQ(ReadFilled(o.ref, 2, 0, &got), KX_OOC_DATA);
        EXPECT_EQ(LastText(), "Not enough data in stream");
        // Through the interruptible interface the cut reads as not there yet.
        KxSectionReaderIntRef sr = nullptr;
        uint32_t v = 0;
        // The section header came through in both late cuts, so the fetch isn't interrupted. Only
        // filling the buffer runs into the missing bytes.
        ASSERT_EQ(KX_BBS_CALL(o.iref, FetchSectionDataStreamReaderInterruptible, 2, 0, &sr, &v, &interrupted), 0);
        ASSERT_EQ(interrupted, 0);
        got.assign(KX_BBS_CALL(sr, GetDataSize), 0);
        EXPECT_EQ(KX_BBS_CALL(sr, FillDataInterruptible, got.data(), &interrupted), 0);
        EXPECT_EQ(interrupted, 1);
        KX_BBS_CALL(o.iref, ReturnSectionDataStreamReaderInterruptible, sr);
        KxRandomReaderIntRef rr = nullptr;
        ASSERT_EQ(KX_BBS_CALL(o.iref, GetSectionDataRandomReaderInterruptible, 2, 0, &rr, &v, &interrupted), 0);
        interrupted = 0;
        ASSERT_EQ(KX_BBS_CALL(rr, Seek, 0), 0);
        // With the cut at size - 1, all 30000 payload bytes are there and only the last checksum
        // is incomplete, so the read finishes. With the cut at data2 + 5, just five payload bytes
        // exist and the read is interrupted.
        EXPECT_EQ(KX_BBS_CALL(rr, ReadInterruptible, got.data(), 30000, &interrupted), 0);
        // Random reads need no checksum after the last payload byte.
        EXPECT_EQ(interrupted, c.cut < full.size() - 4 ? 1 : 0);
        KX_BBS_CALL(rr, DecRefCount);
        void *buffer = nullptr;
        TAMR_U32 size = 0;
        ASSERT_EQ(KX_BBS_CALL(o.iref, GetSectionDataIfAvailableInterruptible, o.alloc.get(), 2, 0, 0x10000, &buffer,
                              &size, &interrupted),
                  0);
        EXPECT_EQ(interrupted, 1);
        EXPECT_EQ(buffer, nullptr);
      }
    }
    // Interruptible openings mark an incomplete header instead of failing.
    Opened o2(bytes, nullptr, 2);
    // Con2 succeeds even on an empty stream, so its return code says nothing about how much has
    // arrived. IsValidHeaderCRC does: it is 0 for the first four cuts, including the one at 45,
    // where the header is complete and the table isn't.
    ASSERT_EQ(o2.code, 0);
    EXPECT_EQ(KX_BBS_CALL(o2.ref, IsValidHeaderCRC), c.opens ? 1 : 0);
  }
}

TEST(BinBlockTruncated, CreateForInterruptibleStreamWaitsForTheTable) {
  // The parameter section comes second here, so a stream can be cut after the table and still lack
  // the section that says whether it is interruptible. This opening has to wait for it before it
  // can hand out a reader.
  Bytes full = BinBlockBuilder().Data(1, Pattern(100, 1)).Interruptible().Build();
  TestHeap heap;
  OocHeap alloc{heap.Engine()};
  BbsMemStream stream(full);
  KxBbsReaderIntRef r = nullptr;
  int interrupted = 0;

  // 20 bytes are fewer than the 40 of the header. That is a plain error, not an interruption,
  // unlike a missing table or parameter section.
  stream.SetAvailable(20);  // header cut short
  EXPECT_EQ(tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                                     stream.Instance(), nullptr, &r, &interrupted),
            KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Not enough data in stream");

  for (long avail : {45L, (long)bbs::SectionData(full, 1) + 2}) {
    stream.SetAvailable(avail);  // table, then parameter section, not there yet
    bbs::Put32(stream.Data(), 0, bbs::Get32(full, 0));
    BbsMemStream fresh(full);
    fresh.SetAvailable(avail);
    EXPECT_EQ(tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                                       fresh.Instance(), nullptr, &r, &interrupted),
              0);
    // An interruption returns 0 with no reader, so the caller must test interrupted or r and not
    // just the code. The finish callback hasn't run, which leaves the stream to the caller.
    EXPECT_EQ(interrupted, 1) << avail;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(fresh.FinishedCalls(), 0);
  }

  BbsMemStream arrived(full);
  ASSERT_EQ(tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                                     arrived.Instance(), nullptr, &r, &interrupted),
            0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(interrupted, 0);
  EXPECT_EQ(KX_BBS_CALL(r, GetNrSections), 2u);
  EXPECT_EQ(tts_kx_BinBlockStreamReader_IsInterruptible(static_cast<BinBlockStreamReader *>(KX_OOC_SELF(r))), 1);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(KX_BBS_CALL(r, CastToRefCounted)), 0);
  EXPECT_EQ(arrived.FinishedCalls(), 1);
}

// ---------------------------------------------------------------------------
// Random reader edges

TEST(BinBlockRandom, SeekBoundsPartialReadsAndClones) {
  Bytes want = Pattern(10000, 5);
  Opened o(bbs::Encode(1, 0x10000, 4096, {{5, 0x10000, want}}));
  ASSERT_EQ(o.code, 0);
  KxRandomReaderRef rr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(o.ref, GetSectionDataRandomReader, 5, 0, &rr, &v), 0);
  unsigned char byte = 0;
  // The section size itself is a valid position from which nothing can be read; 10001 is the first
  // offset that is refused.
  EXPECT_EQ(KX_BBS_CALL(rr, Seek, 10000), 0);
  EXPECT_EQ(KX_BBS_CALL(rr, Read, &byte, 1), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Not enough data in stream");
  // The section ends the file: reaching its end needs no seek there.
  o.stream.RefuseSeekAtEnd(true);
  EXPECT_EQ(KX_BBS_CALL(rr, Seek, 10000), 0);
  EXPECT_EQ(KX_BBS_CALL(rr, Seek, 10001), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "seek offset out of range");
  Bytes buf(500);
  TAMR_U32 read = 0;
  ASSERT_EQ(KX_BBS_CALL(rr, Seek, 9800), 0);
  EXPECT_EQ(KX_BBS_CALL(rr, ReadPartial, buf.data(), 500, &read), 0);
  EXPECT_EQ(read, 200u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 200, want.begin() + 9800));

  // A clone from the stored start of the second block reads from payload 4096.
  KxRandomReaderRef clone = nullptr;
  // Clone takes an offset into the stored bytes, not into the payload. 4100 is one block of 4096
  // plus its checksum, so the clone begins at payload 4096 and has 5904 bytes left.
  ASSERT_EQ(KX_BBS_CALL(rr, Clone, 4100, nullptr, &clone), 0);
  EXPECT_EQ(KX_BBS_CALL(clone, GetDataSize), 10000u - 4096);
  ASSERT_EQ(KX_BBS_CALL(clone, Read, buf.data(), 500), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin() + 4096));
  KxRandomReaderRef none = nullptr;
  // 10000 payload bytes in three blocks are stored as 10012, so 20000 lies beyond the section and
  // is refused as a bad argument.
  EXPECT_EQ(KX_BBS_CALL(rr, Clone, 20000, nullptr, &none), KX_OOC_ARGUMENT);
  EXPECT_EQ(LastText(), "startOffset");
  KX_BBS_CALL(clone, DecRefCount);
  KX_BBS_CALL(rr, DecRefCount);
}

// ---------------------------------------------------------------------------
// Lifetimes and callbacks

TEST(BinBlockLifetime, ChildrenKeepTheirStreamReaderAliveAndFinishIsCalledOnce) {
  // Sets up the parts by hand instead of using Opened, because the test has to choose when each
  // reference is given up.
  TestHeap heap;
  OocHeap alloc{heap.Engine()};
  BbsMemStream stream(BinBlockBuilder().Data(1, "one").Nested(2, BinBlockBuilder().Data(3, "three")).Build());
  BinBlockStreamReader *r = nullptr;
  ASSERT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                  stream.Instance(), nullptr, &r),
            0);
  KxBbsReaderRef ref = tts_kx_BinBlockStreamReader_AsReader(r);
  KxRandomReaderRef rr = nullptr;
  KxBbsReaderRef nested = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(ref, GetSectionDataRandomReader, 1, 0, &rr, &v), 0);
  ASSERT_EQ(KX_BBS_CALL(ref, FetchBinBlockStreamReader, 2, 0, &nested), 0);
  // One reference belongs to the creator, one to the random reader and one to the nested reader.
  // Dropping the creator's leaves two, so ref can still be used below to return the nested reader.
  EXPECT_EQ(tts_kx_RefCounted_GetRefCount(r), 3);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(r), 0);
  EXPECT_EQ(stream.FinishedCalls(), 0);
  Bytes got;
  ASSERT_EQ(ReadFilled(nested, 3, 0, &got), 0);
  EXPECT_EQ(std::string(got.begin(), got.end()), "three");
  EXPECT_EQ(KX_BBS_CALL(ref, ReturnBinBlockStreamReader, nested), 0);
  EXPECT_EQ(stream.FinishedCalls(), 0);
  // The nested reader moved the shared stream: the random reader seeks again.
  char three[3];
  ASSERT_EQ(KX_BBS_CALL(rr, Seek, 0), 0);
  ASSERT_EQ(KX_BBS_CALL(rr, Read, three, 3), 0);
  EXPECT_EQ(std::string(three, 3), "one");
  // This is the last reference. Only now may the finish callback run, exactly once, and all memory
  // must be back in the heap.
  EXPECT_EQ(KX_BBS_CALL(rr, DecRefCount), 0);
  EXPECT_EQ(stream.FinishedCalls(), 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BinBlockLifetime, CallbackFailuresAreCallbackErrors) {
  Bytes bytes = BinBlockBuilder().Data(1, Pattern(100, 1)).Build();
  {
    // Read failure during the opening.
    TestHeap heap;
    OocHeap alloc{heap.Engine()};
    BbsMemStream stream(bytes);
    stream.FailReadAt(2);
    BinBlockStreamReader *r = nullptr;
    EXPECT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                    stream.Instance(), nullptr, &r),
              KX_OOC_CALLBACK);
    EXPECT_EQ(LastText(), "pfread");
    EXPECT_EQ(r, nullptr);
  }
  Opened o(bytes);
  ASSERT_EQ(o.code, 0);
  // The count starts at this call: the opening has already used the stream, yet the very next seek
  // fails. FailReadAt below counts the same way.
  o.stream.FailSeekAt(1);
  Bytes got;
  EXPECT_EQ(ReadFilled(o.ref, 1, 0, &got), KX_OOC_CALLBACK);
  EXPECT_EQ(LastText(), "pfseek");
  KxSectionReaderRef sr = nullptr;
  uint32_t v = 0;
  ASSERT_EQ(KX_BBS_CALL(o.ref, FetchSectionDataStreamReader, 1, 0, &sr, &v), 0);
  o.stream.FailReadAt(1);
  const unsigned char *block = nullptr;
  TAMR_U32 size = 0;
  EXPECT_EQ(KX_BBS_CALL(sr, BorrowDataBlock, &block, &size), KX_OOC_CALLBACK);
  EXPECT_EQ(LastText(), "pfread");
  KX_BBS_CALL(o.ref, ReturnSectionDataStreamReader, sr);

  // A failing finish callback is reported; the second release frees.
  TestHeap heap;
  OocHeap alloc{heap.Engine()};
  BbsMemStream stream(bytes);
  stream.SetFinishedResult(-1);
  BinBlockStreamReader *r = nullptr;
  ASSERT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                  stream.Instance(), nullptr, &r),
            0);
  // The finish callback runs as part of the last release. When it fails, the release reports that
  // and the object stays allocated, so r is still valid for a second release. That one frees it
  // without calling the callback again, as the count of 1 shows.
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(r), KX_OOC_CALLBACK);
  EXPECT_EQ(LastText(), "pffinished");
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(r), 0);
  EXPECT_EQ(stream.FinishedCalls(), 1);
}

TEST(BinBlockLifetime, InPlaceReaderReleasesItsMembers) {
  TestHeap heap;
  OocHeap alloc{heap.Engine()};
  BbsMemStream stream(BinBlockBuilder().Data(1, "x").Build());
  // The object lives on the stack and is set up with Con, not PNEW. Releasing it must free what it
  // holds but not the object itself, and that has to happen before the stream and the heap go out
  // of scope.
  BinBlockStreamReader r;
  ASSERT_EQ(tts_kx_BinBlockStreamReader_Con(&r, alloc.get(), BbsMemStream::ReaderCallbacks(), stream.Instance(),
                                            nullptr),
            0);
  EXPECT_EQ(tts_kx_BinBlockStreamReader_BorrowIStreamParams(&r), nullptr);
  EXPECT_EQ(tts_kx_BinBlockStreamReader_BorrowIStreamInst(&r), stream.Instance());
  EXPECT_EQ(tts_kx_BinBlockStreamReader_BorrowIStream(&r)->pfread, BbsMemStream::ReaderCallbacks()->pfread);
  EXPECT_EQ(tts_kx_RefCounted_DecRefCount(&r), 0);
  EXPECT_EQ(stream.FinishedCalls(), 1);
}

// ---------------------------------------------------------------------------
// Fault sweeps

TEST(BinBlockFaults, OpeningAndReadingEverythingSurvivesEveryFailedAllocation) {
  // The lambda runs once for each heap the sweep hands it, so it makes its own allocator, stream
  // and reader every time; a stream used by an earlier run would have moved.
  Bytes bytes = RichStream(true).Build();
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    OocHeap alloc{heap.Engine()};
    BbsMemStream stream(bytes);
    BinBlockStreamReader *r = nullptr;
    int code = tts_kx_PNEW_BinBlockStreamReader_Con(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                     stream.Instance(), nullptr, &r);
    if (code != 0) return (TAMR_ERROR)code;
    KxBbsReaderRef ref = tts_kx_BinBlockStreamReader_AsReader(r);
    Bytes got;
    // A loop that runs once, so that any failed step can break to the single release of r after
    // it. Steps that hold something of their own give it back before they break.
    do {
      if ((code = ReadBorrowed(ref, 0x43, 0, &got)) != 0) break;
      if ((code = ReadFilled(ref, 0x42, 1, &got)) != 0) break;
      KxRandomReaderRef rr = nullptr;
      uint32_t v = 0;
      if ((code = KX_BBS_CALL(ref, GetSectionDataRandomReader, 0x42, 0, &rr, &v)) != 0) break;
      KX_BBS_CALL(rr, DecRefCount);
      KxBbsReaderRef nested = nullptr;
      if ((code = KX_BBS_CALL(ref, FetchBinBlockStreamReader, kNestId, 0, &nested)) != 0) break;
      KxBbsReaderRef inner = nullptr;
      // A failure here doesn't break at once, because nested is still held. It is returned first,
      // and code is tested after that.
      code = KX_BBS_CALL(nested, FetchBinBlockStreamReader, 2, 0, &inner);
      if (code == 0) {
        code = ReadBorrowed(inner, 3, 0, &got);
        KX_BBS_CALL(nested, ReturnBinBlockStreamReader, inner);
      }
      KX_BBS_CALL(ref, ReturnBinBlockStreamReader, nested);
      if (code != 0) break;
      char *text = nullptr;
      if ((code = KX_BBS_CALL(ref, FetchDependency, 1, &text)) != 0) break;
      KX_BBS_CALL(ref, ReturnDependency, text);
      uint64_t *types = nullptr;
      TAMR_U32 count = 0;
      if ((code = KX_BBS_CALL(ref, FetchDependencyTypes, &types, &count)) != 0) break;
      KX_BBS_CALL(ref, ReturnDependencyTypes, types);
      void *buffer = nullptr;
      TAMR_U32 size = 0;
      if ((code = KX_BBS_CALL(ref, GetSectionDataIfAvailable, alloc.get(), 0x43, 0, 0x30400, &buffer, &size)) != 0)
        break;
      tts_kx_OOCAllocator_Free(alloc.get(), buffer);
      int status = -1;
      if ((code = KX_BBS_CALL(ref, CheckCRC, &status)) != 0) break;
      // A wrong status becomes an error code that the check after the loop doesn't allow, so a
      // failed allocation that spoiled the walk can't pass unnoticed.
      if (status != KX_BBS_CRC_OK) code = KX_OOC_INTERNAL;
    } while (false);
    tts_kx_RefCounted_DecRefCount(r);
    // The only failures allowed are those of the heap.
    EXPECT_TRUE(code == 0 || code == KX_OOC_RESOURCE) << code << " " << LastText();
    return (TAMR_ERROR)code;
  });
}

TEST(BinBlockFaults, InterruptibleOpeningsSurviveEveryFailedAllocation) {
  Bytes bytes = BinBlockBuilder().Data(1, "abc").Interruptible().Build();
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    OocHeap alloc{heap.Engine()};
    BbsMemStream stream(bytes);
    KxBbsReaderIntRef r = nullptr;
    int interrupted = 0;
    int code = tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(
        alloc.get(), BbsMemStream::ReaderCallbacks(), stream.Instance(), nullptr, &r, &interrupted);
    // Tests the reference and not the code, since a call can return 0 without handing out a
    // reader.
    if (r) tts_kx_RefCounted_DecRefCount(KX_BBS_CALL(r, CastToRefCounted));
    BinBlockStreamReader *r3 = nullptr;
    // The second opening runs only when the first succeeded, so a failed allocation in the first
    // is returned as it is. s3 exists only inside this block, and r3 has to be released before the
    // block ends because its finish callback uses that stream.
    if (code == 0) {
      BbsMemStream s3(bytes);
      code = tts_kx_PNEW_BinBlockStreamReader_Con3(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                   s3.Instance(), nullptr, &r3);
      if (r3) tts_kx_RefCounted_DecRefCount(r3);
    }
    return (TAMR_ERROR)code;
  });
}

}  // namespace
