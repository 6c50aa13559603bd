// Coder of "vssq5" speech for tests, benchmarks and voice fonts: 16-bit PCM
// into the decoder's initialisation data and frames (each opening with the
// coder's state), through the engine's own sample coder, and what the
// decoder will give back.
#ifndef KX_TOOLS_VSSQ5_ENCODE_H
#define KX_TOOLS_VSSQ5_ENCODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct Vssq5Coded {
  std::string init;    // the 4 bytes of initialisation data
  std::string frames;  // whole frames, one after another
  // The coder's reconstruction (predictor × 4 after every sample), frame by
  // frame: the samples, then the zeros that fill the last frame.
  std::vector<int16_t> reconstruction;
};

// Initialisation data: codec id and samples per frame.
std::string Vssq5Init(unsigned frameSamples, uint16_t codecId = 10000);

// Codes `samples` in frames of `frameSamples` (a multiple of 8, at most
// 8191); the last frame is filled with zeros.
Vssq5Coded Vssq5Encode(const std::vector<int16_t> &samples, unsigned frameSamples);

}  // namespace kxtools

#endif
