// The Dictionary object: interfaces by read-only flag, transcription items
// made from stored entries, AddWord's spec checks, the derived spec,
// merging, key listing, the archive round trip through both readers, the
// edct_builder tool, and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "binblock_builder.h"
#include "edct_fixture.h"
#include "frontend/dictionaries/dictionary.h"
#include "test_log.h"
#include "test_ooclogger.h"
#include "tools/edct_builder.h"

using edcttest::Bytes;

namespace {

// A fetched transcription copied out of the library's list, so it can be compared after the list
// is returned. The length stays as reported and is part of the comparison: for phonetic items it
// counts the NUL that data leaves out, so "abc" goes with 4.
struct Item {
  int type;
  std::string data;  // for phonetic items without the NUL
  uint64_t length;
  bool operator==(const Item &o) const { return type == o.type && data == o.data && length == o.length; }
};

// gtest finds this by argument-dependent lookup and prints mismatching items readably instead of
// as raw bytes.
std::ostream &operator<<(std::ostream &os, const Item &i) {
  return os << "{" << i.type << ", \"" << i.data << "\", " << i.length << "}";
}

// Language alone, with model and engine left null; the default spec for new dictionaries and added
// words below.
const TranscriptionSpec kEng{"eng", nullptr, nullptr};

std::pair<uint64_t, uint64_t> Counts64(uint64_t words, uint64_t entries) { return {words, entries}; }

// Owns the dictionaries a test makes. Those registered through KeepDict are released at teardown,
// and each must then give up its last reference, so a test that leaks or over-releases a reference
// fails here.
class DictionaryTest : public edcttest::EdctTest {
 protected:
  // The dictionaries go before the base fixture is torn down, because they were allocated from its
  // allocator. A count other than 0 means something still holds the dictionary.
  void TearDown() override {
    for (Dictionary *d : dicts) EXPECT_EQ(tts_kx_RefCounted_DecRefCount(d), 0);
    dicts.clear();
    EdctTest::TearDown();
  }

  // Accepts null, so the result of a construction that may have been refused can be passed on
  // unchecked.
  Dictionary *KeepDict(Dictionary *d) {
    if (d) dicts.push_back(d);
    return d;
  }
  // Releases a dictionary early. It is taken out of the list first, or TearDown would release it a
  // second time. The dictionary must be in the list, since erasing the end iterator is undefined.
  void Drop(Dictionary *d) {
    dicts.erase(std::find(dicts.begin(), dicts.end(), d));
    EXPECT_EQ(tts_kx_RefCounted_DecRefCount(d), 0);
  }
  // Makes an empty, modifiable dictionary: no reader and a read-only flag of 0. A null spec gives
  // one that has no language yet.
  Dictionary *NewDict(const TranscriptionSpec *spec = &kEng) {
    Dictionary *d = nullptr;
    EXPECT_EQ(tts_kx_PNEW_Dictionary_Con(&alloc, spec, nullptr, nullptr, nullptr, 0, &d), 0);
    return KeepDict(d);
  }
  // A dictionary read from a block stream.
  int OpenDict(const Bytes &stream, TAMR_U32 readOnly, Dictionary **out) {
    // The stream lives only for the length of this call, so lookups made later also show that the
    // dictionary no longer reads from it.
    kxtest::BbsMemStream in(stream);
    *out = nullptr;
    int code = tts_kx_PNEW_Dictionary_Con(&alloc, nullptr, kxtest::BbsMemStream::ReaderCallbacks(), in.Instance(),
                                          nullptr, readOnly, out);
    // Registered before the code is looked at, so a dictionary handed out is released at teardown
    // whatever the caller does with the code.
    KeepDict(*out);
    return code;
  }

  // Returns the code instead of checking it, because many tests expect a refusal.
  int AddWord(Dictionary *d, const std::string &word, int type, const std::string &data,
              const TranscriptionSpec &spec = kEng) {
    // The item's data pointer is not const, so it gets a writable copy that lives until the call
    // returns.
    std::string bytes = data;
    // A phonetic item's length includes its NUL: "w" goes in as 2 bytes, while the replacement
    // "Alpha" goes in as 5. Reading the one extra byte is valid because std::string keeps a NUL
    // after its last character.
    TranscriptionItem item{type, bytes.data(), bytes.size() + (type == 1 ? 1 : 0)};
    return tts_kx_Dictionary_AddWord(d, word.c_str(), &item, &spec);
  }

  // Looks a word up through the dictionary's interface table, copies the items and gives the list
  // back. Without a code argument the fetch itself must succeed; a word that is not found still
  // counts as success, with an empty result.
  std::vector<Item> Fetch(Dictionary *d, const std::string &key, int *code = nullptr) {
    TranscriptionItem *list = nullptr;
    uint64_t n = 0;
    const ITransLookUp *lk = d->lookupInterface;
    const int rc = lk->FetchTranscriptions(d, key.c_str(), &list, &n);
    if (code) {
      *code = rc;
    } else {
      EXPECT_EQ(rc, 0) << key;
    }
    std::vector<Item> out;
    for (uint64_t i = 0; i < n; ++i) {
      const TranscriptionItem &t = list[i];
      // Phonetic text is measured by its NUL, not by the reported length, so a length that
      // disagrees with the text shows up in the comparison. Other types carry no NUL and must be
      // cut by length.
      const size_t len = t.type == 1 ? std::strlen(t.data) : (size_t)t.length;
      out.push_back({t.type, std::string(t.data, len), t.length});
    }
    // Done after a failed fetch too, when the list may still be null; that has to succeed as well.
    EXPECT_EQ(lk->ReturnTranscriptions(d, list), 0);
    return out;
  }

  // Writes the dictionary to a memory stream and returns its bytes. The dictionary must be
  // modifiable, since a read-only one refuses to be archived.
  Bytes ArchiveStream(Dictionary *d, TAMR_U32 scramble) {
    kxtest::BbsMemStream out;
    BinBlockStreamWriter *w = nullptr;
    EXPECT_EQ(tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(&alloc, &alloc, kxtest::BbsMemStream::WriterCallbacks(),
                                                           out.Instance(), nullptr, &w),
              0);
    EXPECT_EQ(tts_kx_Dictionary_ArchiveEx(d, w, scramble), 0);
    // The writer is closed and released before the bytes are taken, so the stream is complete when
    // it is copied.
    EXPECT_EQ(tts_kx_BinBlockStreamWriter_Close(w), 0);
    tts_kx_RefCounted_DecRefCount(w);
    return out.Data();
  }

  // Returns the word count, then the entry count. A word with two transcriptions adds 1 to the
  // first and 2 to the second.
  std::pair<uint64_t, uint64_t> InfoCounts(Dictionary *d, std::string *language = nullptr) {
    DctInfo *info = nullptr;
    EXPECT_EQ(tts_kx_Dictionary_FetchInfo(d, &info), 0);
    if (!info) return {};
    // Copied before the info goes back to the dictionary, because the text belongs to it. A null
    // language becomes "(none)".
    if (language) *language = info->language ? info->language : "(none)";
    std::pair<uint64_t, uint64_t> c{info->wordCount, info->entryCount};
    tts_kx_Dictionary_ReturnInfo(d, info);
    return c;
  }

  std::vector<Dictionary *> dicts;
};

}  // namespace

TEST_F(DictionaryTest, InterfacesByReadOnlyFlag) {
  Dictionary *rw = NewDict();
  ASSERT_EQ(AddWord(rw, "a", 1, "a"), 0);
  Dictionary *ro = nullptr;
  ASSERT_EQ(OpenDict(ArchiveStream(rw, 0), 1, &ro), 0);
  // The flag says whether a read-only dictionary answers to the interface. A modifiable one must
  // answer to all eight.
  const std::pair<TAMR_U32, bool> ids[] = {
      {KX_IID_TRANS_LOOKUP, true}, {KX_IID_DCT_INFO, true}, {KX_IID_GET_DICTIONARY, true},
      {KX_IID_TRANSCRIPTION_SPEC, true}, {KX_IID_ARCHIVE, false}, {KX_IID_DCT_EDIT, false},
      {KX_IID_MERGE, false}, {KX_OOC_PELIX_OBJECT_IID, true},
  };
  for (const auto &[id, inReadOnly] : ids) {
    void *ref = nullptr;
    const IPelixObject **obj = &rw->pelix.objectInterface;
    // The modifiable dictionary is asked through its object interface table and the read-only one
    // by a direct call, so both routes are covered.
    ASSERT_EQ((*obj)->QueryInterface(KX_OOC_SELF(obj), id, &ref), 0);
    EXPECT_NE(ref, nullptr) << std::hex << id;
    // The variable still holds the pointer found on the modifiable dictionary, so the null
    // expected for a missing interface has to be written by this call.
    ASSERT_EQ(tts_kx_Dictionary_QueryInterface(ro, id, &ref), 0);
    EXPECT_EQ(ref != nullptr, inReadOnly) << std::hex << id;
  }
  // Starts non-null to show that an unknown id clears the result. Not having an interface is no
  // error: the code is 0 and only the null tells.
  void *ref = reinterpret_cast<void *>(1);
  ASSERT_EQ(tts_kx_Dictionary_QueryInterface(ro, 0x12345678, &ref), 0);
  EXPECT_EQ(ref, nullptr);
  // Every block reaches the object it belongs to.
  tts_kx_Dictionary_QueryInterface(ro, KX_IID_TRANS_LOOKUP, &ref);
  auto lk = static_cast<KxTransLookUpRef>(ref);
  // The pointer refers to an interface field inside the object, and KX_OOC_SELF works back from
  // the field to the object. If a field and its table were mismatched, this would yield a wrong
  // address.
  EXPECT_EQ(KX_OOC_SELF(lk), ro);
  EXPECT_EQ((*lk)->CastToIPelixObject(KX_OOC_SELF(lk)), &ro->pelix.objectInterface);
  tts_kx_Dictionary_QueryInterface(ro, KX_IID_GET_DICTIONARY, &ref);
  auto get = static_cast<const IGetDictionary **>(ref);
  EXPECT_EQ((*get)->GetDictionary(KX_OOC_SELF(get)), ro);
  // A read-only dictionary refuses changes.
  EXPECT_EQ(AddWord(ro, "b", 1, "b"), KX_OOC_ARGUMENT);
  // The word "a" is in this dictionary. That matters because removing an absent word gives the
  // same code, which would hide the reason for the refusal.
  EXPECT_EQ(tts_kx_Dictionary_RemoveWord(ro, "a"), KX_OOC_ARGUMENT);
  kxtest::BbsMemStream out;
  BinBlockStreamWriter *w = nullptr;
  ASSERT_EQ(tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(&alloc, &alloc, kxtest::BbsMemStream::WriterCallbacks(),
                                                         out.Instance(), nullptr, &w),
            0);
  EXPECT_EQ(tts_kx_Dictionary_Archive(ro, w), KX_OOC_ARGUMENT);
  tts_kx_RefCounted_DecRefCount(w);
  // Read-only without an archive is refused.
  Dictionary *none = nullptr;
  // A valid spec does not help: without a reader there is nothing to read from, and the result
  // stays null.
  EXPECT_EQ(tts_kx_PNEW_Dictionary_Con(&alloc, &kEng, nullptr, nullptr, nullptr, 1, &none), KX_OOC_ARGUMENT);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DictionaryTest, StoredEntriesBecomeItems) {
  // The stored kind decides the item type: kind 0 becomes type 1, kind 1 type 2, kind 2 type 4 and
  // kind 3 type 8. Only type 1 gets a NUL counted in its length, so "  abc" loses its spaces and
  // gives 4, while "wxyz" of type 2 stays 4.
  struct Case {
    const char *label;
    TAMR_S32 kind, format;
    // A std::string, because some cases hold a NUL inside the text and need their length given
    // explicitly.
    std::string stored;
    int code;
    std::vector<Item> items;
  } cases[] = {
      {"leading spaces, no NUL", 0, 0, "  abc", 0, {{1, "abc", 4}}},
      {"NUL before the last byte", 0, 0, std::string("ab\0x", 4), 0, {{1, "ab", 3}}},
      {"last byte NUL", 0, 0, std::string("abc\0", 4), 0, {{1, "abc", 4}}},
      {"two bytes, NUL first", 0, 0, std::string("a\0", 2), 0, {{1, "a", 2}}},
      {"format 2 phonetic", 0, 2, "x y", 0, {{1, "x y", 4}}},
      {"alternatives", 0, 0, "a(b|c)", 0, {{1, "ab", 3}, {1, "ac", 3}}},
      {"type 2", 1, 1, "wxyz", 0, {{2, "wxyz", 4}}},
      {"type 8", 3, 1, "wx", 0, {{8, "wx", 2}}},
      {"replacement", 2, 2, "New York", 0, {{4, "New York", 8}}},
      {"replacement of format 3", 2, 3, "x", KX_OOC_DATA, {}},
      {"unknown kind", 5, 0, "x", KX_OOC_ARGUMENT, {}},
      {"phonetic of format 1", 0, 1, "x", KX_OOC_ARGUMENT, {}},
  };
  for (const Case &c : cases) {
    Dictionary *d = NewDict();
    // Entries go straight into the store, past AddWord's checks, so combinations that AddWord
    // would refuse can be fetched too.
    ASSERT_EQ(Add(d->store, "w", Entry(c.kind, c.format, c.stored, "eng")), 0) << c.label;
    int code = -1;
    EXPECT_EQ(Fetch(d, "w", &code), c.items) << c.label;
    EXPECT_EQ(code, c.code) << c.label;
    // Fetching keeps the looked-up entries on the dictionary; once the list is returned, or the
    // fetch has failed, none may remain.
    EXPECT_EQ(d->lastEntries, nullptr);
    Drop(d);
  }
  // A read-only dictionary hands out the same, its kinds 1 and 3 copied.
  Dictionary *d = NewDict();
  // Three bytes under kind 1 come back as two: the odd last byte is dropped, so "odd" is fetched
  // as "od" with length 2.
  ASSERT_EQ(Add(d->store, "w", Entry(1, 1, "odd", "eng")), 0);
  ASSERT_EQ(Add(d->store, "w", Entry(0, 0, "  p", "eng")), 0);
  Dictionary *ro = nullptr;
  ASSERT_EQ(OpenDict(ArchiveStream(d, 0), 1, &ro), 0);
  EXPECT_EQ(Fetch(ro, "w"), (std::vector<Item>{{2, "od", 2}, {1, "p", 2}}));
  EXPECT_TRUE(Fetch(ro, "x").empty());
}

TEST_F(DictionaryTest, EntriesOfOtherLanguagesAreNotFetched) {
  Dictionary *d = NewDict();
  ASSERT_EQ(Add(d->store, "w", Entry(0, 0, "e", "eng")), 0);
  // An entry with no language does not count as matching a dictionary that has one, so only the
  // "eng" entry is fetched.
  ASSERT_EQ(Add(d->store, "w", Entry(0, 0, "n")), 0);  // no language
  EXPECT_EQ(Fetch(d, "w"), (std::vector<Item>{{1, "e", 2}}));
}

TEST_F(DictionaryTest, AddWordChecks) {
  // All three parts are set, so each case below can differ from the dictionary in exactly one of
  // them.
  const TranscriptionSpec studio{"eng", "studio", "5.0"};
  struct Case {
    const char *label;
    TranscriptionSpec spec;
    int type;
    int code;
  } cases[] = {
      {"no language", {nullptr, nullptr, nullptr}, 1, KX_OOC_ARGUMENT},
      {"another language", {"deu", nullptr, nullptr}, 1, KX_OOC_ARGUMENT},
      {"another model", {"eng", "field", nullptr}, 1, KX_OOC_ARGUMENT},
      {"another engine", {"eng", nullptr, "4.0"}, 1, KX_OOC_ARGUMENT},
      {"unknown type", {"eng", nullptr, nullptr}, 3, KX_OOC_ARGUMENT},
      {"the dictionary's own", {"eng", "studio", "5.0"}, 1, 0},
  };
  for (const Case &c : cases) {
    Dictionary *d = NewDict(&studio);
    EXPECT_EQ(AddWord(d, "w", c.type, "w", c.spec), c.code) << c.label;
    // A refused word must leave no trace in the counts.
    EXPECT_EQ(InfoCounts(d).first, c.code == 0 ? 1u : 0u) << c.label;
    Drop(d);
  }
  Dictionary *d = NewDict();
  // "eng|deu" is stored under eng, and the caller's text stays as it was.
  char lang[] = "eng|deu";
  // The array is writable, so if the call cut the text at the bar in place, the next check would
  // see "eng".
  ASSERT_EQ(AddWord(d, "w", 1, "w", TranscriptionSpec{lang, nullptr, nullptr}), 0);
  EXPECT_STREQ(lang, "eng|deu");
  EntryDataSpec *specs = nullptr;
  TAMR_U32 n = 0;
  ASSERT_EQ(tts_kx_edct_DctGetAllEntryDataSpec(d->store, &specs, &n), 0);
  ASSERT_GE(n, 1u);
  EXPECT_STREQ(specs[n - 1].language, "eng");
  tts_kx_edct_DctFreeAllEntryDataSpec(d->store, specs, n);
  // Trailing NULs of phonetic items are not stored.
  TranscriptionItem item{1, const_cast<char *>("ab\0\0"), 4};
  // Length 4 covers "ab" and two NULs; both are trimmed, and the store holds just the two letters.
  ASSERT_EQ(tts_kx_Dictionary_AddWord(d, "x", &item, &kEng), 0);
  EXPECT_EQ(Lookup(d->store, "x"), std::vector<std::string>{"ab"});
  TranscriptionItem empty{1, nullptr, 0};
  // Empty text is a data error, whether it comes in empty or becomes empty when its NULs are
  // trimmed, as in the next item.
  EXPECT_EQ(tts_kx_Dictionary_AddWord(d, "y", &empty, &kEng), KX_OOC_DATA);
  TranscriptionItem nuls{1, const_cast<char *>("\0\0"), 2};
  EXPECT_EQ(tts_kx_Dictionary_AddWord(d, "y", &nuls, &kEng), KX_OOC_DATA);
  std::string huge(70000, 'x');
  TranscriptionItem big{4, huge.data(), huge.size()};
  // Text that is too long has its own code, apart from the one for empty text.
  EXPECT_EQ(tts_kx_Dictionary_AddWord(d, "y", &big, &kEng), KX_OOC_LIMIT);
  // Only "w" and "x" count; the three refused attempts at "y" added neither a word nor an entry.
  EXPECT_EQ(InfoCounts(d), Counts64(2, 2));
  // Removing keeps the language.
  ASSERT_EQ(tts_kx_Dictionary_RemoveWord(d, "w"), 0);
  ASSERT_EQ(tts_kx_Dictionary_RemoveWord(d, "x"), 0);
  // The word is already gone, and removing an absent word is an error, not a no-op.
  EXPECT_EQ(tts_kx_Dictionary_RemoveWord(d, "x"), KX_OOC_ARGUMENT);
  std::string language;
  EXPECT_EQ(InfoCounts(d, &language), Counts64(0, 0));
  EXPECT_EQ(language, "eng");
}

TEST_F(DictionaryTest, DictionaryWithoutLanguageTakesTheFirstWords) {
  Dictionary *d = NewDict(nullptr);
  std::string language;
  InfoCounts(d, &language);
  EXPECT_EQ(language, "(none)");
  ASSERT_EQ(AddWord(d, "w", 1, "w", TranscriptionSpec{"deu", nullptr, nullptr}), 0);
  InfoCounts(d, &language);
  EXPECT_EQ(language, "deu");
  // The first word fixed the language at "deu", so from then on the usual check applies and "eng"
  // is refused.
  EXPECT_EQ(AddWord(d, "v", 1, "v"), KX_OOC_ARGUMENT);  // eng
}

TEST_F(DictionaryTest, SpecDerivation) {
  // Each case lists the specs of a store's sub-dictionaries and what the dictionary makes of them.
  // A missing part conflicts with nothing and can be filled by a later sub-dictionary: "eng" with
  // model "a", then "eng" with engine "2", then no spec at all, gives "eng a 2". Two different
  // values for one part are refused.
  struct Case {
    const char *label;
    std::vector<EntryData> subs;
    int code;
    std::string spec;  // language, model, engine
  } cases[] = {
      {"invalid language", {Entry(0, 0, "x", "english")}, KX_OOC_DATA, ""},
      {"two languages", {Entry(0, 0, "x", "eng"), Entry(0, 0, "x", "deu")}, KX_OOC_DATA, ""},
      {"two models", {Entry(0, 0, "x", "eng", "a"), Entry(0, 0, "x", "eng", "b")}, KX_OOC_DATA, ""},
      {"two engines", {Entry(0, 0, "x", "eng", nullptr, "1"), Entry(0, 0, "x", "eng", nullptr, "2")}, KX_OOC_DATA,
       ""},
      {"one language, one model, one engine",
       {Entry(0, 0, "x", "eng", "a"), Entry(2, 2, "x", "eng", nullptr, "2"), Entry(0, 0, "x")}, 0, "eng a 2"},
      {"a longer language that begins with the first", {Entry(0, 0, "x", "eng"), Entry(0, 0, "x", "eng|deu")}, 0,
       "eng (none) (none)"},
      {"no language at all", {Entry(0, 0, "x")}, 0, "(none) (none) (none)"},
  };
  for (const Case &c : cases) {
    EdctDct *s = NewRW();
    for (const EntryData &e : c.subs) ASSERT_EQ(tts_kx_edct_DctInitSubDctFromTransSpec(s, &e), 0);
    TAMR_U32 size = 0;
    // With no buffer the call only reports the size needed; the second call fills a buffer of that
    // size.
    ASSERT_EQ(tts_kx_edct_DctArchive(s, nullptr, &size, 0), 0);
    // The block comes from the same allocator as the dictionary and is handed over to the
    // constructor. The test does not free it, not even when construction is refused.
    void *buffer = tts_kx_OOCAllocator_Malloc(&alloc, size, nullptr);
    ASSERT_EQ(tts_kx_edct_DctArchive(s, buffer, &size, 0), 0);
    Dictionary *d = nullptr;
    EXPECT_EQ(tts_kx_PNEW_Dictionary_ConFromBuffer(&alloc, nullptr, buffer, size, 1, &d), c.code) << c.label;
    KeepDict(d);
    if (d) {
      const TranscriptionSpec *spec = nullptr;
      ASSERT_EQ((*d->specInterface).FetchTranscriptionSpec(d, &spec), 0);
      auto text = [](const char *s) { return std::string(s ? s : "(none)"); };
      EXPECT_EQ(text(spec->szLangInfo) + " " + text(spec->szLangModelInfo) + " " + text(spec->szEngineVersion),
                c.spec)
          << c.label;
    }
  }
}

// Keys come back in a single block: the pointers first, then the strings, placed from the end of
// the block towards the front.
TEST_F(DictionaryTest, KeysPackedFromTheEnd) {
  Dictionary *d = NewDict();
  ASSERT_EQ(AddWord(d, "beta", 1, "b"), 0);
  ASSERT_EQ(AddWord(d, "alpha", 1, "a"), 0);
  ASSERT_EQ(AddWord(d, "alpha", 4, "Alpha"), 0);  // a second sub-dictionary holds it too
  const char **keys = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(tts_kx_Dictionary_FetchKeys(d, &keys, &n), 0);
  ASSERT_EQ(n, 3u);
  // Keys are sorted within a sub-dictionary, so "alpha" precedes "beta" although it was added
  // later. The lists are joined without removing duplicates, which is why "alpha" appears again
  // from the second one.
  EXPECT_STREQ(keys[0], "alpha");
  EXPECT_STREQ(keys[1], "beta");
  EXPECT_STREQ(keys[2], "alpha");
  // The block's size comes from the test heap. Working back from its end, the keys take 6, 5 and 6
  // bytes with their NULs.
  const char *end = reinterpret_cast<const char *>(keys) + heap.SizeOf(keys);
  EXPECT_EQ(keys[0] + 6, end);
  EXPECT_EQ(keys[1] + 5, keys[0]);
  EXPECT_EQ(keys[2] + 6, keys[1]);
  // The last string placed begins right behind the third pointer, so the block has no gap and no
  // spare bytes.
  EXPECT_EQ(reinterpret_cast<const char *>(keys + 3), keys[2]);
  tts_kx_Dictionary_ReturnKeys(d, keys);
}

TEST_F(DictionaryTest, Merge) {
  Dictionary *eng = NewDict();
  ASSERT_EQ(AddWord(eng, "a", 1, "a"), 0);
  Dictionary *other = NewDict();
  ASSERT_EQ(AddWord(other, "a", 1, "a2"), 0);
  ASSERT_EQ(AddWord(other, "b", 4, "B"), 0);
  const TranscriptionSpec german{"deu", nullptr, nullptr};
  Dictionary *deu = NewDict(&german);
  ASSERT_EQ(AddWord(deu, "c", 1, "c", german), 0);

  auto merge = [&](Dictionary *into, const Bytes &stream) {
    kxtest::BbsMemStream in(stream);
    // Set to 9 beforehand, so the 0 expected afterwards must have been written by the merge, in
    // the refused cases as well.
    int flag = 9;
    const int code = tts_kx_Dictionary_Merge(into, kxtest::BbsMemStream::ReaderCallbacks(), in.Instance(), nullptr,
                                             &flag);
    EXPECT_EQ(flag, 0);
    return code;
  };
  EXPECT_EQ(merge(eng, ArchiveStream(deu, 0)), KX_OOC_ARGUMENT);
  // The language is checked before anything is added, so the refused merge leaves the single word
  // and entry alone.
  EXPECT_EQ(InfoCounts(eng), Counts64(1, 1));
  ASSERT_EQ(merge(eng, ArchiveStream(other, 1)), 0);
  // One word with one entry takes in "a" with another transcription and a new "b": two words,
  // three entries. The merged archive is scrambled, which makes no difference to the result.
  EXPECT_EQ(InfoCounts(eng), Counts64(2, 3));
  // The transcriptions already present come first, followed by those merged in.
  EXPECT_EQ(Fetch(eng, "a"), (std::vector<Item>{{1, "a", 2}, {1, "a2", 3}}));
  EXPECT_EQ(Fetch(eng, "b"), (std::vector<Item>{{4, "B", 1}}));
  // A stream of another type.
  kxtest::BinBlockBuilder wrong(0x11111111);
  wrong.Data(KX_EDCT_SECTION_ID, Bytes(28, 0));
  EXPECT_EQ(merge(eng, wrong.Build()), KX_OOC_DATA);
}

TEST_F(DictionaryTest, StreamChecksAtConstruction) {
  Dictionary *src = NewDict();
  ASSERT_EQ(AddWord(src, "a", 1, "a"), 0);
  const Bytes good = ArchiveStream(src, 0);
  TAMR_U32 size = 0;
  ASSERT_EQ(tts_kx_edct_DctArchive(src->store, nullptr, &size, 0), 0);
  Bytes archive(size);
  ASSERT_EQ(tts_kx_edct_DctArchive(src->store, archive.data(), &size, 0), 0);
  Bytes broken = archive;
  // The length field at offset 4 now claims one byte more than the whole section holds.
  edcttest::Put32(broken, 4, size + 1);  // body length past the section
  // Versions keep the major number in the upper 16 bits and the minor in the lower. A stream of
  // 0x20000 is refused for its major number and a section of 0x10100 for its minor, while 0x10000
  // is accepted for both.
  struct Case {
    const char *label;
    Bytes stream;
    int code;
  } cases[] = {
      {"good", good, 0},
      {"another stream type", kxtest::BinBlockBuilder(0x145CDEFB).Data(KX_EDCT_SECTION_ID, archive).Build(),
       KX_OOC_DATA},
      {"a newer stream", kxtest::BinBlockBuilder(KX_EDCT_STREAM_TYPE, 0x20000).Data(KX_EDCT_SECTION_ID, archive).Build(),
       KX_OOC_VERSION},
      {"a newer section", kxtest::BinBlockBuilder(KX_EDCT_STREAM_TYPE).Data(KX_EDCT_SECTION_ID, archive, 0x10100).Build(),
       KX_OOC_VERSION},
      {"an older minor is fine",
       kxtest::BinBlockBuilder(KX_EDCT_STREAM_TYPE, 0x10000).Data(KX_EDCT_SECTION_ID, archive, 0x10000).Build(), 0},
      {"a broken archive", kxtest::BinBlockBuilder(KX_EDCT_STREAM_TYPE).Data(KX_EDCT_SECTION_ID, broken).Build(),
       KX_OOC_ARGUMENT},
  };
  for (const Case &c : cases) {
    // Both ways of opening must give the same code for the same stream.
    for (TAMR_U32 readOnly : {0u, 1u}) {
      Dictionary *d = nullptr;
      EXPECT_EQ(OpenDict(c.stream, readOnly, &d), c.code) << c.label;
      if (d) Drop(d);
    }
  }
}

TEST_F(DictionaryTest, RoundTripThroughBothReaders) {
  // A fixed seed makes the same words on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char *phones[] = {"p", "t", "k", "a", "E", "i", "O", "u", "s", "m", "n", "l"};
  auto word = [&](size_t len) {
    std::string w;
    for (size_t i = 0; i < len; ++i) w += (char)('a' + rng() % 26);
    return w;
  };
  auto transcription = [&] {
    std::string t;
    const size_t n = 1 + rng() % 5;
    for (size_t i = 0; i < n; ++i) t += std::string(i ? " " : "") + phones[rng() % 12];
    if (rng() % 10 == 0) t += " (s|z)";               // alternatives
    if (rng() % 40 == 0) t += " (a|b)(c|d)(e|f)(g|h)(i|j)";  // 32 expansions, cut at 16
    return t;
  };
  Dictionary *d = NewDict();
  std::set<std::string> keys;
  while (keys.size() < 3000) {
    const std::string w = word(2 + rng() % 9);
    // A word drawn twice is skipped before anything is added, so the set and the dictionary hold
    // the same words.
    if (!keys.insert(w).second) continue;
    ASSERT_EQ(AddWord(d, w, 1, transcription()), 0);
    if (rng() % 8 == 0) {
      ASSERT_EQ(AddWord(d, w, 1, transcription()), 0);  // several items
    }
    if (rng() % 20 == 0) {
      // The replacement goes under the same word, so it raises the entry count but not the word
      // count.
      ASSERT_EQ(AddWord(d, w, 4, "Replacement " + w), 0);
    }
  }
  // One text is set and the other left null, to show that the archive keeps the two apart.
  EdctDctInfo info{"made by the test", nullptr, 0, 0, 0};
  ASSERT_EQ(tts_kx_edct_DctSetInfo(d->store, &info), 0);
  const auto counts = InfoCounts(d);
  // Words are counted once however many entries they have or sub-dictionaries they are in.
  // FetchKeys differs here, as it repeats them.
  EXPECT_EQ(counts.first, 3000u);

  for (TAMR_U32 scramble : {0u, 1u}) {
    const Bytes stream = ArchiveStream(d, scramble);
    Dictionary *ro = nullptr, *rw = nullptr;
    ASSERT_EQ(OpenDict(stream, 1, &ro), 0);
    ASSERT_EQ(OpenDict(stream, 0, &rw), 0);
    for (Dictionary *r : {ro, rw}) {
      EXPECT_EQ(InfoCounts(r), counts);
      EdctDctInfo got{};
      ASSERT_EQ(tts_kx_edct_DctGetInfo(r->store, &got), 0);
      EXPECT_STREQ(got.info1, "made by the test");
      EXPECT_EQ(got.info2, nullptr);
      EXPECT_EQ(got.scrambled, scramble);
      tts_kx_edct_DctFreeInfo(r->store, &got);
    }
    // Counts the words with more than one item, so the check below can tell that the random data
    // really covered them.
    size_t multiples = 0;
    for (const std::string &k : keys) {
      const std::vector<Item> want = Fetch(d, k);
      ASSERT_FALSE(want.empty());
      // A word gets at most two phonetic entries, each cut at the expansion limit, plus one
      // replacement; with a limit of 16 that is 33 items.
      ASSERT_LE(want.size(), 2 * KX_TRANSTOK_MAX_EXPANSIONS + 1);
      multiples += want.size() > 1;
      EXPECT_EQ(Fetch(ro, k), want) << k;
      EXPECT_EQ(Fetch(rw, k), want) << k;
    }
    EXPECT_GT(multiples, 300u);
    // Generated words contain only letters, so a key with a digit cannot be among them.
    EXPECT_TRUE(Fetch(ro, "notaword1").empty());
    // The copy archives to the same bytes.
    EXPECT_EQ(ArchiveStream(rw, scramble), stream);
    Drop(ro);
    Drop(rw);
  }
}

TEST_F(DictionaryTest, LookupsAreLogged) {
  kxtest::TestLog log;
  kxtest::TestOOCLogger logger(log);
  Dictionary *d = NewDict();
  ASSERT_EQ(AddWord(d, "w", 1, "a(b|c)"), 0);
  ASSERT_EQ(tts_kx_PelixObject_SetLogger(d, logger.Ref()), 0);
  Fetch(d, "w");
  // Alternatives are logged expanded and joined by spaces, without their NULs.
  EXPECT_TRUE(log.HasText("Found 2 transcriptions for 'w': ab ac"));
  // The logger is local and is gone before TearDown releases the dictionary, so it has to be
  // detached here.
  ASSERT_EQ(tts_kx_PelixObject_SetLogger(d, nullptr), 0);
}

TEST_F(DictionaryTest, BuilderTool) {
  // Fields are separated by tabs: word, entry type, text and language. In "\tt @ m" the first t
  // belongs to the tab escape and the second is the phone.
  const std::string source =
      "# test words\n"
      "tomato\tphonetic\tt @ m 'eI t oU\teng\n"
      "tomato\tphonetic\tt @ m 'A t oU\teng\n"
      "either\tphonetic\t('i|'aI) D @r\teng\n"
      "NYC\torthographic\tNew York City\teng\n";
  const auto entries = kxtools::ParseEdctSource(source);
  ASSERT_EQ(entries.size(), 4u);
  for (bool scramble : {false, true}) {
    Dictionary *d = nullptr;
    ASSERT_EQ(OpenDict(kxtools::BuildEdctArchive(entries, scramble), 1, &d), 0);
    EXPECT_EQ(Fetch(d, "tomato"), (std::vector<Item>{{1, "t @ m 'eI t oU", 15}, {1, "t @ m 'A t oU", 14}}));
    EXPECT_EQ(Fetch(d, "either"), (std::vector<Item>{{1, "'i D @r", 8}, {1, "'aI D @r", 9}}));
    EXPECT_EQ(Fetch(d, "NYC"), (std::vector<Item>{{4, "New York City", 13}}));
    // "tomato" has two entries and the other words one each. The alternatives of "either" count as
    // one entry, since they are expanded only when fetched.
    EXPECT_EQ(InfoCounts(d), Counts64(3, 4));
    EXPECT_EQ(d->store->scrambled, scramble ? 1u : 0u);
  }
  struct Bad {
    const char *source;
    const char *message;
  } bad[] = {
      {"a\tphonetic\tx\n", "line 1"},
      {"\n#\na\tspelling\tx\teng\n", "line 3: unknown entry type"},
      {"a\tphonetic\t\teng\n", "empty field"},
  };
  for (const Bad &b : bad) {
    try {
      kxtools::ParseEdctSource(b.source);
      // Reached only when the parser accepted the bad source without throwing.
      ADD_FAILURE() << b.source;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  // The engine's refusals name the line.
  try {
    // Both lines parse; it is the dictionary that refuses the second, because the first word has
    // made it "eng". The line number must therefore travel with the parsed entry.
    kxtools::BuildEdctArchive(kxtools::ParseEdctSource("a\tphonetic\tx\teng\nb\tphonetic\ty\tdeu\n"), false);
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

TEST_F(DictionaryTest, FaultSweeps) {
  Dictionary *src = NewDict();
  ASSERT_EQ(AddWord(src, "a", 1, "a (b|c)"), 0);
  ASSERT_EQ(AddWord(src, "a", 1, "d"), 0);
  ASSERT_EQ(AddWord(src, "b", 4, "B"), 0);
  const Bytes plain = ArchiveStream(src, 0), scrambled = ArchiveStream(src, 1);
  // Receives the added and merged words. The other calls work on the source dictionary, or build
  // their own, so its contents stay the same throughout.
  Dictionary *target = NewDict();
  long word = 0;
  // Each call has to clean up after itself on failure as well as on success, because the sweep
  // compares the number of live blocks around it.
  const std::vector<std::pair<const char *, std::function<int()>>> calls = {
      {"construct read-only", [&] {
         Dictionary *d = nullptr;
         kxtest::BbsMemStream in(scrambled);
         int code = tts_kx_PNEW_Dictionary_Con(&alloc, nullptr, kxtest::BbsMemStream::ReaderCallbacks(),
                                               in.Instance(), nullptr, 1, &d);
         if (d) tts_kx_RefCounted_DecRefCount(d);
         return code;
       }},
      {"construct modifiable", [&] {
         Dictionary *d = nullptr;
         kxtest::BbsMemStream in(plain);
         int code = tts_kx_PNEW_Dictionary_Con(&alloc, nullptr, kxtest::BbsMemStream::ReaderCallbacks(),
                                               in.Instance(), nullptr, 0, &d);
         if (d) tts_kx_RefCounted_DecRefCount(d);
         return code;
       }},
      {"construct empty", [&] {
         Dictionary *d = nullptr;
         const TranscriptionSpec spec{"eng|deu", "m", "5.0"};
         int code = tts_kx_PNEW_Dictionary_Con(&alloc, &spec, nullptr, nullptr, nullptr, 0, &d);
         if (d) tts_kx_RefCounted_DecRefCount(d);
         return code;
       }},
      {"add word", [&] { return AddWord(target, "w" + std::to_string(++word), 1, "x (y|z)"); }},
      {"fetch", [&] {
         TranscriptionItem *list = nullptr;
         uint64_t n = 0;
         int code = tts_kx_Dictionary_FetchTranscriptions(src, "a", &list, &n);
         // Returned whatever the code was; after a failure the list may still be null.
         tts_kx_Dictionary_ReturnTranscriptions(src, list);
         return code;
       }},
      {"merge", [&] {
         kxtest::BbsMemStream in(scrambled);
         int flag = 0;
         return tts_kx_Dictionary_Merge(target, kxtest::BbsMemStream::ReaderCallbacks(), in.Instance(), nullptr,
                                        &flag);
       }},
      {"archive", [&] {
         kxtest::BbsMemStream out;
         BinBlockStreamWriter *w = nullptr;
         int code = tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(&alloc, &alloc,
                                                                 kxtest::BbsMemStream::WriterCallbacks(),
                                                                 out.Instance(), nullptr, &w);
         if (code == 0) code = tts_kx_Dictionary_ArchiveEx(src, w, 1);
         if (code == 0) code = tts_kx_BinBlockStreamWriter_Close(w);
         // The writer exists only if its own construction succeeded, so it is checked separately
         // from the code.
         if (w) tts_kx_RefCounted_DecRefCount(w);
         return code;
       }},
      {"keys", [&] {
         const char **keys = nullptr;
         uint64_t n = 0;
         int code = tts_kx_Dictionary_FetchKeys(src, &keys, &n);
         tts_kx_Dictionary_ReturnKeys(src, keys);
         return code;
       }},
  };
  for (const auto &[name, call] : calls) {
    // Fails the first allocation, then the second and so on, until the call succeeds. The previous
    // rounds have then covered the points where it allocates.
    for (long n = 1;; ++n) {
      const size_t live = heap.LiveBlocks();
      // Read before the fault is armed, since fetching the info may allocate too.
      const auto before = InfoCounts(target);
      heap.FailAt(n);
      const int code = call();
      // Disarmed straight away, so the checks that follow can allocate freely.
      heap.FailAt(0);
      if (code == 0) break;
      // A failed call leaves nothing behind; a failed add or merge leaves
      // the counts as they were (a merge may keep the keys added before).
      if (std::string(name) != "merge") {
        // An add whose spec update failed afterwards keeps its word.
        const auto after = InfoCounts(target);
        // A word counts as kept only if both counts rose by exactly one and it can be fetched. In
        // that case live blocks may have grown, so the comparison below is left out.
        const bool added = std::string(name) == "add word" && after == Counts64(before.first + 1, before.second + 1) &&
                           !Fetch(target, "w" + std::to_string(word)).empty();
        if (!added) {
          EXPECT_EQ(heap.LiveBlocks(), live) << name << " allocation " << n;
          EXPECT_EQ(after, before) << name << " allocation " << n;
        }
      }
      // Ends the sweep if a call never succeeds, which would otherwise loop forever.
      ASSERT_LT(n, 200) << name;
    }
  }
}

TEST_F(DictionaryTest, DemoUserDictionary) {
  // The macro is joined to the literal at compile time, so it has to end with a slash.
  std::ifstream in(KX_DEMO_SOURCE_DIR "lang/enu/userdct.txt");
  ASSERT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  const auto entries = kxtools::ParseEdctSource(text.str());
  Dictionary *d = nullptr;
  ASSERT_EQ(OpenDict(kxtools::BuildEdctArchive(entries, false), 1, &d), 0);
  std::string language;
  InfoCounts(d, &language);
  EXPECT_EQ(language, "enu");
  // Every phonetic expansion is a sequence of W&Z+ symbols.
  StringTokenizer *st = nullptr;
  ASSERT_EQ(tts_kx_PNEW_StringTokenizer_Con(&alloc, &alloc, &st), 0);
  size_t alternatives = 0, replacements = 0;
  for (const auto &e : entries) {
    const std::vector<Item> items = Fetch(d, e.key);
    ASSERT_FALSE(items.empty()) << e.key;
    alternatives += items.size() > 1;
    for (const Item &i : items) {
      if (i.type == 4) {
        // Replacements are ordinary text, not phonetic symbols, so they are counted but not
        // tokenized.
        ++replacements;
        continue;
      }
      const char *symbols = nullptr;
      ASSERT_EQ(tts_kx_StringTokenizer_TokenizeWZString(st, i.data.c_str(), &symbols), 0);
      // A return code of 0 is not enough: the symbols must be set too, which shows that the text
      // was understood.
      EXPECT_NE(symbols, nullptr) << e.key << ": " << i.data;
    }
  }
  // These two make sure the dictionary really contains both kinds of entry, or the loop above
  // would prove little.
  EXPECT_GE(alternatives, 1u);
  EXPECT_GE(replacements, 1u);
  // The tokenizer is not reference counted here; it is deleted through the allocator that made it.
  tts_kx_OOC_PlacementDeleteObject(&alloc, st);
}

TEST_F(DictionaryTest, InPlaceConstructionAsTheUserDictionaryEngineDoes) {
  Dictionary *src = NewDict();
  ASSERT_EQ(AddWord(src, "w", 1, "(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r)"), 0);  // 18 alternatives
  const Bytes stream = ArchiveStream(src, 1);
  // The object lives on the stack, zeroed, with only its contents taken from the allocator. It
  // must not go into the fixture's list: it ends with the destructor call below, not by dropping a
  // reference.
  Dictionary in{};
  kxtest::BbsMemStream mem(stream);
  ASSERT_EQ(tts_kx_Dictionary_Con(&in, &alloc, nullptr, kxtest::BbsMemStream::ReaderCallbacks(), mem.Instance(),
                                  nullptr, 1),
            0);
  // Of the 18 alternatives only as many as the limit allows are handed out; the rest are dropped
  // without an error.
  EXPECT_EQ(Fetch(&in, "w").size(), KX_TRANSTOK_MAX_EXPANSIONS);
  const ITransLookUp *lk = in.lookupInterface;
  const TranscriptionSpec *spec = nullptr;
  ASSERT_EQ(lk->BorrowTranscriptionSpec(&in, &spec), 0);
  EXPECT_STREQ(spec->szLangInfo, "eng");
  EXPECT_EQ(tts_kx_Dictionary_Des(&in), 0);
  // A construction that fails leaves nothing to release.
  Bytes broken = stream;
  // Half a stream, so construction has to fail partway through reading.
  broken.resize(broken.size() / 2);
  kxtest::BbsMemStream cut(broken);
  const size_t live = heap.LiveBlocks();
  Dictionary failed{};
  EXPECT_NE(tts_kx_Dictionary_Con(&failed, &alloc, nullptr, kxtest::BbsMemStream::ReaderCallbacks(), cut.Instance(),
                                  nullptr, 1),
            0);
  // Compared without calling the destructor, so the failed constructor must itself have released
  // whatever it had allocated.
  EXPECT_EQ(heap.LiveBlocks(), live);
}
