// Whole synthesis through the public functions on the demo engine directory:
// a text file spoken by one voice, with the real-time factor (seconds of
// speech per CPU second), the time to the first audio buffer (for the whole
// text and for its first sentence alone), the peak resident memory and the
// engine's heap calls per sentence.
//   bench_synthesis [--voice NAME] [--khz N] [--demo DIR] [--in-memory] [--repeat N] [--wav OUT]
//                   [--marks OUT] [--started NS] TEXTFILE
// (--wav saves the speech of the whole text as a 16-bit mono WAV file;
// --marks asks for every mark (marker mode 10007) and writes those of the
// whole text, one a line;
// --started gives the wall-clock time in nanoseconds since the epoch at
// which the caller started the process, e.g. `--started $(date +%s%N)`,
// for the cold start from the process start rather than from main)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_process.h"
#include "demo_engine.h"

namespace {

using kxbench::CpuSeconds;
using kxbench::PeakRssKb;


// Sentences: runs of text ended by '.', '!' or '?' before a blank or the end.
size_t Sentences(const std::string &text, size_t *firstEnd) {
  size_t n = 0;
  *firstEnd = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || std::isspace((unsigned char)text[i + 1]))) {
      if (n == 0) *firstEnd = i + 1;
      ++n;
    }
  }
  return n == 0 && !text.empty() ? 1 : n;
}

size_t Words(const std::string &text) {
  size_t n = 0;
  bool in = false;
  for (char c : text) {
    const bool blank = std::isspace((unsigned char)c) != 0;
    if (!blank && !in) ++n;
    in = !blank;
  }
  return n;
}

bool WriteWav(const std::string &path, const std::vector<int16_t> &samples, unsigned rate) {
  const auto u32 = [](std::string &o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back((char)(v >> (8 * i)));
  };
  const auto u16 = [](std::string &o, uint16_t v) {
    o.push_back((char)v);
    o.push_back((char)(v >> 8));
  };
  const uint32_t bytes = (uint32_t)(samples.size() * 2);
  std::string h = "RIFF";
  u32(h, 36 + bytes);
  h += "WAVEfmt ";
  u32(h, 16);
  u16(h, 1);
  u16(h, 1);
  u32(h, rate);
  u32(h, rate * 2);
  u16(h, 2);
  u16(h, 16);
  h += "data";
  u32(h, bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(h.data(), (std::streamsize)h.size());
  out.write(reinterpret_cast<const char *>(samples.data()), (std::streamsize)bytes);
  return (bool)out;
}

// One line a mark: type, source and destination positions and lengths,
// phoneme, id, parameter and the prompt text.
bool WriteMarks(const std::string &path, const std::vector<kxtest::DemoMark> &marks) {
  std::ofstream out(path);
  for (const kxtest::DemoMark &m : marks) {
    out << m.type << ' ' << m.srcPos << ' ' << m.srcLen << ' ' << m.destPos << ' ' << m.destLen << ' ' << m.phoneme
        << ' ' << m.id << ' ' << m.param << ' ' << m.text << '\n';
  }
  return (bool)out;
}

double Ms(kxtest::DemoEngine::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char **argv) {
  const auto processStart = kxtest::DemoEngine::Clock::now();
  kxbench::DemoOptions options;
  std::string path, wav, marksOut;
  unsigned repeat = 1;
  long long startedNs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options.Take(argc, argv, &i)) continue;
    if (a == "--repeat" && i + 1 < argc) repeat = (unsigned)std::atoi(argv[++i]);
    else if (a == "--wav" && i + 1 < argc) wav = argv[++i];
    else if (a == "--marks" && i + 1 < argc) marksOut = argv[++i];
    else if (a == "--started" && i + 1 < argc) startedNs = std::atoll(argv[++i]);
    else if (path.empty() && a[0] != '-') path = a;
    else {
      std::fprintf(stderr,
                   "usage: bench_synthesis [--voice NAME] [--khz N] [--demo DIR] [--in-memory] [--repeat N] [--wav OUT] "
                   "[--marks OUT] [--started NS] TEXTFILE\n");
      return 2;
    }
  }
  const std::string &voice = options.voice, &demo = options.demo;
  const unsigned khz = options.khz;
  const bool inMemory = options.inMemory;
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    std::fprintf(stderr, "bench_synthesis: cannot read the text file \"%s\"\n", path.c_str());
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t firstEnd = 0;
  const size_t sentences = Sentences(text, &firstEnd);
  const unsigned rate = khz == 22 ? 22050 : khz == 11 ? 11025 : khz * 1000;

  kxtest::DemoEngine engine(demo, 4096, "", options.Data());
  if (!engine.Loaded()) {
    std::fprintf(stderr, "bench_synthesis: no demo engine directory in %s\n", demo.c_str());
    return 1;
  }
  std::vector<KX_PARAM> params;
  if (!marksOut.empty()) params.push_back(kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007));
  TAMR_ERROR e = engine.Open(voice, (TAMR_U16)khz, params);
  if (e != 0) {
    std::fprintf(stderr, "bench_synthesis: opening voice %s at %u kHz failed: 0x%08x\n%s", voice.c_str(), khz, e,
                 engine.Diagnostics().c_str());
    return 1;
  }
  // The first sentence alone, once to warm up (voice data loaded and
  // shared) and once measured.
  const std::string first = text.substr(0, firstEnd);
  e = engine.Speak(first);
  const double coldTtfb = engine.gotFirst ? Ms(engine.firstBuffer - processStart) : -1;
  // The first buffer on the wall clock, for the time from the process start.
  double fromStart = -1;
  if (startedNs > 0 && engine.gotFirst) {
    const auto firstWall = std::chrono::system_clock::now() -
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               kxtest::DemoEngine::Clock::now() - engine.firstBuffer);
    const long long firstNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(firstWall.time_since_epoch()).count();
    fromStart = (double)(firstNs - startedNs) / 1e6;
  }
  if (e != 0 || (e = engine.Speak(first)) != 0) {
    std::fprintf(stderr, "bench_synthesis: the first sentence failed: 0x%08x\n%s", e, engine.Diagnostics().c_str());
    return 1;
  }
  const double firstTtfb = engine.gotFirst ? Ms(engine.firstBuffer - engine.started) : -1;

  engine.keepSamples = !wav.empty();
  double cpu = 0, audio = 0, ttfb = 0;
  long heapCalls = 0;
  size_t peakHeap = 0;
  size_t marks = 0;
  for (unsigned r = 0; r < repeat; ++r) {
    const long calls = engine.Heap().AllocCalls();
    const size_t live = engine.Heap().LiveBytes();
    engine.Heap().ResetPeak();
    const double c0 = CpuSeconds();
    if ((e = engine.Speak(text)) != 0) {
      std::fprintf(stderr, "bench_synthesis: synthesis failed: 0x%08x\n%s", e, engine.Diagnostics().c_str());
      return 1;
    }
    cpu += CpuSeconds() - c0;
    heapCalls += engine.Heap().AllocCalls() - calls;
    if (engine.Heap().PeakBytes() - live > peakHeap) peakHeap = engine.Heap().PeakBytes() - live;
    audio += (double)engine.sampleCount / rate;
    ttfb += engine.gotFirst ? Ms(engine.firstBuffer - engine.started) : -1;
    marks += engine.marks.size();
  }
  if (!marksOut.empty() && !WriteMarks(marksOut, engine.marks)) {
    std::fprintf(stderr, "bench_synthesis: cannot write %s\n", marksOut.c_str());
    return 1;
  }
  if (!wav.empty() && !WriteWav(wav, engine.samples, rate)) {
    std::fprintf(stderr, "bench_synthesis: cannot write %s\n", wav.c_str());
    return 1;
  }
  std::printf("text:                   %s, %zu words, %zu sentences, %zu bytes\n", path.c_str(), Words(text),
              sentences, text.size());
  std::printf("voice:                  %s at %u Hz\n", voice.c_str(), rate);
  std::printf("speech:                 %.1f s, %zu marks, %zu buffers\n", audio / repeat, marks / repeat,
              engine.buffers);
  std::printf("real-time factor:       %.1f s of speech per CPU second (%.2f CPU s)\n", cpu > 0 ? audio / cpu : 0.0,
              cpu / repeat);
  std::printf("time to first buffer:   %.1f ms (whole text), %.1f ms (first sentence alone)\n", ttfb / repeat,
              firstTtfb);
  std::printf("cold start:             %.1f ms from main to the first buffer (data %s)\n", coldTtfb,
              inMemory ? "read into memory" : "mapped");
  if (fromStart >= 0) std::printf("                        %.1f ms from the process start\n", fromStart);
  std::printf("peak resident memory:   %.1f MB\n", PeakRssKb() / 1024.0);
  std::printf("peak heap per request:  %.1f kB\n", peakHeap / 1024.0);
  std::printf("heap calls per sentence: %.1f (%.1f per second of speech)\n",
              (double)heapCalls / repeat / (double)sentences, audio > 0 ? (double)heapCalls / audio : 0.0);
  return 0;
}
