// Data class, read cache, data handles and file layer over the test kit's
// data-stream functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/binblock.h"
#include "platform/dataclass.h"
#include "platform/rsrc.h"
#include "test_critsec.h"
#include "test_datastream.h"
#include "test_heap.h"

namespace {

using kxtest::TestDataClass;
using kxtest::TestDataStreams;
using kxtest::TestHeap;

// Bytes that differ from their neighbours and from the same offset a block
// further on, so a misplaced copy shows.
std::string Pattern(size_t n, unsigned salt = 0) {
  // The i / 509 term is what makes blocks differ: 512 * 7 is 3584, a multiple of 256, so without
  // it offset i and offset i + 512 would hold the same byte. With it, offset 0 gives 0 and offset
  // 512 gives 1. Neighbours differ by 7, or by 8 where i / 509 steps up, and a salt of 1 shifts
  // the whole sequence by 31, so two names hold different bytes at one offset.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 7 + i / 509 + salt * 31) & 0xff);
  return s;
}

// Fixture for tests that go through a finished data class. Build() is left to the test, so files
// can be added and the mapping functions chosen first. The helpers call through the class's
// function table, the way callers of the class do, and take the stream as an untyped handle.
class DataClassTest : public ::testing::Test {
 protected:
  // ASSERT_EQ returns from this helper alone, so a test runs on after a failed build. A test that
  // builds twice calls dc_.reset() in between, because make_unique finishes the new class before
  // the assignment lets go of the old one.
  void Build(bool withMapping = false) {
    dc_ = std::make_unique<TestDataClass>(heap_, files_, withMapping);
    ASSERT_EQ(dc_->rc(), 0u);
  }
  KxDataClass *Dc() { return dc_->Get(); }
  const KxDataTable *T() { return dc_->Get()->table; }

  // A failed open is recorded but does not stop the test, and the handle is returned as the open
  // left it. Tests that expect a failure therefore call pfOpen themselves.
  void *Open(const char *name, const char *mode = "rb") {
    void *s = nullptr;
    EXPECT_EQ(T()->pfOpen(Dc(), heap_.Handle(), name, mode, &s), 0u) << name;
    return s;
  }
  void Close(void *s) { EXPECT_EQ(T()->pfClose(s), 0u); }
  // pfRead counts elements, not bytes, so the result is cut to got * elementSize. A short read
  // shows up as a shorter string: 10 elements of 4 bytes with 10 bytes left return 8 bytes.
  std::string Read(void *s, size_t n, size_t elementSize = 1) {
    std::string out(n * elementSize, '\0');
    size_t got = T()->pfRead(out.data(), elementSize, n, s);
    out.resize(got * elementSize);
    return out;
  }
  // Seeks from the start and then reads, so the result does not depend on where the handle stood.
  // The handle ends up behind the bytes delivered, which some tests use to set up the next Read().
  // With n of 0 it serves as a plain seek.
  std::string ReadAt(void *s, size_t offset, size_t n) {
    EXPECT_EQ(T()->pfSeek(s, offset, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);
    return Read(s, n);
  }

  // Declaration order matters: members are destroyed in reverse, so the data class goes first,
  // while the heap it allocates from and the streams it reads are still there.
  TestHeap heap_;
  TestDataStreams files_;
  std::unique_ptr<TestDataClass> dc_;
};

// ---- Data class ----

TEST_F(DataClassTest, TableHoldsCacheEntriesAndMappingOnlyWhenGiven) {
  // Both shapes of the table are checked. The mapping entries must be present or absent as a
  // group, while the stream entries are there in both cases.
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "with mapping" : "streams only");
    Build(mapping);
    const KxDataTable *t = T();
    EXPECT_EQ(Dc()->self, Dc());
    EXPECT_TRUE(t->pfOpen && t->pfClose && t->pfRead && t->pfSeek && t->pfGetSize && t->pfWrite);
    // These entries stay null in both shapes. The file layer and the time, find and module calls
    // have to cope with that, which the tests further down check by their return codes.
    EXPECT_FALSE(t->pfTell || t->pfFlush || t->pfRename || t->pfRemove);
    EXPECT_EQ(t->pfMapOpen != nullptr, mapping);
    EXPECT_EQ(t->pfMapClose != nullptr, mapping);
    EXPECT_EQ(t->pfMap != nullptr, mapping);
    EXPECT_EQ(t->pfUnmap != nullptr, mapping);
    EXPECT_EQ(t->pfFreeze != nullptr, mapping);
    EXPECT_FALSE(t->pfDataReplace || t->pfTime || t->pfCtime || t->pfFindOpen || t->pfFindNext || t->pfFindClose);
    EXPECT_FALSE(t->pfDynModOpen || t->pfDynModClose || t->pfDynModObjLoad || t->pfDynModObjUnload);
    EXPECT_EQ(tts_kx_osspi_cb_cache_SetLog(Dc(), nullptr, nullptr), 0u);
    dc_.reset();
  }
  EXPECT_EQ(tts_kx_osspi_cb_cache_SetLog(nullptr, nullptr, nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassClose(nullptr), KX_OSSPI_ERR_INVALID_ARG);
}

TEST(DataClass, OpenRefusesMissingArguments) {
  TestHeap heap;
  TestDataStreams files;
  kxtest::TestCritSec cs;
  KxLockClass *lc = nullptr;
  ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap.Engine(), heap.Handle(), cs.Interface(), cs.ClassHandle(), &lc), 0u);
  // The pointer starts as a non-null dummy so that the check for null below proves that the failed
  // open cleared it, not that it was never touched.
  KxDataClass *dc = reinterpret_cast<KxDataClass *>(1);
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassOpen(heap.Engine(), nullptr, lc, nullptr, nullptr, &dc),
            KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassOpen(heap.Engine(), nullptr, lc, files.App(false), nullptr, nullptr),
            KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassOpen(nullptr, nullptr, lc, files.App(false), nullptr, &dc),
            KX_OSSPI_ERR_INVALID_ARG);
  // The lock class took its memory from the same heap, so it has to be closed before the live
  // block count can be expected to reach zero.
  tts_kx_critsec_cb_ClassClose(&lc);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(DataClass, OpenFaultSweep) {
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "with mapping" : "streams only");
    TestDataStreams files;
    // The sweep hands in the heap, so everything the data class allocates comes from it, and the
    // lambda returns the open's own code. The class is a local, so it is destroyed before the
    // lambda returns even when its open failed part way.
    kxtest::FaultSweep([&](TestHeap &heap) {
      TestDataClass dc(heap, files, mapping);
      return dc.rc();
    });
  }
}

TEST(DataClass, FailedCacheLockClosesWhatWasMade) {
  TestHeap heap;
  TestDataStreams files;
  kxtest::TestCritSec cs;
  KxLockClass *lc = nullptr;
  ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap.Engine(), heap.Handle(), cs.Interface(), cs.ClassHandle(), &lc), 0u);
  // Armed after the lock class is open, so the failure falls on the lock that the cache asks for
  // while the data class is being opened. By then part of the class exists and must be given back,
  // which the null result and the empty heap confirm.
  cs.FailOpenAt(1);
  KxDataClass *dc = nullptr;
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassOpen(heap.Engine(), heap.Handle(), lc, files.App(false), files.Handle(), &dc),
            0x8140200au);
  EXPECT_EQ(dc, nullptr);
  tts_kx_critsec_cb_ClassClose(&lc);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// ---- Read cache: opening and sharing ----

TEST_F(DataClassTest, OneApplicationStreamPerName) {
  files_.Add("voice/units", Pattern(2000));
  files_.Add("voice/index", Pattern(2000, 1));
  Build();
  // The modes "r" and "rb" differ, yet both handles end up on one stream, because sharing goes by
  // name and a cached name is opened with the same mode whichever of the two was asked for.
  void *a = Open("voice/units", "r");
  void *b = Open("voice/units", "rb");
  EXPECT_EQ(files_.Opens("voice/units"), 1);
  EXPECT_EQ(files_.OpenLog().back().second, "rb");  // a cacheable name is always opened "rb"

  // Each handle keeps its own position over the shared stream.
  std::string expect = Pattern(2000);
  EXPECT_EQ(Read(a, 10), expect.substr(0, 10));
  EXPECT_EQ(Read(a, 10), expect.substr(10, 10));
  EXPECT_EQ(Read(b, 10), expect.substr(0, 10));
  // Same offsets of another name come from that name.
  void *c = Open("voice/index");
  EXPECT_EQ(Read(c, 10), Pattern(2000, 1).substr(0, 10));
  Close(c);

  // The shared stream is counted by its handles: closing the first leaves it open for the second,
  // and the close of the second reaches the application.
  Close(a);
  EXPECT_EQ(files_.Count().closes, 1);  // voice/index only
  Close(b);
  EXPECT_EQ(files_.Count().closes, 2);
  EXPECT_EQ(files_.OpenStreams(), 0);

  // Blocks outlive the close and serve the name when it is opened again.
  long reads = files_.Count().reads;
  // The name had no handles left, so the application sees a second open. The read of bytes 0 to 15
  // still causes no application read, because the block filled at offset 0 earlier is found again
  // by name.
  void *d = Open("voice/units");
  EXPECT_EQ(files_.Opens("voice/units"), 2);
  EXPECT_EQ(Read(d, 16), expect.substr(0, 16));
  EXPECT_EQ(files_.Count().reads, reads);
  Close(d);
}

TEST_F(DataClassTest, OpenErrors) {
  files_.Add("data", Pattern(10));
  Build();
  // A non-null dummy again, to show that a refused open clears the caller's pointer.
  void *s = reinterpret_cast<void *>(1);
  EXPECT_EQ(T()->pfOpen(Dc(), nullptr, nullptr, "rb", &s), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(T()->pfOpen(Dc(), nullptr, "data", nullptr, &s), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfOpen(Dc(), nullptr, "data", "rb", nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfOpen(nullptr, nullptr, "data", "rb", &s), KX_OSSPI_ERR_INVALID_ARG);
  // The argument checks come before the application is called, so none of the four refused opens
  // reached it.
  EXPECT_EQ(files_.Count().opens, 0);

  // The application's code comes back unchanged; a later open may succeed.
  EXPECT_EQ(T()->pfOpen(Dc(), nullptr, "missing", "rb", &s), kxtest::kStreamNotFound);
  EXPECT_EQ(s, nullptr);
  files_.Add("missing", "now here");
  // The failed open before this must not be remembered: the same name now exists and opens
  // normally. The read asks for 100 bytes and gets the 8 that are there.
  s = Open("missing");
  EXPECT_EQ(Read(s, 100), "now here");
  Close(s);

  EXPECT_EQ(T()->pfClose(nullptr), KX_OSSPI_ERR_INVALID_ARG);
  char byte;
  // pfRead returns a count, not an error code, so a missing stream is reported as 0 elements.
  EXPECT_EQ(T()->pfRead(&byte, 1, 1, nullptr), 0u);
}

// The sweep brings its own heaps, so the fixture's members stay unused and Build() is not called.
// The files live outside the lambda and are shared by all runs, which is why each run has to end
// with no stream open.
TEST_F(DataClassTest, OpenFaultSweepOverSharedOpens) {
  TestDataStreams files;
  files.Add("lang/rules", Pattern(3000));
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    TestDataClass dc(heap, files);
    if (dc.rc() != 0) return dc.rc();
    const KxDataTable *t = dc.Get()->table;
    void *a = nullptr, *b = nullptr;
    TAMR_ERROR rc = t->pfOpen(dc.Get(), heap.Handle(), "lang/rules", "rb", &a);
    // The second open finds the name already open, so it takes the sharing path and its failures
    // must leave the first handle usable. That handle is then still closed below, on the error
    // path too.
    if (rc == 0) rc = t->pfOpen(dc.Get(), heap.Handle(), "lang/rules", "rb", &b);
    if (rc == 0) {
      char buf[64];
      EXPECT_EQ(t->pfRead(buf, 1, sizeof buf, b), sizeof buf);
    }
    if (b) {
      EXPECT_EQ(t->pfClose(b), 0u);
    }
    if (a) {
      EXPECT_EQ(t->pfClose(a), 0u);
    }
    // Checked while the data class still exists, so the streams must have been closed by the
    // handles and not by the class going away.
    EXPECT_EQ(files.OpenStreams(), 0);
    return rc;
  });
}

// ---- Read cache: what is served from blocks ----

TEST_F(DataClassTest, OnlyReadOnlyNamesWithoutDotAreCached) {
  struct Case {
    const char *name;
    const char *mode;
    bool cached;
  } cases[] = {
      {"lang/dict", "rb", true},  {"lang/dict2", "r", true},       {"lang/dict3", "r+", true},
      {"header.hdr", "rb", false}, {"dir.d/inner", "rb", false}, {"lang/dict4", "a+", false},
  };
  // The table shows two rules. A dot anywhere in the name keeps it out of the cache, even in a
  // directory part as in "dir.d/inner". Without a dot the mode decides: "r", "rb" and "r+" are
  // cached and opened as "rb", while "a+" is passed on unchanged.
  for (const Case &c : cases) files_.Add(c.name, Pattern(1000));
  Build();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    files_.ResetCounts();
    void *s = Open(c.name, c.mode);
    EXPECT_EQ(files_.OpenLog().back().second, c.cached ? "rb" : c.mode);
    EXPECT_EQ(ReadAt(s, 0, 16), Pattern(1000).substr(0, 16));
    EXPECT_EQ(ReadAt(s, 4, 16), Pattern(1000).substr(4, 16));
    // The two reads cover [0, 16) and [4, 20). A cached name fills one block at offset 0 and
    // serves the second read from it; an uncached name goes to the application twice.
    EXPECT_EQ(files_.Count().reads, c.cached ? 1 : 2);
    if (c.cached) {
      // A miss asks the application for a whole block, although the caller wanted 16 bytes. An
      // uncached read passes the caller's size on as it is.
      EXPECT_EQ(files_.ReadSizes().front(), KX_CACHE_BLOCK_SIZE);
    } else {
      EXPECT_EQ(files_.ReadSizes(), std::vector<size_t>({16, 16}));
    }
    Close(s);
  }
}

TEST_F(DataClassTest, ReadsUpTo256BytesAreCachedLargerOnesGoToTheApplication) {
  files_.Add("data", Pattern(2000));
  Build();
  void *s = Open("data");
  // The limit is inclusive. At 256 bytes the first read fetches 512 bytes from offset 700 and the
  // second is served from them. At 257 both reads go out with their own size, even though the
  // block from the first pass already holds [700, 957).
  for (size_t n : {256u, 257u}) {
    SCOPED_TRACE(n);
    files_.ResetCounts();
    EXPECT_EQ(ReadAt(s, 700, n), Pattern(2000).substr(700, n));
    EXPECT_EQ(ReadAt(s, 700, n), Pattern(2000).substr(700, n));
    if (n == 256) {
      EXPECT_EQ(files_.ReadSizes(), std::vector<size_t>({512}));
    } else {
      EXPECT_EQ(files_.ReadSizes(), std::vector<size_t>({257, 257}));
    }
  }
  // Elements count as their bytes: 64 elements of 4 bytes are cached.
  files_.ResetCounts();
  EXPECT_EQ(T()->pfSeek(s, 0, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);
  // 64 * 4 is 256 bytes and still cached, so 512 bytes are fetched. 65 * 4 is 260 bytes and goes
  // out directly, so the limit applies to the product and not to the element count.
  EXPECT_EQ(Read(s, 64, 4), Pattern(2000).substr(0, 256));
  EXPECT_EQ(T()->pfSeek(s, 0, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);
  EXPECT_EQ(Read(s, 65, 4), Pattern(2000).substr(0, 260));
  EXPECT_EQ(files_.ReadSizes(), std::vector<size_t>({512, 260}));
  Close(s);
}

TEST_F(DataClassTest, LeastRecentlyUsedBlockIsReplaced) {
  const size_t B = KX_CACHE_BLOCK_SIZE;
  files_.Add("big", Pattern(20 * B));
  Build();
  void *s = Open("big");
  std::string expect = Pattern(20 * B);
  // The cache has 16 blocks. Reading at the start of 16 different blocks fills them all, and each
  // costs one application read.
  for (size_t k = 0; k < 16; ++k) EXPECT_EQ(ReadAt(s, k * B, 8), expect.substr(k * B, 8));
  EXPECT_EQ(files_.Count().reads, 16);

  // Block 0 is used again, so block 1 is now the one used longest ago.
  EXPECT_EQ(ReadAt(s, 0, 8), expect.substr(0, 8));
  // The seventeenth block has to displace one. Block 0 was touched just before, so block 1 goes.
  // That is why block 0 and blocks 2 to 16 are read below without the count moving from 17, and
  // block 1 then costs read number 18.
  EXPECT_EQ(ReadAt(s, 16 * B, 8), expect.substr(16 * B, 8));
  EXPECT_EQ(files_.Count().reads, 17);
  EXPECT_EQ(ReadAt(s, 0, 8), expect.substr(0, 8));
  // Reading at offset 100 inside each block shows that the whole block was kept and not just the 8
  // bytes first asked for.
  for (size_t k = 2; k <= 16; ++k) EXPECT_EQ(ReadAt(s, k * B + 100, 8), expect.substr(k * B + 100, 8));
  EXPECT_EQ(files_.Count().reads, 17);
  EXPECT_EQ(ReadAt(s, B, 8), expect.substr(B, 8));
  EXPECT_EQ(files_.Count().reads, 18);
  Close(s);
}

TEST_F(DataClassTest, ReadRunningPastABlockRefillsFromThePosition) {
  files_.Add("data", Pattern(3000));
  Build();
  void *s = Open("data");
  std::string expect = Pattern(3000);
  EXPECT_EQ(ReadAt(s, 0, 100), expect.substr(0, 100));  // block [0, 512)
  // Bytes 500 to 519 cross the end of block [0, 512). The read is not pieced together from two
  // blocks: a new block [500, 1012) is fetched from the read position, so blocks may overlap and
  // need not start at a multiple of the block size.
  EXPECT_EQ(ReadAt(s, 500, 20), expect.substr(500, 20));
  EXPECT_EQ(ReadAt(s, 412, 100), expect.substr(412, 100));  // ends exactly at the block end
  EXPECT_EQ(files_.Count().reads, 2);
  EXPECT_EQ(ReadAt(s, 505, 10), expect.substr(505, 10));  // served by the block at 500
  EXPECT_EQ(files_.Count().reads, 2);
  Close(s);
}

TEST_F(DataClassTest, ReadsStopAtTheEndOfTheData) {
  std::string expect = Pattern(700);
  files_.Add("data", expect);
  Build();
  void *s = Open("data");
  // A cached read that runs past the end delivers what exists and advances by it.
  EXPECT_EQ(ReadAt(s, 600, 200), expect.substr(600));
  EXPECT_EQ(Read(s, 10), "");
  long reads = files_.Count().reads;
  // The short block at the end serves the tail without the application.
  EXPECT_EQ(ReadAt(s, 650, 100), expect.substr(650));
  // A position exactly at the end of the short block is recognised as the end of the data. It
  // gives an empty result without asking the application again.
  EXPECT_EQ(ReadAt(s, 700, 5), "");
  EXPECT_EQ(files_.Count().reads, reads);
  // Whole elements only: 10 bytes left give two 4-byte elements.
  EXPECT_EQ(ReadAt(s, 690, 0), "");
  // A null buffer gives 0 elements and must not move the handle, since the next read is expected
  // to start at 690.
  EXPECT_EQ(T()->pfRead(nullptr, 1, 1, s), 0u);
  // 40 bytes are asked for and 10 are left, so two whole elements, 8 bytes, are delivered. The
  // handle moves by those 8 and stands at 698, not at the end, which the one-byte read below
  // confirms.
  std::string four = Read(s, 10, 4);
  EXPECT_EQ(four, expect.substr(690, 8));
  EXPECT_EQ(Read(s, 1), expect.substr(698, 1));
  // A direct read past the end counts what the application delivered.
  EXPECT_EQ(ReadAt(s, 500, 300), expect.substr(500));
  EXPECT_EQ(Read(s, 1), "");
  Close(s);
}

TEST_F(DataClassTest, ShortApplicationReadsNeverServeWrongBytes) {
  std::string expect = Pattern(3000);
  files_.Add("data", expect);
  Build();
  files_.ShortReads(100);
  void *s = Open("data");
  std::string all;
  // The position advances by what arrived, not by the 48 bytes asked for, because a block may be
  // cut short anywhere. The check for an empty result is an ASSERT since pos would otherwise stand
  // still and the loop would not end.
  for (size_t pos = 0; pos < 3000;) {
    std::string got = ReadAt(s, pos, 48);
    ASSERT_FALSE(got.empty()) << "at " << pos;
    ASSERT_EQ(got, expect.substr(pos, got.size())) << "at " << pos;
    pos += got.size();
    all += got;
  }
  EXPECT_EQ(all, expect);
  Close(s);
}

TEST_F(DataClassTest, FailedReadsLeaveNoBlockBehind) {
  const size_t B = KX_CACHE_BLOCK_SIZE;
  std::string expect = Pattern(20 * B);
  files_.Add("data", expect);
  Build();
  void *s = Open("data");
  // With every block in use, the walk reaches the block a failed refill took.
  for (size_t k = 0; k < 16; ++k) ASSERT_EQ(ReadAt(s, k * B, 4), expect.substr(k * B, 4));
  // The failure hits the refill for block 16. With all blocks taken, the refill had to give up an
  // older block first, so a block left marked as holding offset 16 * B would answer the retry with
  // wrong bytes.
  files_.FailReadAt(1);
  EXPECT_EQ(ReadAt(s, 16 * B, 16), "");
  EXPECT_EQ(ReadAt(s, 16 * B, 16), expect.substr(16 * B, 16));  // read again, not a stale block
  // 16 fills, the failed read and its retry make 18. The retry did reach the application, so the
  // failed fill was not kept.
  EXPECT_EQ(files_.Count().reads, 18);
  // A refill positions the application's stream before reading, and a failure there must leave no
  // block either. The caller sees an empty read, since pfRead has no way to return the code.
  files_.FailSeekAt(1);
  EXPECT_EQ(ReadAt(s, 17 * B, 16), "");
  EXPECT_EQ(ReadAt(s, 17 * B, 16), expect.substr(17 * B, 16));
  files_.FailSeekAt(1);
  // 300 bytes take the direct path, which also seeks first. After the failure the same read works,
  // so the stream remains usable.
  EXPECT_EQ(ReadAt(s, 0, 300), "");  // direct read
  EXPECT_EQ(ReadAt(s, 0, 300), expect.substr(0, 300));
  Close(s);
}

TEST_F(DataClassTest, WritingANameDropsItsBlocks) {
  files_.Add("userdict", "old contents");
  Build();
  void *s = Open("userdict");
  EXPECT_EQ(Read(s, 50), "old contents");
  Close(s);
  // The old contents are still held in a block after the close, because blocks outlive their
  // handles. Opening the name for writing has to drop them, or the read at the end would return
  // "old contents".
  void *w = Open("userdict", "wb");
  EXPECT_EQ(T()->pfWrite("new", 1, 3, w), 3u);
  Close(w);
  EXPECT_EQ(files_.Contents("userdict"), "new");
  void *r = Open("userdict");
  EXPECT_EQ(Read(r, 50), "new");
  Close(r);
}

// A name opened for writing while readers hold it gets a stream of its own
// (the shared one was opened for reading) and leaves the cache: the readers
// then see what it writes, and the name is cached again only when it is
// opened afresh after its writers are closed.
TEST_F(DataClassTest, AWriterOfAnOpenNameTakesItOutOfTheCache) {
  const std::string old = Pattern(100);
  files_.Add("userdict", old);
  Build();
  void *r = Open("userdict");
  // The block holds 100 bytes and so also records that the data ends at 100. If it stayed in use,
  // the four bytes appended below would remain invisible to this handle.
  EXPECT_EQ(ReadAt(r, 0, 256), old);  // one block, cut short at the end of the data
  void *w = Open("userdict", "ab");
  EXPECT_EQ(files_.Opens("userdict"), 2);
  EXPECT_EQ(files_.OpenLog().back().second, "ab");
  EXPECT_EQ(T()->pfWrite("tail", 1, 4, w), 4u);
  EXPECT_EQ(files_.Contents("userdict"), old + "tail");
  // Served by the application now, not by the short block.
  EXPECT_EQ(ReadAt(r, 0, 256), old + "tail");
  void *r2 = Open("userdict");
  EXPECT_EQ(files_.Opens("userdict"), 2);  // a reader still shares the name's stream
  files_.ResetCounts();
  // Reading the same four bytes twice costs two application reads, which shows that a reader
  // joining the name while a writer holds it is not cached.
  EXPECT_EQ(ReadAt(r2, 100, 4), "tail");
  EXPECT_EQ(ReadAt(r2, 100, 4), "tail");
  EXPECT_EQ(files_.Count().reads, 2);
  Close(w);
  Close(r2);
  Close(r);
  EXPECT_EQ(files_.OpenStreams(), 0);
  // Opened afresh, the name is cached again.
  void *again = Open("userdict");
  files_.ResetCounts();
  EXPECT_EQ(ReadAt(again, 0, 8), old.substr(0, 8));
  EXPECT_EQ(ReadAt(again, 8, 8), old.substr(8, 8));
  EXPECT_EQ(files_.Count().reads, 1);
  // A reader that comes while a writer holds the name is not cached either.
  void *w2 = Open("userdict", "ab");
  // The reader opened before the writer is closed first, so the next open meets a name held by
  // nothing but its writer. That differs from the case above, where the new reader joined other
  // readers.
  Close(again);
  void *r3 = Open("userdict");
  files_.ResetCounts();
  EXPECT_EQ(ReadAt(r3, 0, 8), old.substr(0, 8));
  EXPECT_EQ(ReadAt(r3, 0, 8), old.substr(0, 8));
  EXPECT_EQ(files_.Count().reads, 2);
  Close(r3);
  Close(w2);
  EXPECT_EQ(files_.OpenStreams(), 0);
}

TEST_F(DataClassTest, SeekMovesOnlyTheHandlesPosition) {
  std::string expect = Pattern(1000);
  files_.Add("data", expect);
  Build();
  void *s = Open("data");
  struct Case {
    size_t offset;
    int origin;
    int direction;
    TAMR_ERROR rc;
    size_t position;  // expected afterwards
  } cases[] = {
      {100, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD, 0, 100},
      {10, KX_STREAM_SEEK_CUR, KX_STREAM_FORWARD, 0, 110},
      {30, KX_STREAM_SEEK_CUR, KX_STREAM_BACKWARD, 0, 80},
      {200, KX_STREAM_SEEK_CUR, KX_STREAM_BACKWARD, KX_OSSPI_ERR_INVALID_ARG, 80},  // before the start
      {5, KX_STREAM_SEEK_END, KX_STREAM_FORWARD, 0, 1000},  // the offset is not applied
      {40, KX_STREAM_SEEK_SET, KX_STREAM_BACKWARD, 0, 40},
      {1, 3, KX_STREAM_FORWARD, KX_OSSPI_ERR_INVALID_ARG, 40},
      {1, KX_STREAM_SEEK_SET, 0, KX_OSSPI_ERR_INVALID_ARG, 40},
      {1, KX_STREAM_SEEK_CUR, 2, KX_OSSPI_ERR_INVALID_ARG, 40},
  };
  // Each case starts where the one before ended: 100, then 110, then 80. Going back 200 from 80 is
  // refused and leaves 80. With the origin at the start the direction is ignored, but it must be a
  // valid one, so backward 40 gives 40 while direction 0 is refused.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " origin " << c.origin << " dir " << c.direction);
    long seeks = files_.Count().seeks;
    EXPECT_EQ(T()->pfSeek(s, c.offset, (KX_STREAM_ORIGIN)c.origin, (KX_STREAM_DIRECTION)c.direction), c.rc);
    // pfSeek just updates the handle. The application's stream is positioned later, when a read
    // needs it, so its seek count must not change here.
    EXPECT_EQ(files_.Count().seeks, seeks);
    // The position is checked by the byte it yields. After a seek to the end the position is 1000,
    // the data is used up and the read is empty.
    EXPECT_EQ(Read(s, 1), c.position < 1000 ? expect.substr(c.position, 1) : "");
    ASSERT_EQ(T()->pfSeek(s, c.position, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);  // undo the read
  }
  EXPECT_EQ(T()->pfSeek(nullptr, 0, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfGetSize(s), 1000u);
  Close(s);
}

TEST_F(DataClassTest, StreamCallsRunUnderTheCacheLockMappingCallsDoNot) {
  files_.Add("data", Pattern(2000));
  Build(true);
  kxtest::TestCritSec &cs = dc_->Locks();
  long outside = 0;
  // The hook runs inside each application call, so the lock depth it sees is the depth the
  // application sees. The prefix "map" covers the mapping calls that start with it; "unmap" and
  // "freeze" need their own comparison.
  files_.SetHook([&](const char *op) {
    bool mapping = std::strncmp(op, "map", 3) == 0 || std::strcmp(op, "unmap") == 0 ||
                   std::strcmp(op, "freeze") == 0;
    if (mapping) {
      EXPECT_EQ(cs.Depth(), 0) << op;
    } else {
      EXPECT_GT(cs.Depth(), 0) << op;
    }
    if (cs.Depth() == 0) ++outside;
  });
  // The "a+" handle reaches the uncached path with a write and a size query. The second handle
  // below covers a cached read of 10 bytes and a direct one of 300, so both read paths are seen
  // under the lock.
  void *s = Open("data", "a+");
  EXPECT_EQ(T()->pfWrite("x", 1, 1, s), 1u);
  EXPECT_EQ(T()->pfGetSize(s), 2001u);
  Close(s);
  s = Open("data");
  EXPECT_EQ(ReadAt(s, 0, 10).size(), 10u);
  EXPECT_EQ(ReadAt(s, 0, 300).size(), 300u);
  Close(s);
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "data", &h), 0u);
  TAMR_U32 size = 10;
  const void *p = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), 0u);
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  EXPECT_EQ(tts_kx_osspi_DataFreeze(h), 0u);
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
  EXPECT_EQ(outside, 5);  // map open, map, unmap, freeze, map close
  // The hook refers to locals of this test, while the streams it is set on belong to the fixture
  // and live longer. It is removed before those locals go out of scope.
  files_.SetHook(nullptr);
  EXPECT_EQ(cs.Depth(), 0);
}

// An application lock over a real mutex, for handles used from two threads.
struct MutexCritSec {
  // The handle given out owns the mutex and Close deletes it. The mutex is recursive, so a thread
  // that already holds the lock may enter again without blocking itself.
  static TAMR_ERROR Open(void *, void *, void **out) {
    *out = new std::recursive_mutex;
    return 0;
  }
  static TAMR_ERROR Close(void *h) {
    delete static_cast<std::recursive_mutex *>(h);
    return 0;
  }
  static TAMR_ERROR Enter(void *h) {
    static_cast<std::recursive_mutex *>(h)->lock();
    return 0;
  }
  static TAMR_ERROR Leave(void *h) {
    static_cast<std::recursive_mutex *>(h)->unlock();
    return 0;
  }
};

TEST(DataClass, HandlesOfOneNameReadFromTwoThreads) {
  TestHeap heap;
  TestDataStreams files;
  // 40 blocks of data against the 16 the cache holds, so the two threads keep replacing blocks
  // that the other may want next.
  const std::string expect = Pattern(40 * KX_CACHE_BLOCK_SIZE);
  files.Add("shared", expect);
  KX_CRITSEC_INTERFACE cs = {&MutexCritSec::Open, &MutexCritSec::Close, &MutexCritSec::Enter, &MutexCritSec::Leave};
  KxLockClass *lc = nullptr;
  ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap.Engine(), heap.Handle(), &cs, nullptr, &lc), 0u);
  KxDataClass *dc = nullptr;
  ASSERT_EQ(tts_kx_osspi_cb_cache_ClassOpen(heap.Engine(), heap.Handle(), lc, files.App(false), files.Handle(), &dc),
            0u);
  // Opens go through the test heap, which is not shared across threads.
  void *handles[2] = {};
  // Both handles are opened here on the main thread and closed after the joins. The threads just
  // seek and read.
  for (void *&h : handles) ASSERT_EQ(dc->table->pfOpen(dc, nullptr, "shared", "rb", &h), 0u);
  std::atomic<int> mismatches{0};
  auto reader = [&](void *h, unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 4000; ++i) {
      // Lengths run from 1 to 300 and so mix cached reads, up to 256 bytes, with direct ones. The
      // position is below size - n, so a read never meets the end of the data and a count other
      // than n is a real mismatch. The fixed seeds repeat the same sequence of requests for each
      // thread.
      size_t n = 1 + rng() % 300;
      size_t pos = rng() % (expect.size() - n);
      char buf[300];
      // A seek and the read after it are two separate calls, so the other thread may come in
      // between. This works because each thread has its own handle with its own position.
      if (dc->table->pfSeek(h, pos, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD) != 0 ||
          dc->table->pfRead(buf, 1, n, h) != n || std::memcmp(buf, expect.data() + pos, n) != 0)
        ++mismatches;
    }
  };
  std::thread t1(reader, handles[0], 1u), t2(reader, handles[1], 2u);
  t1.join();
  t2.join();
  EXPECT_EQ(mismatches.load(), 0) << "seeds 1 and 2";
  for (void *h : handles) EXPECT_EQ(dc->table->pfClose(h), 0u);
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassClose(dc), 0u);
  tts_kx_critsec_cb_ClassClose(&lc);
}

// ---- Read cache set-up ----

class CacheSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.Add("data", Pattern(2000));
    ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap_.Engine(), heap_.Handle(), cs_.Interface(), cs_.ClassHandle(), &lc_),
              0u);
    ASSERT_EQ(tts_kx_cache_ClassOpen(heap_.Engine(), lc_, files_.App(false), files_.Handle(), &cls_), 0u);
  }
  // Closes in the reverse order of opening: the cache object belongs to the class, and the class
  // uses the lock class. A test that closes the object itself must set cache_ to null, or it would
  // be closed a second time here.
  void TearDown() override {
    if (cache_) {
      EXPECT_EQ(tts_kx_cache_ObjClose(cache_), 0u);
    }
    EXPECT_EQ(tts_kx_cache_ClassClose(cls_), 0u);
    tts_kx_critsec_cb_ClassClose(&lc_);
  }
  std::string ReadAt(void *s, size_t pos, size_t n) {
    EXPECT_EQ(tts_kx_cache_datastream_Seek(s, pos, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);
    std::string out(n, '\0');
    out.resize(tts_kx_cache_datastream_Read(out.data(), 1, n, s));
    return out;
  }

  TestHeap heap_;
  TestDataStreams files_;
  kxtest::TestCritSec cs_;
  KxLockClass *lc_ = nullptr;
  KxCacheClass *cls_ = nullptr;
  KxCacheObj *cache_ = nullptr;
};

TEST_F(CacheSetupTest, WithoutBlocksEveryCallGoesToTheApplication) {
  // The three numbers are the block count, the block size and the largest cached read. A zero in
  // any one of them turns caching off: two opens of a name give two streams, the mode "r" is
  // passed on unchanged, and each read costs one seek and one read.
  for (auto sizes : {std::vector<TAMR_U32>{0, 512, 256}, {16, 0, 256}, {16, 512, 0}}) {
    ASSERT_EQ(tts_kx_cache_ObjOpen(cls_, sizes[0], sizes[1], sizes[2], &cache_), 0u);
    files_.ResetCounts();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(tts_kx_cache_datastream_Open(cache_, nullptr, "data", "r", &a), 0u);
    ASSERT_EQ(tts_kx_cache_datastream_Open(cache_, nullptr, "data", "r", &b), 0u);
    EXPECT_EQ(files_.Opens("data"), 2);
    EXPECT_EQ(files_.OpenLog().back().second, "r");
    EXPECT_EQ(ReadAt(a, 10, 4), Pattern(2000).substr(10, 4));
    EXPECT_EQ(ReadAt(a, 10, 4), Pattern(2000).substr(10, 4));
    EXPECT_EQ(files_.Count().reads, 2);
    EXPECT_EQ(files_.Count().seeks, 2);
    EXPECT_EQ(tts_kx_cache_datastream_Close(a), 0u);
    EXPECT_EQ(tts_kx_cache_datastream_Close(b), 0u);
    EXPECT_EQ(files_.Count().closes, 2);
    EXPECT_EQ(tts_kx_cache_ObjClose(cache_), 0u);
    cache_ = nullptr;
  }
}

TEST_F(CacheSetupTest, BlockCountAndLargestReadAreBounded) {
  // Asks for one block of 64 bytes and cached reads of up to 1000. The count is raised to two, and
  // the read limit is lowered to 64 because a read must fit in one block.
  ASSERT_EQ(tts_kx_cache_ObjOpen(cls_, 1, 64, 1000, &cache_), 0u);
  void *s = nullptr;
  ASSERT_EQ(tts_kx_cache_datastream_Open(cache_, nullptr, "data", "rb", &s), 0u);
  // Two blocks exist although one was asked for.
  EXPECT_EQ(ReadAt(s, 0, 8), Pattern(2000).substr(0, 8));
  // Blocks [0, 64) and [500, 564) are now held. With a single block this read would have displaced
  // the first, and the third read would have cost another application call.
  EXPECT_EQ(ReadAt(s, 500, 8), Pattern(2000).substr(500, 8));
  EXPECT_EQ(ReadAt(s, 0, 8), Pattern(2000).substr(0, 8));
  EXPECT_EQ(files_.Count().reads, 2);
  // The largest cached read is the block size.
  files_.ResetCounts();
  // Block [0, 64) is still held and answers this read in full, so no application read is logged
  // for it. One byte more goes out directly with its own size of 65.
  EXPECT_EQ(ReadAt(s, 0, 64), Pattern(2000).substr(0, 64));
  EXPECT_EQ(ReadAt(s, 0, 65), Pattern(2000).substr(0, 65));
  EXPECT_EQ(files_.ReadSizes(), std::vector<size_t>({65}));
  EXPECT_EQ(tts_kx_cache_datastream_Close(s), 0u);
}

TEST_F(CacheSetupTest, ObjectOpenFaultSweep) {
  // The class and the lock class of the fixture are made outside the sweep.
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    // The heap record and its table are locals of the lambda, so the class that uses them has to
    // be closed before the lambda returns, also when opening the object failed.
    KxHeapTable table;
    tts_kx_heap_TableFromInterface(heap.Interface(), &table);
    KxHeap h{&table, heap.Handle()};
    KxCacheClass *cls = nullptr;
    TAMR_ERROR rc = tts_kx_cache_ClassOpen(&h, lc_, files_.App(false), files_.Handle(), &cls);
    if (rc != 0) return rc;
    KxCacheObj *obj = nullptr;
    rc = tts_kx_cache_ObjOpen(cls, 16, 512, 256, &obj);
    if (obj) {
      EXPECT_EQ(tts_kx_cache_ObjClose(obj), 0u);
    }
    tts_kx_cache_ClassClose(cls);
    return rc;
  });
}

// ---- Data handles ----

TEST_F(DataClassTest, DataMapOverAStream) {
  std::string expect = Pattern(1500);
  files_.Add("lang/data", expect);
  Build();
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "lang/data", &h), 0u);
  EXPECT_EQ(files_.OpenLog().back(), std::make_pair(std::string("lang/data"), std::string("rb")));

  TAMR_U32 size = 0;
  const void *p = reinterpret_cast<const void *>(1);
  // A size of 0 asks for everything from the offset to the end, and the length found is written
  // back: offset 0 gives 1500.
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), 0u);
  EXPECT_EQ(size, 1500u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect);
  // One window at a time.
  const void *q = reinterpret_cast<const void *>(1);
  // Over a stream a handle has one window buffer, so a second map has to wait for the unmap. The
  // refusal clears the output pointer and leaves the first window valid, as its unmap shows.
  EXPECT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &q), KX_OSSPI_ERR_STATE);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), KX_OSSPI_ERR_STATE);

  // Size 0 at the end of the data fails and reports the data size.
  size = 0;
  EXPECT_EQ(tts_kx_osspi_DataMap(h, 1500, &size, &p), KX_OSSPI_ERR_READ);
  EXPECT_EQ(size, 1500u);
  EXPECT_EQ(p, nullptr);
  size = 10;
  EXPECT_EQ(tts_kx_osspi_DataMap(h, 1600, &size, &p), KX_OSSPI_ERR_READ);
  // A window reaching past the end holds what exists.
  size = 100;
  // 1450 + 100 passes the end at 1500, so the window is cut to 50 bytes and the size is updated.
  // An offset at or past the end, as above, is an error instead.
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 1450, &size, &p), 0u);
  EXPECT_EQ(size, 50u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect.substr(1450));
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);

  // After the freeze the stream is closed, the window stays readable and no
  // further window is mapped.
  size = 40;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 100, &size, &p), 0u);
  EXPECT_EQ(tts_kx_osspi_DataFreeze(h), 0u);
  EXPECT_EQ(files_.OpenStreams(), 0);
  EXPECT_EQ(std::string(static_cast<const char *>(p), 40), expect.substr(100, 40));
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  size = 10;
  EXPECT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), KX_OSSPI_ERR_STATE);
  EXPECT_EQ(tts_kx_osspi_DataFreeze(h), 0u);
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
}

// A window asked for far beyond the data is sized by the data, not by the
// request; without a size from the application the buffer grows with the
// bytes that arrive.
TEST_F(DataClassTest, WindowsBeyondTheDataAreSizedByTheData) {
  const std::string expect = Pattern(3000);
  files_.Add("lang/data", expect);
  Build();
  // Set after the class is built, so it applies to the handle and its window. A buffer of the
  // 0x70000000 bytes asked for would go far over this 1 MiB limit; the 3000 bytes of data less the
  // offset of 10 give 2990.
  heap_.LimitRequests(1u << 20);
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "lang/data", &h), 0u);
  TAMR_U32 size = 0x70000000u;
  const void *p = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 10, &size, &p), 0u);
  EXPECT_EQ(size, 2990u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect.substr(10));
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  EXPECT_LT(heap_.LargestRequest(), (size_t)(1u << 20));
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
}

TEST(DataHandle, WindowsGrowWithTheDataWhenItsSizeIsUnknown) {
  TestHeap heap;
  TestDataStreams files;
  const std::string expect = Pattern(200000);
  files.Add("big", expect);
  // The application gives no size.
  KxDataAppFunctions app = *files.App(false);
  app.pfGetSize = nullptr;
  kxtest::TestCritSec locks;
  KxLockClass *lockClass = nullptr;
  ASSERT_EQ(tts_kx_critsec_cb_ClassOpen(heap.Engine(), heap.Handle(), locks.Interface(), locks.ClassHandle(), &lockClass),
            0u);
  KxDataClass *dc = nullptr;
  ASSERT_EQ(tts_kx_osspi_cb_cache_ClassOpen(heap.Engine(), heap.Handle(), lockClass, &app, files.Handle(), &dc), 0u);
  heap.LimitRequests(1u << 20);
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(dc, heap.Engine(), "big", &h), 0u);
  for (TAMR_U32 asked : {100u, 0x70000000u}) {
    TAMR_U32 size = asked;
    const void *p = nullptr;
    ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), 0u) << asked;
    // substr cuts to the data, so 100 bytes are expected for the small request and 200000 for the
    // huge one. Comparing whole strings checks the size written back as well.
    EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect.substr(0, asked));
    EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  }
  // The buffer grows as bytes arrive, but no single request may reach twice the data, here 400000
  // bytes.
  EXPECT_LT(heap.LargestRequest(), 2 * expect.size());
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
  EXPECT_EQ(tts_kx_osspi_cb_cache_ClassClose(dc), 0u);
  tts_kx_critsec_cb_ClassClose(&lockClass);
}

TEST_F(DataClassTest, SmallWindowBuffersAreKeptLargeOnesFreed) {
  files_.Add("data", Pattern(5000));
  Build();
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "data", &h), 0u);
  TAMR_U32 size = 1024;
  const void *p = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), 0u);
  ASSERT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  long allocs = heap_.AllocCalls();
  // Taken after the unmap, so the count still includes the 1024-byte buffer that the handle keeps
  // for its next window.
  size_t live = heap_.LiveBlocks();
  size = 200;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 3000, &size, &p), 0u);
  EXPECT_EQ(heap_.AllocCalls(), allocs);  // the 1024-byte buffer is reused
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), Pattern(5000).substr(3000, 200));
  ASSERT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  size = 1025;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), 0u);
  ASSERT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  // 1025 bytes do not fit the kept buffer, and a buffer of that size is given back at the unmap.
  // The handle then holds no buffer at all, one block fewer than when the 1024-byte one was kept.
  EXPECT_EQ(heap_.LiveBlocks(), live - 1);
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
}

TEST_F(DataClassTest, DataOverTheApplicationsMapping) {
  std::string expect = Pattern(3000);
  files_.Add("voice/units", expect);
  Build(true);
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "voice/units", &h), 0u);
  // With mapping functions present the item is opened through them alone, and no stream is opened
  // beside the mapping.
  EXPECT_EQ(files_.Count().mapOpens, 1);
  EXPECT_EQ(files_.Count().opens, 0);
  TAMR_U32 size = 0;
  const void *p = nullptr, *q = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 1000, &size, &p), 0u);
  EXPECT_EQ(size, 2000u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect.substr(1000));
  // The application decides how many windows it allows.
  size = 10;
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &q), 0u);
  EXPECT_EQ(files_.OpenWindows(), 2);
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, q), 0u);
  EXPECT_EQ(tts_kx_osspi_DataFreeze(h), 0u);
  EXPECT_EQ(files_.Count().freezes, 1);
  EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
  size = 10;
  // The map request still reaches the application after the freeze, since its own fault code comes
  // back. A handle over a stream would answer with a state error by itself. The output pointer is
  // cleared on this path too.
  files_.FailMapAt(1);
  EXPECT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), kxtest::kStreamFault);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
  EXPECT_EQ(files_.Count().mapCloses, 1);
  EXPECT_EQ(files_.OpenMappings(), 0);
}

TEST_F(DataClassTest, DataOpenFallsBackToAStreamOnlyWhenMappingIsNotSupported) {
  files_.Add("data", Pattern(100));
  Build(true);
  KxDataHandle *h = nullptr;
  // The refusal stands for an application that has the mapping functions but does not support this
  // mapping. The open tries the mapping once and then opens one stream.
  files_.RefuseMapping(true);
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "data", &h), 0u);
  EXPECT_EQ(files_.Count().mapOpens, 1);
  EXPECT_EQ(files_.Opens("data"), 1);
  EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
  files_.RefuseMapping(false);

  // Any other failure of the mapping is the answer.
  files_.ResetCounts();
  // The name does not exist, so the mapping fails for another reason. Trying a stream as well
  // would be pointless here, and the open count of 0 shows that it is not done.
  EXPECT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "missing", &h), kxtest::kStreamNotFound);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(files_.Count().opens, 0);

  EXPECT_EQ(tts_kx_osspi_DataOpen(nullptr, heap_.Engine(), "data", &h), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataOpen(Dc(), nullptr, "data", &h), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), nullptr, &h), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "data", nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataMap(nullptr, 0, nullptr, nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataUnmap(nullptr, nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataFreeze(nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataClose(nullptr), KX_OSSPI_ERR_INVALID_ARG);
}

TEST_F(DataClassTest, DataCloseFreesTheHandleWhenTheApplicationsCloseFails) {
  files_.Add("data", Pattern(100));
  Build();
  KxDataHandle *h = nullptr;
  ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "data", &h), 0u);
  TAMR_U32 size = 0;
  const void *p = nullptr;
  // The window is left mapped on purpose, so the close has to release its buffer as well as the
  // handle, although the stream's close reports a fault.
  ASSERT_EQ(tts_kx_osspi_DataMap(h, 0, &size, &p), 0u);
  files_.FailCloseAt(1);
  EXPECT_EQ(tts_kx_osspi_DataClose(h), kxtest::kStreamFault);
  // The heap's leak check at the end of the test shows the handle is gone.
}

// Map, freeze, unmap and close one data item, as the chunk readers do.
TAMR_ERROR MapWholeItem(TestHeap &heap, TestDataStreams &files, bool mapping, const std::string &expect) {
  TestDataClass dc(heap, files, mapping);
  if (dc.rc() != 0) return dc.rc();
  KxDataHandle *h = nullptr;
  TAMR_ERROR rc = tts_kx_osspi_DataOpen(dc.Get(), heap.Engine(), "lang/data", &h);
  if (rc != 0) return rc;
  // The first pass maps the whole item with size 0, the second maps 100 bytes at offset 200. The
  // freeze comes in the last pass, while its window is mapped, because a frozen stream handle
  // accepts no further windows.
  for (TAMR_U32 offset : {0u, 200u}) {
    TAMR_U32 size = offset == 0 ? 0 : 100;
    const void *p = nullptr;
    rc = tts_kx_osspi_DataMap(h, offset, &size, &p);
    if (rc != 0) break;
    EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect.substr(offset, size));
    if (offset == 200) rc = tts_kx_osspi_DataFreeze(h);
    // The window is unmapped even when the freeze failed, and the first error is the one that is
    // kept. Both breaks lead to the close below, so each path gives the handle back and the sweeps
    // can check for leaks.
    TAMR_ERROR un = tts_kx_osspi_DataUnmap(h, p);
    if (rc == 0) rc = un;
    if (rc != 0) break;
  }
  TAMR_ERROR cl = tts_kx_osspi_DataClose(h);
  return rc != 0 ? rc : cl;
}

TEST(DataHandle, FaultSweepsOverHeapAndApplication) {
  std::string expect = Pattern(700);
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "mapping" : "stream");
    TestDataStreams files;
    files.Add("lang/data", expect);
    kxtest::FaultSweep([&](TestHeap &heap) { return MapWholeItem(heap, files, mapping, expect); });
    // The second sweep passes in its own streams argument, and the lambda uses that one so that
    // the faults hit the calls under test.
    kxtest::StreamFaultSweep(files, [&](TestHeap &heap, TestDataStreams &streams) {
      return MapWholeItem(heap, streams, mapping, expect);
    });
  }
}

TEST_F(DataClassTest, ArchiveReaderCallbacks) {
  std::string expect = Pattern(600);
  files_.Add("archive", expect);
  const BinBlockStreamCallbacks &cb = tts_kx_osspi_g_ClcReaderCallbacks;
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "mapping" : "stream");
    Build(mapping);
    KxDataHandle *h = nullptr;
    ASSERT_EQ(tts_kx_osspi_DataOpen(Dc(), heap_.Engine(), "archive", &h), 0u);
    char buf[64];
    // The callbacks take the data handle as their stream and keep a read position in it: the read
    // of 20 bytes at 100 is followed by one at 120 without another seek.
    EXPECT_EQ(cb.pfseek(h, 100, 0), 0);
    EXPECT_EQ(cb.pfread(buf, 1, 20, h), 20u);
    EXPECT_EQ(std::string(buf, 20), expect.substr(100, 20));
    // Like pfRead, this counts elements: five elements of 4 bytes are 20 bytes, and the return
    // value is 5.
    EXPECT_EQ(cb.pfread(buf, 4, 5, h), 5u);
    EXPECT_EQ(std::string(buf, 20), expect.substr(120, 20));
    EXPECT_EQ(cb.pfseek(h, 590, 0), 0);
    // 10 bytes remain between 590 and 600, so 64 asked for give 10 and the next read gives 0. The
    // end shows in the count alone, since both status callbacks still answer 0 afterwards.
    EXPECT_EQ(cb.pfread(buf, 1, 64, h), 10u);
    EXPECT_EQ(std::string(buf, 10), expect.substr(590));
    EXPECT_EQ(cb.pfread(buf, 1, 1, h), 0u);
    EXPECT_EQ(cb.pferror(h), 0);
    EXPECT_EQ(cb.pffinished(h), 0);
    // Each read has to give back any window it mapped, or this count would grow with an
    // application mapping behind the handle.
    EXPECT_EQ(files_.OpenWindows(), 0);
    EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);
    dc_.reset();
  }
}

// ---- Files ----

TEST_F(DataClassTest, FileServicesOverTheInstallRecordsFunctions) {
  files_.Add("engine.hdr", "[header]\n");
  Build();
  KxFile *f = nullptr;
  ASSERT_EQ(tts_kx_filespi_fopen(Dc(), heap_.Engine(), "logs/parlovane_0.txt", "w", &f), 0u);
  EXPECT_EQ(files_.OpenLog().back().second, "w");
  EXPECT_EQ(tts_kx_filespi_fwrite("line 1\n", 1, 7, f), 7u);
  // One element of 2 bytes counts as 1 written. Together with the 7 bytes before, the size query
  // answers 9 while the file is still open.
  EXPECT_EQ(tts_kx_filespi_fwrite("ab", 2, 1, f), 1u);
  EXPECT_EQ(tts_kx_filespi_GetFileSize(f), 9u);
  // The table has no entry for telling the position or flushing. The first answers with all bits
  // set, as its result is a position and not a code; the second returns the code for a call that
  // is not supported.
  EXPECT_EQ(tts_kx_filespi_ftell(f), 0xffffffffu);
  EXPECT_EQ(tts_kx_filespi_fflush(f), 0x80602001u);
  EXPECT_EQ(tts_kx_filespi_fclose(f), 0u);
  EXPECT_EQ(files_.Contents("logs/parlovane_0.txt"), "line 1\nab");

  ASSERT_EQ(tts_kx_filespi_fopen(Dc(), heap_.Engine(), "engine.hdr", "rb", &f), 0u);
  char buf[32];
  EXPECT_EQ(tts_kx_filespi_fread(buf, 1, sizeof buf, f), 9u);
  EXPECT_EQ(tts_kx_filespi_fseek(f, 1, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), 0u);
  // After the seek to offset 1, 8 of the 9 bytes are left, which is exactly two elements of 4.
  EXPECT_EQ(tts_kx_filespi_fread(buf, 4, 2, f), 2u);
  EXPECT_EQ(std::string(buf, 8), "header]\n");
  EXPECT_EQ(tts_kx_filespi_fread(nullptr, 1, 1, f), 0u);
  EXPECT_EQ(tts_kx_filespi_fread(buf, 0, 1, f), 0u);
  EXPECT_EQ(tts_kx_filespi_fread(buf, 1, 0, f), 0u);
  EXPECT_EQ(tts_kx_filespi_fwrite(nullptr, 1, 1, f), 0u);
  EXPECT_EQ(tts_kx_filespi_fclose(f), 0u);

  EXPECT_EQ(tts_kx_filespi_rename(Dc(), heap_.Engine(), "a", "b"), 0x80602001u);
  EXPECT_EQ(tts_kx_filespi_remove(Dc(), heap_.Engine(), "a"), 0x80602001u);
  // The size and the position are returned directly, so a null file shows as a special value in
  // their place. The calls that return a code answer with the argument error.
  EXPECT_EQ(tts_kx_filespi_GetFileSize(nullptr), 0x80602000u);
  EXPECT_EQ(tts_kx_filespi_ftell(nullptr), 0xffffffffu);
  EXPECT_EQ(tts_kx_filespi_fclose(nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_filespi_fseek(nullptr, 0, KX_STREAM_SEEK_SET, KX_STREAM_FORWARD), KX_OSSPI_ERR_INVALID_ARG);
  f = reinterpret_cast<KxFile *>(1);
  EXPECT_EQ(tts_kx_filespi_fopen(nullptr, heap_.Engine(), "x", "r", &f), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(tts_kx_filespi_fopen(Dc(), nullptr, "x", "r", &f), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_filespi_fopen(Dc(), heap_.Engine(), "x", "r", nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_filespi_fopen(Dc(), heap_.Engine(), "missing.hdr", "rb", &f), kxtest::kStreamNotFound);
  EXPECT_EQ(f, nullptr);

  // A failing close is reported and the file handle is still released.
  ASSERT_EQ(tts_kx_filespi_fopen(Dc(), heap_.Engine(), "engine.hdr", "rb", &f), 0u);
  // Armed after the open, so the fault falls on this close. The handle is not freed by the test,
  // which leaves it to the heap's leak check to show that the close released it.
  files_.FailCloseAt(1);
  EXPECT_EQ(tts_kx_filespi_fclose(f), kxtest::kStreamFault);
}

TEST(Files, OpenFaultSweep) {
  TestDataStreams files;
  files.Add("engine.hdr", "[header]\n");
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    // The data class is declared before the file and destroyed at the end of the lambda, so the
    // file is closed while the class still exists. A failed open leaves no file to close.
    TestDataClass dc(heap, files);
    if (dc.rc() != 0) return dc.rc();
    KxFile *f = nullptr;
    TAMR_ERROR rc = tts_kx_filespi_fopen(dc.Get(), heap.Engine(), "engine.hdr", "rb", &f);
    if (rc == 0) rc = tts_kx_filespi_fclose(f);
    return rc;
  });
}

TEST_F(DataClassTest, EntriesWithoutSourceAnswerNotSupported) {
  Build();
  TAMR_U32 value = 77;
  // Unlike the other calls here, the time call succeeds without a source and writes 0 over the 77.
  // A null output is accepted as well.
  EXPECT_EQ(tts_kx_osspi_time(Dc(), &value), 0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(tts_kx_osspi_time(Dc(), nullptr), 0u);
  char text[128];
  EXPECT_EQ(tts_kx_osspi_ctime(Dc(), 0, sizeof text, text), 0x80602001u);
  // The zero buffer size is checked before the missing function, so the argument error wins over
  // the code for a call that is not supported.
  EXPECT_EQ(tts_kx_osspi_ctime(Dc(), 0, 0, text), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DataReplace(Dc(), heap_.Engine(), "x", nullptr, nullptr), 0x80602001u);
  long allocs = heap_.AllocCalls();
  KxOsspiSubHandle *sub = reinterpret_cast<KxOsspiSubHandle *>(1);
  EXPECT_EQ(tts_kx_osspi_FindOpen(Dc(), heap_.Engine(), "*.hdr", &sub), 0x80602001u);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(tts_kx_osspi_DynModOpen(Dc(), heap_.Engine(), "libextra.so", &sub), 0x80602001u);
  EXPECT_EQ(sub, nullptr);
  // The missing entry is noticed before a handle is allocated, so both refused opens leave the
  // allocation count as it was and just clear the output pointer.
  EXPECT_EQ(heap_.AllocCalls(), allocs);
  EXPECT_EQ(tts_kx_osspi_FindClose(nullptr), KX_OSSPI_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_osspi_DynModClose(nullptr), KX_OSSPI_ERR_INVALID_ARG);
}

TEST(DataClass, TestResourceRecordCarriesTheDataClass) {
  TestDataStreams files;
  files.Add("lang/data", "abc");
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    TestDataClass dc(heap, files);
    KX_HRESOURCE h;
    TAMR_ERROR rc = dc.OpenResource(&h);
    if (rc != 0) return rc;
    RsrcRecord *rec = nullptr;
    // The resource handle leads to a record that carries the data class and the heap. The item is
    // then opened from the record's two fields alone, as code that is given nothing but the
    // resource would do it.
    EXPECT_EQ(tts_kx_InitRsrcFunction(h, &rec), 0u);
    EXPECT_EQ(rec->pDataClass, dc.Get());
    EXPECT_EQ(rec->pHeap, heap.Engine());
    KxDataHandle *d = nullptr;
    rc = tts_kx_osspi_DataOpen(rec->pDataClass, rec->pHeap, "lang/data", &d);
    return rc == 0 ? tts_kx_osspi_DataClose(d) : rc;
  });
}

// ---- Real files ----

TEST(DataClass, OverRealFiles) {
  // Declared first and so destroyed last, after the streams that work in this directory.
  kxtest::TempDir dir;
  TestHeap heap;
  TestDataStreams files(dir.Path());
  std::string expect = Pattern(5000);
  files.Add("voice/units", expect);
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "mapping" : "stream");
    TestDataClass dc(heap, files, mapping);
    ASSERT_EQ(dc.rc(), 0u);
    KxDataHandle *h = nullptr;
    ASSERT_EQ(tts_kx_osspi_DataOpen(dc.Get(), heap.Engine(), "voice/units", &h), 0u);
    TAMR_U32 size = 0;
    const void *p = nullptr;
    // Size 0 at offset 4000 of 5000 bytes gives the last 1000, over a stream in the first pass and
    // over a mapping in the second.
    ASSERT_EQ(tts_kx_osspi_DataMap(h, 4000, &size, &p), 0u);
    EXPECT_EQ(std::string(static_cast<const char *>(p), size), expect.substr(4000));
    EXPECT_EQ(tts_kx_osspi_DataUnmap(h, p), 0u);
    EXPECT_EQ(tts_kx_osspi_DataClose(h), 0u);

    KxFile *f = nullptr;
    // The second pass opens the same name again. Mode "w" empties an existing file, so the
    // contents are "hello" after both passes and not twice that.
    ASSERT_EQ(tts_kx_filespi_fopen(dc.Get(), heap.Engine(), "log.txt", "w", &f), 0u);
    EXPECT_EQ(tts_kx_filespi_fwrite("hello", 1, 5, f), 5u);
    // The file is closed before its contents are looked at, so bytes still held in a buffer have
    // been written out by then.
    EXPECT_EQ(tts_kx_filespi_fclose(f), 0u);
    EXPECT_EQ(files.Contents("log.txt"), "hello");
  }
}

}  // namespace
