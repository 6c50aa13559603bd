// Bit strings for hand-packed coded frames: values appended least
// significant bit first into bytes filled from their least significant bit,
// and the initialisation data and frames of decoder 155mrf22 built on them.
#ifndef KX_TESTS_BIT_WRITER_H
#define KX_TESTS_BIT_WRITER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

class BitWriter {
 public:
  // Appends the low `bits` bits of `value` (at most 32).
  void Put(uint32_t value, unsigned bits);
  size_t Bits() const { return bits_; }
  // The bytes written so far, zero-filled to at least `size` bytes.
  std::string Bytes(size_t size = 0) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// ---- 155mrf22 -----------------------------------------------------------------

// The field widths of one frame of a variant (15, 16 or 17): five 8-bit
// pair indexes, then per subframe lag, pitch gain, signs and positions of
// the first pulse set, code gain, signs and positions of further sets.
std::vector<unsigned> Mrf22Widths(int variant);
// Fields per subframe: 5, 7 or 9.
unsigned Mrf22FieldsPerSubframe(int variant);
// Frame bytes: 28, 37 or 49.
size_t Mrf22FrameBytes(int variant);
// Variant of a mode: 15 for mode 1, 17 for mode 3, 16 otherwise.
int Mrf22Variant(unsigned mode);

// The codebook part of the initialisation data.
struct Mrf22Codebook {
  std::vector<int32_t> entries;     // per stage
  std::vector<int32_t> further;     // per stage (not read by the decoder)
  std::array<int32_t, 5> header{};  // [1]: handed to the pair ordering
  std::vector<int16_t> vectors;     // entries × 16, stage after stage
};
// Five stages: stage 0 four evenly spread pair vectors, stages 1 ... 4 two
// small corrections each; the pair ordering smooths to the minimum gap.
Mrf22Codebook Mrf22SmallCodebook();
std::string Mrf22InitData(uint16_t mode, uint16_t warmUp, const Mrf22Codebook &codebook,
                          uint16_t codecId = 4005);

// One subframe's fields.
struct Mrf22Subframe {
  uint32_t lag = 0, pitchGain = 0, signs = 0, positions = 0, codeGain = 0;
  uint32_t signs2 = 0, positions2 = 0, signs3 = 0, positions3 = 0;
};
struct Mrf22FrameSpec {
  std::array<uint32_t, 5> lsp{};
  std::array<Mrf22Subframe, 4> sub{};
};
std::string Mrf22Frame(int variant, const Mrf22FrameSpec &frame);
// A frame of moderate gains: lags 100 (and +0), pitch gain index 40, pulses
// spread over the subframe, code-gain index 20, pair indexes from `seed`.
Mrf22FrameSpec Mrf22QuietFrame(unsigned seed);

// ---- 1175mrf22 ------------------------------------------------------------------

struct M1175Group {
  uint32_t signs = 0, positions = 0, gain = 0;  // gain: group 0 and every group of mode 23
};
struct M1175Subframe {
  uint32_t lag = 0, pitchGain = 0;
  std::vector<M1175Group> groups;  // missing groups are written as zeros
};
// A regular frame: mode 15 ... 18, 23, or 20 ... 22 (no mode bits); the
// pair-stage indexes with their widths; mode 18 and 23 counts; the
// subframes written (1 ... 4).
struct M1175FrameSpec {
  int mode = 15;
  std::vector<uint32_t> stages;
  std::vector<unsigned> stageWidths;
  std::array<uint32_t, 4> counts{};
  std::vector<M1175Subframe> subs;
};
// Pulse groups of subframe s of a frame.
unsigned M1175Groups(const M1175FrameSpec &frame, unsigned s);
// The field widths of the frame in order: mode bits, counts, stages, then
// per subframe lag, pitch gain and the groups' fields.
std::vector<unsigned> M1175Widths(const M1175FrameSpec &frame);
std::string M1175Frame(const M1175FrameSpec &frame);
// A start frame: signs, positions and code gain of every subframe from
// silentLead on.
std::vector<unsigned> M1175StartWidths(unsigned silentLead);
std::string M1175StartFrame(unsigned silentLead, const std::vector<M1175Group> &coded);
// A quiet frame of a mode over the small sets of tools/vfnt_builder.h
// (stage indexes inside the stages, moderate gains), seeded.
M1175FrameSpec M1175QuietFrame(int mode, unsigned seed);

}  // namespace kxtest

#endif
