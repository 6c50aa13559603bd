/*
 * Turns a list of text lines into a RIFF form whose DSTR chunk holds them NUL-terminated. Two
 * static helpers prepare such lists from plain text or from rule groups; the caller stores the
 * result in the builder's lines before asking for the form.
 */
#include "tools/dstr_builder.h"

#include "tools/riffwriter.h"

namespace kxtools {

std::string DstrBuilder::ChunkData() const {
  std::string data;
  for (const auto &l : lines) {
    data += l;
    data.push_back('\0');
  }
  // With lines "ab" and "c" the data is 5 bytes; a trim of 1 drops the final NUL, and 5 or more
  // leaves nothing.
  data.resize(trim < data.size() ? data.size() - trim : 0);
  return data;
}

std::string DstrBuilder::Form() const {
  RiffWriter w("RIFF", formType);
  w.Version(version);
  for (const auto &c : before) w.Chunk(c.first, c.second);
  w.Chunk("DSTR", ChunkData());
  std::vector<uint8_t> bytes = w.Finish();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> DstrBuilder::SplitLines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> DstrBuilder::PwdtLines(const std::string &auxiliary,
                                                const std::vector<std::vector<std::string>> &groups) {
  size_t chars = 0;
  // Continuation bytes (10xxxxxx) are skipped, so a two-byte "é" counts once.
  for (unsigned char c : auxiliary) chars += (c & 0xC0) != 0x80 ? 1 : 0;
  std::vector<std::string> out = {"pw\t" + std::to_string(chars) + "\t" + auxiliary, "rules",
                                  std::to_string(groups.size())};
  for (const auto &g : groups) {
    out.push_back(std::to_string(g.size()));
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

}  // namespace kxtools
