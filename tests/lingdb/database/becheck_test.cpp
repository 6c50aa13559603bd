// The back-end consistency check: each rule with its findings and its safe
// and unsafe repairs, over sentences written word by word; the first-finding
// report; phrase records made, retyped and deleted; failures.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "feature_env.h"
#include "lingdb_fixture.h"

using kxtest::LdSentence;
using kxtest::LdWord;

namespace {

// An absent option leaves the field unset, which differs from an empty one: Lex("") reads back as
// phon='' while Lex(std::nullopt) shows no phon at all. The rules treat a missing prominence as a
// finding of its own, so cases must leave prm out rather than pass "".
LdWord Lex(std::optional<std::string> phon, std::optional<std::string> prm = std::nullopt,
           TAMR_U32 type = WORD_DCT) {
  LdWord w;
  w.type = type;
  w.phon = std::move(phon);
  w.prm = std::move(prm);
  return w;
}

// Takes the word by value and returns it, like the helpers below, so calls nest:
// Pause(At(Lex("a"), 0), 0). Without an end position the word reads back as 4@0, with one as
// 4@3-4.
LdWord At(LdWord w, TAMR_U16 from, std::optional<TAMR_U16> to = std::nullopt) {
  w.from = from;
  w.to = to;
  return w;
}

// Silence and priority stay unset here, so a phrase written by a case shows neither, whereas one
// made by the check shows both (sil=200 prio=0).
LdWord Phr(std::optional<std::string> tag, TAMR_U16 from, TAMR_U16 to) {
  LdWord w;
  w.type = WORD_PHRASE;
  w.tntag = std::move(tag);
  w.from = from;
  w.to = to;
  return w;
}

// A pause of 0 is a set field, not a missing one; the recorded-prompt rule repairs the first and
// fails on the second.
LdWord Pause(LdWord w, TAMR_U16 ms) {
  w.silence = ms;
  return w;
}

// Also overwrites nlu, so leaving the argument out clears any string the word already had.
LdWord Pos(LdWord w, std::string pos, std::optional<std::string> nlu = std::nullopt) {
  w.pos = std::move(pos);
  w.nlu = std::move(nlu);
  return w;
}

// One sentence and its expected outcome. The checks are a bit mask, one bit per rule; repairs is 0
// to report only, 1 for safe repairs, 2 to allow unsafe ones, and 3 for both.
struct Case {
  const char *name;
  std::vector<LdWord> words;
  TAMR_U32 checks, repairs;
  // Each word is its type number, optional @from-to and the fields that are set: 4 is a WORD_DCT
  // word, 2 punctuation, 5 WORD_USER_TN, 12 WORD_REC_PROMPT, 14 WORD_BEG_REC_PROMPT and 15 a
  // phrase.
  std::string after;  // the words after the check
  // Words get their records in the order written, starting at 2, so the third word of a case is
  // record 4.
  TAMR_U16 record;    // the record of the first finding, 0 for none
  std::string message;
};

// Every case gets its own heap and database, which is what makes the record numbers start again at
// 2. A failed ASSERT leaves this function, so the cases after it do not run.
void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap heap;
    lingdbtest::LingDb db(heap);
    ASSERT_EQ(db.Open(), 0u);
    LdSentence s;
    s.words = c.words;
    ASSERT_EQ(kxtest::WriteSentence(db.t, db.h, s), 0u);
    // Both outputs start with junk, so a case without findings proves that the check itself writes
    // 0 and an empty, terminated text.
    TAMR_U16 id = 0xBEEF;
    char text[LD_BE_ERROR_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    // Findings are not errors: the call returns 0 whether or not it found or repaired something.
    EXPECT_EQ(db.t->LD_checkBEConsistency(db.h, c.checks, c.repairs, &id, text), 0u);
    EXPECT_EQ(kxtest::WordsText(db.t, db.h), c.after);
    EXPECT_EQ(id, c.record);
    EXPECT_EQ(std::string(text), c.message);
  }
}

// Bit 0x02 writes 0 only for a transcription that has text but no stress mark; an empty or absent
// one gives 1, as a marked one does. Under bit 0x04 a word with no prominence also ends up with 0.
// In the case without repairs two words break a rule, and the first one's message stands.
TEST(BeCheck, ProminenceAgainstStressMarks) {
  RunCases({
      {"bit 1: a missing prominence becomes 1", {Lex("abc")}, 0x01, 1, "4{phon='abc' prm='1'}", 2, "missing PRM"},
      {"bit 2: from the transcription when missing",
       {Lex("abc"), Lex("'abc"), Lex(""), Lex(std::nullopt), Lex("a\"b", "1")},
       0x02,
       1,
       "4{phon='abc' prm='0'} 4{phon=''abc' prm='1'} 4{phon='' prm='1'} 4{prm='1'} 4{phon='a\"b' prm='1'}",
       2,
       "missing PRM"},
      {"bit 4: an accent without a stress mark goes",
       {Lex("abc", "1"), Lex("abc", "0"), Lex("'2ab", "1"), Lex("abc")},
       0x04,
       1,
       "4{phon='abc' prm='0'} 4{phon='abc' prm='0'} 4{phon=''2ab' prm='1'} 4{phon='abc' prm='0'}",
       2,
       "PRM != 0 without stress marker"},
      {"without repairs nothing changes", {Lex("abc"), Lex("x", "1")}, 0x05, 0,
       "4{phon='abc'} 4{phon='x' prm='1'}", 2, "missing PRM"},
      {"only lexical words are checked",
       {Lex("x", std::nullopt, WORD_PUNCT), Lex("y", std::nullopt, WORD_USER_TN), Lex("z", std::nullopt, WORD_PHRASE),
        Lex("w", std::nullopt, WORD_REC_PROMPT)},
       0x01,
       1,
       "2{phon='x'} 5{phon='y'} 15{phon='z'} 12{phon='w' prm='1'}",
       5,
       "missing PRM"},
  });
}

// An NLU string that is already there is kept whole, further keys included. An empty part of
// speech is accepted, but an absent one ends the check with an error, as FailuresEndTheCheck
// shows.
TEST(BeCheck, NluStrings) {
  RunCases({
      {"a missing NLU string is made from the part of speech",
       {Pos(Lex("a", "1"), "NN"), Pos(Lex("b", "1"), "VB", "POS:VB;X:y")},
       0x08,
       1,
       "4{phon='a' prm='1' nlu='POS:NN' pos='NN'} 4{phon='b' prm='1' nlu='POS:VB;X:y' pos='VB'}",
       2,
       "missing NLU field"},
      {"an empty part of speech still gives the key", {Pos(Lex("a"), "")}, 0x08, 1,
       "4{phon='a' nlu='POS:' pos=''}", 2, "missing NLU field"},
  });
}

// Removal takes every mark, so '2ab'c"d becomes abcd, and prominence "00" counts as unaccented
// though its text is kept. In the other direction a leading ` is replaced by ', while an empty
// transcription, ab*c and [x] stay as they are. Mask 0x61 writes prominence 1 first, so abc then
// needs a mark; 0x62 derives 0 from the unmarked abc, so it gets none.
TEST(BeCheck, StressMarksAgainstProminence) {
  RunCases({
      {"spurious marks leave an unaccented word",
       {Lex("'2ab'c\"d", "0"), Lex("'ab", "1"), Lex("'ab", "00")},
       0x20,
       1,
       "4{phon='abcd' prm='0'} 4{phon=''ab' prm='1'} 4{phon='ab' prm='00'}",
       2,
       "spurious stress marker in unaccented word"},
      {"a missing primary stress is put in front",
       {Lex("abc", "1"), Lex("`abc", "2"), Lex("", "1"), Lex("ab*c", "1"), Lex("[x]", "1"), Lex("\"ab", "1")},
       0x40,
       1,
       "4{phon=''abc' prm='1'} 4{phon=''abc' prm='2'} 4{phon='' prm='1'} 4{phon='ab*c' prm='1'} "
       "4{phon='[x]' prm='1'} 4{phon='\"ab' prm='1'}",
       2,
       "missing marker of primary stress (safe)"},
      {"with a syllable mark the repair is unsafe", {Lex("ab-c", "1")}, 0x40, 1, "4{phon='ab-c' prm='1'}", 2,
       "missing marker of primary stress (unsafe)"},
      {"unsafe repairs allowed", {Lex("ab-c", "1")}, 0x40, 2, "4{phon=''ab-c' prm='1'}", 2,
       "missing marker of primary stress (unsafe)"},
      {"the stress rules see the prominence the first rule wrote", {Lex("abc"), Lex("'de")}, 0x61, 1,
       "4{phon=''abc' prm='1'} 4{phon=''de' prm='1'}", 2, "missing PRM"},
      {"the writer's set: no prominence and no mark stays unaccented", {Lex("abc"), Lex("'de"), Lex("fg", "1")},
       0x62, 3, "4{phon='abc' prm='0'} 4{phon=''de' prm='1'} 4{phon=''fg' prm='1'}", 2, "missing PRM"},
  });
}

// In the second case record 2 gives the first, safe finding, and record 3 (ab-c) replaces it as
// unsafe. The later unsafe one in record 4 and the safe one in record 5 change nothing, so 3 is
// reported.
TEST(BeCheck, FirstFindingIsReportedUnlessAnUnsafeOneFollows) {
  RunCases({
      {"the first of two", {Lex("abc"), Lex("def")}, 0x01, 1, "4{phon='abc' prm='1'} 4{phon='def' prm='1'}", 2,
       "missing PRM"},
      {"an unsafe finding replaces a safe one",
       {Lex("abc"), Lex("ab-c", "1"), Lex("de-f", "1"), Lex("x")},
       0x41,
       1,
       "4{phon=''abc' prm='1'} 4{phon='ab-c' prm='1'} 4{phon='de-f' prm='1'} 4{phon=''x' prm='1'}",
       3,
       "missing marker of primary stress (unsafe)"},
  });
}

// T and Y are final types, P is not. A phrase ends where the next one starts, not where its own
// last word ends: in the span case the first phrase goes from 0-3 to 0-5 although its word ends at
// 4, and the last is cut from 9 to its word's end, 8. A made record spans first to last word, here
// 3-6, and the finding names the word it precedes.
TEST(BeCheck, PhraseRecords) {
  RunCases({
      {"a phrase record is made in front of the first word",
       {Lex(",", std::nullopt, WORD_PUNCT), At(Lex("a"), 3, 4), At(Lex("b"), 5, 6)},
       0x10,
       1,
       "2{phon=','} 15@3-6{tntag='T' sil=200 prio=0} 4@3-4{phon='a'} 4@5-6{phon='b'}",
       3,
       "missing initial phrase record"},
      {"without repairs it is only reported", {At(Lex("a"), 3, 4), At(Lex("b"), 5, 6)}, 0x10, 0,
       "4@3-4{phon='a'} 4@5-6{phon='b'}", 2, "missing initial phrase record"},
      {"a final type followed by another phrase becomes P, the follower final",
       {Phr("T", 0, 4), At(Lex("a"), 0, 4), Phr("P", 4, 8), At(Lex("b"), 4, 8)},
       0x10,
       1,
       "15@0-4{tntag='P'} 4@0-4{phon='a'} 15@4-8{tntag='T'} 4@4-8{phon='b'}",
       2,
       "non-final phrase of final type"},
      {"a follower of final type keeps its own",
       {Phr("Y", 0, 4), At(Lex("a"), 0, 4), Phr("T", 4, 8), At(Lex("b"), 4, 8)},
       0x10,
       1,
       "15@0-4{tntag='P'} 4@0-4{phon='a'} 15@4-8{tntag='T'} 4@4-8{phon='b'}",
       2,
       "non-final phrase of final type"},
      {"undefined types: P before another phrase, T at the end",
       {Phr(std::nullopt, 0, 4), At(Lex("a"), 0, 4), Phr("", 4, 8), At(Lex("b"), 4, 8)},
       0x10,
       1,
       "15@0-4{tntag='P'} 4@0-4{phon='a'} 15@4-8{tntag='T'} 4@4-8{phon='b'}",
       2,
       "undefined phrase type"},
      {"the phrase starts where its first word does", {Phr("T", 0, 5), At(Lex("a"), 2, 5)}, 0x10, 1,
       "15@2-5{tntag='T'} 4@2-5{phon='a'}", 2, "inconsistent phrase FROMPOS"},
      {"a dangling final phrase goes and leaves its type to the one before",
       {Phr("P", 0, 3), At(Lex("a"), 0, 3), Phr("T", 3, 3), Lex(".", std::nullopt, WORD_PUNCT)},
       0x10,
       1,
       "15@0-3{tntag='T'} 4@0-3{phon='a'} 2{phon='.'}",
       4,
       "dangling final phrase record"},
      {"a lone phrase record goes", {Phr("T", 0, 0)}, 0x10, 1, "", 2, "dangling final phrase record"},
      {"phrase spans meet, the last one ends with the last word",
       {Phr("P", 0, 3), At(Lex("a"), 0, 4), Phr("T", 5, 9), At(Lex("b"), 5, 8)},
       0x10,
       1,
       "15@0-5{tntag='P'} 4@0-4{phon='a'} 15@5-8{tntag='T'} 4@5-8{phon='b'}",
       2,
       "inconsistent phrase TOPOS"},
      {"the last span alone", {Phr("T", 0, 9), At(Lex("a"), 0, 8)}, 0x10, 1, "15@0-8{tntag='T'} 4@0-8{phon='a'}", 2,
       "inconsistent TOPOS of final phrase record"},
      {"consistent phrases pass", {Phr("P", 0, 4), At(Lex("a"), 0, 4), Phr("T", 4, 8), At(Lex("b"), 4, 8)}, 0x10, 1,
       "15@0-4{tntag='P'} 4@0-4{phon='a'} 15@4-8{tntag='T'} 4@4-8{phon='b'}", 0, ""},
  });
}

// The break is a pause of 1 on the word before the boundary plus an empty-tagged, zero-length
// phrase record at the start of the next word, such as 2-2. A pause above 0 (50 or 300 here)
// suppresses both. The finding names the word before the prompt, record 2, not the prompt.
TEST(BeCheck, RecordedPromptsEndOnABreak) {
  RunCases({
      {"a break before and after the prompt",
       {Pause(At(Lex("a"), 0), 0), At(Lex("b", std::nullopt, WORD_BEG_REC_PROMPT), 2),
        Pause(At(Lex("c", std::nullopt, WORD_REC_PROMPT), 4), 0), At(Lex("d"), 6)},
       0x80,
       1,
       "4@0{phon='a' sil=1} 15@2-2{tntag='' sil=1 prio=0} 14@2{phon='b'} 12@4{phon='c' sil=1} "
       "15@6-6{tntag='' sil=1 prio=0} 4@6{phon='d'}",
       2,
       "End of recorded prompt should coincide with phrase boundary: inserted short break"},
      {"a pause already there is enough",
       {Pause(At(Lex("a"), 0), 300), At(Lex("b", std::nullopt, WORD_BEG_REC_PROMPT), 2),
        Lex(",", std::nullopt, WORD_PUNCT)},
       0x80,
       1,
       "4@0{phon='a' sil=300} 14@2{phon='b'} 2{phon=','}",
       0,
       ""},
      {"a prompt at the start of the sentence has nothing to pause",
       {At(Lex("b", std::nullopt, WORD_BEG_REC_PROMPT), 0), Pause(At(Lex("c", std::nullopt, WORD_REC_PROMPT), 2), 50),
        At(Lex("d"), 4)},
       0x80,
       1,
       "14@0{phon='b'} 12@2{phon='c' sil=50} 4@4{phon='d'}",
       0,
       ""},
      {"without repairs", {Pause(Lex("a"), 0), Lex("b", std::nullopt, WORD_BEG_REC_PROMPT)}, 0x80, 0,
       "4{phon='a' sil=0} 14{phon='b'}", 2,
       "End of recorded prompt should coincide with phrase boundary: inserted short break"},
  });
}

// A field that a rule must read but that was never written is an error, not a finding. The second
// case differs from the repaired prompt cases only in leaving the pause unset instead of 0.
TEST(BeCheck, FailuresEndTheCheck) {
  struct Failing {
    const char *name;
    std::vector<LdWord> words;
    TAMR_U32 checks;
  } const cases[] = {
      {"a word without part of speech", {Pos(Lex("a"), "NN"), Lex("b")}, 0x08},
      {"a word before a prompt without pause", {Lex("a"), Lex("b", std::nullopt, WORD_BEG_REC_PROMPT)}, 0x80},
  };
  for (const Failing &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap heap;
    lingdbtest::LingDb db(heap);
    ASSERT_EQ(db.Open(), 0u);
    LdSentence s;
    s.words = c.words;
    ASSERT_EQ(kxtest::WriteSentence(db.t, db.h, s), 0u);
    EXPECT_EQ(db.t->LD_checkBEConsistency(db.h, c.checks, 1, nullptr, nullptr), LD_ERR_FIELD_NOT_SET);
  }
}

// With all rules and repairs on, an empty sentence must still overwrite the caller's old id and
// text.
TEST(BeCheck, SentenceWithoutWordsAndReportsLeftOut) {
  kxtest::TestHeap heap;
  lingdbtest::LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 id = 7;
  char text[LD_BE_ERROR_TEXT_SIZE] = "old";
  EXPECT_EQ(db.t->LD_checkBEConsistency(db.h, 0xFF, 3, &id, text), 0u);
  EXPECT_EQ(id, 0u);
  EXPECT_STREQ(text, "");
  // Without the error text the record id is still the first finding's.
  LdSentence s;
  s.words = {Lex("x"), Lex("y")};
  ASSERT_EQ(kxtest::WriteSentence(db.t, db.h, s), 0u);
  id = 0;
  // Repairs are off, so the words stay faulty and the next call still has something to repair.
  EXPECT_EQ(db.t->LD_checkBEConsistency(db.h, 0x01, 0, &id, nullptr), 0u);
  EXPECT_EQ(id, 2u);
  // With neither output wanted, the repairs are made all the same.
  EXPECT_EQ(db.t->LD_checkBEConsistency(db.h, 0x01, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(kxtest::WordsText(db.t, db.h), "4{phon='x' prm='1'} 4{phon='y' prm='1'}");
}

// The word is accented but unmarked, so rule 0x40 has to build a new transcription, which needs
// memory.
TEST(BeCheck, RepairBufferOutOfMemory) {
  kxtest::TestHeap heap;
  lingdbtest::LingDb db(heap, 1);
  ASSERT_EQ(db.Open(), 0u);
  LdSentence s;
  s.words = {Lex("abc", "1")};
  ASSERT_EQ(kxtest::WriteSentence(db.t, db.h, s), 0u);
  // Set only after the sentence is written, so that the failure hits the check and not the setup.
  heap.FailAt(1);
  EXPECT_EQ(db.t->LD_checkBEConsistency(db.h, 0x40, 1, nullptr, nullptr), LD_ERR_NO_MEMORY);
  EXPECT_NE(db.Log().FindPublic(20000), nullptr);
  heap.FailAt(0);
  // The failed repair must leave the old transcription whole, not cut short or half marked.
  EXPECT_EQ(kxtest::WordsText(db.t, db.h), "4{phon='abc' prm='1'}");
}

}  // namespace
