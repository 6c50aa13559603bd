// Fuzz target of the "fecfg" values the dictionary service reads: a main
// dictionary whose configuration holds arbitrary values under the keys the
// service looks up (punctuation, domain definitions and their character
// sets, canonical maps and their usage, the version, the add-on data
// compression), opened by the service and used through every operation
// that reads them: the version check, the punctuation test, the canonical
// forms in several domains and buffer sizes, tokenising with language
// markers, and an add-on load. The service runs over a small language made
// at start-up; each input brings its own main dictionary.
//
// Input: records of a key byte, a length byte and that many value bytes.
// Key bytes below the table's size pick a key from it; the others take the
// value's first half as the key and the rest as the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const char *const kKeys[] = {
    "punc",          "canonmapdomain",        "canonmapusage", "canonmapusage_normal", "canonmapusage_code",
    "domdef",        "code_alpha",            "code_digit",    "code_punc",            "greek_alpha",
    "normal_alpha",  "canonmap",              "canonmap_normal", "canonmap_code",      "canonmapg2pdct",
    "canonmapg2pdct_normal", "canonmapg2pdct_code", "versioninfo", "addoncomp",        "usetntag",
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

std::string Compile(const std::vector<kxtools::DctItem> &items) {
  std::string image, error;
  return kxtools::CompileDct(items, &image, &error) ? image : std::string();
}

kxtools::DctItem Sub(const std::string &name, std::vector<kxtools::DctEntry> entries, uint8_t separator = '|') {
  kxtools::DctItem it;
  it.name = name;
  it.entries = std::move(entries);
  it.options.separator = separator;
  return it;
}

// Never destroyed: it lives as long as the fuzzing process.
struct Env {
  Env() {
    files.Add("sysdct", Compile({Sub("g2p", {{"read", "SYS"}})}));
    files.Add("lid", Compile({Sub("lidcfg", {{"langs", "enu"}})}));
    addon = Compile({Sub("addoncfg",
                         {{"lang", "enu"}, {"cfg", "std"}, {"codecomp", "1"}, {"datacomp", "1"},
                          {"g2pdcts", "addon_2_g2p"}, {"tndcts", "addon_0_tn"}},
                         '#'),
                     Sub("addon_2_g2p", {{"read", "ADD|ON"}}), Sub("addon_0_tn", {{"dr", "drive"}})});
    Check(!addon.empty());
    broker = new kxtest::TestBroker(heap, files, true);
    RsrcRecord *r = broker->Record();
    const KX_HRESOURCE hr = broker->Handle();
    Check(broker->rc() == 0 && tts_kx_paramc_ObjOpen(nullptr, hr, &r->pParamc) == 0 &&
          tts_kx_objc_ObjOpen(nullptr, hr, &r->pObjc) == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", "enu") == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "fecfg", "std") == 0);
    const void *table = nullptr;
    Check(tts_kx_lingdb_GetInterface(1, &table) == 0);
    db = static_cast<const iLingDB *>(table);
    Check(tts_kx_fe_dctlkp_GetInterface(1, &table) == 0);
    t = static_cast<const IFeDctLkp *>(table);
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  kxtest::TestBroker *broker = nullptr;
  std::string addon;
  const iLingDB *db = nullptr;
  KX_HSAFE hDb{};
  const IFeDctLkp *t = nullptr;
};

// The caller's text in a buffer of exactly `size` bytes, so that a write
// past it is caught.
void Fill(std::vector<char> &buf, const std::string &s) {
  const size_t n = s.size() < buf.size() - 1 ? s.size() : buf.size() - 1;
  s.copy(buf.data(), n);
  buf[n] = 0;
}

void Canonical(Env *env, KX_HSAFE h, const char *domain) {
  static const std::string samples[] = {"Hello, World!", "\xc3\x84rger \xce\xb1\xce\xb2 42", ".,;", "x", ""};
  using Convert = TAMR_ERROR (*)(KX_HSAFE, const char *, char *, TAMR_U32);
  const Convert converts[] = {env->t->ConvertToCanonicalTokenUtf, env->t->ConvertToCanonicalWordUtf,
                              env->t->G2PConvertToCanonicalTokenUtf, env->t->G2PConvertToCanonicalWordUtf};
  for (const std::string &s : samples) {
    for (size_t size : {2u, 8u, 64u}) {
      std::vector<char> buf(size);
      for (Convert convert : converts) {
        Fill(buf, s);
        convert(h, domain, buf.data(), (TAMR_U32)size);
      }
      Fill(buf, s);
      char **results = nullptr;
      TAMR_U16 count = 0;
      env->t->LookupMultiwordUtf(h, buf.data(), (TAMR_U32)size, "tn", domain, &results, &count);
    }
  }
}

void Tokenize(Env *env, KX_HSAFE h, const std::string &text) {
  const iLingDB *db = env->db;
  if (db->LD_clear(env->hDb) != 0 || db->LD_reset(env->hDb) != 0) return;
  TAMR_U16 n = 0;
  if (db->LD_writeField(env->hDb, 1, LD_SE_TEXT, (TAMR_U16)(text.size() + 1), text.c_str(), &n) != 0) return;
  MarkerT markers[3] = {};
  markers[0].type = MARKER_SENTENCE_BOUNDARY;
  markers[0].curPos = 100;
  markers[1].type = MARKER_SET_LANG;
  markers[1].curPos = 103;
  markers[1].arg.str = const_cast<char *>("code");
  markers[2].type = MARKER_SET_LANG;
  markers[2].curPos = 108;
  markers[2].arg.str = const_cast<char *>("greek");
  env->t->Tokenize(h, env->hDb, markers, 3);
  db->LD_clear(env->hDb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env *env = new Env();
  if (size > 16384) return 0;
  kxtools::DctItem cfg = Sub("fecfg", {});
  for (size_t i = 0; i + 2 <= size;) {
    const uint8_t key = data[i];
    const size_t len = data[i + 1];
    i += 2;
    if (len > size - i) break;
    std::string value(reinterpret_cast<const char *>(data + i), len);
    i += len;
    std::string name;
    if (key < kKeyCount) {
      name = kKeys[key];
    } else {
      name = value.substr(0, len / 2);
      value = value.substr(len / 2);
    }
    cfg.entries.push_back({name, value});
  }
  const std::string image = Compile({cfg, Sub("g2p", {{"read", "r i: d|V"}}), Sub("tn", {{"dr", "doctor"}})});
  if (image.empty()) return 0;
  env->files.Add("sysdct/enu/std", image);
  env->files.ResetCounts();  // the file functions' call logs grow with every run

  // The database keeps its pool blocks once it has grown them, by design:
  // each input gets a database of its own, closed before the heap is
  // counted again.
  const size_t live = env->heap.LiveBlocks();
  RsrcRecord *r = env->broker->Record();
  Check(env->db->LD_objOpen(KX_HSAFE{}, env->broker->Handle(), &env->hDb) == 0);
  KxObjcObject rec{KX_OBJC_KIND_INTERFACE, env->db, env->hDb, 0};
  Check(tts_kx_objc_RegisterObject(r->pObjc, "LINGDB", &rec) == 0);
  auto closeDb = [&] {
    Check(tts_kx_objc_UnregisterObject(r->pObjc, "LINGDB") == 0);
    Check(env->db->LD_objClose(env->hDb) == 0);
    env->hDb = KX_HSAFE{};
  };
  KX_HSAFE h{};
  if (env->t->ObjOpen(KX_HSAFE{}, env->broker->Handle(), &h) != 0) {
    closeDb();
    Check(h.pHandleData == nullptr && env->heap.LiveBlocks() == live);
    return 0;
  }
  TAMR_S32 older = 0, found = 0;
  env->t->CheckVersion(h, &older, &found);
  for (const char *c : {".", "a", "\xc2\xab", "\xc2", ""}) env->t->IsPunctUtf(h, c);
  for (const auto &e : cfg.entries) env->t->IsPunctUtf(h, e.text.c_str());
  for (const char *domain : {"normal", "code", "greek", "", "nosuch"}) Canonical(env, h, domain);
  Tokenize(env, h, "ab 12 cd 34 ef.");
  for (const auto &e : cfg.entries) Tokenize(env, h, e.text);
  KX_HSAFE ha{};
  if (env->t->LoadAddonDct(h, env->addon.data(), (TAMR_U32)env->addon.size(), nullptr, nullptr, &ha) == 0)
    Check(env->t->UnLoadAddonDct(h, static_cast<DctLkpAddon *>(ha.pHandleData)) == 0);
  Check(env->t->ObjClose(h) == 0);
  closeDb();
  // Whatever the values, closing the service gives back all it took.
  Check(env->heap.LiveBlocks() == live);
  return 0;
}
