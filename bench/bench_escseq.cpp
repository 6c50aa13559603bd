// Escape-sequence processing of a long text with many sequences: in the
// text parser's 128-byte pieces, in one block, and single matches.
#include <benchmark/benchmark.h>

#include <string>

#include "streams/escseqs.h"
#include "test_escseq.h"
#include "test_heap.h"
#include "tools/escd_builder.h"

namespace {

// About `bytes` of text with an escape sequence every ~40 bytes: numbers,
// strings, bookmarks with escapes, defaults, paragraphs and slash forms.
std::string LongText(size_t bytes, size_t *sequences) {
  static const char *const kSeqs[] = {
      "~\\rate=120\\", "~\\vol=70\\",       "~\\lang=ger\\", "~\\mrk=p\\\"1\\\"\\", "~\\pause=300\\",
      "~/+",           "~/+",               "~\\toi=pyt\\",  "~\\pitch=90\\",       "~\\para\\",
      "~\\eos\\",      "~\\audio=\"a.wav\"\\", "~\\tn=spell\\", "~\\rst\\",             "~\\mw\\",
  };
  std::string text;
  size_t n = 0;
  // The size is tested before each addition, so the text can pass the requested length by part of
  // one phrase and its sequence. Callers therefore report text.size(), not their argument.
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += "Some ordinary words of a sentence, ";
    text += kSeqs[i % (sizeof kSeqs / sizeof kSeqs[0])];
    ++n;
  }
  *sequences = n;
  return kxtest::Esc(text);
}

struct Setup {
  // env is built on heap, so heap must be declared first and destroyed last.
  kxtest::TestHeap heap;
  kxtest::EscSeqEnv env{heap};
  Setup() {
    // There is no benchmark state here to carry an error, so a failed setup ends the program.
    if (env.OpenAll(kxtools::EscdBuilder::Standard()) != 0 || env.OpenBlocks() != 0) std::abort();
  }
};

// allocs is the sum over all iterations, hence the division by iterations times sequences.
void Report(benchmark::State &state, size_t bytes, size_t sequences, long allocs) {
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
  state.counters["sequences/s"] =
      benchmark::Counter((double)(state.iterations() * sequences), benchmark::Counter::kIsRate);
  state.counters["heap calls/sequence"] = (double)allocs / (double)(state.iterations() * sequences);
}

// The text parser's way: 128-byte pieces, output emptied after each call.
void BM_ProcessPieces(benchmark::State &state) {
  Setup s;
  size_t sequences = 0;
  const std::string text = LongText((size_t)state.range(0), &sequences);
  long allocs = 0;
  for (auto _ : state) {
    tts_kx_escseqs_ProcessStart(s.env.Proc(), nullptr);
    // The pool is emptied once per pass, not per piece, so that passes do not add up in it.
    s.env.Block(KX_ESCSEQS_BLOCK_POOL)->u16Length = 0;
    const long before = s.heap.AllocCalls();
    for (size_t at = 0; at < text.size(); at += 128) {
      // Marks the piece that reaches the end: 300 bytes give pieces at 0, 128 and 256 with the
      // last flagged, and 256 bytes end at 128 without an empty piece after it. The cuts ignore
      // sequence boundaries, so a sequence may be split over two pieces.
      const bool last = at + 128 >= text.size();
      s.env.ClearOutput();
      s.env.Feed(text.substr(at, 128), last);
      TAMR_ERROR rc;
      // Process is called again on the same piece for as long as it reports incomplete; any other
      // code ends the piece.
      while ((rc = s.env.Process()) == KX_ESCSEQ_ERR_INCOMPLETE) {
      }
      if (rc != 0) state.SkipWithError("process failed");
    }
    allocs += s.heap.AllocCalls() - before;
  }
  Report(state, text.size(), sequences, allocs);
}
BENCHMARK(BM_ProcessPieces)->Arg(1 << 12)->Arg(1 << 15);

// The whole text as one block.
void BM_ProcessBlock(benchmark::State &state) {
  Setup s;
  size_t sequences = 0;
  const std::string text = LongText((size_t)state.range(0), &sequences);
  long allocs = 0;
  for (auto _ : state) {
    tts_kx_escseqs_ProcessStart(s.env.Proc(), nullptr);
    s.env.ClearOutput();
    s.env.Block(KX_ESCSEQS_BLOCK_POOL)->u16Length = 0;
    s.env.Feed(text, true);
    // Read after Feed, so only allocations made by Process count here, whereas the pieces
    // benchmark includes those of feeding.
    const long before = s.heap.AllocCalls();
    // One call has to take the whole text: an incomplete result counts as a failure here.
    if (s.env.Process() != 0) state.SkipWithError("process failed");
    allocs += s.heap.AllocCalls() - before;
  }
  Report(state, text.size(), sequences, allocs);
}
// A block keeps its length in the 16-bit u16Length, so 60000 is close to the largest size
// possible, 65535.
BENCHMARK(BM_ProcessBlock)->Arg(1 << 15)->Arg(60000);

// One sequence matched against the definitions.
void BM_Match(benchmark::State &state) {
  Setup s;
  // The text after the sequence means the size passed in does not tell the matcher where the
  // sequence ends.
  const std::string seq = kxtest::Esc(state.range(0) ? "~\\mrk=p\\\"1\\\"\\ tail" : "~\\rate=120\\ tail");
  for (auto _ : state) {
    IntMarkerT m{};
    TAMR_U32 isString = 0;
    tts_kx_escseqm_MatchEx(s.env.Defs(), seq.data(), (TAMR_U16)seq.size(), &m, &isString);
    // A string argument is a heap block that the caller must free, or every iteration would leave
    // one behind.
    if (isString) tts_kx_heap_Free(s.heap.Engine(), m.arg.str);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_Match)->Arg(0)->Arg(1);

}  // namespace
