// Builder of "HMEX" excitation tables of the mixed-excitation vocoder, for
// tests, fuzz seeds and benchmarks: "EXHD" (name and the 16 bytes of
// counts, lengths and flags) and "EXDT" (per entry the pulse and the noise
// shaping filter, each stored chained by exclusive-or, then the cutoff and
// both gains). Broken variants are written on request.
#ifndef KX_TOOLS_HMEX_BUILDER_H
#define KX_TOOLS_HMEX_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

struct HmexEntry {
  std::vector<int16_t> pulse;   // pulse-length samples
  std::vector<int16_t> filter;  // filter-length taps (products are shifted by 16)
  int32_t cutoff = 0;           // highest maximum voiced frequency served, Q31 of the rate
  int16_t pulseGain = 16384;
  int16_t noiseGain = 16384;
};

struct HmexTable {
  std::string name = "generated";
  int16_t pulseLength = 0;
  int16_t filterLength = 0;
  int16_t flags = 1;
  std::vector<HmexEntry> entries;
  // Faults on request.
  int32_t entryCount = -1;       // written instead of the real count when >= 0
  std::string headerTail;        // bytes after the 16 header numbers
  size_t dataCut = 0;            // bytes taken off the end of "EXDT"
  bool withHeader = true, withData = true;
  bool chained = true;           // false: arrays stored plain
};

// Entries of windowed-sinc pulses low-passed at each entry's cutoff and the
// complementary high-pass noise filters; cutoffs evenly up to half the rate.
HmexTable GeneratedHmex(int entries, int pulseLength, int filterLength);
// A table with one entry per given pulse and filter, cutoffs evenly spread.
HmexTable HmexFromArrays(const std::vector<std::vector<int16_t>> &pulses,
                         const std::vector<std::vector<int16_t>> &filters);
std::string BuildHmex(const HmexTable &table);
// Seed files of the fuzz target: valid tables and broken ones.
std::vector<std::pair<std::string, std::string>> HmexSeeds();

}  // namespace kxtools

#endif
