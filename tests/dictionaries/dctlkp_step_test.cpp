// Step-wise entry access of the dictionary service: a slot with a selected
// sub-dictionary, key bytes fed in steps, entry texts and further entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_fixture.h"

namespace {

using dlktest::Service;

// Walks keys through an opened service a few bytes at a time and reads the entries reached. A slot
// stands for the selected sub-dictionary, a status for the position inside a key, and an entry for
// the number found there. DoLookupStep advances the status and fills the entry, GetEntryContents
// turns the number into text, and GetNextEntry moves the entry on to the next one of the same key.
// The tests also cover bytes that lead nowhere, slot selection, refused arguments and failing
// allocations.
struct Steps : ::testing::Test {
  // The service is built on files that are still empty; they only have to be filled before Open.
  // `s` is declared last, so it is destroyed before the heap and files it uses.
  Steps() : s(heap, files) {
    dlktest::AddStandardFiles(files);
    EXPECT_EQ(s.Open(), 0u);
  }
  // The selector is a local copy, so the value fe_GetDct writes back is lost. Tests that check it
  // call fe_GetDct directly.
  DctLkpSlot *Slot(const char *name, TAMR_U16 selector = 0) { return s.t->fe_GetDct(s.h, name, &selector); }
  // Feeds `bytes` in one step; returns the entry number.
  TAMR_S32 Step(DctLkpSlot *slot, DctLkpStatus *st, DctLkpEntry *entry, const std::string &bytes) {
    // The call returns 0 for a miss as well; a miss shows only as entry number -1.
    EXPECT_EQ(s.t->DoLookupStep(s.h, slot, st, entry, bytes.data(), (TAMR_U16)bytes.size()), 0u) << bytes;
    return entry->s32Number;
  }
  std::string Contents(DctLkpSlot *slot, TAMR_S32 number, uint8_t *found = nullptr) {
    // The buffer depends on the sub-dictionary selected in the slot at this moment, with one byte
    // to spare.
    std::vector<char> buffer(tts_kx_GetMaxOutLen(&slot->rom) + 1);
    char *p = buffer.data();
    TAMR_U16 len = 0;
    uint8_t sep = 0, f = 9;
    EXPECT_EQ(s.t->GetEntryContents(s.h, slot, &number, &p, &len, &sep, &f), 0u);
    if (found) *found = f;
    if (f) {
      EXPECT_EQ(sep, '|');
    }
    // Read through `p`, which the call may change, and cut by `len`. Without an entry the result
    // is the empty string.
    return std::string(p, f ? len : 0);
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Service s;
};

TEST_F(Steps, StepsInPiecesReachTheSameEntryAsOneStep) {
  DctLkpSlot *slot = Slot("g2p");
  ASSERT_NE(slot, nullptr);
  DctLkpStatus st;
  DctLkpEntry entry;
  ASSERT_EQ(s.t->InitStatus(&st), 0u);
  ASSERT_EQ(s.t->InitEntry(&entry), 0u);
  EXPECT_EQ(s.t->IsValidStatus(&st), 0);
  EXPECT_EQ(s.t->IsValidEntry(&entry), 0);
  // "re" is only the beginning of a key: the status is valid and can go on, while the entry is
  // not.
  EXPECT_EQ(Step(slot, &st, &entry, "re"), -1);
  EXPECT_EQ(s.t->IsValidStatus(&st), 1);
  EXPECT_EQ(s.t->IsValidEntry(&entry), 0);
  EXPECT_EQ(Step(slot, &st, &entry, "a"), -1);
  const TAMR_S32 pieces = Step(slot, &st, &entry, "d");
  EXPECT_GE(pieces, 0);
  EXPECT_EQ(s.t->IsValidEntry(&entry), 1);
  // A step of no bytes tells whether the key read so far is complete.
  DctLkpStatus again = st;
  DctLkpEntry probe;
  // The step runs on a copy, so `st` keeps its own position.
  EXPECT_EQ(Step(slot, &again, &probe, ""), pieces);

  // A zeroed status starts a walk just as one from InitStatus does.
  DctLkpStatus fresh{};
  DctLkpEntry whole;
  EXPECT_EQ(Step(slot, &fresh, &whole, "read"), pieces);
  EXPECT_EQ(Contents(slot, whole.s32Number), "r i: d|V");
  // Further entries of the key, then none.
  const char *further[] = {"r E d|V", "r E d|A"};
  for (const char *text : further) {
    // GetNextEntry changes `whole` in place and leaves `fresh` alone, which is why the walk can
    // later go on from "read".
    ASSERT_EQ(s.t->GetNextEntry(slot, &whole), 0u);
    ASSERT_EQ(s.t->IsValidEntry(&whole), 1) << text;
    EXPECT_EQ(Contents(slot, whole.s32Number), text);
  }
  ASSERT_EQ(s.t->GetNextEntry(slot, &whole), 0u);
  EXPECT_EQ(s.t->IsValidEntry(&whole), 0);
  // The status after "read" goes on to "reader".
  EXPECT_EQ(Contents(slot, Step(slot, &fresh, &whole, "er")), "r i: d @|N");
}

TEST_F(Steps, ByteWithoutContinuationEndsTheWalk) {
  DctLkpSlot *slot = Slot("g2p");
  ASSERT_NE(slot, nullptr);
  DctLkpStatus st{};
  DctLkpEntry entry;
  // 'r' begins several keys, but none goes on with 'x'.
  EXPECT_EQ(Step(slot, &st, &entry, "rx"), -1);
  EXPECT_EQ(s.t->IsValidStatus(&st), 0);
  EXPECT_EQ(s.t->IsValidEntry(&entry), 0);
  // The entry's status is invalid too: no further entry is found from it.
  ASSERT_EQ(s.t->GetNextEntry(slot, &entry), 0u);
  EXPECT_EQ(s.t->IsValidEntry(&entry), 0);
  uint8_t found = 7;
  EXPECT_EQ(Contents(slot, -1, &found), "");
  EXPECT_EQ(found, 0);
}

TEST_F(Steps, SelectorsChooseTheSlot) {
  TAMR_U16 sel = 1;
  DctLkpSlot *sys = s.t->fe_GetDct(s.h, "g2p", &sel);
  EXPECT_EQ(sel, 0);
  DctLkpStatus st{};
  DctLkpEntry entry;
  EXPECT_EQ(Contents(sys, Step(sys, &st, &entry, "read")), "SYS");
  sel = 2;
  DctLkpSlot *voice = s.t->fe_GetDct(s.h, "g2p", &sel);
  EXPECT_EQ(sel, 0);
  // Each walk in another sub-dictionary starts from a cleared status, since the old position
  // belongs to the earlier one.
  st = {};
  EXPECT_EQ(Contents(voice, Step(voice, &st, &entry, "read")), "VOICE");
  sel = 0xFFFF;
  DctLkpSlot *main = s.t->fe_GetDct(s.h, "g2p", &sel);
  EXPECT_EQ(sel, 0);
  EXPECT_NE(main, sys);
  EXPECT_NE(main, voice);
  // Selector 1 means the system dictionary for every name: the lid
  // dictionary's "lidcfg", already selected by a lookup, is not taken.
  EXPECT_EQ(s.Lookup("lidcfg", "langs", 1), std::vector<std::string>{"enu,deu"});
  sel = 1;
  DctLkpSlot *lid = s.t->fe_GetDct(s.h, "lidcfg", &sel);
  // The slot is reused: selecting "lidcfg" changes what the earlier pointer `sys` refers to. The
  // system dictionary has no such name, so the step below finds nothing.
  ASSERT_EQ(lid, sys);
  st = {};
  EXPECT_EQ(Step(lid, &st, &entry, "langs"), -1);
}

TEST_F(Steps, MissingSubDictionaryGivesASlotThatFindsNothing) {
  // First a real selection in the main slot, then a name it lacks.
  ASSERT_NE(Slot("g2p"), nullptr);
  DctLkpSlot *slot = Slot("nosuch");
  ASSERT_NE(slot, nullptr);
  DctLkpStatus st{};
  DctLkpEntry entry;
  // "read" is a key of the "g2p" selected just before, so a hit here would mean that the old
  // selection was still in place.
  EXPECT_EQ(Step(slot, &st, &entry, "read"), -1);
  EXPECT_EQ(s.t->IsValidStatus(&st), 0);
  uint8_t found = 7;
  char buffer[8];
  char *p = buffer;
  // The outputs start with values other than 0, so the zeros expected below must have been written
  // by the call. Entry number 0 is not negative, so the miss comes from the slot and not from the
  // number.
  TAMR_U16 len = 5;
  uint8_t sep = 1;
  TAMR_S32 number = 0;
  EXPECT_EQ(s.t->GetEntryContents(s.h, slot, &number, &p, &len, &sep, &found), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(len, 0);
}

TEST_F(Steps, HandlesAreCheckedAndNullArgumentsRefused) {
  // The right object with a wrong second value: the handle must be refused although its pointer is
  // good.
  KX_HSAFE wrong{s.h.pHandleData, 1};
  TAMR_U16 sel = 0;
  EXPECT_EQ(s.t->fe_GetDct(wrong, "g2p", &sel), nullptr);
  EXPECT_EQ(s.t->fe_GetDct(KX_HSAFE{}, "g2p", &sel), nullptr);
  DctLkpSlot *slot = Slot("g2p");
  DctLkpStatus st{};
  DctLkpEntry entry;
  EXPECT_EQ(s.t->DoLookupStep(wrong, slot, &st, &entry, "r", 1), 0x89802008u);
  char buffer[64];
  char *p = buffer;
  TAMR_U16 len = 0;
  uint8_t sep = 0, found = 0;
  TAMR_S32 number = 0;
  EXPECT_EQ(s.t->GetEntryContents(wrong, slot, &number, &p, &len, &sep, &found), 0x89802008u);
  EXPECT_EQ(s.t->DoLookupStep(s.h, slot, &st, nullptr, "r", 1), 0x89802007u);
  EXPECT_EQ(s.t->InitStatus(nullptr), 0x89802007u);
  EXPECT_EQ(s.t->InitEntry(nullptr), 0x89802007u);
  // The two validity queries answer 0 for null, whereas the other calls return an error code.
  EXPECT_EQ(s.t->IsValidStatus(nullptr), 0);
  EXPECT_EQ(s.t->IsValidEntry(nullptr), 0);
  EXPECT_EQ(s.t->GetNextEntry(slot, nullptr), 0x89802007u);
}

TEST(StepFaults, GetDctAndStepsSurviveEveryFailedAllocation) {
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files);
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::TestDataStreams copy;
        copy.CopyFilesFrom(files);
        Service s(heap, copy);
        TAMR_ERROR e = s.Open();
        if (e != 0) return e;
        for (TAMR_U16 sel : {0, 1, 2}) {
          TAMR_U16 n = sel;
          DctLkpSlot *slot = s.t->fe_GetDct(s.h, "g2p", &n);
          // fe_GetDct has no return code, so a null slot is the only sign of a failure and is
          // turned into an error for the sweep.
          if (slot == nullptr) return KX_DCTLKP_ERR_NO_MEMORY;
          DctLkpStatus st{};
          DctLkpEntry entry;
          e = s.t->DoLookupStep(s.h, slot, &st, &entry, "read", 4);
          if (e == 0) e = s.t->GetNextEntry(slot, &entry);
          if (e != 0) return e;
        }
        return 0;
      },
      100000, true);
}

}  // namespace
