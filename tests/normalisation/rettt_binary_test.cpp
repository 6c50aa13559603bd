// RETTT rule sets in their binary form "USRT": the builder, text twins,
// damaged forms and records, the language test, closing and fault sweeps.
#include <pcre.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "rettt_fixture.h"
#include "tools/pcre_compile.h"
#include "tools/riffwriter.h"
#include "tools/usrt_builder.h"

namespace {

using kxtools::RiffWriter;
using rettttest::Env;
using rettttest::Opened;
using rettttest::TextRules;

// Passing options replaces the default, so a caller that wants another option and UTF-8 has to
// give both, as FormChunks does with PCRE_CASELESS | PCRE_UTF8.
std::vector<uint8_t> Compiled(const std::string &expression, int options = PCRE_UTF8) {
  std::string error;
  std::vector<uint8_t> code = kxtools::CompilePcre(expression, options, &error);
  // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning void.
  // On failure the caller gets an empty block.
  EXPECT_FALSE(code.empty()) << expression << ": " << error;
  return code;
}

// Turns a text rule set into the binary form of the same rules by parsing and then building it.
// Tests can so load one source both ways and compare the behaviour.
std::vector<uint8_t> Twin(const std::string &text) {
  kxtools::UsrtRuleSet set;
  std::string error;
  EXPECT_TRUE(kxtools::ParseRetttText(text, &set, &error)) << error;
  std::vector<uint8_t> form = kxtools::BuildUsrt(set, &error);
  EXPECT_FALSE(form.empty()) << error;
  return form;
}

// A USRT form of the given chunks after the version (6.3.2 unless given).
std::vector<uint8_t> Form(const std::vector<std::pair<std::string, std::string>> &chunks,
                          const std::string &version = "6.3.2", const std::string &formType = "USRT") {
  RiffWriter w("RIFF", formType);
  w.Version(version);
  // Chunks are written in the order given and may repeat. The cases with a second LANG or several
  // RULE chunks depend on that, which a map would not allow.
  for (const auto &c : chunks) w.Chunk(c.first, c.second);
  return w.Finish();
}

// The translation is passed without a terminator: the record writer adds the NUL and the padding.
std::string Record(const std::vector<uint8_t> &code, const std::string &translation) {
  return kxtools::UsrtRecord(code, translation);
}

// Adds the NUL that LANG and TYPE strings carry in a form. The count is given because a string
// built from the literal "\0" alone would be empty.
std::string Z(const std::string &s) { return s + std::string(1, '\0'); }

TEST(UsrtBuilder, RecordLayout) {
  // 61 bytes of block and a translation of 3 (4 with its NUL): 3 padding bytes.
  const std::vector<uint8_t> block(61, 0x5a);
  // The parts lie at 0 to 3 for the header, 4 to 64 for the block, 65 to 68 for the translation
  // with its NUL and 69 to 71 for the padding.
  const std::string r = Record(block, "abc");
  ASSERT_EQ(r.size(), 4u + 68u);
  EXPECT_EQ((uint8_t)r[0], 61);
  EXPECT_EQ((uint8_t)r[1], 0);
  EXPECT_EQ(r.substr(2, 2), std::string(2, '\0'));
  EXPECT_EQ(r.substr(4, 61), std::string(61, '\x5a'));
  EXPECT_EQ(r.substr(65, 4), Z("abc"));
  EXPECT_EQ(r.substr(69), std::string(3, '\0'));
  // No padding when the sizes already add up to a multiple of 4.
  EXPECT_EQ(Record(std::vector<uint8_t>(64, 1), "abc").size(), 4u + 68u);
  // 300 bytes and the NUL of an empty translation make 301, so 3 bytes of padding bring it to 304.
  EXPECT_EQ(Record(std::vector<uint8_t>(300, 1), "").size(), 4u + 304u);
}

// Looks for the parts in the raw bytes rather than loading the form, so a mistake shared by
// builder and loader would still show.
TEST(UsrtBuilder, FormChunks) {
  kxtools::UsrtRuleSet set{"enu, deu", "Address", {{"a", 0, "b"}, {"(c)", PCRE_CASELESS, "$1\\t"}}};
  const std::vector<uint8_t> form = kxtools::BuildUsrt(set);
  ASSERT_FALSE(form.empty());
  const std::string bytes(form.begin(), form.end());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // Bytes 4 to 7 hold the RIFF length, which puts the form type at 8.
  EXPECT_EQ(bytes.substr(8, 4), "USRT");
  EXPECT_NE(bytes.find("VERS"), std::string::npos);
  EXPECT_NE(bytes.find(Z("enu, deu")), std::string::npos);
  EXPECT_NE(bytes.find(Z("Address")), std::string::npos);
  const size_t rule = bytes.find("RULE");
  ASSERT_NE(rule, std::string::npos);
  // The two records follow each other without a gap. The second rule asks for PCRE_CASELESS alone,
  // yet its expected block has PCRE_UTF8 as well: the builder adds it. The escape in "$1\\t" is
  // stored as written and not expanded.
  const std::string records =
      Record(Compiled("a"), "b") + Record(Compiled("(c)", PCRE_CASELESS | PCRE_UTF8), "$1\\t");
  // Skips the four bytes of the chunk name and the four of its length.
  EXPECT_EQ(bytes.substr(rule + 8, records.size()), records);
  std::string error;
  // An open group does not compile. One such rule makes the whole build return an empty form, and
  // the error names the expression.
  set.rules.push_back({"a(", 0, "x"});
  EXPECT_TRUE(kxtools::BuildUsrt(set, &error).empty());
  EXPECT_NE(error.find("a("), std::string::npos);
}

TEST(UsrtBuilder, TextReadingRefusesWhatTheEngineRefuses) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"/a/ --> b\n", "no [header]"},
      {"[header]\nlanguage = english\n[data]\n", "no valid language"},
      {"[header]\nlanguage = enu\nlanguage = deu\n", "line 3: a second language"},
      {"[header]\nlanguage = enu\n[data]\n/a/ --> b\n\n/a/ -> b\n", "line 6: missing \"-->\""},
      {"[header]\nlanguage = enu\n[data]\n1a1 --> b\n", "line 4: digit or backslash as delimiter"},
      {"[header]\nlanguage = enu\n[data]\n/a/ --> \"b\n", "line 4: missing closing quote"},
      {"[header]\nlanguage = enu\n[data]\n/a/ --> " + std::string(1020, 'b') + "\n", "line 4: longer than"},
  };
  for (const auto &c : cases) {
    kxtools::UsrtRuleSet set;
    std::string error;
    EXPECT_FALSE(kxtools::ParseRetttText(c.text, &set, &error)) << c.error;
    // Compares just the beginning, so the rest of a message may change its wording without
    // breaking the test.
    EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0) << error;
  }
  // The command line's compiler: text in, a form that loads out.
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileRetttSource(TextRules("en*", {"/a/ --> b", "/(b)/i --> \"[$1]\""}), &image, &error))
      << error;
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.LoadBinary(std::vector<uint8_t>(image.begin(), image.end())), 0u);
  TAMR_ERROR rc = 1;
  // Rules run in order, each on the result of the one before: "aB" becomes "bB", and the caseless
  // second rule then brackets both letters.
  EXPECT_EQ(env.Run("aB", &rc), "[b][B]");
  EXPECT_STREQ(env.set.language, "en*");
}

// The first set covers the i, m and s options, a different delimiter, quotes, a trailing comment
// and escapes in a translation. The second starts with a byte order mark and a comment, and has
// empty matches and a group that may take no part.
const char *const kTwinTexts[] = {
    "[header]\nlanguage = enu\ntype = Address\n[data]\n"
    "/\\bSt\\./ --> Street\n"
    "/\\bDr\\./i --> \"Doctor \"\n"
    "|(\\d+)-(\\d+)| --> \"$1 to $2\"  # ranges\n"
    "/^x/m --> y\n"
    "/\xc3\xa9/ --> e\n"
    "/a.b/s --> \\x41\\101\n",
    "\xef\xbb\xbf# leading comment\n[header]\nlanguage = en*\n[data]\n/x*/ --> -\n/(a)(b)?/ --> [$2${1}0]\n",
};

// Chosen to reach the rules above. With the first set, "a\nb" matches /a.b/s because the dot may
// take the line break, and the hexadecimal and octal escapes turn it into "AA". With the second,
// "abab" first becomes "-a-b-a-b-" and then "-[a0]-b-[a0]-b-".
const char *const kTwinInputs[] = {"St. John and dr. Who, 3-5 times", "x\nxa\nb caf\xc3\xa9", "", "abab",
                                   "St.St. ", "a\nb"};

// Expected results are not written down: the text form is the measure for the binary one. A change
// that alters both in the same way passes here and has to be caught by tests with fixed results.
TEST(UsrtBuilder, BinaryRuleSetsRunLikeTheirTextTwins) {
  for (const char *text : kTwinTexts) {
    kxtest::TestHeap heap;
    Env textual(heap), binary(heap);
    ASSERT_EQ(textual.Open(), 0u);
    ASSERT_EQ(binary.Open(), 0u);
    ASSERT_EQ(textual.LoadText(text), 0u);
    ASSERT_EQ(binary.LoadBinary(Twin(text), "rules", KX_RETTT_BINARY_BROKER_TYPE), 0u);
    // Fatal, because the loop below uses one index for both rule sets.
    ASSERT_EQ(binary.RuleCount(), textual.RuleCount());
    EXPECT_STREQ(binary.set.language, textual.set.language);
    EXPECT_STREQ(binary.set.type, textual.set.type);
    for (TAMR_U32 i = 0; i < textual.RuleCount(); ++i)
      EXPECT_STREQ(binary.Rule(i).translation, textual.Rule(i).translation);
    for (const char *input : kTwinInputs) {
      TAMR_ERROR a = 1, b = 1;
      // The compiled blocks are not compared directly. Equal output over the inputs shows that
      // they behave alike.
      EXPECT_EQ(binary.Run(input, &b), textual.Run(input, &a)) << input;
      EXPECT_EQ(a, 0u);
      EXPECT_EQ(b, 0u);
    }
  }
}

// A form and what loading it should do. LoadTable reads rules when the load succeeds; after a
// failure it expects an empty set whatever is written here.
struct BinaryCase {
  const char *what;
  std::vector<uint8_t> form;
  TAMR_ERROR rc;  // 1: any failure of the form reader
  // Messages numbered 11000 to 11999, in the order logged. Not compared when rc is 1.
  std::vector<TAMR_U32> messages;
  TAMR_U32 rules;
};

// A function rather than a constant table, since the damaged records are made by altering a block
// compiled at run time.
std::vector<BinaryCase> BinaryCases() {
  const std::vector<uint8_t> a = Compiled("a");
  const std::string good = Record(a, "b");
  std::vector<uint8_t> badOpcode = a;
  // The first byte behind the block header is the first opcode. The header stays intact, so the
  // damage has to be found in the expression itself.
  badOpcode[KX_PCRE_COMPILED_HEADER_SIZE] = 0xff;
  std::vector<uint8_t> badMagic = a;
  badMagic[0] ^= 1;
  std::vector<uint8_t> longer = a;  // A covers 4 bytes more than the block says
  // The record's size field then counts the four added bytes, while the size inside the block
  // header stays the old one.
  longer.insert(longer.end(), 4, 0);
  // With "b" the record data takes the block's size plus 2. If that is already a multiple of 4
  // there is no padding to cut off, so "bb" is used, which needs 3 bytes.
  const std::string padded = (a.size() + 2) % 4 == 0 ? "bb" : "b";  // a record that needs padding
  std::string noPadding = Record(a, padded);
  // Keeps the 4-byte header, the block, the translation and its NUL, and so drops exactly the
  // padding.
  noPadding.resize(4 + a.size() + padded.size() + 1);
  const std::string lang = Z("enu");
  // Several rows differ in one detail. An empty LANG chunk counts as absent and a later one may
  // still set the language, but a chunk holding just a NUL is an invalid language. The row with
  // the unknown opcode puts a good record first, to show that rules read before the damage are
  // dropped too.
  return {
      {"language, type and a rule", Form({{"LANG", lang}, {"TYPE", Z("Address")}, {"RULE", good}}), 0, {}, 1},
      {"chunks in any order, several RULE chunks", Form({{"RULE", good}, {"LANG", lang}, {"RULE", good + good}}), 0,
       {}, 3},
      {"an unknown chunk", Form({{"LANG", lang}, {"XTRA", "zz"}, {"RULE", good}}), 0, {}, 1},
      {"empty LANG and TYPE chunks", Form({{"LANG", ""}, {"TYPE", ""}, {"LANG", lang}, {"TYPE", ""}}), 0, {}, 0},
      {"no LANG chunk", Form({{"RULE", good}}), 0, {}, 1},
      {"an empty RULE chunk", Form({{"LANG", lang}, {"RULE", ""}}), 0, {}, 0},
      {"an invalid language", Form({{"LANG", Z("english")}}), KX_RETTT_ERR_INVALID_ARG, {11022}, 0},
      {"a LANG chunk holding an empty string", Form({{"LANG", Z("")}}), KX_RETTT_ERR_INVALID_ARG, {11022}, 0},
      {"a second language", Form({{"LANG", lang}, {"LANG", Z("deu")}}), KX_RETTT_ERR_INVALID_ARG, {11021}, 0},
      {"a second type", Form({{"TYPE", Z("a")}, {"TYPE", Z("b")}}), KX_RETTT_ERR_INVALID_ARG, {}, 0},
      {"a language without terminator", Form({{"LANG", "enu"}}), 1, {}, 0},
      {"a language of 1,024 bytes", Form({{"LANG", Z(std::string(1024, 'a'))}}), 1, {}, 0},
      {"a type of 1,023 bytes", Form({{"TYPE", Z(std::string(1023, 'a'))}}), 0, {}, 0},
      {"another form type", Form({{"LANG", lang}}, "6.3.2", "USRX"), 1, {}, 0},
      {"a newer version", Form({{"LANG", lang}}, "6.3.3"), 1, {}, 0},
      {"an older version", Form({{"LANG", lang}}, "5.0.0"), 0, {}, 0},
      // Damaged records are refused before anything of theirs is run.
      {"a record header cut short", Form({{"LANG", lang}, {"RULE", good + "\x10"}}), KX_RETTT_ERR_FAILED, {}, 0},
      {"A past the chunk", Form({{"LANG", lang}, {"RULE", good.substr(0, 40)}}), KX_RETTT_ERR_FAILED, {}, 0},
      {"A of 65535 in a short chunk", Form({{"LANG", lang}, {"RULE", std::string("\xff\xff\0\0abcd", 8)}}),
       KX_RETTT_ERR_FAILED, {}, 0},
      {"a translation without terminator", Form({{"LANG", lang}, {"RULE", good.substr(0, 4 + a.size() + 1)}}),
       KX_RETTT_ERR_FAILED, {}, 0},
      {"padding past the chunk", Form({{"LANG", lang}, {"RULE", noPadding}}), KX_RETTT_ERR_FAILED, {}, 0},
      {"an unknown opcode", Form({{"LANG", lang}, {"RULE", good + Record(badOpcode, "b")}}), KX_RETTT_ERR_FAILED, {},
       0},
      {"a wrong magic", Form({{"LANG", lang}, {"RULE", Record(badMagic, "b")}}), KX_RETTT_ERR_FAILED, {}, 0},
      {"A larger than the block's own size", Form({{"LANG", lang}, {"RULE", Record(longer, "b")}}),
       KX_RETTT_ERR_FAILED, {}, 0},
      {"A smaller than a block header", Form({{"LANG", lang}, {"RULE", Record({1, 2, 3, 4}, "b")}}),
       KX_RETTT_ERR_FAILED, {}, 0},
      {"A of 0", Form({{"LANG", lang}, {"RULE", Record({}, "b")}}), KX_RETTT_ERR_FAILED, {}, 0},
  };
}

// Takes a new heap and environment for each row, so that messages and rules of one form cannot
// reach the next.
TEST(RulesetBinary, LoadTable) {
  for (const BinaryCase &c : BinaryCases()) {
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    const TAMR_ERROR rc = env.LoadBinary(c.form);
    if (c.rc == 1) {
      EXPECT_TRUE(tts_kx_err_Failed(rc)) << c.what;
      // The exact code is left open, but it has to come from the form reader. This tells a string
      // refused while reading from a language refused for its content.
      EXPECT_EQ(tts_kx_err_Module(rc), (TAMR_U32)KX_MOD_RIFFREADER) << c.what << std::hex << " " << rc;
    } else {
      EXPECT_EQ(rc, c.rc) << c.what;
      std::vector<TAMR_U32> messages;
      for (TAMR_U32 id : env.Messages())
        if (id >= 11000 && id < 12000) messages.push_back(id);
      EXPECT_EQ(messages, c.messages) << c.what;
    }
    if (rc == 0) {
      EXPECT_EQ(env.RuleCount(), c.rules) << c.what;
    } else {
      // A failed load leaves the rule set unloaded: no name and no rules, not even those accepted
      // before the failure.
      EXPECT_EQ(tts_kx_ruleset_GetName(&env.set), nullptr) << c.what;
      EXPECT_EQ(env.RuleCount(), 0u) << c.what;
    }
  }
}

// The rules depend on their order: the first turns the accented letter into e, giving "cafe@home",
// and the second then swaps the two words around the @.
TEST_F(Opened, BinaryTypeIsKeptAsWrittenAndRulesRun) {
  const std::string records = Record(Compiled("\xc3\xa9"), "e") + Record(Compiled("(\\w+)@(\\w+)"), "$2 at $1");
  ASSERT_EQ(env.LoadBinary(Form({{"LANG", Z("enu,deu")}, {"TYPE", Z("E-Mail")}, {"RULE", records}})), 0u);
  EXPECT_STREQ(env.set.type, "E-Mail");
  // The form has a TYPE chunk and nothing for an output type, so this stays null.
  EXPECT_EQ(env.set.typeOut, nullptr);
  TAMR_ERROR rc = 1;
  EXPECT_EQ(env.Run("caf\xc3\xa9@home", &rc), "home at cafe");
  EXPECT_EQ(rc, 0u);
}

// RULE data two bytes off a 4-byte boundary (the form aligns chunks to 2):
// every block is run from a copy of its own.
TEST_F(Opened, RecordsOffFourByteAlignment) {
  const std::string records = Record(Compiled("b+"), "-") + Record(Compiled("c"), "");
  std::vector<uint8_t> form = Form({{"LANG", Z("enu")}, {"RULE", records}});
  // Gives the offset of the first record, behind the chunk's name and length. It captures form by
  // reference, so it can be asked again after the form is replaced.
  auto ruleData = [&] { return std::string(form.begin(), form.end()).find("RULE") + 8; };
  // The extra chunk takes 8 bytes of header and 2 of data. These 10 bytes move the RULE data by 2
  // modulo 4, from a multiple of 4 to the offset wanted.
  if (ruleData() % 4 != 2) form = Form({{"LANG", Z("enu")}, {"XTRA", "zz"}, {"RULE", records}});
  // Makes sure the form is really misaligned, as the test would otherwise pass without trying
  // anything.
  ASSERT_EQ(ruleData() % 4, 2u);
  ASSERT_EQ(env.LoadBinary(form), 0u);
  ASSERT_EQ(env.RuleCount(), 2u);
  for (TAMR_U32 i = 0; i < 2; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(env.Rule(i).code) % sizeof(void *), 0u);
  TAMR_ERROR rc = 1;
  // "b+" turns "abbbcd" into "a-cd", and the empty translation of the second rule removes the c.
  EXPECT_EQ(env.Run("abbbcd", &rc), "a-d");
}

TEST_F(Opened, BinaryDataAsTextIsReadAsText) {
  // The broker type decides how the data is read, not the RIFF signature. Read as text, the form
  // has no [header], which is logged as 11020.
  EXPECT_EQ(env.LoadBinary(Twin(TextRules("enu", {"/a/ --> b"})), "rules", "application/octet-stream"),
            KX_RETTT_ERR_INVALID_ARG);
  EXPECT_NE(env.log.FindPublic(11020), nullptr);
}

// One language string, one code asked for and the answer expected while the rule set is enabled.
struct LanguageTestCase {
  const char *language;  // null: a rule set without language
  const char *code;
  int enabled;
};

// Letter case does not matter. A star after a prefix accepts codes that begin with it, while a
// list entry has to match the whole code: "enu" does not accept "enu-long-code". The blank after a
// comma is not part of the next entry.
const LanguageTestCase kLanguageTests[] = {
    {"*", "deu", 1},           {"*", "x", 1},             {"en*", "enu", 1},        {"en*", "ENG", 1},
    {"En*", "enx", 1},         {"en*", "deu", 0},         {"enu, eng", "ENU", 1},   {"enu, eng", "eng", 1},
    {"enu,deu", "enu", 1},     {"enu,deu", "deu", 1},     {"enu,deu", "fra", 0},    {"enu", "enu-long-code", 0},
    {"enu", "", 0},            {"enu", nullptr, 0},       {nullptr, "enu", 0},
};

TEST(RulesetBinary, GetEnabledForLng) {
  for (const LanguageTestCase &c : kLanguageTests) {
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    std::vector<std::pair<std::string, std::string>> chunks;
    // A null language leaves the chunk out. Such a form loads, but the rule set is then not
    // enabled for "enu".
    if (c.language != nullptr) chunks.push_back({"LANG", Z(c.language)});
    ASSERT_EQ(env.LoadBinary(Form(chunks)), 0u) << c.language;
    EXPECT_EQ(tts_kx_ruleset_GetEnabledForLng(&env.set, c.code), c.enabled)
        << (c.language ? c.language : "(none)") << " / " << (c.code ? c.code : "(null)");
    // Has to follow the check above: once switched off, the rule set answers 0 even for a code its
    // language accepts.
    tts_kx_ruleset_SetEnabled(&env.set, 0);
    EXPECT_EQ(tts_kx_ruleset_GetEnabledForLng(&env.set, c.code), 0);
  }
  EXPECT_EQ(tts_kx_ruleset_GetEnabledForLng(nullptr, "enu"), 0);
}

// Opens the parts one by one instead of with env.Open, so that the live blocks can be counted
// between opening the substitution object and opening the rule set.
TEST(RulesetBinary, ObjCloseUnloads) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.resource.Open(), 0u);
  ASSERT_EQ(env.resource.OpenLog(&env.log), 0u);
  ASSERT_EQ(tts_kx_sub_ObjOpen(env.resource.Handle(), &env.sub), 0u);
  const size_t before = heap.LiveBlocks();
  ASSERT_EQ(tts_kx_ruleset_ObjOpen(env.resource.Handle(), env.sub, &env.set), 0u);
  ASSERT_EQ(env.LoadBinary(Twin(TextRules("enu", {"/a/ --> b", "/c/ --> d"}))), 0u);
  EXPECT_GT(heap.LiveBlocks(), before);
  EXPECT_EQ(tts_kx_ruleset_ObjClose(&env.set), 0u);
  // Closing without unloading first has to release the rules, the name and whatever else the load
  // allocated, which brings the count back to where it was.
  EXPECT_EQ(heap.LiveBlocks(), before);
  // The rule set is a member of env and not a heap block, so its fields can still be read after
  // closing.
  EXPECT_EQ(env.set.name, nullptr);
  EXPECT_EQ(env.set.rules, nullptr);
}

// Clones the rule vector and checks that the copy is deep: both rule sets free their own blocks,
// so sharing one would free it twice.
TEST(RulesetBinary, RuleCopyParts) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.LoadText(TextRules("enu", {"/a+/ --> b"})), 0u);
  vector *clone = nullptr;
  ASSERT_TRUE(tts_kx_vector_ObjClone(env.set.rules, &clone));
  void *p = nullptr;
  // Points into the clone and is valid until the clone is closed.
  ASSERT_TRUE(tts_kx_vector_GetElemAt(clone, 0, &p));
  const RulesetRule *copy = static_cast<const RulesetRule *>(p);
  EXPECT_NE(copy->code, env.Rule(0).code);
  EXPECT_STREQ(copy->translation, "b");
  char *out = nullptr;
  // Runs the copied block, as a different address alone would not show that its content came
  // along. "a+" takes both letters, hence one b.
  EXPECT_EQ(tts_kx_sub_GsubCompiledRe(env.sub, copy->code, copy->translation, "xaax", &out), 0u);
  EXPECT_STREQ(out, "xbx");
  env.Free(out);
  EXPECT_TRUE(tts_kx_vector_ObjClose(clone));
  RulesetRule missing{nullptr, nullptr}, to{};
  // A rule without parts cannot be copied: the result is 0 and the target keeps its null code.
  EXPECT_EQ(rule_CopyParts(&missing, heap.Engine(), &to), 0);
  EXPECT_EQ(to.code, nullptr);
}

TEST(RulesetFaults, LoadRulesSweeps) {
  const std::string text = "\xef\xbb\xbf[header]\nlanguage = enu\ntype = A\ntype_out = B\n[data]\n"
                           "/a/ --> b\n/(c)(d)/i --> \"$2 $1\"\n/e/ --> f\n/g/ --> h\n/i/ --> j\n/k/ --> l\n"
                           "/m/ --> n\n/o/ --> p\n/q/ --> r\n";
  // Built once before the sweeps, apart from the heap handed to a run.
  const std::vector<uint8_t> form = Twin(text);
  for (int binary = 0; binary < 2; ++binary) {
    // Load failures seen, with the message each logged last.
    std::set<std::pair<TAMR_ERROR, TAMR_U32>> failures;
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) {
          Env env(heap);
          TAMR_ERROR e = env.Open();
          // Failures while opening are returned before anything is recorded, so the set holds load
          // failures alone.
          if (e != 0) return e;
          e = binary ? env.LoadBinary(form) : env.LoadText(text);
          if (e != 0) {
            // Wherever the load breaks off, the rule set must be empty again and not keep the
            // rules appended so far.
            EXPECT_EQ(env.set.name, nullptr);
            EXPECT_EQ(env.RuleCount(), 0u);
            failures.insert({e, env.Messages().empty() ? 0u : env.Messages().back()});
          } else {
            // The nine rules of the text. A load that reports success with fewer would have
            // swallowed an error.
            EXPECT_EQ(env.RuleCount(), 9u);
          }
          return e;
        },
        100000, true);
    // The name's copy (11002) and a rule that cannot be appended (11023).
    EXPECT_EQ(failures.count({KX_RETTT_ERR_NO_MEMORY, KX_RETTT_MSG_NO_MEMORY}), 1u) << binary;
    // Requires that this failure was reached with its own code and message, for the text as well
    // as for the binary form.
    EXPECT_EQ(failures.count({KX_RETTT_ERR_APPEND, KX_RETTT_MSG_APPEND}), 1u) << binary;
  }
}

}  // namespace
