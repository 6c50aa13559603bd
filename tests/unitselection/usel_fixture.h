// Shared pieces of the unit-selection voice tests: a voice opened through
// the registry's create function over a VoiceEnv, and edits of a voice's
// chunk tree.
#ifndef KX_TESTS_UNITSELECTION_USEL_FIXTURE_H
#define KX_TESTS_UNITSELECTION_USEL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/unitselection/uselvoice.h"
#include "test_heap.h"
#include "tools/usel_builder.h"
#include "voice_env.h"

namespace useltest {

// The chunks of a spec under one root, to edit before writing.
struct Tree {
  kxtools::UselChunk root;
  explicit Tree(const kxtools::UselVoiceSpec &spec) : root{"", "", "", kxtools::UselChunks(spec)} {}
  kxtools::UselChunk &At(const std::string &path) {
    kxtools::UselChunk *c = root.Find(path);
    if (c == nullptr) throw std::runtime_error("no chunk " + path);
    return *c;
  }
  void Add(const kxtools::UselChunk &c) { root.children.push_back(c); }
  std::string Bytes(const std::string &version = "6.3.2") const { return kxtools::WriteUsel(root.children, version); }
};

inline kxtools::UselChunk Chunk(const std::string &id, const std::string &data) { return {id, "", data, {}}; }

// A voice file opened as the registry would: the first one of a test as
// "uselect/anna/full", later ones under voice names of their own (the data
// layer caches what it has read of a name).
class VoiceTest : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  KxObjcEntry entry{};
  UselVoice *voice = nullptr;
  int opens = 0;

  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void TearDown() override { Close(); }

  TAMR_ERROR Open(const std::string &bytes) {
    Close();
    const std::string who = opens++ == 0 ? "anna" : "anna" + std::to_string(opens);
    EXPECT_EQ(env.SetParam("voice", who), 0u);
    const std::string name = "uselect/" + who + "/full";
    env.AddVoice(name, bytes);
    entry = KxObjcEntry{};
    const TAMR_ERROR e = tts_kx_uselect_ObjcVoiceOpen(env.Handle(), name.c_str(), &entry, env.Record());
    voice = e == 0 ? tts_kx_uselect_EntryVoice(&entry) : nullptr;
    return e;
  }
  TAMR_ERROR Open(const kxtools::UselVoiceSpec &spec) { return Open(kxtools::BuildUsel(spec)); }
  void Close() {
    if (voice != nullptr) {
      EXPECT_EQ(tts_kx_uselect_ObjcVoiceClose(env.Handle(), &entry), 0u);
      voice = nullptr;
    }
  }
};

// Units of block `index` of a part, in order.
inline std::vector<TAMR_U32> BlockUnits(const UselVoicePart &part, TAMR_U32 index) {
  TAMR_U32 first = 0, count = 0;
  std::vector<TAMR_U32> out;
  if (tts_kx_uselect_GetBlock(&part, index, &first, &count))
    for (TAMR_U32 i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

}  // namespace useltest

#endif
