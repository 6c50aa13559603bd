// The demo engine directory of a build through the public functions, for
// end-to-end tests and the whole-synthesis benchmark: every header file of
// voice/hdr_files joined into the broker's header text, every compiled data
// file of voice/dat_files in memory under its data name, one instance on a
// chosen voice, and an output device that keeps the samples and marks and
// times the first filled buffer. The data files are either read into the
// test streams (tests may replace them there) or, for the benchmarks,
// mapped from disk through memory-mapping functions in the install record.
#ifndef KX_TESTS_DEMO_ENGINE_H
#define KX_TESTS_DEMO_ENGINE_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace kxtest {

// A mark as delivered, its prompt text copied out of engine memory.
struct DemoMark {
  KX_MARKTYPE type{};
  size_t srcPos = 0, srcLen = 0, destPos = 0, destLen = 0;
  TAMR_U16 phoneme = 0;
  TAMR_U32 id = 0, param = 0;
  std::string text;
};

// The header files (*.hdr) of a demo folder's voice/hdr_files in name
// order, each a whole document, joined as the service joins them; empty
// when there are none or one cannot be read.
std::string DemoHeaders(const std::string &demoDir);

// A W&Z+ transcription of the demo language in the demo voices' one-byte
// codes, by the phone table <sourceDir>/lang/enu/arpabet.txt: symbols
// separated by blanks, or written together (the longest symbol first), as
// the dictionary and the decision tree write them. Empty when a symbol is
// not in the table.
std::string DemoVoiceCodes(const std::string &sourceDir, const std::string &wzp);

// Whether the built-in component row `name` has its component built.
bool DemoComponentBuilt(const char *name);
// The W&Z+ symbols of the phoneme marks, pauses left out, each followed by
// a blank, after one leading blank.
std::string DemoPhones(const std::vector<DemoMark> &marks);

// Mapped data files of a demo folder, read-only.
class DemoMappedFiles;

class DemoEngine {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Data { kInMemory, kMapped };

  // `demoDir`: the build's demo folder. The data name of a file is its name
  // without ".dat", '_' read as '/' ("uselect_demo_full.dat" holds
  // "uselect/demo/full"), as the service's data functions name them.
  // `moreHeaders`: header documents joined after the folder's. With
  // Data::kMapped the files stay on disk, mapped when the engine opens them
  // (Files() then serves nothing).
  explicit DemoEngine(const std::string &demoDir, size_t bufferBytes = 4096, const std::string &moreHeaders = "",
                      Data data = Data::kInMemory);
  ~DemoEngine();
  DemoEngine(const DemoEngine &) = delete;
  DemoEngine &operator=(const DemoEngine &) = delete;

  // Opens the class and one instance, sets the output device and the
  // language, voice, frequency (kHz), UTF-8 input and `extra` parameters.
  TAMR_ERROR Open(const std::string &voice, TAMR_U16 kHz, const std::vector<KX_PARAM> &extra = {});
  TAMR_ERROR SetParams(const std::vector<KX_PARAM> &params);
  // Synthesises UTF-8 text; what it delivered replaces the last results.
  TAMR_ERROR Speak(const std::string &text);
  // Text analysis of UTF-8 text: the records' languages and the analysed
  // text replace the last ones.
  TAMR_ERROR Analyze(const std::string &text);

  KX_HINSTANCE Instance() const { return inst_; }
  TestHeap &Heap() { return heap_; }
  TestInstall &Install() { return install_; }
  bool Loaded() const { return loaded_; }  // headers and data were found
  // What went wrong, for a failure message: the log's texts and public
  // messages, and the data names opened that do not exist.
  std::string Diagnostics() const;
  // With Data::kMapped: the windows into large data files mapped on their
  // own so far, and those of them the engine has not given back yet.
  size_t OwnWindowsMapped() const;
  size_t OwnWindowsOpen() const;

  // Results of the last Speak. With keepSamples false only sampleCount
  // grows (a long text's speech need not stay in memory).
  bool keepSamples = true;
  size_t sampleCount = 0;
  std::vector<int16_t> samples;
  std::vector<DemoMark> marks;
  size_t buffers = 0;
  bool ended = false;
  Clock::time_point started, firstBuffer;  // firstBuffer: when the first samples arrived
  bool gotFirst = false;
  // Results of the last Analyze: the language of each record, in order.
  std::vector<std::string> taLanguages;
  std::string taText;

 private:
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg);

  TestHeap heap_;
  std::unique_ptr<DemoMappedFiles> mapped_;
  std::string headers_;
  bool loaded_ = false;
  TestInstall install_;
  TestEngine engine_{install_};
  KX_HINSTANCE inst_{};
  std::vector<char> pcm_;
  std::vector<KX_MARKINFO> markBuf_;
  std::vector<char> taTextBuf_;
  std::vector<KX_TAINFO> taInfoBuf_;
};

}  // namespace kxtest

#endif
