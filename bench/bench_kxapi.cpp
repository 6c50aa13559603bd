// Public interface: a whole text request through kx_ttsProcessText2Speech
// over the loopback pipeline (marker sync alone, the input is the output),
// and the time from the call to the first filled output buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "test_heap.h"
#include "test_install.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both the lender of the output buffers and the record of what came back. The benchmarks clear
// `bytes` or `first` before a request and read them after it, so each figure belongs to one
// request.
struct Output {
  std::vector<unsigned char> pcm;
  std::vector<KX_MARKINFO> marks;
  size_t bytes = 0;
  bool first = false;
  Clock::time_point firstAt;
};

// The engine gets its output space from here: on a request message it is lent `pcm` and `marks`,
// and on a done message the filled length is added up. The same two buffers are lent each time, so
// a later buffer overwrites an earlier one and only the sizes survive.
TAMR_ERROR OnOutput(KX_HINSTANCE, void *user, KX_CALLBACKMSG *msg) {
  auto *o = static_cast<Output *>(user);
  auto *out = static_cast<KX_OUTDATA *>(msg->pParam);
  if (msg->eMessage == KX_MSG_OUTBUFREQ) {
    out->pOutPcmBuf = o->pcm.data();
    out->cntPcmBufLen = o->pcm.size();
    out->pMrkList = o->marks.data();
    // The mark list length is given in bytes, not in entries: 64 marks make 64 *
    // sizeof(KX_MARKINFO).
    out->cntMrkListLen = o->marks.size() * sizeof(KX_MARKINFO);
  } else if (msg->eMessage == KX_MSG_OUTBUFDONE) {
    // A done message with no samples in it does not stop the clock; only the first non-empty
    // buffer sets the time.
    if (!o->first && out->cntPcmBufLen > 0) {
      o->first = true;
      o->firstAt = Clock::now();
    }
    o->bytes += out->cntPcmBufLen;
  }
  return 0;
}

// An engine with one instance on the loopback voice, its output 4096 bytes
// per buffer.
struct Engine {
  // The order of these members matters: `install` is built from `heap` and `engine` from
  // `install`, and members are constructed in the order they are declared.
  kxtest::TestHeap heap;
  kxtest::TestInstall install;
  kxtest::TestEngine engine;
  KX_HINSTANCE inst{};
  Output out;
  // Stays false unless every step of the constructor succeeds, so an early return there needs no
  // clean-up of its own.
  bool ok = false;

  Engine()
      : install(heap, kxtest::PipelineHeader(
                          kxtest::PipelineSpec{"pipeline/english/loop/22/text/pcm",
                                               {"xcoder/mrksync"},
                                               {{"language", "english"},
                                                {"langcode", "enu"},
                                                {"voice", "loop"},
                                                {"frequencyhz", "22050"},
                                                {"audiooutputmimetype", "text/plain;charset=utf-16"}},
                                               {},
                                               ""})),
        engine(install) {
    // Sized before the callback is registered and not resized afterwards, which keeps the pointers
    // that OnOutput lends valid.
    out.pcm.resize(4096);
    out.marks.resize(64);
    if (engine.Open(&inst) != 0) return;
    // The device carries the address of this object's `out`, so an Engine must stay where it was
    // built; a copy would still report into the original.
    KX_OUTDEVINFO dev{&out, &OnOutput};
    if (kx_ttsSetOutDevice(inst, &dev) != 0) return;
    KX_PARAM voice{};
    voice.eID = KX_PARAM_VOICE;
    snprintf(voice.uValue.szStringValue, sizeof voice.uValue.szStringValue, "loop");
    ok = kx_ttsSetParamList(inst, &voice, 1) == 0;
  }
};

// Two bytes per character in the machine's own byte order, without a byte order mark: 16
// characters give 32 bytes. The sentence has 45 characters with its final space, so the modulo
// repeats it without reaching the terminating null.
std::string Utf16Text(size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) {
    const uint16_t u = (uint16_t)("The quick brown fox jumps over the lazy dog. "[i % 45]);
    s.append(reinterpret_cast<const char *>(&u), 2);
  }
  return s;
}

void BM_RequestRoundTrip(benchmark::State &state) {
  Engine e;
  if (!e.ok) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  const std::string text = Utf16Text((size_t)state.range(0));
  KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  for (auto _ : state) {
    e.out.bytes = 0;
    // The loopback returns its input, so a complete request yields exactly as many bytes as the
    // text has.
    if (kx_ttsProcessText2Speech(e.inst, &in) != 0 || e.out.bytes != text.size()) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["heap_calls_per_request"] =
      benchmark::Counter((double)e.heap.AllocCalls(), benchmark::Counter::kAvgIterations);
}
// The arguments are characters. 4096 of them are 8192 bytes, which need at least two of the
// 4096-byte buffers, while 16 and 256 fit into one.
BENCHMARK(BM_RequestRoundTrip)->Arg(16)->Arg(256)->Arg(4096);

// Manual time: from the call to the first filled buffer.
void BM_TimeToFirstBuffer(benchmark::State &state) {
  Engine e;
  if (!e.ok) {
    state.SkipWithError("engine set-up failed");
    return;
  }
  const std::string text = Utf16Text((size_t)state.range(0));
  KX_INTEXT in{KX_NORM_TEXT, text.size(), text.data()};
  for (auto _ : state) {
    // Without this reset OnOutput would keep the time of the previous request, and the difference
    // below would be wrong.
    e.out.first = false;
    const Clock::time_point start = Clock::now();
    // `first` is tested as soon as the call returns, so the benchmark relies on the callbacks
    // having run during the call.
    if (kx_ttsProcessText2Speech(e.inst, &in) != 0 || !e.out.first) {
      state.SkipWithError("request failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(e.out.firstAt - start).count());
  }
}
BENCHMARK(BM_TimeToFirstBuffer)->Arg(16)->Arg(4096)->UseManualTime();

}  // namespace
