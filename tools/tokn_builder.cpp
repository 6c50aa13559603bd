// Writes TOKN data: its pieces, its chunks, the form, and the text source.
#include "tools/tokn_builder.h"

#include <pcre.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/pcre_compile.h"
#include "tools/riffwriter.h"
#include "tools/source_text.h"

namespace kxtools {

namespace {

// Turns a line-based text source into a TOKN form. ParseToknSource fills a ToknFile, ToknChunks
// turns that into a list of chunks in file order, and ToknForm writes them through a RiffWriter.
// The byte functions throw std::invalid_argument through this check when a value does not fit its
// field, and CompileToknSource turns that into false with a message. TDAT chunks are held as
// functions, because their padding depends on a file position known only while the form is
// written.
void Check(bool ok, const std::string &what) {
  if (!ok) throw std::invalid_argument(what);
}

// Takes a size_t so that the test sees the full value before it is cut to 16 bits; `what` opens
// the message.
uint16_t Narrow16(size_t value, const char *what) {
  Check(value <= 0xFFFF, std::string(what) + " over 65535");
  return (uint16_t)value;
}

// Ready-made bytes win over the expression, which is compiled only when there are none.
std::string Compiled(const ToknPattern &p) {
  if (!p.compiled.empty()) return p.compiled;
  std::string error;
  const std::vector<uint8_t> bytes = CompilePcre(p.regex, p.options, &error);
  Check(!bytes.empty(), "pattern \"" + p.regex + "\": " + error);
  return std::string(bytes.begin(), bytes.end());
}

// Bytes needed to reach a multiple of 8: 13 gives 3. The outer % 8 makes 16 give 0 rather than 8.
size_t Pad8(size_t n) { return (8 - n % 8) % 8; }

}  // namespace

std::string ToknU16(uint32_t value) {
  Check(value <= 0xFFFF, "value over 65535");
  return std::string{(char)(value & 0xFF), (char)(value >> 8)};
}

std::string ToknU32(uint32_t value) {
  return std::string{(char)(value & 0xFF), (char)((value >> 8) & 0xFF), (char)((value >> 16) & 0xFF),
                     (char)(value >> 24)};
}

// The length leaves out the terminator: "ab" becomes 02 00 61 62 00.
std::string ToknCountedString(const std::string &text) {
  return ToknU16(Narrow16(text.size(), "string length")) + text + std::string(1, '\0');
}

// Writes a node before its children, recursively. The module is present only for kind 3, so a
// reader must know the kind to find the next field. A node of another kind without argument or
// children takes 8 bytes.
std::string ToknTreeBytes(const ToknNode &node) {
  std::string out = ToknU16(node.kind);
  if (node.kind == 3) out += ToknCountedString(node.module);
  out += ToknU16(Narrow16(node.argument.size(), "argument length"));
  // An empty argument is just its zero length, without the terminator that ToknCountedString would
  // add.
  if (!node.argument.empty()) out += node.argument + std::string(1, '\0');
  out += ToknU16(node.value);
  // A given count replaces only the number; the loop below still writes all the children.
  const size_t count = node.childCountField >= 0 ? (size_t)node.childCountField : node.children.size();
  out += ToknU16(Narrow16(count, "child count"));
  for (const ToknNode &child : node.children) out += ToknTreeBytes(child);
  return out;
}

std::string ToknRempBytes(const ToknRemap &remap) {
  std::string out = ToknU16(remap.kind);
  // For a kind other than 0 the piece ends after these two bytes, and any entries are left out.
  if (remap.kind != 0) return out;
  out += ToknU16(Narrow16(remap.entries.size(), "remap entries"));
  for (const ToknRemapEntry &e : remap.entries) {
    out += ToknCountedString(e.marker) + ToknU16(e.domain) + ToknU16(e.block);
    out += ToknU16(Narrow16(e.aliases.size(), "aliases"));
    for (const std::string &a : e.aliases) out += ToknCountedString(a);
  }
  return out;
}

// `dataStart` is the file offset of the chunk's data. It affects only the padding before the
// pattern pool, but through that the length of the result.
std::string ToknTdatBytes(const ToknRuleTable &table, bool wide, size_t dataStart) {
  // Token names, each once, in rule order.
  std::string names;
  // Rules with the same token share one stored name: NUM, DATE, NUM give the offsets 0, 4, 0.
  std::map<std::string, size_t> nameAt;
  std::vector<size_t> tokenOffsets;
  for (const ToknRule &r : table.rules) {
    auto it = nameAt.find(r.token);
    if (it == nameAt.end()) {
      it = nameAt.emplace(r.token, names.size()).first;
      names += r.token + std::string(1, '\0');
    }
    // A given offset replaces the computed one, while the name itself stays in the pool.
    tokenOffsets.push_back(r.tokenOffset >= 0 ? (size_t)r.tokenOffset : it->second);
  }
  std::string pool;
  std::vector<size_t> patternOffsets;
  for (const ToknPattern &p : table.patterns) {
    // Aligns within the pool. As the pool itself starts on a multiple of 8 of the file, the
    // patterns do so too.
    pool += std::string(Pad8(pool.size()), '\0');
    patternOffsets.push_back(p.offset >= 0 ? (size_t)p.offset : pool.size());
    pool += Compiled(p);
  }
  std::string out = ToknCountedString(table.name);
  out +=
      ToknU16(Narrow16(table.rules.size(), "rules")) + ToknU16(Narrow16(table.patterns.size(), "patterns"));
  out += ToknU32((uint32_t)names.size()) + ToknU32((uint32_t)pool.size()) + names;
  // The skipped area ends where the pool starts on a multiple of 8 of the file.
  const size_t poolStart = out.size() + 4 + table.skipped.size();
  // The padding counts as part of the skipped bytes. The 4 above is the length field still to be
  // written, whose size does not depend on the padding. With 33 bytes in `out`, nothing skipped
  // and `dataStart` 100, the pool would start at 137, so 7 zeros move it to 144.
  const std::string skipped = table.skipped + std::string(Pad8(dataStart + poolStart), '\0');
  out += ToknU32((uint32_t)skipped.size()) + skipped + pool;
  for (size_t i = 0; i < table.rules.size(); ++i) {
    const ToknRule &r = table.rules[i];
    out += ToknU16(0) + ToknU16(Narrow16(tokenOffsets[i], "token-name offset")) + ToknU16(r.pattern);
    // The two flags tell a reader which trees follow. Rule records therefore differ in length and
    // can only be read in sequence, check before expansion.
    out += ToknU16(r.hasCheck ? 1 : 0) + ToknU16(r.hasExpansion ? 1 : 0) + ToknU16(0);
    if (r.hasCheck) out += ToknTreeBytes(r.check);
    if (r.hasExpansion) out += ToknTreeBytes(r.expansion);
  }
  for (size_t i = 0; i < table.patterns.size(); ++i) {
    const ToknPattern &p = table.patterns[i];
    // The narrow layout has 16 bits for the offset, so a larger pattern pool makes Narrow16 throw
    // instead of wrapping.
    out +=
        wide ? ToknU32((uint32_t)patternOffsets[i]) : ToknU16(Narrow16(patternOffsets[i], "pattern offset"));
    // The cast maps a negative count to its 16-bit pattern, -1 to 0xFFFF; without it ToknU16 would
    // see a huge value and throw.
    out += ToknU16(0) + ToknU16((uint16_t)p.submatches) + ToknU16(0) + ToknU16(p.trigger);
  }
  return out;
}

std::string ToknDdatBytes(const ToknDomainSet &set, bool compact) {
  std::string out = ToknCountedString(set.name) + ToknU16(set.type);
  out +=
      ToknU16(Narrow16(set.domains.size(), "domains")) + ToknU16(Narrow16(set.tables.size(), "table names"));
  for (const std::string &t : set.tables) out += ToknCountedString(t);
  for (const ToknDomain &d : set.domains) {
    // The length covers both parts and the zero between them, with no zero after the tag. Marker
    // "abc" and tag "x" give length 5, marker offset 0 and tag offset 4.
    const std::string text = d.marker + std::string(1, '\0') + d.tag;
    out += ToknU16(Narrow16(text.size(), "domain text")) + text;
    out += ToknU16(d.markerOffset >= 0 ? (uint32_t)d.markerOffset : 0);
    out += ToknU16(d.tagOffset >= 0 ? (uint32_t)d.tagOffset : (uint32_t)d.marker.size() + 1);
    out +=
        ToknU16(d.remappedToNormal ? 1 : 0) + ToknU16(d.isDefault ? 1 : 0) + ToknU16(d.hasRuleList ? 1 : 0);
    if (d.hasRuleList) out += ToknU16(0) + ToknU16(d.ruleList);
    // The compact layout has no pairs at all, not even a count of 0.
    if (!compact) {
      out += ToknU16(Narrow16(d.pairs.size(), "pairs"));
      for (const auto &p : d.pairs) out += ToknU16(p.first) + ToknU16(p.second);
    }
  }
  out += ToknU16(Narrow16(set.ruleLists.size(), "rule lists"));
  for (const auto &list : set.ruleLists) {
    out += ToknU16(Narrow16(list.size(), "rule-list elements"));
    for (const ToknElement &e : list) {
      if (compact) {
        // Compact elements are two single bytes, so larger indexes are refused rather than cut.
        Check(e.first <= 0xFF && e.second <= 0xFF, "compact rule-list element over 255");
        out += std::string{(char)e.first, (char)e.second};
      } else {
        out += ToknU16(e.first) + ToknU16(e.second);
      }
    }
  }
  return out;
}

// Lists an optional CFIG, then FILE with the block count, then for each block its HEAD followed by
// the parts its type calls for.
std::vector<ToknChunk> ToknChunks(const ToknFile &file) {
  std::vector<ToknChunk> chunks;
  if (file.hasOptions) {
    std::string cfig = ToknU16(Narrow16(file.options.size(), "options"));
    for (uint16_t v : file.options) cfig += ToknU16(v);
    chunks.push_back({"CFIG", cfig, nullptr});
  }
  chunks.push_back({"FILE", ToknU16(Narrow16(file.blocks.size(), "blocks")), nullptr});
  const bool wide = file.Wide(), compact = file.Compact();
  for (const ToknBlock &b : file.blocks) {
    chunks.push_back({"HEAD", ToknU16(b.type), nullptr});
    // Types 0, 1 and 2 hold rules, domains, or both; 3, 4 and 5 hold the same in that order,
    // preceded by a remap. Any other type gets a HEAD alone.
    const bool remap = b.type >= 3 && b.type <= 5;
    const bool rules = b.type == 0 || b.type == 2 || b.type == 3 || b.type == 5;
    const bool domains = b.type == 1 || b.type == 2 || b.type == 4 || b.type == 5;
    if (remap) chunks.push_back({"REMP", ToknRempBytes(b.remap), nullptr});
    if (rules) {
      ToknTdatBytes(b.rules, wide);  // fails here rather than inside the form
      // The function below keeps its own copy, so the chunk list can outlive `file`.
      const ToknRuleTable table = b.rules;
      chunks.push_back(
          {"TDAT", "", [table, wide](size_t start) { return ToknTdatBytes(table, wide, start); }});
    }
    if (domains) chunks.push_back({"DDAT", ToknDdatBytes(b.domains, compact), nullptr});
  }
  return chunks;
}

std::string ToknForm(const std::vector<ToknChunk> &chunks, const std::string &version) {
  RiffWriter w("RIFF", "TOKN");
  w.Version(version);
  for (const ToknChunk &c : chunks) {
    w.Begin(c.id);
    // Offset is read after Begin, when the writer stands at the first data byte, which is the
    // position ToknTdatBytes aligns against. Where `make` is set, `data` is not used.
    w.Raw(c.make ? c.make(w.Offset()) : c.data);
    w.End();
  }
  return w.FinishString();
}

std::string BuildTokn(const ToknFile &file) { return ToknForm(ToknChunks(file), file.version); }

// ---- Source text ----

namespace {

// A name's position is the number stored for it, PUNCT being 1, so the order is part of the
// format.
const char *const kTriggers[] = {"NOTDEFINED", "PUNCT",        "DIGIT",       "ALPHA",
                                 "ALPHANUM",   "ALPHAORPUNCT", "DIGITORPUNCT"};
// Positions are stored as the node kind. DEPES is 3, the kind for which ToknTreeBytes writes a
// module.
const char *const kKinds[] = {"none",    "_STRING_TTS", "_MATCH", "DEPES", "LessThan", "GreaterThan",
                              "EqualTo", "IsToken",     "AND",    "OR",    "NOTNULL",  "IsExactToken"};

// Accepts plain decimal digits up to `most`. Ten digits at most keep the sum far inside 64 bits,
// so it cannot wrap before the comparison. *value is left alone on failure, which lets callers try
// a name first and a number next.
bool Number(const std::string &text, uint32_t most, uint32_t *value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (uint64_t)(c - '0');
  }
  if (v > most) return false;
  *value = (uint32_t)v;
  return true;
}

template <size_t N>
bool Named(const std::string &text, const char *const (&names)[N], uint32_t most, uint32_t *value) {
  // Names are tried first; `most` limits only values given as numbers.
  for (size_t i = 0; i < N; ++i)
    if (text == names[i]) {
      *value = (uint32_t)i;
      return true;
    }
  return Number(text, most, value);
}

// Tree tokens: "(", ")" and words.
bool ParseTree(const std::vector<std::string> &tokens, size_t *at, ToknNode *node, std::string *error) {
  // *at is a cursor shared by the whole recursion. It must stand on "(" at entry, and on success
  // it is left just after the matching ")".
  if (*at >= tokens.size() || tokens[*at] != "(") return (*error = "a tree starts with \"(\"", false);
  ++*at;
  uint32_t kind = 0;
  if (*at >= tokens.size() || !Named(tokens[*at], kKinds, 0xFFFF, &kind))
    return (*error = "unknown function kind", false);
  node->kind = (uint16_t)kind;
  ++*at;
  while (*at < tokens.size() && tokens[*at] != ")") {
    const std::string &t = tokens[*at];
    if (t == "(") {
      node->children.emplace_back();
      // The cursor still stands on the child's "(" here. The pointer to the child stays valid,
      // since the call adds nodes below the child and none to this vector.
      if (!ParseTree(tokens, at, &node->children.back(), error)) return false;
      continue;
    }
    // The first "=" splits the field, so the value may hold more of them: "arg=a=b" sets the
    // argument to "a=b".
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return (*error = "tree field without \"=\": " + t, false);
    const std::string key = t.substr(0, eq);
    std::string value;
    // Tokens were cut before this, so a blank or parenthesis in a value has to be written as an
    // escape, such as \s or \x28.
    if (!UnescapeSourceText(t.substr(eq + 1), &value, error)) return false;
    uint32_t n = 0;
    if (key == "value" && Number(value, 0xFFFF, &n)) {
      node->value = (uint16_t)n;
    } else if (key == "children" && Number(value, 0xFFFF, &n)) {
      node->childCountField = (int)n;
    } else if (key == "arg") {
      node->argument = value;
    } else if (key == "module") {
      node->module = value;
    } else {
      // Numbers out of range end here as well: "value=70000" fails its own branch and is reported
      // as a bad field.
      return (*error = "bad tree field: " + t, false);
    }
    ++*at;
  }
  if (*at >= tokens.size()) return (*error = "a tree ends with \")\"", false);
  ++*at;
  return true;
}

// Parentheses are tokens of their own even without blanks around them, so "(AND(NOTNULL))" splits
// into six tokens. The text must hold exactly one tree.
bool ParseTreeText(const std::string &text, ToknNode *node, std::string *error) {
  std::vector<std::string> tokens;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) tokens.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (c == '(' || c == ')') {
      flush();
      tokens.push_back(std::string(1, c));
    } else if (c == ' ' || c == '\t') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  size_t at = 0;
  if (!ParseTree(tokens, &at, node, error)) return false;
  if (at != tokens.size()) return (*error = "text after the tree", false);
  return true;
}

std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// The rest of the line after `count` fields.
std::string RestAfter(const std::string &line, size_t count) {
  // Steps over the fields in place instead of joining them again, so blanks inside the rest are
  // kept: after 4 fields, "pattern p DIGIT 0 a  b" leaves "a  b" with both blanks.
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : line.substr(at);
}

// A rule-list line set aside until the whole source is read. It holds indexes, because the vectors
// of blocks and lists may move as they grow, and its line number for later messages.
struct PendingList {
  size_t block;
  size_t list;
  std::vector<std::string> elements;
  size_t line;
};

}  // namespace

// Reads line by line, where a line such as "rule" or "domain" adds to the latest block. The
// branches test the field count along with the keyword, so a line with a known keyword but wrong
// fields falls through to an error further down. On false, *file holds what was read so far.
bool ParseToknSource(const std::string &source, ToknFile *file, std::string *error) {
  *file = ToknFile{};
  std::string ignored;
  // Gives the code below a string to write to when the caller wants no message.
  if (error == nullptr) error = &ignored;
  std::istringstream in(source);
  std::string line;
  size_t number = 0;
  std::vector<PendingList> lists;
  // Reads `number` by reference, so the second pass can set it to an earlier line. Passing *error
  // itself as `what` works, as the new text is complete before it is assigned.
  auto fail = [&](const std::string &what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = Fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    const std::string &key = f[0];
    // Looked up anew for each line, since adding a block may move the others.
    ToknBlock *block = file->blocks.empty() ? nullptr : &file->blocks.back();
    uint32_t a = 0, b = 0, c = 0;
    if (key == "version" && f.size() == 2) {
      file->version = f[1];
    } else if (key == "options") {
      // "options" without values still asks for a CFIG chunk, with a count of 0.
      file->hasOptions = true;
      for (size_t i = 1; i < f.size(); ++i) {
        if (!Number(f[i], 0xFFFF, &a)) return fail("bad option value");
        file->options.push_back((uint16_t)a);
      }
    } else if (key == "block" && f.size() == 2 && Number(f[1], 0xFFFF, &a)) {
      file->blocks.emplace_back();
      file->blocks.back().type = (uint16_t)a;
    } else if (block == nullptr) {
      // The keywords tested below need a block. A malformed "version" or "block" line before the
      // first block ends here too.
      return fail("\"" + key + "\" outside a block");
    } else if (key == "remap" && f.size() == 2 && Number(f[1], 0xFFFF, &a)) {
      block->remap.kind = (uint16_t)a;
    } else if (key == "alias" && f.size() >= 4 && Number(f[2], 0xFFFF, &a) && Number(f[3], 0xFFFF, &b)) {
      ToknRemapEntry e;
      if (!UnescapeSourceText(f[1], &e.marker, error)) return fail(*error);
      e.domain = (uint16_t)a;
      e.block = (uint16_t)b;
      for (size_t i = 4; i < f.size(); ++i) {
        std::string alias;
        if (!UnescapeSourceText(f[i], &alias, error)) return fail(*error);
        e.aliases.push_back(alias);
      }
      block->remap.entries.push_back(e);
    } else if (key == "rules" && f.size() == 2) {
      block->rules.name = f[1];
    } else if (key == "pattern" && f.size() >= 5) {
      ToknPattern p;
      p.name = f[1];
      if (!Named(f[2], kTriggers, 0xFFFF, &a)) return fail("unknown trigger " + f[2]);
      p.trigger = (uint16_t)a;
      // Number accepts no minus sign, so this field goes through stoll; its exceptions become a
      // line error, and the range test keeps the cast to 16 bits exact.
      int64_t sub = 0;
      try {
        sub = std::stoll(f[3]);
      } catch (const std::exception &) {
        return fail("bad submatch count");
      }
      if (sub < -32768 || sub > 32767) return fail("bad submatch count");
      p.submatches = (int16_t)sub;
      // The expression is the rest of the line and may hold blanks. Escapes are undone before PCRE
      // sees it, so \d has to be written \\d; a single \d is an unknown escape.
      if (!UnescapeSourceText(RestAfter(line, 4), &p.regex, error)) return fail(*error);
      block->rules.patterns.push_back(p);
    } else if (key == "rule" && f.size() == 3) {
      ToknRule r;
      r.token = f[1];
      bool found = false;
      // Only patterns above this line in the same block can be named, and the first of equal names
      // wins. A pattern whose name is a number hides that index.
      for (size_t i = 0; i < block->rules.patterns.size() && !found; ++i)
        if (block->rules.patterns[i].name == f[2]) {
          r.pattern = (uint16_t)i;
          found = true;
        }
      if (!found && Number(f[2], 0xFFFF, &a)) {
        r.pattern = (uint16_t)a;
        found = true;
      }
      if (!found) return fail("unknown pattern " + f[2]);
      block->rules.rules.push_back(r);
    } else if ((key == "check" || key == "expand") && f.size() >= 2) {
      // The tree belongs to the latest rule of the block, so these lines must follow their rule.
      if (block->rules.rules.empty()) return fail("\"" + key + "\" before any rule");
      ToknRule &r = block->rules.rules.back();
      ToknNode &node = key == "check" ? r.check : r.expansion;
      (key == "check" ? r.hasCheck : r.hasExpansion) = true;
      if (!ParseTreeText(RestAfter(line, 1), &node, error)) return fail(*error);
    } else if (key == "domains" && f.size() == 3 && Number(f[2], 0xFFFF, &a)) {
      block->domains.name = f[1];
      block->domains.type = (uint16_t)a;
    } else if (key == "table" && f.size() == 2) {
      block->domains.tables.push_back(f[1]);
    } else if (key == "domain" && f.size() >= 3) {
      ToknDomain d;
      if (!UnescapeSourceText(f[1], &d.marker, error) || !UnescapeSourceText(f[2], &d.tag, error))
        return fail(*error);
      for (size_t i = 3; i < f.size(); ++i) {
        if (f[i] == "default") {
          d.isDefault = true;
        } else if (f[i] == "normal") {
          d.remappedToNormal = true;
        } else if (f[i] == "list" && i + 1 < f.size() && Number(f[i + 1], 0xFFFF, &a)) {
          d.hasRuleList = true;
          d.ruleList = (uint16_t)a;
          ++i;
        } else if (f[i] == "pairs") {
          // Takes all remaining fields as pairs such as "1:2", so "default", "normal" and "list"
          // have to come before it.
          for (++i; i < f.size(); ++i) {
            const size_t colon = f[i].find(':');
            if (colon == std::string::npos || !Number(f[i].substr(0, colon), 0xFFFF, &b) ||
                !Number(f[i].substr(colon + 1), 0xFFFF, &c))
              return fail("bad pair " + f[i]);
            d.pairs.emplace_back((uint16_t)b, (uint16_t)c);
          }
        } else {
          return fail("bad domain field " + f[i]);
        }
      }
      block->domains.domains.push_back(d);
    } else if (key == "list") {
      // The list gets its place now, keeping the indexes that domains refer to in source order;
      // its elements are filled in after the last line.
      block->domains.ruleLists.emplace_back();
      lists.push_back({file->blocks.size() - 1, block->domains.ruleLists.size() - 1,
                       std::vector<std::string>(f.begin() + 1, f.end()), number});
    } else {
      return fail("unknown or malformed line");
    }
  }
  // Rule-list elements name rules of tables anywhere in the file.
  for (const PendingList &p : lists) {
    // Makes `fail` name the line of the list rather than the last line of the source.
    number = p.line;
    ToknDomainSet &set = file->blocks[p.block].domains;
    for (const std::string &e : p.elements) {
      const size_t colon = e.find(':');
      if (colon == std::string::npos) return fail("rule-list element without \":\": " + e);
      const std::string tableName = e.substr(0, colon), ruleName = e.substr(colon + 1);
      uint32_t t = 0, r = 0;
      bool found = false;
      // The table index counts within this set's own "table" lines, not among the blocks of the
      // file.
      for (size_t i = 0; i < set.tables.size() && !found; ++i)
        if (set.tables[i] == tableName) {
          t = (uint32_t)i;
          found = true;
        }
      if (!found && !Number(tableName, 0xFFFF, &t)) return fail("unknown rule table " + tableName);
      found = false;
      // A table given by a number beyond the set's names has no rules to search, so its rule must
      // be a number too.
      if (t < set.tables.size()) {
        for (const ToknBlock &b : file->blocks) {
          // The first block whose rules carry the table's name is the one searched. With tables A
          // and B, "B:NUM" becomes (1, 2) when NUM is the third rule of B.
          if (b.rules.name != set.tables[t]) continue;
          for (size_t i = 0; i < b.rules.rules.size() && !found; ++i)
            if (b.rules.rules[i].token == ruleName) {
              r = (uint32_t)i;
              found = true;
            }
          break;
        }
      }
      if (!found && !Number(ruleName, 0xFFFF, &r)) return fail("unknown rule " + ruleName);
      set.ruleLists[p.list].emplace_back((uint16_t)t, (uint16_t)r);
    }
  }
  return true;
}

// Has the shape of a SourceCompiler, so it can be handed to CompileSourceFileMain. *image is
// assigned only once the whole form is built, so a failure leaves it unchanged.
bool CompileToknSource(const std::string &source, std::string *image, std::string *error) {
  ToknFile file;
  if (!ParseToknSource(source, &file, error)) return false;
  try {
    *image = BuildTokn(file);
  } catch (const std::invalid_argument &e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  return true;
}

}  // namespace kxtools
