// Builder of the "ACPH" accent-phrasing forms for tests, fuzz seeds and
// benchmarks: feature lists, pattern nodes and their lists, children
// alternatives and prominence templates, instructions, rules (chained into
// buckets by their head constituent), constituent lists (function words,
// hierarchy), scenarios and domains with their rule-set entries, and the
// header; with hooks for the malformed layouts a test wants to show.
#ifndef KX_TOOLS_ACPH_BUILDER_H
#define KX_TOOLS_ACPH_BUILDER_H

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// A pattern node. `op`: bit 1 own edge, bit 2 other edges, bit 4 recursive.
struct AcphNode {
  int32_t negated = 0;
  int32_t op = 0;
  int32_t prominence = 0;
  int32_t type = 0;  // 0 any, 1 rule reference, 2 constituent, 3 property
  int32_t id = 0;    // rule atom id, constituent id or property code
  int32_t features = -1;  // pool index
};
inline AcphNode AcphCons(int32_t cons, int32_t op = 1, int32_t features = -1) {
  return AcphNode{0, op, 0, 2, cons, features};
}

struct AcphInstr {
  int32_t target = -1;  // pattern node
  int32_t type = 0, value = 0, range = 0, right = 0, syllable = 0;
};

struct AcphRule {
  int32_t id = 0;        // signed atom id
  int32_t head = -1;     // pattern node (type 2)
  int32_t parents = -1, left = -1, right = -1;
  int32_t children = -1;  // first alternative
  int32_t syllMin = 0, syllMax = 1000, wordMin = 0, wordMax = 1000, accMin = 0, accMax = 1000;
  int32_t instructions = -1;
  int32_t templates = -1;  // first alternative of the prominence templates
  int32_t priority = 0;
};

struct AcphSetEntry {
  int32_t subset = 0;
  int32_t id = 0;  // scenario id (domain entries) or rule id (scenario entries)
  int32_t cost = 0;
};

class AcphBuilder {
 public:
  int32_t type = 1;
  std::array<int32_t, 7> header{0, 1, -1, -1, -1, -1, 7};  // h6: rule buckets

  int32_t FeatList(const std::vector<int32_t> &values);
  int32_t Node(const AcphNode &node);
  // The nodes linked in order; returns the first (-1 for none).
  int32_t NodeList(const std::vector<AcphNode> &nodes);
  // Alternatives (operator, first node) linked in order; returns the first.
  int32_t Alternatives(const std::vector<std::pair<int32_t, std::vector<AcphNode>>> &alternatives);
  int32_t Instructions(const std::vector<AcphInstr> &instructions);
  // Rules are chained into the bucket of their head node's constituent in
  // the order they are added.
  int32_t Rule(const AcphRule &rule);
  // (constituent, features) entries linked in order; returns the first.
  int32_t ConsList(const std::vector<std::pair<int32_t, int32_t>> &entries);
  // Scenarios chain from h5, domains from h4, in the order added.
  int32_t Scenario(const std::string &name, int32_t id, const std::vector<AcphSetEntry> &rules);
  int32_t Domain(const std::string &name, int32_t id, const std::vector<AcphSetEntry> &scenarios);

  // Raw access for malformed layouts.
  std::vector<std::vector<int32_t>> featLists;
  std::vector<std::array<int32_t, 3>> consList;
  std::vector<std::array<int32_t, 7>> nodes;
  std::vector<std::array<int32_t, 3>> children;
  std::vector<std::array<int32_t, 7>> instructions;
  std::vector<std::array<int32_t, 16>> rules;
  std::vector<std::array<int32_t, 4>> ruleSets;
  std::vector<std::array<int32_t, 16>> scenarios;
  // When set, written instead of the computed buckets.
  std::vector<int32_t> buckets;
  bool computeBuckets = true;
  int32_t endMark = 0x499602D2;

  std::string Chunk() const;
  std::string File() const;

 private:
  int32_t Record(const std::string &name, int32_t id, const std::vector<AcphSetEntry> &entries, int32_t *chainHead);
  int32_t lastScenario_ = -1, lastDomain_ = -1;
};

// Sample bases for fuzz seeds and benchmarks: (name, chunk data) of a base
// with rules of every kind of pattern, children operator and instruction,
// scenarios and domains, and of a few damaged variants.
std::vector<std::pair<std::string, std::string>> AcphSampleChunks();
// The rich sample itself (constituent ids 1..11 as the tests' toy table).
AcphBuilder AcphSample();

// The form "ACPH", version 6.3.2, with one chunk of `data` under `chunkId`.
std::string BuildAcphFileFromChunk(const std::string &data, const std::string &chunkId = "ACPH");

}  // namespace kxtools

#endif
