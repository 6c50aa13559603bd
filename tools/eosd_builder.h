// Builder of end-of-sentence definitions "EOSD": the sentence scanner's
// patterns compiled by libpcre3, their capture selectors, the LIST and
// ENDLIST pattern indices, the phrase-boundary characters and the
// abbreviation back-scan mode, written into the sentence parser's "PPSE"
// forms.
#ifndef KX_TOOLS_EOSD_BUILDER_H
#define KX_TOOLS_EOSD_BUILDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/riffwriter.h"

namespace kxtools {

// Chunk layout, little-endian:
//   u32 A table size, u32 B lead size, B bytes lead, A bytes of compiled
//   patterns, u16 n, n x {u16 selector, u32 offset}, u16 m, m x u16 LIST
//   index, u16 k, k x u16 ENDLIST index, u16 p, p phrase bytes, u16 mode.
// Patterns sit at 8-byte offsets of the table; the lead is sized so that
// the table starts at an 8-byte offset of the file.
class EosdBuilder {
 public:
  // Selectors: a capture group (0 the whole match), or these two.
  static constexpr uint16_t kMatchStart = 254;
  static constexpr uint16_t kMatchEnd = 255;

  struct Pattern {
    std::string regex;
    uint16_t selector = 1;
    int64_t offsetOverride = -1;  // written instead of the pattern's offset
  };

  std::vector<Pattern> patterns;
  std::vector<uint16_t> list;
  std::vector<uint16_t> endList;
  std::string phrase;  // phrase-boundary characters (UTF-8 bytes)
  uint16_t backScanMode = 1;

  // Variants for tests: bytes added to the lead (1 puts the table at an odd
  // address), compiled bytes of a pattern replaced, a count written instead
  // of the true one (-1 none), the chunk cut short by some bytes.
  uint32_t leadExtra = 0;
  std::map<size_t, std::vector<uint8_t>> rawPattern;
  int64_t tableSizeOverride = -1;
  int64_t patternCountOverride = -1;
  int64_t listCountOverride = -1;
  int64_t endListCountOverride = -1;
  int64_t phraseCountOverride = -1;
  uint32_t trim = 0;

  // English-like definitions for tests and benchmarks: LIST 0, a full
  // stop, question or exclamation mark (and closing quotes or brackets)
  // before blanks, the boundary spanning the blanks; ENDLIST 1, the same
  // where the blanks end the text before a type-of-input or prompt marker;
  // phrase boundaries ",;:"; back-scan mode 1.
  static EosdBuilder Standard();

  // Contents of the chunk, placed as if its data began at file offset
  // `dataOffset`. Throws std::runtime_error for a pattern that does not
  // compile.
  std::string Data(size_t dataOffset = 0) const;
  // The EOSD chunk into an open writer.
  void Write(RiffWriter &writer) const;
  // A whole data file: version list and the EOSD chunk.
  std::string Form(const std::string &formType = "PPSE", const std::string &version = "5.0.0") const;
};

}  // namespace kxtools

#endif
