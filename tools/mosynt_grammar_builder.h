// Builder of the morpho-syntax grammar forms for tests, fuzz seeds and
// benchmarks: the word grammar "WGRM" (start and final state, labelled and
// epsilon transitions hashed into buckets) and the sentence grammar "SGRM"
// (rules chained by last and first daughter, feature lists, empty rules, the
// follower relation), with hooks for the malformed files a test wants.
#ifndef KX_TOOLS_MOSYNT_GRAMMAR_BUILDER_H
#define KX_TOOLS_MOSYNT_GRAMMAR_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// {from, to, label, cost}; for an epsilon transition the label is written
// but not read.
struct WGramTransition {
  int32_t from = 0, to = 0, label = 0, cost = 0;
};

struct WGramSpec {
  int32_t start = 0, final = 0;
  std::vector<WGramTransition> transitions, epsilons;
  int32_t transBuckets = 3, epsBuckets = 3;
  // The form's first chunk id ("NFAG" for a grammar).
  std::string firstChunk = "NFAG";
  // When not empty, written as the bucket starts of the labelled table.
  std::vector<int32_t> transStarts;
};
std::string BuildWGramFile(const WGramSpec &spec);

// A rule; empty feature vectors are written as "no list" (-1).
struct SGramRule {
  int32_t head = 0, first = 0, second = 0;
  int32_t cost = 0;
  int32_t invisible = 0;  // non-zero: the rule makes no node of its own
  std::vector<int16_t> headFeats, firstFeats, secondFeats;
};

SGramRule MakeRule(int32_t head, int32_t first, int32_t second = 0, int32_t cost = 0, int32_t invisible = 0);

struct SGramSpec {
  int32_t startCons = 0;
  std::vector<SGramRule> rules;       // numbered from 1; rule 0 ends every chain
  std::vector<SGramRule> emptyRules;  // a mother with no daughters (first, second unused)
  bool emptyTable = false;            // write "GRER" data even without empty rules
  int32_t lastBuckets = 5, firstBuckets = 5;
  // (y, the constituents x that may follow y).
  std::vector<std::pair<int32_t, std::vector<int32_t>>> followers;
  int32_t followBuckets = 3, pairBuckets = 3;
  // Hooks: "GRDS" words overwritten (index, value), integers of the rule
  // table overwritten (index, value), raw "GRDS" data, one chunk id renamed.
  std::vector<std::pair<int, int32_t>> grdsPatch, rulePatch;
  std::string rawGrds;
  bool useRawGrds = false;
  std::pair<std::string, std::string> rename;
};
std::string BuildSGramFile(const SGramSpec &spec);

}  // namespace kxtools

#endif
