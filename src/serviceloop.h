// One turn of the service loop: receive a request, apply its language and
// voice, speak or save it, answer the client; and the stop check the speak
// callback runs before every buffer.
#ifndef KX_SERVICE_SERVICELOOP_H
#define KX_SERVICE_SERVICELOOP_H

#include "startup.h"

enum class TurnResult {
  kContinue,
  kFatal,  // the service queue cannot be made again: the service ends with status 1
};

// One turn: a request received, handled and answered, or a pause of
// state.idlePause when none is waiting. A request that fails (a malformed
// record, a language or voice the engine refuses, no usable sound device,
// a file that could not be written) is answered with its error text, and
// the service goes on.
TurnResult polling(ServiceState &state);

// The stop check: a waiting "stop" ends the synthesis in hand and renews
// the service queue; any other request read here is dropped. An ending
// signal (loopRunning cleared) ends the synthesis too. True once the
// synthesis was stopped.
bool stopOutput(KX_HINSTANCE hTtsInst, void *serviceState);

#endif
