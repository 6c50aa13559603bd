// Builder of string maps: the "STMC", "STMF" and "STMR" chunks of sorted
// fixed-width key/value tables, 8-bit or 16-bit, written through a RiffWriter.
#ifndef KX_TOOLS_STRMAP_BUILDER_H
#define KX_TOOLS_STRMAP_BUILDER_H

#include <string>
#include <utility>
#include <vector>

#include "tools/riffwriter.h"

namespace kxtools {

class StringMapBuilder {
 public:
  // `wide`: 16-bit units instead of bytes.
  explicit StringMapBuilder(bool wide = false) : wide_(wide) {}

  // 8-bit maps take Add(std::string...), 16-bit maps Add(std::u16string...).
  void Add(const std::string &key, const std::string &value);
  void Add(const std::u16string &key, const std::u16string &value);
  // Without a reverse table the reverse count is 0 and "STMR" is left out.
  void SetReverse(bool reverse) { reverse_ = reverse; }
  // Field widths in characters; 0 (the default) takes the longest string
  // plus its terminator.
  void SetWidths(unsigned keyWidth, unsigned valueWidth) {
    keyWidth_ = keyWidth;
    valueWidth_ = valueWidth;
  }

  unsigned KeyWidth() const;
  unsigned ValueWidth() const;
  size_t Count() const { return entries_.size(); }

  // The three chunks, into the writer's open chunk.
  void WriteTo(RiffWriter &writer) const;
  // The pieces, for tests that assemble broken maps themselves.
  void WriteHeader(RiffWriter &writer) const;               // "STMC"
  void WriteTable(RiffWriter &writer, bool reverse) const;  // "STMF" or "STMR"

 private:
  using Entry = std::pair<std::u16string, std::u16string>;  // 8-bit maps keep bytes as units
  std::vector<Entry> Sorted(bool reverse) const;
  void PutField(RiffWriter &writer, const std::u16string &text, unsigned width) const;

  bool wide_;
  bool reverse_ = true;
  unsigned keyWidth_ = 0;
  unsigned valueWidth_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace kxtools

#endif
