// Compiled-dictionary bit maps, Huffman decoders and automaton hash tables:
// hand-made streams, builder round trips over large sets, damaged data.
#include "frontend/dictionaries/cdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binblock_builder.h"
#include "test_heap.h"
#include "tools/cdct_builder.h"

namespace {

using kxtest::Bytes;
using kxtools::CdctBytes;
using kxtools::CdctSection;
using Seq = std::vector<uint16_t>;

// An open block stream over bytes, an allocator over a counting heap.
class CdctTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  void TearDown() override {
    Close();
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }

  // Loads a stream and returns its reader interface, or null if the reader could not be
  // constructed. The objects of an earlier call are released first, so a test can open one stream
  // after another.
  KxBbsReaderRef Open(const CdctBytes &bytes) {
    Close();
    stream = std::make_unique<kxtest::BbsMemStream>(bytes);
    EXPECT_EQ(tts_kx_PNEW_BinBlockStreamReader_Con(&alloc, &alloc, kxtest::BbsMemStream::ReaderCallbacks(),
                                                   stream->Instance(), nullptr, &reader),
              0);
    return reader ? tts_kx_BinBlockStreamReader_AsReader(reader) : nullptr;
  }
  // The decoders go before the reader they were loaded from, so neither outlives it. The pointers
  // are reset, so a repeated call does nothing; tests call this between cases and TearDown calls
  // it once more.
  void Close() {
    if (fsm) tts_kx_OOC_PlacementDeleteObject(&alloc, fsm);
    fsm = nullptr;
    if (huff) tts_kx_OOC_PlacementDeleteObject(&alloc, huff);
    huff = nullptr;
    if (reader) tts_kx_RefCounted_DecRefCount(reader);
    reader = nullptr;
  }
  // Builds an automaton stream from sections and opens it; the result code.
  int OpenFsm(const std::vector<CdctSection> &sections) {
    KxBbsReaderRef r = Open(kxtools::WriteCdctStream(KX_CDCT_ID("FSM "), sections));
    if (r == nullptr) return -1;
    return tts_kx_PNEW_EHashTableFSM_Con2(&alloc, r, &fsm);
  }
  int OpenHuffman(const CdctBytes &tree, const CdctBytes &leaves) {
    KxBbsReaderRef r =
        Open(kxtools::WriteCdctStream(KX_CDCT_ID("HUFF"), {kxtools::CdctData(KX_CDCT_ID("HUTR"), tree),
                                                           kxtools::CdctData(KX_CDCT_ID("HULE"), leaves)}));
    if (r == nullptr) return -1;
    return tts_kx_PNEW_EHuffmanBitmap_Con2(&alloc, r, &huff);
  }

  // The first call measures and the second writes. The length n leaves out the end symbol, which
  // takes the extra element; the 0xEEEE filling shows whether it was written.
  Seq Unhash(TAMR_U32 rank) {
    TAMR_U32 n = tts_kx_EHashTableFSM_Unhash(fsm, rank, nullptr);
    Seq out(n + 1, 0xEEEE);
    EXPECT_EQ(tts_kx_EHashTableFSM_Unhash(fsm, rank, out.data()), n);
    EXPECT_EQ(out[n], fsm->constants->endSymbol);
    out.pop_back();
    return out;
  }
  // Takes s by value because the end symbol has to be appended before the search. The result is 1
  // when the whole sequence is stored and 0 when it is not.
  int Hash(Seq s, TAMR_U32 *rank, TAMR_U32 *match = nullptr) {
    s.push_back((uint16_t)fsm->constants->endSymbol);
    return tts_kx_EHashTableFSM_HashLongestMatch(fsm, s.data(), (TAMR_U32)s.size(), rank, match);
  }

  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  std::unique_ptr<kxtest::BbsMemStream> stream;
  BinBlockStreamReader *reader = nullptr;
  EHashTableFSM *fsm = nullptr;
  EHuffmanBitmap *huff = nullptr;
};

// Packs each value as two bytes, low byte first: 3, 16 becomes 03 00 10 00.
CdctBytes Le16s(std::initializer_list<uint32_t> v) {
  CdctBytes b;
  for (uint32_t x : v) {
    b.push_back((uint8_t)x);
    b.push_back((uint8_t)(x >> 8));
  }
  return b;
}

// ---------------------------------------------------------------------------
// Bit maps

TEST(CdctBitMap, FieldsAreReadLeastSignificantBitFirstAcrossBytes) {
  // Read as one little-endian number the data is 0x81F03CA5, and a field of n bits at address a is
  // that number shifted right by a and cut to n bits. For address 4 and 12 bits this is 0x3CA: 0xA
  // from the first byte with 0x3C above it. The last two cases end exactly at bit 32, which is no
  // overrun.
  const unsigned char data[] = {0xA5, 0x3C, 0xF0, 0x81};
  struct Case {
    uint64_t address;
    TAMR_U32 n;
    TAMR_U32 want;
  } cases[] = {
      {4, 12, 0xA | (0x3C << 4)},  // upper half of byte 0, then byte 1
      {0, 1, 1},                   // bit 0
      {1, 1, 0},
      {3, 5, (0xA5 >> 3) & 0x1F},  // five bits ending at a byte boundary
      {7, 9, (0xA5 >> 7) | ((0x3C & 0xFF) << 1)},
      {5, 27, (uint32_t)((0x81F03CA5ull >> 5) & 0x7FFFFFF)},
      {1, 31, (uint32_t)((0x81F03CA5ull >> 1) & 0x7FFFFFFF)},
  };
  for (const Case &c : cases) {
    EBitMap map;
    tts_kx_EBitMap_Con2(&map, data, 32);
    map.address = c.address;
    EXPECT_EQ(tts_kx_EBitMap_GetNBits(&map, c.n), c.want) << c.address << "+" << c.n;
    EXPECT_EQ(map.address, c.address + c.n);
    EXPECT_EQ(map.overrun, 0u);
  }
}

TEST(CdctBitMap, AlignRoundsUpAndReadsStopAtTheEnd) {
  const unsigned char data[] = {0xFF, 0xFF};
  EBitMap map;
  tts_kx_EBitMap_Con2(&map, data, 16);
  struct Case {
    uint64_t from;
    TAMR_U32 k;
    uint64_t to;
  } cases[] = {{17, 3, 24}, {24, 3, 24}, {0, 3, 0}, {1, 0, 1}, {9, 2, 12}, {1, 5, 32}};
  // The address goes up to the next multiple of 2 to the power k, and stays if it is one already:
  // 17 with k 3 gives 24, 9 with k 2 gives 12. Alignment does not stop at the end of the map, as 1
  // with k 5 gives 32 in a map of 16 bits.
  for (const Case &c : cases) {
    map.address = c.from;
    tts_kx_EBitMap_AlignAddr(&map, c.k);
    EXPECT_EQ(map.address, c.to) << c.from << " k " << c.k;
  }
  // Four bits before the end a read of five gives nothing and is flagged.
  map.address = 12;
  EXPECT_EQ(tts_kx_EBitMap_GetNBits(&map, 5), 0u);
  EXPECT_EQ(map.overrun, 1u);
  EXPECT_EQ(map.address, 16u);
}

// ---------------------------------------------------------------------------
// Huffman decoders

TEST_F(CdctTest, RootWithTwoLeavesDecodesAOneBitCode) {
  // Nodes: leaf 0, leaf 1, root {bit 1 -> 0, bit 0 -> 1}; leaves 7 and 21 in 5 bits.
  const CdctBytes leaves = {5, 0, (uint8_t)(7 | (21 << 5)), (uint8_t)(21 >> 3)};
  // The same tree is written with 8-bit and 16-bit entries, and the width in its header picks the
  // class that reads it.
  for (uint32_t width : {8u, 16u}) {
    CdctBytes tree = Le16s({3, width});
    // A node is a pair of entries. All ones in the first marks a leaf, whose second entry is the
    // leaf index; the root comes last and holds the nodes to go to for a 1 and a 0 bit.
    const std::vector<uint32_t> entries = {
        width == 8 ? 0xFFu : 0xFFFFu, 0, width == 8 ? 0xFFu : 0xFFFFu, 0, 0, 1};
    for (uint32_t e : entries) {
      tree.push_back((uint8_t)e);
      if (width == 16) tree.push_back((uint8_t)(e >> 8));
    }
    ASSERT_EQ(OpenHuffman(tree, leaves), 0) << width;
    EXPECT_TRUE(tts_kx_Object__IsKindOf(huff->tree,
                                        width == 8 ? tts_kx_GetETree08Class() : tts_kx_GetETree16Class()));
    const unsigned char bits[] = {0x05};  // 1, 0, 1
    EBitMap map;
    tts_kx_EBitMap_Con2(&map, bits, 3);
    EXPECT_EQ(tts_kx_EHuffmanBitmap_Decode(huff, &map), 7u);
    EXPECT_EQ(map.address, 1u);
    EXPECT_EQ(tts_kx_EHuffmanBitmap_Decode(huff, &map), 21u);
    EXPECT_EQ(tts_kx_EHuffmanBitmap_Decode(huff, &map), 7u);
    // Three bits are used up, so a fourth decode gives 0. A leaf may hold 0 as well, which is why
    // overrun has to be checked to tell the two apart.
    EXPECT_EQ(tts_kx_EHuffmanBitmap_Decode(huff, &map), 0u);
    EXPECT_EQ(map.overrun, 1u);
    Close();
  }
}

TEST_F(CdctTest, OddLeafWidthsReadAcrossBytes) {
  for (unsigned w : {5u, 13u}) {
    std::vector<std::pair<uint32_t, uint64_t>> freq;
    // The multiplier is odd, so the products stay distinct when cut to w bits, and the nine leaves
    // have nine different values.
    for (uint32_t v = 0; v < 9; ++v) freq.push_back({(v * 2654435761u) & ((1u << w) - 1), v + 1});
    const kxtools::CdctHuffman h = kxtools::BuildCdctHuffman(freq, false, w);
    ASSERT_EQ(h.leaves[0], w);
    ASSERT_EQ(OpenHuffman(h.tree, h.leaves), 0);
    EXPECT_EQ(tts_kx_EHuffman_GetLeafWidth(huff), w);
    for (size_t i = 0; i < h.values.size(); ++i) {
      // Reads leaf i by index, without the tree. Leaf 1 of width 5 lies in bits 5 to 9 of the
      // packed values and so already spans two bytes.
      EXPECT_EQ(tts_kx_ELeaf08_GetResult(huff->leaves, (TAMR_U32)i), h.values[i])
          << "width " << w << " leaf " << i;
    }
    Close();
  }
}

TEST_F(CdctTest, BuiltCodesDecodeInEightAndSixteenBitTrees) {
  std::mt19937 rng(65);
  for (size_t values : {2u, 40u, 300u}) {
    for (bool wide : {false, true}) {
      std::vector<std::pair<uint32_t, uint64_t>> freq;
      // Values of the form 3v + 1 leave gaps and avoid 0, the result of a decode that runs out of
      // bits.
      for (uint32_t v = 0; v < values; ++v) freq.push_back({v * 3 + 1, 1 + rng() % 1000});
      const kxtools::CdctHuffman h = kxtools::BuildCdctHuffman(freq, wide, 0);
      ASSERT_EQ(OpenHuffman(h.tree, h.leaves), 0);
      // A tree with n leaves has 2n - 1 nodes: 40 leaves need 79, which 8-bit entries can number,
      // while 300 need 599, which they cannot.
      EXPECT_EQ(huff->tree->width, (wide || values > 100) ? 16u : 8u);
      std::string bits;
      for (const std::string &c : h.codes) bits += c;
      // The codes are strings of 0 and 1 joined in the order of values, then packed from the
      // lowest bit of each byte up, as EBitMap reads them. The map gets the exact bit count, so
      // padding in the last byte does not count as data.
      CdctBytes packed((bits.size() + 7) / 8);
      for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') packed[i / 8] |= (uint8_t)(1u << (i % 8));
      EBitMap map;
      tts_kx_EBitMap_Con2(&map, packed.data(), bits.size());
      for (size_t i = 0; i < h.values.size(); ++i) {
        ASSERT_EQ(tts_kx_EHuffmanBitmap_Decode(huff, &map), h.values[i]) << values << " values, code " << i;
      }
      EXPECT_EQ(map.address, bits.size());
      Close();
    }
  }
}

// The last check loads a correct tree of three nodes, with which the refused ones can be compared.
// A child has to have a lower index than its parent, so a walk from the root goes down and must
// end; root 2 with child 2 would go round for ever. Leaves of width 7 in one byte give one leaf,
// and the tree asks for a second.
TEST_F(CdctTest, MalformedTreesAndLeafTablesAreRefused) {
  const CdctBytes leaves = {4, 0, 0x21};
  struct Case {
    const char *what;
    CdctBytes tree;
    CdctBytes leaves;
  } cases[] = {
      {"width 0", Le16s({3, 0, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), leaves},
      {"width 12", Le16s({3, 12, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), leaves},
      {"width 32", Le16s({3, 32, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), leaves},
      {"shorter than its node count", Le16s({4, 16, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), leaves},
      {"only a header", Le16s({0}), leaves},
      {"no nodes", Le16s({0, 16}), leaves},
      {"leaf root", Le16s({1, 16, 0xFFFF, 0}), leaves},
      {"child not below its parent (a loop)", Le16s({3, 16, 0xFFFF, 0, 0xFFFF, 0, 2, 1}), leaves},
      {"child beyond the tree", Le16s({3, 16, 0xFFFF, 0, 0xFFFF, 0, 9, 1}), leaves},
      {"leaf without value", Le16s({3, 16, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), CdctBytes{7, 0, 0x21}},
      {"leaf width 0", Le16s({3, 16, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), CdctBytes{0, 0, 0x21}},
      {"leaf width 32", Le16s({3, 16, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), CdctBytes{32, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OpenHuffman(c.tree, c.leaves), KX_OOC_DATA) << c.what;
    EXPECT_EQ(huff, nullptr);
    Close();
  }
  EXPECT_EQ(OpenHuffman(Le16s({3, 16, 0xFFFF, 0, 0xFFFF, 0, 0, 1}), leaves), KX_OOC_OK);
}

// ---------------------------------------------------------------------------
// Automata

std::vector<Seq> RandomSet(size_t count, uint16_t alphabet, uint16_t skip, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Seq> out;
  std::vector<Seq> stems;
  for (size_t i = 0; i < count; ++i) {
    Seq s;
    // Shared stems and endings give the minimal automaton merged states.
    if (!stems.empty() && rng() % 3 == 0) s = stems[rng() % stems.size()];
    const size_t len = 1 + rng() % 9;
    for (size_t j = 0; j < len; ++j) {
      uint16_t c = (uint16_t)(1 + rng() % alphabet);
      // The end symbol must not occur inside a sequence. With 30 symbols and end symbol 5, a drawn
      // 5 becomes 31.
      if (c == skip) c = (uint16_t)(alphabet + 1);
      s.push_back(c);
    }
    // About one sequence in four is kept as a stem for later ones to extend, so the set holds
    // sequences that are prefixes of others.
    if (rng() % 4 == 0) stems.push_back(s);
    out.push_back(s);
  }
  return out;
}

struct FsmCase {
  const char *name;
  kxtools::CdctFsmOptions options;
};

// The encodings that the automaton tests run through: link kinds, chains, alignment, tree, leaf
// and count widths. Two cases have an end symbol other than 0, and tests whose expectations are
// written for end symbol 0 skip them.
std::vector<FsmCase> FsmCases() {
  using kxtools::CdctLinks;
  std::vector<FsmCase> cases;
  auto add = [&](const char *name, CdctLinks links, bool chains, unsigned align, uint16_t end, unsigned limit,
                 bool wide, unsigned leafWidth, bool wideCounts) {
    kxtools::CdctFsmOptions o;
    o.links = links;
    o.chains = chains;
    o.alignment = align;
    o.endSymbol = end;
    o.relativeLimit = limit;
    o.wideTrees = wide;
    o.minLeafWidth = leafWidth;
    o.wideFirstCounts = wideCounts;
    cases.push_back({name, o});
  };
  add("relative links, chains", CdctLinks::Relative, true, 0, 0, 8, false, 0, false);
  add("relative links, no chains, R 2", CdctLinks::Relative, false, 0, 0, 2, false, 0, false);
  add("absolute links, byte aligned", CdctLinks::Absolute, true, 3, 0, 4, false, 0, true);
  add("explicit links, 16-bit trees, 13-bit leaves", CdctLinks::Explicit, true, 1, 0, 1, true, 13, false);
  add("end symbol inside the alphabet", CdctLinks::Relative, true, 2, 5, 16, false, 0, false);
  add("absolute links, end symbol last", CdctLinks::Absolute, false, 0, 0xFFFF, 0, false, 5, true);
  return cases;
}

TEST_F(CdctTest, EveryRankUnhashesAndHashesBackInLabelOrder) {
  for (const FsmCase &c : FsmCases()) {
    const std::vector<Seq> set = RandomSet(3000, 30, c.options.endSymbol, 7);
    // The order is worked out from the sequences and the end symbol, so it checks the automaton
    // independently. Ranks run up to order.size() because RandomSet may repeat a sequence.
    const std::vector<Seq> order = kxtools::CdctRankOrder(set, c.options.endSymbol);
    kxtools::CdctFsmStats stats;
    ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm(set, c.options, &stats)), 0) << c.name;
    // Each case reaches the encodings it is named after.
    EXPECT_EQ(stats.chains > 0, c.options.chains) << c.name;
    if (c.options.links == kxtools::CdctLinks::Relative) {
      EXPECT_GT(stats.relativeLinks, 0u) << c.name;
      EXPECT_GT(stats.relativeFar, 0u) << c.name;
      EXPECT_GT(stats.relativeFirst, 0u) << c.name;
    }
    if (c.options.links == kxtools::CdctLinks::Absolute) {
      EXPECT_GT(stats.absoluteLinks, 0u) << c.name;
    }
    if (c.options.links == kxtools::CdctLinks::Explicit) {
      EXPECT_GT(stats.explicitLinks, 0u) << c.name;
    }
    EXPECT_LT(stats.states, 3000u * 4) << c.name;
    // Unhash turns a rank into its sequence and Hash turns it back, so the two have to agree for
    // the whole set. The match length leaves out the end symbol that Hash appends.
    for (TAMR_U32 rank = 0; rank < order.size(); ++rank) {
      ASSERT_EQ(Unhash(rank), order[rank]) << c.name << ": rank " << rank;
      TAMR_U32 got = 0, match = 0;
      ASSERT_EQ(Hash(order[rank], &got, &match), 1) << c.name << ": rank " << rank;
      EXPECT_EQ(got, rank) << c.name;
      EXPECT_EQ(match, order[rank].size()) << c.name;
    }
    // A rank beyond the set unhashes to nothing.
    EXPECT_EQ(tts_kx_EHashTableFSM_Unhash(fsm, (TAMR_U32)order.size(), nullptr), 0u) << c.name;
    Close();
  }
}

// A miss reports the longest stored prefix through rank and match. Since 0 is a valid rank, match
// is needed to read it: {1, 2, 5} and {1, 3} both give rank 0, but match 2 means the prefix {1, 2}
// and match 0 means none.
TEST_F(CdctTest, LongestMatchReportsTheStoredPrefix) {
  // "ab" < "abc" < "abcd" < "abd" < "b" (E = 0 sorts first).
  const std::vector<Seq> set = {{1, 2}, {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 4}, {2}};
  for (const FsmCase &c : FsmCases()) {
    // The ranks below hold for end symbol 0. With an end symbol that sorts last, {1, 2, 3} would
    // come before {1, 2}.
    if (c.options.endSymbol != 0) continue;
    ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm(set, c.options)), 0) << c.name;
    struct Case {
      Seq input;
      int found;
      TAMR_U32 rank, match;
    } cases[] = {
        {{1, 2, 3, 4}, 1, 2, 4},
        {{1, 2, 3, 5}, 0, 1, 3},     // "abc" is the longest stored prefix
        {{1, 2, 3, 4, 4}, 0, 2, 4},  // longer than every key
        {{1, 2, 5}, 0, 0, 2},
        {{1, 3}, 0, 0, 0},  // no stored prefix
        {{1}, 0, 0, 0},
        {{7, 1}, 0, 0, 0},  // absent first symbol
        {{2}, 1, 4, 1},
        {{2, 2}, 0, 4, 1},
    };
    for (const Case &k : cases) {
      TAMR_U32 rank = 99, match = 99;
      EXPECT_EQ(Hash(k.input, &rank, &match), k.found) << c.name << " input of " << k.input.size();
      EXPECT_EQ(rank, k.rank) << c.name << " input of " << k.input.size();
      EXPECT_EQ(match, k.match) << c.name << " input of " << k.input.size();
    }
    Close();
  }
}

TEST_F(CdctTest, RelativeFirstSymbolLinksCountFromTheStartState) {
  // States in storage order: after 1, the shared final state, after 2, 3, 4:
  // the first-symbol links are 1, 3, 4 and 5 states from the start.
  const std::vector<Seq> set = {{1, 5}, {2, 6}, {3, 7}, {4, 8}};
  kxtools::CdctFsmOptions o;
  o.chains = false;
  kxtools::CdctFsmStats stats;
  ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm(set, o, &stats)), 0);
  // Each of the four first symbols gets a relative link. The four states after them lead to one
  // shared final state, which makes five.
  EXPECT_EQ(stats.relativeFirst, 4u);
  EXPECT_EQ(stats.states, 5u);
  for (TAMR_U32 rank = 0; rank < set.size(); ++rank) {
    EXPECT_EQ(Unhash(rank), set[rank]);
    TAMR_U32 got = 9;
    EXPECT_EQ(Hash(set[rank], &got), 1);
    EXPECT_EQ(got, rank);
  }
}

TEST_F(CdctTest, TheEmptySequenceIsTheEndSymbolAlone) {
  const std::vector<Seq> set = {{}, {3}, {3, 1}};
  ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm(set, {})), 0);
  const TAMR_U16 onlyEnd[] = {0};
  TAMR_U32 rank = 9, match = 9;
  EXPECT_EQ(tts_kx_EHashTableFSM_HashLongestMatch(fsm, onlyEnd, 1, &rank, &match), 1);
  EXPECT_EQ(rank, 0u);
  EXPECT_EQ(match, 0u);  // not set for a one-symbol input
  // A length of 0 is the right answer here, but a rank beyond the set gives 0 as well, so the
  // length alone does not show whether a rank exists.
  EXPECT_EQ(Unhash(0), Seq{});
  EXPECT_EQ(Unhash(2), (Seq{3, 1}));
  Close();
  // Without the empty sequence E alone is absent.
  ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm({{3}}, {})), 0);
  EXPECT_EQ(tts_kx_EHashTableFSM_HashLongestMatch(fsm, onlyEnd, 1, &rank, &match), 0);
}

TEST_F(CdctTest, FirstNodeCountWidths) {
  const std::vector<Seq> set = RandomSet(200, 10, 0, 3);
  for (bool wide : {false, true}) {
    kxtools::CdctFsmOptions o;
    o.wideFirstCounts = wide;
    ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm(set, o)), 0);
    EXPECT_EQ(fsm->firstNode->countWidth, wide ? 4u : 2u);
    TAMR_U32 rank = 0;
    // The rank of the last sequence adds up the counts of the first symbols before its own, so a
    // count read with the wrong width would show here.
    EXPECT_EQ(Hash(kxtools::CdctRankOrder(set, 0).back(), &rank), 1);
    EXPECT_EQ(rank, kxtools::CdctRankOrder(set, 0).size() - 1);
    Close();
  }
}

// Sections of a small automaton with one part replaced.
std::vector<CdctSection> Patched(uint32_t id, uint32_t childId,
                                 const std::function<void(CdctBytes &)> &edit) {
  // Edits the data of section id when childId is 0, otherwise the data of that child inside it;
  // the other sections stay as built. The sequences start with three different symbols, 1, 2 and
  // 4, which fixes the sizes of the first-symbol tables.
  std::vector<CdctSection> s = kxtools::BuildCdctFsm({{1, 2}, {1, 3}, {2}, {4, 4, 4}}, {});
  for (CdctSection &sec : s) {
    if (sec.id != id) continue;
    if (childId == 0) edit(sec.data);
    for (CdctSection &child : sec.children)
      if (child.id == childId) edit(child.data);
  }
  return s;
}

TEST_F(CdctTest, DamagedAutomatonSectionsAreRefusedAtLoad) {
  // With two-byte counts, three first symbols take 6 bytes. Tripled to 18 bytes this is neither
  // two nor four per symbol, and 6 * 3 / 2 + 1 = 10 falls short of the 12 that three four-byte
  // counts need.
  const uint32_t FSFN = KX_CDCT_ID("FSFN"), FSCO = KX_CDCT_ID("FSCO"), FSLI = KX_CDCT_ID("FSLI");
  struct Case {
    const char *what;
    std::vector<CdctSection> sections;
    int code;
  } cases[] = {
      {"constants of 10 bytes", Patched(FSCO, 0, [](CdctBytes &b) { b.resize(10); }), KX_OOC_DATA},
      {"alignment 40", Patched(FSCO, 0, [](CdctBytes &b) { b[2] = 40; }), KX_OOC_DATA},
      {"count width code 0", Patched(FSFN, KX_CDCT_ID("FNHA"), [](CdctBytes &b) { b.resize(b.size() * 3); }),
       KX_OOC_DATA},
      {"counts too short for u32",
       Patched(FSFN, KX_CDCT_ID("FNHA"), [](CdctBytes &b) { b.resize(b.size() * 3 / 2 + 1); }), KX_OOC_DATA},
      {"links shorter than the symbols",
       Patched(FSFN, KX_CDCT_ID("FNST"), [](CdctBytes &b) { b.resize(b.size() - 1); }), KX_OOC_DATA},
      {"link tree of width 12", Patched(FSLI, KX_CDCT_ID("HUTR"), [](CdctBytes &b) { b[2] = 12; }),
       KX_OOC_DATA},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OpenFsm(c.sections), c.code) << c.what;
    EXPECT_EQ(fsm, nullptr) << c.what;
    Close();
  }
  // A missing section.
  std::vector<CdctSection> s = kxtools::BuildCdctFsm({{1}}, {});
  s.erase(s.begin() + 1);
  EXPECT_NE(OpenFsm(s), 0);
  EXPECT_EQ(fsm, nullptr);
}

// The damage is in the state bits, which loading does not reject, so the walks themselves have to
// stay inside the data and come to an end. A damaged automaton may give wrong sequences; the test
// asks that the result is OK or the data error and that the length fits.
TEST_F(CdctTest, DamagedStateBitsNeverReadOutsideOrLoop) {
  const std::vector<Seq> set = RandomSet(300, 12, 0, 11);
  const std::vector<Seq> order = kxtools::CdctRankOrder(set, 0);
  for (const FsmCase &c : FsmCases()) {
    if (c.options.endSymbol != 0) continue;
    const std::vector<CdctSection> good = kxtools::BuildCdctFsm(set, c.options);
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
      std::vector<CdctSection> bad = good;
      CdctBytes &bits = bad[1].data;
      // Every fifth round cuts the bits to half plus one byte; the others flip four randomly
      // chosen bits, which may coincide. The fixed seed repeats the same damage in each run.
      if (round % 5 == 0) {
        bits.resize(bits.size() / 2 + 1);
      } else {
        for (int k = 0; k < 4; ++k) bits[rng() % bits.size()] ^= (uint8_t)(1u << (rng() % 8));
      }
      ASSERT_EQ(OpenFsm(bad), 0);
      for (TAMR_U32 rank = 0; rank < order.size(); rank += 7) {
        TAMR_U16 out[16];
        TAMR_U32 length = 0;
        const int code = tts_kx_EHashTableFSM_UnhashBounded(fsm, rank, out, 16, &length);
        EXPECT_TRUE(code == KX_OOC_OK || code == KX_OOC_DATA);
        EXPECT_LT(length, 16u);
        // This call and the Hash below have no expected result; they just have to return.
        tts_kx_EHashTableFSM_Unhash(fsm, rank, nullptr);
        TAMR_U32 r = 0;
        Hash(order[rank], &r);
      }
      Close();
    }
  }
}

// The buffer has to hold the end symbol too. Rank 1 has five symbols and needs 6 elements, so 5
// are refused and length is cleared; rank 0 has two and fits 3 exactly.
TEST_F(CdctTest, UnhashRefusesASequenceLongerThanItsBuffer) {
  ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm({{1, 2, 3, 4, 5}, {1, 2}}, {})), 0);
  TAMR_U16 out[5] = {};
  TAMR_U32 length = 9;
  EXPECT_EQ(tts_kx_EHashTableFSM_UnhashBounded(fsm, 1, out, 5, &length), KX_OOC_DATA);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(tts_kx_EHashTableFSM_UnhashBounded(fsm, 0, out, 3, &length), KX_OOC_OK);
  EXPECT_EQ(length, 2u);
}

TEST(CdctFaults, ConstructionSweep) {
  long runs = 0;
  const CdctBytes bytes =
      kxtools::WriteCdctStream(KX_CDCT_ID("FSM "), kxtools::BuildCdctFsm(RandomSet(50, 8, 0, 5), {}));
  runs = kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR {
    OOCAllocator a{};
    tts_kx_OOCAllocator_ConOnHeap(&a, h.Engine());
    kxtest::BbsMemStream s(bytes);
    BinBlockStreamReader *r = nullptr;
    int code = tts_kx_PNEW_BinBlockStreamReader_Con(&a, &a, kxtest::BbsMemStream::ReaderCallbacks(),
                                                    s.Instance(), nullptr, &r);
    if (code != 0) return (TAMR_ERROR)code;
    EHashTableFSM *f = nullptr;
    code = tts_kx_PNEW_EHashTableFSM_Con2(&a, tts_kx_BinBlockStreamReader_AsReader(r), &f);
    if (code == 0) {
      TAMR_U16 out[16];
      EXPECT_GT(tts_kx_EHashTableFSM_Unhash(f, 3, out), 0u);
      // Deleted before the reader is released, in the same order as in the fixture's Close.
      tts_kx_OOC_PlacementDeleteObject(&a, f);
    } else {
      EXPECT_EQ(f, nullptr);
    }
    tts_kx_RefCounted_DecRefCount(r);
    return (TAMR_ERROR)code;
  });
  EXPECT_GT(runs, 20);  // every section buffer and object was failed once
}

}  // namespace

namespace {

// An automaton over {1}, {1 2}, {2} (E = 0) written out by hand, not by the
// builder: S = 0, R = 1, B = 3, every decoder a one-bit code.
//   state s0 at bit 0: header 2 '1' | label E '1' | delta 2 '1' | link 1 '1' | count 1 '1'
//   state F  at bit 5: header 1 '0' | label E '1'
// First symbols 1 (count 2, link 1: the start state s0) and 2 (count 1,
// link 5: the bit address of F).
std::vector<CdctSection> GoldenFsm() {
  using kxtools::CdctData;
  using kxtools::CdctNested;
  // Builds a section with a one-bit code. The tree has three 8-bit nodes with the root last, which
  // sends bit 1 to leaf 0 and bit 0 to leaf 1. The leaves are packed from the low end after the
  // two-byte width: 0x06 in width 2 is 2 for leaf 0 and 1 for leaf 1.
  auto decoder = [](const char(&id)[5], kxtools::CdctBytes leaves) {
    const kxtools::CdctBytes tree = {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1};
    return CdctNested(KX_CDCT_ID(id),
                      {CdctData(KX_CDCT_ID("HUTR"), tree), CdctData(KX_CDCT_ID("HULE"), leaves)});
  };
  // The state byte 0x5F reads 1 1 1 1 1 0 1 from bit 0 up: five bits for s0, two for F, and one
  // left over. The leaf tables give these bits their meaning.
  return {
      CdctNested(KX_CDCT_ID("FSFN"), {CdctData(KX_CDCT_ID("FNEN"), {1, 0, 2, 0}),
                                      CdctData(KX_CDCT_ID("FNST"), {1, 0, 0, 0, 5, 0, 0, 0}),
                                      CdctData(KX_CDCT_ID("FNHA"), {2, 0, 1, 0})}),
      CdctData(KX_CDCT_ID("FSBM"), {0x5F}),
      decoder("FSID", {2, 0, 0x06}),  // '1' 2, '0' 1
      decoder("FSEN", {2, 0, 0x08}),  // '1' 0, '0' 2
      decoder("FSOF", {2, 0, 0x06}),  // '1' 2, '0' 1
      decoder("FSHA", {2, 0, 0x09}),  // '1' 1, '0' 2
      decoder("FSLI", {1, 0, 0x01}),  // '1' 1, '0' 0 (explicit)
      CdctData(KX_CDCT_ID("FSCO"), {0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
  };
}

TEST_F(CdctTest, HandWrittenAutomatonDecodes) {
  ASSERT_EQ(OpenFsm(GoldenFsm()), 0);
  // The ranks follow from the counts: {1} ends in s0 and gets 0, {1, 2} passes the end label with
  // count 1 and gets 1, and {2} passes the two sequences that begin with 1 and gets 2.
  const std::vector<Seq> order = {{1}, {1, 2}, {2}};
  for (TAMR_U32 rank = 0; rank < 3; ++rank) {
    EXPECT_EQ(Unhash(rank), order[rank]);
    TAMR_U32 got = 9;
    EXPECT_EQ(Hash(order[rank], &got), 1);
    EXPECT_EQ(got, rank);
  }
  TAMR_U32 rank = 9, match = 9;
  // The walk finds no 3 after 1, so {1} is the longest stored prefix, with rank 0 and one symbol
  // matched.
  EXPECT_EQ(Hash({1, 3}, &rank, &match), 0);
  EXPECT_EQ(rank, 0u);
  EXPECT_EQ(match, 1u);
  // The builder writes the same set in its own way; both agree on ranks.
  Close();
  kxtools::CdctFsmOptions o;
  o.relativeLimit = 1;
  ASSERT_EQ(OpenFsm(kxtools::BuildCdctFsm(order, o)), 0);
  for (TAMR_U32 r = 0; r < 3; ++r) EXPECT_EQ(Unhash(r), order[r]);
}

}  // namespace
