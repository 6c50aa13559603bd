// The Arabic POS parser over the front-end test surroundings: "fecfg" lines
// and further sub-dictionaries in the main dictionary, the parser opened
// over the record with the dictionary service's handle, and sentences
// split into words that are freed again.
#ifndef KX_TESTS_TAGGING_POSPARSER_FIXTURE_H
#define KX_TESTS_TAGGING_POSPARSER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/tagging/posparser.h"
#include "test_heap.h"

namespace pptest {

class Parser {
 public:
  explicit Parser(kxtest::TestHeap &heap) : env(heap, 5) {}
  ~Parser() {
    FreeWords();
    if (p != nullptr) {
      tts_kx_posparser_ProcessEnd(p);
      tts_kx_heap_Free(env.Record()->pHeap, p->storedDiacritics);
      tts_kx_posparser_Close(p);
    }
  }
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  // `dict` is main-dictionary source: "fecfg" lines, then "[name]" blocks.
  TAMR_ERROR Open(const std::string &dict = "", const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = env.OpenStandard(dict, params);
    if (e != 0) return e;
    if ((e = tts_kx_posparser_Open(env.Record(), &p)) != 0) return e;
    p->pDctLkp = env.Dct();
    p->hDctLkp = env.DctHandle();
    return 0;
  }
  TAMR_ERROR Start() { return tts_kx_posparser_ProcessStart(p); }

  // The sentence's own marker first (at `base`, as long as the text), then
  // `markers` moved by `base`.
  TAMR_ERROR Split(const std::string &sentence, std::vector<MarkerT> markers = {}, TAMR_U32 base = 0) {
    FreeWords();
    text = sentence;
    MarkerT own{};
    own.type = MARKER_SENTENCE_BOUNDARY;
    own.curPos = base;
    own.curLen = (TAMR_U32)sentence.size();
    for (MarkerT &m : markers) m.curPos += base;
    markers.insert(markers.begin(), own);
    all = markers;
    return tts_kx_posparser_ExtractWords(p, all.data(), (TAMR_U32)all.size(), text.c_str(),
                                         (TAMR_U32)text.size(), &words, &nWords);
  }
  void FreeWords() {
    if (p != nullptr) tts_kx_posparser_FreeWords(p, words, nWords);
    words = nullptr;
    nWords = 0;
  }
  // Start-end spans of the words, "0-2 3-5".
  std::string Spans() const {
    std::string out;
    for (TAMR_U32 i = 0; i < nWords; ++i) {
      if (!out.empty()) out += ' ';
      out += std::to_string(words[i].start) + "-" + std::to_string(words[i].end);
    }
    return out;
  }
  // The owner's record of typed diacritics; false when memory ran out.
  bool Store(const std::vector<std::pair<TAMR_U16, char>> &stored) {
    KxHeap *heap = env.Record()->pHeap;
    tts_kx_heap_Free(heap, p->storedDiacritics);
    p->numStoredDiacritics = p->maxStoredDiacritics = 0;
    p->storedDiacritics = tts_kx_heap_New<PosParserStoredDiacritic>(heap, stored.size() + 1);
    if (p->storedDiacritics == nullptr) return false;
    for (size_t i = 0; i < stored.size(); ++i) p->storedDiacritics[i] = {stored[i].first, (uint8_t)stored[i].second};
    p->numStoredDiacritics = p->maxStoredDiacritics = (TAMR_U16)stored.size();
    return true;
  }
  // Runs the dictionary stage over the split words.
  TAMR_ERROR Process(TAMR_U32 isolated = 0) {
    char *t = static_cast<char *>(tts_kx_heap_Alloc(env.Record()->pHeap, text.size() + 1));
    if (t == nullptr) return KX_POSPARSER_ERR_NO_MEMORY;
    memcpy(t, text.c_str(), text.size() + 1);
    // The markers as split (the sentence's own first), on the heap.
    TAMR_U32 n = (TAMR_U32)all.size();
    MarkerT *m = tts_kx_heap_New<MarkerT>(env.Record()->pHeap, all.size() + 1);
    if (m == nullptr) {
      tts_kx_heap_Free(env.Record()->pHeap, t);
      return KX_POSPARSER_ERR_NO_MEMORY;
    }
    if (n != 0) memcpy(m, all.data(), sizeof(MarkerT) * n);
    posStrings.clear();
    const TAMR_ERROR e = tts_kx_posparser_Process(p, KX_HSAFE{}, words, nWords, isolated, 0, &t, &m, &n);
    out = t;
    outMarkers.assign(m, m + n);
    for (TAMR_U32 i = 0; i < n; ++i) {
      if (m[i].type == MARKER_SET_POSSTR && m[i].arg.str != nullptr) {
        outMarkers[i].arg.str = nullptr;
        posStrings.push_back(m[i].arg.str);
        tts_kx_heap_Free(env.Record()->pHeap, m[i].arg.str);
      }
    }
    tts_kx_heap_Free(env.Record()->pHeap, m);
    tts_kx_heap_Free(env.Record()->pHeap, t);
    return e;
  }
  size_t Traces(const std::string &part) const {
    size_t n = 0;
    for (const auto &t : env.log.Texts()) n += t.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  kxtest::FrontEndEnv env;
  PosParser *p = nullptr;
  std::string text;
  std::vector<MarkerT> all;
  // What the last Process handed back: the text, the markers (SET_POSSTR
  // strings moved to posStrings in order).
  std::string out;
  std::vector<MarkerT> outMarkers;
  std::vector<std::string> posStrings;
  PosParserWord *words = nullptr;
  TAMR_U32 nWords = 0;
};

inline MarkerT Mk(TAMR_U32 type, TAMR_U32 pos, const char *arg = nullptr) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.arg.str = const_cast<char *>(arg);
  return m;
}

inline MarkerT MkNum(TAMR_U32 type, TAMR_U32 pos, uint64_t value) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.arg.number = value;
  return m;
}

}  // namespace pptest

#endif
