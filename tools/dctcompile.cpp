// Dictionary compiler: keys become a trie of chain and branch nodes whose
// sizes, codes, steps, counts and links are Huffman-coded; entry texts are
// stored once each, compressed with compound (byte-pair) codes and with
// share codes that take a text's first characters from the entries after
// it; an MSB-first bit-packed table maps entry numbers to entry offsets.
#include "tools/dctcompile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <sstream>
#include <tuple>

#include "tools/source_text.h"

namespace kxtools {

namespace {

// Turns dictionary source into a binary image. ParseDctSource collects the items, and CompileDct
// writes a directory followed by one blob per item. For an item with entries, BuildSub runs
// BuildKeys, BuildTrieArea and BuildEntries in that order, the first two sharing a SubBuild, and
// then packs the header, trie, entry texts and address table. Inside the trie stage the Huffman
// trees must exist before nodes are placed, because code lengths decide node sizes; the direct
// link values are filled in afterwards, which changes no length.
constexpr uint8_t kEow = 1;          // end-of-word code; 0 marks key bytes no key uses
constexpr unsigned kWorkArea = 41;   // characters one share replacement may take
// A tree over n symbols has 2n - 1 nodes. 16384 symbols give 32767 nodes, whose highest index,
// 32766, still fits the int16_t links.
constexpr size_t kMaxHuffSymbols = 16384;

// ---------------------------------------------------------------- helpers

void Put16(std::string &s, size_t at, uint32_t v) {
  s[at] = (char)(v & 0xff);
  s[at + 1] = (char)((v >> 8) & 0xff);
}
// Overwrites bytes in place, so the string must already reach at + 4; the Append functions grow it
// instead.
void Put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = (char)((v >> (8 * i)) & 0xff);
}
void Append16(std::string &s, uint32_t v) {
  s.push_back((char)(v & 0xff));
  s.push_back((char)((v >> 8) & 0xff));
}
void Append32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back((char)((v >> (8 * i)) & 0xff));
}
void Pad4(std::string &s) {
  while (s.size() % 4) s.push_back(0);
}
// Width needed to hold v, at least 1: 0 gives 1, 255 gives 8, 256 gives 9. Testing n < 64 first
// avoids a shift by the full width.
unsigned BitsFor(uint64_t v) {
  unsigned n = 1;
  while (n < 64 && (v >> n) != 0) ++n;
  return n;
}

// Bits least significant first, as the trie is read.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  // A new zero byte is opened at each multiple of 8, so only set bits need writing.
  void Bit(unsigned b) {
    if (bits % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= (uint8_t)(1u << (bits % 8));
    ++bits;
  }
  // The low bit goes out first: 6 in three bits is written as 0, 1, 1.
  void Bits(uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  void Code(const std::vector<bool> &c) {
    for (bool b : c) Bit(b);
  }
};

// Huffman tree over symbols 0..n-1: leaves are nodes 0..n-1 (left -1), inner
// nodes follow, the root is the last node. Bit 1 leads left, bit 0 right.
struct Huffman {
  std::vector<std::pair<int16_t, int16_t>> nodes;
  std::vector<std::vector<bool>> codes;
  uint16_t root = 0;
};

// Fills h with the tree and the code of each symbol. For frequencies 5, 1, 1 the two rare symbols
// are joined first, so symbol 0 gets code 0, symbol 1 gets 11 and symbol 2 gets 10.
bool BuildHuffman(const std::vector<uint64_t> &freq, Huffman *h, std::string *error) {
  const size_t n = freq.size();
  if (n == 0 || n > kMaxHuffSymbols) {
    *error = "too many distinct values for one Huffman tree";
    return false;
  }
  h->nodes.assign(n, {-1, 0});
  h->codes.assign(n, {});
  // A lone symbol is both leaf and root, and its code is empty: it costs no bits in the stream.
  if (n == 1) {
    h->root = 0;
    return true;
  }
  using Item = std::tuple<uint64_t, size_t, int>;  // frequency, order, node
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  size_t order = 0;
  // A zero frequency counts as 1. The running order number breaks ties, so the same input gives
  // the same tree.
  for (size_t i = 0; i < n; ++i) q.emplace(freq[i] ? freq[i] : 1, order++, (int)i);
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    int idx = (int)h->nodes.size();
    h->nodes.push_back({(int16_t)std::get<2>(a), (int16_t)std::get<2>(b)});
    q.emplace(std::get<0>(a) + std::get<0>(b), order++, idx);
  }
  h->root = (uint16_t)(h->nodes.size() - 1);
  // Walks down from the root with its own stack, extending the path by one bit per level; a leaf
  // is known by its left link of -1.
  std::vector<std::pair<int, std::vector<bool>>> stack{{h->root, {}}};
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    if (h->nodes[node].first == -1) {
      h->codes[node] = path;
      continue;
    }
    auto left = path, right = path;
    left.push_back(true);
    right.push_back(false);
    stack.push_back({h->nodes[node].first, left});
    stack.push_back({h->nodes[node].second, right});
  }
  return true;
}

// A value table with its tree: values in ascending order, one symbol each.
template <typename V>
struct Coded {
  std::map<V, uint64_t> freq;
  std::vector<V> values;
  std::map<V, size_t> symbol;
  Huffman tree;

  void Count(V v) { ++freq[v]; }
  // Call once, after the last Count. The map hands out its keys in ascending order, so symbol
  // numbers follow the values.
  bool Build(std::string *error) {
    if (freq.empty()) freq[V{}] = 1;  // an unused table still needs one leaf
    std::vector<uint64_t> f;
    for (auto &[v, n] : freq) {
      symbol[v] = values.size();
      values.push_back(v);
      f.push_back(n);
    }
    return BuildHuffman(f, &tree, error);
  }
  // Throws for a value that was not counted, so the counting pass in BuildTrieArea must cover
  // whatever EmitNode writes.
  const std::vector<bool> &CodeOf(V v) const { return tree.codes[symbol.at(v)]; }
};

// ---------------------------------------------------------------- trie

struct TrieNode {
  // Set when a key ends here, even if longer keys go on through this node.
  bool end = false;
  std::vector<std::pair<uint8_t, int>> kids;  // ascending codes
  int64_t count = 0;                          // entries in this subtree
};

// How an edge is written: no link at all, a small value meaning that the child comes next, an
// address held in the link table, or address bits placed right after the link code.
enum EdgeKind { kEdgeWord, kEdgeFollow, kEdgeDirect, kEdgeInline };
// How a node is reached. LayOut rounds only the table and far nodes up to an address unit.
enum RefKind { kRefRoot, kRefTable, kRefFollow, kRefFar };

struct Edge {
  uint8_t code = 0;
  int child = -1;  // -1: the end-of-word branch
  int64_t count = 0;
  EdgeKind kind = kEdgeWord;
  // Ranges from 1 to inlineLimit on follow edges and stays 0 on others.
  unsigned followValue = 0;
  size_t slot = 0;  // link table symbol
};

struct LayoutNode {
  bool chain = false;
  std::vector<uint8_t> codes;  // the chain's run, or the branch codes
  std::vector<Edge> edges;     // branch: one per code; chain: its successor, if any
  RefKind ref = kRefFar;
  // The address is a bit position counted from the start of the trie area.
  uint64_t addr = 0, bits = 0;
};

struct SubBuild {
  const DctItem *item;
  const DctOptions *o;
  std::vector<std::pair<std::string, std::string>> keys;  // sorted (key, text)
  uint8_t lowest = 0, highest = 0;
  // Indexed by key byte; 0 marks a byte that occurs in no key.
  uint8_t codeOf[256] = {};
  std::vector<TrieNode> trie;
  std::vector<LayoutNode> nodes;
  std::vector<int> firstNodes;  // layout node per first code
  std::vector<uint8_t> firstCodes;
  std::vector<int64_t> firstCounts;
  std::vector<int> order;
  // Split between the two node types: a written size above it means a chain, up to it a branch.
  unsigned threshold = 1;
  Coded<uint32_t> sizes;
  Coded<uint8_t> absCodes, steps;
  Coded<int64_t> counts;
  std::vector<uint32_t> linkValues;  // per slot
  std::vector<uint64_t> linkFreq;
  Huffman linkTree;
  // Widths in bits of the packed link and count tables; the link width is also that of inline
  // addresses, and LayOut may raise it.
  unsigned linkWidth = 1, countWidth = 1;
  uint64_t base = 0;
  uint32_t nodeWindow = 1, trieSize = 0;
  std::vector<uint8_t> trieBytes;
  DctStats stats;
};

// Validates the entries, makes repeated keys distinct, sorts them and gives each key byte in use a
// code.
bool BuildKeys(SubBuild &b, std::string *error) {
  const DctItem &it = *b.item;
  std::map<std::string, int> further;
  std::map<std::string, std::string> all;
  for (const DctEntry &e : it.entries) {
    if (e.key.empty()) {
      *error = it.name + ": empty key";
      return false;
    }
    if (e.text.empty()) {
      *error = it.name + ": empty entry text for key '" + e.key + "'";
      return false;
    }
    if (e.text.size() > 0xffff) {
      *error = it.name + ": entry text longer than 65535 bytes";
      return false;
    }
    int n = further[e.key]++;
    // A repeat gets the byte 0x17 and its number as a suffix: the key "a" given three times is
    // stored as "a", "a" 0x17 "1" and "a" 0x17 "2".
    std::string key = n == 0 ? e.key : e.key + '\x17' + std::to_string(n);
    if (key.size() > 0x7fff) {
      *error = it.name + ": key longer than 32767 bytes";
      return false;
    }
    // Fails when a key spelled out in the source equals one built with the repeat suffix.
    if (!all.emplace(key, e.text).second) {
      *error = it.name + ": key stored twice: '" + key + "'";
      return false;
    }
  }
  if (all.empty()) {
    *error = it.name + ": a sub-dictionary needs at least one entry";
    return false;
  }
  // std::map orders by char; keys sort as unsigned bytes.
  for (auto &kv : all) b.keys.push_back(kv);
  // BuildTrie relies on this order: keys with a common prefix are adjacent, and codes, handed out
  // in byte order, only rise among siblings.
  std::sort(b.keys.begin(), b.keys.end(), [](const auto &x, const auto &y) {
    return std::lexicographical_compare(x.first.begin(), x.first.end(), y.first.begin(), y.first.end(),
                                        [](char p, char q) { return (uint8_t)p < (uint8_t)q; });
  });
  std::set<uint8_t> used;
  for (auto &kv : b.keys)
    for (char c : kv.first) used.insert((uint8_t)c);
  // Codes 0 and 1 are reserved, which leaves 2 to 255 for key bytes.
  if (used.size() > 254) {
    *error = it.name + ": more than 254 distinct key bytes";
    return false;
  }
  b.lowest = *used.begin();
  b.highest = *used.rbegin();
  // Codes are dense and keep the byte order: if only 'a', 'b' and 'z' occur, they become 2, 3 and
  // 4.
  uint8_t code = 2;
  for (uint8_t c : used) b.codeOf[c] = code++;
  return true;
}

void BuildTrie(SubBuild &b) {
  b.trie.assign(1, TrieNode{});
  for (auto &kv : b.keys) {
    int n = 0;
    b.trie[0].count++;
    for (char ch : kv.first) {
      uint8_t c = b.codeOf[(uint8_t)ch];
      auto &kids = b.trie[n].kids;
      // With sorted keys only the newest child can match; a code that differs from it has not been
      // seen at this node.
      if (kids.empty() || kids.back().first != c) {
        int idx = (int)b.trie.size();
        b.trie[n].kids.push_back({c, idx});  // keys arrive sorted: new codes come last
        // This must come after the child is recorded, since growing the vector may move the nodes
        // and leave the kids reference dangling.
        b.trie.push_back(TrieNode{});
        n = idx;
      } else {
        n = kids.back().second;
      }
      b.trie[n].count++;
    }
    b.trie[n].end = true;
  }
}

// Turns the trie node t and its subtree into layout nodes and returns the index of the top one.
// The slot is reserved before the recursion, while the contents are built in a local and moved in
// at the end, because the recursive calls may reallocate b.nodes.
int Convert(SubBuild &b, int t) {
  const DctOptions &o = *b.o;
  int idx = (int)b.nodes.size();
  b.nodes.push_back(LayoutNode{});
  auto branches = [&](int n) { return (int)b.trie[n].end + (int)b.trie[n].kids.size(); };
  // A run of nodes with one branch each becomes a chain node.
  unsigned run = 0;
  bool endsWord = false;
  // The run stops at a node with several branches, at the end of a word or at maxChain. For "cat"
  // alone, the walk starts behind 'c' and counts three steps: 'a', 't' and the end of the word, if
  // maxChain allows that many.
  for (int cur = t; run < std::max(1u, o.maxChain) && branches(cur) == 1;) {
    ++run;
    if (b.trie[cur].end) {
      endsWord = true;
      break;
    }
    cur = b.trie[cur].kids[0].second;
  }
  // A run of 0 means that t itself branches. Runs shorter than minChain fall through too and
  // become branch nodes with a single branch.
  if (run >= std::max(1u, o.minChain)) {
    LayoutNode node;
    node.chain = true;
    int cur = t;
    for (unsigned i = 0; i < run; ++i) {
      if (b.trie[cur].end) {
        node.codes.push_back(kEow);
        break;
      }
      node.codes.push_back(b.trie[cur].kids[0].first);
      cur = b.trie[cur].kids[0].second;
    }
    // The chain stopped at a branching node or at the length limit, so it needs a link to what
    // follows. A chain that ends a word has no edge.
    if (!endsWord) {
      Edge e;
      e.code = node.codes.back();
      e.child = Convert(b, cur);
      node.edges.push_back(e);
    }
    b.nodes[idx] = std::move(node);
    return idx;
  }
  LayoutNode node;
  // The end-of-word code 1 is below all key codes, so putting it first keeps the codes ascending,
  // as the step coding needs.
  if (b.trie[t].end) {
    node.codes.push_back(kEow);
    node.edges.push_back(Edge{});
  }
  for (auto &[code, kid] : b.trie[t].kids) {
    Edge e;
    e.code = code;
    e.count = b.trie[kid].count;
    e.child = Convert(b, kid);
    node.codes.push_back(code);
    node.edges.push_back(e);
  }
  b.nodes[idx] = std::move(node);
  return idx;
}

// Depth-first placement: a node, then its first child right behind it (the
// "follow" link), then the subtrees of its other children.
void Order(SubBuild &b, int n, size_t &far, size_t &follows) {
  b.order.push_back(n);
  std::vector<Edge> &edges = b.nodes[n].edges;
  int first = -1;
  // Skips the end-of-word branch, which has no child.
  for (size_t i = 0; i < edges.size(); ++i)
    if (edges[i].child >= 0) {
      first = (int)i;
      break;
    }
  // A node without children ends this path.
  if (first < 0) return;
  const unsigned limit = b.o->inlineLimit;
  if (limit >= 1) {
    edges[first].kind = kEdgeFollow;
    // Values cycle through 1 to the limit across the whole sub-dictionary: with a limit of 3 they
    // run 1, 2, 3, 1.
    edges[first].followValue = 1 + (unsigned)(follows++ % limit);
    b.nodes[edges[first].child].ref = kRefFollow;
    // Recursing at once puts the child next in b.order, which is what its follow link promises.
    Order(b, edges[first].child, far, follows);
  } else {
    first = -1;  // no link value means "follows"
  }
  for (size_t i = 0; i < b.nodes[n].edges.size(); ++i) {
    Edge &e = b.nodes[n].edges[i];
    if ((int)i == first || e.child < 0) continue;
    const unsigned every = b.o->inlineEvery;
    // Every n-th far link is written inline: with inlineEvery at 4 these are far links 3, 7, 11
    // and so on, counted from 0 over all first codes.
    bool inl = every != 0 && (far % every) == every - 1;
    ++far;
    e.kind = inl ? kEdgeInline : kEdgeDirect;
    b.nodes[e.child].ref = kRefFar;
    Order(b, e.child, far, follows);
  }
}

// Writes (or, before addresses are known, sizes) one node.
void EmitNode(const SubBuild &b, const LayoutNode &node, BitWriter &w) {
  // The slot's code comes first. Only an inline link adds raw address bits, at a fixed width, so
  // the node's length is right even while the child's address is still unknown.
  auto link = [&](const Edge &e) {
    w.Code(b.linkTree.codes[e.slot]);
    if (e.kind == kEdgeInline) w.Bits(b.nodes[e.child].addr >> b.o->addressShift, b.linkWidth);
  };
  if (node.chain) {
    // Adding the threshold keeps chain sizes apart from branch sizes: with a threshold of 10, a
    // chain of 3 codes is written as 13.
    w.Code(b.sizes.CodeOf(b.threshold + (uint32_t)node.codes.size()));
    for (uint8_t c : node.codes) w.Code(b.absCodes.CodeOf(c));
    if (!node.edges.empty()) link(node.edges[0]);
    return;
  }
  w.Code(b.sizes.CodeOf((uint32_t)node.codes.size()));
  for (size_t k = 0; k < node.codes.size(); ++k) {
    // The first code is written as it is and the later ones as differences: 1, 4, 9 becomes 1,
    // then steps 3 and 5.
    if (k == 0)
      w.Code(b.absCodes.CodeOf(node.codes[0]));
    else
      w.Code(b.steps.CodeOf((uint8_t)(node.codes[k] - node.codes[k - 1])));
    const Edge &e = node.edges[k];
    if (e.child < 0) continue;
    link(e);
    // Adding up the counts of skipped branches, with 1 for an end-of-word branch, gives the sorted
    // position of a later branch's first key. The last branch is never skipped, so it gets no
    // count.
    if (k + 1 < node.codes.size()) w.Code(b.counts.CodeOf(e.count));
  }
}

// Moves up until the masked low bits are zero: mask 7 goes to the next byte, mask 3 to the next
// multiple of 4 bits, mask 0 stays put. The loop ends at a byte boundary at the latest.
uint64_t Align(uint64_t pos, unsigned mask) {
  while (((pos % 8) & mask) != 0) ++pos;
  return pos;
}

// Gives each node in b.order its address and size, then derives the link width, the node window
// and the size of the trie area. If the addresses need wider links it starts over.
bool LayOut(SubBuild &b, std::string *error) {
  const unsigned shift = b.o->addressShift;
  const uint64_t unit = 1ull << shift;
  uint64_t pos = b.base;
  for (int n : b.order) {
    LayoutNode &node = b.nodes[n];
    // Links store the address without its low shift bits, so those bits must be zero: with a shift
    // of 3, position 21 moves up to 24. Follow nodes are found by position and need no rounding.
    if (node.ref == kRefFar || node.ref == kRefTable) pos = (pos + unit - 1) / unit * unit;
    node.addr = pos;
    BitWriter w;
    EmitNode(b, node, w);
    node.bits = w.bits;
    pos = Align(pos + node.bits, b.o->alignMask);
  }
  // Follow values share the link table with addresses, so the width must hold the limit as well.
  uint64_t maxValue = b.o->inlineLimit;
  uint64_t window = 1;
  for (int n : b.order) {
    const LayoutNode &node = b.nodes[n];
    if (node.ref == kRefFar) maxValue = std::max(maxValue, node.addr >> shift);
    // Bytes a reader must load from the byte holding the node's first bit: address 13 with 20 bits
    // gives (5 + 20 + 7) / 8 = 4.
    window = std::max(window, (node.addr % 8 + node.bits + 7) / 8);
  }
  unsigned need = BitsFor(maxValue);
  if (need > 32) {
    *error = b.item->name + ": trie too large for 32-bit links";
    return false;
  }
  if (window > 0xffff) {
    *error = b.item->name + ": a trie node is longer than 65535 bytes";
    return false;
  }
  b.nodeWindow = (uint32_t)window;
  uint64_t trie = (pos + 7) / 8;
  // Leaves room for a full window at every node, even the last one, so a fixed-size read stays
  // within the area.
  for (int n : b.order) trie = std::max(trie, b.nodes[n].addr / 8 + window);
  if (trie > 0xffffffffu) {
    *error = b.item->name + ": trie too large";
    return false;
  }
  b.trieSize = (uint32_t)trie;
  // Wider inline addresses lengthen nodes and shift those behind them. The repetition ends because
  // the width grows each time and is capped at 32.
  if (need > b.linkWidth) {
    b.linkWidth = need;
    return LayOut(b, error);  // inline addresses grew: place again
  }
  // Far nodes must not read as "follows" (direct values and inline
  // addresses above the limit); first-code nodes must not read as the root.
  for (int n : b.order) {
    const LayoutNode &node = b.nodes[n];
    const uint64_t limit = b.o->inlineLimit;
    bool bad = (node.ref == kRefFar && ((node.addr >> shift) <= limit || node.addr <= limit)) ||
               (node.ref == kRefTable && node.addr <= limit);
    if (bad) {
      *error = b.item->name + ": internal: node address collides with the inline-link limit";
      return false;
    }
  }
  return true;
}

// Builds the whole trie area in a fixed order: trie, layout nodes, placement order, value tables,
// link slots, addresses and finally the bits. Each step uses what the ones before it left in b.
bool BuildTrieArea(SubBuild &b, std::string *error) {
  const DctOptions &o = *b.o;
  if (o.addressShift > 31 || o.alignMask > 255 || o.inlineLimit > 255) {
    *error = b.item->name + ": shift, alignment mask or inline-link limit out of range";
    return false;
  }
  BuildTrie(b);
  // The trie's root is not written as a node; the header's tables of first codes, counts and
  // addresses take its place.
  for (auto &[code, kid] : b.trie[0].kids) {
    b.firstCodes.push_back(code);
    b.firstCounts.push_back(b.trie[kid].count);
    b.firstNodes.push_back(Convert(b, kid));
  }
  size_t far = 0, follows = 0;
  for (size_t j = 0; j < b.firstNodes.size(); ++j) {
    // The first subtree starts at the base address; the later ones are reached through the
    // header's table.
    b.nodes[b.firstNodes[j]].ref = j == 0 ? kRefRoot : kRefTable;
    Order(b, b.firstNodes[j], far, follows);
  }

  // Value tables.
  unsigned widest = 1;
  for (const LayoutNode &n : b.nodes)
    if (!n.chain) widest = std::max(widest, (unsigned)n.codes.size());
  // Must be at least the widest branch node, or a branch size could be taken for a chain size.
  b.threshold = std::max(widest, o.chainThreshold);
  if (b.threshold > 0xffff) {
    *error = b.item->name + ": chain threshold above 65535";
    return false;
  }
  int64_t maxCount = 0;
  size_t inlineCount = 0;
  std::map<unsigned, uint64_t> followCount;
  size_t direct = 0;
  // This pass counts exactly the sizes, codes, steps and counts that EmitNode will write.
  for (const LayoutNode &n : b.nodes) {
    if (n.chain) {
      if (b.threshold + n.codes.size() > 0xffff) {
        *error = b.item->name + ": chain node too long for the threshold";
        return false;
      }
      b.sizes.Count(b.threshold + (uint32_t)n.codes.size());
      for (uint8_t c : n.codes) b.absCodes.Count(c);
      b.stats.chainNodes++;
      if (n.edges.empty()) b.stats.chainsEndingWord++;
    } else {
      b.sizes.Count((uint32_t)n.codes.size());
      b.absCodes.Count(n.codes[0]);
      for (size_t k = 1; k < n.codes.size(); ++k) b.steps.Count((uint8_t)(n.codes[k] - n.codes[k - 1]));
      // Leaves out the last branch and the end-of-word branch, as EmitNode does.
      for (size_t k = 0; k + 1 < n.codes.size(); ++k)
        if (n.edges[k].child >= 0) {
          b.counts.Count(n.edges[k].count);
          maxCount = std::max(maxCount, n.edges[k].count);
        }
      b.stats.branchNodes++;
    }
    for (const Edge &e : n.edges) {
      if (e.kind == kEdgeInline) ++inlineCount;
      if (e.kind == kEdgeFollow) ++followCount[e.followValue];
      if (e.kind == kEdgeDirect) ++direct;
    }
  }
  if (!b.sizes.Build(error) || !b.absCodes.Build(error) || !b.steps.Build(error) || !b.counts.Build(error))
    return false;
  b.countWidth = std::max(BitsFor((uint64_t)maxCount), o.countWidth);
  if (b.countWidth > 31) {
    *error = b.item->name + ": entry counts too wide";
    return false;
  }

  // Link slots: 0 for inline addresses, the follow values, then one per
  // direct link (its value is the child's address, known after placement).
  if (inlineCount) {
    b.linkValues.push_back(0);
    b.linkFreq.push_back(inlineCount);
  }
  std::map<unsigned, size_t> followSlot;
  for (auto &[v, n] : followCount) {
    followSlot[v] = b.linkValues.size();
    b.linkValues.push_back(v);
    b.linkFreq.push_back(n);
  }
  for (int n : b.order)
    for (Edge &e : b.nodes[n].edges) {
      if (e.kind == kEdgeInline) e.slot = 0;
      if (e.kind == kEdgeFollow) e.slot = followSlot[e.followValue];
      if (e.kind == kEdgeDirect) {
        // Each direct link gets a symbol of its own with frequency 1. Its value can wait because
        // the code depends on the frequencies alone. The symbol limit of BuildHuffman thus also
        // bounds the number of direct links.
        e.slot = b.linkValues.size();
        b.linkValues.push_back(0);
        b.linkFreq.push_back(1);
      }
    }
  // The tree needs at least one leaf, even when the trie has no links.
  if (b.linkValues.empty()) {
    b.linkValues.push_back(0);
    b.linkFreq.push_back(1);
  }
  if (!BuildHuffman(b.linkFreq, &b.linkTree, error)) return false;
  b.stats.followLinks = 0;
  for (auto &[v, n] : followCount) b.stats.followLinks += n;
  b.stats.inlineLinks = inlineCount;
  b.stats.directLinks = direct;

  // The first node sits past the values that links reserve, and not at 0 or
  // 1 (a lookup state with node 0 has not started; results 0 and 1 are not
  // addresses).
  const uint64_t unit = 1ull << o.addressShift;
  // Shifted right, the base is above the limit, so no address reads as a follow value: a limit of
  // 3 with a shift of 3 gives bit 32, stored as 4.
  b.base = std::max<uint64_t>(2, ((uint64_t)o.inlineLimit + 1) << o.addressShift);
  b.base = (b.base + unit - 1) / unit * unit;
  b.linkWidth = std::max({1u, BitsFor(o.inlineLimit), o.linkWidth});
  if (b.linkWidth > 32) {
    *error = b.item->name + ": link width above 32";
    return false;
  }
  if (!LayOut(b, error)) return false;
  // Addresses are final only after LayOut, so the placeholders in the link table are replaced
  // here.
  for (int n : b.order)
    for (Edge &e : b.nodes[n].edges)
      if (e.kind == kEdgeDirect) b.linkValues[e.slot] = (uint32_t)(b.nodes[e.child].addr >> o.addressShift);

  BitWriter w;
  for (int n : b.order) {
    const LayoutNode &node = b.nodes[n];
    while (w.bits < node.addr) w.Bit(0);
    EmitNode(b, node, w);
  }
  b.trieBytes = w.bytes;
  // Adds the zero bytes that LayOut reserved for the last windows.
  b.trieBytes.resize(b.trieSize, 0);
  return true;
}

// ---------------------------------------------------------------- entries

struct EntryCodes {
  uint8_t terminator = 0;
  int firstShare = 1, lastShare = 0;        // empty when first > last
  int firstCompound = 1, lastCompound = 0;  // empty when first > last
  // Maps a compound code to its two parts, either of which may be an earlier compound code.
  std::map<uint8_t, std::pair<uint8_t, uint8_t>> pairs;
};

struct EntryArea {
  std::string bytes;
  // Parallel to the texts, not to the keys; keys with equal text use the same offset.
  std::vector<uint32_t> offsets;  // per text
  // Most bytes a decoder reads from an entry's start, including those it borrows from later
  // entries.
  uint32_t window = 1;
  uint32_t maxOut = 0;
};

// Expansion of one byte through the pair table.
void Expand(const EntryCodes &c, uint8_t b, std::string &out) {
  auto it = c.pairs.find(b);
  if (it == c.pairs.end()) {
    out.push_back((char)b);
    return;
  }
  // The recursion ends because a code's parts are existing byte values or codes created before it.
  Expand(c, it->second.first, out);
  Expand(c, it->second.second, out);
}

// The decoder, run over the finished area to check every text and to find
// how many bytes from its start each entry needs.
bool Simulate(const EntryCodes &c, const std::string &area, size_t start, std::string *text, size_t *reach) {
  // Notes the farthest byte read in *reach, from which BuildEntries takes the window.
  auto at = [&](size_t p, uint8_t *b) {
    if (start + p >= area.size()) return false;
    *b = (uint8_t)area[start + p];
    *reach = std::max(*reach, p + 1);
    return true;
  };
  auto isShare = [&](int b) { return b >= c.firstShare && b <= c.lastShare; };
  std::string t;
  uint8_t b;
  if (!at(0, &b)) return false;
  // A leading share code has no pair, so it lands in t unchanged and is replaced by the loop
  // below.
  Expand(c, b, t);
  size_t p = 1;
  for (;; ++p) {
    if (!at(p, &b)) return false;
    // A share code here belongs to the next text and ends this one, just as the terminator would.
    if (b == c.terminator || isShare(b)) break;
    Expand(c, b, t);
  }
  int f = (uint8_t)t[0];
  while (isShare(f)) {
    int r;
    // Looks for the start of the text to borrow from: behind the terminator if that text is plain,
    // or at its own, lower share code.
    for (;; ++p) {
      if (!at(p, &b)) return false;
      if (b == c.terminator) {
        ++p;
        r = c.firstShare - 1;
        break;
      }
      if (isShare(b) && b < f) {
        r = b;
        break;
      }
    }
    // Borrowing from a plain text gives the shared length itself. If this text shares 5 characters
    // and the next shares 3, f - r + 1 is 3: the next share code plus two characters. The
    // following round replaces that code with its own 3 characters.
    size_t need = (size_t)(f - r + 1);
    std::string piece;
    while (piece.size() < need) {
      if (!at(p++, &b)) return false;
      Expand(c, b, piece);
    }
    // A compound may expand past the needed length, and the surplus is cut off.
    piece.resize(need);
    t = piece + t.substr(1);
    f = r;
  }
  *text = t;
  return true;
}

bool BuildEntries(const std::vector<std::string> &texts, const DctOptions &o, const std::string &name,
                  EntryCodes *codes, EntryArea *area, DctStats *stats, std::string *error) {
  bool used[256] = {};
  for (const std::string &t : texts)
    for (char ch : t) used[(uint8_t)ch] = true;
  std::vector<int> unused;
  for (int i = 0; i < 256; ++i)
    if (!used[i]) unused.push_back(i);
  if (unused.empty()) {
    *error = name + ": entry texts use every byte value; none is left for the terminator";
    return false;
  }
  // The lowest byte value that occurs in no text.
  codes->terminator = (uint8_t)unused[0];
  unused.erase(unused.begin());
  // Share codes: the longest run of consecutive free bytes, at the low end.
  unsigned maxShares = std::min(o.maxShareCodes, kWorkArea - 1);
  size_t bestStart = 0, bestLen = 0;
  for (size_t i = 0; i < unused.size();) {
    size_t j = i;
    while (j + 1 < unused.size() && unused[j + 1] == unused[j] + 1) ++j;
    // The strict comparison keeps the lowest of equally long runs.
    if (j - i + 1 > bestLen) {
      bestStart = i;
      bestLen = j - i + 1;
    }
    i = j + 1;
  }
  size_t shares = std::min<size_t>(bestLen, maxShares);
  if (shares > 0) {
    codes->firstShare = unused[bestStart];
    codes->lastShare = unused[bestStart] + (int)shares - 1;
    unused.erase(unused.begin() + (long)bestStart, unused.begin() + (long)(bestStart + shares));
  }
  // The codes stand for lengths from 2 upwards, so 3 codes cover 2, 3 and 4 characters.
  const size_t maxL = shares == 0 ? 0 : shares + 1;  // characters a share code stands for: f - first + 2

  // Sharing, decided from the last text backwards: text i takes its first L
  // characters from text i + 1 when that one is plain (text i then ends with
  // the terminator), or when text i + 1 itself shares fewer characters.
  const size_t m = texts.size();
  std::vector<size_t> share(m, 0);
  std::vector<std::string> own(m);
  // Running backwards means that share[k + 1] is already settled when text k is decided.
  for (size_t k = m; k-- > 0;) {
    const std::string &t = texts[k];
    size_t L = 0;
    if (k + 1 < m && maxL >= 2) {
      const std::string &u = texts[k + 1];
      while (L < t.size() && L < u.size() && L < maxL && t[L] == u[L]) ++L;
      // No code stands for a single character. When the next text shares too, only a strictly
      // longer share gives this text the higher code that the decoder expects. Example: "abc"
      // before a plain "abd" keeps only "c" and borrows "ab".
      if (L < 2 || (share[k + 1] != 0 && L <= share[k + 1])) L = 0;
    }
    share[k] = L;
    own[k] = t.substr(L);
    if (L) {
      stats->sharedTexts++;
      if (share[k + 1]) stats->nestedShares++;
    }
  }

  // Compound codes: repeated byte-pair replacement over the own segments.
  std::vector<std::vector<uint8_t>> seq(m);
  for (size_t k = 0; k < m; ++k) seq[k].assign(own[k].begin(), own[k].end());
  size_t next = 0;
  // Each round turns the most frequent pair into one new code. Later rounds see that code as an
  // ordinary byte, so compounds nest. It stops at maxCompounds, when the free bytes run out or
  // when no pair repeats.
  while (codes->pairs.size() < o.maxCompounds && next < unused.size()) {
    std::vector<uint32_t> count(65536, 0);
    for (auto &s : seq)
      for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] != 0) count[(size_t)s[i] << 8 | s[i + 1]]++;
    // Starting at 1 means that a pair must occur twice to win; among equals the lowest pair value
    // does.
    size_t bestPair = 0, bestN = 1;
    for (size_t p = 0; p < count.size(); ++p)
      if (count[p] > bestN) {
        bestPair = p;
        bestN = count[p];
      }
    if (bestN < 2) break;
    const std::pair<uint8_t, uint8_t> best{(uint8_t)(bestPair >> 8), (uint8_t)bestPair};
    uint8_t code = (uint8_t)unused[next++];
    codes->pairs[code] = best;
    for (auto &s : seq) {
      std::vector<uint8_t> r;
      for (size_t i = 0; i < s.size(); ++i) {
        // Pairs are replaced from left to right without overlap: in "aaa" the pair "aa" is counted
        // twice but replaced once, leaving the code and one 'a'.
        if (i + 1 < s.size() && s[i] == best.first && s[i + 1] == best.second) {
          r.push_back(code);
          ++i;
        } else {
          r.push_back(s[i]);
        }
      }
      s.swap(r);
    }
  }
  if (!codes->pairs.empty()) {
    // The range may span bytes that are not compounds, such as the terminator or the share codes;
    // BuildSub writes zeros for those.
    codes->firstCompound = codes->pairs.begin()->first;
    codes->lastCompound = codes->pairs.rbegin()->first;
  }
  stats->compounds = codes->pairs.size();

  // Bytes: [share code] own segment, then the terminator unless a shared
  // text follows (its share code ends this one's first segment).
  for (size_t k = 0; k < m; ++k) {
    area->offsets.push_back((uint32_t)area->bytes.size());
    // A share of 2 characters maps to the first share code, the inverse of the f - first + 2 rule.
    if (share[k]) area->bytes.push_back((char)(codes->firstShare + (int)share[k] - 2));
    for (uint8_t b : seq[k]) area->bytes.push_back((char)b);
    // When the next text starts with a share code, that code already marks the end of this one and
    // the terminator is saved.
    bool nextShared = k + 1 < m && share[k + 1] != 0;
    if (!nextShared) area->bytes.push_back((char)codes->terminator);
    area->maxOut = std::max<uint32_t>(area->maxOut, (uint32_t)texts[k].size());
  }
  if (area->bytes.size() > 0x7fffffff) {
    *error = name + ": entry area too large";
    return false;
  }
  size_t window = 1;
  for (size_t k = 0; k < m; ++k) {
    std::string t;
    size_t reach = 0;
    // Each text is decoded again and compared, so an area that does not give back its input is
    // never returned.
    if (!Simulate(*codes, area->bytes, area->offsets[k], &t, &reach) || t != texts[k]) {
      *error = name + ": internal: entry text does not decode back";
      return false;
    }
    window = std::max(window, reach);
  }
  if (window > 0xffff) {
    *error = name + ": an entry needs more than 65535 bytes";
    return false;
  }
  area->window = (uint32_t)window;
  // Every entry window lies inside the area.
  size_t size = area->bytes.size();
  // With 100 bytes, an entry at offset 90 and a window of 20, the area is padded with zeros to
  // 110.
  for (uint32_t off : area->offsets) size = std::max<size_t>(size, off + window);
  area->bytes.resize(size, 0);
  return true;
}

// ---------------------------------------------------------------- assembly

bool BuildSub(const DctItem &item, std::string *out, DctStats *st, std::string *error) {
  SubBuild b;
  b.item = &item;
  b.o = &item.options;
  b.stats.name = item.name;
  if (!BuildKeys(b, error) || !BuildTrieArea(b, error)) return false;

  // Entry numbers follow the sorted keys; each distinct text is stored once.
  std::vector<std::string> texts;
  // Maps a text to its index, so equal texts share one stored copy. Texts keep the order of the
  // first key that uses them, which decides the neighbours that can share prefixes.
  std::map<std::string, size_t> textIndex;
  std::vector<size_t> textOf;
  for (auto &kv : b.keys) {
    auto [it, fresh] = textIndex.emplace(kv.second, texts.size());
    if (fresh) texts.push_back(kv.second);
    textOf.push_back(it->second);
  }
  EntryCodes codes;
  EntryArea area;
  if (!BuildEntries(texts, item.options, item.name, &codes, &area, &b.stats, error)) return false;

  const DctOptions &o = item.options;
  uint32_t maxOffset = 0;
  for (uint32_t off : area.offsets) maxOffset = std::max(maxOffset, off);
  unsigned aw = std::max(BitsFor(maxOffset), o.addrWidth);
  if (aw > 31) {
    *error = item.name + ": entry-address width too large";
    return false;
  }
  // One address of aw bits per key, in sorted key order, rounded up to whole bytes.
  std::string addr((b.keys.size() * aw + 7) / 8, '\0');
  for (size_t n = 0; n < b.keys.size(); ++n) {
    uint32_t v = area.offsets[textOf[n]];
    for (unsigned j = 0; j < aw; ++j) {
      // The top bit of a value comes first: with a width of 5, entry 3 fills bits 15 to 19, from
      // the last bit of byte 1 to the fourth bit of byte 2.
      size_t bit = n * aw + j;
      if ((v >> (aw - 1 - j)) & 1) addr[bit / 8] = (char)(addr[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
  Pad4(addr);

  // Header block.
  std::string h(72, '\0');
  h[4] = (char)b.lowest;
  h[5] = (char)b.highest;
  h[6] = (char)codes.firstCompound;
  h[7] = (char)codes.lastCompound;
  h[8] = (char)codes.terminator;
  h[9] = (char)o.separator;
  h[10] = (char)codes.firstShare;
  h[11] = (char)codes.lastShare;
  h[12] = (char)b.linkWidth;
  h[13] = (char)b.countWidth;
  h[14] = (char)o.addressShift;
  h[15] = (char)o.alignMask;
  h[16] = (char)kEow;
  // The base is split into a bit remainder here and a byte offset at 56.
  h[17] = (char)(b.base % 8);
  h[18] = (char)o.inlineLimit;
  h[19] = (char)aw;
  size_t maxKey = 0;
  for (auto &kv : b.keys) maxKey = std::max(maxKey, kv.first.size());
  Put16(h, 22, (uint32_t)maxKey);
  Put16(h, 24, b.threshold);
  Put16(h, 26, b.sizes.tree.root);
  Put16(h, 28, b.absCodes.tree.root);
  Put16(h, 30, b.steps.tree.root);
  Put16(h, 32, b.counts.tree.root);
  Put16(h, 34, b.linkTree.root);
  Put16(h, 36, (uint32_t)b.sizes.values.size());
  Put16(h, 38, (uint32_t)b.absCodes.values.size());
  Put16(h, 40, (uint32_t)b.steps.values.size());
  Put16(h, 46, (uint32_t)b.firstCodes.size());
  Put16(h, 48, area.maxOut);
  Put16(h, 50, b.nodeWindow);
  Put16(h, 52, area.window);
  // Bytes that a field of aw bits can touch when it starts at the last bit of a byte: 12 bits need
  // 3.
  Put16(h, 54, (7 + aw + 7) / 8);
  Put32(h, 56, (uint32_t)(b.base / 8));
  Put32(h, 60, b.trieSize);
  Put32(h, 64, (uint32_t)area.bytes.size());
  Put32(h, 68, (uint32_t)addr.size());

  // The wide counter lets the loop end when the highest byte is 255.
  for (unsigned c = b.lowest; c <= b.highest; ++c) h.push_back((char)b.codeOf[c]);
  Pad4(h);
  if (codes.firstCompound <= codes.lastCompound) {
    for (int c = codes.firstCompound; c <= codes.lastCompound; ++c) {
      auto it = codes.pairs.find((uint8_t)c);
      h.push_back(it == codes.pairs.end() ? 0 : (char)it->second.first);
      h.push_back(it == codes.pairs.end() ? 0 : (char)it->second.second);
    }
    Pad4(h);
  }
  for (uint8_t c : b.firstCodes) h.push_back((char)c);
  Pad4(h);
  // The first address is written as 0, since the base fields already locate that node; the others
  // are full bit addresses without the shift.
  for (size_t j = 0; j < b.firstNodes.size(); ++j)
    Append32(h, j == 0 ? 0 : (uint32_t)b.nodes[b.firstNodes[j]].addr);
  for (int64_t c : b.firstCounts) Append32(h, (uint32_t)c);
  // The five trees follow in a fixed order, four bytes a node; a leaf's left link of -1 appears as
  // 0xFFFF.
  for (const Huffman *t : {&b.sizes.tree, &b.absCodes.tree, &b.steps.tree, &b.counts.tree, &b.linkTree})
    for (auto &[l, r] : t->nodes) {
      Append16(h, (uint16_t)l);
      Append16(h, (uint16_t)r);
    }
  for (uint32_t v : b.sizes.values) Append16(h, v);
  Pad4(h);
  for (uint8_t v : b.absCodes.values) h.push_back((char)v);
  Pad4(h);
  for (uint8_t v : b.steps.values) h.push_back((char)v);
  Pad4(h);
  // Packed tables: value i at bits i*w.., in 16-bit little-endian words.
  auto packed = [&](const std::vector<uint64_t> &values, unsigned w) {
    // Rounded up to whole 16-bit words; a value may cross from one word to the next.
    std::vector<uint16_t> words((values.size() * w + 15) / 16, 0);
    for (size_t i = 0; i < values.size(); ++i)
      for (unsigned j = 0; j < w; ++j)
        if ((values[i] >> j) & 1) words[(i * w + j) / 16] |= (uint16_t)(1u << ((i * w + j) % 16));
    return words;
  };
  std::vector<uint64_t> countValues(b.counts.values.begin(), b.counts.values.end());
  uint32_t countWords;
  // Counts of up to 16 bits take a word each; wider ones are packed, and the count stored in the
  // header is then in words, not values.
  if (b.countWidth <= 16) {
    for (uint64_t v : countValues) Append16(h, (uint32_t)v);
    countWords = (uint32_t)countValues.size();
  } else {
    auto words = packed(countValues, b.countWidth);
    for (uint16_t v : words) Append16(h, v);
    countWords = (uint32_t)words.size();
  }
  Pad4(h);
  std::vector<uint64_t> links(b.linkValues.begin(), b.linkValues.end());
  auto linkWords = packed(links, b.linkWidth);
  if (countWords > 0xffff || linkWords.size() > 0x10000) {
    *error = item.name + ": packed tables above 65536 words";
    return false;
  }
  // Filled in late, because the number of words is known only once the count table is built.
  Put16(h, 42, countWords);
  for (uint16_t v : linkWords) Append16(h, v);
  Pad4(h);
  // The total header size, including this field, also tells where the trie starts.
  Put32(h, 0, (uint32_t)h.size());

  st->headerSize = (uint32_t)h.size();
  st->trieSize = b.trieSize;
  st->entrySize = (uint32_t)area.bytes.size();
  st->addrSize = (uint32_t)addr.size();
  *out = h;
  out->append(b.trieBytes.begin(), b.trieBytes.end());
  Pad4(*out);
  out->append(area.bytes);
  Pad4(*out);
  out->append(addr);
  b.stats.keys = b.keys.size();
  b.stats.texts = texts.size();
  b.stats.linkWidth = b.linkWidth;
  b.stats.countWidth = b.countWidth;
  b.stats.addrWidth = aw;
  // The sizes are copied into b.stats first because the assignment of b.stats to *st below
  // overwrites them.
  b.stats.headerSize = st->headerSize;
  b.stats.trieSize = st->trieSize;
  b.stats.entrySize = st->entrySize;
  b.stats.addrSize = st->addrSize;
  *st = b.stats;
  return true;
}

// ---------------------------------------------------------------- source

bool SetOption(DctOptions &o, const std::string &name, const std::string &value, std::string *error) {
  if (name == "separator") {
    std::string v;
    if (!UnescapeSourceText(value, &v, error)) return false;
    if (v.size() != 1) {
      *error = "the separator is one byte";
      return false;
    }
    o.separator = (uint8_t)v[0];
    return true;
  }
  unsigned long n;
  try {
    size_t used = 0;
    // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0, so "010" is 8.
    n = std::stoul(value, &used, 0);
    // Rejects trailing characters such as in "12x"; the throw lands in the handler below, together
    // with those of stoul.
    if (used != value.size()) throw 0;
  } catch (...) {
    *error = "option " + name + " needs a number";
    return false;
  }
  // Maps option names to member pointers, so a new numeric option needs only a row here. Ranges
  // are checked later, when the item is built.
  const std::map<std::string, unsigned DctOptions::*> fields = {
      {"shift", &DctOptions::addressShift},     {"align", &DctOptions::alignMask},
      {"limit", &DctOptions::inlineLimit},      {"inline", &DctOptions::inlineEvery},
      {"minchain", &DctOptions::minChain},      {"maxchain", &DctOptions::maxChain},
      {"threshold", &DctOptions::chainThreshold}, {"countwidth", &DctOptions::countWidth},
      {"linkwidth", &DctOptions::linkWidth},    {"addrwidth", &DctOptions::addrWidth},
      {"shares", &DctOptions::maxShareCodes},   {"compounds", &DctOptions::maxCompounds},
  };
  auto it = fields.find(name);
  if (it == fields.end()) {
    *error = "unknown option " + name;
    return false;
  }
  o.*(it->second) = (unsigned)n;
  return true;
}

}  // namespace

// Reads line by line into *items, which is cleared first. The first bad line stops it with its
// number in *error, and the items read so far stay in *items.
bool ParseDctSource(const std::string &source, std::vector<DctItem> *items, std::string *error) {
  items->clear();
  std::istringstream in(source);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string &what) {
    *error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // Drops the carriage return of files with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Applies inside data items as well, so a data line cannot begin with a bare '#'; the same
    // holds for '['.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("bad item line");
      DctItem it;
      it.isData = line[1] == '=';
      // Cuts the brackets and the '=' mark: "[ab]" and "[=ab]" both give "ab", while "[=]" leaves
      // an empty name and is refused.
      it.name = line.substr(it.isData ? 2 : 1, line.size() - (it.isData ? 3 : 2));
      if (it.name.empty()) return fail("empty item name");
      items->push_back(it);
      continue;
    }
    if (items->empty()) return fail("text before the first item");
    DctItem &it = items->back();
    std::string err;
    if (it.isData) {
      std::string bytes;
      if (!UnescapeSourceText(line, &bytes, &err)) return fail(err);
      // Data lines are joined without a separator; a line break in the data has to be written as
      // an escape.
      it.data += bytes;
      continue;
    }
    if (line[0] == '%') {
      // Splits at the first space. Options are used when the item is compiled, so they may also
      // stand after its entries.
      size_t sp = line.find(' ');
      if (sp == std::string::npos) return fail("option without a value");
      if (!SetOption(it.options, line.substr(1, sp - 1), line.substr(sp + 1), &err)) return fail(err);
      continue;
    }
    // Only the first tab separates key and text.
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return fail("entry without a tab between key and text");
    DctEntry e;
    if (!UnescapeSourceText(line.substr(0, tab), &e.key, &err) ||
        !UnescapeSourceText(line.substr(tab + 1), &e.text, &err))
      return fail(err);
    it.entries.push_back(e);
  }
  return true;
}

// Builds the blobs first, because the directory needs their sizes to compute offsets. Both error
// and stats may be null, and *image stays empty on failure.
bool CompileDct(const std::vector<DctItem> &items, std::string *image, std::string *error,
                std::vector<DctStats> *stats) {
  std::string err;
  if (error == nullptr) error = &err;
  image->clear();
  if (stats) stats->clear();
  std::set<std::string> names;
  size_t dirLen = 0;
  for (const DctItem &it : items) {
    // Names are compared in lower case, so "Main" and "main" clash; the directory keeps the
    // spelling given.
    std::string lower = it.name;
    for (char &c : lower) c = (char)std::tolower((unsigned char)c);
    if (it.name.empty() || it.name.find('\0') != std::string::npos || !names.insert(lower).second) {
      *error = "item names must be non-empty and distinct: '" + it.name + "'";
      return false;
    }
    // Name with its NUL, padded to 4 bytes, plus a 4-byte offset: "abc" takes 8 bytes and "abcd"
    // takes 12. The writing loop below must pad the same way, or the offsets would be off.
    dirLen += (it.name.size() + 1 + 3) / 4 * 4 + 4;
  }
  std::vector<std::string> blobs;
  for (const DctItem &it : items) {
    std::string blob;
    if (it.isData) {
      // A data item is its unpadded length followed by its bytes.
      Append32(blob, (uint32_t)it.data.size());
      blob += it.data;
    } else {
      DctStats st;
      if (!BuildSub(it, &blob, &st, error)) return false;
      if (stats) stats->push_back(st);
    }
    Pad4(blob);
    blobs.push_back(blob);
  }
  std::string out(40, '\0');
  // Stored little-endian, so the image begins with the bytes FF FE 00 00.
  Put32(out, 0, 0xfeff);
  std::memcpy(&out[4], "DORIVANT", 8);
  std::memcpy(&out[12], "SYS_DCT", 7);
  Put32(out, 20, (uint32_t)(40 + dirLen));
  uint64_t at = 40 + dirLen;
  // Counts entry items separately, since data items have no record in *stats.
  size_t sub = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    size_t start = out.size();
    out += items[i].name;
    out.push_back(0);
    while ((out.size() - 40) % 4) out.push_back(0);
    (void)start;
    Append32(out, (uint32_t)at);
    if (!items[i].isData && stats) {
      DctStats &st = (*stats)[sub++];
      st.offset = (uint32_t)at;
      st.trieStart = (uint32_t)(at + st.headerSize);
      // Repeats the 4-byte padding that BuildSub puts between the areas.
      st.entryStart = st.trieStart + (st.trieSize + 3) / 4 * 4;
      st.addrStart = st.entryStart + (st.entrySize + 3) / 4 * 4;
    }
    at += blobs[i].size();
  }
  // Offsets in the directory are 32 bits wide.
  if (at > 0xffffffffu) {
    *error = "dictionary file larger than 4 GiB";
    return false;
  }
  for (const std::string &b : blobs) out += b;
  *image = out;
  return true;
}

bool CompileDctSource(const std::string &source, std::string *image, std::string *error,
                      std::vector<DctStats> *stats) {
  std::vector<DctItem> items;
  std::string err;
  // ParseDctSource writes through error without a null check, so a local string stands in when the
  // caller passes none.
  if (error == nullptr) error = &err;
  return ParseDctSource(source, &items, error) && CompileDct(items, image, error, stats);
}

}  // namespace kxtools
