// The prompt layer's aligned reader and string helpers.
#include "frontend/prompts/domain_mngr_utils.h"

#include "platform/cstdlib.h"

// Reads 4-byte values from a payload at a position held by the caller, and copies, duplicates and
// searches zero-terminated strings. The functions share no state and report null pointers as an
// error code, except the list search, which answers 0.
const ModInfo tts_kx_DomainMngrModule = {"DOMAIN_MNGR", "5.0", KX_MOD_DOMAIN_MNGR};

TAMR_ERROR tts_kx_domain_mngr_utils_GetU32(const void *data, TAMR_U32 length, TAMR_U32 *position, TAMR_U32 *out) {
  if (data == nullptr || position == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  // The 64-bit sum keeps a position near the top of the range from wrapping to 0: 5 gives 8, while
  // 0xfffffffe gives 0x100000000, which is stored as 0xfffffffc and fails the length test.
  const uint64_t at = ((uint64_t)*position + 3u) & ~(uint64_t)3u;
  *position = at > 0xffffffffu ? 0xfffffffcu : (TAMR_U32)at;
  if (at + 4u > length) return KX_DOMAIN_ERR_BUFFER_TOO_SMALL;
  if (out) tts_kx_cstdlib_memcpy(out, (const unsigned char *)data + at, 4);
  *position = (TAMR_U32)(at + 4u);
  return 0;
}

TAMR_ERROR tts_kx_domain_mngr_utils_CopyString(char *buffer, const char *source, TAMR_U32 size) {
  if (buffer == nullptr || source == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  if (size == 0) return 0;
  TAMR_U32 n = 0;
  while (n + 1 < size && source[n] != 0) {
    buffer[n] = source[n];
    ++n;
  }
  buffer[n] = 0;
  return 0;
}

TAMR_ERROR tts_kx_domain_mngr_utils_DuplicateString(KxHeap *heap, const char *source, char **copy) {
  if (copy == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  *copy = nullptr;
  if (source == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  const size_t n = tts_kx_cstdlib_strlen(source) + 1;
  char *p = (char *)tts_kx_heap_Alloc(heap, n);
  if (p == nullptr) return KX_DOMAIN_ERR_NO_MEMORY;
  tts_kx_cstdlib_memcpy(p, source, n);
  *copy = p;
  return 0;
}

int tts_kx_domain_mngr_utils_ListContainsString(const char *list, const char *item) {
  if (list == nullptr || item == nullptr || list[0] == 0 || item[0] == 0) return 0;
  const size_t n = tts_kx_cstdlib_strlen(item);
  // Each hit needs a separator or string end on both sides, so "ab" is not found in "abc|xab".
  // Resuming n characters on skips no entry as long as item holds no '|'.
  for (const char *hit = tts_kx_cstdlib_strstr(list, item); hit != nullptr;
       hit = tts_kx_cstdlib_strstr(hit + n, item)) {
    const bool starts = hit == list || hit[-1] == '|';
    const bool ends = hit[n] == 0 || hit[n] == '|';
    if (starts && ends) return 1;
  }
  return 0;
}
