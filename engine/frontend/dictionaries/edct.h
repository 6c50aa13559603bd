// The editable user-dictionary store ("edct"): sub-dictionaries of keys
// with one or more entries, either modifiable (RWDCT, owning copies) or a
// read-only view over an archive in memory (RODCT); the archive format
// with its writer, both readers and the scrambling of archive bodies.
#ifndef KX_FRONTEND_DICTIONARIES_EDCT_H
#define KX_FRONTEND_DICTIONARIES_EDCT_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/binblock.h"
#include "platform/binblock_writer.h"
#include "platform/dict.h"
#include "platform/ooc.h"

// ---------------------------------------------------------------------------
// Archive layout (all integers little-endian, alignments counted from the
// header start). The archive is the data section 0x18B3B204 (version
// 0x10000) of a block stream of type 0x145CDEFA (version 0x10000).
//
// Prefix, scrambled archives only (8 bytes):
//   0  4  "_WZS" scrambled, "-WZS" already descrambled in place
//   4  4  u32 total length, prefix included
// Header (24 bytes):
//   0  u32 buffer type, 6 in the low 24 bits   12 u32 word count
//   4  u32 body length from the header on      16 u32 entry count
//   8  u32 reserved, 0                          20 u32 sub-dictionary count n
// then two NUL-terminated info strings (empty = absent), then 4-aligned
// u32 offsets[n] of the sub-dictionary blocks, each relative to the end of
// that array. Sub-dictionary block (4-aligned), header of 48 bytes:
//   0  u32 block length           24 u32 language-model block follows
//   4  u32 key encoding (0 UTF-8) 28 u32 engine-version string follows
//   8  i32 entry kind             32 u32 key count k
//   12 i32 entry format           36 u32 entry count
//   16 i32 entry variant          40 u32 key area length
//   20 u32 language follows       44 u32 data area length
// then the flagged language string, 129-byte language-model block and
// engine-version string (unaligned); 4-aligned u32 key offsets[k + 1] into
// the key area; the key area (NUL-terminated keys in ascending unsigned
// byte order); 4-aligned i32 data offsets[k + 1] relative to the data base;
// one byte 0xAA at the data base; the data area. A non-negative data
// offset j: key j has one item from |off j| to |off j+1|. A negative one:
// several items, each {align 2, u16 length, bytes}, aligned to 2 after the
// last one.

constexpr TAMR_U32 KX_EDCT_STREAM_TYPE = 0x145CDEFA;
constexpr TAMR_U32 KX_EDCT_STREAM_VERSION = 0x10000;
constexpr TAMR_U32 KX_EDCT_SECTION_ID = 0x18B3B204;
constexpr TAMR_U32 KX_EDCT_SECTION_VERSION = 0x10000;
// Sections the archive's block stream declares.
constexpr TAMR_U32 KX_EDCT_STREAM_DECLARED = 10;
constexpr TAMR_U32 KX_EDCT_BUFFER_TYPE = 6;
constexpr TAMR_U32 KX_EDCT_HEADER_SIZE = 24;
constexpr TAMR_U32 KX_EDCT_PREFIX_SIZE = 8;
constexpr TAMR_U32 KX_EDCT_SUB_HEADER_SIZE = 48;
// The language-model block: 128 bytes of text, NUL-padded, and a NUL.
constexpr TAMR_U32 KX_EDCT_LANGMODEL_SIZE = 128;
constexpr TAMR_U32 KX_EDCT_LANGMODEL_BLOCK = 129;
constexpr unsigned char KX_EDCT_PAD = 0xAA;

// Entry kinds and formats the editable dictionary writes.
constexpr TAMR_S32 KX_EDCT_KIND_PHONETIC = 0;  // format 0: 8-bit text
constexpr TAMR_S32 KX_EDCT_KIND_TYPE2 = 1;     // format 1: 16-bit units
constexpr TAMR_S32 KX_EDCT_KIND_ORTHO = 2;     // format 2: replacement text
constexpr TAMR_S32 KX_EDCT_KIND_TYPE8 = 3;     // format 1: 16-bit units
constexpr TAMR_S32 KX_EDCT_ANY = -1;

// Sizes of a new sub-dictionary's key-to-items DICT.
constexpr TAMR_U32 KX_EDCT_DICT_NODE_STEP = 10000;
constexpr TAMR_U32 KX_EDCT_DICT_DATA_STEP = 50000;

// ---------------------------------------------------------------------------
// Records

// One entry as the store hands it out or takes it in. Strings may be null;
// the language-model block is 128 bytes of text (or null).
struct EntryData {
  TAMR_S32 kind;
  TAMR_S32 format;
  TAMR_S32 variant;
  const char *language;
  const char *langModel;
  const char *engineVersion;
  const void *data;
  TAMR_U32 length;
};

// A sub-dictionary's description, also a lookup filter (-1 kind or
// variant and null strings accept anything).
struct EntryDataSpec {
  TAMR_S32 kind;
  TAMR_S32 variant;
  const char *language;
  const char *langModel;  // 128 bytes
  const char *engineVersion;
};

// One sub-dictionary of a modifiable store.
struct SubDct {
  TAMR_U32 keyCount;
  TAMR_U32 entryCount;
  TAMR_S32 kind;     // -1 until fixed
  TAMR_S32 format;   // -1 until fixed
  TAMR_S32 variant;  // -1 = any
  char *language;
  char *langModel;   // 129 bytes, or null
  char *engineVersion;
  DICT items;
  SubDct *next;
};

// One sub-dictionary of a read-only view: pointers into the archive, all
// checked against it when the view was opened.
struct ROSUBDCT {
  const unsigned char *header;
  const char *language;
  const char *langModel;
  const char *engineVersion;
  const unsigned char *keyOffsets;
  const char *keyArea;
  const unsigned char *dataOffsets;
  const unsigned char *dataBase;
  TAMR_U32 keyCount;
  TAMR_U32 baseAt;    // offset of the data base from the header start (for item alignment)
  TAMR_U32 wideKeys;  // UTF-16 keys; only the copy into a modifiable store reads them so
  ROSUBDCT *next;
};

struct EdctDct {
  char *info1;  // RWDCT: owned copies; RODCT: into the archive
  char *info2;
  TAMR_U32 wordCount;
  TAMR_U32 entryCount;
  TAMR_U32 readOnly;
  TAMR_U32 scrambled;
  OOCAllocator *allocator;
  SubDct *subs;          // RWDCT, in creation order
  ROSUBDCT *roSubs;      // RODCT, in archive order
  void *ownedArchive;    // an archive buffer the store frees at close, or null
};

struct EdctDctInfo {
  const char *info1;
  const char *info2;
  TAMR_U32 scrambled;
  TAMR_U32 wordCount;
  TAMR_U32 entryCount;
};

struct EdctDctIt {
  OOCAllocator *allocator;
  EdctDct *store;
  EntryData *entries;    // the current key's, or null
  TAMR_U32 entryCount;
  char *key;             // RODCT: into the archive; RWDCT: a copy
  TAMR_U32 ended;
  TAMR_U32 computed;
  TAMR_U32 newSubDct;
  TAMR_U32 wantKey;
  TAMR_U32 wantEntries;
  SubDct *sub;
  ROSUBDCT *roSub;
  TAMR_U32 keyIndex;     // RODCT
  DICTITT dictIt;        // RWDCT
  TAMR_U32 dictItOpen;
};

// ---------------------------------------------------------------------------
// Store operations. All results are object-model codes.

// `archive` (may be null) is `size` bytes and is descrambled in place when
// tagged. A read-only store is a view that borrows the archive, which must
// outlive it; a modifiable one copies everything.
int tts_kx_edct_DctOpen(OOCAllocator *alloc, void *archive, TAMR_U32 size, TAMR_U32 readOnly, EdctDct **out);
int tts_kx_edct_DctClose(EdctDct *dct);
int tts_kx_edct_DctGetInfo(EdctDct *dct, EdctDctInfo *info);
int tts_kx_edct_DctFreeInfo(EdctDct *dct, EdctDctInfo *info);
int tts_kx_edct_DctSetInfo(EdctDct *dct, const EdctDctInfo *info);
int tts_kx_edct_DctAddEntry(EdctDct *dct, const char *key, const EntryData *entries, TAMR_U32 count);
int tts_kx_edct_DctRemoveEntry(EdctDct *dct, const char *key);
// The caller gives the entries back with DctFreeEntryData.
int tts_kx_edct_DctGetEntryData(EdctDct *dct, const char *key, const EntryDataSpec *filter, EntryData **out,
                                TAMR_U32 *count);
int tts_kx_edct_DctFreeEntryData(EdctDct *dct, EntryData *entries, TAMR_U32 count);
// One allocation: the records, then their strings and 128-byte blocks.
int tts_kx_edct_DctGetAllEntryDataSpec(EdctDct *dct, EntryDataSpec **out, TAMR_U32 *count);
int tts_kx_edct_DctFreeAllEntryDataSpec(EdctDct *dct, EntryDataSpec *specs, TAMR_U32 count);
int tts_kx_edct_DctInitSubDctFromTransSpec(EdctDct *dct, const EntryData *entry);

// Iterators: every key of every sub-dictionary, in ascending order within
// one. What Current hands out belongs to the iterator until the next
// Increment, Reset or Close.
int tts_kx_edct_DctItOpen(OOCAllocator *alloc, EdctDct *dct, EdctDctIt **out);
int tts_kx_edct_DctItClose(EdctDctIt *it);
int tts_kx_edct_DctItReset(EdctDctIt *it);
int tts_kx_edct_DctItHasEnded(EdctDctIt *it, TAMR_U32 *ended);
int tts_kx_edct_DctItCurrent(EdctDctIt *it, const char **key, EntryData **entries, TAMR_U32 *count,
                             TAMR_U32 *newSubDct);
int tts_kx_edct_DctItIncrement(EdctDctIt *it);

// ---------------------------------------------------------------------------
// Archives

// With a null buffer only *size is set; otherwise the archive is written
// into the *size bytes given and *size becomes its length.
int tts_kx_edct_DctArchive(EdctDct *dct, void *buffer, TAMR_U32 *size, TAMR_U32 scramble);
int tts_kx_DctArchive(EdctDct *dct, void *buffer, TAMR_U32 *size, TAMR_U32 scramble);
// Fills an empty modifiable store from an archive body of `size` bytes.
int tts_kx_DctFromArchive(EdctDct *dct, const void *archive, TAMR_U32 size);
// A view over an archive body of `size` bytes; every offset and length is
// checked against those bytes before the view is handed out.
int tts_kx_edct_Open_RODCT(OOCAllocator *alloc, const void *archive, TAMR_U32 size, EdctDct **out);
// Descrambles a tagged archive in place (once: the tag changes) and moves
// *archive and *size past the prefix; untagged archives stay as they are.
int tts_kx_DctDecryptArchive(unsigned char **archive, TAMR_U32 *size, TAMR_U32 *scrambled);
// The writer's scrambling of `n` body bytes, and its inverse.
void tts_kx_edct_ScrambleBody(unsigned char *body, size_t n);
void tts_kx_edct_DescrambleBody(unsigned char *body, size_t n);

// The archive as a whole block stream to a caller's stream.
int tts_kx_edct_DctArchiveStream(EdctDct *dct, const BinBlockStreamWriterCallbacks *callbacks, void *handle,
                                 const BinBlockStreamParams *params, TAMR_U32 scramble);
// Reads the archive section of a caller's block stream and opens it; the
// store keeps the section's buffer until it is closed.
int tts_kx_edct_DctOpenFromStream(OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks, void *handle,
                                  const BinBlockStreamParams *params, TAMR_U32 readOnly, EdctDct **out);
// Reads section 0x18B3B204 of an archive stream into a buffer from `alloc`
// (the caller frees it) after the type and version checks.
int tts_kx_edct_ReadArchiveSection(OOCAllocator *alloc, KxBbsReaderRef reader, void **buffer, TAMR_U32 *size);
// Writes header (unless written), then the section lending it `archive`.
int tts_kx_edct_WriteArchiveSection(BinBlockStreamWriter *writer, const void *archive, TAMR_U32 size);

#endif
