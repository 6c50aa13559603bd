// Benchmarks of the component query's voice search over an install of 100
// pipelines (10 languages of 10 voices): a scored search over every
// pipeline, a search that finds nothing, and a current voice that fits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/compquery.h"
#include "platform/brkcalls.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

namespace {

void *BenchMalloc(void *, size_t n) { return std::malloc(n); }
void *BenchCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *BenchRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void BenchFree(void *, void *p) { std::free(p); }

constexpr int kLanguages = 10;
constexpr int kVoices = 10;

// Header text of the install: pipeline/lang<L>/voice<V>/22/text/pcm with the
// parameters a voice search reads and a PRIORITY on every third pipeline.
std::string InstallText() {
  std::string text = "<?xml version=\"1.0\"?>\n";
  char buf[1024];
  for (int l = 0; l < kLanguages; ++l) {
    for (int v = 0; v < kVoices; ++v) {
      std::snprintf(buf, sizeof buf,
                    "<TAMREK>\n<VERSION>TAMR_1.0</VERSION>\n<HEADER>\n"
                    "<BROKERSTRING>pipeline/lang%d/voice%d/22/text/pcm</BROKERSTRING>\n"
                    "<PRIORITY>%d</PRIORITY>\n<PARAMETERS>\n"
                    "<language>lang%d</language>\n<langcode>l%02d</langcode>\n<langietf>x%c-R%c</langietf>\n"
                    "<voice>voice%d</voice>\n<gender>%s</gender>\n<age>adult</age>\n"
                    "<frequencyhz>22050</frequencyhz>\n<voicemodel>full</voicemodel>\n"
                    "<langversion>1.0.0</langversion>\n<voiceversion>2.0.0</voiceversion>\n"
                    "</PARAMETERS>\n</HEADER>\n</TAMREK>\n",
                    l, v, (l * kVoices + v) % 3 == 0 ? 2 : 0, l, l, 'a' + l, 'A' + l % 4, v,
                    v % 2 ? "male" : "female");
      text += buf;
    }
  }
  return text;
}

// Resource record, parameter store, broker class and the query object over
// the C heap and locks that do nothing.
struct BenchQuery {
  KxHeapTable table{BenchMalloc, BenchCalloc, BenchRealloc, BenchFree, nullptr, nullptr, nullptr};
  KxHeap heap{&table, nullptr};
  KX_CRITSEC_INTERFACE noLocks{};
  KxLockClass *lockClass = nullptr;
  KX_HRESOURCE hRsrc{};
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;
  KX_HSAFE query{};
  bool ok = false;

  BenchQuery() {
    std::string text = InstallText();
    const IBroker *brk = nullptr;
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
    ok = tts_kx_critsec_cb_ClassOpen(&heap, nullptr, &noLocks, nullptr, &lockClass) == 0 &&
         tts_kx_rsrc_Open(&heap, lockClass, nullptr, nullptr, &hRsrc) == 0 &&
         tts_kx_InitRsrcFunction(hRsrc, &rec) == 0 &&
         tts_kx_paramc_ObjOpen(nullptr, hRsrc, &rec->pParamc) == 0 &&
         tts_kx_engbrk_GetInterface(1, &brk) == 0 && tts_kx_brk_ClassOpen(hRsrc, brk, &info, &cls) == 0 &&
         tts_kx_brk_ObjOpen("bench", cls, &rec->pBroker) == 0 &&
         compquery_ObjOpen(KX_HSAFE{}, hRsrc, &query) == 0;
  }
  ~BenchQuery() {
    if (query.pHandleData) compquery_ObjClose(query);
    if (rec && rec->pBroker) tts_kx_brk_ObjClose(rec->pBroker);
    if (cls) tts_kx_brk_ClassClose(cls);
    if (rec) tts_kx_paramc_ObjClose(rec->pParamc);
    tts_kx_rsrc_Close(hRsrc);
    tts_kx_critsec_cb_ClassClose(&lockClass);
  }
  void SetCurrent(const char *name, const char *value) {
    tts_kx_paramc_ParamSetStr(rec->pParamc, name, value);
  }
};

void Set(char *field, size_t width, const char *text) { std::snprintf(field, width, "%s", text); }

// Every pipeline is read; the 50 female voices are candidates and scored
// against a current voice.
void BM_FindVoiceScored(benchmark::State &state) {
  BenchQuery b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  b.SetCurrent("language", "lang7");
  b.SetCurrent("voice", "voice4");
  b.SetCurrent("frequencyhz", "22050");
  for (auto _ : state) {
    KxCompQueryRequest r{};
    Set(r.szGender, sizeof r.szGender, "female");
    TAMR_ERROR e = tts_kx_compquery_FindVoice(b.query, nullptr, nullptr, &r);
    if (e != 0) state.SkipWithError("no voice found");
    benchmark::DoNotOptimize(r);
  }
  state.counters["pipelines"] = kLanguages * kVoices;
}

// Every pipeline is read and none fits (the Ex form writes no message).
void BM_FindVoiceNoMatch(benchmark::State &state) {
  BenchQuery b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    KxCompQueryRequest r{};
    Set(r.szVoice, sizeof r.szVoice, "nobody");
    TAMR_ERROR e = tts_kx_compquery_FindVoiceEx(b.query, nullptr, nullptr, &r);
    benchmark::DoNotOptimize(e);
  }
  state.counters["pipelines"] = kLanguages * kVoices;
}

// An IETF-tag request that narrows to one language of ten voices.
void BM_FindVoiceByIetfTag(benchmark::State &state) {
  BenchQuery b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    KxCompQueryRequest r{};
    Set(r.szLanguage, sizeof r.szLanguage, "xd-rd");
    TAMR_ERROR e = tts_kx_compquery_FindVoice(b.query, nullptr, nullptr, &r);
    if (e != 0) state.SkipWithError("no voice found");
    benchmark::DoNotOptimize(r);
  }
}

// The current voice satisfies the request: no pipeline is read.
void BM_FindVoiceCurrentFits(benchmark::State &state) {
  BenchQuery b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  b.SetCurrent("language", "lang7");
  b.SetCurrent("voice", "voice4");
  for (auto _ : state) {
    KxCompQueryRequest r{};
    Set(r.szVoice, sizeof r.szVoice, "voice4");
    TAMR_ERROR e = tts_kx_compquery_FindVoice(b.query, nullptr, nullptr, &r);
    benchmark::DoNotOptimize(e);
  }
}

// The speech databases of one voice, ranked by priority.
void BM_SpeechDBList(benchmark::State &state) {
  BenchQuery b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  KxCompQueryLanguage lang{};
  Set(lang.szLanguage, sizeof lang.szLanguage, "lang5");
  for (auto _ : state) {
    KxCompQuerySpeechDB dbs[4];
    TAMR_U16 n = 4;
    TAMR_ERROR e =
        tts_kx_compquery_GetSpeechDBList(b.query, "eng/parlovaneostrelle", &lang, "voice3", dbs, &n);
    benchmark::DoNotOptimize(e);
  }
}

}  // namespace

BENCHMARK(BM_FindVoiceScored);
BENCHMARK(BM_FindVoiceNoMatch);
BENCHMARK(BM_FindVoiceByIetfTag);
BENCHMARK(BM_FindVoiceCurrentFits);
BENCHMARK(BM_SpeechDBList);
