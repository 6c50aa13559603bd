// Parametric back end: decision-tree walks on a tree of 2,000 nodes
// (queries per second over the positions of a sentence), the
// continuous-stream state vector of a 40-dimension state with three
// windows (states per second), and the harmonic vocoder's forward plus
// inverse real FFT of 512 points (transform pairs per second), and the
// harmonic vocoder's cepstral stage plus frame preparation of one voiced
// 5 ms frame at 16 kHz with 24 cepstral terms (frames per second), and the
// whole frame synthesiser RccSyn at 22,050 Hz with 24 cepstral terms over
// alternating voiced and unvoiced stretches (counters: rtf, seconds of
// processing per second of audio, and heap calls per frame after the
// first).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "backend/parametric/bet3voice.h"
#include "backend/parametric/mrcc2rr.h"
#include "backend/parametric/mrccfxp.h"
#include "backend/parametric/rccsyn.h"
#include "backend/parametric/rr2pcm.h"
#include "test_heap.h"
#include "tools/fix3_builder.h"
#include "voice_env.h"

namespace {

// A complete binary tree of `nodes` nodes over byte features 10 .. 49.
std::string BigTree(unsigned nodes) {
  std::string text;
  for (unsigned f = 0; f < 40; ++f)
    text += "Q q" + std::to_string(f) + " " + std::to_string(10 + f) + " range 0 127\n";
  text += "T 2\n";
  for (unsigned i = 0; i < nodes; ++i) {
    // Nodes are numbered level by level, so node i has children 2i+1 and 2i+2, and a child number
    // past the end becomes a leaf. With 2,000 nodes, node 999 gets N1999 and leaf L1001, while
    // node 1000 gets leaves L1001 and L1002. Leaf numbers therefore never start at 0, and
    // neighbouring nodes can share one.
    const unsigned no = 2 * i + 1, yes = 2 * i + 2;
    text += "N q" + std::to_string(i % 40) + " " +
            (no < nodes ? "N" + std::to_string(no) : "L" + std::to_string(i + 1)) + " " +
            (yes < nodes ? "N" + std::to_string(yes) : "L" + std::to_string(i + 2)) + "\n";
  }
  return kxtools::EncodeFix3Trees(kxtools::ParseFix3Trees(text));
}

// Loads the tree once and then, in each round, queries it at all 64 positions, so one iteration
// counts as 64 items.
void BM_TreeSearch2000(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap, 0);
  if (env.Open() != 0) {
    state.SkipWithError("no environment");
    return;
  }
  const std::string blob = BigTree(2000);
  // The file record only points at the bytes of blob, so blob has to outlive its use.
  Bet3MemFile f{0, reinterpret_cast<const uint8_t *>(blob.data()), static_cast<TAMR_U32>(blob.size())};
  TreeSet set{};
  if (tts_kx_LoadTreesFile(env.Record(), &set, 0, &f, nullptr) != 0) {
    state.SkipWithError("tree refused");
    return;
  }
  const unsigned n = 64;
  std::vector<std::vector<uint8_t>> layers(US_FEATURE_COUNT, std::vector<uint8_t>(n));
  UsFeatureContext ctx{};
  ctx.s16Positions = (TAMR_S16)n;
  for (unsigned f2 = 0; f2 < US_FEATURE_COUNT; ++f2) {
    // Since 37 is odd, the 64 positions of a layer all get different values, which sends the walks
    // down different branches. In layer 10 position 0 holds 110, inside the range 0 to 127 that
    // the questions ask for, and position 1 holds 147, outside it.
    for (unsigned i = 0; i < n; ++i) layers[f2][i] = (uint8_t)((i * 37 + f2 * 11) & 0xFF);
    // The context borrows the rows, so layers must neither be resized nor go away while searches
    // run.
    ctx.apu8Layers[f2] = layers[f2].data();
  }
  // Adding up the results and handing the sum to DoNotOptimize keeps the compiler from dropping
  // the searches.
  unsigned sum = 0;
  for (auto _ : state)
    for (TAMR_S32 p = 0; p < (TAMR_S32)n; ++p) sum += tts_kx_TreeSearch(&ctx, p, &set, 0, 0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
  tts_kx_DeInitTreeSet(heap.Engine(), &set);
}
BENCHMARK(BM_TreeSearch2000);

// The minimal voice with a cepstral stream of order 39 in four sub-vectors.
kxtools::Fix3VoiceSpec Voice40() {
  kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
  kxtools::Fix3CepModel m;
  m.windows = 3;
  m.order = 39;
  m.descriptors.assign(6, kxtools::Fix3Descriptor{{kxtools::Fix3Quant{16, 256, 0}}, 16});
  // The 40 coefficients, 0 to 39, are cut into four runs of ten. Six descriptors times four
  // sub-vectors give the 24 entries in each state row and the 24 codebooks below, each ten values
  // wide; a change to one of these numbers has to be carried to the others.
  m.subStarts = {0, 10, 20, 30};
  for (unsigned s = 0; s < 2; ++s)
    m.states.push_back({kxtools::Fix3CepRow{{1, 2, 3, 4, 5, 6}, std::vector<uint16_t>(24, 0)}});
  kxtools::Fix3CodebookSet books;
  for (unsigned b = 0; b < 24; ++b)
    books.books.push_back(kxtools::Fix3Codebook{
        1, 16, std::vector<kxtools::Fix3Quant>(10, {16, 256, 3}), {std::vector<uint16_t>(10, 7)}, {}});
  // Model, codebook and pairs of stream 1 are replaced together, because all three must agree on
  // 40 dimensions.
  spec.streams[1].models[0].second = kxtools::EncodeCepModel(m);
  spec.streams[1].codebook = kxtools::EncodeCodebookSet(books);
  spec.streams[1].pairs.assign(40, {"ON", "MLPG2"});
  return spec;
}

void BM_FindContPDF40(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap, 0);
  if (env.Open() != 0) {
    state.SkipWithError("no environment");
    return;
  }
  env.AddVoice("select/anna/bet3f22", kxtools::BuildFix3(Voice40()));
  Bet3Voice *v = nullptr;
  if (select_bet3_VoiceGet(env.Registry(), "select/anna/bet3f22", env.Record(), &v) != 0) {
    state.SkipWithError("voice refused");
    return;
  }
  // Three windows of 40 dimensions make 120 means and 120 precisions.
  std::vector<TAMR_S32> means(3 * 40), precs(3 * 40);
  TAMR_U16 pdf[2] = {1, 1};
  // The row tables have two entries, one for each of the two states Voice40 gives the model, and
  // hang on index 1, the stream it replaces.
  TAMR_S32 *meanRows[2] = {}, *precRows[2] = {};
  Model model{};
  model.apu16Pdf[1] = pdf;
  model.appMean[1] = meanRows;
  model.appPrec[1] = precRows;
  for (auto _ : state) {
    // A new slot in each round makes every lookup start from the same value, whatever the previous
    // call wrote there.
    TAMR_S32 slot = 0;
    if (tts_kx_FindContPDF(1, 2, &model, &v->data, 0, means.data(), precs.data(), &slot) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(means.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Pairs with the VoiceGet above and must use the same name; v is not used after it.
  select_bet3_VoiceRelease(env.Registry(), "select/anna/bet3f22");
}
BENCHMARK(BM_FindContPDF40);

void BM_RealFft512(benchmark::State &state) {
  std::vector<TAMR_S32> x(512);
  // Spreads the input over the signed 16-bit range without a table: x[0] is -32768, x[1] is
  // -24849, and x[9] has wrapped round to -27033.
  for (size_t i = 0; i < x.size(); ++i) x[i] = (TAMR_S32)((i * 7919) % 65536) - 32768;
  for (auto _ : state) {
    // Both transforms work in place and the input is not refilled, so each round starts from what
    // the last inverse left.
    tts_kx_FixedRFFT(x.data(), 512);
    tts_kx_FixedIRFFT(x.data(), 512);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealFft512);

void BM_MrccVoicedFrame16k(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap, 0);
  if (env.Open() != 0) {
    state.SkipWithError("no environment");
    return;
  }
  // Slots not set below keep -1.
  std::vector<TAMR_S32> block(MRCC_SLOTS, -1);
  block[MRCC_SAMPLE_RATE] = 16000;
  // 25 counts coefficient 0 as well as the 24 cepstral terms, and must match the size of coefs.
  block[MRCC_AMPPAR_SIZE] = 25;
  block[MRCC_FRAME_SIZE_INC_NUM] = 0;
  block[MRCC_FRAME_SIZE_DEC_NUM] = 0;
  Mrcc2Rr *cep = tts_kx_Mrcc2Rr_AllocateAndInit(env.Record(), block.data(), 0);
  Rr2Pcm *pcm = tts_kx_Rr2Pcm_AllocateAndInit(env.Record(), block.data(), 0);
  std::vector<TAMR_S32> coefs(25);
  // Values have 24 fractional bits, so this is 12.0. The terms after it alternate in sign and
  // shrink: 5033165, -2516582, 1677721.
  coefs[0] = 12 << 24;
  for (int j = 1; j < 25; ++j) coefs[j] = (TAMR_S32)((j % 2 ? 1 : -1) * (5033165 / j));  // 0.3 / j
  MrccInput in{};
  tts_kx_MrccInput_Init(env.Record(), &in);
  in.ps32Coefs = coefs.data();
  in.s32Count = in.s32Capacity = 25;
  // The unit is 1/128 Hz: 120 times 128 is 15360.
  in.s32F0 = 15360;  // 120 Hz
  in.s32PeriodFlag = 0;
  in.s32MaxVoicedHz = 3000;
  RrInput rr{};
  tts_kx_RrInput_Init(env.Record(), &rr);
  for (auto _ : state) {
    // The same rr is filled again in each round, so it is reset before the cepstral stage writes
    // to it.
    tts_kx_RrInput_Reset(&rr);
    // The null tests come first, so a failed allocation ends the run before either object is used.
    // PrepareFrame then reads the rr that ProcessFrame has just filled.
    if (cep == nullptr || pcm == nullptr || tts_kx_Mrcc2Rr_ProcessFrame(cep, &in, &rr) != 0 ||
        tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr) != 0) {
      state.SkipWithError("frame failed");
      break;
    }
    benchmark::DoNotOptimize(pcm->cur.pRec);
  }
  state.SetItemsProcessed(state.iterations());
  tts_kx_RrInput_DeallocateData(&rr);
  tts_kx_Mrcc2Rr_Deallocate(cep);
  tts_kx_Rr2Pcm_Deallocate(pcm);
}
BENCHMARK(BM_MrccVoicedFrame16k);

void BM_RccSynFrame22k(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap, 0);
  if (env.Open() != 0) {
    state.SkipWithError("no environment");
    return;
  }
  std::vector<TAMR_S32> block(MRCC_SLOTS, -1);
  block[MRCC_SAMPLE_RATE] = 22050;
  block[MRCC_AMPPAR_SIZE] = 25;
  RccSyn syn{};
  if (tts_kx_RccSyn__init_Synthesis(env.Record(), &syn, block.data()) != 0) {
    state.SkipWithError("no synthesiser");
    return;
  }
  std::vector<TAMR_S32> coefs(25);
  coefs[0] = 12 << 24;
  for (int j = 1; j < 25; ++j) coefs[j] = (TAMR_S32)((j % 2 ? 1 : -1) * (5033165 / j));  // 0.3 / j
  // The synthesiser's input borrows this buffer, so coefs must stay alive and unmoved until the
  // last frame.
  syn.in.ps32Coefs = coefs.data();
  syn.in.s32Count = syn.in.s32Capacity = 25;
  syn.in.s32PeriodFlag = 0;
  syn.in.s32MaxVoicedHz = 3000;
  long frames = 0, calls = 0, samples = 0;
  TAMR_S32 n = 0;
  const TAMR_S16 *pcm = nullptr;
  // The first voiced and unvoiced frames grow what they need.
  for (TAMR_S32 f0 : {15360, 0}) {
    syn.in.s32F0 = f0;
    tts_kx_RccSyn__SynthesisOneFrame(&syn, &n, &pcm);
  }
  for (auto _ : state) {
    // Each run of 40 frames has 30 voiced and 10 unvoiced, where 0 means unvoiced. The pitch
    // climbs by half a hertz a frame on its own cycle of 30: frame 0 has 120 Hz, frame 29 has
    // 134.5 Hz, and the second voiced stretch starts at frame 40 with 125 Hz.
    syn.in.s32F0 = frames % 40 < 30 ? 15360 + 64 * (TAMR_S32)(frames % 30) : 0;
    // Frees are counted with allocations, so a buffer swapped for another within a frame shows up
    // as well.
    const long before = heap.AllocCalls() + heap.FreeCalls();
    if (tts_kx_RccSyn__SynthesisOneFrame(&syn, &n, &pcm) != 0) {
      state.SkipWithError("frame failed");
      break;
    }
    calls += heap.AllocCalls() + heap.FreeCalls() - before;
    benchmark::DoNotOptimize(pcm);
    samples += n;
    ++frames;
  }
  state.SetItemsProcessed(state.iterations());
  // Inverting the rate gives time divided by audio length: 22,050 samples made in 0.02 s read as
  // 0.02.
  state.counters["rtf"] =
      benchmark::Counter(samples / 22050.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_calls_per_frame"] = frames ? (double)calls / (double)frames : 0;
  tts_kx_RccSyn__deinit_Synthesis(&syn);
}
BENCHMARK(BM_RccSynFrame22k);

}  // namespace
