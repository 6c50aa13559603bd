// Polyphone voice fonts for tests: chunks of hand-packed 1175mrf22 frames
// (a start frame, then quiet mode-16 frames) over the small codebook sets.
// The frames are not speech: the coder has no encoder and stand-in gains.
#ifndef KX_TESTS_SUPPORT_POLY_FIXTURE_H
#define KX_TESTS_SUPPORT_POLY_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "tools/vfnt_builder.h"

namespace kxtest::polyfix {

// Frames enough for `samples` of demi-units with warm-up and context.
inline std::string Frames(uint32_t samples, unsigned seed) {
  const uint32_t decoded = 640 + 220 + samples + 440;
  std::string out = M1175StartFrame(0, {{3, 0x12345, 20}, {5, 0x23456, 20}, {9, 0x34567, 20}, {17, 0x45678, 20}});
  for (uint32_t f = 1; f * 320 < decoded; ++f) out += M1175Frame(M1175QuietFrame(16, seed + f));
  return out;
}

inline kxtools::PolyVfntChunk Chunk(std::vector<uint32_t> demiUnits, unsigned seed) {
  uint32_t total = 0;
  for (uint32_t d : demiUnits) total += d;
  return kxtools::PolyVfntChunk{demiUnits, Frames(total, seed), std::nullopt};
}

// A font of the given chunks with the small sets as coder data.
inline kxtools::PolyVfntSpec Font(std::vector<kxtools::PolyVfntChunk> chunks) {
  kxtools::PolyVfntSpec s;
  s.codr = kxtools::M1175CoderData(0, 0, kxtools::M1175SmallSets());
  s.chunks = std::move(chunks);
  return s;
}

}  // namespace kxtest::polyfix

#endif
