// Command-line options of the service program, read with getopt.
#include "cmdline.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Turns the argument words into a CommandLine in one pass. Each option writes its own field, and
// those other than -o and -t also overwrite one shared status, so the order of the words decides
// what getArgs returns. Values go through CopyValue, which turns a lack of memory into false: for
// -o and -t that leads to EndProgram, for -i, -l and -v to a message and further reading.
constexpr const char *kOptions = "Sb:i:M:t:o:l:v:h";

// Copies an option value; false when the copy gets no memory.
bool CopyValue(std::string &destination, const char *value) {
  try {
    destination.assign(value);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// emplace destroys the old value before it builds the new one, so after a failed copy the option
// counts as unset, even if an earlier one had set it.
bool CopyValue(std::optional<std::string> &destination, const char *value) {
  try {
    destination.emplace(value);
    return true;
  } catch (const std::bad_alloc &) {
    destination.reset();
    return false;
  }
}

[[noreturn]] void EndProgram() {
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

// Shows only what follows the last slash, so "/usr/bin/demo" is printed as "demo"; a null path
// gives an empty name.
void printHelp(const char *program) {
  const char *slash = program != nullptr ? std::strrchr(program, '/') : nullptr;
  const char *name = slash != nullptr ? slash + 1 : (program != nullptr ? program : "");
  std::printf("\n");
  std::printf("USAGE: ./build/[armel|amd64]/%s [OPTION]\n", name);
  std::printf("\n");
  std::printf("Options:\n");
  std::printf("-S Service mode\n");
  std::printf("\t-i Engine path\n");
  std::printf("-M Message mode [ speak | save | stop ]\n");
  std::printf("  \t-o Output file name\n");
  std::printf("  \t-t text\n");
  std::printf("  \t-l language\n");
  std::printf("  \t-v voice\n");
  std::printf("\t\n");
}

int getArgs(int argc, char *argv[], CommandLine &args) {
  const char *program = argc > 0 ? argv[0] : "";
  int status = 0;
  // Our own messages name bad options; getopt stays silent. Reset so that a
  // second command line (the tests read many) starts from its first word.
  opterr = 0;
  // Zero rather than one makes glibc also drop its hidden scan state, such as a position inside
  // grouped letters like -Sh.
  optind = 0;
  int option;
  while ((option = getopt(argc, argv, kOptions)) != -1) {
    switch (option) {
      case 'S':
        args.mode = kModeService;
        status = 1;
        break;
      case 'M': {
        args.mode = kModeMessage;
        // The colon after M in kOptions makes getopt demand a value, so optarg is not null here.
        std::string_view value = optarg;
        if (value == "speak") {
          args.process = kProcessSpeak;
        } else if (value == "save") {
          args.process = kProcessSave;
        } else if (value == "stop") {
          args.process = kProcessStop;
        } else {
          std::printf("No valid option for message mode.\n");
          printHelp(program);
          status = -1;
          // Leaves only the switch: later options are still read and may replace the -1. The mode
          // is already set to message, while process keeps its earlier value.
          break;
        }
        status = 1;
        break;
      }
      case 'i':
        if (!CopyValue(args.enginePath, optarg)) std::printf("Malloc for path failed.\n");
        status = 1;
        break;
      case 'l':
        if (!CopyValue(args.msgLang, optarg)) std::printf("Malloc for default language failed.\n");
        status = 1;
        break;
      case 'v':
        if (!CopyValue(args.msgVoice, optarg)) std::printf("Malloc for message voice failed.\n");
        status = 1;
        break;
      case 'o':
        if (!CopyValue(args.szOutFile, optarg)) {
          std::printf("Malloc for output file name failed.\n");
          std::printf("Output file not defined.\n");
          EndProgram();
        }
        std::printf("Output file name: %s\n", args.szOutFile.c_str());
        break;
      case 't':
        if (!CopyValue(args.text, optarg)) {
          std::printf("Malloc for output file name failed.\n");
          std::printf("No text to output.\n");
          EndProgram();
        }
        break;
      case 'h':
        printHelp(program);
        status = 1;
        break;
      case 'b':
        std::printf("Invalid argument.\n");
        printHelp(program);
        status = -1;
        break;
      // getopt answers '?' both for an unknown letter and for a missing value; optopt holds the
      // letter in either case.
      default:
        std::printf("Invalid option: %c\n", optopt);
        printHelp(program);
        status = -1;
        break;
    }
  }
  return status;
}
