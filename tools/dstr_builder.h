// Builder of string-list rule files: a RIFF form (type "SPDT", "PWDT" or any
// other) holding one "DSTR" chunk of NUL-terminated 8-bit lines, one after
// the other, with the version list before it.
#ifndef KX_TOOLS_DSTR_BUILDER_H
#define KX_TOOLS_DSTR_BUILDER_H

#include <string>
#include <utility>
#include <vector>

namespace kxtools {

struct DstrBuilder {
  std::string formType = "SPDT";
  std::string version = "6.3.2";
  // The lines of the chunk, written as given, each followed by a NUL.
  std::vector<std::string> lines;
  // Chunks written before "DSTR" (readers pass over them).
  std::vector<std::pair<std::string, std::string>> before;
  // Bytes cut from the end of the chunk's data (for readers that must stop
  // at the chunk's end).
  size_t trim = 0;

  // The chunk's data alone.
  std::string ChunkData() const;
  // The whole file.
  std::string Form() const;

  // Lines from text: one per line of `text` (a trailing line feed ends the
  // last line; a carriage return before a line feed is dropped).
  static std::vector<std::string> SplitLines(const std::string &text);

  // The lines of a prosodic-word rule file ("PWDT"): the header line
  // "pw<TAB>N<TAB>auxiliary" (N = the number of UTF-8 characters of
  // `auxiliary`), a comment line, the number of groups, then per group the
  // number of its rule lines and the lines ("pattern<TAB>weight") as given.
  static std::vector<std::string> PwdtLines(const std::string &auxiliary,
                                            const std::vector<std::vector<std::string>> &groups);
};

}  // namespace kxtools

#endif
