// Compiled user-dictionary builder: minimal acyclic automata with arc
// counts, their Huffman decoders, and block streams written through the
// engine's writer.
#include "tools/cdct_builder.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <queue>
#include <stdexcept>

#include "frontend/dictionaries/cdct.h"
#include "platform/binblock_writer.h"
#include "platform/errcodes.h"

namespace kxtools {

namespace {

// Turns dictionary entries into a compiled block stream held in memory. ParseCdctSource reads text
// into entries; BuildCdctDictionarySections recodes keys and values as symbol sequences, builds
// one automaton for each set with BuildCdctFsm, and lists the value rank of each key in key rank
// order. BuildCdctFsm merges equal states, Huffman-codes their fields and repeats the bit layout
// until its links settle. WriteCdctStream then passes the section tree to the engine's writer,
// whose output lands in a Sink. The address table and the automata must rank sequences alike, so
// both sort with the end symbol appended.
struct Sink {
  CdctBytes bytes;
  size_t pos = 0;
  static size_t Write(const void *buffer, size_t size, size_t count, void *inst) {
    auto *s = static_cast<Sink *>(inst);
    const size_t n = size * count;
    // Grows the buffer only when the write passes its end, so a write after a backward seek
    // replaces earlier bytes in place and leaves the rest of the output alone.
    if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
    std::copy_n(static_cast<const uint8_t *>(buffer), n, s->bytes.begin() + (long)s->pos);
    s->pos += n;
    return count;
  }
  static int Seek(void *inst, long offset, int origin) {
    auto *s = static_cast<Sink *>(inst);
    // Origins follow fseek: 0 counts from the start, 1 from the current position, anything else
    // from the end. The buffer is not resized here; a later write beyond its end zero-fills the
    // gap.
    s->pos = origin == 0 ? (size_t)offset : origin == 1 ? s->pos + offset : s->bytes.size() + offset;
    return 0;
  }
  static int Error(void *) { return 0; }
  static int Finished(void *) { return 0; }
};

void *MallocFn(void *, size_t n) { return std::malloc(n); }
void *CallocFn(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *ReallocFn(void *, void *p, size_t n) { return std::realloc(p, n); }
void FreeFn(void *, void *p) { std::free(p); }

// Walks the section tree depth first. A nested section borrows a child writer, told its child
// count up front, fills it by recursion and hands it back before the next sibling starts.
int WriteSections(BinBlockStreamWriter *w, const std::vector<CdctSection> &sections) {
  for (const CdctSection &s : sections) {
    int code = KX_OOC_OK;
    if (s.nested) {
      BinBlockStreamWriter *n = nullptr;
      code = tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter2(
          w, s.id, s.nestedType, KX_CDCT_SECTION_VERSION, (TAMR_U32)s.children.size(), &n);
      if (code != KX_OOC_OK) return code;
      code = WriteSections(n, s.children);
      // The child writer goes back even when its children failed, and the earlier error is the one
      // reported.
      const int back = tts_kx_BinBlockStreamWriter_ReturnBinBlockStreamWriter(w, n);
      if (code == KX_OOC_OK) code = back;
    } else {
      DataSectionWriter *sw = nullptr;
      code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(w, s.id, KX_CDCT_SECTION_VERSION, &sw);
      if (code != KX_OOC_OK) return code;
      code = tts_kx_DataSectionWriter_LendData(sw, s.data.data(), (TAMR_U32)s.data.size());
      const int back = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(w, sw);
      if (code == KX_OOC_OK) code = back;
    }
    if (code != KX_OOC_OK) return code;
  }
  return KX_OOC_OK;
}

void Le16(CdctBytes &b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Le32(CdctBytes &b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Be16(CdctBytes &b, uint32_t v) {
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}

// Smallest width of at least one bit that holds v: 0 and 1 need 1, 5 needs 3, 8 needs 4. Stopping
// at 64 avoids a shift by the full width of the type, which is undefined.
unsigned BitsFor(uint64_t v) {
  unsigned n = 1;
  while (n < 64 && (v >> n) != 0) ++n;
  return n;
}

// A bit stream written least significant bit first.
struct BitWriter {
  CdctBytes bytes;
  uint64_t bits = 0;
  // Appends the low n bits of value, lowest first; higher bits are ignored. `bits` is the next
  // free position, so the value 6 with n = 3 on an empty writer stores 0, 1, 1 and leaves the byte
  // 0x06.
  void Put(uint64_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++bits) {
      if ((bits >> 3) >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bits >> 3] |= (uint8_t)(1u << (bits & 7));
    }
  }
  void Code(const std::string &code) {
    for (char c : code) Put(c == '1' ? 1 : 0, 1);
  }
  // Pads with zero bits up to a multiple of 2^s: with s = 3, position 13 moves to 16. With s = 0
  // the mask is empty and nothing is added.
  void Align(unsigned s) {
    const uint64_t m = (uint64_t(1) << s) - 1;
    while (bits & m) Put(0, 1);
  }
};

}  // namespace

CdctBytes WriteCdctStream(uint32_t type, const std::vector<CdctSection> &sections) {
  OOCAllocator alloc = {MallocFn, CallocFn, ReallocFn, FreeFn, nullptr};
  static const BinBlockStreamWriterCallbacks callbacks = {Sink::Write, Sink::Seek, Sink::Error,
                                                          Sink::Finished};
  BinBlockStreamParams params{1u};
  Sink sink;
  BinBlockStreamWriter *w = nullptr;
  int code = tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(&alloc, &alloc, &callbacks, &sink, &params, &w);
  if (code != KX_OOC_OK) throw std::runtime_error("block stream writer: " + std::to_string(code));
  code = tts_kx_BinBlockStreamWriter_WriteHeader(w, type, KX_CDCT_SECTION_VERSION, (TAMR_U32)sections.size());
  if (code == KX_OOC_OK) code = WriteSections(w, sections);
  // Close runs after a failed write too, but its code counts only if nothing failed before.
  // Throwing waits until the writer's reference has been given up, because the writer works on the
  // local sink and allocator.
  const int closed = tts_kx_BinBlockStreamWriter_Close(w);
  if (code == KX_OOC_OK) code = closed;
  if (tts_kx_RefCounted_DecRefCount(w) != KX_OOC_OK) tts_kx_RefCounted_DecRefCount(w);
  if (code != KX_OOC_OK) throw std::runtime_error("block stream writer: " + std::to_string(code));
  return sink.bytes;
}

// Joins the two lightest nodes until one is left; equal weights go to the lower node index, so the
// result is repeatable. Weights 5, 1, 2 first join leaves 1 and 2 into node 3, then nodes 3 and 0
// into root 4, which gives the codes 0, 11 and 10. A frequency of zero is weighed as 1.
CdctHuffman BuildCdctHuffman(const std::vector<std::pair<uint32_t, uint64_t>> &frequencies, bool wide,
                             unsigned minLeafWidth) {
  CdctHuffman h;
  std::vector<uint64_t> weight;
  for (auto &f : frequencies) {
    h.values.push_back(f.first);
    weight.push_back(f.second ? f.second : 1);
  }
  // A root needs two children: a lone value gets an unused partner.
  while (h.values.size() < 2) {
    // An empty table becomes two leaves of value 0, so a decoder section can be written even when
    // no such field occurs. A lone value is repeated, and lookups by value take the first copy.
    h.values.push_back(h.values.empty() ? 0 : h.values[0]);
    weight.push_back(1);
  }
  const size_t k = h.values.size();
  // Leaves are nodes 0..k-1; inner nodes follow in creation order, so every
  // child has a lower index than its parent and the root is the last node.
  std::vector<std::pair<uint32_t, uint32_t>> kids(k, {UINT32_MAX, UINT32_MAX});
  using Item = std::pair<uint64_t, uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (size_t i = 0; i < k; ++i) q.push({weight[i], (uint32_t)i});
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    kids.push_back({a.second, b.second});
    q.push({a.first + b.first, (uint32_t)(kids.size() - 1)});
  }
  const size_t n = kids.size();
  // Leaves are marked with the highest entry value, so no node index may reach it. k leaves make
  // 2k - 1 nodes: 128 leaves give 255 nodes with indices up to 254, which still fit bytes, while
  // 129 leaves need 16-bit entries.
  const bool w16 = wide || n > 255;
  if (n > 65535) throw std::invalid_argument("huffman tree too large");
  h.codes.assign(k, "");
  std::vector<std::string> path(n);
  // Going down from the root finishes a parent's path before its children extend it. The first
  // child takes bit 1 and the second bit 0, matching the order in which the pair is stored in the
  // tree.
  for (size_t i = n; i-- > k;) {
    path[kids[i].first] = path[i] + "1";
    path[kids[i].second] = path[i] + "0";
  }
  for (size_t i = 0; i < k; ++i) h.codes[i] = path[i];
  Le16(h.tree, (uint32_t)n);
  Le16(h.tree, w16 ? 16 : 8);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t mark = w16 ? 0xFFFF : 0xFF;
    const uint32_t a = i < k ? mark : kids[i].first;
    const uint32_t b = i < k ? mark : kids[i].second;
    if (w16) {
      Le16(h.tree, a);
      Le16(h.tree, b);
    } else {
      h.tree.push_back((uint8_t)a);
      h.tree.push_back((uint8_t)b);
    }
  }
  uint32_t maxValue = 0;
  for (uint32_t v : h.values) maxValue = std::max(maxValue, v);
  // The leaf section starts with its common width, then packs the values in leaf order without
  // gaps. Values up to 9 take 4 bits unless minLeafWidth asks for more.
  const unsigned width = std::max<unsigned>(BitsFor(maxValue), minLeafWidth);
  if (width > 31) throw std::invalid_argument("huffman leaf too wide");
  Le16(h.leaves, width);
  BitWriter bw;
  for (uint32_t v : h.values) bw.Put(v, width);
  h.leaves.insert(h.leaves.end(), bw.bytes.begin(), bw.bytes.end());
  return h;
}

// The end symbol takes part in the comparison, so its value decides where a prefix ranks. With end
// symbol 9, {1, 5} comes before {1}, because 5 is less than 9; with end symbol 0, {1} comes first.
std::vector<std::vector<uint16_t>> CdctRankOrder(std::vector<std::vector<uint16_t>> sequences,
                                                 uint16_t endSymbol) {
  for (auto &s : sequences) s.push_back(endSymbol);
  std::sort(sequences.begin(), sequences.end());
  sequences.erase(std::unique(sequences.begin(), sequences.end()), sequences.end());
  for (auto &s : sequences) s.pop_back();
  return sequences;
}

namespace {

// A state of the minimal automaton: arcs in label order; target -1 marks
// the final arc (label E).
struct State {
  std::vector<std::pair<uint16_t, int>> arcs;
  uint32_t count = 0;
};

struct Automaton {
  std::vector<State> states;  // unique states; the root is separate
  State root;
};

// Returns the smallest automaton accepting exactly seqs. A state's count is the number of
// sequences that can finish from it, so adding the counts of the smaller arcs passed over gives a
// sequence's rank. For "ab" and "cb", the two nodes after b merge, then the nodes after a and c,
// leaving two states besides the root.
Automaton Minimise(const std::vector<std::vector<uint16_t>> &seqs, uint16_t E) {
  // Trie first, then states merged by their (label, target) lists, children
  // before parents.
  struct TrieNode {
    std::map<uint16_t, int> kids;  // -1: final
  };
  std::vector<TrieNode> trie(1);
  for (const auto &s : seqs) {
    int at = 0;
    for (uint16_t c : s) {
      auto it = trie[at].kids.find(c);
      if (it == trie[at].kids.end()) {
        trie.push_back({});
        const int id = (int)trie.size() - 1;
        // The parent is looked up again by index because push_back may have moved the trie nodes.
        trie[at].kids[c] = id;
        at = id;
      } else {
        at = it->second;
      }
    }
    trie[at].kids[E] = -1;
  }
  Automaton a;
  std::map<std::vector<std::pair<uint16_t, int>>, int> unique;
  std::vector<int> canon(trie.size(), -1);
  std::vector<uint32_t> counts;
  // Post-order over the trie (children have higher indices than parents).
  for (size_t i = trie.size(); i-- > 0;) {
    State st;
    // The map yields labels in ascending order with E among them. Merging by arc list, the label
    // differences in the layout and the rank order all depend on this.
    for (auto &[label, kid] : trie[i].kids) {
      const int t = kid < 0 ? -1 : canon[kid];
      st.arcs.push_back({label, t});
      st.count += t < 0 ? 1 : a.states[t].count;
    }
    if (i == 0) {
      a.root = st;
      break;
    }
    // The count need not be part of the key: equal arc lists lead to the same states, so their
    // counts are equal too.
    auto it = unique.find(st.arcs);
    if (it != unique.end()) {
      canon[i] = it->second;
    } else {
      a.states.push_back(st);
      canon[i] = (int)a.states.size() - 1;
      unique[st.arcs] = canon[i];
    }
  }
  return a;
}

// A stored state: a branching state, or a chain of folded single-arc states.
struct Stored {
  int state;  // the automaton state it starts at
  bool chain = false;
  std::vector<uint16_t> symbols;  // chain symbols
  int next = -1;                  // chain: state reached after it, -1 when it ends with E
};

enum class TokKind { Relative, Absolute, Explicit };
struct LinkTok {
  TokKind kind;
  uint32_t value;  // relative distance, or target stored index
};

}  // namespace

// Runs in a fixed order: sort and merge the sequences, pick the stored states and their order,
// then count the fields, build the decoders and lay out the bits. An empty sequence is accepted
// and becomes a final arc at the root, which appears only in the first-node table; an empty set is
// refused.
std::vector<CdctSection> BuildCdctFsm(const std::vector<std::vector<uint16_t>> &input,
                                      const CdctFsmOptions &o, CdctFsmStats *stats) {
  const uint16_t E = o.endSymbol;
  for (const auto &s : input)
    if (std::find(s.begin(), s.end(), E) != s.end())
      throw std::invalid_argument("sequence holds the end symbol");
  if (o.relativeLimit > 255 || o.alignment > 31) throw std::invalid_argument("bad automaton options");
  std::vector<std::vector<uint16_t>> seqs = input;
  for (auto &s : seqs) s.push_back(E);
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  for (auto &s : seqs) s.pop_back();
  if (seqs.empty()) throw std::invalid_argument("no sequences");
  Automaton a = Minimise(seqs, E);
  const size_t ns = a.states.size();

  // In-degrees decide which single-arc states fold into a chain.
  std::vector<int> indeg(ns, 0);
  for (auto &arc : a.root.arcs)
    if (arc.second >= 0) ++indeg[arc.second];
  for (auto &st : a.states)
    for (auto &arc : st.arcs)
      if (arc.second >= 0) ++indeg[arc.second];

  // Storage order: depth first from the first symbols, each state once.
  std::vector<Stored> stored;
  std::vector<int> storedOf(ns, -1);
  std::vector<int> stack;
  // Pushed in reverse, so the state behind the lowest label is popped and stored first. The same
  // is done for the arcs of branching states below, which tends to keep linked states close enough
  // for relative links.
  for (size_t i = a.root.arcs.size(); i-- > 0;)
    if (a.root.arcs[i].second >= 0) stack.push_back(a.root.arcs[i].second);
  while (!stack.empty()) {
    const int s = stack.back();
    stack.pop_back();
    // A shared state may be pushed by several parents before it is stored; the later pops are
    // dropped here.
    if (storedOf[s] >= 0) continue;
    Stored st;
    st.state = s;
    storedOf[s] = (int)stored.size();
    if (o.chains && a.states[s].arcs.size() == 1) {
      st.chain = true;
      int at = s;
      for (;;) {
        const auto &arc = a.states[at].arcs[0];
        st.symbols.push_back(arc.first);
        if (arc.second < 0) break;
        const int t = arc.second;
        // A state may join the chain only if no other arc enters it, since a link can address the
        // start of a stored state but not its middle. A chain holds at most 200 symbols; a longer
        // run ends with a link to the next state, which starts a new chain.
        if (a.states[t].arcs.size() == 1 && indeg[t] == 1 && storedOf[t] < 0 && st.symbols.size() < 200) {
          storedOf[t] = storedOf[s];  // folded: reached only through this chain
          at = t;
          continue;
        }
        st.next = t;
        break;
      }
      stored.push_back(st);
      if (st.next >= 0) stack.push_back(st.next);
    } else {
      stored.push_back(st);
      const auto &arcs = a.states[s].arcs;
      for (size_t i = arcs.size(); i-- > 0;)
        if (arcs[i].second >= 0) stack.push_back(arcs[i].second);
    }
  }
  const size_t nst = stored.size();
  // Headers: branching arc counts below B, chains from B on.
  uint32_t B = 1;
  // If the widest branching state has 3 arcs, B is 4, and a chain of 2 symbols gets header 6. One
  // number thus tells both the kind of state and its length.
  for (auto &st : stored)
    if (!st.chain) B = std::max<uint32_t>(B, (uint32_t)a.states[st.state].arcs.size() + 1);

  const unsigned R = o.relativeLimit;
  std::vector<bool> forceExplicit(nst, false);
  unsigned L = 1;
  // Codes fix the addresses, but the addresses decide which links may stay absolute and how wide
  // explicit ones are, so the layout is repeated. Only forceExplicit and L carry over between
  // rounds, and both only grow. The first round that changes neither is written out.
  for (int round = 0; round < 64; ++round) {
    // Link tokens of every stored state, in its field order.
    auto tokenFor = [&](size_t from, int targetState) {
      // With R = 8, a link from stored state 5 to 7 becomes relative 2; backward and farther links
      // are absolute. Explicit links share one token of value 0, and their target follows in the
      // stream. The forced check comes first, so it overrides relative links to that state as
      // well.
      const int to = storedOf[targetState];
      if (o.links == CdctLinks::Explicit || forceExplicit[to]) return LinkTok{TokKind::Explicit, 0};
      if (o.links == CdctLinks::Relative && to > (int)from && (unsigned)(to - (int)from) <= R) {
        return LinkTok{TokKind::Relative, (uint32_t)(to - (int)from)};
      }
      return LinkTok{TokKind::Absolute, (uint32_t)to};
    };
    std::map<std::pair<int, uint32_t>, uint64_t> linkFreq;
    std::map<uint32_t, uint64_t> headerFreq, symbolFreq, deltaFreq, countFreq;
    std::vector<std::vector<LinkTok>> links(nst);
    for (size_t i = 0; i < nst; ++i) {
      const Stored &st = stored[i];
      if (st.chain) {
        headerFreq[B + (uint32_t)st.symbols.size()]++;
        for (uint16_t c : st.symbols) symbolFreq[c]++;
        if (st.next >= 0) links[i].push_back(tokenFor(i, st.next));
      } else {
        const auto &arcs = a.states[st.state].arcs;
        headerFreq[(uint32_t)arcs.size()]++;
        for (size_t j = 0; j < arcs.size(); ++j) {
          // Only the first label is coded in full; later ones are differences from their
          // predecessor, at least 1 because labels ascend. Labels 3, 7, 8 count as symbol 3 and
          // differences 4 and 1. These tallies must match what emit writes, or a lookup there
          // finds no code and throws.
          if (j == 0)
            symbolFreq[arcs[j].first]++;
          else
            deltaFreq[(uint32_t)(arcs[j].first - arcs[j - 1].first)]++;
          if (arcs[j].second >= 0) {
            links[i].push_back(tokenFor(i, arcs[j].second));
            countFreq[a.states[arcs[j].second].count]++;
          }
        }
      }
      for (auto &t : links[i]) linkFreq[{(int)t.kind, t.value}]++;
    }
    auto asVector = [](const std::map<uint32_t, uint64_t> &m) {
      return std::vector<std::pair<uint32_t, uint64_t>>(m.begin(), m.end());
    };
    const CdctHuffman hHeader = BuildCdctHuffman(asVector(headerFreq), o.wideTrees, o.minLeafWidth);
    const CdctHuffman hSymbol = BuildCdctHuffman(asVector(symbolFreq), o.wideTrees, o.minLeafWidth);
    const CdctHuffman hDelta = BuildCdctHuffman(asVector(deltaFreq), o.wideTrees, o.minLeafWidth);
    const CdctHuffman hCount = BuildCdctHuffman(asVector(countFreq), o.wideTrees, o.minLeafWidth);
    auto codeOf = [](const CdctHuffman &h, uint32_t v) -> const std::string & {
      for (size_t i = 0; i < h.values.size(); ++i)
        if (h.values[i] == v) return h.codes[i];
      throw std::logic_error("value without code");
    };
    // The link decoder's codes depend only on token frequencies; its values
    // (addresses) are filled in after the layout.
    std::vector<std::pair<int, uint32_t>> tokKeys;
    std::vector<std::pair<uint32_t, uint64_t>> tokFreq;
    for (auto &[key, f] : linkFreq) {
      tokFreq.push_back({(uint32_t)tokKeys.size(), f});
      tokKeys.push_back(key);
    }
    // The leaves here are token indices, used just to fix the code shapes; hLink later packs the
    // real link values in the same leaf order.
    const CdctHuffman linkShape = BuildCdctHuffman(tokFreq, o.wideTrees, 0);
    auto linkCode = [&](const LinkTok &t) -> const std::string & {
      for (size_t i = 0; i < tokKeys.size(); ++i)
        if (tokKeys[i] == std::make_pair((int)t.kind, t.value)) return linkShape.codes[i];
      throw std::logic_error("link without code");
    };
    // Layout: addresses of every stored state.
    std::vector<uint64_t> addr(nst);
    BitWriter bw;
    // Writes every stored state and records in addr where it starts. The first pass puts zeros of
    // width L where explicit targets belong, so the second pass, with the targets known, lands on
    // the same addresses.
    auto emit = [&](bool write, const std::vector<uint64_t> &targets) {
      bw = BitWriter();
      for (size_t i = 0; i < nst; ++i) {
        addr[i] = bw.bits;
        const Stored &st = stored[i];
        size_t li = 0;
        if (st.chain) {
          bw.Code(codeOf(hHeader, B + (uint32_t)st.symbols.size()));
          for (uint16_t c : st.symbols) bw.Code(codeOf(hSymbol, c));
          // No count follows a chain's link: its states have one arc each, so the state it leads
          // to has the same count as the chain itself.
          if (st.next >= 0) {
            const LinkTok &t = links[i][li++];
            bw.Code(linkCode(t));
            // States start at multiples of 2^alignment, so the low bits are zero and are dropped:
            // with alignment 3, bit address 40 is written as 5.
            if (t.kind == TokKind::Explicit) bw.Put(write ? targets[storedOf[st.next]] >> o.alignment : 0, L);
          }
        } else {
          const auto &arcs = a.states[st.state].arcs;
          bw.Code(codeOf(hHeader, (uint32_t)arcs.size()));
          for (size_t j = 0; j < arcs.size(); ++j) {
            if (j == 0)
              bw.Code(codeOf(hSymbol, arcs[j].first));
            else
              bw.Code(codeOf(hDelta, (uint32_t)(arcs[j].first - arcs[j - 1].first)));
            if (arcs[j].second < 0) continue;
            const LinkTok &t = links[i][li++];
            bw.Code(linkCode(t));
            if (t.kind == TokKind::Explicit)
              bw.Put(write ? targets[storedOf[arcs[j].second]] >> o.alignment : 0, L);
            bw.Code(codeOf(hCount, a.states[arcs[j].second].count));
          }
        }
        bw.Align(o.alignment);
      }
    };
    emit(false, addr);
    // Leaf values of the link decoder, and the width L they need.
    std::vector<std::pair<uint32_t, uint64_t>> linkValues;
    bool again = false;
    uint64_t maxValue = 1;
    for (size_t i = 0; i < tokKeys.size(); ++i) {
      const TokKind kind = (TokKind)tokKeys[i].first;
      uint64_t v = 0;
      if (kind == TokKind::Relative) v = tokKeys[i].second;
      if (kind == TokKind::Absolute) {
        v = addr[tokKeys[i].second] >> o.alignment;
        // With R = 8 and no alignment, an absolute link to bit 6 would read as six states ahead.
        if (v <= R) {
          forceExplicit[tokKeys[i].second] = true;  // too low to tell from a relative link
          again = true;
        }
      }
      maxValue = std::max(maxValue, v);
      linkValues.push_back({(uint32_t)v, tokFreq[i].second});
    }
    // Takes in every state's address, not just the link leaves, because explicit fields are L bits
    // wide as well. A larger L lengthens those fields and moves the states behind them, so it
    // calls for another round.
    for (size_t i = 0; i < nst; ++i) maxValue = std::max(maxValue, addr[i] >> o.alignment);
    const unsigned needL = std::max<unsigned>(BitsFor(maxValue), o.minLeafWidth);
    if (needL > 31) throw std::invalid_argument("automaton too large");
    if (needL > L) {
      L = needL;
      again = true;
    }
    if (again) continue;
    const std::vector<uint64_t> finalAddr = addr;
    // Reads the targets from a copy, as emit rewrites addr while it runs.
    emit(true, finalAddr);
    CdctHuffman hLink = linkShape;
    hLink.leaves.clear();
    Le16(hLink.leaves, L);
    BitWriter lw;
    // Tokens beyond linkValues are the padding leaves of an automaton without links, and get 0.
    for (uint32_t token : linkShape.values)
      lw.Put(token < linkValues.size() ? linkValues[token].first : 0, L);
    hLink.leaves.insert(hLink.leaves.end(), lw.bytes.begin(), lw.bytes.end());
    // Nothing is stored when the empty sequence is the sole input; the section still gets one
    // byte.
    if (bw.bytes.empty()) bw.bytes.push_back(0);
    CdctFsmStats st;
    st.states = nst;
    for (size_t i = 0; i < nst; ++i) {
      if (stored[i].chain) ++st.chains;
      for (const LinkTok &t : links[i]) {
        if (t.kind == TokKind::Relative) ++(t.value >= 2 ? st.relativeFar : st.relativeLinks);
        if (t.kind == TokKind::Absolute) ++st.absoluteLinks;
        if (t.kind == TokKind::Explicit) ++st.explicitLinks;
      }
    }

    // First-node table.
    CdctBytes en, lk, ha;
    uint32_t maxCount = 0;
    for (auto &arc : a.root.arcs)
      maxCount = std::max(maxCount, arc.second < 0 ? 1u : a.states[arc.second].count);
    const bool wideCounts = o.wideFirstCounts || maxCount > 0xFFFF;
    // One row for each root arc, spread over three parallel tables: label, link and count. A final
    // arc keeps link 0 and count 1.
    for (auto &arc : a.root.arcs) {
      Le16(en, arc.first);
      uint32_t link = 0, count = 1;
      if (arc.second >= 0) {
        const int to = storedOf[arc.second];
        count = a.states[arc.second].count;
        // Links up to R count states from the start with 1 for the first, so stored state 0 gets 1
        // and state 4 gets 5.
        if (o.links == CdctLinks::Relative && (unsigned)to + 1 <= R) {
          link = (uint32_t)to + 1;
        } else if (finalAddr[to] > R) {
          // This is the full bit address; unlike the links inside the automaton it is not shifted
          // by the alignment.
          link = (uint32_t)finalAddr[to];
        } else if (to == 0) {
          link = R >= 1 ? 1 : 0;  // both name the start state
        } else if ((unsigned)to + 1 <= R) {
          link = (uint32_t)to + 1;
        } else {
          throw std::logic_error("first-node link cannot be expressed");
        }
      }
      if (arc.second >= 0 && link <= R) ++st.relativeFirst;
      Le32(lk, link);
      if (wideCounts)
        Le32(ha, count);
      else
        Le16(ha, count);
    }
    const CdctSection fn =
        CdctNested(KX_CDCT_ID("FSFN"), {CdctData(KX_CDCT_ID("FNEN"), en), CdctData(KX_CDCT_ID("FNST"), lk),
                                        CdctData(KX_CDCT_ID("FNHA"), ha)});
    if (stats) *stats = st;
    auto decoder = [](uint32_t id, const CdctHuffman &h) {
      return CdctNested(id, {CdctData(KX_CDCT_ID("HUTR"), h.tree), CdctData(KX_CDCT_ID("HULE"), h.leaves)});
    };
    CdctBytes co;
    // These 16-bit fields go high byte first, unlike the tree, leaf and first-node tables. The
    // alignment and R fit one byte each because the options were limited to 31 and 255 on entry.
    Be16(co, B);
    co.push_back((uint8_t)o.alignment);
    co.push_back(0);
    Be16(co, E);
    co.push_back((uint8_t)R);
    Be16(co, 0);  // start address: the first stored state
    Be16(co, 0);
    return {fn,
            CdctData(KX_CDCT_ID("FSBM"), bw.bytes),
            decoder(KX_CDCT_ID("FSID"), hHeader),
            decoder(KX_CDCT_ID("FSEN"), hSymbol),
            decoder(KX_CDCT_ID("FSOF"), hDelta),
            decoder(KX_CDCT_ID("FSHA"), hCount),
            decoder(KX_CDCT_ID("FSLI"), hLink),
            CdctData(KX_CDCT_ID("FSCO"), co)};
  }
  throw std::logic_error("automaton layout did not settle");
}

// Keys and values become separate automata joined by a table of value ranks. Repeated values share
// one rank, while a repeated key is refused because a key has a single slot in that table.
std::vector<CdctSection> BuildCdctDictionarySections(const std::vector<CdctEntry> &entries,
                                                     const CdctDictOptions &o) {
  if (entries.empty()) throw std::invalid_argument("no entries");
  // Key alphabet: the units in ascending order, codes from 1 skipping the end code.
  std::vector<uint16_t> units;
  std::vector<uint8_t> chars;
  for (const CdctEntry &e : entries) {
    if (e.key.empty()) throw std::invalid_argument("empty key");
    if (e.value.empty()) throw std::invalid_argument("empty value");
    units.insert(units.end(), e.key.begin(), e.key.end());
    chars.insert(chars.end(), e.value.begin(), e.value.end());
  }
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  const uint16_t keyEnd = o.keys.endSymbol;
  std::map<uint16_t, uint16_t> codeOf;
  uint16_t next = 1;
  // Units a, b, c get codes 1, 2, 3 with end code 0, but 1, 3, 4 with end code 2. Codes rise with
  // the units, and none collides with the end code, which BuildCdctFsm would reject.
  for (uint16_t u : units) {
    if (next == keyEnd) ++next;
    codeOf[u] = next++;
  }
  CdctFsmOptions valueOptions = o.values;
  // Value symbols are indices into chars, so its size is the first unused number. Being the
  // highest, it ranks a value after the longer values that begin with it. Any end symbol given in
  // o.values is replaced.
  valueOptions.endSymbol = (uint16_t)chars.size();
  std::map<uint8_t, uint16_t> symbolOf;
  for (size_t i = 0; i < chars.size(); ++i) symbolOf[chars[i]] = (uint16_t)i;

  std::vector<std::vector<uint16_t>> keySeqs, valueSeqs;
  std::map<std::vector<uint16_t>, std::vector<uint16_t>> valueOfKey;
  size_t longest = 0;
  for (const CdctEntry &e : entries) {
    std::vector<uint16_t> k, v;
    for (char16_t u : e.key) k.push_back(codeOf[(uint16_t)u]);
    for (char c : e.value) v.push_back(symbolOf[(uint8_t)c]);
    if (!valueOfKey.emplace(k, v).second) throw std::invalid_argument("repeated key");
    keySeqs.push_back(k);
    valueSeqs.push_back(v);
    longest = std::max(longest, v.size());
  }
  if (longest + 1 > 0xFFFF) throw std::invalid_argument("value too long");
  // Both orders use the end symbols passed to BuildCdctFsm below; with others, the ranks found by
  // the automata would point at the wrong rows.
  const auto keyOrder = CdctRankOrder(keySeqs, keyEnd);
  const auto valueOrder = CdctRankOrder(valueSeqs, valueOptions.endSymbol);
  std::map<std::vector<uint16_t>, uint32_t> valueRank;
  for (size_t i = 0; i < valueOrder.size(); ++i) valueRank[valueOrder[i]] = (uint32_t)i;
  // Ranks run from 0, so five distinct values need 3 bits for 0 to 4, and a single value still
  // takes 1. A requested width can widen the field but not cut a rank.
  const unsigned width = std::max<unsigned>(o.addressWidth, BitsFor(valueOrder.size() - 1));
  if (width > 31) throw std::invalid_argument("address width");
  BitWriter addresses;
  for (const auto &k : keyOrder) addresses.Put(valueRank[valueOfKey[k]], width);
  if (addresses.bytes.empty()) addresses.bytes.push_back(0);

  CdctBytes ec, co;
  for (uint16_t u : units) Le16(ec, u);
  for (uint16_t u : units) Le16(ec, codeOf[u]);
  Le16(co, width);
  Le16(co, o.separator);
  Le16(co, (uint32_t)longest + 1);
  Le16(co, 0);
  Le16(co, keyEnd);
  // The high half comes first, though each half is little-endian: 70000 keys are stored as 1, then
  // 4464.
  Le16(co, (uint32_t)(keyOrder.size() >> 16));
  Le16(co, (uint32_t)(keyOrder.size() & 0xFFFF));
  Le16(co, (uint32_t)(valueOrder.size() >> 16));
  Le16(co, (uint32_t)(valueOrder.size() & 0xFFFF));
  std::string name = o.name;
  // Cuts or pads the name to exactly three characters, which keeps the fields after it at fixed
  // offsets.
  name.resize(3, ' ');
  for (char c : name) co.push_back((uint8_t)c);
  co.push_back(0);
  Le16(co, o.type);
  return {CdctNested(KX_CDCT_ID("EDKE"), BuildCdctFsm(keySeqs, o.keys)),
          CdctData(KX_CDCT_ID("EDEC"), ec),
          CdctData(KX_CDCT_ID("EDCO"), co),
          CdctNested(KX_CDCT_ID("EDVA"), BuildCdctFsm(valueSeqs, valueOptions)),
          CdctData(KX_CDCT_ID("EDAD"), addresses.bytes),
          CdctData(KX_CDCT_ID("EDDC"), CdctBytes(chars.begin(), chars.end()))};
}

CdctBytes BuildCdctDictionary(const std::vector<CdctEntry> &entries, const CdctDictOptions &options) {
  return WriteCdctStream(KX_CDCT_STREAM_TYPE, BuildCdctDictionarySections(entries, options));
}

namespace {

// The lead byte gives the sequence length and its first bits; each continuation byte adds six
// more. A stray continuation byte or a cut sequence throws with the line number.
std::u16string Utf8To16(const std::string &s, int line) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = (uint8_t)s[i];
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, n = 4;
    else
      throw std::runtime_error("line " + std::to_string(line) + ": invalid UTF-8");
    if (i + n > s.size()) throw std::runtime_error("line " + std::to_string(line) + ": invalid UTF-8");
    for (size_t j = 1; j < n; ++j) {
      if (((uint8_t)s[i + j] & 0xC0) != 0x80)
        throw std::runtime_error("line " + std::to_string(line) + ": invalid UTF-8");
      cp = (cp << 6) | ((uint8_t)s[i + j] & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, which splits into
      // 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back((char16_t)(0xD800 + (cp >> 10)));
      out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back((char16_t)cp);
    }
  }
  return out;
}

}  // namespace

std::vector<CdctEntry> ParseCdctSource(const std::string &text, CdctDictOptions *options) {
  std::vector<CdctEntry> out;
  size_t at = 0;
  int line = 0;
  // Running up to and including the size handles a last line without a newline; after a closing
  // newline it sees one more empty line, which is skipped.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    ++line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // The settings lines start with '#', so they must be tested before the general comment rule
    // below drops them.
    if (l.rfind("#!name ", 0) == 0) {
      if (options) options->name = l.substr(7);
      continue;
    }
    if (l.rfind("#!type ", 0) == 0) {
      if (options) options->type = (uint16_t)std::stoi(l.substr(7));
      continue;
    }
    if (l.empty() || l[0] == '#') continue;
    const size_t tab = l.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == l.size()) {
      throw std::runtime_error("line " + std::to_string(line) + ": want key TAB transcription");
    }
    std::string value = l.substr(tab + 1);
    // The first tab ends the key; later ones become the separator byte, so key, a and b give the
    // value a, separator, b. Without options they stay tabs.
    const char sep = options ? (char)options->separator : '\t';
    for (char &c : value)
      if (c == '\t') c = sep;
    if (value.find(std::string(2, sep)) != std::string::npos || value.back() == sep) {
      throw std::runtime_error("line " + std::to_string(line) + ": empty transcription");
    }
    out.push_back({Utf8To16(l.substr(0, tab), line), value});
  }
  return out;
}

}  // namespace kxtools
