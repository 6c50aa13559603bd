// Reading the service's configuration file: sections and keys, quoted
// strings with escapes, numbers with clamps, and files that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "config.h"
#include "test_datastream.h"

namespace {

// Writes small configuration files into temporary folders, reads them through ReadConfig or
// ConfigText and checks the resulting settings, return values and messages. Most cases sit in one
// table: ReadText writes the bytes, reads them with a fresh text and configuration, and hands the
// result to the case's check function. The later tests keep one ConfigText over several reads,
// because it holds on to the last text it could read. In those tests the order of writing, reading
// and removing the file is what is being tested.
std::string WriteFile(const kxtest::TempDir &dir, const std::string &name, const std::string &bytes) {
  std::string path = dir.Path() + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anyone reads the path. Binary mode keeps the bytes as given, and opening truncates an older
  // file of the same name, which the re-read test relies on.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Reads `bytes` as the configuration file, starting from the defaults.
ServiceConfig ReadText(const std::string &bytes, std::string *output = nullptr) {
  // Folder, text and configuration are new in each call, so no case can see the text or settings
  // of the one before.
  kxtest::TempDir dir;
  std::string path = WriteFile(dir, "TTSTamrek.jwcfg", bytes);
  ConfigText text;
  ServiceConfig config;
  testing::internal::CaptureStdout();
  ReadConfig(text, config, path);
  std::string printed = testing::internal::GetCapturedStdout();
  if (output != nullptr) *output = printed;
  return config;
}

// One row of the table: the name labels a failure, the file holds the raw bytes to write, and the
// check receives the configuration read from them.
struct FileCase {
  const char *name;
  std::string file;
  std::function<void(const ServiceConfig &)> check;
};

const ServiceConfig kDefaults;

// The values are spelled out instead of being compared with a default-made ServiceConfig, so a
// changed default fails here. It serves files that set nothing as well as files that cannot be
// read.
void ExpectDefaults(const ServiceConfig &c) {
  EXPECT_EQ(c.defLang, "GED");
  EXPECT_EQ(c.defVoice, "Velna-Ml");
  EXPECT_EQ(c.vop, "tessel-pro");
  EXPECT_EQ(c.langExtra, "ENG");
  EXPECT_EQ(c.escExtra, "");
  EXPECT_EQ(c.lidLang, "");
  EXPECT_EQ(c.charType, 2);
  EXPECT_EQ(c.volume, 80);
  EXPECT_EQ(c.speechrate, 100);
  EXPECT_EQ(c.pitch, 100);
  EXPECT_EQ(c.waitfactor, 0);
  EXPECT_EQ(c.readmode, 1);
  EXPECT_EQ(c.textmode, 1);
  EXPECT_EQ(c.inputLen, 2500);
  EXPECT_EQ(c.lidscope, 0);
  EXPECT_EQ(c.lidvoiceswitch, 0);
  EXPECT_EQ(c.lidmode, 0);
  EXPECT_EQ(c.markermode, 0);
  EXPECT_EQ(c.initmode, 12);
  EXPECT_EQ(c.debug, 0);
  EXPECT_EQ(c.pcm_buf_size, 31290);
  EXPECT_EQ(c.pcm_buf_size2, 4096);
  EXPECT_EQ(c.buffer_size, 32768u);
  EXPECT_EQ(c.period_size, 1u);
}

// Every row starts from the defaults, so a check that expects a default proves the line in the
// file was passed over, not that an earlier row left the value behind.
TEST(ConfigFile, TableOfFiles) {
  const FileCase cases[] = {
      {"empty file keeps every default", "", ExpectDefaults},
      {"other sections only", "[Other]\nVOLUME=3\nLANGUAGE=\"XYZ\"\n", ExpectDefaults},
      {"every key read",
       "[KX_PARAMID]\nLANGUAGE=\"ENU\"\nVOICE=\"Bob\"\nVOICE_OPERATING_POINT=\"lite\"\nEXTRAESCLANG=\"FRF\"\n"
       "EXTRAESCTN=\"tn\"\nLIDLANGUAGES=\"ENU,FRF\"\nTYPE_OF_CHAR=1\nVOLUME=55\nSPEECHRATE=300\nPITCH=150\n"
       "WAITFACTOR=4\nREADMODE=3\nTEXTMODE=2\nMAX_INPUT_LENGTH=1000\nLIDSCOPE=2\nLIDVOICESWITCH=1\nLIDMODE=1\n"
       "MARKER_MODE=1\nINITMODE=3\n[Debug]\ndebug=1\n[Buffer]\nPCM_BUF_SIZE=20000\nPCM_BUF_SIZE2=1000\n"
       "PCM_UFRAMES_BUFFERSIZE=4096\nPCM_UFRAMES_PERIODSIZE=2\n",
       [](const ServiceConfig &c) {
         EXPECT_EQ(c.defLang, "ENU");
         EXPECT_EQ(c.defVoice, "Bob");
         EXPECT_EQ(c.vop, "lite");
         EXPECT_EQ(c.langExtra, "FRF");
         EXPECT_EQ(c.escExtra, "tn");
         EXPECT_EQ(c.lidLang, "ENU,FRF");
         EXPECT_EQ(c.charType, 1);
         EXPECT_EQ(c.volume, 55);
         EXPECT_EQ(c.speechrate, 300);  // held at full width
         EXPECT_EQ(c.pitch, 150);
         EXPECT_EQ(c.waitfactor, 4);
         EXPECT_EQ(c.readmode, 3);
         EXPECT_EQ(c.textmode, 2);
         EXPECT_EQ(c.inputLen, 1000);
         EXPECT_EQ(c.lidscope, 2);
         EXPECT_EQ(c.lidvoiceswitch, 1);
         EXPECT_EQ(c.lidmode, 1);
         EXPECT_EQ(c.markermode, 1);
         EXPECT_EQ(c.initmode, 3);
         EXPECT_EQ(c.debug, 1);
         EXPECT_EQ(c.pcm_buf_size, 20000);
         EXPECT_EQ(c.pcm_buf_size2, 1000);
         EXPECT_EQ(c.buffer_size, 4096u);
         EXPECT_EQ(c.period_size, 2u);
       }},
      {"clamps at both ends",
       "[KX_PARAMID]\nSPEECHRATE=2\nVOLUME=-5\nPITCH=999\nINITMODE=0x20\nMAX_INPUT_LENGTH=3\n"
       "[Buffer]\nPCM_UFRAMES_PERIODSIZE=64\nPCM_BUF_SIZE=0\nPCM_UFRAMES_BUFFERSIZE=99999999999999999999999\n",
       [](const ServiceConfig &c) {
         // Values outside a range move to its nearest end and do not fall back to the default: 2
         // becomes 5 here, whereas the default would be 100.
         EXPECT_EQ(c.speechrate, 5);
         EXPECT_EQ(c.volume, 0);
         EXPECT_EQ(c.pitch, 200);
         // 0x20 is 32, cut to the upper limit 12.
         EXPECT_EQ(c.initmode, 12);
         EXPECT_EQ(c.inputLen, 25);
         EXPECT_EQ(c.period_size, 2u);
         EXPECT_EQ(c.pcm_buf_size, 1);
         // The digits do not fit in 64 bits; the result must stop at the upper limit, 2 to the
         // power 30, and not wrap round to some small number.
         EXPECT_EQ(c.buffer_size, 1073741824u);
       }},
      {"number forms",
       "[KX_PARAMID]\nVOLUME=0x3c\nPITCH=0310\nSPEECHRATE=  +250 words\nMAX_INPUT_LENGTH=-0x10\nWAITFACTOR=08\n"
       "READMODE=abc\nLIDSCOPE=0x\nTEXTMODE=\t2\n",
       [](const ServiceConfig &c) {
         // 3 * 16 + 12 = 60, inside the range, so no clamp hides the conversion.
         EXPECT_EQ(c.volume, 60);        // hexadecimal
         EXPECT_EQ(c.pitch, 200);        // octal 310
         EXPECT_EQ(c.speechrate, 250);   // blanks and sign, text after ignored
         EXPECT_EQ(c.inputLen, 25);      // -16 clamped
         EXPECT_EQ(c.waitfactor, 0);     // octal stops at the 8
         EXPECT_EQ(c.readmode, 1);       // no digits reads 0, clamped to 1
         EXPECT_EQ(c.lidscope, 0);       // "0x" without a hex digit is 0
         EXPECT_EQ(c.textmode, 2);
       }},
      {"a number is never taken from the next line", "[KX_PARAMID]\nVOLUME=\n42\nPITCH= \r\n150\n",
       [](const ServiceConfig &c) {
         // An empty value reads as 0. Number parsing such as strtol skips line breaks as white
         // space and would fetch the 42 from the next line, so the search for digits has to stop
         // at the line's end.
         EXPECT_EQ(c.volume, 0);
         // Blank and carriage return hold no digits, so this is 0 raised to the lower limit 50,
         // not the 150 below.
         EXPECT_EQ(c.pitch, 50);
       }},
      {"sections and keys in any letter case", "[kx_paramid]\nlanguage=\"ENU\"\nVoLuMe=33\n[BUFFER]\npcm_buf_size=777\n",
       [](const ServiceConfig &c) {
         EXPECT_EQ(c.defLang, "ENU");
         EXPECT_EQ(c.volume, 33);
         EXPECT_EQ(c.pcm_buf_size, 777);
       }},
      {"nothing trimmed, unquoted strings keep the default",
       "[KX_PARAMID]\n VOLUME=10\nPITCH =60\nLANGUAGE=ENU\nVOICE= \"Bob\"\nSPEECHRATE=200\n",
       [](const ServiceConfig &c) {
         // The blank before VOLUME and the one after PITCH count as part of the key, so neither
         // line matches.
         EXPECT_EQ(c.volume, 80);
         EXPECT_EQ(c.pitch, 100);
         EXPECT_EQ(c.defLang, "GED");
         // A string must open with its quote directly after the equals sign; the blank before
         // "Bob" makes it unquoted. Numbers are more lenient and do skip blanks there.
         EXPECT_EQ(c.defVoice, "Velna-Ml");
         EXPECT_EQ(c.speechrate, 200);
       }},
      {"header line ends at the bracket", "[KX_PARAMID] trailing words\nVOLUME=12\n",
       [](const ServiceConfig &c) { EXPECT_EQ(c.volume, 12); }},
      {"a longer section name is another section", "[KX_PARAMIDX]\nVOLUME=12\n[KX_PARAMID\nVOLUME=13\n",
       [](const ServiceConfig &c) { EXPECT_EQ(c.volume, 80); }},
      {"only the first section of a name, first key wins",
       "[KX_PARAMID]\nVOLUME=11\nVOLUME=12\n[KX_PARAMID]\nVOLUME=13\nPITCH=60\n",
       [](const ServiceConfig &c) {
         // The first VOLUME line in the section is taken and 12 is ignored.
         EXPECT_EQ(c.volume, 11);
         // PITCH stands only in the second section of that name, which is not searched, so the
         // default remains.
         EXPECT_EQ(c.pitch, 100);
       }},
      {"a section ends at the next bracket line; text before any section counts for none",
       "VOLUME=5\n[KX_PARAMID]\nPITCH=60\n[Buffer]\nVOLUME=7\n",
       [](const ServiceConfig &c) {
         EXPECT_EQ(c.pitch, 60);
         // Neither the 5 before the first header nor the 7 under [Buffer] belongs to the section
         // searched for VOLUME.
         EXPECT_EQ(c.volume, 80);
       }},
      {"comments, CR LF runs and blank lines", "# a comment\r\n\r\n[KX_PARAMID]\r\n#VOLUME=1\r\n\n\nVOLUME=9\r\n#[Buffer]\r\nPITCH=70",
       [](const ServiceConfig &c) {
         // The line "#VOLUME=1" is skipped as a whole, otherwise the first key would win with 1.
         EXPECT_EQ(c.volume, 9);
         EXPECT_EQ(c.pitch, 70);  // a commented header does not end the section
       }},
      {"escapes in strings",
       "[KX_PARAMID]\nVOICE=\"A<41>\\\"B\"\nLANGUAGE=\"x<000>y\"\nVOICE_OPERATING_POINT=\"<41x<4\"\n"
       "EXTRAESCLANG=\"<ETB><SUB><etb><255><256>\"\nEXTRAESCTN=\"<00>\\\\z\"\nLIDLANGUAGES=\"\\<41>\"\n",
       [](const ServiceConfig &c) {
         // Two digits in angle brackets are hexadecimal, so <41> is the letter A; the backslash
         // keeps the next quote from closing the string.
         EXPECT_EQ(c.defVoice, "AA\"B");
         // A zero byte adds nothing to the string and does not end it either: the y after it is
         // still read.
         EXPECT_EQ(c.defLang, "xy");
         // Without a closing bracket right after the digits there is no code, and the characters
         // stay as written.
         EXPECT_EQ(c.vop, "<41x<4");
         // Three digits are decimal, so <255> gives the byte 0xff. Control names count only in
         // capitals, which is why <etb> stays as text.
         EXPECT_EQ(c.langExtra, "\x17\x1a<etb>\xff\"");  // 256 is byte 0: nothing, then the quote as a character
         EXPECT_EQ(c.escExtra, "\\z");  // the backslash after a zero form is an ordinary one
         // The backslash makes the opening bracket an ordinary character, so <41> is not decoded.
         EXPECT_EQ(c.lidLang, "<41>");
       }},
      {"string lengths and unclosed values",
       "[KX_PARAMID]\nVOICE=\"abcdefghijklmnopqrstuvwxy\"\nLANGUAGE=\"open\r\nVOICE_OPERATING_POINT=\"\"\n"
       "EXTRAESCLANG=\"ab\\\nLIDLANGUAGES=\"ab<00>",
       [](const ServiceConfig &c) {
         // The file holds 25 letters, a to y; the first 20, up to t, are kept.
         EXPECT_EQ(c.defVoice, "abcdefghijklmnopqrst");
         // An unclosed string ends at the line break, and the carriage return is not part of it.
         EXPECT_EQ(c.defLang, "open");
         EXPECT_EQ(c.vop, "");
         // A backslash at the end of a line adds nothing and does not pull the next line into the
         // string.
         EXPECT_EQ(c.langExtra, "ab");
         EXPECT_EQ(c.lidLang, "ab");
       }},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ReadText(c.file));
  }
}

// ReadConfigString returns the length only for a string closed within the limit, else -1. A result
// of -1 does not mean the output is useless: it holds the part read so far, or the default when
// there was no quoted value at all.
TEST(ConfigFile, StringResults) {
  kxtest::TempDir dir;
  std::string path = WriteFile(dir, "c.cfg",
                               "[S]\nclosed=\"abc\"\nfull=\"abcdefghijklmnopqrst\"\nlong=\"abcdefghijklmnopqrstu\"\n"
                               "open=\"abc\nbare=abc\nend=\"<41>");
  ConfigText text;
  ASSERT_NE(text.ReadConfigFile(path), nullptr);
  std::string s;
  EXPECT_EQ(text.ReadConfigString("S", "closed", s, 20, "d"), 3);
  EXPECT_EQ(s, "abc");
  // Exactly 20 characters still count as complete, because the closing quote follows the last one;
  // with 21 the result is -1 and the first 20 remain.
  EXPECT_EQ(text.ReadConfigString("S", "full", s, 20, "d"), 20);
  EXPECT_EQ(text.ReadConfigString("S", "long", s, 20, "d"), -1);
  EXPECT_EQ(s, "abcdefghijklmnopqrst");
  EXPECT_EQ(text.ReadConfigString("S", "open", s, 20, "d"), -1);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(text.ReadConfigString("S", "bare", s, 20, "d"), -1);
  EXPECT_EQ(s, "d");
  EXPECT_EQ(text.ReadConfigString("S", "missing", s, 20, "d"), -1);
  EXPECT_EQ(s, "d");
  EXPECT_EQ(text.ReadConfigString("S", "end", s, 20, "d"), -1);
  EXPECT_EQ(s, "A");
  EXPECT_EQ(text.ReadConfigString("S", "closed", s, 2, "d"), -1);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(text.ReadConfigInteger("S", "missing", 0, 10, 7), 7);
  // The position returned is that of the first character after the equals sign, here the opening
  // quote, and names match in any letter case.
  EXPECT_EQ(text.FindConfigValue("s", "CLOSED"), text.Text().find("\"abc\""));
}

// From any position in a line, SkipLine goes to the start of the next line that is neither empty
// nor a comment. When none follows, as after "four", it returns the text's size, and from there it
// stays put, so a loop over lines can end.
TEST(ConfigFile, SkipLinePassesCommentsAndLineBreaks) {
  kxtest::TempDir dir;
  ConfigText text;
  ASSERT_NE(text.ReadConfigFile(WriteFile(dir, "c.cfg", "one\r\n#two\n#three\n\nfour\n#five")), nullptr);
  EXPECT_EQ(text.SkipLine(0), text.Text().find("four"));
  EXPECT_EQ(text.SkipLine(2), text.Text().find("four"));
  EXPECT_EQ(text.SkipLine(text.Text().find("four")), text.Text().size());
  EXPECT_EQ(text.SkipLine(text.Text().size()), text.Text().size());
}

TEST(ConfigFile, MissingFileKeepsDefaults) {
  kxtest::TempDir dir;
  ConfigText text;
  ServiceConfig config;
  // A value other than the default, to show that ReadConfig resets the settings even when the file
  // is missing.
  config.volume = 3;
  testing::internal::CaptureStdout();
  ReadConfig(text, config, dir.Path() + "/none.cfg");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Failed to stat ConfigFile " + dir.Path() + "/none.cfg: error No such file or directory\n");
  ExpectDefaults(config);
}

// A folder passes the stat step and fails only at opening, hence the other message. Only the start
// of the output is compared, leaving the system's reason open.
TEST(ConfigFile, FolderCannotBeOpened) {
  kxtest::TempDir dir;
  ConfigText text;
  ServiceConfig config;
  testing::internal::CaptureStdout();
  ReadConfig(text, config, dir.Path());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Failed to open ConfigFile " + dir.Path() + ": error ", 0), 0u) << out;
  ExpectDefaults(config);
  // A FIFO without a writer is refused at once, not waited on.
  const std::string fifo = dir.Path() + "/fifo.cfg";
  // A plain open for reading waits on a FIFO until a writer comes, so if the refusal were lost
  // this test would hang and not merely fail.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  ReadConfig(text, config, fifo);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Failed to open ConfigFile " + fifo + ": error Invalid argument\n");
  ExpectDefaults(config);
}

TEST(ConfigFile, RereadReplacesEverySettingAndKeepsLastGoodText) {
  kxtest::TempDir dir;
  std::string path = WriteFile(dir, "c.cfg", "[KX_PARAMID]\nLANGUAGE=\"ENU\"\nVOLUME=20\n");
  ConfigText text;
  ServiceConfig config;
  testing::internal::CaptureStdout();
  ReadConfig(text, config, path);
  // Requests changed language and voice meanwhile.
  config.defLang = "FRF";
  config.defVoice = "Other";
  config.pitch = 180;
  // The new file has no LANGUAGE line; the language must go back to the default GED, neither
  // keeping the changed FRF nor the ENU of the first read.
  WriteFile(dir, "c.cfg", "[KX_PARAMID]\nVOLUME=30\n");
  ReadConfig(text, config, path);
  EXPECT_EQ(config.defLang, "GED");
  EXPECT_EQ(config.defVoice, "Velna-Ml");
  EXPECT_EQ(config.pitch, 100);
  EXPECT_EQ(config.volume, 30);
  // The file vanishes: the text of the last good read is read again.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  // Neither 1 nor the default 80 may survive the next read: only the kept text can yield 30.
  config.volume = 1;
  ReadConfig(text, config, path);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to stat ConfigFile"), std::string::npos);
  EXPECT_EQ(config.volume, 30);
}

TEST(ConfigFile, OnlyTheFirst64KiBAreRead) {
  std::string head = "[KX_PARAMID]\nVOLUME=44\n#";
  // The comment line fills the text up to two bytes before the limit. The line break and the P of
  // PITCH take those two, and the remaining 8 bytes of the file are cut off.
  std::string file = head + std::string(kConfigTextMax - head.size() - 2, 'x') + "\nPITCH=60\n";
  ASSERT_GT(file.size(), kConfigTextMax);
  ServiceConfig c = ReadText(file);
  EXPECT_EQ(c.volume, 44);
  EXPECT_EQ(c.pitch, 100);
  // The key that begins exactly at the limit is cut to "P".
  kxtest::TempDir dir;
  ConfigText text;
  ASSERT_NE(text.ReadConfigFile(WriteFile(dir, "c.cfg", file)), nullptr);
  EXPECT_EQ(text.Text().size(), kConfigTextMax);
  EXPECT_EQ(text.Text().back(), 'P');
}

TEST(ConfigFile, TextEndsAtANulByte) {
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length; converted from a plain literal, the string would
  // stop at the NUL and the PITCH line would not reach the file.
  ServiceConfig c = ReadText("[KX_PARAMID]\nVOLUME=44\n\0PITCH=60\n"s);
  EXPECT_EQ(c.volume, 44);
  EXPECT_EQ(c.pitch, 100);
}

}  // namespace
