// Fuzz target of rewriting a text by TN regions: any bytes, as request
// text, are rewritten by an untyped rule set and by rule sets of the types
// "address" (with a type_out) and "normal"; escapes cut off, nested, in any
// letter case or at the very end stay inside the text's bytes, each result
// is a terminated string no longer than its bounds allow, and every
// allocation comes back.
//
// Input: the text (a NUL ends it early).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "frontend/normalisation/resubst.h"
#include "frontend/normalisation/rettt.h"
#include "fuzz_heap.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char *const kRuleSets[] = {
    "[header]\nlanguage = *\n[data]\n/\\bSt\\./ --> Street\n/\\d+/ --> \"<$0>\"\n",
    "[header]\nlanguage = *\ntype = address\ntype_out = spell\n[data]\n/\\bSt\\./ --> Street\n/(\\d)/ --> \"$1 \"\n",
    "[header]\nlanguage = *\ntype = normal\n[data]\n/\\\\/ --> \"/\"\n/\\x1b/ --> E\n",
};
constexpr size_t kSets = sizeof kRuleSets / sizeof kRuleSets[0];

struct Shared {
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE rsrc{};
  SubObject *sub = nullptr;
  Ruleset sets[kSets]{};
  Shared() {
    if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &rsrc) != 0 || tts_kx_sub_ObjOpen(rsrc, &sub) != 0)
      __builtin_trap();
    for (size_t i = 0; i < kSets; ++i)
      if (tts_kx_ruleset_ObjOpen(rsrc, sub, &sets[i]) != 0 ||
          tts_kx_ruleset_LoadRules(&sets[i], "fuzz", nullptr, "text/plain", kRuleSets[i],
                                   (TAMR_U32)std::strlen(kRuleSets[i])) != 0)
        __builtin_trap();
  }
};

Shared &Get() {
  static Shared shared;
  return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  Shared &s = Get();
  // An exact-size terminated copy, so that a read past the text is caught.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = 0;
  const size_t length = std::strlen(text.get());
  const long live = kxfuzz::g_live;
  char *out = nullptr;
  for (Ruleset &set : s.sets) {
    const TAMR_ERROR e = tts_kx_ruleset_Rewrite(&set, text.get(), &out);
    Check(e == 0 && out != nullptr);
    // Every rule at most triples a digit or adds a few bytes per match; a
    // relabelled escape grows by the length of "spell" over "address" at most.
    Check(std::strlen(out) <= 8 * length + 16);
  }
  // The output of one rewrite is the next one's input.
  char *again = nullptr;
  Check(tts_kx_ruleset_Rewrite(&s.sets[1], out, &again) == 0);
  tts_kx_heap_Free(&s.heap, again);
  tts_kx_heap_Free(&s.heap, out);
  Check(kxfuzz::g_live == live);
  return 0;
}
