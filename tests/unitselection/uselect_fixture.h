// Shared pieces of the unit-search tests: voices opened as the registry
// would, joined into a voice list by hand (base voice and add-ons), a
// search state over them, and an input of target records.
#ifndef KX_TESTS_UNITSELECTION_USELECT_FIXTURE_H
#define KX_TESTS_UNITSELECTION_USELECT_FIXTURE_H

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "backend/unitselection/uselect_search.h"
#include "test_heap.h"
#include "tools/usel_builder.h"
#include "unitstream_env.h"
#include "voice_env.h"

namespace useltest {

class SearchTest : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  std::deque<KxObjcEntry> entries;
  UselVoiceList list{};
  UselVoicePart *parts[4]{};
  TAMR_U32 offsets[4]{};
  UselSearch s{};
  std::vector<FeatVectorRecord> records;
  std::vector<TAMR_S32> ids;
  std::vector<TAMR_U16> pitch;

  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void TearDown() override {
    tts_kx_uselect_SearchFree(&s);
    for (KxObjcEntry &e : entries) {
      EXPECT_EQ(tts_kx_uselect_ObjcVoiceClose(env.Handle(), &e), 0u);
    }
    entries.clear();
  }

  // A voice file opened through the create function of the registry.
  UselVoice *Load(const std::string &bytes) {
    const std::string who = "v" + std::to_string(entries.size());
    EXPECT_EQ(env.SetParam("voice", who), 0u);
    const std::string name = "uselect/" + who + "/full";
    env.AddVoice(name, bytes);
    entries.emplace_back();
    const TAMR_ERROR e = tts_kx_uselect_ObjcVoiceOpen(env.Handle(), name.c_str(), &entries.back(), env.Record());
    EXPECT_EQ(e, 0u) << name;
    if (e != 0) {
      entries.pop_back();
      return nullptr;
    }
    return tts_kx_uselect_EntryVoice(&entries.back());
  }
  UselVoice *Load(const kxtools::UselVoiceSpec &spec) { return Load(kxtools::BuildUsel(spec)); }

  // The list of a base voice and its add-ons, and the search over it with
  // n candidates per half-phone.
  void Use(UselVoice *base, std::vector<UselVoice *> addons, TAMR_U32 n) {
    ASSERT_NE(base, nullptr);
    list = UselVoiceList{};
    list.pVoice = base;
    parts[0] = &base->Part;
    offsets[0] = 0;
    for (size_t k = 0; k < addons.size(); ++k) {
      parts[k + 1] = &addons[k]->Part;
      offsets[k + 1] = offsets[k] + parts[k]->u32UnitCount;
    }
    list.u32Parts = (TAMR_U32)addons.size() + 1;
    list.ppParts = parts;
    list.pu32Offsets = offsets;
    tts_kx_uselect_SearchFree(&s);
    tts_kx_uselect_SearchInit(&s, env.Record()->pHeap, env.Record()->pLog, &list);
    s.u32N = n;
    s.useTriCache = true;
    ASSERT_EQ(tts_kx_uselect_SearchAlloc(&s, n), 0u);
  }
  void Use(UselVoice *base, TAMR_U32 n) { Use(base, {}, n); }

  // The input: target records of a phoneme string (or the given records).
  void Input(const std::string &phonemes) { Input(kxtest::UselTargets(list.pVoice, phonemes)); }
  void Input(const std::vector<FeatVectorRecord> &r) {
    records = r;
    ids.assign(2 * records.size(), -1);
    pitch.assign(4 * records.size(), 0);
    s.pRecords = records.data();
    s.s32Phonemes = (TAMR_S32)records.size();
    s.ps32Ids = ids.data();
    s.pu16Pitch = pitch.data();
  }

  // The ordinal of the first feature of a type.
  TAMR_U32 Ord(int type) const {
    const int8_t o = list.pVoice->as8PreselTypeMap[type];
    EXPECT_GE(o, 0) << "type " << type;
    return o < 0 ? 0 : (TAMR_U32)o;
  }
  // The ranked units of the last pre-search, in order.
  std::vector<TAMR_S32> Ranked() const {
    std::vector<TAMR_S32> out;
    for (TAMR_U32 i = 0; i < s.u32Ranked; ++i) out.push_back(s.pRanked[i].s32Unit);
    return out;
  }
  std::vector<TAMR_U32> Costs() const {
    std::vector<TAMR_U32> out;
    for (TAMR_U32 i = 0; i < s.u32Ranked; ++i) out.push_back(s.pRanked[i].u32Cost);
    return out;
  }
  // The units of a column, in order.
  std::vector<TAMR_S32> Column(TAMR_U32 c) const {
    std::vector<TAMR_S32> out;
    for (TAMR_U32 i = 0; i < s.au32Count[c]; ++i) out.push_back(s.apColumn[c][i].s32Unit);
    return out;
  }
  // First unit of block `index` of the base voice.
  TAMR_U32 BlockFirst(TAMR_U32 index) const {
    TAMR_U32 first = 0, count = 0;
    EXPECT_TRUE(tts_kx_uselect_GetBlock(parts[0], index, &first, &count));
    return first;
  }
  // The (phone, half) block of a voice without context blocks.
  TAMR_U32 Block(uint8_t phone, TAMR_U32 half) const {
    return (TAMR_U32)(phone - list.pVoice->minPhone) * 2 + half;
  }
};

// The units of a unit list of a voice before layout, two per phone of
// each utterance (a "recording"), chained; rows made by the callers.
inline std::vector<kxtools::UselUnitSpec> Recording(const std::vector<std::string> &utterances) {
  std::vector<kxtools::UselUnitSpec> units;
  for (const std::string &u : utterances) {
    const int32_t start = (int32_t)units.size();
    for (size_t i = 0; i < u.size(); ++i) {
      for (int half = 0; half < 2; ++half) {
        kxtools::UselUnitSpec x;
        const int32_t self = (int32_t)units.size();
        x.phone = (uint8_t)u[i];
        x.right = half == 1;
        x.previous = self == start ? -1 : self - 1;
        x.next = self + 1 < start + (int32_t)(2 * u.size()) ? self + 1 : -1;
        units.push_back(x);
      }
    }
  }
  return units;
}

}  // namespace useltest

#endif
