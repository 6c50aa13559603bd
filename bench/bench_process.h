// Process figures the whole-synthesis and request benchmarks print.
#ifndef KX_BENCH_PROCESS_H
#define KX_BENCH_PROCESS_H

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "demo_engine.h"

namespace kxbench {

// User and system CPU seconds of this process so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The most resident memory of this process so far, in kB.
inline long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The options both benchmarks take: --voice NAME, --khz N, --demo DIR and
// --in-memory (the data files read into memory rather than mapped).
struct DemoOptions {
  std::string voice = "demovox", demo = KX_DEMO_DIR;
  unsigned khz = 22;
  bool inMemory = false;

  // Takes argv[*i] (and its value) when it is one of these; false otherwise.
  bool Take(int argc, char **argv, int *i) {
    const std::string a = argv[*i];
    const bool value = *i + 1 < argc;
    if (a == "--voice" && value) voice = argv[++*i];
    else if (a == "--khz" && value) khz = (unsigned)std::atoi(argv[++*i]);
    else if (a == "--demo" && value) demo = argv[++*i];
    else if (a == "--in-memory") inMemory = true;
    else return false;
    return true;
  }
  kxtest::DemoEngine::Data Data() const {
    return inMemory ? kxtest::DemoEngine::Data::kInMemory : kxtest::DemoEngine::Data::kMapped;
  }
};

}  // namespace kxbench

#endif
