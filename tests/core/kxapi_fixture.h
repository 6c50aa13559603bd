// Shared pieces of the public interface tests: fake pipeline components (a
// tone synthesiser, pass-through stages, a text parser for text analysis,
// the phoneme-map service), the header text of the test voices, and an
// output callback that records every message.
#ifndef KX_TESTS_CORE_KXAPI_FIXTURE_H
#define KX_TESTS_CORE_KXAPI_FIXTURE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "test_install.h"

namespace kxapitest {

// A marker the fakes write; `text` becomes the string argument when `hasText`.
struct Marker {
  TAMR_U32 type = 0;
  TAMR_U32 refPos = 0, refLen = 0, curPos = 0, curLen = 0;
  uint64_t number = 0;
  bool hasText = false;
  std::string text;
};

Marker NumberMarker(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos, uint64_t number = 0);
Marker TextMarker(TAMR_U32 type, TAMR_U32 refPos, TAMR_U32 refLen, TAMR_U32 curPos, const std::string &text);

// "test/tone": writes `samples` samples of ToneSample and the markers, all in
// its first Process, and ends its streams.
struct ToneConfig {
  TAMR_U32 samples = 0;
  std::vector<Marker> markers;
  std::string audioType = "audio/L16;rate=22050";
};
int16_t ToneSample(TAMR_U32 index);

// "phonmap": the phoneme-map service behind the shared object "PHONMAP".
struct PhonmapConfig {
  std::map<int, std::string> symbols;  // TTS phoneme byte -> W&Z+ symbol
  std::vector<std::string> languages{"enu"};
};

// Installs "test/tone", "test/pass1", "test/pass2", "test/reader",
// "pp/text_parser" and "phonmap" beside the built-in components for its
// lifetime. "pp/text_parser" writes `parserMarkers` to the marker stream in
// its first Process. "test/tone" owns resources of the content type
// "application/x-test-dict".
class Fakes {
 public:
  Fakes();
  ~Fakes();
  Fakes(const Fakes &) = delete;
  Fakes &operator=(const Fakes &) = delete;

  // The rows that stand the fakes in: attach them to each engine class
  // (TestInstall::ExtraComponents, kxtest::AttachComponents).
  static const KxBrkInterfaceRow *Rows();

  static Fakes *current;
  ToneConfig tone;
  std::vector<Marker> parserMarkers;
  PhonmapConfig phonmap;
  std::vector<std::string> calls;  // "ObjOpen test/tone", "Process test/tone", ...
  int openObjects = 0;
  int loadedResources = 0;
  int Count(const std::string &call) const;
};

// The test voices, all "english" ("enu") at 22 kHz:
//   anna    tone synthesiser (markers, lip sync through PHONMAP); phoneme
//           input echoes the phoneme bytes (marker sync only)
//   loop16  "xcoder/mrksync" alone with the UTF-16 input as its output
//   loop8   the same for UTF-8 input
//   tana    text parser, two passes and the marker reader (text analysis);
//           outside text analysis it echoes its UTF-8 input
// and "french"/"marie" at 16 kHz with a tone.
std::string StandardHeader();
// The voice selection list {language, voice, frequency}.
std::vector<KX_PARAM> Voice(const std::string &language, const std::string &voice, TAMR_U16 kHz);
KX_PARAM NumberParam(KX_PARAMID id, TAMR_U16 value);
KX_PARAM TextParam(KX_PARAMID id, const std::string &value);

// One message as the application saw it.
struct Event {
  KX_MSG message = 0;
  TAMR_S32 value = 0;
  size_t pcmLength = 0;   // KX_MSG_OUTBUFDONE: bytes
  size_t markLength = 0;  // KX_MSG_OUTBUFDONE: marks
};

struct Mark {
  KX_MARKINFO info{};
  std::string promptId;
};

// The output callback: answers buffer requests with its buffers and records
// every message, the delivered bytes and marks. `hook` runs first for each
// message; a non-zero answer of it is the callback's answer.
class Recorder {
 public:
  explicit Recorder(size_t pcmBytes = 4096, size_t markBytes = 64 * sizeof(KX_MARKINFO));
  KX_OUTDEVINFO Device() { return KX_OUTDEVINFO{this, &Recorder::Callback}; }

  size_t pcmBytes;   // offered at each request
  size_t markBytes;  // offered at each request (bytes)
  std::function<TAMR_ERROR(KX_HINSTANCE, KX_CALLBACKMSG *)> hook;
  // Runs after the recorder answered (a request may be changed there).
  std::function<void(KX_CALLBACKMSG *)> post;
  // Text analysis buffers are made of the announced sizes.
  std::vector<Event> events;
  std::string audio;  // delivered PCM bytes
  std::vector<Mark> marks;
  std::string taText;
  std::vector<KX_TAINFO> taInfo;

  std::vector<KX_MSG> Messages() const;
  void Clear();

  static TAMR_ERROR Callback(KX_HINSTANCE instance, void *user, KX_CALLBACKMSG *msg);

 private:
  std::vector<unsigned char> pcm_;
  std::vector<KX_MARKINFO> markList_;
  std::vector<char> taTextBuffer_;
  std::vector<KX_TAINFO> taInfoBuffer_;
};

// A test heap, the fakes, an install over the header text, an engine with
// one instance whose output goes to `rec`.
struct World {
  explicit World(const std::string &header = StandardHeader(), size_t pcmBytes = 4096);
  kxtest::TestHeap heap;
  Fakes fakes;
  kxtest::TestInstall install;
  kxtest::TestEngine engine;
  Recorder rec;
  KX_HINSTANCE inst{};

  // Opens the instance and sets the recorder as its output device.
  TAMR_ERROR Open();
  TAMR_ERROR Set(const std::vector<KX_PARAM> &list);
  TAMR_ERROR Select(const std::string &voice, const std::string &language = "english", TAMR_U16 kHz = 22);
  // kx_ttsProcessText2Speech of the bytes.
  TAMR_ERROR Speak(const std::string &bytes, KX_TEXTFORMAT format = KX_NORM_TEXT);
  // A value of the instance's parameter store ("<missing>" when absent).
  std::string Param(const char *name);
  RsrcRecord *Rsrc();
  // The instance's state word.
  TAMR_U32 State();
};

// UTF-16 units (host order) of an ASCII text, as bytes.
std::string Utf16(const std::string &ascii);
KX_INTEXT Text(const std::string &bytes, KX_TEXTFORMAT format = KX_NORM_TEXT);

}  // namespace kxapitest

#endif
