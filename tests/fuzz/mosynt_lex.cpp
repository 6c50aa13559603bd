// Fuzz target of the morpho-syntax lexica: the first byte chooses how the
// rest is read, as a whole lexicon file or as the key-tree data of a file
// the builder wraps (with or without back links). The loaded lexicon is
// then searched for keys cut from the input itself, every entry's key,
// value, cost and constituent read back, and released; every block must
// come back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "depes_env.h"
#include "frontend/morphosyntax/kblex.h"
#include "test_heap.h"
#include "tools/mosynt_lex_builder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Search(const KbLex *lex, const std::string &key) {
  KbLexCursor cursor;
  tts_kx_mosyntkblex_StartLookup(lex, &cursor);
  uint8_t found = 1;
  for (size_t i = 0; i < key.size() && found; ++i) tts_kx_mosyntkblex_LookupChar((uint8_t)key[i], &cursor, &found);
  KbLexEntryHandle entry;
  tts_kx_mosyntkblex_GetFirstEntry(&cursor, &found, &entry);
  // Each entry moves forward in the data, so the list ends by itself; the
  // bound only keeps a huge list short.
  for (int n = 0; found && n < 4096; ++n) {
    char text[32];
    TAMR_S32 cost = 0;
    tts_kx_mosyntkblex_GetEntryGraph(nullptr, &entry, text, sizeof text);
    Check(std::char_traits<char>::length(text) < sizeof text);
    tts_kx_mosyntkblex_GetEntryPhon(nullptr, &entry, text, sizeof text);
    tts_kx_mosyntkblex_GetEntryCostAndConsList(nullptr, &entry, &cost, text, sizeof text);
    Check(cost >= 1);
    tts_kx_mosyntkblex_GetNextEntry(&found, &entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string file = input;
  if (data[0] & 1) {
    kxtools::LexFileEntry e{input};
    e.backLinks = (data[0] & 2) ? 1 : 0;
    file = kxtools::BuildLexFile(1, std::vector<kxtools::LexFileEntry>{e});
  }
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::DepesEnv env(heap, 3);
    Check(env.Open(false) == 0 && env.SetParam("langcode", "enu") == 0);
    env.files.Add("mosynt_mlex_enu", file);
    KbLex *lex = nullptr;
    if (tts_kx_kblex_loadLex(env.Handle(), 1, &lex) == 0 && lex != nullptr) {
      Search(lex, "");
      for (size_t at = 0; at + 1 < input.size() && at < 64; at += 3) Search(lex, input.substr(at, 1 + at % 7));
    } else {
      Check(lex == nullptr);
    }
    Check(tts_kx_kblex_FinishLex(env.Handle(), &lex) == 0 && lex == nullptr);
  }
  return 0;
}
