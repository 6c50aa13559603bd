// Polyphone synthesis of a sentence of about 10 s over a builder font of
// hand-packed 1175mrf22 chunks (ten chunks of eight demi-units of 1000
// samples): linking the unit streams, the unit list, and every unit decoded,
// joined and handed to an output that only counts, at 22050 Hz. Reports
// the real-time factor and the heap calls per sentence and per unit (the
// sentence's input copies and lists are the only ones).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/waveform/synthesiser/poly_join.h"
#include "poly_fixture.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/vfnt_builder.h"

namespace {

// Sink for the joined samples. The static callbacks find their object through out.self, so self
// must be set before the first push and the Counter must not move afterwards.
struct Counter {
  PolyOutput out{};
  uint64_t samples = 0;
  static TAMR_ERROR Push(PolyOutput *o, const TAMR_S16 *s, TAMR_U32 n) {
    benchmark::DoNotOptimize(s);
    static_cast<Counter *>(o->self)->samples += n;
    return 0;
  }
  static TAMR_ERROR Mark(PolyOutput *, MarkerT *, TAMR_S32) { return 0; }
};

// Both helpers append the value in the machine's own byte order, as the lists are handed over as
// raw bytes.
void Put16(std::string &s, uint16_t v) { s.append(reinterpret_cast<const char *>(&v), 2); }
void Put32(std::string &s, uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }

void BM_PolyphoneSentence(benchmark::State &state) {
  std::vector<kxtools::PolyVfntChunk> chunks;
  // Chunk c supplies the unit ids 8 * c to 8 * c + 7, so changing the number or size of the chunks
  // moves the ids used below.
  for (unsigned c = 0; c < 10; ++c) chunks.push_back(kxtest::polyfix::Chunk(std::vector<uint32_t>(8, 1000), c));
  chunks.push_back(kxtest::polyfix::Chunk({300, 300}, 11));  // the pause, ids 80 and 81
  const std::string font = kxtools::BuildPolyVfnt(kxtest::polyfix::Font(chunks));
  kxtest::TestHeap heap;
  kxtest::TestResource rsrc(heap);
  PolyphoneLookup lookup{};
  if (rsrc.OpenAll(nullptr) != 0 ||
      tts_kx_psi_VFDat__loadMemory(&lookup, rsrc.Handle(), font.data(), (TAMR_U32)font.size(), "mem") != 0 ||
      tts_kx_psi_Lookup__InitFromDatFiles(&lookup, 1) != 0) {
    state.SkipWithError("font");
    return;
  }
  // "#", 120 phonemes (four per chunk, three rounds), "#".
  std::string phon(1, (char)(KX_POLY_FLAG_FIRST_PAUSE | KX_POLY_FLAG_PHRASE_END)), ids, counts, plosives, durs;
  // Adds one entry to each of the five lists, which must stay parallel.
  auto add = [&](char p, uint32_t left, uint32_t right) {
    phon += p;
    Put32(ids, left);
    Put32(ids, right);
    Put16(counts, 0);
    plosives += ' ';
    Put16(durs, 0);
  };
  add('#', 80, 81);
  // Phoneme m of chunk c takes two neighbouring ids: c = 2, m = 3 gives 22 and 23. The 120
  // phonemes make 240 units of 1000 samples, 10.9 s at 22050 Hz before joining.
  for (unsigned round = 0; round < 3; ++round)
    for (uint32_t c = 0; c < 10; ++c)
      for (uint32_t m = 0; m < 4; ++m) add((char)('a' + m), 8 * c + 2 * m, 8 * c + 2 * m + 1);
  add('#', 80, 81);
  // size() counts this zero, so the terminator travels in the block.
  phon += '\0';
  const std::string markers;
  // The order here decides which block each list lands in, and KX_POLY_IN_BLOCKS must not exceed
  // these six. The blocks point into the strings, which must stay unchanged until the last
  // sentence.
  const std::string *all[] = {&phon, &ids, &counts, &plosives, &durs, &markers};
  PolyInputBlocks blocks{};
  for (unsigned k = 0; k < KX_POLY_IN_BLOCKS; ++k) {
    blocks.data[k] = reinterpret_cast<const uint8_t *>(all[k]->data());
    blocks.bytes[k] = (TAMR_U32)all[k]->size();
  }

  PolyCodecInfo info{};
  tts_kx_xi_CodecInfo__Default(&info);
  PolyConcat concat{};
  PolyDecoder decoder{};
  PolySegment segment{};
  PolyUnitList *list = nullptr;
  tts_kx_chi_DecodePolyphone__Construct__(&decoder);
  tts_kx_xi_Segment__Construct__(&segment);
  tts_kx_xi_Segment__Init(&segment, &info);
  // The decoder is created from lookup.coder, so the font has to be loaded first.
  if (tts_kx_rho_Concat__Create(&concat, heap.Engine(), &info) != 0 ||
      tts_kx_chi_DecodePolyphone__Create(&decoder, heap.Engine(), lookup.coder, lookup.coderBytes, &info) != 0 ||
      tts_kx_vu__fillUnitAndSubUnit__Init(&list, heap.Engine()) != 0) {
    state.SkipWithError("set-up");
    return;
  }
  Counter sink;
  sink.out.self = &sink;
  sink.out.pfPush = &Counter::Push;
  sink.out.pfMarker = &Counter::Mark;
  sink.out.volume = 100;
  sink.out.rate = sink.out.prevRate = 100;
  sink.out.waitSamples = 8820;
  long calls = 0, sentences = 0, units = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Taken before linking, so the count covers the linked input and the unit list as well as the
    // joining.
    const long before = heap.AllocCalls();
    sink.samples = 0;
    PolyLinkedInput in{};
    tts_kx_eta_Synth_LinkMsgLayers(&in, heap.Engine(), &blocks);
    tts_kx_vu__fillUnitAndSubUnit__Begin(list, nullptr, &lookup, &in);
    PolyProgress progress{};
    // concat is reused from sentence to sentence; emptying its pending samples keeps one round's
    // tail out of the next.
    concat.pending.used = 0;
    PolyJoinContext ctx{&concat, &decoder, &segment, &progress, &lookup, list, &in, &sink.out};
    for (TAMR_U32 k = 0; k < list->unitCount; ++k) {
      sink.out.lastUnit = k + 1 == list->unitCount;
      tts_kx_rho_concatenate(&ctx, sink.out.lastUnit);
    }
    units += list->unitCount;
    tts_kx_vu__fillUnitAndSubUnit__End(list);
    tts_kx_eta_Synth_UnlinkMsgLayers(&in);
    calls += heap.AllocCalls() - before;
    ++sentences;
    // Assigned, not summed, because the rate below multiplies one sentence's length by the
    // iterations.
    seconds = (double)sink.samples / 22050.0;
  }
  state.counters["audio_s"] = seconds;
  // The inverted rate is processing time per second of audio: 10 s made in 20 ms gives 0.002.
  state.counters["rtf"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["heap_calls_per_sentence"] = sentences ? (double)calls / (double)sentences : 0;
  state.counters["heap_calls_per_unit"] = units ? (double)calls / (double)units : 0;
  // The decoder was created over the font's coder data, so the font is unloaded last.
  tts_kx_vu__fillUnitAndSubUnit__Denit(&list);
  tts_kx_chi_DecodePolyphone__Delete(&decoder);
  tts_kx_rho_Concat__Delete(&concat);
  tts_kx_psi_VFDat__unloadData(&lookup);
}
BENCHMARK(BM_PolyphoneSentence)->Unit(benchmark::kMillisecond);

}  // namespace
