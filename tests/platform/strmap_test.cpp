// Tests of the string map reader: exact and longest-prefix lookups in both
// directions over 8-bit and 16-bit maps, maps without reverse table,
// malformed map chunks and fault sweeps over the open.
#include "platform/strmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/riffwriter.h"
#include "tools/strmap_builder.h"

namespace {

using kxtest::TestHeap;
using kxtest::TestLog;
using kxtest::TestResource;
using kxtools::RiffWriter;
using kxtools::StringMapBuilder;

// A form holding "PHMP" with the map chunks and a "NEXT" chunk after them.
std::string MapFile(const StringMapBuilder &b, const std::function<void(std::string &)> &spoil = nullptr) {
  // The map chunks are nested inside "PHMP". The spoil callback runs on the finished bytes, so
  // sizes and counts already written stay as they are unless it changes them itself.
  RiffWriter w("RIFF", "TEST");
  w.Begin("PHMP");
  b.WriteTo(w);
  w.Chunk("NEXT", "n");
  w.End();
  std::string f = w.FinishString();
  if (spoil) spoil(f);
  return f;
}

// Reader over a memory copy of `file`, standing at the map's first chunk.
struct MapEnv {
  // The heap and the log come before the resource that uses them. Members are destroyed in reverse
  // order, so both outlive it.
  TestHeap heap;
  TestLog log{4};
  TestResource res{heap};
  // The reader is opened on this string's bytes, so the string must not be changed or moved while
  // the reader is open.
  std::string file;
  zmitriff_reader *riff = nullptr;
  stringmap_reader *map = nullptr;

  // Leaves the map unopened, so each test can check the result of Open itself, including the
  // failures.
  explicit MapEnv(std::string f) : file(std::move(f)) {
    EXPECT_EQ(res.Open(), 0u);
    EXPECT_EQ(res.OpenLog(&log), 0u);
    char type[5] = "TEST";
    EXPECT_EQ(tts_kx_zmitriff_reader_ObjOpenEx(res.Handle(), KX_RIFF_SOURCE_MEMORY, "maps", file.data(),
                                               (TAMR_U32)file.size(), type, 0, &riff),
              0u);
    TAMR_U32 size = 0;
    // After this the next chunk to be opened is the first one inside "PHMP", which is where the
    // map's open expects the reader to stand.
    EXPECT_EQ(tts_kx_zmitriff_reader_FindChunk(riff, "PHMP", KX_RIFF_FIND_FROM_FIRST, &size, nullptr), 0u);
  }
  TAMR_ERROR Open() { return tts_kx_stringmap_reader_ObjOpen(res.Handle(), "phonemes", riff, &map); }
  // Either pointer may be null: the map after a failed or skipped open, the reader after
  // CloseRiff. Both are closed here, before the members they depend on are destroyed.
  ~MapEnv() {
    if (map) {
      EXPECT_EQ(tts_kx_stringmap_reader_ObjClose(map), 0u);
    }
    if (riff) {
      EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(riff), 0u);
    }
  }
  // Clears the pointer so that the destructor does not close the reader a second time.
  void CloseRiff() {
    EXPECT_EQ(tts_kx_zmitriff_reader_ObjClose(riff), 0u);
    riff = nullptr;
  }
};

// Builds an 8-bit map from the pairs. With reverse set to false the file gets no "STMR" table and
// only forward lookups work.
StringMapBuilder Narrow(std::initializer_list<std::pair<const char *, const char *>> entries,
                        bool reverse = true) {
  StringMapBuilder b(false);
  for (const auto &e : entries) b.Add(std::string(e.first), std::string(e.second));
  b.SetReverse(reverse);
  return b;
}

TEST(StringMap, ExactLookupsBothWays) {
  // The pairs are not in key order, and one key consists of two bytes above 0x7f, so the lookups
  // must cope with both.
  MapEnv env(MapFile(Narrow({{"ka", "K A"}, {"a", "A"}, {"\xc3\xa9", "E1"}, {"b", "B"}, {"zz", "Z Z"}})));
  ASSERT_EQ(env.Open(), 0u);
  // The reader stands after the map and the map no longer needs it.
  char id[5];
  TAMR_U32 size = 0;
  // Getting "NEXT" here proves that Open went through all the map's chunks, the reverse table
  // included, and stopped there.
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(env.riff, id, &size, nullptr), 0u);
  EXPECT_STREQ(id, "NEXT");
  // All lookups below run with the reader closed, so the map must hold its own copy of the tables.
  env.CloseRiff();
  const char *out = nullptr;
  // Each text is looked up in both directions, and null means not found in that one. "k" and "kaa"
  // are shorter and longer than the key "ka", and "\xc3" is half of another key, so a partial
  // match must not count.
  struct Case {
    const char *in, *forward, *reverse;
  } cases[] = {{"a", "A", nullptr},       {"ka", "K A", nullptr},  {"\xc3\xa9", "E1", nullptr},
               {"zz", "Z Z", nullptr},    {"K A", nullptr, "ka"},  {"E1", nullptr, "\xc3\xa9"},
               {"", nullptr, nullptr},    {"k", nullptr, nullptr}, {"kaa", nullptr, nullptr},
               {"\xc3", nullptr, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    TAMR_ERROR rc = tts_kx_stringmap_reader_Map(env.map, c.in, &out);
    if (c.forward) {
      ASSERT_EQ(rc, 0u);
      EXPECT_STREQ(out, c.forward);
    } else {
      EXPECT_EQ(rc, KX_RIFF_ERR_NOT_FOUND);
      EXPECT_EQ(out, nullptr);
    }
    rc = tts_kx_stringmap_reader_ReverseMap(env.map, c.in, &out);
    if (c.reverse) {
      ASSERT_EQ(rc, 0u);
      EXPECT_STREQ(out, c.reverse);
    } else {
      EXPECT_EQ(rc, KX_RIFF_ERR_NOT_FOUND);
    }
  }
}

TEST(StringMap, LongestPrefixLookups) {
  // "a", "abc" and "abcde" are nested, but "ab" is no key, so a search has to step back over
  // lengths that do not exist. The values "a" and "ab" serve the reverse search.
  MapEnv env(MapFile(Narrow({{"a", "va"},
                             {"abc", "vabc"},
                             {"abd", "vabd"},
                             {"b", "vb"},
                             {"abcde", "vabcde"},
                             {"x", "a"},
                             {"y", "ab"}})));
  ASSERT_EQ(env.Open(), 0u);
  // The length is that of the key found, not of the text. "abcdz" agrees with "abcde" for four
  // characters but fails at the fifth, so the answer falls back to "abc" with length 3.
  struct Case {
    const char *text;
    TAMR_U16 length;
    const char *value;  // null: not found
  } cases[] = {
      {"abx", 1, "va"},        {"abcz", 3, "vabc"}, {"abdq", 3, "vabd"}, {"abcdz", 3, "vabc"},
      {"abcdef", 5, "vabcde"}, {"ab", 1, "va"},     {"a", 1, "va"},      {"b", 1, "vb"},
      {"bcd", 1, "vb"},        {"c", 0, nullptr},   {"", 0, nullptr},    {"A", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Length and output start with stale values, so the checks after a miss prove that the call
    // reset both.
    TAMR_U16 len = 99;
    const char *out = "x";
    TAMR_ERROR rc = tts_kx_stringmap_reader_MapToken(env.map, c.text, &len, &out);
    if (c.value == nullptr) {
      EXPECT_EQ(rc, KX_RIFF_ERR_NOT_FOUND);
      EXPECT_EQ(len, 0);
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(len, c.length);
    EXPECT_STREQ(out, c.value);
  }
  // The same search over the values.
  TAMR_U16 len = 0;
  const char *key = nullptr;
  // Both "a" and "ab" are values that start "abz". The longer one wins, and its key is "y".
  ASSERT_EQ(tts_kx_stringmap_reader_ReverseMapToken(env.map, "abz", &len, &key), 0u);
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(key, "y");
  ASSERT_EQ(tts_kx_stringmap_reader_ReverseMapToken(env.map, "vabcdefg", &len, &key), 0u);
  EXPECT_EQ(len, 6);
  EXPECT_STREQ(key, "abcde");
  EXPECT_EQ(tts_kx_stringmap_reader_ReverseMapToken(env.map, "q", &len, &key), KX_RIFF_ERR_NOT_FOUND);
}

// Many keys sharing starts: the token lookup agrees with a brute-force
// longest-prefix search for every text.
TEST(StringMap, LongestPrefixMatchesBruteForce) {
  // The keys overlap heavily, and none contains "d", so texts with that letter test both misses
  // and early ends.
  const std::vector<std::string> keys = {"a",   "aa", "aab", "ab",   "abab", "abb", "b",   "ba",
                                         "bab", "bb", "bba", "bbbb", "c",    "ca",  "cab", "cb"};
  StringMapBuilder b(false);
  for (const std::string &k : keys) b.Add(k, "=" + k);
  MapEnv env(MapFile(b));
  ASSERT_EQ(env.Open(), 0u);
  const std::string letters = "abcd";
  // Runs through all texts of one to four letters out of four: 4 + 16 + 64 + 256, 340 in all.
  for (int n = 1; n <= 4; ++n) {
    std::vector<int> digits(n, 0);
    for (;;) {
      std::string text;
      for (int d : digits) text += letters[d];
      std::string best;
      // Only a strictly longer key replaces the best one, so the order of the list does not
      // matter. A key longer than the text cannot match, because the comparison then sees just the
      // shorter text.
      for (const std::string &k : keys) {
        if (text.compare(0, k.size(), k) == 0 && k.size() > best.size()) best = k;
      }
      TAMR_U16 len = 0;
      const char *value = nullptr;
      TAMR_ERROR rc = tts_kx_stringmap_reader_MapToken(env.map, text.c_str(), &len, &value);
      if (best.empty()) {
        EXPECT_EQ(rc, KX_RIFF_ERR_NOT_FOUND) << text;
      } else {
        ASSERT_EQ(rc, 0u) << text;
        EXPECT_EQ(len, best.size()) << text;
        EXPECT_EQ(std::string(value), "=" + best) << text;
      }
      // Counts up like an odometer: the last digit is raised, and a digit that reaches 4 goes back
      // to 0 and carries to the left, so {0, 3} becomes {1, 0}. When the carry leaves the first
      // digit, i is -1 and all texts of this length are done.
      int i = n - 1;
      while (i >= 0 && ++digits[i] == (int)letters.size()) digits[i--] = 0;
      if (i < 0) break;
    }
  }
}

TEST(StringMap, WideMaps) {
  // True selects 16-bit strings. The first key is the start of the second, which the token lookup
  // below depends on.
  StringMapBuilder b(true);
  b.Add(u"\u0915", u"ka");
  b.Add(u"\u0915\u094d", u"k");
  b.Add(u"\u0916", u"kha");
  b.Add(u"a", u"\u00e4");
  MapEnv env(MapFile(b));
  ASSERT_EQ(env.Open(), 0u);
  const TAMR_U16 *out = nullptr;
  // The first helper only reinterprets the pointer, so the literal must outlive its use; the
  // second copies up to the terminator.
  auto w = [](const char16_t *s) { return reinterpret_cast<const TAMR_U16 *>(s); };
  auto str = [](const TAMR_U16 *s) { return std::u16string(reinterpret_cast<const char16_t *>(s)); };
  ASSERT_EQ(tts_kx_stringmap_reader_WMap(env.map, w(u"\u0916"), &out), 0u);
  EXPECT_EQ(str(out), u"kha");
  ASSERT_EQ(tts_kx_stringmap_reader_WReverseMap(env.map, w(u"\u00e4"), &out), 0u);
  EXPECT_EQ(str(out), u"a");
  EXPECT_EQ(tts_kx_stringmap_reader_WMap(env.map, w(u"\u0917"), &out), KX_RIFF_ERR_NOT_FOUND);
  TAMR_U16 len = 0;
  // The text has three units and the longest key in it two. The length counts 16-bit units, not
  // bytes, so it is 2.
  ASSERT_EQ(tts_kx_stringmap_reader_WMapToken(env.map, w(u"\u0915\u094d\u0937"), &len, &out), 0u);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(str(out), u"k");
  // Both "k" and "kha" are values that start this text, and the longer one wins with length 3.
  ASSERT_EQ(tts_kx_stringmap_reader_WReverseMapToken(env.map, w(u"khaz"), &len, &out), 0u);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(str(out), u"\u0916");
  // The 8-bit operations do not apply to a 16-bit map.
  const char *narrow = nullptr;
  TAMR_U32 size = 0;
  const void *raw = nullptr;
  // "a" is a key of this map, so the refusal comes from the character width and not from a failed
  // search.
  EXPECT_EQ(tts_kx_stringmap_reader_Map(env.map, "a", &narrow), KX_RIFF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_stringmap_reader_ReverseMap(env.map, "a", &narrow), KX_RIFF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_stringmap_reader_MapToken(env.map, "a", &len, &narrow), KX_RIFF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_stringmap_reader_ReverseMapToken(env.map, "a", &len, &narrow), KX_RIFF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_stringmap_reader_MapGetRawData(env.map, &size, &raw), KX_RIFF_ERR_NOT_SUPPORTED);
}

TEST(StringMap, WithoutReverseTable) {
  MapEnv env(MapFile(Narrow({{"a", "1"}, {"b", "2"}}, false)));
  ASSERT_EQ(env.Open(), 0u);
  const char *out = nullptr;
  TAMR_U16 len = 0;
  // "1" is a value in the map, yet the answer is "not supported" rather than "not found": without
  // the table there is nothing to search.
  EXPECT_EQ(tts_kx_stringmap_reader_ReverseMap(env.map, "1", &out), KX_RIFF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_stringmap_reader_ReverseMapToken(env.map, "1", &len, &out), KX_RIFF_ERR_NOT_SUPPORTED);
  ASSERT_EQ(tts_kx_stringmap_reader_Map(env.map, "b", &out), 0u);
  EXPECT_STREQ(out, "2");
  // "STMF" was the last map chunk: the reader stands at "NEXT".
  char id[5];
  TAMR_U32 size = 0;
  ASSERT_EQ(tts_kx_zmitriff_reader_OpenChunk(env.riff, id, &size, nullptr), 0u);
  EXPECT_STREQ(id, "NEXT");
  // The 16-bit operations do not apply to an 8-bit map.
  const TAMR_U16 key[] = {'a', 0};
  const TAMR_U16 *wout = nullptr;
  EXPECT_EQ(tts_kx_stringmap_reader_WMap(env.map, key, &wout), KX_RIFF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(tts_kx_stringmap_reader_WMapToken(env.map, key, &len, &wout), KX_RIFF_ERR_NOT_SUPPORTED);
}

TEST(StringMap, RawForwardTable) {
  // Added with "b" first, yet the raw table below starts with "a", because its entries are in key
  // order.
  StringMapBuilder b = Narrow({{"b", "22"}, {"a", "1"}});
  MapEnv env(MapFile(b));
  ASSERT_EQ(env.Open(), 0u);
  TAMR_U32 size = 0;
  const void *raw = nullptr;
  ASSERT_EQ(tts_kx_stringmap_reader_MapGetRawData(env.map, &size, &raw), 0u);
  // Each column is as wide as its longest string plus a terminator: 2 bytes for the keys and 3 for
  // the values. Two entries take 10 bytes.
  ASSERT_EQ(size, (2u + 3u) * 2u);
  // The shorter value "1" is filled up with zeros to 3 bytes. The literal is split after "\0"
  // because a digit right behind it would be read as part of the escape. The length is passed
  // since the data contains zeros.
  EXPECT_EQ(std::string(static_cast<const char *>(raw), size), std::string("a\0"
                                                                           "1\0\0"
                                                                           "b\0"
                                                                           "22\0",
                                                                           10));
}

TEST(StringMap, NullArgumentsClearOutputs) {
  MapEnv env(MapFile(Narrow({{"a", "1"}})));
  ASSERT_EQ(env.Open(), 0u);
  const char *out = "x";
  TAMR_U16 len = 5;
  // Even with a null map the output is cleared before the call returns its error.
  EXPECT_EQ(tts_kx_stringmap_reader_Map(nullptr, "a", &out), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(tts_kx_stringmap_reader_Map(env.map, nullptr, &out), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_stringmap_reader_Map(env.map, "a", nullptr), KX_RIFF_ERR_INVALID_ARG);
  // Set again, because the calls above have left it null.
  out = "x";
  EXPECT_EQ(tts_kx_stringmap_reader_MapToken(env.map, "a", nullptr, &out), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(tts_kx_stringmap_reader_MapToken(env.map, nullptr, &len, &out), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(tts_kx_stringmap_reader_WReverseMapToken(nullptr, nullptr, &len, nullptr),
            KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_stringmap_reader_MapGetRawData(env.map, nullptr, nullptr), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_stringmap_reader_ObjClose(nullptr), KX_RIFF_ERR_INVALID_ARG);
  // A junk value, so that finding null afterwards proves the refused open cleared it.
  stringmap_reader *m = reinterpret_cast<stringmap_reader *>(1);
  EXPECT_EQ(tts_kx_stringmap_reader_ObjOpen(env.res.Handle(), nullptr, env.riff, &m),
            KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(tts_kx_stringmap_reader_ObjOpen(env.res.Handle(), "x", nullptr, &m), KX_RIFF_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_stringmap_reader_ObjOpen(env.res.Handle(), "x", env.riff, nullptr),
            KX_RIFF_ERR_INVALID_ARG);
}

// Offset of the first byte of chunk `id` in `file` (its header).
size_t ChunkAt(const std::string &file, const char *id) { return file.find(id); }

// These overwrite bytes in place, in the byte order of the machine. RIFF numbers are
// little-endian, so the edits are right on a little-endian host. The position must lie inside the
// string.
void PutU16(std::string &f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); }
void PutU32(std::string &f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); }

TEST(StringMap, MalformedMapsAreRefused) {
  const StringMapBuilder narrow = Narrow({{"ab", "1"}, {"c", "22"}});  // widths 3 and 3
  StringMapBuilder wide(true);
  wide.Add(u"ab", u"1");
  // Offsets count from the chunk id: the size is at +4 and the data at +8. In "STMC" the data
  // starts with the character width, followed by the key width at 2 and the reverse count at 8.
  // The narrow map has two entries of 3 + 3 bytes, so a table of 11 is one short of 12. Byte 2
  // ends the key "ab", and byte 9 starts the value "22".
  struct Case {
    const char *what;
    std::string file;
    TAMR_U32 message;
    const char *chunk;
  } cases[] = {
      {"forward table one byte short",
       MapFile(narrow, [](std::string &f) { PutU32(f, ChunkAt(f, "STMF") + 4, 11); }), 28002, "STMF"},
      {"reverse table one byte short",
       MapFile(narrow, [](std::string &f) { PutU32(f, ChunkAt(f, "STMR") + 4, 11); }), 28002, "STMR"},
      {"header of 9 bytes", MapFile(narrow, [](std::string &f) { PutU32(f, ChunkAt(f, "STMC") + 4, 9); }),
       28002, "STMC"},
      {"header in the wrong chunk", MapFile(narrow, [](std::string &f) { f[ChunkAt(f, "STMC") + 3] = 'X'; }),
       28001, "STMC"},
      {"forward table in the wrong chunk",
       MapFile(narrow, [](std::string &f) { f[ChunkAt(f, "STMF") + 3] = 'R'; }), 28001, "STMF"},
      {"reverse count without reverse table",
       MapFile(Narrow({{"a", "1"}}, false), [](std::string &f) { PutU16(f, ChunkAt(f, "STMC") + 8 + 8, 1); }),
       28001, "STMR"},
      {"unknown character width",
       MapFile(narrow, [](std::string &f) { PutU16(f, ChunkAt(f, "STMC") + 8, 2); }), 28002, "STMC"},
      {"key without terminator", MapFile(narrow, [](std::string &f) { f[ChunkAt(f, "STMF") + 8 + 2] = 'x'; }),
       28002, "STMF"},
      {"value without terminator",
       MapFile(narrow, [](std::string &f) { f.replace(ChunkAt(f, "STMF") + 8 + 9, 3, "222"); }), 28002,
       "STMF"},
      {"zero key width", MapFile(narrow, [](std::string &f) { PutU16(f, ChunkAt(f, "STMC") + 8 + 2, 0); }),
       28002, "STMF"},
      // Widths count 16-bit units: 3 + 2 units of one entry take 10 bytes.
      {"16-bit table sized in characters",
       MapFile(wide, [](std::string &f) { PutU32(f, ChunkAt(f, "STMF") + 4, 9); }), 28002, "STMF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MapEnv env(c.file);
    // Each kind of damage gives the same code; only the logged message tells them apart. In these
    // rows 28001 goes with a chunk that is not the expected one and 28002 with contents that do
    // not fit.
    EXPECT_EQ(env.Open(), KX_RIFF_ERR_DATA);
    EXPECT_EQ(env.map, nullptr);
    const TestLog::Public *p = env.log.FindPublic(c.message);
    ASSERT_NE(p, nullptr);
    // The message carries the name passed to the map's open, not "maps", the name of the RIFF
    // reader.
    EXPECT_EQ(p->Value("file"), "phonemes");
    // This is the chunk that was expected: the row that renames "STMC" still reports "STMC". The
    // zero key width sits in "STMC" but is reported for "STMF", the table it describes.
    EXPECT_EQ(p->Value("chunk"), c.chunk);
  }
  // A map whose first chunk is missing altogether passes the reader's code on.
  RiffWriter w("RIFF", "TEST");
  // "PHMP" exists but is empty, so the environment can still find it, and only the map's own open
  // fails.
  w.Chunk("PHMP", "");
  MapEnv env(w.FinishString());
  EXPECT_EQ(env.Open(), KX_RIFF_ERR_NOT_FOUND);
}

TEST(StringMap, FaultSweepOverOpen) {
  StringMapBuilder b = Narrow({{"a", "1"}, {"ab", "2"}, {"b", "3"}});
  const std::string file = MapFile(b);
  // One run of open, lookup and close, from memory when files is null and otherwise through the
  // test streams. It returns the first error it meets, so that the sweep sees it.
  auto body = [&](TestHeap &heap, kxtest::TestDataStreams *files) -> TAMR_ERROR {
    // Declared before the resource so that it is destroyed after it, since the resource's record
    // points to it.
    std::unique_ptr<kxtest::TestDataClass> dc;
    if (files) {
      dc = std::make_unique<kxtest::TestDataClass>(heap, *files);
      if (dc->rc() != 0) return dc->rc();
    }
    TestResource res(heap);
    TAMR_ERROR rc = res.Open();
    if (rc != 0) return rc;
    // This is the only link between the resource and the test streams, so it must be made before
    // the reader is opened.
    if (dc) res.Record()->pDataClass = dc->Get();
    char type[5] = "TEST";
    zmitriff_reader *r = nullptr;
    rc = files ? tts_kx_zmitriff_reader_ObjOpen(res.Handle(), KX_RIFF_SOURCE_FILE, "f", type, 0, &r)
               : tts_kx_zmitriff_reader_ObjOpenEx(res.Handle(), KX_RIFF_SOURCE_MEMORY, "f", file.data(),
                                                  (TAMR_U32)file.size(), type, 0, &r);
    if (rc != 0) return rc;
    TAMR_U32 size = 0;
    stringmap_reader *m = nullptr;
    rc = tts_kx_zmitriff_reader_FindChunk(r, "PHMP", KX_RIFF_FIND_FROM_FIRST, &size, nullptr);
    if (rc == 0) rc = tts_kx_stringmap_reader_ObjOpen(res.Handle(), "m", r, &m);
    // The reader is closed whether or not the map opened, and an earlier error takes precedence
    // over one from this close.
    TAMR_ERROR closed = tts_kx_zmitriff_reader_ObjClose(r);
    if (rc == 0) rc = closed;
    // Tests the pointer and not rc: closing the reader can fail after the map has opened, and the
    // map must still be closed then.
    if (m) {
      const char *v = nullptr;
      EXPECT_EQ(tts_kx_stringmap_reader_Map(m, "ab", &v), 0u);
      if (v) {
        EXPECT_STREQ(v, "2");
      }
      TAMR_ERROR e = tts_kx_stringmap_reader_ObjClose(m);
      if (rc == 0) rc = e;
    }
    return rc;
  };
  // Three sweeps share the body: heap faults reading from memory, heap faults reading through
  // streams, and stream faults.
  kxtest::FaultSweep([&](TestHeap &heap) { return body(heap, nullptr); });
  kxtest::FaultSweep([&](TestHeap &heap) {
    // Built anew for each run, so no stream state carries over from a failed one.
    kxtest::TestDataStreams files;
    files.Add("f", file);
    return body(heap, &files);
  });
  kxtest::TestDataStreams files;
  files.Add("f", file);
  kxtest::StreamFaultSweep(files, [&](TestHeap &heap, kxtest::TestDataStreams &s) { return body(heap, &s); });
}

}  // namespace
