// The one-word component's sentence call over a G2P dictionary of 5,000
// words: sentences of a dozen known words, a number and punctuation, one
// normalised span each, through word records, the lookup chain, each
// word's cross-token record and the position repair; and sentences of a
// dozen words no dictionary knows, through the rule segments and the
// decision tree. Reports words per second and the heap calls of one
// sentence (the work area of each span and the working text among them).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fe_env.h"
#include "frontend/pronunciation/oneword/oneword.h"
#include "test_heap.h"
#include "tools/detr_builder.h"

namespace {

std::vector<std::string> MakeWords(size_t n) {
  static const char *syl[] = {"ka", "ri", "mo", "ta", "sel", "un", "be", "dor", "i", "str", "ing", "ver"};
  std::mt19937 rng(11);
  std::vector<std::string> words;
  while (words.size() < n) {
    std::string w;
    for (size_t i = 0, m = 2 + rng() % 3; i < m; ++i) w += syl[rng() % (sizeof syl / sizeof *syl)];
    words.push_back(w + std::string(1, (char)('a' + words.size() % 26)) + std::to_string(words.size() % 7));
  }
  return words;
}

const std::string kPart = "\xE2\x97\x84";
const std::string kRule = "\xC2\xA7";

// A tree that reads every letter a to z as one phoneme (its capital).
std::string LetterTree() {
  kxtools::DtTreeBuilder b;
  for (char c = 'a'; c <= 'z'; ++c) b.Grapheme(std::string(1, c));
  int tree = b.NoCandidateLeaf();
  for (int i = 25; i >= 0; --i) {
    const int leaf = b.Leaf({{0, b.PseudoPhoneme({std::string(1, (char)('A' + i))})}});
    tree = b.Ask(kxtools::DtQuestion::TG((uint8_t)i), leaf, tree);
  }
  b.SetRoot(tree);
  return b.Build();
}

struct Env {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv fe{heap, 0};
  const IPipelineModule *t = nullptr;
  KX_HSAFE h{};
  std::vector<std::string> sentences, unknown;

  Env() {
    const std::vector<std::string> words = MakeWords(5000);
    // (A language has its multi-word table; without one the dictionary
    // service looks for it again at every word.)
    std::string source = "[femwg2p]\nnew\t2\n[g2p]\n";
    for (size_t i = 0; i < words.size(); ++i) source += words[i] + "\t" + words[i] + " #" + std::to_string(i) + "|||N|*\n";
    kxtest::AddDctLkpFiles(fe.files, "[ntscfg]\nnts_enu\tx\n", "lidenx\tyes\n" + source);
    fe.files.Add("phonmap/enu/anna", kxtest::FrontEndEnv::PhonemeMap());
    fe.files.Add("dt/enu/demo", kxtools::DetrForm().Tree("normal", LetterTree()).Build());
    // The language's modules as the one-word component uses them: unknown
    // words of letters go to the tree, the cross-token pass takes the
    // dictionary marks out.
    fe.depes.AddModule("acronym_detection", [](kxtest::FakeDepes &d) {
      if (d.Layer(0).find(kPart) == std::string::npos) d.SetLayer(0, kRule + d.Layer(0) + kRule);
      return TAMR_ERROR{0};
    });
    fe.depes.AddModule("cross_token", [](kxtest::FakeDepes &d) {
      std::string l = d.Layer(0);
      for (size_t at; (at = l.find(kPart)) != std::string::npos;) l.erase(at, kPart.size());
      d.SetLayer(0, l);
      return TAMR_ERROR{0};
    });
    fe.depes.AddModule("dtpostproc", [](kxtest::FakeDepes &) { return TAMR_ERROR{0}; });
    kxtest::FrontEndEnv::Params params = kxtest::FrontEndEnv::DefaultParams();
    params.push_back({"fecfg", "demo"});
    const void *table = nullptr;
    if (fe.Open(params) != 0 || tts_kx_fe_oneword_GetInterface(1, &table) != 0) std::abort();
    t = static_cast<const IPipelineModule *>(table);
    if (t->pfObjOpen(KX_HSAFE{}, fe.Handle(), &h) != 0) std::abort();
    std::mt19937 rng(5);
    for (int s = 0; s < 64; ++s) {
      std::string text;
      for (int w = 0; w < 12; ++w) text += words[rng() % words.size()] + (w == 5 ? ", " : " ");
      sentences.push_back(text + "42.");
    }
    // Letters only, and none of the dictionary's words (those end in a digit).
    for (int s = 0; s < 64; ++s) {
      std::string text;
      for (int w = 0; w < 12; ++w) {
        std::string word = words[rng() % words.size()];
        word.pop_back();
        text += word + " ";
      }
      unknown.push_back(text);
    }
  }
  ~Env() { t->pfObjClose(h); }

  TAMR_ERROR Load(const std::string &text) {
    kxtest::FeToken span;
    span.type = 5;
    span.to = (TAMR_U16)text.size();
    span.tag = "normal";
    TAMR_ERROR e = fe.NewSentence(text);
    return e != 0 ? e : fe.AddTokens({span});
  }
};

// Process over the given sentences in turn; `words` per sentence.
void RunSentences(benchmark::State &state, Env &env, const std::vector<std::string> &list, int64_t words) {
  size_t i = 0;
  long heapCalls = 0, sentences = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (env.Load(list[i++ % list.size()]) != 0) std::abort();
    const long before = env.heap.AllocCalls() + env.heap.FreeCalls();
    state.ResumeTiming();
    TAMR_U32 result = 0;
    if (env.t->pfProcess(env.h, env.fe.Db(), &result) != 0) std::abort();
    heapCalls += env.heap.AllocCalls() + env.heap.FreeCalls() - before;
    ++sentences;
  }
  state.SetItemsProcessed((int64_t)state.iterations() * words);
  state.counters["heap_calls_per_sentence"] = sentences ? (double)heapCalls / (double)sentences : 0;
}

void BM_OnewordSentence(benchmark::State &state) {
  static Env env;
  RunSentences(state, env, env.sentences, 13);  // twelve words and the number of each sentence
}
BENCHMARK(BM_OnewordSentence);

void BM_OnewordUnknownWords(benchmark::State &state) {
  static Env env;
  RunSentences(state, env, env.unknown, 12);
}
BENCHMARK(BM_OnewordUnknownWords);

}  // namespace
