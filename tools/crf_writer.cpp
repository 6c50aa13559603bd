// Writer of CRF models ("CRPH" forms) in the text and the fast form.
#include "tools/crf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tools/source_text.h"

namespace kxtools {

namespace {

// Turns a CrfSpec into the chunks of a "CRPH" form, either as text lines or as binary records, and
// wraps them with RiffWriter. CompileCrfSource fills the spec from source lines, then goes through
// WriteCrf, which picks CrfTextChunks or CrfFastChunks. Both forms carry the same ids: labels and
// observations are numbered by their place in the spec, and CrfLayoutOf derives the weight indexes
// from those numbers. The fast form also stores a crit-bit trie for the labels and one for the
// observations, so their order decides the record layout as well.
void PutU32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts bytes, so text holding a colon or a line break can still be delimited: "ab"
// becomes "2:ab".
std::string Prefixed(const std::string &text) { return std::to_string(text.size()) + ":" + text; }

// The NUL follows the last text too; an empty list gives an empty string.
std::string Joined(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &t : texts) {
    out += t;
    out.push_back('\0');
  }
  return out;
}

// The result is a bit set: 1 for unigram weights, 2 for bigram weights, 3 for both. Another first
// character, or an empty key, gives 0 and takes up no weights.
uint8_t Kind(const std::string &key) {
  const char c = key.empty() ? 0 : key[0];
  return c == 'u' ? 1 : c == 'b' ? 2 : c == '*' ? 3 : 0;
}

// The engine's crit-bit insertion, over indexes. A reference r >= 0 is key
// r, r < 0 node -r - 1.
struct Trie {
  struct Node {
    int32_t child[2];
    uint32_t pos;
    uint8_t mask;
  };
  // Held by reference, so the key list must outlive the trie.
  const std::vector<std::string> &keys;
  std::vector<Node> nodes;
  int32_t root = 0;

  // Reading 0 past the end lets a key be compared with a longer one that it starts: "a" and "ab"
  // first differ at position 1, 0 against 'b'.
  static uint8_t Byte(const std::string &k, uint32_t pos) {
    return pos < k.size() ? static_cast<uint8_t>(k[pos]) : 0;
  }
  // The mask has every bit set but the tested one, so the OR gives 0xFF exactly when the key has
  // that bit. With mask 0xFB, 'e' (0x65) has bit 0x04 and goes to child 1.
  static int Dir(const std::string &k, const Node &n) { return (Byte(k, n.pos) | n.mask) == 0xFF ? 1 : 0; }

  // Ids must arrive as 0, 1, 2 and so on, since id 0 sets up the root. The first walk finds one
  // key to compare with; the second finds where the new node belongs.
  void Insert(int32_t id) {
    const std::string &key = keys[id];
    if (id == 0) {
      root = 0;
      return;
    }
    int32_t r = root;
    while (r < 0) r = nodes[-r - 1].child[Dir(key, nodes[-r - 1])];
    const std::string &near = keys[r];
    uint32_t pos = 0;
    while (Byte(key, pos) == Byte(near, pos)) {
      // Equal bytes of 0 mean that both keys ended without a difference, so no bit could tell them
      // apart.
      if (Byte(key, pos) == 0) throw std::invalid_argument("duplicate quark key: " + key);
      ++pos;
    }
    const uint8_t x = Byte(key, pos) ^ Byte(near, pos);
    // Finds the highest differing bit. For "a" (0x61) and "b" (0x62) the XOR is 0x03 and the bit
    // 0x02, so the mask is 0xFD and "b" becomes child 1.
    uint8_t bit = 0x80;
    while ((x & bit) == 0) bit >>= 1;
    Node node{{0, 0}, pos, static_cast<uint8_t>(~bit)};
    const int dir = (Byte(key, pos) & bit) ? 1 : 0;
    node.child[dir] = id;
    // The slot to replace: the root, or a child of a node.
    int32_t owner = -1;
    int which = 0;
    int32_t cur = root;
    while (cur < 0) {
      const Node &n = nodes[-cur - 1];
      // Nodes on a path test ever later positions and, within a byte, ever lower bits. A larger
      // mask means a lower bit, so the new node goes above the first such node.
      if (n.pos > pos || (n.pos == pos && n.mask > node.mask)) break;
      owner = -cur - 1;
      which = Dir(key, n);
      cur = n.child[which];
    }
    node.child[1 - dir] = cur;
    nodes.push_back(node);
    // The new node has index size - 1, which the reference scheme writes as -size. The owner is
    // kept as an index because push_back may move the nodes.
    const int32_t ref = -static_cast<int32_t>(nodes.size());
    if (owner < 0) {
      root = ref;
    } else {
      nodes[owner].child[which] = ref;
    }
  }

  // Children before parents; returns the record number of the node.
  int32_t Emit(int32_t ref, std::vector<CrfQuarkRecord> &out) const {
    // Child 0's records come first, then child 1's, then this node's own. The size after the push
    // is therefore its 1-based number, which the parent stores negated.
    const Node &n = nodes[-ref - 1];
    CrfQuarkRecord rec{{0, 0}, n.pos, n.mask};
    for (int c = 0; c < 2; ++c) rec.child[c] = n.child[c] >= 0 ? n.child[c] : -Emit(n.child[c], out);
    out.push_back(rec);
    return static_cast<int32_t>(out.size());
  }
};

std::string ParaChunk(const CrfSpec &spec) { return Joined(spec.params); }

std::string QuarkText(const std::vector<std::string> &keys) {
  std::string out = "#qrk#" + std::to_string(keys.size()) + "\n";
  for (const std::string &k : keys) out += Prefixed(k) + "\n";
  return out;
}

}  // namespace

// Blocks follow each other in observation order: one weight per label for unigrams, then one per
// label pair for bigrams. With 3 labels, "ux", "b" and "*z" get unigram offsets 0, 0, 12, bigram
// offsets 0, 3, 15, and 24 features.
CrfLayout CrfLayoutOf(const CrfSpec &spec) {
  CrfLayout l;
  const uint64_t Y = spec.labels.size();
  for (const std::string &o : spec.observations) {
    const uint8_t k = Kind(o);
    l.unigram.push_back(0);
    l.bigram.push_back(0);
    if (k & 1) {
      l.unigram.back() = static_cast<uint32_t>(l.features);
      l.features += Y;
    }
    if (k & 2) {
      l.bigram.back() = static_cast<uint32_t>(l.features);
      l.features += Y * Y;
    }
  }
  return l;
}

// An observation id out of range throws through at(); the label is not checked and must be below
// the label count. The layout is rebuilt on each call.
uint32_t CrfUnigram(const CrfSpec &spec, uint32_t obs, uint32_t label) {
  return CrfLayoutOf(spec).unigram.at(obs) + label;
}

// The previous label picks the row: with 3 labels, prev 2 and label 1 lie 7 past the block's
// start.
uint32_t CrfBigram(const CrfSpec &spec, uint32_t obs, uint32_t prev, uint32_t label) {
  return CrfLayoutOf(spec).bigram.at(obs) + prev * static_cast<uint32_t>(spec.labels.size()) + label;
}

// n distinct keys give n - 1 records. With no key or one key the root stays 0 and the result is
// empty.
std::vector<CrfQuarkRecord> CrfQuarkNodes(const std::vector<std::string> &keys) {
  Trie trie{keys, {}, 0};
  for (size_t i = 0; i < keys.size(); ++i) trie.Insert(static_cast<int32_t>(i));
  std::vector<CrfQuarkRecord> out;
  if (trie.root < 0) trie.Emit(trie.root, out);
  return out;
}

CrfChunks CrfTextChunks(const CrfSpec &spec) {
  CrfChunks c;
  if (!spec.params.empty()) c.emplace_back("PARA", ParaChunk(spec));
  if (!spec.rules.empty()) c.emplace_back("RULE", spec.rules);
  // An empty chunk; its presence alone is the flag.
  if (spec.sparse) c.emplace_back("SPRS", "");
  c.emplace_back("MODE", "#mdl#" + std::to_string(spec.type) + " " + std::to_string(spec.weights.size()) + "\n");
  std::string rder = "#rdr#" + std::to_string(spec.patterns.size()) + " " + std::to_string(spec.columns) + " " +
                     (spec.autoUnigrams ? "1" : "0") + "\n";
  for (const std::string &p : spec.patterns) rder += Prefixed(p) + "\n";
  c.emplace_back("RDER", rder);
  c.emplace_back("QRKL", QuarkText(spec.labels));
  c.emplace_back("QRKO", QuarkText(spec.observations));
  std::string obsw;
  for (const auto &w : spec.weights) obsw += std::to_string(w.first) + "=" + std::to_string(w.second) + "\n";
  c.emplace_back("OBSW", obsw);
  return c;
}

// Numbers are little-endian 32-bit words. MODE holds no weight count here, unlike in the text
// form; each weight takes 8 bytes of OBSW.
CrfChunks CrfFastChunks(const CrfSpec &spec) {
  CrfChunks c;
  c.emplace_back("FAST", "");
  if (!spec.params.empty()) c.emplace_back("PARA", ParaChunk(spec));
  std::string mode;
  PutU32(mode, spec.type);
  c.emplace_back("MODE", mode);
  std::string rder;
  PutU32(rder, static_cast<uint32_t>(spec.patterns.size()));
  PutU32(rder, spec.columns);
  PutU32(rder, spec.autoUnigrams ? 1 : 0);
  for (const std::string &p : spec.patterns) {
    rder += Prefixed(p);
    rder.push_back('\0');
  }
  c.emplace_back("RDER", rder);
  for (int q = 0; q < 2; ++q) {
    const std::vector<std::string> &keys = q == 0 ? spec.labels : spec.observations;
    c.emplace_back(q == 0 ? "KEYL" : "KEYO", Joined(keys));
    std::string nodes;
    for (const CrfQuarkRecord &r : CrfQuarkNodes(keys)) {
      // A negative child is stored in two's complement, so record 1 appears as FF FF FF FF.
      PutU32(nodes, static_cast<uint32_t>(r.child[0]));
      PutU32(nodes, static_cast<uint32_t>(r.child[1]));
      PutU32(nodes, r.pos);
      PutU32(nodes, r.mask);
    }
    c.emplace_back(q == 0 ? "QRKL" : "QRKO", nodes);
  }
  if (!spec.rules.empty()) c.emplace_back("RULE", spec.rules);
  if (spec.sparse) c.emplace_back("SPRS", "");
  std::string obsw;
  for (const auto &w : spec.weights) {
    PutU32(obsw, w.first);
    PutU32(obsw, static_cast<uint32_t>(w.second));
  }
  c.emplace_back("OBSW", obsw);
  return c;
}

void WriteCrfChunks(RiffWriter &w, const CrfChunks &chunks) {
  for (const auto &c : chunks) w.Chunk(c.first, c.second);
}

std::vector<uint8_t> WriteCrfForm(const CrfChunks &chunks) {
  RiffWriter w("RIFF", "CRPH");
  w.Version("6.3.2");
  WriteCrfChunks(w, chunks);
  return w.Finish();
}

std::vector<uint8_t> WriteCrf(const CrfSpec &spec, bool fast) {
  return WriteCrfForm(fast ? CrfFastChunks(spec) : CrfTextChunks(spec));
}

// Weights are kept by name until the whole source is read, because their indexes depend on the
// label count and a "labels" line may come last. No statement sets the type, the rules or the
// sparse flag, so these keep their defaults.
bool CompileCrfSource(const std::string &source, std::string *image, std::string *error) {
  CrfSpec spec;
  bool fast = false;
  // Unigram weights by observation and label name, resolved once the
  // labels are known.
  struct Weight {
    std::string obs, label;
    int32_t value;
    int line;
  };
  std::vector<Weight> weights;
  std::istringstream in(source);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> f;
    if (!SplitSourceLine(line, number, &f, error)) return false;
    if (f.empty() || f[0][0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (f[0] == "labels" && f.size() >= 2) {
      // A later "labels" line replaces an earlier one instead of adding to it.
      spec.labels.assign(f.begin() + 1, f.end());
    } else if (f[0] == "pattern" && f.size() == 2) {
      spec.patterns.push_back(f[1]);
    } else if (f[0] == "columns" && f.size() == 2 && f[1].find_first_not_of("0123456789") == std::string::npos) {
      spec.columns = (uint32_t)std::strtoul(f[1].c_str(), nullptr, 10);
    } else if (f[0] == "autounigrams" && f.size() == 1) {
      spec.autoUnigrams = true;
    } else if (f[0] == "form" && f.size() == 2 && (f[1] == "fast" || f[1] == "text")) {
      fast = f[1] == "fast";
    } else if (f[0] == "param" && f.size() == 3) {
      spec.params.push_back(f[1]);
      spec.params.push_back(f[2]);
    } else if (f[0] == "weight" && f.size() == 4) {
      char *end = nullptr;
      const double v = std::strtod(f[3].c_str(), &end);
      // The negated comparison also rejects NaN, and the bound keeps the 16.16 value within
      // int32_t.
      if (end == f[3].c_str() || *end != 0 || !(std::fabs(v) < 32767.0)) {
        *error = where + "bad weight \"" + f[3] + "\"";
        return false;
      }
      if (std::find(spec.observations.begin(), spec.observations.end(), f[1]) == spec.observations.end())
        spec.observations.push_back(f[1]);
      // The value is rounded to the nearest 1/65536: 0.5 becomes 32768 and -1.5 becomes -98304.
      weights.push_back({f[1], f[2], (int32_t)std::lround(v * 65536.0), number});
    } else {
      *error = where + "unknown line \"" + line + "\"";
      return false;
    }
  }
  if (spec.labels.empty()) {
    *error = "no labels";
    return false;
  }
  for (const Weight &w : weights) {
    const auto label = std::find(spec.labels.begin(), spec.labels.end(), w.label);
    if (label == spec.labels.end()) {
      *error = "line " + std::to_string(w.line) + ": unknown label \"" + w.label + "\"";
      return false;
    }
    const auto obs = std::find(spec.observations.begin(), spec.observations.end(), w.obs);
    spec.weights.emplace_back(CrfUnigram(spec, (uint32_t)(obs - spec.observations.begin()),
                                         (uint32_t)(label - spec.labels.begin())),
                              w.value);
  }
  const std::vector<uint8_t> bytes = WriteCrf(spec, fast);
  image->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace kxtools
