// Memory stream, builder and raw helpers for binary block streams in tests,
// tools and fuzz targets.
#include "binblock_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kxtest {

// ---------------------------------------------------------------------------
// BbsMemStream

const BinBlockStreamCallbacks *BbsMemStream::ReaderCallbacks() {
  // One static table serves all streams, as the callbacks find their stream through the instance
  // pointer, which has to be what Instance() returned.
  static const BinBlockStreamCallbacks cb = {Read, Seek, Error, Finished};
  return &cb;
}

const BinBlockStreamWriterCallbacks *BbsMemStream::WriterCallbacks() {
  static const BinBlockStreamWriterCallbacks cb = {Write, Seek, Error, Finished};
  return &cb;
}

// Works like fread: it returns the number of whole elements copied and moves on by just those.
// With 10 bytes left and size 4, n is 2, the position advances by 8 and 2 bytes stay unread.
size_t BbsMemStream::Read(void *buffer, size_t size, size_t count, void *inst) {
  auto *s = static_cast<BbsMemStream *>(inst);
  ++s->reads_;
  // failRead_ is an absolute call number: after 3 reads, FailReadAt(1) stores 4, which the next
  // call reaches. The failure happens once, because the counter moves past it.
  if (s->failRead_ != 0 && s->reads_ == s->failRead_) {
    s->error_ = true;
    return 0;
  }
  // The flag describes the latest read only, so a retry after an injected failure starts with it
  // clear.
  s->error_ = false;
  size_t end = s->bytes_.size();
  // The limit hides bytes without raising the flag, so the caller sees a short read and not an
  // error. The default of -1 leaves the whole vector visible.
  if (s->available_ >= 0 && (size_t)s->available_ < end) end = (size_t)s->available_;
  // The size test also guards the division below.
  if (size == 0 || s->pos_ >= end) return 0;
  size_t n = (end - s->pos_) / size;
  if (n > count) n = count;
  std::memcpy(buffer, s->bytes_.data() + s->pos_, n * size);
  s->pos_ += n * size;
  s->bytesRead_ += n * size;
  return n;
}

// Overwrites in place and grows the vector only past its end, so patching an earlier field after a
// seek keeps the bytes behind it. An injected failure returns 0 before anything changes and leaves
// the error flag alone.
size_t BbsMemStream::Write(const void *buffer, size_t size, size_t count, void *inst) {
  auto *s = static_cast<BbsMemStream *>(inst);
  ++s->writes_;
  if (s->failWrite_ != 0 && s->writes_ == s->failWrite_) return 0;
  size_t n = size * count;
  // After a seek beyond the end, resize fills the gap with zeros.
  if (s->pos_ + n > s->bytes_.size()) s->bytes_.resize(s->pos_ + n);
  if (n) std::memcpy(s->bytes_.data() + s->pos_, buffer, n);
  s->pos_ += n;
  return count;
}

// Accepts only absolute offsets (origin 0). A refused seek leaves the position as it was, though
// it still counts towards FailSeekAt.
int BbsMemStream::Seek(void *inst, long offset, int origin) {
  auto *s = static_cast<BbsMemStream *>(inst);
  ++s->seeks_;
  if (s->failSeek_ != 0 && s->seeks_ == s->failSeek_) return -1;
  if (origin != 0 || offset < 0) return -1;
  // In strict mode an offset equal to the size is refused too: with 40 bytes, 39 is the last one
  // allowed.
  if (s->strictSeek_ && (size_t)offset >= s->bytes_.size()) return -1;
  s->pos_ = (size_t)offset;
  return 0;
}

int BbsMemStream::Error(void *inst) { return static_cast<BbsMemStream *>(inst)->error_ ? 1 : 0; }

int BbsMemStream::Finished(void *inst) {
  auto *s = static_cast<BbsMemStream *>(inst);
  ++s->finished_;
  return s->finishedResult_;
}

// ---------------------------------------------------------------------------
// Allocator over malloc

namespace {
void *MallocFn(void *, size_t n) { return std::malloc(n); }
void *CallocFn(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *ReallocFn(void *, void *p, size_t n) { return std::realloc(p, n); }
void FreeFn(void *, void *p) { std::free(p); }
}  // namespace

OOCAllocator *MallocAllocator() {
  static OOCAllocator alloc = {MallocFn, CallocFn, ReallocFn, FreeFn, nullptr};
  return &alloc;
}

// ---------------------------------------------------------------------------
// BinBlockBuilder

BinBlockBuilder &BinBlockBuilder::Data(uint32_t id, Bytes payload, uint32_t version) {
  // Items are only recorded here; the engine's writer sees them in call order once WriteTo runs.
  Item it(Kind::Data);
  it.id = id;
  it.version = version;
  it.payload = std::move(payload);
  items_.push_back(std::move(it));
  return *this;
}

BinBlockBuilder &BinBlockBuilder::Data(uint32_t id, std::string_view payload, uint32_t version) {
  return Data(id, Bytes(payload.begin(), payload.end()), version);
}

// Takes the nested builder by value, so later changes to the caller's own copy have no effect.
// Copies of the outer builder share the stored one.
BinBlockBuilder &BinBlockBuilder::Nested(uint32_t id, BinBlockBuilder nested) {
  Item it(Kind::Nested);
  it.id = id;
  it.nested = std::make_shared<BinBlockBuilder>(std::move(nested));
  items_.push_back(std::move(it));
  return *this;
}

BinBlockBuilder &BinBlockBuilder::Dependencies(std::vector<std::pair<uint32_t, std::string>> deps) {
  Item it(Kind::Dependencies);
  it.deps = std::move(deps);
  items_.push_back(std::move(it));
  return *this;
}

BinBlockBuilder &BinBlockBuilder::Interruptible() {
  items_.push_back(Item(Kind::Interruptible));
  return *this;
}

// Replays the items in order and stops at the first failure, calling itself for nested streams.
// The caller must already have written the header of w.
int BinBlockBuilder::WriteSections(BinBlockStreamWriter *w) const {
  for (const Item &it : items_) {
    int code = KX_OOC_OK;
    switch (it.kind) {
      case Kind::Data: {
        DataSectionWriter *sw = nullptr;
        code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(w, it.id, it.version, &sw);
        if (code != KX_OOC_OK) return code;
        code = tts_kx_DataSectionWriter_LendData(sw, it.payload.data(), (TAMR_U32)it.payload.size());
        // The section writer goes back even when lending the data failed. If the return fails, the
        // reference is still held here and is dropped by hand; the earlier of the two error codes
        // is reported.
        int back = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(w, sw);
        if (back != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(sw);
        if (code == KX_OOC_OK) code = back;
        break;
      }
      case Kind::Nested: {
        BinBlockStreamWriter *n = nullptr;
        const BinBlockBuilder &nb = *it.nested;
        // Only type, version and section count come from the nested builder; its own checksum
        // setting is not consulted.
        code = tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter2(w, it.id, nb.type_, nb.version_,
                                                                      nb.SectionCount() + nb.extra_, &n);
        if (code != KX_OOC_OK) return code;
        code = nb.WriteSections(n);
        int back = tts_kx_BinBlockStreamWriter_ReturnBinBlockStreamWriter(w, n);
        if (back != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(n);
        if (code == KX_OOC_OK) code = back;
        break;
      }
      case Kind::Dependencies: {
        // Two parallel arrays. The text pointers refer to strings owned by the item, which stays
        // unchanged during the call.
        std::vector<TAMR_U32> types;
        std::vector<const char *> texts;
        for (auto &d : it.deps) {
          types.push_back(d.first);
          texts.push_back(d.second.c_str());
        }
        code = tts_kx_BinBlockStreamWriter_AddDependencies(w, types.data(), texts.data(), (TAMR_U32)types.size());
        break;
      }
      case Kind::Interruptible:
        code = tts_kx_BinBlockStreamWriter_AddInterruptible(w);
        break;
    }
    if (code != KX_OOC_OK) return code;
  }
  return KX_OOC_OK;
}

// Creates the writer, then writes header, sections and close, and finally drops the reference.
// Close and release run even after a failure, so the writer is not leaked, and the first error
// code wins.
int BinBlockBuilder::WriteTo(OOCAllocator *alloc, BbsMemStream &out) const {
  BinBlockStreamParams params{checksums_ ? 1u : 0u};
  BinBlockStreamWriter *w = nullptr;
  // The header comes before the sections, so the count must be known up front. Two items with
  // ExtraDeclared(1) declare 3.
  uint32_t declared = SectionCount() + extra_;
  int code = tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(alloc, alloc, BbsMemStream::WriterCallbacks(),
                                                          out.Instance(), &params, &w);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_BinBlockStreamWriter_WriteHeader(w, type_, version_, declared);
  if (code == KX_OOC_OK) code = WriteSections(w);
  int closed = tts_kx_BinBlockStreamWriter_Close(w);
  if (code == KX_OOC_OK) code = closed;
  int released = tts_kx_RefCounted_DecRefCount(w);
  // A release that failed (its close failed) frees on the second try.
  if (released != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(w);
  return code != KX_OOC_OK ? code : released;
}

Bytes BinBlockBuilder::Build() const {
  BbsMemStream out;
  int code = WriteTo(MallocAllocator(), out);
  if (code != KX_OOC_OK) throw std::runtime_error("block stream writer failed with code " + std::to_string(code));
  return out.Data();
}

// ---------------------------------------------------------------------------
// Raw helpers

namespace bbs {

// Copying through memcpy allows unaligned offsets. There is no range check: at + 4 must lie within
// b.
uint32_t Get32(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Get16(const Bytes &b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
void Put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(Bytes &b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

namespace {
// The 16-bit field at +16 holds the block size in encoded form, and the engine decodes it; 0 means
// no block checksums.
uint32_t BlockSize(const Bytes &b, size_t base) { return tts_kx_BinBlock_DecodeBlockField(Get16(b, base + 16)); }
}  // namespace

// Blocks hold up to c data bytes followed by a 4-byte checksum, and the last may be shorter. With
// c = 10 and 37 stored bytes, the loop takes 10, 10 and 5 bytes from offsets 0, 14 and 28, giving
// 25.
Bytes Payload(const Bytes &b, size_t at, uint32_t stored, uint32_t c) {
  if (c == 0) return Bytes(b.begin() + at, b.begin() + at + stored);
  Bytes out;
  size_t pos = at, end = at + stored;
  while (pos + 4 < end) {
    size_t n = std::min<size_t>(c, end - pos - 4);
    out.insert(out.end(), b.begin() + pos, b.begin() + pos + n);
    pos += n + 4;
  }
  return out;
}

// Reads the table's stored size from the header at +18 and strips the checksums first, so entry
// offsets stay simple even when an entry spans two blocks.
std::vector<Entry> Table(const Bytes &b, size_t base) {
  Bytes data = Payload(b, TableData(base), Get16(b, base + 18), BlockSize(b, base));
  std::vector<Entry> out;
  uint32_t count = Get32(data, 0);
  // An empty table carries this marker instead of a zero count.
  if (count == 0xffffffffu) return out;
  for (uint32_t i = 0; i < count; ++i)
    out.push_back({Get32(data, 4 + 12 * i), Get32(data, 8 + 12 * i), Get32(data, 12 + 12 * i)});
  return out;
}

// Entry offsets are relative to base and point at the 12-byte section header, which is skipped
// here. An index outside the table throws std::out_of_range.
size_t SectionData(const Bytes &b, size_t i, size_t base) { return base + Table(b, base).at(i).offset + 12; }

// Adds the header fields before +24, taking the four 16-bit ones separately, and wraps modulo
// 2^32. Later header bytes and the table are not covered.
void ResealHeader(Bytes &b, size_t base) {
  uint32_t sum = Get32(b, base) + Get32(b, base + 4) + Get32(b, base + 8) + Get16(b, base + 12) +
                 Get16(b, base + 14) + Get16(b, base + 16) + Get16(b, base + 18) + Get32(b, base + 20);
  Put32(b, base + 24, sum);
}

// Walks the blocks just as Payload does, so stored and c must match the existing layout. Data
// bytes stay untouched.
void ResealBlocks(Bytes &b, size_t at, uint32_t stored, uint32_t c) {
  if (c == 0) return;
  size_t pos = at, end = at + stored;
  while (pos + 4 < end) {
    size_t n = std::min<size_t>(c, end - pos - 4);
    // The checksum restarts from 1 in each block, so blocks can be resealed independently.
    uint32_t sum = tts_kx_adler7700(1, b.data() + pos, n);
    for (int k = 0; k < 4; ++k) b[pos + n + k] = (uint8_t)(sum >> (8 * k));
    pos += n + 4;
  }
}

// Takes the table size and block field from the header, so these must be right before the call.
void ResealTable(Bytes &b, size_t base) {
  ResealBlocks(b, TableData(base), Get16(b, base + 18), BlockSize(b, base));
  ResealHeader(b, base);
}

// Inverse of Payload for the same c. With c = 8, 20 bytes become 8+4, 8+4 and 4+4, or 32 stored
// bytes; an empty payload stays empty.
Bytes Blocked(const Bytes &payload, uint32_t c) {
  if (c == 0) return payload;
  Bytes out;
  for (size_t pos = 0; pos < payload.size(); pos += c) {
    size_t n = std::min<size_t>(c, payload.size() - pos);
    out.insert(out.end(), payload.begin() + pos, payload.begin() + pos + n);
    uint32_t sum = tts_kx_adler7700(1, payload.data() + pos, n);
    for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(sum >> (8 * k)));
  }
  return out;
}

// Lays out a 40-byte header, the table, then the sections. With one 5-byte section and c = 0, the
// table takes 16 bytes, the section header starts at 56, its data at 68, and the stream ends at
// 73.
Bytes Encode(uint32_t type, uint32_t version, uint16_t field, const std::vector<RawSection> &sections) {
  uint32_t c = tts_kx_BinBlock_DecodeBlockField(field);
  Bytes table(4 + 12 * sections.size());
  Put32(table, 0, sections.empty() ? 0xffffffffu : (uint32_t)sections.size());
  // A placeholder that reserves the space: its stored size depends only on the section count and
  // c, so the finished table will fit exactly.
  Bytes tableStored = Blocked(table, c);
  Bytes out(40);
  Put32(out, 0, type);
  Put32(out, 4, version);
  Put16(out, 12, 4);
  Put16(out, 14, 1);
  Put16(out, 16, field);
  Put16(out, 18, (uint16_t)tableStored.size());
  Put32(out, 28, 0x10181018);
  Put32(out, 32, (uint32_t)tableStored.size());
  Put32(out, 36, 0x10000);
  out.insert(out.end(), tableStored.begin(), tableStored.end());
  for (size_t i = 0; i < sections.size(); ++i) {
    const RawSection &s = sections[i];
    // A nested stream brings its own block layout, so wrapping it again would corrupt it.
    Bytes stored = s.version == 0xffffffffu ? s.payload : Blocked(s.payload, c);
    Put32(table, 4 + 12 * i, s.id);
    Put32(table, 8 + 12 * i, (uint32_t)stored.size());
    // Taken before the section header is appended, so the offset points at that header and not at
    // the data.
    Put32(table, 12 + 12 * i, (uint32_t)out.size());
    size_t at = out.size();
    out.resize(at + 12);
    Put32(out, at, s.id);
    Put32(out, at + 4, (uint32_t)stored.size());
    Put32(out, at + 8, s.version);
    out.insert(out.end(), stored.begin(), stored.end());
  }
  // Entries are now filled in, so the table is blocked again for fresh checksums and copied over
  // the placeholder.
  tableStored = Blocked(table, c);
  std::copy(tableStored.begin(), tableStored.end(), out.begin() + 40);
  // The total size is part of the header sum, so it has to be set before resealing.
  Put32(out, 8, (uint32_t)out.size());
  ResealHeader(out);
  return out;
}

}  // namespace bbs

}  // namespace kxtest
