// The sentence grammar of the demo speech voice's recording.
#include "tools/sentence_grammar.h"

#include <cctype>
#include <set>
#include <sstream>

namespace kxtools {

namespace {

// Reads a grammar of named rules and draws random, distinct sentences from it.
// ParseSentenceGrammar splits the text into rules and checks that the names they use exist;
// MakeSentences relies on those checks when Expand walks from SENTENCE down to literal words. Each
// draw then goes through spelling, a length limit and a test for repeats before it is kept. One
// Random runs through all draws of a call, so a sentence depends on the draws before it.
bool IsRuleName(const std::string &s) {
  if (s.empty() || !std::isupper(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  // A single capital stays a literal word, so "I" can stand in a sentence; "S" alone is a rule
  // name.
  return s.size() > 1 || s == "S";
}

bool IsPunctuation(const std::string &s) { return s == "." || s == "," || s == "?" || s == "!" || s == ";"; }

// A small generator of its own: the same numbers from the same seed
// wherever the tool runs.
struct Random {
  uint64_t state;
  uint32_t Next(uint32_t bound) {
    // The state wraps modulo 2^64. The result comes from the high bits, as the low bits of such a
    // generator repeat after short periods. `bound` must not be 0; parsed rules have at least one
    // alternative.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % bound);
  }
};

// Picks one alternative and expands its symbols left to right, depth first. On false, `out` keeps
// the words gathered so far, so the caller must drop it. The depth limit ends rules that keep
// choosing themselves.
bool Expand(const SentenceGrammar &g, const std::string &name, Random &r, int depth, std::vector<std::string> *out) {
  if (depth > 32) return false;
  const auto &alternatives = g.rules.at(name);
  for (const std::string &s : alternatives[r.Next(static_cast<uint32_t>(alternatives.size()))]) {
    if (g.rules.count(s) != 0) {
      if (!Expand(g, s, r, depth + 1, out)) return false;
    } else {
      out->push_back(s);
    }
  }
  return true;
}

}  // namespace

bool ParseSentenceGrammar(const std::string &text, SentenceGrammar *grammar, std::string *error) {
  grammar->rules.clear();
  std::istringstream in(text);
  std::string line, current;
  // Names are checked after the last line, so a rule may use one defined further down.
  std::set<std::string> used;
  int number = 0;
  const auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    if (t.empty() || t[0][0] == '#') continue;
    size_t from = 1;
    if (t[0] == "|") {
      if (current.empty()) return fail("a continuation without a rule");
    } else {
      if (t.size() < 3 || t[1] != "=" || !IsRuleName(t[0])) return fail("expected NAME = alternatives");
      current = t[0];
      if (grammar->rules.count(current) != 0) return fail(current + " is defined twice");
      from = 2;
    }
    auto &alternatives = grammar->rules[current];
    // Both kinds of line open a new alternative here: "AB = x | y" followed by "| z" gives {x},
    // {y}, {z}.
    alternatives.emplace_back();
    for (size_t i = from; i < t.size(); ++i) {
      if (t[i] == "|") {
        if (alternatives.back().empty()) return fail("an empty alternative");
        alternatives.emplace_back();
        continue;
      }
      if (IsRuleName(t[i])) used.insert(t[i]);
      alternatives.back().push_back(t[i]);
    }
    if (alternatives.back().empty()) return fail("an empty alternative");
  }
  for (const std::string &name : used)
    if (grammar->rules.count(name) == 0) {
      *error = "the rule " + name + " is used but not defined";
      return false;
    }
  if (grammar->rules.count("SENTENCE") == 0) {
    *error = "no SENTENCE rule";
    return false;
  }
  return true;
}

std::vector<std::string> MakeSentences(const SentenceGrammar &grammar, size_t count, uint32_t seed,
                                       size_t maxWords) {
  Random r{0x9E3779B97F4A7C15ull ^ seed};
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The limit on tries ends the loop for a grammar with too few sentences, and the result is then
  // shorter than `count`. Asking for 10 allows 550 tries.
  for (size_t tries = 0; out.size() < count && tries < 50 * count + 50; ++tries) {
    std::vector<std::string> symbols;
    if (!Expand(grammar, "SENTENCE", r, 0, &symbols)) continue;
    std::string text;
    size_t words = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
      std::string w = symbols[i];
      if (IsPunctuation(w)) {
        text += w;
        continue;
      }
      ++words;
      if (w == "a" && i + 1 < symbols.size() && std::string("aeiouAEIOU").find(symbols[i + 1][0]) != std::string::npos)
        w = "an";
      if (!text.empty()) text += ' ';
      text += w;
    }
    if (words == 0 || words > maxWords) continue;
    // Done after the "a" to "an" step, which looks for a small "a", and before the repeat test,
    // which compares finished text.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (seen.insert(text).second) out.push_back(text);
  }
  return out;
}

}  // namespace kxtools
