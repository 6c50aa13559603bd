// The two output callbacks the service hands the engine: speaking through
// the sound card and saving into a WAV file. Both lend the service's one
// PCM buffer and one mark buffer on every buffer request.
#ifndef KX_SERVICE_OUTCALLBACKS_H
#define KX_SERVICE_OUTCALLBACKS_H

#include "alsaout.h"
#include "config.h"
#include "kx_tts.h"
#include "outbuffers.h"
#include "wavfile.h"

// State of the speak callback; the pointer to it is the callback's user data.
// The pointers are borrowed and must outlive the synthesis.
struct SpeakState {
  ServiceConfig *config = nullptr;  // buffer sizes; the device sizes are written back
  OutputBuffers *buffers = nullptr;
  SoundCard *card = nullptr;
  int spInit = 0;  // 1 once the first buffer of the synthesis was lent
  // Looks for a stop request when the synthesis begins and before each
  // buffer is played (may be null).
  void (*stopCheck)(KX_HINSTANCE instance, void *context) = nullptr;
  void *stopContext = nullptr;
  // Called when the sound device cannot be set up; the service ends there.
  // Null: the request goes on without playback.
  void (*fatal)(void *context) = nullptr;
  void *fatalContext = nullptr;
};

// State of the save callback; the pointer to it is the callback's user data.
struct SaveState {
  ServiceConfig *config = nullptr;
  OutputBuffers *buffers = nullptr;
  jwUserData userData;  // szOutFile is set before each save request
};

// Both return 0 for every message.
TAMR_ERROR CbStartSpeakout(KX_HINSTANCE hTtsInst, void *pUserData, KX_CALLBACKMSG *pMsg);
TAMR_ERROR CbSaveSpeech(KX_HINSTANCE hTtsInst, void *pUserData, KX_CALLBACKMSG *pMsg);

#endif
