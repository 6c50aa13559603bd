// Numbered character classes: predicates over one UTF-16 code unit and the
// table that maps a class number (0 to 32) to its predicate.
#ifndef KX_PLATFORM_CHARCLASS_H
#define KX_PLATFORM_CHARCLASS_H

#include "kx_tts.h"

// A class predicate: 1 when the unit belongs to the class, else 0.
typedef int (*KxWCharClassifier)(TAMR_U16 unit);

// Number of rows of the class table (classes 0 to 32).
constexpr int KX_CHARCLASS_COUNT = 33;

// Class numbers with a meaning of their own to callers.
enum : int {
  KX_CHARCLASS_BLANK = 0,
  KX_CHARCLASS_BLANK_NORM = 1,
  KX_CHARCLASS_BLANK_OR_BOM = 2,
  KX_CHARCLASS_BLANK_OR_END = 3,
  KX_CHARCLASS_BLANK_BOM_OR_END = 4,
  KX_CHARCLASS_SPACE = 5,
  KX_CHARCLASS_DIGIT = 6,
  KX_CHARCLASS_QUOTE = 7,
  KX_CHARCLASS_COLON = 8,
  KX_CHARCLASS_WORDCHAR = 9,
  KX_CHARCLASS_PUNCTUATION = 10,
  KX_CHARCLASS_LATIN_PUNCTUATION = 11,
  KX_CHARCLASS_GENERAL_PUNCTUATION = 12,
  KX_CHARCLASS_CJK_SYMBOL_PUNCTUATION = 13,
  KX_CHARCLASS_CJK_COMPATIBILITY_FORMS = 14,
  KX_CHARCLASS_SMALL_FORM_VARIANTS = 15,
  KX_CHARCLASS_HALFWIDTH_FULLWIDTH_FORMS = 16,
  KX_CHARCLASS_BASIC_LATIN_CAPITAL = 18,
  KX_CHARCLASS_LATIN1_SUPPLEMENT_CAPITAL = 21,
  KX_CHARCLASS_LATIN_EXTENDED_A_CAPITAL = 24,
  KX_CHARCLASS_GREEK_CAPITAL = 27,
  KX_CHARCLASS_CYRILLIC_CAPITAL = 30,
  KX_CHARCLASS_CHINESE_LETTER = 32,
};

// Blanks: tab, line feed, carriage return, space, and from U+00A0 on the
// white space of the Unicode Standard (U+000B and U+000C are not blanks).
int wchar_IsBlank(TAMR_U16 u);
int wchar_IsBlankNorm(TAMR_U16 u);  // blanks and '_'
int wchar_IsSpace(TAMR_U16 u);      // U+0020, U+3000
int wchar_IsDigit(TAMR_U16 u);      // ASCII digits
int wchar_IsQuote(TAMR_U16 u);      // '"'
int wchar_IsColon(TAMR_U16 u);      // ':'
// Not punctuation, or one of the symbols that count as word material ($ % & + = @ ^ ~ ...).
int wchar_IsWordChar(TAMR_U16 u);
int wchar_IsPunctuation(TAMR_U16 u);
int wchar_IsLatinPunctuation(TAMR_U16 u);
int wchar_IsGeneralPunctuation(TAMR_U16 u);
int wchar_IsCJKSymbolPunctuation(TAMR_U16 u);
int wchar_IsCJKCompatibilityForms(TAMR_U16 u);
int wchar_IsSmallFormVariants(TAMR_U16 u);
int wchar_IsHalfWidthFullWidthForms(TAMR_U16 u);
// The capitals of the engine's lower-casing mapping, by block.
int wchar_IsBasicLatinCapitalLetter(TAMR_U16 u);
int wchar_IsLatinOneSupplementCapitalLetter(TAMR_U16 u);
int wchar_IsLatinExtendedACapitalLetter(TAMR_U16 u);
int wchar_IsGreekCapitalLetter(TAMR_U16 u);
int wchar_IsCyrillicCapitalLetter(TAMR_U16 u);
int tts_kx_wchar_IsChineseLetter(TAMR_U16 u);  // U+4E00-U+9FFF

// The predicate of a class; NULL for a class without one (17, 19, 20, 22,
// 23, 25, 26, 28, 29, 31) and for numbers outside 0 to 32.
KxWCharClassifier tts_kx_Utf8_GetWCharClassifier(int cls);

// The class predicate applied to a unit; 0 for a class without predicate.
int wchar_BelongsToClass(int cls, TAMR_U16 unit);

#endif
