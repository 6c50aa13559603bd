// A small sentence grammar and its expansion: the text the demo speech
// voice's recording is spoken from. Rules "NAME = alternative | ...",
// continued on lines that begin with "|"; '#' starts a comment line; names
// in capitals are rules, other words are literal. Expansion is random with
// a fixed seed of its own (the same sentences on every machine).
#ifndef KX_TOOLS_SENTENCE_GRAMMAR_H
#define KX_TOOLS_SENTENCE_GRAMMAR_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kxtools {

struct SentenceGrammar {
  // Rule name -> alternatives, each a list of symbols.
  std::map<std::string, std::vector<std::vector<std::string>>> rules;
};

// False with *error (naming the line) for a malformed rule, a rule given
// twice, an empty alternative, a rule name used but not defined, or no
// "SENTENCE" rule.
bool ParseSentenceGrammar(const std::string &text, SentenceGrammar *grammar, std::string *error);

// `count` different sentences from "SENTENCE", each at most `maxWords`
// words (longer expansions and repeats are drawn again, at most 50 times
// as often as asked), written as text: words joined by blanks,
// punctuation attached to the word before it, the first letter in
// capitals, "a" before a vowel letter made "an". Expansion deeper than 32
// rules is dropped and drawn again.
std::vector<std::string> MakeSentences(const SentenceGrammar &grammar, size_t count, uint32_t seed,
                                       size_t maxWords = 16);

}  // namespace kxtools

#endif
