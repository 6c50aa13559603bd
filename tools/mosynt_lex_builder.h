// Builder of the morpho-syntax lexicon files for tests, fuzz seeds and
// benchmarks: a key tree from (key, constituent, cost, value) items, the
// entry records around it and the RIFF form, with hooks for the faults a
// test wants to show (wrong end marks, another first chunk, raw trees).
#ifndef KX_TOOLS_MOSYNT_LEX_BUILDER_H
#define KX_TOOLS_MOSYNT_LEX_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct LexItem {
  std::string key;
  uint32_t constituent = 1;  // non-zero
  uint32_t cost = 1;         // a node stores costs when one of its items has a cost other than 1
  std::string value;
};

// The key-tree data: byte 0 unused, the root at 1, labels of up to three
// bytes, children in ascending order of their first byte (unsigned), the
// items of one key in the given order. Links are minimal varints.
std::string BuildLexTree(const std::vector<LexItem> &items, bool backLinks = true);

// One entry record of the file.
struct LexFileEntry {
  std::string tree;
  uint32_t compressed = 1;
  uint32_t backLinks = 1;
  uint32_t endMark = 1234567890;
  // When not 0, written as the data size instead of the tree's size (the
  // data area still follows the tree's size).
  uint32_t sizeOverride = 0;
};

// The file of a lexicon kind (0..7): a RIFF form typed with the kind's chunk
// id, version 6.3.2, whose first chunk (`chunkId`, by default the kind's)
// holds `kindField` (by default the kind) and the entries.
std::string BuildLexFile(unsigned kind, const std::vector<LexFileEntry> &entries, const std::string &chunkId = "",
                         int kindField = -1);
// A file of one entry over BuildLexTree(items).
std::string BuildLexFile(unsigned kind, const std::vector<LexItem> &items, bool backLinks = true);

// The chunk id and broker base name of a kind.
std::string LexChunkId(unsigned kind);
std::string LexBaseName(unsigned kind);

// The five symbol tables from names: `phones`, `constituents`, `atoms` and
// `graphemes` get ids 1, 2, ... in order (name -> id and ":" id -> name);
// `properties` are (key, value) pairs of the property table. Returns the
// files by kind 3..7.
struct SymbolTables {
  std::vector<std::string> phones, constituents, atoms, graphemes;
  std::vector<std::pair<std::string, std::string>> properties;
};
std::vector<std::string> BuildSymbolTableFiles(const SymbolTables &tables);

}  // namespace kxtools

#endif
