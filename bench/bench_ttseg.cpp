// Engine object hot paths: the scheduler's cost per component step (light
// components that only answer results) and the delivery copy rate from the
// last component's audio stream into the application's buffers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ttseg.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/brkcalls.h"
#include "platform/broker.h"
#include "platform/objc.h"
#include "platform/safeh.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/header_builder.h"

namespace {

// Sizes the token and table arrays as well as the template expansion, so the component count is
// changed here alone.
constexpr int kMaxComponents = 16;

// Components as light as they come: the first answers partial `partials`
// times per synthesis, then full; the others answer full. The last one may
// write audio (samples per call) into "audio/L16;rate=22050".
struct Bench {
  int first = 0;  // index of the pipeline's first component
  long steps = 0;
  // With 1000 the first component answers partial on calls 1 to 1000 and full on call 1001.
  int partials = 0;
  int calls0 = 0;
  // Zero turns audio off altogether: no stream is opened, written or closed.
  TAMR_U32 samplesPerCall = 0;
  std::vector<int16_t> pcm;
  KX_HSAFE audio{};
};
Bench g_bench;
// Only the addresses matter: a component is recognised by which element its handle points to, and
// the values are never read.
int g_tokens[kMaxComponents];
const ISynthStream *g_ss = nullptr;

// The object reuses the token pointer of its class, so Index works on it and opening allocates
// nothing.
TAMR_ERROR ObjOpen(KX_HSAFE hClass, KX_HRESOURCE, KX_HSAFE *obj) {
  *obj = KX_HSAFE{hClass.pHandleData, 0xbe};
  return 0;
}
TAMR_ERROR ObjClose(KX_HSAFE) { return 0; }
int Index(KX_HSAFE h) { return (int)(static_cast<int *>(h.pHandleData) - g_tokens); }
// Restarts the partial count for each synthesis, and lets the last component open the audio stream
// that Process writes to and ProcessEnd closes.
TAMR_ERROR ProcessStart(KX_HSAFE h, KX_HSAFE set) {
  if (Index(h) == g_bench.first) g_bench.calls0 = 0;
  if (g_bench.samplesPerCall != 0 && Index(h) == kMaxComponents - 1)
    return g_ss->StreamOpen(set, 500, "audio/L16;rate=22050", nullptr, KX_SYNTHSTREAM_WRITE, &g_bench.audio);
  return 0;
}
TAMR_ERROR Process(KX_HSAFE h, KX_HSAFE, TAMR_U32 *result) {
  ++g_bench.steps;
  *result = KX_RESULTS_FULL;
  // The call counter sits behind the index test, so only the first component's calls advance it.
  if (Index(h) == g_bench.first && g_bench.calls0++ < g_bench.partials) *result = KX_RESULTS_PARTIAL;
  if (g_bench.samplesPerCall != 0 && Index(h) == kMaxComponents - 1)
    return g_ss->Write(g_bench.audio, g_bench.pcm.data(), g_bench.samplesPerCall * 2);
  return 0;
}
TAMR_ERROR ProcessEnd(KX_HSAFE h) {
  if (g_bench.samplesPerCall != 0 && Index(h) == kMaxComponents - 1) return g_ss->StreamClose(g_bench.audio);
  return 0;
}
IPipelineModule g_table;
template <int I>
TAMR_ERROR ClassOpenI(KX_HRESOURCE, KX_HSAFE *h) {
  *h = KX_HSAFE{&g_tokens[I], 0xbf};
  return 0;
}
IPipelineModule g_tables[kMaxComponents];
// An interface getter receives no hint of which component is asked for, so each index gets its own
// instantiation. It copies the shared g_table and swaps in its own class opener, which means
// g_table has to be filled before anyone calls it.
template <int I>
TAMR_ERROR GetInterfaceI(TAMR_U32, const void **table) {
  g_tables[I] = g_table;
  g_tables[I].pfClassOpen = ClassOpenI<I>;
  *table = &g_tables[I];
  return 0;
}
// Expands 0 to 15 into one getter pointer each, in index order.
template <int... I>
std::vector<KxGetInterfaceFn> Fns(std::integer_sequence<int, I...>) {
  return {&GetInterfaceI<I>...};
}

std::vector<std::string> g_names;
std::vector<KxBrkInterfaceRow> g_rows;

// Fills the shared table, the names and the broker rows. Every Env::Open calls it, so the lists
// are cleared before they are rebuilt.
void InstallComponents() {
  g_table = IPipelineModule{};
  g_table.pfObjOpen = ObjOpen;
  g_table.pfObjClose = ObjClose;
  g_table.pfProcessStart = ProcessStart;
  g_table.pfProcess = Process;
  g_table.pfProcessEnd = ProcessEnd;
  const auto fns = Fns(std::make_integer_sequence<int, kMaxComponents>{});
  g_names.clear();
  for (int i = 0; i < kMaxComponents; ++i) g_names.push_back("b/" + std::to_string(i));
  g_rows.clear();
  // A separate loop, because the rows keep pointers into the strings: growing g_names after taking
  // them could move the strings and leave the pointers dangling.
  for (int i = 0; i < kMaxComponents; ++i) g_rows.push_back({g_names[i].c_str(), fns[i], "b.so", "b_GetInterface"});
  // The table is handed over without a count, so a row of nulls ends it.
  g_rows.push_back({nullptr, nullptr, nullptr, nullptr});
  tts_kx_synthstream_GetInterface(1, &g_ss);
}

// An application that takes every buffer and hands the same one back.
struct Sink {
  std::vector<int16_t> buffer = std::vector<int16_t>(4096);
  long long bytes = 0;
  static TAMR_ERROR Put(void *user, TAMR_U32 message, void **buffer, TAMR_U32 *samples, MarkerT *, TAMR_U32 *slots) {
    auto *s = static_cast<Sink *>(user);
    if (message == KX_TTSEG_OUT_DONE) return 0;
    // The delivered count has to be read before *samples is overwritten with the buffer's
    // capacity. A delivery of 4096 samples adds 8192 bytes; a buffer request adds none.
    if (message != KX_TTSEG_OUT_BUFREQ) s->bytes += (long long)*samples * 2;
    *buffer = s->buffer.data();
    *samples = (TAMR_U32)s->buffer.size();
    *slots = 0;
    return 0;
  }
};

struct Env {
  kxtest::TestHeap heap;
  kxtest::TestResource res{heap};
  KxBrokerClass *brk = nullptr;
  const ITtsEg *eg = nullptr;
  KX_HSAFE cls{}, obj{};
  Sink sink;
  std::string headers;

  // Sets up resources, broker, registered interfaces and engine in order of dependence, and gives
  // up at the first checked failure, leaving the destructor to undo what was reached.
  bool Open(int components) {
    InstallComponents();
    // The pipeline takes the tail of the component table: 2 components means b/14 and b/15. The
    // last one is then index 15 for any length, which the audio tests rely on.
    g_bench.first = kMaxComponents - components;
    kxtools::HeaderBuilder hb("pipeline/bench");
    hb.Open("COMPONENTS");
    for (int i = kMaxComponents - components; i < kMaxComponents; ++i) hb.Tag("COMPONENT", g_names[i]);
    hb.Close();
    hb.Section("PARAMETERS", {{"frequencyhz", "22050"}, {"audiooutputmimetype", "audio/L16;rate=22050"}});
    headers = hb.Build();
    if (res.OpenAll() != 0) return false;
    const IBroker *t = nullptr;
    tts_kx_engbrk_GetInterface(1, &t);
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, headers.c_str()};
    if (tts_kx_brk_ClassOpen(res.Handle(), t, &info, &brk) != 0) return false;
    if (tts_kx_brkhlp_SetExtraComponents(brk, g_rows.data()) != 0) return false;
    if (tts_kx_brk_ObjOpen("b", brk, &res.Record()->pBroker) != 0) return false;
    KxObjcObject ss{1, g_ss, tts_kx_safeh_GetNullHandle(), 0};
    tts_kx_objc_RegisterObject(res.Objc(), "SYNTHSTREAM", &ss);
    const void *ld = nullptr;
    tts_kx_lingdb_GetInterface(1, &ld);
    KxObjcObject db{1, ld, tts_kx_safeh_GetNullHandle(), 0};
    tts_kx_objc_RegisterObject(res.Objc(), "LINGDB", &db);
    tts_kx_ttseg_GetInterface(3, reinterpret_cast<const void **>(&eg));
    if (eg->ClassOpen(res.Handle(), &cls) != 0) return false;
    TtsEgCallbacks cb{};
    cb.pfPutOutput = &Sink::Put;
    tts_kx_paramc_ParamSetStr(res.Paramc(), "infiniteloopdetectlimit", "0");
    return eg->ObjOpen(cls, res.Handle(), &cb, &sink, "pipeline/bench", &obj) == 0;
  }

  // Must cope with an Open that stopped halfway, hence the checks on each handle. The engine goes
  // first, then the registrations, then the broker object and its class.
  ~Env() {
    if (obj.pHandleData) eg->ObjClose(obj);
    if (cls.pHandleData) eg->ClassClose(cls);
    tts_kx_objc_UnregisterObject(res.Objc(), "LINGDB");
    tts_kx_objc_UnregisterObject(res.Objc(), "SYNTHSTREAM");
    if (res.Record() && res.Record()->pBroker) tts_kx_brk_ObjClose(res.Record()->pBroker);
    // Cleared so that the record holds no pointer to the closed broker when res is destroyed.
    if (res.Record()) res.Record()->pBroker = nullptr;
    if (brk) tts_kx_brk_ClassClose(brk);
  }
};

// Nanoseconds per component step: a synthesis in which the first component
// answers partial 1000 times, so every answer sends the scheduler down the
// pipeline and back.
void BM_SchedulerStep(benchmark::State &state) {
  const int components = (int)state.range(0);
  // g_bench is global and keeps the last benchmark's settings, so it is reset before the new ones
  // are set and before Open stores the first index.
  g_bench = Bench{};
  g_bench.partials = 1000;
  Env env;
  if (!env.Open(components)) {
    state.SkipWithError("open failed");
    return;
  }
  long steps = 0;
  for (auto _ : state) {
    g_bench.steps = 0;
    if (env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}) != 0) {
      state.SkipWithError("synthesis failed");
      break;
    }
    steps += g_bench.steps;
  }
  // Rate with invert gives elapsed time divided by steps: a million steps in 0.05 s come out as 50
  // ns.
  state.counters["ns/step"] =
      benchmark::Counter((double)steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_SchedulerStep)->Arg(2)->Arg(8)->Arg(16);

// Bytes per second from the audio stream into 4096-sample buffers; the
// last component writes `samples` per call, 200 calls per synthesis.
void BM_DeliveryCopy(benchmark::State &state) {
  g_bench = Bench{};
  g_bench.partials = 200;
  g_bench.samplesPerCall = (TAMR_U32)state.range(0);
  // Process writes samplesPerCall samples straight from this vector, so it must be at least that
  // long.
  g_bench.pcm.assign(g_bench.samplesPerCall, 1234);
  Env env;
  // Two is the shortest pipeline in which the component answering partial and the one writing
  // audio are different.
  if (!env.Open(2)) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (env.eg->Synthesize(env.obj, KX_HSAFE{}, KX_HSAFE{}) != 0) {
      state.SkipWithError("synthesis failed");
      break;
    }
  }
  // Counts what reached the sink, not what was written to the stream.
  state.SetBytesProcessed(env.sink.bytes);
}
// One write is either a quarter of the sink's 4096-sample buffer or four buffers' worth.
BENCHMARK(BM_DeliveryCopy)->Arg(1024)->Arg(16384);

}  // namespace
