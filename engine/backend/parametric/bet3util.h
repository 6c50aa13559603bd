// Small helpers of the parametric back end: its module, codes and messages,
// the memory-file view of the blobs a voice keeps, bounded reads, matrices
// of row pointers, heap string copies and the module's log lines.
#ifndef KX_BACKEND_PARAMETRIC_BET3UTIL_H
#define KX_BACKEND_PARAMETRIC_BET3UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "backend/unitselection/uselvoice.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/rsrc.h"

// ---------------------------------------------------------------------------
// Module, codes and messages. The parametric back end reports with the
// unit-selection module's id (78) under its own log name "SELECT_BET3".

extern const ModInfo tts_kx_modInfoSelectBet3;  // "SELECT_BET3", "5.0", 78

constexpr TAMR_ERROR tts_kx_bet3_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_USELECT, KX_USEL_GROUP, cause);
}
constexpr TAMR_ERROR KX_BET3_ERR_FAILED = tts_kx_bet3_Err(KX_ERR_FAILED);                  // 0x84e02000
constexpr TAMR_ERROR KX_BET3_ERR_DATA = tts_kx_bet3_Err(KX_ERR_READ);                      // 0x84e02004
constexpr TAMR_ERROR KX_BET3_ERR_INVALID_ARG = tts_kx_bet3_Err(KX_ERR_INVALID_ARG);        // 0x84e02007
constexpr TAMR_ERROR KX_BET3_ERR_INVALID_HANDLE = tts_kx_bet3_Err(KX_ERR_INVALID_HANDLE);  // 0x84e02008
constexpr TAMR_ERROR KX_BET3_ERR_NO_MEMORY = tts_kx_bet3_Err(KX_ERR_NO_MEMORY);            // 0x84e0200a
constexpr TAMR_ERROR KX_BET3_ERR_OUT_OF_RANGE = tts_kx_bet3_Err(KX_ERR_OUT_OF_RANGE);      // 0x84e0200f

// Public messages (the id alone unless stated).
enum : TAMR_U32 {
  KX_BET3_MSG_NO_MEMORY = 55000,
  KX_BET3_MSG_CHUNK = 55003,     // "file", name, "chunk", path, "wzerror", code
  KX_BET3_MSG_NO_PAUSE = 55006,  // "file", name: no pause code or no stream
  KX_BET3_MSG_PARAM = 55009,     // "parameter", name, "value", value, "wzError", code
  KX_BET3_MSG_TREE_VERSION = 55011,
  KX_BET3_MSG_TREE_HEADER = 55012,
  KX_BET3_MSG_TREE_QUESTIONS = 55013,
  KX_BET3_MSG_TREE_NODES = 55015,
  KX_BET3_MSG_WINDOW = 55019,
  KX_BET3_MSG_NO_TREE = 55032,
  KX_BET3_MSG_WINDOW_COUNT = 55035,
};

// ---------------------------------------------------------------------------
// Memory files: a blob inside a kept chunk payload, read from `u32Pos`.

struct Bet3MemFile {
  TAMR_U32 u32Pos;
  const uint8_t *pData;  // borrowed from the voice's kept payloads
  TAMR_U32 u32Size;
};

// Copies up to `count` elements from the read position (whole elements
// only, fewer at the end of the file), advances, returns how many.
size_t tts_kx_xfread_BET3(void *destination, size_t elementSize, size_t count, Bet3MemFile *file);
// As above, handing out a pointer to the data in place; 0 without effect
// when the element size exceeds 1 and the position is not a multiple of it.
size_t tts_kx_xfread2ptr_BET3(const void **out, size_t elementSize, size_t count, Bet3MemFile *file);
// Position = min(size, position rounded up to a multiple of 4).
void tts_kx_bet3_Align(Bet3MemFile *file);
// Whole reads for the loaders: exactly `count` elements or false (a blob
// cut short is refused).
bool tts_kx_bet3_ReadU16(Bet3MemFile *file, TAMR_U16 *values, size_t count);
bool tts_kx_bet3_ReadI16(Bet3MemFile *file, TAMR_S16 *values, size_t count);
bool tts_kx_bet3_ReadI32(Bet3MemFile *file, TAMR_S32 *values, size_t count);
// `bytes` in place; false when fewer are left.
bool tts_kx_bet3_Take(Bet3MemFile *file, TAMR_U32 bytes, const uint8_t **data);

// Little-endian values at any alignment.
inline TAMR_U16 tts_kx_bet3_U16(const uint8_t *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }
inline TAMR_S32 tts_kx_bet3_S32(const uint8_t *p) {
  return (TAMR_S32)((TAMR_U32)p[0] | (TAMR_U32)p[1] << 8 | (TAMR_U32)p[2] << 16 | (TAMR_U32)p[3] << 24);
}
// A code of one or two bytes.
inline TAMR_U32 tts_kx_bet3_Code(const uint8_t *p, TAMR_U32 width) {
  return width == 1 ? p[0] : tts_kx_bet3_U16(p);
}

// ---------------------------------------------------------------------------
// Matrices: an array of row pointers into one zeroed block; null when rows
// or columns are not positive or memory runs out. The free functions take
// null.

TAMR_S32 **tts_kx_ddcalloc(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns);
TAMR_S32 **tts_kx_int32_ccalloc(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns);
TAMR_S32 **tts_kx_iicalloc(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns);
int64_t **tts_kx_ddcalloc_64(KxHeap *heap, TAMR_S32 rows, TAMR_S32 columns);
void tts_kx_dd_free(KxHeap *heap, TAMR_S32 **matrix);
void tts_kx_dd_free_64(KxHeap *heap, int64_t **matrix);
void tts_kx_int32_free(KxHeap *heap, TAMR_S32 **matrix);
void tts_kx_ii_free(KxHeap *heap, TAMR_S32 **matrix);

// A heap copy; null for a null string or without memory.
char *tts_kx_heap_StrDup(KxHeap *heap, const char *text);

// ---------------------------------------------------------------------------
// Logging under "SELECT_BET3".

// A text line at `level` + 2; leading newlines of the format are dropped.
void tts_kx_log_select_Diag(const RsrcRecord *rsrc, TAMR_U32 level, const char *format, ...);
// The public message `id` alone; the format and arguments are not passed on.
void tts_kx_log_select_Error(const RsrcRecord *rsrc, TAMR_U32 id, const char *format, ...);
// A public message with its key/value arguments.
void tts_kx_log_select_Public(const RsrcRecord *rsrc, TAMR_U32 id, const char *format, ...);
// The log level minus 2, or 0 below 3.
TAMR_U32 tts_kx_log_select_GetLogLevel(KxLog *log);

#endif
