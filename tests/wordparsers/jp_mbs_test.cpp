// Shift-JIS cell strings of the Japanese parser: character boundaries,
// building, ranges, byte output, comparison, the tag states of in-band tags
// and kana normalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/wordparsers/jp_mbs.h"
#include "platform/vector.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;

// A string built from a text, released at the end of the test.
struct Cells {
  // The referenced heap must outlive this object, because the destructor frees the cells through
  // its engine. Declaring the TestHeap first in a test ensures that, as locals are destroyed in
  // reverse order.
  TestHeap &heap;
  mbs s{nullptr, 0};
  // A constructor cannot use the fatal ASSERT macros, so a failed creation is recorded here and
  // the test runs on.
  Cells(TestHeap &h, const char *text) : heap(h) { EXPECT_EQ(tts_kx_mbs_create(&s, 0, text, heap.Engine()), 0u); }
  ~Cells() { tts_kx_mbs_free(&s, heap.Engine()); }
};

// The cells as their bytes, one string per cell ("" for an emptied cell).
std::vector<std::string> Chars(const mbs &s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.length; ++i) {
    const tts_kx_mbs_cell &c = s.cells[i];
    std::string ch;
    if (c.count >= 1) ch += (char)c.b1;
    if (c.count == 2) ch += (char)c.b2;
    out.push_back(ch);
  }
  return out;
}

// A negative result becomes "<refused>", which keeps a refused range distinct from a valid range
// without bytes, whose result is "". The buffer also has to hold the closing NUL, so this helper
// suits texts of up to 255 bytes.
std::string Bytes(const mbs &s, int first, int count) {
  char buf[256];
  const int n = tts_kx_mbs2sjis(&s, first, count, buf, sizeof buf);
  return n < 0 ? "<refused>" : std::string(buf, (size_t)n);
}

TEST(JpMbs, CharacterBoundaries) {
  const struct {
    const char *text;
    std::vector<std::string> cells;
  } cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"\x82\xA0\x82\xA2", {"\x82\xA0", "\x82\xA2"}},
      {"\xB6\xDE", {"\xB6", "\xDE"}},  // half-width katakana are single bytes
      {"\xE0\x40\xFC\xFC", {"\xE0\x40", "\xFC\xFC"}},
      {"\x80\xA0\xFD\xFF", {"\x80", "\xA0", "\xFD", "\xFF"}},
      {"a\x82", {"a", "\x82"}},  // a lead byte at the end stands alone
      {"\x9F" "a\x81", {"\x9F" "a", "\x81"}},
  };
  TestHeap heap;
  for (const auto &c : cases) {
    // The count taken from the raw text must agree with the number of cells that creation then
    // builds from it.
    EXPECT_EQ(tts_kx_sjis_len(c.text), (int)c.cells.size()) << c.text;
    Cells s(heap, c.text);
    EXPECT_EQ(Chars(s.s), c.cells) << c.text;
    for (int i = 0; i < s.s.length; ++i) EXPECT_EQ(s.s.cells[i].flag, 0);
    if (c.cells.empty()) {
      EXPECT_EQ(s.s.cells, nullptr);
    }
  }
}

TEST(JpMbs, CreateWithoutTextAndAllocationFailure) {
  TestHeap heap;
  mbs s{nullptr, 0};
  // Without a text the count argument sets the length, giving three cells that hold no bytes. With
  // a text, as in Cells, that argument is 0 and the length comes from the text.
  ASSERT_EQ(tts_kx_mbs_create(&s, 3, nullptr, heap.Engine()), 0u);
  ASSERT_EQ(s.length, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.cells[i].count, 0);
  tts_kx_mbs_free(&s, heap.Engine());
  EXPECT_EQ(s.cells, nullptr);

  // The odd length 7 is a marker: a creation that runs out of memory must leave the caller's
  // struct as it was. Nothing is freed afterwards because no cells were obtained.
  mbs kept{nullptr, 7};
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_mbs_create(&kept, 0, "abc", heap.Engine()), 0x8c20200au);
  EXPECT_EQ(kept.length, 7);
}

TEST(JpMbs, CopyAndAppendRanges) {
  TestHeap heap;
  // The literal is split because a hex escape takes in every hex digit after it, and b and c would
  // be read as part of \xA0. The source has four cells: a, the two-byte character, b and c.
  Cells src(heap, "a\x82\xA0" "bc");
  Cells dst(heap, "x");
  const struct {
    int first, count;
    TAMR_ERROR err;
  } cases[] = {{0, 4, 0}, {1, 2, 0}, {4, 0, 0}, {-1, 1, 0x8c202007}, {3, 2, 0x8c202007}, {5, 0, 0x8c202007},
               {0, -1, 0x8c202007}};
  // With four source cells, first 4 with count 0 is a valid empty range at the end, while first 5
  // is refused even with count 0. First 3 with count 2 would need cells 3 and 4, and cell 4 does
  // not exist.
  for (const auto &c : cases) {
    Cells d(heap, "x");
    const TAMR_ERROR err = tts_kx_mbs_add_str(&d.s, &src.s, c.first, c.count, 0x5A, heap.Engine());
    EXPECT_EQ(err, c.err) << c.first << "+" << c.count;
    // A refused range leaves the destination with its single x. For first 1 and count 2 the length
    // becomes 3, and destination cells 1 and 2 match source cells 1 and 2.
    const int expected = err == 0 ? 1 + c.count : 1;
    ASSERT_EQ(d.s.length, expected);
    for (int i = 1; i < d.s.length; ++i) {
      EXPECT_EQ(d.s.cells[i].flag, 0x5A);
      EXPECT_EQ(d.s.cells[i].b1, src.s.cells[c.first + i - 1].b1);
    }
    // The flag argument marks the appended cells only; the cell that was there before keeps its 0.
    EXPECT_EQ(d.s.cells[0].flag, 0);

    mbs copy{nullptr, 0};
    EXPECT_EQ(tts_kx_mbs_copy(&copy, &src.s, c.first, c.count, heap.Engine()), c.err);
    if (c.err == 0) {
      EXPECT_EQ(Bytes(copy, 0, copy.length), Bytes(src.s, c.first, c.count));
    }
    tts_kx_mbs_free(&copy, heap.Engine());
  }

  // A string appended to itself.
  ASSERT_EQ(tts_kx_mbs_add_str(&src.s, &src.s, 1, 3, 0, heap.Engine()), 0u);
  // Source and destination are the same string, so growing it must not lose the range still to be
  // copied. Cells 1 to 3 are repeated after the original four, which makes seven cells.
  EXPECT_EQ(Bytes(src.s, 0, src.s.length), "a\x82\xA0" "bc\x82\xA0" "bc");

  heap.FailAt(1);
  EXPECT_EQ(tts_kx_mbs_add_str(&dst.s, &src.s, 0, 2, 0, heap.Engine()), 0x8c20200au);
  // A failed append must leave the old contents readable, not just report the error.
  EXPECT_EQ(Bytes(dst.s, 0, dst.s.length), "x");
}

TEST(JpMbs, BytesOutSkipEmptiedCellsAndRefuseShortBuffers) {
  TestHeap heap;
  Cells s(heap, "a\xB6\xDE\x82\xA0");  // a, half-width KA + voicing mark, hiragana A
  // Normalising is what produces an emptied cell: the voicing mark merges into the cell before it
  // and its own cell stays behind with no bytes, so the length is still 4.
  tts_kx_mbs_normalize(&s.s);
  ASSERT_EQ(Chars(s.s), (std::vector<std::string>{"a", "\x83\x4B", "", "\x82\xA0"}));
  EXPECT_EQ(Bytes(s.s, 0, 4), "a\x83\x4B\x82\xA0");
  EXPECT_EQ(Bytes(s.s, 2, 1), "");
  EXPECT_EQ(Bytes(s.s, 2, 2), "\x82\xA0");
  // The cells hold 1, 2, 0 and 2 bytes; the closing NUL is not counted.
  EXPECT_EQ(tts_kx_mbs_len_bytes(&s.s), 5);
  // Cells 3 and 4 are asked for, but the last index is 3. The range is refused as a whole and not
  // shortened to the one cell that exists.
  EXPECT_EQ(Bytes(s.s, 3, 2), "<refused>");
  EXPECT_EQ(Bytes(s.s, -1, 1), "<refused>");

  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(tts_kx_mbs2sjis(&s.s, 0, 4, buf, 6), 5);  // five bytes and the NUL
  EXPECT_EQ(buf[5], '\0');
  // The buffer is filled again so that the check below can show that a refused call writes
  // nothing, not even the part that would have fitted.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(tts_kx_mbs2sjis(&s.s, 0, 4, buf, 5), -1);
  EXPECT_EQ(buf[0], '#');
  // An empty range still needs one byte for the NUL, so capacity 1 succeeds and capacity 0 is
  // refused.
  EXPECT_EQ(tts_kx_mbs2sjis(&s.s, 0, 0, buf, 1), 0);
  EXPECT_EQ(tts_kx_mbs2sjis(&s.s, 0, 0, buf, 0), -1);

  // For a two-byte cell the result is its lead byte. Index 4 is just past the last cell and gives
  // 0.
  EXPECT_EQ(tts_kx_mbs_one_char(&s.s, 1), 0x83);
  EXPECT_EQ(tts_kx_mbs_one_char(&s.s, 4), 0);
}

TEST(JpMbs, CompareStringsAndTags) {
  TestHeap heap;
  Cells ab(heap, "ab"), ab2(heap, "ab"), abc(heap, "abc"), ac(heap, "ac"), kana(heap, "\x82\xA0" "b"),
      tag(heap, "x\x1Epr\\y"), kanaTag(heap, "\x82\xA0pr");
  EXPECT_EQ(tts_kx_mbs_compare(&ab.s, &ab2.s), 0);
  // When one string is the beginning of the other, the longer one is the greater.
  EXPECT_EQ(tts_kx_mbs_compare(&abc.s, &ab.s), 1);
  EXPECT_EQ(tts_kx_mbs_compare(&ab.s, &abc.s), -1);
  EXPECT_EQ(tts_kx_mbs_compare(&ab.s, &ac.s), -1);
  EXPECT_EQ(tts_kx_mbs_compare(&ac.s, &ab.s), 1);
  EXPECT_EQ(tts_kx_mbs_compare(&kana.s, &ab.s), 1);  // two-byte cell against one-byte
  // A null string gives -1 on either side, so swapping the arguments does not flip the sign as it
  // does for real strings.
  EXPECT_EQ(tts_kx_mbs_compare(nullptr, &ab.s), -1);
  EXPECT_EQ(tts_kx_mbs_compare(&ab.s, nullptr), -1);

  // The cells of tag are x at 0, the byte 0x1E at 1, p at 2, r at 3, the backslash at 4 and y at
  // 5. A tag must begin exactly at the given cell, and a match may end with the last cell, as the
  // one from cell 3 does.
  EXPECT_EQ(tts_kx_compare_tag(&tag.s, 1, START_TAG_SAPI_PRN), 1);
  EXPECT_EQ(tts_kx_compare_tag(&tag.s, 0, START_TAG_SAPI_PRN), 0);
  EXPECT_EQ(tts_kx_compare_tag(&tag.s, 3, "r\\y"), 1);
  EXPECT_EQ(tts_kx_compare_tag(&tag.s, 4, "\\yz"), 0);  // the text ends first
  EXPECT_EQ(tts_kx_compare_tag(&kanaTag.s, 0, "\x82"), 0);  // a two-byte cell is no tag byte
  EXPECT_EQ(tts_kx_compare_tag(&kanaTag.s, 1, "pr"), 1);
  // A negative index counts as no match and must not lead to a read before the first cell.
  EXPECT_EQ(tts_kx_compare_tag(&tag.s, -1, "x"), 0);
}

TEST(JpMbs, LogTextGetsTheBytesOfTheCells) {
  TestHeap heap;
  Cells s(heap, "\x82\xB3\x81\x4A" "z");
  tts_kx_mbs_normalize(&s.s);
  zmitstring *log = nullptr;
  ASSERT_EQ(tts_kx_zmitstring_ObjOpen(heap.Engine(), &log), 0u);
  // The log starts with some text to show that the cells are appended to it and do not replace it.
  ASSERT_EQ(tts_kx_zmitstring_AssignCStr(log, "> "), 0u);
  EXPECT_EQ(tts_kx_log_mbs_fput_sjis(log, &s.s), 0u);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(log), "> \x82\xB4z");
  tts_kx_zmitstring_ObjClose(log);
}

// ---- Tag states ----

// States as the characters ! " # $ (plain, first, inside, last).
std::string States(TestHeap &heap, const char *text) {
  Cells s(heap, text);
  // There is one state per cell, not per byte of text. The '?' is none of the four states, so a
  // cell left unwritten shows up in the comparison.
  std::string states((size_t)s.s.length, '?');
  EXPECT_EQ(tts_kx_mark_tag_state(&s.s, reinterpret_cast<uint8_t *>(states.data())), 1);
  return states;
}

// An opening 0x1E counts only if a 0x1F follows later; otherwise its cells and those after it stay
// plain. In "ab", 0x1E, "cd" all five are therefore '!', while a tag closed earlier in the same
// text keeps its states.
TEST(JpTagState, GenericAndPronunciationTags) {
  const struct {
    const char *name;
    const char *text;
    const char *states;
  } cases[] = {
      {"plain", "a\x82\xA0" "b", "!!!"},
      {"generic tag", "a\x1Etag\x1F" "b", "!\"###$!"},
      {"empty generic tag", "\x1E\x1F", "\"$"},
      {"pronunciation tag of three letters", "\x1Epr\\abc\\pr\x1F", "\"#########$"},
      {"pronunciation tag then text", "\x1Epr\\a\\pr\x1Fz", "\"#######$!"},
      {"unclosed tag", "ab\x1E" "cd", "!!!!!"},
      {"unclosed after a closed one", "\x1Ex\x1F" "a\x1E" "b", "\"#$!!!"},
      {"unclosed pronunciation tag", "a\x1Epr\\abc", "!!!!!!!!"},
      {"pronunciation end tag inside a generic tag", "\x1E" "a\\pr\x1F" "b", "\"####$!"},
      {"generic end ends a pronunciation tag", "\x1Epr\\a\x1F" "b", "\"####$!"},
      {"lone pronunciation end tag", "a\\pr\x1F" "b", "!!!!!!"},
      {"start tag byte inside a tag", "\x1E" "a\x1E\x1F", "\"##$"},
  };
  TestHeap heap;
  for (const auto &c : cases) EXPECT_EQ(States(heap, c.text), c.states) << c.name;
  Cells s(heap, "a");
  // Without an array for the states the call returns 0, where a successful one returns 1.
  EXPECT_EQ(tts_kx_mark_tag_state(&s.s, nullptr), 0);
}

TEST(JpTagState, ConversionKeepsTheCells) {
  const char *texts[] = {
      "",
      "abcdefghijklmnopqrstuvwxyz ABC\r\n",
      "\x1Epr\\abc\\pr\x1F\x82\xA0\x83\x41 x1y \xB6\xDE",
      "unclosed\x1Etag",
      "a\x82",
  };
  for (const char *text : texts) {
    TestHeap heap;
    // Plain creation from the same text serves as the reference, so the conversion must split
    // characters the same way and keep the tag bytes as cells.
    Cells expected(heap, text);
    mbs result{nullptr, 0};
    ASSERT_EQ(tts_kx_sapi_prn_tag_conv_replace(&result, text, heap.Engine()), 0u) << text;
    EXPECT_EQ(Chars(result), Chars(expected.s)) << text;
    // The flags are 0 even for the text with a closed pronunciation tag, so no tag state remains
    // in the result.
    for (int i = 0; i < result.length; ++i) EXPECT_EQ(result.cells[i].flag, 0);
    tts_kx_mbs_free(&result, heap.Engine());
  }
}

TEST(JpTagState, ConversionFaultSweep) {
  const char *text = "abcdefghijklmnopqrstu \x1Epr\\a\\pr\x1F\x82\xA0";
  // Each round makes a later allocation fail, on a fresh heap, until a round finishes before
  // reaching the failing one. By then every allocation of the conversion has failed once.
  for (long n = 1;; ++n) {
    TestHeap heap;
    mbs result{nullptr, 42};
    heap.FailAt(n);
    const TAMR_ERROR err = tts_kx_sapi_prn_tag_conv_replace(&result, text, heap.Engine());
    if (!heap.Failed()) {
      ASSERT_EQ(err, 0u);
      EXPECT_EQ(result.length, tts_kx_sjis_len(text));
      tts_kx_mbs_free(&result, heap.Engine());
      break;
    }
    EXPECT_EQ(err, 0x8c20200au) << "allocation " << n;
    // The preset 42 shows that a failed conversion does not touch the caller's result.
    EXPECT_EQ(result.length, 42);
    // This bound ends the loop should the conversion never get through without a failure.
    ASSERT_LT(n, 100);
  }
}

// ---- Normalisation ----

TEST(JpNormalize, RuleTables) {
  using V = std::vector<std::string>;
  // A merge puts the voiced character in the first cell and empties the mark's cell, so later
  // cells keep their index. For 0xB6 0xDE 0xDE the first mark is used up and the second stays, as
  // the cell before it is now empty. A full-width mark does not merge with half-width KA, though
  // KA itself still becomes full-width.
  const struct {
    const char *name;
    const char *text;
    V cells;
  } cases[] = {
      {"half-width KA + voicing", "\xB6\xDE", {"\x83\x4B", ""}},
      {"hiragana SA + voicing", "\x82\xB3\x81\x4A", {"\x82\xB4", ""}},
      {"half-width HA + semi-voicing", "\xCA\xDF", {"\x83\x70", ""}},
      {"katakana HA + semi-voicing", "\x83\x6E\x81\x4B", {"\x83\x70", ""}},
      {"hiragana HO + semi-voicing", "\x82\xD9\x81\x4B", {"\x82\xDB", ""}},
      {"katakana U + voicing", "\x83\x45\x81\x4A", {"\x83\x94", ""}},
      {"half-width U + voicing", "\xB3\xDE", {"\x83\x94", ""}},
      {"half-width TO + voicing", "\xC4\xDE", {"\x83\x68", ""}},
      {"voicing after a character without voiced form", "\x82\xA0\x81\x4A", {"\x82\xA0", "\x81\x4A"}},
      {"semi-voicing after KA", "\x83\x4A\x81\x4B", {"\x83\x4A", "\x81\x4B"}},
      {"voicing mark first", "\x81\x4A\x82\xA0", {"\x81\x4A", "\x82\xA0"}},
      {"half-width voicing mark first", "\xDE\xB6", {"\xDE", "\x83\x4A"}},
      {"half-width A + voicing", "\xB1\xDE", {"\x83\x41", "\xDE"}},
      {"half-width KA + semi-voicing", "\xB6\xDF", {"\x83\x4A", "\xDF"}},
      {"full-width mark after half-width KA", "\xB6\x81\x4A", {"\x83\x4A", "\x81\x4A"}},
      {"two voicing marks", "\xB6\xDE\xDE", {"\x83\x4B", "", "\xDE"}},
      {"full-width Latin", "\x82\x60\x82\x61\x82\x83\x82\x9A\x82\x79", {"A", "B", "c", "z", "Z"}},
      {"digits and hiragana", "\x82\x4F" "1\x82\xA0", {"\x82\x4F", "1", "\x82\xA0"}},
      {"half-width prolonged sound mark", "\xB0", {"\x81\x5B"}},
      {"half-width WO, small A, N", "\xA6\xA7\xDD", {"\x83\x92", "\x83\x40", "\x83\x93"}},
      {"half-width full stop stays", "\xA1\xA5", {"\xA1", "\xA5"}},
  };
  TestHeap heap;
  for (const auto &c : cases) {
    Cells s(heap, c.text);
    // The result is 1 even where no cell changes, as for the half-width full stop.
    EXPECT_EQ(tts_kx_mbs_normalize(&s.s), 1);
    EXPECT_EQ(Chars(s.s), c.cells) << c.name;
  }
}

// The lists pair up one to one and every output is a different character
// from its input.
TEST(JpNormalize, ListsArePairedAndEnded) {
  // The pair counts are written out because a list cut short on both sides would still pass the
  // pairing checks.
  const struct {
    const char *const *in;
    const char *const *out;
    int pairs;
  } lists[] = {{Norm_in1, Norm_out1, 21}, {Norm_in2, Norm_out2, 5},  {Norm_in3, Norm_out3, 56},
               {Norm_in4, Norm_out4, 41}, {Norm_in5, Norm_out5, 10}, {Norm_in6, Norm_out6, 52}};
  for (const auto &l : lists) {
    int n = 0;
    // An empty string ends each list. The output list must not end before the input list, and
    // after the loop it has to end at the same index.
    while (l.in[n][0] != '\0') {
      EXPECT_NE(l.out[n][0], '\0');
      EXPECT_STRNE(l.in[n], l.out[n]);
      ++n;
    }
    EXPECT_EQ(n, l.pairs);
    EXPECT_EQ(l.out[n][0], '\0');
  }
}

}  // namespace
