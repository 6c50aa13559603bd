// Mouth positions by the key of a W&Z+ symbol: its first character and,
// for the affricates, the base symbol after its first '&'.
#include "core/lipsync.h"

namespace {

// Turns a phoneme symbol into eight mouth values through a constant table.
// tts_kx_lipsync_GetSyncInfo cuts the symbol down to a key of one or two characters, looks for the
// two-character row, falls back to the row of the first character alone and copies what it finds
// into the caller's array. The object made by tts_kx_lipsync_ObjOpen has no influence on the
// result: it notes the last request and keeps the heap that tts_kx_lipsync_ObjClose frees it from.
struct MouthRow {
  char first;
  char second;  // 0: the first character alone
  TAMR_U16 mouth[8];
};

// Row order does not matter, because hlp_Find compares both key parts exactly: 't' alone and 't'
// with 'S' are separate keys. A few characters that hlp_IsBase accepts, such as '.', '_' and '7',
// have no row and end in KX_LIPSYNC_ERR_NO_POSITION.
constexpr MouthRow kRows[] = {
    {'#', 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {'$', 0, {100, 16, 48, 100, 80, 128, 32, 16}},
    {'X', 0, {64, 20, 80, 60, 128, 128, 100, 30}},
    {'x', 0, {64, 20, 80, 60, 128, 128, 100, 30}},
    {'t', 0, {0, 128, 32, 48, 128, 128, 256, 0}},
    {'d', 0, {0, 128, 32, 48, 128, 128, 256, 0}},
    {'?', 0, {200, 128, 156, 200, 161, 128, 98, 48}},
    {'@', 0, {230, 112, 128, 230, 128, 128, 98, 32}},
    {'A', 0, {100, 64, 128, 100, 160, 160, 0, 80}},
    {'B', 0, {16, 0, 0, 4, 128, 32, 0, 20}},
    {'C', 0, {16, 16, 16, 32, 128, 128, 24, 0}},
    {'c', 0, {16, 16, 16, 32, 128, 128, 24, 0}},
    {'s', 0, {16, 16, 16, 32, 128, 128, 24, 0}},
    {'D', 0, {32, 32, 16, 32, 128, 128, 256, 0}},
    {'T', 0, {32, 32, 16, 32, 128, 128, 256, 0}},
    {'E', 0, {170, 128, 156, 190, 128, 128, 120, 32}},
    {'G', 0, {0, 0, 0, 0, 128, 144, 0, 128}},
    {'b', 0, {0, 0, 0, 0, 128, 144, 0, 128}},
    {'p', 0, {0, 0, 0, 0, 128, 144, 0, 128}},
    {'P', 0, {0, 0, 0, 0, 128, 144, 0, 128}},
    {'L', 0, {0, 0, 0, 0, 128, 144, 0, 128}},
    {'I', 0, {60, 156, 128, 60, 200, 176, 200, 208}},
    {'l', 0, {60, 156, 128, 60, 200, 176, 200, 208}},
    {'J', 0, {140, 128, 128, 140, 177, 128, 128, 80}},
    {'O', 0, {200, 16, 16, 128, 56, 128, 16, 16}},
    {'R', 0, {64, 10, 128, 64, 128, 128, 0, 0}},
    {'S', 0, {32, 32, 32, 32, 112, 128, 192, 0}},
    {'t', 'S', {32, 32, 32, 32, 112, 128, 192, 0}},
    {'U', 0, {120, 0, 16, 80, 64, 128, 16, 144}},
    {'V', 0, {16, 32, 0, 16, 112, 128, 0, 32}},
    {'f', 0, {16, 32, 0, 16, 112, 128, 0, 32}},
    {'M', 0, {16, 32, 0, 16, 112, 128, 0, 32}},
    {'p', 'f', {16, 32, 0, 16, 112, 128, 0, 32}},
    {'Y', 0, {230, 128, 128, 230, 144, 128, 98, 16}},
    {'Z', 0, {32, 32, 32, 32, 128, 128, 192, 0}},
    {'^', 0, {150, 48, 128, 150, 80, 128, 48, 16}},
    {'a', 0, {230, 96, 96, 230, 128, 128, 16, 16}},
    {'j', 0, {16, 112, 112, 48, 144, 128, 48, 0}},
    {'d', 'Z', {16, 112, 112, 48, 144, 128, 48, 0}},
    {'z', 0, {16, 16, 16, 32, 128, 128, 224, 0}},
    {'d', 'z', {16, 16, 16, 32, 128, 128, 224, 0}},
    {'e', 0, {120, 16, 48, 120, 80, 128, 48, 16}},
    {'g', 0, {0, 16, 16, 48, 128, 128, 0, 0}},
    {'k', 0, {0, 16, 16, 48, 128, 128, 0, 0}},
    {'q', 0, {0, 16, 16, 48, 128, 128, 0, 0}},
    {'Q', 0, {0, 16, 16, 48, 128, 128, 0, 0}},
    {'h', 0, {48, 32, 16, 64, 128, 128, 60, 0}},
    {'i', 0, {50, 156, 128, 50, 224, 192, 220, 224}},
    {'m', 0, {0, 0, 0, 0, 128, 128, 0, 192}},
    {'n', 0, {16, 98, 48, 32, 128, 128, 256, 16}},
    {'o', 0, {170, 16, 16, 64, 64, 128, 48, 32}},
    {'r', 0, {16, 16, 16, 48, 64, 128, 48, 0}},
    {'u', 0, {100, 0, 16, 64, 32, 128, 32, 144}},
    {'v', 0, {100, 0, 16, 64, 32, 128, 32, 144}},
    {'w', 0, {32, 0, 0, 16, 16, 128, 48, 128}},
    {'W', 0, {32, 0, 0, 16, 16, 128, 48, 128}},
    {'y', 0, {200, 16, 16, 64, 64, 128, 32, 32}},
    {'H', 0, {32, 32, 16, 32, 112, 128, 192, 0}},
    {'N', 0, {16, 64, 16, 48, 128, 128, 80, 16}},
};

bool hlp_IsBase(char c) {
  if (c == '"' || c == '#' || c == '$' || c == '\'' || c == '.' || c == '?' || c == '@' || c == '^' || c == '_')
    return true;
  if (c >= '7' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return c != 'F' && c != 'K';
  return c >= 'a' && c <= 'z';
}

// The result points into the constant table, so callers must not free it.
const MouthRow *hlp_Find(char first, char second) {
  for (const MouthRow &r : kRows)
    if (r.first == first && r.second == second) return &r;
  return nullptr;
}

}  // namespace

TAMR_ERROR tts_kx_lipsync_ObjOpen(KxHeap *heap, KxLipSync **object) {
  if (object == nullptr) return KX_LIPSYNC_ERR_NULL_ARG;
  *object = nullptr;
  auto *o = tts_kx_heap_New<KxLipSync>(heap);
  if (o == nullptr) return KX_LIPSYNC_ERR_NO_MEMORY;
  // Kept so that closing returns the object to the heap it came from.
  o->heap = heap;
  *object = o;
  return 0;
}

TAMR_ERROR tts_kx_lipsync_ObjClose(KxLipSync *object) {
  if (object) tts_kx_heap_Free(object->heap, object);
  return 0;
}

TAMR_ERROR tts_kx_lipsync_GetSyncInfo(KxLipSync *object, TAMR_U16 phoneme, const char *symbol, TAMR_U16 mouth[8]) {
  if (object == nullptr || symbol == nullptr || mouth == nullptr) return KX_LIPSYNC_ERR_NULL_ARG;
  // Stored before the symbol is checked, so a request without a mouth position is noted too.
  object->lastPhoneme = phoneme;
  object->requests = 1;
  char first = symbol[0];
  if (first == 0 || !hlp_IsBase(first)) return KX_LIPSYNC_ERR_NO_POSITION;
  char second = 0;
  // Only the first '&' counts. "t&S" gives the key 't', 'S'; a '&' at the very end is followed by
  // the terminator, which is no base character, so second stays 0.
  for (const char *p = symbol + 1; *p; ++p) {
    if (*p == '&') {
      if (hlp_IsBase(p[1])) second = p[1];
      break;
    }
  }
  const MouthRow *row = hlp_Find(first, second);
  // A pair without a row of its own takes the row of its first character: "a&i" ends up with the
  // values of 'a'.
  if (row == nullptr && second != 0) row = hlp_Find(first, 0);
  // On this path the caller's array has not been touched.
  if (row == nullptr) return KX_LIPSYNC_ERR_NO_POSITION;
  for (int i = 0; i < 8; ++i) mouth[i] = row->mouth[i];
  return 0;
}
