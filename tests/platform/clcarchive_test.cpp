// QBAR archive object: parsing in stream and memory mode, entry reads,
// version rules, run-record checks, malformed archives, the memory reader
// and fault sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binblock_builder.h"
#include "platform/clcarchive.h"
#include "platform/dataclass.h"
#include "platform/rsrc.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/qbar_builder.h"

namespace {

using kxtest::BbsMemStream;
using kxtest::TestHeap;
using kxtest::TestResource;
using kxtools::QbarBuilder;
using kxtools::QbarBytes;
using kxtools::QbarRun;

// kFormat is expected for input that cannot be accepted or read: malformed bytes, refused
// versions, failed reads and seeks. kInvalidArg goes with a bad argument, such as a null pointer
// or a range outside the entry. kInvalidArchive goes with an archive that is null or in the wrong
// state: not parsed yet, or parsed already.
constexpr TAMR_ERROR kFormat = 0x8c102004;
constexpr TAMR_ERROR kInvalidArg = 0x8c102007;
constexpr TAMR_ERROR kInvalidArchive = 0x8c102008;

// Bytes that differ from their neighbours, so a misplaced copy shows.
std::string Pattern(size_t n, unsigned salt = 0) {
  std::string s(n, '\0');
  // The product with 7 alone would repeat after 256 bytes, so i / 251 adds a slow drift: with salt
  // 0, byte 0 is 1 and byte 256 is 2. The salt shifts the whole sequence by 31 per step, so
  // entries with different salts do not match at equal offsets.
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 7 + i / 251 + salt * 31 + 1) & 0xff);
  return s;
}

// Three entries: one in the first block, an empty one, and one that spans
// several checksum blocks; a section of another id comes first.
QbarBuilder SampleArchive() {
  // The run records stay in bounds: the first entry's reach 10 + 2 * 20 = 50 of 100 bytes, and the
  // last entry's single run ends exactly at 40000. Tests repeat these sizes and salts in their
  // expectations, so a change here has to be carried over. The leading section forces the parser
  // to find the archive by section id, not by position.
  QbarBuilder b;
  b.Section(0x11112222, QbarBytes(300, 0x5a));
  b.Entry("lang_dict", Pattern(100, 1), {{2, 10, 20}, {0, 0, 5}});
  b.Entry("empty", std::string());
  b.Entry("voice_units", Pattern(40000, 2), {{1, 0, 40000}});
  return b;
}

// The archive under test on a resource with a test heap. Stream mode reads
// a memory stream the fixture keeps; memory mode reads bytes that are
// overwritten right after the parse, so later reads prove the copies.
class ArchiveTest : public ::testing::TestWithParam<TAMR_U32> {
 protected:
  void SetUp() override {
    ASSERT_EQ(res_.Open(), 0u);
    // Counted after the resource is open, so the blocks it holds are not taken for leaks when a
    // refused parse is checked.
    baseline_ = heap_.LiveBlocks();
  }
  void TearDown() override { CloseArchive(); }

  // Clearing the pointer makes a second call harmless: Parse calls this first, so that one test
  // can go through many archives, and TearDown calls it at the end. It has to run before stream_
  // is replaced, because an open stream-mode archive still reads from it.
  void CloseArchive() {
    if (archive_ != nullptr) {
      EXPECT_EQ(tts_kx_clcarchive_ObjClose(archive_), 0u);
    }
    archive_ = nullptr;
  }

  // Opens an archive object and parses the bytes with it, leaving the result in archive_, or null
  // there after a refused parse. The default mode ~0u is no real mode; it selects the mode of the
  // test parameter.
  TAMR_ERROR Parse(const QbarBytes &bytes, const char *brokerString = "lang/voice_clc", TAMR_U32 mode = ~0u) {
    CloseArchive();
    if (mode == ~0u) mode = GetParam();
    TAMR_ERROR rc = tts_kx_clcarchive_ObjOpen(res_.Handle(), brokerString, &archive_);
    if (rc != 0) return rc;
    if (mode == KX_CLC_MODE_STREAM) {
      // The stream is a member and not a local because GetData reads the later entries from it
      // after this function has returned.
      stream_ = std::make_unique<BbsMemStream>(bytes);
      rc = tts_kx_clcarchive_Parse(archive_, BbsMemStream::ReaderCallbacks(), stream_.get(), nullptr, mode);
    } else {
      memory_ = bytes;
      mem_ = {memory_.data(), (TAMR_U32)memory_.size(), 0};
      rc = tts_kx_clcarchive_Parse(archive_, &tts_kx_clcarchive_g_MemReaderCallbacks, &mem_, nullptr, mode);
      std::fill(memory_.begin(), memory_.end(), 0xee);
    }
    // If the pointer stayed, CloseArchive would close the object a second time. This holds for
    // refused input; an argument failure leaves the archive open, as ClcArchiveArguments shows,
    // and this helper passes no such arguments.
    if (rc != 0) archive_ = nullptr;  // closed by the failed parse
    return rc;
  }

  // GetData's bytes, checked for the three zero bytes behind them.
  std::string Get(TAMR_U32 index, TAMR_U32 offset, TAMR_U32 size) {
    // The buffer belongs to the caller, so the bytes are copied out and the buffer is freed here.
    // Its block must be exactly size + 3 bytes: 103 for a read of 100, and still 3 for a read of
    // 0. After a failure the returned text differs from the expected data, so the caller's
    // comparison fails as well.
    void *buffer = nullptr;
    TAMR_ERROR rc = tts_kx_clcarchive_GetData(archive_, index, offset, size, &buffer);
    EXPECT_EQ(rc, 0u) << "entry " << index << " at " << offset << " size " << size;
    if (rc != 0) return "<failed>";
    EXPECT_EQ(heap_.SizeOf(buffer), (size_t)size + 3);
    const char *p = static_cast<const char *>(buffer);
    EXPECT_EQ(std::string(p + size, 3), std::string(3, '\0'));
    std::string out(p, size);
    tts_kx_heap_Free(heap_.Engine(), buffer);
    return out;
  }

  TestHeap heap_;
  // Built from heap_, so it has to be declared after it; destruction in reverse order then takes
  // the resource away while the heap still exists.
  TestResource res_{heap_};
  std::unique_ptr<BbsMemStream> stream_;
  QbarBytes memory_;
  KxClcMemReader mem_{};
  KxBrkArchive *archive_ = nullptr;
  size_t baseline_ = 0;  // blocks of the resource
};

std::string ModeName(const ::testing::TestParamInfo<TAMR_U32> &info) {
  // The text becomes part of the test name, which gtest limits to letters, digits and underscores.
  return info.param == KX_CLC_MODE_STREAM ? "Stream" : "Memory";
}

INSTANTIATE_TEST_SUITE_P(Modes, ArchiveTest, ::testing::Values(KX_CLC_MODE_STREAM, KX_CLC_MODE_MEMORY), ModeName);

TEST_P(ArchiveTest, ParsesEntriesAndReadsThemBack) {
  const bool stream = GetParam() == KX_CLC_MODE_STREAM;
  for (bool checksums : {true, false}) {
    SCOPED_TRACE(checksums ? "checksums" : "no checksums");
    QbarBuilder b = SampleArchive();
    b.Checksums(checksums);
    ASSERT_EQ(Parse(b.Build()), 0u);
    ASSERT_EQ(archive_->entryCount, 3u);
    EXPECT_EQ(archive_->sectionVersion, 0xC0000u);
    EXPECT_STREQ(archive_->brokerString, "lang/voice_clc");
    const char *names[] = {"lang_dict", "empty", "voice_units"};
    const TAMR_U32 sizes[] = {100, 0, 40000};
    for (TAMR_U32 i = 0; i < 3; ++i) {
      const KxClcEntry &e = archive_->entries[i];
      EXPECT_STREQ(e.name, names[i]);
      EXPECT_EQ(e.size, sizes[i]);
      // The expected offset comes from the builder, which has just laid the file out with or
      // without checksums, so no file position is written into the test.
      EXPECT_EQ(e.offset, b.DataOffset(i));
    }
    // Memory mode holds every entry; stream mode only the first and reads
    // the others from the kept source.
    EXPECT_NE(archive_->entries[0].data, nullptr);
    EXPECT_EQ(archive_->entries[2].data != nullptr, !stream);
    EXPECT_EQ(archive_->reader != nullptr, stream);

    // Run records stay with the entries in stream mode only.
    if (stream) {
      // runCount is the number of records, not the sum of their counts: the second record has a
      // count of 0 and is still kept, in its original place.
      ASSERT_EQ(archive_->entries[0].runCount, 2u);
      EXPECT_EQ(archive_->entries[0].runs[0].count, 2u);
      EXPECT_EQ(archive_->entries[0].runs[0].start, 10u);
      EXPECT_EQ(archive_->entries[0].runs[0].length, 20u);
      EXPECT_EQ(archive_->entries[0].runs[1].length, 5u);
      EXPECT_EQ(archive_->entries[1].runCount, 0u);
      EXPECT_EQ(archive_->entries[2].runCount, 1u);
    } else {
      for (TAMR_U32 i = 0; i < 3; ++i) EXPECT_EQ(archive_->entries[i].runs, nullptr);
    }

    const std::string big = Pattern(40000, 2);
    EXPECT_EQ(Get(0, 0, 100), Pattern(100, 1));
    EXPECT_EQ(Get(0, 90, 10), Pattern(100, 1).substr(90));
    EXPECT_EQ(Get(1, 0, 0), "");
    EXPECT_EQ(Get(2, 0, 40000), big);
    // Windows across checksum blocks, read out of order.
    EXPECT_EQ(Get(2, 16380, 10), big.substr(16380, 10));
    // After this read of the last byte the next one starts at offset 5. In stream mode a source
    // position carried over from one call to the next would deliver the wrong bytes.
    EXPECT_EQ(Get(2, 39999, 1), big.substr(39999));
    EXPECT_EQ(Get(2, 5, 17000), big.substr(5, 17000));
    // An offset equal to the entry's size is valid as long as nothing is asked for: 40000 + 0 does
    // not exceed 40000.
    EXPECT_EQ(Get(2, 40000, 0), "");
  }
}

TEST_P(ArchiveTest, EmptyArchiveHasNoTable) {
  ASSERT_EQ(Parse(QbarBuilder().Build()), 0u);
  EXPECT_EQ(archive_->entryCount, 0u);
  EXPECT_EQ(archive_->entries, nullptr);
  void *buffer = nullptr;
  // With no entries even index 0 is out of range, and asking for 0 bytes does not change that. In
  // SampleArchive the same empty read succeeds on entry 1, because that entry exists.
  EXPECT_EQ(tts_kx_clcarchive_GetData(archive_, 0, 0, 0, &buffer), kInvalidArg);
}

TEST_P(ArchiveTest, ArchiveVersionsUpTo632) {
  struct Case {
    uint8_t major, minor, patch;
    bool accepted;
  };
  // The three numbers compare in order of weight, not one by one: 6.2.9 is below 6.3.2 although
  // its patch number is larger, and 5.9.9 passes because 5 is less than 6. A check of each part
  // against its own limit would refuse both.
  const Case cases[] = {
      {6, 3, 2, true},  {6, 2, 9, true},  {5, 9, 9, true},  {0, 0, 0, true},   {6, 3, 0, true},
      {6, 3, 3, false}, {6, 4, 0, false}, {7, 0, 0, false}, {255, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch));
    QbarBuilder b;
    b.ArchiveVersion(c.major, c.minor, c.patch).Entry("a", "xyz");
    EXPECT_EQ(Parse(b.Build()), c.accepted ? 0u : kFormat);
  }
}

TEST_P(ArchiveTest, SectionVersionsAndTheCfg4Rule) {
  struct Case {
    TAMR_U32 version;
    const char *brokerString;
    bool accepted;
  };
  // The bits from 16 up give the main version, accepted from 6 to 0xC. Bits 8 to 15 must be 0,
  // except that main version 7 also takes 1, so 0x70100 passes and 0x70200 does not. The broker
  // string matters for main version 6 alone: with "/cfg4" in it 0x60000 is refused, while 0x70100
  // and 0xC0000 pass with the same string.
  const Case cases[] = {
      {0x60000, "lang/cfg4/voice_clc", false},
      {0x60000, "lang/cfg3/voice_clc", true},
      {0x60000, "cfg4_voice_clc", true},  // "/cfg4" only with its slash
      {0x600ff, "voice_clc", true},        // bits 0-7 never matter
      {0x60100, "voice_clc", false},
      {0xC0000, "lang/cfg4/voice_clc", true},
      {0xC0100, "voice_clc", false},
      {0xB0000, "voice_clc", true},
      {0xA0000, "voice_clc", true},
      {0x90000, "voice_clc", true},
      {0x80000, "voice_clc", true},
      {0x70000, "voice_clc", true},
      {0x70100, "lang/cfg4/voice_clc", true},
      {0x70200, "voice_clc", false},
      {0x50000, "voice_clc", false},
      {0xD0000, "voice_clc", false},
      {0x10000, "voice_clc", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.brokerString);
    QbarBuilder b;
    b.SectionVersion(c.version).Entry("a", "xyz");
    TAMR_ERROR rc = Parse(b.Build(), c.brokerString);
    EXPECT_EQ(rc, c.accepted ? 0u : kFormat);
    if (rc == 0) {
      // The version is stored as it was read, including the bits the check ignores: 0x600ff stays
      // 0x600ff.
      EXPECT_EQ(archive_->sectionVersion, c.version);
    }
  }
}

TEST_P(ArchiveTest, RunRecordsMustLieInsideTheirEntry) {
  struct Case {
    QbarRun run;
    bool accepted;
  };
  // The rule is start + count * length <= entry size, here 100, worked out without 32-bit wrap.
  // The start is checked on its own too, so a record with count 0 still fails at start 101. The
  // rows with huge lengths would pass if the sum or product were cut to 32 bits.
  const Case cases[] = {
      {{2, 90, 10}, false},          // 90 + 20 > 100
      {{0, 0, 5}, true},             // count and start 0: not checked
      {{0, 50, 1}, true},            // start inside, nothing counted
      {{1, 90, 10}, true},           // ends exactly at the end
      {{1, 100, 0}, true},           // start at the end, no length
      {{0, 101, 0}, false},          // start past the end
      {{16, 0, 0x10000000}, false},  // 16 x 2^28 wraps to 0 in 32 bits
      {{1, 50, 0xFFFFFFD0}, false},  // start + length wraps to 2 in 32 bits
      {{0, 0xFFFFFFFF, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "{" << (int)c.run.count << ", " << c.run.start << ", " << c.run.length << "}");
    QbarBuilder b;
    // The record under test is the second one of the second entry, behind a valid one, so a check
    // of just the first record or the first entry would let it through.
    b.Entry("first", "x").Entry("data", Pattern(100), {{1, 0, 1}, c.run});
    // Both modes expect the same answer, so memory mode has to check the records too, although it
    // does not keep them.
    EXPECT_EQ(Parse(b.Build()), c.accepted ? 0u : kFormat);
  }
}

TEST_P(ArchiveTest, LongRunRecordListsGrow) {
  std::vector<QbarRun> runs;
  // Each record covers one byte; the last is start 249, length 1, and ends at 250, the size of the
  // entry. One record more would be out of bounds and the parse would be refused.
  for (uint32_t i = 0; i < 250; ++i) runs.push_back({1, i, 1});
  QbarBuilder b;
  b.Entry("first", "x").Entry("runs", Pattern(250), runs);
  ASSERT_EQ(Parse(b.Build()), 0u);
  const KxClcEntry &e = archive_->entries[1];
  if (GetParam() == KX_CLC_MODE_STREAM) {
    ASSERT_EQ(e.runCount, 250u);
    // The capacity counts allocated slots, 50 more than are in use here. The exact value pins down
    // how the list grows, so another growth step has to be reflected in this line.
    EXPECT_EQ(e.runCapacity, 300u);
    EXPECT_EQ(e.runs[249].start, 249u);
  } else {
    EXPECT_EQ(e.runCount, 0u);
  }
  EXPECT_EQ(Get(1, 0, 250), Pattern(250));
}

// Malformed archives: each is refused with the format code, reading nothing
// outside the input (the sanitizer build watches).
TEST_P(ArchiveTest, MalformedArchivesAreRefused) {
  QbarBuilder good;
  // Payload layout the offsets below rely on: an 11-byte header with the entry count at byte 7,
  // then per entry a 2-byte name length, the name, a 4-byte data size, the data, and run records
  // of 9 bytes that end with a closing one.
  good.Entry("one", "abc", {{1, 0, 3}}).Entry("two", "defg");
  const QbarBytes payload = good.Payload();
  // Works on a copy of the payload and overwrites bytes in place, so the length stays the same and
  // the block stream is built around the altered bytes.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    QbarBytes p = payload;
    std::copy(bytes.begin(), bytes.end(), p.begin() + at);
    return good.BuildWithPayload(p);
  };
  auto cut = [&](size_t n) { return good.BuildWithPayload(QbarBytes(payload.begin(), payload.begin() + n)); };
  // The sum is 41. The 18 stands for two records of 9 bytes, the run of the first entry and its
  // closing record; taking off 9 therefore cuts just the closing one, and taking off 4 cuts into
  // it.
  const uint32_t twoName = 11 + 2 + 3 + 4 + 3 + 18;  // offset of the second entry
  struct Case {
    const char *what;
    QbarBytes bytes;
  };
  const Case cases[] = {
      {"wrong magic", patched(0, {'Q', 'B', 'A', 'Z'})},
      {"header cut short", cut(10)},
      {"payload empty", cut(0)},
      {"entries missing", cut(11)},
      {"name cut", cut(11 + 2 + 1)},
      {"size cut", cut(11 + 2 + 3 + 2)},
      {"data cut", cut(11 + 2 + 3 + 4 + 2)},
      {"closing record missing", cut(twoName - 9)},
      {"closing record cut", cut(twoName - 4)},
      {"second entry cut", cut(payload.size() - 1)},
      {"more entries than stored", patched(7, {3, 0, 0, 0})},
      {"no archive section", kxtest::BinBlockBuilder().Data(0x1234, payload).Build()},
      {"archive section nested", kxtest::BinBlockBuilder()
                                     .Nested(KX_CLC_SECTION_ID, kxtest::BinBlockBuilder().Data(1, payload))
                                     .Build()},
      {"not a block stream", QbarBytes(payload)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.bytes), kFormat);
    // A refused parse has to release the archive object itself along with what it had read so far,
    // so the count returns to the resource's own blocks.
    EXPECT_EQ(heap_.LiveBlocks(), baseline_);
  }
}

TEST_P(ArchiveTest, EveryTruncationIsRefused) {
  for (bool checksums : {false, true}) {
    SCOPED_TRACE(checksums ? "checksums" : "no checksums");
    QbarBuilder b = SampleArchive();
    b.Checksums(checksums);
    const QbarBytes full = b.Build();
    // The readers do not verify the checksum of a block they do not buffer,
    // so with checksums a cut into the last one may still read.
    const size_t stillReadable = checksums ? full.size() - 4 : full.size();
    // Cuts are tried at each byte up to 600, where headers and small entries lie, and then in
    // steps of 97 to keep the run short. The full length is left out, since that archive is valid.
    for (size_t n = 0; n < full.size(); n += n < 600 ? 1 : 97) {
      TAMR_ERROR rc = Parse(QbarBytes(full.begin(), full.begin() + n));
      if (n < stillReadable) {
        EXPECT_EQ(rc, kFormat) << "cut at " << n;
      }
    }
  }
}

// The section's size and every entry size are claims: they are checked
// against the bytes present before anything is allocated for them.
class LargestRequest {
 public:
  // Puts a recording layer between the code under test and the test heap: the table's functions
  // receive this object as their handle, note the size and pass the call on. The engine holds
  // pointers to table_ and to this object, so it must stay at one address and live as long as the
  // resource opened here.
  explicit LargestRequest(TestHeap &heap) : heap_(heap) {
    table_ = {&Malloc, &Calloc, &Realloc, &Free, nullptr, nullptr, nullptr};
    engine_ = {&table_, this};
    EXPECT_EQ(tts_kx_rsrc_Open(&engine_, nullptr, nullptr, nullptr, &handle_), 0u);
  }
  ~LargestRequest() { EXPECT_EQ(tts_kx_rsrc_Close(handle_), 0u); }
  KX_HRESOURCE Handle() const { return handle_; }
  size_t Largest() const { return largest_; }

 private:
  static LargestRequest *Self(void *h) { return static_cast<LargestRequest *>(h); }
  static void *Malloc(void *h, size_t n) {
    // The size is noted before the call is passed on, so an oversized request counts even if the
    // heap refuses it.
    Self(h)->largest_ = std::max(Self(h)->largest_, n);
    return Self(h)->heap_.Interface()->pfMalloc(Self(h)->heap_.Handle(), n);
  }
  static void *Calloc(void *h, size_t c, size_t n) {
    // The product is recorded, as a large element count with a small element size is just as much
    // a large request.
    Self(h)->largest_ = std::max(Self(h)->largest_, c * n);
    return Self(h)->heap_.Interface()->pfCalloc(Self(h)->heap_.Handle(), c, n);
  }
  static void *Realloc(void *h, void *p, size_t n) {
    Self(h)->largest_ = std::max(Self(h)->largest_, n);
    return Self(h)->heap_.Interface()->pfRealloc(Self(h)->heap_.Handle(), p, n);
  }
  static void Free(void *h, void *p) { Self(h)->heap_.Interface()->pfFree(Self(h)->heap_.Handle(), p); }

  TestHeap &heap_;
  KxHeapTable table_{};
  KxHeap engine_{};
  KX_HRESOURCE handle_{};
  size_t largest_ = 0;
};

TEST(ClcArchiveSizes, ClaimsBeyondTheSectionAreRefusedBeforeAllocating) {
  QbarBuilder good;
  good.Checksums(false).Entry("one", "abc").Entry("two", Pattern(64));
  const QbarBytes payload = good.Payload();
  auto put32 = [](QbarBytes &p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); };
  auto put16 = [](QbarBytes &p, size_t at, uint16_t v) { std::memcpy(p.data() + at, &v, 2); };
  // The sum is 32. The first entry has no run records here, so just its closing record of 9 bytes
  // follows the data, where the malformed-archive test counts 18.
  const size_t twoName = 11 + 2 + 3 + 4 + 3 + 9;

  struct Case {
    const char *what;
    QbarBytes bytes;
  };
  std::vector<Case> cases;
  {
    QbarBytes p = payload;
    put32(p, twoName + 2 + 3, 0x7FFFFFF0);  // second entry's data size
    cases.push_back({"entry size", good.BuildWithPayload(p)});
  }
  {
    QbarBytes p = payload;
    // Offset 16 is the size field of the first entry: header, name length and the three letters of
    // the name come before it. This entry is held in both modes, so its size would be allocated in
    // stream mode too.
    put32(p, 11 + 2 + 3, 0xFFFFFFFF);  // first entry, always held in memory
    cases.push_back({"first entry size", good.BuildWithPayload(p)});
  }
  {
    QbarBytes p = payload;
    put16(p, twoName, 0xFFFF);
    cases.push_back({"name length", good.BuildWithPayload(p)});
  }
  {
    QbarBytes p = payload;
    put32(p, 7, 0x10000000);
    cases.push_back({"entry count", good.BuildWithPayload(p)});
  }
  {
    // The section table and section header claim a section of 1 GiB whose
    // first entry claims almost all of it; the stream holds a few bytes.
    QbarBytes p = payload;
    // The entry's claim stays below the section's claim of 0x40000000, so comparing the two claims
    // with each other finds nothing wrong. Just a comparison with the bytes present in the stream
    // can refuse it.
    put32(p, 11 + 2 + 3, 0x3FFF0000);
    QbarBytes s = good.BuildWithPayload(p);
    auto table = kxtest::bbs::Table(s);
    ASSERT_EQ(table.size(), 1u);
    // The size is changed in both places, the section table and the section's own header, so that
    // the two agree. The table is resealed after the change; sealing it earlier would leave it out
    // of step with the new bytes.
    kxtest::bbs::Put32(s, kxtest::bbs::TableData() + 4 + 4, 0x40000000);
    kxtest::bbs::Put32(s, table[0].offset + 4, 0x40000000);
    kxtest::bbs::ResealTable(s);
    cases.push_back({"section size", s});
  }
  for (const Case &c : cases) {
    for (TAMR_U32 mode : {KX_CLC_MODE_STREAM, KX_CLC_MODE_MEMORY}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? " memory" : " stream"));
      TestHeap heap;
      LargestRequest sizes(heap);
      KxBrkArchive *a = nullptr;
      ASSERT_EQ(tts_kx_clcarchive_ObjOpen(sizes.Handle(), "voice_clc", &a), 0u);
      BbsMemStream stream(c.bytes);
      KxClcMemReader mem{c.bytes.data(), (TAMR_U32)c.bytes.size(), 0};
      TAMR_ERROR rc = mode == KX_CLC_MODE_STREAM
                          ? tts_kx_clcarchive_Parse(a, BbsMemStream::ReaderCallbacks(), &stream, nullptr, mode)
                          : tts_kx_clcarchive_Parse(a, &tts_kx_clcarchive_g_MemReaderCallbacks, &mem, nullptr, mode);
      EXPECT_EQ(rc, kFormat);
      // Of the false claims the name length is the smallest, 0xFFFF = 65535 bytes, so any of them
      // taken at its word would exceed this limit. What remains below it is room for the parser's
      // own objects and buffers.
      EXPECT_LT(sizes.Largest(), (size_t)20000);
    }
  }
}

TEST(ClcArchiveArguments, RefusedWithTheirCodes) {
  TestHeap heap;
  TestResource res(heap);
  ASSERT_EQ(res.Open(), 0u);
  // A non-null value that is no archive, so the later check for null proves that ObjOpen cleared
  // the output on failure and did not leave it untouched.
  KxBrkArchive *a = reinterpret_cast<KxBrkArchive *>(&heap);
  EXPECT_EQ(tts_kx_clcarchive_ObjOpen(res.Handle(), "voice_clc", nullptr), kInvalidArg);
  EXPECT_EQ(tts_kx_clcarchive_ObjOpen(res.Handle(), nullptr, &a), kInvalidArg);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(tts_kx_clcarchive_ObjOpen(KX_HRESOURCE{}, "voice_clc", &a), kInvalidArg);
  KX_HRESOURCE bogus = res.Handle();
  bogus.u32Check = 1;
  EXPECT_EQ(tts_kx_clcarchive_ObjOpen(bogus, "voice_clc", &a), kInvalidArg);

  QbarBuilder b;
  b.Entry("a", "abc");
  const QbarBytes bytes = b.Build();
  BbsMemStream stream(bytes);
  const BinBlockStreamCallbacks *cb = BbsMemStream::ReaderCallbacks();
  EXPECT_EQ(tts_kx_clcarchive_Parse(nullptr, cb, &stream, nullptr, 0), kInvalidArchive);
  ASSERT_EQ(tts_kx_clcarchive_ObjOpen(res.Handle(), "voice_clc", &a), 0u);
  // Argument failures leave the archive as it was; it still parses.
  EXPECT_EQ(tts_kx_clcarchive_Parse(a, nullptr, &stream, nullptr, 0), kInvalidArg);
  EXPECT_EQ(tts_kx_clcarchive_Parse(a, cb, nullptr, nullptr, 0), kInvalidArg);
  EXPECT_EQ(tts_kx_clcarchive_Parse(a, cb, &stream, nullptr, 2), kInvalidArg);
  // A copy of the valid callbacks with one function missing, so the refusal can be put down to
  // pfseek alone.
  BinBlockStreamCallbacks noSeek = *cb;
  noSeek.pfseek = nullptr;
  EXPECT_EQ(tts_kx_clcarchive_Parse(a, &noSeek, &stream, nullptr, 0), kInvalidArg);
  void *buffer = &heap;
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 0, 0, 1, &buffer), kInvalidArchive);  // not parsed yet
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(tts_kx_clcarchive_Parse(a, cb, &stream, nullptr, 0), 0u);
  // The refusal of a second parse does not close the archive, unlike a refusal of the input: the
  // calls below still use it and ObjClose succeeds.
  EXPECT_EQ(tts_kx_clcarchive_Parse(a, cb, &stream, nullptr, 0), kInvalidArchive);  // parsed already

  EXPECT_EQ(tts_kx_clcarchive_GetData(nullptr, 0, 0, 1, &buffer), kInvalidArchive);
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 0, 0, 1, nullptr), kInvalidArg);
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 1, 0, 1, &buffer), kInvalidArg);
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 0, 2, 2, &buffer), kInvalidArg);
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 0, 0xFFFFFFFF, 2, &buffer), kInvalidArg);  // wraps in 32 bits
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(tts_kx_clcarchive_ObjClose(a), 0u);
  EXPECT_EQ(tts_kx_clcarchive_ObjClose(nullptr), kInvalidArchive);
}

TEST(ClcArchiveReads, ReadFailureOfAStreamModeEntryLeavesNoBuffer) {
  TestHeap heap;
  TestResource res(heap);
  ASSERT_EQ(res.Open(), 0u);
  QbarBuilder b;
  b.Checksums(false).Entry("first", "abc").Entry("second", Pattern(500));
  BbsMemStream stream(b.Build());
  KxBrkArchive *a = nullptr;
  ASSERT_EQ(tts_kx_clcarchive_ObjOpen(res.Handle(), "voice_clc", &a), 0u);
  ASSERT_EQ(tts_kx_clcarchive_Parse(a, BbsMemStream::ReaderCallbacks(), &stream, nullptr, 0), 0u);
  // Taken after the parse, so the count covers the archive and what it keeps. A failing GetData
  // has to come back to it, which means that its output buffer was freed.
  const size_t live = heap.LiveBlocks();
  void *buffer = nullptr;
  stream.FailReadAt(1);
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 1, 10, 100, &buffer), kFormat);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), live);
  stream.FailSeekAt(1);
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 1, 200, 100, &buffer), kFormat);
  // The first entry is held in memory and needs no read.
  stream.FailReadAt(1);
  // The armed read failure and the unchanged read count both show that entry 0 comes from memory;
  // the failure is disarmed with 0 afterwards.
  const long readsBefore = stream.Reads();
  EXPECT_EQ(tts_kx_clcarchive_GetData(a, 0, 0, 3, &buffer), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(buffer), 3), "abc");
  tts_kx_heap_Free(heap.Engine(), buffer);
  EXPECT_EQ(stream.Reads(), readsBefore);
  stream.FailReadAt(0);
  // A failed read leaves the archive usable.
  ASSERT_EQ(tts_kx_clcarchive_GetData(a, 1, 10, 100, &buffer), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(buffer), 100), Pattern(500).substr(10, 100));
  tts_kx_heap_Free(heap.Engine(), buffer);
  EXPECT_EQ(tts_kx_clcarchive_ObjClose(a), 0u);
}

TEST(ClcArchiveLog, RefusalLeavesADetailTrace) {
  TestHeap heap;
  kxtest::TestLog log(4);
  TestResource res(heap);
  ASSERT_EQ(res.Open(), 0u);
  ASSERT_EQ(res.OpenLog(&log), 0u);
  QbarBuilder b;
  // The run reaches 90 + 2 * 20 = 130 in an entry of 100 bytes. The refused parse releases the
  // archive, so this test has no ObjClose.
  b.Entry("first", "x").Entry("data", Pattern(100), {{2, 90, 10}});
  BbsMemStream stream(b.Build());
  KxBrkArchive *a = nullptr;
  ASSERT_EQ(tts_kx_clcarchive_ObjOpen(res.Handle(), "lang/voice_clc", &a), 0u);
  EXPECT_EQ(tts_kx_clcarchive_Parse(a, BbsMemStream::ReaderCallbacks(), &stream, nullptr, 0), kFormat);
  EXPECT_TRUE(log.HasText("lang/voice_clc")) << log.Texts().size();
  EXPECT_TRUE(log.HasText("run record outside its entry"));
}

// Stream mode through the data class's reader callbacks over a data handle,
// as the broker opens archive files; the handed-over handle is closed with
// the archive.
TEST(ClcArchiveDataHandle, StreamModeOverADataHandle) {
  QbarBuilder b = SampleArchive();
  const QbarBytes bytes = b.Build();
  for (bool mapping : {false, true}) {
    SCOPED_TRACE(mapping ? "mapping" : "stream");
    TestHeap heap;
    kxtest::TestDataStreams files;
    files.Add("lang/voice.clc", bytes.data(), bytes.size());
    kxtest::TestDataClass dc(heap, files, mapping);
    ASSERT_EQ(dc.rc(), 0u);
    KX_HRESOURCE res{};
    ASSERT_EQ(dc.OpenResource(&res), 0u);
    KxDataHandle *h = nullptr;
    ASSERT_EQ(tts_kx_osspi_DataOpen(dc.Get(), heap.Engine(), "lang/voice.clc", &h), 0u);
    KxBrkArchive *a = nullptr;
    ASSERT_EQ(tts_kx_clcarchive_ObjOpen(res, "lang/voice_clc", &a), 0u);
    ASSERT_EQ(tts_kx_clcarchive_Parse(a, &tts_kx_osspi_g_ClcReaderCallbacks, h, nullptr, KX_CLC_MODE_STREAM), 0u);
    // Ownership of the handle passes to the archive here, after the parse has succeeded. Until
    // then the caller has to close it on failure, as the sweep over data calls does.
    a->dataHandle = h;
    ASSERT_EQ(a->entryCount, 3u);
    void *buffer = nullptr;
    ASSERT_EQ(tts_kx_clcarchive_GetData(a, 2, 16000, 1000, &buffer), 0u);
    EXPECT_EQ(std::string(static_cast<char *>(buffer), 1000), Pattern(40000, 2).substr(16000, 1000));
    tts_kx_heap_Free(heap.Engine(), buffer);
    // One stream or one mapping is still open, because entry 2 is read from the source on demand.
    // Closing the archive brings the sum to 0 with no separate DataClose.
    EXPECT_EQ(files.OpenStreams() + files.OpenMappings(), 1);
    EXPECT_EQ(tts_kx_clcarchive_ObjClose(a), 0u);
    EXPECT_EQ(files.OpenStreams() + files.OpenMappings(), 0);
    EXPECT_EQ(files.OpenWindows(), 0);
  }
}

TEST(ClcArchiveMemReader, ReadsWholeElementsAndSeeksInsideTheData) {
  const char data[] = "0123456789";
  KxClcMemReader m{data, 10, 0};
  const BinBlockStreamCallbacks &cb = tts_kx_clcarchive_g_MemReaderCallbacks;
  char buf[16] = {};
  EXPECT_EQ(cb.pfread(buf, 1, 4, &m), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(cb.pfread(buf, 4, 2, &m), 1u);  // 6 bytes left: one whole element of 4
  EXPECT_EQ(std::string(buf, 4), "4567");
  // The position moves by whole elements: the read took 4 bytes, and the 2 left over are still
  // there for the next call, which gets exactly those.
  EXPECT_EQ(m.position, 8u);
  EXPECT_EQ(cb.pfread(buf, 1, 16, &m), 2u);
  EXPECT_EQ(cb.pfread(buf, 1, 1, &m), 0u);
  // Running out of data is reported by the short count and is no error state.
  EXPECT_EQ(cb.pferror(&m), 0);

  struct Seek {
    long offset;
    int origin;
    TAMR_U32 from;
    bool ok;
    TAMR_U32 to;
  };
  // Origin 0 counts from the start and 1 from the current position; 2, from the end, is refused.
  // The target must be one of the bytes 0 to 9, so 10, just behind the data, fails, also as 3 + 7.
  // A failed seek leaves the position as it was.
  const Seek seeks[] = {
      {0, 0, 5, true, 0}, {9, 0, 0, true, 9},   {10, 0, 0, false, 0}, {-1, 0, 3, false, 3}, {2, 1, 3, true, 5},
      {-3, 1, 3, true, 0}, {-4, 1, 3, false, 3}, {7, 1, 3, false, 3},  {0, 2, 3, false, 3},
  };
  for (const Seek &s : seeks) {
    SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin << " at " << s.from);
    m.position = s.from;
    EXPECT_EQ(cb.pfseek(&m, s.offset, s.origin) == 0, s.ok);
    EXPECT_EQ(m.position, s.to);
  }
  // The position is set by hand to 11, beyond the 10 bytes, a state that the seeks above refuse to
  // produce; pferror reports it.
  m.position = 11;
  EXPECT_NE(cb.pferror(&m), 0);
  EXPECT_EQ(cb.pffinished(&m), 0);
}

// ObjOpen and Parse with every allocation failing in turn, both modes, with
// a read of a stream-mode entry after a successful parse.
TEST(ClcArchiveFaults, SweepOverOpenAndParse) {
  QbarBuilder b = SampleArchive();
  const QbarBytes bytes = b.Build();
  for (TAMR_U32 mode : {KX_CLC_MODE_STREAM, KX_CLC_MODE_MEMORY}) {
    SCOPED_TRACE(mode ? "memory" : "stream");
    // Everything is built anew on the heap of each run, and each early return leaves nothing for
    // the caller to release: neither a failed ObjOpen nor a failed Parse leaves an archive to
    // close.
    long runs = kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
      TestResource res(heap);
      TAMR_ERROR rc = res.Open();
      if (rc != 0) return rc;
      KxBrkArchive *a = nullptr;
      rc = tts_kx_clcarchive_ObjOpen(res.Handle(), "lang/voice_clc", &a);
      if (rc != 0) return rc;
      BbsMemStream stream(bytes);
      KxClcMemReader mem{bytes.data(), (TAMR_U32)bytes.size(), 0};
      rc = mode == KX_CLC_MODE_STREAM
               ? tts_kx_clcarchive_Parse(a, BbsMemStream::ReaderCallbacks(), &stream, nullptr, mode)
               : tts_kx_clcarchive_Parse(a, &tts_kx_clcarchive_g_MemReaderCallbacks, &mem, nullptr, mode);
      if (rc != 0) {
        // A failed allocation may surface under its own code or as a format error, so both are
        // accepted; any other code fails the test.
        EXPECT_TRUE(rc == 0x8c10200a || rc == kFormat) << std::hex << rc;
        return rc;
      }
      void *buffer = nullptr;
      rc = tts_kx_clcarchive_GetData(a, 2, 100, 20000, &buffer);
      if (rc == 0) {
        EXPECT_EQ(std::string(static_cast<char *>(buffer), 20000), Pattern(40000, 2).substr(100, 20000));
        tts_kx_heap_Free(heap.Engine(), buffer);
      }
      TAMR_ERROR closed = tts_kx_clcarchive_ObjClose(a);
      // The archive is closed in either case, and the error of the read takes precedence over the
      // result of closing.
      return rc != 0 ? rc : closed;
    });
    // Guards against a sweep that ends early: with so few runs hardly any allocation would have
    // been made to fail.
    EXPECT_GT(runs, 5);
  }
}

// Stream mode over a data handle with every application data call failing
// in turn: an error or success, nothing left open or allocated.
TEST(ClcArchiveFaults, SweepOverApplicationDataCalls) {
  QbarBuilder b;
  b.Entry("first", Pattern(300)).Entry("second", Pattern(3000, 1), {{3, 0, 1000}});
  const QbarBytes bytes = b.Build();
  kxtest::TestDataStreams files;
  files.Add("voice.clc", bytes.data(), bytes.size());
  kxtest::StreamFaultSweep(files, [&](TestHeap &heap, kxtest::TestDataStreams &streams) -> TAMR_ERROR {
    kxtest::TestDataClass dc(heap, streams);
    if (dc.rc() != 0) return dc.rc();
    KX_HRESOURCE res{};
    TAMR_ERROR rc = dc.OpenResource(&res);
    if (rc != 0) return rc;
    KxDataHandle *h = nullptr;
    rc = tts_kx_osspi_DataOpen(dc.Get(), heap.Engine(), "voice.clc", &h);
    if (rc != 0) return rc;
    KxBrkArchive *a = nullptr;
    rc = tts_kx_clcarchive_ObjOpen(res, "voice_clc", &a);
    if (rc == 0) rc = tts_kx_clcarchive_Parse(a, &tts_kx_osspi_g_ClcReaderCallbacks, h, nullptr, 0);
    if (rc != 0) {
      // The archive has not taken over the handle yet, whether ObjOpen or Parse failed, so it is
      // closed here. Once dataHandle is set, ObjClose does this, and a second close would be
      // wrong.
      tts_kx_osspi_DataClose(h);
      return rc;
    }
    a->dataHandle = h;
    void *buffer = nullptr;
    rc = tts_kx_clcarchive_GetData(a, 1, 0, 3000, &buffer);
    if (rc == 0) {
      EXPECT_EQ(std::string(static_cast<char *>(buffer), 3000), Pattern(3000, 1));
      tts_kx_heap_Free(heap.Engine(), buffer);
    }
    TAMR_ERROR closed = tts_kx_clcarchive_ObjClose(a);
    return rc != 0 ? rc : closed;
  });
}

}  // namespace
