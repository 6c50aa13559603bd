// Compiler of system dictionaries: turns named lists of (key, entry text)
// pairs and raw data blocks into one dictionary file with its directory,
// sub-dictionary header blocks, Huffman-coded tries, compressed entry areas
// and entry-address tables, as the engine's dictionary reader reads them.
#ifndef KX_TOOLS_DCTCOMPILE_H
#define KX_TOOLS_DCTCOMPILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

// How one sub-dictionary is laid out. Zero widths mean "as narrow as the
// data allows".
struct DctOptions {
  uint8_t separator = '|';      // field separator reported to callers
  unsigned addressShift = 3;    // link values are node bit addresses >> shift
  unsigned alignMask = 0;       // a node ends where (bit position & mask) == 0
  unsigned inlineLimit = 1;     // link values 1..limit mean "the child follows"
  unsigned inlineEvery = 3;     // every n-th far link is written inline (0: never)
  unsigned minChain = 2;        // shorter runs of single branches stay branch nodes
  unsigned maxChain = 64;       // longest run of one chain node
  unsigned chainThreshold = 0;  // at least the widest branch node
  unsigned countWidth = 0;      // above 16 the counts are bit-packed
  unsigned linkWidth = 0;
  unsigned addrWidth = 0;       // entry-address width
  unsigned maxShareCodes = 16;  // 0: no prefix sharing between entries (at most 40)
  unsigned maxCompounds = 64;   // 0: no compound codes
};

struct DctEntry {
  std::string key;
  std::string text;
};

// A directory item: a sub-dictionary (a key given again adds a further
// entry, stored under key + 0x17 + its number) or a raw data block.
struct DctItem {
  std::string name;
  bool isData = false;
  std::string data;
  std::vector<DctEntry> entries;
  DctOptions options;
};

// Where a sub-dictionary landed and what its trie and entries hold, for
// tests that check coverage or alter the bytes.
struct DctStats {
  std::string name;
  uint32_t offset = 0, headerSize = 0, trieStart = 0, entryStart = 0, addrStart = 0;
  uint32_t trieSize = 0, entrySize = 0, addrSize = 0;
  size_t keys = 0, texts = 0;
  size_t branchNodes = 0, chainNodes = 0, chainsEndingWord = 0;
  size_t followLinks = 0, directLinks = 0, inlineLinks = 0;
  size_t sharedTexts = 0, nestedShares = 0, compounds = 0;
  unsigned linkWidth = 0, countWidth = 0, addrWidth = 0;
};

// Source text:
//   # comment                 (blank lines are ignored as well)
//   [name]                    starts a sub-dictionary
//   [=name]                   starts a raw data block; each later line adds its bytes
//   %option value             separator, shift, align, limit, inline, minchain, maxchain,
//                             threshold, countwidth, linkwidth, addrwidth, shares,
//                             compounds
//   key<TAB>text              one entry
// Keys, texts, data lines and the separator value take the escapes \t \n
// \\ \s (a blank) and \xHH.
bool ParseDctSource(const std::string &source, std::vector<DctItem> *items, std::string *error);

// Builds the file. False with *error set when the items cannot be stored
// (empty key or text, too many key bytes, no free byte for the terminator,
// a duplicate key, widths too small, ...).
bool CompileDct(const std::vector<DctItem> &items, std::string *image, std::string *error,
                std::vector<DctStats> *stats = nullptr);

bool CompileDctSource(const std::string &source, std::string *image, std::string *error,
                      std::vector<DctStats> *stats = nullptr);

}  // namespace kxtools

#endif
