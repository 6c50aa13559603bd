// Domain and language tags of regions: golden sentences with their token
// records, the records that result, the traces of refused adjustments, the
// errors and allocation failures.
#include "frontend/normalisation/langtags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/langtags_internal.h"
#include "test_heap.h"

namespace {

using kxtest::FeToken;
using kxtest::FrontEndEnv;
using kxtest::TestHeap;

// Positions are byte offsets cut to 16 bits, with the end excluded: "hello" is 0 to 5.
FeToken Tok(TAMR_U32 type, TAMR_U32 from, TAMR_U32 to, const std::string &tag, const std::string &norm = "",
            const std::string &langMap = "") {
  FeToken t;
  t.type = type;
  t.from = (TAMR_U16)from;
  t.to = (TAMR_U16)to;
  t.tag = tag;
  t.norm = norm;
  t.langMap = langMap;
  return t;
}
// A region carries a tag, and a normalised token carries text and language map instead. The map
// holds one class letter per byte of the text.
FeToken Region(TAMR_U32 from, TAMR_U32 to, const std::string &tag) { return Tok(TOKEN_USER_TN, from, to, tag); }
FeToken Norm(TAMR_U32 from, TAMR_U32 to, const std::string &norm, const std::string &map = "") {
  return Tok(TOKEN_INT_TN, from, to, "", norm, map);
}

// "R 0-7 latin" for a region (with " lid" when it has a language map),
// "I 0-3 abc [LLL]" for a normalised token.
std::vector<std::string> Summary(const std::vector<FeToken> &tokens) {
  // Keeps the order in which the records come back, so a comparison checks their order as well as
  // their content.
  std::vector<std::string> out;
  for (const auto &t : tokens) {
    const std::string span = std::to_string(t.from) + "-" + std::to_string(t.to);
    if (t.type == TOKEN_USER_TN)
      out.push_back("R " + span + " " + t.tag + (t.langMap.empty() ? "" : " " + t.langMap));
    else
      out.push_back("I " + span + " " + t.norm + " [" + t.langMap + "]");
  }
  return out;
}

// Every name ends with a bar, the last one too. The tags "latin", "ged" and "phon" used in the
// rows are not in the list.
constexpr const char *kEsc = "normal|spell|date|";

struct Row {
  const char *name, *text;
  std::vector<FeToken> tokens;
  std::vector<std::string> expected;
  const char *trace;  // a trace line part expected, or null
};

// For "ab cd" with the map "NN GG" the region 0-5 is split where the class changes. The blank at 2
// joins the part before it, which gives 0-3 normal and 3-5 latin. With "NNGGG" the blank has class
// G but still joins the N part, so the regions come out the same.
TEST(LangTags, GoldenSentences) {
  // In the spaced row the region 3-8 is longer than its token 3-5. The token is stretched to 8,
  // and three blanks are added to both the text and the map so that they stay equally long: "ab
  // " and "GG   ". In the two rows with date_xyz the blank at 2 moves to the normal region and the
  // date region starts at 3.
  const Row rows[] = {
      {"without a language map nothing changes", "hello world",
       {Region(0, 11, "normal"), Norm(0, 5, "hello")},
       {"R 0-11 normal", "I 0-5 hello []"},
       "No LangMaps to process"},
      {"a latin region is class L of the default domain", "abc def",
       {Region(0, 7, "latin"), Norm(0, 3, "abc", "LLL")},
       {"I 0-3 abc [LLL]", "R 0-7 latin"},
       "adjusted rec"},
      {"date_xyz is the domain date with the language xyz", "12 mai",
       {Region(0, 6, "date_xyz"), Norm(0, 2, "12", "XX")},
       {"I 0-2 12 [XX]", "R 0-6 date_xyz"},
       nullptr},
      {"a language map splits its region; a letter without a language is latin", "ab cd",
       {Region(0, 5, "normal"), Norm(0, 5, "ab cd", "NN GG")},
       {"I 0-5 ab cd [NN GG]", "R 0-3 normal", "R 3-5 latin"},
       nullptr},
      {"blanks of another class join the previous region", "ab cd",
       {Region(0, 5, "normal"), Norm(0, 5, "ab cd", "NNGGG")},
       {"I 0-5 ab cd [NNGGG]", "R 0-3 normal", "R 3-5 latin"},
       "Append region 2..3 to previous N region"},
      {"phon regions survive", "ab xy",
       {Region(0, 2, "normal"), Region(3, 5, "phon"), Norm(0, 2, "ab", "NN")},
       {"R 0-3 normal", "R 3-5 phon", "I 0-2 ab [NN]"},
       nullptr},
      {"a spaced region grows the language map and the normalised text", "xy ab   ",
       {Region(0, 3, "normal"), Region(3, 8, "ged"), Norm(3, 5, "ab", "GG")},
       {"R 0-3 normal", "I 3-8 ab    [GG   ]", "R 3-8 ged"},
       "spaced region found...adjust token end from 5 to 8"},
      {"the end check refuses to bisect a token of another domain", "ab cd",
       {Region(0, 2, "normal"), Region(2, 5, "date_xyz"), Norm(0, 1, "a", "N"), Norm(1, 2, "b", "N")},
       // The blank between joins the region before it, domain and all.
       {"I 0-1 a [N]", "I 1-2 b [N]", "R 0-3 normal", "R 3-5 date_xyz"},
       "block adjusting: bisects token rec"},
      {"the start check refuses to reach into a region of another domain", "ab cd",
       {Region(0, 2, "normal"), Region(2, 5, "date_xyz"), Norm(4, 5, "d", "X")},
       {"R 0-3 normal", "R 3-5 date_xyz", "I 4-5 d [X]"},
       "block adjusting: bisects token rec"},
      {"the language map's region token gets lid", "ab",
       {Tok(TOKEN_USER_TN, 0, 2, "normal", "", "x"), Norm(0, 2, "ab", "NN")},
       {"I 0-2 ab [NN]", "R 0-2 normal lid"},
       nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    TestHeap heap;
    // The expected trace parts need a level above 4.
    FrontEndEnv env(heap, 5);
    ASSERT_EQ(env.OpenStandard(), 0u);
    ASSERT_EQ(env.NewSentence(r.text), 0u);
    // Tokens belong to the sentence just made, so this has to follow NewSentence.
    ASSERT_EQ(env.AddTokens(r.tokens), 0u);
    ASSERT_EQ(tts_kx_updateTokenDomainLanguageTags(env.Record(), env.Ld(), env.Db(), kEsc, "normal"), 0u);
    // The order counts here: in the latin row the region is given before the token and is expected
    // after it.
    EXPECT_EQ(Summary(env.Tokens()), r.expected);
    if (r.trace != nullptr) {
      EXPECT_TRUE(env.log.HasText(r.trace)) << r.trace;
    }
  }
}

// Above log level 4 the pass dumps its token table, the text and class map
// at each step and the token records before and after; at 4 none of it.
TEST(LangTags, DumpsOnlyAboveLevelFour) {
  // The parts come from different steps of one pass over "abc def". "] 0,7 " is the span of the
  // region and "   0,  3 " that of the token. DELETE and INSERT both appear although the region
  // keeps its span and tag, as it ends up behind the token.
  const char *const dumps[] = {"lingdb at start of langmap expansion",
                               "DUMP before processing",
                               "] 0,7 ",
                               "Sent=abc def",
                               "DUMP after langmap realign",
                               "Map =LLL",
                               "DUMP after inserting langMaps",
                               "After Adjusting End Check",
                               "After Region Check",
                               "DUMP before update lingdb",
                               " ** DELETE **",
                               " ** INSERT **",
                               "lingdb at end of langmap expansion",
                               "   0,  3 ",
                               "\"abc\" \"LLL\"",
                               "ESC(latin    ) \"abc def\""};
  // The same input runs at both levels, so a difference in the log can come from the level alone.
  for (TAMR_U32 level : {4u, 5u}) {
    SCOPED_TRACE(level);
    TestHeap heap;
    FrontEndEnv env(heap, level);
    ASSERT_EQ(env.OpenStandard(), 0u);
    ASSERT_EQ(env.NewSentence("abc def"), 0u);
    ASSERT_EQ(env.AddTokens({Region(0, 7, "latin"), Norm(0, 3, "abc", "LLL")}), 0u);
    ASSERT_EQ(tts_kx_updateTokenDomainLanguageTags(env.Record(), env.Ld(), env.Db(), kEsc, "normal"), 0u);
    // One check serves both runs: each part must be present at 5 and absent at 4.
    for (const char *d : dumps) EXPECT_EQ(env.log.HasText(d), level == 5) << d;
  }
}

TEST(LangTags, TokensAndEscapeListMissing) {
  TestHeap heap;
  FrontEndEnv env(heap, 5);
  ASSERT_EQ(env.OpenStandard(), 0u);
  ASSERT_EQ(env.NewSentence("ab"), 0u);
  // A sentence without tokens is a success with a trace line, even though the default domain is
  // null.
  EXPECT_EQ(tts_kx_updateTokenDomainLanguageTags(env.Record(), env.Ld(), env.Db(), kEsc, nullptr), 0u);
  EXPECT_TRUE(env.log.HasText("no tokens to process for langmaps"));
  // Now there is a language map to work on, so the same sentence needs the escape list and its
  // absence becomes an error.
  ASSERT_EQ(env.AddTokens({Region(0, 2, "normal"), Norm(0, 2, "ab", "NN")}), 0u);
  EXPECT_EQ(tts_kx_updateTokenDomainLanguageTags(env.Record(), env.Ld(), env.Db(), nullptr, nullptr), 0x89c0200au);
  // The code is the one an allocation failure also returns, but message 33000 belongs to that case
  // and must not appear here.
  EXPECT_EQ(env.log.CountPublic(33000), 0u);
}

// The last step creates each region token after the entry before it; an
// entry without a record there (which the earlier steps never leave, as
// they create their inserts in order) is refused with message 33004 before
// anything is written.
TEST(LangTags, AnInsertNeedsARecordBeforeIt) {
  // The two cases differ in whether the first table entry has a record; error, message count and
  // remaining tokens follow from that.
  struct Case {
    const char *name;
    bool firstHasRecord;
    TAMR_ERROR error;
    TAMR_U32 messages;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"after a record the region is created there", true, 0, 0, {"I 0-2 ab []", "R 0-2 normal"}},
      {"after an entry without a record nothing is created", false, 0x89c02000u, 1, {"I 0-2 ab []"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    FrontEndEnv env(heap, 3);
    ASSERT_EQ(env.OpenStandard(), 0u);
    ASSERT_EQ(env.NewSentence("ab"), 0u);
    ASSERT_EQ(env.AddTokens({Norm(0, 2, "ab")}), 0u);
    TAMR_U16 sentence = 0, tok = 0;
    // Looks up the sentence and then its first token, which is the one just added. Its record
    // number goes into the hand-made table; 0 there means no record.
    ASSERT_EQ(env.Ld()->LD_findDirect(env.Db(), LD_SENTENCE_REC, 0, &sentence), 0u);
    ASSERT_EQ(env.Ld()->LD_enquireChild(env.Db(), LD_TOKEN_REC, sentence, &tok), 0u);
    // The first entry is the existing token and the second a region marked for insertion over the
    // same span. The region has no record yet, so its place depends on the entry before it.
    const LangTagsEntry table[] = {
        {c.firstHasRecord ? tok : (TAMR_U16)0, 0, 2, TOKEN_INT_TN, kLangTagsNone, 0, 'N', false, false, false},
        {0, 0, 2, TOKEN_USER_TN, kLangTagsInsert, 0, 'N', false, false, false},
    };
    EXPECT_EQ(tts_kx_langtags_loc_ApplyTable(env.Record(), env.Ld(), env.Db(), table, 2, "normal"), c.error);
    EXPECT_EQ(env.log.CountPublic(33004), c.messages);
    // In the refused case the sentence must still hold just its token.
    EXPECT_EQ(Summary(env.Tokens()), c.expected);
  }
}

// Lets a later allocation fail in each round until the pass completes without reaching one. The
// sentence is the spaced region from the golden rows, so the growth of text and map is covered
// too. Each round has its own heap and records, as a failed pass may leave them half changed.
TEST(LangTags, AllocationFailures) {
  for (long n = 1;; ++n) {
    TestHeap heap;
    FrontEndEnv env(heap, 3);
    ASSERT_EQ(env.OpenStandard(), 0u);
    ASSERT_EQ(env.NewSentence("xy ab   "), 0u);
    ASSERT_EQ(env.AddTokens({Region(0, 3, "normal"), Region(3, 8, "ged"), Norm(3, 5, "ab", "GG")}), 0u);
    // Set after the sentence and tokens exist, so the setup cannot be what fails.
    heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_updateTokenDomainLanguageTags(env.Record(), env.Ld(), env.Db(), kEsc, "normal");
    // No failure was triggered, so n is past the last allocation of the pass. This run must
    // succeed, and it ends the loop.
    if (!heap.Failed()) {
      EXPECT_EQ(e, 0u);
      break;
    }
    // A failed allocation may not be swallowed, whichever code it comes back with.
    EXPECT_NE(e, 0u) << n;
    // Other codes are accepted without a message; this one must have been reported exactly once.
    if (e == 0x89c0200au) {
      EXPECT_EQ(env.log.CountPublic(33000), 1u) << n;
    }
  }
}

}  // namespace
