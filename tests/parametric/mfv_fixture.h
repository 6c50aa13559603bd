// Fixture of the mixed-excitation vocoder tests: a resource record,
// excitation tables read through a memory reader, and synthesisers made
// over them.
#ifndef KX_TESTS_PARAMETRIC_MFV_FIXTURE_H
#define KX_TESTS_PARAMETRIC_MFV_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/parametric/mfvsyn.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/hmex_builder.h"

namespace mfvtest {

constexpr TAMR_U32 kHmexVersion = 0x00020306;

class MfvTest : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::TestResource res{heap};
  std::string bytes;
  zmitriff_reader *reader = nullptr;
  MFVSyn *syn = nullptr;
  MFVSynSettings settings{22, 400, 0x10000, 0x4000, 0x4000, 0x4000};

  void SetUp() override { ASSERT_EQ(res.Open(), 0u); }
  void TearDown() override {
    EXPECT_EQ(tts_kx_MFVSyn__denit__MVF_Synthesis(&syn), 0);
    CloseReader();
  }
  void CloseReader() {
    if (reader != nullptr) tts_kx_zmitriff_reader_ObjClose(reader);
    reader = nullptr;
  }
  // A reader over the table's form (kept in `bytes`).
  zmitriff_reader *Open(const kxtools::HmexTable &table) {
    CloseReader();
    bytes = kxtools::BuildHmex(table);
    char form[5] = "HMEX";
    if (tts_kx_zmitriff_reader_ObjOpenEx(res.Handle(), KX_RIFF_SOURCE_MEMORY, "hmex", bytes.data(),
                                         (TAMR_U32)bytes.size(), form, kHmexVersion, &reader) != 0)
      reader = nullptr;
    return reader;
  }
  TAMR_S32 Make(const kxtools::HmexTable &table, TAMR_S32 frameMs = 5, TAMR_S32 order = 24,
                TAMR_S32 rate = 16000, TAMR_S32 cpu = 3, const char *config = "") {
    EXPECT_EQ(tts_kx_MFVSyn__denit__MVF_Synthesis(&syn), 0);
    if (Open(table) == nullptr) return -2;
    const TAMR_S32 r =
        tts_kx_MFVSyn__init__MVF_Synthesis(&syn, res.Record(), &settings, reader, frameMs, order, 0, rate, cpu, config);
    CloseReader();
    return r;
  }
  // One frame; the samples are appended to `pcm`.
  TAMR_S32 Frame(TAMR_S32 f0, const std::vector<TAMR_S32> &c, TAMR_S32 v, std::vector<TAMR_S16> *pcm = nullptr) {
    TAMR_S32 n = -1;
    const TAMR_S16 *s = nullptr;
    EXPECT_EQ(tts_kx_MFVSyn__SynthesisOneFrame(syn, f0, c.data(), v, &n, &s), 0);
    if (pcm != nullptr) pcm->insert(pcm->end(), s, s + n);
    return n;
  }
};

// Mel-cepstra of a flat envelope at gain c0 (natural-log units).
inline std::vector<TAMR_S32> Flat(TAMR_S32 order, double c0) {
  std::vector<TAMR_S32> c(order + 1, 0);
  c[0] = (TAMR_S32)(c0 * (1 << 22));
  return c;
}

}  // namespace mfvtest

#endif
