// BinBlockStreamReader: opens a binary block stream over the caller's
// stream callbacks, checks its header and section table, and hands out
// section readers, random readers and readers of nested streams.
#include "platform/binblock_local.h"

namespace {

// Raised for a bad sum over the stream header and also for a checksum mismatch in the section
// table's block, so the text alone does not tell which of the two failed.
const char kTxtChecksumHeader[] = "Checksum error in data header";
const char kTxtByteOrder[] = "data has wrong byte ordering";
const char kTxtWrongFormat[] = "Wrong stream format";
// Shared by several refusals: a section table that does not fit the first block, a nested stream
// where plain data is expected, plain data where a nested stream is expected, and nesting deeper
// than the checksum walk follows.
const char kTxtNotSupported[] = "Stream format not supported";
const char kTxtNotConsistent[] = "Stream data not consistent";
const char kTxtTwoParamSections[] = "Buffer corrupted (more than one parameter section)";
const char kTxtStatusUnknown[] = "Stream interruptible status can not be UNKNOWN";
const char kTxtNotFound[] = "Data not found in the stream";
// Raised when a section header disagrees with its table entry in id or stored size. No checksum is
// computed at that point, despite the wording.
const char kTxtSectionHeader[] = "CRC checking failed";
const char kTxtCrcCheckFailure[] = "CRC check failure";
// Also returned when there are two or more dependency sections, since the lookup demands exactly
// one.
const char kTxtNoDependencySection[] = "Buffer not compatible (no dependency section)";
const char kTxtDependencyNotFound[] = "Buffer not compatible (dependency not found)";
const char kTxtDependencyMismatch[] = "Buffer not compatible (dependency do not match)";

// First buffer of GetSectionDataIfAvailable; it doubles as data arrives.
constexpr TAMR_U32 kFirstCapacity = 1u << 20;

// Deepest nesting that CheckCRC walks.
constexpr int kMaxWalkDepth = 32;

// The cast from void* adjusts nothing, so obj must be the address of the reader itself and not the
// address of one of its interface members.
BinBlockStreamReader *AsReader(void *obj) { return static_cast<BinBlockStreamReader *>(obj); }

// How the opening treats its failures.
enum OpenReport {
  OPEN_REPORT_ALL,     // every failure is returned
  OPEN_REPORT_FORMAT,  // checksum failures and missing data mark the header invalid
  OPEN_REPORT_NONE,    // every failure marks the header invalid
};

// One opening routine serves every constructor; the differences sit in these three values. The
// report level decides which failures become error codes, and the other two decide when absent
// bytes count as a pause rather than as an error.
struct OpenMode {
  OpenReport report;
  // KX_BBS_INTERRUPTIBLE_YES also makes the opening skip the parameter section, because the answer
  // that section would give is already known.
  TAMR_U32 status;          // initial interruptible status
  bool missingInterrupts;   // missing table or parameter data is "not there yet"
};

// Classes of opening failures.
enum FailKind { FAIL_CHECKSUM, FAIL_MISSING, FAIL_OTHER };

// Puts the reader in a state that ReleaseMembers can handle (null table, no parameter database)
// before anything can fail. Callbacks and parameters are copied by value, so the caller's
// structures need not outlive the call, while `instance` is kept as a bare pointer. `base` is the
// stream offset that section offsets are relative to.
void Init(BinBlockStreamReader *r, OOCAllocator *memberAlloc, const BinBlockStreamCallbacks *callbacks,
          void *instance, const BinBlockStreamParams *params, int hasParams, uint64_t base, KxBbsNotifyRef parent,
          int notify) {
  tts_kx_RefCounted_Con(&r->refCounted, 1);
  r->refCounted.object.cls = tts_kx_GetBinBlockStreamReaderClass();
  r->notifyInterface = &tts_kx___BinBlockStreamReader.notify;
  r->mainInterface = &tts_kx___BinBlockStreamReader.main;
  r->interruptibleInterface = &tts_kx___BinBlockStreamReader.interruptible;
  // Zeroed so that the getters give defined values when the opening stops before the header was
  // read but still hands back a reader marked invalid.
  r->type = r->version = r->size = 0;
  r->alignment = r->crcBlockField = 0;
  r->sectionCount = 0;
  r->tableStoredSize = 0;
  r->callbacks = *callbacks;
  r->instance = instance;
  // Remembers whether the caller gave parameters at all. Nested readers receive the same flag from
  // their parent, so BorrowIStreamParams answers null for them too when the outermost opening had
  // none.
  r->hasParams = hasParams && params != nullptr;
  // Without parameters checking is on by default.
  r->params.checkCRC = r->hasParams ? params->checkCRC : 1;
  r->checkCRC = r->params.checkCRC ? 1 : 0;
  r->base = base;
  r->table = nullptr;
  r->memberAllocator = memberAlloc;
  r->paramDBBuilt = 0;
  r->notify = notify;
  r->headerInvalid = r->headerIncomplete = r->headerNotVerified = 0;
  r->destroyed = 0;
  r->parent = parent;
}

// Frees what the opening built; no notifications.
void ReleaseMembers(BinBlockStreamReader *r) {
  // The flag and the null table make a repeated call harmless for the database and keep lookups
  // from reaching freed entries, since the section count drops to zero as well.
  if (r->paramDBBuilt) tts_kx_ParamDB_Des(&r->paramDB);
  r->paramDBBuilt = 0;
  tts_kx_OOCAllocator_Free(r->memberAllocator, r->table);
  r->table = nullptr;
  r->sectionCount = 0;
}

// Reads the status out of the parameter database, so it needs the database built. The value starts
// as the mode's initial status and may later be replaced by the stream's parameter section.
TAMR_U32 Status(const BinBlockStreamReader *r) {
  return tts_kx_ParamDB_GetParam(&r->paramDB, KX_BBS_PARAM_INTERRUPTIBLE);
}

// Reads the section header of table entry `e` and leaves the stream at the
// section's data. *missing is set when the header is not there (yet).
int ReadSectionHeader(BinBlockStreamReader *r, const BinBlockSectionEntry &e, TAMR_U32 *version,
                      uint64_t *dataStart, int *missing) {
  *missing = 0;
  // Offsets in the table are relative to the stream that owns the table. A nested stream has a
  // nonzero base, and the 64-bit sum keeps a large base plus a 32-bit offset from wrapping.
  uint64_t at = r->base + e.offset;
  if (!binblock_loc_Seek(&r->callbacks, r->instance, at)) return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
  unsigned char h[KX_BBS_SECTION_HEADER_SIZE];
  BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, h, sizeof h, nullptr);
  if (o == BINBLOCK_READ_FAILED) return binblock_loc_ErrCallback(binblock_loc_txtPfread);
  // Missing bytes are reported through the flag with an OK code; the caller decides whether that
  // is a pause or an error. The version and data start are not set in this case.
  if (o == BINBLOCK_READ_MISSING) {
    *missing = 1;
    return KX_OOC_OK;
  }
  // The id and stored size are written twice, in the table and in front of the section. A
  // difference means the offset does not lead to the section that the table promised, so nothing
  // after it is used.
  if (binblock_loc_LoadU32(h) != e.id || binblock_loc_LoadU32(h + 4) != e.storedSize)
    return binblock_loc_ErrData(kTxtSectionHeader);
  *version = binblock_loc_LoadU32(h + 8);
  *dataStart = at + KX_BBS_SECTION_HEADER_SIZE;
  return KX_OOC_OK;
}

// Instances are numbered from zero in table order among entries with the same id. With ids 7, 9,
// 7, asking for id 7 instance 1 skips the first match and returns the third entry. Null means
// there are too few matches.
const BinBlockSectionEntry *FindEntry(const BinBlockStreamReader *r, TAMR_U32 id, TAMR_U32 instance) {
  TAMR_U32 seen = 0;
  for (TAMR_U32 i = 0; i < r->sectionCount; ++i) {
    if (r->table[i].id != id) continue;
    if (seen == instance) return &r->table[i];
    ++seen;
  }
  return nullptr;
}

// Finds instance `instance` of section `id` and positions the stream at its data.
int FindSection(BinBlockStreamReader *r, TAMR_U32 id, TAMR_U32 instance, const BinBlockSectionEntry **entry,
                TAMR_U32 *version, uint64_t *dataStart, int *missing) {
  *missing = 0;
  const BinBlockSectionEntry *e = FindEntry(r, id, instance);
  // An absent section is a data error here. Callers that treat absence as normal must test with
  // FindEntry or count the instances first.
  if (e == nullptr) return binblock_loc_ErrData(kTxtNotFound);
  *entry = e;
  return ReadSectionHeader(r, *e, version, dataStart, missing);
}

// Reads the first block of a section through a section reader built in
// place; the block lives in `sr` until the caller destroys it.
int ReadFirstBlock(BinBlockStreamReader *r, DataSectionReader *sr, bool *built, uint64_t dataStart, TAMR_U32 stored,
                   TAMR_U32 check, const unsigned char **block, TAMR_U32 *size, int *crcStatus, int *missing) {
  // `built` is raised only after construction succeeds, so the caller's cleanup destroys the
  // section reader exactly when there is something to destroy. The borrowed block points into it,
  // so copy what is needed before destroying it.
  int code = tts_kx_DataSectionReader_Con(sr, r->memberAllocator, &r->callbacks, r->instance, dataStart, stored,
                                          check, r->crcBlockField);
  if (code != KX_OOC_OK) return code;
  *built = true;
  return tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(sr, block, size, crcStatus, missing);
}

// The opening steps. Returns the result to hand back; *interrupted is set
// when the mode turns missing data into "not there yet".
int Open(BinBlockStreamReader *r, const OpenMode &mode, int *interrupted) {
  *interrupted = 0;
  // The database comes first because the status is stored in it. Failures of these two setup calls
  // are returned directly in every mode; they say nothing about the stream and so never mark the
  // header invalid.
  int code = tts_kx_ParamDB_Con(&r->paramDB, r->memberAllocator);
  if (code != KX_OOC_OK) return code;
  r->paramDBBuilt = 1;
  code = tts_kx_ParamDB_AddPublicParam(&r->paramDB, KX_BBS_PARAM_INTERRUPTIBLE, mode.status,
                                       tts_kx___BinBlockStreamReader_IsValidInterruptibleStatus);
  if (code != KX_OOC_OK) return code;

  // Every step below records its failure in these variables and leaves the loop. The decision
  // whether to return it, hide it or call it a pause is made once, after the loop. A failCode of
  // KX_OOC_OK at the end means success.
  FailKind kind = FAIL_OTHER;
  const char *text = nullptr;
  int failCode = KX_OOC_OK;
  // Missing data is "not there yet" in interruptible openings, else an error.
  auto missing = [&](bool afterHeader) {
    // With the creating mode, whose status is still unknown, a missing stream header is an error,
    // whereas a missing section table or parameter section after a complete header is a pause.
    // With an interruptible status both are pauses.
    bool notYet = mode.status == KX_BBS_INTERRUPTIBLE_YES || (afterHeader && mode.missingInterrupts);
    kind = notYet ? FAIL_MISSING : FAIL_OTHER;
    failCode = KX_OOC_DATA;
    text = binblock_loc_txtNotEnoughData;
  };
  // A null text means the code came from a called function and is passed on unchanged, without
  // replacing the last error text.
  auto fail = [&](FailKind k, int c, const char *t) {
    kind = k;
    failCode = c;
    text = t;
  };

  unsigned char h[KX_BBS_HEADER_SIZE];
  unsigned char th[KX_BBS_SECTION_HEADER_SIZE];
  // One reader object is used twice, first for the section table and then for the parameter
  // section. It has to be destroyed between the two uses, and the flag tells the cleanup after the
  // loop whether it is alive.
  DataSectionReader tableReader;
  bool tableReaderBuilt = false;
  // Runs once; `break` serves as the jump to the common cleanup and failure handling below.
  do {
    // Header.
    BinBlockReadOutcome o = binblock_loc_Read(&r->callbacks, r->instance, h, sizeof h, nullptr);
    if (o == BINBLOCK_READ_FAILED) {
      fail(FAIL_OTHER, KX_OOC_CALLBACK, binblock_loc_txtPfread);
      break;
    }
    if (o == BINBLOCK_READ_MISSING) {
      missing(false);
      break;
    }
    // The header is read from wherever the stream stands, without a seek, so the stream must
    // already be at the reader's base. Fields are loaded in host order and stored before any
    // check, so a reader later marked invalid may still report them.
    r->type = binblock_loc_LoadU32(h + 0);
    r->version = binblock_loc_LoadU32(h + 4);
    r->size = binblock_loc_LoadU32(h + 8);
    r->alignment = binblock_loc_LoadU16(h + 12);
    r->crcBlockField = binblock_loc_LoadU16(h + 16);
    TAMR_U16 order = binblock_loc_LoadU16(h + 14);
    TAMR_U16 tableStored = binblock_loc_LoadU16(h + 18);
    TAMR_U32 sum = binblock_loc_LoadU32(h + 24);
    // A stored sum of zero means the header carries none and passes unchecked. The sum is tested
    // before the byte order mark, so a damaged header counts as a checksum failure, which the
    // format-only mode turns into an invalid header instead of an error.
    if (r->checkCRC && sum != 0 && sum != binblock_loc_HeaderSum(h)) {
      fail(FAIL_CHECKSUM, KX_OOC_DATA, kTxtChecksumHeader);
      break;
    }
    // Set for a stream without a header sum or without block checksums. CheckCRC then answers that
    // there is nothing to verify instead of reporting success.
    if (sum == 0 || r->crcBlockField == 0) r->headerNotVerified = 1;
    if (order != KX_BBS_BYTE_ORDER_MARK) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtByteOrder);
      break;
    }

    // Section table.
    o = binblock_loc_Read(&r->callbacks, r->instance, th, sizeof th, nullptr);
    if (o == BINBLOCK_READ_FAILED) {
      fail(FAIL_OTHER, KX_OOC_CALLBACK, binblock_loc_txtPfread);
      break;
    }
    if (o == BINBLOCK_READ_MISSING) {
      missing(true);
      break;
    }
    // The table is introduced by a section header of its own. Its stored size must repeat the
    // 16-bit size from the stream header, which ties the two together before the size is used for
    // reading.
    if (binblock_loc_LoadU32(th) != KX_BBS_TABLE_MARK || binblock_loc_LoadU32(th + 4) != tableStored ||
        binblock_loc_LoadU32(th + 8) != KX_BBS_TABLE_VERSION) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtWrongFormat);
      break;
    }
    const unsigned char *block = nullptr;
    TAMR_U32 blockLen = 0;
    int crc = KX_BBS_BLOCK_OK;
    int miss = 0;
    // Kept for the checksum walk, which needs to know where the table ends to refuse sections that
    // lie over it.
    r->tableStoredSize = tableStored;
    // The stream already stands at this position after the two header reads; the explicit offset
    // tells the section reader where its data starts.
    code = ReadFirstBlock(r, &tableReader, &tableReaderBuilt, r->base + KX_BBS_HEADER_SIZE + KX_BBS_SECTION_HEADER_SIZE,
                          tableStored, r->checkCRC, &block, &blockLen, &crc, &miss);
    if (code != KX_OOC_OK) {
      fail(FAIL_OTHER, code, nullptr);
      break;
    }
    if (miss) {
      missing(true);
      break;
    }
    if (crc == KX_BBS_BLOCK_MISMATCH) {
      fail(FAIL_CHECKSUM, KX_OOC_DATA, kTxtChecksumHeader);
      break;
    }
    // The table is parsed from a single borrowed block. Fewer than 4 bytes cannot hold the entry
    // count, and a block that reaches the borrow size is refused because the table is required to
    // be shorter than one borrow.
    if (blockLen < 4 || blockLen >= tableReader.borrowSize) {
      fail(FAIL_OTHER, KX_OOC_LIMIT, kTxtNotSupported);
      break;
    }
    // The block is a 32-bit count followed by entries of id, stored size and offset. Three entries
    // need 4 + 3 * 12 = 40 bytes, so a 39-byte block is refused. In 32 bits, a count of 357913942
    // would give a product of 8 and slip through a 12-byte block.
    TAMR_U32 count = binblock_loc_LoadU32(block);
    // 64-bit: a count near 2^32 / 12 must not wrap into a small product.
    if (count == KX_BBS_NO_SECTIONS || 4 + (uint64_t)KX_BBS_TABLE_ENTRY_SIZE * count > blockLen) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtNotConsistent);
      break;
    }
    // With no sections the table stays null; lookups loop up to the count and so never touch it.
    if (count > 0) {
      r->table = static_cast<BinBlockSectionEntry *>(
          tts_kx_OOCAllocator_Malloc(r->memberAllocator, (size_t)count * sizeof(BinBlockSectionEntry), &code));
      if (r->table == nullptr) {
        fail(FAIL_OTHER, code, nullptr);
        break;
      }
      // The entries are copied out because the block belongs to tableReader, which is destroyed
      // right after this.
      for (TAMR_U32 i = 0; i < count; ++i) {
        const unsigned char *p = block + 4 + (size_t)i * KX_BBS_TABLE_ENTRY_SIZE;
        r->table[i].id = binblock_loc_LoadU32(p);
        r->table[i].storedSize = binblock_loc_LoadU32(p + 4);
        r->table[i].offset = binblock_loc_LoadU32(p + 8);
      }
    }
    // Set only once the table is completely filled, so a lookup cannot see entries that were not
    // written.
    r->sectionCount = count;
    // Ends the first use of the shared reader, so that the parameter section can build it again.
    tts_kx_DataSectionReader_Des(&tableReader);
    tableReaderBuilt = false;

    // Parameter section.
    if (mode.status == KX_BBS_INTERRUPTIBLE_YES) break;
    // The table is loaded by now, so the public count can be used. More than one parameter section
    // would leave it open which one holds the status.
    TAMR_U32 params = tts_kx_BinBlockStreamReader_GetNrSectionInstances(r, KX_BBS_PARAM_SECTION_ID);
    if (params > 1) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtTwoParamSections);
      break;
    }
    // Without a parameter section the unknown status is settled as not interruptible; this keeps a
    // successful opening from ending with an unknown status.
    if (params == 0) {
      tts_kx_ParamDB_SetParam(&r->paramDB, KX_BBS_PARAM_INTERRUPTIBLE, KX_BBS_INTERRUPTIBLE_NO);
      break;
    }
    const BinBlockSectionEntry *e = nullptr;
    TAMR_U32 version = 0;
    uint64_t dataStart = 0;
    code = FindSection(r, KX_BBS_PARAM_SECTION_ID, 0, &e, &version, &dataStart, &miss);
    if (code != KX_OOC_OK) {
      fail(FAIL_OTHER, code, nullptr);
      break;
    }
    if (miss) {
      missing(true);
      break;
    }
    // Parameters must be plain data; the nested version marks a section whose content is a whole
    // stream.
    if (version == KX_BBS_NESTED_VERSION) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtNotSupported);
      break;
    }
    code = ReadFirstBlock(r, &tableReader, &tableReaderBuilt, dataStart, e->storedSize, r->checkCRC, &block,
                          &blockLen, &crc, &miss);
    if (code != KX_OOC_OK) {
      fail(FAIL_OTHER, code, nullptr);
      break;
    }
    if (miss) {
      missing(true);
      break;
    }
    if (crc == KX_BBS_BLOCK_MISMATCH) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtCrcCheckFailure);
      break;
    }
    // An empty section is not an error by itself, but it leaves the status as it was. If that is
    // still unknown, the test below refuses the stream.
    if (blockLen > 0) {
      code = tts_kx_ParamDB_LoadBinaryBuffer(&r->paramDB, block, blockLen);
      if (code != KX_OOC_OK) {
        fail(FAIL_OTHER, code, nullptr);
        break;
      }
    }
    // The section was present, so it has to say whether the stream is interruptible. Later fetches
    // choose the mode of nested openings from this value.
    if (Status(r) == KX_BBS_INTERRUPTIBLE_UNKNOWN) {
      fail(FAIL_OTHER, KX_OOC_DATA, kTxtStatusUnknown);
      break;
    }
  } while (false);
  // Covers every early exit taken while a table or parameter block was still borrowed.
  if (tableReaderBuilt) tts_kx_DataSectionReader_Des(&tableReader);

  if (failCode == KX_OOC_OK) return KX_OOC_OK;
  // Allocation failures are never hidden.
  if (failCode == KX_OOC_RESOURCE) return failCode;
  // The strictest hiding mode marks the header invalid for any remaining failure. The format mode
  // does so for checksum failures and missing data, and still returns errors such as a wrong byte
  // order or a failed read callback.
  bool markInvalid = mode.report == OPEN_REPORT_NONE ||
                     (mode.report == OPEN_REPORT_FORMAT && (kind == FAIL_CHECKSUM || kind == FAIL_MISSING));
  if (markInvalid) {
    // The opening succeeds with a reader that has no sections: lookups find nothing, and
    // IsValidHeaderCRC returns 0. headerIncomplete separates data that had not arrived from data
    // that was wrong.
    r->headerInvalid = 1;
    r->headerIncomplete = kind == FAIL_MISSING;
    tts_kx_OOCAllocator_Free(r->memberAllocator, r->table);
    r->table = nullptr;
    r->sectionCount = 0;
    return KX_OOC_OK;
  }
  // Reached only by modes that return every failure, since the other two have already turned
  // missing data into an invalid header. The caller gets an OK code and must look at the flag.
  if (kind == FAIL_MISSING) {
    *interrupted = 1;
    return KX_OOC_OK;
  }
  return text ? binblock_loc_Fail(failCode, text) : failCode;
}

// Shared by the in-place constructors and PnewWith. The read and seek callbacks are required; the
// finishing one is optional. The base is 0 and the header is read without a seek, so the caller
// must hand over the stream positioned at its start.
int ConWith(BinBlockStreamReader *obj, OOCAllocator *memberAlloc, const BinBlockStreamCallbacks *callbacks,
            void *instance, const BinBlockStreamParams *params, const OpenMode &mode, int *interrupted) {
  if (obj == nullptr || callbacks == nullptr || callbacks->pfread == nullptr || callbacks->pfseek == nullptr)
    return binblock_loc_ErrArg("BinBlockStreamReader_Con");
  Init(obj, memberAlloc, callbacks, instance, params, 1, 0, nullptr, 1);
  int code = Open(obj, mode, interrupted);
  // On an error or a pause the members are released here and the destructor is not run. pffinished
  // is therefore not called for a reader that never opened.
  if (code != KX_OOC_OK || *interrupted) ReleaseMembers(obj);
  return code;
}

// For a stream expected to be complete: missing data is an ordinary error, and the status is
// learned from the parameter section. This mode never sets the interrupted flag.
constexpr OpenMode kModeCon{OPEN_REPORT_ALL, KX_BBS_INTERRUPTIBLE_UNKNOWN, false};
// For interruptible streams. Missing data and checksum failures yield a reader marked invalid, so
// this mode does not set the interrupted flag either, while format errors are returned.
constexpr OpenMode kModeCon2{OPEN_REPORT_FORMAT, KX_BBS_INTERRUPTIBLE_YES, false};
// Like the previous mode, but format and callback errors mark the header invalid too. The checksum
// walk uses it so that a bad nested stream becomes a verdict rather than an error code.
constexpr OpenMode kModeCon3{OPEN_REPORT_NONE, KX_BBS_INTERRUPTIBLE_YES, false};
// The status is unknown at first and is read from the stream, yet data missing after the header
// sets the interrupted flag, so the caller can try the whole creation again.
constexpr OpenMode kModeCreate{OPEN_REPORT_ALL, KX_BBS_INTERRUPTIBLE_UNKNOWN, true};

// Allocates the object from `alloc` and opens it with members from `memberAlloc`. An OK code does
// not guarantee a reader: when *interrupted is set, *out stays null and everything has been freed.
int PnewWith(OOCAllocator *alloc, OOCAllocator *memberAlloc, const BinBlockStreamCallbacks *callbacks,
             void *instance, const BinBlockStreamParams *params, const OpenMode &mode, BinBlockStreamReader **out,
             int *interrupted) {
  *out = nullptr;
  *interrupted = 0;
  int code = KX_OOC_OK;
  auto *r = tts_kx_OOC_AllocInstance<BinBlockStreamReader>(alloc, &code);
  if (r == nullptr) return code;
  code = ConWith(r, memberAlloc, callbacks, instance, params, mode, interrupted);
  if (code != KX_OOC_OK || *interrupted) {
    tts_kx_OOCAllocator_Free(alloc, r);
    return code;
  }
  // The owner is recorded only after the opening succeeded. Until then the storage is freed by
  // hand above, not through the reference count.
  r->refCounted.owner = alloc;
  *out = r;
  return KX_OOC_OK;
}

// Opens a nested reader over a section's data; it holds one reference of
// `parent`, taken here and given back when it is destroyed.
int OpenNested(BinBlockStreamReader *parent, uint64_t dataStart, const OpenMode &mode, bool holdParent,
               BinBlockStreamReader **out, int *interrupted, bool forceCheck = false) {
  *out = nullptr;
  *interrupted = 0;
  // The nested object and its members both come from the parent's member allocator. The stream
  // must stand at dataStart, because Open reads the header without seeking; after
  // ReadSectionHeader it does.
  int code = KX_OOC_OK;
  OOCAllocator *alloc = parent->memberAllocator;
  auto *n = tts_kx_OOC_AllocInstance<BinBlockStreamReader>(alloc, &code);
  if (n == nullptr) return code;
  // The notify argument is 0, so a nested reader never calls pffinished; the stream belongs to the
  // outermost reader.
  Init(n, alloc, &parent->callbacks, parent->instance, &parent->params, parent->hasParams, dataStart, nullptr, 0);
  // Has to follow Init, which sets the flag from the parent's parameters.
  if (forceCheck) n->checkCRC = 1;
  code = Open(n, mode, interrupted);
  if (code != KX_OOC_OK || *interrupted) {
    ReleaseMembers(n);
    tts_kx_OOCAllocator_Free(alloc, n);
    return code;
  }
  n->refCounted.owner = alloc;
  // The reference is taken after the opening succeeded, so the failure path has none to give back.
  // Without holdParent the caller must keep the parent alive for as long as the nested reader
  // exists; the checksum walk does this by releasing inner levels first.
  if (holdParent) {
    tts_kx_RefCounted_IncRefCount(parent);
    n->parent = tts_kx_BinBlockStreamReader_AsNotify(parent);
  }
  *out = n;
  return KX_OOC_OK;
}

// Nested fetch shared by both interfaces.
int FetchNested(BinBlockStreamReader *r, TAMR_U32 id, TAMR_U32 instance, bool twin, BinBlockStreamReader **out,
                int *interrupted) {
  *out = nullptr;
  *interrupted = 0;
  const BinBlockSectionEntry *e = nullptr;
  TAMR_U32 version = 0;
  uint64_t dataStart = 0;
  int missing = 0;
  int code = FindSection(r, id, instance, &e, &version, &dataStart, &missing);
  if (code != KX_OOC_OK) return code;
  if (missing) {
    *interrupted = 1;
    return KX_OOC_OK;
  }
  // Plain data is refused here, the reverse of the test in FetchSection. IsDataSection lets a
  // caller find out beforehand which fetch applies.
  if (version != KX_BBS_NESTED_VERSION) return binblock_loc_ErrData(kTxtNotSupported);
  OpenMode mode = kModeCon;
  // An interruptible parent passes its status on, so missing nested data becomes a pause. Fetches
  // through the plain interface keep the ordinary mode, in which missing nested data is an error.
  if (twin && tts_kx_BinBlockStreamReader_IsInterruptible(r)) mode.status = KX_BBS_INTERRUPTIBLE_YES;
  return OpenNested(r, dataStart, mode, true, out, interrupted);
}

// Section reader fetch shared by the plain, interruptible and raw forms.
int FetchSection(BinBlockStreamReader *r, TAMR_U32 id, TAMR_U32 instance, bool raw, bool forInterruptible,
                 DataSectionReader **out, TAMR_U32 *version, int *interrupted) {
  *out = nullptr;
  if (version) *version = 0;
  *interrupted = 0;
  const BinBlockSectionEntry *e = nullptr;
  TAMR_U32 v = 0;
  uint64_t dataStart = 0;
  int missing = 0;
  int code = FindSection(r, id, instance, &e, &v, &dataStart, &missing);
  if (code != KX_OOC_OK) return code;
  if (missing) {
    *interrupted = 1;
    return KX_OOC_OK;
  }
  // The raw form is allowed on nested streams as well, since it hands out the section's bytes
  // without interpreting them.
  if (!raw && v == KX_BBS_NESTED_VERSION) return binblock_loc_ErrData(kTxtNotSupported);
  // A raw reader gets neither checking nor the block size of the checksums.
  TAMR_U32 check = raw ? 0 : r->checkCRC;
  TAMR_U16 field = raw ? 0 : r->crcBlockField;
  // The section reader gets the allocator, callbacks and instance but no link back to `r`. Unlike
  // nested and random readers, it takes no reference that would keep this stream reader alive.
  code = forInterruptible ? tts_kx_PNEW_DataSectionReader_ConForInterruptibleStream(
                                r->memberAllocator, &r->callbacks, r->instance, dataStart, e->storedSize, check, field,
                                out)
                          : tts_kx_PNEW_DataSectionReader_Con(r->memberAllocator, &r->callbacks, r->instance,
                                                              dataStart, e->storedSize, check, field, out);
  if (code != KX_OOC_OK) return code;
  if (version) *version = v;
  return KX_OOC_OK;
}

// Like FetchSection, but the random reader is given this reader's notify interface and one
// reference of it. That reference comes back through NotifyFinished, so `r` stays alive while the
// random reader is in use.
int FetchRandom(BinBlockStreamReader *r, TAMR_U32 id, TAMR_U32 instance, TAMR_U32 interruptible,
                DataSectionRandomReader **out, TAMR_U32 *version, int *interrupted) {
  *out = nullptr;
  if (version) *version = 0;
  *interrupted = 0;
  const BinBlockSectionEntry *e = nullptr;
  TAMR_U32 v = 0;
  uint64_t dataStart = 0;
  int missing = 0;
  int code = FindSection(r, id, instance, &e, &v, &dataStart, &missing);
  if (code != KX_OOC_OK) return code;
  if (missing) {
    *interrupted = 1;
    return KX_OOC_OK;
  }
  if (v == KX_BBS_NESTED_VERSION) return binblock_loc_ErrData(kTxtNotSupported);
  // Taken before the construction, because the new reader receives the notify interface that will
  // give this reference back.
  tts_kx_RefCounted_IncRefCount(r);
  code = tts_kx_PNEW_DataSectionRandomReader_ConForInterruptible(
      r->memberAllocator, &r->callbacks, r->instance, tts_kx_BinBlockStreamReader_AsNotify(r), dataStart,
      e->storedSize, r->crcBlockField, interruptible, out);
  if (code != KX_OOC_OK) {
    // The count was raised above, so this only gives the reference back.
    tts_kx_RefCounted_DecRefCount(r);
    return code;
  }
  if (version) *version = v;
  return KX_OOC_OK;
}

// The first block of the only dependency section, in `sr` (built here and
// destroyed by the caller when *built is set).
int DependencyBlock(BinBlockStreamReader *r, DataSectionReader *sr, bool *built, const unsigned char **block,
                    TAMR_U32 *size, int *interrupted) {
  *built = false;
  *interrupted = 0;
  // Counting first gives a dependency-specific message when the section is absent; FindSection
  // would otherwise report its general one.
  if (tts_kx_BinBlockStreamReader_GetNrSectionInstances(r, KX_BBS_DEPENDENCY_SECTION_ID) != 1)
    return binblock_loc_ErrData(kTxtNoDependencySection);
  const BinBlockSectionEntry *e = nullptr;
  TAMR_U32 version = 0;
  uint64_t dataStart = 0;
  int missing = 0;
  int code = FindSection(r, KX_BBS_DEPENDENCY_SECTION_ID, 0, &e, &version, &dataStart, &missing);
  if (code != KX_OOC_OK) return code;
  if (missing) {
    *interrupted = 1;
    return KX_OOC_OK;
  }
  if (version == KX_BBS_NESTED_VERSION) return binblock_loc_ErrData(kTxtNotSupported);
  int crc = KX_BBS_BLOCK_OK;
  code = tts_kx_DataSectionReader_Con(sr, r->memberAllocator, &r->callbacks, r->instance, dataStart, e->storedSize,
                                      r->checkCRC, r->crcBlockField);
  if (code != KX_OOC_OK) return code;
  *built = true;
  // A pause is passed straight to the caller's flag with an OK code, and the block must not be
  // used in that case. Only the first block is looked at, so entries beyond it are not seen.
  code = tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(sr, block, size, &crc, interrupted);
  if (code != KX_OOC_OK) return code;
  if (*interrupted) return KX_OOC_OK;
  if (crc == KX_BBS_BLOCK_MISMATCH) return binblock_loc_ErrData(kTxtCrcCheckFailure);
  return KX_OOC_OK;
}

// Walks the dependency entries {u32 type; text NUL-padded to 4} of a block;
// `visit(type, text, length)` returns false to stop. Entries cut off by the
// block's end are not visited.
template <typename Visit>
void ForEachDependency(const unsigned char *block, TAMR_U32 size, Visit visit) {
  uint64_t pos = 0;
  // An entry needs its 4-byte type and at least one byte of text. The 64-bit position keeps pos +
  // 4 from wrapping for sizes near 2^32.
  while (pos + 4 < size) {
    TAMR_U32 type = binblock_loc_LoadU32(block + pos);
    const unsigned char *text = block + pos + 4;
    uint64_t room = size - (pos + 4);
    // The search is limited to what is left of the block, so a text without a terminating zero
    // ends the walk instead of running past the data.
    const void *nul = tts_kx_cstdlib_memchr(text, 0, (size_t)room);
    if (nul == nullptr) return;
    uint64_t len = static_cast<const unsigned char *>(nul) - text;
    if (!visit(type, reinterpret_cast<const char *>(text), (TAMR_U32)len)) return;
    // Steps over the type and the text padded to a multiple of 4, terminator included. Length 3
    // gives 0 + 8 = 8 bytes (4 for the type, 4 for the text); length 4 gives 4 + 8 = 12, because
    // the terminator needs another group of four.
    pos += (len / 4) * 4 + 8;
  }
}

// `a` has a length and contains no zero within it; `b` is zero-terminated. If `b` is shorter, its
// terminator differs from a[i] and ends the loop, so nothing beyond it is read. The last test
// refuses a longer `b`.
bool SameText(const char *a, TAMR_U32 alen, const char *b) {
  TAMR_U32 i = 0;
  for (; i < alen; ++i)
    if (b[i] != a[i]) return false;
  return b[i] == 0;
}

// Raises the error for interrupted data in a non-interruptible operation.
int NotEnough() { return binblock_loc_ErrData(binblock_loc_txtNotEnoughData); }

}  // namespace

// The tables are filled by position, so the order must follow the declaration of the class
// structure; two swapped functions with the same signature would still compile. Each of the three
// interfaces also records the offset of its member within the reader, while the functions
// themselves take the reader's own address.
const BinBlockStreamReaderClass tts_kx___BinBlockStreamReader = {
    {
        {sizeof(BinBlockStreamReader), tts_kx_GetRefCountedClass, tts_kx_BinBlockStreamReader_Des},
        tts_kx_RefCounted_IncRefCount,
        tts_kx_RefCounted_DecRefCount,
        tts_kx_RefCounted_GetRefCount,
    },
    {
        tts_kx_BinBlockStreamReader_NotifyFinished,
        offsetof(BinBlockStreamReader, notifyInterface),
    },
    {
        tts_kx_BinBlockStreamReader_FetchBinBlockStreamReader,
        tts_kx_BinBlockStreamReader_FetchSectionDataStreamReader,
        tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReader,
        tts_kx_BinBlockStreamReader_ReturnSectionDataStreamReader,
        tts_kx_BinBlockStreamReader_GetNrSectionInstances,
        tts_kx_BinBlockStreamReader_CheckDependency,
        tts_kx_BinBlockStreamReader_GetSectionDataIfAvailable,
        tts_kx_BinBlockStreamReader_GetType,
        tts_kx_BinBlockStreamReader_GetVersion,
        tts_kx_BinBlockStreamReader_GetSize,
        tts_kx_BinBlockStreamReader_GetAlignment,
        tts_kx_BinBlockStreamReader_GetNrSections,
        tts_kx_BinBlockStreamReader_GetSectionID,
        tts_kx_BinBlockStreamReader_GetSectionDataRandomReader,
        tts_kx_BinBlockStreamReader_ReturnDependency,
        tts_kx_BinBlockStreamReader_FetchDependency,
        tts_kx_BinBlockStreamReader_CastToRefCounted,
        tts_kx_BinBlockStreamReader_CheckVersion,
        tts_kx_BinBlockStreamReader_IsDataSection,
        tts_kx_BinBlockStreamReader_FetchDependencyTypes,
        tts_kx_BinBlockStreamReader_ReturnDependencyTypes,
        tts_kx_BinBlockStreamReader_CheckCRC,
        tts_kx_BinBlockStreamReader_IsValidHeaderCRC,
        tts_kx_BinBlockStreamReader_BorrowIStream,
        tts_kx_BinBlockStreamReader_BorrowIStreamInst,
        tts_kx_BinBlockStreamReader_BorrowIStreamParams,
        offsetof(BinBlockStreamReader, mainInterface),
    },
    {
        tts_kx_BinBlockStreamReader_FetchBinBlockStreamReaderInterruptible,
        tts_kx_BinBlockStreamReader_FetchSectionDataStreamReaderInterruptible,
        tts_kx_BinBlockStreamReader_FetchRawSectionDataStreamReaderInterruptible,
        tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReaderInterruptible,
        tts_kx_BinBlockStreamReader_ReturnSectionDataStreamReaderInterruptible,
        tts_kx_BinBlockStreamReader_ReturnRawSectionDataStreamReaderInterruptible,
        tts_kx_BinBlockStreamReader_GetNrSectionInstances,
        tts_kx_BinBlockStreamReader_CheckDependencyInterruptible,
        tts_kx_BinBlockStreamReader_GetSectionDataIfAvailableInterruptible,
        tts_kx_BinBlockStreamReader_GetCRCBlockSizeInterruptible,
        tts_kx_BinBlockStreamReader_GetType,
        tts_kx_BinBlockStreamReader_GetVersion,
        tts_kx_BinBlockStreamReader_GetSize,
        tts_kx_BinBlockStreamReader_GetAlignment,
        tts_kx_BinBlockStreamReader_GetNrSections,
        tts_kx_BinBlockStreamReader_GetSectionID,
        tts_kx_BinBlockStreamReader_GetSectionDataRandomReader,
        tts_kx_BinBlockStreamReader_GetSectionDataRandomReaderInterruptible,
        tts_kx_BinBlockStreamReader_ReturnDependency,
        tts_kx_BinBlockStreamReader_FetchDependencyInterruptible,
        tts_kx_BinBlockStreamReader_CastToRefCounted,
        tts_kx_BinBlockStreamReader_CheckVersion,
        tts_kx_BinBlockStreamReader_IsDataSectionInterruptible,
        tts_kx_BinBlockStreamReader_FetchDependencyTypesInterruptible,
        tts_kx_BinBlockStreamReader_ReturnDependencyTypesInterruptible,
        tts_kx_BinBlockStreamReader_CheckCRCInterruptible,
        offsetof(BinBlockStreamReader, interruptibleInterface),
    },
};

const OOCClass *tts_kx_GetBinBlockStreamReaderClass(void) {
  return &tts_kx___BinBlockStreamReader.refCounted.object;
}

// Guards the status parameter in the database: 0, 1 and 2 are accepted, everything else is
// rejected.
int tts_kx___BinBlockStreamReader_IsValidInterruptibleStatus(TAMR_U32 value) { return value < 3 ? 1 : 0; }

int tts_kx_BinBlockStreamReader_IsInterruptible(const BinBlockStreamReader *obj) {
  return Status(obj) == KX_BBS_INTERRUPTIBLE_YES ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Construction and destruction

int tts_kx_BinBlockStreamReader_Con(BinBlockStreamReader *obj, OOCAllocator *memberAlloc,
                                    const BinBlockStreamCallbacks *callbacks, void *instance,
                                    const BinBlockStreamParams *params) {
  // Needed only for the shared signature. This mode reports missing data as an error, so the flag
  // stays 0 and can be dropped.
  int interrupted = 0;
  return ConWith(obj, memberAlloc, callbacks, instance, params, kModeCon, &interrupted);
}

int tts_kx_BinBlockStreamReader_Con2(BinBlockStreamReader *obj, OOCAllocator *memberAlloc,
                                     const BinBlockStreamCallbacks *callbacks, void *instance,
                                     const BinBlockStreamParams *params) {
  // Dropped without loss: in this mode missing data produces a reader whose header is marked
  // invalid. Callers have to ask IsValidHeaderCRC after an OK code.
  int interrupted = 0;
  return ConWith(obj, memberAlloc, callbacks, instance, params, kModeCon2, &interrupted);
}

int tts_kx_BinBlockStreamReader_Con3(BinBlockStreamReader *obj, OOCAllocator *memberAlloc,
                                     const BinBlockStreamCallbacks *callbacks, void *instance,
                                     const BinBlockStreamParams *params) {
  // Dropped as well. An OK code from this form says little about the stream, since nearly every
  // failure ends up in the invalid-header mark.
  int interrupted = 0;
  return ConWith(obj, memberAlloc, callbacks, instance, params, kModeCon3, &interrupted);
}

int tts_kx_PNEW_BinBlockStreamReader_Con(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                         const BinBlockStreamCallbacks *callbacks, void *instance,
                                         const BinBlockStreamParams *params, BinBlockStreamReader **reader) {
  // Tested here because PnewWith writes through the pointer at once.
  if (reader == nullptr) return binblock_loc_ErrArg("PNEW_BinBlockStreamReader_Con");
  int interrupted = 0;
  return PnewWith(alloc, memberAlloc, callbacks, instance, params, kModeCon, reader, &interrupted);
}

int tts_kx_PNEW_BinBlockStreamReader_Con2(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                          const BinBlockStreamCallbacks *callbacks, void *instance,
                                          const BinBlockStreamParams *params, BinBlockStreamReader **reader) {
  if (reader == nullptr) return binblock_loc_ErrArg("PNEW_BinBlockStreamReader_Con2");
  int interrupted = 0;
  return PnewWith(alloc, memberAlloc, callbacks, instance, params, kModeCon2, reader, &interrupted);
}

int tts_kx_PNEW_BinBlockStreamReader_Con3(OOCAllocator *alloc, OOCAllocator *memberAlloc,
                                          const BinBlockStreamCallbacks *callbacks, void *instance,
                                          const BinBlockStreamParams *params, BinBlockStreamReader **reader) {
  if (reader == nullptr) return binblock_loc_ErrArg("PNEW_BinBlockStreamReader_Con3");
  int interrupted = 0;
  return PnewWith(alloc, memberAlloc, callbacks, instance, params, kModeCon3, reader, &interrupted);
}

int tts_kx_BinBlockStreamReader_CreateForInterruptibleStream(OOCAllocator *alloc,
                                                             const BinBlockStreamCallbacks *callbacks, void *instance,
                                                             const BinBlockStreamParams *params,
                                                             KxBbsReaderIntRef *reader, int *interrupted) {
  // Outputs are cleared before the arguments are judged, so a caller that passed only one of the
  // pointers still finds a defined value there.
  if (reader) *reader = nullptr;
  if (interrupted) *interrupted = 0;
  if (reader == nullptr || interrupted == nullptr)
    return binblock_loc_ErrArg("BinBlockStreamReader_CreateForInterruptibleStream");
  BinBlockStreamReader *r = nullptr;
  int code = PnewWith(alloc, alloc, callbacks, instance, params, kModeCreate, &r, interrupted);
  // With an OK code and no reader, *interrupted is 1: the header was there but the table or
  // parameters were not. The caller starts again later from the beginning of the stream.
  if (code != KX_OOC_OK || r == nullptr) return code;
  *reader = tts_kx_BinBlockStreamReader_AsInterruptible(r);
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_Des(void *obj) {
  BinBlockStreamReader *r = AsReader(obj);
  // A repeated call goes straight to the base destructor, so members are not released twice and
  // neither the stream nor the parent is notified twice.
  if (r->destroyed) return tts_kx_RefCounted_Des(obj);
  r->destroyed = 1;
  ReleaseMembers(r);
  int code = KX_OOC_OK;
  // The stream is reported finished by the outermost reader alone. Nested readers that hold a
  // parent fail the parent test, and those opened by the checksum walk without one have notify set
  // to 0.
  if (r->notify && r->parent == nullptr && r->callbacks.pffinished != nullptr &&
      r->callbacks.pffinished(r->instance) != 0)
    code = binblock_loc_ErrCallback(binblock_loc_txtPffinished);
  int des = tts_kx_RefCounted_Des(obj);
  // The parent is told last, because giving back the reference may destroy it together with the
  // stream. Clearing the field first makes sure the reference is returned once.
  KxBbsNotifyRef parent = r->parent;
  r->parent = nullptr;
  int up = parent ? KX_BBS_CALL(parent, NotifyFinished) : KX_OOC_OK;
  // All steps run even when one fails. The finishing callback's error is returned first, then the
  // base destructor's, then the parent's.
  if (code != KX_OOC_OK) return code;
  return des != KX_OOC_OK ? des : up;
}

// Called by a nested or random reader when it ends; it gives back the reference taken in
// OpenNested or FetchRandom and so may destroy this reader.
int tts_kx_BinBlockStreamReader_NotifyFinished(void *obj) { return tts_kx_RefCounted_DecRefCount(obj); }

// ---------------------------------------------------------------------------
// Simple queries

TAMR_U32 tts_kx_BinBlockStreamReader_GetType(void *obj) { return AsReader(obj)->type; }
TAMR_U32 tts_kx_BinBlockStreamReader_GetVersion(void *obj) { return AsReader(obj)->version; }
TAMR_U32 tts_kx_BinBlockStreamReader_GetSize(void *obj) { return AsReader(obj)->size; }
TAMR_U16 tts_kx_BinBlockStreamReader_GetAlignment(void *obj) { return AsReader(obj)->alignment; }
TAMR_U32 tts_kx_BinBlockStreamReader_GetNrSections(void *obj) { return AsReader(obj)->sectionCount; }
TAMR_U16 tts_kx_BinBlockStreamReader_GetCRCBlockSizeInterruptible(void *obj) { return AsReader(obj)->crcBlockField; }
RefCounted *tts_kx_BinBlockStreamReader_CastToRefCounted(void *obj) { return &AsReader(obj)->refCounted; }
// Answers 0 for any opening failure that was hidden, including missing data, not just for a bad
// sum. It answers 1 for a header that carries no sum, which CheckCRC reports separately.
int tts_kx_BinBlockStreamReader_IsValidHeaderCRC(void *obj) { return AsReader(obj)->headerInvalid ? 0 : 1; }

const BinBlockStreamCallbacks *tts_kx_BinBlockStreamReader_BorrowIStream(void *obj) {
  return &AsReader(obj)->callbacks;
}
void *tts_kx_BinBlockStreamReader_BorrowIStreamInst(void *obj) { return AsReader(obj)->instance; }
// Null tells the caller that no parameters were given, although the copy inside the reader then
// holds the default.
const BinBlockStreamParams *tts_kx_BinBlockStreamReader_BorrowIStreamParams(void *obj) {
  BinBlockStreamReader *r = AsReader(obj);
  return r->hasParams ? &r->params : nullptr;
}

// Counts by a linear scan of the table; the result is the number of valid instance indexes,
// starting at 0. A reader marked invalid has no entries and gives 0.
TAMR_U32 tts_kx_BinBlockStreamReader_GetNrSectionInstances(void *obj, TAMR_U32 id) {
  BinBlockStreamReader *r = AsReader(obj);
  TAMR_U32 n = 0;
  for (TAMR_U32 i = 0; i < r->sectionCount; ++i)
    if (r->table[i].id == id) ++n;
  return n;
}

// Turns a table index into the id and instance pair that the fetch functions take. With ids 7, 9,
// 7, index 2 gives id 7 and instance 1. An index out of range gives 0 for both, so compare with
// GetNrSections first.
TAMR_U32 tts_kx_BinBlockStreamReader_GetSectionID(void *obj, TAMR_U32 index, TAMR_U32 *instance) {
  BinBlockStreamReader *r = AsReader(obj);
  if (instance) *instance = 0;
  if (index >= r->sectionCount) return 0;
  TAMR_U32 id = r->table[index].id;
  TAMR_U32 before = 0;
  for (TAMR_U32 i = 0; i < index; ++i)
    if (r->table[i].id == id) ++before;
  if (instance) *instance = before;
  return id;
}

int tts_kx_BinBlockStreamReader_CheckVersion(void *obj, TAMR_U32 supportedVersion) {
  if (tts_kx_BinBlockStreamReader_IsVersionAccepted(AsReader(obj)->version, supportedVersion)) return KX_OOC_OK;
  return binblock_loc_Fail(KX_OOC_VERSION, nullptr);
}

// ---------------------------------------------------------------------------
// Readers of sections and nested streams

int tts_kx_BinBlockStreamReader_FetchBinBlockStreamReaderInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                                       KxBbsReaderIntRef *nested, int *interrupted) {
  if (nested) *nested = nullptr;
  if (interrupted) *interrupted = 0;
  if (nested == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("FetchBinBlockStreamReader");
  BinBlockStreamReader *n = nullptr;
  // The `true` lets the nested reader inherit an interruptible status. An OK code with *nested
  // still null means that data is missing and *interrupted is set.
  int code = FetchNested(AsReader(obj), id, instance, true, &n, interrupted);
  if (code == KX_OOC_OK && n) *nested = tts_kx_BinBlockStreamReader_AsInterruptible(n);
  return code;
}

int tts_kx_BinBlockStreamReader_FetchBinBlockStreamReader(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                          KxBbsReaderRef *nested) {
  if (nested == nullptr) return binblock_loc_ErrArg("FetchBinBlockStreamReader");
  *nested = nullptr;
  BinBlockStreamReader *n = nullptr;
  int interrupted = 0;
  int code = FetchNested(AsReader(obj), id, instance, false, &n, &interrupted);
  if (code != KX_OOC_OK) return code;
  // This interface has no way to report a pause, so missing data becomes an error. Returning here
  // also keeps the null reader from being converted below.
  if (interrupted) return NotEnough();
  *nested = tts_kx_BinBlockStreamReader_AsReader(n);
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_FetchSectionDataStreamReaderInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                                          KxSectionReaderIntRef *reader,
                                                                          TAMR_U32 *version, int *interrupted) {
  if (reader) *reader = nullptr;
  if (interrupted) *interrupted = 0;
  if (reader == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("FetchSectionDataStreamReader");
  DataSectionReader *s = nullptr;
  // The arguments ask for checked, non-raw data and for a section reader made for interruptible
  // streams. *version stays 0 unless the fetch succeeds.
  int code = FetchSection(AsReader(obj), id, instance, false, true, &s, version, interrupted);
  if (code == KX_OOC_OK && s) *reader = tts_kx_DataSectionReader_AsInterruptible(s);
  return code;
}

int tts_kx_BinBlockStreamReader_FetchRawSectionDataStreamReaderInterruptible(void *obj, TAMR_U32 id,
                                                                             TAMR_U32 instance,
                                                                             KxSectionReaderIntRef *reader,
                                                                             TAMR_U32 *version, int *interrupted) {
  if (reader) *reader = nullptr;
  if (interrupted) *interrupted = 0;
  if (reader == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("FetchRawSectionDataStreamReader");
  DataSectionReader *s = nullptr;
  // The same path as the checked form with the raw flag set, so nested sections are accepted and
  // block checksums are not verified.
  int code = FetchSection(AsReader(obj), id, instance, true, true, &s, version, interrupted);
  if (code == KX_OOC_OK && s) *reader = tts_kx_DataSectionReader_AsInterruptible(s);
  return code;
}

int tts_kx_BinBlockStreamReader_FetchSectionDataStreamReader(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                             KxSectionReaderRef *reader, TAMR_U32 *version) {
  if (reader == nullptr) return binblock_loc_ErrArg("FetchSectionDataStreamReader");
  *reader = nullptr;
  DataSectionReader *s = nullptr;
  int interrupted = 0;
  int code = FetchSection(AsReader(obj), id, instance, false, false, &s, version, &interrupted);
  if (code != KX_OOC_OK) return code;
  if (interrupted) return NotEnough();
  *reader = tts_kx_DataSectionReader_AsReader(s);
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_GetSectionDataRandomReaderInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                                        KxRandomReaderIntRef *reader,
                                                                        TAMR_U32 *version, int *interrupted) {
  if (reader) *reader = nullptr;
  if (interrupted) *interrupted = 0;
  if (reader == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("GetSectionDataRandomReader");
  DataSectionRandomReader *rr = nullptr;
  // On success the random reader holds a reference of this stream reader, so the stream reader's
  // count falls only once the random reader is finished.
  int code = FetchRandom(AsReader(obj), id, instance, 1, &rr, version, interrupted);
  if (code == KX_OOC_OK && rr) *reader = tts_kx_DataSectionRandomReader_AsInterruptible(rr);
  return code;
}

int tts_kx_BinBlockStreamReader_GetSectionDataRandomReader(void *obj, TAMR_U32 id, TAMR_U32 instance,
                                                           KxRandomReaderRef *reader, TAMR_U32 *version) {
  if (reader == nullptr) return binblock_loc_ErrArg("GetSectionDataRandomReader");
  *reader = nullptr;
  DataSectionRandomReader *rr = nullptr;
  int interrupted = 0;
  int code = FetchRandom(AsReader(obj), id, instance, 0, &rr, version, &interrupted);
  if (code != KX_OOC_OK) return code;
  if (interrupted) return NotEnough();
  *reader = tts_kx_DataSectionRandomReader_AsReader(rr);
  return KX_OOC_OK;
}

namespace {
// Gives back one reference through the object's own interface, so it works for each reader type; a
// null reference is accepted as nothing to do. The stream reader passed to the Return functions
// plays no part.
template <typename Ref>
int DropRef(Ref ref) {
  if (ref == nullptr) return KX_OOC_OK;
  return tts_kx_RefCounted_DecRefCount(KX_BBS_CALL(ref, CastToRefCounted));
}
}  // namespace

int tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReader(void *, KxBbsReaderRef nested) { return DropRef(nested); }
int tts_kx_BinBlockStreamReader_ReturnSectionDataStreamReader(void *, KxSectionReaderRef reader) {
  return DropRef(reader);
}
int tts_kx_BinBlockStreamReader_ReturnBinBlockStreamReaderInterruptible(void *, KxBbsReaderIntRef nested) {
  return DropRef(nested);
}
int tts_kx_BinBlockStreamReader_ReturnSectionDataStreamReaderInterruptible(void *, KxSectionReaderIntRef reader) {
  return DropRef(reader);
}
int tts_kx_BinBlockStreamReader_ReturnRawSectionDataStreamReaderInterruptible(void *, KxSectionReaderIntRef reader) {
  return DropRef(reader);
}

int tts_kx_BinBlockStreamReader_IsDataSectionInterruptible(void *obj, TAMR_U32 id, TAMR_U32 instance, int *isData,
                                                           int *interrupted) {
  if (isData) *isData = 0;
  if (interrupted) *interrupted = 0;
  if (isData == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("IsDataSection");
  const BinBlockSectionEntry *e = nullptr;
  TAMR_U32 version = 0;
  uint64_t dataStart = 0;
  int code = FindSection(AsReader(obj), id, instance, &e, &version, &dataStart, interrupted);
  // The flag was filled by FindSection. On a pause the version was not read, so *isData keeps its
  // 0 and says nothing about the section.
  if (code != KX_OOC_OK || *interrupted) return code;
  *isData = version != KX_BBS_NESTED_VERSION ? 1 : 0;
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_IsDataSection(void *obj, TAMR_U32 id, TAMR_U32 instance, int *isData) {
  int interrupted = 0;
  int code = tts_kx_BinBlockStreamReader_IsDataSectionInterruptible(obj, id, instance, isData, &interrupted);
  if (code != KX_OOC_OK) return code;
  return interrupted ? NotEnough() : KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_GetSectionDataIfAvailableInterruptible(void *obj, OOCAllocator *alloc, TAMR_U32 id,
                                                                       TAMR_U32 instance, TAMR_U32 supportedVersion,
                                                                       void **buffer, TAMR_U32 *size,
                                                                       int *interrupted) {
  BinBlockStreamReader *r = AsReader(obj);
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (interrupted) *interrupted = 0;
  if (buffer == nullptr || size == nullptr || interrupted == nullptr || alloc == nullptr)
    return binblock_loc_ErrArg("GetSectionDataIfAvailable");
  // An absent section is a normal answer here: an OK code with a null buffer and size 0. A present
  // but empty section gives the same result, because no buffer is allocated for zero bytes.
  if (FindEntry(r, id, instance) == nullptr) return KX_OOC_OK;
  DataSectionReader *s = nullptr;
  TAMR_U32 version = 0;
  int code = FetchSection(r, id, instance, false, true, &s, &version, interrupted);
  if (code != KX_OOC_OK || *interrupted) return code;
  unsigned char *data = nullptr;
  do {
    // Tested before any payload is read, so an unsupported section costs no buffer.
    if (!tts_kx_BinBlockStreamReader_IsVersionAccepted(version, supportedVersion)) {
      code = binblock_loc_Fail(KX_OOC_VERSION, nullptr);
      break;
    }
    // The buffer grows with the data that arrives, so a stored size that
    // claims more than the stream holds costs no more than what is there.
    TAMR_U32 n = s->payloadSize;
    TAMR_U32 capacity = n < kFirstCapacity ? n : kFirstCapacity;
    TAMR_U32 filled = 0;
    while (filled < n) {
      if (filled == capacity || data == nullptr) {
        // For 2621440 bytes the capacity goes 1048576, 2097152, 2621440: after the second step
        // 524288 bytes remain, less than the capacity, so it jumps to the exact size. Comparing n
        // - capacity instead of doubling first keeps 2 * capacity from overflowing 32 bits.
        if (data) capacity = n - capacity < capacity ? n : 2 * capacity;
        void *grown = data ? tts_kx_OOCAllocator_Realloc(alloc, data, capacity, &code)
                           : tts_kx_OOCAllocator_Malloc(alloc, capacity, &code);
        // The result is kept apart from `data`, so the block held so far is still known to the
        // cleanup below when growing fails.
        if (grown == nullptr) break;
        data = static_cast<unsigned char *>(grown);
      }
      TAMR_U32 done = 0;
      int mismatch = 0;
      code = binblock_loc_SectionRead(s, data + filled, capacity - filled, &done, interrupted, &mismatch);
      filled += done;
      // Bytes received before a pause or an error are thrown away with the buffer. The caller gets
      // the whole section or nothing and has to ask again from the start.
      if (code != KX_OOC_OK || *interrupted) break;
      if (mismatch) {
        code = binblock_loc_ErrData("CRC error");
        break;
      }
    }
    if (code != KX_OOC_OK || *interrupted) break;
    *buffer = data;
    *size = n;
    // Ownership passes to the caller, who frees the buffer with the same `alloc`; clearing the
    // pointer keeps the common cleanup from freeing it.
    data = nullptr;
  } while (false);
  tts_kx_OOCAllocator_Free(alloc, data);
  tts_kx_RefCounted_DecRefCount(s);
  return code;
}

int tts_kx_BinBlockStreamReader_GetSectionDataIfAvailable(void *obj, OOCAllocator *alloc, TAMR_U32 id,
                                                          TAMR_U32 instance, TAMR_U32 supportedVersion,
                                                          void **buffer, TAMR_U32 *size) {
  int interrupted = 0;
  int code = tts_kx_BinBlockStreamReader_GetSectionDataIfAvailableInterruptible(obj, alloc, id, instance,
                                                                                supportedVersion, buffer, size,
                                                                                &interrupted);
  if (code != KX_OOC_OK) return code;
  return interrupted ? NotEnough() : KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Dependencies

int tts_kx_BinBlockStreamReader_CheckDependencyInterruptible(void *obj, TAMR_U32 type, const char *expected,
                                                             int *interrupted) {
  if (interrupted) *interrupted = 0;
  if (expected == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("CheckDependency");
  BinBlockStreamReader *r = AsReader(obj);
  DataSectionReader sr;
  bool built = false;
  const unsigned char *block = nullptr;
  TAMR_U32 size = 0;
  int code = DependencyBlock(r, &sr, &built, &block, &size, interrupted);
  if (code == KX_OOC_OK && !*interrupted) {
    int found = 0;
    // The first entry of the wanted type decides: a match sets 1, a different text sets 2, and
    // later entries of that type are not consulted. A value still at 0 means the type did not
    // occur.
    ForEachDependency(block, size, [&](TAMR_U32 t, const char *text, TAMR_U32 len) {
      if (t != type) return true;
      found = SameText(text, len, expected) ? 1 : 2;
      return false;
    });
    if (found == 0) code = binblock_loc_ErrData(kTxtDependencyNotFound);
    if (found == 2) code = binblock_loc_ErrData(kTxtDependencyMismatch);
  }
  // Done after the walk, since the block and the texts in it live inside this reader.
  if (built) tts_kx_DataSectionReader_Des(&sr);
  return code;
}

int tts_kx_BinBlockStreamReader_CheckDependency(void *obj, TAMR_U32 type, const char *expected) {
  int interrupted = 0;
  int code = tts_kx_BinBlockStreamReader_CheckDependencyInterruptible(obj, type, expected, &interrupted);
  if (code != KX_OOC_OK) return code;
  return interrupted ? NotEnough() : KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_FetchDependencyInterruptible(void *obj, TAMR_U32 type, char **text,
                                                             int *interrupted) {
  if (text) *text = nullptr;
  if (interrupted) *interrupted = 0;
  if (text == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("FetchDependency");
  BinBlockStreamReader *r = AsReader(obj);
  DataSectionReader sr;
  bool built = false;
  const unsigned char *block = nullptr;
  TAMR_U32 size = 0;
  int code = DependencyBlock(r, &sr, &built, &block, &size, interrupted);
  if (code == KX_OOC_OK && !*interrupted) {
    ForEachDependency(block, size, [&](TAMR_U32 t, const char *s, TAMR_U32 len) {
      // Unlike CheckDependency, a type that does not occur is no error: the code stays OK and
      // *text stays null.
      if (t != type) return true;
      // The text must be copied because the block goes away with `sr`. A failed allocation reports
      // through `code`, which the lambda captures by reference. The copy comes from the member
      // allocator and is given back with ReturnDependency.
      char *copy = static_cast<char *>(tts_kx_OOCAllocator_Malloc(r->memberAllocator, (size_t)len + 1, &code));
      if (copy) {
        tts_kx_cstdlib_memcpy(copy, s, len);
        copy[len] = 0;
        *text = copy;
      }
      return false;
    });
  }
  if (built) tts_kx_DataSectionReader_Des(&sr);
  return code;
}

int tts_kx_BinBlockStreamReader_FetchDependency(void *obj, TAMR_U32 type, char **text) {
  int interrupted = 0;
  int code = tts_kx_BinBlockStreamReader_FetchDependencyInterruptible(obj, type, text, &interrupted);
  if (code != KX_OOC_OK) return code;
  return interrupted ? NotEnough() : KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_ReturnDependency(void *obj, char *text) {
  // Frees with the member allocator that FetchDependency used, so the text must go back to the
  // reader it came from.
  tts_kx_OOCAllocator_Free(AsReader(obj)->memberAllocator, text);
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_FetchDependencyTypesInterruptible(void *obj, uint64_t **types, TAMR_U32 *count,
                                                                  int *interrupted) {
  if (types) *types = nullptr;
  if (count) *count = 0;
  if (interrupted) *interrupted = 0;
  if (types == nullptr || count == nullptr || interrupted == nullptr)
    return binblock_loc_ErrArg("FetchDependencyTypes");
  BinBlockStreamReader *r = AsReader(obj);
  DataSectionReader sr;
  bool built = false;
  const unsigned char *block = nullptr;
  TAMR_U32 size = 0;
  int code = DependencyBlock(r, &sr, &built, &block, &size, interrupted);
  if (code == KX_OOC_OK && !*interrupted) {
    // Two passes over the same block: the first counts the entries, the second fills an array of
    // exactly that size. Both stop at the same cut-off entry, so the index cannot pass the count.
    // Without entries the array stays null and the code OK.
    TAMR_U32 n = 0;
    ForEachDependency(block, size, [&](TAMR_U32, const char *, TAMR_U32) { return ++n, true; });
    if (n > 0) {
      uint64_t *out =
          static_cast<uint64_t *>(tts_kx_OOCAllocator_Malloc(r->memberAllocator, (size_t)n * sizeof(uint64_t), &code));
      if (out) {
        TAMR_U32 i = 0;
        ForEachDependency(block, size, [&](TAMR_U32 t, const char *, TAMR_U32) { return out[i++] = t, true; });
        *types = out;
        *count = n;
      }
    }
  }
  if (built) tts_kx_DataSectionReader_Des(&sr);
  return code;
}

int tts_kx_BinBlockStreamReader_FetchDependencyTypes(void *obj, uint64_t **types, TAMR_U32 *count) {
  int interrupted = 0;
  int code = tts_kx_BinBlockStreamReader_FetchDependencyTypesInterruptible(obj, types, count, &interrupted);
  if (code != KX_OOC_OK) return code;
  return interrupted ? NotEnough() : KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_ReturnDependencyTypes(void *obj, uint64_t *types) {
  tts_kx_OOCAllocator_Free(AsReader(obj)->memberAllocator, types);
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_ReturnDependencyTypesInterruptible(void *obj, uint64_t *types) {
  return tts_kx_BinBlockStreamReader_ReturnDependencyTypes(obj, types);
}

// ---------------------------------------------------------------------------
// Checking every checksum

namespace {

// One stream in progress during the checksum walk. Keeping the levels in an explicit array lets
// the walk enter nested streams without recursion and resume the outer table where it left off.
struct WalkLevel {
  BinBlockStreamReader *reader;
  TAMR_U32 next;   // next table entry to visit
  uint64_t end;    // stream bytes from the base that its sections may use
};

// Sections of one stream must not overlap each other or the header and
// table, and must lie inside the section that holds a nested stream; this
// keeps the walk bounded by the data however the tables are made.
bool SectionFits(const BinBlockStreamReader *r, TAMR_U32 index, uint64_t end) {
  const BinBlockSectionEntry &e = r->table[index];
  // Sums are formed in 64 bits, so an offset and a stored size near 2^32 cannot wrap to a small
  // end position.
  uint64_t tableEnd = KX_BBS_HEADER_SIZE + KX_BBS_SECTION_HEADER_SIZE + (uint64_t)r->tableStoredSize;
  uint64_t from = e.offset;
  uint64_t to = from + KX_BBS_SECTION_HEADER_SIZE + e.storedSize;
  if (from < tableEnd || to > end) return false;
  for (TAMR_U32 i = 0; i < index; ++i) {
    uint64_t f = r->table[i].offset;
    uint64_t t = f + KX_BBS_SECTION_HEADER_SIZE + r->table[i].storedSize;
    // Half-open ranges: [100, 200) and [200, 300) touch without overlapping, because 200 < 200 is
    // false, while [150, 250) overlaps the first. Comparing with earlier entries is enough, as the
    // walk asks for every index in turn.
    if (from < t && f < to) return false;
  }
  return true;
}

}  // namespace

int tts_kx_BinBlockStreamReader_CheckCRCInterruptible(void *obj, int *status, int *interrupted) {
  // The status starts as OK and is not changed when an error code is returned, so it carries a
  // verdict only with an OK code and no interruption.
  if (status) *status = KX_BBS_CRC_OK;
  if (interrupted) *interrupted = 0;
  if (status == nullptr || interrupted == nullptr) return binblock_loc_ErrArg("CheckCRC");
  BinBlockStreamReader *top = AsReader(obj);
  if (top->headerNotVerified) {
    *status = KX_BBS_CRC_NONE;
    return KX_OOC_OK;
  }
  // A reader opened without checks has not verified its header sum and
  // table checksums: the walk then starts from a checking opening.
  BinBlockStreamReader *verifier = nullptr;
  // The extra opening reads from the reader's own base, hence the seek, and forces checking on. It
  // uses the mode that hides stream failures, so a bad header shows up as headerInvalid below
  // instead of as an error.
  if (!top->checkCRC && !top->headerInvalid) {
    int missing = 0;
    if (!binblock_loc_Seek(&top->callbacks, top->instance, top->base))
      return binblock_loc_ErrCallback(binblock_loc_txtPfseek);
    int code = OpenNested(top, top->base, kModeCon3, false, &verifier, &missing, true);
    if (code != KX_OOC_OK) return code;
    top = verifier;
  }
  if (top->headerInvalid) {
    // A header that was cut short is a pause; one that was read but found wrong is a failed check.
    if (top->headerIncomplete) *interrupted = 1;
    else *status = KX_BBS_CRC_FAILED;
    if (verifier) tts_kx_RefCounted_DecRefCount(verifier);
    return KX_OOC_OK;
  }
  WalkLevel stack[kMaxWalkDepth];
  int depth = 1;
  // The outermost stream's length is not known here, so its limit is the largest 64-bit value.
  // Nested levels get the stored size of the section that holds them.
  stack[0] = {top, 0, ~(uint64_t)0};
  int code = KX_OOC_OK;
  int result = KX_BBS_CRC_OK;
  bool unchecked = false;
  bool stop = false;
  while (depth > 0 && !stop) {
    WalkLevel &level = stack[depth - 1];
    BinBlockStreamReader *r = level.reader;
    // A finished level is popped. Levels above the first own the reader that the walk opened; the
    // first belongs to the caller or to `verifier` and is released elsewhere.
    if (level.next >= r->sectionCount) {
      if (depth > 1) tts_kx_RefCounted_DecRefCount(r);
      --depth;
      continue;
    }
    // Advanced before the section is handled, so that after a nested stream is done the outer
    // level continues with the following entry.
    TAMR_U32 index = level.next++;
    if (!SectionFits(r, index, level.end)) {
      result = KX_BBS_CRC_FAILED;
      break;
    }
    const BinBlockSectionEntry &e = r->table[index];
    TAMR_U32 version = 0;
    uint64_t dataStart = 0;
    int missing = 0;
    // Seeks to the section by absolute position, so it does not matter where the previous section
    // or nested stream left the shared callbacks.
    code = ReadSectionHeader(r, e, &version, &dataStart, &missing);
    if (code == KX_OOC_DATA) {
      // A section header that differs from its entry is a failed check.
      code = KX_OOC_OK;
      result = KX_BBS_CRC_FAILED;
      break;
    }
    if (code != KX_OOC_OK) break;
    if (missing) {
      *interrupted = 1;
      break;
    }
    if (version == KX_BBS_NESTED_VERSION) {
      // The caller's stream takes the first place, which leaves room for 31 nested levels. A
      // deeper one ends the walk with a limit error, not with a failed checksum.
      if (depth == kMaxWalkDepth) {
        code = binblock_loc_Fail(KX_OOC_LIMIT, kTxtNotSupported);
        break;
      }
      BinBlockStreamReader *n = nullptr;
      int nestedMissing = 0;
      code = OpenNested(r, dataStart, kModeCon3, false, &n, &nestedMissing);
      if (code != KX_OOC_OK) break;
      // The hiding mode returned a reader even though its header was bad. It was not pushed on the
      // stack, so its reference is dropped here and not in the unwinding.
      if (n->headerInvalid) {
        if (n->headerIncomplete) *interrupted = 1;
        else result = KX_BBS_CRC_FAILED;
        tts_kx_RefCounted_DecRefCount(n);
        break;
      }
      // One nested stream without checksums is enough to make the final answer "none" instead of
      // "OK", while the walk goes on to look for real failures.
      if (n->headerNotVerified) unchecked = true;
      stack[depth++] = {n, 0, (uint64_t)e.storedSize};
      continue;
    }
    DataSectionReader sr;
    // Checking is requested explicitly, whatever the stream reader's own setting is.
    code = tts_kx_DataSectionReader_Con(&sr, r->memberAllocator, &r->callbacks, r->instance, dataStart, e.storedSize,
                                        1, r->crcBlockField);
    if (code != KX_OOC_OK) break;
    for (;;) {
      const unsigned char *block = nullptr;
      TAMR_U32 size = 0;
      int crc = KX_BBS_BLOCK_OK;
      int miss = 0;
      code = tts_kx_DataSectionReader_BorrowDataBlockWithCheckInterruptible(&sr, &block, &size, &crc, &miss);
      if (code != KX_OOC_OK) break;
      if (miss) {
        *interrupted = 1;
        // `break` leaves only the block loop; the flag ends the outer walk after the section
        // reader has been destroyed.
        stop = true;
        break;
      }
      if (crc == KX_BBS_BLOCK_MISMATCH) {
        result = KX_BBS_CRC_FAILED;
        stop = true;
        break;
      }
      // Ends on an empty block or as soon as nothing remains, which saves one more borrow at the
      // end of the section.
      if (size == 0 || sr.remaining == 0) break;
    }
    tts_kx_DataSectionReader_Des(&sr);
    if (code != KX_OOC_OK) break;
  }
  while (depth > 1) tts_kx_RefCounted_DecRefCount(stack[--depth].reader);
  // Released after the nested readers, which were opened without holding a reference of their
  // parent.
  if (verifier) tts_kx_RefCounted_DecRefCount(verifier);
  if (code != KX_OOC_OK) return code;
  // Only a clean and complete result is lowered to "none"; a failed check keeps its verdict, and
  // an interrupted walk reports the interruption.
  if (result == KX_BBS_CRC_OK && unchecked && !*interrupted) result = KX_BBS_CRC_NONE;
  *status = result;
  return KX_OOC_OK;
}

int tts_kx_BinBlockStreamReader_CheckCRC(void *obj, int *status) {
  int interrupted = 0;
  int code = tts_kx_BinBlockStreamReader_CheckCRCInterruptible(obj, status, &interrupted);
  // Unlike the other plain functions, this one reports missing data as a status of its own with an
  // OK code and raises no error.
  if (code == KX_OOC_OK && interrupted && status) *status = KX_BBS_CRC_ENDED_EARLY;
  return code;
}
