// PandP chunks from the morpho-syntax tree: node rules, the two sort passes
// (primitives cut a node short, consumed nodes go), validation that the
// nodes tile the text, and the node-to-PHR mapping.
#include <string>

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/prosody/phrasing.h"
#include "mosynt_env.h"
#include "pandp_fixture.h"

namespace {

using kxtest::FeWord;
using kxtools::PandPFile;
using kxtools::PandPMapItemSpec;
using pandptest::LoadedPandP;

// Offsets are half-open and leave out the blank after the word, so "dog" in "the dog ran far" is 4
// to 7.
FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &pos) {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.pos = pos;
  w.hasPos = true;
  return w;
}

// Call order is Open, Sentence, Build, and results are then read through `r`. The heap passed in
// must outlive the fixture, so tests that count live blocks put the fixture in an inner scope and
// count after it closes.
struct MsFixture {
  explicit MsFixture(kxtest::TestHeap &heap) : r(heap) {}
  ~MsFixture() {
    // Runs before the members are destroyed, so the environment behind `r` still exists when the
    // table is released. The pointer stays null if Open returned early.
    if (table != nullptr) {
      EXPECT_EQ(tts_kx_kbsymtab_UnloadData(&table), 0u);
    }
  }
  // Node rules NP and VP, PHR rules NP and VP, basicDef rules matching
  // the terminals `basicDef` (a pattern; none when empty).
  TAMR_ERROR Open(const std::string &basicDef) {
    PandPFile f;
    std::string error;
    if (!basicDef.empty()) {
      EXPECT_TRUE(f.builder.Regex("basic", basicDef, &error)) << error;
    }
    auto str = [&f](const char *a, const char *b) {
      return PandPMapItemSpec{0, {}, f.builder.String(a), f.builder.String(b)};
    };
    f.pandp.hasMsdf = true;
    f.pandp.msFlag = 1;
    f.pandp.ms[0] = {str("NP", "NP"), str("VP", "VP")};
    // The rule refers to pattern index 0, which exists only when "basic" was registered above, so
    // both steps depend on the same test.
    if (!basicDef.empty()) f.pandp.ms[1] = {{1, {0, 0, 0}, 0, f.builder.String("P")}};
    f.pandp.ms[2] = {str("NP", "NP"), str("VP", "VP")};
    TAMR_ERROR e = r.OpenAndLoad(f.Write());
    if (e != 0) return e;
    kxtools::SymbolTables t;
    t.phones = {"a", "#"};
    // These lists have to cover each label the test trees use, and "SG" below serves the feature
    // in NP(SG).
    t.constituents = {"S", "NP", "VP", "D", "N", "V", "ADV"};
    t.atoms = {"SG"};
    t.graphemes = {"a", "#"};
    kxtest::AddMosyntKnowledge(r.env.files, t);
    context.hOwner = r.env.Handle();
    return tts_kx_kbsymtab_LoadData(r.env.Handle(), &table, 0);
  }
  //                     0123456789012345
  TAMR_ERROR Sentence(const std::string &tree, const char *text = "the dog ran far") {
    TAMR_ERROR e = r.env.NewSentence(text);
    TAMR_U16 written = 0;
    // The length written includes the terminating zero.
    if (e == 0) e = r.env.Ld()->LD_writeField(r.env.Db(), 1, LD_SE_SYNTAX, (TAMR_U16)(tree.size() + 1), tree.c_str(), &written);
    // The word offsets are fixed to the default text; another `text` would need words at the same
    // positions.
    if (e == 0) e = r.env.AddWords({W(0, 3, "D"), W(4, 7, "N"), W(8, 11, "V"), W(12, 15, "R")});
    return e;
  }
  TAMR_ERROR Build(bool withTable = true) {
    // Releases the result of an earlier build first, so one fixture can build repeatedly.
    EXPECT_EQ(tts_kx_freeSentenceData(&r.data), 0u);
    return tts_kx_getSentenceData(&context, r.env.Ld(), r.env.Db(), &r.data, withTable ? table : nullptr);
  }
  LoadedPandP r;
  MosyntContext context{};
  KbSymTab *table = nullptr;
};

TEST(PandPMsTree, NodesMapToChunks) {
  kxtest::TestHeap heap;
  {
    MsFixture m(heap);
    ASSERT_EQ(m.Open(""), 0u);
    const TAMR_U16 phr = m.r.rules.defPhr;
    // Terminal ranges take in the blank after a word: D is <0,4> while its word ends at 3. NP
    // therefore covers 0 to 8, words 0 and 1.
    ASSERT_EQ(m.Sentence("S()[NP(SG)[D()<0,4>,N()<4,8>],VP()[V()<8,12>,ADV()<12,15>]]"), 0u);
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_TRUE(m.r.env.log.HasText("  NP(SG)"));
    EXPECT_TRUE(m.r.env.log.HasText("USE MS - get PHR from MS tree"));
    EXPECT_STREQ(m.r.SpanLabel(0, phr), "NP");
    EXPECT_EQ(m.r.Word(0).spans[phr].toWordIdx, 1);
    EXPECT_STREQ(m.r.SpanLabel(2, phr), "VP");
    EXPECT_EQ(m.r.Word(2).spans[phr].toWordIdx, 3);
    EXPECT_TRUE(m.r.env.log.HasText("normal rule FIRED \"NP\" -> \"NP\""));
    EXPECT_TRUE(m.r.env.log.HasText("    D() <the >"));
    EXPECT_TRUE(m.r.env.log.HasText("0 [1] NP : <0 - 8> <the dog >"));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PandPMsTree, PrimitivesCutNodesShort) {
  kxtest::TestHeap heap;
  MsFixture m(heap);
  ASSERT_EQ(m.Open("^(the|far)$"), 0u);
  const TAMR_U16 phr = m.r.rules.defPhr;
  ASSERT_EQ(m.Sentence("S()[NP()[D()<0,4>,N()<4,8>],VP()[V()<8,12>,ADV()<12,15>]]"), 0u);
  ASSERT_EQ(m.Build(), 0u);
  // Numbering starts below S, in tree order: NP is 0, D 1, N 2, VP 3. The primitive "the" starts
  // where NP starts, so nothing of NP is left. "far" starts at 12 inside VP (8 to 15), which keeps
  // only "ran".
  EXPECT_TRUE(m.r.env.log.HasText("BLOCK decrease node 0 from 8 to 0, since matches entire node"));
  EXPECT_TRUE(m.r.env.log.HasText("decrease node 3 from 15 to 12"));
  EXPECT_STREQ(m.r.SpanLabel(2, phr), "VP");
  EXPECT_EQ(m.r.Word(2).spans[phr].toWordIdx, 2);
  EXPECT_STREQ(m.r.SpanLabel(3, phr), "O");
  EXPECT_TRUE(m.r.env.log.HasText("no rules FIRE on \"far\" -> \"O\""));
}

TEST(PandPMsTree, TreesThatDoNotFitAreRefused) {
  // The first tree leaves 4 to 8 uncovered. In the second a terminal starts at 20, beyond the 15
  // characters of text. In the third a terminal ends at 6, inside "dog", where no word ends.
  struct Case {
    const char *tree, *log;
  } cases[] = {
      {"S()[NP()[N()<0,4>],VP()[V()<8,12>],ADV()<12,15>]", "could not extract from MS tree : node=0"},
      {"S()[NP()[N()<0,4>],N()<20,22>]", "error extracting from MS tree : OUTOFRANGE s32StartPos=20 s32EndPos=15 len=15"},
      {"S()[NP()[N()<0,6>],VP()[N()<6,15>]]", "cant match MS terminal node with end word : start position=0 start word=0 unknown end=6"},
  };
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    {
      MsFixture m(heap);
      ASSERT_EQ(m.Open(""), 0u);
      ASSERT_EQ(m.Sentence(c.tree), 0u);
      EXPECT_EQ(m.Build(), KX_PHRASING_ERR_FAILED) << c.tree;
      EXPECT_TRUE(m.r.env.log.HasText(c.log)) << c.tree;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.tree;
  }
  kxtest::TestHeap heap;
  MsFixture m(heap);
  ASSERT_EQ(m.Open(""), 0u);
  // This tree covers the whole text, and the build is refused because no symbol table is passed.
  ASSERT_EQ(m.Sentence("S()[NP()[N()<0,15>]]"), 0u);
  EXPECT_EQ(m.Build(false), KX_PHRASING_ERR_FAILED);
  EXPECT_TRUE(m.r.env.log.HasText("empty symbol table for MS rules"));
}

TEST(PandPMsTree, BuildFaultSweep) {
  for (long n = 1;; ++n) {
    kxtest::TestHeap heap;
    TAMR_ERROR e = 0;
    {
      MsFixture m(heap);
      ASSERT_EQ(m.Open("^(the|far)$"), 0u);
      // The last terminal reaches past the text and is cut to it.
      ASSERT_EQ(m.Sentence("S()[NP(SG)[D()<0,4>,N()<4,8>],VP()[V()<8,12>,ADV()<12,19>]]"), 0u);
      // Armed only after setup, so `n` counts from the start of Build, and disarmed before the
      // fixture's cleanup runs.
      heap.FailAt(n);
      e = m.Build();
      heap.FailAt(0);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << n;
    // Success alone does not end the sweep: a build may survive a failed allocation. It stops once
    // a build succeeds with no fault hit, meaning `n` has passed the last allocation. The limit
    // below keeps a build that never succeeds from looping forever.
    if (e == 0 && !heap.Failed()) break;
    ASSERT_LT(n, 3000);
  }
}

}  // namespace
