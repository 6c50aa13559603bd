// Grammar files: the header, the directory walk, sections shorter than
// their items, tables out of range refused at load, gram strings and the
// feature-set hash buckets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "depes_fixture.h"
#include "frontend/rules/depes_grammar.h"

namespace {

using depestest::kLangFile;
using depestest::Service;
using kxtools::DepesFile;
using kxtools::DepesFileOptions;
using kxtools::DepesGrammarBuilder;
using kxtools::DepesTables;

// A grammar with every item non-empty: two grams, sets of both classes,
// a variable and a rule whose code ends the section.
DepesGrammarBuilder Full() {
  DepesGrammarBuilder b(2);
  uint32_t g = b.Gram(0, "x");
  b.Gram(3, "dict");
  b.SetA("aeiou");
  b.PairB("ab", "AB");
  b.Variable(4, 0);
  b.Rule(g, 5, "\"a\"", "", "", "\"b\"");
  b.Module("main", {(uint8_t)g});
  return b;
}

TAMR_ERROR OpenFile(const std::string &file) {
  Service s;
  s.env.files.Add(kLangFile, file);
  return s.Open();
}

TEST(DepesData, Headers) {
  const std::string section = Full().Section();
  struct H {
    const char *name;
    DepesFileOptions o;
    TAMR_ERROR rc;
  };
  auto with = [](std::function<void(DepesFileOptions &)> f) {
    DepesFileOptions o;
    f(o);
    return o;
  };
  const H cases[] = {
      {"exact tags", {}, 0},
      {"tags in small and mixed letters", with([](DepesFileOptions &o) {
         o.tag = "dorivant";
         o.kind = "DePeS";
       }),
       0},
      {"byte-order mark as a 16-bit 0xFFFE", with([](DepesFileOptions &o) { o.magic = 0xFFFE; }), KX_DEPES_ERR_BAD_DATA},
      {"mark with a nonzero high half", with([](DepesFileOptions &o) { o.magic = 0x1FEFF; }), KX_DEPES_ERR_BAD_DATA},
      {"other tag", with([](DepesFileOptions &o) { o.tag = "DORIVANX"; }), KX_DEPES_ERR_BAD_DATA},
      {"other kind", with([](DepesFileOptions &o) { o.kind = "SYS_DCT"; }), KX_DEPES_ERR_BAD_DATA},
      {"total size below the header: no section",
       with([](DepesFileOptions &o) {
         o.overrideTotal = true;
         o.total = 40;
       }),
       KX_DEPES_ERR_NOT_FOUND},
  };
  for (const H &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.env.files.Add(kLangFile, DepesFile({{"fe_depes", section}}, c.o));
    EXPECT_EQ(s.Open(), c.rc);
    if (c.rc == KX_DEPES_ERR_BAD_DATA) {
      EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_BAD_HEADER), nullptr);
    }
  }
  // A file shorter than the header cannot be mapped.
  EXPECT_NE(OpenFile(DepesFile(section).substr(0, 40)), 0u);
}

TEST(DepesData, Directory) {
  const std::string section = Full().Section();
  EXPECT_EQ(OpenFile(DepesFile({{"other", "xyz"}})), KX_DEPES_ERR_NOT_FOUND);
  EXPECT_EQ(OpenFile(DepesFile({{"a", "1"}, {"bbbbbbb", "22"}, {"FE_DEPES", section}})), 0u);
  EXPECT_EQ(OpenFile(DepesFile({{"fe_depes", ""}})), KX_DEPES_ERR_TOO_SHORT);
  // A payload size past the file's end cannot be mapped.
  DepesFileOptions o;
  o.overrideTotal = true;
  o.total = 100000;
  EXPECT_NE(OpenFile(DepesFile({{"fe_depes", section}}, o)), 0u);
  // A directory entry past the payload ends the walk.
  o.total = 72 + 9;  // the name and its padding, but not the offset and length
  EXPECT_EQ(OpenFile(DepesFile({{"fe_depes", section}}, o)), KX_DEPES_ERR_NOT_FOUND);
}

// Every section shorter than the full one stops at the item it cuts.
TEST(DepesData, EveryTruncationIsTooShort) {
  const std::string section = Full().Section();
  ASSERT_EQ(OpenFile(DepesFile(section)), 0u);
  for (size_t n = 1; n < section.size(); ++n) {
    ASSERT_EQ(OpenFile(DepesFile(section.substr(0, n))), KX_DEPES_ERR_TOO_SHORT) << n;
  }
}

// Tables whose values the interpreter could not use safely.
TEST(DepesData, TablesOutOfRangeAreRefused) {
  struct T {
    const char *name;
    std::function<void(DepesTables &)> change;
  };
  auto big = [](DepesTables &t, uint32_t rules) {
    t.ruleCount = rules;
  };
  const T cases[] = {
      {"no layers", [](DepesTables &t) { t.layerCount = 0; }},
      {"more layers than the byte code can name", [](DepesTables &t) { t.layerCount = 256; }},
      {"rule count past the 16-bit sizes", [&](DepesTables &t) { big(t, 16384); }},
      {"variable count past 0x7FFF", [](DepesTables &t) { t.varCount = 0x8000; }},
      {"odd number of paired sets",
       [](DepesTables &t) {
         t.setCountB = 1;
         t.setsB.resize(256);
         t.pairMapB.resize(256);
       }},
      {"gram kind above 6", [](DepesTables &t) { t.gramKinds[1] = 7; }},
      {"question tag with two layers", [](DepesTables &t) { t.gramKinds[1] = 6; }},
      {"syllable procedure with two layers", [](DepesTables &t) { t.gramKinds[1] = 4; }},
      {"first rule after the last", [](DepesTables &t) {
         t.gramFirst[0] = 2;
         t.gramLast[0] = 1;
       }},
      {"last rule past the rules", [](DepesTables &t) { t.gramLast[0] = 2; }},
      {"module gram 0", [](DepesTables &t) { t.moduleTable.back() = 0; }},
      {"module gram past the grams", [](DepesTables &t) { t.moduleTable.back() = 3; }},
      {"module with 101 grams",
       [](DepesTables &t) {
         std::string m = "m";
         m.resize(4, '\0');
         m += std::string("\x65\0\0\0", 4) + std::string(101, '\x01');
         t.moduleTable = m;
         t.moduleTableSize = (uint32_t)m.size();
       }},
      {"module entry past the table", [](DepesTables &t) { t.moduleTable += "zz"; t.moduleTableSize += 2; }},
      {"variable set past the sets", [](DepesTables &t) { t.varDecl[1] = 1; }},
      {"variable of class B past the sets", [](DepesTables &t) { t.varDecl = std::string("\x05\x02", 2); }},
      {"rule code offset 0", [](DepesTables &t) { t.ruleOffsets[0] = 0; }},
      {"rule code offset past the code", [](DepesTables &t) { t.ruleOffsets[0] = t.codeSize + 1; }},
      {"layer rule naming layer 3",
       [](DepesTables &t) {
         t.code = std::string("\x63\x01\x03", 3);
         t.codeSize = 3;
       }},
      {"layer rule naming layer 0",
       [](DepesTables &t) {
         t.code = std::string("\xc7\x00\x01", 3);
         t.codeSize = 3;
       }},
      {"layer rule past the code",
       [](DepesTables &t) {
         t.code = std::string("\x63\x01", 2);
         t.codeSize = 2;
       }},
      {"pair map past the partner", [](DepesTables &t) { t.pairMapB[0] = 9; }},
      {"pair map into a character", [](DepesTables &t) {
         t.setsB.replace(256, 2, "\xc3\xa4");
         t.pairMapB[0] = 1;
       }},
  };
  for (const T &c : cases) {
    SCOPED_TRACE(c.name);
    DepesTables t = Full().Tables();
    c.change(t);
    Service s;
    s.env.files.Add(kLangFile, DepesFile(kxtools::DepesSerialize(t)));
    EXPECT_EQ(s.Open(), KX_DEPES_ERR_BAD_DATA);
    EXPECT_TRUE(s.env.log.HasText("Grammar data refused"));
  }
}

TEST(DepesData, ProceduresWithEnoughLayersLoad) {
  for (uint8_t kind : {4, 5, 6}) {
    DepesGrammarBuilder b(kind == 5 ? 2 : 4);
    b.Gram(kind);
    EXPECT_EQ(OpenFile(DepesFile(b.Section())), 0u) << (int)kind;
  }
}

TEST(DepesData, SetsMustBeUtf8) {
  DepesGrammarBuilder b;
  b.SetA("a\xff");
  EXPECT_EQ(OpenFile(DepesFile(b.Section())), 0x8bc02105u);
  DepesGrammarBuilder cut;
  cut.SetA("a\xc3");
  EXPECT_EQ(OpenFile(DepesFile(cut.Section())), 0x8bc02009u);
}

// Strings of odd lengths before the u16 tables: the tables still start at
// an even offset and the grams find their rules.
TEST(DepesData, GramStringsAndAlignment) {
  DepesGrammarBuilder b;
  uint32_t g1 = b.Gram(0, "");
  b.Gram(0, "ab");
  b.Gram(3, "dictionary");
  uint32_t g4 = b.Gram(0, "odd");
  b.Rule(g1, 5, "\"a\"", "", "", "\"b\"");
  b.Rule(g4, 5, "\"b\"", "", "", "\"c\"");
  b.Module("main", {(uint8_t)g4, (uint8_t)g1});
  kxtools::DepesTables t = b.Tables();
  std::string section = kxtools::DepesSerialize(t);
  // Module table (padded to 4), eight U32, four kinds, then the strings.
  const size_t strings = (4 + t.moduleTableSize + 3) / 4 * 4 + 32 + 4;
  ASSERT_EQ(std::string(section, strings, 19), std::string("\0ab\0dictionary\0odd\0", 19));
  EXPECT_EQ(section[strings + 19], '\0');  // padding to the even offset
  Service s;
  ASSERT_EQ(s.OpenWith(b), 0u);
  EXPECT_EQ(s.Run({"ab"}), "bc");
}

TEST(DepesData, HashBuckets) {
  uint8_t bucket = 0;
  EXPECT_EQ(tts_kx_hlp_Utf8HashCode("a", &bucket), 0u);
  EXPECT_EQ(bucket, 0x21);
  EXPECT_EQ(tts_kx_hlp_Utf8HashCode("\xc3\xa4", &bucket), 0u);
  EXPECT_EQ(bucket, 0x24);
  EXPECT_EQ(tts_kx_hlp_Utf8HashCode("b", &bucket), 0u);
  EXPECT_EQ(bucket, 0x22);
  EXPECT_NE(tts_kx_hlp_Utf8HashCode("\xc3", &bucket), 0u);
  EXPECT_NE(tts_kx_hlp_Utf8HashCode("\xff", &bucket), 0u);
  // Characters sharing a bucket stay apart: U+0061 and U+00A1 both go to 0x21.
  Service s;
  ASSERT_EQ(s.OpenWith(depestest::OneGram([](DepesGrammarBuilder &b, uint32_t g) {
              b.SetA("a\xc3\xa4" "b");
              b.Rule(g, 5, "A1", "", "", "\"_\"");
            })),
            0u);
  EXPECT_EQ(s.Run({"abc\xc3\xa4\xc2\xa1!"}), "__c_\xc2\xa1!");
}

}  // namespace
