// Binary block streams: the container format of numbered, checksummed
// sections, its reader, the section readers and the Adler-32 checksum.
#ifndef KX_PLATFORM_BINBLOCK_H
#define KX_PLATFORM_BINBLOCK_H

#include <stddef.h>

#include "kx_tts.h"
#include "platform/ooc.h"
#include "platform/paramdb.h"

// ---------------------------------------------------------------------------
// Format
//
// All numbers of the header, the tables and the section headers are in the
// writer's byte order (the order mark says whether it is ours); checksums are
// always little-endian.
//
// Stream header, 28 bytes at the stream's base:
//   off  width  field
//   0    u32    stream type (the application's)
//   4    u32    version: bits 16-31 major, 8-15 minor, 0-7 free
//   8    u32    total size, header included (written at close)
//   12   u16    alignment (4)
//   14   u16    byte-order mark, 1
//   16   u16    checksum block field (below); 0 = no block checksums
//   18   u16    stored size of the section table's data
//   20   u32    reserved, 0
//   24   u32    wrapping sum of the eight fields above; 0 = no header sum
// Section table at base + 28: section header {0x10181018, table stored size,
// 0x10000}, then the table's data in block layout:
//   u32 count (0xFFFFFFFF: no section was ever added), then per section
//   0 u32 id | 4 u32 stored size | 8 u32 offset of its section header from base
// Section at base + offset: header {u32 id, u32 stored size, u32 version},
// then the stored data. Version 0xFFFFFFFF: the data is a nested block stream
// whose base is the data's start.
//
// Checksum block field f: when bits 15 and 0 are set and (f & 0x7FFE) != 0
// the block size is (f & 0x7FFE) << 15, otherwise f itself.
// Block layout with block size c > 0: the payload cut into blocks of c bytes,
// each (the shorter last one too) followed by the little-endian Adler-32 of
// its bytes; an empty payload stores nothing. With c = 0 the stored data is
// the payload.
//
// Parameter section 0x3AD73E35: a ParamDB binary buffer, at most one.
// Dependency section 0x1018DDDD: entries {u32 type; text, NUL, zero padding to
// a multiple of 4}.

constexpr TAMR_U32 KX_BBS_HEADER_SIZE = 28;
constexpr TAMR_U32 KX_BBS_SECTION_HEADER_SIZE = 12;
constexpr TAMR_U32 KX_BBS_TABLE_MARK = 0x10181018;
constexpr TAMR_U32 KX_BBS_TABLE_VERSION = 0x10000;
constexpr TAMR_U32 KX_BBS_TABLE_ENTRY_SIZE = 12;
constexpr TAMR_U32 KX_BBS_NO_SECTIONS = 0xFFFFFFFF;
constexpr TAMR_U32 KX_BBS_NESTED_VERSION = 0xFFFFFFFF;
constexpr TAMR_U16 KX_BBS_BYTE_ORDER_MARK = 1;
constexpr TAMR_U32 KX_BBS_PARAM_SECTION_ID = 0x3AD73E35;
constexpr TAMR_U32 KX_BBS_DEPENDENCY_SECTION_ID = 0x1018DDDD;
constexpr TAMR_U32 KX_BBS_DEPENDENCY_VERSION = 0x10000;
// Parameter of the parameter section: is the stream interruptible.
constexpr TAMR_U32 KX_BBS_PARAM_INTERRUPTIBLE = 0x3AD83A01;
// Section readers hand out blocks of at least this many bytes.
constexpr TAMR_U32 KX_BBS_BORROW_SIZE = 16384;
// Random readers verify blocks up to this size as whole units.
constexpr TAMR_U32 KX_BBS_RANDOM_BUFFERED_MAX = 4096;

// Values of the interruptible status.
enum : TAMR_U32 {
  KX_BBS_INTERRUPTIBLE_UNKNOWN = 0,
  KX_BBS_INTERRUPTIBLE_NO = 1,
  KX_BBS_INTERRUPTIBLE_YES = 2,
};

// Results of CheckCRC.
enum : int {
  KX_BBS_CRC_OK = 0,
  KX_BBS_CRC_FAILED = 1,
  KX_BBS_CRC_NONE = 2,
  KX_BBS_CRC_ENDED_EARLY = 3,
};

// Checksum status of section reads.
enum : int {
  KX_BBS_BLOCK_OK = 0,
  KX_BBS_BLOCK_MISMATCH = 1,
  KX_BBS_BLOCK_UNCHECKED = 2,
};

// Block size of a checksum block field, and the field of a block size.
TAMR_U32 tts_kx_BinBlock_DecodeBlockField(TAMR_U16 field);
TAMR_U16 tts_kx_BinBlock_EncodeBlockSize(TAMR_U32 blockSize);
// Payload bytes held by `stored` stored bytes with block size c (0: stored).
// A trailing piece too short for its checksum carries no payload.
TAMR_U32 tts_kx_BinBlock_PayloadSize(TAMR_U32 stored, TAMR_U32 blockSize);
// Stored bytes of `payload` payload bytes with block size c.
uint64_t tts_kx_BinBlock_StoredSize(uint64_t payload, TAMR_U32 blockSize);

// Adler-32 (RFC 1950) continued from `adler` over `length` bytes; a null
// `data` gives the initial value 1.
TAMR_U32 tts_kx_adler7700(TAMR_U32 adler, const void *data, size_t length);

// 1 when the majors (bits 16-31) are equal and the file's minor (bits 8-15)
// does not exceed the supported one; bits 0-7 never matter.
int tts_kx_BinBlockStreamReader_IsVersionAccepted(TAMR_U32 fileVersion, TAMR_U32 supportedVersion);

// The text of the last error raised by the block-stream classes on this
// thread (the codes carry no text); empty before any error.
const char *tts_kx_BinBlock_LastErrorText(void);

// ---------------------------------------------------------------------------
// Stream callbacks (copied by every reader) and stream parameters

struct BinBlockStreamCallbacks {
  // Reads count elements of elementSize bytes (the readers use 1); returns
  // the number read.
  size_t (*pfread)(void *buffer, size_t elementSize, size_t count, void *instance);
  // Absolute seek (origin 0); 0 on success.
  int (*pfseek)(void *instance, long offset, int origin);
  // Non-zero when the last read failed, 0 when data was merely missing.
  // May be null (missing data).
  int (*pferror)(void *instance);
  // Called once when a top-level reader made with notification goes away;
  // 0 on success. May be null.
  int (*pffinished)(void *instance);
};

// Optional stream parameters; without them the check flag is 1.
struct BinBlockStreamParams {
  TAMR_U32 checkCRC;  // 1 verify header sum and block checksums, 0 do not
};

// ---------------------------------------------------------------------------
// Interfaces. An interface reference is the address of the interface
// pointer inside the object; operations take the object (KX_OOC_SELF).

struct IBinBlockStreamReader;
struct IBinBlockStreamReaderInterruptible;
struct IDataSectionReader;
struct IDataSectionReaderInterruptible;
struct IDataSectionRandomReader;
struct IDataSectionRandomReaderInterruptible;

// Finish notification: drops one reference of the object behind it.
struct IBinBlockStreamReaderNotify {
  int (*NotifyFinished)(void *obj);
  uint64_t offset;
};

typedef const IBinBlockStreamReaderNotify **KxBbsNotifyRef;
typedef const IBinBlockStreamReader **KxBbsReaderRef;
typedef const IBinBlockStreamReaderInterruptible **KxBbsReaderIntRef;
typedef const IDataSectionReader **KxSectionReaderRef;
typedef const IDataSectionReaderInterruptible **KxSectionReaderIntRef;
typedef const IDataSectionRandomReader **KxRandomReaderRef;
typedef const IDataSectionRandomReaderInterruptible **KxRandomReaderIntRef;

// Calls operation `op` of the interface behind reference `ref`.
#define KX_BBS_CALL(ref, op, ...) ((*(ref))->op(KX_OOC_SELF(ref) __VA_OPT__(, ) __VA_ARGS__))

struct IBinBlockStreamReader {
  int (*FetchBinBlockStreamReader)(void *obj, TAMR_U32 id, TAMR_U32 instance, KxBbsReaderRef *nested);
  int (*FetchSectionDataStreamReader)(void *obj, TAMR_U32 id, TAMR_U32 instance, KxSectionReaderRef *reader,
                                      TAMR_U32 *version);
  int (*ReturnBinBlockStreamReader)(void *obj, KxBbsReaderRef nested);
  int (*ReturnSectionDataStreamReader)(void *obj, KxSectionReaderRef reader);
  TAMR_U32 (*GetNrSectionInstances)(void *obj, TAMR_U32 id);
  int (*CheckDependency)(void *obj, TAMR_U32 type, const char *expected);
  int (*GetSectionDataIfAvailable)(void *obj, OOCAllocator *alloc, TAMR_U32 id, TAMR_U32 instance,
                                   TAMR_U32 supportedVersion, void **buffer, TAMR_U32 *size);
  TAMR_U32 (*GetType)(void *obj);
  TAMR_U32 (*GetVersion)(void *obj);
  TAMR_U32 (*GetSize)(void *obj);
  TAMR_U16 (*GetAlignment)(void *obj);
  TAMR_U32 (*GetNrSections)(void *obj);
  TAMR_U32 (*GetSectionID)(void *obj, TAMR_U32 index, TAMR_U32 *instance);
  int (*GetSectionDataRandomReader)(void *obj, TAMR_U32 id, TAMR_U32 instance, KxRandomReaderRef *reader,
                                    TAMR_U32 *version);
  int (*ReturnDependency)(void *obj, char *text);
  int (*FetchDependency)(void *obj, TAMR_U32 type, char **text);
  RefCounted *(*CastToRefCounted)(void *obj);
  int (*CheckVersion)(void *obj, TAMR_U32 supportedVersion);
  int (*IsDataSection)(void *obj, TAMR_U32 id, TAMR_U32 instance, int *isData);
  int (*FetchDependencyTypes)(void *obj, uint64_t **types, TAMR_U32 *count);
  int (*ReturnDependencyTypes)(void *obj, uint64_t *types);
  int (*CheckCRC)(void *obj, int *status);
  int (*IsValidHeaderCRC)(void *obj);
  const BinBlockStreamCallbacks *(*BorrowIStream)(void *obj);
  void *(*BorrowIStreamInst)(void *obj);
  const BinBlockStreamParams *(*BorrowIStreamParams)(void *obj);
  uint64_t offset;
};

struct IBinBlockStreamReaderInterruptible {
  int (*FetchBinBlockStreamReaderInterruptible)(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                KxBbsReaderIntRef *nested, int *interrupted);
  int (*FetchSectionDataStreamReaderInterruptible)(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                   KxSectionReaderIntRef *reader, TAMR_U32 *version,
                                                   int *interrupted);
  int (*FetchRawSectionDataStreamReaderInterruptible)(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                      KxSectionReaderIntRef *reader, TAMR_U32 *version,
                                                      int *interrupted);
  int (*ReturnBinBlockStreamReaderInterruptible)(void *obj, KxBbsReaderIntRef nested);
  int (*ReturnSectionDataStreamReaderInterruptible)(void *obj, KxSectionReaderIntRef reader);
  int (*ReturnRawSectionDataStreamReaderInterruptible)(void *obj, KxSectionReaderIntRef reader);
  TAMR_U32 (*GetNrSectionInstances)(void *obj, TAMR_U32 id);
  int (*CheckDependencyInterruptible)(void *obj, TAMR_U32 type, const char *expected, int *interrupted);
  int (*GetSectionDataIfAvailableInterruptible)(void *obj, OOCAllocator *alloc, TAMR_U32 id, TAMR_U32 instance,
                                                TAMR_U32 supportedVersion, void **buffer, TAMR_U32 *size,
                                                int *interrupted);
  TAMR_U16 (*GetCRCBlockSizeInterruptible)(void *obj);
  TAMR_U32 (*GetType)(void *obj);
  TAMR_U32 (*GetVersion)(void *obj);
  TAMR_U32 (*GetSize)(void *obj);
  TAMR_U16 (*GetAlignment)(void *obj);
  TAMR_U32 (*GetNrSections)(void *obj);
  TAMR_U32 (*GetSectionID)(void *obj, TAMR_U32 index, TAMR_U32 *instance);
  int (*GetSectionDataRandomReader)(void *obj, TAMR_U32 id, TAMR_U32 instance, KxRandomReaderRef *reader,
                                    TAMR_U32 *version);
  int (*GetSectionDataRandomReaderInterruptible)(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                 KxRandomReaderIntRef *reader, TAMR_U32 *version,
                                                 int *interrupted);
  int (*ReturnDependency)(void *obj, char *text);
  int (*FetchDependencyInterruptible)(void *obj, TAMR_U32 type, char **text, int *interrupted);
  RefCounted *(*CastToRefCounted)(void *obj);
  int (*CheckVersion)(void *obj, TAMR_U32 supportedVersion);
  int (*IsDataSectionInterruptible)(void *obj, TAMR_U32 id, TAMR_U32 instance, int *isData, int *interrupted);
  int (*FetchDependencyTypesInterruptible)(void *obj, uint64_t **types, TAMR_U32 *count, int *interrupted);
  int (*ReturnDependencyTypesInterruptible)(void *obj, uint64_t *types);
  int (*CheckCRCInterruptible)(void *obj, int *status, int *interrupted);
  uint64_t offset;
};

struct IDataSectionReader {
  TAMR_U32 (*GetDataBlockSize)(void *obj);
  int (*BorrowDataBlock)(void *obj, const unsigned char **block, TAMR_U32 *size);
  int (*BorrowDataBlockWithCheck)(void *obj, const unsigned char **block, TAMR_U32 *size, int *status);
  TAMR_U32 (*GetDataSize)(void *obj);
  int (*FillData)(void *obj, void *buffer);
  RefCounted *(*CastToRefCounted)(void *obj);
  uint64_t offset;
};

struct IDataSectionReaderInterruptible {
  TAMR_U32 (*GetDataBlockSize)(void *obj);
  int (*BorrowDataBlockInterruptible)(void *obj, const unsigned char **block, TAMR_U32 *size, int *interrupted);
  int (*BorrowDataBlockWithCheckInterruptible)(void *obj, const unsigned char **block, TAMR_U32 *size,
                                               int *status, int *interrupted);
  TAMR_U32 (*GetDataSize)(void *obj);
  int (*FillDataInterruptible)(void *obj, void *buffer, int *interrupted);
  RefCounted *(*CastToRefCounted)(void *obj);
  uint64_t offset;
};

struct IDataSectionRandomReader {
  int (*Seek)(void *obj, TAMR_U32 offset);
  int (*Read)(void *obj, void *buffer, TAMR_U32 count);
  TAMR_U32 (*GetDataSize)(void *obj);
  int (*ReadPartial)(void *obj, void *buffer, TAMR_U32 count, TAMR_U32 *read);
  int (*Clone)(void *obj, TAMR_U32 storedStart, KxBbsNotifyRef notify, KxRandomReaderRef *clone);
  int (*DecRefCount)(void *obj);
  int (*IncRefCount)(void *obj);
  uint64_t offset;
};

struct IDataSectionRandomReaderInterruptible {
  int (*ReadInterruptible)(void *obj, void *buffer, TAMR_U32 count, int *interrupted);
  int (*Seek)(void *obj, TAMR_U32 offset);
  int (*DecRefCount)(void *obj);
  int (*IncRefCount)(void *obj);
  uint64_t offset;
};

// ---------------------------------------------------------------------------
// DataSectionReader: a section's payload front to back, checksums checked.
// It never seeks: it reads from where the stream stands at construction.

struct DataSectionReader {
  RefCounted refCounted;
  const IDataSectionReader *mainInterface;
  const IDataSectionReaderInterruptible *interruptibleInterface;
  TAMR_U32 checkCRC;
  TAMR_U32 interruptible;
  TAMR_U32 blockSize;    // c, 0 = no checksums
  TAMR_U32 borrowSize;   // max(c, 16384)
  TAMR_U32 payloadSize;
  TAMR_U32 storedSize;
  uint64_t dataOffset;   // absolute, for information
  BinBlockStreamCallbacks callbacks;
  void *instance;
  TAMR_U32 remaining;    // payload bytes not yet delivered
  TAMR_U32 blockLeft;    // payload bytes left in the current block
  TAMR_U32 adler;        // running checksum of the current block
  int status;            // checksum status of the last read
  OOCAllocator *allocator;
  unsigned char *buffer; // borrow buffer, made on the first borrow
  TAMR_U32 bufferSize;   // its payload room (4 bytes more are allocated)
};

struct DataSectionReaderClass {
  RefCountedClass refCounted;
  IDataSectionReader main;
  IDataSectionReaderInterruptible interruptible;
};

extern const DataSectionReaderClass tts_kx___DataSectionReader;
const OOCClass *tts_kx_GetDataSectionReaderClass(void);

// Builds in place (count 1, no owner). `callbacks` is copied.
int tts_kx_DataSectionReader_Con(DataSectionReader *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                                 void *instance, uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC,
                                 TAMR_U16 blockField);
int tts_kx_DataSectionReader_ConForInterruptibleStream(DataSectionReader *obj, OOCAllocator *alloc,
                                                       const BinBlockStreamCallbacks *callbacks, void *instance,
                                                       uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC,
                                                       TAMR_U16 blockField);
// Allocate from `alloc` (which owns the object); released by DecRefCount.
int tts_kx_PNEW_DataSectionReader_Con(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *instance,
                                      uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC,
                                      TAMR_U16 blockField, DataSectionReader **obj);
int tts_kx_PNEW_DataSectionReader_ConForInterruptibleStream(OOCAllocator *alloc,
                                                            const BinBlockStreamCallbacks *callbacks, void *instance,
                                                            uint64_t dataOffset, TAMR_U32 storedSize,
                                                            TAMR_U32 checkCRC, TAMR_U16 blockField,
                                                            DataSectionReader **obj);
int tts_kx_DataSectionReader_Des(void *obj);

TAMR_U32 tts_kx_DataSectionReader_GetDataBlockSize(void *obj);
// The block stays valid until the next borrow or the reader's destruction;
// 0 bytes at the end of the section.
int tts_kx_DataSectionReader_BorrowDataBlock(void *obj, const unsigned char **block, TAMR_U32 *size);
int tts_kx_DataSectionReader_BorrowDataBlockWithCheck(void *obj, const unsigned char **block, TAMR_U32 *size,
                                                      int *status);
int tts_kx_DataSectionReader_BorrowDataBlockInterruptible(void *obj, const unsigned char **block, TAMR_U32 *size,
                                                          int *interrupted);
int tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(void *obj, const unsigned char **block,
                                                                   TAMR_U32 *size, int *status, int *interrupted);
TAMR_U32 tts_kx_DataSectionReader_GetDataSize(void *obj);
// Reads the remaining payload into `buffer` (room for GetDataSize bytes).
int tts_kx_DataSectionReader_FillData(void *obj, void *buffer);
int tts_kx_DataSectionReader_FillDataInterruptible(void *obj, void *buffer, int *interrupted);
RefCounted *tts_kx_DataSectionReader_CastToRefCounted(void *obj);

inline KxSectionReaderRef tts_kx_DataSectionReader_AsReader(DataSectionReader *obj) { return &obj->mainInterface; }
inline KxSectionReaderIntRef tts_kx_DataSectionReader_AsInterruptible(DataSectionReader *obj) {
  return &obj->interruptibleInterface;
}

// ---------------------------------------------------------------------------
// DataSectionRandomReader: reads a section's payload from any offset.

struct DataSectionRandomReader {
  RefCounted refCounted;
  const IDataSectionRandomReader *mainInterface;
  const IDataSectionRandomReaderInterruptible *interruptibleInterface;
  TAMR_U32 blockSize;
  TAMR_U32 payloadSize;
  TAMR_U32 storedSize;
  uint64_t dataOffset;
  BinBlockStreamCallbacks callbacks;
  void *instance;
  KxBbsNotifyRef parent;     // notified at destruction, or null
  TAMR_U32 interruptible;
  TAMR_U32 remaining;        // payload bytes from the position to the end
  TAMR_U32 blockLeft;        // payload bytes left in the current block
  uint64_t blockStart;       // stored offset of the current block (buffered)
  uint64_t bufferedBlock;    // stored offset of the block in the buffer, or ~0
  TAMR_U32 inBlock;          // offset inside the current block (buffered)
  uint64_t streamPos;        // where our reads left the stream (stored offset), or ~0
  int skipChecksum;          // unbuffered: the current block's checksum is next
  OOCAllocator *allocator;
  unsigned char *buffer;     // c + 4 bytes in buffered mode
};

struct DataSectionRandomReaderClass {
  RefCountedClass refCounted;
  IDataSectionRandomReader main;
  IDataSectionRandomReaderInterruptible interruptible;
};

extern const DataSectionRandomReaderClass tts_kx___DataSectionRandomReader;
const OOCClass *tts_kx_GetDataSectionRandomReaderClass(void);

// `parent` (may be null) is notified when the reader is destroyed; the
// caller hands over one reference for it.
int tts_kx_DataSectionRandomReader_Con(DataSectionRandomReader *obj, OOCAllocator *alloc,
                                       const BinBlockStreamCallbacks *callbacks, void *instance, KxBbsNotifyRef parent,
                                       uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U16 blockField);
int tts_kx_DataSectionRandomReader_ConForInterruptible(DataSectionRandomReader *obj, OOCAllocator *alloc,
                                                       const BinBlockStreamCallbacks *callbacks, void *instance,
                                                       KxBbsNotifyRef parent, uint64_t dataOffset,
                                                       TAMR_U32 storedSize, TAMR_U16 blockField,
                                                       TAMR_U32 interruptible);
int tts_kx_PNEW_DataSectionRandomReader_Con(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                                            void *instance, KxBbsNotifyRef parent, uint64_t dataOffset,
                                            TAMR_U32 storedSize, TAMR_U16 blockField, DataSectionRandomReader **obj);
int tts_kx_PNEW_DataSectionRandomReader_ConForInterruptible(OOCAllocator *alloc,
                                                            const BinBlockStreamCallbacks *callbacks, void *instance,
                                                            KxBbsNotifyRef parent, uint64_t dataOffset,
                                                            TAMR_U32 storedSize, TAMR_U16 blockField,
                                                            TAMR_U32 interruptible, DataSectionRandomReader **obj);
int tts_kx_DataSectionRandomReader_Des(void *obj);

int tts_kx_DataSectionRandomReader_Seek(void *obj, TAMR_U32 offset);
int tts_kx_DataSectionRandomReader_Read(void *obj, void *buffer, TAMR_U32 count);
int tts_kx_DataSectionRandomReader_ReadInterruptible(void *obj, void *buffer, TAMR_U32 count, int *interrupted);
TAMR_U32 tts_kx_DataSectionRandomReader_GetDataSize(void *obj);
int tts_kx_DataSectionRandomReader_ReadPartial(void *obj, void *buffer, TAMR_U32 count, TAMR_U32 *read);
// A reader over the stored bytes from `storedStart` (a block boundary of the
// stored layout) to the section's end; `notify` as for Con.
int tts_kx_DataSectionRandomReader_Clone(void *obj, TAMR_U32 storedStart, KxBbsNotifyRef notify,
                                         KxRandomReaderRef *clone);

inline KxRandomReaderRef tts_kx_DataSectionRandomReader_AsReader(DataSectionRandomReader *obj) {
  return &obj->mainInterface;
}
inline KxRandomReaderIntRef tts_kx_DataSectionRandomReader_AsInterruptible(DataSectionRandomReader *obj) {
  return &obj->interruptibleInterface;
}

// ---------------------------------------------------------------------------
// BinBlockStreamReader

struct BinBlockSectionEntry {
  TAMR_U32 id;
  TAMR_U32 storedSize;
  TAMR_U32 offset;  // of the section header, from the stream's base
};

struct BinBlockStreamReader {
  RefCounted refCounted;
  const IBinBlockStreamReaderNotify *notifyInterface;
  const IBinBlockStreamReader *mainInterface;
  const IBinBlockStreamReaderInterruptible *interruptibleInterface;
  TAMR_U32 type;
  TAMR_U32 version;
  TAMR_U32 size;
  TAMR_U16 alignment;
  TAMR_U16 crcBlockField;
  TAMR_U32 sectionCount;
  TAMR_U16 tableStoredSize;
  TAMR_U32 checkCRC;
  BinBlockStreamCallbacks callbacks;  // the reader's copy
  void *instance;
  BinBlockStreamParams params;        // the reader's copy
  int hasParams;
  uint64_t base;                      // 0 for a top-level stream
  BinBlockSectionEntry *table;        // null when empty
  OOCAllocator *memberAllocator;
  ParamDB paramDB;
  int paramDBBuilt;
  int notify;                         // call pffinished at destruction
  int headerInvalid;
  int headerIncomplete;               // the invalid header was only cut short
  int headerNotVerified;
  int destroyed;
  KxBbsNotifyRef parent;              // of a nested reader
};

struct BinBlockStreamReaderClass {
  RefCountedClass refCounted;
  IBinBlockStreamReaderNotify notify;
  IBinBlockStreamReader main;
  IBinBlockStreamReaderInterruptible interruptible;
};

extern const BinBlockStreamReaderClass tts_kx___BinBlockStreamReader;
const OOCClass *tts_kx_GetBinBlockStreamReaderClass(void);

// Constructors in place (count 1) and their allocating forms. The callback
// table and the parameters (may be null) are copied. On failure the PNEW
// forms leave nothing behind and set *reader to null.
//   Con: opens reporting errors, not interruptible.
//   Con2: interruptible (no parameter section is read); a header or table
//     that fails its checksum or is not complete yet marks the header invalid.
//   Con3: as Con2, and every failure of the opening marks the header invalid.
int tts_kx_BinBlockStreamReader_Con(BinBlockStreamReader *obj, OOCAllocator *memberAlloc,
                                    const BinBlockStreamCallbacks *callbacks, void *instance,
                                    const BinBlockStreamParams *params);
int tts_kx_BinBlockStreamReader_Con2(BinBlockStreamReader *obj, OOCAllocator *memberAlloc,
                                     const BinBlockStreamCallbacks *callbacks, void *instance,
                                     const BinBlockStreamParams *params);
int tts_kx_BinBlockStreamReader_Con3(BinBlockStreamReader *obj, OOCAllocator *memberAlloc,
                                     const BinBlockStreamCallbacks *callbacks, void *instance,
                                     const BinBlockStreamParams *params);
int tts_kx_PNEW_BinBlockStreamReader_Con(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                         const BinBlockStreamCallbacks *callbacks, void *instance,
                                         const BinBlockStreamParams *params, BinBlockStreamReader **reader);
int tts_kx_PNEW_BinBlockStreamReader_Con2(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                          const BinBlockStreamCallbacks *callbacks, void *instance,
                                          const BinBlockStreamParams *params, BinBlockStreamReader **reader);
int tts_kx_PNEW_BinBlockStreamReader_Con3(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                          const BinBlockStreamCallbacks *callbacks, void *instance,
                                          const BinBlockStreamParams *params, BinBlockStreamReader **reader);
// A reader for a stream whose data may still be arriving: when the section
// table (or the parameter section) is not all there yet, *reader is null,
// *interrupted 1 and the result 0.
int tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(OOCAllocator *alloc,
                                                             const BinBlockStreamCallbacks *callbacks, void *instance,
                                                             const BinBlockStreamParams *params,
                                                             KxBbsReaderIntRef *reader, int *interrupted);
int tts_kx_BinBlockStreamReader_Des(void *obj);

inline KxBbsReaderRef tts_kx_BinBlockStreamReader_AsReader(BinBlockStreamReader *obj) { return &obj->mainInterface; }
inline KxBbsReaderIntRef tts_kx_BinBlockStreamReader_AsInterruptible(BinBlockStreamReader *obj) {
  return &obj->interruptibleInterface;
}
inline KxBbsNotifyRef tts_kx_BinBlockStreamReader_AsNotify(BinBlockStreamReader *obj) {
  return &obj->notifyInterface;
}

// 1 when the stream's interruptible status is 2.
int tts_kx_BinBlockStreamReader_IsInterruptible(const BinBlockStreamReader *obj);
// Check function of the interruptible status: values below 3.
int tts_kx___BinBlockStreamReader_IsValidInterruptibleStatus(TAMR_U32 value);

int tts_kx_BinBlockStreamReader_NotifyFinished(void *obj);

// Main interface operations.
int tts_kx_BinBlockStreamReader_FetchBinBlockStreamReader(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                          KxBbsReaderRef *nested);
int tts_kx_BinBlockStreamReader_FetchSectionDataStreamReader(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                             KxSectionReaderRef *reader, TAMR_U32 *version);
int tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReader(void *obj, KxBbsReaderRef nested);
int tts_kx_BinBlockStreamReader_ReturnSectionDataStreamReader(void *obj, KxSectionReaderRef reader);
TAMR_U32 tts_kx_BinBlockStreamReader_GetNrSectionInstances(void *obj, TAMR_U32 id);
int tts_kx_BinBlockStreamReader_CheckDependency(void *obj, TAMR_U32 type, const char *expected);
// The whole payload in a buffer from `alloc` (the caller frees it); null
// and 0 when the instance does not exist.
int tts_kx_BinBlockStreamReader_GetSectionDataIfAvailable(void *obj, OOCAllocator *alloc, TAMR_U32 id,
                                                          TAMR_U32 instance, TAMR_U32 supportedVersion,
                                                          void **buffer, TAMR_U32 *size);
TAMR_U32 tts_kx_BinBlockStreamReader_GetType(void *obj);
TAMR_U32 tts_kx_BinBlockStreamReader_GetVersion(void *obj);
TAMR_U32 tts_kx_BinBlockStreamReader_GetSize(void *obj);
TAMR_U16 tts_kx_BinBlockStreamReader_GetAlignment(void *obj);
TAMR_U32 tts_kx_BinBlockStreamReader_GetNrSections(void *obj);
// The id of table entry `index` and, in *instance, the number of earlier
// entries with that id; 0 and 0 for an index beyond the table.
TAMR_U32 tts_kx_BinBlockStreamReader_GetSectionID(void *obj, TAMR_U32 index, TAMR_U32 *instance);
int tts_kx_BinBlockStreamReader_GetSectionDataRandomReader(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                           KxRandomReaderRef *reader, TAMR_U32 *version);
int tts_kx_BinBlockStreamReader_ReturnDependency(void *obj, char *text);
// A copy of the first text of that type (member allocator; give it back
// with ReturnDependency), null when the type is absent.
int tts_kx_BinBlockStreamReader_FetchDependency(void *obj, TAMR_U32 type, char **text);
RefCounted *tts_kx_BinBlockStreamReader_CastToRefCounted(void *obj);
int tts_kx_BinBlockStreamReader_CheckVersion(void *obj, TAMR_U32 supportedVersion);
int tts_kx_BinBlockStreamReader_IsDataSection(void *obj, TAMR_U32 id, TAMR_U32 instance, int *isData);
int tts_kx_BinBlockStreamReader_FetchDependencyTypes(void *obj, uint64_t **types, TAMR_U32 *count);
int tts_kx_BinBlockStreamReader_ReturnDependencyTypes(void *obj, uint64_t *types);
int tts_kx_BinBlockStreamReader_CheckCRC(void *obj, int *status);
int tts_kx_BinBlockStreamReader_IsValidHeaderCRC(void *obj);
const BinBlockStreamCallbacks *tts_kx_BinBlockStreamReader_BorrowIStream(void *obj);
void *tts_kx_BinBlockStreamReader_BorrowIStreamInst(void *obj);
const BinBlockStreamParams *tts_kx_BinBlockStreamReader_BorrowIStreamParams(void *obj);

// Interruptible interface operations ("interrupted": the data is not there yet).
int tts_kx_BinBlockStreamReader_FetchBinBlockStreamReaderInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                                       KxBbsReaderIntRef *nested, int *interrupted);
int tts_kx_BinBlockStreamReader_FetchSectionDataStreamReaderInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                                          KxSectionReaderIntRef *reader,
                                                                          TAMR_U32 *version, int *interrupted);
// The stored bytes as they are, checksums included; nested streams too.
int tts_kx_BinBlockStreamReader_FetchRawSectionDataStreamReaderInterruptible(void *obj, TAMR_U32 id,
                                                                             TAMR_U32 instance,
                                                                             KxSectionReaderIntRef *reader,
                                                                             TAMR_U32 *version, int *interrupted);
int tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReaderInterruptible(void *obj, KxBbsReaderIntRef nested);
int tts_kx_BinBlockStreamReader_ReturnSectionDataStreamReaderInterruptible(void *obj, KxSectionReaderIntRef reader);
int tts_kx_BinBlockStreamReader_ReturnRawSectionDataStreamReaderInterruptible(void *obj,
                                                                              KxSectionReaderIntRef reader);
int tts_kx_BinBlockStreamReader_CheckDependencyInterruptible(void *obj, TAMR_U32 type, const char *expected,
                                                             int *interrupted);
int tts_kx_BinBlockStreamReader_GetSectionDataIfAvailableInterruptible(void *obj, OOCAllocator *alloc, TAMR_U32 id,
                                                                       TAMR_U32 instance, TAMR_U32 supportedVersion,
                                                                       void **buffer, TAMR_U32 *size,
                                                                       int *interrupted);
TAMR_U16 tts_kx_BinBlockStreamReader_GetCRCBlockSizeInterruptible(void *obj);
int tts_kx_BinBlockStreamReader_GetSectionDataRandomReaderInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                                        KxRandomReaderIntRef *reader,
                                                                        TAMR_U32 *version, int *interrupted);
int tts_kx_BinBlockStreamReader_FetchDependencyInterruptible(void *obj, TAMR_U32 type, char **text,
                                                             int *interrupted);
int tts_kx_BinBlockStreamReader_IsDataSectionInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance, int *isData,
                                                           int *interrupted);
int tts_kx_BinBlockStreamReader_FetchDependencyTypesInterruptible(void *obj, uint64_t **types, TAMR_U32 *count,
                                                                  int *interrupted);
int tts_kx_BinBlockStreamReader_ReturnDependencyTypesInterruptible(void *obj, uint64_t *types);
// Status 0 all verified, 1 a checksum or section header failed, 2 the
// stream carries no checksums; missing data sets interrupted.
int tts_kx_BinBlockStreamReader_CheckCRCInterruptible(void *obj, int *status, int *interrupted);

#endif
