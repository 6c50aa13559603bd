// Writer of IGTree models ("IGTR" forms) for tests, benchmarks and the demo.
#include "tools/igtree_writer.h"

#include <stdexcept>

namespace kxtools {

namespace {

void PutU16(std::string &out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

std::string Joined(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &t : texts) {
    out += t;
    out.push_back('\0');
  }
  return out;
}

}  // namespace

uint16_t IgtreeWriter::String(const std::string &text) {
  for (size_t i = 0; i < strings_.size(); ++i) {
    if (strings_[i] == text) return static_cast<uint16_t>(i);
  }
  if (strings_.size() >= 0xFFFF) throw std::length_error("too many IGTree strings");
  strings_.push_back(text);
  return static_cast<uint16_t>(strings_.size() - 1);
}

std::vector<uint16_t> &IgtreeWriter::Level(unsigned level) {
  if (levels_.size() <= level) levels_.resize(level + 1);
  return levels_[level];
}

void IgtreeWriter::PutOffset(std::vector<uint16_t> &words, uint32_t offset) {
  while (offset >= 0xFFFF) {
    words.push_back(0xFFFF);
    offset -= 0xFFFF;
  }
  words.push_back(static_cast<uint16_t>(offset));
}

uint32_t IgtreeWriter::Node(unsigned level, const std::vector<IgtreeEntry> &entries,
                            const std::string &defaultClass) {
  std::vector<uint16_t> node;
  node.push_back(static_cast<uint16_t>(entries.size()));
  for (const IgtreeEntry &e : entries) {
    node.push_back(e.value ? String(*e.value) : 0xFFFF);
    PutOffset(node, e.child);
  }
  node.push_back(String(defaultClass));
  std::vector<uint16_t> &words = Level(level);
  const uint32_t at = static_cast<uint32_t>(words.size());
  words.insert(words.end(), node.begin(), node.end());
  return at;
}

uint32_t IgtreeWriter::Leaf(unsigned level, const std::string &cls) {
  const uint16_t index = String(cls);
  std::vector<uint16_t> &words = Level(level);
  words.push_back(index);
  return static_cast<uint32_t>(words.size() - 1);
}

std::string IgtreeWriter::DstrChunk() const { return Joined(strings_); }
std::string IgtreeWriter::FnamChunk() const { return Joined(names_); }

std::string IgtreeWriter::FeatChunk() const {
  std::string out;
  for (uint16_t f : features_) PutU16(out, f);
  return out;
}

std::string IgtreeWriter::TablChunk() const {
  std::string out;
  for (const std::vector<uint16_t> &level : levels_) {
    size_t n = level.size();
    while (n >= 0xFFFF) {
      PutU16(out, 0xFFFF);
      n -= 0xFFFF;
    }
    PutU16(out, static_cast<uint16_t>(n));
    for (uint16_t w : level) PutU16(out, w);
  }
  return out;
}

std::string IgtreeWriter::ParaChunk() const {
  std::vector<std::string> texts;
  for (const auto &p : params_) {
    texts.push_back(p.first);
    texts.push_back(p.second);
  }
  return Joined(texts);
}

void IgtreeWriter::WriteChunks(RiffWriter &w) const {
  w.Chunk("DSTR", DstrChunk());
  w.Chunk("FEAT", FeatChunk());
  w.Chunk("TABL", TablChunk());
  if (apos_) w.Chunk("APOS", *apos_ + std::string(1, '\0'));
  if (!names_.empty()) w.Chunk("FNAM", FnamChunk());
  if (!params_.empty()) w.Chunk("PARA", ParaChunk());
}

std::vector<uint8_t> IgtreeWriter::Write() const {
  RiffWriter w("RIFF", "IGTR");
  w.Version("6.3.2");
  WriteChunks(w);
  return w.Finish();
}

}  // namespace kxtools
