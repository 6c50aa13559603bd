// Sentences for the polyphone synthesiser's tests: the six input blocks
// written as bytes, and the builder font they name. The font's chunk 0 holds
// pause demi-units 0, 1 (300, 120 samples), chunk 1 speech 2, 3, 4 (400,
// 300, 500), chunk 2 speech 5, 6 (250, 350), chunk 3 an empty demi-unit 7
// and chunk 4 one of 250 samples, 8.
#ifndef KX_TESTS_WAVEFORM_POLY_SENTENCE_H
#define KX_TESTS_WAVEFORM_POLY_SENTENCE_H

#include <cstring>
#include <string>
#include <vector>

#include "backend/waveform/synthesiser/poly_units.h"
#include "poly_fixture.h"

namespace kxtest::polysent {

inline kxtools::PolyVfntSpec FontSpec() {
  using kxtest::polyfix::Chunk;
  return kxtest::polyfix::Font(
      {Chunk({300, 120}, 1), Chunk({400, 300, 500}, 2), Chunk({250, 350}, 3), Chunk({0}, 4), Chunk({250}, 5)});
}

inline MarkerT Marker(TAMR_U32 type, uint64_t arg = 0) {
  MarkerT m{};
  m.type = type;
  m.arg.number = arg;
  return m;
}

// The six blocks of a sentence, kept as bytes.
struct Sentence {
  std::string phonemes;
  std::string ids, counts, plosives, durations, markers;
  Sentence(uint8_t flags, const std::string &phon, const std::vector<TAMR_U32> &idList) {
    phonemes = std::string(1, (char)flags) + phon + std::string(1, '\0');
    for (TAMR_U32 id : idList) ids.append(reinterpret_cast<const char *>(&id), 4);
    counts.assign(2 * phon.size(), '\0');
    plosives.assign(phon.size(), ' ');
    durations.assign(2 * phon.size(), '\0');
  }
  void Count(size_t p, TAMR_U16 n) { std::memcpy(&counts[2 * p], &n, 2); }
  void Duration(size_t p, TAMR_U16 ms) { std::memcpy(&durations[2 * p], &ms, 2); }
  void Add(const MarkerT &m) { markers.append(reinterpret_cast<const char *>(&m), sizeof m); }
  PolyInputBlocks Blocks() const {
    PolyInputBlocks b{};
    const std::string *all[] = {&phonemes, &ids, &counts, &plosives, &durations, &markers};
    for (unsigned k = 0; k < KX_POLY_IN_BLOCKS; ++k) {
      b.data[k] = reinterpret_cast<const uint8_t *>(all[k]->data());
      b.bytes[k] = (TAMR_U32)all[k]->size();
    }
    return b;
  }
};

}  // namespace kxtest::polysent

#endif
