// The rewrite interpreter over hand-assembled grammars: match elements,
// contexts with backtracking, rule types and the prefilter, replacement with
// layer alignment and markers, gram calls, the dictionary action, the
// external procedures and the status codes of failed runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "depes_fixture.h"

namespace {

using depestest::OneGram;
using depestest::Service;
using kxtools::DepesGrammarBuilder;
using kxtools::DepesRuleSpec;

using AddFn = std::function<void(DepesGrammarBuilder &, uint32_t)>;

// One grammar and one run. Only the layers listed in `out` are compared, so a case may name
// several layers and check just the first ones.
struct Case {
  const char *name;
  AddFn add;
  // Element i is written to layer i before the run, so there must be no more strings than
  // `layers`.
  std::vector<std::string> in;
  std::vector<std::string> out;  // expected layers after the module
  // Comes last so that cases on a single layer can leave it out.
  uint32_t layers = 1;
};

// Gives each case a Service of its own, so log lines, layers and grammar files do not carry over.
// A grammar that does not open ends the whole table, because ASSERT_EQ returns from this helper; a
// wrong layer is only reported and the next case still runs.
void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_EQ(s.OpenWith(OneGram(c.add, c.layers)), 0u);
    // Called without a status pointer, so Run itself expects the module to succeed. Its result is
    // dropped because the loop below reads layer 0 again.
    s.Run(c.in);
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(s.Layer((TAMR_U16)i), c.out[i]) << i;
  }
}

// Defers one b.Rule call until the gram number is known. The closure copies the pointers and not
// the text, so the arguments must live until the grammar is built; string literals do.
AddFn Rule(uint8_t type, const char *match, const char *left, const char *right, const char *action) {
  return [=](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, type, match, left, right, action); };
}
// Declares the vowels before handing over to `then`, which makes them the grammar's first class A
// set, the one written A1 in the rules.
AddFn Vowels(AddFn then) {
  return [=](DepesGrammarBuilder &b, uint32_t g) {
    b.SetA("aeiou");
    then(b, g);
  };
}

// Repeats take as much as they may, and the scan goes on behind the match. With {2,3}, "baaaab"
// gives three letters to V, and the single 'a' left is below the minimum, hence "bVab". With a
// maximum of 219, 300 letters split into 219 and 81, hence "VV". A layer switch in a match goes on
// at the next position: 'a' at position 0 of "aaa" and 'y' at position 1 of "xyx" form a range of
// two, replaced by one X. Tests inside a list all look at the same position.
TEST(DepesInterp, MatchElements) {
  RunCases({
      {"literal", Rule(5, "\"a\"", "", "", "\"b\""), {"banana"}, {"bbnbnb"}},
      {"two-byte literal", Rule(5, "\"ä\"", "", "", "\"ae\""), {"bär"}, {"baer"}},
      {"class A member", Vowels(Rule(5, "A1", "", "", "\"V\"")), {"banana"}, {"bVnVnV"}},
      {"class A non-member fails on the separator", Vowels(Rule(5, "!A1", "", "", "\"C\"")), {"banana"}, {"CaCaCa"}},
      {"class B member",
       [](DepesGrammarBuilder &b, uint32_t g) {
         // The pair makes two sets, B1 from the first string and B2 from the second. In "axbz"
         // only x and z are in B2, so the result is "a_b_".
         b.PairB("abc", "xyz");
         b.Rule(g, 5, "B2", "", "", "\"_\"");
       },
       {"axbz"},
       {"a_b_"}},
      {"class B non-member",
       [](DepesGrammarBuilder &b, uint32_t g) {
         // x and z are members of B2 but not of B1, so !B1 takes them and leaves a and b alone.
         b.PairB("abc", "xyz");
         b.Rule(g, 5, "!B1", "", "", "\"-\"");
       },
       {"axbz"},
       {"a-b-"}},
      {"mapped set and capture",
       [](DepesGrammarBuilder &b, uint32_t g) {
         // Partners are found by their place in the two strings: c gives z, a gives x, b gives y
         // and ä gives ö. The '!' is in neither set and stays. The two-byte letters stand at the
         // same place in both strings, so the sets keep equal lengths.
         b.PairB("abcä", "xyzö");
         b.Rule(g, 5, ">B1", "", "", "%cap");
       },
       {"cabä!"},
       {"zxyö!"}},
      {"class list", Vowels(Rule(5, "[A1 !=\"e\"]", "", "", "\"V\"")), {"beat"}, {"beVt"}},
      {"this and any other character", Rule(5, "=\"a\" !=\"a\"", "", "", "\"X\""), {"aab"}, {"aX"}},
      {"declared variable binds once per execution",
       Vowels([](DepesGrammarBuilder &b, uint32_t g) {
         // The operands choose class A and its set 0, the vowels. In "aeea" the attempt at the
         // first 'a' binds 'a' and fails on 'e'; the next attempt must bind afresh to 'e' to find
         // "ee" and give "aDa". A binding kept from the failed attempt would miss it.
         b.Variable(4, 0);
         b.Rule(g, 5, "$1 $1", "", "", "\"D\"");
       }),
       {"aeea boot"},
       {"aDa bDt"}},
      {"unequal to a variable",
       [](DepesGrammarBuilder &b, uint32_t g) {
         // This grammar has no sets, and the variable accepts any character. At the first 'a' of
         // "aabc" the next character is equal, so the rule fails; the second 'a' is followed by
         // 'b' and the two become '#'. The 'c' stays because the unequal test does not accept the
         // closing separator.
         b.Variable(0, 0);
         b.Rule(g, 5, "$1 !$1", "", "", "\"#\"");
       },
       {"aabc"},
       {"a#c"}},
      {"variable written back",
       [](DepesGrammarBuilder &b, uint32_t g) {
         // The value bound in the match is still there for the replacement, which writes it twice:
         // "x=" becomes "xx".
         b.Variable(0, 0);
         b.Rule(g, 5, "$1 \"=\"", "", "", "$1 $1");
       },
       {"x= y="},
       {"xx yy"}},
      {"repeated single element", Vowels(Rule(5, "*{2,*}A1", "", "", "\"V\"")), {"baaab ae u"}, {"bVb V u"}},
      {"repeated list, greedy up to max", Vowels(Rule(5, "*[A1]{2,3}", "", "", "\"V\"")), {"baaaab"}, {"bVab"}},
      {"repeated list 0,0 consumes nothing", Vowels(Rule(5, "*[A1]{0,0} \"b\"", "", "", "\"X\"")), {"abc"}, {"aXc"}},
      {"maximum 220 is unlimited", Vowels(Rule(5, "*[A1]{1,*}", "", "", "\"V\"")), {std::string(300, 'a')}, {"V"}},
      {"maximum 219", Vowels(Rule(5, "*[A1]{1,219}", "", "", "\"V\"")), {std::string(300, 'a')}, {"VV"}},
      {"padding skipped after the first element", Rule(5, "\"a\" \"b\"", "", "", "\"X\""), {"a~b"}, {"X"}},
      {"first element reads padding", Rule(5, "\"b\"", "", "", "\"Y\""), {"~b"}, {"~Y"}},
      {"skip-padding element first", Rule(5, "%pad \"b\"", "", "", "\"Y\""), {"~b"}, {"Y"}},
      {"extend to the area end", Rule(5, "\"a\" %end", "", "", "\"X\""), {"bab"}, {"bX"}},
      {"separator literal only at the area end", Rule(5, "\"a\" #31", "", "", "\"X\""), {"aaa"}, {"aaX"}},
      {"layer switch keeps the position",
       Rule(5, "\"a\" @2 \"y\"", "", "", "\"X\""),
       {"aaa", "xyx"},
       {"Xa", "xx"},
       2},
      {"switch back to the previous layer",
       Rule(5, "\"a\" @2 \"y\" @- \"a\"", "", "", "\"X\""),
       {"aaab", "xyxy"},
       {"Xb", "xy"},
       2},
      {"list test on another layer",
       Rule(5, "[=\"a\" @2 =\"1\"]", "", "", "\"X\""),
       {"aaa", "213"},
       {"aXa", "213"},
       2},
  });
}

// Contexts are read outwards from the match and are not part of the rewritten range: in "abab" the
// 'b' after the first 'a' stays. The left context "x" "y" therefore wants x next to the match and
// y before it, as in "yxa". A plain repeat starts with as few characters as allowed and takes more
// when the rest fails, while the starred form takes all it can and keeps them. On "buu" the
// starred form eats both u's and the literal "u" then meets the separator; the plain one takes
// none and succeeds.
TEST(DepesInterp, Contexts) {
  RunCases({
      {"left literal", Rule(5, "\"b\"", "\"a\"", "", "\"X\""), {"abcb"}, {"aXcb"}},
      {"left context reads nearest first", Rule(5, "\"a\"", "\"x\" \"y\"", "", "\"X\""), {"yxa xya"}, {"yxX xya"}},
      {"right context rewrites the first of a pair only",
       Rule(5, "\"a\"", "", "\"b\"", "\"c\""),
       {"abab", "1234"},
       {"cbcb", "1234"},
       2},
      {"separator anchors the start", Rule(5, "\"a\"", "#31", "", "\"X\""), {"aaa"}, {"Xaa"}},
      {"alternatives", Rule(5, "\"a\"", "", "(\"x\" ; \"y\")", "\"X\""), {"axayaz"}, {"XxXyaz"}},
      {"optional part", Rule(5, "\"a\"", "", "?(\"x\") \"y\"", "\"X\""), {"axy ay az"}, {"Xxy Xy az"}},
      {"lazy class extends on backtracking",
       Vowels(Rule(5, "\"b\"", "", "[A1]{0,5} \"z\"", "\"B\"")),
       {"bz buuz buuq"},
       {"Bz Buuz buuq"}},
      {"lazy class gives up at its maximum",
       Vowels(Rule(5, "\"b\"", "", "[A1]{0,1} \"z\"", "\"B\"")),
       {"buz buuz"},
       {"Buz buuz"}},
      {"greedy class never gives back", Vowels(Rule(5, "\"b\"", "", "*[A1]{0,5} \"u\"", "\"B\"")), {"buu"}, {"buu"}},
      {"lazy class before the same letter", Vowels(Rule(5, "\"b\"", "", "[A1]{0,5} \"u\"", "\"B\"")), {"buu"}, {"Buu"}},
      {"backtracking into the next alternative",
       Rule(5, "\"x\"", "", "(\"a\" ; \"a\" \"b\") \"c\"", "\"X\""),
       {"xabc xac xab"},
       {"Xabc Xac xab"}},
      {"backtracking through an optional part into a lazy class",
       Vowels(Rule(5, "\"q\"", "", "[A1]{0,3} ?(\"x\") \"z\"", "\"Q\"")),
       {"qaxz qaaz qxz qay"},
       {"Qaxz Qaaz Qxz qay"}},
      {"left context on another layer",
       Rule(5, "\"a\"", "@2 \"q\"", "", "\"X\""),
       {"aa", "q-"},
       {"aX", "q-"},
       2},
      {"contexts skip padding", Rule(5, "\"a\"", "", "\"b\"", "\"X\""), {"a~b"}, {"X~b"}},
      {"no padding skip after a layer switch",
       Rule(5, "\"a\"", "", "@2 \"b\"", "\"X\""),
       {"a~b", "~~b"},
       {"a~b", "~~b"},
       2},
      {"skip-padding element in a context",
       Rule(5, "\"a\"", "", "@2 %pad \"b\"", "\"X\""),
       {"a~b", "~~b"},
       {"X~b", "~~b"},
       2},
      {"greedy repeated element in a context",
       Vowels(Rule(5, "\"b\"", "*{1,5}A1", "", "\"B\"")),
       {"ab aib xb"},
       {"aB aiB xb"}},
      {"bytes 7 and 20 are literals in contexts",
       Rule(5, "\"a\"", "#7", "#20", "\"X\""),
       {"\x07" "a\x14 a\x14"},
       {"\x07X\x14 a\x14"}},
      {"reading before the buffer fails", Rule(5, "\"a\"", "#31 \"x\"", "", "\"X\""), {"ab"}, {"ab"}},
  });
}

// Codes 16 and 17 act as 14 and 15 in the match, in class lists, in
// contexts and in replacements.
TEST(DepesInterp, SecondLayerSwitchCodes) {
  // The rules are given as raw bytes: match, left context, right context and replacement follow
  // each other, each ended by a zero byte. The explicit lengths are needed because the strings
  // contain those zeros.
  Service s;
  auto b = OneGram(
      [](DepesGrammarBuilder &b, uint32_t g) {
        // match: 'a' 16 2 'y' 17 ; list [=a 16 2 =y 17 =a] ; left 16 2 'x' ; replacement 'X' 16 2 'Y' 17 'Z'
        b.RawRule(g, 5,
                  std::string("a\x10\x02y\x11\0", 6) + std::string("\x10\x02x\0", 4) + std::string("\0", 1) +
                      std::string("X\x10\x02Y\x11Z\0", 7));
        // The literal is split after \x0c since a following 'b' would be read as another hex
        // digit. Bytes 8 open and close the list, which wants 'b' on layer 1 and 'q' on layer 2 at
        // the same position.
        b.RawRule(g, 5, std::string("\x08\x0c" "b\x10\x02\x0c" "q\x11\x0c" "b\x08\0\0\0B\0", 16));
      },
      2);
  ASSERT_EQ(s.OpenWith(b), 0u);
  // The first rule fails at position 0, where layer 2 has 'x' at the next position. At position 1
  // it finds 'a' and then 'y', with 'x' to the left on layer 2, so the range is positions 1 and 2.
  // For the second rule the first 'b' stands over 'Y' and is left alone; only the last one stands
  // over 'q'.
  s.Run({"aab b", "xxy q"});
  // Inside the range the switch leaves layer 1's 'b'; Z is inserted after it.
  EXPECT_EQ(s.Layer(0), "aXbZ B");
  EXPECT_EQ(s.Layer(1), "xxY~ q");
}

// The 'a' is the first character, so the left context reads the opening separator and then has to
// step to a position before the buffer. This is no run failure: the rule does not match, the
// module succeeds and a warning remains in the log.
TEST(DepesInterp, NegativeReadingPositionIsLogged) {
  Service s;
  ASSERT_EQ(s.OpenWith(OneGram(Rule(5, "\"a\"", "#31 \"x\"", "", "\"X\""))), 0u);
  EXPECT_EQ(s.Run({"ab"}), "ab");
  EXPECT_TRUE(s.env.log.HasText("warning: nr < 0 (1)"));
}

// Rules added by a lambda of their own, with table values changed.
AddFn Rules(std::function<void(DepesGrammarBuilder &, uint32_t)> f) { return f; }

// Types 5 and 6 rewrite throughout the text and differ in direction: on "aaa" the rule "aa" takes
// the first two characters from the left and the last two from the right. Types 7 and 8 do the
// same but end after one application, which is also what makes their skip count take effect.
TEST(DepesInterp, RuleTypes) {
  RunCases({
      {"left to right", Rule(5, "\"aa\"", "", "", "\"b\""), {"aaa"}, {"ba"}},
      {"right to left", Rule(6, "\"aa\"", "", "", "\"b\""), {"aaa"}, {"ab"}},
      {"type 7", Rule(7, "\"a\"", "", "", "\"X\""), {"banana"}, {"bXnana"}},
      {"type 8", Rule(8, "\"a\"", "", "", "\"X\""), {"banana"}, {"bananX"}},
      {"other type bytes are skipped",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // The list leaves out 99 and 199, the bytes 0x63 and 0xC7 that begin a layer rule, but
         // tests their neighbours on both sides. It also leaves out 101, which acts as type 1. A
         // skipped rule must not fail the module, so the text simply comes back.
         for (uint8_t t : {0, 17, 98, 100, 117, 198, 200, 255}) b.RawRule(g, t, kxtools::DepesAssemble("\"a\"", "", "", "\"X\""));
       }),
       {"aa"},
       {"aa"}},
      {"skip count after a stop-at-first rule",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // Once 'a' is rewritten, one rule is passed over: 'b' stays although its rule would
         // match, and the rule for 'c' runs again as usual.
         b.Rule(g, 7, "\"a\"", "", "", "\"X\"").skipCount = 1;
         b.Rule(g, 5, "\"b\"", "", "", "\"Y\"");
         b.Rule(g, 5, "\"c\"", "", "", "\"Z\"");
       }),
       {"abc"},
       {"XbZ"}},
      {"no skip when the stop-at-first rule did not apply",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // "cb" has no 'a', so the first rule never applies and its skip count has no effect.
         b.Rule(g, 7, "\"a\"", "", "", "\"X\"").skipCount = 1;
         b.Rule(g, 5, "\"b\"", "", "", "\"Y\"");
       }),
       {"cb"},
       {"cY"}},
      {"required bytes absent",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"a\"", "", "", "\"X\"").required2 = 'z'; }),
       {"a"},
       {"a"}},
      {"required bytes present, two-byte character",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // Both bytes of the character are demanded separately, since the prefilter works on bytes
         // of the UTF-8 text and not on characters.
         auto &r = b.Rule(g, 5, "\"ä\"", "", "", "\"X\"");
         r.required1 = 0xC3;
         r.required2 = 0xA4;
       }),
       {"bä"},
       {"bX"}},
      {"byte counts follow the rewrites",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // The input has no 'z'; only this rule brings one in. If the byte counts were taken once
         // before the gram, the next rule would be filtered out and the result would be "zb".
         b.Rule(g, 5, "\"a\"", "", "", "\"z\"");
         b.Rule(g, 5, "\"z\"", "", "", "\"Q\"").required1 = 'z';
       }),
       {"ab"},
       {"Qb"}},
      {"left context size moves the scan start",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"a\"", "", "", "\"X\"").leftSize = 1; }),
       {"aa"},
       {"aX"}},
      {"right context size 1 still reaches the last character",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"a\"", "", "", "\"X\"").rightSize = 1; }),
       {"aa"},
       {"XX"}},
      {"right context size 2",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"a\"", "", "", "\"X\"").rightSize = 2; }),
       {"aa"},
       {"Xa"}},
      {"layer rule: match on layer 2, write layer 1",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // Applies to the rule that follows it. 'x' is found at position 1 of layer 2 and 'Y' is
         // written at the same position of layer 1, while layer 2 keeps its 'x'.
         b.LayerRule(g, 2, 1);
         b.Rule(g, 5, "\"x\"", "", "", "\"Y\"");
       }),
       {"abc", "-x-"},
       {"aYc", "-x-"},
       2},
  });
}

// Types 1 to 4 compare the rule's first code byte with the character before
// the scan position P; the match goes on with the second code byte at P + 1
// and its range begins at P. So a rule "a" -> "X" rewrites the character
// that follows an 'a'.
TEST(DepesInterp, FirstCharacterTestReadsTheCharacterBeforeTheScanPosition) {
  // In "aqb" the tested character is 'a', P is at 'q' and the second code byte is compared with
  // 'b', so "qb" becomes X. In the final "ab" P is at 'b' and the closing separator follows, so
  // the match fails. Type 2 on "aaa" comes from the right and first fits with P at the middle 'a',
  // which leaves "ab".
  RunCases({
      {"type 1: the character after the tested one is rewritten", Rule(1, "\"a\"", "", "", "\"X\""), {"abc"},
       {"aXc"}},
      {"type 101 acts as type 1", Rule(101, "\"a\"", "", "", "\"X\""), {"abc"}, {"aXc"}},
      // The scan goes on after the replacement: the 'a' inside it is not
      // tested again.
      {"type 1 goes on after the rewritten text", Rule(1, "\"a\"", "", "", "\"XaY\""), {"ab"}, {"aXaY"}},
      // Tested 'a', untested P, then 'b' at P + 1: the range is P and P + 1.
      {"type 1 matching goes on at P + 1", Rule(1, "\"ab\"", "", "", "\"X\""), {"aqb azb ab"}, {"aX aX ab"}},
      {"type 2 right to left", Rule(2, "\"a\"", "", "", "\"X\""), {"abab"}, {"aXaX"}},
      {"type 2 with the rest of the match", Rule(2, "\"aa\"", "", "", "\"b\""), {"aaa"}, {"ab"}},
      {"type 3 rewrites only the first", Rule(3, "\"a\"", "", "", "\"X\""), {"abab"}, {"aXab"}},
      {"type 4 rewrites only the first from the right", Rule(4, "\"a\"", "", "", "\"X\""), {"abab"}, {"abaX"}},
      // At the text's start the tested character is the opening separator.
      {"type 1 at the text's start", Rule(1, "#31", "", "", "\"X\""), {"abc"}, {"Xbc"}},
      // Right to left from one past the end: the closing separator is
      // tested, and there is nothing to rewrite behind it.
      {"type 2 from past the end to the start", Rule(2, "#31", "", "", "\"X\""), {"abc"}, {"Xbc"}},
      {"type 4 stops at the first it applies", Rule(4, "#31", "", "", "\"X\""), {"abc"}, {"Xbc"}},
      {"after the last character the range is empty: an insertion", Rule(1, "\"c\"", "", "", "\"X\""), {"abc"},
       {"abcX"}},
  });
}

// A block of rules `type` whose first rule gets the block size.
// Its skip count passes over the rest of the block and `extra` rules more.
AddFn Block(uint8_t type, std::vector<std::pair<const char *, const char *>> rules, uint8_t extra = 0,
            const char *after = nullptr) {
  // The rules share one type, and only the first carries the sizes that tie them together.
  return [=](DepesGrammarBuilder &b, uint32_t g) {
    for (size_t i = 0; i < rules.size(); ++i) {
      auto &r = b.Rule(g, type, rules[i].first, "", "", rules[i].second);
      if (i == 0) {
        // Counts the rules after the first one, so a block of two rules has the size 1.
        r.blockSize = (uint8_t)(rules.size() - 1);
        // Counted from the first rule as well: with two rules and `extra` 1 it is 2, which passes
        // over the second rule and the one behind the block.
        r.skipCount = (uint8_t)(rules.size() - 1 + extra);
      }
    }
    // An ordinary rule directly behind the block. Whether its 'c' is rewritten shows if the skip
    // was taken: with `extra` 1, "aac" keeps its 'c' because the block applied, and "dc" becomes
    // "dZ" because it did not.
    if (after) b.Rule(g, 5, "\"c\"", "", "", after);
  };
}

// Odd types go from the left, even ones from the right. Type 13 leaves a position as soon as one
// rule applied: on "ab" the new 'b' is not looked at again, giving "bc", where type 9 would turn
// it into 'c' too. In the largest-advance case the rules advance by one and by three characters;
// keeping only the one would put the scan inside the inserted a's and rewrite them again.
TEST(DepesInterp, Blocks) {
  RunCases({
      {"9: every rule at every position", Block(9, {{"\"a\"", "\"X\""}, {"\"b\"", "\"Y\""}}), {"abab"}, {"XYXY"}},
      {"9: later rules see the earlier rewrite", Block(9, {{"\"a\"", "\"b\""}, {"\"b\"", "\"c\""}}), {"a"}, {"c"}},
      {"9: the largest advance is kept",
       Block(9, {{"\"a\"", "\"a\""}, {"\"a\"", "\"aaa\""}}),
       {"ab"},
       {"aaab"}},
      {"13: until one applies", Block(13, {{"\"a\"", "\"b\""}, {"\"b\"", "\"c\""}}), {"ab"}, {"bc"}},
      {"11: stops after the first position",
       Block(11, {{"\"a\"", "\"X\""}, {"\"a\"", "\"Y\""}}, 1, "\"Z\""),
       {"aac"},
       {"Xac"}},
      {"11: the rule after is skipped only when the block applied",
       Block(11, {{"\"a\"", "\"X\""}, {"\"b\"", "\"Y\""}}, 1, "\"Z\""),
       {"dc"},
       {"dZ"}},
      {"15: stops at the first application", Block(15, {{"\"b\"", "\"Y\""}, {"\"a\"", "\"X\""}}), {"abab"}, {"Xbab"}},
      {"10: right to left", Block(10, {{"\"aa\"", "\"X\""}, {"\"b\"", "\"Y\""}}), {"baaa"}, {"YaX"}},
      {"12: first position from the right", Block(12, {{"\"a\"", "\"X\""}, {"\"b\"", "\"Y\""}}), {"abab"}, {"abaY"}},
      {"14: until one applies, right to left", Block(14, {{"\"a\"", "\"X\""}, {"\"a\"", "\"Y\""}}), {"aa"}, {"XX"}},
      {"16: stops at the first from the right", Block(16, {{"\"a\"", "\"X\""}, {"\"b\"", "\"Y\""}}), {"abab"}, {"abaY"}},
      {"block prefilter uses the first required byte",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // No 'q' is in the text, so the first rule is filtered out and 'a' stays. The second rule
         // also names 'q', but as its second required byte, which a block does not look at, so 'b'
         // is still rewritten.
         auto &r = b.Rule(g, 9, "\"a\"", "", "", "\"X\"");
         r.blockSize = 1;
         r.required1 = 'q';
         b.Rule(g, 9, "\"b\"", "", "", "\"Y\"").required2 = 'q';
       }),
       {"ab"},
       {"aY"}},
  });
}

// The layers are columns that must stay equally long. Replacing 'a' by "xyz" adds two columns,
// filled with '~' on the other layer; replacing "ab" by X drops the last column of the range, so
// "1234" loses its 3. A layer switch writes at the next column: after a range of one this must be
// inserted, giving "X~" and "1Y", while in a range of three it overwrites the second column and
// the unwritten third is removed.
TEST(DepesInterp, Replacement) {
  RunCases({
      {"longer by two pads the other layers", Rule(5, "\"a\"", "", "", "\"xyz\""), {"bab", "123"}, {"bxyzb", "12~~3"}, 2},
      {"shorter by one removes at the end of the range", Rule(5, "\"ab\"", "", "", "\"X\""), {"cabd", "1234"},
       {"cXd", "124"}, 2},
      {"empty replacement deletes in every layer", Rule(5, "\"ab\"", "", "", ""), {"cabd", "1234"}, {"cd", "14"}, 2},
      {"layer switch after the range", Rule(5, "\"a\"", "", "", "\"X\" @2 \"Y\""), {"a", "1"}, {"X~", "1Y"}, 2},
      {"layer switch inside the range", Rule(5, "\"abc\"", "", "", "\"X\" @2 \"Y\""), {"abc", "123"}, {"Xb", "1Y"}, 2},
      {"switch back to the rule's layer", Rule(5, "\"a\"", "", "", "\"X\" @2 \"Y\" @- \"Z\""), {"a", "1"},
       {"X~Z", "1Y~"}, 2},
      {"output layer from a layer rule",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // Matching stays on layer 1 and the text goes to layer 2. The range is one column and
         // "XY" needs two, so layer 1 keeps its 'a' and is padded: "ba~b" over "1XY3".
         b.LayerRule(g, 1, 2);
         b.Rule(g, 5, "\"a\"", "", "", "\"XY\"");
       }),
       {"bab", "123"},
       {"ba~b", "1XY3"},
       2},
      {"padding of a padded replacement",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"abc\"", "", "", "padded \"X\" %pad").paddedLength = 1; }),
       {"abc"},
       {"X~~"}},
      {"no padding when the match is not longer",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 5, "\"abc\"", "", "", "padded \"X\" %pad").paddedLength = 3; }),
       {"abc"},
       {"X"}},
  });
}

// There is one marker for each character, and folding adds the values up. When "ab" becomes X in
// "cabd", the column of 'b' disappears and its 2 is added to the 3 of 'd', giving 5, so the sum of
// the markers is kept.
TEST(DepesInterp, MarkersMoveWithPositions) {
  struct M {
    const char *name;
    const char *match, *action;
    std::string text;
    std::vector<uint8_t> in;
    std::string outText;
    std::vector<int> out;
  };
  const M cases[] = {
      {"removed positions fold into the next", "\"ab\"", "\"X\"", "cabd", {0, 1, 2, 3}, "cXd", {0, 1, 5}},
      {"inserted positions get 0", "\"b\"", "\"bXX\"", "abc", {1, 2, 3}, "abXXc", {1, 2, 0, 0, 3}},
      {"the closing separator folds into the last character", "\"c\"", "", "abc", {0, 0, 5}, "ab", {0, 5}},
      {"the opening separator folds into the first character", "\"a\"", "", "abc", {4, 0, 0}, "bc", {4, 0}},
  };
  for (const M &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_EQ(s.OpenWith(OneGram(Rule(5, c.match, "", "", c.action))), 0u);
    // The steps are made one by one since Run leaves no place to set markers between writing the
    // layer and executing the module.
    ASSERT_EQ(s.Set(0, c.text), 0u);
    ASSERT_EQ(s.SetMarkers(c.in), 0u);
    ASSERT_EQ(s.Exec(), 0u);
    EXPECT_EQ(s.Layer(0), c.outText);
    EXPECT_EQ(s.Markers(), c.out);
  }
}

// Gram 1 holds `caller`; gram 3 of `kind` holds `callee` (or is a
// procedure or dictionary gram). Grams 1 and 2 cannot be called: the call
// operands 1 and 2 mean "apply" and "stop".
AddFn Call(AddFn caller, uint8_t kind, AddFn callee, const char *text = "") {
  return [=](DepesGrammarBuilder &b, uint32_t g) {
    // Takes the number 2 and stays empty, so that the next gram is number 3, as the text "call 3"
    // in the callers expects.
    b.Gram();
    uint32_t g3 = b.Gram(kind, text);
    caller(b, g);
    // Procedure and dictionary grams have no rules; for them the callee is given as nullptr, which
    // makes an empty std::function.
    if (callee) callee(b, g3);
  };
}

// The called gram works on the match as if it were a whole text: in "abb" the match is "ab", and
// its 'b' is followed by a separator for the callee although another 'b' stands there. The kinds
// differ in what a type 7 caller sees. On "acab" the call on "ac" changes nothing; kind 2 does not
// count it and goes on to rewrite "ab", while kind 0 counts it and ends the scan there.
TEST(DepesInterp, Calls) {
  RunCases({
      {"kind 0 runs the gram on the match", Call(Rule(5, "\"a\" \"b\"", "", "", "call 3"), 0, Rule(5, "\"b\"", "", "", "\"B\"")),
       {"abab"}, {"aBaB"}},
      {"the called gram sees only the match",
       Call(Rule(5, "\"a\" \"b\"", "", "", "call 3"), 0, Rule(5, "\"b\" %end", "", "", "\"X\"")),
       {"abcab"},
       {"aXcaX"}},
      {"the called area ends at the match end",
       Call(Rule(5, "\"a\" \"b\"", "", "", "call 3"), 0, Rule(5, "\"b\"", "", "#31", "\"B\"")),
       {"abb"},
       {"aBb"}},
      {"kind 0 counts as applied", Call(Rule(7, "\"a\"", "", "", "call 3"), 0, Rule(5, "\"a\"", "", "", "\"A\"")),
       {"aa"}, {"Aa"}},
      {"kind 1 never counts as applied", Call(Rule(7, "\"a\"", "", "", "call 3"), 1, Rule(5, "\"a\"", "", "", "\"A\"")),
       {"aa"}, {"AA"}},
      {"kind 2 counts when the gram applied",
       Call(Rule(7, "\"a\" !=\"z\"", "", "", "call 3"), 2, Rule(5, "\"ab\"", "", "", "\"X\"")),
       {"acab"},
       {"acX"}},
      {"kind 0 stops there instead",
       Call(Rule(7, "\"a\" !=\"z\"", "", "", "call 3"), 0, Rule(5, "\"ab\"", "", "", "\"X\"")),
       {"acab"},
       {"acab"}},
      {"call 1 applies without rewriting",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // Applying leaves the text as it is but still triggers the skip, so the following rule,
         // which would rewrite 'a', is passed over.
         b.Rule(g, 7, "\"a\"", "", "", "apply").skipCount = 1;
         b.Rule(g, 5, "\"a\"", "", "", "\"X\"");
       }),
       {"aa"},
       {"aa"}},
      {"call 2 stops the gram",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // The 'a' in the middle ends the gram before the second rule starts, so both b's stay,
         // including the one in front of the 'a'.
         b.Rule(g, 5, "\"a\"", "", "", "stop");
         b.Rule(g, 5, "\"b\"", "", "", "\"Y\"");
       }),
       {"bab"},
       {"bab"}},
      {"extended match: the scan ends after the call",
       Call(Rule(5, "\"a\" %end", "", "", "call 3"), 0, Rule(5, "\"a\"", "", "", "\"A\"")),
       {"bab"},
       {"bAb"}},
      {"a call inside a call",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         // The unnamed gram again fills number 2, so that the two grams made next are 3 and 4, as
         // the calls name them.
         b.Gram();
         uint32_t g3 = b.Gram(), g4 = b.Gram();
         // The repeat must refuse ')' itself: it is greedy and does not give characters back, so
         // the closing literal would otherwise find nothing to match. Gram 4 makes the inner text
         // longer, and the matches of both callers have to grow with it for the ')' and the outer
         // 'x' to stay intact.
         b.Rule(g, 5, "\"(\" *[!=\")\"]{0,*} \")\"", "", "", "call 3");
         b.Rule(g3, 5, "\"x\"", "", "", "call 4");
         b.Rule(g4, 5, "\"x\"", "", "", "\"yy\"");
       }),
       {"x(ax)x"},
       {"x(ayy)x"}},
  });
}

// In "ba" the first gram stops at 'a' before its rule for 'b' gets a turn. The second gram of the
// module still runs and writes Z; a Y would mean that the rest of the first gram had run.
TEST(DepesInterp, StopAffectsOnlyItsGram) {
  Service s;
  DepesGrammarBuilder b;
  uint32_t g1 = b.Gram(), g2 = b.Gram();
  b.Rule(g1, 5, "\"a\"", "", "", "stop");
  b.Rule(g1, 5, "\"b\"", "", "", "\"Y\"");
  b.Rule(g2, 5, "\"b\"", "", "", "\"Z\"");
  b.Module("main", {(uint8_t)g1, (uint8_t)g2});
  ASSERT_EQ(s.OpenWith(b), 0u);
  EXPECT_EQ(s.Run({"ba"}), "Za");
}

// Builds a caller that sends the matched "ab" to a dictionary gram. The gram's own text, "dict",
// is what the lookup receives as the sub-dictionary name.
AddFn Dict(uint32_t layers_unused = 0) {
  (void)layers_unused;
  return Call(Rule(5, "\"ab\"", "", "", "call 3"), 3, nullptr, "dict");
}

// An entry's '|' separates the pieces for successive layers, and the longest piece sets the new
// width of the range. "XYZ|q" widens "ab" from two to three columns, so layer 2 gets "q~~". A
// layer with an empty or absent piece keeps its old text and is padded: "23" becomes "23~" and
// "ab" becomes "ab~".
TEST(DepesInterp, DictionaryAction) {
  struct D {
    const char *name;
    std::vector<std::string> entries;  // for key "ab"
    std::vector<std::string> in, out;
  };
  const D cases[] = {
      {"pieces per layer, padded to the longest", {"XYZ|q"}, {"cabd", "1234"}, {"cXYZd", "1q~~4"}},
      {"one field fills layer 1 and pads the rest", {"XYZ"}, {"cabd", "1234"}, {"cXYZd", "123~4"}},
      {"empty first piece keeps the match", {"|pqr"}, {"cabd", "1234"}, {"cab~d", "1pqr4"}},
      {"shorter pieces shrink the range", {"X|y"}, {"cabd", "1234"}, {"cXd", "1y4"}},
      {"no entry: not applied", {}, {"cabd", "1234"}, {"cabd", "1234"}},
      {"several entries: only the first is asked for", {"P|Q", "R|S"}, {"ab", "12"}, {"P", "Q"}},
  };
  for (const D &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    for (const std::string &e : c.entries) s.env.dictionary.Add("dict", "ab", e);
    ASSERT_EQ(s.OpenWith(OneGram(Dict(), 2)), 0u);
    s.Run(c.in);
    EXPECT_EQ(s.Layer(0), c.out[0]);
    EXPECT_EQ(s.Layer(1), c.out[1]);
    // Also guards the index 0 below. It holds for the case without entries too, since the lookup
    // is made before anything is known to be missing.
    ASSERT_FALSE(s.env.dictionary.Calls().empty());
    EXPECT_EQ(s.env.dictionary.Calls()[0].subDict, "dict");
    EXPECT_EQ(s.env.dictionary.Calls()[0].key, "ab");
    EXPECT_EQ(s.env.dictionary.Calls()[0].selector, 0xFFFF);
  }
}

TEST(DepesInterp, DictionaryFailures) {
  {
    SCOPED_TRACE("lookup error: not applied");
    Service s;
    s.env.dictionary.Add("dict", "ab", "X");
    // The dictionary's code does not reach the caller. Run without a status pointer also checks
    // that the module succeeded, so the failed lookup counts as a rule that did not apply.
    s.env.dictionary.FailWith(0x8980200a);
    ASSERT_EQ(s.OpenWith(OneGram(Dict())), 0u);
    EXPECT_EQ(s.Run({"ab"}), "ab");
  }
  {
    SCOPED_TRACE("markers of grown positions are 0, of removed ones folded");
    Service s;
    // Four characters for a match of two: the first two keep the markers 1 and 2, the two new
    // positions get 0, and the 3 stays with 'c'.
    s.env.dictionary.Add("dict", "ab", "WXYZ");
    ASSERT_EQ(s.OpenWith(OneGram(Dict())), 0u);
    ASSERT_EQ(s.Set(0, "abc"), 0u);
    ASSERT_EQ(s.SetMarkers({1, 2, 3}), 0u);
    ASSERT_EQ(s.Exec(), 0u);
    EXPECT_EQ(s.Layer(0), "WXYZc");
    EXPECT_EQ(s.Markers(), (std::vector<int>{1, 2, 0, 0, 3}));
  }
  {
    SCOPED_TRACE("out of memory for the key");
    Service s;
    s.env.dictionary.Add("dict", "ab", "X");
    ASSERT_EQ(s.OpenWith(OneGram(Dict())), 0u);
    ASSERT_EQ(s.Set(0, "ab"), 0u);
    // Set only after opening and writing the layer, so that the first allocation counted is one
    // made by the module run.
    s.heap.FailAt(1);
    EXPECT_EQ(s.Exec(), KX_DEPES_ERR_NO_MEMORY);
    EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_NO_MEMORY), nullptr);
  }
  {
    SCOPED_TRACE("a piece past the layer capacity");
    Service s;
    // The range is first widened to the longest piece, so a piece of this length must end the run
    // with an error before the layers are written past their capacity.
    s.env.dictionary.Add("dict", "ab", std::string(4000, 'x'));
    ASSERT_EQ(s.OpenWith(OneGram(Dict())), 0u);
    ASSERT_EQ(s.Set(0, "ab"), 0u);
    EXPECT_EQ(s.Exec(), KX_DEPES_ERR_RUN);
  }
}

// A grammar of four layers whose gram 1 calls procedure gram 2 (kind) once
// over the whole text.
DepesGrammarBuilder Procedure(uint8_t kind, uint32_t layers = 4) {
  // "%end" stretches the match over the whole text, and type 7 ends the scan after an application.
  // Call keeps number 2 empty, so the procedure is gram 3.
  return OneGram(Call(Rule(7, "%end", "", "", "call 3"), kind, nullptr), layers);
}

// The first procedure writes digits under the dashes: in "a-b-c-d" they stand at 1, 3 and 5 and
// get 3, 2 and 1. With eleven dashes the two leftmost have no digit left and keep their 'x'. The
// question tag adds four columns, filled with '~' on the other layers.
TEST(DepesInterp, ExternalProcedures) {
  struct P {
    const char *name;
    uint8_t kind;
    std::vector<std::string> in, out;
  };
  // The '?' is at position 8, under the last space of "aa bb cc dd". Counting spaces back from
  // there gives 8, 5 and 2, and the tag goes in behind the one at 2; the '?' moves on to 12.
  const std::string q2 = "        ? ~";
  const P cases[] = {
      {"syllables numbered from the right", 4, {"a-b-c-d", "", "", "......."}, {"a-b-c-d", "       ", "       ", ".3.2.1."}},
      {"only nine digits", 4, {"-----------", "", "", "xxxxxxxxxxx"}, {"-----------", "", "", "xx987654321"}},
      {"layer 1 copied onto layer 2", 5, {"abc", "xyz"}, {"abc", "abc"}},
      {"question tag at the third separator", 6, {"aa bb cc dd", q2, "", ""},
       {"aa \\TQ\\bb cc dd", "   ~~~~     ? ~", "   ~~~~        ", "   ~~~~        "}},
      {"no question: unchanged", 6, {"aa bb cc dd", "        . ~"}, {"aa bb cc dd", "        . ~"}},
      {"question tag after a closer '#'", 6, {"aa #  bb", "       ?"}, {"aa #  \\TQ\\bb", "      ~~~~ ?"}},
  };
  for (const P &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    ASSERT_EQ(s.OpenWith(Procedure(c.kind)), 0u);
    for (size_t i = 0; i < c.in.size(); ++i) ASSERT_EQ(s.Set((TAMR_U16)i, c.in[i]), 0u);
    ASSERT_EQ(s.Exec(), 0u);
    for (size_t i = 0; i < c.out.size(); ++i) {
      std::string want = c.out[i];
      // Layers written shorter than layer 0 read back filled with spaces to the common length, so
      // the tables may leave trailing spaces out. For the eleven dashes the expected "" becomes
      // eleven spaces.
      want.resize(s.Layer(0).size(), ' ');
      EXPECT_EQ(s.Layer((TAMR_U16)i), want) << i;
    }
  }
}

// There is no separator before the '?', so the tag goes to the start of the text. Its four
// characters get the marker 0, and 1 and 2 stay with 'a' and 'b'.
TEST(DepesInterp, QuestionTagKeepsMarkersAligned) {
  Service s;
  ASSERT_EQ(s.OpenWith(Procedure(6)), 0u);
  ASSERT_EQ(s.Set(0, "ab"), 0u);
  ASSERT_EQ(s.Set(1, " ?"), 0u);
  ASSERT_EQ(s.SetMarkers({1, 2}), 0u);
  ASSERT_EQ(s.Exec(), 0u);
  EXPECT_EQ(s.Layer(0), "\\TQ\\ab");
  EXPECT_EQ(s.Markers(), (std::vector<int>{0, 0, 0, 0, 1, 2}));
}

// A module without grams leaves the buffers untouched, while a gram without rules still makes the
// layer and its markers pass through the interpreter's conversion in both directions. The text is
// "ab" after both, so the byte behind it is what tells them apart.
TEST(DepesInterp, ModulesAndGramsThatDoNothing) {
  Service s;
  DepesGrammarBuilder b;
  uint32_t empty = b.Gram();
  b.Module("none", {});
  b.Module("empty", {(uint8_t)empty});
  ASSERT_EQ(s.OpenWith(b), 0u);
  ASSERT_EQ(s.Set(0, "ab"), 0u);
  ASSERT_EQ(s.SetMarkers({3, 4}), 0u);
  EXPECT_EQ(s.Exec("none"), 0u);
  EXPECT_EQ(s.Layer(0), "ab");
  char *text = nullptr;
  TAMR_S16 n = 0;
  // Called directly because Layer copies only the n characters of the text and would hide the byte
  // after them.
  ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, &text, &n), 0u);
  EXPECT_EQ(text[2], ' ');  // nothing ran: no separator written
  EXPECT_EQ(s.Exec("empty"), 0u);
  EXPECT_EQ(s.Layer(0), "ab");
  EXPECT_EQ(s.Markers(), (std::vector<int>{3, 4}));
  // The layer was converted back with its closing separator.
  ASSERT_EQ(tts_kx_fe_depes_GetLayerUtf8(s.h, 0, &text, &n), 0u);
  EXPECT_EQ(text[2], '\x1f');
}

// With no characters, the first position already holds the closing separator. Type 7 is needed
// here: a rule of type 5 would find the separator again behind each inserted X and run into the
// capacity, as in RunFailures.
TEST(DepesInterp, EmptyTextHoldsOnlyTheSeparator) {
  Service s;
  ASSERT_EQ(s.OpenWith(OneGram(Rule(7, "#31", "", "", "\"X\""))), 0u);
  EXPECT_EQ(s.Run({""}), "X");
}

// Bad bytes do not stop the conversion into the interpreter, so the 'a' in front is rewritten in
// the first run. The lone lead byte comes back as a complete character, U+00E0, which is valid
// UTF-8 again.
TEST(DepesInterp, InvalidUtf8LayerIsLoggedAndRun) {
  Service s;
  ASSERT_EQ(s.OpenWith(OneGram(Rule(5, "\"a\"", "", "", "\"b\""))), 0u);
  // A lead byte without its continuation decodes tolerantly.
  EXPECT_EQ(s.Run({"a\xc3"}), "b\xc3\xa0");
  EXPECT_TRUE(s.env.log.HasText("Invalid utf8 layer string found"));
  // A byte that decodes past U+10FFFF cannot be written back: the
  // converter's failure is the module's.
  TAMR_ERROR rc = 0;
  // The status is taken through `rc` since Run would otherwise expect success. The code is the
  // converter's own and not KX_DEPES_ERR_RUN, the one for grammars that go wrong.
  s.Run({"a\xff"}, &rc);
  EXPECT_EQ(rc, 0x8bc02105u);
}

// Needs level 6 in place of the fixture's default of 4. The logged text ends with the closing
// separator because it is the interpreter's working text and not what GetLayerUtf8 counts.
TEST(DepesInterp, TraceAtLevelSix) {
  Service s(6);
  ASSERT_EQ(s.OpenWith(OneGram(Rule(5, "\"a\"", "", "", "\"b\""))), 0u);
  EXPECT_EQ(s.Run({"xa"}), "xb");
  EXPECT_TRUE(s.env.log.HasText("Start gram number 1"));
  EXPECT_TRUE(s.env.log.HasText("Rule number 1"));
  EXPECT_TRUE(s.env.log.HasText("xb\x1f"));
  EXPECT_TRUE(s.env.log.HasText("End gram number 1"));
}

// Grammars whose byte code goes out of range at run time, or which rewrite
// past the buffers: the module stops with the run failure, public message
// 42005, and the text length becomes 0.
TEST(DepesInterp, RunFailures) {
  // Fifty optional parts in a row, each of which leaves a choice point behind. The string is kept
  // in a local because Rule stores only the pointer from c_str(), and the rule is built later, in
  // the loop.
  const std::string longCode = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "?(\"x\") ";
    return s;
  }();
  struct F {
    const char *name;
    AddFn add;
    uint32_t layers;
  };
  // In the first case the separator stays behind each inserted X, so the rule matches again until
  // the layer is full. The others carry an operand, a size or a nesting that only shows when the
  // rule is carried out.
  const F cases[] = {
      {"endless insertion reaches the capacity", Rule(5, "#31", "", "", "\"X\""), 1},
      {"layer switch past the layers", Rule(5, "\"a\" @3 \"b\"", "", "", "\"X\""), 2},
      {"replacement layer past the layers", Rule(5, "\"a\"", "", "", "@3 \"b\""), 2},
      {"class A set out of range", Vowels(Rule(5, "A2", "", "", "\"X\"")), 1},
      {"class B set out of range", Rule(5, "B1", "", "", "\"X\""), 1},
      {"match variable out of range", Rule(5, "$1", "", "", "\"X\""), 1},
      {"replacement variable out of range", Rule(5, "\"a\"", "", "", "$1"), 1},
      {"rule code past the code", Rules([](DepesGrammarBuilder &b, uint32_t g) { b.RawRule(g, 5, "a"); }), 1},
      {"repeated element of the wrong kind",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.RawRule(g, 5, std::string("\x12\x01\x01\x08\x01\0\0\0\0", 9)); }),
       1},
      {"more choice points than kept", Rule(5, "\"a\"", "", longCode.c_str(), "\"X\""), 1},
      {"block past the gram",
       Rules([](DepesGrammarBuilder &b, uint32_t g) { b.Rule(g, 9, "\"a\"", "", "", "\"X\"").blockSize = 2; }), 1},
      {"call of a gram out of range", Rule(5, "\"a\"", "", "", "call 9"), 1},
      {"calls nested past the depth arrays",
       Rules([](DepesGrammarBuilder &b, uint32_t g) {
         b.Gram();
         uint32_t g3 = b.Gram();
         b.Rule(g, 5, "\"a\"", "", "", "call 3");
         // Gram 3 calls itself on the same single 'a'. The match never gets shorter, so only the
         // limit on the depth ends the nesting.
         b.Rule(g3, 5, "\"a\"", "", "", "call 3");
       }),
       1},
  };
  for (const F &c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    // Opening has to succeed: loading does not refuse these grammars, so the failure must come
    // from the run.
    ASSERT_EQ(s.OpenWith(OneGram(c.add, c.layers)), 0u);
    TAMR_ERROR rc = 0;
    s.Run({"ab"}, &rc);
    EXPECT_EQ(rc, KX_DEPES_ERR_RUN);
    EXPECT_NE(s.env.log.FindPublic(KX_DEPES_MSG_MODULE_FAILED), nullptr);
    EXPECT_EQ(s.Layer(0), "");
  }
}

// No variable is declared here. The same fault outside a list, "$1" in RunFailures, ends the
// module; inside a list it only makes the test false, so the text stays, the module succeeds and a
// warning is logged.
TEST(DepesInterp, ListVariableOutOfRangeOnlyFailsTheList) {
  Service s;
  ASSERT_EQ(s.OpenWith(OneGram(Rule(5, "[$3]", "", "", "\"X\""))), 0u);
  EXPECT_EQ(s.Run({"ab"}), "ab");
  EXPECT_TRUE(s.env.log.HasText("warning: pActRule > nr_vars (1)"));
}

}  // namespace
