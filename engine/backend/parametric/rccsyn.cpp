// The harmonic frame synthesiser: both stages created from the settings
// block, and the per-frame chain cepstra -> harmonics -> PCM.
#include "backend/parametric/rccsyn.h"

#include "platform/heap.h"

namespace {

// Builds both vocoder stages from one settings block and drives them once per frame. The driver
// fills `in`; the cepstral stage turns it into `rr`, the PCM stage turns `rr` into `pcm`, and the
// caller gets a pointer into that buffer, not a copy. Creation must succeed before a frame can
// run, and any failure on the way goes through the same teardown as a normal release.
TAMR_S32 rccsyn_loc_Max(TAMR_S32 a, TAMR_S32 b) { return a > b ? a : b; }

}  // namespace

TAMR_ERROR tts_kx_RccSyn__init_Synthesis(RsrcRecord *rsrc, RccSyn *syn, const TAMR_S32 *block) {
  if (syn == nullptr) return KX_RCCSYN_ERR_FAILED;
  *syn = RccSyn{};
  // Stored before the argument check because teardown takes a null `rsrc` to mean that nothing was
  // created.
  syn->rsrc = rsrc;
  if (rsrc == nullptr || block == nullptr) return KX_RCCSYN_ERR_FAILED;
  syn->ps32VoicingMap = block + 28;
  tts_kx_MrccInput_Init(rsrc, &syn->in);
  tts_kx_MrccInput_Init(rsrc, &syn->in2);
  tts_kx_RrInput_Init(rsrc, &syn->rr);
  tts_kx_PcmOutput_Init(rsrc, &syn->pcm);
  // Settings of both stages from the block, then the stages themselves
  // with their tables and buffers.
  void *stages[2] = {};
  const PrmblkCreateFn create[2] = {&tts_kx_Mrcc2Rr_CreateStage, &tts_kx_Rr2Pcm_CreateStage};
  TAMR_S32 e = tts_kx_PRMBLK_CreateFromMRCC_Param(rsrc, 2, stages, create, nullptr, nullptr, block, 1);
  if (e == 0) {
    // The final 1 defers the PCM stage's initialisation, so its tables and buffers are built by
    // InitByProps below.
    syn->pCep = tts_kx_Mrcc2Rr_AllocateAndInit(rsrc, block, 1);
    syn->pPcm = tts_kx_Rr2Pcm_AllocateAndInit(rsrc, block, 1);
    if (syn->pCep == nullptr || syn->pPcm == nullptr) e = 2;
  }
  if (e == 0) e = tts_kx_Mrcc2Rr_InitByProps(static_cast<Mrcc2RrSettings *>(stages[0]), syn->pCep);
  if (e == 0) e = tts_kx_Rr2Pcm_InitByProps(static_cast<Rr2PcmSettings *>(stages[1]), syn->pPcm);
  if (e == 0) {
    const Rr2PcmSettings &s = *syn->pPcm->pSettings;
    // Read after InitByProps, from the stage's own settings. The larger of the fixed and the
    // maximum frame size leaves room for variable frame sizes.
    e = tts_kx_PcmOutput_AllocateData(&syn->pcm, rccsyn_loc_Max(s.s32FrameSize, s.s32MaxFrameSize));
  }
  // The parsed settings are temporary and go on success and failure alike; the PCM stage works
  // from its own copy.
  tts_kx_Mrcc2Rr_DestroyStage(rsrc, stages[0]);
  tts_kx_Rr2Pcm_DestroyStage(rsrc, stages[1]);
  if (e != 0) {
    tts_kx_RccSyn__deinit_Synthesis(syn);
    return KX_RCCSYN_ERR_FAILED;
  }
  return 0;
}

TAMR_ERROR tts_kx_RccSyn__SynthesisOneFrame(RccSyn *syn, TAMR_S32 *count, const TAMR_S16 **samples) {
  if (syn == nullptr || syn->pCep == nullptr || syn->pPcm == nullptr) return KX_RCCSYN_ERR_FAILED;
  syn->pCurCep = syn->pCep;
  syn->pCurPcm = syn->pPcm;
  // Clears the previous frame's harmonics before the cepstral stage writes new ones.
  tts_kx_RrInput_Reset(&syn->rr);
  if (tts_kx_Mrcc2Rr_ProcessFrame(syn->pCurCep, &syn->in, &syn->rr) != 0) return KX_RCCSYN_CEPSTRAL_FAILED;
  tts_kx_PcmOutput_SetLength(&syn->pcm, syn->pCurPcm->pSettings->s32FrameSize);
  if (tts_kx_Rr2Pcm_ProcessFrame(syn->pCurPcm, &syn->rr, &syn->pcm) != 0) return KX_RCCSYN_PCM_FAILED;
  // Tested only after both stages have run, so the frame is already synthesised when this error is
  // returned.
  if (count == nullptr || samples == nullptr) return KX_RCCSYN_ERR_FAILED;
  *count = syn->pcm.s32Length;
  *samples = syn->pcm.ps16Samples;
  return 0;
}

void tts_kx_RccSyn__reset_Synthesis(RccSyn *syn) {
  if (syn == nullptr) return;
  tts_kx_Rr2Pcm_Reset(syn->pPcm);
  if (syn->pCep != nullptr) tts_kx_Mrcc2Rr_Reset(syn->pCep);
}

void tts_kx_RccSyn__deinit_Synthesis(RccSyn *syn) {
  if (syn == nullptr || syn->rsrc == nullptr) return;
  tts_kx_Mrcc2Rr_Deallocate(syn->pCep);
  tts_kx_Rr2Pcm_Deallocate(syn->pPcm);
  // The current-frame pointers alias the same stages, so they are cleared together with the owning
  // ones.
  syn->pCep = syn->pCurCep = nullptr;
  syn->pPcm = syn->pCurPcm = nullptr;
  tts_kx_RrInput_DeallocateData(&syn->rr);
  tts_kx_MrccInput_DeallocateData(&syn->in);
  tts_kx_MrccInput_DeallocateData(&syn->in2);
  tts_kx_PcmOutput_DeallocateData(&syn->pcm);
}

TAMR_S32 tts_kx_RccSyn__GetEnergy(const RccSyn *syn) {
  return syn != nullptr ? tts_kx_RccSyn__GetEnergyFromInput(syn->pCep, &syn->in) : 0;
}

TAMR_S32 tts_kx_RccSyn__GetEnergyFromInput(const Mrcc2Rr *stage, const MrccInput *in) {
  return tts_kx_Mrcc2Rr_GetEnergy(stage, in);
}
