// Fixture of the edct store and Dictionary tests: a counting heap, entries
// whose bytes the fixture keeps alive, archives written into vectors, and
// lookups returned as plain strings.
#ifndef KX_TESTS_DICTIONARIES_EDCT_FIXTURE_H
#define KX_TESTS_DICTIONARIES_EDCT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "frontend/dictionaries/edct.h"
#include "test_heap.h"

namespace edcttest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get32(const Bytes &b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
inline void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Public members: the tests' free helpers fill stores through them.
class EdctTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  void TearDown() override {
    for (EdctDct *d : stores) tts_kx_edct_DctClose(d);
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }

  // A store closed at the end of the test.
  EdctDct *Keep(EdctDct *d) {
    if (d) stores.push_back(d);
    return d;
  }
  EdctDct *NewRW() {
    EdctDct *d = nullptr;
    EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, nullptr, 0, 0, &d), 0);
    return Keep(d);
  }
  void Close(EdctDct *d) {
    for (auto it = stores.begin(); it != stores.end(); ++it) {
      if (*it == d) {
        stores.erase(it);
        break;
      }
    }
    tts_kx_edct_DctClose(d);
  }

  // An entry whose strings and data the fixture keeps.
  EntryData Entry(TAMR_S32 kind, TAMR_S32 format, const std::string &data, const char *lang = nullptr,
                  const char *lm = nullptr, const char *ev = nullptr) {
    const std::string &d = texts.emplace_back(data);
    auto keep = [&](const char *s) { return s ? texts.emplace_back(s).c_str() : nullptr; };
    const char *l = keep(lang);
    const char *m = keep(lm);
    const char *e = keep(ev);
    return EntryData{kind, format, KX_EDCT_ANY, l, m, e, d.data(), (TAMR_U32)d.size()};
  }
  int Add(EdctDct *d, const std::string &key, const EntryData &e) {
    return tts_kx_edct_DctAddEntry(d, key.c_str(), &e, 1);
  }

  Bytes Archive(EdctDct *d, bool scramble = false) {
    TAMR_U32 size = 0;
    EXPECT_EQ(tts_kx_edct_DctArchive(d, nullptr, &size, scramble), 0);
    Bytes b(size);
    EXPECT_EQ(tts_kx_edct_DctArchive(d, b.data(), &size, scramble), 0);
    EXPECT_EQ(size, b.size());
    return b;
  }

  // The data of every entry the lookup finds, in order.
  std::vector<std::string> Lookup(EdctDct *d, const std::string &key, const EntryDataSpec *filter = nullptr) {
    EntryData *e = nullptr;
    TAMR_U32 n = 0;
    EXPECT_EQ(tts_kx_edct_DctGetEntryData(d, key.c_str(), filter, &e, &n), 0);
    std::vector<std::string> out;
    for (TAMR_U32 i = 0; i < n; ++i) out.emplace_back(static_cast<const char *>(e[i].data), e[i].length);
    EXPECT_EQ(tts_kx_edct_DctFreeEntryData(d, e, n), 0);
    return out;
  }

  // Word and entry counts.
  std::pair<uint32_t, uint32_t> Counts(EdctDct *d) {
    EdctDctInfo info{};
    EXPECT_EQ(tts_kx_edct_DctGetInfo(d, &info), 0);
    std::pair<uint32_t, uint32_t> c{info.wordCount, info.entryCount};
    tts_kx_edct_DctFreeInfo(d, &info);
    return c;
  }

  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  std::vector<EdctDct *> stores;
  std::deque<std::string> texts;
};

}  // namespace edcttest

#endif
