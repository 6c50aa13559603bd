// Preprocessing data loader: registration, chunk routing, the language-code
// name with its fallback, unregistration and freeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/brkcalls.h"
#include "platform/extdata.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/header_builder.h"
#include "tools/riffwriter.h"

namespace {

// Builds a complete RIFF image in memory. The chunks come as a vector of pairs, not a map, so
// their order is kept and an id may occur twice, which the routing test relies on.
std::string Form(const std::vector<std::pair<std::string, std::string>> &chunks, const char *type = "PPSE") {
  kxtools::RiffWriter w("RIFF", type);
  w.Version("6.3.2");
  for (const auto &c : chunks) w.Chunk(c.first, c.second);
  return w.FinishString();
}

// Serves as the user pointer of a registered entry, so each callback records into the object its
// entry names. It must outlive the loader, because closing the loader can still call Free on it.
struct Module {
  explicit Module(const char *n) : name(n) {}
  std::string name;
  std::vector<std::string> loaded;
  int freed = 0;
  // A nonzero value makes Load report a failure after it has recorded the chunk.
  TAMR_ERROR loadResult = 0;
};

// Copies the bytes, so the record stays valid once the reader's buffer is gone. An empty chunk is
// stored as an empty string without touching data, which keeps "called with nothing" distinct from
// "not called".
TAMR_ERROR Load(void *user, zmitriff_reader *, TAMR_U32 size, const void *data) {
  auto *m = static_cast<Module *>(user);
  m->loaded.push_back(size == 0 ? std::string() : std::string(static_cast<const char *>(data), size));
  return m->loadResult;
}

TAMR_ERROR Free(void *user) {
  ++static_cast<Module *>(user)->freed;
  return 0;
}

struct Env {
  kxtest::TestHeap &heap;
  // Must stay declared before data, whose constructor takes a reference to it; members are built
  // in declaration order.
  kxtest::TestDataStreams files;
  kxtest::TestDataClass data;
  kxtest::TestLog log;
  KX_HRESOURCE h{};
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;

  explicit Env(kxtest::TestHeap &hp) : heap(hp), data(hp, files) {}
  // Stops at the first error and leaves what is already open to the destructor, which checks each
  // pointer. The parameter and broker objects are stored in the resource record, since the tests
  // hand the loader only the handle h.
  TAMR_ERROR Open(const char *langcode) {
    TAMR_ERROR e = data.OpenResource(&h);
    if (e) return e;
    tts_kx_InitRsrcFunction(h, &rec);
    if ((e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc)) != 0) return e;
    if (langcode && (e = tts_kx_paramc_ParamSetStr(rec->pParamc, "langcode", langcode)) != 0) return e;
    const IBroker *t = nullptr;
    tts_kx_engbrk_GetInterface(1, &t);
    // The install info keeps a pointer into this string, so it has to live until ClassOpen
    // returns.
    const std::string text = kxtools::HeaderBuilder("voice/x").Build();
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
    if ((e = tts_kx_brk_ClassOpen(h, t, &info, &cls)) != 0) return e;
    return tts_kx_brk_ObjOpen("t", cls, &rec->pBroker);
  }
  // Closes in the reverse order of Open: the broker object before its class, then the parameters.
  // Tests close their loader first, while these are still open.
  ~Env() {
    if (rec && rec->pBroker) tts_kx_brk_ObjClose(rec->pBroker);
    if (cls) tts_kx_brk_ClassClose(cls);
    if (rec && rec->pParamc) tts_kx_paramc_ObjClose(rec->pParamc);
  }
  std::string Param(const char *n) {
    const char *v = nullptr;
    // A failed read gives a marker text, so a comparison fails visibly instead of building a
    // string from null.
    return tts_kx_paramc_ParamGetStr(rec->pParamc, n, &v) == 0 ? v : "<unset>";
  }
};

}  // namespace

TEST(ExtData, RoutesChunksByIdWithTheLanguageCode) {
  kxtest::TestHeap heap;
  Env env(heap);
  env.files.Add("pp/sent/parser/enu", Form({{"BRKD", "b1"}, {"EOSD", "e1"}, {"XXXX", "x"}, {"BRKD", "b2"}}));
  ASSERT_EQ(env.Open("ENU"), 0u);
  KxExtData *x = nullptr;
  ASSERT_EQ(tts_kx_extdata_ObjOpen(env.h, &x, 212), 0u);
  Module brk("brk"), eos("eos"), second("second");
  const KxExtDataEntry first[] = {{"BRKD", Load, Free, &brk}, {"EOSD", Load, Free, &eos}};
  const KxExtDataEntry dup[] = {{"BRKD", Load, Free, &second}};
  // Three entries go in through two calls, and the index below is 2: it advances per registration,
  // not per entry.
  ASSERT_EQ(tts_kx_extdata_RegisterData(x, first, 2), 0u);
  ASSERT_EQ(tts_kx_extdata_RegisterData(x, dup, 1), 0u);
  TAMR_U16 index = 9;
  ASSERT_EQ(tts_kx_extdata_GetIndex(x, &index), 0u);
  EXPECT_EQ(index, 2);

  ASSERT_EQ(tts_kx_extdata_LoadSpecificData(x, "PPSE", "BRKD", "pp/sent/parser"), 0u);
  // Open set "ENU", so the load itself has put the parameter into lower case, matching the file
  // name's ending.
  EXPECT_EQ(env.Param("langcode"), "enu");
  EXPECT_EQ(brk.loaded, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(eos.loaded.empty());
  EXPECT_TRUE(second.loaded.empty());  // a chunk id reaches only its first entry
  ASSERT_EQ(tts_kx_extdata_LoadData(x, "PPSE", "pp/sent/parser"), 0u);
  EXPECT_EQ(brk.loaded.size(), 4u);  // loaded twice: BRKD first, then everything
  EXPECT_EQ(eos.loaded, (std::vector<std::string>{"e1"}));

  ASSERT_EQ(tts_kx_extdata_UnregisterModule(x, 1), 0u);
  // Only two registrations were made, so 3 is out of range and is refused.
  EXPECT_EQ(tts_kx_extdata_UnregisterModule(x, 3), KX_EXTDATA_ERR_INVALID_ARG);
  ASSERT_EQ(tts_kx_extdata_ObjClose(x), 0u);
  // Free ran once per registration, through its first entry: brk for the first array and second
  // for the other. The later entry eos got no call.
  EXPECT_EQ(brk.freed, 1);
  EXPECT_EQ(eos.freed, 0);
  EXPECT_EQ(second.freed, 1);
}

TEST(ExtData, FallsBackToTheBaseNameAndReportsFailedLoads) {
  kxtest::TestHeap heap;
  Env env(heap);
  env.files.Add("pp/word/parser", Form({{"SYMD", "s"}, {"MERR", "m"}}, "PPWO"));
  env.files.Add("pp/text/parser/ger", Form({{"ESCD", "e"}}, "PPTE"));
  ASSERT_EQ(env.Open("ger"), 0u);
  KxExtData *x = nullptr;
  ASSERT_EQ(tts_kx_extdata_ObjOpen(env.h, &x, 213), 0u);
  Module sym("sym"), merr("merr");
  // The loader must hand this callback result back unchanged.
  merr.loadResult = 0x8d50200a;
  const KxExtDataEntry entries[] = {{"SYMD", Load, Free, &sym}, {"MERR", Load, Free, &merr}};
  ASSERT_EQ(tts_kx_extdata_RegisterData(x, entries, 2), 0u);
  // Only under the base name: the second attempt loads it; MERR's failure ends it.
  EXPECT_EQ(tts_kx_extdata_LoadData(x, "PPWO", "pp/word/parser"), 0x8d50200au);
  EXPECT_EQ(sym.loaded, (std::vector<std::string>{"s"}));
  // A form of another type is refused.
  EXPECT_NE(tts_kx_extdata_LoadData(x, "PPSE", "pp/text/parser"), 0u);
  // Nothing under either name.
  EXPECT_NE(tts_kx_extdata_LoadData(x, "PPSE", "pp/none"), 0u);
  EXPECT_EQ(tts_kx_extdata_ObjClose(x), 0u);
  EXPECT_EQ(tts_kx_extdata_RegisterData(nullptr, entries, 1), KX_EXTDATA_ERR_INVALID_ARG);
  // Starts nonzero to show that the output is cleared even when the handle is refused.
  TAMR_U16 index = 5;
  EXPECT_EQ(tts_kx_extdata_GetIndex(nullptr, &index), KX_EXTDATA_ERR_INVALID_ARG);
  EXPECT_EQ(index, 0);
}

TEST(ExtData, FailedAllocationsLeaveNothingBehind) {
  const std::string form = Form({{"BRKD", "b"}, {"EOSD", "e"}});
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Env env(heap);
        env.files.Add("pp/sent/parser/enu", form);
        TAMR_ERROR e = env.Open("enu");
        if (e) return e;
        KxExtData *x = nullptr;
        if ((e = tts_kx_extdata_ObjOpen(env.h, &x, 212)) != 0) return e;
        Module m("m");
        const KxExtDataEntry entries[] = {{"BRKD", Load, Free, &m}, {"EOSD", Load, Free, &m}};
        e = tts_kx_extdata_RegisterData(x, entries, 2);
        if (e == 0) e = tts_kx_extdata_LoadData(x, "PPSE", "pp/sent/parser");
        // Runs after a failed registration or load too, and its own result is dropped so that the
        // first error is the one returned. It must come before m and env go out of scope.
        tts_kx_extdata_ObjClose(x);
        return e;
      },
      100000, true);
}

// Chunks that no entry loads are stepped over by their headers: a large
// one is neither read nor given a window.
TEST(ExtData, ChunksNoEntryNamesAreNotRead) {
  kxtest::TestHeap heap;
  Env env(heap);
  const std::string bulk(200000, 'z');
  // BULK sits between two wanted chunks, so EOSD is reached only if the step over it lands
  // correctly. "NULL" is an ordinary chunk id with an empty payload, and its entry is still called
  // once with size 0.
  env.files.Add("pp/sent/parser", Form({{"BRKD", "b"}, {"BULK", bulk}, {"EOSD", "e"}, {"NULL", ""}}));
  ASSERT_EQ(env.Open("enu"), 0u);
  KxExtData *x = nullptr;
  ASSERT_EQ(tts_kx_extdata_ObjOpen(env.h, &x, 212), 0u);
  Module brk("brk"), eos("eos"), none("none");
  const KxExtDataEntry entries[] = {{"BRKD", Load, Free, &brk}, {"EOSD", Load, Free, &eos}, {"NULL", Load, Free, &none}};
  ASSERT_EQ(tts_kx_extdata_RegisterData(x, entries, 3), 0u);
  // Drops whatever Open read, so the byte count covers the load alone.
  env.files.ResetCounts();
  ASSERT_EQ(tts_kx_extdata_LoadData(x, "PPSE", "pp/sent/parser"), 0u);
  EXPECT_EQ(brk.loaded, (std::vector<std::string>{"b"}));
  EXPECT_EQ(eos.loaded, (std::vector<std::string>{"e"}));
  EXPECT_EQ(none.loaded, (std::vector<std::string>{""}));
  // The limit is 200000 / 10 = 20000 bytes, far above the small chunks but well below BULK, so
  // reading BULK or allocating room for it would break one of these two checks.
  EXPECT_LT(env.files.Count().bytesRead, (long)bulk.size() / 10);
  EXPECT_LT(heap.LargestRequest(), bulk.size() / 10);
  ASSERT_EQ(tts_kx_extdata_ObjClose(x), 0u);
}
