// Bit strings and hand-packed 155mrf22 data.
#include "bit_writer.h"

#include <stdexcept>

namespace kxtest {

// Turns lists of field values into packed bit strings for the decoder tests. The frame packers
// append values in list order, each cut to its field's width, so the order of a list is the
// format. The 155mrf22 half keeps widths and values in two separate lists that must stay in step,
// while the 1175mrf22 half derives both from one list of pairs. The quiet-frame builders fill the
// specs from a seed.
void BitWriter::Put(uint32_t value, unsigned bits) {
  if (bits > 32) throw std::invalid_argument("at most 32 bits a value");
  for (unsigned b = 0; b < bits; ++b, ++bits_) {
    if (bits_ / 8 >= bytes_.size()) bytes_.push_back(0);
    // Put(5, 3) followed by Put(1, 2) sets bits 0, 2 and 3, giving the byte 0x0D. Bits of value
    // above the width are dropped silently, which the quiet frames rely on.
    if ((value >> b) & 1) bytes_[bits_ / 8] = static_cast<uint8_t>(bytes_[bits_ / 8] | (1u << (bits_ % 8)));
  }
}

// size is a minimum: longer data is never cut.
std::string BitWriter::Bytes(size_t size) const {
  std::string out(bytes_.begin(), bytes_.end());
  if (out.size() < size) out.resize(size, '\0');
  return out;
}

int Mrf22Variant(unsigned mode) { return mode == 1 ? 15 : (mode == 3 ? 17 : 16); }

unsigned Mrf22FieldsPerSubframe(int variant) { return variant == 15 ? 5 : (variant == 16 ? 7 : 9); }

// The widths summed and rounded up to bytes: 224 bits make 28, 292 make 37 with four bits of
// padding, 392 make 49.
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
  // Each component exceeds the one before it by at least 1393 (1513 less a drop of 120), so every
  // vector ascends. The largest is 24268, which fits int16_t.
  for (int e = 0; e < 4; ++e)
    for (int j = 0; j < 16; ++j)
      c.vectors.push_back(static_cast<int16_t>(1513 * (j + 1) + 60 * ((e + j) % 3) - 60));
  // Entry 1 is the negative of entry 0. Over the four stages one component moves by at most 40 *
  // (0 + 1 + 2 + 3) = 240, far less than the gaps of stage 0.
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
  // This is the only count written, so a further list of another length than entries would shift
  // all that follows it. The small codebook gives 8 + 4 + 60 + 384 = 456 bytes.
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
    // The order must match Mrf22Widths, because the two lists are joined by index below.
    if (variant >= 16) values.insert(values.end(), {s.signs2, s.positions2});
    if (variant == 17) values.insert(values.end(), {s.signs3, s.positions3});
  }
  BitWriter w;
  for (size_t i = 0; i < widths.size(); ++i) w.Put(values[i], widths[i]);
  return w.Bytes(Mrf22FrameBytes(variant));
}

Mrf22FrameSpec Mrf22QuietFrame(unsigned seed) {
  Mrf22FrameSpec f;
  // The indexes stay inside the small codebook: below 4 in stage 0, below 2 after it. Seed 7 gives
  // 3, 1, 1, 0, 1.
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

// ---- 1175mrf22 ------------------------------------------------------------------

unsigned M1175Groups(const M1175FrameSpec &f, unsigned s) {
  // Counts are stored as offsets: 2 bits give 1 to 4 groups in mode 18, 3 bits give 4 to 11 in
  // mode 23. A count too large for its field would be cut when packed but used in full here.
  switch (f.mode) {
    case 15: case 16: case 17: return (unsigned)f.mode - 14;
    case 18: return f.counts[s] + 1;
    case 23: return f.counts[s] + 4;
    case 20: case 21: case 22: return (unsigned)f.mode - 19;
    default: throw std::invalid_argument("no such 1175mrf22 mode");
  }
}

namespace {

// (width, value) of every field of a regular frame.
std::vector<std::pair<unsigned, uint32_t>> M1175Fields(const M1175FrameSpec &f) {
  std::vector<std::pair<unsigned, uint32_t>> out;
  // The mode is written in unary, ones closed by a zero: mode 17 is 1, 1, 0. The value 99 stands
  // for no prefix.
  const unsigned ones = f.mode == 23 ? 4 : (f.mode >= 15 && f.mode <= 18 ? (unsigned)f.mode - 15 : 99);
  if (ones != 99) {
    for (unsigned k = 0; k < ones; ++k) out.push_back({1, 1});
    out.push_back({1, 0});
  }
  if (f.mode == 18 || f.mode == 23)
    for (unsigned s = 0; s < 4; ++s) out.push_back({f.mode == 18 ? 2u : 3u, f.counts[s]});
  for (size_t k = 0; k < f.stageWidths.size(); ++k) out.push_back({f.stageWidths[k], k < f.stages.size() ? f.stages[k] : 0});
  const bool own = f.mode == 23;
  for (unsigned s = 0; s < f.subs.size() && s < 4; ++s) {
    const M1175Subframe &sub = f.subs[s];
    out.push_back({s % 2 == 0 ? 9u : (own ? 7u : 5u), sub.lag});
    out.push_back({8, sub.pitchGain});
    for (unsigned g = 0; g < M1175Groups(f, s); ++g) {
      const M1175Group gr = g < sub.groups.size() ? sub.groups[g] : M1175Group{};
      const bool four = g == 1 || g == 2;
      out.push_back({four ? 4u : 5u, gr.signs});
      out.push_back({four ? 17u : 20u, gr.positions});
      if (g == 0 || own) out.push_back({6, gr.gain});
    }
  }
  return out;
}

std::string Pack(const std::vector<std::pair<unsigned, uint32_t>> &fields) {
  BitWriter w;
  for (const auto &f : fields) w.Put(f.second, f.first);
  return w.Bytes();
}

}  // namespace

std::vector<unsigned> M1175Widths(const M1175FrameSpec &f) {
  std::vector<unsigned> w;
  for (const auto &p : M1175Fields(f)) w.push_back(p.first);
  return w;
}

std::string M1175Frame(const M1175FrameSpec &f) { return Pack(M1175Fields(f)); }

std::vector<unsigned> M1175StartWidths(unsigned silentLead) {
  std::vector<unsigned> w;
  for (unsigned s = silentLead; s < 4; ++s) w.insert(w.end(), {5, 20, 6});
  return w;
}

std::string M1175StartFrame(unsigned silentLead, const std::vector<M1175Group> &coded) {
  std::vector<std::pair<unsigned, uint32_t>> fields;
  // coded[0] belongs to the first subframe that is not silent. With silentLead 1, three subframes
  // of 31 bits make 93 bits, or 12 bytes.
  for (unsigned s = silentLead, k = 0; s < 4; ++s, ++k) {
    const M1175Group g = k < coded.size() ? coded[k] : M1175Group{};
    fields.insert(fields.end(), {{5, g.signs}, {20, g.positions}, {6, g.gain}});
  }
  return Pack(fields);
}

M1175FrameSpec M1175QuietFrame(int mode, unsigned seed) {
  M1175FrameSpec f;
  f.mode = mode;
  if (mode == 15) {
    f.stageWidths = {8, 8, 8, 8, 7};
    f.stages = {seed % 4, (seed / 4) % 4, (seed + 1) % 4, (seed + 2) % 4, (seed + 3) % 4};
  } else {
    f.stageWidths = {2, 1, 1, 1, 1};
    f.stages = {seed % 4, seed % 2, (seed / 2) % 2, 0, 1};
  }
  f.counts = {seed % 4, (seed + 1) % 4, (seed + 2) % 4, (seed + 3) % 4};
  // The fixed 0 and 7 put both extremes, 4 and 11 groups, into every frame of this mode.
  if (mode == 23) f.counts = {seed % 8, (seed + 3) % 8, 0, 7};
  for (unsigned s = 0; s < 4; ++s) {
    M1175Subframe sub;
    sub.lag = s % 2 == 0 ? 46 : 15;  // lag 100 in every subframe
    if (mode == 23 && s % 2 == 1) sub.lag = 63;
    sub.pitchGain = 40;
    // Eleven is the most a subframe can use; M1175Fields takes only as many as the mode calls for.
    for (unsigned g = 0; g < 11; ++g) sub.groups.push_back({0x15u ^ (seed + g), 0x2468au + 97 * g + seed, 20});
    f.subs.push_back(sub);
  }
  return f;
}

}  // namespace kxtest
