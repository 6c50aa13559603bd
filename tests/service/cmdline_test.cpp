// Options of the service program: modes, the client's request and the
// statuses of accepted and refused command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"

namespace {

// Runs getArgs on made-up command lines and compares the status, the filled fields and the exact
// printed text. Each command line goes through Parse, which builds an argument array, captures
// standard output around the call and returns all three results together. The first test walks a
// table of option orders and refusals, the second looks at the values a request carries. One usage
// string serves both the table and the direct printHelp test, so a change to the help text shows
// in both.
struct Parsed {
  int status;
  CommandLine args;
  std::string out;
};

// Takes the words by value because argv points into these very strings; once the pointers are
// collected, the vector must not grow or they would dangle. The program is given with a folder,
// yet the expected usage shows only its file name. Many calls run in one process, so getArgs has
// to start afresh each time.
Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/opt/bin/kxservice");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  // As for main, a null pointer follows the last argument; argc comes from words and does not
  // count it.
  argv.push_back(nullptr);
  Parsed run;
  testing::internal::CaptureStdout();
  run.status = getArgs(static_cast<int>(words.size()), argv.data(), run.args);
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

const std::string kUsage =
    "\nUSAGE: ./build/[armel|amd64]/kxservice [OPTION]\n\nOptions:\n-S Service mode\n\t-i Engine path\n"
    "-M Message mode [ speak | save | stop ]\n  \t-o Output file name\n  \t-t text\n  \t-l language\n"
    "  \t-v voice\n\t\n";

// The last option that decides the status wins: "-x -S" ends at 1, "-S -x" at -1. With no deciding
// option it stays 0. A refused process name still leaves the mode at message, and a later -S
// changes the mode but keeps the process already chosen.
TEST(CommandLine, Statuses) {
  struct Case {
    std::vector<std::string> words;
    int status;
    int mode;
    int process;
    std::string out;
  };
  const Case cases[] = {
      {{}, 0, kModeService, kProcessNone, ""},
      {{"-S"}, 1, kModeService, kProcessNone, ""},
      {{"-x", "-S"}, 1, kModeService, kProcessNone, "Invalid option: x\n" + kUsage},
      {{"-S", "-x"}, -1, kModeService, kProcessNone, "Invalid option: x\n" + kUsage},
      {{"-M", "speak"}, 1, kModeMessage, kProcessSpeak, ""},
      {{"-M", "save"}, 1, kModeMessage, kProcessSave, ""},
      {{"-M", "stop"}, 1, kModeMessage, kProcessStop, ""},
      {{"-M", "sav"}, -1, kModeMessage, kProcessNone, "No valid option for message mode.\n" + kUsage},
      {{"-M", "Speak"}, -1, kModeMessage, kProcessNone, "No valid option for message mode.\n" + kUsage},
      {{"-M", "speak", "-S"}, 1, kModeService, kProcessSpeak, ""},
      {{"-S", "-M", "stop"}, 1, kModeMessage, kProcessStop, ""},
      {{"-h"}, 1, kModeService, kProcessNone, kUsage},
      {{"-M", "save", "-h"}, 1, kModeMessage, kProcessSave, kUsage},
      {{"-b", "x"}, -1, kModeService, kProcessNone, "Invalid argument.\n" + kUsage},
      {{"-i"}, -1, kModeService, kProcessNone, "Invalid option: i\n" + kUsage},
      {{"-M"}, -1, kModeService, kProcessNone, "Invalid option: M\n" + kUsage},
      // -o and -t leave the status as it was.
      {{"-o", "out.wav"}, 0, kModeService, kProcessNone, "Output file name: out.wav\n"},
      {{"-x", "-t", "hello"}, -1, kModeService, kProcessNone, "Invalid option: x\n" + kUsage},
      {{"-l", "ENU", "-o", "a.wav", "-t", "hi"}, 1, kModeService, kProcessNone, "Output file name: a.wav\n"},
  };
  for (const Case &c : cases) {
    std::string words;
    for (const std::string &w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    Parsed run = Parse(c.words);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.args.mode, c.mode);
    EXPECT_EQ(run.args.process, c.process);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(CommandLine, RequestValues) {
  Parsed run = Parse({"-M", "save", "-i", "/srv/engine/", "-l", "ENU", "-v", "Bob", "-o", "/tmp/x.wav", "-t", "Hello there"});
  EXPECT_EQ(run.status, 1);
  // Stops the test here when no value was given, since reading an empty optional is undefined.
  ASSERT_TRUE(run.args.enginePath.has_value());
  EXPECT_EQ(*run.args.enginePath, "/srv/engine/");
  EXPECT_EQ(run.args.msgLang, "ENU");
  EXPECT_EQ(run.args.msgVoice, "Bob");
  EXPECT_EQ(run.args.szOutFile, "/tmp/x.wav");
  ASSERT_TRUE(run.args.text.has_value());
  EXPECT_EQ(*run.args.text, "Hello there");

  // Nothing given: no engine path and no text; the rest reads empty.
  Parsed bare = Parse({"-M", "speak"});
  EXPECT_FALSE(bare.args.enginePath.has_value());
  EXPECT_FALSE(bare.args.text.has_value());
  EXPECT_EQ(bare.args.szOutFile, "");
  EXPECT_EQ(bare.args.msgLang, "");
  EXPECT_EQ(bare.args.msgVoice, "");

  // An empty text is a given text.
  Parsed empty = Parse({"-t", ""});
  ASSERT_TRUE(empty.args.text.has_value());
  EXPECT_EQ(*empty.args.text, "");
}

TEST(CommandLine, UsageTextNamesTheProgramFile) {
  testing::internal::CaptureStdout();
  printHelp("kxservice");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsage);
}

}  // namespace
