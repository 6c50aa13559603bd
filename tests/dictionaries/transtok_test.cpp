// The transcription tokenizer of the user dictionaries: expansion of
// phonetic multiples, the item lists it hands out, W&Z+ splitting with
// stress marks moved to their vowels, language strings and transcription
// specs, the logging of lookup results, and fault sweeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/dictionaries/transtok.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_ooclogger.h"

namespace {

using Strings = std::vector<std::string>;

// Runs the tokenizer against a heap that counts its live blocks, so a test checks both results and
// ownership. The fixture puts an allocator on that heap and a tokenizer on the allocator, and
// teardown deletes the tokenizer and expects nothing left. A test must therefore hand back every
// expansion and item list before it ends, while the split text stays in the tokenizer's own buffer
// and is not freed. The specification and logging tests need no tokenizer and stand outside the
// fixture. The fault sweeps build their objects anew in each run, on the heap passed to them.
class TransTokTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0);
    ASSERT_EQ(tts_kx_PNEW_TranscriptionTokenizer_Con(&alloc, &alloc, &tok), 0);
  }
  // The tokenizer goes first because its own buffers count as live blocks. Whatever remains after
  // that is something the test failed to give back.
  void TearDown() override {
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, tok), 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }

  // The expansions of a text; checks the second NUL of each and frees them.
  Strings Expand(const std::string &text, int *code = nullptr) {
    char **out = nullptr;
    // No valid answer, so a call that leaves the count unwritten fails the checks below.
    TAMR_U32 count = 99;
    int rc = tts_kx_StringTokenizer_ExpandPhoneticMultiples(tok->stringTokenizer, &alloc, text.c_str(), &out, &count);
    if (code) *code = rc;
    EXPECT_LE(count, KX_TRANSTOK_MAX_EXPANSIONS);
    // An array is handed out exactly when there is at least one expansion. Null with a count of 0
    // means that the caller keeps using its text as it is.
    EXPECT_EQ(out == nullptr, count == 0);
    Strings result;
    for (TAMR_U32 i = 0; i < count; ++i) {
      const size_t len = std::strlen(out[i]);
      EXPECT_EQ(out[i][len + 1], 0) << "no second NUL after " << out[i];
      result.push_back(out[i]);
      // The caller owns each string as well as the array, and all are freed through the allocator
      // given to the call. The string is copied first because it is gone after this.
      tts_kx_OOCAllocator_Free(&alloc, out[i]);
    }
    tts_kx_OOCAllocator_Free(&alloc, out);
    return result;
  }

  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  TranscriptionTokenizer *tok = nullptr;
};

TEST_F(TransTokTest, ExpansionTable) {
  // An empty list differs from a list holding one empty string: "a|b" yields no expansion at all,
  // while "" yields one, the empty text.
  struct Case {
    const char *text;
    Strings expansions;  // none: the text is used unchanged
  } cases[] = {
      {"a(b|c)d", {"abd", "acd"}},
      {"a(b|c)(d|e)", {"abd", "abe", "acd", "ace"}},
      // Nested groups: an alternative's own groups come before the text after its group.
      {"a((b|c)d|e)f", {"abdf", "acdf", "aef"}},
      {"x(a(b|c)|d(e|f))y", {"xaby", "xacy", "xdey", "xdfy"}},
      {"(a|(b|(c|d)))", {"a", "b", "c", "d"}},
      // "%)" closes nothing; an annotation hides '(', ')' and '|'.
      {"a(b%)|c)d", {"ab%)d", "acd"}},
      {"a(%\"x|(y\"|z)b", {"a%\"x|(y\"b", "azb"}},
      {"%\"(b|c)\"", {"%\"(b|c)\""}},
      {"a(b|c)%\"(\"", {"ab%\"(\"", "ac%\"(\""}},
      // Groups of one alternative, empty alternatives, a stray ')'.
      {"a(b)c", {"abc"}},
      {"a()b", {"ab"}},
      {"(|x)", {"", "x"}},
      {"a)b(c|d)", {"a)bc", "a)bd"}},
      {"a(b|c)d|e", {"abd|e", "acd|e"}},
      // No groups: one copy, or none when there is a '|'.
      {"abc", {"abc"}},
      {"", {""}},
      {"a|b", {}},
      // Unbalanced texts stay one transcription, unexpanded.
      {"a(b|c", {}},
      {"a(b|c)d(", {}},
      {"a(b%\"|c)d", {}},
      {"((a|b)", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int code = -1;
    EXPECT_EQ(Expand(c.text, &code), c.expansions);
    // Unbalanced texts are no error either: they return 0 with no expansions.
    EXPECT_EQ(code, 0);
  }
}

TEST_F(TransTokTest, ExpansionStopsAtSixteen) {
  // Five pairs would give 32 results. The last group varies fastest, so the sixteen kept are those
  // that start with 'a', from "aaaaa" to "abbbb".
  const Strings five = Expand("(a|b)(a|b)(a|b)(a|b)(a|b)");
  ASSERT_EQ(five.size(), 16u);
  EXPECT_EQ(five.front(), "aaaaa");
  EXPECT_EQ(five[1], "aaaab");
  EXPECT_EQ(five.back(), "abbbb");
  // A recursive expansion that would pass the limit is cut inside.
  const Strings nested = Expand("((a|b)(c|d)(e|f)(g|h)(i|j)|z)");
  ASSERT_EQ(nested.size(), 16u);
  // The inner groups alone have 32 combinations, so the limit is reached while the first group
  // still stands at 'a'. The sixteenth takes the second choice in the other four, and "z" is never
  // reached.
  EXPECT_EQ(nested.back(), "adfhj");
}

TEST_F(TransTokTest, ExpansionWorkStaysBoundedOnHugeTexts) {
  // 30000 groups would give 2^30000 expansions and 10000 nested groups a
  // deep recursion; only the sixteen kept are built.
  std::string many;
  for (int i = 0; i < 30000; ++i) many += "(a|b)";
  std::string deep = std::string(10000, '(') + "x|y" + std::string(10000, ')');
  const auto start = std::chrono::steady_clock::now();
  const Strings m = Expand(many);
  // Stops the test here on a wrong size, since the lines below index up to 15.
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m[0], std::string(30000, 'a'));
  // Sixteen is 2^4, so only the last four groups ever change: 29996 times 'a', then "bbbb" in the
  // last one kept.
  EXPECT_EQ(m[15], std::string(29996, 'a') + "bbbb");
  EXPECT_EQ(Expand(deep), (Strings{"x", "y"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TransTokTest, ExpansionRefusesMissingArguments) {
  char **out = nullptr;
  // Starts nonzero to show that a refused call resets the count.
  TAMR_U32 count = 5;
  EXPECT_EQ(tts_kx_StringTokenizer_ExpandPhoneticMultiples(tok->stringTokenizer, &alloc, nullptr, &out, &count),
            KX_OOC_ARGUMENT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tts_kx_StringTokenizer_ExpandPhoneticMultiples(tok->stringTokenizer, nullptr, "a", &out, &count),
            KX_OOC_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

struct Item {
  TAMR_S32 type;
  std::string data;  // with the NULs the item holds
};

std::vector<Item> Items(const TranscriptionItem *list, uint64_t count) {
  std::vector<Item> out;
  // Copies by length, not up to the first NUL, so terminators and binary data take part in the
  // comparison.
  for (uint64_t i = 0; i < count; ++i) out.push_back({list[i].type, std::string(list[i].data, list[i].length)});
  return out;
}

// This operator and PrintTo must stay in the namespace of Item, where argument-dependent lookup
// finds them for the vector comparison and for gtest's failure messages.
bool operator==(const Item &a, const Item &b) { return a.type == b.type && a.data == b.data; }
void PrintTo(const Item &i, std::ostream *os) { *os << i.type << ":" << ::testing::PrintToString(i.data); }

TEST_F(TransTokTest, FetchTranscriptionsBuildsTheCallersList) {
  // sizeof counts the terminating NUL, so this item's length is 7 for six characters.
  char phon1[] = "a(b|c)";
  char orth[] = "word";
  // Has a '|' but no group, so it expands to nothing and must come out as one unchanged item.
  char phon2[] = "x|y";
  char bin[] = {1, 2};
  char phon3[] = "p(q|r)(s|t)";
  char phon4[] = "z";
  const TranscriptionItem in[] = {
      {1, phon1, sizeof phon1}, {4, orth, sizeof orth}, {1, phon2, sizeof phon2},
      {2, bin, sizeof bin},     {1, phon3, sizeof phon3}, {8, nullptr, 0},
      {1, phon4, 1},  // the length bounds the text
  };
  TranscriptionItem *list = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, in, 7, &list, &count), 0);
  // Seven items become eleven: the first gives two, the fifth gives four and the others one each,
  // with the input order kept. Each phonetic length includes one NUL, even for "z", whose input
  // length left it out. The explicit sizes are needed because a plain literal would stop at its
  // first NUL.
  const std::vector<Item> want = {
      {1, std::string("ab\0", 3)},     {1, std::string("ac\0", 3)},   {4, std::string("word\0", 5)},
      {1, std::string("x|y\0", 4)},    {2, std::string("\x01\x02", 2)}, {1, std::string("pqs\0", 4)},
      {1, std::string("pqt\0", 4)},    {1, std::string("prs\0", 4)},  {1, std::string("prt\0", 4)},
      {8, std::string()},              {1, std::string("z\0", 2)},
  };
  ASSERT_EQ(count, want.size());
  EXPECT_EQ(Items(list, count), want);
  // The count is also stored in the eight bytes before the first item. ReturnTranscriptions is
  // given only the list pointer, so this header is part of the list's layout.
  EXPECT_EQ(reinterpret_cast<uint64_t *>(list)[-1], count);
  // Every item's data is the list's own.
  for (uint64_t i = 0; i < count; ++i) {
    if (list[i].data) {
      // The inputs are local arrays, so an item that merely pointed back at them would not be a
      // live heap block.
      EXPECT_TRUE(heap.IsLive(list[i].data)) << i;
    }
  }
  EXPECT_EQ(tts_kx_TranscriptionTokenizer_ReturnTranscriptions(tok, list), 0);
  EXPECT_EQ(tts_kx_TranscriptionTokenizer_ReturnTranscriptions(tok, nullptr), 0);

  // No items: no list.
  list = reinterpret_cast<TranscriptionItem *>(&count);
  // Both outputs start with wrong values, so the call has to write the null and the zero itself.
  count = 3;
  EXPECT_EQ(tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, nullptr, 0, &list, &count), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(TransTokTest, OrthographicItemsPassUnchanged) {
  char text[] = "a(b|c)";
  // The same text as type 1 would become "ab" and "ac"; as type 4 it keeps its group.
  const TranscriptionItem in[] = {{4, text, sizeof text}};
  TranscriptionItem *list = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, in, 1, &list, &count), 0);
  EXPECT_EQ(Items(list, count), (std::vector<Item>{{4, std::string("a(b|c)\0", 7)}}));
  tts_kx_TranscriptionTokenizer_ReturnTranscriptions(tok, list);
}

TEST_F(TransTokTest, FetchTranscriptionsRefusesDatalessItems) {
  // Missing data is not refused for every type: the type 8 item in the test above passes with null
  // and length 0.
  const TranscriptionItem in[] = {{1, nullptr, 0}, {4, nullptr, 5}};
  TranscriptionItem *list = nullptr;
  uint64_t count = 7;
  EXPECT_EQ(tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, in, 2, &list, &count), KX_OOC_ARGUMENT);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(TransTokTest, TokenizeWZString) {
  // Every symbol is followed by one space, the last one too. A null result stands for text that
  // cannot be split, which differs from the empty result of an empty or blank text.
  struct Case {
    const char *text;
    const char *result;  // null: no result
  } cases[] = {
      {"h@'lo", "h @ l ' o "},
      {"h @ ' l o", "h @ l ' o "},  // spaces do not count
      {"'hE:lo", "h ' E: l o "},
      {"'2kat", "k '2 a t "},
      {"'Ktr{a", "t r{ 'K a "},
      {"'Fsi", "s 'F i "},
      {"'a", "' a "},        // already before its vowel
      {"ab'k", "a b ' k "},  // no vowel follows
      {"'k'a", "k ' ' a "},  // two marks before one vowel
      {"'x'k'$", "x k ' ' ' $ "},
      {"'x'y'$", "x ' ' y ' $ "},  // y is a vowel
      {"a&b'kO", "a&b k ' O "},
      {"", ""},
      {"   ", ""},
      {"ab\tc", nullptr},            // outside the printable range
      {"h\xc3\xa9", nullptr},
      {"a[b", nullptr},              // '[' begins no symbol
      {"ab|c", nullptr},
  };
  StringTokenizer *st = tok->stringTokenizer;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The call returns 0 even for text it cannot split, so only the pointer tells the two apart;
    // it starts non-null to show that null is written.
    const char *result = "untouched";
    ASSERT_EQ(tts_kx_StringTokenizer_TokenizeWZString(st, c.text, &result), 0);
    if (c.result == nullptr) {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(st->resultLength, 0u);
    } else {
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result, c.result);
      // The length includes the trailing space but not the NUL.
      EXPECT_EQ(st->resultLength, std::strlen(c.result));
    }
  }
}

TEST_F(TransTokTest, TokenizeGrowsAndReusesItsBuffers) {
  StringTokenizer *st = tok->stringTokenizer;
  EXPECT_EQ(st->resultCapacity, 50u);
  EXPECT_EQ(st->workCapacity, 50u);
  std::string text, want;
  // Gives 160 characters in and 320 out, well past the initial 50 bytes, so the buffers have to
  // grow.
  for (int i = 0; i < 40; ++i) {
    text += "'kat";
    want += "k ' a t ";
  }
  const char *result = nullptr;
  ASSERT_EQ(tts_kx_StringTokenizer_TokenizeWZString(st, text.c_str(), &result), 0);
  EXPECT_EQ(result, std::string(want));
  // In the worst case each input character is a symbol of its own and takes a space as well, hence
  // twice the length, plus 2.
  EXPECT_GE(st->resultCapacity, 2 * text.size() + 2);
  // The next call overwrites the result in the same buffer.
  const char *again = nullptr;
  ASSERT_EQ(tts_kx_StringTokenizer_TokenizeWZString(st, "ab", &again), 0);
  // The result belongs to the tokenizer and lasts only until the next call: the earlier pointer
  // now reads "a b " too.
  EXPECT_EQ(again, result);
  EXPECT_STREQ(again, "a b ");

  // The doubled text is needed to force an allocation; a text that fits the present buffers would
  // never meet the armed failure.
  heap.FailAt(1);
  ASSERT_EQ(tts_kx_StringTokenizer_TokenizeWZString(st, (text + text).c_str(), &result), KX_OOC_RESOURCE);
  EXPECT_EQ(result, nullptr);
  // After a failure the tokenizer still works.
  ASSERT_EQ(tts_kx_StringTokenizer_TokenizeWZString(st, "'ka", &result), 0);
  EXPECT_STREQ(result, "k ' a ");
}

TEST(TransSpec, LanguageStrings) {
  // The text needs at least three characters, and each fourth one must be '|'. So "eng|d,u"
  // passes, as its comma is at index 5, while "eng,deu" fails at index 3.
  struct Case {
    const char *text;
    int valid;
  } cases[] = {
      {"eng", 1}, {"eng|deu", 1}, {"eng|deu|fra", 1}, {"en", 0},     {"eng,deu", 0}, {"", 0},
      {nullptr, 0}, {"engl", 0}, {"eng|", 1},        {"eng|de", 1}, {"eng|d,u", 1},  // only separators count
  };
  // Streaming a null char pointer is undefined, so the null case gets a printable name.
  for (const Case &c : cases) EXPECT_EQ(tts_kx_wzi_IsValidLanguageString(c.text), c.valid) << (c.text ? c.text : "null");
}

TEST(TransSpec, Compatibility) {
  // Flag 1 marks a language mismatch, 2 the second field and 4 the third, so 7 means all differ.
  // Every language of the other spec must occur in the first, in any order or letter case; the
  // reverse is not required. A null second field on one side matches anything, but a null language
  // in the other spec is a mismatch, and in the first one a data error.
  struct Case {
    TranscriptionSpec spec, other;
    int code;
    uint64_t flags;
    int check;  // tts_kx_wzi_TranscriptionSpecCheckCompatibility
  } cases[] = {
      {{"eng|deu", nullptr, nullptr}, {"deu", nullptr, nullptr}, 0, 0, 0},
      {{"eng|deu", nullptr, nullptr}, {"DeU|eNG", nullptr, nullptr}, 0, 0, 0},
      {{"eng|deu", nullptr, nullptr}, {"fra", nullptr, nullptr}, 0, 1, KX_OOC_DATA},
      {{"eng|deu", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0, 1, KX_OOC_DATA},
      {{"eng", nullptr, nullptr}, {"eng|deu", nullptr, nullptr}, 0, 1, KX_OOC_DATA},
      {{"eng", "am1", nullptr}, {"eng", "am2", nullptr}, 0, 2, KX_OOC_DATA},
      {{"eng", "am1", nullptr}, {"eng", nullptr, nullptr}, 0, 0, 0},
      {{"eng", nullptr, "4.1"}, {"eng", nullptr, "4.2"}, 0, 4, KX_OOC_DATA},
      {{"eng", "a", "1"}, {nullptr, "b", "2"}, 0, 7, KX_OOC_DATA},
      {{"eng", "a", "1"}, {"eng", "a", "1"}, 0, 0, 0},
      // Invalid language strings are a data error.
      {{"eng,deu", nullptr, nullptr}, {"eng", nullptr, nullptr}, KX_OOC_DATA, 0, KX_OOC_DATA},
      {{"eng", nullptr, nullptr}, {"en", nullptr, nullptr}, KX_OOC_DATA, 0, KX_OOC_DATA},
      {{nullptr, nullptr, nullptr}, {"eng", nullptr, nullptr}, KX_OOC_DATA, 0, KX_OOC_DATA},
      // Flags found before the language check stay set.
      {{"eng", "a", nullptr}, {"en", "b", nullptr}, KX_OOC_DATA, 2, KX_OOC_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.spec.szLangInfo ? c.spec.szLangInfo : "null") + " / " +
                 (c.other.szLangInfo ? c.other.szLangInfo : "null"));
    uint64_t flags = 99;
    EXPECT_EQ(tts_kx_wzi_TranscriptionSpecIsCompatible(&c.spec, &c.other, &flags), c.code);
    EXPECT_EQ(flags, c.flags);
    // This call folds both outcomes into one code: a mismatch, which the call above reports as 0
    // with flags set, becomes KX_OOC_DATA just like an invalid language string.
    EXPECT_EQ(tts_kx_wzi_TranscriptionSpecCheckCompatibility(&c.spec, &c.other), c.check);
  }
  uint64_t flags = 99;
  TranscriptionSpec s{"eng", nullptr, nullptr};
  EXPECT_EQ(tts_kx_wzi_TranscriptionSpecIsCompatible(&s, nullptr, &flags), KX_OOC_ARGUMENT);
  EXPECT_EQ(flags, 0u);
}

TEST(TransLog, LookupResultsThroughTheLogCapture) {
  kxtest::TestLog log;
  kxtest::TestOOCLogger logger(log);
  std::vector<std::string> texts;
  for (int i = 0; i < 11; ++i) texts.push_back("p" + std::to_string(i));
  std::vector<TranscriptionItem> items;
  // The items point into the strings, so they are built only once texts is complete. Another
  // push_back could move the short strings and leave the pointers dangling.
  for (auto &t : texts) items.push_back({1, t.data(), t.size() + 1});
  items[4].type = 4;  // shown as non-phonetic
  items[7].type = 2;

  EXPECT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(logger.Ref(), KX_TRANSTOK_LOG_MESSAGE_ID, "word", items.data(),
                                                 items.size()),
            0);
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(log.Texts()[0].id, (TAMR_U32)KX_TRANSTOK_LOG_MESSAGE_ID);
  EXPECT_EQ(log.Texts()[0].text,
            "Found 11 transcriptions for 'word': p0 p1 p2 p3 <non-phonetic> p5 p6 <non-phonetic> p8 p9 p10");

  // Long texts are cut at 2047 bytes.
  log.Clear();
  std::string longText(1000, 'a');
  std::vector<TranscriptionItem> big(3, TranscriptionItem{1, longText.data(), longText.size() + 1});
  ASSERT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(logger.Ref(), KX_TRANSTOK_LOG_MESSAGE_ID, "k", big.data(), 3), 0);
  ASSERT_EQ(log.Texts().size(), 1u);
  const std::string prefix = "Found 3 transcriptions for 'k': ";
  const std::string &got = log.Texts()[0].text;
  // The limit applies to the joined transcriptions alone; the prefix comes on top.
  ASSERT_EQ(got.size(), prefix.size() + 2047);
  // Two full texts with their spaces take 2002 bytes, which leaves 45 of the 2047 for the third.
  EXPECT_EQ(got.substr(prefix.size()), longText + " " + longText + " " + std::string(45, 'a'));

  // The logger's answer comes back; a disabled id or no items log nothing.
  logger.FailWith(KX_OOC_CALLBACK);
  EXPECT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(logger.Ref(), 5, "k", items.data(), 1), KX_OOC_CALLBACK);
  log.Clear();
  logger.EnableAll(false);
  logger.Enable(7);
  EXPECT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(logger.Ref(), 5, "k", items.data(), 1), 0);
  // Id 7 is enabled, so the three calls below are not held back by the id. The unchanged counter
  // shows that they return before the logger is even asked.
  const long asked = logger.IsEnabledCalls();
  EXPECT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(logger.Ref(), 7, "k", nullptr, 4), 0);
  EXPECT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(logger.Ref(), 7, "k", items.data(), 0), 0);
  EXPECT_EQ(tts_kx_wzi_LogPhoneticTranscriptions(nullptr, 7, "k", items.data(), 1), 0);
  EXPECT_EQ(logger.IsEnabledCalls(), asked);
  EXPECT_TRUE(log.Texts().empty());
}

TEST(TransTokFaultSweep, Construction) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    // A deliberately wrong non-null start value, so that a failed construction has to set the
    // pointer to null itself.
    TranscriptionTokenizer *tok = reinterpret_cast<TranscriptionTokenizer *>(&alloc);
    int code = tts_kx_PNEW_TranscriptionTokenizer_Con(&alloc, &alloc, &tok);
    if (code != 0) {
      EXPECT_EQ(tok, nullptr);
      return (TAMR_ERROR)code;
    }
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, tok), 0);
    return 0;
  });
}

TEST(TransTokFaultSweep, FetchTranscriptionsHandsNoListOut) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    // This tokenizer lives on the stack, so it is paired with Con and Des instead of the placement
    // new and delete used above.
    TranscriptionTokenizer tok;
    int code = tts_kx_TranscriptionTokenizer_Con(&tok, &alloc);
    char a[] = "a(b|c)(d|e)", o[] = "orth", b[] = "x", c[] = "(p|q|r)s";
    const TranscriptionItem in[] = {{1, a, sizeof a}, {4, o, sizeof o}, {1, b, sizeof b}, {1, c, sizeof c}};
    TranscriptionItem *list = nullptr;
    uint64_t count = 0;
    if (code == 0) code = tts_kx_TranscriptionTokenizer_FetchTranscriptions(&tok, in, 4, &list, &count);
    if (code == 0) {
      // Four from the first text, one each from the next two and three from the last.
      EXPECT_EQ(count, 9u);
    } else {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(count, 0u);
    }
    const char *result = nullptr;
    // The text has 33 characters and may need two output bytes for each, more than the initial 50,
    // so the sweep can reach buffer growth as well.
    if (code == 0)
      code = tts_kx_StringTokenizer_TokenizeWZString(tok.stringTokenizer, "'2tOm'a:tos&k'x@dZ'x@dZ'x@dZ'x@dZ", &result);
    // There is no early return, so this cleanup runs after a failure at any point. The list is
    // null if the fetch failed or never ran, and it goes back before the tokenizer it came from is
    // destroyed. Both calls also follow a failed Con, which must leave the tokenizer fit for them.
    tts_kx_TranscriptionTokenizer_ReturnTranscriptions(&tok, list);
    tts_kx_TranscriptionTokenizer_Des(&tok);
    return (TAMR_ERROR)code;
  });
}

}  // namespace
