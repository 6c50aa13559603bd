// Settings of the service program read from its key/value configuration
// file, and the reader of that INI-style text.
#ifndef KX_SERVICE_CONFIG_H
#define KX_SERVICE_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *kConfigFileName = "./TTSTamrek.jwcfg";
// The reader holds at most this many bytes of the file.
inline constexpr size_t kConfigTextMax = 65536;
// String settings hold at most this many characters.
inline constexpr size_t kConfigStringMax = 20;

// Every setting of the file, holding its default until a read replaces it.
// TYPE_OF_CHAR 1: the engine takes UTF-16 (host order). Requests carry
// UTF-8 whatever the setting; the service converts.
inline constexpr uint8_t kCharTypeUtf16 = 1;

struct ServiceConfig {
  // Section "KX_PARAMID": the engine parameters.
  std::string defLang = "GED";
  std::string defVoice = "Velna-Ml";
  std::string vop = "tessel-pro";
  std::string langExtra = "ENG";
  std::string escExtra;
  std::string lidLang;
  uint8_t charType = 2;  // the engine's input: kCharTypeUtf16 or 2 (UTF-8)
  uint8_t volume = 80;
  uint16_t speechrate = 100;
  uint8_t pitch = 100;
  uint8_t waitfactor = 0;
  uint8_t readmode = 1;
  uint8_t textmode = 1;
  int inputLen = 2500;
  uint8_t lidscope = 0;
  uint8_t lidvoiceswitch = 0;
  uint8_t lidmode = 0;
  uint8_t markermode = 0;
  uint8_t initmode = 12;
  // Section "Debug".
  int debug = 0;
  // Section "Buffer": PCM buffer sizes in bytes and ALSA sizes in frames.
  int pcm_buf_size = 31290;
  int pcm_buf_size2 = 4096;
  unsigned long buffer_size = 32768;
  unsigned long period_size = 1;
};

// The loaded configuration text: the first kConfigTextMax bytes of the file,
// cut at the first NUL byte. A failed load keeps the text of the last
// successful one, so a re-read after the file vanished reads that again.
//
// Text layout: lines are separated by runs of CR and LF; "#" at the start of
// a line makes a comment; "[name]" at the start of a line opens a section
// (only the first section of a name counts) that lasts until the next line
// starting with "["; "key=value" at the start of a line sets a key (the first
// line of a key wins). Names and keys ignore letter case; nothing is trimmed.
class ConfigText {
 public:
  // Loads `name`; returns the text, or null (with a message) when the file
  // cannot be examined, opened or read.
  const std::string *ReadConfigFile(const std::string &name);

  // Offset of the value (just after the "=") of `key` in `section`.
  std::optional<size_t> FindConfigValue(std::string_view section, std::string_view key) const;

  // Reads a double-quoted string value into `destination`, at most
  // `maxLength` characters. Returns the count read up to the closing quote,
  // or -1 when the value was not closed (what was read is kept) or the key
  // is missing or unquoted (`destination` takes `defaultValue`).
  int ReadConfigString(std::string_view section, std::string_view key, std::string &destination,
                       size_t maxLength, std::string_view defaultValue) const;

  // The number of a key, clamped to [minimum, maximum]; `defaultValue` when
  // the key is missing.
  long long ReadConfigInteger(std::string_view section, std::string_view key, long long minimum,
                              long long maximum, long long defaultValue) const;

  // Start of the next line after the one holding `position` that is not a
  // comment; the text's length when there is none.
  size_t SkipLine(size_t position) const;

  // Takes `bytes` as the loaded text, cut as a file read cuts it.
  void SetText(std::string_view bytes);

  const std::string &Text() const { return text_; }

 private:
  size_t FirstLine() const;
  bool StartsWithNoCase(size_t position, std::string_view what) const;
  char At(size_t position) const { return position < text_.size() ? text_[position] : '\0'; }

  std::string text_;
};

// Reads `fileName` (through `text`, which keeps the last good text) and sets
// every setting of `config` to its read value or its default.
void ReadConfig(ConfigText &text, ServiceConfig &config, const std::string &fileName = kConfigFileName);

// Sets every setting of `config` from the loaded `text`.
void ApplyConfig(const ConfigText &text, ServiceConfig &config);

#endif
