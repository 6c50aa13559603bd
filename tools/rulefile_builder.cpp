// The rule-file builder (format in the engine's rulefile.h and statpos.h).
#include "tools/rulefile_builder.h"
#include "tools/rulefile_builder_pandp.h"

#include <pcre.h>

#include <algorithm>
#include <sstream>

#include "tools/pcre_compile.h"
#include "tools/riffwriter.h"
#include "tools/source_text.h"

namespace kxtools {

namespace {

// Turns the line-based source of a rule file into a binary RIFF image. The source is read one
// directive at a time into a builder, which gathers everything in one spec and refers to strings,
// definitions and patterns by index; the spec is serialised once all lines have succeeded.
// Definitions occupy the first string slots, so they have to be set before other strings are
// interned, and a pattern has to be added before an entry can name it. Numbers are written low
// byte first. Sources whose first directive is "form PANP" go to the PandP compiler instead.
void PutU16(std::string &out, uint32_t v) {
  out.push_back((char)(v & 0xff));
  out.push_back((char)((v >> 8) & 0xff));
}
void PutU32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((char)((v >> (8 * i)) & 0xff));
}

// Strips '\r' too, so sources with CRLF line ends parse the same; a string of blanks alone becomes
// empty.
std::string Trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> Split(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

}  // namespace

// Offsets count from the start of the data, past the size and lead fields. With align 8, "ab" and
// "c" give offsets 0 and 8 and a data size of 9: padding goes before an element, not after the
// last one.
std::string RuleStringTable(const std::vector<std::string> &elements, unsigned align, uint32_t lead) {
  std::string data;
  std::vector<uint32_t> offsets;
  for (const std::string &e : elements) {
    while (align > 1 && data.size() % align != 0) data.push_back(0);
    offsets.push_back((uint32_t)data.size());
    data += e;
  }
  std::string out;
  PutU32(out, (uint32_t)data.size());
  // With no data bytes the lead field and lead bytes are left out as well, so the size 0 is
  // followed directly by the element count.
  if (!data.empty()) {
    PutU32(out, lead);
    out += std::string(lead, '\0');
    out += data;
  }
  PutU16(out, (uint32_t)offsets.size());
  for (uint32_t o : offsets) PutU32(out, o);
  return out;
}

std::string WriteRuleFile(const RuleFileSpec &spec) {
  RiffWriter w("RIFF", spec.form);
  w.Version(spec.version);
  if (spec.hasCfig) {
    std::string c;
    for (uint16_t v : spec.cfig) PutU16(c, v);
    w.Chunk("CFIG", c);
  }
  // The settings chunk is written even when there are no settings; it then holds just the count 0.
  std::string settings;
  PutU16(settings, (uint32_t)spec.settings.size());
  for (const auto &s : spec.settings) {
    PutU32(settings, s.first);
    PutU32(settings, s.second);
  }
  w.Chunk(spec.settingsChunk, settings);
  // The three contexts of a rule carry no count of their own: each is written as its entry count
  // and entries, so an empty context still takes two bytes.
  for (const auto &list : spec.lists) {
    std::string data;
    PutU16(data, (uint32_t)list.second.size());
    for (const TaggedRuleSpec &t : list.second) {
      PutU32(data, t.tag);
      for (const auto &ctx : t.rule.ctx) {
        PutU16(data, (uint32_t)ctx.size());
        for (const RuleEntrySpec &e : ctx) {
          PutU16(data, e.def);
          PutU16(data, e.regex);
          PutU16(data, e.flags);
        }
      }
    }
    w.Chunk(list.first, data);
  }
  auto putRule = [](std::string &data, const RuleSpec &rule) {
    for (const auto &ctx : rule.ctx) {
      PutU16(data, (uint32_t)ctx.size());
      for (const RuleEntrySpec &e : ctx) {
        PutU16(data, e.def);
        PutU16(data, e.regex);
        PutU16(data, e.flags);
      }
    }
  };
  auto putPairs = [](std::string &data, const std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
    PutU16(data, (uint32_t)pairs.size());
    for (const auto &p : pairs) {
      PutU32(data, p.first);
      PutU32(data, p.second);
    }
  };
  if (spec.hasMaps) {
    std::string data;
    PutU16(data, (uint32_t)spec.maps.size());
    for (const auto &m : spec.maps) putPairs(data, m);
    w.Chunk("SMAP", data);
  }
  if (spec.hasCompoundRules) {
    std::string data;
    PutU16(data, (uint32_t)spec.compoundRules.size());
    for (const CompoundRuleSpec &c : spec.compoundRules) {
      PutU32(data, c.label);
      PutU32(data, c.lexicon);
      PutU16(data, (uint32_t)c.types.size());
      for (uint16_t t : c.types) PutU16(data, t);
      // The three rule lists follow one another in this fixed order, each with its own count, so
      // an empty list still writes a 0 that keeps the later ones in place.
      for (const auto *list : {&c.member, &c.extra, &c.third}) {
        PutU16(data, (uint32_t)list->size());
        for (const RuleSpec &r : *list) putRule(data, r);
      }
      putPairs(data, c.filters);
      putPairs(data, c.pos);
      putPairs(data, c.prom);
    }
    w.Chunk("CRUL", data);
  }
  if (spec.hasLisp) {
    std::string data;
    PutU16(data, (uint32_t)spec.lisp.size());
    for (uint32_t i : spec.lisp) PutU32(data, i);
    w.Chunk("LISP", data);
  }
  // Compiled patterns may contain zero bytes, so they are copied by range and not as C strings.
  // They are the one table aligned to 8.
  std::vector<std::string> compiled;
  for (const auto &c : spec.compiled) compiled.emplace_back(c.begin(), c.end());
  w.Chunk("REGX", RuleStringTable(compiled, 8));
  std::vector<std::string> strings, sources;
  // The terminator is part of the stored element: "NN" takes three bytes and the next string
  // starts at offset 3.
  for (const std::string &s : spec.strings) strings.push_back(s + std::string(1, '\0'));
  for (const std::string &s : spec.sources) sources.push_back(s + std::string(1, '\0'));
  w.Chunk("STRS", RuleStringTable(strings));
  w.Chunk("REST", RuleStringTable(sources));
  for (const auto &c : spec.extraChunks) w.Chunk(c.first, c.second);
  return w.FinishString();
}

// Seeds the five default names, so that a definition's index is also its string index and the
// first interned string gets index 5.
RuleFileBuilder::RuleFileBuilder() { Definitions({"ORT", "TOK", "TOKT", "POS", "PHR"}); }

void RuleFileBuilder::Definitions(const std::vector<std::string> &names) {
  // Names left over from a longer list are dropped while no other string exists.
  if (spec_.strings.size() == defs_.size() && names.size() < defs_.size()) spec_.strings.resize(names.size());
  // Names are written over the leading slots in place. Indices handed out earlier, in entries or
  // settings, are not renumbered, which is why a change of definitions belongs before them.
  defs_ = names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i < spec_.strings.size()) spec_.strings[i] = names[i];
    else spec_.strings.push_back(names[i]);
  }
}

uint32_t RuleFileBuilder::String(const std::string &text) {
  // The search skips the definition slots, so a tag spelled like a definition gets a slot of its
  // own: with the default names, the tag "POS" becomes index 5 and not 3. Later uses of that tag
  // find index 5 again.
  for (size_t i = defs_.size(); i < spec_.strings.size(); ++i)
    if (spec_.strings[i] == text) return (uint32_t)i;
  spec_.strings.push_back(text);
  return (uint32_t)spec_.strings.size() - 1;
}

// An entry refers to a pattern by its position, so the name, source and compiled code are appended
// together, and only after compiling has succeeded. A refused pattern leaves the three lists
// unchanged and in step.
bool RuleFileBuilder::Regex(const std::string &name, const std::string &pattern, std::string *error) {
  if (std::find(regexNames_.begin(), regexNames_.end(), name) != regexNames_.end()) {
    *error = "pattern name " + name + " used twice";
    return false;
  }
  std::string why;
  std::vector<uint8_t> code = CompilePcre(pattern, PCRE_UTF8, &why);
  if (code.empty()) {
    *error = "pattern " + name + ": " + why;
    return false;
  }
  regexNames_.push_back(name);
  spec_.sources.push_back(pattern);
  spec_.compiled.push_back(std::move(code));
  return true;
}

void RuleFileBuilder::Setting(const std::string &key, const std::string &value) {
  // The key is interned before the value, which fixes the order of new strings in the table.
  // Setting a key again appends a second pair and does not replace the first.
  const uint32_t k = String(key), v = String(value);
  spec_.settings.emplace_back(k, v);
}

void RuleFileBuilder::ListOfPos(const std::vector<std::string> &tags) {
  // Set even for an empty tag list, so the chunk is still written, with count 0. Further calls
  // append to the same list.
  spec_.hasLisp = true;
  for (const std::string &t : tags) spec_.lisp.push_back(String(t));
}

// Resolves one blank-free token to indices. With the default definitions and "noun" as the first
// pattern, "!POS=noun" gives def 3, regex 0 and flags 0x01. The original token, with its '!', is
// kept for the error texts.
bool RuleFileBuilder::Entry(const std::string &token, RuleEntrySpec *e, std::string *error) {
  std::string t = token;
  uint16_t negate = 0;
  if (!t.empty() && t[0] == '!') {
    negate = 0x01;
    t = t.substr(1);
  }
  const struct {
    const char *word;
    uint16_t flag;
  } keywords[] = {{"HASCOMMA", 0x02}, {"MOVE2NEXT", 0x04}, {"ISLASTINPHR", 0x08}, {"ISFIRSTINPHR", 0x10}};
  for (const auto &k : keywords)
    if (t == k.word) {
      // The negation bit is combined with the keyword's bit, so "!HASCOMMA" becomes 0x03. The def
      // and regex fields keep the values the caller passed in, 0 for a fresh entry.
      e->flags = (uint16_t)(k.flag | negate);
      return true;
    }
  // The first '=' splits the token, so a pattern name may contain '=' but a definition name
  // cannot.
  const size_t eq = t.find('=');
  if (eq == std::string::npos) {
    *error = "entry " + token + " is neither DEF=PATTERN nor a keyword";
    return false;
  }
  const auto d = std::find(defs_.begin(), defs_.end(), t.substr(0, eq));
  const auto r = std::find(regexNames_.begin(), regexNames_.end(), t.substr(eq + 1));
  if (d == defs_.end() || r == regexNames_.end()) {
    *error = "entry " + token + " names an unknown definition or pattern";
    return false;
  }
  e->def = (uint16_t)(d - defs_.begin());
  e->regex = (uint16_t)(r - regexNames_.begin());
  e->flags = negate;
  return true;
}

// Checks the number of fields first, then hands everything after the first bar to Contexts, which
// splits it again. If an entry is bad the rule is not added, though its tag stays in the string
// table.
bool RuleFileBuilder::Rule(const std::string &list, const std::string &text, std::string *error) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t bar = text.find('|', at);
    parts.push_back(Trim(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
    if (bar == std::string::npos) break;
    // A bar at the very end makes this equal to the text's length, which substr accepts; the last
    // field is then empty. "NN | | POS=noun |" therefore has the required four fields.
    at = bar + 1;
  }
  if (parts.size() != 4 || parts[0].empty()) {
    *error = "rule needs TAG | LEFT | CUR | RIGHT";
    return false;
  }
  TaggedRuleSpec t;
  t.tag = String(parts[0]);
  if (!Contexts(text.substr(text.find('|') + 1), &t.rule, error)) return false;
  // Rules are grouped by list id in order of first appearance, which is also the order of the
  // chunks in the file. Lines of different lists may be mixed in the source.
  for (auto &l : spec_.lists)
    if (l.first == list) {
      l.second.push_back(t);
      return true;
    }
  spec_.lists.emplace_back(list, std::vector<TaggedRuleSpec>{t});
  return true;
}

// Entries are appended to *rule, so callers pass a fresh one. On failure it may already hold the
// entries ahead of the bad token.
bool RuleFileBuilder::Contexts(const std::string &text, RuleSpec *rule, std::string *error) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t bar = text.find('|', at);
    parts.push_back(Trim(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  if (parts.size() != 3) {
    *error = "rule needs LEFT | CUR | RIGHT";
    return false;
  }
  for (int c = 0; c < 3; ++c)
    for (const std::string &token : Split(parts[c])) {
      RuleEntrySpec e;
      if (!Entry(token, &e, error)) return false;
      rule->ctx[c].push_back(e);
    }
  return true;
}

void RuleFileBuilder::CompoundRule(const std::string &label, const std::string &lexicon) {
  spec_.hasCompoundRules = true;
  CompoundRuleSpec c;
  c.label = String(label);
  c.lexicon = String(lexicon);
  spec_.compoundRules.push_back(c);
}

bool RuleFileBuilder::CompoundLine(const std::string &word, const std::string &rest, std::string *error) {
  if (spec_.compoundRules.empty()) {
    *error = word + " before any crule";
    return false;
  }
  // This reference stays valid for the whole call: interning strings below grows the string table,
  // not the vector of compound rules.
  CompoundRuleSpec &c = spec_.compoundRules.back();
  if (word == "ctypes") {
    // Types accumulate, so several ctypes lines for one compound rule add up.
    for (const std::string &t : Split(rest)) c.types.push_back((uint16_t)std::stoul(t));
    return true;
  }
  // Picks the target list by directive; null means that the word is not a rule directive and may
  // still be one of the pair directives below.
  std::vector<RuleSpec> *rules = word == "cword" ? &c.member : word == "cextra" ? &c.extra : word == "cthird" ? &c.third
                                                                                                            : nullptr;
  if (rules != nullptr) {
    RuleSpec r;
    if (!Contexts(rest, &r, error)) return false;
    rules->push_back(r);
    return true;
  }
  auto *pairs = word == "cfilter" ? &c.filters : word == "cpos" ? &c.pos : word == "cprom" ? &c.prom : nullptr;
  if (pairs == nullptr) {
    *error = "unknown directive " + word;
    return false;
  }
  const size_t ks = rest.find_first_of(" \t");
  if (rest.empty()) {
    *error = word + " needs a key";
    return false;
  }
  // Only the first blank separates key and value, so "cfilter K a b" stores the key "K" and the
  // value "a b".
  const std::string value = ks == std::string::npos ? "" : Trim(rest.substr(ks));
  const uint32_t k = String(rest.substr(0, ks));
  pairs->emplace_back(k, String(value));
  return true;
}

bool CompileRuleFileSource(const std::string &source, std::string *image, std::string *error) {
  {
    // Looks ahead to the first line that is neither blank nor a comment. The PandP compiler gets
    // the whole source again, so its line numbers still count from the top.
    std::istringstream head(source);
    for (std::string first; std::getline(head, first);) {
      const std::string t = Trim(first);
      if (t.empty() || t[0] == '#') continue;
      if (t == "form PANP") return CompilePandPSource(source, image, error);
      // Only the first directive decides. A "form PANP" further down is handled by the loop below
      // and just sets the form.
      break;
    }
  }
  RuleFileBuilder b;
  std::istringstream in(source);
  std::string line;
  int number = 0;
  // Captures the line counter by reference, so a message carries the line being read when it
  // fails.
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t sp = t.find_first_of(" \t");
    const std::string word = t.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : Trim(t.substr(sp));
    std::string why;
    if (word == "form" || word == "settings") {
      if (rest.size() != 4) return fail(word + " needs four characters");
      (word == "form" ? b.Spec().form : b.Spec().settingsChunk) = rest;
      // Form SCMP replaces the settings chunk id and the definitions, so "settings" and "defs"
      // lines have to follow it to take effect. With no other strings yet, the five default slots
      // shrink to three.
      if (word == "form" && rest == "SCMP") {
        b.Spec().settingsChunk = "SSET";
        b.Definitions({"ORT", "POS", "TOK"});
      }
    } else if (word == "version") {
      b.Spec().version = rest;
    } else if (word == "cfig") {
      const std::vector<std::string> v = Split(rest);
      if (v.size() != 3) return fail("cfig needs three numbers");
      for (int i = 0; i < 3; ++i) b.Spec().cfig[i] = (uint16_t)std::stoul(v[i]);
    } else if (word == "defs") {
      b.Definitions(Split(rest));
    } else if (word == "set") {
      const size_t ks = rest.find_first_of(" \t");
      std::string value;
      // Trimming comes before unescaping, so a value keeps a blank at either end only if it is
      // written as an escape.
      if (!UnescapeSourceText(ks == std::string::npos ? "" : Trim(rest.substr(ks)), &value, &why)) return fail(why);
      b.Setting(rest.substr(0, ks), value);
    } else if (word == "lisp") {
      b.ListOfPos(Split(rest));
    } else if (word == "regex") {
      const size_t ns = rest.find_first_of(" \t");
      if (ns == std::string::npos) return fail("regex needs a name and a pattern");
      // The pattern is not unescaped here: its backslashes reach the regex compiler as written.
      if (!b.Regex(rest.substr(0, ns), Trim(rest.substr(ns)), &why)) return fail(why);
    } else if (word == "crule") {
      const std::vector<std::string> v = Split(rest);
      if (v.empty() || v.size() > 2) return fail("crule needs a label and at most a lexicon name");
      b.CompoundRule(v[0], v.size() == 2 ? v[1] : "");
    } else if (word.size() > 1 && word[0] == 'c' && word != "cfig") {
      // Takes the remaining words that start with 'c'; cfig and crule were matched above. An
      // unknown one, too, is reported from CompoundLine.
      if (!b.CompoundLine(word, rest, &why)) return fail(why);
    } else if (word == "smap") {
      const std::vector<std::string> v = Split(rest);
      if (v.size() % 2 != 0) return fail("smap needs pairs");
      b.Spec().hasMaps = true;
      // Each smap line opens a new map, so a line without pairs adds an empty one.
      b.Spec().maps.emplace_back();
      for (size_t i = 0; i < v.size(); i += 2) b.Spec().maps.back().emplace_back(b.String(v[i]), b.String(v[i + 1]));
    } else if (word == "rule") {
      const size_t ls = rest.find_first_of(" \t");
      if (ls == std::string::npos || ls != 4) return fail("rule needs a list chunk id of four characters");
      // The list id is cut off at the first blank, and the text passed on still starts with that
      // blank; Rule trims it from the tag.
      if (!b.Rule(rest.substr(0, ls), rest.substr(ls), &why)) return fail(why);
    } else {
      return fail("unknown directive " + word);
    }
  }
  *image = b.Write();
  return true;
}

}  // namespace kxtools
