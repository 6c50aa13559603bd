// The fixed cost of a request through kx_ttsProcessText2Speech on a warm
// instance of the demo engine directory: a one-word text spoken many times
// (CPU and wall time per request, heap calls and peak heap per request),
// then a text file written out C times (6 unless told: some 5,000 words of
// bench/data/prose_enu.txt) spoken as one request and as N requests of whole
// sentences (N = 67 unless told), with the ratio of the two CPU times.
//   bench_requests [--voice NAME] [--khz N] [--demo DIR] [--in-memory] [--requests N] [--copies C]
//                  [--word TEXT] [--times N] TEXTFILE
#include <cctype>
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

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The text cut into `n` pieces of whole sentences (a sentence ends at '.',
// '!' or '?' before a blank), each piece about as long as the others.
std::vector<std::string> Pieces(const std::string &text, size_t n) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i)
    if ((text[i] == '.' || text[i] == '!' || text[i] == '?') &&
        (i + 1 == text.size() || std::isspace((unsigned char)text[i + 1])))
      ends.push_back(i + 1);
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t k = 1; k <= n && from < text.size(); ++k) {
    const size_t target = text.size() * k / n;
    size_t end = text.size();
    for (size_t e : ends)
      if (e > from && e >= target) {
        end = e;
        break;
      }
    out.push_back(text.substr(from, end - from));
    from = end;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  kxbench::DemoOptions options;
  std::string path, word = "Hello.";
  unsigned requests = 67, times = 200, copies = 6;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options.Take(argc, argv, &i)) continue;
    if (a == "--requests" && i + 1 < argc) requests = (unsigned)std::atoi(argv[++i]);
    else if (a == "--word" && i + 1 < argc) word = argv[++i];
    else if (a == "--copies" && i + 1 < argc) copies = (unsigned)std::atoi(argv[++i]);
    else if (a == "--times" && i + 1 < argc) times = (unsigned)std::atoi(argv[++i]);
    else if (path.empty() && a[0] != '-') path = a;
    else {
      std::fprintf(stderr,
                   "usage: bench_requests [--voice NAME] [--khz N] [--demo DIR] [--in-memory] [--requests N] [--copies C] [--word TEXT] "
                   "[--times N] TEXTFILE\n");
      return 2;
    }
  }
  const std::string &voice = options.voice, &demo = options.demo;
  const unsigned khz = options.khz;
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in || requests == 0 || times == 0 || copies == 0) {
    std::fprintf(stderr, "bench_requests: cannot read the text file \"%s\"\n", path.c_str());
    return 2;
  }
  const std::string once((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (unsigned c = 0; c < copies; ++c) text += (c > 0 ? "\n\n" : "") + once;
  kxtest::DemoEngine engine(demo, 4096, "", options.Data());
  if (!engine.Loaded()) {
    std::fprintf(stderr, "bench_requests: no demo engine directory in %s\n", demo.c_str());
    return 1;
  }
  TAMR_ERROR e = engine.Open(voice, (TAMR_U16)khz);
  if (e == 0) e = engine.Speak(word);  // warm: voice data opened and shared
  if (e != 0) {
    std::fprintf(stderr, "bench_requests: voice %s failed: 0x%08x\n%s", voice.c_str(), e,
                 engine.Diagnostics().c_str());
    return 1;
  }
  engine.keepSamples = false;

  // One word, many times.
  const long calls0 = engine.Heap().AllocCalls();
  size_t peak = 0;
  const double c0 = CpuSeconds(), w0 = WallSeconds();
  for (unsigned t = 0; t < times; ++t) {
    const size_t live = engine.Heap().LiveBytes();
    engine.Heap().ResetPeak();
    if ((e = engine.Speak(word)) != 0) break;
    if (engine.Heap().PeakBytes() - live > peak) peak = engine.Heap().PeakBytes() - live;
  }
  const double wordCpu = (CpuSeconds() - c0) / times, wordWall = (WallSeconds() - w0) / times;
  const double wordCalls = (double)(engine.Heap().AllocCalls() - calls0) / times;
  if (e != 0) {
    std::fprintf(stderr, "bench_requests: \"%s\" failed: 0x%08x\n%s", word.c_str(), e, engine.Diagnostics().c_str());
    return 1;
  }

  // The text as one request, then in pieces.
  double c1 = CpuSeconds();
  if ((e = engine.Speak(text)) != 0) {
    std::fprintf(stderr, "bench_requests: the text failed: 0x%08x\n%s", e, engine.Diagnostics().c_str());
    return 1;
  }
  const double oneCpu = CpuSeconds() - c1;
  const size_t oneSamples = engine.sampleCount;
  const std::vector<std::string> pieces = Pieces(text, requests);
  size_t pieceSamples = 0;
  c1 = CpuSeconds();
  for (const std::string &p : pieces) {
    if ((e = engine.Speak(p)) != 0) {
      std::fprintf(stderr, "bench_requests: a piece failed: 0x%08x\n%s", e, engine.Diagnostics().c_str());
      return 1;
    }
    pieceSamples += engine.sampleCount;
  }
  const double manyCpu = CpuSeconds() - c1;

  std::printf("voice:                   %s at %u kHz\n", voice.c_str(), khz);
  std::printf("one-word request \"%s\": %.3f ms CPU, %.3f ms wall, %.1f heap calls, %zu bytes peak heap (%u times)\n",
              word.c_str(), wordCpu * 1e3, wordWall * 1e3, wordCalls, peak, times);
  size_t words = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (!std::isspace((unsigned char)text[i]) && (i == 0 || std::isspace((unsigned char)text[i - 1]))) ++words;
  std::printf("text in one request:     %.3f CPU s, %zu samples, %zu words\n", oneCpu, oneSamples, words);
  std::printf("text in %zu requests:     %.3f CPU s, %zu samples\n", pieces.size(), manyCpu, pieceSamples);
  std::printf("ratio:                   %.3f\n", oneCpu > 0 ? manyCpu / oneCpu : 0.0);
  return 0;
}
