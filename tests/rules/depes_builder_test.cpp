// The grammar builder the tests rely on: the assembler's encodings, the
// text it refuses, the section layout, the file header and directory, and
// the source compiler.
#include "tools/depes_builder.h"

#include <gtest/gtest.h>

#include "depes_fixture.h"

#include <stdexcept>
#include <string>

namespace {

using kxtools::DepesAssemble;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back((char)b);
  return s;
}

TEST(DepesBuilder, AssemblerEncodings) {
  struct A {
    const char *match, *left, *right, *action;
    std::string code;
  };
  const A cases[] = {
      {"\"ab\"", "", "", "\"c\"", B({'a', 'b', 0, 0, 0, 'c', 0})},
      {"\"ä\"", "", "", "", B({0xC3, 0xA4, 0, 0, 0, 0})},
      {"$1 !$2 A3 !A4 B5 !B6 >B7", "", "", "", B({2, 1, 21, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 0, 0, 0, 0})},
      {"=\"x\" !=\"ö\"", "", "", "", B({12, 'x', 13, 0xC3, 0xB6, 0, 0, 0, 0})},
      {"@2 \"a\" @-", "", "", "", B({14, 2, 'a', 15, 0, 0, 0, 0})},
      {"%pad %end #31", "", "", "", B({19, 20, 31, 0, 0, 0, 0})},
      {"[A1 !=\"e\" @2 $1 @-]", "", "", "", B({8, 3, 1, 13, 'e', 14, 2, 2, 1, 15, 8, 0, 0, 0, 0})},
      {"*[A1]{2,*}", "", "", "", B({11, 2, 220, 3, 1, 11, 0, 0, 0, 0})},
      {"*{0,9}A1", "", "", "", B({18, 0, 9, 3, 1, 0, 0, 0, 0})},
      {"\"a\"", "[A1]{0,3}", "", "", B({'a', 0, 8, 0, 3, 3, 1, 8, 0, 0, 0})},
      {"\"a\"", "", "(\"x\" ; \"y\" ; \"z\")", "",
       B({'a', 0, 0, 9, 1, 'x', 9, 2, 'y', 9, 3, 'z', 9, 0, 0, 0})},
      {"\"a\"", "", "?(\"x\") \"y\"", "", B({'a', 0, 0, 10, 1, 'x', 10, 0, 'y', 0, 0})},
      {"\"a\"", "", "", "call 7", B({'a', 0, 0, 0, 1, 7})},
      {"\"a\"", "", "", "apply", B({'a', 0, 0, 0, 1, 1})},
      {"\"a\"", "", "", "stop", B({'a', 0, 0, 0, 1, 2})},
      {"\"a\"", "", "", "padded \"x\" %pad $1 %cap @2 \"y\" @-",
       B({'a', 0, 0, 0, 22, 'x', 19, 2, 1, 7, 14, 2, 'y', 15, 0})},
  };
  for (const A &c : cases) EXPECT_EQ(DepesAssemble(c.match, c.left, c.right, c.action), c.code) << c.match;
}

TEST(DepesBuilder, AssemblerRefusals) {
  struct R {
    const char *match, *left, *right, *action;
    uint8_t type;
  };
  const R cases[] = {
      {"\"\x03\"", "", "", "", 5},          // an element code as a literal in the match
      {"\"a\"", "\"\x09\"", "", "", 5},      // byte 9 opens alternatives in a context
      {"\"a\"", "", "", "\"\x07\"", 5},      // byte 7 writes the capture
      {"*[]{0,3}", "", "", "", 5},           // the closing 11 would be read as the maximum's operand
      {"\"a\"", "", "(\"x\" ; (\"y\" ; \"z\"))", "", 5},  // nested groups end at the inner close
      {"\"a\"", "", "?(?(\"y\"))", "", 5},
      {"\"ä\"", "", "", "", 1},              // types 1 to 4 need a one-byte first literal
      {"A1", "", "", "", 3},
      {"(\"a\")", "", "", "", 5},            // alternatives only in contexts
      {"\"a\"", "%end", "", "", 5},
      {"$300", "", "", "", 5},
      {"[A1", "", "", "", 5},
      {"\"a\"", "", "", "\"b", 5},
  };
  for (const R &c : cases)
    EXPECT_THROW(DepesAssemble(c.match, c.left, c.right, c.action, c.type), std::invalid_argument) << c.match;
}

TEST(DepesBuilder, SectionAndFile) {
  kxtools::DepesGrammarBuilder b(2);
  uint32_t g1 = b.Gram(0, "");
  uint32_t g2 = b.Gram(3, "dict");
  EXPECT_EQ(b.SetA("ab"), 1u);
  EXPECT_EQ(b.PairB("aä", "AÄ"), 1u);
  b.Rule(g1, 5, "\"a\"", "", "", "\"b\"").skipCount = 4;
  b.LayerRule(g2, 2, 1);
  b.Module("main", {(uint8_t)g1, (uint8_t)g2});
  kxtools::DepesTables t = b.Tables();
  EXPECT_EQ(t.gramFirst, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(t.gramLast, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(t.ruleOffsets, (std::vector<uint32_t>{1, 8}));
  EXPECT_EQ(t.code, B({5, 'a', 0, 0, 0, 'b', 0, 99, 2, 1}));
  EXPECT_EQ(t.skipCounts, B({4, 0}));
  EXPECT_EQ(t.moduleTable, B({'m', 'a', 'i', 'n', 0, 0, 0, 0, 2, 0, 0, 0, 1, 2}));
  // The pair map points each character at its partner's.
  EXPECT_EQ(t.pairMapB[0], 0);
  EXPECT_EQ(t.pairMapB[1], 1);
  EXPECT_EQ(t.pairMapB[256 + 1], 1);
  EXPECT_THROW(b.PairB("ab", "x"), std::invalid_argument);

  const std::string section = b.Section();
  const std::string file = kxtools::DepesFile({{"x", "12345"}, {"fe_depes", section}});
  auto u32 = [&](size_t at) {
    return (uint32_t)(uint8_t)file[at] | (uint32_t)(uint8_t)file[at + 1] << 8 | (uint32_t)(uint8_t)file[at + 2] << 16 |
           (uint32_t)(uint8_t)file[at + 3] << 24;
  };
  EXPECT_EQ(u32(0), 0xFEFFu);
  EXPECT_EQ(file.substr(4, 13), "DORIVANTdepes");
  EXPECT_EQ(u32(20), file.size());
  // Directory: "x" padded to 4, offset, length; "fe_depes" padded to 12.
  EXPECT_EQ(file.substr(72, 2), std::string("x\0", 2));
  const uint32_t off1 = u32(76), len1 = u32(80);
  EXPECT_EQ(file.substr(off1, len1), "12345");
  EXPECT_EQ(file.substr(84, 9), std::string("fe_depes\0", 9));
  const uint32_t off2 = u32(96), len2 = u32(100);
  EXPECT_EQ(off2 % 4, 0u);
  EXPECT_EQ(file.substr(off2, len2), section);
}

// Compiles the source as the service's grammar file and opens the service.
void CompileAndOpen(depestest::Service &s, const char *source) {
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDepesSource(source, &image, &error)) << error;
  s.env.files.Add(depestest::kLangFile, image);
  ASSERT_EQ(s.Open(), 0u);
}

// Sources the compiler refuses, naming the line.
void ExpectRefused(std::initializer_list<const char *> sources) {
  for (const char *bad : sources) {
    SCOPED_TRACE(bad);
    std::string image, error;
    EXPECT_FALSE(kxtools::CompileDepesSource(bad, &image, &error));
    EXPECT_NE(error.find("line"), std::string::npos);
  }
}

TEST(DepesBuilder, SourceCompilerRunsItsModules) {
  const char *source = R"(# two grams and a module without any
layers 1
gram first
rule 5 "a" | | | "b"
gram second
rule 5 "b" | | "c" | "|"
module main first second
module keep
)";
  depestest::Service s;
  ASSERT_NO_FATAL_FAILURE(CompileAndOpen(s, source));
  EXPECT_EQ(s.Run({"aac"}), "b|c");
  ASSERT_EQ(s.Set(0, "abc"), 0u);
  EXPECT_EQ(s.Exec("keep"), 0u);
  EXPECT_EQ(s.Layer(0), "abc");

  ExpectRefused({"rule 5 \"a\" | | | \"b\"\n", "gram g\nrule 5 \"a\" | \"b\"\n", "module m nogram\n",
                 "gram g\nlayers 2\n", "what\n"});
}

// A block of rules tried in order at each position, and a call of a gram
// by its name: parts in angle brackets are stepped over, every other run
// of letters is bracketed by the gram it is handed to.
TEST(DepesBuilder, SourceCompilerBlocksAndCallsByName) {
  const char *source = R"(layers 1
seta ab
pairb ab ab
gram first
rule 5 "x" | | | "y"
gram second
rule 5 "y" | | | "z"
gram wrap
rule 5 >B1 | | #31 | %cap "]"
rule 5 >B1 | #31 | | "[" %cap
gram runs
rule 13 "<" *[!=">"]{0,*} ">" | | | apply
also *[A1]{1,*} | | | call wrap
module main runs
)";
  depestest::Service s;
  ASSERT_NO_FATAL_FAILURE(CompileAndOpen(s, source));
  ASSERT_EQ(s.Set(0, "ab<ab>ba-a"), 0u);
  EXPECT_EQ(s.Exec("main"), 0u);
  EXPECT_EQ(s.Layer(0), "[ab]<ab>[ba]-[a]");

  ExpectRefused({"gram g\nalso \"a\" | | |\n", "gram g\nrule 5 \"a\" | | |\nalso \"b\" | | |\n",
                 "gram g\nrule 13 \"a\" | | |\ngram h\nalso \"b\" | | |\n",
                 "gram g\nrule 5 \"a\" | | | call g\n", "gram g\nrule 5 \"a\" | | | call nowhere\n"});
}

}  // namespace
