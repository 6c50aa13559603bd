// Output callbacks of the speak and save requests.
#include "outcallbacks.h"

#include <cstdio>

namespace {

// Turns the engine's messages into playback on the sound card or a written file. The begin message
// opens the output, buffer requests lend the shared PCM and mark memory, done messages hand filled
// PCM back to be played or written, and the end message closes the output. Failures never travel
// in the return value: they stay in SpeakState or SaveState, which polling() reads once the
// synthesis is over. While speaking, a stop request or a device fault ends the synthesis through
// the function pointers in SpeakState.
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

bool StopCheck(SpeakState &state) {
  // A found stop holds until the next begin message, and the check is not run again: stopOutput
  // polls the service queue, so a needless call could take and drop a waiting request.
  if (!state.stopped && state.stopCheck != nullptr && state.stopCheck(state.instance, state.stopContext))
    state.stopped = true;
  return state.stopped;
}

// While the device is full, a stop ends the wait for room.
bool WaitCancelled(void *context) { return StopCheck(*static_cast<SpeakState *>(context)); }

void DeviceFailed(SpeakState &state, DeviceFault fault) {
  // The first fault wins: a stall after a failed setup keeps kSetup, so the engine is stopped once
  // and polling() answers with the setup error.
  if (state.deviceFault != DeviceFault::kNone) return;
  state.deviceFault = fault;
  if (state.deviceFailed != nullptr) state.deviceFailed(state.instance, state.deviceFailedContext);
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
      // Set before the device is touched, because DeviceFailed and StopCheck both pass the
      // instance on.
      state->instance = hTtsInst;
      state->stopped = false;
      state->deviceFault = DeviceFault::kNone;
      // A device that cannot play fails the request, whichever step failed.
      if (state->card != nullptr && state->config != nullptr &&
          state->card->initSoundCard(state->config->period_size, state->config->buffer_size) !=
              SoundSetup::kReady)
        DeviceFailed(*state, DeviceFault::kSetup);
      StopCheck(*state);
      break;
    case KX_MSG_OUTBUFREQ:
      std::printf("KX_MSG_OUTBUFFREQ\n");
      if (out != nullptr && state->buffers != nullptr && state->config != nullptr) {
        // The first buffer of a synthesis takes pcm_buf_size, later ones pcm_buf_size2. A negative
        // setting becomes 0, and one above the allocation is cut: 8192 with 4096 bytes allocated
        // announces 4096.
        int configured = state->spInit ? state->config->pcm_buf_size2 : state->config->pcm_buf_size;
        Lend(*state->buffers, ConfiguredBytes(configured), out);
      }
      state->spInit = 1;
      break;
    case KX_MSG_OUTBUFDONE: {
      std::printf("KX_MSG_OUTBUFDONE\n");
      // A stop found here does not skip the write below; its guard then answers true whenever it
      // is asked.
      StopCheck(*state);
      if (out != nullptr && state->card != nullptr && state->buffers != nullptr) {
        const WriteGuard guard{WaitCancelled, state};
        state->card->writeToSoundCard(out->pOutPcmBuf, FilledBytes(*state->buffers, *out), &guard);
        if (state->card->Stalled()) DeviceFailed(*state, DeviceFault::kStalled);
      }
      break;
    }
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
