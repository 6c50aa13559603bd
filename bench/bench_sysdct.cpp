// System dictionary lookups per second: present and absent keys over an
// in-memory image and through broker windows, and the further entries of a
// key continued from its saved lookup state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/dictionaries/sysdct.h"
#include "platform/brkcalls.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

namespace {

// Builds the corpus that the benchmarks here share: random syllable strings are sorted, made
// unique and split alternately into keys that go into a compiled dictionary image and keys that
// are left out. Present and absent keys therefore look alike and sort next to each other, so an
// absent lookup can't be rejected on an odd first letter. The generator's seed is fixed.
struct Fixture {
  std::vector<std::string> keys, absent;
  std::string image;

  Fixture() {
    static const char *syl[] = {"ka", "ri", "mo", "ta", "sel", "un", "be", "dor", "i", "o", "str", "ing", "ver"};
    std::mt19937 rng(99);
    kxtools::DctItem it;
    it.name = "g2p";
    std::vector<std::string> all;
    // The limit counts raw strings, so fewer than 20000 may remain once duplicates are dropped.
    while (all.size() < 20000) {
      std::string k;
      for (size_t i = 0, n = 2 + rng() % 5; i < n; ++i) k += syl[rng() % 13];
      all.push_back(k);
    }
    std::sort(all.begin(), all.end());
    // Unique drops only adjacent equals, hence the sort before it. A surviving duplicate could
    // land at an even and an odd index and be both present and absent.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (size_t i = 0; i < all.size(); ++i) {
      if (i % 2) {
        absent.push_back(all[i]);
        continue;
      }
      keys.push_back(all[i]);
      it.entries.push_back({all[i], all[i].substr(0, all[i].size() / 2) + "|" + all[i] + "|N"});
      // Even indexes are stored and those divisible by ten get a second entry, so one stored key
      // in five has two.
      if (i % 10 == 0) it.entries.push_back({all[i], all[i] + "|V"});
    }
    // Without the shuffle, successive lookups would walk the dictionary in key order.
    std::shuffle(keys.begin(), keys.end(), rng);
    std::shuffle(absent.begin(), absent.end(), rng);
    std::string error;
    if (!kxtools::CompileDct({it}, &image, &error)) std::abort();
  }
};

// Built on the first call and kept until exit, which matters because ImageDct stores a raw pointer
// into the image.
const Fixture &Data() {
  static const Fixture f;
  return f;
}

void Lookups(benchmark::State &state, DctRom &rom, const std::vector<std::string> &keys, TAMR_ERROR expect) {
  size_t i = 0;
  for (auto _ : state) {
    const std::string &k = keys[i++ % keys.size()];
    DctLookupState st{};
    // The bounds are inclusive indexes: "kari" gives first 0 and last 3. Each key has at least two
    // syllables, so last can't go negative.
    TAMR_S16 first = 0, last = (TAMR_S16)(k.size() - 1), len = 0;
    TAMR_ERROR e = tts_kx_DctLookup(&rom, k.data(), &first, &last, 0, &len, &st);
    if (e != expect) state.SkipWithError("unexpected lookup result");
    benchmark::DoNotOptimize(len);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

// rom points at the sibling members tables and out, so a copied or moved object would still refer
// to the original's.
struct ImageDct {
  DctRom rom{};
  DctTables tables{};
  std::vector<char> out;
  ImageDct() {
    const std::string &img = Data().image;
    rom.pImage = reinterpret_cast<const uint8_t *>(img.data());
    rom.u32ImageSize = (TAMR_U32)img.size();
    rom.pTables = &tables;
    TAMR_U32 dirLen = 0;
    // Opening yields dirLen, which init needs; the output length is asked for only after both have
    // succeeded.
    if (tts_kx_open_DctRom(&rom, nullptr, &dirLen) || tts_kx_init_DctRom(&rom, "g2p", dirLen, nullptr)) std::abort();
    out.resize(tts_kx_GetMaxOutLen(&rom) + 1u);
    rom.pOutBuf = out.data();
  }
};

void BM_SysDctLookupImage(benchmark::State &state) {
  ImageDct d;
  Lookups(state, d.rom, Data().keys, 0);
}
BENCHMARK(BM_SysDctLookupImage);

void BM_SysDctLookupAbsentImage(benchmark::State &state) {
  ImageDct d;
  Lookups(state, d.rom, Data().absent, KX_DCT_NOT_FOUND);
}
BENCHMARK(BM_SysDctLookupAbsentImage);

void BM_SysDctFurtherEntries(benchmark::State &state) {
  ImageDct d;
  const std::vector<std::string> &keys = Data().keys;
  size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string &k = keys[i++ % keys.size()];
    DctLookupState st{};
    TAMR_S16 first = 0, last = (TAMR_S16)(k.size() - 1), len = 0;
    tts_kx_DctLookup(&d.rom, k.data(), &first, &last, 0, &len, &st);
    for (int n = 1;; ++n) {
      char more[8] = {'\x17', (char)('0' + n)};
      // Each try starts from a copy of the state saved by the first lookup, so one continuation
      // can't disturb the next.
      DctLookupState s = st;
      TAMR_S16 f = 0, l = 1;
      if (tts_kx_DctLookup(&d.rom, more, &f, &l, 0, &len, &s) != 0) break;
      ++found;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_SysDctFurtherEntries);

// Through the broker: every node, address and entry step maps a window.
void BM_SysDctLookupBroker(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("sysdct", Data().image);
  // Declared after heap and files, the broker is destroyed before them.
  auto broker = std::make_unique<kxtest::TestBroker>(heap, files, state.range(0) != 0);
  DctRom rom{};
  DctTables tables{};
  tts_kx_set_DctBrk(&rom, broker->Get());
  TAMR_U32 dirLen = 0;
  KxBrkData *header = nullptr;
  rom.pTables = &tables;
  if (tts_kx_open_DctRom(&rom, "sysdct", &dirLen) || tts_kx_brk_DataOpen(broker->Get(), "sysdct", &header) ||
      tts_kx_init_DctRom(&rom, "g2p", dirLen, header))
    std::abort();
  std::vector<char> out(tts_kx_GetMaxOutLen(&rom) + 1u);
  rom.pOutBuf = out.data();
  Lookups(state, rom, Data().keys, 0);
  // Teardown mirrors the setup: the dictionary lets go of the header before the header's data is
  // closed, and the rom is closed last.
  tts_kx_exit_DctRom(&rom, header);
  tts_kx_brk_DataClose(broker->Get(), header);
  tts_kx_close_DctRom(&rom);
}
BENCHMARK(BM_SysDctLookupBroker)->Arg(0)->Arg(1)->ArgName("appmapping");

}  // namespace
