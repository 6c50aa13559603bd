// One turn of the service loop: receive a request, apply its language and
// voice, speak or save it, answer the client; and the stop check the speak
// callback runs before every buffer.
#ifndef KX_SERVICE_SERVICELOOP_H
#define KX_SERVICE_SERVICELOOP_H

#include "startup.h"

enum class TurnResult {
  kContinue,
  kFatal,  // the service must end with status 1
};

// One turn: a request received, handled and answered, or a pause of
// state.idlePause when none is waiting.
TurnResult polling(ServiceState &state);

// The stop check: a waiting "stop" ends the synthesis in hand and renews
// the service queue; any other request read here is dropped.
void stopOutput(KX_HINSTANCE hTtsInst, void *serviceState);

#endif
