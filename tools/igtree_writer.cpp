// Writer of IGTree models ("IGTR" forms) for tests, benchmarks and the demo.
#include "tools/igtree_writer.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tools/source_text.h"

namespace kxtools {

namespace {

// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
void PutU16(std::string &out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// The NUL after each text is its only separator, so an empty text still takes one byte and keeps
// its place in the list, while an empty list gives an empty body.
std::string Joined(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &t : texts) {
    out += t;
    out.push_back('\0');
  }
  return out;
}

}  // namespace

// A linear search keeps each text once. New texts go only to the end, so an index already stored
// in a node stays valid.
uint16_t IgtreeWriter::String(const std::string &text) {
  for (size_t i = 0; i < strings_.size(); ++i) {
    if (strings_[i] == text) return static_cast<uint16_t>(i);
  }
  // Indices stop at 0xFFFE because Node writes 0xFFFF for an entry that takes any value.
  if (strings_.size() >= 0xFFFF) throw std::length_error("too many IGTree strings");
  strings_.push_back(text);
  return static_cast<uint16_t>(strings_.size() - 1);
}

// The reference lasts only until a call that adds a level, since resize may move the vectors.
std::vector<uint16_t> &IgtreeWriter::Level(unsigned level) {
  if (levels_.size() <= level) levels_.resize(level + 1);
  return levels_[level];
}

void IgtreeWriter::PutOffset(std::vector<uint16_t> &words, uint32_t offset) {
  // An offset of exactly 65535 must also continue, as 0xFFFF then 0, so that a word below 0xFFFF
  // always ends the number. 70000 becomes 0xFFFF, 4465.
  while (offset >= 0xFFFF) {
    words.push_back(0xFFFF);
    offset -= 0xFFFF;
  }
  words.push_back(static_cast<uint16_t>(offset));
}

uint32_t IgtreeWriter::Node(unsigned level, const std::vector<IgtreeEntry> &entries,
                            const std::string &defaultClass) {
  // The node is built aside as its entry count, then a value index and child offset per entry,
  // then the default class. Entries vary in length because a long offset takes several words.
  std::vector<uint16_t> node;
  node.push_back(static_cast<uint16_t>(entries.size()));
  for (const IgtreeEntry &e : entries) {
    node.push_back(e.value ? String(*e.value) : 0xFFFF);
    PutOffset(node, e.child);
  }
  node.push_back(String(defaultClass));
  std::vector<uint16_t> &words = Level(level);
  // Taken before the insert, so it points at the node's count word; the parent stores it as the
  // child offset.
  const uint32_t at = static_cast<uint32_t>(words.size());
  words.insert(words.end(), node.begin(), node.end());
  return at;
}

uint32_t IgtreeWriter::Leaf(unsigned level, const std::string &cls) {
  const uint16_t index = String(cls);
  std::vector<uint16_t> &words = Level(level);
  words.push_back(index);
  return static_cast<uint32_t>(words.size() - 1);
}

std::string IgtreeWriter::DstrChunk() const { return Joined(strings_); }
std::string IgtreeWriter::FnamChunk() const { return Joined(names_); }

std::string IgtreeWriter::FeatChunk() const {
  std::string out;
  for (uint16_t f : features_) PutU16(out, f);
  return out;
}

std::string IgtreeWriter::TablChunk() const {
  std::string out;
  // Each level is its length in words, split like a long offset, then the words. An empty level is
  // a single 0.
  for (const std::vector<uint16_t> &level : levels_) {
    size_t n = level.size();
    while (n >= 0xFFFF) {
      PutU16(out, 0xFFFF);
      n -= 0xFFFF;
    }
    PutU16(out, static_cast<uint16_t>(n));
    for (uint16_t w : level) PutU16(out, w);
  }
  return out;
}

std::string IgtreeWriter::ParaChunk() const {
  std::vector<std::string> texts;
  for (const auto &p : params_) {
    texts.push_back(p.first);
    texts.push_back(p.second);
  }
  return Joined(texts);
}

void IgtreeWriter::WriteChunks(RiffWriter &w) const {
  w.Chunk("DSTR", DstrChunk());
  w.Chunk("FEAT", FeatChunk());
  w.Chunk("TABL", TablChunk());
  // The NUL is built by count because a "\0" literal would append nothing.
  if (apos_) w.Chunk("APOS", *apos_ + std::string(1, '\0'));
  if (!names_.empty()) w.Chunk("FNAM", FnamChunk());
  if (!params_.empty()) w.Chunk("PARA", ParaChunk());
}

std::vector<uint8_t> IgtreeWriter::Write(const std::string &version) const {
  RiffWriter w("RIFF", "IGTR");
  w.Version(version);
  WriteChunks(w);
  return w.Finish();
}

namespace {

// A node of the source's rule tree: entries in the order first met.
struct SourceNode {
  std::vector<std::pair<std::optional<std::string>, std::unique_ptr<SourceNode>>> children;
  std::string cls;  // on the last level
};

// Writes the subtree below `node` first, then the node; returns its offset.
uint32_t WriteSourceNode(IgtreeWriter &w, const SourceNode &node, unsigned level, unsigned levels,
                         const std::string &defaultClass) {
  // With no tests this holds at once, and the root itself is the leaf on level 0.
  if (level == levels) return w.Leaf(level, node.cls);
  // Children go first because their offsets in the next level are known only once they are
  // written.
  std::vector<IgtreeEntry> entries;
  for (const auto &c : node.children)
    entries.push_back(IgtreeEntry{c.first, WriteSourceNode(w, *c.second, level + 1, levels, defaultClass)});
  return w.Node(level, entries, defaultClass);
}

}  // namespace

// Lines are only collected in the loop and rules are checked after it, so "test" may follow the
// rules. The image is assigned last; a failed compile leaves it untouched.
bool CompileIgtreeSource(const std::string &source, std::string *image, std::string *error) {
  IgtreeWriter w;
  std::vector<uint16_t> tests;
  std::vector<std::string> names;
  std::string defaultClass;
  std::string version = "6.3.2";
  std::vector<std::vector<std::string>> rules;
  std::istringstream in(source);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> f;
    if (!SplitSourceLine(line, number, &f, error)) return false;
    if (f.empty() || f[0][0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (f[0] == "names") {
      names.assign(f.begin() + 1, f.end());
    } else if (f[0] == "test") {
      tests.clear();
      for (size_t i = 1; i < f.size(); ++i) {
        const unsigned long v = std::strtoul(f[i].c_str(), nullptr, 10);
        // The digit check refuses signs and blanks that strtoul would accept, such as "-1"; the
        // range check also catches its overflow result.
        if (f[i].find_first_not_of("0123456789") != std::string::npos || v >= 0xFFFF) {
          *error = where + "bad feature number \"" + f[i] + "\"";
          return false;
        }
        tests.push_back((uint16_t)v);
      }
    } else if (f[0] == "param" && f.size() == 3) {
      w.Param(f[1], f[2]);
    } else if (f[0] == "version" && f.size() == 2) {
      version = f[1];
    } else if (f[0] == "default" && f.size() == 2) {
      defaultClass = f[1];
    } else if (f[0] == "rule" && f.size() >= 2) {
      rules.emplace_back(f.begin() + 1, f.end());
    } else {
      *error = where + "unknown or malformed line";
      return false;
    }
  }
  if (defaultClass.empty()) {
    *error = "no default class";
    return false;
  }
  SourceNode root;
  for (const auto &r : rules) {
    // This check keeps r[i] in range below and makes the last field the class.
    if (r.size() != tests.size() + 1) {
      *error = "a rule needs one value per tested feature and a class";
      return false;
    }
    SourceNode *node = &root;
    for (size_t i = 0; i < tests.size(); ++i) {
      // "*" stays unset and so matches only another "*". Rules "a b X" and "a * Y" share node a,
      // which gets two entries.
      std::optional<std::string> value;
      if (r[i] != "*") value = r[i];
      SourceNode *next = nullptr;
      for (auto &c : node->children)
        if (c.first == value) next = c.second.get();
      if (next == nullptr) {
        node->children.emplace_back(value, std::make_unique<SourceNode>());
        // The pointer stays good when the children vector grows, as the nodes live on the heap.
        next = node->children.back().second.get();
      }
      node = next;
    }
    // When two rules have the same values, the first one's class stands.
    if (node->cls.empty()) node->cls = r.back();
  }
  // Numbers count from 0, so three names allow 0 to 2. Without a "names" line nothing is checked.
  for (uint16_t t : tests)
    if (!names.empty() && t >= names.size()) {
      *error = "feature number " + std::to_string(t) + " has no name";
      return false;
    }
  w.Features(tests);
  w.Names(names);
  if (tests.empty()) root.cls = rules.empty() ? defaultClass : rules.front().back();
  // With tests but no rules, the root is a node without entries that holds just the default class.
  WriteSourceNode(w, root, 0, (unsigned)tests.size(), defaultClass);
  const std::vector<uint8_t> bytes = w.Write(version);
  image->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace kxtools
