// Output callbacks of the speak and save requests.
#include "outcallbacks.h"

#include <cstdio>

namespace {

size_t ConfiguredBytes(int bytes) { return bytes > 0 ? static_cast<size_t>(bytes) : 0; }

// Lends the buffers for a request of `pcmBytes`, cut to what was allocated.
void Lend(const OutputBuffers &buffers, size_t pcmBytes, KX_OUTDATA *out) {
  out->pOutPcmBuf = buffers.Pcm();
  out->cntPcmBufLen = buffers.Announce(pcmBytes);
  out->pMrkList = static_cast<KX_MARKINFO *>(buffers.Marks());
  out->cntMrkListLen = buffers.MarkCapacity();
}

// The PCM bytes of a handed-back buffer, never more than the buffer lent.
size_t FilledBytes(const OutputBuffers &buffers, const KX_OUTDATA &out) {
  return out.cntPcmBufLen < buffers.PcmCapacity() ? out.cntPcmBufLen : buffers.PcmCapacity();
}

void StopCheck(SpeakState &state, KX_HINSTANCE instance) {
  if (state.stopCheck != nullptr) state.stopCheck(instance, state.stopContext);
}

}  // namespace

TAMR_ERROR CbStartSpeakout(KX_HINSTANCE hTtsInst, void *pUserData, KX_CALLBACKMSG *pMsg) {
  auto *state = static_cast<SpeakState *>(pUserData);
  if (state == nullptr || pMsg == nullptr) return 0;
  auto *out = static_cast<KX_OUTDATA *>(pMsg->pParam);
  switch (pMsg->eMessage) {
    case KX_MSG_BEGINPROCESS:
      std::printf("KX_MSG_BEGINPROCESS\n");
      state->spInit = 0;
      if (state->card != nullptr && state->config != nullptr &&
          state->card->initSoundCard(state->config->period_size, state->config->buffer_size) ==
              SoundSetup::kFatal &&
          state->fatal != nullptr)
        state->fatal(state->fatalContext);
      StopCheck(*state, hTtsInst);
      break;
    case KX_MSG_OUTBUFREQ:
      std::printf("KX_MSG_OUTBUFFREQ\n");
      if (out != nullptr && state->buffers != nullptr && state->config != nullptr) {
        int configured = state->spInit ? state->config->pcm_buf_size2 : state->config->pcm_buf_size;
        Lend(*state->buffers, ConfiguredBytes(configured), out);
      }
      state->spInit = 1;
      break;
    case KX_MSG_OUTBUFDONE:
      std::printf("KX_MSG_OUTBUFDONE\n");
      StopCheck(*state, hTtsInst);
      if (out != nullptr && state->card != nullptr && state->buffers != nullptr)
        state->card->writeToSoundCard(out->pOutPcmBuf, FilledBytes(*state->buffers, *out));
      break;
    case KX_MSG_ENDPROCESS:
      std::printf("KX_MSG_ENDPROCESS\n");
      if (state->card != nullptr) state->card->uinitSoundCard();
      break;
    case KX_MSG_STOP:
      std::printf("KX_MSG_STOP\n");
      break;
    default:
      std::printf("KX unkown %d\n", static_cast<int>(pMsg->eMessage));
      break;
  }
  return 0;
}

TAMR_ERROR CbSaveSpeech(KX_HINSTANCE, void *pUserData, KX_CALLBACKMSG *pMsg) {
  auto *state = static_cast<SaveState *>(pUserData);
  if (state == nullptr || pMsg == nullptr) return 0;
  auto *out = static_cast<KX_OUTDATA *>(pMsg->pParam);
  switch (pMsg->eMessage) {
    case KX_MSG_BEGINPROCESS:
      std::printf("KX_MSG_BEGINPROCESS\n");
      audioFileOpen(state->userData);
      break;
    case KX_MSG_OUTBUFREQ:
      std::printf("KX_MSG_OUTBUFFREQ\n");
      if (out != nullptr && state->buffers != nullptr && state->config != nullptr)
        Lend(*state->buffers, ConfiguredBytes(state->config->pcm_buf_size), out);
      break;
    case KX_MSG_OUTBUFDONE:
      std::printf("KX_MSG_OUTBUFDONE\n");
      if (out != nullptr && state->buffers != nullptr)
        fileWrite(state->userData, out->pOutPcmBuf, FilledBytes(*state->buffers, *out));
      break;
    case KX_MSG_ENDPROCESS:
      std::printf("KX_MSG_ENDPROCESS\n");
      audioFileClose(state->userData);
      break;
    default:
      break;
  }
  return 0;
}
