// The back end of the demo speech voice through the public functions:
// sentences as the front end leaves them in the linguistic database
// (written by a stand-in component) through "be/featextract",
// "uselect/bet1" and "synth/bet1", about 10 s of speech a run, on the vssq5
// font at 22050 Hz (WSOLA and PSOLA) and the Opus font at 16 kHz. Counters:
// seconds of speech per CPU second, time from the synthesis call to the
// first buffer, heap calls per sentence and per second of speech.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "demo_backend.h"
#include "test_heap.h"

namespace {

constexpr int kCopies = 2;

// The two sentences of the back-end tests, twice over.
std::string Text() {
  std::string text;
  for (int i = 0; i < kCopies; ++i)
    text += "the old man walked slowly along the beach. please call me when you get home. ";
  return text;
}

std::vector<kxtest::LdSentence> Sentences() {
  std::vector<kxtest::LdSentence> out;
  for (int i = 0; i < kCopies; ++i) {
    const TAMR_U16 base = (TAMR_U16)(77 * i);
    out.push_back(kxtest::BackEndSentence(
        "the old man walked slowly along the beach.", base,
        {{"Dx", 0}, {"old", 4}, {"mQn", 8}, {"wOkt", 12}, {"sloli", 19}, {"xlON", 26}, {"Dx", 32}, {"biC", 36}}, false));
    out.push_back(kxtest::BackEndSentence(
        "please call me when you get home.", (TAMR_U16)(base + 43),
        {{"pliz", 0}, {"kOl", 7}, {"mi", 12}, {"wEn", 15}, {"yu", 20}, {"gEt", 24}, {"hom", 28}}, i + 1 == kCopies));
  }
  return out;
}

// Argument 0: kHz (22 vssq5, 16 Opus); argument 1: PSOLA mode.
void BM_BackEnd(benchmark::State &state) {
  const bool opus = state.range(0) == 16, psola = state.range(1) != 0;
  const std::vector<kxtest::LdSentence> sentences = Sentences();
  kxtest::DemoBackEnd b(KX_DEMO_DIR, sentences, opus, psola);
  if (b.Open() != 0) {
    state.SkipWithError("the demo speech voice does not open (is it built?)");
    return;
  }
  const std::string text = Text();
  double speech = 0, first = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = b.Heap().AllocCalls();
    state.ResumeTiming();
    const kxtest::BackEndSpeech s = b.Speak(text, false);
    state.PauseTiming();
    if (s.result != 0 || s.sampleCount == 0) {
      state.SkipWithError("the synthesis failed");
      return;
    }
    speech += s.Seconds();
    first += std::chrono::duration<double>(b.firstBuffer - b.started).count();
    calls += (double)(b.Heap().AllocCalls() - before);
    state.ResumeTiming();
  }
  const double runs = (double)state.iterations();
  state.counters["speech_s"] = benchmark::Counter(speech / runs);
  state.counters["speech_s_per_cpu_s"] = benchmark::Counter(speech, benchmark::Counter::kIsRate);
  state.counters["first_buffer_ms"] = benchmark::Counter(1000 * first / runs);
  state.counters["heap_calls_per_sentence"] = benchmark::Counter(calls / runs / (double)sentences.size());
  state.counters["heap_calls_per_speech_s"] = benchmark::Counter(calls / speech);
}
BENCHMARK(BM_BackEnd)->Args({22, 0})->Args({22, 1})->Args({16, 0})->Unit(benchmark::kMillisecond);

}  // namespace
