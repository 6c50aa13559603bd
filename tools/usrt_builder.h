// Builder of RETTT rule sets in their binary form "USRT": LANG, TYPE and
// RULE chunks with expressions compiled at build time, from a rule list or
// from the rule set's text form.
#ifndef KX_TOOLS_USRT_BUILDER_H
#define KX_TOOLS_USRT_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct UsrtRule {
  std::string expression;
  int options = 0;          // PCRE options; PCRE_UTF8 is always added
  std::string translation;  // as written, backslashes included
};

struct UsrtRuleSet {
  std::string language;  // no LANG chunk when empty
  std::string type;      // no TYPE chunk when empty
  std::vector<UsrtRule> rules;
};

// One RULE record: u16 block size, u16 0, the block, the translation with
// its NUL, zero padding to a multiple of 4 bytes.
std::string UsrtRecord(const std::vector<uint8_t> &compiled, const std::string &translation);

// The form "USRT" (version 6.3.2): LANG, TYPE, then one RULE chunk holding
// every rule. Empty when an expression does not compile, with *error set.
std::vector<uint8_t> BuildUsrt(const UsrtRuleSet &set, std::string *error = nullptr);

// Reads the text form as the engine does: the language, type and rules of
// the "[header]" and "[data]" sections (the type lower-cased). A line the
// engine would refuse fails the reading, with *error naming its line;
// warnings (unknown option letters, text after a translation) are dropped.
bool ParseRetttText(const std::string &text, UsrtRuleSet *set, std::string *error = nullptr);

// Text form in, USRT form out (the command line's compiler).
bool CompileRetttSource(const std::string &source, std::string *image, std::string *error);

}  // namespace kxtools

#endif
