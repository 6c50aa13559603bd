// W&Z+ notation: the symbol parser over golden walks, the phoneme-unit
// setters, and the in-place tokenizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/pronunciation/wzp/wzp.h"
#include "test_heap.h"

namespace {

// One parser call as text: "sym[start,end]" with " abs=N", " rel=N" and
// " bp=(t,p)..." when present; "ERR" for -1, "END" for 1.
std::string Describe(const Wzpu &u, uint8_t start, uint8_t end) {
  // The indices count from the pointer given to the parser, not from the start of the whole text,
  // and the end index is inclusive.
  std::string s = std::string(tts_kx_WzpuGetSymbol(&u)) + "[" + std::to_string(start) + "," + std::to_string(end) + "]";
  if (tts_kx_WzpuHasDurSpec(&u))
    s += (tts_kx_WzpuDurSpecIsAbs(&u) ? " abs=" : " rel=") + std::to_string(tts_kx_WzpuGetDurValue(&u));
  if (tts_kx_WzpuGetcBp(&u) > 0) {
    s += " bp=";
    for (int i = 0; i < tts_kx_WzpuGetcBp(&u); ++i) {
      const WzpuBp &b = tts_kx_WzpuGetpBp(&u)[i];
      s += "(" + std::to_string(b.time) + "," + std::to_string(b.pitch) + ")";
    }
  }
  return s;
}

// Walks a string as the engine's callers do: go on after the unit, skip
// one byte after a failure. The string must be unchanged after every call.
std::string Walk(const std::string &text) {
  // A writable copy with its own NUL. The comparison after each call looks at the whole buffer, so
  // a change before the current position is noticed too.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  // One unit serves the whole walk, so a duration or breakpoint left over from an earlier symbol
  // would appear in the output.
  Wzpu u{};
  std::string out;
  size_t pos = 0;
  // Bounds the walk: if the parser never reported the end, the result would finish with " ..." and
  // fail the comparison instead of looping forever.
  for (int guard = 0; guard < 1000; ++guard) {
    // 77 is a filler that shows whether the parser wrote the indices; at the end of the text and
    // after a failure it must leave both alone.
    uint8_t start = 77, end = 77;
    const TAMR_S32 r = tts_kx_WzplGetSymbol(buf.data() + pos, &u, &start, &end);
    EXPECT_EQ(std::string(buf.data()), text) << "string changed by the parser";
    if (!out.empty()) out += " ";
    if (r == 1) {
      EXPECT_EQ(start, 77) << "indices touched at the end";
      return out + "END";
    }
    if (r != 0) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(start, 77) << "indices touched by a failure";
      out += "ERR";
      ++pos;
      continue;
    }
    out += Describe(u, start, end);
    // The end index is relative to pos and inclusive. In " a[10] b" the first unit ends at 5, so
    // the next call starts at 6, sees " b" and reports b[1,1].
    pos += (size_t)end + 1;
  }
  return out + " ...";
}

struct WalkRow {
  const char *text;
  const char *walk;
};

TEST(WzpParser, GoldenWalks) {
  // The rows show how far a failure reaches. A join or annotation that cannot be completed is
  // dropped and the symbol before it stands, as in "a&1", while a malformed bracket directly after
  // a symbol fails the symbol too, as in "a[]". A symbol over eight bytes is not shortened but
  // refused whole. Durations keep their low 16 bits as a signed number: 65537 becomes 1 and 40000
  // becomes 40000 - 65536 = -25536. A signed zero, or 65536, leaves no duration, but a plain 0
  // does.
  const WalkRow rows[] = {
      // Symbols and parts.
      {"ab", "a[0,0] b[0,0] END"},
      {" a[10] b", "a[1,5] abs=10 b[1,1] END"},
      {"a[10]b", "a[0,4] abs=10 b[0,0] END"},
      {"7a9", "7[0,0] a[0,0] 9[0,0] END"},
      {"a:", "a:[0,1] END"},
      {"A1K", "A1K[0,2] END"},
      {"F", "ERR END"},
      {"\xc3\xa9", "ERR ERR END"},
      {"\f a", "ERR a[1,1] END"},
      {"", "END"},
      {" \t\n\v\r", "END"},
      // Annotations: one character, quoted, and '%' that starts nothing.
      {"a%x", "a%x[0,2] END"},
      {"a%\"xyz\"", "a%\"xyz\"[0,6] END"},
      {"a%%", "a[0,0] ERR ERR END"},
      {"a%\"", "a[0,0] ERR \"[0,0] END"},
      {"a%\"x y\"", "a[0,0] ERR \"[0,0] x[0,0] y[1,1] \"[0,0] END"},
      {"a%\"\"", "a[0,0] ERR \"[0,0] \"[0,0] END"},
      {"a%x:", "a%x[0,2] ERR END"},
      {"a%x%y", "a%x%y[0,4] END"},
      // Joins.
      {"a:&b:", "a:&b:[0,4] END"},
      {"a&", "a[0,0] ERR END"},
      {"a&1", "a[0,0] ERR ERR END"},
      {"a&b%x&c", "a&b%x&c[0,6] END"},
      {"a% &b", "a[0,0] ERR ERR ERR b[0,0] END"},
      // The 8-byte limit.
      {"a:::::::", "a:::::::[0,7] END"},
      {"a::::::::", "ERR ERR ERR ERR ERR ERR ERR ERR ERR END"},
      {"a::::&b:", "a::::&b:[0,7] END"},
      {"a:::::&b:", "ERR ERR ERR ERR ERR ERR ERR b:[0,1] END"},
      // Pauses.
      {"*!\\", "*!\\[0,2] END"},
      {"*?\\", "*?\\[0,2] END"},
      {"*,\\", "*,[0,1] ERR END"},
      {"*;*:", "*;[0,1] *:[0,1] END"},
      {"*", "ERR END"},
      {"*a", "ERR a[0,0] END"},
      {"*.[5]", "*.[0,1] ERR ERR ERR END"},
      // Prosody brackets.
      {"a [10]", "a[0,0] ERR ERR ERR ERR ERR END"},
      {"a[+0]", "a[0,4] END"},
      {"a[-0]", "a[0,4] END"},
      {"a[65536]", "a[0,7] END"},
      {"a[0]", "a[0,3] abs=0 END"},
      {"a[00]", "a[0,4] abs=0 END"},
      {"a[007]", "a[0,5] abs=7 END"},
      {"a[65537]", "a[0,7] abs=1 END"},
      {"a[40000]", "a[0,7] abs=-25536 END"},
      {"a[-10]", "a[0,5] rel=-10 END"},
      {"a[+10]", "a[0,5] rel=10 END"},
      {"a[(5,100)]", "a[0,9] bp=(5,100) END"},
      {"a[-10 (5,100) (10,120)]", "a[0,22] rel=-10 bp=(5,100)(10,120) END"},
      {"a[ 10 ( 5 , 100 ) ]", "a[0,18] abs=10 bp=(5,100) END"},
      {"a[( -5,100)]", "a[0,11] bp=(-5,100) END"},
      {"a[(+5,100)]", "a[0,10] bp=(5,100) END"},
      {"a[(5,-100)]", "ERR ERR ERR ERR ERR ERR ERR ERR ERR ERR ERR END"},
      {"a[]", "ERR ERR ERR END"},
      {"a[ ]", "ERR ERR ERR ERR END"},
      {"a[(5,100) 10]", "ERR ERR ERR ERR ERR ERR ERR ERR ERR ERR ERR ERR ERR END"},
      {"a[- 10]", "ERR ERR ERR ERR ERR ERR ERR END"},
      {"a[10", "ERR ERR ERR ERR END"},
      {"a:%x[1]b", "a:%x[0,6] abs=1 b[0,0] END"},
  };
  for (const WalkRow &row : rows) EXPECT_EQ(Walk(row.text), row.walk) << "text: '" << row.text << "'";
}

TEST(WzpParser, NineBreakpointsKeepTheFirstSeven) {
  // Builds "a[(1,101)(2,102)...(9,109)]". The expected end index is the closing bracket, so the
  // two dropped breakpoints are still consumed as part of the unit.
  std::string text = "a[";
  for (int i = 1; i <= 9; ++i) text += "(" + std::to_string(i) + "," + std::to_string(100 + i) + ")";
  text += "]";
  EXPECT_EQ(Walk(text), "a[0," + std::to_string(text.size() - 1) +
                            "] bp=(1,101)(2,102)(3,103)(4,104)(5,105)(6,106)(7,107) END");
  // The ignored ones must still be well formed.
  EXPECT_EQ(Walk("a[(1,1)(2,2)(3,3)(4,4)(5,5)(6,6)(7,7)(8,-8)]").substr(0, 3), "ERR");
}

TEST(WzpParser, UnitsEndingBeyondTheIndexRangeAreRefused) {
  Wzpu u{};
  uint8_t start = 0, end = 0;
  // 255 blanks still fit: the symbol's index is 255.
  std::string text(255, ' ');
  text += "a";
  ASSERT_EQ(tts_kx_WzplGetSymbol(text.c_str(), &u, &start, &end), 0);
  EXPECT_EQ(start, 255);
  EXPECT_EQ(end, 255);
  // One more blank moves the symbol to index 256, which a uint8_t cannot hold; the parser must
  // fail and not wrap round to 0.
  text.insert(0, " ");
  EXPECT_EQ(tts_kx_WzplGetSymbol(text.c_str(), &u, &start, &end), -1);
  // A prosody bracket that runs past index 255.
  std::string spec = "a[";
  // Each pair takes 11 bytes, so the closing bracket lands at index 2 + 30 * 11 = 332.
  for (int i = 0; i < 30; ++i) spec += "(1000,1000)";
  spec += "]";
  EXPECT_EQ(tts_kx_WzplGetSymbol(spec.c_str(), &u, &start, &end), -1);
}

TEST(WzpParser, SetsNewSymbolOverAReusedUnit) {
  Wzpu u{};
  uint8_t start = 0, end = 0;
  ASSERT_EQ(tts_kx_WzplGetSymbol("a[10 (1,2)]", &u, &start, &end), 0);
  // "b" has no bracket, so nothing but the parser's own clearing can remove the duration and
  // breakpoint set by the call before.
  ASSERT_EQ(tts_kx_WzplGetSymbol("b", &u, &start, &end), 0);
  EXPECT_STREQ(tts_kx_WzpuGetSymbol(&u), "b");
  EXPECT_FALSE(tts_kx_WzpuHasDurSpec(&u));
  EXPECT_EQ(tts_kx_WzpuGetcBp(&u), 0);
  EXPECT_EQ(tts_kx_WzplGetSymbol(nullptr, &u, &start, &end), -1);
}

TEST(WzpUnit, CreateAndRemove) {
  kxtest::TestHeap heap;
  Wzpu *u = tts_kx_WzpuCreate(heap.Engine());
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(tts_kx_WzpuGetSymbol(u), "");
  EXPECT_FALSE(tts_kx_WzpuHasDurSpec(u));
  EXPECT_EQ(tts_kx_WzpuGetcBp(u), 0);
  // Remove takes the address of the pointer and nulls it, which is why the repeated call below
  // finds nothing to free and still returns 0.
  EXPECT_EQ(tts_kx_WzpuRemove(heap.Engine(), &u), 0);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(tts_kx_WzpuRemove(heap.Engine(), &u), 0);
  EXPECT_EQ(tts_kx_WzpuRemove(heap.Engine(), nullptr), 0);
  // Makes the next allocation fail; Create must then return null.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_WzpuCreate(heap.Engine()), nullptr);
}

TEST(WzpUnit, Setters) {
  Wzpu u{};
  ASSERT_EQ(tts_kx_WzpuSetSymbol(&u, "a:&b:%x"), 0);
  // Nine bytes are one over the limit. The refusal leaves the earlier symbol in place.
  EXPECT_EQ(tts_kx_WzpuSetSymbol(&u, "123456789"), -2);
  EXPECT_STREQ(tts_kx_WzpuGetSymbol(&u), "a:&b:%x");

  struct DurRow {
    const char *text;
    TAMR_S32 result;
    bool has;
    bool absolute;
    TAMR_S16 value;
  };
  // The sign selects a relative duration. 65535 is stored in 16 signed bits and reads back as -1.
  // Unlike a plain 0, a signed zero is refused, and so is 65536, whose low 16 bits are all zero.
  const DurRow durations[] = {
      {"10", 0, true, true, 10},      {"+10", 0, true, false, 10},  {"-10", 0, true, false, -10},
      {"0", 0, true, true, 0},        {"007", 0, true, true, 7},    {"+0", -1, false, false, 0},
      {"-0", -1, false, false, 0},    {"65536", -1, false, false, 0}, {"x", -1, false, false, 0},
      {"65535", 0, true, true, -1},   {"+65536", -1, false, false, 0},
  };
  for (const DurRow &row : durations) {
    // Setting the symbol clears the duration, so no row depends on the one before it.
    tts_kx_WzpuSetSymbol(&u, "a");
    EXPECT_EQ(tts_kx_WzpuSetDurValue(&u, row.text), row.result) << row.text;
    EXPECT_EQ(tts_kx_WzpuHasDurSpec(&u), row.has) << row.text;
    if (row.has) {
      EXPECT_EQ(tts_kx_WzpuDurSpecIsAbs(&u), row.absolute) << row.text;
      EXPECT_EQ(tts_kx_WzpuGetDurValue(&u), row.value) << row.text;
    }
  }
  // A refused value clears an earlier duration.
  tts_kx_WzpuSetDurValue(&u, "12");
  EXPECT_EQ(tts_kx_WzpuSetDurValue(&u, "+0"), -1);
  EXPECT_FALSE(tts_kx_WzpuHasDurSpec(&u));

  tts_kx_WzpuSetSymbol(&u, "a");
  EXPECT_EQ(tts_kx_WzpuSetBpPitch(&u, "5"), 0);  // nothing appended yet
  EXPECT_EQ(tts_kx_WzpuGetcBp(&u), 0);
  // The time appends a breakpoint and the pitch then fills in the last one appended, so the two
  // calls must come in this order.
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(tts_kx_WzpuAddBpTime(&u, std::to_string(i).c_str()), 0);
    ASSERT_EQ(tts_kx_WzpuSetBpPitch(&u, std::to_string(100 + i).c_str()), 0);
  }
  // Seven breakpoints are the limit. The eighth is refused, and the checks below show that the
  // count and the last entry, time 6 and pitch 106, are unchanged.
  EXPECT_EQ(tts_kx_WzpuAddBpTime(&u, "8"), -1);
  EXPECT_EQ(tts_kx_WzpuGetcBp(&u), 7);
  EXPECT_EQ(tts_kx_WzpuGetpBp(&u)[6].time, 6);
  EXPECT_EQ(tts_kx_WzpuGetpBp(&u)[6].pitch, 106);
  // A new symbol clears duration and breakpoints.
  tts_kx_WzpuSetDurValue(&u, "9");
  tts_kx_WzpuSetSymbol(&u, "b");
  EXPECT_FALSE(tts_kx_WzpuHasDurSpec(&u));
  EXPECT_EQ(tts_kx_WzpuGetcBp(&u), 0);
}

// The first call passes the string and later ones null, with the position kept in the state, which
// must start zeroed. The buffer is taken by reference so that the caller can inspect what the
// tokenizer left in it.
std::vector<std::string> Tokens(std::string &buf, size_t stopAfter = 1000) {
  std::vector<std::string> out;
  Str2WzpsState st{};
  for (char *t = tts_kx_str2wzps(buf.data(), &st); t != nullptr; t = tts_kx_str2wzps(nullptr, &st)) {
    // Copied at once, because the token points into buf and the next call undoes the cut that ends
    // it.
    out.emplace_back(t);
    if (out.size() == stopAfter) break;
  }
  return out;
}

TEST(WzpTokenizer, CutsBareSymbolsAndRestoresTheString) {
  struct Row {
    const char *text;
    std::vector<std::string> tokens;
  };
  // Unlike the walk above, the tokenizer does not step over what it cannot read: the list ends
  // there. "d[10] e" gives "d" but never "e", and "*a b" gives nothing at all.
  const Row rows[] = {
      {"a:&b%x c *! d[10] e", {"a:&b%x", "c", "*!", "d"}},
      {"ab", {"a", "b"}},
      {"a::::::::::&b", {"a::::::::::&b"}},  // no length limit
      {"  *?\\ a%\"xy\"&c", {"*?\\", "a%\"xy\"&c"}},
      {"a%%", {"a"}},
      {"*a b", {}},
      {"", {}},
      {"   ", {}},
      {"a\fb", {"a"}},
  };
  for (const Row &row : rows) {
    // The tokenizer writes NULs into its input, so it works on a copy and the row stays available
    // for the comparison.
    std::string buf = row.text;
    EXPECT_EQ(Tokens(buf), row.tokens) << row.text;
    EXPECT_EQ(buf, row.text) << "string not restored";
  }
}

TEST(WzpTokenizer, StoppingEarlyLeavesTheLastCut) {
  std::string buf = "a b c";
  ASSERT_EQ(Tokens(buf, 2), (std::vector<std::string>{"a", "b"}));
  // Fetching "b" put back the blank after "a"; the cut after "b" at index 3 remains because no
  // further call was made. The length 5 is given because the literal would otherwise end at its
  // inner NUL.
  EXPECT_EQ(buf, std::string("a b\0c", 5));
  // Calls after the end keep returning null.
  Str2WzpsState st{};
  std::string one = "x";
  EXPECT_STREQ(tts_kx_str2wzps(one.data(), &st), "x");
  EXPECT_EQ(tts_kx_str2wzps(nullptr, &st), nullptr);
  EXPECT_EQ(tts_kx_str2wzps(nullptr, &st), nullptr);
  EXPECT_EQ(one, "x");
  Str2WzpsState fresh{};
  // A zeroed state that was never given a string has nothing to continue and yields null.
  EXPECT_EQ(tts_kx_str2wzps(nullptr, &fresh), nullptr);
}

}  // namespace
