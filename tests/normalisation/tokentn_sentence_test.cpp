// How the token normaliser reads and changes the sentence: the field
// readers, the partial-match test, the insertion point, saving an expansion
// and deleting the records it replaces, the dump's span checks, the domain
// ranges of escape regions with their merging, and the per-sentence lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/normalisation/tokentn_sentence.h"
#include "tokn_fixture.h"

using kxtest::FeToken;
using kxtest::TestHeap;
using tntest::Component;
using tntest::SentenceScope;

namespace {

// Builds one token record by hand, with the half-open byte span from..to. An empty tag stands for
// a record without a token name, and Show leaves it out.
const FeToken T(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &tag = "") {
  FeToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  t.tag = tag;
  return t;
}

// Writes each record as type:from-to, then /tag if it has one, then a blank. An escape region of
// type 5 over bytes 2 to 6 tagged "number" gives "5:2-6/number ". The blank follows the last
// record too, so expected strings must end in one.
std::string Show(const std::vector<FeToken> &tokens) {
  std::string out;
  for (const FeToken &t : tokens)
    out += std::to_string(t.type) + ":" + std::to_string(t.from) + "-" + std::to_string(t.to) +
           (t.tag.empty() ? "" : "/" + t.tag) + " ";
  return out;
}

// The ids of the token records in order.
std::vector<TAMR_U16> Ids(Component &c) {
  std::vector<TAMR_U16> ids;
  const iLingDB *ld = c.env.Ld();
  TAMR_U16 sentence = 0, id = 0;
  EXPECT_EQ(ld->LD_findChild(c.env.Db(), LD_SENTENCE_REC, 0, &sentence), 0u);
  const TAMR_ERROR e = ld->LD_findChild(c.env.Db(), LD_TOKEN_REC, sentence, &id);
  // A sentence without token records is a valid state here, so this code gives an empty list and
  // not a test failure.
  if (e == LD_ERR_NO_CHILD) return ids;
  EXPECT_EQ(e, 0u);
  while (id != 0) {
    ids.push_back(id);
    // The same variable is read as the current record and written as the next one; id 0 marks the
    // end of the sentence.
    EXPECT_EQ(ld->LD_nextInSent(c.env.Db(), id, &id), 0u);
  }
  return ids;
}

class Sentence : public ::testing::Test {
 protected:
  // Loads the given file into the component. A failed ASSERT leaves only this helper and not the
  // calling test, so o stays null when the component does not open.
  void Open(const kxtools::ToknFile &file = tntest::Basic()) {
    const TAMR_ERROR e = c.Open(kxtools::BuildTokn(file));
    // The ids of the logged public messages are gathered before the check, so that a failed open
    // prints what the component complained about.
    std::string publics;
    for (const auto &p : c.env.log.Publics()) publics += std::to_string(p.id) + " ";
    ASSERT_EQ(e, 0u) << publics;
    o = c.Object();
  }
  // Starts a new sentence and adds its records in the order given. That order matters: several
  // tests list a record after one that starts later in the text.
  void Load(const std::string &text, const std::vector<FeToken> &tokens) {
    ASSERT_EQ(c.env.NewSentence(text), 0u);
    ASSERT_EQ(c.env.AddTokens(tokens), 0u);
  }
  // The heap is declared before the component built from it. Members are destroyed in reverse
  // order, so the component goes first.
  TestHeap heap;
  Component c{heap};
  TokenTnObject *o = nullptr;
};

// "ab  12 ." as the tokenizer leaves it (a two-byte blank).
const std::vector<FeToken> kTokens = {T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 4), T(TOKEN_DIGIT, 4, 6),
                                      T(TOKEN_WSPACE, 6, 7), T(TOKEN_PUNCT, 7, 8)};

TEST_F(Sentence, FieldReaders) {
  Open();
  ASSERT_EQ(c.env.NewSentence("ab"), 0u);
  const iLingDB *ld = c.env.Ld();
  const KX_HSAFE db = c.env.Db();
  TAMR_U16 sentence = 0, bare = 0, tagged = 0, n = 0;
  ASSERT_EQ(ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence), 0u);
  ASSERT_EQ(ld->LD_createChild(db, LD_TOKEN_REC, sentence, &bare), 0u);
  // The second record is chained behind the bare one. It carries only a tag, which gives the tag
  // reader one record with the field and one without.
  ASSERT_EQ(ld->LD_createNext(db, bare, &tagged), 0u);
  const std::string longTag(40, 'x');
  // The count covers the terminator: 41 bytes for 40 characters, more than the reader's buffer
  // takes.
  ASSERT_EQ(ld->LD_writeField(db, tagged, LD_T_TNTAG, (TAMR_U16)(longTag.size() + 1), longTag.c_str(), &n), 0u);
  SentenceScope scope(c);
  ASSERT_EQ(scope.result, 0u);

  struct Case {
    const char *name;
    TAMR_U16 id;
    TAMR_U32 field;
    TAMR_ERROR result;
    TAMR_U32 message;  // 0: none
  } cases[] = {
      // The database keeps one value of these fields once they are set, so
      // only their absence can be shown.
      {"start missing", bare, LD_T_FROMPOS, KX_TOKENTN_ERR_GENERAL, 24031},
      {"end missing", bare, LD_T_TOPOS, KX_TOKENTN_ERR_GENERAL, 24030},
      {"type missing", bare, LD_T_TYPE, 0, 0},
  };
  for (const Case &k : cases) {
    c.env.log.Clear();
    // The odd start value 77 shows whether a reader wrote its result. A missing type has to leave
    // it alone.
    TAMR_U16 pos = 77;
    TAMR_U32 type = 77;
    // Each case calls the reader of its own field. A missing start or end is an error with exactly
    // one public message, while a missing type returns 0 and logs nothing.
    const TAMR_ERROR e = k.field == LD_T_FROMPOS ? tts_kx_tokenRecordReadFieldLD_T_FROMPOS(o, k.id, &pos)
                         : k.field == LD_T_TOPOS ? tts_kx_tokenRecordReadFieldLD_T_TOPOS(o, k.id, &pos)
                                                 : tts_kx_tokenRecordReadFieldLD_T_TYPE(o, k.id, &type);
    EXPECT_EQ(e, k.result) << k.name;
    EXPECT_EQ(c.env.log.Publics().size(), k.message != 0 ? 1u : 0u) << k.name;
    if (k.message != 0) {
      EXPECT_TRUE(c.Logged(k.message)) << k.name;
    }
    if (k.field == LD_T_TYPE && e == 0) {
      EXPECT_EQ(type, 77u) << "untouched";
    }
  }
  // The buffer starts with old text because a missing tag must clear it, not leave the tag of the
  // record read before.
  char tag[KX_TOKENTN_TAG_BYTES] = "old";
  EXPECT_EQ(tts_kx_tokenRecordReadFieldLD_T_TNTAG(o, bare, tag), 0u);
  EXPECT_STREQ(tag, "");
  EXPECT_EQ(tts_kx_tokenRecordReadFieldLD_T_TNTAG(o, tagged, tag), 0u);
  // Of the 40 characters 31 are kept, and the terminator still follows them, or this string would
  // run on past the tag.
  EXPECT_EQ(std::string(tag), std::string(31, 'x'));
  // The two text readers differ on a missing field: the language map reader keeps the caller's
  // pointer, the NORM reader sets it to null. A caller of the first must therefore set its own
  // default beforehand.
  const char *text = "kept";
  EXPECT_EQ(tts_kx_tokenRecordReadFieldLD_T_LANGMAP(o, bare, &text), 0u);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(tts_kx_tokenRecordDirectReadFieldLD_T_NORM(o, bare, &text), 0u);
  EXPECT_EQ(text, nullptr);
}

TEST_F(Sentence, SentenceTextMustEndInItsField) {
  Open();
  ASSERT_EQ(c.env.NewSentence("ab"), 0u);
  TAMR_U16 sentence = 0, n = 0;
  ASSERT_EQ(c.env.Ld()->LD_findChild(c.env.Db(), LD_SENTENCE_REC, 0, &sentence), 0u);
  // Two bytes are written for "ab", so the field holds the letters without a terminator. The
  // reader must refuse it, since later code would read past its end.
  ASSERT_EQ(c.env.Ld()->LD_writeField(c.env.Db(), sentence, LD_SE_TEXT, 2, "ab", &n), 0u);
  // The handle is set by hand because this test calls the sentence read directly, without a
  // SentenceScope.
  o->hDb = c.env.Db();
  EXPECT_EQ(tts_kx_tokentn_ReadSentence(o), KX_TOKENTN_ERR_GENERAL);
  EXPECT_TRUE(c.Logged(24034));
  // A refused text leaves no pointer behind that later steps could take for a sentence.
  EXPECT_EQ(o->sentence, nullptr);
}

// A span is whole when both its ends fall on borders of basic records, here 0, 2, 4, 6, 7 and 8.
// So 0 to 6 passes over three records uncut, 0 to 5 ends inside the digits at 4 to 6, and 3 to 6
// starts inside the blank at 2 to 4.
TEST_F(Sentence, PartialMatches) {
  Open();
  Load("ab  12 .", kTokens);
  SentenceScope scope(c);
  struct Case {
    TAMR_S16 from, to;
    TAMR_U32 cuts;
  } cases[] = {
      {0, 2, 0},  // one whole token
      {0, 4, 0},  // through the blank
      {0, 6, 0}, {4, 6, 0}, {7, 8, 0},
      {0, 5, 1},  // one byte into the next token
      {1, 2, 1},  // starts inside
      {0, 3, 1},  // a blank counts as basic
      {3, 6, 1},
  };
  for (const Case &k : cases)
    EXPECT_EQ(tts_kx_partialMatchFoundInBasicToken(o, TnKey{k.from, k.to}, "T"), k.cuts) << k.from << "," << k.to;
  // A null object gives 0, the same answer as a whole match, because the return value has no room
  // for an error code.
  EXPECT_EQ(tts_kx_partialMatchFoundInBasicToken(nullptr, TnKey{0, 5}, "T"), 0u);
}

// The escape region over 0 to 5 stands between the basic records. The span 0 to 3 would cut it,
// yet the answer is 0, as the span ends where the blank does. The other two spans cut the digits
// at 3 to 5 and the letters at 0 to 2, so the search must go on past the region.
TEST_F(Sentence, PartialMatchPassesOverNonBasicRecords) {
  Open();
  Load("ab 12", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_USER_TN, 0, 5, "number"), T(TOKEN_WSPACE, 2, 3),
                 T(TOKEN_DIGIT, 3, 5)});
  SentenceScope scope(c);
  EXPECT_EQ(tts_kx_partialMatchFoundInBasicToken(o, TnKey{3, 4}, "T"), 1u);
  EXPECT_EQ(tts_kx_partialMatchFoundInBasicToken(o, TnKey{1, 5}, "T"), 1u);
  EXPECT_EQ(tts_kx_partialMatchFoundInBasicToken(o, TnKey{0, 3}, "T"), 0u);
}

// The function names the record after which an expansion of the span is inserted. The numbers in
// the lists are token types: 0 letters, 1 digits, 3 a blank, 5 an escape region, 6 an expansion.
// In the third case the record 2 to 3 comes after the digits 3 to 5 and starts before them, so the
// answer moves on to it, position 2.
TEST_F(Sentence, InsertionPoint) {
  Open();
  struct Case {
    const char *name;
    std::vector<FeToken> tokens;
    TAMR_U16 from, to;
    int expected;  // position in the record list; -1: none (first)
  } cases[] = {
      {"the record ending the span", {T(0, 0, 2), T(3, 2, 3), T(1, 3, 5), T(3, 5, 6)}, 3, 5, 2},
      {"a span from a record's start: that record", {T(0, 0, 2), T(3, 2, 3), T(1, 3, 5)}, 0, 5, 0},
      {"a later record starting before the span", {T(0, 0, 2), T(1, 3, 5), T(0, 2, 3)}, 3, 5, 2},
      {"a later record starting inside it", {T(1, 3, 5), T(0, 4, 5)}, 3, 5, 0},
      {"a later expansion ends the look", {T(1, 3, 5), T(6, 0, 4, "X"), T(0, 1, 2)}, 3, 5, 0},
      {"an escape region over the span, then nothing ending before it",
       {T(0, 0, 2), T(5, 3, 5, "number"), T(1, 3, 5)}, 3, 5, 1},
      {"a record past the span ends the search", {T(0, 0, 2), T(0, 2, 9)}, 3, 5, -1},
      {"records from the start that end inside",
       {T(0, 0, 2), T(5, 3, 5, "number"), T(1, 3, 4), T(1, 3, 6)}, 3, 5, 2},
      {"no records", {}, 0, 2, -1},
  };
  for (const Case &k : cases) {
    // The text is nine bytes long so that the record 2 to 9, which runs past the searched span,
    // still lies inside the sentence.
    ASSERT_EQ(c.env.NewSentence("ab 12 ..."), 0u);
    if (!k.tokens.empty()) {
      ASSERT_EQ(c.env.AddTokens(k.tokens), 0u);
    }
    // The cases name positions in the list, but the function gives record ids, so the ids are
    // collected to translate one into the other.
    const std::vector<TAMR_U16> ids = Ids(c);
    SentenceScope scope(c);
    TAMR_U16 record = 0;
    EXPECT_EQ(tts_kx_move2PreviousNonUserTNLingDBTokenRec(o, k.from, k.to, &record), 0u) << k.name;
    // Id 0 means that no record fits and the expansion goes to the front. It is a normal result,
    // returned with code 0.
    EXPECT_EQ(record, k.expected < 0 ? 0 : ids[(size_t)k.expected]) << k.name;
  }
}

// Saves two expansions of one sentence, the first with neither marks nor language map, the second
// with both, and then checks the order of the records. The alignment is filled in by hand in place
// of a real expansion run.
TEST_F(Sentence, SavedExpansionsAndTheirMarks) {
  Open();
  Load("ab 12", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3), T(TOKEN_DIGIT, 3, 5)});
  const std::vector<TAMR_U16> ids = Ids(c);
  SentenceScope scope(c);
  // One input word: no marks; no language map.
  TAMR_U16 created = 0;
  o->alignment.inputCount = 1;
  o->alignment.outputStarts[0] = 0;
  // The offset 3 skips "xx ", so only "twelve" is stored. The new record goes behind ids[2], the
  // digits it expands.
  ASSERT_EQ(tts_kx_saveExpansionInLingDB(o, "NUMBER", "xx twelve", 3, ids[2], &created, TnKey{3, 5}), 0u);
  // Set to 1 first, so that the 0 checked below must come from the database call.
  TAMR_U16 isSet = 1;
  EXPECT_EQ(c.env.Ld()->LD_enquireField(c.env.Db(), created, LD_T_MRK, &isSet), 0u);
  EXPECT_EQ(isSet, 0);
  EXPECT_EQ(c.env.Ld()->LD_enquireField(c.env.Db(), created, LD_T_LANGMAP, &isSet), 0u);
  EXPECT_EQ(isSet, 0);
  // Two input words: the marks; the language map from the offset on.
  o->alignment.inputCount = 2;
  o->alignment.outputStarts[0] = 0;
  // The second input word starts at byte 3 of "ab twelve", counted from the offset and not from
  // the start of the whole text.
  o->alignment.outputStarts[1] = 3;
  // The language map runs parallel to the text, so the offset 2 must cut its two leading x's as it
  // cuts the two dots of the text.
  ASSERT_EQ(tts_kx_add2StringV2(o, &o->languageMap, "xxEEEEEEEE"), 0u);
  TAMR_U16 first = 0;
  // Record 0 asks for the front of the sentence, which is why PAIR comes before the letters in the
  // list below.
  ASSERT_EQ(tts_kx_saveExpansionInLingDB(o, "PAIR", "..ab twelve", 2, 0, &first, TnKey{0, 5}), 0u);
  TAMR_U16 marks[4] = {}, n = 0;
  ASSERT_EQ(c.env.Ld()->LD_readField(c.env.Db(), first, LD_T_MRK, 4, marks, &n), 0u);
  // One mark for each input word; the second is the start set above.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(marks[1], 3);
  const std::vector<FeToken> tokens = c.env.Tokens();
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(Show(tokens), "6:0-5/PAIR 0:0-2 3:2-3 1:3-5 6:3-5/NUMBER ");
  EXPECT_EQ(tokens[0].norm, "ab twelve");
  EXPECT_EQ(tokens[0].langMap, "EEEEEEEE");
  EXPECT_EQ(tokens[4].norm, "twelve");
}

TEST_F(Sentence, DeletingSubsumedRecords) {
  Open();
  Load("ab  12 .", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 4), T(TOKEN_USER_TN, 2, 6, "number"),
                    T(TOKEN_DIGIT, 4, 6), T(TOKEN_WSPACE, 6, 7), T(TOKEN_PUNCT, 7, 8)});
  SentenceScope scope(c);
  // The span 2 to 6 holds the blank, the digits and the escape region of the same extent. The two
  // basic records go, but the region stays.
  EXPECT_EQ(tts_kx_deleteSubsumedTokensInLingDB(o, TnKey{2, 6}), 0u);
  EXPECT_EQ(Show(c.env.Tokens()), "0:0-2 5:2-6/number 3:6-7 2:7-8 ");
  // A record must lie wholly inside the span to be deleted. The letters 0 to 2 start before 1 and
  // the region 2 to 6 ends after 3, so overlap alone removes nothing.
  EXPECT_EQ(tts_kx_deleteSubsumedTokensInLingDB(o, TnKey{1, 3}), 0u) << "nothing lies inside";
  EXPECT_EQ(Show(c.env.Tokens()), "0:0-2 5:2-6/number 3:6-7 2:7-8 ");
  // Even the whole sentence as span leaves the escape region in place.
  EXPECT_EQ(tts_kx_deleteSubsumedTokensInLingDB(o, TnKey{0, 8}), 0u);
  EXPECT_EQ(Show(c.env.Tokens()), "5:2-6/number ");
}

// A copy of the database table with one operation replaced.
iLingDB g_fakeDb;
// The replacement is a plain function and can hold no state, so the real write it passes calls to
// is kept here. It must be set before the replacement is called.
TAMR_ERROR (*g_realWrite)(KX_HSAFE, TAMR_U16, uint8_t, TAMR_U16, const void *, TAMR_U16 *) = nullptr;
// Deletes nothing and gives a fixed code, which the test can recognise when it comes back through
// the caller.
TAMR_ERROR FailDelete(KX_HSAFE, TAMR_U16) { return 0x89402000u; }

TEST_F(Sentence, AFailedDeletionIsReturned) {
  Open();
  Load("ab 12", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3), T(TOKEN_DIGIT, 3, 5)});
  SentenceScope scope(c);
  // The whole table is copied first, so that everything except the replaced operation still works
  // on the real database.
  g_fakeDb = *o->ld;
  g_fakeDb.LD_deleteRec = FailDelete;
  const iLingDB *real = o->ld;
  o->ld = &g_fakeDb;
  const TAMR_ERROR e = tts_kx_deleteSubsumedTokensInLingDB(o, TnKey{0, 5});
  // The real table goes back before any check, because a failed ASSERT leaves the test at once and
  // the component would then end its work on the replaced one.
  o->ld = real;
  // The database's own code comes back unchanged, not turned into one of the normaliser's errors.
  EXPECT_EQ(e, 0x89402000u);
  const auto *p = c.env.log.FindPublic(24033);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Has("tokenRecId"));
  // All three records are still there, as the failed call removed none.
  EXPECT_EQ(c.env.Tokens().size(), 3u);
}

// A database whose writes of token names store one byte less.
TAMR_ERROR ShortWrite(KX_HSAFE db, TAMR_U16 id, uint8_t field, TAMR_U16 count, const void *data, TAMR_U16 *written) {
  // Only the token name is cut; other fields pass through with their full count. The call itself
  // still succeeds, so the caller can notice the loss only by comparing the written count with the
  // one it asked for.
  const TAMR_ERROR e = g_realWrite(db, id, field, field == LD_T_TNTAG ? (TAMR_U16)(count - 1) : count, data, written);
  return e;
}

TEST_F(Sentence, AShortWriteEndsTheRecord) {
  Open();
  Load("ab 12", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3), T(TOKEN_DIGIT, 3, 5)});
  SentenceScope scope(c);
  g_fakeDb = *o->ld;
  // Saved before the table is switched, since ShortWrite calls through this pointer.
  g_realWrite = o->ld->LD_writeField;
  g_fakeDb.LD_writeField = ShortWrite;
  const iLingDB *real = o->ld;
  o->ld = &g_fakeDb;
  TAMR_U16 created = 0;
  const TAMR_ERROR e = tts_kx_saveExpansionInLingDB(o, "NUMBER", "twelve", 0, 0, &created, TnKey{3, 5});
  o->ld = real;
  EXPECT_EQ(e, KX_TOKENTN_ERR_GENERAL);
  // The record exists before its fields are written, and it is not removed when one of them fails.
  // The id therefore comes back together with the error.
  ASSERT_NE(created, 0);
  TAMR_U16 isSet = 1;
  EXPECT_EQ(c.env.Ld()->LD_enquireField(c.env.Db(), created, LD_T_NORM, &isSet), 0u);
  EXPECT_EQ(isSet, 0) << "no field after the short one";
}

// The text has five bytes. The span 3 to 1 starts after its end and is reported by its start; the
// span 0 to 9 runs past the text and is reported by its end.
TEST_F(Sentence, DumpRefusesBadSpans) {
  Open();
  struct Case {
    FeToken token;
    std::string key, value;
  } cases[] = {{T(TOKEN_ALPHA, 3, 1), "fromPos=", "3"}, {T(TOKEN_ALPHA, 0, 9), "toPos=", "9"}};
  for (const Case &k : cases) {
    // A good record comes first, so the dump must check each record and not just the first one.
    Load("ab 12", {T(TOKEN_ALPHA, 0, 2), k.token});
    SentenceScope scope(c);
    // Emptied for each case, so that the message found below belongs to this span and not to the
    // one before.
    c.env.log.Clear();
    EXPECT_EQ(tts_kx_dumpTokenRecordsInLingDB(o, "T", 1), KX_TOKENTN_ERR_GENERAL);
    const auto *p = c.env.log.FindPublic(24055);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value(k.key), k.value);
  }
  Load("ab 12", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_INT_TN, 3, 5, "NUMBER")});
  SentenceScope scope(c);
  EXPECT_EQ(tts_kx_dumpTokenRecordsInLingDB(o, "T", 1), 0u);
  // Without a sentence text there is nothing to check spans against, so the dump refuses with
  // another code and message. This comes last because it spoils the scope's state.
  o->sentence = nullptr;
  EXPECT_EQ(tts_kx_dumpTokenRecordsInLingDB(o, "T", 1), KX_TOKENTN_ERR_INVALID_ARG);
  EXPECT_TRUE(c.Logged(24049));
}

TEST_F(Sentence, ListsGrowAndShrink) {
  Open();
  Load("ab", {T(TOKEN_ALPHA, 0, 2)});
  SentenceScope scope(c);
  EXPECT_EQ(o->solutionList.capacity, 3);
  // A request of 3 or more sets the capacity exactly, growing to 8 here and shrinking to 3 further
  // down. A request of 2 lets the list keep its 8 entries.
  EXPECT_EQ(tts_kx_resetSolutionList(o, 8), 0u);
  EXPECT_EQ(o->solutionList.capacity, 8);
  EXPECT_EQ(tts_kx_resetSolutionList(o, 2), 0u);
  EXPECT_EQ(o->solutionList.capacity, 8) << "below 3 only empties";
  EXPECT_EQ(tts_kx_resetSolutionList(o, 3), 0u);
  EXPECT_EQ(o->solutionList.capacity, 3);
  // With capacity 3 the indices 0 to 2 are the usable ones; the array is one entry longer, and
  // index 3 must be writable.
  o->solutionList.entries[3].match = KX_TN_NO_SOLUTION;  // the spare entry exists
  EXPECT_EQ(tts_kx_resetMatchList(o, 6), 0u);
  EXPECT_EQ(o->matchList.capacity, 6);
  EXPECT_EQ(o->alignment.room, 2) << "one input word plus one";
}

// ---- domains ----

// Block 0: "enu" with "normal" (default), "number", "date" remapped to
// normal, "spell" (no rule list) and a remap table sending "digits" to
// "number"; block 1: another "enu" set holding "spare" and "number" again
// (the remap entry's target is the last block naming its marker).
kxtools::ToknFile DomainFile() {
  kxtools::ToknFile f = tntest::Basic();
  kxtools::ToknBlock &b = f.blocks[0];
  b.type = 5;
  // Basic already holds "normal" as 0 and "number" as 1, so "date" becomes domain 2 and "spell"
  // domain 3. The expected ranges below use these numbers.
  b.domains.domains.push_back(tntest::Domain("date", false, 1));
  b.domains.domains.back().remappedToNormal = true;
  b.domains.domains.push_back(tntest::Domain("spell"));
  kxtools::ToknRemapEntry alias;
  alias.marker = "number";
  alias.domain = 1;
  // The entry itself names block 0, but the loaded target is block 1, as the ranges for "digits"
  // show.
  alias.block = 0;
  alias.aliases = {"digits"};
  b.remap.entries.push_back(alias);
  kxtools::ToknBlock second;
  second.type = 1;
  second.domains = tntest::Domains();
  second.domains.domains = {tntest::Domain("spare"), tntest::Domain("number", false, 1)};
  // Two lists are needed because "number" names list 1; each holds the single element 0:0.
  second.domains.ruleLists = {{{0, 0}}, {{0, 0}}};
  f.blocks.push_back(second);
  return f;
}

// "block:domain start-end" of every range, in order.
std::string Ranges(TokenTnObject *o) {
  std::string out;
  for (TAMR_U16 i = 0; i < tts_kx_FERuntimeData_GetNumDomainRanges(o); ++i) {
    TnDomainRange *r = nullptr;
    EXPECT_EQ(tts_kx_FERuntimeData_GetDomainRange(o, i, &r), 0u);
    // A range that is not active gets "(off)". Expected strings without it therefore check the
    // active flag as well.
    out += std::to_string(r->blockIndex) + ":" + std::to_string(r->domainNumber) + " " + std::to_string(r->start) +
           "-" + std::to_string(r->end) + (r->active == 1 ? "" : "(off)") + " ";
  }
  return out;
}

// Setting adds a range for each domain a region's tag reaches, in any block; merging then joins
// ranges that touch or coincide. Two "date" regions, 0 to 2 and 2 to 4, first give four ranges, as
// "date" also brings in "normal". They end as two ranges over 0 to 4, although the parts to be
// joined were not neighbours in the list. "number" of both blocks becomes one range under the
// first block.
TEST_F(Sentence, DomainsFromEscapeRegions) {
  Open(DomainFile());
  struct Case {
    const char *name;
    std::vector<FeToken> regions;
    std::string set, merged;
  } cases[] = {
      {"a domain of both blocks", {T(TOKEN_USER_TN, 0, 4, "number")}, "0:1 0-4 1:1 0-4 ", "0:1 0-4 "},
      {"a tag naming no domain", {T(TOKEN_USER_TN, 0, 4, "nothing")}, "", ""},
      {"a remapped tag", {T(TOKEN_USER_TN, 2, 4, "digits")}, "1:1 2-4 1:1 2-4 ", "1:1 2-4 "},
      {"normal adds the domains remapped to normal",
       {T(TOKEN_USER_TN, 0, 4, "normal")}, "0:0 0-4 0:2 0-4 ", "0:0 0-4 0:2 0-4 "},
      {"touching regions of one domain merge",
       {T(TOKEN_USER_TN, 0, 2, "date"), T(TOKEN_USER_TN, 2, 4, "date")},
       "0:2 0-2 0:0 0-2 0:2 2-4 0:0 2-4 ", "0:2 0-4 0:0 0-4 "},
      {"the same region twice", {T(TOKEN_USER_TN, 1, 3, "spell"), T(TOKEN_USER_TN, 1, 3, "spell")},
       "0:3 1-3 0:3 1-3 ", "0:3 1-3 "},
  };
  for (const Case &k : cases) {
    Load("ab 12", k.regions);
    SentenceScope scope(c);
    EXPECT_EQ(tts_kx_setDomainsOnSentence(o), 0u) << k.name;
    EXPECT_EQ(Ranges(o), k.set) << k.name;
    // Merging works on the ranges that setting has just left in the object, so the two calls must
    // come in this order.
    EXPECT_EQ(tts_kx_mergeDomainsOnSentence(o), 0u) << k.name;
    EXPECT_EQ(Ranges(o), k.merged) << k.name;
  }
  EXPECT_EQ(tts_kx_setDomainsOnSentence(nullptr), KX_TOKENTN_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_mergeDomainsOnSentence(nullptr), KX_TOKENTN_ERR_INVALID_ARG);
}

TEST_F(Sentence, ARemapTargetWithoutDomainSetIsSkipped) {
  Open(DomainFile());
  // The loaded remap entry is pointed at a block without a domain set.
  TnDataBlock &b = o->data->blockData->blocks[0];
  ASSERT_NE(b.remap, nullptr);
  // The pointer is kept and put back at the end, so that the component closes with the domain set
  // it loaded.
  TnDomainSet *saved = o->data->blockData->blocks[1].domainSet;
  b.remap->entries[0].targetBlock = 1;
  o->data->blockData->blocks[1].domainSet = nullptr;
  Load("ab 12", {T(TOKEN_USER_TN, 0, 4, "digits")});
  {
    SentenceScope scope(c);
    // The missing set costs only this region its range. The call still succeeds, and a log message
    // is the only trace.
    EXPECT_EQ(tts_kx_setDomainsOnSentence(o), 0u);
    EXPECT_EQ(Ranges(o), "");
  }
  o->data->blockData->blocks[1].domainSet = saved;
  const auto *p = c.env.log.FindPublic(24041);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Has("skipping undefined remapped domain:"));
}

TEST(SentenceDomains, FaultSweepOverDomainSetting) {
  // Each run lets the allocation number n fail and tells the sweep whether it was reached.
  tntest::FaultSweep([](TestHeap &heap, long n) {
    Component c(heap);
    EXPECT_EQ(c.Open(kxtools::BuildTokn(DomainFile())), 0u);
    EXPECT_EQ(c.env.NewSentence("ab 12"), 0u);
    std::vector<FeToken> regions;
    // Four regions of one byte each give eight ranges, two for each "date", which merging must
    // bring down to two over 0 to 4.
    for (TAMR_U16 i = 0; i < 4; ++i) regions.push_back(T(TOKEN_USER_TN, i, (TAMR_U16)(i + 1), "date"));
    EXPECT_EQ(c.env.AddTokens(regions), 0u);
    TokenTnObject *o = c.Object();
    SentenceScope scope(c);
    // Armed only after loading, so that the count covers just setting and merging.
    heap.FailAt(n);
    TAMR_ERROR e = tts_kx_setDomainsOnSentence(o);
    // Merging runs only after setting succeeded, so the first error is not overwritten.
    if (e == 0) e = tts_kx_mergeDomainsOnSentence(o);
    // Disarmed before the ranges are read and the component closes, since neither is under test.
    heap.FailAt(0);
    if (heap.Failed()) {
      EXPECT_NE(e, 0u);
    } else {
      EXPECT_EQ(e, 0u);
      EXPECT_EQ(Ranges(o), "0:2 0-4 0:0 0-4 ");
    }
    return heap.Failed();
  });
}

}  // namespace

namespace {

// An escape region makes its domain active at the basic tokens it covers.
TEST(SentenceDomains, EscapeRegionsReachTheSentenceLoop) {
  TestHeap heap;
  Component c(heap, 5);
  ASSERT_EQ(c.Open(kxtools::BuildTokn(tntest::Basic())), 0u);
  // This test goes through the component's own entry points, start, process and end, where the
  // tests above call single steps inside a SentenceScope.
  ASSERT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
  ASSERT_EQ(c.env.NewSentence("abc 12 ."), 0u);
  // The escape region is listed before the digits it covers, so its domain is known by the time
  // the loop comes to them.
  ASSERT_EQ(c.env.AddTokens({T(TOKEN_ALPHA, 0, 3), T(TOKEN_WSPACE, 3, 4), T(TOKEN_USER_TN, 4, 6, "number"),
                             T(TOKEN_DIGIT, 4, 6), T(TOKEN_WSPACE, 6, 7), T(TOKEN_PUNCT, 7, 8)}),
            0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(c.t->pfProcess(c.h, c.env.Db(), &result), 0u);
  EXPECT_TRUE(c.env.log.HasText("START basic token 0,3 ... 0 active domains"));
  // The region 4 to 6 covers only the digits; the letters at 0 to 3 must still see no active
  // domain.
  EXPECT_TRUE(c.env.log.HasText("START basic token 4,6 ... 1 active domains"));
  EXPECT_TRUE(c.env.log.HasText("doing domain 0, Domain[enu:number] (applying 1 rules)"));
  EXPECT_TRUE(c.env.log.HasText("tokentn : domain[0,1,enu,type=1] marker \"number\" "));
  // Ranges belong to one sentence. If they stayed, the next sentence would start with domains
  // active at positions that mean nothing in it.
  EXPECT_EQ(tts_kx_FERuntimeData_GetNumDomainRanges(c.Object()), 0) << "cleared at the sentence's end";
  c.t->pfProcessEnd(c.h);
}

}  // namespace
