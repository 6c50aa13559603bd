// Memory files, matrices, string copies and log lines of the parametric
// back end.
#include "backend/parametric/bet3util.h"

#include <stdarg.h>

#include "platform/cstdlib.h"

// Reads typed values out of a memory-held file, allocates row-indexed matrices and forwards log
// lines under one module identity. The readers share the cursor u32Pos: two return a count and may
// deliver fewer elements than asked, while the others go through tts_kx_bet3_Take and deliver
// everything or nothing. Matrices come from a KxHeap and must go back to the same heap through the
// matching free function. The log helpers shift levels by two on the way out, and the level query
// undoes that shift.
const ModInfo tts_kx_modInfoSelectBet3 = {"SELECT_BET3", "5.0", KX_MOD_USELECT};

// Only whole elements are delivered: with 10 bytes left, elementSize 4 and count 5, it copies 2
// elements, moves the cursor by 8 and leaves the last 2 bytes unread. A null destination still
// advances the cursor, so it works as a skip.
size_t tts_kx_xfread_BET3(void *destination, size_t elementSize, size_t count, Bet3MemFile *file) {
  if (file == nullptr || elementSize == 0 || file->u32Pos >= file->u32Size) return 0;
  const size_t left = (file->u32Size - file->u32Pos) / elementSize;
  const size_t n = count < left ? count : left;
  if (n > 0 && destination != nullptr)
    tts_kx_cstdlib_memcpy(destination, file->pData + file->u32Pos, n * elementSize);
  file->u32Pos += (TAMR_U32)(n * elementSize);
  return n;
}

// Hands out a pointer into the file's own buffer instead of copying, so the result is valid only
// as long as that buffer.
size_t tts_kx_xfread2ptr_BET3(const void **out, size_t elementSize, size_t count, Bet3MemFile *file) {
  if (file == nullptr || elementSize == 0 || file->u32Pos >= file->u32Size) return 0;
  // The check concerns the offset within the file, not the address in memory; a misaligned cursor
  // yields 0 and stays where it is.
  if (elementSize > 1 && file->u32Pos % elementSize != 0) return 0;
  const size_t left = (file->u32Size - file->u32Pos) / elementSize;
  const size_t n = count < left ? count : left;
  if (out != nullptr) *out = file->pData + file->u32Pos;
  file->u32Pos += (TAMR_U32)(n * elementSize);
  return n;
}

void tts_kx_bet3_Align(Bet3MemFile *file) {
  // Rounds up to a multiple of 4 in 64 bits so that the addition cannot wrap. Position 5 becomes
  // 8, but in a 6-byte file it is clamped to 6, the end.
  const uint64_t up = ((uint64_t)file->u32Pos + 3) & ~(uint64_t)3;
  file->u32Pos = up < file->u32Size ? (TAMR_U32)up : file->u32Size;
}

bool tts_kx_bet3_Take(Bet3MemFile *file, TAMR_U32 bytes, const uint8_t **data) {
  // The sum is formed in 64 bits, since a large byte count could wrap a 32-bit one and pass the
  // test. On failure neither the cursor nor *data changes.
  if ((uint64_t)file->u32Pos + bytes > file->u32Size) return false;
  *data = file->pData + file->u32Pos;
  file->u32Pos += bytes;
  return true;
}

namespace {

// `count` values of `width` bytes in place, each turned by `get`.
template <typename T, typename Get>
bool hlp_ReadArray(Bet3MemFile *file, T *values, size_t count, TAMR_U32 width, Get get) {
  const uint8_t *d = nullptr;
  // The product must fit TAMR_U32 before the cast below, or a truncated length would be taken. On
  // failure the values stay untouched.
  if ((uint64_t)count * width > 0xffffffffu || !tts_kx_bet3_Take(file, (TAMR_U32)(count * width), &d))
    return false;
  for (size_t i = 0; i < count; ++i) values[i] = get(d + width * i);
  return true;
}

}  // namespace

bool tts_kx_bet3_ReadU16(Bet3MemFile *file, TAMR_U16 *values, size_t count) {
  return hlp_ReadArray(file, values, count, 2, tts_kx_bet3_U16);
}

bool tts_kx_bet3_ReadI16(Bet3MemFile *file, TAMR_S16 *values, size_t count) {
  return hlp_ReadArray(file, values, count, 2, [](const uint8_t *p) { return (TAMR_S16)tts_kx_bet3_U16(p); });
}

bool tts_kx_bet3_ReadI32(Bet3MemFile *file, TAMR_S32 *values, size_t count) {
  return hlp_ReadArray(file, values, count, 4, tts_kx_bet3_S32);
}

namespace {

// Row pointers first, then the zeroed block they point into.
template <typename T>
T **hlp_Matrix(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns) {
  if (rows <= 0 || columns <= 0) return nullptr;
  T **index = tts_kx_heap_New<T *>(heap, (size_t)rows);
  if (index == nullptr) return nullptr;
  T *block = tts_kx_heap_New<T>(heap, (size_t)rows * (size_t)columns);
  if (block == nullptr) {
    tts_kx_heap_Free(heap, index);
    return nullptr;
  }
  // Rows lie back to back in one block: with 3 rows of 4 columns, index[2] is block + 8.
  for (TAMR_S32 r = 0; r < rows; ++r) index[r] = block + (size_t)r * (size_t)columns;
  return index;
}

template <typename T>
void hlp_MatrixFree(KxHeap *heap, T **matrix) {
  if (matrix == nullptr) return;
  // Row 0 holds the start of the block, so callers must not replace or reorder matrix[0]; it has
  // to be read before the index itself is freed.
  tts_kx_heap_Free(heap, matrix[0]);
  tts_kx_heap_Free(heap, matrix);
}

void hlp_Text(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, va_list ap) {
  if (rsrc == nullptr || format == nullptr) return;
  while (*format == '\n') ++format;
  tts_kx_log_VOutText(rsrc->pLog, &tts_kx_modInfoSelectBet3, level, 0, format, ap);
}

}  // namespace

TAMR_S32 **tts_kx_ddcalloc(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns) {
  return hlp_Matrix<TAMR_S32>(heap, rows, columns);
}
TAMR_S32 **tts_kx_int32_ccalloc(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns) {
  return hlp_Matrix<TAMR_S32>(heap, rows, columns);
}
TAMR_S32 **tts_kx_iicalloc(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns) {
  return hlp_Matrix<TAMR_S32>(heap, rows, columns);
}
int64_t **tts_kx_ddcalloc_64(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns) {
  return hlp_Matrix<int64_t>(heap, rows, columns);
}
void tts_kx_dd_free(KxHeap *heap, TAMR_S32 **matrix) { hlp_MatrixFree(heap, matrix); }
void tts_kx_dd_free_64(KxHeap *heap, int64_t **matrix) { hlp_MatrixFree(heap, matrix); }
void tts_kx_int32_free(KxHeap *heap, TAMR_S32 **matrix) { hlp_MatrixFree(heap, matrix); }
void tts_kx_ii_free(KxHeap *heap, TAMR_S32 **matrix) { hlp_MatrixFree(heap, matrix); }

char *tts_kx_heap_StrDup(KxHeap *heap, const char *text) {
  if (text == nullptr) return nullptr;
  const size_t n = tts_kx_cstdlib_strlen(text);
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  // Copies n + 1 bytes to include the terminator.
  if (copy != nullptr) tts_kx_cstdlib_memcpy(copy, text, n + 1);
  return copy;
}

void tts_kx_log_select_Diag(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // Raised by 2 to match tts_kx_log_select_GetLogLevel, which subtracts 2.
  hlp_Text(rsrc, level + 2, format, ap);
  va_end(ap);
}

void tts_kx_log_select_Error(const RsrcRecord *rsrc, TAMR_U32 id, const char *format, ...) {
  (void)format;
  // Only the id is logged; the format and its arguments are dropped.
  if (rsrc != nullptr) tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoSelectBet3, id, nullptr);
}

void tts_kx_log_select_Public(const RsrcRecord *rsrc, TAMR_U32 id, const char *format, ...) {
  if (rsrc == nullptr) return;
  va_list ap;
  va_start(ap, format);
  tts_kx_log_VOutPublic(rsrc->pLog, &tts_kx_modInfoSelectBet3, id, format, ap);
  va_end(ap);
}

TAMR_U32 tts_kx_log_select_GetLogLevel(KxLog *log) {
  const TAMR_U32 level = tts_kx_log_GetLogLevel(log);
  // A log level of 5 is reported as 3; levels 0 to 2 give 0, which also keeps the unsigned
  // subtraction from wrapping.
  return level < 3 ? 0 : level - 2;
}
