// The engine call table over the public kx_tts functions.
#include "engineapi.h"

const EngineApi &kxEngineApi() {
  static const EngineApi api = {kx_ttsInitialize,   kx_ttsUnInitialize, kx_ttsOpen,
                                kx_ttsClose,        kx_ttsSetParamList, kx_ttsSetOutDevice,
                                kx_ttsProcessText2Speech, kx_ttsStop};
  return api;
}
