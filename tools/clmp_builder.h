// Builder of the cross-language converter's data: the settings buffer
// (header, native language, six sections of records with separator
// records), the RIFF form "CLMP" that holds one settings buffer per chunk
// behind its language list, and a compiler of the text source the demo and
// the tests keep them in.
#ifndef KX_TOOLS_CLMP_BUILDER_H
#define KX_TOOLS_CLMP_BUILDER_H

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// Sections in buffer order.
enum class ClmpSection { kMaps, kPre1, kPost1, kPre2, kPost2, kInventories };
constexpr unsigned kClmpSectionCount = 6;

struct ClmpRecord {
  std::string code;  // three bytes, or "ANY"
  std::string first;
  std::string second;
};

// One settings buffer. Records keep the order they were added in, so the
// languages of a section may be interleaved.
class ClmpSettings {
 public:
  explicit ClmpSettings(std::string native = "enu");

  // Throws std::invalid_argument for a code that is not three bytes or a
  // string holding a NUL.
  ClmpSettings &Add(ClmpSection section, const std::string &code, const std::string &first,
                    const std::string &second = "");
  ClmpSettings &Map(const std::string &code, const std::string &from, const std::string &to) {
    return Add(ClmpSection::kMaps, code, from, to);
  }
  ClmpSettings &Rule(ClmpSection section, const std::string &code, const std::string &pattern,
                     const std::string &replacement) {
    return Add(section, code, pattern, replacement);
  }
  // An inventory record: every symbol with a space before and after it.
  ClmpSettings &Inventory(const std::string &code, const std::vector<std::string> &symbols);
  static std::string InventoryText(const std::vector<std::string> &symbols);

  void SetNative(const std::string &native);  // three bytes
  const std::string &Native() const { return native_; }
  // The 14 header bytes (zeros unless set) and the two kept bytes after the
  // native code.
  std::array<char, 14> header{};
  char byte17 = 0;
  char byte18 = 0;

  const std::vector<ClmpRecord> &Records(ClmpSection section) const {
    return sections_[static_cast<unsigned>(section)];
  }

  // The buffer with all six sections.
  std::string Build() const { return BuildSections(kClmpSectionCount); }
  // Only the first `count` sections (0 to 6), each but the last followed by
  // a separator record; `closeLast` adds one after the last one as well,
  // for buffers a reader should refuse or accept at their end.
  std::string BuildSections(unsigned count, bool closeLast = false) const;

  // Bytes of one record, and of the separator record.
  static std::string RecordBytes(const ClmpRecord &record);
  static std::string Separator() { return std::string("dum\0\0", 5); }

 private:
  std::string native_;
  std::array<std::vector<ClmpRecord>, kClmpSectionCount> sections_;
};

// The data of one chunk of the form: the NUL-terminated language list,
// NUL fill up to a multiple of 4 from the chunk start, then the settings.
std::string ClmpChunkData(const std::string &languages, const std::string &settings);

// The form: chunks in the order given, after the version list.
class ClmpForm {
 public:
  explicit ClmpForm(std::string version = "6.3.2") : version_(std::move(version)) {}
  // `languages`: the list the owner searches for the voice's language code.
  ClmpForm &Settings(const std::string &languages, const std::string &settings, const std::string &id = "CLMS");
  // Any chunk, for files with other data.
  ClmpForm &Raw(const std::string &id, const std::string &data);
  void SetVersion(const std::string &version) { version_ = version; }
  std::string Build() const;

 private:
  struct Chunk {
    std::string id, data;
  };
  std::string version_;
  std::vector<Chunk> chunks_;
};

// Source text, one item a line:
//   # comment                    (blank lines are ignored as well)
//   version TEXT                 the form's version, before the first chunk
//   [chunk LANGUAGES]            starts a settings chunk for that language list;
//                                the native language is its first three letters
//   native CODE                  another native language for the chunk
//   [maps] [pre-rules-1] [post-rules-1] [pre-rules-2] [post-rules-2] [inventories]
//                                the section the next records join
//   CODE FIRST [SECOND]          a record of the map and rule sections: fields
//                                split at blanks, a missing SECOND is empty
//   CODE SYMBOL SYMBOL ...       an inventory record
// Fields take the escapes \\ \t \n \s (a blank) and \xHH, so a pattern's
// backslash is written twice.
bool ParseClmpSource(const std::string &source, ClmpForm *form, std::string *error);
bool CompileClmpSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
