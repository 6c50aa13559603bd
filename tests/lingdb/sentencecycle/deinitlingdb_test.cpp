// The writer of the linguistic database: sentences written into the
// database against the depes text, the markers in phoneme-string
// coordinates and the phoneme string it writes, byte for byte; the byte
// counters of the rewrite-grammar service; the end of the input; the
// database cleared after every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cycle_env.h"
#include "feature_env.h"
#include "frontend/lingdb/sentencecycle/fe_deinitlingdb.h"
#include "test_heap.h"

using kxtest::CycleEnv;
using kxtest::LdMarker;
using kxtest::LdSentence;
using kxtest::LdWord;
using kxtest::TestHeap;

namespace {

// Appends one zero byte. It is built with std::string(1, '\0') because adding the literal "\0"
// would append nothing.
std::string Z(const std::string &s) { return s + std::string(1, '\0'); }

// With the default length of 0, the length read back after the write is just phoneme string minus
// text: "#abc#" for "ab" gives 5 - 2 = 3.
LdMarker SyncAt(TAMR_U32 pos, TAMR_U32 len = 0) {
  LdMarker m{MARKER_SYNC, pos, 0, "", pos};
  m.curLen = len;
  return m;
}
LdMarker PauseAt(TAMR_U32 pos, uint64_t ms) { return kxtest::PauseMarker(pos, ms); }
LdMarker MarkAt(TAMR_U32 pos, const std::string &name) {
  return kxtest::TextMarker(MARKER_INSERT_BOOKMARK, pos, name);
}

// The word covers the bytes from `from` up to, but not including, `to`; in "ab cd" the words are
// 0-2 and 3-5. The end is passed separately because a transcription need not be as long as its
// word.
LdWord W(const std::string &phon, TAMR_U16 from, TAMR_U16 to, TAMR_U32 type = WORD_DCT) {
  LdWord w = kxtest::Word(phon, from, type);
  w.to = to;
  return w;
}
LdWord Sil(LdWord w, TAMR_U16 ms) {
  w.silence = ms;
  return w;
}

// The heap is declared before the environment that is built on it, so it is constructed first and
// destroyed last.
struct Writer {
  TestHeap heap;
  CycleEnv env{heap};

  // Parameters are set before the writer is added, so they are in place from its opening on. The
  // first error stops the remaining steps.
  TAMR_ERROR Open(const std::vector<std::pair<std::string, std::string>> &params = {}) {
    TAMR_ERROR e = env.Open();
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddWriter();
    if (e == 0) e = env.Start();
    return e;
  }
  // Resets the database, which needs an empty one, then fills it and runs the writer as component
  // 0. The result is checked even when an error is returned, so a failing Process is also expected
  // to leave KX_RESULTS_FULL.
  TAMR_ERROR Write(const LdSentence &s) {
    TAMR_ERROR e = env.Ld()->LD_reset(env.Db());
    if (e == 0) e = kxtest::WriteSentence(env.Ld(), env.Db(), s);
    TAMR_U32 result = 0;
    if (e == 0) e = env.Process(0, &result);
    EXPECT_EQ(result, KX_RESULTS_FULL);
    return e;
  }
  // The database is empty: the next sentence can be reset into it.
  bool Cleared() {
    // LD_reset serves as the probe, since it fails on a database that was not cleared. The
    // LD_clear after it undoes the probe's own reset, so another Write can follow.
    const bool ok = env.Ld()->LD_reset(env.Db()) == 0;
    env.Ld()->LD_clear(env.Db());
    return ok;
  }
};

struct WriteCase {
  const char *name;
  LdSentence sentence;
  std::string text;      // depes text
  // Written as type>position, followed by :length, =number or ='text' where the marker has one.
  std::string markers;   // marker stream
  std::string phonemes;  // phoneme stream
};

LdSentence S(const std::string &text, std::vector<LdMarker> markers, std::vector<LdWord> words) {
  LdSentence s;
  s.text = text;
  s.markers = std::move(markers);
  s.words = std::move(words);
  return s;
}

// A new Writer for each case keeps byte counters and unread output from reaching the next one. A
// failed ASSERT leaves this function only, so the caller's loop goes on.
void RunWrite(const WriteCase &c, const std::vector<std::pair<std::string, std::string>> &params = {}) {
  SCOPED_TRACE(c.name);
  Writer w;
  ASSERT_EQ(w.Open(params), 0u);
  ASSERT_EQ(w.Write(c.sentence), 0u);
  EXPECT_EQ(w.env.TakeText(), c.text);
  EXPECT_EQ(w.env.TakeMarkers(), c.markers);
  EXPECT_EQ(w.env.TakePhonemes(), c.phonemes);
  EXPECT_TRUE(w.Cleared());
}

TEST(WriteLingDb, PhonemeStrings) {
  // The SYNC length grows by phoneme string minus text, both without their zero byte:
  // "#ab%#[200]cd#" for "ab cd" gives 13 - 5 = 8. Pauses at one end of the sentence are summed in
  // the string, 300 + 20 as [320], while their markers stay separate. In the one-byte last word
  // the pause marker sits at the word's start, 5, yet its duration is written after the closing
  // "#".
  const WriteCase cases[] = {
      {"one word over the whole text", S("ab", {SyncAt(0)}, {W("abc", 0, 2)}), Z("ab"), "16384>0:3", Z("#abc#")},
      {"words joined by -*", S("ab cd", {SyncAt(0, 5)}, {W("ab", 0, 2), W("cd", 3, 5)}), Z("ab cd"), "16384>0:8",
       Z("#ab-*cd#")},
      {"a word's pause before the next", S("ab cd", {SyncAt(0)}, {Sil(W("ab", 0, 2), 200), W("cd", 3, 5)}),
       Z("ab cd"), "16384>0:8", Z("#ab%#[200]cd#")},
      {"the pause of the last word is not written", S("ab", {SyncAt(0)}, {Sil(W("ab", 0, 2), 200)}), Z("ab"),
       "16384>0:2", Z("#ab#")},
      {"pauses at the start", S("ab", {SyncAt(0), PauseAt(0, 300), PauseAt(0, 20)}, {W("ab", 0, 2)}), Z("ab"),
       "16384>0:7 8>0=300 8>0=20", Z("#[320]ab#")},
      {"pauses after the last word", S("ab cd", {SyncAt(0), PauseAt(4, 100), PauseAt(5, 50)}, {W("ab", 0, 2), W("cd", 3, 5)}),
       Z("ab cd"), "16384>0:8 8>8=100 8>8=50", Z("#ab-*cd#[150]")},
      {"a pause at a one-byte last word counts at the end", S("ab .", {SyncAt(0), PauseAt(3, 100)}, {W("ab", 0, 2), W("x", 3, 4)}),
       Z("ab ."), "16384>0:8 8>5=100", Z("#ab-*x#[100]")},
      {"words without a transcription or of other types add nothing",
       S("ab , cd", {SyncAt(0)},
         {W("ab", 0, 2), W("", 3, 4), W("zz", 3, 4, WORD_PUNCT), kxtest::Phrase(1, "P"), W("cd", 5, 7)}),
       Z("ab , cd"), "16384>0:1", Z("#ab-*cd#")},
      {"'*' after a letter becomes '-'", S("ab", {SyncAt(0)}, {W("*a*b-*c", 0, 2)}), Z("ab"), "16384>0:7",
       Z("#*a-b-*c#")},
      {"a prompt bracket", S("a b c", {SyncAt(0)}, {W("p", 0, 1, WORD_BEG_PROMPT), W("q", 2, 3, WORD_PROMPT), W("r", 4, 5)}),
       Z("a b c"), "16384>0:8", Z("#\x10\x12p-*q\x12\x10-*r#")},
      {"a recorded-prompt bracket closed at the end",
       S("a b", {SyncAt(0)}, {W("p", 0, 1, WORD_BEG_REC_PROMPT), W("q", 2, 3, WORD_REC_PROMPT)}), Z("a b"),
       "16384>0:7", Z("#\x10\x13p-*q\x13\x10#")},
      {"a second sentence keeps its base", S("ab", {SyncAt(40, 2)}, {W("abc", 0, 2)}), Z("ab"), "16384>40:5",
       Z("#abc#")},
  };
  for (const WriteCase &c : cases) RunWrite(c);
}

TEST(WriteLingDb, MarkersInPhonemeStringCoordinates) {
  // A marker moves to the first word starting at or after it: in "#ab-*cd#" the mark at text
  // offset 1 lands on "c" at 5, and the one at the text's end lands at 8, the string's length.
  // With "%#[200]" in between, a pause at the second word pulls that word's marks back to the
  // separator, 10 + 3 = 13; after "-*" it goes to 10 + 5 = 15.
  const WriteCase cases[] = {
      {"at the start of each word's transcription",
       S("ab cd", {SyncAt(0), MarkAt(0, "s"), MarkAt(1, "a"), MarkAt(3, "c"), MarkAt(5, "e")},
         {W("ab", 0, 2), W("cd", 3, 5)}),
       Z("ab cd"), "16384>0:3 29>0='s' 29>5='a' 29>5='c' 29>8='e'", Z("#ab-*cd#")},
      {"a pause after a %#[ separator goes where it begins, with the word's marks",
       S("ab cd", {SyncAt(10), MarkAt(13, "c"), PauseAt(13, 40)}, {Sil(W("ab", 0, 2), 200), W("cd", 3, 5)}),
       Z("ab cd"), "16384>10:8 29>13='c' 8>13=40", Z("#ab%#[200]cd#")},
      {"a pause at a word after -* is placed like any marker",
       S("ab cd", {SyncAt(10), PauseAt(13, 40)}, {W("ab", 0, 2), W("cd", 3, 5)}), Z("ab cd"), "16384>10:3 8>15=40",
       Z("#ab-*cd#")},
      {"a word without a transcription takes the markers before it",
       S("ab , cd", {SyncAt(0), MarkAt(3, "k")}, {W("ab", 0, 2), W("", 3, 4), W("cd", 5, 7)}), Z("ab , cd"),
       "16384>0:1 29>3='k'", Z("#ab-*cd#")},
  };
  for (const WriteCase &c : cases) RunWrite(c);
}

TEST(WriteLingDb, SentencesWithoutText) {
  LdSentence none;
  // Leaves the text field unset, which is not the same as the empty text of the last case; the
  // sentences copied from this one inherit that.
  none.text.reset();
  LdSentence pauses = none;
  pauses.markers = {SyncAt(7), PauseAt(7, 300), MarkAt(8, "b")};
  LdSentence later = none;
  later.markers = {SyncAt(7), PauseAt(9, 200)};
  LdSentence both = none;
  both.markers = {SyncAt(7), PauseAt(7, 300), PauseAt(9, 200)};
  LdSentence quiet = none;
  quiet.markers = {SyncAt(7), MarkAt(7, "b")};
  LdSentence empty = S("", {SyncAt(0), MarkAt(0, "b"), PauseAt(0, 30)}, {});
  // Without words, markers keep their positions. A pause at the SYNC position is written between
  // the two "#", a later one after the second. With no pause at all the phoneme stream gets
  // nothing, not even a zero byte, while the text is "##" either way.
  const WriteCase cases[] = {
      {"nothing", none, Z("##"), "", ""},
      {"a pause at the start", pauses, Z("##"), "16384>7 8>7=300 29>8='b'", Z("#[300]#")},
      {"a pause later", later, Z("##"), "16384>7 8>9=200", Z("##[200]")},
      {"both", both, Z("##"), "16384>7 8>7=300 8>9=200", Z("#[300]#[200]")},
      {"markers without pauses", quiet, Z("##"), "16384>7 29>7='b'", ""},
      {"an empty text keeps its markers", empty, Z("##"), "16384>0 29>0='b' 8>0=30", Z("#[30]#")},
  };
  for (const WriteCase &c : cases) RunWrite(c);
}

TEST(WriteLingDb, WordOrthographyKeepsStars) {
  // The same kind of star after a letter becomes "-" when the parameter is not set.
  const WriteCase c{"usewordorthography 1", S("ab", {SyncAt(0)}, {W("a*b", 0, 2)}), Z("ab"), "16384>0:3", Z("#a*b#")};
  RunWrite(c, {{"usewordorthography", "1"}});
}

TEST(WriteLingDb, ByteCountersOfTheRewriteGrammarService) {
  Writer w;
  ASSERT_EQ(w.Open(), 0u);
  // Value 0 is added to value 1 and then zeroed: 10 + 2 + (5 - 2) = 15 after the first sentence.
  w.env.depes.SetValue(1, 10);
  w.env.depes.SetValue(0, 2);
  ASSERT_EQ(w.Write(S("ab", {SyncAt(0, 2)}, {W("abc", 0, 2)})), 0u);
  EXPECT_EQ(w.env.depes.Value(1), 15u);
  EXPECT_EQ(w.env.depes.Value(0), 0u);
  // A phoneme string shorter than its text counts down.
  ASSERT_EQ(w.Write(S("abcdef", {SyncAt(3, 6)}, {W("a", 0, 6)})), 0u);
  // "#a#" has 3 bytes against 6 of text, so 15 - 3 = 12; the SYNC length shrinks likewise from 6
  // to 3.
  EXPECT_EQ(w.env.depes.Value(1), 12u);
  EXPECT_EQ(w.env.TakeMarkers(), "16384>0:5 16384>3:3");
}

TEST(WriteLingDb, TheEndOfInputClosesTheOutputs) {
  Writer w;
  ASSERT_EQ(w.Open(), 0u);
  LdSentence s = S("ab", {SyncAt(0)}, {W("abc", 0, 2)});
  ASSERT_EQ(w.Write(s), 0u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(w.env.pp.OutputEnded(k), 0u) << k;
  // The flag does not suppress the sentence: its text is still written before the three outputs
  // are ended.
  s.eos = 1;
  ASSERT_EQ(w.Write(s), 0u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(w.env.pp.OutputEnded(k), 1u) << k;
  EXPECT_EQ(w.env.TakeText(), Z("ab") + Z("ab"));
}

TEST(WriteLingDb, TheDatabaseIsClearedAfterAFailure) {
  Writer w;
  ASSERT_EQ(w.Open(), 0u);
  // A sentence with text must have its markers.
  EXPECT_EQ(w.Write(S("ab", {}, {W("abc", 0, 2)})), LD_ERR_FIELD_NOT_SET);
  // A writer that returned early without clearing would make the next sentence's LD_reset fail.
  EXPECT_TRUE(w.Cleared());
}

TEST(WriteLingDb, WithoutItsOutputsTheDatabaseIsStillCleared) {
  Writer w;
  ASSERT_EQ(w.env.Open(), 0u);
  ASSERT_EQ(w.env.AddWriter(), 0u);
  // Another writer holds the depes text: the writer cannot open its outputs.
  w.env.pp.OccupyOutput(1, KX_CONTENT_TYPE_DEPES_TEXT);
  EXPECT_NE(w.env.Start(), 0u);
  // Process succeeds although ProcessStart failed: the sentence is dropped, but the database must
  // still be freed for the next one.
  ASSERT_EQ(w.Write(S("ab", {SyncAt(0)}, {W("abc", 0, 2)})), 0u);
  EXPECT_TRUE(w.Cleared());
}

TEST(WriteLingDbInterface, VersionsAndHandles) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_deinitlingdb_GetInterface(2, &table), 0x89a02001u);
  // A refused version must leave the caller's pointer untouched.
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(tts_kx_fe_deinitlingdb_GetInterface(1, &table), 0u);
  const auto *t = static_cast<const IPipelineModule *>(table);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x89a02007u);
  // A handle that no ObjOpen returned; each entry that takes one has to reject it with the same
  // error.
  const KX_HSAFE bad{&table, 1};
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfObjClose(bad), 0x89a02008u);
  EXPECT_EQ(t->pfObjReopen(bad), 0x89a02008u);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), 0x89a02008u);
  EXPECT_EQ(t->pfProcess(bad, KX_HSAFE{}, &result), 0x89a02008u);
  EXPECT_EQ(t->pfProcessEnd(bad), 0x89a02008u);
}

}  // namespace
