// Lexica: the builder's files read back through the loader and the walker,
// and the files the loader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/morphosyntax/kblex.h"
#include "mosynt_fixture.h"
#include "tools/mosynt_lex_builder.h"

namespace {

using kxtools::LexFileEntry;
using kxtools::LexItem;
using mstest::Env;

// One entry as plain text, so that whole result lists can be compared in one expectation. The
// constituents are a string because the walker writes them into a buffer as a list.
struct Found {
  std::string value, key, cons;
  TAMR_S32 cost;
  bool operator==(const Found &o) const {
    return value == o.value && key == o.key && cons == o.cons && cost == o.cost;
  }
};
// gtest picks this operator up to print the entries when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Found &f) {
  return os << "{" << f.value << " " << f.key << " " << f.cons << " " << f.cost << "}";
}

// Every entry under `key`, in walker order.
std::vector<Found> Lookup(const KbLex *lex, const std::string &key) {
  KbLexCursor cursor;
  tts_kx_mosyntkblex_StartLookup(lex, &cursor);
  uint8_t found = 1;
  // Reading the key as unsigned char keeps a byte such as 0xE9 at 233, where a signed char would
  // make it negative.
  for (unsigned char c : key) {
    tts_kx_mosyntkblex_LookupChar(c, &cursor, &found);
    if (!found) return {};
  }
  std::vector<Found> out;
  KbLexEntryHandle entry;
  tts_kx_mosyntkblex_GetFirstEntry(&cursor, &found, &entry);
  // The cap of 100 ends a walk that would otherwise circle for ever; the lexica built here have
  // far fewer entries under one key.
  while (found && out.size() < 100) {
    Found f;
    char buffer[64];
    tts_kx_mosyntkblex_GetEntryPhon(nullptr, &entry, buffer, sizeof buffer);
    f.value = buffer;
    tts_kx_mosyntkblex_GetEntryGraph(nullptr, &entry, buffer, sizeof buffer);
    f.key = buffer;
    tts_kx_mosyntkblex_GetEntryCostAndConsList(nullptr, &entry, &f.cost, buffer, sizeof buffer);
    f.cons = buffer;
    out.push_back(f);
    tts_kx_mosyntkblex_GetNextEntry(&found, &entry);
  }
  // After the last entry the walker must also have made the handle invalid, not just cleared the
  // flag.
  EXPECT_FALSE(tts_kx_mosyntkblex_IsValidEntry(&entry));
  tts_kx_mosyntkblex_FinishEntrySearch();
  return out;
}

// Loads one file for the length of a scope. The load's result is kept in rc and not checked here,
// because several tests expect a refusal. The destructor then unloads a null lexicon, which must
// also return 0.
struct Lexicon {
  explicit Lexicon(const std::string &file, unsigned kind = 1) {
    EXPECT_EQ(t.Open(), 0u);
    // The file is stored under the name of the kind asked for, whatever kind it was built as; the
    // test of mismatched kinds depends on this.
    t.env.files.Add(kxtest::MosyntLexName(kind), file);
    rc = tts_kx_kblex_loadLex(t.env.Handle(), kind, &lex);
  }
  ~Lexicon() { EXPECT_EQ(tts_kx_kblex_FinishLex(t.env.Handle(), &lex), 0u); }
  Env t;
  KbLex *lex = nullptr;
  TAMR_ERROR rc = 0;
};

TEST(MosyntLexicon, KeysPrefixesAndEntriesInFileOrder) {
  // Enough keys for links of two varint bytes and labels of three.
  std::vector<LexItem> items = {
      {"", 5, 1, "root"},         {"abc", 1, 1, "first"}, {"abc", 2, 0, "second"}, {"abcdefgh", 3, 7, "long"},
      {"ab\xE9", 4, 1, "accent"}, {"abz", 6, 300, "z"},   {"b", 7, 1, "b"},
  };
  // Sixty values of ten bytes add over 600 bytes, well past 127, the most that one varint byte
  // with seven data bits can hold.
  for (int i = 0; i < 60; ++i) items.push_back({"k" + std::to_string(i), 1, 1, std::string(10, 'v')});
  Lexicon l(kxtools::BuildLexFile(1, items));
  ASSERT_EQ(l.rc, 0u);
  ASSERT_NE(l.lex, nullptr);
  struct Case {
    std::string key;
    std::vector<Found> found;
  };
  // The field order changes between input and result: the item {"abz", 6, 300, "z"} has key,
  // constituent, cost and value, and is expected back as value "z", key "abz", constituents "6"
  // and cost 300.
  const Case cases[] = {
      {"", {{"root", "", "5", 1}}},
      // Two entries in file order; a stored cost of 0 reads as 1.
      {"abc", {{"first", "abc", "1", 1}, {"second", "abc", "2", 1}}},
      {"abcdefgh", {{"long", "abcdefgh", "3", 7}}},
      {"ab\xE9", {{"accent", "ab\xE9", "4", 1}}},  // a byte above 127 sorts after "z"
      {"abz", {{"z", "abz", "6", 300}}},
      {"ab", {}},         // ends inside a label: a prefix without entries
      {"abcd", {}},       // a prefix of "abcdefgh"
      {"abcx", {}},
      {"c", {}},
      {"k59", {{std::string(10, 'v'), "k59", "1", 1}}},
  };
  for (const Case &c : cases) EXPECT_EQ(Lookup(l.lex, c.key), c.found) << c.key;
  // Cut at the front when the key does not fit.
  KbLexCursor cursor;
  // From here the kblexXX calls are used directly, not the mosyntkblex ones that Lookup goes
  // through.
  tts_kx_kblexXX_StartLookup(l.lex, &cursor);
  uint8_t found = 0;
  for (char ch : std::string("abcdefgh")) tts_kx_kblexXX_LookupChar((uint8_t)ch, &cursor, &found);
  KbLexEntryHandle entry, same;
  tts_kx_kblexXX_GetFirstEntry(&cursor, &found, &entry);
  tts_kx_kblexXX_GetFirstEntry(&cursor, &found, &same);
  EXPECT_TRUE(tts_kx_kblexXX_IdenticalEntries(&entry, &same));
  char key[4];
  // Four bytes hold three characters and the closing zero. The key "abcdefgh" keeps its end,
  // "fgh", whereas the value "long" below keeps its start, "lon".
  tts_kx_kblexXX_GetEntryGraph(&entry, key, sizeof key);
  EXPECT_STREQ(key, "fgh");
  tts_kx_kblexXX_GetEntryPhon(&entry, key, sizeof key);
  EXPECT_STREQ(key, "lon");
  tts_kx_kblexXX_GetNilEntry(&entry);
  // Starting from 9 shows that the 0 expected for the nil entry was really written by the call.
  TAMR_S32 cost = 9;
  tts_kx_kblexXX_GetEntryCost(&entry, &cost);
  EXPECT_EQ(cost, 0);
  // The second handle still stands on the entry of "abcdefgh", so it must now differ from the nil
  // one.
  EXPECT_FALSE(tts_kx_kblexXX_IdenticalEntries(&entry, &same));
  // The nil lexicon finds nothing.
  EXPECT_TRUE(Lookup(tts_kx_kblexXX_NilLexicon(), "abc").empty());
}

TEST(MosyntLexicon, EveryKindUnderItsOwnNameAndChunk) {
  // Value and constituent are different for each kind, so a mix-up would show. The modulo further
  // down gives each kind its neighbour's file and wraps kind 7 round to kind 0.
  for (unsigned kind = 0; kind < 8; ++kind) {
    const std::string value = "kind" + std::to_string(kind);
    Lexicon l(kxtools::BuildLexFile(kind, {{"key", kind + 1, 2, value}}), kind);
    ASSERT_EQ(l.rc, 0u) << kind;
    EXPECT_EQ(Lookup(l.lex, "key"), (std::vector<Found>{{value, "key", std::to_string(kind + 1), 2}})) << kind;
    // The builder's side and the loader hold names and chunk ids separately; these two checks keep
    // them in step.
    EXPECT_EQ(kxtest::MosyntLexName(kind), std::string("mosynt_") + tts_kx_kblex_BaseName(kind) + "_enu");
    EXPECT_EQ(kxtools::LexChunkId(kind), tts_kx_kblex_ChunkId(kind));
    // A file of another kind under this kind's name: its form type differs.
    Lexicon wrong(kxtools::BuildLexFile((kind + 1) % 8, {{"key", 1, 1, value}}), kind);
    EXPECT_NE(wrong.rc, 0u) << kind;
    EXPECT_EQ(wrong.lex, nullptr);
  }
}

TEST(MosyntLexicon, WithoutBackLinksKeysAreUnknown) {
  Lexicon l(kxtools::BuildLexFile(2, {{"ab", 1, 1, "x"}, {"ac", 1, 1, "y"}}, false), 2);
  ASSERT_EQ(l.rc, 0u);
  EXPECT_EQ(Lookup(l.lex, "ac"), (std::vector<Found>{{"y", "???", "1", 1}}));
}

TEST(MosyntLexicon, FilesTheLoaderRefusesOrFindsAbsent) {
  // All variants share this one valid tree and change a single field each, so a refusal can only
  // come from that field.
  const std::string tree = kxtools::BuildLexTree({{"a", 1, 1, "x"}});
  const LexFileEntry good{tree};
  LexFileEntry badMark{tree};
  badMark.endMark = 1234567891;
  LexFileEntry uncompressed{tree};
  uncompressed.compressed = 0;
  LexFileEntry tooLong{tree};
  tooLong.sizeOverride = 4000;
  struct Case {
    const char *what;
    std::string file;
    TAMR_ERROR rc;
    bool present;
  };
  // A null lexicon comes with two different results: 0x8d602000 for a damaged file, but 0 when the
  // first chunk has another name. One bad entry refuses the whole file even after a good one,
  // while a file without entries still loads as a lexicon.
  const Case cases[] = {
      {"two entries", kxtools::BuildLexFile(1, {good, good}), 0, true},
      {"second end mark wrong", kxtools::BuildLexFile(1, {good, badMark}), 0x8d602000, false},
      {"kind field differs", kxtools::BuildLexFile(1, {good}, "", 2), 0x8d602000, false},
      {"another first chunk", kxtools::BuildLexFile(1, {good}, "XXXX"), 0, false},
      {"uncompressed entry", kxtools::BuildLexFile(1, {uncompressed}), 0x8d602000, false},
      {"size past the chunk", kxtools::BuildLexFile(1, {tooLong}), 0x8d602000, false},
      {"no entries", kxtools::BuildLexFile(1, std::vector<LexFileEntry>{}), 0, true},
  };
  for (const Case &c : cases) {
    Lexicon l(c.file);
    EXPECT_EQ(l.rc, c.rc) << c.what;
    EXPECT_EQ(l.lex != nullptr, c.present) << c.what;
  }
  // A kind above 7, a missing file, a null handle.
  Env t;
  // No lexicon file is added to this environment, so the loads below meet a missing file.
  ASSERT_EQ(t.Open(), 0u);
  KbLex *lex = nullptr;
  EXPECT_EQ(tts_kx_kblex_loadLex(t.env.Handle(), 8, &lex), 0x8d602000u);
  EXPECT_NE(tts_kx_kblex_loadLex(t.env.Handle(), 1, &lex), 0u);
  EXPECT_EQ(lex, nullptr);
  // A missing full-form lexicon is no failure for InitLex; others are.
  EXPECT_EQ(tts_kx_kblex_InitLex(t.env.Handle(), nullptr, KX_HSAFE{}, nullptr, 0, &lex), 0u);
  EXPECT_EQ(lex, nullptr);
  EXPECT_NE(tts_kx_kblex_InitLex(t.env.Handle(), nullptr, KX_HSAFE{}, nullptr, 1, &lex), 0u);
  // A null address is an error, but the address of a null lexicon is accepted. The Lexicon
  // destructor relies on the second after a failed load.
  EXPECT_EQ(tts_kx_kblex_FinishLex(t.env.Handle(), nullptr), 0x8d602007u);
  EXPECT_EQ(tts_kx_kblex_FinishLex(t.env.Handle(), &lex), 0u);
}

TEST(MosyntLexicon, LoadFailsCleanlyWhenMemoryRunsOut) {
  const std::string file = kxtools::BuildLexFile(1, {{"a", 1, 1, "x"}, {"b", 1, 1, "y"}});
  // Each pass takes a fresh environment and moves the failing allocation one further. If a load
  // needed five allocations, passes 1 to 5 would fail and the sixth would succeed and end the
  // loop.
  for (int n = 1;; ++n) {
    Env t;
    ASSERT_EQ(t.Open(), 0u);
    t.env.files.Add(kxtest::MosyntLexName(1), file);
    KbLex *lex = nullptr;
    t.heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_kblex_loadLex(t.env.Handle(), 1, &lex);
    // Failures are switched off again before the lookup and the clean-up.
    t.heap.FailAt(0);
    if (e == 0) {
      EXPECT_EQ(Lookup(lex, "b").size(), 1u);
      tts_kx_kblex_FinishLex(t.env.Handle(), &lex);
      break;
    }
    EXPECT_EQ(lex, nullptr);
    // Stops the loop if the load keeps failing for a reason other than memory.
    ASSERT_LT(n, 100);
  }
}

// Trees whose links and labels lead past the data, or whose back links do
// not climb: lookups find nothing or stop, and never read outside the data.
TEST(MosyntLexicon, MalformedTreesNeverReadOutOfBounds) {
  struct Case {
    const char *what;
    std::string tree;
    bool backLinks;
    std::string key;
  };
  // The lengths are spelled out because the trees contain zero bytes, at which a plain literal
  // would end. Some literals are split before "a" since a hex escape takes in every hex digit that
  // follows: "\x03a" would be the single byte 0x3A.
  const Case cases[] = {
      {"child link past the data", std::string("\0\x08\x7f", 3), false, "a"},
      {"label past the data", std::string("\0\x08\x00\x03" "a", 5), false, "a"},
      {"sibling past the data", std::string("\0\x08\x00\x05" "a\x7f", 6), false, "b"},
      {"unterminated value", std::string("\0\x10\x01xy", 5), false, ""},
      {"back link of 0", std::string("\0\x08\x01\x00\x11" "a\x00\x01v\x00\x00", 11), true, "a"},
      {"back link past the start", std::string("\0\x08\x01\x00\x11" "a\x09\x01v\x00\x00", 11), true, "a"},
      {"endless varint", std::string("\0\x08\xff\xff\xff\xff\xff\xff", 8), false, "a"},
  };
  for (const Case &c : cases) {
    // The flag must agree with the bytes of the tree, as it tells whether back links are stored in
    // them.
    LexFileEntry e{c.tree};
    e.backLinks = c.backLinks ? 1 : 0;
    Lexicon l(kxtools::BuildLexFile(1, std::vector<LexFileEntry>{e}));
    // The load itself has to succeed: damage inside a tree is not noticed there, so the walker
    // alone must cope with it.
    ASSERT_EQ(l.rc, 0u) << c.what;
    const auto found = Lookup(l.lex, c.key);
    EXPECT_LE(found.size(), 1u) << c.what;
    for (const Found &f : found) EXPECT_TRUE(f.key == "a" || f.key == "???") << c.what << " " << f.key;
  }
}

}  // namespace
