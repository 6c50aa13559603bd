// Builders of the word parser's region data for the segmenting types: the
// "SYMD" chunk (region patterns compiled by the PCRE library) and the
// "MERR" chunk (region merge rules), written into "PPWO" forms beside BRKD.
#ifndef KX_TOOLS_SYMD_BUILDER_H
#define KX_TOOLS_SYMD_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/riffwriter.h"

namespace kxtools {

// SYMD, little-endian: u32 P (pool bytes), u32 S (bytes not read), S bytes,
// the pool (each compiled pattern at an offset that is a multiple of 8),
// u16 N, N x {u16 region type, u32 offset in the pool}.
class SymdBuilder {
 public:
  struct Pattern {
    uint16_t type;
    std::string expression;  // compiled in UTF-8 mode
  };
  std::vector<Pattern> patterns;
  uint32_t skip = 0;  // S

  // Variants for tests: values written instead of the true P and N (-1
  // none), an offset written for every pattern, the chunk cut short.
  int64_t poolSizeOverride = -1;
  int64_t countOverride = -1;
  int64_t offsetOverride = -1;
  uint32_t trim = 0;

  // Empty, with *error, when a pattern does not compile.
  std::string Data(std::string *error = nullptr) const;
  bool Write(RiffWriter &writer, std::string *error = nullptr) const;
};

// MERR, little-endian, packed: u16 R, then per rule u16 anchor, u16 new
// type, u16 mode and the left, right and next lists (u16 n, n u16 types).
class MerrBuilder {
 public:
  struct Rule {
    uint16_t anchor = 0, newType = 0, mode = 0;
    std::vector<uint16_t> left, right, next;
  };
  std::vector<Rule> rules;
  int64_t countOverride = -1;
  uint32_t trim = 0;

  std::string Data() const;
  void Write(RiffWriter &writer) const;
};

}  // namespace kxtools

#endif
