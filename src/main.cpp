// The speech service program: service mode runs the engine and answers
// requests from its message queue; message mode sends one request.
#include <cstdio>
#include <memory>

#include "cmdline.h"
#include "config.h"
#include "engineapi.h"
#include "msgqueue.h"
#include "startup.h"

int main(int argc, char *argv[]) {
  // Lines reach a pipe or a log as they are printed, in order with the
  // signal handler's own line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto state = std::make_unique<ServiceState>();  // the error texts are built with it
  if (getArgs(argc, argv, state->args) < 0) {
    std::printf("Getting input parameter failed.\n");
    return 1;
  }
  state->enginePath = state->args.enginePath.value_or(kDefaultEnginePath);
  ReadConfig(state->configText, state->config, state->configFile);
  if (state->args.mode == kModeService) {
    std::printf("SERVICE MODE\n");
    // The service's request language and voice start empty.
    state->args.msgLang.clear();
    state->args.msgVoice.clear();
    state->args.process = kProcessNone;
    state->api = &kxEngineApi();
    startService(*state);
  }
  std::printf("MESSAGE MODE\n");
  state->mainRc = msgtool(state->args);
  return state->mainRc;
}
