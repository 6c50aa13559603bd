// Fuzz target of the syntax-tree string reader: the input is read as a tree
// over a small symbol table; a tree read is written back, read again and
// written again (the two texts must agree for a tree of known symbols), copied, turned into sentence
// term data and disposed; every block must come back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "mosynt_env.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Unknown constituents and atoms read as 0 and write back as nothing, so
// only trees of known symbols must read back as they were written.
bool Known(const SyntNode *n) {
  for (; n != nullptr; n = n->next) {
    if (n->consId <= 0 || !Known(n->firstChild)) return false;
    for (TAMR_S16 i = 0; i < n->feats.count && i < KX_FEATLIST_ROOM; ++i)
      if (n->feats.v[i] == 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char *>(data), size);
  kxtest::TestHeap heap;
  {
    kxtest::DepesEnv env(heap, 3);
    Check(env.Open(false) == 0 && env.SetParam("langcode", "enu") == 0);
    kxtools::SymbolTables tables;
    tables.phones = {"a", "b", "#", "_", "."};
    tables.constituents = {"N", "NP", "S", "V", "VP"};
    tables.atoms = {"SG", "PL"};
    tables.graphemes = {"a"};
    kxtest::AddMosyntKnowledge(env.files, tables);
    KbSymTab *table = nullptr;
    Check(tts_kx_kbsymtab_LoadData(env.Handle(), &table, 0) == 0);
    MosyntContext context{};
    context.hOwner = env.Handle();
    SyntNode *tree = nullptr;
    Check(tts_kx_mosyntdata_StringToSyntTree(&context, table, input.c_str(), &tree) == 0);
    if (tree != nullptr) {
      std::vector<char> first(70000), second(70000);
      Check(tts_kx_mosyntdata_SyntTreeToString(&context, table, tree, first.data(), (TAMR_S32)first.size()) == 0);
      SyntNode *again = nullptr;
      Check(tts_kx_mosyntdata_StringToSyntTree(&context, table, first.data(), &again) == 0 && again != nullptr);
      Check(tts_kx_mosyntdata_SyntTreeToString(&context, table, again, second.data(), (TAMR_S32)second.size()) == 0);
      if (Known(tree)) Check(std::string(first.data()) == std::string(second.data()));
      SyntNode *copy = again;
      Check(tts_kx_mosyntdata_CopySyntTree(&context, &copy) == 0);
      SentTermData *terms = nullptr;
      Check(tts_kx_mosyntdata_CreateAndInitSentTermData(&context, &terms) == 0);
      Check(tts_kx_mosyntdata_SyntTreeToSentTermData(&context, table, copy, terms) == 0);
      tts_kx_mosyntdata_DisposeSentTermData(&context, &terms);
      tts_kx_mosyntdata_DisposeSyntTree(&context, &copy);
      tts_kx_mosyntdata_DisposeSyntTree(&context, &again);
      tts_kx_mosyntdata_DisposeSyntTree(&context, &tree);
    }
    Check(tts_kx_kbsymtab_UnloadData(&table) == 0);
  }
  return 0;
}
