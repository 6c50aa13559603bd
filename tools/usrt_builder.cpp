// Builds USRT rule sets: the text form read as the engine reads it, each
// expression compiled with the engine's libpcre3, records padded to 4 bytes.
#include "tools/usrt_builder.h"

#include <pcre.h>

#include <cctype>

#include "tools/pcre_compile.h"
#include "tools/riffwriter.h"

namespace kxtools {

namespace {

// Turns rule text into a binary rule set in two passes. CompileRetttSource has ParseRetttText fill
// a UsrtRuleSet line by line, handing lines of the data section to ParseRule, and then BuildUsrt
// compiles the expressions and joins their records into one chunk. The passes share only that set,
// so a list of rules made elsewhere can go straight to BuildUsrt. Failure shows as false or an
// empty result, with the reason in an error string that the parser and builder accept as null.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Narrower than IsWhite: separators inside a line are spaces and tabs, while form feeds and line
// ends count only when a whole line is judged blank or a comment, and between language codes.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(const std::string &s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

bool IsBlankLine(const std::string &line) {
  for (char c : line)
    if (!IsWhite(c)) return false;
  return true;
}

bool IsCommentLine(const std::string &line) {
  size_t i = 0;
  while (i < line.size() && IsWhite(line[i])) ++i;
  return i < line.size() && line[i] == '#';
}

// The section name of a section-header line, or false.
bool SectionName(const std::string &line, std::string *name) {
  // A UTF-8 byte order mark is skipped here so that a file starting with one still has its first
  // section header recognised.
  size_t i = line.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  i = SkipBlanks(line, i);
  if (i >= line.size() || line[i] != '[') return false;
  i = SkipBlanks(line, i + 1);
  const size_t start = i;
  while (i < line.size() && line[i] != ']' && !IsBlank(line[i])) ++i;
  const size_t end = i;
  i = SkipBlanks(line, i);
  if (end == start || i >= line.size() || line[i] != ']') return false;
  *name = line.substr(start, end - start);
  return true;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "xx*", "*", or three-letter codes apart by white space or commas.
bool IsLanguage(const std::string &v) {
  if (v == "*") return true;
  if (v.size() == 3 && IsLetter(v[0]) && IsLetter(v[1]) && v[2] == '*') return true;
  // Each pass takes separators and then three letters. "eng, fra" passes with 0 and then 2
  // separators; "engfra" fails because the second code has none before it. Leading separators are
  // refused, trailing ones accepted, and an empty value is no language because `first` is still
  // set.
  size_t i = 0;
  bool first = true;
  while (i < v.size()) {
    size_t separators = 0;
    while (i < v.size() && (IsWhite(v[i]) || v[i] == ',')) ++i, ++separators;
    if (i == v.size()) return !first;
    if ((first && separators > 0) || (!first && separators == 0)) return false;
    if (i + 3 > v.size() || !IsLetter(v[i]) || !IsLetter(v[i + 1]) || !IsLetter(v[i + 2])) return false;
    i += 3;
    first = false;
  }
  return !first;
}

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so bytes above 0x7f must pass
  // through unsigned char.
  for (char &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Where a part ends: at `stop` or, with `space`, at an unescaped space;
// npos when `stop` is wanted and the line ends first.
size_t PartEnd(const std::string &s, size_t i, const std::string &stop, bool space) {
  while (i < s.size()) {
    if (s[i] == '\\') {
      // A backslash takes the next byte with it, so an escaped delimiter does not end the part: in
      // "a\/b/" with stop "/", the result is 4, not 2. A backslash that ends the line is stepped
      // over alone, which keeps the index within the string.
      i += i + 1 < s.size() ? 2 : 1;
      continue;
    }
    if (space && s[i] == ' ') return i;
    if (!stop.empty() && s.compare(i, stop.size(), stop) == 0) return i;
    ++i;
  }
  return stop.empty() ? s.size() : std::string::npos;
}

// Length in bytes of the UTF-8 character at `i`. A broken or cut sequence counts as one byte, so
// the delimiter taken from it never reaches past the line.
size_t CharLength(const std::string &s, size_t i) {
  const unsigned char lead = (unsigned char)s[i];
  size_t n = 1;
  if (lead >= 0xc0 && lead < 0xe0) n = 2;
  if (lead >= 0xe0 && lead < 0xf0) n = 3;
  if (lead >= 0xf0 && lead < 0xf8) n = 4;
  for (size_t k = 1; k < n; ++k)
    if (i + k >= s.size() || ((unsigned char)s[i + k] & 0xc0) != 0x80) return 1;
  return n;
}

// Reads the parts from left to right, each starting where the last ended. For /ab+/i --> "x y" it
// stores ab+, PCRE_CASELESS and x y. The comma in the failure returns sets *why first and then
// yields false; fields stored before a failure stay in *rule.
bool ParseRule(const std::string &line, UsrtRule *rule, std::string *why) {
  size_t i = SkipBlanks(line, 0);
  if (i >= line.size()) return *why = "blank rule line", false;
  if (std::isdigit((unsigned char)line[i]) || line[i] == '\\')
    return *why = "digit or backslash as delimiter", false;
  const std::string delimiter = line.substr(i, CharLength(line, i));
  const size_t start = i + delimiter.size();
  const size_t end = PartEnd(line, start, delimiter, false);
  if (end == std::string::npos) return *why = "missing end delimiter", false;
  rule->expression = line.substr(start, end - start);
  rule->options = 0;
  // Runs to the first '-', passing over unknown letters and blanks, so options may come in any
  // order and repeat without effect.
  for (i = end + delimiter.size(); i < line.size() && line[i] != '-'; ++i) {
    if (line[i] == 'i') rule->options |= PCRE_CASELESS;
    if (line[i] == 'm') rule->options |= PCRE_MULTILINE;
    if (line[i] == 's') rule->options |= PCRE_DOTALL;
    if (line[i] == 'x') rule->options |= PCRE_EXTENDED;
  }
  // `i` may equal the line's length here, which compare accepts; it then compares an empty piece
  // and reports the missing arrow.
  if (line.compare(i, 3, "-->") != 0) return *why = "missing \"-->\"", false;
  i = SkipBlanks(line, i + 3);
  if (i >= line.size()) return *why = "missing translation", false;
  if (line[i] == '"') {
    const size_t close = PartEnd(line, i + 1, "\"", false);
    if (close == std::string::npos) return *why = "missing closing quote", false;
    rule->translation = line.substr(i + 1, close - i - 1);
  } else {
    // Without quotes, only an unescaped space ends the translation; a tab stays part of it.
    rule->translation = line.substr(i, PartEnd(line, i, "", true) - i);
  }
  return true;
}

}  // namespace

std::string UsrtRecord(const std::vector<uint8_t> &compiled, const std::string &translation) {
  std::string r;
  // The size goes low byte first into 16 bits, so the caller must keep the block within 0xffff
  // bytes; BuildUsrt checks this before calling.
  r.push_back((char)(compiled.size() & 0xff));
  r.push_back((char)((compiled.size() >> 8) & 0xff));
  r.append(2, '\0');
  r.append(compiled.begin(), compiled.end());
  r.append(translation);
  r.push_back('\0');
  while ((r.size() - 4) % 4 != 0) r.push_back('\0');
  return r;
}

std::vector<uint8_t> BuildUsrt(const UsrtRuleSet &set, std::string *error) {
  std::string records;
  for (const UsrtRule &rule : set.rules) {
    std::string why;
    const std::vector<uint8_t> code = CompilePcre(rule.expression, rule.options | PCRE_UTF8, &why);
    if (code.empty() || code.size() > 0xffff) {
      if (error != nullptr)
        *error = "expression \"" + rule.expression + "\": " + (code.empty() ? why : "too large");
      return {};
    }
    records += UsrtRecord(code, rule.translation);
  }
  RiffWriter w("RIFF", "USRT");
  w.Version("6.3.2");
  // The NUL is built as a one-character string, since appending the literal "\0" would add
  // nothing.
  if (!set.language.empty()) w.Chunk("LANG", set.language + std::string(1, '\0'));
  if (!set.type.empty()) w.Chunk("TYPE", set.type + std::string(1, '\0'));
  w.Chunk("RULE", records);
  return w.Finish();
}

bool ParseRetttText(const std::string &text, UsrtRuleSet *set, std::string *error) {
  *set = UsrtRuleSet{};
  // Lines before "[header]" are skipped. Any section other than "data" leads to kBetween, where a
  // later "[header]" is not read again. Nothing leaves kData, because a '[' there can be a rule's
  // delimiter.
  enum { kBefore, kHeader, kBetween, kData } state = kBefore;
  size_t pos = 0, number = 0;
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    ++number;
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    // The line feed counts towards the limit but a removed carriage return does not: 1,022 bytes
    // plus the line feed pass. The length is tested before the line is cut at its first NUL.
    if (line.size() + (lf != std::string::npos) > 1023) return fail("longer than 1,023 bytes");
    line = line.substr(0, line.find('\0'));
    // This holds in the data section too, so '#' cannot serve as a rule's delimiter.
    if (IsCommentLine(line) || IsBlankLine(line)) continue;
    std::string section;
    const bool isSection = state != kData && SectionName(line, &section);
    if (state == kBefore) {
      if (isSection && section == "header") state = kHeader;
    } else if (state == kHeader && !isSection) {
      size_t i = SkipBlanks(line, 0);
      size_t keyEnd = i;
      while (keyEnd < line.size() && line[keyEnd] != ' ' && line[keyEnd] != '=') ++keyEnd;
      const std::string key = Lower(line.substr(i, keyEnd - i));
      i = SkipBlanks(line, keyEnd);
      if (i >= line.size() || line[i] != '=') continue;
      i = SkipBlanks(line, i + 1);
      size_t end = line.size();
      while (end > i && IsBlank(line[end - 1])) --end;
      const std::string value = line.substr(i, end - i);
      if (value.empty()) continue;
      // An invalid language is passed over without an error, so a valid one may still follow; if
      // none does, the check after the loop fails the text.
      if (key == "language" && IsLanguage(value)) {
        if (!set->language.empty()) return fail("a second language");
        set->language = value;
      } else if (key == "type") {
        if (!set->type.empty()) return fail("a second type");
        set->type = Lower(value);
      }
    } else if (state == kHeader || state == kBetween) {
      state = section == "data" ? kData : kBetween;
    } else {
      UsrtRule rule;
      std::string why;
      if (!ParseRule(line, &rule, &why)) return fail(why);
      set->rules.push_back(rule);
    }
  }
  // Only the header and its language are required. A text without a type, a data section or rules
  // is still accepted.
  const char *missing = state == kBefore        ? "no [header] section"
                        : set->language.empty() ? "no valid language"
                                                : nullptr;
  if (missing != nullptr && error != nullptr) *error = missing;
  return missing == nullptr;
}

bool CompileRetttSource(const std::string &source, std::string *image, std::string *error) {
  UsrtRuleSet set;
  if (!ParseRetttText(source, &set, error)) return false;
  const std::vector<uint8_t> bytes = BuildUsrt(set, error);
  if (bytes.empty()) return false;
  // The image is replaced only once both passes have succeeded; on failure the caller's string
  // keeps its content.
  image->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace kxtools
