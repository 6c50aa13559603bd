// QBAR archive builder over the engine's block-stream writer.
#include "tools/qbar_builder.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/binblock_writer.h"

namespace kxtools {

namespace {

// Collects named entries and extra sections in memory, then serialises them as a QBAR archive
// inside a binary block stream. The setters and adders only store values and return the builder
// for chaining; Build makes the archive bytes with Payload and passes them to BuildWithPayload,
// which drives the engine's stream writer. That writer reaches memory through the C callbacks of
// Sink, so the stream ends up in a byte vector. Writer failures travel as codes inside and leave
// as exceptions. Numbers in the archive are copied in the host's byte order.
void Put16(QbarBytes &b, uint16_t v) {
  uint8_t raw[2];
  std::memcpy(raw, &v, 2);
  b.insert(b.end(), raw, raw + 2);
}
void Put32(QbarBytes &b, uint32_t v) {
  uint8_t raw[4];
  std::memcpy(raw, &v, 4);
  b.insert(b.end(), raw, raw + 4);
}

// The writer's sink: a byte vector that seeks and grows.
struct Sink {
  QbarBytes bytes;
  // Where the next Write lands; after a seek back it lies before the end, and existing bytes are
  // overwritten.
  size_t pos = 0;

  static size_t Write(const void *buffer, size_t size, size_t count, void *inst) {
    auto *s = static_cast<Sink *>(inst);
    size_t n = size * count;
    // Grows only when the write passes the end. After a seek beyond it, resize fills the gap with
    // zeros.
    if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
    // An empty write may come with a null buffer, which memcpy must not be given.
    if (n) std::memcpy(s->bytes.data() + s->pos, buffer, n);
    s->pos += n;
    // Counts elements, not bytes, as fwrite does.
    return count;
  }
  static int Seek(void *inst, long offset, int origin) {
    auto *s = static_cast<Sink *>(inst);
    // Only absolute positions are accepted (origin 0 is SEEK_SET). Seeking past the end is
    // allowed, as Write fills the gap.
    if (origin != 0 || offset < 0) return -1;
    s->pos = (size_t)offset;
    return 0;
  }
  static int Error(void *) { return 0; }
  static int Finished(void *) { return 0; }
};

void *MallocFn(void *, size_t n) { return std::malloc(n); }
void *CallocFn(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *ReallocFn(void *, void *p, size_t n) { return std::realloc(p, n); }
void FreeFn(void *, void *p) { std::free(p); }

// Fetches a section writer, gives it the payload and returns it to the stream writer. The first
// error is the one reported.
int WriteSection(BinBlockStreamWriter *w, uint32_t id, uint32_t version, const QbarBytes &payload) {
  DataSectionWriter *sw = nullptr;
  int code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(w, id, version, &sw);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_DataSectionWriter_LendData(sw, payload.data(), (TAMR_U32)payload.size());
  // Done even when lending failed, so the section writer is not left checked out. If the return
  // itself fails, the reference is dropped here instead.
  int back = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(w, sw);
  if (back != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(sw);
  return code != KX_OOC_OK ? code : back;
}

}  // namespace

std::string QbarSurrogate(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    // Explicit ASCII ranges do not depend on the locale. "a/b.c" becomes "a_b-c"; distinct names
    // can meet, as "a/b" and "a_b" both give "a_b".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep) c = c == '/' ? '_' : '-';
  }
  return out;
}

QbarBuilder &QbarBuilder::ArchiveVersion(uint8_t major, uint8_t minor, uint8_t patch) {
  major_ = major;
  minor_ = minor;
  patch_ = patch;
  return *this;
}

QbarBuilder &QbarBuilder::SectionVersion(uint32_t version) {
  sectionVersion_ = version;
  return *this;
}

QbarBuilder &QbarBuilder::Stream(uint32_t type, uint32_t version) {
  streamType_ = type;
  streamVersion_ = version;
  return *this;
}

QbarBuilder &QbarBuilder::Checksums(bool on) {
  checksums_ = on;
  return *this;
}

QbarBuilder &QbarBuilder::Entry(std::string name, QbarBytes data, std::vector<QbarRun> runs) {
  // Payload stores the name length in 16 bits, so a longer name would have its length cut.
  if (name.size() > 0xffff) throw std::invalid_argument("QBAR entry name longer than 65535 bytes");
  entries_.push_back({std::move(name), std::move(data), std::move(runs)});
  return *this;
}

QbarBuilder &QbarBuilder::Entry(std::string name, std::string_view data, std::vector<QbarRun> runs) {
  return Entry(std::move(name), QbarBytes(data.begin(), data.end()), std::move(runs));
}

QbarBuilder &QbarBuilder::Section(uint32_t id, QbarBytes payload, uint32_t version) {
  sections_.push_back({id, version, std::move(payload)});
  return *this;
}

// The header takes 11 bytes: four letters, three version bytes and the entry count. DataOffset
// repeats this layout in arithmetic, so the two must change together.
QbarBytes QbarBuilder::Payload() const {
  QbarBytes b = {'Q', 'B', 'A', 'R', major_, minor_, patch_};
  Put32(b, (uint32_t)entries_.size());
  for (const EntryItem &e : entries_) {
    Put16(b, (uint16_t)e.name.size());
    b.insert(b.end(), e.name.begin(), e.name.end());
    Put32(b, (uint32_t)e.data.size());
    b.insert(b.end(), e.data.begin(), e.data.end());
    for (const QbarRun &r : e.runs) {
      // A run takes 9 bytes: one for the count and four each for start and length.
      b.push_back(r.count);
      Put32(b, r.start);
      Put32(b, r.length);
    }
    b.insert(b.end(), 9, 0);
  }
  return b;
}

// With a first entry "ab" of 5 bytes and one run, its data starts at 11 + 2 + 2 + 4 = 19. The next
// entry starts at 19 + 5 + 9 * 2 = 42, the closing run included.
uint32_t QbarBuilder::DataOffset(size_t index) const {
  uint64_t at = 11;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const EntryItem &e = entries_[i];
    at += 2 + e.name.size() + 4;
    if (i == index) return (uint32_t)at;
    at += e.data.size() + 9 * (e.runs.size() + 1);
  }
  throw std::out_of_range("no such QBAR entry");
}

QbarBytes QbarBuilder::Build() const { return BuildWithPayload(Payload()); }

QbarBytes QbarBuilder::BuildWithPayload(const QbarBytes &payload) const {
  OOCAllocator alloc = {MallocFn, CallocFn, ReallocFn, FreeFn, nullptr};
  static const BinBlockStreamWriterCallbacks callbacks = {Sink::Write, Sink::Seek, Sink::Error, Sink::Finished};
  BinBlockStreamParams params{checksums_ ? 1u : 0u};
  // Declared outside the writer's lifetime: the callbacks write into it until the writer is closed
  // and released.
  Sink sink;
  BinBlockStreamWriter *w = nullptr;
  int code = tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(&alloc, &alloc, &callbacks, &sink, &params, &w);
  if (code != KX_OOC_OK) throw std::runtime_error("block stream writer: " + std::to_string(code));
  // The header announces the section count up front; the extra one is the archive section.
  code = tts_kx_BinBlockStreamWriter_WriteHeader(w, streamType_, streamVersion_, (TAMR_U32)sections_.size() + 1);
  // After an error the remaining sections are skipped, but control still reaches the close and
  // release below.
  for (const SectionItem &s : sections_)
    if (code == KX_OOC_OK) code = WriteSection(w, s.id, s.version, s.payload);
  if (code == KX_OOC_OK) code = WriteSection(w, kSectionId, sectionVersion_, payload);
  int closed = tts_kx_BinBlockStreamWriter_Close(w);
  // A close error counts only if nothing failed earlier, so the first cause is reported.
  if (code == KX_OOC_OK) code = closed;
  if (tts_kx_RefCounted_DecRefCount(w) != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(w);
  if (code != KX_OOC_OK) throw std::runtime_error("block stream writer: " + std::to_string(code));
  return sink.bytes;
}

}  // namespace kxtools
