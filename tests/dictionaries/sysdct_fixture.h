// Shared pieces of the dictionary tests: a hand-assembled dictionary file
// (written byte by byte from the file layout, independent of the compiler),
// byte helpers, and a record opened over an image or broker data.
#ifndef KX_TESTS_DICTIONARIES_SYSDCT_FIXTURE_H
#define KX_TESTS_DICTIONARIES_SYSDCT_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/dictionaries/sysdct.h"

namespace dcttest {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes &b, unsigned v) { b.push_back((uint8_t)v); }
inline void Put16(Bytes &b, unsigned v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
inline void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void PutStr(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
inline void Pad4(Bytes &b) {
  while (b.size() % 4) b.push_back(0);
}
inline void Set16(Bytes &b, size_t at, unsigned v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
inline void Set32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t Get32(const Bytes &b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
inline Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Offsets inside the hand-made file of Golden().
struct GoldenLayout {
  static constexpr size_t kSub = 64;            // "gold" header block
  static constexpr size_t kHeaderSize = 212;
  static constexpr size_t kTrie = kSub + kHeaderSize;
  static constexpr size_t kEntries = kTrie + 8;
  static constexpr size_t kAddr = kEntries + 20;
  static constexpr size_t kBlob = kAddr + 4;
  // Inside the header block.
  static constexpr size_t kPairs = kSub + 72 + 8;
  static constexpr size_t kTree0 = kSub + 72 + 8 + 12 + 4 + 4 + 4;
};

// Three keys of sub-dictionary "gold" and one raw data block "blob":
//   "a"     -> "apple|n\x82"  (shares 4 characters, nested on the next entry)
//   "abc"   -> "apply|v"      (shares 2 characters, up to the terminator)
//   "abdef" -> "apricot|n"    (plain, compound codes)
Bytes Golden();

// A zeroed record over an image, with a table record and output buffer.
struct ImageRom {
  explicit ImageRom(const Bytes &image);
  ImageRom(const ImageRom &) = delete;
  ImageRom &operator=(const ImageRom &) = delete;
  // tts_kx_open_DctRom then tts_kx_init_DctRom of `name`.
  TAMR_ERROR Select(const char *name);
  // tts_kx_DctLookup of the whole key with a fresh state; the text in *text.
  TAMR_ERROR Lookup(const std::string &key, std::string *text, TAMR_S32 lower = 0);

  Bytes image;
  DctRom rom{};
  DctTables tables{};
  std::vector<char> out;
  TAMR_U32 dirLen = 0;
};

}  // namespace dcttest

#endif
