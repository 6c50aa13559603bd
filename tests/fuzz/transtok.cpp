// Fuzz target of the transcription tokenizer over arbitrary stored
// transcriptions: expansion of phonetic multiples, the item lists built
// from them, W&Z+ splitting, language strings and spec comparison. Every
// allocation must come back.
//
// Input: fields separated by the byte 0x12; field i becomes an item of type
// 1, 4, 1, 2, 1, 8 ... (phonetic every other field). The first field is
// also expanded and split on its own, and the first two fields are compared
// as language strings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/dictionaries/transtok.h"
#include "fuzz_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &heap);
  const long liveBefore = kxfuzz::g_live;

  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x12) fields.emplace_back();
    else fields.back() += (char)data[i];
  }

  TranscriptionTokenizer *tok = nullptr;
  if (tts_kx_PNEW_TranscriptionTokenizer_Con(&alloc, &alloc, &tok) != 0) return 0;

  // The first field on its own.
  const std::string first(fields[0].c_str());  // up to its first NUL
  char **out = nullptr;
  TAMR_U32 count = 0;
  Check(tts_kx_StringTokenizer_ExpandPhoneticMultiples(tok->stringTokenizer, &alloc, first.c_str(), &out, &count) == 0);
  Check(count <= KX_TRANSTOK_MAX_EXPANSIONS && (count == 0) == (out == nullptr));
  for (TAMR_U32 i = 0; i < count; ++i) {
    const size_t len = std::strlen(out[i]);
    Check(len <= first.size() && out[i][len + 1] == 0);
    tts_kx_OOCAllocator_Free(&alloc, out[i]);
  }
  tts_kx_OOCAllocator_Free(&alloc, out);

  const char *result = nullptr;
  Check(tts_kx_StringTokenizer_TokenizeWZString(tok->stringTokenizer, first.c_str(), &result) == 0);
  if (result != nullptr) {
    const size_t len = std::strlen(result);
    Check(len <= 2 * first.size() && (len == 0 || result[len - 1] == ' '));
    for (size_t i = 0; i < len; ++i) Check(result[i] >= 0x20 && result[i] <= 0x7e);
  }

  // Every field as an item; the data keeps its NUL bytes.
  static const TAMR_S32 types[] = {1, 4, 1, 2, 1, 8};
  std::vector<TranscriptionItem> items;
  for (size_t i = 0; i < fields.size(); ++i)
    items.push_back({types[i % 6], fields[i].data(), fields[i].size() + (i % 3 == 0 ? 1 : 0)});
  TranscriptionItem *list = nullptr;
  uint64_t n = 0;
  Check(tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, items.data(), items.size(), &list, &n) == 0);
  Check(n >= items.size() && n <= items.size() * KX_TRANSTOK_MAX_EXPANSIONS);
  for (uint64_t i = 0; i < n; ++i) {
    if (list[i].type == KX_TRANSITEM_PHONETIC) Check(list[i].length >= 1 && list[i].data[list[i].length - 1] == 0);
  }
  tts_kx_wzi_LogPhoneticTranscriptions(nullptr, KX_TRANSTOK_LOG_MESSAGE_ID, "k", list, n);
  Check(tts_kx_TranscriptionTokenizer_ReturnTranscriptions(tok, list) == 0);

  const std::string second = fields.size() > 1 ? std::string(fields[1].c_str()) : std::string();
  TranscriptionSpec a{first.c_str(), second.c_str(), nullptr}, b{second.c_str(), first.c_str(), "1"};
  uint64_t flags = 0;
  const int rc = tts_kx_wzi_TranscriptionSpecIsCompatible(&a, &b, &flags);
  Check(rc == 0 || rc == KX_OOC_DATA);
  Check(rc != 0 || tts_kx_wzi_IsValidLanguageString(a.szLangInfo));
  tts_kx_wzi_TranscriptionSpecCheckCompatibility(&b, &a);

  tts_kx_OOC_PlacementDeleteObject(&alloc, tok);
  Check(kxfuzz::g_live == liveBefore);
  return 0;
}
