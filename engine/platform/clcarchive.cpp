// QBAR archive object: parses the archive section of a block stream into an
// entry table and reads entry data back; the broker's memory reader.
#include "platform/clcarchive.h"

#include "platform/cstdlib.h"
#include "platform/dataclass.h"
#include "platform/log.h"

namespace {

// Builds an archive object in three steps: ObjOpen makes an empty one, Parse fills its entry
// table, and ObjClose tears it down. GetData serves windows of entry data in between. Parse runs
// once per object and closes the object itself when it fails. A local cursor walks the section
// from front to back and checks each size against what is left. In stream mode the section reader
// stays in the object and GetData seeks in it; in memory mode the readers are released once the
// copies are made. The callbacks at the end let a block stream be read from plain memory.
const ModInfo clcarchive_loc_modInfo = {"CLCARCHIVE", "1.0", KX_MOD_KXCLCAPI};

// Section versions read, each through the block stream's version test.
constexpr TAMR_U32 clcarchive_loc_versions[] = {0xC0000, 0xB0000, 0xA0000, 0x90000, 0x80000, 0x70100};

// For failed calls only: a success code passed in would come back as a format error too.
TAMR_ERROR clcarchive_loc_FromOoc(int code) {
  return code == KX_OOC_RESOURCE ? KX_CLC_ERR_NO_MEMORY : KX_CLC_ERR_FORMAT;
}

// The first listed version that the stream's test accepts decides. With none accepted, the old
// version gets its chance only when the broker string does not contain "/cfg4".
bool clcarchive_loc_SectionVersionAccepted(TAMR_U32 version, const char *brokerString) {
  for (TAMR_U32 v : clcarchive_loc_versions)
    if (tts_kx_BinBlockStreamReader_IsVersionAccepted(version, v)) return true;
  return tts_kx_cstdlib_strstr(brokerString, "/cfg4") == nullptr &&
         tts_kx_BinBlockStreamReader_IsVersionAccepted(version, KX_CLC_SECTION_VERSION_OLD);
}

// Compares field by field, the first difference deciding: 5.9.9 and 6.2.200 pass, 6.3.2 is the
// last accepted, 6.3.3 and 7.0.0 are refused.
bool clcarchive_loc_VersionAccepted(unsigned major, unsigned minor, unsigned patch) {
  if (major != KX_CLC_MAX_MAJOR) return major < KX_CLC_MAX_MAJOR;
  if (minor != KX_CLC_MAX_MINOR) return minor < KX_CLC_MAX_MINOR;
  return patch <= KX_CLC_MAX_PATCH;
}

// Releases a reference; a release whose destruction failed is tried once
// more, which frees what is left. False when the first release failed.
bool clcarchive_loc_Release(RefCounted *r) {
  if (tts_kx_RefCounted_DecRefCount(r) == KX_OOC_OK) return true;
  tts_kx_RefCounted_DecRefCount(r);
  return false;
}

// Both pointers are cleared even when a release fails, so a second call, such as ObjClose after a
// memory-mode Parse, finds nothing to release and returns true.
bool clcarchive_loc_ReleaseReaders(KxBrkArchive *a) {
  bool ok = true;
  // The section reader holds a reference of the stream reader: it goes first.
  if (a->section != nullptr) ok = clcarchive_loc_Release(static_cast<RefCounted *>(KX_OOC_SELF(a->section)));
  a->section = nullptr;
  // The release stands left of the && so that it still runs when the section reader's release has
  // failed.
  if (a->reader != nullptr) ok = clcarchive_loc_Release(&a->reader->refCounted) && ok;
  a->reader = nullptr;
  return ok;
}

// Sequential reads of the archive section, with the position they reached.
struct Cursor {
  // Borrowed from the archive; the cursor takes no reference.
  KxRandomReaderRef section;
  TAMR_U32 size;      // payload bytes of the section
  TAMR_U32 position;  // next payload byte

  // Cannot wrap: position starts at 0 and moves only by amounts already checked against this
  // value, so position <= size holds.
  TAMR_U32 Remaining() const { return size - position; }

  // A request past the end fails before the reader is touched. The position moves only on success,
  // so after a reader error it may no longer match the reader; the parse stops at the first
  // failure.
  int Read(void *buffer, TAMR_U32 n) {
    if (n > Remaining()) return KX_OOC_DATA;
    int code = KX_BBS_CALL(section, Read, buffer, n);
    if (code == KX_OOC_OK) position += n;
    return code;
  }
  // Seeks to an absolute payload position, which relies on position matching the reader. The one
  // caller has checked that a run record follows, so the target stays below size.
  int Skip(TAMR_U32 n) {
    if (n > Remaining()) return KX_OOC_DATA;
    int code = KX_BBS_CALL(section, Seek, position + n);
    if (code == KX_OOC_OK) position += n;
    return code;
  }
  int Read16(TAMR_U32 *v) {
    TAMR_U16 x = 0;
    int code = Read(&x, 2);
    *v = x;
    return code;
  }
  int Read32(TAMR_U32 *v) { return Read(v, 4); }
};

// Code 0 with a null reason means success. The reasons are string literals, so they outlive the
// archive and need no freeing.
struct ParseFailure {
  TAMR_ERROR code;
  const char *why;
};

// Grows the list in fixed steps: the first record makes room for 100, the 101st for 200. The new
// block goes to a local first, so when growing fails e->runs still holds the old block for
// ObjClose to free.
bool clcarchive_loc_AddRun(KxHeap *heap, KxClcEntry *e, const KxClcRunRecord &run) {
  if (e->runCount == e->runCapacity) {
    size_t grown = (size_t)e->runCapacity + KX_CLC_RUN_GROWTH;
    void *p = tts_kx_heap_Realloc(heap, e->runs, grown * sizeof(KxClcRunRecord));
    if (p == nullptr) return false;
    e->runs = static_cast<KxClcRunRecord *>(p);
    e->runCapacity = (TAMR_U32)grown;
  }
  e->runs[e->runCount++] = run;
  return true;
}

// Reads entry `index` (its table slot is zeroed) and its run records.
ParseFailure clcarchive_loc_ReadEntry(KxBrkArchive *a, Cursor &c, TAMR_U32 index) {
  KxClcEntry *e = &a->entries[index];
  KxHeap *heap = a->heap;
  TAMR_U32 nameLength = 0;
  if (c.Read16(&nameLength) != KX_OOC_OK) return {KX_CLC_ERR_FORMAT, "entry cut short"};
  // Sizes are checked against what the section still holds before anything
  // is allocated for them: the name, the size field and the closing record
  // must follow.
  if ((uint64_t)nameLength + 4 + KX_CLC_RUN_RECORD_SIZE > c.Remaining())
    return {KX_CLC_ERR_FORMAT, "entry name past the end of the archive"};
  // Stored in the table at once, as are the data and runs below, so that an early return leaks
  // nothing: the failed Parse closes the archive, which frees every slot.
  e->name = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)nameLength + 1));
  if (e->name == nullptr) return {KX_CLC_ERR_NO_MEMORY, "no memory"};
  int code = c.Read(e->name, nameLength);
  if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "entry name unreadable"};
  e->name[nameLength] = 0;

  TAMR_U32 size = 0;
  if (c.Read32(&size) != KX_OOC_OK) return {KX_CLC_ERR_FORMAT, "entry cut short"};
  // The sum is taken in 64 bits: a size of 0xFFFFFFFF plus 9 would wrap to 8 in 32 bits and pass.
  if ((uint64_t)size + KX_CLC_RUN_RECORD_SIZE > c.Remaining())
    return {KX_CLC_ERR_FORMAT, "entry data past the end of the archive"};
  e->size = size;
  e->offset = c.position;
  // Entry 0 is held in memory in both modes. Other entries in stream mode keep a null data
  // pointer, which is what sends GetData to the section reader.
  if (a->mode == KX_CLC_MODE_MEMORY || index == 0) {
    if (size > 0) {
      e->data = static_cast<unsigned char *>(tts_kx_heap_Alloc(heap, size));
      if (e->data == nullptr) return {KX_CLC_ERR_NO_MEMORY, "no memory"};
      code = c.Read(e->data, size);
      if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "entry data unreadable"};
    }
  } else {
    code = c.Skip(size);
    if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "entry data unreadable"};
  }

  // Each round consumes 9 bytes, so a list without its closing record ends in a read error at the
  // end of the section at the latest.
  for (;;) {
    unsigned char raw[KX_CLC_RUN_RECORD_SIZE];
    code = c.Read(raw, sizeof raw);
    if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "run records cut short"};
    KxClcRunRecord run;
    // Fields are picked out by offset because the record is packed: start sits at byte 1 and
    // length at byte 5, unlike in the struct.
    run.count = raw[0];
    tts_kx_cstdlib_memcpy(&run.start, raw + 1, 4);
    tts_kx_cstdlib_memcpy(&run.length, raw + 5, 4);
    if (run.count == 0 && run.start == 0 && run.length == 0) break;
    // With size 100, start 40 and count 5, a length of 12 ends at 100 and passes, while 13 ends at
    // 105 and is refused. A record with only a length is neither checked nor taken as the closing
    // one.
    if ((run.count != 0 || run.start != 0) &&
        (run.start > size || (uint64_t)run.start + (uint64_t)run.count * run.length > size))
      return {KX_CLC_ERR_FORMAT, "run record outside its entry"};
    // Memory mode reads and checks the records as well, since the next entry starts right after
    // them.
    if (a->mode == KX_CLC_MODE_STREAM && !clcarchive_loc_AddRun(heap, e, run))
      return {KX_CLC_ERR_NO_MEMORY, "no memory"};
  }
  return {0, nullptr};
}

// Leaves whatever it has built in the archive on failure; the caller closes it.
ParseFailure clcarchive_loc_Parse(KxBrkArchive *a, const BinBlockStreamCallbacks *callbacks, void *source,
                                  const BinBlockStreamParams *params) {
  int code = tts_kx_PNEW_BinBlockStreamReader_Con(&a->allocator, &a->allocator, callbacks, source, params,
                                                  &a->reader);
  if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "not a block stream"};
  TAMR_U32 version = 0;
  code = tts_kx_BinBlockStreamReader_GetSectionDataRandomReader(a->reader, KX_CLC_SECTION_ID, 0, &a->section,
                                                               &version);
  if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "no archive section"};
  a->sectionVersion = version;
  if (!clcarchive_loc_SectionVersionAccepted(version, a->brokerString))
    return {KX_CLC_ERR_FORMAT, "archive section version not supported"};

  Cursor c{a->section, KX_BBS_CALL(a->section, GetDataSize), 0};
  if (c.size < KX_CLC_HEADER_SIZE) return {KX_CLC_ERR_FORMAT, "archive header cut short"};
  // The section's size is only a claim of its table. Its last byte is read
  // once, so that every size checked against it below is backed by data
  // and no allocation can outgrow the stream.
  unsigned char last = 0;
  // The header check above keeps size - 1 from wrapping.
  code = KX_BBS_CALL(c.section, Seek, c.size - 1);
  if (code == KX_OOC_OK) code = KX_BBS_CALL(c.section, Read, &last, 1);
  // The cursor counts from 0 and reads wherever the reader stands, so the reader must go back to
  // the start.
  if (code == KX_OOC_OK) code = KX_BBS_CALL(c.section, Seek, 0);
  if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "archive section cut short"};

  unsigned char head[7];
  code = c.Read(head, sizeof head);
  if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "archive header unreadable"};
  if (head[0] != 'Q' || head[1] != 'B' || head[2] != 'A' || head[3] != 'R')
    return {KX_CLC_ERR_FORMAT, "not a QBAR archive"};
  if (!clcarchive_loc_VersionAccepted(head[4], head[5], head[6]))
    return {KX_CLC_ERR_FORMAT, "archive version not supported"};
  TAMR_U32 count = 0;
  code = c.Read32(&count);
  if (code != KX_OOC_OK) return {clcarchive_loc_FromOoc(code), "archive header unreadable"};
  // An entry takes at least 15 bytes, so 31 remaining bytes allow 2 entries and not 3. In 32 bits
  // a count of 286331154 would give a product of 14 and pass.
  if ((uint64_t)count * KX_CLC_MIN_ENTRY_SIZE > c.Remaining())
    return {KX_CLC_ERR_FORMAT, "more entries than the archive can hold"};
  if (count > 0) {
    a->entries = tts_kx_heap_New<KxClcEntry>(a->heap, count);
    if (a->entries == nullptr) return {KX_CLC_ERR_NO_MEMORY, "no memory"};
    // Set before the entries are read, so that ObjClose also frees those of a parse that stops
    // halfway; slots not reached hold null pointers.
    a->entryCount = count;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    ParseFailure f = clcarchive_loc_ReadEntry(a, c, i);
    if (f.code != 0) return f;
  }
  return {0, nullptr};
}

}  // namespace

TAMR_ERROR tts_kx_clcarchive_ObjOpen(KX_HRESOURCE hRsrc, const char *brokerString, KxBrkArchive **archive) {
  if (archive) *archive = nullptr;
  if (archive == nullptr || brokerString == nullptr) return KX_CLC_ERR_INVALID_ARG;
  RsrcRecord *rec = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &rec) != 0 || rec == nullptr || rec->pHeap == nullptr)
    return KX_CLC_ERR_INVALID_ARG;
  KxHeap *heap = rec->pHeap;
  // The fields not set below must start at zero: Parse tests parsed, and ObjClose tests the
  // readers and dataHandle and loops up to entryCount.
  auto *a = tts_kx_heap_New<KxBrkArchive>(heap);
  if (a == nullptr) return KX_CLC_ERR_NO_MEMORY;
  a->rsrc = rec;
  a->heap = heap;
  size_t n = tts_kx_cstdlib_strlen(brokerString);
  a->brokerString = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
  if (a->brokerString == nullptr) {
    tts_kx_heap_Free(heap, a);
    return KX_CLC_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(a->brokerString, brokerString, n + 1);
  // Set up last. ObjClose destroys the allocator, so the failures up to here free the pieces by
  // hand instead of calling it.
  if (tts_kx_OOCAllocator_ConOnHeap(&a->allocator, heap) != KX_OOC_OK) {
    tts_kx_heap_Free(heap, a->brokerString);
    tts_kx_heap_Free(heap, a);
    return KX_CLC_ERR_FORMAT;
  }
  *archive = a;
  return 0;
}

TAMR_ERROR tts_kx_clcarchive_Parse(KxBrkArchive *archive, const BinBlockStreamCallbacks *callbacks, void *source,
                                   const BinBlockStreamParams *params, TAMR_U32 mode) {
  if (archive == nullptr || archive->parsed) return KX_CLC_ERR_INVALID_ARCHIVE;
  if (callbacks == nullptr || callbacks->pfread == nullptr || callbacks->pfseek == nullptr || source == nullptr ||
      (mode != KX_CLC_MODE_STREAM && mode != KX_CLC_MODE_MEMORY))
    return KX_CLC_ERR_INVALID_ARG;
  archive->parsed = 1;
  archive->mode = mode;
  ParseFailure f = clcarchive_loc_Parse(archive, callbacks, source, params);
  // All entry data has been copied by now, so the source can go. A reader that fails to shut down
  // makes the whole parse fail.
  if (f.code == 0 && mode == KX_CLC_MODE_MEMORY && !clcarchive_loc_ReleaseReaders(archive))
    f = {KX_CLC_ERR_FORMAT, "the source refused to finish"};
  if (f.code != 0) {
    // Logged before the close, which frees the broker string and the archive.
    tts_kx_log_OutText(archive->rsrc->pLog, &clcarchive_loc_modInfo, KX_LOG_LEVEL_DETAIL, 0,
                       "clcarchive_Parse : %s refused: %s", archive->brokerString, f.why);
    tts_kx_clcarchive_ObjClose(archive);
    return f.code;
  }
  return 0;
}

TAMR_ERROR tts_kx_clcarchive_GetData(KxBrkArchive *archive, TAMR_U32 index, TAMR_U32 offset, TAMR_U32 size,
                                     void **buffer) {
  if (buffer) *buffer = nullptr;
  if (archive == nullptr || !archive->parsed) return KX_CLC_ERR_INVALID_ARCHIVE;
  if (buffer == nullptr || index >= archive->entryCount) return KX_CLC_ERR_INVALID_ARG;
  const KxClcEntry &e = archive->entries[index];
  // A window may end exactly at the entry's end, so an empty one at offset == e.size is valid. The
  // 64-bit sum keeps 0xFFFFFFFF + 2 from wrapping to 1.
  if ((uint64_t)offset + size > e.size) return KX_CLC_ERR_INVALID_ARG;
  // At least three zero bytes follow the data, and a size of 0 still yields a buffer the caller
  // must free.
  auto *b = static_cast<unsigned char *>(tts_kx_heap_Calloc(archive->heap, 1, (size_t)size + 3));
  if (b == nullptr) return KX_CLC_ERR_NO_MEMORY;
  if (size > 0) {
    int code = KX_OOC_OK;
    if (e.data != nullptr) {
      tts_kx_cstdlib_memcpy(b, e.data + offset, size);
    } else if (archive->section != nullptr) {
      // offset + size <= e.size, and the entry lies inside the section.
      code = KX_BBS_CALL(archive->section, Seek, e.offset + offset);
      // Seek and read are two steps on one shared reader, so stream-mode calls on the same archive
      // must not overlap.
      if (code == KX_OOC_OK) code = KX_BBS_CALL(archive->section, Read, b, size);
    } else {
      code = KX_OOC_STATE;  // memory mode keeps no source
    }
    if (code != KX_OOC_OK) {
      tts_kx_heap_Free(archive->heap, b);
      return KX_CLC_ERR_FORMAT;
    }
  }
  *buffer = b;
  return 0;
}

// The archive is gone afterwards even when an error is returned; the error only tells that a
// reader's release failed.
TAMR_ERROR tts_kx_clcarchive_ObjClose(KxBrkArchive *archive) {
  if (archive == nullptr) return KX_CLC_ERR_INVALID_ARCHIVE;
  KxHeap *heap = archive->heap;
  // Comes first because the readers still call into the data handle and their memory belongs to
  // the allocator destroyed below.
  bool ok = clcarchive_loc_ReleaseReaders(archive);
  if (archive->dataHandle != nullptr) {
    tts_kx_osspi_DataClose(archive->dataHandle);
    archive->dataHandle = nullptr;
  }
  for (TAMR_U32 i = 0; i < archive->entryCount; ++i) {
    KxClcEntry &e = archive->entries[i];
    tts_kx_heap_Free(heap, e.name);
    tts_kx_heap_Free(heap, e.data);
    tts_kx_heap_Free(heap, e.runs);
  }
  tts_kx_heap_Free(heap, archive->entries);
  tts_kx_heap_Free(heap, archive->brokerString);
  // The allocator is a member of the archive, so it is destroyed before the object's own memory is
  // freed.
  tts_kx_OOCAllocator_Des(&archive->allocator);
  tts_kx_heap_Free(heap, archive);
  return ok ? 0 : KX_CLC_ERR_FORMAT;
}

// ---------------------------------------------------------------------------
// Memory reader

namespace {

// With 10 bytes, position 4 and three 4-byte elements asked for, 6 bytes are left: one element is
// copied and the position becomes 8. The next such call returns 0 and leaves the last 2 bytes
// unread. Dividing what is left, rather than multiplying the request, avoids overflow.
size_t clcarchive_loc_MemRead(void *buffer, size_t elementSize, size_t count, void *instance) {
  auto *m = static_cast<KxClcMemReader *>(instance);
  if (m == nullptr || buffer == nullptr || elementSize == 0 || count == 0 || m->position >= m->size) return 0;
  size_t left = m->size - m->position;
  size_t elements = left / elementSize;
  if (elements > count) elements = count;
  size_t bytes = elements * elementSize;
  if (bytes > 0) tts_kx_cstdlib_memcpy(buffer, static_cast<const unsigned char *>(m->data) + m->position, bytes);
  m->position += (TAMR_U32)bytes;
  return elements;
}

// The target is worked out in 64 bits and the position changes only on success. With 10 bytes, 9
// is the last valid target; with none, every seek fails. Reading can still bring the position to
// the size itself.
int clcarchive_loc_MemSeek(void *instance, long offset, int origin) {
  auto *m = static_cast<KxClcMemReader *>(instance);
  if (m == nullptr) return -1;
  int64_t target;
  if (origin == 0) target = offset;
  else if (origin == 1) target = (int64_t)m->position + offset;
  else return -1;
  if (target < 0 || target >= (int64_t)m->size) return -1;
  m->position = (TAMR_U32)target;
  return 0;
}

// Reads and seeks never move the position beyond the size, so 1 means that the fields were set
// that way from outside.
int clcarchive_loc_MemError(void *instance) {
  auto *m = static_cast<KxClcMemReader *>(instance);
  return m != nullptr && m->position > m->size ? 1 : 0;
}

int clcarchive_loc_MemFinished(void *) { return 0; }

}  // namespace

// The last two functions share one signature, so swapping them would still compile.
const BinBlockStreamCallbacks tts_kx_clcarchive_g_MemReaderCallbacks = {
    &clcarchive_loc_MemRead, &clcarchive_loc_MemSeek, &clcarchive_loc_MemError, &clcarchive_loc_MemFinished};
