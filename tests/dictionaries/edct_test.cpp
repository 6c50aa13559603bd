// The edct store and its archive: golden bytes of the writer, both readers,
// scrambling, sub-dictionary choice, counts, filters, iterators, the
// checks a view makes at open, and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "binblock_builder.h"
#include "edct_fixture.h"

using edcttest::Bytes;
using edcttest::EdctTest;
using edcttest::Get32;
using edcttest::Put32;

namespace {

// Store A: "k" with two orthographic items of 3 and 5 bytes; store B adds
// phonetic keys under a language, and one key held by both.
void FillTwoSubs(EdctTest &t, EdctDct *d) {
  // The tests lean on what these five entries give: two sub-dictionaries, one of kind 2 without a
  // language and one of kind 0 under "eng", with three distinct words and five entries in all. The
  // order matters too, since a lookup of "k" is expected to return "abc", "defgh", "k eI". A
  // failed ASSERT here leaves only this helper, so the calling test runs on with a partly filled
  // store.
  ASSERT_EQ(t.Add(d, "k", t.Entry(2, 2, "abc")), 0);
  ASSERT_EQ(t.Add(d, "k", t.Entry(2, 2, "defgh")), 0);
  ASSERT_EQ(t.Add(d, "apple", t.Entry(0, 0, "'a p l", "eng", "studio", "5.0")), 0);
  ASSERT_EQ(t.Add(d, "pear", t.Entry(0, 0, "p E r", "eng", "studio", "5.0")), 0);
  ASSERT_EQ(t.Add(d, "k", t.Entry(0, 0, "k eI", "eng", "studio", "5.0")), 0);
}

}  // namespace

// The 28 bytes are six 32-bit words (type 6, total length 28, a reserved zero, words, entries,
// sub-dictionaries), then two NULs for the empty info strings and two 0xAA bytes that pad to a
// multiple of 4.
TEST_F(EdctTest, EmptyArchiveIs28Bytes) {
  EdctDct *d = NewRW();
  const Bytes b = Archive(d);
  const Bytes golden = {6, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xAA};
  EXPECT_EQ(b, golden);
  for (TAMR_U32 readOnly : {0u, 1u}) {
    // Opening takes a writable buffer, so each reader gets its own copy. It has to outlive the
    // store opened on it, which is why the store is closed inside the loop instead of being handed
    // to Keep.
    Bytes copy = b;
    EdctDct *r = nullptr;
    ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, copy.data(), (TAMR_U32)copy.size(), readOnly, &r), 0);
    EXPECT_EQ(Counts(r), std::make_pair(0u, 0u));
    EdctDctInfo info{};
    ASSERT_EQ(tts_kx_edct_DctGetInfo(r, &info), 0);
    EXPECT_EQ(info.info1, nullptr);
    EXPECT_EQ(info.info2, nullptr);
    tts_kx_edct_DctFreeInfo(r, &info);
    EntryDataSpec *specs = nullptr;
    // Starts at a value the call cannot return here, so the zero below proves that the count was
    // written.
    TAMR_U32 n = 7;
    ASSERT_EQ(tts_kx_edct_DctGetAllEntryDataSpec(r, &specs, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(specs, nullptr);
    tts_kx_edct_DctClose(r);
  }
}

// Two items under one key force the form with length fields. The parts add up as 28 header + 4
// sub-dictionary offset + 48 sub-dictionary header + 8 key offsets + 4 padded key + 8 data offsets
// + 16 data = 116.
TEST_F(EdctTest, KeyWithTwoItemsGolden) {
  EdctDct *d = NewRW();
  ASSERT_EQ(Add(d, "k", Entry(2, 2, "abc")), 0);
  ASSERT_EQ(Add(d, "k", Entry(2, 2, "defgh")), 0);
  const Bytes b = Archive(d);
  ASSERT_EQ(b.size(), 116u);
  // Header, empty info strings, one sub-dictionary offset (0) at 28.
  EXPECT_EQ(Get32(b, 4), 116u);
  EXPECT_EQ(Get32(b, 12), 1u);  // words
  EXPECT_EQ(Get32(b, 16), 2u);  // entries
  EXPECT_EQ(Get32(b, 20), 1u);
  EXPECT_EQ(Get32(b, 28), 0u);
  // Sub-dictionary header at 32.
  const uint32_t sub[12] = {84, 0, 2, 2, 0xFFFFFFFF, 0, 0, 0, 1, 2, 2, 16};
  // Field 0 is the block length, 116 - 32 = 84. Fields 2 and 3 are kind and format, 8 and 9 the
  // key and entry counts. Field 10 is the length of the key area without its padding (2 for "k"
  // and its NUL) and field 11 that of the data area (16).
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Get32(b, 32 + 4 * i), sub[i]) << "field " << i;
  // The offset tables hold one more element than there are keys: the extra one is the end of the
  // last key, here 2, so a key's length is the difference of two neighbours.
  EXPECT_EQ(Get32(b, 80), 0u);  // key offsets
  EXPECT_EQ(Get32(b, 84), 2u);
  EXPECT_EQ(std::string(b.begin() + 88, b.begin() + 90), std::string("k\0", 2));
  // The sign marks a key with several items, and the magnitude is where they start in the data
  // area. Offsets start at 1, not 0, because zero has no sign to carry the mark; that is why the
  // area opens with a filler byte.
  EXPECT_EQ((int32_t)Get32(b, 92), -1);  // data offsets
  EXPECT_EQ(Get32(b, 96), 16u);
  // Each item has a 16-bit length at an even position, padded with 0xAA where needed. The items
  // start at 1, so one filler moves the first length to 2; "abc" fills 4 to 6, a filler at 7 puts
  // the next length at 8, and "defgh" ends at 14 with a filler to 16.
  const Bytes data(b.begin() + 100, b.end());
  const Bytes golden = {0xAA, 0xAA, 3, 0, 'a', 'b', 'c', 0xAA, 5, 0, 'd', 'e', 'f', 'g', 'h', 0xAA};
  EXPECT_EQ(data, golden);
}

// A key with one item stores neither a length nor padding: its size is the distance to the next
// offset. "xy" runs from 1 to 3 and "z" from 3 to 4, where 4 is the closing offset and the size of
// the area.
TEST_F(EdctTest, SingleItemsHavePositiveOffsets) {
  EdctDct *d = NewRW();
  ASSERT_EQ(Add(d, "a", Entry(2, 2, "xy")), 0);
  ASSERT_EQ(Add(d, "b", Entry(2, 2, "z")), 0);
  const Bytes b = Archive(d);
  // 32 sub header, 80 key offsets (3), 92 "a\0b\0", 96 data offsets (3), 108 base.
  EXPECT_EQ(Get32(b, 96), 1u);
  EXPECT_EQ(Get32(b, 100), 3u);
  EXPECT_EQ(Get32(b, 104), 4u);
  EXPECT_EQ(std::string(b.begin() + 108, b.begin() + 112), "\xAAxyz");
}

TEST_F(EdctTest, ShortBuffersAreRefusedAtEveryLength) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  for (bool scramble : {false, true}) {
    const Bytes full = Archive(d, scramble);
    for (size_t n = 1; n < full.size(); ++n) {  // (a null buffer only sizes)
      // Exactly n bytes, so that the sanitizer sees a write past them.
      std::vector<uint8_t> buffer(n);
      // The size goes in as the capacity of the buffer, so the writer has to compare it with what
      // it needs and return an error instead of a cut archive.
      TAMR_U32 size = (TAMR_U32)n;
      EXPECT_EQ(tts_kx_edct_DctArchive(d, buffer.data(), &size, scramble), KX_OOC_ARGUMENT) << n;
    }
  }
}

// The limit comes from the 16-bit length field, which holds at most 65535. One item of 70000 bytes
// gets by because its length follows from the 32-bit offsets. A second item under the same key
// brings in the length fields, and then 70000 no longer fits.
TEST_F(EdctTest, ItemsOfSeveralLongerThan16BitsAreNotArchived) {
  EdctDct *d = NewRW();
  ASSERT_EQ(Add(d, "one", Entry(2, 2, std::string(70000, 'x'))), 0);  // alone: no length field
  Bytes b = Archive(d);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  EXPECT_EQ(Lookup(ro, "one")[0].size(), 70000u);
  ASSERT_EQ(Add(d, "one", Entry(2, 2, "y")), 0);
  // The limit is reported by the sizing call already, before the caller has allocated a buffer.
  TAMR_U32 size = 0;
  EXPECT_EQ(tts_kx_edct_DctArchive(d, nullptr, &size, 0), KX_OOC_LIMIT);
}

TEST_F(EdctTest, ScrambledArchive) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  const Bytes plain = Archive(d);
  Bytes s = Archive(d, true);
  // Scrambling puts 8 bytes in front, a four-character tag and a total length that counts those 8
  // bytes too. The plain archive inside keeps its own length word, which is therefore smaller by
  // 8.
  ASSERT_EQ(s.size(), plain.size() + 8);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "_WZS");
  EXPECT_EQ(Get32(s, 4), s.size());
  EXPECT_NE(Bytes(s.begin() + 8, s.end()), plain);
  // Descrambling works in place, so it runs on a copy here. The buffer s has to stay scrambled for
  // the first open below.
  Bytes body(s.begin() + 8, s.end());
  tts_kx_edct_DescrambleBody(body.data(), body.size());
  EXPECT_EQ(body, plain);
  EXPECT_EQ(Get32(body, 4), s.size() - 8);

  // Two opens of one buffer: the first descrambles and retags, the second
  // takes the body as it stands.
  EdctDct *first = nullptr;
  // The first open is a view and stays open during the second, so both depend on the same bytes.
  // Descrambling them twice would spoil the body under the first store; the changed tag is what
  // prevents it.
  ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, s.data(), (TAMR_U32)s.size(), 1, &first), 0);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "-WZS");
  EXPECT_EQ(Bytes(s.begin() + 8, s.end()), plain);
  EdctDct *second = nullptr;
  ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, s.data(), (TAMR_U32)s.size(), 0, &second), 0);
  EXPECT_EQ(Bytes(s.begin() + 8, s.end()), plain);
  for (EdctDct *r : {first, second}) {
    EdctDctInfo info{};
    ASSERT_EQ(tts_kx_edct_DctGetInfo(r, &info), 0);
    // The flag is expected from the second store as well, although its body was already plain when
    // it was opened. The retagged buffer still counts as a scrambled archive.
    EXPECT_EQ(info.scrambled, 1u);
    tts_kx_edct_DctFreeInfo(r, &info);
    EXPECT_EQ(Lookup(r, "k"), (std::vector<std::string>{"abc", "defgh", "k eI"}));
    tts_kx_edct_DctClose(r);
  }
}

// Only the low three bytes of the first word are compared with the type: 0xAB000006 passes as 6,
// while 0x00000106 differs in the second byte and fails. The readers report a wrong type or
// reserved word differently, the view with KX_OOC_ARGUMENT and the copying reader with
// KX_OOC_DATA.
TEST_F(EdctTest, TypeWordTopByteIgnored) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  Bytes b = Archive(d);
  Put32(b, 0, 0xAB000006);
  for (TAMR_U32 readOnly : {0u, 1u}) {
    Bytes copy = b;
    EdctDct *r = nullptr;
    ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, copy.data(), (TAMR_U32)copy.size(), readOnly, &r), 0);
    EXPECT_EQ(Lookup(r, "pear"), std::vector<std::string>{"p E r"});
    tts_kx_edct_DctClose(r);
  }
  Put32(b, 0, 0x00000106);
  EdctDct *r = nullptr;
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 1, &r), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 0, &r), KX_OOC_DATA);
  // The type is put back first, so that the reserved word is the one thing wrong in the next two
  // opens.
  Put32(b, 0, 6);
  Put32(b, 8, 1);  // reserved
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 1, &r), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 0, &r), KX_OOC_DATA);
  EXPECT_EQ(r, nullptr);
}

TEST_F(EdctTest, BothReadersAgreeWithTheStore) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  // The zeros stand in the count fields of the structure. The counts checked below are still 3 and
  // 5, so DctSetInfo takes over the two strings and leaves the store's own counts alone.
  EdctDctInfo set{"first", "second", 0, 0, 0};
  ASSERT_EQ(tts_kx_edct_DctSetInfo(d, &set), 0);
  Bytes b = Archive(d);
  EdctDct *ro = nullptr, *rw = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  // Both readers are opened on the same unscrambled buffer, and the last check compares the buffer
  // with a new archive, so it also fails if either open changed a byte.
  ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 0, &rw), 0);
  Keep(rw);
  for (EdctDct *r : {d, ro, rw}) {
    // "k" is held by both sub-dictionaries but counts as one word, hence 3 words for 5 entries.
    EXPECT_EQ(Counts(r), std::make_pair(3u, 5u));
    EXPECT_EQ(Lookup(r, "k"), (std::vector<std::string>{"abc", "defgh", "k eI"}));
    EXPECT_EQ(Lookup(r, "apple"), std::vector<std::string>{"'a p l"});
    EXPECT_TRUE(Lookup(r, "kiwi").empty());
    EdctDctInfo info{};
    ASSERT_EQ(tts_kx_edct_DctGetInfo(r, &info), 0);
    EXPECT_STREQ(info.info1, "first");
    EXPECT_STREQ(info.info2, "second");
    tts_kx_edct_DctFreeInfo(r, &info);
  }
  // The view is not to be changed.
  EXPECT_EQ(Add(ro, "plum", Entry(2, 2, "x")), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_edct_DctRemoveEntry(ro, "k"), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_edct_DctSetInfo(ro, &set), KX_OOC_ARGUMENT);
  TAMR_U32 size = 0;
  EXPECT_EQ(tts_kx_edct_DctArchive(ro, nullptr, &size, 0), KX_OOC_ARGUMENT);
  // The copy's archive is the original's.
  EXPECT_EQ(Archive(rw), b);
}

TEST_F(EdctTest, SubDictionaryChoiceAndCounts) {
  // An entry joins a sub-dictionary only if kind, format, language, model block and engine version
  // agree, with a missing string matching only a missing one. Otherwise it opens a new one. Words
  // are counted once over the whole store: "a" in two sub-dictionaries leaves the word count at 1
  // while the entries rise to 3.
  struct Step {
    const char *key;
    TAMR_S32 kind, format;
    const char *lang, *lm, *ev;
    size_t subs;             // sub-dictionaries afterwards
    uint32_t words, entries;
  } steps[] = {
      {"a", 0, 0, "eng", nullptr, nullptr, 1, 1, 1},
      {"a", 0, 0, "eng", nullptr, nullptr, 1, 1, 2},   // same description: same sub-dictionary
      {"a", 2, 2, "eng", nullptr, nullptr, 2, 1, 3},   // other kind
      {"b", 0, 0, "deu", nullptr, nullptr, 3, 2, 4},   // other language
      {"b", 0, 0, nullptr, nullptr, nullptr, 4, 2, 5}, // no language is not any language
      {"c", 0, 0, "eng", "m1", nullptr, 5, 3, 6},      // a language-model block
      {"c", 0, 0, "eng", "m1", "5.0", 6, 3, 7},        // an engine version
      {"d", 0, 0, "eng", "m1", "5.0", 6, 4, 8},
  };
  EdctDct *d = NewRW();
  for (const Step &s : steps) {
    SCOPED_TRACE(s.key);
    ASSERT_EQ(Add(d, s.key, Entry(s.kind, s.format, "x y", s.lang, s.lm, s.ev)), 0);
    size_t subs = 0;
    for (SubDct *sd = d->subs; sd; sd = sd->next) ++subs;
    EXPECT_EQ(subs, s.subs);
    EXPECT_EQ(Counts(d), std::make_pair(s.words, s.entries));
  }
  // Per sub-dictionary: keys and entries.
  const std::vector<std::pair<uint32_t, uint32_t>> per = {{1, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {2, 2}};
  size_t i = 0;
  for (SubDct *sd = d->subs; sd; sd = sd->next, ++i) EXPECT_EQ(std::make_pair(sd->keyCount, sd->entryCount), per[i]);

  // Removing a key empties every sub-dictionary holding it; they stay.
  ASSERT_EQ(tts_kx_edct_DctRemoveEntry(d, "a"), 0);
  EXPECT_EQ(Counts(d), std::make_pair(3u, 5u));
  EXPECT_EQ(std::make_pair(d->subs->keyCount, d->subs->entryCount), std::make_pair(0u, 0u));
  EXPECT_EQ(std::make_pair(d->subs->next->keyCount, d->subs->next->entryCount), std::make_pair(0u, 0u));
  EXPECT_TRUE(Lookup(d, "a").empty());
  // A key no sub-dictionary holds is refused and changes nothing.
  EXPECT_EQ(tts_kx_edct_DctRemoveEntry(d, "a"), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_edct_DctRemoveEntry(d, "zzz"), KX_OOC_ARGUMENT);
  EXPECT_EQ(Counts(d), std::make_pair(3u, 5u));
}

// A kind and format of -1 leave the sub-dictionary open until its first entry, which fixes both.
// From then on it is as strict as the others, so the entry of kind 0 finds no match and gets a
// sub-dictionary of its own.
TEST_F(EdctTest, UntypedSubDictionaryTakesTheFirstEntry) {
  EdctDct *d = NewRW();
  EntryData desc{-1, -1, -1, "eng", nullptr, nullptr, nullptr, 0};
  ASSERT_EQ(tts_kx_edct_DctInitSubDctFromTransSpec(d, &desc), 0);
  ASSERT_EQ(Add(d, "a", Entry(2, 2, "x", "eng")), 0);
  ASSERT_EQ(Add(d, "b", Entry(0, 0, "y", "eng")), 0);
  ASSERT_NE(d->subs->next, nullptr);
  EXPECT_EQ(d->subs->kind, 2);
  EXPECT_EQ(d->subs->format, 2);
  EXPECT_EQ(d->subs->next->kind, 0);
}

TEST_F(EdctTest, RefusedEntriesChangeNothing) {
  // The rules for data depend on the kind: phonetic data needs at least one byte and must not
  // start with NUL, while the key must be non-empty for the orthographic entry too.
  struct Case {
    const char *label;
    const char *key;
    EntryData entry;
    int code;
  } cases[] = {
      {"phonetic without bytes", "a", Entry(0, 0, ""), KX_OOC_DATA},
      {"phonetic starting with NUL", "a", Entry(0, 0, std::string("\0x", 2)), KX_OOC_DATA},
      {"empty key", "", Entry(2, 2, "x"), KX_OOC_DATA},
  };
  EdctDct *d = NewRW();
  // One good entry goes in first, under the key two of the cases use, so a refused entry that was
  // partly added would show in the counts.
  ASSERT_EQ(Add(d, "a", Entry(0, 0, "a")), 0);
  for (const Case &c : cases) {
    EXPECT_EQ(Add(d, c.key, c.entry), c.code) << c.label;
    EXPECT_EQ(Counts(d), std::make_pair(1u, 1u)) << c.label;
  }
  // An orthographic entry may be empty.
  EXPECT_EQ(Add(d, "b", Entry(2, 2, "")), 0);
  EXPECT_EQ(Lookup(d, "b"), std::vector<std::string>{""});
  // The first failing entry ends the call; those before it stay.
  const EntryData two[2] = {Entry(0, 0, "c"), Entry(0, 0, "")};
  EXPECT_EQ(tts_kx_edct_DctAddEntry(d, "c", two, 2), KX_OOC_DATA);
  EXPECT_EQ(Lookup(d, "c"), std::vector<std::string>{"c"});
}

// The filter fields are not equally strict. A language in the filter drops sub-dictionaries
// without one. A model block or engine version drops only those that name a different one: "4.0"
// loses "eng", which has "5.0", and keeps the three that state no version.
TEST_F(EdctTest, Filters) {
  EdctDct *d = NewRW();
  ASSERT_EQ(Add(d, "w", Entry(0, 0, "none")), 0);
  ASSERT_EQ(Add(d, "w", Entry(0, 0, "eng", "eng", "m1", "5.0")), 0);
  ASSERT_EQ(Add(d, "w", Entry(2, 2, "ortho", "eng")), 0);
  ASSERT_EQ(Add(d, "w", Entry(0, 0, "deu", "deu")), 0);
  Bytes b = Archive(d);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  // Zero-filled to 129 bytes, the width of the model block in the archive, so there is defined
  // content behind the short name.
  char m1[129] = "m1", m2[129] = "m2";
  struct Case {
    const char *label;
    EntryDataSpec filter;
    std::vector<std::string> found;
  } cases[] = {
      {"anything", {-1, -1, nullptr, nullptr, nullptr}, {"none", "eng", "ortho", "deu"}},
      {"language eng skips the one without", {-1, -1, "eng", nullptr, nullptr}, {"eng", "ortho"}},
      {"kind 0", {0, -1, nullptr, nullptr, nullptr}, {"none", "eng", "deu"}},
      {"kind 2 in eng", {2, -1, "eng", nullptr, nullptr}, {"ortho"}},
      {"variant 3", {-1, 3, nullptr, nullptr, nullptr}, {}},
      {"engine version only where given", {-1, -1, nullptr, nullptr, "4.0"}, {"none", "ortho", "deu"}},
      {"same engine version", {-1, -1, "eng", nullptr, "5.0"}, {"eng", "ortho"}},
      {"same model block", {-1, -1, "eng", m1, nullptr}, {"eng", "ortho"}},
      {"other model block", {-1, -1, "eng", m2, nullptr}, {"ortho"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Lookup(d, "w", &c.filter), c.found) << c.label;
    EXPECT_EQ(Lookup(ro, "w", &c.filter), c.found) << "view: " << c.label;
  }
  EXPECT_EQ(Lookup(d, "w", nullptr).size(), 4u);
}

// Keys have to be compared as unsigned bytes. 0xC3 is negative as a signed char, and the two-byte
// key would then sort before "b" instead of after "j".
TEST_F(EdctTest, ViewLookupAtTheBounds) {
  EdctDct *d = NewRW();
  for (const char *k : {"b", "d", "f", "h", "j"}) ASSERT_EQ(Add(d, k, Entry(2, 2, k)), 0);
  ASSERT_EQ(Add(d, "\xC3\xA9", Entry(2, 2, "e-acute")), 0);  // above ASCII in unsigned order
  Bytes b = Archive(d);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  for (const char *k : {"b", "d", "f", "h", "j"}) EXPECT_EQ(Lookup(ro, k), std::vector<std::string>{k});
  EXPECT_EQ(Lookup(ro, "\xC3\xA9"), std::vector<std::string>{"e-acute"});
  // The misses fall before the first key, into gaps, between "j" and the last key, and after it.
  // "\xC3" is the first byte of a stored key, so a comparison that stops at the shorter length
  // would wrongly find it.
  for (const char *k : {"a", "c", "i", "k", "", "\xC3", "\xFF"}) EXPECT_TRUE(Lookup(ro, k).empty()) << k;
}

// With format 1 the data is made of two-byte units, so an odd length is cut to the last whole
// unit: 3 bytes become 2 and the "z" is dropped. The even item of 4 bytes comes back whole.
TEST_F(EdctTest, TwoByteKindsAreCopiedEven) {
  EdctDct *d = NewRW();
  ASSERT_EQ(Add(d, "a", Entry(1, 1, "xyz")), 0);  // odd length
  ASSERT_EQ(Add(d, "b", Entry(3, 1, "uvwx")), 0);
  Bytes b = Archive(d);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  EntryData *e = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(tts_kx_edct_DctGetEntryData(ro, "a", nullptr, &e, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(e[0].length, 2u);
  // The archive lies in a plain vector outside the counting heap. A live heap block therefore
  // means that the view copied the data and did not point into the archive, and DctFreeEntryData
  // has to release it.
  EXPECT_TRUE(heap.IsLive(e[0].data));
  EXPECT_EQ(std::memcmp(e[0].data, "xy", 2), 0);
  tts_kx_edct_DctFreeEntryData(ro, e, n);
  EXPECT_EQ(Lookup(ro, "b"), std::vector<std::string>{"uvwx"});
}

// The flag is 1 at the first key of each sub-dictionary that has keys. The keys of one come
// sorted, so "k" precedes "pear" although it was added later, and the one for "fra" has no keys
// and is passed over without losing the flag for "zz".
TEST_F(EdctTest, IteratorsVisitEveryKeyWithTheNewSubDictionaryFlag) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  EntryData empty{0, 0, -1, "fra", nullptr, nullptr, nullptr, 0};
  ASSERT_EQ(tts_kx_edct_DctInitSubDctFromTransSpec(d, &empty), 0);  // a sub-dictionary without keys
  ASSERT_EQ(Add(d, "zz", Entry(0, 0, "z", "deu")), 0);
  Bytes b = Archive(d);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  const std::vector<std::string> expected = {"1 k abc|defgh", "1 apple 'a p l", "0 k k eI", "0 pear p E r",
                                             "1 zz z"};
  for (EdctDct *store : {d, ro}) {
    EdctDctIt *it = nullptr;
    ASSERT_EQ(tts_kx_edct_DctItOpen(&alloc, store, &it), 0);
    // The second pass has to repeat the first exactly, which shows that DctItReset restores the
    // flags as well as the position.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> seen;
      TAMR_U32 ended = 0;
      while (tts_kx_edct_DctItHasEnded(it, &ended) == 0 && !ended) {
        const char *key = nullptr;
        EntryData *e = nullptr;
        TAMR_U32 n = 0, flag = 9;
        // The entries belong to the iterator: the test does not free them, unlike those of
        // DctGetEntryData, and the leak check in TearDown covers them. The key and data are turned
        // into a string before the iterator moves on.
        ASSERT_EQ(tts_kx_edct_DctItCurrent(it, &key, &e, &n, &flag), 0);
        std::string line = std::to_string(flag) + " " + key + " ";
        for (TAMR_U32 i = 0; i < n; ++i) {
          line += (i ? "|" : "") + std::string(static_cast<const char *>(e[i].data), e[i].length);
        }
        // A second call hands out the same data and a cleared flag.
        const char *again = nullptr;
        ASSERT_EQ(tts_kx_edct_DctItCurrent(it, &again, nullptr, nullptr, &flag), 0);
        EXPECT_EQ(again, key);
        EXPECT_EQ(flag, 0u);
        seen.push_back(line);
        ASSERT_EQ(tts_kx_edct_DctItIncrement(it), 0);
      }
      EXPECT_EQ(seen, expected) << (store->readOnly ? "view" : "modifiable") << " pass " << pass;
      // At the end both reading and advancing are errors, so a loop has to ask DctItHasEnded
      // first, as the one above does.
      const char *key = nullptr;
      EXPECT_EQ(tts_kx_edct_DctItCurrent(it, &key, nullptr, nullptr, nullptr), KX_OOC_ARGUMENT);
      EXPECT_EQ(tts_kx_edct_DctItIncrement(it), KX_OOC_ARGUMENT);
      ASSERT_EQ(tts_kx_edct_DctItReset(it), 0);
    }
    tts_kx_edct_DctItClose(it);
  }
}

// The array and the strings its elements point to share one block, so a single free releases them
// together and no string may be used after it.
TEST_F(EdctTest, DescriptionsInOneAllocation) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  Bytes b = Archive(d);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), 0);
  Keep(ro);
  for (EdctDct *store : {d, ro}) {
    const long before = heap.AllocCalls();
    EntryDataSpec *specs = nullptr;
    TAMR_U32 n = 0;
    ASSERT_EQ(tts_kx_edct_DctGetAllEntryDataSpec(store, &specs, &n), 0);
    EXPECT_EQ(heap.AllocCalls() - before, 1);
    ASSERT_EQ(n, 2u);
    // The strings of the second description follow the two structures: 4 bytes for "eng" with its
    // NUL, 128 for the model block and 4 for "5.0" with its NUL. The first description has no
    // strings and adds nothing.
    EXPECT_EQ(heap.SizeOf(specs), 2 * sizeof(EntryDataSpec) + 4 + 128 + 4);
    EXPECT_EQ(specs[0].kind, 2);
    EXPECT_EQ(specs[0].language, nullptr);
    EXPECT_EQ(specs[0].langModel, nullptr);
    EXPECT_EQ(specs[1].kind, 0);
    EXPECT_STREQ(specs[1].language, "eng");
    EXPECT_STREQ(specs[1].langModel, "studio");
    EXPECT_STREQ(specs[1].engineVersion, "5.0");
    tts_kx_edct_DctFreeAllEntryDataSpec(store, specs, n);
  }
}

TEST_F(EdctTest, OpenArguments) {
  EdctDct *d = nullptr;
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, nullptr, 0, 1, &d), KX_OOC_ARGUMENT);  // read-only needs an archive
  EXPECT_EQ(d, nullptr);
  Bytes shortBuf = {6, 0, 0, 0};
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, shortBuf.data(), 4, 1, &d), KX_OOC_ARGUMENT);
  Bytes tag = {'_', 'W', 'Z', 'S', 200, 0, 0, 0, 1, 2, 3};  // length past the buffer
  // The tag claims 200 bytes and the buffer has 11. The length has to be checked before
  // descrambling, which writes in place and would run past the end.
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, tag.data(), (TAMR_U32)tag.size(), 1, &d), KX_OOC_ARGUMENT);
  EXPECT_EQ(tag[0], '_');  // untouched
}

// ---------------------------------------------------------------------------
// Malformed archives

namespace {

// Layout of the archive of MalformedArchives' store (checked there).
struct Layout {
  // 24 bytes of header words, two NULs and two bytes of padding make 28; two 4-byte offsets then
  // bring the first sub-dictionary to 36. The offsets count from there and not from the start of
  // the archive.
  size_t subOffsets = 28;  // two sub-dictionary offsets
  size_t sub0 = 36;
};

}  // namespace

TEST_F(EdctTest, MalformedArchivesAreRefusedAtOpen) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  const Bytes good = Archive(d);
  const Layout L;
  ASSERT_EQ(Get32(good, 20), 2u);
  ASSERT_EQ(Get32(good, L.subOffsets), 0u);
  const size_t sub0 = L.sub0;
  // With the first sub-dictionary at 36, its key offsets lie at 84, its data offsets at 96 and its
  // data area at 104. Its block is 84 bytes long, so the second one starts at 120.
  const size_t keyOffs = sub0 + 48, dataOffs = keyOffs + 8 + 4;  // "k\0" padded to 4
  const size_t sub1 = L.sub0 + Get32(good, L.subOffsets + 4);
  // sub1: header, "eng", the model block, "5.0", then 4-aligned the key
  // offsets of apple, k and pear and the key area.
  const size_t sub1Strings = sub1 + 48 + 4 + 129 + 4;
  // The strings end at 120 + 48 + 4 + 129 + 4 = 305, which is rounded up to 308. Three keys need
  // four offsets, so the key area starts at 324.
  const size_t sub1KeyOffs = (sub1Strings + 3) / 4 * 4;
  const size_t sub1Keys = sub1KeyOffs + 4 * 4;
  ASSERT_EQ((int32_t)Get32(good, dataOffs), -1);
  // Each case damages one rule of a good archive. For the backward offsets, the start becomes 17
  // while the end stays at 16. For the item length, the 3 of "abc" becomes 9, so that item runs
  // over the length field of the next.
  struct Case {
    const char *label;
    std::function<void(Bytes &)> change;
  } cases[] = {
      {"body length past the buffer", [](Bytes &b) { Put32(b, 4, (uint32_t)b.size() + 1); }},
      {"body length shorter than a header", [](Bytes &b) { Put32(b, 4, 20); }},
      {"info string without NUL", [](Bytes &b) { b.resize(25); Put32(b, 4, 25); b[24] = 'x'; }},
      {"sub-dictionary count past the buffer", [](Bytes &b) { Put32(b, 20, 0x40000000); }},
      {"sub-dictionary offset past the buffer", [&](Bytes &b) { Put32(b, L.subOffsets + 4, (uint32_t)b.size()); }},
      {"block length past the buffer", [&](Bytes &b) { Put32(b, sub1, 0x10000); }},
      {"block length under a header", [&](Bytes &b) { Put32(b, sub0, 47); }},
      {"language string without NUL", [&](Bytes &b) {
         const size_t lang = sub1 + 48;
         // Replacing just the string's own NUL would not do, since a later zero byte would still
         // end it. Every zero from here to the end of the buffer is filled in.
         for (size_t i = lang; i < b.size(); ++i) b[i] = b[i] ? b[i] : 'x';
       }},
      {"model block past the block", [&](Bytes &b) { Put32(b, sub0 + 24, 1); }},
      {"key count past the block", [&](Bytes &b) { Put32(b, sub0 + 32, 0x3FFFFFFF); }},
      {"key area length past the block", [&](Bytes &b) { Put32(b, keyOffs + 4, 0x1000); }},
      {"key offsets out of order", [&](Bytes &b) { Put32(b, sub1KeyOffs + 4, 0); }},
      {"key without its NUL", [&](Bytes &b) { b[keyOffs + 8 + 1] = 'x'; }},
      {"keys out of order", [&](Bytes &b) { b[sub1Keys] = 'z'; }},  // zpple after k
      {"data offset zero", [&](Bytes &b) { Put32(b, dataOffs, 0); }},
      {"data end past the block", [&](Bytes &b) { Put32(b, dataOffs + 4, 0x1000); }},
      {"data offsets running backwards", [&](Bytes &b) { Put32(b, dataOffs, (uint32_t)-17); }},
      {"item length past the key's items", [&](Bytes &b) { b[dataOffs + 8 + 2] = 9; }},
  };
  for (const Case &c : cases) {
    Bytes b = good;
    c.change(b);
    for (TAMR_U32 readOnly : {0u, 1u}) {
      Bytes copy = b;
      EdctDct *r = nullptr;
      const int code = tts_kx_edct_DctOpen(&alloc, copy.data(), (TAMR_U32)copy.size(), readOnly, &r);
      // Both readers give the same code here, unlike for a wrong type word, where the copying one
      // returns KX_OOC_DATA.
      EXPECT_EQ(code, KX_OOC_ARGUMENT) << c.label << (readOnly ? " (view)" : " (copy)");
      EXPECT_EQ(r, nullptr);
      if (r) tts_kx_edct_DctClose(r);
    }
  }
}

TEST_F(EdctTest, RandomDamageNeverReadsOutside) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  // The added keys have data of 0 to 6 bytes, so the damage also meets empty items and a longer
  // sorted key table.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Add(d, "w" + std::to_string(i), Entry(2, 2, std::string(i % 7, 'q'))), 0);
  const Bytes good = Archive(d);
  std::mt19937 rng(2026);
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE("seed 2026, round " + std::to_string(round));
    // Each round gets a buffer of its own, so the sanitizer sees a read past it.
    Bytes b = good;
    const int flips = 1 + (int)(rng() % 4);
    for (int f = 0; f < flips; ++f) b[rng() % b.size()] = (uint8_t)rng();
    // Every fifth round also cuts the buffer to a random length, possibly to nothing, so lengths
    // and offsets inside it point past the end.
    if (round % 5 == 0) b.resize(rng() % b.size());
    for (TAMR_U32 readOnly : {0u, 1u}) {
      // Shrinking b keeps its old allocation, where a read past the new end could go unnoticed.
      // The copy gets storage of its own for the remaining bytes.
      std::vector<uint8_t> copy(b);
      EdctDct *r = nullptr;
      // A refusal is as good a result as a success. What is tested is that neither the open nor
      // the walk over an accepted archive leaves the buffer.
      if (tts_kx_edct_DctOpen(&alloc, copy.data(), (TAMR_U32)copy.size(), readOnly, &r) != 0) continue;
      EdctDctIt *it = nullptr;
      ASSERT_EQ(tts_kx_edct_DctItOpen(&alloc, r, &it), 0);
      TAMR_U32 ended = 0;
      while (tts_kx_edct_DctItHasEnded(it, &ended) == 0 && !ended) {
        const char *key = nullptr;
        EntryData *e = nullptr;
        TAMR_U32 n = 0;
        if (tts_kx_edct_DctItCurrent(it, &key, &e, &n, nullptr) != 0) break;
        // Lookup expects success, so whatever passes the checks at open must also be readable by
        // key, even where the damage changed its content.
        Lookup(r, key);
        if (tts_kx_edct_DctItIncrement(it) != 0) break;
      }
      tts_kx_edct_DctItClose(it);
      tts_kx_edct_DctClose(r);
    }
  }
}

// ---------------------------------------------------------------------------
// Faults mended

TEST_F(EdctTest, FailedAddLeavesCountsAlone) {
  EdctDct *d = NewRW();
  ASSERT_EQ(Add(d, "a", Entry(0, 0, "a", "eng")), 0);
  // Adding a new key to a new and to an existing sub-dictionary, failing
  // each allocation in turn: a failure leaves the counts as they were.
  for (const EntryData &e : {Entry(0, 0, std::string(60000, 'x'), "eng"), Entry(2, 2, "b", "deu")}) {
    // Each attempt lets a later allocation fail, until n is larger than the number the call makes
    // and the call succeeds. The key changes with n, so a key left behind by a failed attempt
    // could not be mistaken for the new one.
    for (long n = 1;; ++n) {
      // The counts are read while no failure is set, so that the one counted allocation belongs to
      // the add.
      const auto before = Counts(d);
      heap.FailAt(n);
      const int code = Add(d, "b" + std::to_string(n), e);
      heap.FailAt(0);
      if (code == 0) break;
      EXPECT_EQ(code, KX_OOC_RESOURCE) << n;
      EXPECT_EQ(Counts(d), before) << "allocation " << n;
      // Ends the loop if the add keeps failing for another reason than the planned allocation.
      ASSERT_LT(n, 50);
    }
  }
  // The counts still describe the store: its archive reads back with them.
  Bytes b = Archive(d);
  EdctDct *rw = nullptr;
  ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 0, &rw), 0);
  Keep(rw);
  EXPECT_EQ(Counts(rw), Counts(d));
  EXPECT_EQ(Get32(b, 12), Counts(d).first);
}

TEST_F(EdctTest, ViewOpenedFromAStreamKeepsItsBuffer) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  kxtest::BbsMemStream out;
  // The last argument asks for scrambling, so opening from the stream also has to descramble what
  // it has read.
  ASSERT_EQ(tts_kx_edct_DctArchiveStream(d, kxtest::BbsMemStream::WriterCallbacks(), out.Instance(), nullptr, 1), 0);
  for (TAMR_U32 readOnly : {1u, 0u}) {
    kxtest::BbsMemStream in(out.Data());
    EdctDct *r = nullptr;
    const size_t live = heap.LiveBlocks();
    ASSERT_EQ(tts_kx_edct_DctOpenFromStream(&alloc, kxtest::BbsMemStream::ReaderCallbacks(), in.Instance(), nullptr,
                                            readOnly, &r),
              0);
    // Under the address sanitizer a view into a freed buffer fails here.
    EXPECT_EQ(Lookup(r, "k"), (std::vector<std::string>{"abc", "defgh", "k eI"}));
    EXPECT_EQ(Counts(r), std::make_pair(3u, 5u));
    EXPECT_EQ(r->scrambled, 1u);
    if (readOnly) {
      // The view points into the archive read from the stream and nobody else holds that buffer.
      // The store has to own it and free it on close, which the comparison of live blocks then
      // confirms.
      EXPECT_TRUE(heap.IsLive(r->ownedArchive));
    }
    tts_kx_edct_DctClose(r);
    EXPECT_EQ(heap.LiveBlocks(), live);
  }
  // A stream of another type is refused.
  kxtest::BinBlockBuilder other(0x12345678);
  other.Data(KX_EDCT_SECTION_ID, Bytes(28, 0));
  kxtest::BbsMemStream in(other.Build());
  EdctDct *r = nullptr;
  EXPECT_EQ(tts_kx_edct_DctOpenFromStream(&alloc, kxtest::BbsMemStream::ReaderCallbacks(), in.Instance(), nullptr, 1,
                                          &r),
            KX_OOC_DATA);
}

TEST_F(EdctTest, FaultSweeps) {
  EdctDct *d = NewRW();
  FillTwoSubs(*this, d);
  const Bytes b = Archive(d);
  // Opening (both shapes), archiving, iterating.
  const std::vector<std::pair<const char *, std::function<int()>>> calls = {
      {"open view", [&] {
         // The archive is const and shared by the sweeps, while opening takes a writable buffer.
         Bytes copy = b;
         EdctDct *r = nullptr;
         int code = tts_kx_edct_DctOpen(&alloc, copy.data(), (TAMR_U32)copy.size(), 1, &r);
         // The close runs after a failed open too, so anything handed back in spite of the error
         // is released before the live blocks are compared.
         tts_kx_edct_DctClose(r);
         return code;
       }},
      {"open copy", [&] {
         Bytes copy = b;
         EdctDct *r = nullptr;
         int code = tts_kx_edct_DctOpen(&alloc, copy.data(), (TAMR_U32)copy.size(), 0, &r);
         tts_kx_edct_DctClose(r);
         return code;
       }},
      {"archive stream", [&] {
         kxtest::BbsMemStream out;
         return tts_kx_edct_DctArchiveStream(d, kxtest::BbsMemStream::WriterCallbacks(), out.Instance(), nullptr, 0);
       }},
      {"lookup", [&] {
         EntryData *e = nullptr;
         TAMR_U32 n = 0;
         int code = tts_kx_edct_DctGetEntryData(d, "k", nullptr, &e, &n);
         tts_kx_edct_DctFreeEntryData(d, e, n);
         return code;
       }},
      {"iterate", [&] {
         EdctDctIt *it = nullptr;
         int code = tts_kx_edct_DctItOpen(&alloc, d, &it);
         TAMR_U32 ended = 0;
         // The code of each step is kept, so the loop stops at the first failure and the lambda
         // returns it. With a zero in its place the sweep would end too early.
         while (code == 0 && (code = tts_kx_edct_DctItHasEnded(it, &ended)) == 0 && !ended) {
           EntryData *e = nullptr;
           const char *key = nullptr;
           TAMR_U32 n = 0;
           code = tts_kx_edct_DctItCurrent(it, &key, &e, &n, nullptr);
           if (code == 0) code = tts_kx_edct_DctItIncrement(it);
         }
         tts_kx_edct_DctItClose(it);
         return code;
       }},
  };
  for (const auto &[name, call] : calls) {
    for (long n = 1;; ++n) {
      const size_t live = heap.LiveBlocks();
      heap.FailAt(n);
      const int code = call();
      heap.FailAt(0);
      // Checked before the loop is left, so the final, successful run is held to the same balance
      // as the failing ones.
      EXPECT_EQ(heap.LiveBlocks(), live) << name << " allocation " << n;
      if (code == 0) break;
      ASSERT_LT(n, 100) << name;
    }
  }
}

TEST_F(EdctTest, Utf16KeysAreReadIntoAModifiableStore) {
  // One sub-dictionary (key encoding 1) with the keys "é" and "€x" in
  // UTF-16, one orthographic item each; written by hand, since the writer
  // writes UTF-8 keys only.
  Bytes b(28 + 4, 0);
  Put32(b, 0, 6);
  Put32(b, 12, 2);
  Put32(b, 16, 2);
  Put32(b, 20, 1);
  const size_t sub = b.size();
  b.resize(sub + 48, 0);
  // Field 1 is the key encoding, 1 for UTF-16. The key area has 10 bytes: 4 for "é" and 6 for
  // "€x", each with a two-byte NUL. Key offsets count bytes and not characters, hence 0, 4, 10.
  const uint32_t header[12] = {0, 1, 2, 2, 0xFFFFFFFF, 0, 0, 0, 2, 2, 10, 0};
  for (int i = 0; i < 12; ++i) Put32(b, sub + 4 * i, header[i]);
  for (uint32_t v : {0u, 4u, 10u}) b.insert(b.end(), {(uint8_t)v, 0, 0, 0});                    // key offsets
  b.insert(b.end(), {0xE9, 0x00, 0x00, 0x00, 0xAC, 0x20, 'x', 0x00, 0x00, 0x00, 0xAA, 0xAA});   // keys, padding
  for (uint32_t v : {1u, 4u, 6u}) b.insert(b.end(), {(uint8_t)v, 0, 0, 0});                    // data offsets
  b.insert(b.end(), {0xAA, 'a', 'b', 'c', 'd', 'e'});
  // The data ends at 122 and is padded to 124, which gives a block length of 124 - 32 = 92. The
  // data length patched in below stays 6, without the padding.
  b.resize((b.size() + 3) / 4 * 4, 0xAA);
  Put32(b, sub, (uint32_t)(b.size() - sub));
  Put32(b, sub + 44, 6);
  Put32(b, 4, (uint32_t)b.size());
  EdctDct *rw = nullptr;
  ASSERT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 0, &rw), 0);
  Keep(rw);
  // Keys are converted while reading, so lookups use UTF-8 whatever the archive's encoding: 0x00E9
  // is found as C3 A9.
  EXPECT_EQ(Lookup(rw, "\xC3\xA9"), std::vector<std::string>{"abc"});
  EXPECT_EQ(Lookup(rw, "\xE2\x82\xAC" "x"), std::vector<std::string>{"de"});
  EXPECT_EQ(Counts(rw), std::make_pair(2u, 2u));
  // Its archive has UTF-8 keys, which a view reads.
  Bytes again = Archive(rw);
  EdctDct *ro = nullptr;
  ASSERT_EQ(tts_kx_edct_Open_RODCT(&alloc, again.data(), (TAMR_U32)again.size(), &ro), 0);
  // Has to come before ro is used again as the output of the refused open below; otherwise nothing
  // would close this first view.
  Keep(ro);
  EXPECT_EQ(Lookup(ro, "\xC3\xA9"), std::vector<std::string>{"abc"});
  // A view reads keys as UTF-8 and refuses these; a lone surrogate is refused by the copy.
  EXPECT_EQ(tts_kx_edct_Open_RODCT(&alloc, b.data(), (TAMR_U32)b.size(), &ro), KX_OOC_ARGUMENT);
  // The key area follows the 48-byte header and three 4-byte offsets. The unit 0x00E9 becomes
  // 0xD800, the first half of a surrogate pair, with the terminating zero where the second half
  // would be, so it has no UTF-8 form.
  const size_t keys = sub + 48 + 12;
  b[keys] = 0x00;
  b[keys + 1] = 0xD8;
  EdctDct *bad = nullptr;
  EXPECT_EQ(tts_kx_edct_DctOpen(&alloc, b.data(), (TAMR_U32)b.size(), 0, &bad), KX_OOC_DATA);
  EXPECT_EQ(bad, nullptr);
}
