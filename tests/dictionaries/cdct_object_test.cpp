// CDSObject: transcriptions of compiled-dictionary keys through the lookup
// interface, the information record and the key list.
#include "frontend/dictionaries/cdct_object.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binblock_builder.h"
#include "test_heap.h"
#include "tools/cdct_from_edct.h"

namespace {

using kxtools::CdctBytes;
using kxtools::CdctEntry;

// Holds one dictionary at a time, built in memory from key and value pairs. Open replaces the
// dictionary, Fetch queries it through the lookup interface, and other calls go straight to obj.
// What a test gets from the object has to be handed back before it ends, because TearDown counts
// the blocks left on the heap.
class CdctObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  void TearDown() override {
    Close();
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
  int Open(const std::vector<CdctEntry> &entries, const kxtools::CdctDictOptions &o = {}) {
    Close();
    // The old object was constructed over the old stream, so Close has released it before this
    // assignment destroys that stream.
    stream = std::make_unique<kxtest::BbsMemStream>(kxtools::BuildCdctDictionary(entries, o));
    return tts_kx_PNEW_CDSObject_Con(&alloc, kxtest::BbsMemStream::ReaderCallbacks(), stream->Instance(),
                                     nullptr, &obj);
  }
  void Close() {
    if (obj) {
      EXPECT_EQ(tts_kx_RefCounted_DecRefCount(obj), 0);
    }
    obj = nullptr;
  }
  // The transcriptions of a key through the lookup interface.
  int Fetch(const char *key, std::vector<std::string> *out) {
    void *ref = nullptr;
    EXPECT_EQ(tts_kx_CDSObject_QueryInterface(obj, KX_IID_TRANS_LOOKUP, &ref), 0);
    KxTransLookUpRef lookup = static_cast<KxTransLookUpRef>(ref);
    TranscriptionItem *list = nullptr;
    // Starts above zero so that a call that reports nothing has to clear it itself; left at 99,
    // the loop below would read through a null list.
    uint64_t count = 99;
    const int code = (*lookup)->FetchTranscriptions(KX_OOC_SELF(lookup), key, &list, &count);
    out->clear();
    for (uint64_t i = 0; i < count; ++i) {
      out->push_back(std::string(list[i].data));
      EXPECT_EQ(list[i].type, KX_TRANSITEM_PHONETIC);
    }
    // A failed or empty fetch gives a null list, which is still passed to ReturnTranscriptions, so
    // that call has to accept null.
    if (code != 0 || count == 0) {
      EXPECT_EQ(list, nullptr);
    }
    (*lookup)->ReturnTranscriptions(KX_OOC_SELF(lookup), list);
    return code;
  }

  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  std::unique_ptr<kxtest::BbsMemStream> stream;
  CDSObject *obj = nullptr;
};

TEST_F(CdctObjectTest, FieldsBecomeItemsAndMultiplesExpand) {
  // A tab separates the transcriptions of a value and a bracketed group lists alternatives:
  // '(i:|aI)D@r becomes 'i:D@r and 'aID@r, with the text around the group repeated. The word
  // tomatoes starts with a stored key but is no key itself, and a miss is code 0 with an empty
  // list.
  ASSERT_EQ(Open({{u"tomato", "t@'meItoU\tt@'mA:toU"}, {u"either", "'(i:|aI)D@r"}, {u"a", "@"}}), 0);
  struct Case {
    const char *key;
    std::vector<std::string> want;
  } cases[] = {
      {"tomato", {"t@'meItoU", "t@'mA:toU"}},
      {"either", {"'i:D@r", "'aID@r"}},
      {"a", {"@"}},
      {"tomatoes", {}},
      {"", {}},
      {"\xc3\xa9", {}},  // a character outside the alphabet
  };
  for (const Case &c : cases) {
    std::vector<std::string> got;
    EXPECT_EQ(Fetch(c.key, &got), 0) << c.key;
    EXPECT_EQ(got, c.want) << c.key;
  }
  std::vector<std::string> got;
  EXPECT_EQ(Fetch("\xff", &got), KX_OOC_ARGUMENT);  // not UTF-8
}

TEST_F(CdctObjectTest, EmptyFieldsAreInconsistentOutput) {
  // A tab at the end, at the start, doubled and alone each leave an empty field. The dictionary
  // still opens, and the second key shows that the error stays with the entry that has the empty
  // field.
  for (const char *value : {"a\t", "\ta", "a\t\tb", "\t"}) {
    ASSERT_EQ(Open({{u"k", value}, {u"j", "x"}}), 0);
    std::vector<std::string> got;
    EXPECT_EQ(Fetch("k", &got), KX_OOC_DATA) << value;
    EXPECT_EQ(Fetch("j", &got), 0);
    EXPECT_EQ(got, std::vector<std::string>{"x"});
  }
}

TEST_F(CdctObjectTest, InfoSpecAndInterfaces) {
  kxtools::CdctDictOptions o;
  o.name = "spa";
  ASSERT_EQ(Open({{u"a", "x"}, {u"b", "x"}, {u"c", "y"}}, o), 0);
  DctInfo *info = nullptr;
  ASSERT_EQ(tts_kx_CDSObject_FetchInfo(obj, &info), 0);
  EXPECT_STREQ(info->language, "spa");
  EXPECT_EQ(info->wordCount, 3u);
  EXPECT_EQ(info->entryCount, 2u);  // two distinct values
  EXPECT_EQ(tts_kx_CDSObject_ReturnInfo(obj, info), 0);
  void *ref = nullptr;
  ASSERT_EQ(tts_kx_CDSObject_QueryInterface(obj, KX_IID_TRANSCRIPTION_SPEC, &ref), 0);
  const ITranscriptionSpec **spec = static_cast<const ITranscriptionSpec **>(ref);
  const TranscriptionSpec *s = nullptr;
  ASSERT_EQ((*spec)->FetchTranscriptionSpec(KX_OOC_SELF(spec), &s), 0);
  EXPECT_STREQ(s->szLangInfo, "spa");
  EXPECT_EQ(s->szLangModelInfo, nullptr);
  EXPECT_EQ(s->szEngineVersion, nullptr);
  ASSERT_EQ(tts_kx_CDSObject_QueryInterface(obj, KX_IID_DCT_INFO, &ref), 0);
  // The interface is a member inside the object, not a block of its own, so the pointer is valid
  // just as long as obj.
  EXPECT_EQ(ref, &obj->infoInterface);
  // An interface the object lacks is no error: the code is 0 and the pointer null, so callers have
  // to test the pointer. Here ref still holds the address from the query before, which shows that
  // the call overwrites it.
  ASSERT_EQ(tts_kx_CDSObject_QueryInterface(obj, KX_IID_DCT_EDIT, &ref), 0);
  EXPECT_EQ(ref, nullptr);  // not editable
  ASSERT_EQ(tts_kx_CDSObject_QueryInterface(obj, KX_IID_ARCHIVE, &ref), 0);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(tts_kx_CDSObject_IsBufferTypeSupported(0x17271BC2), 1);
  EXPECT_EQ(tts_kx_CDSObject_IsBufferTypeSupported(0x145CDEFA), 0);
}

TEST_F(CdctObjectTest, KeysComeInOneAllocationInKeyIndexOrder) {
  // The entries are given out of order. The index sorts by UTF-16 unit with a prefix ahead of its
  // extensions, so a, ab and zebra come before U+00E9 and U+4E2D.
  const std::vector<CdctEntry> entries = {
      {u"zebra", "z"}, {u"\u00e9t\u00e9", "e"}, {u"a", "a"}, {u"ab", "b"}, {u"\u4e2d", "c"}};
  ASSERT_EQ(Open(entries), 0);
  const char **keys = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(tts_kx_CDSObject_FetchKeys(obj, &keys, &count), 0);
  ASSERT_EQ(count, 5u);
  const std::vector<std::string> want = {"a", "ab", "zebra", "\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad"};
  // The text starts where the five pointers end. With 8-byte pointers that is offset 40, and the
  // strings with their NULs take 2, 3, 6, 6 and 4 bytes, so the block is 61 bytes long.
  const char *expected = reinterpret_cast<const char *>(keys + count);
  for (uint64_t i = 0; i < count; ++i) {
    EXPECT_EQ(keys[i], expected) << i;  // packed right after the pointers
    EXPECT_EQ(std::string(keys[i]), want[i]);
    expected += want[i].size() + 1;
  }
  EXPECT_TRUE(heap.IsLive(keys));
  EXPECT_EQ(heap.SizeOf(keys), (size_t)(expected - reinterpret_cast<const char *>(keys)));
  EXPECT_EQ(tts_kx_CDSObject_ReturnKeys(obj, keys), 0);
}

TEST_F(CdctObjectTest, AKeyThatIsNotUtf16IsRefused) {
  // U+D800 is a high surrogate without its partner and has no UTF-8 form. The valid key a does not
  // save the call: no partial list comes back, and count goes from 7 to 0.
  ASSERT_EQ(Open({{u"a", "x"}, {std::u16string(1, (char16_t)0xD800), "y"}}), 0);
  const char **keys = nullptr;
  uint64_t count = 7;
  EXPECT_EQ(tts_kx_CDSObject_FetchKeys(obj, &keys, &count), KX_OOC_ARGUMENT);
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(count, 0u);
}

// The demo's compiled twin answers every phonetic key as the editable
// dictionary built from the same source does.
TEST_F(CdctObjectTest, DemoTwinAnswersAsTheEditableDictionary) {
  std::ifstream in(KX_DEMO_SOURCE_DIR "lang/enu/userdct.txt");
  ASSERT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  const auto source = kxtools::ParseEdctSource(text.str());
  kxtools::CdctDictOptions o;
  // CdctEntriesFromEdct also fills o, and Open takes o by reference, so it sees the filled options
  // whatever the order in which the arguments are evaluated.
  ASSERT_EQ(Open(kxtools::CdctEntriesFromEdct(source, &o), o), 0);
  EXPECT_STREQ(obj->base.name, "enu");
  kxtest::BbsMemStream archive(kxtools::BuildEdctArchive(source, false));
  Dictionary *edct = nullptr;
  ASSERT_EQ(tts_kx_PNEW_Dictionary_Con(&alloc, nullptr, kxtest::BbsMemStream::ReaderCallbacks(),
                                       archive.Instance(), nullptr, 1, &edct),
            0);
  size_t phonetic = 0;
  for (const auto &e : source) {
    std::vector<std::string> compiled;
    ASSERT_EQ(Fetch(e.key.c_str(), &compiled), 0) << e.key;
    TranscriptionItem *list = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(tts_kx_Dictionary_FetchTranscriptions(edct, e.key.c_str(), &list, &count), 0);
    std::vector<std::string> editable;
    // Phonetic items end with their NUL; others are their stored bytes.
    for (uint64_t i = 0; i < count; ++i) {
      editable.push_back(list[i].type == KX_TRANSITEM_PHONETIC ? std::string(list[i].data)
                                                               : std::string(list[i].data, list[i].length));
    }
    tts_kx_Dictionary_ReturnTranscriptions(edct, list);
    if (e.type == 1) {
      ++phonetic;
      EXPECT_EQ(compiled, editable) << e.key;
      EXPECT_FALSE(compiled.empty()) << e.key;
    } else {
      EXPECT_TRUE(compiled.empty()) << e.key;  // not in the phonetic twin
    }
  }
  // Without this a source with no phonetic entries would pass, since the loop would then compare
  // no transcriptions.
  EXPECT_GE(phonetic, 4u);
  tts_kx_RefCounted_DecRefCount(edct);
}

TEST(CdctObjectFaults, ConstructionLookupAndKeysSweep) {
  const CdctBytes bytes =
      kxtools::BuildCdctDictionary({{u"tomato", "t@'meItoU\tt(@|o)'mA:toU"}, {u"x", "k"}}, {});
  // Each run builds the allocator, stream and object afresh on the heap it is handed and returns
  // the code of the step that failed.
  const long runs = kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR {
    OOCAllocator a{};
    tts_kx_OOCAllocator_ConOnHeap(&a, h.Engine());
    kxtest::BbsMemStream s(bytes);
    CDSObject *o = nullptr;
    int code =
        tts_kx_PNEW_CDSObject_Con(&a, kxtest::BbsMemStream::ReaderCallbacks(), s.Instance(), nullptr, &o);
    if (code != KX_OOC_OK) {
      EXPECT_EQ(o, nullptr);
      return (TAMR_ERROR)code;
    }
    TranscriptionItem *list = nullptr;
    uint64_t count = 0;
    code = tts_kx_CDSObject_FetchTranscriptions(o, "tomato", &list, &count);
    if (code == KX_OOC_OK) {
      // The key has one plain field and one with two alternatives, t@'mA:toU and to'mA:toU, which
      // makes three.
      EXPECT_EQ(count, 3u);
      tts_kx_CDSObject_ReturnTranscriptions(o, list);
      const char **keys = nullptr;
      code = tts_kx_CDSObject_FetchKeys(o, &keys, &count);
      if (code == KX_OOC_OK) tts_kx_CDSObject_ReturnKeys(o, keys);
    }
    // Reached after a failed lookup or key list as well, because the object itself still exists
    // then.
    tts_kx_RefCounted_DecRefCount(o);
    return (TAMR_ERROR)code;
  });
  EXPECT_GT(runs, 20);
}

}  // namespace
