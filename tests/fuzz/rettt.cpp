// Fuzz target of RETTT rule-set loading: any bytes load as a text rule set
// or a USRT form, or are refused with nothing kept; every rule of a set that
// loads runs over a few short texts (every match, and the first only)
// inside its bytes and the glue's bounds; every allocation comes back.
//
// Input: byte 0 selects the form (bit 0 set: USRT); the rest is the data.
#include "frontend/normalisation/rettt.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "frontend/normalisation/resubst.h"
#include "fuzz_heap.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char *const kTexts[] = {"", "St. John's 3-5 caf\xc3\xa9 \xe2\x82\xac", "aaaa\nbbbb", "x",
                              "\xf0\x9f\x98\x80z"};

// One resource and substitution object for the whole run.
struct Shared {
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE rsrc{};
  SubObject *sub = nullptr;
  Shared() {
    if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &rsrc) != 0 || tts_kx_sub_ObjOpen(rsrc, &sub) != 0)
      __builtin_trap();
  }
};

Shared &Get() {
  static Shared shared;
  return shared;
}

// The output buffer handed to each substitution: a string of this length,
// so that no output within the limits needs to grow it. The buffer grows in
// 128-byte steps, and the sanitizers' realloc always moves a block: a rule
// such as "x*" with a long translation turns a short text into a megabyte
// through thousands of growths, each a copy, which would starve the fuzzer.
constexpr size_t kRoom = 1000000;
// A chain of rules stops once its text passes this length.
constexpr size_t kChainLimit = 65536;

char *Room(Shared &s) {
  char *b = static_cast<char *>(tts_kx_heap_Alloc(&s.heap, kRoom + 1));
  Check(b != nullptr);
  std::memset(b, 'r', kRoom);
  b[kRoom] = 0;
  return b;
}

void RunRules(Shared &s, Ruleset &set) {
  for (const char *text : kTexts) {
    const size_t n = std::strlen(text) + 1;
    char *current = static_cast<char *>(tts_kx_heap_Alloc(&s.heap, n));
    Check(current != nullptr);
    std::memcpy(current, text, n);
    const TAMR_U32 count = tts_kx_vector_GetSize(set.rules);
    for (TAMR_U32 i = 0; i < count && std::strlen(current) <= kChainLimit; ++i) {
      void *p = nullptr;
      Check(tts_kx_vector_GetElemAt(set.rules, i, &p) == 1);
      const RulesetRule *rule = static_cast<const RulesetRule *>(p);
      char *out = Room(s);
      const TAMR_ERROR e = (i % 2 == 0 ? tts_kx_sub_GsubCompiledRe : tts_kx_sub_SubCompiledRe)(
          s.sub, rule->code, rule->translation, current, &out);
      Check(out != nullptr);
      tts_kx_heap_Free(&s.heap, current);
      current = out;
      if (e != 0) break;
    }
    tts_kx_heap_Free(&s.heap, current);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  Shared &s = Get();
  const long live = kxfuzz::g_live;
  // An exact-size copy, so that a read past the data is caught.
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
  std::memcpy(bytes.get(), data + 1, n);
  const char *type = (data[0] & 1) ? KX_RETTT_BINARY_TYPE : "text/plain";
  Ruleset set{};
  Check(tts_kx_ruleset_ObjOpen(s.rsrc, s.sub, &set) == 0);
  const TAMR_ERROR e = tts_kx_ruleset_LoadRules(&set, "fuzz", nullptr, type, bytes.get(), (TAMR_U32)n);
  if (e != 0) {
    Check(set.name == nullptr && set.language == nullptr && tts_kx_vector_GetSize(set.rules) == 0);
  } else {
    bytes.reset();  // loaded rules keep nothing of the data
    RunRules(s, set);
    tts_kx_ruleset_GetEnabledForLng(&set, "enu");
  }
  Check(tts_kx_ruleset_ObjClose(&set) == 0);
  Check(kxfuzz::g_live == live);
  return 0;
}
