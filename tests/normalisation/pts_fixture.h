// Shared pieces of the prompt-template tests: PT10 sets built with the
// builder, read in buffer or broker mode over a preprocessing environment
// (heap, log, broker over in-memory files).
#ifndef KX_TESTS_NORMALISATION_PTS_FIXTURE_H
#define KX_TESTS_NORMALISATION_PTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/normalisation/pts.h"
#include "pp_env.h"
#include "tools/pt10_builder.h"

namespace ptstest {

constexpr const char *kBrokerName = "pt10/enu/test";

inline std::string Esc(const std::string &name, const std::string &value = "") {
  return "\x1b\\" + name + (value.empty() ? "" : "=" + value) + "\\";
}
// A slot of the text: its content between the two escapes.
inline std::string Slot(const std::string &content, const std::string &type = "") {
  return Esc("slotbegin", type) + content + Esc("slotend");
}
inline std::string Tn(const std::string &type) { return "\x1b\\tn=" + type + "\\"; }

inline kxtools::Pt10Alternative Alt(std::vector<std::string> values, std::vector<std::string> types,
                                    std::string output) {
  return kxtools::Pt10Alternative{std::move(values), std::move(types), std::move(output)};
}

inline std::string Build(const kxtools::Pt10Set &set) {
  std::string image, error;
  EXPECT_TRUE(kxtools::BuildPt10(set, &image, &error)) << error;
  return image;
}

inline std::string Compile(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompilePt10Source(source, &image, &error)) << error;
  return image;
}

// A set of `n` templates "key NNN" (zero-padded, so that they sort as
// numbered) each with the output "out NNN".
inline kxtools::Pt10Set Numbered(int n, const std::string &format = "2.2") {
  kxtools::Pt10Set set;
  set.format = format;
  for (int i = 0; i < n; ++i) {
    char key[32], out[32];
    std::snprintf(key, sizeof key, "key %06d", i);
    std::snprintf(out, sizeof out, "out %06d", i);
    set.templates.push_back({key, {Alt({}, {}, out)}});
  }
  return set;
}

// The environment and one set read from it.
class Reading {
 public:
  explicit Reading(kxtest::TestHeap &heap) : env(heap) { EXPECT_EQ(env.Open(), 0u); }
  ~Reading() { Free(); }
  Reading(const Reading &) = delete;
  Reading &operator=(const Reading &) = delete;

  // Reads `image` in buffer mode (the bytes kept here) or as broker data.
  TAMR_ERROR Read(const std::string &image, bool broker) {
    Free();
    bytes = image;
    if (broker) {
      env.files.Add(kBrokerName, bytes);
      return tts_kx_pts_ReadBinaryDataBroker(env.Handle(), kBrokerName, &set);
    }
    return tts_kx_pts_ReadBinaryDataBuffer(env.Handle(), bytes.data(), (TAMR_U32)bytes.size(), &set);
  }
  void Free() {
    if (set.pHandleData != nullptr) {
      EXPECT_EQ(tts_kx_pts_Free(set), 0u);
    }
    set = KX_HSAFE{};
  }
  PromptTemplateSet *Set() const { return static_cast<PromptTemplateSet *>(set.pHandleData); }
  // The text the set makes of `text`, or "<error x>".
  std::string Apply(const std::string &text) {
    char *out = nullptr;
    const TAMR_ERROR e = tts_kx_pts_Apply(set, text.c_str(), &out);
    std::string result = out != nullptr ? std::string(out) : std::string();
    tts_kx_heap_Free(env.Record()->pHeap, out);
    if (e != 0) {
      char code[32];
      std::snprintf(code, sizeof code, "<error %x>", e);
      return code;
    }
    return result;
  }
  // Whether the key is found.
  bool Finds(const std::string &key) {
    const unsigned char *rest = nullptr;
    TAMR_U32 length = 0;
    int found = 0;
    EXPECT_EQ(pts_BinSearch(Set(), key.c_str(), 0, &rest, &length, &found), 0u);
    return found != 0;
  }

  kxtest::PpEnv env;
  std::string bytes;
  KX_HSAFE set{};
};

}  // namespace ptstest

#endif
