// The word parser's SYMD and MERR chunks.
#include "tools/symd_builder.h"

#include "tools/pcre_compile.h"

namespace kxtools {

namespace {

// Lays out compiled region patterns and region merge rules as little-endian chunk data.
// SymdBuilder compiles its patterns into one pool and follows it with a table of types and
// offsets; MerrBuilder writes its rules one after another. In both, Data makes the bytes and Write
// puts them into the writer as one chunk. The overrides change only the number written in a field,
// never the data it describes.
constexpr int kPcreUtf8 = 0x0800;

void PutU16(std::string &s, uint32_t v) {
  s.push_back((char)(v & 0xFF));
  s.push_back((char)((v >> 8) & 0xFF));
}
void PutU32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string SymdBuilder::Data(std::string *error) const {
  std::string pool;
  std::vector<uint32_t> offsets;
  for (const Pattern &p : patterns) {
    std::string why;
    const std::vector<uint8_t> code = CompilePcre(p.expression, kPcreUtf8, &why);
    if (code.empty()) {
      if (error != nullptr) *error = "pattern \"" + p.expression + "\": " + why;
      return std::string();
    }
    while (pool.size() % 8 != 0) pool.push_back('\0');
    // Taken after the padding and counted from the pool's start. If the first pattern has 61
    // bytes, the second starts at 64.
    offsets.push_back((uint32_t)pool.size());
    pool.append(reinterpret_cast<const char *>(code.data()), code.size());
  }
  std::string d;
  PutU32(d, poolSizeOverride >= 0 ? (uint32_t)poolSizeOverride : (uint32_t)pool.size());
  PutU32(d, skip);
  d.append(skip, '\0');
  d += pool;
  PutU16(d, countOverride >= 0 ? (uint32_t)countOverride : (uint32_t)patterns.size());
  // Writes an entry for each pattern even when countOverride states another number.
  for (size_t i = 0; i < patterns.size(); ++i) {
    PutU16(d, patterns[i].type);
    PutU32(d, offsetOverride >= 0 ? (uint32_t)offsetOverride : offsets[i]);
  }
  // Cuts from the end, so the pattern table goes first; a trim as large as the data leaves an
  // empty string.
  d.resize(trim < d.size() ? d.size() - trim : 0);
  return d;
}

bool SymdBuilder::Write(RiffWriter &writer, std::string *error) const {
  std::string why;
  const std::string d = Data(&why);
  // Success is judged by the message, not by the data, since a large trim can make the data empty
  // without an error.
  if (!why.empty()) {
    if (error != nullptr) *error = why;
    return false;
  }
  writer.Chunk("SYMD", d);
  return true;
}

std::string MerrBuilder::Data() const {
  std::string d;
  PutU16(d, countOverride >= 0 ? (uint32_t)countOverride : (uint32_t)rules.size());
  for (const Rule &r : rules) {
    PutU16(d, r.anchor);
    PutU16(d, r.newType);
    PutU16(d, r.mode);
    // Each list carries its own count, so an empty one still takes two bytes; {5, 6} is written as
    // the units 2, 5, 6.
    for (const std::vector<uint16_t> *list : {&r.left, &r.right, &r.next}) {
      PutU16(d, (uint32_t)list->size());
      for (uint16_t v : *list) PutU16(d, v);
    }
  }
  d.resize(trim < d.size() ? d.size() - trim : 0);
  return d;
}

void MerrBuilder::Write(RiffWriter &writer) const { writer.Chunk("MERR", Data()); }

}  // namespace kxtools
