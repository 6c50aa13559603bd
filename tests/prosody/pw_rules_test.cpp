// The prosodic-word rule file (header, groups, rules, refusals of
// malformed files) and the rule graph over tables of sentences: weights,
// default edges, context and prompt rejections, separators, syllable
// limits and ties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/pw_rules.h"
#include "platform/heap.h"
#include "tools/dstr_builder.h"

namespace {

using kxtest::FrontEndEnv;
using kxtest::TestHeap;
using kxtools::DstrBuilder;
using Groups = std::vector<std::vector<std::string>>;

// `trim` is passed to the builder to cut the data short; the test of data that ends early uses 4.
std::string Form(const std::vector<std::string> &lines, size_t trim = 0) {
  DstrBuilder b;
  b.formType = "PWDT";
  b.version = "5.0.0";
  b.lines = lines;
  b.trim = trim;
  return b.Form();
}

// The rule data of a form read as the component reads it.
struct Rules {
  // The null and zero defaults describe an empty rule set, which Loader hands to the free function
  // before its first load and when a load failed.
  PwRuleGroup *groups = nullptr;
  TAMR_U16 groupCount = 0;
  TAMR_U32 longest = 0, sum = 0, min = 0;
  PwAuxChar *aux = nullptr;
  TAMR_U16 auxCount = 0;
};

// The heap is declared before the environment that is built on it, so it is constructed first and
// destroyed last. The destructor frees the rules while the environment, whose heap they came from,
// still exists.
struct Loader {
  TestHeap heap;
  FrontEndEnv env{heap, 9};
  Rules r;
  Loader() { EXPECT_EQ(env.OpenStandard(), 0u); }
  ~Loader() { tts_kx_pw_FreeRules(env.Record()->pHeap, r.groups, r.groupCount, r.aux); }
  TAMR_ERROR Load(const std::string &form) {
    // Frees the previous rules first, so one Loader can load several forms in turn. Resetting `r`
    // then keeps a failed load from leaving freed pointers for the destructor.
    tts_kx_pw_FreeRules(env.Record()->pHeap, r.groups, r.groupCount, r.aux);
    r = Rules{};
    char type[8] = "PWDT";
    zmitriff_reader *reader = nullptr;
    // The reader works on the memory of `form`, which has to stay alive until the reader is closed
    // below.
    TAMR_ERROR e = tts_kx_zmitriff_reader_ObjOpenEx(env.Handle(), KX_RIFF_SOURCE_MEMORY, "prosodyword", form.data(),
                                                     (TAMR_U32)form.size(), type, 0x00000005, &reader);
    if (e != 0) return e;
    TAMR_U32 size = 0;
    const void *data = nullptr;
    e = tts_kx_zmitriff_reader_FindChunk(reader, "DSTR", KX_RIFF_FIND_FROM_FIRST, &size, &data);
    if (e == 0)
      e = tts_kx_GetRulesFromRiffData(env.Record(), reader, data, size, &r.groups, &r.groupCount, &r.longest, &r.sum,
                                      &r.min, &r.aux, &r.auxCount);
    // The reader is closed after the rules have been read from its chunk, and also when the chunk
    // was not found. The error returned is that of the search or the parse.
    tts_kx_zmitriff_reader_ObjClose(reader);
    return e;
  }
};

TEST(PwRules, ReadsAuxiliaryCharactersGroupsAndRules) {
  Loader l;
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines(
                "的了", {{"n-中-v\t8", "中-n\t4", "a-b-中\t32"}, {"的\t16"}}))),
            0u);
  ASSERT_EQ(l.r.auxCount, 2u);
  EXPECT_STREQ(l.r.aux[0].ch, "的");
  EXPECT_STREQ(l.r.aux[1].ch, "了");
  ASSERT_EQ(l.r.groupCount, 2u);
  // The key is the Chinese character among the parts joined by "-", and the parts to its left and
  // right are the context. "a-b-中" has two before and none after.
  const PwRuleGroup &g = l.r.groups[0];
  EXPECT_STREQ(g.key, "中");
  ASSERT_EQ(g.numRules, 3u);
  EXPECT_STREQ(g.rules[0].pattern, "n-中-v");
  EXPECT_EQ(g.rules[0].weight, 8u);
  EXPECT_EQ(g.rules[0].nBefore, 1u);
  EXPECT_EQ(g.rules[0].nAfter, 1u);
  EXPECT_EQ(g.rules[1].nBefore, 0u);
  EXPECT_EQ(g.rules[1].nAfter, 1u);
  EXPECT_EQ(g.rules[2].nBefore, 2u);
  EXPECT_EQ(g.rules[2].nAfter, 0u);
  // The group's limits are maxima taken separately over its rules: the 2 before comes from the
  // third rule, the 1 after from the first two.
  EXPECT_EQ(g.maxBefore, 2u);
  EXPECT_EQ(g.maxAfter, 1u);
  EXPECT_STREQ(l.r.groups[1].key, "的");
  // Lengths are in bytes, without the tab and the weight: four for "a-b-" and three for the
  // character in UTF-8. The sum and the minimum run over both groups: 8 + 4 + 32 + 16 = 60, and 4.
  EXPECT_EQ(l.r.longest, 7u);  // "a-b-中"
  EXPECT_EQ(l.r.sum, 60u);
  EXPECT_EQ(l.r.min, 4u);
}

TEST(PwRules, HeaderCountIsTakenModulo256AndLinesWithoutTabWeighNothing) {
  Loader l;
  std::vector<std::string> lines = DstrBuilder::PwdtLines("", {{"n-n-中", "n-中\t6"}});
  lines[0] = "pw\t258\t的了吗";  // 258 modulo 256: two characters
  ASSERT_EQ(l.Load(Form(lines)), 0u);
  ASSERT_EQ(l.r.auxCount, 2u);
  EXPECT_STREQ(l.r.aux[1].ch, "了");
  ASSERT_EQ(l.r.groupCount, 1u);
  // The first line has no tab, so its weight is 0, which also becomes the minimum of the whole
  // file. The longest rule is "n-中", 2 + 3 bytes, although the line without a tab is longer.
  EXPECT_EQ(l.r.groups[0].rules[0].weight, 0u);
  EXPECT_EQ(l.r.min, 0u);
  EXPECT_EQ(l.r.longest, 5u);  // only the line ended by a tab counts
}

TEST(PwRules, HeaderWithoutItsTabsGivesNoRules) {
  for (const char *header : {"pw 2 的了", "pw\t2 的了"}) {
    Loader l;
    std::vector<std::string> lines = DstrBuilder::PwdtLines("的了", {{"n-中\t6"}});
    lines[0] = header;
    // Such a header is not an error: the load returns 0 with no groups, and the smallest weight is
    // 10000, as there was no rule to lower it.
    ASSERT_EQ(l.Load(Form(lines)), 0u) << header;
    EXPECT_EQ(l.r.groupCount, 0u);
    EXPECT_EQ(l.r.auxCount, 0u);
    EXPECT_EQ(l.r.min, 10000u);
    EXPECT_TRUE(l.env.log.HasText("has not its two tabs"));
  }
}

TEST(PwRules, MalformedFilesAreRefusedAndFreed) {
  const std::string longLine = "n-n-n-n-n-n-n-n-n-n-n-n-n-中\t12";  // 32 bytes
  // The two length cases exceed their limits by one byte: the header has 5 + 251 = 256. The byte
  // cases cover a continuation byte with no start, a three-byte character cut after two bytes, and
  // 0xFF, which does not occur in UTF-8.
  struct Case {
    const char *name;
    std::string form;
    const char *trace;
  } cases[] = {
      {"second key", Form(DstrBuilder::PwdtLines("", {{"n-中\t2", "国-v\t3"}})),
       "the Chinese Character 国 in 0 rule: 1 is not same"},
      {"line over 31 bytes", Form(DstrBuilder::PwdtLines("", {{longLine}})), "more than 31"},
      {"header over 255 bytes", Form({"pw\t1\t" + std::string(251, 'x'), "c", "0"}), "more than 255"},
      {"stray byte", Form(DstrBuilder::PwdtLines("", {{"n-\x80-v\t2"}})), "starts no UTF-8 character"},
      {"cut character", Form(DstrBuilder::PwdtLines("", {{"n-\xE4\xB8\t2"}})), "starts no UTF-8 character"},
      {"no key", Form(DstrBuilder::PwdtLines("", {{"n-v\t2"}})), "has no key character"},
      {"two keys", Form(DstrBuilder::PwdtLines("", {{"中-中\t2"}})), "more than one key character"},
      {"group count beyond the data", Form({"pw\t0\t", "c", "5000", "1", "中\t1"}), "no count"},
      {"rule count not a number", Form({"pw\t0\t", "c", "1", "x1", "中\t1"}), "no count"},
      {"data ends early", Form(DstrBuilder::PwdtLines("", {{"n-中\t2", "中-n\t3"}}), 4), "ends before"},
      {"bad auxiliary character", Form({"pw\t1\t\xFF", "c", "0"}), "no UTF-8 character"},
  };
  for (const Case &c : cases) {
    Loader l;
    EXPECT_EQ(l.Load(c.form), KX_FE_PW_ERR_RULES) << c.name;
    // The outputs must be null and zero after a refusal, because the Loader's destructor passes
    // them to the free function again.
    EXPECT_EQ(l.r.groups, nullptr) << c.name;
    EXPECT_EQ(l.r.groupCount, 0u) << c.name;
    EXPECT_EQ(l.r.aux, nullptr) << c.name;
    EXPECT_TRUE(l.env.log.HasText(c.trace)) << c.name;
  }
}

TEST(PwRules, AllocationFailuresWhileLoadingLeakNothing) {
  const std::string form = Form(DstrBuilder::PwdtLines("的了", {{"n-中-v\t8", "中-n\t4"}, {"的\t16"}}));
  // Fails the first allocation, then the second and so on, until a load finishes before reaching
  // the n-th; that load must succeed, and it ends the loop.
  for (long n = 1;; ++n) {
    Loader l;
    // Set after the Loader is built, so the count begins with the load and the environment's own
    // allocations are not failed.
    l.heap.FailAt(n);
    const TAMR_ERROR e = l.Load(form);
    if (!l.heap.Failed()) {
      EXPECT_EQ(e, 0u);
      break;
    }
    // A failed allocation need not fail the load, so the groups are checked only when an error
    // comes back.
    if (e != 0) {
      EXPECT_EQ(l.r.groups, nullptr);
    }
  }
}

TEST(PwRules, GroupsAreFoundByBinarySearchInComparisonOrder) {
  Loader l;
  // One-byte keys sort before three-byte keys, then bytewise.
  const char *keys[] = {"A", "Z", "中", "了", "人", "国", "大", "的"};
  Groups groups;
  // The groups enter the file in the order of `keys`, which is already sorted as the binary search
  // needs. 了 and 人 differ in their last byte alone, so the whole key has to be compared.
  for (const char *k : keys) groups.push_back({std::string(k) + "\t1"});
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines("", groups))), 0u);
  for (const char *k : keys) {
    // The added "x" shows that the lookup uses just the first character of the text.
    const PwRuleGroup *g = tts_kx_pw_get_rules(l.r.groups, l.r.groupCount, (std::string(k) + "x").c_str());
    ASSERT_NE(g, nullptr) << k;
    EXPECT_STREQ(g->key, k);
  }
  // The missing keys fall between present ones: 好 between 大 and 的, "B" between "A" and "Z". An
  // empty text and a lone continuation byte must find nothing either.
  EXPECT_EQ(tts_kx_pw_get_rules(l.r.groups, l.r.groupCount, "好"), nullptr);
  EXPECT_EQ(tts_kx_pw_get_rules(l.r.groups, l.r.groupCount, "B"), nullptr);
  EXPECT_EQ(tts_kx_pw_get_rules(l.r.groups, l.r.groupCount, ""), nullptr);
  EXPECT_EQ(tts_kx_pw_get_rules(l.r.groups, l.r.groupCount, "\x80"), nullptr);
}

// ---- the graph ----

struct W {
  // The defaults, language "mnc" and one syllable, are those of a word that can take part in a
  // rule, so a case states only what departs from them.
  std::string orth, pos, lang;
  TAMR_U16 nSyl;
  W(std::string o, std::string p, std::string l = "mnc", TAMR_U16 syllables = 1)
      : orth(std::move(o)), pos(std::move(p)), lang(std::move(l)), nSyl(syllables) {}
};

struct Sentence {
  std::vector<W> words;
  std::vector<TAMR_U32> separators;  // text positions
  std::vector<std::pair<TAMR_U32, TAMR_U32>> prompts;
  Sentence(std::vector<W> w = {}, std::vector<TAMR_U32> s = {}, std::vector<std::pair<TAMR_U32, TAMR_U32>> p = {})
      : words(std::move(w)), separators(std::move(s)), prompts(std::move(p)) {}
};

// Lays the words out in bytes with a gap of one between them. 我 and 中 cover 0 to 3 and 4 to 7,
// which is what the prompt and separator positions in the cases refer to: 2 lies inside the first
// word, 0 and 7 at the edges of the pair.
std::vector<PwWordInfo> Table(const Sentence &s) {
  std::vector<PwWordInfo> out;
  TAMR_U32 at = 0;
  for (size_t i = 0; i < s.words.size(); ++i) {
    PwWordInfo w{};
    snprintf(w.orth, sizeof w.orth, "%s", s.words[i].orth.c_str());
    snprintf(w.pos, sizeof w.pos, "%s", s.words[i].pos.c_str());
    snprintf(w.lang, sizeof w.lang, "%s", s.words[i].lang.c_str());
    // Token ids start at 10, so an index returned in place of an id would show up; Group subtracts
    // the 10 again.
    w.tid = (TAMR_U16)(i + 10);
    w.nSyl = s.words[i].nSyl;
    w.fromPos = at;
    w.toPos = at + (TAMR_U32)s.words[i].orth.size();
    at = w.toPos + 1;
    out.push_back(w);
  }
  return out;
}

// The prosodic words as "0-1|2" (word indices).
std::string Group(Loader &l, const Sentence &s) {
  std::vector<PwWordInfo> table = Table(s);
  PromptSpans spans{};
  for (const auto &p : s.prompts) {
    spans.from[spans.count] = p.first;
    spans.to[spans.count++] = p.second;
  }
  ProsodicWord *pws = nullptr;
  TAMR_U16 count = 0;
  const TAMR_ERROR e = tts_kx_pw_dag_process(l.env.Record(), l.r.groups, l.r.groupCount, l.r.longest, l.r.sum, l.r.min,
                                             &spans, table.data(), (TAMR_U16)table.size(), s.separators.data(),
                                             (TAMR_U32)s.separators.size(), &pws, &count);
  // No grouping can be mistaken for this text, since groupings consist of digits, "-" and "|".
  if (e != 0) return "error";
  std::string out;
  TAMR_U32 covered = 0;
  for (TAMR_U16 i = 0; i < count; ++i) {
    if (i > 0) out += "|";
    for (TAMR_U16 k = 0; k < pws[i].ntok; ++k) {
      if (k > 0) out += "-";
      out += std::to_string(pws[i].tids[k] - 10);
      ++covered;
    }
  }
  // Every word must land in exactly one prosodic word. The count catches lost or doubled words,
  // and the text shows their order.
  EXPECT_EQ(covered, table.size());
  tts_kx_pw_FreePws(l.env.Record()->pHeap, pws, count);
  return out;
}

TEST(PwGraph, BestPathOverATableOfSentences) {
  // Weights: sum 64+8+1+15 = 88 (floor log2 6); default edge: 1 - 1 -> 1 (0).
  // Stored: 64 -> 0, 8 -> -3, 15 -> -3, 1 -> -6, default -6.
  const Groups groups = {{"n-中\t64", "中-v\t8", "中\t1"}, {"n-的-v\t15"}};
  // For [n, 中, v] the path 0-1|2 totals 0 - 6 = -6 and 0|1-2 totals -6 - 3 = -9, so the larger
  // total wins and 中 joins the word before it.
  W n{"我", "n"}, zhong{"中", "x"}, v{"好", "v"}, de{"的", "x"};
  // The variants copy `n` and change one field each. `prompt` changes none: the span given in its
  // case is what excludes it.
  W latin = n, prompt = n, comma = n, two = n, three = n;
  latin.lang = "latin";
  comma.nSyl = 11;
  // Two words of two syllables are refused although 2 + 2 = 4 is under the limit of five, while 4
  // + 1 = 5 is allowed. `three` has five syllables, so adding one more exceeds the limit.
  two.nSyl = 2;
  three.nSyl = 5;
  struct Case {
    const char *name;
    Sentence s;
    const char *expected;
  } cases[] = {
      {"rule before the key", {{n, zhong}}, "0-1"},
      {"rule after the key", {{zhong, v}}, "0-1"},
      {"both: the heavier before", {{n, zhong, v}}, "0-1|2"},
      {"context on both sides", {{v, n, de, v}}, "0|1-2-3"},
      {"context rule at the start", {{de, v}}, "0|1"},
      {"context rule at the end", {{n, de}}, "0|1"},
      {"no group for the key", {{n, v, n}}, "0|1|2"},
      {"latin context", {{latin, zhong}}, "0|1"},
      {"latin key", {{n, W{"中", "x", "latin"}}}, "0|1"},
      {"context in a prompt", {{prompt, zhong}, {}, {{0, 3}}}, "0|1"},
      {"key in a prompt", {{n, zhong}, {}, {{4, 7}}}, "0|1"},
      {"key longer than 5 bytes", {{n, W{"中国", "x"}}}, "0|1"},
      {"separator inside the span", {{n, zhong}, {2}}, "0|1"},
      {"separator at the span's edge", {{n, zhong}, {0, 7}}, "0-1"},
      {"comma counts 11 syllables", {{comma, zhong}}, "0|1"},
      {"two words of two syllables", {{two, W{"中", "x", "mnc", 2}}}, "0|1"},
      {"more than five syllables", {{three, zhong}}, "0|1"},
      {"five syllables in all", {{W{"我", "n", "mnc", 4}, zhong}}, "0-1"},
  };
  Loader l;
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines("", groups))), 0u);
  for (const Case &c : cases) EXPECT_EQ(Group(l, c.s), c.expected) << c.name;
}

TEST(PwGraph, TiesGoToTheSmallestSourceThenToTheEdgeMetFirst) {
  Loader l;
  // "n-中" (15) and "中-v" (8) have one floor log2: both paths over
  // [n, 中, v] total the same and vertex 3 keeps the one from vertex 1.
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines("", {{"n-中\t15", "中-v\t8"}}))), 0u);
  // The sum is 23 (floor log2 4) and the default weight 8 - 1 = 7. The rules are stored as 3 - 4 =
  // -1 and the default as 2 - 4 = -2, so both paths total -3.
  EXPECT_EQ(Group(l, {{W{"我", "n"}, W{"中", "x"}, W{"好", "v"}}}), "0|1-2");
  // A one-word rule as heavy as the default edge: the default edge, newest,
  // is met first; later rules before earlier ones.
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines("", {{"中\t3", "中-v\t5"}}))), 0u);
  // Cleared so that the edges collected below come from this sentence and not from the one before.
  l.env.log.Clear();
  // One edge over both words costs -1, against -2 - 2 = -4 for two single words.
  EXPECT_EQ(Group(l, {{W{"中", "x"}, W{"好", "v"}}}), "0-1");
  std::vector<std::string> edges;
  for (const auto &t : l.env.log.Texts())
    if (t.text.rfind("<0: ", 0) == 0) edges.push_back(t.text);
  // sum 8 (3), min 3: default 2 (1 - 3), "中" 3 (1 - 3), "中-v" 5 (2 - 3).
  EXPECT_EQ(edges, (std::vector<std::string>{"<0: 1>: -2, -2", "<0: 2>: -1, -1", "<0: 1>: -2, -2"}));
  EXPECT_TRUE(l.env.log.HasText("中 Matches rule 中-v with weight 5, and insert edges between point 0 and 2"));
  EXPECT_TRUE(l.env.log.HasText("PW [tids:10-11-, ntok:2]"));
}

TEST(PwGraph, WithoutRulesEveryWordIsAProsodicWord) {
  Loader l;
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines("", {}))), 0u);
  EXPECT_EQ(Group(l, {{W{"我", "n"}, W{"中", "x"}, W{"好", "v"}, W{"的", "u"}}}), "0|1|2|3");
  // A sentence without words is not an error and gives no prosodic words.
  EXPECT_EQ(Group(l, {}), "");
  EXPECT_TRUE(l.env.log.HasText("Warning: Can't find rules for the character 中"));
}

TEST(PwGraph, AllocationFailuresLeakNothing) {
  Loader l;
  ASSERT_EQ(l.Load(Form(DstrBuilder::PwdtLines("", {{"n-中\t64", "中-v\t8"}}))), 0u);
  std::vector<W> words;
  for (int i = 0; i < 12; ++i) words.push_back(i % 2 ? W{"中", "x"} : W{"我", "n"});
  for (long n = 1;; ++n) {
    // One Loader serves all rounds and its count of failures adds up, so a round is judged by
    // whether the count grew and not by its value.
    const long failed = l.heap.FailedCount();
    l.heap.FailAt(n);
    const std::string r = Group(l, {words});
    // The count did not grow, so the graph needed fewer than n allocations; the grouping must then
    // be complete, and the loop ends.
    if (l.heap.FailedCount() == failed) {
      EXPECT_EQ(r, "0-1|2-3|4-5|6-7|8-9|10-11");
      break;
    }
    // Unlike in the loading test, every failed allocation here has to surface as an error,
    // together with the public out-of-memory message.
    EXPECT_EQ(r, "error");
    EXPECT_NE(l.env.log.FindPublic(KX_FE_PW_MSG_NO_MEMORY), nullptr);
  }
}

}  // namespace
