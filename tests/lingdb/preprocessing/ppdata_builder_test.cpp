// The preprocessing data builder: sources to forms, the ESCD statements,
// refused sources with the line that is wrong, and the demo's source.
#include "tools/ppdata_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/brkd_builder.h"
#include "tools/eosd_builder.h"
#include "tools/escd_builder.h"

using kxtools::EscdBuilder;

namespace {

// A raw string, so the backslashes of the patterns reach the builder as a source file would hold
// them. It covers number forms too: a hexadecimal value, and "-" for a field left out.
const char kSource[] = R"(# two escapes and everything else the chunk knows
form PPTE
version 5.0.1

chunk ESCD
  name pause 8 200
  name mrk 29 -
  name speed 18 0x64 2
  range 8 0 10000
  validation 20 0 [swc]
  pattern esc 1 \x1b(?:\\|/)
  pattern enhancedescseq 2 \s*([A-Za-z_]+)\s*(?:=([^\\]*)|:([^\\]*))?\\
  enum 7 orth=15 wzp=43
  default normal 12 21 36
end
)";

// The tables of kSource filled in by hand. 0x64 becomes 100, and the "-" of mrk leaves that field
// at the builder's default. The statements put a pattern last, while the structs here hold it
// before its number.
EscdBuilder Expected() {
  EscdBuilder b;
  b.names = {{"pause", 8, 200}, {"mrk", 29}, {"speed", 18, 100, 2}};
  b.ranges = {{8, 0, 10000}};
  b.validations = {{20, "[swc]", 0}};
  b.patterns = {{"esc", "\\x1b(?:\\\\|/)", 1},
                {"enhancedescseq", "\\s*([A-Za-z_]+)\\s*(?:=([^\\\\]*)|:([^\\\\]*))?\\\\", 2}};
  b.enums = {{7, {{"orth", 15}, {"wzp", 43}}}};
  b.defaults = {{"normal", {12, 21, 36}}};
  return b;
}

// Reports nothing itself: a missing file gives an empty string, which callers catch by asserting
// that the text is not empty or by comparing it with a built image.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PpDataBuilder, SourceBuildsTheFormOfItsTables) {
  std::string image, error;
  ASSERT_TRUE(kxtools::BuildPpData(kSource, &image, &error)) << error;
  EXPECT_EQ(image, Expected().Form("PPTE", "5.0.1"));
  // Carriage returns and indentation change nothing.
  std::string crlf;
  // Puts a carriage return before each newline, so the text has CRLF line ends and must still give
  // the same image byte for byte.
  for (char c : std::string(kSource)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string again;
  ASSERT_TRUE(kxtools::BuildPpData(crlf, &again, &error)) << error;
  EXPECT_EQ(again, image);
}

// A fault within a statement is reported at the statement's own line, one that concerns the chunk
// as a whole, such as a missing "end" or a pattern that does not compile, at the line of "chunk".
// Without any "form" the line is the one after the last: 2 for a source of one line.
TEST(PpDataBuilder, RefusedSourcesNameTheirLine) {
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {"# nothing\n", "line 2: no \"form\" statement"},
      {"form PPT\n", "line 1: a form type has four letters"},
      {"form PPTE\nform PPSE\n", "line 2: a second \"form\""},
      {"form PPTE\nlanguage enu\n", "line 2: unknown statement \"language\""},
      {"form PPTE\nchunk XXXX\nend\n", "line 2: unknown chunk \"XXXX\""},
      {"form PPTE\nchunk ESCD\n  name pause 8\n", "line 2: chunk ESCD has no \"end\""},
      {"form PPTE\nchunk ESCD\n name pause x\nend\n", "line 3: \"x\" is not a number up to 65535"},
      {"form PPTE\nchunk ESCD\n name pause 70000\nend\n", "line 3: \"70000\" is not a number up to 65535"},
      {"form PPTE\nchunk ESCD\n name pause\nend\n", "line 3: \"name\" takes two to four fields"},
      {"form PPTE\nchunk ESCD\n range 8 0\nend\n", "line 3: \"range\" takes 3 fields, not 2"},
      {"form PPTE\nchunk ESCD\n enum 7 orth\nend\n", "line 3: enumeration item \"orth\" is not TEXT=VALUE"},
      {"form PPTE\nchunk ESCD\n default normal\nend\n", "line 3: \"default\" lacks its marker types"},
      {"form PPTE\nchunk ESCD\n pattern esc 1\nend\n", "line 3: \"pattern\" lacks its pattern"},
      {"form PPTE\nchunk ESCD\n bogus 1\nend\n", "line 3: unknown ESCD statement \"bogus\""},
      {"form PPTE\nchunk ESCD\n pattern esc 1 (ab\nend\n", "line 2: ESCD: pattern (ab"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    std::string image, error;
    EXPECT_FALSE(kxtools::BuildPpData(c.source, &image, &error));
    // Compares only the start of the message, so text that follows the expected part, such as a
    // reason after the pattern, is left open.
    EXPECT_EQ(error.substr(0, c.message.size()), c.message);
  }
}

TEST(PpDataBuilder, DemoSourceDefinesTheEscapesOfTheDemo) {
  const std::string text = ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "lang/enu/ppte.txt");
  ASSERT_FALSE(text.empty());
  // Parses and builds in separate steps, so that the same parsed source gives both the tables to
  // look into and the image to compare with the built file.
  kxtools::PpSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParsePpSource(text, &source, &error)) << error;
  EXPECT_EQ(source.form, "PPTE");
  ASSERT_EQ(source.chunks.size(), 1u);
  EscdBuilder defs;
  ASSERT_TRUE(kxtools::EscdFromChunk(source.chunks[0], &defs, &error)) << error;
  // Pause, bookmark, language and text normalisation, with their marker types.
  const std::pair<const char *, uint16_t> wanted[] = {{"pause", 8}, {"mrk", 29}, {"lang", 36}, {"tn", 21}};
  for (const auto &w : wanted) {
    bool found = false;
    // Name and marker type have to match in the same entry. Further names and a different order in
    // the demo's source do not fail the test.
    for (const EscdBuilder::Name &n : defs.names) found = found || (n.name == w.first && n.type == w.second);
    EXPECT_TRUE(found) << w.first;
  }
  // The build compiled the same source into the demo directory.
  std::string image;
  ASSERT_TRUE(kxtools::BuildPpForm(source, &image, &error)) << error;
  // Holds only if the demo directory was built from the present source: after an edit of ppte.txt
  // the directory must be rebuilt before this test runs.
  EXPECT_EQ(ReadFile(std::string(KX_DEMO_DIR) + "voice/dat_files/pp_text_parser_enu.dat"), image);
}

TEST(PpDataBuilder, EosdStatementsBuildTheDefinitions) {
  // The selector of a pattern is a number or one of the words start and end, which become
  // kMatchStart and kMatchEnd. The lists name patterns by position from 0, so "list 0 2" means the
  // first and the third pattern, and "endlist 1" the second.
  const char source[] = R"(form PPSE
chunk EOSD
  pattern 1 [.!?]+(\s+)
  pattern start (?<=[.])\s
  pattern end !\s+
  list 0 2
  endlist 1
  phrase , ; 、
  backscan 2
end
)";
  kxtools::EosdBuilder expected;
  expected.patterns = {{"[.!?]+(\\s+)", 1}, {"(?<=[.])\\s", kxtools::EosdBuilder::kMatchStart},
                       {"!\\s+", kxtools::EosdBuilder::kMatchEnd}};
  expected.list = {0, 2};
  expected.endList = {1};
  // The fields of "phrase" are joined without their spaces: two ASCII characters and one of three
  // UTF-8 bytes make five bytes.
  expected.phrase = ",;\xe3\x80\x81";  // the ideographic comma as written
  expected.backScanMode = 2;
  std::string image, error;
  ASSERT_TRUE(kxtools::BuildPpData(source, &image, &error)) << error;
  EXPECT_EQ(image, expected.Form("PPSE"));
  // The table starts at an 8-byte offset of the file, each pattern at an
  // 8-byte offset of the table.
  const size_t chunk = image.find("EOSD");
  ASSERT_NE(chunk, std::string::npos);
  // The lead is the number of padding bytes before the table, stored 12 bytes after the start of
  // the chunk's tag; the table begins 16 bytes plus the lead after the tag. With the tag at offset
  // 20 the lead would have to be 4, as 20 + 16 + 4 = 40.
  uint32_t lead = 0;
  std::memcpy(&lead, image.data() + chunk + 12, 4);
  EXPECT_EQ((chunk + 8 + 8 + lead) % 8, 0u);
}

TEST(PpDataBuilder, RefusedEosdStatements) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {" pattern 1\n backscan 1\n", "line 3: \"pattern\" takes a selector and a pattern"},
      {" pattern 256 x\n backscan 1\n", "line 3: \"256\" is not a number up to 255"},
      {" pattern 1 (ab\n backscan 1\n", "line 2: EOSD: pattern (ab"},
      {" pattern 1 (a)\n list\n backscan 1\n", "line 4: \"list\" lacks its pattern indices"},
      {" pattern 1 (a)\n list 1\n backscan 1\n", "line 2: pattern index 1 names no pattern"},
      {" pattern 1 (a)\n endlist 0 3\n backscan 1\n", "line 2: pattern index 3 names no pattern"},
      {" phrase\n backscan 1\n", "line 3: \"phrase\" lacks its characters"},
      {" backscan 0\n", "line 3: back-scan mode 0 is not allowed"},
      {" backscan 1 2\n", "line 3: \"backscan\" takes 1 fields, not 2"},
      {" pattern 1 (a)\n", "line 2: EOSD lacks its \"backscan\" mode"},
      {" stop 1\n", "line 3: unknown EOSD statement \"stop\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    std::string image, error;
    EXPECT_FALSE(kxtools::BuildPpData("form PPSE\nchunk EOSD\n" + c.body + "end\n", &image, &error));
    EXPECT_EQ(error.substr(0, c.message.size()), c.message);
  }
}

// Checks only that both lists are filled and the back-scan mode is 1, so the demo's patterns can
// change without an edit here. The comparison with the built file still needs a fresh demo
// directory.
TEST(PpDataBuilder, DemoSourceDefinesTheSentenceEndsOfTheDemo) {
  const std::string text = ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "lang/enu/ppse.txt");
  ASSERT_FALSE(text.empty());
  kxtools::PpSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParsePpSource(text, &source, &error)) << error;
  EXPECT_EQ(source.form, "PPSE");
  ASSERT_EQ(source.chunks.size(), 1u);
  kxtools::EosdBuilder defs;
  ASSERT_TRUE(kxtools::EosdFromChunk(source.chunks[0], &defs, &error)) << error;
  EXPECT_FALSE(defs.list.empty());
  EXPECT_FALSE(defs.endList.empty());
  EXPECT_EQ(defs.backScanMode, 1u);
  std::string image;
  ASSERT_TRUE(kxtools::BuildPpForm(source, &image, &error)) << error;
  EXPECT_EQ(ReadFile(std::string(KX_DEMO_DIR) + "voice/dat_files/pp_sent_parser_enu.dat"), image);
}

// An empty chunk and an explicit "type 0" have to give the same image, so both statements are
// optional.
TEST(PpDataBuilder, BrkdStatementsBuildTheWordParserData) {
  struct Case {
    const char *body;
    uint16_t type;
    const char *implementation;
  } cases[] = {
      {"", 0, ""},
      {" type 0\n", 0, ""},
      {" type 3\n implementation pp/wparser_dag\n", 3, "pp/wparser_dag"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    kxtools::BrkdBuilder expected;
    expected.type = c.type;
    expected.implementation = c.implementation;
    std::string image, error;
    ASSERT_TRUE(kxtools::BuildPpData(std::string("form PPWO\nchunk BRKD\n") + c.body + "end\n", &image, &error))
        << error;
    EXPECT_EQ(image, expected.Form("PPWO"));
  }
  // The chunk as the word parser reads it: u16 type, u32 size of the name,
  // u32 offset of the name from byte 10, the name and its NUL.
  kxtools::BrkdBuilder named;
  named.type = 3;
  named.implementation = "pp/wparser_dag";
  const std::string data = named.Data();
  // Ten bytes of header (2 + 4 + 4), the 14 characters of the name and its NUL make 25. The stored
  // size counts the name without the NUL.
  ASSERT_EQ(data.size(), 10u + 14 + 1);
  uint16_t type = 0;
  uint32_t size = 0, offset = 0;
  // The two 32-bit fields lie at offsets 2 and 6, which are not multiples of four, so the values
  // are copied out and not read through a cast pointer.
  std::memcpy(&type, data.data(), 2);
  std::memcpy(&size, data.data() + 2, 4);
  std::memcpy(&offset, data.data() + 6, 4);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(std::string(data.c_str() + 10), "pp/wparser_dag");

  // 65536 is the first value too large for the 16-bit type. A repeated statement is refused even
  // where the first one gave type 0, the value an empty chunk has anyway.
  const struct {
    const char *body;
    const char *message;
  } refused[] = {
      {" type 65536\n", "line 3: \"65536\" is not a number up to 65535"},
      {" type 0\n type 1\n", "line 4: a second \"type\""},
      {" implementation a b\n", "line 3: \"implementation\" takes 1 fields, not 2"},
      {" implementation a\n implementation b\n", "line 4: a second \"implementation\""},
      {" words 1\n", "line 3: unknown BRKD statement \"words\""},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.body);
    std::string image, error;
    EXPECT_FALSE(kxtools::BuildPpData(std::string("form PPWO\nchunk BRKD\n") + c.body + "end\n", &image, &error));
    EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message);
  }
}

TEST(PpDataBuilder, DemoSourceDefinesTheWordParserOfTheDemo) {
  const std::string text = ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "lang/enu/ppwo.txt");
  ASSERT_FALSE(text.empty());
  std::string image, error;
  ASSERT_TRUE(kxtools::BuildPpData(text, &image, &error)) << error;
  // The demo's source must build the same bytes as an untouched BrkdBuilder, so giving the demo a
  // word parser implementation means changing this expectation too.
  EXPECT_EQ(image, kxtools::BrkdBuilder{}.Form("PPWO"));
  EXPECT_EQ(ReadFile(std::string(KX_DEMO_DIR) + "voice/dat_files/pp_word_parser_enu.dat"), image);
}
