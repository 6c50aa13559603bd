// Builder of QBAR archives: named entries with their run records, written as
// the archive section of a binary block stream by the engine's own writer,
// with the archive and section versions chosen by the caller.
#ifndef KX_TOOLS_QBAR_BUILDER_H
#define KX_TOOLS_QBAR_BUILDER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxtools {

using QbarBytes = std::vector<uint8_t>;

// One run record {count, start offset, element length}.
struct QbarRun {
  uint8_t count;
  uint32_t start;
  uint32_t length;
};

// The surrogate form entry names are stored in: letters, digits, '_' and
// '-' kept, '/' as '_', every other byte as '-'.
std::string QbarSurrogate(std::string_view name);

class QbarBuilder {
 public:
  static constexpr uint32_t kSectionId = 0x1FE6AD1F;

  // Archive version bytes (default 6.3.2, the newest the engine reads).
  QbarBuilder &ArchiveVersion(uint8_t major, uint8_t minor, uint8_t patch);
  // Version of the archive section (default 0xC0000).
  QbarBuilder &SectionVersion(uint32_t version);
  // Type and version of the block stream itself.
  QbarBuilder &Stream(uint32_t type, uint32_t version);
  // Block checksums of the stream (default on).
  QbarBuilder &Checksums(bool on);
  // An entry; the name is stored as given (use QbarSurrogate for names the
  // broker looks up). The closing all-zero run record is added on writing.
  QbarBuilder &Entry(std::string name, QbarBytes data, std::vector<QbarRun> runs = {});
  QbarBuilder &Entry(std::string name, std::string_view data, std::vector<QbarRun> runs = {});
  // A further data section, written before the archive section.
  QbarBuilder &Section(uint32_t id, QbarBytes payload, uint32_t version = 0x10000);

  size_t EntryCount() const { return entries_.size(); }
  // The archive section's payload.
  QbarBytes Payload() const;
  // Offset of entry i's data within that payload.
  uint32_t DataOffset(size_t index) const;
  // The block stream with this builder's sections and archive section.
  // Throws std::runtime_error when the writer fails.
  QbarBytes Build() const;
  // The same stream around another archive payload (for damaged archives).
  QbarBytes BuildWithPayload(const QbarBytes &payload) const;

 private:
  struct EntryItem {
    std::string name;
    QbarBytes data;
    std::vector<QbarRun> runs;
  };
  struct SectionItem {
    uint32_t id;
    uint32_t version;
    QbarBytes payload;
  };

  uint8_t major_ = 6, minor_ = 3, patch_ = 2;
  uint32_t sectionVersion_ = 0xC0000;
  uint32_t streamType_ = 0x52414251;  // "QBAR" read as a little-endian number
  uint32_t streamVersion_ = 0x10000;
  bool checksums_ = true;
  std::vector<EntryItem> entries_;
  std::vector<SectionItem> sections_;
};

}  // namespace kxtools

#endif
