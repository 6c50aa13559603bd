// Bounded formatted concatenation: number, pointer and text formatters that
// never write past the end they are given.
#include "platform/strcat_fmt.h"

#include "platform/cstdlib.h"
#include "platform/errcodes.h"

namespace {

// Appends one formatted value at pos in a buffer whose first byte past the end is end, and returns
// the number of characters added without the NUL, or a negative result. The public functions parse
// the specifier, written without its '%', into a Spec, check the conversion, and then pad and
// write the value. A null pos only measures the field. The _err and _noerr forms wrap these
// functions and differ only in how they report a full buffer. For format text,
// tts_kx_spr_parse_formatspecifier finds where a specifier ends and tts_kx_spr_cat_noerr formats
// from that span.
constexpr unsigned long kSpecMax = 12;

// Filled by catParseFormatString, which does not check conv; each caller must reject conversions
// it cannot format.
struct Spec {
  char pad;   // ' ' or '0'
  int width;  // 0 when none
  char conv;  // the last character
};

// Reads [flag][width]conversion. -1 for an empty or over-long specifier, a
// '%' inside, a flag other than ' ' or '0', or a width that does not fit an int.
int catParseFormatString(const char *specifier, Spec *spec) {
  if (specifier == nullptr) return KX_SPR_BAD_SPECIFIER;
  unsigned long n = 0;
  while (specifier[n] != '\0') {
    if (specifier[n] == '%' || ++n > kSpecMax) return KX_SPR_BAD_SPECIFIER;
  }
  if (n == 0) return KX_SPR_BAD_SPECIFIER;
  spec->conv = specifier[n - 1];
  char first = specifier[0];
  // '-', '+' and '#' are recognised here only to be refused on the next line; any other first
  // character, such as a digit or the conversion itself, means blank padding.
  char flag = tts_kx_cstdlib_strchr("-+0 #", first) != nullptr ? first : ' ';  // first is not the NUL
  if (flag != ' ' && flag != '0') return KX_SPR_BAD_SPECIFIER;
  spec->pad = flag;
  spec->width = 0;
  // The width is read from the first non-zero digit; digits must lie before the conversion.
  const char *digits = tts_kx_cstdlib_strpbrk(specifier, "123456789");
  // For "05d" the search lands on '5' and gives width 5; for "d5" the digit is the conversion
  // itself, so the width stays 0.
  if (digits != nullptr && digits < specifier + n - 1) {
    long w = tts_kx_cstdlib_atol(digits);
    if (w < 0 || w > 0x7fffffff) return KX_SPR_BAD_SPECIFIER;
    spec->width = (int)w;
  }
  return 0;
}

// Fits a field of `field` characters and its terminator into [pos, end)?
bool spr_loc_fits(const char *pos, const char *end, unsigned long field) {
  // The comparison is strict to leave a byte for the NUL: a field of 5 needs end - pos of at least
  // 6.
  return end > pos && (unsigned long)(end - pos) > field;
}

// Digits of the magnitude (or the one character for 'c'), a '-' for negative
// values, padded to the width; the field length, or a negative result.
int catUnsignedLongToASCII(char *pos, const char *end, const Spec &spec, unsigned long magnitude,
                           bool negative, unsigned minDigits = 1, bool upperHex = false) {
  char digits[64];
  unsigned nd = 0;
  if (spec.conv == 'c') {
    digits[nd++] = (char)magnitude;
  } else {
    unsigned radix = (spec.conv == 'd') ? 10 : 16;
    const char *set = (spec.conv == 'X' || upperHex) ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are collected lowest first and written out backwards below; testing at the bottom
    // makes the value 0 yield one '0'.
    do {
      digits[nd++] = set[magnitude % radix];
      magnitude /= radix;
    } while (magnitude != 0);
    while (nd < minDigits) digits[nd++] = '0';
  }
  unsigned long length = nd + (negative ? 1 : 0);
  unsigned long field = length > (unsigned long)spec.width ? length : (unsigned long)spec.width;
  // The field length is returned as an int, so a longer one must be refused before the cast.
  if (field > 0x7fffffff) return KX_SPR_NO_ROOM;
  if (pos == nullptr) return (int)field;
  // The room check comes before the first write, so a refused field leaves the buffer as it was.
  if (!spr_loc_fits(pos, end, field)) return KX_SPR_NO_ROOM;
  char *out = pos;
  unsigned long padding = field - length;
  // The sign goes before zeros but after blanks: -42 becomes "-00042" with "06d" and "   -42" with
  // "6d".
  if (spec.pad == '0') {
    if (negative) *out++ = '-';
    tts_kx_cstdlib_memset(out, '0', padding);
    out += padding;
  } else {
    tts_kx_cstdlib_memset(out, ' ', padding);
    out += padding;
    if (negative) *out++ = '-';
  }
  while (nd > 0) *out++ = digits[--nd];
  *out = '\0';
  return (int)field;
}

bool spr_loc_isNumberConv(char c) { return c == 'd' || c == 'x' || c == 'X' || c == 'c'; }

// Sets *error for a full buffer only; a bad specifier or character leaves it 0 and shows in the
// returned result alone.
int spr_loc_setError(int result, int *error) {
  if (error != nullptr)
    *error = (result == KX_SPR_NO_ROOM) ? tts_kx_err_GenerateErrorInternal("buffer full") : 0;
  return result;
}

// A full buffer counts as 0 characters added, so a caller advancing by the result stays in place;
// other negative results still pass through and must be checked before advancing.
inline int spr_loc_noErr(int result) { return result == KX_SPR_NO_ROOM ? 0 : result; }

}  // namespace

int tts_kx_spr_lcat(char *pos, const char *end, const char *specifier, long value) {
  Spec spec;
  if (catParseFormatString(specifier, &spec) != 0 || !spr_loc_isNumberConv(spec.conv))
    return KX_SPR_BAD_SPECIFIER;
  if (spec.conv == 'c' && (value < -128 || value > 127)) return KX_SPR_BAD_CHAR;
  bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the most negative long defined. Hex also prints sign and
  // magnitude, so -255 with "x" gives "-ff".
  unsigned long magnitude = negative ? 0ul - (unsigned long)value : (unsigned long)value;
  return catUnsignedLongToASCII(pos, end, spec, magnitude, negative);
}

// No sign is ever written, so 'd' prints values above the range of long as plain decimals.
int tts_kx_spr_ulcat(char *pos, const char *end, const char *specifier, unsigned long value) {
  Spec spec;
  if (catParseFormatString(specifier, &spec) != 0 || !spr_loc_isNumberConv(spec.conv))
    return KX_SPR_BAD_SPECIFIER;
  if (spec.conv == 'c' && value > 127) return KX_SPR_BAD_CHAR;
  return catUnsignedLongToASCII(pos, end, spec, value, false);
}

int tts_kx_spr_pcat(char *pos, const char *end, const char *specifier, const void *pointer) {
  Spec spec;
  if (catParseFormatString(specifier, &spec) != 0) return KX_SPR_BAD_SPECIFIER;
  if (spec.conv == 'p') {
    // Flag and width of the given specifier are dropped: 'p' prints upper-case hex with at least 8
    // digits, so 0x1A2B gives "00001A2B".
    Spec hex{' ', 0, 'X'};
    return catUnsignedLongToASCII(pos, end, hex, (unsigned long)(uintptr_t)pointer, false, 8, true);
  }
  if (spec.conv != 's') return KX_SPR_BAD_SPECIFIER;
  // A null text counts as empty and is still padded to the width.
  const char *text = pointer != nullptr ? static_cast<const char *>(pointer) : "";
  unsigned long length = tts_kx_cstdlib_strlen(text);
  unsigned long field = length > (unsigned long)spec.width ? length : (unsigned long)spec.width;
  if (field > 0x7fffffff) return KX_SPR_NO_ROOM;
  if (pos == nullptr) return (int)field;
  if (!spr_loc_fits(pos, end, field)) return KX_SPR_NO_ROOM;
  // Text is right-aligned and never cut: "ab" with "5s" gives three blanks and then "ab", while a
  // text longer than the width sets the field itself.
  tts_kx_cstdlib_memset(pos, spec.pad, field - length);
  tts_kx_cstdlib_memcpy(pos + (field - length), text, length);
  pos[field] = '\0';
  return (int)field;
}

int tts_kx_spr_lcat_err(char *pos, const char *end, const char *specifier, long value, int *error) {
  if (error != nullptr) *error = 0;
  return spr_loc_setError(tts_kx_spr_lcat(pos, end, specifier, value), error);
}
int tts_kx_spr_ulcat_err(char *pos, const char *end, const char *specifier, unsigned long value, int *error) {
  if (error != nullptr) *error = 0;
  return spr_loc_setError(tts_kx_spr_ulcat(pos, end, specifier, value), error);
}
int tts_kx_spr_pcat_err(char *pos, const char *end, const char *specifier, const void *pointer, int *error) {
  if (error != nullptr) *error = 0;
  return spr_loc_setError(tts_kx_spr_pcat(pos, end, specifier, pointer), error);
}

int tts_kx_spr_lcat_noerr(char *pos, const char *end, const char *specifier, long value) {
  return spr_loc_noErr(tts_kx_spr_lcat(pos, end, specifier, value));
}
int tts_kx_spr_ulcat_noerr(char *pos, const char *end, const char *specifier, unsigned long value) {
  return spr_loc_noErr(tts_kx_spr_ulcat(pos, end, specifier, value));
}
int tts_kx_spr_pcat_noerr(char *pos, const char *end, const char *specifier, const void *pointer) {
  return spr_loc_noErr(tts_kx_spr_pcat(pos, end, specifier, pointer));
}

int tts_kx_spr_cat_noerr(char *pos, const char *end, const char *specStart, const char *specEnd,
                         const void *valueAddress) {
  // At most 11 characters are taken, so the copy and its NUL fit in spec.
  if (specStart == nullptr || specEnd == nullptr || specEnd <= specStart || specEnd - specStart > 11)
    return 0;
  char spec[kSpecMax + 1];
  unsigned long n = (unsigned long)(specEnd - specStart);
  tts_kx_cstdlib_memcpy(spec, specStart, n);
  spec[n] = '\0';
  char conv = spec[n - 1];
  if (spr_loc_isNumberConv(conv)) {
    if (valueAddress == nullptr) return 0;
    TAMR_S32 v;
    tts_kx_cstdlib_memcpy(&v, valueAddress, sizeof v);  // the caller's int need not be aligned
    return spr_loc_noErr(tts_kx_spr_lcat(pos, end, spec, v));
  }
  // For these two conversions valueAddress is the value itself, the text or the pointer to print,
  // and is not read through as for numbers.
  if (conv == 'p' || conv == 's') return spr_loc_noErr(tts_kx_spr_pcat(pos, end, spec, valueAddress));
  return 0;
}

// Returns the position just past the conversion, so "05d," yields the ','. Getting text itself
// back means no valid specifier starts there, and null means there is no text left.
const char *tts_kx_spr_parse_formatspecifier(const char *text) {
  if (text == nullptr || *text == '\0') return nullptr;
  unsigned long i = 0;
  if (text[0] == ' ' || text[0] == '0') i = 1;
  while (text[i] >= '0' && text[i] <= '9') {
    if (++i >= kSpecMax) return text;  // no room left for the conversion
  }
  switch (text[i]) {
    case 'x':
    case 'X':
    case 'c':
    case 'd':
    case 'p':
    case 's':
      return text + i + 1;
    default:
      return text;
  }
}
