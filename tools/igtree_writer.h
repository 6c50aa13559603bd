// Writer of IGTree models: interns value and class strings, lays nodes out
// level by level with the continuation words of long offsets and lengths,
// and writes the chunks of an "IGTR" form.
#ifndef KX_TOOLS_IGTREE_WRITER_H
#define KX_TOOLS_IGTREE_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/riffwriter.h"

namespace kxtools {

// One entry of a node: a value string, or none for "any value".
struct IgtreeEntry {
  std::optional<std::string> value;
  uint32_t child = 0;  // offset of the child node in the next level
  static IgtreeEntry Any(uint32_t child) { return IgtreeEntry{std::nullopt, child}; }
};

class IgtreeWriter {
 public:
  // Index of a string in "DSTR", added at the end when new.
  uint16_t String(const std::string &text);
  // Appends a node to a level (levels are created as needed) and returns
  // its word offset there.
  uint32_t Node(unsigned level, const std::vector<IgtreeEntry> &entries, const std::string &defaultClass);
  // A node of the last level: one class.
  uint32_t Leaf(unsigned level, const std::string &cls);
  // The data words of a level, for shapes the node helpers do not make.
  std::vector<uint16_t> &Level(unsigned level);

  void Features(const std::vector<uint16_t> &order) { features_ = order; }
  void Names(const std::vector<std::string> &names) { names_ = names; }
  void Apos(const std::string &text) { apos_ = text; }
  void Param(const std::string &key, const std::string &value) { params_.emplace_back(key, value); }
  // Raw string list of "DSTR" (replaces the interned strings).
  std::vector<std::string> &Strings() { return strings_; }

  // Chunk bodies in little-endian order.
  std::string DstrChunk() const;
  std::string FeatChunk() const;
  std::string TablChunk() const;
  std::string FnamChunk() const;
  std::string ParaChunk() const;
  // "DSTR", "FEAT", "TABL", then "APOS", "FNAM" and "PARA" when set.
  void WriteChunks(RiffWriter &w) const;
  // A whole "RIFF" form "IGTR" of this version (readers accept a newest
  // version: prominence models are 5.0.0, the others 6.3.2).
  std::vector<uint8_t> Write(const std::string &version = "6.3.2") const;

  // Encodes a child offset: a 0xFFFF word per 65535, then the rest.
  static void PutOffset(std::vector<uint16_t> &words, uint32_t offset);

 private:
  std::vector<std::string> strings_;
  std::vector<std::vector<uint16_t>> levels_;
  std::vector<uint16_t> features_;
  std::vector<std::string> names_;
  std::optional<std::string> apos_;
  std::vector<std::pair<std::string, std::string>> params_;
};

// Compiles a text source into a whole "IGTR" form. Lines (blank lines and
// lines starting with '#' are skipped; fields are separated by blanks and
// take the escapes of UnescapeSourceText):
//   names NAME...             feature names ("FNAM")
//   test FEATURE...           the feature number tested at each level
//   param KEY VALUE           a classifier parameter
//   version VERSION           the form's version (6.3.2 when absent)
//   default CLASS             the class where no rule's value matches
//   rule VALUE... CLASS       one value per tested feature ("*": any value)
// Rules sharing their first values share the nodes of those levels; the
// first rule of a node decides the order of its entries.
bool CompileIgtreeSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
