// Compiled-dictionary tables: keys to value texts through both automata,
// the alphabet and the address table, partial keys, and damaged tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "binblock_builder.h"
#include "frontend/dictionaries/cdct.h"
#include "test_heap.h"
#include "tools/cdct_builder.h"

namespace {

using kxtools::CdctBytes;
using kxtools::CdctEntry;
using kxtools::CdctSection;

// Works one layer below the lookup interface, on a CDSBase that is allocated and then constructed
// in a separate step. Open loads a dictionary from bytes, OpenSections from sections a test may
// have altered, and Lookup turns the result of a query into one string that tests can compare.
// Both ways of opening first delete the dictionary that was open.
class CdctTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  void TearDown() override {
    Close();
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
  int Open(const CdctBytes &bytes) {
    Close();
    stream = std::make_unique<kxtest::BbsMemStream>(bytes);
    int code = KX_OOC_OK;
    dct = tts_kx_OOC_AllocInstance<CDSBase>(&alloc, &code);
    if (dct == nullptr) return code;
    code =
        tts_kx_CDSBase_Con(dct, &alloc, kxtest::BbsMemStream::ReaderCallbacks(), stream->Instance(), nullptr);
    // Con leaves the instance in place when it fails, so it is deleted here. Afterwards dct is
    // null, which the test of refused tables checks.
    if (code != KX_OOC_OK) Close();
    return code;
  }
  int OpenSections(const std::vector<CdctSection> &s, uint32_t type = KX_CDCT_STREAM_TYPE) {
    return Open(kxtools::WriteCdctStream(type, s));
  }
  void Close() {
    if (dct) {
      EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, dct), 0);
    }
    dct = nullptr;
  }
  // The value text of a key, "-" when absent, "error N" on a failure.
  std::string Lookup(const std::u16string &key, bool partial = false, TAMR_U32 *fields = nullptr,
                     TAMR_U32 *found = nullptr) {
    char *text = nullptr;
    TAMR_U32 length = 0, f = 0, hit = 0;
    const int code =
        tts_kx_CDSBase_GetOutputString(dct, (const TAMR_U16 *)key.c_str(), partial, &text, &length, &f, &hit);
    // Copied out before the result is examined, so a test sees both numbers for a miss or an error
    // too.
    if (fields) *fields = f;
    if (found) *found = hit;
    if (code != KX_OOC_OK) {
      EXPECT_EQ(text, nullptr);
      return "error " + std::to_string(code);
    }
    if (text == nullptr) return "-";
    // The length leaves out the NUL that follows the text. The caller owns the text and frees it
    // with the allocator the dictionary was built on.
    std::string out(text, length);
    EXPECT_EQ(text[length], 0);
    tts_kx_OOCAllocator_Free(&alloc, text);
    return out;
  }

  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  std::unique_ptr<kxtest::BbsMemStream> stream;
  CDSBase *dct = nullptr;
};

// Draws n distinct keys of 1 to 8 units from a set of 12, with values of one to three non-empty
// fields. The same n and seed give the same list, which the fault sweep needs to find a stored
// key. A repeated key is dropped and drawn again, so n must not exceed the number of possible
// keys.
std::vector<CdctEntry> RandomEntries(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const std::u16string units = u"abcdefgh\u00e9\u00fc\u4e2d\u0416";
  const std::string phones = "aeiou@ptkbdgmnrlsz'.";
  std::vector<CdctEntry> out;
  std::set<std::u16string> seen;
  while (out.size() < n) {
    CdctEntry e;
    for (size_t j = 1 + rng() % 8; j > 0; --j) e.key.push_back(units[rng() % units.size()]);
    if (!seen.insert(e.key).second) continue;
    for (size_t f = 1 + rng() % 3; f > 0; --f) {
      if (!e.value.empty()) e.value.push_back('\t');
      for (size_t j = 1 + rng() % 6; j > 0; --j) e.value.push_back(phones[rng() % phones.size()]);
    }
    out.push_back(e);
  }
  return out;
}

TEST_F(CdctTablesTest, EveryKeyMapsToItsValueAndBack) {
  const std::vector<CdctEntry> entries = RandomEntries(400, 9);
  for (kxtools::CdctLinks links : {kxtools::CdctLinks::Relative, kxtools::CdctLinks::Absolute}) {
    kxtools::CdctDictOptions o;
    o.keys.links = o.values.links = links;
    o.name = "deu";
    o.type = 4;
    ASSERT_EQ(Open(kxtools::BuildCdctDictionary(entries, o)), 0);
    EXPECT_EQ(tts_kx_CDSHash_GetNbrKeyEntries(&dct->hash), entries.size());
    // Keys with equal values share one value entry, so there can be fewer values than keys.
    EXPECT_LE(tts_kx_CDSBase_GetNbrValueEntries(dct), entries.size());
    EXPECT_EQ(tts_kx_CDSBase_GetTranscriptionType(dct), 4u);
    EXPECT_EQ(tts_kx_CDSBase_GetFieldSeparator(dct), (TAMR_U32)'\t');
    EXPECT_STREQ(dct->name, "deu");
    for (const CdctEntry &e : entries) {
      TAMR_U32 fields = 0, found = 0;
      ASSERT_EQ(Lookup(e.key, false, &fields, &found), e.value);
      EXPECT_EQ(fields, 1 + std::count(e.value.begin(), e.value.end(), '\t'));
      EXPECT_EQ(found, e.key.size());
    }
    std::set<std::u16string> keys;
    for (TAMR_U32 rank = 0; rank < entries.size(); ++rank) {
      // With a null buffer the call just measures: n counts the codes without the terminator,
      // hence the n + 1 elements below.
      const TAMR_U32 n = tts_kx_CDSHash_UnhashKey(&dct->hash, rank, nullptr);
      std::vector<TAMR_U16> codes(n + 1);
      ASSERT_EQ(tts_kx_CDSHash_UnhashKey(&dct->hash, rank, codes.data()), n);
      // The automaton stores alphabet codes, so they are turned into characters in place before
      // the key is looked up again. The count n + 1 takes in the terminator, which stays 0.
      ASSERT_EQ(tts_kx_CDSHash_DecodeKey(&dct->hash, n + 1, codes.data()), 0);
      const std::u16string key(codes.begin(), codes.begin() + n);
      EXPECT_EQ(codes[n], 0);
      TAMR_U32 back = 0, found = 0;
      ASSERT_EQ(tts_kx_CDSHash_GetInputHash(&dct->hash, codes.data(), 0, &back, &found), 0);
      EXPECT_EQ(back, rank);
      EXPECT_EQ(found, n);
      keys.insert(key);
    }
    // A set drops repeats, so 400 members prove that no two ranks stand for the same key.
    EXPECT_EQ(keys.size(), entries.size());
  }
}

TEST_F(CdctTablesTest, KeysOutsideTheAlphabetAndPartialKeys) {
  // The keys use a, b, c and d, so these make up the alphabet. A partial lookup falls back to the
  // longest stored key that begins the input: abca has known letters throughout but still gives
  // the value of ab, with found 2.
  ASSERT_EQ(Open(kxtools::BuildCdctDictionary({{u"ab", "A"}, {u"abcd", "B\tC\tD"}, {u"b", "E"}}, {})), 0);
  struct Case {
    std::u16string key;
    bool partial;
    std::string want;
    TAMR_U32 found;
  } cases[] = {
      {u"abcd", false, "B\tC\tD", 4}, {u"ab", false, "A", 2},
      {u"abx", false, "-", 0},                                  // 'x' is outside the alphabet
      {u"abx", true, "A", 2},                                   // cut before 'x', "ab" is a key
      {u"abcdx", true, "B\tC\tD", 4}, {u"abc", false, "-", 0},  // every unit known, no such key
      {u"abc", true, "A", 2},                                   // the longest key prefix
      {u"abca", true, "A", 2},        {u"xab", true, "-", 0},   // the first unit is unknown
      {u"a", true, "-", 0},                                     // no key is a prefix
      {u"", false, "-", 0},           {u"", true, "-", 0},
  };
  for (const Case &c : cases) {
    TAMR_U32 fields = 0, found = 9;
    EXPECT_EQ(Lookup(c.key, c.partial, &fields, &found), c.want)
        << (int)c.key.size() << " partial " << c.partial;
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(fields, c.want == "-" ? 0u : c.want == "B\tC\tD" ? 3u : 1u);
  }
}

TEST_F(CdctTablesTest, SeventeenBitAddresses) {
  std::vector<CdctEntry> entries;
  for (char16_t c = u'a'; c < u'a' + 8; ++c)
    entries.push_back({std::u16string(1, c), std::string(1 + (c - u'a'), 'x')});
  kxtools::CdctDictOptions o;
  o.addressWidth = 17;
  const std::vector<CdctSection> sections = kxtools::BuildCdctDictionarySections(entries, o);
  const CdctBytes &edad = sections[4].data;
  ASSERT_EQ(sections[4].id, KX_CDCT_ID("EDAD"));
  ASSERT_EQ(edad.size(), (8 * 17 + 7) / 8u);
  // Key rank 3 ("d", value "xxxx") is bits 51..67.
  EBitMap map;
  tts_kx_EBitMap_Con2(&map, edad.data(), edad.size() * 8);
  // Rank 3 starts at 3 * 17 = 51, inside byte 6, and runs into byte 8. Reading it by hand checks
  // the table apart from GetOutputString.
  map.address = 51;
  const TAMR_U32 valueRank = tts_kx_EBitMap_GetNBits(&map, 17);
  ASSERT_EQ(OpenSections(sections), 0);
  EXPECT_EQ(tts_kx_EHashTableFSM_Unhash(dct->values, valueRank, nullptr), 4u);
  EXPECT_EQ(Lookup(u"d"), "xxxx");
  // Key rank 7 occupies bits 119 to 135, the last ones in the table.
  EXPECT_EQ(Lookup(u"h"), "xxxxxxxx");
}

// Builds the sections of a dictionary with three keys and three values and lets edit change them
// before they are written. The edits go by position: 1 is the alphabet, 2 the constants, 3 the
// value automaton, 4 the address table and 5 the character table.
std::vector<CdctSection> Patched(const std::function<void(std::vector<CdctSection> &)> &edit) {
  std::vector<CdctSection> s =
      kxtools::BuildCdctDictionarySections({{u"ab", "pq"}, {u"b", "r\ts"}, {u"ba", "q"}}, {});
  edit(s);
  return s;
}

// The constants have to be exactly 24 bytes, so one byte fewer or more is refused. A code of -1 in
// the table accepts whichever error a missing section gives.
TEST_F(CdctTablesTest, DamagedTablesAreRefusedAtLoad) {
  struct Case {
    const char *what;
    std::vector<CdctSection> sections;
    uint32_t type;
    int code;
  } cases[] = {
      {"wrong buffer type", Patched([](auto &) {}), 0x17271BC3, KX_OOC_DATA},
      {"constants of 23 bytes", Patched([](auto &s) { s[2].data.pop_back(); }), KX_CDCT_STREAM_TYPE,
       KX_OOC_ARGUMENT},
      {"constants of 25 bytes", Patched([](auto &s) { s[2].data.push_back(0); }), KX_CDCT_STREAM_TYPE,
       KX_OOC_ARGUMENT},
      {"address width 0", Patched([](auto &s) { s[2].data[0] = 0; }), KX_CDCT_STREAM_TYPE, KX_OOC_DATA},
      {"address width 32", Patched([](auto &s) { s[2].data[0] = 32; }), KX_CDCT_STREAM_TYPE, KX_OOC_DATA},
      {"alphabet of 3 bytes", Patched([](auto &s) { s[1].data.resize(3); }), KX_CDCT_STREAM_TYPE,
       KX_OOC_DATA},
      {"no value automaton", Patched([](auto &s) { s.erase(s.begin() + 3); }), KX_CDCT_STREAM_TYPE, -1},
  };
  for (const Case &c : cases) {
    const int code = OpenSections(c.sections, c.type);
    if (c.code < 0) {
      EXPECT_NE(code, 0) << c.what;
    } else {
      EXPECT_EQ(code, c.code) << c.what;
    }
    EXPECT_EQ(dct, nullptr);
  }
  // A later major version.
  stream = nullptr;
  CdctBytes bytes = kxtools::WriteCdctStream(KX_CDCT_STREAM_TYPE, Patched([](auto &) {}));
  kxtest::bbs::Put32(bytes, 4, 0x20000);
  // The header is resealed after the version is changed, so that the refusal is about the version
  // and not about a header that no longer matches its contents.
  kxtest::bbs::ResealHeader(bytes);
  EXPECT_EQ(Open(bytes), KX_OOC_VERSION);
}

// These tables load without an error, since the damage shows up when a rank or character is looked
// up.
TEST_F(CdctTablesTest, DamagedLookupDataGivesTheDataError) {
  struct Case {
    const char *what;
    std::vector<CdctSection> sections;
  } cases[] = {
      // Every value rank 3 or more, beyond the three values.
      {"value rank beyond the values", Patched([](auto &s) { s[4].data.assign(s[4].data.size(), 0xFF); })},
      // Address table shorter than the key ranks need (W = 2, three keys).
      {"address table too short", Patched([](auto &s) {
         // One byte holds 8 bits, less than a single 9-bit address.
         s[2].data[0] = 9;
         s[4].data.resize(1);
       })},
      {"character table too short", Patched([](auto &s) { s[5].data.resize(1); })},
      {"value buffer too small", Patched([](auto &s) { s[2].data[4] = 1; })},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(OpenSections(c.sections), 0) << c.what;
    std::string got[] = {Lookup(u"ab"), Lookup(u"b"), Lookup(u"ba")};
    // The damage need not hit every key, so one error among the three is enough. The loop below
    // adds that a key without an error gives one of the stored values and no other text.
    EXPECT_TRUE(got[0] == "error 4" || got[1] == "error 4" || got[2] == "error 4") << c.what;
    for (const std::string &g : got) EXPECT_TRUE(g == "error 4" || g == "pq" || g == "r\ts" || g == "q") << g;
  }
  // A key code that the alphabet lacks.
  ASSERT_EQ(OpenSections(Patched([](auto &) {})), 0);
  TAMR_U16 codes[] = {1, 77, 0};
  EXPECT_EQ(tts_kx_CDSHash_DecodeKey(&dct->hash, 3, codes), KX_OOC_DATA);
}

TEST_F(CdctTablesTest, SourceTextParses) {
  kxtools::CdctDictOptions o;
  // Lines that start with #! set options; other # lines and blank lines are skipped. The first tab
  // ends the key and later tabs stay in the value, so the clé line gives a UTF-16 key and a UTF-8
  // value of two fields.
  const auto entries =
      kxtools::ParseCdctSource("#!name fra\n#!type 4\n# comment\n\nclé\tkle\tklé\nb\tx\n", &o);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, u"cl\u00e9");
  EXPECT_EQ(entries[0].value, "kle\tkl\xc3\xa9");
  EXPECT_EQ(o.name, "fra");
  EXPECT_EQ(o.type, 4);
  // In turn: no tab, an empty key, an empty field in the middle, an empty field at the end, and a
  // key that is not UTF-8.
  for (const char *bad : {"key only\n", "\tvalue\n", "k\tv\t\tw\n", "k\tv\t\n", "\xff\tv\n"}) {
    EXPECT_THROW(kxtools::ParseCdctSource(bad, &o), std::runtime_error) << bad;
  }
}

TEST(CdctTablesFaults, ConstructionAndLookupSweep) {
  const CdctBytes bytes = kxtools::BuildCdctDictionary(RandomEntries(30, 4), {});
  // Same n and seed as for the dictionary, so entry 7 is a stored key and a lookup that succeeds
  // must give text.
  const std::u16string key = RandomEntries(30, 4)[7].key;
  const long runs = kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR {
    OOCAllocator a{};
    tts_kx_OOCAllocator_ConOnHeap(&a, h.Engine());
    kxtest::BbsMemStream s(bytes);
    int code = KX_OOC_OK;
    CDSBase *d = tts_kx_OOC_AllocInstance<CDSBase>(&a, &code);
    if (d == nullptr) return (TAMR_ERROR)code;
    code = tts_kx_CDSBase_Con(d, &a, kxtest::BbsMemStream::ReaderCallbacks(), s.Instance(), nullptr);
    if (code == KX_OOC_OK) {
      char *text = nullptr;
      TAMR_U32 length = 0, fields = 0, found = 0;
      code = tts_kx_CDSBase_GetOutputString(d, (const TAMR_U16 *)key.c_str(), 0, &text, &length, &fields,
                                            &found);
      if (code == KX_OOC_OK) {
        EXPECT_NE(text, nullptr);
      }
      tts_kx_OOCAllocator_Free(&a, text);
    }
    // A failed Con leaves the instance to its caller, so it is deleted on both paths.
    tts_kx_OOC_PlacementDeleteObject(&a, d);
    return (TAMR_ERROR)code;
  });
  EXPECT_GT(runs, 20);
}

}  // namespace
