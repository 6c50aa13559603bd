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

// How the sound device failed a speak request.
enum class DeviceFault {
  kNone,
  kSetup,    // it could not be set up (or not configured for playback)
  kStalled,  // it stopped draining and was given up
};

// State of the speak callback; the pointer to it is the callback's user data.
// The pointers are borrowed and must outlive the synthesis.
struct SpeakState {
  ServiceConfig *config = nullptr;  // buffer sizes; the device sizes are written back
  OutputBuffers *buffers = nullptr;
  SoundCard *card = nullptr;
  int spInit = 0;  // 1 once the first buffer of the synthesis was lent
  // Looks for a stop request when the synthesis begins, before each buffer
  // is played and while a full device is waited for (may be null). True
  // once the synthesis in hand has been stopped.
  bool (*stopCheck)(KX_HINSTANCE instance, void *context) = nullptr;
  void *stopContext = nullptr;
  // Called once when the device fails the request (the fault is in
  // deviceFault); it stops the synthesis. Null: the synthesis goes on
  // without playback.
  void (*deviceFailed)(KX_HINSTANCE instance, void *context) = nullptr;
  void *deviceFailedContext = nullptr;
  // Per synthesis.
  DeviceFault deviceFault = DeviceFault::kNone;
  bool stopped = false;  // the stop check found the synthesis stopped
  KX_HINSTANCE instance{};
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
