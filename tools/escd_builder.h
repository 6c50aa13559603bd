// Builder of escape-sequence definitions "ESCD": the six sub-chunks from
// plain tables, with the regular expressions compiled by libpcre3, written
// into RIFF forms of the text parser's data.
#ifndef KX_TOOLS_ESCD_BUILDER_H
#define KX_TOOLS_ESCD_BUILDER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/riffwriter.h"

namespace kxtools {

// Sub-chunks, all numbers little-endian, strings counted:
//   EMAP  u16 n, n x {u16 kind, u16 len, name, u16 marker type, u32 default}
//   ENRG  u16 n, n x {u16 marker type, u32 min, u32 max}
//   EVDN  u16 n, n x {u16 marker type, u32 pattern offset, u16 argument kind}
//   EPAT  u32 area size X, u32 lead size Y, Y bytes, X bytes of compiled
//         patterns, u16 n, n x {u16 len, name, u16 id, u32 offset}
//   EENU  u16 n, n x {u16 marker type, u16 m, m x {u16 len, text, u16 value}}
//   ESTR  u16 n, n x {u16 len, text, u16 m, m x u16 marker type}
// Patterns sit at 8-byte offsets of the area; the lead is sized so that the
// area starts at an 8-byte offset of the file.
class EscdBuilder {
 public:
  struct Name {
    std::string name;
    uint16_t type = 0;
    uint32_t def = 9999;  // 9999: no default
    uint16_t kind = 1;
  };
  struct Range {
    uint16_t type;
    uint32_t min, max;
  };
  struct Validation {
    uint16_t type;
    std::string pattern;
    uint16_t argKind;             // 0 first byte, 1 string, else none
    int64_t offsetOverride = -1;  // written instead of the pattern's offset
  };
  struct NamedPattern {
    std::string name;
    std::string pattern;
    uint16_t id = 0;
    int64_t offsetOverride = -1;
  };
  struct EnumItem {
    std::string text;
    uint16_t value;
  };
  struct Enum {
    uint16_t type;
    std::vector<EnumItem> items;
  };
  struct DefaultString {
    std::string text;
    std::vector<uint16_t> types;
  };

  std::vector<Name> names;
  std::vector<Range> ranges;
  std::vector<Validation> validations;
  std::vector<NamedPattern> patterns;
  std::vector<Enum> enums;
  std::vector<DefaultString> defaults;

  // Variants for tests: sub-chunks left out, sub-chunks whose contents are
  // given raw, further sub-chunks written after the six, bytes cut from the
  // end of the pattern area (its size field shrinks with it), and bytes
  // added to the lead (1 puts the area at an odd address).
  std::set<std::string> omit;
  std::map<std::string, std::string> raw;
  std::vector<std::pair<std::string, std::string>> extra;
  uint32_t areaTrim = 0;
  uint32_t leadExtra = 0;

  // Definitions for tests, benchmarks and the demo: rate, volume, pitch,
  // pause, paragraph, sentence end, reset, bookmark, audio, language, text
  // normalisation, voice, type of input (validated, with enumeration and
  // the short form), read mode, multi-word, spell pause, wait factor.
  static EscdBuilder Standard();

  // Contents of one sub-chunk (EPAT placed as if its data began at file
  // offset `dataOffset`). Throws std::runtime_error for a pattern that
  // does not compile.
  std::string SubChunk(const std::string &id, size_t dataOffset = 0) const;
  // The ESCD chunk into an open writer.
  void Write(RiffWriter &writer) const;
  // A whole data file: version list and the ESCD chunk, after `before`
  // chunks.
  std::string Form(const std::string &formType = "PPTE", const std::string &version = "5.0.0",
                   const std::vector<std::pair<std::string, std::string>> &before = {}) const;

  // Compiled pattern area and the offset of each pattern in it, in the
  // order validations then named patterns.
  std::vector<uint8_t> PatternArea(std::vector<uint32_t> *offsets) const;
};

}  // namespace kxtools

#endif
