// The PandP chunks of a "PANP" rule file, written beside the shared ones of
// rulefile_builder (settings, string tables, tagged rule lists "RTAG",
// "STAG", "TPOS"). Numbers are written as given, so tests can break them.
#ifndef KX_TOOLS_RULEFILE_BUILDER_PANDP_H
#define KX_TOOLS_RULEFILE_BUILDER_PANDP_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/rulefile_builder.h"

namespace kxtools {

// A two-part number: integer part, fraction digits.
struct TwoPart {
  uint16_t whole = 0, fraction = 0;
};
// An item of a typed map list: type 1 a regex entry and a target string,
// other types a source and a target string.
struct PandPMapItemSpec {
  uint16_t type = 0;
  RuleEntrySpec entry;
  uint32_t source = 0, target = 0;
};
struct PandPNumRuleSpec {
  RuleSpec rule;
  uint16_t op = 0;  // word weight rules only
  TwoPart value;
};
struct PandPTokenSetSpec {
  RuleSpec selection;
  std::vector<PandPNumRuleSpec> tokenRules, wordWeights;
};
struct PandPGroupSpec {
  uint32_t id = 0;
  TwoPart factor;
  uint16_t first = 0, end = 0;
};
struct PandPSyllRuleSpec {
  TwoPart key, value;
  uint16_t op = 0;
};

struct PandPSpec {
  bool hasDefm = true;
  std::vector<uint32_t> wordDefs;                          // name string indices
  std::vector<std::pair<uint32_t, uint32_t>> mappingDefs;  // key, name
  uint16_t defmTotal = 0xFFFF;  // written count; 0xFFFF: the real one
  std::vector<std::pair<uint32_t, TwoPart>> paud, nums;
  bool hasNums = true;
  std::vector<PandPMapItemSpec> tdef, cmpd;
  bool hasMsdf = false;
  uint16_t msFlag = 0;
  std::vector<PandPMapItemSpec> ms[3];  // node, basicDef, node-to-PHR rules
  std::vector<PandPNumRuleSpec> genr;
  bool hasTokr = false;
  uint16_t tokenEndWordWeight = 0;
  std::vector<PandPTokenSetSpec> tokr;
  bool hasPwgt = false;
  std::vector<PandPGroupSpec> groups;
  std::vector<PandPNumRuleSpec> weightRules;
  TwoPart posFactor, syllFactor;
  std::vector<std::pair<RuleEntrySpec, TwoPart>> posWeights;
  std::vector<PandPSyllRuleSpec> syllWeights;
  bool hasProm = false;
  std::vector<uint32_t> promPos;
  std::vector<RuleSpec> promRules;
  std::vector<std::pair<uint32_t, std::vector<RuleSpec>>> phraseTypes;
  bool hasPhrt = false;
};

// The chunks of `spec`, each as {id, data}, in the order listed above.
std::vector<std::pair<std::string, std::string>> PandPChunks(const PandPSpec &spec);

// A builder set up for a loadable PandP file: word definitions ORT POS TOK
// TOKT PHR (in that order, the first strings of "STRS"), the two compound
// settings (feature "[0-9]", start tag "S") and the seven thresholds and
// factors of "NUMS" (1.5, 2, 3, 0.5, 1, 1, 2).
struct PandPFile {
  // `mappings`: the mapping definitions as {NLU key, trace name}; their
  // names follow the word definitions among the first strings.
  explicit PandPFile(const std::vector<std::pair<std::string, std::string>> &mappings = {});
  RuleFileBuilder builder;
  PandPSpec pandp;
  // The index of definition `name` among the word and mapping definitions.
  uint16_t Def(const std::string &name) const;
  // "DEF=PATTERN ..." contexts through the builder; fails the test caller
  // by returning false.
  bool Rule(const std::string &text, RuleSpec *rule, std::string *error);
  std::string Write();

 private:
  std::vector<std::string> defs_;
};

// A PandP rule-file source ("form PANP" first), one directive a line:
//   regex NAME PATTERN        a named pattern
//   set KEY VALUE             a setting
//   rule LIST TAG | L | C | R a tagged rule of list RTAG, STAG or TPOS
//   paud DOMAIN PAUSE         a pausing definition and its default pause
//   nums NAME VALUE           one of the seven thresholds and factors
//   genr VALUE | CUR | RIGHT  a general rule (boundary weight VALUE)
//   posw VALUE DEF=NAME       a POS weight rule; posfactor, syllfactor VALUE
//   prom TAG ...              the accentable parts of speech
//   phrt NAME [| CUR | ...]   a phrase type (without a rule it always fits)
// Numbers are decimal ("1.5").
bool CompilePandPSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
