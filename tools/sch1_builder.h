// Builder of "sch1" coded speech bases for tests, benchmarks and voice
// fonts: 16-bit PCM cut into chunks, each coded by the libopus encoder as an
// independent run of 20 ms packets, behind the decoder's header and chunk
// index.
#ifndef KX_TOOLS_SCH1_BUILDER_H
#define KX_TOOLS_SCH1_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxtools {

struct Sch1Options {
  unsigned rate = 16000;     // 8000, 12000, 16000, 24000 or 48000
  unsigned bitrate = 48000;  // bits per second
  // Where chunks start (the first must be 0); empty: every chunkSamples.
  std::vector<uint32_t> chunkStarts;
  unsigned chunkSamples = 16000;
  // Code every chunk with the decoder delay's worth of samples after its
  // end (the recording's continuation, zeros past its end), so that a
  // request for its last samples finds them decoded.
  bool codeDelayTail = true;
};

struct Sch1Cell {
  uint32_t firstSample = 0;
  uint32_t byteOffset = 0;
};

// The header and chunk index (44 + 8N bytes). Fields not used for decoding
// carry the bitrate / 100, 0, 20 (ms a frame) and the frame samples.
struct Sch1Header {
  uint16_t formatId = 11000;
  uint16_t word6 = 0;
  uint32_t version = 0;
  uint32_t codingRate = 16000;
  uint32_t outputRate = 16000;
  uint32_t delay = 0;
  uint16_t bitrate100 = 480;
  std::vector<Sch1Cell> cells;  // N + 1
};
std::string Sch1InitData(const Sch1Header &header);

struct Sch1Coded {
  std::string init;   // header and chunk index
  std::string bytes;  // the chunks' frames: u16 payload size, packet
  Sch1Header header;
};

// Codes the recording (throws std::runtime_error when libopus refuses).
Sch1Coded Sch1Encode(const std::vector<int16_t> &samples, const Sch1Options &options);

}  // namespace kxtools

#endif
