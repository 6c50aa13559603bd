// Block-stream writer: the exact bytes it lays down, the expected-size
// calculation, section copies, its errors and fault sweeps.
#include <gtest/gtest.h>

#include <string>

#include "binblock_builder.h"
#include "platform/binblock.h"
#include "platform/binblock_writer.h"
#include "test_heap.h"

namespace {

using kxtest::BbsMemStream;
using kxtest::BinBlockBuilder;
using kxtest::Bytes;
using kxtest::OocHeap;
using kxtest::TestHeap;
namespace bbs = kxtest::bbs;

// The tests read this straight after the call that failed, while the text still belongs to that
// error.
std::string LastText() { return tts_kx_BinBlock_LastErrorText(); }

// A top-level writer over a memory stream, released at the end.
struct Writing {
  // Declaration order matters: alloc is built from heap.Engine(), so heap has to come first, and
  // members are destroyed in reverse, which keeps the heap alive until the allocator and stream
  // are gone.
  TestHeap heap;
  OocHeap alloc{heap.Engine()};
  BbsMemStream stream;
  BinBlockStreamParams params;
  BinBlockStreamWriter *w = nullptr;
  // Starts at -1 so a test can't mistake an unset result for success.
  int code = -1;

  // A constructor can't use ASSERT macros, so the result goes into code and the test checks it. A
  // nonzero declared count makes the library write the header here. With 0 the header is left to a
  // later WriteHeader call, as the limit test below does.
  Writing(bool checksums, TAMR_U32 declared, TAMR_U32 type = 0x11223344, TAMR_U32 version = 0x10000)
      : params{checksums ? 1u : 0u} {
    code = tts_kx_PNEW_BinBlockStreamWriter_Con(alloc.get(), alloc.get(), BbsMemStream::WriterCallbacks(),
                                                stream.Instance(), &params, type, version, declared, &w);
  }
  // A construction that failed leaves w null and there is nothing to release. This body runs
  // before the members are destroyed, so the writer still has its stream and allocator while it is
  // being released.
  ~Writing() {
    if (w && tts_kx_RefCounted_DecRefCount(w) != 0) tts_kx_RefCounted_DecRefCount(w);
  }
  // Writes one whole section: fetch a section writer, lend it the payload, hand it back. A failed
  // fetch returns at once because there is no section writer to return.
  int Section(TAMR_U32 id, const Bytes &payload, TAMR_U32 version = 0x10000) {
    DataSectionWriter *sw = nullptr;
    int c = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(w, id, version, &sw);
    if (c != 0) return c;
    c = tts_kx_DataSectionWriter_LendData(sw, payload.data(), (TAMR_U32)payload.size());
    // The section writer goes back even when LendData failed, because the stream allows one open
    // section at a time and would stay blocked. The lend error wins over the return error, so the
    // caller sees the first failure.
    int back = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(w, sw);
    return c != 0 ? c : back;
  }
};

// Pins absolute offsets. The stream header takes 28 bytes, the table's own section header 12 more,
// so table data starts at 40. After the table comes the data section with its 12-byte header and
// payload. Without checksums the total is 40 + 16 + 12 + 100 = 168; with them the table and the
// payload each grow by 4, giving 176.
TEST(BinBlockWriter, LaysDownTheFormatByteForByte) {
  for (bool checksums : {false, true}) {
    SCOPED_TRACE(checksums ? "checksums" : "no checksums");
    // Type, version, section id and section version all differ, so a field written in the wrong
    // place can't pass by coincidence.
    Writing wr(checksums, 1, 0xABCD0001, 0x20304);
    ASSERT_EQ(wr.code, 0);
    Bytes payload(100);
    // A ramp from 0 to 99 makes shifted or reordered payload bytes visible, which a constant fill
    // would hide.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = (uint8_t)i;
    ASSERT_EQ(wr.Section(0x5EC7, payload, 0x10200), 0);
    ASSERT_EQ(tts_kx_BinBlockStreamWriter_Close(wr.w), 0);
    const Bytes &b = wr.stream.Data();
    const uint32_t tableStored = checksums ? 20 : 16, sectionAt = 40 + tableStored;
    const uint32_t stored = checksums ? 104 : 100, total = sectionAt + 12 + stored;
    ASSERT_EQ(b.size(), total);
    EXPECT_EQ(total, checksums ? 176u : 168u);
    EXPECT_EQ(bbs::Get32(b, 0), 0xABCD0001u);
    EXPECT_EQ(bbs::Get32(b, 4), 0x20304u);
    EXPECT_EQ(bbs::Get32(b, 8), total);
    EXPECT_EQ(bbs::Get16(b, 12), 4);
    EXPECT_EQ(bbs::Get16(b, 14), 1);
    // The block field is 0x4000, or 16384, when checksums are on and 0 when they are off. It
    // matches the block length that the size cases below step over.
    EXPECT_EQ(bbs::Get16(b, 16), checksums ? 0x4000 : 0);
    EXPECT_EQ(bbs::Get16(b, 18), tableStored);
    EXPECT_EQ(bbs::Get32(b, 20), 0u);
    // The word at 24 is the 32-bit sum of the header values before it; the zero at 20 adds
    // nothing. Without checksums: 0xABCD0001 + 0x20304 + 168 + 4 + 1 + 0 + 16 = 0xABCF03C2. Any
    // change to a header field has to change this sum too.
    EXPECT_EQ(bbs::Get32(b, 24), 0xABCD0001u + 0x20304u + total + 4 + 1 + (checksums ? 0x4000 : 0) + tableStored);
    EXPECT_EQ(bbs::Get32(b, 28), 0x10181018u);
    EXPECT_EQ(bbs::Get32(b, 32), tableStored);
    EXPECT_EQ(bbs::Get32(b, 36), 0x10000u);
    EXPECT_EQ(bbs::Get32(b, 40), 1u);
    // Within the table the section's id, stored size and offset follow each other. The stored size
    // includes checksums, and the offset points at the 12-byte section header, not at the payload
    // behind it.
    EXPECT_EQ(bbs::Get32(b, 44), 0x5EC7u);
    EXPECT_EQ(bbs::Get32(b, 48), stored);
    EXPECT_EQ(bbs::Get32(b, 52), sectionAt);
    if (checksums) {
      const uint8_t *t = b.data() + 40;
      // The checksum is put together low byte first. The cast on the top byte keeps a value of
      // 0x80 or more from being shifted into the sign bit of an int.
      uint32_t sum = t[16] | t[17] << 8 | t[18] << 16 | (uint32_t)t[19] << 24;
      EXPECT_EQ(sum, tts_kx_adler7700(1, t, 16));
    }
    EXPECT_EQ(bbs::Get32(b, sectionAt), 0x5EC7u);
    EXPECT_EQ(bbs::Get32(b, sectionAt + 4), stored);
    EXPECT_EQ(bbs::Get32(b, sectionAt + 8), 0x10200u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), b.begin() + sectionAt + 12));
    if (checksums) {
      // The four bytes after the payload cover its 100 bytes alone; the section header in front is
      // not part of the sum.
      const uint8_t *s = b.data() + sectionAt + 12 + 100;
      EXPECT_EQ((uint32_t)(s[0] | s[1] << 8 | s[2] << 16 | (uint32_t)s[3] << 24),
                tts_kx_adler7700(1, payload.data(), 100));
    }
    // One Close gives one call of the finish callback.
    EXPECT_EQ(wr.stream.FinishedCalls(), 1);
  }
}

// With checksums, four bytes are added for each started block of 16384 payload bytes. 16384 bytes
// fill one block and store 16388; one byte more starts a second block and stores 16385 + 8 =
// 16393. 50000 bytes need four blocks, hence 50016, and an empty payload stores nothing at all.
TEST(BinBlockWriter, StoredSectionSizesFollowTheBlocks) {
  struct Case {
    uint32_t payload, stored;
  } cases[] = {{0, 0}, {1, 5}, {16383, 16387}, {16384, 16388}, {16385, 16393}, {32768, 32776}, {50000, 50016}};
  for (const Case &c : cases) {
    Writing wr(true, 1);
    ASSERT_EQ(wr.code, 0);
    ASSERT_EQ(wr.Section(1, Bytes(c.payload, 0x5a)), 0);
    ASSERT_EQ(tts_kx_BinBlockStreamWriter_Close(wr.w), 0);
    EXPECT_EQ(bbs::Table(wr.stream.Data()).at(0).stored, c.stored) << c.payload;
  }
}

// Compares the calculated size with three things: the bytes in the stream, the size word at offset
// 8 and the writer's own count. The layouts cover an empty section, an exact block, a block plus
// one byte, and 1364 tiny sections that make the table itself large.
TEST(BinBlockWriter, ExpectedSizeMatchesWhatCloseWrites) {
  const std::vector<std::vector<TAMR_U32>> layouts = {
      {}, {100}, {0}, {16384}, {16385, 1, 0, 70000}, std::vector<TAMR_U32>(1364, 3)};
  for (bool checksums : {false, true}) {
    for (const auto &sizes : layouts) {
      SCOPED_TRACE(testing::Message() << (checksums ? "checksums, " : "") << sizes.size() << " sections");
      // The count is raised to 1 for the empty layout, since declaring 0 would leave the header
      // unwritten.
      Writing wr(checksums, (TAMR_U32)std::max<size_t>(sizes.size(), 1));
      ASSERT_EQ(wr.code, 0);
      // The sections of a layout share id 7, so this also relies on the writer accepting repeated
      // ids.
      for (TAMR_U32 s : sizes) ASSERT_EQ(wr.Section(7, Bytes(s, 1)), 0);
      TAMR_U32 expected = 0;
      ASSERT_EQ(tts_kx_BinBlockStreamWriter_CalculateExpectedBinBlockSize(wr.w, sizes.data(), (TAMR_U32)sizes.size(),
                                                                          checksums, &expected),
                0);
      ASSERT_EQ(tts_kx_BinBlockStreamWriter_Close(wr.w), 0);
      if (sizes.empty()) continue;  // a table for one section that never came
      EXPECT_EQ(expected, wr.stream.Data().size());
      EXPECT_EQ(bbs::Get32(wr.stream.Data(), 8), expected);
      EXPECT_EQ(tts_kx_BinBlockStreamWriter_nbrBytesWritten(wr.w), expected);
    }
  }
  TAMR_U32 size = 0;
  const TAMR_U32 one[] = {100};
  // The calculation works without a writer: sizes and checksum flag come from the arguments. One
  // section of 100 bytes gives 28 + 12 + 16 + 12 + 100 = 168, the total pinned in the
  // byte-for-byte test.
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_CalculateExpectedBinBlockSize(nullptr, one, 1, 0, &size), 0);
  EXPECT_EQ(size, 168u);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_CalculateExpectedBinBlockSize(nullptr, one, 1, 1, &size), 0);
  EXPECT_EQ(size, 176u);
}

TEST(BinBlockWriter, BorrowedBlocksAndNestedStreamsReadBack) {
  Writing wr(true, 2);
  ASSERT_EQ(wr.code, 0);
  DataSectionWriter *sw = nullptr;
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(wr.w, 1, 0x10000, &sw), 0);
  unsigned char *block = nullptr;
  TAMR_U32 room = 0;
  Bytes want;
  // Two full blocks and a tail of 77 bytes make 32845 bytes. The round number is mixed into the
  // pattern so blocks written in the wrong order would not compare equal.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tts_kx_DataSectionWriter_BorrowDataBlock(sw, &block, &room), 0);
    ASSERT_EQ(room, 16384u);
    TAMR_U32 n = i == 2 ? 77 : room;
    for (TAMR_U32 k = 0; k < n; ++k) block[k] = (unsigned char)(k * 7 + i);
    // The bytes are saved before the commit, because the block is the writer's memory and may be
    // reused once it is handed back.
    want.insert(want.end(), block, block + n);
    ASSERT_EQ(tts_kx_DataSectionWriter_CommitDataBlock(sw, n), 0);
  }
  // The checksum mode can't change once data has gone into a section; a fresh section writer
  // accepts the same call, as the stray one below shows.
  EXPECT_EQ(tts_kx_DataSectionWriter_UseCheckSum(sw, 0), KX_OOC_INTERNAL);
  // One byte more than the block holds. The refusal must leave the section usable: it is returned
  // next and reads back unchanged.
  EXPECT_EQ(tts_kx_DataSectionWriter_CommitDataBlock(sw, 16385), KX_OOC_ARGUMENT);
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(wr.w, sw), 0);

  // A nested stream declared empty gets its header from its own WriteHeader.
  BinBlockStreamWriter *n = nullptr;
  // Declaring 0 sections defers the nested header, so the count can be given later; a second
  // WriteHeader is then refused.
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter(wr.w, 0x4e, 0x10000, 0, &n), 0);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_IsHeaderWritten(n), 0);
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_WriteHeader(n, 0x4e, 0x10000, 1), 0);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_WriteHeader(n, 0x4e, 0x10000, 1), KX_OOC_INTERNAL);
  DataSectionWriter *inner = nullptr;
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(n, 9, 0x10000, &inner), 0);
  ASSERT_EQ(tts_kx_DataSectionWriter_LendData(inner, "nested", 6), 0);
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(n, inner), 0);
  // Streams unwind from the inside out: the inner section goes back to the nested stream, the
  // nested stream to its parent, and then the parent is closed. The finish callback still runs
  // once, so ending the nested stream does not trigger it.
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_ReturnBinBlockStreamWriter(wr.w, n), 0);
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_Close(wr.w), 0);
  EXPECT_EQ(wr.stream.FinishedCalls(), 1);

  BbsMemStream in(wr.stream.Data());
  BinBlockStreamReader *r = nullptr;
  ASSERT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(wr.alloc.get(), wr.alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                  in.Instance(), nullptr, &r),
            0);
  KxBbsReaderRef ref = tts_kx_BinBlockStreamReader_AsReader(r);
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  ASSERT_EQ(KX_BBS_CALL(ref, GetSectionDataIfAvailable, wr.alloc.get(), 1, 0, 0x10000, &buffer, &size), 0);
  ASSERT_EQ(size, want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), static_cast<unsigned char *>(buffer)));
  // The section buffer comes from the allocator passed to the call, and the caller has to free it
  // there.
  tts_kx_OOCAllocator_Free(wr.alloc.get(), buffer);
  KxBbsReaderRef nested = nullptr;
  ASSERT_EQ(KX_BBS_CALL(ref, FetchBinBlockStreamReader, 0x4e, 0, &nested), 0);
  ASSERT_EQ(KX_BBS_CALL(nested, GetSectionDataIfAvailable, wr.alloc.get(), 9, 0, 0x10000, &buffer, &size), 0);
  EXPECT_EQ(std::string(static_cast<char *>(buffer), size), "nested");
  tts_kx_OOCAllocator_Free(wr.alloc.get(), buffer);
  // The nested reader goes back to its parent before the parent is checked and released.
  KX_BBS_CALL(ref, ReturnBinBlockStreamReader, nested);
  int status = -1;
  ASSERT_EQ(KX_BBS_CALL(ref, CheckCRC, &status), 0);
  EXPECT_EQ(status, KX_BBS_CRC_OK);
  tts_kx_RefCounted_DecRefCount(r);
}

TEST(BinBlockWriter, CopiedSectionsReadLikeTheirSources) {
  for (bool checksums : {true, false}) {
    SCOPED_TRACE(checksums ? "checksums" : "no checksums");
    BinBlockBuilder nested(0x99, 0x10000);
    nested.Data(1, Bytes(20000, 3)).Data(2, "two");
    // Section 5 spans three blocks, as 40000 bytes are more than two times 16384, so the copy has
    // to carry checksums between blocks as well as the one at the end.
    Bytes source = BinBlockBuilder().Checksums(checksums).Data(5, Bytes(40000, 9)).Nested(6, nested).Build();
    TestHeap heap;
    OocHeap alloc{heap.Engine()};
    BbsMemStream in(source);
    BinBlockStreamReader *r = nullptr;
    ASSERT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                    in.Instance(), nullptr, &r),
              0);
    KxBbsReaderIntRef src = tts_kx_BinBlockStreamReader_AsInterruptible(r);
    {
      // Three sections are declared but two are written; the table read back must list two.
      Writing wr(checksums, 3);
      int interrupted = -1;
      // Section 6 is copied before section 5, the reverse of the source order. That is why output
      // entry 0 is compared with source entry 1 and the other way round.
      ASSERT_EQ(tts_kx_BinBlockStreamWriter_CopySectionInterruptible(wr.w, src, 6, 0, &interrupted), 0) << LastText();
      EXPECT_EQ(interrupted, 0);
      ASSERT_EQ(tts_kx_BinBlockStreamWriter_CopySectionInterruptible(wr.w, src, 5, 0, &interrupted), 0);
      ASSERT_EQ(tts_kx_BinBlockStreamWriter_Close(wr.w), 0);
      // The copies are the stored bytes of the source sections.
      const Bytes &out = wr.stream.Data();
      auto srcTable = bbs::Table(source), outTable = bbs::Table(out);
      ASSERT_EQ(outTable.size(), 2u);
      EXPECT_EQ(outTable[0].stored, srcTable[1].stored);
      EXPECT_EQ(outTable[1].stored, srcTable[0].stored);
      // Adding 12 steps over the section header on both sides, so the comparison covers stored
      // data including any checksums.
      EXPECT_TRUE(std::equal(out.begin() + outTable[1].offset + 12, out.begin() + outTable[1].offset + 12 + outTable[1].stored,
                             source.begin() + srcTable[0].offset + 12));
      BbsMemStream back(out);
      BinBlockStreamReader *r2 = nullptr;
      ASSERT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(alloc.get(), alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                      back.Instance(), nullptr, &r2),
                0);
      int status = -1;
      ASSERT_EQ(tts_kx_BinBlockStreamReader_CheckCRC(r2, &status), 0);
      EXPECT_EQ(status, checksums ? KX_BBS_CRC_OK : KX_BBS_CRC_NONE);
      KxBbsReaderRef n2 = nullptr;
      ASSERT_EQ(tts_kx_BinBlockStreamReader_FetchBinBlockStreamReader(r2, 6, 0, &n2), 0);
      EXPECT_EQ(KX_BBS_CALL(n2, GetType), 0x99u);
      tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReader(r2, n2);
      tts_kx_RefCounted_DecRefCount(r2);
    }
    {
      // Sources must carry the block field this writer would write.
      Writing other(!checksums, 1);
      int interrupted = 0;
      EXPECT_EQ(tts_kx_BinBlockStreamWriter_CopySectionInterruptible(other.w, src, 5, 0, &interrupted), KX_OOC_DATA);
      EXPECT_EQ(LastText(), "Input stream must have identical CRC parameterization");
    }
    {
      // A source that is not all there yet ends the copy as interrupted.
      in.SetAvailable((long)bbs::SectionData(source, 0) + 100);
      Writing wr(checksums, 1);
      int interrupted = 0;
      // An interrupted copy still returns 0, so a caller has to look at the flag before treating
      // the section as copied.
      EXPECT_EQ(tts_kx_BinBlockStreamWriter_CopySectionInterruptible(wr.w, src, 5, 0, &interrupted), 0);
      EXPECT_EQ(interrupted, 1);
      in.SetAvailable(-1);
    }
    tts_kx_RefCounted_DecRefCount(r);
  }
}

TEST(BinBlockWriter, RefusesWhatTheFormatCannotHold) {
  Writing wr(true, 1);
  ASSERT_EQ(wr.code, 0);
  // The constructor already wrote the header because one section was declared, and a second one is
  // refused.
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_WriteHeader(wr.w, 1, 1, 1), KX_OOC_INTERNAL);
  ASSERT_EQ(wr.Section(1, Bytes(10, 1)), 0);
  EXPECT_EQ(wr.Section(2, Bytes(10, 1)), KX_OOC_DATA);
  EXPECT_EQ(LastText(), "too many sections");

  // Nothing is declared here, so the limit can be tried through WriteHeader. The refused count
  // leaves the header unwritten, which lets the next call succeed with the largest allowed one.
  Writing big(true, 0);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_WriteHeader(big.w, 1, 1, KX_BBS_MAX_DECLARED_SECTIONS + 1), KX_OOC_LIMIT);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_WriteHeader(big.w, 1, 1, KX_BBS_MAX_DECLARED_SECTIONS), 0);

  // One section at a time, and only the one handed out can be completed.
  Writing two(true, 2);
  DataSectionWriter *a = nullptr, *b = nullptr;
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(two.w, 1, 0x10000, &a), 0);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(two.w, 2, 0x10000, &b), KX_OOC_STATE);
  // A section writer built by hand on the same stream, but never handed out by two. Being on the
  // stack it needs its own Con and Des calls.
  DataSectionWriter stray;
  tts_kx_DataSectionWriter_Con(&stray, two.alloc.get(), BbsMemStream::WriterCallbacks(), two.stream.Instance(), 1,
                               16384, 0);
  EXPECT_EQ(tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(two.w, &stray), KX_OOC_ARGUMENT);
  // Changing the checksum mode works before data is written and fails after Close.
  EXPECT_EQ(tts_kx_DataSectionWriter_UseCheckSum(&stray, 0), 0);
  EXPECT_EQ(tts_kx_DataSectionWriter_Close(&stray), 0);
  EXPECT_EQ(tts_kx_DataSectionWriter_UseCheckSum(&stray, 1), KX_OOC_INTERNAL);
  tts_kx_DataSectionWriter_Des(&stray);
  // The refused fetch and the refused stray must not disturb the section that is still open.
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(two.w, a), 0);
}

TEST(BinBlockWriter, CallbackFailuresAreReported) {
  // failWrite and failSeek give the number of the call that fails, counted from 1, and 0 leaves
  // the callback working. The error code is the same in the four cases, so the text naming the
  // callback is what tells them apart.
  struct Case {
    const char *what;
    int failWrite, failSeek, finished;
    const char *text;
  } cases[] = {
      {"header write", 1, 0, 0, "pfwrite"},
      {"section write", 5, 0, 0, "pfwrite"},
      {"seek", 0, 2, 0, "pfseek"},
      {"finish", 0, 0, -1, "pffinished"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestHeap heap;
    OocHeap alloc{heap.Engine()};
    BbsMemStream out;
    out.FailWriteAt(c.failWrite);
    out.FailSeekAt(c.failSeek);
    out.SetFinishedResult(c.finished);
    int code = BinBlockBuilder().Data(1, Bytes(100, 1)).WriteTo(alloc.get(), out);
    EXPECT_EQ(code, KX_OOC_CALLBACK);
    EXPECT_EQ(LastText(), c.text);
  }
}

// Closing a stream that never got a section succeeds, but the first table word is then 0xffffffff
// and the reader rejects the result when it is opened.
TEST(BinBlockWriter, StreamWithoutSectionsIsRefusedByTheReader) {
  Writing wr(true, 3);
  ASSERT_EQ(tts_kx_BinBlockStreamWriter_Close(wr.w), 0);
  EXPECT_EQ(bbs::Get32(wr.stream.Data(), bbs::TableData()), 0xffffffffu);
  BbsMemStream in(wr.stream.Data());
  BinBlockStreamReader *r = nullptr;
  EXPECT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(wr.alloc.get(), wr.alloc.get(), BbsMemStream::ReaderCallbacks(),
                                                  in.Instance(), nullptr, &r),
            KX_OOC_DATA);
  EXPECT_EQ(LastText(), "Stream data not consistent");
}

TEST(BinBlockWriterFaults, EveryOpenAndSectionSurvivesEveryFailedAllocation) {
  BinBlockBuilder nested(0x4e, 0x10000);
  // Nesting goes two levels deep, so allocation failures can also strike while an inner stream is
  // open inside another one.
  nested.Data(1, Bytes(20000, 1)).Nested(2, BinBlockBuilder(3, 0x10000).Data(4, "x"));
  BinBlockBuilder b;
  b.Data(1, Bytes(40000, 2)).Nested(0x4e, nested).Dependencies({{1, "a"}, {2, "bcdef"}}).Interruptible();
  // Built once outside the sweep as the reference: a run that reports success must produce exactly
  // these bytes.
  const Bytes want = b.Build();
  long runs = kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    OocHeap alloc{heap.Engine()};
    BbsMemStream out;
    int code = b.WriteTo(alloc.get(), out);
    // EXPECT is used because ASSERT would return without a value, which this lambda can't do. An
    // allocation failure may surface as KX_OOC_RESOURCE and as no other error.
    EXPECT_TRUE(code == 0 || code == KX_OOC_RESOURCE) << code << " " << LastText();
    if (code == 0) {
      EXPECT_EQ(out.Data(), want);
    }
    return (TAMR_ERROR)code;
  });
  // Guards against a sweep that ends almost at once and so proves little.
  EXPECT_GT(runs, 5);
}

}  // namespace
