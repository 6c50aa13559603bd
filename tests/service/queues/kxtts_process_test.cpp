// The service program end to end: the real executable started in service
// mode on an engine directory the test writes, driven by the real client
// over real queues; saving gives the loopback pipeline's samples, speaking
// plays through libasound, a stop ends a speech early and SIGINT ends the
// service cleanly.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builtin/builtin_components.h"
#include "platform/broker.h"
#include "queue_env.h"
#include "test_datastream.h"
#include "test_install.h"

namespace {

using std::chrono::milliseconds;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::string &bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The loopback voice: its "audio" is the input text itself (in UTF-8, or
// as it came with `charset` "utf-16").
std::string LoopbackHeader(const std::string &voice, const std::string &charset = "utf-8") {
  return kxtest::PipelineHeader(
      kxtest::PipelineSpec{"pipeline/english/" + voice + "/22/text/pcm",
                           {"xcoder/mrksync"},
                           {{"language", "english"},
                            {"langcode", "enu"},
                            {"voice", voice},
                            {"frequencyhz", "22050"},
                            {"gender", "female"},
                            {"age", "adult"},
                            {"voiceoperatingpoint", "tessel-pro"},
                            {"audiooutputmimetype", "text/plain;charset=" + charset}},
                           {},
                           ""});
}

// One run of the program, its output going to a log file.
class Process {
 public:
  Process(const std::vector<std::string> &args, const std::string &cwd, const std::string &log,
          const std::map<std::string, std::string> &env = {})
      : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(120);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(121);
      dup2(fd, 1);
      dup2(fd, 2);
      for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
      std::vector<char *> argv;
      std::string exe = KXTTS_EXE;
      argv.push_back(exe.data());
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(122);
    }
  }
  ~Process() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      Wait(milliseconds(5000));
    }
  }
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // The exit status, or -1 when the process did not end in time (it is then
  // killed) or ended by a signal.
  int Wait(milliseconds limit) {
    if (done_) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        done_ = true;
        status_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    done_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }
  // True once the process has ended (its status then kept), without waiting.
  bool Ended() {
    if (done_) return true;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    done_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }
  void Signal(int sig) const { kill(pid_, sig); }
  pid_t Pid() const { return pid_; }
  std::string Output() const { return ReadAll(log_); }
  // Waits until the output holds `text` `count` times.
  bool WaitFor(const std::string &text, milliseconds limit, int count = 1) const {
    auto end = std::chrono::steady_clock::now() + limit;
    auto found = [&] {
      std::string out = Output();
      int n = 0;
      for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
      return n >= count;
    };
    while (!found()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

class ServiceProgram : public QueueEnv {
 protected:
  void SetUp() override {
    QueueEnv::SetUp();
    work_ = dir_.Path() + "/work";
    engine_ = dir_.Path() + "/engine/";
    mkdir(work_.c_str(), 0700);
    mkdir(engine_.c_str(), 0700);
    mkdir((engine_ + "voice").c_str(), 0700);
    mkdir((engine_ + "voice/hdr_files").c_str(), 0700);
    std::ofstream(engine_ + "voice/hdr_files/loop.hdr") << LoopbackHeader("loop");
    std::ofstream(engine_ + "voice/hdr_files/other.hdr") << LoopbackHeader("other");
    Config("");
  }
  void Config(const std::string &extra) {
    std::ofstream(work_ + "/TTSTamrek.jwcfg") << "[KX_PARAMID]\nLANGUAGE=\"english\"\nVOICE=\"loop\"\n"
                                              << extra;
  }
  std::unique_ptr<Process> Service(const std::map<std::string, std::string> &env = {}) {
    return std::make_unique<Process>(std::vector<std::string>{"-S", "-i", engine_}, work_,
                                     dir_.Path() + "/service" + std::to_string(runs_++) + ".log", env);
  }
  void Ready(Process &service) {
    ASSERT_TRUE(service.WaitFor("Polling\n", milliseconds(20000))) << service.Output();
  }
  // Runs the client; returns its exit status and keeps its output.
  int Client(const std::vector<std::string> &args) {
    Process client(args, work_, dir_.Path() + "/client" + std::to_string(runs_++) + ".log");
    int status = client.Wait(milliseconds(30000));
    clientOut_ = client.Output();
    return status;
  }
  // SIGINT or SIGTERM ends the service with status 0 and takes its queue
  // along.
  void Interrupt(Process &service, int sig = SIGINT) {
    service.Signal(sig);
    EXPECT_EQ(service.Wait(milliseconds(20000)), 0) << service.Output();
    std::string out = service.Output();
    EXPECT_NE(
        out.find("End process and cleanup.\nStarting cleanup.\nMsgqueue removed.\nMessage queue deleted.\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(Existing(serviceID), -1);
  }

  kxtest::TempDir dir_;
  std::string work_, engine_;
  std::string clientOut_;
  int runs_ = 0;
};

TEST_F(ServiceProgram, SaveWritesThePipelineOutputAsWav) {
  auto service = Service();
  Ready(*service);
  const std::string wav = dir_.Path() + "/hello.wav";
  ASSERT_EQ(Client({"-M", "save", "-t", "Hello world!", "-o", wav}), 0) << clientOut_;
  EXPECT_NE(clientOut_.find("Processing done.\n"), std::string::npos) << clientOut_;
  std::string bytes = ReadAll(wav);
  ASSERT_EQ(bytes.size(), 44u + 12u) << service->Output();
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(bytes, 4), 36u + 12u);
  EXPECT_EQ(Le32(bytes, 40), 12u);
  EXPECT_EQ(bytes.substr(44), "Hello world!");

  // The request's voice is taken; a longer text fills several buffers.
  Config("[Buffer]\nPCM_BUF_SIZE=64\n");
  const std::string text(1000, 'k');
  const std::string second = dir_.Path() + "/second.wav";
  ASSERT_EQ(Client({"-M", "save", "-t", text, "-o", second, "-l", "enu", "-v", "other"}), 0) << clientOut_;
  bytes = ReadAll(second);
  ASSERT_EQ(bytes.size(), 44u + 1000u);
  EXPECT_EQ(Le32(bytes, 40), 1000u);
  EXPECT_EQ(bytes.substr(44), text);
  Interrupt(*service);
}

TEST_F(ServiceProgram, FailedRequestsEndTheClientWithAnError) {
  auto service = Service();
  Ready(*service);
  EXPECT_EQ(Client({"-M", "save", "-t", "lost", "-o", dir_.Path() + "/missing/x.wav"}), 1);
  EXPECT_NE(clientOut_.find("The service answered: Error opening output file"), std::string::npos)
      << clientOut_;
  // An empty text never reaches the service.
  EXPECT_EQ(Client({"-M", "save", "-t", "", "-o", dir_.Path() + "/e.wav"}), 1);
  EXPECT_NE(clientOut_.find("No text to output.\n"), std::string::npos) << clientOut_;
  EXPECT_EQ(clientOut_.find("Sending a message"), std::string::npos);
  // The service goes on serving.
  ASSERT_EQ(Client({"-M", "save", "-t", "ok", "-o", dir_.Path() + "/ok.wav"}), 0) << clientOut_;
  EXPECT_EQ(ReadAll(dir_.Path() + "/ok.wav").size(), 46u);
  Interrupt(*service);
}

// Four clients save at once, again and again: each takes only the reply to
// its own request, so when it returns its file is there and whole.
TEST_F(ServiceProgram, EveryClientGetsTheReplyToItsOwnRequest) {
  Config("[Buffer]\nPCM_BUF_SIZE=64\n");
  auto service = Service();
  Ready(*service);
  constexpr int kClients = 4, kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Process>> clients;
    std::vector<std::string> texts, files;
    for (int c = 0; c < kClients; ++c) {
      texts.push_back("client " + std::to_string(c) + " round " + std::to_string(round) + " " +
                      std::string(400 + 100 * c, 'a' + c));
      if (texts.back().size() % 2 != 0) texts.back() += '.';  // whole 16-bit samples
      files.push_back(dir_.Path() + "/client" + std::to_string(c) + ".wav");
      clients.push_back(
          std::make_unique<Process>(std::vector<std::string>{"-M", "save", "-t", texts[c], "-o", files[c]},
                                    work_, dir_.Path() + "/c" + std::to_string(c) + ".log"));
    }
    std::vector<bool> checked(kClients, false);
    auto end = std::chrono::steady_clock::now() + milliseconds(60000);
    for (int left = kClients; left > 0 && std::chrono::steady_clock::now() < end;) {
      for (int c = 0; c < kClients; ++c) {
        if (checked[c] || !clients[c]->Ended()) continue;
        // Looked at the moment the client has returned.
        const std::string bytes = ReadAll(files[c]);
        checked[c] = true;
        --left;
        SCOPED_TRACE("round " + std::to_string(round) + " client " + std::to_string(c));
        EXPECT_EQ(clients[c]->Wait(milliseconds(0)), 0) << clients[c]->Output();
        ASSERT_EQ(bytes.size(), 44u + texts[c].size()) << clients[c]->Output();
        EXPECT_EQ(Le32(bytes, 40), texts[c].size());
        EXPECT_EQ(bytes.substr(44), texts[c]);
        // The reply came with the client's own process id as its type.
        EXPECT_NE(clients[c]->Output().find("Type: " + std::to_string(clients[c]->Pid()) + " Text: Done"),
                  std::string::npos)
            << clients[c]->Output();
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    for (int c = 0; c < kClients; ++c) ASSERT_TRUE(checked[c]) << "client " << c << " did not return";
  }
  // No temporary file is left beside the saves.
  size_t wavs = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir_.Path()))
    if (e.path().filename().string().find(".wav") != std::string::npos) ++wavs;
  EXPECT_EQ(wavs, (size_t)kClients);

  // A client of the earlier form sends and takes type 1; it is still served.
  const int in = Existing(serviceID), out = Existing(clientID);
  mymsgbuf record;
  ASSERT_TRUE(fillRecord(record, 1, "old", kProcessSave, dir_.Path() + "/old.wav", "", ""));
  ASSERT_EQ(msgsnd(in, &record, kMsgPayloadSize, IPC_NOWAIT), 0);
  mymsgbuf reply;
  auto until = std::chrono::steady_clock::now() + milliseconds(20000);
  while (receiveRecord(out, reply, 1, IPC_NOWAIT) < 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_STREQ(reply.mtext, "Done");
  EXPECT_EQ(reply.mtype, 1);
  EXPECT_EQ(ReadAll(dir_.Path() + "/old.wav").size(), 46u);  // "ol": whole samples
  Interrupt(*service);
}

// With UTF-16 input configured, the service hands the request's UTF-8
// text to the engine as UTF-16 and refuses a text that is not UTF-8.
TEST_F(ServiceProgram, Utf16InputTakesTheRequestsTextConverted) {
  std::ofstream(engine_ + "voice/hdr_files/loop16.hdr") << LoopbackHeader("loop16", "utf-16");
  std::ofstream(work_ + "/TTSTamrek.jwcfg")
      << "[KX_PARAMID]\nLANGUAGE=\"english\"\nVOICE=\"loop16\"\nTYPE_OF_CHAR=1\n";
  auto service = Service();
  Ready(*service);
  const std::string wav = dir_.Path() + "/wide.wav";
  ASSERT_EQ(Client({"-M", "save", "-t", "H\xc3\xa9 \xf0\x9f\x98\x80!", "-o", wav}), 0)
      << clientOut_ << service->Output();
  const std::u16string expected = u"H\u00e9 \U0001F600!";
  EXPECT_EQ(ReadAll(wav).substr(44),
            std::string(reinterpret_cast<const char *>(expected.data()), expected.size() * 2));
  // A lone surrogate written as UTF-8 bytes, and a cut sequence: refused,
  // and the service goes on.
  for (const char *bad : {"x \xed\xa0\x80 y", "x \xc3"}) {
    EXPECT_EQ(Client({"-M", "save", "-t", bad, "-o", dir_.Path() + "/bad.wav"}), 1);
    EXPECT_NE(clientOut_.find("The service answered: Error: The text is not valid UTF-8"), std::string::npos)
        << clientOut_;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/bad.wav"));
  ASSERT_EQ(Client({"-M", "save", "-t", "ok", "-o", wav}), 0) << clientOut_;
  EXPECT_EQ(ReadAll(wav).substr(44), std::string("o\0k\0", 4));
  Interrupt(*service);
}

TEST_F(ServiceProgram, StartsOnlyWithItsHeaderFolder) {
  std::remove((engine_ + "voice/hdr_files/loop.hdr").c_str());
  std::remove((engine_ + "voice/hdr_files/other.hdr").c_str());
  rmdir((engine_ + "voice/hdr_files").c_str());
  auto missing = Service();
  EXPECT_EQ(missing->Wait(milliseconds(20000)), 1);
  EXPECT_NE(missing->Output().find("Unable to open directory: " + engine_ + "voice/hdr_files/\n"),
            std::string::npos)
      << missing->Output();
  EXPECT_EQ(missing->Output().find("Init speech"), std::string::npos);

  // An empty folder gives an empty header text, which the engine refuses.
  mkdir((engine_ + "voice/hdr_files").c_str(), 0700);
  auto empty = Service();
  EXPECT_EQ(empty->Wait(milliseconds(20000)), 1);
  EXPECT_NE(empty->Output().find("Init speech\nError (kx_ttsInitialize) : "), std::string::npos)
      << empty->Output();
  EXPECT_EQ(Existing(serviceID), -1);
}

// Puts `record` (of `payload` bytes) on the service queue as some client
// did, and returns the service's answer, or "(none)".
std::string Ask(int serviceQueue, int clientQueue, const mymsgbuf &record, size_t payload = kMsgPayloadSize) {
  if (msgsnd(serviceQueue, &record, payload, IPC_NOWAIT) != 0) return "(not sent)";
  struct Access : QueueEnv {
    using QueueEnv::ReceiveWithin;
  };
  mymsgbuf reply;
  return Access::ReceiveWithin(clientQueue, reply, milliseconds(20000)) ? reply.mtext : "(none)";
}

TEST_F(ServiceProgram, OneBadRequestDoesNotStopTheService) {
  // No sound device at all for this service.
  const std::string alsa = dir_.Path() + "/nodevices.conf";
  std::ofstream(alsa) << "# no devices\n";
  auto service = Service({{"ALSA_CONFIG_PATH", alsa}});
  Ready(*service);
  const int in = Existing(serviceID), out = Existing(clientID);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  auto request = [&](const std::string &text, int process, const std::string &file, const std::string &lang,
                     const std::string &voice) {
    mymsgbuf record;
    EXPECT_TRUE(fillRecord(record, 1, text, process, file, lang, voice));
    return record;
  };
  const std::string wav = dir_.Path() + "/x.wav";
  mymsgbuf unterminated = request("hi", kProcessSave, wav, "", "");
  std::memset(unterminated.mvoice, 'v', sizeof unterminated.mvoice);

  EXPECT_EQ(Ask(in, out, request("hi", kProcessSave, wav, "", ""), 100),
            "Error: The message is shorter than a whole request.");
  EXPECT_EQ(Ask(in, out, unterminated), "Error: A text field of the message is not terminated.");
  EXPECT_EQ(
      Ask(in, out, request("hi", kProcessSave, wav, "", "nobody")).rfind("Error (kx_ttsSetParamList) : ", 0),
      0u);
  // The refused voice was not kept: a language alone goes with "loop".
  EXPECT_EQ(Ask(in, out, request("hi", kProcessSave, wav, "enu", "")), "Done") << service->Output();
  EXPECT_EQ(Ask(in, out, request("hi", kProcessSave, "/dev/full", "", "")),
            "Error writing data to file /dev/full.");
  EXPECT_EQ(Ask(in, out, request("hi", kProcessSpeak, "", "", "")),
            "Error: The sound device could not be set up.");
  EXPECT_EQ(Ask(in, out, request("ok", kProcessSave, wav, "", "")), "Done");
  EXPECT_EQ(ReadAll(wav).size(), 46u);
  Interrupt(*service, SIGTERM);
}

TEST_F(ServiceProgram, SecondServiceOnTheSameKeysDoesNotStart) {
  auto first = Service();
  Ready(*first);
  const int queue = Existing(serviceID);
  auto second = Service();
  EXPECT_EQ(second->Wait(milliseconds(20000)), 1);
  std::string out = second->Output();
  EXPECT_NE(out.find("Another service (process " + std::to_string(first->Pid()) +
                     ") is serving the message queues of " + keyDir_.Path() + "; this one ends.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Init speech"), std::string::npos);
  EXPECT_EQ(out.find("Msgqueue removed."), std::string::npos);
  // The first one keeps its queue and serves.
  EXPECT_EQ(Existing(serviceID), queue);
  ASSERT_EQ(Client({"-M", "save", "-t", "still here", "-o", dir_.Path() + "/s.wav"}), 0) << clientOut_;
  Interrupt(*first);
  // Once it has gone, a service starts again on the same keys.
  auto third = Service();
  Ready(*third);
  Interrupt(*third, SIGTERM);
}

// The service with "default" on a device of the test's own choosing.
class ProgramSpeaking : public ServiceProgram {
 protected:
  void UseAlsa(const std::string &config) {
    alsaConfig_ = dir_.Path() + "/asound.conf";
    std::ofstream(alsaConfig_) << config;
  }
  // Skips unless libasound can open "default" in the configuration written.
  void RequirePlayback() {
    setenv("ALSA_CONFIG_PATH", alsaConfig_.c_str(), 1);
    snd_config_update_free_global();
    snd_pcm_t *probe = nullptr;
    int err = snd_pcm_open(&probe, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (err >= 0) snd_pcm_close(probe);
    unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    if (err < 0) GTEST_SKIP() << "libasound cannot open the null device here (" << snd_strerror(err) << ")";
  }
  std::map<std::string, std::string> Env() const { return {{"ALSA_CONFIG_PATH", alsaConfig_}}; }
  std::string alsaConfig_;
};

TEST_F(ProgramSpeaking, SpeaksThroughTheNullDevice) {
  UseAlsa("pcm.!default {\n  type null\n}\n");
  RequirePlayback();
  auto service = Service(Env());
  Ready(*service);
  ASSERT_EQ(Client({"-M", "speak", "-t", "Say something"}), 0) << clientOut_ << service->Output();
  std::string out = service->Output();
  EXPECT_NE(out.find("Sample rate set to 22050\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Speakout finished successfully.\n"), std::string::npos);
  EXPECT_EQ(out.find("Output stopped."), std::string::npos);
  Interrupt(*service);
}

// Reads a FIFO to its end in the background; the count of bytes read. A
// writer that never comes is stood in for after 30 seconds, so that a
// failing test ends.
class FifoReader {
 public:
  explicit FifoReader(const std::string &path)
      : path_(path), thread_([this] {
          int fd = open(path_.c_str(), O_RDONLY);
          if (fd >= 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes_ += static_cast<size_t>(n);
            close(fd);
          }
          done_ = true;
        }) {}
  ~FifoReader() { Bytes(); }
  FifoReader(const FifoReader &) = delete;
  FifoReader &operator=(const FifoReader &) = delete;
  size_t Bytes() {
    auto end = std::chrono::steady_clock::now() + milliseconds(30000);
    while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
    if (!done_) {
      ADD_FAILURE() << "nothing opened " << path_ << " for writing";
      int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  size_t bytes_ = 0;
  std::thread thread_;
};

TEST_F(ProgramSpeaking, StopRequestEndsTheSpeechEarly) {
  UseAlsa("pcm.!default {\n  type null\n}\n");
  RequirePlayback();
  // "default" writes what it plays into a FIFO. The file plugin opens it
  // when the device is configured and waits for a reader there: that holds
  // the speech at its start for as long as the test wants, and the reader
  // counts what was played.
  const std::string fifo = dir_.Path() + "/played";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  UseAlsa("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + fifo +
          "\"\n  format \"raw\"\n}\n");
  Config("[Buffer]\nPCM_BUF_SIZE=64\nPCM_BUF_SIZE2=64\n");
  auto service = Service(Env());
  Ready(*service);
  const std::string text(3000, 's');

  // A whole speech plays every byte.
  {
    Process speak({"-M", "speak", "-t", text}, work_, dir_.Path() + "/speak1.log");
    FifoReader reader(fifo);
    ASSERT_EQ(speak.Wait(milliseconds(30000)), 0) << speak.Output() << service->Output();
    EXPECT_EQ(reader.Bytes(), text.size());
  }
  // A stop sent while the speech waits for its device ends it early.
  {
    Process speak({"-M", "speak", "-t", text}, work_, dir_.Path() + "/speak2.log");
    // The second speech has begun (the first one's lines are there too).
    ASSERT_TRUE(service->WaitFor("Start speakout\nSet output\nKX_MSG_BEGINPROCESS\n", milliseconds(20000), 2))
        << service->Output();
    ASSERT_EQ(Client({"-M", "stop"}), 0) << clientOut_;
    FifoReader reader(fifo);
    ASSERT_EQ(speak.Wait(milliseconds(30000)), 0) << speak.Output() << service->Output();
    EXPECT_NE(speak.Output().find("Processing done.\n"), std::string::npos);
    EXPECT_LT(reader.Bytes(), text.size());
    std::string out = service->Output();
    EXPECT_NE(out.find("Output stopped.\nSpeakout finished successfully.\n"), std::string::npos) << out;
  }
  // The renewed queue serves the next request.
  ASSERT_EQ(Client({"-M", "save", "-t", "after", "-o", dir_.Path() + "/after.wav"}), 0) << clientOut_;
  Interrupt(*service);
}

#ifdef KX_DEMO_SPEECH
// The service on the build's demo engine directory with its configuration
// saves a paragraph spoken by the demo speech voice as a 22050 Hz WAV file
// of speech (non-silent, about 60 ms a phone). The voice's pipeline opens once
// the demo language's word parser and database filler are built.
TEST_F(ServiceProgram, TheDemoSpeechVoiceSavesSpeechAsWav) {
  for (const char *name : {"pp/word_parser", "fe/fe_initlingdb"})
    for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
      if (std::string(psBrkInterfaceTable[i].brokerString) == name &&
          psBrkInterfaceTable[i].pfGetInterface == &tts_kx_brkhlp_NotBuilt_GetInterface)
        GTEST_SKIP() << name << " is not built yet";
  std::ifstream demoConfig(std::string(KX_DEMO_DIR) + "/TTSTamrek.jwcfg");
  std::ofstream(work_ + "/TTSTamrek.jwcfg") << demoConfig.rdbuf();
  auto service = std::make_unique<Process>(std::vector<std::string>{"-S", "-i", std::string(KX_DEMO_DIR) + "/"}, work_,
                                           dir_.Path() + "/demo-service.log");
  Ready(*service);
  const std::string wav = dir_.Path() + "/fox.wav";
  ASSERT_EQ(Client({"-M", "save", "-t", "The quick brown fox jumps over the lazy dog. Hello world, one two three.",
                    "-o", wav, "-l", "enu", "-v", "demovox"}),
            0)
      << clientOut_;
  const std::string bytes = ReadAll(wav);
  ASSERT_GT(bytes.size(), 44u) << service->Output();
  EXPECT_EQ(Le32(bytes, 24), 22050u);
  const size_t samples = (bytes.size() - 44) / 2;
  // "D @ k w I k ..." and "h @ l o&U w @` l d ...", without the pauses
  const double seconds = samples / 22050.0, phones = 33 + 16;
  EXPECT_GT(seconds, 0.060 * phones / 2);
  EXPECT_LT(seconds, 0.060 * phones * 2 + 2.0);  // and the waits after the sentences
  double sum = 0;
  for (size_t i = 0; i < samples; ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    sum += (double)v * v;
  }
  EXPECT_GT(std::sqrt(sum / samples), 1000);

  // The README's audio escape: the service finds "audio/chime.wav" as the
  // data file voice/dat_files/audio_chime.wav.dat of the engine directory,
  // and the saved speech holds the chime's samples as they are.
  const std::string chimeFile = ReadAll(std::string(KX_DEMO_DIR) + "/audio/chime.wav");
  ASSERT_GT(chimeFile.size(), 44u);
  auto samplesOf = [](const std::string &wavBytes) {
    std::vector<int16_t> v((wavBytes.size() - 44) / 2);
    std::memcpy(v.data(), wavBytes.data() + 44, v.size() * 2);
    return v;
  };
  const std::vector<int16_t> chime = samplesOf(chimeFile);
  const std::string chimed = dir_.Path() + "/chime.wav";
  ASSERT_EQ(Client({"-M", "save", "-t", "Hello ##audio=\"audio/chime.wav\"\\ world.", "-o", chimed, "-l",
                    "enu", "-v", "demovox"}),
            0)
      << clientOut_ << service->Output();
  const std::vector<int16_t> spoken = samplesOf(ReadAll(chimed));

  // An escape naming a FIFO without a writer is refused at once: the
  // request gets its error text, leaves no file, and the next is served.
  const std::string fifo = dir_.Path() + "/fifo.wav", refused = dir_.Path() + "/refused.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Client({"-M", "save", "-t", "Hello ##audio=\"" + fifo + "\"\\ world.", "-o", refused, "-l", "enu",
                    "-v", "demovox"}),
            1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(clientOut_.find("The service answered: Error (kx_ttsProcessText2Speech) : "), std::string::npos)
      << clientOut_;
  EXPECT_FALSE(std::filesystem::exists(refused));
  ASSERT_EQ(Client({"-M", "save", "-t", "Hello world.", "-o", refused, "-l", "enu", "-v", "demovox"}), 0)
      << clientOut_;
  EXPECT_GT(ReadAll(refused).size(), 44u);
  EXPECT_GT(spoken.size(), chime.size());
  EXPECT_NE(std::search(spoken.begin(), spoken.end(), chime.begin(), chime.end()), spoken.end());
  Interrupt(*service);
}

// With the service's UTF-16 option the demo speech voice speaks the
// request's text as it does in UTF-8: the saved speech is the same.
TEST_F(ServiceProgram, TheDemoSpeechVoiceSpeaksWithUtf16Input) {
  for (const char *name : {"pp/word_parser", "fe/fe_initlingdb"})
    for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
      if (std::string(psBrkInterfaceTable[i].brokerString) == name &&
          psBrkInterfaceTable[i].pfGetInterface == &tts_kx_brkhlp_NotBuilt_GetInterface)
        GTEST_SKIP() << name << " is not built yet";
  std::ifstream demoConfig(std::string(KX_DEMO_DIR) + "/TTSTamrek.jwcfg");
  const std::string config((std::istreambuf_iterator<char>(demoConfig)), std::istreambuf_iterator<char>());
  auto save = [&](const std::string &cfg, const std::string &wav) {
    std::ofstream(work_ + "/TTSTamrek.jwcfg") << cfg;
    auto service = std::make_unique<Process>(std::vector<std::string>{"-S", "-i", std::string(KX_DEMO_DIR) + "/"},
                                             work_, dir_.Path() + "/demo-service" + std::to_string(runs_++) + ".log");
    Ready(*service);
    EXPECT_EQ(Client({"-M", "save", "-t", "Hello world, one two three.", "-o", wav, "-l", "enu", "-v", "demovox"}), 0)
        << clientOut_ << service->Output();
    // Only with the option is a text that is not UTF-8 refused by the service.
    const bool wideInput = cfg.find("TYPE_OF_CHAR=1") != std::string::npos;
    EXPECT_EQ(Client({"-M", "save", "-t", "x \xc3", "-o", wav + ".bad", "-l", "enu", "-v", "demovox"}) == 1 &&
                  clientOut_.find("Error: The text is not valid UTF-8") != std::string::npos,
              wideInput)
        << clientOut_;
    Interrupt(*service);
    return ReadAll(wav);
  };
  std::string wide = config;
  const size_t at = wide.find("[KX_PARAMID]\n");
  ASSERT_NE(at, std::string::npos);
  wide.insert(at + 13, "TYPE_OF_CHAR=1\n");
  const std::string utf8 = save(config, dir_.Path() + "/utf8.wav"), utf16 = save(wide, dir_.Path() + "/utf16.wav");
  ASSERT_GT(utf8.size(), 44u + 22050);
  EXPECT_EQ(utf16, utf8);
}

// A request may name another demo voice: the service switches its instance
// to the PSOLA voice, whose pipeline also starts with the transcoder, and
// back (while the voice switch is not built, no switch is inserted on either
// side, however often the pipelines are built).
TEST_F(ServiceProgram, RequestsSwitchBetweenTheDemoSpeechVoices) {
  for (const char *name : {"pp/word_parser", "fe/fe_initlingdb"})
    for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
      if (std::string(psBrkInterfaceTable[i].brokerString) == name &&
          psBrkInterfaceTable[i].pfGetInterface == &tts_kx_brkhlp_NotBuilt_GetInterface)
        GTEST_SKIP() << name << " is not built yet";
  std::ifstream demoConfig(std::string(KX_DEMO_DIR) + "/TTSTamrek.jwcfg");
  std::ofstream(work_ + "/TTSTamrek.jwcfg") << demoConfig.rdbuf();
  auto service = std::make_unique<Process>(std::vector<std::string>{"-S", "-i", std::string(KX_DEMO_DIR) + "/"},
                                           work_, dir_.Path() + "/switch-service.log");
  Ready(*service);
  for (const char *voice : {"demopsola", "demovox", "demopsola"}) {
    SCOPED_TRACE(voice);
    const std::string wav = dir_.Path() + "/" + voice + std::to_string(runs_++) + ".wav";
    EXPECT_EQ(Client({"-M", "save", "-t", "The cat sat on the mat.", "-o", wav, "-l", "enu", "-v", voice}), 0)
        << clientOut_ << service->Output();
    EXPECT_GT(ReadAll(wav).size(), 44u + 11025);
  }
  Interrupt(*service);
}
#endif

}  // namespace
