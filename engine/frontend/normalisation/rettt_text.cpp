// Reader of the text form of RETTT rule sets. The data is a sequence of
// lines (each at most 1,023 bytes with its line feed; a carriage return
// before the line feed is dropped); comment and blank lines are skipped
// everywhere:
//
//   ...                  ignored up to the "[header]" section header
//   [header]
//   key = value          "language" (required), "type", "type_out"
//   ...                  ignored up to and including "[data]"
//   [data]
//   /expression/imsx --> translation     one rule per line to the end
//
// A section header may follow a UTF-8 byte-order mark and blanks (spaces or
// tabs): "[", blanks, the name, blanks, "]"; the rest of the line is
// ignored. A rule line opens with any delimiter but a digit or a backslash;
// its translation is quoted ("...") or runs to the first unescaped space,
// and only blanks and a "#" comment may follow it. Backslashes escape the
// next character in both parts and stay in them.
#include "frontend/normalisation/rettt_local.h"
#include "platform/cstdlib.h"

namespace {

// Cursor over the data, with the start of the last line read so that a
// section header can be pushed back.
struct Lines {
  const char *data;
  TAMR_U32 size;
  TAMR_U32 pos;
  TAMR_U32 number;     // lines read so far
  TAMR_U32 lastStart;  // the last line's position and number - 1
  TAMR_U32 lastNumber;
  char line[KX_RETTT_MAX_LINE + 1];
};

bool hlp_Blank(char c) { return c == ' ' || c == '\t'; }

const char *hlp_SkipBlanks(const char *p) {
  while (hlp_Blank(*p)) ++p;
  return p;
}

bool hlp_Matches(const Ruleset *set, const pcre *code, const char *line) {
  int ov[3];
  return tts_kx_tamrek_pcre_exec(set->matcher, code, nullptr, line, (int)tts_kx_cstdlib_strlen(line), 0, 0,
                                 ov, 3) >= 0;
}

void hlp_Structure(const Ruleset *set, const char *message) {
  tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_STRUCTURE, "%s%s", "message",
                       message);
}

// ruleset_ReadLine: the next line into r->line. KX_RETTT_ERR_END_OF_DATA
// at the end; a line too long gives 11008 and KX_RETTT_ERR_FAILED.
TAMR_ERROR ruleset_ReadLine(const Ruleset *set, Lines *r) {
  if (r->pos >= r->size) return KX_RETTT_ERR_END_OF_DATA;
  const char *start = r->data + r->pos;
  const TAMR_U32 left = r->size - r->pos;
  const TAMR_U32 window = left < KX_RETTT_MAX_LINE ? left : KX_RETTT_MAX_LINE;
  const char *lf = static_cast<const char *>(tts_kx_cstdlib_memchr(start, '\n', window));
  r->lastStart = r->pos;
  r->lastNumber = r->number;
  ++r->number;
  if (lf == nullptr && left > KX_RETTT_MAX_LINE) {
    tts_kx_cstdlib_memcpy(r->line, start, KX_RETTT_MAX_LINE);
    r->line[KX_RETTT_MAX_LINE] = 0;
    tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_LINE_TOO_LONG, "%s%u%s%s",
                         "maximumCharacters", KX_RETTT_MAX_LINE, "line", r->line);
    return KX_RETTT_ERR_FAILED;
  }
  TAMR_U32 length = lf != nullptr ? (TAMR_U32)(lf - start) : window;
  r->pos += lf != nullptr ? length + 1 : length;
  if (lf != nullptr && length > 0 && start[length - 1] == '\r') --length;
  tts_kx_cstdlib_memcpy(r->line, start, length);
  r->line[length] = 0;
  return 0;
}

// ruleset_ReadDataLine: the next line that is neither comment nor blank.
TAMR_ERROR ruleset_ReadDataLine(const Ruleset *set, Lines *r) {
  for (;;) {
    const TAMR_ERROR e = ruleset_ReadLine(set, r);
    if (e != 0) return e;
    if (!hlp_Matches(set, set->lineComment, r->line) && !hlp_Matches(set, set->lineBlank, r->line)) return 0;
  }
}

void hlp_PushBack(Lines *r) {
  r->pos = r->lastStart;
  r->number = r->lastNumber;
}

// ruleset_IsSectionHeader: whether the line is a section header, and its
// name (not terminated) when it is.
bool ruleset_IsSectionHeader(const char *line, const char **name, TAMR_U32 *length) {
  const char *p = line;
  if ((unsigned char)p[0] == 0xef && (unsigned char)p[1] == 0xbb && (unsigned char)p[2] == 0xbf) p += 3;
  p = hlp_SkipBlanks(p);
  if (*p != '[') return false;
  p = hlp_SkipBlanks(p + 1);
  const char *n = p;
  while (*p != 0 && *p != ']' && !hlp_Blank(*p)) ++p;
  const TAMR_U32 l = (TAMR_U32)(p - n);
  p = hlp_SkipBlanks(p);
  if (l == 0 || *p != ']') return false;
  *name = n;
  *length = l;
  return true;
}

bool hlp_IsSection(const char *line, const char *wanted) {
  const char *name = nullptr;
  TAMR_U32 length = 0;
  return ruleset_IsSectionHeader(line, &name, &length) && length == tts_kx_cstdlib_strlen(wanted) &&
         tts_kx_cstdlib_strncmp(name, wanted, length) == 0;
}

bool hlp_KeyIs(const char *key, TAMR_U32 length, const char *wanted) {
  return length == tts_kx_cstdlib_strlen(wanted) && tts_kx_WZ_strnicmp(key, wanted, length) == 0;
}

// One header line (written into by the parse). Problems of the line are
// logged and the line ignored; a second language, type or type_out fails.
TAMR_ERROR hlp_ScanHeaderLine(Ruleset *set, char *line) {
  KxLog *log = rettt_loc_Log(set);
  tts_kx_log_OutText(log, &tts_kx_modInfoRettt, 4, 0, "ruleset_ScanHeaderLine: '%s'", line);
  char *p = const_cast<char *>(hlp_SkipBlanks(line));
  if (*p == 0) {
    hlp_Structure(set, "ruleset_ScanHeaderLine: Blank line");
    return 0;
  }
  char *key = p;
  while (*p != 0 && *p != ' ' && *p != '=') ++p;
  char *keyEnd = p;
  if (*p == 0) {
    hlp_Structure(set, "ruleset_ScanHeaderLine: Missing separator");
    return 0;
  }
  p = const_cast<char *>(hlp_SkipBlanks(p));
  if (*p != '=') {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_SEPARATOR, "%s%s", "separator", p);
    return 0;
  }
  char *value = const_cast<char *>(hlp_SkipBlanks(p + 1));
  if (*value == 0) {
    hlp_Structure(set, "ruleset_ScanHeaderLine: Missing value");
    return 0;
  }
  char *end = value + tts_kx_cstdlib_strlen(value);
  while (end > value && hlp_Blank(end[-1])) --end;
  *end = 0;
  const TAMR_U32 keyLength = (TAMR_U32)(keyEnd - key);
  *keyEnd = 0;
  tts_kx_log_OutText(log, &tts_kx_modInfoRettt, 5, 0, "ruleset_ScanHeaderLine:  key = '%s'; val = '%s'", key,
                     value);
  const TAMR_U32 valueLength = (TAMR_U32)(end - value);
  if (hlp_KeyIs(key, keyLength, "language")) {
    if (!ruleset_IsLng(set, value)) return 0;
    if (set->language != nullptr) {
      tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_SECOND_LANGUAGE, nullptr);
      return KX_RETTT_ERR_INVALID_ARG;
    }
    return rettt_loc_CopyText(set, value, valueLength, &set->language);
  }
  if (hlp_KeyIs(key, keyLength, "type")) {
    if (set->type != nullptr) return KX_RETTT_ERR_INVALID_ARG;
    const TAMR_ERROR e = rettt_loc_CopyText(set, value, valueLength, &set->type);
    for (char *c = set->type; e == 0 && *c != 0; ++c) *c = (char)tts_kx_cstdlib_tolower((unsigned char)*c);
    return e;
  }
  if (hlp_KeyIs(key, keyLength, "type_out")) {
    if (set->typeOut != nullptr) return KX_RETTT_ERR_INVALID_ARG;
    return rettt_loc_CopyText(set, value, valueLength, &set->typeOut);
  }
  return 0;
}

// ruleset_ReadHeader: the header section, up to the next section header
// (pushed back) or the end of the data.
TAMR_ERROR ruleset_ReadHeader(Ruleset *set, Lines *r) {
  for (;;) {
    const TAMR_ERROR e = ruleset_ReadDataLine(set, r);
    if (e == KX_RETTT_ERR_END_OF_DATA) {
      tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_HEADER, nullptr);
      return KX_RETTT_ERR_INVALID_ARG;
    }
    if (e != 0) return e;
    if (hlp_IsSection(r->line, "header")) break;
  }
  bool endOfData = false;
  for (;;) {
    TAMR_ERROR e = ruleset_ReadDataLine(set, r);
    if (e == KX_RETTT_ERR_END_OF_DATA) {
      endOfData = true;
      break;
    }
    if (e != 0) return e;
    const char *name = nullptr;
    TAMR_U32 length = 0;
    if (ruleset_IsSectionHeader(r->line, &name, &length)) {
      hlp_PushBack(r);
      break;
    }
    if ((e = hlp_ScanHeaderLine(set, r->line)) != 0) return e;
  }
  if (set->language == nullptr) {
    tts_kx_log_OutPublic(rettt_loc_Log(set), &tts_kx_modInfoRettt, KX_RETTT_MSG_NO_LANGUAGE, nullptr);
    return KX_RETTT_ERR_INVALID_ARG;
  }
  return endOfData ? KX_RETTT_ERR_END_OF_DATA : 0;
}

// Bytes of the character at p: a well-formed UTF-8 sequence, else 1.
TAMR_U32 hlp_CharLength(const char *p) {
  const unsigned char lead = (unsigned char)p[0];
  TAMR_U32 n = 1;
  if (lead >= 0xc0 && lead < 0xe0) n = 2;
  if (lead >= 0xe0 && lead < 0xf0) n = 3;
  if (lead >= 0xf0 && lead < 0xf8) n = 4;
  for (TAMR_U32 i = 1; i < n; ++i)
    if (((unsigned char)p[i] & 0xc0) != 0x80) return 1;
  return n;
}

// The end of a part that runs to `stop` (of `stopLength` bytes) or, when
// `space` is set, to an unescaped space; null when the line ends first and
// `stop` is given.
const char *hlp_PartEnd(const char *p, const char *stop, TAMR_U32 stopLength, bool space) {
  for (;;) {
    if (*p == 0) return stop != nullptr ? nullptr : p;
    if (*p == '\\') {
      p += p[1] != 0 ? 2 : 1;
      continue;
    }
    if (space && *p == ' ') return p;
    if (stop != nullptr && tts_kx_cstdlib_strncmp(p, stop, stopLength) == 0) return p;
    ++p;
  }
}

struct ParsedRule {
  char *expression;  // terminated in the line
  char *translation;
  TAMR_U32 translationLength;
  int options;
};

TAMR_ERROR hlp_ScanError(const Ruleset *set, const char *message) {
  if (message != nullptr) hlp_Structure(set, message);
  if (rettt_loc_Tracing(set))
    tts_kx_log_OutTraceTuningData(rettt_loc_Log(set), RETTT_TRACE_RULE, "%s%s %s%s %s%u", "END", "", "ERROR",
                                  "SCAN", "RETC", KX_RETTT_ERR_INVALID_ARG);
  return KX_RETTT_ERR_INVALID_ARG;
}

// ruleset_ScanRuleLine: splits the line (written into) into its parts.
TAMR_ERROR hlp_ScanRuleLine(const Ruleset *set, char *line, ParsedRule *out) {
  KxLog *log = rettt_loc_Log(set);
  tts_kx_log_OutText(log, &tts_kx_modInfoRettt, 5, 0, "ruleset_ScanRuleLine: '%s'", line);
  char *p = const_cast<char *>(hlp_SkipBlanks(line));
  if (*p == 0) return hlp_ScanError(set, "ruleset_ScanRuleLine: Blank line");
  if ((*p >= '0' && *p <= '9') || *p == '\\') {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_DELIMITER, nullptr);
    return hlp_ScanError(set, nullptr);
  }
  const TAMR_U32 delimiterLength = hlp_CharLength(p);
  char delimiter[4];
  tts_kx_cstdlib_memcpy(delimiter, p, delimiterLength);
  char *expression = p + delimiterLength;
  char *expressionEnd = const_cast<char *>(hlp_PartEnd(expression, delimiter, delimiterLength, false));
  if (expressionEnd == nullptr) return hlp_ScanError(set, "ruleset_ScanRuleLine: Missing end tag");
  int options = 0;
  for (p = expressionEnd + delimiterLength; *p != 0 && *p != '-'; ++p) {
    switch (*p) {
      case ' ':
      case '\t':
        break;
      case 'i':
        options |= PCRE_CASELESS;
        break;
      case 'm':
        options |= PCRE_MULTILINE;
        break;
      case 's':
        options |= PCRE_DOTALL;
        break;
      case 'x':
        options |= PCRE_EXTENDED;
        break;
      default:
        tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_OPTION, "%s%c", "option", *p);
        break;
    }
  }
  if (*p == 0) return hlp_ScanError(set, "ruleset_ScanRuleLine: Missing separator");
  if (tts_kx_cstdlib_strncmp(p, "-->", 3) != 0) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_SEPARATOR, "%s%s", "separator", p);
    return hlp_ScanError(set, nullptr);
  }
  p = const_cast<char *>(hlp_SkipBlanks(p + 3));
  if (*p == 0) return hlp_ScanError(set, "ruleset_ScanRuleLine: Missing translation");
  char *translation = p;
  char *translationEnd = nullptr;
  if (*p == '"') {
    translation = p + 1;
    translationEnd = const_cast<char *>(hlp_PartEnd(translation, "\"", 1, false));
    if (translationEnd == nullptr) return hlp_ScanError(set, "ruleset_ScanRuleLine: Missing end tag");
    p = translationEnd + 1;
  } else {
    translationEnd = const_cast<char *>(hlp_PartEnd(translation, nullptr, 0, true));
    p = translationEnd;
  }
  p = const_cast<char *>(hlp_SkipBlanks(p));
  if (*p != 0 && *p != '#')
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_TRAILING, "%s%s", "trailingString", p);
  *expressionEnd = 0;
  *translationEnd = 0;
  tts_kx_log_OutText(log, &tts_kx_modInfoRettt, 5, 0, "ruleset_ScanRuleLine:  re = '%s'; tgt = '%s'",
                     expression, translation);
  *out = ParsedRule{expression, translation, (TAMR_U32)(translationEnd - translation), options};
  return 0;
}

// One rule line: its error (the line is skipped), or KX_RETTT_ERR_APPEND,
// which ends the reading.
TAMR_ERROR hlp_Rule(Ruleset *set, char *line, TAMR_U32 number) {
  KxLog *log = rettt_loc_Log(set);
  const bool trace = rettt_loc_Tracing(set);
  if (trace)
    tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_RULE, "%s%s %s%s %s%d", "BEG", "", "RULE", line,
                                  "RULELINENR", (int)number);
  ParsedRule rule{};
  TAMR_ERROR e = hlp_ScanRuleLine(set, line, &rule);
  if (e != 0) return e;
  const int options = rule.options | PCRE_UTF8;
  const char *errorText = nullptr;
  int errorOffset = 0;
  pcre *code =
      tts_kx_tamrek_pcre_compile(set->matcher, rule.expression, options, &errorText, &errorOffset, nullptr);
  if (code == nullptr) {
    if (errorText == nullptr) errorText = "";
    tts_kx_log_OutPublic(log, &tts_kx_modInfoRettt, KX_RETTT_MSG_COMPILE, "%s%s%s%s%s%d", "regularExpression",
                         rule.expression, "message", errorText, "characterPosition", errorOffset);
    if (trace)
      tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_RULE, "%s%s %s%s %s%d %s%s %s%d %s%s %s%u", "END", "",
                                    "REGEXP", rule.expression, "MATCHOPT", options, "ERROR", "COMPILE",
                                    "ERRORPOS", errorOffset, "ERRORINFO", errorText, "RETC",
                                    KX_RETTT_ERR_FAILED);
    return KX_RETTT_ERR_FAILED;
  }
  if ((e = rettt_loc_AppendRule(set, code, rule.translation, rule.translationLength)) != 0) return e;
  if (trace)
    tts_kx_log_OutTraceTuningData(log, RETTT_TRACE_RULE, "%s%s %s%s %s%d %s%s %s%d %s%u", "END", "", "REGEXP",
                                  rule.expression, "MATCHOPT", options, "REPLACE", rule.translation,
                                  "RULEIDX", (int)tts_kx_vector_GetSize(set->rules) - 1, "RETC", 0u);
  return 0;
}

// ruleset_ReadRules: every line after "[data]" is a rule. Bad lines are all
// reported; the first one's error fails the load.
TAMR_ERROR ruleset_ReadRules(Ruleset *set, Lines *r) {
  for (;;) {
    const TAMR_ERROR e = ruleset_ReadDataLine(set, r);
    if (e == KX_RETTT_ERR_END_OF_DATA) return 0;  // no "[data]": no rules
    if (e != 0) return e;
    if (hlp_IsSection(r->line, "data")) break;
  }
  TAMR_ERROR first = 0;
  for (;;) {
    TAMR_ERROR e = ruleset_ReadDataLine(set, r);
    if (e == KX_RETTT_ERR_END_OF_DATA) break;
    if (e != 0) return first != 0 ? first : e;
    e = hlp_Rule(set, r->line, r->number);
    if (e == KX_RETTT_ERR_APPEND) return e;
    if (e != 0 && first == 0) first = e;
  }
  return first;
}

}  // namespace

TAMR_ERROR ruleset_ReadText(Ruleset *set, const char *data, TAMR_U32 size) {
  Lines r{};
  r.data = data;
  r.size = size;
  const TAMR_ERROR e = ruleset_ReadHeader(set, &r);
  return e != 0 ? e : ruleset_ReadRules(set, &r);
}
