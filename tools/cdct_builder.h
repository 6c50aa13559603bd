// Compiled user-dictionary builder: the acyclic automata with per-arc key
// counts (a minimal automaton over a set of symbol sequences, optionally
// with chains), their Huffman decoders and the block streams that hold them.
#ifndef KX_TOOLS_CDCT_BUILDER_H
#define KX_TOOLS_CDCT_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

using CdctBytes = std::vector<uint8_t>;

// One section of a block stream: data, or a nested stream of sections.
struct CdctSection {
  uint32_t id = 0;
  CdctBytes data;
  bool nested = false;
  uint32_t nestedType = 0;
  std::vector<CdctSection> children;
};

inline CdctSection CdctData(uint32_t id, CdctBytes data) {
  CdctSection s;
  s.id = id;
  s.data = std::move(data);
  return s;
}
// A nested stream whose type is its section id.
inline CdctSection CdctNested(uint32_t id, std::vector<CdctSection> children) {
  CdctSection s;
  s.id = id;
  s.nested = true;
  s.nestedType = id;
  s.children = std::move(children);
  return s;
}

// Writes a block stream of `type` (version 0x10000) through the engine's
// writer. Throws std::runtime_error on a writer failure.
CdctBytes WriteCdctStream(uint32_t type, const std::vector<CdctSection> &sections);

enum class CdctLinks { Relative, Absolute, Explicit };

struct CdctFsmOptions {
  uint16_t endSymbol = 0;
  CdctLinks links = CdctLinks::Relative;
  bool chains = true;
  unsigned alignment = 0;        // S: states start at multiples of 2^S bits
  unsigned relativeLimit = 8;    // R
  bool wideTrees = false;        // 16-bit tree entries even when 8 would do
  unsigned minLeafWidth = 0;     // leaves at least this wide (0: as narrow as fits)
  bool wideFirstCounts = false;  // u32 first-node counts even when u16 would do
};

// A Huffman decoder's two sections ("HUTR", "HULE") for the given value
// frequencies; codes[i] is the bit string (root first) of values[i].
struct CdctHuffman {
  std::vector<uint32_t> values;
  std::vector<std::string> codes;  // '1'/'0' per bit
  CdctBytes tree;
  CdctBytes leaves;
};
CdctHuffman BuildCdctHuffman(const std::vector<std::pair<uint32_t, uint64_t>> &frequencies, bool wide,
                             unsigned minLeafWidth);

// What a built automaton holds, for tests that must reach each encoding.
struct CdctFsmStats {
  size_t states = 0;  // stored states
  size_t chains = 0;
  size_t relativeLinks = 0;  // of value 1
  size_t relativeFar = 0;    // of value 2 and more
  size_t absoluteLinks = 0;
  size_t explicitLinks = 0;
  size_t relativeFirst = 0;  // first-node links counted from the start state
};

// The automaton's sections over `sequences` (each without the end symbol;
// duplicates are dropped). Throws std::invalid_argument when a sequence
// holds the end symbol.
std::vector<CdctSection> BuildCdctFsm(const std::vector<std::vector<uint16_t>> &sequences,
                                      const CdctFsmOptions &options, CdctFsmStats *stats = nullptr);

// The sequences in rank order (what the automaton's ranks count).
std::vector<std::vector<uint16_t>> CdctRankOrder(std::vector<std::vector<uint16_t>> sequences,
                                                 uint16_t endSymbol);

// A compiled dictionary: keys (UTF-16) and their values (bytes; several
// transcriptions joined by the separator byte).
struct CdctEntry {
  std::u16string key;
  std::string value;
};

struct CdctDictOptions {
  CdctFsmOptions keys;        // its end symbol is the key end code
  CdctFsmOptions values;      // its end symbol is set above the value symbols
  unsigned addressWidth = 0;  // W; 0: as narrow as the value ranks allow
  uint16_t separator = '\t';
  std::string name = "eng";
  uint16_t type = 1;
};

// The dictionary's sections; throws std::invalid_argument on an empty or
// repeated key or an empty value.
std::vector<CdctSection> BuildCdctDictionarySections(const std::vector<CdctEntry> &entries,
                                                     const CdctDictOptions &options);
// The whole block stream (type 0x17271BC2).
CdctBytes BuildCdctDictionary(const std::vector<CdctEntry> &entries, const CdctDictOptions &options);

// Source text: one key a line, then its transcriptions, separated by tabs;
// lines "#!name xyz" and "#!type N" set the name and the transcription type;
// other lines starting with '#' and blank lines are skipped. Keys are UTF-8.
// Throws std::runtime_error naming the line of a malformed entry.
std::vector<CdctEntry> ParseCdctSource(const std::string &text, CdctDictOptions *options);

}  // namespace kxtools

#endif
