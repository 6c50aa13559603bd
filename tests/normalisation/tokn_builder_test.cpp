// tools/tokn_builder's text source: it writes the same file as the pieces
// put together in code, names the line of a mistake, and the demo
// language's source loads through the component with patterns that match
// what their domains name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tokn_fixture.h"

using kxtest::TestHeap;
using tntest::Component;

namespace {

// Order counts in this source: a rule names a pattern given before it, and check and expand belong
// to the rule last named. A list element is table:rule, by name or by number, so 0:0 is NUMBER,
// the first rule of the first table, although the list above puts WORD first.
const char *const kBasicSource = R"(# the fixture's file
block 2
rules enu_rules
pattern digits DIGIT 1 [0-9]+
pattern letters ALPHA 0 [a-z]+
rule NUMBER digits
check (LessThan value=1 arg=1000)
expand (_MATCH)
rule WORD letters
domains enu 1
table enu_rules
domain normal normal default list 0
domain number number list 1
list enu_rules:WORD enu_rules:NUMBER
list 0:0
)";

TEST(ToknSource, WritesWhatThePiecesWrite) {
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileToknSource(kBasicSource, &image, &error)) << error;
  // Compares whole images byte by byte, so a difference in the order of strings or tables fails as
  // well as one in the values.
  EXPECT_EQ(image, kxtools::BuildTokn(tntest::Basic()));
}

// Blanks separate the words of a line, so a blank inside a regex or an argument is written \s.
// Nested brackets are the children of a node. Patterns and function kinds can also be given by
// number, as in "rule T 0" and the node of kind 12.
TEST(ToknSource, TreesOptionsAndRemaps) {
  const std::string source =
      "options 1 1\n"
      "block 5\n"
      "remap 0\n"
      "alias number 1 0 num numeral\n"
      "rules r\n"
      "pattern p NOTDEFINED -1 a\\sb\n"
      "rule T 0\n"
      "expand (DEPES module=nr_cardinal value=3 (_STRING_TTS arg=x\\sy) (12 children=256))\n"
      "domains enu 2\n"
      "table r\n"
      "domain normal n default list 0 pairs 1:2 3:4\n"
      "domain number n list 0\n"
      "list r:T\n";
  kxtools::ToknFile f;
  std::string error;
  ASSERT_TRUE(kxtools::ParseToknSource(source, &f, &error)) << error;
  EXPECT_TRUE(f.Wide());
  EXPECT_TRUE(f.Compact());
  const kxtools::ToknBlock &b = f.blocks[0];
  EXPECT_EQ(b.remap.entries[0].aliases, (std::vector<std::string>{"num", "numeral"}));
  EXPECT_EQ(b.rules.patterns[0].regex, "a b");
  EXPECT_EQ(b.rules.patterns[0].submatches, -1);
  const kxtools::ToknNode &tree = b.rules.rules[0].expansion;
  EXPECT_EQ(tree.kind, 3);
  EXPECT_EQ(tree.module, "nr_cardinal");
  EXPECT_EQ(tree.value, 3);
  ASSERT_EQ(tree.children.size(), 2u);
  EXPECT_EQ(tree.children[0].argument, "x y");
  EXPECT_EQ(tree.children[1].kind, 12);
  // The count written for a node can differ from the children it really has: this one claims 256
  // and has none.
  EXPECT_EQ(tree.children[1].childCountField, 256);
  EXPECT_EQ(b.domains.domains[0].pairs.size(), 2u);
  // Compact domains carry no pairs; the file loads (with its warning-free lists).
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(kxtools::BuildTokn(f)), 0u);
  const TnFunctionNode *loaded = c.Blocks().blocks[0].ruleTable->rules[0].expansionTree;
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded->moduleName, "nr_cardinal");
  EXPECT_EQ(loaded->childCount, 2);
  // The unknown kind 12 does not stop the loading. The node arrives as KX_TNFN_NONE without
  // children, whatever count the file claimed.
  EXPECT_EQ(loaded->children[1].functionId, (TAMR_U32)KX_TNFN_NONE);
  EXPECT_EQ(loaded->children[1].childCount, 0);
}

TEST(ToknSource, MistakesNameTheirLine) {
  struct Case {
    const char *source;
    const char *error;
  } cases[] = {
      {"rules r\n", "line 1: \"rules\" outside a block"},
      {"block 0\npattern p LETTER 0 a\n", "line 2: unknown trigger LETTER"},
      {"block 0\nrules r\npattern p DIGIT 0 a\nrule T q\n", "line 4: unknown pattern q"},
      {"block 0\nrules r\npattern p DIGIT 0 a\nrule T p\ncheck (AND (NOTNULL)\n", "line 5: a tree ends with"},
      {"block 0\nrules r\npattern p DIGIT 0 a\nrule T p\nexpand (Concat)\n", "line 5: unknown function kind"},
      {"block 0\ncheck (AND)\n", "line 2: \"check\" before any rule"},
      {"block 1\ndomains d 0\ntable r\nlist r:X\n", "line 4: unknown rule X"},
      {"block 1\ndomains d 0\nlist s:0\n", "line 3: unknown rule table s"},
      {"block 1\ndomains d 0\ndomain a b sometimes\n", "line 3: bad domain field sometimes"},
      {"block 0\nrules r\npattern p DIGIT 0 (a\nrule T p\n", "pattern \"(a\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    std::string image, error;
    EXPECT_FALSE(kxtools::CompileToknSource(c.source, &image, &error));
    // Only a part of the message is compared, so its wording may go on after the expected text.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

std::string DemoTokn() {
  // Opened as binary, since a text mode that translates line ends would change the bytes of the
  // data file.
  std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/dat_files/tokentn_enu.dat", std::ios::binary);
  // A missing file fails the test here; the caller then gets an empty string.
  EXPECT_TRUE(in.good());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ToknSource, DemoDataLoadsWithPatternsForItsDomains) {
  TestHeap heap;
  Component c(heap);
  // The steps of opening are taken one by one, so that the data file and the parameter are in
  // place before the component opens.
  c.env.files.Add("tokentn/enu", DemoTokn());
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  ASSERT_EQ(c.env.SetParam("fecfg", "demo"), 0u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  EXPECT_STREQ(c.Object()->defaultDomainName, "normal");
  const TnDomainSet *set = c.Blocks().blocks[0].domainSet;
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set->name, "enu");
  // Each domain's first rule matches its text, anchored, and no more.
  struct Case {
    const char *marker;
    const char *text;
    int end;
    const char *token;
  } cases[] = {{"number", "25th of May", 4, "ORDINAL"},
               {"date", "12/25/2026.", 10, "DATE"},
               {"time", "09:45 today", 5, "TIME"},
               {"normal", "7:05", 4, "TIME"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.marker);
    const TnDomain *domain = nullptr;
    for (TAMR_U32 d = 0; d < set->domainCount; ++d)
      if (std::string(tts_kx_FEData_DomainMarker(&set->domains[d])) == k.marker) domain = &set->domains[d];
    ASSERT_NE(domain, nullptr);
    // Checked before the index is used, because a domain may have no rule list and its index would
    // then mean nothing.
    ASSERT_EQ(domain->hasRuleList, 1u);
    // The first element is the rule with the highest claim in its list, so this checks the order
    // of the demo's rules as well as their patterns.
    const TnRuleListElement &first = set->ruleLists[domain->ruleListIndex].elements[0];
    const pcre *code = nullptr;
    TAMR_S16 sub = 0;
    const char *token = nullptr;
    TAMR_U32 trigger = 0;
    tts_kx_FEData_blockData_getTokenAndRegexData(c.Object(), &first, &code, &sub, &token, &trigger);
    EXPECT_STREQ(token, k.token);
    EXPECT_EQ(trigger, (TAMR_U32)KX_TRIGGER_DIGIT);
    // PCRE wants a multiple of three here: 30 integers leave room for ten start and end pairs, the
    // last third being its work space.
    int ov[30];
    const std::string text = k.text;
    // Anchored, so a match further along in the text does not count. A result of 0 would mean that
    // the pairs did not fit, hence the test for more than 0.
    ASSERT_GT(pcre_exec(code, nullptr, text.c_str(), (int)text.size(), 0, PCRE_ANCHORED, ov, 30), 0);
    // The second integer is the end of the whole match. "25th of May" must stop at 4, after
    // "25th", and the date at 10, before its full stop.
    EXPECT_EQ(ov[1], k.end);
  }
}

}  // namespace
