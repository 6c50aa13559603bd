// Builder of PHMP phoneme-map files: information pairs (LINF, VINF), the
// 8-bit maps W&Z+ -> TTS phonemes or example texts, and the 16-bit IPA and
// SAPI5 maps, written as a RIFF form "PHMP" in chunk order; and a compiler
// of the text source the demo and the tests keep them in.
#ifndef KX_TOOLS_PHMP_BUILDER_H
#define KX_TOOLS_PHMP_BUILDER_H

#include <string>
#include <utility>
#include <vector>

namespace kxtools {

using PhmpPairs = std::vector<std::pair<std::string, std::string>>;
using PhmpWidePairs = std::vector<std::pair<std::u16string, std::u16string>>;

// One first-level chunk, in file order.
struct PhmpChunk {
  enum class Kind { kInfo, kMap, kWideMap, kRaw };
  std::string id;  // four characters
  Kind kind = Kind::kRaw;
  PhmpPairs pairs;      // information pairs, or 8-bit map entries
  PhmpWidePairs wide;   // 16-bit map entries
  bool reverse = true;  // maps: write the reverse table
  std::string raw;      // kRaw: the chunk data
};

// What a chunk id holds: LINF and VINF information pairs; LANG SLAN VOIC
// SVOI 8-bit TTS maps; LEXA SLEX VEXA SVEX 8-bit sample maps; "IPA " and
// SAPI 16-bit maps. Other ids are not PHMP chunks.
enum class PhmpIdKind { kUnknown, kInfo, kTtsMap, kSampleMap, kWideMap };
PhmpIdKind PhmpKindOf(const std::string &id);

class PhmpBuilder {
 public:
  // `version`: the form's version text (the engine reads at most 6.3.2).
  explicit PhmpBuilder(std::string version = "6.3.2") : version_(std::move(version)) {}

  PhmpBuilder &Info(const std::string &id, const PhmpPairs &pairs);
  PhmpBuilder &Map(const std::string &id, const PhmpPairs &entries, bool reverse = true);
  PhmpBuilder &WideMap(const std::string &id, const PhmpWidePairs &entries, bool reverse = true);
  // Any chunk with the given data, for files a reader should refuse.
  PhmpBuilder &Raw(const std::string &id, const std::string &data);

  const std::vector<PhmpChunk> &Chunks() const { return chunks_; }
  std::vector<PhmpChunk> &Chunks() { return chunks_; }
  void SetVersion(const std::string &version) { version_ = version; }

  // The file. Throws std::length_error when a map cannot be stored (more
  // than 65535 entries or fields wider than 65535 characters).
  std::string Build() const;

 private:
  std::string version_;
  std::vector<PhmpChunk> chunks_;
};

// A TTS value: its phonemes, optionally '|' and one share per phoneme
// separated by ':' (decimal, at most 255). True when the value has no '|',
// or exactly one share per phoneme.
bool CheckPhmpShares(const std::string &value, std::string *error);

// UTF-8 to UTF-16 (surrogate pairs above U+FFFF); false for invalid UTF-8.
bool PhmpUtf8ToUtf16(const std::string &in, std::u16string *out);

// Source text, one item a line:
//   # comment                  (blank lines are ignored as well)
//   version TEXT               the form's version, before the first chunk
//   [ID]                       starts a chunk; "IPA" stands for "IPA "
//   [ID noreverse]             a map without its reverse table
//   KEY VALUE                  an information pair or a map entry: the key
//                              up to the first blank, the value after the
//                              blanks that follow (possibly empty)
// Keys and values take the escapes \\ \t \n \s (a blank) and \xHH (a key
// that begins with '#' is written \x23...); the texts of the 16-bit maps
// are UTF-8. TTS map values must pass
// CheckPhmpShares; a key given twice in one map is an error.
bool ParsePhmpSource(const std::string &source, PhmpBuilder *builder, std::string *error);
bool CompilePhmpSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
