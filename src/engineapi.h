// The engine calls the service makes, as one table: the executable hands in
// the public kx_tts functions, tests a scripted engine.
#ifndef KX_SERVICE_ENGINEAPI_H
#define KX_SERVICE_ENGINEAPI_H

#include "kx_tts.h"

struct EngineApi {
  TAMR_ERROR (*initialize)(const KX_INSTALL *pInstall, KX_HSPEECH *phSpeech);
  TAMR_ERROR (*uninitialize)(KX_HSPEECH hSpeech);
  TAMR_ERROR (*open)(KX_HSPEECH hSpeech, void *hHeap, void *hLog, KX_HINSTANCE *phInstance);
  TAMR_ERROR (*close)(KX_HINSTANCE hInstance);
  TAMR_ERROR (*setParamList)(KX_HINSTANCE hInstance, const KX_PARAM *pParams, TAMR_U16 count);
  TAMR_ERROR (*setOutDevice)(KX_HINSTANCE hInstance, const KX_OUTDEVINFO *pOutDevInfo);
  TAMR_ERROR (*processText2Speech)(KX_HINSTANCE hInstance, const KX_INTEXT *pInText);
  TAMR_ERROR (*stop)(KX_HINSTANCE hInstance);
};

// The public functions of the engine (defined with the executable, which
// links the engine libraries).
const EngineApi &kxEngineApi();

#endif
