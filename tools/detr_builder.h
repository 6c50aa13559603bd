// Builder of decision-tree data: the tree buffer (graphemes, phonemes,
// pseudo-phonemes, questions, nodes laid out in pre-order, leaves, default
// parameters and grapheme fall-backs), the RIFF form "DETR" that holds one
// buffer per chunk behind its list of text-normalisation tags, and a
// compiler of the text source the demo and the tests keep trees in.
#ifndef KX_TOOLS_DETR_BUILDER_H
#define KX_TOOLS_DETR_BUILDER_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// Question types of the buffer.
enum class DtQuestionType : uint8_t { kPP = 1, kWB = 2, kGP = 3, kTG = 4, kSG = 5, kSP = 6, kPPBin = 7, kGPBin = 8 };

struct DtQuestion {
  DtQuestionType type;
  int8_t offset = 0;
  std::vector<uint16_t> values;  // grapheme ids or pseudo-phoneme offsets
  static DtQuestion TG(uint8_t g) { return {DtQuestionType::kTG, 0, {g}}; }
  static DtQuestion SG(int8_t o, uint8_t g) { return {DtQuestionType::kSG, o, {g}}; }
  static DtQuestion GP(int8_t o, std::vector<uint16_t> gs, bool bin = false) {
    return {bin ? DtQuestionType::kGPBin : DtQuestionType::kGP, o, std::move(gs)};
  }
  static DtQuestion SP(int8_t o, uint16_t pp) { return {DtQuestionType::kSP, o, {pp}}; }
  static DtQuestion PP(int8_t o, std::vector<uint16_t> pps, bool bin = false) {
    return {bin ? DtQuestionType::kPPBin : DtQuestionType::kPP, o, std::move(pps)};
  }
  static DtQuestion WB(int8_t o) { return {DtQuestionType::kWB, o, {}}; }
  std::string Bytes() const;
};

struct DtCandidate {
  uint8_t score;
  uint16_t pseudoPhoneme;  // 0: no phoneme
};

// Names of the default-parameter words, in order.
extern const std::array<const char *, 11> kDtParamNames;

// Offsets of the blocks in a built buffer.
struct DtLayout {
  uint32_t params, nodes, leafs, graphemes, pseudoPhonemes, phonemes, questions, fallback;
};

// One tree buffer. Nodes are handles into the builder; the tree is given
// by its root and laid out in pre-order (a question, the subtree of its
// false answer, then that of its true answer). Throws
// std::invalid_argument for what the format cannot hold.
class DtTreeBuilder {
 public:
  DtTreeBuilder();

  // Graphemes in id order (bytes in the depes code page).
  uint8_t Grapheme(const std::string &bytes);
  // A pseudo-phoneme of these phonemes (added to the phoneme strings as
  // needed); the same list gives the same offset. The offset 1 stands for
  // an empty pseudo-phoneme, the one a fall-back leaf names.
  uint16_t PseudoPhoneme(const std::vector<std::string> &phonemes);
  static constexpr uint16_t kFallbackPseudoPhoneme = 1;

  int Leaf(const std::vector<DtCandidate> &candidates);
  // A leaf whose first entry carries the no-candidate flag (entry given, or score 0 without phoneme).
  int NoCandidateLeaf(const std::vector<DtCandidate> &candidates = {{0, 0}});
  // A leaf of one entry with the fall-back pseudo-phoneme.
  int FallbackLeaf(uint8_t score = 0) { return Leaf({{score, kFallbackPseudoPhoneme}}); }
  int Ask(const DtQuestion &question, int yes, int no);

  void SetRoot(int node) { root_ = node; }
  std::array<uint32_t, 11> params{0, 0, 0, 0, 0, 0, 6, 0, 0, 1000, 0};
  std::vector<std::pair<uint8_t, uint8_t>> fallbacks;  // written in this order
  uint32_t version = 4;
  uint32_t buildId = 21586;

  std::string Build(DtLayout *layout = nullptr) const;

 private:
  struct Node {
    bool leaf;
    std::vector<DtCandidate> candidates;
    bool noCandidate = false;
    DtQuestion question{DtQuestionType::kWB, 0, {}};
    int yes = -1, no = -1;
  };
  std::vector<std::string> graphemes_;
  std::vector<std::string> phonemes_;
  std::vector<std::vector<std::string>> pseudo_;
  std::vector<uint16_t> pseudoOffsets_;
  uint16_t pseudoEnd_ = 2;  // offsets 0 (unused) and 1 (empty) come first
  std::vector<Node> nodes_;
  int root_ = -1;
};

// The data of one chunk: the NUL-terminated names, NUL fill up to a
// multiple of 4 from the chunk start, then the buffer.
std::string DetrChunkData(const std::string &names, const std::string &buffer);

class DetrForm {
 public:
  explicit DetrForm(std::string version = "6.3.2") : version_(std::move(version)) {}
  DetrForm &Tree(const std::string &names, const std::string &buffer, const std::string &id = "DTRE");
  // Any chunk data as it stands.
  DetrForm &Raw(const std::string &id, const std::string &data);
  std::string Build() const;

 private:
  struct Chunk {
    std::string id, data;
  };
  std::string version_;
  std::vector<Chunk> chunks_;
};

// Source text, one item a line (blank lines and "#" comments ignored;
// fields split at blanks take the escapes of source_text.h):
//   version TEXT                   the form's version, before the first tree
//   [tree NAMES]                   starts a tree for the comma-separated tags
//   graphemes G ...                graphemes in id order (UTF-8, stored in the depes code page)
//   pseudo NAME PHONEME ...        a pseudo-phoneme; "-" names none, "fallback" the fall-back one
//   param NAME VALUE               a default-parameter word (kDtParamNames)
//   fallback G F                   grapheme G falls back to grapheme F
//   if QUESTION                    a question node: the lines after it up to
//   else [if QUESTION | leaf ...]  "else" are the true answer's subtree, after
//                                  it the false answer's
//   leaf SCORE NAME [, SCORE NAME ...]   a leaf; also "leaf nocandidate", "leaf fallback"
// Questions: "tg G", "sg OFFSET G", "gp OFFSET G ...", "gpbin OFFSET G ...",
// "sp OFFSET NAME", "pp OFFSET NAME ...", "ppbin OFFSET NAME ...", "wb OFFSET".
bool ParseDetrSource(const std::string &source, DetrForm *form, std::string *error);
bool CompileDetrSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
