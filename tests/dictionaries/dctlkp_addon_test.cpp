// Add-on dictionaries of the dictionary service: loading an image with its
// "addoncfg", the enabling rule, lookups by list priority with the 0x0E
// separator, unloading through the fetcher, reopen and numbering.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "dctlkp_fixture.h"
#include "frontend/dictionaries/dctlkp_local.h"
#include "platform/brkcalls.h"

namespace {

using dlktest::Entries;
using dlktest::Params;
using dlktest::Service;
using dlktest::Sub;
using Strings = std::vector<std::string>;

const std::string SEP(1, '\x0e');

Entries Config(const std::string &lang = "enu", const std::string &cfg = "std", const std::string &code = "1",
               const std::string &data = "1") {
  return {{"lang", lang},         {"cfg", cfg},           {"codecomp", code},
          {"datacomp", data},     {"g2pdcts", "addon_2_g2p"}, {"tndcts", "addon_0_tn|addon_0_tnb"}};
}

std::string Image(const Entries &cfg, const std::string &g2pText = "ADD|ON") {
  // The lists are '|'-separated, so "addoncfg" cuts its values at another byte.
  return dlktest::Build({Sub("addoncfg", cfg, '#'), Sub("addon_2_g2p", {{"read", g2pText}}),
                         Sub("addon_0_tn", {{"dr", "drive|x"}}), Sub("addon_0_tnb", {{"dr", "dear"}}),
                         Sub("addonmwg2p", {{"new york", "2"}})});
}

struct Addons : ::testing::Test {
  Addons() { dlktest::AddStandardFiles(files); }
  // LookupAddonDct; the separator must be 0x0E.
  Strings Lookup(Service &s, const char *name, const char *key, TAMR_U16 sel = 0) {
    char **results = nullptr;
    uint8_t sep = 0;
    EXPECT_EQ(s.t->LookupAddonDct(s.h, name, key, &results, &sel, &sep), 0u);
    EXPECT_EQ(sep, 0x0e);
    Strings out;
    for (TAMR_U16 i = 0; i < sel; ++i) out.push_back(results[i]);
    return out;
  }
  DctLkpAddon *Load(Service &s, const std::string &image, void *fetch = nullptr, TAMR_ERROR expect = 0) {
    KX_HSAFE ha{};
    EXPECT_EQ(s.t->LoadAddonDct(s.h, image.data(), (TAMR_U32)image.size(), nullptr, fetch, &ha), expect);
    if (expect == 0) {
      EXPECT_EQ(ha.u32Check, 62335u);
    } else {
      EXPECT_EQ(ha.pHandleData, nullptr);
    }
    return static_cast<DctLkpAddon *>(ha.pHandleData);
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
};

struct EnableCase {
  const char *label;
  Entries cfg;
  Params params;
  Entries mainFecfg;
  bool enabled;
};

TEST_F(Addons, EnablingRule) {
  const EnableCase cases[] = {
      {"matching", Config(), {}, {}, true},
      {"langcode in upper case", Config(), {{"langcode", "ENU"}}, {}, true},
      {"add-on language in mixed case", Config("eNu"), {}, {}, true},
      {"other language", Config("deu"), {}, {}, false},
      {"other configuration", Config(), {{"fecfg", "alt"}}, {}, false},
      {"configuration case matters", Config("enu", "STD"), {}, {}, false},
      {"code not compatible", Config("enu", "std", "0"), {}, {}, false},
      {"data 2, main without addoncomp", Config("enu", "std", "1", "2"), {}, {}, false},
      {"data 3, main addoncomp 3", Config("enu", "std", "1", "3"), {}, {{"addoncomp", "3"}}, true},
      {"compared in 8 bits", Config("enu", "std", "1", "3"), {}, {{"addoncomp", "259"}}, true},
      {"data 1, main addoncomp 2", Config(), {}, {{"addoncomp", "2"}}, false},
  };
  for (const EnableCase &c : cases) {
    kxtest::TestHeap h;
    kxtest::TestDataStreams f;
    dlktest::AddStandardFiles(f, c.mainFecfg);
    dlktest::AddMain(f, c.mainFecfg, {}, "sysdct/enu/alt");
    Params p = dlktest::DefaultParams();
    for (const auto &kv : c.params) {
      for (auto &d : p)
        if (d.first == kv.first) d.second = kv.second;
    }
    Service s(h, f);
    ASSERT_EQ(s.Open(p), 0u) << c.label;
    const std::string image = Image(c.cfg);
    DctLkpAddon *a = Load(s, image);
    ASSERT_NE(a, nullptr) << c.label;
    EXPECT_EQ(a->s32Enabled, c.enabled ? 1 : 0) << c.label;
    if (c.enabled) {
      EXPECT_EQ(Lookup(s, "g2p", "read"), Strings{"ADD" + SEP + "ON"}) << c.label;
    }
  }
}

TEST_F(Addons, ListPrioritiesDecideAboutTheMainDictionary) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  // Without add-ons: the main entries, separators replaced.
  EXPECT_EQ(Lookup(s, "g2p", "read"), (Strings{"r i: d" + SEP + "V", "r E d" + SEP + "V", "r E d" + SEP + "A"}));
  const std::string image = Image(Config());
  DctLkpAddon *a = Load(s, image);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->szG2pList, "addon_2_g2p");
  EXPECT_EQ(a->u16Number, 0);
  // Priority 2 with a hit: the main dictionary is not asked.
  EXPECT_EQ(Lookup(s, "g2p", "read"), Strings{"ADD" + SEP + "ON"});
  EXPECT_EQ(Lookup(s, "fe_g2p_extra", "read"), Strings{"ADD" + SEP + "ON"});
  // Priority 2 without a hit: the main dictionary answers.
  EXPECT_EQ(Lookup(s, "g2p", "the"), Strings{"D @"});
  // Priority 0: the main entries first, then every list name's entries.
  EXPECT_EQ(Lookup(s, "tn", "dr"), (Strings{"doctor", "drive" + SEP + "x", "dear"}));
  EXPECT_EQ(Lookup(s, "tn", "dr", 0xFFFF), (Strings{"doctor", "drive" + SEP + "x", "dear"}));
  // Multiword names use the add-on's multiword dictionaries.
  EXPECT_EQ(Lookup(s, "femwg2p", "new york"), Strings{"2"});
  // Plain LookupUtf never looks at add-ons.
  EXPECT_EQ(s.Lookup("g2p", "read", 0xFFFF), Strings{"r i: d|V"});
  // Partitioned: tn0 has nothing for "dr" but the add-on has.
  char **results = nullptr;
  TAMR_U16 sel = 0;
  uint8_t sep = 0;
  ASSERT_EQ(s.t->PartLookupAddonDct(s.h, "tn", "dr", &results, &sel, &sep, 2), 0u);
  ASSERT_EQ(sel, 2);
  EXPECT_STREQ(results[0], ("drive" + SEP + "x").c_str());
}

TEST_F(Addons, MultiwordLookupGoesThroughAddons) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  const std::string image = Image(Config());
  ASSERT_NE(Load(s, image), nullptr);
  char text[32] = "\xc2\xabNew York";
  char **results = nullptr;
  TAMR_U16 count = 0;
  ASSERT_EQ(s.t->LookupMultiwordUtf(s.h, text, sizeof text, "femwg2p", "normal", &results, &count), 0u);
  EXPECT_STREQ(text, "new york");
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(results[0], "2");
  EXPECT_EQ(s.t->LookupMultiwordUtf(s.h, nullptr, 4, "femwg2p", "normal", &results, &count), 0x89802007u);
  EXPECT_EQ(s.t->LookupMultiwordUtf(s.h, text, sizeof text, "femwg2p", "normal", nullptr, &count), 0x89802007u);
}

TEST_F(Addons, UnloadReleasesFetchAndDataHandle) {
  dlktest::FakeInet inet;
  Service s(heap, files);
  ASSERT_EQ(s.Open(dlktest::DefaultParams(), &inet), 0u);
  const std::string image = Image(Config());
  int fetch = 0;
  DctLkpAddon *a = Load(s, image, &fetch);
  ASSERT_NE(a, nullptr);
  // A second add-on delivered through broker data, kept mapped by the service.
  files.Add("addon.bin", Image(Config(), "SECOND"));
  KxBroker *broker = s.Broker().Get();
  KxBrkData *hd = nullptr;
  ASSERT_EQ(tts_kx_brk_DataOpen(broker, "addon.bin", &hd), 0u);
  TAMR_U32 size = 0;
  const void *p = nullptr;
  ASSERT_EQ(tts_kx_brk_DataMapEx(broker, hd, 0, &size, &p), 0u);
  KX_HSAFE hb{};
  ASSERT_EQ(s.t->LoadAddonDct(s.h, p, size, hd, nullptr, &hb), 0u);
  EXPECT_EQ(static_cast<DctLkpAddon *>(hb.pHandleData)->u16Number, 1);
  EXPECT_EQ(Lookup(s, "g2p", "read"), (Strings{"ADD" + SEP + "ON", "SECOND"}));

  KX_HSAFE wrong{s.h.pHandleData, 4};
  EXPECT_EQ(s.t->UnLoadAddonDct(wrong, a), 0x89802008u);
  EXPECT_EQ(s.t->UnLoadAddonDct(KX_HSAFE{}, a), 0x89802008u);
  EXPECT_TRUE(inet.freed.empty());
  ASSERT_EQ(s.t->UnLoadAddonDct(s.h, a), 0u);
  EXPECT_EQ(inet.freed, std::vector<void *>{&fetch});
  EXPECT_EQ(Lookup(s, "g2p", "read"), Strings{"SECOND"});
  EXPECT_EQ(s.t->UnLoadAddonDct(s.h, a), 0u);  // no longer loaded: nothing happens
  // Closing the service unloads the second one: its window and handle go.
  s.CloseService();
  EXPECT_EQ(files.OpenStreams() + files.OpenMappings() + files.OpenWindows(), 0);
  EXPECT_EQ(inet.freed.size(), 1u);
}

TEST_F(Addons, NumbersAreNeverGivenTwice) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  const std::string first = Image(Config(), "FIRST");
  DctLkpAddon *a = Load(s, first);
  EXPECT_EQ(Lookup(s, "g2p", "read"), Strings{"FIRST"});
  TAMR_S32 exists = 0;
  ASSERT_EQ(s.t->QueryDictExists(s.h, "0ddon_2_g2p", &exists), 0u);
  EXPECT_EQ(exists, 1);  // its cache name carries the add-on number
  ASSERT_EQ(s.t->UnLoadAddonDct(s.h, a), 0u);
  // Its sub-dictionaries went with it.
  ASSERT_EQ(s.t->QueryDictExists(s.h, "0ddon_2_g2p", &exists), 0u);
  EXPECT_EQ(exists, 0);
  // Same sub-dictionary names in another image: nothing of the first is used.
  const std::string second = Image(Config(), "SECOND");
  DctLkpAddon *b = Load(s, second);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->u16Number, 1);
  EXPECT_EQ(Lookup(s, "g2p", "read"), Strings{"SECOND"});
}

// The 16-bit number wraps; a number still in use is passed over.
TEST_F(Addons, NumbersWrapAroundLoadedOnes) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  std::list<std::string> images;
  DctLkpAddon *a = Load(s, images.emplace_back(Image(Config(), "A")));
  ASSERT_EQ(a->u16Number, 0);
  static_cast<DctLkpObject *>(s.h.pHandleData)->u16NextAddon = 0xFFFF;
  DctLkpAddon *b = Load(s, images.emplace_back(Image(Config(), "B")));
  EXPECT_EQ(b->u16Number, 0xFFFF);
  DctLkpAddon *c = Load(s, images.emplace_back(Image(Config(), "C")));
  EXPECT_EQ(c->u16Number, 1);
  EXPECT_EQ(Lookup(s, "g2p", "read"), (Strings{"A", "B", "C"}));
  ASSERT_EQ(s.t->UnLoadAddonDct(s.h, a), 0u);
  ASSERT_EQ(s.t->UnLoadAddonDct(s.h, b), 0u);
  static_cast<DctLkpObject *>(s.h.pHandleData)->u16NextAddon = 0;
  DctLkpAddon *d = Load(s, images.emplace_back(Image(Config(), "D")));
  EXPECT_EQ(d->u16Number, 0);
  EXPECT_EQ(Lookup(s, "g2p", "read"), (Strings{"C", "D"}));
}

TEST_F(Addons, ReopenEvaluatesEveryAddonAgain) {
  dlktest::AddMain(files, {}, {}, "sysdct/enu/alt");
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  const std::string image = Image(Config());
  DctLkpAddon *a = Load(s, image);
  ASSERT_EQ(a->s32Enabled, 1);
  ASSERT_EQ(s.SetParam("fecfg", "alt"), 0u);
  ASSERT_EQ(s.t->ObjReopen(s.h), 0u);
  EXPECT_EQ(a->s32Enabled, 0);
  EXPECT_TRUE(Lookup(s, "g2p", "read").empty());  // "alt" has no g2p
  ASSERT_EQ(s.SetParam("fecfg", "std"), 0u);
  ASSERT_EQ(s.t->ObjReopen(s.h), 0u);
  EXPECT_EQ(a->s32Enabled, 1);
  EXPECT_EQ(Lookup(s, "g2p", "read"), Strings{"ADD" + SEP + "ON"});
}

TEST_F(Addons, RefusedImagesAreNotKept) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  std::string bad = Image(Config());
  bad[2] = 1;  // 0xFEFF followed by a non-zero byte
  Load(s, bad, nullptr, 0x89802019u);
  const std::string tiny = "short";
  Load(s, tiny, nullptr, 0x89802019u);
  KX_HSAFE ha{};
  EXPECT_EQ(s.t->LoadAddonDct(KX_HSAFE{s.h.pHandleData, 3}, tiny.data(), 5, nullptr, nullptr, &ha), 0x89802008u);
  EXPECT_EQ(s.t->LoadAddonDct(s.h, nullptr, 5, nullptr, nullptr, &ha), 0x89802007u);
  // Values longer than their fields are malformed add-on data.
  struct Long {
    const char *key;
    size_t fits;
  } fields[] = {{"lang", 3}, {"cfg", 19}, {"g2pdcts", 255}, {"tndcts", 255}};
  std::list<std::string> images;  // loaded images stay alive with the service
  for (const Long &f : fields) {
    for (size_t n : {f.fits, f.fits + 1}) {
      Entries cfg = Config();
      for (auto &kv : cfg)
        if (kv.first == f.key) kv.second = std::string(n, 'a');
      const std::string &image = images.emplace_back(Image(cfg));
      const size_t before = s.log.CountPublic(41008);
      Load(s, image, nullptr, n > f.fits ? 0x89802000u : 0u);
      EXPECT_EQ(s.log.CountPublic(41008), before + (n > f.fits ? 1 : 0)) << f.key << " " << n;
    }
  }
  EXPECT_EQ(Lookup(s, "g2p", "the"), Strings{"D @"});
}

// An add-on whose header claims the largest maximum output length: the
// results hold what the entries need, and what grew for the add-on goes
// with it.
TEST_F(Addons, ResultsGrowByTheEntriesNotByTheClaimedMaximum) {
  Entries many;
  for (int i = 0; i < 1000; ++i) many.push_back({"read", "r" + std::to_string(i)});
  std::vector<kxtools::DctStats> stats;
  std::string image = dlktest::Build({Sub("addoncfg", Config(), '#'), Sub("addon_2_g2p", many)}, &stats);
  bool patched = false;
  for (const kxtools::DctStats &st : stats) {
    if (st.name != "addon_2_g2p") continue;
    image[st.offset + 48] = '\xff';  // maximum output length, u16 at 48 of the header
    image[st.offset + 49] = '\xff';
    patched = true;
  }
  ASSERT_TRUE(patched);
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  // The main dictionary's buffers are in place before the add-on comes.
  const Strings main = s.Lookup("g2p", "read");
  ASSERT_FALSE(main.empty());
  const size_t before = heap.LiveBytes();
  DctLkpAddon *a = Load(s, image);
  ASSERT_NE(a, nullptr);
  const Strings got = Lookup(s, "g2p", "read");
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.front(), "r0");
  EXPECT_EQ(got.back(), "r999");
  // One output buffer of the claimed size, and the results as they are.
  EXPECT_LT(heap.LiveBytes() - before, 300u * 1024) << heap.LiveBytes() - before;
  ASSERT_EQ(s.t->UnLoadAddonDct(s.h, a), 0u);
  EXPECT_LE(heap.LiveBytes(), before + 1024) << heap.LiveBytes() - before;
  // The service goes on as before.
  EXPECT_EQ(s.Lookup("g2p", "read"), main);
  EXPECT_EQ(Lookup(s, "g2p", "read").size(), main.size());
}

TEST(AddonFaults, LoadLookupAndUnloadSurviveEveryFailedAllocation) {
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files);
  const std::string image = Image(Config());
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::TestDataStreams copy;
        copy.CopyFilesFrom(files);
        dlktest::FakeInet inet;
        Service s(heap, copy);
        TAMR_ERROR e = s.Open(dlktest::DefaultParams(), &inet);
        if (e != 0) return e;
        KX_HSAFE ha{};
        e = s.t->LoadAddonDct(s.h, image.data(), (TAMR_U32)image.size(), nullptr, &inet, &ha);
        for (const char *name : {"g2p", "tn", "femwtn"}) {
          if (e != 0) break;
          char **results = nullptr;
          TAMR_U16 sel = 0;
          uint8_t sep = 0;
          e = s.t->LookupAddonDct(s.h, name, "dr", &results, &sel, &sep);
        }
        if (ha.pHandleData != nullptr) {
          EXPECT_EQ(s.t->UnLoadAddonDct(s.h, static_cast<DctLkpAddon *>(ha.pHandleData)), 0u);
        }
        return e;
      },
      100000, true);
}

}  // namespace
