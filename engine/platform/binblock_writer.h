// Writer of binary block streams: header, a section table sized for the
// declared sections, then one section after another (checksummed data
// sections or nested streams); closing rewrites header and table.
#ifndef KX_PLATFORM_BINBLOCK_WRITER_H
#define KX_PLATFORM_BINBLOCK_WRITER_H

#include "platform/binblock.h"

// What the writer chooses within the format (see binblock.h): alignment 4,
// order mark 1, a header sum always, block size 16384 (field 0x4000) when
// checksums are on, else no block checksums.
constexpr TAMR_U16 KX_BBS_WRITER_BLOCK_SIZE = 16384;
// Most sections a table can declare and still be read back (its data must
// stay below the readers' borrow size).
constexpr TAMR_U32 KX_BBS_MAX_DECLARED_SECTIONS = 1364;

// Writer callbacks, copied by every writer.
struct BinBlockStreamWriterCallbacks {
  // Writes count elements of elementSize bytes; returns the number written.
  size_t (*pfwrite)(const void *buffer, size_t elementSize, size_t count, void *instance);
  // Absolute seek (origin 0); 0 on success.
  int (*pfseek)(void *instance, long offset, int origin);
  // Not called by the writer.
  int (*pferror)(void *instance);
  // Called once when a top-level writer closes; 0 on success. May be null.
  int (*pffinished)(void *instance);
};

// ---------------------------------------------------------------------------
// DataSectionWriter: cuts a section's data into checksummed blocks.

struct DataSectionWriter {
  RefCounted refCounted;
  BinBlockStreamWriterCallbacks callbacks;
  void *instance;
  OOCAllocator *allocator;
  TAMR_U32 checksum;     // 1: every block is followed by its Adler-32
  TAMR_U16 blockSize;
  TAMR_U32 blockLeft;    // room left in the current block
  TAMR_U32 adler;        // running checksum of the current block
  TAMR_U32 written;      // bytes written, checksums included
  int dataWritten;       // any byte has been written
  unsigned char *borrow; // KX_BBS_WRITER_BLOCK_SIZE bytes, made on the first borrow
  int closed;
  uint64_t dataStart;    // absolute position of the section's data
};

struct DataSectionWriterClass {
  RefCountedClass refCounted;
  TAMR_U32 (*GetNbrBytesWritten)(void *obj);
  int (*LendData)(void *obj, const void *buffer, TAMR_U32 count);
  int (*BorrowDataBlock)(void *obj, unsigned char **block, TAMR_U32 *size);
  int (*CommitDataBlock)(void *obj, TAMR_U32 count);
  int (*Close)(void *obj);
  RefCounted *(*CastToRefCounted)(void *obj);
  int (*UseCheckSum)(void *obj, TAMR_U32 flag);
};

extern const DataSectionWriterClass tts_kx___DataSectionWriter;
const OOCClass *tts_kx_GetDataSectionWriterClass(void);

int tts_kx_DataSectionWriter_Con(DataSectionWriter *obj, OOCAllocator *alloc,
                                 const BinBlockStreamWriterCallbacks *callbacks, void *instance, TAMR_U32 checksum,
                                 TAMR_U16 blockSize, uint64_t dataStart);
int tts_kx_PNEW_DataSectionWriter_Con(OOCAllocator *alloc, const BinBlockStreamWriterCallbacks *callbacks,
                                      void *instance, TAMR_U32 checksum, TAMR_U16 blockSize, uint64_t dataStart,
                                      DataSectionWriter **obj);
// Closes first.
int tts_kx_DataSectionWriter_Des(void *obj);

TAMR_U32 tts_kx_DataSectionWriter_GetNbrBytesWritten(void *obj);
int tts_kx_DataSectionWriter_LendData(void *obj, const void *buffer, TAMR_U32 count);
// The writer's borrow buffer; fill up to *size bytes and commit them.
int tts_kx_DataSectionWriter_BorrowDataBlock(void *obj, unsigned char **block, TAMR_U32 *size);
int tts_kx_DataSectionWriter_CommitDataBlock(void *obj, TAMR_U32 count);
// Writes the checksum of a partly filled last block; a second Close does nothing.
int tts_kx_DataSectionWriter_Close(void *obj);
RefCounted *tts_kx_DataSectionWriter_CastToRefCounted(void *obj);
// Before the first byte only; internal error afterwards or after Close.
int tts_kx_DataSectionWriter_UseCheckSum(void *obj, TAMR_U32 flag);

// ---------------------------------------------------------------------------
// BinBlockStreamWriter

enum BinBlockWriterSection { BINBLOCK_WRITER_NO_SECTION, BINBLOCK_WRITER_DATA, BINBLOCK_WRITER_NESTED };

struct BinBlockStreamWriter {
  RefCounted refCounted;
  BinBlockStreamWriterCallbacks callbacks;  // the writer's copy
  void *instance;
  BinBlockStreamParams params;              // the writer's copy
  int hasParams;
  TAMR_U32 checksum;
  OOCAllocator *memberAllocator;
  uint64_t base;        // 0 for a top-level writer
  uint64_t written;     // bytes from the base
  TAMR_U32 type;
  TAMR_U32 version;
  TAMR_U32 declared;
  TAMR_U32 used;
  unsigned char *table;  // count and entries, in stream order
  TAMR_U32 tableDataSize;
  TAMR_U16 tableStoredSize;
  TAMR_U32 sectionId;    // of the section being written
  TAMR_U32 sectionVersion;
  BinBlockWriterSection openKind;
  void *openWriter;      // the section or nested writer handed out
  int headerWritten;
  int closed;
  int topLevel;          // calls pffinished at close
};

struct BinBlockStreamWriterClass {
  RefCountedClass refCounted;
  int (*WriteHeader)(void *obj, TAMR_U32 type, TAMR_U32 version, TAMR_U32 declared);
  int (*FetchBinBlockStreamWriter)(void *obj, TAMR_U32 id, TAMR_U32 version, TAMR_U32 declared,
                                   BinBlockStreamWriter **nested);
  int (*FetchBinBlockStreamWriter2)(void *obj, TAMR_U32 id, TAMR_U32 type, TAMR_U32 version, TAMR_U32 declared,
                                    BinBlockStreamWriter **nested);
  int (*FetchSectionDataStreamWriter)(void *obj, TAMR_U32 id, TAMR_U32 version, DataSectionWriter **writer);
  int (*ReturnBinBlockStreamWriter)(void *obj, BinBlockStreamWriter *nested);
  int (*ReturnSectionDataStreamWriter)(void *obj, DataSectionWriter *writer);
  TAMR_U32 (*nbrBytesWritten)(void *obj);
  int (*AddDependencies)(void *obj, const TAMR_U32 *types, const char *const *texts, TAMR_U32 count);
  int (*Close)(void *obj);
  int (*IsHeaderWritten)(void *obj);
  int (*CalculateExpectedBinBlockSize)(void *obj, const TAMR_U32 *sizes, TAMR_U32 count, TAMR_U32 checksum,
                                       TAMR_U32 *size);
  RefCounted *(*CastToRefCounted)(void *obj);
  int (*AddInterruptible)(void *obj);
  int (*CopySectionInterruptible)(void *obj, KxBbsReaderIntRef source, TAMR_U32 id, TAMR_U32 instance,
                                  int *interrupted);
};

extern const BinBlockStreamWriterClass tts_kx___BinBlockStreamWriter;
const OOCClass *tts_kx_GetBinBlockStreamWriterClass(void);

// Constructors. The callbacks and parameters (may be null: checksums on)
// are copied. Con writes the header at once when `declared` is not 0;
// ConTypeLess writes nothing until WriteHeader; Con2 makes a writer at
// `base` (nested: it never calls pffinished). The PNEW forms leave nothing
// behind on failure.
int tts_kx_BinBlockStreamWriter_Con(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc,
                                    const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                    const BinBlockStreamParams *params, TAMR_U32 type, TAMR_U32 version,
                                    TAMR_U32 declared);
int tts_kx_PNEW_BinBlockStreamWriter_Con(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                         const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                         const BinBlockStreamParams *params, TAMR_U32 type, TAMR_U32 version,
                                         TAMR_U32 declared, BinBlockStreamWriter **writer);
int tts_kx_BinBlockStreamWriter_ConTypeLess(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc,
                                            const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                            const BinBlockStreamParams *params);
int tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                                 const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                                 const BinBlockStreamParams *params, BinBlockStreamWriter **writer);
int tts_kx__BinBlockStreamWriter_Con2(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc,
                                      const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                      const BinBlockStreamParams *params, uint64_t base, TAMR_U32 type,
                                      TAMR_U32 version, TAMR_U32 declared);
int tts_kx__PNEW_BinBlockStreamWriter_Con2(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                           const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                           const BinBlockStreamParams *params, uint64_t base, TAMR_U32 type,
                                           TAMR_U32 version, TAMR_U32 declared, BinBlockStreamWriter **writer);
// Closes first; a failed Close is returned (a second release then frees).
int tts_kx_BinBlockStreamWriter_Des(void *obj);

int tts_kx_BinBlockStreamWriter_WriteHeader(void *obj, TAMR_U32 type, TAMR_U32 version, TAMR_U32 declared);
// Nested stream section; the nested stream's type is the section id.
int tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter(void *obj, TAMR_U32 id, TAMR_U32 version,
                                                          TAMR_U32 declared, BinBlockStreamWriter **nested);
int tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter2(void *obj, TAMR_U32 id, TAMR_U32 type, TAMR_U32 version,
                                                           TAMR_U32 declared, BinBlockStreamWriter **nested);
int tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(void *obj, TAMR_U32 id, TAMR_U32 version,
                                                             DataSectionWriter **writer);
// Close the handed-out writer, complete its section and drop the caller's
// reference. Only the section added last can be completed.
int tts_kx_BinBlockStreamWriter_ReturnBinBlockStreamWriter(void *obj, BinBlockStreamWriter *nested);
int tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(void *obj, DataSectionWriter *writer);
TAMR_U32 tts_kx_BinBlockStreamWriter_nbrBytesWritten(void *obj);
int tts_kx_BinBlockStreamWriter_AddDependencies(void *obj, const TAMR_U32 *types, const char *const *texts,
                                                TAMR_U32 count);
int tts_kx_BinBlockStreamWriter_Close(void *obj);
int tts_kx_BinBlockStreamWriter_IsHeaderWritten(void *obj);
// Size of a stream of `count` sections with the given payload sizes.
int tts_kx_BinBlockStreamWriter_CalculateExpectedBinBlockSize(void *obj, const TAMR_U32 *sizes, TAMR_U32 count,
                                                              TAMR_U32 checksum, TAMR_U32 *size);
RefCounted *tts_kx_BinBlockStreamWriter_CastToRefCounted(void *obj);
int tts_kx_BinBlockStreamWriter_AddInterruptible(void *obj);
// Copies a section of `source` as stored, checksums included.
int tts_kx_BinBlockStreamWriter_CopySectionInterruptible(void *obj, KxBbsReaderIntRef source, TAMR_U32 id,
                                                         TAMR_U32 instance, int *interrupted);

#endif
