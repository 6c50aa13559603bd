// The vssq5 frame coder over the engine's sample coder.
#include "tools/vssq5_encode.h"

#include <stdexcept>

#include "backend/waveform/decoders/decoder_vssq5.h"

namespace kxtools {

// Both numbers are stored low byte first: codec id 10000 (0x2710) gives 10 27, and 160 samples
// give A0 00.
std::string Vssq5Init(unsigned frameSamples, uint16_t codecId) {
  return std::string{static_cast<char>(codecId & 0xff), static_cast<char>(codecId >> 8),
                     static_cast<char>(frameSamples & 0xff), static_cast<char>((frameSamples >> 8) & 0xff)};
}

Vssq5Coded Vssq5Encode(const std::vector<int16_t> &samples, unsigned frameSamples) {
  // Eight samples share five code bytes, so other frame lengths would not end on a whole byte;
  // zero is refused before it can divide below.
  if (frameSamples == 0 || frameSamples % 8 != 0 || frameSamples > KX_VSSQ5_MAX_FRAME_SAMPLES)
    throw std::invalid_argument("vssq5 frames hold a multiple of 8 samples, at most 8191");
  Vssq5Coded out;
  out.init = Vssq5Init(frameSamples);
  KxAdpcmState state;
  // Set up once: the state runs on from frame to frame.
  tts_kx_FG_adpcm_init_state(&state);
  // Rounds up, so 161 samples in frames of 160 make two frames, and empty input makes none.
  const size_t frames = (samples.size() + frameSamples - 1) / frameSamples;
  std::vector<int16_t> frame(frameSamples);
  std::vector<uint8_t> codes(frameSamples / 8 * 5);
  for (size_t f = 0; f < frames; ++f) {
    for (unsigned k = 0; k < frameSamples; ++k) {
      const size_t at = f * frameSamples + k;
      frame[k] = at < samples.size() ? samples[at] : 0;
    }
    // The state goes out before coding changes it: index, then predictor low byte first. A
    // 160-sample frame thus takes 3 + 100 bytes.
    out.frames.push_back(static_cast<char>(state.s16Index));
    out.frames.push_back(static_cast<char>(static_cast<uint16_t>(state.s16Predictor) & 0xff));
    out.frames.push_back(static_cast<char>(static_cast<uint16_t>(state.s16Predictor) >> 8));
    // The frame's codes in one call; the reconstruction from a second run,
    // sample by sample, from the same start state.
    KxAdpcmState step = state;
    tts_kx_adpcm_coder(frame.data(), codes.data(), frameSamples, &state);
    for (unsigned k = 0; k < frameSamples; ++k) {
      uint8_t unused[5];
      // Only the predictor left in step matters here; the code bytes are dropped.
      tts_kx_adpcm_coder(&frame[k], unused, 1, &step);
      out.reconstruction.push_back(static_cast<int16_t>(step.s16Predictor * 4));
    }
    // Both runs must end in the same state, or the reconstruction would not belong to the codes
    // written.
    if (step.s16Predictor != state.s16Predictor || step.s16Index != state.s16Index)
      throw std::logic_error("the sample coder depends on its grouping");
    out.frames.append(reinterpret_cast<const char *>(codes.data()), codes.size());
  }
  return out;
}

}  // namespace kxtools
