// The prosodic-word component over built sentences: its interface and
// handle checks, the word table (nested words, adjacency, prompts,
// separators), pinyin merging, single-character groups, glue splitting,
// the write-back with its range items and capacities, and the auxiliary
// and neutral-tone pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/fe_pw.h"
#include "tools/dstr_builder.h"

namespace {

using kxtest::FeMarker;
using kxtest::FeWord;
using kxtest::FrontEndEnv;
using kxtest::TestHeap;
using kxtools::DstrBuilder;
using Groups = std::vector<std::vector<std::string>>;

// Builds a rule file in memory. aux holds the characters that may attach to the word before them.
// Each inner list of groups holds the rules for one key character, every rule written as pattern,
// tab, weight.
std::string Form(const std::string &aux, const Groups &groups) {
  DstrBuilder b;
  b.formType = "PWDT";
  b.version = "5.0.0";
  b.lines = DstrBuilder::PwdtLines(aux, groups);
  return b.Form();
}

// "我 中 好": n, x, v. The key 中 joins a noun before it and a verb after it.
const Groups kRules = {{"n-中-v\t64", "n-中\t16"}};

// Lexical words of a blank-separated text, in order: part of speech
// "x", transcription "p<i>", language "mnc".
std::vector<FeWord> Words(const std::string &text) {
  // Positions are byte offsets, and a Chinese character takes three bytes in UTF-8: "我 中 好" gives
  // 0-3, 4-7 and 8-11. The numbered transcriptions show in a joined record which words went into
  // it. Two blanks in a row yield an empty word between them.
  std::vector<FeWord> out;
  size_t at = 0;
  // The test includes the end of the text so that the last word is taken; at then moves one past
  // the end and the loop stops. An empty text gives one empty word.
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    FeWord w;
    w.type = WORD_DCT;
    w.from = (TAMR_U16)at;
    w.to = (TAMR_U16)end;
    w.phon = "p" + std::to_string(out.size());
    w.nlu = "POS:x";
    w.hasNlu = true;
    w.lng = "mnc";
    out.push_back(w);
    at = end + 1;
  }
  return out;
}

// A record that is no lexical word. It only marks a span that the grouping has to respect.
FeWord Prompt(TAMR_U16 from, TAMR_U16 to) {
  FeWord w;
  w.type = WORD_USER_TN;
  w.from = from;
  w.to = to;
  w.tntag = "prompt";
  return w;
}

// Fixture with one environment and one component object. The rule file goes in through Open, and
// the destructor closes the object before env and heap are destroyed.
class FePw : public ::testing::Test {
 protected:
  TestHeap heap;
  FrontEndEnv env{heap, 9};
  const IFePw *t = nullptr;
  KX_HSAFE h{};

  ~FePw() override { Close(); }
  TAMR_ERROR Open(const std::string &form, const std::string &fecfg = "", const FrontEndEnv::Params &params = {}) {
    // An empty form adds no file at all. That is a different case from a file without rules, with
    // which single characters are still grouped.
    if (!form.empty()) env.files.Add("prosodyword", form);
    TAMR_ERROR e = env.OpenStandard(fecfg, params);
    if (e != 0) return e;
    const void *table = nullptr;
    if ((e = tts_kx_fe_pw_GetInterface(1, &table)) != 0) return e;
    t = static_cast<const IFePw *>(table);
    return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
  }
  void Close() {
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(t->pfObjClose(h), 0u);
    }
    h = KX_HSAFE{};
  }
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words, std::vector<MarkerT> markers = {}) {
    // Marker positions are counted from the first marker, so every sentence gets at least one, at
    // position 0.
    if (markers.empty()) markers.push_back(FeMarker(MARKER_SENTENCE_BOUNDARY, 0));
    TAMR_ERROR e = env.NewSentence(text, markers);
    if (e == 0) e = env.AddWords(words);
    TAMR_U32 result = 0;
    if (e == 0) e = t->pfProcess(h, env.Db(), &result);
    // The result must be full on failing calls as well as on good ones.
    EXPECT_EQ(result, KX_RESULTS_FULL);
    return e;
  }
  // The word records as "from-to phon {nlu}", one per record, joined by " | ".
  std::string Records() {
    std::string out;
    for (const FeWord &w : env.Words()) {
      if (!out.empty()) out += " | ";
      out += std::to_string(w.from) + "-" + std::to_string(w.to) + " " + w.phon;
      if (w.hasNlu) out += " {" + w.nlu + "}";
      if (!w.hexa.empty()) out += " <" + w.hexa + ">";
    }
    return out;
  }
};

TEST_F(FePw, InterfaceAndHandleChecks) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_pw_GetInterface(0, &table), 0u);
  EXPECT_EQ(tts_kx_fe_pw_GetInterface(2, &table), 0x9a102001u);
  // The first call had filled the pointer, so this shows that a refused version clears it.
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  EXPECT_EQ(h.u32Check, 62341u);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, env.Handle(), nullptr), 0x9a102007u);
  // The same object with a check value one too high, to show that the number is compared exactly.
  const KX_HSAFE bad{h.pHandleData, 62342};
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(bad, env.Db(), &result), 0x9a102008u);
  // Even a refused handle sets the result.
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(t->pfProcess(KX_HSAFE{}, env.Db(), &result), 0x9a102008u);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), 0x9a102008u);
  EXPECT_EQ(t->pfProcessEnd(bad), 0x9a102008u);
  EXPECT_EQ(t->pfObjClose(bad), 0x9a102008u);
  EXPECT_EQ(t->pfObjReopen(bad), 0x9a102008u);
  // Reopening an empty handle gives another error than reopening one with a wrong check value,
  // unlike pfProcess, which answers both with the same code.
  EXPECT_EQ(t->pfObjReopen(KX_HSAFE{}), 0x9a102006u);
  EXPECT_EQ(t->pfProcessStart(h, KX_HSAFE{}), 0u);
  EXPECT_EQ(t->pfProcessEnd(h), 0u);
}

TEST_F(FePw, WithoutRuleFileSentencesPassUnchanged) {
  ASSERT_EQ(Open(""), 0u);
  ASSERT_EQ(Run("我 中 好", Words("我 中 好")), 0u);
  // These three single characters would form a group if a rule file without rules were loaded.
  // Without the file no pass runs at all.
  EXPECT_EQ(env.Words().size(), 3u);
  EXPECT_EQ(env.Text(), "我 中 好");
  EXPECT_TRUE(env.log.HasText("[FE_PROSODY_WORD]: NO DATA,LEAVING"));
  // The file arrives; the reopen reads it.
  env.files.Add("prosodyword", Form("", kRules));
  ASSERT_EQ(t->pfObjReopen(h), 0u);
  std::vector<FeWord> w = Words("我 中 好");
  // The rule n-中-v looks at the parts of speech of the neighbours, so the first and third word
  // need n and v. The part of speech of 中 itself plays no role and stays x.
  w[0].nlu = "POS:n";
  w[2].nlu = "POS:v";
  ASSERT_EQ(Run("我 中 好", w), 0u);
  EXPECT_EQ(env.Text(), "我-中-好");
}

TEST_F(FePw, MalformedRuleFileFailsTheOpen) {
  // The rules of one list must share their key character. The second rule has 国 where the first
  // has 中, so the whole file is refused at index 1 of group 0, and no object is handed out.
  EXPECT_EQ(Open(Form("", {{"n-中\t2", "国-v\t3"}})), 0x9a10201cu);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_TRUE(env.log.HasText("the Chinese Character 国 in 0 rule: 1 is not same"));
}

TEST_F(FePw, ThreeWordsBecomeOneRecord) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  std::vector<FeWord> w = Words("我 中 好");
  w[0].phon = "a.b";  // two syllables: the later "{SEP" digits move on
  w[0].nlu = "POS:n;BND:1";
  w[1].phon = "c{SEP0";
  w[2].phon = "d{SEP0";
  w[2].nlu = "POS:v";
  w[0].hexa = "6211";
  w[1].hexa = "4e2d";
  w[2].hexa = "597d";
  ASSERT_EQ(Run("我 中 好", w), 0u);
  // The record spans all three words, 0-11. Parts of speech are joined by "-" and placed after the
  // other NLU items, transcriptions are joined by ".", and the HEXA strings are simply strung
  // together.
  EXPECT_EQ(Records(), "0-11 a.b.c{SEP2.d{SEP4 {BND:1;POS:n-x-v} <62114e2d597d>");
  // In the text the blank between joined words becomes "-". Both are one byte long, so no position
  // in the sentence moves.
  EXPECT_EQ(env.Text(), "我-中-好");
  // The rule n-中 with weight 16 also fits the first two words, but the three-word rule with weight
  // 64 is taken.
  EXPECT_TRUE(env.log.HasText("Matches rule n-中-v with weight 64"));
}

TEST_F(FePw, SyllablesOfTheTranscriptionsLimitTheRules) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  struct Case {
    const char *phon0, *phon1;
    bool joined;
  } cases[] = {
      {"p", "q", true},
      {"comma", "q", false},        // counts 11
      {"a.b.c", "d", true},         // 3 + 1
      {"a.b.c", "d.e", false},      // two words of several syllables
      {"a.b.c.d.e", "f", false},    // 6
  };
  for (const Case &c : cases) {
    std::vector<FeWord> w = Words("中国 中");  // 中国 is no single character: no group
    // The noun makes n-中 fit in every case, so whether the words are joined depends on the
    // syllable counts alone.
    w[0].nlu = "POS:n";
    w[0].phon = c.phon0;
    w[1].phon = c.phon1;
    ASSERT_EQ(Run("中国 中", w), 0u);
    EXPECT_EQ(env.Text(), c.joined ? "中国-中" : "中国 中") << c.phon0 << " " << c.phon1;
  }
}

TEST_F(FePw, WriteBackLeavesHexaAloneWhenAWordHasNone) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  std::vector<FeWord> w = Words("我 中");
  w[0].nlu = "POS:n";
  w[0].hexa = "6211";
  ASSERT_EQ(Run("我 中", w), 0u);
  // The second word has no HEXA, so the joined record keeps that of its first word as it was,
  // while transcription and part of speech are joined as usual.
  EXPECT_EQ(Records(), "0-7 p0.p1 {POS:n-x} <6211>");
}

TEST_F(FePw, JoinsThatWouldOverflowTheirFieldsStayUnjoined) {
  // Without rules the two characters form a single-character group.
  ASSERT_EQ(Open(Form("", {})), 0u);
  struct Case {
    const char *name;
    // The sizes follow from the join. 1020 + "." + "p1" is 1023 and fits, one more does not. 61 +
    // "-" + "x" is 63. 59 + the 4 digits of the second word is 63, as HEXA strings are joined
    // without a separator.
    std::string phon0, pos0, hexa0;
    bool joined;
  } cases[] = {
      {"transcription of 1023 bytes", std::string(1020, 'a'), "x", "", true},
      {"transcription of 1024 bytes", std::string(1021, 'a'), "x", "", false},
      {"part of speech of 63 bytes", "a", std::string(61, 'x'), "", true},
      {"part of speech of 64 bytes", "a", std::string(62, 'x'), "", false},
      {"hexa of 63 bytes", "a", "x", std::string(59, 'f'), true},
      {"hexa of 64 bytes", "a", "x", std::string(60, 'f'), false},
  };
  for (const Case &c : cases) {
    // Cleared for each case, because the length message of an earlier case would satisfy the check
    // below.
    env.log.Clear();
    std::vector<FeWord> w = Words("我 你");
    w[0].phon = c.phon0;
    w[0].nlu = "POS:" + c.pos0;
    w[0].hexa = c.hexa0;
    // The second word gets a HEXA only when the first has one; otherwise no HEXA would be joined
    // and its length could not matter.
    if (!c.hexa0.empty()) w[1].hexa = "4f60";
    ASSERT_EQ(Run("我 你", w), 0u) << c.name;
    EXPECT_EQ(env.Words().size(), c.joined ? 1u : 2u) << c.name;
    // A join that is given up must leave both the records and the text as they were, with the
    // blank still in place.
    EXPECT_EQ(env.Text(), c.joined ? "我-你" : "我 你") << c.name;
    EXPECT_EQ(env.log.HasText("skip the merging due to the length limit of prosodic word"), !c.joined) << c.name;
  }
}

TEST_F(FePw, RangeItemsOfTheJoinedWords) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  struct Case {
    // Start and end of one range are both kept, an inner item next to its start is dropped, and
    // two inner items become one. The surviving range items come before the joined part of speech.
    const char *nlu0, *nlu1, *expected;
  } cases[] = {
      {"POS:n;S_NE:per", "POS:x;E_NE:per", "S_NE:per;E_NE:per;POS:n-x"},
      {"POS:n;I_NE", "POS:x;I_NE", "I_NE;POS:n-x"},
      {"POS:n;S_NE:per", "POS:x;I_NE:per", "S_NE:per;POS:n-x"},
      {"POS:n;S_NE:per", "POS:x;E_NE:loc", "S_NE:per;E_NE:loc;POS:n-x"},
  };
  for (const Case &c : cases) {
    std::vector<FeWord> w = Words("我 中");
    w[0].nlu = c.nlu0;
    w[1].nlu = c.nlu1;
    ASSERT_EQ(Run("我 中", w), 0u);
    ASSERT_EQ(env.Words().size(), 1u) << c.nlu0;
    EXPECT_EQ(env.Words()[0].nlu, c.expected) << c.nlu0 << " + " << c.nlu1;
  }
}

TEST(FePwRangeItems, MergedByTheTable) {
  struct Case {
    // Items of the same name are reduced together and come after the items that are no range
    // items, in the order in which their names first appear. In "S_AB:1;X:2;I_CD:3;E_AB:1" X moves
    // to the front, then both AB items follow, then CD.
    const char *in, *out;
  } cases[] = {
      {"S_NE:a", "S_NE:a"},
      {"S_NE:a;I_NE:a;E_NE:a", "S_NE:a;E_NE:a"},
      {"S_NE:a;E_NE:a", "S_NE:a;E_NE:a"},
      {"S_NE:a;I_NE:a", "S_NE:a"},
      {"I_NE:a;I_NE:a", "I_NE:a"},
      {"I_NE:a;E_NE:a", "E_NE:a"},
      {"E_NE:a", "E_NE:a"},
      {"POS:n;S_NE;E_NE", "POS:n;S_NE;E_NE"},
      {"S_NE:a;S_NEX:a;I_NEX:a", "S_NE:a;S_NEX:a"},  // names are compared whole
      {"S_AB:1;X:2;I_CD:3;E_AB:1", "X:2;S_AB:1;E_AB:1;I_CD:3"},
      {"S_:1;POS:x", "S_:1;POS:x"},  // no name: not a range item
      {"", ""},
  };
  TestHeap heap;
  for (const Case &c : cases) {
    std::string nlu = c.in;
    // The merging works in place on a zero-terminated buffer, so the string is given spare zero
    // bytes behind its text. The comparison then has to stop at the first zero instead of using
    // the string's size.
    nlu.resize(nlu.size() + 16, '\0');
    ASSERT_EQ(tts_kx_fe_pw_MergeRangeItems(heap.Engine(), nlu.data()), 0u) << c.in;
    EXPECT_STREQ(nlu.c_str(), c.out) << c.in;
  }
}

TEST_F(FePw, NestedWordsArePrunedAndOnlyAdjacentWordsTaken) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  std::vector<FeWord> w = Words("我 中");
  w[0].nlu = "POS:n";
  w.insert(w.begin() + 1, w[0]);  // same span as the first: nested
  ASSERT_EQ(Run("我 中", w), 0u);
  EXPECT_TRUE(env.log.HasText("Dropping nested word record"));
  // The copy is gone and the join took p1 from 中, so the nested record did not stand between the
  // two words.
  EXPECT_EQ(Records(), "0-7 p0.p1 {POS:n-x}");
  // Two blanks: 中 does not follow the word before it and is not taken.
  std::vector<FeWord> gap = Words("我  中");
  // Dropping the empty word leaves 0-3 and 5-8. An adjacent word would have to start at 4, one
  // byte after the end of the one before.
  gap.erase(gap.begin() + 1);  // the empty word between the blanks
  gap[0].nlu = "POS:n";
  ASSERT_EQ(Run("我  中", gap), 0u);
  EXPECT_EQ(env.Words().size(), 2u);
  EXPECT_EQ(env.Text(), "我  中");
}

TEST_F(FePw, EmptySentencesAndSentencesWithoutLexicalWords) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  ASSERT_EQ(Run("", {}), 0u);
  std::vector<FeWord> w = Words("我 中");
  // Without lexical words the word table stays empty, and the two characters, which would
  // otherwise be joined, are left alone.
  for (FeWord &x : w) x.type = WORD_PUNCT;
  ASSERT_EQ(Run("我 中", w), 0u);
  EXPECT_EQ(env.Words().size(), 2u);
  EXPECT_EQ(env.Text(), "我 中");
}

TEST_F(FePw, WordWithoutPartOfSpeechEndsProcess) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  std::vector<FeWord> w = Words("我 中");
  // The NLU string exists but has no POS item. Processing stops with an error before the text is
  // changed.
  w[1].nlu = "BND:1";
  EXPECT_EQ(Run("我 中", w), 0x9a102000u);
  EXPECT_EQ(env.Text(), "我 中");
}

TEST_F(FePw, The128thPromptGuidesTheGroupingAndThe129thDoesNot) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  // The loop places the prompt that matters once as number 128 and once as number 129.
  for (int before : {127, 128}) {
    env.log.Clear();
    std::vector<FeWord> w;
    // The filling prompts lie behind the end of the seven-byte sentence. They use up places in the
    // prompt table without covering a word.
    for (int i = 0; i < before; ++i) w.push_back(Prompt(100, 101));
    w.push_back(Prompt(4, 7));  // over 中
    std::vector<FeWord> lexical = Words("我 中");
    lexical[0].nlu = "POS:n";
    w.insert(w.end(), lexical.begin(), lexical.end());
    ASSERT_EQ(Run("我 中", w), 0u);
    const bool used = before == 127;
    // While the prompt over 中 is in the table it keeps the rule from joining the word. As number
    // 129 it is left out, and the rule applies as if there were no prompt.
    EXPECT_EQ(env.Text(), used ? "我 中" : "我-中") << before;
    EXPECT_EQ(env.log.HasText("Warning: the prompt number 129 is large than the threshold 128, so the last 1 "
                              "promp not used to guide grouping"),
              !used);
  }
}

TEST_F(FePw, SeparatorMarkersRejectRulesAcrossThem) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  std::vector<FeWord> w = Words("我 中");
  w[0].nlu = "POS:n";
  // Positions count from the sentence's first marker.
  ASSERT_EQ(Run("我 中", w, {FeMarker(MARKER_SENTENCE_BOUNDARY, 20), FeMarker(MARKER_INSERT_BOOKMARK, 24, "b", 1)}),
            0u);
  // The bookmark at 24 minus the first marker's 20 gives 4, the start of 中. A rule that would join
  // across this position is rejected.
  EXPECT_EQ(env.Words().size(), 2u);
  EXPECT_TRUE(env.log.HasText("Info: Valid Word Seperator Markers Count:1"));
  EXPECT_TRUE(env.log.HasText("Info: Valid Word Seperator Markers POS:4"));
  // A marker of another type separates nothing.
  ASSERT_EQ(Run("我 中", w, {FeMarker(MARKER_SENTENCE_BOUNDARY, 20), FeMarker(MARKER_SET_HEXA, 24, "b", 1)}), 0u);
  EXPECT_EQ(env.Words().size(), 1u);
}

TEST_F(FePw, PinyinWordsWithoutSpacesMerge) {
  ASSERT_EQ(Open(Form("", kRules), "", {{"spaceInPYT", "YES"}}), 0u);
  auto pinyin = [](const char *secondTag, const char *thirdTag) {
    std::vector<FeWord> w = Words("ni hao ma");
    // The language "mnc!" marks the words that pinyin merging looks at. The same words with "mnc"
    // are passed over.
    for (FeWord &x : w) x.lng = "mnc!";
    w[1].inputSpaceTag = secondTag;
    w[2].inputSpaceTag = thirdTag;
    return w;
  };
  // "right" and "none" both mean no space before the word, so it joins the one on its left. "left"
  // means a space before it, and a missing tag is treated in the same way.
  ASSERT_EQ(Run("ni hao ma", pinyin("right", "none")), 0u);
  EXPECT_EQ(Records(), "0-9 p0.p1.p2 {POS:x-x-x}");
  EXPECT_EQ(env.Text(), "ni-hao-ma");
  EXPECT_TRUE(env.log.HasText(">>> No space before this PYT unit. Merge pPWIn[1] to pPWOut[0] ..."));
  ASSERT_EQ(Run("ni hao ma", pinyin("left", "none")), 0u);
  EXPECT_EQ(env.Text(), "ni hao-ma");
  EXPECT_TRUE(env.log.HasText(">>> There is a space before this PYT PW. Copy pPWIn[1] to pPWOut[1]."));
  ASSERT_EQ(Run("ni hao ma", pinyin("", "none")), 0u);
  EXPECT_EQ(env.Text(), "ni hao-ma");
  EXPECT_TRUE(env.log.HasText("doesn't has field LD_W_INPUTSPACETAG"));
  // A separator at the third word starts a new run.
  ASSERT_EQ(Run("ni hao ma", pinyin("none", "none"),
                {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_INSERT_BOOKMARK, 7, "b", 1)}),
            0u);
  // The bookmark at 7 is the start of "ma", so that word opens a new output word although its tag
  // would allow the merge.
  EXPECT_EQ(env.Text(), "ni-hao ma");
  EXPECT_TRUE(env.log.HasText(">>> I am a PYT PW start with Marker! Copy pPWIn[2] to pPWOut[1]."));
  // Another language ends a run.
  std::vector<FeWord> mixed = pinyin("none", "none");
  // The middle word now breaks the run on both sides. "ma" follows a word of another language and
  // cannot join it either.
  mixed[1].lng = "mnc";
  ASSERT_EQ(Run("ni hao ma", mixed), 0u);
  EXPECT_EQ(env.Text(), "ni hao ma");
}

TEST_F(FePw, PinyinMergingNeedsTheParameter) {
  ASSERT_EQ(Open(Form("", kRules)), 0u);
  std::vector<FeWord> w = Words("ni hao");
  for (FeWord &x : w) {
    x.lng = "mnc!";
    x.inputSpaceTag = "none";
  }
  // The words and tags are those of a mergeable run, so it is the absent "spaceInPYT" parameter
  // that keeps them apart.
  ASSERT_EQ(Run("ni hao", w), 0u);
  EXPECT_EQ(env.Text(), "ni hao");
}

TEST_F(FePw, RunsOfSingleCharactersAreGrouped) {
  struct Case {
    // Groups hold at most three characters. A stop word is still taken into the group but ends it,
    // so 你 gives two pairs instead of three and one. The comma belongs to the word 你, and closes
    // the group in the same way.
    const char *name, *text, *stopWords, *expected;
  } cases[] = {
      {"four give three and one", "我 你 他 她", "", "我-你-他 她"},
      {"a stop word closes a group of two", "我 你 他 她", "你", "我-你 他-她"},
      {"punctuation closes a group", "我 你, 他 她", "", "我-你, 他-她"},
      {"a longer word ends a group", "我 你 中国 他", "", "我-你 中国 他"},
      {"a latin word is no candidate", "我 A 他", "", "我 A 他"},
  };
  for (const Case &c : cases) {
    // The stop words come from the configuration, which is given when the environment is opened,
    // so each case has an environment of its own.
    TestHeap heap2;
    FrontEndEnv env2(heap2, 3);
    env2.files.Add("prosodyword", Form("", {}));
    const std::string fecfg = std::string(c.stopWords).empty() ? ""
                                                              : std::string("fepw_cscgroup_stopwords\t") + c.stopWords + "\n";
    ASSERT_EQ(env2.OpenStandard(fecfg), 0u);
    KX_HSAFE obj{};
    ASSERT_EQ(tts_kx_fe_pw_ObjOpen(KX_HSAFE{}, env2.Handle(), &obj), 0u);
    std::vector<FeWord> w = Words(c.text);
    for (FeWord &x : w)
      if (c.text[x.from] == 'A') x.lng = "latin";
    ASSERT_EQ(env2.NewSentence(c.text, {FeMarker(MARKER_SENTENCE_BOUNDARY, 0)}), 0u);
    ASSERT_EQ(env2.AddWords(w), 0u);
    TAMR_U32 result = 0;
    ASSERT_EQ(fe_pw_Process(obj, env2.Db(), &result), 0u);
    EXPECT_EQ(env2.Text(), c.expected) << c.name;
    EXPECT_EQ(tts_kx_fe_pw_ObjClose(obj), 0u);
  }
}

TEST_F(FePw, GroupingCanBeSwitchedOff) {
  // The rule file is loaded but holds no rules, so with grouping off nothing is left that could
  // join the three characters.
  ASSERT_EQ(Open(Form("", {}), "fepw_enable_cscgroup\tno\n"), 0u);
  ASSERT_EQ(Run("我 你 他", Words("我 你 他")), 0u);
  EXPECT_EQ(env.Text(), "我 你 他");
}

TEST_F(FePw, ASeparatorMarkerSplitsAGroup) {
  ASSERT_EQ(Open(Form("", {})), 0u);
  ASSERT_EQ(Run("我 你 他", Words("我 你 他"),
                {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_INSERT_BOOKMARK, 4, "b", 1)}),
            0u);
  // The bookmark at 4 lies between 我 and 你. The group is split there, and the rest 你-他 is still
  // joined.
  EXPECT_EQ(env.Text(), "我 你-他");
  EXPECT_TRUE(env.log.HasText("glue forbidden between word records"));
}

TEST_F(FePw, AuxiliaryAndNeutralToneCharactersJoinTheWordBefore) {
  // Grouping is off so that each join seen here comes from the auxiliary and neutral-tone pass.
  ASSERT_EQ(Open(Form("的", {}), "fepw_enable_cscgroup\tno\n"), 0u);
  std::vector<FeWord> w = Words("中国 的 了 人");
  w[0].nlu = "POS:n;S_NE:x";
  w[1].nlu = "POS:u";
  w[2].phon = "l e 11";  // neutral tone
  w[0].hexa = "4e2d56fd";
  w[1].hexa = "7684";
  ASSERT_EQ(Run("中国 的 了 人", w), 0u);
  // 了 has no HEXA: the joined HEXA is not written again.
  EXPECT_EQ(Records(), "0-14 p0.p1.l e 11 {S_NE:x;POS:n-u-x} <4e2d56fd7684> | 15-18 p3 {POS:x}");
  EXPECT_EQ(env.Text(), "中国-的-了 人");
  EXPECT_TRUE(env.log.HasText("merge special auxiliary word and neutral tone cases"));
}

TEST_F(FePw, AuxiliaryCharactersStayAfterLatinWordsAndSeparators) {
  ASSERT_EQ(Open(Form("的", {}), "fepw_enable_cscgroup\tno\n"), 0u);
  std::vector<FeWord> w = Words("AB 的");
  w[0].lng = "latin";
  ASSERT_EQ(Run("AB 的", w), 0u);
  EXPECT_EQ(env.Text(), "AB 的");
  std::vector<FeWord> lngless = Words("AB 的");
  lngless[0].lng.clear();  // a head without language counts as latin
  ASSERT_EQ(Run("AB 的", lngless), 0u);
  EXPECT_EQ(env.Text(), "AB 的");
  // The pause at 4 is the start of 的 and separates it from 中, so pauses count as separators just
  // like bookmarks. The last run without the pause shows that the join is otherwise made.
  ASSERT_EQ(Run("中 的", Words("中 的"),
                {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_INSERT_PAUSE, 4)}),
            0u);
  EXPECT_EQ(env.Text(), "中 的");
  ASSERT_EQ(Run("中 的", Words("中 的")), 0u);
  EXPECT_EQ(env.Text(), "中-的");
}

TEST(FePwFaults, AllocationFailuresInOpenAndProcessLeakNothing) {
  // Each round lets a later allocation fail. The loop ends with the first round in which n is
  // beyond the last allocation and nothing fails.
  for (long n = 1;; ++n) {
    TestHeap heap;
    // Kept outside the inner block, which has to end before the live blocks are counted, because
    // the environment still holds memory until then.
    bool done = false;
    {
      FrontEndEnv env(heap, 3);
      env.files.Add("prosodyword", Form("的", kRules));
      ASSERT_EQ(env.OpenStandard(), 0u);
      std::vector<FeWord> w = Words("我 中 好 的 中国 你 他");
      w[0].nlu = "POS:n;S_NE:a";
      w[2].nlu = "POS:v;E_NE:a";
      ASSERT_EQ(env.NewSentence("我 中 好 的 中国 你 他", {FeMarker(MARKER_SENTENCE_BOUNDARY, 0)}), 0u);
      ASSERT_EQ(env.AddWords(w), 0u);
      // Armed after the environment and sentence are ready, so the counted allocations begin with
      // the component's open.
      heap.FailAt(n);
      KX_HSAFE obj{};
      TAMR_ERROR e = tts_kx_fe_pw_ObjOpen(KX_HSAFE{}, env.Handle(), &obj);
      TAMR_U32 result = 0;
      if (e == 0) e = fe_pw_Process(obj, env.Db(), &result);
      // After a failed open there may be no object. After a failed process there is one, and
      // closing it must still succeed.
      if (obj.pHandleData != nullptr) {
        EXPECT_EQ(tts_kx_fe_pw_ObjClose(obj), 0u);
      }
      if (!heap.Failed()) {
        EXPECT_EQ(e, 0u);
        // The sentence uses the different ways of joining: the rule n-中-v joins the first three
        // words, 的 is attached as an auxiliary, 中国 stays alone, and 你 and 他 form a group. The S_NE
        // and E_NE items bring in the range merging too.
        EXPECT_EQ(env.Text(), "我-中-好-的 中国 你-他");
        done = true;
      }
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
    if (done) break;
  }
}

}  // namespace
