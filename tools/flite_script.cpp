// Phone mapping, diphone-covering script and coverage counts of the demo
// voice's generated recording.
#include "tools/flite_script.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "tools/phmp_builder.h"

namespace kxtools {

namespace {

// Loads a phone table into two lookup maps, spells byte utterances as phone strings, and builds
// and measures scripts by the ordered phone pairs in them. ParseFlitePhoneTable has to fill the
// table before FlitePhoneString can look up codes in it. FliteDiphoneScript takes its list of open
// pairs from FliteScriptCoverage; both coverage functions reduce their input to a set of
// neighbouring pairs, which Coverage checks against the alphabet. The parser and the phone speller
// return false on failure, with a message if the error pointer is not null.
bool Fail(std::string *error, const std::string &what) {
  if (error) *error = what;
  return false;
}

std::vector<std::string> Tokens(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

}  // namespace

// The table is emptied first and then filled line by line, so a failure part way leaves the phones
// of the earlier lines in it.
bool ParseFlitePhoneTable(const std::string &arpabet, const std::string &phmpSource, FlitePhoneTable *table,
                          std::string *error) {
  *table = FlitePhoneTable{};
  PhmpBuilder phmp;
  std::string why;
  if (!ParsePhmpSource(phmpSource, &phmp, &why)) return Fail(error, "phone inventory: " + why);
  std::map<std::string, uint8_t> code;
  for (const PhmpChunk &c : phmp.Chunks()) {
    if (c.id != "VOIC") continue;
    for (const auto &kv : c.pairs) {
      // Utterances hold one byte per phone, so an empty or longer code could not be a key of
      // `spoken`.
      if (kv.second.size() != 1) return Fail(error, "phone inventory: voice code of " + kv.first + " is not one byte");
      code[kv.first] = static_cast<uint8_t>(kv.second[0]);
    }
  }
  if (code.empty()) return Fail(error, "phone inventory: no [VOIC] map");
  std::istringstream in(arpabet);
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!line.empty() && line[0] == '#') continue;
    const std::vector<std::string> t = Tokens(line);
    if (t.empty()) continue;
    if (t[0] == "mark") continue;  // stress and syllable marks are no phones
    if (t.size() < 2 || t.size() > 4) return Fail(error, where + "expected ARPABET W&Z+ [CODE [EXAMPLE]]");
    // A vowel with a stress digit is the same phone to the generator.
    if (t[0].find_first_of("0123456789") != std::string::npos) continue;
    const auto c = code.find(t[1]);
    if (c == code.end()) return Fail(error, where + "no voice code for " + t[1]);
    if (table->recorded.count(t[0])) return Fail(error, where + t[0] + " given twice");
    table->recorded[t[0]] = c->second;
    table->spoken.emplace(c->second, t[0]);  // the first phone of a symbol speaks it
  }
  if (table->spoken.empty()) return Fail(error, "no phones");
  return true;
}

// An empty utterance gives an empty string and succeeds; on an unknown code the phones spelled
// before it stay in `phones`.
bool FlitePhoneString(const FlitePhoneTable &table, const std::vector<uint8_t> &utterance, std::string *phones,
                      std::string *error) {
  phones->clear();
  for (uint8_t p : utterance) {
    const auto s = table.spoken.find(p);
    if (s == table.spoken.end()) return Fail(error, std::string("no generator phone for '") + char(p) + "'");
    if (!phones->empty()) phones->push_back(' ');
    *phones += s->second;
  }
  return true;
}

size_t FliteAllowedDiphones(const std::string &alphabet) {
  const size_t n = alphabet.size();
  // For "#ab" this gives 3 * 3 - 1 = 8. The bytes must be distinct, since a repeated one would be
  // counted again.
  return alphabet.find('#') == std::string::npos ? n * n : n * n - 1;
}

// With alphabet "#ab", no words and length 2, the first stretch is # a a # and the second # b a #.
std::vector<std::vector<uint8_t>> FliteDiphoneScript(const std::string &alphabet,
                                                     const std::vector<std::vector<uint8_t>> &words, unsigned length) {
  std::vector<std::vector<uint8_t>> script = words;
  length = std::max(length, 1u);
  // The diphones the words leave out, in alphabet order.
  std::set<std::pair<uint8_t, uint8_t>> remaining;
  for (const auto &d : FliteScriptCoverage(alphabet, words).missing) remaining.insert(d);
  // Chains of them: a stretch starts with the first missing diphone (one
  // from the pause when there is one), goes on with a missing diphone from
  // its last phone while it can and is short enough, and ends at a pause.
  while (!remaining.empty()) {
    auto first = remaining.begin();
    for (auto it = remaining.begin(); it != remaining.end(); ++it)
      if (it->first == '#') {
        first = it;
        break;
      }
    std::vector<uint8_t> u{first->first, first->second};
    remaining.erase(first);
    // The size includes a leading pause: with length 3, a chain begun by #a stops growing at four
    // entries, before the closing pause is added.
    while (u.size() < length + 1 && u.back() != '#') {
      auto next = remaining.end();
      // The set is sorted by left phone, so the pairs that can continue the chain lie together
      // from here. Those ending in a pause are passed over, as they would cut the stretch short.
      for (auto it = remaining.lower_bound({u.back(), 0}); it != remaining.end() && it->first == u.back(); ++it)
        if (it->second != '#') {
          next = it;
          break;
        }
      if (next == remaining.end()) break;
      u.push_back(next->second);
      remaining.erase(next);
    }
    if (u.front() != '#') u.insert(u.begin(), '#');
    if (u.back() != '#') u.push_back('#');
    // The added pauses form pairs too, which may still be open. Erasing an absent pair does
    // nothing.
    for (size_t i = 1; i < u.size(); ++i) remaining.erase({u[i - 1], u[i]});
    script.push_back(u);
  }
  return script;
}

namespace {

FliteCoverage Coverage(const std::string &alphabet, const std::set<std::pair<uint8_t, uint8_t>> &seen) {
  FliteCoverage c;
  c.allowed = FliteAllowedDiphones(alphabet);
  for (char a : alphabet)
    for (char b : alphabet) {
      if (a == '#' && b == '#') continue;
      // The casts make bytes above 127 compare equal to the unsigned phone codes in `seen`.
      const std::pair<uint8_t, uint8_t> d{static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      if (seen.count(d))
        ++c.present;
      else
        c.missing.push_back(d);
    }
  return c;
}

}  // namespace

FliteCoverage FliteDiphoneCoverage(const std::string &alphabet, const std::vector<UselLabel> &labels) {
  std::set<std::pair<uint8_t, uint8_t>> seen;
  // Labels must be in spoken order with each utterance's labels together; a pair across two
  // utterances is not counted.
  for (size_t i = 1; i < labels.size(); ++i)
    if (labels[i].utterance == labels[i - 1].utterance) seen.insert({labels[i - 1].phone, labels[i].phone});
  return Coverage(alphabet, seen);
}

FliteCoverage FliteScriptCoverage(const std::string &alphabet, const std::vector<std::vector<uint8_t>> &utterances) {
  std::set<std::pair<uint8_t, uint8_t>> seen;
  for (const auto &u : utterances)
    for (size_t i = 1; i < u.size(); ++i) seen.insert({u[i - 1], u[i]});
  return Coverage(alphabet, seen);
}

}  // namespace kxtools
