// Tests of the linguistic database dump: the text of a small sentence,
// escaped and unescaped, through the log and through a callback.
#include <gtest/gtest.h>

#include <string>

#include "frontend/lingdb/database/lingdb.h"
#include "lingdb_fixture.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;
using lingdbtest::LingDb;

// "Tom & <Jerry>" with two markers, one token and two words, the first
// with a layer of two si-tokens.
void BuildSentence(LingDb &db) {
  // Record 1 is the sentence itself. The words below name their text by byte offsets with an
  // exclusive end: 0 to 3 is "Tom" and 4 to 5 is "&".
  db.Str(1, LD_SE_TEXT, "Tom & <Jerry>");
  // This array dies when the helper returns, yet the dumps made later still print a<b, so the test
  // also depends on the marker write copying its string.
  char voice[] = "a<b";
  MarkerT m[2] = {};
  m[0] = MarkerT{MARKER_SET_VOICE, 0, 3, 0, 3, 0, {}};
  m[0].arg.str = voice;
  m[1] = MarkerT{MARKER_SET_RATE_100, 4, 0, 4, 0, 0, {}};
  m[1].arg.number = 150;
  TAMR_U16 n = 0;
  // A failing ASSERT here returns from this helper only. The calling test goes on and would then
  // report a mismatch in the dumped text as well.
  ASSERT_EQ(db.t->LD_writeField(db.h, 1, LD_SE_MARKERS, 2, m, &n), 0u);
  db.Num<TAMR_U32>(1, LD_SE_EOS, 1);

  TAMR_U16 token = db.Child(LD_TOKEN_REC, 1);
  db.Num<TAMR_U32>(token, LD_T_TYPE, TOKEN_ALPHA);
  db.Num<TAMR_U16>(token, LD_T_FROMPOS, 0);
  db.Num<TAMR_U16>(token, LD_T_TOPOS, 3);
  db.Str(token, LD_T_NORM, "tom");
  // The dump shows these 16-bit values as signed numbers, so 0xFFFF comes out as -1 and the
  // expected line reads "-1 2".
  const TAMR_U16 mrk[2] = {0xFFFF, 2};
  ASSERT_EQ(db.t->LD_writeField(db.h, token, LD_T_MRK, 2, mrk, &n), 0u);

  TAMR_U16 w1 = db.Child(LD_WORD_REC, 1);
  db.Num<TAMR_U32>(w1, LD_W_TYPE, WORD_DCT);
  db.Num<TAMR_U16>(w1, LD_W_FROMPOS, 0);
  db.Num<TAMR_U16>(w1, LD_W_TOPOS, 3);
  // An empty string still counts as a set field. The dump prints its tag with nothing between the
  // two blanks, whereas a field that was not written gets no line at all.
  db.Str(w1, LD_W_PHON, "");
  db.Str(w1, LD_W_POS, "N<P>");
  const TAMR_U32 sgt[2] = {7, 8};
  ASSERT_EQ(db.t->LD_writeField(db.h, w1, LD_W_SGT, 2, sgt, &n), 0u);
  TAMR_U16 layer = db.Child(LD_SI_LAYER_REC, w1);
  db.Str(layer, SI_W_START_POS, "0");
  TAMR_U16 s1 = db.Child(LD_SI_TOKEN_REC, layer);
  // The single byte 0x82 has to appear in the dump as the two UTF-8 bytes C3 A9, which shows that
  // symbols are converted on output.
  db.Str(s1, SYMBOL, "\x82");  // e acute in the depes code page
  db.Num<TAMR_U16>(s1, EXCLUDE, 1);
  TAMR_U16 s2 = db.Next(s1);
  db.Str(s2, SYMBOL, "a");

  // The second word gets no phonemes, tag or layer, so its part of the dump must shrink to the
  // lines for type, positions and the derived orthography.
  TAMR_U16 w2 = db.Next(w1);
  db.Num<TAMR_U32>(w2, LD_W_TYPE, WORD_PUNCT);
  db.Num<TAMR_U16>(w2, LD_W_FROMPOS, 4);
  db.Num<TAMR_U16>(w2, LD_W_TOPOS, 5);
}

// LD_W_ORTH is not written by BuildSentence: the dump cuts it out of the sentence text by the
// word's positions. Blanks are part of the comparison too. LD_T_MRK ends in two of them, LD_W_SGT
// in one, and the empty LD_W_PHON consists of two.
const char kPlain[] =
    "<SentenceRecord>\n"
    "  <LD_SE_TEXT> Tom & <Jerry> </LD_SE_TEXT>\n"
    "  <LD_SE_MARKERS>\n"
    "    <MARKER> 0 3 SET_VOICE (a<b) 0 3 </MARKER>\n"
    "    <MARKER> 4 0 SET_RATE_100 (150) 4 0 </MARKER>\n"
    "  </LD_SE_MARKERS>\n"
    "  <LD_SE_EOS> true </LD_SE_EOS>\n"
    " <TokenRecord>\n"
    "    <LD_T_TYPE> TOKEN_ALPHA </LD_T_TYPE>\n"
    "    <LD_T_FROMPOS> 0 </LD_T_FROMPOS>\n"
    "    <LD_T_TOPOS> 3 </LD_T_TOPOS>\n"
    "    <LD_T_NORM> tom </LD_T_NORM>\n"
    "    <LD_T_MRK> -1 2  </LD_T_MRK>\n"
    " </TokenRecord>\n"
    " <WordRecord>\n"
    "    <LD_W_ORTH> Tom </LD_W_ORTH>\n"
    "    <LD_W_TYPE> WORD_DCT </LD_W_TYPE>\n"
    "    <LD_W_FROMPOS> 0 </LD_W_FROMPOS>\n"
    "    <LD_W_TOPOS> 3 </LD_W_TOPOS>\n"
    "    <LD_W_PHON>  </LD_W_PHON>\n"
    "    <LD_W_POS> N<P> </LD_W_POS>\n"
    "    <LD_W_SGT> 7 8 </LD_W_SGT>\n"
    "    <SI_LAYER>\n"
    "      <SI_W_START_POS> 0 </SI_W_START_POS>\n"
    "      <SI_W_TOKEN>\n"
    "        <SYMBOL> \xC3\xA9 </SYMBOL>\n"
    "        <EXCLUDE> 1 </EXCLUDE>\n"
    "      </SI_W_TOKEN>\n"
    "      <SI_W_TOKEN>\n"
    "        <SYMBOL> a </SYMBOL>\n"
    "      </SI_W_TOKEN>\n"
    "    </SI_LAYER>\n"
    " </WordRecord>\n"
    " <WordRecord>\n"
    "    <LD_W_ORTH> & </LD_W_ORTH>\n"
    "    <LD_W_TYPE> WORD_PUNCT </LD_W_TYPE>\n"
    "    <LD_W_FROMPOS> 4 </LD_W_FROMPOS>\n"
    "    <LD_W_TOPOS> 5 </LD_W_TOPOS>\n"
    " </WordRecord>\n"
    "</SentenceRecord>\n";

// Derives the escaped text from kPlain, so a change to the sentence needs its layout edited in one
// place. The search strings include the tag or bracket around a value, which keeps the replacement
// away from the markup itself.
std::string Escaped() {
  std::string plain = kPlain;
  // Only the values carry special characters.
  const std::pair<std::string, std::string> swaps[] = {
      {"<LD_SE_TEXT> Tom & <Jerry> ", "<LD_SE_TEXT> Tom &amp; &lt;Jerry&gt; "},
      {"(a<b)", "(a&lt;b)"},
      {"<LD_W_POS> N<P> ", "<LD_W_POS> N&lt;P&gt; "},
      {"<LD_W_ORTH> & ", "<LD_W_ORTH> &amp; "},
  };
  // Each search string occurs once in kPlain, so replacing the first hit is enough. If an edit of
  // kPlain makes one disappear, the expectation names it.
  for (const auto &s : swaps) {
    size_t at = plain.find(s.first);
    EXPECT_NE(at, std::string::npos) << s.first;
    // The check is needed because std::string::replace throws when the position is npos.
    if (at != std::string::npos) plain.replace(at, s.first.size(), s.second);
  }
  return plain;
}

// The dump may hand over its text in several pieces, so the callback appends. The user pointer
// must be a std::string that outlives the call.
void Collect(void *user, const char *text) { static_cast<std::string *>(user)->append(text); }

std::string Serialize(LingDb &db) {
  std::string out;
  // A function that returns a value cannot use ASSERT, so a failure is noted here and whatever
  // text arrived is still returned.
  EXPECT_EQ(db.t->LD_serialize(db.h, Collect, &out), 0u);
  return out;
}

// The text lines a dump left in the log at its level.
std::string Logged(LingDb &db, TAMR_U32 level) {
  // Joins the matching entries without a separator, so the comparison does not depend on how the
  // dump splits its text into log calls. Entries of other modules or levels are left out.
  std::string out;
  for (const auto &t : db.Log().Texts()) {
    if (t.module == "LINGDB" && t.level == level) out += t.text;
  }
  return out;
}

TEST(LingDbDump, SerializeEscapesTheGoldenText) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  BuildSentence(db);
  EXPECT_EQ(Serialize(db), Escaped());
}

TEST(LingDbDump, DumpToTheLogPlainAndEscaped) {
  TestHeap heap;
  // LD_dumpDB writes at level 100, so the log has to be opened at that level for the plain text to
  // appear.
  LingDb db(heap, 100);
  ASSERT_EQ(db.Open(), 0u);
  BuildSentence(db);
  // The header becomes a line of its own ahead of the dump. The last argument, 0, asks for the
  // dump whether or not anything changed.
  EXPECT_EQ(db.t->LD_dumpDB(db.h, 0, "after fe_pos", 0), 0u);
  EXPECT_EQ(Logged(db, 100), std::string("after fe_pos\n") + kPlain);
  db.Log().Clear();
  // This variant writes escaped text at level 0, not plain text at level 100. With a null header
  // no extra line comes first.
  EXPECT_EQ(db.t->LD_dumpDBNew(db.h, 158, nullptr, 0), 0u);
  EXPECT_EQ(Logged(db, 0), Escaped());
}

TEST(LingDbDump, DumpDBNeedsLogLevelHundred) {
  TestHeap heap;
  // One below the required level is enough to suppress the dump, and the call still has to report
  // success.
  LingDb db(heap, 99);
  ASSERT_EQ(db.Open(), 0u);
  BuildSentence(db);
  EXPECT_EQ(db.t->LD_dumpDB(db.h, 0, "header", 1), 0u);
  EXPECT_EQ(Logged(db, 100), "");
  // The changed flag was not consumed.
  TAMR_U32 changed = 0;
  // The dump was asked to print only if changed. As nothing was printed, the flag must stay set,
  // or the next visible dump would wrongly claim that the database is unchanged.
  EXPECT_EQ(db.t->LD_getDBChangedStatus(db.h, &changed), 0u);
  EXPECT_EQ(changed, 1u);
}

TEST(LingDbDump, OnlyIfChangedSaysSoAfterTheFirstDump) {
  TestHeap heap;
  LingDb db(heap, 100);
  ASSERT_EQ(db.Open(), 0u);
  BuildSentence(db);
  // Building the sentence set the changed flag, so this dump prints in full. It also clears the
  // flag, which is what the next call depends on.
  ASSERT_EQ(db.t->LD_dumpDB(db.h, 0, "one", 1), 0u);
  EXPECT_EQ(Logged(db, 100), std::string("one\n") + kPlain);
  db.Log().Clear();
  ASSERT_EQ(db.t->LD_dumpDB(db.h, 0, "two", 1), 0u);
  // The header is still printed when the body is replaced by the notice.
  EXPECT_EQ(Logged(db, 100), "two\nLingDB unchanged since last call\n");
  db.Log().Clear();
  ASSERT_EQ(db.t->LD_dumpDB(db.h, 0, nullptr, 1), 0u);
  EXPECT_EQ(Logged(db, 100), "LingDB unchanged since last call\n");
  // A write makes the next dump print again.
  db.Num<TAMR_U16>(2, LD_T_TOPOS, 3);
  // The write just before stored 3 in record 2, the token, where 3 already stood. The flag follows
  // writes and not differences in value, and the text can still be compared with kPlain.
  db.Log().Clear();
  ASSERT_EQ(db.t->LD_dumpDB(db.h, 0, nullptr, 1), 0u);
  EXPECT_EQ(Logged(db, 100), kPlain);
}

TEST(LingDbDump, PhonemesFollowTheDepesFlag) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 w = db.Child(LD_WORD_REC, 1);
  db.Str(w, LD_W_PHON, "k\x82");
  db.Str(w, LD_W_MULTIPHON, "\x82");
  // The blank after each hex escape in the expected strings matters: an escape takes in as many
  // hex digits as follow it, and the blank ends it.
  const std::string head = "<SentenceRecord>\n <WordRecord>\n";
  const std::string tail = "    <LD_W_MULTIPHON> \xC3\xA9 </LD_W_MULTIPHON>\n </WordRecord>\n</SentenceRecord>\n";
  // Without the flag the phoneme bytes pass through unchanged, so 0x82 stays one raw byte.
  // LD_W_MULTIPHON is converted in both dumps.
  EXPECT_EQ(Serialize(db), head + "    <LD_W_PHON> k\x82 </LD_W_PHON>\n" + tail);
  ASSERT_EQ(db.t->LD_setPhonInDepes(db.h, 1), 0u);
  EXPECT_EQ(Serialize(db), head + "    <LD_W_PHON> k\xC3\xA9 </LD_W_PHON>\n" + tail);
}

TEST(LingDbDump, ValuesAreCutAtTheirTrailingZerosAndPositionsClamped) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 n = 0;
  // The literal holds five bytes: a, b, two written zeros and the implicit terminator. The dump
  // must print just "ab".
  ASSERT_EQ(db.t->LD_writeField(db.h, 1, LD_SE_TEXT, 5, "ab\0\0", &n), 0u);
  TAMR_U16 w = db.Child(LD_WORD_REC, 1);
  // The stored count bounds the value here, because no zero byte follows the digit.
  ASSERT_EQ(db.t->LD_writeField(db.h, w, LD_W_PRM, 1, "1", &n), 0u);  // no terminator
  db.Num<TAMR_U16>(w, LD_W_FROMPOS, 1);
  db.Num<TAMR_U16>(w, LD_W_TOPOS, 900);  // beyond the text
  TAMR_U16 w2 = db.Next(w);
  // The start lies beyond both the text and the word's own end, so the orthography is empty. Its
  // line is still printed, and the position fields show the stored numbers unclamped.
  db.Num<TAMR_U16>(w2, LD_W_FROMPOS, 700);
  db.Num<TAMR_U16>(w2, LD_W_TOPOS, 2);
  db.Num<TAMR_U32>(w2, LD_W_TYPE, 99);  // not a word type
  // For the first word the end 900 is cut to the text length 2, so positions 1 to 2 give "b". The
  // unknown type 99 prints as UNDEFINED.
  EXPECT_EQ(Serialize(db),
            "<SentenceRecord>\n"
            "  <LD_SE_TEXT> ab </LD_SE_TEXT>\n"
            " <WordRecord>\n"
            "    <LD_W_ORTH> b </LD_W_ORTH>\n"
            "    <LD_W_FROMPOS> 1 </LD_W_FROMPOS>\n"
            "    <LD_W_TOPOS> 900 </LD_W_TOPOS>\n"
            "    <LD_W_PRM> 1 </LD_W_PRM>\n"
            " </WordRecord>\n"
            " <WordRecord>\n"
            "    <LD_W_ORTH>  </LD_W_ORTH>\n"
            "    <LD_W_TYPE> UNDEFINED </LD_W_TYPE>\n"
            "    <LD_W_FROMPOS> 700 </LD_W_FROMPOS>\n"
            "    <LD_W_TOPOS> 2 </LD_W_TOPOS>\n"
            " </WordRecord>\n"
            "</SentenceRecord>\n");
}

TEST(LingDbDump, EmptySentenceTextPrintsNoOrthography) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  // With an empty text the LD_W_ORTH line is missing altogether, unlike a word outside a non-empty
  // text, which gets an empty line.
  db.Str(1, LD_SE_TEXT, "");
  TAMR_U16 w = db.Child(LD_WORD_REC, 1);
  db.Num<TAMR_U16>(w, LD_W_FROMPOS, 0);
  db.Num<TAMR_U16>(w, LD_W_TOPOS, 0);
  EXPECT_EQ(Serialize(db),
            "<SentenceRecord>\n"
            "  <LD_SE_TEXT>  </LD_SE_TEXT>\n"
            " <WordRecord>\n"
            "    <LD_W_FROMPOS> 0 </LD_W_FROMPOS>\n"
            "    <LD_W_TOPOS> 0 </LD_W_TOPOS>\n"
            " </WordRecord>\n"
            "</SentenceRecord>\n");
  EXPECT_EQ(db.t->LD_serialize(db.h, nullptr, nullptr), 0x89202006u);
}

TEST(LingDbDump, FailedBuffersSkipFieldsAndLeakNothing) {
  // The allocations the dump itself makes.
  TestHeap probe;
  long dumpAllocs = 0;
  {
    // The same steps run once without a failure to learn how many allocations a dump makes.
    // Counting starts after the sentence is built, so those of opening and writing are excluded.
    LingDb db(probe);
    ASSERT_EQ(db.Open(), 0u);
    BuildSentence(db);
    const long before = probe.AllocCalls();
    Serialize(db);
    dumpAllocs = probe.AllocCalls() - before;
  }
  // Without this check a dump that allocated nothing would let the loop below pass without testing
  // anything.
  ASSERT_GT(dumpAllocs, 3);
  for (long fail = 1; fail <= dumpAllocs; ++fail) {
    TestHeap heap;
    LingDb db(heap);
    ASSERT_EQ(db.Open(), 0u);
    BuildSentence(db);
    // FailAt counts from the moment it is called, so the failure falls inside the dump and not in
    // the building of the sentence.
    heap.FailAt(fail);
    // Serialize also expects a zero result, so a failed buffer must not turn into an error of the
    // whole dump.
    const std::string text = Serialize(db);
    // Confirms that the chosen allocation was really reached; otherwise the run would prove
    // nothing.
    EXPECT_TRUE(heap.Failed()) << fail;
    // The frame stays whole; only fields drop out.
    EXPECT_EQ(text.rfind("<SentenceRecord>\n", 0), 0u) << fail;
    size_t words = 0;
    // The leading blank and the missing slash make this match opening tags and not closing ones.
    // The search resumes one character further on to find the next.
    for (size_t at = text.find(" <WordRecord>\n"); at != std::string::npos; at = text.find(" <WordRecord>\n", at + 1))
      ++words;
    EXPECT_EQ(words, 2u) << fail;
    // Strictly shorter text shows that the failure did cost at least one field.
    EXPECT_LT(text.size(), Escaped().size()) << fail;
    EXPECT_NE(text.find("</SentenceRecord>\n"), std::string::npos) << fail;
  }
}

}  // namespace
