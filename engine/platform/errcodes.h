// Result codes of the engine: the TAMR_ERROR layout, generic causes, the
// module table and the small result codes of the object-model classes.
#ifndef KX_PLATFORM_ERRCODES_H
#define KX_PLATFORM_ERRCODES_H

#include "kx_tts.h"

// TAMR_ERROR layout:
//   bit 31      failure
//   bits 20-30  module id (moduleMap)
//   bits 13-19  code group, fixed per module, read by nobody
//   bits 0-12   generic cause
constexpr TAMR_ERROR tts_kx_err_Make(TAMR_U16 moduleId, TAMR_U32 group, TAMR_U32 cause) {
  return 0x80000000u | ((TAMR_U32)(moduleId & 0x7ff) << 20) | ((group & 0x7f) << 13) | (cause & 0x1fff);
}
constexpr bool tts_kx_err_Failed(TAMR_ERROR e) { return (TAMR_S32)e < 0; }
constexpr TAMR_U32 tts_kx_err_Cause(TAMR_ERROR e) { return e & 0x1fff; }
constexpr TAMR_U32 tts_kx_err_Module(TAMR_ERROR e) { return (e >> 20) & 0x7ff; }
constexpr TAMR_U32 tts_kx_err_Group(TAMR_ERROR e) { return (e >> 13) & 0x7f; }

// Generic causes.
enum : TAMR_U32 {
  KX_ERR_FAILED = 0x000,
  KX_ERR_NOT_SUPPORTED = 0x001,
  KX_ERR_NOT_INITIALISED = 0x002,
  KX_ERR_FILE_OPEN = 0x003,
  KX_ERR_READ = 0x004,
  KX_ERR_WRITE = 0x005,
  KX_ERR_NULL_ARG = 0x006,
  KX_ERR_INVALID_ARG = 0x007,
  KX_ERR_INVALID_HANDLE = 0x008,
  KX_ERR_BUFFER_TOO_SMALL = 0x009,
  KX_ERR_NO_MEMORY = 0x00a,
  KX_ERR_ENGINE_NOT_FOUND = 0x00b,
  KX_ERR_LANGUAGE_NOT_FOUND = 0x00c,
  KX_ERR_MODULE_NOT_FOUND = 0x00d,
  KX_ERR_UTF16_CONVERSION = 0x00e,
  KX_ERR_OUT_OF_RANGE = 0x00f,
  KX_ERR_INVALID_POINTER = 0x010,
  KX_ERR_INVALID_STATE = 0x011,
  KX_ERR_INVALID_PARAM_VALUE = 0x012,
  KX_ERR_ALREADY_INITIALISED = 0x013,
  KX_ERR_NOT_FOUND = 0x014,
  KX_ERR_FEATURE_EXTRACTION = 0x015,
  KX_ERR_MAX_INSTANCES = 0x016,
  KX_ERR_NO_MORE_INPUT = 0x017,
  KX_ERR_ALREADY_DEFINED = 0x018,
  KX_ERR_INCOMPATIBLE = 0x019,
  KX_ERR_FILE_NOT_LOADED = 0x01a,
  KX_ERR_FOLDER_READ = 0x01b,
  KX_ERR_UNDOCUMENTED = 0x100,
  KX_ERR_BUSY = 0x101,
  KX_ERR_READ_ONLY = 0x102,
  KX_ERR_FILE_CLOSE = 0x103,
  KX_ERR_FILE_SEEK = 0x104,
  KX_ERR_INVALID_UTF8 = 0x105,
  KX_ERR_BUFFER_SIZE = 0x106,
  KX_ERR_EMPTY_WZP = 0x107,
  KX_ERR_ALLOC_FAILED = 0x108,
  KX_ERR_IMPORT_IN_USE = 0x109,
  KX_ERR_IMPORT_HANDLE = 0x10a,
  KX_ERR_BUFFER_TYPE = 0x10b,
  KX_ERR_NULL_HANDLE = 0x10c,
  KX_ERR_PLATFORM_NULL = 0x10d,
  KX_ERR_OS_CALL = 0x10e,
  KX_ERR_MAP_WINDOW = 0x10f,
  KX_ERR_HANDLE_OPEN = 0x110,
  KX_ERR_FLAGS = 0x111,
  KX_ERR_NOT_RELEASED = 0x112,
  KX_ERR_INTERFACE_NOT_FOUND = 0x113,
  KX_ERR_OUT_OF_RESOURCES = 0x200,
  KX_ERR_RECORD_VERSION = 0x300,
};

// Module ids used by the engine's own modules (the full name table is
// moduleMap below).
enum : TAMR_U16 {
  KX_MOD_UNKNOWN = 0,
  KX_MOD_HEAP = 11,
  KX_MOD_TTSEG = 18,
  KX_MOD_CSSPI = 20,
  KX_MOD_BRK = 21,
  KX_MOD_RSRC = 22,
  KX_MOD_SAFEH = 23,
  KX_MOD_HDRPARS = 34,
  KX_MOD_LOG = 75,
  KX_MOD_OOC_CLASS = 118,
  KX_MOD_XCODER = 129,
  KX_MOD_COMPSTATS = 132,
  KX_MOD_RETTT = 134,
  KX_MOD_SYNTHSTREAM = 143,
  KX_MOD_ZMITMAP = 144,
  KX_MOD_LINGDB = 146,
  KX_MOD_COMPQUERY = 149,
  KX_MOD_FE_DEPES = 151,
  KX_MOD_FE_DCTLKP = 152,
  KX_MOD_RIFFREADER = 162,
  KX_MOD_RIFFWRITER = 163,
  KX_MOD_ZMITSTRING = 164,
  KX_MOD_PCRE = 165,
  KX_MOD_PHONMAP = 167,
  KX_MOD_OBJC = 182,
  KX_MOD_PARAMC = 183,
  KX_MOD_UTF8 = 188,
  KX_MOD_KXAPI = 192,
  KX_MOD_FILEIO = 516,
  KX_MOD_FCACHE = 517,
};

// Object-model result codes.
enum : int {
  KX_OOC_OK = 0,
  KX_OOC_RESOURCE = 1,
  KX_OOC_STATE = 2,
  KX_OOC_ARGUMENT = 3,
  KX_OOC_DATA = 4,
  KX_OOC_VERSION = 5,
  KX_OOC_CALLBACK = 6,
  KX_OOC_LIMIT = 7,
  KX_OOC_NOT_SUPPORTED = 8,
  KX_OOC_INTERNAL = 9,
  KX_OOC_INCONSISTENT = 10,
};

struct KxModuleMapRow {
  const char *name;
  TAMR_U16 id;
};

extern const KxModuleMapRow moduleMap[];
extern const unsigned moduleMapCount;

// Id of the first row named `name` ignoring ASCII case; 0 for null, empty
// or unknown names.
TAMR_U16 tts_kx_WZ_MapModuleNameToId(const char *name);

// Turns a module list ("HEAP;log, 160", or "all") into the blank-separated
// id text that log filters read. Returns 0, or 0x12 when size is 0.
TAMR_ERROR tts_kx_WZ_MapModuleNamesToIds(const char *list, char *buffer, unsigned long size);

// Object-model error generators: each returns its code, arguments unused.
int tts_kx_err_GenerateErrorResource(const char *msg);
int tts_kx_err_GenerateErrorState(const char *msg);
int tts_kx_err_GenerateErrorStateObjName(const char *msg, const char *name);
int tts_kx_err_GenerateErrorStateInUse(const char *msg, const char *name);
int tts_kx_err_GenerateErrorArg(const char *msg);
int tts_kx_err_GenerateErrorArgInterface(const char *msg, const char *name);
int tts_kx_err_GenerateErrorCharacter(const char *msg, int ch);
int tts_kx_err_GenerateErrorData(const char *msg);
int tts_kx_err_GenerateErrorVersion(const char *msg);
int tts_kx_err_GenerateErrorVersionString(const char *msg, const char *version);
int tts_kx_err_GenerateErrorCallback(const char *msg);
int tts_kx_err_GenerateErrorLimit(const char *msg);
int tts_kx_err_GenerateErrorNotSupported(const char *msg);
int tts_kx_err_GenerateErrorInternal(const char *msg);
int tts_kx_err_GenerateErrorInconsistent(const char *msg);

// The error-callback hook holds nothing and is never invoked.
typedef void (*KxErrorCallback)(void *userData, int code, const char *msg);
void tts_kx_err_ErrorGetCallback(KxErrorCallback *callback, void **userData);
void tts_kx_err_ErrorSetCallback(KxErrorCallback callback, void *userData);

#endif
