// QBAR archives: many named data entries in one section of a binary block
// stream, read in stream mode (entries read again on demand) or in memory
// mode (every entry copied at once), and the memory reader the broker parses
// mapped archives through.
#ifndef KX_PLATFORM_CLCARCHIVE_H
#define KX_PLATFORM_CLCARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/binblock.h"
#include "platform/errcodes.h"
#include "platform/heap.h"
#include "platform/ooc.h"
#include "platform/rsrc.h"

// ---------------------------------------------------------------------------
// Format
//
// The archive is the payload of section KX_CLC_SECTION_ID of a block stream.
// Numbers are in the stream's byte order (the writer's), read as they are.
//   off  size  field
//   0    4     magic "QBAR"
//   4    1     version major
//   5    1     version minor
//   6    1     version patch        (at most 6.3.2)
//   7    4     u32 entry count
//   11   ...   entries, one after another:
//                u16 name length n | n name bytes (no NUL) | u32 data size s |
//                s data bytes | run records of 9 bytes {u8 count, u32 start,
//                u32 element length}, ended by the all-zero record
// A run record with a non-zero count or start lies inside its entry's data:
// start <= s and start + count * length <= s. Entry names are stored in
// their surrogate form (letters, digits, '_' and '-' kept, '/' as '_',
// anything else as '-').

constexpr TAMR_U32 KX_CLC_SECTION_ID = 0x1FE6AD1F;
constexpr TAMR_U32 KX_CLC_HEADER_SIZE = 11;
constexpr TAMR_U32 KX_CLC_RUN_RECORD_SIZE = 9;
// Smallest entry: empty name, no data, only the closing run record.
constexpr TAMR_U32 KX_CLC_MIN_ENTRY_SIZE = 2 + 4 + KX_CLC_RUN_RECORD_SIZE;
// Newest archive version read.
constexpr TAMR_U32 KX_CLC_MAX_MAJOR = 6, KX_CLC_MAX_MINOR = 3, KX_CLC_MAX_PATCH = 2;
// Run-record lists grow by this many records.
constexpr TAMR_U32 KX_CLC_RUN_GROWTH = 100;
// Section version accepted only for archives whose broker string lacks "/cfg4".
constexpr TAMR_U32 KX_CLC_SECTION_VERSION_OLD = 0x60000;

// Module KXCLCAPI of the module table.
constexpr TAMR_U16 KX_MOD_KXCLCAPI = 193;
constexpr TAMR_U32 KX_CLC_GROUP = 1;
constexpr TAMR_ERROR KX_CLC_ERR_FORMAT = tts_kx_err_Make(KX_MOD_KXCLCAPI, KX_CLC_GROUP, KX_ERR_READ);  // 0x8c102004
constexpr TAMR_ERROR KX_CLC_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_KXCLCAPI, KX_CLC_GROUP, KX_ERR_INVALID_ARG);  // 0x8c102007
constexpr TAMR_ERROR KX_CLC_ERR_INVALID_ARCHIVE =
    tts_kx_err_Make(KX_MOD_KXCLCAPI, KX_CLC_GROUP, KX_ERR_INVALID_HANDLE);  // 0x8c102008
constexpr TAMR_ERROR KX_CLC_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_KXCLCAPI, KX_CLC_GROUP, KX_ERR_NO_MEMORY);  // 0x8c10200a

// Parse modes.
enum : TAMR_U32 {
  KX_CLC_MODE_STREAM = 0,  // the source is kept and read again by GetData
  KX_CLC_MODE_MEMORY = 1,  // every entry copied at once; the source is not kept
};

struct KxDataHandle;

struct KxClcRunRecord {
  uint8_t count;
  TAMR_U32 start;
  TAMR_U32 length;
};

struct KxClcEntry {
  char *name;            // NUL-terminated copy
  unsigned char *data;   // heap copy of the entry's bytes, or null when not held
  TAMR_U32 size;
  TAMR_U32 offset;       // of the data within the section payload
  KxClcRunRecord *runs;  // stream mode only; the closing record is not kept
  TAMR_U32 runCount;
  TAMR_U32 runCapacity;
};

// One per archive file. Everything but the block-stream readers comes from
// the resource's heap; the readers come from `allocator`.
struct KxBrkArchive {
  RsrcRecord *rsrc;
  KxHeap *heap;
  KxClcEntry *entries;  // null for no entries
  TAMR_U32 entryCount;
  OOCAllocator allocator;
  BinBlockStreamReader *reader;  // stream mode after a parse, else null
  KxRandomReaderRef section;     // random reader of the archive section, with `reader`
  // The file a stream-mode archive reads from. The broker hands it over
  // after a successful Parse; ObjClose closes it once the readers, which
  // still call into it, are gone. Left null, no file is closed.
  KxDataHandle *dataHandle;
  TAMR_U32 refCount;  // open entry handles; kept by the broker under its data lock
  char *brokerString;
  TAMR_U32 sectionVersion;
  TAMR_U32 mode;
  int parsed;
};

// The archive for `brokerString` (copied), empty until Parse. The resource
// handle must resolve to a record with a heap. A null out-parameter (or
// broker string, or a handle without a heap) gives KX_CLC_ERR_INVALID_ARG,
// no memory KX_CLC_ERR_NO_MEMORY, an allocator that cannot be set up
// KX_CLC_ERR_FORMAT.
TAMR_ERROR tts_kx_clcarchive_ObjOpen(KX_HRESOURCE hRsrc, const char *brokerString, KxBrkArchive **archive);

// Reads the archive through `callbacks` over `source` (`params` may be null)
// in `mode`. A null archive gives KX_CLC_ERR_INVALID_ARCHIVE (as does an
// archive parsed before); null callbacks or source, or an unknown mode,
// KX_CLC_ERR_INVALID_ARG: in these cases the archive stays as it was.
// Every other failure closes the archive (it must not be used again) and
// returns KX_CLC_ERR_FORMAT (format or read error) or KX_CLC_ERR_NO_MEMORY.
// In stream mode the callbacks and source must stay valid until ObjClose.
TAMR_ERROR tts_kx_clcarchive_Parse(KxBrkArchive *archive, const BinBlockStreamCallbacks *callbacks, void *source,
                                   const BinBlockStreamParams *params, TAMR_U32 mode);

// A new zeroed buffer of size + 3 bytes from the resource's heap holding the
// `size` bytes of entry `index` from `offset` on; the caller frees it with
// tts_kx_heap_Free. An index or window outside the entry gives
// KX_CLC_ERR_INVALID_ARG, no memory KX_CLC_ERR_NO_MEMORY, a read failure
// KX_CLC_ERR_FORMAT (no buffer is left).
TAMR_ERROR tts_kx_clcarchive_GetData(KxBrkArchive *archive, TAMR_U32 index, TAMR_U32 offset, TAMR_U32 size,
                                     void **buffer);

// Returns the section reader, releases the block-stream reader, closes the
// handed-over data handle, and frees the entries, the table, the name copy
// and the object. A null archive gives KX_CLC_ERR_INVALID_ARCHIVE.
TAMR_ERROR tts_kx_clcarchive_ObjClose(KxBrkArchive *archive);

// ---------------------------------------------------------------------------
// Memory reader: block-stream callbacks over bytes in memory (borrowed).
// Read copies whole elements of what lies between the position and the
// size and advances the position; Seek accepts origin 0 (from the start)
// and 1 (from the position) to a position in [0, size), anything else
// fails; Error reports a position beyond the size; Finished does nothing.

struct KxClcMemReader {
  const void *data;
  TAMR_U32 size;
  TAMR_U32 position;
};

extern const BinBlockStreamCallbacks tts_kx_clcarchive_g_MemReaderCallbacks;

#endif
