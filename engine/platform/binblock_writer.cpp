// BinBlockStreamWriter and DataSectionWriter: produce binary block streams
// (layout in binblock.h) over the caller's write and seek callbacks.
#include "platform/binblock_writer.h"

#include "platform/binblock_local.h"

namespace {

const char kTxtTooManySections[] = "too many sections";
const char kTxtCrcParameterization[] = "Input stream must have identical CRC parameterization";
const char kTxtTooLarge[] = "stream too large";

DataSectionWriter *AsSectionWriter(void *obj) { return static_cast<DataSectionWriter *>(obj); }
BinBlockStreamWriter *AsWriter(void *obj) { return static_cast<BinBlockStreamWriter *>(obj); }

// Passes the data as n items of size 1, so the callback's result counts bytes and a short write
// becomes an error. Nothing is retried, and an empty write doesn't reach the callback.
int Write(const BinBlockStreamWriterCallbacks *cb, void *instance, const void *data, size_t n) {
  if (n == 0) return KX_OOC_OK;
  if (cb->pfwrite(data, 1, n, instance) != n) return binblock_loc_ErrCallback(binblock_loc_txtPfwrite);
  return KX_OOC_OK;
}

// Seeks to an absolute offset (origin 0); callers add the writer's base themselves. The range
// check comes first because the callback takes a signed long, and a larger value would turn
// negative in the cast.
int Seek(const BinBlockStreamWriterCallbacks *cb, void *instance, uint64_t offset) {
  if (offset > (uint64_t)0x7fffffffffffffffULL || cb->pfseek(instance, (long)offset, 0) != 0)
    return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
  return KX_OOC_OK;
}

// Used for calls made at the wrong point in an object's life: WriteHeader a second time or after
// Close, and UseCheckSum once data has been lent.
int Internal() { return binblock_loc_Fail(KX_OOC_INTERNAL, nullptr); }
int State(const char *text) { return binblock_loc_Fail(KX_OOC_STATE, text); }

}  // namespace

// ---------------------------------------------------------------------------
// DataSectionWriter

const DataSectionWriterClass tts_kx___DataSectionWriter = {
    {
        {sizeof(DataSectionWriter), tts_kx_GetRefCountedClass, tts_kx_DataSectionWriter_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    tts_kx_DataSectionWriter_GetNbrBytesWritten,
    tts_kx_DataSectionWriter_LendData,
    tts_kx_DataSectionWriter_BorrowDataBlock,
    tts_kx_DataSectionWriter_CommitDataBlock,
    tts_kx_DataSectionWriter_Close,
    tts_kx_DataSectionWriter_CastToRefCounted,
    tts_kx_DataSectionWriter_UseCheckSum,
};

// Gives the innermost base of the function table above. Con stores this address in the object's
// cls. The table is filled by position, so its entries must stay in the order
// DataSectionWriterClass declares.
const OOCClass *tts_kx_GetDataSectionWriterClass(void) { return &tts_kx___DataSectionWriter.refCounted.object; }

// Builds a section writer in memory the caller provides. It writes from the stream's current
// position and does not seek, which is why only pfwrite is checked here.
int tts_kx_DataSectionWriter_Con(DataSectionWriter *obj, OOCAllocator *alloc,
                                 const BinBlockStreamWriterCallbacks *callbacks, void *instance, TAMR_U32 checksum,
                                 TAMR_U16 blockSize, uint64_t dataStart) {
  if (obj == nullptr || callbacks == nullptr || callbacks->pfwrite == nullptr)
    return binblock_loc_ErrArg("DataSectionWriter_Con");
  tts_kx_RefCounted_Con(&obj->refCounted, 1);
  // Set after the base constructor, so that this class is the one left in place.
  obj->refCounted.object.cls = tts_kx_GetDataSectionWriterClass();
  obj->callbacks = *callbacks;
  obj->instance = instance;
  obj->allocator = alloc;
  // A block size of 0 turns checksums off even when the flag asks for them, since the sums are
  // placed by counting down a block.
  obj->checksum = checksum && blockSize > 0 ? 1 : 0;
  obj->blockSize = blockSize;
  // Counts the data bytes still missing from the current block. Being equal to blockSize means
  // that no block is begun and no checksum is owed, and Close relies on this.
  obj->blockLeft = blockSize;
  // Each block's sum starts again from 1, so a stored checksum covers one block and not the data
  // before it.
  obj->adler = 1;
  obj->written = 0;
  obj->dataWritten = 0;
  obj->borrow = nullptr;
  obj->closed = 0;
  // LendData does not seek to this offset; the caller must already have the stream there.
  obj->dataStart = dataStart;
  return KX_OOC_OK;
}

// Allocates and constructs in one step. The out pointer is cleared first, so after a failure it
// holds null unless it was null itself.
int tts_kx_PNEW_DataSectionWriter_Con(OOCAllocator *alloc, const BinBlockStreamWriterCallbacks *callbacks,
                                      void *instance, TAMR_U32 checksum, TAMR_U16 blockSize, uint64_t dataStart,
                                      DataSectionWriter **obj) {
  if (obj == nullptr) return binblock_loc_ErrArg("PNEW_DataSectionWriter_Con");
  *obj = nullptr;
  int code = KX_OOC_OK;
  auto *w = tts_kx_OOC_AllocInstance<DataSectionWriter>(alloc, &code);
  if (w == nullptr) return code;
  code = tts_kx_DataSectionWriter_Con(w, alloc, callbacks, instance, checksum, blockSize, dataStart);
  if (code != KX_OOC_OK) {
    // Freeing the raw memory is enough, because Con can fail only in its argument check, before it
    // has set up anything.
    tts_kx_OOCAllocator_Free(alloc, w);
    return code;
  }
  // Con alone leaves the memory to whoever provided it, as with the stack object in
  // WriteHeaderAndTable; an object made here records the allocator it came from.
  w->refCounted.owner = alloc;
  *obj = w;
  return KX_OOC_OK;
}

// Closes first, so releasing an unclosed writer still puts out the checksum of a partly filled
// block. Code that must not write any more sets closed to 1 before the release.
int tts_kx_DataSectionWriter_Des(void *obj) {
  DataSectionWriter *w = AsSectionWriter(obj);
  int code = tts_kx_DataSectionWriter_Close(obj);
  // A failed close is reported once; the next release frees.
  w->closed = 1;
  tts_kx_OOCAllocator_Free(w->allocator, w->borrow);
  // Cleared because Des can run again after a failed close, and the block must not be freed twice.
  w->borrow = nullptr;
  int des = tts_kx_RefCounted_Des(obj);
  return code != KX_OOC_OK ? code : des;
}

// Counts stored bytes, checksums included. The sum of a partly filled block is added only by
// Close, so the value is final after that.
TAMR_U32 tts_kx_DataSectionWriter_GetNbrBytesWritten(void *obj) { return AsSectionWriter(obj)->written; }

RefCounted *tts_kx_DataSectionWriter_CastToRefCounted(void *obj) { return &AsSectionWriter(obj)->refCounted; }

// Writes the data straight through, with a 4-byte checksum after each full block, and carries a
// partial block over to the next call. With a block size of 100, lending 250 bytes writes 100 + 4
// + 100 + 4 + 50, so written is 258 and blockLeft 50; Close adds the last 4 and makes it 262. How
// the data is split over calls does not change the stored bytes.
int tts_kx_DataSectionWriter_LendData(void *obj, const void *buffer, TAMR_U32 count) {
  DataSectionWriter *w = AsSectionWriter(obj);
  if (w->closed) return State("LendData after Close");
  // Tested before the null check, so an empty buffer may be null. AddDependencies relies on this
  // when it has no entries.
  if (count == 0) return KX_OOC_OK;
  if (buffer == nullptr) return binblock_loc_ErrArg("LendData");
  // Stored sizes are 32-bit.
  if (tts_kx_BinBlock_StoredSize(count, w->checksum ? w->blockSize : 0) + w->written + 4 > 0xffffffffULL)
    return binblock_loc_Fail(KX_OOC_LIMIT, kTxtTooLarge);
  const unsigned char *p = static_cast<const unsigned char *>(buffer);
  // Set before the first write, because even a failed write may have put out bytes, and after that
  // UseCheckSum must not change the layout.
  w->dataWritten = 1;
  if (!w->checksum) {
    int code = Write(&w->callbacks, w->instance, p, count);
    if (code != KX_OOC_OK) return code;
    w->written += count;
    return KX_OOC_OK;
  }
  while (count > 0) {
    // Stops at the block's end, so a checksum can be placed there before more data follows.
    TAMR_U32 piece = w->blockLeft < count ? w->blockLeft : count;
    int code = Write(&w->callbacks, w->instance, p, piece);
    if (code != KX_OOC_OK) return code;
    w->adler = tts_kx_adler7700(w->adler, p, piece);
    w->written += piece;
    w->blockLeft -= piece;
    p += piece;
    count -= piece;
    // The sum goes out as soon as the block is full, and the state returns to that of a fresh
    // block. Data that ends exactly on a block boundary therefore gets no second checksum from
    // Close.
    if (w->blockLeft == 0) {
      unsigned char sum[4];
      binblock_loc_StoreLE32(sum, w->adler);
      code = Write(&w->callbacks, w->instance, sum, 4);
      if (code != KX_OOC_OK) return code;
      w->written += 4;
      w->adler = 1;
      w->blockLeft = w->blockSize;
    }
  }
  return KX_OOC_OK;
}

// Lends out a buffer that the caller fills and hands back through CommitDataBlock. It is allocated
// on first use and is the same one each time, so a new borrow overwrites data not yet committed.
// The writer owns it and frees it in Des.
int tts_kx_DataSectionWriter_BorrowDataBlock(void *obj, unsigned char **block, TAMR_U32 *size) {
  DataSectionWriter *w = AsSectionWriter(obj);
  if (block) *block = nullptr;
  if (size) *size = 0;
  if (block == nullptr || size == nullptr) return binblock_loc_ErrArg("BorrowDataBlock");
  if (w->closed) return State("BorrowDataBlock after Close");
  if (w->borrow == nullptr) {
    int code = KX_OOC_OK;
    w->borrow = static_cast<unsigned char *>(tts_kx_OOCAllocator_Malloc(w->allocator, KX_BBS_WRITER_BLOCK_SIZE, &code));
    if (w->borrow == nullptr) return code;
  }
  *block = w->borrow;
  *size = KX_BBS_WRITER_BLOCK_SIZE;
  return KX_OOC_OK;
}

int tts_kx_DataSectionWriter_CommitDataBlock(void *obj, TAMR_U32 count) {
  DataSectionWriter *w = AsSectionWriter(obj);
  // Committing needs an earlier borrow, though not one for each commit, as the buffer stays with
  // the writer. The count may be less than the block size but not more.
  if (w->borrow == nullptr || count > KX_BBS_WRITER_BLOCK_SIZE) return binblock_loc_ErrArg("CommitDataBlock");
  return tts_kx_DataSectionWriter_LendData(obj, w->borrow, count);
}

int tts_kx_DataSectionWriter_Close(void *obj) {
  DataSectionWriter *w = AsSectionWriter(obj);
  if (w->closed) return KX_OOC_OK;
  // True only if a block has been begun and not filled. A section without data, or one ending on a
  // block boundary, gets nothing here.
  if (w->checksum && w->blockLeft < w->blockSize) {
    unsigned char sum[4];
    binblock_loc_StoreLE32(sum, w->adler);
    int code = Write(&w->callbacks, w->instance, sum, 4);
    if (code != KX_OOC_OK) return code;
    w->written += 4;
    w->adler = 1;
    w->blockLeft = w->blockSize;
  }
  // Reached only when the last checksum was written, so a failed Close can be called again.
  w->closed = 1;
  return KX_OOC_OK;
}

// Switches checksums on or off for the whole section, so it has to come before any data.
// CopySectionInterruptible uses it to pass on stored bytes unchanged.
int tts_kx_DataSectionWriter_UseCheckSum(void *obj, TAMR_U32 flag) {
  DataSectionWriter *w = AsSectionWriter(obj);
  if (w->closed || w->dataWritten) return Internal();
  w->checksum = flag && w->blockSize > 0 ? 1 : 0;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// BinBlockStreamWriter

namespace {

// Writes the header and the table's section header at the base, then the
// table's data through a section writer, leaving the stream after the table.
int WriteHeaderAndTable(BinBlockStreamWriter *w) {
  int code = Seek(&w->callbacks, w->instance, w->base);
  if (code != KX_OOC_OK) return code;
  // Holds both headers, 28 + 12 = 40 bytes, so that they go out in one write.
  unsigned char h[KX_BBS_HEADER_SIZE + KX_BBS_SECTION_HEADER_SIZE];
  binblock_loc_StoreU32(h + 0, w->type);
  binblock_loc_StoreU32(h + 4, w->version);
  binblock_loc_StoreU32(h + 8, (TAMR_U32)w->written);
  binblock_loc_StoreU16(h + 12, 4);
  binblock_loc_StoreU16(h + 14, KX_BBS_BYTE_ORDER_MARK);
  binblock_loc_StoreU16(h + 16, w->checksum ? KX_BBS_WRITER_BLOCK_SIZE : 0);
  binblock_loc_StoreU16(h + 18, w->tableStoredSize);
  binblock_loc_StoreU32(h + 20, 0);
  // Computed after the fields before it are filled in; a field changed later than this would not
  // be reflected in the sum.
  binblock_loc_StoreU32(h + 24, binblock_loc_HeaderSum(h));
  // The table is laid out like a section, with the same three-field header of id, stored size and
  // version.
  binblock_loc_StoreU32(h + 28, KX_BBS_TABLE_MARK);
  binblock_loc_StoreU32(h + 32, w->tableStoredSize);
  binblock_loc_StoreU32(h + 36, KX_BBS_TABLE_VERSION);
  code = Write(&w->callbacks, w->instance, h, sizeof h);
  if (code != KX_OOC_OK) return code;
  DataSectionWriter sw;
  // The result needs no check: the object is on the stack and ConWith has already refused a null
  // pfwrite.
  tts_kx_DataSectionWriter_Con(&sw, w->memberAllocator, &w->callbacks, w->instance, w->checksum,
                               KX_BBS_WRITER_BLOCK_SIZE, w->base + sizeof h);
  code = tts_kx_DataSectionWriter_LendData(&sw, w->table, w->tableDataSize);
  if (code == KX_OOC_OK) code = tts_kx_DataSectionWriter_Close(&sw);
  // Keeps Des from trying to close again after a failure, so the first error is the one returned.
  // Des is called directly because this object lives on the stack.
  sw.closed = 1;
  tts_kx_DataSectionWriter_Des(&sw);
  return code;
}

// Sets each field to a state in which Close and Des can run even if no header is ever written: no
// table, no open section, headerWritten 0.
void Init(BinBlockStreamWriter *w, OOCAllocator *memberAlloc, const BinBlockStreamWriterCallbacks *callbacks,
          void *instance, const BinBlockStreamParams *params, uint64_t base, int topLevel) {
  tts_kx_RefCounted_Con(&w->refCounted, 1);
  w->refCounted.object.cls = tts_kx_GetBinBlockStreamWriterClass();
  w->callbacks = *callbacks;
  w->instance = instance;
  // Remembered so that nested writers can be given the same choice, null included. Without params,
  // checksums are on.
  w->hasParams = params != nullptr;
  w->params.checkCRC = params ? params->checkCRC : 1;
  w->checksum = w->params.checkCRC ? 1 : 0;
  w->memberAllocator = memberAlloc;
  w->base = base;
  w->written = 0;
  w->type = w->version = 0;
  w->declared = w->used = 0;
  w->table = nullptr;
  w->tableDataSize = 0;
  w->tableStoredSize = 0;
  w->sectionId = w->sectionVersion = 0;
  w->openKind = BINBLOCK_WRITER_NO_SECTION;
  w->openWriter = nullptr;
  w->headerWritten = 0;
  w->closed = 0;
  // Only a top-level writer calls pffinished; a nested one shares the callbacks but ends in the
  // middle of the stream.
  w->topLevel = topLevel;
}

// Common path of the constructors. With header false or declared 0 nothing is written and type and
// version are not kept; WriteHeader must then be called, with its own values, before sections can
// be added.
int ConWith(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc, const BinBlockStreamWriterCallbacks *callbacks,
            void *instance, const BinBlockStreamParams *params, uint64_t base, int topLevel, bool header,
            TAMR_U32 type, TAMR_U32 version, TAMR_U32 declared) {
  // Unlike a section writer, this one also needs pfseek, since headers are written early and
  // rewritten once the sizes are known.
  if (obj == nullptr || callbacks == nullptr || callbacks->pfwrite == nullptr || callbacks->pfseek == nullptr)
    return binblock_loc_ErrArg("BinBlockStreamWriter_Con");
  Init(obj, memberAlloc, callbacks, instance, params, base, topLevel);
  if (!header || declared == 0) return KX_OOC_OK;
  int code = tts_kx_BinBlockStreamWriter_WriteHeader(obj, type, version, declared);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(memberAlloc, obj->table);
    obj->table = nullptr;
  }
  return code;
}

int PnewWith(OOCAllocator *alloc, OOCAllocator *memberAlloc, const BinBlockStreamWriterCallbacks *callbacks,
             void *instance, const BinBlockStreamParams *params, uint64_t base, int topLevel, bool header,
             TAMR_U32 type, TAMR_U32 version, TAMR_U32 declared, BinBlockStreamWriter **out) {
  if (out == nullptr) return binblock_loc_ErrArg("PNEW_BinBlockStreamWriter_Con");
  *out = nullptr;
  int code = KX_OOC_OK;
  auto *w = tts_kx_OOC_AllocInstance<BinBlockStreamWriter>(alloc, &code);
  if (w == nullptr) return code;
  code = ConWith(w, memberAlloc, callbacks, instance, params, base, topLevel, header, type, version, declared);
  if (code != KX_OOC_OK) {
    // When ConWith fails it has already released the table, so only the object itself is left to
    // free.
    tts_kx_OOCAllocator_Free(alloc, w);
    return code;
  }
  w->refCounted.owner = alloc;
  *out = w;
  return KX_OOC_OK;
}

// Adds a section to the table and writes its header {id, 0, version}.
int AddSection(BinBlockStreamWriter *w, TAMR_U32 id, TAMR_U32 version) {
  if (w->closed) return State("writer closed");
  if (!w->headerWritten) return State("header not written");
  // Sections share one stream position, so a second one may start only after the first has been
  // returned.
  if (w->openKind != BINBLOCK_WRITER_NO_SECTION) return State("a section is still open");
  if (w->used + 1 > w->declared) return binblock_loc_ErrData(kTxtTooManySections);
  if (w->written + KX_BBS_SECTION_HEADER_SIZE > 0xffffffffULL) return binblock_loc_Fail(KX_OOC_LIMIT, kTxtTooLarge);
  unsigned char h[KX_BBS_SECTION_HEADER_SIZE];
  binblock_loc_StoreU32(h, id);
  // The size is not known yet; CompleteSection comes back to fill it in.
  binblock_loc_StoreU32(h + 4, 0);
  binblock_loc_StoreU32(h + 8, version);
  int code = Write(&w->callbacks, w->instance, h, sizeof h);
  if (code != KX_OOC_OK) return code;
  // The table and the counters change only after the header was written, so a failed write adds no
  // section.
  TAMR_U32 index = w->used++;
  binblock_loc_StoreU32(w->table, w->used);
  // The table is a 4-byte count followed by entries of id, stored size and offset. The offset
  // points at the section's header and is relative to base. With two sections declared and no
  // checksums, the table takes 4 + 2 * 12 = 28 bytes, so the first section has offset 40 + 28 =
  // 68, and written then goes to 80.
  unsigned char *e = w->table + 4 + (size_t)index * KX_BBS_TABLE_ENTRY_SIZE;
  binblock_loc_StoreU32(e, id);
  binblock_loc_StoreU32(e + 4, 0);
  binblock_loc_StoreU32(e + 8, (TAMR_U32)w->written);
  w->written += KX_BBS_SECTION_HEADER_SIZE;
  w->sectionId = id;
  w->sectionVersion = version;
  return KX_OOC_OK;
}

// Gives back the last section added when nothing could be handed out for it.
void DropSection(BinBlockStreamWriter *w) {
  TAMR_U32 index = --w->used;
  unsigned char *e = w->table + 4 + (size_t)index * KX_BBS_TABLE_ENTRY_SIZE;
  // An empty table holds the marker KX_BBS_NO_SECTIONS and not a count of 0, as it did when
  // WriteHeader made it.
  binblock_loc_StoreU32(w->table, w->used == 0 ? KX_BBS_NO_SECTIONS : w->used);
  tts_kx_cstdlib_memset(e, 0, KX_BBS_TABLE_ENTRY_SIZE);
  w->written -= KX_BBS_SECTION_HEADER_SIZE;
  // AddSection writes at the current position without seeking, so the stream has to go back for
  // the next section to take this one's place.
  Seek(&w->callbacks, w->instance, w->base + w->written);
}

// Records the stored size of the section added last, rewrites its header
// and puts the stream after the section.
int CompleteSection(BinBlockStreamWriter *w, TAMR_U32 stored) {
  if (w->written + stored > 0xffffffffULL) return binblock_loc_Fail(KX_OOC_LIMIT, kTxtTooLarge);
  unsigned char *e = w->table + 4 + (size_t)(w->used - 1) * KX_BBS_TABLE_ENTRY_SIZE;
  binblock_loc_StoreU32(e + 4, stored);
  TAMR_U32 offset = binblock_loc_LoadU32(e + 8);
  int code = Seek(&w->callbacks, w->instance, w->base + offset);
  if (code != KX_OOC_OK) return code;
  unsigned char h[KX_BBS_SECTION_HEADER_SIZE];
  binblock_loc_StoreU32(h, w->sectionId);
  binblock_loc_StoreU32(h + 4, stored);
  binblock_loc_StoreU32(h + 8, w->sectionVersion);
  code = Write(&w->callbacks, w->instance, h, sizeof h);
  if (code != KX_OOC_OK) return code;
  w->written += stored;
  return Seek(&w->callbacks, w->instance, w->base + w->written);
}

}  // namespace

// Function table of the stream writer. Entries are matched by position, so a new one must go where
// BinBlockStreamWriterClass declares it.
const BinBlockStreamWriterClass tts_kx___BinBlockStreamWriter = {
    {
        {sizeof(BinBlockStreamWriter), tts_kx_GetRefCountedClass, tts_kx_BinBlockStreamWriter_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    tts_kx_BinBlockStreamWriter_WriteHeader,
    tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter,
    tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter2,
    tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter,
    tts_kx_BinBlockStreamWriter_ReturnBinBlockStreamWriter,
    tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter,
    tts_kx_BinBlockStreamWriter_nbrBytesWritten,
    tts_kx_BinBlockStreamWriter_AddDependencies,
    tts_kx_BinBlockStreamWriter_Close,
    tts_kx_BinBlockStreamWriter_IsHeaderWritten,
    tts_kx_BinBlockStreamWriter_CalculateExpectedBinBlockSize,
    tts_kx_BinBlockStreamWriter_CastToRefCounted,
    tts_kx_BinBlockStreamWriter_AddInterruptible,
    tts_kx_BinBlockStreamWriter_CopySectionInterruptible,
};

const OOCClass *tts_kx_GetBinBlockStreamWriterClass(void) {
  return &tts_kx___BinBlockStreamWriter.refCounted.object;
}

int tts_kx_BinBlockStreamWriter_Con(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc,
                                    const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                    const BinBlockStreamParams *params, TAMR_U32 type, TAMR_U32 version,
                                    TAMR_U32 declared) {
  return ConWith(obj, memberAlloc, callbacks, instance, params, 0, 1, true, type, version, declared);
}

int tts_kx_PNEW_BinBlockStreamWriter_Con(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                         const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                         const BinBlockStreamParams *params, TAMR_U32 type, TAMR_U32 version,
                                         TAMR_U32 declared, BinBlockStreamWriter **writer) {
  return PnewWith(alloc, memberAlloc, callbacks, instance, params, 0, 1, true, type, version, declared, writer);
}

// Makes a writer with no header; the caller gives type, version and section count to WriteHeader
// later.
int tts_kx_BinBlockStreamWriter_ConTypeLess(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc,
                                            const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                            const BinBlockStreamParams *params) {
  return ConWith(obj, memberAlloc, callbacks, instance, params, 0, 1, false, 0, 0, 0);
}

int tts_kx_PNEW_BinBlockStreamWriter_ConTypeLess(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                                 const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                                 const BinBlockStreamParams *params, BinBlockStreamWriter **writer) {
  return PnewWith(alloc, memberAlloc, callbacks, instance, params, 0, 1, false, 0, 0, 0, writer);
}

// For a stream that starts at base inside a larger one. It counts as not top-level, so its Close
// does not call pffinished.
int tts_kx__BinBlockStreamWriter_Con2(BinBlockStreamWriter *obj, OOCAllocator *memberAlloc,
                                      const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                      const BinBlockStreamParams *params, uint64_t base, TAMR_U32 type,
                                      TAMR_U32 version, TAMR_U32 declared) {
  return ConWith(obj, memberAlloc, callbacks, instance, params, base, 0, true, type, version, declared);
}

int tts_kx__PNEW_BinBlockStreamWriter_Con2(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                           const BinBlockStreamWriterCallbacks *callbacks, void *instance,
                                           const BinBlockStreamParams *params, uint64_t base, TAMR_U32 type,
                                           TAMR_U32 version, TAMR_U32 declared, BinBlockStreamWriter **writer) {
  return PnewWith(alloc, memberAlloc, callbacks, instance, params, base, 0, true, type, version, declared, writer);
}

// Closes first, so releasing a writer that was not closed still writes the final header and table.
// An error from that close takes precedence over the result of the base destructor.
int tts_kx_BinBlockStreamWriter_Des(void *obj) {
  BinBlockStreamWriter *w = AsWriter(obj);
  int code = tts_kx_BinBlockStreamWriter_Close(obj);
  // A failed close is reported once; the next release frees.
  w->closed = 1;
  tts_kx_OOCAllocator_Free(w->memberAllocator, w->table);
  w->table = nullptr;
  int des = tts_kx_RefCounted_Des(obj);
  return code != KX_OOC_OK ? code : des;
}

// Fixes the largest number of sections, because the table's space is reserved now and the sections
// follow directly after it. A count of 0 is accepted here and gives a stream to which no section
// can be added.
int tts_kx_BinBlockStreamWriter_WriteHeader(void *obj, TAMR_U32 type, TAMR_U32 version, TAMR_U32 declared) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (w->headerWritten || w->closed) return Internal();
  if (declared > KX_BBS_MAX_DECLARED_SECTIONS) return binblock_loc_Fail(KX_OOC_LIMIT, "too many declared sections");
  TAMR_U32 dataSize = 12 * declared + 4;
  int code = KX_OOC_OK;
  // Zeroed memory, so entries that are declared but not used are stored as zeros.
  auto *table = static_cast<unsigned char *>(tts_kx_OOCAllocator_Calloc(w->memberAllocator, 1, dataSize, &code));
  if (table == nullptr) return code;
  binblock_loc_StoreU32(table, KX_BBS_NO_SECTIONS);
  w->table = table;
  w->tableDataSize = dataSize;
  // Counts one checksum for the whole table, which matches what the section writer puts out as
  // long as the table fits in one writer block. The header stores this size in 16 bits, so the
  // limit on declared must also keep it within 65535.
  w->tableStoredSize = (TAMR_U16)(w->checksum ? dataSize + 4 : dataSize);
  w->type = type;
  w->version = version;
  w->declared = declared;
  w->written = 0;
  code = WriteHeaderAndTable(w);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(w->memberAllocator, w->table);
    // Together with headerWritten still being 0, this leaves the writer in a state where
    // WriteHeader can be tried again.
    w->table = nullptr;
    return code;
  }
  // Sections start here. The count is relative to base and includes the table's checksum, if there
  // is one.
  w->written = KX_BBS_HEADER_SIZE + KX_BBS_SECTION_HEADER_SIZE + w->tableStoredSize;
  w->headerWritten = 1;
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(void *obj, TAMR_U32 id, TAMR_U32 version,
                                                             DataSectionWriter **writer) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (writer == nullptr) return binblock_loc_ErrArg("FetchSectionDataStreamWriter");
  *writer = nullptr;
  DataSectionWriter *sw = nullptr;
  // Made before the section is added, so a failed allocation leaves the table and the stream
  // untouched. The data start lies past the section header that AddSection is about to write.
  int code = tts_kx_PNEW_DataSectionWriter_Con(w->memberAllocator, &w->callbacks, w->instance, w->checksum,
                                               KX_BBS_WRITER_BLOCK_SIZE,
                                               w->base + w->written + KX_BBS_SECTION_HEADER_SIZE, &sw);
  if (code != KX_OOC_OK) return code;
  code = AddSection(w, id, version);
  if (code != KX_OOC_OK) {
    // Marks it closed so that the release does nothing to the stream.
    sw->closed = 1;
    tts_kx_RefCounted_DecRefCount(sw);
    return code;
  }
  // The writer is handed out with the one reference it was made with. The parent only remembers
  // the pointer, to check it when the section is returned.
  w->openKind = BINBLOCK_WRITER_DATA;
  w->openWriter = sw;
  *writer = sw;
  return KX_OOC_OK;
}

// Opens a section whose data is a complete stream of its own. With declared 0 the nested writer
// comes without a header and its user must call WriteHeader; if that never happens, the section is
// stored with size 0.
int tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter2(void *obj, TAMR_U32 id, TAMR_U32 type, TAMR_U32 version,
                                                           TAMR_U32 declared, BinBlockStreamWriter **nested) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (nested == nullptr) return binblock_loc_ErrArg("FetchBinBlockStreamWriter");
  *nested = nullptr;
  if (declared > KX_BBS_MAX_DECLARED_SECTIONS) return binblock_loc_Fail(KX_OOC_LIMIT, "too many declared sections");
  BinBlockStreamWriter *n = nullptr;
  // Made without its header first, so that nothing is written before the
  // section can be added.
  int code = PnewWith(w->memberAllocator, w->memberAllocator, &w->callbacks, w->instance,
                      w->hasParams ? &w->params : nullptr, w->base + w->written + KX_BBS_SECTION_HEADER_SIZE, 0,
                      false, 0, 0, 0, &n);
  if (code != KX_OOC_OK) return code;
  code = AddSection(w, id, KX_BBS_NESTED_VERSION);
  if (code == KX_OOC_OK && declared != 0) {
    code = tts_kx_BinBlockStreamWriter_WriteHeader(n, type, version, declared);
    // The section was already added, so it must be taken back or the table would list one that
    // nobody can fill.
    if (code != KX_OOC_OK) DropSection(w);
  }
  if (code != KX_OOC_OK) {
    n->closed = 1;
    tts_kx_RefCounted_DecRefCount(n);
    return code;
  }
  n->type = type;
  n->version = version;
  w->openKind = BINBLOCK_WRITER_NESTED;
  w->openWriter = n;
  *nested = n;
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter(void *obj, TAMR_U32 id, TAMR_U32 version,
                                                          TAMR_U32 declared, BinBlockStreamWriter **nested) {
  // The section id serves as the nested stream's type as well.
  return tts_kx_BinBlockStreamWriter_FetchBinBlockStreamWriter2(obj, id, id, version, declared, nested);
}

// Ends a data section: Close adds the last checksum, which makes the writer's count final, and
// CompleteSection stores it. On an error the section stays open and the caller still holds the
// writer; on success the caller's reference is used up.
int tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(void *obj, DataSectionWriter *writer) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (writer == nullptr || w->openKind != BINBLOCK_WRITER_DATA || w->openWriter != writer)
    return binblock_loc_ErrArg("ReturnSectionDataStreamWriter");
  int code = tts_kx_DataSectionWriter_Close(writer);
  if (code == KX_OOC_OK) code = CompleteSection(w, writer->written);
  if (code != KX_OOC_OK) return code;
  w->openKind = BINBLOCK_WRITER_NO_SECTION;
  w->openWriter = nullptr;
  return tts_kx_RefCounted_DecRefCount(writer);
}

// The nested writer's count covers its own header, table and sections, so it is the whole stored
// size of this section. Closing it first is required, since its header and table get their final
// values only then.
int tts_kx_BinBlockStreamWriter_ReturnBinBlockStreamWriter(void *obj, BinBlockStreamWriter *nested) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (nested == nullptr || w->openKind != BINBLOCK_WRITER_NESTED || w->openWriter != nested)
    return binblock_loc_ErrArg("ReturnBinBlockStreamWriter");
  int code = tts_kx_BinBlockStreamWriter_Close(nested);
  if (code == KX_OOC_OK) {
    if (nested->written > 0xffffffffULL) code = binblock_loc_Fail(KX_OOC_LIMIT, kTxtTooLarge);
    else code = CompleteSection(w, (TAMR_U32)nested->written);
  }
  if (code != KX_OOC_OK) return code;
  w->openKind = BINBLOCK_WRITER_NO_SECTION;
  w->openWriter = nullptr;
  return tts_kx_RefCounted_DecRefCount(nested);
}

// Counted from base. An open section contributes just its header; its data is added when it is
// returned.
TAMR_U32 tts_kx_BinBlockStreamWriter_nbrBytesWritten(void *obj) { return (TAMR_U32)AsWriter(obj)->written; }

int tts_kx_BinBlockStreamWriter_IsHeaderWritten(void *obj) { return AsWriter(obj)->headerWritten ? 1 : 0; }

RefCounted *tts_kx_BinBlockStreamWriter_CastToRefCounted(void *obj) { return &AsWriter(obj)->refCounted; }

int tts_kx_BinBlockStreamWriter_Close(void *obj) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (w->closed) return KX_OOC_OK;
  if (w->headerWritten) {
    int code = WriteHeaderAndTable(w);
    // Rewriting the header leaves the stream just after the table, so it is moved back to the end
    // for whatever follows.
    if (code == KX_OOC_OK) code = Seek(&w->callbacks, w->instance, w->base + w->written);
    if (code != KX_OOC_OK) return code;
  }
  // Set before pffinished is called, so a failure there is reported but the callback is not run a
  // second time by a later Close or Des.
  w->closed = 1;
  if (w->topLevel && w->callbacks.pffinished && w->callbacks.pffinished(w->instance) != 0)
    return binblock_loc_ErrCallback(binblock_loc_txtPffinished);
  return KX_OOC_OK;
}

// Writes all dependencies as one section. Each entry is a 4-byte type and its text, padded with
// zeros to a multiple of 4 with at least one zero at the end. A text of 3 characters takes 8 bytes
// in all; texts of 4 and of 5 characters both take 12.
int tts_kx_BinBlockStreamWriter_AddDependencies(void *obj, const TAMR_U32 *types, const char *const *texts,
                                                TAMR_U32 count) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (count > 0 && (types == nullptr || texts == nullptr)) return binblock_loc_ErrArg("AddDependencies");
  uint64_t size = 0;
  // Checks and measures everything first, so a null text is refused before anything is allocated
  // or written.
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (texts[i] == nullptr) return binblock_loc_ErrArg("AddDependencies");
    size += (tts_kx_cstdlib_strlen(texts[i]) / 4) * 4 + 8;
  }
  if (size > 0xffffffffULL) return binblock_loc_Fail(KX_OOC_LIMIT, kTxtTooLarge);
  int code = KX_OOC_OK;
  unsigned char *payload = nullptr;
  if (size > 0) {
    // The copy below leaves out the terminator; the zeroed buffer supplies it along with the
    // padding.
    payload = static_cast<unsigned char *>(tts_kx_OOCAllocator_Calloc(w->memberAllocator, 1, (size_t)size, &code));
    if (payload == nullptr) return code;
    size_t pos = 0;
    for (TAMR_U32 i = 0; i < count; ++i) {
      size_t len = tts_kx_cstdlib_strlen(texts[i]);
      binblock_loc_StoreU32(payload + pos, types[i]);
      tts_kx_cstdlib_memcpy(payload + pos + 4, texts[i], len);
      // Must be the same formula as in the measuring loop, or entries would run past the buffer.
      pos += (len / 4) * 4 + 8;
    }
  }
  DataSectionWriter *sw = nullptr;
  code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(obj, KX_BBS_DEPENDENCY_SECTION_ID,
                                                                  KX_BBS_DEPENDENCY_VERSION, &sw);
  if (code == KX_OOC_OK) {
    code = tts_kx_DataSectionWriter_LendData(sw, payload, (TAMR_U32)size);
    if (code == KX_OOC_OK) code = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(obj, sw);
  }
  tts_kx_OOCAllocator_Free(w->memberAllocator, payload);
  return code;
}

// Stores one parameter in a section, using a temporary ParamDB to produce the binary form.
int tts_kx_BinBlockStreamWriter_AddInterruptible(void *obj) {
  BinBlockStreamWriter *w = AsWriter(obj);
  ParamDB *db = nullptr;
  int code = tts_kx_PNEW_ParamDB_Con(w->memberAllocator, w->memberAllocator, &db);
  if (code != KX_OOC_OK) return code;
  void *buffer = nullptr;
  TAMR_U32 size = 0;
  // Runs once; it is a loop only so that a break at any step leads to the clean-up below.
  do {
    code = tts_kx_ParamDB_AddPublicParam(db, KX_BBS_PARAM_INTERRUPTIBLE, KX_BBS_INTERRUPTIBLE_YES,
                                         tts_kx_ParameterCheck_NoCheck);
    if (code != KX_OOC_OK) break;
    code = tts_kx_ParamDB_FetchBinaryBuffer(db, &buffer, &size);
    if (code != KX_OOC_OK) break;
    DataSectionWriter *sw = nullptr;
    code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(obj, KX_BBS_PARAM_SECTION_ID, 0x10000, &sw);
    if (code != KX_OOC_OK) break;
    code = tts_kx_DataSectionWriter_LendData(sw, buffer, size);
    if (code == KX_OOC_OK) code = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(obj, sw);
  } while (false);
  // The buffer is borrowed from db, so it goes back after its data has been written and before db
  // is deleted.
  if (buffer) tts_kx_ParamDB_ReturnBinaryBuffer(db, buffer);
  tts_kx_OOC_PlacementDeleteObject(w->memberAllocator, db);
  return code;
}

// Copies a section in its stored form, checksums included, without computing them again. An
// interruption is reported through *interrupted while the result can still be KX_OOC_OK, so
// callers must look at both.
int tts_kx_BinBlockStreamWriter_CopySectionInterruptible(void *obj, KxBbsReaderIntRef source, TAMR_U32 id,
                                                         TAMR_U32 instance, int *interrupted) {
  BinBlockStreamWriter *w = AsWriter(obj);
  if (interrupted) *interrupted = 0;
  if (source == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("CopySectionInterruptible");
  TAMR_U16 field = KX_BBS_CALL(source, GetCRCBlockSizeInterruptible);
  // Copied checksums fit only if both streams place them at the same distance, so the source's
  // block size must equal the one this writer puts in its own header.
  if (field != (w->checksum ? KX_BBS_WRITER_BLOCK_SIZE : 0)) return binblock_loc_ErrData(kTxtCrcParameterization);
  KxSectionReaderIntRef raw = nullptr;
  TAMR_U32 version = 0;
  int code = KX_BBS_CALL(source, FetchRawSectionDataStreamReaderInterruptible, id, instance, &raw, &version,
                         interrupted);
  // An interruption at this point has not yet added a section to this writer.
  if (code != KX_OOC_OK || *interrupted) return code;
  DataSectionWriter *sw = nullptr;
  code = tts_kx_BinBlockStreamWriter_FetchSectionDataStreamWriter(obj, id, version, &sw);
  if (code == KX_OOC_OK) {
    // Must come before the first LendData. The copied bytes already contain their checksums, and a
    // second set would be mixed in otherwise.
    tts_kx_DataSectionWriter_UseCheckSum(sw, 0);
    for (;;) {
      const unsigned char *block = nullptr;
      TAMR_U32 size = 0;
      code = KX_BBS_CALL(raw, BorrowDataBlockInterruptible, &block, &size, interrupted);
      // A block of size 0 marks the end of the source section.
      if (code != KX_OOC_OK || *interrupted || size == 0) break;
      code = tts_kx_DataSectionWriter_LendData(sw, block, size);
      if (code != KX_OOC_OK) break;
    }
    // The section is completed with what was copied, so the writer stays usable.
    int done = tts_kx_BinBlockStreamWriter_ReturnSectionDataStreamWriter(obj, sw);
    // An error from the copy is kept; the result of completing the section counts only when the
    // copy went well.
    if (code == KX_OOC_OK) code = done;
  }
  // The raw reader is given back on the error and interruption paths too, and a failure here shows
  // only if nothing failed earlier.
  int back = KX_BBS_CALL(source, ReturnRawSectionDataStreamReaderInterruptible, raw);
  return code != KX_OOC_OK ? code : back;
}

// Works out the size of a finished stream from the data sizes of its sections, without using the
// object. It follows the layout written above, so a change there must be made here too.
int tts_kx_BinBlockStreamWriter_CalculateExpectedBinBlockSize(void *, const TAMR_U32 *sizes, TAMR_U32 count,
                                                              TAMR_U32 checksum, TAMR_U32 *size) {
  if (size) *size = 0;
  if (size == nullptr || (count > 0 && sizes == nullptr)) return binblock_loc_ErrArg("CalculateExpectedBinBlockSize");
  const uint64_t c = KX_BBS_WRITER_BLOCK_SIZE;
  // 44 is the 28-byte header, the table's 12-byte section header and its 4-byte count; 24 is a
  // 12-byte table entry and a 12-byte section header. Two sections of 100 and 10 bytes give 44 +
  // 48 + 110 = 202 without checksums, and 214 with them if the table and both sections each fit in
  // one block.
  uint64_t total = 44 + 24 * (uint64_t)count;
  if (checksum) total += 4 * ((12 * (uint64_t)count + 4 + c - 1) / c);
  for (TAMR_U32 i = 0; i < count; ++i) {
    total += sizes[i];
    // Rounds up to whole blocks, with 4 bytes for each. An empty section adds nothing, in line
    // with DataSectionWriter's Close.
    if (checksum) total += 4 * ((sizes[i] + c - 1) / c);
  }
  if (total > 0xffffffffULL) return binblock_loc_Fail(KX_OOC_LIMIT, kTxtTooLarge);
  *size = (TAMR_U32)total;
  return KX_OOC_OK;
}
