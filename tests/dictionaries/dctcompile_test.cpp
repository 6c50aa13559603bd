// The dictionary compiler's source format and its refusals; a compiled
// source read back through the reader, further entries included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysdct_fixture.h"
#include "tools/dctcompile.h"

using kxtools::CompileDct;
using kxtools::CompileDctSource;
using kxtools::DctItem;
using kxtools::ParseDctSource;

// Takes one source through both stages: the parsed items are checked field by field, then the
// compiled image is opened with the reader and queried.
TEST(DctCompile, SourceFormat) {
  // Doubled backslashes reach the parser as its own escapes, while a plain \t is the real tab that
  // splits key from text. One line ends in \r\n to show that the carriage return does not end up
  // in the text.
  const std::string source =
      "# a comment\n"
      "\n"
      "[fecfg]\n"
      "%separator \\x0e\n"
      "%shift 0\n"
      "punc\t.,;:\n"
      "tab\\tkey\tvalue\\twith\\\\tab\\n\n"
      "multi\tone\n"
      "multi\ttwo\r\n"
      "multi\tthree\n"
      "[=blob]\n"
      "ab\\x00c\n"
      "de\n";
  std::vector<DctItem> items;
  std::string error;
  ASSERT_TRUE(ParseDctSource(source, &items, &error)) << error;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "fecfg");
  EXPECT_FALSE(items[0].isData);
  EXPECT_EQ(items[0].options.separator, 0x0e);
  EXPECT_EQ(items[0].options.addressShift, 0u);
  // A repeated key stays a separate entry at this stage: punc, the tab key and three times multi
  // make five, so index 3 is the second multi.
  ASSERT_EQ(items[0].entries.size(), 5u);
  EXPECT_EQ(items[0].entries[1].key, "tab\tkey");
  EXPECT_EQ(items[0].entries[1].text, "value\twith\\tab\n");
  EXPECT_EQ(items[0].entries[3].text, "two");
  EXPECT_TRUE(items[1].isData);
  // The length 6 is needed because the data holds a zero byte. The two blob lines are joined with
  // no newline between them.
  EXPECT_EQ(items[1].data, std::string("ab\0cde", 6));

  std::string image;
  ASSERT_TRUE(CompileDct(items, &image, &error)) << error;
  dcttest::ImageRom r(dcttest::ToBytes(image));
  // The source spells the name in lower case, so this also covers selection regardless of case.
  ASSERT_EQ(r.Select("FECFG"), 0u);
  EXPECT_EQ(tts_kx_GetFieldSeparator(&r.rom), 0x0e);
  std::string text;
  EXPECT_EQ(r.Lookup("tab\tkey", &text), 0u);
  EXPECT_EQ(text, "value\twith\\tab\n");
  // Further entries live under key + 0x17 + number.
  const char *multi[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.Lookup(i == 0 ? "multi" : "multi\x17" + std::to_string(i), &text), 0u);
    EXPECT_EQ(text, multi[i]);
  }
  // The literal is split because a hex escape would otherwise take the digit 3 as part of itself.
  EXPECT_EQ(r.Lookup("multi\x17" "3", &text), KX_DCT_NOT_FOUND);
  TAMR_U32 at = 0;
  ASSERT_EQ(tts_kx_FindDctItem(&r.rom, "blob", r.dirLen, &at), 0u);
  // The offset found points at a four-byte little-endian length, here 6, followed by the data: 4 +
  // 6 = 10 bytes.
  EXPECT_EQ(image.substr(at, 10), std::string("\x06\0\0\0ab\0cde", 10));
}

TEST(DctCompile, SourceErrors) {
  struct Case {
    const char *source;
    const char *error;
  } cases[] = {
      {"key\tvalue\n", "line 1: text before the first item"},
      {"[d\n", "line 1: bad item line"},
      {"[]\n", "line 1: bad item line"},
      {"[d]\nno tab here\n", "line 2: entry without a tab between key and text"},
      {"[d]\n%colour 3\n", "line 2: unknown option colour"},
      {"[d]\n%shift three\n", "line 2: option shift needs a number"},
      {"[d]\n%shift\n", "line 2: option without a value"},
      {"[d]\n%separator ab\n", "line 2: the separator is one byte"},
      {"[d]\nk\\q\tv\n", "line 2: unknown escape \\q"},
      {"[d]\nk\tv\\x4\n", "line 2: bad \\x escape"},
      {"[d]\nk\tv\\\n", "line 2: escape at the end of a line"},
  };
  for (const Case &c : cases) {
    std::vector<DctItem> items;
    std::string error;
    EXPECT_FALSE(ParseDctSource(c.source, &items, &error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(DctCompile, Refusals) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back((char)i);
  std::vector<kxtools::DctEntry> wide;
  // Keys 1 to 255 make 255 distinct bytes, one more than the limit of 254.
  for (int i = 1; i < 256; ++i) wide.push_back({std::string(1, (char)i), "t"});
  auto sub = [](std::vector<kxtools::DctEntry> entries) {
    DctItem it;
    it.name = "d";
    it.entries = std::move(entries);
    return it;
  };
  // In the "stored twice" case the second k is stored under k, 0x17, 1, which is exactly the third
  // entry's explicit key.
  struct Case {
    const char *label;
    std::vector<DctItem> items;
    const char *error;
  } cases[] = {
      {"empty key", {sub({{"", "t"}})}, "d: empty key"},
      {"empty text", {sub({{"k", ""}})}, "d: empty entry text for key 'k'"},
      {"no entries", {sub({})}, "d: a sub-dictionary needs at least one entry"},
      {"stored twice", {sub({{"k", "a"}, {"k", "b"}, {"k\x17" "1", "c"}})}, "d: key stored twice: 'k\x17" "1'"},
      {"texts use every byte", {sub({{"k", all}})},
       "d: entry texts use every byte value; none is left for the terminator"},
      {"too many key bytes", {sub(wide)}, "d: more than 254 distinct key bytes"},
      {"names differing only in case", {sub({{"k", "t"}}), [] {
         DctItem b;
         b.name = "D";
         b.isData = true;
         return b;
       }()},
       "item names must be non-empty and distinct: 'D'"},
  };
  for (const Case &c : cases) {
    // The image starts non-empty so that the check below proves a refusal clears it.
    std::string image = "old", error;
    EXPECT_FALSE(CompileDct(c.items, &image, &error)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_TRUE(image.empty()) << c.label;
  }
  // 254 distinct key bytes still fit.
  wide.pop_back();
  // Dropping the last key, 0xff, leaves 1 to 254, which is exactly the limit.
  std::string image, error;
  EXPECT_TRUE(CompileDct({sub(wide)}, &image, &error)) << error;
}
