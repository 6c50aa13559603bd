// Shared pieces of the decision-tree tests: an object allocator over the
// test heap, small trees built with the DETR builder, and the surroundings
// of one-word transcription (broker with its files, parameters, the
// rewrite-grammar service, the phoneme-map service, a linguistic database
// and the one-word strings that tts_kx_dt_Main works on).
#ifndef KX_TESTS_PRONUNCIATION_DT_FIXTURE_H
#define KX_TESTS_PRONUNCIATION_DT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "depes_env.h"
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "test_heap.h"
#include "tools/depes_builder.h"
#include "tools/detr_builder.h"

namespace dttest {

using kxtools::DtCandidate;
using kxtools::DtQuestion;
using kxtools::DtTreeBuilder;

inline OOCAllocator Allocator(kxtest::TestHeap &heap) {
  OOCAllocator a{};
  tts_kx_OOCAllocator_ConOnHeap(&a, heap.Engine());
  return a;
}

// A buffer kept 4-aligned in memory, as the loader hands it over.
struct Buffer {
  std::vector<uint32_t> words;
  explicit Buffer(const std::string &bytes) : words((bytes.size() + 3) / 4 + 1, 0) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  const void *data() const { return words.data(); }
};

// A tree of a chain of grapheme questions, one leaf for each grapheme:
// `leaves[i]` lists its candidates as (phonemes separated by blanks, score),
// "" standing for no phoneme and "fallback" for the fall-back
// pseudo-phoneme; an empty list gives a no-candidate leaf.
std::string ChainTree(const std::vector<std::string> &graphemes,
                      const std::vector<std::vector<std::pair<std::string, int>>> &leaves,
                      const std::array<uint32_t, 11> *params = nullptr,
                      const std::vector<std::pair<uint8_t, uint8_t>> &fallbacks = {});

// The phonetic strings FindWord gives for `word` (results deleted).
std::vector<std::string> Find(LexDT *lex, const std::string &word, int *code = nullptr,
                              std::vector<int> *scores = nullptr);

// Everything tts_kx_dt_Main needs, opened over one heap.
class MainEnv {
 public:
  explicit MainEnv(kxtest::TestHeap &heap);
  ~MainEnv();
  MainEnv(const MainEnv &) = delete;
  MainEnv &operator=(const MainEnv &) = delete;

  // The broker and parameters (langcode "enu", voice "anna"), the standard
  // phoneme maps, the grammar `grammar` as "depes/enu" and the services.
  TAMR_ERROR Open(const std::string &grammar);
  // A grammar file: each module rewrites the one text into the other.
  static std::string Grammar(const std::vector<std::tuple<std::string, std::string, std::string>> &modules);

  // A word record in the sentence; `multiphon` sets LD_W_MULTIPHON when not empty.
  TAMR_U16 Word(const std::string &multiphon = "");
  std::string Multiphon(TAMR_U16 word);
  bool HasMultiphon(TAMR_U16 word);

  TAMR_ERROR Run(LexDT *lex, const std::string &word, TAMR_U16 wordId, const char *tag = "normal");

  struct Appended {
    std::string phon, pos, cls;
    int separate;
  };
  std::vector<Appended> appended;
  TAMR_ERROR appendResult = 0;

  kxtest::TestHeap &heap;
  kxtest::DepesEnv env;
  DTMainContext ctx{};
  OOCAllocator alloc{};
  char *layer[3] = {};
  uint64_t capacity[3] = {};
  KX_HSAFE hDb{};
  const iLingDB *ld = nullptr;

 private:
  static TAMR_ERROR Append(void *owner, const char *phon, const char *pos, const char *cls, char, int separate);
  KX_HSAFE hDepes_{}, hPhonmap_{};
  const IPhonmap *phonmap_ = nullptr;
  bool depesOpen_ = false, phonmapOpen_ = false, dbOpen_ = false;
};

}  // namespace dttest

#endif
