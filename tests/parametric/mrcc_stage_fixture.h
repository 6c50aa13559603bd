// Both stages of the harmonic vocoder built from an MRCC settings block the
// test fills: the settings come through the stage constructors and the
// block reader, the stages take them at initialisation.
#ifndef KX_TESTS_PARAMETRIC_MRCC_STAGE_FIXTURE_H
#define KX_TESTS_PARAMETRIC_MRCC_STAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend/parametric/mrcc2rr.h"
#include "backend/parametric/mrccprm.h"
#include "backend/parametric/rr2pcm.h"
#include "bet3_fixture.h"

namespace mrcctest {

constexpr double kPi = 3.14159265358979323846;

class Stages : public bet3test::VoiceTest {
 protected:
  std::vector<TAMR_S32> block = std::vector<TAMR_S32>(MRCC_SLOTS, -1);
  Mrcc2Rr *cep = nullptr;
  Rr2Pcm *pcm = nullptr;
  MrccInput in{};
  RrInput rr{};
  std::vector<TAMR_S32> coefs;

  void SetUp() override {
    VoiceTest::SetUp();
    block[MRCC_SAMPLE_RATE] = 16000;
    block[MRCC_AMPPAR_SIZE] = 25;
    // The default variable frames at 16000 Hz ask for sizes without a
    // window: fixed 80-sample blocks.
    block[MRCC_FRAME_SIZE_INC_NUM] = 0;
    block[MRCC_FRAME_SIZE_DEC_NUM] = 0;
    tts_kx_RrInput_Init(env.Record(), &rr);
  }
  void TearDown() override {
    Free();
    tts_kx_RrInput_DeallocateData(&rr);
    VoiceTest::TearDown();
  }
  void Free() {
    tts_kx_Mrcc2Rr_Deallocate(cep);
    tts_kx_Rr2Pcm_Deallocate(pcm);
    cep = nullptr;
    pcm = nullptr;
  }
  // Settings from the block, then both stages: the results of the settings
  // step and of each stage's initialisation.
  struct Built {
    TAMR_S32 settings, cepstral, harmonic;
  };
  Built Build() {
    Free();
    void *stages[2] = {};
    const PrmblkCreateFn create[2] = {&tts_kx_Mrcc2Rr_CreateStage, &tts_kx_Rr2Pcm_CreateStage};
    Built b{};
    b.settings =
        tts_kx_PRMBLK_CreateFromMRCC_Param(env.Record(), 2, stages, create, nullptr, nullptr, block.data(), 1);
    if (b.settings == 0) {
      cep = tts_kx_Mrcc2Rr_AllocateAndInit(env.Record(), block.data(), 1);
      pcm = tts_kx_Rr2Pcm_AllocateAndInit(env.Record(), block.data(), 1);
      b.cepstral = cep != nullptr ? tts_kx_Mrcc2Rr_InitByProps(static_cast<Mrcc2RrSettings *>(stages[0]), cep) : 2;
      b.harmonic = pcm != nullptr ? tts_kx_Rr2Pcm_InitByProps(static_cast<Rr2PcmSettings *>(stages[1]), pcm) : 2;
    }
    tts_kx_Mrcc2Rr_DestroyStage(env.Record(), stages[0]);
    tts_kx_Rr2Pcm_DestroyStage(env.Record(), stages[1]);
    return b;
  }
  void BuildOk() {
    const Built b = Build();
    ASSERT_EQ(b.settings, 0);
    ASSERT_EQ(b.cepstral, 0);
    ASSERT_EQ(b.harmonic, 0);
  }
  // A frame: energy term c0 (log2 units), then the cepstral terms, in Q24.
  void Frame(double c0, const std::vector<double> &cep_, TAMR_S32 f0, TAMR_S32 energyTerms = 1) {
    coefs.assign(energyTerms, 0);
    coefs[0] = (TAMR_S32)std::lround(c0 * (1 << 24));
    for (double c : cep_) coefs.push_back((TAMR_S32)std::lround(c * (1 << 24)));
    tts_kx_MrccInput_Init(env.Record(), &in);
    in.ps32Coefs = coefs.data();
    in.s32Count = in.s32Capacity = (TAMR_S32)coefs.size();
    in.s32F0 = f0;
    in.s32PeriodFlag = 0;
  }
  TAMR_S32 Run() {
    tts_kx_RrInput_Reset(&rr);
    return tts_kx_Mrcc2Rr_ProcessFrame(cep, &in, &rr);
  }
  // The stage's input straight from the test: `count` log2 amplitudes.
  void Input(TAMR_S32 f0, TAMR_S32 count, const std::vector<double> &log2, bool phases = false,
             TAMR_S32 target = -1) {
    tts_kx_RrInput_Reset(&rr);
    ASSERT_EQ(tts_kx_RrInput_AllocateData(&rr, count, phases ? count : 0), 0);
    for (TAMR_S32 i = 0; i < count; ++i)
      rr.ps32LogAmps[i] = (TAMR_S32)std::lround(4096 * log2[(size_t)i % log2.size()]);
    if (phases)
      for (TAMR_S32 i = 0; i < count; ++i) rr.ps32Phases[i] = (37 * i) & 511;
    rr.s32Count = count;
    rr.s32F0 = rr.s32F0Copy = f0;
    rr.s32PhasesPresent = phases;
    rr.s32Evaluated = 1;
    rr.s32EnergyTarget = target;
  }
  std::vector<TAMR_S32> Amps() const { return std::vector<TAMR_S32>(rr.ps32LogAmps, rr.ps32LogAmps + rr.s32Count); }
};

// 24 decaying cepstral terms of a smooth envelope (log2 units).
inline std::vector<double> SmoothEnvelope(double first = 0.3) {
  std::vector<double> c;
  for (int j = 1; j <= 24; ++j) c.push_back(first * std::pow(-0.55, j - 1) / j);
  return c;
}

// The real amplitude of a component: mantissa times the list's exponent.
inline double RealAmp(const HarmList &list, const HarmRecord &r) {
  return r.s32Amp * std::ldexp(1.0, list.s32Down - list.s32Up);
}

}  // namespace mrcctest

#endif
