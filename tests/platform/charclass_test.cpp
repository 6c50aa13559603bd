// Character class predicates and the class table.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "platform/charclass.h"

namespace {

// Tries all 65536 code units, so a test on the result also catches units that should not be
// members. The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and
// the loop would not end.
std::set<TAMR_U16> Members(KxWCharClassifier f) {
  std::set<TAMR_U16> m;
  for (unsigned u = 0; u <= 0xFFFF; ++u)
    if (f((TAMR_U16)u)) m.insert((TAMR_U16)u);
  return m;
}

// Members as inclusive ranges, with a step (2 for every other unit).
std::set<TAMR_U16> Ranges(std::initializer_list<std::array<unsigned, 3>> ranges) {
  std::set<TAMR_U16> m;
  // Each entry is first, last, step. {0x179, 0x17D, 2} gives 0x179, 0x17B and 0x17D. The last unit
  // is included if the steps land on it, and a step of 0 would loop forever.
  for (const auto &r : ranges)
    for (unsigned u = r[0]; u <= r[1]; u += r[2]) m.insert((TAMR_U16)u);
  return m;
}

TEST(CharClass, TableRowsAndEmptyClasses) {
  const std::set<int> empty = {17, 19, 20, 22, 23, 25, 26, 28, 29, 31};
  for (int c = 0; c < KX_CHARCLASS_COUNT; ++c) {
    // Compares two truth values, so it fails both when a listed class has a predicate and when an
    // unlisted one has none.
    EXPECT_EQ(tts_kx_Utf8_GetWCharClassifier(c) == nullptr, empty.count(c) == 1) << c;
    if (empty.count(c)) {
      // An empty class must answer 0 for any unit instead of calling through its null predicate. A
      // step of 7 samples the range to keep the loop short.
      for (unsigned u = 0; u <= 0xFFFF; u += 7) EXPECT_EQ(wchar_BelongsToClass(c, (TAMR_U16)u), 0);
    }
  }
  // Numbers below and above the table must be refused by the range check, not used as an index.
  for (int c : {-1, 33, 34, 1000}) {
    EXPECT_EQ(tts_kx_Utf8_GetWCharClassifier(c), nullptr) << c;
    EXPECT_EQ(wchar_BelongsToClass(c, 'a'), 0);
  }
  // Classes 2, 3 and 4 share the blank predicate on units.
  for (int c : {2, 3, 4}) EXPECT_EQ(tts_kx_Utf8_GetWCharClassifier(c), &wchar_IsBlank);
}

TEST(CharClass, BlanksExactly) {
  const std::set<TAMR_U16> blanks = {0x09, 0x0A, 0x0D, 0x20, 0xA0, 0x1680, 0x180E, 0x2000, 0x2001, 0x2002,
                                     0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                     0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(Members(wchar_IsBlank), blanks);  // no U+000B, U+000C or U+0085
  // The normalising variant differs from the blank class by the underscore alone.
  std::set<TAMR_U16> norm = blanks;
  norm.insert('_');
  EXPECT_EQ(Members(wchar_IsBlankNorm), norm);
  EXPECT_EQ(Members(wchar_IsSpace), (std::set<TAMR_U16>{0x20, 0x3000}));
}

TEST(CharClass, SmallAndBlockClassesExactly) {
  EXPECT_EQ(Members(wchar_IsDigit), Ranges({{0x30, 0x39, 1}}));
  EXPECT_EQ(Members(wchar_IsQuote), (std::set<TAMR_U16>{0x22}));
  EXPECT_EQ(Members(wchar_IsColon), (std::set<TAMR_U16>{0x3A}));
  EXPECT_EQ(Members(wchar_IsLatinPunctuation),
            Ranges({{0x21, 0x2F, 1}, {0x3A, 0x40, 1}, {0x5B, 0x60, 1}, {0x7B, 0xBF, 1}}));
  EXPECT_EQ(Members(wchar_IsGeneralPunctuation), Ranges({{0x2000, 0x206F, 1}}));
  EXPECT_EQ(Members(wchar_IsCJKSymbolPunctuation), Ranges({{0x3000, 0x303F, 1}}));
  // This range runs up to 0xFF4F, so it contains all of the small form variants and overlaps the
  // start of the full-width forms.
  EXPECT_EQ(Members(wchar_IsCJKCompatibilityForms), Ranges({{0xFE30, 0xFF4F, 1}}));
  EXPECT_EQ(Members(wchar_IsSmallFormVariants), Ranges({{0xFE50, 0xFE6F, 1}}));
  EXPECT_EQ(Members(wchar_IsHalfWidthFullWidthForms), Ranges({{0xFF00, 0xFFEF, 1}}));
  // The union of the blocks above. The last three overlap and merge into the single range 0xFE30
  // to 0xFFEF.
  EXPECT_EQ(Members(wchar_IsPunctuation), Ranges({{0x21, 0x2F, 1},
                                                  {0x3A, 0x40, 1},
                                                  {0x5B, 0x60, 1},
                                                  {0x7B, 0xBF, 1},
                                                  {0x2000, 0x206F, 1},
                                                  {0x3000, 0x303F, 1},
                                                  {0xFE30, 0xFFEF, 1}}));
  EXPECT_EQ(Members(tts_kx_wchar_IsChineseLetter), Ranges({{0x4E00, 0x9FFF, 1}}));
  // U+FF01 lies in both the compatibility forms and the full-width forms.
  EXPECT_EQ(wchar_BelongsToClass(14, 0xFF01), 1);
  EXPECT_EQ(wchar_BelongsToClass(16, 0xFF01), 1);
}

TEST(CharClass, WordCharacters) {
  // The rows mix units from inside and outside the punctuation ranges. 0x24 and 0xB0 lie in them
  // and still count as word characters, while 0xBF and 0xB4 do not.
  struct Row {
    TAMR_U16 u;
    int word;
  } rows[] = {{'a', 1}, {'1', 1}, {0x24, 1}, {0xB0, 1}, {0x40, 1}, {0x7E, 1}, {0xBE, 1}, {0xE9, 1},
              {0x4E2D, 1}, {',', 0}, {'.', 0}, {0x3001, 0}, {0xBF, 0}, {0xB4, 0}, {0x2014, 0}, {0xFF01, 0}};
  for (const Row &r : rows) EXPECT_EQ(wchar_BelongsToClass(9, r.u), r.word) << std::hex << r.u;
  // Exactly 25 punctuation units count as word material.
  int symbols = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u)
    if (wchar_IsPunctuation((TAMR_U16)u) && wchar_IsWordChar((TAMR_U16)u)) ++symbols;
  EXPECT_EQ(symbols, 25);
  // Everything that is not punctuation counts as a word character, blanks included: 0x20 lies just
  // below the first punctuation range, which starts at 0x21. Callers have to split at blanks
  // before they rely on this class.
  for (unsigned u = 0; u <= 0xFFFF; ++u)
    if (!wchar_IsPunctuation((TAMR_U16)u)) {
      ASSERT_EQ(wchar_IsWordChar((TAMR_U16)u), 1) << std::hex << u;
    }
}

TEST(CharClass, CapitalLettersExactly) {
  EXPECT_EQ(Members(wchar_IsBasicLatinCapitalLetter), Ranges({{0x41, 0x5A, 1}}));
  // The gap at 0xD7 is the multiplication sign, which sits among the capitals but is not a letter.
  EXPECT_EQ(Members(wchar_IsLatinOneSupplementCapitalLetter), Ranges({{0xC0, 0xD6, 1}, {0xD8, 0xDE, 1}}));
  // Capitals alternate with small letters, and their parity changes along the block: even up to
  // 0x136, odd from 0x139, even from 0x14A, odd from 0x179. That makes 0x178 and 0x179 neighbours
  // that are both capitals.
  EXPECT_EQ(Members(wchar_IsLatinExtendedACapitalLetter),
            Ranges({{0x100, 0x136, 2}, {0x139, 0x147, 2}, {0x14A, 0x178, 2}, {0x179, 0x17D, 2}}));
  EXPECT_EQ(Members(wchar_IsGreekCapitalLetter),
            Ranges({{0x386, 0x386, 1}, {0x388, 0x38A, 1}, {0x38C, 0x38C, 1}, {0x38E, 0x38F, 1}, {0x391, 0x3A1, 1},
                    {0x3A3, 0x3AB, 1}}));
  EXPECT_EQ(Members(wchar_IsCyrillicCapitalLetter),
            Ranges({{0x400, 0x42F, 1},
                    {0x460, 0x480, 2},
                    {0x48C, 0x4BE, 2},
                    {0x4C1, 0x4C1, 1},
                    {0x4C3, 0x4C3, 1},
                    {0x4C7, 0x4C7, 1},
                    {0x4CB, 0x4CB, 1},
                    {0x4D0, 0x4F4, 2},
                    {0x4F8, 0x4F8, 1}}));
  // Class 24 is probed at the edges of those runs: 0x130 is even and inside the first, 0x131 is
  // its odd neighbour, and 0x17F lies past the last.
  EXPECT_EQ(wchar_BelongsToClass(24, 0x0130), 1);
  EXPECT_EQ(wchar_BelongsToClass(24, 0x0178), 1);
  EXPECT_EQ(wchar_BelongsToClass(24, 0x0131), 0);
  EXPECT_EQ(wchar_BelongsToClass(24, 0x017F), 0);
}

}  // namespace
