// Character class predicates over UTF-16 code units and the class table.
#include "platform/charclass.h"

namespace {

// White space of the Unicode Standard without U+0085, sorted. Only units of
// U+00A0 and above are looked up here, so the first six entries never match.
constexpr TAMR_U16 wisspaceList[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x00A0, 0x1680, 0x180E,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};
// Only the entry count is pinned here. The binary search also needs ascending order, so a new
// entry goes in at its sorted place and the number changes with it.
static_assert(sizeof(wisspaceList) / sizeof(wisspaceList[0]) == 25);

// The short blank list: tab, line feed, carriage return, space.
constexpr char szBLANKS[] = "\t\n\r ";

// Symbols among the punctuation that still count as word material.
constexpr TAMR_U16 hlp_wordSymbols[] = {
    0x0024, 0x0025, 0x0026, 0x002B, 0x003D, 0x0040, 0x005E, 0x007E, 0x00A2,
    0x00A3, 0x00A5, 0x00A7, 0x00A9, 0x00AA, 0x00AE, 0x00B0, 0x00B1, 0x00B2,
    0x00B3, 0x00B5, 0x00B9, 0x00BA, 0x00BC, 0x00BD, 0x00BE,
};
// Same rule of ascending order as above. An entry has an effect only if wchar_IsPunctuation
// accepts it, since wchar_IsWordChar consults this list for punctuation alone.
static_assert(sizeof(hlp_wordSymbols) / sizeof(hlp_wordSymbols[0]) == 25);

constexpr bool hlp_in(TAMR_U16 u, TAMR_U16 lo, TAMR_U16 hi) { return u >= lo && u <= hi; }
constexpr bool hlp_even(TAMR_U16 u) { return (u & 1) == 0; }

// Binary search over an ascending list; a count of 0 gives hi = -1 and returns false at once.
// Looking up 0x3000 in the 25 blanks probes indexes 12, 18, 21, 23 and finds it at 24.
bool hlp_sortedContains(const TAMR_U16 *list, int count, TAMR_U16 u) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (list[mid] == u) return true;
    if (list[mid] < u) lo = mid + 1;
    else hi = mid - 1;
  }
  return false;
}

// The position of a row is its class number, so rows must not be moved or dropped. Classes 2 to 4
// share the plain blank predicate, which returns 0 for both U+FEFF and 0: code using these classes
// has to test the byte-order mark and the end of text itself.
const KxWCharClassifier hlp_classTable[KX_CHARCLASS_COUNT] = {
    wchar_IsBlank,                           // 0
    wchar_IsBlankNorm,                       // 1
    wchar_IsBlank,                           // 2: also the byte-order mark in UTF-8 text
    wchar_IsBlank,                           // 3: also the end of the text
    wchar_IsBlank,                           // 4: both
    wchar_IsSpace,                           // 5
    wchar_IsDigit,                           // 6
    wchar_IsQuote,                           // 7
    wchar_IsColon,                           // 8
    wchar_IsWordChar,                        // 9
    wchar_IsPunctuation,                     // 10
    wchar_IsLatinPunctuation,                // 11
    wchar_IsGeneralPunctuation,              // 12
    wchar_IsCJKSymbolPunctuation,            // 13
    wchar_IsCJKCompatibilityForms,           // 14
    wchar_IsSmallFormVariants,               // 15
    wchar_IsHalfWidthFullWidthForms,         // 16
    nullptr,                                 // 17
    wchar_IsBasicLatinCapitalLetter,         // 18
    nullptr,                                 // 19
    nullptr,                                 // 20
    wchar_IsLatinOneSupplementCapitalLetter, // 21
    nullptr,                                 // 22
    nullptr,                                 // 23
    wchar_IsLatinExtendedACapitalLetter,     // 24
    nullptr,                                 // 25
    nullptr,                                 // 26
    wchar_IsGreekCapitalLetter,              // 27
    nullptr,                                 // 28
    nullptr,                                 // 29
    wchar_IsCyrillicCapitalLetter,           // 30
    nullptr,                                 // 31
    tts_kx_wchar_IsChineseLetter,            // 32
};

}  // namespace

int wchar_IsBlank(TAMR_U16 u) {
  // The loop stops at the terminator, so unit 0 is never matched as a blank.
  for (const char *p = szBLANKS; *p != 0; ++p)
    if (u == (TAMR_U16)*p) return 1;
  // Without this exit U+000B and U+000C would be found in the sorted list and become blanks.
  if (u < 0x00A0) return 0;
  return hlp_sortedContains(wisspaceList, (int)(sizeof(wisspaceList) / sizeof(wisspaceList[0])), u) ? 1 : 0;
}

int wchar_IsBlankNorm(TAMR_U16 u) { return (u == '_' || wchar_IsBlank(u)) ? 1 : 0; }
int wchar_IsSpace(TAMR_U16 u) { return (u == 0x0020 || u == 0x3000) ? 1 : 0; }
int wchar_IsDigit(TAMR_U16 u) { return hlp_in(u, 0x30, 0x39) ? 1 : 0; }
int wchar_IsQuote(TAMR_U16 u) { return u == 0x22 ? 1 : 0; }
int wchar_IsColon(TAMR_U16 u) { return u == 0x3A ? 1 : 0; }

// The gaps between the ranges are the ASCII digits and letters. The last range runs from '{'
// through U+00BF, so it also takes in U+007F to U+009F and U+00A0, which is a blank as well:
// classes can overlap.
int wchar_IsLatinPunctuation(TAMR_U16 u) {
  return (hlp_in(u, 0x21, 0x2F) || hlp_in(u, 0x3A, 0x40) || hlp_in(u, 0x5B, 0x60) || hlp_in(u, 0x7B, 0xBF)) ? 1 : 0;
}
int wchar_IsGeneralPunctuation(TAMR_U16 u) { return hlp_in(u, 0x2000, 0x206F) ? 1 : 0; }
int wchar_IsCJKSymbolPunctuation(TAMR_U16 u) { return hlp_in(u, 0x3000, 0x303F) ? 1 : 0; }
int wchar_IsCJKCompatibilityForms(TAMR_U16 u) { return hlp_in(u, 0xFE30, 0xFF4F) ? 1 : 0; }
int wchar_IsSmallFormVariants(TAMR_U16 u) { return hlp_in(u, 0xFE50, 0xFE6F) ? 1 : 0; }
int wchar_IsHalfWidthFullWidthForms(TAMR_U16 u) { return hlp_in(u, 0xFF00, 0xFFEF) ? 1 : 0; }

// The last range spans classes 14 to 16 and the units between them, so a fullwidth letter such as
// U+FF21 counts as punctuation.
int wchar_IsPunctuation(TAMR_U16 u) {
  return (wchar_IsLatinPunctuation(u) || wchar_IsGeneralPunctuation(u) || wchar_IsCJKSymbolPunctuation(u) ||
          hlp_in(u, 0xFE30, 0xFFEF))
             ? 1
             : 0;
}

// '$' is punctuation but listed, giving 1; '_' is punctuation and not listed, giving 0. A space is
// not punctuation and gives 1, so test for blanks separately where they matter.
int wchar_IsWordChar(TAMR_U16 u) {
  if (!wchar_IsPunctuation(u)) return 1;
  return hlp_sortedContains(hlp_wordSymbols, (int)(sizeof(hlp_wordSymbols) / sizeof(hlp_wordSymbols[0])), u) ? 1
                                                                                                              : 0;
}

int wchar_IsBasicLatinCapitalLetter(TAMR_U16 u) { return hlp_in(u, 0x41, 0x5A) ? 1 : 0; }

// U+00D7, the multiplication sign, sits among the capitals and is left out.
int wchar_IsLatinOneSupplementCapitalLetter(TAMR_U16 u) {
  return (hlp_in(u, 0xC0, 0xD6) || hlp_in(u, 0xD8, 0xDE)) ? 1 : 0;
}

// Capitals and small letters alternate, but which parity is the capital flips between ranges:
// U+0141 is odd and matches, while its small letter U+0142 does not.
int wchar_IsLatinExtendedACapitalLetter(TAMR_U16 u) {
  return ((hlp_in(u, 0x0100, 0x0136) && hlp_even(u)) || (hlp_in(u, 0x0139, 0x0147) && !hlp_even(u)) ||
          (hlp_in(u, 0x014A, 0x0178) && hlp_even(u)) || (hlp_in(u, 0x0179, 0x017D) && !hlp_even(u)))
             ? 1
             : 0;
}

// The gaps skip units that are not capitals, such as U+0387, U+0390 and the unassigned U+03A2.
int wchar_IsGreekCapitalLetter(TAMR_U16 u) {
  return (u == 0x0386 || hlp_in(u, 0x0388, 0x038A) || u == 0x038C || hlp_in(u, 0x038E, 0x038F) ||
          hlp_in(u, 0x0391, 0x03A1) || hlp_in(u, 0x03A3, 0x03AB))
             ? 1
             : 0;
}

// U+0400 to U+042F are all capitals; later ones alternate with small letters, on even units except
// for the four odd ones listed singly.
int wchar_IsCyrillicCapitalLetter(TAMR_U16 u) {
  return (hlp_in(u, 0x0400, 0x042F) || (hlp_in(u, 0x0460, 0x0480) && hlp_even(u)) ||
          (hlp_in(u, 0x048C, 0x04BE) && hlp_even(u)) || u == 0x04C1 || u == 0x04C3 || u == 0x04C7 || u == 0x04CB ||
          (hlp_in(u, 0x04D0, 0x04F4) && hlp_even(u)) || u == 0x04F8)
             ? 1
             : 0;
}

int tts_kx_wchar_IsChineseLetter(TAMR_U16 u) { return hlp_in(u, 0x4E00, 0x9FFF) ? 1 : 0; }

// Null means either a number out of range or an empty row, so test the result before calling it.
KxWCharClassifier tts_kx_Utf8_GetWCharClassifier(int cls) {
  if (cls < 0 || cls >= KX_CHARCLASS_COUNT) return nullptr;
  return hlp_classTable[cls];
}

// A 0 does not tell a unit outside the class from a class without predicate: class 17 gives 0 for
// every unit.
int wchar_BelongsToClass(int cls, TAMR_U16 unit) {
  KxWCharClassifier f = tts_kx_Utf8_GetWCharClassifier(cls);
  return f != nullptr ? f(unit) : 0;
}
