// Loading "USEL" voice files into the voice record: the minimal and the
// rich voice, the option defaults, features, slots, unit records, string
// limits, skipped chunks and the load-failure message.
#include <cstring>
#include <string>
#include <vector>

#include "tools/riffwriter.h"
#include "usel_fixture.h"

using kxtools::UselChunk;
using kxtools::UselU16;
using kxtools::UselU32;
using kxtools::UselVoiceSpec;
using useltest::Chunk;
using useltest::Tree;

namespace {

// These tests build voice specs in memory, bend one detail at a time, write them out as file bytes
// and load them through the fixture's Open, then compare the voice record, the returned error or
// the log with values worked out by hand. The voice pointer is set only after a load that returned
// 0, and the next Open closes the voice before it, so fields are read between two calls of Open.
// The log keeps growing over the loads of one test, which is why some tests clear it before
// looking for a message. Tests that expect "uselect/anna/full" in a message depend on that voice
// being the first one they open.
class UselLoad : public useltest::VoiceTest {};

TEST_F(UselLoad, MinimalVoiceFillsTheRecord) {
  ASSERT_EQ(Open(kxtools::UselMinimalVoice()), 0u);
  const UselVoice &v = *voice;
  EXPECT_STREQ(v.szBrokerString, "uselect/anna/full");
  EXPECT_STREQ(v.szVoiceName, "anna");
  EXPECT_STREQ(v.szReductionName, "full");
  EXPECT_STREQ(v.Alphabet, "#aist");
  EXPECT_STREQ(v.VoicingType, "-vv--");
  EXPECT_STREQ(v.ConsonantVowel, "-VV--");
  EXPECT_STREQ(v.PlosiveType, "----p");
  EXPECT_STREQ(v.SafeType, "S--S-");
  EXPECT_STREQ(v.SonorantType, "-SS--");
  // The map gives a phone's position in Alphabet, so in "#aist" the "#" is 0 and "t" is 4.
  // Position 0 is a real phone, hence the separate USEL_NO_PHONE for characters outside the
  // alphabet.
  EXPECT_EQ(v.au8PhoneMap['#'], 0);
  EXPECT_EQ(v.au8PhoneMap['t'], 4);
  EXPECT_EQ(v.au8PhoneMap['b'], USEL_NO_PHONE);
  EXPECT_EQ(v.minPhone, '#');
  EXPECT_EQ(v.maxPhone, 't');
  // The span counts character codes and not phones: "#" is 35 and "t" is 116, so 116 - 35 + 1 =
  // 82. Two halves for each code give the 164 blocks checked below, though only five phones exist.
  EXPECT_EQ(v.phoneSpan, 82u);
  EXPECT_EQ(v.phoneSpanPlus1, 83u);
  EXPECT_EQ(v.VBPARAM[13], 10);
  EXPECT_EQ(v.VBPARAM[26], 2);
  EXPECT_EQ(v.VBPARAM[35], 0);  // a full VBOP keeps it
  // Without limits in 38, 41 and 43 the rejection thresholds are off.
  EXPECT_EQ((TAMR_U32)v.VBPARAM[43], 0xFFFFFFFFu);
  EXPECT_EQ((TAMR_U32)v.VBPARAM[44], 0xFFFFFFFFu);
  ASSERT_EQ(v.u32PreselCount, 2u);
  EXPECT_EQ(v.PreselFeats[0].u16Type, 26);
  EXPECT_EQ(v.PreselFeats[1].u16Type, 27);
  EXPECT_EQ(v.PreselFeats[1].u8Column, 1);
  EXPECT_EQ(v.PreselFeats[1].u8Ordinal, 1);
  EXPECT_EQ(v.PreselFeats[0].eDist, USEL_DIST_COMMON_8);
  EXPECT_EQ(v.PreselFeats[0].u32Mask, 255u);
  EXPECT_EQ(v.PreselFeats[0].u8DefaultFuzzyTable, 0);  // 255 in the file: none
  EXPECT_EQ(v.PreselFeats[2].u16Type, 0);               // the end entry
  // The named pointers lead into PreselFeats itself and are null for a type the voice lacks. The
  // type map tells the same by ordinal, with -1 for absent because ordinal 0 is in use.
  EXPECT_EQ(v.pPresel26, &v.PreselFeats[0]);
  EXPECT_EQ(v.pPresel27, &v.PreselFeats[1]);
  EXPECT_EQ(v.pPresel5, nullptr);
  EXPECT_EQ(v.as8PreselTypeMap[27], 1);
  EXPECT_EQ(v.as8PreselTypeMap[1], -1);
  EXPECT_EQ(v.u32TransCount, 1u);
  EXPECT_EQ(v.as8TransIdMap[USEL_TRANS_ADJACENT], 0);
  EXPECT_EQ(v.TransFeats[0].s32DefaultWeight, 1000);
  EXPECT_EQ(v.as8TransIdMap[USEL_TRANS_CEPSTRUM], -1);
  const UselVoicePart &part = v.Part;
  EXPECT_EQ(part.pVoice, voice);
  // Ten phones in the recording, two halves each. Valid unit numbers are therefore 0 to 19, and
  // asking for record 20 further down gives null.
  EXPECT_EQ(part.u32UnitCount, 20u);
  EXPECT_EQ(part.u32BlockCount, 164u);
  EXPECT_EQ(part.u32UnitRecordSize, 8u);
  EXPECT_EQ(part.u32SymbRowSize, 2u);
  // The recording "#aist#aist": the first "#" left half is followed by the
  // first "#" right half, and its features are the phones around it.
  const std::vector<TAMR_U32> pauseLeft = useltest::BlockUnits(part, 0), pauseRight = useltest::BlockUnits(part, 1);
  ASSERT_EQ(pauseLeft.size(), 2u);
  ASSERT_EQ(pauseRight.size(), 2u);
  // The first four bytes of a unit record are the number of the unit that follows it in the
  // recording. Column 1 of the feature row belongs to type 27, the phone to the right, so the
  // first "#" shows "a" there.
  EXPECT_EQ(tts_kx_uselect_U32(tts_kx_uselect_UnitRecord(&part, pauseLeft[0]), 0), pauseRight[0]);
  EXPECT_EQ(tts_kx_uselect_UnitFeatures(&part, pauseLeft[0])[1], 'a');
  EXPECT_EQ(useltest::BlockUnits(part, ('a' - '#') * 2).size(), 2u);
  EXPECT_EQ(useltest::BlockUnits(part, 2).size(), 0u);  // "$" is no phone
  EXPECT_EQ(tts_kx_uselect_UnitRecord(&part, 20), nullptr);
  EXPECT_EQ(v.u32RuleCount, 0u);
  EXPECT_EQ(v.pfCartLookup, &tts_kx_uselect_CartLookup);
  EXPECT_EQ(v.u32UnitsPerPhoneme, 2u);
  EXPECT_EQ(v.CodeBook128, nullptr);
}

TEST_F(UselLoad, RichVoiceFillsEveryPart) {
  ASSERT_EQ(Open(kxtools::UselRichVoice()), 0u);
  const UselVoice &v = *voice;
  EXPECT_STREQ(v.szRawDataVersion, "2.1.0");
  EXPECT_STREQ(v.szReductionVersion, "1.4");
  EXPECT_EQ(v.u8P95Pitch, 130);
  EXPECT_EQ(v.u8P95LogDur, 140);
  EXPECT_STREQ(v.Diff, "12'");
  ASSERT_EQ(v.TagAlphabet.u32Count, 4u);
  EXPECT_STREQ(v.TagAlphabet.ppszEntries[2], "TS");
  EXPECT_EQ(v.TagAlphabet.ppszEntries[4], nullptr);
  EXPECT_STREQ(v.aBackoff[USEL_BACKOFF_1BSL].ppszEntries[1], "ia");
  EXPECT_STREQ(v.aBackoff[USEL_BACKOFF_2BSR].ppszEntries[0], "ie");
  // Each tag owns two numbers, penalty then limit. Tag 2 starts at 2 * 2 = 4, and index 7 = 3 * 2
  // + 1 is the limit of tag 3.
  EXPECT_EQ(tts_kx_uselect_S32(v.pTpmx, 4), 200);  // tag 2: penalty, limit
  EXPECT_EQ(tts_kx_uselect_S32(v.pTpmn, 7), 95);
  // Features: type -> ordinal, distance kinds by type and width.
  ASSERT_EQ(v.u32PreselCount, 11u);
  EXPECT_EQ(v.pPresel1->u8Ordinal, 0);
  // A shift of 2 with a mask of 15 picks bits 2 to 5 of the byte, which is why this feature gets
  // the four-bit distance.
  EXPECT_EQ(v.pPresel14->u8Shift, 2);
  EXPECT_EQ(v.pPresel14->u32Mask, 15u);
  // The record numbers fuzzy tables one higher than the file does, which leaves 0 free to mean
  // none. Table 0 of the file is 1 here, and the tables checked below start at index 1 for the
  // same reason.
  EXPECT_EQ(v.pPresel7->u8DefaultFuzzyTable, 1);  // table 0 in the file
  EXPECT_EQ(v.pPresel7->u16Value, 7);
  EXPECT_EQ(v.pPresel1->eDist, USEL_DIST_LPHONEME_DATACOST);
  EXPECT_EQ(v.pPresel5->eDist, USEL_DIST_PITCH_CART);
  EXPECT_EQ(v.PreselFeats[3].eDist, USEL_DIST_DUR_CART);
  EXPECT_EQ(v.pPresel7->eDist, USEL_DIST_COMMON_2);
  EXPECT_EQ(v.pPresel14->eDist, USEL_DIST_COMMON_4);
  EXPECT_EQ(v.pPresel11->eDist, USEL_DIST_COMMON_8);
  EXPECT_EQ(v.as8PreselTypeMap[36], 10);
  // Transition slots and their values.
  EXPECT_EQ(v.u32TransCount, 5u);
  EXPECT_EQ(v.as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR], 4);
  EXPECT_EQ(v.TransFeats[4].s16Value, 30);
  EXPECT_EQ(v.TransFeats[3].s32Id, USEL_TRANS_ENERGY_TRANS);
  // Fuzzy tables, numbered from 1.
  ASSERT_EQ(v.u32FuzzyCount, 2u);
  EXPECT_EQ(v.pFuzzyTables[1].u16Rows, 4);
  EXPECT_EQ(v.pFuzzyTables[1].pu16Values[5], 50);
  ASSERT_EQ(v.pFuzzyTables[1].u32MapSize, 4u);
  EXPECT_EQ(v.pFuzzyTables[1].pu8Map[3], 3);
  EXPECT_EQ(v.pFuzzyTables[2].u16Columns, 3);
  EXPECT_EQ(v.pFuzzyTables[2].pu8Map, nullptr);
  EXPECT_STREQ(v.RULF.ppszEntries[2], "nst");
  EXPECT_STREQ(v.RULT.ppszEntries[1], "1");
  EXPECT_EQ(v.PREW.u16Columns, 8);
  EXPECT_EQ(v.FSWR.pu8Data[6], 4);
  // Generic features.
  ASSERT_EQ(v.u16GenericCount, 2);
  EXPECT_STREQ(v.ppszGenericNames[0], "BNDSHAPE");
  EXPECT_STREQ(v.pppszGenericValues[0][1], "fall");
  EXPECT_EQ(v.pppszGenericValues[0][2], nullptr);
  EXPECT_EQ(v.ppu8GenericCodes[0][1], 2);
  EXPECT_EQ(v.pu16GenericValueCounts[1], 1);
  // Trees.
  ASSERT_EQ(v.PitchTrees.u32TreeCount, 1u);
  EXPECT_EQ(v.PitchTrees.pTrees[0].u32NodeCount, 5u);
  EXPECT_EQ(v.PitchTrees.u32IndexCount, 3u);
  EXPECT_EQ(v.DurationTrees.u32TreeCount, 7u);
  EXPECT_EQ(v.DurationTrees.u32TreeCapacity, 7u);
  // Other tables.
  EXPECT_EQ(v.u32PhisSize, 100u);
  EXPECT_EQ(v.au8Phis[99], 198);
  EXPECT_EQ(v.u32StviCount, 5u);
  EXPECT_EQ(v.u32StdiCount, 2u);
  EXPECT_EQ(v.u32StssCount, 2u);
  EXPECT_EQ(tts_kx_uselect_S16(v.pStvaStss, 6 + 2 + 3), 60);  // entry 1, fourth value
  ASSERT_NE(v.CodeBook128, nullptr);
  EXPECT_EQ(v.u32CodeBookTables, 3u);
  // The codebook tables lie one after another, 128 rows of 128 values each. Row 5, column 1 of
  // table 2 is at 2 * 16384 + 640 + 1 = 33409 and holds |5 - 1| + 2 = 6.
  EXPECT_EQ(tts_kx_uselect_U16(v.CodeBook128, 2 * 128 * 128 + 5 * 128 + 1), 6);  // table 2: |5 - 1| + 2
  // Context matrices: two phone indexes, the lists they hold.
  ASSERT_EQ(v.u32CtxCount, 2u);
  // Phones are first reduced to classes and the distance is looked up between the classes, so a
  // phone against itself gives 0. The return value must be read too: false says there is no
  // distance to be had, which is not the same as a distance of 0.
  const UselCtxMatrix &ll = v.pCtx[0].m[USEL_HALF_LEFT][USEL_CTX_L];
  TAMR_U16 d = 0;
  EXPECT_TRUE(tts_kx_uselect_ContextDistance(&ll, 3, 2, &d));  // classes 0 and 2
  EXPECT_EQ(d, 20);
  EXPECT_TRUE(tts_kx_uselect_ContextDistance(&ll, 4, 5, &d));  // classes 1 and 2
  EXPECT_EQ(d, 30);
  EXPECT_TRUE(tts_kx_uselect_ContextDistance(&ll, 7, 7, &d));
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(tts_kx_uselect_ContextDistance(&v.pCtx[0].m[USEL_HALF_LEFT][USEL_CTX_R], 1, 2, &d));
  EXPECT_NE(v.pCtx[1].m[USEL_HALF_LEFT][USEL_CTX_LL].pTabl, nullptr);
  // Units.
  const UselVoicePart &part = v.Part;
  EXPECT_EQ(part.u32UnitCount, 28u);
  EXPECT_EQ(part.u32UnitRecordSize, 19u);
  EXPECT_EQ(part.u32SylcRowSize, 7u);
  EXPECT_EQ(part.u32SymbRowSize, 9u);
  EXPECT_EQ(part.u32XtnuCount, 7u);
  // One bit stands for one unit, lowest bit first, so 0x11 = 1 + 16 marks units 0 and 4.
  EXPECT_EQ(part.pu8XtnuBitmap[0], 0x11);  // units 0 and 4
  ASSERT_NE(part.pPreu, nullptr);
  // PREU undoes the successor link: going from unit 0 to its successor and asking for the
  // predecessor must lead back to 0.
  EXPECT_EQ(tts_kx_uselect_S32(part.pPreu, tts_kx_uselect_U32(tts_kx_uselect_UnitRecord(&part, 0), 0)), 0);
  EXPECT_EQ(part.aTri[0].u32KeyCount, 2u);
  EXPECT_EQ(part.aTri[0].u32TablCount, 3u);
  EXPECT_EQ(part.aTri[1].u32KeyCount, 1u);
  EXPECT_EQ(v.u32DetachedCount, 8u);       // TPMX TPMN PCAR DCAR STDI STSS CDBK CCOS
  EXPECT_EQ(part.u32DetachedCount, 8u);    // CNT0 TAB0 XTNU SYMB SYLC UNIT PREU "TRI "
}

// Rules: the file's, then one per matrix row in the order PREW, TRWD, TRWP,
// FSWR, against tables written by hand.
struct RuleText {
  std::vector<std::string> conditions;  // "kind feature value: members"
  std::vector<std::string> actions;     // "type target value"
  // The member-wise comparison takes both lists in order, so a rule with the right conditions in
  // another sequence counts as different.
  bool operator==(const RuleText &) const = default;
};

// Turns a set of 256 bits into text that can be compared. Value v is bit v % 8 of byte v / 8, so
// "a", code 97, is bit 1 of byte 12. Codes 32 to 126 are written as the character and the others
// as a decimal number, each followed by a comma.
std::string Members(const uint8_t *set) {
  std::string s;
  for (int v = 0; v < 256; ++v)
    if (set[v / 8] & (1 << (v % 8))) s += (v >= 32 && v < 127 ? std::string(1, (char)v) : std::to_string(v)) + ",";
  return s;
}

TEST_F(UselLoad, DerivedRulesEqualTheHandBuiltTables) {
  ASSERT_EQ(Open(kxtools::UselRichVoice()), 0u);
  std::vector<RuleText> rules;
  // Rules, their conditions and their actions are linked lists ended by null. The walk keeps the
  // list order, so the comparison below also checks that the file's own rule comes before the
  // derived ones.
  for (const UselGcRule *r = voice->pRules; r != nullptr; r = r->pNext) {
    RuleText t;
    for (const UselGcrCondition *c = r->pConditions; c != nullptr; c = c->pNext)
      t.conditions.push_back(std::to_string(c->u8Kind) + " " + std::to_string(c->u8Feature) + " " +
                             std::to_string(c->u8Value) + ": " + Members(c->au8Set));
    for (const UselGcrAction *a = r->pActions; a != nullptr; a = a->pNext)
      t.actions.push_back(std::to_string(a->u8Type) + " " + std::to_string(a->u8Target) + " " +
                          std::to_string(a->s16Value));
    rules.push_back(t);
  }
  const std::vector<RuleText> expected = {
      // The file's rule: targets become the ordinal of type 5 and the slot of id 3.
      {{"0 9 0: 3,", "1 0 255: 1,"}, {"1 2 15", "2 2 20"}},
      // PREW: vowels here, tag "1" at the next position; value 3 gives 30.
      {{"0 2 0: a,e,i,", "0 29 1: 1,"}, {"1 2 30"}},
      // TRWD: "nst" here, "#" next; value 0 gives 10.
      {{"0 2 0: n,s,t,", "0 2 1: #,"}, {"2 1 10"}},
      // TRWP: vowels two positions on; value 1 gives 0.
      {{"0 2 2: a,e,i,"}, {"3 2 0"}},
      // FSWR: the table number as it stands.
      {{"0 2 0: a,e,i,"}, {"4 4 2"}},
  };
  // The whole list is compared at once, so a surplus rule fails as surely as a missing one. The
  // count of 5 is the file's one rule plus one from each of the four matrices.
  EXPECT_EQ(rules, expected);
  EXPECT_EQ(voice->u32RuleCount, 5u);
}

TEST_F(UselLoad, FeatureNeedTableEqualsTheHandBuiltOne) {
  ASSERT_EQ(Open(kxtools::UselRichVoice()), 0u);
  // Everything starts at 0, so each feature not set below is claimed to be unneeded. A loader that
  // marks one feature too many fails here just like one that forgets a feature.
  std::vector<uint8_t> expected(USEL_FEATURE_COUNT, 0);
  for (int f : {0, 1, 2, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 29}) expected[f] = 1;
  expected[3] = expected[5] = 2;
  expected[52] = expected[53] = expected[54] = expected[56] = 255;
  expected[55] = 1;              // VBPARAM[4]
  expected[46] = 9;              // VBPARAM[15]
  expected[24] = 8;              // transition id 4
  expected[25] = expected[26] = 1;  // type 5
  expected[27] = expected[28] = 1;  // type 6
  expected[31] = expected[32] = 1;  // type 14
  expected[75] = 1;              // types 14 and 40
  expected[71] = expected[77] = 1;  // type 36
  EXPECT_EQ(std::vector<uint8_t>(voice->au8FeatureNeed, voice->au8FeatureNeed + USEL_FEATURE_COUNT), expected);
  // The minimal voice needs only the fixed set.
  ASSERT_EQ(Open(kxtools::UselMinimalVoice()), 0u);
  // Feature 25 comes with preselection type 5, which the minimal voice does not have, while 22 is
  // in the fixed set and stays needed in both voices.
  EXPECT_EQ(voice->au8FeatureNeed[25], 0);
  EXPECT_EQ(voice->au8FeatureNeed[55], 0);
  EXPECT_EQ(voice->au8FeatureNeed[22], 1);
}

// A VBOP of `bytes` bytes holding 7, 8 and 9 at 35, 48 and 49.
std::string VbopOfSize(size_t bytes) {
  // The three options are set before the chunk is written and the chunk's data is cut or padded
  // afterwards. An option that falls beyond the cut is gone from the file, so the loader must
  // supply its default, while the others keep their values.
  UselVoiceSpec s = kxtools::UselMinimalVoice();
  s.vbop[35] = 7;
  s.vbop[48] = 8;
  s.vbop[49] = 9;
  Tree t(s);
  t.At("VBOP").data.resize(bytes, '\0');
  return t.Bytes();
}

TEST_F(UselLoad, ShortVoiceOptionsTakeTheirDefaults) {
  // Options take four bytes each. 140 bytes end with option 34, so 35 is missing and becomes
  // 400000; 144 bytes just include it. 196 bytes end with option 48, and 200 bytes hold all 50.
  // Option 26 lies before every cut and must come through unchanged.
  struct Row {
    size_t bytes;
    TAMR_S32 v35, v48, v49;
  } rows[] = {
      {140, 400000, 0, 0},
      {144, 7, 0, 0},
      {196, 7, 8, 0},
      {200, 7, 8, 9},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(Open(VbopOfSize(r.bytes)), 0u) << r.bytes;
    EXPECT_EQ(voice->VBPARAM[35], r.v35) << r.bytes;
    EXPECT_EQ(voice->VBPARAM[48], r.v48) << r.bytes;
    EXPECT_EQ(voice->VBPARAM[49], r.v49) << r.bytes;
    EXPECT_EQ(voice->VBPARAM[26], 2) << r.bytes;
  }
  // The log is cleared so that the message found next can only stem from this load. 204 bytes are
  // 51 options, one more than there is room for, and that is refused, not cut off.
  env.log.Clear();
  EXPECT_EQ(Open(VbopOfSize(204)), KX_USEL_ERR_DATA);
  EXPECT_NE(env.log.FindPublic(KX_USEL_MSG_FORMAT), nullptr);
  // The candidate count follows a set parameter.
  ASSERT_EQ(env.SetParam("uselectmaxcandspruning", "33"), 0u);
  ASSERT_EQ(Open(kxtools::UselMinimalVoice()), 0u);
  EXPECT_EQ(voice->VBPARAM[13], 33);
  // The load and the search read one number from the same text: negative
  // and unreadable values are 0 (the voice's own count), big ones 255.
  ASSERT_EQ(env.SetParam("uselectmaxcandspruning", "0"), 0u);
  ASSERT_EQ(Open(kxtools::UselMinimalVoice()), 0u);
  const TAMR_S32 own = voice->VBPARAM[13];
  const struct {
    const char *text;
    TAMR_U32 value;
  } texts[] = {{"12", 12}, {"-5", 0}, {"300", 255}, {"x", 0}, {"7x", 7}};
  for (const auto &t : texts) {
    ASSERT_EQ(env.SetParam("uselectmaxcandspruning", t.text), 0u) << t.text;
    ASSERT_EQ(Open(kxtools::UselMinimalVoice()), 0u) << t.text;
    // The helper and the loader are checked side by side for each text. "7x" gives 7 because the
    // leading digits count; "-5" and "x" give 0, and the record then shows the voice's own count
    // in place of 0.
    EXPECT_EQ(tts_kx_uselect_MaxCandsValue(t.text), t.value) << t.text;
    EXPECT_EQ(voice->VBPARAM[13], t.value != 0 ? (TAMR_S32)t.value : own) << t.text;
  }
}

TEST_F(UselLoad, PreselectionTypesAndWidths) {
  struct Row {
    uint16_t type;
    uint8_t width;
    TAMR_ERROR rc;
    UselDistKind kind;
  } rows[] = {
      {42, 8, KX_USEL_ERR_NOT_SUPPORTED, USEL_DIST_NONE},  // no distance for this type
      {68, 8, KX_USEL_ERR_DATA, USEL_DIST_NONE},           // past the types
      {22, 8, KX_USEL_ERR_NOT_SUPPORTED, USEL_DIST_NONE},
      {45, 8, KX_USEL_ERR_NOT_SUPPORTED, USEL_DIST_NONE},
      {19, 4, KX_USEL_ERR_NOT_SUPPORTED, USEL_DIST_NONE},
      {19, 2, 0, USEL_DIST_COMMON_EMULATEBUG203_2},
      {21, 3, 0, USEL_DIST_COMMON_EMULATEBUG203_3},
      {9, 5, KX_USEL_ERR_NOT_SUPPORTED, USEL_DIST_NONE},
      {9, 3, 0, USEL_DIST_COMMON_3},
      {28, 5, 0, USEL_DIST_COMMON_8},  // whatever the width
      {17, 1, 0, USEL_DIST_UNITBIAS},
      {4, 8, 0, USEL_DIST_RRPHONEME_DATACOST},
      {43, 8, 0, USEL_DIST_COMMON_8},
  };
  for (const Row &r : rows) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    // The minimal voice already has two features, so the added one gets ordinal 2, the entry
    // checked below.
    s.pref.push_back(kxtools::UselPreselSpec{r.type, 0, 100, 255, 0, 0, r.width});
    env.log.Clear();
    EXPECT_EQ(Open(s), r.rc) << r.type << "/" << (int)r.width;
    if (r.rc == 0) {
      EXPECT_EQ(voice->PreselFeats[2].eDist, r.kind) << r.type;
    }
    // The two kinds of refusal differ in the log as well. A type outside the range is bad data and
    // brings the format message; a type or width without a distance function returns the
    // not-supported code and brings none.
    EXPECT_EQ(env.log.FindPublic(KX_USEL_MSG_FORMAT) != nullptr, r.rc == KX_USEL_ERR_DATA) << r.type;
  }
}

// Slot 2 is kept for id 3 and the other ids take the lowest remaining slot in file order. With ids
// 1, 3, 2, 6 the id 2 still gets slot 1. With 1, 6, 7 nothing fills slot 2, so 7 lands in slot 3
// and the count is 4 for three ids: it covers the slots up to the last one used, the gap included.
TEST_F(UselLoad, TransitionSlotsFollowTheFileOrder) {
  struct Row {
    std::vector<uint16_t> ids;
    std::vector<int8_t> slots;
    TAMR_U32 count;
  } rows[] = {
      {{1, 2, 3, 6}, {0, 1, 2, 3}, 4},
      {{1, 3, 2, 6}, {0, 2, 1, 3}, 4},
      {{1, 6, 7}, {0, 1, 3}, 4},  // slot 2 stays for id 3
      {{1}, {0}, 1},
  };
  for (const Row &r : rows) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    s.traf.clear();
    // Each weight is 100 plus the id, so the check below can tell which entry of the file ended up
    // in a slot.
    for (uint16_t id : r.ids) s.traf.push_back(kxtools::UselTransSpec{id, 0, 100 + id});
    ASSERT_EQ(Open(s), 0u);
    for (size_t i = 0; i < r.ids.size(); ++i) {
      EXPECT_EQ(voice->as8TransIdMap[r.ids[i]], r.slots[i]) << "id " << r.ids[i];
      EXPECT_EQ(voice->TransFeats[r.slots[i]].s32DefaultWeight, 100 + r.ids[i]);
    }
    EXPECT_EQ(voice->u32TransCount, r.count);
  }
  UselVoiceSpec s = kxtools::UselMinimalVoice();
  s.traf = {kxtools::UselTransSpec{8, 0, 1}};
  env.log.Clear();
  EXPECT_EQ(Open(s), KX_USEL_ERR_DATA);
  EXPECT_NE(env.log.FindPublic(KX_USEL_MSG_FORMAT), nullptr);
}

TEST_F(UselLoad, StatisticsAreClampedToBytes) {
  struct Row {
    std::string value;
    uint8_t byte;
  } rows[] = {{"-5", 0}, {"300", 255}, {"77", 77}, {"x", 0}};
  for (const Row &r : rows) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    // The same text goes into both statistics so that each is clamped on its own. The name "other"
    // must not disturb the load. The log is not cleared between rows, so the line for 77 can still
    // be found after the last one.
    s.stat = {{"p95:pitch", r.value}, {"p95:logdur", r.value}, {"other", "1"}};
    ASSERT_EQ(Open(s), 0u);
    EXPECT_EQ(voice->u8P95Pitch, r.byte) << r.value;
    EXPECT_EQ(voice->u8P95LogDur, r.byte) << r.value;
  }
  EXPECT_TRUE(env.log.HasText("Statistics p95:pitch=77"));
}

// The minimal voice in record mode `mode` with unit records of `bytes`.
std::string RecordMode(int mode, int vb22, int vb36, int vb39, size_t bytes) {
  // Rebuilds the unit records in another size. The minimal voice has records of 8 bytes; each is
  // cut or filled with zeros to the wanted size, so the leading fields stay valid whenever at
  // least 8 bytes are left and a refusal is due to the size alone.
  UselVoiceSpec s = kxtools::UselMinimalVoice();
  s.vbop[26] = mode;
  s.vbop[22] = vb22;
  s.vbop[36] = vb36;
  s.vbop[39] = vb39;
  std::string records;
  for (size_t u = 0; u * 8 < s.unit.size(); ++u) {
    std::string r = s.unit.substr(u * 8, 8);
    r.resize(bytes, '\0');
    records += r;
  }
  s.unit = records;
  return kxtools::BuildUsel(s);
}

TEST_F(UselLoad, UnitRecordsMustHoldTheirMode) {
  // The rows sit on both sides of each limit. Mode 1 needs 18 bytes, and 19 with option 22 set.
  // Mode 2 manages with 8, needs 10 with options 36 and 39 both set, and accepts 9 with 39 alone.
  // Mode 0 needs 8.
  struct Row {
    int mode, vb22, vb36, vb39;
    size_t bytes;
    TAMR_ERROR rc;
  } rows[] = {
      {1, 1, 0, 0, 19, 0}, {1, 1, 0, 0, 18, KX_USEL_ERR_DATA}, {1, 0, 0, 0, 18, 0},
      {1, 0, 0, 0, 17, KX_USEL_ERR_DATA}, {2, 0, 0, 0, 8, 0}, {2, 0, 1, 1, 10, 0},
      {2, 0, 1, 1, 9, KX_USEL_ERR_DATA}, {2, 0, 0, 1, 9, 0}, {0, 0, 0, 0, 8, 0},
      {0, 0, 0, 0, 7, KX_USEL_ERR_DATA},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(Open(RecordMode(r.mode, r.vb22, r.vb36, r.vb39, r.bytes)), r.rc)
        << "mode " << r.mode << ", " << r.bytes << " bytes";
    if (r.rc == 0) {
      EXPECT_EQ(voice->Part.u32UnitRecordSize, r.bytes);
    }
  }
}

// Strings longer than their fields refuse the voice.
TEST_F(UselLoad, StringsLongerThanTheirFieldsAreRefused) {
  const auto vinf = [](const std::string &name, const std::string &value) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    s.vinf = {{name, value}};
    return kxtools::BuildUsel(s);
  };
  const auto stat = [](const std::string &value) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    s.stat = {{"p95:pitch", value}};
    return kxtools::BuildUsel(s);
  };
  // The chunk already there is removed before the new one is added, so the voice holds the string
  // once and its length is the only thing out of the ordinary.
  const auto vcat = [](const std::string &id, const std::string &value) {
    Tree t(kxtools::UselMinimalVoice());
    UselChunk &vc = t.At("VCAT");
    vc.Remove(id);
    vc.children.push_back(Chunk(id, kxtools::UselZ(value)));
    return t.Bytes();
  };
  const auto genf = [](const std::string &name) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    s.generic = {kxtools::UselGenericSpec{name, {{"v", 1}}}};
    return kxtools::BuildUsel(s);
  };
  // Most limits come as a pair, the longest text that fits and one character more. Twelve
  // characters for Version are far below the 255 allowed for a value, so that refusal comes from
  // the version's own shorter limit and carries a different code.
  struct Row {
    std::string what;
    std::string file;
    TAMR_ERROR rc;
  } rows[] = {
      {"VINF value 255", vinf("x", std::string(255, 'v')), 0},
      {"VINF value 256", vinf("x", std::string(256, 'v')), KX_RIFF_ERR_BUFFER_TOO_SMALL},
      {"VINF name 256", vinf(std::string(256, 'n'), "v"), KX_RIFF_ERR_BUFFER_TOO_SMALL},
      {"Version 11", vinf("Version", "12345678901"), 0},
      {"Version 12", vinf("Version", "123456789012"), KX_USEL_ERR_DATA},
      {"STAT value 63", stat(std::string(63, '1')), 0},
      {"STAT value 64", stat(std::string(64, '1')), KX_RIFF_ERR_BUFFER_TOO_SMALL},
      {"VOIC 256", vcat("VOIC", std::string(256, 'v')), 0},
      {"VOIC 257", vcat("VOIC", std::string(257, 'v')), KX_RIFF_ERR_BUFFER_TOO_SMALL},
      {"DIFF 63", vcat("DIFF", std::string(63, '1')), 0},
      {"DIFF 64", vcat("DIFF", std::string(64, '1')), KX_RIFF_ERR_BUFFER_TOO_SMALL},
      {"GENF name 255", genf(std::string(255, 'g')), 0},
      {"GENF name 256", genf(std::string(256, 'g')), KX_RIFF_ERR_BUFFER_TOO_SMALL},
  };
  for (const Row &r : rows) EXPECT_EQ(Open(r.file), r.rc) << r.what;
  ASSERT_EQ(Open(vinf("ReductionVersion", "12345678901")), 0u);
  EXPECT_STREQ(voice->szReductionVersion, "12345678901");
  EXPECT_TRUE(env.log.HasText("Voice attribute ReductionVersion=12345678901"));
}

TEST_F(UselLoad, UnknownChunksAreSkippedAtEveryLevel) {
  Tree t(kxtools::UselRichVoice());
  t.Add(Chunk("ZZZZ", "abc"));
  t.At("VCAT").children.push_back(Chunk("QQQQ", ""));
  // The stranger goes in front of the real features. If skipping it consumed too few or too many
  // bytes, the FEAT chunks behind it would be misread and the count at the end would be off.
  t.At("PREF").children.insert(t.At("PREF").children.begin(), Chunk("WXYZ", "1234"));
  // The reference is taken after the Add to the root, since growing the root's children may move
  // them. Adding children below CTXT leaves CTXT itself in place, but the list inside it is looked
  // up afresh afterwards.
  UselChunk &ctxt = t.At("CCOS/CTXT");
  ctxt.children.push_back(Chunk("XXXX", "12"));
  ctxt.children.push_back(UselChunk{"LIST", "L XX", "", {Chunk("TABL", UselU16(1))}});
  t.At("CCOS/CTXT/L L ").children.push_back(Chunk("YYYY", ""));
  t.At("TRI /TRIL").children.push_back(Chunk("VVVV", ""));
  ASSERT_EQ(Open(t.Bytes()), 0u);
  for (const char *path : {"/ZZZZ", "/VCAT/QQQQ", "/PREF/WXYZ", "/CCOS/CTXT/XXXX", "/CCOS/CTXT/LIST",
                           "/CCOS/CTXT/LIST/YYYY", "/TRI /LIST/VVVV"}) {
    // A list appears in the path as "LIST" and not by its type, so "L L " and TRIL look alike
    // here. The unknown list "L XX" is reported once as a whole.
    EXPECT_TRUE(env.log.HasText(std::string("Unknown data: ") + path + " for uselect/anna/full")) << path;
  }
  // The chunks after them were still read.
  EXPECT_EQ(voice->u32PreselCount, 11u);
  EXPECT_EQ(voice->Part.aTri[1].u32KeyCount, 1u);
}

TEST_F(UselLoad, LoadFailureNamesFileChunkAndCode) {
  UselVoiceSpec s = kxtools::UselMinimalVoice();
  s.pref.push_back(kxtools::UselPreselSpec{68, 0, 1, 255, 0, 0, 8});
  EXPECT_EQ(Open(s), KX_USEL_ERR_DATA);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEL_MSG_LOAD);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("file"), "uselect/anna/full");
  // The feature is refused while its chunk is being read, so the path ends at that very chunk. The
  // error is given as hexadecimal digits.
  EXPECT_EQ(m->Value("chunk"), "/PREF/FEAT");
  EXPECT_EQ(m->Value("wzerror"), "84e02004");
  EXPECT_EQ(m->module, "USELECT");
  // A failure found once every chunk is read names the chunk at fault.
  env.log.Clear();
  s = kxtools::UselMinimalVoice();
  // Index 124 is ('a' - '#') * 2 = 62 * 2, the left half of "a". That block has two units, so
  // starting at 19 it would need unit 20. This only shows once the table is held against the unit
  // count, after reading, and the message must still name TAB0.
  s.tab0[124] = 19;  // block ("a", left) runs past the 20 units
  EXPECT_EQ(Open(s), KX_USEL_ERR_DATA);
  m = env.log.FindPublic(KX_USEL_MSG_LOAD);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("chunk"), "/TAB0");
}

// Everything the record has room for is bounded: more detached chunks, more
// FEAT chunks than announced, more context sets, longer versions.
TEST_F(UselLoad, MoreThanTheRecordHoldsIsRefused) {
  // Adds the same empty chunk as often as asked. The count of 24 after 24 additions also shows
  // that the minimal voice itself detaches nothing at voice level.
  const auto withChunks = [](const std::string &id, int count) {
    Tree t(kxtools::UselMinimalVoice());
    for (int i = 0; i < count; ++i) t.Add(UselChunk{id, "", "", {}});
    return t.Bytes();
  };
  // Voice-level detached chunks: 24 fit.
  EXPECT_EQ(Open(withChunks("STDI", 24)), 0u);
  EXPECT_EQ(voice->u32DetachedCount, 24u);
  EXPECT_EQ(Open(withChunks("STDI", 25)), KX_USEL_ERR_DATA);
  // Part-level: the minimal voice detaches CNT0, TAB0, SYMB, UNIT and PREU.
  const auto withPreu = [](int extra) {
    Tree t(kxtools::UselMinimalVoice());
    // This is a copy on purpose: a reference into the root's children could be left dangling when
    // Add makes that list grow.
    const UselChunk preu = t.At("PREU");
    for (int i = 0; i < extra; ++i) t.Add(preu);
    return t.Bytes();
  };
  // The five chunks the voice detaches itself plus 7 copies make 12, which fits; the eighth copy
  // would be the thirteenth.
  EXPECT_EQ(Open(withPreu(7)), 0u);
  EXPECT_EQ(voice->Part.u32DetachedCount, 12u);
  EXPECT_EQ(Open(withPreu(8)), KX_USEL_ERR_DATA);
  // FEAT chunks beyond the announced count.
  UselVoiceSpec s = kxtools::UselMinimalVoice();
  // The announced count is changed while the voice keeps its two features, so the second FEAT has
  // no room. The spec is then built anew, so the transition count is tested without this change
  // still in it.
  s.prefCount = 1;
  EXPECT_EQ(Open(s), KX_USEL_ERR_DATA);
  s = kxtools::UselMinimalVoice();
  s.trafCount = 0;
  EXPECT_EQ(Open(s), KX_USEL_ERR_DATA);
  s.trafCount = 2;  // fewer is fine
  EXPECT_EQ(Open(s), 0u);
  // Context sets: one per phone index, at most 128.
  const auto withCtxt = [](int count) {
    UselVoiceSpec v = kxtools::UselMinimalVoice();
    v.ccos.assign(static_cast<size_t>(count), kxtools::UselCtxtSpec{});
    return kxtools::BuildUsel(v);
  };
  EXPECT_EQ(Open(withCtxt(128)), 0u);
  EXPECT_EQ(voice->u32CtxCount, 128u);
  EXPECT_EQ(Open(withCtxt(129)), KX_USEL_ERR_DATA);
}

TEST_F(UselLoad, FormAndVersionAreChecked) {
  // The version given here and older ones are accepted, a newer one is not. The last case has an
  // accepted version but another form type, so the form alone causes the refusal.
  EXPECT_EQ(Open(kxtools::WriteUsel(kxtools::UselChunks(kxtools::UselMinimalVoice()), "6.3.2")), 0u);
  EXPECT_EQ(Open(kxtools::WriteUsel(kxtools::UselChunks(kxtools::UselMinimalVoice()), "6.2.9")), 0u);
  EXPECT_NE(Open(kxtools::WriteUsel(kxtools::UselChunks(kxtools::UselMinimalVoice()), "6.3.3")), 0u);
  kxtools::RiffWriter w("RIFF", "VFNT");
  w.Version("6.3.2");
  EXPECT_NE(Open(w.FinishString()), 0u);
}

// Allocation failures anywhere in a load give an error and leak nothing.
TEST(UselLoadFaults, EveryFailedAllocationIsReported) {
  const std::string bytes = kxtools::BuildUsel(kxtools::UselRichVoice());
  const long runs = kxtest::FaultSweep(
      [&](kxtest::TestHeap &h) -> TAMR_ERROR {
        // The environment is made inside the run, on the heap handed in, and is gone before the
        // run returns, so whatever remains allocated was leaked by the load.
        kxtest::VoiceEnv env(h);
        TAMR_ERROR e = env.Open();
        // Opening the environment allocates too, so an error here is an expected outcome of a run
        // and is passed on to the sweep and not treated as a test failure.
        if (e != 0) return e;
        env.AddVoice("uselect/anna/full", bytes);
        KxObjcEntry entry{};
        e = tts_kx_uselect_ObjcVoiceOpen(env.Handle(), "uselect/anna/full", &entry, env.Record());
        // A load that succeeds has to be closed within the run, or the voice it holds would look
        // like a leak.
        if (e == 0) {
          EXPECT_EQ(tts_kx_uselect_ObjcVoiceClose(env.Handle(), &entry), 0u);
        }
        return e;
      },
      100000, true);
  // Guards against a sweep that stops after a handful of runs and would pass while having tried
  // next to nothing.
  EXPECT_GT(runs, 50);
}

}  // namespace
