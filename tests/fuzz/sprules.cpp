// Fuzz target: simple phrasing rules read from arbitrary "SPDT" forms; the
// rules that load are applied at every word of a short sentence and drive
// its punctuation phrasing (with the A* split), then released.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frontend/prosody/crf_phrasing.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"

namespace {

// Caps a single request at 16 MiB, so a huge length taken from the input gets a null result
// instead of exhausting memory.
constexpr size_t kMaxBlock = 16u << 20;
// A zero size becomes one byte, so null is not returned just because nothing was asked for.
void *FzMalloc(void *, size_t n) { return n > kMaxBlock ? nullptr : std::malloc(n ? n : 1); }
// Dividing avoids overflow in c * n: with n = 16, a count above 1048576 is refused.
void *FzCalloc(void *, size_t c, size_t n) {
  return (n != 0 && c > kMaxBlock / n) ? nullptr : std::calloc(c ? c : 1, n ? n : 1);
}
// Rounding zero up to one keeps realloc from possibly freeing p; a refused request leaves p
// allocated.
void *FzRealloc(void *, void *p, size_t n) { return n > kMaxBlock ? nullptr : std::realloc(p, n ? n : 1); }
void FzFree(void *, void *p) { std::free(p); }

// Orthography and part of speech of each word, with its weak boundary.
struct Word {
  char ort[16];
  char pos[8];
  uint8_t bnd;
};

void Phrase(RsrcRecord *rsrc, SpRuleSet *set) {
  Word source[] = {{"the", "d", 0},      {"caf\xc3\xa9", "n-p", 3}, {"dog,", "n", 0}, {"ran", "v-p", 3},
                   {"{comma}", "g", 3},  {"home", "n", 3},          {"daily", "r", 3}, {"zz", "u", 0}};
  constexpr TAMR_U16 n = sizeof source / sizeof source[0];
  PandPWord words[n]{};
  // These pointers lead into source, so the sentence is valid only within this call.
  char *strings[n][2];
  for (TAMR_U16 i = 0; i < n; ++i) {
    strings[i][0] = source[i].ort;
    strings[i][1] = source[i].pos;
    words[i].defStrings = strings[i];
    words[i].bndType = source[i].bnd;
  }
  PandPSentence sent{};
  sent.words = words;
  sent.numWords = sent.wordsAllocated = n;
  // With n = 8, w also takes 8 and 9, indexes past the last word.
  for (TAMR_U16 w = 0; w < n + 2; ++w) tts_kx_applyRules(rsrc, &sent, w, set);
  CrfPhrasingModel model{};
  // A shallow copy: the caller still owns the rules and releases them once, through its own set.
  model.spRules = *set;
  model.styleTable[CRF_STYLE_COM][CRF_COL_MIN_ASTAR_LEN] = 4;
  tts_kx_puncPhrasing(rsrc, &sent, &model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  RsrcRecord *rsrc = nullptr;
  if (tts_kx_InitRsrcFunction(h, &rsrc) == 0) {
    // A writable copy of exactly the input's size, which outlives both the reader and the rules.
    std::vector<uint8_t> file(data, data + size);
    char form[5] = "SPDT";
    zmitriff_reader *reader = nullptr;
    if (tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "fuzz", file.data(), (TAMR_U32)size, form,
                                         0x00020306, &reader) == 0) {
      SpRuleSet set{};
      const TAMR_ERROR e = tts_kx_spRules_Read(rsrc, reader, &set);
      tts_kx_zmitriff_reader_ObjClose(reader);
      if (e == 0) Phrase(rsrc, &set);
      // Runs after a failed read too, so whatever was partly loaded is released; set starts zeroed
      // for this.
      tts_kx_releasePhrasingRuleStruct(rsrc, &set);
    }
  }
  tts_kx_rsrc_Close(h);
  return 0;
}
