// Compiler and reader together: a few thousand generated keys compiled
// under many layouts, every key found with its exact texts (further entries
// through the saved lookup state), prefixes and strangers not found, in
// image and in broker mode.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sysdct_fixture.h"
#include "platform/brkcalls.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

namespace {

using kxtools::DctEntry;
using kxtools::DctItem;
using kxtools::DctOptions;
using kxtools::DctStats;

struct Corpus {
  std::vector<DctEntry> entries;                         // source order
  std::map<std::string, std::vector<std::string>> texts;  // key -> its entries in order
};

// Keys from syllables, some very long (long chains), some with high bytes;
// texts derived from the keys so that neighbours share prefixes, with some
// texts repeated under several keys and some keys given several entries.
Corpus MakeCorpus(size_t count, unsigned seed) {
  static const char *syl[] = {"ka", "ri", "mo", "ta", "sel", "un", "be", "dor", "i", "o", "a",
                              "str", "ing", "ver", "\xc3\xa9", "qu", "x", "-", "7"};
  std::mt19937 rng(seed);
  Corpus c;
  std::set<std::string> seen;
  while (c.texts.size() < count) {
    std::string key;
    size_t n = 1 + rng() % 5;
    if (rng() % 50 == 0) n = 20 + rng() % 40;
    for (size_t i = 0; i < n; ++i) key += syl[rng() % (sizeof syl / sizeof *syl)];
    if (!seen.insert(key).second) continue;
    size_t entries = rng() % 10 == 0 ? 2 + rng() % 3 : 1;
    for (size_t e = 0; e < entries; ++e) {
      std::string text;
      switch (rng() % 4) {
        case 0: text = "common|x"; break;
        case 1: text = key + "|N|" + std::to_string(e); break;
        default: text = key.substr(0, key.size() / 2) + "#" + key + "|V" + std::to_string(rng() % 7); break;
      }
      c.entries.push_back({key, text});
      c.texts[key].push_back(text);
    }
  }
  return c;
}

std::string Compile(const Corpus &c, const DctOptions &o, DctStats *stats, const std::string &name = "dct") {
  DctItem it;
  it.name = name;
  it.entries = c.entries;
  it.options = o;
  std::string image, error;
  std::vector<DctStats> st;
  EXPECT_TRUE(kxtools::CompileDct({it}, &image, &error, &st)) << error;
  if (stats && !st.empty()) *stats = st[0];
  return image;
}

std::string Further(int n) { return std::string(1, '\x17') + std::to_string(n); }

// Every key and all of its entries, then keys that must not be found.
void CheckAll(DctRom *rom, const Corpus &c, const std::string &label) {
  size_t checked = 0;
  for (const auto &[key, texts] : c.texts) {
    DctLookupState st{};
    TAMR_S16 first = 0, last = (TAMR_S16)(key.size() - 1), len = 0;
    ASSERT_EQ(tts_kx_DctLookup(rom, key.data(), &first, &last, 0, &len, &st), 0u) << label << " key " << key;
    ASSERT_EQ(std::string(rom->pOutBuf, (size_t)len), texts[0]) << label << " key " << key;
    const DctLookupState saved = st;
    for (size_t i = 1; i <= texts.size(); ++i) {
      st = saved;
      std::string k = Further((int)i);
      TAMR_S16 f = 0, l = (TAMR_S16)(k.size() - 1);
      TAMR_ERROR e = tts_kx_DctLookup(rom, k.data(), &f, &l, 0, &len, &st);
      if (i == texts.size()) {
        ASSERT_EQ(e, KX_DCT_NOT_FOUND) << label << " key " << key << " entry " << i;
      } else {
        ASSERT_EQ(e, 0u) << label << " key " << key << " entry " << i;
        ASSERT_EQ(std::string(rom->pOutBuf, (size_t)len), texts[i]) << label << " key " << key;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, c.texts.size());
  // Prefixes and extensions that are not keys.
  size_t absent = 0;
  for (const auto &[key, texts] : c.texts) {
    for (const std::string &k : {key.substr(0, key.size() - 1), key + "a", key + "zz", "z" + key}) {
      if (k.empty() || c.texts.count(k)) continue;
      DctLookupState st{};
      TAMR_S16 first = 0, last = (TAMR_S16)(k.size() - 1), len = 0;
      TAMR_ERROR e = tts_kx_DctLookup(rom, k.data(), &first, &last, 0, &len, &st);
      ASSERT_EQ(e, KX_DCT_NOT_FOUND) << label << " absent " << k;
      ++absent;
    }
  }
  EXPECT_GT(absent, c.texts.size());
}

DctOptions With(std::function<void(DctOptions &)> f) {
  DctOptions o;
  f(o);
  return o;
}

}  // namespace

TEST(SysDctCompiled, DefaultLayoutCoversEveryCoding) {
  Corpus c = MakeCorpus(3000, 7);
  DctStats st;
  dcttest::ImageRom r(dcttest::ToBytes(Compile(c, DctOptions{}, &st)));
  ASSERT_EQ(r.Select("dct"), 0u);
  CheckAll(&r.rom, c, "default");
  // The data really exercises every kind of node, link and entry coding.
  EXPECT_GT(st.branchNodes, 100u);
  EXPECT_GT(st.chainNodes, 100u);
  EXPECT_GT(st.chainsEndingWord, 10u);
  EXPECT_GT(st.followLinks, 100u);
  EXPECT_GT(st.directLinks, 100u);
  EXPECT_GT(st.inlineLinks, 100u);
  EXPECT_GT(st.sharedTexts, 100u);
  EXPECT_GT(st.nestedShares, 10u);
  EXPECT_GT(st.compounds, 10u);
  EXPECT_LT(st.texts, st.keys);  // repeated texts are stored once
  EXPECT_EQ(tts_kx_GetFieldSeparator(&r.rom), '|');
}

struct Variant {
  const char *label;
  DctOptions o;
};

class SysDctLayout : public ::testing::TestWithParam<Variant> {};

TEST_P(SysDctLayout, EveryKeyFound) {
  static const Corpus c = MakeCorpus(1500, 11);
  const Variant &k = GetParam();
  DctStats st;
  dcttest::ImageRom r(dcttest::ToBytes(Compile(c, k.o, &st)));
  ASSERT_EQ(r.Select("dct"), 0u) << k.label;
  CheckAll(&r.rom, c, k.label);
  if (k.o.countWidth == 20) {
    EXPECT_EQ(st.countWidth, 20u);
  }
  if (k.o.minChain == 1000) {
    EXPECT_EQ(st.chainNodes, 0u);
  }
  if (k.o.inlineLimit == 0) {
    EXPECT_EQ(st.followLinks, 0u);
  }
  if (k.o.inlineEvery == 1) {
    EXPECT_EQ(st.directLinks, 0u);
  }
  if (k.o.maxShareCodes == 0) {
    EXPECT_EQ(st.sharedTexts + st.compounds, 0u) << k.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SysDctLayout,
    ::testing::Values(
        Variant{"bit addresses, no alignment", With([](DctOptions &o) { o.addressShift = 0; })},
        Variant{"byte-aligned nodes", With([](DctOptions &o) { o.addressShift = 3, o.alignMask = 7; })},
        Variant{"odd alignment, limit 3", With([](DctOptions &o) {
                  o.addressShift = 2, o.alignMask = 3, o.inlineLimit = 3, o.inlineEvery = 2;
                })},
        Variant{"wide alignment shift", With([](DctOptions &o) { o.addressShift = 5, o.alignMask = 6; })},
        Variant{"no follow links", With([](DctOptions &o) { o.inlineLimit = 0; })},
        Variant{"every far link inline", With([](DctOptions &o) { o.inlineEvery = 1; })},
        Variant{"no inline links", With([](DctOptions &o) { o.inlineEvery = 0; })},
        Variant{"packed counts, wide fields",
                With([](DctOptions &o) { o.countWidth = 20, o.linkWidth = 30, o.addrWidth = 28; })},
        Variant{"single-code chains", With([](DctOptions &o) { o.minChain = 1; })},
        Variant{"branch nodes only", With([](DctOptions &o) { o.minChain = 1000; })},
        Variant{"short chains", With([](DctOptions &o) { o.maxChain = 3; })},
        Variant{"high chain threshold", With([](DctOptions &o) { o.chainThreshold = 300; })},
        Variant{"plain entries", With([](DctOptions &o) { o.maxShareCodes = 0, o.maxCompounds = 0; })},
        Variant{"widest sharing", With([](DctOptions &o) { o.maxShareCodes = 40; })},
        Variant{"tab separator", With([](DctOptions &o) { o.separator = '\t'; })}),
    [](const ::testing::TestParamInfo<Variant> &info) { return "v" + std::to_string(info.index); });

TEST(SysDctCompiled, LowerCaseFlagAndKeyLimits) {
  Corpus c;
  for (const char *k : {"abc", "abd", "zebra", "x"}) {
    c.entries.push_back({k, std::string("t-") + k});
    c.texts[k] = {std::string("t-") + k};
  }
  dcttest::ImageRom r(dcttest::ToBytes(Compile(c, DctOptions{}, nullptr)));
  ASSERT_EQ(r.Select("dct"), 0u);
  std::string text;
  // 'Z' (0x5a) lies below the lowest key byte 'a'; lower-cased it is inside.
  EXPECT_EQ(r.Lookup("ZEBRA", &text), KX_DCT_NOT_FOUND);
  EXPECT_EQ(r.Lookup("ZeBrA", &text, 1), 0u);
  EXPECT_EQ(text, "t-zebra");
  EXPECT_EQ(r.Lookup("zebras", &text), KX_DCT_NOT_FOUND);  // one byte past the longest key
  EXPECT_EQ(r.Lookup("zebr", &text), KX_DCT_NOT_FOUND);
  EXPECT_EQ(r.Lookup("", &text), KX_DCT_NOT_FOUND);
}

TEST(SysDctCompiled, BrokerModeAndSeveralSubDictionaries) {
  Corpus a = MakeCorpus(800, 3), b = MakeCorpus(300, 4);
  DctItem ia, ib, blob;
  ia.name = "fecfg";
  ia.entries = a.entries;
  ib.name = "g2p";
  ib.entries = b.entries;
  ib.options.addressShift = 1;
  ib.options.separator = 0x0e;
  blob.name = "block";
  blob.isData = true;
  blob.data = "raw bytes";
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDct({ia, blob, ib}, &image, &error)) << error;

  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("sysdct", image);
  for (bool mapping : {false, true}) {
    kxtest::TestBroker brk(heap, files, mapping);
    ASSERT_EQ(brk.rc(), 0u);
    DctRom rom{};
    ASSERT_EQ(tts_kx_set_DctBrk(&rom, brk.Get()), 0u);
    TAMR_U32 dirLen = 0;
    ASSERT_EQ(tts_kx_open_DctRom(&rom, "SysDct", &dirLen), 0u);
    ASSERT_NE(rom.hData, nullptr);
    // Each selected sub-dictionary keeps its header block mapped through a
    // handle of its own.
    DctTables ta{}, tb{};
    KxBrkData *ha = nullptr, *hb = nullptr;
    ASSERT_EQ(tts_kx_brk_DataOpen(brk.Get(), "sysdct", &ha), 0u);
    ASSERT_EQ(tts_kx_brk_DataOpen(brk.Get(), "sysdct", &hb), 0u);
    rom.pTables = &ta;
    ASSERT_EQ(tts_kx_init_DctRom(&rom, "FECFG", dirLen, ha), 0u);
    rom.pTables = &tb;
    ASSERT_EQ(tts_kx_init_DctRom(&rom, "g2p", dirLen, hb), 0u);
    EXPECT_EQ(tts_kx_GetFieldSeparator(&rom), 0x0e);
    std::vector<char> out(65536);
    rom.pOutBuf = out.data();
    // Both stay selected; the caller switches between them.
    const long allocs = heap.AllocCalls();
    CheckAll(&rom, b, "broker g2p");
    rom.pTables = &ta;
    CheckAll(&rom, a, "broker fecfg");
    if (mapping) {  // lookups allocate nothing
      EXPECT_EQ(heap.AllocCalls(), allocs);
    }
    TAMR_U32 at = 0;
    EXPECT_EQ(tts_kx_FindDctItem(&rom, "block", dirLen, &at), 0u);
    EXPECT_EQ(image.substr(at, 13), std::string("\x09\0\0\0raw bytes", 13));

    // A key past the maximum key length is refused without touching the data.
    const long calls = files.Count().calls;
    std::string longKey(300, 'a');
    DctLookupState st{};
    TAMR_S16 first = 0, last = (TAMR_S16)(longKey.size() - 1), len = 0;
    EXPECT_EQ(tts_kx_DctLookup(&rom, longKey.data(), &first, &last, 0, &len, &st), KX_DCT_NOT_FOUND);
    EXPECT_EQ(files.Count().calls, calls);

    EXPECT_EQ(tts_kx_exit_DctRom(&rom, ha), 0u);
    rom.pTables = &tb;
    EXPECT_EQ(tts_kx_exit_DctRom(&rom, hb), 0u);
    EXPECT_EQ(tts_kx_brk_DataClose(brk.Get(), ha), 0u);
    EXPECT_EQ(tts_kx_brk_DataClose(brk.Get(), hb), 0u);
    EXPECT_EQ(tts_kx_close_DctRom(&rom), 0u);
    EXPECT_EQ(rom.hData, nullptr);
    EXPECT_EQ(files.OpenStreams() + files.OpenMappings() + files.OpenWindows(), 0);
  }
}

// Lookups through a node memo find exactly what the decode finds: every key
// with its texts and no stranger, on the first pass (filling the memo) and on
// the next ones (answered from it), with two sub-dictionaries selected in
// turn into one table record and sharing the memo.
TEST(SysDctCompiled, NodeMemoAnswersAsTheDecode) {
  Corpus a = MakeCorpus(800, 5), b = MakeCorpus(400, 6);
  DctItem ia, ib;
  ia.name = "one";
  ia.entries = a.entries;
  ib.name = "two";
  ib.entries = b.entries;
  ib.options.addressShift = 2;
  ib.options.alignMask = 3;
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDct({ia, ib}, &image, &error)) << error;
  dcttest::ImageRom r(dcttest::ToBytes(image));
  auto memo = std::make_unique<DctNodeMemo>();
  tts_kx_DctMemoClear(memo.get());
  r.rom.pMemo = memo.get();
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(r.Select("one"), 0u);
    CheckAll(&r.rom, a, "memo one pass " + std::to_string(pass));
    ASSERT_EQ(r.Select("two"), 0u);
    CheckAll(&r.rom, b, "memo two pass " + std::to_string(pass));
  }
  size_t used = 0;
  for (const DctNodeMemoSlot &s : memo->slots) used += s.tables != nullptr;
  EXPECT_GT(used, KX_DCT_MEMO_SLOTS / 2);
}
