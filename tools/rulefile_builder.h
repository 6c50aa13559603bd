// Builder of the tagging and phrasing rule files ("PANP" statistical POS
// forms and their kin): settings, the "STRS", "REST" and "REGX" string
// tables (patterns compiled with the engine's libpcre3), contexts, rules,
// lists of tagged rules ("MRTG", "RTAG", ...) and the "LISP" list.
//
// Text source, one directive a line ('#' starts a comment line):
//   form PANP                 form type (default PANP)
//   version 6.3.2             data version (default 6.3.2)
//   cfig 1 2 3                the three "CFIG" values
//   defs ORT TOK TOKT POS PHR definition names, the first strings of "STRS"
//                             (this list is the default)
//   settings STSE             id of the settings chunk (default STSE)
//   set KEY VALUE             a setting; VALUE is the rest of the line, with
//                             the escapes \t \n \s \\ \xHH
//   lisp NN NNS ...           admissible tags, in this order
//   regex NAME PATTERN        a pattern (the rest of the line, compiled UTF-8)
//   rule LIST TAG | LEFT | CUR | RIGHT
//                             a tagged rule appended to list chunk LIST; each
//                             context is a blank-separated list of entries:
//                             DEF=NAME (the definition's string must match
//                             the pattern NAME), !DEF=NAME (negated),
//                             HASCOMMA, !HASCOMMA, MOVE2NEXT, ISLASTINPHR,
//                             ISFIRSTINPHR
//
// Compound rule files (form SCMP: settings chunk SSET, definitions ORT POS
// TOK unless "defs" says otherwise) add:
//   smap K V K V ...          one "SMAP" map of string pairs
//   crule LABEL [LEXICON]     starts a compound rule of "CRUL"; the lines
//                             below up to the next crule belong to it:
//   ctypes 1 0 2              its word types (one per word)
//   cword LEFT | CUR | RIGHT  a membership rule (word 0, 1, ... in order)
//   cextra LEFT | CUR | RIGHT an extra membership rule
//   cthird LEFT | CUR | RIGHT a rule of the third list
//   cfilter KEY [VALUE]       a filter; cpos and cprom add to the POS and
//                             prominence lists (VALUE "" when left out)
#ifndef KX_TOOLS_RULEFILE_BUILDER_H
#define KX_TOOLS_RULEFILE_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

struct RuleEntrySpec {
  uint16_t def = 0, regex = 0, flags = 0;
};
struct RuleSpec {
  std::vector<RuleEntrySpec> ctx[3];  // LEFT, CUR, RIGHT
};
struct TaggedRuleSpec {
  uint32_t tag = 0;
  RuleSpec rule;
};
struct CompoundRuleSpec {
  uint32_t label = 0, lexicon = 0;
  std::vector<uint16_t> types;
  std::vector<RuleSpec> member, extra, third;
  std::vector<std::pair<uint32_t, uint32_t>> filters, pos, prom;
};

// The raw contents, written as given (so that tests can break indices).
struct RuleFileSpec {
  std::string form = "PANP", version = "6.3.2";
  bool hasCfig = true;
  uint16_t cfig[3] = {0, 0, 0};
  std::string settingsChunk = "STSE";
  std::vector<std::pair<uint32_t, uint32_t>> settings;
  std::vector<std::string> strings;             // "STRS"
  std::vector<std::string> sources;             // "REST"
  std::vector<std::vector<uint8_t>> compiled;   // "REGX"
  std::vector<std::pair<std::string, std::vector<TaggedRuleSpec>>> lists;
  bool hasLisp = false;
  std::vector<uint32_t> lisp;
  std::vector<std::pair<std::string, std::string>> extraChunks;  // written last
  bool hasMaps = false;                                           // "SMAP"
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> maps;
  bool hasCompoundRules = false;  // "CRUL"
  std::vector<CompoundRuleSpec> compoundRules;
};

// A string table chunk's data: S, L, `lead` bytes, data, N, offsets;
// elements start at multiples of `align` inside the data.
std::string RuleStringTable(const std::vector<std::string> &elements, unsigned align = 1, uint32_t lead = 0);
std::string WriteRuleFile(const RuleFileSpec &spec);

// Incremental construction with interned strings and named patterns.
class RuleFileBuilder {
 public:
  RuleFileBuilder();
  uint32_t String(const std::string &text);
  // False with *error for a pattern libpcre3 refuses or a name used twice.
  bool Regex(const std::string &name, const std::string &pattern, std::string *error);
  void Setting(const std::string &key, const std::string &value);
  void ListOfPos(const std::vector<std::string> &tags);
  // "TAG | LEFT | CUR | RIGHT" appended to list chunk `list`.
  bool Rule(const std::string &list, const std::string &text, std::string *error);
  void Definitions(const std::vector<std::string> &names);
  // "LEFT | CUR | RIGHT" into *rule.
  bool Contexts(const std::string &text, RuleSpec *rule, std::string *error);
  // A compound rule; the Compound* calls below add to the last one.
  void CompoundRule(const std::string &label, const std::string &lexicon);
  // One compound directive (ctypes, cword, cextra, cthird, cfilter, cpos,
  // cprom) with the rest of its line.
  bool CompoundLine(const std::string &word, const std::string &rest, std::string *error);
  RuleFileSpec &Spec() { return spec_; }
  std::string Write() const { return WriteRuleFile(spec_); }

 private:
  bool Entry(const std::string &token, RuleEntrySpec *entry, std::string *error);
  RuleFileSpec spec_;
  std::vector<std::string> defs_;
  std::vector<std::string> regexNames_;
};

bool CompileRuleFileSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
