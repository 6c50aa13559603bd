// The demo speech voice's back end through the public functions: a stand-in
// component writes sentences into the linguistic database as the front end
// leaves them (words with transcriptions in the voice's phone codes), then
// "be/featextract", "uselect/bet1" and "synth/bet1" run over the voice's
// data from the build's demo folder. For end-to-end tests of the back end
// and its benchmark.
#ifndef KX_TESTS_DEMO_BACKEND_H
#define KX_TESTS_DEMO_BACKEND_H

#include <chrono>
#include <string>
#include <vector>

#include "fake_component.h"
#include "feature_env.h"
#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace kxtest {

struct BackEndSpeech {
  std::vector<int16_t> samples;
  std::vector<KX_MARKINFO> marks;  // prompt texts cleared (engine memory)
  unsigned rate = 22050;
  size_t sampleCount = 0;  // also when samples are not kept
  TAMR_ERROR result = 0;   // of the synthesis call

  double Seconds() const { return (double)sampleCount / rate; }
  double Rms() const;
};

// A sentence of `text` at input offset `base` whose words are (transcription
// in the voice's codes, offset in the text), each with its WORD marker; the
// last sentence ends the input.
LdSentence BackEndSentence(const std::string &text, TAMR_U16 base,
                           const std::vector<std::pair<std::string, TAMR_U16>> &words, bool last);

class DemoBackEnd {
 public:
  using Clock = std::chrono::steady_clock;

  // The voice at 22050 Hz (vssq5) or at 16000 Hz (sch1, Opus); PSOLA mode
  // over the vssq5 font's pitch marks. The stand-in writes one of
  // `sentences` a call, in turn; the last ends the input.
  DemoBackEnd(const std::string &demoDir, std::vector<LdSentence> sentences, bool opus, bool psola = false);
  DemoBackEnd(const DemoBackEnd &) = delete;
  DemoBackEnd &operator=(const DemoBackEnd &) = delete;

  // Opens the engine and an instance with UTF-8 input, marker mode 10007
  // and `extra` parameters.
  TAMR_ERROR Open(const std::vector<KX_PARAM> &extra = {});
  TAMR_ERROR Set(const KX_PARAM &p);
  // Synthesises `text` (the sentences' text) and returns what arrived.
  BackEndSpeech Speak(const std::string &text, bool keepSamples = true);

  TestHeap &Heap() { return heap_; }
  Clock::time_point started, firstBuffer;  // of the last Speak

 private:
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg);
  static std::string Header(bool opus, bool psola);

  bool opus_;
  std::vector<LdSentence> sentences_;
  TestHeap heap_;
  TestInstall install_;
  FakeComponents fakes_;
  TestEngine engine_{install_};
  KX_HINSTANCE inst_{};
  std::vector<char> buffer_ = std::vector<char>(4096);
  std::vector<KX_MARKINFO> markBuf_ = std::vector<KX_MARKINFO>(32);
  BackEndSpeech *speech_ = nullptr;
  bool keep_ = true, gotFirst_ = false;
};

}  // namespace kxtest

#endif
