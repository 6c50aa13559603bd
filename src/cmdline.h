// Command line of the service program: service mode (-S) or message mode
// (-M speak|save|stop) with the client's request.
#ifndef KX_SERVICE_CMDLINE_H
#define KX_SERVICE_CMDLINE_H

#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char *kDefaultEnginePath = "./kx_engine/";

enum : uint8_t { kModeService = 1, kModeMessage = 2 };
enum : int { kProcessNone = 0, kProcessSpeak = 1, kProcessSave = 2, kProcessStop = 3 };

struct CommandLine {
  uint8_t mode = kModeService;
  int process = kProcessNone;
  // Unset unless -i gave one; every path below it is a plain concatenation.
  std::optional<std::string> enginePath;
  std::string szOutFile;
  std::optional<std::string> text;
  std::string msgLang;
  std::string msgVoice;
};

// Reads the options into `args`. Returns the status of the last option that
// sets one: 1 accepted, -1 refused (the usage text has been printed), 0 when
// no option set a status. A copy of -o or -t that gets no memory ends the
// program with status 1.
int getArgs(int argc, char *argv[], CommandLine &args);

// The usage text; `program` is the program's path as started.
void printHelp(const char *program);

#endif
