// Builder of the token normaliser's TOKN data: the RIFF form "TOKN" with its
// options, data blocks, rule tables (patterns compiled with pcre_compile),
// function trees, domain sets and remap tables; the bytes of each piece on
// its own, so that tests can write broken files; and a compiler of the text
// source the demo and the tests keep them in.
#ifndef KX_TOOLS_TOKN_BUILDER_H
#define KX_TOOLS_TOKN_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

// A function-tree node. Kinds: 0 none, 1 _STRING_TTS, 2 _MATCH, 3 DEPES
// module, 4 LessThan, 5 GreaterThan, 6 EqualTo, 7 IsToken, 8 AND, 9 OR,
// 10 NOTNULL, 11 IsExactToken; others are written as given.
struct ToknNode {
  uint16_t kind = 0;
  std::string module;    // written for kind 3 only
  std::string argument;  // empty: argument length 0
  uint16_t value = 0;
  std::vector<ToknNode> children;
  int childCountField = -1;  // -1: the number of children; else this u16 (children still written)
};

struct ToknPattern {
  std::string name;  // for the source's rules; not written
  std::string regex;
  // PCRE_UTF8 and PCRE_NO_AUTO_POSSESS: a repeat before a callout must
  // give back one character at a time, so the callout sees every candidate.
  int options = 0x800 | 0x20000;
  int16_t submatches = 0;
  uint16_t trigger = 0;
  std::string compiled;  // these bytes instead of compiling the regex
  int64_t offset = -1;   // this pool offset instead of the one given
};

struct ToknRule {
  std::string token;
  uint16_t pattern = 0;
  bool hasCheck = false;
  ToknNode check;
  bool hasExpansion = false;
  ToknNode expansion;
  int64_t tokenOffset = -1;  // this token-name offset instead of the one given
};

struct ToknRuleTable {
  std::string name;
  std::vector<ToknRule> rules;
  std::vector<ToknPattern> patterns;
  std::string skipped;  // the skipped area's bytes (padding follows)
};

// A rule-list element: rule-table name index and rule index.
using ToknElement = std::pair<uint16_t, uint16_t>;

struct ToknDomain {
  std::string marker, tag;  // text: marker, NUL, tag
  bool remappedToNormal = false;
  bool isDefault = false;
  bool hasRuleList = false;
  uint16_t ruleList = 0;
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  int64_t markerOffset = -1, tagOffset = -1;  // overrides of the offsets into the text
};

struct ToknDomainSet {
  std::string name;
  uint16_t type = 0;
  std::vector<std::string> tables;
  std::vector<ToknDomain> domains;
  std::vector<std::vector<ToknElement>> ruleLists;
};

struct ToknRemapEntry {
  std::string marker;
  uint16_t domain = 0, block = 0;
  std::vector<std::string> aliases;
};

struct ToknRemap {
  uint16_t kind = 0;  // any other kind is written as the kind alone
  std::vector<ToknRemapEntry> entries;
};

// Block types: 0 TDAT, 1 DDAT, 2 TDAT DDAT, 3 REMP TDAT, 4 REMP DDAT,
// 5 REMP TDAT DDAT, 6 and above nothing.
struct ToknBlock {
  uint16_t type = 0;
  ToknRemap remap;
  ToknRuleTable rules;
  ToknDomainSet domains;
};

struct ToknFile {
  std::string version = "6.3.2";
  bool hasOptions = false;
  std::vector<uint16_t> options;  // CFIG values: wide pattern offsets, compact domains
  std::vector<ToknBlock> blocks;
  bool Wide() const { return hasOptions && !options.empty() && options[0] == 1; }
  bool Compact() const { return hasOptions && options.size() > 1 && options[1] == 1; }
};

// ---- Pieces ----
// Each throws std::invalid_argument for what the format cannot hold (a
// regex that does not compile, a string over 65535 bytes, a value that does
// not fit its field).

std::string ToknU16(uint32_t value);
std::string ToknU32(uint32_t value);
// u16 length, the text, a NUL.
std::string ToknCountedString(const std::string &text);
std::string ToknTreeBytes(const ToknNode &node);
std::string ToknRempBytes(const ToknRemap &remap);
// `dataStart` is where the chunk's data lies in the file: the skipped area
// is padded so that the pattern pool starts on a multiple of 8 there, and
// every pattern starts on a multiple of 8 of the pool.
std::string ToknTdatBytes(const ToknRuleTable &table, bool wide, size_t dataStart = 0);
std::string ToknDdatBytes(const ToknDomainSet &set, bool compact);

// A chunk of the form: its bytes, or a maker that gets the file offset of
// the chunk's data.
struct ToknChunk {
  std::string id;
  std::string data;
  std::function<std::string(size_t)> make;
};

// The chunks of the file in order: "CFIG" (with options), "FILE", then per
// block "HEAD" and its tables.
std::vector<ToknChunk> ToknChunks(const ToknFile &file);
// The form "TOKN" with the version list and these chunks.
std::string ToknForm(const std::vector<ToknChunk> &chunks, const std::string &version = "6.3.2");
std::string BuildTokn(const ToknFile &file);

// ---- Source text ----
// One item a line; blank lines and lines starting with # are ignored;
// fields are split at blanks and take the escapes of source_text.h.
//   version TEXT                 the form's version
//   options N...                 the CFIG chunk with these values
//   block TYPE                   a new block
//   remap KIND                   the block's remap kind
//   alias MARKER DOMAIN BLOCK ALIAS...   a remap entry
//   rules NAME                   the block's rule-table name
//   pattern NAME TRIGGER SUBMATCHES REGEX   a pattern; TRIGGER by number or
//                                name (NOTDEFINED, PUNCT, DIGIT, ALPHA,
//                                ALPHANUM, ALPHAORPUNCT, DIGITORPUNCT); the
//                                regex is the rest of the line
//   rule TOKEN PATTERN           a rule; PATTERN by name or index
//   check TREE / expand TREE     the last rule's trees
//   domains NAME TYPE            the block's domain-set name and type
//   table NAME                   a rule-table name of the set
//   domain MARKER TAG [default] [normal] [list N] [pairs A:B...]
//   list TABLE:RULE...           a rule list: the table by name or index
//                                into the set's tables, the rule by index or
//                                by the token name of a rule of that table
// A TREE is (KIND [value=N] [arg=TEXT] [module=NAME] [children=N] CHILD...)
// with KIND by number or name (none, _STRING_TTS, _MATCH, DEPES, LessThan,
// GreaterThan, EqualTo, IsToken, AND, OR, NOTNULL, IsExactToken).
bool ParseToknSource(const std::string &source, ToknFile *file, std::string *error);
bool CompileToknSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
