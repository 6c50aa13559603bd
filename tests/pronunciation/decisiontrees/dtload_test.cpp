// Loading the decision-tree data: chunks and their tag names, the place of
// the tree behind the name list, missing data, refused chunks, the limit
// on trees, unloading each tree once, the one-word parameters handed to
// every tree, the demo's tree, and failed allocations.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "depes_env.h"
#include "dt_fixture.h"
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "test_heap.h"
#include "tools/detr_builder.h"

namespace {

using dttest::ChainTree;
using dttest::Find;
using kxtest::TestHeap;
using kxtools::DetrForm;

const ModInfo kModule = {"FE_ONEWORD", "5.0", KX_DT_MODULE_ID};

// The tree knows the single grapheme "a", so the phoneme a lookup returns tells which chunk the
// entry came from.
std::string LetterTree(const std::string &phoneme = "a") { return ChainTree({"a"}, {{{phoneme, 0}}}); }

// Tests call Open, add the data file to env.files, then call Load. The heap is only referenced, so
// it must be declared before the Loader and outlive it; env and alloc are built on it.
struct Loader {
  TestHeap &heap;
  kxtest::DepesEnv env;
  OOCAllocator alloc;
  zmitmap *map = nullptr;
  explicit Loader(TestHeap &h) : heap(h), env(h, 5), alloc(dttest::Allocator(h)) {}
  ~Loader() {
    // The entries are reachable only through the map, so they have to be unloaded before it is
    // closed. This runs before alloc and env are destroyed, because members go after the
    // destructor body.
    tts_kx_dt_UnloadTrees(map, &alloc, heap.Engine());
    if (map != nullptr) tts_kx_zmitmap_ObjClose(map);
  }
  // Each step runs only if the one before it returned 0, so the first error is the one reported
  // and map stays null unless the last step was reached.
  TAMR_ERROR Open(const std::string &fecfg = "demo") {
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.SetParam("langcode", "enu");
    // An empty fecfg leaves the parameter unset instead of setting it to an empty value.
    if (e == 0 && !fecfg.empty()) e = env.SetParam("fecfg", fecfg);
    if (e == 0) e = tts_kx_dt_OpenMap(heap.Engine(), &map);
    return e;
  }
  TAMR_ERROR Load() { return tts_kx_dt_LoadTrees(env.Handle(), env.Record(), &kModule, &alloc, map); }
  // The entry still belongs to the map and is gone after an unload. Names from one chunk give the
  // same pointer, so tests can compare entries directly.
  DTEntry *Entry(const char *tag) {
    void *value = nullptr;
    return tts_kx_zmitmap_Find(map, tag, &value) == 0 ? static_cast<DTEntry *>(value) : nullptr;
  }
  // This counts names, not trees: one chunk tagged "normal,latin" adds 2.
  TAMR_U32 Size() { return tts_kx_zmitmap_GetSize(map); }
};

TEST(DtLoad, OneEntryUnderEveryNameOfItsChunk) {
  TestHeap heap;
  Loader l(heap);
  ASSERT_EQ(l.Open(), 0u);
  // The path is built from the parameters set in Open: langcode "enu" and fecfg "demo".
  l.env.files.Add("dt/enu/demo", DetrForm().Tree("normal,latin", LetterTree("a")).Tree("spell", LetterTree("e")).Build());
  ASSERT_EQ(l.Load(), 0u);
  EXPECT_EQ(l.Size(), 3u);
  DTEntry *normal = l.Entry("normal");
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(l.Entry("latin"), normal);
  // Each "a" of "aa" gives the phoneme a, and the post-processor merges the repeated phoneme into
  // one.
  EXPECT_EQ(Find(normal->lexicon, "aa"), std::vector<std::string>{"a"});
  ASSERT_NE(l.Entry("spell"), nullptr);
  EXPECT_EQ(Find(l.Entry("spell")->lexicon, "a"), std::vector<std::string>{"e"});
  EXPECT_EQ(l.Entry("phon"), nullptr);
  // Unloading destroys the shared entry once (a second destruction would
  // be a double free under the test heap).
  const size_t before = heap.LiveBlocks();
  // The destructor unloads the same map once more at the end, so unloading must leave it empty but
  // usable.
  tts_kx_dt_UnloadTrees(l.map, &l.alloc, heap.Engine());
  EXPECT_EQ(l.Size(), 0u);
  EXPECT_LT(heap.LiveBlocks(), before);
  // Loading again after unloading.
  ASSERT_EQ(l.Load(), 0u);
  EXPECT_EQ(l.Size(), 3u);
}

TEST(DtLoad, TreeStartsAtTheNextMultipleOfFour) {
  // Name lists of 5, 7 and 8 bytes (6, 8 and 9 with the NUL).
  for (const auto &[names, offset] : std::vector<std::pair<std::string, ptrdiff_t>>{
           {"norma", 8}, {"normal_", 8}, {"normal_l", 12}}) {
    TestHeap heap;
    Loader l(heap);
    ASSERT_EQ(l.Open(), 0u);
    l.env.files.Add("dt/enu/demo", DetrForm().Tree(names, LetterTree()).Build());
    ASSERT_EQ(l.Load(), 0u);
    DTEntry *e = l.Entry(names.c_str());
    ASSERT_NE(e, nullptr);
    // The chunk data begins with the name list and its NUL. For "norma" that is 6 bytes, rounded
    // up to 8; "normal_" ends exactly on 8 and gets no padding; "normal_l" takes 9 and moves the
    // tree to 12.
    EXPECT_EQ(static_cast<const char *>(e->lexicon->buffer) - static_cast<const char *>(e->data), offset) << names;
  }
}

TEST(DtLoad, MissingDataIsNoFailure) {
  struct Case {
    const char *name;
    std::string fecfg;
    std::string file, data;
  };
  const Case cases[] = {
      {"no file", "demo", "", ""},
      {"a file of another configuration", "demo", "dt/enu/other", DetrForm().Tree("normal", LetterTree()).Build()},
      {"no fecfg parameter", "", "dt/enu/demo", DetrForm().Tree("normal", LetterTree()).Build()},
      {"another form type", "demo", "dt/enu/demo", "RIFF\x04\0\0\0XXXX"},
      {"a newer version", "demo", "dt/enu/demo", DetrForm("6.4.0").Tree("normal", LetterTree()).Build()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Loader l(heap);
    ASSERT_EQ(l.Open(c.fecfg), 0u);
    if (!c.file.empty()) l.env.files.Add(c.file, c.data);
    // Each of these cases has to look like a voice without trees: the load returns 0 and the map
    // stays empty.
    EXPECT_EQ(l.Load(), 0u);
    EXPECT_EQ(l.Size(), 0u);
  }
}

TEST(DtLoad, RefusedChunksFailTheLoad) {
  std::string badVersion = LetterTree();
  // Byte 8 is the low byte of the header's version word, which is checked apart from the rest of
  // the data and has its own error code.
  badVersion[8] = 3;
  std::string cut = LetterTree();
  cut.resize(cut.size() - 8);  // the size word now runs past the chunk
  // Faults in the tree buffer come back converted by tts_kx_dt_OocError, while faults in the name
  // list in front of it are reported as KX_RIFF_ERR_DATA.
  struct Case {
    const char *name;
    std::string file;
    TAMR_ERROR code;
    TAMR_U32 left;  // names still in the map
  };
  const Case cases[] = {
      {"tree of another version", DetrForm().Tree("normal", LetterTree()).Tree("latin", badVersion).Build(),
       tts_kx_dt_OocError(KX_OOC_VERSION), 1},
      {"tree cut short", DetrForm().Tree("normal", cut).Build(), tts_kx_dt_OocError(KX_OOC_DATA), 0},
      {"no room for a header", DetrForm().Raw("DTRE", std::string("normal\0\0", 8) + "abc").Build(),
       tts_kx_dt_OocError(KX_OOC_DATA), 0},
      {"names of 256 bytes", DetrForm().Tree(std::string(256, 'n'), LetterTree()).Build(), KX_RIFF_ERR_DATA, 0},
      {"names without their NUL", DetrForm().Raw("DTRE", "normal").Build(), KX_RIFF_ERR_DATA, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Loader l(heap);
    ASSERT_EQ(l.Open(), 0u);
    l.env.files.Add("dt/enu/demo", c.file);
    EXPECT_EQ(l.Load(), c.code);
    // A failed load does not undo the chunks before the refused one. In the first case "normal"
    // was already entered, so one name is left and the caller still has to unload the map.
    EXPECT_EQ(l.Size(), c.left);
  }
}

TEST(DtLoad, AtMostAHundredTrees) {
  const std::string tree = LetterTree();
  for (int chunks : {100, 101}) {
    SCOPED_TRACE(chunks);
    TestHeap heap;
    Loader l(heap);
    ASSERT_EQ(l.Open(), 0u);
    DetrForm form;
    // Two fresh names per chunk keep the number of names apart from the number of trees, which
    // shows that the limit counts trees.
    for (int k = 0; k < chunks; ++k) form.Tree("t" + std::to_string(k) + ",u" + std::to_string(k), tree);
    l.env.files.Add("dt/enu/demo", form.Build());
    EXPECT_EQ(l.Load(), chunks == 100 ? 0u : KX_DT_ERR_TOO_MANY_TREES);
    // With 101 chunks the first 100 are entered under 2 names each and the last one is refused
    // before it adds a name, so both runs end at 200.
    EXPECT_EQ(l.Size(), 200u);
    // Every one of them is unloaded (the heap would report a leak).
  }
}

TEST(DtLoad, ANameTakenByAnEarlierChunkKeepsItsTree) {
  TestHeap heap;
  Loader l(heap);
  ASSERT_EQ(l.Open(), 0u);
  l.env.files.Add("dt/enu/demo",
                  DetrForm().Tree("normal", LetterTree("a")).Tree("normal,spell", LetterTree("e")).Tree("spell,,normal",
                                                                                                          LetterTree("o"))
                      .Build());
  ASSERT_EQ(l.Load(), 0u);
  // The second chunk gets only "spell", because "normal" is taken. The third finds both its names
  // taken, and the empty name between its commas adds nothing, so its tree ends up without a name
  // and the load itself has to release it.
  EXPECT_EQ(l.Size(), 2u);
  EXPECT_EQ(Find(l.Entry("normal")->lexicon, "a"), std::vector<std::string>{"a"});
  EXPECT_EQ(Find(l.Entry("spell")->lexicon, "a"), std::vector<std::string>{"e"});
}

TEST(DtLoad, UnloadingWithoutMemoryForAnIterator) {
  TestHeap heap;
  Loader l(heap);
  ASSERT_EQ(l.Open(), 0u);
  DetrForm form;
  for (int k = 0; k < 20; ++k) form.Tree("t" + std::to_string(k) + ",u" + std::to_string(k), LetterTree());
  l.env.files.Add("dt/enu/demo", form.Build());
  ASSERT_EQ(l.Load(), 0u);
  // Armed only after the load, so the allocation that fails is the first one made while unloading.
  heap.FailAt(1);
  tts_kx_dt_UnloadTrees(l.map, &l.alloc, heap.Engine());
  // Shows that unloading did try to allocate; otherwise the way without an iterator would not have
  // been exercised.
  EXPECT_TRUE(heap.Failed());
  EXPECT_EQ(l.Size(), 0u);
  // The destructor unloads the empty map; the heap reports any entry left.
}

TEST(DtLoad, OneWordParametersReachEveryTree) {
  TestHeap heap;
  Loader l(heap);
  ASSERT_EQ(l.Open(), 0u);
  l.env.files.Add("dt/enu/demo", DetrForm().Tree("normal,latin", LetterTree()).Tree("spell", LetterTree()).Build());
  ASSERT_EQ(l.Load(), 0u);
  EXPECT_EQ(tts_kx_dt_ApplyParams(l.map, l.env.Record(), &kModule), 0u);  // none set
  // With no parameter set, the count of 6 that came with the tree stays in force.
  EXPECT_EQ(l.Entry("spell")->lexicon->outputCount, 6u);
  // This value does not fit in 16 bits: 70000 & 0xFFFF is 4464, which is what the search holds
  // afterwards.
  ASSERT_EQ(l.env.SetParam("decisiontreescorepruning", "70000"), 0u);
  ASSERT_EQ(l.env.SetParam("decisiontreehistogrampruning", "12"), 0u);
  ASSERT_EQ(l.env.SetParam("decisiontreevariantpruning", "-300"), 0u);
  ASSERT_EQ(l.env.SetParam("numberoutputtranscriptions", "2"), 0u);
  EXPECT_EQ(tts_kx_dt_ApplyParams(l.map, l.env.Record(), &kModule), 0u);
  // "latin" is left out because it shares the entry of "normal"; these two tags cover both trees.
  for (const char *tag : {"normal", "spell"}) {
    SCOPED_TRACE(tag);
    LexDT *lex = l.Entry(tag)->lexicon;
    EXPECT_EQ(lex->search->scorePruning, 70000 & 0xFFFF);
    EXPECT_EQ(lex->search->histLimit, 12u);
    EXPECT_EQ(lex->post->variantThreshold, -300);
    EXPECT_EQ(lex->outputCount, 2u);
  }
}

TEST(DtLoad, TheDemoTree) {
  // Binary mode keeps the bytes as they are on platforms that translate line ends in text files.
  std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/dat_files/dt_enu_demo.dat", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream bytes;
  bytes << in.rdbuf();
  TestHeap heap;
  Loader l(heap);
  ASSERT_EQ(l.Open(), 0u);
  l.env.files.Add("dt/enu/demo", bytes.str());
  ASSERT_EQ(l.Load(), 0u);
  DTEntry *e = l.Entry("normal");
  ASSERT_NE(e, nullptr);
  // The best result of each word (the tree is trained at build time).
  struct Case {
    const char *word, *best;
  };
  const Case cases[] = {
      {"ship", "S'Ip"},
      {"chat", "t&S'at"},
      {"Chat", "t&S'at"},  // capitals fall back to small letters
      {"CHAT", "t&S'at"},
      {"chat's", "t&S'atz"},  // the apostrophe gives no phone
  };
  for (const Case &c : cases) {
    const auto results = Find(e->lexicon, c.word);
    ASSERT_FALSE(results.empty()) << c.word;
    EXPECT_EQ(results[0], c.best) << c.word;
  }
  int code = 0;
  // One character without a grapheme refuses the whole word; no result is given for the remaining
  // letters.
  EXPECT_TRUE(Find(e->lexicon, "x1z", &code).empty());
  EXPECT_EQ(code, KX_DT_UNKNOWN_GRAPHEME);
}

TEST(DtLoad, FaultSweepOfLoading) {
  const std::string file =
      DetrForm().Tree("normal,latin", LetterTree()).Tree("spell", ChainTree({"a", "b"}, {{{"a", 0}}, {{"b", 0}}})).Build();
  // Counts the calls of the lambda, so that the first run fails the first allocation of the load,
  // the second run the second, and so on.
  long run = 0;
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    ++run;
    // Disarms the heap while the Loader and its environment are set up, as only the load and the
    // parameters are under test.
    heap.FailAt(0);
    TAMR_ERROR e = 0;
    {
      Loader l(heap);
      EXPECT_EQ(l.Open(), 0u);
      l.env.files.Add("dt/enu/demo", file);
      heap.FailAt(run);
      e = l.Load();
      if (e == 0) e = tts_kx_dt_ApplyParams(l.map, l.env.Record(), &kModule);
      // Disarmed again before the Loader leaves its scope, so that its destructor cleans up a
      // half-finished load without a further failure.
      heap.FailAt(0);
    }
    return e;
  }, 100000, true);
}

}  // namespace
