// Section readers of binary block streams: the sequential DataSectionReader
// (borrowed blocks, checksums checked on the way) and the seeking
// DataSectionRandomReader. Both hide the checksums after every block.
#include "platform/binblock_local.h"

namespace {

// Each reading path has its own checksum message: the borrow calls use "CRC check failure", the
// fill calls "CRC error" and the buffered random reads "CRC not valid".
const char kTxtCrcCheckFailure[] = "CRC check failure";
const char kTxtCrcError[] = "CRC error";
const char kTxtCrcNotValid[] = "CRC not valid";
const char kTxtSeekRange[] = "seek offset out of range";
const char kTxtStartOffset[] = "startOffset";

// Marks "no block" and "no known position". Zero cannot serve for this, because the first block of
// a section starts at stored offset 0.
constexpr uint64_t kNone = ~(uint64_t)0;

// The object pointer is cast as it is, so the functions in the class tables must be given the
// object itself and not the address of one of its interface fields.
DataSectionReader *AsSection(void *obj) { return static_cast<DataSectionReader *>(obj); }
DataSectionRandomReader *AsRandom(void *obj) { return static_cast<DataSectionRandomReader *>(obj); }

// Result of the sequential read core.
struct SeqResult {
  int code;         // 0 or the callback error
  TAMR_U32 done;    // payload bytes delivered
  int interrupted;  // data missing
};

// Reads up to n payload bytes into dst. `spare` says whether dst has 4
// bytes of room past n (the internal block buffer), so that a block's
// checksum can be read together with its last piece.
SeqResult SeqRead(DataSectionReader *r, unsigned char *dst, TAMR_U32 n, bool spare) {
  SeqResult res{KX_OOC_OK, 0, 0};
  // Asking for more than is left is not an error; the caller sees it as a smaller done.
  TAMR_U32 want = n < r->remaining ? n : r->remaining;
  if (r->blockSize == 0) {
    r->status = KX_BBS_BLOCK_UNCHECKED;
    size_t got = 0;
    BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, dst, want, &got);
    // Without blocks there is no checksum state to keep in step, so a partial read still counts:
    // the bytes that arrived are delivered and taken off remaining even when the read failed or
    // data is missing.
    r->remaining -= (TAMR_U32)got;
    res.done = (TAMR_U32)got;
    if (o == BINBLOCK_READ_FAILED) res.code = binblock_loc_ErrCallback(binblock_loc_txtPfread);
    if (o == BINBLOCK_READ_MISSING) res.interrupted = 1;
    return res;
  }
  r->status = KX_BBS_BLOCK_OK;
  TAMR_U32 pos = 0;
  while (pos < want) {
    TAMR_U32 piece = r->blockLeft < want - pos ? r->blockLeft : want - pos;
    bool endsBlock = piece == r->blockLeft;
    // Reading the checksum along with the piece saves a callback, but it needs 4 bytes behind the
    // piece. Without spare room they are borrowed from payload space that the next block
    // overwrites. With blocks of 10 and 23 bytes wanted, the first read takes 14 bytes at once;
    // after the second block only 3 bytes are still to come, so its checksum goes to sum, as does
    // that of the last block.
    bool withSum = endsBlock && (want - pos - piece > 4 || spare);
    size_t len = (size_t)piece + (withSum ? 4 : 0);
    BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, dst + pos, len, nullptr);
    unsigned char sum[4];
    if (o == BINBLOCK_READ_OK && endsBlock && !withSum)
      o = binblock_loc_Read(&r->callbacks, r->instance, sum, 4, nullptr);
    if (o != BINBLOCK_READ_OK) {
      // Only completed pieces count as delivered.
      if (o == BINBLOCK_READ_FAILED) res.code = binblock_loc_ErrCallback(binblock_loc_txtPfread);
      else res.interrupted = 1;
      break;
    }
    // Only payload enters the checksum, so piece is passed and not len, which may include the 4
    // stored checksum bytes.
    if (r->checkCRC) r->adler = tts_kx_adler7700(r->adler, dst + pos, piece);
    r->blockLeft -= piece;
    r->remaining -= piece;
    pos += piece;
    if (endsBlock) {
      // With withSum the checksum landed directly behind the piece, and pos has already been moved
      // there.
      const unsigned char *stored = withSum ? dst + pos : sum;
      // The piece is already counted in pos, so on a mismatch done includes it and the caller
      // decides by status what to do with the data. With checkCRC off the stored checksum is still
      // consumed, since the next payload lies behind it, but it is not compared.
      if (r->checkCRC && binblock_loc_LoadLE32(stored) != r->adler) {
        r->status = KX_BBS_BLOCK_MISMATCH;
        break;
      }
      // Every block has its own checksum, so the running value goes back to its start value of 1.
      // The last block may be short: with 23 bytes in blocks of 10, blockLeft becomes 3 after the
      // second block.
      r->adler = 1;
      r->blockLeft = r->blockSize < r->remaining ? r->blockSize : r->remaining;
    }
  }
  res.done = pos;
  return res;
}

// Makes the borrow buffer: the borrow size, but never more than the
// payload the section can still deliver, plus room for one checksum.
int EnsureBuffer(DataSectionReader *r) {
  // The buffer is made at the first borrow and reused by the later ones. As remaining only
  // shrinks, the first size also fits every later borrow.
  if (r->buffer) return KX_OOC_OK;
  // The extra 4 bytes are what lets the borrow path call SeqRead with spare set. With a borrowSize
  // of 100 and 30 bytes remaining, 34 bytes are allocated. An empty section still gets its 4
  // bytes, so a borrow there succeeds with size 0.
  TAMR_U32 room = r->borrowSize < r->remaining ? r->borrowSize : r->remaining;
  int code = KX_OOC_OK;
  r->buffer = static_cast<unsigned char *>(tts_kx_OOCAllocator_Malloc(r->allocator, (size_t)room + 4, &code));
  if (r->buffer == nullptr) return code;
  r->bufferSize = room;
  return KX_OOC_OK;
}

// Sets up the reader without touching the stream. dataOffset is only recorded, so the caller has
// to place the stream at the section's start before the first read. The callbacks are copied into
// the object, while instance is kept as a plain pointer and must outlive the reader.
int SectionCon(DataSectionReader *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *instance,
               uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC, TAMR_U16 blockField,
               TAMR_U32 interruptible) {
  if (obj == nullptr || callbacks == nullptr || callbacks->pfread == nullptr)
    return binblock_loc_ErrArg("DataSectionReader_Con");
  tts_kx_RefCounted_Con(&obj->refCounted, 1);
  obj->refCounted.object.cls = tts_kx_GetDataSectionReaderClass();
  obj->mainInterface = &tts_kx___DataSectionReader.main;
  obj->interruptibleInterface = &tts_kx___DataSectionReader.interruptible;
  obj->checkCRC = checkCRC ? 1 : 0;
  obj->interruptible = interruptible;
  obj->blockSize = tts_kx_BinBlock_DecodeBlockField(blockField);
  // A borrow holds at least one whole block, however large the blocks are.
  obj->borrowSize = obj->blockSize > KX_BBS_BORROW_SIZE ? obj->blockSize : KX_BBS_BORROW_SIZE;
  // storedSize counts the checksums, payloadSize does not. remaining and blockLeft are counted in
  // payload bytes.
  obj->payloadSize = tts_kx_BinBlock_PayloadSize(storedSize, obj->blockSize);
  obj->storedSize = storedSize;
  obj->dataOffset = dataOffset;
  obj->callbacks = *callbacks;
  obj->instance = instance;
  obj->remaining = obj->payloadSize;
  obj->blockLeft = obj->blockSize < obj->payloadSize ? obj->blockSize : obj->payloadSize;
  obj->adler = 1;
  obj->status = obj->blockSize == 0 ? KX_BBS_BLOCK_UNCHECKED : KX_BBS_BLOCK_OK;
  obj->allocator = alloc;
  obj->buffer = nullptr;
  obj->bufferSize = 0;
  return KX_OOC_OK;
}

// Allocates an instance and lets con construct it. *out stays null unless everything succeeded.
template <typename Con>
int SectionPnew(OOCAllocator *alloc, DataSectionReader **out, Con con) {
  if (out == nullptr) return binblock_loc_ErrArg("PNEW_DataSectionReader_Con");
  *out = nullptr;
  int code = KX_OOC_OK;
  auto *r = tts_kx_OOC_AllocInstance<DataSectionReader>(alloc, &code);
  if (r == nullptr) return code;
  code = con(r);
  if (code != KX_OOC_OK) {
    // con reported failure, so there is no constructed object to destroy and only the memory is
    // given back.
    tts_kx_OOCAllocator_Free(alloc, r);
    return code;
  }
  // The owner is recorded only for instances allocated here; an object set up by a plain Con call
  // lives in memory of the caller.
  r->refCounted.owner = alloc;
  *out = r;
  return KX_OOC_OK;
}

}  // namespace

// One object offers two interfaces over the same functions and state; they differ in how missing
// data is reported, as an error or through an interrupted flag. The offsetof entries give the
// place of each interface field within the object.
const DataSectionReaderClass tts_kx___DataSectionReader = {
    {
        {sizeof(DataSectionReader), tts_kx_GetRefCountedClass, tts_kx_DataSectionReader_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    {
        tts_kx_DataSectionReader_GetDataBlockSize,
        tts_kx_DataSectionReader_BorrowDataBlock,
        tts_kx_DataSectionReader_BorrowDataBlockWithCheck,
        tts_kx_DataSectionReader_GetDataSize,
        tts_kx_DataSectionReader_FillData,
        tts_kx_DataSectionReader_CastToRefCounted,
        offsetof(DataSectionReader, mainInterface),
    },
    {
        tts_kx_DataSectionReader_GetDataBlockSize,
        tts_kx_DataSectionReader_BorrowDataBlockInterruptible,
        tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible,
        tts_kx_DataSectionReader_GetDataSize,
        tts_kx_DataSectionReader_FillDataInterruptible,
        tts_kx_DataSectionReader_CastToRefCounted,
        offsetof(DataSectionReader, interruptibleInterface),
    },
};

const OOCClass *tts_kx_GetDataSectionReaderClass(void) { return &tts_kx___DataSectionReader.refCounted.object; }

int tts_kx_DataSectionReader_Con(DataSectionReader *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                                 void *instance, uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC,
                                 TAMR_U16 blockField) {
  return SectionCon(obj, alloc, callbacks, instance, dataOffset, storedSize, checkCRC, blockField, 0);
}

// The interruptible flag alone does not change how data is read. It decides what happens once data
// is missing: a borrow drops its buffer, and a fill may report an interruption in place of an
// error.
int tts_kx_DataSectionReader_ConForInterruptibleStream(DataSectionReader *obj, OOCAllocator *alloc,
                                                       const BinBlockStreamCallbacks *callbacks, void *instance,
                                                       uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC,
                                                       TAMR_U16 blockField) {
  return SectionCon(obj, alloc, callbacks, instance, dataOffset, storedSize, checkCRC, blockField, 1);
}

int tts_kx_PNEW_DataSectionReader_Con(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *instance,
                                      uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U32 checkCRC,
                                      TAMR_U16 blockField, DataSectionReader **obj) {
  return SectionPnew(alloc, obj, [&](DataSectionReader *r) {
    return SectionCon(r, alloc, callbacks, instance, dataOffset, storedSize, checkCRC, blockField, 0);
  });
}

int tts_kx_PNEW_DataSectionReader_ConForInterruptibleStream(OOCAllocator *alloc,
                                                            const BinBlockStreamCallbacks *callbacks, void *instance,
                                                            uint64_t dataOffset, TAMR_U32 storedSize,
                                                            TAMR_U32 checkCRC, TAMR_U16 blockField,
                                                            DataSectionReader **obj) {
  return SectionPnew(alloc, obj, [&](DataSectionReader *r) {
    return SectionCon(r, alloc, callbacks, instance, dataOffset, storedSize, checkCRC, blockField, 1);
  });
}

// Frees the borrow buffer, so a block handed out by a borrow call must not be used after this.
int tts_kx_DataSectionReader_Des(void *obj) {
  DataSectionReader *r = AsSection(obj);
  tts_kx_OOCAllocator_Free(r->allocator, r->buffer);
  r->buffer = nullptr;
  return tts_kx_RefCounted_Des(obj);
}

// Gives the largest size a borrow can return, not the distance between checksums; the two differ
// when the blocks are smaller than KX_BBS_BORROW_SIZE.
TAMR_U32 tts_kx_DataSectionReader_GetDataBlockSize(void *obj) { return AsSection(obj)->borrowSize; }

// The payload size of the whole section; it does not shrink while reading.
TAMR_U32 tts_kx_DataSectionReader_GetDataSize(void *obj) { return AsSection(obj)->payloadSize; }

RefCounted *tts_kx_DataSectionReader_CastToRefCounted(void *obj) { return &AsSection(obj)->refCounted; }

// The core of all four borrow calls. The block belongs to the reader and stays valid only until
// the next borrow, which reads into the same buffer, or until the reader is destroyed. A checksum
// mismatch is no error here: the block is handed out and status tells of it.
int tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(void *obj, const unsigned char **block,
                                                                   TAMR_U32 *size, int *status, int *interrupted) {
  DataSectionReader *r = AsSection(obj);
  // The outputs are cleared before anything can fail, so each error return leaves a null block and
  // size 0.
  if (block) *block = nullptr;
  if (size) *size = 0;
  if (interrupted) *interrupted = 0;
  if (status) *status = r->blockSize == 0 ? KX_BBS_BLOCK_UNCHECKED : KX_BBS_BLOCK_OK;
  if (block == nullptr || size == nullptr) return binblock_loc_ErrArg("BorrowDataBlock");
  int code = EnsureBuffer(r);
  if (code != KX_OOC_OK) return code;
  // SeqRead limits the count to what remains, so the last borrow may be shorter than the buffer,
  // and a borrow after the end gives size 0 with KX_OOC_OK.
  SeqResult res = SeqRead(r, r->buffer, r->bufferSize, true);
  if (res.code != KX_OOC_OK) return res.code;
  if (res.interrupted) {
    if (r->interruptible) {
      // The memory is not held while the caller waits for more data. EnsureBuffer makes a new
      // buffer at the next borrow, sized by what remains then.
      tts_kx_OOCAllocator_Free(r->allocator, r->buffer);
      r->buffer = nullptr;
      r->bufferSize = 0;
    } else {
      r->status = KX_BBS_BLOCK_OK;
    }
    if (interrupted) *interrupted = 1;
    if (status) *status = r->status;
    return KX_OOC_OK;
  }
  *block = r->buffer;
  *size = res.done;
  if (status) *status = r->status;
  return KX_OOC_OK;
}

// Turns the mismatch status of the core into an error and takes the block back, so that a caller
// without a status output does not get data that failed its check.
int tts_kx_DataSectionReader_BorrowDataBlockInterruptible(void *obj, const unsigned char **block, TAMR_U32 *size,
                                                          int *interrupted) {
  int status = KX_BBS_BLOCK_OK;
  int code = tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(obj, block, size, &status, interrupted);
  if (code != KX_OOC_OK) return code;
  if (status == KX_BBS_BLOCK_MISMATCH) {
    if (block) *block = nullptr;
    if (size) *size = 0;
    return binblock_loc_ErrData(kTxtCrcCheckFailure);
  }
  return KX_OOC_OK;
}

int tts_kx_DataSectionReader_BorrowDataBlock(void *obj, const unsigned char **block, TAMR_U32 *size) {
  int interrupted = 0;
  int code = tts_kx_DataSectionReader_BorrowDataBlockInterruptible(obj, block, size, &interrupted);
  if (code != KX_OOC_OK) return code;
  // This interface has no way to report an interruption, so missing data becomes an error, for a
  // reader built as interruptible too.
  if (interrupted) return binblock_loc_ErrData(binblock_loc_txtNotEnoughData);
  return KX_OOC_OK;
}

int tts_kx_DataSectionReader_BorrowDataBlockWithCheck(void *obj, const unsigned char **block, TAMR_U32 *size,
                                                      int *status) {
  int interrupted = 0;
  int code = tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(obj, block, size, status, &interrupted);
  if (code != KX_OOC_OK) return code;
  if (interrupted) return binblock_loc_ErrData(binblock_loc_txtNotEnoughData);
  return KX_OOC_OK;
}

// Reads everything not yet delivered, so after some borrows it fills in only the rest. buffer
// needs room for exactly that payload, without space for checksums, which is why SeqRead is called
// without spare room.
int tts_kx_DataSectionReader_FillDataInterruptible(void *obj, void *buffer, int *interrupted) {
  DataSectionReader *r = AsSection(obj);
  if (interrupted) *interrupted = 0;
  // A null buffer is accepted when nothing is left, as no byte is written then.
  if (buffer == nullptr && r->remaining > 0) return binblock_loc_ErrArg("FillData");
  SeqResult res = SeqRead(r, static_cast<unsigned char *>(buffer), r->remaining, false);
  if (res.code != KX_OOC_OK) return res.code;
  if (r->status == KX_BBS_BLOCK_MISMATCH) return binblock_loc_ErrData(kTxtCrcError);
  if (res.interrupted) {
    // An interruption is reported only if the reader allows it and the caller passed somewhere to
    // put it; otherwise it would go unnoticed with KX_OOC_OK.
    if (r->interruptible && interrupted) {
      *interrupted = 1;
      return KX_OOC_OK;
    }
    return binblock_loc_ErrData(binblock_loc_txtNotEnoughData);
  }
  return KX_OOC_OK;
}

// Gives other readers direct access to the sequential core. Missing data and a checksum mismatch
// come back as separate flags beside the error code, and done counts the payload delivered in each
// case. dst needs room for n bytes only; the three outputs are written without a null test.
int binblock_loc_SectionRead(DataSectionReader *r, unsigned char *dst, TAMR_U32 n, TAMR_U32 *done, int *interrupted,
                             int *mismatch) {
  SeqResult res = SeqRead(r, dst, n, false);
  *done = res.done;
  *interrupted = res.interrupted;
  *mismatch = r->status == KX_BBS_BLOCK_MISMATCH;
  return res.code;
}

int tts_kx_DataSectionReader_FillData(void *obj, void *buffer) {
  // The null flag makes the interruptible version report missing data as an error.
  return tts_kx_DataSectionReader_FillDataInterruptible(obj, buffer, nullptr);
}

// ---------------------------------------------------------------------------
// DataSectionRandomReader

namespace {

// Sets up the reader and moves the stream to the start of the section. On failure the buffer is
// freed again and parent is neither stored nor notified, so it stays the caller's concern.
int RandomCon(DataSectionRandomReader *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
              void *instance, KxBbsNotifyRef parent, uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U16 blockField,
              TAMR_U32 interruptible) {
  if (obj == nullptr || callbacks == nullptr || callbacks->pfread == nullptr || callbacks->pfseek == nullptr)
    return binblock_loc_ErrArg("DataSectionRandomReader_Con");
  tts_kx_RefCounted_Con(&obj->refCounted, 1);
  obj->refCounted.object.cls = tts_kx_GetDataSectionRandomReaderClass();
  obj->mainInterface = &tts_kx___DataSectionRandomReader.main;
  obj->interruptibleInterface = &tts_kx___DataSectionRandomReader.interruptible;
  obj->blockSize = tts_kx_BinBlock_DecodeBlockField(blockField);
  obj->payloadSize = tts_kx_BinBlock_PayloadSize(storedSize, obj->blockSize);
  obj->storedSize = storedSize;
  obj->dataOffset = dataOffset;
  obj->callbacks = *callbacks;
  obj->instance = instance;
  obj->parent = nullptr;
  obj->interruptible = interruptible;
  // Both must be invalid before the Seek below: Seek compares bufferedBlock with the target block,
  // and a stray 0 would pass for a loaded first block.
  obj->bufferedBlock = kNone;
  obj->streamPos = kNone;
  obj->allocator = alloc;
  obj->buffer = nullptr;
  // Small blocks are loaded whole and verified before a byte is delivered. Larger blocks, and
  // sections without blocks, are read straight into the caller's memory; the checksums of larger
  // blocks are stepped over without a comparison.
  if (obj->blockSize > 0 && obj->blockSize <= KX_BBS_RANDOM_BUFFERED_MAX) {
    int code = KX_OOC_OK;
    obj->buffer = static_cast<unsigned char *>(
        tts_kx_OOCAllocator_Malloc(alloc, (size_t)obj->blockSize + 4, &code));
    if (obj->buffer == nullptr) return code;
  }
  // Fills in the position fields, which are not set above. For an empty section the stream is not
  // touched.
  int code = tts_kx_DataSectionRandomReader_Seek(obj, 0);
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, obj->buffer);
    obj->buffer = nullptr;
    return code;
  }
  // The parent is taken over only once the reader exists.
  obj->parent = parent;
  return KX_OOC_OK;
}

template <typename Con>
int RandomPnew(OOCAllocator *alloc, DataSectionRandomReader **out, Con con) {
  if (out == nullptr) return binblock_loc_ErrArg("PNEW_DataSectionRandomReader_Con");
  *out = nullptr;
  int code = KX_OOC_OK;
  auto *r = tts_kx_OOC_AllocInstance<DataSectionRandomReader>(alloc, &code);
  if (r == nullptr) return code;
  code = con(r);
  if (code != KX_OOC_OK) {
    // RandomCon has already released its buffer when it fails, so only the instance itself is left
    // to free.
    tts_kx_OOCAllocator_Free(alloc, r);
    return code;
  }
  r->refCounted.owner = alloc;
  *out = r;
  return KX_OOC_OK;
}

bool Buffered(const DataSectionRandomReader *r) { return r->buffer != nullptr; }

// Outcome of a random read: delivered bytes plus how it ended.
struct RandomResult {
  // done is meaningful together with an error or missing data as well: it counts what reached the
  // caller before the read stopped.
  int code;
  TAMR_U32 done;
  int missing;
};

// Loads the current block into the buffer and verifies it.
int LoadBlock(DataSectionRandomReader *r, int *missing) {
  *missing = 0;
  TAMR_U32 len = r->inBlock + r->blockLeft;  // payload of the whole block
  // streamPos and blockStart are stored offsets from the section's start. When blocks are read in
  // order they are already equal here and no seek is needed.
  if (r->streamPos != r->blockStart) {
    if (!binblock_loc_Seek(&r->callbacks, r->instance, r->dataOffset + r->blockStart))
      return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
  }
  // The read overwrites the buffer and may stop anywhere, so both marks are cleared first and set
  // again only once the outcome is known.
  r->streamPos = kNone;
  r->bufferedBlock = kNone;
  BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, r->buffer, (size_t)len + 4, nullptr);
  if (o == BINBLOCK_READ_FAILED) return binblock_loc_ErrCallback(binblock_loc_txtPfread);
  if (o == BINBLOCK_READ_MISSING) {
    *missing = 1;
    return KX_OOC_OK;
  }
  // The end of a full block is the blockStart of the next one. It is recorded before the check
  // because the stream has moved whatever the checksum says; after a mismatch bufferedBlock stays
  // kNone, so a retry seeks back and reads the block again.
  r->streamPos = r->blockStart + len + 4;
  if (binblock_loc_LoadLE32(r->buffer + len) != tts_kx_adler7700(1, r->buffer, len))
    return binblock_loc_ErrData(kTxtCrcNotValid);
  r->bufferedBlock = r->blockStart;
  return KX_OOC_OK;
}

// n must not exceed remaining, and both callers see to that. Beyond the end blockLeft would stay
// 0, each piece would be empty and the loop would not advance.
RandomResult RandomRead(DataSectionRandomReader *r, unsigned char *dst, TAMR_U32 n) {
  RandomResult res{KX_OOC_OK, 0, 0};
  TAMR_U32 c = r->blockSize;
  while (res.done < n) {
    if (c > 0 && r->blockLeft == 0) {
      // The current block is used up: the next starts after its checksum.
      if (Buffered(r)) {
        // The distance is always that of a full block, since only the last block can be short and
        // none follows it.
        r->blockStart += (uint64_t)c + 4;
        r->inBlock = 0;
      } else if (r->skipChecksum) {
        // The stream still stands before the checksum of the finished block. It is read here, when
        // more payload is wanted, so a read that ends exactly at a block's end does not depend on
        // those 4 bytes being there yet.
        unsigned char sum[4];
        BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, sum, 4, nullptr);
        if (o == BINBLOCK_READ_FAILED) {
          res.code = binblock_loc_ErrCallback(binblock_loc_txtPfread);
          return res;
        }
        if (o == BINBLOCK_READ_MISSING) {
          res.missing = 1;
          return res;
        }
        r->skipChecksum = 0;
      }
      r->blockLeft = c < r->remaining ? c : r->remaining;
    }
    TAMR_U32 want = n - res.done;
    TAMR_U32 piece = c == 0 ? want : (r->blockLeft < want ? r->blockLeft : want);
    if (Buffered(r)) {
      // If the load fails or data is missing, the position already stands at this block, so the
      // next read tries to load the same block again.
      if (r->bufferedBlock != r->blockStart) {
        int missing = 0;
        res.code = LoadBlock(r, &missing);
        if (res.code != KX_OOC_OK) return res;
        if (missing) {
          res.missing = 1;
          return res;
        }
      }
      tts_kx_cstdlib_memcpy(dst + res.done, r->buffer + r->inBlock, piece);
      r->inBlock += piece;
    } else {
      size_t got = 0;
      BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, dst + res.done, piece, &got);
      if (o != BINBLOCK_READ_OK) {
        // What did arrive is delivered; the stream stands after it.
        r->remaining -= (TAMR_U32)got;
        if (c > 0) r->blockLeft -= (TAMR_U32)got;
        res.done += (TAMR_U32)got;
        if (o == BINBLOCK_READ_FAILED) res.code = binblock_loc_ErrCallback(binblock_loc_txtPfread);
        else res.missing = 1;
        return res;
      }
    }
    r->remaining -= piece;
    if (c > 0) {
      r->blockLeft -= piece;
      // A buffered block was read with its checksum, so only direct reads have one left to step
      // over.
      if (r->blockLeft == 0 && !Buffered(r)) r->skipChecksum = 1;
    }
    res.done += piece;
  }
  return res;
}

}  // namespace

const DataSectionRandomReaderClass tts_kx___DataSectionRandomReader = {
    {
        {sizeof(DataSectionRandomReader), tts_kx_GetRefCountedClass, tts_kx_DataSectionRandomReader_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    {
        tts_kx_DataSectionRandomReader_Seek,
        tts_kx_DataSectionRandomReader_Read,
        tts_kx_DataSectionRandomReader_GetDataSize,
        tts_kx_DataSectionRandomReader_ReadPartial,
        tts_kx_DataSectionRandomReader_Clone,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_IncRefCount,
        offsetof(DataSectionRandomReader, mainInterface),
    },
    {
        tts_kx_DataSectionRandomReader_ReadInterruptible,
        tts_kx_DataSectionRandomReader_Seek,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_IncRefCount,
        offsetof(DataSectionRandomReader, interruptibleInterface),
    },
};

const OOCClass *tts_kx_GetDataSectionRandomReaderClass(void) {
  return &tts_kx___DataSectionRandomReader.refCounted.object;
}

int tts_kx_DataSectionRandomReader_Con(DataSectionRandomReader *obj, OOCAllocator *alloc,
                                       const BinBlockStreamCallbacks *callbacks, void *instance, KxBbsNotifyRef parent,
                                       uint64_t dataOffset, TAMR_U32 storedSize, TAMR_U16 blockField) {
  return RandomCon(obj, alloc, callbacks, instance, parent, dataOffset, storedSize, blockField, 0);
}

int tts_kx_DataSectionRandomReader_ConForInterruptible(DataSectionRandomReader *obj, OOCAllocator *alloc,
                                                       const BinBlockStreamCallbacks *callbacks, void *instance,
                                                       KxBbsNotifyRef parent, uint64_t dataOffset,
                                                       TAMR_U32 storedSize, TAMR_U16 blockField,
                                                       TAMR_U32 interruptible) {
  return RandomCon(obj, alloc, callbacks, instance, parent, dataOffset, storedSize, blockField, interruptible);
}

int tts_kx_PNEW_DataSectionRandomReader_Con(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                                            void *instance, KxBbsNotifyRef parent, uint64_t dataOffset,
                                            TAMR_U32 storedSize, TAMR_U16 blockField, DataSectionRandomReader **obj) {
  return RandomPnew(alloc, obj, [&](DataSectionRandomReader *r) {
    return RandomCon(r, alloc, callbacks, instance, parent, dataOffset, storedSize, blockField, 0);
  });
}

int tts_kx_PNEW_DataSectionRandomReader_ConForInterruptible(OOCAllocator *alloc,
                                                            const BinBlockStreamCallbacks *callbacks, void *instance,
                                                            KxBbsNotifyRef parent, uint64_t dataOffset,
                                                            TAMR_U32 storedSize, TAMR_U16 blockField,
                                                            TAMR_U32 interruptible, DataSectionRandomReader **obj) {
  return RandomPnew(alloc, obj, [&](DataSectionRandomReader *r) {
    return RandomCon(r, alloc, callbacks, instance, parent, dataOffset, storedSize, blockField, interruptible);
  });
}

// The parent is told first and forgotten before the call, so a second pass through here cannot
// notify it again. The buffer and the base are cleaned up even if the notification fails; its
// error is returned ahead of the base's.
int tts_kx_DataSectionRandomReader_Des(void *obj) {
  DataSectionRandomReader *r = AsRandom(obj);
  KxBbsNotifyRef parent = r->parent;
  r->parent = nullptr;
  int code = KX_OOC_OK;
  if (parent) code = KX_BBS_CALL(parent, NotifyFinished);
  tts_kx_OOCAllocator_Free(r->allocator, r->buffer);
  r->buffer = nullptr;
  int des = tts_kx_RefCounted_Des(obj);
  return code != KX_OOC_OK ? code : des;
}

// offset counts payload bytes and is turned into a stored offset. With blocks of 100, a payload of
// 250 and offset 230, index is 2, toBlockEnd is 70 and blockLeft is 20. Buffered, blockStart is
// 208 and inBlock 30; unbuffered, the stream goes to 238, the same byte.
int tts_kx_DataSectionRandomReader_Seek(void *obj, TAMR_U32 offset) {
  DataSectionRandomReader *r = AsRandom(obj);
  // The offset just behind the last byte is valid and leaves the reader at its end.
  if (offset > r->payloadSize) return binblock_loc_ErrData(kTxtSeekRange);
  TAMR_U32 c = r->blockSize;
  r->remaining = r->payloadSize - offset;
  // The target computed below already lies behind the checksums of all earlier blocks, so a skip
  // still pending from the old position must not be carried out.
  r->skipChecksum = 0;
  if (r->remaining == 0) {
    // Nothing is left to read, so the stream need not stand anywhere (some
    // streams refuse a seek to their very end).
    r->blockLeft = 0;
    r->inBlock = 0;
    r->blockStart = kNone;
    r->streamPos = kNone;
    return KX_OOC_OK;
  }
  if (c == 0) {
    r->blockLeft = 0;
    r->streamPos = kNone;
    if (!binblock_loc_Seek(&r->callbacks, r->instance, r->dataOffset + offset))
      return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
    return KX_OOC_OK;
  }
  uint64_t index = offset / c;
  // Computed in 64 bits, as the nominal end of the last block can lie beyond the 32-bit range.
  uint64_t toBlockEnd = (uint64_t)c * (index + 1) - offset;
  r->blockLeft = (TAMR_U32)(toBlockEnd < r->remaining ? toBlockEnd : r->remaining);
  if (Buffered(r)) {
    r->blockStart = index * ((uint64_t)c + 4);
    r->inBlock = (TAMR_U32)(offset % c);
    // A block still in the buffer needs no stream access. streamPos then keeps telling where the
    // stream really stands, and LoadBlock seeks later if the next block starts elsewhere.
    if (r->blockStart != r->bufferedBlock) {
      if (!binblock_loc_Seek(&r->callbacks, r->instance, r->dataOffset + r->blockStart)) {
        r->streamPos = kNone;
        return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
      }
      r->streamPos = r->blockStart;
    }
    return KX_OOC_OK;
  }
  uint64_t stored = (uint64_t)offset + 4 * index;
  if (!binblock_loc_Seek(&r->callbacks, r->instance, r->dataOffset + stored))
    return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
  return KX_OOC_OK;
}

TAMR_U32 tts_kx_DataSectionRandomReader_GetDataSize(void *obj) { return AsRandom(obj)->payloadSize; }

// Reads exactly count bytes or reports why not. After an interruption the bytes already copied
// have moved the position, and their number is not passed on, so a caller who wants to repeat the
// same read has to seek back first.
int tts_kx_DataSectionRandomReader_ReadInterruptible(void *obj, void *buffer, TAMR_U32 count, int *interrupted) {
  DataSectionRandomReader *r = AsRandom(obj);
  if (interrupted) *interrupted = 0;
  // A count beyond the section's end is an error even for an interruptible reader, because waiting
  // for more data cannot satisfy it. Nothing is read in this case.
  if (count > r->remaining) return binblock_loc_ErrData(binblock_loc_txtNotEnoughData);
  if (count == 0) return KX_OOC_OK;
  if (buffer == nullptr) return binblock_loc_ErrArg("Read");
  RandomResult res = RandomRead(r, static_cast<unsigned char *>(buffer), count);
  if (res.code != KX_OOC_OK) return res.code;
  if (res.missing) {
    if (r->interruptible && interrupted) {
      *interrupted = 1;
      return KX_OOC_OK;
    }
    return binblock_loc_ErrData(binblock_loc_txtNotEnoughData);
  }
  return KX_OOC_OK;
}

int tts_kx_DataSectionRandomReader_Read(void *obj, void *buffer, TAMR_U32 count) {
  return tts_kx_DataSectionRandomReader_ReadInterruptible(obj, buffer, count, nullptr);
}

// Shortens the count to what remains instead of refusing it. Missing data is not reported apart:
// the code stays KX_OOC_OK and only a *read below count shows it. *read is also set when a
// callback error is returned.
int tts_kx_DataSectionRandomReader_ReadPartial(void *obj, void *buffer, TAMR_U32 count, TAMR_U32 *read) {
  DataSectionRandomReader *r = AsRandom(obj);
  if (read) *read = 0;
  TAMR_U32 n = count < r->remaining ? count : r->remaining;
  if (n == 0) return KX_OOC_OK;
  if (buffer == nullptr) return binblock_loc_ErrArg("ReadPartial");
  RandomResult res = RandomRead(r, static_cast<unsigned char *>(buffer), n);
  if (read) *read = res.done;
  return res.code;
}

// Creates an independent position over the rest of the section. storedStart counts stored bytes,
// checksums included, and the clone starts its first block there, so in a section with blocks it
// should be a block start: with blocks of 100, 104 begins at the second block. The new reader gets
// notify as its own parent.
int tts_kx_DataSectionRandomReader_Clone(void *obj, TAMR_U32 storedStart, KxBbsNotifyRef notify,
                                         KxRandomReaderRef *clone) {
  DataSectionRandomReader *r = AsRandom(obj);
  if (clone == nullptr) return binblock_loc_ErrArg("Clone");
  *clone = nullptr;
  if (storedStart > r->storedSize) return binblock_loc_ErrArg(kTxtStartOffset);
  DataSectionRandomReader *c = nullptr;
  // The block size is encoded again because the constructor expects the field form and decodes it
  // itself.
  int code = tts_kx_PNEW_DataSectionRandomReader_ConForInterruptible(
      r->allocator, &r->callbacks, r->instance, notify, r->dataOffset + storedStart, r->storedSize - storedStart,
      tts_kx_BinBlock_EncodeBlockSize(r->blockSize), r->interruptible, &c);
  if (code != KX_OOC_OK) return code;
  *clone = tts_kx_DataSectionRandomReader_AsReader(c);
  return KX_OOC_OK;
}
