// Test kit for binary block streams: a memory stream behind the reader and
// writer callbacks (with fault injection), a builder that writes streams
// through the engine's writer, and helpers to patch and reseal raw bytes.
#ifndef KX_TESTS_BINBLOCK_BUILDER_H
#define KX_TESTS_BINBLOCK_BUILDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/binblock.h"
#include "platform/binblock_writer.h"
#include "platform/ooc.h"

namespace kxtest {

using Bytes = std::vector<uint8_t>;

// A stream over a byte vector for the block-stream callbacks. Reads stop at
// the available size (data still arriving: a short read without the error
// flag); writes overwrite and grow.
class BbsMemStream {
 public:
  explicit BbsMemStream(Bytes bytes = {}) : bytes_(std::move(bytes)) {}
  BbsMemStream(const BbsMemStream &) = delete;
  BbsMemStream &operator=(const BbsMemStream &) = delete;

  Bytes &Data() { return bytes_; }
  const Bytes &Data() const { return bytes_; }
  size_t Position() const { return pos_; }

  // Reads see only the first n bytes; a negative n shows everything.
  void SetAvailable(long n) { available_ = n; }
  // The n-th read / seek / write from now fails (1 = the next); 0 never.
  // A failed read returns nothing and sets the error flag.
  void FailReadAt(long n) { failRead_ = n <= 0 ? 0 : reads_ + n; }
  void FailSeekAt(long n) { failSeek_ = n <= 0 ? 0 : seeks_ + n; }
  void FailWriteAt(long n) { failWrite_ = n <= 0 ? 0 : writes_ + n; }
  // Refuse seeks to the size or beyond, as a memory reader over [0, size) does.
  void RefuseSeekAtEnd(bool on) { strictSeek_ = on; }
  // Result of the finish callback.
  void SetFinishedResult(int r) { finishedResult_ = r; }

  long Reads() const { return reads_; }
  long Seeks() const { return seeks_; }
  long Writes() const { return writes_; }
  long FinishedCalls() const { return finished_; }
  uint64_t BytesRead() const { return bytesRead_; }

  static const BinBlockStreamCallbacks *ReaderCallbacks();
  static const BinBlockStreamWriterCallbacks *WriterCallbacks();
  void *Instance() { return this; }

 private:
  static size_t Read(void *buffer, size_t size, size_t count, void *inst);
  static size_t Write(const void *buffer, size_t size, size_t count, void *inst);
  static int Seek(void *inst, long offset, int origin);
  static int Error(void *inst);
  static int Finished(void *inst);

  Bytes bytes_;
  size_t pos_ = 0;
  long available_ = -1;
  bool error_ = false;
  long reads_ = 0, seeks_ = 0, writes_ = 0, finished_ = 0;
  long failRead_ = 0, failSeek_ = 0, failWrite_ = 0;
  int finishedResult_ = 0;
  bool strictSeek_ = false;
  uint64_t bytesRead_ = 0;
};

// An object-model allocator over an engine heap object.
struct OocHeap {
  explicit OocHeap(KxHeap *heap) { tts_kx_OOCAllocator_ConOnHeap(&alloc, heap); }
  OOCAllocator *get() { return &alloc; }
  OOCAllocator alloc{};
};

// An object-model allocator over malloc, for tools and fuzz targets.
OOCAllocator *MallocAllocator();

// Describes a block stream and writes it with the engine's writer.
class BinBlockBuilder {
 public:
  explicit BinBlockBuilder(uint32_t type = 0x54534554, uint32_t version = 0x10000) : type_(type), version_(version) {}

  // Checksums of the whole stream (nested streams follow their parent).
  BinBlockBuilder &Checksums(bool on) { checksums_ = on; return *this; }
  BinBlockBuilder &Data(uint32_t id, Bytes payload, uint32_t version = 0x10000);
  BinBlockBuilder &Data(uint32_t id, std::string_view payload, uint32_t version = 0x10000);
  // A nested stream section; its type and version are the nested builder's.
  BinBlockBuilder &Nested(uint32_t id, BinBlockBuilder nested);
  BinBlockBuilder &Dependencies(std::vector<std::pair<uint32_t, std::string>> deps);
  BinBlockBuilder &Interruptible();
  // Declares n more sections than are added (their entries stay zero).
  BinBlockBuilder &ExtraDeclared(uint32_t n) { extra_ = n; return *this; }

  uint32_t Type() const { return type_; }
  uint32_t Version() const { return version_; }
  uint32_t SectionCount() const { return (uint32_t)items_.size(); }

  // The stream's bytes; throws std::runtime_error when the writer fails.
  Bytes Build() const;
  // Writes through a writer made from `alloc` over `out`; the writer's code.
  int WriteTo(OOCAllocator *alloc, BbsMemStream &out) const;

 private:
  enum class Kind { Data, Nested, Dependencies, Interruptible };
  struct Item {
    explicit Item(Kind k) : kind(k) {}
    Kind kind;
    uint32_t id = 0;
    uint32_t version = 0;
    Bytes payload;
    std::shared_ptr<BinBlockBuilder> nested;
    std::vector<std::pair<uint32_t, std::string>> deps;
  };
  int WriteSections(BinBlockStreamWriter *w) const;

  uint32_t type_;
  uint32_t version_;
  bool checksums_ = true;
  uint32_t extra_ = 0;
  std::vector<Item> items_;
};

// Raw access to stream bytes (host order), for fixtures that break rules.
namespace bbs {

uint32_t Get32(const Bytes &b, size_t at);
uint16_t Get16(const Bytes &b, size_t at);
void Put32(Bytes &b, size_t at, uint32_t v);
void Put16(Bytes &b, size_t at, uint16_t v);

struct Entry {
  uint32_t id;
  uint32_t stored;
  uint32_t offset;
};
// The table entries of the stream at `base` (checksums skipped).
std::vector<Entry> Table(const Bytes &b, size_t base = 0);
// Offset of the table's data: count at +0, entry i at +4 + 12 i (within its
// first block).
inline size_t TableData(size_t base = 0) { return base + 40; }
// Absolute offset of section i's data.
size_t SectionData(const Bytes &b, size_t i, size_t base = 0);
// Rewrites the header sum of the stream at `base`.
void ResealHeader(Bytes &b, size_t base = 0);
// Rewrites the block checksums of `stored` bytes at `at` with block size c.
void ResealBlocks(Bytes &b, size_t at, uint32_t stored, uint32_t c);
// Rewrites the table's block checksums and the header sum.
void ResealTable(Bytes &b, size_t base = 0);
// Payload bytes of `stored` bytes at `at` (checksums dropped).
Bytes Payload(const Bytes &b, size_t at, uint32_t stored, uint32_t c);

// The payload in block layout with block size c.
Bytes Blocked(const Bytes &payload, uint32_t c);

// A stream written without the engine's writer, with any checksum block
// field. A section of version 0xFFFFFFFF is stored as it is (give it a
// whole stream as payload); the others in block layout.
struct RawSection {
  uint32_t id;
  uint32_t version;
  Bytes payload;
};
Bytes Encode(uint32_t type, uint32_t version, uint16_t field, const std::vector<RawSection> &sections);

}  // namespace bbs

}  // namespace kxtest

#endif
