// Tests of the linguistic database: interface table, lifecycle, record
// creation and order, navigation, field storage, deletion, traversals,
// prompts, the changed flag, the pool and failed allocations.
#include "frontend/lingdb/database/lingdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/lingdb/database/lingdb_int.h"
#include "lingdb_fixture.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;
using lingdbtest::LingDb;

using Ids = std::vector<TAMR_U16>;

// Both supported versions must hand out the very same table, so callers of either see the same
// operations.
TEST(LingDbInterface, VersionsZeroAndOneOnly) {
  const void *v0 = nullptr, *v1 = nullptr;
  EXPECT_EQ(tts_kx_lingdb_GetInterface(0, &v0), 0u);
  EXPECT_EQ(tts_kx_lingdb_GetInterface(1, &v1), 0u);
  EXPECT_NE(v0, nullptr);
  EXPECT_EQ(v0, v1);
  for (TAMR_U32 version : {2u, 0x100u, 0x101u}) {
    // The pointer starts at a recognisable address to show that a refused version leaves the
    // caller's variable alone.
    const void *untouched = &v0;
    EXPECT_EQ(tts_kx_lingdb_GetInterface(version, &untouched), 0x89202001u) << version;
    EXPECT_EQ(untouched, &v0);
  }
  // Four empty slots, then 37 operations.
  using Slot = void (*)(void);
  // Adding or removing an operation stops compilation here, so the slot count cannot change
  // unnoticed.
  static_assert(sizeof(iLingDB) == 41 * sizeof(Slot));
  Slot slots[41];
  // Copying the table into an array lets the slots be checked by number without naming each
  // member.
  std::memcpy(slots, v1, sizeof slots);
  for (int i = 0; i < 41; ++i) EXPECT_EQ(slots[i] == nullptr, i < 4) << "slot " << i;
}

TEST(LingDbLifecycle, OpenGivesTheSentenceRecordAndTheNextIdTwo) {
  TestHeap heap;
  // Log level 5 lets the open and reopen messages through that are looked up below.
  LingDb db(heap, 5);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 id = 0;
  // The sentence is looked up like a child, with 0 standing in as its parent.
  EXPECT_EQ(db.t->LD_findChild(db.h, LD_SENTENCE_REC, 0, &id), 0u);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(db.t->LD_findDirect(db.h, LD_SENTENCE_REC, 0, &id), 0u);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(db.Child(LD_WORD_REC, 1), 2);
  // These are the values used when no parameter is set. The record limit is the largest 32-bit
  // number, so by default the 16-bit id range is what ends record creation.
  EXPECT_TRUE(db.Log().HasText("endMallocdID=128, growBySize=128, maxRecords=4294967295, recPoolInitial=10240, "
                               "recPoolGrow=4096, currentSentID=1"));
  EXPECT_TRUE(db.Log().HasText("LINGDB ObjOpen: Begin"));
  EXPECT_TRUE(db.Log().HasText("LINGDB ObjOpen: End (0)"));
  EXPECT_EQ(db.t->LD_objReopen(db.h), 0u);
  EXPECT_TRUE(db.Log().HasText("LINGDB ObjReopen : End (0)"));
}

TEST(LingDbLifecycle, OpenAndCloseRefuseBadArguments) {
  const iLingDB *t = lingdbtest::Table();
  // The handle starts with junk so that the test can see a failed open clear it.
  KX_HSAFE h{reinterpret_cast<void *>(1), 7};
  int junk = 0;
  EXPECT_EQ(t->LD_objOpen(KX_HSAFE{}, KX_HRESOURCE{&junk, 1234}, &h), 0x89202007u);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_EQ(t->LD_objOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x89202006u);
  // The null resource has no heap.
  EXPECT_EQ(t->LD_objOpen(KX_HSAFE{}, KX_HRESOURCE{}, &h), 0x8920200au);
  // Closing refuses an empty handle as well as one whose pointer leads to something that is not a
  // database.
  EXPECT_EQ(t->LD_objClose(KX_HSAFE{}), 0x89202008u);
  EXPECT_EQ(t->LD_objClose(KX_HSAFE{&junk, 0xB2C3}), 0x89202008u);
}

TEST(LingDbLifecycle, ClearAndResetStartIdsAgainAndRefuseAFullReset) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  Ids words = db.Append(LD_WORD_REC, 3);
  EXPECT_EQ(words, (Ids{2, 3, 4}));
  // A reset is accepted while the sentence is the only record or after a clear. With words present
  // it must fail and log 20003, so that content is not dropped by mistake.
  EXPECT_EQ(db.t->LD_reset(db.h), 0x89203e00u);
  EXPECT_NE(db.Log().FindPublic(20003), nullptr);
  // Deleting the words does not make the database empty again.
  TAMR_U16 layer = db.Child(LD_SI_LAYER_REC, 4);
  ASSERT_EQ(db.t->LD_deleteRec(db.h, 4), 0u);
  EXPECT_EQ(db.t->LD_reset(db.h), 0x89203e00u);

  EXPECT_EQ(db.t->LD_clear(db.h), 0u);
  TAMR_U16 n = 0;
  // After the clear even record 1 is gone; the sentence does not exist again until the reset
  // below.
  for (TAMR_U16 old : {TAMR_U16(1), TAMR_U16(2), layer}) {
    EXPECT_EQ(db.t->LD_enquireField(db.h, old, 0, &n), 0x89203e11u) << old;
  }
  // The first reset after the clear creates the sentence anew, and the second finds it already
  // there.
  EXPECT_EQ(db.t->LD_reset(db.h), 0u);
  EXPECT_EQ(db.t->LD_reset(db.h), 0u);  // only the sentence: nothing to do
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), Ids{});
  EXPECT_EQ(db.Child(LD_WORD_REC, 1), 2);
  // The new sentence carries no text over from the old one: the field reads as not set.
  EXPECT_EQ(db.t->LD_enquireField(db.h, 1, LD_SE_TEXT, &n), 0u);
  EXPECT_EQ(n, 0);
}

// ---- Creation and order ----

TEST(LingDbRecords, CreateChildPrependsAndCreateNextAppends) {
  // New children go to the front, so three creations read back in reverse. Lists that need a
  // natural order are therefore built with create-next, as Append does.
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 a = db.Child(LD_WORD_REC, 1), b = db.Child(LD_WORD_REC, 1), c = db.Child(LD_WORD_REC, 1);
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), (Ids{c, b, a}));

  Ids tokens = db.Append(LD_TOKEN_REC, 3);
  EXPECT_EQ(db.Children(LD_TOKEN_REC, 1), tokens);
  // Create-next in the middle and create-previous at the head and inside.
  TAMR_U16 mid = 0, head = 0, inner = 0;
  // The words took ids 2 to 4 and the tokens 5 to 7. The three insertions become 8, 9 and 10,
  // giving the list 9, 5, 8, 6, 10, 7. Ids thus tell the order of creation, not the order in the
  // sentence.
  ASSERT_EQ(db.t->LD_createNext(db.h, tokens[0], &mid), 0u);
  ASSERT_EQ(db.t->LD_createPrev(db.h, tokens[0], &head), 0u);
  ASSERT_EQ(db.t->LD_createPrev(db.h, tokens[2], &inner), 0u);
  EXPECT_EQ(db.Children(LD_TOKEN_REC, 1), (Ids{head, tokens[0], mid, tokens[1], inner, tokens[2]}));

  // Walking backwards gives the same chain reversed.
  Ids back;
  // The same variable is input and output. The input is passed by value, so overwriting it during
  // the call does no harm, and 0 ends the walk at the head.
  for (TAMR_U16 id = tokens[2]; id != 0;) {
    back.push_back(id);
    ASSERT_EQ(db.t->LD_prevInSent(db.h, id, &id), 0u);
  }
  EXPECT_EQ(back, (Ids{tokens[2], inner, tokens[1], mid, tokens[0], head}));
  // The start value 99 makes sure that the answer 0 for the sentence's parent is really written
  // and not left over.
  TAMR_U16 parent = 99;
  EXPECT_EQ(db.t->LD_findParent(db.h, mid, &parent), 0u);
  EXPECT_EQ(parent, 1);
  EXPECT_EQ(db.t->LD_findParent(db.h, 1, &parent), 0u);
  EXPECT_EQ(parent, 0);
}

TEST(LingDbRecords, CreationErrors) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 word = db.Child(LD_WORD_REC, 1);
  TAMR_U16 layer = db.Child(LD_SI_LAYER_REC, word);
  struct Case {
    const char *what;
    uint8_t type;
    TAMR_U16 parent;
    TAMR_ERROR code;
    TAMR_U32 logId;
  };
  // Words and tokens belong under the sentence, si-layers under a word and si-tokens under a
  // layer. Type 0 and the sentence type give one error; a type that does not fit the parent or
  // lies beyond the table gives another. A missing parent has a third.
  const Case cases[] = {
      {"type 0", 0, 1, 0x89203e02, 20005},
      {"sentence as child", LD_SENTENCE_REC, 1, 0x89203e02, 20005},
      {"type beyond the table", 6, 1, 0x89203e03, 20006},
      {"word under a word", LD_WORD_REC, word, 0x89203e03, 20006},
      {"si-token under a word", LD_SI_TOKEN_REC, word, 0x89203e03, 20006},
      {"si-layer under the sentence", LD_SI_LAYER_REC, 1, 0x89203e03, 20006},
      {"word under a layer", LD_WORD_REC, layer, 0x89203e03, 20006},
      {"no parent record", LD_WORD_REC, 77, 0x89203e11, 20020},
      {"parent id 0", LD_WORD_REC, 0, 0x89203e11, 20020},
  };
  for (const Case &c : cases) {
    // Clearing the log per case ensures that the message found belongs to this case and not to an
    // earlier one.
    db.Log().Clear();
    // The start value 55 shows that a failed creation writes 0 to the output id.
    TAMR_U16 id = 55;
    EXPECT_EQ(db.t->LD_createChild(db.h, c.type, c.parent, &id), c.code) << c.what;
    EXPECT_EQ(id, 0) << c.what;
    EXPECT_NE(db.Log().FindPublic(c.logId), nullptr) << c.what;
  }
  // The log now holds just the last case, whose parent id was 0.
  const auto *msg = db.Log().FindPublic(20020);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Value("record"), "0");

  TAMR_U16 id = 0;
  // The sentence stands alone at the top, so it can have no sibling on either side, and each
  // direction has its own error code and log number.
  EXPECT_EQ(db.t->LD_createNext(db.h, 1, &id), 0x89203e04u);
  EXPECT_NE(db.Log().FindPublic(20007), nullptr);
  EXPECT_EQ(db.t->LD_createPrev(db.h, 1, &id), 0x89203e05u);
  EXPECT_NE(db.Log().FindPublic(20008), nullptr);
  EXPECT_EQ(db.t->LD_createNext(db.h, 40, &id), 0x89203e11u);
  EXPECT_EQ(db.t->LD_createPrev(db.h, 40, &id), 0x89203e11u);
  // Nothing was created by the failures.
  EXPECT_EQ(db.Child(LD_TOKEN_REC, 1), layer + 1);
}

TEST(LingDbRecords, RecordLimitAndTableGrowth) {
  {
    TestHeap heap;
    LingDb db(heap);
    // The limit counts the sentence too: 3 leaves room for two words, and the third word is
    // refused.
    ASSERT_EQ(db.Open({{"lingdbmaxrecords", "3"}}), 0u);
    EXPECT_EQ(db.Append(LD_WORD_REC, 2), (Ids{2, 3}));
    TAMR_U16 id = 9;
    EXPECT_EQ(db.t->LD_createNext(db.h, 3, &id), 0x89203e10u);
    EXPECT_EQ(id, 0);
    EXPECT_NE(db.Log().FindPublic(20019), nullptr);
  }
  {
    // A limit of 1 leaves room for the sentence only; 0 not even for that.
    TestHeap heap;
    LingDb db(heap);
    ASSERT_EQ(db.Open({{"lingdbmaxrecords", "1"}}), 0u);
    TAMR_U16 id = 0;
    EXPECT_EQ(db.t->LD_createChild(db.h, LD_WORD_REC, 1, &id), 0x89203e10u);
  }
  {
    TestHeap heap;
    LingDb db(heap);
    // Opening creates the sentence, so a limit of 0 makes the open fail. The handle must then stay
    // empty, or the fixture would try to close it.
    EXPECT_EQ(db.Open({{"lingdbmaxrecords", "0"}}), 0x89203e10u);
    EXPECT_EQ(db.h.pHandleData, nullptr);
  }
  {
    // A table of two entries growing by one entry at a time.
    TestHeap heap;
    LingDb db(heap, 5);
    // With room for two entries the table is full after the first word, and the second one
    // triggers the logged growth from 2 to 3.
    ASSERT_EQ(db.Open({{"lingdbrecordinitialsize", "2"}, {"lingdbrecordgrowbysize", "1"}}), 0u);
    Ids words = db.Append(LD_WORD_REC, 40);
    EXPECT_EQ(words.back(), 41);
    // Reading the whole chain after many growth steps shows that the links between records survive
    // a move of the table.
    EXPECT_EQ(db.Children(LD_WORD_REC, 1), words);
    EXPECT_TRUE(db.Log().HasText("LINGDB LD_reallocSentRecList : Begin (from 2 to 3)"));
  }
}

TEST(LingDbRecords, IdsStopAtTheirSixteenBitRange) {
  TestHeap heap;
  LingDb db(heap);
  // Large pool blocks let the loop below create tens of thousands of records with few heap
  // requests.
  ASSERT_EQ(db.Open({{"lingdbrecpoolinitialsize", "16000000"}, {"lingdbrecpoolgrowsize", "16000000"}}), 0u);
  TAMR_U16 last = db.Child(LD_TOKEN_REC, 1);
  TAMR_ERROR e = 0;
  while (e == 0) {
    TAMR_U16 id = 0;
    e = db.t->LD_createNext(db.h, last, &id);
    // The last good id is kept, since a failed creation sets its output to 0.
    if (e == 0) last = id;
  }
  EXPECT_EQ(e, 0x89203e10u);
  // Id 65535 is still handed out. The next request must fail, because a wrapped id would be 0,
  // which means no record, or would collide with one in use.
  EXPECT_EQ(last, 0xFFFF);
  TAMR_U16 first = 0;
  // The first token still being 2 shows that the failed creation did not disturb the head of the
  // list.
  ASSERT_EQ(db.t->LD_findChild(db.h, LD_TOKEN_REC, 1, &first), 0u);
  EXPECT_EQ(first, 2);
}

// ---- Navigation ----

TEST(LingDbNavigation, FindAndEnquireChild) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 id = 7;
  // Find treats a missing child as an error and logs it, while enquire returns success with id 0.
  // Code that merely wants to know whether children exist should use enquire.
  EXPECT_EQ(db.t->LD_findChild(db.h, LD_WORD_REC, 1, &id), 0x89203e08u);
  EXPECT_EQ(id, 0);
  const auto *msg = db.Log().FindPublic(20011);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Value("childKey"), "2");
  EXPECT_EQ(msg->Value("parentRecord"), "1");
  id = 7;
  EXPECT_EQ(db.t->LD_enquireChild(db.h, LD_WORD_REC, 1, &id), 0u);
  EXPECT_EQ(id, 0);

  TAMR_U16 word = db.Child(LD_WORD_REC, 1);
  // Apart from a missing child and the logging of a missing parent, both calls have to agree, so
  // the same checks run on each.
  for (auto fn : {db.t->LD_findChild, db.t->LD_enquireChild}) {
    EXPECT_EQ(fn(db.h, LD_WORD_REC, 1, &id), 0u);
    EXPECT_EQ(id, word);
    EXPECT_EQ(fn(db.h, LD_SENTENCE_REC, 999, &id), 0u);  // the parent is not looked at
    EXPECT_EQ(id, 1);
    // A type that cannot occur under the given parent is an error even for enquire, unlike a
    // possible type that happens to have no records.
    EXPECT_EQ(fn(db.h, LD_SI_TOKEN_REC, word, &id), 0x89203e07u);
    EXPECT_EQ(fn(db.h, 0, 1, &id), 0x89203e07u);
    EXPECT_EQ(fn(db.h, 9, 1, &id), 0x89203e07u);
  }
  msg = db.Log().FindPublic(20010);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Value("method"), "LD_findChild");
  // A missing parent is logged by find, not by enquire.
  db.Log().Clear();
  EXPECT_EQ(db.t->LD_enquireChild(db.h, LD_WORD_REC, 50, &id), 0x89203e11u);
  EXPECT_EQ(db.Log().FindPublic(20020), nullptr);
  EXPECT_EQ(db.t->LD_findChild(db.h, LD_WORD_REC, 50, &id), 0x89203e11u);
  EXPECT_NE(db.Log().FindPublic(20020), nullptr);
}

TEST(LingDbNavigation, EndsOfListsAndFindDirect) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 id = 0;
  // With no children of any kind the code ends in 08. Further down, with words present but no
  // tokens, it ends in 09.
  EXPECT_EQ(db.t->LD_findDirect(db.h, LD_WORD_REC, 1, &id), 0x89203e08u);
  Ids words = db.Append(LD_WORD_REC, 3);
  TAMR_U16 layer1 = db.Child(LD_SI_LAYER_REC, words[1]);
  TAMR_U16 layer2 = db.Next(layer1);

  id = 9;
  // Running off either end of the word list is the normal end of a loop and gives success with id
  // 0.
  EXPECT_EQ(db.t->LD_nextInSent(db.h, words[2], &id), 0u);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(db.t->LD_prevInSent(db.h, words[0], &id), 0u);
  EXPECT_EQ(id, 0);
  // The common-parent calls end quietly for layers too, which is why the fixture's Chain uses them
  // for any record type.
  EXPECT_EQ(db.t->LD_findNextCommonParent(db.h, layer2, &id), 0u);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(db.t->LD_findPrevCommonParent(db.h, layer2, &id), 0u);
  EXPECT_EQ(id, layer1);
  EXPECT_EQ(db.t->LD_nextInSent(db.h, layer1, &id), 0u);
  EXPECT_EQ(id, layer2);
  // Only words and tokens run out quietly.
  EXPECT_EQ(db.t->LD_nextInSent(db.h, layer2, &id), 0x89203e09u);
  EXPECT_EQ(db.t->LD_prevInSent(db.h, layer1, &id), 0x89203e09u);
  EXPECT_EQ(db.t->LD_nextInSent(db.h, 1, &id), 0x89203e09u);
  EXPECT_EQ(db.t->LD_nextInSent(db.h, 99, &id), 0x89203e11u);

  struct Case {
    uint8_t type;
    TAMR_U16 ordinal;
    TAMR_U16 expected;
  };
  // Ordinals start at 1. Ordinal 0 and those past the last word give id 0 with success, and for
  // the sentence the ordinal is ignored.
  const Case cases[] = {
      {LD_SENTENCE_REC, 0, 1}, {LD_SENTENCE_REC, 5, 1}, {LD_WORD_REC, 0, 0}, {LD_WORD_REC, 1, words[0]},
      {LD_WORD_REC, 2, words[1]}, {LD_WORD_REC, 3, words[2]}, {LD_WORD_REC, 4, 0}, {LD_WORD_REC, 0xFFFF, 0},
  };
  for (const Case &c : cases) {
    id = 77;
    EXPECT_EQ(db.t->LD_findDirect(db.h, c.type, c.ordinal, &id), 0u);
    EXPECT_EQ(id, c.expected) << int(c.type) << " " << c.ordinal;
  }
  // Words exist but tokens do not, so here the missing list is an error and not an id of 0.
  EXPECT_EQ(db.t->LD_findDirect(db.h, LD_TOKEN_REC, 1, &id), 0x89203e09u);
  EXPECT_NE(db.Log().FindPublic(20013), nullptr);
}

// ---- Fields ----

struct FieldRow {
  // One row per field. elemSize is the size of one element in bytes; inlineValue marks fields that
  // keep a single element in the record itself, while the others hold an array of the written
  // length.
  uint8_t recType;
  uint8_t field;
  unsigned elemSize;
  bool inlineValue;
};

// Element type and storage of every field.
const FieldRow kFields[] = {
    {LD_SENTENCE_REC, LD_SE_TEXT, 1, false},       {LD_SENTENCE_REC, LD_SE_MARKERS, 32, false},
    {LD_SENTENCE_REC, LD_SE_SYNTAX, 1, false},     {LD_SENTENCE_REC, LD_SE_EOS, 4, true},
    {LD_SENTENCE_REC, LD_SE_INPUTTEXT, 1, false},  {LD_WORD_REC, LD_W_TYPE, 4, true},
    {LD_WORD_REC, LD_W_FROMPOS, 2, true},          {LD_WORD_REC, LD_W_TOPOS, 2, true},
    {LD_WORD_REC, LD_W_PHON, 1, false},            {LD_WORD_REC, LD_W_TNTAG, 1, false},
    {LD_WORD_REC, LD_W_POS, 1, false},             {LD_WORD_REC, LD_W_CGN, 1, false},
    {LD_WORD_REC, LD_W_PRIORITY, 2, true},         {LD_WORD_REC, LD_W_SILDUR, 2, true},
    {LD_WORD_REC, LD_W_LNG, 1, false},             {LD_WORD_REC, LD_W_HEXA, 1, false},
    {LD_WORD_REC, LD_W_MULTIPHON, 1, false},       {LD_WORD_REC, LD_W_ORILNG, 1, false},
    {LD_WORD_REC, LD_W_PRM, 1, false},             {LD_WORD_REC, LD_W_NLU, 1, false},
    {LD_WORD_REC, LD_W_SPTCHK, 1, false},          {LD_WORD_REC, LD_W_SGT, 4, false},
    {LD_WORD_REC, LD_W_OOV, 2, true},              {LD_WORD_REC, LD_W_SILTYPE, 1, false},
    {LD_WORD_REC, LD_W_INPUTSPACETAG, 1, false},   {LD_TOKEN_REC, LD_T_TYPE, 4, true},
    {LD_TOKEN_REC, LD_T_FROMPOS, 2, true},         {LD_TOKEN_REC, LD_T_TOPOS, 2, true},
    {LD_TOKEN_REC, LD_T_NORM, 1, false},           {LD_TOKEN_REC, LD_T_TNTAG, 1, false},
    {LD_TOKEN_REC, LD_T_MRK, 2, false},            {LD_TOKEN_REC, LD_T_LANGMAP, 1, false},
    {LD_TOKEN_REC, LD_T_INPUTSPACETAG, 1, false},  {LD_SI_LAYER_REC, SI_W_START_POS, 1, false},
    {LD_SI_LAYER_REC, SI_W_END_POS, 1, false},     {LD_SI_TOKEN_REC, SYMBOL, 1, false},
    {LD_SI_TOKEN_REC, EXCLUDE, 2, true},
};

TEST(LingDbFields, EveryFieldOfASentenceRoundTrips) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 token = db.Child(LD_TOKEN_REC, 1);
  TAMR_U16 word = db.Child(LD_WORD_REC, 1);
  TAMR_U16 layer = db.Child(LD_SI_LAYER_REC, word);
  TAMR_U16 siToken = db.Child(LD_SI_TOKEN_REC, layer);
  // Indexed by record type, so a row's recType leads straight to a record that has that field.
  // Entry 0 is a filler, as type 0 is not a record.
  const TAMR_U16 recOf[] = {0, 1, word, token, layer, siToken};
  // The expected number of fields per record type, 37 in all. A row lost from the table shows up
  // in the comparison at the end.
  const unsigned fieldCounts[] = {0, 5, 20, 8, 2, 2};

  unsigned seen[6] = {};
  int seed = 1;
  for (const FieldRow &f : kFields) {
    SCOPED_TRACE(std::to_string(f.recType) + "/" + std::to_string(f.field));
    ++seen[f.recType];
    const TAMR_U16 rec = recOf[f.recType];
    // The start value 9 tells a written 0 from an untouched variable.
    TAMR_U16 isSet = 9;
    ASSERT_EQ(db.t->LD_enquireField(db.h, rec, f.field, &isSet), 0u);
    EXPECT_EQ(isSet, 0);
    // Five elements of a pattern (markers without string arguments).
    const TAMR_U16 count = 5;
    std::vector<unsigned char> data(count * f.elemSize);
    // The seed differs from field to field, so data stored under a neighbouring field would not
    // match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(seed * 31 + i * 7);
    // Markers cannot be filled with pattern bytes, because a write may follow the argument as a
    // string pointer depending on the type. A rate marker carries a plain number.
    if (f.elemSize == 32) {
      for (TAMR_U16 i = 0; i < count; ++i) {
        MarkerT m{};
        m.type = MARKER_SET_RATE_100;
        m.curPos = i;
        m.arg.number = 100 + i;
        std::memcpy(&data[i * 32], &m, 32);
      }
    }
    ++seed;
    TAMR_U16 written = 0;
    ASSERT_EQ(db.t->LD_writeField(db.h, rec, f.field, count, data.data(), &written), 0u);
    // An inline field keeps the first element of the five offered and must report a count of 1,
    // not 5.
    const TAMR_U16 stored = f.inlineValue ? 1 : count;
    EXPECT_EQ(written, stored);
    ASSERT_EQ(db.t->LD_enquireField(db.h, rec, f.field, &isSet), 0u);
    EXPECT_EQ(isSet, 1);

    // Room for eight elements of the largest size, 32 bytes. The filler 0xEE makes a write beyond
    // the stored data visible.
    std::vector<unsigned char> back(8 * 32, 0xEE);
    TAMR_U16 n = 0;
    ASSERT_EQ(db.t->LD_readField(db.h, rec, f.field, 8, back.data(), &n), 0u);
    EXPECT_EQ(n, stored);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), stored * f.elemSize));
    // The capacity offered is eight, but just the stored elements may be copied. With five markers
    // the byte at index 160 must still be filler.
    EXPECT_EQ(back[stored * f.elemSize], 0xEE) << "read past the stored count";

    void *direct = nullptr;
    ASSERT_EQ(db.t->LD_readDirectField(db.h, rec, f.field, &direct, &n), 0u);
    EXPECT_EQ(n, stored);
    // The direct pointer leads to the database's own copy and not to the caller's buffer.
    EXPECT_NE(direct, data.data());
    EXPECT_EQ(0, std::memcmp(direct, data.data(), stored * f.elemSize));

    // A smaller capacity copies only that much.
    if (!f.inlineValue) {
      // The buffer is filled afresh because the earlier read left data there that would hide an
      // overrun.
      std::fill(back.begin(), back.end(), 0xEE);
      ASSERT_EQ(db.t->LD_readField(db.h, rec, f.field, 2, back.data(), &n), 0u);
      EXPECT_EQ(n, 2);
      EXPECT_EQ(back[2 * f.elemSize], 0xEE);
    }
  }
  for (int type = 1; type <= 5; ++type) EXPECT_EQ(seen[type], fieldCounts[type]) << type;
}

TEST(LingDbFields, InlineClampsStringsAndCounts) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 word = db.Child(LD_WORD_REC, 1);
  const TAMR_U16 five[5] = {11, 12, 13, 14, 15};
  TAMR_U16 n = 0;
  // Of the five values the first, 11, is kept, and the reported count of 1 tells the caller about
  // the cut.
  EXPECT_EQ(db.t->LD_writeField(db.h, word, LD_W_FROMPOS, 5, five, &n), 0u);
  EXPECT_EQ(n, 1);
  TAMR_U16 back[3] = {0, 0, 0};
  EXPECT_EQ(db.t->LD_readField(db.h, word, LD_W_FROMPOS, 3, back, &n), 0u);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(back[0], 11);
  EXPECT_EQ(back[1], 0);

  // An inline value written later shows through an earlier direct pointer;
  // an array written again leaves the old array as it was.
  void *inlinePtr = nullptr;
  // A direct pointer to an inline value points at storage that later writes reuse, so its content
  // changes under the holder.
  ASSERT_EQ(db.t->LD_readDirectField(db.h, word, LD_W_FROMPOS, &inlinePtr, &n), 0u);
  db.Num<TAMR_U16>(word, LD_W_FROMPOS, 42);
  EXPECT_EQ(*static_cast<TAMR_U16 *>(inlinePtr), 42);
  db.Str(word, LD_W_PHON, "abc");
  void *oldPhon = nullptr;
  // For an array, each write gets storage of its own. A pointer obtained earlier keeps showing the
  // old text and does not follow the field.
  ASSERT_EQ(db.t->LD_readDirectField(db.h, word, LD_W_PHON, &oldPhon, &n), 0u);
  db.Str(word, LD_W_PHON, "xyz");
  EXPECT_STREQ(static_cast<const char *>(oldPhon), "abc");
  // The length 4 is given explicitly so that the stored terminator takes part in the comparison.
  EXPECT_EQ(db.ReadStr(word, LD_W_PHON), std::string("xyz", 4));

  // The empty string is count 1; a zero count stores an empty array that
  // still reads back.
  db.Str(word, LD_W_TNTAG, "");
  EXPECT_EQ(db.ReadStr(word, LD_W_TNTAG), std::string(1, '\0'));
  // A null pointer is accepted here because the count is 0. With a positive count the same pointer
  // is refused, as FieldErrors checks.
  EXPECT_EQ(db.t->LD_writeField(db.h, word, LD_W_POS, 0, nullptr, &n), 0u);
  EXPECT_EQ(n, 0);
  // Reading an empty array succeeds and copies nothing, so the earlier content of the buffer must
  // survive.
  char buf[4] = "zz";
  EXPECT_EQ(db.t->LD_readField(db.h, word, LD_W_POS, sizeof buf, buf, &n), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_STREQ(buf, "zz");
  // A string written without its terminator is stored as given.
  EXPECT_EQ(db.t->LD_writeField(db.h, word, LD_W_CGN, 2, "ab", &n), 0u);
  // The length comes from the stored count and not from a search for a zero byte.
  EXPECT_EQ(db.ReadStr(word, LD_W_CGN), "ab");
}

TEST(LingDbFields, FieldErrors) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 token = db.Child(LD_TOKEN_REC, 1);
  TAMR_U16 n = 7;
  char buf[8];
  void *p = buf;
  // A token has the fields 0 to 7, so 8 is the first invalid one. The output count is set to 0 on
  // failure.
  EXPECT_EQ(db.t->LD_writeField(db.h, token, 8, 1, "x", &n), 0x89203e0du);
  EXPECT_EQ(n, 0);
  const auto *msg = db.Log().FindPublic(20016);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Value("method"), "LD_writeField");
  EXPECT_EQ(msg->Value("fieldID"), "8");
  // The sentence has the fields 0 to 4, so 5 is just out of range for it although the number is
  // valid for a word.
  EXPECT_EQ(db.t->LD_readField(db.h, 1, 5, 8, buf, &n), 0x89203e0du);
  EXPECT_EQ(db.t->LD_enquireField(db.h, 1, 5, &n), 0x89203e0du);
  n = 7;
  // A valid field that was not written has its own error code, so a caller can tell it from a
  // field that does not exist.
  EXPECT_EQ(db.t->LD_readField(db.h, token, LD_T_NORM, 8, buf, &n), 0x89203e0eu);
  EXPECT_EQ(n, 0);
  msg = db.Log().FindPublic(20017);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Value("field"), "3");
  // The pointer starts at a real buffer and must be null after the failure, so that a caller does
  // not go on with a stale address.
  EXPECT_EQ(db.t->LD_readDirectField(db.h, token, LD_T_TYPE, &p, &n), 0x89203e0eu);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(db.t->LD_writeField(db.h, 300, 0, 1, "x", &n), 0x89203e11u);
  EXPECT_EQ(db.t->LD_readField(db.h, 300, 0, 8, buf, &n), 0x89203e11u);
  // Missing data or buffers are refused rather than dereferenced.
  EXPECT_EQ(db.t->LD_writeField(db.h, token, LD_T_NORM, 3, nullptr, &n), 0x89202006u);
  // The check covers inline fields as well as arrays.
  EXPECT_EQ(db.t->LD_writeField(db.h, token, LD_T_TYPE, 1, nullptr, &n), 0x89202006u);
  db.Str(token, LD_T_NORM, "ab");
  EXPECT_EQ(db.t->LD_readField(db.h, token, LD_T_NORM, 3, nullptr, &n), 0x89202006u);
  // Callers that do not want the count may leave it out.
  EXPECT_EQ(db.t->LD_writeField(db.h, token, LD_T_NORM, 2, "q", nullptr), 0u);
  EXPECT_EQ(db.t->LD_readField(db.h, token, LD_T_NORM, 8, buf, nullptr), 0u);
  EXPECT_STREQ(buf, "q");
}

TEST(LingDbFields, MarkerStringsAreCopiedOnWrite) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  // These are writable arrays and not literals, because the test overwrites them after the write.
  char voice[] = "anna";
  char lang[] = "deu";
  char phoneme[] = "a:";
  MarkerT in[5] = {};
  in[0].type = MARKER_SET_VOICE;
  in[0].arg.str = voice;
  in[1].type = MARKER_SET_RATE_100;
  in[1].arg.number = 150;
  in[2].type = MARKER_INSERT_BOOKMARK;  // string type without a string
  in[2].arg.str = nullptr;
  in[3].type = MARKER_SET_LANG;
  in[3].arg.str = lang;
  in[3].curPos = 4;
  in[4].type = MARKER_PHONEME_WZP;  // the symbol belongs to the phoneme map
  in[4].arg.str = phoneme;
  TAMR_U16 n = 0;
  ASSERT_EQ(db.t->LD_writeField(db.h, 1, LD_SE_MARKERS, 5, in, &n), 0u);
  EXPECT_EQ(n, 5);
  // The replacements have the same length as the originals and fit their arrays. If the database
  // had kept the caller's pointers, the changed text would show up in the read below.
  std::strcpy(voice, "XXXX");
  std::strcpy(lang, "YYY");
  in[1].arg.number = 1;

  MarkerT out[5];
  ASSERT_EQ(db.t->LD_readField(db.h, 1, LD_SE_MARKERS, 5, out, &n), 0u);
  ASSERT_EQ(n, 5);
  // Both the address and the text are checked: the stored string must be a separate copy made at
  // the time of the write.
  EXPECT_NE(out[0].arg.str, voice);
  EXPECT_STREQ(out[0].arg.str, "anna");
  EXPECT_EQ(out[1].arg.number, 150u);
  // A string marker written without a string reads back with an empty one, so readers need no null
  // check for it.
  ASSERT_NE(out[2].arg.str, nullptr);
  EXPECT_STREQ(out[2].arg.str, "");
  EXPECT_STREQ(out[3].arg.str, "deu");
  EXPECT_EQ(out[3].curPos, 4u);
  // For this type the pointer itself is kept and no copy is made, so whoever writes such a marker
  // has to keep the symbol alive.
  EXPECT_EQ(out[4].arg.str, phoneme);
}

// ---- Deletion ----

TEST(LingDbDelete, SubtreesGoAndSiblingsCloseUp) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  // The words get ids 2 to 5. Word 3 then receives two layers and three si-tokens, so deleting it
  // has to reach two levels down.
  Ids words = db.Append(LD_WORD_REC, 4);
  TAMR_U16 l1 = db.Child(LD_SI_LAYER_REC, words[1]);
  TAMR_U16 l2 = db.Next(l1);
  TAMR_U16 t1 = db.Child(LD_SI_TOKEN_REC, l1);
  TAMR_U16 t2 = db.Next(t1);
  TAMR_U16 t3 = db.Child(LD_SI_TOKEN_REC, l2);
  // Building the records set the flag, so it is cleared first. Otherwise the check after the
  // deletion would pass without the deletion setting it.
  ASSERT_EQ(db.t->LD_resetDBChangedStatus(db.h), 0u);

  ASSERT_EQ(db.t->LD_deleteRec(db.h, words[1]), 0u);
  TAMR_U32 changed = 0;
  EXPECT_EQ(db.t->LD_getDBChangedStatus(db.h, &changed), 0u);
  EXPECT_EQ(changed, 1u);
  // Asking for a field of a removed record must fail with the code for a missing record, for the
  // word as well as for everything below it.
  for (TAMR_U16 gone : {words[1], l1, l2, t1, t2, t3}) {
    TAMR_U16 n = 0;
    EXPECT_EQ(db.t->LD_enquireField(db.h, gone, 0, &n), 0x89203e11u) << gone;
  }
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), (Ids{words[0], words[2], words[3]}));
  TAMR_U16 prev = 0;
  // The forward chain was checked above; this checks the backward link across the gap.
  EXPECT_EQ(db.t->LD_prevInSent(db.h, words[2], &prev), 0u);
  EXPECT_EQ(prev, words[0]);

  // Head, last, and a layer only.
  TAMR_U16 l3 = db.Child(LD_SI_LAYER_REC, words[3]);
  TAMR_U16 l4 = db.Next(l3);
  // Deleting the first layer has to make the second one the head that the word points to.
  ASSERT_EQ(db.t->LD_deleteRec(db.h, l3), 0u);
  EXPECT_EQ(db.Children(LD_SI_LAYER_REC, words[3]), Ids{l4});
  // Removing the first and then the last word covers both ends of the list and leaves one word
  // with no neighbours.
  ASSERT_EQ(db.t->LD_deleteRec(db.h, words[0]), 0u);
  ASSERT_EQ(db.t->LD_deleteRec(db.h, words[3]), 0u);
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), Ids{words[2]});
  TAMR_U16 n = 0;
  // The remaining layer went with its word.
  EXPECT_EQ(db.t->LD_enquireField(db.h, l4, 0, &n), 0x89203e11u);
  // A second deletion of the same id is refused, as the id no longer leads to a record.
  EXPECT_EQ(db.t->LD_deleteRec(db.h, words[3]), 0x89203e11u);
  // Ids are not handed out again before a clear.
  EXPECT_EQ(db.Child(LD_TOKEN_REC, 1), l4 + 1);
}

TEST(LingDbDelete, TheSentenceStays) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  Ids words = db.Append(LD_WORD_REC, 2);
  // The sentence is the root of all other records, so its deletion is refused and its words must
  // remain.
  EXPECT_EQ(db.t->LD_deleteRec(db.h, 1), 0x89203e09u);
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), words);
}

TEST(LingDbDelete, ListBMovesToListAWhenListAEmpties) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U16 token = db.Child(LD_TOKEN_REC, 1);  // tokens take list A
  Ids words = db.Append(LD_WORD_REC, 2);       // words list B
  // The test looks behind the handle at the object itself, because which of the two lists holds a
  // type cannot be seen through the interface.
  const LD_Object *obj = static_cast<const LD_Object *>(db.h.pHandleData);
  const LD_Rec *sentence = LD_recFromId(obj, 1);
  ASSERT_EQ(sentence->listA->type, LD_TOKEN_REC);
  ASSERT_EQ(sentence->listB->type, LD_WORD_REC);

  ASSERT_EQ(db.t->LD_deleteRec(db.h, token), 0u);
  // Removing the last token empties list A, and the words move up from list B as a whole. Both
  // heads are checked, as a head left in list B would make the words appear twice.
  ASSERT_NE(sentence->listA, nullptr);
  EXPECT_EQ(sentence->listA->id, words[0]);
  EXPECT_EQ(sentence->listB, nullptr);
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), words);
  TAMR_U16 id = 0;
  // The lookup must go by the type of the records in a list and not by the list's place, or the
  // words now in list A would be taken for tokens.
  EXPECT_EQ(db.t->LD_enquireChild(db.h, LD_TOKEN_REC, 1, &id), 0u);
  EXPECT_EQ(id, 0);

  // A new token now takes list B.
  TAMR_U16 token2 = db.Child(LD_TOKEN_REC, 1);
  // The lists have no fixed type: whichever kind comes second takes list B, so tokens and words
  // have now changed places.
  ASSERT_NE(sentence->listB, nullptr);
  EXPECT_EQ(sentence->listB->id, token2);
  EXPECT_EQ(db.Children(LD_TOKEN_REC, 1), Ids{token2});
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), words);
}

// ---- Traversals ----

struct Journal {
  // One entry per callback: a letter for the callback and the id it was given. The ids failAt and
  // stopAt are off while they are 0.
  std::vector<std::string> steps;
  TAMR_U16 failAt = 0;
  TAMR_ERROR failWith = 0;
  TAMR_U16 stopAt = 0;
  TAMR_ERROR endResult = 0;
};

TAMR_ERROR Record(const char *what, TAMR_U16 *id, void *user) {
  auto *j = static_cast<Journal *>(user);
  // The step is noted before any decision, so the call that fails or stops also appears in the
  // journal.
  j->steps.push_back(std::string(what) + std::to_string(*id));
  if (j->failAt != 0 && *id == j->failAt) return j->failWith;
  // This code ends a walk early without counting as an error for the caller.
  if (j->stopAt != 0 && *id == j->stopAt) return 0x89203e1c;
  return 0;
}
TAMR_ERROR Start(KX_HSAFE, TAMR_U16 *id, void *u) { return Record("s", id, u); }
TAMR_ERROR Each(KX_HSAFE, TAMR_U16 *id, void *u) { return Record("e", id, u); }
TAMR_ERROR After(KX_HSAFE, TAMR_U16 *id, void *u) { return Record("a", id, u); }
TAMR_ERROR End(KX_HSAFE, TAMR_U16 *id, void *u) {
  // The result of Record is ignored on purpose of the journal alone: what this callback returns is
  // endResult, so a test can see that the walk passes it on.
  Record("z", id, u);
  return static_cast<Journal *>(u)->endResult;
}

TEST(LingDbTraverse, AllWordsWithEveryCallback) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  Journal j;
  // Without words the walk fails before any callback runs, including the start callback.
  EXPECT_EQ(db.t->LD_traverseWordRecs(db.h, 1, Start, Each, After, End, &j), 0x89203e08u);
  EXPECT_TRUE(j.steps.empty());

  Ids w = db.Append(LD_WORD_REC, 3);  // 2, 3, 4
  j.endResult = 0x1234;
  EXPECT_EQ(db.t->LD_traverseWordRecs(db.h, 1, Start, Each, After, End, &j), 0x1234u);
  // Start runs once with the first word. After each word the after callback gets the id of the
  // next one, or 0 past the last, and the end callback then also gets 0.
  EXPECT_EQ(j.steps, (std::vector<std::string>{"s2", "e2", "a3", "e3", "a4", "e4", "a0", "z0"}));

  j = Journal{};
  // The other three callbacks may be null and are then skipped, and the walk returns 0.
  EXPECT_EQ(db.t->LD_traverseWordRecs(db.h, 1, nullptr, Each, nullptr, nullptr, &j), 0u);
  EXPECT_EQ(j.steps, (std::vector<std::string>{"e2", "e3", "e4"}));

  j = Journal{};
  j.failAt = 3;
  j.failWith = 0x80000001;
  EXPECT_EQ(db.t->LD_traverseWordRecs(db.h, 1, Start, Each, After, End, &j), 0x80000001u);
  // The after callback receives the next id, so the failure at 3 comes before word 3 itself is
  // visited. The end callback is not called after a failure.
  EXPECT_EQ(j.steps, (std::vector<std::string>{"s2", "e2", "a3"}));
}

TEST(LingDbTraverse, FromAWordStopsEarlyOrOnFailure) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  Ids w = db.Append(LD_WORD_REC, 4);  // 2 .. 5
  Journal j;
  // The walk includes the word the cursor starts on, and the cursor is 0 once the list has run
  // out.
  TAMR_U16 cursor = 3;
  EXPECT_EQ(db.t->LD_traverseWordRecsFromTokenRec(db.h, &cursor, Each, &j), 0u);
  EXPECT_EQ(j.steps, (std::vector<std::string>{"e3", "e4", "e5"}));
  EXPECT_EQ(cursor, 0);

  // A stop code moves the cursor past the stopping word and ends the walk.
  j = Journal{};
  j.stopAt = 3;
  cursor = 2;
  EXPECT_EQ(db.t->LD_traverseWordRecsFromTokenRec(db.h, &cursor, Each, &j), 0u);
  EXPECT_EQ(j.steps, (std::vector<std::string>{"e2", "e3"}));
  // Word 3 stopped the walk, so the cursor stands on 4, and a second call would carry on without
  // visiting 3 again.
  EXPECT_EQ(cursor, 4);

  j = Journal{};
  j.failAt = 4;
  j.failWith = 0x89203e0e;
  cursor = 2;
  EXPECT_EQ(db.t->LD_traverseWordRecsFromTokenRec(db.h, &cursor, Each, &j), 0x89203e0eu);
  // After a real failure the cursor stays on the word that failed, so the caller can tell which
  // one it was.
  EXPECT_EQ(cursor, 4);

  // A step may move the cursor: here it deletes its word and steps back.
  struct Deleter {
    LingDb *db;
    static TAMR_ERROR Step(KX_HSAFE h, TAMR_U16 *id, void *u) {
      auto *d = static_cast<Deleter *>(u);
      // Words other than 3 pass through unchanged.
      if (*id != 3) return 0;
      TAMR_U16 prev = 0;
      // The predecessor has to be asked for before the deletion, because the id is refused
      // afterwards.
      EXPECT_EQ(d->db->t->LD_prevInSent(h, *id, &prev), 0u);
      EXPECT_EQ(d->db->t->LD_deleteRec(h, *id), 0u);
      *id = prev;
      return 0;
    }
  } deleter{&db};
  cursor = 2;
  // The walk takes the next word from where the callback left the cursor. After word 3 is deleted
  // the cursor is back on 2, whose successor is now 4, so the walk goes on without touching the
  // removed record.
  EXPECT_EQ(db.t->LD_traverseWordRecsFromTokenRec(db.h, &cursor, Deleter::Step, &deleter), 0u);
  EXPECT_EQ(db.Children(LD_WORD_REC, 1), (Ids{2, 4, 5}));
  EXPECT_EQ(db.t->LD_traverseWordRecsFromTokenRec(db.h, &cursor, nullptr, &j), 0x89202006u);
}

// ---- Prompts ----

TEST(LingDbPrompt, PositionInsideAUserPromptWord) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  TAMR_U32 flag = 7;
  // A sentence without words is not an error: the flag is simply 0.
  EXPECT_EQ(db.t->LD_checkIfIsInPrompt(db.h, 3, &flag), 0u);
  EXPECT_EQ(flag, 0u);

  struct Word {
    TAMR_U32 type;
    TAMR_U16 from, to;
    const char *tag;  // null: not written
  };
  // A position counts as inside a prompt when a word of the user type with exactly the tag
  // "prompt" covers it. The other rows each miss one of these conditions.
  const Word words[] = {
      {WORD_DCT, 0, 5, "prompt"},        // not a user text-normalisation word
      {WORD_USER_TN, 6, 12, "prompt"},   // the prompt
      {WORD_USER_TN, 13, 20, "promptx"}, // another tag
      {WORD_USER_TN, 21, 25, "pro"},     // a prefix of the tag is no match
      {WORD_USER_TN, 26, 30, nullptr},
      {WORD_USER_TN, 40, 50, "prompt"},
  };
  TAMR_U16 last = 0;
  for (const Word &w : words) {
    // The first word becomes a child of the sentence and each later one follows the previous,
    // which keeps the words in order of position.
    last = last == 0 ? db.Child(LD_WORD_REC, 1) : db.Next(last);
    db.Num<TAMR_U32>(last, LD_W_TYPE, w.type);
    db.Num<TAMR_U16>(last, LD_W_FROMPOS, w.from);
    db.Num<TAMR_U16>(last, LD_W_TOPOS, w.to);
    // Leaving the tag unwritten covers a user word whose tag field cannot be read, which must not
    // make the call fail.
    if (w.tag != nullptr) db.Str(last, LD_W_TNTAG, w.tag);
  }
  // A prompt tag stored without its terminator still counts.
  TAMR_U16 extra = db.Next(last);
  db.Num<TAMR_U32>(extra, LD_W_TYPE, WORD_USER_TN);
  db.Num<TAMR_U16>(extra, LD_W_FROMPOS, 60);
  db.Num<TAMR_U16>(extra, LD_W_TOPOS, 62);
  TAMR_U16 n = 0;
  // The count 6 leaves out the terminator, so the comparison must be bounded by the stored count.
  ASSERT_EQ(db.t->LD_writeField(db.h, extra, LD_W_TNTAG, 6, "prompt", &n), 0u);

  // The start belongs to the word and the end does not: for the word from 6 to 12, positions 6 and
  // 11 give 1 while 12 gives 0. Position 39 falls in a gap just before a prompt.
  const std::pair<TAMR_U16, TAMR_U32> cases[] = {
      {3, 0}, {6, 1}, {11, 1}, {12, 0}, {15, 0}, {22, 0}, {27, 0}, {39, 0}, {40, 1}, {49, 1}, {50, 0}, {61, 1},
  };
  for (const auto &c : cases) {
    // The start value 7 shows that the call writes the flag for a negative answer too.
    flag = 7;
    EXPECT_EQ(db.t->LD_checkIfIsInPrompt(db.h, c.first, &flag), 0u);
    EXPECT_EQ(flag, c.second) << "position " << c.first;
  }
}

// ---- Changed flag, queries, handles ----

TEST(LingDbStatus, ChangedFlagFollowsEveryChange) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  // Starting from 9 makes a call that succeeds without writing the flag visible.
  auto changed = [&] {
    TAMR_U32 f = 9;
    EXPECT_EQ(db.t->LD_getDBChangedStatus(db.h, &f), 0u);
    return f;
  };
  EXPECT_EQ(changed(), 0u);  // the open's reset clears it
  TAMR_U16 w = db.Child(LD_WORD_REC, 1);
  EXPECT_EQ(changed(), 1u);
  ASSERT_EQ(db.t->LD_resetDBChangedStatus(db.h), 0u);
  EXPECT_EQ(changed(), 0u);
  char buf[8];
  TAMR_U16 n = 0;
  db.Str(w, LD_W_POS, "NN");
  EXPECT_EQ(changed(), 1u);
  ASSERT_EQ(db.t->LD_resetDBChangedStatus(db.h), 0u);
  // Reading a field must leave the flag as it was.
  EXPECT_EQ(db.t->LD_readField(db.h, w, LD_W_POS, 8, buf, &n), 0u);
  EXPECT_EQ(changed(), 0u);
  db.Next(w);
  EXPECT_EQ(changed(), 1u);
  // A clear removes the records but also leaves the flag at 0, so it is not reported as a change.
  ASSERT_EQ(db.t->LD_clear(db.h), 0u);
  EXPECT_EQ(changed(), 0u);

  // A bad handle is reported and the caller's flag left alone.
  TAMR_U32 flag = 0xAB;
  // The pointer is right but the number beside it is not, so the check must cover both parts of
  // the handle.
  EXPECT_EQ(db.t->LD_getDBChangedStatus(KX_HSAFE{db.h.pHandleData, 1}, &flag), 0x89202008u);
  EXPECT_EQ(flag, 0xABu);
  EXPECT_EQ(db.t->LD_resetDBChangedStatus(KX_HSAFE{}), 0x89202008u);
}

TEST(LingDbStatus, NameQueriesAndUnsupportedOperations) {
  const iLingDB *t = lingdbtest::Table();
  const KX_HSAFE none{};  // these do not look at the handle
  const char *name = nullptr;
  // Type 0 is a valid index that carries an error text as its name, so the call still succeeds.
  EXPECT_EQ(t->LD_getRecordType(none, 0, &name), 0u);
  EXPECT_STREQ(name, "ERROR!");
  EXPECT_EQ(t->LD_getRecordType(none, 5, &name), 0u);
  EXPECT_STREQ(name, "LD_SI_TOKEN_REC");
  EXPECT_EQ(t->LD_getTokenType(none, 7, &name), 0u);
  EXPECT_STREQ(name, "TOKEN_CASEGENDER");
  EXPECT_EQ(t->LD_getWordType(none, 0, &name), 0u);
  EXPECT_STREQ(name, "WORD_ALPHA");
  EXPECT_EQ(t->LD_getWordType(none, 16, &name), 0u);
  EXPECT_STREQ(name, "WORD_VAR");
  EXPECT_EQ(t->LD_getWordType(none, 12, &name), 0u);
  EXPECT_STREQ(name, "WORD_REC_PROMPT");
  // One past the last entry is refused in each of the three tables, and the output name is set to
  // null.
  EXPECT_EQ(t->LD_getRecordType(none, 6, &name), 0x89202007u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(t->LD_getTokenType(none, 8, &name), 0x89202007u);
  EXPECT_EQ(t->LD_getWordType(none, 17, &name), 0x89202007u);
  // These two return the same code as an interface version that is not supported, while the last
  // call returns 0 without doing so.
  EXPECT_EQ(t->LD_loadXML(none), 0x89202001u);
  EXPECT_EQ(t->LD_getWordClass(none), 0x89202001u);
  EXPECT_EQ(t->LD_getPronMethod(none), 0u);
}

TEST(LingDbStatus, LexicalWordTypes) {
  std::vector<TAMR_U32> lexical;
  // The range runs past 16, the last named word type, so that unknown numbers are also shown not
  // to count as lexical.
  for (TAMR_U32 type = 0; type <= 20; ++type) {
    if (LD_isWordTypeRecord(type)) lexical.push_back(type);
  }
  EXPECT_EQ(lexical, (std::vector<TAMR_U32>{WORD_DCT, WORD_CROSSTOKEN, WORD_USER, WORD_PROMPT, WORD_REC_PROMPT,
                                            WORD_BEG_PROMPT, WORD_BEG_REC_PROMPT}));
}

TEST(LingDbStatus, EveryOperationChecksTheHandle) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  const iLingDB *t = db.t;
  // The pointer is valid and just the number is wrong, so an operation that skipped the check
  // would run on the real database instead of failing.
  const KX_HSAFE bad{db.h.pHandleData, 0xB2C3};
  TAMR_U16 id = 0;
  TAMR_U32 u = 0;
  void *p = nullptr;
  char buf[4];
  // The elements of a braced list are evaluated from left to right, so the close comes last. It
  // has to be refused as well, since the fixture later closes the same database with the right
  // handle.
  const TAMR_ERROR codes[] = {
      t->LD_objReopen(bad),
      t->LD_reset(bad),
      t->LD_clear(bad),
      t->LD_createChild(bad, 2, 1, &id),
      t->LD_createNext(bad, 1, &id),
      t->LD_createPrev(bad, 1, &id),
      t->LD_findParent(bad, 1, &id),
      t->LD_findChild(bad, 1, 0, &id),
      t->LD_findNextCommonParent(bad, 1, &id),
      t->LD_nextInSent(bad, 1, &id),
      t->LD_findPrevCommonParent(bad, 1, &id),
      t->LD_prevInSent(bad, 1, &id),
      t->LD_findDirect(bad, 1, 0, &id),
      t->LD_enquireChild(bad, 1, 0, &id),
      t->LD_writeField(bad, 1, 0, 1, "", &id),
      t->LD_readField(bad, 1, 0, 4, buf, &id),
      t->LD_readDirectField(bad, 1, 0, &p, &id),
      t->LD_enquireField(bad, 1, 0, &id),
      t->LD_deleteRec(bad, 1),
      t->LD_dumpDB(bad, 0, nullptr, 0),
      t->LD_dumpDBNew(bad, 0, nullptr, 0),
      t->LD_getDBChangedStatus(bad, &u),
      t->LD_resetDBChangedStatus(bad),
      t->LD_checkBEConsistency(bad, 0, 0, nullptr, nullptr),
      t->LD_traverseWordRecsFromTokenRec(bad, &id, Each, nullptr),
      t->LD_traverseWordRecs(bad, 1, nullptr, Each, nullptr, nullptr, nullptr),
      t->LD_serialize(bad, [](void *, const char *) {}, nullptr),
      t->LD_checkIfIsInPrompt(bad, 0, &u),
      t->LD_setPhonInDepes(bad, 1),
      t->LD_objClose(bad),
  };
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) EXPECT_EQ(codes[i], 0x89202008u) << "call " << i;
}

// ---- Pool ----

TEST(LingDbPool, BlocksGrowAsNeededAndAreKeptByReset) {
  TestHeap heap;
  RsrcRecord rsrc{};
  // The pool needs nothing from the resource record here except its heap.
  rsrc.pHeap = heap.Engine();
  LD_Heap pool;
  tts_kx_LD_HeapInit(&pool, &rsrc, "test", 100, 64);
  EXPECT_EQ(heap.AllocCalls(), 0);  // nothing until the first request

  // The initial size of 100 is rounded up to a multiple of 8 in the same way as the request.
  void *a = tts_kx_LD_HeapAlloc(&pool, 3);  // rounded to 8, first block of 104
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.used, 8u);
  EXPECT_EQ(pool.totalSize, 104u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  void *big = tts_kx_LD_HeapAlloc(&pool, 200);  // larger than the growth: exactly its size
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(pool.totalSize, 104u + 200u);
  // 90 is rounded to 96, and 8 + 96 fills the 104 bytes of the first block exactly. The pool must
  // therefore look for room in earlier blocks and not just in the newest.
  void *small = tts_kx_LD_HeapAlloc(&pool, 90);  // still fits in the first block
  EXPECT_EQ(static_cast<char *>(small), static_cast<char *>(a) + 8);
  // Both blocks are full now, so the 24 bytes need a third one, which gets the growth size of 64.
  void *grow = tts_kx_LD_HeapAlloc(&pool, 20);  // a growth block
  ASSERT_NE(grow, nullptr);
  EXPECT_EQ(pool.totalSize, 104u + 200u + 64u);
  EXPECT_EQ(pool.used, 8u + 200u + 96u + 24u);
  EXPECT_EQ(heap.AllocCalls(), 3);

  // The memory is made dirty before the reset so that the check further down can tell whether it
  // is zeroed when handed out again.
  std::memset(a, 0x5A, 8);
  tts_kx_LD_HeapResetPool(&pool);
  EXPECT_EQ(pool.used, 0u);
  void *again = tts_kx_LD_HeapAlloc(&pool, 8);
  // The same address and an unchanged number of heap calls show that the reset kept the blocks and
  // started again from the first.
  EXPECT_EQ(again, a);
  EXPECT_EQ(static_cast<unsigned char *>(again)[0], 0);
  EXPECT_EQ(heap.AllocCalls(), 3);

  // 1000 bytes fit in none of the kept blocks, so the pool must ask the heap, and that request
  // fails. The pool passes on null and can still be freed.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_LD_HeapAlloc(&pool, 1000), nullptr);
  tts_kx_LD_HeapFreePool(&pool);
  EXPECT_EQ(pool.head, nullptr);
  EXPECT_EQ(pool.totalSize, 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(LingDbPool, ASecondSentenceTakesNoHeapMemory) {
  TestHeap heap;
  LingDb db(heap);
  ASSERT_EQ(db.Open(), 0u);
  // Both rounds make the same requests in the same order, which is what lets the second fit into
  // the blocks left by the first.
  auto sentence = [&] {
    db.Str(1, LD_SE_TEXT, "one two three four");
    Ids words = db.Append(LD_WORD_REC, 30);
    for (TAMR_U16 w : words) {
      db.Str(w, LD_W_PHON, "'wVn");
      db.Str(w, LD_W_NLU, "POS:NN");
      db.Child(LD_SI_LAYER_REC, w);
    }
  };
  sentence();
  ASSERT_EQ(db.t->LD_clear(db.h), 0u);
  ASSERT_EQ(db.t->LD_reset(db.h), 0u);
  // The count is taken after the first round, which is allowed to grow the pool and the record
  // table.
  const long calls = heap.AllocCalls();
  sentence();
  ASSERT_EQ(db.t->LD_clear(db.h), 0u);
  ASSERT_EQ(db.t->LD_reset(db.h), 0u);
  EXPECT_EQ(heap.AllocCalls(), calls);
}

// ---- Failed allocations ----

TEST(LingDbFaults, OpenReturnsErrorsAndLeaksNothing) {
  // The database is a local of the body, so it is closed at the end of each run, whether or not
  // the open succeeded.
  const long runs = kxtest::FaultSweep([](TestHeap &heap) {
    LingDb db(heap);
    return db.Open();
  });
  // Resource, parameter store, log, then object, record table and pool block.
  EXPECT_GT(runs, 4);
}

TEST(LingDbFaults, RecordCreationReturnsErrorsAndLeaksNothing) {
  const long runs = kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    LingDb db(heap);
    // The small sizes force growth: the sentence and twelve words with a layer and an si-token
    // each make 37 records, far more than the first table of 4. Failures therefore also hit the
    // growing of table and pool.
    TAMR_ERROR e = db.Open({{"lingdbrecordinitialsize", "4"},
                            {"lingdbrecordgrowbysize", "4"},
                            {"lingdbrecpoolinitialsize", "512"},
                            {"lingdbrecpoolgrowsize", "256"}});
    if (e != 0) return e;
    char voice[] = "anna";
    // One marker with a string and one without take both paths of the marker write, with and
    // without a string copy.
    MarkerT m[2] = {};
    m[0].type = MARKER_SET_VOICE;
    m[0].arg.str = voice;
    m[1].type = MARKER_SET_RATE_100;
    TAMR_U16 n = 0;
    e = db.t->LD_writeField(db.h, 1, LD_SE_MARKERS, 2, m, &n);
    TAMR_U16 last = 0;
    // Each step runs only while e is 0, so the first failure ends the loop and is the error
    // returned.
    for (int i = 0; i < 12 && e == 0; ++i) {
      TAMR_U16 id = 0;
      e = last == 0 ? db.t->LD_createChild(db.h, LD_WORD_REC, 1, &id) : db.t->LD_createNext(db.h, last, &id);
      if (e == 0) e = db.t->LD_writeField(db.h, id, LD_W_PHON, 6, "hallo", &n);
      TAMR_U16 layer = 0;
      if (e == 0) e = db.t->LD_createChild(db.h, LD_SI_LAYER_REC, id, &layer);
      // The layer id goes in by value as the parent, so the same variable can receive the new id.
      if (e == 0) e = db.t->LD_createChild(db.h, LD_SI_TOKEN_REC, layer, &layer);
      last = id;
    }
    return e;
  });
  // A low count would mean that the table and pool did not grow and the sweep had missed those
  // failures.
  EXPECT_GT(runs, 20);
}

}  // namespace
