// RETTT rule sets in their text form: the header and data sections, rule
// lines, their messages, line lengths and language values.
#include <string>
#include <vector>

#include "platform/paramc.h"
#include "rettt_fixture.h"

namespace {

using rettttest::Env;
using rettttest::Opened;
using rettttest::TextRules;

// A bad line gives the same code as a bad argument, so the message ids of a row are what tell
// which check fired.
constexpr TAMR_ERROR kScan = KX_RETTT_ERR_INVALID_ARG;  // a line's structure
constexpr TAMR_ERROR kOk = 0;

// The messages are compared after successful loads too, because some faults in a line are logged
// without failing the load.
struct LoadCase {
  const char *what;
  std::string text;
  TAMR_ERROR rc;
  std::vector<TAMR_U32> messages;  // public messages, in order
  TAMR_U32 rules;                  // after a successful load
};

// A complete rule set without rules: it has the required language, and the text may end right
// after [data]. Rows append their rule lines to it, and LoadTable loads it alone as the retry
// after a failure.
const std::string kHead = "[header]\nlanguage = enu\n[data]\n";

// Messages 11026 and 11011 on a header line only cost that line, so a later good language line
// still loads; on a rule line they fail the load. After a bad rule line the scan goes on and logs
// further messages, but the first error is returned. In the length rows "/a/ --> " takes 8 bytes:
// 8 + 1014 + the line feed is 1,023 and loads, one more b makes 1,024 and fails. Without a line
// feed, 8 + 1015 still loads.
const LoadCase kLoadCases[] = {
    // Sections.
    {"the plain grammar", kHead + "/a/ --> b\n", kOk, {}, 1},
    {"a byte-order mark before [header]", "\xef\xbb\xbf" + kHead + "/a/ --> b\n", kOk, {}, 1},
    {"lines before [header] are ignored", "junk = 1\n/x/ --> y\n" + kHead + "/a/ --> b\n", kOk, {}, 1},
    {"blanks inside section headers, text after them",
     "  [ header ] x\nlanguage = enu\n\t[\tdata\t]trailing\n/a/ --> b\n", kOk, {}, 1},
    {"comments and blank lines anywhere", "# c\n\n[header]\n  # c\nlanguage = enu\n \t\n[data]\n# c\n\n/a/ --> b\n",
     kOk, {}, 1},
    {"carriage returns before line feeds", "[header]\r\nlanguage = enu\r\n[data]\r\n/a/ --> b\r\n", kOk, {}, 1},
    {"section names are case-sensitive", "[Header]\nlanguage = enu\n[data]\n", kScan, {11020}, 0},
    {"no [header] at all", "/a/ --> b\n", kScan, {11020}, 0},
    {"no [data] loads no rules", "[header]\nlanguage = enu\n[other]\n/a/ --> b\n", kOk, {}, 0},
    {"data ending after the header", "[header]\nlanguage = enu\n", KX_RETTT_ERR_END_OF_DATA, {}, 0},
    {"data ending after the header and a comment", "[header]\nlanguage = enu\n# c\n", KX_RETTT_ERR_END_OF_DATA, {},
     0},
    {"a section header after [data] is a rule line", kHead + "[x]\n", kScan, {11026}, 0},
    // Header lines.
    {"keys in any letter case, other keys ignored", "[header]\nLANGUAGE = enu\nTyPe = A\ncolour = red\n[data]\n",
     kOk, {}, 0},
    {"a key without = or blanks", "[header]\nlanguageenu\nlanguage = enu\n[data]\n", kOk, {11026}, 0},
    {"something else than = after the key", "[header]\nlanguage enu\nlanguage = enu\n[data]\n", kOk, {11011}, 0},
    {"no value", "[header]\nlanguage =  \nlanguage = enu\n[data]\n", kOk, {11026}, 0},
    {"a tab belongs to the key", "[header]\nlanguage\t= enu\n[data]\n", kScan, {11022}, 0},
    {"a second language", "[header]\nlanguage = enu\nlanguage = deu\n[data]\n", kScan, {11021}, 0},
    {"a second type", "[header]\nlanguage = enu\ntype = a\ntype = b\n[data]\n", kScan, {}, 0},
    {"a second type_out", "[header]\nlanguage = enu\ntype_out = a\ntype_out = b\n[data]\n", kScan, {}, 0},
    {"an invalid language is ignored", "[header]\nlanguage = english\nlanguage = enu\n[data]\n", kOk, {}, 0},
    {"no language", "[header]\ntype = a\n[data]\n/a/ --> b\n", kScan, {11022}, 0},
    // Rule lines.
    {"a vertical bar as delimiter and an unknown option g", kHead + "|a|g --> b\n", kOk, {11016}, 1},
    {"option letters with blanks among them", kHead + "/a/ i s\tx m --> b\n", kOk, {}, 1},
    {"an unquoted translation of two words", kHead + "/a/ --> b c\n", kOk, {11018}, 1},
    {"a quoted translation and a comment", kHead + "/a/ --> \"b c\"  # note\n", kOk, {}, 1},
    {"text after a quoted translation", kHead + "/a/ --> \"b\" c\n", kOk, {11018}, 1},
    {"a digit as delimiter", kHead + "1a1 --> b\n", kScan, {11015}, 0},
    {"a backslash as delimiter", kHead + "\\a\\ --> b\n", kScan, {11015}, 0},
    {"no closing delimiter", kHead + "/a --> b\n", kScan, {11026}, 0},
    {"an escaped closing delimiter", kHead + "/a\\/ --> b\n", kScan, {11026}, 0},
    {"nothing after the options", kHead + "/a/i\n", kScan, {11026}, 0},
    {"no -->", kHead + "/a/ -> b\n", kScan, {11011}, 0},
    {"nothing after -->", kHead + "/a/ -->  \t\n", kScan, {11026}, 0},
    {"no closing quote", kHead + "/a/ --> \"b\n", kScan, {11026}, 0},
    {"an expression that does not compile", kHead + "/a(b/ --> c\n", KX_RETTT_ERR_FAILED, {11006}, 0},
    {"three bad lines, good lines between, the first error returned",
     kHead + "/a/ --> b\n/(/ --> x\n/c/ --> d\n7x7 --> y\n/e/ --> f\n/g/ -> h\n/i/ --> j\n", KX_RETTT_ERR_FAILED,
     {11006, 11015, 11011}, 0},
    // Lines of 1,023 bytes with the line feed, and one byte more.
    {"a line of 1,023 bytes", kHead + "/a/ --> " + std::string(1014, 'b') + "\n", kOk, {}, 1},
    {"a line of 1,024 bytes", kHead + "/a/ --> " + std::string(1015, 'b') + "\n", KX_RETTT_ERR_FAILED, {11008}, 0},
    {"a last line of 1,023 bytes without line feed", kHead + "/a/ --> " + std::string(1015, 'b'), kOk, {}, 1},
    {"a last line of 1,024 bytes without line feed", kHead + "/a/ --> " + std::string(1016, 'b'),
     KX_RETTT_ERR_FAILED, {11008}, 0},
    {"a long line before [header]", std::string(2000, '#') + "\n" + kHead, KX_RETTT_ERR_FAILED, {11008}, 0},
    {"a long line after a bad line keeps the first error",
     kHead + "1a1 --> b\n/a/ --> " + std::string(2000, 'b') + "\n", kScan, {11015, 11008}, 0},
};

TEST(RulesetText, LoadTable) {
  for (const LoadCase &c : kLoadCases) {
    // A new heap and environment for each row keep the messages and the loaded state of one row
    // out of the next.
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.LoadText(c.text), c.rc) << c.what;
    EXPECT_EQ(env.Messages(), c.messages) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(env.RuleCount(), c.rules) << c.what;
      EXPECT_STREQ(tts_kx_ruleset_GetName(&env.set), "rules") << c.what;
    } else {  // a failed load keeps nothing and can be retried
      EXPECT_EQ(tts_kx_ruleset_GetName(&env.set), nullptr) << c.what;
      EXPECT_EQ(env.RuleCount(), 0u) << c.what;
      EXPECT_EQ(env.set.language, nullptr) << c.what;
      // Loading into the same object also shows that it is not still marked as loaded, since a
      // load on top of a loaded set returns KX_RETTT_ERR_STATE.
      EXPECT_EQ(env.LoadText(kHead), 0u) << c.what;
    }
  }
}

// The rules are bare rule lines, to which TextRules adds the header. The expected text is the
// result after the last rule.
struct RunCase {
  const char *what;
  std::vector<std::string> rules;
  std::string input, expected;
};

// With the rules a to b and b to c, "ab" becomes "bb" and then "cc", so the second rule works on
// the output of the first. In the row with the multi-byte delimiter the slash is an ordinary
// character; its literal is split after \xa7 because the hex escape would otherwise take in the a
// that follows. Doubled backslashes are C++ escapes: \\t reaches the loader as a backslash and a
// t, and comes out as a tab in the result.
const RunCase kRunCases[] = {
    {"a rule", {"/\\bSt\\./ --> Street"}, "St. John St.", "Street John Street"},
    {"rules run in order", {"/a/ --> b", "/b/ --> c"}, "ab", "cc"},
    {"an escaped delimiter belongs to the expression", {"/a\\/b/ --> x"}, "a/b", "x"},
    {"a multi-byte delimiter", {"\xc2\xa7" "a/b\xc2\xa7 --> x"}, "a/b", "x"},
    {"i is caseless", {"/abc/i --> x"}, "ABC", "x"},
    {"m is multi-line", {"/^b/m --> x"}, "a\nb", "a\nx"},
    {"s lets the dot match a line feed", {"/a.b/s --> x"}, "a\nb", "x"},
    {"x is extended", {"/a b # c/x --> x"}, "ab", "x"},
    {"without s the dot stops at a line feed", {"/a.b/ --> x"}, "a\nb", "a\nb"},
    {"expressions are UTF-8", {"/./ --> <$0>"}, "\xc3\xa9", "<\xc3\xa9>"},
    {"a quoted translation keeps its blanks", {"/x/ --> \" a  b \""}, "x", " a  b "},
    {"an unquoted translation ends at the blank", {"/x/ --> a b"}, "x", "a"},
    {"an escaped blank does not end it", {"/x/ --> a\\ b"}, "x", "a b"},
    {"a tab does not end it", {"/x/ --> a\tb"}, "x", "a\tb"},
    {"an empty quoted translation deletes", {"/x/ --> \"\""}, "axb", "ab"},
    {"an escaped quote inside quotes", {"/x/ --> \"a\\\"b\""}, "x", "a\"b"},
    {"groups and escapes in the translation", {"/(\\w+) (\\w+)/ --> \"$2\\t$1\""}, "ab cd", "cd\tab"},
    {"a rule with an unknown option still runs", {"|a|g --> b"}, "aa", "bb"},
};

TEST(RulesetText, RunTable) {
  for (const RunCase &c : kRunCases) {
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.LoadText(TextRules("enu", c.rules)), 0u) << c.what;
    TAMR_ERROR rc = 1;
    EXPECT_EQ(env.Run(c.input, &rc), c.expected) << c.what;
    EXPECT_EQ(rc, 0u) << c.what;
  }
}

// Blanks around a value are cut and those inside it stay. The type is stored in lower case,
// "Address" as "address", while type_out keeps its case.
TEST_F(Opened, HeaderValues) {
  ASSERT_EQ(env.LoadText("[header]\nlanguage = enu, eng  \ntype =  Address \t\ntype_out = Out Type\n[data]\n"), 0u);
  EXPECT_STREQ(env.set.language, "enu, eng");
  EXPECT_STREQ(env.set.type, "address");
  EXPECT_STREQ(env.set.typeOut, "Out Type");
}

TEST_F(Opened, MessageArguments) {
  // One load can cover all these messages because the loader goes on after a bad line. The first
  // line is only logged, for its option and its trailing text; the second does not compile, and as
  // the first error it decides the return code.
  ASSERT_EQ(env.LoadText(kHead + "|a|g --> b c \t\n/a(b/ --> c\n/a/ -> b\n/a --> b\n/a/ --> " +
                         std::string(1100, 'b') + "\n"),
            KX_RETTT_ERR_FAILED);
  const kxtest::TestLog &log = env.log;
  ASSERT_NE(log.FindPublic(11016), nullptr);
  EXPECT_EQ(log.FindPublic(11016)->Value("option"), "g");
  ASSERT_NE(log.FindPublic(11018), nullptr);
  // The rest of the line is reported with its trailing tab, unlike header values, which are
  // trimmed.
  EXPECT_EQ(log.FindPublic(11018)->Value("trailingString"), "c \t");
  ASSERT_NE(log.FindPublic(11006), nullptr);
  EXPECT_EQ(log.FindPublic(11006)->Value("regularExpression"), "a(b");
  EXPECT_FALSE(log.FindPublic(11006)->Value("message").empty());
  // Position 3 is the end of the three-character expression, where the group is still open.
  EXPECT_EQ(log.FindPublic(11006)->Value("characterPosition"), "3");
  ASSERT_NE(log.FindPublic(11011), nullptr);
  EXPECT_EQ(log.FindPublic(11011)->Value("separator"), "-> b");
  ASSERT_NE(log.FindPublic(11026), nullptr);
  EXPECT_EQ(log.FindPublic(11026)->Value("message"), "ruleset_ScanRuleLine: Missing end tag");
  ASSERT_NE(log.FindPublic(11008), nullptr);
  EXPECT_EQ(log.FindPublic(11008)->Value("maximumCharacters"), "1023");
  // The line has 8 + 1100 bytes. The message carries the first 1,023 of them, the 8 bytes up to
  // the translation and 1,015 b's.
  EXPECT_EQ(log.FindPublic(11008)->Value("line"), ("/a/ --> " + std::string(1100, 'b')).substr(0, 1023));
}

// Several checks share the id 11026, so its message argument has to tell them apart: it names the
// scanning function and the missing part. A missing closing delimiter and a missing closing quote
// give the same text.
TEST(RulesetText, StructureMessages) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"[header]\nlanguageenu\n", "ruleset_ScanHeaderLine: Missing separator"},
      {"[header]\nlanguage =\n", "ruleset_ScanHeaderLine: Missing value"},
      {kHead + "/a\n", "ruleset_ScanRuleLine: Missing end tag"},
      {kHead + "/a/\n", "ruleset_ScanRuleLine: Missing separator"},
      {kHead + "/a/ -->\n", "ruleset_ScanRuleLine: Missing translation"},
      {kHead + "/a/ --> \"b\n", "ruleset_ScanRuleLine: Missing end tag"},
  };
  for (const auto &c : cases) {
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    env.LoadText(c.text);
    ASSERT_NE(env.log.FindPublic(11026), nullptr) << c.message;
    EXPECT_EQ(env.log.FindPublic(11026)->Value("message"), c.message);
  }
}

// The good lines between bad ones are compiled: each leaves its trace record.
TEST_F(Opened, GoodLinesBetweenBadOnesAreCompiled) {
  // The level must be raised before the load, because the records collected below are written
  // while the rules are compiled.
  env.log.SetLevel(4);
  ASSERT_EQ(env.LoadText(kHead + "1a1 --> b\n/c/ --> d\n/(/ --> x\n/e/ --> f\n/g/ -> h\n"), kScan);
  std::vector<std::string> compiled;
  for (const auto &t : env.log.Traces()) {
    for (const auto &p : t.pairs)
      if (t.id == 2 && p.first == "REPLACE") compiled.push_back(p.second);
  }
  // The REPLACE value is the translation of a rule. The x of the line that does not compile and
  // the h of the line without a proper separator must not appear.
  EXPECT_EQ(compiled, (std::vector<std::string>{"d", "f"}));
  EXPECT_EQ(env.Messages(), (std::vector<TAMR_U32>{11015, 11006, 11011}));
}

// A value is valid if it is enough on its own to let a rule set load.
struct LanguageCase {
  const char *value;
  bool valid;
};

// An accepted entry here is a single *, two letters with a *, or three letters. Commas, spaces,
// tabs, form feeds and carriage returns may stand between or after entries, a vertical tab may
// not. Doubled and trailing commas pass, a leading one does not. One bad entry spoils the whole
// value: "enu,de" fails because of "de", although "enu" is accepted alone.
const LanguageCase kLanguageCases[] = {
    {"*", true},          {"en*", true},        {"EN*", true},       {"enu", true},        {"enu,deu", true},
    {"enu deu", true},    {"enu, \tdeu", true}, {"enu,,deu,", true}, {"enu \f\r,", true},  {"english", false},
    {"enudeu", false},    {"e*", false},        {"en", false},       {",enu", false},      {"enu,de", false},
    {"enu*", false},      {"**", false},        {"en?", false},      {"enu\vdeu", false},  {"\xc3\xa9nu", false},
};

TEST(RulesetText, LanguageValues) {
  for (const LanguageCase &c : kLanguageCases) {
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    // This is the one language line of the text. A rejected value is ignored, which leaves the set
    // without a language, and that is what logs 11022 and fails the load.
    const TAMR_ERROR rc = env.LoadText("[header]\nlanguage = " + std::string(c.value) + "\n[data]\n");
    EXPECT_EQ(rc, c.valid ? 0u : KX_RETTT_ERR_INVALID_ARG) << c.value;
    if (!c.valid) {
      EXPECT_NE(env.log.FindPublic(11022), nullptr) << c.value;
    }
  }
}

// One object is taken through its states in order, so the code expected from a call depends on the
// calls before it.
TEST_F(Opened, RecordStates) {
  EXPECT_EQ(tts_kx_ruleset_UnloadRules(&env.set), KX_RETTT_ERR_STATE);
  EXPECT_EQ(tts_kx_ruleset_LoadRules(&env.set, "x", nullptr, "text/plain", nullptr, 4), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_LoadRules(&env.set, "x", nullptr, "text/plain", "abcd", 0), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_LoadRules(nullptr, "x", nullptr, "text/plain", "abcd", 4), KX_RETTT_ERR_INVALID_ARG);
  const std::string text = TextRules("enu", {"/a/ --> b"});
  // A null content type is accepted, and the data is loaded as text.
  ASSERT_EQ(tts_kx_ruleset_LoadRules(&env.set, "", "/abs/rules", nullptr, text.data(), (TAMR_U32)text.size()), 0u);
  EXPECT_STREQ(tts_kx_ruleset_GetName(&env.set), KX_RETTT_DEFAULT_NAME);
  EXPECT_STREQ(tts_kx_ruleset_GetAbsName(&env.set), "/abs/rules");
  EXPECT_EQ(env.set.altEscape, 0);
  EXPECT_EQ(env.LoadText(text), KX_RETTT_ERR_STATE);
  EXPECT_EQ(tts_kx_ruleset_UnloadRules(&env.set), 0u);
  EXPECT_EQ(tts_kx_ruleset_GetName(&env.set), nullptr);
  EXPECT_EQ(tts_kx_ruleset_GetAbsName(&env.set), nullptr);
  EXPECT_EQ(tts_kx_ruleset_UnloadRules(&env.set), KX_RETTT_ERR_STATE);
  // The enabled flag does not depend on loaded rules: it reads 1 although the set has just been
  // unloaded.
  EXPECT_EQ(tts_kx_ruleset_GetEnabled(&env.set), 1);
  EXPECT_EQ(tts_kx_ruleset_GetEnabled(nullptr), 0);
  EXPECT_EQ(tts_kx_ruleset_GetName(nullptr), nullptr);
  // Loaded again, then closed without unloading: the close unloads.
  ASSERT_EQ(env.LoadText(text), 0u);
}

// Each change of the parameter or the name is followed by a new load, and a loaded set has to be
// unloaded before that. The last load is the one that has both this rule set name and the escape
// character in the parameter.
TEST_F(Opened, AlternativeEscapeRuleSet) {
  const std::string text = TextRules("enu", {"/a/ --> b"});
  ASSERT_EQ(env.LoadText(text, KX_RETTT_ALT_ESCAPE), 0u);
  EXPECT_EQ(env.set.altEscape, 0);  // the parameter is not set
  ASSERT_EQ(tts_kx_ruleset_UnloadRules(&env.set), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.resource.Paramc(), KX_RETTT_ALT_ESCAPE, ""), 0u);
  ASSERT_EQ(env.LoadText(text, KX_RETTT_ALT_ESCAPE), 0u);
  EXPECT_EQ(env.set.altEscape, 0);  // set to the empty text
  ASSERT_EQ(tts_kx_ruleset_UnloadRules(&env.set), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.resource.Paramc(), KX_RETTT_ALT_ESCAPE, "\x1b"), 0u);
  ASSERT_EQ(env.LoadText(text, "other"), 0u);
  EXPECT_EQ(env.set.altEscape, 0);
  ASSERT_EQ(tts_kx_ruleset_UnloadRules(&env.set), 0u);
  ASSERT_EQ(env.LoadText(text, KX_RETTT_ALT_ESCAPE), 0u);
  EXPECT_EQ(env.set.altEscape, 1);
}

TEST(RulesetText, OpenArguments) {
  kxtest::TestHeap heap;
  Env env(heap);
  // The resource and the substitution object are opened by hand instead of through Env::Open(),
  // which leaves setOpen false: the destructor then closes sub and does not touch the rule set of
  // the environment.
  ASSERT_EQ(env.resource.Open(), 0u);
  ASSERT_EQ(tts_kx_sub_ObjOpen(env.resource.Handle(), &env.sub), 0u);
  Ruleset set{};
  EXPECT_EQ(tts_kx_ruleset_ObjOpen(env.resource.Handle(), nullptr, &set), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_ObjOpen(env.resource.Handle(), env.sub, nullptr), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_ObjOpen(KX_HRESOURCE{}, env.sub, &set), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_ruleset_ObjClose(nullptr), KX_RETTT_ERR_INVALID_ARG);
  // A set that is open but holds no rules returns KX_RETTT_ERR_STATE instead, as RecordStates
  // checks.
  EXPECT_EQ(tts_kx_ruleset_UnloadRules(&set), KX_RETTT_ERR_INVALID_ARG);  // never opened
}

}  // namespace
