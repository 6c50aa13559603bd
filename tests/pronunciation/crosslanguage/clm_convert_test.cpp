// ConvertTranscription and RemoveInvalidPhonemes: the order of the rule
// sets and the map, substitution rules (once, global, empty matches,
// groups), phoneme maps, the inventory checks and their warnings, the
// argument codes, output overflows, and a fault sweep.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clm_fixture.h"
#include "test_install.h"

namespace {

using clmtest::Env;
using clmtest::kUntouched;
using clmtest::Loaded;
using kxtools::ClmpSection;
using kxtools::ClmpSettings;

struct Rule {
  ClmpSection section;
  const char *code;
  std::string pattern, replacement;
};

// Rules of the source language "src" (pre-mapping rules 1 unless said),
// applied to input with the standard map and inventories.
struct RuleCase {
  const char *what;
  std::vector<Rule> rules;
  std::string input;
  std::string output;
};

std::string Groups(int count) {
  std::string p;
  for (int i = 0; i < count; ++i) p += "(b)";
  return p;
}

TEST(ClmConvert, SubstitutionRules) {
  const ClmpSection pre = ClmpSection::kPre1;
  const RuleCase cases[] = {
      {"'^' replaces once", {{pre, "src", "^b|a", "e"}}, "bab", "eab"},
      {"others replace every match", {{pre, "src", "a|^b", "e"}}, "bab", "eeb"},
      {"$1 and a letter", {{pre, "src", "(b)a", "$1z"}}, "baba", "bzbz"},
      {"empty replacement deletes", {{pre, "src", "a", ""}}, "bab", "bb"},
      // Patterns that match the empty string once filled the output.
      {"empty matches insert once per position (x*)", {{pre, "src", "x*", "k"}}, "aba", "kakbkak"},
      {"an empty '^' match inserts once", {{pre, "src", "^", "k"}}, "ab", "kab"},
      {"an empty match, then a longer one", {{pre, "src", "b*", "k"}}, "abb", "kak"},
      {"an empty match at the end", {{pre, "src", "$", "z"}}, "ab", "abz"},
      {"group 29 inserts, 30 and 31 do not", {{pre, "src", Groups(32), "$29e$30e$31e"}}, std::string(32, 'b'),
       "beee"},
      {"a group the pattern lacks", {{pre, "src", "(a)", "$2z$1"}}, "a", "za"},
      {"a group that took no part", {{pre, "src", "(q)?a", "$1z"}}, "a", "z"},
      {"\\$1 stays literal",
       {{pre, "src", "(a)", "\\$1"}, {ClmpSection::kPre2, "src", "\\\\\\$1", "k"}},
       "ab",
       "kb"},
      {"a rule sees the result of the one before", {{pre, "src", "a", "b"}, {pre, "src", "bb", "c"}}, "ab", "c"},
      {"rules of another language do not run", {{pre, "oth", "a", "b"}}, "a", "a"},
  };
  for (const RuleCase &c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    ClmpSettings s = clmtest::StandardSettings();
    for (const Rule &r : c.rules) s.Rule(r.section, r.code, r.pattern, r.replacement);
    ASSERT_EQ(env.Load(s), 0u);
    TAMR_ERROR rc = 1;
    EXPECT_EQ(env.Convert("src", c.input, &rc, 1000), c.output);
    EXPECT_EQ(rc, 0u);
  }
}

// A match deeper than the converter's match depth is no match: the rule
// is passed over without an out-of-memory report, the next rule runs and
// the conversion succeeds.
TEST(ClmConvert, AMatchBeyondTheDepthLimitIsNoMatch) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ClmpSettings s = clmtest::StandardSettings();
  s.Rule(ClmpSection::kPre1, "src", "(a|b)*c", "k");
  s.Rule(ClmpSection::kPre1, "src", "a", "b");
  ASSERT_EQ(env.Load(s), 0u);
  TAMR_ERROR rc = 1;
  EXPECT_EQ(env.Convert("src", std::string(300, 'a'), &rc, 1000), std::string(300, 'b'));
  EXPECT_EQ(rc, 0u);
  EXPECT_FALSE(env.Logged(50000));
  // A short subject stays within the depth and matches.
  EXPECT_EQ(env.Convert("src", "abac", &rc, 1000), "k");
  EXPECT_EQ(rc, 0u);
}

TEST(ClmConvert, RuleSetsAndMapInTheirOrder) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // Each step rewrites the mark the step before it leaves; the "ANY"
  // records of the map and of the second rule sets are never applied.
  ClmpSettings s = clmtest::StandardSettings();
  s.Rule(ClmpSection::kPre1, "src", "$", "p");
  s.Rule(ClmpSection::kPre2, "src", "p$", "q");
  s.Rule(ClmpSection::kPre1, "ANY", "q$", "r");
  s.Map("src", "r", "s");
  s.Rule(ClmpSection::kPost1, "src", "s$", "t");
  s.Rule(ClmpSection::kPost1, "ANY", "t$", "u");
  s.Rule(ClmpSection::kPost2, "src", "u$", "v");
  s.Map("ANY", "a", "z");
  s.Rule(ClmpSection::kPre2, "ANY", "$", "z");
  s.Rule(ClmpSection::kPost2, "ANY", "$", "z");
  ASSERT_EQ(env.Load(s), 0u);
  TAMR_ERROR rc = 1;
  EXPECT_EQ(env.Convert("src", "a", &rc), "av");
  EXPECT_EQ(rc, 0u);
  // The native language is not converted: no rule runs, but the phonemes
  // outside its inventory go.
  EXPECT_EQ(env.Convert("nat", "a x b", &rc), "ab");
  EXPECT_EQ(rc, 0x8bf03e85u);
  EXPECT_EQ(env.Convert("nat", "ab", &rc), "ab");
  EXPECT_EQ(rc, 0u);
}

TEST_F(Loaded, MapsPhonemeByPhoneme) {
  struct Case {
    std::string input, output;
  } const cases[] = {
      {"x", "k"},
      {"t&s a: 9", "tsA@`"},  // targets of several phonemes
      {"b[120] a:", "bA"},     // unmapped phonemes pass; prosody brackets go
      {"\x12x", "\x12k"},
      {"ba:", "bA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    TAMR_ERROR rc = 1;
    EXPECT_EQ(env.Convert("src", c.input, &rc), c.output);
    EXPECT_EQ(rc, 0u);
  }
}

TEST(ClmConvert, WarningsComeWithTheCleanedResult) {
  kxtest::TestHeap heap;
  Env env(heap, 4);
  ASSERT_EQ(env.Open(), 0u);
  ClmpSettings s = clmtest::StandardSettings();
  s.Rule(ClmpSection::kPre1, "src", "b", "B");  // B is no native phoneme
  ASSERT_EQ(env.Load(s), 0u);
  struct Case {
    std::string input, output;
    TAMR_ERROR rc;
  } const cases[] = {
      {"Qa", "a", 0x8bf03e85},    // Q is no source phoneme
      {"ab", "a", 0x8bf03e86},    // B made by a rule
      {"Qba", "a", 0x8bf03e86},   // both: the result's warning
      {"a  c", "ac", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    TAMR_ERROR rc = 0;
    EXPECT_EQ(env.Convert("src", c.input, &rc), c.output);
    EXPECT_EQ(rc, c.rc);
  }
  EXPECT_TRUE(env.log.HasText("Wrong W&Z+ phoneme Q"));
  EXPECT_TRUE(env.log.HasText("Wrong W&Z+ phoneme B"));
}

TEST_F(Loaded, OutputSizeZeroOnlyValidates) {
  TAMR_ERROR rc = 1;
  EXPECT_EQ(env.Convert("src", "ab", &rc, 0), "");  // the fixture checks that nothing was written
  EXPECT_EQ(rc, 0u);
  env.Convert("src", "aQ", &rc, 0);
  EXPECT_EQ(rc, 0x8bf03e85u);
  env.Convert("oth", "a", &rc, 0);  // no inventory to check against
  EXPECT_EQ(rc, 0x8bf03e85u);
}

TEST_F(Loaded, FailuresLeaveTheOutput) {
  TAMR_ERROR rc = 0;
  EXPECT_EQ(env.Convert("ANY", "a", &rc), kUntouched);
  EXPECT_EQ(rc, 0x8bf03e8bu);
  // A language without a map.
  EXPECT_EQ(env.Convert("oth", "a", &rc), kUntouched);
  EXPECT_EQ(rc, 0x8bf03e8bu);
  const kxtest::TestLog::Public *p = env.log.FindPublic(KX_CLM_MSG_FORMAT);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("Invalid language"), "oth");
  // Nothing left after the source check.
  EXPECT_EQ(env.Convert("src", "Q", &rc), kUntouched);
  EXPECT_EQ(rc, 0x8bf03e8bu);
}

TEST_F(Loaded, ArgumentCodes) {
  char out[16] = "keep";
  const ICLM *t = env.t;
  EXPECT_EQ(t->pfConvertTranscription(env.h, "src", "ab", 0, out, 16), 0x8bf03e89u);
  EXPECT_EQ(t->pfConvertTranscription(env.h, "src", "ab", 3, out, 2), 0x8bf03e89u);
  EXPECT_EQ(t->pfConvertTranscription(env.h, "src", nullptr, 3, out, 16), 0x8bf03e8au);
  EXPECT_EQ(t->pfConvertTranscription(env.h, "src", "ab", 3, nullptr, 16), 0x8bf03e8au);
  EXPECT_EQ(t->pfConvertTranscription(env.h, "src", "", 1, out, 16), 0x8bf03e8au);
  EXPECT_EQ(t->pfConvertTranscription(env.h, nullptr, "ab", 3, out, 16), 0x8bf03e8au);
  EXPECT_STREQ(out, "keep");
  // The input is read only as far as its length says, the last byte being
  // its terminator's place.
  EXPECT_EQ(t->pfConvertTranscription(env.h, "src", "abc", 3, out, 16), 0u);
  EXPECT_STREQ(out, "ab");
}

TEST(ClmConvert, OutputOverflows) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ClmpSettings s = clmtest::StandardSettings();
  s.Rule(ClmpSection::kPre1, "src", "a", "aaaa");
  s.Map("src", "b", "bbbbbbbb");
  ASSERT_EQ(env.Load(s), 0u);
  TAMR_ERROR rc = 0;
  // The output size bounds every result, its NUL included.
  EXPECT_EQ(env.Convert("src", "aa", &rc, 8), "untouch");
  EXPECT_EQ(rc, 0x8bf02009u);
  EXPECT_TRUE(env.Logged(KX_CLM_MSG_OVERFLOW));
  EXPECT_EQ(env.Convert("src", "aa", &rc, 9), "aaaaaaaa");
  EXPECT_EQ(rc, 0u);
  // A map result that does not fit.
  EXPECT_EQ(env.Convert("src", "b", &rc, 8), "untouch");
  EXPECT_EQ(rc, 0x8bf03e8bu);
  EXPECT_TRUE(env.Logged(KX_CLM_MSG_FORMAT));
  EXPECT_EQ(env.Convert("src", "b", &rc, 9), "bbbbbbbb");
  EXPECT_EQ(rc, 0u);
}

TEST_F(Loaded, RemoveInvalidPhonemes) {
  struct Case {
    std::string input, output;
    TAMR_ERROR rc;
  } const cases[] = {
      {"a b\tc", "abc", 0},
      {"a\x12 b\x12", "a\x12" "b\x12", 0},  // 0x12 stays
      {"1a&", "a", 0},                    // bytes that begin no unit go silently
      {"a[100 (10,90)]b", "ab", 0},
      {"a: t&s 9", "a:t&s9", 0},
      {"aQb", "ab", 0x8bf02000},
      {"A", "", 0x8bf02000},
      {"", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    TAMR_ERROR rc = 1;
    EXPECT_EQ(env.Remove("src", c.input, &rc), c.output);
    EXPECT_EQ(rc, c.rc);
  }
  TAMR_ERROR rc = 0;
  EXPECT_EQ(env.Remove("oth", "a b", &rc), "a b");
  EXPECT_EQ(rc, 0x8bf03e8bu);
  char text[4] = {'a', 'b', 'c', 'd'};  // no NUL: the last byte is its place
  EXPECT_EQ(env.t->pfRemoveInvalidPhonemes(env.h, "src", text, 4), 0u);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(env.t->pfRemoveInvalidPhonemes(env.h, "src", text, 0), 0x8bf03e89u);
  EXPECT_EQ(env.t->pfRemoveInvalidPhonemes(env.h, "src", nullptr, 4), 0x8bf03e8au);
}

TEST(ClmConvert, FaultSweep) {
  ClmpSettings s = clmtest::StandardSettings();
  s.Rule(ClmpSection::kPre1, "src", "(b)(a:)", "$2$1");
  s.Rule(ClmpSection::kPost1, "ANY", "x*", "");
  s.Rule(ClmpSection::kPost2, "src", "^k", "g");
  std::unique_ptr<Env> env;
  kxtest::CallFaultSweep(
      [&](kxtest::TestHeap &heap) {
        env = std::make_unique<Env>(heap);
        TAMR_ERROR e = env->Open();
        return e != 0 ? e : env->Load(s);
      },
      [&](kxtest::TestHeap &) {
        TAMR_ERROR rc = 0;
        const std::string out = env->Convert("src", "x b a: t&s 9 b a:", &rc);
        EXPECT_EQ(out, rc == 0 ? "gAbts@`Ab" : kUntouched);
        return rc;
      },
      [&](kxtest::TestHeap &) {
        env.reset();
        return TAMR_ERROR{0};
      });
}

}  // namespace
