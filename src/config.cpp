// Reader of the service's configuration file: sections, keys, quoted strings
// with escapes and clamped numbers.
#include "config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simpleio.h"

namespace {

// Holds the configuration as one text in memory and searches it afresh for each setting.
// ReadConfigFile or SetText must fill the text before ApplyConfig copies the settings into a
// ServiceConfig. Both typed readers find their value through FindConfigValue, which moves from
// line to line with SkipLine, and then parse it in place. A setting that is absent takes its
// default, and a number outside its range is moved to the nearer limit.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Changes only A to Z, whatever the locale; bytes above 127 stay as they are and so must match
// exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The -1 also covers the NUL that At() gives past the end, so digit scans stop there by
// themselves.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDecDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Replaces the text only after a successful read; each failure returns null and leaves the old
// text in place. Bytes beyond kConfigTextMax are not read. The pointer returned refers to this
// object's own text, so the next load changes what it shows.
const std::string *ConfigText::ReadConfigFile(const std::string &name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    std::printf("Failed to stat ConfigFile %s: error %s\n", name.c_str(), std::strerror(errno));
    return nullptr;
  }
  std::FILE *file = openRegularFile(name);
  if (file == nullptr) {
    std::printf("Failed to open ConfigFile %s: error %s\n", name.c_str(), std::strerror(errno));
    return nullptr;
  }
  std::string text(kConfigTextMax, '\0');
  size_t got = std::fread(text.data(), 1, kConfigTextMax, file);
  bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may set errno itself and hide the cause of the read error.
  int readErrno = errno;
  std::fclose(file);
  if (failed) {
    std::printf("Failed to open ConfigFile %s: error %s\n", name.c_str(), std::strerror(readErrno));
    return nullptr;
  }
  SetText(std::string_view(text.data(), got));
  return &text_;
}

// Applies the size limit here too, so text handed in directly obeys the same bound as a file.
// Without a NUL, find gives npos and the whole text is kept.
void ConfigText::SetText(std::string_view bytes) {
  bytes = bytes.substr(0, kConfigTextMax);
  // The text is a C string: whatever follows a NUL byte is not part of it.
  text_.assign(bytes.substr(0, bytes.find('\0')));
}

bool ConfigText::StartsWithNoCase(size_t position, std::string_view what) const {
  // The position is compared first because the subtraction is unsigned and would wrap for a
  // position past the end.
  if (position > text_.size() || text_.size() - position < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (LowerAscii(text_[position + i]) != LowerAscii(what[i])) return false;
  return true;
}

size_t ConfigText::FirstLine() const {
  size_t p = 0;
  while (p < text_.size() && IsLineEnd(text_[p])) ++p;
  if (p < text_.size() && text_[p] == '#') return SkipLine(p);
  return p;
}

// Returns the start of the next line that is neither empty nor a comment, or the text size when
// there is none. In "a=1\n\n#x\nb=2", starting at 0, it passes both line ends to 5, finds '#',
// goes round once more and returns 8.
size_t ConfigText::SkipLine(size_t position) const {
  size_t p = position;
  for (;;) {
    while (p < text_.size() && !IsLineEnd(text_[p])) ++p;
    while (p < text_.size() && IsLineEnd(text_[p])) ++p;
    if (p >= text_.size() || text_[p] != '#') return p;
  }
}

// Gives the position just after the '=' of the first matching key, or nothing. Names match without
// regard to case but must begin their line, with no blank before the '='. Only the first section
// with the given name is searched.
std::optional<size_t> ConfigText::FindConfigValue(std::string_view section, std::string_view key) const {
  std::string header;
  header.reserve(section.size() + 2);
  header.append("[").append(section).append("]");
  size_t p = FirstLine();
  while (p < text_.size() && !StartsWithNoCase(p, header)) p = SkipLine(p);
  if (p >= text_.size()) return std::nullopt;
  std::string setting(key);
  // With the '=' included, VOICE does not match a line that sets VOICE_OPERATING_POINT.
  setting.push_back('=');
  // A line that begins with '[' opens another section and ends the search.
  for (p = SkipLine(p); p < text_.size() && text_[p] != '['; p = SkipLine(p))
    if (StartsWithNoCase(p, setting)) return p + setting.size();
  return std::nullopt;
}

// Returns the length of a properly closed value, otherwise -1. The default is used only when the
// key is absent or its value does not start with a quote; an unclosed or overlong value still
// leaves the part read so far in the destination.
int ConfigText::ReadConfigString(std::string_view section, std::string_view key, std::string &destination,
                                 size_t maxLength, std::string_view defaultValue) const {
  std::optional<size_t> value = FindConfigValue(section, key);
  if (!value || At(*value) != '"') {
    destination.assign(defaultValue);
    return -1;
  }
  // At() answers NUL past the end, so every look-ahead below stays inside.
  auto endsValue = [](char c) { return c == '\0' || IsLineEnd(c); };
  std::string out;
  size_t p = *value + 1;
  bool closed = false;
  while (out.size() < maxLength) {
    char c = At(p);
    if (endsValue(c)) break;
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\') {
      char next = At(p + 1);
      if (endsValue(next)) break;
      // The character after a backslash is taken literally, so \" gives a quote and \n gives the
      // letter n, not a line feed.
      out.push_back(next);
      p += 2;
      continue;
    }
    if (c == '<') {
      // The byte forms: <hh> hexadecimal, <ddd> decimal, <ETB>, <SUB>.
      int byte = -1;
      size_t formLength = 0;
      int h1 = HexDigit(At(p + 1)), h2 = HexDigit(At(p + 2));
      // The closing '>' tells the forms apart: <41> is 4 * 16 + 1 = 65, the letter A, while <123>
      // has a third digit there and falls to the decimal test.
      if (h1 >= 0 && h2 >= 0 && At(p + 3) == '>') {
        byte = h1 * 16 + h2;
        formLength = 4;
      } else if (IsDecDigit(At(p + 1)) && IsDecDigit(At(p + 2)) && IsDecDigit(At(p + 3)) && At(p + 4) == '>') {
        // Three digits can exceed a byte and wrap: <300> becomes 44, and <256> becomes 0 and is
        // treated as a zero form below.
        byte = ((At(p + 1) - '0') * 100 + (At(p + 2) - '0') * 10 + (At(p + 3) - '0')) % 256;
        formLength = 5;
      } else if (text_.compare(p, 5, "<ETB>") == 0) {
        byte = 0x17;
        formLength = 5;
      } else if (text_.compare(p, 5, "<SUB>") == 0) {
        byte = 0x1A;
        formLength = 5;
      }
      // Not a known form: the '<' stands for itself and the characters after it are read in the
      // usual way.
      if (byte < 0) {
        out.push_back('<');
        p += 1;
        continue;
      }
      p += formLength;
      if (byte != 0) {
        out.push_back(static_cast<char>(byte));
        continue;
      }
      // A form of value 0 yields nothing; the next character stands in its
      // place as an ordinary one (even a quote or a backslash).
      char next = At(p);
      if (endsValue(next)) break;
      out.push_back(next);
      p += 1;
      continue;
    }
    out.push_back(c);
    p += 1;
  }
  // A value of exactly maxLength characters leaves the loop before its closing quote is seen. With
  // a limit of 3, "abc" returns 3, while "abcd" stores abc and returns -1.
  if (!closed && out.size() == maxLength && At(p) == '"') closed = true;
  destination = std::move(out);
  return closed ? static_cast<int>(destination.size()) : -1;
}

// The default is returned unclamped, and only when the key is absent. A value without digits
// counts as 0 and is then clamped, so SPEECHRATE=fast gives 5.
long long ConfigText::ReadConfigInteger(std::string_view section, std::string_view key, long long minimum,
                                        long long maximum, long long defaultValue) const {
  std::optional<size_t> value = FindConfigValue(section, key);
  if (!value) return defaultValue;
  size_t p = *value;
  // Blanks before the number are skipped, but never the end of the line.
  while (At(p) == ' ' || At(p) == '\t' || At(p) == '\v' || At(p) == '\f') ++p;
  bool negative = false;
  if (At(p) == '+' || At(p) == '-') {
    negative = At(p) == '-';
    ++p;
  }
  int base = 10;
  // The prefix counts only when a hex digit follows; a bare 0x is read as octal and stops at the x
  // with value 0.
  if (At(p) == '0' && (At(p + 1) == 'x' || At(p + 1) == 'X') && HexDigit(At(p + 2)) >= 0) {
    base = 16;
    p += 2;
  } else if (At(p) == '0') {
    // A leading zero means octal, as in C: 010 is 8, and 08 stops at the 8 and gives 0.
    base = 8;
  }
  // Saturates far beyond every range a caller clamps to.
  constexpr long long kCap = 1LL << 62;
  long long number = 0;
  for (;; ++p) {
    int digit = HexDigit(At(p));
    if (digit < 0 || digit >= base) break;
    // Tested before multiplying, so the product cannot overflow; once at kCap, further digits keep
    // it there.
    number = number > (kCap - digit) / base ? kCap : number * base + digit;
  }
  if (negative) number = -number;
  if (number < minimum) return minimum;
  if (number > maximum) return maximum;
  return number;
}

// The result of the load is not needed: after a failure the text is unchanged, and an empty one
// yields the defaults throughout.
void ReadConfig(ConfigText &text, ServiceConfig &config, const std::string &fileName) {
  text.ReadConfigFile(fileName);
  ApplyConfig(text, config);
}

// Fields set here never keep their previous value: what the text lacks comes from a fresh
// ServiceConfig, not from the config passed in.
void ApplyConfig(const ConfigText &text, ServiceConfig &config) {
  const ServiceConfig defaults;
  constexpr std::string_view kParams = "KX_PARAMID";
  auto str = [&](std::string_view key, std::string &field, const std::string &def) {
    text.ReadConfigString(kParams, key, field, kConfigStringMax, def);
  };
  auto num = [&](std::string_view section, std::string_view key, long long lo, long long hi, long long def) {
    return text.ReadConfigInteger(section, key, lo, hi, def);
  };
  str("LANGUAGE", config.defLang, defaults.defLang);
  str("VOICE", config.defVoice, defaults.defVoice);
  str("VOICE_OPERATING_POINT", config.vop, defaults.vop);
  str("EXTRAESCLANG", config.langExtra, defaults.langExtra);
  str("EXTRAESCTN", config.escExtra, defaults.escExtra);
  str("LIDLANGUAGES", config.lidLang, defaults.lidLang);
  // The casts lose nothing because num has already clamped the value to limits the field can hold,
  // such as 200 in eight bits or 400 in sixteen.
  config.charType = static_cast<uint8_t>(num(kParams, "TYPE_OF_CHAR", 1, 2, defaults.charType));
  config.volume = static_cast<uint8_t>(num(kParams, "VOLUME", 0, 100, defaults.volume));
  config.speechrate = static_cast<uint16_t>(num(kParams, "SPEECHRATE", 5, 400, defaults.speechrate));
  config.pitch = static_cast<uint8_t>(num(kParams, "PITCH", 50, 200, defaults.pitch));
  config.waitfactor = static_cast<uint8_t>(num(kParams, "WAITFACTOR", 0, 9, defaults.waitfactor));
  config.readmode = static_cast<uint8_t>(num(kParams, "READMODE", 1, 4, defaults.readmode));
  config.textmode = static_cast<uint8_t>(num(kParams, "TEXTMODE", 1, 2, defaults.textmode));
  config.inputLen = static_cast<int>(num(kParams, "MAX_INPUT_LENGTH", 25, 2500, defaults.inputLen));
  config.lidscope = static_cast<uint8_t>(num(kParams, "LIDSCOPE", 0, 2, defaults.lidscope));
  config.lidvoiceswitch = static_cast<uint8_t>(num(kParams, "LIDVOICESWITCH", 0, 1, defaults.lidvoiceswitch));
  config.lidmode = static_cast<uint8_t>(num(kParams, "LIDMODE", 0, 1, defaults.lidmode));
  config.markermode = static_cast<uint8_t>(num(kParams, "MARKER_MODE", 0, 1, defaults.markermode));
  config.initmode = static_cast<uint8_t>(num(kParams, "INITMODE", 3, 12, defaults.initmode));
  config.debug = static_cast<int>(num("Debug", "debug", 0, 1, defaults.debug));
  config.pcm_buf_size = static_cast<int>(num("Buffer", "PCM_BUF_SIZE", 1, 50000, defaults.pcm_buf_size));
  config.pcm_buf_size2 = static_cast<int>(num("Buffer", "PCM_BUF_SIZE2", 1, 50000, defaults.pcm_buf_size2));
  // The upper limit is 2^30, which fits even where unsigned long has 32 bits.
  config.buffer_size =
      static_cast<unsigned long>(num("Buffer", "PCM_UFRAMES_BUFFERSIZE", 1, 1073741824, defaults.buffer_size));
  config.period_size =
      static_cast<unsigned long>(num("Buffer", "PCM_UFRAMES_PERIODSIZE", 1, 2, defaults.period_size));
}
