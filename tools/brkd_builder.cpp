// The word parser's BRKD chunk.
#include "tools/brkd_builder.h"

namespace kxtools {

namespace {

// Packs a word-parser record little-endian: Data lays out the bytes, Write emits them as a chunk,
// and Form wraps that chunk in a complete RIFF file.
void PutU32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string BrkdBuilder::Data() const {
  std::string d;
  d.push_back((char)(type & 0xFF));
  d.push_back((char)(type >> 8));
  PutU32(d, sizeOverride >= 0 ? (uint32_t)sizeOverride : (uint32_t)implementation.size());
  PutU32(d, offsetOverride >= 0 ? (uint32_t)offsetOverride : lead);
  d.append(lead, '\0');
  d += implementation;
  d.push_back('\0');
  // The cut comes last, so the size field still counts the whole name; a trim beyond the length
  // empties the chunk.
  d.resize(trim < d.size() ? d.size() - trim : 0);
  return d;
}

void BrkdBuilder::Write(RiffWriter &writer) const { writer.Chunk("BRKD", Data()); }

std::string BrkdBuilder::Form(const std::string &formType, const std::string &version) const {
  RiffWriter w("RIFF", formType);
  w.Version(version);
  Write(w);
  return w.FinishString();
}

}  // namespace kxtools
