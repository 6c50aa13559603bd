// Writer of the PandP chunks (layout in the engine's pandp_rules.cpp).
#include "tools/rulefile_builder_pandp.h"

#include <sstream>

namespace kxtools {

namespace {

// Serialises the PandP part of a rule file and compiles its text source. A PandPFile pairs the
// shared builder, which owns the strings, patterns and tagged rules, with a PandP spec that refers
// to them by index. Its constructor fills in the definitions, settings and default numbers; the
// source's directives then add to both halves. On writing, the PandP chunks are attached to a copy
// of the shared spec as extra chunks, so they come after the string tables. As in the general
// compiler, a pattern has to be declared before a rule names it.
void PutU16(std::string &out, uint32_t v) {
  out.push_back((char)(v & 0xff));
  out.push_back((char)((v >> 8) & 0xff));
}
void PutU32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((char)((v >> (8 * i)) & 0xff));
}
// Writes the two halves as separate 16-bit numbers: 1.5 becomes the bytes 01 00 05 00.
void PutNum(std::string &out, TwoPart v) {
  PutU16(out, v.whole);
  PutU16(out, v.fraction);
}
void PutEntry(std::string &out, const RuleEntrySpec &e) {
  PutU16(out, e.def);
  PutU16(out, e.regex);
  PutU16(out, e.flags);
}
void PutRule(std::string &out, const RuleSpec &rule) {
  for (const auto &ctx : rule.ctx) {
    PutU16(out, (uint32_t)ctx.size());
    for (const RuleEntrySpec &e : ctx) PutEntry(out, e);
  }
}
// Writes all types first and the item bodies in a second pass. A type 1 body takes 10 bytes and
// others 8, so one of each gives 2 + 4 + 10 + 8 = 24 bytes.
void PutMap(std::string &out, const std::vector<PandPMapItemSpec> &items) {
  PutU16(out, (uint32_t)items.size());
  for (const PandPMapItemSpec &i : items) PutU16(out, i.type);
  for (const PandPMapItemSpec &i : items) {
    if (i.type == 1) {
      PutEntry(out, i.entry);
      PutU32(out, i.target);
    } else {
      PutU32(out, i.source);
      PutU32(out, i.target);
    }
  }
}
void PutNamed(std::string &out, const std::vector<std::pair<uint32_t, TwoPart>> &named) {
  PutU16(out, (uint32_t)named.size());
  for (const auto &n : named) {
    PutU32(out, n.first);
    PutNum(out, n.second);
  }
}
// The operator is written only on request; without it an op set in the spec is silently left out.
void PutNumRules(std::string &out, const std::vector<PandPNumRuleSpec> &rules, bool withOperator) {
  PutU16(out, (uint32_t)rules.size());
  for (const PandPNumRuleSpec &r : rules) {
    PutRule(out, r.rule);
    if (withOperator) PutU16(out, r.op);
    PutNum(out, r.value);
  }
}

}  // namespace

// PAUD, TDEF, GENR and CMPD are produced even when empty, then holding a count of 0; the others
// depend on their flags. One buffer is reused and copied into the result, so it has to be cleared
// before each chunk or the previous bytes would be repeated.
std::vector<std::pair<std::string, std::string>> PandPChunks(const PandPSpec &spec) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string d;
  PutNamed(d, spec.paud);
  out.emplace_back("PAUD", d);
  if (spec.hasDefm) {
    d.clear();
    const size_t total = spec.wordDefs.size() + spec.mappingDefs.size();
    // Writes the total, then the count of word definitions; the number of mappings is only
    // implied. Five words and two mappings give 7 and 5. A defmTotal other than 0xFFFF is written
    // unchecked.
    PutU16(d, spec.defmTotal == 0xFFFF ? (uint32_t)total : spec.defmTotal);
    PutU16(d, (uint32_t)spec.wordDefs.size());
    for (uint32_t n : spec.wordDefs) PutU32(d, n);
    for (const auto &m : spec.mappingDefs) {
      PutU32(d, m.first);
      PutU32(d, m.second);
    }
    out.emplace_back("DEFM", d);
  }
  d.clear();
  PutMap(d, spec.tdef);
  out.emplace_back("TDEF", d);
  d.clear();
  PutNumRules(d, spec.genr, false);
  out.emplace_back("GENR", d);
  if (spec.hasTokr) {
    d.clear();
    PutU16(d, spec.tokenEndWordWeight);
    PutU16(d, (uint32_t)spec.tokr.size());
    for (const PandPTokenSetSpec &s : spec.tokr) {
      // Each token set is its selection rule followed by two counted lists, and only the word
      // weights carry an operator.
      PutRule(d, s.selection);
      PutNumRules(d, s.tokenRules, false);
      PutNumRules(d, s.wordWeights, true);
    }
    out.emplace_back("TOKR", d);
  }
  if (spec.hasPwgt) {
    d.clear();
    PutU16(d, (uint32_t)spec.groups.size());
    for (const PandPGroupSpec &g : spec.groups) {
      PutU32(d, g.id);
      PutNum(d, g.factor);
      PutU16(d, g.first);
      PutU16(d, g.end);
    }
    // The parts of this chunk have no markers, so their order is the format: groups, weight rules,
    // then the POS and syllable factors, each followed by its counted list.
    PutNumRules(d, spec.weightRules, false);
    PutNum(d, spec.posFactor);
    PutU16(d, (uint32_t)spec.posWeights.size());
    for (const auto &p : spec.posWeights) {
      PutEntry(d, p.first);
      PutNum(d, p.second);
    }
    PutNum(d, spec.syllFactor);
    PutU16(d, (uint32_t)spec.syllWeights.size());
    for (const PandPSyllRuleSpec &s : spec.syllWeights) {
      PutNum(d, s.key);
      PutNum(d, s.value);
      // Here the operator follows the value, unlike in PutNumRules, where it comes before it.
      PutU16(d, s.op);
    }
    out.emplace_back("PWGT", d);
  }
  if (spec.hasNums) {
    d.clear();
    PutNamed(d, spec.nums);
    out.emplace_back("NUMS", d);
  }
  if (spec.hasProm) {
    d.clear();
    PutU16(d, (uint32_t)spec.promPos.size());
    for (uint32_t p : spec.promPos) PutU32(d, p);
    PutU16(d, (uint32_t)spec.promRules.size());
    for (const RuleSpec &r : spec.promRules) PutRule(d, r);
    out.emplace_back("PROM", d);
  }
  if (spec.hasMsdf) {
    d.clear();
    PutU16(d, spec.msFlag);
    // The three maps are written without a count of maps; each has its own item count, so an empty
    // one still takes two bytes.
    for (const auto &list : spec.ms) PutMap(d, list);
    out.emplace_back("MSDF", d);
  }
  if (spec.hasPhrt) {
    d.clear();
    PutU16(d, (uint32_t)spec.phraseTypes.size());
    // All names come first and the rule lists after them in the same order, so the single count
    // above serves both loops.
    for (const auto &t : spec.phraseTypes) PutU32(d, t.first);
    for (const auto &t : spec.phraseTypes) {
      PutU16(d, (uint32_t)t.second.size());
      for (const RuleSpec &r : t.second) PutRule(d, r);
    }
    out.emplace_back("PHRT", d);
  }
  d.clear();
  PutMap(d, spec.cmpd);
  out.emplace_back("CMPD", d);
  return out;
}

// Word definitions take indices 0 to 4 and mapping names follow from 5. For a single mapping, its
// name gets index 5 and its key, interned afterwards, index 6, so the stored pair is (6, 5).
PandPFile::PandPFile(const std::vector<std::pair<std::string, std::string>> &mappings) {
  defs_ = {"ORT", "POS", "TOK", "TOKT", "PHR"};
  // Has to run before the mapping names are appended, since it records every name present in defs_
  // as a word definition. The index can serve as string index because the builder puts definitions
  // first.
  for (uint32_t i = 0; i < defs_.size(); ++i) pandp.wordDefs.push_back(i);
  for (const auto &m : mappings) defs_.push_back(m.second);
  // The builder's entry syntax names definitions by their trace names.
  builder.Definitions(defs_);
  for (size_t i = 0; i < mappings.size(); ++i)
    pandp.mappingDefs.emplace_back(builder.String(mappings[i].first), (uint32_t)(5 + i));
  builder.Setting("COMPOUND_FEATURE_STR", "[0-9]");
  builder.Setting("COMPOUND_START_TAG", "S");
  const char *names[] = {"threshold_weak_bnd", "threshold_bnd_val_weak", "threshold_bnd_val_strong",
                         "threshold_weak_frag", "prevFactor", "nextFactor", "bndFactor"};
  const TwoPart values[] = {{1, 5}, {2, 0}, {3, 0}, {0, 5}, {1, 0}, {1, 0}, {2, 0}};
  // The position in this list matters: CompilePandPSource finds a number by its place in an
  // identical name table and overwrites only the value.
  for (int i = 0; i < 7; ++i) pandp.nums.emplace_back(builder.String(names[i]), values[i]);
}

// Returns the first match, or 0xFFFF if no definition has that name.
uint16_t PandPFile::Def(const std::string &name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (defs_[i] == name) return (uint16_t)i;
  return 0xFFFF;
}

bool PandPFile::Rule(const std::string &text, RuleSpec *rule, std::string *error) {
  return builder.Contexts(text, rule, error);
}

std::string PandPFile::Write() {
  // Works on a copy, so the builder's own spec does not collect the PandP chunks and writing again
  // does not duplicate them.
  RuleFileSpec spec = builder.Spec();
  for (auto &c : PandPChunks(pandp)) spec.extraChunks.push_back(std::move(c));
  return WriteRuleFile(spec);
}

namespace {

std::string TrimText(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Accepts digits with at most one dot: "1.5" gives {1, 5} and "2" gives {2, 0}, while ".5", "1."
// and signed numbers are refused. *out is left alone on failure.
bool ParseTwoPart(const std::string &text, TwoPart *out) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "0" : text.substr(dot + 1);
  if (whole.empty() || fraction.empty() || whole.find_first_not_of("0123456789") != std::string::npos ||
      fraction.find_first_not_of("0123456789") != std::string::npos || whole.size() > 5 || fraction.size() > 4)
    return false;
  // The length limits checked above keep both conversions in range; four fraction digits, at most
  // 9999, always fit 16 bits, so only the whole part needs a further check.
  const unsigned long w = std::stoul(whole), f = std::stoul(fraction);
  if (w > 0xFFFF) return false;
  out->whole = (uint16_t)w;
  out->fraction = (uint16_t)f;
  return true;
}

}  // namespace

bool CompilePandPSource(const std::string &source, std::string *image, std::string *error) {
  PandPFile f;
  std::istringstream in(source);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  // Has to keep the same order as the names in the PandPFile constructor, because the index found
  // here addresses pandp.nums directly.
  const char *names[] = {"threshold_weak_bnd", "threshold_bnd_val_weak", "threshold_bnd_val_strong",
                         "threshold_weak_frag", "prevFactor", "nextFactor", "bndFactor"};
  while (std::getline(in, line)) {
    ++number;
    const std::string t = TrimText(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t sp = t.find_first_of(" \t");
    const std::string word = t.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : TrimText(t.substr(sp));
    // Most directives have the form FIRST TAIL, so the rest is split once more here; the tail is
    // empty if there is a single word.
    const size_t rs = rest.find_first_of(" \t");
    const std::string first = rest.substr(0, rs), tail = rs == std::string::npos ? "" : TrimText(rest.substr(rs));
    std::string why;
    TwoPart value;
    if (word == "form") {
      if (rest != "PANP") return fail("a PandP source has form PANP");
    } else if (word == "regex") {
      if (tail.empty()) return fail("regex needs a name and a pattern");
      if (!f.builder.Regex(first, tail, &why)) return fail(why);
    } else if (word == "set") {
      f.builder.Setting(first, tail);
    } else if (word == "rule") {
      if (first.size() != 4 || tail.empty()) return fail("rule needs a list chunk id of four characters");
      if (!f.builder.Rule(first, tail, &why)) return fail(why);
    } else if (word == "paud") {
      if (!ParseTwoPart(tail, &value)) return fail("paud needs a domain and a pause");
      f.pandp.paud.emplace_back(f.builder.String(first), value);
    } else if (word == "nums") {
      if (!ParseTwoPart(tail, &value)) return fail("nums needs a name and a number");
      int i = 0;
      while (i < 7 && first != names[i]) ++i;
      if (i == 7) return fail("unknown number " + first);
      // Replaces the default set up by the constructor, so the chunk keeps its seven entries, and
      // the last line for a name wins.
      f.pandp.nums[i].second = value;
    } else if (word == "genr") {
      PandPNumRuleSpec r;
      if (!ParseTwoPart(first, &r.value)) return fail("genr needs a weight");
      // The tail starts with the bar after the value, so "genr 1.5 | A | B" passes "| A | B" on,
      // which has an empty LEFT context and the three fields Contexts asks for.
      if (!f.Rule(tail, &r.rule, &why)) return fail(why);
      f.pandp.genr.push_back(r);
    } else if (word == "posw") {
      RuleSpec r;
      if (!ParseTwoPart(first, &value)) return fail("posw needs a weight");
      // The added bars place the text in the CUR context. A bar inside it would change the field
      // count and fail, and two entries are refused by the size check.
      if (!f.Rule(" | " + tail + " | ", &r, &why) || r.ctx[1].size() != 1) return fail("posw needs one DEF=NAME");
      f.pandp.hasPwgt = true;
      f.pandp.posWeights.emplace_back(r.ctx[1][0], value);
    } else if (word == "posfactor" || word == "syllfactor") {
      if (!ParseTwoPart(rest, &value)) return fail(word + " needs a number");
      // Any posw or factor line switches the whole chunk on; a factor that is not given is then
      // written as 0.0.
      f.pandp.hasPwgt = true;
      (word == "posfactor" ? f.pandp.posFactor : f.pandp.syllFactor) = value;
    } else if (word == "prom") {
      std::istringstream tags(rest);
      for (std::string tag; tags >> tag;) f.pandp.promPos.push_back(f.builder.String(tag));
      // Set even without tags, so a bare "prom" line writes the chunk with empty lists.
      f.pandp.hasProm = true;
    } else if (word == "phrt") {
      std::vector<RuleSpec> rules;
      if (!tail.empty()) {
        RuleSpec r;
        if (!f.Rule(tail, &r, &why)) return fail(why);
        // A line supplies at most one rule, and each line adds a phrase type of its own, even if
        // the name was used before.
        rules.push_back(r);
      }
      f.pandp.hasPhrt = true;
      f.pandp.phraseTypes.emplace_back(f.builder.String(first), rules);
    } else {
      return fail("unknown directive " + word);
    }
  }
  *image = f.Write();
  return true;
}

}  // namespace kxtools
