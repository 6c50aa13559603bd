// The front end alone: a few pages of English prose through the public
// functions on the demo's text-only front-end voice, over the demo engine
// directory of this build (its header files and compiled language data).
// Reports words per second, heap calls per sentence and the peak of live
// heap bytes during one request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_engine.h"
#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace {

constexpr const char *kVoice = "demophon";

// Lends the engine its output buffers and tallies what comes back. The same buffers are handed out
// on every request, so a chunk has to be evaluated in the callback that delivers it.
struct Output {
  std::vector<char> buffer = std::vector<char>(4096);
  std::vector<KX_MARKINFO> marks = std::vector<KX_MARKINFO>(256);
  size_t bytes = 0, sentences = 0;
  // Static, to fit a plain function pointer. The object comes back through the user pointer
  // registered with the output device. Other messages are accepted and ignored.
  static TAMR_ERROR Callback(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
    auto *self = static_cast<Output *>(user);
    auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
    if (msg->eMessage == KX_MSG_OUTBUFREQ) {
      out->pOutPcmBuf = self->buffer.data();
      out->cntPcmBufLen = self->buffer.size();
      out->pMrkList = self->marks.data();
      // The mark list's length is passed in bytes, not in marks: 256 times the size of one record.
      out->cntMrkListLen = self->marks.size() * sizeof(KX_MARKINFO);
    } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
      // Each sentence's phoneme string ends with its NUL.
      const char *p = static_cast<const char *>(out->pOutPcmBuf);
      // Adds one per NUL, so a sentence spread over several buffers still counts once, and a
      // buffer holding two terminators adds two.
      for (size_t k = 0; k < out->cntPcmBufLen; ++k) self->sentences += p[k] == 0;
      self->bytes += out->cntPcmBufLen;
    }
    return 0;
  }
};

// The output device keeps a pointer to the member "out", so an Engine must stay where it was
// constructed. Any early return in the constructor leaves "ok" false, which the benchmark checks
// before speaking.
struct Engine {
  kxtest::TestHeap heap;
  kxtest::TestInstall install{heap, kxtest::DemoHeaders(KX_DEMO_DIR)};
  kxtest::TestEngine engine{install};
  KX_HINSTANCE inst{};
  Output out;
  bool ok = false;

  Engine() {
    // The directory macro has to end in a slash, as the path is simply appended.
    const std::string dat = std::string(KX_DEMO_DIR) + "voice/dat_files/";
    for (const char *name : {"pp/text/parser/enu", "pp/sent/parser/enu", "pp/word/parser/enu", "sysdct/enu",
                             "sysdct", "lid", "phonmap/enu/demophon", "dt/enu/demo", "depes/enu", "clm"}) {
      std::string file = name;
      // The file name has underscores for the slashes, while the data is registered under the
      // slashed name: "sysdct/enu" is read from sysdct_enu.dat.
      for (char &c : file) c = c == '/' ? '_' : c;
      // A file that does not exist is skipped without an error, so the engine may run with less
      // data.
      if (std::filesystem::exists(dat + file + ".dat")) install.Files().Add(name, kxtest::ReadFile(dat + file + ".dat"));
    }
    if (engine.Open(&inst) != 0) return;
    KX_OUTDEVINFO dev{&out, &Output::Callback};
    if (kx_ttsSetOutDevice(inst, &dev) != 0) return;
    // Each eID decides which member of the union is filled: a string for language and voice, a
    // number for the other two.
    KX_PARAM params[4]{};
    params[0].eID = KX_PARAM_LANGUAGE;
    std::snprintf(params[0].uValue.szStringValue, sizeof params[0].uValue.szStringValue, "english");
    params[1].eID = KX_PARAM_VOICE;
    std::snprintf(params[1].uValue.szStringValue, sizeof params[1].uValue.szStringValue, "%s", kVoice);
    params[2].eID = KX_PARAM_FREQUENCY;
    params[2].uValue.usValue = 22;
    params[3].eID = KX_PARAM_TYPE_OF_CHAR;
    params[3].uValue.usValue = 2;  // UTF-8
    ok = kx_ttsSetParamList(inst, params, 4) == 0;
  }
  bool Speak(const std::string &text) {
    const KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
    return kx_ttsProcessText2Speech(inst, &in) == 0;
  }
};

// Counts the places where a non-blank follows a blank or the start of the text, so runs of blanks
// add nothing: "a  b" gives 2.
size_t Words(const std::string &text) {
  size_t n = 0;
  bool in = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    n += !blank && !in;
    in = !blank;
  }
  return n;
}

void BM_FrontEnd(benchmark::State &state) {
  const std::string text = kxtest::ReadFile(std::string(KX_BENCH_DATA_DIR) + "prose_enu.txt");
  Engine e;
  if (text.empty() || !e.ok) {
    state.SkipWithError("the demo engine directory or the prose is missing");
    return;
  }
  // The first request loads the pipeline and its data.
  if (!e.Speak(text) || e.out.sentences == 0) {
    state.SkipWithError("the request failed");
    return;
  }
  // Taken from the first request and applied to every later one, since the text is the same. The
  // check above keeps it from being zero, and it is a divisor below.
  const size_t sentences = e.out.sentences;
  // Has to be read before the loop, whose ResetPeak discards the peak reached while loading.
  const size_t total = e.heap.PeakBytes();  // the engine, its pipeline and data, and one request
  long calls = 0;
  size_t peak = 0;
  for (auto _ : state) {
    e.out.sentences = 0;
    // Live bytes before the request are subtracted from its peak, leaving only what the request
    // adds. With 5.0 MiB live and a peak of 5.5 MiB, that is 512 KiB.
    const size_t base = e.heap.LiveBytes();
    e.heap.ResetPeak();
    const long before = e.heap.AllocCalls();
    if (!e.Speak(text)) state.SkipWithError("the request failed");
    calls += e.heap.AllocCalls() - before;
    peak = std::max(peak, e.heap.PeakBytes() - base);
  }
  const double requests = (double)state.iterations();
  state.counters["words/s"] = benchmark::Counter(requests * (double)Words(text), benchmark::Counter::kIsRate);
  state.counters["words"] = (double)Words(text);
  state.counters["sentences"] = (double)sentences;
  state.counters["heap calls/sentence"] = (double)calls / (requests * (double)sentences);
  state.counters["request peak heap KiB"] = (double)peak / 1024.0;
  // After the loop the heap knows only the last request's peak, so the loading peak saved earlier
  // is compared with it.
  state.counters["peak heap KiB"] = (double)std::max(total, e.heap.PeakBytes()) / 1024.0;
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond);

}  // namespace
