// Bit strings and hand-packed 155mrf22 data.
#include "bit_writer.h"

#include <stdexcept>

namespace kxtest {

void BitWriter::Put(uint32_t value, unsigned bits) {
  if (bits > 32) throw std::invalid_argument("at most 32 bits a value");
  for (unsigned b = 0; b < bits; ++b, ++bits_) {
    if (bits_ / 8 >= bytes_.size()) bytes_.push_back(0);
    if ((value >> b) & 1) bytes_[bits_ / 8] = static_cast<uint8_t>(bytes_[bits_ / 8] | (1u << (bits_ % 8)));
  }
}

std::string BitWriter::Bytes(size_t size) const {
  std::string out(bytes_.begin(), bytes_.end());
  if (out.size() < size) out.resize(size, '\0');
  return out;
}

int Mrf22Variant(unsigned mode) { return mode == 1 ? 15 : (mode == 3 ? 17 : 16); }

unsigned Mrf22FieldsPerSubframe(int variant) { return variant == 15 ? 5 : (variant == 16 ? 7 : 9); }

size_t Mrf22FrameBytes(int variant) { return variant == 15 ? 28 : (variant == 16 ? 37 : 49); }

std::vector<unsigned> Mrf22Widths(int variant) {
  std::vector<unsigned> w(5, 8);
  for (int s = 0; s < 4; ++s) {
    const unsigned lag = s % 2 == 0 ? 9 : 5;
    if (variant == 15) w.insert(w.end(), {lag, 8, 5, 20, 6});
    if (variant == 16) w.insert(w.end(), {lag, 8, 4, 17, 6, 4, 17});
    if (variant == 17) w.insert(w.end(), {lag, 8, 5, 20, 6, 4, 17, 4, 17});
  }
  return w;
}

Mrf22Codebook Mrf22SmallCodebook() {
  Mrf22Codebook c;
  c.entries = {4, 2, 2, 2, 2};
  c.further = {0, 0, 0, 0, 0};
  c.header = {0, 3, 0, 0, 0};
  for (int e = 0; e < 4; ++e)
    for (int j = 0; j < 16; ++j)
      c.vectors.push_back(static_cast<int16_t>(1513 * (j + 1) + 60 * ((e + j) % 3) - 60));
  for (int stage = 1; stage < 5; ++stage)
    for (int e = 0; e < 2; ++e)
      for (int j = 0; j < 16; ++j)
        c.vectors.push_back(static_cast<int16_t>((e == 0 ? 1 : -1) * 40 * ((j + stage) % 4)));
  return c;
}

std::string Mrf22InitData(uint16_t mode, uint16_t warmUp, const Mrf22Codebook &c, uint16_t codecId) {
  BitWriter w;
  w.Put(codecId, 16);
  w.Put(mode, 16);
  w.Put(warmUp, 16);
  w.Put(0, 16);
  w.Put(static_cast<uint32_t>(c.entries.size()), 32);
  for (int32_t e : c.entries) w.Put(static_cast<uint32_t>(e), 32);
  for (int32_t f : c.further) w.Put(static_cast<uint32_t>(f), 32);
  for (int32_t h : c.header) w.Put(static_cast<uint32_t>(h), 32);
  for (int16_t v : c.vectors) w.Put(static_cast<uint16_t>(v), 16);
  return w.Bytes();
}

std::string Mrf22Frame(int variant, const Mrf22FrameSpec &f) {
  const std::vector<unsigned> widths = Mrf22Widths(variant);
  std::vector<uint32_t> values(f.lsp.begin(), f.lsp.end());
  for (const Mrf22Subframe &s : f.sub) {
    values.insert(values.end(), {s.lag, s.pitchGain, s.signs, s.positions, s.codeGain});
    if (variant >= 16) values.insert(values.end(), {s.signs2, s.positions2});
    if (variant == 17) values.insert(values.end(), {s.signs3, s.positions3});
  }
  BitWriter w;
  for (size_t i = 0; i < widths.size(); ++i) w.Put(values[i], widths[i]);
  return w.Bytes(Mrf22FrameBytes(variant));
}

Mrf22FrameSpec Mrf22QuietFrame(unsigned seed) {
  Mrf22FrameSpec f;
  f.lsp = {seed % 4, seed % 2, (seed / 2) % 2, (seed / 3) % 2, (seed / 5) % 2};
  for (int s = 0; s < 4; ++s) {
    Mrf22Subframe &sub = f.sub[s];
    sub.lag = s % 2 == 0 ? 46 : 15;  // 100, then 100 again
    sub.pitchGain = 40;
    sub.signs = 0x15 ^ (seed + s);
    sub.positions = 0x53172 + 0x1111 * ((seed + s) % 5);
    sub.codeGain = 20;
    sub.signs2 = 0x9 ^ s;
    sub.positions2 = 0x1a2b3 & 0x1ffff;
    sub.signs3 = 0x6;
    sub.positions3 = 0x0c4d5 & 0x1ffff;
  }
  return f;
}

}  // namespace kxtest
