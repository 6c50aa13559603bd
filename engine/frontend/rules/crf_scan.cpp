// Log helpers of the CRF module and the number scanners used on the text
// lines of model files.
#include <stdarg.h>

#include "frontend/rules/crf_support.h"
#include "platform/cstdlib.h"

// Passes the CRF module's messages to the log and reads decimal numbers out of text lines. The
// scanners that take a prefix share one path: the prefix is compared, then runs of digits and '-'
// are converted with one character skipped between them. They return how many numbers were read,
// and outputs past that count stay unwritten. The reader of length-prefixed text builds on the
// scanner that wants a separator behind its number.
const ModInfo tts_kx_CrfModule = {"CRF", "5.0", KX_MOD_CRF};

namespace {

void hlp_Log(RsrcRecord *rsrc, TAMR_U32 level, const char *format, va_list args) {
  // A null rsrc or a missing log drops the message, so callers can report without checking first.
  if (rsrc == nullptr || rsrc->pLog == nullptr) return;
  tts_kx_log_VOutText(rsrc->pLog, &tts_kx_CrfModule, level, 0, format, args);
}

constexpr TAMR_U32 kMaxRun = 99;

// A number at p: its length (0 when none starts there) and its value.
TAMR_U32 hlp_Run(const char *p, TAMR_S32 *value) {
  TAMR_U32 n = 0;
  while (n < kMaxRun && tts_kx_wapiti_isNum(p[n])) ++n;
  if (n == 0) return 0;
  TAMR_U32 i = 0;
  // The run may hold '-' anywhere, but a later one ends the value: "12-3" has length 4 and value
  // 12, and "-" alone has length 1 and value 0.
  const bool negative = p[0] == '-';
  if (negative) i = 1;
  TAMR_U32 acc = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) acc = acc * 10u + (TAMR_U32)(p[i] - '0');
  *value = (TAMR_S32)(negative ? 0u - acc : acc);
  return n;
}

// The text after the prefix, or null when the line does not go beyond it.
const char *hlp_AfterPrefix(const char *line, const char *prefix) {
  if (line == nullptr || prefix == nullptr) return nullptr;
  const size_t n = tts_kx_cstdlib_strlen(prefix);
  // A line equal to the prefix is refused too, since no number could follow.
  if (tts_kx_cstdlib_strlen(line) <= n || tts_kx_cstdlib_strncmp(line, prefix, n) != 0) return nullptr;
  return line + n;
}

// Up to `count` numbers, each after one separator character.
int hlp_Numbers(const char *p, TAMR_S32 **values, int count, const char **end) {
  int read = 0;
  for (; read < count; ++read) {
    if (read > 0) {
      // The skipped character can be anything but the NUL, so p does not step past the end of the
      // line. "3,x" reads one number and leaves p on 'x'.
      if (*p == 0) break;
      ++p;
    }
    const TAMR_U32 n = hlp_Run(p, values[read]);
    if (n == 0) break;
    p += n;
  }
  if (end) *end = p;
  return read;
}

}  // namespace

void tts_kx_wapiti_fatal(RsrcRecord *rsrc, const char *format, ...) {
  va_list args;
  va_start(args, format);
  hlp_Log(rsrc, 0, format, args);
  va_end(args);
}

void tts_kx_wapiti_warning(RsrcRecord *rsrc, const char *format, ...) {
  va_list args;
  va_start(args, format);
  hlp_Log(rsrc, 1, format, args);
  va_end(args);
}

void tts_kx_wapiti_info(RsrcRecord *rsrc, const char *format, ...) {
  va_list args;
  va_start(args, format);
  hlp_Log(rsrc, 5, format, args);
  va_end(args);
}

bool tts_kx_wapiti_isNum(char c) { return c == '-' || (c >= '0' && c <= '9'); }

int tts_kx_wapiti_scanf_fmt_1(const char *line, const char *prefix, TAMR_S32 *a) {
  const char *p = hlp_AfterPrefix(line, prefix);
  if (p == nullptr) return 0;
  TAMR_S32 *v[] = {a};
  return hlp_Numbers(p, v, 1, nullptr);
}

int tts_kx_wapiti_scanf_fmt_2(const char *line, const char *prefix, TAMR_S32 *a, TAMR_S32 *b) {
  const char *p = hlp_AfterPrefix(line, prefix);
  if (p == nullptr) return 0;
  TAMR_S32 *v[] = {a, b};
  return hlp_Numbers(p, v, 2, nullptr);
}

int tts_kx_wapiti_scanf_fmt_3(const char *line, const char *prefix, TAMR_S32 *a, TAMR_S32 *b, TAMR_S32 *c) {
  const char *p = hlp_AfterPrefix(line, prefix);
  if (p == nullptr) return 0;
  TAMR_S32 *v[] = {a, b, c};
  return hlp_Numbers(p, v, 3, nullptr);
}

int tts_kx_wapiti_scanf_pat_len(const char *line, const char *prefix, TAMR_S32 *a, TAMR_S32 *b,
                                TAMR_U32 *after) {
  const char *p = hlp_AfterPrefix(line, prefix);
  if (p == nullptr) return 0;
  TAMR_S32 *v[] = {a, b};
  const char *end = p;
  const int n = hlp_Numbers(p, v, 2, &end);
  // Counted from the start of the line: with prefix "P ", the line "P 3,4:x" gives 5.
  if (after) *after = (TAMR_U32)(end - line);
  return n;
}

int tts_kx_wapiti_scanf_fmt_pair(const char *line, const char *separator, TAMR_S32 *a, TAMR_S32 *b) {
  if (line == nullptr || separator == nullptr) return 0;
  const TAMR_U32 n = hlp_Run(line, a);
  if (n == 0) return 0;
  const char *p = line + n;
  const size_t s = tts_kx_cstdlib_strlen(separator);
  // Here the separator must match as a whole. The first number is already stored, so a mismatch
  // gives 1, not 0; "7=12" with "=" gives 2.
  if (tts_kx_cstdlib_strncmp(p, separator, s) != 0) return 1;
  return hlp_Run(p + s, b) != 0 ? 2 : 1;
}

int tts_kx_wapiti_scanf_fmt_prefix_len(const char *line, const char *separator, TAMR_S32 *a, TAMR_U32 *after) {
  if (line == nullptr || separator == nullptr) return 0;
  const TAMR_U32 n = hlp_Run(line, a);
  if (n == 0) return 0;
  const size_t s = tts_kx_cstdlib_strlen(separator);
  // Unlike in the pair scanner, a missing separator gives 0, although *a is already written.
  if (tts_kx_cstdlib_strncmp(line + n, separator, s) != 0) return 0;
  *after = n + (TAMR_U32)s;
  return 1;
}

int tts_kx_wapiti_ns_readline(RsrcRecord *rsrc, const char *line, TAMR_U32 *offset, TAMR_U32 *length) {
  TAMR_S32 n = 0;
  TAMR_U32 after = 0;
  // A negative length is refused, because the unsigned cast below would turn it into a huge one.
  if (tts_kx_wapiti_scanf_fmt_prefix_len(line, ":", &n, &after) != 1 || n < 0) {
    tts_kx_wapiti_warning(rsrc, "cannot read from chars");
    return 0;
  }
  // For "9:hello" the text starts at 2 and the length is cut from 9 to 5; "3:hello" gives 3.
  const TAMR_U32 available = (TAMR_U32)tts_kx_cstdlib_strlen(line + after);
  *offset = after;
  *length = (TAMR_U32)n < available ? (TAMR_U32)n : available;
  return 1;
}
