// The statistical-punctuation pass (a two-level classifier, a " to " map
// for ranges) and the domain and language tag pass over one sentence of
// eight words, three marks and a language map. Counters: sentences per
// second and heap calls per sentence.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/langtags.h"
#include "frontend/normalisation/statpunc.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/igtree_writer.h"

namespace {

// Builds a tree that calls a mark RANGE when a digit stands on both sides and HYPH otherwise.
// Features 5 and 6 are lchar and rchar in the list of names, and the nodes refer to them as 0 and
// 1. The tree is written from the leaf upwards because a node needs the id of its child.
std::vector<uint8_t> Model() {
  kxtools::IgtreeWriter w;
  w.Names({"pos", "sentpos", "dist2end", "lwordendchar", "rwordbegchar", "lchar", "rchar", "startpred",
           "collocation"});
  w.Features({5, 6});
  const uint32_t leaf = w.Leaf(2, "RANGE");
  const uint32_t right = w.Node(1, {{std::string("digit"), leaf}}, "HYPH");
  w.Node(0, {{std::string("digit"), right}}, "HYPH");
  return w.Write();
}

// Shortens the token lists: tag, normalised text and language map default to empty, and offsets
// are narrowed to 16 bits.
kxtest::FeToken Tok(TAMR_U32 type, TAMR_U32 from, TAMR_U32 to, const char *tag = "", const char *norm = "",
                    const char *map = "") {
  kxtest::FeToken t;
  t.type = type;
  t.from = (TAMR_U16)from;
  t.to = (TAMR_U16)to;
  t.tag = tag;
  t.norm = norm;
  t.langMap = map;
  return t;
}

void BM_StatpuncAndLangTags(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 3);
  const std::vector<uint8_t> image = Model();
  // The part after the underscore is the name "range" given to readIGTree below.
  env.files.Add("statpunc_range", image.data(), image.size());
  StatpuncModel model{};
  std::strncpy(model.firstPunc, "-", 3);
  std::strncpy(model.secondPunc, ".", 3);
  if (env.OpenStandard() != 0 || tts_kx_statpunc_readIGTree(env.Handle(), env.Record(), "range", &model) != 0) {
    state.SkipWithError("the model does not load");
    return;
  }
  // Maps the class to its spoken form. The class must be spelled as in the tree's leaf, and
  // copying one byte less than the field holds keeps the zero at its end.
  StatpuncOrthEntry map[1] = {};
  std::strncpy(map[0].cls, "RANGE", sizeof map[0].cls - 1);
  std::strncpy(map[0].text, " to ", sizeof map[0].text - 1);
  const std::string text = "read pages 3-4 and the well-known part 7-9 now.";
  std::vector<MarkerT> markers{kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0)};
  // Start offsets of the words. 3-4 at 11, well-known at 23 and 7-9 at 39 each get a single
  // marker, so their marks lie inside a word.
  for (TAMR_U32 at : {0u, 5u, 11u, 15u, 19u, 23u, 34u, 39u, 43u}) markers.push_back(kxtest::FeMarker(MARKER_WORD, at));
  // The language map has one letter for each of the ten characters of "read pages": five N for
  // "read " and five G for "pages".
  const std::vector<kxtest::FeToken> tokens = {Tok(TOKEN_USER_TN, 0, 11, "normal"),
                                               Tok(TOKEN_INT_TN, 0, 10, "", "read pages", "NNNNNGGGGG")};
  long calls = 0;
  for (auto _ : state) {
    // The sentence is built anew in each iteration, so both passes start from the same text and
    // tokens. This happens with the clock stopped and before the heap count is read, which leaves
    // just the two passes in the figures.
    state.PauseTiming();
    const bool ready = env.NewSentence(text, markers) == 0 && env.AddTokens(tokens) == 0;
    state.ResumeTiming();
    const long before = heap.AllocCalls();
    // A failed setup is reported here, after the clock runs again, and the short circuit then
    // keeps the passes from running on it.
    if (!ready ||
        tts_kx_statpunc_Process(env.Record(), env.Ld(), env.Db(), &model, 1, map) != 0 ||
        tts_kx_updateTokenDomainLanguageTags(env.Record(), env.Ld(), env.Db(), "normal|spell|date|", "normal") != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    calls += heap.AllocCalls() - before;
  }
  tts_kx_statpunc_freeIGTree(env.Record(), &model);
  const double n = static_cast<double>(state.iterations());
  state.counters["sentences_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_sentence"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_StatpuncAndLangTags)->Unit(benchmark::kMicrosecond);

}  // namespace
