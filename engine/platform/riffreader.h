// Reader of the engine's RIFF-family chunk files: checks family id, form type
// and data version, walks the chunk tree through a stack of open chunks and
// hands out pointers into mapped windows of broker data, files or memory.
#ifndef KX_PLATFORM_RIFFREADER_H
#define KX_PLATFORM_RIFFREADER_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/vector.h"

// File layout (offsets absolute from the start of the file):
//
//   chunk      0  4  id: four characters, each A-Z, a-z, 0-9 or blank
//              4  4  u32 data size (host byte order, never swapped)
//              8  n  data, then padding up to the family's alignment
//   form       the first chunk, at 0; id = family id (table below);
//              8..11 form type; first-level chunks from 12
//   version    first first-level chunk: "LIST", size > 4, data opening with
//              "INFO"; among its children "VERS": NUL-terminated text of at
//              most 15 characters "major.minor.patch"
//
//   host order      form ids          alignment
//   little-endian   "RIFF"            2
//                   "RIF4"            4
//                   "RIF8"            8
//   big-endian      "IFF ", "RIFX"    2
//                   "IFF4"            4
//                   "IFF8"            8
//
// A scrambled file starts with the first letter of its family id XOR
// KX_RIFF_SCRAMBLE_KEY. In it every four-character code and every string
// read through the string operations is XORed byte by byte with the key;
// sizes, length prefixes and chunk data are stored plain.

constexpr TAMR_U32 KX_RIFF_GROUP = 1;
constexpr TAMR_ERROR KX_RIFF_ERR_FAILED = tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_FAILED);
constexpr TAMR_ERROR KX_RIFF_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_RIFF_ERR_DATA = tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_READ);
constexpr TAMR_ERROR KX_RIFF_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_RIFF_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_RIFF_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_RIFF_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_RIFF_ERR_STATE =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_RIFF_ERR_NOT_FOUND =
    tts_kx_err_Make(KX_MOD_RIFFREADER, KX_RIFF_GROUP, KX_ERR_NOT_FOUND);

// Key of the scrambled variant (shared with the data builders).
constexpr unsigned char KX_RIFF_SCRAMBLE_KEY = 0xA5;

// Source kinds of ObjOpen. 2 and 3 behave as 0 and 1 but keep failures to
// open the source out of the public messages.
enum : TAMR_U16 {
  KX_RIFF_SOURCE_BROKER = 0,
  KX_RIFF_SOURCE_FILE = 1,
  KX_RIFF_SOURCE_BROKER_QUIET = 2,
  KX_RIFF_SOURCE_FILE_QUIET = 3,
  KX_RIFF_SOURCE_MEMORY = 4,
};

// Search scopes of FindChunk.
enum : TAMR_U16 {
  KX_RIFF_FIND_FROM_FIRST = 0,     // first-level chunks from the first one
  KX_RIFF_FIND_NEXT_FIRST = 1,     // first-level chunks after the current one
  KX_RIFF_FIND_CHILDREN = 2,       // children of the innermost chunk from its start
  KX_RIFF_FIND_CHILDREN_FROM = 3,  // children of the innermost chunk from the position
};

// Seek origins.
enum : TAMR_U16 { KX_RIFF_SEEK_SET = 0, KX_RIFF_SEEK_CUR = 1 };

extern const ModInfo tts_kx_RiffReaderModule;

// Chunk stack entries: 16 bytes, no copy or free operation.
struct ZmitriffChunkEntry {
  char id[8];         // four characters, NUL, zero fill
  TAMR_U32 u32Start;  // data start offset
  TAMR_U32 u32End;    // data start + size
};
static_assert(sizeof(ZmitriffChunkEntry) == 16, "chunk stack entries are 16 bytes");
extern const VectorElemDesc tts_kx_ZMITRIFF_CHUNK_STACK_ELEM_IT;

struct zmitriff_reader;
// Detached chunk data: owns a data handle and window of its own; released
// with ReleaseChunkData, before or after the reader is closed.
struct zmitriff_chunkdata;

// `version` packs the newest data version accepted: byte 0 major, byte 1
// minor, byte 2 patch, byte 3 ignored (0x00020306 is 6.3.2). `formType`
// (at least 5 bytes) is compared with the file's when non-empty, else
// receives it. `buffer`/`size` are read for the memory kind only; the buffer
// is borrowed until ObjClose and every detached handle are done. On
// success the reader stands inside the form at depth 1, after the version
// list when the version was checked.
TAMR_ERROR tts_kx_zmitriff_reader_ObjOpenEx(KX_HRESOURCE hRsrc, TAMR_U16 kind, const char *name,
                                            const void *buffer, TAMR_U32 size, char *formType,
                                            TAMR_U32 version, zmitriff_reader **reader);
TAMR_ERROR tts_kx_zmitriff_reader_ObjOpen(KX_HRESOURCE hRsrc, TAMR_U16 kind, const char *name, char *formType,
                                          TAMR_U32 version, zmitriff_reader **reader);
// Frees the reader whatever the source's close answers, and returns that.
TAMR_ERROR tts_kx_zmitriff_reader_ObjClose(zmitriff_reader *reader);

// Opens the chunk at the read position (the form when none is open): the
// position moves to its data start and the chunk becomes the innermost.
// `id` receives 4 characters and a NUL. With `data`, the whole chunk data is
// mapped; the pointer lives until the next mapping of another window.
TAMR_ERROR tts_kx_zmitriff_reader_OpenChunk(zmitriff_reader *reader, char *id, TAMR_U32 *size,
                                            const void **data);
// Leaves the innermost chunk; the position moves past its padding.
TAMR_ERROR tts_kx_zmitriff_reader_CloseChunk(zmitriff_reader *reader);
// Searches a direct child of the scope's parent with exactly this id and
// opens it. Not found, or any failure but memory, gives KX_RIFF_ERR_NOT_FOUND
// with the stack and position as they were.
TAMR_ERROR tts_kx_zmitriff_reader_FindChunk(zmitriff_reader *reader, const char *id, TAMR_U16 scope,
                                            TAMR_U32 *size, const void **data);
// Maps `count` bytes at the read position; the position stays.
TAMR_ERROR tts_kx_zmitriff_reader_GetChunkData(zmitriff_reader *reader, TAMR_U32 count, const void **data);
// Hands the bytes from the read position to the innermost chunk's end over
// to a handle of their own, frozen so that they stay valid without the
// reader. The caller releases the handle.
TAMR_ERROR tts_kx_zmitriff_reader_DetachChunkData(zmitriff_reader *reader, zmitriff_chunkdata **handle,
                                                  const void **data);
TAMR_ERROR tts_kx_zmitriff_reader_ReleaseChunkData(zmitriff_chunkdata *handle);

// String reads from chunk data of `size` bytes, at `offset` in it. `length`
// in: capacity of `buffer` (bytes, or 16-bit units for the W forms; 0 with a
// null buffer asks for the length); out: length needed, terminator included.
//   ReadStringZ    8-bit characters up to a NUL
//   ReadStringW    u16 count n, then n 8-bit characters
//   ReadWStringZ   16-bit units up to a unit 0
//   ReadWStringW   u16 count n, then n 16-bit units
// A string that does not fit in the data gives KX_RIFF_ERR_DATA, a short
// buffer KX_RIFF_ERR_BUFFER_TOO_SMALL (an empty string is written when the
// capacity is not 0). Copies are terminated and unscrambled.
TAMR_ERROR tts_kx_zmitriff_reader_ReadFourCC(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                             TAMR_U32 offset, char *fourCC);
TAMR_ERROR tts_kx_zmitriff_reader_ReadStringZ(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                              TAMR_U32 offset, char *buffer, TAMR_U32 *length);
TAMR_ERROR tts_kx_zmitriff_reader_ReadStringW(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                              TAMR_U32 offset, char *buffer, TAMR_U32 *length);
TAMR_ERROR tts_kx_zmitriff_reader_ReadWStringZ(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                               TAMR_U32 offset, TAMR_U16 *buffer, TAMR_U32 *length);
TAMR_ERROR tts_kx_zmitriff_reader_ReadWStringW(zmitriff_reader *reader, const void *data, TAMR_U32 size,
                                               TAMR_U32 offset, TAMR_U16 *buffer, TAMR_U32 *length);

// Moves the read position inside the innermost chunk's data (its end
// included).
TAMR_ERROR tts_kx_zmitriff_reader_Seek(zmitriff_reader *reader, TAMR_S32 offset, TAMR_U16 whence);

// 0 for a null reader.
TAMR_U32 tts_kx_zmitriff_reader_GetChunkDepth(const zmitriff_reader *reader);
TAMR_U32 tts_kx_zmitriff_reader_GetPosition(const zmitriff_reader *reader);
TAMR_U16 tts_kx_zmitriff_reader_GetEncryption(const zmitriff_reader *reader);
TAMR_U16 tts_kx_zmitriff_reader_GetAlignment(const zmitriff_reader *reader);

// Alignment of a family id on a host of the given byte order (non-zero for
// big-endian); 0 when the id is not accepted there.
TAMR_U16 tts_kx_zmitriff_FamilyAlignment(const char *id, int hostBigEndian);
// Non-zero on a big-endian host.
int tts_kx_zmitriff_HostIsBigEndian();

#endif
