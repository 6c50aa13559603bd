// Small helpers of the active-prompt layer: the module's error codes and log
// module, the aligned u32 reader of chunk payloads, and the string helpers
// (bounded copy, heap duplicate, whole-item search in a "|" list).
#ifndef KX_FRONTEND_PROMPTS_DOMAIN_MNGR_UTILS_H
#define KX_FRONTEND_PROMPTS_DOMAIN_MNGR_UTILS_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/log.h"

// Every module of the prompt layer logs as "DOMAIN_MNGR" and builds its codes
// from that module's id (0x88e0xxxx).
constexpr TAMR_U16 KX_MOD_DOMAIN_MNGR = 142;
constexpr TAMR_U32 KX_DOMAIN_GROUP = 1;
constexpr TAMR_ERROR KX_DOMAIN_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x88e02001
constexpr TAMR_ERROR KX_DOMAIN_ERR_DATA = tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_READ);
constexpr TAMR_ERROR KX_DOMAIN_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_DOMAIN_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_DOMAIN_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_DOMAIN_ERR_ALREADY_DEFINED =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_ALREADY_INITIALISED);  // 0x88e02013
constexpr TAMR_ERROR KX_DOMAIN_ERR_NOT_FOUND =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_NOT_FOUND);  // 0x88e02014
constexpr TAMR_ERROR KX_DOMAIN_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_INVALID_HANDLE);  // 0x88e02008
constexpr TAMR_ERROR KX_DOMAIN_ERR_NO_CHUNK =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_FAILED);  // 0x88e02000
constexpr TAMR_ERROR KX_DOMAIN_ERR_NOTHING_TO_DISABLE =
    tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, KX_ERR_INVALID_STATE);  // 0x88e02011
// A database handle that is not loaded, or a database already disabled.
constexpr TAMR_ERROR KX_DOMAIN_ERR_DB_NOT_FOUND = tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, 0x40d);
constexpr TAMR_ERROR KX_DOMAIN_ERR_ALREADY_ENABLED = tts_kx_err_Make(KX_MOD_DOMAIN_MNGR, KX_DOMAIN_GROUP, 0x41a);

// Public messages of the prompt layer.
enum : TAMR_U32 {
  KX_DOMAIN_MSG_NO_MEMORY = 47000,
  KX_DOMAIN_MSG_MISMATCH = 47002,
  KX_DOMAIN_MSG_BAD_TABLE = 47003,  // a record or table points outside its chunk
  KX_DOMAIN_MSG_BAD_ALIAS = 47017,
  KX_DOMAIN_MSG_NO_SPEECHBASE = 47018,
  KX_DOMAIN_MSG_MORE_GROUPS = 47020,
  KX_DOMAIN_MSG_ADDON_TWICE = 47021,
};

extern const ModInfo tts_kx_DomainMngrModule;

// Rounds *position up to a multiple of 4; when 4 bytes remain before
// `length` copies them in file order into `out` (when given) and advances
// by 4, else KX_DOMAIN_ERR_BUFFER_TOO_SMALL with the rounded position kept.
TAMR_ERROR tts_kx_domain_mngr_utils_GetU32(const void *data, TAMR_U32 length, TAMR_U32 *position, TAMR_U32 *out);
// Copies at most size - 1 bytes and a terminator (nothing for size 0).
TAMR_ERROR tts_kx_domain_mngr_utils_CopyString(char *buffer, const char *source, TAMR_U32 size);
// The copy belongs to the caller (free it through `heap`); null on failure.
TAMR_ERROR tts_kx_domain_mngr_utils_DuplicateString(KxHeap *heap, const char *source, char **copy);
// 1 when `item` is one whole entry of the "|"-separated `list`, else 0 (also
// for null or empty arguments).
int tts_kx_domain_mngr_utils_ListContainsString(const char *list, const char *item);

#endif
