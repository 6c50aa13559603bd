// Statistical tagging and chunking of a 30-word sentence: the CRF labeller
// with 40 labels (every word with two candidate tags), the KNOWN/OOV tree
// pair, and the chunking tree over the tagged words. Counters: words per
// second and heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/tagging/statphr.h"
#include "frontend/tagging/statpos.h"
#include "test_heap.h"
#include "tools/crf_writer.h"
#include "tools/igtree_build.h"
#include "tools/rulefile_builder.h"

namespace {

constexpr int kWords = 30;
// The sentence uses L0 to L30 as candidate tags; the remaining labels widen the label set without
// being a candidate of any word.
constexpr int kLabels = 40;

// Wraps around, so i + 1 and i + 2 remain valid labels: Tag(39) is L39 and Tag(40) is L0 again.
std::string Tag(int i) { return "L" + std::to_string(i % kLabels); }

// Owns everything a labelling run needs. The heap is declared before env because env is built on
// it and must be destroyed first. The constructor returns early on a failure and leaves ok false,
// so a user checks ok before touching the model.
struct Rig {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env{heap, 0};
  StatPosModel model{};
  std::string text;
  bool ok = false;

  // Builds either the CRF or the pair of trees, never both, around the same rule file and
  // sentence. Model files are added before OpenStandard and loaded after it.
  explicit Rig(bool crf) {
    std::string rules = "set POSsep /\nset NOOOVMODEL 0\nlisp", image, error;
    for (int i = 0; i < kLabels; ++i) rules += " " + Tag(i);
    if (!kxtools::CompileRuleFileSource(rules + "\n", &image, &error)) return;
    env.files.Add("enu/statpos", image);
    if (crf) {
      std::string source = "labels";
      for (int i = 0; i < kLabels; ++i) source += " " + Tag(i);
      // The three listed features fill columns 0 to 2, one for each pattern. A feature added here
      // also needs the column count raised.
      source += "\ncolumns 3\nparam features WORD\\sTHIS_WORD_POSSIBLE_TAGS\\sLEXMINUS1\npattern u:w=%x[0,0]\n"
                "pattern u:t=%x[0,1]\npattern u:p=%x[0,2]\n";
      // Favours the second of the two candidate tags: w0 may be L0 or L1 and its weight goes to
      // L1.
      for (int i = 0; i < kWords; ++i) source += "weight u:w=w" + std::to_string(i) + " " + Tag(i + 1) + " 1\n";
      source += "form fast\n";
      if (!kxtools::CompileCrfSource(source, &image, &error)) return;
      // The name ends in "bench", the fecfg value passed to OpenStandard below; change the two
      // together.
      env.files.Add("crfpos_enu_bench", image);
    } else {
      // Three rows per word, 90 in all, differing in the previous tag. The class is Tag(i + (p %
      // 2)), so for w5 the previous tags L5, L6 and L7 give L5, L6 and L5. The candidates are
      // joined with the slash that the rule file sets as POSsep.
      std::string known = "names THIS_WORD_POSSIBLE_TAGS PREVPOS WORD class\norder 0 1 2\n";
      for (int i = 0; i < kWords; ++i)
        for (int p = 0; p < 3; ++p)
          known += "row " + Tag(i) + "/" + Tag(i + 1) + " " + Tag(i + p) + " w" + std::to_string(i) + " " +
                   Tag(i + p % 2) + "\n";
      if (!kxtools::CompileIgtreeRows(known, &image, &error)) return;
      env.files.Add("knownigtree", image);
      // A minimal second tree: its rows speak of words a and c, which the sentence does not
      // contain.
      if (!kxtools::CompileIgtreeRows("names WORD LEXMINUS1 class\norder 0 1\nrow a b L0\nrow c d L1\n", &image,
                                      &error))
        return;
      env.files.Add("oovigtree", image);
    }
    if (env.OpenStandard("", {{"fecfg", "bench"}}) != 0) return;
    model.owner = env.Record();
    model.sent.hDct = env.DctHandle();
    model.sent.dct = env.Dct();
    if (tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &model.rules.pcre) != 0 ||
        tts_kx_tamrek_pcre_Init(model.rules.pcre, 30, 50) != 0 ||
        tts_kx_statpos_rules_load(env.Handle(), env.Record(), &model.rules) != 0)
      return;
    // Just one of the two loaders runs, and a nonzero result means failure for either. The other
    // model keeps its zero initialisation.
    if (crf ? tts_kx_statpos_crf_load(env.Handle(), env.Record(), &model.crf) != 0
            : tts_kx_statpos_igtrees_load(env.Handle(), env.Record(), &model.igtrees) != 0)
      return;
    std::vector<kxtest::FeWord> words;
    for (int i = 0; i < kWords; ++i) {
      // The blank is added before from is read, so it belongs to no word.
      if (i) text += " ";
      kxtest::FeWord w;
      w.type = WORD_DCT;
      w.from = (TAMR_U16)text.size();
      text += "w" + std::to_string(i);
      w.to = (TAMR_U16)text.size();
      // Two candidates separated by one backslash, such as L3\L4 for w3. The tree rows above write
      // the same pair with a slash.
      w.pos = Tag(i) + "\\" + Tag(i + 1);
      words.push_back(w);
    }
    ok = env.NewSentence(text) == 0 && env.AddWords(words) == 0 &&
         tts_kx_statpos_getSentenceData(env.Ld(), env.Db(), &model) == 0;
  }
  // Also runs after an early return in the constructor, when parts of the model are still zero,
  // and it passes both the CRF and the trees to their unload functions whichever was loaded. The
  // pattern object goes last, and only if it was opened.
  ~Rig() {
    tts_kx_statpos_freeSentenceData(&model);
    tts_kx_statpos_crf_unload(env.Record(), &model.crf);
    tts_kx_statpos_igtrees_unload(env.Record(), &model.igtrees);
    tts_kx_statpos_rules_unload(&model.rules);
    if (model.rules.pcre.pHandleData != nullptr) {
      tts_kx_tamrek_pcre_DeInit(model.rules.pcre);
      tts_kx_tamrek_pcre_ObjClose(model.rules.pcre);
    }
  }
};

// Common loop for the two labelling benchmarks. The rig is built before timing starts, so
// compiling and loading the models is not measured.
void Run(benchmark::State &state, bool crf) {
  Rig rig(crf);
  if (!rig.ok) {
    state.SkipWithError("the models or the sentence do not build");
    return;
  }
  long calls = 0;
  for (auto _ : state) {
    const long before = rig.heap.AllocCalls();
    if (tts_kx_statpos_disambiguatePOSTags(&rig.model) != 0) {
      state.SkipWithError("labelling failed");
      break;
    }
    calls += rig.heap.AllocCalls() - before;
  }
  const double sentences = (double)state.iterations();
  state.counters["words/s"] = benchmark::Counter(sentences * kWords, benchmark::Counter::kIsRate);
  // A run that stopped before finishing an iteration would divide by zero, hence the test.
  state.counters["heap_calls/sentence"] = sentences > 0 ? (double)calls / sentences : 0;
}

void BM_StatPosCrf40Labels30Words(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_StatPosCrf40Labels30Words);

void BM_StatPosTreePair30Words(benchmark::State &state) { Run(state, false); }
BENCHMARK(BM_StatPosTreePair30Words);

// Chunks words that already carry one tag each, so it sets up its own surroundings with a single
// tree instead of using Rig.
void BM_StatPhrChunking30Words(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  std::string image, error;
  std::string rows = "names Lpos pos Lchunk class\norder 1 0 2\n";
  // For each tag pair the first set of rows opens a chunk when the previous chunk is "_", and the
  // second continues it: L3 L4 with "_" gives B-L3, and L3 L4 with B-L3 gives I-L3.
  for (int i = 0; i < kLabels; ++i) rows += "row " + Tag(i) + " " + Tag(i + 1) + " _ B-" + Tag(i) + "\n";
  for (int i = 0; i < kLabels; ++i) rows += "row " + Tag(i) + " " + Tag(i + 1) + " B-" + Tag(i) + " I-" + Tag(i) + "\n";
  if (!kxtools::CompileIgtreeRows(rows, &image, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  env.files.Add("statphr_igtree", image);
  StatPhrModel *model = nullptr;
  TAMR_U32 loaded = 0;
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < kWords; ++i) {
    if (i) text += " ";
    kxtest::FeWord w;
    w.type = WORD_DCT;
    w.from = (TAMR_U16)text.size();
    text += "w" + std::to_string(i);
    w.to = (TAMR_U16)text.size();
    // Word i carries Tag(i), so neighbouring words form the pairs (Tag(i), Tag(i + 1)) that the
    // rows describe.
    w.nlu = "POS:" + Tag(i);
    words.push_back(w);
  }
  // A zero return from readIGTree is not enough: loaded tells separately whether there is a model,
  // and it is tested after the call that sets it.
  if (env.OpenStandard() != 0 || tts_kx_statphr_readIGTree(env.Handle(), env.Record(), &model, &loaded) != 0 ||
      loaded == 0 || env.NewSentence(text) != 0 || env.AddWords(words) != 0) {
    state.SkipWithError("the model or the sentence do not build");
    return;
  }
  long calls = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    if (tts_kx_statphr_Process(env.Record(), env.Ld(), env.Db(), model, 0) != 0) {
      state.SkipWithError("chunking failed");
      break;
    }
    calls += heap.AllocCalls() - before;
  }
  // Reached after a failed iteration too, since the loop breaks instead of returning; the address
  // is passed because the model was handed out through this pointer.
  tts_kx_statphr_freeIGTree(env.Record(), &model);
  const double sentences = (double)state.iterations();
  state.counters["words/s"] = benchmark::Counter(sentences * kWords, benchmark::Counter::kIsRate);
  state.counters["heap_calls/sentence"] = sentences > 0 ? (double)calls / sentences : 0;
}
BENCHMARK(BM_StatPhrChunking30Words);

}  // namespace
