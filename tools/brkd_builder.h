// Builder of the word parser's "BRKD" chunk: the word-parser type and the
// broker string of the language's word-parser implementation, written into
// the word parser's "PPWO" forms.
#ifndef KX_TOOLS_BRKD_BUILDER_H
#define KX_TOOLS_BRKD_BUILDER_H

#include <cstdint>
#include <string>

#include "tools/riffwriter.h"

namespace kxtools {

// Chunk layout, little-endian:
//   u16 type, u32 n (bytes of the name without its NUL), u32 o (where the
//   name starts, counted from byte 10), o bytes not read, the name and NUL.
class BrkdBuilder {
 public:
  uint16_t type = 0;
  std::string implementation;  // empty: no name (n = 0, an empty string)

  // Variants for tests: values written instead of the true n and o (-1
  // none), bytes before the name, the chunk cut short by some bytes.
  int64_t sizeOverride = -1;
  int64_t offsetOverride = -1;
  uint32_t lead = 0;
  uint32_t trim = 0;

  std::string Data() const;
  // The BRKD chunk into an open writer.
  void Write(RiffWriter &writer) const;
  // A whole data file: version list and the BRKD chunk.
  std::string Form(const std::string &formType = "PPWO", const std::string &version = "5.0.0") const;
};

}  // namespace kxtools

#endif
