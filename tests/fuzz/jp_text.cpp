// Fuzz target: Japanese parser text handling over arbitrary bytes. The
// input is a 16-bit little-endian length L, L bytes of code-page extension
// table, then text: read as Shift-JIS into cell strings (tag states,
// normalisation, byte output, the tag conversion) and as UTF-16 units
// through the Windows-932 converter with that extension table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/wordparsers/jp_mbs.h"
#include "frontend/wordparsers/jp_xcode.h"
#include "platform/heap.h"

namespace {

void *FzMalloc(void *, size_t n) { return std::malloc(n ? n : 1); }
void *FzCalloc(void *, size_t c, size_t n) { return std::calloc(c ? c : 1, n ? n : 1); }
void *FzRealloc(void *, void *p, size_t n) { return std::realloc(p, n ? n : 1); }
void FzFree(void *, void *p) { std::free(p); }

void Cells(KxHeap *heap, const std::string &text) {
  mbs s{nullptr, 0};
  if (tts_kx_mbs_create(&s, 0, text.c_str(), heap) != 0) return;
  std::vector<uint8_t> states((size_t)s.length + 1);
  tts_kx_mark_tag_state(&s, states.data());
  tts_kx_mbs_normalize(&s);
  std::vector<char> out((size_t)tts_kx_mbs_len_bytes(&s) + 1);
  tts_kx_mbs2sjis(&s, 0, s.length, out.data(), (int)out.size());
  if (s.length > 2) {
    tts_kx_mbs2sjis(&s, 1, s.length - 2, out.data(), 3);
    mbs tail{nullptr, 0};
    if (tts_kx_mbs_copy(&tail, &s, 1, s.length - 1, heap) == 0) {
      tts_kx_mbs_add_str(&tail, &s, s.length / 2, s.length - s.length / 2, 1, heap);
      tts_kx_mbs_compare(&tail, &s);
      tts_kx_mbs_free(&tail, heap);
    }
  }
  tts_kx_mbs_free(&s, heap);
  mbs replaced{nullptr, 0};
  if (tts_kx_sapi_prn_tag_conv_replace(&replaced, text.c_str(), heap) == 0) tts_kx_mbs_free(&replaced, heap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KxHeapTable table{FzMalloc, FzCalloc, FzRealloc, FzFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  if (size < 2) return 0;
  size_t extBytes = data[0] | (size_t)data[1] << 8;
  if (extBytes > size - 2) extBytes = size - 2;
  // Copies, so that a read past either part shows as a heap overflow.
  const std::vector<uint8_t> ext(data + 2, data + 2 + extBytes);
  const std::vector<uint8_t> rest(data + 2 + extBytes, data + size);
  const std::string text(rest.begin(), rest.end());
  Cells(&heap, text.c_str());

  std::vector<TAMR_U16> units(rest.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = (TAMR_U16)(rest[2 * i] | rest[2 * i + 1] << 8);
  const tts_kx_JpCodeExt table932 = {ext.data(), (TAMR_U32)ext.size()};
  for (TAMR_U32 capacity : {(TAMR_U32)(2 * units.size()), (TAMR_U32)units.size()}) {
    std::vector<uint8_t> out(capacity + 1);
    TAMR_U32 length = capacity;
    tts_kx_xcode_Utf16leToWin932(nullptr, units.data(), (TAMR_U32)units.size(), out.data(), &length, &table932);
    if (length > capacity) std::abort();
  }
  return 0;
}
