// Fuzz target of add-on dictionaries: an arbitrary image handed to the
// dictionary service as an add-on, then, when it loads, looked up through
// its own lists (enabled whatever its configuration says) and unloaded.
// The service runs once over a small language made at start-up.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

namespace {

// The service with its dictionaries and caches needs far less.
constexpr size_t kMaxLiveBytes = 4u << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Compile(const std::string &source) {
  std::string image, error;
  Check(kxtools::CompileDctSource(source, &image, &error));
  return image;
}

// Never destroyed: it lives as long as the fuzzing process.
struct Env {
  Env() {
    files.Add("sysdct/enu/std", Compile("[fecfg]\npunc\t.,!\n[g2p]\nread\tr i: d|V\n[tn]\ndr\tdoctor\n"));
    files.Add("sysdct", Compile("[none]\nx\ty\n"));
    files.Add("lid", Compile("[none]\nx\ty\n"));
    broker = new kxtest::TestBroker(heap, files, true);
    RsrcRecord *r = broker->Record();
    const KX_HRESOURCE hr = broker->Handle();
    Check(broker->rc() == 0 && tts_kx_paramc_ObjOpen(nullptr, hr, &r->pParamc) == 0 &&
          tts_kx_objc_ObjOpen(nullptr, hr, &r->pObjc) == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", "enu") == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "fecfg", "std") == 0);
    const void *table = nullptr;
    Check(tts_kx_lingdb_GetInterface(1, &table) == 0);
    const auto *db = static_cast<const iLingDB *>(table);
    KX_HSAFE hDb{};
    Check(db->LD_objOpen(KX_HSAFE{}, hr, &hDb) == 0);
    KxObjcObject rec{KX_OBJC_KIND_INTERFACE, db, hDb, 0};
    Check(tts_kx_objc_RegisterObject(r->pObjc, "LINGDB", &rec) == 0);
    Check(tts_kx_fe_dctlkp_GetInterface(1, &table) == 0);
    t = static_cast<const IFeDctLkp *>(table);
    Check(t->ObjOpen(KX_HSAFE{}, hr, &h) == 0);
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  kxtest::TestBroker *broker = nullptr;
  const IFeDctLkp *t = nullptr;
  KX_HSAFE h{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env *env = new Env();
  if (size > 65536) return 0;
  // A copy the size of the input, so that reads past it are caught.
  std::vector<uint8_t> image(data, data + size);
  KX_HSAFE ha{};
  const IFeDctLkp *t = env->t;
  if (t->LoadAddonDct(env->h, image.data(), (TAMR_U32)image.size(), nullptr, nullptr, &ha) != 0) {
    Check(ha.pHandleData == nullptr);
    return 0;
  }
  auto *addon = static_cast<DctLkpAddon *>(ha.pHandleData);
  addon->s32Enabled = 1;
  const char *names[] = {"g2p", "tn", "femwg2p", "femwtn", "fe_g2p"};
  const char *keys[] = {"read", "dr", "a", "new york", ""};
  for (const char *name : names) {
    for (const char *key : keys) {
      char **results = nullptr;
      TAMR_U16 sel = 0;
      uint8_t sep = 0;
      if (t->LookupAddonDct(env->h, name, key, &results, &sel, &sep) == 0) {
        for (TAMR_U16 i = 0; i < sel; ++i) Check(results[i] != nullptr);
      }
      sel = 0xFFFF;
      t->PartLookupAddonDct(env->h, name, key, &results, &sel, &sep, 2);
    }
  }
  Check(t->UnLoadAddonDct(env->h, addon) == 0);
  // What grew for the add-on went with it: the service's heap stays small
  // however many add-ons come and go. The file table's logs of opens and
  // reads would grow with every input, so they start afresh.
  Check(env->heap.LiveBytes() < kMaxLiveBytes);
  env->files.ResetCounts();
  return 0;
}
