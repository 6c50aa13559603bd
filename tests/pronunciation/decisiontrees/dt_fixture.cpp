// Shared pieces of the decision-tree tests.
#include "dt_fixture.h"

#include <sstream>

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/depes.h"
#include "phonmap_fixture.h"

namespace dttest {

// Builds the chain from its end: the innermost "no" branch is a no-candidate leaf, and each step
// puts one more question in front, so the root asks about the first grapheme. `leaves` needs an
// entry for each grapheme, as it is indexed without a check.
std::string ChainTree(const std::vector<std::string> &graphemes,
                      const std::vector<std::vector<std::pair<std::string, int>>> &leaves,
                      const std::array<uint32_t, 11> *params,
                      const std::vector<std::pair<uint8_t, uint8_t>> &fallbacks) {
  DtTreeBuilder b;
  for (const std::string &g : graphemes) b.Grapheme(g);
  int tree = b.NoCandidateLeaf();
  for (size_t i = graphemes.size(); i-- > 0;) {
    std::vector<DtCandidate> candidates;
    for (const auto &[phonemes, score] : leaves[i]) {
      // Stays 0 for the empty string, which is how a candidate without phonemes is given.
      uint16_t pp = 0;
      if (phonemes == "fallback") {
        pp = DtTreeBuilder::kFallbackPseudoPhoneme;
      } else if (!phonemes.empty()) {
        std::vector<std::string> list;
        std::stringstream in(phonemes);
        // Splits at blanks, so "k s" becomes one pseudo-phoneme of two phonemes.
        for (std::string p; in >> p;) list.push_back(p);
        pp = b.PseudoPhoneme(list);
      }
      candidates.push_back({(uint8_t)score, pp});
    }
    const int leaf = candidates.empty() ? b.NoCandidateLeaf() : b.Leaf(candidates);
    // The question names the grapheme by its position in the list, so graphemes have to be added
    // in that same order. The index is cut to a byte, which allows for 256 graphemes.
    tree = b.Ask(DtQuestion::TG((uint8_t)i), leaf, tree);
  }
  b.SetRoot(tree);
  // Without a parameter list the builder's own defaults stay in place.
  if (params != nullptr) b.params = *params;
  b.fallbacks = fallbacks;
  return b.Build();
}

// Looks the word up directly in the lexicon and empties the queue into strings. `code` is
// overwritten, but scores are appended, so a caller that compares them passes an empty vector.
std::vector<std::string> Find(LexDT *lex, const std::string &word, int *code, std::vector<int> *scores) {
  Transcription w;
  EXPECT_EQ(tts_kx_Transcription_Con(&w, lex->base.allocator, word.data(), word.size(), KX_TRANS_ORTHOGRAPHIC, 1), 0);
  PtrQueue q;
  EXPECT_EQ(tts_kx_PtrQueue_Con(&q, lex->base.allocator, 5, 5), 0);
  const int c = tts_kx__LexDT_FindWord(lex, &w, &q);
  if (code != nullptr) *code = c;
  std::vector<std::string> out;
  while (!tts_kx_PtrQueue_IsEmpty(&q)) {
    auto *t = static_cast<Transcription *>(tts_kx_PtrQueue_Item(&q));
    EXPECT_EQ(t->wordType, KX_TRANS_PHONETIC);
    // Copies the text before the transcription that holds it is deleted. Removing the queue entry
    // is a separate step, and leaving it out would make the loop meet the deleted item again.
    out.push_back(t->string);
    if (scores != nullptr) scores->push_back(t->totalScore);
    tts_kx_PDELETE_Transcription(lex->base.allocator, t);
    tts_kx_PtrQueue_Remove(&q);
  }
  tts_kx_PtrQueue_Des(&q);
  tts_kx_Transcription_Des(&w);
  return out;
}

MainEnv::MainEnv(kxtest::TestHeap &h) : heap(h), env(h, 5) {}

// Closes in the reverse order of Open and only what its flag marks as opened, so an Open that
// stopped halfway is undone too. The broker in `env` is a member and outlives this body, so the
// services close while it still exists.
MainEnv::~MainEnv() {
  if (dbOpen_) ld->LD_objClose(hDb);
  if (phonmapOpen_) phonmap_->pfObjClose(hPhonmap_);
  if (depesOpen_) tts_kx_fe_depes_ObjClose(hDepes_);
  for (char *l : layer) tts_kx_heap_Free(heap.Engine(), l);
}

std::string MainEnv::Grammar(const std::vector<std::tuple<std::string, std::string, std::string>> &modules) {
  kxtools::DepesGrammarBuilder b;
  for (const auto &[name, from, to] : modules) {
    // A module with an empty `from` is still written, but with no rule. Tests use this for a
    // module that is found and changes nothing.
    std::vector<uint8_t> grams;
    if (!from.empty()) {
      const uint32_t g = b.Gram();
      b.Rule(g, 5, "\"" + from + "\"", "", "", "\"" + to + "\"");
      grams.push_back((uint8_t)g);
    }
    b.Module(name, grams);
  }
  return kxtools::DepesFile(b.Section());
}

// Sets the language and adds the files before it opens the services that work with them. Each step
// returns at the first error, and each flag is set only after its open succeeded, which the
// destructor depends on.
TAMR_ERROR MainEnv::Open(const std::string &grammar) {
  TAMR_ERROR e = env.Open();
  if (e == 0) e = env.SetParam("langcode", "enu");
  if (e != 0) return e;
  pmtest::AddStandardFiles(env.files);
  env.files.Add("depes/enu", grammar);
  if ((e = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &hDepes_)) != 0) return e;
  depesOpen_ = true;
  const void *table = nullptr;
  tts_kx_phonmap_GetInterface(1, &table);
  phonmap_ = static_cast<const IPhonmap *>(table);
  if ((e = phonmap_->pfObjOpen(KX_HSAFE{}, env.Handle(), &hPhonmap_)) != 0) return e;
  phonmapOpen_ = true;
  tts_kx_lingdb_GetInterface(1, &table);
  ld = static_cast<const iLingDB *>(table);
  if ((e = ld->LD_objOpen(KX_HSAFE{}, env.Handle(), &hDb)) != 0) return e;
  dbOpen_ = true;
  alloc = Allocator(heap);
  for (int i = 0; i < 3; ++i) {
    layer[i] = static_cast<char *>(tts_kx_heap_Calloc(heap.Engine(), 1, 128));
    if (layer[i] == nullptr) return KX_DT_ERR_NO_MEMORY;
    capacity[i] = 128;
  }
  ctx.heap = heap.Engine();
  ctx.log = env.Record()->pLog;
  // Static because the context keeps its address after this function returns.
  static const ModInfo module = {"FE_ONEWORD", "5.0", KX_DT_MODULE_ID};
  ctx.module = &module;
  ctx.allocator = &alloc;
  ctx.lingdb = ld;
  const void *depes = nullptr;
  tts_kx_fe_depes_GetInterface(1, &depes);
  ctx.depes = static_cast<const IFeDepes *>(depes);
  ctx.hDepes = hDepes_;
  ctx.phonmap = phonmap_;
  ctx.hPhonmap = hPhonmap_;
  // The context gets the addresses of the pointers and capacities, not copies. A buffer that is
  // moved or enlarged on either side is then seen by both, and the destructor frees the current
  // one.
  for (int i = 0; i < 3; ++i) ctx.layers[i] = {&layer[i], &capacity[i]};
  ctx.appendPhon = Append;
  ctx.owner = this;
  return 0;
}

// Stands in for the receiver of results. It records the call even when appendResult makes it
// report an error, and copies the strings, so the caller's buffers may be reused.
TAMR_ERROR MainEnv::Append(void *owner, const char *phon, const char *pos, const char *cls, char, int separate) {
  auto *m = static_cast<MainEnv *>(owner);
  m->appended.push_back({phon, pos, cls, separate});
  return m->appendResult;
}

TAMR_U16 MainEnv::Word(const std::string &multiphon) {
  TAMR_U16 id = 0;
  EXPECT_EQ(ld->LD_createChild(hDb, LD_WORD_REC, 1, &id), 0u);
  if (!multiphon.empty()) {
    // The length includes the closing NUL, so "V" is written as 2 elements; Multiphon reads the
    // field back as a C string.
    EXPECT_EQ(ld->LD_writeField(hDb, id, LD_W_MULTIPHON, (TAMR_U16)(multiphon.size() + 1), multiphon.c_str(), nullptr),
              0u);
  }
  return id;
}

bool MainEnv::HasMultiphon(TAMR_U16 word) {
  TAMR_U16 set = 0;
  EXPECT_EQ(ld->LD_enquireField(hDb, word, LD_W_MULTIPHON, &set), 0u);
  return set != 0;
}

// Gives "" when there is no data; HasMultiphon tells an unset field apart.
std::string MainEnv::Multiphon(TAMR_U16 word) {
  void *data = nullptr;
  TAMR_U16 count = 0;
  EXPECT_EQ(ld->LD_readDirectField(hDb, word, LD_W_MULTIPHON, &data, &count), 0u);
  return data ? std::string(static_cast<const char *>(data)) : std::string();
}

TAMR_ERROR MainEnv::Run(LexDT *lex, const std::string &word, TAMR_U16 wordId, const char *tag) {
  // The first layer starts with 128 bytes, so a word of 200 bytes needs 201 and a larger block.
  // The pointer and its capacity change together because the context refers to both.
  if (capacity[0] < word.size() + 1) {
    layer[0] = static_cast<char *>(tts_kx_heap_Realloc(heap.Engine(), layer[0], word.size() + 1));
    capacity[0] = word.size() + 1;
  }
  std::memcpy(layer[0], word.c_str(), word.size() + 1);
  return tts_kx_dt_Main(&ctx, wordId, hDb, lex, tag);
}

}  // namespace dttest
