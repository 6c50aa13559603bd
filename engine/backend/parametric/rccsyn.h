// The harmonic vocoder as the parametric driver uses it, `RccSyn`: created
// from a voice's MRCC settings block, reset before each utterance, called
// once per speech-parameter frame with that frame's cepstra (`MrccInput`)
// and handing back one block of 16-bit PCM. It chains the cepstral stage
// `Mrcc2Rr` and the PCM stage `Rr2Pcm` and owns the records between them.
#ifndef KX_BACKEND_PARAMETRIC_RCCSYN_H
#define KX_BACKEND_PARAMETRIC_RCCSYN_H

#include "backend/parametric/mrcc2rr.h"
#include "backend/parametric/rr2pcm.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/rsrc.h"

// Any failure to create the synthesiser, and a missing out parameter.
// Module 16 (the synthesisers), cause 6.
constexpr TAMR_ERROR KX_RCCSYN_ERR_FAILED = tts_kx_err_Make(16, 1, KX_ERR_NULL_ARG);
static_assert(KX_RCCSYN_ERR_FAILED == 0x81002006u, "creation failures are 0x81002006");
// Positive frame results: no samples for the frame.
constexpr TAMR_ERROR KX_RCCSYN_CEPSTRAL_FAILED = 7;
constexpr TAMR_ERROR KX_RCCSYN_PCM_FAILED = 10;

struct RccSyn {
  RsrcRecord *rsrc;
  const TAMR_S32 *ps32VoicingMap;  // slots 28 .. 32 of the settings block
  Mrcc2Rr *pCurCep;                // the stages of the frame in progress
  Rr2Pcm *pCurPcm;
  Mrcc2Rr *pCep;
  Rr2Pcm *pPcm;
  MrccInput in;   // filled by the driver before every frame
  MrccInput in2;  // not used by the frame path
  RrInput rr;
  PcmOutput pcm;
};

// 0 or KX_RCCSYN_ERR_FAILED (settings, tables, memory); a failed creation
// leaves nothing allocated.
TAMR_ERROR tts_kx_RccSyn__init_Synthesis(RsrcRecord *rsrc, RccSyn *syn, const TAMR_S32 *block);
// 0; 7 cepstral stage failed, 10 PCM stage failed (no samples); or
// KX_RCCSYN_ERR_FAILED for a missing out parameter. The samples stay valid
// until the next call.
TAMR_ERROR tts_kx_RccSyn__SynthesisOneFrame(RccSyn *syn, TAMR_S32 *count, const TAMR_S16 **samples);
void tts_kx_RccSyn__reset_Synthesis(RccSyn *syn);
// Releases everything; a second call does nothing.
void tts_kx_RccSyn__deinit_Synthesis(RccSyn *syn);
// 2^(c0 / 2) of the synthesiser's input or of a given one.
TAMR_S32 tts_kx_RccSyn__GetEnergy(const RccSyn *syn);
TAMR_S32 tts_kx_RccSyn__GetEnergyFromInput(const Mrcc2Rr *stage, const MrccInput *in);

#endif
