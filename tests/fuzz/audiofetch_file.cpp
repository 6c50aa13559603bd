// Fuzz target of the audio fetcher over whole files: the input is the bytes
// of a file an audio escape names, fetched through the URI fetch service
// under each name ending it knows ("x.wav", "x.ulaw" (a Sun AU file),
// "x.tmu", "x.pcm", "x.alaw"), each task streamed to its end in pieces and
// released. A fetch that is refused adds no task; a stream never delivers
// more samples than it announced; no file stays open, and every allocation
// comes back (a second pass over the same bytes takes back all it takes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/waveform/audioinsertion/audiofetch.h"
#include "platform/inet.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

// Never destroyed: it lives as long as the fuzzing process.
struct Env {
  Env() {
    broker = new kxtest::TestBroker(heap, files, true);
    RsrcRecord *r = broker->Record();
    const KX_HRESOURCE hr = broker->Handle();
    Check(broker->rc() == 0 && tts_kx_paramc_ObjOpen(nullptr, hr, &r->pParamc) == 0 &&
          tts_kx_objc_ObjOpen(nullptr, hr, &r->pObjc) == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "frequencyhz", "22050") == 0);
    const void *table = nullptr;
    Check(tts_kx_inetspi_GetInterface(1, &table) == 0);
    inet = static_cast<const IInetspi *>(table);
    Check(inet->InetObjOpen(KX_HSAFE{}, hr, &hInet) == 0);
    KxObjcObject rec{KX_OBJC_KIND_INTERFACE, inet, hInet, 0};
    Check(tts_kx_objc_RegisterObject(r->pObjc, "INET", &rec) == 0);
    Check(tts_kx_audiofetch_GetInterface(1, &table) == 0);
    af = static_cast<const ITFAudioUri *>(table);
    Check(af->ClassOpen(hr, &afClass) == 0 && af->ObjOpen(afClass, hr, &fetcher) == 0);
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  kxtest::TestBroker *broker = nullptr;
  const IInetspi *inet = nullptr;
  KX_HSAFE hInet{};
  const ITFAudioUri *af = nullptr;
  KX_HSAFE afClass{}, fetcher{};
};

// One pass over every name; the heap's live blocks after it.
size_t Pass(Env *env, const std::string &bytes) {
  for (const char *name : {"x.wav", "x.ulaw", "x.tmu", "x.pcm", "x.alaw"}) {
    env->files.Add(name, bytes);
    const char *task = nullptr;
    const TAMR_ERROR e = env->af->Fetch(env->fetcher, name, nullptr, KX_HSAFE{}, &task);
    Check((e == 0) == (task != nullptr));
    if (e == 0) {
      const char *uri = nullptr;
      TAMR_U32 announced = 0;
      KX_HSAFE s{};
      if (env->af->FetchStreamOpen(env->fetcher, task, &uri, &announced, &s) == 0) {
        TAMR_S16 buffer[700];
        uint64_t total = 0;
        TAMR_U32 n = 0;
        for (int i = 0; i < 100000 && env->af->FetchStreamRead(s, 700, buffer, &n) == 0; ++i) {
          Check(n <= 700);
          total += n;
        }
        Check(total <= announced);
        Check(env->af->FetchStreamClose(s, 1) == 0);
      } else {
        Check(s.pHandleData == nullptr);
        env->af->Release(env->fetcher, task);
      }
    }
    Check(env->af->Reset(env->fetcher) == 0);
    Check(env->files.OpenStreams() == 0);
    env->files.Remove(name);
  }
  return env->heap.LiveBlocks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env *env = new Env();
  if (size > 1 << 20) return 0;
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  env->files.ResetCounts();  // the file functions' call logs grow with every run
  // The first pass may leave what the engine keeps once it has met a case
  // (the log's and the services' first-use blocks); a second pass over the
  // same bytes must take back all it takes.
  const size_t first = Pass(env, bytes);
  Check(Pass(env, bytes) == first);
  return 0;
}
