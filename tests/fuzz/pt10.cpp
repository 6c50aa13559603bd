// Fuzz target of PT10 prompt-template sets: any bytes read in buffer mode
// give a set or a refusal with nothing kept; a set that loads is applied to
// texts with slot markup (fixed ones, the input's own text, and each of the
// set's keys with its placeholders turned into slots) inside the bytes and
// the heap; every allocation comes back.
//
// Input: byte 0 is the length n of a text that follows; the rest is the set.
#include "frontend/normalisation/pts.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_heap.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string kSlot = "\x1b\\slotbegin\\25\x1b\\slotend\\";
const std::string kTexts[] = {"",
                              "Your balance is " + kSlot,
                              "a <> b",
                              "x\r\ny " + kSlot + " \x1b\\ SlotBegin = date \\May\x1b\\slotend\\",
                              "\x1b\\slotbegin\\ no end",
                              "\x1b\\slotbegin=phone\\\x1b\\tn=phone\\5\x1b\\slotend\\"};

struct Shared {
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE rsrc{};
  Shared() {
    if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &rsrc) != 0) __builtin_trap();
  }
};

Shared &Get() {
  static Shared shared;
  return shared;
}

void Apply(Shared &s, KX_HSAFE set, const std::string &text) {
  char *out = nullptr;
  const TAMR_ERROR e = tts_kx_pts_Apply(set, text.c_str(), &out);
  // A success always hands out a text.
  if (e == 0) Check(out != nullptr && std::strlen(out) < ((size_t)1 << 30));
  tts_kx_heap_Free(&s.heap, out);
}

// The set's keys with every placeholder made a slot.
void ApplyKeys(Shared &s, KX_HSAFE set) {
  const auto *p = static_cast<const PromptTemplateSet *>(set.pHandleData);
  for (uint64_t i = 0; i < p->count && i < 64; ++i) {
    uint32_t from = 0, to = 0;
    std::memcpy(&from, p->offsets + 4 * i, 4);
    std::memcpy(&to, p->offsets + 4 * i + 4, 4);
    const char *key = reinterpret_cast<const char *>(p->inputs + from);
    std::string text(key, strnlen(key, to - from));
    const std::string placeholder = p->placeholder;
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
      text.replace(at, placeholder.size(), kSlot);
      at += kSlot.size();
    }
    Apply(s, set, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || (size_t)data[0] + 1 > size) return 0;
  Shared &s = Get();
  const long live = kxfuzz::g_live;
  const std::string own(reinterpret_cast<const char *>(data + 1), data[0]);
  // An exact-size copy, so that a read past the data is caught.
  const size_t n = size - 1 - data[0];
  if (n == 0) return 0;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
  std::memcpy(bytes.get(), data + 1 + data[0], n);
  KX_HSAFE set{};
  const TAMR_ERROR e = tts_kx_pts_ReadBinaryDataBuffer(s.rsrc, bytes.get(), (TAMR_U32)n, &set);
  if (e != 0) {
    Check(set.pHandleData == nullptr);
  } else {
    for (const std::string &text : kTexts) Apply(s, set, text);
    Apply(s, set, own.c_str());
    ApplyKeys(s, set);
    Check(tts_kx_pts_Free(set) == 0);
  }
  Check(kxfuzz::g_live == live);
  return 0;
}
