// Decision-tree buffers, grapheme parsing, the checks a tree makes of its
// buffer, questions, traversal with fall-backs, beam search and the n-best
// post-processor, over small trees built with the DETR builder.
#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "frontend/pronunciation/decisiontrees/dtree.h"
#include "test_heap.h"
#include "test_timing.h"

namespace {

using dttest::Buffer;
using dttest::ChainTree;
using kxtest::TestHeap;
using kxtools::DtCandidate;
using kxtools::DtLayout;
using kxtools::DtQuestion;
using kxtools::DtTreeBuilder;

// Overwrites four bytes in place, lowest byte first, at any alignment; 0x0102 is stored as 02 01
// 00 00. The string is not enlarged, so at + 4 must lie within it.
void PutU32(std::string &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = (char)(v >> (8 * k));
}
// Only the low 16 bits of v are stored.
void PutU16(std::string &b, size_t at, uint32_t v) {
  b[at] = (char)v;
  b[at + 1] = (char)(v >> 8);
}

// A tree over its buffer, destroyed with the test.
struct Tree {
  // The order of the members matters. The heap is declared first and so destroyed last, after the
  // buffer, and the destructor body deletes the tree while the buffer it reads from still exists.
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  std::unique_ptr<Buffer> buffer;
  DTTree *tree = nullptr;
  int code = -1;
  explicit Tree(const std::string &bytes) : buffer(new Buffer(bytes)) {
    // A refused buffer leaves its error in code and tree at null. The tests of damaged buffers
    // rely on this, and the destructor then expects deleting the null tree to return 0.
    code = tts_kx_PNEW_DTTree_Con(&alloc, &alloc, buffer->data(), &tree);
  }
  ~Tree() { EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, tree), 0); }
  // Score of the first entry of the leaf the traversal reaches.
  int Leaf(const std::vector<uint8_t> &ids, TAMR_U32 position, const std::vector<TAMR_U16> &history = {}) {
    const uint8_t *leaf = nullptr;
    // An empty history is passed as a null pointer with length 0, which is how a traversal at the
    // first grapheme looks.
    EXPECT_EQ(tts_kx_DTTree_Traverse(tree, position, ids.data(), (TAMR_U32)ids.size(),
                                     history.empty() ? nullptr : history.data(), (TAMR_U32)history.size(), &leaf),
              0);
    // Tests give the leaves different scores, so the score identifies the leaf. Scores are not
    // negative, which leaves -1 free for "no leaf".
    return leaf ? tts_kx_dt_LeafScore(leaf) : -1;
  }
};

// ---------------------------------------------------------------------------
// Header and views

TEST(DtBuffer, HeaderChecks) {
  DtLayout layout{};
  std::string good = ChainTree({"a"}, {{{"a", 0}}});
  {
    DtTreeBuilder b;
    b.Grapheme("a");
    b.SetRoot(b.Leaf({{0, 0}}));
    // A grapheme falling back onto itself is refused when a whole tree is made, but DTBuffer
    // checks only the header, so the pair does no harm in this test.
    b.fallbacks = {{0, 0}};  // only for the header offset; never built into a tree here
    good = b.Build(&layout);
  }
  const uint32_t size = (uint32_t)good.size();
  // One 32-bit header word at byte offset at is replaced by value, and the rest of the buffer
  // stays good.
  struct Case {
    const char *name;
    size_t at;
    uint32_t value;
    int code;
  };
  // The bound on block offsets is inclusive: an offset equal to the buffer size passes the header
  // check and size + 1 is refused. The contents of the blocks are checked later, when a tree is
  // built over the buffer.
  const Case cases[] = {
      {"version 3", 8, 3, KX_OOC_VERSION},
      {"build 21587", 12, 21587, KX_OOC_DATA},
      {"nodes at the size", 32, size, KX_OOC_OK},
      {"nodes one beyond", 32, size + 1, KX_OOC_DATA},
      {"leafs one beyond", 36, size + 1, KX_OOC_DATA},
      {"graphemes one beyond", 40, size + 1, KX_OOC_DATA},
      {"pseudo-phonemes one beyond", 44, size + 1, KX_OOC_DATA},
      {"questions one beyond", 52, size + 1, KX_OOC_DATA},
      {"parameters one beyond", 28, size + 1, KX_OOC_DATA},
      {"phonemes one beyond", 48, size + 1, KX_OOC_DATA},
      {"fall-back one beyond", 56, size + 1, KX_OOC_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = good;
    PutU32(b, c.at, c.value);
    Buffer buf(b);
    // Starts with a pointer that is neither null nor the buffer, so the check below shows that a
    // failed construction really clears the field.
    DTBuffer view{reinterpret_cast<const uint8_t *>(1)};
    EXPECT_EQ(tts_kx_DTBuffer_Con(&view, buf.data()), c.code);
    EXPECT_EQ(view.buffer, c.code == 0 ? buf.data() : nullptr);
  }
  // The allocating form frees the view it could not fill.
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  std::string bad = good;
  PutU32(bad, 8, 3);
  Buffer buf(bad);
  DTBuffer *view = reinterpret_cast<DTBuffer *>(1);
  EXPECT_EQ(tts_kx_PNEW_DTBuffer_Con(&alloc, buf.data(), &view), KX_OOC_VERSION);
  EXPECT_EQ(view, nullptr);
  // The view was allocated before the header was refused, so no live block may remain.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(DtBuffer, FallbackLookup) {
  // A 16-bit count of 3, low byte first, then pairs of grapheme and replacement: 2 to 9, 5 to 7
  // and 200 to 1. The id 200 shows that ids are compared as unsigned bytes.
  const uint8_t block[] = {3, 0, 2, 9, 5, 7, 200, 1};
  DTGraphemeFallback view{};
  tts_kx_DTGraphemeFallback_Con(&view, block);
  uint8_t out = 42;
  EXPECT_EQ(tts_kx_DTGraphemeFallback_GetFallback(&view, 5, &out), 1);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(tts_kx_DTGraphemeFallback_GetFallback(&view, 200, &out), 1);
  EXPECT_EQ(out, 1);
  out = 42;
  // 3 lies between the stored ids 2 and 5. A miss returns 0 and must leave the output as it was.
  EXPECT_EQ(tts_kx_DTGraphemeFallback_GetFallback(&view, 3, &out), 0);
  EXPECT_EQ(out, 42);
}

// ---------------------------------------------------------------------------
// Graphemes and the parser

std::vector<int> Parse(DTTree *tree, const char *word, int *code) {
  // The parser gets a heap of its own, so its blocks do not mix with those of the tree.
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  DTGraphemeParser *p = nullptr;
  EXPECT_EQ(tts_kx_PNEW_DTGraphemeParser_Con(&alloc, &alloc, tree, &p), 0);
  *code = tts_kx_DTGraphemeParser_Parse(p, word);
  // The ids belong to the parser and have to be copied before it is deleted. After a failed parse
  // the count is 0, so graphemes matched before the bad byte are not returned.
  std::vector<int> ids(p->ids, p->ids + p->count);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, p), 0);
  return ids;
}

TEST(DtGraphemes, FirstMatchInListOrder) {
  struct Case {
    std::vector<std::string> graphemes;
    const char *word;
    int code;
    std::vector<int> ids;
  };
  // The order of the list decides, not the length of the match. With "sch" first, "schs" splits
  // into sch and s, ids 0 1. With "s" first the longer "sch" is never reached, and the same word
  // becomes s c h s, ids 0 2 3 0.
  const Case cases[] = {
      {{"sch", "s", "c", "h"}, "schs", 0, {0, 1}},
      {{"s", "sch", "c", "h"}, "schs", 0, {0, 2, 3, 0}},
      {{"s", "sch", "c", "h"}, "", 0, {}},
      {{"s", "c", "h"}, "sxh", KX_OOC_DATA, {}},     // a byte that opens no grapheme
      {{"sch", "c", "h"}, "sc", KX_OOC_DATA, {}},   // only a prefix of a grapheme
      {{"b", "a", "\x82"}, "a\x82" "b", 0, {1, 2, 0}},  // bytes above 127 sort as negative
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    // Parsing does not look at the leaves, so each grapheme simply gets one candidate.
    std::vector<std::vector<std::pair<std::string, int>>> leaves(c.graphemes.size(), {{"a", 0}});
    Tree t(ChainTree(c.graphemes, leaves));
    ASSERT_EQ(t.code, 0);
    int code = -1;
    EXPECT_EQ(Parse(t.tree, c.word, &code), c.ids);
    EXPECT_EQ(code, c.code);
  }
}

TEST(DtGraphemes, InitialsTableAndBadBlocks) {
  // Five graphemes share four opening bytes, since "sh" and "s" both open with s. The table
  // therefore has 4 initials, and looking up "s" gives 0, the place of "sh", where the parser has
  // to start comparing.
  Tree t(ChainTree({"sh", "s", "a", "\xE9", "b"}, {{{"a", 0}}, {{"a", 0}}, {{"a", 0}}, {{"a", 0}}, {{"a", 0}}}));
  ASSERT_EQ(t.code, 0);
  const DTGraphemeBuffer *g = t.tree->graphemes;
  EXPECT_EQ(g->numInitials, 4);
  EXPECT_EQ(tts_kx_DTGraphemeBuffer_FirstGraphemeID(g, "s"), 0);
  EXPECT_EQ(tts_kx_DTGraphemeBuffer_FirstGraphemeID(g, "b"), 4);
  EXPECT_EQ(tts_kx_DTGraphemeBuffer_FirstGraphemeID(g, "\xE9"), 3);
  // 255 means that no grapheme opens with this byte. Ids therefore end at 254, which fits the
  // limit of 255 graphemes checked below.
  EXPECT_EQ(tts_kx_DTGraphemeBuffer_FirstGraphemeID(g, "z"), 255);
  EXPECT_EQ(tts_kx_DTGraphemeBuffer_Length(g, 0), 2u);

  DtLayout layout{};
  DtTreeBuilder b;
  b.Grapheme("ab");
  b.Grapheme("c");
  b.SetRoot(b.Leaf({{0, 0}}));
  const std::string good = b.Build(&layout);
  // The block holds a 32-bit size, a 16-bit count at + 4 and the strings from + 6. "ab" with its
  // NUL takes 3 bytes, so "c" is at + 9.
  const size_t block = layout.graphemes;
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
  };
  // In the first case the size 4 + 2 + 3 + 1 = 10 ends the block right after the "c", before its
  // NUL. In the last case a zero written over the "c" at + 9 leaves a string of length 0.
  const Case cases[] = {
      {"last string without its NUL in the block", [&](std::string &s) { PutU32(s, block, 4 + 2 + 3 + 1); }},
      {"block larger than the buffer", [&](std::string &s) { PutU32(s, block, (uint32_t)(s.size() - block + 1)); }},
      {"no graphemes", [&](std::string &s) { PutU16(s, block + 4, 0); }},
      {"more than 255", [&](std::string &s) { PutU16(s, block + 4, 256); }},
      {"an empty grapheme", [&](std::string &s) { s[block + 6 + 3] = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = good;
    c.damage(s);
    Tree bad(s);
    EXPECT_EQ(bad.code, KX_OOC_DATA);
    EXPECT_EQ(bad.tree, nullptr);
  }
}

// ---------------------------------------------------------------------------
// The checks of a whole buffer

TEST(DtTreeCheck, RefusesWhatATraversalWouldReadOutsideOrLoopOn) {
  // Graphemes a b; pseudo-phonemes A (phoneme "a"); root: sg +1 b ? leaf(A) : leaf(A, 5 none).
  DtTreeBuilder b;
  b.Grapheme("a");
  b.Grapheme("b");
  // PseudoPhoneme returns the offset by which leaves refer to it. The offset 0, used in the second
  // leaf below, stands for no pseudo-phoneme.
  const uint16_t A = b.PseudoPhoneme({"a"});
  const int yes = b.Leaf({{0, A}});
  const int no = b.Leaf({{1, A}, {5, 0}});
  b.SetRoot(b.Ask(DtQuestion::SG(1, 1), yes, no));
  DtLayout l{};
  const std::string good = b.Build(&l);
  // The undamaged tree has to be accepted first; only then does a refusal below say anything about
  // the damage.
  ASSERT_EQ(Tree(good).code, 0);
  // Positions of the first node, question, leaf entry and pseudo-phoneme, past the words at the
  // start of their blocks.
  const size_t node0 = l.nodes + 4, q0 = l.questions + 4, leaf0 = l.leafs + 4, pp0 = l.pseudoPhonemes + 2;
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
  };
  // A node is 4 bytes: the question offset, then the way to its true answer, counted from the node
  // itself, so that 0 would loop for ever. The false answer follows directly, so the leaf at node0
  // + 4 is the "no" leaf, and its + 2 holds the leaf offset.
  const Case cases[] = {
      {"question offset beyond the buffer", [&](std::string &s) { PutU16(s, node0, 0xFF00); }},
      {"unknown question type", [&](std::string &s) { s[q0] = 9; }},
      {"question type 0", [&](std::string &s) { s[q0] = 0; }},
      {"grapheme id beyond the graphemes", [&](std::string &s) { s[q0 + 2] = 2; }},
      {"true answer leading back to itself", [&](std::string &s) { PutU16(s, node0 + 2, 0); }},
      {"true answer beyond the nodes", [&](std::string &s) { PutU16(s, node0 + 2, 0xFFFF); }},
      {"leaf offset beyond the buffer", [&](std::string &s) { PutU16(s, node0 + 4 + 2, 0xFFF0); }},
      {"leaf without a last entry", [&](std::string &s) {
         // Leaf entries are 3 bytes: the score, then a 16-bit word whose lowest bit marks the last
         // entry. Clearing that bit all the way to the grapheme block leaves nothing to stop a
         // scan of the leaf inside its block.
         for (size_t at = leaf0; at + 3 <= l.graphemes; at += 3) s[at + 1] = (char)(s[at + 1] & ~1);
       }},
      {"pseudo-phoneme beyond the buffer", [&](std::string &s) { PutU16(s, leaf0 + 1, (0x3FFF << 2) | 1); }},
      {"phoneme offset beyond the buffer", [&](std::string &s) { s[pp0 + A + 1] = (char)250; }},
      {"parameter block cut off", [&](std::string &s) { PutU32(s, 28, (uint32_t)s.size() - 40); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = good;
    c.damage(s);
    // The temporary tree is destroyed at the end of this statement, so the cleanup after a refusal
    // is checked for each case as well.
    EXPECT_EQ(Tree(s).code, KX_OOC_DATA);
  }
}

TEST(DtTreeCheck, FallbackTables) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    int code;
  };
  // With three graphemes the valid ids are 0 to 2. Chains are allowed because they end, while a
  // cycle or a self-reference would keep the traversal replacing graphemes without end. The pairs
  // must ascend by their first id.
  const Case cases[] = {
      {"chain", {{0, 1}, {1, 2}}, KX_OOC_OK},
      {"cycle of two", {{0, 1}, {1, 0}}, KX_OOC_DATA},
      {"grapheme onto itself", {{2, 2}}, KX_OOC_DATA},
      {"id beyond the graphemes", {{0, 3}}, KX_OOC_DATA},
      {"not ascending", {{1, 2}, {0, 2}}, KX_OOC_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tree(ChainTree({"a", "b", "c"}, {{{"a", 0}}, {{"a", 0}}, {{"a", 0}}}, nullptr, c.pairs)).code, c.code);
  }
}

// ---------------------------------------------------------------------------
// Questions and traversal

TEST(DtTraverse, EveryQuestionType) {
  // Graphemes: 0 "_" (the word separator), 1 a, 2 b, 3 c. Pseudo-phonemes X, Y, Z.
  struct Case {
    // The question is a function because the offsets of X and Y are known only once the builder
    // has made them. The history holds the pseudo-phonemes already chosen for the graphemes before
    // position, oldest first: with Y, Z at position 2, -2 is Y.
    const char *name;
    std::function<DtQuestion(uint16_t X, uint16_t Y)> question;
    std::vector<uint8_t> ids;
    TAMR_U32 position;
    std::vector<char> history;  // 'X', 'Y', 'Z'
    bool yes;
  };
  // A question that looks past either end of the word is false, except for the word boundary,
  // which is true there. A separator next to a letter is also a boundary, but two separators side
  // by side have none between them.
  const Case cases[] = {
      {"sg +1 b", [](uint16_t, uint16_t) { return DtQuestion::SG(1, 2); }, {1, 2}, 0, {}, true},
      {"sg +1 b beyond the end", [](uint16_t, uint16_t) { return DtQuestion::SG(1, 2); }, {1, 2}, 1, {}, false},
      {"gp -1 a c", [](uint16_t, uint16_t) { return DtQuestion::GP(-1, {1, 3}); }, {3, 2}, 1, {}, true},
      {"gp -1 before the start", [](uint16_t, uint16_t) { return DtQuestion::GP(-1, {1, 3}); }, {3, 2}, 0, {}, false},
      {"gpbin +1 b c", [](uint16_t, uint16_t) { return DtQuestion::GP(1, {2, 3}, true); }, {1, 3}, 0, {}, true},
      {"gpbin +1 not in", [](uint16_t, uint16_t) { return DtQuestion::GP(1, {2, 3}, true); }, {1, 1}, 0, {}, false},
      {"tg b", [](uint16_t, uint16_t) { return DtQuestion::TG(2); }, {1, 2}, 1, {}, true},
      {"tg b on a", [](uint16_t, uint16_t) { return DtQuestion::TG(2); }, {1, 2}, 0, {}, false},
      {"sp -1 X, last chosen X", [](uint16_t X, uint16_t) { return DtQuestion::SP(-1, X); }, {1, 2}, 1, {'X'}, true},
      {"sp -1 X, last chosen Y", [](uint16_t X, uint16_t) { return DtQuestion::SP(-1, X); }, {1, 2}, 1, {'Y'}, false},
      {"sp -1 at the first grapheme", [](uint16_t X, uint16_t) { return DtQuestion::SP(-1, X); }, {1}, 0, {}, false},
      {"sp 0 never true", [](uint16_t X, uint16_t) { return DtQuestion::SP(0, X); }, {1, 2}, 1, {'X'}, false},
      {"pp -2 X Y", [](uint16_t X, uint16_t Y) { return DtQuestion::PP(-2, {X, Y}); }, {1, 2, 3}, 2, {'Y', 'Z'}, true},
      {"pp -2 with one chosen", [](uint16_t X, uint16_t Y) { return DtQuestion::PP(-2, {X, Y}); }, {1, 2}, 1, {'X'},
       false},
      {"ppbin -1 X Y", [](uint16_t X, uint16_t Y) { return DtQuestion::PP(-1, {X, Y}, true); }, {1, 2}, 1, {'Y'},
       true},
      {"wb +1 at the last grapheme", [](uint16_t, uint16_t) { return DtQuestion::WB(1); }, {1, 2}, 1, {}, true},
      {"wb +1 inside the word", [](uint16_t, uint16_t) { return DtQuestion::WB(1); }, {1, 2}, 0, {}, false},
      {"wb +1 at a separator", [](uint16_t, uint16_t) { return DtQuestion::WB(1); }, {1, 0, 2}, 0, {}, true},
      {"wb +1 at the second separator", [](uint16_t, uint16_t) { return DtQuestion::WB(1); }, {1, 0, 0, 2}, 1, {},
       false},
      {"wb -1 at the first grapheme", [](uint16_t, uint16_t) { return DtQuestion::WB(-1); }, {1, 2}, 0, {}, true},
      {"wb -1 after a separator", [](uint16_t, uint16_t) { return DtQuestion::WB(-1); }, {0, 1}, 1, {}, true},
      {"wb -1 after a letter", [](uint16_t, uint16_t) { return DtQuestion::WB(-1); }, {2, 1}, 1, {}, false},
      {"wb -1 after the first of two separators", [](uint16_t, uint16_t) { return DtQuestion::WB(-1); },
       {0, 0, 1}, 1, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DtTreeBuilder b;
    // Ids follow the order of these calls, and the ids in the cases depend on it, with the
    // separator as 0.
    for (const char *g : {"_", "a", "b", "c"}) b.Grapheme(g);
    const uint16_t X = b.PseudoPhoneme({"x"}), Y = b.PseudoPhoneme({"y"}), Z = b.PseudoPhoneme({"z"});
    // The score 1 stands for yes and 2 for no, so the score of the leaf shows how the question was
    // answered.
    const int yes = b.Leaf({{1, X}}), no = b.Leaf({{2, X}});
    b.SetRoot(b.Ask(c.question(X, Y), yes, no));
    Tree t(b.Build());
    ASSERT_EQ(t.code, 0);
    std::vector<TAMR_U16> history;
    for (char h : c.history) history.push_back(h == 'X' ? X : h == 'Y' ? Y : Z);
    EXPECT_EQ(t.Leaf(c.ids, c.position, history), c.yes ? 1 : 2);
  }
}

TEST(DtTraverse, StartNodesSkipTheGraphemeChain) {
  // a -> leaf 1; b -> (sg -1 a ? leaf 2 : leaf 3); c -> leaf 4.
  DtTreeBuilder b;
  for (const char *g : {"a", "b", "c"}) b.Grapheme(g);
  const uint16_t P = b.PseudoPhoneme({"p"});
  // The question on the previous grapheme sits below the chain, so b still has to be traversed
  // from its start node, while a and c start directly at a leaf.
  const int bTree = b.Ask(DtQuestion::SG(-1, 0), b.Leaf({{2, P}}), b.Leaf({{3, P}}));
  // The last false answer needs a leaf too; a grapheme that none of the tg questions accepts would
  // end at this no-candidate leaf.
  const int chain = b.Ask(DtQuestion::TG(0), b.Leaf({{1, P}}),
                          b.Ask(DtQuestion::TG(1), bTree, b.Ask(DtQuestion::TG(2), b.Leaf({{4, P}}), b.NoCandidateLeaf())));
  b.SetRoot(chain);
  Tree t(b.Build());
  ASSERT_EQ(t.code, 0);
  // Pre-order: 0 tg a, 1 tg b, 2 tg c, 3 no candidate, 4 leaf 4, 5 sg, 6 leaf 3, 7 leaf 2, 8 leaf 1.
  EXPECT_EQ(t.tree->startNodes[0], 8);
  // Grapheme b starts at node 5, its sg question, and so skips the tg questions at nodes 0 and 1.
  EXPECT_EQ(t.tree->startNodes[1], 5);
  EXPECT_EQ(t.tree->startNodes[2], 4);
  EXPECT_EQ(t.Leaf({0}, 0), 1);
  EXPECT_EQ(t.Leaf({0, 1}, 1), 2);
  EXPECT_EQ(t.Leaf({1, 1}, 1), 3);
  EXPECT_EQ(t.Leaf({2}, 0), 4);
  // The tree keeps its node cursor after a traversal. The last one was for c, whose start node 4
  // is already a leaf, so the cursor stands 4 nodes of 4 bytes behind the first one.
  EXPECT_EQ(t.tree->node.node, t.tree->nodes.node0 + 4 * 4);
}

TEST(DtTraverse, FallbacksReplaceTheGrapheme) {
  // c falls back to k, x to c (a chain), q has a fall-back leaf but no pair.
  const std::vector<std::string> graphemes = {"c", "k", "x", "q", "n"};
  // The candidate "fallback" makes a fall-back leaf and an empty list a no-candidate leaf. Each
  // score is different, so a result of 3 can come only from the leaf of k.
  const std::vector<std::vector<std::pair<std::string, int>>> leaves = {
      {{"fallback", 7}}, {{"k", 3}}, {{"fallback", 8}}, {{"fallback", 9}}, {}};
  // The pairs are c to k, x to c and n to k. After each replacement the traversal starts again for
  // the new grapheme, so x takes two replacements to reach k.
  Tree t(ChainTree(graphemes, leaves, nullptr, {{0, 1}, {2, 0}, {4, 1}}));
  ASSERT_EQ(t.code, 0);
  EXPECT_EQ(t.Leaf({0}, 0), 3);        // c -> k
  EXPECT_EQ(t.Leaf({1, 2}, 1), 3);     // x -> c -> k
  EXPECT_EQ(t.Leaf({3}, 0), 9);        // no pair: the leaf stands
  EXPECT_EQ(t.Leaf({4}, 0), 3);        // a no-candidate leaf falls back too
  // Without a table the fall-back leaf is an ordinary leaf.
  Tree plain(ChainTree(graphemes, leaves));
  EXPECT_EQ(plain.Leaf({0}, 0), 7);
}

// ---------------------------------------------------------------------------
// Beam search

struct Search {
  // The search uses the tree and its allocator, so t is declared first and outlives the search,
  // which the destructor body deletes.
  Tree t;
  DTSearch *s = nullptr;
  explicit Search(const std::string &bytes) : t(bytes) {
    EXPECT_EQ(t.code, 0);
    // Without a tree no search is made and s stays null.
    if (t.code == 0) {
      EXPECT_EQ(tts_kx_PNEW_DTSearch_Con(&t.alloc, &t.alloc, t.tree, &s), 0);
    }
  }
  ~Search() { EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&t.alloc, s), 0); }
  // Each final hypothesis as "score:pp,pp".
  std::vector<std::string> Run(const std::vector<uint8_t> &ids) {
    // The records belong to the pool and are reused by later searches, so each hypothesis is
    // turned into text at once. The ids in current are read in order, best first. A candidate
    // without a phoneme adds to the score but no offset.
    TAMR_U32 n = 0;
    EXPECT_EQ(tts_kx_DTSearch_BeamSearch(s, ids.data(), (TAMR_U32)ids.size(), &n), 0);
    std::vector<std::string> out;
    for (TAMR_U32 i = 0; i < n; ++i) {
      uint8_t *r = tts_kx_DTHypothesisPool_Record(s->pool, tts_kx_DTHypothesisList_Id(s->current, i));
      std::string h = std::to_string(tts_kx_dt_HypoScore(r)) + ":";
      for (TAMR_U32 k = 0; k < tts_kx_dt_HypoCount(r); ++k) h += (k ? "," : "") + std::to_string(tts_kx_dt_HypoPP(r)[k]);
      out.push_back(h);
    }
    return out;
  }
};

std::array<uint32_t, 11> Params(uint32_t beam, uint32_t limit, uint32_t bins, uint32_t range) {
  // The arguments fill words 0 to 3, the pruning of the search. The others keep the post-processor
  // neutral: 6 results at most, and a factor of 1000, which leaves scores unchanged. A value of 0
  // switches the pruning off.
  return {beam, limit, bins, range, 0, 0, 6, 0, 0, 1000, 0};
}

// a: candidates x 0, y 10; b: z 0, x 20, none 40.
std::string AbTree(const std::array<uint32_t, 11> &params) {
  return ChainTree({"a", "b"}, {{{"x", 0}, {"y", 10}}, {{"z", 0}, {"x", 20}, {"", 40}}}, &params);
}

TEST(DtSearch, WithoutPruningEveryCandidateCombination) {
  Search s(AbTree(Params(0, 0, 0, 0)));
  // Pseudo-phoneme offsets (the last grapheme's leaf is built first): z 2, x 4, y 6.
  EXPECT_EQ(s.Run({0, 1}), (std::vector<std::string>{"0:4,2", "10:6,2", "20:4,4", "30:6,4", "40:4", "50:6"}));
  // An empty word has no hypotheses at all, not one empty hypothesis.
  EXPECT_EQ(s.Run({}), std::vector<std::string>{});
  EXPECT_EQ(s.Run({0}), (std::vector<std::string>{"0:4", "10:6"}));
}

// Without pruning a long word would grow as the product of its leaves: the
// search stops making hypotheses at its bound and goes on from the best so
// far, in bounded time and memory, and still returns the best path here.
TEST(DtSearch, WithoutPruningALongWordStaysWithinTheHypothesisBound) {
  Search s(AbTree(Params(0, 0, 0, 0)));
  std::vector<uint8_t> word;
  // 200 graphemes: each "ab" multiplies the number of combinations by 2 * 3 = 6, so a full search
  // would need 6 to the power of 100.
  for (int i = 0; i < 100; ++i) word.insert(word.end(), {0, 1});
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> out = s.Run(word);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(s.s->bounded, 1u);
  EXPECT_LT(seconds, kxtest::TimeBound(1.0));
  // The product is formed in 64 bits so that it cannot overflow. The allowance of 64 records
  // covers hypotheses made shortly after the byte limit is reached.
  EXPECT_LE((uint64_t)s.s->pool->count * s.s->pool->recordSize, KX_DT_MAX_HYPO_BYTES + 64 * s.s->pool->recordSize);
  ASSERT_FALSE(out.empty());
  // The best path takes x (offset 4) for each a and z (offset 2) for each b, all with score 0.
  std::string best = "0:";
  for (int i = 0; i < 100; ++i) best += std::string(i ? "," : "") + "4,2";
  EXPECT_EQ(out[0], best);
  // A short word is searched whole again.
  EXPECT_EQ(s.Run({0, 1}).size(), 6u);
  // The flag describes the latest search only, so each search has to clear it.
  EXPECT_EQ(s.s->bounded, 0u);
}

TEST(DtSearch, ScorePruningKeepsTheBeamAboveTheHead) {
  Search s(AbTree(Params(15, 0, 0, 0)));
  // The totals after b are 0, 10, 20, 30, 40 and 50. A beam of 15 above the best score 0 keeps the
  // first two; 25 also keeps the 20.
  EXPECT_EQ(s.Run({0, 1}), (std::vector<std::string>{"0:4,2", "10:6,2"}));
  tts_kx_DTSearch_SetPruning(s.s, 25);
  EXPECT_EQ(s.Run({0, 1}), (std::vector<std::string>{"0:4,2", "10:6,2", "20:4,4"}));
}

TEST(DtSearch, HistogramPruning) {
  // Fewer candidates than the limit: the beam is the whole range.
  Search few(AbTree(Params(0, 100, 4, 30)));
  few.Run({0, 1});
  // The limit of 100 is not reached in any bin, so nothing narrows the range of 30.
  EXPECT_EQ(few.s->beam, 30);
  // Six candidates with totals 0 20 40 10 30 50, limit 2, four bins of 10
  // from 0: the first two bins reach the limit, so the beam is 20.
  Search many(AbTree(Params(0, 2, 4, 40)));
  // A bin is 40 / 4 = 10 wide. Totals 0 and 10 fill the limit of 2 within two bins, which gives a
  // beam of 20. The hypothesis at exactly 20 survives, as the bound is inclusive.
  EXPECT_EQ(many.Run({0, 1}), (std::vector<std::string>{"0:4,2", "10:6,2", "20:4,4"}));
  EXPECT_EQ(many.s->beam, 20);
  // Capped by score pruning.
  Search capped(AbTree(Params(5, 100, 4, 30)));
  capped.Run({0, 1});
  // The narrower of the two beams applies, here the score beam of 5 against the histogram range of
  // 30.
  EXPECT_EQ(capped.s->beam, 5);
  // Without bins or without a range histogram pruning stays off (it would
  // divide by them).
  for (const auto &p : {Params(0, 2, 0, 40), Params(0, 2, 4, 0)}) {
    Search off(AbTree(p));
    EXPECT_EQ(off.Run({0, 1}).size(), 6u);
  }
}

TEST(DtSearch, DroppedScoresTiesAndNoCandidates) {
  // 257 graphemes of score 255 sum to exactly 0xFFFF: dropped; 256 are kept.
  Search heavy(ChainTree({"a"}, {{{"x", 255}}}));
  // The total 0xFFFF is treated as out of range, so the highest usable score is one below it. 256
  // * 255 = 65280 still fits.
  EXPECT_EQ(heavy.Run(std::vector<uint8_t>(257, 0)).size(), 0u);
  EXPECT_EQ(heavy.Run(std::vector<uint8_t>(256, 0)), (std::vector<std::string>{"65280:" + [] {
                                                         std::string s;
                                                         for (int i = 0; i < 256; ++i) s += (i ? ",2" : "2");
                                                         return s;
                                                       }()}));
  // Equal scores: fewer pseudo-phonemes first, then smaller offsets (y 2, x 4).
  Search ties(ChainTree({"a"}, {{{"y", 5}, {"x", 5}, {"", 5}}}));
  // The first result is the candidate without a phoneme: it has no offset after the colon and wins
  // the tie because its count is 0.
  EXPECT_EQ(ties.Run({0}), (std::vector<std::string>{"5:", "5:2", "5:4"}));
  // A first grapheme at a no-candidate leaf (no fall-back table): nothing.
  Search none(ChainTree({"a", "b"}, {{}, {{"x", 0}}}));
  EXPECT_EQ(none.Run({0, 1}).size(), 0u);
  // The second grapheme's leaf has a single entry, so the one hypothesis from b goes on as one.
  EXPECT_EQ(none.Run({1, 0}).size(), 1u);  // later on its entry is taken as it is
}

TEST(DtSearch, PoolRecyclesReturnedIds) {
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  DTHypothesisPool *pool = nullptr;
  // The 3 is the largest number of pseudo-phonemes a record has to hold; it sets the record size,
  // 12 bytes here and 8 after the resize to 1.
  ASSERT_EQ(tts_kx_PNEW_DTHypothesisPool_Con(&alloc, &alloc, 3, &pool), 0);
  EXPECT_EQ(pool->recordSize, 12u);
  TAMR_U32 a = 9, b = 9, c = 9;
  ASSERT_EQ(tts_kx_DTHypothesisPool_FetchHypoID(pool, &a), 0);
  ASSERT_EQ(tts_kx_DTHypothesisPool_FetchHypoID(pool, &b), 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  ASSERT_EQ(tts_kx_DTHypothesisPool_ReturnHypoID(pool, a), 0);
  // A returned record is marked in its count field. That mark is how a second return of the same
  // id is recognised and refused, before the id could be handed out twice.
  EXPECT_EQ(tts_kx_dt_HypoCount(tts_kx_DTHypothesisPool_Record(pool, a)), KX_DT_HYPO_RETURNED);
  EXPECT_EQ(tts_kx_DTHypothesisPool_ReturnHypoID(pool, a), KX_OOC_ARGUMENT);  // twice
  ASSERT_EQ(tts_kx_DTHypothesisPool_FetchHypoID(pool, &c), 0);
  // A returned id is handed out again before the pool takes a new record, and its count starts
  // from 0 rather than from the mark.
  EXPECT_EQ(c, a);
  EXPECT_EQ(tts_kx_dt_HypoCount(tts_kx_DTHypothesisPool_Record(pool, c)), 0u);
  EXPECT_EQ(tts_kx_DTHypothesisPool_Resize(pool, 1), 0);
  EXPECT_EQ(pool->recordSize, 8u);
  ASSERT_EQ(tts_kx_DTHypothesisPool_FetchHypoID(pool, &c), 0);
  // Resizing starts the pool afresh: ids 0 and 1 were both in use, yet the next one is 0 again.
  // Ids fetched before a resize must not be used after it.
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, pool), 0);
}

// ---------------------------------------------------------------------------
// n-best post-processing

struct NBest {
  // The post-processor uses the tree and allocator inside search, so it is deleted in the
  // destructor body, before search goes.
  Search search;
  DTPostProcessor *p = nullptr;
  explicit NBest(const std::string &bytes) : search(bytes) {
    EXPECT_EQ(tts_kx_PNEW_DTPostProcessor_Con(&search.t.alloc, &search.t.alloc, search.t.tree, &p), 0);
  }
  ~NBest() { EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&search.t.alloc, p), 0); }
  std::vector<std::string> Run(const std::vector<uint8_t> &ids, uint64_t maximum, std::vector<uint32_t> *scores = nullptr) {
    // The search has to run first, because CreateNBest reads the list of final hypotheses it
    // leaves in current.
    search.Run(ids);
    EXPECT_EQ(tts_kx_DTPostProcessor_CreateNBest(p, search.s->current, maximum), 0);
    std::vector<std::string> out;
    for (uint64_t k = 0; k < p->count; ++k) {
      out.push_back(p->strings[k]);
      // The size is the length of the string without its NUL.
      EXPECT_EQ(tts_kx_DTPostProcessor_GetTranscriptionSize(p, k), out.back().size());
      if (scores) scores->push_back(p->scores[k]);
    }
    return out;
  }
};

std::array<uint32_t, 11> Post(uint32_t repeated, uint32_t duplicates, uint32_t threshold, uint32_t step,
                              uint32_t factor = 1000, uint32_t addend = 0) {
  // The first four words are 0, so the beam search prunes nothing and all hypotheses reach the
  // post-processor.
  return {0, 0, 0, 0, repeated, duplicates, 6, threshold, step, factor, addend};
}

// a: "a b" 0 | "a" 1; b: "b c" 0 | "c" 2 | "b c" 3. The hypotheses in order:
// ab+bc 0, a+bc 1, ab+c 2, ab+bc 3, a+c 3, a+bc 4.
std::string AbcTree(const std::array<uint32_t, 11> &p) {
  return ChainTree({"a", "b"}, {{{"a b", 0}, {"a", 1}}, {{"b c", 0}, {"c", 2}, {"b c", 3}}}, &p);
}

TEST(DtNBest, RepeatedPhonemesAndDuplicates) {
  struct Case {
    const char *name;
    uint32_t repeated, duplicates;
    uint64_t maximum;
    std::vector<std::string> list;
  };
  // Joined, the six hypotheses read abbc, abc, abc, abbc, ac, abc. Merging neighbouring equal
  // phonemes turns abbc into abc, and dropping duplicates then leaves abc and ac. With repeats
  // kept, abbc stays a transcription of its own.
  const Case cases[] = {
      {"repeats merged, duplicates dropped", 0, 0, 10, {"abc", "ac"}},
      {"repeats kept", 1, 0, 10, {"abbc", "abc", "ac"}},
      {"duplicates kept", 0, 1, 10, {"abc", "abc", "abc", "abc", "ac", "abc"}},
      {"cut by the count", 0, 1, 3, {"abc", "abc", "abc"}},
      {"count 0", 0, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NBest n(AbcTree(Post(c.repeated, c.duplicates, 0, 0)));
    EXPECT_EQ(n.Run({0, 1}, c.maximum), c.list);
  }
  // No more entries than hypotheses.
  NBest one(AbcTree(Post(0, 0, 0, 0)));
  EXPECT_EQ(one.Run({0}, 3), (std::vector<std::string>{"ab", "a"}));
}

TEST(DtNBest, RescaledScores) {
  std::vector<uint32_t> scores;
  NBest same(AbcTree(Post(0, 0, 0, 0)));
  same.Run({0, 1}, 10, &scores);
  // A transcription keeps the score of its first and best hypothesis: "abc" occurs with 0, 1, 2, 3
  // and 4 and is listed with 0, and "ac" has 3.
  EXPECT_EQ(scores, (std::vector<uint32_t>{0, 3}));
  scores.clear();
  NBest scaled(AbcTree(Post(0, 0, 0, 0, 2000, 500)));
  scaled.Run({0, 1}, 10, &scores);
  // The factor counts in thousandths and the addend goes in before the division, rounded down: (3
  // * 2000 + 500) / 1000 gives 6, and (0 * 2000 + 500) / 1000 gives 0.
  EXPECT_EQ(scores, (std::vector<uint32_t>{0, 6}));
}

TEST(DtNBest, VariantPruning) {
  // Scores 0 1 2 3 3 4 sum to the costs -34, -54, -68, -79, -88.
  struct Case {
    int32_t threshold;
    uint32_t step;
    size_t kept;
  };
  // The list ends before the entry whose running cost falls below the threshold. With -40 the
  // second entry brings -34 and stays, the third brings -54 and is cut, so 2 are kept. With -70
  // the fifth, at -79, is cut. A threshold of 0 switches this off, and a step of 1 lets one more
  // entry through.
  const Case cases[] = {{0, 0, 6}, {-40, 0, 2}, {-70, 0, 4}, {-70, 1, 5}, {-100, 0, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.threshold) + " step " + std::to_string(c.step));
    // Duplicates are kept so that all six hypotheses count. The parameter words are unsigned, so
    // the negative threshold is stored as its bit pattern and read back as signed.
    NBest n(AbcTree(Post(0, 1, (uint32_t)c.threshold, c.step)));
    EXPECT_EQ(n.Run({0, 1}, 10).size(), c.kept);
    // A new list starts the pruning afresh.
    EXPECT_EQ(n.Run({0, 1}, 10).size(), c.kept);
  }
}

TEST(DtNBest, AddExpScore) {
  // The smaller score is taken and the table entry for the difference is added: 100 + table[0] =
  // 100 - 35 = 65.
  EXPECT_EQ(tts_kx_addExpScore(100, 100), 65);
  // A difference of 300 lies beyond the table, so the smaller score is returned unchanged,
  // whichever argument it is.
  EXPECT_EQ(tts_kx_addExpScore(100, 400), 100);
  EXPECT_EQ(tts_kx_addExpScore(400, 100), 100);
  // The difference of 200 falls in the stretch where the table holds -1, so the sum of two scores
  // can be below zero.
  EXPECT_EQ(tts_kx_addExpScore(0, 200), -1);
  EXPECT_EQ(sc_logAddTable[0], -35);
  // These entries pin the places where the table steps from -2 to -1 and from -1 to 0, where an
  // error of one position would show.
  EXPECT_EQ(sc_logAddTable[174], -2);
  EXPECT_EQ(sc_logAddTable[175], -1);
  EXPECT_EQ(sc_logAddTable[230], -1);
  EXPECT_EQ(sc_logAddTable[231], 0);
  EXPECT_EQ(sc_logAddTable[254], 0);
}

}  // namespace
