// Compiled-dictionary tables: the key side (key automaton, alphabet,
// constants) and the value side (value automaton, address table, value
// characters), and the look-up of a key's value text.
#include <stddef.h>

#include "frontend/dictionaries/cdct.h"
#include "platform/errcodes.h"

namespace {

TAMR_U32 hlp_Le16(const unsigned char *p) { return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8); }
// `at` is a byte offset into the constants block, not a word index.
TAMR_U32 hlp_Word(const CDSHash *h, TAMR_U32 at) { return hlp_Le16(h->constants->data + at); }
// The alphabet holds all key units first and then their codes in the same order, 2 bytes each.
// With 3 entries the units fill bytes 0 to 5 and the codes 6 to 11, so code 1 is read at 2 * (3 +
// 1) = 8.
TAMR_U32 hlp_Unit(const CDSHash *h, TAMR_U32 i) { return hlp_Le16(h->alphabet + 2 * (size_t)i); }
TAMR_U32 hlp_Code(const CDSHash *h, TAMR_U32 i) {
  return hlp_Le16(h->alphabet + 2 * ((size_t)h->alphabetSize + i));
}

// Byte offsets into the constants block. The key and value counts take two words each, high word
// first, although the bytes within a word are low byte first.
constexpr TAMR_U32 kEdcoWidth = 0, kEdcoSeparator = 2, kEdcoBufferSize = 4, kEdcoKeyEnd = 8, kEdcoKeys = 10,
                   kEdcoValues = 14, kEdcoName = 18, kEdcoType = 22;

// The plain object destructor is enough because EDConstants only borrows its data; CDSHash owns
// and frees the buffer.
const OOCClass kConstantsClass = {sizeof(EDConstants), tts_kx_GetObjectClass, tts_kx_Object_Des};

int hlp_CheckStream(KxBbsReaderRef reader) {
  if (KX_BBS_CALL(reader, GetType) != KX_CDCT_STREAM_TYPE)
    return tts_kx_err_GenerateErrorData("Wrong Buffer Type");
  if (!tts_kx_BinBlockStreamReader_IsVersionAccepted(KX_BBS_CALL(reader, GetVersion),
                                                     KX_CDCT_STREAM_VERSION)) {
    return tts_kx_err_GenerateErrorVersion("Wrong Buffer Version");
  }
  return KX_OOC_OK;
}

int hlp_NestedFsm(OOCAllocator *alloc, KxBbsReaderRef reader, TAMR_U32 id, EHashTableFSM **out) {
  return tts_kx_cdct_FromNested(alloc, reader, id, out, tts_kx_PNEW_EHashTableFSM_Con2);
}

// Fits only types with a direct `pelix` member, since the last entry is the offset of the
// interface field within Type.
#define KX_CDS_PELIX_OPS(Type)                                                                            \
  {                                                                                                       \
    tts_kx_PelixObject_QueryInterface, tts_kx_PelixObject_SetUserData, tts_kx_PelixObject_GetUserData,    \
        tts_kx_PelixObject_IsClosable, tts_kx_RefCounted_DecRefCount, tts_kx_RefCounted_IncRefCount,      \
        tts_kx_PelixObject_SetLogger, tts_kx_PelixObject_GetLogger, offsetof(Type, pelix.objectInterface) \
  }

}  // namespace

const PelixObjectClass tts_kx___CDSHash = {
    {{sizeof(CDSHash), tts_kx_GetPelixObjectClass, tts_kx_CDSHash_Des},
     tts_kx_RefCounted_IncRefCount,
     tts_kx_RefCounted_DecRefCount,
     tts_kx_RefCounted_GetRefCount},
    KX_CDS_PELIX_OPS(CDSHash),
};
// Written out in full because the pelix part of a CDSBase lies inside `hash`, where the offset in
// the macro cannot reach it.
const PelixObjectClass tts_kx___CDSBase = {
    {{sizeof(CDSBase), tts_kx_GetCDSHashClass, tts_kx_CDSBase_Des},
     tts_kx_RefCounted_IncRefCount,
     tts_kx_RefCounted_DecRefCount,
     tts_kx_RefCounted_GetRefCount},
    {tts_kx_PelixObject_QueryInterface, tts_kx_PelixObject_SetUserData, tts_kx_PelixObject_GetUserData,
     tts_kx_PelixObject_IsClosable, tts_kx_RefCounted_DecRefCount, tts_kx_RefCounted_IncRefCount,
     tts_kx_PelixObject_SetLogger, tts_kx_PelixObject_GetLogger,
     offsetof(CDSBase, hash.pelix.objectInterface)},
};

const OOCClass *tts_kx_GetCDSHashClass(void) { return &tts_kx___CDSHash.refCounted.object; }
const OOCClass *tts_kx_GetCDSBaseClass(void) { return &tts_kx___CDSBase.refCounted.object; }
const OOCClass *tts_kx_GetEDConstantsClass(void) { return &kConstantsClass; }

int tts_kx_EDConstants_Con(EDConstants *c, OOCAllocator *, const unsigned char *data, TAMR_U32 size) {
  tts_kx_Object_Con(&c->object);
  c->object.cls = &kConstantsClass;
  c->data = data;
  if (size != KX_EDCO_SIZE) return tts_kx_err_GenerateErrorArg("u32BufferSize");
  const TAMR_U32 width = hlp_Le16(data + kEdcoWidth);
  // The width is the number of bits in one address entry. Zero would make every key read the same
  // empty entry, and anything above 31 is refused before a look-up can use it.
  if (width == 0 || width > 31) return tts_kx_err_GenerateErrorData("invalid address width");
  return KX_OOC_OK;
}

int tts_kx_PNEW_EDConstants_Con(OOCAllocator *alloc, const unsigned char *data, TAMR_U32 size,
                                EDConstants **out) {
  return tts_kx_cdct_New(alloc, out, tts_kx_EDConstants_Con, data, size);
}

// ---------------------------------------------------------------------------
// CDSHash

int tts_kx_CDSHash_Con(CDSHash *obj, OOCAllocator *alloc, KxBbsReaderRef reader) {
  // All fields are set before the first return, so an object whose loading stopped at any step can
  // still be given to the destructor.
  int code = tts_kx_PelixObject_Con(&obj->pelix);
  obj->pelix.refCounted.object.cls = tts_kx_GetCDSHashClass();
  obj->pelix.allocator = alloc;
  obj->keys = nullptr;
  obj->alphabetSize = 0;
  obj->alphabet = nullptr;
  obj->constantsBuffer = nullptr;
  obj->constants = nullptr;
  obj->allocator = alloc;
  if (code != KX_OOC_OK) return code;
  // CDSBase_Con relies on this check: it passes a null reader to get an initialised but empty
  // object.
  if (alloc == nullptr || reader == nullptr) return tts_kx_err_GenerateErrorArg("pReader");
  code = hlp_CheckStream(reader);
  if (code == KX_OOC_OK) code = hlp_NestedFsm(alloc, reader, KX_CDCT_ID("EDKE"), &obj->keys);
  TAMR_U32 size = 0;
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("EDEC"), &obj->alphabet, &size);
  // An entry is a 2-byte unit and a 2-byte code, so 12 bytes make 3 entries. Odd bytes at the end
  // are dropped by the division and never read.
  obj->alphabetSize = size / 4;
  if (code == KX_OOC_OK && obj->alphabetSize == 0) code = tts_kx_err_GenerateErrorData("empty key alphabet");
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("EDCO"), &obj->constantsBuffer, &size);
  if (code == KX_OOC_OK)
    code = tts_kx_PNEW_EDConstants_Con(alloc, obj->constantsBuffer, size, &obj->constants);
  return code;
}

int tts_kx_CDSHash_Des(void *o) {
  CDSHash *obj = static_cast<CDSHash *>(o);
  OOCAllocator *a = obj->allocator;
  tts_kx_OOCAllocator_Free(a, obj->constantsBuffer);
  tts_kx_OOC_PlacementDeleteObject(a, obj->constants);
  tts_kx_OOCAllocator_Free(a, obj->alphabet);
  tts_kx_OOC_PlacementDeleteObject(a, obj->keys);
  obj->constantsBuffer = obj->alphabet = nullptr;
  obj->constants = nullptr;
  obj->keys = nullptr;
  return tts_kx_PelixObject_Des(o);
}

TAMR_U32 tts_kx_CDSHash_GetNbrKeyEntries(CDSHash *obj) {
  return (hlp_Word(obj, kEdcoKeys) << 16) | hlp_Word(obj, kEdcoKeys + 2);
}

// Maps a zero-terminated UTF-16 key to its rank. *found is the number of units matched, and 0
// means a miss, which is not an error. With `partial` set, a match of only the beginning of the
// key is reported too.
int tts_kx_CDSHash_GetInputHash(CDSHash *obj, const TAMR_U16 *key, TAMR_U32 partial, TAMR_U32 *rank,
                                TAMR_U32 *found) {
  *rank = 0;
  *found = 0;
  if (key == nullptr) return tts_kx_err_GenerateErrorArg("pKey");
  TAMR_U32 n = 0;
  while (key[n] != 0) ++n;
  if (n == 0) return KX_OOC_OK;
  int code = KX_OOC_OK;
  TAMR_U16 *codes = static_cast<TAMR_U16 *>(
      tts_kx_OOCAllocator_Malloc(obj->allocator, ((size_t)n + 1) * sizeof(TAMR_U16), &code));
  if (codes == nullptr) return code;
  TAMR_U32 used = 0;
  for (; used < n; ++used) {
    TAMR_U32 lo = 0, hi = obj->alphabetSize;
    // Finds the first unit not below the wanted one, which needs the alphabet sorted by unit. In
    // {97, 99, 120}, 99 stops at index 1 and matches; 100 stops at index 2, where 120 differs, so
    // it is not in the alphabet.
    while (lo < hi) {
      const TAMR_U32 mid = lo + (hi - lo) / 2;
      if (hlp_Unit(obj, mid) < key[used])
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == obj->alphabetSize || hlp_Unit(obj, lo) != key[used]) break;
    codes[used] = (TAMR_U16)hlp_Code(obj, lo);
  }
  // A unit outside the alphabet rules out a whole match. A partial search goes on with the units
  // before it, provided there is at least one.
  if (used < n && (used == 0 || !partial)) {
    tts_kx_OOCAllocator_Free(obj->allocator, codes);
    return KX_OOC_OK;
  }
  // The end code follows the last usable unit, so a full match means that a complete key ends here
  // and not just the start of a longer one. The spare place in `codes` is for it.
  codes[used] = (TAMR_U16)hlp_Word(obj, kEdcoKeyEnd);
  TAMR_U32 r = 0, match = 0;
  if (tts_kx_EHashTableFSM_HashLongestMatch(obj->keys, codes, used + 1, &r, &match)) {
    *rank = r;
    *found = used;
  } else if (partial) {
    *rank = r;
    *found = match;
  }
  tts_kx_OOCAllocator_Free(obj->allocator, codes);
  return KX_OOC_OK;
}

TAMR_U32 tts_kx_CDSHash_UnhashKey(CDSHash *obj, TAMR_U32 rank, TAMR_U16 *codes) {
  return tts_kx_EHashTableFSM_Unhash(obj->keys, rank, codes);
}

// Turns key codes back into units in place. `n` includes the place of the terminator, so n = 4
// decodes 3 codes and writes 0 to the fourth. After an error the array holds a mix of units and
// codes.
int tts_kx_CDSHash_DecodeKey(CDSHash *obj, TAMR_U32 n, TAMR_U16 *codes) {
  if (n == 0) return KX_OOC_OK;
  for (TAMR_U32 i = 0; i + 1 < n; ++i) {
    TAMR_U32 j = 0;
    while (j < obj->alphabetSize && hlp_Code(obj, j) != codes[i]) ++j;
    if (j == obj->alphabetSize) return tts_kx_err_GenerateErrorData("key code outside the alphabet");
    codes[i] = (TAMR_U16)hlp_Unit(obj, j);
  }
  codes[n - 1] = 0;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// CDSBase

int tts_kx__CDSBase_Init(CDSBase *obj, OOCAllocator *alloc, KxBbsReaderRef reader) {
  // Loads the value side. It must run after CDSHash_Con has succeeded, because the name is copied
  // from the constants loaded there.
  int code = hlp_CheckStream(reader);
  if (code == KX_OOC_OK) code = hlp_NestedFsm(alloc, reader, KX_CDCT_ID("EDVA"), &obj->values);
  TAMR_U32 size = 0;
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("EDAD"), &obj->addresses, &size);
  // The map takes its size in bits, hence 8 times the byte count, in 64 bits so that a large table
  // cannot overflow. The buffer stays in `addresses` and is freed separately in CDSBase_Des.
  if (code == KX_OOC_OK)
    code = tts_kx_PNEW_EBitMap_Con2(alloc, obj->addresses, 8 * (uint64_t)size, &obj->addressMap);
  if (code == KX_OOC_OK)
    code = tts_kx_cdct_ReadSection(alloc, reader, KX_CDCT_ID("EDDC"), &obj->characters, &size);
  // A value character is one byte, so the section size is also the limit for symbols in
  // GetOutputString.
  obj->characterCount = size;
  if (code == KX_OOC_OK) {
    for (int i = 0; i < 3; ++i) obj->name[i] = (char)obj->hash.constants->data[kEdcoName + i];
    obj->name[3] = 0;
  }
  return code;
}

int tts_kx_CDSBase_Con2(CDSBase *obj, OOCAllocator *alloc, KxBbsReaderRef reader) {
  obj->values = nullptr;
  obj->addresses = nullptr;
  obj->addressMap = nullptr;
  obj->characters = nullptr;
  obj->characterCount = 0;
  obj->name[0] = 0;
  int code = tts_kx_CDSHash_Con(&obj->hash, alloc, reader);
  // CDSHash_Con has set its own class. It is replaced even after a failure so that destruction
  // begins with CDSBase_Des.
  obj->hash.pelix.refCounted.object.cls = tts_kx_GetCDSBaseClass();
  if (code == KX_OOC_OK) code = tts_kx__CDSBase_Init(obj, alloc, reader);
  return code;
}

int tts_kx_CDSBase_Con(CDSBase *obj, OOCAllocator *alloc, const BinBlockStreamCallbacks *callbacks,
                       void *handle, const BinBlockStreamParams *params) {
  BinBlockStreamReader *reader = nullptr;
  int code = tts_kx_PNEW_BinBlockStreamReader_Con(alloc, alloc, callbacks, handle, params, &reader);
  if (code != KX_OOC_OK) {
    // The object must still be safe to destroy.
    tts_kx_CDSBase_Con2(obj, alloc, nullptr);
    return code;
  }
  code = tts_kx_CDSBase_Con2(obj, alloc, tts_kx_BinBlockStreamReader_AsReader(reader));
  // The reader is needed only while the tables load, and no field keeps it. An error from loading
  // takes precedence over one from the release.
  const int released = tts_kx_RefCounted_DecRefCount(reader);
  return code != KX_OOC_OK ? code : released;
}

// Frees the value side first and then calls CDSHash_Des for the key side. The allocator is read
// from the hash part before that part is torn down.
int tts_kx_CDSBase_Des(void *o) {
  CDSBase *obj = static_cast<CDSBase *>(o);
  OOCAllocator *a = obj->hash.allocator;
  tts_kx_OOCAllocator_Free(a, obj->characters);
  tts_kx_OOCAllocator_Free(a, obj->addresses);
  tts_kx_OOC_PlacementDeleteObject(a, obj->addressMap);
  tts_kx_OOC_PlacementDeleteObject(a, obj->values);
  obj->characters = obj->addresses = nullptr;
  obj->addressMap = nullptr;
  obj->values = nullptr;
  return tts_kx_CDSHash_Des(o);
}

TAMR_U32 tts_kx_CDSBase_GetFieldSeparator(CDSBase *obj) { return hlp_Word(&obj->hash, kEdcoSeparator); }
TAMR_U32 tts_kx_CDSBase_GetTranscriptionType(CDSBase *obj) { return hlp_Word(&obj->hash, kEdcoType); }
TAMR_U32 tts_kx_CDSBase_GetNbrValueEntries(CDSBase *obj) {
  return (hlp_Word(&obj->hash, kEdcoValues) << 16) | hlp_Word(&obj->hash, kEdcoValues + 2);
}

// Goes from key to key rank, through the address table to a value rank, and from there through the
// value automaton to symbols and characters. A miss returns KX_OOC_OK with *text null. On success
// the caller owns the text and frees it with the object's allocator.
int tts_kx_CDSBase_GetOutputString(CDSBase *obj, const TAMR_U16 *key, TAMR_U32 partial, char **text,
                                   TAMR_U32 *length, TAMR_U32 *fields, TAMR_U32 *found) {
  if (text) *text = nullptr;
  if (length) *length = 0;
  if (fields) *fields = 0;
  if (found) *found = 0;
  if (obj == nullptr || text == nullptr || length == nullptr || fields == nullptr || found == nullptr) {
    return tts_kx_err_GenerateErrorArg("pCDSBase");
  }
  TAMR_U32 rank = 0, hit = 0;
  int code = tts_kx_CDSHash_GetInputHash(&obj->hash, key, partial, &rank, &hit);
  if (code != KX_OOC_OK || hit == 0) return code;

  // The address table and the value automaton come with the file: every
  // index taken from them is checked before use.
  const TAMR_U32 width = hlp_Word(&obj->hash, kEdcoWidth);
  EBitMap *map = obj->addressMap;
  // Position and overrun flag live in the map that all look-ups of this object share, so both are
  // set anew before each read.
  map->overrun = 0;
  // Entries are packed without padding: rank 5 with a width of 12 starts at bit 60. The product is
  // formed in 64 bits because a large rank times the width can exceed 32.
  map->address = (uint64_t)rank * width;
  const TAMR_U32 valueRank = tts_kx_EBitMap_GetNBits(map, width);
  if (map->overrun) return tts_kx_err_GenerateErrorData("key rank beyond the address table");
  if (valueRank >= tts_kx_CDSBase_GetNbrValueEntries(obj))
    return tts_kx_err_GenerateErrorData("invalid value rank");
  // The constants state the most symbols a value may have, and the bounded unhash gets this as its
  // limit. A capacity of 0 still allocates one unit, so a null result means a failed allocation.
  const TAMR_U32 capacity = hlp_Word(&obj->hash, kEdcoBufferSize);
  OOCAllocator *a = obj->hash.allocator;
  TAMR_U16 *symbols = static_cast<TAMR_U16 *>(
      tts_kx_OOCAllocator_Malloc(a, (capacity ? capacity : 1) * sizeof(TAMR_U16), &code));
  if (symbols == nullptr) return code;
  TAMR_U32 n = 0;
  code = tts_kx_EHashTableFSM_UnhashBounded(obj->values, valueRank, symbols, capacity, &n);
  char *out = nullptr;
  if (code == KX_OOC_OK) out = static_cast<char *>(tts_kx_OOCAllocator_Malloc(a, (size_t)n + 1, &code));
  // Fields are separators plus one: "a#b#c" counts 3 with '#' as separator, and a text without one
  // counts 1. Empty fields are included.
  TAMR_U32 count = 1;
  const char separator = (char)(tts_kx_CDSBase_GetFieldSeparator(obj) & 0xFF);
  for (TAMR_U32 i = 0; code == KX_OOC_OK && i < n; ++i) {
    if (symbols[i] >= obj->characterCount) {
      code = tts_kx_err_GenerateErrorData("value symbol outside the character table");
      break;
    }
    out[i] = (char)obj->characters[symbols[i]];
    if (out[i] == separator) ++count;
  }
  tts_kx_OOCAllocator_Free(a, symbols);
  // The outputs are filled only past this point, so after an error they keep the null and zeros
  // set at the start.
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(a, out);
    return code;
  }
  out[n] = 0;
  *text = out;
  *length = n;
  *fields = count;
  *found = hit;
  return KX_OOC_OK;
}
