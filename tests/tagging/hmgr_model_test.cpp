// The HMGR model set: finding the data, counting and loading homographs
// with their characters from "fecfg", two chunks of one id, refusals of
// malformed files, and the component's choice between the statistical
// method and its rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmgr_fixture.h"

namespace {

using hmgrtest::kData;
using hmgrtest::kFecfg;
using hmgrtest::StatComponent;
using kxtest::FrontEndEnv;
using kxtest::TestHeap;
using kxtools::HmgrChunkSpec;
using kxtools::HmgrIgtree;
using kxtools::HmgrMaxEnt;
using kxtools::WriteHmgr;

// The model set loaded straight from a file.
struct Loaded {
  FrontEndEnv env;
  // Keeps the bytes alive as long as the model, since env.files is handed only a pointer and a
  // size.
  std::vector<uint8_t> file;
  HmgrModel model{};
  // Kept for the test to judge and not checked here, because the refusal tests expect the load to
  // fail.
  TAMR_ERROR rc = 0;
  Loaded(TestHeap &heap, std::vector<uint8_t> f, const std::string &fecfg = kFecfg) : env(heap, 9), file(std::move(f)) {
    env.files.Add(kData, file.data(), file.size());
    // "cjk" is the last part of the data name in kData; with another value the data is not found.
    EXPECT_EQ(env.OpenStandard(fecfg, {{"fecfg", "cjk"}}), 0u);
    rc = tts_kx_stat_hmogrph_ModelInit(env.Handle(), env.Record(), env.Dct(), env.DctHandle(), &model);
  }
  // Runs after failed loads as well, so releasing the model must succeed on one that ModelInit
  // refused. The body runs before the members go, so env is still there for it.
  ~Loaded() { EXPECT_EQ(tts_kx_stat_hmogrph_ModelDeinit(env.Record(), &model), 0u); }
};

TEST(HmgrLoad, CountsLoadsAndMergesChunksOfOneId) {
  TestHeap heap;
  // The same tree bytes serve two ids, as what is tested here is the merging and not the decision.
  const std::string tree = HmgrIgtree(hmgrtest::ZhongTree()), maxEnt = HmgrMaxEnt(hmgrtest::ZhongMaxEnt());
  Loaded l(heap, WriteHmgr({{"4e2d", {{"IGTR", tree}}}, {"0000", {{"IGTR", tree}}}, {"4e2d", {{"CRPH", maxEnt}}}}));
  ASSERT_EQ(l.rc, 0u);
  ASSERT_EQ(l.model.count, 2u);
  // Capacity is 3 for the three chunks in the file, while count is 2 because the two chunks of
  // "4e2d" share one record.
  EXPECT_EQ(l.model.capacity, 3u);
  // The merged record keeps the place of its first chunk: "4e2d" stays at index 0 although its
  // MaxEnt model comes after "0000" in the file.
  const HmgrHomograph &zhong = l.model.homographs[0], &special = l.model.homographs[1];
  EXPECT_STREQ(zhong.id, "4e2d");
  EXPECT_STREQ(zhong.orth, "\xE4\xB8\xAD");
  ASSERT_NE(zhong.maxEnt, nullptr);
  ASSERT_NE(zhong.igtree, nullptr);
  ASSERT_EQ(zhong.featureCount, 3u);
  EXPECT_STREQ(zhong.featureNames[0], "lchar");
  // The tree brings its own names, "rchar" and "class", separate from the three names that the
  // MaxEnt model's parameters give the homograph.
  EXPECT_EQ(zhong.igtree->featureNameCount, 2u);
  EXPECT_STREQ(special.id, "0000");
  // kFecfg has no line for 0000, so its text is empty, not null, and the load only logs the fact.
  EXPECT_STREQ(special.orth, "");
  EXPECT_EQ(special.maxEnt, nullptr);
  EXPECT_TRUE(l.env.log.HasText("Orth for unicode 0000 does not exist in dic_cfg4.cfg"));
  EXPECT_TRUE(l.env.log.HasText("model #1, homograph \xE4\xB8\xAD"));
  EXPECT_TRUE(l.env.log.HasText("model chunk CRPH for homograph \xE4\xB8\xAD"));
}

// Whole forms of the two writers embedded as the command-line builder does.
TEST(HmgrLoad, EmbeddedWholeForms) {
  std::string treeKind, tree, crfKind, crf, none;
  // Takes a complete tree file and returns the sub-chunk kind with the bytes to embed, which must
  // equal what HmgrIgtree makes directly.
  ASSERT_TRUE(kxtools::HmgrEmbedForm(hmgrtest::ZhongTree().Write(), &treeKind, &tree));
  ASSERT_TRUE(kxtools::HmgrEmbedForm(kxtools::WriteCrf(hmgrtest::ZhongMaxEnt(), true), &crfKind, &crf));
  EXPECT_EQ(treeKind, "IGTR");
  EXPECT_EQ(crfKind, "CRPH");
  EXPECT_EQ(tree, HmgrIgtree(hmgrtest::ZhongTree()));
  // A whole HMGR file is not a model and is refused. The call is handed treeKind too, and the file
  // below is built with it, so a refusal must leave it as it was.
  EXPECT_FALSE(kxtools::HmgrEmbedForm(WriteHmgr({}), &treeKind, &none));
  TestHeap heap;
  Loaded l(heap, WriteHmgr({{"4e2d", {{treeKind, tree}, {crfKind, crf}}}}));
  ASSERT_EQ(l.rc, 0u);
  EXPECT_NE(l.model.homographs[0].maxEnt, nullptr);
  EXPECT_NE(l.model.homographs[0].igtree, nullptr);
}

TEST(HmgrLoad, TextFormMaxEntAndMaxEntWithoutFeatures) {
  TestHeap heap;
  {
    // The false selects the form that is loaded with fast at 0.
    Loaded l(heap, WriteHmgr({{"4e2d", {{"CRPH", HmgrMaxEnt(hmgrtest::ZhongMaxEnt(), false)}}}}));
    ASSERT_EQ(l.rc, 0u);
    ASSERT_NE(l.model.homographs[0].maxEnt, nullptr);
    EXPECT_EQ(l.model.homographs[0].maxEnt->fast, 0);
  }
  // Collocations but no features: no observation could be built, so the
  // model is set aside at load and the IGTree decides alone.
  Loaded l(heap, WriteHmgr({{"4e2d",
                             {{"CRPH", HmgrMaxEnt(hmgrtest::ZhongMaxEnt({"collocations", "a b"}))},
                              {"IGTR", HmgrIgtree(hmgrtest::ZhongTree())}}}}));
  ASSERT_EQ(l.rc, 0u);
  EXPECT_EQ(l.model.homographs[0].maxEnt, nullptr);
  // The parameter "a b" would give two collocations; setting the model aside drops them along with
  // it.
  EXPECT_EQ(l.model.homographs[0].collocationCount, 0u);
  EXPECT_NE(l.model.homographs[0].igtree, nullptr);
  EXPECT_TRUE(l.env.log.HasText("has no features: not used"));
}

// Homograph ids "h000", "h001", ...
std::vector<HmgrChunkSpec> ManyChunks(int n) {
  std::vector<HmgrChunkSpec> chunks;
  for (int i = 0; i < n; ++i) {
    // Adding 1000 keeps the leading zeros: 7 becomes "1007", and without its first digit "007", so
    // the id is "h007". Ids are distinct for n up to 1000.
    const std::string digits = std::to_string(1000 + i);
    // No sub-chunks: a homograph counts even when it has no model.
    chunks.push_back({"h" + digits.substr(1), {}});
  }
  return chunks;
}

TEST(HmgrLoad, RefusesMalformedFiles) {
  const std::string tree = HmgrIgtree(hmgrtest::ZhongTree());
  kxtools::IgtreeWriter wide = hmgrtest::ZhongTree();
  wide.Features({1});  // tests the class name's slot, which the vector has not
  std::vector<uint8_t> truncated = WriteHmgr({{"4e2d", {{"IGTR", tree}}}});
  // Cuts into the end of an otherwise valid file, so its beginning still reads correctly.
  truncated.resize(truncated.size() - 7);
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    // The exact code expected, or 0 where any failure will do.
    TAMR_ERROR rc;
  } cases[] = {
      {"an unknown sub-chunk", WriteHmgr({{"4e2d", {{"IGTR", tree}, {"XXXX", "data"}}}}), 0x89f02004u},
      {"256 homographs overrun the 8-bit counts", WriteHmgr(ManyChunks(256)), 0x89f02004u},
      {"a newer version", WriteHmgr({{"4e2d", {{"IGTR", tree}}}}, "6.3.3"), 0},
      {"a truncated file", truncated, 0},
      {"a tree testing past its names", WriteHmgr({{"4e2d", {{"IGTR", HmgrIgtree(wide)}}}}), 0},
      {"a broken MaxEnt model", WriteHmgr({{"4e2d", {{"CRPH", "MODEjunk"}}}}), 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestHeap heap;
    Loaded l(heap, k.file);
    EXPECT_NE(l.rc, 0u);
    if (k.rc != 0) {
      EXPECT_EQ(l.rc, k.rc);
    }
    // A refused file must leave an empty model, with nothing kept from the chunks read before the
    // fault was met.
    EXPECT_EQ(l.model.homographs, nullptr);
    EXPECT_EQ(l.model.count, 0u);
  }
  TestHeap heap;
  // The other side of the limit: 255 homographs still load, one fewer than the refused case above.
  Loaded full(heap, WriteHmgr(ManyChunks(255)));
  EXPECT_EQ(full.rc, 0u);
  EXPECT_EQ(full.model.count, 255u);
  // Here the point is the message naming the unknown kind; the return code is checked in the
  // table.
  Loaded unknown(heap, WriteHmgr({{"4e2d", {{"XXXX", "data"}}}}));
  EXPECT_TRUE(unknown.env.log.HasText("unknown model type XXXX"));
}

TEST(HmgrLoad, LoadingFailsCleanlyWithoutMemory) {
  // Built once outside the sweep, so each run loads the same bytes.
  const std::vector<uint8_t> file = hmgrtest::ZhongFile();
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        FrontEndEnv env(heap, 3);
        env.files.Add(kData, file.data(), file.size());
        TAMR_ERROR e = env.OpenStandard(kFecfg, {{"fecfg", "cjk"}});
        if (e != 0) return e;
        HmgrModel model{};
        e = tts_kx_stat_hmogrph_ModelInit(env.Handle(), env.Record(), env.Dct(), env.DctHandle(), &model);
        // Released whether or not the load succeeded; e keeps the load's result for the sweep.
        EXPECT_EQ(tts_kx_stat_hmogrph_ModelDeinit(env.Record(), &model), 0u);
        return e;
      },
      100000, true);
}

TEST(HmgrComponent, StatisticalMethodWhereItsDataIs) {
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    std::string fecfg;
    kxtest::FrontEndEnv::Params params;
    // True when the statistical method must decide, false when the component must fall back to its
    // rules.
    bool active;
  } cases[] = {
      {"data found", hmgrtest::ZhongFile(), "", {{"fecfg", "cjk"}}, true},
      {"statistics whatever usecompound says", hmgrtest::ZhongFile(), "usecompound\tyes\nmosynt_usemosynt\tYES\n",
       {{"fecfg", "cjk"}}, true},
      {"no file", {}, "", {{"fecfg", "cjk"}}, false},
      {"another configuration's name", hmgrtest::ZhongFile(), "", {{"fecfg", "other"}}, false},
      {"no fecfg parameter names no data", hmgrtest::ZhongFile(), "", {}, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestHeap heap;
    StatComponent c(heap);
    // Added by hand and not through OpenWith, which fixes the "fecfg" parameter that these cases
    // vary.
    if (!k.file.empty()) c.env.files.Add(kData, k.file.data(), k.file.size());
    ASSERT_EQ(c.Open(hmgrtest::kFecfg + k.fecfg, k.params), 0u);
    size_t grammarCalls = 0;
    // Only counts its calls and accepts no reading; the count tells which method ran.
    c.env.depes.AddModule("disambiguate_homographs", [&](kxtest::FakeDepes &) -> TAMR_ERROR {
      ++grammarCalls;
      return 0;
    });
    // Two readings of 中 before 心: the tree says zhong1.
    const std::string text = "\xE4\xB8\xAD\xE5\xBF\x83";
    // Both readings of 中 carry a tag, because the rules pass over untagged ones. 心 has a single
    // reading and is not checked either, which is why the rules make exactly two calls.
    ASSERT_EQ(c.Run(text, {hmgrtest::Reading(0, 3, "zhong4", 1, "a"), hmgrtest::Reading(0, 3, "zhong1", 2, "b"),
                           hmgrtest::Reading(3, 6, "xin1", 1)}),
              0u);
    // Comparing with exactly 1 also catches a message logged twice.
    EXPECT_EQ(c.Traces("Stathmogrph Enabled") == 1, k.active);
    EXPECT_EQ(c.Traces("Stathmogrph data not found") == 1, !k.active);
    if (k.active) {
      EXPECT_EQ(c.Left(), "zhong1 xin1");
      EXPECT_EQ(grammarCalls, 0u);
    } else {
      EXPECT_EQ(grammarCalls, 2u);  // the rules check both readings of 中
    }
  }
}

TEST(HmgrComponent, ReopenLoadsAgainAndOpenFailsOnBadData) {
  TestHeap heap;
  {
    StatComponent c(heap);
    ASSERT_EQ(c.OpenWith(hmgrtest::ZhongFile()), 0u);
    ASSERT_EQ(c.t->pfObjReopen(c.h), 0u);
    // One load from the open and one from the reopen, so the reopen reads the data again.
    EXPECT_EQ(c.Traces("model #1, homograph"), 2u);
  }
  StatComponent bad(heap);
  const std::string tree = HmgrIgtree(hmgrtest::ZhongTree());
  // The valid tree in front of the unknown sub-chunk does not save the file: the whole open fails,
  // with the same code as a direct load.
  EXPECT_EQ(bad.OpenWith(WriteHmgr({{"4e2d", {{"IGTR", tree}, {"XXXX", ""}}}})), 0x89f02004u);
  EXPECT_EQ(bad.h.pHandleData, nullptr);
}

TEST(HmgrComponent, OpenAndSentencesFailCleanlyWithoutMemory) {
  const std::vector<uint8_t> file = hmgrtest::ZhongFile();
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        StatComponent c(heap);
        TAMR_ERROR e = c.OpenWith(file);
        if (e != 0) {
          // A failed open must not leave a half-built object behind a handle.
          EXPECT_EQ(c.h.pHandleData, nullptr);
          return e;
        }
        const std::string text = "\xE8\xA6\x81\xE4\xB8\xAD\xE5\xBF\x83";  // 要中心
        // 中 stands between 要 and 心, so the MaxEnt model's character before and the tree's
        // character after both occur. Which reading wins is not checked, only the error returned.
        return c.Run(text, {hmgrtest::Reading(0, 3, "yao4", 1), hmgrtest::Reading(3, 6, "zhong4", 1),
                            hmgrtest::Reading(3, 6, "zhong1", 2), hmgrtest::Reading(6, 9, "xin1", 1)});
      },
      100000, true);
}

}  // namespace
